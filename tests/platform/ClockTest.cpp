/*
 * Checks the clock code in two ways: the real system, monotonic and high resolution clocks are
 * held against the operating system's own readings, and a scripted clock feeds the overhead and
 * spin measurements with readings known in advance. Both sorts are reached through the JIXClock
 * table of function pointers, so the measuring code cannot tell them apart. Several tests also
 * compare exact log lines, for which a LogCapture has to be in place before the call under test.
 * Output variables often start with marker values, which show whether a failing call wrote to
 * them.
 */
#include "platform/Clock.h"

#include "platform/ClockLog.h"
#include "platform/HeapTestSupport.h"
#include "platform/HighResolutionClock.h"
#include "platform/MonotonicClock.h"
#include "platform/SystemClock.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

/* A clock whose readings the test scripts: start, then start + step,
 * start + 2 step, ...; the reading numbered failAt (from 1) fails. */
struct StubClock {
    // Must stay the first member: stubGetTime casts the JIXClock pointer it receives back to the
    // StubClock around it.
    JIXClock clock;
    JIXNtpTime next;
    JIXNtpTime step;
    bool backwards; /* subtract step instead */
    int failAt;     /* 0: never */
    // Counts attempts, failed ones included, and is compared with failAt.
    int calls;
};

int stubGetTime(JIXClock *clock, JIXNtpTime *now)
{
    StubClock *stub = reinterpret_cast<StubClock *>(clock);
    // The count goes up before the comparison, so failAt 1 hits the first reading and failAt 0
    // matches none. A failed reading leaves *now and the position in the script as they were.
    if (++stub->calls == stub->failAt) return 0;
    *now = stub->next;
    // The script moves on after the value is handed out, so the first reading is exactly start.
    // With start {50, 0} and step {0, 1} backwards, the second is {49, 0xFFFFFFFF}.
    stub->next = stub->backwards ? JIXNtpTime_subtract(stub->next, stub->step)
                                 : JIXNtpTime_addSaturating(stub->next, stub->step);
    return 1;
}

int stubGetResolution(JIXClock *, JIXNtpTime *)
{
    // Reports failure and leaves the output alone, as the system and high resolution clocks are
    // expected to do below.
    return 0;
}

int stubGetRequiredCallPeriod(JIXClock *, JIXNtpTime *period)
{
    *period = JIXNtpTime{0x7FFFFFFE, 0xFFFFFFFF};
    return 1;
}

int stubReset(JIXClock *)
{
    return 1;
}

StubClock makeStub(JIXNtpTime start, JIXNtpTime step, bool backwards = false,
                   int failAt = 0)
{
    StubClock stub;
    stub.clock = {stubGetTime, stubGetResolution, stubGetRequiredCallPeriod,
                  stubReset};
    stub.next = start;
    stub.step = step;
    stub.backwards = backwards;
    stub.failAt = failAt;
    stub.calls = 0;
    return stub;
}

TEST(ClockTest, FractionConversionsAreExact)
{
    // The conversion is an approximation that the expected values fix bit for bit: half a second
    // comes out as 2147483642, six below 2^31.
    const struct { uint32_t micro, frac; } micro[] = {
        {0, 0}, {1, 4294}, {500000, 2147483642u}, {999999, 4294962990u}};
    for (const auto &c : micro) {
        EXPECT_EQ(JIXClock_fracFromMicrosec(c.micro), c.frac) << c.micro;
    }
    // Half a second gives 0x7FFFFFFF here, five more than on the microsecond path, so one instant
    // converted both ways need not compare equal.
    const struct { uint32_t nano, frac; } nano[] = {
        {0, 0}, {500000000, 0x7FFFFFFF}, {999999999, 0xFFFFFFFB}, {1, 4}};
    for (const auto &c : nano) {
        EXPECT_EQ(JIXNtpTime_fracFromNanosec(c.nano), c.frac) << c.nano;
    }
    // The way back is approximate as well: 0x80000000 gives 500000001, not 500000000. In the last
    // two rows the fraction reaches a full 10^9 ns, and the largest time needs the 64-bit result.
    const struct { JIXNtpTime t; int64_t nanosec; } back[] = {
        {{0, 0}, 0},
        {{0, 1}, 1},
        {{0, 0x80000000}, 500000001},
        {{0, 2305843009u}, 536870912}, /* the one fraction taken exactly */
        {{2, 0xFFFFFFFF}, 3000000000},  /* 10^9 ns carries into a second */
        {{0x7FFFFFFF, 0xFFFFFFFF}, 0x7FFFFFFFLL * 1000000000 + 1000000000},
    };
    for (const auto &c : back) {
        EXPECT_EQ(JIXClock_ntpTimeToNanosec(c.t), c.nanosec) << c.t.frac;
    }
}

