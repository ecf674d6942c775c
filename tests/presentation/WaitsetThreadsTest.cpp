/* Wait sets with real threads: wake-ups by count and delay, option changes
 * during a wait, the give that lands after a timeout, one waiter at a time,
 * attaching and unmasking during a wait, deletion during a wait and racing
 * detaching threads, and eight threads setting, clearing and pulsing guard
 * and status conditions while one thread waits. */
#include "presentation/Waitset.h"

#include "presentation/WaitsetTestSupport.h"

#include "platform/Barrier.h"
#include "platform/SemaphoreTestSupport.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

namespace {

using namespace waitsettest;

/* The slice of the sliced waits, and the bound of a wake-up "at once":
 * far enough apart that a loaded machine or a sanitizer build cannot
 * blur them. */
constexpr int SLICE_MS = 1000;
constexpr long AT_ONCE = SLICE_MS / 2;

/* What a waiter thread saw. */
struct WaitOutcome {
    int result = 0;
    long ms = 0;
    int firedCount = -1;
    int events = -1;
    std::vector<void *> listed;
};

class WaitsetThreadsTest : public WaitsetFixture {
protected:
    /* Starts a thread that waits once on ws with worker w. */
    std::thread startWaiter(PRESWaitSet *ws, JIXNtpTime timeout, REDAWorker *w, WaitOutcome *out)
    {
        return std::thread([=] {
            const auto start = std::chrono::steady_clock::now();
            out->result = PRESWaitSet_wait(ws, &timeout, w);
            out->ms = elapsedMs(start);
            if (out->result == PRES_RETCODE_OK) {
                out->events = ws->eventCount; /* the area is held */
                out->listed = listFiredAndEnd(ws, w, &out->firedCount);
            }
        });
    }
    /* Returns once a thread blocks on the wait set's semaphore. */
    static bool blocked(PRESWaitSet *ws)
    {
        for (int i = 0; i < 5000; ++i) {
            if (JIXOsapiSemaphoreTestSupport_getWaiterCount(ws->semaphore) == 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(WaitsetThreadsTest, WakeUpsByEventCountAndDelay)
{
    const int S = PRES_CONDITION_TRIGGER_SET, P = PRES_CONDITION_TRIGGER_PULSE,
              C = PRES_CONDITION_TRIGGER_CLEAR;
    struct Case {
        const char *what;
        int count, delayMs, timeoutMs;
        std::vector<int> commands; /* on one condition, after the waiter blocks */
        int result;
        long minMs, maxMs;
        int events, trigger;
    } const cases[] = {
        {"count 1: a set wakes at once", 1, 0, 5000, {S}, PRES_RETCODE_OK, 0, AT_ONCE, 1, 1},
        {"count 1: a pulse fires a false condition", 1, 0, 5000, {P}, PRES_RETCODE_OK, 0, AT_ONCE, 1, 0},
        {"a clear never wakes", 1, 0, 300, {C}, PRES_RETCODE_TIMEOUT, 290, 2000, -1, 0},
        {"count 3: one set wakes at the end of the slice", 3, SLICE_MS, 5000, {S}, PRES_RETCODE_OK, SLICE_MS - 10, SLICE_MS + 3000, 1, 1},
        {"count 3: three events wake at once", 3, SLICE_MS, 5000, {S, P, P}, PRES_RETCODE_OK, 0, AT_ONCE, 3, 1},
        {"count 3: set twice is two events, listed once", 3, SLICE_MS, 5000, {S, S}, PRES_RETCODE_OK, SLICE_MS - 10, SLICE_MS + 3000, 2, 1},
        {"count 3, zero delay: the first event wakes", 3, 0, 5000, {S}, PRES_RETCODE_OK, 0, AT_ONCE, 1, 1},
        {"count 3: a timeout below the delay is one slice", 3, SLICE_MS, 100, {}, PRES_RETCODE_TIMEOUT, 95, SLICE_MS - 10, -1, 0},
    };
    for (const Case &c : cases) {
        const JIXNtpTime delay = millis(c.delayMs);
        PRESWaitSet *ws = newWaitSet(c.count, &delay);
        PRESGuardCondition *g = newGuard();
        ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
        WaitOutcome out;
        std::thread waiter = startWaiter(ws, millis(c.timeoutMs), workers[1], &out);
        ASSERT_TRUE(blocked(ws)) << c.what;
        for (int command : c.commands) PRESCondition_set_trigger_valueI(g, command, worker);
        waiter.join();
        EXPECT_EQ(c.result, out.result) << c.what;
        EXPECT_GE(out.ms, c.minMs) << c.what;
        EXPECT_LT(out.ms, c.maxMs) << c.what;
        EXPECT_EQ(c.trigger, PRESCondition_get_trigger_value(g, worker)) << c.what;
        if (c.result == PRES_RETCODE_OK) {
            EXPECT_EQ(c.events, out.events) << c.what;
            EXPECT_EQ(1, out.firedCount) << c.what;
            EXPECT_EQ(std::vector<void *>{g}, out.listed) << c.what;
        }
        EXPECT_TRUE(PRESWaitSet_delete(ws, worker)) << c.what;
        EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
    }
}

TEST_F(WaitsetThreadsTest, CountChangesApplyAtTheNextEventDelayChangesAtTheNextWait)
{
    const JIXNtpTime delay = millis(SLICE_MS), zero = {0, 0};
    PRESWaitSet *ws = newWaitSet(3, &delay);
    PRESGuardCondition *g = newGuard();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));

    /* A count lowered during the wait: the next event wakes at once. */
    WaitOutcome out;
    std::thread waiter = startWaiter(ws, millis(5000), workers[1], &out);
    ASSERT_TRUE(blocked(ws));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_setWakeupOptions(ws, 1, &delay, worker));
    PRESCondition_set_trigger_valueI(g, PRES_CONDITION_TRIGGER_PULSE, worker);
    waiter.join();
    EXPECT_EQ(PRES_RETCODE_OK, out.result);
    EXPECT_LT(out.ms, AT_ONCE);

    /* A delay changed during the wait: this wait keeps its slices. */
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_setWakeupOptions(ws, 3, &delay, worker));
    waiter = startWaiter(ws, millis(5000), workers[1], &out);
    ASSERT_TRUE(blocked(ws));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_setWakeupOptions(ws, 3, &zero, worker));
    PRESCondition_set_trigger_valueI(g, PRES_CONDITION_TRIGGER_PULSE, worker);
    waiter.join();
    EXPECT_EQ(PRES_RETCODE_OK, out.result);
    EXPECT_GE(out.ms, SLICE_MS - 10) << "the delay taken when the wait started";

