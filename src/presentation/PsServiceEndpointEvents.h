/* PsServiceEndpointEvents: the timed events of local endpoints that run on
 * the participant's event thread: the common frame of an event that names
 * one endpoint, the deadline events of writers and readers with the
 * arming that retires their older events by epoch, the liveliness event of
 * the writers of each manual kind, and the recompute of the liveliness
 * minima that arms the liveliness events.
 *
 * Files: PsServiceEndpointEventsDeadline.cpp (the frame, deadlines),
 * PsServiceEndpointEventsLiveliness.cpp (writer liveliness, the minima).
 *
 * Layer: presentation. Threads: the events run on the participant's event
 * thread with its worker; the frame holds one cursor on the endpoint
 * table and, while it modifies the record, the endpoint's group area (the
 * application's listeners are called there). PRESPsService_updateDeadline
 * runs on its caller's thread with the endpoint's record being modified.
 * Ownership: nothing is allocated; an event's storage is the generator's
 * copy. */
#ifndef PRESENTATION_PSSERVICEENDPOINTEVENTS_H
#define PRESENTATION_PSSERVICEENDPOINTEVENTS_H

#include "presentation/PsServiceImpl.h"

#include "datastruct/Worker.h"
#include "event/EventGenerator.h"
#include "platform/NtpTime.h"

#include <cstddef>
#include <cstdint>

/* The endpoint kinds of PRESPsService_updateDeadline. */
constexpr int32_t PRES_PS_SERVICE_ENDPOINT_EVENT_READER = 1;
constexpr int32_t PRES_PS_SERVICE_ENDPOINT_EVENT_WRITER = 2;

/* The storage of a deadline event: the endpoint record and the epoch it
 * was armed with (one layout on 32 and 64 bits). */
struct PRESPsServiceDeadlineEventStorage {
    REDAWeakReference endpoint;
    alignas(8) int32_t epoch;
};

/* "check %s deadline event: (%x,%x,%x,%x)\n". */
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_DEADLINE_EVENT_sxxxx;

/* Posts listener on the facade's event generator at time with snooze 0
 * and storage (length octets, the rest zero), without a compare length
 * (older events retire by epoch). Returns: false when it could not be
 * posted (logged "!add event" under context). */
bool PRESPsService_postTimedEvent(PRESPsService *service, const JIXNtpTime &time,
                                  const JIXEventGeneratorListener *listener, const void *storage,
                                  size_t length, const char *context);

/* An endpoint event's record, open for modification. */
struct PRESPsServiceEndpointEventFrame {
    REDACursor *cursor;
    void *rw; /* PRESPsServiceWriterRW or PRESPsServiceReaderRW */
};

/* The common frame: the service enabled (else dropped silently), the
 * endpoint table's cursor started ("!start %s", error), the record of the
 * storage's weak reference found ("!goto WR %s" at local-status level: the
 * endpoint was deleted), its area modified ("!modify %s", error), the
 * endpoint enabled (else dropped silently). writer: the table is "pres
 * psWriter", else "pres psReader". Returns: true with the frame open
 * (close it with PRESPsService_closeEndpointEventFrame); false with
 * nothing held. */
bool PRESPsService_openEndpointEventFrame(PRESPsServiceEndpointEventFrame *frame,
                                          PRESPsService *service, const REDAWeakReference *record,
                                          bool writer, const char *context, REDAWorker *worker);
void PRESPsService_closeEndpointEventFrame(PRESPsServiceEndpointEventFrame *frame);

/* The deadline events. A storage epoch other than the endpoint's deadline
 * epoch, or an infinite period, retires the event ("event epoch" at
 * local-status level). Otherwise the writer history's (the reader queue's)
 * missed deadlines up to now are counted and raised as offered (requested)
 * deadline missed with the last instance missed, and the event reruns at
 * the earliest next deadline, else one period from now (saturating). A
 * keyless reader is checked only with a matched writer; a keyed reader's
 * instances are checked one by one. A batching writer with thread-safe
 * writes flushes its batch first: a flush that finds no room leaves the
 * check for one period from now, another failed flush ("!flush batch")
 * and a failed history check ("!add check deadline") drop the event.
 * Returns: 1 to reschedule, 0 to drop. */
