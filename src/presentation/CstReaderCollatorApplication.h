/* PRESCstReaderCollator, the application's side: read, take and their
 * loans, the samples produced locally (discovery's builtin-topic samples,
 * anonymous writers' samples) and application acknowledgment with its
 * APP_ACK records. Part of the queue's interface (CstReaderCollator.h
 * includes it).
 * Layer: presentation. Threads: as the queue: the caller's thread with
 * the subscriber's exclusive area held.
 * Ownership: lent samples and infos stay the queue's until their loan is
 * finished; the rest as each declaration says. */
#ifndef PRESENTATION_CSTREADERCOLLATORAPPLICATION_H
#define PRESENTATION_CSTREADERCOLLATORAPPLICATION_H

#include "presentation/CstReaderCollator.h"

/* ------------------------------------------------------------------------
 * Reading, taking and loans
 *
 * A read lends samples: it appends their data pointers and infos (from
 * "infoPool") at *dataCount / *infoCount of the arrays (a NULL array is
 * taken from "ptrArrayPool" and counts from 0; it goes back when nothing
 * was added). A read makes its samples READ; a take also removes them from
 * their entries, and they live until their last loan returns through
 * PRESCstReaderCollator_finish. Every info lent refers to this queue (its
 * queue word is the keyed queue's address), so one array may collect the
 * infos of several queues; each queue's finish gives back its own.
 * Masks are bit sets of the states (-1: all). querySlot -1 reads without a
 * query-condition slot. The info budgets (infoLimit for samples with data,
 * loanedInfoLimit for not-alive samples; -1 unlimited) bound the infos
 * lent at once.
 * Walk orders: reception order (the polled entries, or a slot's matching
 * queue in ordered mode) under ordered access with a scope other than
 * instance when no handle (or a slot) is given, and for a single polled
 * sample without a slot; else instance order (instancesWithSamples, or the
 * keyed list's order with instanceOrderByKeyHash; a slot's instances in
 * per-instance mode). A handle reads only its instance. Group and
 * highest-offered scope read this queue in reception order (no group
 * sample list is built, so there is no ordering across readers yet).
 * Not built yet: index conditions (no index manager for this queue; a read
 * given one fails with "!precondition"), and the acknowledgment and
 * durable-state steps of finish (no virtual writer list: finish under
 * application acknowledgment logs "!precondition" and returns the loans). */

/* Results of PRESCstReaderCollator_readOrTake: failReason PRES_RETCODE_OK,
 * or PRES_RETCODE_OUT_OF_RESOURCES when infos ran out (the samples lent so
 * far are returned, success). instanceFailReason (may be NULL) receives
 * PRES_RETCODE_ERROR on entry, PRES_RETCODE_BAD_PARAMETER for an unknown
 * handle ("no such instance"), PRES_RETCODE_NOT_FOUND for a slot whose
 * counts and queue disagree. nextHandleOut (next-instance mode) receives
 * the handle of the instance read (the nil handle when none was, or with a
 * slot). Ranks are computed over the infos this call added; an info of the
 * instance's current generation makes a NEW instance NOT_NEW.
 * readConditionStateOut (may be NULL) is always written.
 * Returns: 1 on success, 0 (logged) on failure, with the arrays the call
 * took given back. Requires: the subscriber's exclusive area. */
int PRESCstReaderCollator_readOrTake(
    PRESCstReaderCollator *queue, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
    int32_t maxSamples, const PRESInstanceHandle *handle, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask, int32_t querySlot,
    const PRESReaderQueueIndexCondition *indexCondition,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, PRESInstanceHandle *nextHandleOut,
    int nextInstanceMode, int take, void *worker);

/* readOrTake without a handle (take 0 and 1). */
int PRESCstReaderCollator_read(PRESCstReaderCollator *queue, int32_t *failReason,
                               void ***dataArray, int32_t *dataCount,
                               PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                               int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                               int32_t instanceStateMask, int32_t querySlot,
                               const PRESReaderQueueIndexCondition *indexCondition,
                               PRESReadConditionStateMask *readConditionStateOut,
                               PRESReaderQueueQueryConditionState *queryConditionChanges,
                               void *worker);
