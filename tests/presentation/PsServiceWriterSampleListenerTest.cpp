/* The writer services' sample callbacks on a writer record with a real
 * history driver set up by hand as enabling would: the send window and
 * samples per heartbeat, the watermarks following the window,
 * keep-duration pacing, and the queue update's own cursor (in-memory
 * history); asynchronous completions and the writer-info list of a
 * heartbeat, each over the in-memory and the SQLite (ODBC) history; the
 * filter verdicts data requests give for live samples and topic-query
 * answers, with and without channels (in-memory history), and a data
 * request under allocation failures. */
#include "FreshWorkerSweep.h"
#include "PsServiceTestSupport.h"
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/PsWriterAckWait.h"
#include "reliability/FilterStatus.h"
#include "rtps/RtpsContent.h"
#include "writer_history/WriterHistorySessionManager.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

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
        {0, 100, 10, 0},      /* no heartbeats per max samples */
        {8, -1, 0, 12500000}, /* unlimited samples and window */
        {8, -1, 16, 2},       /* unlimited samples: the window's share */
        {8, 100, 10, 10},     /* 12, lowered to the window */
        {8, 100, 0, 12},      /* unlimited window */
        {8, 100, 20, 12},     /* a larger window leaves it */
        {8, -1, 4, 1},        /* a window below the heartbeats: every sample */
        {8, -1, 8, 1},        /* the window's share, 1 */
        {8, 4, 0, 1},         /* a limit below the heartbeats: every sample */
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
        int32_t countBefore, countAfter; /* the kind's counts; the largest stays */
    };
    const Step steps[] = {
        {10, PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK, PRES_PS_WRITER_WATERMARK_HIGH, 0, 1},
        {20, PRES_RELIABLE_CACHE_EVENT_LOW_WATERMARK, PRES_PS_WRITER_WATERMARK_LOW, 0, 1},
        {10, PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK, PRES_PS_WRITER_WATERMARK_HIGH, INT32_MAX,
         INT32_MAX},
        {20, PRES_RELIABLE_CACHE_EVENT_LOW_WATERMARK, PRES_PS_WRITER_WATERMARK_LOW, INT32_MAX,
         INT32_MAX},
    };
    for (const Step &step : steps) {
        update([&](PRESPsServiceWriterRW *rw) {
            PRESReliableCacheEventCount &c =
                rw->statuses.reliableWriterCacheChanged.events[step.kind];
            c.totalCount = step.countBefore;
            c.totalCountChange = step.countBefore;
        });
        int32_t perHeartbeat = 0;
        EXPECT_EQ(0, listener().onSendWindowChange(&listener(), &handle, &perHeartbeat,
                                                   step.window, worker));
        const PRESPsServiceWriterRW rw = snapshot();
        const PRESReliableWriterCacheChangedStatus &status = rw.statuses.reliableWriterCacheChanged;
        EXPECT_EQ(step.kind, status.latestEventKind) << step.window;
        EXPECT_EQ(step.countAfter, status.events[step.kind].totalCount) << step.window;
        EXPECT_EQ(step.countAfter, status.events[step.kind].totalCountChange) << step.window;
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
    REDASequenceNumber sn = {0, 1};
    EXPECT_EQ(0, listener().onBeAsynchPubCompleted(&listener(), &handle, &sn, 1, worker));
    void *list = &sn;
    EXPECT_EQ(0, listener().onWriterInfoListRequest(&listener(), &handle, &list, 0, worker));
    EXPECT_EQ(static_cast<void *>(&sn), list); /* no output on failure */
    EXPECT_TRUE(log.contains("PRESPsService_writerSampleListenerOnQueueUpdate:pres psWriter "
                             "already destroyed"))
        << log.text();
    EXPECT_TRUE(log.contains("PRESPsService_writerSampleListenerOnWriterInfoListRequest:pres "
                             "psWriter already destroyed"))
        << log.text();
}

/* Writers of one publisher, each over a history of its own of one kind
 * (in memory or SQLite through ODBC), driven through the service's
 * listener record as the writer services call it. */
class WriterSampleHistoryTest : public PsServiceFixture {
protected:
    struct Writer {
        std::unique_ptr<whdtest::Stand> stand;
        PRESPsWriter *handle = nullptr;
        COMMENDWriterHandle reference;
    };

    void SetUp() override
    {
        PsServiceFixture::SetUp();
        publisher = makeWriterGroup(0x100);
        ASSERT_NE(nullptr, publisher);
        withRecord<PRESPsServiceWriterGroupRW>(
            service->writerGroupCursor[0], publisher->selfWR, [&](PRESPsServiceWriterGroupRW *g) {
                group = g;
                REDAInlineList_init(&g->writerInfoInlineList);
                MIGRtpsWriterInfoList_initFromInlineList(&g->writerInfoList,
                                                         &g->writerInfoInlineList);
            });
    }

