/*
 * Tests the four semaphore kinds (binary, counting, mutex and broadcast), the NTP time arithmetic
 * behind their deadlines, and the global lock. A table drives single-threaded takes and gives with
 * each form of time-out; the threaded tests poll the waiter count until their threads are inside
 * take, and only then give. Semaphores come in two forms that must not be mixed: new with delete,
 * and initialize with finalize on the caller's storage. LogCapture checks the exact messages of
 * refused calls and the silence of ordinary ones.
 */
#include "platform/Semaphore.h"
#include "platform/SemaphoreTestSupport.h"

#include "platform/HeapTestSupport.h"
#include "platform/NtpTime.h"

#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int OK = JIX_OSAPI_SEMAPHORE_STATUS_OK;
constexpr int TIMEOUT = JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT;
constexpr int ERROR = JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
constexpr int BINARY = JIX_OSAPI_SEMAPHORE_KIND_BINARY;
constexpr int COUNTING = JIX_OSAPI_SEMAPHORE_KIND_COUNTING;
constexpr int MUTEX = JIX_OSAPI_SEMAPHORE_KIND_MUTEX;
constexpr int BROADCAST = JIX_OSAPI_SEMAPHORE_KIND_BROADCAST;

const JIXNtpTime kZero = {0, 0};
// A time-out below zero acts as a poll on the kinds that count: it takes an available count and
// otherwise reports TIMEOUT.
const JIXNtpTime kNegative = {-1, 0};
const JIXNtpTime kFinite = {0, 0x0CCCCCCC}; /* 50 ms */
// The largest value means no limit, as NULL does. Saturating additions end at this same value.
const JIXNtpTime kInfinite = {0x7FFFFFFF, 0xFFFFFFFF};

using Clock = std::chrono::steady_clock;

// The steady clock is unaffected by changes to the system time, so measured waits stay valid.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/* Polls cond every 100 us for at most limitSeconds (5 s, widened for slow
 * builds). Returns: cond(). */
