/* The wait for historical data on real threads: a real participant and
 * service whose reliable TRANSIENT_LOCAL readers are enabled and linked
 * with remote writer records by the service's own linking (the matches
 * counted, pending), the waiting thread and the thread that plays the
 * receive thread each with its worker; the count falls through the real
 * first-heartbeat callback of the reader activity listener. Then two
 * participants over UDP on 127.0.0.1: a real reliable writer's first
 * heartbeat ends the wait of the other side's reader. The snapshot wait
 * also under allocation failures on a worker whose cursors and semaphore
 * are still to be made. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceReaderDelivery.h"

#include "platform/SemaphoreTestSupport.h"

#include "MatchCopyThread.h"
#include "PsServiceLinkReaderFixture.h"
#include "TwoParticipantFixture.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace linkreader;
using Clock = std::chrono::steady_clock;

constexpr int32_t kTransientLocal = 1;
constexpr uint32_t kWriterA = 0x80000003;
constexpr uint32_t kWriterB = 0x80000203;

JIXNtpTime milliseconds(int ms)
{
    return {ms / 1000, static_cast<uint32_t>((static_cast<uint64_t>(ms % 1000) << 32) / 1000)};
}

/* One wait on a thread of its own, with its worker. */
struct Waiter {
    std::thread thread;
    std::atomic<bool> done{false};
    int result = -1;
    int reason = 0;
    Clock::duration took{};
    void start(PRESPsReader *reader, JIXNtpTime maxWait, REDAWorker *worker)
    {
        thread = std::thread([=] {
            const Clock::time_point t0 = Clock::now();
            result = PRESPsReader_waitForHistoricalData(reader, &reason, &maxWait, worker);
            took = Clock::now() - t0;
            done = true;
        });
    }
    void join()
    {
        if (thread.joinable()) thread.join();
    }
    ~Waiter() { join(); }
};

class PsServiceHistoricalWaitTest : public PsServiceLinkReaderFixture {
protected:
    void SetUp() override
    {
        PsServiceLinkReaderFixture::SetUp();
        if (HasFatalFailure()) return;
        waiterWorker = REDAWorkerFactory_createWorker(factory, "waiter");
        receiveWorker = REDAWorkerFactory_createWorker(factory, "receive");
        ASSERT_NE(nullptr, waiterWorker);
        ASSERT_NE(nullptr, receiveWorker);
    }
    void TearDown() override
    {
        if (waiterWorker != nullptr) REDAWorkerFactory_destroyWorker(factory, waiterWorker);
        if (receiveWorker != nullptr) REDAWorkerFactory_destroyWorker(factory, receiveWorker);
        PsServiceLinkReaderFixture::TearDown();
    }

