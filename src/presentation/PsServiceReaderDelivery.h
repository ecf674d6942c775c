/* PsServiceReaderDelivery: what the publication and subscription service
 * does with what the reader-side reliability services report about a
 * matched remote writer channel: new samples, committable and lost
 * samples, the room left and virtual heartbeats (the reader sample
 * listener), and the notification of the reader's conditions, statuses
 * and listeners that follows every change of a reader queue.
 *
 * Files: PsServiceReaderNotify.cpp (the notification, at the bottom),
 * PsServiceReaderSampleListener.cpp (the match frame, reactivation, the
 * historical-data bookkeeping, new data), PsServiceReaderSampleListenerCommit.cpp
 * (commit, lost data, free count, virtual heartbeat),
 * PsServiceReaderSampleListenerInlineQos.cpp (the inline-QoS reader),
 * PsServiceReaderSampleListenerAnon.cpp (new data of unmatched writers).
 *
 * Layer: presentation. Threads: the listener bodies run on the receive
 * thread of the reliability service that calls them, with its worker.
 * Opening the match and reader records enters the reader's subscriber
 * area, which stays held until the callback returns; the records'
 * modification marks are given up before the queues and the application's
 * listeners run, so a listener may read or take from the reader on the
 * same thread. Ownership: nothing is allocated; the committal infos are
 * the queues'.
 *
 * The reliability services hand the remote writer's read-only area, which
 * begins with the 32-octet reference given when the writer was asserted:
 * its first member is the match record's weak reference. */
#ifndef PRESENTATION_PSSERVICEREADERDELIVERY_H
#define PRESENTATION_PSSERVICEREADERDELIVERY_H

#include "presentation/CstReaderCollator.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/PsServicePartition.h"

#include <cstdint>

struct PRESWorkerStat;

/* The reader-record cursor slot of reader delivery (receive and event
 * threads): apart from the slots the endpoint operations take, so that a
 * listener may read, take or get a status on the same worker. */
constexpr int PRES_PS_SERVICE_READER_DELIVERY_SLOT = 6;

/* The free count without a limit, and a lost count that did not fit. */
constexpr int32_t PRES_PS_SERVICE_FREE_COUNT_UNLIMITED = 0x7fffffff;
constexpr int32_t PRES_PS_SERVICE_LOST_COUNT_SATURATED = 0x7fffffff;
/* The participant's volatile secure message reader: given no crypto
 * handle for the payload. */
constexpr uint32_t PRES_PS_SERVICE_SECURE_VOLATILE_READER_OID = 0xff0202c4;

/* The remote-writer-active notice of a reader (slot 7 of the reader,
 * subscriber and participant listener records). */
constexpr PRESStatusMask PRES_STATUS_REMOTE_WRITER_ACTIVE = 0x1000;
/* Signature of slot 7 for that notice: the remote writer's GUID with its
 * channel's object id. */
typedef void (*PRESPsReaderListener_onRemoteWriterActiveFunction)(PRESPsReaderListener *listener,
                                                                 PRESPsReader *reader,
                                                                 const MIGRtpsGuid *writer,
                                                                 REDAWorker *worker);

/* Where the reader liveliness event finds its two periods and its
 * generation among the service's liveliness timing (the smaller period
 * reschedules; the generation is the one current for reader events). */
constexpr int PRES_PS_SERVICE_READER_LIVELINESS_PERIOD_FIRST = 3;
constexpr int PRES_PS_SERVICE_READER_LIVELINESS_PERIOD_SECOND = 4;
constexpr int PRES_PS_SERVICE_READER_LIVELINESS_GENERATION = 1;

/* Log records of reader delivery. */
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_SECURITY_INFO_xxxxxxxxs;
/* PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss: linking's (PsServiceLink.h). */
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_LIVELINESS_EVENT_s;

/* ========================================================================
 * The reader sample listener (the service's readerSampleListener slots) */

/* A new sample of a matched writer channel: delivered to every remote
 * writer queue of the match, in order, each followed by the notification.
 * Refused, before any queue sees it, when the statistics record cannot be
 * had, the match, the writer or the reader cannot be opened, the writer's
 * key material is missing, the writer is not ready (silently), the channel
 * index is not below the writer's channel count, the pair is not matched
 * (the writer's highest sequence number and reception time still move) or
 * the reader is destroyed. Returns: 1 when every queue accepted it; 0. */
