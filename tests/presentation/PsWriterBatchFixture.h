/* PsWriterBatchFixture: batched writes on enabled writers over UDPv4 on
 * 127.0.0.1 (PsWriterWriteFixture.h), whose readers' sample listeners
 * take each batch apart sample by sample; the captured variant records
 * what the writers send and has tshark decode it. Used by the batched
 * write, partial batch flush and keyed batch tests. Threads: the test's,
 * plus the facade's and the publisher's batch-flush thread. */
#ifndef TESTS_PRESENTATION_PSWRITERBATCHFIXTURE_H
#define TESTS_PRESENTATION_PSWRITERBATCHFIXTURE_H

#include "PsWriterWriteFixture.h"
#include "SrWriterRecordCopy.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/PresentationWorkerStat.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsWriterBatch.h"
#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterService.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <functional>

namespace {

/* Batches of at most four samples, no flush delay; thread_safe_write as
 * g_threadSafe. */
inline int32_t g_threadSafe = 1;
void batching(PRESPsServiceWriterRW *rw)
{
    rw->qos.batch.enable = 1;
    rw->qos.batch.maxDataBytes = -1;
    rw->qos.batch.maxMetaDataBytes = -1;
    rw->qos.batch.maxSamples = 4;
    rw->qos.batch.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    rw->qos.batch.threadSafeWrite = g_threadSafe;
    rw->qos.history.kind = 1; /* KEEP_ALL */
    rw->qos.resourceLimits.maxSamples = -1;
}

inline std::vector<uint32_t> upTo(uint32_t n)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

/* Takes each sample of a received batch into the listener's record (each
 * value once): the data is one encapsulation header, then the samples
 * back to back; the sample information holds one 8-octet entry per
 * sample (flags, octets to skip, then the sample's serialized length,
 * little endian), no more entries read than the batch announces. Every
 * length is checked against what remains. skipInvalidated: an entry
 * whose flags say it was invalidated (0x10: the writer's history
 * replaced that sample) is skipped, as a reader queue skips it. */
inline void takeBatchApart(const COMMENDReaderSampleListener *l, const MIGGeneratorSample *sample,
                           bool skipInvalidated)
{
    auto *r = static_cast<Received *>(l->param);
    const MIGGeneratorSerializedData *d = sample->serializedData;
    const VEXA_Transport_Buffer &info = sample->sampleInfo;
    if (d == nullptr || d->pointer == nullptr || d->length < 4 || info.pointer == nullptr) return;
    const auto *entries = reinterpret_cast<const uint8_t *>(info.pointer);
    const auto *data = reinterpret_cast<const uint8_t *>(d->pointer);
    int32_t at = 4;
    std::lock_guard<std::mutex> lock(r->mutex);
    for (uint32_t k = 0; k < sample->batchSampleCount; ++k) {
        const int64_t entry = 8 * static_cast<int64_t>(k);
        if (entry + 8 > info.length) break;
        const uint32_t length = static_cast<uint32_t>(entries[entry + 4]) |
                                static_cast<uint32_t>(entries[entry + 5]) << 8 |
                                static_cast<uint32_t>(entries[entry + 6]) << 16 |
                                static_cast<uint32_t>(entries[entry + 7]) << 24;
        if (length != 4 || at + 4 > d->length) break;
        uint32_t value = 0;
        std::memcpy(&value, data + at, 4);
        at += 4;
        if (skipInvalidated && (entries[entry + 1] & 0x10) != 0) continue;
        if (std::find(r->values.begin(), r->values.end(), value) == r->values.end()) {
            r->values.push_back(value);
        }
    }
}

/* Every entry of a batch. */
int onBatch(const COMMENDReaderSampleListener *l, COMMENDBitmap *, const REDASequenceNumber *,
            MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    takeBatchApart(l, sample, false);
    return 1;
}

/* The entries a reader queue keeps: the invalidated ones skipped. */
inline int onValidBatch(const COMMENDReaderSampleListener *l, COMMENDBitmap *,
                        const REDASequenceNumber *, MIGGeneratorSample *sample, int,
                        const JIXNtpTime *, const void *, REDAWorker *)
{
    takeBatchApart(l, sample, true);
    return 1;
}

class PsWriterBatch : public PsWriterWrite {
protected:
    PsWriterBatch() { newData = onBatch; }
    void TearDown() override
    {
        g_threadSafe = 1;
        PsWriterWrite::TearDown();
    }