template <typename F>
bool waitFor(F cond, double limitSeconds = 5.0 * jixtest::timeScale())
{
    Clock::time_point start = Clock::now();
    while (!cond()) {
        // The condition is evaluated once more after the limit, so one that came true during a
        // late sleep still counts as met.
        if (secondsSince(start) > limitSeconds) return cond();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// One call of take and its result. The takes of a case run in order on one semaphore, so each sees
// the count that the earlier ones left.
struct Take {
    const JIXNtpTime *timeout; /* NULL waits without limit */
    int expected;
};

struct TakeCase {
    const char *name;
    int kind;
    int initialCount;   /* property's initialCount */
    int givesBefore;    /* gives made before the takes */
    bool holdMutex;     /* mutex kind: the test holds it during the takes */
    std::vector<Take> takes;
    const char *logged; /* exact line expected after the takes, or NULL */
};

TEST(SemaphoreTest, TakeAndGiveTable)
{
    // Binary holds at most one count: an initial count of 5 or two gives still allow a single
    // take, while counting keeps every one. Broadcast stores nothing, so neither its initial count
    // nor an earlier give lets a take succeed. A held mutex answers {0,0} with ERROR, not TIMEOUT,
    // and logs EBUSY, 16 or 0X10.
    const TakeCase cases[] = {
        {"binary given: every time-out succeeds once", BINARY, 1, 0, false,
         {{&kZero, OK}, {&kZero, TIMEOUT}}, nullptr},
        {"binary given, negative", BINARY, 1, 0, false,
         {{&kNegative, OK}, {&kNegative, TIMEOUT}}, nullptr},
        {"binary given, finite", BINARY, 5, 0, false,
         {{&kFinite, OK}, {&kFinite, TIMEOUT}}, nullptr},
        {"binary given, infinite", BINARY, 1, 0, false,
         {{&kInfinite, OK}, {&kZero, TIMEOUT}}, nullptr},
        {"binary given, NULL", BINARY, 1, 0, false,
         {{nullptr, OK}, {&kZero, TIMEOUT}}, nullptr},
        {"binary: two gives count once", BINARY, 0, 2, false,
         {{&kZero, OK}, {&kZero, TIMEOUT}}, nullptr},
        {"binary empty", BINARY, 0, 0, false,
         {{&kZero, TIMEOUT}, {&kNegative, TIMEOUT}, {&kFinite, TIMEOUT}},
         nullptr},
        {"counting: two gives count twice", COUNTING, 0, 2, false,
         {{&kZero, OK}, {&kZero, OK}, {&kZero, TIMEOUT}}, nullptr},
        {"counting initial 3", COUNTING, 3, 0, false,
         {{&kNegative, OK}, {nullptr, OK}, {&kInfinite, OK},
          {&kFinite, TIMEOUT}, {&kNegative, TIMEOUT}}, nullptr},
        {"broadcast: only gives after the take began count", BROADCAST, 1, 1,
         false, {{&kZero, TIMEOUT}, {&kNegative, TIMEOUT}, {&kFinite, TIMEOUT}},
         nullptr},
        {"mutex free", MUTEX, 0, 0, false,
         {{&kZero, OK}, {&kNegative, OK}, {&kFinite, OK}, {&kInfinite, OK},
          {nullptr, OK}}, nullptr},
        {"mutex held: {0,0} is a try-lock", MUTEX, 0, 0, true,
         {{&kZero, ERROR}},
         "JIXOsapiSemaphore_take:OS pthread_mutex_trylock() failure, error "
         "0X10: Device or resource busy\n"},
    };
    /* Every case on an allocated semaphore, then on one made in storage
     * that held rubbish before. */
    for (const bool inPlace : {false, true}) {
        for (const TakeCase &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(inPlace ? "in place" : "allocated");
            const JIXOsapiSemaphoreProperty property = {0, c.initialCount};
            JIXOsapiSemaphore storage;
            // The storage starts as rubbish, so initialize must set whatever it later relies on.
            // In the allocated pass this storage is left unused.
            std::memset(static_cast<void *>(&storage), 0xa5, sizeof storage);
            JIXOsapiSemaphore *s = &storage;
            if (inPlace) {
                ASSERT_EQ(1, JIXOsapiSemaphore_initialize(&storage, c.kind, &property));
                // The waiter count is read only for the kinds other than mutex, and must start at
                // 0 despite the old bytes.
                if (c.kind != MUTEX) {
                    EXPECT_EQ(0, JIXOsapiSemaphoreTestSupport_getWaiterCount(s));
                }
            } else {
                s = JIXOsapiSemaphore_new(c.kind, &property);
            }
            ASSERT_NE(s, nullptr);
            for (int i = 0; i < c.givesBefore; ++i) {
                ASSERT_EQ(JIXOsapiSemaphore_give(s), OK);
            }
            if (c.holdMutex) {
                // The same thread takes the mutex here and tries again below. That the try-lock
                // then fails shows that this kind is not recursive.
                ASSERT_EQ(JIXOsapiSemaphore_take(s, nullptr), OK);
            }
            // Capture begins after the preparation, so the expected line can come only from the
            // takes.
            LogCapture capture;
            for (size_t i = 0; i < c.takes.size(); ++i) {
                EXPECT_EQ(JIXOsapiSemaphore_take(s, c.takes[i].timeout),
                          c.takes[i].expected) << "take " << i;
                /* A mutex taken here is released for the next take. */
                if (c.kind == MUTEX && c.takes[i].expected == OK) {
                    // Without this release the next take in the list would find the mutex held by
                    // its own thread; a take with no limit would then never return.
                    EXPECT_EQ(JIXOsapiSemaphore_give(s), OK);
                }
            }
            if (c.logged != nullptr) {
                EXPECT_EQ(capture.lines(), std::vector<std::string>{c.logged});
            } else {
                EXPECT_TRUE(capture.lines().empty()) << capture.text();
            }
            if (c.holdMutex) {
                // A held mutex cannot be destroyed, so it is released before the clean-up below.
                EXPECT_EQ(JIXOsapiSemaphore_give(s), OK);
            }
            if (inPlace) {
                JIXOsapiSemaphore_finalize(s);
            } else {
                JIXOsapiSemaphore_delete(s);
            }
        }
    }
}

TEST(SemaphoreTest, TimedTakeWaitsItsTimeOut)
{
    JIXOsapiSemaphore *s = JIXOsapiSemaphore_new(BINARY, nullptr);
    ASSERT_NE(s, nullptr);
    // The fraction counts in units of 1/2^32 second, so 0x80000000 is one half.
    const JIXNtpTime timeout = {1, 0x80000000}; /* 1.5 s */
    Clock::time_point start = Clock::now();
    EXPECT_EQ(JIXOsapiSemaphore_take(s, &timeout), TIMEOUT);
    const double elapsed = secondsSince(start);
    // The lower bound has no tolerance: the clock was read before the take, so a full wait can
    // never measure less than 1.5 s.
    EXPECT_GE(elapsed, 1.5);
    /* 150 ms of lateness on an idle machine, widened for slow builds. */
    EXPECT_LT(elapsed, 1.5 + 0.15 * jixtest::timeScale()) << "woke late";
    JIXOsapiSemaphore_delete(s);
}

TEST(SemaphoreTest, GiveFromAnotherThreadReleasesWaiter)
{
    const struct { int kind; const JIXNtpTime *timeout; } cases[] = {
        {BINARY, nullptr}, {BINARY, &kInfinite}, {COUNTING, nullptr},
        {BROADCAST, nullptr}, {BROADCAST, &kInfinite}};
    const JIXNtpTime tenSeconds = {10, 0};
    for (const auto &c : cases) {
        // Each kind runs twice, once without a limit and once with ten seconds, to cover both the
        // untimed and the timed way of waiting.
        for (const JIXNtpTime *timeout : {c.timeout, &tenSeconds}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.kind << " timed "
                                            << (timeout == &tenSeconds));
            JIXOsapiSemaphore *s = JIXOsapiSemaphore_new(c.kind, nullptr);
            ASSERT_NE(s, nullptr);
            // 0 stands for "not returned yet", which relies on no status code being 0.
            std::atomic<int> status{0};
            std::thread waiter(
                [&] { status = JIXOsapiSemaphore_take(s, timeout); });
            // The give must come after the waiter has entered take. A broadcast give made earlier
            // would be lost, and for the other kinds the test would pass without any waiting.
            ASSERT_TRUE(waitFor([&] {
                return JIXOsapiSemaphoreTestSupport_getWaiterCount(s) == 1;
            }));
            EXPECT_EQ(status.load(), 0);
            EXPECT_EQ(JIXOsapiSemaphore_give(s), OK);
            waiter.join();
            EXPECT_EQ(status.load(), OK);
            JIXOsapiSemaphore_delete(s);
        }
    }
}

TEST(SemaphoreTest, MutexKindExcludesOtherThreads)
{
    JIXOsapiSemaphore *m = JIXOsapiSemaphore_new(MUTEX, nullptr);
    ASSERT_NE(m, nullptr);
    constexpr int kThreads = 6;
    constexpr int kLoops = 20000;
    // A plain long on purpose: if two threads were ever inside together, increments could be lost
    // and the total would fall below 6 * 20000 = 120000.
    long counter = 0; /* guarded by m */
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kLoops; ++i) {
                // A failed ASSERT inside the lambda leaves just this thread's function; the
                // missing increments then show in the total as well.
                ASSERT_EQ(JIXOsapiSemaphore_take(m, nullptr), OK);
                ++counter;
                ASSERT_EQ(JIXOsapiSemaphore_give(m), OK);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(counter, long{kThreads} * kLoops);
    JIXOsapiSemaphore_delete(m);
}

/* Every give of a broadcast semaphore releases every waiter that was inside
 * take at that moment, also when released waiters take again before the
 * others have woken (the case where resetting a shared flag on entry lost
 * the wake-up of the slower waiters). */
TEST(SemaphoreTest, BroadcastReleasesEveryWaiterEveryRound)
{
    for (const bool timed : {true, false}) {
        SCOPED_TRACE(timed ? "timed waiters" : "untimed waiters");
        JIXOsapiSemaphore *s = JIXOsapiSemaphore_new(BROADCAST, nullptr);
        ASSERT_NE(s, nullptr);
        constexpr int kWaiters = 6;
        constexpr int kRounds = 300;
        const JIXNtpTime timeout = {3, 0};
        // Counts successful takes over all threads and rounds. Together with the waiter count it
        // keeps the giving thread and the waiters in step.
        std::atomic<int> released{0};
        std::atomic<bool> failed{false};
        std::atomic<bool> stop{false};
        std::vector<std::thread> waiters;
        for (int w = 0; w < kWaiters; ++w) {
            waiters.emplace_back([&] {
                for (int r = 0; r < kRounds && !stop; ++r) {
                    int status = JIXOsapiSemaphore_take(
                        s, timed ? &timeout : nullptr);
                    // For timed waiters a lost wake-up ends here as a time-out after 3 s; untimed
                    // ones stay blocked and are noticed by the giving thread's own limit.
                    if (status != OK) {
                        failed = true;
                        return;
                    }
                    ++released;
                }
            });
        }
        for (int r = 0; r < kRounds && !failed; ++r) {
            // The give waits until all six threads are inside take, because a broadcast reaches
            // only those present at that moment.
            if (!waitFor([&] {
                    return JIXOsapiSemaphoreTestSupport_getWaiterCount(s) ==
                           kWaiters;
                })) {
                failed = true;
                break;
            }
            ASSERT_EQ(JIXOsapiSemaphore_give(s), OK);
            // Each round adds exactly six releases, so after round 2 the total must be 18. Waiting
            // for it keeps one round's give from covering for a wake-up missed in the round
            // before.
            if (!waitFor([&] { return released == (r + 1) * kWaiters; })) {
                ADD_FAILURE() << "round " << r << ": only "
                              << released - r * kWaiters << " of " << kWaiters
                              << " waiters released";
                failed = true;
            }
        }
        /* On failure, keep giving until every waiter has left. */
        stop = true;
        while (JIXOsapiSemaphoreTestSupport_getWaiterCount(s) > 0) {
            JIXOsapiSemaphore_give(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (std::thread &t : waiters) t.join();
        EXPECT_FALSE(failed.load());
        EXPECT_EQ(released.load(), kWaiters * kRounds);
        JIXOsapiSemaphore_delete(s);
    }
}

/* A waiter with a time-out close to the largest finite one keeps waiting
 * after a wake-up that finds no count: its deadline saturates instead of
 * wrapping into the past. Another thread gives and at once takes the count
 * back, so the waiter often wakes to find nothing. */
TEST(SemaphoreTest, HugeFiniteTimeOutDoesNotExpireEarly)
{
    JIXOsapiSemaphore *s = JIXOsapiSemaphore_new(COUNTING, nullptr);
    ASSERT_NE(s, nullptr);
    // One second short of the infinite value, so it is still treated as finite; adding it to the
    // current time overflows the seconds.
    const JIXNtpTime huge = {0x7FFFFFFE, 0};
    std::atomic<int> status{0};
    std::thread waiter([&] { status = JIXOsapiSemaphore_take(s, &huge); });
    ASSERT_TRUE(waitFor(
        [&] { return JIXOsapiSemaphoreTestSupport_getWaiterCount(s) == 1; }));
    /* Each round gives and takes the count straight back; when the waiter
     * won the count instead, it has returned and the rounds stop. */
    int stolen = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(JIXOsapiSemaphore_give(s), OK);
        // A zero time-out either takes the count back at once or shows that the waiter got it
        // first.
        if (JIXOsapiSemaphore_take(s, &kZero) != OK) break;
        ++stolen;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The count was taken back, so the waiter had nothing to take. A status other than 0 would
        // mean that it gave up long before its time.
        ASSERT_EQ(status.load(), 0) << "returned without a count";
    }
    // Releases a waiter that is still blocked. If it has already won a count but not yet stored
    // its status, the additional give merely leaves one count behind.
    if (status == 0) {
        ASSERT_EQ(JIXOsapiSemaphore_give(s), OK);
    }
    waiter.join();
    EXPECT_EQ(status.load(), OK);
    JIXOsapiSemaphore_delete(s);
    // Records how many rounds took the count back; at 0 the waiter won at once and the repeated
    // waiting was not exercised.
    RecordProperty("stolen", stolen);
}

TEST(SemaphoreTest, DeadlineSaturatesToInfinite)
{
    // The first rows carry from the fraction into the seconds: 1000.5 + 1.5 = 1002. A sum whose
    // seconds reach or pass 0x7FFFFFFF becomes the infinite value, even when only a carry takes it
    // there, as in the fourth row. Negative sums are ordinary until they pass INT32_MIN, where
    // they stay.
    const struct {
        JIXNtpTime a, b, sum;
    } cases[] = {
        {{5, 0xFFFFFFFF}, {0, 1}, {6, 0}},
        {{1000, 0x80000000}, {1, 0x80000000}, {1002, 0}},
        {{1000000, 0}, {0x7FFFFFFE, 0}, {0x7FFFFFFF, 0xFFFFFFFF}},
        {{0x7FFFFFFE, 0xFFFFFFFF}, {0, 1}, {0x7FFFFFFF, 0xFFFFFFFF}},
        {{10, 0}, {0x7FFFFFFF, 0}, {0x7FFFFFFF, 0xFFFFFFFF}},
        {{10, 0}, {-20, 0}, {-10, 0}},
        {{INT32_MIN, 0}, {-1, 0}, {INT32_MIN, 0}},
    };
    for (const auto &c : cases) {
        JIXNtpTime sum = JIXNtpTime_addSaturating(c.a, c.b);
        EXPECT_EQ(sum.sec, c.sum.sec) << c.a.sec << " + " << c.b.sec;
        EXPECT_EQ(sum.frac, c.sum.frac) << c.a.sec << " + " << c.b.sec;
    }
}

TEST(SemaphoreTest, NtpTimeConvertsToAndFromTimespec)
{
    // This direction rounds down. One nanosecond is about 4.29 units and becomes 4, and half a
    // second comes out one unit below the exact 0x80000000.
    const struct { long nsec; uint32_t frac; } from[] = {
        {0, 0}, {1, 4}, {500000000, 0x7FFFFFFF}, {999999999, 0xFFFFFFFB}};
    for (const auto &c : from) {
        struct timespec ts = {7, c.nsec};
        JIXNtpTime t = JIXNtpTime_fromTimespec(ts);
        EXPECT_EQ(t.sec, 7);
        EXPECT_EQ(t.frac, c.frac) << c.nsec;
    }
    // This direction rounds up, so a converted time is never earlier than the one it came from.
    // The fraction counts forward for negative seconds too: {-2, 0x40000000} is -1.75 s and keeps
    // -2 with 250000000 ns.
    const struct { JIXNtpTime t; long sec, nsec; } to[] = {
        {{3, 0}, 3, 0},
        {{3, 1}, 3, 1},                  /* 0.23 ns rounds up to 1 */
        {{3, 0x80000000}, 3, 500000000}, /* exact */
        {{3, 0xFFFFFFFF}, 4, 0},         /* rounds up into the next second */
        {{-2, 0x40000000}, -2, 250000000},
    };
    for (const auto &c : to) {
        struct timespec ts = JIXNtpTime_toTimespec(c.t);
        EXPECT_EQ(static_cast<long>(ts.tv_sec), c.sec) << c.t.frac;
        EXPECT_EQ(ts.tv_nsec, c.nsec) << c.t.frac;
    }
}

TEST(SemaphoreTest, CreationFailures)
{
    LogCapture capture;
    EXPECT_EQ(JIXOsapiSemaphore_new(0x0202000C, nullptr), nullptr);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "JIXOsapiSemaphore_new:!precondition: kind\n"});
    for (int kind : {BINARY, COUNTING, MUTEX, BROADCAST}) {
        // The very first allocation fails, so new must return NULL for each kind and not a partly
        // made semaphore. The setting goes back to 0 before the next kind.
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        EXPECT_EQ(JIXOsapiSemaphore_new(kind, nullptr), nullptr) << kind;
        JIXOsapiHeapTestSupport_failNthAllocation(0);
    }
    // Deleting NULL must simply return; the test passes if this call survives.
    JIXOsapiSemaphore_delete(nullptr);
}

