/* PRESEventThread on real threads: sharing, shutdown, waiting, a generator
 * that does not stop, and allocation failures during initialization. */
#include "presentation/EventThread.h"

#include "presentation/PresentationLog.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

const JIXNtpTime ZERO = {0, 0};
const JIXNtpTime TEN_SECONDS = {10, 0};
// The fraction counts units of 1/2^32 second: 4294967296 / 10 = 429496729.6, rounded up to
// 429496730, is 0.1 s.
const JIXNtpTime TENTH_SECOND = {0, 429496730};

/* What the event function saw; one per test, reached through the storage. */
struct EventLog {
    // Held by onEvent while it writes the fields below. A test that has seen waitRuns(1) succeed
    // also finds workerName and threadId set, since they are written in the same locked stretch as
    // runs.
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    std::string workerName;
    std::thread::id threadId;
    bool block = false;   /* the event waits until release */
    bool released = false;

    // Sets the flag under the mutex, so that onEvent cannot test it, find it false and then miss
    // the notification before it sleeps.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    // The condition is tested before any sleep, so an event that ran before the call counts too. A
    // missing event gives false after 20 s instead of hanging the test.
    bool waitRuns(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return runs >= n; });
    }
};

// The storage holds the address of an EventLog, not the log itself, and is copied out bytewise
// because raw storage promises no alignment. The log is a local of the test, so it must live until
// its event has returned.
int onEvent(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
            const JIXNtpTime *, const JIXNtpTime *, const void *storage, REDAWorker *worker)
{
    EventLog *log = nullptr;
    std::memcpy(&log, storage, sizeof log);
    std::unique_lock<std::mutex> lock(log->mutex);
    ++log->runs;
    log->workerName = REDAWorker_getName(worker);
    log->threadId = std::this_thread::get_id();
    // Notifies before the possible wait below: a blocked event still counts as run, and
    // waitRuns(1) returns while the thread is inside it. The wait gives up the mutex, which
    // waitRuns and release need.
    log->changed.notify_all();
    if (log->block) log->changed.wait(lock, [&] { return log->released; });
    return 0;
}

class PRESEventThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = REDAWorkerFactory_new(16);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        clock = JIXMonotonicClock_new();
        ASSERT_NE(nullptr, clock);
        // The member has no initializer, so this is what gives each test the empty state that
        // expectEmpty describes.
        PRESEventThread_zero(&thread);
    }
    // Does not stop the event thread. A test that initialized it must have called stop() or its
    // steps by then, because the thread was given both the clock and the factory that go away
    // here.
    void TearDown() override
    {
        JIXMonotonicClock_delete(clock);
        REDAWorkerFactory_delete(factory);
    }

    // Returns the raw result, so that tests can also expect failure. The 16 is the compare length
    // that a test later reads back from the thread.
    int initialize(const char *name = "rBat005p3i1")
    {
        return PRESEventThread_initialize(&thread, name, factory, clock, nullptr, nullptr, onEvent,
                                          16, worker);
    }
    // Stamps the event with the present time of the clock the thread itself was given. Only the
    // pointer goes into the storage, so log may be null only where the post is expected to be
    // refused.
    int post(EventLog *log)
    {
        unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &log, sizeof log);
        JIXNtpTime now;
        clock->getTime(clock, &now);
        return PRESEventThread_postEvent(&thread, &now, &ZERO, storage);
    }
    // The order matters: shutdown only asks, the wait confirms that the thread has ended, and
    // finalize refuses to free anything while it still runs.
    void stop()
    {
        EXPECT_TRUE(PRESEventThread_shutdown(&thread, worker));
        EXPECT_TRUE(PRESEventThread_waitForShutdown(&thread, &TEN_SECONDS));
        EXPECT_TRUE(PRESEventThread_finalize(&thread, worker));
    }
    void expectEmpty()
    {
        EXPECT_EQ(nullptr, thread.generator);
        EXPECT_EQ(nullptr, thread.timer);
        EXPECT_EQ(nullptr, thread.stoppedSemaphore);
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    JIXClock *clock = nullptr;
    PRESEventThread thread;
};

TEST_F(PRESEventThreadTest, ZeroEmptiesEveryField)
{
    // Fills the object with a non-zero pattern first, so that a field which zero failed to reach
    // would show.
    std::memset(&thread, 0x5a, sizeof thread);
    PRESEventThread_zero(&thread);
    EXPECT_EQ(0, thread.referenceCount);
    EXPECT_EQ(0, thread.compareLength);
    expectEmpty();
    /* Nothing to stop or wait for: each succeeds at once. */
    EXPECT_TRUE(PRESEventThread_shutdown(&thread, worker));
    EXPECT_TRUE(PRESEventThread_waitForShutdown(&thread, &TENTH_SECOND));
    EXPECT_TRUE(PRESEventThread_finalize(&thread, worker));
    // Without a generator the post must fail, so the null log is never followed.
    EXPECT_FALSE(post(nullptr));
}

