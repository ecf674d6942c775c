/* JIXOsapiSemaphore: the one blocking primitive of the core, in four kinds:
 * a plain mutex, a binary and a counting semaphore, and a broadcast flag
 * whose give releases every thread waiting at that moment. Waits with a
 * time-out are measured on the monotonic clock, so changes of the time of
 * day neither shorten nor stretch them. Also the process-wide global lock,
 * a recursive mutex that guards the creation and destruction of process
 * singletons.
 * Layer: platform. Threads: any thread may take and give any semaphore; a
 * semaphore must not be deleted while a thread waits on it or holds it.
 * Take and give never allocate.
 *
 * Typical use as a leaf mutex:
 *     JIXOsapiSemaphore *m = JIXOsapiSemaphore_new(
 *         JIX_OSAPI_SEMAPHORE_KIND_MUTEX, NULL);
 *     if (JIXOsapiSemaphore_take(m, NULL) != JIX_OSAPI_SEMAPHORE_STATUS_OK)
 *         ... fail ...
 *     ... critical section ...
 *     JIXOsapiSemaphore_give(m);
 *     JIXOsapiSemaphore_delete(m); */
#ifndef PLATFORM_SEMAPHORE_H
#define PLATFORM_SEMAPHORE_H

#include "platform/NtpTime.h"

#include <pthread.h>

#include <cstdint>

/* Kinds (the kind argument of JIXOsapiSemaphore_new). */
constexpr int JIX_OSAPI_SEMAPHORE_KIND_BINARY = 0x02020008;   /* count 0 or 1; give sets it to 1 */
constexpr int JIX_OSAPI_SEMAPHORE_KIND_COUNTING = 0x02020009; /* unbounded count; give adds 1 */
constexpr int JIX_OSAPI_SEMAPHORE_KIND_MUTEX = 0x0202000A;    /* take locks, give unlocks; not re-entrant */
constexpr int JIX_OSAPI_SEMAPHORE_KIND_BROADCAST = 0x0202000B; /* give releases the waiters present */

/* Results of take and give. */
constexpr int JIX_OSAPI_SEMAPHORE_STATUS_OK = 0x020200F8;
constexpr int JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT = 0x020200F9;
constexpr int JIX_OSAPI_SEMAPHORE_STATUS_ERROR = 0x020200FF;

/* Longest single wait, in seconds (one second less than 365 days); longer
 * time-outs are waited in several pieces. */
constexpr int32_t JIX_OSAPI_SEMAPHORE_MAX_WAIT_SEC = 31535999;

/* Creation property; the caller lays it out. NULL stands for {0, 0}. */
struct JIXOsapiSemaphoreProperty {
    int reserved;     /* set by some callers, read by nothing on this platform */
    int initialCount; /* binary, broadcast: non-zero starts given; counting: the
                         initial count; mutex: ignored */
};

/* Allocated by JIXOsapiSemaphore_new, or in its owner's storage by
 * JIXOsapiSemaphore_initialize. Laid out here so that the I variants of the
 * mutex kind can be inline and so that an owner can keep one in its own
 * record; callers use the functions and never touch a field. All fields but kind are guarded
 * by mutex (the mutex kind uses mutex alone). */
struct JIXOsapiSemaphore {
    int kind;                 /* one of JIX_OSAPI_SEMAPHORE_KIND_*; 0: none */
    pthread_mutex_t mutex;    /* default attributes: not recursive */
    pthread_cond_t condition; /* on CLOCK_MONOTONIC; unused by the mutex kind */
    int count;                /* binary: 0/1; counting: the count; broadcast:
                                 1 once given (takes look at generation) */
    uint32_t generation;      /* broadcast: number of gives, wrapping */
    int waiters;              /* threads inside take (tests observe it) */
};

/* Creates a semaphore of one of the four kinds.
 * Returns: the semaphore, or NULL (logged) for an unknown kind, no memory or
 * a failed system call.
 * Ownership: the caller owns it; free with JIXOsapiSemaphore_delete. */
JIXOsapiSemaphore *JIXOsapiSemaphore_new(int kind,
                                         const JIXOsapiSemaphoreProperty *property);

/* Destroys and frees a semaphore; NULL is ignored. When the system refuses
 * to destroy its mutex or condition (still in use) the failure is logged and
 * the record stays allocated.
 * Requires: no thread waits on it or holds it. */
