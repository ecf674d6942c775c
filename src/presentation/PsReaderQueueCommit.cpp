/* Remote-writer queues of the keyless reader queue and their committal.
 *
 * Each matched writer has a record with a pending skiplist of its entries
 * ordered by writer sequence number (then by their number within a batch).
 * Invariants:
 * 1. heldCount = pendingCount + the samples owed by the reliability layer's
 *    reservation (reset by commitData and lostData); pendingCount = samples
 *    of the pending entries.
 * 2. nextCommittalSn only grows.
 * 3. Entries leave the pending list in sequence-number order; an entry is
 *    committed (handed to the acceptance step), dropped as part of an
 *    incomplete coherent set (counted lost, reason 4), discarded by lost
 *    data (counted lost, reason 1, but for the samples the acceptance
 *    step would have left out as delivered already or filtered) or by
 *    removal (not counted).
 *
 * Writer states: created active -> inactivate (liveliness lost) -> activate
 * (sign of life) -> ... -> returnRemoteWriterQueue (unmatched). The last
 * active writer going inactive or away makes the instance NOT_ALIVE_NO_WRITERS
 * with one NOT_READ notice. */
#include "presentation/PsReaderQueueImpl.h"

#include "platform/Heap.h"

#include <climits>
#include <cstring>

namespace {

// Compared with both the reader's own reliabilityKind property and the kind a writer offers, so
// the two share one numbering.
constexpr int32_t RELIABILITY_RELIABLE = 2;
// Longest role name, without its terminator, that stays inside the record. A name of 64 characters
// copies 65 bytes into the inline array, so that array has to hold one more than this value; 65
// characters and up go to the heap.
constexpr int ROLE_NAME_INLINE_MAX = 64;
/* The lost reason of samples the writer no longer has. */
constexpr int32_t LOST_BY_WRITER = 1;

}  // namespace

// Orders the pending skiplists. The id breaks ties between entries of one batch, which share a
// writerSn; without it they would compare equal and a removal could not tell them apart. For
// example (sn 7, id 2) sorts after (7, 1) and before (8, 0).
int PRESPsReaderQueueEntry_compare(const void *left, const void *right)
{
    const PRESPsReaderQueueEntry *a = static_cast<const PRESPsReaderQueueEntry *>(left);
    const PRESPsReaderQueueEntry *b = static_cast<const PRESPsReaderQueueEntry *>(right);
    const int c = REDASequenceNumber_compare(&a->writerSn, &b->writerSn);
    if (c != 0) return c;
    return a->id < b->id ? -1 : (a->id > b->id ? 1 : 0);
}

// Takes the entry off the writer's counts and hands it to one of two acceptance paths. The caller
// must have unlinked e from the pending list already and must not use it afterwards. Unlike
// discardPending this leaves q->samplesHeld alone. Returns the result of the acceptance step,
// which callers OR together as a data-available flag.
int PRESPsReaderQueue_commitEntry(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq,
                                  PRESPsReaderQueueEntry *e, int32_t *lostCount,
                                  int32_t *lostReason, int32_t *rejectedCount,
                                  int32_t *rejectedReason, const JIXNtpTime *receptionTimestamp,
                                  const JIXNtpTime *receptionTime, PRESReadConditionStateMask *rcs,
                                  PRESReaderQueueQueryConditionState *qcs)
{
    // The virtual path needs a writer record, a virtual writer list and the availability kind of
    // that list. An entry without a writer record goes straight to the polled queue.
    const int virtualQueue = rwq != nullptr && q->virtualWriterList != nullptr &&
                             q->property.virtualWriterListKind == PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY;
    if (rwq != nullptr) {
        // The counts are adjusted before the hand-over, while e->sampleCount can still be read.
        rwq->pendingCount -= e->sampleCount;
        /* A copy waiting in a virtual sample stays held by its writer. */
        if (!virtualQueue) rwq->heldCount -= e->sampleCount;
    }
    int32_t lost = 0, rejected = 0;
    const int result =
        virtualQueue
            ? PRESPsReaderQueue_addQueueEntryToVirtualWriterQueue(q, &lost, lostReason, &rejected,
                                                                  rejectedReason, e, receptionTimestamp,
                                                                  receptionTime, rcs, qcs)
            : PRESPsReaderQueue_addQueueEntryToPolled(q, &lost, lostReason, &rejected, rejectedReason,
                                                      e, receptionTimestamp, receptionTime, rcs, qcs);
    // Adds to the caller's totals and does not overwrite them, so one pair of counters can run
    // through a whole walk and has to start at a set value. Both pointers may be null.
    if (lostCount != nullptr) *lostCount += lost;
    if (rejectedCount != nullptr) *rejectedCount += rejected;
    return result;
}

namespace {

PRESPsReaderQueueRemoteWriterQueue *writerOf(REDAInlineListNode *node)
{
    return PRESPsReaderQueueRemoteWriterQueue_ofNode(node);
}

// Gives the pending entry with the lowest sequence number, and the lowest id within a batch, or
// null when nothing is pending. The entry stays linked.
PRESPsReaderQueueEntry *firstPending(const PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    REDASkiplistNode *n = REDASkiplist_getFirstNode(&rwq->pending);
    return n == nullptr ? nullptr : static_cast<PRESPsReaderQueueEntry *>(n->userData);
}

// Unlinks e and frees its skiplist node, but not e itself. The node is found through the compare
// function, so writerSn and id must not change while an entry is linked, and the entry must still
// be valid here.
void removePending(PRESPsReaderQueueRemoteWriterQueue *rwq, PRESPsReaderQueueEntry *e)
{
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&rwq->pending, e);
    if (node == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_commitRemoteWriterQueue",
                              &JIX_LOG_REMOVE_FAILURE_s, "node");
        return;
    }
    REDASkiplist_deleteNode(&rwq->pending, node);
}

