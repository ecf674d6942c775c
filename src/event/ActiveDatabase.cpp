/* The active database and its cleanup thread.
 *
 * Design notes
 * States: 0 created -> 1 running (the thread, once its timer started) -> 4
 * stopping (shutdown, compare-and-swap from 1) -> 8 stopped (the thread,
 * inside the database area, when it ends or fails).
 * 1. The thread keeps cleaning after shutdown until a cleanup reports the
 *    database empty, then calls onStopped and sets state 8 inside the
 *    database area, so delete (which reads the state in that area) never
 *    sees 8 while onStopped still runs.
 * 2. The finished flag is the thread's last act; delete waits for it
 *    without limit once the thread was created, so the records outlive the
 *    thread's final steps. Delete therefore goes on only in state 8: in
 *    states 0, 1 and 4 the thread has yet to end. */
#include "event/ActiveDatabase.h"

#include "event/EventLog.h"

#include "datastruct/Logger.h"
#include "platform/Heap.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = JIX_EVENT_SUBMODULE_MASK_ACTIVE_DATABASE;

// The acquire pairs with the release in storeState and with the compare-and-swap in shutdown, so
// whoever reads a state also sees the writes made before that state was set.
int32_t loadState(const JIXEventActiveDatabase *d)
{
    return __atomic_load_n(&d->state, __ATOMIC_ACQUIRE);
}

void storeState(JIXEventActiveDatabase *d, int32_t state)
{
    __atomic_store_n(&d->state, state, __ATOMIC_RELEASE);
}

}  // namespace

// Starts from all zero bytes, so domainId, threadNameId and nameKind, which are not set below,
// come out as 0. JIXEventActiveDatabase_new uses the result as it stands when its caller passes no
// property.
JIXEventActiveDatabaseProperty JIXEventActiveDatabaseProperty_default()
{
    JIXEventActiveDatabaseProperty property;
    std::memset(&property, 0, sizeof property);
    property.database.tableGrowth.initial = 2;
    property.database.tableGrowth.maximal = -1;
    property.database.tableGrowth.increment = -1;
    property.database.maxSkiplistLevel = 7;
    property.database.skiplistNodeCount = 128;
    property.database.initialWeakReferences = 1;
    property.database.maxWeakReferences = -1;
    property.thread = JIXEventThreadSettings_default();
    property.cleanupPeriod = JIXNtpTime{30, 0};
    return property;
}

// Sets up what the thread reads before starting it, and returns without waiting, so the state may
// still be 0 when the caller gets the database; a shutdown made before the thread reaches state 1
// is refused. workerFactory, databaseArea, timer and listener are kept as plain pointers and must
// outlive the database.
JIXEventActiveDatabase *JIXEventActiveDatabase_new(
    REDAWorkerFactory *workerFactory, REDAExclusiveArea *databaseArea,
    JIXEventTimer *timer, const JIXEventActiveDatabaseListener *listener,
    const JIXEventActiveDatabaseProperty *property,
    JIXOsapiThreadFactory *threadFactory, REDAWorker *worker)
{
    if (workerFactory == nullptr || listener == nullptr ||
        databaseArea == nullptr || timer == nullptr) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    const JIXEventActiveDatabaseProperty defaults =
        JIXEventActiveDatabaseProperty_default();
    const JIXEventActiveDatabaseProperty *p =
        property != nullptr ? property : &defaults;
    char name[JIX_EVENT_THREAD_NAME_SIZE];
    JIXEventActiveDatabase *d = nullptr;
    // Delete, reached through the fail label, reads threadRecord, database and ownsThreadFactory
    // even when creation stopped before setting them, so this function counts on the allocation
    // handing back zeroed memory.
    if (JIXOsapiHeap_allocateStructure(&d, JIXEventActiveDatabase) == nullptr) {
        JIXEventLog_exception(SUBMODULE,
                              &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXEventActiveDatabase)));
        return nullptr;
    }
    d->listener = listener;
    d->workerFactory = workerFactory;
    d->databaseArea = databaseArea;
    d->timer = timer;
    if (threadFactory != nullptr) {
        d->threadFactory = threadFactory;
    } else {
        d->threadFactory = JIXOsapiThreadFactory_newDefault();
        d->ownsThreadFactory = 1;
        if (d->threadFactory == nullptr) {
            JIXEventLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                                  "thread factory");
            goto fail;
        }
    }
    d->threadSettings = p->thread;
    d->cleanupPeriod = p->cleanupPeriod;
    d->database =
        REDADatabase_new(workerFactory, databaseArea, &p->database, worker);
    if (d->database == nullptr) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "parent");
        goto fail;
    }
    if (JIXOsapiHeap_allocateStructure(&d->threadRecord,
                                       JIXEventActiveDatabaseThread) == nullptr) {
        JIXEventLog_exception(
            SUBMODULE, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
            static_cast<int>(sizeof(JIXEventActiveDatabaseThread)));
        goto fail;
    }
    d->threadRecord->database = d;
    JIXEventThread_formatName(name, "rDtb", p->domainId, p->threadNameId,
                              p->nameKind, nullptr);
    d->threadRecord->worker = REDAWorkerFactory_createWorker(workerFactory, name);
    if (d->threadRecord->worker == nullptr) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, name);
        goto fail;
    }
    // State 0 has to be in place before the thread is created. The thread can run at once and
    // store 1; storing 0 after that would hide it, and shutdown would then refuse a running
    // thread.
    storeState(d, JIX_EVENT_ACTIVE_DATABASE_STATE_CREATED);
    JIXEventLog_local(SUBMODULE, &JIXEVENT_LOG_DB_GC_THREAD_START_sdd, name,
                      static_cast<int>(d->threadSettings.priority),
                      static_cast<int>(d->threadSettings.stackSize));
    // The handle is stored in the record while the new thread may already be running. That needs
    // no ordering, because the loop reads only the record's database, worker and finished fields.
    d->threadRecord->thread = JIXOsapiThreadFactory_createThread(
        d->threadFactory, name, d->threadSettings.priority,
        d->threadSettings.options, d->threadSettings.stackSize,
        &d->threadSettings.cpuBitmap, JIXEventActiveDatabaseThread_loop,
        d->threadRecord);
    if (d->threadRecord->thread == nullptr) {
        JIXEventThread_signalFinished(&d->threadRecord->finished);
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, name);
        goto fail;
    }
    return d;

