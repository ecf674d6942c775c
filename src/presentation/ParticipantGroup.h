/* ParticipantGroup: groups (publishers and subscribers) created and
 * destroyed through the participant, which hands each call to the service
 * that owns them, and the participant's "ignoredEntity" table of remote
 * entities the application chose to ignore. An ignored endpoint is removed
 * from its service at once and stays in the table until the participant
 * is deleted, so that discovery refuses it when it is announced again.
 *
 * Layer: presentation. Threads: on the calling worker; the ignore table is
 * written with the table locked (tableEA); group creation and destruction
 * take no participant lock, the service locks what it needs.
 * Ownership: groups are the services'; the table's records the
 * participant's. */
#ifndef PRESENTATION_PARTICIPANTGROUP_H
#define PRESENTATION_PARTICIPANTGROUP_H

#include "presentation/Condition.h"
#include "presentation/Participant.h"

#include "rtps/RtpsWire.h"

#include "datastruct/Worker.h"

#include <cstdint>

/* Group kinds the C interface passes (vendor-specific entities: 0x48 and
 * 0x49). */
constexpr int32_t PRES_GROUP_KIND_PUBLISHER = 0x08;
constexpr int32_t PRES_GROUP_KIND_SUBSCRIBER = 0x09;

/* The head every service's group record begins with: the presentation
 * entity header, then the service the group belongs to. */
struct PRESGroup {
    int32_t state;
    MIGRtpsGuid guid;
    PRESParticipant *participant;
    PRESStatusCondition statusCondition;
    void *userObject;
    PRESService *service; /* not owned; destroy goes through it */
};

/* The service slots a group passes through (slots 1 and 2 of PRESService).
 * property and listener are the service's own group records. */
typedef PRESGroup *(*PRESService_createGroupFunction)(
    PRESService *service, int *failReason, int32_t *autoEnable, int32_t kindOrObjectId,
    const void *property, const void *listener, uint32_t listenerMask,
    REDAExclusiveArea *groupEA, REDAWorker *worker);
typedef int (*PRESService_destroyGroupFunction)(PRESService *service, int *failReason,
                                                PRESGroup *group, REDAWorker *worker);

/* Creates a group through the service serviceId. *autoEnable (when given)
 * receives the participant's auto-enable setting, whatever the service
 * wrote. *failReason: OK, ERROR (no such service, logged as a warning) or
 * the service's. Returns: the group, or NULL. */
PRESGroup *PRESParticipant_createGroup(PRESParticipant *participant, int *failReason,
                                       int32_t *autoEnable, int32_t serviceId,
                                       int32_t kindOrObjectId, const void *property,
                                       const void *listener, uint32_t listenerMask,
                                       REDAExclusiveArea *groupEA, REDAWorker *worker);
/* Destroys group through its own service. Returns: the service's result. */
int PRESParticipant_destroyGroup(PRESParticipant *participant, int *failReason, PRESGroup *group,
                                 REDAWorker *worker);

/* Records guid in the ignore table (an existing record is kept as it is).
 * When the table holds ignoredEntityTable.maximal records (-1: no bound)
 * it refuses, even a GUID already recorded. Returns: 1, or 0 (logged). */
int PRESParticipant_assertEntityToIgnoreTable(PRESParticipant *participant,
                                              const MIGRtpsGuid *guid, REDAWorker *worker);
/* Ignores the remote endpoint guid: records it, then removes it from the
 * service serviceId; an endpoint the service does not know yet (NOT_FOUND)
 * counts as removed. Returns: 1, or 0 (logged; the GUID stays recorded). */
int PRESParticipant_ignoreRemoteEndpoint(PRESParticipant *participant, int32_t serviceId,
                                         const MIGRtpsGuid *guid, REDAWorker *worker);

#endif
