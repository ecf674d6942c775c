/*
 * Drives an active event generator, which has a thread of its own, through posting, firing,
 * sleeping, shutdown and deletion. The fixture hands the generator a clock, a timer wrapper that
 * counts and records sleeps, and a thread listener that counts starts and stops. A test posts
 * storages together with a listener, and the generator's thread calls that listener back; so
 * results are awaited with waitUntil, and state shared with the thread is atomic or under a mutex.
 * A generator has to be shut down, and its thread stopped, before delete accepts it, and this must
 * happen while the test's listeners are still in scope.
 */
#include "event/ActiveGenerator.h"

#include "event/EventLog.h"

#include "EventTestSupport.h"
#include "support/LogCapture.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <string>
#include <thread>

namespace {

const JIXNtpTime ZERO = {0, 0};

/* A smart timer that counts its sleeps and wake-ups and keeps the duration
 * of every sleep. */
struct CountingTimer {
    // self() casts the address of this member back to the whole CountingTimer, so it must stay at
    // offset zero.
    JIXEventTimer timer; /* first: handed to the generator */
    JIXEventTimer *inner = nullptr;
    std::atomic<int> sleeps{0};
    std::atomic<int> wakeups{0};
    std::mutex durationsMutex;
    std::vector<JIXNtpTime> durations;

    // Copies the real timer's contents, then replaces start, sleep and wakeup with forwarders.
    // These pass inner, not the copy, so the real timer keeps working on its own object.
    CountingTimer()
    {
        inner = JIXEventSmartTimer_new();
        timer = *inner;
        timer.start = [](JIXEventTimer *t) {
            return self(t)->inner->start(self(t)->inner);
        };
        // The duration is stored before the counter rises, so a test that sees a new count finds
        // the matching entry in durations. The counter rises before the real sleep begins: it says
        // that a sleep was planned, not that the thread is already blocked or has woken.
        timer.sleep = [](JIXEventTimer *t, const JIXNtpTime *d) {
            {
                std::lock_guard<std::mutex> lock(self(t)->durationsMutex);
                self(t)->durations.push_back(*d);
            }
            ++self(t)->sleeps;
            return self(t)->inner->sleep(self(t)->inner, d);
        };
        timer.wakeup = [](JIXEventTimer *t) {
            ++self(t)->wakeups;
            return self(t)->inner->wakeup(self(t)->inner);
        };
    }
    ~CountingTimer() { JIXEventSmartTimer_delete(inner); }
    static CountingTimer *self(JIXEventTimer *t)
    {
        return reinterpret_cast<CountingTimer *>(t);
    }
};

class ActiveGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = REDAWorkerFactory_new(8);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        clock = JIXMonotonicClock_new();
        ASSERT_NE(clock, nullptr);
        // Called on the generator's thread, hence the atomic counters. A lambda used as a plain
        // function pointer can capture nothing, so the fixture travels in onStoppedParam.
        threadListener.onStopped = [](void *, void *param, REDAWorker *) {
            ++static_cast<ActiveGeneratorTest *>(param)->stopped;
        };
        threadListener.onStoppedParam = this;
        threadListener.onStarted = [](void *, void *param, REDAWorker *) {
            ++static_cast<ActiveGeneratorTest *>(param)->started;
        };
        threadListener.onStartedParam = this;
    }
    // A generator still set here means that the test returned early, for instance through a failed
    // ASSERT. It has to go first, because it was built on the clock and the worker factory deleted
    // below.
    void TearDown() override
    {
        if (generator != nullptr) stop();
        JIXMonotonicClock_delete(clock);
        REDAWorkerFactory_delete(factory);
    }
    void create(const char *name = "evt",
                const JIXEventActiveGeneratorProperty *property = nullptr)
    {
        generator = JIXEventActiveGenerator_new(name, factory, clock, &timer.timer,
                                                &threadListener, property,
                                                nullptr, worker);
        ASSERT_NE(generator, nullptr);
    }
    // Shutdown only asks the thread to end, and delete is refused until it has. The wait is
    // satisfied by any earlier stop too, so a test that creates several generators must set
    // stopped back to 0 before each one.
    void stop()
    {
        ASSERT_EQ(JIXEventActiveGenerator_shutdown(generator, worker), 1);
        waitUntil([&] { return stopped.load() > 0; });
        ASSERT_EQ(JIXEventActiveGenerator_delete(generator, worker), 1);
        generator = nullptr;
    }
    JIXNtpTime now()
    {
        JIXNtpTime t;
        clock->getTime(clock, &t);
        return t;
    }
    int post(RecordingListener &l, const TestStorage &s, JIXNtpTime time,
             JIXNtpTime snooze = ZERO, int compareLength = 16)
    {
        return generator->base.postEvent(&generator->base, &time, &snooze,
                                         &l.base, &s, compareLength);
    }
    // frac counts units of 2^-32 second: {1, 0x40000000} gives 1 + 1073741824 / 4294967296 = 1.25.
    static double toSeconds(const JIXNtpTime &t)
    {
        return t.sec + t.frac / 4294967296.0;
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    JIXClock *clock = nullptr;
    CountingTimer timer;
    JIXEventThreadListener threadListener{};
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    JIXEventActiveGenerator *generator = nullptr;
    // A member rather than a local of the test body, so it still exists when TearDown has to stop
    // a generator that reads it.
    ManualClock manual; /* for the tests that move time by hand */
};

