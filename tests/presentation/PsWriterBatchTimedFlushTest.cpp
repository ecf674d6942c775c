/* Batches flushed by the publisher's batch-flush thread while the
 * application thread goes on writing into them (PsWriterBatchFixture.h):
 * the flush-delay event and the batched writes meet on the writer's
 * record, one flushing the batch the other is filling. */
#include "PsWriterBatchFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

/* Batches of at most 64 samples, flushed one millisecond after they
 * begin: most go out by time, some while a write is filling them. */
void timedBatching(PRESPsServiceWriterRW *rw)
{
    batching(rw);
    rw->qos.batch.maxSamples = 64;
    rw->qos.batch.maxFlushDelay = {0, JIXNtpTime_fracFromNanosec(1000000u)};
}

/* The values in the order they arrived, each once. */
std::vector<uint32_t> arrived(Received &r)
{
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.values;
}

}  // namespace

/* A best-effort and a reliable writer write 600 values each, pausing
 * briefly now and then, while their batches are flushed by time on the
 * batch-flush thread: every write succeeds, the reliable reader gets
 * every value once and in the order written, the best-effort reader
 * (lossless here) gets them all in order too, and nothing is left in a
 * batch once the last delay has passed. */
TEST_F(PsWriterBatch, BatchesFlushedByTimeWhileTheWriterWritesLoseAndReorderNothing)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *be = enabledWriter(0x1003u, false, timedBatching);
    PRESPsWriter *rel = enabledWriter(0x2003u, true, timedBatching);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(matchBoth(be, rel));
    constexpr uint32_t kWrites = 600;
    for (uint32_t v = 1; v <= kWrites; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(be, v, &reason)) << v << " " << std::hex << reason;
        ASSERT_EQ(1, writeBatch(rel, v, &reason)) << v << " " << std::hex << reason;
        /* a pause near the delay every few writes, so that the event
         * fires between writes and during them */
        if (v % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(900));
    }
    EXPECT_TRUE(eventually([&] { return received[1].count() == kWrites; },
                           std::chrono::milliseconds(30000)))
        << received[1].count();
    EXPECT_TRUE(eventually([&] { return received[0].count() == kWrites; },
                           std::chrono::milliseconds(10000)))
        << received[0].count();
    EXPECT_EQ(upTo(kWrites), arrived(received[1])) << "reliable, in the order written";
    EXPECT_EQ(upTo(kWrites), arrived(received[0])) << "best effort, in the order written";
    for (PRESPsWriter *w : {be, rel}) {
        withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
            int flushPending = 0;
            EXPECT_EQ(nullptr,
                      PRESWriterHistoryDriver_getBatchInProgress(rw->historyDriver, &flushPending))
                << "a batch was left behind";
            EXPECT_EQ(0, flushPending);
        });
    }
}