    /* ... and the next wait has the zero delay: the first event wakes. */
    waiter = startWaiter(ws, millis(5000), workers[1], &out);
    ASSERT_TRUE(blocked(ws));
    PRESCondition_set_trigger_valueI(g, PRES_CONDITION_TRIGGER_PULSE, worker);
    waiter.join();
    EXPECT_EQ(PRES_RETCODE_OK, out.result);
    EXPECT_LT(out.ms, AT_ONCE);
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
}

TEST_F(WaitsetThreadsTest, AGiveAfterTheTimeoutIsDrainedIntoSuccess)
{
    PRESWaitSet *ws = newWaitSet();
    PRESGuardCondition *g = newGuard();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    WaitOutcome out;
    std::thread waiter = startWaiter(ws, millis(100), workers[1], &out);
    ASSERT_TRUE(blocked(ws));
    /* Hold both areas past the waiter's timeout, so it is back at the
     * wait set's area when the set gives the semaphore. */
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, g->exclusiveArea));
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, ws->exclusiveArea));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 1, worker));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, ws->exclusiveArea));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, g->exclusiveArea));
    waiter.join();
    EXPECT_EQ(PRES_RETCODE_OK, out.result);
    EXPECT_GE(out.ms, 290);
    EXPECT_EQ(std::vector<void *>{g}, out.listed);

    /* No give is left over for the next wait. */
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 0, worker));
    const JIXNtpTime timeout = millis(50);
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, PRESWaitSet_wait(ws, &timeout, worker));
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
}

