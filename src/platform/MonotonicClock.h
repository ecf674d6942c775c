/* JIXMonotonicClock: the clock that only moves forward (CLOCK_MONOTONIC),
 * unaffected by changes of the time of day; to the nanosecond.
 * Layer: platform. Threads: read from any thread. */
#ifndef PLATFORM_MONOTONICCLOCK_H
#define PLATFORM_MONOTONICCLOCK_H

#include "platform/Clock.h"
#include "platform/SystemClock.h"

/* The monotonic clock's record has the system clock's layout
 * (JIXSystemClock): slots, epoch range, resolution, frequency. */
typedef JIXSystemClock JIXMonotonicClock;

/* Returns: 1: the monotonic clock exists on this platform. */
int JIXMonotonicClockUtility_isSupported();

/* Creates a monotonic clock, with its resolution from clock_getres.
 * Returns: the clock, or NULL (logged) when memory or the query fails.
 * Ownership: the caller owns it; free with JIXMonotonicClock_delete. */
JIXClock *JIXMonotonicClock_new();

/* Clears and frees a monotonic clock; NULL is ignored. */
void JIXMonotonicClock_delete(JIXClock *clock);

/* Reads CLOCK_MONOTONIC: seconds as a signed 32-bit value, nanoseconds
 * converted (rounded down).
 * Returns: 1; 0 (logged) when the seconds are negative or reading fails. */
int JIXMonotonicClock_getTime(JIXClock *clock, JIXNtpTime *now);

/* Copies the stored resolution. Returns: 1. */
int JIXMonotonicClock_getResolution(JIXClock *clock, JIXNtpTime *resolution);

/* Sets *period to {0x7FFFFFFE, 0xFFFFFFFF}. Returns: 1. */
int JIXMonotonicClock_getRequiredCallPeriod(JIXClock *clock, JIXNtpTime *period);

/* Returns: 1; changes nothing. */
int JIXMonotonicClock_reset(JIXClock *clock);

#endif
