/* Batched writes and the flush of batches, on enabled writers over UDPv4
 * on 127.0.0.1: full batches flushed by their sample count reach
 * best-effort and reliable readers sample by sample, a partial batch
 * waits for the explicit flush, tshark decodes the DATA_BATCH; the
 * unlocked path completes while another thread holds the publisher's
 * area; writers of a GROUP-scope publisher on two threads each take
 * their own group sequence number. The publisher's batch-flush thread
 * sends a partial batch once max_flush_delay has passed, tries again
 * after a flush that found no room, and outlives a writer destroyed with
 * its event pending, and takes the publisher's batch thread settings;
 * the offered-deadline event flushes before its check; the batched
 * write for a caller holding the record; the writer services start from
 * the history's first available numbers; a sample turned away whose
 * second serialization fails reports that failure's reason. A keyed writer's disposals and unregistrations travel in its batches, also
 * when a deleted writer retires its instances, and the plain changes
 * refuse a batching writer; flushes pace for the keep duration and spin
 * the auto-throttle once; batched writes keep the worker statistics; a
 * batch claims no filter verdicts, also from a writer with its own list,
 * and the reliable copy of a filtered batch keeps its list; lost batches
 * are repaired over the seeded lossy transport. */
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

std::vector<uint32_t> upTo(uint32_t n)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

/* Takes each sample of a received batch: the data is one encapsulation
 * header, then the samples back to back; the sample information holds
 * one 8-octet entry per sample (flags, octets to skip, then the
 * sample's serialized length, little endian). Every length is checked
 * against what remains. */
int onBatch(const COMMENDReaderSampleListener *l, COMMENDBitmap *, const REDASequenceNumber *,
            MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    auto *r = static_cast<Received *>(l->param);
    const MIGGeneratorSerializedData *d = sample->serializedData;
    const VEXA_Transport_Buffer &info = sample->sampleInfo;
    if (d == nullptr || d->pointer == nullptr || d->length < 4 || info.pointer == nullptr) return 1;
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
        if (std::find(r->values.begin(), r->values.end(), value) == r->values.end()) {
            r->values.push_back(value);
        }
    }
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

/* Ten batched writes to a best-effort and a reliable writer: two full
 * batches each go out as they fill, the last two samples only at the
 * explicit flush; every sample reaches its reader, and tshark decodes
 * batches of four samples and of two. */
TEST_F(PsWriterBatchCaptured, FullBatchesGoOutAndTheExplicitFlushSendsTheRest)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *be = enabledWriter(0x1003u, false, batching);
    PRESPsWriter *rel = enabledWriter(0x2003u, true, batching);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(matchBoth(be, rel));
    for (uint32_t v = 1; v <= 10; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(be, v, &reason)) << v << " " << std::hex << reason;
        ASSERT_EQ(PRES_RETCODE_OK, reason);
        ASSERT_EQ(1, writeBatch(rel, v, &reason)) << v << " " << std::hex << reason;
    }
    EXPECT_TRUE(eventually([&] { return received[0].count() == 8 && received[1].count() == 8; }))
        << received[0].count() << " " << received[1].count();
    /* the partial batch stays with the writers */
    std::this_thread::sleep_for(jixtest::scaled(std::chrono::milliseconds(300)));
    EXPECT_EQ(upTo(8), received[0].sorted());
    EXPECT_EQ(upTo(8), received[1].sorted());
    for (PRESPsWriter *w : {be, rel}) {
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        /* nothing left: a flush of no batch succeeds */
        EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
    }
    EXPECT_TRUE(eventually([&] { return received[0].count() == 10 && received[1].count() == 10; }));
    EXPECT_EQ(upTo(10), received[0].sorted());
    EXPECT_EQ(upTo(10), received[1].sorted());
    /* The writer service announces what the history holds: batches up to
     * 3 and samples up to 10, from a valid first virtual number on
     * (acknowledged batches may be gone already; a first virtual number
     * of 0 made the reader refuse every batch heartbeat); the reader
     * acknowledges all three batches, samples 1 to 10, soon after. */
    COMMENDSrWriterServiceWriterRW srw;
    ASSERT_TRUE(srwWriter(0x2003u, &srw));
    EXPECT_EQ(3, REDASequenceNumber_toInt64(&srw.lastAvailableSn));
    EXPECT_EQ(10, REDASequenceNumber_toInt64(&srw.lastAvailableVirtualSn));
    EXPECT_GE(REDASequenceNumber_toInt64(&srw.firstAvailableSn), 1);
    EXPECT_GE(REDASequenceNumber_toInt64(&srw.firstAvailableVirtualSn), 1);
    EXPECT_TRUE(eventually(
        [&] {
            return srwWriter(0x2003u, &srw) &&
                   REDASequenceNumber_toInt64(&srw.firstUnackedSn) == 4 &&
                   REDASequenceNumber_toInt64(&srw.firstUnackedVirtualSn) == 11;
        },
        std::chrono::milliseconds(5000)))
        << REDASequenceNumber_toInt64(&srw.firstUnackedSn) << " "
        << REDASequenceNumber_toInt64(&srw.firstUnackedVirtualSn);
    expectBatchesOf({"4", "2"});
}

/* With thread_safe_write 0 a write that only appends to a batch in
 * progress takes no lock: it completes while another thread holds the
 * publisher's area; the first sample of a batch takes the record. */
TEST_F(PsWriterBatch, AnUnlockedWriteCompletesWhileThePublishersAreaIsHeld)
{
    PresMasks masks{0xFFFF, 0x3};
    g_threadSafe = 0;
    PRESPsWriter *writer = enabledWriter(0x1003u, false, batching);
    ASSERT_NE(nullptr, writer);
    PRESWriterHistoryDriver *unlocked = PRESPsWriter_getUnlockedDriver(writer);
    ASSERT_NE(nullptr, unlocked);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, false, &received[0]));
    settle();
    int32_t reason = 0;
    ASSERT_EQ(1, writeBatch(writer, 1, &reason, unlocked)) << std::hex << reason; /* begins a batch */

    std::mutex m;
    std::condition_variable cv;
    bool holding = false, release = false;
    std::thread holder([&] {
        REDAWorker *other = REDAWorkerFactory_createWorker(factory, "holder");
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESTest_openRecord(
            service->writerCursor[0], &writer->selfWR, "pres psWriter", &c, other));
        std::unique_lock<std::mutex> lock(m);
        holding = rw != nullptr;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        lock.unlock();
        if (c != nullptr) REDACursor_finish(c);
        REDAWorkerFactory_destroyWorker(factory, other);
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return holding; });
    }
    std::atomic<bool> done{false};
    std::thread writing([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "writing");
        uint32_t value = 2;
        int32_t r = 0;
        const int ok = PRESPsWriter_writeBatchInternal(writer, &r, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                       nullptr, nullptr, &value, unlocked,
                                                       nullptr, w);
        EXPECT_EQ(1, ok) << std::hex << r;
        done = true;
        REDAWorkerFactory_destroyWorker(factory, w);
    });
    EXPECT_TRUE(eventually([&] { return done.load(); }, std::chrono::milliseconds(5000)))
        << "the unlocked write waited for the publisher's area";
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    holder.join();
    writing.join();
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
    EXPECT_TRUE(eventually([&] { return received[0].count() == 2; }));
    EXPECT_EQ(upTo(2), received[0].sorted());
}

/* Two thread_safe_write 0 writers of one GROUP-scope publisher written
 * from two threads at once: the publisher's group sequence number moves
 * only under its area, so every batched sample takes a number of its own
 * and the count ends at the number of writes. */
