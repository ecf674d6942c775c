/* PsServiceEndpoint: creation of the service's local entities: publishers
 * and subscribers (PsServiceGroup.cpp) and local writers and readers
 * (PsServiceLocalEndpoint.cpp), the bodies of the createGroup and
 * createLocalEndpoint slots, with the object ids the service hands out
 * and the rule that says which entities get the creator's space.
 *
 * Layer: presentation. Threads: application threads, each with its own
 * worker; creation locks the group or endpoint table through the worker's
 * cursor (the table area, level 10), then enters the group's area; the
 * service's object-id and user counters change only with a table locked.
 * Ownership: the records own what creation takes for them (pool buffers,
 * the subscriber's ODBC connection group and sample-iterator
 * registration); callers only borrow the handles. */
#ifndef PRESENTATION_PSSERVICEENDPOINT_H
#define PRESENTATION_PSSERVICEENDPOINT_H

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/PsServiceImpl.h"

#include <cstdint>

/* A publisher's or subscriber's property, in the members the service
 * keeps. Buffers are the caller's and copied. */
struct PRESPsServiceGroupProperty {
    int32_t serviceId;
    PRESPsPresentationQos presentation;
    PRESPartitionQosPolicy partition; /* length 0: the default partition */
    PRESSequenceOctet groupData;      /* length 0: none */
    int32_t autoenableCreatedEntities; /* boolean */
    int32_t vendorSpecificEntity;      /* boolean: made by the middleware for itself */
    PRESEntityNameQosPolicy entityName; /* NULL members: none */
    /* Publishers: the asynchronous publisher QoS (all zero: nothing
     * disabled). */
    PRESPsAsynchronousPublisherQos asynchronousPublisher;
};

/* The property a NULL one stands for: instance scope, no partitions, no
 * group data, no name, not vendor specific, autoenable TRUE. */
const PRESPsServiceGroupProperty *PRESPsServiceGroupProperty_getDefault();

/* Object-id kinds the service numbers (by the whole kind octet). */
constexpr uint32_t PRES_PS_SERVICE_KIND_MASK = 0xff;

/* A new object id for kindOctet: the service's next 24-bit number for that
 * kind above it. Requires: the group or endpoint table locked (the
 * counters are kept under it). Returns: the id, or 0 for a kind the
 * service does not number (logged "!%s" with "objectSuffix"), or when no
 * number is free or a lookup failed (logged). A number is passed over
 * while a group or endpoint has its GUID, or, for a writer kind, while a
 * live writer's session GUIDs meet the ones the number keeps room for.
 * After the last number of a kind the count starts again at its first
 * (flagged in objectIdWrapped). */
uint32_t PRESPsService_getUniqueObjectId(PRESPsService *service, uint32_t kindOctet,
                                         REDAWorker *worker);

/* True when an entity of objectId gets the creator's space (when the
 * service configures one): kind octet's top bit clear: always; bit 7 set,
 * bit 6 clear: all but 0x00020182 and 0x00020187; bit 6 set: only the
 * secure participant message endpoints 0x000201C3, 0x000201C4,
 * 0xFF0202C3, 0xFF0202C4. */
bool PRESPsService_entityGetsUserObject(uint32_t objectId);

/* True for a kind octet the user counts hold: the two top bits clear and
 * not 60 to 63. */
bool PRESPsService_isUserKind(uint32_t kindOctet);

/* The createGroup slot. kind (a whole octet): 0x08, 0x48, 0x88, 0xC8 make
 * a publisher; 0x09, 0x49, 0x89, 0xC9, 0x3E a subscriber; another value is
 * a precondition failure. property NULL: PRESPsServiceGroupProperty_getDefault.
 * groupEA NULL: refused (logged precondition), as the service keeps no
 * default group area. unused is not read. *failReason (may be NULL) is
 * PRES_RETCODE_ERROR on entry and stays so on success (the caller sets
 * OK).
 * Returns: the PRESPsWriterGroup or PRESPsReaderGroup as a PRESGroup
 * (state 0, counted when a user group), or NULL (logged; no record left). */
PRESGroup *PRESPsService_createGroup(PRESService *service, int *failReason, int32_t *unused,
                                     int32_t kind, const void *property, const void *listener,
                                     uint32_t listenerMask, REDAExclusiveArea *groupEA,
                                     REDAWorker *worker);

/* The createLocalEndpoint slot: a writer (low six bits of the kind octet
 * 2, 3) or reader (4, 7, 60, 61) in group, on the local topic topicWR.
 * objectId at most 0xff is a kind only (the service numbers the id);
 * property is a PRESPsServiceWriterProperty or PRESPsServiceReaderProperty
 * by the kind (NULL: the default). *failReason (may be NULL) is
 * PRES_RETCODE_ERROR on entry and stays so on success; 0x20d100d for a
 * reader multicast address that is not multicast; or what the property
 * copy stores. *autoenable (may be NULL) receives the group's autoenable
 * flag on success. The topic's local endpoint count, the flow
 * controller's writer count, the group's endpoint count and the user
 * count rise with the endpoint.
 * Returns: the PRESPsWriter or PRESPsReader (state 0), or NULL (logged;
 * every count and the tables as before). */
