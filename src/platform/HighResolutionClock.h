/* JIXHighResolutionClock: the clock for fine time-stamps and measurements.
 * On this platform it forwards every operation to an inner system clock
 * (time of day), so its results are the system clock's.
 * Layer: platform. Threads: read from any thread. */
#ifndef PLATFORM_HIGHRESOLUTIONCLOCK_H
#define PLATFORM_HIGHRESOLUTIONCLOCK_H

#include "platform/Clock.h"

/* Creates a high-resolution clock and its inner system clock.
 * Returns: the clock, or NULL (logged) when either cannot be made.
 * Ownership: the caller owns it; free with JIXHighResolutionClock_delete. */
JIXClock *JIXHighResolutionClock_new();

/* Deletes the inner clock, then clears and frees the record; NULL is
 * ignored. */
void JIXHighResolutionClock_delete(JIXClock *clock);

/* Each forwards to the same slot of the inner clock and returns its result
 * (so getResolution returns 0). */
int JIXHighResolutionClock_getTime(JIXClock *clock, JIXNtpTime *now);
int JIXHighResolutionClock_getResolution(JIXClock *clock, JIXNtpTime *resolution);
int JIXHighResolutionClock_getRequiredCallPeriod(JIXClock *clock, JIXNtpTime *period);
int JIXHighResolutionClock_reset(JIXClock *clock);

#endif