int PRESCstReaderCollator_take(PRESCstReaderCollator *queue, int32_t *failReason,
                               void ***dataArray, int32_t *dataCount,
                               PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                               int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                               int32_t instanceStateMask, int32_t querySlot,
                               const PRESReaderQueueIndexCondition *indexCondition,
                               PRESReadConditionStateMask *readConditionStateOut,
                               PRESReaderQueueQueryConditionState *queryConditionChanges,
                               void *worker);

/* readOrTake of handle's instance (take 0 and 1). */
int PRESCstReaderCollator_readInstance(
    PRESCstReaderCollator *queue, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
    int32_t maxSamples, const PRESInstanceHandle *handle, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask, int32_t querySlot,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker);
int PRESCstReaderCollator_takeInstance(
    PRESCstReaderCollator *queue, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
    int32_t maxSamples, const PRESInstanceHandle *handle, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask, int32_t querySlot,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker);

/* Reads (takes) the instances after previousHandle in the keyed list's
 * order (bucket by bucket, each bucket in key-hash order; the nil handle
 * starts at the beginning) until one yields samples, infos run out, a read
 * fails, or no instance with entries is left. failReason may be NULL.
 * Returns: 1, or 0 when a read failed. */
int PRESCstReaderCollator_readNextInstance(
    PRESCstReaderCollator *queue, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESInstanceHandle *previousHandle, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask, int32_t querySlot, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker);
int PRESCstReaderCollator_takeNextInstance(
    PRESCstReaderCollator *queue, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESInstanceHandle *previousHandle, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask, int32_t querySlot, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker);

/* nextHandleOut = the handle of the first instance after handle (as
 * readNextInstance walks) that holds at least one entry, whatever its
 * states; the nil handle when none. Returns: its validity (0 for none). */
int PRESCstReaderCollator_getNextInstanceHandle(PRESCstReaderCollator *queue,
                                                PRESInstanceHandle *nextHandleOut,
                                                const PRESInstanceHandle *handle);

/* Compares two valid handles in the order readNextInstance walks: bucket
 * index first, then key-hash order within a bucket. Queues made with the
 * same instance hash bucket count share the order, so the next instance
 * over several of them is the one of their candidates that comes first by
 * it. Returns: 1 when left comes before right, else 0. */
int PRESCstReaderCollator_isInstanceHandleBefore(const PRESCstReaderCollator *queue,
                                                 const PRESInstanceHandle *left,
                                                 const PRESInstanceHandle *right);

/* Reads (takes) the next NOT_READ sample: its data copied with the type
 * plug-in's copy into destinationSample when it has data, its info up to
 * the extension area into destinationInfo; the loan is given back at once.
 * foundOut: 1 when a sample was found. Returns: 1, or 0 when the read
 * failed, infos ran out or the copy failed ("!%s" "copy"). */
int PRESCstReaderCollator_readOrTakeNextSample(
    PRESCstReaderCollator *queue, int *foundOut, void *destinationSample,
    PRESLoanedSampleInfo *destinationInfo, int take,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker);

/* Gives back the loans of this queue among the first count infos (others
 * are left alone; the slots given back are cleared in both arrays): a
 * sample whose entry expired meanwhile leaves the queue; a taken sample, or
 * one of a removed entry, is freed with its last loan (its instance
 * unregistered when that left it unused), an emptied removed entry with
 * it; the info budgets are raised again. Returns: the read-condition state
 * (also in readConditionStateOut, or NULL). Requires: the subscriber's
 * exclusive area. */
PRESReadConditionStateMask PRESCstReaderCollator_finish(
    PRESCstReaderCollator *queue, void **dataArray, int32_t dataCount,
    PRESLoanedSampleInfo **infoArray, int32_t count,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker);