    /* A writer with oid over a history of the given kind with sessions
     * sessions; configure adjusts the driver's settings first. */
    template <typename Configure>
    Writer &addWriter(bool odbc, uint32_t oid, int32_t sessions, int32_t state,
                      Configure configure)
    {
        writers.emplace_back();
        Writer &w = writers.back();
        w.stand = std::make_unique<whdtest::Stand>(odbc);
        w.stand->guid.objectId = oid;
        w.stand->type.serializeFnc = whdtest::serializeValue;
        w.stand->type.getSerializedSampleSizeFnc = whdtest::sizeOfValue;
        w.stand->property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        w.stand->property.sendWindowSize = -1;
        configure(w.stand->property);
        PRESWriterHistoryDriver *driver = w.stand->create(sessions);
        EXPECT_NE(nullptr, driver);
        EXPECT_EQ(1, PRESWriterHistoryDriver_enable(driver, worker));
        w.handle = makeWriter(publisher, oid, state);
        EXPECT_NE(nullptr, w.handle);
        update(w, [&](PRESPsServiceWriterRW *rw) {
            rw->historyDriver = driver;
            rw->write.groupRecord = group;
            rw->qos.reliable =
                w.stand->property.reliabilityKind == PRES_WRITERHISTORYDRIVER_RELIABLE;
        });
        std::memset(&w.reference, 0, sizeof w.reference);
        std::memcpy(w.reference.word, &w.handle->selfWR, sizeof w.handle->selfWR);
        return w;
    }

    template <typename Change>
    void update(Writer &w, Change change)
    {
        withRecord<PRESPsServiceWriterRW>(service->writerCursor[0], w.handle->selfWR, change);
    }

    /* Writes one sample (into the sessions that take it) and keeps the
     * history's loans, one per session, for the caller to finish. */
    std::vector<void *> writeKept(Writer &w, uint32_t value)
    {
        const JIXNtpTime ts = {1, 0};
        void *samples[4] = {};
        uint32_t count = 0;
        int32_t reason = 0;
        EXPECT_EQ(1, PRESWriterHistoryDriver_addWrite(w.stand->driver, &reason, nullptr, samples,
                                                      &count, 1, nullptr, nullptr, &value, nullptr,
                                                      &ts, 0, 0, nullptr, worker))
            << reason;
        return std::vector<void *>(samples, samples + count);
    }

    /* Writes one sample (into the sessions that take it) and returns the
     * loans. */
    void write(Writer &w, uint32_t value)
    {
        for (void *sample : writeKept(w, value)) {
            EXPECT_EQ(1, PRESWriterHistoryDriver_finish(w.stand->driver, sample, worker));
        }
    }

    /* The filter verdict a data request for sample sn of session gets for
     * reader (filter index index), asked as a writer service asks it: 1
     * dropped, 0 passed, -1 no verdict. The sample must be found. */
    int requestVerdict(Writer &w, int32_t session, const REDASequenceNumber &sn, int32_t index,
                       const MIGRtpsGuid &reader)
    {
        COMMENDWriterHandle handle = w.reference;
        handle.word[4] = session;
        MIGGeneratorSample *sample = nullptr;
        int32_t found = 0;
        REDASequenceNumber first = {0, 0}, next = {0, 0}, firstVirtual = {0, 0}, value = {0, 0};
        COMMENDFilterStatusWord result = {1, 1};
        const JIXNtpTime now = {1, 0};
        EXPECT_EQ(1, listener().onDataRequest(&listener(), &sample, &found, &first, &next,
                                              &firstVirtual, &value, 0, &handle, &sn, index,
                                              reinterpret_cast<int32_t *>(&result), &now, &reader,
                                              worker));
        EXPECT_EQ(1, found);
        if (sample != nullptr) {
            EXPECT_EQ(1, listener().onDataLoanFinish(&listener(), sample, &handle, worker));
        }
        if (found != 1 || (result.state & 1u) != 0) return -1;
        return static_cast<int>(result.status & 1u);
    }

    /* The history's non-reclaimable count (selector -1). */
    int32_t unacknowledged(Writer &w)
    {
        return PRESPsWriter_getQueueCounts(w.stand->driver).unacknowledged;
    }

    /* The histories go before the service: a history unlinks its writer
     * informations from the publisher's list when it is deleted. */
    void TearDown() override
    {
        writers.clear();
        PsServiceFixture::TearDown();
    }

    const COMMENDWriterSampleListener &listener()
    {
        return service->commendListeners.writerSampleListener;
    }

    PRESPsWriterGroup *publisher = nullptr;
    PRESPsServiceWriterGroupRW *group = nullptr;
    std::deque<Writer> writers;
};

