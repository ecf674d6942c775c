/* The reusable barrier.
 *
 * Design notes
 *  1. Two turnstiles: the first (closed at rest) lets threads out of the
 *     arrival phase, the second (open at rest) out of the departure phase.
 *     The last arrival closes the second and opens the first; the last
 *     departure closes the first and opens the second. Each thread passes a
 *     turnstile by taking and giving it again, so one open turnstile lets
 *     every thread through.
 *  2. A thread cannot start the next round's arrival phase until every
 *     thread of this round has left the first turnstile, because the second
 *     turnstile stays closed until the last departure.
 *  3. waitingCount is changed only with the mutex held; it is read without
 *     it by JIXOsaopiBarrier_getCurrentWaitCount, hence the atomic accesses.
 *  4. draining is set from the last arrival to the last departure of a
 *     round. A size change that equals the waiting count completes the
 *     round only while it is not draining: a draining round is complete
 *     already, and closing the second turnstile again would wait for the
 *     departures that need the mutex it holds. With no thread waiting
 *     there is no round to complete. */
#include "platform/Barrier.h"

#include "platform/Heap.h"
#include "platform/OsapiLog.h"
#include "platform/Semaphore.h"

/* Allocated by JIXOsapiBarrier_new, owned by its creator; the semaphores are
 * owned by the record. size and waitingCount are guarded by mutex. */
struct JIXOsapiBarrier {
    JIXOsapiSemaphore *mutex;  /* mutex kind */
    JIXOsapiSemaphore *first;  /* binary, initial 0: arrival turnstile */
    JIXOsapiSemaphore *second; /* binary, initial 1: departure turnstile */
    int size;                  /* threads per round, at least 2 */
    int waitingCount;          /* threads between arrival and departure */
    int draining;              /* 1 from the last arrival to the last
                                  departure of a round */
};

namespace {

constexpr int kSub = JIX_OSAPI_SUBMODULE_MASK_SEMAPHORE;
constexpr int kOk = JIX_OSAPI_SEMAPHORE_STATUS_OK;

/* Takes s without limit, logging a failure under context. Returns: status. */
int take(JIXOsapiSemaphore *s, const char *context)
{
    int status = JIXOsapiSemaphore_take(s, nullptr);
    if (status != kOk) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub, context,
                               &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
    }
    return status;
}

/* Gives s, logging a failure under context. Returns: status. */
int give(JIXOsapiSemaphore *s, const char *context)
{
    int status = JIXOsapiSemaphore_give(s);
    if (status != kOk) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub, context,
                               &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return status;
}

/* Passes a turnstile: takes it and gives it again. Returns: status. */
int pass(JIXOsapiSemaphore *s, const char *context)
{
    int status = take(s, context);
    return status != kOk ? status : give(s, context);
}

int loadWaiting(const JIXOsapiBarrier *b)
{
    return __atomic_load_n(&b->waitingCount, __ATOMIC_RELAXED);
}

void storeWaiting(JIXOsapiBarrier *b, int value)
{
    __atomic_store_n(&b->waitingCount, value, __ATOMIC_RELAXED);
}

/* Opens the arrival turnstile for the threads waiting now: closes the second
 * turnstile first. Requires: the mutex is held. Returns: status. */
int complete(JIXOsapiBarrier *b, const char *context)
{
    int status = take(b->second, context);
    if (status == kOk) status = give(b->first, context);
    if (status == kOk) b->draining = 1;
    return status;
}

/* Deletes the semaphores made so far (in the deletion order). */
void deleteSemaphores(JIXOsapiBarrier *b)
{
    JIXOsapiSemaphore_delete(b->first);
    JIXOsapiSemaphore_delete(b->second);
    JIXOsapiSemaphore_delete(b->mutex);
}

/* Fills a zeroed record. Returns: false (logged) on a bad size or a failed
 * semaphore, with the semaphores already made deleted. */