/* Gives back, unread, the loans of a read that never reached the
 * application (a later queue of the same read failed, or the copy out of
 * the loan did): the infos of this queue among the first count (others are
 * left alone) go back with their samples as they were before that read
 * (NOT_READ where they were, their read records forgotten, their instances
 * NEW again where they were); nothing is acknowledged or recorded as
 * processed, unlike finish. A sample that left the queue since goes back
 * as finish gives it. The slots given back are cleared. Returns: the
 * read-condition state (also in readConditionStateOut, or NULL).
 * Requires: the subscriber's exclusive area. */
PRESReadConditionStateMask PRESCstReaderCollator_finishUnread(
    PRESCstReaderCollator *queue, void **dataArray, int32_t dataCount,
    PRESLoanedSampleInfo **infoArray, int32_t count,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker);

/* Takes a data array and then an info array from "ptrArrayPool". Returns:
 * 1, or 0 (a warning "!create %s", nothing kept). */
int PRESCstReaderCollator_getSampleArrays(PRESCstReaderCollator *queue,
                                          PRESLoanedSampleInfo ***infoArrayOut,
                                          void ***dataArrayOut);
/* Gives back each array that is not NULL and sets it to NULL. */
void PRESCstReaderCollator_returnSampleArrays(PRESCstReaderCollator *queue,
                                              PRESLoanedSampleInfo ***infoArray,
                                              void ***dataArray);

/* Fills the state and identity fields of infoOut from sample (for an
 * index), with the view and instance state of the sample's instance. */
void PRESCstReaderCollator_loanedSampleInfoFromSample(PRESLoanedSampleInfo *infoOut,
                                                      const PRESCstReaderCollatorSample *sample);

/* The "infoPool" buffer callbacks: the sample-info listener's initialize
 * (finalize) with the info and the listener's parameter, when it has one.
 * Initialize returns 1. */
int PRESCstReaderCollator_loanedSampleInfoInitialize(void *info, void *queue);
void PRESCstReaderCollator_loanedSampleInfoFinalize(void *info, void *queue);

/* ------------------------------------------------------------------------
 * Locally produced samples
 *
 * Discovery adds the samples of a builtin-topic reader itself, with its own
 * small committal; the samples of anonymous writers (delivered by the
 * anonymous reader service without a matched writer) are committed at once
 * through the receive path's committal of polled entries. */

/* Stores one plain DATA of an anonymous writer (receivedSample) as one
 * entry of strength 0x80000000 without a remote writer queue and commits it
 * at once (addCollatorEntryToPolled with no writer queue):
 * - no entry under the sample limit: rejectedCountOut 1, reason 2 (samples
 *   limit), the sample's key hash; warning "!create %s" "entry"; returns 0;
 * - inline QoS or data that cannot be stored: nothing counted; returns 0;
 * - a sample its data discard (the plug-in's drop): nothing stored;
 *   returns 1;
 * - a refused committal: rejectedCountOut 1 when it flagged one; "!add %s"
 *   "to polled"; the entry given back; returns 0;
 * - committed (kept or not): the committal's lost and rejected flags as
 *   counts of 1, dataAvailableOut as it reports; anonymousSamplesReceived
 *   becomes 1; returns 1.
 * A DATA_BATCH is refused ("!precondition", result 0). The sample's
 * sequence number is the DATA's, its virtual sequence number the original
 * writer's when the inline QoS gives one (else the DATA's). writerGuid, the
 * sender the message named (no writer queue knows it), is the entry's
 * writer, the publication handle read and take report; NULL leaves the
 * writer unknown (an invalid, zero handle).
 * dataAvailableOut, lostCountOut and rejectedCountOut are set to 0 first;
 * the reason and key hash outputs (each may be NULL) are written with a
 * count. readConditionStateOut (may be NULL) receives the read-condition
 * state; queryConditionStateOut (may be NULL) collects changed slots.
 * Requires: the reader's area (the anonymous reader service's receive
 * thread). */
