/* Event records and the list steps both generators share.
 *
 * Design notes
 * 1. The pending list is a stack: a post pushes on its head, a pass pushes
 *    its kept events back on its head in firing order. Gathering walks the
 *    pending list from the head and pushes each due event on the firing
 *    head, so a pass fires its due events from the bottom of the stack up:
 *    the event waiting longest since its last push fires first. Times do
 *    not order a pass.
 * 2. An event on the firing list may have its listener running with no
 *    lock. A post matching it clears its keep flag (atomic word) and pushes
 *    a new event instead; the firing thread then drops the old one whatever
 *    the listener answers.
 * 3. Only the firing thread writes the time fields of a firing event;
 *    posters read only its listener and storage, which nobody writes while
 *    it fires. */
#include "event/EventGenerator.h"

#include "event/EventLog.h"

#include <cstring>

namespace {

JIXEventGeneratorEvent *eventOf(REDAInlineListNode *node)
{
    return reinterpret_cast<JIXEventGeneratorEvent *>(node);
}

int keepOf(const JIXEventGeneratorEvent *event)
{
    return __atomic_load_n(&event->keep, __ATOMIC_ACQUIRE);
}

void setKeep(JIXEventGeneratorEvent *event, int32_t keep)
{
    __atomic_store_n(&event->keep, keep, __ATOMIC_RELEASE);
}

const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE,
                                  JIX_NTP_TIME_FRAC_INFINITE};

}  // namespace

JIXEventGeneratorEvent *JIXEventGenerator_createEvent(
    REDAFastBufferPool *pool, const JIXNtpTime *time, const JIXNtpTime *snooze,
    const JIXEventGeneratorListener *listener, const void *storage)
{
    JIXEventGeneratorEvent *event =
        static_cast<JIXEventGeneratorEvent *>(REDAFastBufferPool_getBuffer(pool));
    if (event == nullptr) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_EVENT,
                              &JIX_LOG_CREATION_FAILURE_s, "event");
        JIXLog_onAssert();
        return nullptr;
    }
    std::memset(&event->node, 0, sizeof event->node);
    JIXEventGenerator_setEventTime(event, time, snooze);
    event->listener = listener;
    JIXEventGenerator_setEventStorage(event, storage);
    setKeep(event, 1);
    return event;
}

void JIXEventGenerator_destroyEvent(REDAFastBufferPool *pool,
                                    JIXEventGeneratorEvent *event)
{
    if (event == nullptr) return;
    REDAFastBufferPool_returnBuffer(pool, event);
}

void JIXEventGenerator_setEventTime(JIXEventGeneratorEvent *event,
                                    const JIXNtpTime *time,
                                    const JIXNtpTime *snooze)
{
    event->time = *time;
    event->snooze = *snooze;
    event->latestFireTime = JIXEventGenerator_latestFireTime(*time, *snooze);
}

void JIXEventGenerator_setEventStorage(JIXEventGeneratorEvent *event,
                                       const void *storage)
{
    if (storage != nullptr) {
        std::memcpy(event->storage, storage, JIX_EVENT_STORAGE_SIZE);
    } else {
        std::memset(event->storage, 0, JIX_EVENT_STORAGE_SIZE);
    }
}

JIXEventGeneratorEvent *JIXEventGenerator_findEventInListEA(
    const REDAInlineList *list, const JIXEventGeneratorListener *listener,
    const void *storage, int compareLength)
{
    for (REDAInlineListNode *node = REDAInlineList_getFirst(list);
         node != nullptr; node = REDAInlineListNode_getNext(node)) {
        JIXEventGeneratorEvent *event = eventOf(node);
        if (event->listener != listener) continue;
        if (compareLength == 0 ||
            std::memcmp(event->storage, storage,
                        static_cast<size_t>(compareLength)) == 0) {
            return event;
        }
    }
    return nullptr;
}