/* Counts its wake-ups (a registration's callback). */
int g_wakeUps = 0;
int countWakeUp(PRESPsWriterAckWaiter *, PRESPsWriterAckWaitCallback *,
                PRESPsWriterAckWaitRecord *, int, REDAWorker *)
{
    ++g_wakeUps;
    return 1;
}

TEST_F(WriterSampleHistoryTest, AsynchronousCompletionsFreeTheSamplesAndWakeTheWaiters)
{
    /* A reliable asynchronous writer with three samples, all acknowledged:
     * only the completions of their asynchronous sending free them. */
    struct Case {
        const char *name;
        bool odbc;
        int32_t andPrior;
    };
    const Case cases[] = {
        {"in memory, one at a time", false, 0},
        {"in memory, and prior", false, 1},
        {"SQLite, one at a time", true, 0},
        {"SQLite, and prior", true, 1},
    };
    uint32_t oid = 0x102;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Writer &w = addWriter(c.odbc, oid, 1, PRES_PS_ENTITY_STATE_ENABLED,
                              [](PRESWriterHistoryDriverProperty &p) {
                                  p.reliabilityKind = PRES_WRITERHISTORYDRIVER_RELIABLE;
                                  p.asynchronousPublishing = 1;
                              });
        oid += 0x100;
        for (uint32_t v = 1; v <= 3; ++v) write(w, v);
        const REDASequenceNumber next = {0, 4};
        ASSERT_EQ(1, PRESWriterHistoryDriver_changeFirstUnackedSn(
                         w.stand->driver, nullptr, &next, 0, nullptr, 0, 0, worker));
        ASSERT_EQ(3, unacknowledged(w));
        /* A thread waits for all samples to be acknowledged. */
        PRESPsWriterAckWaitCallback callback = {countWakeUp, nullptr};
        PRESPsWriterAckWaitRecord record = {};
        int32_t pending = 0;
        update(w, [&](PRESPsServiceWriterRW *rw) {
            ASSERT_EQ(1, PRESPsWriter_createAckWaitPool(rw, 2));
            ASSERT_EQ(PRES_RETCODE_OK, PRESPsWriter_registerWaitForAckCallback(
                                           rw, service, &callback, &record, nullptr, &pending));
        });
        ASSERT_EQ(3, pending);
        g_wakeUps = 0;
        /* Two sent: one left, nobody woken. */
        REDASequenceNumber sn = {0, 2};
        if (!c.andPrior) {
            REDASequenceNumber first = {0, 1};
            ASSERT_EQ(1, listener().onBeAsynchPubCompleted(&listener(), &w.reference, &first, 0,
                                                           worker));
        }
        ASSERT_EQ(1, listener().onBeAsynchPubCompleted(&listener(), &w.reference, &sn, c.andPrior,
                                                       worker));
        EXPECT_EQ(1, unacknowledged(w));
        EXPECT_EQ(0, g_wakeUps);
        /* The last one: nothing left, the waiter woken once. */
        sn = {0, 3};
        ASSERT_EQ(1, listener().onBeAsynchPubCompleted(&listener(), &w.reference, &sn, c.andPrior,
                                                       worker));
        EXPECT_EQ(0, unacknowledged(w));
        EXPECT_EQ(1, g_wakeUps);
        update(w, [&](PRESPsServiceWriterRW *rw) {
            PRESPsWriter_unregisterWaitForAckCallback(nullptr, rw, &record);
            /* A count of 0 completes nothing and succeeds. */
            EXPECT_EQ(1, PRESPsService_beAsynchPubCompleted(service, rw, &sn, 1, 0, nullptr,
                                                            worker));
            PRESPsWriter_deleteAckWaitPool(rw);
        });
    }
}

/* The history's clock, set by the test. */
JIXNtpTime g_historyNow = {100, 0};
int readHistoryNow(JIXClock *, JIXNtpTime *now)
{
    *now = g_historyNow;
    return 1;
}

/* A reliable writer's one unacknowledged sample is lent to be sent and
 * its lifespan ends before the loan comes back (in-memory history): the
 * return drops it, and with it the last unacknowledged sample, so a
 * thread waiting for all samples to be acknowledged is woken then, not
 * at its time limit. */
