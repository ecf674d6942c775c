/* ParticipantEndpoint: the participant's entry points to the endpoints its
 * services own: remote endpoints routed to one service by its id or fanned
 * out to every service, and the lookups of entities by GUID.
 *
 * A PRESService's slots 6, 7, 8, 10, 11, 12 and 19 are called with the
 * signatures below (the service fills them as these types; the record
 * keeps them untyped).
 *
 * Layer: presentation. Threads: any; no operation takes tableEA (each
 * service guards its own tables; lookups use the worker's cursors). */
#ifndef PRESENTATION_PARTICIPANTENDPOINT_H
#define PRESENTATION_PARTICIPANTENDPOINT_H

#include "presentation/Condition.h"
#include "presentation/Participant.h"
#include "presentation/TypePlugin.h"

#include <cstdint>

struct PRESTopic;

/* Slot 6: asserts a discovered endpoint. */
typedef int (*PRESServiceAssertRemoteEndpointFunction)(PRESService *service, int *failReason,
                                                       const void *data,
                                                       const void *properties,
                                                       REDAWorker *worker);
/* Slots 7 and 10: remove or unregister the remote endpoint guid. */
typedef int (*PRESServiceRemoteEndpointFunction)(PRESService *service, int *failReason,
                                                 const MIGRtpsGuid *guid, REDAWorker *worker);
/* Slot 8: removes the remote endpoints of a topic-type pair; *count the
 * number removed. */
typedef int (*PRESServiceRemoveRemoteEndpointsByTopicFunction)(PRESService *service,
                                                               int *failReason, int32_t *count,
                                                               const REDAWeakReference *topic,
                                                               REDAWorker *worker);
/* Slot 11: unregisters the remote endpoints matching pattern. */
typedef int (*PRESServiceUnregisterMatchingFunction)(PRESService *service,
                                                     const MIGRtpsGuid *pattern,
                                                     REDAWorker *worker);
/* Slot 12: a local topic's topic data changed. */
typedef int (*PRESServiceNotifyOfTopicDataChangeFunction)(PRESService *service,
                                                          const REDAWeakReference *topic,
                                                          const PRESSequenceOctet *topicData,
                                                          REDAWorker *worker);
/* Slot 19: the service's entity of guid, or NULL. */
typedef void *(*PRESServiceLookupEntityFunction)(PRESService *service, int *failReason,
                                                 const MIGRtpsGuid *guid, REDAWorker *worker);

/* Route to the service serviceId ("no service with ID %d", a warning, and
 * ERROR when there is none). Returns: the slot's result, or 0. */
int PRESParticipant_assertRemoteEndpoint(PRESParticipant *participant, int *failReason,
                                         int32_t serviceId, const void *data,
                                         const void *properties, REDAWorker *worker);
int PRESParticipant_removeRemoteEndpoint(PRESParticipant *participant, int *failReason,
                                         int32_t serviceId, const MIGRtpsGuid *guid,
                                         REDAWorker *worker);
int PRESParticipant_unregisterRemoteEndpoint(PRESParticipant *participant, int *failReason,
                                             int32_t serviceId, const MIGRtpsGuid *guid,
                                             REDAWorker *worker);

/* Fan out to every service (all are called). Returns: 1 when every
 * service succeeded. */
int PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(PRESParticipant *participant,
                                                             const MIGRtpsGuid *prefix,
                                                             REDAWorker *worker);
int PRESParticipant_removeRemoteEndpointsWithOid(PRESParticipant *participant, uint32_t objectId,
                                                 REDAWorker *worker);
int PRESParticipant_unregisterRemoteEndpointsOfRemoteParticipant(PRESParticipant *participant,
                                                                 const MIGRtpsGuid *prefix,
                                                                 REDAWorker *worker);
/* *count (when given): the removals of the services that succeeded before
 * the first that failed. */
int PRESParticipant_removeRemoteEndpointsByTopic(PRESParticipant *participant, int *failReason,
                                                 int32_t *count, const REDAWeakReference *topic,
                                                 REDAWorker *worker);
int PRESTopic_notifyServicesOfTopicDataChange(PRESParticipant *participant,
                                              const REDAWeakReference *topic,
                                              const PRESSequenceOctet *topicData,
                                              REDAWorker *worker);