struct Kind {
    const char *name;
    JIXClock *(*create)();
    void (*destroy)(JIXClock *);
    // 1 means the clock reports the resolution of CLOCK_MONOTONIC; 0 means it reports none and
    // must not write to the output.
    int resolutionResult;
};

const Kind kKinds[] = {
    {"system", JIXSystemClock_new, JIXSystemClock_delete, 0},
    {"monotonic", JIXMonotonicClock_new, JIXMonotonicClock_delete, 1},
    {"high resolution", JIXHighResolutionClock_new, JIXHighResolutionClock_delete, 0},
};

TEST(ClockTest, EveryKindReadsAndReports)
{
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        JIXClock *clock = kind.create();
        ASSERT_NE(clock, nullptr);
        JIXNtpTime first = {0, 0}, second = {0, 0};
        ASSERT_EQ(clock->getTime(clock, &first), 1);
        ASSERT_EQ(clock->getTime(clock, &second), 1);
        EXPECT_GT(first.sec, 0);
        // Equal readings pass, since two calls in a row may fall in the same clock tick.
        EXPECT_LE(JIXNtpTime_compare(first, second), 0);

        JIXNtpTime resolution = {123, 456};
        EXPECT_EQ(clock->getResolution(clock, &resolution), kind.resolutionResult);
        if (kind.resolutionResult == 0) {
            EXPECT_EQ(resolution.sec, 123);
            EXPECT_EQ(resolution.frac, 456u);
        } else {
            struct timespec res;
            clock_getres(CLOCK_MONOTONIC, &res);
            EXPECT_EQ(resolution.sec, static_cast<int32_t>(res.tv_sec));
            EXPECT_EQ(resolution.frac,
                      JIXNtpTime_fracFromNanosec(static_cast<uint32_t>(res.tv_nsec)));
        }
        JIXNtpTime period = {0, 0};
        EXPECT_EQ(clock->getRequiredCallPeriod(clock, &period), 1);
        EXPECT_EQ(period.sec, 0x7FFFFFFE);
        EXPECT_EQ(period.frac, 0xFFFFFFFFu);
        EXPECT_EQ(clock->reset(clock), 1);
        kind.destroy(clock);
        // Destroying a null clock must do nothing, for each of the three kinds.
        kind.destroy(nullptr);
    }
    EXPECT_EQ(JIXMonotonicClockUtility_isSupported(), 1);
}

TEST(ClockTest, ReadingsFollowTheirSystemClocks)
{
    JIXClock *system = JIXSystemClock_new();
    JIXClock *monotonic = JIXMonotonicClock_new();
    JIXClock *high = JIXHighResolutionClock_new();
    ASSERT_NE(system, nullptr);
    ASSERT_NE(monotonic, nullptr);
    ASSERT_NE(high, nullptr);
    // The reference times are read before the clocks, so the differences below come out zero or
    // positive. They stay under a second unless the test is held up or the time of day is set in
    // between.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    JIXNtpTime s, m, h;
    ASSERT_EQ(system->getTime(system, &s), 1);
    ASSERT_EQ(monotonic->getTime(monotonic, &m), 1);
    ASSERT_EQ(high->getTime(high, &h), 1);
    const JIXNtpTime tod = {static_cast<int32_t>(tv.tv_sec),
                            JIXClock_fracFromMicrosec(static_cast<uint32_t>(tv.tv_usec))};
    const JIXNtpTime mono = JIXNtpTime_fromTimespec(ts);
    const JIXNtpTime oneSecond = {1, 0};
    // The system and the high resolution clock both follow the time of day. The monotonic clock
    // has another origin and is compared with CLOCK_MONOTONIC instead.
    for (const JIXNtpTime *t : {&s, &h}) {
        EXPECT_GE(JIXNtpTime_compare(*t, tod), 0);
        EXPECT_LT(JIXNtpTime_compare(JIXNtpTime_subtract(*t, tod), oneSecond), 0);
    }
    EXPECT_GE(JIXNtpTime_compare(m, mono), 0);
    EXPECT_LT(JIXNtpTime_compare(JIXNtpTime_subtract(m, mono), oneSecond), 0);
    JIXHighResolutionClock_delete(high);
    JIXMonotonicClock_delete(monotonic);
    JIXSystemClock_delete(system);
}