    /* A copy of the reliable writer service's record of writer oid.
     * Returns: false when it cannot be read. */
    bool srwWriter(uint32_t oid, COMMENDSrWriterServiceWriterRW *out)
    {
        return copySrWriterRecord(service->srWriterService, oid, worker, out);
    }

    /* The publisher's batch-flush thread (read without its area: enabling
     * sets it before the writers are used). */
    PRESEventThread *batchFlushThread()
    {
        PRESEventThread *thread = nullptr;
        REDACursor *c = nullptr;
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
            service->writerGroupCursor[0], &publisherWR, "pres psWriterGroup", &c, worker));
        if (g != nullptr) thread = &g->batchFlushThread;
        REDACursor_finish(c);
        return thread;
    }

    /* Takes writer away as its destruction does: finalized, its record
     * removed (the fixture's tear-down skips it then). */
    void destroyWriter(PRESPsWriter *writer)
    {
        const REDAWeakReference wr = writer->selfWR;
        LogCapture quiet;
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &wr, "pres psWriter", &c, worker));
        ASSERT_NE(nullptr, rw);
        rw->writer.state = PRES_PS_ENTITY_STATE_DESTROYED;
        finalizeWriterRecord(rw);
        REDACursor_finishReadWriteArea(c);
        EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        REDACursor_finish(c);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        writers.erase(std::remove_if(writers.begin(), writers.end(),
                                     [&](const REDAWeakReference &w) {
                                         return REDAWeakReference_compare(&w, &wr) == 0;
                                     }),
                      writers.end());
    }

    int writeBatch(PRESPsWriter *writer, uint32_t value, int32_t *reason = nullptr,
                   PRESWriterHistoryDriver *unlocked = nullptr, PRESWriteParams *params = nullptr)
    {
        int32_t r = 0;
        const int ok = PRESPsWriter_writeBatchInternal(writer, &r, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                       nullptr, nullptr, &value, unlocked, params,
                                                       worker);
        if (reason != nullptr) *reason = r;
        return ok;
    }
};

class PsWriterBatchCaptured : public PsWriterBatch {
protected:
    PsWriterBatchCaptured()
    {
        lossy = true; /* the wrapper without faults: it only captures */
        pcapPath = ::testing::TempDir() + "writer_batch_" + std::to_string(getpid()) + ".pcap";
        lossySettings.pcapPath = pcapPath;
    }
    /* tshark (when present) decodes DATA_BATCH submessages of each of the
     * sample counts. */
    void expectBatchesOf(std::initializer_list<const char *> sampleCounts)
    {
        if (!tsharkAvailable()) return;
        int status = -1;
        const std::string counts =
            tsharkRun(pcapPath, "-Y rtps.sm.id==0x18 -T fields -e rtps.data_batch.sample_count",
                      &status);
        EXPECT_EQ(0, status);
        for (const char *n : sampleCounts) EXPECT_NE(std::string::npos, counts.find(n)) << counts;
    }
    /* A reliable batching writer (0x2003) matched to a reliable reader
     * (received[1]) sends one batch of one sample, which arrives. */
    void sendOneReliableBatch()
    {
        PRESPsWriter *rel = enabledWriter(0x2003u, true, batching);
        ASSERT_NE(nullptr, rel);
        bestEffortFilterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
        ASSERT_NO_FATAL_FAILURE(match(rel, true, &received[1]));
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(rel, 1, &reason)) << std::hex << reason;
        EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(rel, &reason, 1, worker));
        EXPECT_TRUE(eventually([&] { return received[1].count() == 1; })) << received[1].count();
    }
    /* the fixture's capture check looks for DATA and HEARTBEAT; batches
     * travel as DATA_BATCH and HEARTBEAT_BATCH */
    void TearDown() override
    {
        const std::string path = pcapPath;
        pcapPath.clear();
        PsWriterBatch::TearDown();
        if (tsharkAvailable()) {
            int status = -1;
            const std::string ids = tsharkRun(path, "-T fields -e rtps.sm.id", &status);
            EXPECT_EQ(0, status);
            EXPECT_NE(std::string::npos, ids.find("0x18")) << ids; /* DATA_BATCH */
            EXPECT_NE(std::string::npos, ids.find("0x19")) << ids; /* HEARTBEAT_BATCH */
            EXPECT_EQ("", tsharkRun(path, "-Y _ws.malformed", &status));
            EXPECT_EQ("", tsharkRun(path, "-Y _ws.expert.severity==error", &status));
        }
        std::remove(path.c_str());
    }
};

}  // namespace

#endif