TEST_F(WaitsetThreadsTest, AGiveStillOnItsWayAfterTheTimeoutDoesNotHoldUpTheSetter)
{
    /* g is attached to ws twice, with ws2 between: the set decides ws's
     * wake-up at its first attachment and gives it only once it has told
     * all three. Holding ws2's area keeps that give back past the waiter's
     * timeout; the waiter, back from its take, must then wait for the give
     * without keeping ws's area from the setter's third call. */
    PRESWaitSet *ws = newWaitSet();
    PRESWaitSet *ws2 = newWaitSet();
    PRESGuardCondition *g = newGuard();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws2, g, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    constexpr int kTimeoutMs = 1000;
    WaitOutcome out;
    std::thread waiter = startWaiter(ws, millis(kTimeoutMs), workers[1], &out);
    ASSERT_TRUE(blocked(ws));
    const auto waiting = std::chrono::steady_clock::now();
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, ws2->exclusiveArea));
    std::atomic<bool> setDone{false};
    std::thread setter([&] {
        EXPECT_TRUE(PRESGuardCondition_set_trigger_value(g, 1, workers[2]));
        setDone = true;
    });
    /* ws2's area is left once the setter has decided ws's wake-up and the
     * waiter's timeout has surely passed */
    const auto deadline =
        std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(10));
    while (__atomic_load_n(&ws->pendingGives, __ATOMIC_ACQUIRE) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(1, __atomic_load_n(&ws->pendingGives, __ATOMIC_ACQUIRE)) << "no wake-up decided";
    std::this_thread::sleep_until(waiting + std::chrono::milliseconds(kTimeoutMs + 300));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, ws2->exclusiveArea));
    bool finished = false;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        finished = setDone.load();
        if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(finished) << "the setter and the waiter hold each other up";
    if (!finished) PRESWaitSet_binary_sem_give(ws); /* let both go */
    setter.join();
    waiter.join();
    EXPECT_EQ(PRES_RETCODE_OK, out.result);
    EXPECT_EQ(std::vector<void *>({g, g}), out.listed);
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    EXPECT_TRUE(PRESWaitSet_delete(ws2, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
}

TEST_F(WaitsetThreadsTest, ASecondWaitIsRefusedAndTheFirstGoesOn)
{
    PRESWaitSet *ws = newWaitSet();
    PRESGuardCondition *g = newGuard();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    WaitOutcome out;
    std::thread waiter = startWaiter(ws, INFINITE, workers[1], &out);
    ASSERT_TRUE(blocked(ws));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PRES_RETCODE_ALREADY_WAITING, PRESWaitSet_wait(ws, nullptr, worker));
    EXPECT_LT(elapsedMs(start), AT_ONCE) << "refused at once";
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 1, worker));
    waiter.join();
    EXPECT_EQ(PRES_RETCODE_OK, out.result);
    EXPECT_EQ(std::vector<void *>{g}, out.listed);
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
}

TEST_F(WaitsetThreadsTest, ThreadsStartingWaitsTogetherLeaveOneWaiter)
{
    /* The waiting flag is taken by compare-and-swap before the area: while
     * this thread holds the wait set's area, of eight threads that start a
     * wait one takes the flag and the seven others are refused at once; a
     * test of the flag alone would let all eight queue at the area and each
     * block on the semaphore in turn. */
    constexpr int N = 8;
    PRESWaitSet *ws = newWaitSet();
    PRESGuardCondition *g = newGuard();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> refused{0}, timedOut{0}, other{0};
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, ws->exclusiveArea));
        std::vector<std::thread> threads;
        for (int i = 0; i < N; ++i) {
            threads.emplace_back([&, i] {
                const JIXNtpTime timeout = millis(100);
                const int rc = PRESWaitSet_wait(ws, &timeout, workers[1 + i]);
                ++(rc == PRES_RETCODE_ALREADY_WAITING ? refused
                   : rc == PRES_RETCODE_TIMEOUT      ? timedOut
                                                     : other);
            });
        }
        for (int i = 0; i < 3000 && refused.load() < N - 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(N - 1, refused.load()) << "round " << round << ": refused with the area held";
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, ws->exclusiveArea));
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(1, timedOut.load()) << "round " << round;
        EXPECT_EQ(0, other.load()) << "round " << round;
        EXPECT_EQ(0, ws->waiting) << "round " << round;
    }
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
}