TEST_F(ActiveGeneratorTest, EventFiresWithinItsSnoozeAndLaterPostDoesNotWake)
{
    create();
    EXPECT_EQ(__atomic_load_n(&generator->state, __ATOMIC_ACQUIRE), 1)
        << "new returns once the thread runs";
    EXPECT_TRUE(waitUntil([&] { return started.load() == 1; }));
    // Once a sleep is planned, the posts below have a wake time to be compared with, which is what
    // makes the exact wake-up counts checkable.
    ASSERT_TRUE(waitUntil([&] { return timer.sleeps.load() >= 1; }));
    RecordingListener soon, late;
    JIXNtpTime postedAt = now();
    const JIXNtpTime snooze = {0, 0x40000000}; /* 0.25 s */
    ASSERT_EQ(post(soon, makeStorage("soon"), JIXNtpTime{postedAt.sec + 1, postedAt.frac},
                   snooze),
              1);
    EXPECT_EQ(timer.wakeups.load(), 1) << "earlier than the planned wake";
    // The first event may fire as late as postedAt + 1 + 0.25 s. This one is due 29 to 30 s ahead,
    // because the fraction is dropped, so the wake already planned comes early enough for it.
    ASSERT_EQ(post(late, makeStorage("late"), JIXNtpTime{postedAt.sec + 30, 0}), 1);
    EXPECT_EQ(timer.wakeups.load(), 1) << "later than the planned wake";
    ASSERT_TRUE(waitUntil([&] { return soon.count() == 1; }, 5.0));
    double fired = toSeconds(soon.calls[0].now) - toSeconds(postedAt);
    EXPECT_GE(fired, 1.0);
    EXPECT_LE(fired, 1.25 + 0.5) << "within the snooze (plus scheduling slack)";
    EXPECT_EQ(late.count(), 0u);
    stop(); /* before the listeners go out of scope */
}

TEST_F(ActiveGeneratorTest, DueEventPostedByListenerFiresNextPassWithoutSleep)
{
    create();
    RecordingListener first, second;
    std::atomic<int> sleepsAtFirst{-1};
    JIXEventActiveGenerator *g = generator;
    // The answer 0 ends the event. An answer of 1 asks for it again, at the time and snooze stored
    // through the last two parameters.
    first.answer = [&](const TestStorage &, const JIXNtpTime &n, JIXNtpTime *,
                       JIXNtpTime *) {
        sleepsAtFirst = timer.sleeps.load();
        TestStorage s = makeStorage("second");
        // n is the time this listener was called with and the snooze is zero, so second is already
        // due when the running pass ends.
        EXPECT_EQ(g->base.postEvent(&g->base, &n, &ZERO, &second.base, &s, 16), 1);
        return 0;
    };
    std::atomic<int> sleepsAtSecond{-1};
    // Installed before first is posted, since from that post on the generator's thread may reach
    // both listeners at any moment.
    second.answer = [&](const TestStorage &, const JIXNtpTime &, JIXNtpTime *,
                        JIXNtpTime *) {
        sleepsAtSecond = timer.sleeps.load();
        return 0;
    };
    ASSERT_EQ(post(first, makeStorage("first"), now()), 1);
    ASSERT_TRUE(waitUntil([&] { return second.count() == 1; }));
    // Both counts were read inside the listeners, on the generator's own thread, so equal values
    // mean that no sleep began between the two calls.
    EXPECT_EQ(sleepsAtSecond.load(), sleepsAtFirst.load());
    stop();
}

