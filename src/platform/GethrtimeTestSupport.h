/* Test-only access to the clock-rate calibration of JIXOsapiUtility_gethrtime.
 * Layer: platform (tests only). Threads: any thread; the read keeps no
 * state and leaves the calibrated rate alone. */
#ifndef PLATFORM_GETHRTIMETESTSUPPORT_H
#define PLATFORM_GETHRTIMETESTSUPPORT_H

/* Reads a rate from a file laid out like /proc/cpuinfo.
 * Returns: the rate in MHz, or 1000 (logged) when the file gives none. */
int JIXOsapiGethrtimeTestSupport_readRate(const char *path);

#endif