/* Discards a pending entry uncounted (or counted lost by the caller). */
void discardPending(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq,
                    PRESPsReaderQueueEntry *e)
{
    // The count is taken first and the entry goes back to the queue last, since nothing may read
    // it after that. All three counters drop together: 2 samples discarded from held 5, pending 3
    // leave held 3, pending 1, and samplesHeld 2 lower.
    const int32_t n = e->sampleCount;
    removePending(rwq, e);
    rwq->heldCount -= n;
    rwq->pendingCount -= n;
    q->samplesHeld -= n;
    PRESPsReaderQueue_returnQueueEntry(q, e);
}

/* The out-parameters of one committal call, summed over its entries. */
struct Counts {
    int32_t lost = 0;
    int32_t rejected = 0;
    int dataAvailable = 0;
};

/* Hands one entry that left the pending list (or never entered it) to the
 * acceptance step. */
void commitEntry(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq,
                 PRESPsReaderQueueEntry *e, Counts *c, int32_t *lostReason,
                 int32_t *rejectedReason, const JIXNtpTime *receptionTimestamp,
                 const JIXNtpTime *receptionTime, PRESReadConditionStateMask *rcs,
                 PRESReaderQueueQueryConditionState *qcs)
{
    // The OR keeps dataAvailable set once an entry has made data available, whatever later entries
    // of the same walk return.
    c->dataAvailable |= PRESPsReaderQueue_commitEntry(q, rwq, e, &c->lost, lostReason,
                                                      &c->rejected, rejectedReason,
                                                      receptionTimestamp, receptionTime, rcs, qcs);
}

// COMMIT leaves the entry linked for the caller to release, DROPPED means it is already gone and
// must not be touched, and STOP means it stays pending and blocks everything behind it.
enum CoherentVerdict { COMMIT, DROPPED, STOP };

/* Applies the coherent-set rules to the first pending entry e. */
CoherentVerdict coherentRule(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq,
                             PRESPsReaderQueueEntry *e, Counts *c, int32_t *lostReason)
{
    // Without coherent access, or for an entry that belongs to no set, sequence order alone
    // decides.
    if (!q->property.coherentAccess) return COMMIT;
    const REDASequenceNumber &set = e->qos.coherentSetStart;
    if (REDASequenceNumber_compare(&set, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0) return COMMIT;
    // This test has to come before the completeness test below: a set that started too early can
    // never be delivered whole, so it is dropped at once. Tested the other way round, it could
    // stop the walk and hold back all later entries.
    if (REDASequenceNumber_compare(&set, &rwq->firstRelevantCoherentSet) < 0) {
        c->lost += e->sampleCount;
        if (lostReason != nullptr) *lostReason = PRES_LOST_BY_INCOMPLETE_COHERENT_SET;
        discardPending(q, rwq, e);
        return DROPPED;
    }
    // The entry's set is not known to be complete. Everything ahead of it has left the list, so
    // nextCommittalSn may rise as far as this entry but no further. With the head at 12 and
    // nextCommittalSn at 9, it becomes 12.
    if (REDASequenceNumber_compare(&set, &rwq->lastCompleteCoherentSet) > 0) {
        if (REDASequenceNumber_compare(&rwq->nextCommittalSn, &e->writerSn) < 0) {
            rwq->nextCommittalSn = e->writerSn;
        }
        return STOP;
    }
    return COMMIT;
}

/* Releases the first pending entry e under the coherent-set rules.
 * Returns: 0 when those rules stop the walk at e. */
int releaseFirst(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq,
                 PRESPsReaderQueueEntry *e, Counts *c, int32_t *lostReason,
                 int32_t *rejectedReason, const JIXNtpTime *receptionTimestamp,
                 const JIXNtpTime *receptionTime, PRESReadConditionStateMask *rcs,
                 PRESReaderQueueQueryConditionState *qcs)
{
    // DROPPED also returns 1: the entry has left the list, so the caller's loop simply fetches the
    // new first one.
    const CoherentVerdict v = coherentRule(q, rwq, e, c, lostReason);
    if (v == STOP) return 0;
    if (v == COMMIT) {
        // The unlink comes first because the skiplist looks the node up through the entry, and the
        // acceptance step takes the entry over.
        removePending(rwq, e);
        commitEntry(q, rwq, e, c, lostReason, rejectedReason, receptionTimestamp, receptionTime,
                    rcs, qcs);
    }
    return 1;
}

/* Notes the coherent sets completed among the pending entries that a walk
 * may release: below limit, then (contiguous) the run from limit.
 * Returns: the set of the last entry walked (unknown when none had one). */
REDASequenceNumber noteCompletedSets(PRESPsReaderQueueRemoteWriterQueue *rwq,
                                     const REDASequenceNumber &limit, int inclusive,
                                     int contiguous)
{
    // A set counts as complete once an entry with a different set value follows it. With limit 5,
    // contiguous, and pending 5 and 6 of set 5 and 7 of set 7, the entry at 7 raises
    // lastCompleteCoherentSet to 5 and the call returns 7. Set 7 itself stays open, as nothing has
    // followed it yet.
    REDASequenceNumber previous = PRES_SEQUENCE_NUMBER_UNKNOWN;
    REDASequenceNumber cursor = limit;
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&rwq->pending); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        const PRESPsReaderQueueEntry *e = static_cast<const PRESPsReaderQueueEntry *>(n->userData);
        const int c = REDASequenceNumber_compare(&e->writerSn, &cursor);
        // In a contiguous walk the cursor moves only on an exact match, so a gap ends it: from
        // limit 5, entries 5 and 7 stop at 7 because the cursor is 6. Further entries of a batch
        // fall below the cursor and neither stop nor move it. The inclusive argument has no effect
        // in this mode.
        if (contiguous) {
            if (c > 0) break;
            if (c == 0) REDASequenceNumber_plusplus(&cursor);
        } else if (inclusive ? c > 0 : c >= 0) {
            break;
        }
        const REDASequenceNumber &set = e->qos.coherentSetStart;
        // Three conditions: an earlier entry had a set, this one's differs, and the mark would
        // rise. An entry without a set therefore also closes the one before it, and the mark never
        // goes back.
        if (REDASequenceNumber_compare(&previous, &PRES_SEQUENCE_NUMBER_UNKNOWN) != 0 &&
            REDASequenceNumber_compare(&set, &previous) != 0 &&
            REDASequenceNumber_compare(&previous, &rwq->lastCompleteCoherentSet) > 0) {
            rwq->lastCompleteCoherentSet = previous;
        }
        previous = set;
    }
    return previous;
}