int PRESPsService_readerSampleListenerOnNewData(const COMMENDReaderSampleListener *listener,
                                                COMMENDBitmap *dataReceived,
                                                const REDASequenceNumber *nextRelevantSn,
                                                MIGGeneratorSample *sample, int reservedCount,
                                                const JIXNtpTime *now,
                                                const void *remoteWriterRO, REDAWorker *worker);
/* A new sample of a writer the reader has no match for, from the
 * anonymous reader service (PsServiceReaderSampleListenerAnon.cpp):
 * readerReference begins with the local reader's weak reference. The
 * sample goes straight into the reader's own queue and the reader is
 * notified as for matched data; the sequence-number arguments and the
 * reserved count are not used. Refused when the reader cannot be opened or
 * is not enabled (logged); a sample the queue refuses counts one lost.
 * Returns: the queue's result, 1 accepted or 0. */
int PRESPsService_readerSampleListenerOnNewDataAnon(const COMMENDReaderSampleListener *listener,
                                                    COMMENDBitmap *dataReceived,
                                                    const REDASequenceNumber *nextRelevantSn,
                                                    MIGGeneratorSample *sample, int reservedCount,
                                                    const JIXNtpTime *now,
                                                    const void *readerReference,
                                                    REDAWorker *worker);
/* Samples up to the bitmap's lead are committable: each queue commits and
 * the reader is notified. A not-matched pair ends silently. */
void PRESPsService_readerSampleListenerOnCommitData(const COMMENDReaderSampleListener *listener,
                                                    COMMENDBitmap *dataReceived, int reservedCount,
                                                    const JIXNtpTime *now,
                                                    const void *remoteWriterRO, REDAWorker *worker);
/* lostCount samples below the bitmap's lead are lost (-1: more than fit,
 * counted 0x7fffffff): each queue drops them and counts them lost, reason 1
 * unless it gives one; the sums saturate at 0x7fffffff. */
void PRESPsService_readerSampleListenerOnLostData(const COMMENDReaderSampleListener *listener,
                                                  COMMENDBitmap *dataReceived, int reservedCount,
                                                  const JIXNtpTime *now, int lostCount,
                                                  const void *remoteWriterRO, REDAWorker *worker);
/* Returns: the smallest room of the match's queues for this writer;
 * 0x7fffffff without a queue; 0 on any failure. */
uint32_t PRESPsService_readerSampleListenerOnGetFreeCount(
    const COMMENDReaderSampleListener *listener, const void *remoteWriterRO, REDAWorker *worker);
/* A virtual heartbeat's writer information for each queue (no
 * historical-data bookkeeping). */
void PRESPsService_readerSampleListenerOnHbVirtual(const COMMENDReaderSampleListener *listener,
                                                   MIGRtpsWriterInfoList *writerInfo,
                                                   const JIXNtpTime *now,
                                                   const void *remoteWriterRO, REDAWorker *worker);

/* Installs the bodies of this module: the reader sample listener's, the
 * anonymous reader sample listener's, the remote-writer-active slot of the
 * reader activity listener, the reader liveliness, availability and
 * retry-commit events' listeners, and the retry-commit listener a loan
 * return or a prune that made room posts to (readerRetryCommitListener). */
void PRESPsService_installReaderDelivery(PRESPsService *service);

/* ========================================================================
 * Reader liveliness (PsServiceReaderActivity.cpp) */

/* The reader liveliness check: every compatible, matched match of a
 * service mask other than 0 whose writer is ready (an active match of an
 * infinite lease skipped) becomes active when the writer's elapsed time
 * since its last sign of life (by its liveliness kind) is not above its
 * lease, else inactive; the reader hears BECAME_ACTIVE or BECAME_INACTIVE
 * when its pair's first channel turns active or its last inactive and the
 * pair was reported. storage: the generation (int32) current when posted.
 * Returns: 1 with *newTime now + the smaller reader period (the second on
 * a tie, saturating at infinite) and *newSnooze the event's while the
 * generation is current; 0 otherwise or after a failure (logged). */