TEST_F(PsWriterBatch, GroupScopeWritersOnTwoThreadsEachTakeTheirOwnNumber)
{
    PresMasks masks{0xFFFF, 0x3};
    g_threadSafe = 0;
    PRESPsWriter *a = enabledWriter(0x4003u, false, batching, PRES_ACCESS_SCOPE_GROUP);
    PRESPsWriter *b = enabledWriter(0x5003u, false, batching, PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    constexpr int kWrites = 400;
    std::vector<int64_t> numbers[2];
    std::atomic<int> failures{0};
    auto run = [&](PRESPsWriter *writer, std::vector<int64_t> *out, const char *name) {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, name);
        PRESWriterHistoryDriver *unlocked = PRESPsWriter_getUnlockedDriver(writer);
        for (int i = 0; i < kWrites; ++i) {
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            uint32_t value = static_cast<uint32_t>(i);
            int32_t r = 0;
            if (!PRESPsWriter_writeBatchInternal(writer, &r, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                 nullptr, nullptr, &value, unlocked, &params, w)) {
                ++failures;
                continue;
            }
            out->push_back(REDASequenceNumber_toInt64(&params.writtenIdentity.sequenceNumber));
        }
        REDAWorkerFactory_destroyWorker(factory, w);
    };
    std::thread ta(run, a, &numbers[0], "group a");
    std::thread tb(run, b, &numbers[1], "group b");
    ta.join();
    tb.join();
    EXPECT_EQ(0, failures.load());
    std::vector<int64_t> all = numbers[0];
    all.insert(all.end(), numbers[1].begin(), numbers[1].end());
    std::sort(all.begin(), all.end());
    std::vector<int64_t> want;
    for (int64_t n = 1; n <= 2 * kWrites; ++n) want.push_back(n);
    EXPECT_EQ(want, all);
    REDACursor *c = nullptr;
    auto *g = static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
        service->writerGroupCursor[0], &publisherWR, "pres psWriterGroup", &c, worker));
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(2 * kWrites, REDASequenceNumber_toInt64(&g->groupSequenceNumber));
    REDACursor_finish(c);
}

/* A finite max_flush_delay with thread_safe_write 0 is refused as
 * unsupported (the flush-delay event would race the unlocked writes); a
 * writer without batching flushes nothing and succeeds. */
TEST_F(PsWriterBatch, AFlushDelayWithoutThreadSafeWriteIsRefusedAndAPlainWriterFlushesNothing)
{
    PresMasks masks{0xFFFF, 0x3};
    g_threadSafe = 0;
    const REDAWeakReference w = makeWriter(0x7003u, false, 0, [](PRESPsServiceWriterRW *rw) {
        batching(rw);
        rw->qos.batch.maxFlushDelay = {0, 0x10000000u};
    });
    {
        LogCapture log;
        EXPECT_EQ(0, enable(w));
        EXPECT_TRUE(log.contains("asynchronous flushing and non protected write are not supported"))
            << log.text();
    }
    withWriter(w, [](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, rw->writer.state);
    });
    EXPECT_EQ(nullptr, batchFlushThread()->generator);
    PRESPsWriter *plain = enabledWriter(0x8003u, false);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(nullptr, PRESPsWriter_getUnlockedDriver(plain));
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(plain, &reason, 1, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
}

/* A writer whose entity kind is keyed while its type has no key batches
 * like a keyless one: its samples, all of one instance, are flushed and
 * reach the reader; its disposals and unregistrations succeed with a
 * warning and store nothing. */
TEST_F(PsWriterBatch, AKeyedKindWriterOfAKeylessTypeBatchesItsSamples)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *writer = enabledWriter(0x9002u, false, batching);
    ASSERT_NE(nullptr, writer);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, false, &received[0]));
    settle();
    for (uint32_t v = 1; v <= 6; ++v) {
        int32_t reason = 0;
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        ASSERT_EQ(1, writeBatch(writer, v, &reason, nullptr, &params))
            << v << " " << std::hex << reason;
        ASSERT_EQ(PRES_RETCODE_OK, reason);
        /* numbered 1 to 6: the changes in between stored nothing */
        EXPECT_EQ(v, REDASequenceNumber_toInt64(&params.writtenIdentity.sequenceNumber));
        if (v != 3) continue;
        for (int32_t kind : {PRES_PS_WRITER_BATCH_DISPOSE, PRES_PS_WRITER_BATCH_UNREGISTER}) {
            LogCapture log;
            uint32_t value = 3;
            EXPECT_EQ(1, PRESPsWriter_writeBatchInternal(writer, &reason, kind, -1, nullptr, nullptr,
                                                         &value, nullptr, nullptr, worker))
                << kind;
            EXPECT_EQ(PRES_RETCODE_OK, reason) << kind;
            EXPECT_TRUE(log.contains("!add dispose")) << kind << log.text();
        }
    }
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_TRUE(eventually([&] { return received[0].count() == 6; })) << received[0].count();
    EXPECT_EQ(upTo(6), received[0].sorted());
}

namespace {

/* The in-memory history's start of a batch, refused with g_batchStartFails
 * while it is not 0 (the plug-in's slot, swapped for a test). */
inline int g_batchStartFails = 0;
inline decltype(VEXA_WriterHistory_Plugin::getBatchInProgress) g_realBatchStart = nullptr;
int refusableBatchStart(VEXA_WriterHistory_Plugin *p, void **samples, void *history, int32_t count,
                        const int32_t *ids, void *init, const void *reliability, int coherent,
                        void *position, const JIXNtpTime *now)
{
    if (g_batchStartFails != 0) return g_batchStartFails;
    return g_realBatchStart(p, samples, history, count, ids, init, reliability, coherent, position,
                            now);
}

/* While it lives, the history plug-in's start of a batch answers
 * g_batchStartFails when that is set; its end puts the real start back and
 * clears g_batchStartFails. */
class RefusableBatchStart {
public:
    explicit RefusableBatchStart(VEXA_WriterHistory_Plugin *history) : plugin(history)
    {
        g_realBatchStart = plugin->getBatchInProgress;
        plugin->getBatchInProgress = refusableBatchStart;
    }
    ~RefusableBatchStart()
    {
        plugin->getBatchInProgress = g_realBatchStart;
        g_batchStartFails = 0;
    }
    RefusableBatchStart(const RefusableBatchStart &) = delete;
    RefusableBatchStart &operator=(const RefusableBatchStart &) = delete;

private:
    VEXA_WriterHistory_Plugin *plugin; /* not owned */
};

}  // namespace

/* A sample turned away from the batch in progress (a lower priority than
 * the batch's must not join it) is written again after the flush; when
 * that second serialization fails, the call fails with its reason, on
 * the locked path and on the unlocked one (whose flush had already
 * reported OK). */
TEST_F(PsWriterBatch, ASampleThatCannotStartTheNextBatchFailsWithItsReason)
{
    PresMasks masks{0xFFFF, 0x3};
    VEXA_WriterHistory_Plugin *memory = PRESPsWriterHistoryPluginList_getPlugin(
        &service->writerHistoryPluginList, whdtest::kMemory);
    ASSERT_NE(nullptr, memory);
    RefusableBatchStart refusable(memory);
    uint32_t oid = 0xa003u;
    for (const int32_t threadSafe : {1, 0}) {
        SCOPED_TRACE(threadSafe ? "locked" : "unlocked");
        g_threadSafe = threadSafe;
        PRESPsWriter *writer = enabledWriter(oid += 0x100u, false, batching);
        ASSERT_NE(nullptr, writer);
        PRESWriterHistoryDriver *unlocked = PRESPsWriter_getUnlockedDriver(writer);
        EXPECT_EQ(threadSafe == 0, unlocked != nullptr);
        PRESWriteParams high;
        PRESWriteParams_initialize(&high);
        high.priority = 5;
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(writer, 1, &reason, unlocked, &high)) << std::hex << reason;
        g_batchStartFails = WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
        {
            LogCapture log;
            EXPECT_EQ(0, writeBatch(writer, 2, &reason, unlocked));
            EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason) << std::hex << reason;
            EXPECT_TRUE(log.contains("error serializing batch sample")) << log.text();
        }
        g_batchStartFails = 0;
        /* the writer goes on: the next write starts a batch */
        EXPECT_EQ(1, writeBatch(writer, 3, &reason, unlocked)) << std::hex << reason;
        EXPECT_EQ(PRES_RETCODE_OK, reason);
    }
}

/* A batched GROUP-scope sample that no batch takes gives its group
 * number back, as an unbatched change does: a GROUP-scope subscriber
 * waits for every number of the group before it commits the later ones.
 * The refusals come from the history's start of a batch: on the first
 * serialization, and on the second one of a sample turned away from the
 * batch in progress (a lower priority than the batch's). */
