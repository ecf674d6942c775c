/* Constructor failure sweeps for the datastruct tests: makes allocation
 * N = 1, 2, ... fail until a construction completes without reaching the
 * armed failure, and checks that every failed construction returned NULL.
 * Leaks of a failed construction are caught by LeakSanitizer at exit. */
#ifndef TESTS_DATASTRUCT_FAILURESWEEP_H
#define TESTS_DATASTRUCT_FAILURESWEEP_H

#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

/* Runs make() under allocation failures 1, 2, ...; make returns an object
 * pointer or NULL, destroy releases a non-NULL one.
 * Returns: the number of allocations a successful construction makes. */
template <typename Make, typename Destroy>
int sweepAllocationFailures(const char *what, Make make, Destroy destroy)
{
    LogCapture quiet; /* failures log; keep the output clean */
    for (int n = 1; n < 100000; ++n) {
        JIXOsapiHeapTestSupport_failNthAllocation(n);
        auto *object = make();
        const bool pending = JIXOsapiHeapTestSupport_failurePending() != 0;
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        if (pending) {
            EXPECT_NE(object, nullptr) << what << ": no failure yet at " << n;
            if (object != nullptr) destroy(object);
            return n - 1;
        }
        EXPECT_EQ(object, nullptr) << what << ": allocation " << n << " failed";
        if (object != nullptr) destroy(object);
    }
    ADD_FAILURE() << what << ": sweep did not end";
    return -1;
}

#endif