// Assigns the totals, where PRESPsReaderQueue_commitEntry adds them. A caller that makes two
// passes needs separate variables for each.
void finishCounts(const Counts &c, int32_t *lostCount, int32_t *rejectedCount)
{
    if (lostCount != nullptr) *lostCount = c.lost;
    if (rejectedCount != nullptr) *rejectedCount = c.rejected;
}

/* The shared first steps of commitData and lostData. */
void applyReservedCount(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq,
                        int32_t reservedCount)
{
    // A reservedCount of -1 keeps the present counts. Otherwise the writer's share is rebuilt from
    // its three parts and the queue total moves by the difference: reserved 4, virtual 1 and
    // pending 3 make 8, so a heldCount of 10 lowers samplesHeld by 2.
    if (reservedCount == -1) return;
    const int32_t held = reservedCount + rwq->virtualQueueCount + rwq->pendingCount;
    q->samplesHeld += held - rwq->heldCount;
    rwq->heldCount = held;
}

/* Steps 1 to 3 of losing a writer's liveliness. */
int loseWriter(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq,
               const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime,
               PRESReaderQueueQueryConditionState *qcs)
{
    // The writer must be active on entry, or aliveWriterCount would be reduced twice for it; both
    // callers check this. Returns 1 only when this was the last active writer and the notice was
    // in fact raised.
    int becameNoWriters = 0;
    // Cleared ahead of the ownership step below, which relies on the leaving writer no longer
    // counting as active.
    rwq->active = 0;
    --q->aliveWriterCount;
    if (q->aliveWriterCount == 0 &&
        PRESPsReaderQueue_raiseNoWritersNotice(q, &rwq->writerGuid, &rwq->virtualGuid,
                                               receptionTimestamp, receptionTime, qcs)) {
        // Runs only after a notice was raised, and applies the autopurge delay for samples of an
        // instance without writers.
        PRESPsReaderQueue_pruneAndUpdate(q, receptionTime, 0, 1, nullptr,
                                         PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
                                         &q->property.autopurgeNoWriterSamplesDelay, 0, nullptr, qcs);
        becameNoWriters = 1;
    }
    // Only the loss of the current owner matters here; any other writer leaves the ownership as it
    // is.
    if (q->property.ownershipKind == 1 &&
        MIGRtpsGuid_compare(&rwq->writerGuid, &q->ownerGuid) == 0) {
        if (q->deadlineEnabled) {
            /* The leaving writer is inactive, so it cannot win again. */
            PRESPsReaderQueue_recalculateOwnership(q, 0);
        } else {
            // Without deadline tracking no successor is picked here. The owner fields go back to
            // their no-owner values.
            std::memset(&q->ownerGuid, 0, sizeof q->ownerGuid);
            std::memset(&q->ownerVirtualGuid, 0, sizeof q->ownerVirtualGuid);
            q->ownerStrength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
        }
    }
    return becameNoWriters;
}

/* Warns when the writers' lifespans differ. */
void warnInconsistentLifespan(const PRESPsReaderQueue *q)
{
    // Comparing each record with the first is enough, since if any two differ, at least one
    // differs from the first. For an empty list the loop does not run and first is never read. One
    // warning ends the walk, however many writers differ.
    const PRESPsReaderQueueRemoteWriterQueue *first =
        writerOf(REDAInlineList_getFirst(&q->remoteWriterList));
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&q->remoteWriterList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (JIXNtpTime_compare(writerOf(n)->lifespan, first->lifespan) != 0) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, "PRESPsReaderQueue_getRemoteWriterQueue",
                                  &JIX_LOG_ANY_s,
                                  "inconsistent lifespan between writers of the same instance");
            return;
        }
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Records */

PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_getRemoteWriterQueue(
    PRESPsReaderQueue *q, int32_t *failReason, REDASequenceNumber *firstSn,
    const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualGuid,
    const MIGRtpsGuid *additionalVirtualGuid, const JIXNtpTime *lifespan, uint64_t writerDataWord,
    int32_t serviceKind, const char *roleName,
    const PRESReaderQueueRemoteWriterReliability *reliability, int autopurgeVirtualGuid,
    int topicQuery)
{
    constexpr const char *CONTEXT = "PRESPsReaderQueue_getRemoteWriterQueue";
    // Topic-query writers neither face this limit nor count towards it, and a negative maximum
    // means no limit. The test comes before anything is acquired, so a refusal has nothing to
    // undo.
    if (!topicQuery && q->maxRemoteWriters >= 0 && q->remoteWriterCount >= q->maxRemoteWriters) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, CONTEXT, &PRES_PS_READER_QUEUE_LOG_EXCEED_MAX_s, "remoteWriters");
        if (failReason != nullptr) *failReason = 2;
        return nullptr;
    }
    // Stays unknown for a queue without a virtual writer list. With one, it becomes the last
    // number already processed for this virtual writer.
    if (firstSn != nullptr) *firstSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    PRESReaderQueueVirtualWriter *virtualWriter = nullptr;
    PRESReaderQueueVirtualWriter *additionalWriter = nullptr;
    if (q->virtualWriterList != nullptr) {
        // A writer that gives no virtual GUID, or a zero one, is its own virtual writer. The
        // record's virtualGuid below is set by the same rule, and the two must agree.
        const MIGRtpsGuid own = (virtualGuid == nullptr || PRESPsReaderQueueGuid_isZero(*virtualGuid))
                                    ? *writerGuid
                                    : *virtualGuid;
        virtualWriter = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
            q->virtualWriterList, q->virtualReader, nullptr, &own, 1);
        if (virtualWriter == nullptr) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                  "virtual writer entry");
            if (failReason != nullptr) *failReason = 2;
            return nullptr;
        }
        if (firstSn != nullptr) {
            /* a reader of a shared list: what it processed itself */
            const REDASequenceNumber *processed = PRESReaderQueueVirtualReader_getOwnProcessedSn(
                q->virtualReader, &virtualWriter->durable);
            *firstSn = processed != nullptr ? *processed : virtualWriter->durable.lastProcessedSn;
        }
        if (serviceKind == PRES_SERVICE_KIND_DURABLE_DATA) {
            PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(virtualWriter);
        }
        /* A reliable writer that relays for another virtual writer (not the
         * durable-data service) makes that one known too. */
        if (additionalVirtualGuid != nullptr && !PRESPsReaderQueueGuid_isZero(*additionalVirtualGuid) &&
            MIGRtpsGuid_compare(additionalVirtualGuid, &own) != 0 && reliability != nullptr &&
            reliability->kind == 2 && serviceKind != PRES_SERVICE_KIND_DURABLE_DATA &&
            (additionalWriter = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
                 q->virtualWriterList, q->virtualReader, nullptr, additionalVirtualGuid, 1)) == nullptr) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                  "virtual writer entry");
            if (failReason != nullptr) *failReason = 2;
            return nullptr;
        }
    }
    // From here on each failure hands the buffer back, and the skiplist too once it is set up.
    // Failing to get the buffer or the skiplist is reported as 1, while the refusals above and the
    // role name failure give 2.
    PRESPsReaderQueueRemoteWriterQueue *rwq = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(
        REDAFastBufferPool_getBuffer(q->remoteWriterPool));
    if (rwq == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                              "remoteWriterQueue");
        if (failReason != nullptr) *failReason = 1;
        return nullptr;
    }
    // The zeroing matters beyond the counters: PRESPsReaderQueue_returnRemoteWriterQueue tests
    // roleNameHeap and ackedNode.inlineList for null to learn whether there is something to free
    // or unlink.
    std::memset(rwq, 0, sizeof *rwq);
    rwq->virtualWriter = virtualWriter;
    if (!REDASkiplist_init(&rwq->pending, &q->skiplistDescription, PRESPsReaderQueueEntry_compare,
                           nullptr, 0, 0)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_INIT_FAILURE_s,
                              "remoteWriterQueue");
        REDAFastBufferPool_returnBuffer(q->remoteWriterPool, rwq);
        if (failReason != nullptr) *failReason = 1;
        return nullptr;
    }
    const size_t roleLength = roleName != nullptr ? std::strlen(roleName) : 0;
    // At most one of the two role name fields gets filled. An empty or null name leaves both
    // zeroed.
    if (roleLength > ROLE_NAME_INLINE_MAX) {
        if (JIXOsapiHeap_allocateString(&rwq->roleNameHeap, roleLength) == nullptr) {
            /* logged, and refused as a limit refuses */
            PRESPsReaderQueue_log(
                JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                static_cast<int>(roleLength > INT32_MAX ? INT32_MAX : roleLength));
            REDASkiplist_finalize(&rwq->pending);
            REDAFastBufferPool_returnBuffer(q->remoteWriterPool, rwq);
            if (failReason != nullptr) *failReason = 2;
            return nullptr;
        }
        std::memcpy(rwq->roleNameHeap, roleName, roleLength + 1);
    } else if (roleLength > 0) {
        std::memcpy(rwq->roleNameInline, roleName, roleLength + 1);
    }
    rwq->writerGuid = *writerGuid;
    rwq->virtualGuid = (virtualGuid == nullptr || PRESPsReaderQueueGuid_isZero(*virtualGuid))
                           ? *writerGuid
                           : *virtualGuid;
    // A writer that states no lifespan gets an infinite one, which also keeps it from setting
    // purgeNeeded below.
    rwq->lifespan = lifespan != nullptr
                        ? *lifespan
                        : JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    rwq->strength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
    rwq->active = 1;
    // Committal starts at number 1; from here on nextCommittalSn only rises.
    rwq->nextCommittalSn = {0, 1};
    rwq->firstRelevantCoherentSet = PRES_SEQUENCE_NUMBER_UNKNOWN;
    rwq->lastCompleteCoherentSet = PRES_SEQUENCE_NUMBER_UNKNOWN;
    rwq->writerDataWord = writerDataWord;
    rwq->serviceKind = serviceKind;
    rwq->reliabilityKind = reliability != nullptr ? reliability->kind : 1;
    if (reliability != nullptr) rwq->reliabilityDuration = reliability->duration;
    // A reliable writer of the durable-data service is recorded with kind 1, so later readers of
    // reliabilityKind do not see the kind it offered.
    if (rwq->reliabilityKind == RELIABILITY_RELIABLE && serviceKind == PRES_SERVICE_KIND_DURABLE_DATA) {
        rwq->reliabilityKind = 1;
    }
    rwq->topicQuery = topicQuery;
    rwq->autopurgeVirtualGuid = autopurgeVirtualGuid;
    rwq->readerQueue = q;
    rwq->nextLocalSn = {0, 0};
    REDAInlineList_init(&rwq->appAckEntries);
    MIGRtpsAppAck_setFromList(&rwq->appAck, &rwq->appAckEntries);
    rwq->appAckCount = 0;
    // One writer with a finite lifespan is enough to need purging. The flag is only ever set here,
    // never cleared.
    if (!JIXNtpTime_isInfinite(rwq->lifespan)) q->purgeNeeded = 1;
    REDAInlineList_addNodeToBackEA(&q->remoteWriterList, &rwq->queueNode);
    if (!topicQuery) {
        ++q->remoteWriterCount;
        // Keeps the highest number of writers seen at once: with a mark of 5, a count of 3 leaves
        // it and a count of 6 raises it to 6.
        if (q->statistics->counter[2] < static_cast<uint64_t>(q->remoteWriterCount)) {
            q->statistics->counter[2] = static_cast<uint64_t>(q->remoteWriterCount);
        }
    }
    // Topic-query writers do count here, unlike in remoteWriterCount, because the record starts
    // active and loseWriter takes the count back for either sort.
    ++q->aliveWriterCount;
    // Called after the record is linked, so that the new writer's lifespan takes part in the
    // comparison.
    warnInconsistentLifespan(q);
    // True for any writer when the reader is not reliable. A reliable reader has it only with
    // durability kind 2 or 3 and delegated reliability, and with neither side being the
    // durable-data service. PRESPsReaderQueue_acknowledgePassedSns skips such writers.
    rwq->unordered = q->property.reliabilityKind != RELIABILITY_RELIABLE ||
                     ((q->property.durabilityKind == 2 || q->property.durabilityKind == 3) &&
                      q->property.serviceKind != PRES_SERVICE_KIND_DURABLE_DATA &&
                      serviceKind != PRES_SERVICE_KIND_DURABLE_DATA && q->property.delegateReliability);
    PRESPsReaderQueue_assertPhysicalWriters(q, rwq, additionalWriter);
    return rwq;
}

