/* JIXOsapiBarrier: a reusable barrier for a fixed number of threads, built
 * from three semaphores (a mutex and two turnstiles). Every thread that
 * calls wait blocks until size threads have arrived; the barrier can be
 * passed again at once, any number of times.
 * Layer: platform. Threads: wait and setSize may be called from any thread
 * and serialize on the barrier's mutex; the barrier must not be deleted
 * while a thread is inside wait. */
#ifndef PLATFORM_BARRIER_H
#define PLATFORM_BARRIER_H

/* Opaque: mutex, first turnstile, second turnstile, size, waiting count. */
struct JIXOsapiBarrier;

/* Creates a barrier for size threads.
 * Returns: the barrier, or NULL (logged) when size is below 2 or a semaphore
 * or the record cannot be made.
 * Ownership: the caller owns it; free with JIXOsapiBarrier_delete. */
JIXOsapiBarrier *JIXOsapiBarrier_new(int size);

/* Deletes the barrier's semaphores and frees it.
 * Requires: barrier exists and no thread is inside wait. */
void JIXOsapiBarrier_delete(JIXOsapiBarrier *barrier);

/* Blocks until size threads (the caller included) have arrived, then lets
 * them all go; returns only after the barrier is ready for the next round.
 * Returns: JIX_OSAPI_SEMAPHORE_STATUS_OK, or the failing take's or give's
 * status (logged). */
int JIXOsapiBarrier_wait(JIXOsapiBarrier *barrier);

/* Changes the number of threads the barrier waits for. A size equal to the
 * number already waiting releases them at once; a size below it is refused.
 * Returns: JIX_OSAPI_SEMAPHORE_STATUS_OK, or _ERROR / a failed semaphore
 * status (logged). */
int JIXOsapiBarrier_setSize(JIXOsapiBarrier *barrier, int size);

/* Returns: the number of threads between their arrival and their departure,
 * read without the barrier's mutex (a snapshot). */
int JIXOsaopiBarrier_getCurrentWaitCount(JIXOsapiBarrier *barrier);

#endif
