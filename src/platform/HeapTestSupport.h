/* Test-only control of the heap: make the Nth allocation from now fail as if
 * the system had no memory, so a constructor can be swept N = 1, 2, ... and
 * checked to fail cleanly at each step. Layer: platform (tests only). */
#ifndef PLATFORM_HEAPTESTSUPPORT_H
#define PLATFORM_HEAPTESTSUPPORT_H

/* Arms the hook: the nth allocation (1 = the next) of any thread fails; 0
 * disarms it. */
void JIXOsapiHeapTestSupport_failNthAllocation(int n);

/* As failNthAllocation, counting only the calling thread's allocations:
 * threads running beside the swept code never take the failure. */
void JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(int n);

/* Returns: 1 while the armed failure has not happened yet (the operation made
 * fewer than n allocations), else 0. */
int JIXOsapiHeapTestSupport_failurePending();

/* Forgets the heap limit read from RLIMIT_DATA, so the next allocation reads
 * it again (for a test that lowers the limit). */
void JIXOsapiHeapTestSupport_forgetLimit();

#endif