PRESLocalEndpoint *PRESPsService_createLocalEndpoint(
    PRESService *service, int *failReason, int32_t *autoenable, PRESGroup *group,
    const REDAWeakReference *topicWR, const PRESTypePlugin *typePlugin, uint32_t objectId,
    const void *property, const void *listener, uint32_t listenerMask, REDAWorker *worker);

/* Gives back what the group's creation took into rw (buffers, partition
 * reference, ODBC connection group, sample-iterator registration) and
 * lowers the user count of a user group; the record itself stays. Used by
 * creation's undo and by whatever removes a group record.
 * Requires: the group's table locked and its area held. */
void PRESPsService_releaseWriterGroupRW(PRESPsService *service, PRESPsServiceWriterGroupRW *rw,
                                        REDAWorker *worker);
void PRESPsService_releaseReaderGroupRW(PRESPsService *service, PRESPsServiceReaderGroupRW *rw,
                                        REDAWorker *worker);
/* What a group's destruction gives back before its record is removed: the
 * partition reference (then cleared), the status condition, the user
 * count of a user group and, for a subscriber, the ODBC connection group
 * and the sample-iterator registration. The record's pool buffers stay:
 * its finalizer gives them back when the database frees it.
 * Requires: as the release above.
 * Returns: 1, or 0 when the partition table refused the partition's
 * removal (the rest is done). */
int PRESPsService_retireWriterGroupRW(PRESPsService *service, PRESPsServiceWriterGroupRW *rw,
                                      REDAWorker *worker);
