/* RemoteParticipant: what the participant core needs of the remote
 * participant code: the purge listener that drops remote participants
 * whose lease passed (RemoteParticipantPurge), the read of a remote
 * participant's announced property, the removal of a peer with its
 * endpoints (RemoteParticipantRemove), and the release of security
 * handles. The security channel and liveliness channel bodies are not built yet: RemoteParticipantSecurityPending.cpp
 * refuses them loudly, and the presentation tests link doubles in their
 * place. The security state and handshake are RemoteParticipantSecurity.h.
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
 * code and the security channel (ParticipantEvent.cpp). remoteGuid: the
 * remote participant's GUID prefix (its object id is not read). */
struct PRESRemoteParticipantRO;
struct PRESRemoteParticipantRW;

struct PRESParticipantGenericMessageHeader; /* RemoteParticipantSecurity.h */

/* Writes a participant generic message to one remote participant through
 * channel (the participant's security channel). Returns: 1, or 0. */
int PRESSecurityChannel_write(void *channel, int32_t serviceId, const MIGRtpsGuid *remoteGuid,
                              void *message, REDAWorker *worker);
/* Takes a message of serviceId's class from the channel (source: the
 * message whose data is copied, or NULL). Returns: it, or NULL. */
void *PRESSecurityChannel_getSample(void *channel, int32_t serviceId, const void *source);
/* Gives message back to the channel. Returns: 1, or 0. */
int PRESSecurityChannel_returnSample(void *channel, void *message, int32_t serviceId);
/* Stamps message with a new message identity of serviceId's writer and
 * the related message identity of related (NULL: none). Returns: 1, or 0. */
int PRESSecurityChannel_generateSampleMetaData(void *channel, int32_t serviceId, void *message,
                                               const PRESParticipantGenericMessageHeader *related);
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