int PRESCstReaderCollator_newAnonData(
    PRESCstReaderCollator *queue, int *dataAvailableOut, int32_t *lostCountOut,
    int32_t *lostReasonOut, int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, const MIGRtpsGuid *writerGuid,
    const MIGGeneratorSample *receivedSample, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut, void *worker);

/* Writes userSample into destination (an entry's user data). Returns:
 * nonzero on success. */
typedef int (*PRESCstReaderCollatorSerializeFunction)(void *destination, const void *userSample,
                                                      void *parameter);

/* Kinds of PRESCstReaderCollator_addSample. */
constexpr int32_t PRES_CST_READER_COLLATOR_ADD_DATA = 0;
constexpr int32_t PRES_CST_READER_COLLATOR_ADD_DISPOSE = 1;
constexpr int32_t PRES_CST_READER_COLLATOR_ADD_UNREGISTER = 2;

/* Adds a sample (kind 0, written by serialize), a dispose (1) or an
 * unregister (2) of keyHash's instance from writerIdentity (the entry's
 * writer and virtual writer), with sourceTimestamp (may be NULL):
 * - no entry under the sample limit: keep-last drops one sample of the
 *   instance and tries once more; refused: rejectedFlagOut 1, reason 2
 *   (samples limit), the key hash; returns 0;
 * - serialize failing ("!%s" "transform"): returns 0;
 * - the instance not created (a limit): lost and rejected flags 1, reasons
 *   2 (lost by instances limit) and 1 (rejected by instances limit), the
 *   key hash; returns 1;
 * - a dispose or unregister of an instance that is not ALIVE is ignored;
 * - under destination order by source timestamp, a sample not newer (or
 *   data without a timestamp) is dropped with lostFlagOut 1;
 * - data within the minimum separation of the instance's last is filtered
 *   (statistics counters 8 to 11);
 * - keep-last with historyDepth samples in the instance replaces its
 *   oldest; max_samples_per_instance refuses data (rejectedFlagOut 1,
 *   reason 3, the key hash; returns 0);
 * - data on an instance not ALIVE removes its not-alive sample, counts a
 *   new generation (disposed or no writers) and makes it NEW, ALIVE; a
 *   dispose (unregister) makes an ALIVE instance NOT_ALIVE_DISPOSED
 *   (NOT_ALIVE_NO_WRITERS) with the entry as its uncounted not-alive
 *   sample, then prunes it under the matching autopurge delay.
 * The entry is polled and counted in the read condition; dataAvailableOut
 * 1. An instance this call created is removed again when nothing became
 * available. The first three outputs are first set to 0;
 * readConditionStateOut (may be NULL) receives the read-condition state;
 * queryConditionStateOut (may be NULL) collects the slots whose state
 * changed. Returns: 1, or 0 as above. Requires: the reader's area. */
int PRESCstReaderCollator_addSample(
    PRESCstReaderCollator *queue, int32_t *dataAvailableOut, int32_t *lostFlagOut,
    int32_t *lostReasonOut, int32_t *rejectedFlagOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, PRESCstReaderCollatorSerializeFunction serialize,
    const void *userSample, void *serializeParameter, const MIGRtpsGuid *writerIdentity,
    const PRESCstReaderCollatorKeyHash *keyHash, const JIXNtpTime *sourceTimestamp, int32_t kind,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut, void *worker);

/* Application acknowledgment (acknowledgmentKind not 0). */

/* Acknowledges every sequence number the reads recorded (kinds 2 and 3),
 * with responseData (may be NULL). Returns: 1, or 0 (logged) without
 * acknowledgment or when the list fails. */
int PRESCstReaderCollator_acknowledgeAllReadSamples(PRESCstReaderCollator *queue,
                                                    const REDABuffer *responseData);

