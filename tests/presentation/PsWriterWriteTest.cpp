/* The write road end to end: writers enabled on a real participant and
 * service write through their history to the reader services of a second
 * facade (the subscription side, matched by hand: the remote reader
 * asserted in the writer services, the remote writer in the reader
 * services) over UDPv4 on 127.0.0.1, also through the seeded lossy
 * transport; the history's failure reasons mapped to the write's codes
 * (the in-memory history, its add failing on demand); GROUP access scope
 * numbering writes across two writers; no heap allocation per write once
 * warm; a capture of the UDP case decoded by tshark. */
#include "presentation/CursorTestSupport.h"
#include "PsWriterWriteFixture.h"
#include "PsWriterWaitingWrite.h"

#include "rtps/RtpsContent.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

/* The group number that a write of value by writer, which is to succeed,
 * takes. */
int64_t groupNumberOfAWrite(PRESPsWriter *writer, uint32_t value, REDAWorker *worker)
{
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_writeInternal(writer, &reason, -1, nullptr, nullptr, &value, &params,
                                            worker))
        << std::hex << reason;
    return REDASequenceNumber_toInt64(&params.writtenIdentity.sequenceNumber);
}

}  // namespace

TEST_F(PsWriterWriteCaptured, BestEffortAndReliableWritersDeliverOverUdp)
{
    deliver(20, true);
}

TEST_F(PsWriterWriteLossy, ReliableWriterDeliversEverySampleThroughLoss)
{
    deliver(60, false);
}

/* Two reliable writers of a GROUP-scope publisher, one matched with a
 * reader that takes virtual heartbeats (one with every sample): each
 * virtual heartbeat lists the writer information of both writers'
 * histories (the publisher's list, rebuilt at each), the reader receives
 * every sample, and tshark decodes the capture (checked at the end). */
TEST_F(PsWriterWriteCaptured, GroupScopeVirtualHeartbeatsListThePublishersWriters)
{
    PresMasks masks{0xFFFF, 0x3};
    /* a virtual heartbeat with every sample */
    auto adjust = [](PRESPsServiceWriterRW *rw) {
        keepAllWithQuickHeartbeats(rw);
        rw->qos.reliableSettings.samplesPerVirtualHeartbeat = 1;
    };
    ASSERT_NO_FATAL_FAILURE(initializePublisherWriterInfoList());
    PRESPsWriter *a = enabledWriter(0x4102u, true, adjust, PRES_ACCESS_SCOPE_GROUP);
    PRESPsWriter *b = enabledWriter(0x5102u, true, adjust, PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(a, true, &received[0], true));
    settle();
    LogCapture log;
    for (uint32_t v = 1; v <= 3; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, write(a, v, &reason)) << std::hex << reason << log.text();
        ASSERT_EQ(1, write(b, 10 + v, &reason)) << std::hex << reason;
    }
    EXPECT_TRUE(eventually([&] { return received[0].count() == 3; },
                           std::chrono::milliseconds(30000)));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), received[0].sorted());
    EXPECT_FALSE(log.contains("onWriterInfoListRequest")) << log.text();
    if (!tsharkAvailable()) return;
    int status = -1;
    const std::string writers = tsharkRun(
        pcapPath, "-Y rtps.sm.id==0x1e -T fields -e rtps.virtual_heartbeat.num_writers", &status);
    EXPECT_EQ(0, status);
    ASSERT_FALSE(writers.empty());
    std::istringstream lines(writers);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ("2", line);
}

TEST_F(PsWriterWrite, HistoryFailuresMapToTheWriteCodes)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *w = enabledWriter(0x3002u, true);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
    const JIXNtpTime given = {100, 0};
    struct Case {
        int retcode;
        bool callerTimestamp;
        int ok;
        int32_t reason;
        const char *logged;
    } cases[] = {
        {WRITERHISTORY_RETCODE_OUT_OF_ORDER, false, 0, PRES_RETCODE_OUT_OF_ORDER, "timestamp order"},
        {WRITERHISTORY_RETCODE_OUT_OF_ORDER, true, 0, PRES_RETCODE_BAD_ORDER, "timestamp order"},
        {WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED, false, 1, PRES_RETCODE_ERROR, nullptr},
        {WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, false, 0, PRES_RETCODE_OUT_OF_RESOURCES,
         "collator out of resources"},
        {WRITERHISTORY_RETCODE_NO_INSTANCE, false, 0, PRES_RETCODE_BAD_PARAMETER,
         "collator write no instance"},
        /* a full history with max_blocking_time 0 fails at once */
        {WRITERHISTORY_RETCODE_FULL, false, 0, PRES_RETCODE_TIMEOUT, "max blocking time expired"},
        {WRITERHISTORY_RETCODE_INSTANCE_FULL, false, 0, PRES_RETCODE_TIMEOUT,
         "max blocking time expired"},
        {WRITERHISTORY_RETCODE_SEND_WINDOW_FULL, false, 0, PRES_RETCODE_TIMEOUT,
         "max blocking time expired"},
        {WRITERHISTORY_RETCODE_ERROR, false, 0, PRES_RETCODE_ERROR, "collator addWrite"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.retcode);
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        if (c.callerTimestamp) params.sourceTimestamp = &given;
        g_failWith = c.retcode;
        LogCapture log;
        int32_t reason = 0;
        EXPECT_EQ(c.ok, write(w, 7, &reason, nullptr, &params));
        EXPECT_EQ(c.reason, reason) << std::hex << reason;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
    g_failWith = 0;
    int32_t reason = 0;
    EXPECT_EQ(1, write(w, 8, &reason));

    /* a caller identity whose number goes back: sequence-number order */
    PRESOriginalWriterInfo identity = {{0x0a, 0x0b, 0x0c, 0x1c2}, {0, 10}};
    EXPECT_EQ(1, write(w, 9, &reason, &identity));
    identity.sequenceNumber = {0, 5};
    LogCapture log;
    EXPECT_EQ(0, write(w, 10, &reason, &identity));
    EXPECT_EQ(PRES_RETCODE_BAD_ORDER, reason) << std::hex << reason;
    EXPECT_TRUE(log.contains("sequence number order")) << log.text();
}

