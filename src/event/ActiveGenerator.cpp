/* The active event generator and its event thread.
 *
 * Design notes
 * States: 0 created -> 1 running (the thread, before new returns) -> 4
 * stopping (shutdown, compare-and-swap from 1) -> 8 stopped (the thread when
 * it leaves its loop, also after a failure).
 * 1. nextWakeTime and firingFlag change only under the mutex. A post lowers
 *    nextWakeTime to its event's latest fire time L when L is earlier, and
 *    wakes the timer only when no pass is firing; a firing pass reads
 *    nextWakeTime back in its reschedule step, so no post is missed.
 * 2. The thread's last act is JIXEventThread_signalFinished; delete waits
 *    for it (after state 8, onStopped may still run on the thread), so no
 *    record is freed under a running thread.
 * 3. List rules: event/EventGenerator.cpp. */
#include "event/ActiveGenerator.h"

#include "event/EventLog.h"

#include "datastruct/Logger.h"
#include "platform/Heap.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = JIX_EVENT_SUBMODULE_MASK_ACTIVE_GENERATOR;
// Longest name a caller may give, without the closing NUL: 48 characters pass, 49 are refused. The
// copy in JIXEventActiveGenerator_new has no bound of its own, so JIX_EVENT_THREAD_NAME_SIZE must
// be at least 49.
constexpr size_t NAME_MAX_LENGTH = 48;

const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE,
                                  JIX_NTP_TIME_FRAC_INFINITE};

// State is read and changed without the mutex, which guards the lists, nextWakeTime and
// firingFlag. The acquire makes the writes done before a state was stored visible to its reader.
int32_t loadState(const JIXEventActiveGenerator *g)
{
    return __atomic_load_n(&g->state, __ATOMIC_ACQUIRE);
}

void storeState(JIXEventActiveGenerator *g, int32_t state)
{
    __atomic_store_n(&g->state, state, __ATOMIC_RELEASE);
}

