/* REDAWorker: the execution context of one thread. A worker carries its
 * thread's name, the exclusive areas it holds and one slot per registered
 * "object per worker", so a thread reaches its private objects (cursors,
 * statistics, logger state) by an array index and without a lock.
 * REDAWorkerFactory creates workers and areas and keeps the registrations;
 * REDAExclusiveArea is a recursive mutex with a level; REDAWorkerPerThread
 * binds one worker to each thread through thread-specific storage.
 *
 * Level rule: a worker re-enters an area it owns at any time (counted) and
 * enters another area only when that area's level is strictly higher than
 * the highest level among the areas it holds (0 when none). After areas are
 * left out of order the worker's level is the highest level still held.
 *
 * Layer: datastruct. Threads: a worker (its slots and entered areas) is used
 * by its own thread only; the factory's mutex guards the worker list and the
 * registration table and is a leaf lock, never held while an area is entered
 * or an object's destructor runs. */
#ifndef DATASTRUCT_WORKER_H
#define DATASTRUCT_WORKER_H

#include "datastruct/InlineList.h"

#include "platform/BranchHint.h"
#include "platform/Log.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"

#include <cstdint>

struct REDAWorker;
struct REDAWorkerFactory; /* opaque */

/* Makes a worker's instance of a registered kind. Returns: it, or NULL. */
typedef void *(*REDAObjectPerWorker_constructorFunction)(void *param,
                                                         REDAWorker *worker);
/* Destroys an instance made by the matching constructor. */
typedef void (*REDAObjectPerWorker_destructorFunction)(void *object,
                                                       void *param,
                                                       REDAWorker *worker);

/* One registration of a kind of per-worker object. Owned by whoever created
 * it; freed by REDAWorkerFactory_destroyObjectPerWorker. */
struct REDAObjectPerWorker {
    const char *name;  /* as given (not copied, may be NULL) */
    int32_t index;     /* slot index in every worker's objectSlots */
    REDAObjectPerWorker_constructorFunction constructor; /* makes one */
    void *constructorParam;                               /* its parameter */
    REDAObjectPerWorker_destructorFunction destructor;   /* destroys one */
    void *destructorParam;                                /* its parameter */
};

/* A worker. Owned by its factory (with its name and slot array). Touched
 * only by its own thread, except that the destroy operations clear slots
 * under the factory mutex. */
struct REDAWorker {
    REDAInlineListNode node;      /* link in the factory's workers */
    char *name;                   /* owned heap copy, or NULL */
    REDAWorkerFactory *factory;   /* the creator (not owned) */
    void **objectSlots;           /* owned; maxStorageCount objects, or NULL */
    REDAInlineList enteredAreas;  /* areas owned, most recent first */
    int32_t level;                /* highest level held; 0 when none */
    int32_t destroyingIndex;      /* while the worker is destroyed: the slot
                                     whose destructor runs, else -1; atomic
                                     word (read under the factory mutex) */
};

/* A recursive mutex with a level. Owned by its creator. owner and
 * enteredCount are written only by the worker that holds mutex; owner is an
 * atomic word because other workers read it without the lock. */
struct REDAExclusiveArea {
    REDAInlineListNode node;      /* link in the owner's enteredAreas */
    REDAWorker *owner;            /* holder or NULL; atomic (see above) */
    int32_t enteredCount;         /* enters not yet left by the owner */
    JIXOsapiSemaphore *mutex;     /* owned mutex */
    int32_t level;                /* fixed at creation */
    int32_t referenceCount;       /* kept for the area's users; no lock */
};

/* One worker per thread through thread-specific storage. Owned by its
 * creator; owns the factory when ownsFactory is 1. */
struct REDAWorkerPerThread {
    REDAWorkerFactory *factory;          /* the workers' factory */
    int32_t ownsFactory;                 /* 1: made by this record */
    int32_t key;                         /* thread-specific-storage key; -1
                                            none (0 is a valid key) */
    JIXOsapiThreadTssFactory *tssFactory; /* storage handle, or NULL */
};

/* Snapshots for diagnostics; each owned by the caller. */
struct REDAWorkerInfo {
    const REDAWorker *worker;  /* described (not owned) */
    const char *name;          /* the worker's name (not owned) */
    int32_t enteredAreaCount;  /* size of enteredAreas */
    int32_t level;             /* the worker's level */
    int32_t objectCount;       /* non-empty slots */
};
struct REDAExclusiveAreaInfo {
    const REDAExclusiveArea *area; /* described (not owned) */
    REDAWorkerInfo *ownerInfo;     /* owned; NULL when free */
    int32_t enteredCount;          /* the area's enteredCount */
    int32_t level;                 /* the area's level */
    int32_t referenceCount;        /* the area's referenceCount */
};
struct REDAWorkerFactoryInfo {
    const REDAWorkerFactory *factory; /* described (not owned) */
    int32_t workerCount;              /* workers of the factory */
    int32_t maxStorageCount;          /* slots per worker */
    int32_t objectPerWorkerCount;     /* registrations */
};