TEST_F(PsWriterWrite, GroupScopeNumbersWritesAcrossTheGroupsWriters)
{
    PresMasks masks{0xFFFF, 0x3};
    /* the publisher's virtual GUID, as the group's creation sets it */
    const MIGRtpsGuid groupGuid = {0x7f000001, 0x51, 0x61, 0x10Au};
    {
        REDACursor *c = nullptr;
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
            service->writerGroupCursor[0], &publisherWR, "pres psWriterGroup", &c, worker));
        ASSERT_NE(nullptr, g);
        g->virtualGuid = groupGuid;
        REDACursor_finish(c);
    }
    PRESPsWriter *a = enabledWriter(0x4002u, false, nullptr, PRES_ACCESS_SCOPE_GROUP);
    PRESPsWriter *b = enabledWriter(0x5002u, false, nullptr, PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    const PRESOriginalWriterInfo numbered = {{0, 0, 0, 0}, {0, 10}};
    const PRESOriginalWriterInfo automatic = {{0, 0, 0, 0}, {-1, 0xFFFFFFFFu}};
    const PRESOriginalWriterInfo passed = {{0, 0, 0, 0}, {0, 2}};
    struct Case {
        const char *name;
        PRESPsWriter *writer;
        const PRESOriginalWriterInfo *identity; /* NULL: none */
        int32_t reason;                         /* 0: written, under the group's GUID */
        int64_t number;                         /* the group number it is written under */
    } cases[] = {
        {"a", a, nullptr, 0, 1},
        {"b", b, nullptr, 0, 2},
        {"a", a, nullptr, 0, 3},
        {"b", b, nullptr, 0, 4},
        {"a", a, nullptr, 0, 5},
        {"b", b, nullptr, 0, 6},
        /* a caller's number under a zero GUID renumbers the group, and the
         * change goes out under the group's GUID, in the group's order (under
         * the writer's own GUID it would leave a hole in the group's numbers) */
        {"a, zero GUID with a number", a, &numbered, 0, 10},
        {"b after the caller's number", b, nullptr, 0, 11},
        {"a, zero GUID with the number automatic", a, &automatic, 0, 12},
        /* moved back: b takes 2 again (its own 11 came before), and a's next
         * write (3) comes after its own 12 */
        {"b, zero GUID with a number passed", b, &passed, PRES_RETCODE_BAD_ORDER, 0},
        {"a after the group moved back", a, nullptr, PRES_RETCODE_OUT_OF_ORDER_SN, 0},
    };
    uint32_t value = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        int32_t reason = 0;
        LogCapture log;
        const int ok = write(c.writer, value++, &reason, c.identity, &params);
        if (c.reason != 0) {
            EXPECT_EQ(0, ok);
            EXPECT_EQ(c.reason, reason) << std::hex << reason;
            EXPECT_TRUE(log.contains("sequence number order")) << log.text();
            continue;
        }
        ASSERT_EQ(1, ok) << std::hex << reason;
        EXPECT_EQ(0, std::memcmp(&groupGuid, &params.writtenIdentity.writerGuid, sizeof groupGuid))
            << std::hex << params.writtenIdentity.writerGuid.hostId << " "
            << params.writtenIdentity.writerGuid.objectId;
        EXPECT_EQ(c.number, REDASequenceNumber_toInt64(&params.writtenIdentity.sequenceNumber));
    }
}

/* A change the history does not take leaves no hole in the group's
 * numbers: a GROUP-scope subscriber waits for every number of the group
 * before it commits the later ones. A change the history took and let go
 * at once (its lifespan over) keeps its number. */