TEST_F(PsWriterBatch, GroupScopeNumberOfAFailedBatchedWriteIsGivenBack)
{
    PresMasks masks{0xFFFF, 0x3};
    VEXA_WriterHistory_Plugin *memory = PRESPsWriterHistoryPluginList_getPlugin(
        &service->writerHistoryPluginList, whdtest::kMemory);
    ASSERT_NE(nullptr, memory);
    RefusableBatchStart refusable(memory);
    PRESPsWriter *a = enabledWriter(0x4004u, false, batching, PRES_ACCESS_SCOPE_GROUP);
    PRESPsWriter *b = enabledWriter(0x5004u, false, batching, PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    auto numberOf = [&](PRESPsWriter *w, uint32_t v, int32_t priority) -> int64_t {
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        params.priority = priority;
        int32_t reason = 0;
        EXPECT_EQ(1, writeBatch(w, v, &reason, nullptr, &params)) << std::hex << reason;
        return REDASequenceNumber_toInt64(&params.writtenIdentity.sequenceNumber);
    };
    int64_t last = 0;
    struct Case {
        const char *name;
        bool turnedAway; /* a batch of a higher priority in progress */
        int retcode;
        int32_t reason;
    } cases[] = {
        {"batch start refused", false, WRITERHISTORY_RETCODE_OUT_OF_RESOURCES,
         PRES_RETCODE_OUT_OF_RESOURCES},
        {"batch start error", false, WRITERHISTORY_RETCODE_ERROR, PRES_RETCODE_ERROR},
        {"turned away, next batch refused", true, WRITERHISTORY_RETCODE_OUT_OF_RESOURCES,
         PRES_RETCODE_OUT_OF_RESOURCES},
    };
    uint32_t v = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(a, &reason, 1, worker)) << std::hex << reason;
        if (c.turnedAway) {
            const int64_t high = numberOf(a, v++, 5);
            EXPECT_EQ(last + 1, high);
            last = high;
        }
        g_batchStartFails = c.retcode;
        {
            LogCapture quiet;
            EXPECT_EQ(0, writeBatch(a, v++, &reason));
            EXPECT_EQ(c.reason, reason) << std::hex << reason;
        }
        g_batchStartFails = 0;
        const int64_t next = numberOf(b, v++, 0);
        EXPECT_EQ(last + 1, next);
        last = next;
    }
}

namespace {

/* Batching as above with a flush delay of ms milliseconds. */
inline int g_delayMs = 100;
void delayedBatching(PRESPsServiceWriterRW *rw)
{
    batching(rw);
    rw->qos.batch.maxFlushDelay = {g_delayMs / 1000,
                                   JIXNtpTime_fracFromNanosec(static_cast<uint32_t>(g_delayMs % 1000) *
                                                              1000000u)};
}

}  // namespace

/* With a finite max_flush_delay the publisher's batch-flush thread
 * (started by the first such writer, named after the domain, the
 * participant and the publisher, shared by the second) sends a partial
 * batch on its own: no explicit flush, the samples reach the best-effort
 * and the reliable reader; tshark decodes the batches of two and three. */
TEST_F(PsWriterBatchCaptured, APartialBatchGoesOutAfterTheFlushDelay)
{
    PresMasks masks{0xFFFF, 0x3};
    g_delayMs = 100;
    PRESPsWriter *be = enabledWriter(0x1003u, false, delayedBatching);
    ASSERT_NE(nullptr, be);
    PRESEventThread *thread = batchFlushThread();
    ASSERT_NE(nullptr, thread);
    ASSERT_NE(nullptr, thread->generator);
    EXPECT_EQ(1, PRESEventThread_getReferenceCount(thread));
    PRESPsWriter *rel = enabledWriter(0x2003u, true, delayedBatching);
    ASSERT_NE(nullptr, rel);
    EXPECT_EQ(2, PRESEventThread_getReferenceCount(thread)) << "the second writer shares it";
    PRESParticipantProperty property;
    ASSERT_TRUE(PRESParticipant_getProperty(participant, &property, worker));
    const COMMENDActiveFacadeProperty &f = property.facadeProperty;
    char name[64];
    if (f.participantNumberKind != 0) {
        std::snprintf(name, sizeof name, "rBat%03dp%di%u", f.domainId, f.participantNumber,
                      kPublisher);
    } else {
        std::snprintf(name, sizeof name, "rBat%03d%xi%u", f.domainId,
                      static_cast<unsigned>(f.participantNumber), kPublisher);
    }
    EXPECT_STREQ(name, REDAWorker_getName(thread->generator->threadRecord->worker));

    ASSERT_NO_FATAL_FAILURE(matchBoth(be, rel));
    for (uint32_t v = 1; v <= 2; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(be, v, &reason)) << v << " " << std::hex << reason;
        ASSERT_EQ(1, writeBatch(rel, v, &reason)) << v << " " << std::hex << reason;
    }
    EXPECT_TRUE(eventually([&] { return received[0].count() == 2 && received[1].count() == 2; },
                           std::chrono::milliseconds(10000)))
        << received[0].count() << " " << received[1].count();
    /* the flush parked the event; the next batch posts it again */
    for (uint32_t v = 3; v <= 5; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(be, v, &reason)) << v << " " << std::hex << reason;
        ASSERT_EQ(1, writeBatch(rel, v, &reason)) << v << " " << std::hex << reason;
    }
    EXPECT_TRUE(eventually([&] { return received[0].count() == 5 && received[1].count() == 5; },
                           std::chrono::milliseconds(10000)))
        << received[0].count() << " " << received[1].count();
    EXPECT_EQ(upTo(5), received[0].sorted());
    EXPECT_EQ(upTo(5), received[1].sorted());
    expectBatchesOf({"2", "3"});
}

/* The publisher's asynchronous batch thread settings make its
 * batch-flush thread: started with one CPU of the process's own set and
 * a 1 MiB stack, the running thread is bound to that CPU alone and has
 * that stack (small enough that the C library cannot hand it a cached
 * default stack of an ended thread instead). */
TEST_F(PsWriterBatch, TheBatchFlushThreadTakesThePublishersBatchThreadSettings)
{
    PresMasks masks{0xFFFF, 0x3};
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof own, &own));
    int cpu = -1;
    for (int i = 0; i < CPU_SETSIZE && i < 1024; ++i) {
        if (CPU_ISSET(i, &own)) cpu = i; /* the last one: not the default's first */
    }
    ASSERT_GE(cpu, 0);
    constexpr int32_t kStack = 1024 * 1024;
    {
        REDACursor *c = nullptr;
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
            service->writerGroupCursor[0], &publisherWR, "pres psWriterGroup", &c, worker));
        ASSERT_NE(nullptr, g);
        PRESPsThreadSettings &t = g->asynchronousPublisher.asynchronousBatchThread;
        t.priority = JIX_OSAPI_THREAD_PRIORITY_DEFAULT;
        t.stackSize = kStack;
        t.mask = 0;
        std::memset(&t.cpus, 0, sizeof t.cpus);
        t.cpus.cpuMask[cpu / 32] = 1u << (cpu % 32);
        t.cpus.cpuCount = 1;
        REDACursor_finish(c);
    }
    g_delayMs = 100;
    PRESPsWriter *writer = enabledWriter(0x1003u, false, delayedBatching);
    ASSERT_NE(nullptr, writer);
    PRESEventThread *thread = batchFlushThread();
    ASSERT_NE(nullptr, thread);
    ASSERT_NE(nullptr, thread->generator);
    ASSERT_NE(nullptr, thread->generator->threadRecord);
    ASSERT_NE(nullptr, thread->generator->threadRecord->thread);
    const pthread_t id = thread->generator->threadRecord->thread->threadId;
    cpu_set_t bound;
    CPU_ZERO(&bound);
    ASSERT_EQ(0, pthread_getaffinity_np(id, sizeof bound, &bound));
    EXPECT_EQ(1, CPU_COUNT(&bound));
    EXPECT_TRUE(CPU_ISSET(cpu, &bound)) << cpu;
    pthread_attr_t attr;
    ASSERT_EQ(0, pthread_getattr_np(id, &attr));
    size_t stack = 0;
    EXPECT_EQ(0, pthread_attr_getstacksize(&attr, &stack));
    pthread_attr_destroy(&attr);
    EXPECT_EQ(static_cast<size_t>(kStack), stack);
}

/* A full batch does not wait for a (long) flush delay: it goes out at
 * once; the partial batch after it waits for the explicit flush. */