TEST_F(WaitsetThreadsTest, AttachingOrUnmaskingATrueConditionDuringAWaitWakesIt)
{
    for (const bool unmask : {false, true}) {
        const char *what = unmask ? "unmask" : "attach";
        PRESWaitSet *ws = newWaitSet();
        PRESGuardCondition *idle = newGuard();
        PRESGuardCondition *g = newGuard();
        ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, idle, worker));
        ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 1, worker));
        if (unmask) {
            ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
            ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_mask_condition(ws, g, 0, worker));
        }
        WaitOutcome out;
        std::thread waiter = startWaiter(ws, INFINITE, workers[1], &out);
        ASSERT_TRUE(blocked(ws)) << what << ": a masked true condition does not end the wait";
        if (unmask) {
            ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_mask_condition(ws, g, 1, worker));
        } else {
            ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
        }
        waiter.join();
        EXPECT_EQ(PRES_RETCODE_OK, out.result) << what;
        EXPECT_EQ(std::vector<void *>{g}, out.listed) << what;
        EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
        EXPECT_TRUE(PRESGuardCondition_delete(idle, worker));
        EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
    }
}

TEST_F(WaitsetThreadsTest, AConditionMaskedAfterFiringIsCountedNotListed)
{
    const JIXNtpTime delay = millis(SLICE_MS);
    PRESWaitSet *ws = newWaitSet(3, &delay);
    PRESGuardCondition *a = newGuard();
    PRESGuardCondition *b = newGuard();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, a, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, b, worker));
    WaitOutcome out;
    std::thread waiter = startWaiter(ws, INFINITE, workers[1], &out);
    ASSERT_TRUE(blocked(ws));
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(a, 1, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_mask_condition(ws, a, 0, worker));
    PRESCondition_set_trigger_valueI(b, PRES_CONDITION_TRIGGER_PULSE, worker);
    PRESCondition_set_trigger_valueI(b, PRES_CONDITION_TRIGGER_PULSE, worker);
    waiter.join();
    EXPECT_EQ(PRES_RETCODE_OK, out.result);
    EXPECT_LT(out.ms, AT_ONCE) << "three events";
    EXPECT_EQ(2, out.firedCount);
    EXPECT_EQ(std::vector<void *>{b}, out.listed);
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(a, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(b, worker));
}

TEST_F(WaitsetThreadsTest, DeletionIsRefusedDuringAWaitAndRefusesAttachesWhileItRuns)
{
    PRESWaitSet *ws = newWaitSet();
    PRESGuardCondition *g = newGuard();
    PRESGuardCondition *late = newGuard();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    WaitOutcome out;
    std::thread waiter = startWaiter(ws, INFINITE, workers[1], &out);
    ASSERT_TRUE(blocked(ws));
    EXPECT_FALSE(PRESWaitSet_delete(ws, worker));
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 1, worker));
    waiter.join();
    ASSERT_EQ(PRES_RETCODE_OK, out.result);

    /* Hold g's area: deletion unlinks g's node, then blocks on that area. */
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, g->exclusiveArea));
    std::atomic<int> deleted{-1};
    std::thread deleter([&] { deleted = PRESWaitSet_delete(ws, workers[2]); });
    bool unlinked = false;
    for (int i = 0; i < 5000 && !unlinked; ++i) {
        unlinked = underArea(ws, worker, [](PRESWaitSet *s) {
            return REDAInlineList_getSize(&s->conditionList) == 0;
        });
        if (!unlinked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(unlinked);
    EXPECT_EQ(PRES_RETCODE_NOT_ENABLED, PRESWaitSet_attach_condition(ws, late, worker));
    EXPECT_EQ(0, PRESCondition_get_waitlist_size(late)) << "nothing attached on either side";
    EXPECT_EQ(PRES_RETCODE_NOT_ENABLED, PRESWaitSet_detach_condition(ws, g, worker));
    EXPECT_EQ(PRES_RETCODE_NOT_ENABLED, PRESWaitSet_wait(ws, nullptr, worker));
    EXPECT_EQ(-1, deleted.load()) << "still blocked";
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, g->exclusiveArea));
    deleter.join();
    EXPECT_EQ(1, deleted.load());
    EXPECT_EQ(0, PRESCondition_get_waitlist_size(g));
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(late, worker));
}