TEST_F(PsWriterWrite, GroupScopeNumberOfAFailedWriteIsGivenBack)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *a = enabledWriter(0x4002u, false, nullptr, PRES_ACCESS_SCOPE_GROUP);
    PRESPsWriter *b = enabledWriter(
        0x5002u, false,
        [](PRESPsServiceWriterRW *rw) {
            rw->qos.maxBlockingTime = {0, JIXNtpTime_fracFromNanosec(50000000u)};
        },
        PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
    int64_t last = groupNumberOfAWrite(a, 1, worker);
    EXPECT_EQ(1, last);
    struct Case {
        const char *name;
        PRESPsWriter *writer;
        int retcode;
        int ok;
        int32_t reason;
        int64_t step; /* from the last number to the next write's */
    } cases[] = {
        {"refused", a, WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, 0, PRES_RETCODE_OUT_OF_RESOURCES, 1},
        {"history error", b, WRITERHISTORY_RETCODE_ERROR, 0, PRES_RETCODE_ERROR, 1},
        {"full, no blocking time", a, WRITERHISTORY_RETCODE_FULL, 0, PRES_RETCODE_TIMEOUT, 1},
        {"full, blocking time expired", b, WRITERHISTORY_RETCODE_FULL, 0, PRES_RETCODE_TIMEOUT, 1},
        {"lifespan over at once", a, WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED, 1, PRES_RETCODE_ERROR,
         2},
    };
    uint32_t v = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_failWith = c.retcode;
        LogCapture quiet;
        int32_t reason = 0;
        EXPECT_EQ(c.ok, write(c.writer, v++, &reason));
        EXPECT_EQ(c.reason, reason) << std::hex << reason;
        g_failWith = 0;
        const int64_t next = groupNumberOfAWrite(c.writer == a ? b : a, v++, worker);
        EXPECT_EQ(last + c.step, next);
        last = next;
    }
}

/* A GROUP-scope write that waits for room in the full history when its
 * writer is destroyed fails, and the group number it took goes back with
 * the writer: the next change of the group, from another writer of the
 * publisher, takes the number after the last one stored. */
TEST_F(PsWriterWrite, GroupScopeNumberOfAWriteWaitingWhenItsWriterGoesIsGivenBack)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *a = enabledWriter(
        0x4003u, false,
        [](PRESPsServiceWriterRW *rw) {
            rw->qos.maxBlockingTime = {20, 0};
        },
        PRES_ACCESS_SCOPE_GROUP);
    PRESPsWriter *b = enabledWriter(0x5003u, false, nullptr, PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
    const int64_t last = groupNumberOfAWrite(a, 1, worker);
    EXPECT_EQ(1, last);
    /* the history is full from now on: a's next write waits for room */
    g_failWith = WRITERHISTORY_RETCODE_FULL;
    int ok = -1;
    int32_t reason = 0;
    LogCapture quiet;
    WaitingWrite writing(factory, service, [&](REDAWorker *w) {
        uint32_t value = 2;
        ok = PRESPsWriter_writeInternal(a, &reason, -1, nullptr, nullptr, &value, nullptr, w);
    });
    writing.expectWaitsUntilItsWriterGoes(
        [&](int *destroyReason) { return destroyThroughService(a, destroyReason); }, quiet);
    g_failWith = 0;
    EXPECT_EQ(0, ok);
    EXPECT_NE(PRES_RETCODE_OK, reason);
    EXPECT_EQ(last + 1, groupNumberOfAWrite(b, 3, worker))
        << "the waiting write's number is a hole";
}

/* The memory history's lookup, while a test swaps in a failing one. */
inline decltype(VEXA_WriterHistory_Plugin::getFirstNonReclaimableSn) g_realFirstNonReclaimable =
    nullptr;

/* A GROUP-scope write whose wait for room fails without a reason (here:
 * the first non-reclaimable number, looked up for a writer with readers
 * that send no positive acknowledgments, cannot be had) fails with its
 * writer still there: the number it took goes back, and the writer no
 * longer counts it as waiting. */