/* Message records of workers (also logged by their users). */
extern const JIXLogMessageRecord REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_WORKER_LEAVE_EXCLUSIVE_AREA_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_WORKER_GET_OBJECT_FAILURE;
extern const JIXLogMessageRecord REDA_LOG_WORKER_CREATE_OBJECT_FAILURE;
extern const JIXLogMessageRecord REDA_LOG_WORKER_DEADLOCK_RISK_spdd;

/* failReason values of enter and leave. */
constexpr int REDA_WORKER_FAIL_REASON_LEVEL = 1; /* level rule refused it */
constexpr int REDA_WORKER_FAIL_REASON_MUTEX = 2; /* mutex failed, or the
                                                     worker did not own it */

/* ------------------------------------------------------------------------
 * Factory */

/* Creates a factory whose workers have maxStorageCount object slots.
 * Returns: it, or NULL (logged, nothing left allocated).
 * Ownership: the caller owns it; free with REDAWorkerFactory_delete. */
REDAWorkerFactory *REDAWorkerFactory_new(int maxStorageCount);

/* Destroys every worker still in the factory (as destroyWorker), then the
 * registration table, the mutex and the factory (NULL is ignored).
 * Registrations still present are not freed. */
void REDAWorkerFactory_delete(REDAWorkerFactory *factory);

/* Returns: the number of object slots of every worker. */
int REDAWorkerFactory_getMaxStorageCount(const REDAWorkerFactory *factory);

/* Returns: the number of workers, or -1 (logged) on a mutex failure. */
int REDAWorkerFactory_getWorkerCount(REDAWorkerFactory *factory);

/* Creates a worker named name (copied; NULL for none) with empty slots.
 * Returns: it, or NULL (logged).
 * Ownership: the factory owns it; free with REDAWorkerFactory_destroyWorker. */
REDAWorker *REDAWorkerFactory_createWorker(REDAWorkerFactory *factory,
                                           const char *name);

/* Unlinks worker, destroys each object in its slots through its
 * registration's destructor (with the worker) and frees the worker. The
 * destructors run after the factory mutex is released.
 * Requires: the worker holds no area and no other thread uses it. */
void REDAWorkerFactory_destroyWorker(REDAWorkerFactory *factory,
                                     REDAWorker *worker);

/* Registers a kind of per-worker object at the lowest free slot index; no
 * object is made until REDAWorker_assertObject asks for it.
 * Returns: the registration, or NULL (logged) when every index is taken or
 * memory fails.
 * Ownership: free with REDAWorkerFactory_destroyObjectPerWorker. */
REDAObjectPerWorker *REDAWorkerFactory_createObjectPerWorker(
    REDAWorkerFactory *factory, const char *name,
    REDAObjectPerWorker_constructorFunction constructor,
    void *constructorParam, REDAObjectPerWorker_destructorFunction destructor,
    void *destructorParam);

/* Destroys every worker's instance of registration (the destructor gets
 * worker, the caller's worker), frees its index and the registration (NULL
 * is ignored). Destructors run with the factory mutex released; one that
 * another thread's destroyWorker is running is waited for.
 * Requires: no owning thread uses those objects any more; not called from
 * a destructor of registration. */
void REDAWorkerFactory_destroyObjectPerWorker(
    REDAWorkerFactory *factory, REDAObjectPerWorker *registration,
    REDAWorker *worker);

/* Returns: worker's instance of registration, made on first use by the
 * registration's constructor; NULL when the constructor failed (the next
 * call tries again). Takes no lock. Requires: the caller is the worker's
 * thread. */
inline void *REDAWorker_assertObject(REDAWorker *worker,
                                     const REDAObjectPerWorker *registration);

/* The first use of a worker's slot in REDAWorker_assertObject: makes the
 * object and stores it in the slot. Out of line: it runs once per worker
 * and registration. Returns: the object, or NULL (the constructor failed). */
JIX_COLD void *REDAWorker_constructObject(REDAWorker *worker,
                                          const REDAObjectPerWorker *registration);

inline void *REDAWorker_assertObject(REDAWorker *worker,
                                     const REDAObjectPerWorker *registration)
{
    void *const object = worker->objectSlots[registration->index];
    if (JIX_UNLIKELY(object == nullptr)) return REDAWorker_constructObject(worker, registration);
    return object;
}

