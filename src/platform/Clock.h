/* JIXClock: the clock object that produces JIXNtpTime values. A clock is a
 * record of four operations followed by its kind's data; callers hold a
 * pointer to it and call through the slots:
 *     JIXNtpTime now;
 *     if (!clock->getTime(clock, &now)) ... fail ...
 * The kinds are the system clock (time of day, platform/SystemClock.h), the
 * monotonic clock (platform/MonotonicClock.h) and the high-resolution clock
 * (platform/HighResolutionClock.h). Also two measurements that work on any
 * clock: the cost of one reading and busy-loop spins per microsecond, and
 * the exact conversions the clocks use.
 * Layer: platform. Threads: clocks keep no mutable state after creation and
 * may be read from any number of threads at once. */
#ifndef PLATFORM_CLOCK_H
#define PLATFORM_CLOCK_H

#include "platform/Log.h"
#include "platform/NtpTime.h"

#include <cstdint>

/* The four slots; their order is part of the C interface (clocks built
 * elsewhere fill them). Each takes the clock itself first. */
struct JIXClock {
    /* Reads the clock. Returns: 1 and *now set, or 0 (logged). */
    int (*getTime)(JIXClock *clock, JIXNtpTime *now);
    /* Returns: 1 and *resolution set, or 0 when not available. */
    int (*getResolution)(JIXClock *clock, JIXNtpTime *resolution);
    /* Sets *period to the longest time allowed between two getTime calls.
     * Returns: 1. */
    int (*getRequiredCallPeriod)(JIXClock *clock, JIXNtpTime *period);
    /* Resets the clock's state (none on the kinds of this platform).
     * Returns: 1. */
    int (*reset)(JIXClock *clock);
};

/* Returns: the fraction of u microseconds (0..999,999), exactly
 * u * 4294 + ((((u * 61) >> 7) + u * 15) >> 4) in 32-bit unsigned
 * arithmetic (999,999 gives 4,294,962,990). */
inline uint32_t JIXClock_fracFromMicrosec(uint32_t u)
{
    return u * 4294u + ((((u * 61u) >> 7) + u * 15u) >> 4);
}

/* Returns: the nanoseconds of a span t, t.sec * 10^9 plus the fraction as
 * floor(frac * 2^29 / 2,305,843,009), plus 1 unless the fraction is 0 or
 * 2,305,843,009 (a fraction that so reaches 10^9 ns carries into the
 * seconds unless they are 0x7FFFFFFF). */
int64_t JIXClock_ntpTimeToNanosec(const JIXNtpTime &t);

/* Measures the cost of one reading of clock over 100 readings, to 16 bits
 * of fraction.
 * Returns: 1 and *overhead set; 0 (logged) when a reading fails (*overhead
 * untouched) or time ran backwards (*overhead {0, 0}). */
int JIXClock_getTimeOverhead(JIXClock *clock, JIXNtpTime *overhead);

/* Measures how many busy-loop spins (each a real division) run per
 * microsecond, timing 99 blocks of 20,000 spins on clock and taking off the
 * reading overhead.
 * Returns: 1 and *spins set; 0 (logged) when a reading fails or the
 * measured span is too short to divide by (under 100 ns). */
int JIXClock_getSpinPerMicrosecond(JIXClock *clock, uint64_t *spins);

/* Messages of the clocks (module 0x03). */
extern const JIXLogMessageRecord JIX_CLOCK_LOG_GET_TIME_FAILURE;
extern const JIXLogMessageRecord CLOCK_LOG_INIT_xXd;
extern const JIXLogMessageRecord CLOCK_LOG_ROLLOVER_xXxX; /* declared; not emitted */
extern const JIXLogMessageRecord CLOCK_LOG_NEGATIVE_NOW_xX;
extern const JIXLogMessageRecord CLOCK_LOG_HIGH_RESOLUTION_INIT_Xd; /* declared; not emitted */
extern const JIXLogMessageRecord JIX_CLOCK_LOG_GET_TIME_OVERHEAD_FAILURE;
extern const JIXLogMessageRecord JIX_CLOCK_LOG_GET_SPIN_PER_MICROSECOND_FAILURE;

#endif
