/* The active facade: property, creation, the entry-port and destination
 * slots and the three phases of the shut-down. The receive threads are in
 * ActiveFacadeReceiver.cpp, the thread and active-object accounting both
 * use in ActiveFacadeAccounting.cpp. */
#include "reliability/ActiveFacade.h"
#include "reliability/ActiveFacadeImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Orderings.h"

#include "datastruct/Worker.h"
#include "platform/Heap.h"
#include "platform/Thread.h"

#include <cstring>

using namespace jix_active_facade;

// Builds a facade part by part into one record, opens and closes entry ports on it while it runs,
// and takes it down again in steps. The record's state word ties the phases together: creation
// moves it from building to running, preShutdownWakeup to woken, and shutdown through shutting
// down to shut down, the one state in which delete frees anything. Creation counts each part that
// later reports its finalization, and shutdown waits until that count is back at zero. A creation
// that fails part-way goes through the same three shut-down phases, which skip parts whose
// pointers are still NULL.
COMMENDActiveFacadeProperty COMMENDActiveFacadeProperty_default()
{
    COMMENDActiveFacadeProperty p;
    std::memset(&p, 0, sizeof p);
    /* The head the passive facade shares. */
    const COMMENDPassiveFacadeProperty passive = COMMENDPassiveFacadeProperty_default();
    // Only the leading bytes are overwritten. The copy relies on both property structs having the
    // same layout up to senderProperty, which the static_asserts in ActiveFacade.h check for
    // several of the shared fields. It has to follow the memset, which would otherwise wipe it.
    std::memcpy(&p, &passive, sizeof passive);
    p.eventGeneratorProperty = JIXEventActiveGeneratorProperty_default();
    p.eventGeneratorProperty.eventPoolInitialCount = 256;
    p.eventGeneratorProperty.eventPoolMaximalCount = -1;
    p.eventGeneratorProperty.eventPoolIncrement = -1;
    p.eventGeneratorProperty.thread.options = 3;
    p.receiveThreadSettings = JIXEventThreadSettings_default();
    p.receiveThreadSettings.options = 3;
    p.receiveBufferSize = COMMEND_ACTIVE_FACADE_RECEIVE_BUFFER_SIZE_AUTO;
    p.receiveBufferAlignment = 16;
    p.receiveThreadPool.initial = 4;
    p.receiveThreadPool.maximal = -1;
    p.receiveThreadPool.increment = -1;
    // Both shut-down loops sleep one full period before their first check. With this 1 s default,
    // a complete preShutdownWakeup and shutdown therefore take at least 2 s together, and so does
    // taking down a creation that failed.
    p.shutdownCleanupPeriod.sec = 1;
    p.shutdownCleanupPeriod.frac = 0;
    return p;
}

