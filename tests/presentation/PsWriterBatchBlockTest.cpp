/* A batched write that waits for room in a full history, on an enabled
 * reliable writer over UDPv4 on 127.0.0.1: while the write waits, the
 * writer's other threads (its heartbeat event, the receive thread that
 * takes the acknowledgments) must be able to enter the publisher's area,
 * or nothing ever makes room. The reader listens only once the history is
 * full and the write waits, so only a heartbeat sent during the wait can
 * bring its acknowledgment; the write must then complete, well within
 * max_blocking_time, on both write paths (thread_safe_write 1 and 0).
 * A GROUP-scope write whose wait runs out, or whose writer is destroyed
 * while it waits, gives its group number back.
 * Threads: the test's (reader side), one writing thread with a worker of
 * its own, both facades' threads. */
#include "PsWriterWriteFixture.h"
#include "PsWriterWaitingWrite.h"
#include "SrWriterRecordCopy.h"

#include "presentation/PsServiceImpl.h"
#include "presentation/PsWriterBatch.h"
#include "reliability/SrWriterRecords.h"

#include <atomic>

namespace {

constexpr int32_t kHistorySamples = 8;
constexpr uint32_t kSamples = 40;

/* Every sample of the received batches, counted from the reader facade's
 * receive thread. */
std::atomic<int64_t> g_arrived{0};

int countBatchSamples(const COMMENDReaderSampleListener *, COMMENDBitmap *,
                      const REDASequenceNumber *, MIGGeneratorSample *sample, int,
                      const JIXNtpTime *, const void *, REDAWorker *)
{
    g_arrived.fetch_add(sample->batchSampleCount == 0 ? 1 : sample->batchSampleCount);
    return 1;
}

/* thread_safe_write of the writer the next enabledWriter makes. */
int32_t g_threadSafeWrite = 1;

/* Reliable KEEP_ALL batches of four in a history of eight samples,
 * heartbeats every 100 ms, a write waiting up to 20 s for room. */
void smallReliableBatching(PRESPsServiceWriterRW *rw)
{
    rw->qos.batch.enable = 1;
    rw->qos.batch.maxDataBytes = -1;
    rw->qos.batch.maxMetaDataBytes = -1;
    rw->qos.batch.maxSamples = 4;
    rw->qos.batch.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    rw->qos.batch.threadSafeWrite = g_threadSafeWrite;
    rw->qos.history.kind = 1;
    rw->qos.resourceLimits.maxSamples = kHistorySamples;
    rw->qos.resourceLimits.maxSamplesPerInstance = kHistorySamples;
    const JIXNtpTime period = {0, JIXNtpTime_fracFromNanosec(100000000)};
    rw->qos.reliableSettings.heartbeatPeriod = period;
    rw->qos.reliableSettings.fastHeartbeatPeriod = period;
    rw->qos.reliableSettings.lateJoinerHeartbeatPeriod = period;
    rw->qos.reliableSettings.maxHeartbeatRetries = -1;
    rw->qos.maxBlockingTime = {20, 0};
}

class PsWriterBatchBlock : public PsWriterWrite, public ::testing::WithParamInterface<int32_t> {
protected:
    PsWriterBatchBlock() { newData = countBatchSamples; }
    void SetUp() override
    {
        g_arrived = 0;
        g_threadSafeWrite = GetParam();
        PsWriterWrite::SetUp();
    }
    void TearDown() override
    {
        g_threadSafeWrite = 1;
        PsWriterWrite::TearDown();
    }

    /* Starts the subscription side; writer knows its reader there, at a
     * port (out, unless NULL) nothing listens at yet, so nothing
     * acknowledges. */
    void knowAReaderNotListening(PRESPsWriter *writer, uint16_t *port = nullptr)
    {
        ASSERT_NO_FATAL_FAILURE(startSubscription());
        const uint16_t at = static_cast<uint16_t>(jixtest::allocateUdpPort());
        if (port != nullptr) *port = at;
        ASSERT_NO_FATAL_FAILURE(matchWriterSide(writer, true, kReaderOid, at));
    }

    /* Writes 1 to kSamples in batches until a write fails (reason out).
     * Returns: the group number of the last sample that went into a batch
     * (0: none). */
    int64_t writeBatchesUntilOneFails(PRESPsWriter *writer, int32_t *reason, REDAWorker *w)
    {
        int64_t last = 0;
        for (uint32_t v = 1; v <= kSamples; ++v) {
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            if (!PRESPsWriter_writeBatchInternal(writer, reason, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                 nullptr, nullptr, &v, nullptr, &params, w)) {
                break;
            }
            last = REDASequenceNumber_toInt64(&params.writtenIdentity.sequenceNumber);
        }
        return last;
    }

    /* The next change of the group, from writer, takes the number after
     * last. */
    void expectNextGroupNumber(PRESPsWriter *writer, int64_t last, const char *why = "")
    {
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        const uint32_t value = 1000;
        int32_t reason = 0;
        ASSERT_EQ(1, write(writer, value, &reason, nullptr, &params)) << std::hex << reason;
        EXPECT_EQ(last + 1, REDASequenceNumber_toInt64(&params.writtenIdentity.sequenceNumber))
            << why;
    }
};

}  // namespace

