/* Blocking writers with real threads: a writer record with a real history
 * driver (in-memory history), the service's "pres semaphore" table and the
 * per-worker semaphores; the waiting thread is the test's, the thread that
 * makes room another one with its own worker, which serves the driver's
 * unblock requests under the publisher's area as the history does. Also
 * the auto-throttle spin's rules. */
#include "PsServiceTestSupport.h"
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceSemaphore.h"

#include "platform/MonotonicClock.h"
#include "platform/SemaphoreTestSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

JIXNtpTime milliseconds(int ms)
{
    return {ms / 1000, JIXNtpTime_fracFromNanosec(static_cast<uint32_t>(ms % 1000) * 1000000u)};
}

class PsWriterBlockTest : public PsServiceFixture {
protected:
    void configure(PRESPsServiceProperty *p) override
    {
        clock = JIXMonotonicClock_new();
        p->clock = clock;
    }

    void SetUp() override
    {
        PsServiceFixture::SetUp();
        ASSERT_NE(nullptr, stand.create());
        publisher = makeWriterGroup(0x100);
        ASSERT_NE(nullptr, publisher);
        writer = makeWriter(publisher, 0x102);
        ASSERT_NE(nullptr, writer);
        withRecord<PRESPsServiceWriterRW>(service->writerCursor[0], writer->selfWR,
                                          [&](PRESPsServiceWriterRW *rw) {
                                              rw->historyDriver = stand.driver;
                                              rw->qos.maxBlockingTime = milliseconds(100);
                                          });
    }

    void TearDown() override
    {
        PsServiceFixture::TearDown();
        JIXMonotonicClock_delete(clock);
    }

    JIXNtpTime now()
    {
        JIXNtpTime t;
        clock->getTime(clock, &t);
        return t;
    }

    void setMaxBlockingTime(const JIXNtpTime &t)
    {
        withRecord<PRESPsServiceWriterRW>(service->writerCursor[0], writer->selfWR,
                                          [&](PRESPsServiceWriterRW *rw) {
                                              rw->qos.maxBlockingTime = t;
                                          });
    }

    int pendingRequests() { return REDAInlineList_getSize(&stand.driver->unblockRequests); }

    /* One write that finds the history full each time: obtains the
     * semaphore, blocks until blockWriter ends it or retries times retries
     * happened, returns the semaphore. Returns: the last blockWriter result. */
    struct Write {
        int result = -1;
        int retries = 0;
        int32_t failReason = PRES_RETCODE_ERROR;
        std::chrono::milliseconds took{0};
    };
    Write write(int maxRetries, JIXOsapiSemaphore **semaphoreOut = nullptr)
    {
        Write w;
        const auto begun = Clock::now();
        const JIXNtpTime start = now();
        REDACursor *stack[4] = {};
        int count = 0;
        REDACursor *semaphoreCursor = nullptr;
        REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
        JIXOsapiSemaphore *semaphore = nullptr;
        REDACursor *writerCursor = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            openRecord(service->writerCursor[0], writer->selfWR, &writerCursor));
        EXPECT_NE(nullptr, rw);
        if (rw == nullptr) return w;
        stack[count++] = writerCursor;
        semaphore = PRESPsReaderWriter_obtainSemaphore(service, &semaphoreCursor, &reference,
                                                       stack, &count, worker);
        EXPECT_NE(nullptr, semaphore);
        if (semaphoreOut != nullptr) *semaphoreOut = semaphore;
        if (semaphore != nullptr) {
            EXPECT_EQ(2, count); /* the writer's, then the semaphore's */
            for (;;) {
                w.result = PRESPsReaderWriter_blockWriter(service, &w.failReason, writerCursor, rw,
                                                          semaphore, &reference, &start, nullptr,
                                                          worker);
                if (w.result == 0 || w.retries == maxRetries) break;
                ++w.retries;
            }
            EXPECT_EQ(1, PRESPsReaderWriter_returnSemaphore(service, semaphore, semaphoreCursor,
                                                            worker));
        }
        for (int i = count - 1; i >= 0; --i) REDACursor_finish(stack[i]);
        w.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
        return w;
    }

    /* Runs action on a thread of its own worker once some thread waits on
     * the semaphore the test thread will obtain (the worker's, made now). */
    JIXOsapiSemaphore *ownSemaphore()
    {
        return static_cast<JIXOsapiSemaphore *>(
            REDAWorker_assertObject(worker, service->blocking.semaphorePerWorker));
    }
    template <typename Action>
    std::thread whenWaiting(JIXOsapiSemaphore *semaphore, Action action)
    {
        return std::thread([this, semaphore, action] {
            REDAWorker *other = REDAWorkerFactory_createWorker(factory, "giver");
            const auto end = Clock::now() + jixtest::scaled(std::chrono::milliseconds(10000));
            while (JIXOsapiSemaphoreTestSupport_getWaiterCount(semaphore) == 0 &&
                   Clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            action(other);
            REDAWorkerFactory_destroyWorker(factory, other);
        });
    }
    /* What the history does when it gains room, on worker w. */
    void makeRoom(REDAWorker *w, int32_t stateBefore = PRES_PS_ENTITY_STATE_ENABLED)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &writer->selfWR, "pres psWriter", &c, w));
        ASSERT_NE(nullptr, rw);
        rw->writer.state = stateBefore;
        PRESWriterHistoryDriver_serviceUnblockRequests(rw->historyDriver, w);
        REDACursor_finish(c);
    }

    JIXClock *clock = nullptr;
    whdtest::Stand stand{false};
    PRESPsWriterGroup *publisher = nullptr;
    PRESPsWriter *writer = nullptr;
};

