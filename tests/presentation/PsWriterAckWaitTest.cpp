/* Waiting for acknowledgments: reliable writers over UDPv4 on 127.0.0.1
 * with a real reliable reader, waits on threads of their own, the forced
 * trigger, the publisher wait and the timeout rules. */
#include "PsWriterAckWaitFixture.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/PsWriterBatch.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

const JIXNtpTime kZero = {0, 0};
const JIXNtpTime kLong = {20, 0};

JIXNtpTime millis(int ms)
{
    return {ms / 1000, JIXNtpTime_fracFromNanosec(static_cast<uint32_t>(ms % 1000) * 1000000u)};
}

/* How long a blocked wait is given to show it is still blocked. */
void stillBlocked() { std::this_thread::sleep_for(milliseconds(300)); }

}  // namespace

TEST_F(PsWriterAckWait, NothingToWaitForReturnsAtOnce)
{
    PRESPsWriter *be = enabledWriter(0x1002u, false);
    PRESPsWriter *rel = reliableWriter(0x2002u);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_EQ(1, write(be, 1));
    /* best effort; no flow controller; a reliable writer with nothing kept */
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_waitForAcknowledgments(be, &kLong, worker));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_waitForAsynchPub(rel, &kLong, worker));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_waitForAcknowledgments(rel, &kLong, worker));
    PRESPsWriterGroup *group = publisher();
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriterGroup_waitForAcknowledgments(group, &kLong, worker));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriterGroup_waitForAsynchPub(group, &kLong, worker));
    /* nothing left registered */
    withWriter(rel->selfWR, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, REDAInlineList_getSize(&rw->ackWait.waiters));
    });
}

TEST_F(PsWriterAckWait, OkOnlyAfterTheRealReaderAcknowledges)
{
    PRESPsWriter *rel = reliableWriter(0x2002u);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(subscribe(rel, true));
    for (uint32_t v = 1; v <= 3; ++v) ASSERT_EQ(1, write(rel, v));
    EXPECT_TRUE(eventually([&] { return received[1].count() == 3; }));

    /* the acknowledgments are lost: a zero timeout and a short one time out */
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, PRESPsWriter_waitForAcknowledgments(rel, &kZero, worker));
    const auto start = std::chrono::steady_clock::now();
    const JIXNtpTime shortWait = millis(200);
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, PRESPsWriter_waitForAcknowledgments(rel, &shortWait, worker));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(190));

    auto waiter = waitOn(
        [rel](REDAWorker *w) { return PRESPsWriter_waitForAcknowledgments(rel, &kLong, w); });
    stillBlocked();
    EXPECT_FALSE(waiter->done());
    EXPECT_EQ(1, firstUnacknowledged(rel));
    ASSERT_NO_FATAL_FAILURE(openAckPort());
    EXPECT_EQ(PRES_RETCODE_OK, waiter->result());
    EXPECT_EQ(4, firstUnacknowledged(rel));
    withWriter(rel->selfWR, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, REDAInlineList_getSize(&rw->ackWait.waiters));
    });
}

TEST_F(PsWriterAckWait, TimedOutWaitSleepsTheDelayProperty)
{
    PRESPsWriter *rel = reliableWriter(0x2002u);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(subscribe(rel, true));
    ASSERT_EQ(1, write(rel, 1));
    setWriterProperty(rel, PRES_PS_WRITER_PROPERTY_WAIT_FOR_ACK_TIMEOUT_DELAY, "1");
    const JIXNtpTime timeout = millis(100);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, PRESPsWriter_waitForAcknowledgments(rel, &timeout, worker));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(1090));
}

/* A give left on the thread's semaphore (by a blocking write or an earlier
 * wait) is no acknowledgment: the wait goes on and times out. */
TEST_F(PsWriterAckWait, StaleGiveDoesNotEndTheWait)
{
    PRESPsWriter *rel = reliableWriter(0x2002u);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(subscribe(rel, true));
    ASSERT_EQ(1, write(rel, 1));
    PRESPsWriterGroup *group = publisher();
    ASSERT_NE(nullptr, group);
    auto *semaphore = static_cast<JIXOsapiSemaphore *>(
        REDAWorker_assertObject(worker, service->blocking.semaphorePerWorker));
    ASSERT_NE(nullptr, semaphore);
    const JIXNtpTime timeout = millis(300);
    for (bool publisher : {false, true}) {
        SCOPED_TRACE(publisher ? "publisher" : "writer");
        ASSERT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_OK, JIXOsapiSemaphore_give(semaphore));
        const auto start = std::chrono::steady_clock::now();
        const int rc = publisher ? PRESPsWriterGroup_waitForAcknowledgments(group, &timeout, worker)
                                 : PRESPsWriter_waitForAcknowledgments(rel, &timeout, worker);
        EXPECT_EQ(PRES_RETCODE_TIMEOUT, rc);
        EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(290));
    }
}

