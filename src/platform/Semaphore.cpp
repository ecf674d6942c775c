/* Semaphores and the global lock.
 *
 * Design notes
 *  1. The count (binary, counting) and the generation (broadcast) are read
 *     and changed only with the record's mutex held, and a waiter re-checks
 *     them after every wake-up, so a give that happens between a waiter's
 *     check and its wait is never lost, and spurious wake-ups do no harm.
 *  2. Broadcast: every give bumps the generation and wakes all waiters; a
 *     take records the generation on entry and returns OK once it differs.
 *     A give therefore releases exactly the waiters present at that moment,
 *     however late they wake, and the count is never reset under a waiter
 *     that was already released but not yet running.
 *  3. A timed take keeps an absolute deadline on the monotonic clock
 *     (saturating to infinite when now + time-out would not fit in the
 *     seconds word) and waits for the remaining time, at most
 *     JIX_OSAPI_SEMAPHORE_MAX_WAIT_SEC at once; after each wake-up the
 *     remaining time is recomputed from a fresh reading. The count is
 *     looked at before the clock is first read, so a take that finds a
 *     count, and a poll with a zero time-out, cost no clock reading.
 *  4. waiters counts the threads inside a take; it changes only under the
 *     mutex, before such a thread first looks at the count, so a give that
 *     sees none has no thread to wake and skips the signal. */
#include "platform/Semaphore.h"
#include "platform/SemaphoreTestSupport.h"

#include "platform/Heap.h"
#include "platform/OsFailure.h"
#include "platform/OsapiLog.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace {

constexpr int kSub = JIX_OSAPI_SUBMODULE_MASK_SEMAPHORE;
constexpr const char *kTake = "JIXOsapiSemaphore_take";
constexpr const char *kGive = "JIXOsapiSemaphore_give";

#define SEM_OS_FAILURE(CONTEXT, CALL, ERR) \
    JIXLog_osFailure(JIXOsapiLog, kSub, (CONTEXT), (CALL), (ERR))

bool isKnownKind(int kind)
{
    return kind == JIX_OSAPI_SEMAPHORE_KIND_BINARY ||
           kind == JIX_OSAPI_SEMAPHORE_KIND_COUNTING ||
           kind == JIX_OSAPI_SEMAPHORE_KIND_MUTEX ||
           kind == JIX_OSAPI_SEMAPHORE_KIND_BROADCAST;
}

/* Reads the monotonic clock into *now. Returns: 0, or the error number. */
int readMonotonic(JIXNtpTime *now)
{
    struct timespec ts = {0, 0};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return errno;
    *now = JIXNtpTime_fromTimespec(ts);
    return 0;
}

/* Consumes what releases a waiter that entered at generation entry.
 * Requires: the semaphore's mutex is held. Returns: true when released. */
bool consumeRelease(JIXOsapiSemaphore *s, uint32_t entry)
{
    if (s->kind == JIX_OSAPI_SEMAPHORE_KIND_BROADCAST) {
        return s->generation != entry;
    }
    if (s->count > 0) {
        --s->count;
        return true;
    }
    return false;
}

/* Unlocks the record's mutex, then logs the call that failed while it was
 * held (failedCall NULL: none) and a failed unlock.
 * Returns: status, or ERROR after either failure. */