int PRESPsService_onReaderLivelinessEvent(const JIXEventGeneratorListener *listener,
                                          JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                          const JIXNtpTime *now, const JIXNtpTime *time,
                                          const JIXNtpTime *snooze, const void *storage,
                                          REDAWorker *worker);
/* The writer showed activity: an inactive match becomes active (reported
 * as new data does), the writer's last reception time becomes now, and the
 * reader gets the 0x1000 notice with the match's GUID. */
void PRESPsService_readerActivityListenerOnRemoteWriterActive(
    const COMMENDReaderActivityListener *listener, const void *activityReference,
    REDAWorker *worker);
/* Delivers the 0x1000 notice by the cascade (reader, subscriber copy,
 * participant but for builtin topic readers; a level asking without a
 * record ends it), then pulses the reader's status condition with it when
 * a listener took it, else sets it. Requires: the reader's area held. */
void PRESPsService_deliverRemoteWriterActive(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                             const MIGRtpsGuid *writer, REDAWorker *worker);

/* ========================================================================
 * Shared steps (PsServiceReaderSampleListener.cpp) */

/* The records one reader callback holds: the match (its cursor slot 0),
 * the pair's primary record when it is another (slot 1, opened on demand),
 * the local reader; and what reactivation found. */
struct PRESPsServiceReaderMatchFrame {
    PRESPsService *service;
    const char *context;
    REDACursor *matchCursor;
    REDACursor *pairCursor;
    REDACursor *readerCursor;
    const PRESPsServiceMatchKey *key;
    const PRESPsServiceMatchingRO *ro;
    PRESPsServiceMatchingRW *match;
    PRESPsServiceMatchingRW *pair; /* NULL: the match is its pair's primary */
    PRESPsServiceReaderRW *reader;
    int becameActive; /* the pair's first active channel */
    int reactivated;  /* this channel turned active again */
    int reported;     /* the pair was reported to the reader */
    REDAExclusiveArea *held[2]; /* the match's and reader's areas, held once released */
    REDAWorker *worker;         /* the callback's */
};

/* Ends the cursor's open modification (publishing it, so that a listener
 * on this worker may open the record again) while keeping the record's
 * area entered. Returns: the area to leave with
 * PRESPsService_leaveHeldArea, or NULL (logged) when it could not be kept. */
REDAExclusiveArea *PRESPsService_releaseKeepingArea(REDACursor *cursor, const char *context,
                                                    REDAWorker *worker);
/* Leaves an area kept by PRESPsService_releaseKeepingArea (NULL ignored;
 * a failure logged). */
void PRESPsService_leaveHeldArea(REDAExclusiveArea *area, const char *context, REDAWorker *worker);

/* Opens the match named by the reliability service's reference for
 * modification. Returns: 1, or 0 (logged; nothing held). */
int PRESPsService_openReaderMatchFrame(PRESPsServiceReaderMatchFrame *frame,
                                       PRESPsService *service, const void *remoteWriterRO,
                                       const char *context, REDAWorker *worker);
/* Opens the match's local reader for modification. Returns: 1; 0 (logged
 * "!goto WR", "!get" or "already destroyed" for a reader not enabled). */
int PRESPsService_openReaderOfMatchFrame(PRESPsServiceReaderMatchFrame *frame, REDAWorker *worker);
/* Returns: the record of the pair's primary match (its first channel,
 * firstChannel 1; the match itself on channel 0), or NULL (logged). */
PRESPsServiceMatchingRW *PRESPsService_pairRecordOfMatchFrame(PRESPsServiceReaderMatchFrame *frame,
                                                              REDAWorker *worker);
/* An inactive match becomes active: its queues activated, the writer's
 * and the pair's active channel counts raised, reactivated set, and
 * becameActive and reported noted from the pair. writer: the open remote
 * writer. Returns: 1 (also for a match that is not inactive), or 0
 * (logged) when the pair's record cannot be opened, nothing changed. */
int PRESPsService_reactivateMatchFrame(PRESPsServiceReaderMatchFrame *frame,
                                       PRESPsServiceRemoteWriterRW *writer, REDAWorker *worker);
/* The same, opening the remote writer only when the match is inactive.
 * Returns: 0 when it or the pair's record could not be opened (logged). */