    /* An enabled reader; its handle. */
    PRESPsReader *reader(bool reliable, int32_t durability, PRESProperty *properties = nullptr)
    {
        LocalReader d;
        d.reliable = reliable;
        d.durability = durability;
        d.properties = properties;
        readerWR = makeReader(d);
        PRESPsReader *handle = nullptr;
        withReader(readerWR, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        return handle;
    }

    /* A reliable TRANSIENT_LOCAL remote writer linked with the readers. */
    void linkWriter(uint32_t oid)
    {
        RemoteWriter d;
        d.oid = oid;
        d.durability = kTransientLocal;
        const REDAWeakReference w = addRemoteWriter(d);
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &w, worker)) << quiet.text();
    }

    int32_t pending()
    {
        int32_t n = -1;
        withReader(readerWR, [&](PRESPsServiceReaderRW *rw) { n = rw->pendingHistoricalDataCount; });
        return n;
    }
    bool waiterStored()
    {
        bool stored = false;
        withReader(readerWR,
                   [&](PRESPsServiceReaderRW *rw) { stored = rw->historicalDataSemaphore != nullptr; });
        return stored;
    }

    /* The writer's first heartbeat announcing last, as the reliable reader
     * service reports it: the real callback, on the receive worker, with
     * the reference whose first member is the match record's. */
    void firstHeartbeat(uint32_t writerOid, int64_t last)
    {
        const PRESPsServiceMatchKey key = {guidOf(writerOid), kReaderOid};
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerWriterMatchCursor[1],
                                                                &c, nullptr, receiveWorker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        REDAWeakReference match = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        EXPECT_TRUE(REDACursor_getWeakReference(c, nullptr, &match));
        REDACursor_unlockTable(c);
        REDACursor_finish(c);
        uint8_t reference[COMMEND_READER_REFERENCE_SIZE] = {};
        std::memcpy(reference, &match, sizeof match);
        const REDASequenceNumber sn = REDASequenceNumber_fromInt64(last);
        const COMMENDReaderActivityListener *l = &service->commendListeners.readerActivityListener;
        std::thread([&] { l->onFirstHeartbeat(l, reference, &sn, receiveWorker); }).join();
    }

    /* Waits (bounded) until the waiter thread has stored its semaphore. */
    void untilWaiting(const Waiter &w)
    {
        ASSERT_TRUE(eventually([&] { return waiterStored() || w.done.load(); }));
        ASSERT_FALSE(w.done.load()) << "the wait ended before it blocked";
    }

    REDAWorker *waiterWorker = nullptr;
    REDAWorker *receiveWorker = nullptr;
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    static constexpr uint32_t kReaderOid = 0x80000004;

    /* A writer matched during the wait is waited for (laterCounts) or not. */
    void matchDuringTheWait(PRESProperty *properties, bool laterCounts)
    {
        PRESPsReader *r = reader(true, kTransientLocal, properties);
        ASSERT_NE(nullptr, r);
        linkWriter(kWriterA);
        EXPECT_EQ(laterCounts ? 1 : 0, pending()); /* the snapshot counts at the wait */
        Waiter w;
        w.start(r, milliseconds(20000), waiterWorker);
        untilWaiting(w);
        EXPECT_EQ(1, pending());
        linkWriter(kWriterB); /* matched during the wait */
        EXPECT_EQ(laterCounts ? 2 : 1, pending());
        firstHeartbeat(kWriterA, 0);
        if (laterCounts) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(w.done.load()) << "the later writer's history is still expected";
            firstHeartbeat(kWriterB, 0);
        }
        w.join();
        EXPECT_EQ(1, w.result);
        EXPECT_EQ(0, pending());
        EXPECT_FALSE(waiterStored());
    }
};