int unlockAndReport(JIXOsapiSemaphore *s, const char *context, int status,
                    const char *failedCall, int failedError)
{
    const int rc = pthread_mutex_unlock(&s->mutex);
    if (failedCall != nullptr) {
        SEM_OS_FAILURE(context, failedCall, failedError);
        status = JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    if (rc != 0) {
        SEM_OS_FAILURE(context, "pthread_mutex_unlock", rc);
        status = JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    return status;
}

int takeMutex(JIXOsapiSemaphore *s, const JIXNtpTime *timeout)
{
    if (timeout != nullptr && timeout->sec == 0 && timeout->frac == 0) {
        int rc = pthread_mutex_trylock(&s->mutex);
        if (rc != 0) {
            SEM_OS_FAILURE(kTake, "pthread_mutex_trylock", rc);
            return JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
        }
        return JIX_OSAPI_SEMAPHORE_STATUS_OK;
    }
    int rc = pthread_mutex_lock(&s->mutex);
    if (rc != 0) {
        SEM_OS_FAILURE(kTake, "pthread_mutex_lock", rc);
        return JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    return JIX_OSAPI_SEMAPHORE_STATUS_OK;
}

/* Kept out of line: inlined into JIXOsapiSemaphore_take, its frame would
 * be paid by every take of a mutex too. */
__attribute__((noinline)) int takeCounted(JIXOsapiSemaphore *s,
                                          const JIXNtpTime *timeout)
{
    const bool unlimited = timeout == nullptr || JIXNtpTime_isInfinite(*timeout);
    int rc = pthread_mutex_lock(&s->mutex);
    if (rc != 0) {
        SEM_OS_FAILURE(kTake, "pthread_mutex_lock", rc);
        return JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    const uint32_t entry = s->generation;
    /* The count is looked at before the clock is read: a take that finds
     * one, or a poll with a zero time-out, never reads the clock. */
    if (consumeRelease(s, entry)) {
        return unlockAndReport(s, kTake, JIX_OSAPI_SEMAPHORE_STATUS_OK,
                               nullptr, 0);
    }
    if (!unlimited && JIXNtpTime_isZeroOrNegative(*timeout)) {
        return unlockAndReport(s, kTake, JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT,
                               nullptr, 0);
    }
    ++s->waiters;
    int status = JIX_OSAPI_SEMAPHORE_STATUS_OK;
    const char *failedCall = nullptr; /* logged after the unlock */
    int failedError = 0;
    JIXNtpTime now = {0, 0};
    JIXNtpTime deadline = {0, 0};
    JIXNtpTime remaining = {0, 0};
    if (!unlimited) {
        rc = readMonotonic(&now);
        if (rc != 0) {
            --s->waiters;
            return unlockAndReport(s, kTake, status, "clock_gettime", rc);
        }
        deadline = JIXNtpTime_addSaturating(now, *timeout);
        remaining = *timeout;
    }
    for (;;) {
        if (unlimited) {
            rc = pthread_cond_wait(&s->condition, &s->mutex);
            if (rc != 0) {
                failedCall = "pthread_cond_wait";
                failedError = rc;
                break;
            }
            if (consumeRelease(s, entry)) break;
            continue;
        }
        if (JIXNtpTime_isZeroOrNegative(remaining)) {
            status = JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT;
            break;
        }
        if (remaining.sec >= JIX_OSAPI_SEMAPHORE_MAX_WAIT_SEC) {
            remaining = JIXNtpTime{JIX_OSAPI_SEMAPHORE_MAX_WAIT_SEC, 0};
        }
        const struct timespec wake =
            JIXNtpTime_toTimespec(JIXNtpTime_addSaturating(now, remaining));
        rc = pthread_cond_timedwait(&s->condition, &s->mutex, &wake);
        if (rc != 0 && rc != ETIMEDOUT) {
            failedCall = "pthread_cond_timedwait";
            failedError = rc;
            break;
        }
        if (consumeRelease(s, entry)) break;
        rc = readMonotonic(&now);
        if (rc != 0) {
            failedCall = "clock_gettime";
            failedError = rc;
            break;
        }
        remaining = JIXNtpTime_subtract(deadline, now);
    }
    --s->waiters;
    return unlockAndReport(s, kTake, status, failedCall, failedError);
}

/* Process-wide recursive lock: statically initialized, never destroyed. */
pthread_mutex_t g_globalLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

/* Sets up the record at s (its storage given) as a semaphore of kind;
 * failures are logged under context. Returns: true, or false with nothing
 * left to undo. */
bool initializeRecord(JIXOsapiSemaphore *s, int kind, const JIXOsapiSemaphoreProperty *property,
                      const char *context)
{
    const JIXOsapiSemaphoreProperty none = {0, 0};
    if (property == nullptr) property = &none;
    int rc = pthread_mutex_init(&s->mutex, nullptr);
    if (rc != 0) {
        JIXLog_osFailure(JIXOsapiLog, kSub, context, "pthread_mutex_init", rc);
        return false;
    }
    if (kind == JIX_OSAPI_SEMAPHORE_KIND_MUTEX) {
        s->count = 0;
        s->kind = kind;
        return true;
    }

    const char *failedCall = nullptr;
    pthread_condattr_t attr;
    rc = pthread_condattr_init(&attr);
    if (rc != 0) {
        failedCall = "pthread_condattr_init";
    } else {
        rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        if (rc != 0) {
            failedCall = "pthread_condattr_setclock";
        } else {
            if (kind == JIX_OSAPI_SEMAPHORE_KIND_COUNTING) {
                s->count = property->initialCount;
            } else {
                s->count = property->initialCount != 0 ? 1 : 0;
            }
            rc = pthread_cond_init(&s->condition, &attr);
            if (rc != 0) failedCall = "pthread_cond_init";
        }
        pthread_condattr_destroy(&attr);
    }
    if (failedCall != nullptr) {
        JIXLog_osFailure(JIXOsapiLog, kSub, context, failedCall, rc);
        pthread_mutex_destroy(&s->mutex);
        return false;
    }
    s->kind = kind;
    return true;
}

/* Destroys what initializeRecord set up; failures are logged under
 * context. Returns: false when the system refused (the record stays as it
 * was, usable). */
bool finalizeRecord(JIXOsapiSemaphore *s, const char *context)
{
    if (pthread_mutex_destroy(&s->mutex) != 0) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub, context,
                               &JIX_LOG_DESTRUCTION_FAILURE_s, "mutex");
        return false;
    }
    if (s->kind != JIX_OSAPI_SEMAPHORE_KIND_MUTEX && pthread_cond_destroy(&s->condition) != 0) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub, context,
                               &JIX_LOG_DESTRUCTION_FAILURE_s, "condition");
        return false;
    }
    return true;
}

}  // namespace