/* A pass that takes long (the clock moves on while its listener runs) is
 * followed by a sleep that ends at the next latest fire time, counted from
 * the end of the pass, not from its start. */
TEST_F(ActiveGeneratorTest, SleepAfterALongPassEndsAtTheNextFireTime)
{
    manual.set(100);
    /* The generator reads the manual clock; the fixture's own is freed. */
    struct ClockSwap {
        JIXClock *&used;
        JIXClock *own;
        // Runs on every way out of the test, failed assertions included. Without it TearDown would
        // delete the manual clock, which is part of the fixture, and never free the real one.
        ~ClockSwap() { used = own; }
    } swap{clock, clock};
    // Must come before create(), which passes on whatever the clock field holds at that moment.
    clock = &manual.clock;
    create();
    ASSERT_TRUE(waitUntil([&] { return timer.sleeps.load() >= 1; }));
    RecordingListener slow, next;
    JIXEventActiveGenerator *g = generator;
    slow.answer = [&](const TestStorage &, const JIXNtpTime &, JIXNtpTime *, JIXNtpTime *) {
        manual.set(110); /* the listener ran for ten seconds */
        const JIXNtpTime at = {111, 0};
        const TestStorage s = makeStorage("next");
        EXPECT_EQ(g->base.postEvent(&g->base, &at, &ZERO, &next.base, &s, 16), 1);
        return 0;
    };
    // Read before the post, so the wait below ends with a sleep that was planned after it, once
    // the slow pass is over.
    const int sleepsBefore = timer.sleeps.load();
    ASSERT_EQ(post(slow, makeStorage("slow"), JIXNtpTime{100, 0}), 1);
    ASSERT_TRUE(waitUntil([&] { return timer.sleeps.load() > sleepsBefore; }));
    JIXNtpTime slept;
    {
        std::lock_guard<std::mutex> lock(timer.durationsMutex);
        slept = timer.durations.back();
    }
    // The pass starts at 100, the clock stands at 110 when it ends, and next is due at 111: 111 -
    // 110 = 1 s. Counted from the start of the pass, the sleep would be 11 s.
    EXPECT_EQ(slept.sec, 1) << "from 110 to 111";
    EXPECT_EQ(slept.frac, 0u);
    stop();
}

