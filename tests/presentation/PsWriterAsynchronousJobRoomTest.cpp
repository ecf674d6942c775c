/* Asynchronous writers whose job group is full: a write that needs a job
 * slot waits for the dispatcher thread to free one, and that thread sends
 * inside the publisher's area, so the waiting write must not hold it; a
 * flush that may not wait leaves its batch pending with a time-out.
 * Threads: the test's, a triggering thread with its own worker, both
 * facades' threads, the dispatcher thread. */
#include "PsWriterBatchFixture.h"
#include "PsWriterOnDemandFixture.h"

#include "presentation/FlowController.h"
#include "presentation/PsWriterBatch.h"
#include "presentation/WriterHistoryDriverBatch.h"

#include "event/JobDispatcher.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

PRESFlowController *g_onDemand = nullptr;

/* KEEP_LAST 1 of at most one sample, no send window: every write replaces
 * the last sample, while the jobs of the replaced ones stay queued in the
 * sample job group (one sample, so 128 jobs) until the controller lets
 * them out. max_blocking_time 5 s. */
void replacingAsynchronous(PRESPsServiceWriterRW *rw)
{
    rw->qos.history.kind = 0;
    rw->qos.history.depth = 1;
    rw->qos.resourceLimits.maxSamples = 1;
    rw->qos.resourceLimits.maxSamplesPerInstance = 1;
    rw->qos.reliableSettings.maxSendWindowSize = -1;
    rw->qos.reliableSettings.minSendWindowSize = -1;
    rw->qos.maxBlockingTime = {5, 0};
    rw->qos.flowController = g_onDemand;
    rw->qos.flowControllerSchedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
    rw->qos.flowControllerBytesPerToken = -1;
}

class PsWriterAsynchronousJobRoom : public OnDemand<PsWriterWrite> {
protected:
    void SetUp() override
    {
        OnDemand<PsWriterWrite>::SetUp();
        if (HasFatalFailure()) return;
        /* on demand: only a trigger adds tokens, then as many as needed */
        PRESFlowControllerProperty p = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
        p.schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
        p.tokenBucket = {1,  -1, -1,
                         -1, -1, {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}};
        int reason = 0;
        g_onDemand =
            PRESParticipant_createFlowController(participant, &reason, "onDemand", 0, &p, worker);
        ASSERT_NE(nullptr, g_onDemand) << std::hex << reason;
    }

    void TearDown() override
    {
        OnDemand<PsWriterWrite>::TearDown();
        g_onDemand = nullptr;
    }

    /* Room for this many flushed batches in a writer's job group. */
    static constexpr uint32_t kBatchGroupSize = 256;

    /* A batched write of value by w. */
    int writeBatch(PRESPsWriter *w, uint32_t value, int32_t *reason)
    {
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        return PRESPsWriter_writeBatchInternal(w, reason, PRES_PS_WRITER_BATCH_WRITE, -1, nullptr,
                                               nullptr, &value, nullptr, &params, worker);
    }

    /* Fills w's job group with the flushed batches of 1..kBatchGroupSize,
     * none let out. */
    void fillWithFlushedBatches(PRESPsWriter *w, const LogCapture &log)
    {
        for (uint32_t v = 1; v <= kBatchGroupSize; ++v) {
            int32_t reason = 0;
            ASSERT_EQ(1, writeBatch(w, v, &reason)) << v << " " << std::hex << reason << log.text();
            ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, worker))
                << v << " " << std::hex << reason << log.text();
        }
    }
};

}  // namespace

/* A reliable asynchronous writer fills its job group (128 writes, nothing
 * sent by the on-demand controller), and its next write has to wait for a
 * slot. Another thread triggers the controller 300 ms into that wait: the
 * dispatcher thread sends the queued jobs and frees their slots, and the
 * waiting write goes through soon after, well before its 5 s
 * max_blocking_time, and its sample arrives. */
