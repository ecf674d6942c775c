/* The monotonic clock (CLOCK_MONOTONIC). Its record has the system clock's
 * layout, so deleting it and its call period are the system clock's. */
#include "platform/MonotonicClock.h"

#include "platform/BranchHint.h"
#include "platform/ClockLog.h"
#include "platform/Heap.h"
#include "platform/OsFailure.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr int kSub = JIX_CLOCK_SUBMODULE_MASK_MONOTONIC;

/* The failures of a reading, out of the reading's frame. Return 0. */
__attribute__((noinline, cold)) int readingFailed(int err)
{
    JIXLog_osFailure(JIXClockLog, kSub, "JIXMonotonicClock_getTime", "clock_gettime", err);
    return 0;
}

// Runs after the reading is stored, so on this failure *now holds the negative value. The seconds
// are cast to 32 bits, so 0x80000000 seconds would arrive here as INT32_MIN.
__attribute__((noinline, cold)) int negativeReading(const JIXNtpTime *now)
{
    JIXClockLog_exception(kSub, &CLOCK_LOG_NEGATIVE_NOW_xX, static_cast<unsigned>(now->sec),
                          now->frac);
    return 0;
}

}  // namespace

int JIXMonotonicClockUtility_isSupported()
{
    return 1;
}

JIXClock *JIXMonotonicClock_new()
{
    JIXMonotonicClock *clock = nullptr;
    if (JIXOsapiHeap_allocateStructure(&clock, JIXMonotonicClock) == nullptr) {
        JIXClockLog_exception(kSub, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXMonotonicClock)));
        return nullptr;
    }
    clock->epochRange = JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    struct timespec res = {0, 0};
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0) {
        // Saved first, because the logging call may itself change errno.
        const int err = errno;
        JIXLog_osFailure(JIXClockLog, kSub, __func__, "clock_getres", err);
        // The record is already allocated here, so it must be released before returning NULL.
        JIXMonotonicClock_delete(&clock->clock);
        return nullptr;
    }
    clock->resolution = JIXNtpTime_fromTimespec(res);
    // Ticks per second, by whole-number division: a resolution of 1 ns gives 1000000000, and
    // 4000000 ns gives 250. A resolution of zero, or of one second or more, gives 0; the zero test
    // also prevents a division by zero.
    clock->frequency = (res.tv_sec == 0 && res.tv_nsec != 0)
                           ? static_cast<int32_t>(1000000000L / res.tv_nsec)
                           : 0;
    clock->clock.getTime = JIXMonotonicClock_getTime;
    clock->clock.getResolution = JIXMonotonicClock_getResolution;
    clock->clock.getRequiredCallPeriod = JIXMonotonicClock_getRequiredCallPeriod;
    clock->clock.reset = JIXMonotonicClock_reset;
    JIXClockLog_local(kSub, &CLOCK_LOG_INIT_xXd,
                      static_cast<unsigned>(clock->epochRange.sec),
                      clock->epochRange.frac, clock->frequency);
    // Callers hold only the embedded slot table. JIXMonotonicClock_getResolution casts that
    // pointer back to the whole record, so the table must stay the record's first member.
    return &clock->clock;
}

void JIXMonotonicClock_delete(JIXClock *clock)
{
    JIXSystemClock_delete(clock);
}

/* Read several times per message (reception, events, writes). */
JIX_HOT int JIXMonotonicClock_getTime(JIXClock *clock, JIXNtpTime *now)
{
    (void)clock;
    struct timespec ts;
    // errno is passed on at once, before any other call can overwrite it; *now is left untouched
    // on this path.
    if (JIX_UNLIKELY(clock_gettime(CLOCK_MONOTONIC, &ts) != 0)) return readingFailed(errno);
    *now = JIXNtpTime_fromTimespec(ts);
    if (JIX_UNLIKELY(now->sec < 0)) return negativeReading(now);
    return 1;
}

int JIXMonotonicClock_getResolution(JIXClock *clock, JIXNtpTime *resolution)
{
    *resolution = reinterpret_cast<const JIXMonotonicClock *>(clock)->resolution;
    return 1;
}

int JIXMonotonicClock_getRequiredCallPeriod(JIXClock *clock, JIXNtpTime *period)
{
    return JIXSystemClock_getRequiredCallPeriod(clock, period);
}

// Readings come straight from the system and use nothing in the record, so there is no state to
// restart.
int JIXMonotonicClock_reset(JIXClock *clock)
{
    (void)clock;
    return 1;
}
