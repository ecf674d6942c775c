/* Test-only view into a semaphore: how many threads are inside a take, so a
 * test can give exactly when its waiters are blocked. Layer: platform (tests
 * only). */
#ifndef PLATFORM_SEMAPHORETESTSUPPORT_H
#define PLATFORM_SEMAPHORETESTSUPPORT_H

#include "platform/Semaphore.h"

/* Returns: the number of threads inside JIXOsapiSemaphore_take on a
 * semaphore of any kind but the mutex (read under its mutex); -1 for the
 * mutex kind or on a failed lock. */
int JIXOsapiSemaphoreTestSupport_getWaiterCount(JIXOsapiSemaphore *semaphore);

#endif