TEST_F(PsWriterAsynchronousJobRoom, AWriteWaitingForAJobSlotLetsTheDispatcherFreeOne)
{
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    PRESPsWriter *w = enabledWriter(0x7102u, true, replacingAsynchronous);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(match(w, true, &received[0]));
    settle();
    LogCapture log;
    constexpr uint32_t kGroupSize = 128;
    for (uint32_t v = 1; v <= kGroupSize; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, write(w, v, &reason)) << v << " " << std::hex << reason << log.text();
    }
    EXPECT_EQ(0u, received[0].count()) << "nothing goes out before a trigger";

    REDAWorker *triggering = REDAWorkerFactory_createWorker(factory, "trigger");
    ASSERT_NE(nullptr, triggering);
    std::atomic<int> triggered{0};
    std::thread trigger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        triggered = PRESFlowController_triggerFlow(g_onDemand, triggering) ? 1 : -1;
    });
    const auto start = std::chrono::steady_clock::now();
    int32_t reason = 0;
    const int ok = write(w, kGroupSize + 1, &reason);
    const auto waited = std::chrono::steady_clock::now() - start;
    trigger.join();
    REDAWorkerFactory_destroyWorker(factory, triggering);
    EXPECT_EQ(1, triggered.load());
    EXPECT_EQ(1, ok) << std::hex << reason << log.text();
    EXPECT_GE(waited, std::chrono::milliseconds(250)) << "the group was full until the trigger";
    EXPECT_LT(waited, std::chrono::milliseconds(4000))
        << "the write waited out its max_blocking_time";
    /* the written sample still has to be let out */
    EXPECT_TRUE(PRESFlowController_triggerFlow(g_onDemand, worker));
    EXPECT_TRUE(eventually(
        [&] {
            const std::vector<uint32_t> got = received[0].sorted();
            return !got.empty() && got.back() == kGroupSize + 1;
        },
        std::chrono::milliseconds(20000)))
        << received[0].count() << log.text();
}

namespace {

/* The same writers of a keyed stand-in type (the value is its key). */
class PsWriterAsynchronousJobRoomKeyed : public PsWriterAsynchronousJobRoom {
protected:
    void SetUp() override
    {
        PsWriterAsynchronousJobRoom::SetUp();
        whdtest::g_keyKind = PRES_TYPEPLUGIN_USER_KEY; /* read when a writer is enabled */
    }
    void adjustType(PRESTypePlugin *type) override
    {
        PsWriterAsynchronousJobRoom::adjustType(type);
        keyByValue(type);
    }
    void TearDown() override
    {
        PsWriterAsynchronousJobRoom::TearDown();
        whdtest::g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    }

    /* Runs change while another thread, with its own worker, triggers the
     * on-demand controller 300 ms after the start. Returns: change's
     * result; *waited how long it took. */
    int againstADelayedTrigger(const std::function<int()> &change,
                               std::chrono::steady_clock::duration *waited)
    {
        REDAWorker *triggering = REDAWorkerFactory_createWorker(factory, "trigger");
        EXPECT_NE(nullptr, triggering);
        if (triggering == nullptr) return -1;
        std::atomic<int> triggered{0};
        std::thread trigger([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            triggered = PRESFlowController_triggerFlow(g_onDemand, triggering) ? 1 : -1;
        });
        const auto start = std::chrono::steady_clock::now();
        const int ok = change();
        *waited = std::chrono::steady_clock::now() - start;
        trigger.join();
        REDAWorkerFactory_destroyWorker(factory, triggering);
        EXPECT_EQ(1, triggered.load());
        return ok;
    }