JIXOsapiSemaphore *JIXOsapiSemaphore_new(int kind,
                                         const JIXOsapiSemaphoreProperty *property)
{
    if (!isKnownKind(kind)) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE_s, "kind");
        return nullptr;
    }
    JIXOsapiSemaphore *s = nullptr;
    if (JIXOsapiHeap_allocateStructure(&s, JIXOsapiSemaphore) == nullptr) {
        return nullptr;
    }
    if (!initializeRecord(s, kind, property, __func__)) {
        JIXOsapiHeap_freeStructure(s);
        return nullptr;
    }
    return s;
}

void JIXOsapiSemaphore_delete(JIXOsapiSemaphore *semaphore)
{
    if (semaphore == nullptr) return;
    if (finalizeRecord(semaphore, __func__)) JIXOsapiHeap_freeStructure(semaphore);
}

int JIXOsapiSemaphore_initialize(JIXOsapiSemaphore *storage, int kind,
                                 const JIXOsapiSemaphoreProperty *property)
{
    /* Refused or failed, the storage holds no semaphore: finalize skips it
     * whatever it held before. */
    if (storage != nullptr) storage->kind = 0;
    if (!isKnownKind(kind)) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE_s, "kind");
        return 0;
    }
    if (storage == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE_s, "storage");
        return 0;
    }
    storage->generation = 0;
    storage->waiters = 0;
    return initializeRecord(storage, kind, property, __func__) ? 1 : 0;
}

void JIXOsapiSemaphore_finalize(JIXOsapiSemaphore *semaphore)
{
    if (semaphore->kind == 0) return;
    if (finalizeRecord(semaphore, __func__)) semaphore->kind = 0;
}

int JIXOsapiSemaphore_take(JIXOsapiSemaphore *semaphore,
                           const JIXNtpTime *timeout)
{
    if (semaphore == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    if (semaphore->kind == JIX_OSAPI_SEMAPHORE_KIND_MUTEX) {
        return takeMutex(semaphore, timeout);
    }
    return takeCounted(semaphore, timeout);
}

int JIXOsapiSemaphore_give(JIXOsapiSemaphore *semaphore)
{
    if (semaphore == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    int rc;
    if (semaphore->kind == JIX_OSAPI_SEMAPHORE_KIND_MUTEX) {
        rc = pthread_mutex_unlock(&semaphore->mutex);
        if (rc != 0) {
            SEM_OS_FAILURE(kGive, "pthread_mutex_unlock", rc);
            return JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
        }
        return JIX_OSAPI_SEMAPHORE_STATUS_OK;
    }
    rc = pthread_mutex_lock(&semaphore->mutex);
    if (rc != 0) {
        SEM_OS_FAILURE(kGive, "pthread_mutex_lock", rc);
        return JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    const char *wakeCall = nullptr;
    int wakeError = 0;
    /* Design note 4: with no thread inside take nobody needs a wake-up. */
    const bool waited = semaphore->waiters > 0;
    if (semaphore->kind == JIX_OSAPI_SEMAPHORE_KIND_BROADCAST) {
        semaphore->count = 1;
        ++semaphore->generation;
        wakeCall = "pthread_cond_broadcast";
        if (waited) wakeError = pthread_cond_broadcast(&semaphore->condition);
    } else if (semaphore->kind == JIX_OSAPI_SEMAPHORE_KIND_COUNTING ||
               semaphore->count == 0) {
        ++semaphore->count;
        wakeCall = "pthread_cond_signal";
        if (waited) wakeError = pthread_cond_signal(&semaphore->condition);
    }
    return unlockAndReport(semaphore, kGive, JIX_OSAPI_SEMAPHORE_STATUS_OK,
                           wakeError != 0 ? wakeCall : nullptr, wakeError);
}

int JIXOsapiSemaphore_mutexFailureI(int take, int error)
{
    if (take) {
        SEM_OS_FAILURE(kTake, "pthread_mutex_lock", error);
    } else {
        SEM_OS_FAILURE(kGive, "pthread_mutex_unlock", error);
    }
    return JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
}

int JIXOsapi_global_lock()
{
    int rc = pthread_mutex_lock(&g_globalLock);
    if (rc != 0) SEM_OS_FAILURE(__func__, __func__, rc);
    return rc;
}

int JIXOsapi_global_unlock()
{
    int rc = pthread_mutex_unlock(&g_globalLock);
    if (rc != 0) SEM_OS_FAILURE(__func__, __func__, rc);
    return rc;
}

int JIXOsapiSemaphoreTestSupport_getWaiterCount(JIXOsapiSemaphore *semaphore)
{
    if (semaphore == nullptr ||
        semaphore->kind == JIX_OSAPI_SEMAPHORE_KIND_MUTEX) {
        return -1;
    }
    if (pthread_mutex_lock(&semaphore->mutex) != 0) return -1;
    int waiters = semaphore->waiters;
    pthread_mutex_unlock(&semaphore->mutex);
    return waiters;
}