void PRESPsReaderQueue_setRemoteWriterLifespan(PRESPsReaderQueue *q,
                                              PRESPsReaderQueueRemoteWriterQueue *rwq,
                                              const JIXNtpTime *lifespan, const JIXNtpTime *now,
                                              PRESReadConditionStateMask *readConditionStateOut)
{
    // Passes the new lifespan to the prune as an argument and stores it in the record only
    // afterwards, so during the prune rwq->lifespan still holds the old value. The lifespan
    // pointer must not be null, unlike at creation.
    if (!JIXNtpTime_isInfinite(*lifespan)) q->purgeNeeded = 1;
    PRESPsReaderQueue_pruneAndUpdate(q, now, 0, 1, &rwq->writerGuid, PRES_PRUNE_REASON_LIFESPAN,
                                     lifespan, 0, readConditionStateOut, nullptr);
    rwq->lifespan = *lifespan;
    warnInconsistentLifespan(q);
}

// Linear search over all linked records, inactive and topic-query ones included. Returns null when
// no writer has the GUID; the queue keeps ownership of the record.
PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_findRemoteWriterQueue(
    PRESPsReaderQueue *q, const MIGRtpsGuid *writerGuid)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&q->remoteWriterList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (MIGRtpsGuid_compare(&writerOf(n)->writerGuid, writerGuid) == 0) return writerOf(n);
    }
    return nullptr;
}

// Does nothing for a writer that is already active, so repeated signs of life do not inflate
// aliveWriterCount.
void PRESPsReaderQueue_activateRemoteWriterQueue(PRESPsReaderQueue *q,
                                                 PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    if (rwq->active) return;
    rwq->active = 1;
    ++q->aliveWriterCount;
    if (q->property.ownershipKind == 1) {
        rwq->ownershipExcluded = 0;
        // The writer takes the instance over at once only when deadlines are tracked and it wins
        // against the present owner. Otherwise the owner fields stay as they are.
        if (q->deadlineEnabled && PRESPsReaderQueue_shouldBeOwner(q, rwq)) {
            q->ownerGuid = rwq->writerGuid;
            q->ownerVirtualGuid = rwq->virtualGuid;
            q->ownerStrength = rwq->strength;
        }
    }
}

// Undoes the active state that creation gave the record. Unlike
// PRESPsReaderQueue_inactivateRemoteWriterQueue it raises no notice, prunes nothing and leaves the
// ownership alone, even when the count reaches zero.
void PRESPsReaderQueue_startRemoteWriterQueueInactive(PRESPsReaderQueue *q,
                                                      PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    if (!rwq->active) return;
    rwq->active = 0;
    --q->aliveWriterCount;
}