    /* A reliable asynchronous keyed writer fills its job group (128
     * writes of one key, nothing sent by the on-demand controller); then
     * its dispose (or unregister) of the key, which needs a job slot as a
     * write does, runs against a trigger 300 ms in: the dispatcher thread
     * frees the slots, and the change goes through soon after, well before
     * the 5 s max_blocking_time. */
    void changeAgainstAFullJobGroup(uint32_t oid, bool unregister)
    {
        ASSERT_NO_FATAL_FAILURE(startSubscription());
        PRESPsWriter *w = enabledWriter(oid, true, replacingAsynchronous);
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(match(w, true, &received[0]));
        settle();
        LogCapture log;
        constexpr uint32_t kGroupSize = 128;
        uint32_t key = 0x0A0B0C0Du;
        for (uint32_t v = 1; v <= kGroupSize; ++v) {
            int32_t reason = 0;
            ASSERT_EQ(1, write(w, key, &reason)) << v << " " << std::hex << reason << log.text();
        }
        EXPECT_EQ(0u, received[0].count()) << "nothing goes out before a trigger";
        int32_t reason = 0;
        std::chrono::steady_clock::duration waited{};
        const int ok = againstADelayedTrigger(
            [&] {
                PRESWriteParams params;
                PRESWriteParams_initialize(&params);
                return unregister ? PRESPsWriter_unregisterInstanceInternal(
                                        w, &reason, nullptr, &key, nullptr, &params, worker)
                                  : PRESPsWriter_disposeInternal(w, &reason, nullptr, nullptr, &key,
                                                                 &params, worker);
            },
            &waited);
        EXPECT_EQ(1, ok) << std::hex << reason << log.text();
        EXPECT_GE(waited, std::chrono::milliseconds(250)) << "the group was full until the trigger";
        EXPECT_LT(waited, std::chrono::milliseconds(4000))
            << "the change waited out its max_blocking_time";
    }
};

}  // namespace

/* entity kind 2: keyed writers */
TEST_F(PsWriterAsynchronousJobRoomKeyed, ADisposeWaitingForAJobSlotLetsTheDispatcherFreeOne)
{
    changeAgainstAFullJobGroup(0x7202u, false);
}

/* The unregister disposes first (autodispose_unregistered_instances). */
TEST_F(PsWriterAsynchronousJobRoomKeyed, AnUnregisterWaitingForAJobSlotLetsTheDispatcherFreeOne)
{
    changeAgainstAFullJobGroup(0x7302u, true);
}

namespace {

/* The replacing writers, batching: batches of up to four samples, sent
 * only by an explicit flush; room for two (a batch of one sample is not
 * complete), so 256 jobs in the sample job group. */
void replacingAsynchronousBatches(PRESPsServiceWriterRW *rw)
{
    replacingAsynchronous(rw);
    rw->qos.resourceLimits.maxSamples = 2;
    rw->qos.resourceLimits.maxSamplesPerInstance = 2;
    rw->qos.batch.enable = 1;
    rw->qos.batch.maxDataBytes = -1;
    rw->qos.batch.maxMetaDataBytes = -1;
    rw->qos.batch.maxSamples = 4;
    rw->qos.batch.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    rw->qos.batch.threadSafeWrite = 1;
}

}  // namespace

/* A batching reliable asynchronous writer fills its job group with 256
 * flushed batches of one sample (nothing sent by the on-demand
 * controller); the flush of its next batch needs a job slot and runs
 * against a trigger 300 ms in: the dispatcher thread frees the slots and
 * the flush goes through soon after, well before the 5 s
 * max_blocking_time, and its sample arrives. */
TEST_F(PsWriterAsynchronousJobRoom, AFlushWaitingForAJobSlotLetsTheDispatcherFreeOne)
{
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    PRESPsWriter *w = enabledWriter(0x7402u, true, replacingAsynchronousBatches);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(match(w, true, &received[0]));
    settle();
    LogCapture log;
    auto batch = [&](uint32_t value, int32_t *reason) { return writeBatch(w, value, reason); };
    constexpr uint32_t kGroupSize = kBatchGroupSize;
    ASSERT_NO_FATAL_FAILURE(fillWithFlushedBatches(w, log));
    EXPECT_EQ(0u, received[0].count()) << "nothing goes out before a trigger";
    int32_t reason = 0;
    ASSERT_EQ(1, batch(kGroupSize + 1, &reason)) << std::hex << reason << log.text();

    REDAWorker *triggering = REDAWorkerFactory_createWorker(factory, "trigger");
    ASSERT_NE(nullptr, triggering);
    std::atomic<int> triggered{0};
    std::thread trigger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        triggered = PRESFlowController_triggerFlow(g_onDemand, triggering) ? 1 : -1;
    });
    const auto start = std::chrono::steady_clock::now();
    const int ok = PRESPsWriter_flushBatchInternal(w, &reason, 1, worker);
    const auto waited = std::chrono::steady_clock::now() - start;
    trigger.join();
    REDAWorkerFactory_destroyWorker(factory, triggering);
    EXPECT_EQ(1, triggered.load());
    EXPECT_EQ(1, ok) << std::hex << reason << log.text();
    EXPECT_GE(waited, std::chrono::milliseconds(250)) << "the group was full until the trigger";
    EXPECT_LT(waited, std::chrono::milliseconds(4000))
        << "the flush waited out its max_blocking_time";
    EXPECT_TRUE(PRESFlowController_triggerFlow(g_onDemand, worker));
    EXPECT_TRUE(eventually(
        [&] {
            const std::vector<uint32_t> got = received[0].sorted();
            return !got.empty() && got.back() == kGroupSize + 1;
        },
        std::chrono::milliseconds(20000)))
        << received[0].count() << log.text();
}

