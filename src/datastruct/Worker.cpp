/* Workers, the worker factory, exclusive areas and workers per thread.
 *
 * Design notes.
 * Invariants:
 *  1. An area is free (owner NULL, enteredCount 0, mutex given) or owned
 *     (owner set, enteredCount >= 1, mutex taken by the owner's thread, the
 *     area linked in the owner's enteredAreas).
 *  2. A worker's level is the highest level of its enteredAreas, 0 if none.
 *     Because an area is entered only above the worker's level (3) and
 *     enteredAreas is kept most recent first, the levels in the list fall
 *     strictly from its head; an area left out of order is simply unlinked
 *     and the order stays. So the level is the head's, and leaving the head
 *     restores the level of the area under it in one step, without a scan.
 *  3. A new area is entered only above the worker's level, so every worker
 *     takes areas in strictly increasing level order and two workers never
 *     wait on each other across areas.
 *  4. The factory mutex is a leaf: nothing inside it enters an area, and no
 *     object destructor runs under it. Destroying a worker or a
 *     registration detaches one object at a time under the mutex (clearing
 *     its slot and copying the destructor), gives the mutex back and only
 *     then calls the destructor, which may enter areas (the database's).
 *  5. A worker being destroyed has left workers (it is no longer counted)
 *     but stays in dyingWorkers until its last object is destroyed, and a
 *     registration's destruction walks both lists: an object the worker's
 *     destruction has not reached yet is destroyed by its own registration,
 *     never left for a later registration that takes the freed index.
 *  6. While a worker's destruction runs the destructor of slot i, the worker's
 *     destroyingIndex is i; a registration's destruction of index i waits
 *     until that destructor has returned, so it never returns (and its
 *     caller never frees the destructor's parameter) while one still runs.
 * Memory model: an area's owner is read by other workers without the lock
 * (the re-entry test), so it is accessed as an atomic word with relaxed
 * order; only the worker holding the mutex writes it, and a worker reading
 * its own pointer there can only have stored it itself. */
#include "datastruct/Worker.h"

#include "datastruct/LinePlacement.h"
#include "datastruct/RedaLog.h"
#include "datastruct/Skiplist.h"

#include "platform/Heap.h"

#include <cstdio>
#include <cstring>
#include <thread>

const JIXLogMessageRecord REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s = {
    0x02048000, "worker %s !EA\n"};
const JIXLogMessageRecord REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s = {
    0x02048001, "!enter worker (%s)'s exclusive area\n"};
const JIXLogMessageRecord REDA_LOG_WORKER_LEAVE_EXCLUSIVE_AREA_FAILURE_s = {
    0x02048002, "!leave worker (%s)'s exclusive area\n"};
const JIXLogMessageRecord REDA_LOG_WORKER_GET_OBJECT_FAILURE = {
    0x02048003, "!get worker-specific object\n"};
const JIXLogMessageRecord REDA_LOG_WORKER_CREATE_OBJECT_FAILURE = {
    0x02048004, "!create worker-specific object\n"};
const JIXLogMessageRecord REDA_LOG_WORKER_DEADLOCK_RISK_spdd = {
    0x02048005,
    "worker %s deadlock risk: cannot enter %p of level %d from level %d\n"};

/* The factory. mutex guards workers, dyingWorkers and objectPerWorkerTable. */
struct REDAWorkerFactory {
    JIXOsapiSemaphore *mutex;   /* owned leaf mutex */
    REDAInlineList workers;     /* workers made here, newest first */
    REDAInlineList dyingWorkers; /* workers whose destruction is under way
                                    (invariant 5) */
    int32_t maxStorageCount;    /* object slots per worker */
    REDAObjectPerWorker **objectPerWorkerTable; /* owned array; entries not
                                                   owned; NULL free index */
};