fail:
    // On each path to this label no thread is running, and delete goes on only in state 8, so the
    // state is set by hand here. Fields still null tell delete which parts were never made.
    storeState(d, JIX_EVENT_ACTIVE_DATABASE_STATE_STOPPED);
    JIXEventActiveDatabase_delete(d, worker);
    return nullptr;
}

// The compare-and-swap lets one caller through: a second call finds 4 or 8 and gets 0, as does a
// call in state 0.
int JIXEventActiveDatabase_shutdown(JIXEventActiveDatabase *d,
                                    REDAWorker *worker)
{
    int32_t expected = JIX_EVENT_ACTIVE_DATABASE_STATE_RUNNING;
    if (d == nullptr ||
        !__atomic_compare_exchange_n(&d->state, &expected,
                                     JIX_EVENT_ACTIVE_DATABASE_STATE_STOPPING,
                                     false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    JIXEventLog_local(SUBMODULE, &JIXEVENT_LOG_THREAD_SHUTDOWN_s,
                      REDAWorker_getName(worker));
    // The state is already 4 before the wake, so the woken thread sees the request right after its
    // next cleanup. When the wake fails the result is 0 but the state stays 4: the thread then
    // notices the request when its current sleep ends, by default one of 30 seconds.
    if (!d->timer->wakeup(d->timer)) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                              "wake up for garbage collection");
        return 0;
    }
    return 1;
}

// Checks the state inside the database area, then undoes the creation in an order set by use: wait
// for the thread, destroy its handle, then the worker it ran with, then the factory that made the
// handle, and the database last.
int JIXEventActiveDatabase_delete(JIXEventActiveDatabase *d, REDAWorker *worker)
{
    if (d == nullptr) return 1;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, d->databaseArea)) {
        JIXEventLog_exception(SUBMODULE, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              REDAWorker_getName(worker));
        return 0;
    }
    /* A thread not started yet (state 0) is about to run until a shutdown:
     * waiting for its end here would never return. */
    int ok = 1;
    if (loadState(d) != JIX_EVENT_ACTIVE_DATABASE_STATE_STOPPED) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        ok = 0;
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, d->databaseArea)) {
        JIXEventLog_exception(SUBMODULE, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              REDAWorker_getName(worker));
        return 0;
    }
    // The refusal returns only here, after the area has been left; returning from the check itself
    // would keep the area held.
    if (!ok) return 0;
    JIXEventActiveDatabaseThread *record = d->threadRecord;
    if (record != nullptr) {
        if (record->thread != nullptr) {
            /* State 8 is set before the thread leaves the area and signals. */
            JIXEventThread_waitFinished(&record->finished);
            JIXOsapiThreadFactory_destroyThread(d->threadFactory, record->thread);
            record->thread = nullptr;
        }
        if (record->worker != nullptr) {
            REDAWorkerFactory_destroyWorker(d->workerFactory, record->worker);
        }
        JIXOsapiHeap_freeStructure(record);
        d->threadRecord = nullptr;
    }
    if (d->ownsThreadFactory) {
        JIXOsapiThreadFactory_delete(d->threadFactory);
        d->ownsThreadFactory = 0;
    }
    d->threadFactory = nullptr;
    if (d->database != nullptr) {
        // On failure d itself survives, still in state 8, but its thread record and factory are
        // already gone and their fields cleared. A second delete therefore skips those steps and
        // goes straight to the database.
        if (!REDADatabase_delete(d->database, worker)) {
            JIXEventLog_exception(SUBMODULE, &JIX_LOG_DESTRUCTION_FAILURE_s,
                                  "parent");
            return 0;
        }
    }
    std::memset(d, 0, sizeof *d);
    JIXOsapiHeap_freeStructure(d);
    return 1;
}