/* Acknowledges sn of virtualWriter (a virtual writer of the queue's
 * list), or of the virtual writer of virtualGuid when virtualWriter is
 * NULL, and forgets it as read; *changedOut (may be NULL) 1 when the
 * acknowledged intervals grew, which counts one toward the next APP_ACK.
 * persistNow 0 leaves the write of a persisting reader to the caller.
 * Returns: 1, or 0 (logged). */
int PRESCstReaderCollator_acknowledgeVirtualSample(
    PRESCstReaderCollator *queue, int *changedOut,
    struct PRESReaderQueueVirtualWriter *virtualWriter, const MIGRtpsGuid *virtualGuid,
    const REDASequenceNumber *sn, const REDABuffer *responseData, int persistNow);

/* Acknowledges [first, last] of virtualWriter, or of the virtual writer of
 * virtualGuid when virtualWriter is NULL, with responseData (may be NULL;
 * kept until now + appAckTimeOffset when the queue keeps responses).
 * When that grew the acknowledged intervals the numbers count toward the
 * next APP_ACK. Returns: 1, or 0 (logged). */
int PRESCstReaderCollator_acknowledgeVirtualSamples(
    PRESCstReaderCollator *queue, struct PRESReaderQueueVirtualWriter *virtualWriter,
    const MIGRtpsGuid *virtualGuid, const REDASequenceNumber *first, const REDASequenceNumber *last,
    const REDABuffer *responseData);

/* Counts n newly acknowledged SNs of virtualWriter toward an APP_ACK for
 * every remote writer queue (of a keyed queue, not committed on arrival)
 * of its physical writers: a count that reaches appAckRemoteWriterSetting
 * (n above it: the count becomes it) puts the queue on its owner's
 * ackedRemoteWriterQueues, restarts the count and makes the virtual
 * writer wait for a confirmation; the owner's listener is then told
 * (onSendAppAck). n 0xFFFFFFFF (a new physical writer) queues them
 * whatever the setting. */
void PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(
    PRESCstReaderCollator *queue, struct PRESReaderQueueVirtualWriter *virtualWriter, uint32_t n);

/* Applies the APP_ACK_CONF conf the remote writer writerGuid sent (now:
 * for the responses' expiry); what that promotes counts toward the next
 * APP_ACK. Returns: the list's result (0 without acknowledgment). */
int PRESCstReaderCollator_confirmAcknowledgement(PRESCstReaderCollator *queue,
                                                 const MIGRtpsGuid *writerGuid, MIGRtpsAppAck *conf,
                                                 const JIXNtpTime *now);

/* The remote writer queues with an APP_ACK to send, oldest first (through
 * their ackedLink). */
REDAInlineList *PRESCstReaderCollator_getAckedRemoteWriterList(PRESCstReaderCollator *queue);

/* Takes the first remote writer queue off ackedRemoteWriterQueues.
 * Returns: it, or NULL when the list is empty. */
PRESCstReaderCollatorRemoteWriterQueue *PRESCstReaderCollator_removeFirstAckedRemoteWriterQueue(
    PRESCstReaderCollator *queue);

/* Copies what remoteWriterQueue's APP_ACK carries into out (a copy in the
 * queue's snapshot buffer: later changes of the queue leave it alone,
 * until the next call) and marks its virtual writers as waiting for a
 * confirmation. A queue without acknowledgment gives an empty record.
 * Returns: 1. */
int PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue, MIGRtpsAppAck *out);

/* Octets of a keyed queue's APP_ACK snapshot (made with acknowledgment). */
constexpr int32_t PRES_CST_READER_COLLATOR_APP_ACK_SNAPSHOT_SIZE = 16384;

/* Returns: the virtual writer list the queue uses (its own or the shared
 * one it was made with), or NULL. */
struct PRESReaderQueueVirtualWriterList *PRESCstReaderCollator_getVirtualWriterList(
    PRESCstReaderCollator *queue);

#endif
