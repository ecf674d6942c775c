/* The system clock (time of day). */
#include "platform/SystemClock.h"

#include "platform/ClockLog.h"
#include "platform/Heap.h"
#include "platform/OsFailure.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace {

// Builds a clock object whose four function slots point at the functions below, so a caller reads
// the time of day through the generic JIXClock pointer. Creation fills the whole record, and
// deletion casts the generic pointer back, which works only because the JIXClock is the record's
// first member. Readings come straight from the system, so getTime needs no state from the record.
constexpr int kSub = JIX_CLOCK_SUBMODULE_MASK_SYSTEM;

}  // namespace

JIXClock *JIXSystemClock_new()
{
    JIXSystemClock *clock = nullptr;
    if (JIXOsapiHeap_allocateStructure(&clock, JIXSystemClock) == nullptr) {
        JIXClockLog_exception(kSub, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXSystemClock)));
        return nullptr;
    }
    clock->clock.getTime = JIXSystemClock_getTime;
    clock->clock.getResolution = JIXSystemClock_getResolution;
    clock->clock.getRequiredCallPeriod = JIXSystemClock_getRequiredCallPeriod;
    clock->clock.reset = JIXSystemClock_reset;
    clock->epochRange = JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    // An NTP fraction counts units of 1/2^32 second: 2^32 / 1,000,000 = 4294.97, cut to 4294.
    clock->resolution = JIXNtpTime{0, 4294};
    clock->frequency = 1000000;
    JIXLog_logWithContext(JIXClockLog_g_instrumentationMask,
                          JIXClockLog_g_submoduleMask, JIX_LOG_BIT_LOCAL, kSub,
                          "JIXSystemClock_init", &CLOCK_LOG_INIT_xXd,
                          static_cast<unsigned>(clock->epochRange.sec),
                          clock->epochRange.frac, clock->frequency);
    return &clock->clock;
}

void JIXSystemClock_delete(JIXClock *clock)
{
    if (clock == nullptr) return;
    JIXSystemClock *record = reinterpret_cast<JIXSystemClock *>(clock);
    std::memset(record, 0, sizeof *record);
    JIXOsapiHeap_freeStructure(record);
}

int JIXSystemClock_getTime(JIXClock *clock, JIXNtpTime *now)
{
    (void)clock;
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        // Saved at once, since the logging calls may change errno.
        const int err = errno;
        JIXLog_osFailure(JIXClockLog, kSub, __func__, "gettimeofday", err);
        return 0;
    }
    // Narrowing makes 2147483648 seconds -2147483648, which the sign test below reports as a
    // failure.
    now->sec = static_cast<int32_t>(tv.tv_sec);
    now->frac = JIXClock_fracFromMicrosec(static_cast<uint32_t>(tv.tv_usec));
    if (now->sec < 0) {
        JIXClockLog_exception(kSub, &CLOCK_LOG_NEGATIVE_NOW_xX,
                              static_cast<unsigned>(now->sec), now->frac);
        return 0;
    }
    return 1;
}

int JIXSystemClock_getResolution(JIXClock *clock, JIXNtpTime *resolution)
{
    (void)clock;
    (void)resolution;
    return 0;
}

int JIXSystemClock_getRequiredCallPeriod(JIXClock *clock, JIXNtpTime *period)
{
    const JIXSystemClock *record = reinterpret_cast<const JIXSystemClock *>(clock);
    // One second below the infinite value, so the period stays finite: 0x7FFFFFFF - 1 =
    // 0x7FFFFFFE.
    period->sec = record->epochRange.sec - 1;
    period->frac = record->epochRange.frac;
    return 1;
}

int JIXSystemClock_reset(JIXClock *clock)
{
    (void)clock;
    // Nothing to rewind: no reading depends on an earlier one.
    return 1;
}