TEST_F(PsWriterBatch, AFullBatchGoesOutAtOnceWhateverTheFlushDelay)
{
    PresMasks masks{0xFFFF, 0x3};
    g_delayMs = 600000; /* ten minutes */
    PRESPsWriter *writer = enabledWriter(0x1003u, false, delayedBatching);
    ASSERT_NE(nullptr, writer);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, false, &received[0]));
    settle();
    for (uint32_t v = 1; v <= 5; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(writer, v, &reason)) << v << " " << std::hex << reason;
    }
    EXPECT_TRUE(eventually([&] { return received[0].count() == 4; })) << received[0].count();
    settle();
    EXPECT_EQ(upTo(4), received[0].sorted());
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
    EXPECT_TRUE(eventually([&] { return received[0].count() == 5; }));
    EXPECT_EQ(upTo(5), received[0].sorted());
}

/* A writer destroyed while its flush-delay event is pending: the event
 * finds the record gone and drops itself; the thread goes on serving
 * the publisher's other writer, whose own event (posted later, for the
 * same delay, so run after the first) still sends its partial batch. */
TEST_F(PsWriterBatch, AWriterDestroyedWithItsFlushEventPendingLeavesTheThreadWorking)
{
    PresMasks masks{0xFFFF, 0x3};
    g_delayMs = 200;
    PRESPsWriter *gone = enabledWriter(0x1003u, false, delayedBatching);
    PRESPsWriter *kept = enabledWriter(0x2003u, false, delayedBatching);
    ASSERT_NE(nullptr, gone);
    ASSERT_NE(nullptr, kept);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(kept, false, &received[0]));
    settle();
    int32_t reason = 0;
    ASSERT_EQ(1, writeBatch(gone, 7, &reason)) << std::hex << reason; /* posts its event */
    ASSERT_NO_FATAL_FAILURE(destroyWriter(gone));
    ASSERT_EQ(1, writeBatch(kept, 1, &reason)) << std::hex << reason;
    ASSERT_EQ(1, writeBatch(kept, 2, &reason)) << std::hex << reason;
    EXPECT_TRUE(eventually([&] { return received[0].count() == 2; },
                           std::chrono::milliseconds(10000)))
        << received[0].count();
    EXPECT_EQ(upTo(2), received[0].sorted());
}

/* The writer services start from the history's first available numbers:
 * a reliable batching writer, before any flush, announces sample 1 and
 * virtual sample 1 (a first virtual number of 0 is refused by readers);
 * the plain write road gives the services the numbers as the history
 * holds them after each add: a KEEP_LAST writer of depth 1 has only its
 * last sample left. */
TEST_F(PsWriterBatch, TheWriterServicesHaveTheHistorysFirstAvailableNumbers)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *batched = enabledWriter(0x2003u, true, batching);
    ASSERT_NE(nullptr, batched);
    COMMENDSrWriterServiceWriterRW srw;
    ASSERT_TRUE(srwWriter(0x2003u, &srw));
    EXPECT_EQ(1, REDASequenceNumber_toInt64(&srw.firstAvailableSn));
    EXPECT_EQ(1, REDASequenceNumber_toInt64(&srw.firstAvailableVirtualSn));

    PRESPsWriter *plain = enabledWriter(0x3002u, true, [](PRESPsServiceWriterRW *rw) {
        rw->qos.history.kind = 0; /* KEEP_LAST */
        rw->qos.history.depth = 1;
    });
    ASSERT_NE(nullptr, plain);
    for (uint32_t v = 1; v <= 3; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, write(plain, v, &reason)) << v << " " << std::hex << reason;
        ASSERT_TRUE(srwWriter(0x3002u, &srw));
        EXPECT_EQ(v, REDASequenceNumber_toInt64(&srw.firstAvailableSn)) << v;
        EXPECT_EQ(v, REDASequenceNumber_toInt64(&srw.firstAvailableVirtualSn)) << v;
        EXPECT_EQ(v, REDASequenceNumber_toInt64(&srw.lastAvailableSn)) << v;
    }
}

/* The writer's offered-deadline event flushes its batch before the
 * check: a partial batch (no flush delay) goes out with the next
 * deadline check, no explicit flush; so its samples count as written. */
TEST_F(PsWriterBatch, TheOfferedDeadlineEventFlushesThePartialBatch)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *writer = enabledWriter(0x1003u, false, [](PRESPsServiceWriterRW *rw) {
        batching(rw);
        rw->qos.deadline = {0, JIXNtpTime_fracFromNanosec(200000000)};
    });
    ASSERT_NE(nullptr, writer);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, false, &received[0]));
    settle();
    for (uint32_t v = 1; v <= 2; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(writer, v, &reason)) << v << " " << std::hex << reason;
    }
    withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(1, PRESPsService_updateDeadline(service, rw, PRES_PS_SERVICE_ENDPOINT_EVENT_WRITER,
                                                  worker));
    });
    EXPECT_TRUE(eventually([&] { return received[0].count() == 2; },
                           std::chrono::milliseconds(10000)))
        << received[0].count();
    EXPECT_EQ(upTo(2), received[0].sorted());
}

/* The batched write for a caller that holds the writer's record: the
 * record stays open between calls, a full batch goes out at once, the
 * partial one waits (no flush-delay event is posted, even with a short
 * delay) for the explicit flush; a writer not enabled is refused. */
TEST_F(PsWriterBatch, AWriteWithTheRecordHeldBatchesAndPostsNoFlushEvent)
{
    PresMasks masks{0xFFFF, 0x3};
    g_delayMs = 50;
    PRESPsWriter *writer = enabledWriter(0x1003u, false, delayedBatching);
    ASSERT_NE(nullptr, writer);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, false, &received[0]));
    settle();
    REDACursor *c = nullptr;
    auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESTest_openRecord(
        service->writerCursor[0], &writer->selfWR, "pres psWriter", &c, worker));
    ASSERT_NE(nullptr, rw);
    JIXClock *clock = nullptr;
    JIXClock *external = nullptr;
    PRESPsWriter_getClocks(service, &clock, &external);
    for (uint32_t v = 1; v <= 6; ++v) {
        const JIXNtpTime now = PRESPsWriter_readClock(clock);
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsWriter_writeBatchWithCursor(&reason, service, PRES_PS_WRITER_BATCH_WRITE,
                                                       -1, nullptr, nullptr, nullptr, &v, nullptr,
                                                       nullptr, c, rw, &now, 0, nullptr, worker))
            << v << " " << std::hex << reason;
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, rw->writer.state); /* still open */
    }
    REDACursor_finishReadWriteArea(c);
    REDACursor_finish(c);
    EXPECT_TRUE(eventually([&] { return received[0].count() == 4; })) << received[0].count();
    settle();
    settle();
    EXPECT_EQ(upTo(4), received[0].sorted()) << "a flush-delay event flushed the rest";
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
    EXPECT_TRUE(eventually([&] { return received[0].count() == 6; }));
    EXPECT_EQ(upTo(6), received[0].sorted());

    const REDAWeakReference idle = makeWriter(0x2003u, false, 0, batching);
    withWriter(idle, [&](PRESPsServiceWriterRW *created) {
        LogCapture log;
        const JIXNtpTime now = PRESPsWriter_readClock(clock);
        uint32_t v = 9;
        EXPECT_EQ(0, PRESPsWriter_writeBatchWithCursor(&reason, service, PRES_PS_WRITER_BATCH_WRITE,
                                                       -1, nullptr, nullptr, nullptr, &v, nullptr,
                                                       nullptr, c, created, &now, 0, nullptr,
                                                       worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("already destroyed")) << log.text();
    });
}

/* A flush-delay event that finds no room is not parked: it comes back
 * one max_flush_delay after its time and tries again. A reliable writer
 * with room for few batches and a reader that never acknowledges (no one
 * listens at its port) fills its history; each attempt of the event marks
 * the history full again after the test cleared the mark. */
