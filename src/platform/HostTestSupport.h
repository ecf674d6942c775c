/* Test-only control of the host identity: restart the random-time generator
 * from a chosen seed, so a test can check the exact sequence it draws.
 * Layer: platform (tests only). Threads: call while no other thread draws,
 * or the sequence a test checks is not the one it gets. */
#ifndef PLATFORM_HOSTTESTSUPPORT_H
#define PLATFORM_HOSTTESTSUPPORT_H

struct JIXNtpTime;

/* Sets the generator's seed, clears its accumulated time and shift counter. */
void JIXOsapiHostTestSupport_resetRandomTime(const JIXNtpTime *seed);

#endif
