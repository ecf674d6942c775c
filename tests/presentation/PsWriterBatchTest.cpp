/* Batched writes on enabled writers over UDPv4 on 127.0.0.1
 * (PsWriterBatchFixture.h): full batches flushed by their sample count
 * reach best-effort and reliable readers sample by sample, a partial batch
 * waits for the explicit flush, tshark decodes the DATA_BATCH; the
 * unlocked path completes while another thread holds the publisher's
 * area; writers of a GROUP-scope publisher on two threads each take their
 * own group sequence number; a sample turned away whose second
 * serialization fails reports that failure's reason; flushes pace for the
 * keep duration and spin the auto-throttle once; batched writes keep the
 * worker statistics; a batch claims no filter verdicts, also from a writer
 * with its own list, and the reliable copy of a filtered batch keeps its
 * list; lost batches are repaired over the seeded lossy transport. */
#include "PsWriterBatchFixture.h"

#include <gtest/gtest.h>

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