/* Sample waits need the APP_ACK mode and a history that can tell. */
TEST_F(PsWriterAckWait, SampleWaitsThatCannotBeServedFail)
{
    PRESPsWriter *rel = reliableWriter(0x2002u);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(subscribe(rel, true));
    ASSERT_EQ(1, write(rel, 1));
    const PRESOriginalWriterInfo sample = identityOf(rel, 1);
    {
        LogCapture log;
        EXPECT_EQ(PRES_RETCODE_ERROR,
                  PRESPsWriter_waitForSampleAcknowledgment(rel, &sample, &kLong, worker));
        EXPECT_TRUE(log.contains("property not supported")) << log.text();
    }
    /* APP_ACK mode on a writer without application acknowledgment: the
     * history cannot tell */
    setWriterProperty(rel, PRES_PS_SERVICE_PROPERTY_WAIT_FOR_ACK_MODE, "APP_ACK");
    {
        LogCapture log;
        EXPECT_EQ(PRES_RETCODE_ERROR,
                  PRESPsWriter_waitForSampleAcknowledgment(rel, &sample, &kLong, worker));
        EXPECT_TRUE(log.contains("isSampleAppAck")) << log.text();
    }
}

TEST_F(PsWriterAckWait, ForcedTriggerReleasesWaitsForAllButNotSampleWaits)
{
    PRESPsWriter *rel = reliableWriter(0x2002u, true);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(subscribe(rel, true));
    assertAppAckReader(rel, readerGuid());
    setWriterProperty(rel, PRES_PS_SERVICE_PROPERTY_WAIT_FOR_ACK_MODE, "APP_ACK");
    for (uint32_t v = 1; v <= 3; ++v) ASSERT_EQ(1, write(rel, v));
    EXPECT_EQ(3, appAckPending(rel));
    const PRESOriginalWriterInfo second = identityOf(rel, 2);
    auto all = waitOn(
        [rel](REDAWorker *w) { return PRESPsWriter_waitForAcknowledgments(rel, &kLong, w); });
    auto one = waitOn([rel, second](REDAWorker *w) {
        return PRESPsWriter_waitForSampleAcknowledgment(rel, &second, &kLong, w);
    });
    /* both registered before the trigger */
    EXPECT_TRUE(eventually([&] {
        int32_t n = 0;
        withWriter(rel->selfWR,
                   [&](PRESPsServiceWriterRW *rw) { n = REDAInlineList_getSize(&rw->ackWait.waiters); });
        return n == 2;
    }));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_forceWaitForAcknowledgementsTrigger(rel, nullptr, worker));
    EXPECT_EQ(PRES_RETCODE_OK, all->result());
    stillBlocked();
    EXPECT_FALSE(one->done());
    const PRESOriginalWriterInfo third = identityOf(rel, 3);
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_forceWaitForAcknowledgementsTrigger(rel, &third, worker));
    stillBlocked();
    EXPECT_FALSE(one->done());
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_forceWaitForAcknowledgementsTrigger(rel, &second, worker));
    EXPECT_EQ(PRES_RETCODE_OK, one->result());
}

/* Two reliable writers and a best-effort one: the publisher wait ends
 * when the second reliable writer's registration fires. */
TEST_F(PsWriterAckWait, PublisherWaitEndsWithItsLastReliableWriter)
{
    PRESPsWriter *first = reliableWriter(0x2002u);
    PRESPsWriter *second = reliableWriter(0x3002u);
    PRESPsWriter *be = enabledWriter(0x1002u, false);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_NE(nullptr, be);
    ASSERT_NO_FATAL_FAILURE(subscribe(first, true));
    ASSERT_NO_FATAL_FAILURE(matchLosingAcks(second, &received[0]));
    ASSERT_EQ(1, write(first, 1));
    ASSERT_EQ(1, write(second, 1));
    ASSERT_EQ(1, write(be, 1));
    PRESPsWriterGroup *group = publisher();
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, PRESPsWriterGroup_waitForAcknowledgments(group, &kZero, worker));

    auto waiter = waitOn([group](REDAWorker *w) {
        return PRESPsWriterGroup_waitForAcknowledgments(group, &kLong, w);
    });
    EXPECT_TRUE(eventually([&] { return registered(first) == 1 && registered(second) == 1; }));
    EXPECT_EQ(0, registered(be));
    EXPECT_EQ(PRES_RETCODE_OK,
              PRESPsWriter_forceWaitForAcknowledgementsTrigger(first, nullptr, worker));
    stillBlocked();
    EXPECT_FALSE(waiter->done());
    EXPECT_EQ(PRES_RETCODE_OK,
              PRESPsWriter_forceWaitForAcknowledgementsTrigger(second, nullptr, worker));
    EXPECT_EQ(PRES_RETCODE_OK, waiter->result());
    /* every registration and the node are gone */
    EXPECT_EQ(0, registered(first));
    EXPECT_EQ(0, registered(second));
}