/* Answers without waiting: best effort, volatile, no counted match. */
TEST_F(PsServiceHistoricalWaitTest, ReadersWithNothingToWaitForReturnAtOnce)
{
    struct Case {
        const char *name;
        bool reliable;
        int32_t durability;
        bool withWriter;
        uint32_t oid;
    } const cases[] = {
        {"best effort", false, kTransientLocal, true, 0x80000004},
        {"volatile", true, 0, true, 0x80000104},
        {"no matched writer", true, kTransientLocal, false, 0x80000204},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalReader d;
        d.oid = c.oid;
        d.reliable = c.reliable;
        d.durability = c.durability;
        const REDAWeakReference wr = makeReader(d);
        if (c.withWriter) linkWriter(kWriterA);
        PRESPsReader *handle = nullptr;
        withReader(wr, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        const JIXNtpTime wait = milliseconds(5000);
        int reason = 0;
        const Clock::time_point t0 = Clock::now();
        EXPECT_EQ(1, PRESPsReader_waitForHistoricalData(handle, &reason, &wait, worker));
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    }
}

/* The count of the linked writer falls to 0 when its first heartbeat
 * says its history is delivered: the blocked waiter returns true, the
 * waiter is cleared, and a second wait answers at once. A second thread
 * is refused while the first waits, and leaves the first waiting. */
TEST_F(PsServiceHistoricalWaitTest, FirstHeartbeatEndsTheWaitAndASecondWaiterIsRefused)
{
    PRESPsReader *r = reader(true, kTransientLocal);
    ASSERT_NE(nullptr, r);
    linkWriter(kWriterA);
    ASSERT_EQ(1, pending());
    Waiter w;
    w.start(r, milliseconds(20000), waiterWorker);
    untilWaiting(w);
    {
        const JIXNtpTime wait = milliseconds(1000);
        int reason = 0;
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(0, PRESPsReader_waitForHistoricalData(r, &reason, &wait, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("another thread waits")) << log.text();
    }
    EXPECT_TRUE(waiterStored());
    EXPECT_FALSE(w.done.load());
    firstHeartbeat(kWriterA, 0); /* nothing written: the history is complete */
    w.join();
    EXPECT_EQ(1, w.result);
    EXPECT_EQ(PRES_RETCODE_ERROR, w.reason); /* left so on success */
    EXPECT_LT(w.took, std::chrono::seconds(10));
    EXPECT_EQ(0, pending());
    EXPECT_FALSE(waiterStored());
    const JIXNtpTime wait = milliseconds(5000);
    EXPECT_EQ(1, PRESPsReader_waitForHistoricalData(r, nullptr, &wait, worker));
}

/* A wait that reaches maxWait: TIMEOUT after the time, the waiter cleared
 * (a later wait is not refused); a reader destroyed during the wait:
 * NOT_ENABLED. */
TEST_F(PsServiceHistoricalWaitTest, TimeoutAndDestroyedDuringTheWait)
{
    PRESPsReader *r = reader(true, kTransientLocal);
    ASSERT_NE(nullptr, r);
    linkWriter(kWriterA);
    {
        Waiter w;
        w.start(r, milliseconds(300), waiterWorker);
        w.join();
        EXPECT_EQ(0, w.result);
        EXPECT_EQ(PRES_RETCODE_TIMEOUT, w.reason);
        EXPECT_GE(w.took, std::chrono::milliseconds(290));
        EXPECT_FALSE(waiterStored());
    }
    {
        Waiter w;
        w.start(r, milliseconds(600), waiterWorker);
        untilWaiting(w);
        withReader(readerWR, [&](PRESPsServiceReaderRW *rw) {
            rw->reader.state = PRES_PS_ENTITY_STATE_DESTROYED;
        });
        w.join();
        EXPECT_EQ(0, w.result);
        EXPECT_EQ(PRES_RETCODE_NOT_ENABLED, w.reason);
        withReader(readerWR, [&](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(nullptr, rw->historicalDataSemaphore);
            rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
        });
    }
}

/* Destroying the reader wakes a thread waiting for its historical data:
 * the wait ends with NOT_ENABLED long before its maxWait, the waiter
 * cleared with the record. */
TEST_F(PsServiceHistoricalWaitTest, DestroyingTheReaderEndsTheWaitAtOnce)
{
    PRESPsReader *r = reader(true, kTransientLocal);
    ASSERT_NE(nullptr, r);
    linkWriter(kWriterA);
    Waiter w;
    w.start(r, milliseconds(60000), waiterWorker);
    untilWaiting(w);
    /* creation counts the reader in its topic; the fixture made it by hand */
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(
        participant, &readerEnds.topics[0]->selfWR, 1, worker));
    int reason = 0;
    LogCapture log;
    ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, nullptr,
                                                     reinterpret_cast<PRESLocalEndpoint *>(r),
                                                     worker))
        << log.text();
    w.join();
    EXPECT_EQ(0, w.result);
    EXPECT_EQ(PRES_RETCODE_NOT_ENABLED, w.reason);
    EXPECT_LT(w.took, std::chrono::seconds(30)) << "the wait ran into its timeout";
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* Without take_snapshot, a writer matched during the wait keeps it going
 * until its own history is in; with take_snapshot the wait counts the
 * pending matches when it begins and a writer matched later is not waited
 * for. */
TEST_F(PsServiceHistoricalWaitTest, AWriterMatchedDuringTheWaitCountsWithoutTakeSnapshot)
{
    matchDuringTheWait(nullptr, true);
}
TEST_F(PsServiceHistoricalWaitTest, AWriterMatchedDuringTheWaitIsNotWaitedForWithTakeSnapshot)
{
    matchDuringTheWait(kTakeSnapshot, false);
}

/* A semaphore take that fails (here: the worker's semaphore swapped for a
 * mutex the test holds, which a take without wait cannot get) returns
 * false with ERROR and clears the waiter, so the next wait is not refused
 * as if another thread waited. */
TEST_F(PsServiceHistoricalWaitTest, AFailedTakeClearsTheWaiter)
{
    PRESPsReader *r = reader(true, kTransientLocal);
    ASSERT_NE(nullptr, r);
    linkWriter(kWriterA);
    REDAObjectPerWorker *perWorker = service->blocking.semaphorePerWorker;
    ASSERT_NE(nullptr, perWorker);
    void *own = REDAWorker_assertObject(waiterWorker, perWorker);
    ASSERT_NE(nullptr, own);
    JIXOsapiSemaphore *mutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    ASSERT_NE(nullptr, mutex);
    const JIXNtpTime forever = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    ASSERT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_OK, JIXOsapiSemaphore_take(mutex, &forever));
    waiterWorker->objectSlots[perWorker->index] = mutex;
    const JIXNtpTime noWait = {0, 0};
    int reason = 0;
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsReader_waitForHistoricalData(r, &reason, &noWait, waiterWorker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("semaphore")) << log.text();
    }
    waiterWorker->objectSlots[perWorker->index] = own;
    EXPECT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_OK, JIXOsapiSemaphore_give(mutex));
    JIXOsapiSemaphore_delete(mutex);
    EXPECT_FALSE(waiterStored());
    const JIXNtpTime wait = milliseconds(100);
    EXPECT_EQ(0, PRESPsReader_waitForHistoricalData(r, &reason, &wait, waiterWorker));
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason); /* not refused */
}