namespace {

// The head keeps only the pointer to the generator's base member, which creation stored as
// &events->base. Casting it back is valid only while base is the first member of
// JIXEventActiveGenerator.
JIXEventActiveGenerator *activeGeneratorOf(COMMENDActiveFacade *me)
{
    return reinterpret_cast<JIXEventActiveGenerator *>(me->head.eventGenerator);
}

/* The finalize listener in the form each part calls. */
void senderFinalized(JIXNetioSender *sender, void *facade, REDAWorker *worker)
{
    // The part passes itself as the source and the facade as the parameter. This call balances the
    // incrementActiveObjectCount that creation made for the part.
    COMMENDActiveFacade_onStopped(sender, facade, worker);
}

void receiverFinalized(JIXNetioReceiver *receiver, void *facade, REDAWorker *worker)
{
    COMMENDActiveFacade_onStopped(receiver, facade, worker);
}

void interpreterFinalized(MIGInterpreter *interpreter, void *facade, REDAWorker *worker)
{
    COMMENDActiveFacade_onStopped(interpreter, facade, worker);
}

void sleepOnePeriod(COMMENDActiveFacade *me)
{
    JIXOsapiThread_sleep(&me->property.shutdownCleanupPeriod);
}

/* Takes a failed creation down. The wake-up must succeed before anything
 * is shut down or freed: until then a thread may still use the record. */
void takeDownFailedCreation(COMMENDActiveFacade *me, REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_new";
    if (!COMMENDActiveFacade_preShutdownWakeup(me, worker)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s, "preShutdownWakeup");
        return;
    }
    // The result is not checked here because delete tests the state itself. After a shutdown that
    // did not reach the shut-down state, delete refuses and the record stays allocated.
    COMMENDActiveFacade_shutdown(me, worker);
    COMMENDActiveFacade_delete(me, worker);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Creation */

COMMENDActiveFacade *COMMENDActiveFacade_new(
    REDAWorkerFactory *workerFactory, JIXEventActiveDatabase *activeDatabase,
    REDAExclusiveArea *exclusiveArea, JIXClock *clock, JIXClock *externalClock,
    const COMMENDActiveFacadeThreadListener *threadListener,
    const COMMENDActiveFacadeProperty *property, JIXNetioConfigurator *configurator,
    JIXOsapiThreadFactory *receiveThreadFactory, JIXOsapiThreadFactory *eventThreadFactory,
    JIXOsapiThreadFactory *dispatcherThreadFactory, REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_new";
    /* 1. */
    if (property == nullptr || configurator == nullptr || property->hostId == 0 ||
        property->appId == 0 || workerFactory == nullptr || activeDatabase == nullptr ||
        activeDatabase->database == nullptr || exclusiveArea == nullptr || worker == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_PRECONDITION_FAILURE);
        // Nothing has been built yet, so a plain return is enough. Once the record exists and its
        // fields are filled, each failure has to go through takeDownFailedCreation instead.
        return nullptr;
    }
    /* 2. and 3. */
    COMMENDActiveFacade *me = nullptr;
    if (JIXOsapiHeap_allocateStructure(&me, COMMENDActiveFacade) == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                   static_cast<int>(sizeof(COMMENDActiveFacade)));
        return nullptr;
    }
    // In this state addEntryport refuses, while preShutdownWakeup accepts it. That lets a
    // half-built facade be taken down the ordinary way.
    storeState(me, COMMEND_ACTIVE_FACADE_STATE_BUILDING);
    // The parts created below are given addresses inside this copy, not inside the caller's
    // property.
    me->property = *property;
    COMMENDFacade *f = &me->head;
    /* 5. (stored first: a failure from here on takes the record down
     * through its area) */
    me->threadListener = threadListener;
    // Callers reach these functions through the head. Each slot casts the COMMENDFacade pointer
    // back to COMMENDActiveFacade, so head must stay the first member of the record.
    f->addEntryport = COMMENDActiveFacade_addEntryport;
    f->removeEntryport = COMMENDActiveFacade_removeEntryport;
    f->checkEntryports = COMMENDActiveFacade_checkEntryports;
    f->removeDestination = COMMENDActiveFacade_removeDestination;
    f->workerFactory = workerFactory;
    f->exclusiveArea = exclusiveArea;
    f->database = activeDatabase->database;
    f->clock = clock;
    f->externalClock = externalClock;
    me->activeDatabase = activeDatabase;
    f->configurator = configurator;

    /* 4. */
    if (receiveThreadFactory != nullptr) {
        me->threadFactory = receiveThreadFactory;
        // This flag decides whether delete frees the factory. One passed in by the caller is used
        // but left alone.
        me->ownsThreadFactory = 0;
    } else {
        me->threadFactory = JIXOsapiThreadFactory_newDefault();
        me->ownsThreadFactory = 1;
        if (me->threadFactory == nullptr) {
            ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s,
                       "receive thread factory");
            takeDownFailedCreation(me, worker);
            return nullptr;
        }
    }
    /* 6. and 7. */
    if (!createReceiveThreadTable(me, worker)) {
        // The table comes before anything that can need a receive thread, because each such thread
        // has its record there. Its cursor is also what shutdown uses to remove it.
        takeDownFailedCreation(me, worker);
        return nullptr;
    }
    /* 8. */
    me->timer = JIXEventSmartTimer_new();
    if (me->timer == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s, "timer");
        takeDownFailedCreation(me, worker);
        return nullptr;
    }
    /* 9. The event generator expects its listener stopped-first. */
    me->eventThreadListener.onStopped = COMMENDActiveFacade_onStoppedWithThreadListener;
    me->eventThreadListener.onStoppedParam = me;
    me->eventThreadListener.onStarted = COMMENDActiveFacade_onStartedWithThreadListener;
    me->eventThreadListener.onStartedParam = me;
    // The event thread starts within this call and reports its start through the listener. The
    // listener must therefore be filled in first, and it lives in the record because the thread
    // reports its end through it much later.
    JIXEventActiveGenerator *events = JIXEventActiveGenerator_new(
        nullptr, workerFactory, clock, me->timer, &me->eventThreadListener,
        &me->property.eventGeneratorProperty, eventThreadFactory, worker);
    if (events == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s, "eventGenerator");
        takeDownFailedCreation(me, worker);
        return nullptr;
    }
    f->eventGenerator = &events->base;
    // A part is counted only after it was created, so the count matches the reports shutdown has
    // to wait for. If the interpreter cannot be created, for example, the count is 4 (table, event
    // generator, sender, receiver), and the take-down waits for those four. The job dispatcher and
    // the message generator are not counted.
    COMMENDActiveFacade_incrementActiveObjectCount(me, context, worker);
    /* 10. Agents whose thread keys agree share one dispatcher thread. */
    me->dispatcherThreadListener.onStarted =
        COMMENDActiveFacade_onDispatcherStartedWithThreadListener;
    me->dispatcherThreadListener.onStartedParam = me;
    me->dispatcherThreadListener.onStopped =
        COMMENDActiveFacade_onDispatcherStoppedWithThreadListener;
    me->dispatcherThreadListener.onStoppedParam = me;
    // It is given the event generator, so it is created after it and deleted before it.
    f->jobDispatcher = JIXEventJobDispatcher_new(
        clock, f->eventGenerator, workerFactory, dispatcherThreadFactory, nullptr,
        COMMENDWriterServiceJobDispatcherThreadCompareFnc, nullptr, &me->dispatcherThreadListener,
        &me->property.jobDispatcherProperty, worker);
    if (f->jobDispatcher == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s, "jobDispatcher");
        takeDownFailedCreation(me, worker);
        return nullptr;
    }
    /* 11. */
    me->finalizeListener.onStopped = COMMENDActiveFacade_onStopped;
    me->finalizeListener.facade = me;
    const JIXNetioSenderTableFinalizedListener senderListener = {senderFinalized, me};
    f->sender = JIXNetioSender_new(clock, exclusiveArea, f->database, &senderListener, configurator,
                                   &me->property.senderProperty, worker);
    if (f->sender == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s, "sender");
        takeDownFailedCreation(me, worker);
        return nullptr;
    }
    COMMENDActiveFacade_incrementActiveObjectCount(me, context, worker);
    /* 12. */
    const JIXNetioReceiverTableFinalizedListener receiverListener = {receiverFinalized, me};
    f->receiver = JIXNetioReceiver_new(clock, exclusiveArea, f->database, &receiverListener,
                                       configurator, &me->property.receiverProperty, worker);
    if (f->receiver == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s, "receiver");
        takeDownFailedCreation(me, worker);
        return nullptr;
    }
    COMMENDActiveFacade_incrementActiveObjectCount(me, context, worker);
    /* 13. */
    const MIGInterpreterOnStoppedListener interpreterListener = {interpreterFinalized, me};
    f->interpreter =
        MIGInterpreter_new(f->database, exclusiveArea, me->property.hostId, me->property.appId,
                           me->property.instanceId, &interpreterListener,
                           &me->property.interpreterProperty, clock, worker);
    if (f->interpreter == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s,
                   "messageInterpreter");
        takeDownFailedCreation(me, worker);
        return nullptr;
    }
    COMMENDActiveFacade_incrementActiveObjectCount(me, context, worker);
    /* 14. */
    f->generator =
        MIGGenerator_new(me->property.hostId, me->property.appId, me->property.instanceId,
                         f->sender, &me->property.generatorProperty, clock, workerFactory);
    // No count follows for this part. It has no step in shutdown and reports no finalization;
    // delete simply frees it.
    if (f->generator == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s, "messageGenerator");
        takeDownFailedCreation(me, worker);
        return nullptr;
    }
    /* 15. */
    storeState(me, COMMEND_ACTIVE_FACADE_STATE_RUNNING);
    /* 16. A receiver that cannot count its resources would leave a
     * participant that silently receives nothing: that fails too. */
    const int32_t required = JIXNetioReceiver_getRequiredThreadCount(f->receiver, worker);
    if (required < 0) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_GET_FAILURE_s,
                   "required receive thread count");
        takeDownFailedCreation(me, worker);
        return nullptr;
    }
    // The running state was stored just before because receive threads read it to decide whether
    // to go on looping. The area is not taken: creation is the one caller allowed to do without
    // it. Fewer threads than required is a failure. With 3 required and only 2 started, the whole
    // facade is taken down again.
    if (COMMENDActiveFacade_addReceiverThreadEA(me, required, worker) < required) {
        takeDownFailedCreation(me, worker);
        return nullptr;
    }
    /* 17. */
    return me;
}

