/* Batched writes and their flush under allocation failures: a worker's
 * first batched write and its first flush, by a best-effort and a reliable
 * batching writer on an enabled participant and service, each matched to
 * a reader of its kind over UDPv4 on 127.0.0.1, every allocation of the
 * calling thread failed in turn (the worker's cursors and objects are made
 * at their first use). */
#include "PsWriterWriteFixture.h"

#include "presentation/PsWriterBatch.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"

#include <algorithm>
#include <vector>

namespace {

/* Batches of at most four samples, flushed only when full or asked to. */
void batching(PRESPsServiceWriterRW *rw)
{
    batchesFlushedOnDemand(rw, 4);
    rw->qos.history.kind = 1; /* KEEP_ALL */
    rw->qos.resourceLimits.maxSamples = -1;
}

/* Records the values of a received batch: after the encapsulation
 * header, one 4-octet value per sample (the test type's). */
int onBatch(const COMMENDReaderSampleListener *l, COMMENDBitmap *, const REDASequenceNumber *,
            MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    auto *r = static_cast<Received *>(l->param);
    const MIGGeneratorSerializedData *d = sample->serializedData;
    if (d == nullptr || d->pointer == nullptr || d->length < 4) return 1;
    std::lock_guard<std::mutex> lock(r->mutex);
    for (uint32_t k = 0; k < sample->batchSampleCount && 4 + 4 * (k + 1) <= uint32_t(d->length);
         ++k) {
        uint32_t value = 0;
        std::memcpy(&value, d->pointer + 4 + 4 * k, 4);
        if (std::find(r->values.begin(), r->values.end(), value) == r->values.end()) {
            r->values.push_back(value);
        }
    }
    return 1;
}

class PsWriterBatchSweep : public PsWriterWrite {
protected:
    PsWriterBatchSweep() { newData = onBatch; }

    int writeBatch(PRESPsWriter *writer, uint32_t value, int32_t *reason, REDAWorker *w)
    {
        return PRESPsWriter_writeBatchInternal(writer, reason, PRES_PS_WRITER_BATCH_WRITE, -1,
                                               nullptr, nullptr, &value, nullptr, nullptr, w);
    }

    /* Every value in want reached r (20 s at most). */
    void expectReceived(Received &r, std::vector<uint32_t> want)
    {
        std::sort(want.begin(), want.end());
        std::vector<uint32_t> got;
        EXPECT_TRUE(eventually(
            [&] {
                got = r.sorted();
                return std::includes(got.begin(), got.end(), want.begin(), want.end());
            },
            std::chrono::milliseconds(20000)))
            << ::testing::PrintToString(got);
    }
};

/* Each failed write returns 0 with a line, each run leaves the worker's
 * exclusive areas as it found them, and the write repeated on the same
 * worker succeeds; the flush then sends every write that succeeded. */
TEST_F(PsWriterBatchSweep, AllocationFailureSweepOfAWorkersFirstBatchedWrite)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *be = enabledWriter(0xC003u, false, batching);
    PRESPsWriter *rel = enabledWriter(0xD003u, true, batching);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(matchBoth(be, rel));
    std::vector<uint32_t> written;
    uint32_t value = 1;
    for (PRESPsWriter *writer : {be, rel}) {
        SCOPED_TRACE(writer == be ? "best effort" : "reliable");
        for (jixtest::AllocationFailureSweep sweep("first batched write", 1000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
            ASSERT_NE(nullptr, fresh);
            jixtest::AreaEntries held(fresh);
            int32_t reason = 0;
            uint32_t v = value++;
            LogCapture log;
            sweep.arm();
            int ok = writeBatch(writer, v, &reason, fresh);
            if (!sweep.disarm()) {
                EXPECT_EQ(0, ok) << "step " << sweep.step();
                EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
                EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
                v = value++;
                ok = writeBatch(writer, v, &reason, fresh);
            }
            EXPECT_EQ(1, ok) << "step " << sweep.step() << ": " << std::hex << reason;
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            if (ok == 1 && writer == rel) written.push_back(v);
            EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker))
                << "step " << sweep.step();
            REDAWorkerFactory_destroyWorker(factory, fresh);
        }
    }
    expectReceived(received[1], written);
}

/* A batch written on the fixture's worker, then flushed on a new one:
 * each flush that fails returns 0 with a line, every run leaves the
 * worker's exclusive areas as it found them, and a failed flush repeated
 * on the same worker succeeds. (A failure in the counting or a lazy GAP
 * after the send leaves the flush a success; a batch whose hand-off to
 * the writer services failed is not sent again.) */