namespace {

constexpr int SUBMODULE = REDA_SUBMODULE_MASK_WORKER;

const char *nameOf(const REDAWorker *worker)
{
    return (worker != nullptr && worker->name != nullptr) ? worker->name : "";
}

REDAWorker *loadOwner(const REDAExclusiveArea *area)
{
    return __atomic_load_n(&area->owner, __ATOMIC_RELAXED);
}


/* Takes the factory mutex. Returns: 1, or 0 (logged). */
int takeFactory(REDAWorkerFactory *factory)
{
    if (JIXOsapiSemaphore_take(factory->mutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        REDALog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    return 1;
}

/* Gives the factory mutex back. Returns: 1, or 0 (logged). */
int giveFactory(REDAWorkerFactory *factory)
{
    if (JIXOsapiSemaphore_give(factory->mutex) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        REDALog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

/* An object taken out of a slot, to be destroyed outside the mutex. */
struct DetachedObject {
    void *object;
    REDAObjectPerWorker_destructorFunction destructor;
    void *destructorParam;
};

/* Takes the first object of worker's slots at index >= *from out of its
 * slot. Requires: the factory mutex held.
 * Returns: 1 with *out filled and *from past it, or 0 when none is left. */
int detachNextObject(REDAWorkerFactory *factory, REDAWorker *worker,
                     int *from, DetachedObject *out)
{
    if (worker->objectSlots == nullptr) return 0;
    for (int i = *from; i < factory->maxStorageCount; ++i) {
        void *object = worker->objectSlots[i];
        if (object == nullptr) continue;
        worker->objectSlots[i] = nullptr;
        const REDAObjectPerWorker *registration =
            factory->objectPerWorkerTable[i];
        out->object = object;
        out->destructor =
            registration != nullptr ? registration->destructor : nullptr;
        out->destructorParam =
            registration != nullptr ? registration->destructorParam : nullptr;
        *from = i + 1;
        return 1;
    }
    *from = factory->maxStorageCount;
    return 0;
}

/* Takes the object at index out of the slot of the first worker of list
 * that holds one. Requires: the factory mutex held.
 * Returns: the object, or NULL when no worker of list holds one. */
void *detachAtIndex(REDAInlineList *list, int index)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        REDAWorker *each = reinterpret_cast<REDAWorker *>(n);
        if (each->objectSlots != nullptr && each->objectSlots[index] != nullptr) {
            void *object = each->objectSlots[index];
            each->objectSlots[index] = nullptr;
            return object;
        }
    }
    return nullptr;
}

/* Returns: whether a worker of list is running the destructor of its object
 * at index (invariant 6). Requires: the factory mutex held. */
bool destroyingAt(const REDAInlineList *list, int index)
{
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const REDAWorker *each = reinterpret_cast<const REDAWorker *>(n);
        if (__atomic_load_n(&each->destroyingIndex, __ATOMIC_ACQUIRE) == index) return true;
    }
    return false;
}

void runDestructor(const DetachedObject &detached, REDAWorker *worker)
{
    if (detached.destructor != nullptr) {
        detached.destructor(detached.object, detached.destructorParam, worker);
    }
}

void freeWorker(REDAWorker *worker)
{
    if (worker->objectSlots != nullptr) {
        JIXOsapiHeap_freeArray(worker->objectSlots);
    }
    if (worker->name != nullptr) JIXOsapiHeap_freeString(worker->name);
    JIXOsapiHeap_freeStructure(worker);
}

int countObjects(const REDAWorker *worker, int maxStorageCount)
{
    int count = 0;
    if (worker->objectSlots == nullptr) return 0;
    for (int i = 0; i < maxStorageCount; ++i) {
        if (worker->objectSlots[i] != nullptr) ++count;
    }
    return count;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Factory */

REDAWorkerFactory *REDAWorkerFactory_new(int maxStorageCount)
{
    REDAWorkerFactory *factory = nullptr;
    if (JIXOsapiHeap_allocateStructure(&factory, REDAWorkerFactory) ==
        nullptr) {
        return nullptr;
    }
    REDAInlineList_init(&factory->workers);
    REDAInlineList_init(&factory->dyingWorkers);
    factory->maxStorageCount = maxStorageCount;
    factory->mutex =
        JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (factory->mutex == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "mutex");
        REDAWorkerFactory_delete(factory);
        return nullptr;
    }
    if (maxStorageCount > 0 &&
        JIXOsapiHeap_allocateArray(&factory->objectPerWorkerTable,
                                   maxStorageCount,
                                   REDAObjectPerWorker *) == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "_objectPerWorker: allocation failure");
        REDAWorkerFactory_delete(factory);
        return nullptr;
    }
    return factory;
}

void REDAWorkerFactory_delete(REDAWorkerFactory *factory)
{
    if (factory == nullptr) return;
    if (factory->mutex != nullptr) {
        for (;;) {
            REDAInlineListNode *first =
                REDAInlineList_getFirst(&factory->workers);
            if (first == nullptr) break;
            REDAWorkerFactory_destroyWorker(
                factory, reinterpret_cast<REDAWorker *>(first));
        }
    }
    if (factory->objectPerWorkerTable != nullptr) {
        JIXOsapiHeap_freeArray(factory->objectPerWorkerTable);
    }
    JIXOsapiSemaphore_delete(factory->mutex);
    JIXOsapiHeap_freeStructure(factory);
}

int REDAWorkerFactory_getMaxStorageCount(const REDAWorkerFactory *factory)
{
    return factory->maxStorageCount;
}

int REDAWorkerFactory_getWorkerCount(REDAWorkerFactory *factory)
{
    if (!takeFactory(factory)) return -1;
    const int count = REDAInlineList_getSize(&factory->workers);
    if (!giveFactory(factory)) return -1;
    return count;
}

/* ------------------------------------------------------------------------
 * Workers */

REDAWorker *REDAWorkerFactory_createWorker(REDAWorkerFactory *factory,
                                           const char *name)
{
    if (!takeFactory(factory)) return nullptr;
    REDAWorker *worker = nullptr;
    const char *failure = nullptr;
    if (JIXOsapiHeap_allocateStructure(&worker, REDAWorker) == nullptr) {
        failure = "worker: allocation failure";
    } else if (name != nullptr &&
               JIXOsapiHeap_allocateString(&worker->name,
                                           std::strlen(name)) == nullptr) {
        failure = "workerName: allocation failure";
    } else if (factory->maxStorageCount >= 1 &&
               JIXOsapiHeap_allocateArray(&worker->objectSlots,
                                          factory->maxStorageCount,
                                          void *) == nullptr) {
        failure = "_workerSpecificObject: allocation failure";
    }
    if (failure != nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, failure);
        if (worker != nullptr) freeWorker(worker);
        giveFactory(factory);
        return nullptr;
    }
    if (name != nullptr) std::strcpy(worker->name, name);
    worker->factory = factory;
    REDAInlineList_init(&worker->enteredAreas);
    worker->level = 0;
    REDAInlineList_addNodeToFrontEA(&factory->workers, &worker->node);
    if (!giveFactory(factory)) {
        /* Unreachable in practice; the worker stays listed and usable. */
        return nullptr;
    }
    return worker;
}

