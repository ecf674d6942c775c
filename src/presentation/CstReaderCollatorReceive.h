/* PRESCstReaderCollator, the receive path and committal: the reasons
 * written with lost and rejected counts, receiving a DATA and committing
 * its entries, the ordered committal of reliable writers (coherent sets,
 * retries, losses), the committal passes, retry flags and key lookups.
 * Part of the queue's interface (CstReaderCollator.h includes it).
 * Layer: presentation. Threads: as the queue: the caller's thread with
 * the subscriber's exclusive area held.
 * Ownership: as each declaration says. */
#ifndef PRESENTATION_CSTREADERCOLLATORRECEIVE_H
#define PRESENTATION_CSTREADERCOLLATORRECEIVE_H

#include "presentation/CstReaderCollator.h"

/* ------------------------------------------------------------------------
 * Receiving and committing
 *
 * Reasons written with a lost or rejected count (the public status kinds;
 * the keyless queue's header has the ones both queues share). */
constexpr int32_t PRES_CST_READER_COLLATOR_REJECTED_BY_INSTANCES_LIMIT = 1;
constexpr int32_t PRES_CST_READER_COLLATOR_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT = 3;
constexpr int32_t PRES_CST_READER_COLLATOR_REJECTED_BY_REMOTE_WRITERS_PER_INSTANCE_LIMIT = 5;
constexpr int32_t PRES_CST_READER_COLLATOR_LOST_BY_INSTANCES_LIMIT = 2;
constexpr int32_t PRES_CST_READER_COLLATOR_LOST_BY_REMOTE_WRITERS_PER_INSTANCE_LIMIT = 3;
/* An index could not take the sample (no public status kind of its own). */
constexpr int32_t PRES_CST_READER_COLLATOR_LOST_BY_INDEX_FAILURE = 11;

/* Fail reasons of PRESCstReaderCollator_addCollatorEntryToPolled. */
constexpr int32_t PRES_CST_READER_COLLATOR_COMMIT_FAIL_LIMIT = 1; /* may be retried */
constexpr int32_t PRES_CST_READER_COLLATOR_COMMIT_FAIL_ERROR = 2;

/* Commits one entry (built by storeSampleToEntry, not linked anywhere) of
 * remoteWriterQueue (NULL: an anonymous writer): a changed strength is
 * recorded (ownerships weighed again with a deadline); unregisters without
 * data end here (the writer leaves the instance); the instance is found or
 * created and the writer joins it; then, in order, durability without
 * direct communication, old samples (filterOldSamples), exclusive
 * ownership, a dispose of a dead instance, destination order, data not
 * directed here, the content filter (statistics 4-7) and the time-based
 * filter (8-11) may drop the entry or some of its samples; keep-last
 * history gives way; the entry joins the instance under
 * max_samples_per_instance (one prune of the instance, then a retry), an
 * instance not ALIVE comes back NEW, ALIVE, a dispose makes it
 * NOT_ALIVE_DISPOSED with the entry as its uncounted not-alive sample; the
 * entry joins the committed entries, the read-condition counts and the
 * query slots (a slot queue that cannot take a sample is logged and the
 * committal completes); the instance is pruned after a state change and a
 * dispose or unregister acts on it.
 * notKeptOut, dataAvailableOut, lostFlagOut and rejectedFlagOut are set to
 * 0 first; a flag set comes with its reason (and the key hash for a
 * rejection). readConditionStateOut (may be NULL) is written on every
 * return; queryConditionStateOut (may be NULL) collects changed slots.
 * keyDecodeHandle is not used yet.
 * With a virtual writer list and a remote writer, the instance is found
 * or made first and the entry's virtual writer asserted (relayed: its
 * original writer; a refusal for the list's limit is lost and rejected
 * with reason 7); samples not after what that virtual writer (per
 * instance under instance access scope) has committed are removed as
 * duplicates, and a committed or dropped entry raises that mark.
 * Not built, refused with "!precondition" (failReason 2): queues with an
 * index manager.
 * Returns: 1 when handled (kept, or not kept: the caller gives a not-kept
 * entry back); 0 with failReasonOut 1 (max_samples_per_instance, counted
 * rejected, the retry flags set; the entry stays the caller's) or 2. */