TEST_F(WaitsetThreadsTest, DeletionRacingFourDetachingThreads)
{
    /* Each condition is attached to the wait set being deleted and to one
     * that stays; four threads detach their conditions from everything
     * while the first wait set is deleted. No node may be freed or read
     * twice (the address sanitizer watches), and nothing may stay behind. */
    constexpr int THREADS = 4, PER_THREAD = 16;
    std::vector<PRESGuardCondition *> conditions;
    for (int i = 0; i < THREADS * PER_THREAD; ++i) conditions.push_back(newGuard());
    PRESWaitSet *stays = newWaitSet();
    for (int round = 0; round < 30; ++round) {
        PRESWaitSet *ws = newWaitSet();
        for (size_t i = 0; i < conditions.size(); ++i) {
            PRESGuardCondition_set_trigger_value(conditions[i], static_cast<int>(i % 2), worker);
            ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, conditions[i], worker));
            ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(stays, conditions[i], worker));
        }
        JIXOsapiBarrier *barrier = JIXOsapiBarrier_new(THREADS + 1);
        std::vector<std::thread> threads;
        std::atomic<int> detachFailures{0};
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                JIXOsapiBarrier_wait(barrier);
                for (int i = t; i < THREADS * PER_THREAD; i += THREADS) {
                    if (!PRESCondition_detach(conditions[i], workers[1 + t])) ++detachFailures;
                }
            });
        }
        JIXOsapiBarrier_wait(barrier);
        EXPECT_TRUE(PRESWaitSet_delete(ws, worker)) << "round " << round;
        for (std::thread &t : threads) t.join();
        JIXOsapiBarrier_delete(barrier);
        EXPECT_EQ(0, detachFailures.load());
        for (PRESGuardCondition *c : conditions) {
            ASSERT_EQ(0, PRESCondition_get_waitlist_size(c)) << "round " << round;
        }
        ASSERT_EQ(0, REDAInlineList_getSize(&stays->conditionList)) << "round " << round;
        ASSERT_EQ(0, trueCount(stays)) << "round " << round;
    }
    EXPECT_TRUE(PRESWaitSet_delete(stays, worker));
    for (PRESGuardCondition *c : conditions) EXPECT_TRUE(PRESGuardCondition_delete(c, worker));
}

TEST_F(WaitsetThreadsTest, EightThreadsSetClearAndPulseWhileOneWaits)
{
    /* Four guard conditions, each in its own area, and four status
     * conditions, two in a subscriber-level group area and two in a
     * publisher-level one, changed by a thread each under the area their
     * owner would hold; one thread waits and lists what fired. Once the
     * threads stop, the wait set's view matches every condition's value. */
    constexpr int THREADS = 8, ROUNDS = 20000;
    const JIXNtpTime delay5 = millis(5);
    struct Options {
        int count;
        const JIXNtpTime *delay;
    } const options[] = {{0, nullptr}, {3, &delay5}};
    for (const Options &o : options) {
        PRESWaitSet *ws = newWaitSet(o.count, o.delay);
        REDAExclusiveArea *groups[2] = {area(20), area(30)};
        std::vector<PRESGuardCondition *> guards;
        PRESStatusCondition statuses[4] = {};
        std::vector<PRESCondition *> all;
        for (int i = 0; i < 4; ++i) {
            guards.push_back(newGuard());
            all.push_back(guards.back());
        }
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(PRES_RETCODE_OK,
                      PRESStatusCondition_initialize(&statuses[i], groups[i / 2], worker));
            PRESStatusCondition_setUserObject(&statuses[i], &statuses[i]);
            all.push_back(&statuses[i].base);
        }
        for (PRESCondition *c : all) ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, c, worker));

        std::atomic<bool> stop{false};
        std::atomic<int> wakes{0}, strangers{0}, failures{0};
        std::thread waiter([&] {
            REDAWorker *w = workers[THREADS + 1];
            while (!stop.load()) {
                const JIXNtpTime timeout = millis(20);
                const int rc = PRESWaitSet_wait(ws, &timeout, w);
                if (rc == PRES_RETCODE_TIMEOUT) continue;
                if (rc != PRES_RETCODE_OK) {
                    ++failures;
                    continue;
                }
                ++wakes;
                for (void *object : listFiredAndEnd(ws, w)) {
                    const bool known = std::find_if(all.begin(), all.end(), [&](PRESCondition *c) {
                                           return c->userObject == object;
                                       }) != all.end();
                    if (!known) ++strangers;
                }
            }
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                REDAWorker *w = workers[1 + t];
                std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
                for (int r = 0; r < ROUNDS; ++r) {
                    const int op = static_cast<int>(random() % 3);
                    if (t < 4) {
                        const int command = op == 0   ? PRES_CONDITION_TRIGGER_SET
                                            : op == 1 ? PRES_CONDITION_TRIGGER_CLEAR
                                                      : PRES_CONDITION_TRIGGER_PULSE;
                        if (!PRESCondition_set_trigger_valueI(guards[t], command, w)) ++failures;
                        continue;
                    }
                    PRESStatusCondition *sc = &statuses[t - 4];
                    const PRESStatusMask bit = PRES_STATUS_DATA_AVAILABLE << (t - 4);
                    if (!REDAWorker_enterExclusiveArea(w, nullptr, sc->base.exclusiveArea)) {
                        ++failures;
                        continue;
                    }
                    if (op == 1) {
                        PRESStatusCondition_reset_trigger(sc, bit, w);
                    } else {
                        PRESStatusCondition_trigger(sc, bit, op == 2, w);
                    }
                    if (!REDAWorker_leaveExclusiveArea(w, nullptr, sc->base.exclusiveArea)) ++failures;
                }
            });
        }
        for (std::thread &t : threads) t.join();
        stop = true;
        waiter.join();
        EXPECT_EQ(0, failures.load()) << o.count;
        EXPECT_EQ(0, strangers.load()) << o.count;
        EXPECT_GT(wakes.load(), 0) << o.count;

        int trueConditions = 0;
        for (PRESCondition *c : all) trueConditions += PRESCondition_get_trigger_value(c, worker);
        EXPECT_EQ(trueConditions, trueCount(ws)) << o.count;
        underArea(ws, worker, [&](PRESWaitSet *s) {
            for (REDAInlineListNode *l = REDAInlineList_getFirst(&s->conditionList); l != nullptr;
                 l = l->next) {
                const PRESWaitSetConditionNode *n = reinterpret_cast<PRESWaitSetConditionNode *>(l);
                EXPECT_EQ(PRESCondition_get_trigger_value(n->condition, worker), n->trueFlag);
            }
            return 0;
        });
        /* A final set is seen by the next wait. */
        ASSERT_TRUE(PRESGuardCondition_set_trigger_value(guards[0], 1, worker));
        const JIXNtpTime zero = {0, 0};
        ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_wait(ws, &zero, worker));
        const std::vector<void *> listed = listFiredAndEnd(ws, worker);
        EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), guards[0]));

        EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
        for (PRESGuardCondition *g : guards) EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
        for (PRESStatusCondition &sc : statuses) EXPECT_TRUE(PRESStatusCondition_finalize(&sc, worker));
    }
}

}  // namespace