int COMMENDActiveFacade_getProperty(const COMMENDActiveFacade *me,
                                    COMMENDActiveFacadeProperty *property)
{
    if (me == nullptr || property == nullptr) return 0;
    *property = me->property;
    return 1;
}

/* ------------------------------------------------------------------------
 * Slots */

int COMMENDActiveFacade_addEntryport(COMMENDFacade *facade, REDAWeakReference *entryportOut,
                                     const JIXNetioLocatorInfo *descriptor, REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_addEntryport";
    COMMENDActiveFacade *me = reinterpret_cast<COMMENDActiveFacade *>(facade);
    // The area is held until the end of the call. Another addEntryport thus cannot add a port or
    // threads between reading the required count and creating the threads for it.
    if (!enterArea(me, context, worker)) return 0;
    int result = 0;
    if (!isRunning(me)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_PRECONDITION_FAILURE);
    } else if (JIXNetioReceiver_addEntryport(facade->receiver, entryportOut, descriptor, worker)) {
        // The number covers the whole receiver, not just this port. If it rises from 4 to 5 while
        // 4 threads exist, one thread is added; if 5 exist already, none is.
        const int32_t required = JIXNetioReceiver_getRequiredThreadCount(facade->receiver, worker);
        if (required < 0) {
            /* Not known how many threads the port needs: not served. */
            ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_GET_FAILURE_s,
                       "required receive thread count");
        } else if (COMMENDActiveFacade_addReceiverThreadEA(me, required, worker) >= required) {
            result = 1;
        }
        if (!result) {
            /* Every caller takes a failure for a port not opened and keeps
             * no handle of it: the use just taken is given back here, or
             * the port would stay open, unserved, with nobody to close it. */
            if (JIXNetioReceiver_removeEntryport(facade->receiver, entryportOut, worker) ==
                JIX_NETIO_RECEIVER_REASON_OK) {
                // The handle is cleared only when the port was really given back. Otherwise it is
                // left as it is, so that it still names the open port.
                const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
                *entryportOut = none;
            } else {
                ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_DESTRUCTION_FAILURE_s,
                           "entryport");
            }
        }
    }
    leaveArea(me, context, worker);
    return result;
}