int PRESCstReaderCollator_addCollatorEntryToPolled(
    PRESCstReaderCollator *queue, int32_t *failReasonOut, int32_t *notKeptOut,
    int32_t *dataAvailableOut, int32_t *lostFlagOut, int32_t *lostReasonOut,
    int32_t *rejectedFlagOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, PRESCstReaderCollatorEntry *entry,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue, void *keyDecodeHandle,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);

/* A writer's strength changed: with strengthDecreased 1 the instances it
 * owns choose their owner again; with 0 it takes the instances it should
 * own (each instance that lists it unmarked). */
void PRESCstReaderCollator_recalculateRemoteWriterOwnership(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    int strengthDecreased);

/* Receives one DATA or DATA_BATCH (receivedSample) or an injected sample
 * (localSample) of remoteWriterQueue: the whole-DATA per-writer limit (n
 * lost and rejected, reason 6, result 1; the batch warning), a counting
 * pass under keep-last near max_samples (duplicates left out), the
 * reliability layer's reservation (reliabilityHeldCount, -1: none) against
 * max_samples_per_remote_writer and max_samples with one prune, then
 * eviction under keep-last (never under keep-all), the held-sample limit,
 * then the store pass and each entry committed at once
 * (addCollatorEntryToPolled). A refusal adds the DATA's sample count to the
 * rejected count with its reason and the key hash of its last sample.
 * dataAvailableOut, lostCountOut and rejectedCountOut are set to 0 first;
 * the reason and key hash outputs (each may be NULL) are written with a
 * count. inlineQosFlagsOut (may be NULL): the first entry's inline-QoS
 * flags. checkLimits 0 refuses the DATA as over the per-writer limit.
 * Ordered queues (reliable, not directCommittal): the first-relevant pass
 * up to firstRelevantSn runs first; the built entries are parked in the
 * writer's pendingEntries (a second copy of a parked writerSn and index is
 * given back, "already created"), the writer's reservation raised to cover
 * them, and released by the contiguous pass from firstRelevantSn (both
 * passes from newFirstRelevantSn when it is more than one past it; NULL
 * numbers stand for the writer's committalPoint). Over the per-writer
 * limit a DATA of a coherent set not after nextCommittalSn makes the rest
 * of that set irrelevant (counted, result 1), one of a later set is not
 * handled (nothing counted, result 0); the contiguous pass runs either
 * way. Under keep-last a DATA ahead of order (after committalPoint or the
 * first parked entry) never evicts. The writer is on
 * pendingRemoteWriterQueues exactly while a pass left entries parked.
 * Not built, refused with "!precondition" (result 0): availability
 * waiting (virtualWriterMode 2).
 * Returns: 1 when handled (stored or counted), 0 when the DATA could not be
 * handled (also for no resources or a malformed DATA, nothing counted):
 * reservedSampleCount and storedSampleCount are as before the
 * call, except after a refused committal (entries committed before it
 * stay). */
int PRESCstReaderCollator_newData(
    PRESCstReaderCollator *queue, int *dataAvailableOut, int32_t *lostCountOut,
    int32_t *lostReasonOut, int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, uint32_t *inlineQosFlagsOut,
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    const REDASequenceNumber *firstRelevantSn, const REDASequenceNumber *newFirstRelevantSn,
    int checkLimits, const MIGGeneratorSample *receivedSample,
    const PRESCstReaderCollatorLocalSample *localSample, void *decodeHandle,
    int32_t writerStrength, int32_t reliabilityHeldCount, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut, void *worker);

/* Returns: the remote writer queue whose writer GUID is writerGuid, or
 * NULL. */
PRESCstReaderCollatorRemoteWriterQueue *PRESCstReaderCollator_findRemoteWriterQueue(
    PRESCstReaderCollator *queue, const MIGRtpsGuid *writerGuid);

/* The writer's liveliness is back: nothing when the queue is active; else
 * it becomes active, and in every registered instance whose first node of
 * it is found that node loses its deadline mark and the instance's
 * aliveRemoteWriterCount grows; under exclusive ownership with a deadline
 * it takes the instances it should own. Instance states do not change. */