/* A take-snapshot wait on a worker whose cursors and semaphore are still
 * to be made, with each allocation failing in turn (no time to wait): a
 * failed wait stores no waiter and leaves the reader's count equal to the
 * matches it marked counted and the worker's areas as it found them; the
 * next wait on the test's worker times out, not refused. A complete wait
 * counts the match and times out. */
TEST_F(PsServiceHistoricalWaitTest, AllocationFailuresInASnapshotWaitStoreNoWaiter)
{
    PRESPsReader *r = reader(true, kTransientLocal, kTakeSnapshot);
    ASSERT_NE(nullptr, r);
    linkWriter(kWriterA);
    ASSERT_EQ(0, pending()); /* the snapshot counts at the wait */
    const PRESPsServiceMatchKey key = {guidOf(kWriterA), kReaderOid};
    /* the match's counted mark; set: what to set it to first (-1: keep) */
    auto counted = [&](int32_t set) {
        int32_t mark = -1;
        REDACursor *c = PRESTest_startCursor(service->readerWriterMatchCursor[0], "m", worker);
        EXPECT_NE(nullptr, c);
        if (c == nullptr) return mark;
        if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            auto *m =
                static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (m != nullptr) {
                if (set >= 0) m->countedForReader = set;
                mark = m->countedForReader;
            }
        }
        REDACursor_finish(c);
        return mark;
    };
    const JIXNtpTime noWait = {0, 0};
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("snapshot wait", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        SCOPED_TRACE(sweep.step());
        ASSERT_EQ(0, counted(0));
        withReader(readerWR, [](PRESPsServiceReaderRW *rw) { rw->pendingHistoricalDataCount = 0; });
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
        ASSERT_NE(nullptr, fresh);
        int ok = -1;
        int reason = 0;
        bool complete = false;
        {
            LogCapture quiet;
            jixtest::AreaEntries held(fresh);
            sweep.arm();
            ok = PRESPsReader_waitForHistoricalData(r, &reason, &noWait, fresh);
            complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << held.now();
        }
        REDAWorkerFactory_destroyWorker(factory, fresh);
        EXPECT_EQ(0, ok);
        EXPECT_FALSE(waiterStored());
        EXPECT_EQ(counted(-1), pending());
        if (complete) {
            EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason);
            EXPECT_EQ(1, pending());
            continue;
        }
        ++failures;
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        LogCapture quiet;
        EXPECT_EQ(0, PRESPsReader_waitForHistoricalData(r, &reason, &noWait, worker));
        EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason) << quiet.text();
        EXPECT_EQ(1, pending());
        EXPECT_FALSE(waiterStored());
    }
    EXPECT_GT(failures, 2);
}

/* The link the enabling posts, failing at each allocation in turn on a
 * worker whose cursors are still to be made (the reader's pending link set
 * as the enabling sets it): however the link ends, the pending link is
 * over, so a wait begun after it counts what the link matched and ends
 * with it (at once with nothing matched) instead of waiting for a link
 * that will not come. */
TEST_F(PsServiceHistoricalWaitTest, AFailedLinkEndsThePendingLink)
{
    PRESPsReader *r = reader(true, kTransientLocal);
    ASSERT_NE(nullptr, r);
    RemoteWriter d;
    d.oid = kWriterA;
    d.durability = kTransientLocal;
    addRemoteWriter(d);
    auto linkPending = [&] {
        int32_t p = -1;
        withReader(readerWR, [&](PRESPsServiceReaderRW *rw) { p = rw->link.linkPending; });
        return p;
    };
    const JIXNtpTime noWait = {0, 0};
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("reader link", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        SCOPED_TRACE(sweep.step());
        withReader(readerWR, [](PRESPsServiceReaderRW *rw) { rw->link.linkPending = 1; });
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
        ASSERT_NE(nullptr, fresh);
        int linked = -1;
        {
            LogCapture quiet;
            sweep.arm();
            linked = PRESPsService_linkToRemoteWriter(service, &readerWR, fresh);
            sweep.disarm();
        }
        REDAWorkerFactory_destroyWorker(factory, fresh);
        if (linked == 0) ++failures;
        EXPECT_EQ(0, linkPending()) << "linked " << linked;
        int reason = 0;
        LogCapture quiet;
        const int waited = PRESPsReader_waitForHistoricalData(r, &reason, &noWait, worker);
        EXPECT_EQ(pending() <= 0 ? 1 : 0, waited) << reason << " linked " << linked;
    }
    EXPECT_GT(failures, 0);
}