int PRESPsReaderQueue_inactivateRemoteWriterQueue(
    PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime)
{
    int result = 0;
    // A writer that is already inactive skips this step, so a repeated call returns 0 and only
    // refreshes the condition states.
    if (rwq->active) result = loseWriter(q, rwq, receptionTimestamp, receptionTime, queryConditionStateOut);
    PRESPsReaderQueue_refreshQueryChanges(q, queryConditionStateOut);
    if (readConditionStateOut != nullptr) {
        *readConditionStateOut = PRESPsReaderQueue_computeReadConditionState(q);
    }
    return result;
}

int PRESPsReaderQueue_returnRemoteWriterQueue(
    PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime)
{
    // Unlinked first, so a walk over the writer list in the steps below no longer meets this
    // record, while the record itself stays valid until its buffer goes back.
    REDAInlineList_removeNodeEA(&q->remoteWriterList, &rwq->queueNode);
    if (rwq->ackedNode.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(rwq->ackedNode.inlineList, &rwq->ackedNode);
    }
    // These samples are dropped without being reported as lost. Each round frees the entry, so the
    // first one has to be fetched anew.
    PRESPsReaderQueueEntry *e;
    while ((e = firstPending(rwq)) != nullptr) discardPending(q, rwq, e);
    PRESPsReaderQueue_removePhysicalWriters(q, rwq);
    /* What the writer still held (a reservation) goes too. */
    q->samplesHeld -= rwq->heldCount;
    rwq->heldCount = 0;
    int result = 0;
    // A writer that went inactive earlier has already left aliveWriterCount, so only an active one
    // is taken off here. The call reads the record's GUIDs and must come before the buffer is
    // returned.
    if (rwq->active) result = loseWriter(q, rwq, receptionTimestamp, receptionTime, queryConditionStateOut);
    REDASkiplist_finalize(&rwq->pending);
    if (rwq->roleNameHeap != nullptr) JIXOsapiHeap_freeString(rwq->roleNameHeap);
    // Mirrors creation, which did not count topic-query writers. The flag has to be read before
    // the buffer goes back, and rwq is invalid after that.
    if (!rwq->topicQuery) --q->remoteWriterCount;
    REDAFastBufferPool_returnBuffer(q->remoteWriterPool, rwq);
    PRESPsReaderQueue_refreshQueryChanges(q, queryConditionStateOut);
    if (readConditionStateOut != nullptr) {
        *readConditionStateOut = PRESPsReaderQueue_computeReadConditionState(q);
    }
    return result;
}

int PRESPsReaderQueue_returnAllRemoteWriterQueues(PRESPsReaderQueue *q)
{
    // Without a clock the notices and prunes run with time zero.
    JIXNtpTime now = {0, 0};
    if (q->clock != nullptr) q->clock->getTime(q->clock, &now);
    REDAInlineListNode *n;
    // Takes the head of the list each time, since the call frees the record and its node with it.
    // Writers leave one by one, so the last active one still goes through the no-writers step.
    while ((n = REDAInlineList_getFirst(&q->remoteWriterList)) != nullptr) {
        PRESPsReaderQueue_returnRemoteWriterQueue(q, writerOf(n), nullptr, nullptr, &now, &now);
    }
    return 1;
}

REDAInlineListNode *PRESPsReaderQueue_getRemoteWriterQueueNode(
    PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    (void)queue;
    // The node lies inside the record, so it is valid only until the record is returned.
    return &rwq->matchingNode;
}

PRESPsReaderQueue *PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(
    const PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    return rwq->readerQueue;
}

REDASequenceNumber *PRESPsReaderQueue_getRemoteWriterNextCommittalSn(
    PRESPsReaderQueue *queue, REDASequenceNumber *out, const PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    (void)queue;
    *out = rwq->nextCommittalSn;
    return out;
}

/* ------------------------------------------------------------------------
 * Committal */