/* Two publishers, each with a reliable writer whose acknowledgments are
 * lost, waited on at once from two threads, a fixed number of rounds
 * each: a publisher wait holds only its own publisher's area, while the
 * node every round takes and gives back is of a pool of the whole
 * service. Each round times out, every node is back in the pool and no
 * registration is left (ThreadSanitizer sees the pool's gets and
 * returns of both threads ordered). */
TEST_F(PsWriterAckWait, TwoPublishersWaitAtOnce)
{
    const Publisher *other = addPublisher(0x208u);
    ASSERT_NE(nullptr, other);
    PRESPsWriter *first = reliableWriter(0x2002u);
    PRESPsWriter *second = reliableWriter(0x3002u, false, other);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_NO_FATAL_FAILURE(subscribe(first, true));
    ASSERT_NO_FATAL_FAILURE(matchLosingAcks(second, &received[0]));
    ASSERT_EQ(1, write(first, 1));
    ASSERT_EQ(1, write(second, 1));
    PRESPsWriterGroup *groups[] = {publisher(), publisher(other)};
    ASSERT_NE(nullptr, groups[0]);
    ASSERT_NE(nullptr, groups[1]);
    ASSERT_NE(groups[0], groups[1]);
    REDAFastBufferPoolInfo before;
    REDAFastBufferPool_getInfo(service->writerGroupWaitForPool, &before);

    constexpr int kRounds = 200;
    std::atomic<int> started{0};
    auto rounds = [&started](PRESPsWriterGroup *group) {
        return [group, &started](REDAWorker *w) {
            ++started;
            while (started.load() < 2) std::this_thread::yield();
            int timedOut = 0;
            for (int i = 0; i < kRounds; ++i) {
                if (PRESPsWriterGroup_waitForAcknowledgments(group, &kZero, w) ==
                    PRES_RETCODE_TIMEOUT) {
                    ++timedOut;
                }
            }
            return timedOut;
        };
    };
    auto a = waitOn(rounds(groups[0]));
    auto b = waitOn(rounds(groups[1]));
    EXPECT_EQ(kRounds, a->result());
    EXPECT_EQ(kRounds, b->result());

    REDAFastBufferPoolInfo after;
    REDAFastBufferPool_getInfo(service->writerGroupWaitForPool, &after);
    EXPECT_EQ(before.inUseCount, after.inUseCount);
    for (PRESPsWriter *w : {first, second}) {
        withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
            EXPECT_EQ(0, REDAInlineList_getSize(&rw->ackWait.waiters));
        });
    }
}

/* The first wait of a worker for a writer's and for its publisher's
 * acknowledgments (two reliable writers whose acknowledgments are lost),
 * swept with allocation failures at every step of the waiting thread (the
 * worker's cursors and semaphore are made at their first use): a failed
 * wait returns an error with a line, leaves no registration with either
 * writer and the worker's exclusive areas as it found them; the same wait
 * on the same worker then times out as the complete run does. */