TEST_F(PsWriterBatch, AFlushEventThatFindsNoRoomTriesAgainAfterTheDelay)
{
    PresMasks masks{0xFFFF, 0x3};
    g_delayMs = 50;
    PRESPsWriter *writer = enabledWriter(0x2003u, true, [](PRESPsServiceWriterRW *rw) {
        delayedBatching(rw);
        rw->qos.writerResourceLimits.initialBatches = 1;
        rw->qos.writerResourceLimits.maxBatches = 1;
    });
    ASSERT_NE(nullptr, writer);
    PRESPsServiceWriterRW *rw = recordOf(writer);
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        auto *sr = reinterpret_cast<COMMENDSrWriterService *>(service->srWriterService);
        const MIGRtpsGuid silent = {kReaderHost, 0x20, 0x30, kReaderOid};
        EXPECT_TRUE(relloop::matchRemoteReader(sr, &rw->sessions.registration[0].reliable, silent,
                                               static_cast<uint16_t>(jixtest::allocateUdpPort()),
                                               worker));
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    }
    /* full batches until one finds no room: its flush stays pending */
    uint32_t v = 0;
    bool full = false;
    while (!full && v < 64) {
        int32_t reason = 0;
        ++v;
        if (!writeBatch(writer, v, &reason)) {
            ASSERT_EQ(PRES_RETCODE_TIMEOUT, reason) << v;
            break;
        }
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *r) { full = r->queue.lastFlushFull != 0; });
    }
    ASSERT_TRUE(full) << "the history never filled, " << v << " samples";
    /* a sample more begins no batch (the flush is pending); the event of
     * the pending batch keeps trying */
    for (int round = 0; round < 3; ++round) {
        withWriter(writer->selfWR, [](PRESPsServiceWriterRW *r) { r->queue.lastFlushFull = 0; });
        bool again = false;
        EXPECT_TRUE(eventually(
            [&] {
                withWriter(writer->selfWR,
                           [&](PRESPsServiceWriterRW *r) { again = r->queue.lastFlushFull != 0; });
                return again;
            },
            std::chrono::milliseconds(10000)))
            << "round " << round;
    }
}

/* A writer destroyed with a partial batch sends it before it goes: a
 * best-effort writer without a flush delay and a reliable one whose
 * flush-delay event (a minute) is still pending each wrote six samples,
 * four went out as a full batch; the destruction through the service
 * sends the other two, and each reader ends with all six. */
TEST_F(PsWriterBatch, ADestroyedWriterSendsItsPartialBatchFirst)
{
    PresMasks masks{0xFFFF, 0x3};
    g_delayMs = 60000;
    PRESPsWriter *be = enabledWriter(0x1003u, false, batching);
    PRESPsWriter *rel = enabledWriter(0x2003u, true, delayedBatching);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(be, false, &received[0]));
    ASSERT_NO_FATAL_FAILURE(match(rel, true, &received[1]));
    settle();
    for (PRESPsWriter *w : {be, rel}) {
        for (uint32_t v = 1; v <= 6; ++v) {
            int32_t reason = 0;
            ASSERT_EQ(1, writeBatch(w, v, &reason)) << v << " " << std::hex << reason;
        }
    }
    for (Received *r : {&received[0], &received[1]}) {
        EXPECT_TRUE(eventually([&] { return r->count() == 4; })) << r->count();
    }
    std::this_thread::sleep_for(jixtest::scaled(std::chrono::milliseconds(200)));
    EXPECT_EQ(upTo(4), received[0].sorted()) << "the partial batch waits";
    LogCapture log;
    for (PRESPsWriter *w : {be, rel}) {
        int reason = 0;
        ASSERT_EQ(1, destroyThroughService(w, &reason)) << std::hex << reason << log.text();
    }
    for (Received *r : {&received[0], &received[1]}) {
        EXPECT_TRUE(eventually([&] { return r->count() == 6; }, std::chrono::milliseconds(20000)))
            << r->count();
        EXPECT_EQ(upTo(6), r->sorted());
    }
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("error flushing batch")) << log.text();
}

namespace {

uint32_t little32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

/* Takes every sample of a received batch with its status info, key hash
 * and payload: each sample-information entry (little endian) is the
 * flags (second octet), the octets up to its inline QoS, the sample's
 * data length, an optional timestamp and sequence-number offset, then
 * (flag 2) a parameter list up to its sentinel; the samples' data follow
 * each other after the encapsulation header. Every length is checked
 * against what remains; a malformed entry ends the walk. */
int onKeyedBatch(const COMMENDReaderSampleListener *l, COMMENDBitmap *, const REDASequenceNumber *,
                 MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    auto *r = static_cast<Received *>(l->param);
    const MIGGeneratorSerializedData *d = sample->serializedData;
    const VEXA_Transport_Buffer &info = sample->sampleInfo;
    if (info.pointer == nullptr || sample->batchSampleCount == 0) return 1;
    const auto *entries = reinterpret_cast<const uint8_t *>(info.pointer);
    const uint8_t *data = d != nullptr ? reinterpret_cast<const uint8_t *>(d->pointer) : nullptr;
    const int64_t dataLength = data != nullptr ? d->length : 0;
    int64_t sn = REDASequenceNumber_toInt64(&sample->virtualSn);
    int64_t at = 0;
    int64_t dataAt = 4;
    std::lock_guard<std::mutex> lock(r->mutex);
    for (uint32_t k = 0; k < sample->batchSampleCount; ++k) {
        if (at + 8 > info.length) break;
        const uint8_t flags = entries[at + 1];
        const uint16_t toQos = static_cast<uint16_t>(entries[at + 2] | entries[at + 3] << 8);
        const uint32_t length = little32(entries + at + 4);
        if (flags & 0x4) {
            const int64_t offsetAt = at + 8 + ((flags & 0x1) ? 8 : 0);
            if (offsetAt + 4 > info.length) break;
            if (k > 0) sn += static_cast<int64_t>(little32(entries + offsetAt)) - 1;
        }
        if (k > 0) ++sn;
        Received::Arrival a{sn, 0, {}, 0};
        at += 4 + toQos;
        if (flags & 0x2) {
            bool ended = false;
            while (at + 4 <= info.length) {
                const uint16_t id = static_cast<uint16_t>(entries[at] | entries[at + 1] << 8);
                const uint16_t plength = static_cast<uint16_t>(entries[at + 2] | entries[at + 3] << 8);
                at += 4;
                if (id == 1) {
                    ended = true;
                    break;
                }
                if (at + plength > info.length) break;
                const uint8_t *v = entries + at;
                if (id == 0x0071 && plength == 4) {
                    a.statusInfo = static_cast<uint32_t>(v[0]) << 24 |
                                   static_cast<uint32_t>(v[1]) << 16 |
                                   static_cast<uint32_t>(v[2]) << 8 | v[3];
                }
                if (id == 0x0070 && plength == 16) a.keyHash.assign(v, v + 16);
                at += plength;
            }
            if (!ended) break;
        }
        if (dataAt + length > dataLength) break;
        if (length >= 4) std::memcpy(&a.value, data + dataAt, 4);
        dataAt += length;
        bool seen = false;
        for (const Received::Arrival &s : r->arrivals) seen = seen || s.sn == a.sn;
        if (!seen) r->arrivals.push_back(a); /* else a repair */
    }
    return 1;
}

/* Batching as batching() gives, with room for eight samples of any
 * instances, heartbeats every 100 ms and the
 * writer's autodispose_unregistered_instances as g_autodispose. */
inline bool g_autodispose = false;
void keyedBatching(PRESPsServiceWriterRW *rw)
{
    batching(rw);
    rw->qos.batch.maxSamples = 8;
    rw->qos.resourceLimits.maxSamplesPerInstance = -1; /* a keyed batch stops at it */
    rw->qos.writerDataLifecycle.autodisposeUnregisteredInstances = g_autodispose ? 1 : 0;
    const JIXNtpTime period = {0, JIXNtpTime_fracFromNanosec(100000000)};
    rw->qos.reliableSettings.heartbeatPeriod = period;
    rw->qos.reliableSettings.fastHeartbeatPeriod = period;
    rw->qos.reliableSettings.lateJoinerHeartbeatPeriod = period;
}

/* Keyed writers (entity kind 2) of the stand-in type keyed by its value,
 * their readers taking each batch apart (onKeyedBatch), every datagram
 * captured. */
class PsWriterBatchKeyed : public PsWriterBatchCaptured {
protected:
    PsWriterBatchKeyed() { newData = onKeyedBatch; }

    void SetUp() override
    {
        PsWriterBatchCaptured::SetUp();
        whdtest::g_keyKind = PRES_TYPEPLUGIN_USER_KEY; /* read when a writer is enabled */
    }
    void TearDown() override
    {
        g_autodispose = false;
        PsWriterBatchCaptured::TearDown();
        whdtest::g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    }
    void adjustType(PRESTypePlugin *type) override { keyByValue(type); }