int PRESPsReaderQueue_updateRemoteWriterQueueFirstRelevant(
    PRESPsReaderQueue *q, int32_t *lostCountOut, int32_t *lostReason, int32_t *rejectedCountOut,
    int32_t *rejectedReason, PRESPsReaderQueueRemoteWriterQueue *rwq, const REDASequenceNumber *sn,
    int lost, const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime,
    PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs)
{
    // First of the two passes: it deals with the entries strictly below sn, releasing them, or
    // discarding them when lost is set. The entry at sn itself is left for
    // PRESPsReaderQueue_commitRemoteWriterQueue.
    if (q->property.coherentAccess) {
        if (lost) {
            // A set that began before sn can no longer be whole. If set 5 covers 5 to 9 and sn is
            // 7, entries 5 and 6 are discarded below as lost by the writer, and the next pass
            // drops 7 onwards as an incomplete set, because 5 is less than 7.
            rwq->firstRelevantCoherentSet = *sn;
        } else {
            // The first committal fixes where sets become relevant. When it comes with sn 10, an
            // entry of a set that started at 8 is dropped, as its beginning may have been missed.
            if (REDASequenceNumber_compare(&rwq->firstRelevantCoherentSet,
                                           &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0) {
                rwq->firstRelevantCoherentSet = *sn;
            }
            // Includes the entry at sn, although this pass does not release it: if it starts a new
            // set, it proves the previous one complete. With 5 and 6 in set 5, 7 in set 7 and sn
            // 7, this lets 5 and 6 go.
            noteCompletedSets(rwq, *sn, 1, 0);
        }
    }
    Counts c;
    /* The held entries are judged as their committal, in turn, would
     * take them: what an earlier one moves judges the next. */
    PRESPsReaderQueuePassOnState marks;
    // One state serves the whole loop, so it has to be set up once before it and not per entry.
    PRESPsReaderQueue_initializePassOnState(q, &marks);
    PRESPsReaderQueueEntry *e;
    while ((e = firstPending(rwq)) != nullptr && REDASequenceNumber_compare(&e->writerSn, sn) < 0) {
        if (lost) {
            /* A sample that arrived past a gap the writer then gave up:
             * the reliability layer counts only the numbers that never
             * arrived, so the one dropped here is counted here, unless
             * its committal would have left it out silently or as
             * filtered (it was never to be read). */
            const int32_t passedOn = PRESPsReaderQueue_countSamplesToPassOn(
                q, e, receptionTimestamp, receptionTime, 1, 1, &marks);
            // May be 0 although the entry held samples. In that case the reason is left untouched,
            // so no loss is reported for them.
            c.lost += passedOn;
            if (passedOn > 0 && lostReason != nullptr) *lostReason = LOST_BY_WRITER;
            discardPending(q, rwq, e);
            continue;
        }
        // A coherent set holds the walk up. Returning here keeps nextCommittalSn at the blocked
        // entry, where coherentRule put it; going on to the line after the loop could move it past
        // entries still waiting.
        if (!releaseFirst(q, rwq, e, &c, lostReason, rejectedReason, receptionTimestamp,
                          receptionTime, rcs, qcs)) {
            finishCounts(c, lostCountOut, rejectedCountOut);
            return c.dataAvailable;
        }
    }
    // Moves up even when nothing was pending, which covers numbers that never arrived. The
    // comparison keeps an older sn from taking it back.
    if (REDASequenceNumber_compare(&rwq->nextCommittalSn, sn) < 0) rwq->nextCommittalSn = *sn;
    finishCounts(c, lostCountOut, rejectedCountOut);
    return c.dataAvailable;
}

// Second pass: releases what is still below sn and then the unbroken run starting at sn. With 3,
// 3, 4 and 6 pending and sn 3, both entries at 3 and the one at 4 go, 6 waits for 5, and
// nextCommittalSn becomes 5.
int PRESPsReaderQueue_commitRemoteWriterQueue(
    PRESPsReaderQueue *q, int32_t *lostCountOut, int32_t *lostReason, int32_t *rejectedCountOut,
    int32_t *rejectedReason, PRESPsReaderQueueRemoteWriterQueue *rwq, const REDASequenceNumber *sn,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime,
    PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs)
{
    if (q->property.coherentAccess) {
        // When the head lies beyond a gap the walk covers nothing and last is unknown, so the
        // limit rule below does not apply to it. Equality with the head's set means the run begins
        // and ends in that one set.
        const REDASequenceNumber last = noteCompletedSets(rwq, *sn, 0, 1);
        const PRESPsReaderQueueEntry *head = firstPending(rwq);
        if (head != nullptr &&
            REDASequenceNumber_compare(&head->qos.coherentSetStart, &PRES_SEQUENCE_NUMBER_UNKNOWN) != 0 &&
            REDASequenceNumber_compare(&head->qos.coherentSetStart, &last) == 0 &&
            q->property.maxSamplesPerRemoteWriter >= 0 &&
            (rwq->pendingCount < 0 || rwq->pendingCount >= q->property.maxSamplesPerRemoteWriter)) {
            /* The set cannot complete within the writer's limit. */
            rwq->firstRelevantCoherentSet = head->qos.coherentSetStart;
            // One past the set's start makes the set too old for coherentRule, which then drops
            // it. With a limit of 4 and entries 5 to 8 of set 5 pending, the value becomes 6 and
            // all four are counted lost; entries of set 5 that arrive later go the same way.
            // Otherwise the full list would wait for an end it has no room for.
            REDASequenceNumber_plusplus(&rwq->firstRelevantCoherentSet);
        }
    }
    Counts c;
    REDASequenceNumber cursor = *sn;
    PRESPsReaderQueueEntry *e;
    while ((e = firstPending(rwq)) != nullptr) {
        /* Below the cursor: released (further entries of a batch share the
         * number just passed); at it: released and the cursor moves on. */
        const int cmp = REDASequenceNumber_compare(&e->writerSn, &cursor);
        // The first gap ends the run; entries beyond it stay pending until a later call.
        if (cmp > 0) break;
        if (cmp == 0) REDASequenceNumber_plusplus(&cursor);
        if (!releaseFirst(q, rwq, e, &c, lostReason, rejectedReason, receptionTimestamp,
                          receptionTime, rcs, qcs)) {
            // As in the first pass, a held-back set returns before nextCommittalSn can rise to the
            // cursor, which has already stepped past the blocked entry.
            finishCounts(c, lostCountOut, rejectedCountOut);
            return c.dataAvailable;
        }
    }
    if (REDASequenceNumber_compare(&rwq->nextCommittalSn, &cursor) < 0) rwq->nextCommittalSn = cursor;
    finishCounts(c, lostCountOut, rejectedCountOut);
    return c.dataAvailable;
}

/* After both passes of reliable relay rwq under application
 * acknowledgment: its own SNs after its own virtual writer's
 * lastCommittedSn and before both nextCommittalSn and its first pending
 * entry, which no copy presented (sent as a gap, or lost), are
 * acknowledged on it and lastCommittedSn rises to the last of them, as
 * its next copy would do; so the SNs after its last copy do not wait for
 * a copy that never comes. Not for a writer that relayed nothing (another
 * path may still bring its own samples), one whose own virtual writer is
 * not of its GUID, or one with copies waiting in virtual samples. */
void PRESPsReaderQueue_acknowledgePassedSns(PRESPsReaderQueue *q,
                                            PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    PRESReaderQueueVirtualWriter *own = rwq->virtualWriter;
    if (own == nullptr || !rwq->relaysCopies || q->property.acknowledgmentKind == 0 ||
        q->virtualWriterList == nullptr || rwq->unordered || rwq->virtualQueueCount > 0 ||
        MIGRtpsGuid_compare(&own->durable.virtualGuid, &rwq->writerGuid) != 0) {
        return;
    }
    // The range ends before whichever comes first, the next number to commit or the first entry
    // still pending. With nextCommittalSn 10, a head at 8 and lastCommittedSn 4, the numbers 5 to
    // 7 are acknowledged.
    REDASequenceNumber end = rwq->nextCommittalSn;
    const PRESPsReaderQueueEntry *head = firstPending(rwq);
    if (head != nullptr && REDASequenceNumber_compare(&head->writerSn, &end) < 0) end = head->writerSn;
    const REDASequenceNumber last = REDASequenceNumber_predecessor(end);
    REDASequenceNumber &committed = own->durable.lastCommittedSn;
    // Nothing new was passed. This also keeps first from lying above last.
    if (!REDASequenceNumber_isBefore(committed, last)) return;
    const REDASequenceNumber first = REDASequenceNumber_successor(committed);
    // On failure lastCommittedSn stays where it was, so the next call covers the same range again.
    // It may rise only after the acknowledgment has succeeded.
    if (!PRESPsReaderQueue_acknowledgeVirtualSamples(q, own, nullptr, &first, &last, nullptr)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_commitRemoteWriterQueue",
                              &JIX_LOG_ANY_FAILURE_s, "automatically acknowledge passed numbers");
        return;
    }
    // Writes through the reference into the virtual writer's own state.
    committed = last;
    PRESReaderQueueVirtualWriter_raiseQueueCommittedSn(own, q->virtualReader, &last);
}