void REDAWorkerFactory_destroyWorker(REDAWorkerFactory *factory,
                                     REDAWorker *worker)
{
    if (worker == nullptr) return;
    if (!takeFactory(factory)) return;
    __atomic_store_n(&worker->destroyingIndex, -1, __ATOMIC_RELAXED);
    if (worker->node.inlineList == &factory->workers) {
        REDAInlineList_removeNodeEA(&factory->workers, &worker->node);
        REDAInlineList_addNodeToFrontEA(&factory->dyingWorkers, &worker->node);
    }
    int from = 0;
    DetachedObject detached;
    while (detachNextObject(factory, worker, &from, &detached)) {
        __atomic_store_n(&worker->destroyingIndex, from - 1, __ATOMIC_RELAXED);
        if (!giveFactory(factory)) {
            __atomic_store_n(&worker->destroyingIndex, -1, __ATOMIC_RELEASE);
            return;
        }
        runDestructor(detached, worker);
        /* Cleared before the mutex is taken again: no exit leaves it set. */
        __atomic_store_n(&worker->destroyingIndex, -1, __ATOMIC_RELEASE);
        if (!takeFactory(factory)) return;
    }
    if (worker->node.inlineList == &factory->dyingWorkers) {
        REDAInlineList_removeNodeEA(&factory->dyingWorkers, &worker->node);
    }
    giveFactory(factory);
    freeWorker(worker);
}