/* Returns: the worker's name ("" when it has none). */
const char *REDAWorker_getName(const REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Exclusive areas */

/* Creates a free area of level. Returns: it, or NULL (logged).
 * Ownership: the caller owns it; free with destroyExclusiveArea. */
REDAExclusiveArea *REDAWorkerFactory_createExclusiveArea(
    REDAWorkerFactory *factory, int level);

/* Deletes area's mutex and frees it (NULL is ignored).
 * Requires: the area is not owned. */
void REDAWorkerFactory_destroyExclusiveArea(REDAWorkerFactory *factory,
                                            REDAExclusiveArea *area);

/* The refusals and failures of enter and leave, logged; called by the
 * inline functions below only (mutexFailed: the give failed, else the
 * worker did not own the area). Returns: 0 with *failReason set. */
JIX_COLD int REDAWorker_enterExclusiveAreaFailed(REDAWorker *worker, int *failReason,
                                                 REDAExclusiveArea *area);
JIX_COLD int REDAWorker_leaveExclusiveAreaFailed(REDAWorker *worker, int *failReason,
                                                 int mutexFailed);

/* The unlink of REDAWorker_releaseExclusiveArea when the area is not the
 * head of the worker's enteredAreas (areas left out of order): unlinks it
 * and takes the worker's level from the head. Out of line: areas are
 * usually left in reverse order of entering. */
JIX_COLD void REDAWorker_unlinkAreaOutOfOrder(REDAWorker *worker, REDAExclusiveArea *area);

/* The part of REDAWorker_enterExclusiveArea after the owner check, for
 * callers that made that check themselves (and re-enter on their own when
 * the worker owns the area). Requires: the worker does not own area.
 * Returns: as REDAWorker_enterExclusiveArea. */
inline int REDAWorker_enterUnownedExclusiveArea(REDAWorker *worker, int *failReason,
                                                REDAExclusiveArea *area)
{
    if (JIX_UNLIKELY(area->level <= worker->level) ||
        JIX_UNLIKELY(JIXOsapiSemaphore_takeMutexI(area->mutex) != JIX_OSAPI_SEMAPHORE_STATUS_OK))
        return REDAWorker_enterExclusiveAreaFailed(worker, failReason, area);
    __atomic_store_n(&area->owner, worker, __ATOMIC_RELAXED);
    area->enteredCount = 1;
    worker->level = area->level;
    /* Entered above every area held, at the head: the levels of
     * enteredAreas fall from its head. */
    REDAInlineList_addNodeToFrontEA(&worker->enteredAreas, &area->node);
    return 1;
}

/* Enters area: a re-entry by its owner counts up; another area is entered
 * only when its level is above the worker's level (else *failReason 1 and
 * the deadlock-risk line) and blocks while another worker owns it.
 * Returns: 1, or 0 with *failReason (when given) 1 or 2 (logged).
 * Inline: the common path is a few stores around the mutex. */
inline int REDAWorker_enterExclusiveArea(REDAWorker *worker, int *failReason,
                                         REDAExclusiveArea *area)
{
    if (__atomic_load_n(&area->owner, __ATOMIC_RELAXED) == worker) {
        ++area->enteredCount;
        return 1;
    }
    return REDAWorker_enterUnownedExclusiveArea(worker, failReason, area);
}

/* Releases area once its owner's last entry is counted out (enteredCount
 * 0): clears the owner, unlinks the area from the worker's list, takes the
 * worker's level from the head that remains and gives the mutex. The part
 * of REDAWorker_leaveExclusiveArea after the count, for callers that made
 * its checks themselves. Requires: worker owns area, enteredCount is 0.
 * Returns: as REDAWorker_leaveExclusiveArea. */
inline int REDAWorker_releaseExclusiveArea(REDAWorker *worker, int *failReason,
                                           REDAExclusiveArea *area)
{
    __atomic_store_n(&area->owner, static_cast<REDAWorker *>(nullptr),
                     __ATOMIC_RELAXED);
    REDAInlineList *const entered = &worker->enteredAreas;
    REDAInlineListNode *const node = &area->node;
    if (JIX_LIKELY(node->prev == &entered->sentinel)) {
        /* Left in reverse order of entering, the usual case: the area is
         * the head, so the next area (if any) becomes the head and gives
         * the level. */
        const REDAInlineListNode *next = REDAInlineList_removeFirstNodeEA(entered, node);
        worker->level =
            next != nullptr ? reinterpret_cast<const REDAExclusiveArea *>(next)->level : 0;
    } else {
        REDAWorker_unlinkAreaOutOfOrder(worker, area);
    }
    if (JIX_UNLIKELY(JIXOsapiSemaphore_giveMutexI(area->mutex) != JIX_OSAPI_SEMAPHORE_STATUS_OK))
        return REDAWorker_leaveExclusiveAreaFailed(worker, failReason, 1);
    return 1;
}

/* Leaves area once; at the last leave the area is released and the
 * worker's level becomes the highest level still held, which is the level
 * of the head of enteredAreas (one step, also after out-of-order leaves).
 * Returns: 1, or 0 with *failReason 2 (logged) when the mutex fails or the
 * worker does not own the area (a precondition failure: nothing changes). */
inline int REDAWorker_leaveExclusiveArea(REDAWorker *worker, int *failReason,
                                         REDAExclusiveArea *area)
{
    if (JIX_UNLIKELY(__atomic_load_n(&area->owner, __ATOMIC_RELAXED) != worker ||
                     area->enteredCount < 1))
        return REDAWorker_leaveExclusiveAreaFailed(worker, failReason, 0);
    if (--area->enteredCount > 0) return 1;
    return REDAWorker_releaseExclusiveArea(worker, failReason, area);
}

/* Returns: the area's owner (atomic read), or NULL. Inline: the status
 * conditions' fast path asks it several times per sample. */
inline REDAWorker *REDAExclusiveArea_getOwner(const REDAExclusiveArea *area)
{
    return __atomic_load_n(&area->owner, __ATOMIC_RELAXED);
}
/* Accessors of the fixed level, the mutex and the reference count. */
int REDAExclusiveArea_getLevel(const REDAExclusiveArea *area);
JIXOsapiSemaphore *REDAExclusiveArea_getMutex(const REDAExclusiveArea *area);
int REDAExclusiveArea_getReferenceCount(const REDAExclusiveArea *area);
/* Add or subtract 1 from the reference count. Requires: the caller holds
 * the area or a lock that covers it. Returns: the new count. */
int REDAExclusiveArea_increaseReferenceCount(REDAExclusiveArea *area);
int REDAExclusiveArea_decreaseReferenceCount(REDAExclusiveArea *area);

/* ------------------------------------------------------------------------
 * Workers per thread */

/* Creates the record over factory, or over a new factory of 1024 slots
 * when factory is NULL. Returns: it, or NULL (logged, nothing left).
 * Ownership: free with REDAWorkerPerThread_delete. */
REDAWorkerPerThread *REDAWorkerPerThread_new(REDAWorkerFactory *factory);

/* Returns: the calling thread's worker, created with name on the first call
 * of the thread; NULL (logged) on failure. */
REDAWorker *REDAWorkerPerThread_getWorkerWithName(REDAWorkerPerThread *record,
                                                  const char *name);

/* Returns: the calling thread's worker, named "%#llx" with the thread id on
 * first use; NULL (logged) on failure. */
REDAWorker *REDAWorkerPerThread_getWorker(REDAWorkerPerThread *record);

/* Clears the calling thread's worker from storage and destroys it. */
void REDAWorkerPerThread_deleteWorker(REDAWorkerPerThread *record);

/* Deletes an owned factory, the key and the storage handle, clearing each.
 * Workers of other threads die only with an owned factory. */
void REDAWorkerPerThread_finalize(REDAWorkerPerThread *record);

/* Finalizes and frees record (NULL is ignored). */
void REDAWorkerPerThread_delete(REDAWorkerPerThread *record);

/* ------------------------------------------------------------------------
 * Info records: _new returns NULL (logged) when memory fails; _delete frees
 * the record and what it holds (NULL ignored); _print writes each line after
 * indent blanks through the debug printer. */

REDAWorkerInfo *REDAWorkerInfo_new(const REDAWorker *worker);
void REDAWorkerInfo_delete(REDAWorkerInfo *info);
void REDAWorkerInfo_print(const REDAWorkerInfo *info, int indent);

REDAExclusiveAreaInfo *REDAExclusiveAreaInfo_new(const REDAExclusiveArea *area);
void REDAExclusiveAreaInfo_delete(REDAExclusiveAreaInfo *info);
void REDAExclusiveAreaInfo_print(const REDAExclusiveAreaInfo *info,
                                 int indent);

REDAWorkerFactoryInfo *REDAWorkerFactoryInfo_new(REDAWorkerFactory *factory);
void REDAWorkerFactoryInfo_delete(REDAWorkerFactoryInfo *info);
void REDAWorkerFactoryInfo_print(const REDAWorkerFactoryInfo *info,
                                 int indent);

#endif