void JIXOsapiSemaphore_delete(JIXOsapiSemaphore *semaphore);

/* Makes a semaphore of one of the four kinds in storage the caller owns
 * (a field of its record, e.g. beside the data the semaphore guards, so
 * that both share a cache line). It is then used as one from
 * JIXOsapiSemaphore_new.
 * Returns: 1, or 0 (logged) for an unknown kind or a failed system call;
 * storage then holds no semaphore (finalizing it does nothing).
 * Requires: storage holds no live semaphore; nothing uses it meanwhile. */
int JIXOsapiSemaphore_initialize(JIXOsapiSemaphore *storage, int kind,
                                 const JIXOsapiSemaphoreProperty *property);

/* Destroys a semaphore made by JIXOsapiSemaphore_initialize, leaving its
 * storage to the caller. Storage that is all zero (never initialized, or
 * finalized already) is ignored. When the system refuses to destroy its
 * mutex or condition (still in use) the failure is logged and the
 * semaphore stays live.
 * Requires: no thread waits on it or holds it. */
void JIXOsapiSemaphore_finalize(JIXOsapiSemaphore *semaphore);

/* Takes the semaphore, waiting at most timeout.
 * - NULL or a timeout whose sec is 0x7FFFFFFF waits without limit.
 * - Mutex kind: {0, 0} tries the lock once and yields ERROR (logged as a
 *   failed pthread_mutex_trylock) when it is held; every other timeout
 *   blocks until the lock is obtained.
 * - Binary and counting kinds consume one count; a zero or negative timeout
 *   only checks for one.
 * - Broadcast kind: returns OK once a give happens after this take began;
 *   every waiter present at a give is released, timed or not.
 * Returns: JIX_OSAPI_SEMAPHORE_STATUS_OK, _TIMEOUT, or _ERROR (logged) after
 * a failed system call, with the internal mutex released. */
int JIXOsapiSemaphore_take(JIXOsapiSemaphore *semaphore,
                           const JIXNtpTime *timeout);

/* Gives the semaphore: unlocks a mutex; sets a binary count to 1 and wakes
 * one waiter; adds 1 to a counting one and wakes one waiter; releases every
 * waiter of a broadcast one.
 * Returns: JIX_OSAPI_SEMAPHORE_STATUS_OK, or _ERROR (logged). */
int JIXOsapiSemaphore_give(JIXOsapiSemaphore *semaphore);

/* Logs a failed lock (take non-zero) or unlock of the I variants below.
 * Returns: JIX_OSAPI_SEMAPHORE_STATUS_ERROR. */
int JIXOsapiSemaphore_mutexFailureI(int take, int error);

/* Locks a semaphore of the mutex kind, blocking while another thread holds
 * it: the take without a time-out, minus the checks of the argument, for
 * callers that lock on every operation of theirs (exclusive areas).
 * Requires: semaphore is a live mutex-kind semaphore (unchecked).
 * Returns: JIX_OSAPI_SEMAPHORE_STATUS_OK, or _ERROR (logged). */
inline int JIXOsapiSemaphore_takeMutexI(JIXOsapiSemaphore *semaphore)
{
    const int rc = pthread_mutex_lock(&semaphore->mutex);
    if (__builtin_expect(rc == 0, 1)) return JIX_OSAPI_SEMAPHORE_STATUS_OK;
    return JIXOsapiSemaphore_mutexFailureI(1, rc);
}

/* Unlocks a semaphore of the mutex kind held by the calling thread.
 * Requires: as for JIXOsapiSemaphore_takeMutexI.
 * Returns: JIX_OSAPI_SEMAPHORE_STATUS_OK, or _ERROR (logged). */
inline int JIXOsapiSemaphore_giveMutexI(JIXOsapiSemaphore *semaphore)
{
    const int rc = pthread_mutex_unlock(&semaphore->mutex);
    if (__builtin_expect(rc == 0, 1)) return JIX_OSAPI_SEMAPHORE_STATUS_OK;
    return JIXOsapiSemaphore_mutexFailureI(0, rc);
}

/* Locks the process-wide recursive lock; the holder may lock it again and
 * must unlock it as many times. It exists before any code runs.
 * Returns: 0, or the system's error number (logged). */
int JIXOsapi_global_lock();

/* Unlocks the process-wide lock once.
 * Returns: 0, or the system's error number (logged). */
int JIXOsapi_global_unlock();

#endif