void PRESCstReaderCollator_activateRemoteWriterQueue(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);

/* Makes remoteWriterQueue, just obtained for a writer already judged not
 * alive, inactive: the instances its creation listed it in (those
 * received anonymously from its writer) count it no longer among their
 * alive writers. Instance states do not change: the writer wrote nothing
 * through it. Nothing when inactive; its writer's liveliness coming back
 * activates it as any other. */
void PRESCstReaderCollator_startRemoteWriterQueueInactive(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);

/* Returns: the address of the queue's link that the service chains it by. */
REDAInlineListNode *PRESCstReaderCollator_getRemoteWriterQueueNode(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);

/* Sets the GUID of remoteWriterQueue's writer without the channel: the
 * queues of one writer's channels share it, so that the going of the
 * writer's last channel reaches the instances an earlier channel wrote. */
void PRESCstReaderCollatorRemoteWriterQueue_setPairGuid(
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue, const MIGRtpsGuid *pairGuid);

/* Returns: the keyed queue that owns remoteWriterQueue. */
PRESCstReaderCollator *PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(
    const PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);

/* ------------------------------------------------------------------------
 * Ordered committal
 *
 * A reliable writer's entries (queues not marked directCommittal) are
 * parked in its pendingEntries, ordered by writerSn and index, and released
 * in that order: below the sequence number the reliability layer reports as
 * received or given up (the first-relevant pass), then the contiguous run
 * from it (the contiguous pass). With coherentAccess an entry of a coherent
 * set waits until its set is complete and, under keep-all history, until
 * the whole set fits its instances; sets that can never complete or never
 * fit are dropped (lost reasons 4 and 5). An entry refused for room stays
 * parked, nextCommittalSn becomes its writerSn and the queue joins
 * pendingRemoteWriterQueues until a retry commits it.
 * Counting: a parked entry's samples are in countedSampleCount and in its
 * writer's pendingSampleCount and reservedSampleCount (so in
 * storedSampleCount through the reservation); committal moves them from
 * the reservation to the committed entries.
 * The lost and rejected counts of the two passes are set to 0 first; the
 * reasons and key hash (each may be NULL) are written with a count. */

/* Lost reasons of the coherent-set rules. */
constexpr int32_t PRES_CST_READER_COLLATOR_LOST_BY_INCOMPLETE_COHERENT_SET = 4;
constexpr int32_t PRES_CST_READER_COLLATOR_LOST_BY_LARGE_COHERENT_SET = 5;

/* The reliability layer has received or given up every sample of
 * remoteWriterQueue below committableSn (both words -1: use the queue's
 * committalPoint). reliabilityHeldCount (not -1) first resets the writer's
 * reservation to it plus virtualQueuedCount and pendingSampleCount. Runs
 * the first-relevant pass, then the contiguous pass, from that sequence
 * number; the counts are their sums; the queue is on
 * pendingRemoteWriterQueues exactly when a pass left entries parked.
 * readConditionStateOut (may be NULL) receives the read-condition state.
 * Returns: 1 when a sample became available. */
int PRESCstReaderCollator_commitData(
    PRESCstReaderCollator *queue, int32_t *lostCountOut, int32_t *lostReasonOut,
    int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    const REDASequenceNumber *committableSn, int32_t reliabilityHeldCount,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut, void *worker);

/* The samples below firstRelevantSn will never arrive: as commitData, the
 * first-relevant pass in loss mode (parked entries from committalPoint to
 * below firstRelevantSn are given back uncounted). */
int PRESCstReaderCollator_lostData(
    PRESCstReaderCollator *queue, int32_t *lostCountOut, int32_t *lostReasonOut,
    int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    const REDASequenceNumber *firstRelevantSn, int32_t reliabilityHeldCount,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut, void *worker);

/* Tries again what stayed: each virtual writer on the virtual writer
 * queues list (availability waiting or application acknowledgment), then
 * each queue on pendingRemoteWriterQueues (both passes from its
 * committalPoint); a queue (virtual writer) left with nothing parked
 * leaves its list. The counts are set to 0 first and summed.
 * Returns: 1 when a sample became available. */