TEST(ClockTest, CreationLogsAndFailures)
{
    int submodules = 0, levels = 0;
    // The log bitmaps outlast this test, so they are saved here and put back straight after the
    // two creations.
    JIXClockLog_getBitmaps(&submodules, &levels);
    {
        LogCapture capture;
        JIXClockLog_setBitmaps(0xFFFF, levels | JIX_LOG_BIT_LOCAL);
        JIXClock *system = JIXSystemClock_new();
        JIXClock *monotonic = JIXMonotonicClock_new();
        JIXClockLog_setBitmaps(submodules, levels);
        struct timespec res;
        clock_getres(CLOCK_MONOTONIC, &res);
        // A resolution of 1 ns gives 1000000000 Hz and one of 4000000 ns gives 250 Hz. A
        // resolution of whole seconds or of zero gives 0, which also avoids a division by zero.
        const int frequency = res.tv_sec == 0 && res.tv_nsec != 0
                                  ? static_cast<int>(1000000000L / res.tv_nsec)
                                  : 0;
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{
                      "JIXSystemClock_init:epoch range {7fffffff,FFFFFFFF}, "
                      "frequency 1000000 Hz\n",
                      "JIXMonotonicClock_new:epoch range {7fffffff,FFFFFFFF}, "
                      "frequency " + std::to_string(frequency) + " Hz\n"}));
        JIXMonotonicClock_delete(monotonic);
        JIXSystemClock_delete(system);
    }
    // failAt selects the allocation that fails during creation. The high resolution clock has two
    // rows because it also creates a system clock: when that second allocation fails, the inner
    // constructor logs first and the outer one after it.
    const struct {
        const char *name;
        JIXClock *(*create)();
        int failAt;
        std::vector<std::string> lines;
    } failures[] = {
        {"system", JIXSystemClock_new, 1,
         {"JIXSystemClock_new:no space on heap for structure of size " +
          std::to_string(sizeof(JIXSystemClock)) + " bytes\n"}},
        {"monotonic", JIXMonotonicClock_new, 1,
         {"JIXMonotonicClock_new:no space on heap for structure of size " +
          std::to_string(sizeof(JIXSystemClock)) + " bytes\n"}},
        {"high resolution", JIXHighResolutionClock_new, 1, {}},
        {"high resolution inner", JIXHighResolutionClock_new, 2,
         {"JIXSystemClock_new:no space on heap for structure of size " +
          std::to_string(sizeof(JIXSystemClock)) + " bytes\n",
          "JIXHighResolutionClock_new:!create sys clock\n"}},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.name);
        LogCapture capture;
        JIXOsapiHeapTestSupport_failNthAllocation(f.failAt);
        EXPECT_EQ(f.create(), nullptr);
        // Passing 0 disarms the hook, so a failure that was not used up cannot hit a later
        // allocation.
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        // An empty list marks the row where just part of the message is checked, not the exact
        // lines.
        if (f.lines.empty()) {
            EXPECT_TRUE(capture.contains("JIXHighResolutionClock_new:!malloc"))
                << capture.text();
        } else {
            EXPECT_EQ(capture.lines(), f.lines);
        }
    }
}