TEST_F(PsWriterAckWait, AllocationFailureSweepOfAWorkersFirstWait)
{
    PRESPsWriter *first = nullptr;
    PRESPsWriter *second = nullptr;
    PRESPsWriterGroup *group = nullptr;
    ASSERT_NO_FATAL_FAILURE(twoWritersLosingAcks(first, second, group));
    struct Case {
        const char *name;
        int (*wait)(PRESPsWriter *, PRESPsWriterGroup *, REDAWorker *);
    };
    const Case cases[] = {
        {"writer",
         [](PRESPsWriter *w, PRESPsWriterGroup *, REDAWorker *worker) {
             return PRESPsWriter_waitForAcknowledgments(w, &kZero, worker);
         }},
        {"publisher",
         [](PRESPsWriter *, PRESPsWriterGroup *g, REDAWorker *worker) {
             return PRESPsWriterGroup_waitForAcknowledgments(g, &kZero, worker);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (jixtest::AllocationFailureSweep sweep(c.name, 1000, jixtest::SweptThreads::Calling);
             sweep.next();) {
            REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
            ASSERT_NE(nullptr, fresh);
            jixtest::AreaEntries held(fresh);
            LogCapture log;
            sweep.arm();
            int rc = c.wait(first, group, fresh);
            if (!sweep.disarm()) {
                EXPECT_NE(PRES_RETCODE_OK, rc) << "step " << sweep.step();
                EXPECT_NE(PRES_RETCODE_TIMEOUT, rc) << "step " << sweep.step();
                EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
                EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
                EXPECT_EQ(0, registered(first)) << "step " << sweep.step();
                EXPECT_EQ(0, registered(second)) << "step " << sweep.step();
                rc = c.wait(first, group, fresh);
            }
            EXPECT_EQ(PRES_RETCODE_TIMEOUT, rc) << "step " << sweep.step();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            EXPECT_EQ(0, registered(first)) << "step " << sweep.step();
            EXPECT_EQ(0, registered(second)) << "step " << sweep.step();
            REDAWorkerFactory_destroyWorker(factory, fresh);
        }
    }
}

TEST_F(PsWriterAckWait, DisabledWriterAndMissingArguments)
{
    const REDAWeakReference wr = makeWriter(0x4002u, true);
    PRESPsWriter *disabled = nullptr;
    withWriter(wr, [&](PRESPsServiceWriterRW *rw) { disabled = &rw->writer; });
    ASSERT_NE(nullptr, disabled);
    LogCapture log;
    EXPECT_EQ(PRES_RETCODE_ERROR, PRESPsWriter_waitForAcknowledgments(disabled, &kZero, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR,
              PRESPsWriter_forceWaitForAcknowledgementsTrigger(disabled, nullptr, worker));
    EXPECT_TRUE(log.contains("already destroyed")) << log.text();
    EXPECT_EQ(PRES_RETCODE_ERROR, PRESPsWriter_waitForAcknowledgments(nullptr, &kZero, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, PRESPsWriterGroup_waitForAcknowledgments(nullptr, &kZero, worker));
}

/* The trailing-reader report over a match record of the writer (as
 * linking makes them) for the real reliable reader: named once the
 * writer keeps a sample the reader's statistics show it stuck at;
 * nothing without the remote-status bit; the two texts otherwise. */
TEST_F(PsWriterAckWait, TrailingReaderReport)
{
    PRESPsWriter *rel = reliableWriter(0x2002u);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(subscribe(rel, true));
    auto report = [&](bool remoteOnly) {
        int32_t n = -1;
        withWriter(rel->selfWR, [&](PRESPsServiceWriterRW *rw) {
            n = remoteOnly ? PRESPsReaderWriter_logTrailingReaderRemote(service, rw, worker)
                           : PRESPsReaderWriter_logTrailingReader(service, rw, worker);
        });
        return n;
    };
    {
        LogCapture log;
        EXPECT_EQ(0, report(false));
        EXPECT_TRUE(log.contains("no matched readers found")) << log.text();
    }
    REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_NO_FATAL_FAILURE(addMatchRecord(rel, &matchWR));
    {
        LogCapture log;
        EXPECT_EQ(0, report(false)); /* nothing kept yet */
        EXPECT_TRUE(log.contains("unable to find trailing reader causing writer timeout"))
            << log.text();
    }
    for (uint32_t v = 1; v <= 2; ++v) ASSERT_EQ(1, write(rel, v));
    {
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> errorsOnly{0xFFFF, 0x1};
        LogCapture log;
        EXPECT_EQ(0, report(true));
        EXPECT_EQ("", log.text());
    }
    {
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> remote{0xFFFF, 0x9};
        LogCapture log;
        EXPECT_EQ(1, report(true));
        /* the writer status report for it; the fixture's reader has no
         * record among the service's remote readers, which ends the
         * report after the writer's part */
        std::string printed;
        for (const std::string &t : log.debugLines()) printed += t;
        EXPECT_EQ("PRESPsService_logWriterStatusInfo:Timeout due to remote reader\n"
                  "\tLocal writer: (0X7F000001,0X51,0X61,0X2002)\n"
                  "\tWriter's first available sequence number: 1\n"
                  "\tWriter's unacknowledged sample count: 2\n",
                  printed);
        EXPECT_TRUE(log.contains("!goto key pres psRemoteReader")) << log.text();
    }
    removeMatchRecord(matchWR);
}

/* A writer destroyed while threads wait for its acknowledgments (with
 * no reader to give them): its own wait ends at once with ERROR, not at
 * its time limit, and a publisher wait no longer waits for it, ending OK
 * when the writer left signals. */
TEST_F(PsWriterAckWait, AWriterDestroyedMeanwhileEndsItsWaitsAtOnce)
{
    PRESPsWriter *first = nullptr;
    PRESPsWriter *second = nullptr;
    PRESPsWriterGroup *group = nullptr;
    ASSERT_NO_FATAL_FAILURE(twoWritersLosingAcks(first, second, group));
    auto own = waitOn(
        [second](REDAWorker *w) { return PRESPsWriter_waitForAcknowledgments(second, &kLong, w); });
    auto all = waitOn([group](REDAWorker *w) {
        return PRESPsWriterGroup_waitForAcknowledgments(group, &kLong, w);
    });
    EXPECT_TRUE(eventually([&] { return registered(first) == 1 && registered(second) == 2; }));
    stillBlocked();
    EXPECT_FALSE(own->done());
    EXPECT_FALSE(all->done());

    ASSERT_EQ(1, destroyThroughService(second));
    EXPECT_TRUE(eventually([&] { return own->done(); }, milliseconds(2000)));
    EXPECT_EQ(PRES_RETCODE_ERROR, own->result());
    EXPECT_LT(own->elapsed(), std::chrono::seconds(10));
    stillBlocked();
    EXPECT_FALSE(all->done());
    EXPECT_EQ(PRES_RETCODE_OK,
              PRESPsWriter_forceWaitForAcknowledgementsTrigger(first, nullptr, worker));
    EXPECT_TRUE(eventually([&] { return all->done(); }, milliseconds(2000)));
    EXPECT_EQ(PRES_RETCODE_OK, all->result());
    EXPECT_EQ(0, registered(first));
}

/* The same wait when the publisher's writers all go at once (the
 * publisher's destruction of its endpoints, as delete_contained_entities
 * asks): the publisher wait ends with its last writer, and the thread
 * that destroyed them holds no area afterwards. The writers' teardown
 * wakes the wait through the publisher's record; had it used the cursor
 * the destruction holds on the publishers' table, that cursor's table
 * lock would never be left and the next operation needing the table area
 * on another thread would wait for good. */
TEST_F(PsWriterAckWait, AllThePublishersWritersDestroyedAtOnceEndItsWait)
{
    PRESPsWriter *first = nullptr;
    PRESPsWriter *second = nullptr;
    PRESPsWriterGroup *group = nullptr;
    ASSERT_NO_FATAL_FAILURE(twoWritersLosingAcks(first, second, group));
    auto all = waitOn([group](REDAWorker *w) {
        return PRESPsWriterGroup_waitForAcknowledgments(group, &kLong, w);
    });
    EXPECT_TRUE(eventually([&] { return registered(first) == 1 && registered(second) == 1; }));
    stillBlocked();
    EXPECT_FALSE(all->done());

    const REDAWeakReference writersWR[2] = {first->selfWR, second->selfWR};
    ASSERT_TRUE(makeDestroyable(first));
    ASSERT_TRUE(makeDestroyable(second));
    jixtest::AreaEntries held(worker);
    int reason = 0;
    const int destroyed = PRESPsService_destroyAllLocalEndpointsInGroup(
        &service->base, &reason, reinterpret_cast<PRESGroup *>(group), worker);
    EXPECT_TRUE(held.unchanged()) << "areas held: " << held.now();
    ASSERT_EQ(1, destroyed);
    for (const REDAWeakReference &wr : writersWR) forgetWriter(wr);
    EXPECT_TRUE(eventually([&] { return all->done(); }, milliseconds(2000)));
    EXPECT_LT(all->elapsed(), std::chrono::seconds(10));

    /* another thread takes the table area again */
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
    ASSERT_NE(nullptr, other);
    std::atomic<bool> entered{false};
    std::thread t([&] {
        if (REDAWorker_enterExclusiveArea(other, nullptr, service->tableEA)) {
            entered = true;
            REDAWorker_leaveExclusiveArea(other, nullptr, service->tableEA);
        }
    });
    const bool took = eventually([&] { return entered.load(); }, milliseconds(2000));
    if (!took) {
        /* give the thread its area, so it ends */
        while (__atomic_load_n(&service->tableEA->owner, __ATOMIC_ACQUIRE) == worker &&
               REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA)) {
        }
    }
    t.join();
    REDAWorkerFactory_destroyWorker(factory, other);
    EXPECT_TRUE(took) << "the table area stayed held";
}

/* A write waiting for room in a full KEEP_ALL history (its reader's
 * acknowledgments lost, max_blocking_time 20 s) when its writer is
 * destroyed: it ends at once and fails, not at its time limit. */
TEST_F(PsWriterAckWait, AWriteWaitingForRoomEndsAtOnceWhenTheWriterIsDestroyed)
{
    PRESPsWriter *rel = enabledWriter(0x2002u, true, [](PRESPsServiceWriterRW *rw) {
        keepAllWithQuickHeartbeats(rw);
        rw->qos.resourceLimits.maxSamples = 2;
        rw->qos.maxBlockingTime = kLong;
    });
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(subscribe(rel, true));
    ASSERT_EQ(1, write(rel, 1));
    ASSERT_EQ(1, write(rel, 2));
    std::atomic<int32_t> reason{0};
    auto blocked = waitOn([rel, &reason](REDAWorker *w) {
        int32_t r = 0;
        uint32_t value = 3;
        const int ok =
            PRESPsWriter_writeInternal(rel, &r, -1, nullptr, nullptr, &value, nullptr, w);
        reason = r;
        return ok;
    });
    stillBlocked();
    EXPECT_FALSE(blocked->done());
    LogCapture log;
    ASSERT_EQ(1, destroyThroughService(rel));
    EXPECT_TRUE(eventually([&] { return blocked->done(); }, milliseconds(2000)));
    EXPECT_EQ(0, blocked->result());
    EXPECT_EQ(PRES_RETCODE_ERROR, reason.load());
    EXPECT_LT(blocked->elapsed(), std::chrono::seconds(10));
    EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
}

/* Samples whose lifespan ends before their reader acknowledges them (its
 * acknowledgments lost, and never given up on) leave the history and its
 * counts: the waits over the writer and over its publisher end OK then,
 * not at their time limit, and the reliable writer cache status counts
 * nothing unacknowledged, its queue reported empty once. The samples go
 * at a heartbeat of the writer, or, with heartbeats too rare for that,
 * at the service's cleanup pass. */
class PsWriterAckWaitLifespan : public PsWriterAckWait {
protected:
    enum Pruning { AT_A_HEARTBEAT, AT_THE_CLEANUP_PASS, AT_A_TOPIC_QUERY_PASS };

    /* Starts a query for every sample from the subscription side's reader,
     * as its reception does, with the writer's record open. */
    void beginQuery(PRESPsWriter *writer)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESTest_openRecord(
            service->writerCursor[0], &writer->selfWR, "pres psWriter", &c, worker));
        ASSERT_NE(nullptr, rw);
        REDAExclusiveArea *area = REDACursor_getRecordEAFnc(c);
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        const MIGRtpsGuid query = {0x51, 0x52, 0x53, 1};
        const MIGRtpsGuid reader = {kReaderHost, 0x20, 0x30, kReaderOid};
        PRESInstanceHandle request = {};
        request.keyHash[15] = 1;
        request.length = 16;
        request.isValid = 1;
        int reason = 0;
        EXPECT_EQ(1, PRESPsWriter_beginTopicQueryPublication(service, c, rw, &reason, &selection,
                                                             &query, &reader, &request, worker))
            << reason;
        REDAWorker_leaveExclusiveArea(worker, nullptr, area);
        REDACursor_finish(c);
    }

    void expireAndWait(Pruning pruning)
    {
        const bool cleanupPass = pruning == AT_THE_CLEANUP_PASS;
        g_rareHeartbeats = pruning != AT_A_HEARTBEAT;
        g_topicQueries = pruning == AT_A_TOPIC_QUERY_PASS;
        PRESPsWriter *rel = enabledWriter(0x2002u, true, [](PRESPsServiceWriterRW *rw) {
            keepAllWithQuickHeartbeats(rw);
            rw->qos.lifespan = millis(300);
            rw->qos.reliableSettings.maxHeartbeatRetries = -1;
            if (g_rareHeartbeats) {
                const JIXNtpTime rare = {30, 0};
                rw->qos.reliableSettings.heartbeatPeriod = rare;
                rw->qos.reliableSettings.fastHeartbeatPeriod = rare;
                rw->qos.reliableSettings.lateJoinerHeartbeatPeriod = rare;
            }
            if (g_topicQueries) {
                rw->qos.topicQueryDispatch.enable = 1;
                rw->qos.topicQueryDispatch.publicationPeriod = {3600, 0};
                rw->qos.topicQueryDispatch.samplesPerPeriod = -1;
                rw->qos.durability.kind = 1; /* TRANSIENT_LOCAL */
            }
        });
        ASSERT_NE(nullptr, rel);
        ASSERT_NO_FATAL_FAILURE(subscribe(rel, true));
        ASSERT_EQ(1, write(rel, 1));
        ASSERT_EQ(1, write(rel, 2));
        PRESPsWriterGroup *group = publisher();
        ASSERT_NE(nullptr, group);
        const JIXNtpTime timeout = {10, 0};
        auto own = waitOn([rel, timeout](REDAWorker *w) {
            return PRESPsWriter_waitForAcknowledgments(rel, &timeout, w);
        });
        auto all = waitOn([group, timeout](REDAWorker *w) {
            return PRESPsWriterGroup_waitForAcknowledgments(group, &timeout, w);
        });
        EXPECT_TRUE(eventually([&] { return registered(rel) == 2; }));
        if (cleanupPass) {
            std::this_thread::sleep_for(milliseconds(400)); /* past the lifespan */
            EXPECT_FALSE(own->done());
            PRESPsService_cleanup(service, worker);
        }
        if (pruning == AT_A_TOPIC_QUERY_PASS) {
            std::this_thread::sleep_for(milliseconds(400)); /* past the lifespan */
            EXPECT_FALSE(own->done());
            ASSERT_NO_FATAL_FAILURE(beginQuery(rel));
            /* the pass pruned them: nothing is left for a later one */
            EXPECT_TRUE(eventually([&] { return own->done(); }, milliseconds(3000)));
            PRESPsService_cleanup(service, worker);
        }
        EXPECT_EQ(PRES_RETCODE_OK, own->result());
        EXPECT_EQ(PRES_RETCODE_OK, all->result());
        EXPECT_LT(own->elapsed(), std::chrono::seconds(8));
        EXPECT_LT(all->elapsed(), std::chrono::seconds(8));
        withWriter(rel->selfWR, [&](PRESPsServiceWriterRW *rw) {
            const PRESReliableWriterCacheChangedStatus &s = rw->statuses.reliableWriterCacheChanged;
            EXPECT_EQ(0, s.unacknowledgedSampleCount);
            EXPECT_EQ(2, s.unacknowledgedSampleCountPeak);
            EXPECT_EQ(1, s.events[PRES_RELIABLE_CACHE_EVENT_EMPTY].totalCount);
            EXPECT_EQ(0, REDAInlineList_getSize(&rw->ackWait.waiters));
        });
    }
    static inline bool g_rareHeartbeats = false;
    static inline bool g_topicQueries = false;
};

TEST_F(PsWriterAckWaitLifespan, SamplesExpiredAtAHeartbeatEndTheWaits)
{
    expireAndWait(AT_A_HEARTBEAT);
}

TEST_F(PsWriterAckWaitLifespan, SamplesExpiredAtTheCleanupPassEndTheWaits)
{
    expireAndWait(AT_THE_CLEANUP_PASS);
}

TEST_F(PsWriterAckWaitLifespan, SamplesExpiredAtATopicQueryPassEndTheWaits)
{
    expireAndWait(AT_A_TOPIC_QUERY_PASS);
}

/* A change that gives up waiting for room names the reader holding its
 * writer back (the trailing-reader report, with the remote-status bit
 * on): a write whose max_blocking_time ran out, one with none, a batched
 * write with none, and a flush that may not block. Each writer keeps
 * two samples (two batches of two when batching, the second one's flush
 * left pending) and its one reader's acknowledgments are lost. */
struct GiveUp {
    const char *name;
    bool batching;
    int blockMs; /* max_blocking_time */
    /* the change that finds no room, after two that fit */
    int (*change)(PRESPsWriter *writer, int32_t *reason, REDAWorker *worker);
};

int writeThree(PRESPsWriter *w, int32_t *reason, REDAWorker *worker)
{
    uint32_t value = 3;
    return PRESPsWriter_writeInternal(w, reason, -1, nullptr, nullptr, &value, nullptr, worker);
}
int batchFive(PRESPsWriter *w, int32_t *reason, REDAWorker *worker)
{
    uint32_t value = 5;
    return PRESPsWriter_writeBatchInternal(w, reason, PRES_PS_WRITER_BATCH_WRITE, -1, nullptr,
                                           nullptr, &value, nullptr, nullptr, worker);
}
/* the second batch's flush, left pending by its last write */
int flushWithoutBlocking(PRESPsWriter *w, int32_t *reason, REDAWorker *worker)
{
    return PRESPsWriter_flushBatchInternal(w, reason, 0, worker);
}

const GiveUp kGiveUps[] = {
    {"WriteTimedOut", false, 200, writeThree},
    {"WriteWithoutBlocking", false, 0, writeThree},
    {"BatchedWriteWithoutBlocking", true, 0, batchFive},
    {"FlushThatMayNotBlock", true, 200, flushWithoutBlocking},
};

int g_blockMs = 0;
bool g_batching = false;

class PsWriterAckWaitGiveUp : public PsWriterAckWait,
                              public ::testing::WithParamInterface<GiveUp> {};

TEST_P(PsWriterAckWaitGiveUp, NamesTheTrailingReader)
{
    const GiveUp &c = GetParam();
    g_blockMs = c.blockMs;
    g_batching = c.batching;
    PRESPsWriter *rel = enabledWriter(0x2002u, true, [](PRESPsServiceWriterRW *rw) {
        keepAllWithQuickHeartbeats(rw);
        rw->qos.resourceLimits.maxSamples = 2;
        rw->qos.resourceLimits.maxSamplesPerInstance = 2;
        rw->qos.maxBlockingTime = millis(g_blockMs);
        if (g_batching) batchesFlushedOnDemand(rw, 2);
    });
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(subscribe(rel, true));
    REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_NO_FATAL_FAILURE(addMatchRecord(rel, &matchWR));
    for (uint32_t v = 1; v <= (c.batching ? 4u : 2u); ++v) {
        int32_t reason = 0;
        const int ok = c.batching ? PRESPsWriter_writeBatchInternal(
                                        rel, &reason, PRES_PS_WRITER_BATCH_WRITE, -1, nullptr,
                                        nullptr, &v, nullptr, nullptr, worker)
                                  : write(rel, v, &reason);
        ASSERT_EQ(1, ok) << v;
    }
    std::string printed;
    int32_t reason = 0;
    int result = -1;
    {
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> remote{0xFFFF, 0x9};
        LogCapture log;
        result = c.change(rel, &reason, worker);
        for (const std::string &t : log.debugLines()) printed += t;
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason);
    const std::string header =
        "PRESPsService_logWriterStatusInfo:Timeout due to remote reader\n"
        "\tLocal writer: (0X7F000001,0X51,0X61,0X2002)\n";
    EXPECT_EQ(0u, printed.find(header)) << printed;
    EXPECT_EQ(std::string::npos, printed.find(header, 1)) << "named once: " << printed;
    /* without the bit nothing is reported */
    {
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> errorsOnly{0xFFFF, 0x1};
        LogCapture log;
        EXPECT_EQ(0, c.change(rel, &reason, worker));
        EXPECT_EQ(std::string::npos, log.text().find("Timeout due to remote reader")) << log.text();
    }
    removeMatchRecord(matchWR);
}

INSTANTIATE_TEST_SUITE_P(Changes, PsWriterAckWaitGiveUp, ::testing::ValuesIn(kGiveUps),
                         [](const ::testing::TestParamInfo<GiveUp> &info) {
                             return std::string(info.param.name);
                         });

/* A write blocked on a full send window (two samples, the reader's
 * acknowledgments lost, never given up on) goes on as soon as the reliable
 * writer widens the window, to four or to no limit at all, instead of at
 * the end of its max_blocking_time. */
TEST_F(PsWriterAckWait, AWriteBlockedOnAFullSendWindowGoesOnWhenTheWindowGrows)
{
    const uint32_t oids[2] = {0x2002u, 0x3002u};
    const int32_t wider[2] = {4, -1};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(wider[i]);
        PRESPsWriter *rel = enabledWriter(oids[i], true, [](PRESPsServiceWriterRW *rw) {
            keepAllWithQuickHeartbeats(rw);
            rw->qos.reliableSettings.minSendWindowSize = 2;
            rw->qos.reliableSettings.maxSendWindowSize = 2;
            rw->qos.reliableSettings.maxHeartbeatRetries = -1;
            rw->qos.maxBlockingTime = kLong;
        });
        ASSERT_NE(nullptr, rel);
        if (i == 0) {
            ASSERT_NO_FATAL_FAILURE(subscribe(rel, true));
        } else {
            ASSERT_NO_FATAL_FAILURE(matchLosingAcks(rel, &received[0]));
        }
        ASSERT_EQ(1, write(rel, 1));
        ASSERT_EQ(1, write(rel, 2));
        auto blocked = waitOn([rel](REDAWorker *w) {
            int32_t reason = 0;
            uint32_t value = 3;
            return PRESPsWriter_writeInternal(rel, &reason, -1, nullptr, nullptr, &value, nullptr,
                                              w);
        });
        stillBlocked();
        EXPECT_FALSE(blocked->done()) << "the window holds two";
        /* what the reliable writer's send-window event reports */
        COMMENDWriterHandle session0;
        std::memset(&session0, 0, sizeof session0);
        std::memcpy(session0.word, &rel->selfWR, sizeof rel->selfWR);
        const COMMENDWriterSampleListener *l = &service->commendListeners.writerSampleListener;
        int32_t perHeartbeat = 0;
        EXPECT_EQ(1, l->onSendWindowChange(l, &session0, &perHeartbeat, wider[i], worker));
        EXPECT_TRUE(eventually([&] { return blocked->done(); }, milliseconds(3000)));
        EXPECT_EQ(1, blocked->result());
        EXPECT_LT(blocked->elapsed(), std::chrono::seconds(10));
    }
}