TEST_F(PsWriterBlockTest, ZeroMaxBlockingTimeFailsAtOnceWithTimeout)
{
    setMaxBlockingTime({0, 0});
    const int32_t savedMask = PRESLog_g_instrumentationMask;
    PRESLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN;
    LogCapture log;
    const Write w = write(5);
    PRESLog_g_instrumentationMask = savedMask;
    EXPECT_EQ(0, w.result);
    EXPECT_EQ(0, w.retries);
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, w.failReason);
    EXPECT_EQ(0x20d100a, w.failReason);
    EXPECT_LT(w.took, jixtest::scaled(std::chrono::milliseconds(50)));
    EXPECT_TRUE(log.contains("max blocking time expired")) << log.text();
    EXPECT_EQ(0, pendingRequests());
}

TEST_F(PsWriterBlockTest, BudgetRunsFromTheWriteStartAndEndsNoEarlier)
{
    setMaxBlockingTime(milliseconds(200));
    const Write w = write(100);
    EXPECT_EQ(0, w.result);
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, w.failReason);
    EXPECT_GE(w.took, std::chrono::milliseconds(200));
    /* One wait of the whole budget, then the retry finds the time up: the
     * budget is the write's, not each block's. */
    EXPECT_GE(w.retries, 1);
    EXPECT_LE(w.retries, 3);
    EXPECT_EQ(0, pendingRequests());
}

TEST_F(PsWriterBlockTest, ReadersWithoutPositiveAcksAndNothingToReclaimStillWaitTheBudget)
{
    /* The history has no sample whose keep duration could end first: the
     * reclaim time is infinite and the wait is the ordinary one. */
    withRecord<PRESPsServiceWriterRW>(service->writerCursor[0], writer->selfWR,
                                      [&](PRESPsServiceWriterRW *rw) {
                                          rw->qos.maxBlockingTime = milliseconds(100);
                                          rw->blocking.disabledPositiveAckReaderCount = 1;
                                          rw->blocking.disabledPositiveAckSpinWait = 1;
                                      });
    const Write w = write(0);
    EXPECT_EQ(1, w.result);
    EXPECT_GE(w.took, std::chrono::milliseconds(100));
}

/* The history's first non-reclaimable sample for the busy-wait cases:
 * its keep duration ends at g_reclaimAt on the service's clock. */