/* The same writer with its job group full of 256 flushed batches: a
 * flush that may not wait for a job slot finds none. The batched write
 * whose sample completes a batch (two samples: the history's room) flushes
 * without blocking,
 * and the explicit flush without blocking: both answer the time-out (the
 * write succeeding with its flush pending), not an error, and the batch
 * stays in the history driver. Once the controller has let the queued
 * jobs out, a blocking flush sends it, and it arrives. */
TEST_F(PsWriterAsynchronousJobRoom, AFlushThatMayNotWaitForAJobSlotLeavesItsBatchPending)
{
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    PRESPsWriter *w = enabledWriter(0x7502u, true, replacingAsynchronousBatches);
    ASSERT_NE(nullptr, w);
    newData = onValidBatch; /* the reader takes each batch apart, as a queue */
    ASSERT_NO_FATAL_FAILURE(match(w, true, &received[0]));
    settle();
    LogCapture log;
    auto batch = [&](uint32_t value, int32_t *reason) { return writeBatch(w, value, reason); };
    constexpr uint32_t kGroupSize = kBatchGroupSize;
    ASSERT_NO_FATAL_FAILURE(fillWithFlushedBatches(w, log));
    EXPECT_EQ(0u, received[0].count()) << "nothing goes out before a trigger";

    for (uint32_t v = kGroupSize + 1; v <= kGroupSize + 2; ++v) {
        int32_t reason = 0;
        EXPECT_EQ(1, batch(v, &reason)) << v << " " << std::hex << reason << log.text();
        EXPECT_EQ(PRES_RETCODE_OK, reason) << v;
    }
    int32_t reason = 0;
    EXPECT_EQ(0, PRESPsWriter_flushBatchInternal(w, &reason, 0, worker)) << log.text();
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason) << std::hex << reason << log.text();
    EXPECT_FALSE(log.contains("error flushing batch")) << log.text();
    EXPECT_FALSE(log.contains("define new job")) << log.text();
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        int flushPending = 0;
        const void *inProgress =
            PRESWriterHistoryDriver_getBatchInProgress(rw->historyDriver, &flushPending);
        EXPECT_NE(nullptr, inProgress) << "the batch left the driver";
        EXPECT_NE(0, flushPending);
    });

    /* the queued jobs go out (the blocking flush waits for their slots);
     * the pending batch follows */
    EXPECT_TRUE(PRESFlowController_triggerFlow(g_onDemand, worker));
    reason = 0;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, worker))
        << std::hex << reason << log.text();
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(nullptr, PRESWriterHistoryDriver_getBatchInProgress(rw->historyDriver, nullptr))
            << "the flush left the batch";
    });
    /* the batch goes out: of its two samples this KEEP_LAST 1 writer's
     * history kept the newer, the older invalidated in the batch, so the
     * reader gets the newer and never the replaced one */
    EXPECT_TRUE(PRESFlowController_triggerFlow(g_onDemand, worker));
    EXPECT_TRUE(eventually(
        [&] {
            const std::vector<uint32_t> got = received[0].sorted();
            return !got.empty() && got.back() == kGroupSize + 2;
        },
        std::chrono::milliseconds(20000)))
        << received[0].count() << log.text();
    const std::vector<uint32_t> got = received[0].sorted();
    EXPECT_EQ(got.end(), std::find(got.begin(), got.end(), kGroupSize + 1))
        << "the replaced sample was delivered";
}