    /* One batched change of kind on the instance of key, named by its
     * handle when one is given, else by the key as the sample. */
    int change(PRESPsWriter *writer, int32_t kind, uint32_t key, const PRESInstanceHandle *handle,
               int32_t *reason, PRESWriterHistoryDriver *unlocked = nullptr)
    {
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        params.instanceHandle = handle;
        return PRESPsWriter_writeBatchInternal(writer, reason, kind, -1, nullptr, nullptr, &key,
                                               unlocked, &params, worker);
    }
};

}  // namespace

/* A batching keyed writer's disposals and unregistrations travel in its
 * DATA_BATCH beside its writes: each sample's entry carries the
 * instance's key hash and its status info (disposed 1, unregistered 2;
 * with autodispose_unregistered_instances an unregistration is one
 * sample disposed and unregistered, 3) and no data; on the
 * thread_safe_write 0 writer the dispose with a valid handle appends
 * without the record. Each reader gets the four samples
 * of one batch in order; tshark decodes the batches with their status
 * infos and nothing malformed. */
TEST_F(PsWriterBatchKeyed, DisposalsAndUnregistrationsTravelInTheBatch)
{
    PresMasks masks{0xFFFF, 0x3};
    struct Case {
        uint32_t oid;
        bool autodispose;
        int32_t threadSafe;
        uint32_t unregisteredStatus;
    };
    const Case cases[] = {
        {0x1102u, false, 1, 2},
        {0x2102u, true, 1, 3},
        {0x3102u, false, 0, 2},
    };
    std::vector<PRESPsWriter *> writers;
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    for (size_t i = 0; i < 3; ++i) {
        g_autodispose = cases[i].autodispose;
        g_threadSafe = cases[i].threadSafe;
        PRESPsWriter *w = enabledWriter(cases[i].oid, true, keyedBatching);
        ASSERT_NE(nullptr, w) << i;
        ASSERT_NO_FATAL_FAILURE(match(w, true, &received[i]));
        writers.push_back(w);
    }
    settle();
    const uint32_t first = 0x0A0B0C0D;
    const uint32_t second = 0x01020304;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        PRESPsWriter *w = writers[i];
        PRESWriterHistoryDriver *unlocked = PRESPsWriter_getUnlockedDriver(w);
        EXPECT_EQ(cases[i].threadSafe == 0, unlocked != nullptr);
        PRESInstanceHandle handle;
        ASSERT_EQ(1, PRESPsWriter_registerInstance(w, &handle, &first, nullptr, worker));
        int32_t reason = 0;
        ASSERT_EQ(1, change(w, PRES_PS_WRITER_BATCH_WRITE, first, &handle, &reason, unlocked))
            << std::hex << reason;
        ASSERT_EQ(1, change(w, PRES_PS_WRITER_BATCH_WRITE, second, nullptr, &reason, unlocked))
            << std::hex << reason;
        ASSERT_EQ(1, change(w, PRES_PS_WRITER_BATCH_DISPOSE, first, &handle, &reason, unlocked))
            << std::hex << reason;
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        ASSERT_EQ(1, change(w, PRES_PS_WRITER_BATCH_UNREGISTER, second, nullptr, &reason, unlocked))
            << std::hex << reason;
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        settle();
        {
            std::lock_guard<std::mutex> lock(received[i].mutex);
            EXPECT_TRUE(received[i].arrivals.empty()) << "nothing before the flush";
        }
        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, worker)) << std::hex << reason;
    }
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Received::Arrival> got = arrivals(received[i], 4);
        ASSERT_EQ(4u, got.size());
        const uint32_t status[] = {0, 0, 1, cases[i].unregisteredStatus};
        const uint32_t key[] = {first, second, first, second};
        /* disposals and unregistrations carry no data (the writers do
         * not serialize keys with disposals) */
        const uint32_t payload[] = {first, second, 0, 0};
        for (size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(static_cast<int64_t>(k + 1), got[k].sn);
            EXPECT_EQ(status[k], got[k].statusInfo);
            EXPECT_EQ(keyHashOf(key[k]), got[k].keyHash);
            EXPECT_EQ(payload[k], got[k].value);
        }
    }
    if (tsharkAvailable()) {
        int status = -1;
        const std::string statuses =
            tsharkRun(pcapPath, "-Y rtps.sm.id==0x18 -T fields -e rtps.param.status_info", &status);
        EXPECT_EQ(0, status);
        for (const char *s : {"0x00000001", "0x00000002", "0x00000003"}) {
            EXPECT_NE(std::string::npos, statuses.find(s)) << s << ": " << statuses;
        }
    }
    expectBatchesOf({"4"});
}

/* A batching keyed writer destroyed with a partial batch and registered
 * instances: its instances are unregistered through the batch (with
 * autodispose_unregistered_instances each as one sample disposed and
 * unregistered), and that batch then goes out without blocking, so the
 * reader receives the writes and the changes in one DATA_BATCH. */
TEST_F(PsWriterBatchKeyed, ADestroyedWriterRetiresItsInstancesThroughTheBatch)
{
    PresMasks masks{0xFFFF, 0x3};
    struct Case {
        bool autodispose;
        uint32_t status;
    };
    const Case cases[] = {{false, 2}, {true, 3}};
    std::vector<PRESPsWriter *> writers;
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    for (size_t i = 0; i < 2; ++i) {
        g_autodispose = cases[i].autodispose;
        PRESPsWriter *w = enabledWriter(0x1102u + 0x1000u * static_cast<uint32_t>(i), true,
                                        keyedBatching);
        ASSERT_NE(nullptr, w) << i;
        ASSERT_NO_FATAL_FAILURE(match(w, true, &received[i]));
        writers.push_back(w);
    }
    settle();
    LogCapture log;
    const uint32_t keys[] = {5, 6};
    for (size_t i = 0; i < 2; ++i) {
        for (uint32_t key : keys) {
            int32_t reason = 0;
            ASSERT_EQ(1, change(writers[i], PRES_PS_WRITER_BATCH_WRITE, key, nullptr, &reason))
                << std::hex << reason;
        }
        int reason = 0;
        ASSERT_EQ(1, destroyThroughService(writers[i], &reason)) << std::hex << reason << log.text();
    }
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Received::Arrival> got = arrivals(received[i], 4);
        ASSERT_EQ(4u, got.size());
        for (size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(static_cast<int64_t>(k + 1), got[k].sn);
            EXPECT_EQ(k < 2 ? 0u : cases[i].status, got[k].statusInfo);
            EXPECT_EQ(keyHashOf(keys[k % 2]), got[k].keyHash);
        }
    }
    EXPECT_FALSE(log.contains("error flushing batch")) << log.text();
    expectBatchesOf({"4"});
}

/* The plain write, dispose and unregister refuse a batching writer (its
 * history keeps changes in batches: stored one by one they went out as
 * empty batches, the readers never learning of them); nothing reaches
 * the reader, and the batched changes after them still do. */