JIXNtpTime g_reclaimAt = {0, 0};
int reclaimableAtTheSetTime(VEXA_WriterHistory_Plugin *, REDASequenceNumber *sns,
                            JIXNtpTime *deadlines, void *, int32_t count, const int32_t *)
{
    for (int32_t i = 0; i < count; ++i) {
        sns[i] = {0, 1};
        deadlines[i] = g_reclaimAt;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* A writer that busy-waits for a sample's keep duration keeps to its
 * blocking budget: the wait ends at the keep duration's end or at the
 * budget's, whichever comes first. */
TEST_F(PsWriterBlockTest, ABusyWaitForTheKeepDurationEndsWithTheBudget)
{
    struct Case {
        const char *name;
        int reclaimMs;  /* from the write's start */
        int budgetMs;   /* max_blocking_time */
        int result;     /* of the last blockWriter */
        int atLeastMs;  /* the write took at least */
        int lessThanMs; /* and less than */
    };
    const Case cases[] = {
        {"keep duration ends within the budget: one spin, then the retry", 100, 1000, 1, 100, 900},
        {"keep duration ends after the budget: the budget ends the write", 15000, 100, 0, 100,
         2000},
    };
    stand.plugin->getFirstNonReclaimableSn = reclaimableAtTheSetTime;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withRecord<PRESPsServiceWriterRW>(service->writerCursor[0], writer->selfWR,
                                          [&](PRESPsServiceWriterRW *rw) {
                                              rw->qos.maxBlockingTime = milliseconds(c.budgetMs);
                                              rw->blocking.disabledPositiveAckReaderCount = 1;
                                              rw->blocking.disabledPositiveAckSpinWait = 1;
                                          });
        g_reclaimAt = JIXNtpTime_addSaturating(now(), milliseconds(c.reclaimMs));
        const Write w = write(c.result == 1 ? 0 : 5);
        EXPECT_EQ(c.result, w.result);
        if (c.result == 0) {
            EXPECT_EQ(PRES_RETCODE_TIMEOUT, w.failReason);
        }
        EXPECT_GE(w.took, std::chrono::milliseconds(c.atLeastMs));
        EXPECT_LT(w.took, jixtest::scaled(std::chrono::milliseconds(c.lessThanMs)))
            << w.took.count() << " ms";
        EXPECT_EQ(0, pendingRequests());
    }
}

TEST_F(PsWriterBlockTest, AGiveFromAnotherThreadWakesTheWriter)
{
    setMaxBlockingTime({JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE});
    JIXOsapiSemaphore *mine = ownSemaphore();
    std::thread giver = whenWaiting(mine, [&](REDAWorker *w) { makeRoom(w); });
    JIXOsapiSemaphore *used = nullptr;
    const Write w = write(0, &used);
    giver.join();
    EXPECT_EQ(mine, used);
    EXPECT_EQ(1, w.result);
    EXPECT_EQ(PRES_RETCODE_ERROR, w.failReason);
    EXPECT_EQ(0, pendingRequests());
    /* The record went with the write. */
    REDACursor *c = PRESTest_startCursor(service->blocking.semaphoreCursor[0], "t", worker);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0, REDACursor_getTableRecordCountFnc(c));
    REDACursor_finish(c);
}

TEST_F(PsWriterBlockTest, AWriterDestroyedMeanwhileEndsTheWrite)
{
    setMaxBlockingTime({JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE});
    std::thread destroyer = whenWaiting(
        ownSemaphore(), [&](REDAWorker *w) { makeRoom(w, PRES_PS_ENTITY_STATE_DESTROYED); });
    LogCapture log;
    const Write w = write(5);
    destroyer.join();
    EXPECT_EQ(0, w.result);
    EXPECT_EQ(PRES_RETCODE_ERROR, w.failReason); /* as the caller set it */
    EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
}

TEST_F(PsWriterBlockTest, ALateGiveIsDrainedAndDoesNotEndTheNextWait)
{
    /* The giver holds the publisher's area past the writer's time-out and
     * gives before the woken writer can withdraw its request. */
    setMaxBlockingTime(milliseconds(100));
    std::thread giver = whenWaiting(ownSemaphore(), [&](REDAWorker *w) {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &writer->selfWR, "pres psWriter", &c, w));
        ASSERT_NE(nullptr, rw);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PRESWriterHistoryDriver_serviceUnblockRequests(rw->historyDriver, w);
        REDACursor_finish(c);
    });
    JIXOsapiSemaphore *semaphore = nullptr;
    const Write first = write(0, &semaphore);
    giver.join();
    EXPECT_EQ(1, first.result);
    EXPECT_GE(first.took, std::chrono::milliseconds(300));
    const JIXNtpTime zero = {0, 0};
    EXPECT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT, JIXOsapiSemaphore_take(semaphore, &zero));
    /* And the next write waits its whole budget again. */
    const Write second = write(0);
    EXPECT_EQ(1, second.result);
    EXPECT_GE(second.took, std::chrono::milliseconds(100));
}

