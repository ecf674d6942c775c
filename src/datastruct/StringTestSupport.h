/* Test-only view into the pattern matcher: the work the last match of the
 * calling thread did, and the state-set simulation run on its own, so tests
 * can bound the matcher's progress and compare its two ways of matching.
 * Layer: datastruct (tests only). Threads: per calling thread. */
#ifndef DATASTRUCT_STRINGTESTSUPPORT_H
#define DATASTRUCT_STRINGTESTSUPPORT_H

#include "datastruct/String.h"

#include <cstdint>

/* Returns: the steps the calling thread's last REDAString_fnmatch took: one
 * per state visited by the simulation, one per comparison of the greedy
 * matcher; never more than a small constant times (name length + 1) x
 * (pattern length + 1). */
uint64_t REDAStringTestSupport_getLastMatchSteps();

/* Returns: what REDAString_fnmatch returns, always computed by the
 * state-set simulation (never by the greedy matcher). */
int REDAStringTestSupport_fnmatchBySimulation(const char *pattern,
                                              const char *name, int flags);

/* Returns: 1 when REDAString_fnmatch serves flags with the greedy matcher. */
int REDAStringTestSupport_isGreedyServed(int flags);

#endif