namespace {

int releaseBoth(PRESPsReaderQueue *q, int32_t *lostCount, int32_t *lostReason,
                int32_t *rejectedCount, int32_t *rejectedReason,
                PRESPsReaderQueueRemoteWriterQueue *rwq, const REDASequenceNumber *sn,
                int32_t reservedCount, int lost, const JIXNtpTime *receptionTimestamp,
                const JIXNtpTime *receptionTime, PRESReadConditionStateMask *rcs,
                PRESReaderQueueQueryConditionState *qcs)
{
    // Must precede both passes, since releasing entries subtracts from heldCount and rebuilding it
    // halfway would mix old and new counts.
    applyReservedCount(q, rwq, reservedCount);
    // Each pass overwrites its counters, hence one pair per pass and the sum at the end. The
    // caller's counters are added to, so they need a starting value. lostReason is shared, and the
    // last pass to set it wins.
    int32_t l1 = 0, r1 = 0, l2 = 0, r2 = 0;
    int result = PRESPsReaderQueue_updateRemoteWriterQueueFirstRelevant(
        q, &l1, lostReason, &r1, rejectedReason, rwq, sn, lost, receptionTimestamp, receptionTime,
        rcs, qcs);
    // The |= always evaluates the second pass, even when the first already made data available.
    result |= PRESPsReaderQueue_commitRemoteWriterQueue(q, &l2, lostReason, &r2, rejectedReason,
                                                        rwq, sn, receptionTimestamp, receptionTime,
                                                        rcs, qcs);
    // Needs the final nextCommittalSn and pending list, so it follows both passes.
    PRESPsReaderQueue_acknowledgePassedSns(q, rwq);
    if (lostCount != nullptr) *lostCount += l1 + l2;
    if (rejectedCount != nullptr) *rejectedCount += r1 + r2;
    PRESPsReaderQueue_refreshQueryChanges(q, qcs);
    // Computed from the queue as it now stands, replacing whatever the passes stored in it.
    if (rcs != nullptr) *rcs = PRESPsReaderQueue_computeReadConditionState(q);
    return result;
}

}  // namespace

int PRESPsReaderQueue_commitData(PRESPsReaderQueue *q, int32_t *lostCount, int32_t *lostReason,
                                 int32_t *rejectedCount, int32_t *rejectedReason,
                                 PRESPsReaderQueueRemoteWriterQueue *rwq,
                                 const REDASequenceNumber *committableSn, int32_t reservedCount,
                                 const JIXNtpTime *receptionTimestamp,
                                 const JIXNtpTime *receptionTime, PRESReadConditionStateMask *rcs,
                                 PRESReaderQueueQueryConditionState *qcs)
{
    // With lost at 0, entries below committableSn are released under the coherent-set rules.
    return releaseBoth(q, lostCount, lostReason, rejectedCount, rejectedReason, rwq, committableSn,
                       reservedCount, 0, receptionTimestamp, receptionTime, rcs, qcs);
}

int PRESPsReaderQueue_lostData(PRESPsReaderQueue *q, int32_t *lostCount, int32_t *lostReason,
                               int32_t *rejectedCount, int32_t *rejectedReason,
                               PRESPsReaderQueueRemoteWriterQueue *rwq,
                               const REDASequenceNumber *firstRelevantSn, int32_t reservedCount,
                               const JIXNtpTime *receptionTimestamp,
                               const JIXNtpTime *receptionTime, PRESReadConditionStateMask *rcs,
                               PRESReaderQueueQueryConditionState *qcs)
{
    // With lost at 1, entries below firstRelevantSn are discarded, yet the second pass still
    // commits an unbroken run from firstRelevantSn on. The call can therefore both count losses
    // and return that data became available.
    return releaseBoth(q, lostCount, lostReason, rejectedCount, rejectedReason, rwq,
                       firstRelevantSn, reservedCount, 1, receptionTimestamp, receptionTime, rcs,
                       qcs);
}