TEST_F(PsWriterWrite, GroupScopeNumberOfAWriteWhoseWaitFailsIsGivenBack)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *a = enabledWriter(0x4003u, false, nullptr, PRES_ACCESS_SCOPE_GROUP);
    PRESPsWriter *b = enabledWriter(0x5003u, false, nullptr, PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
    VEXA_WriterHistory_Plugin *memory = PRESPsWriterHistoryPluginList_getPlugin(
        &service->writerHistoryPluginList, whdtest::kMemory);
    ASSERT_NE(nullptr, memory);
    g_realFirstNonReclaimable = memory->getFirstNonReclaimableSn;
    memory->getFirstNonReclaimableSn = [](VEXA_WriterHistory_Plugin *, REDASequenceNumber *,
                                          JIXNtpTime *, void *, int32_t,
                                          const int32_t *) { return WRITERHISTORY_RETCODE_ERROR; };
    struct Restore {
        VEXA_WriterHistory_Plugin *memory;
        ~Restore() { memory->getFirstNonReclaimableSn = g_realFirstNonReclaimable; }
    } restore{memory};
    const int64_t last = groupNumberOfAWrite(a, 1, worker);
    EXPECT_EQ(1, last);
    withWriter(a->selfWR, [](PRESPsServiceWriterRW *rw) {
        rw->qos.maxBlockingTime = {20, 0};
        rw->blocking.disabledPositiveAckReaderCount = 1;
    });
    g_failWith = WRITERHISTORY_RETCODE_FULL;
    int32_t reason = 0;
    {
        LogCapture quiet;
        EXPECT_EQ(0, write(a, 2, &reason));
        EXPECT_TRUE(quiet.contains("get first non reclaimable sn")) << quiet.text();
    }
    g_failWith = 0;
    withWriter(a->selfWR, [](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, rw->write.waitingGroupWrites);
        rw->blocking.disabledPositiveAckReaderCount = 0;
    });
    EXPECT_EQ(last + 1, groupNumberOfAWrite(b, 3, worker)) << "the failed write's number is a hole";
}

TEST_F(PsWriterWrite, GroupScopeNumberStopsAtTheLargest)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *a = enabledWriter(0x4002u, false, nullptr, PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, a);
    /* a caller identity with a zero GUID puts the group's number at the
     * largest; the writes after it find no number left */
    PRESOriginalWriterInfo largest = {{0, 0, 0, 0}, REDA_SEQUENCE_NUMBER_MAX};
    int32_t reason = 0;
    LogCapture log;
    write(a, 1, &reason, &largest);
    for (uint32_t v = 2; v <= 3; ++v) {
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        reason = 0;
        EXPECT_EQ(0, write(a, v, &reason, nullptr, &params)) << v;
        EXPECT_EQ(PRES_RETCODE_ERROR, reason) << std::hex << reason;
        EXPECT_TRUE(REDASequenceNumber_isUnknown(params.writtenIdentity.sequenceNumber)) << v;
    }
    REDACursor *c = nullptr;
    auto *g = static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
        service->writerGroupCursor[0], &publisherWR, "pres psWriterGroup", &c, worker));
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(0, REDASequenceNumber_compare(&g->groupSequenceNumber, &REDA_SEQUENCE_NUMBER_MAX));
    REDACursor_finish(c);
    EXPECT_TRUE(log.contains("no virtual sequence number after the largest")) << log.text();
}

TEST_F(PsWriterWrite, AWarmWriteAllocatesNothing)
{
    PRESPsWriter *be = enabledWriter(0x6002u, false);
    PRESPsWriter *rel = enabledWriter(0x7002u, true);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(matchBoth(be, rel));
    for (uint32_t v = 1; v <= 50; ++v) {
        ASSERT_EQ(1, write(be, v));
        ASSERT_EQ(1, write(rel, v));
    }
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
    int written = 0;
    for (uint32_t v = 51; v <= 150; ++v) written += write(be, v) + write(rel, v);
    const bool pending = JIXOsapiHeapTestSupport_failurePending() != 0;
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_EQ(200, written);
    EXPECT_TRUE(pending) << "a write allocated from the heap";
}

/* Two best-effort writers of two publishers, each matched with a reader
 * that has a content filter and neither with a list of its own, write at
 * once from two threads, a fixed number of samples each: each write
 * holds only its own publisher's area, while the filter information goes
 * into a buffer of the service's inline-QoS pool, taken and given back
 * by every write. Every write succeeds, each reader gets every sample of
 * its writer and every buffer is back in the pool (ThreadSanitizer sees
 * the pool's gets and returns of both threads ordered). */
