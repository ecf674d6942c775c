/* The writer services' sample callbacks on a writer record with a real
 * history driver (in-memory history) set up by hand as enabling would:
 * the send window and samples per heartbeat, the watermarks following the
 * window, keep-duration pacing, and the queue update's own cursor. */
#include "PsServiceTestSupport.h"
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/PsServiceSemaphore.h"

#include "support/LogCapture.h"

namespace {

class PsServiceWriterSampleListenerTest : public PsServiceFixture {
protected:
    void SetUp() override
    {
        PsServiceFixture::SetUp();
        ASSERT_NE(nullptr, stand.create());
        publisher = makeWriterGroup(0x100);
        writer = makeWriter(publisher, 0x102);
        other = makeWriter(publisher, 0x202);
        ASSERT_NE(nullptr, writer);
        ASSERT_NE(nullptr, other);
        update([&](PRESPsServiceWriterRW *rw) {
            rw->historyDriver = stand.driver;
            rw->qos.reliable = 1;
            rw->qos.lifespan = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
            rw->qos.resourceLimits.maxSamples = 100;
            rw->qos.reliableSettings.heartbeatsPerMaxSamples = 8;
            rw->blocking.sendWindowSize = 3;
            rw->queue.lowWatermark = 2;
            rw->queue.highWatermark = 5;
            rw->queue.recomputeWatermarks = recompute;
            rw->queue.recomputeWatermarksParam = this;
        });
        std::memset(&handle, 0, sizeof handle);
        std::memcpy(handle.word, &writer->selfWR, sizeof writer->selfWR);
        handle.word[4] = 0;
    }

    /* Stands in for the service's reliability parameters: the watermarks
     * the test names for each window. */
    static void recompute(void *param, PRESPsServiceWriterRW *rw, int32_t window)
    {
        auto *me = static_cast<PsServiceWriterSampleListenerTest *>(param);
        ++me->recomputed;
        for (const auto &w : me->watermarksByWindow) {
            if (w.window == window) {
                rw->queue.lowWatermark = w.low;
                rw->queue.highWatermark = w.high;
            }
        }
    }

    template <typename Change>
    void update(Change change, PRESPsWriter *w = nullptr)
    {
        withRecord<PRESPsServiceWriterRW>(service->writerCursor[0],
                                          (w != nullptr ? w : writer)->selfWR, change);
    }
    PRESPsServiceWriterRW snapshot()
    {
        PRESPsServiceWriterRW copy;
        update([&](PRESPsServiceWriterRW *rw) { std::memcpy(&copy, rw, sizeof copy); });
        return copy;
    }
    const COMMENDWriterSampleListener &listener() { return service->commendListeners.writerSampleListener; }

    struct Watermarks {
        int32_t window, low, high;
    };
    std::vector<Watermarks> watermarksByWindow;
    int recomputed = 0;
    whdtest::Stand stand{false};
    PRESPsWriterGroup *publisher = nullptr;
    PRESPsWriter *writer = nullptr;
    PRESPsWriter *other = nullptr;
    COMMENDWriterHandle handle;
};

TEST(PsServiceSamplesPerHeartbeatTest, FollowsTheLimitAndTheWindow)
{
    struct Case {
        int32_t heartbeats, limit, window, expected;
    };
    const Case cases[] = {
        {0, 100, 10, 0},           /* no heartbeats per max samples */
        {8, -1, 0, 12500000},      /* unlimited samples and window */
        {8, -1, 16, 2},            /* unlimited samples: the window's share */
        {8, 100, 10, 10},          /* 12, lowered to the window */
        {8, 100, 0, 12},           /* unlimited window */
        {8, 100, 20, 12},          /* a larger window leaves it */
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, PRESPsService_getSamplesPerHeartbeat(c.heartbeats, c.limit, c.window))
            << c.heartbeats << " " << c.limit << " " << c.window;
    }
}

TEST_F(PsServiceWriterSampleListenerTest, SendWindowChangeSetsTheWindowAndSamplesPerHeartbeat)
{
    int32_t perHeartbeat = -1;
    ASSERT_EQ(1, listener().onSendWindowChange(&listener(), &handle, &perHeartbeat, 10, worker));
    EXPECT_EQ(10, perHeartbeat);
    EXPECT_EQ(10u, snapshot().blocking.sendWindowSize);
    EXPECT_EQ(1, recomputed);
    /* The same window again: nothing recomputed. */
    ASSERT_EQ(1, listener().onSendWindowChange(&listener(), &handle, &perHeartbeat, 10, worker));
    EXPECT_EQ(1, recomputed);
    /* Batching without channels counts batches. */
    update([&](PRESPsServiceWriterRW *rw) {
        rw->qos.batch.enable = 1;
        rw->qos.writerResourceLimits.maxBatches = 16;
    });
    ASSERT_EQ(1, listener().onSendWindowChange(&listener(), &handle, &perHeartbeat, 40, worker));
    EXPECT_EQ(2, perHeartbeat);
}