int PRESPsService_retireReaderGroupRW(PRESPsService *service, PRESPsServiceReaderGroupRW *rw,
                                      REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Endpoint listeners and parked crypto tokens (PsServiceEndpointListener.cpp) */

/* The setLocalEndpointListener slot: stores listener (may be NULL) and mask
 * in the record of endpoint (a PRESPsWriter, kinds 2 and 3, or a
 * PRESPsReader, kinds 4, 7, 60, 61). With both non-zero: a writer with a
 * history driver has its application-acknowledgment slot recomputed from
 * its, its publisher's and the participant-level masks; an enabled
 * endpoint whose pending statuses (non-zero change counts; a reader's data
 * available while pending) meet mask gets one notify event at once on the
 * facade's event generator, so the listener is called on the event thread,
 * never here. Runs under the endpoint record's cursor (the group's area).
 * *failReason (may be NULL) is 0x20d1001 on entry and after a refused post.
 * Returns: 1; 0 for another kind ("!precondition"), an endpoint in state 2
 * or 3 ("%s already destroyed"), a cursor failure or a refused post
 * ("!add event"; listener and mask stay replaced). */
int PRESPsService_setLocalEndpointListener(PRESService *service, int *failReason,
                                           PRESLocalEndpoint *endpoint, const void *listener,
                                           uint32_t mask, REDAWorker *worker);

/* What the service needs of the participant's security channel to park a
 * crypto-token message: a copy of message as a channel sample of serviceId
 * (NULL: none), and the return of such a sample. Installed in the
 * service's tokenChannel (PsServiceImpl.h). */
struct PRESPsServiceTokenChannel {
    void *(*getSample)(PRESPsServiceTokenChannel *self, int32_t serviceId, const void *message,
                       REDAWorker *worker);
    int (*returnSample)(PRESPsServiceTokenChannel *self, void *sample, REDAWorker *worker);
    /* Security forwarding (PsServiceSecurityForward.h): writes message, a
     * sample of serviceId taken from getSample with NULL, to the remote
     * participant of remoteGuid's prefix; the sample stays the caller's.
     * It is called from inside a match, the worker's writer, match and
     * remote endpoint cursors of this service in use: it must not write
     * through a writer of the service on the calling worker (the write
     * would take those cursors), but hand a copy on to be written from
     * another event. NULL: the channel cannot send. Returns: 1, or 0. */
    int (*write)(PRESPsServiceTokenChannel *self, int32_t serviceId, const MIGRtpsGuid *remoteGuid,
                 void *message, REDAWorker *worker);
};

/* Service ids of the parked crypto-token messages. */
constexpr int32_t PRES_PS_SERVICE_DATAWRITER_CRYPTO_TOKENS_SERVICE_ID = 4;
constexpr int32_t PRES_PS_SERVICE_DATAREADER_CRYPTO_TOKENS_SERVICE_ID = 5;

/* Parks a copy of message for the future match key (remote GUID, then the
 * local endpoint's object id): a local writer (low six bits of the last
 * word 2 or 3) in "pres writer matching remote reader pending" as a
 * service-id-5 sample, any other in "pres reader matching remote writer
 * pending" as service id 4. A message parked before for the key goes back
 * to the channel and the new copy replaces it. The record gets
 * recordArea (the local endpoint record's). Requires: the pending tables
 * (authentication) and the token channel. Runs on a receive thread under
 * the table lock. Returns: 1 parked; 0 (logged) with no message kept for
 * the key when the copy failed. */
int PRESPsService_assertPendingMatch(PRESPsService *service, const PRESPsServiceMatchKey *key,
                                     const void *message, REDAExclusiveArea *recordArea,
                                     REDAWorker *worker);

/* The pending tables' record finalizer (a REDATable_recordFinalizeFunction,
 * the service as its parameter): gives a parked message back to the token
 * channel ("!return generic message sample" when that fails). */
void PRESPsService_finalizePendingMatchRecord(void *service, void *key, void *readOnly,
                                              void *readWrite, REDAWorker *worker);

/* Log records of entity creation. */
extern const JIXLogMessageRecord PRES_LOG_EXCEED_MAXIMUM_COUNT_sd; /* "%s exceed maximum count %d\n" */
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_WRITER_INFO_LIST_INIT_FAILURE; /* "failed to
                                                            initialize writer info list\n" */

/* ------------------------------------------------------------------------
 * Endpoint changes (PsServiceLocalEndpointChange.cpp) */

/* The setLocalEndpointProperty slot: stores property (a
 * PRESPsServiceWriterProperty or PRESPsServiceReaderProperty by the
 * handle's kind) in the endpoint's record, taking or giving back its
 * buffers, and pushes an enabled writer's settings to its history and
 * writer services (a watermark crossing posts the reliable-queue event),
 * then posts the modify event that re-evaluates its matches; an enabled
 * reader updates its queue and conditions, then (but kinds 60 and 61,
 * which tell nobody) its reader services and posts the modify event. A
 * disabled endpoint only stores. Not built and refused before any change:
 * an enabled stateless writer. Nothing is rolled back. *failReason (may be
 * NULL) is PRES_RETCODE_ERROR on entry, PRES_RETCODE_IMMUTABLE_POLICY for
 * a new flow controller of a disabled writer or an immutable change; it
 * stays so on success. Threads: an application thread; holds the
 * service's area, then the group's. Returns: 1, or 0 (logged; also when
 * the modify event could not be posted, the change stored and told). */
int PRESPsService_setLocalEndpointProperty(PRESPsService *service, int *failReason,
                                           PRESLocalEndpoint *endpoint, const void *property,
                                           REDAWorker *worker);

/* Posts the modify event of the local endpoint record (its kind octet
 * kindOctet), due at once on the facade's event generator: its matches are
 * re-evaluated on the event thread. Returns: false when the post was
 * refused (logged "!add event" under context). */
bool PRESPsService_postModifyLocalEndpointEvent(PRESPsService *service,
                                                const REDAWeakReference &record, uint32_t kindOctet,
                                                const char *context);

/* The notifyOfContentFilterPolicyChange slot
 * (PsServiceContentFilterChange.cpp): the compiled policy (copied into the
 * record's own buffer) goes to reader's queue first, then property is
 * stored in the record, cut to the filter-property buffer with a warning
 * when longer. A reader being destroyed is left untouched; only an
 * enabled reader of a kind other than 0x3C and 0x3D posts the modify event
 * (with bit 0 of its registration mask). The discovery listener's notice
 * and the self-assertion are not built (skipped with a warning). changed
 * is not read. Threads: the caller's; holds the reader's record (its
 * group's area). Returns: 1, or 0 (logged; the queue may already filter
 * with the new policy). */
int PRESPsService_notifyOfContentFilterPolicyChange(PRESService *service, PRESPsReader *reader,
                                                    int32_t changed,
                                                    const PRESContentFilterPolicy *policy,
                                                    const PRESContentFilterProperty *property,
                                                    REDAWorker *worker);

/* What enabling gives the reliable and best-effort writer services of the
 * enabled writer rw (PsServiceWriterEnable.cpp), without the locators and
 * the per-session channel and priority. */
void PRESPsService_fillWriterServiceProperties(struct COMMENDSrWriterServiceWriterProperty *sr,
                                               struct COMMENDBeWriterServiceWriterProperty *be,
                                               PRESPsService *service,
                                               const PRESPsServiceWriterRW *rw,
                                               REDAWorker *worker);

/* What enabling gives the anonymous writer service of writer rw
 * (keyedness, transport priority; for a stateless writer its announcement
 * period and its domain broadcast period). The domain broadcast locator is
 * none. Enabling, changes and a new domain broadcast destination fill it
 * alike, so the service sees no change of the other fields. */
void PRESPsService_fillAnonWriterServiceProperty(
    struct COMMENDAnonWriterServiceWriterProperty *anon, const PRESPsServiceWriterRW *rw);

/* ------------------------------------------------------------------------
 * Enabling groups and endpoints (PsServiceGroupEnable.cpp). Every one runs
 * with the service's table area held: the slots enter it, the with-cursor
 * forms require it. */

/* Enables the publisher (kind 2) or subscriber (kind 1) groupCursor is
 * positioned on: state 1, then, when its entity factory autoenables, each of
 * its endpoints (PRESPsService_enableAllLocalEndpointsInGroupWithCursor).
 * An enabled group is left alone. Another kind: 1 at once, nothing touched.
 * Returns: 1; 0 (logged) when the record could not be opened or some
 * endpoint failed (the group stays enabled). */
int PRESPsService_enableGroupWithCursor(PRESPsService *service, int32_t kind,
                                        REDACursor *groupCursor, REDAWorker *worker);
/* Enables every writer (kind 2) or reader (kind 1) whose key begins with
 * groupObjectId, in key order, through
 * PRESPsService_enableLocalEndpointWithCursor with the group's values;
 * a failed one is logged and the walk goes on. Another kind: 1 at once.
 * Returns: 1 when every endpoint is enabled, else 0. */
int PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
    PRESPsService *service, int32_t kind, uint32_t groupObjectId, const void *groupData,
    const REDAWeakReference *partition, const PRESPsPresentationQos *presentation,
    const void *asynchronousPublisher, REDACursor *groupCursor, REDAWorker *worker);