/* The worker's semaphore is the one blocking writes use: a give left on
 * it before the wait, or given while the count is still above 0, does
 * not end the wait; the wait goes on for the time left and times out, or
 * ends when the count reaches 0. */
TEST_F(PsServiceHistoricalWaitTest, AStaleGiveDoesNotEndTheWait)
{
    PRESPsReader *r = reader(true, kTransientLocal);
    ASSERT_NE(nullptr, r);
    linkWriter(kWriterA);
    auto *semaphore = static_cast<JIXOsapiSemaphore *>(
        REDAWorker_assertObject(waiterWorker, service->blocking.semaphorePerWorker));
    ASSERT_NE(nullptr, semaphore);
    ASSERT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_OK, JIXOsapiSemaphore_give(semaphore));
    {
        Waiter w;
        w.start(r, milliseconds(400), waiterWorker);
        w.join();
        EXPECT_EQ(0, w.result);
        EXPECT_EQ(PRES_RETCODE_TIMEOUT, w.reason);
        EXPECT_GE(w.took, std::chrono::milliseconds(390));
    }
    Waiter w;
    w.start(r, milliseconds(20000), waiterWorker);
    untilWaiting(w);
    ASSERT_TRUE(eventually(
        [&] { return JIXOsapiSemaphoreTestSupport_getWaiterCount(semaphore) == 1; }));
    EXPECT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_OK, JIXOsapiSemaphore_give(semaphore));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(w.done.load());
    EXPECT_TRUE(waiterStored());
    firstHeartbeat(kWriterA, 0);
    w.join();
    EXPECT_EQ(1, w.result);
    /* no give is left for the worker's next blocking use */
    const JIXNtpTime noWait = {0, 0};
    EXPECT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT, JIXOsapiSemaphore_take(semaphore, &noWait));
}

/* Writers linked with a take-snapshot reader, then waits that mark its
 * matches counted, while another thread copies the match records without
 * their area (as the activity check and the remote-endpoint change paths
 * do, checked by the record's epoch): what the wait stores in a match
 * another thread may be copying is stored as atomic words (a plain store
 * there is a data race ThreadSanitizer reports), and each wait finds
 * every linked match counted once. */
TEST_F(PsServiceHistoricalWaitTest, SnapshotWaitsWhileMatchesAreCopiedCountEachMatchOnce)
{
    PRESPsReader *r = reader(true, kTransientLocal, kTakeSnapshot);
    ASSERT_NE(nullptr, r);
    jixtest::MatchCopyThread copier(
        factory, jixtest::copyEachMatch(service->readerWriterMatchCursor[0], "m", 1));
    constexpr int kWriters = 24;
    for (int i = 0; i < kWriters; ++i) {
        linkWriter(kWriterA + (static_cast<uint32_t>(i) << 8));
        if (HasFatalFailure()) break;
    }
    EXPECT_EQ(0, pending()); /* the snapshot counts at the wait */
    copier.expectCopying();
    const JIXNtpTime noWait = {0, 0};
    for (int round = 0; round < 20 && !HasFatalFailure(); ++round) {
        int reason = 0;
        EXPECT_EQ(0, PRESPsReader_waitForHistoricalData(r, &reason, &noWait, waiterWorker))
            << round;
        EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason) << round;
        /* the first wait counts them; a later one finds them counted */
        EXPECT_EQ(kWriters, pending()) << round;
    }
    copier.stop();
    EXPECT_FALSE(waiterStored());
}

/* Two participants over UDP on 127.0.0.1: the subscribing side's
 * reliable TRANSIENT_LOCAL reader matches the announced writer and waits;
 * only when the publishing side learns of the reader does its real
 * reliable writer heartbeat it, and that first heartbeat (nothing written:
 * the history is complete) brings the count to 0 and ends the wait. */
