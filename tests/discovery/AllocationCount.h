/* AllocationCount: the allocations an operation makes, counted by failing
 * allocation n of the calling thread for n doubled then halved, so that a
 * sweep can check its steps reached the operation's last allocation.
 * Threads: the test's thread; the heap's failure hook is process-wide. */
#ifndef TESTS_DISCOVERY_ALLOCATIONCOUNT_H
#define TESTS_DISCOVERY_ALLOCATIONCOUNT_H

#include "platform/HeapTestSupport.h"

namespace jixtest {

/* Counts the allocations of make(): each run of it has allocation n of
 * the calling thread failing, and reset() after it, disarmed, brings back
 * the state the run started from (false when it cannot).
 * Returns: the least n whose failure make() does not reach, less one, or
 * -1 when reset() returned false. */
template <typename Make, typename Reset>
int allocationsOf(Make make, Reset reset)
{
    bool again = true;
    const auto reaches = [&](int n) {
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(n);
        make();
        const bool reached = JIXOsapiHeapTestSupport_failurePending() == 0;
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        again = reset();
        return reached;
    };
    int reached = 0, missed = 1; /* reaches(reached), !reaches(missed) */
    while (missed < (1 << 20) && reaches(missed) && again) {
        reached = missed;
        missed *= 2;
    }
    while (again && missed - reached > 1) {
        const int n = reached + (missed - reached) / 2;
        const bool hit = reaches(n);
        (hit ? reached : missed) = n;
    }
    return again ? reached : -1;
}

}  // namespace jixtest

#endif