// Logs the failure itself, so callers only pass it on: in runPass it ends the event thread, in
// postEvent it makes the post return 0.
int takeMutex(JIXEventActiveGenerator *g)
{
    if (JIXOsapiSemaphore_take(g->mutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    return 1;
}

int giveMutex(JIXEventActiveGenerator *g)
{
    if (JIXOsapiSemaphore_give(g->mutex) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

/* One pass: gather, fire, reschedule. Sets *target to the time of the next
 * pass. Returns: 1, or 0 when a mutex failed (the thread ends). */
int runPass(JIXEventActiveGenerator *g, const JIXNtpTime &now,
            REDAWorker *worker, JIXNtpTime *target)
{
    const char *name = REDAWorker_getName(worker);
    JIXEventLog_periodic(SUBMODULE,
                         &JIXEVENT_LOG_ACTIVE_GENERATOR_GATHER_EVENTS_s, name);
    JIXNtpTime earliest = INFINITE_TIME;
    if (!takeMutex(g)) return 0;
    JIXEventGenerator_gatherDueEventsEA(&g->pending, &g->firing, &now,
                                        &earliest);
    // Overwritten, not lowered: the old value was the time of the pass now running. After this,
    // until the reschedule step, only posts change the field, and they can only make it earlier.
    g->nextWakeTime = earliest;
    // Raised in the same mutex hold as the gathering, so a post that gets the mutex next already
    // knows that a pass is under way and leaves the timer alone.
    g->firingFlag = 1;
    if (!giveMutex(g)) return 0;

    JIXEventLog_periodic(SUBMODULE, &JIXEVENT_LOG_ACTIVE_GENERATOR_FIRE_EVENTS_s,
                         name);
    // Runs without the mutex, so posts are not held up for as long as the listeners take. The
    // firing list is also passed to postEventEA by such posts. The local earliest is passed on
    // here and compared with the shared nextWakeTime afterwards.
    JIXEventGenerator_fireEvents(&g->firing, &now, worker, &earliest);

    JIXEventLog_periodic(SUBMODULE,
                         &JIXEVENT_LOG_ACTIVE_GENERATOR_RESCHEDULE_EVENTS_s,
                         name);
    if (!takeMutex(g)) return 0;
    JIXEventGenerator_rescheduleEventsEA(g->eventPool, &g->pending, &g->firing);
    // The two values were equal after the gathering, so they differ only if firing lowered
    // earliest or a post lowered nextWakeTime; the earlier one wins. Example with now 100 and
    // earliest 130: a post for 110 during the pass leaves nextWakeTime at 110, and target becomes
    // 110. If firing lowered earliest to 105, target is 105. A post for 90 is raised to 100.
    if (JIXNtpTime_compare(earliest, g->nextWakeTime) < 0) {
        g->nextWakeTime = earliest;
    } else if (JIXNtpTime_compare(g->nextWakeTime, now) < 0) {
        /* A post during the pass asked for a time already past. */
        g->nextWakeTime = now;
    }
    *target = g->nextWakeTime;
    // Cleared in the same hold in which target is read. A post made before this hold is already
    // counted in target, and one made after it finds the flag at 0 and wakes the timer itself.
    // Clearing the flag in a separate hold would leave a gap in which a post does neither.
    g->firingFlag = 0;
    return giveMutex(g);
}

}  // namespace

// The bytes are zeroed first, so domainId, threadNameId and nameKind start at 0 and give the
// default form of the thread name.
JIXEventActiveGeneratorProperty JIXEventActiveGeneratorProperty_default()
{
    JIXEventActiveGeneratorProperty property;
    std::memset(&property, 0, sizeof property);
    property.eventPoolInitialCount = 100;
    property.eventPoolMaximalCount = -1;
    property.eventPoolIncrement = -1;
    property.thread = JIXEventThreadSettings_default();
    return property;
}

/* ------------------------------------------------------------------------
 * Creation and deletion */

JIXEventActiveGenerator *JIXEventActiveGenerator_new(
    const char *name, REDAWorkerFactory *workerFactory, JIXClock *clock,
    JIXEventTimer *timer, const JIXEventThreadListener *listener,
    const JIXEventActiveGeneratorProperty *property,
    JIXOsapiThreadFactory *threadFactory, REDAWorker *worker)
{
    if (workerFactory == nullptr || clock == nullptr || timer == nullptr ||
        listener == nullptr) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    JIXEventActiveGenerator *g = nullptr;
    // From here on a failure goes through the fail label to delete, which looks at fields that may
    // not have been set yet, such as threadRecord and eventPool. The function therefore counts on
    // the allocation being zeroed.
    if (JIXOsapiHeap_allocateStructure(&g, JIXEventActiveGenerator) == nullptr) {
        JIXEventLog_exception(SUBMODULE,
                              &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXEventActiveGenerator)));
        return nullptr;
    }
    g->workerFactory = workerFactory;
    g->listener = listener;
    if (threadFactory != nullptr) {
        g->threadFactory = threadFactory;
    } else {
        g->threadFactory = JIXOsapiThreadFactory_newDefault();
        g->ownsThreadFactory = 1;
        if (g->threadFactory == nullptr) {
            JIXEventLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                                  "thread factory");
            goto fail;
        }
    }
    // The generator keeps its own copy: the thread name, priority, stack size and the cpuBitmap
    // pointer handed to the thread factory below all come from it, so the caller's property need
    // not outlive this call.
    g->property = property != nullptr ? *property
                                      : JIXEventActiveGeneratorProperty_default();
    {
        REDAFastBufferPoolProperty poolProperty =
            REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        poolProperty.growth.initial = g->property.eventPoolInitialCount;
        poolProperty.growth.maximal = g->property.eventPoolMaximalCount;
        poolProperty.growth.increment = g->property.eventPoolIncrement;
        g->eventPool = REDAFastBufferPool_new(sizeof(JIXEventGeneratorEvent), 8,
                                              &poolProperty);
    }
    if (g->eventPool == nullptr) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                              "fast buffer pool");
        goto fail;
    }
    // The lists are set up directly after the pool is known to exist, with no step between that
    // can fail. Delete relies on this: it walks both lists whenever eventPool is not null.
    REDAInlineList_init(&g->pending);
    REDAInlineList_init(&g->firing);
    g->mutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (g->mutex == nullptr) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "mutex");
        goto fail;
    }
    // Time zero makes the state before the first pass behave like one already due. A post for time
    // 5 is not earlier than 0 and so wakes nothing, but the event sits in pending and the first
    // pass, which runs without sleeping first, looks at it.
    g->nextWakeTime = JIXNtpTime{0, 0};
    g->firingFlag = 0;
    g->clock = clock;
    g->timer = timer;
    g->startSemaphore =
        JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (g->startSemaphore == nullptr) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                              "synchronization semaphore");
        goto fail;
    }
    if (JIXOsapiHeap_allocateStructure(&g->threadRecord,
                                       JIXEventActiveGeneratorThread) == nullptr) {
        JIXEventLog_exception(
            SUBMODULE, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
            static_cast<int>(sizeof(JIXEventActiveGeneratorThread)));
        goto fail;
    }
    g->threadRecord->generator = g;
    {
        char threadName[JIX_EVENT_THREAD_NAME_SIZE];
        if (name != nullptr) {
            if (std::strlen(name) > NAME_MAX_LENGTH) {
                JIXEventLog_exception(SUBMODULE, &JIX_LOG_ANY_s,
                                      "active generator name too long");
                goto fail;
            }
            std::strcpy(threadName, name);
        } else {
            JIXEventThread_formatName(threadName, "rEvt", g->property.domainId,
                                      g->property.threadNameId,
                                      g->property.nameKind, nullptr);
        }
        g->threadRecord->worker =
            REDAWorkerFactory_createWorker(workerFactory, threadName);
        if (g->threadRecord->worker == nullptr) {
            JIXEventLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                                  threadName);
            goto fail;
        }
        // Must come before the thread is created. The thread moves the state from 0 to 1 by
        // compare-and-swap, and a store of 0 after that would undo the change and end its loop.
        storeState(g, JIX_EVENT_ACTIVE_GENERATOR_STATE_CREATED);
        JIXEventLog_local(SUBMODULE,
                          &JIXEVENT_LOG_ACTIVE_GENERATOR_THREAD_START_sdd,
                          threadName, static_cast<int>(g->property.thread.priority),
                          static_cast<int>(g->property.thread.stackSize));
        g->threadRecord->thread = JIXOsapiThreadFactory_createThread(
            g->threadFactory, threadName, g->property.thread.priority,
            g->property.thread.options, g->property.thread.stackSize,
            &g->property.thread.cpuBitmap, JIXEventActiveGeneratorThread_loop,
            g->threadRecord);
        if (g->threadRecord->thread == nullptr) {
            JIXEventLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                                  threadName);
            goto fail;
        }
    }
    // Waits until the thread has made its state change, so a caller may shut the generator down as
    // soon as it has the pointer, without finding state 0. The thread may still be short of
    // onStarted and of starting its timer at that moment.
    if (JIXOsapiSemaphore_take(g->startSemaphore, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        /* The thread runs (or will): ask it to stop and wait for its end
         * before anything is freed. */
        int32_t running = JIX_EVENT_ACTIVE_GENERATOR_STATE_RUNNING;
        int32_t created = JIX_EVENT_ACTIVE_GENERATOR_STATE_CREATED;
        if (!__atomic_compare_exchange_n(
                &g->state, &running, JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPING,
                false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            __atomic_compare_exchange_n(
                &g->state, &created, JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPING,
                false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
        }
        g->timer->wakeup(g->timer);
        JIXEventThread_waitFinished(&g->threadRecord->finished);
        storeState(g, JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPED);
        goto fail;
    }
    g->base.postEvent = JIXEventActiveGenerator_postEvent;
    return g;

fail:
    // Delete refuses states 1 and 4 and accepts 0 and 8, so the state is brought to one of the
    // accepted two before the half-built generator is handed over.
    if (loadState(g) != JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPED) {
        storeState(g, JIX_EVENT_ACTIVE_GENERATOR_STATE_CREATED);
    }
    JIXEventActiveGenerator_delete(g, worker);
    return nullptr;
}

// Frees the generator in state 0 or 8. The thread is waited for before its worker, the lists, the
// pool and the mutex go, since it uses them all. The mutex is not taken here, so the callers must
// have stopped posting.
int JIXEventActiveGenerator_delete(JIXEventActiveGenerator *g,
                                   REDAWorker *worker)
{
    (void)worker;
    if (g == nullptr) return 1;
    int32_t state = loadState(g);
    if (state == JIX_EVENT_ACTIVE_GENERATOR_STATE_RUNNING ||
        state == JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPING) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    JIXEventActiveGeneratorThread *record = g->threadRecord;
    if (record != nullptr) {
        if (record->thread != nullptr) {
            /* After state 8 the thread still logs and calls onStopped. */
            JIXEventThread_waitFinished(&record->finished);
            JIXOsapiThreadFactory_destroyThread(g->threadFactory, record->thread);
        }
        if (record->worker != nullptr) {
            REDAWorkerFactory_destroyWorker(g->workerFactory, record->worker);
        }
        JIXOsapiHeap_freeStructure(record);
    }
    if (g->ownsThreadFactory) JIXOsapiThreadFactory_delete(g->threadFactory);
    if (g->eventPool != nullptr) {
        // The firing list can still hold events when the thread ended in the middle of a pass, for
        // example on a mutex failure after the gathering. Both lists are emptied while the pool
        // that their events came from still exists.
        JIXEventGenerator_destroyEventsInList(g->eventPool, &g->firing);
        JIXEventGenerator_destroyEventsInList(g->eventPool, &g->pending);
    }
    JIXOsapiSemaphore_delete(g->mutex);
    REDAFastBufferPool_delete(g->eventPool);
    JIXOsapiSemaphore_delete(g->startSemaphore);
    std::memset(g, 0, sizeof *g);
    JIXOsapiHeap_freeStructure(g);
    return 1;
}

/* ------------------------------------------------------------------------
 * Operations */

int JIXEventActiveGenerator_postEvent(JIXEventGenerator *base,
                                      const JIXNtpTime *time,
                                      const JIXNtpTime *snooze,
                                      const JIXEventGeneratorListener *listener,
                                      const void *storage, int compareLength)
{
    // The cast needs base to sit at the very start of JIXEventActiveGenerator. Among the checks
    // below, a null storage is accepted when compareLength is 0, and a length of exactly
    // JIX_EVENT_STORAGE_SIZE still passes.
    JIXEventActiveGenerator *g = reinterpret_cast<JIXEventActiveGenerator *>(base);
    if (g == nullptr || time == nullptr || snooze == nullptr ||
        listener == nullptr || compareLength > JIX_EVENT_STORAGE_SIZE ||
        (compareLength > 0 && storage == nullptr)) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!takeMutex(g)) return 0;
    JIXEventGeneratorEvent *event = JIXEventGenerator_postEventEA(
        g->eventPool, &g->pending, &g->firing, time, snooze, listener, storage,
        compareLength);
    int wake = 0;
    // Only an event that must fire before the planned time changes the plan. With nextWakeTime
    // 130, a post for 120 sets it to 120 and asks for a wake if no pass is firing; a post for 130
    // or 140 changes nothing, because the thread will be up in time anyway.
    if (event != nullptr &&
        JIXNtpTime_compare(event->latestFireTime, g->nextWakeTime) < 0) {
        g->nextWakeTime = event->latestFireTime;
        wake = !g->firingFlag; /* a firing pass reads nextWakeTime itself */
    }
    if (!giveMutex(g)) return 0;
    // The wake comes after the mutex is given, since the first thing the woken thread does with
    // the lists is take that mutex. A failure here returns 0 although the event is already queued
    // and nextWakeTime lowered, so 0 does not prove that the event was dropped.
    if (wake && !g->timer->wakeup(g->timer)) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "wakeup");
        return 0;
    }
    return event != nullptr;
}