/* The enableGroup slot: group is a PRESPsWriterGroup or PRESPsReaderGroup
 * (another kind: "!precondition"). *failReason (may be NULL) is
 * PRES_RETCODE_ERROR on entry and stays so (the caller sets OK).
 * Returns: 1, or 0 (logged). */
int PRESPsService_enableGroup(PRESPsService *service, int *failReason, PRESGroup *group,
                              REDAWorker *worker);
/* The enableLocalEndpoint slot: endpoint is a PRESPsWriter or PRESPsReader
 * (another kind: "!precondition"); refused ("group enabled") unless its
 * group is enabled, and for an endpoint being destroyed. *failReason as
 * above. Returns: 1 (also when already enabled), or 0 (logged). */
int PRESPsService_enableLocalEndpoint(PRESPsService *service, int *failReason,
                                      PRESLocalEndpoint *endpoint, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Remote writer queues fed by hand (PsServiceRemoteWriterQueue.cpp) and
 * the wait for historical data (PsServiceHistoricalWait.cpp). Every one
 * opens the reader's record (entering the subscriber's area) and refuses
 * a reader that is not enabled ("%s already destroyed"); the queue is the
 * reader's keyless one for kinds 3, 4 and 60, else its keyed one. */

/* What a hand-fed change is: a sample, or (as the STATUS_INFO bits the
 * queues read) a disposal or an unregistration of the sample's instance. */
constexpr int32_t PRES_PS_REMOTE_WRITER_CHANGE_SAMPLE = 0;
constexpr int32_t PRES_PS_REMOTE_WRITER_CHANGE_DISPOSE = 0x1;
constexpr int32_t PRES_PS_REMOTE_WRITER_CHANGE_UNREGISTER = 0x2;

/* One change the application hands to a remote writer queue as if it had
 * arrived from that writer. Laid out by the caller. */
struct PRESPsReaderRemoteWriterSample {
    int32_t changeKind; /* PRES_PS_REMOTE_WRITER_CHANGE_*, or-ed into info's status bits */
    const void *sample; /* of the reader's type (the key holder of a disposal
                           or unregistration); may be NULL for those; borrowed */
    /* The sample information made from the write parameters: its data
     * member is not read (sample stands for it); source timestamp sec -1
     * with nanosec 0 means none was given, and the time used is then
     * written back here. */
    PRESLocalSampleInfo info;
};

/* The reader-record cursor slot of the remote writer queue operations and
 * of the historical wait (application threads). Adding a sample delivers
 * as the receive path does, on the delivery slot, so that the listeners
 * it calls may use every other one. */
constexpr int PRES_PS_SERVICE_REMOTE_WRITER_QUEUE_SLOT = 7;

/* Opens reader's record for modification through the worker's cursor of
 * slot, started on frame. Returns: the record with *cursorOut the cursor,
 * on top of the frame, or NULL with nothing of this call left started
 * (logged under the frame's context: "!start", "!goto WR", "!modify", or
 * "%s already destroyed" when its state is not 1). */
PRESPsServiceReaderRW *PRESPsService_openEnabledReader(REDACursorFrame &frame, PRESPsReader *reader,
                                                       int slot, REDACursor **cursorOut);

/* Returns: 1 when reader's queue has a remote writer queue for
 * writerGuid; 0 when it has none or the reader cannot be opened (logged). */
int PRESPsReader_remoteWriterQueueExists(PRESPsReader *reader, const MIGRtpsGuid *writerGuid,
                                         REDAWorker *worker);

/* Makes (or finds) the remote writer queue of writerGuid in reader's queue,
 * writerGuid as the writer and its virtual writer, no group virtual
 * writer, with writerProperty's lifespan, reliability, service kind and
 * role name, within the queue's remote-writer limit. The queue has no
 * match record: it lives until deleted here or the reader queue goes.
 * Returns: 1; 0 (logged "!get remote writer queue") at the limit or on
 * any failure. */
