/* The passive event generator: posting and firing on the caller's thread.
 * The list rules are those of event/EventGenerator.cpp. */
#include "event/PassiveGenerator.h"

#include "event/EventLog.h"

#include "platform/Heap.h"

#include <cstdint>
#include <cstring>

namespace {

/* A time as one ordered word: signed seconds above the fraction. */
inline int64_t orderedTime(const JIXNtpTime &t)
{
    return static_cast<int64_t>(t.sec) * (INT64_C(1) << 32) + t.frac;
}

void storeNotBefore(JIXEventPassiveGenerator *g, int64_t value)
{
    __atomic_store_n(&g->notBefore, value, __ATOMIC_RELEASE);
}

/* Sets notBefore to the least time of the pending events. Requires: the
 * generator mutex. */
void recomputeNotBeforeEA(JIXEventPassiveGenerator *g)
{
    int64_t least = INT64_MAX;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&g->pending); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        const int64_t t =
            orderedTime(reinterpret_cast<const JIXEventGeneratorEvent *>(node)->time);
        if (t < least) least = t;
    }
    storeNotBefore(g, least);
}

}  // namespace

JIXEventPassiveGenerator *JIXEventPassiveGenerator_new(
    JIXClock *clock, const JIXEventPassiveGeneratorProperty *property)
{
    const JIXEventPassiveGeneratorProperty defaults =
        JIX_EVENT_PASSIVE_GENERATOR_PROPERTY_DEFAULT;
    if (clock == nullptr) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                              &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    JIXEventPassiveGenerator *generator = nullptr;
    if (JIXOsapiHeap_allocateStructure(&generator, JIXEventPassiveGenerator) ==
        nullptr) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                              &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXEventPassiveGenerator)));
        return nullptr;
    }
    generator->clock = clock;
    generator->property = property != nullptr ? *property : defaults;
    REDAInlineList_init(&generator->pending);
    REDAInlineList_init(&generator->firing);
    storeNotBefore(generator, INT64_MAX);

    REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    poolProperty.growth.initial = generator->property.initialCount;
    poolProperty.growth.maximal = generator->property.maximalCount;
    poolProperty.growth.increment = generator->property.increment;
    generator->eventPool = REDAFastBufferPool_new(
        sizeof(JIXEventGeneratorEvent), 8, &poolProperty);
    if (generator->eventPool == nullptr) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                              &JIX_LOG_CREATION_FAILURE_s, "fastBufferPool");
        JIXEventPassiveGenerator_delete(generator);
        return nullptr;
    }
    generator->mutex =
        JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (generator->mutex == nullptr) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                              &JIX_LOG_CREATION_FAILURE_s, "mutex");
        JIXEventPassiveGenerator_delete(generator);
        return nullptr;
    }
    generator->base.postEvent = JIXEventPassiveGenerator_postEvent;
    return generator;
}

int JIXEventPassiveGenerator_postEvent(JIXEventGenerator *base,
                                       const JIXNtpTime *time,
                                       const JIXNtpTime *snooze,
                                       const JIXEventGeneratorListener *listener,
                                       const void *storage, int compareLength)
{
    JIXEventPassiveGenerator *generator =
        reinterpret_cast<JIXEventPassiveGenerator *>(base);
    if (generator == nullptr || time == nullptr || snooze == nullptr ||
        listener == nullptr || compareLength > JIX_EVENT_STORAGE_SIZE ||
        (compareLength > 0 && storage == nullptr)) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                              &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (JIXOsapiSemaphore_take(generator->mutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                              &JIX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    const JIXEventGeneratorEvent *event = JIXEventGenerator_postEventEA(
        generator->eventPool, &generator->pending, &generator->firing, time, snooze,
        listener, storage, compareLength);
    const int ok = event != nullptr;
    if (ok) {
        /* A replacement keeps its place and may move later: the bound only
         * goes down here, the next pass taking the mutex makes it exact. */
        const int64_t t = orderedTime(event->time);
        if (t < __atomic_load_n(&generator->notBefore, __ATOMIC_RELAXED)) {
            storeNotBefore(generator, t);
        }
    }
    if (JIXOsapiSemaphore_give(generator->mutex) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                              &JIX_LOG_MUTEX_GIVE_FAILURE);
        return 0;
    }
    return ok;
}

namespace {

const char *const FIRE_CONTEXT = "JIXEventPassiveGenerator_fire";

/* The firing pass of fire, once the clock read says an event may be due.
 * Out of line: most calls (one per received message) find nothing due and
 * return after the one comparison. */
__attribute__((noinline)) int fireDue(JIXEventPassiveGenerator *generator, JIXNtpTime *now,
                                      REDAWorker *worker)
{
    if (JIXOsapiSemaphore_take(generator->mutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                               FIRE_CONTEXT, &JIX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    JIXEventGenerator_gatherDueEventsEA(&generator->pending, &generator->firing, now, nullptr);
    /* Only the firing pass fills the firing list, so when nothing came due
     * it stays empty: there is nothing to fire or to put back. */
    const bool anyDue = REDAInlineList_getFirst(&generator->firing) != nullptr;
    /* Exact again; while the listeners run only posts lower it. */
    recomputeNotBeforeEA(generator);
    if (JIXOsapiSemaphore_give(generator->mutex) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                               FIRE_CONTEXT, &JIX_LOG_MUTEX_GIVE_FAILURE);
        return 0;
    }
    if (!anyDue) return 1;
    JIXEventGenerator_fireEvents(&generator->firing, now, worker, nullptr);
    if (JIXOsapiSemaphore_take(generator->mutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                               FIRE_CONTEXT, &JIX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    JIXEventGenerator_rescheduleEventsEA(generator->eventPool,
                                         &generator->pending, &generator->firing);
    recomputeNotBeforeEA(generator);
    if (JIXOsapiSemaphore_give(generator->mutex) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                               FIRE_CONTEXT, &JIX_LOG_MUTEX_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

}  // namespace

JIX_HOT int JIXEventPassiveGenerator_fire(JIXEventPassiveGenerator *generator, REDAWorker *worker)
{
    JIXNtpTime now = {0, 0};
    if (JIX_UNLIKELY(!generator->clock->getTime(generator->clock, &now))) {
        /* Without a reading only events at or before time zero are due. */
        JIXEventLog_warn(JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR,
                         &JIX_CLOCK_LOG_GET_TIME_FAILURE);
        now = JIXNtpTime{0, 0};
    }
    /* Every pending event is due no earlier than notBefore: before it,
     * walking the pending list would find nothing to fire. A post this
     * load misses is one made after the pass. */
    if (orderedTime(now) < __atomic_load_n(&generator->notBefore, __ATOMIC_ACQUIRE)) {
        return 1;
    }
    return fireDue(generator, &now, worker);
}

void JIXEventPassiveGenerator_delete(JIXEventPassiveGenerator *generator)
{
    if (generator == nullptr) return;
    if (generator->eventPool != nullptr) {
        JIXEventGenerator_destroyEventsInList(generator->eventPool,
                                              &generator->firing);
        JIXEventGenerator_destroyEventsInList(generator->eventPool,
                                              &generator->pending);
    }
    JIXOsapiSemaphore_delete(generator->mutex);
    REDAFastBufferPool_delete(generator->eventPool);
    std::memset(generator, 0, sizeof *generator);
    JIXOsapiHeap_freeStructure(generator);
}