int PRESCstReaderCollator_retryCommittal(
    PRESCstReaderCollator *queue, int32_t *lostCountOut, int32_t *lostReasonOut,
    int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut, void *worker);

/* ------------------------------------------------------------------------
 * Committal passes, retry flags and key lookups */

/* The first-relevant pass up to sequenceNumber; with lost 1 in loss mode.
 * pendingOut receives 1 when an entry had to stay. Returns: 1 when a
 * sample became available. */
int PRESCstReaderCollator_updateRemoteWriterQueueFirstRelevant(
    PRESCstReaderCollator *queue, int32_t *pendingOut, int32_t *lostCountOut,
    int32_t *lostReasonOut, int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    const REDASequenceNumber *sequenceNumber, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, int lost, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);

/* The contiguous pass from sequenceNumber; committalPoint moves to the end
 * of the run. pendingOut as above. Returns: 1 when a sample became
 * available. */
int PRESCstReaderCollator_commitRemoteWriterQueue(
    PRESCstReaderCollator *queue, int32_t *pendingOut, int32_t *lostCountOut,
    int32_t *lostReasonOut, int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    const REDASequenceNumber *sequenceNumber, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);

/* Fail reasons of PRESCstReaderCollator_isSetCommittable. */
constexpr int32_t PRES_CST_READER_COLLATOR_SET_NEVER_FITS = 1;
constexpr int32_t PRES_CST_READER_COLLATOR_SET_NOT_NOW = 2;

/* Whether the coherent set of entry (parked; nextPendingEntry the parked
 * entry after it, or NULL) may be committed now: always under keep-last,
 * and for a set of one entry. Else every entry of the set from entry on
 * that carries data or disposes finds or creates its instance (created
 * ones are removed again) and its samples that would be kept are counted
 * per instance (directed to this reader, not time-filtered, passing the
 * content filter; under exclusive ownership only for instances this writer
 * should own); an instance whose count exceeds max_samples_per_instance
 * can never hold its part (reasonOut 1); one whose count and held samples
 * exceed it is pruned once and, still short, lacks room now (reasonOut 2).
 * Returns: 1, or 0 with reasonOut. */
int PRESCstReaderCollator_isSetCommittable(
    PRESCstReaderCollator *queue, int32_t *reasonOut,
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue, PRESCstReaderCollatorEntry *entry,
    PRESCstReaderCollatorEntry *nextPendingEntry, const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);

/* Takes entry out of remoteWriterQueue's pendingEntries; when it was there,
 * pendingSampleCount drops by sampleCount. */
void PRESCstReaderCollator_removeEntryFromRemoteWriterQueue(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    PRESCstReaderCollatorEntry *entry, int32_t sampleCount);

/* Writes and returns remoteWriterQueue's nextCommittalSn: what the
 * reliability layer is told after every receive, commit and loss call. */
REDASequenceNumber *PRESCstReaderCollator_getRemoteWriterNextCommittalSn(
    PRESCstReaderCollator *queue, REDASequenceNumber *out,
    const PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);

/* The two retry flags set when an entry was refused for
 * max_samples_per_instance: the queue's and its writer's. */
int32_t PRESCstReaderCollator_getRetryCommitForRejectedSamples(const PRESCstReaderCollator *queue);
void PRESCstReaderCollator_resetRetryCommitForRejectedSamples(PRESCstReaderCollator *queue);
int32_t PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(
    const PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);
void PRESCstReaderCollatorRemoteWriterQueue_resetRetryCommittal(
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);

/* Committal rounds: a parked entry refused in a round counts rejected
 * once. Each newData, commitData, lostData and retryCommittal starts a
 * round (next), unless one is held; hold (1) starts one that lasts until
 * hold (0), which starts the next. */
void PRESCstReaderCollator_nextCommittalRound(PRESCstReaderCollator *queue);
/* As next, for a round of w's own DATA or reliability notice. */
void PRESCstReaderCollator_nextWriterCommittalRound(
    PRESCstReaderCollator *queue, const PRESCstReaderCollatorRemoteWriterQueue *w);
