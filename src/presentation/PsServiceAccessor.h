/* PsServiceAccessor: the small operations of the publication and
 * subscription service: the getters and setters of the listeners it calls,
 * the table-area lock of whole-participant group walks, the count of user
 * groups, the writers' busy-wait calibration, the immediate application
 * acknowledgment event of a reader, the reliability parameters a reliable
 * writer derives from its QoS and send window, the read-back of the
 * creation property's resource part, the remote endpoint unregistration
 * slots that do nothing, and the registry of writer-history plug-ins.
 *
 * Areas: the config- and status-listener setters and the plug-in registry
 * hold the participant's table area (the service's tableEA); lockAllGroups
 * enters it for the caller, before any group area. The getters,
 * setServiceListener, getUserGroupCount, setSpinPerMicrosecond and
 * getProperty take no lock: they read or write single fields.
 *
 * Layer: presentation. Threads: any worker of the service's factory.
 * Ownership: listener records stay their installers'; a registered plug-in
 * becomes the registry's. */
#ifndef PRESENTATION_PSSERVICEACCESSOR_H
#define PRESENTATION_PSSERVICEACCESSOR_H

#include "presentation/PsServiceImpl.h"

#include "datastruct/Worker.h"
#include "writer_history/WriterHistory.h"

#include <cstdint>

/* Group kinds of the group counts and locks. */
constexpr int PRES_PS_SERVICE_USER_GROUP_KIND_SUBSCRIBER = 1;
constexpr int PRES_PS_SERVICE_USER_GROUP_KIND_PUBLISHER = 2;

/* Depth taken when neither max samples (or batches) nor the send window
 * limit it. */
constexpr int32_t PRES_PS_SERVICE_UNLIMITED_RELIABILITY_DEPTH = 100000000;

/* ------------------------------------------------------------------------
 * Listeners */

PRESPsServiceListener *PRESPsService_getServiceListener(PRESPsService *service);
PRESLocalEndpointConfigListener *PRESPsService_getLocalEndpointConfigListener(
    PRESPsService *service);
void *PRESPsService_getRemoteEndpointConfigListener(PRESPsService *service);
void *PRESPsService_getBuiltinChannelForwarder(PRESPsService *service);

/* Replace the listener under the table area. Returns: true; false when the
 * area cannot be entered ("!take semaphore", nothing changed) or left
 * ("!give semaphore", the value stays stored). */
bool PRESPsService_setLocalEndpointConfigListener(PRESPsService *service,
                                                  PRESLocalEndpointConfigListener *listener,
                                                  REDAWorker *worker);
bool PRESPsService_setRemoteEndpointConfigListener(PRESPsService *service, void *listener,
                                                   REDAWorker *worker);
/* listener NULL clears the status listener (all callbacks NULL). */
bool PRESPsService_setStatusListener(PRESPsService *service,
                                     const PRESPsServiceStatusListener *listener,
                                     REDAWorker *worker);

/* Stores listener (NULL: none; copied) and mask. When the service is
 * enabled, the listener set and the mask not 0, posts the service-listener
 * notification due at once on the facade's event generator, the mask in
 * its storage, without replacing a pending one. Returns: true; false when
 * the post failed ("!add event"). */
bool PRESPsService_setServiceListener(PRESPsService *service, const PRESPsServiceListener *listener,
                                      PRESStatusMask mask);

/* ------------------------------------------------------------------------
 * Groups, spin and events */

/* Enter / leave the table area for a walk of all groups; groupKind is not
 * used. Returns: as REDAWorker_enterExclusiveArea / _leaveExclusiveArea. */
bool PRESPsService_lockAllGroups(PRESPsService *service, int *failReason, int groupKind,
                                 REDAWorker *worker);
bool PRESPsService_unlockAllGroups(PRESPsService *service, int *failReason, int groupKind,
                                   REDAWorker *worker);
/* Returns: the user subscribers (kind 1) or publishers (kind 2); 0 for any
 * other kind. */
int32_t PRESPsService_getUserGroupCount(const PRESPsService *service, int groupKind);
/* Stores the busy-loop iterations per microsecond of the writers' spin. */
void PRESPsService_setSpinPerMicrosecond(PRESPsService *service, uint64_t spins);
/* Posts the reader's application-acknowledgment send event due at once,
 * the 16-octet reader reference as storage compared whole, so a pending
 * event for the same reader is moved to now instead of a second one being
 * queued. Returns: true; false when the post failed ("!add event"). */
bool PRESPsService_postReaderImmediateAppAckSendEvent(PRESPsService *service,
                                                      const uint8_t readerReference[16]);

/* ------------------------------------------------------------------------
 * Reliability parameters of a reliable writer */

/* From the writer's kept QoS and current send window w: the depth c (max
 * batches with batching in effect, the batch policy's or turbo mode's,
 * else max samples, bounded by the max send window;
 * 100000000 when neither limits it); *samplesPerHeartbeat (when given)
 * c / heartbeats_per_max_samples (0 when that is 0), scaled by w / c when
 * w > 0 differs from c; the watermarks (when both are given) the
 * configured ones when w equals c or is negative, else scaled by w / c,
 * the high one raised by 1 when they come out equal (not when w equals c).
 * Products in 64 bits; a depth of 0 or less scales nothing. */
void PRESPsService_updateReliabilityParameter(const PRESPsServiceWriterRW *writer,
                                              int32_t *highWatermark, int32_t *lowWatermark,
                                              int32_t *samplesPerHeartbeat);

/* ------------------------------------------------------------------------
 * Creation property and unregistration slots */

/* Fills the resource part of property from the service's copies, and the
 * five data maximum lengths (publisher and subscriber group data, writer
 * and reader user data, topic data) from its pools' buffer sizes (0 where
 * a pool was not made). Other members are not touched. No lock. */
void PRESPsService_getProperty(const PRESPsService *service, PRESPsServiceProperty *property,
                               REDAWorker *worker);
/* Remote endpoints are not registered with this service: both accept and
 * do nothing. Returns: true (*failReason, when given, PRES_RETCODE_OK). */
bool PRESPsService_unregisterRemoteEndpoint(PRESPsService *service, int *failReason,
                                            const MIGRtpsGuid *remoteGuid, REDAWorker *worker);
bool PRESPsService_unregisterMatchingRemoteEndpoints(PRESPsService *service, int *failReason,
                                                     const MIGRtpsGuid *prefix, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Writer-history plug-ins (under the table area) */

/* Returns: the plug-in registered as name (exact comparison), or NULL
 * ("!getPlugin" logged, or the area could not be entered). */
VEXA_WriterHistory_Plugin *PRESPsService_getWriterHistoryPlugin(PRESPsService *service,
                                                                const char *name,
                                                                REDAWorker *worker);
/* Registers plugin as name with the participant's properties and the
 * service's worker factory and clock. A name or a plug-in object already
 * registered gives PRES_RETCODE_ALREADY_EXISTS. Returns: true; false with
 * *failReason (when given) the registry's reason. */
bool PRESPsService_registerWriterHistoryPlugin(PRESPsService *service, int *failReason,
                                               const char *name, VEXA_WriterHistory_Plugin *plugin,
                                               REDAWorker *worker);

#endif