TEST_F(WriterSampleHistoryTest, ALoanReturnThatDropsAnExpiredSampleWakesTheWaiters)
{
    g_historyNow = {100, 0};
    Writer &w = addWriter(false, 0x102, 1, PRES_PS_ENTITY_STATE_ENABLED,
                          [](PRESWriterHistoryDriverProperty &p) {
                              p.reliabilityKind = PRES_WRITERHISTORYDRIVER_RELIABLE;
                              p.lifespan = {5, 0};
                              p.historyProperty.lifespan = {5, 0};
                          });
    w.stand->clock->getTime = readHistoryNow;
    update(w, [&](PRESPsServiceWriterRW *rw) {
        rw->qos.lifespan = {5, 0};
        EXPECT_EQ(1, PRESPsWriter_initializeWriteState(rw, 1, 1));
    });
    write(w, 1);
    ASSERT_EQ(1, unacknowledged(w));
    PRESPsWriterAckWaitCallback callback = {countWakeUp, nullptr};
    PRESPsWriterAckWaitRecord record = {};
    int32_t pending = 0;
    update(w, [&](PRESPsServiceWriterRW *rw) {
        ASSERT_EQ(1, PRESPsWriter_createAckWaitPool(rw, 2));
        ASSERT_EQ(PRES_RETCODE_OK, PRESPsWriter_registerWaitForAckCallback(
                                       rw, service, &callback, &record, nullptr, &pending));
    });
    ASSERT_EQ(1, pending);
    g_wakeUps = 0;
    MIGGeneratorSample *sample = nullptr;
    int32_t found = 0;
    REDASequenceNumber first = {0, 0}, next = {0, 0}, firstVirtual = {0, 0}, value = {0, 0};
    const REDASequenceNumber sn = {0, 1};
    const JIXNtpTime now = g_historyNow;
    ASSERT_EQ(1, listener().onDataRequest(&listener(), &sample, &found, &first, &next,
                                          &firstVirtual, &value, 0, &w.reference, &sn, 0x7fffffff,
                                          nullptr, &now, nullptr, worker));
    ASSERT_NE(nullptr, sample);
    g_historyNow = {110, 0}; /* past the lifespan while lent */
    {
        LogCapture quiet; /* no event generator: the queue status is not posted */
        EXPECT_EQ(1, listener().onDataLoanFinish(&listener(), sample, &w.reference, worker));
    }
    EXPECT_EQ(0, unacknowledged(w));
    EXPECT_EQ(1, g_wakeUps);
    update(w, [&](PRESPsServiceWriterRW *rw) {
        PRESPsWriter_unregisterWaitForAckCallback(nullptr, rw, &record);
        PRESPsWriter_deleteAckWaitPool(rw);
        PRESPsWriter_finalizeWriteState(rw);
    });
}

/* A count query that fails (the history's slot swapped for the test). */
int failCount(VEXA_WriterHistory_Plugin *, int32_t *, void *, int32_t, const int32_t *)
{
    return WRITERHISTORY_RETCODE_ERROR;
}

/* An acknowledgment of the first of three samples while the history
 * cannot count what it keeps (in memory and SQLite): nothing says the
 * samples are all acknowledged, so a thread waiting for that is not
 * woken; once the history counts again, the acknowledgment of the rest
 * wakes it. */
TEST_F(WriterSampleHistoryTest, AFailedCountWakesNoWaiter)
{
    uint32_t oid = 0x102;
    for (bool odbc : {false, true}) {
        SCOPED_TRACE(odbc ? "SQLite" : "in memory");
        Writer &w = addWriter(odbc, oid, 1, PRES_PS_ENTITY_STATE_ENABLED,
                              [](PRESWriterHistoryDriverProperty &p) {
                                  p.reliabilityKind = PRES_WRITERHISTORYDRIVER_RELIABLE;
                              });
        oid += 0x100;
        for (uint32_t v = 1; v <= 3; ++v) write(w, v);
        ASSERT_EQ(3, unacknowledged(w));
        PRESPsWriterAckWaitCallback callback = {countWakeUp, nullptr};
        PRESPsWriterAckWaitRecord record = {};
        int32_t pending = 0;
        update(w, [&](PRESPsServiceWriterRW *rw) {
            ASSERT_EQ(1, PRESPsWriter_createAckWaitPool(rw, 2));
            ASSERT_EQ(PRES_RETCODE_OK, PRESPsWriter_registerWaitForAckCallback(
                                           rw, service, &callback, &record, nullptr, &pending));
        });
        ASSERT_EQ(3, pending);
        g_wakeUps = 0;
        auto acknowledgeUpTo = [&](int32_t last) {
            const REDASequenceNumber firstUnacked = {0, static_cast<uint32_t>(last + 1)};
            REDASequenceNumber virtualSn = {0, 0};
            LogCapture quiet; /* the failed count; no event generator for the status */
            EXPECT_EQ(1, listener().onFirstUnackedSnChange(&listener(), &virtualSn, &w.reference,
                                                           nullptr, 0, &firstUnacked, worker));
        };
        auto *slot = &w.stand->plugin->getNonReclaimableSamplesCount;
        const auto real = *slot;
        *slot = failCount;
        acknowledgeUpTo(1);
        *slot = real;
        EXPECT_EQ(2, unacknowledged(w));
        EXPECT_EQ(0, g_wakeUps) << "two samples are still unacknowledged";
        acknowledgeUpTo(3);
        EXPECT_EQ(0, unacknowledged(w));
        EXPECT_EQ(1, g_wakeUps);
        update(w, [&](PRESPsServiceWriterRW *rw) {
            PRESPsWriter_unregisterWaitForAckCallback(nullptr, rw, &record);
            PRESPsWriter_deleteAckWaitPool(rw);
        });
    }
}

