/* RemoteParticipantPurge: the liveliness of remote participants and the
 * purge listener. Every accepted announcement and every participant
 * liveliness message refreshes a record's liveliness stamps; a periodic
 * event of the participant walks the records and removes the unregistered
 * peers whose lease ran out since their last automatic liveliness (with the
 * liveliness purge kind), or unregisters registered ones with the stateless
 * participant discovery reader. The period follows the shortest lease of
 * the known peers, bounded by the participant's maximum liveliness loss
 * detection period; a lease of zero or less never sets it.
 *
 * Layer: presentation. Threads: refreshes run on receive threads inside the
 * record's area; the event runs on the participant's event thread, walks
 * the table through the second cursor without a table lock and reads the
 * two fields it needs without waiting when no writer is at the record (a
 * peer it would remove is read again inside tableEA, where assertions run,
 * and stays when an announcement registered it meanwhile); the period
 * update runs on the thread asserting a new peer. The period is one
 * 64-bit atomic word, so that it never tears on 32-bit targets. Ownership:
 * the participant owns its listener (PRESRemoteParticipantPurgeListener_new
 * and _delete, in RemoteParticipant.h). */
#ifndef PRESENTATION_REMOTEPARTICIPANTPURGE_H
#define PRESENTATION_REMOTEPARTICIPANTPURGE_H

#include "presentation/RemoteParticipant.h"
#include "presentation/RemoteParticipantRecord.h"

#include "event/EventGenerator.h"

/* One per presentation participant; zero-filled when made. */
struct PRESRemoteParticipantPurgeListener {
    JIXEventGeneratorListener base; /* first: the event's listener */
    PRESParticipant *participant;
    /* The period, sec in the high and frac in the low 32 bits; read and
     * written only through the atomic builtins. */
    alignas(8) uint64_t detectionPeriod;
    int32_t started; /* 1 once the event was posted; atomic */
};

/* 1 when the lease measured from last has run out at the participant
 * clock's time; no lease (NULL) never runs out. */
int PRESParticipant_isLivelinessExpired(PRESParticipant *participant, const JIXNtpTime *last,
                                        const JIXNtpTime *lease);

/* Refreshes the stamps of the record whose read-write area rw the caller
 * holds open: the participant clock's time into the automatic stamp of the
 * kind secure names and, when manual, into its manual stamp too. */
void PRESParticipant_updateRemoteParticipantLivelinessWithLock(PRESParticipant *participant,
                                                               PRESRemoteParticipantRW *rw,
                                                               int manual, int secure);

/* The same for the peer of prefix's GUID prefix. *failReason (or NULL):
 * PRES_RETCODE_OK, or PRES_RETCODE_ERROR (an unknown peer included,
 * logged). Returns: 1, or 0. */
int PRESParticipant_updateRemoteParticipantLiveliness(PRESParticipant *participant,
                                                      int *failReason, const MIGRtpsGuid *prefix,
                                                      int manual, int secure, REDAWorker *worker);

/* Refreshes the automatic stamp of the peer of prefix's GUID prefix as an
 * announcement asserting it would, but only while it is registered: an
 * unregistered peer's lease runs from its last assertion (the assertion
 * that registers it again refreshes it), so that activity alone never puts
 * off its purge; a peer no longer known is no failure and logs nothing.
 * Returns: 1 when refreshed, else 0 (a cursor failure logged). */
int PRESParticipant_refreshRegisteredRemoteParticipantLiveliness(PRESParticipant *participant,
                                                                 const MIGRtpsGuid *prefix,
                                                                 REDAWorker *worker);

/* Shortens the period to lease when it is shorter (a lease equal or longer,
 * or one of zero or less, changes nothing) and, once started, moves the
 * pending event to now plus the new period. */
void PRESRemoteParticipantPurgeListener_updateDetectionPeriod(
    PRESRemoteParticipantPurgeListener *listener, const JIXNtpTime *lease);

/* The period now. */
JIXNtpTime PRESRemoteParticipantPurgeListener_getDetectionPeriod(
    const PRESRemoteParticipantPurgeListener *listener);

/* The event: one walk over the records, then the next run at now plus the
 * period found. Returns: 1 (always posted again). */
int PRESRemoteParticipantPurgeListener_onEvent(const JIXEventGeneratorListener *listener,
                                               JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                               const JIXNtpTime *now, const JIXNtpTime *time,
                                               const JIXNtpTime *snooze, const void *storage,
                                               REDAWorker *worker);

#endif