int PRESPsService_reactivateMatchFrameOpeningWriter(PRESPsServiceReaderMatchFrame *frame,
                                                    REDAWorker *worker);
/* Gives up the marks of the match and reader (the areas stay), closes the
 * pair's record, then reports BECAME_ACTIVE when the pair became active
 * and was reported. */
void PRESPsService_releaseMatchFrame(PRESPsServiceReaderMatchFrame *frame, REDAWorker *worker);
/* Finishes every cursor the frame holds. */
void PRESPsService_closeReaderMatchFrame(PRESPsServiceReaderMatchFrame *frame);
/* Returns: the external clock's now when the facade's external clock is
 * another than its internal one, else *now. */
JIXNtpTime PRESPsService_receptionTimestamp(const PRESPsService *service, const JIXNtpTime *now);
/* Returns: whether the match's channel still waits for historical data:
 * its end unknown (all ones) or the commit position not above it. */
bool PRESPsService_waitsForHistoricalData(const PRESPsServiceMatchingRW *match);
/* Sets the match's commit position to the next committable number of its
 * own queue's remote writer queue (its main queue), when it has one. */
void PRESPsService_refreshCommitPosition(PRESPsServiceMatchingRW *match, bool keyless);
/* The historical-data bookkeeping after a queue's notification;
 * reactivated: the frame turned the match active again, so a channel still
 * waiting for its historical data is counted again.
 * Returns: 0 when the historical-data semaphore could not be given
 * (logged). */
int PRESPsService_keepHistoricalData(PRESPsServiceReaderMatchFrame *frame, int reactivated);
/* What one queue operation reports, in the committal info's words. */
struct PRESPsServiceQueueResults {
    int available;
    int32_t lost, lostReason, rejected, rejectedReason;
    PRESCstReaderCollatorKeyHash rejectedKey; /* keyed queues only; length 16 */
    PRESReadConditionStateMask readConditionState;
    PRESReaderQueueQueryConditionState queryState;
};
/* Zeroes results with the rejected key's length 16 (the query states'
 * slots only through their mask: a slot's state counts where its bit is
 * set, and only those slots are copied). */
void PRESPsServiceQueueResults_clear(PRESPsServiceQueueResults *results);
/* Copies results into info (available into its data-available word). */
void PRESPsServiceQueueResults_toCommittalInfo(const PRESPsServiceQueueResults *results,
                                               PRESReaderQueueComittalInfo *info);
/* Returns: the committal info of the queue that owns remoteWriterQueue,
 * with *listOut that queue's committal info list. */
PRESReaderQueueComittalInfo *PRESPsService_committalInfoOf(void *remoteWriterQueue, bool keyless,
                                                           REDAInlineList **listOut);
/* The remote writer queues of a reader-side match, as linking keeps them
 * (match->remoteWriterQueues, PsServiceLink.h): walk the nodes from
 * REDAInlineList_getFirst by their next link (a node appended during the
 * walk is reached too). Returns: the remote writer queue a node of that
 * list belongs to (PRESPsReaderQueueRemoteWriterQueue when keyless, else
 * PRESCstReaderCollatorRemoteWriterQueue). */
void *PRESPsService_remoteWriterQueueOfNode(REDAInlineListNode *node, bool keyless);
/* Returns: the remote writer queue of the reader's own queue (the match's
 * keyless or keyed main queue), or NULL when the match has none (a channel
 * beyond the writer's locator filters feeds only topic queries). */
void *PRESPsService_mainRemoteWriterQueue(const PRESPsServiceMatchingRW *match, bool keyless);
/* Links the queue's info of the match's remote writer queue
 * remoteWriterQueue into its list when unlinked and notifies the list. */
void PRESPsService_notifyQueueOfMatchFrame(PRESPsServiceReaderMatchFrame *frame,
                                           void *remoteWriterQueue, PRESWorkerStat *stat,
                                           const JIXNtpTime *now,
                                           const JIXNtpTime *receptionTimestamp,
                                           REDAWorker *worker);

/* Activates every remote writer queue of match in its reader queue (by the
 * reader's entity kind). */
void PRESPsService_activateMatchingRemoteWriterQueues(PRESPsService *service,
                                                      uint32_t readerObjectId,
                                                      PRESPsServiceMatchingRW *match);
