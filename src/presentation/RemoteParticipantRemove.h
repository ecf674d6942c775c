/* RemoteParticipantRemove: removal and unregistration of a remote
 * participant's record in "remoteParticipant", with discovery told of a
 * removal through the participant's local participant configuration
 * listener.
 *
 * Layer: presentation. Threads: any; removals hold the participant's area
 * of the remote-participant table (tableEA), also when the calling thread
 * already holds it. */
#ifndef PRESENTATION_REMOTEPARTICIPANTREMOVE_H
#define PRESENTATION_REMOTEPARTICIPANTREMOVE_H

#include "presentation/RemoteParticipantRecord.h"

/* The typed form of the listener's onBeforeRemoteParticipantRemoved slot:
 * the local participant's GUID, then the removed peer's metatraffic
 * multicast and unicast locators. */
typedef void (*PRESLocalParticipantConfigListener_OnBeforeRemoteParticipantRemoved)(
    PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *localGuid,
    const PRESLocatorQosPolicy *metatrafficMulticast,
    const PRESLocatorQosPolicy *metatrafficUnicast, REDAWorker *worker);

/* Removes the record of prefix's GUID prefix (its buffers go back when the
 * table reclaims it), telling the listener first. *failReason (or NULL):
 * PRES_RETCODE_OK, PRES_RETCODE_NOT_FOUND (logged at warning level) or
 * PRES_RETCODE_ERROR. Returns: 1, or 0. */
int PRESParticipant_removeRemoteParticipant(PRESParticipant *participant, int *failReason,
                                            const MIGRtpsGuid *prefix, REDAWorker *worker);

/* 1 when the lease measured from last has run out at now: never for a
 * lease of seconds 0x7FFFFFFF; a deadline past the largest time is
 * infinite; expiry is at or after the deadline. */
int PRESRemoteParticipant_isLeaseExpired(const JIXNtpTime &last, const JIXNtpTime &lease,
                                         const JIXNtpTime &now);

/* Marks the record unregistered; with the liveliness purge kind, removes
 * the peer with its endpoints at once when its lease has run out.
 * *failReason: as for the removal. Returns: 1, or 0. */
int PRESParticipant_unregisterRemoteParticipant(PRESParticipant *participant, int *failReason,
                                                const MIGRtpsGuid *prefix, REDAWorker *worker);

#endif