class PsServiceHistoricalWaitTwoParticipantTest : public twoparticipants::TwoParticipantFixture {
protected:
    /* The subscribing side's reliable TRANSIENT_LOCAL reader, matched
     * with the announced TRANSIENT_LOCAL writer: its record in readerWR,
     * its handle in reader, its port in readerPort. */
    void matchTransientLocalReader()
    {
        using namespace twoparticipants;
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.durability = kTransientLocal;
        d.port = jixtest::allocateUdpPort();
        readerPort = d.port;
        readerWR = sub->makeReader(d);
        WriterAnnouncement announced("A", "U", true, pub->writerPort);
        announced.p.durabilityQosPolicy.kind = kTransientLocal;
        ASSERT_EQ(1, announceWriter(kWriter, announced));
        ASSERT_TRUE(eventually([&] { return sub->matches().size() == 1u; }));
        sub->withReader(readerWR, [&](PRESPsServiceReaderRW *rw) { reader = &rw->reader; });
        ASSERT_NE(nullptr, reader);
    }

    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *reader = nullptr;
    uint32_t readerPort = 0;
};

TEST_F(PsServiceHistoricalWaitTwoParticipantTest, ARealWritersFirstHeartbeatEndsTheWait)
{
    using namespace twoparticipants;
    pub->makeWriter(kWriter, true, 0);
    ASSERT_NO_FATAL_FAILURE(matchTransientLocalReader());
    PRESPsReader *r = reader;
    int32_t pendingCount = -1;
    sub->withReader(readerWR,
                    [&](PRESPsServiceReaderRW *rw) { pendingCount = rw->pendingHistoricalDataCount; });
    ASSERT_EQ(1, pendingCount);
    REDAWorker *waiterWorker = REDAWorkerFactory_createWorker(sub->service->workerFactory, "waiter");
    ASSERT_NE(nullptr, waiterWorker);
    {
        Waiter w;
        w.start(r, milliseconds(20000), waiterWorker);
        bool stored = false;
        ASSERT_TRUE(eventually([&] {
            sub->withReader(readerWR, [&](PRESPsServiceReaderRW *rw) {
                stored = rw->historicalDataSemaphore != nullptr;
            });
            return stored || w.done.load();
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(w.done.load()) << "no heartbeat yet: the writer does not know the reader";
        ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, readerPort)));
        w.join();
        EXPECT_EQ(1, w.result);
        EXPECT_LT(w.took, std::chrono::seconds(15));
        sub->withReader(readerWR, [&](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(0, rw->pendingHistoricalDataCount);
            EXPECT_EQ(nullptr, rw->historicalDataSemaphore);
        });
    }
    REDAWorkerFactory_destroyWorker(sub->service->workerFactory, waiterWorker);
}

/* A late-joining reader gets the writer's history over UDP: a reliable
 * TRANSIENT_LOCAL writer writes five samples while it knows no reader;
 * the reader that matches it afterwards waits, the writer learns of it,
 * repairs the history, and the wait ends with the five samples taken in
 * the order written. */
TEST_F(PsServiceHistoricalWaitTwoParticipantTest, ALateJoinerReceivesTheHistoryBeforeTheWaitEnds)
{
    using namespace twoparticipants;
    pub->writerDurability = kTransientLocal;
    const REDAWeakReference writerWR = pub->makeWriter(kWriter, true, 0);
    const std::vector<uint32_t> written = {11, 12, 13, 14, 15};
    for (uint32_t v : written) writeValue(writerWR, v);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(matchTransientLocalReader());
    PRESPsReader *r = reader;
    REDAWorker *waiterWorker = REDAWorkerFactory_createWorker(sub->service->workerFactory, "waiter");
    ASSERT_NE(nullptr, waiterWorker);
    std::vector<uint32_t> taken;
    {
        Waiter w;
        w.start(r, milliseconds(20000), waiterWorker);
        ReaderAnnouncement joiner("A", "T", true, readerPort);
        joiner.p.durabilityQosPolicy.kind = kTransientLocal;
        ASSERT_EQ(1, announceReader(kReader, joiner));
        w.join();
        EXPECT_EQ(1, w.result) << w.reason;
        for (;;) {
            psrq::Data sample = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            ASSERT_EQ(1, PRESPsReader_takeNextSample(r, &count, &sample, &info, sub->worker));
            if (count == 0) break;
            taken.push_back(static_cast<uint32_t>(sample.a));
        }
    }
    REDAWorkerFactory_destroyWorker(sub->service->workerFactory, waiterWorker);
    EXPECT_EQ(written, taken) << "taken when the wait ended";
}