TEST_F(PRESEventThreadTest, SharedByTwoUsersThenStoppedAndInitializedAgain)
{
    ASSERT_TRUE(initialize());
    JIXEventActiveGenerator *first = thread.generator;
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, PRESEventThread_getReferenceCount(&thread));
    EXPECT_EQ(16, thread.compareLength);
    /* A second initialize leaves the running thread alone. */
    ASSERT_TRUE(initialize("another"));
    EXPECT_EQ(first, thread.generator);
    // Initialize does not count its second caller: the count stays 1 until a user raises it
    // through increaseReferenceCount.
    EXPECT_EQ(1, PRESEventThread_getReferenceCount(&thread));

    /* Events run on the generator's own thread, whose worker carries the
     * name the caller gave (the platform names threads by their worker). */
    EventLog log;
    ASSERT_TRUE(post(&log));
    ASSERT_TRUE(log.waitRuns(1));
    EXPECT_EQ("rBat005p3i1", log.workerName);
    EXPECT_NE(std::this_thread::get_id(), log.threadId);

    PRESEventThread_increaseReferenceCount(&thread);
    EXPECT_EQ(2, PRESEventThread_getReferenceCount(&thread));
    // True is returned just for the step that reaches zero: 2 to 1 gives false, 1 to 0 gives true.
    // The last user then runs the stop sequence itself, as the test does below.
    EXPECT_FALSE(PRESEventThread_decreaseReference(&thread));
    EXPECT_TRUE(PRESEventThread_decreaseReference(&thread));
    EXPECT_EQ(0, PRESEventThread_getReferenceCount(&thread));

    stop();
    expectEmpty();

    /* Finalized: may be initialized again. */
    ASSERT_TRUE(initialize());
    EventLog again;
    ASSERT_TRUE(post(&again));
    ASSERT_TRUE(again.waitRuns(1));
    stop();
    expectEmpty();
}

TEST_F(PRESEventThreadTest, WaitWithoutTimeOutReturnsAtOnce)
{
    ASSERT_TRUE(initialize());
    const auto start = std::chrono::steady_clock::now();
    // A null time-out means not waiting at all, rather than waiting for ever, and it still reports
    // success. True therefore does not prove here that the thread has ended.
    EXPECT_TRUE(PRESEventThread_waitForShutdown(&thread, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    /* The thread still runs: finalize refuses and frees nothing. */
    {
        LogCapture capture;
        EXPECT_FALSE(PRESEventThread_finalize(&thread, worker));
        EXPECT_TRUE(capture.contains("!delete event generator")) << capture.text();
    }
    // The refused finalize left the timer in place, so the regular stop sequence can still follow.
    EXPECT_NE(nullptr, thread.timer);
    stop();
}

TEST_F(PRESEventThreadTest, GeneratorThatDoesNotStopTimesOut)
{
    ASSERT_TRUE(initialize());
    EventLog log;
    // Set before the post, while no other thread knows the log.
    log.block = true;
    ASSERT_TRUE(post(&log));
    // The event must have been entered before shutdown is asked for; otherwise the thread could
    // stop without blocking and the wait below would not time out.
    ASSERT_TRUE(log.waitRuns(1));
    /* The thread is inside the event: asked to stop, it cannot yet. */
    EXPECT_TRUE(PRESEventThread_shutdown(&thread, worker));
    {
        LogCapture capture;
        EXPECT_FALSE(PRESEventThread_waitForShutdown(&thread, &TENTH_SECOND));
        EXPECT_TRUE(capture.contains("!wait for shutdown timed out")) << capture.text();
    }
    log.release();
    // A wait that timed out is not final: once the event returns, a second wait sees the stop.
    EXPECT_TRUE(PRESEventThread_waitForShutdown(&thread, &TEN_SECONDS));
    EXPECT_TRUE(PRESEventThread_finalize(&thread, worker));
    expectEmpty();
}

TEST_F(PRESEventThreadTest, AStopReportedToOneWaitStaysReportedForTheNext)
{
    /* A release whose wait succeeded may fail after it (its group record
     * cannot be opened again) and be retried: the retry waits once more
     * for the same stop before it finalizes. */
    ASSERT_TRUE(initialize());
    EXPECT_TRUE(PRESEventThread_shutdown(&thread, worker));
    EXPECT_TRUE(PRESEventThread_waitForShutdown(&thread, &TEN_SECONDS));
    EXPECT_TRUE(PRESEventThread_shutdown(&thread, worker));
    {
        LogCapture capture;
        // Had the first wait used up the report of the stop, this one would run its full 0.1 s and
        // fail.
        EXPECT_TRUE(PRESEventThread_waitForShutdown(&thread, &TENTH_SECOND)) << capture.text();
        EXPECT_FALSE(capture.contains("!wait for shutdown timed out")) << capture.text();
    }
    EXPECT_TRUE(PRESEventThread_finalize(&thread, worker));
    expectEmpty();
}

TEST_F(PRESEventThreadTest, FailedInitializationLeavesNothing)
{
    {
        LogCapture capture;
        // A name of 49 characters is refused when the generator is created, which gives a failure
        // without any allocation fault.
        const std::string longName(49, 'n');
        EXPECT_FALSE(initialize(longName.c_str()));
        EXPECT_TRUE(capture.contains("!create event generator")) << capture.text();
    }
    expectEmpty();
    EXPECT_EQ(0, thread.referenceCount);

    for (jixtest::AllocationFailureSweep sweep("event thread", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        PRESEventThread_zero(&thread);
        // Taken before the sweep is armed, so that the comparison afterwards covers initialize
        // alone: whatever it took on the worker must be given back, in failed passes as in the
        // complete one.
        jixtest::AreaEntries held(worker);
        sweep.arm();
        const int ok = initialize();
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            ASSERT_TRUE(ok);
            stop();
        } else {
            EXPECT_FALSE(ok) << "step " << sweep.step();
            // Stops a thread that came up against expectation, since the next pass zeroes the
            // object and would lose it while running.
            if (ok) stop();
        }
        expectEmpty();
    }
}

}  // namespace
