/* PsServiceEndpointEvents: the timed events of local endpoints that run on
 * the participant's event thread: the common frame of an event that names
 * one endpoint, and the deadline events of writers and readers with the
 * arming that retires their older events by epoch.
 *
 * Files: PsServiceEndpointEventsDeadline.cpp.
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
 * instances are checked one by one. A failed history check drops the
 * event ("!add check deadline"). Returns: 1 to reschedule, 0 to drop. */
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
 * its matched writers), the epoch rises and the event of the new epoch is
 * posted at the next deadline, else one period from now (none when that
 * is infinite), without a compare length; misses found are raised after
 * the post. Requires: the endpoint's record modified (its group's area
 * held). Returns: 1; 0 when the history check ("!add check deadline") or
 * the post ("!add event") failed. */
int PRESPsService_updateDeadline(PRESPsService *service, void *endpointRW, int32_t kind,
                                 REDAWorker *worker);

/* Installs the deadline events' listeners. */
void PRESPsService_installEndpointEvents(PRESPsService *service);

#endif /* PRESENTATION_PSSERVICEENDPOINTEVENTS_H */