// Asks the event thread to stop but does not wait for it. Events still pending are not fired
// first; delete destroys them.
int JIXEventActiveGenerator_shutdown(JIXEventActiveGenerator *g,
                                     REDAWorker *worker)
{
    if (g == nullptr) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    int32_t expected = JIX_EVENT_ACTIVE_GENERATOR_STATE_RUNNING;
    if (!__atomic_compare_exchange_n(&g->state, &expected,
                                     JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPING,
                                     false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        // The failed swap has put the real state into expected. State 8 means the thread has
        // already ended by itself after a failure or an earlier shutdown, so the request counts as
        // met; 0 and 4 are refused, which makes a second call return 0 while the thread is still
        // stopping.
        if (expected == JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPED) return 1;
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (worker != nullptr) {
        JIXEventLog_local(SUBMODULE, &JIXEVENT_LOG_THREAD_SHUTDOWN_s,
                          REDAWorker_getName(worker));
    }
    // Without the wake the thread would see state 4 only when its sleep runs out, which can be as
    // late as the next event. The state stays 4 even when this fails.
    if (!g->timer->wakeup(g->timer)) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "wakeup");
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * The event thread */

void *JIXEventActiveGeneratorThread_loop(void *param)
{
    // The thread announces itself, then alternates passes and sleeps until the state leaves 1. The
    // steps that fail go to the end label, so the stop is reported in one place.
    JIXEventActiveGeneratorThread *record =
        static_cast<JIXEventActiveGeneratorThread *>(param);
    JIXEventActiveGenerator *g = record->generator;
    REDAWorker *worker = record->worker;
    const char *name = REDAWorker_getName(worker);
    const JIXEventThreadListener *listener = g->listener;

    /* Only a generator still in state 0 becomes running: a creator that
     * gave up already asked for 4. */
    int32_t created = JIX_EVENT_ACTIVE_GENERATOR_STATE_CREATED;
    __atomic_compare_exchange_n(&g->state, &created,
                                JIX_EVENT_ACTIVE_GENERATOR_STATE_RUNNING, false,
                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    if (JIXOsapiSemaphore_give(g->startSemaphore) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        goto end;
    }
    RUZUZALogger_associateWorkerWithCurrentThread(worker);
    JIXEventLog_local(SUBMODULE, &JIX_LOG_CREATE_s, name);
    JIXOsapiThread_logCpuAffinity(name);
    if (listener->onStarted != nullptr) {
        listener->onStarted(g, listener->onStartedParam, worker);
    }
    // onStarted has already run by now, so it must not count on a started timer. If the start
    // fails, onStopped still follows it.
    if (!g->timer->start(g->timer)) {
        JIXEventLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "start timer");
        goto end;
    }
    // Tested before each pass, so a state of 4 set before the first test ends the thread without a
    // single pass, and one set during a pass takes effect after that pass.
    while (loadState(g) == JIX_EVENT_ACTIVE_GENERATOR_STATE_RUNNING) {
        JIXNtpTime now;
        if (!g->clock->getTime(g->clock, &now)) {
            JIXEventLog_exception(SUBMODULE, &JIX_CLOCK_LOG_GET_TIME_FAILURE);
            goto end;
        }
        JIXNtpTime target;
        if (!runPass(g, now, worker, &target)) goto end;
        /* The listeners may have taken a while: the sleep is counted from
         * the end of the pass, so it ends at target. */
        if (!g->clock->getTime(g->clock, &now)) {
            JIXEventLog_exception(SUBMODULE, &JIX_CLOCK_LOG_GET_TIME_FAILURE);
            goto end;
        }
        JIXNtpTime duration = JIXNtpTime_subtract(target, now);
        // The planned time has come while the listeners ran, so the next pass starts at once,
        // after another look at the state. Example: a pass began at 100 with target 110; if it
        // ended at 103 the thread sleeps 7, and if it ended at 112 the difference is -2 and the
        // sleep is skipped.
        if (JIXNtpTime_isZeroOrNegative(duration)) continue;
        char text[24];
        if (JIXEventLog_isEnabled(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
            JIXEventLog_periodic(SUBMODULE, &JIXEVENT_LOG_THREAD_SLEEP_ss, name,
                                 JIXEventLog_formatTime(text, sizeof text,
                                                        duration.sec,
                                                        duration.frac));
        }
        // The loop does not ask why the sleep ended. Whether the time ran out, a post came in or
        // shutdown woke it, the state test and a fresh pass sort it out.
        if (!g->timer->sleep(g->timer, &duration)) {
            JIXEventLog_exception(SUBMODULE, &JIX_LOG_SLEEP_FAILURE_s,
                                  JIXEventLog_formatTime(text, sizeof text,
                                                         duration.sec,
                                                         duration.frac));
            goto end;
        }
    }
end:
    // Stored whatever the state was, so that after a failure delete is accepted and shutdown
    // returns 1. It comes before onStopped, so a caller that sees state 8 cannot take the callback
    // as finished.
    storeState(g, JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPED);
    JIXEventLog_local(SUBMODULE, &JIX_LOG_STOP_s, name);
    if (listener->onStopped != nullptr) {
        listener->onStopped(g, listener->onStoppedParam, worker);
    }
    // Once this is signalled a waiting delete may free the record, the worker and the generator,
    // so it has to stay the last use of them.
    JIXEventThread_signalFinished(&record->finished);
    return nullptr;
}