TEST_F(PsWriterWrite, TwoPublishersWriteFilteredSamplesAtOnce)
{
    const Publisher *other = addPublisher(0x208u);
    ASSERT_NE(nullptr, other);
    PRESPsWriter *writers[] = {
        enabledWriter(0x1002u, false),
        enabledWriter(0x2002u, false, nullptr, PRES_ACCESS_SCOPE_TOPIC, other)};
    ASSERT_NE(nullptr, writers[0]);
    ASSERT_NE(nullptr, writers[1]);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    bestEffortFilterIndex = 0;
    for (int i = 0; i < 2; ++i) {
        withWriter(writers[i]->selfWR,
                   [](PRESPsServiceWriterRW *rw) { rw->inlineQos.part.length = 0; });
        ASSERT_NO_FATAL_FAILURE(match(writers[i], false, &received[i]));
    }
    settle();
    REDAFastBufferPoolInfo before;
    REDAFastBufferPool_getInfo(service->writerInlineQosPool, &before);

    constexpr uint32_t kWrites = 200;
    std::atomic<int> started{0};
    int written[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            REDAWorker *w = REDAWorkerFactory_createWorker(factory, "writer");
            ++started;
            while (started.load() < 2) std::this_thread::yield();
            for (uint32_t v = 1; v <= kWrites; ++v) {
                int32_t reason = 0;
                written[i] += PRESPsWriter_writeInternal(writers[i], &reason, -1, nullptr, nullptr,
                                                         &v, nullptr, w);
            }
            REDAWorkerFactory_destroyWorker(factory, w);
        });
    }
    for (std::thread &t : threads) t.join();

    std::vector<uint32_t> want;
    for (uint32_t v = 1; v <= kWrites; ++v) want.push_back(v);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "the fixture's publisher" : "the other publisher");
        EXPECT_EQ(static_cast<int>(kWrites), written[i]);
        EXPECT_TRUE(eventually([&] { return received[i].count() == want.size(); }))
            << received[i].count();
        EXPECT_EQ(want, received[i].sorted());
    }
    REDAFastBufferPoolInfo after;
    REDAFastBufferPool_getInfo(service->writerInlineQosPool, &after);
    EXPECT_EQ(before.inUseCount, after.inUseCount);
}

TEST_F(PsWriterWrite, AWriterNotEnabledRefusesTheWrite)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *w = enabledWriter(0x8002u, false);
    ASSERT_NE(nullptr, w);
    withWriter(w->selfWR, [](PRESPsServiceWriterRW *rw) { rw->writer.state = PRES_PS_ENTITY_STATE_DESTROYING; });
    LogCapture log;
    int32_t reason = 0;
    EXPECT_EQ(0, write(w, 1, &reason));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
    withWriter(w->selfWR, [](PRESPsServiceWriterRW *rw) { rw->writer.state = PRES_PS_ENTITY_STATE_ENABLED; });
}

TEST(PsWriterWriteTimes, DeadlinesAndPacingEnds)
{
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    const JIXNtpTime now = {10, 0xC0000000u};
    JIXNtpTime d = PRESPsWriter_asynchronousDeadline(now, {1, 0x80000000u});
    EXPECT_EQ(12, d.sec); /* the fraction carries */
    EXPECT_EQ(0x40000000u, d.frac);
    EXPECT_TRUE(JIXNtpTime_isInfinite(PRESPsWriter_asynchronousDeadline(now, infinite)));
    EXPECT_TRUE(JIXNtpTime_isInfinite(PRESPsWriter_asynchronousDeadline(infinite, {1, 0})));
    JIXNtpTime end = {0, 0};
    EXPECT_EQ(1, PRESPsWriter_pacingEnd(&end, now, {0, 0x40000000u}));
    EXPECT_EQ(11, end.sec);
    EXPECT_EQ(0u, end.frac);
    EXPECT_EQ(0, PRESPsWriter_pacingEnd(&end, now, infinite)); /* no wait */
    EXPECT_EQ(0, PRESPsWriter_pacingEnd(&end, infinite, {0, 1}));
    EXPECT_EQ(0, PRESPsWriter_pacingEnd(&end, {0x7ffffffe, 0xF0000000u}, {0, 0x20000000u}));
}

/* A write that cannot start one of its cursors, or find its writer's
 * record, logs that step under the write's name and leaves none of the
 * cursors it started behind: the next write goes through. */
TEST_F(PsWriterWrite, AFailedCursorStepLogsItAndLeavesNothingStarted)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *w = enabledWriter(0x9002u, false);
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1, write(w, 1));
    REDACursorPerWorker **const slots[] = {&service->remoteReaderCursor[0],
                                           &service->writerCursor[0],
                                           &service->filteredWriterRemoteReaderCursor[0]};
    struct Case {
        int nulledSlot; /* index into slots, or -1 for a gone writer record */
        const char *logged;
    };
    const Case cases[] = {
        {0, "PRESPsWriter_writeInternal:!start pres psRemoteReader"},
        {1, "PRESPsWriter_writeInternal:!start pres psWriter"},
        {2, "PRESPsWriter_writeInternal:!start pres filtered writer remote reader"},
        {-1, "PRESPsWriter_writeInternal:!goto WR pres psWriter"},
    };
    auto started = [&](REDACursorPerWorker *slot) {
        auto *c = static_cast<REDACursor *>(REDAWorker_assertObject(worker, slot->registration));
        return c != nullptr && (c->flags & REDA_CURSOR_FLAG_STARTED) != 0;
    };
    uint32_t value = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        PRESPsWriter gone = *w;
        gone.selfWR = REDA_WEAK_REFERENCE_INVALID;
        REDACursorPerWorker *saved = c.nulledSlot >= 0 ? *slots[c.nulledSlot] : nullptr;
        if (c.nulledSlot >= 0) *slots[c.nulledSlot] = nullptr;
        LogCapture log;
        int32_t reason = 0;
        EXPECT_EQ(0, write(c.nulledSlot >= 0 ? w : &gone, value++, &reason));
        if (c.nulledSlot >= 0) *slots[c.nulledSlot] = saved;
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        for (REDACursorPerWorker **slot : slots) EXPECT_FALSE(started(*slot));
        EXPECT_EQ(1, write(w, value++));
    }
}

