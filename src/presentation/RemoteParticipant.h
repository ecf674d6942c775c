/* RemoteParticipant: what the participant core needs of the remote
 * participant code: the purge listener that drops remote participants
 * whose lease passed, the read of a remote participant's announced
 * property, and the release of security handles. The bodies belong to the
 * remote participant module; until it exists the presentation tests link a
 * test double.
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

#endif