int COMMENDActiveFacade_removeEntryport(COMMENDFacade *facade, const REDAWeakReference *entryport,
                                        REDAWorker *worker)
{
    COMMENDActiveFacade *me = reinterpret_cast<COMMENDActiveFacade *>(facade);
    // The receiver's answer is dropped and the slot reports success in any case. It does not test
    // the state, so ports can also be removed from a facade that is no longer running. The
    // clean-up is woken after the removal, so that it finds the work just made for it.
    JIXNetioReceiver_removeEntryport(facade->receiver, entryport, worker);
    wakeDatabaseCleanup(me);
    return 1;
}

int COMMENDActiveFacade_checkEntryports(COMMENDFacade *facade, int32_t *found,
                                        const REDAWeakReference *installedPlugin,
                                        REDAWorker *worker)
{
    COMMENDActiveFacade *me = reinterpret_cast<COMMENDActiveFacade *>(facade);
    // The wake-up comes before the question here. A caller that polls this slot thus keeps the
    // clean-up moving with each call.
    wakeDatabaseCleanup(me);
    return JIXNetioReceiver_checkEntryports(facade->receiver, found, installedPlugin, worker);
}

int COMMENDActiveFacade_removeDestination(COMMENDFacade *facade, JIXNetioDestinationGroup *group,
                                          const REDAWeakReference *destination, REDAWorker *worker)
{
    COMMENDActiveFacade *me = reinterpret_cast<COMMENDActiveFacade *>(facade);
    // As in removeEntryport, the result is dropped, the state is not tested, and the wake-up
    // follows the removal.
    JIXNetioSender_removeDestination(facade->sender, group, destination, worker);
    wakeDatabaseCleanup(me);
    return 1;
}

/* ------------------------------------------------------------------------
 * Shut-down */