TEST_F(PsWriterBatchKeyed, ThePlainChangesRefuseABatchingWriter)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *writer = enabledWriter(0x1102u, true, keyedBatching);
    ASSERT_NE(nullptr, writer);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, true, &received[0]));
    settle();
    const uint32_t key = 9;
    PRESInstanceHandle handle;
    ASSERT_EQ(1, PRESPsWriter_registerInstance(writer, &handle, &key, nullptr, worker));
    const std::function<int(int32_t *)> plain[] = {
        [&](int32_t *reason) { return write(writer, key, reason); },
        [&](int32_t *reason) {
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            params.instanceHandle = &handle;
            return PRESPsWriter_disposeInternal(writer, reason, nullptr, nullptr, &key, &params,
                                                worker);
        },
        [&](int32_t *reason) {
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            return PRESPsWriter_unregisterInstanceInternal(writer, reason, nullptr, &key, nullptr,
                                                           &params, worker);
        },
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        LogCapture log;
        int32_t reason = 0;
        EXPECT_EQ(0, plain[i](&reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("a batching writer writes through its batch")) << log.text();
    }
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
    ASSERT_EQ(1, change(writer, PRES_PS_WRITER_BATCH_WRITE, key, &handle, &reason))
        << std::hex << reason;
    ASSERT_EQ(1, change(writer, PRES_PS_WRITER_BATCH_DISPOSE, key, &handle, &reason))
        << std::hex << reason;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
    const std::vector<Received::Arrival> got = arrivals(received[0], 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(1, got[0].sn);
    EXPECT_EQ(0u, got[0].statusInfo);
    EXPECT_EQ(2, got[1].sn);
    EXPECT_EQ(1u, got[1].statusInfo);
    expectBatchesOf({"2"});
}

/* Keep-duration pacing after a flush: a writer whose readers send no
 * positive acknowledgments, with spin wait on and at least its pacing
 * threshold of samples waiting, busy-waits its pacing duration after a
 * successful flush (also one with nothing to send); a threshold above
 * the count or spin wait off flushes without a pause (a pause of 20 s
 * would show). The record is open again after the pause. */
TEST_F(PsWriterBatch, AFlushPacesWhileSamplesWaitForTheirKeepDuration)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *writer = enabledWriter(0x1003u, false, batching);
    ASSERT_NE(nullptr, writer);
    struct Case {
        int32_t spinWait;
        int32_t threshold;
        int pauseMs;
        bool batch; /* a sample waits in the batch */
        bool pauses;
    };
    const Case cases[] = {
        {1, 0, 500, true, true},
        {1, 0, 500, false, true},
        {1, 1000, 20000, true, false},
        {0, 0, 20000, true, false},
        {1, -1, 20000, true, false},
    };
    uint32_t value = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.spinWait) + " " + std::to_string(c.threshold) +
                     (c.batch ? " batch" : " empty"));
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            setKeepDurationPacing(rw, 1, c.spinWait, c.threshold, c.pauseMs);
        });
        int32_t reason = 0;
        if (c.batch) {
            ASSERT_EQ(1, writeBatch(writer, ++value, &reason)) << std::hex << reason;
        }
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        const auto took = std::chrono::steady_clock::now() - begin;
        if (c.pauses) {
            EXPECT_GE(took, std::chrono::milliseconds(c.pauseMs));
        } else {
            EXPECT_LT(took, std::chrono::milliseconds(c.pauseMs / 2));
        }
        /* the record is open and usable again */
        withWriter(writer->selfWR, [](PRESPsServiceWriterRW *rw) {
            EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, rw->writer.state);
            rw->blocking.disabledPositiveAckReaderCount = 0;
        });
    }
}

/* The auto-throttle spins once per flush, before the history's flush:
 * its write counter moves by one per flush call with the throttle on,
 * not at all with it off. */
TEST_F(PsWriterBatch, TheAutoThrottleSpinsOncePerFlush)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *writer = enabledWriter(0x2003u, true, batching);
    ASSERT_NE(nullptr, writer);
    const uint64_t spinRate = service->spinPerMicrosecond;
    service->spinPerMicrosecond = spinRate != 0 ? spinRate : 1;
    for (int32_t enabled : {1, 0}) {
        SCOPED_TRACE(enabled);
        uint32_t before = 0;
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            rw->blocking.throttle.enabled = enabled;
            before = rw->blocking.throttle.writeCounter;
        });
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(writer, 1, &reason)) << std::hex << reason;
        EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            EXPECT_EQ(before + static_cast<uint32_t>(enabled), rw->blocking.throttle.writeCounter);
        });
    }
    service->spinPerMicrosecond = spinRate;
}

/* With the worker statistics on, a batched write records its start, the
 * end of its serialization and its end, in that order, in the calling
 * worker's statistics; a disposal records nothing (a keyless writer's is
 * a warning only). A worker whose statistics cannot be made (no memory)
 * has its write refused ("!get workerStat"), and nothing is batched. */
TEST_F(PsWriterBatch, ABatchedWriteRecordsItsTimesInTheWorkersStatistics)
{
    PresMasks masks{0xFFFF, 0x3 | PRES_INSTRUMENTATION_MASK_WORKER_STAT};
    PRESPsWriter *writer = enabledWriter(0x1003u, false, batching);
    ASSERT_NE(nullptr, writer);
    ASSERT_TRUE(PRESWorkerStat_init(factory));
    REDAWorker *stats = REDAWorkerFactory_createWorker(factory, "stats");
    ASSERT_NE(nullptr, stats);
    uint32_t value = 1;
    int32_t reason = 0;
    {
        LogCapture log;
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
        EXPECT_EQ(0, PRESPsWriter_writeBatchInternal(writer, &reason, PRES_PS_WRITER_BATCH_WRITE,
                                                     -1, nullptr, nullptr, &value, nullptr,
                                                     nullptr, stats));
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("!get workerStat")) << log.text();
    }
    int flushPending = 0;
    withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(nullptr, PRESWriterHistoryDriver_getBatchInProgress(rw->historyDriver,
                                                                      &flushPending));
    });
    EXPECT_EQ(1, PRESPsWriter_writeBatchInternal(writer, &reason, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                 nullptr, nullptr, &value, nullptr, nullptr,
                                                 stats))
        << std::hex << reason;
    const PRESWorkerStat *stat = PRESWorkerStat_get(stats);
    ASSERT_NE(nullptr, stat);
    const PRESWorkerStat written = *stat;
    EXPECT_FALSE(written.timeWriteEntered.sec == 0 && written.timeWriteEntered.frac == 0);
    EXPECT_LE(JIXNtpTime_compare(written.timeWriteEntered, written.timeSerialized), 0);
    EXPECT_LE(JIXNtpTime_compare(written.timeSerialized, written.timeWriteExited), 0);
    {
        LogCapture quiet; /* a keyless writer's disposal: a warning */
        EXPECT_EQ(1, PRESPsWriter_writeBatchInternal(writer, &reason, PRES_PS_WRITER_BATCH_DISPOSE,
                                                     -1, nullptr, nullptr, &value, nullptr,
                                                     nullptr, stats));
    }
    EXPECT_EQ(0, std::memcmp(&written, stat, sizeof written)) << "a disposal records nothing";
    REDAWorkerFactory_destroyWorker(factory, stats);
    PRESWorkerStat_finalize(factory, worker);
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
}

/* A batch reaches a reader with a content filter whole: the writer
 * evaluated no filter for it, so the batch's content-filter information
 * names no reader's filter as passed (tshark finds the parameter without
 * the reader's signature; a record of all-zero verdicts listed it as
 * passed), and the reader receives every sample. */
TEST_F(PsWriterBatchCaptured, ABatchClaimsNoFilterVerdicts)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *writer = enabledWriter(0x1003u, false, batching);
    ASSERT_NE(nullptr, writer);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    /* without the writer's own list the service writes the filter
     * information into a buffer of the inline-QoS pool */
    withWriter(writer->selfWR, [](PRESPsServiceWriterRW *rw) { rw->inlineQos.part.length = 0; });
    bestEffortFilterIndex = 0;
    ASSERT_NO_FATAL_FAILURE(match(writer, false, &received[0]));
    settle();
    for (uint32_t v = 1; v <= 3; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(writer, v, &reason)) << v << " " << std::hex << reason;
    }
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
    EXPECT_TRUE(eventually([&] { return received[0].count() == 3; })) << received[0].count();
    EXPECT_EQ(upTo(3), received[0].sorted());
    if (tsharkAvailable()) {
        int status = -1;
        const std::string dump = tsharkRun(pcapPath, "-Y rtps.sm.id==0x18 -V", &status);
        EXPECT_EQ(0, status);
        EXPECT_NE(std::string::npos, dump.find("PID_CONTENT_FILTER_INFO")) << dump;
        EXPECT_EQ(std::string::npos, dump.find("5a5a5a5a")) << dump;
    }
    expectBatchesOf({"3"});
    /* a reliable batch too, for the capture's batch heartbeat */
    ASSERT_NO_FATAL_FAILURE(sendOneReliableBatch());
}