/* After the loans of a write went back, the writer's record is left
 * closed: no cursor has it open, its area is free and its modification
 * epoch is set, so another cursor of the thread opens it at once. The
 * positive-acknowledgment pacing wait still follows the loans' return
 * when its conditions hold (a pause of 20 s would show when it must
 * not). */
TEST_F(PsWriterWrite, AWriteEndsWithItsRecordClosedAndPacesWhenDue)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *w = enabledWriter(0xA002u, false);
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1, write(w, 1));
    struct Case {
        int32_t readers; /* matched readers without positive acknowledgments */
        int32_t spinWait;
        int32_t threshold;
        int pauseMs;
        bool pauses;
    };
    const Case cases[] = {
        {1, 1, 0, 300, true},
        {1, 1, -1, 20000, false},
        {1, 0, 0, 20000, false},
        {0, 1, 0, 20000, false},
        {1, 1, 1000, 20000, false},
    };
    uint32_t value = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.readers) + " " + std::to_string(c.spinWait) + " " +
                     std::to_string(c.threshold));
        withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
            setKeepDurationPacing(rw, c.readers, c.spinWait, c.threshold, c.pauseMs);
        });
        int32_t reason = 0;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(1, write(w, value++, &reason)) << std::hex << reason;
        const auto took = std::chrono::steady_clock::now() - begin;
        if (c.pauses) {
            EXPECT_GE(took, std::chrono::milliseconds(c.pauseMs));
        } else {
            EXPECT_LT(took, std::chrono::milliseconds(c.pauseMs / 2));
        }
        {
            /* the record as the write left it, looked at without opening it */
            REDACursorFrameOf<1> frame(&PRES_TEST_FRAME_LOGGER, "test", worker);
            REDACursor *cursor = frame.start(service->writerCursor[1], "pres psWriter");
            ASSERT_NE(nullptr, cursor);
            ASSERT_TRUE(frame.gotoReference(cursor, &w->selfWR, "pres psWriter"));
            const REDARecordAdminArea *admin =
                REDATable_getAdminArea(cursor->table, cursor->current->userData);
            EXPECT_EQ(nullptr, admin->modifyingCursor);
            EXPECT_NE(0, admin->modificationEpoch);
            ASSERT_NE(nullptr, admin->exclusiveArea);
            EXPECT_EQ(nullptr, __atomic_load_n(&admin->exclusiveArea->owner, __ATOMIC_RELAXED));
            EXPECT_EQ(0, admin->exclusiveArea->enteredCount);
        }
        REDACursor *cursor = nullptr;
        ASSERT_NE(nullptr, PRESTest_openRecord(service->writerCursor[1], &w->selfWR,
                                               "pres psWriter", &cursor, worker));
        REDACursor_finish(cursor);
    }
    withWriter(w->selfWR,
               [](PRESPsServiceWriterRW *rw) { rw->blocking.disabledPositiveAckReaderCount = 0; });
    EXPECT_EQ(1, write(w, value++));
}

