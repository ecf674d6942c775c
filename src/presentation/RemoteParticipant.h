/* RemoteParticipant: what the participant core needs of the remote
 * participant code: the purge listener that drops remote participants
 * whose lease passed (RemoteParticipantPurge), the read of a remote
 * participant's announced property, the removal of a peer with its
 * endpoints (RemoteParticipantRemove), and the release of security
 * handles. The local security session's release and the liveliness
 * channel are not built yet: RemoteParticipantSecurityPending.cpp refuses
 * them loudly, and the presentation tests link doubles in their place. The
 * security state and handshake are RemoteParticipantSecurity.h; the
 * security channel is SecurityChannel.h.
 * Layer: presentation. Threads: as each operation says. */
#ifndef PRESENTATION_REMOTEPARTICIPANT_H
#define PRESENTATION_REMOTEPARTICIPANT_H

#include "presentation/ParticipantProperty.h"

#include "rtps/RtpsWire.h"

#include "datastruct/Worker.h"

struct PRESParticipant;
struct PRESRemoteParticipantPurgeListener; /* the remote participant module's */

/* The three handles of a participant's security session. */
struct PRESParticipantSecurityHandles {
    void *cryptoHandle;
    void *identityHandle;
    void *permissionsHandle;
};

/* Returns: the purge listener of participant, or NULL (nothing made). */
PRESRemoteParticipantPurgeListener *PRESRemoteParticipantPurgeListener_new(
    PRESParticipant *participant);
/* Frees listener (NULL is ignored). */
void PRESRemoteParticipantPurgeListener_delete(PRESRemoteParticipantPurgeListener *listener);

/* Fills property (storage the caller's, locators defaulted to kind -1) with
 * the announced property of the remote participant of remoteGuid's prefix.
 * Returns: 1, or 0 when it is not known. */
int PRESParticipant_getRemoteParticipantProperty(PRESParticipant *participant,
                                                 PRESParticipantProperty *property,
                                                 const MIGRtpsGuid *remoteGuid,
                                                 REDAWorker *worker);

/* Returns the handles to the security plug-ins and ends the session. */
void PRESParticipant_finalizeRemoteParticipantSecurity(PRESParticipant *participant,
                                                       PRESParticipantSecurityHandles *handles);

/* Starts the purge listener's periodic check that removes remote
 * participants whose lease has passed. Returns: 1, or 0. */
int PRESRemoteParticipantPurgeListener_start(PRESRemoteParticipantPurgeListener *listener,
                                             REDAWorker *worker);

/* The inter-participant (liveliness) channel, as the participant tells it
 * of its liveliness. channel: the one attached with
 * PRESParticipant_setInterParticipantChannel. */
/* Stores the automatic rate of the kind secure chooses and re-schedules
 * the periodic liveliness message when the rate is finite. */
void PRESInterParticipant_changeAutomaticLivelinessRate(void *channel, const JIXNtpTime *rate,
                                                        int secure, REDAWorker *worker);
/* Writes a manual liveliness message. */
void PRESInterParticipant_changeManualLivelinessAsserted(void *channel, REDAWorker *worker);
/* ------------------------------------------------------------------------
 * What the participant's security events need of the remote participant
 * code (ParticipantEvent.cpp). remoteGuid: the
 * remote participant's GUID prefix (its object id is not read). */
struct PRESRemoteParticipantRO;
struct PRESRemoteParticipantRW;

/* Fill property's immutable (mutable) part from a "remoteParticipant"
 * record's read-only (read-write) area. Returns: 1, or 0. */
int PRESParticipant_copyRoToImmutableRemoteParticipantProperty(
    PRESParticipantProperty *property, const PRESRemoteParticipantRO *readOnly);
int PRESParticipant_copyRwToMutableRemoteParticipantProperty(
    PRESParticipantProperty *property, const PRESRemoteParticipantRW *readWrite);
/* Removes the remote participant and all its endpoints. Returns: 1, or 0. */
int PRESParticipant_removeRemoteParticipantWithEndpoints(PRESParticipant *participant,
                                                         int *failReason,
                                                         const MIGRtpsGuid *remoteGuid,
                                                         REDAWorker *worker);

#endif