TEST_F(PsWriterBatchSweep, AllocationFailureSweepOfAWorkersFirstFlush)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *be = enabledWriter(0xC003u, false, batching);
    PRESPsWriter *rel = enabledWriter(0xD003u, true, batching);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(matchBoth(be, rel));
    uint32_t value = 1;
    for (PRESPsWriter *writer : {be, rel}) {
        SCOPED_TRACE(writer == be ? "best effort" : "reliable");
        for (jixtest::AllocationFailureSweep sweep("first flush", 1000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            int32_t reason = 0;
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(1, writeBatch(writer, value++, &reason, worker)) << std::hex << reason;
            }
            REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
            ASSERT_NE(nullptr, fresh);
            jixtest::AreaEntries held(fresh);
            LogCapture log;
            sweep.arm();
            int ok = PRESPsWriter_flushBatchInternal(writer, &reason, 1, fresh);
            if (!sweep.disarm() && ok == 0) {
                EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
                EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
                ok = PRESPsWriter_flushBatchInternal(writer, &reason, 1, fresh);
            }
            EXPECT_EQ(1, ok) << "step " << sweep.step() << ": " << std::hex << reason;
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            int flag = 0;
            withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
                EXPECT_EQ(nullptr,
                          PRESWriterHistoryDriver_getBatchInProgress(rw->historyDriver, &flag))
                    << "step " << sweep.step();
            });
            REDAWorkerFactory_destroyWorker(factory, fresh);
        }
    }
    /* the writers go on: a batch flushed on the fixture's worker arrives */
    int32_t reason = 0;
    const uint32_t last = value++;
    ASSERT_EQ(1, writeBatch(be, last, &reason, worker));
    ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(be, &reason, 1, worker));
    expectReceived(received[0], {last});
}

/* The reliable writer's first flush on a new worker, every allocation of
 * it failed in turn, each run followed by a batch flushed on the
 * fixture's worker: that batch reaches the reliable reader in every run,
 * and in the end the reader has acknowledged every batch, so each batch
 * whose hand-off to the reliable service failed was settled for it (sent
 * through the repair once the service had sent it on its way, else
 * covered by the next flush's lazy GAP) and none holds back the writer's
 * first unacknowledged number. */
TEST_F(PsWriterBatchSweep, AReliableFlushWhoseHandOffFailedHoldsBackNoLaterBatch)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *be = enabledWriter(0xC004u, false, batching);
    PRESPsWriter *rel = enabledWriter(0xD004u, true, batching);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(matchBoth(be, rel));
    uint32_t value = 1;
    int handOffFailures = 0;
    for (jixtest::AllocationFailureSweep sweep("first reliable flush", 1000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        int32_t reason = 0;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(1, writeBatch(rel, value++, &reason, worker)) << std::hex << reason;
        }
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
        ASSERT_NE(nullptr, fresh);
        int ok = 0;
        {
            LogCapture log;
            sweep.arm();
            ok = PRESPsWriter_flushBatchInternal(rel, &reason, 1, fresh);
            sweep.disarm();
            if (log.contains("srw->write")) ++handOffFailures;
        }
        if (ok == 0) ok = PRESPsWriter_flushBatchInternal(rel, &reason, 1, fresh);
        EXPECT_EQ(1, ok) << "step " << sweep.step() << ": " << std::hex << reason;
        REDAWorkerFactory_destroyWorker(factory, fresh);
        const uint32_t later = value++;
        ASSERT_EQ(1, writeBatch(rel, later, &reason, worker)) << std::hex << reason;
        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(rel, &reason, 1, worker))
            << "step " << sweep.step() << ": " << std::hex << reason;
        SCOPED_TRACE(::testing::Message() << "step " << sweep.step());
        expectReceived(received[1], {later});
    }
    /* the sweep reached the reliable hand-off */
    EXPECT_LT(0, handOffFailures);
    /* the reliable service's first unacknowledged batch comes to follow
     * its last one */
    COMMENDWriterService *srw = service->srWriterService;
    COMMENDWriterProtocolStatistics st;
    std::memset(&st, 0, sizeof st);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
    const int got = srw->getLocalWriterStatistics(
        srw, &st, &recordOf(rel)->sessions.registration[0].reliable, 0, worker);
    REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA);
    ASSERT_EQ(1, got);
    const int64_t last = REDASequenceNumber_toInt64(&st.last_available_sample_sequence_number);
    EXPECT_LT(0, last);
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(rel) == last + 1; },
                           std::chrono::milliseconds(20000)))
        << firstUnacknowledged(rel) << " after " << last;
}

}  // namespace