int PRESPsReader_addRemoteWriterQueue(PRESPsReader *reader, const MIGRtpsGuid *writerGuid,
                                      const PRESPsServiceWriterProperty *writerProperty,
                                      REDAWorker *worker);

/* Removes the remote writer queue of writerGuid (its parked samples
 * dropped; an instance it alone wrote becomes not alive, no writers).
 * Returns: PRES_RETCODE_OK; PRES_RETCODE_INCONSISTENT_STATE when there is
 * none for writerGuid (a warning); PRES_RETCODE_PRECONDITION_NOT_MET
 * (logged) when it is the queue of a matched writer, which goes with its
 * match; PRES_RETCODE_ERROR otherwise. */
int PRESPsReader_deleteRemoteWriterQueue(PRESPsReader *reader, const MIGRtpsGuid *writerGuid,
                                         REDAWorker *worker);

/* Removes every remote writer queue of reader's queue that no match
 * holds; the queues of matched writers stay and go with their matches.
 * Returns: 1, or 0 (logged) when the reader cannot be opened. */
int PRESPsReader_deleteAllRemoteWriterQueues(PRESPsReader *reader, REDAWorker *worker);

/* Hands change to the remote writer queue of writerGuid through the
 * queue's receive path, then notifies the reader (conditions, statuses and
 * listeners, which run with the subscriber's area held and the record's
 * mark given up, so they may read or take). The one time (the given
 * source timestamp, else the participant's current time, written back
 * into change->info) is reception and source time. A refused sample is
 * reported lost. Returns: the receive path's result, 1 or 0; 0 (logged)
 * without a queue for writerGuid. */
int PRESPsReader_addSampleToRemoteWriterQueue(PRESPsReader *reader,
                                              PRESPsReaderRemoteWriterSample *change,
                                              const MIGRtpsGuid *writerGuid, REDAWorker *worker);

/* Blocks the calling thread until every matched reliable writer the reader
 * counts has delivered the historical samples it announced (the reader's
 * historical pending count reaches 0) or maxWait has passed. A best-effort
 * or volatile reader returns 1 at once. With the reader's take-snapshot
 * property the matches pending now are counted first, and matches made
 * during the wait are not waited for; without it the count the matching
 * and receive code keep is used as it stands. Only one thread may wait
 * per reader. *failReason (may be NULL): PRES_RETCODE_ERROR on entry;
 * PRES_RETCODE_NOT_ENABLED when the reader was destroyed during the wait;
 * PRES_RETCODE_TIMEOUT when maxWait passed.
 * A wait begun before the reader's link with the known writers ran waits
 * for that link first (and counts the snapshot then), as for a count above 0.
 * Returns: 1 when the count is 0; 0 otherwise (a second waiter, a reader
 * not enabled, a failed cursor or semaphore: logged, the reason ERROR).
 * The waiter is cleared on every return. */