const char *REDAWorker_getName(const REDAWorker *worker)
{
    return nameOf(worker);
}

/* ------------------------------------------------------------------------
 * Objects per worker */

void *REDAWorker_constructObject(REDAWorker *worker, const REDAObjectPerWorker *registration)
{
    void **slot = &worker->objectSlots[registration->index];
    *slot = registration->constructor(registration->constructorParam, worker);
    return *slot;
}

REDAObjectPerWorker *REDAWorkerFactory_createObjectPerWorker(
    REDAWorkerFactory *factory, const char *name,
    REDAObjectPerWorker_constructorFunction constructor,
    void *constructorParam, REDAObjectPerWorker_destructorFunction destructor,
    void *destructorParam)
{
    if (!takeFactory(factory)) return nullptr;
    int index = -1;
    for (int i = 0; i < factory->maxStorageCount; ++i) {
        if (factory->objectPerWorkerTable[i] == nullptr) {
            index = i;
            break;
        }
    }
    REDAObjectPerWorker *registration = nullptr;
    if (index < 0) {
        REDALog_exception(
            SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
            "objectPerWorker: worker factory's max. storage count reached "
            "(you may need to increase resource_limits.max_objects_per_thread "
            "value)");
    } else if (JIXOsapiHeap_allocateStructure(&registration,
                                              REDAObjectPerWorker) ==
               nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "objectPerWorker: allocation failure");
    } else {
        registration->name = name;
        registration->index = index;
        registration->constructor = constructor;
        registration->constructorParam = constructorParam;
        registration->destructor = destructor;
        registration->destructorParam = destructorParam;
        factory->objectPerWorkerTable[index] = registration;
    }
    giveFactory(factory);
    return registration;
}

void REDAWorkerFactory_destroyObjectPerWorker(
    REDAWorkerFactory *factory, REDAObjectPerWorker *registration,
    REDAWorker *worker)
{
    if (registration == nullptr) return;
    const int index = registration->index;
    if (!takeFactory(factory)) return;
    /* One object at a time: find a worker still holding one, detach it,
     * destroy it outside the mutex, look again. The registration stays in
     * the table meanwhile, so its index is not handed out again. Workers
     * being destroyed are looked at too (invariant 5), and an object whose
     * destructor a worker's destruction runs is waited for (invariant 6). */
    for (;;) {
        void *object = detachAtIndex(&factory->workers, index);
        if (object == nullptr) object = detachAtIndex(&factory->dyingWorkers, index);
        if (object == nullptr) {
            if (!destroyingAt(&factory->dyingWorkers, index)) break;
            if (!giveFactory(factory)) return;
            std::this_thread::yield();
            if (!takeFactory(factory)) return;
            continue;
        }
        if (!giveFactory(factory)) return;
        if (registration->destructor != nullptr) {
            registration->destructor(object, registration->destructorParam,
                                     worker);
        }
        if (!takeFactory(factory)) return;
    }
    if (factory->objectPerWorkerTable[index] == registration) {
        factory->objectPerWorkerTable[index] = nullptr;
    }
    giveFactory(factory);
    JIXOsapiHeap_freeStructure(registration);
}

/* ------------------------------------------------------------------------
 * Exclusive areas */

/* An area is allocated on a cache line of its own: an enter or leave reads
 * and writes all of its fields (the link in the owner's areas, owner,
 * count, mutex, level), which then share one line. */
static_assert(sizeof(REDAExclusiveArea) <= REDA_LINE_PLACEMENT_LINE,
              "an area fits in one cache line");

REDAExclusiveArea *REDAWorkerFactory_createExclusiveArea(
    REDAWorkerFactory *factory, int level)
{
    (void)factory;
    REDAExclusiveArea *area = REDALinePlacement_allocate<REDAExclusiveArea>(0);
    if (area == nullptr) return nullptr;
    area->mutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (area->mutex == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "mutex");
        REDALinePlacement_free(area, 0);
        return nullptr;
    }
    area->level = level;
    return area;
}