/* A count query that fails for the calls numbered [g_failFrom, g_failTo)
 * since the slot was swapped, and asks the history's own slot otherwise. */
using CountSlot = int (*)(VEXA_WriterHistory_Plugin *, int32_t *, void *, int32_t, const int32_t *);
CountSlot g_realCount = nullptr;
int g_countCalls = 0, g_failFrom = 0, g_failTo = 0;
int failSomeCounts(VEXA_WriterHistory_Plugin *plugin, int32_t *counts, void *ids, int32_t n,
                   const int32_t *selectors)
{
    const int call = g_countCalls++;
    if (call >= g_failFrom && call < g_failTo) return WRITERHISTORY_RETCODE_ERROR;
    return g_realCount(plugin, counts, ids, n, selectors);
}

/* An acknowledgment of the first of three samples while the history
 * cannot count what it keeps before the change, after it or both: the
 * counts it could not give raise no queue event (a false "empty" when the
 * count after fails, a false high watermark when the count before does),
 * and the status's unacknowledged count is the last count the history
 * gave (3 before the change, 2 after it). */
TEST_F(WriterSampleHistoryTest, AFailedCountChangesNoQueueStatus)
{
    struct Case {
        const char *name;
        int failFrom, failTo;
        int32_t counted; /* the status's count after the change */
    };
    const Case cases[] = {{"before", 0, 1, 2}, {"after", 1, 1000, 3}, {"both", 0, 1000, 3}};
    uint32_t oid = 0x1102;
    for (bool odbc : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(odbc ? "SQLite, " : "in memory, ") + c.name);
            Writer &w = addWriter(odbc, oid, 1, PRES_PS_ENTITY_STATE_ENABLED,
                                  [](PRESWriterHistoryDriverProperty &p) {
                                      p.reliabilityKind = PRES_WRITERHISTORYDRIVER_RELIABLE;
                                  });
            oid += 0x100;
            for (uint32_t v = 1; v <= 3; ++v) write(w, v);
            update(w, [&](PRESPsServiceWriterRW *rw) {
                rw->queue.lowWatermark = 0;
                rw->queue.highWatermark = 1;
                rw->queue.capacity = 10;
            });
            auto acknowledgeUpTo = [&](int32_t last) {
                const REDASequenceNumber firstUnacked = {0, static_cast<uint32_t>(last + 1)};
                REDASequenceNumber virtualSn = {0, 0};
                LogCapture quiet; /* the failed count */
                listener().onFirstUnackedSnChange(&listener(), &virtualSn, &w.reference, nullptr, 0,
                                                  &firstUnacked, worker);
            };
            acknowledgeUpTo(0); /* counted: 3 and 3, no event */
            PRESReliableWriterCacheChangedStatus known = {};
            update(w, [&](PRESPsServiceWriterRW *rw) {
                known = rw->statuses.reliableWriterCacheChanged;
                EXPECT_EQ(3, known.unacknowledgedSampleCount);
                EXPECT_EQ(3, rw->queue.lastCheckedCount);
            });
            auto *slot = &w.stand->plugin->getNonReclaimableSamplesCount;
            g_realCount = *slot;
            g_countCalls = 0;
            g_failFrom = c.failFrom;
            g_failTo = c.failTo;
            *slot = failSomeCounts;
            acknowledgeUpTo(1);
            *slot = g_realCount;
            ASSERT_EQ(2, unacknowledged(w));
            update(w, [&](PRESPsServiceWriterRW *rw) {
                const PRESReliableWriterCacheChangedStatus &s =
                    rw->statuses.reliableWriterCacheChanged;
                for (int k = 0; k < PRES_RELIABLE_CACHE_EVENT_KIND_COUNT; ++k) {
                    EXPECT_EQ(known.events[k].totalCount, s.events[k].totalCount) << "event " << k;
                }
                EXPECT_EQ(c.counted, s.unacknowledgedSampleCount);
                EXPECT_EQ(c.counted, rw->queue.lastCheckedCount);
            });
        }
    }
}