TEST_P(PsWriterBatchBlock, AWriteWaitingForRoomLetsTheHeartbeatAndTheAcknowledgmentIn)
{
    PRESPsWriter *writer = enabledWriter(0x2003u, true, smallReliableBatching);
    ASSERT_NE(nullptr, writer);
    /* The writer knows the reader; nothing listens at its port yet. */
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(knowAReaderNotListening(writer, &port));
    PRESWriterHistoryDriver *unlocked = PRESPsWriter_getUnlockedDriver(writer);
    EXPECT_EQ(GetParam() == 0, unlocked != nullptr);

    std::atomic<uint32_t> written{0};
    int32_t failedReason = 0;
    WaitingWrite writing(factory, service, [&](REDAWorker *w) {
        for (uint32_t v = 1; v <= kSamples; ++v) {
            int32_t r = 0;
            if (!PRESPsWriter_writeBatchInternal(writer, &r, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                 nullptr, nullptr, &v, unlocked, nullptr, w)) {
                failedReason = r;
                break;
            }
            written = v;
        }
        int32_t r = 0;
        if (written == kSamples && !PRESPsWriter_flushBatchInternal(writer, &r, 1, w)) {
            failedReason = r;
        }
    });
    /* The history fills (nobody acknowledges) and the write waits. */
    const bool waiting = writing.waitsOrEnds();
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(writing.done()) << "the write did not wait: " << written.load() << " written";
    const uint32_t writtenWhenBlocked = written.load();
    EXPECT_LE(writtenWhenBlocked, static_cast<uint32_t>(kHistorySamples + 4));

    /* The reader appears; only the writer's heartbeats tell it what to
     * acknowledge now. */
    Received received;
    ASSERT_NO_FATAL_FAILURE(matchReaderSide(writer, true, &received, kReaderOid, port));
    const bool finished =
        eventually([&] { return writing.done(); }, std::chrono::milliseconds(15000));
    writing.join();
    ASSERT_TRUE(finished) << "the write still waited after 15 s, " << written.load()
                          << " written, reason " << std::hex << failedReason;
    ASSERT_EQ(0, failedReason) << std::hex << failedReason;
    EXPECT_EQ(kSamples, written.load());
    EXPECT_TRUE(eventually([&] { return g_arrived.load() >= kSamples; },
                           std::chrono::milliseconds(15000)))
        << g_arrived.load();
    COMMENDSrWriterServiceWriterRW srw;
    EXPECT_TRUE(eventually(
        [&] {
            return copySrWriterRecord(service->srWriterService, 0x2003u, worker, &srw) &&
                   REDASequenceNumber_toInt64(&srw.firstUnackedVirtualSn) == kSamples + 1;
        },
        std::chrono::milliseconds(15000)))
        << REDASequenceNumber_toInt64(&srw.firstUnackedVirtualSn);
}

/* A GROUP-scope batched write whose wait for room in the full history
 * runs out gives its group number back: the next change of the group,
 * from another writer of the publisher, takes the number after the last
 * sample that went into a batch. */
TEST_P(PsWriterBatchBlock, AGroupScopeWriteWhoseWaitRunsOutGivesItsNumberBack)
{
    if (GetParam() == 0) GTEST_SKIP() << "a GROUP-scope writer always writes under the area";
    PRESPsWriter *a = enabledWriter(
        0x2004u, true,
        [](PRESPsServiceWriterRW *rw) {
            smallReliableBatching(rw);
            rw->qos.maxBlockingTime = {0, JIXNtpTime_fracFromNanosec(50000000u)};
        },
        PRES_ACCESS_SCOPE_GROUP);
    PRESPsWriter *b = enabledWriter(0x2104u, false, nullptr, PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    /* a knows a reader that never acknowledges */
    ASSERT_NO_FATAL_FAILURE(knowAReaderNotListening(a));
    int64_t last = 0;
    int32_t reason = 0;
    {
        LogCapture quiet;
        last = writeBatchesUntilOneFails(a, &reason, worker);
    }
    ASSERT_EQ(PRES_RETCODE_TIMEOUT, reason) << std::hex << reason;
    EXPECT_GE(last, kHistorySamples);
    expectNextGroupNumber(b, last);
}

/* A GROUP-scope batched write that waits for its flush to find room when
 * its writer is destroyed fails, and the group number it took goes back
 * with the writer: the next change of the group, from another writer of
 * the publisher, takes the number after the last sample that went into a
 * batch, so the group's subscribers wait for no number that never comes. */
TEST_P(PsWriterBatchBlock, AGroupScopeWriteWaitingWhenItsWriterGoesGivesItsNumberBack)
{
    if (GetParam() == 0) GTEST_SKIP() << "a GROUP-scope writer always writes under the area";
    PRESPsWriter *a = enabledWriter(0x2003u, true, smallReliableBatching, PRES_ACCESS_SCOPE_GROUP);
    PRESPsWriter *b = enabledWriter(0x2104u, false, nullptr, PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    /* a knows a reader that never acknowledges: its history fills */
    ASSERT_NO_FATAL_FAILURE(knowAReaderNotListening(a));
    int64_t last = 0;
    int32_t failedReason = 0;
    LogCapture quiet;
    WaitingWrite writing(factory, service, [&](REDAWorker *w) {
        last = writeBatchesUntilOneFails(a, &failedReason, w);
    });
    writing.expectWaitsUntilItsWriterGoes(
        [&](int *destroyReason) { return destroyThroughService(a, destroyReason); }, quiet);
    EXPECT_NE(PRES_RETCODE_OK, failedReason);
    EXPECT_NE(PRES_RETCODE_TIMEOUT, failedReason) << "it failed with its writer, not at its time";
    EXPECT_GE(last, kHistorySamples);
    expectNextGroupNumber(b, last, "the waiting write's number is a hole");
}

INSTANTIATE_TEST_SUITE_P(BothWritePaths, PsWriterBatchBlock, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int32_t> &info) {
                             return info.param != 0 ? std::string("ThreadSafeWrite")
                                                    : std::string("UnlockedWrite");
                         });