void REDAWorkerFactory_destroyExclusiveArea(REDAWorkerFactory *factory,
                                            REDAExclusiveArea *area)
{
    (void)factory;
    if (area == nullptr) return;
    JIXOsapiSemaphore_delete(area->mutex);
    REDALinePlacement_free(area, 0);
}

/* The inline enter and leave (Worker.h) keep the common path; what they
 * refuse or what fails is logged here, and the rare out-of-order unlink. */

void REDAWorker_unlinkAreaOutOfOrder(REDAWorker *worker, REDAExclusiveArea *area)
{
    REDAInlineList *const entered = &worker->enteredAreas;
    REDAInlineList_removeNodeEA(entered, &area->node);
    const REDAInlineListNode *head = REDAInlineList_getFirst(entered);
    worker->level = head != nullptr ? reinterpret_cast<const REDAExclusiveArea *>(head)->level : 0;
}

int REDAWorker_enterExclusiveAreaFailed(REDAWorker *worker, int *failReason,
                                        REDAExclusiveArea *area)
{
    if (area->level <= worker->level) {
        if (failReason != nullptr) *failReason = REDA_WORKER_FAIL_REASON_LEVEL;
        REDALog_exception(SUBMODULE, &REDA_LOG_WORKER_DEADLOCK_RISK_spdd,
                          nameOf(worker), static_cast<void *>(area),
                          area->level, worker->level);
        return 0;
    }
    if (failReason != nullptr) *failReason = REDA_WORKER_FAIL_REASON_MUTEX;
    REDALog_exception(SUBMODULE, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                      nameOf(worker));
    return 0;
}

int REDAWorker_leaveExclusiveAreaFailed(REDAWorker *worker, int *failReason,
                                        int mutexFailed)
{
    if (failReason != nullptr) *failReason = REDA_WORKER_FAIL_REASON_MUTEX;
    if (!mutexFailed) {
        /* Leaving would unlock a mutex another thread holds. */
        REDALog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE_s,
                          "worker does not own the exclusive area");
        JIXLog_onAssert();
        return 0;
    }
    REDALog_exception(SUBMODULE, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                      nameOf(worker));
    return 0;
}

int REDAExclusiveArea_getLevel(const REDAExclusiveArea *area)
{
    return area->level;
}

JIXOsapiSemaphore *REDAExclusiveArea_getMutex(const REDAExclusiveArea *area)
{
    return area->mutex;
}

/* The count is changed under the area (or one covering it) but read by
 * database cleanup under the database's area only: atomic words. */
int REDAExclusiveArea_getReferenceCount(const REDAExclusiveArea *area)
{
    return __atomic_load_n(&area->referenceCount, __ATOMIC_RELAXED);
}

int REDAExclusiveArea_increaseReferenceCount(REDAExclusiveArea *area)
{
    return __atomic_add_fetch(&area->referenceCount, 1, __ATOMIC_RELAXED);
}

int REDAExclusiveArea_decreaseReferenceCount(REDAExclusiveArea *area)
{
    return __atomic_sub_fetch(&area->referenceCount, 1, __ATOMIC_RELAXED);
}

/* ------------------------------------------------------------------------
 * Workers per thread */