TEST_F(WriterSampleHistoryTest, ABestEffortSampleThatReachedNoReaderIsCompletedBySample)
{
    for (bool odbc : {false, true}) {
        SCOPED_TRACE(odbc ? "SQLite" : "in memory");
        Writer &w = addWriter(odbc, odbc ? 0x302 : 0x202, 1, PRES_PS_ENTITY_STATE_ENABLED,
                              [](PRESWriterHistoryDriverProperty &p) {
                                  p.reliabilityKind = PRES_WRITERHISTORYDRIVER_RELIABLE;
                                  p.asynchronousPublishing = 1;
                              });
        for (uint32_t v = 1; v <= 2; ++v) write(w, v);
        const REDASequenceNumber next = {0, 3};
        ASSERT_EQ(1, PRESWriterHistoryDriver_changeFirstUnackedSn(
                         w.stand->driver, nullptr, &next, 0, nullptr, 0, 0, worker));
        ASSERT_EQ(2, unacknowledged(w));
        /* The history sample begins with its sequence number. */
        REDASequenceNumber sample = {0, 2};
        update(w, [&](PRESPsServiceWriterRW *rw) {
            EXPECT_EQ(1, PRESPsService_beAsynchPubCompletedBySample(service, rw, &sample, 0,
                                                                    worker));
        });
        EXPECT_EQ(0, unacknowledged(w));
    }
}

/* The writer informations of a list, as a heartbeat reads them: the
 * writer GUID's object id and, per virtual writer, its object id and
 * first and last virtual SN. */
std::vector<std::vector<int64_t>> contentOf(void *listOut)
{
    auto *list = static_cast<MIGRtpsWriterInfoList *>(listOut);
    std::vector<std::vector<int64_t>> out;
    for (MIGRtpsWriterInfo *info = MIGRtpsWriterInfoList_getFirstWriterInfo(list);
         info != nullptr; info = MIGRtpsWriterInfoList_getNextWriterInfo(list)) {
        std::vector<int64_t> row = {info->writerGuid.objectId};
        for (MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(info);
             v != nullptr; v = MIGRtpsWriterInfo_getNextVirtualWriterInfo(info)) {
            row.push_back(v->virtualGuid.objectId);
            row.push_back(REDASequenceNumber_toInt64(&v->lastReceivedVirtualSn));
            row.push_back(REDASequenceNumber_toInt64(&v->lastAvailableVirtualSn));
        }
        out.push_back(row);
    }
    return out;
}