TEST_F(ActiveGeneratorTest, ShutdownDuringListenerFinishesThePass)
{
    create();
    RecordingListener blocker, other;
    std::mutex m;
    std::condition_variable cv;
    bool inListener = false, release = false;
    // Holds the generator's thread inside a pass until release is set. cv.wait gives up m while it
    // waits, which lets the test thread take the mutex to read inListener and set release.
    blocker.answer = [&](const TestStorage &, const JIXNtpTime &n, JIXNtpTime *t,
                         JIXNtpTime *sn) {
        std::unique_lock<std::mutex> lock(m);
        inListener = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        *t = n; /* would run again at once if another pass came */
        *sn = ZERO;
        return 1;
    };
    /* Both due at one time a little ahead, so one pass gathers both;
     * blocker pushed first so it fires first. */
    const JIXNtpTime t = JIXNtpTime_addSaturating(now(), JIXNtpTime{0, 0x0CCCCCCD});
    // 0x0CCCCCCD / 2^32 is about 0.05 s, which leaves time to queue both events before either is
    // due.
    ASSERT_EQ(post(blocker, makeStorage("blocker"), t), 1);
    ASSERT_EQ(post(other, makeStorage("other"), t), 1);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10),
                                [&] { return inListener; }));
    }
    // Returns while the listener is still blocked, so shutdown does not wait for the pass. The
    // state stays 4 until the thread is done and then becomes 8.
    ASSERT_EQ(JIXEventActiveGenerator_shutdown(generator, worker), 1);
    EXPECT_EQ(__atomic_load_n(&generator->state, __ATOMIC_ACQUIRE), 4);
    {
        LogCapture log;
        EXPECT_EQ(JIXEventActiveGenerator_shutdown(generator, worker), 0)
            << "a second shutdown while stopping";
        EXPECT_EQ(JIXEventActiveGenerator_delete(generator, worker), 0)
            << "delete refused while stopping";
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // onStopped is called after state 8 is set, so once stopped is 1 the state can be checked
    // without another wait.
    ASSERT_TRUE(waitUntil([&] { return stopped.load() == 1; }));
    EXPECT_EQ(other.count(), 1u) << "the rest of the pass still fires";
    // The blocker answered 1 with a time already due, so a further pass would have fired it again
    // and made this count 2.
    EXPECT_EQ(blocker.count(), 1u) << "no pass after the shutdown";
    EXPECT_EQ(__atomic_load_n(&generator->state, __ATOMIC_ACQUIRE), 8);
    EXPECT_EQ(JIXEventActiveGenerator_shutdown(generator, worker), 1)
        << "shutdown in state 8 succeeds at once";
    /* Events posted after the stop are accepted, never fired, freed by delete. */
    EXPECT_EQ(post(other, makeStorage("after"), now()), 1);
    ASSERT_EQ(JIXEventActiveGenerator_delete(generator, worker), 1);
    // Delete was called directly here, so the pointer is cleared by hand; otherwise TearDown would
    // try to stop a generator that is gone.
    generator = nullptr;
    EXPECT_EQ(stopped.load(), 1);
}

/* After state 8 the thread still logs and calls onStopped: delete waits for
 * its last step instead of freeing the records under it. */
std::atomic<bool> g_onStoppedDone{false};

TEST_F(ActiveGeneratorTest, DeleteWaitsForTheThreadsLastStep)
{
    // This replacement no longer raises stopped, so the test cannot use stop() and does its steps
    // itself.
    threadListener.onStopped = [](void *, void *, REDAWorker *) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_onStoppedDone = true;
    };
    g_onStoppedDone = false;
    create();
    ASSERT_EQ(JIXEventActiveGenerator_shutdown(generator, worker), 1);
    ASSERT_TRUE(waitUntil(
        [&] { return __atomic_load_n(&generator->state, __ATOMIC_ACQUIRE) == 8; }));
    // State 8 makes delete acceptable, yet the thread may still be in the 100 ms of onStopped. If
    // delete returned without waiting for it, the flag checked below could still be false.
    ASSERT_EQ(JIXEventActiveGenerator_delete(generator, worker), 1);
    generator = nullptr;
    EXPECT_TRUE(g_onStoppedDone.load());
}

TEST_F(ActiveGeneratorTest, DeleteRefusedWhileRunning)
{
    create();
    LogCapture log;
    EXPECT_EQ(JIXEventActiveGenerator_delete(generator, worker), 0);
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
    RecordingListener l;
    ASSERT_EQ(post(l, makeStorage("still"), now()), 1);
    EXPECT_TRUE(waitUntil([&] { return l.count() == 1; })) << "left intact";
    stop();
}

TEST_F(ActiveGeneratorTest, ThreadNames)
{
    // The longest name that is accepted and the first length that is refused.
    const std::string name48(48, 'n');
    const std::string name49(49, 'n');
    {
        LogCapture log;
        EXPECT_EQ(JIXEventActiveGenerator_new(name49.c_str(), factory, clock,
                                              &timer.timer, &threadListener,
                                              nullptr, nullptr, worker),
                  nullptr);
        EXPECT_TRUE(log.contains("active generator name too long")) << log.text();
    }
    struct Case {
        const char *given;
        // Without a given name the thread is called rEvt, then the domain in three digits, then
        // the id. Kind 1 writes p and the id: domain 3 and id 2 give rEvt003p2. Kind 0 writes the
        // id in hexadecimal: 0x12345 gives rEvt00312345.
        int32_t domain, id, kind;
        std::string expected;
    } cases[] = {
        {name48.c_str(), 0, 0, 0, name48},
        {nullptr, 3, 2, 1, "rEvt003p2"},
        {nullptr, 3, 0x12345, 0, "rEvt00312345"},
    };
    for (const Case &c : cases) {
        JIXEventActiveGeneratorProperty p = JIXEventActiveGeneratorProperty_default();
        p.domainId = c.domain;
        p.threadNameId = c.id;
        p.nameKind = c.kind;
        // stop() waits for stopped to exceed 0, and the count left by the previous case would end
        // that wait at once.
        stopped = 0;
        create(c.given, &p);
        EXPECT_EQ(REDAWorker_getName(generator->threadRecord->worker), c.expected);
        stop();
    }
}

