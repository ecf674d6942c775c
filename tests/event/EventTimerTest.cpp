/*
 * Measures real sleeps of the two event timers and checks how a verbosity number turns into a log
 * mask. The polled timer must sleep its own fixed period whatever is asked or signalled, while the
 * smart timer must end at its time-out or at a wake-up. Elapsed time comes from a steady clock;
 * lower bounds show that a sleep was not cut short, upper bounds that it was.
 */
#include "event/EventTimer.h"

#include "event/EventLog.h"

#include "EventTestSupport.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(EventTimerTest, PolledTimerSleepsItsPeriodAndIgnoresWakeups)
{
    JIXEventTimer *timer = JIXEventPolledTimer_new(nullptr);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->period.sec, 0);
    // The fraction counts units of 2^-32 s, so 0x80000000 is half a second; the 0.49 s bound below
    // leaves 10 ms of tolerance.
    EXPECT_EQ(timer->period.frac, 0x80000000u);
    ASSERT_EQ(timer->start(timer), 1);
    EXPECT_EQ(timer->wakeup(timer), 1); /* no effect on the next sleep */
    // This wake-up lands inside the sleep. If it had an effect, the sleep would last about 0.05 s
    // and miss the lower bound.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        timer->wakeup(timer);
    });
    const JIXNtpTime tiny = {0, 0x01000000}; /* ~4 ms asked */
    auto start = Clock::now();
    EXPECT_EQ(timer->sleep(timer, &tiny), 1);
    double slept = secondsSince(start);
    waker.join();
    EXPECT_GE(slept, 0.49);
    EXPECT_LT(slept, 2.0);
    JIXEventPolledTimer_delete(timer);
}

TEST(EventTimerTest, SmartTimerTimesOutOrWakesAtOnce)
{
    JIXEventTimer *timer = JIXEventSmartTimer_new();
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(timer->start(timer), 1);
    // 0x1999999A / 2^32 is about 0.1 s.
    const JIXNtpTime tenth = {0, 0x1999999A};
    auto start = Clock::now();
    EXPECT_EQ(timer->sleep(timer, &tenth), 1) << "a time-out is a normal end";
    EXPECT_GE(secondsSince(start), 0.09);

    /* A wake-up before the sleep makes it return at once; one during a long
     * sleep ends it. */
    EXPECT_EQ(timer->wakeup(timer), 1);
    const JIXNtpTime ten = {10, 0};
    start = Clock::now();
    EXPECT_EQ(timer->sleep(timer, &ten), 1);
    /* Scaled for slow builds, below the 10 s sleep it must cut short. */
    EXPECT_LT(secondsSince(start), std::min(1.0 * jixtest::timeScale(), 5.0));
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        timer->wakeup(timer);
    });
    start = Clock::now();
    EXPECT_EQ(timer->sleep(timer, &ten), 1);
    EXPECT_LT(secondsSince(start), std::min(5.0 * jixtest::timeScale(), 9.0));
    waker.join();
    JIXEventSmartTimer_delete(timer);
}

TEST(EventLogTest, VerbositySetsInstrumentationMask)
{
    ScopedEventMasks restore;
    struct Case {
        int verbosity;
        // Verbosity v sets the lowest v + 1 bits: 2 gives binary 111 = 7, and -1 gives none. From
        // 31 upwards all 32 bits are set, which reads as -1 in an int.
        int expected;
    } cases[] = {{2, 7}, {0, 1}, {-1, 0}, {30, 0x7FFFFFFF}, {31, -1}, {100, -1}};
    for (const Case &c : cases) {
        JIXEventLog_setVerbosity(0xFFFF, c.verbosity);
        int sub = 0, instr = 0;
        JIXEventLog_getBitmaps(&sub, &instr);
        EXPECT_EQ(sub, 0xFFFF);
        EXPECT_EQ(instr, c.expected) << "verbosity " << c.verbosity;
    }
}

}  // namespace