bool initialize(JIXOsapiBarrier *b, int size)
{
    constexpr const char *context = "JIXOsapiBarrier_initialize";
    if (size < 2) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub, context,
                               &JIX_LOG_INVALID_s,
                               "barrier size. It must be a number >= 2");
        return false;
    }
    const JIXOsapiSemaphoreProperty closed = {0, 0};
    const JIXOsapiSemaphoreProperty open = {0, 1};
    const char *failed = nullptr;
    b->mutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (b->mutex == nullptr) {
        failed = "mutex";
    } else {
        b->first = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, &closed);
        if (b->first == nullptr) {
            failed = "first JIXOsapiSemaphore";
        } else {
            b->second =
                JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, &open);
            if (b->second == nullptr) failed = "second JIXOsapiSemaphore";
        }
    }
    if (failed != nullptr) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub, context,
                               &JIX_LOG_CREATION_FAILURE_s, failed);
        deleteSemaphores(b);
        return false;
    }
    b->size = size;
    storeWaiting(b, 0);
    return true;
}

}  // namespace

JIXOsapiBarrier *JIXOsapiBarrier_new(int size)
{
    JIXOsapiBarrier *b = nullptr;
    if (JIXOsapiHeap_allocateStructure(&b, JIXOsapiBarrier) == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXOsapiBarrier)));
        return nullptr;
    }
    if (!initialize(b, size)) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_INIT_FAILURE_s, "JIXOsapiBarrier");
        JIXOsapiHeap_freeStructure(b);
        return nullptr;
    }
    return b;
}

void JIXOsapiBarrier_delete(JIXOsapiBarrier *barrier)
{
    deleteSemaphores(barrier);
    JIXOsapiHeap_freeStructure(barrier);
}

int JIXOsapiBarrier_wait(JIXOsapiBarrier *barrier)
{
    constexpr const char *context = "JIXOsapiBarrier_wait";
    int status = take(barrier->mutex, context);
    if (status != kOk) return status;
    const int arrived = loadWaiting(barrier) + 1;
    storeWaiting(barrier, arrived);
    if (arrived == barrier->size) {
        status = complete(barrier, context);
        if (status != kOk) {
            give(barrier->mutex, context);
            return status;
        }
    }
    status = give(barrier->mutex, context);
    if (status != kOk) return status;

    status = pass(barrier->first, context);
    if (status != kOk) return status;

    status = take(barrier->mutex, context);
    if (status != kOk) return status;
    const int left = loadWaiting(barrier) - 1;
    storeWaiting(barrier, left);
    if (left == 0) {
        barrier->draining = 0;
        status = take(barrier->first, context);
        if (status == kOk) status = give(barrier->second, context);
        if (status != kOk) {
            give(barrier->mutex, context);
            return status;
        }
    }
    status = give(barrier->mutex, context);
    if (status != kOk) return status;

    return pass(barrier->second, context);
}

int JIXOsapiBarrier_setSize(JIXOsapiBarrier *barrier, int size)
{
    constexpr const char *context = "JIXOsapiBarrier_modifySize";
    int status = take(barrier->mutex, context);
    if (status != kOk) return status;
    const int waiting = loadWaiting(barrier);
    if (size > waiting) {
        barrier->size = size;
    } else if (size == waiting) {
        barrier->size = size;
        /* With nobody waiting there is nobody to release: opening the
         * turnstile would let the next arrival pass alone. */
        if (!barrier->draining && waiting > 0) status = complete(barrier, context);
    } else {
        JIXOsapiLog_logContext(
            JIX_LOG_BIT_EXCEPTION, kSub, context, &JIX_LOG_ANY_s,
            "current number of threads waiting is bigger than the new size");
        status = JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    const int gave = give(barrier->mutex, context);
    return status != kOk ? status : gave;
}

int JIXOsaopiBarrier_getCurrentWaitCount(JIXOsapiBarrier *barrier)
{
    return loadWaiting(barrier);
}