/* The late joiner again through the lossy transport (25 % drop, 5 %
 * duplicates, 5 % reordering; the writer's first sending of the history
 * dropped whole, so it must be repaired): the wait ends only when the
 * whole history is committed, so the twenty samples are all there, in order, when it
 * returns; the waiter is woken once: live samples committed after the
 * wait give the waiter's semaphore nothing and lower no count, and a
 * second wait answers at once. */
class PsServiceHistoricalWaitLossyTest : public PsServiceHistoricalWaitTwoParticipantTest {
protected:
    void SetUp() override
    {
        useLossyTransport(59);
        PsServiceHistoricalWaitTwoParticipantTest::SetUp();
    }
};

TEST_F(PsServiceHistoricalWaitLossyTest, ALateJoinerIsWokenOnceWithTheWholeHistory)
{
    using namespace twoparticipants;
    SCOPED_TRACE(lossySeeds());
    pub->writerDurability = kTransientLocal;
    const REDAWeakReference writerWR = pub->makeWriter(kWriter, true, 0);
    std::vector<uint32_t> written;
    for (uint32_t v = 101; v <= 120; ++v) {
        writeValue(writerWR, v);
        written.push_back(v);
    }
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(matchTransientLocalReader());
    PRESPsReader *r = reader;
    REDAWorker *waiterWorker = REDAWorkerFactory_createWorker(sub->service->workerFactory, "waiter");
    ASSERT_NE(nullptr, waiterWorker);
    auto takeAll = [&] {
        std::vector<uint32_t> taken;
        for (;;) {
            psrq::Data sample = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            if (PRESPsReader_takeNextSample(r, &count, &sample, &info, sub->worker) != 1 || count == 0) {
                break;
            }
            taken.push_back(static_cast<uint32_t>(sample.a));
        }
        return taken;
    };
    {
        Waiter w;
        w.start(r, milliseconds(30000), waiterWorker);
        ReaderAnnouncement joiner("A", "T", true, readerPort);
        joiner.p.durabilityQosPolicy.kind = kTransientLocal;
        /* the writer's first sending of the history is lost whole */
        jixtest::LossyTransport_setDropPercent(pub->transport(), 100);
        ASSERT_EQ(1, announceReader(kReader, joiner));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(w.done.load()) << "woken before any history arrived";
        jixtest::LossyTransport_setDropPercent(pub->transport(), 25);
        w.join();
        ASSERT_EQ(1, w.result) << w.reason;
    }
    EXPECT_GT(jixtest::LossyTransport_counts(pub->transport()).dropped, 0u);
    EXPECT_EQ(written, takeAll()) << "the whole history, committed before the wait ended";
    std::vector<uint32_t> live;
    for (uint32_t v = 121; v <= 130; ++v) {
        writeValue(writerWR, v);
        live.push_back(v);
    }
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint32_t> takenLive;
    EXPECT_TRUE(eventually(
        [&] {
            for (uint32_t v : takeAll()) takenLive.push_back(v);
            return takenLive.size() >= live.size();
        },
        std::chrono::milliseconds(20000)));
    EXPECT_EQ(live, takenLive);
    sub->withReader(readerWR, [&](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(0, rw->pendingHistoricalDataCount) << "lowered once";
        EXPECT_EQ(nullptr, rw->historicalDataSemaphore);
    });
    auto *semaphore = static_cast<JIXOsapiSemaphore *>(
        REDAWorker_assertObject(waiterWorker, sub->service->blocking.semaphorePerWorker));
    ASSERT_NE(nullptr, semaphore);
    const JIXNtpTime zero = {0, 0};
    EXPECT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT, JIXOsapiSemaphore_take(semaphore, &zero))
        << "no give after the wait ended";
    const JIXNtpTime shortWait = milliseconds(100);
    int reason = 0;
    EXPECT_EQ(1, PRESPsReader_waitForHistoricalData(r, &reason, &shortWait, waiterWorker)) << reason;
    REDAWorkerFactory_destroyWorker(sub->service->workerFactory, waiterWorker);
}

}  // namespace