JIXEventGeneratorEvent *JIXEventGenerator_postEventEA(
    REDAFastBufferPool *pool, REDAInlineList *pending, REDAInlineList *firing,
    const JIXNtpTime *time, const JIXNtpTime *snooze,
    const JIXEventGeneratorListener *listener, const void *storage,
    int compareLength)
{
    if (compareLength > 0) {
        JIXEventGeneratorEvent *match = JIXEventGenerator_findEventInListEA(
            pending, listener, storage, compareLength);
        if (match != nullptr) {
            /* Replaced in place: it keeps its position in the stack. */
            JIXEventGenerator_setEventTime(match, time, snooze);
            JIXEventGenerator_setEventStorage(match, storage);
            return match;
        }
    }
    JIXEventGeneratorEvent *event =
        JIXEventGenerator_createEvent(pool, time, snooze, listener, storage);
    if (event == nullptr) return nullptr;
    /* Only a replacement that exists drops the firing match: a failed post
     * leaves it as its listener decides. */
    if (compareLength > 0) {
        JIXEventGeneratorEvent *match =
            JIXEventGenerator_findEventInListEA(firing, listener, storage, compareLength);
        if (match != nullptr) setKeep(match, 0);
    }
    REDAInlineList_addNodeToFrontEA(pending, &event->node);
    return event;
}

void JIXEventGenerator_gatherDueEventsEA(REDAInlineList *pending,
                                         REDAInlineList *firing,
                                         const JIXNtpTime *now,
                                         JIXNtpTime *earliestPending)
{
    JIXNtpTime earliest = INFINITE_TIME;
    REDAInlineListNode *node = REDAInlineList_getFirst(pending);
    while (node != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        JIXEventGeneratorEvent *event = eventOf(node);
        if (JIXNtpTime_compare(event->time, *now) <= 0) {
            REDAInlineList_removeNodeEA(pending, node);
            REDAInlineList_addNodeToFrontEA(firing, node);
        } else if (JIXNtpTime_compare(event->latestFireTime, earliest) < 0) {
            earliest = event->latestFireTime;
        }
        node = next;
    }
    if (earliestPending != nullptr) *earliestPending = earliest;
}

void JIXEventGenerator_fireEvents(REDAInlineList *firing, const JIXNtpTime *now,
                                  REDAWorker *worker, JIXNtpTime *earliest)
{
    for (REDAInlineListNode *node = REDAInlineList_getFirst(firing);
         node != nullptr; node = REDAInlineListNode_getNext(node)) {
        JIXEventGeneratorEvent *event = eventOf(node);
        /* Preset both outputs, so a listener that keeps its event without
         * writing them leaves it where it was rather than at garbage. */
        JIXNtpTime newTime = event->time;
        JIXNtpTime newSnooze = event->snooze;
        int result = event->listener->onEvent(
            event->listener, &newTime, &newSnooze, now, &event->time,
            &event->snooze, event->storage, worker);
        if (result == 0) {
            setKeep(event, 0);
        } else if (keepOf(event)) {
            JIXEventGenerator_setEventTime(event, &newTime, &newSnooze);
            if (earliest != nullptr &&
                JIXNtpTime_compare(event->latestFireTime, *earliest) < 0) {
                *earliest = event->latestFireTime;
            }
        }
    }
}

void JIXEventGenerator_rescheduleEventsEA(REDAFastBufferPool *pool,
                                          REDAInlineList *pending,
                                          REDAInlineList *firing)
{
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(firing)) != nullptr) {
        REDAInlineList_removeNodeEA(firing, node);
        JIXEventGeneratorEvent *event = eventOf(node);
        if (keepOf(event)) {
            REDAInlineList_addNodeToFrontEA(pending, node);
        } else {
            JIXEventGenerator_destroyEvent(pool, event);
        }
    }
}

void JIXEventGenerator_destroyEventsInList(REDAFastBufferPool *pool,
                                           REDAInlineList *list)
{
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(list)) != nullptr) {
        REDAInlineList_removeNodeEA(list, node);
        JIXEventGenerator_destroyEvent(pool, eventOf(node));
    }
}