TEST_F(WriterSampleHistoryTest, TheWriterInfoListHoldsTheHistoriesWriterInformations)
{
    using Rows = std::vector<std::vector<int64_t>>;
    struct Case {
        const char *name;
        bool odbc;
        uint32_t oid; /* of the first writer; the second has oid + 0x100 */
        int32_t secondSessions;
        Rows topicScope; /* the second writer's session 1 (or 0) alone */
        Rows groupScope; /* every enabled writer of the publisher */
    };
    /* Each lists the virtual writers of its samples (here the writer's
     * own identity) with their first and last virtual SN. In memory a
     * writer information is a session's (GUID object id + 256 x index;
     * the writes went to session 0, so session 1 lists none); the
     * database history has one for the whole writer. */
    const Case cases[] = {
        {"in memory", false, 0x102, 2,
         {{0x202 + 256}},
         {{0x102, 0x102, 1, 2}, {0x202, 0x202, 1, 1}, {0x202 + 256}}},
        {"SQLite", true, 0x1102, 1,
         {{0x1202, 0x1202, 1, 1}},
         {{0x1102, 0x1102, 1, 2}, {0x1202, 0x1202, 1, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writers.clear();
        auto keep = [](PRESWriterHistoryDriverProperty &p) {
            p.historyProperty.virtualWriterInfoEnabled = 1;
        };
        Writer &first = addWriter(c.odbc, c.oid, 1, PRES_PS_ENTITY_STATE_ENABLED, keep);
        Writer &second = addWriter(c.odbc, c.oid + 0x100, c.secondSessions,
                                   PRES_PS_ENTITY_STATE_ENABLED, keep);
        /* Not enabled: never listed. */
        addWriter(c.odbc, c.oid + 0x50, 1, PRES_PS_ENTITY_STATE_CREATED, keep);
        write(first, 1);
        write(first, 2);
        write(second, 3);
        const int32_t session = c.secondSessions - 1;
        void *list = nullptr;
        ASSERT_EQ(1, listener().onWriterInfoListRequest(&listener(), &second.reference, &list,
                                                        session, worker));
        EXPECT_EQ(static_cast<void *>(&group->writerInfoList), list);
        EXPECT_EQ(c.topicScope, contentOf(list));
        for (Writer &w : writers) {
            update(w, [](PRESPsServiceWriterRW *rw) {
                rw->qos.presentation.accessScope = PRES_ACCESS_SCOPE_GROUP;
            });
        }
        /* Asked twice: the list is rebuilt, not grown. */
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(1, listener().onWriterInfoListRequest(&listener(), &second.reference, &list,
                                                            session, worker));
            EXPECT_EQ(c.groupScope, contentOf(list)) << round;
        }
        /* A persistence service's writer lists only itself. */
        update(second, [](PRESPsServiceWriterRW *rw) { rw->qos.serviceKind = 1; });
        ASSERT_EQ(1, listener().onWriterInfoListRequest(&listener(), &second.reference, &list,
                                                        session, worker));
        EXPECT_EQ(c.topicScope, contentOf(list));
        /* The histories go first: each takes its writer information out
         * of the list. */
        for (Writer &w : writers) {
            PRESWriterHistoryDriver_delete(w.stand->driver);
            w.stand->driver = nullptr;
            update(w, [](PRESPsServiceWriterRW *rw) { rw->historyDriver = nullptr; });
        }
        EXPECT_EQ(0, MIGRtpsWriterInfoList_getWriterInfoListSize(&group->writerInfoList));
    }
}

/* A writer with topic query dispatch answers in its last session: the
 * one after its channels, or session 1 without channels. An answer is
 * for the one reader whose query took the sample, so a data request for
 * it gives no reader's filter verdict, though the answer carries the
 * stored sample's; a request for a live sample gives that verdict. */
TEST_F(WriterSampleHistoryTest, AnAnswerGetsNoVerdictOfTheReadersFilter)
{
    struct Case {
        const char *name;
        int32_t channels;
        uint32_t oid;
    };
    const Case cases[] = {
        {"without channels", 0, 0x102},
        {"three channels", whdtest::ThreeChannels::kCount, 0x202},
    };
    whdtest::ThreeChannels channels(whdtest::channelTakesValue);
    const MIGRtpsGuid reader = guidOf(0x5c7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t sessions = PRESPsService_writerSessionCount(c.channels, 1);
        Writer &w = addWriter(false, c.oid, sessions, PRES_PS_ENTITY_STATE_ENABLED,
                              [&](PRESWriterHistoryDriverProperty &p) {
                                  p.historyProperty.lastSessionIsVolatile = 1;
                                  p.maxRemoteReaderFilters = 32;
                                  p.filterStatusEnabled = 1;
                                  if (c.channels > 0) channels.install(&p);
                              });
        /* The write state enabling makes (its pool lends the requests'
         * samples) and the reader's filter index, taken as matching
         * takes it. */
        int32_t index = -1;
        update(w, [&](PRESPsServiceWriterRW *rw) {
            rw->qos.topicQueryDispatch.enable = 1;
            rw->enabled.channelCount = c.channels;
            EXPECT_EQ(1, PRESPsWriter_initializeWriteState(rw, sessions, 1));
            EXPECT_EQ(1, COMMENDFilterStatus_init(&rw->filterStatus, 32));
            index = COMMENDFilterStatus_allocateIndex(&rw->filterStatus, 32);
        });
        ASSERT_EQ(0, index);
        /* Value 0 goes to session 0 (channel 0 takes it); the reader's
         * filter dropped it, as the write's filtering records it. */
        const std::vector<void *> live = writeKept(w, 0);
        ASSERT_EQ(1u, live.size());
        auto *stored = static_cast<WriterHistorySessionSample *>(live[0]);
        EXPECT_EQ(0, stored->sessionIndex);
        COMMENDFilterStatusWord *pair = COMMENDFilterStatus_getPair(&stored->filterStatus, index);
        ASSERT_NE(nullptr, pair);
        pair->state &= ~1u;
        pair->status |= 1u;
        /* The answer to the reader's query. */
        PRESWriterHistoryDriverWriteParameters parameters;
        std::memset(&parameters, 0, sizeof parameters);
        parameters.history.topicQueryGuid = guidOf(0x1c0);
        parameters.directedReaderGuid = reader;
        void *answer = nullptr;
        int32_t session = -1, reason = 0;
        ASSERT_EQ(
            1, PRESWriterHistoryDriver_addHistorical(w.stand->driver, &reason, &answer, &session,
                                                     stored, nullptr, 1, 1, 0, &parameters, worker))
            << reason;
        ASSERT_NE(nullptr, answer);
        EXPECT_EQ(c.channels > 0 ? c.channels : 1, session);
        EXPECT_EQ(sessions - 1, session);
        const REDASequenceNumber liveSn = stored->sn;
        const REDASequenceNumber answerSn = static_cast<WriterHistorySessionSample *>(answer)->sn;
        EXPECT_EQ(1, PRESWriterHistoryDriver_finish(w.stand->driver, answer, worker));
        EXPECT_EQ(1, PRESWriterHistoryDriver_finish(w.stand->driver, live[0], worker));

        EXPECT_EQ(1, requestVerdict(w, 0, liveSn, index, reader)) << "the live sample";
        EXPECT_EQ(-1, requestVerdict(w, session, answerSn, index, reader)) << "the answer";
        update(w, [](PRESPsServiceWriterRW *rw) {
            COMMENDFilterStatus_finalize(&rw->filterStatus);
            PRESPsWriter_finalizeWriteState(rw);
        });
    }
    writers.clear(); /* the histories go before their channels */
}

/* A data request for a filtered reader on a worker whose cursors are
 * still to be made, with each allocation failing in turn (in-memory
 * history): a failed request lends no sample, leaves the reader's index of
 * the writer's filter status in use and the worker's areas as it found
 * them; the request then gives the reader's verdict on the test's worker.
 * A complete one lends the sample with that verdict. */
TEST_F(WriterSampleHistoryTest, AllocationFailuresInADataRequestLendNothing)
{
    const MIGRtpsGuid reader = guidOf(0x5c7);
    Writer &w = addWriter(false, 0x102, 1, PRES_PS_ENTITY_STATE_ENABLED,
                          [](PRESWriterHistoryDriverProperty &p) {
                              p.maxRemoteReaderFilters = 32;
                              p.filterStatusEnabled = 1;
                          });
    int32_t index = -1;
    update(w, [&](PRESPsServiceWriterRW *rw) {
        rw->qos.history.refilter = 2; /* the reader's filter is looked up */
        EXPECT_EQ(1, PRESPsWriter_initializeWriteState(rw, 1, 1));
        EXPECT_EQ(1, COMMENDFilterStatus_init(&rw->filterStatus, 32));
        index = COMMENDFilterStatus_allocateIndex(&rw->filterStatus, 32);
    });
    ASSERT_EQ(0, index);
    /* value 5, dropped by the reader's filter as the write records it */
    const std::vector<void *> live = writeKept(w, 5);
    ASSERT_EQ(1u, live.size());
    auto *stored = static_cast<WriterHistorySessionSample *>(live[0]);
    COMMENDFilterStatusWord *verdict = COMMENDFilterStatus_getPair(&stored->filterStatus, index);
    ASSERT_NE(nullptr, verdict);
    verdict->state &= ~1u;
    verdict->status |= 1u;
    const REDASequenceNumber sn = stored->sn;
    ASSERT_EQ(1, PRESWriterHistoryDriver_finish(w.stand->driver, live[0], worker));
    const int32_t unacked = unacknowledged(w);
    auto writerPair = [&]() {
        COMMENDFilterStatusWord word = {};
        update(w, [&](PRESPsServiceWriterRW *rw) {
            word = *COMMENDFilterStatus_getPair(&rw->filterStatus, index);
        });
        return word;
    };
    const COMMENDFilterStatusWord pairBefore = writerPair();
    /* a loan held over the sweep: the swept one grows the pool of records */
    COMMENDWriterHandle handle = w.reference;
    MIGGeneratorSample *kept = nullptr;
    {
        int32_t found = 0;
        REDASequenceNumber first = {0, 0}, next = {0, 0}, firstVirtual = {0, 0}, value = {0, 0};
        const JIXNtpTime now = {1, 0};
        ASSERT_EQ(1, listener().onDataRequest(&listener(), &kept, &found, &first, &next,
                                              &firstVirtual, &value, 0, &handle, &sn, index,
                                              nullptr, &now, &reader, worker));
        ASSERT_NE(nullptr, kept);
    }
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("data request"); sweep.next();) {
        SCOPED_TRACE(sweep.step());
        MIGGeneratorSample *sample = nullptr;
        int32_t found = 0;
        REDASequenceNumber first = {0, 0}, next = {0, 0}, firstVirtual = {0, 0}, value = {0, 0};
        COMMENDFilterStatusWord result = {1, 1};
        const JIXNtpTime now = {1, 0};
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return listener().onDataRequest(
                &listener(), &sample, &found, &first, &next, &firstVirtual, &value, 0, &w.reference,
                &sn, index, reinterpret_cast<int32_t *>(&result), &now, &reader, fresh);
        });
        ASSERT_TRUE(run.made);
        const int ok = run.answer;
        const bool complete = run.complete;
        EXPECT_EQ(found != 0, sample != nullptr);
        if (sample != nullptr) {
            EXPECT_EQ(1, ok);
            EXPECT_EQ(0u, result.state & 1u);
            EXPECT_EQ(1u, result.status & 1u);
            EXPECT_EQ(1, listener().onDataLoanFinish(&listener(), sample, &w.reference, worker));
        }
        const COMMENDFilterStatusWord pairAfter = writerPair();
        EXPECT_EQ(pairBefore.state, pairAfter.state);
        EXPECT_EQ(unacked, unacknowledged(w));
        if (complete) {
            EXPECT_NE(nullptr, sample);
            continue;
        }
        ++failures;
        LogCapture quiet;
        EXPECT_EQ(1, requestVerdict(w, 0, sn, index, reader));
    }
    EXPECT_GE(failures, 3); /* the two cursors and the pool's growth at least */
    EXPECT_EQ(1, listener().onDataLoanFinish(&listener(), kept, &handle, worker));
    update(w, [](PRESPsServiceWriterRW *rw) {
        COMMENDFilterStatus_finalize(&rw->filterStatus);
        PRESPsWriter_finalizeWriteState(rw);
    });
}

}  // namespace