int COMMENDActiveFacade_preShutdownWakeup(COMMENDActiveFacade *me, REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_preShutdownWakeup";
    // The value -1 matches no state and only avoids reading through a NULL facade. The state is
    // loaded once, so all the tests below judge the same value.
    const int32_t state = me != nullptr ? loadState(me) : -1;
    if (me == nullptr || (state != COMMEND_ACTIVE_FACADE_STATE_BUILDING &&
                          state != COMMEND_ACTIVE_FACADE_STATE_RUNNING &&
                          state != COMMEND_ACTIVE_FACADE_STATE_WOKEN)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // The woken state alone does not prove that the threads have ended, since a failed call leaves
    // it behind as well. Only wakeupComplete, set after the count was seen at zero, lets a
    // repeated call return early.
    if (state == COMMEND_ACTIVE_FACADE_STATE_WOKEN && me->wakeupComplete) return 1;
    /* From here receive loops leave after their current receive and
     * addEntryport refuses. A call after a failed one goes through the
     * steps again, passing over the parts the failed one woke already. */
    storeState(me, COMMEND_ACTIVE_FACADE_STATE_WOKEN);
    COMMENDFacade *f = &me->head;
    // A dispatcher that is no longer running was woken by an earlier call and is passed over. This
    // is what lets the function be called again after a later step failed.
    if (f->jobDispatcher != nullptr &&
        __atomic_load_n(&f->jobDispatcher->state, __ATOMIC_ACQUIRE) ==
            JIX_EVENT_JOB_DISPATCHER_STATE_RUNNING &&
        !JIXEventJobDispatcher_preShutdownWakeup(f->jobDispatcher)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_DESTRUCTION_FAILURE_s,
                   "job dispatcher");
        return 0;
    }
    // The event generator is told to stop here and not in shutdown, because its thread is among
    // those the loop below waits for.
    if (f->eventGenerator != nullptr) {
        JIXEventActiveGenerator *events = activeGeneratorOf(me);
        /* A generator stopping already was told by an earlier call; its
         * thread is woken once more, as that call may have failed to. */
        const int stopped = __atomic_load_n(&events->state, __ATOMIC_ACQUIRE) ==
                                    JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPING
                                ? me->timer->wakeup(me->timer)
                                : JIXEventActiveGenerator_shutdown(events, worker);
        if (!stopped) {
            ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_DESTRUCTION_FAILURE_s, "generator");
            return 0;
        }
    }
    // Unlike the two steps above, this one has no state test, so a repeated call wakes the
    // receiver again.
    if (f->receiver != nullptr && !JIXNetioReceiver_preShutdownWakeup(f->receiver, worker)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_DESTRUCTION_FAILURE_s, "receiver");
        return 0;
    }
    // Waits for as long as any counted thread runs; there is no limit on the number of turns. The
    // area is held only to read threadCount and released before the next sleep, because an ending
    // thread needs it to report its end. A caller that held the area here would keep the count
    // from reaching zero.
    for (;;) {
        sleepOnePeriod(me);
        if (!enterArea(me, context, worker)) return 0;
        const int32_t threads = me->threadCount;
        if (!leaveArea(me, context, worker)) return 0;
        if (threads == 0) break;
    }
    me->wakeupComplete = 1;
    return 1;
}