TEST_F(PsServiceWriterSampleListenerTest, AWindowThatMovesAWatermarkPastTheCountRaisesItsEvent)
{
    /* The history is empty: the count is 0. A window of 10 brings the high
     * watermark down to 0, one of 20 the low watermark up to 0. */
    watermarksByWindow = {{10, -1, 0}, {20, 0, 6}};
    LogCapture log; /* no event generator: the post fails, the counts stay */
    struct Step {
        int32_t window, kind, state;
    };
    const Step steps[] = {
        {10, PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK, PRES_PS_WRITER_WATERMARK_HIGH},
        {20, PRES_RELIABLE_CACHE_EVENT_LOW_WATERMARK, PRES_PS_WRITER_WATERMARK_LOW},
    };
    for (const Step &step : steps) {
        int32_t perHeartbeat = 0;
        EXPECT_EQ(0, listener().onSendWindowChange(&listener(), &handle, &perHeartbeat,
                                                   step.window, worker));
        const PRESPsServiceWriterRW rw = snapshot();
        const PRESReliableWriterCacheChangedStatus &status = rw.statuses.reliableWriterCacheChanged;
        EXPECT_EQ(step.kind, status.latestEventKind) << step.window;
        EXPECT_EQ(1, status.events[step.kind].totalCount) << step.window;
        EXPECT_EQ(1, status.events[step.kind].totalCountChange) << step.window;
        EXPECT_EQ(step.state, rw.queue.watermarkState) << step.window;
    }
    EXPECT_TRUE(log.contains("!add event")) << log.text();
}

TEST_F(PsServiceWriterSampleListenerTest, KeepDurationPacingDividesTheDurationBySampleCount)
{
    const JIXNtpTime second = {1, 0};
    struct Case {
        const char *name;
        int32_t batch, maxBatches, maxSamples;
        JIXNtpTime duration;
        int32_t threshold;
    };
    const Case cases[] = {
        {"100 samples", 0, 0, 100, {0, 655u << 16}, 75},
        {"8 batches", 1, 8, 100, {0, 8192u << 16}, 6},
        {"batching without a batch limit: samples", 1, 0, 100, {0, 655u << 16}, 75},
        {"no count: unchanged", 0, 0, -1, {9, 9}, 9},
    };
    for (const Case &c : cases) {
        PRESPsServiceWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        rw.qos.batch.enable = c.batch;
        rw.qos.writerResourceLimits.maxBatches = c.maxBatches;
        rw.qos.maxSamples = c.maxSamples;
        rw.queue.keepDurationPacingDuration = {9, 9};
        rw.queue.keepDurationPacingThreshold = 9;
        PRESPsService_setKeepDurationPacing(&rw, &second);
        EXPECT_EQ(c.duration.sec, rw.queue.keepDurationPacingDuration.sec) << c.name;
        EXPECT_EQ(c.duration.frac, rw.queue.keepDurationPacingDuration.frac) << c.name;
        EXPECT_EQ(c.threshold, rw.queue.keepDurationPacingThreshold) << c.name;
    }
}

TEST_F(PsServiceWriterSampleListenerTest, QueueUpdateLeavesTheFirstCursorToItsCaller)
{
    update([&](PRESPsServiceWriterRW *rw) { rw->qos.lifespan = {1, 0}; });
    /* The caller holds another writer through the first cursor. */
    REDACursor *first = nullptr;
    auto *held = static_cast<PRESPsServiceWriterRW *>(
        openRecord(service->writerCursor[0], other->selfWR, &first));
    ASSERT_NE(nullptr, held);
    REDASequenceNumber firstAvailable = {0, 0}, firstVirtual = {0, 0};
    EXPECT_EQ(1, listener().onQueueUpdate(&listener(), &firstAvailable, &firstVirtual, &handle,
                                          worker));
    /* Still the caller's: open on the other writer, and it writes. */
    EXPECT_EQ(other->selfWR.index, held->writer.selfWR.index);
    held->queue.channelCount = 3;
    REDACursor_finish(first);
    int32_t channels = 0;
    update([&](PRESPsServiceWriterRW *rw) { channels = rw->queue.channelCount; }, other);
    EXPECT_EQ(3, channels);
}

TEST_F(PsServiceWriterSampleListenerTest, AWriterNotEnabledFailsEveryCallback)
{
    update([&](PRESPsServiceWriterRW *rw) { rw->writer.state = PRES_PS_ENTITY_STATE_DESTROYED; });
    LogCapture log;
    int32_t perHeartbeat = 0;
    const JIXNtpTime keep = {1, 0};
    EXPECT_EQ(0, listener().onSendWindowChange(&listener(), &handle, &perHeartbeat, 10, worker));
    EXPECT_EQ(0, listener().onKeepDurationChange(&listener(), &handle, &keep, &keep, worker));
    EXPECT_EQ(0, listener().onQueueUpdate(&listener(), nullptr, nullptr, &handle, worker));
    EXPECT_TRUE(log.contains("PRESPsService_writerSampleListenerOnQueueUpdate:pres psWriter "
                             "already destroyed"))
        << log.text();
}

}  // namespace