/* Storage the owner keeps: an unknown kind leaves nothing made, whether the
 * storage was all zero or held rubbish before; storage that holds no
 * semaphore (all zero, refused, or finalized already) is left alone by
 * finalize. */
TEST(SemaphoreTest, InPlaceInitializeAndFinalize)
{
    for (const int fill : {0x00, 0xA5}) {
        SCOPED_TRACE(fill);
        JIXOsapiSemaphore refused;
        std::memset(static_cast<void *>(&refused), fill, sizeof refused);
        LogCapture capture;
        EXPECT_EQ(0, JIXOsapiSemaphore_initialize(&refused, 0x0202000C, nullptr));
        JIXOsapiSemaphore_finalize(&refused);
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{"JIXOsapiSemaphore_initialize:!precondition: kind\n"});
    }
    // Cleared once, before the loop, so each later kind is made in storage that last held a
    // semaphore of another kind.
    JIXOsapiSemaphore storage;
    std::memset(static_cast<void *>(&storage), 0, sizeof storage);
    for (int kind : {BINARY, COUNTING, MUTEX, BROADCAST}) {
        SCOPED_TRACE(kind);
        LogCapture capture;
        ASSERT_EQ(1, JIXOsapiSemaphore_initialize(&storage, kind, nullptr));
        JIXOsapiSemaphore_finalize(&storage);
        // The second call finds a semaphore that is already finalized and must do nothing, not
        // even log.
        JIXOsapiSemaphore_finalize(&storage);
        /* Made again in the same storage after finalize. */
        ASSERT_EQ(1, JIXOsapiSemaphore_initialize(&storage, kind, nullptr));
        if (kind == MUTEX) {
            EXPECT_EQ(JIXOsapiSemaphore_take(&storage, &kZero), OK);
        } else {
            EXPECT_EQ(JIXOsapiSemaphore_give(&storage), OK);
            // No thread was waiting when the give was made, so broadcast has nothing to hand out,
            // while binary and counting kept the count.
            EXPECT_EQ(JIXOsapiSemaphore_take(&storage, &kZero), kind == BROADCAST ? TIMEOUT : OK);
        }
        // For a mutex this releases the take above, without which finalize would refuse; for the
        // other kinds it shows that they can still be given.
        EXPECT_EQ(JIXOsapiSemaphore_give(&storage), OK);
        JIXOsapiSemaphore_finalize(&storage);
        EXPECT_TRUE(capture.lines().empty()) << capture.text();
    }
}