/* Makes every remote writer queue of match, just obtained for a channel
 * that starts inactive (its writer judged not alive), inactive in its
 * reader queue without a notice (PRESPsReaderQueue_startRemoteWriterQueueInactive,
 * PRESCstReaderCollator_startRemoteWriterQueueInactive); the match's next
 * activation activates them as any other. */
void PRESPsService_startMatchingRemoteWriterQueuesInactive(uint32_t readerObjectId,
                                                           PRESPsServiceMatchingRW *match);

/* The inline-QoS record of PRESPsService_readerDeserializeInlineQos. */
struct PRESPsServiceInlineQos {
    int32_t ownershipStrength;
    JIXNtpTime deadline;
    JIXNtpTime lifespan;
    JIXNtpTime latencyBudget;
    REDAWeakReference partition; /* in "pres partition"; {NULL, -1, 0}: none */
};
/* Partition names longer than this (joined with commas) are not taken. */
constexpr int PRES_PS_SERVICE_INLINE_PARTITION_MAX = 256;

/* Reads the sample's inline QoS (peer's byte order from the sample's E
 * flag) into qos, setting in *changeFlags the PRES_INLINE_QOS_FLAG_* bits
 * of what it read: ownership strength, deadline, latency budget, lifespan
 * and partition (registered in "pres partition"; one empty name clears
 * the reference). Nine policies are skipped silently, other ids with a
 * warning. Every parameter must end inside the list, every value fit its
 * length and every string end inside its value. A later PARTITION of the
 * list replaces an earlier one, whose registration is given back; a
 * malformed list keeps none (reference cleared, flag off).
 * Returns: 1, also without inline QoS; 0 when malformed (logged). */
int PRESPsService_readerDeserializeInlineQos(PRESPsService *service, uint32_t *changeFlags,
                                             const MIGGeneratorSample *sample,
                                             PRESPsServiceInlineQos *qos, REDAWorker *worker);

/* ========================================================================
 * Notification (PsServiceReaderNotify.cpp) */

/* Brings the readers of every committal info of list up to date, head
 * first: conditions (computed, woken last), DATA_ON_READERS or
 * DATA_AVAILABLE (not gated by the pending flags), SAMPLE_REJECTED (with
 * reportRejections), SAMPLE_LOST; a keyed reader whose info made samples
 * available retries its committal and is handled again; the walk restarts
 * at the head until the list is empty (a listener may add infos). keyed
 * names the kind of the list owner's queue; each info is handled as the
 * kind it names (a list shared by both kinds holds infos of either). stat
 * (or NULL), the calling worker's, receives the internal clock's time
 * before and after the data-available listeners while statistics are on.
 * Requires: the readers' subscriber area held, their marks released.
 * Returns: 1; the list is left empty. */
int PRESPsService_readerNotifyOfReaderQueueChanges(PRESPsService *service, REDAInlineList *list,
                                                   int keyed, PRESWorkerStat *stat,
                                                   const JIXNtpTime *now,
                                                   const JIXNtpTime *receptionTime,
                                                   int reportRejections, int ownQueue,
                                                   REDAWorker *worker);

/* The first listener level of the reader whose mask has bit: the
 * reader's, the subscriber's copy, the participant's (not for builtin
 * topic readers). Returns: true with *listenerOut that level's record
 * (NULL: none, the notice is not taken); false when no level asks. */
bool PRESPsService_readerLevelAsking(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                     PRESStatusMask bit, PRESPsReaderListener **listenerOut);

/* Delivers the pending data-available notices of the enabled readers of
 * the subscriber group, inside its area: per pending reader the first
 * level whose mask has data available (reader, subscriber, participant but
 * for builtin topic readers) decides; its listener, when there is one,
 * takes it and clears the reader's and the subscriber's pending flags;
 * the reader's 0x80 and the subscriber's 0x4 triggers are reset in every
 * case. A subscriber gone or not enabled is logged at local-status level.
 * Returns: 0 only when a record or the area could not be opened, entered
 * or left (logged). */
int PRESPsService_notifyPsReaders(PRESPsService *service, const REDAWeakReference *group,
                                  REDAWorker *worker);