int PRESPsService_onWriterDeadlineEvent(const JIXEventGeneratorListener *listener,
                                        JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                        const JIXNtpTime *now, const JIXNtpTime *time,
                                        const JIXNtpTime *snooze, const void *storage,
                                        REDAWorker *worker);
int PRESPsService_onReaderDeadlineEvent(const JIXEventGeneratorListener *listener,
                                        JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                        const JIXNtpTime *now, const JIXNtpTime *time,
                                        const JIXNtpTime *snooze, const void *storage,
                                        REDAWorker *worker);

/* Arms the deadline of the endpoint whose record is open (kind reader or
 * writer; any other kind does nothing): an infinite period only raises the
 * epoch (the pending event retires itself); else the period goes to the
 * queue or history, which is checked at once (a keyless reader whatever
 * its matched writers), the event of the next epoch is posted at the next
 * deadline, else one period from now (none when that is infinite), without
 * a compare length, and the epoch rises; misses found are raised after the
 * post, also when it failed. Requires: the endpoint's record modified (its
 * group's area held). Returns: 1; 0 when the history check ("!add check
 * deadline", nothing raised) or the post ("!add event": the epoch kept, the
 * pending event stays current) failed. */
int PRESPsService_updateDeadline(PRESPsService *service, void *endpointRW, int32_t kind,
                                 REDAWorker *worker);

/* ========================================================================
 * Writer liveliness and the recompute of the minima
 * (PsServiceEndpointEventsLiveliness.cpp) */

/* The liveliness event of the writers of one manual kind (storage {epoch,
 * kind}): MANUAL_BY_PARTICIPANT writers are not examined before L + P (the
 * participant's last liveliness update and the kind's minimum lease), the
 * event waking at L + P/2 while that is ahead; otherwise every writer of
 * the kind with a finite lease D whose assertion (the participant's L, or
 * the writer's own last one) plus D has passed, and which asserted since
 * its reference time, loses its liveliness once (liveliness lost, n 1) and
 * its reference time becomes now. The event reruns at the earliest next
 * check while its epoch is the kind's current one. Returns: 1 to
 * reschedule, 0 to drop. */
int PRESPsService_onWriterLivelinessEvent(const JIXEventGeneratorListener *listener,
                                          JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                          const JIXNtpTime *now, const JIXNtpTime *time,
                                          const JIXNtpTime *snooze, const void *storage,
                                          REDAWorker *worker);
/* Recomputes a minimum under the service's area: type 1 the reader lease
 * minimum, the reader check period (the smaller of it and the service's
 * maximum check period) and the reader epoch, posting the reader
 * liveliness check at now + period; type 2 the writers of kind: automatic
 * (rateSelector: the secure class or the other) the minimum assertion
 * period, handed to the participant's liveliness update rate, no event;
 * manual kinds the first check over the writers (now when one already
 * lapsed), the MANUAL_BY_PARTICIPANT minimum lease, the kind's epoch and
 * the writer liveliness event at the first check. Other types and kinds
 * do nothing. Returns: 1; 0 on a cursor failure (nothing changed) or a
 * failed post (the epoch raised). */
int PRESPsService_findMinAssertPeriodOrLeaseDuration(PRESPsService *service, int32_t type,
                                                     int32_t kind, int32_t rateSelector,
                                                     REDAWorker *worker);
/* The body of the recompute event (PsServiceActivity.h's storage): the
 * recompute, its failure logged. Returns: 0 (runs once). */
int PRESPsService_onFindMinimumEvent(const JIXEventGeneratorListener *listener,
                                     JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                     const JIXNtpTime *now, const JIXNtpTime *time,
                                     const JIXNtpTime *snooze, const void *storage,
                                     REDAWorker *worker);

/* Installs the deadline, writer liveliness and recompute events'
 * listeners. */
void PRESPsService_installEndpointEvents(PRESPsService *service);

#endif /* PRESENTATION_PSSERVICEENDPOINTEVENTS_H */