void JIXEventActiveDatabase_getProperty(const JIXEventActiveDatabase *d,
                                        JIXEventActiveDatabaseProperty *out)
{
    REDADatabase_getProperty(d->database, &out->database);
    out->thread = d->threadSettings;
    out->cleanupPeriod = d->cleanupPeriod;
}

// Starts the timer, then repeats sleep, onCleanup and cleanup. A failing step jumps to the end
// label, which still reports the stop, so onStopped is called without an earlier onStarted when
// the timer cannot start.
void *JIXEventActiveDatabaseThread_loop(void *param)
{
    JIXEventActiveDatabaseThread *record =
        static_cast<JIXEventActiveDatabaseThread *>(param);
    JIXEventActiveDatabase *d = record->database;
    REDAWorker *worker = record->worker;
    const char *name = REDAWorker_getName(worker);
    const JIXEventActiveDatabaseListener *listener = d->listener;
    char text[24];

    RUZUZALogger_associateWorkerWithCurrentThread(worker);
    JIXEventLog_local(SUBMODULE, &JIX_LOG_CREATE_s, name);
    JIXOsapiThread_logCpuAffinity(name);
    if (!d->timer->start(d->timer)) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "start timer");
        goto end;
    }
    storeState(d, JIX_EVENT_ACTIVE_DATABASE_STATE_RUNNING);
    if (listener->thread.onStarted != nullptr) {
        listener->thread.onStarted(d, listener->thread.onStartedParam, worker);
    }
    for (;;) {
        if (JIXEventLog_isEnabled(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
            JIXEventLog_periodic(SUBMODULE, &JIXEVENT_LOG_THREAD_SLEEP_ss, name,
                                 JIXEventLog_formatTime(text, sizeof text,
                                                        d->cleanupPeriod.sec,
                                                        d->cleanupPeriod.frac));
        }
        // The sleep comes before the cleanup, so with the default period the first cleanup runs
        // about 30 seconds after the start, unless a wakeup ends the sleep sooner.
        if (!d->timer->sleep(d->timer, &d->cleanupPeriod)) {
            JIXEventLog_exception(SUBMODULE, &JIX_LOG_SLEEP_FAILURE_s,
                                  JIXEventLog_formatTime(text, sizeof text,
                                                         d->cleanupPeriod.sec,
                                                         d->cleanupPeriod.frac));
            goto end;
        }
        JIXEventLog_periodic(SUBMODULE, &JIXEVENT_LOG_DB_GC_COLLECTING_s, name);
        // Loaded afresh in each round, and held in a local so that the null test and the call use
        // the same pointer even if the owner changes the field in between.
        void (*onCleanup)(const JIXEventActiveDatabaseListener *, REDAWorker *) =
            __atomic_load_n(&listener->onCleanup, __ATOMIC_ACQUIRE);
        if (onCleanup != nullptr) onCleanup(listener, worker);
        int empty = 0;
        if (!REDADatabase_cleanup(d->database, &empty, worker)) {
            JIXEventLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "cleanup");
            goto end;
        }
        // Both tests are needed. An empty database in state 1 only means there is nothing to clean
        // now, and a database that still holds something after shutdown needs more rounds.
        // Example: shutdown sets 4, the next cleanup reports empty 0, the thread sleeps one more
        // period and cleans again; once empty is 1 it leaves the loop.
        if (empty &&
            loadState(d) != JIX_EVENT_ACTIVE_DATABASE_STATE_RUNNING) {
            break;
        }
    }
end:
    {
        int entered =
            REDAWorker_enterExclusiveArea(worker, nullptr, d->databaseArea);
        // A failed entry is logged but does not cut the ending short: without state 8, delete
        // would refuse this database for good.
        if (!entered) {
            JIXEventLog_exception(SUBMODULE,
                                  &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s, name);
        }
        if (listener->thread.onStopped != nullptr) {
            listener->thread.onStopped(d, listener->thread.onStoppedParam, worker);
        }
        storeState(d, JIX_EVENT_ACTIVE_DATABASE_STATE_STOPPED);
        JIXEventLog_local(SUBMODULE, &JIX_LOG_STOP_s, name);
        if (entered &&
            !REDAWorker_leaveExclusiveArea(worker, nullptr, d->databaseArea)) {
            JIXEventLog_exception(SUBMODULE,
                                  &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s, name);
        }
    }
    // From here on delete may free the record, the worker and d, so nothing after this call may
    // touch them.
    JIXEventThread_signalFinished(&record->finished);
    return nullptr;
}