/* The service's topic-data change operation (the participant calls it,
 * its table area held, after it stored a topic's new topic data): the
 * topic and type names of the topic-type pair topic are copied (at most
 * 255 characters each) and every enabled local writer and reader of the
 * pair is announced again with them through
 * PRESPsService_notifyOfTopicDataChangeWithStrings (PsServiceGroupChange.h),
 * whose property reads the new data from the topic's record; topicData is
 * the participant's copy of it and is passed on.
 * Returns: 1, or 0 when the names cannot be copied (logged
 * "!getType/TopicName") or the walk cannot start (logged). */
int PRESPsService_notifyOfTopicDataChange(PRESPsService *service, const REDAWeakReference *topic,
                                          const PRESSequenceOctet *topicData, REDAWorker *worker);

/* ========================================================================
 * Availability timeouts and the retry of committal (PsServiceReaderTimers.cpp) */

/* The storage of the availability events: what names the list, each
 * field in a 64-bit slot after the reference (one layout on 32 and 64
 * bits). */
constexpr int64_t PRES_PS_SERVICE_AVAILABILITY_SUBSCRIBER = 1;
struct PRESPsServiceAvailabilityEventStorage {
    REDAWeakReference reference;    /* "pres psReader", or "pres psReaderGroup" */
    alignas(8) int64_t entityClass; /* PRES_PS_SERVICE_AVAILABILITY_SUBSCRIBER: a subscriber */
    alignas(8) int64_t keyed;       /* a subscriber's readers: 1 keyed, else keyless */
    alignas(8) int64_t timeoutKind; /* writer timeouts: non-zero endpoint, 0 initial data */
};

/* Returns: the external clock's time (the internal clock's without a
 * facade), read even when it is the internal one. */
JIXNtpTime PRESPsService_externalNow(const PRESPsService *service);

/* The first virtual sample of the list, while its deadline (entry + the
 * data availability timeout, saturating) is not after now, is committable
 * now and leaves the list; its virtual writer is committed and notified
 * when both its waits are over. Returns: 1 with *newTime the next
 * sample's deadline (*newSnooze 0), or 0 when none waits or the list
 * cannot be reached (logged, a subscriber being deleted silently). */
int PRESPsService_onDataAvailabilityTimeoutListener(const JIXEventGeneratorListener *listener,
                                                    JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                    const JIXNtpTime *now, const JIXNtpTime *time,
                                                    const JIXNtpTime *snooze, const void *storage,
                                                    REDAWorker *worker);
/* The first virtual writer of the endpoint-availability list (timeoutKind
 * non-zero: both its waits end) or of the initial-data list (its initial
 * data wait ends), when expired, is committed and notified: one per run.
 * Returns: 1 with the next head's deadline (past ones rerun at once), or
 * 0 when none waits. */
int PRESPsService_onVirtualWriterAvailabilityTimeoutListener(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);
/* The initial-data and endpoint availability events' handlers: the one
 * above, whose storage's timeout kind decides. */
inline constexpr auto *PRESPsService_onInitialDataAvailabilityTimeoutListener =
    &PRESPsService_onVirtualWriterAvailabilityTimeoutListener;
inline constexpr auto *PRESPsService_onEndpointAvailabilityTimeoutListener =
    &PRESPsService_onVirtualWriterAvailabilityTimeoutListener;
/* The retry of committal a loan return, or a prune that made room for a
 * refused sample (the clean-up's, a read's lending nothing, the
 * subscriber's walk by sample state), posts (storage: the reader's
 * reference in 16 octets, then the topic query's GUID, zero for the
 * reader's own queue). A keyed queue with its retry flag set commits again
 * every active match's remote writer queue whose flag is set (everything,
 * reserved -1), then what its stopped virtual writers hold (a queue that
 * waits for availability keeps a refused copy there), and notifies; the
 * queue's flag is cleared unless a commit was refused again by the
 * samples-per-instance limit (reason 3). A
 * keyless reader does nothing; a topic query gone logs a warning.
 * Returns: 0 (runs once). */
int PRESPsService_onReaderRetryCommitEvent(const JIXEventGeneratorListener *listener,
                                           JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                           const JIXNtpTime *now, const JIXNtpTime *time,
                                           const JIXNtpTime *snooze, const void *storage,
                                           REDAWorker *worker);

#endif /* PRESENTATION_PSSERVICEREADERDELIVERY_H */
