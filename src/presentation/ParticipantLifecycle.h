/* ParticipantLifecycle: the participant's life after creation: enable with
 * the transports' locators, post-enable (discovery told, trusted state
 * made), enabling every contained entity at once, the tear-down of the
 * application's entities, the wake-up of the facade's threads and the
 * shutdown that removes the tables before PRESParticipant_delete.
 *
 * The domain participant drives them in this order when it is enabled:
 * enable, postEnable, enableAllEntities (when its factory auto-enables);
 * and when it is deleted: preShutdown, destroyCustomFlowControllers, its
 * builtin flow controllers and channels, a check that no topic is left
 * (PRESParticipant_hasTopic), preShutdownWakeup, the publication and
 * subscription service removed, shutdown, PRESParticipant_delete.
 * destroyAllEntities serves the deletion of the contained entities.
 *
 * Layer: presentation. Threads: enable, postEnable and preShutdown hold
 * tableEA while they change the participant; the bulk operations lock each
 * table through its cursor and call into the entities with the cursor on
 * the record. preShutdownWakeup and shutdown stop the facade's threads and
 * must not run on one of them. */
#ifndef PRESENTATION_PARTICIPANTLIFECYCLE_H
#define PRESENTATION_PARTICIPANTLIFECYCLE_H

#include "presentation/Participant.h"

#include <cstdint>

/* Bits enable sets in the vendor builtin endpoint mask. */
constexpr uint32_t PRES_PARTICIPANT_ENABLE_VENDOR_BUILTIN_MASK = 0x1 | 0x2;
/* The remote-participant purge kind that purges on liveliness loss. */
constexpr int32_t PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS = 1;

/* Slots 26 and 27 of PRESService. Return 1/0 with *failReason. */
typedef int (*PRESServiceEnableAllEntitiesFunction)(PRESService *service, int *failReason,
                                                    REDAWorker *worker);
typedef int (*PRESServiceDestroyAllEntitiesFunction)(PRESService *service, int *failReason,
                                                     REDAWorker *worker);
/* The deletion slots of PRESLocalParticipantConfigListener. */
typedef void (*PRESLocalParticipantDeletedFunction)(PRESLocalParticipantConfigListener *listener,
                                                    const MIGRtpsGuid *guid, REDAWorker *worker);

/* Enables the participant with the three locator lists (copied whole; NULL
 * keeps a list) and the transport information (stored all or nothing:
 * more entries than the stored list's maximum store none), sets bits 0x1
 * and 0x2 of the vendor builtin endpoint mask, reads the refresh time and
 * starts the purge listener when purging on liveliness or stateless
 * discovery asks for it (a failure to start is logged and enable still
 * succeeds). An enabled participant is left as it is.
 * OUT: *autoEnable (when given) the entity factory's auto-enable flag, 0
 * when the participant was enabled already.
 * Returns: 1, or 0 (logged "!take semaphore") when tableEA was refused. */
int PRESParticipant_enable(PRESParticipant *participant, int32_t *autoEnable,
                           const PRESLocatorQosPolicy *defaultUnicastLocators,
                           const PRESLocatorQosPolicy *metatrafficUnicastLocators,
                           const PRESLocatorQosPolicy *metatrafficMulticastLocators,
                           const PRESTransportInfoSeq *transportInfo, REDAWorker *worker);

/* Marks the participant post-enabled, tells discovery's config listener
 * and updates the trusted state. Returns: 1, or 0 (logged "!update trusted
 * state" or "!take semaphore"). */
int PRESParticipant_postEnable(PRESParticipant *participant, REDAWorker *worker);

/* Enables every topic, then every service's entities; a failure is logged
 * and the walk goes on. *failReason: OK, or the last failure's reason.
 * Returns: 1 when everything was enabled. */
int PRESParticipant_enableAllEntities(PRESParticipant *participant, int *failReason,
                                      REDAWorker *worker);

/* Tells discovery once that the participant is about to go. Returns: 1, or
 * 0 (logged) when tableEA was refused. */
int PRESParticipant_preShutdown(PRESParticipant *participant, REDAWorker *worker);

/* Destroys every flow controller but the builtin ones. *failReason: OK, or
 * the last failure's reason. Returns: 1 when every application controller
 * was destroyed. */
int PRESParticipant_destroyCustomFlowControllers(PRESParticipant *participant, int *failReason,
                                                 REDAWorker *worker);

/* Destroys the services' entities, then the content-filtered topics and
 * topics of the application (vendor-specific ones and topics of the
 * internal kind stay; a topic found through find goes as well). *failReason: OK, or the last
 * failure's reason. Returns: 1 when everything went, 0 at once when a
 * table could not be started or locked. */
int PRESParticipant_destroyAllEntities(PRESParticipant *participant, int *failReason,
                                       REDAWorker *worker);

/* Wakes the receive and event threads of an active facade for the
 * shutdown (a passive facade is left alone) and enters state 2.
 * *failReason: OK or ERROR. Returns: 1, or 0 (logged "!delete facade";
 * the state unchanged). */
int PRESParticipant_preShutdownWakeup(PRESParticipant *participant, int *failReason,
                                      REDAWorker *worker);

/* Shuts the participant down: refuses with *failReason PRECONDITION_NOT_MET
 * (warned "has %d topics / flow controllers / services on participant")
 * while any is left, changing nothing, so it may be retried; otherwise
 * unregisters the types, shuts the active facade down (joining its
 * threads), wakes the active database's cleanup and removes the fourteen
 * tables, then enters state 3. Discovery's onAfterLocalParticipantDeleted
 * is called on every path. *failReason stays ERROR also on success.
 * Returns: 1, or 0 (logged; tables not yet removed stay). */
int PRESParticipant_shutdown(PRESParticipant *participant, int *failReason, REDAWorker *worker);

#endif
