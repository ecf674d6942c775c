/* JIXEventGenerator: the interface every timed action posts on (one slot,
 * postEvent), the listener an event calls when due, the event record with
 * its replacement rule, and the list steps both generators share (post,
 * gather, fire, reschedule).
 *
 * An event is {time, snooze, listener, 64 storage octets}; it is due when
 * time <= now and may fire up to snooze late. A post with compareLength > 0
 * replaces the pending event of the same listener whose first compareLength
 * storage octets are equal.
 *
 * Layer: event. Threads: postEvent may be called by any thread at any time,
 * also from a listener; the ...EA functions below require the generator's
 * mutex; listeners run with no generator lock held. */
#ifndef EVENT_EVENTGENERATOR_H
#define EVENT_EVENTGENERATOR_H

#include "datastruct/InlineList.h"
#include "datastruct/Worker.h"
#include "datastruct/fastBuffer.h"
#include "platform/NtpTime.h"

#include <cstdint>

/* Octets of storage every event carries. */
constexpr int JIX_EVENT_STORAGE_SIZE = 64;

struct JIXEventGeneratorListener;

/* Called when an event is due. Writes *newTime and *newSnooze and returns
 * non-zero to keep the event at the new time; returns 0 to drop it. The
 * listener record is passed to itself; posters embed it in their records. */
typedef int (*JIXEventGeneratorListener_onEventFunction)(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime,
    JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *time,
    const JIXNtpTime *snooze, const void *storage, REDAWorker *worker);

/* Laid out by posters, not owned by any generator. */
struct JIXEventGeneratorListener {
    JIXEventGeneratorListener_onEventFunction onEvent; /* slot 1 */
};

struct JIXEventGenerator;

/* Posts an event (storage: JIX_EVENT_STORAGE_SIZE octets, copied;
 * compareLength 0..64, > 0 replaces a match).
 * Returns: 1 posted, 0 failure (logged). */
typedef int (*JIXEventGenerator_postEventFunction)(
    JIXEventGenerator *generator, const JIXNtpTime *time,
    const JIXNtpTime *snooze, const JIXEventGeneratorListener *listener,
    const void *storage, int compareLength);

/* The head of every generator record; posters call only this slot. */
struct JIXEventGenerator {
    JIXEventGenerator_postEventFunction postEvent;
};

/* One event. Owned by its generator's pool; guarded by the generator mutex,
 * except that the firing thread writes time, snooze and latest fire time of
 * an event of its own firing list, and keep is an atomic word (posters clear
 * it while the listener may run). */
struct JIXEventGeneratorEvent {
    REDAInlineListNode node;     /* link in the pending or the firing list */
    JIXNtpTime latestFireTime;   /* time + snooze (infinite when either is) */
    JIXNtpTime time;             /* due when time <= now */
    JIXNtpTime snooze;           /* how late it may fire */
    const JIXEventGeneratorListener *listener; /* not owned */
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE]; /* poster's data */
    int32_t keep; /* 1 at creation; 0 once dropped or replaced while firing */
};

/* Returns: time + snooze by the sum rule (infinite when either seconds word
 * is 0x7FFFFFFF, else the fractions add with a carry). */
inline JIXNtpTime JIXEventGenerator_latestFireTime(const JIXNtpTime &time,
                                                   const JIXNtpTime &snooze)
{
    return JIXNtpTime_addSaturating(time, snooze);
}

/* Returns: snooze, or {0, 0} when time is finite but time + snooze is not.
 * An event thread sleeps until the smallest latest fire time of its events,
 * so an event whose latest fire time is infinite fires only at a wake-up
 * some other event causes; a poster whose event must fire on its own from
 * time on, however late it may be, posts it with this snooze. */
inline JIXNtpTime JIXEventGenerator_snoozeFiringOnItsOwn(const JIXNtpTime &time,
                                                         const JIXNtpTime &snooze)
{
    if (!JIXNtpTime_isInfinite(time) &&
        JIXNtpTime_isInfinite(JIXEventGenerator_latestFireTime(time, snooze))) {
        return JIXNtpTime{0, 0};
    }
    return snooze;
}