namespace {

/* The parameter ids tshark decodes in each DATA_BATCH sent to port, one
 * row per submessage. */
std::vector<std::string> batchParameterRows(const std::string &pcapPath, uint16_t port)
{
    int status = -1;
    const std::string rows =
        tsharkRun(pcapPath,
                  "-Y \"rtps.sm.id==0x18 && udp.dstport==" + std::to_string(port) +
                      "\" -T fields -e rtps.param.id",
                  &status);
    EXPECT_EQ(0, status);
    std::vector<std::string> out;
    std::string row;
    for (char c : rows) {
        if (c != '\n') {
            row += c;
        } else if (!row.empty()) {
            out.push_back(row);
            row.clear();
        }
    }
    if (!row.empty()) out.push_back(row);
    return out;
}

/* The writer's immutable list and its lone sentinel, as a copy. */
std::string writerListOf(const PRESPsServiceWriterRW *rw)
{
    return std::string(rw->inlineQos.part.pointer, rw->inlineQos.part.length) +
           std::string(rw->inlineQos.sentinel, sizeof rw->inlineQos.sentinel);
}

}  // namespace

/* A batching writer that keeps its own inline-QoS list flushes to a
 * best-effort reader with a content filter: the content-filter
 * information goes after the writer's list in a buffer of the
 * inline-QoS pool (the writer's list, ending in a lone 4-octet
 * sentinel, has no room), so each DATA_BATCH carries the topic name,
 * the filter information and one sentinel, in that order, and the
 * reader receives every sample; the writer's list is left as it was. */
TEST_F(PsWriterBatchCaptured, AWriterWithItsOwnListFlushesToAFilteredBestEffortReader)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *writer = enabledWriter(0x1003u, false, batching);
    ASSERT_NE(nullptr, writer);
    std::string listBefore;
    withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
        ASSERT_GT(rw->inlineQos.part.length, 0);
        listBefore = writerListOf(rw);
    });
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    readersExpectInlineQos = true;
    bestEffortFilterIndex = 0;
    ASSERT_NO_FATAL_FAILURE(match(writer, false, &received[0]));
    settle();
    LogCapture log;
    for (uint32_t v = 1; v <= 6; ++v) { /* a full batch of four, then two */
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(writer, v, &reason)) << v << " " << std::hex << reason;
    }
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker)) << std::hex << reason;
    EXPECT_FALSE(log.contains("too small")) << log.text();
    EXPECT_TRUE(eventually([&] { return received[0].count() == 6; })) << received[0].count();
    EXPECT_EQ(upTo(6), received[0].sorted());
    withWriter(writer->selfWR,
               [&](PRESPsServiceWriterRW *rw) { EXPECT_EQ(listBefore, writerListOf(rw)); });
    expectBatchesOf({"4", "2"});
    /* a reliable batch too, for the capture's batch heartbeat */
    ASSERT_NO_FATAL_FAILURE(sendOneReliableBatch());
    if (!tsharkAvailable()) return;
    const std::vector<std::string> rows = batchParameterRows(pcapPath, readers[0].port);
    ASSERT_EQ(2u, rows.size());
    for (const std::string &row : rows) {
        const size_t topic = row.find("0x0005");
        const size_t filter = row.find("0x0055");
        EXPECT_EQ(0u, topic) << row;
        EXPECT_NE(std::string::npos, filter) << row;
        EXPECT_EQ(row.size() - 6, row.find("0x0001")) << "one sentinel, last: " << row;
    }
}

/* One reliable batching writer with its own list and two readers: a
 * best-effort one with a content filter and a reliable one. The
 * best-effort service appends the filter information for its reader
 * and puts the sample's list back before the reliable service sends the
 * same batch, over two batches in a row: the reliable reader's
 * DATA_BATCHes carry no filter information, both readers receive every
 * sample, and tshark decodes both streams (nothing malformed). */
TEST_F(PsWriterBatchCaptured, TheReliableBatchCarriesTheListTheBestEffortOneRestored)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *writer = enabledWriter(0x2003u, true, batching);
    ASSERT_NE(nullptr, writer);
    std::string listBefore;
    withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) { listBefore = writerListOf(rw); });
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    readersExpectInlineQos = true;
    bestEffortFilterIndex = 0;
    ASSERT_NO_FATAL_FAILURE(match(writer, false, &received[0]));
    bestEffortFilterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
    ASSERT_NO_FATAL_FAILURE(match(writer, true, &received[1]));
    settle();
    for (uint32_t v = 1; v <= 6; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(writer, v, &reason)) << v << " " << std::hex << reason;
    }
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker)) << std::hex << reason;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(eventually([&] { return received[i].count() == 6; })) << received[i].count();
        EXPECT_EQ(upTo(6), received[i].sorted());
    }
    withWriter(writer->selfWR,
               [&](PRESPsServiceWriterRW *rw) { EXPECT_EQ(listBefore, writerListOf(rw)); });
    if (!tsharkAvailable()) return;
    const std::vector<std::string> bestEffort = batchParameterRows(pcapPath, readers[0].port);
    const std::vector<std::string> reliable = batchParameterRows(pcapPath, readers[1].port);
    EXPECT_EQ(2u, bestEffort.size());
    for (const std::string &row : bestEffort) {
        EXPECT_EQ(0u, row.find("0x0005")) << row;
        EXPECT_NE(std::string::npos, row.find("0x0055")) << row;
    }
    EXPECT_GE(reliable.size(), 2u); /* repairs may repeat one */
    for (const std::string &row : reliable) {
        EXPECT_EQ(std::string::npos, row.find("0x0055")) << row;
        EXPECT_EQ(row.size() - 6, row.find("0x0001")) << "one sentinel, last: " << row;
    }
}

namespace {

/* The seeded lossy transport (drops, duplicates, reordering, delays) with
 * every datagram captured. */
class PsWriterBatchLossy : public PsWriterBatchCaptured {
protected:
    PsWriterBatchLossy()
    {
        lossySettings.seed = 0xBA7C;
        lossySettings.dropPercent = 20;
        lossySettings.duplicatePercent = 5;
        lossySettings.reorderPercent = 10;
        lossySettings.delayPercent = 10;
    }
};

/* Reliable batches of four with heartbeats every 100 ms; a write may wait
 * up to 20 s for room while repairs go on. */
void repairedBatching(PRESPsServiceWriterRW *rw)
{
    batching(rw);
    const JIXNtpTime period = {0, JIXNtpTime_fracFromNanosec(100000000)};
    rw->qos.reliableSettings.heartbeatPeriod = period;
    rw->qos.reliableSettings.fastHeartbeatPeriod = period;
    rw->qos.reliableSettings.lateJoinerHeartbeatPeriod = period;
    rw->qos.maxBlockingTime = {20, 0};
}

}  // namespace

/* A reliable batching writer over the seeded lossy transport on
 * 127.0.0.1: lost, duplicated, reordered and delayed batches are
 * repaired, so the reader service receives every one of the 62 samples
 * (a repaired batch arrives after later ones: putting them in order is
 * the reader queue's part) and acknowledges every batch (the writer's
 * first unacknowledged virtual number reaches 63). The seed prints on
 * failure; tshark decodes the capture. */
TEST_F(PsWriterBatchLossy, RepairedBatchesDeliverEverySample)
{
    PresMasks masks{0xFFFF, 0x1};
    PRESPsWriter *writer = enabledWriter(0x2003u, true, repairedBatching);
    ASSERT_NE(nullptr, writer);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, true, &received[0]));
    settle();
    constexpr uint32_t kSamples = 62; /* 15 full batches and a partial one */
    const std::string replay = jixtest::LossyTransport_describe(udp);
    for (uint32_t v = 1; v <= kSamples; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(writer, v, &reason)) << v << " " << std::hex << reason << " "
                                                     << replay;
    }
    int32_t reason = 0;
    ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker)) << replay;
    EXPECT_TRUE(eventually([&] { return received[0].count() == kSamples; },
                           std::chrono::milliseconds(30000)))
        << received[0].count() << " " << jixtest::LossyTransport_describe(udp);
    EXPECT_EQ(upTo(kSamples), received[0].sorted()) << jixtest::LossyTransport_describe(udp);
    COMMENDSrWriterServiceWriterRW srw;
    EXPECT_TRUE(eventually(
        [&] {
            return srwWriter(0x2003u, &srw) &&
                   REDASequenceNumber_toInt64(&srw.firstUnackedVirtualSn) == kSamples + 1;
        },
        std::chrono::milliseconds(30000)))
        << REDASequenceNumber_toInt64(&srw.firstUnackedVirtualSn) << " "
        << jixtest::LossyTransport_describe(udp);
    const jixtest::LossyCounts counts = jixtest::LossyTransport_counts(udp);
    EXPECT_GT(counts.dropped, 0u) << "the seed lost nothing: no repair was tested";
}
