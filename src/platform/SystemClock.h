/* JIXSystemClock: the clock of the time of day, read with gettimeofday, to
 * the microsecond. Layer: platform. Threads: read from any thread. */
#ifndef PLATFORM_SYSTEMCLOCK_H
#define PLATFORM_SYSTEMCLOCK_H

#include "platform/Clock.h"

/* Data of the system and monotonic clocks after the slots (the layout of
 * both kinds' records). */
struct JIXSystemClock {
    JIXClock clock;         /* the four slots; first */
    JIXNtpTime epochRange;  /* {0x7FFFFFFF, 0xFFFFFFFF}: never rolls over */
    JIXNtpTime resolution;  /* {0, 4294}: one microsecond */
    int32_t frequency;      /* ticks per second: 1,000,000 */
};

/* Creates a system clock.
 * Returns: the clock, or NULL (logged) when memory fails.
 * Ownership: the caller owns it; free with JIXSystemClock_delete. */
JIXClock *JIXSystemClock_new();

/* Clears and frees a system clock; NULL is ignored. */
void JIXSystemClock_delete(JIXClock *clock);

/* Reads the time of day: seconds as a signed 32-bit value, microseconds
 * converted with JIXClock_fracFromMicrosec; both are stored in *now.
 * Returns: 1; 0 (logged) when the seconds are negative, or when the reading
 * fails (then *now is untouched). */
int JIXSystemClock_getTime(JIXClock *clock, JIXNtpTime *now);

/* Returns: 0: the resolution is not reported (resolution is untouched). */
int JIXSystemClock_getResolution(JIXClock *clock, JIXNtpTime *resolution);

/* Sets *period to {0x7FFFFFFE, 0xFFFFFFFF}. Returns: 1. */
int JIXSystemClock_getRequiredCallPeriod(JIXClock *clock, JIXNtpTime *period);

/* Returns: 1; changes nothing. */
int JIXSystemClock_reset(JIXClock *clock);

#endif