/* A listener's answer to keep its event one second on, due at once then
 * (an infinite now stays infinite): what an event that could not reach its
 * entity this time returns to try again. Returns: 1. */
inline int JIXEventGenerator_againInOneSecond(JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                              const JIXNtpTime &now)
{
    *newTime = JIXNtpTime_isInfinite(now) ? now : JIXNtpTime_addSaturating(now, JIXNtpTime{1, 0});
    *newSnooze = JIXNtpTime{0, 0};
    return 1;
}

/* ------------------------------------------------------------------------
 * Event records (generator mutex held) */

/* Takes a record from pool and fills it (keep 1, links cleared; storage
 * NULL: zero octets).
 * Returns: the event, or NULL ("!create event" logged, assert hook called). */
JIXEventGeneratorEvent *JIXEventGenerator_createEvent(
    REDAFastBufferPool *pool, const JIXNtpTime *time, const JIXNtpTime *snooze,
    const JIXEventGeneratorListener *listener, const void *storage);
/* Returns event (NULL is ignored) to pool. Requires: unlinked. */
void JIXEventGenerator_destroyEvent(REDAFastBufferPool *pool,
                                    JIXEventGeneratorEvent *event);
/* Stores time and snooze and recomputes the latest fire time. */
void JIXEventGenerator_setEventTime(JIXEventGeneratorEvent *event,
                                    const JIXNtpTime *time,
                                    const JIXNtpTime *snooze);
/* Copies the 64 storage octets (NULL: zeros). */
void JIXEventGenerator_setEventStorage(JIXEventGeneratorEvent *event,
                                       const void *storage);
/* Returns: the first event of list, from its head, of listener (pointer
 * equality) whose first compareLength storage octets equal storage's (any
 * event of listener when compareLength is 0); NULL when none. */
JIXEventGeneratorEvent *JIXEventGenerator_findEventInListEA(
    const REDAInlineList *list, const JIXEventGeneratorListener *listener,
    const void *storage, int compareLength);

/* ------------------------------------------------------------------------
 * Steps shared by the passive and the active generator */

/* The list part of a post: replaces a pending match in place, or clears the
 * keep flag of a firing match and pushes a new event on the pending head.
 * Returns: the event replaced or pushed, or NULL when no record could be
 * had (logged). Requires: the generator mutex. */
JIXEventGeneratorEvent *JIXEventGenerator_postEventEA(
    REDAFastBufferPool *pool, REDAInlineList *pending, REDAInlineList *firing,
    const JIXNtpTime *time, const JIXNtpTime *snooze,
    const JIXEventGeneratorListener *listener, const void *storage,
    int compareLength);
/* Moves the due events (time <= now) from pending, walked from its head, to
 * the head of firing. earliestPending (or NULL) gets the smallest latest
 * fire time of the events left pending (infinite when none).
 * Requires: the generator mutex. */
void JIXEventGenerator_gatherDueEventsEA(REDAInlineList *pending,
                                         REDAInlineList *firing,
                                         const JIXNtpTime *now,
                                         JIXNtpTime *earliestPending);
/* Calls every listener of firing, from its head, with no lock held; a kept
 * event takes its new time (while its keep flag is set) and lowers
 * *earliest (when given) to its latest fire time.
 * Requires: the calling thread runs the generator's only pass. */
void JIXEventGenerator_fireEvents(REDAInlineList *firing, const JIXNtpTime *now,
                                  REDAWorker *worker, JIXNtpTime *earliest);
/* Empties firing from its head: kept events onto the pending head, dropped
 * ones back to pool. Requires: the generator mutex. */
void JIXEventGenerator_rescheduleEventsEA(REDAFastBufferPool *pool,
                                          REDAInlineList *pending,
                                          REDAInlineList *firing);
/* Returns every event of list to pool. Requires: no thread uses the list. */
void JIXEventGenerator_destroyEventsInList(REDAFastBufferPool *pool,
                                           REDAInlineList *list);

#endif