TEST_F(PsWriterBlockTest, EachThreadBlocksOnItsOwnSemaphoreAndAGoneRecordIsOnlyWarned)
{
    JIXOsapiSemaphore *mine = ownSemaphore();
    JIXOsapiSemaphore *theirs = nullptr;
    REDAWeakReference theirReference = REDA_WEAK_REFERENCE_INVALID;
    std::thread other([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "other");
        REDACursor *stack[1] = {};
        int count = 0;
        REDACursor *cursor = nullptr;
        theirs = PRESPsReaderWriter_obtainSemaphore(service, &cursor, &theirReference, stack,
                                                    &count, w);
        ASSERT_NE(nullptr, theirs);
        EXPECT_EQ(1, count);
        EXPECT_EQ(1, PRESPsReaderWriter_returnSemaphore(service, theirs, cursor, w));
        REDACursor_finish(cursor);
        REDAWorkerFactory_destroyWorker(factory, w);
    });
    other.join();
    EXPECT_NE(nullptr, mine);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(mine, ownSemaphore());

    /* A request naming a record that went: a warning, no give. */
    const int32_t savedMask = PRESLog_g_instrumentationMask;
    PRESLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN;
    LogCapture log;
    uint8_t parameter[32] = {};
    std::memcpy(parameter, &theirReference, sizeof theirReference);
    PRESService_unblockWriter(&service->blocking.unblockListener, parameter, worker);
    PRESLog_g_instrumentationMask = savedMask;
    EXPECT_TRUE(log.contains("!goto WR pres semaphore")) << log.text();
}

/* The first block of a worker, swept with allocation failures at every
 * step of the blocking thread (the worker's semaphore-table cursor and
 * semaphore are made at their first use; its writer cursor, which the
 * write road brings, before): obtaining the semaphore, one block of the
 * whole budget and the semaphore's return. A failed run leaves no
 * semaphore record and no unblock request behind, and the worker's
 * exclusive areas as it found them once its cursors are finished; the
 * same block on the same worker then waits out its budget as the complete
 * run does. */
TEST_F(PsWriterBlockTest, AllocationFailureSweepOfAWorkersFirstBlock)
{
    setMaxBlockingTime(milliseconds(20));
    auto records = [&] {
        REDACursor *c = PRESTest_startCursor(service->blocking.semaphoreCursor[0], "t", worker);
        EXPECT_NE(nullptr, c);
        if (c == nullptr) return -1;
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    };
    /* Returns: the block's result, 0 without a semaphore, or -1 when the
     * semaphore went back wrongly. */
    auto block = [&](REDAWorker *w, bool *obtained) {
        REDACursor *stack[4] = {};
        int count = 0;
        REDACursor *writerCursor = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESTest_openRecord(
            service->writerCursor[0], &writer->selfWR, "pres psWriter", &writerCursor, w));
        EXPECT_NE(nullptr, rw);
        if (rw == nullptr) return 0;
        stack[count++] = writerCursor;
        REDACursor *semaphoreCursor = nullptr;
        REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
        const JIXNtpTime start = now();
        JIXOsapiSemaphore *semaphore = PRESPsReaderWriter_obtainSemaphore(
            service, &semaphoreCursor, &reference, stack, &count, w);
        *obtained = semaphore != nullptr;
        int result = 0;
        if (semaphore != nullptr) {
            int32_t reason = PRES_RETCODE_ERROR;
            result = PRESPsReaderWriter_blockWriter(service, &reason, writerCursor, rw, semaphore,
                                                    &reference, &start, nullptr, w);
            if (!PRESPsReaderWriter_returnSemaphore(service, semaphore, semaphoreCursor, w)) {
                result = -1;
            }
        }
        for (int i = count - 1; i >= 0; --i) REDACursor_finish(stack[i]);
        return result;
    };
    for (jixtest::AllocationFailureSweep sweep("first block", 1000, jixtest::SweptThreads::Calling);
         sweep.next();) {
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
        ASSERT_NE(nullptr, fresh);
        {
            /* the writer's cursor of the worker, which the write road
             * brings to the block, is made before the sweep */
            REDACursor *c = nullptr;
            ASSERT_NE(nullptr, PRESTest_openRecord(service->writerCursor[0], &writer->selfWR,
                                                   "pres psWriter", &c, fresh));
            REDACursor_finish(c);
        }
        jixtest::AreaEntries held(fresh);
        bool obtained = false;
        LogCapture log;
        sweep.arm();
        int result = block(fresh, &obtained);
        if (!sweep.disarm()) {
            EXPECT_NE(-1, result) << "step " << sweep.step();
            if (result == 0) {
                EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
            }
            EXPECT_EQ(0, records()) << "step " << sweep.step();
            EXPECT_EQ(0, pendingRequests()) << "step " << sweep.step();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            result = block(fresh, &obtained);
        }
        EXPECT_TRUE(obtained) << "step " << sweep.step();
        EXPECT_EQ(1, result) << "step " << sweep.step(); /* a time-out: no error */
        EXPECT_EQ(0, records()) << "step " << sweep.step();
        EXPECT_EQ(0, pendingRequests()) << "step " << sweep.step();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        REDAWorkerFactory_destroyWorker(factory, fresh);
    }
}