/* No storage is refused like an unknown kind: logged, 0, nothing made. */
TEST(SemaphoreTest, InitializeWithoutStorageIsRefused)
{
    // The last row is wrong in both ways and logs the kind, so the kind is checked before the
    // storage.
    const struct {
        int kind;
        const char *logged;
    } cases[] = {
        {BINARY, "JIXOsapiSemaphore_initialize:!precondition: storage\n"},
        {COUNTING, "JIXOsapiSemaphore_initialize:!precondition: storage\n"},
        {MUTEX, "JIXOsapiSemaphore_initialize:!precondition: storage\n"},
        {BROADCAST, "JIXOsapiSemaphore_initialize:!precondition: storage\n"},
        {0x0202000C, "JIXOsapiSemaphore_initialize:!precondition: kind\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const JIXOsapiSemaphoreProperty property = {0, 1};
        LogCapture capture;
        EXPECT_EQ(0, JIXOsapiSemaphore_initialize(nullptr, c.kind, &property));
        EXPECT_EQ(capture.lines(), std::vector<std::string>{c.logged});
    }
}

#if !defined(__SANITIZE_THREAD__) /* it reports destroying a held mutex */
TEST(SemaphoreTest, FinalizingAHeldMutexKeepsItLive)
{
    JIXOsapiSemaphore storage;
    ASSERT_EQ(1, JIXOsapiSemaphore_initialize(&storage, MUTEX, nullptr));
    ASSERT_EQ(JIXOsapiSemaphore_take(&storage, nullptr), OK);
    {
        LogCapture capture;
        // The system refuses to destroy a locked mutex; finalize reports that and leaves the
        // semaphore as it was.
        JIXOsapiSemaphore_finalize(&storage);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                       "JIXOsapiSemaphore_finalize:!delete mutex\n"});
    }
    /* Still a mutex: a try-lock fails while it is held, succeeds after. */
    {
        // Keeps the failed try-lock's error line out of the test output; its text is already
        // checked in the table test.
        LogCapture capture;
        EXPECT_EQ(JIXOsapiSemaphore_take(&storage, &kZero), ERROR);
    }
    EXPECT_EQ(JIXOsapiSemaphore_give(&storage), OK);
    EXPECT_EQ(JIXOsapiSemaphore_take(&storage, &kZero), OK);
    EXPECT_EQ(JIXOsapiSemaphore_give(&storage), OK);
    // Now that the mutex is free, this call can really destroy it.
    JIXOsapiSemaphore_finalize(&storage);
}