TEST(ClockTest, TimeOverhead)
{
    // The overhead is the span from reading 1 to reading 101, divided by 100: steps of 0x10000 add
    // up to 0x640000 and give 0x10000 again. A failed reading leaves the marker {9, 9} in place,
    // while a clock that runs backwards yields {0, 0} along with the result 0.
    const struct {
        const char *name;
        JIXNtpTime start, step;
        bool backwards;
        int failAt;
        int result;
        JIXNtpTime expected; /* *overhead afterwards */
        const char *logged;
    } cases[] = {
        {"constant clock", {50, 7}, {0, 0}, false, 0, 1, {0, 0}, nullptr},
        {"span {0, 0x00640000}", {50, 0}, {0, 0x10000}, false, 0, 1,
         {0, 0x10000}, nullptr},
        {"span of 200 s", {50, 0}, {2, 0}, false, 0, 1, {2, 0}, nullptr},
        {"backwards", {50, 0}, {0, 1}, true, 0, 0, {0, 0},
         "JIXClock_getTimeOverhead:error calculating clock overhead\n"},
        {"first reading fails", {50, 0}, {0, 1}, false, 1, 0, {9, 9},
         "JIXClock_getTimeOverhead:!getTime\n"},
        {"last reading fails", {50, 0}, {0, 1}, false, 101, 0, {9, 9},
         "JIXClock_getTimeOverhead:!getTime\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StubClock stub = makeStub(c.start, c.step, c.backwards, c.failAt);
        LogCapture capture;
        JIXNtpTime overhead = {9, 9};
        EXPECT_EQ(JIXClock_getTimeOverhead(&stub.clock, &overhead), c.result);
        EXPECT_EQ(overhead.sec, c.expected.sec);
        EXPECT_EQ(overhead.frac, c.expected.frac);
        if (c.logged != nullptr) {
            EXPECT_EQ(capture.lines(), std::vector<std::string>{c.logged});
        } else {
            EXPECT_TRUE(capture.lines().empty()) << capture.text();
        }
    }
}

TEST(ClockTest, SpinPerMicrosecond)
{
    const std::string spinFailure =
        "JIXClock_getSpinPerMicrosecond:error calculating spin per microsecond\n";
    const std::string overheadFailure =
        "JIXClock_getSpinPerMicrosecond:error calculating clock overhead\n";
    // In the last row, reading 150 falls within the nested JIXClock_getTimeOverhead call. That
    // call logs its own line first, then the caller adds the second.
    const struct {
        const char *name;
        JIXNtpTime step;
        bool backwards;
        int failAt;
        int result;
        uint64_t spins;
        std::vector<std::string> lines;
    } cases[] = {
        /* Span 100 steps, less one step of overhead: 99 * 2^-16 s, which is
         * 1,510,621 ns, 15,106 ns a block. */
        {"2^-16 s a reading", {0, 0x10000}, false, 0, 1, 1323, {}},
        {"zero span", {0, 0}, false, 0, 0, 7, {spinFailure}},
        {"backwards", {0, 0x10000}, true, 0, 0, 7, {spinFailure}},
        /* 100 units of 2^-32 s: 24 ns, under a nanosecond a block. */
        {"span under 100 ns", {0, 1}, false, 0, 0, 7, {spinFailure}},
        {"first reading fails", {0, 0x10000}, false, 1, 0, 7,
         {"JIXClock_getSpinPerMicrosecond:!getTime\n"}},
        {"overhead reading fails", {0, 0x10000}, false, 150, 0, 7,
         {"JIXClock_getTimeOverhead:!getTime\n", overheadFailure}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at 1000 s leaves the backwards row room to count down without reaching zero.
        StubClock stub = makeStub({1000, 0}, c.step, c.backwards, c.failAt);
        LogCapture capture;
        // 7 is a marker: the failing rows expect to find it unchanged.
        uint64_t spins = 7;
        EXPECT_EQ(JIXClock_getSpinPerMicrosecond(&stub.clock, &spins), c.result);
        EXPECT_EQ(spins, c.spins);
        EXPECT_EQ(capture.lines(), c.lines);
    }

    // With a real clock the count depends on the machine, so the test asks just for success and a
    // count above zero.
    JIXClock *high = JIXHighResolutionClock_new();
    ASSERT_NE(high, nullptr);
    uint64_t spins = 0;
    EXPECT_EQ(JIXClock_getSpinPerMicrosecond(high, &spins), 1);
    EXPECT_GT(spins, 0u);
    JIXHighResolutionClock_delete(high);
}

}  // namespace