REDAWorkerPerThread *REDAWorkerPerThread_new(REDAWorkerFactory *factory)
{
    REDAWorkerPerThread *record = nullptr;
    if (JIXOsapiHeap_allocateStructure(&record, REDAWorkerPerThread) ==
        nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_INIT_FAILURE_s,
                          "REDAWorkerPerThread");
        return nullptr;
    }
    record->key = -1; /* no key yet: pthread keys start at 0 */
    const char *failure = nullptr;
    if (factory != nullptr) {
        record->factory = factory;
    } else if ((record->factory = REDAWorkerFactory_new(1024)) == nullptr) {
        failure = "REDAWorkerFactory";
    } else {
        record->ownsFactory = 1;
    }
    if (failure == nullptr &&
        (record->tssFactory = JIXOsapiThread_createTssFactory()) == nullptr) {
        failure = "thread-specific storage factory";
    }
    int key = 0;
    if (failure == nullptr &&
        !JIXOsapiThread_createKey(&key, record->tssFactory)) {
        failure = "thread-specific key";
    }
    if (failure != nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, failure);
        REDALog_exception(SUBMODULE, &JIX_LOG_INIT_FAILURE_s,
                          "REDAWorkerPerThread");
        REDAWorkerPerThread_delete(record);
        return nullptr;
    }
    record->key = key;
    return record;
}

REDAWorker *REDAWorkerPerThread_getWorkerWithName(REDAWorkerPerThread *record,
                                                  const char *name)
{
    REDAWorker *worker =
        static_cast<REDAWorker *>(JIXOsapiThread_getTss(record->key));
    if (worker != nullptr) return worker;
    worker = REDAWorkerFactory_createWorker(record->factory, name);
    if (worker == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "REDAWorker");
        return nullptr;
    }
    if (!JIXOsapiThread_setTss(record->key, worker)) {
        REDAWorkerFactory_destroyWorker(record->factory, worker);
        REDALog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                          "store worker in thread-specific storage");
        return nullptr;
    }
    return worker;
}

REDAWorker *REDAWorkerPerThread_getWorker(REDAWorkerPerThread *record)
{
    REDAWorker *worker =
        static_cast<REDAWorker *>(JIXOsapiThread_getTss(record->key));
    if (worker != nullptr) return worker;
    char name[32];
    std::snprintf(name, sizeof name, "%#llx",
                  static_cast<unsigned long long>(
                      JIXOsapiThread_getCurrentThreadID()));
    return REDAWorkerPerThread_getWorkerWithName(record, name);
}

void REDAWorkerPerThread_deleteWorker(REDAWorkerPerThread *record)
{
    REDAWorker *worker =
        static_cast<REDAWorker *>(JIXOsapiThread_getTss(record->key));
    if (worker == nullptr) return;
    if (!JIXOsapiThread_setTss(record->key, nullptr)) {
        REDALog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                          "remove worker from thread-specific storage");
        return;
    }
    REDAWorkerFactory_destroyWorker(record->factory, worker);
}

void REDAWorkerPerThread_finalize(REDAWorkerPerThread *record)
{
    if (record->ownsFactory && record->factory != nullptr) {
        REDAWorkerFactory_delete(record->factory);
    }
    record->factory = nullptr;
    record->ownsFactory = 0;
    if (record->key >= 0) {
        JIXOsapiThread_deleteKey(record->tssFactory, record->key);
        record->key = -1;
    }
    if (record->tssFactory != nullptr) {
        JIXOsapiThread_deleteTssFactory(record->tssFactory);
        record->tssFactory = nullptr;
    }
}

void REDAWorkerPerThread_delete(REDAWorkerPerThread *record)
{
    if (record == nullptr) return;
    REDAWorkerPerThread_finalize(record);
    JIXOsapiHeap_freeStructure(record);
}

/* ------------------------------------------------------------------------
 * Info records */

REDAWorkerInfo *REDAWorkerInfo_new(const REDAWorker *worker)
{
    REDAWorkerInfo *info = nullptr;
    if (JIXOsapiHeap_allocateStructure(&info, REDAWorkerInfo) == nullptr) {
        return nullptr;
    }
    info->worker = worker;
    info->name = worker->name;
    info->enteredAreaCount = REDAInlineList_getSize(&worker->enteredAreas);
    info->level = worker->level;
    info->objectCount =
        countObjects(worker, worker->factory->maxStorageCount);
    return info;
}

void REDAWorkerInfo_delete(REDAWorkerInfo *info)
{
    if (info != nullptr) JIXOsapiHeap_freeStructure(info);
}