/* Returns: the local topic (topic kinds, from "localTopic" alone) or the
 * services' entity of guid, or NULL. */
void *PRESParticipant_lookupEntity(PRESParticipant *participant, int *failReason,
                                   const MIGRtpsGuid *guid, REDAWorker *worker);
/* Returns: 1 when guid has the participant's prefix and is not the
 * participant itself. */
int PRESParticipant_containsEntity(const PRESParticipant *participant, const MIGRtpsGuid *guid);
/* Returns: 1 when "ignoredEntity" holds guid or its participant. A
 * participant that never ignored anything answers 0 without opening the
 * table; an ignore racing with the call may let that one sample through,
 * as it would a sample already past the check (see
 * PRESParticipant_noteIgnoredEntity). */
int PRESParticipant_isEndpointIgnored(PRESParticipant *participant, const MIGRtpsGuid *guid,
                                      REDAWorker *worker);
/* Returns: the type plug-in of topic's type, or NULL (logged). */
const PRESTypePlugin *PRESParticipant_getTypePluginFromTopic(PRESParticipant *participant,
                                                             PRESTopic *topic,
                                                             REDAWorker *worker);
/* Returns: the first topic named name in key order (its selfWR into
 * *localTopicWR when given), or NULL. */
PRESTopic *PRESParticipant_lookupTopicOrLocalTopicWR(PRESParticipant *participant,
                                                     REDAWeakReference *localTopicWR,
                                                     const char *name, REDAWorker *worker);
/* Returns: 1 when the participant has a local topic. */
int PRESParticipant_hasTopic(PRESParticipant *participant, REDAWorker *worker);
/* ------------------------------------------------------------------------
 * Local endpoints, created and destroyed by the group's service */

struct PRESGroup;
struct DDS_InstanceHandle_t;

/* The head every service's local endpoint record begins with: the
 * presentation entity header, then the service it belongs to. */
struct PRESLocalEndpoint {
    int32_t state;
    MIGRtpsGuid guid;
    PRESParticipant *participant;
    PRESStatusCondition statusCondition;
    void *userObject;
    PRESService *service; /* not owned; destroy goes through it */
};

/* Slot 4: the new writer or reader of group on topicWR. */
typedef PRESLocalEndpoint *(*PRESServiceCreateLocalEndpointFunction)(
    PRESService *service, int *failReason, int32_t *out, PRESGroup *group,
    const REDAWeakReference *topicWR, const PRESTypePlugin *typePlugin, uint32_t objectId,
    const void *property, const void *listener, uint32_t listenerMask, REDAWorker *worker);
/* Slot 5. */
typedef int (*PRESServiceDestroyLocalEndpointFunction)(PRESService *service, int *failReason,
                                                       PRESGroup *group,
                                                       PRESLocalEndpoint *endpoint,
                                                       REDAWorker *worker);

/* Creates a writer or reader (objectId's kind) of group on topic through
 * the group's service, with the topic's type plug-in; *out is the
 * service's. Returns: the endpoint (*failReason OK), or NULL (ERROR when
 * the topic's type plug-in is missing, else the service's reason). */
PRESLocalEndpoint *PRESParticipant_createLocalEndpoint(PRESParticipant *participant,
                                                       int *failReason, int32_t *out,
                                                       PRESGroup *group, PRESTopic *topic,
                                                       uint32_t objectId, const void *property,
                                                       const void *listener, uint32_t listenerMask,
                                                       REDAWorker *worker);
/* Destroys endpoint of group through the endpoint's service.
 * Returns: the service's result (*failReason OK when true). */
int PRESParticipant_destroyLocalEndpoint(PRESParticipant *participant, int *failReason,
                                         PRESGroup *group, PRESLocalEndpoint *endpoint,
                                         REDAWorker *worker);

/* Fills handle with the participant's GUID (four words most significant
 * octet first, length 16, valid). */
void PRESParticipant_getInstanceHandle(const PRESParticipant *participant,
                                       DDS_InstanceHandle_t *handle);

/* Returns: 0: the participant raises no statuses of its own. */
uint32_t PRESParticipant_getStatusChanges(PRESParticipant *participant, REDAWorker *worker);

#endif
