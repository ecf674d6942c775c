/* JIXOsapiUtility_gethrtime: time from the processor's time-stamp counter,
 * scaled by the clock rate that /proc/cpuinfo announces. It needs no system
 * call once the rate is known; the host's unique-id generator uses it.
 * Layer: platform. Threads: any thread; the first calls may race to set the
 * rate and all write the same value. */
#ifndef PLATFORM_GETHRTIME_H
#define PLATFORM_GETHRTIME_H

#include <cstdint>

/* Reads the time-stamp counter. Returns: counter / rate-in-MHz * 1000, that
 * is nanoseconds in steps of a microsecond. The rate is read on the first
 * call (1000 MHz, logged, when /proc/cpuinfo gives none). */
int64_t JIXOsapiUtility_gethrtime();

#endif