/* Four threads replace 16 keyed events 10k times each while the listener
 * reposts a copy of each under a key of its own (which may be in the running
 * pass); no replacement is lost: the last value posted for every key is the
 * last one fired, and the generator ends empty. */
TEST_F(ActiveGeneratorTest, ConcurrentReplacingPostsAndReposts)
{
    create();
    constexpr int POSTERS = 4, POSTS = 10000, KEYS = 16;
    RecordingListener l;
    std::mutex seenMutex;
    std::map<std::string, int32_t> lastSeen;
    std::atomic<int> repostsFired{0};
    JIXEventActiveGenerator *g = generator;
    l.answer = [&](const TestStorage &s, const JIXNtpTime &n, JIXNtpTime *,
                   JIXNtpTime *) {
        // Keys that start with r are the copies; reposting those too would go on forever. Posters'
        // keys start with p, so the copy of p0k3 is rp0k3 and cannot replace a poster's event.
        if (s.tag[0] == 'r') {
            ++repostsFired;
            return 0;
        }
        {
            std::lock_guard<std::mutex> lock(seenMutex);
            // Overwrites on purpose of the check: a value replaced before it fired is not seen
            // here, so only the last one fired for each key can be compared.
            lastSeen[s.tag] = s.value;
        }
        TestStorage again = makeStorage(("r" + std::string(s.tag)).c_str(), s.value);
        EXPECT_EQ(g->base.postEvent(&g->base, &n, &ZERO, &l.base, &again, 16), 1);
        return 0;
    };
    std::vector<std::thread> posters;
    for (int p = 0; p < POSTERS; ++p) {
        // p is captured by value because the loop changes it while the threads run. A failed
        // ASSERT inside the lambda ends this poster only, not the test.
        posters.emplace_back([&, p] {
            for (int i = 1; i <= POSTS; ++i) {
                char tag[32];
                std::snprintf(tag, sizeof tag, "p%dk%d", p, i % KEYS);
                TestStorage s = makeStorage(tag, i);
                JIXNtpTime t = now();
                ASSERT_EQ(g->base.postEvent(&g->base, &t, &ZERO, &l.base, &s, 16), 1);
            }
        });
    }
    for (std::thread &t : posters) t.join();
    auto settled = [&] {
        std::lock_guard<std::mutex> lock(seenMutex);
        // Checked first, because operator[] below would insert an entry for a key that has not
        // fired yet.
        if (lastSeen.size() != POSTERS * KEYS) return false;
        for (int p = 0; p < POSTERS; ++p) {
            for (int k = 0; k < KEYS; ++k) {
                char tag[32];
                std::snprintf(tag, sizeof tag, "p%dk%d", p, k);
                // The largest i up to 10000 with i % 16 == k. For k = 1, 9999 % 16 is 15, so the
                // value is 10000 - 15 = 9985; for k = 0 it is 10000 itself.
                if (lastSeen[tag] != POSTS - ((POSTS - k) % KEYS)) return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(waitUntil(settled, 20.0));
    // Copies may still be queued when all the last values have been seen, hence this second wait.
    // Both lists are measured under one hold of the generator's mutex, so an event moving from one
    // to the other between the two calls is not missed.
    auto empty = [&] {
        JIXOsapiSemaphore_take(g->mutex, nullptr);
        int n = REDAInlineList_getSize(&g->pending) +
                REDAInlineList_getSize(&g->firing);
        JIXOsapiSemaphore_give(g->mutex);
        return n == 0;
    };
    EXPECT_TRUE(waitUntil(empty, 20.0));
    EXPECT_GT(repostsFired.load(), 0);
    stop();
}

}  // namespace