namespace {

/* What the history was asked to store by one add, and what it stored. */
struct AddRecord {
    int calls = 0;
    int32_t kind = -1;
    MIGRtpsKeyHash key{};
    int32_t flags = 0;
    bool timestamp = false, owi = false, related = false, qos = false, filter = false;
    bool writerIdentity = false;
    int32_t value = 0, create = 0, parameter = 0;
    bool parameters = false;
    PRESWriterHistoryDriverWriteParameters given{};
    std::vector<uint8_t> data, inlineQos;
    MIGRtpsGuid directedReader{};
};
AddRecord g_added;

int recordingAdd(VEXA_WriterHistory_Plugin *p, uint32_t *count, void **samples, int32_t *ids,
                 REDASequenceNumber *a, REDASequenceNumber *b, void *history, int32_t kind,
                 const MIGRtpsKeyHash *key, const JIXNtpTime *ts, int32_t flags, const void *data,
                 const REDABuffer *qos, const void *filter, const uint8_t *wi, const void *owi,
                 const void *related, const JIXNtpTime *now, int32_t value, int32_t create,
                 int32_t parameter, void *writeParameters)
{
    AddRecord r;
    r.calls = g_added.calls + 1;
    r.kind = kind;
    if (key != nullptr) r.key = *key;
    r.flags = flags;
    r.timestamp = ts != nullptr;
    r.owi = owi != nullptr;
    r.related = related != nullptr;
    r.qos = qos != nullptr;
    r.filter = filter != nullptr;
    r.writerIdentity = wi != nullptr;
    r.value = value;
    r.create = create;
    r.parameter = parameter;
    r.parameters = writeParameters != nullptr;
    if (writeParameters != nullptr) {
        std::memcpy(&r.given, writeParameters, sizeof r.given);
    }
    const int rc = g_realAdd(p, count, samples, ids, a, b, history, kind, key, ts, flags, data,
                             qos, filter, wi, owi, related, now, value, create, parameter,
                             writeParameters);
    if (rc == WRITERHISTORY_RETCODE_OK && *count > 0 && samples[0] != nullptr) {
        const auto *s = static_cast<const WriterHistorySessionSample *>(samples[0]);
        if (s->serializedData != nullptr && s->serializedData[0].buffer.pointer != nullptr) {
            const auto *o = reinterpret_cast<const uint8_t *>(s->serializedData[0].buffer.pointer);
            r.data.assign(o, o + s->serializedData[0].buffer.length);
        }
        if (s->inlineQos.pointer != nullptr) {
            const auto *o = reinterpret_cast<const uint8_t *>(s->inlineQos.pointer);
            r.inlineQos.assign(o, o + s->inlineQos.length);
        }
        r.directedReader = s->directedReaderGuid;
    }
    g_added = r;
    return rc;
}

bool sameAdd(const AddRecord &x, const AddRecord &y)
{
    return x.kind == y.kind && std::memcmp(&x.key, &y.key, sizeof x.key) == 0 &&
           x.flags == y.flags && x.timestamp == y.timestamp && x.owi == y.owi &&
           x.related == y.related && x.qos == y.qos && x.filter == y.filter &&
           x.writerIdentity == y.writerIdentity && x.value == y.value && x.create == y.create &&
           x.parameter == y.parameter && x.parameters == y.parameters &&
           std::memcmp(&x.given, &y.given, sizeof x.given) == 0 && x.data == y.data &&
           x.inlineQos == y.inlineQos &&
           std::memcmp(&x.directedReader, &y.directedReader, sizeof x.directedReader) == 0;
}

}  // namespace

/* A write without parameters asks the history for exactly what a write
 * with PRESWriteParams_initialize's parameters asks (the same arguments,
 * the same write parameters, the same stored data and inline QoS), and
 * both are sent; parameters that differ (a related identity, a priority)
 * change what is asked, so the comparison sees a difference. */
TEST_F(PsWriterWrite, AWriteWithoutParametersIsTheWriteOfDefaultParameters)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *w = enabledWriter(0xB002u, false);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
    VEXA_WriterHistory_Plugin *memory =
        PRESPsWriterHistoryPluginList_getPlugin(&service->writerHistoryPluginList, whdtest::kMemory);
    memory->addSample = recordingAdd;
    ASSERT_EQ(1, write(w, 1)); /* warm */

    struct Case {
        const char *name;
        void (*set)(PRESWriteParams *); /* NULL: no parameters at all */
        bool same;
    };
    const Case cases[] = {
        {"none", nullptr, true},
        {"defaults", [](PRESWriteParams *) {}, true},
        {"related identity",
         [](PRESWriteParams *p) { p->relatedIdentity.writerGuid = {1, 2, 3, 0x102}; }, false},
        {"priority", [](PRESWriteParams *p) { p->priority = 5; }, false},
        {"related reader", [](PRESWriteParams *p) { p->relatedReaderGuid = {4, 5, 6, 0x107}; },
         false},
    };
    g_added = AddRecord{};
    ASSERT_EQ(1, write(w, 7));
    ASSERT_EQ(1, g_added.calls);
    const AddRecord reference = g_added;
    EXPECT_FALSE(reference.data.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        if (c.set != nullptr) c.set(&params);
        g_added = AddRecord{};
        int32_t reason = 0;
        ASSERT_EQ(1, write(w, 7, &reason, nullptr, c.set != nullptr ? &params : nullptr))
            << std::hex << reason;
        ASSERT_EQ(1, g_added.calls);
        EXPECT_EQ(c.same, sameAdd(reference, g_added));
        if (c.set != nullptr) {
            /* the written identity comes back when there are parameters */
            EXPECT_NE(-1, params.writtenIdentity.sequenceNumber.high);
        }
    }
    memory->addSample = g_realAdd;
}

/* The first write of a worker, swept with allocation failures at every
 * step of the writing thread (the worker's cursors and objects are made at
 * their first use), by a best-effort and a reliable writer each matched to
 * a reader of its kind: a write that fails returns 0 with a line, and every
 * run leaves the worker's exclusive areas and cursors as it found them; a
 * failed write repeated on the same worker succeeds with a later number,
 * and the reliable reader gets every write that succeeded. (A write whose
 * hand-off to the writer service fails keeps its stored sample, which the
 * reliable writer may still repair.) */