/* ------------------------------------------------------------------------
 * The spin */

TEST(PsWriterSpinTest, MicrosecondsOfAFractionRoundByTheShiftFormula)
{
    EXPECT_EQ(1500000u, PRESPsWriter_microsecondsOf({1, 0x80000000u}));
    EXPECT_EQ(1000000u, PRESPsWriter_microsecondsOf({0, 0xFFFFFFFFu}));
    EXPECT_EQ(1u, PRESPsWriter_microsecondsOf({0, 4295}));
    EXPECT_EQ(0u, PRESPsWriter_microsecondsOf({0, 0}));
    EXPECT_EQ(250000u, PRESPsWriter_microsecondsOf({0, 0x40000000u}));
}

/* A writer record with nothing but the throttle defaults. */
PRESPsWriterThrottle &freshThrottle(PRESPsServiceWriterRW &rw)
{
    std::memset(&rw, 0, sizeof rw);
    PRESPsWriterThrottle_setDefault(&rw.blocking.throttle);
    return rw.blocking.throttle;
}

struct SpinCase {
    const char *name;
    uint32_t window;
    uint32_t unacknowledged;
    uint64_t spinBefore;
    uint64_t factor;
    uint64_t spinAfter;
};

TEST(PsWriterSpinTest, AdjustmentRules)
{
    const SpinCase cases[] = {
        {"window 0: no adjustment", 0, 1000, 50, 70, 50},
        {"above the high threshold: up by the increment", 100, 41, 50, 70, 55},
        {"at the high threshold: no change", 100, 40, 50, 70, 50},
        {"increase capped at the maximum", 100, 90, 998, 70, 1000},
        {"below the low threshold: times the factor", 100, 19, 100, 70, 70},
        {"factor 100: minus the decrement", 100, 0, 100, 100, 99},
        {"decrement not below 0", 100, 0, 0, 100, 0},
        {"between the thresholds: no change", 100, 30, 100, 70, 100},
        /* 32-bit products would wrap here and see a tiny threshold. */
        {"window x threshold in 64 bits", 0xFFFFFFFFu, 0xFFFFFFFFu / 3, 100, 70, 100},
    };
    for (const SpinCase &c : cases) {
        PRESPsServiceWriterRW rw;
        freshThrottle(rw).slowThroughputDetection = 0;
        rw.blocking.throttle.currentSpin = c.spinBefore;
        rw.blocking.throttle.decreaseFactor = c.factor;
        rw.blocking.sendWindowSize = c.window;
        const JIXNtpTime now = {10, 0};
        PRESPsWriter_spin(&rw, c.unacknowledged, 0, &now);
        EXPECT_EQ(c.spinAfter, rw.blocking.throttle.currentSpin) << c.name;
        EXPECT_EQ(1u, rw.blocking.throttle.writeCounter) << c.name;
    }
}