int COMMENDActiveFacade_shutdown(COMMENDActiveFacade *me, REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_shutdown";
    if (me == nullptr || loadState(me) != COMMEND_ACTIVE_FACADE_STATE_WOKEN) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // From here a second call is refused, and so is preShutdownWakeup. The state is not set back
    // when a step below fails, so a shutdown that returned 0 cannot be repeated, and delete will
    // refuse the facade.
    storeState(me, COMMEND_ACTIVE_FACADE_STATE_SHUTTING_DOWN);
    COMMENDFacade *f = &me->head;
    REDACursor *cursor = nullptr;
    // The cursor stays NULL when creation failed before the table existed, and the table steps
    // below are then skipped. It is started before any part is shut down, so a failure here leaves
    // every part untouched.
    if (me->receiveThreadTableCreated && me->receiveThreadCursor != nullptr &&
        !REDACursorPerWorker_assertAndStartCursorFnc(me->receiveThreadCursor, &cursor, nullptr,
                                                     worker)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_START_FAILURE_s,
                   COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME);
        return 0;
    }
    // Every failure between here and the end of the part shut-downs has to return through this, or
    // the started cursor would stay open.
    auto fail = [&]() {
        if (cursor != nullptr) REDACursor_finish(cursor);
        return 0;
    };
    if (f->jobDispatcher != nullptr && !JIXEventJobDispatcher_shutdown(f->jobDispatcher, worker)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_DESTRUCTION_FAILURE_s,
                   "job dispatcher");
        return fail();
    }
    // The receiver goes before the table because the records hold the buffers its threads received
    // into.
    if (f->receiver != nullptr && !JIXNetioReceiver_shutdown(f->receiver, worker)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_DESTRUCTION_FAILURE_s, "receiver");
        return fail();
    }
    // Removing the table leads to its finalizers, which destroy the thread objects and free the
    // receive buffers. That is allowed only because preShutdownWakeup already waited for the
    // receive loops to end.
    if (cursor != nullptr) {
        if (!REDACursor_lockTable(cursor, nullptr)) {
            ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s,
                       COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME);
            return fail();
        }
        if (!REDACursor_removeTable(cursor, nullptr, nullptr)) {
            ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                       COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME);
            return fail();
        }
    }
    if (f->interpreter != nullptr && !MIGInterpreter_shutdown(f->interpreter, worker)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_DESTRUCTION_FAILURE_s, "interpreter");
        return fail();
    }
    if (f->sender != nullptr && !JIXNetioSender_shutdown(f->sender, worker)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_DESTRUCTION_FAILURE_s, "sender");
        return fail();
    }
    // Given back before the wait below, which depends on the clean-up finalizing the table this
    // cursor locked.
    if (cursor != nullptr) REDACursor_finish(cursor);

    // Each turn sleeps, wakes the clean-up that drives the finalizations, then looks at the count.
    // With all parts built the count starts at 5 and drops by one for each report; the turn that
    // reads 0 stores the shut-down state and returns 1.
    for (;;) {
        sleepOnePeriod(me);
        if (loadState(me) != COMMEND_ACTIVE_FACADE_STATE_SHUTTING_DOWN) return 1;
        if (!wakeDatabaseCleanup(me)) {
            ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s, "wake up db");
            return 0;
        }
        if (!enterArea(me, context, worker)) return 0;
        // The test and the store happen inside the area, where the count changes, so no report can
        // fall between them.
        if (me->activeObjectCount == 0) storeState(me, COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN);
        if (!leaveArea(me, context, worker)) return 0;
        if (loadState(me) == COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN) return 1;
    }
}

void COMMENDActiveFacade_delete(COMMENDActiveFacade *me, REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_delete";
    if (me == nullptr) return;
    // Both conditions must hold, since a finalizer still to come would use the record after it was
    // freed.
    if (loadState(me) != COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN || me->activeObjectCount != 0) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    // The record finalizers destroy the receive threads through this factory. It can go now
    // because the table, being a counted object, has already been finalized.
    if (me->ownsThreadFactory) JIXOsapiThreadFactory_delete(me->threadFactory);
    me->threadFactory = nullptr;
    COMMENDFacade *f = &me->head;
    // The parts are deleted in the exact reverse of their creation, so each goes before what it
    // was given: the message generator before the sender, the job dispatcher before the event
    // generator, and that before its timer. Parts that were never created are NULL and skipped.
    if (f->generator != nullptr) MIGGenerator_delete(f->generator, worker);
    if (f->interpreter != nullptr) MIGInterpreter_delete(f->interpreter, worker);
    if (f->receiver != nullptr) JIXNetioReceiver_delete(f->receiver, worker);
    if (f->sender != nullptr) JIXNetioSender_delete(f->sender, worker);
    if (f->jobDispatcher != nullptr) JIXEventJobDispatcher_delete(f->jobDispatcher, worker);
    if (f->eventGenerator != nullptr) JIXEventActiveGenerator_delete(activeGeneratorOf(me), worker);
    if (me->timer != nullptr) JIXEventSmartTimer_delete(me->timer);
    // The database belongs to the active database passed to creation and is left alone; only the
    // facade's two cursors on it are destroyed.
    if (f->database != nullptr) {
        REDADatabase_destroyCursorPerWorker(f->database, me->receiveThreadCursor, worker);
        REDADatabase_destroyCursorPerWorker(f->database, me->receiveThreadCursor2, worker);
    }
    /* Every receive thread has ended and its record is finalized: nothing
     * uses their workers any more. */
    destroyReceiveWorkers(me);
    std::memset(me, 0, sizeof *me);
    JIXOsapiHeap_freeStructure(me);
}