TEST_F(PsWriterWrite, AllocationFailureSweepOfAWorkersFirstWrite)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *be = enabledWriter(0xC002u, false);
    PRESPsWriter *rel = enabledWriter(0xD002u, true, keepAllWithQuickHeartbeats);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(matchBoth(be, rel));
    REDACursorPerWorker **const slots[] = {&service->remoteReaderCursor[0],
                                           &service->writerCursor[0],
                                           &service->filteredWriterRemoteReaderCursor[0]};
    /* read from the slot: a cursor not yet made stays unmade */
    auto started = [](REDACursorPerWorker *slot, REDAWorker *w) {
        auto *c = static_cast<REDACursor *>(w->objectSlots[slot->registration->index]);
        return c != nullptr && (c->flags & REDA_CURSOR_FLAG_STARTED) != 0;
    };
    std::vector<uint32_t> written;
    uint32_t value = 1;
    for (PRESPsWriter *writer : {be, rel}) {
        SCOPED_TRACE(writer == be ? "best effort" : "reliable");
        int64_t lastSn = 0;
        for (jixtest::AllocationFailureSweep sweep("first write", 1000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
            ASSERT_NE(nullptr, fresh);
            jixtest::AreaEntries held(fresh);
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            int32_t reason = 0;
            const uint32_t v = value++;
            LogCapture log;
            sweep.arm();
            int ok = PRESPsWriter_writeInternal(writer, &reason, -1, nullptr, nullptr, &v, &params,
                                                fresh);
            const bool complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            for (REDACursorPerWorker **slot : slots) {
                EXPECT_FALSE(started(*slot, fresh)) << "step " << sweep.step();
            }
            uint32_t retried = v;
            if (complete) {
                ASSERT_EQ(1, ok) << std::hex << reason;
            } else if (ok == 0) {
                /* (a failure in the counting after the send leaves the
                 * write a success) */
                EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
                retried = value++;
                PRESWriteParams_initialize(&params);
                ok = PRESPsWriter_writeInternal(writer, &reason, -1, nullptr, nullptr, &retried,
                                                &params, fresh);
                EXPECT_EQ(1, ok) << "step " << sweep.step() << ": " << std::hex << reason;
            }
            if (ok == 1) {
                const int64_t sn =
                    REDASequenceNumber_toInt64(&params.writtenIdentity.sequenceNumber);
                EXPECT_GT(sn, lastSn) << "step " << sweep.step();
                lastSn = sn;
                if (writer == rel) written.push_back(retried);
            }
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            REDAWorkerFactory_destroyWorker(factory, fresh);
        }
    }
    EXPECT_EQ(1, write(rel, value));
    written.push_back(value);
    std::sort(written.begin(), written.end());
    std::vector<uint32_t> got;
    EXPECT_TRUE(eventually(
        [&] {
            got = received[1].sorted();
            return std::includes(got.begin(), got.end(), written.begin(), written.end());
        },
        std::chrono::milliseconds(20000)))
        << ::testing::PrintToString(got);
}

/* A write that cannot open its writer's record again, after the history's
 * add or after a sample's hand-off, fails; the sample the history lent it
 * still goes back, so the history can replace it: the next write of the
 * KEEP_LAST writer goes through. */
TEST_F(PsWriterWrite, AWriteThatCannotReopenItsRecordGivesTheLoansBack)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *w = enabledWriter(0xE002u, false, [](PRESPsServiceWriterRW *rw) {
        rw->qos.history.kind = 0;
        rw->qos.history.depth = 1;
    });
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1, write(w, 1));
    ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
    VEXA_WriterHistory_Plugin *memory = PRESPsWriterHistoryPluginList_getPlugin(
        &service->writerHistoryPluginList, whdtest::kMemory);
    COMMENDWriterService *bew = service->beWriterService;
    g_kept.start(service, w->selfWR, worker);
    uint32_t value = 2;
    for (const bool afterAdd : {true, false}) {
        SCOPED_TRACE(afterAdd ? "after the add" : "after the hand-off");
        g_kept.nextCase(afterAdd);
        memory->addSample = addKeepingRecordOpen;
        if (!afterAdd) bew->write = writeKeepingRecordOpen;
        LogCapture log;
        int32_t reason = 0;
        const int ok = write(w, value++, &reason);
        bew->write = g_kept.realWrite;
        memory->addSample = g_realAdd;
        ASSERT_NE(nullptr, g_kept.holder);
        REDACursor_finish(g_kept.holder);
        EXPECT_EQ(0, ok);
        EXPECT_TRUE(log.contains("!modify pres psWriter")) << log.text();
        ASSERT_FALSE(g_kept.lent.empty());
        EXPECT_EQ(0, static_cast<WriterHistorySessionSample *>(g_kept.lent[0])->referenceCount);
        EXPECT_EQ(nullptr, recordOf(w)->write.samples[0]);
        EXPECT_EQ(1, write(w, value++, &reason)) << std::hex << reason;
    }
}