TEST(PsWriterSpinTest, AdjustsOnlyEveryUpdatePeriodAndGatesSlowWriters)
{
    PRESPsServiceWriterRW rw;
    PRESPsWriterThrottle &t = freshThrottle(rw);
    t.updatePeriod = 3;
    rw.blocking.sendWindowSize = 10;
    JIXNtpTime now = {100, 0};
    for (int i = 0; i < 6; ++i) PRESPsWriter_spin(&rw, 9, 1, &now); /* n 0 and 3 adjust */
    EXPECT_EQ(10u, t.currentSpin);

    /* Slow throughput: a write 1 s after the last one does not spin (the
     * measured gap stays), one at once does. */
    const uint64_t gapBefore = t.lastMeasuredGap;
    t.updatePeriod = 1000; /* no more adjustments */
    now.sec += 1;
    PRESPsWriter_spin(&rw, 9, 1, &now);
    EXPECT_EQ(gapBefore, t.lastMeasuredGap);
    now.frac = 4295 * 5; /* 5 us later */
    PRESPsWriter_spin(&rw, 9, 1, &now);
    EXPECT_EQ(5u, t.lastMeasuredGap);
}

TEST(PsWriterSpinTest, SpinTakesAboutTheRequestedTime)
{
    /* Calibrate the loop, then ask for 2000 us. */
    PRESPsServiceWriterRW rw;
    PRESPsWriterThrottle &t = freshThrottle(rw);
    t.slowThroughputDetection = 0;
    t.currentSpin = 1000;
    const JIXNtpTime now = {1, 0};
    auto run = [&](uint32_t spins) {
        const auto begun = Clock::now();
        PRESPsWriter_spin(&rw, 0, spins, &now);
        return std::chrono::duration<double, std::micro>(Clock::now() - begun).count();
    };
    /* The fastest of a few calibrations: a run the scheduler interrupted
     * (a loaded machine, a sanitizer build) would make each spin look
     * slower than it is and the measured time too short. */
    double fastest = run(100);
    for (int i = 0; i < 4; ++i) fastest = std::min(fastest, run(100));
    const double perSpin = fastest / (100.0 * 1000);
    const uint32_t spinsPerMicrosecond = static_cast<uint32_t>(1.0 / perSpin) + 1;
    t.currentSpin = 2000;
    const double measured = run(spinsPerMicrosecond);
    EXPECT_GT(measured, 2000 * 0.5);
    std::printf("spin: requested 2000 us, measured %.0f us (%u spins/us)\n", measured,
                spinsPerMicrosecond);
}

/* With the iterations per microsecond the platform measures (what a
 * service is given), a spin lasts about the time asked, not a multiple of
 * it. The spins are timed in this thread's processor time, the fastest of
 * a few, with the largest of a few calibrations: on a loaded machine a
 * preempted spin would otherwise look longer, and an interrupted
 * calibration only gives fewer iterations. */
TEST(PsWriterSpinTest, PlatformCalibrationGivesTheRequestedTime)
{
    JIXClock *clock = JIXMonotonicClock_new();
    ASSERT_NE(nullptr, clock);
    uint64_t spins = 0;
    for (int i = 0; i < 3; ++i) {
        uint64_t one = 0;
        ASSERT_EQ(1, JIXClock_getSpinPerMicrosecond(clock, &one));
        spins = std::max(spins, one);
    }
    JIXMonotonicClock_delete(clock);
    ASSERT_GT(spins, 0u);
    ASSERT_LE(spins, UINT32_MAX);
    PRESPsServiceWriterRW rw;
    PRESPsWriterThrottle &t = freshThrottle(rw);
    t.slowThroughputDetection = 0;
    const JIXNtpTime now = {1, 0};
    constexpr uint64_t requested = 2000;
    double fastest = 0;
    for (int i = 0; i < 5; ++i) {
        t.currentSpin = requested;
        const double us = 1e6 * jixtest::cpuSecondsOf([&] {
                              PRESPsWriter_spin(&rw, 0, static_cast<uint32_t>(spins), &now);
                          });
        fastest = i == 0 ? us : std::min(fastest, us);
    }
    EXPECT_GT(fastest, requested * 0.3);
    EXPECT_LT(fastest, requested * 1.8);
}

}  // namespace
