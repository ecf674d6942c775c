/* The flush of partial batches (PsWriterBatchFixture.h): the publisher's
 * batch-flush thread sends a partial batch once max_flush_delay has
 * passed, tries again after a flush that found no room, outlives a writer
 * destroyed with its event pending, and takes the publisher's batch thread
 * settings; the offered-deadline event flushes before its check; the
 * batched write for a caller holding the record; the writer services start
 * from the history's first available numbers. */
#include "PsWriterBatchFixture.h"

#include <gtest/gtest.h>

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

decltype(VEXA_WriterHistory_Plugin::flushBatch) g_flushOfMemory = nullptr;

/* The in-memory history's batch flush, through which g_kept may leave the
 * writer's record open. */
int flushKeepingRecordOpen(VEXA_WriterHistory_Plugin *p, uint32_t *count, void **samples,
                           int32_t *ids, REDASequenceNumber *firstSns,
                           REDASequenceNumber *firstVirtualSns, void *history, int32_t sessionCount,
                           const int32_t *sessionIds)
{
    const int rc = g_flushOfMemory(p, count, samples, ids, firstSns, firstVirtualSns, history,
                                   sessionCount, sessionIds);
    g_kept.afterHistory(rc, *count, samples);
    return rc;
}

}  // namespace

/* A flush that cannot open its writer's record again, once the history
 * has flushed the batches or after the first batch's hand-off, fails; the
 * batch samples the history lent it still go back (with two channels,
 * one per session: the second is not handed on), and the writer's next
 * batch goes out. */
TEST_F(PsWriterBatch, AFlushThatCannotReopenItsRecordGivesTheBatchesBack)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *w = enabledChannelWriter(0x2005u, false, 2, batching);
    ASSERT_NE(nullptr, w);
    VEXA_WriterHistory_Plugin *memory = PRESPsWriterHistoryPluginList_getPlugin(
        &service->writerHistoryPluginList, whdtest::kMemory);
    ASSERT_NE(nullptr, memory);
    g_kept.start(service, w->selfWR, worker);
    g_flushOfMemory = memory->flushBatch;
    uint32_t value = 1;
    for (const bool afterFlush : {true, false}) {
        SCOPED_TRACE(afterFlush ? "after the history's flush" : "after the first hand-off");
        g_kept.nextCase(afterFlush);
        int32_t reason = 0;
        ASSERT_EQ(1, writeBatch(w, value++, &reason)) << std::hex << reason;
        std::string logged;
        bool kept = false;
        const int ok = g_kept.around(
            &memory->flushBatch, flushKeepingRecordOpen,
            [&] { return PRESPsWriter_flushBatchInternal(w, &reason, 1, worker); }, &logged, &kept);
        ASSERT_TRUE(kept);
        EXPECT_NE(std::string::npos, logged.find("!modify pres psWriter")) << logged;
        EXPECT_EQ(0, ok);
        ASSERT_EQ(2u, g_kept.lent.size()) << "one batch per channel";
        for (size_t i = 0; i < g_kept.lent.size(); ++i) {
            EXPECT_EQ(0, static_cast<WriterHistorySessionSample *>(g_kept.lent[i])->referenceCount)
                << "batch " << i;
            EXPECT_EQ(nullptr, recordOf(w)->write.samples[i]) << "slot " << i;
        }
        ASSERT_EQ(1, writeBatch(w, value++, &reason)) << std::hex << reason;
        EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, worker)) << std::hex << reason;
    }
}