int PRESPsReader_waitForHistoricalData(PRESPsReader *reader, int *failReason,
                                       const JIXNtpTime *maxWait, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Protocol and cache statuses (PsServiceStatistics.cpp): the counters the
 * reliability services, the writer history and the reader queues keep for
 * an endpoint, gathered from every service it is registered with and
 * written back. Each opens the endpoint's record through the worker's
 * cursor (the group's area held throughout) and refuses an endpoint in
 * state 2 or 3 ("%s already destroyed"); a registration whose manager is
 * NULL or whose index is -1 (an endpoint not enabled) is passed over. A
 * getter that fails part way leaves what it summed so far in the caller's
 * status (nothing is rolled back); clear zeroes the change counters every
 * service and queue asked keeps, after copying them. */

/* The presentation forms are the reliability services' records: a
 * writer's 30 counters (15 pairs of total and change), send window size,
 * six sequence numbers, the first unacknowledged subscription's GUID and
 * the first unelapsed keep-duration sequence number; a matched
 * subscription's the same without the window size; a locator's 20
 * counters; a matched publication's 30 words. */
typedef COMMENDWriterProtocolStatistics PRESDataWriterProtocolStatus;
typedef COMMENDMatchedSubscriptionStatistics PRESMatchedSubscriptionProtocolStatus;
typedef COMMENDLocatorStatistics PRESMatchedSubscriptionLocatorProtocolStatus;
typedef COMMENDMatchedPublicationStatistics PRESMatchedPublicationProtocolStatus;

/* A reader's protocol status: the reader services' 30 counters, then the
 * 11 words of its queue's statistics (PsReaderQueue.h). */
struct PRESDataReaderProtocolStatus {
    COMMENDLocalReaderStatistics service;
    PRESReaderQueueStatistics queue;
};
static_assert(sizeof(PRESDataReaderProtocolStatus) == 41 * 8, "41 words");

/* A writer's cache status (the history keeps both as signed 32-bit). */
struct PRESDataWriterCacheStatus {
    int64_t sampleCount;
    int64_t sampleCountPeak;
};

/* The writer getters write the initial value first (counters and window
 * size 0, every sequence number unknown {-1, 0xFFFFFFFF}, GUID zero),
 * then add the counters of every channel's best-effort and (reliable
 * writer) reliable registration; the other fields come from channel 0's
 * reliable registration, so a best-effort writer reports the initial
 * ones. remoteReader / locator select the matched reader or destination.
 * Returns: 1, or 0 (logged "!bew ..." or "!srw ..."). */
int PRESPsWriter_getDataWriterProtocolStatus(PRESPsWriter *writer,
                                             PRESDataWriterProtocolStatus *statusOut, int clear,
                                             REDAWorker *worker);
int PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(
    PRESPsWriter *writer, PRESMatchedSubscriptionProtocolStatus *statusOut,
    const MIGRtpsGuid *remoteReader, int clear, REDAWorker *worker);
int PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator(
    PRESPsWriter *writer, PRESMatchedSubscriptionLocatorProtocolStatus *statusOut,
    const JIXNetioLocator *locator, int clear, REDAWorker *worker);
/* The writer setters give status to channel 0's best-effort registration
 * and, for a reliable writer, the initial value to its reliable one (the
 * status toward one remote reader: status to both, as each remote reader
 * is registered with one service only), so that a get on a one-channel
 * writer returns the counters set; other channels are not touched.
 * Returns: 1, or 0 (logged; also for a writer without registrations). */
int PRESPsWriter_setDataWriterProtocolStatus(PRESPsWriter *writer,
                                             const PRESDataWriterProtocolStatus *status,
                                             REDAWorker *worker);
int PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatus(
    PRESPsWriter *writer, const PRESMatchedSubscriptionProtocolStatus *status,
    const MIGRtpsGuid *remoteReader, REDAWorker *worker);
int PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatusByLocator(
    PRESPsWriter *writer, const PRESMatchedSubscriptionLocatorProtocolStatus *status,
    const JIXNetioLocator *locator, REDAWorker *worker);

/* Zeroes *statusOut, copies the queue's statistics into its last 11
 * words, then fills the first 30 from the reader service of the reader's
 * kind; a reliable reader with a delegated best-effort side (delegated
 * reliability, TRANSIENT or PERSISTENT durability, service kind not 1)
 * adds the best-effort service's counters. A best-effort reader whose
 * service refuses still returns 1 (logged) with the queue's words.
 * Returns: 1, or 0 (logged). */
int PRESPsReader_getDataReaderProtocolStatus(PRESPsReader *reader,
                                             PRESDataReaderProtocolStatus *statusOut, int clear,
                                             REDAWorker *worker);
/* Zeroes *statusOut and fills it from the reader service of the reader's
 * kind for the matched writer remoteWriter; a delegated best-effort side
 * adds its 13 counter pairs and its uncommitted sample count. Returns: 1,
 * or 0 (logged). */
int PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(
    PRESPsReader *reader, PRESMatchedPublicationProtocolStatus *statusOut,
    const MIGRtpsGuid *remoteWriter, int clear, REDAWorker *worker);
/* Writes the queue's 11 words first, then gives status to the reader
 * service of the reader's kind and, for a delegated best-effort side, an
 * all-zero status to the best-effort service. Returns: 1, or 0 (logged;
 * the best-effort service's refusals only logged). */
int PRESPsReader_setDataReaderProtocolStatus(PRESPsReader *reader,
                                             const PRESDataReaderProtocolStatus *status,
                                             REDAWorker *worker);
/* The same for the matched writer remoteWriter, without queue words, but
 * a delegated best-effort side gets status too (each remote writer is
 * registered with one side only); every refusal fails. Returns: 1, or 0
 * (logged). */
int PRESPsReader_setMatchedPublicationDataReaderProtocolStatus(
    PRESPsReader *reader, const PRESMatchedPublicationProtocolStatus *status,
    const MIGRtpsGuid *remoteWriter, REDAWorker *worker);

/* The writer history's sample count and peak, sign-extended (0 and 0 for
 * a writer without history); the set truncates them to 32 bits and needs
 * the history. clear is not read. Returns: 1, or 0 (logged). */
int PRESPsWriter_getDataWriterCacheStatus(PRESPsWriter *writer,
                                          PRESDataWriterCacheStatus *statusOut, int clear,
                                          REDAWorker *worker);
int PRESPsWriter_setDataWriterCacheStatus(PRESPsWriter *writer,
                                          const PRESDataWriterCacheStatus *status,
                                          REDAWorker *worker);
/* The reader queue's statistics (not cleared), plus the first three words
 * (sample count, its peak, the third) of each enabled topic query's queue
 * in order, up to the first without a queue; the set overwrites the
 * reader's own queue's. clear is not read. Returns: 1, or 0 (logged). */
int PRESPsReader_getDataReaderCacheStatus(PRESPsReader *reader,
                                          PRESReaderQueueStatistics *statusOut, int clear,
                                          REDAWorker *worker);
int PRESPsReader_setDataReaderCacheStatus(PRESPsReader *reader,
                                          const PRESReaderQueueStatistics *status,
                                          REDAWorker *worker);

/* Has the reliable reader service start the reception from remoteWriter
 * at sn (kind 0) or place it with the next heartbeat (other kinds); the
 * reader's state is not tested. *failReason (may be NULL):
 * PRES_RETCODE_ERROR on entry; PRES_RETCODE_INCONSISTENT_STATE for a
 * reader gone, a best-effort reader, or a service refusal for its
 * precondition (a sample already reserved). Returns: 1, or 0 (logged). */
int PRESPsReader_setLastReceivedSn(PRESPsReader *reader, int *failReason,
                                   const MIGRtpsGuid *remoteWriter, int kind,
                                   const REDASequenceNumber *sn, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Group operations of publishers and subscribers (PsServiceOrderedAccess.cpp):
 * ordered access, the readers' notification, suspension and the
 * subscriber's status. Each opens the group's record (entering its area)
 * but the notification, and refuses a group whose state is not 1
 * ("%s already destroyed"). failReason (may be NULL) is
 * PRES_RETCODE_ERROR on entry. */

/* Opens one level of ordered access for the calling thread: under GROUP or
 * HIGHEST_OFFERED access scope with ordered access, the worker's group
 * sample iterator (made on first use) counts one more level, and the
 * first level registers it with the group's sample list, on its first
 * sample, so the readers' reads and the subscriber's reader walk follow
 * the group's order. Other scopes: 1 and nothing counted.
 * Returns: 1, or 0 (logged). */
int PRESPsReaderGroup_beginAccess(PRESPsReaderGroup *group, int *failReason, REDAWorker *worker);
/* Closes one level; the last one unregisters the thread's iterator.
 * Returns: 1; 0 with PRES_RETCODE_NO_ACCESS when this thread has no level
 * open; 0 (logged) on other failures. */
int PRESPsReaderGroup_endAccess(PRESPsReaderGroup *group, int *failReason, REDAWorker *worker);
/* Posts, due at once on the facade's event generator, the event whose
 * listener delivers the pending data-available notices of the group's
 * readers on the event thread (one event per call, none coalesced). No
 * record is opened. Returns: 1, or 0 (logged "!add event"). */
int PRESPsReaderGroup_notifyPsReaders(PRESPsReaderGroup *group, REDAWorker *worker);

/* Counts one more suspension of the publisher's publications; writing and
 * sending are not changed. Returns: 1, or 0 (logged). */
int PRESPsWriterGroup_suspendPublications(PRESPsWriterGroup *group, int *failReason,
                                          REDAWorker *worker);
/* Counts one suspension down. Returns: 1; 0 with PRES_RETCODE_NOT_SUSPENDED
 * (not logged) when none is counted; 0 (logged) on other failures. */
int PRESPsWriterGroup_resumePublications(PRESPsWriterGroup *group, int *failReason,
                                         REDAWorker *worker);
/* Returns: PRES_STATUS_DATA_ON_READERS while the enabled subscriber's
 * data-on-readers notice is pending, else 0 (also after a logged road
 * failure); nothing is reset. */
PRESStatusMask PRESPsReaderGroup_getStatusChange(PRESPsReaderGroup *group, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Destroying local endpoints (PsServiceLocalEndpointDestroy.cpp) */

/* The destroyLocalEndpoint slot: endpoint is a PRESPsWriter (low six bits
 * of the kind octet 2, 3) or PRESPsReader (4, 7, 60, 61); group is not
 * read (the endpoint names its own). With authentication on, the
 * endpoint's parked matches go first, before any lock, whatever follows.
 * Then, under the service's table area, the group's and the endpoint's
 * records are found through the destruction cursors and the teardown
 * (PRESPsService_destroyLocalEndpointWithCursor) runs. *failReason (may
 * be NULL) is PRES_RETCODE_ERROR on entry and stays so on success (the
 * caller sets OK); the teardown's refusals store theirs. Threads: an
 * application thread. Returns: 1 (the record is gone and the handle must
 * not be used again), or 0 (logged; a refusal leaves the endpoint working:
 * a group in state 3, a record that is gone, attached conditions or
 * topic queries, loans). */
int PRESPsService_destroyLocalEndpoint(PRESService *service, int *failReason, PRESGroup *group,
                                       PRESLocalEndpoint *endpoint, REDAWorker *worker);

/* Tears down the writer (kind 2) or reader (kind 1) endpointCursor stands
 * on, in groupRW's group: refuses a reader with read or query conditions
 * or topic queries (PRES_RETCODE_INCONSISTENT_STATE) or loans out
 * (PRES_RETCODE_PRECONDITION_NOT_MET), and a handle in state 2 or 3;
 * otherwise marks it being destroyed, removes its matches, takes a reader
 * off its content-filtered topic, releases what enabling made
 * (registrations, history or queue), tells the local
 * endpoint configuration listener, gives back the record's buffers,
 * status condition and partition reference, removes the record and
 * lowers the topic's, the flow controller's, the group's and the user
 * counts. Requires: the service's table area held, the endpoint table
 * locked, neither record open. Returns: 1, or 0 (logged). */
int PRESPsService_destroyLocalEndpointWithCursor(PRESPsService *service, int *failReason,
                                                 int32_t kind, void *groupRW,
                                                 REDACursor *endpointCursor, REDAWorker *worker);
/* Logged when a reader being destroyed cannot be taken off its
 * content-filtered topic. */
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_CONTENTFILTER_DISASSOCIATION_FAILURE;

/* Destroys every writer (kind 2) or reader (kind 1) of the group whose
 * record groupRW is (any other kind: nothing, 1): the endpoints in the
 * group's key run, each reader's read and query conditions first, then
 * the endpoint (PRESPsService_destroyLocalEndpointWithCursor). A failure
 * is logged ("read conditions", "local writer", "local reader"), its
 * reason stored in *failReason (may be NULL) and the walk goes on; a
 * reader with topic queries or loans stays. Requires: the service's
 * table area held, the group's record not open for modification.
 * Returns: 1 when every endpoint went, else 0. */
int PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(PRESPsService *service,
                                                           int *failReason, int32_t kind,
                                                           void *groupRW, REDAWorker *worker);

/* Removes the parked matches of the local endpoint localOid from its
 * pending table (the writer table for kinds 2 and 3, else the reader
 * table), each parked message given back to the token channel; none
 * without the table. A record without a key, an area that cannot be
 * opened or a failed removal ends the walk (logged). *failReason (may be
 * NULL): PRES_RETCODE_OK, or PRES_RETCODE_ERROR when the walk failed. */
void PRESPsService_removeLocalEndpointPendingMatches(PRESPsService *service, uint32_t localOid,
                                                     int *failReason, REDAWorker *worker);


/* ------------------------------------------------------------------------
 * Destroying groups (PsServiceGroupDestroy.cpp). Each runs with the
 * service's table area held: the slot enters it, the others require it. */

/* The listener mask of a group or endpoint being destroyed, with no
 * listener: a status it still changes stops at it and reaches neither its
 * group's nor the participant's listener. */
constexpr PRESStatusMask PRES_PS_SERVICE_DESTROYED_LISTENER_MASK = 0x1EEFFF;

/* The destroyGroup slot: group is a PRESPsWriterGroup (kind octet's low
 * nibble 8) or PRESPsReaderGroup (9, or the octet 0x3E); another kind is
 * a precondition failure. *failReason (may be NULL) is PRES_RETCODE_ERROR
 * on entry and stays so on success (the caller sets OK). Threads: an
 * application thread. Returns: 1 (the record is gone and the handle must
 * not be used again), or 0 (logged): the record is gone already ("!goto
 * WR %s"), or PRESPsService_destroyGroupWithCursor refused. */
int PRESPsService_destroyGroup(PRESService *service, int *failReason, PRESGroup *group,
                               REDAWorker *worker);

/* Destroys the publisher (groupKind 2) or subscriber (1) whose record
 * groupRecord the cursor (its table locked) has open for modification;
 * the modification is ended on return. Refused with nothing changed: a
 * group with endpoints left (PRES_RETCODE_PRECONDITION_NOT_MET, "no local
 * endpoint in group") and one in state 3 ("%s already destroyed").
 * Otherwise a publisher's batch-flush and topic-query threads are
 * released (10 s each; a failure is logged and the destruction goes on),
 * the listener reset (none, mask 0x1EEFFF), a subscriber's shared virtual
 * writer list deleted, what creation took given back (buffers, status
 * condition, partition reference, ODBC connection group, sample-iterator
 * registration, the user count), the handle set to state 3 and the record
 * removed. Returns: 1, or 0 (logged). */
int PRESPsService_destroyGroupWithCursor(PRESPsService *service, int *failReason,
                                         int32_t groupKind, REDACursor *cursor, void *groupRecord,
                                         REDAWorker *worker);

/* The destroyAllLocalEndpointsInGroup slot: every writer of a publisher
 * or reader of a subscriber (kinds as for destroyGroup) goes, as
 * PRESPsService_destroyAllLocalEndpointsInGroupWithCursor does, under the
 * service's table area; the group stays. *failReason (may be NULL) is
 * PRES_RETCODE_ERROR on entry, else the reason of an endpoint that
 * stayed. Threads: an application thread. Returns: 1, or 0 (logged). */
int PRESPsService_destroyAllLocalEndpointsInGroup(PRESService *service, int *failReason,
                                                  PRESGroup *group, REDAWorker *worker);

/* Stops and finalizes one event thread of the publisher whose record
 * *groupRecord the cursor has open: a thread never started succeeds at
 * once; while it stops, the handle reads state 3 and the record's area is
 * left; then the record is opened again (*groupRecord the new area, NULL
 * when it could not be: "!get group") and the state put back. Returns: 1,
 * or 0 (logged "wait for shutdown" after timeout, or the finalize's
 * failure). */
int PRESPsService_releaseWriterGroupEventThread(REDACursor *cursor,
                                                PRESPsServiceWriterGroupRW **groupRecord,
                                                PRESEventThread *thread, const JIXNtpTime *timeout,
                                                REDAWorker *worker);

#endif