TEST(SemaphoreTest, DeletingAHeldMutexKeepsTheRecord)
{
    JIXOsapiSemaphore *m = JIXOsapiSemaphore_new(MUTEX, nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(JIXOsapiSemaphore_take(m, nullptr), OK);
    {
        LogCapture capture;
        // A refused delete does not free the record, so m stays valid and still belongs to the
        // caller.
        JIXOsapiSemaphore_delete(m);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                       "JIXOsapiSemaphore_delete:!delete mutex\n"});
    }
    /* Still usable; once released it deletes (a leak would be reported). */
    EXPECT_EQ(JIXOsapiSemaphore_give(m), OK);
    EXPECT_EQ(JIXOsapiSemaphore_take(m, &kZero), OK);
    EXPECT_EQ(JIXOsapiSemaphore_give(m), OK);
    // The second delete, after the release, is the one that frees the memory.
    JIXOsapiSemaphore_delete(m);
}
#endif

TEST(SemaphoreTest, GlobalLockIsRecursiveAndExcludesOthers)
{
    ASSERT_EQ(JIXOsapi_global_lock(), 0);
    // The same thread locks twice, so two unlocks are needed before another thread can enter.
    ASSERT_EQ(JIXOsapi_global_lock(), 0);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EXPECT_EQ(JIXOsapi_global_lock(), 0);
        entered = true;
        EXPECT_EQ(JIXOsapi_global_unlock(), 0);
    });
    EXPECT_EQ(JIXOsapi_global_unlock(), 0);
    // Gives the other thread time to enter wrongly after the first of the two unlocks. On a slow
    // machine it may not have tried yet, so the check can miss an error but cannot report a false
    // one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load()) << "entered while still held once";
    EXPECT_EQ(JIXOsapi_global_unlock(), 0);
    other.join();
    EXPECT_TRUE(entered.load());

#if !defined(__SANITIZE_THREAD__) /* it reports the unlock by a non-owner */
    LogCapture capture;
    // The lock is fully released by now, so a further unlock comes from a thread that does not own
    // it. It returns the error number itself, EPERM, which is 1 and is logged as 0X1.
    EXPECT_EQ(JIXOsapi_global_unlock(), EPERM);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{
                  "JIXOsapi_global_unlock:OS JIXOsapi_global_unlock() failure, "
                  "error 0X1: Operation not permitted\n"});
#endif
}

}  // namespace