void REDAWorkerInfo_print(const REDAWorkerInfo *info, int indent)
{
    REDASkiplistInfo_printLine(indent, "WORKERINFO FOR WORKER 0x%p %s\n",
              static_cast<const void *>(info->worker),
              info->name != nullptr ? info->name : "");
    REDASkiplistInfo_printLine(indent, "  this worker has entered %d exclusive areas\n",
              info->enteredAreaCount);
    REDASkiplistInfo_printLine(indent, "  highest level of exclusive area entered is %d\n",
              info->level);
    REDASkiplistInfo_printLine(indent, "  there are %d worker specific objects in this worker\n",
              info->objectCount);
}

REDAExclusiveAreaInfo *REDAExclusiveAreaInfo_new(const REDAExclusiveArea *area)
{
    REDAExclusiveAreaInfo *info = nullptr;
    if (JIXOsapiHeap_allocateStructure(&info, REDAExclusiveAreaInfo) ==
        nullptr) {
        return nullptr;
    }
    info->area = area;
    const REDAWorker *owner = loadOwner(area);
    if (owner != nullptr &&
        (info->ownerInfo = REDAWorkerInfo_new(owner)) == nullptr) {
        JIXOsapiHeap_freeStructure(info);
        return nullptr;
    }
    info->enteredCount = area->enteredCount;
    info->level = area->level;
    info->referenceCount = REDAExclusiveArea_getReferenceCount(area);
    return info;
}

void REDAExclusiveAreaInfo_delete(REDAExclusiveAreaInfo *info)
{
    if (info == nullptr) return;
    REDAWorkerInfo_delete(info->ownerInfo);
    JIXOsapiHeap_freeStructure(info);
}

void REDAExclusiveAreaInfo_print(const REDAExclusiveAreaInfo *info,
                                 int indent)
{
    REDASkiplistInfo_printLine(indent, "EXCLUSIVEAREAINFO FOR EXCLUSIVEAREA 0x%p\n",
              static_cast<const void *>(info->area));
    REDASkiplistInfo_printLine(indent, "  level is %d\n", info->level);
    REDASkiplistInfo_printLine(indent, "  ref count is %d\n", info->referenceCount);
    if (info->ownerInfo != nullptr) {
        REDAWorkerInfo_print(info->ownerInfo, indent + 2);
        REDASkiplistInfo_printLine(indent, "  worker has entered this exclusive area %d times\n",
                  info->enteredCount);
    } else {
        REDASkiplistInfo_printLine(indent, "  there are no workers in this exclusive area\n");
    }
}

REDAWorkerFactoryInfo *REDAWorkerFactoryInfo_new(REDAWorkerFactory *factory)
{
    REDAWorkerFactoryInfo *info = nullptr;
    if (JIXOsapiHeap_allocateStructure(&info, REDAWorkerFactoryInfo) ==
        nullptr) {
        return nullptr;
    }
    info->factory = factory;
    info->maxStorageCount = factory->maxStorageCount;
    if (takeFactory(factory)) {
        info->workerCount = REDAInlineList_getSize(&factory->workers);
        for (int i = 0; i < factory->maxStorageCount; ++i) {
            if (factory->objectPerWorkerTable[i] != nullptr) {
                ++info->objectPerWorkerCount;
            }
        }
        giveFactory(factory);
    }
    return info;
}

void REDAWorkerFactoryInfo_delete(REDAWorkerFactoryInfo *info)
{
    if (info != nullptr) JIXOsapiHeap_freeStructure(info);
}

void REDAWorkerFactoryInfo_print(const REDAWorkerFactoryInfo *info,
                                 int indent)
{
    REDASkiplistInfo_printLine(indent, "WORKERFACTORYINFO FOR WORKERFACTORY 0x%p\n",
              static_cast<const void *>(info->factory));
    REDASkiplistInfo_printLine(indent, "  there are %d workers in the worker factory\n",
              info->workerCount);
    REDASkiplistInfo_printLine(indent, "  maximum number of object per worker is %d\n",
              info->maxStorageCount);
    REDASkiplistInfo_printLine(indent,
              "  there are %d object per worker in the worker factory\n",
              info->objectPerWorkerCount);
}