void PRESCstReaderCollator_holdCommittalRound(PRESCstReaderCollator *queue, int hold);
/* Whether entry e of writer w, refused and staying parked (or kept in a
 * virtual sample), counts rejected: not when the queue's current round
 * already counted it, nor when it was counted before and the round is one
 * of w's own DATA or notice; else it is noted as counted in this round. */
int PRESCstReaderCollator_countsRefusal(PRESCstReaderCollator *queue,
                                        PRESCstReaderCollatorRemoteWriterQueue *w,
                                        const PRESCstReaderCollatorEntry *e);

/* The writer lost its liveliness: nothing when it is not active; else it
 * becomes inactive and in every registered instance whose first writer
 * node names it the alive count drops; an ALIVE instance left without
 * alive writers becomes NOT_ALIVE_NO_WRITERS (view state kept, notAliveTime
 * now, a not-alive sample, time filter cleared); under exclusive ownership
 * an instance it owned chooses again (with a deadline) or loses its owner.
 * An ALIVE instance without alive writers marked with the queue's pair
 * GUID (a withdrawn channel of the writer left it so) becomes
 * NOT_ALIVE_NO_WRITERS the same way.
 * Each instance that changed is then pruned under the no-writers delay.
 * Returns: 1 when some instance became NOT_ALIVE_NO_WRITERS. */
int PRESCstReaderCollator_inactivateRemoteWriterQueue(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now);

/* The handle of an application sample's key hash (instance-to-key-hash of
 * the plug-in): validity 2 with forceMd5KeyHash, else 1; the nil handle
 * when the queue has no registered instance of it. A plug-in failure logs
 * and leaves handleOut as the plug-in left it. */
void PRESCstReaderCollator_lookupInstance(PRESCstReaderCollator *queue, const void *sample,
                                          PRESInstanceHandle *handleOut);

/* Key kind 1: the handle of guid (its four words big-endian, validity 1);
 * nil unless a registered instance has it. Returns: the keyed entry found
 * (registered or not), or NULL. */
PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollator_lookupInstanceX(
    PRESCstReaderCollator *queue, const MIGRtpsGuid *guid, PRESInstanceHandle *handleOut);

/* infoOut = {found, filterVerdict, filterVerdictEpoch}; only found is
 * written (0) when no keyed entry has keyHash. */
void PRESCstReaderCollator_getInstanceInfo(PRESCstReaderCollator *queue, int32_t infoOut[3],
                                           const PRESCstReaderCollatorKeyHash *keyHash);

/* Deserializes a serialized key from stream into the queue's key scratch
 * sample and hashes it; a plug-in that drops the sample gives the nil key
 * hash. Returns: 1, or 0 (logged). */
int PRESCstReaderCollator_serializedKeyToKeyHash(PRESCstReaderCollator *queue,
                                                 PRESCstReaderCollatorKeyHash *keyHashOut,
                                                 JIXCdrStream *stream, int withEncapsulation);

/* Fail reasons of getKey and getKeyX. */
constexpr int32_t PRES_CST_READER_COLLATOR_KEY_FAIL_NO_KEY = 1; /* also a wrong key kind */
constexpr int32_t PRES_CST_READER_COLLATOR_KEY_FAIL_NOT_FOUND = 2;

/* Key kind 2: the stored key of handle's instance into sampleOut.
 * Returns: 1, or 0 with failReasonOut 2 (warning "instance not found"), 1
 * ("instance has no key", a wrong key kind, or a failed read). */
int PRESCstReaderCollator_getKey(PRESCstReaderCollator *queue, int32_t *failReasonOut,
                                 void *sampleOut, const PRESInstanceHandle *handle);

/* Key kind 1: handle's key hash as a GUID of four host-order words, each
 * from four big-endian octets; fail reasons as getKey. */
int PRESCstReaderCollator_getKeyX(PRESCstReaderCollator *queue, int32_t *failReasonOut,
                                  MIGRtpsGuid *guidOut, const PRESInstanceHandle *handle);

/* Key kind 2. Returns: 1 when handle's keyed entry has a registered
 * instance. */
int PRESCstReaderCollator_isInstanceRegistered(PRESCstReaderCollator *queue,
                                               const PRESInstanceHandle *handle);

#endif