/* While a thread waits on two conditions, one is detached and the other,
 * a true one, deleted (as its owner goes): neither wakes the waiter, and
 * the true one no longer counts as true; a third attached meanwhile wakes
 * it when set and is the only one listed; the next wait times out (no
 * condition is true) and the wait set is then deleted with nothing left
 * on any condition's side. */
TEST_F(WaitsetThreadsTest, DetachingAndDeletingConditionsDuringAWait)
{
    PRESWaitSet *ws = newWaitSet();
    PRESGuardCondition *detached = newGuard();
    PRESGuardCondition *deleted = newGuard();
    PRESGuardCondition *late = newGuard();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, detached, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, deleted, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_mask_condition(ws, deleted, 0, worker));
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(deleted, 1, worker));
    EXPECT_EQ(1, trueCount(ws));
    WaitOutcome out;
    std::thread waiter = startWaiter(ws, INFINITE, workers[1], &out);
    ASSERT_TRUE(blocked(ws));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_detach_condition(ws, detached, worker));
    EXPECT_EQ(0, PRESCondition_get_waitlist_size(detached));
    ASSERT_TRUE(PRESGuardCondition_delete(deleted, worker));
    EXPECT_EQ(0, trueCount(ws)) << "the deleted true condition is gone from the count";
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(detached, 1, worker));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, out.result) << "neither a detached nor a deleted condition ends the wait";
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, late, worker));
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(late, 1, worker));
    waiter.join();
    EXPECT_EQ(PRES_RETCODE_OK, out.result);
    EXPECT_EQ(std::vector<void *>{late}, out.listed);
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(late, 0, worker));
    const JIXNtpTime shortWait = millis(100);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, PRESWaitSet_wait(ws, &shortWait, worker));
    EXPECT_GE(elapsedMs(start), 90L);
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    EXPECT_EQ(0, PRESCondition_get_waitlist_size(late));
    EXPECT_TRUE(PRESGuardCondition_delete(detached, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(late, worker));
}
