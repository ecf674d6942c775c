/* The keyed reader queue's entrance for DATA and DATA_BATCH of matched
 * writers and for samples injected as if received from one (newData).
 *
 * Admission of one DATA runs as a call record (Reception) with one function
 * per stage:
 *   writerLimit   a DATA larger than max_samples_per_remote_writer is
 *                 counted lost and rejected whole;
 *   countingPass  keep-last near max_samples: the entries are built (with
 *                 the data of a received DATA, when the plug-in can lend
 *                 it) to learn how many samples will really be stored;
 *   reserve       the reliability layer's count of the writer's samples
 *                 against max_samples_per_remote_writer and max_samples
 *                 (one prune, then eviction under keep-last);
 *   (in admit)    with availability waiting, copies of the writer waiting
 *                 in virtual samples against max_samples_per_remote_writer;
 *   heldLimit     the samples held in entries against max_samples (one
 *                 prune, then eviction under keep-last);
 *   storeAndCommit the store pass, then each entry committed in turn;
 *   fail          the one failure exit.
 * Invariants at the end of every call:
 * 1. Every entry the call built is committed (kept by its instance) or
 *    given back.
 * 2. A failed call leaves the writer's reservedSampleCount and the queue's
 *    storedSampleCount as they were, except after a refused committal:
 *    the entries committed before it stay, and so do their counts.
 * 3. A refusal adds the DATA's sample count to the rejected count with the
 *    key hash of its last sample; counts never pass INT32_MAX. A batch's
 *    members marked for discarding are no samples of the reader's stream:
 *    a refusal or a give-up counts them neither rejected nor lost.
 * 4. The decode scratch buffer is given back on every exit.
 * 5. A DATA the entry builder refuses for resources or as malformed
 *    fails the call (nothing counted); only a counted limit is handled.
 * 6. No DATA stores more samples than the count its limits were checked
 *    with: a batch carrying more members than it announces is given up
 *    whole (counted lost, and handled: a resend is no different).
 * 7. No committed sample is evicted for a sample the store discards: the
 *    counting pass stores a received DATA's data, so what the plug-in or
 *    the decoder cannot read is out of its count before any eviction
 *    (their verdict only comes with the data), and the store pass is not
 *    run again. An injected sample is counted without its data, which
 *    nothing discards. When the plug-in cannot lend a received DATA's
 *    data samples beside the held ones (a bounded pool, a batch larger
 *    than what it has left), the DATA is counted without data instead and
 *    the store pass takes the buffers the evicted samples gave back: a
 *    sample the store then discards may have evicted one.
 * 8. A reliable queue refuses for the samples limit only a DATA that room
 *    can one day take: one whose samples that take room outnumber the
 *    whole collator is given up (counted rejected and lost) and handled,
 *    as no copy of it could ever be stored (beyondQueue).
 * Ordered queues (reliable, not directCommittal) park the entries in the
 * writer's pendingEntries and release them through the ordered committal
 * (CstReaderCollatorOrder.cpp): before storing (the first-relevant pass),
 * and after placing (the contiguous pass), also when a handled DATA left
 * nothing to place. A parked entry's samples stay charged to the writer's
 * reservation until committed.
 * With availability waiting (virtual writer mode 2) an entry goes to its
 * virtual writer instead of the committal (CstReaderCollatorVirtual.cpp);
 * copies waiting there count against the writer's sample limit. */
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/ReaderQueueInlineQos.h"

#include <climits>
#include <cstring>

extern const JIXLogMessageRecord PRES_CST_READER_COLLATOR_LOG_BATCH_REJECTED_dsd;
const JIXLogMessageRecord PRES_CST_READER_COLLATOR_LOG_BATCH_REJECTED_dsd = {
    0x2177003,
    "Batch rejected. The number of samples in the batch, %d, exceeds the DataReader's %s "
    "resource limit, %d\n"};

namespace {

constexpr const char *NEW_DATA_CONTEXT = "PRESCstReaderCollator_newData";
constexpr int32_t HISTORY_KEEP_LAST = 0;
constexpr int32_t RELIABILITY_RELIABLE = 2;
constexpr int32_t VIRTUAL_WRITER_MODE_AVAILABILITY = 2;
constexpr int32_t FAIL_COUNTED_LIMIT = 3;
constexpr int32_t COMMIT_FAIL_ERROR = 2;

bool isUnknownSn(const REDASequenceNumber &sn)
{
    return REDASequenceNumber_compare(&sn, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0;
}

PRESCstReaderCollatorEntry *firstOf(REDAInlineList *list)
{
    return PRESCstReaderCollatorEntry_ofBuildNode(REDAInlineList_getFirst(list));
}

/* Adds n to a count without passing INT32_MAX. */
void addCount(int32_t *count, int64_t n)
{
    const int64_t sum = static_cast<int64_t>(*count) + n;
    *count = static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum);
}

/* One newData call: its arguments (borrowed), results and stage state. */
struct Reception {
    PRESCstReaderCollator *q;
    PRESCstReaderCollatorRemoteWriterQueue *rwq;
    const MIGGeneratorSample *received;          /* or NULL: injected */
    const PRESCstReaderCollatorLocalSample *local; /* or NULL: received */
    void *decodeHandle;
    int32_t strength;
    const JIXNtpTime *receptionTimestamp;
    const JIXNtpTime *now;
    PRESReadConditionStateMask *rcs;             /* or NULL */
    PRESReaderQueueQueryConditionState *qcs;     /* or NULL */
    int32_t *lostReason;                         /* or NULL */
    int32_t *rejectedReason;                     /* or NULL */
    PRESCstReaderCollatorKeyHash *rejectedKeyHash; /* or NULL */
    /* Results. */
    int dataAvailable = 0;
    int32_t lost = 0;
    int32_t rejected = 0;
    uint32_t inlineQosFlags = 0;
    int inlineQosFlagsSet = 0;
    /* State. */
    int batch = 0;
    int32_t n = 1;                   /* samples of the DATA (then: to store) */
    int32_t carried = 1;             /* records the batch would have stored */
    int overAnnounced = 0;           /* more of them than the batch announces */
    int countingPassRan = 0;         /* list holds the counting pass's entries */
    int countingPassStored = 0;      /* ... with their data: no store pass */
    int32_t passCounted = 0;         /* samples the counting pass counted */
    int32_t filtered = 0;            /* of n, those the committal leaves out */
    int32_t unplaced = 0;            /* of n, those of entries without data */
    int pruneFailed = 0;             /* the prune of reserve() freed too little */
    int dropped = 0;                 /* reserve() evicted samples for this DATA */
    int placing = 0;                 /* entries of list may be parked */
    int32_t reservedBefore = 0;
    int32_t reservationDelta = 0;    /* storedSampleCount change of reserve() */
    int32_t countedBefore = 0;
    int samplesLimitRefused = 0; /* a rejection for max samples was counted */
    int32_t samplesLimitCount = 0; /* the samples that rejection counted */
    int setClosed = 0;             /* the DATA closed the parked set (counted again) */
    int32_t initialN = 1;          /* n before the counting pass */
    int droppedAnywayTested = 0;   /* keep-all: droppedAnyway() built and judged */
    int droppedAnywayResult = 0;
    int32_t judgedFiltered = 0;        /* of n, those droppedAnyway()'s verdict leaves out */
    int32_t reliabilityHeldCount = -1; /* the reliability layer's count, or -1 */
    REDAInlineList list = REDAInlineList();
    /* Ordered queues. */
    int ordered = 0;
    REDASequenceNumber firstRelevant = PRES_SEQUENCE_NUMBER_UNKNOWN;
    REDASequenceNumber newFirstRelevant = PRES_SEQUENCE_NUMBER_UNKNOWN;
    int advance = 0;                 /* newFirstRelevant > firstRelevant + 1, or none missing */
    int noneMissing = 0;             /* the reliability layer's {0, 0}: nothing missing */
    int leftPending = 0;             /* a pass left entries parked */
    const PRESCstReaderCollatorEntry *refusedParked = nullptr; /* first parked, refused here */
    REDASequenceNumber refusedSn = PRES_SEQUENCE_NUMBER_UNKNOWN;

    const PRESCstReaderCollatorProperty &p() const { return q->property; }
    void lose(int64_t count, int32_t reason)
    {
        addCount(&lost, count);
        if (lostReason != nullptr) *lostReason = reason;
    }
    void reject(int64_t count, int32_t reason)
    {
        addCount(&rejected, count);
        if (rejectedReason != nullptr) *rejectedReason = reason;
        if (reason == PRES_REJECTED_BY_SAMPLES_LIMIT) {
            samplesLimitRefused = 1;
            samplesLimitCount = static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count);
        }
    }
    /* A refusal: counted rejected with the key hash of the last sample. */
    void refuse(int32_t reason)
    {
        reject(roomSamples(), reason);
        if (rejectedKeyHash == nullptr) return;
        if (!PRESCstReaderCollator_getLastInstanceKeyHash(q, rejectedKeyHash, received, local,
                                                          decodeHandle, batch)) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT,
                                      &JIX_LOG_ANY_FAILURE_s, "get last instance keyhash");
        }
    }
    /* After the DATA closed its writer's parked set (committed): the
     * samples-limit rejection and what the first passes counted and
     * reserved are undone, so the DATA is counted again from the start. */
    void countAgainAfterSetClosed()
    {
        setClosed = 1;
        rejected -= samplesLimitCount;
        samplesLimitRefused = 0;
        samplesLimitCount = 0;
        countingPassRan = 0;
        countingPassStored = 0;
        passCounted = 0;
        /* Ahead of order behind the set, the keep-all verdict was not
         * judged: it is, in its turn. */
        droppedAnywayTested = 0;
        droppedAnywayResult = 0;
        judgedFiltered = 0;
        filtered = 0;
        unplaced = 0;
        pruneFailed = 0;
        dropped = 0;
        placing = 0;
        reservationDelta = 0;
        n = initialN;
    }
    void warnBatch(const char *limitName, int32_t limit) const
    {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, NEW_DATA_CONTEXT,
                                  &PRES_CST_READER_COLLATOR_LOG_BATCH_REJECTED_dsd, n, limitName, limit);
    }
    /* A refusal of the entry builder: a counted limit is counted as its
     * flags say and the DATA is handled; anything else (resources, a
     * malformed DATA) is logged and fails the call, nothing counted.
     * Returns: 1 when handled, 0 to fail. */
    int buildRefusal(int32_t failReason, int32_t lostFlag, int32_t rejectedFlag)
    {
        if (failReason != FAIL_COUNTED_LIMIT) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT,
                                      &JIX_LOG_GET_FAILURE_s, "entries");
        }
        if (lostFlag) addCount(&lost, roomSamples());
        if (rejectedFlag) addCount(&rejected, roomSamples());
        /* A refusal that counts (a limit) is an answer; any other fails. */
        return failReason == FAIL_COUNTED_LIMIT || lostFlag || rejectedFlag;
    }
    /* Adds a pass's results. A pass that refuses an entry leaves it first
     * in the parked list, where every later pass of this call meets it
     * again and refuses it for the same reason: one sample, one refusal. */
    void addPass(int available, int32_t lostCount, int32_t rejectedCount, int32_t pending)
    {
        dataAvailable |= available;
        addCount(&lost, lostCount);
        leftPending |= pending;
        if (!pending || rejectedCount <= 0) {
            addCount(&rejected, rejectedCount);
            return;
        }
        const REDASkiplistNode *node = REDASkiplist_getFirstNode(&rwq->pendingEntries);
        const auto *first = node != nullptr
                                ? static_cast<const PRESCstReaderCollatorEntry *>(node->userData)
                                : nullptr;
        if (first != nullptr && first == refusedParked &&
            REDASequenceNumber_isEqual(first->writerSn, refusedSn)) {
            return;
        }
        addCount(&rejected, rejectedCount);
        refusedParked = first;
        if (first != nullptr) refusedSn = first->writerSn;
    }
    void firstRelevantPass(const REDASequenceNumber &sn)
    {
        int32_t pending = 0, lostCount = 0, rejectedCount = 0;
        const int available = PRESCstReaderCollator_updateRemoteWriterQueueFirstRelevant(
            q, &pending, &lostCount, lostReason, &rejectedCount, rejectedReason, rejectedKeyHash,
            rwq, &sn, receptionTimestamp, now, 0, rcs, qcs);
        addPass(available, lostCount, rejectedCount, pending);
    }
    /* Where an advancing writer's passes run from: newFirstRelevant, or
     * with none missing the number past the last parked entry (the first
     * relevant when none is parked). */
    REDASequenceNumber advancePoint() const
    {
        if (!noneMissing) return newFirstRelevant;
        const REDASkiplistNode *last = REDASkiplist_getLastNode(&rwq->pendingEntries);
        if (last == nullptr) return firstRelevant;
        return REDASequenceNumber_successor(
            static_cast<const PRESCstReaderCollatorEntry *>(last->userData)->writerSn);
    }
    void contiguousPass(const REDASequenceNumber &sn)
    {
        int32_t pending = 0, lostCount = 0, rejectedCount = 0;
        const int available = PRESCstReaderCollator_commitRemoteWriterQueue(
            q, &pending, &lostCount, lostReason, &rejectedCount, rejectedReason, rejectedKeyHash,
            rwq, &sn, receptionTimestamp, now, rcs, qcs);
        addPass(available, lostCount, rejectedCount, pending);
    }
    /* The writer is on pendingRemoteWriterQueues exactly while a pass of
     * this call left entries parked. */
    void settlePendingList() const
    {
        if (leftPending) {
            PRESCstReaderCollator_linkPendingWriter(q, rwq);
        } else {
            PRESCstReaderCollator_unlinkPendingWriter(q, rwq);
        }
    }
    /* The passes that end a DATA an ordered queue has handled, stored or
     * not: the parked entries go as far as the reliability layer's first
     * relevant number now lets them (which this DATA may have moved past
     * a run of parked ones). */
    void releaseParked()
    {
        if (advance) {
            const REDASequenceNumber point = advancePoint();
            firstRelevantPass(point);
            contiguousPass(point);
        } else {
            contiguousPass(firstRelevant);
        }
        settlePendingList();
    }
    /* A DATA of an ordered keep-last queue that arrives ahead of order
     * (after the committal point or the first parked entry) never evicts. */
    bool aheadOfOrder() const
    {
        if (!ordered || received == nullptr) return false;
        if (REDASequenceNumber_isAfter(received->sn, rwq->committalPoint)) return true;
        const REDASkiplistNode *first = REDASkiplist_getFirstNode(&rwq->pendingEntries);
        return first != nullptr &&
               REDASequenceNumber_isAfter(
                   received->sn, static_cast<const PRESCstReaderCollatorEntry *>(first->userData)->writerSn);
    }
    /* Of the batch's samples (initialN), its members marked for discarding. */
    int32_t discardedMembers() const
    {
        return PRESReaderQueueBatchSampleInfo_discardedMembers(batch, initialN, carried);
    }
    /* Of n, the samples that take room: a batch's members marked for
     * discarding do not (the counting pass's n leaves them out already). */
    int32_t roomSamples() const { return countingPassRan ? n : n - discardedMembers(); }
    /* The samples held in entries beyond the limit once this DATA's are
     * (less those the committal's filter drops, and those of entries
     * without data: a dispose stops counting once committed, any other is
     * not kept). */
    int64_t heldExcess() const
    {
        return static_cast<int64_t>(roomSamples()) - filtered - unplaced +
               (q->countedSampleCount - passCounted) - q->sampleLimit;
    }
};

/* The whole-DATA per-writer limit. Returns: -1 when the DATA is not
 * refused, else the result of the call. */
int writerLimit(Reception *a, int checkLimits)
{
    const int32_t limit = a->p().maxSamplesPerRemoteWriter;
    /* (a batch's members marked for discarding take none of its room) */
    const int exceeded = limit >= 0 && a->roomSamples() > limit;
    if (checkLimits && !exceeded) return -1;
    if (!a->ordered) {
        a->lose(a->roomSamples(), PRES_LOST_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
        a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
        if (a->batch && exceeded) a->warnBatch("max_samples_per_remote_writer", limit);
        return 1;
    }
    /* Ordered: a DATA of a coherent set the writer has reached makes the
     * rest of that set irrelevant; one of a later set is not handled. */
    REDASequenceNumber set = PRES_SEQUENCE_NUMBER_UNKNOWN;
    if (!PRESCstReaderCollator_getCoherentSetStart(a->q, &set, a->received)) return 0;
    int result = 1;
    if (!isUnknownSn(set) && REDASequenceNumber_isAfter(set, a->rwq->nextCommittalSn)) {
        result = 0;
    } else {
        if (!isUnknownSn(set)) a->rwq->firstRelevantCoherentSet = REDASequenceNumber_successor(set);
        a->lose(a->roomSamples(), PRES_LOST_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
        a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
    }
    a->contiguousPass(a->advance ? a->advancePoint() : a->firstRelevant);
    a->settlePendingList();
    if (a->batch && exceeded && a->rejectedReason != nullptr &&
        *a->rejectedReason == PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT) {
        a->warnBatch("max_samples_per_remote_writer", limit);
    }
    return result;
}

/* Builds the DATA's entries on the call's list as the counting pass does,
 * counting in count only the samples neither discarded nor duplicates. A
 * received DATA is stored whole: only its data tells the samples the
 * store discards (and gives the reader's filter its verdict). When the
 * plug-in cannot lend its data samples beside the held ones, it is
 * counted without data instead. The builder's refusal is given in
 * failReason and the two flags, and (with report) in the call's reasons.
 * Returns: 1 when built; OUT stored: 1 when with the data. */
int buildCounted(Reception *a, int32_t *count, int *stored, int32_t *failReason, int32_t *lostFlag,
                 int32_t *rejectedFlag, bool report, int checkDuplicates = 1)
{
    PRESCstReaderCollator *q = a->q;
    int storeData = a->received != nullptr;
    auto build = [&]() {
        *count = 0;
        return PRESCstReaderCollator_storeSampleToEntry(
            q, failReason, count, &a->list, lostFlag, report ? a->lostReason : nullptr,
            rejectedFlag, report ? a->rejectedReason : nullptr,
            report ? a->rejectedKeyHash : nullptr, a->rwq, a->received, a->local, a->decodeHandle,
            a->strength, a->batch, checkDuplicates, 1, storeData);
    };
    q->userDataTrial = storeData;
    int built = build();
    q->userDataTrial = 0;
    if (!built && storeData && q->userDataMissing) {
        storeData = 0;
        built = build();
    }
    *stored = storeData;
    return built;
}

/* The samples of the counting pass's data entries the committal leaves
 * out, by its verdict (passedOn), where droppedWhole judges them (and for
 * a DATA committed in this call): these take no room. */
int32_t filteredSamples(Reception *a);

/* Returns: 1 to go on, 0 to fail; OUT done: 1 when nothing is left to
 * store (the call succeeds). */
int countingPass(Reception *a, int *done)
{
    PRESCstReaderCollator *q = a->q;
    *done = 0;
    if (!(a->p().historyKind == HISTORY_KEEP_LAST && q->sampleLimit >= 0 &&
          static_cast<int64_t>(a->n) + q->storedSampleCount > q->sampleLimit)) {
        return 1;
    }
    int32_t failReason = 0, lostFlag = 0, rejectedFlag = 0;
    const int32_t countedStart = q->countedSampleCount;
    /* Counted with the data, nothing is evicted for samples the store
     * discards; counted without, the store pass takes the data samples
     * the evicted ones give back. */
    int storeData = 0;
    const int32_t announced = a->n;
    const int built =
        buildCounted(a, &a->n, &storeData, &failReason, &lostFlag, &rejectedFlag, true);
    if (!built) {
        /* The builder's count stops at the sample it refused; the DATA is
         * refused whole. */
        a->n = announced;
        *done = 1;
        return a->buildRefusal(failReason, lostFlag, rejectedFlag);
    }
    a->countingPassRan = 1;
    a->countingPassStored = storeData;
    a->passCounted = q->countedSampleCount - countedStart;
    a->filtered = filteredSamples(a);
    /* Only for entries committed in this call, as for filteredSamples: a
     * parked entry holds its place until its committal. */
    a->unplaced = 0;
    const PRESCstReaderCollatorProperty &p = a->p();
    const bool committedNow = !p.coherentAccess &&
                              p.virtualWriterMode != VIRTUAL_WRITER_MODE_AVAILABILITY &&
                              !a->aheadOfOrder();
    for (REDAInlineListNode *n = committedNow ? REDAInlineList_getFirst(&a->list) : nullptr;
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        const PRESCstReaderCollatorEntry *e = PRESCstReaderCollatorEntry_ofBuildNode(n);
        if (!e->hasData) a->unplaced += e->sampleCount;
    }
    if (a->n == 0) {
        PRESCstReaderCollator_returnCurrentEntries(q, &a->list, nullptr, nullptr);
        *done = 1;
    }
    return 1;
}

/* Whether dropping every sample of r, at most count of them, unregisters
 * it: r is not ALIVE, its writers are gone (or a disposed instance goes at
 * once) and it holds one polled, unloaned entry of data and no not-alive
 * sample. */
bool freedByDropping(PRESCstReaderCollator *q,
                     const PRESCstReaderCollatorRegisteredInstanceEntry *r, int64_t count)
{
    if (r->instanceState == PRES_INSTANCE_STATE_ALIVE || r->notAliveEntry != nullptr ||
        r->entryCount <= 0 || r->entryCount > count) {
        return false;
    }
    int32_t removeNow = 0;
    PRESCstReaderCollator_canInstanceBeRemoved(q, r, &removeNow, nullptr);
    if (r->remoteWriterCount != 0 && !removeNow) return false;
    REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries);
    if (n == nullptr || REDAInlineListNode_getNext(n) != nullptr) return false;
    /* instanceNode is the first member. */
    const auto *e = reinterpret_cast<const PRESCstReaderCollatorEntry *>(n);
    return e->hasData && e->counted && !e->notPolled && e->loanCount == 0 &&
           e->sampleCount == r->entryCount && r->historyDepthCount == r->entryCount;
}

/* Whether the committal keeps none of the DATA's entries for want of an
 * instance: each carries data of an instance not registered while the
 * queue holds max_instances instances, and no eviction of count samples
 * can unregister one. An ALIVE instance, one keeping a not-alive sample
 * (never dropped) or writers, or one holding more than count samples
 * outlives any eviction; evicting for such a DATA would lose a committed
 * sample for nothing. Otherwise *replaced is the instance whose samples to
 * evict so that the DATA finds room. Only where the entries are committed
 * in this call: not with coherent access (a set may wait) nor with
 * availability waiting (copies wait in virtual samples), and only for the
 * entries a counting pass built. */
bool noInstanceFor(Reception *a, int64_t count,
                   const PRESCstReaderCollatorRegisteredInstanceEntry **replaced)
{
    PRESCstReaderCollator *q = a->q;
    const PRESCstReaderCollatorProperty &p = a->p();
    *replaced = nullptr;
    if (p.maxInstances < 0 || q->registeredInstanceCount < p.maxInstances) return false;
    if (p.coherentAccess || p.virtualWriterMode == VIRTUAL_WRITER_MODE_AVAILABILITY) return false;
    REDAInlineListNode *n = REDAInlineList_getFirst(&a->list);
    if (n == nullptr) return false;
    for (; n != nullptr; n = REDAInlineListNode_getNext(n)) {
        const PRESCstReaderCollatorEntry *e = PRESCstReaderCollatorEntry_ofBuildNode(n);
        if (!e->hasData) return false;
        const PRESCstReaderCollatorKeyedEntry *k =
            PRESCstReaderCollator_findInstance(q, &e->keyHash);
        if (k != nullptr && k->registeredInstance != nullptr) return false;
    }
    for (const PRESCstReaderCollatorRegisteredInstanceEntry *r = q->registeredInstancesHead;
         r != nullptr; r = r->next) {
        if (freedByDropping(q, r, count)) {
            *replaced = r;
            return false;
        }
    }
    return true;
}

/* The samples of e, of the counting pass's entries, the committal passes
 * on by its own verdict (PRESCstReaderCollator_countSamplesToPassOn, on
 * the data where the counting pass stored it). */
int32_t passedOn(Reception *a, PRESCstReaderCollatorEntry *e)
{
    /* The committal takes the entries in turn: what an earlier one of e's
     * instance moves there (its owner, last source timestamp, time-based
     * filter mark) judges e. */
    PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(a->q, &e->keyHash);
    PRESCstReaderCollatorPassOnMarks marks;
    PRESCstReaderCollator_initializePassOnMarks(
        a->q, k != nullptr ? k->registeredInstance : nullptr, a->rwq, &marks);
    PRESCstReaderCollatorPassOnOthers others;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&a->list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESCstReaderCollatorEntry *earlier = PRESCstReaderCollatorEntry_ofBuildNode(n);
        if (earlier == e) break;
        PRESCstReaderCollator_passOnMarksPast(a->q, a->rwq, earlier, e, a->receptionTimestamp,
                                              a->now, a->countingPassStored, &marks, &others);
    }
    return PRESCstReaderCollator_countSamplesToPassOn(a->q, a->rwq, e, a->receptionTimestamp,
                                                      a->now, a->countingPassStored, 0, &marks);
}

int32_t filteredSamples(Reception *a)
{
    PRESCstReaderCollator *q = a->q;
    const PRESCstReaderCollatorProperty &p = a->p();
    if (p.coherentAccess || p.virtualWriterMode == VIRTUAL_WRITER_MODE_AVAILABILITY ||
        a->aheadOfOrder()) {
        return 0;
    }
    int32_t count = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&a->list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESCstReaderCollatorEntry *e = PRESCstReaderCollatorEntry_ofBuildNode(n);
        if (!e->hasData) continue;
        PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(q, &e->keyHash);
        if ((k == nullptr || k->registeredInstance == nullptr) && p.maxInstances >= 0 &&
            q->registeredInstanceCount >= p.maxInstances) {
            continue;
        }
        count += e->sampleCount - passedOn(a, e);
    }
    return count;
}

/* Whether the committal keeps none of the DATA's entries, or none that
 * takes room: each is without data (an unregister is never kept, a
 * dispose's entry stops counting once committed) or carries data of which
 * its verdict passes nothing on (passedOn: data directed to another
 * reader, an answer to a topic query of another queue, data another
 * writer owns, data the old-sample filter, destination order, the content
 * filter or the time-based filter drops; of a new instance only while one
 * can be registered). Evicting for such a DATA would lose a committed
 * sample for nothing. As for noInstanceFor, only where the entries are
 * committed in this call and only for the entries a counting pass built. */
bool droppedWhole(Reception *a)
{
    PRESCstReaderCollator *q = a->q;
    const PRESCstReaderCollatorProperty &p = a->p();
    if (p.coherentAccess || p.virtualWriterMode == VIRTUAL_WRITER_MODE_AVAILABILITY) return false;
    REDAInlineListNode *n = REDAInlineList_getFirst(&a->list);
    if (n == nullptr) return false;
    for (; n != nullptr; n = REDAInlineListNode_getNext(n)) {
        PRESCstReaderCollatorEntry *e = PRESCstReaderCollatorEntry_ofBuildNode(n);
        if (!e->hasData) continue;
        const PRESCstReaderCollatorKeyedEntry *k =
            PRESCstReaderCollator_findInstance(q, &e->keyHash);
        if ((k == nullptr || k->registeredInstance == nullptr) && p.maxInstances >= 0 &&
            q->registeredInstanceCount >= p.maxInstances) {
            return false;
        }
        if (passedOn(a, e) > 0) return false;
    }
    return true;
}

/* Whether the committal refuses the DATA's first entry for
 * max_samples_per_instance whatever is evicted: it carries data of a
 * registered instance whose samples lent to the application, which count
 * until their loans end, fill that limit alone (only a sample not lent
 * gives its place back when evicted or replaced). Nothing of the DATA is
 * committed then: evicting for it would lose a committed sample for
 * nothing. As for droppedWhole, only where the entries are committed in
 * this call and only for the entries a counting pass built. */
bool refusedForInstance(Reception *a)
{
    PRESCstReaderCollator *q = a->q;
    const PRESCstReaderCollatorProperty &p = a->p();
    if (p.maxSamplesPerInstance < 0 || p.coherentAccess ||
        p.virtualWriterMode == VIRTUAL_WRITER_MODE_AVAILABILITY) {
        return false;
    }
    const PRESCstReaderCollatorEntry *e = firstOf(&a->list);
    if (e == nullptr || !e->hasData) return false;
    const PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(q, &e->keyHash);
    const PRESCstReaderCollatorRegisteredInstanceEntry *r =
        k != nullptr ? k->registeredInstance : nullptr;
    if (r == nullptr) return false;
    int64_t giveBack = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        /* instanceNode is the first member. */
        const auto *old = reinterpret_cast<const PRESCstReaderCollatorEntry *>(n);
        if (!old->hasData || !old->counted) continue;
        for (REDAInlineListNode *sn = REDAInlineList_getFirst(&old->samples); sn != nullptr;
             sn = REDAInlineListNode_getNext(sn)) {
            const auto *sample = reinterpret_cast<const PRESCstReaderCollatorSample *>(sn);
            if (sample->loanCount == 0) ++giveBack;
        }
    }
    return r->samplesPerInstanceCount - giveBack >= p.maxSamplesPerInstance;
}

/* Keep-all at max_samples: whether the DATA is stored to no avail: the
 * store discards all of it or finds it a duplicate, or the committal drops
 * it whole anyway (droppedWhole), judged on entries built as the counting
 * pass builds them and given back at once (the store pass builds its
 * own); only for a DATA committed in this call (not one an ordered queue
 * parks ahead of order). Such a DATA is no sample refused for want of
 * room: it goes on to the store and the committal, which drop it without
 * counting, instead of being counted rejected and resent. With coherent
 * access a set may wait, so the committal's verdict is not judged, only
 * the store's own: a DATA it discards whole parks nothing. A duplicate is
 * not judged there either: the store keeps it for the committal to drop,
 * and parked in a waiting set it would hold room past the limit. */
bool droppedAnyway(Reception *a)
{
    if (a->droppedAnywayTested) return a->droppedAnywayResult != 0;
    a->droppedAnywayTested = 1;
    int32_t count = 0, failReason = 0, lostFlag = 0, rejectedFlag = 0;
    int stored = 0;
    const int coherent = a->p().coherentAccess != 0;
    if (a->p().virtualWriterMode != VIRTUAL_WRITER_MODE_AVAILABILITY && !a->aheadOfOrder() &&
        buildCounted(a, &count, &stored, &failReason, &lostFlag, &rejectedFlag, false, !coherent)) {
        a->countingPassStored = stored;
        a->droppedAnywayResult = count == 0 || droppedWhole(a);
        a->judgedFiltered = filteredSamples(a);
        a->countingPassStored = 0;
    }
    PRESCstReaderCollator_returnCurrentEntries(a->q, &a->list, nullptr, nullptr);
    PRESCstReaderCollator_releaseDecodedSample(a->q);
    return a->droppedAnywayResult != 0;
}

/* Makes room for excess samples by evicting committed ones: first every
 * sample of replaced (when not NULL: see noInstanceFor), then for a batch
 * with each counted entry's instance first in turn, round after round,
 * until the excess is gone or a round frees nothing, for a single DATA
 * with its own instance. Returns: 1 when the excess was dropped. */
int evict(Reception *a, int64_t excess,
          const PRESCstReaderCollatorRegisteredInstanceEntry *replaced)
{
    PRESCstReaderCollator *q = a->q;
    if (replaced != nullptr) {
        /* Its one entry goes whole, and the instance with it. */
        const PRESCstReaderCollatorKeyHash key = replaced->keyedEntry->keyHash;
        int32_t dropped = 0;
        if (PRESCstReaderCollator_dropCollatorEntries(q, &dropped, &key, a->rcs, a->qcs,
                                                      replaced->entryCount, 0) &&
            dropped >= excess) {
            return 1;
        }
        excess -= dropped;
    }
    const int32_t count = static_cast<int32_t>(excess > INT32_MAX ? INT32_MAX : excess);
    if (a->batch && firstOf(&a->list) != nullptr) {
        /* A drop gives up at most the oldest entry of an instance, often one
         * sample: the instances of the entries that take room take turns,
         * round after round, for what is still missing while a round frees
         * any. */
        int32_t missing = count;
        int32_t round = 0;
        do {
            round = 0;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&a->list);
                 n != nullptr && missing > 0; n = REDAInlineListNode_getNext(n)) {
                PRESCstReaderCollatorEntry *e = PRESCstReaderCollatorEntry_ofBuildNode(n);
                /* An entry the committal passes nothing of takes no room:
                 * its instance gives up nothing for it. */
                if (e->hasData && passedOn(a, e) == 0) continue;
                int32_t dropped = 0;
                PRESCstReaderCollator_dropCollatorEntries(q, &dropped, &e->keyHash, a->rcs, a->qcs,
                                                          missing, 1);
                missing -= dropped;
                round += dropped;
            }
        } while (missing > 0 && round > 0);
        return missing <= 0 ? 1 : 0;
    }
    PRESCstReaderCollatorKeyHash key;
    const PRESCstReaderCollatorEntry *first = firstOf(&a->list);
    if (first != nullptr) {
        key = first->keyHash;
    } else if (!PRESCstReaderCollator_getLastInstanceKeyHash(q, &key, a->received, a->local,
                                                             a->decodeHandle, a->batch)) {
        return 0;
    }
    return PRESCstReaderCollator_dropCollatorEntries(q, nullptr, &key, a->rcs, a->qcs, count,
                                                     a->batch);
}

/* Applies the reliability layer's reservation (again, after an earlier
 * one of this call is undone). */
void applyReservation(Reception *a)
{
    PRESCstReaderCollator *q = a->q;
    PRESCstReaderCollatorRemoteWriterQueue *w = a->rwq;
    const int32_t reliabilityHeldCount = a->reliabilityHeldCount;
    q->storedSampleCount -= a->reservationDelta;
    /* The reservation holds no place for the samples the committal leaves
     * out, nor for those of entries without data it commits now (a dispose
     * stops counting once committed, any other is not kept), nor for a
     * batch's members marked for discarding (the reliability layer
     * reserves every member's number). */
    const int64_t unplaced =
        static_cast<int64_t>(a->filtered) + a->unplaced + a->discardedMembers();
    const int32_t unheld =
        unplaced < reliabilityHeldCount ? static_cast<int32_t>(unplaced) : reliabilityHeldCount;
    const int64_t reserved = static_cast<int64_t>(reliabilityHeldCount) - unheld +
                             w->virtualQueuedCount + w->pendingSampleCount;
    w->reservedSampleCount = static_cast<int32_t>(reserved > INT32_MAX ? INT32_MAX : reserved);
    a->reservationDelta = w->reservedSampleCount - a->reservedBefore;
    q->storedSampleCount += a->reservationDelta;
}

/* Keep-all at the samples limit: the samples droppedAnyway()'s verdict
 * leaves out take no room either, as the counting pass's verdict under
 * keep-last (the reservation is made again without them). Returns:
 * whether the verdict left any out that were still weighed. */
bool leaveOutJudged(Reception *a)
{
    if (a->judgedFiltered <= a->filtered) return false;
    a->filtered = a->judgedFiltered;
    if (a->reliabilityHeldCount != -1) applyReservation(a);
    return true;
}

/* The reliability layer's reservation. Returns: 1 to go on, 0 to fail. */
int reserve(Reception *a, int32_t reliabilityHeldCount)
{
    PRESCstReaderCollator *q = a->q;
    PRESCstReaderCollatorRemoteWriterQueue *w = a->rwq;
    if (reliabilityHeldCount == -1) return 1;
    a->reliabilityHeldCount = reliabilityHeldCount;
    applyReservation(a);
    const int32_t writerLimitValue = a->p().maxSamplesPerRemoteWriter;
    if (writerLimitValue >= 0 &&
        (w->reservedSampleCount < 0 || w->reservedSampleCount > writerLimitValue)) {
        a->refuse(PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
        return 0;
    }
    const int32_t limit = q->sampleLimit;
    if (limit < 0 || q->storedSampleCount <= limit) return 1;
    a->pruneFailed = !PRESCstReaderCollator_pruneAndUpdate(q, a->now, q->storedSampleCount - limit,
                                                           0, nullptr, 0, nullptr, 0, a->rcs,
                                                           a->qcs);
    if (q->storedSampleCount <= limit) return 1;
    if (a->p().historyKind != HISTORY_KEEP_LAST &&
        (droppedAnyway(a) || (leaveOutJudged(a) && q->storedSampleCount <= limit))) {
        return 1;
    }
    if (a->p().historyKind != HISTORY_KEEP_LAST ||
        static_cast<int64_t>(q->storedSampleCount) > static_cast<int64_t>(a->n) + limit ||
        a->aheadOfOrder()) {
        a->refuse(PRES_REJECTED_BY_SAMPLES_LIMIT);
        return 0;
    }
    /* The committal refuses it for the instance limit, or drops it for
     * another writer's ownership or the time-based filter, as without
     * room. */
    const PRESCstReaderCollatorRegisteredInstanceEntry *replaced = nullptr;
    if (droppedWhole(a) || refusedForInstance(a) ||
        noInstanceFor(a, q->storedSampleCount - limit, &replaced)) {
        return 1;
    }
    if (!evict(a, q->storedSampleCount - limit, replaced) || q->storedSampleCount > limit) {
        a->refuse(PRES_REJECTED_BY_SAMPLES_LIMIT);
        return 0;
    }
    a->dropped = 1;
    return 1;
}

/* The samples held in entries. Returns: 1 to go on, 0 to fail. */
int heldLimit(Reception *a)
{
    PRESCstReaderCollator *q = a->q;
    const int32_t limit = q->sampleLimit;
    if (limit < 0 ||
        static_cast<int64_t>(a->roomSamples()) - a->filtered - a->unplaced + a->countedBefore - 1 <
            limit) {
        return 1;
    }
    if (!a->pruneFailed) {
        const int64_t excess = a->heldExcess();
        if (PRESCstReaderCollator_pruneAndUpdate(
                q, a->now, static_cast<int32_t>(excess > INT32_MAX ? INT32_MAX : excess), 0,
                nullptr, 0, nullptr, 0, a->rcs, a->qcs) &&
            a->heldExcess() <= 0) {
            /* (checked again: the samples held are within the limit) */
            return 1;
        }
    }
    if (a->p().historyKind != HISTORY_KEEP_LAST &&
        (droppedAnyway(a) || (leaveOutJudged(a) && a->heldExcess() <= 0))) {
        return 1;
    }
    if (a->p().historyKind != HISTORY_KEEP_LAST || (!a->dropped && a->aheadOfOrder())) {
        a->refuse(PRES_REJECTED_BY_SAMPLES_LIMIT);
        return 0;
    }
    const PRESCstReaderCollatorRegisteredInstanceEntry *replaced = nullptr;
    if (a->heldExcess() > 0 && (droppedWhole(a) || refusedForInstance(a) ||
                                noInstanceFor(a, a->heldExcess(), &replaced))) {
        return 1;
    }
    if (a->heldExcess() > 0) evict(a, a->heldExcess(), replaced);
    if (a->heldExcess() > 0) {
        a->refuse(PRES_REJECTED_BY_SAMPLES_LIMIT);
        return 0;
    }
    return 1;
}

/* Whether e, of a received DATA, is a copy of an entry the writer's
 * committal already released: one before nextCommittalSn, or of the DATA
 * at it and ahead of the first entry still parked there (the committal
 * releases a DATA's entries in index order). The reliability layer takes
 * a DATA again when the listener refused it, which another queue of the
 * match may do after this one committed it. */
bool released(const Reception *a, const PRESCstReaderCollatorEntry *e)
{
    const PRESCstReaderCollatorRemoteWriterQueue *w = a->rwq;
    if (a->received == nullptr) return false;
    if (REDASequenceNumber_isBefore(e->writerSn, w->nextCommittalSn)) return true;
    if (!REDASequenceNumber_isEqual(e->writerSn, w->nextCommittalSn)) return false;
    const REDASkiplistNode *first = REDASkiplist_getFirstNode(&w->pendingEntries);
    if (first == nullptr) return false;
    const auto *parked = static_cast<const PRESCstReaderCollatorEntry *>(first->userData);
    return REDASequenceNumber_isEqual(parked->writerSn, e->writerSn) && parked->index > e->index;
}

/* Parks the built entries in the writer's pendingEntries (a second copy of
 * one already parked or already released is given back), then releases
 * what the reliability layer allows. Returns: 1, or 0 to fail through
 * fail(). */
int place(Reception *a)
{
    PRESCstReaderCollator *q = a->q;
    PRESCstReaderCollatorRemoteWriterQueue *w = a->rwq;
    int32_t placed = 0;
    REDAInlineListNode *n = REDAInlineList_getFirst(&a->list);
    while (n != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        PRESCstReaderCollatorEntry *e = PRESCstReaderCollatorEntry_ofBuildNode(n);
        if (released(a, e)) {
            /* Delivered once already: nothing is counted. */
            REDAInlineList_removeNodeEA(&a->list, n);
            PRESCstReaderCollator_returnCollatorEntry(q, e);
            n = next;
            continue;
        }
        int existed = 0;
        if (REDASkiplist_assertNodeEA(&w->pendingEntries, &existed, e, 0, 0) == nullptr) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT,
                                      &JIX_LOG_ASSERT_FAILURE_s, "node");
            /* fail() takes the entries placed so far out again. */
            a->placing = 1;
            return 0;
        }
        if (existed) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT,
                                      &JIX_LOG_ALREADY_CREATED_s, "node");
            REDAInlineList_removeNodeEA(&a->list, n);
            PRESCstReaderCollator_returnCollatorEntry(q, e);
        } else {
            placed += e->sampleCount;
        }
        n = next;
    }
    /* The entries now belong to the parked list. */
    while ((n = REDAInlineList_getFirst(&a->list)) != nullptr) REDAInlineList_removeNodeEA(&a->list, n);
    w->pendingSampleCount += placed;
    /* Parked samples are charged to the writer: a reservation the
     * reliability layer did not give (or gave without them) is raised. */
    const int64_t owed = static_cast<int64_t>(w->pendingSampleCount) + w->virtualQueuedCount;
    if (w->reservedSampleCount < owed) {
        q->storedSampleCount += static_cast<int32_t>(owed - w->reservedSampleCount);
        w->reservedSampleCount = static_cast<int32_t>(owed);
    }
    a->releaseParked();
    return 1;
}

/* The store pass (unless the counting pass stored the data) and the
 * committal of each entry. Returns: 1, 0 to fail through fail(), or -2
 * for a refused committal (already undone). */
int storeAndCommit(Reception *a)
{
    PRESCstReaderCollator *q = a->q;
    int32_t failReason = 0, lostFlag = 0, rejectedFlag = 0, built = 0;
    if (a->countingPassStored) {
        built = a->n;
    } else if (!PRESCstReaderCollator_storeSampleToEntry(
                   q, &failReason, &built, &a->list, &lostFlag, a->lostReason, &rejectedFlag,
                   a->rejectedReason, a->rejectedKeyHash, a->rwq, a->received, a->local,
                   a->decodeHandle, a->strength, a->batch, 0,
                   !a->countingPassRan || a->p().historyKind != HISTORY_KEEP_LAST, 1)) {
        return a->buildRefusal(failReason, lostFlag, rejectedFlag);
    }
    PRESCstReaderCollatorEntry *first = firstOf(&a->list);
    if (first == nullptr) {
        /* Nothing to store (a sample the plug-in discarded, a batch whose
         * members all went): the DATA is handled all the same. */
        if (a->ordered) a->releaseParked();
        return 1;
    }
    if (built > a->n) {
        /* A batch carrying more samples than it announced would pass every
         * limit checked against the announced count (the framing walk gave
         * such a batch up already; the builder reads no record it did not
         * frame). */
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "batch sample count");
        return 0;
    }
    if (!a->ordered && a->p().coherentAccess && !isUnknownSn(first->coherentSetSn)) {
        /* A coherent set is delivered only through an ordered queue. */
        return 0;
    }
    a->inlineQosFlags = first->inlineQosFlags;
    a->inlineQosFlagsSet = 1;
    if (a->ordered) return place(a);
    PRESCstReaderCollatorEntry *e;
    while ((e = firstOf(&a->list)) != nullptr) {
        const int32_t before = e->sampleCount;
        REDAInlineList_removeNodeEA(&a->list, &e->instanceNode);
        q->storedSampleCount += before;
        int32_t commitFail = 0, notKept = 0, available = 0, lostOne = 0, rejectedOne = 0;
        if (a->p().virtualWriterMode == VIRTUAL_WRITER_MODE_AVAILABILITY) {
            int32_t lostCount = 0, rejectedCount = 0;
            PRESCstReaderCollator_addCollatorEntryToVirtualWriterQueue(
                q, a->rwq, e, &notKept, &available, &lostCount, a->lostReason, &rejectedCount,
                a->rejectedReason, a->rejectedKeyHash, a->receptionTimestamp, a->now, a->rcs, a->qcs);
            addCount(&a->lost, lostCount);
            addCount(&a->rejected, rejectedCount);
            a->n -= before;
            if (available) a->dataAvailable = 1;
            if (notKept) {
                q->storedSampleCount -= e->sampleCount;
                PRESCstReaderCollator_returnCollatorEntry(q, e);
            }
            continue;
        }
        if (!PRESCstReaderCollator_addCollatorEntryToPolled(
                q, &commitFail, &notKept, &available, &lostOne, a->lostReason, &rejectedOne,
                a->rejectedReason, a->rejectedKeyHash, e, a->receptionTimestamp, a->now, a->rwq,
                nullptr, a->rcs, a->qcs)) {
            /* the rest of the DATA goes with the refused entry (its
             * members marked for discarding are no samples of it) */
            if (rejectedOne) {
                addCount(&a->rejected,
                         static_cast<int64_t>(a->roomSamples()) + e->sampleCount - before);
            }
            PRESCstReaderCollator_log(commitFail == COMMIT_FAIL_ERROR ? JIX_LOG_BIT_EXCEPTION
                                                                      : JIX_LOG_BIT_WARN,
                                      NEW_DATA_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "to polled");
            q->storedSampleCount -= e->sampleCount;
            PRESCstReaderCollator_returnCollatorEntry(q, e);
            PRESCstReaderCollator_returnCurrentEntries(q, &a->list, nullptr, nullptr);
            a->dataAvailable = 0;
            return -2;
        }
        if (lostOne) addCount(&a->lost, e->sampleCount);
        if (rejectedOne) addCount(&a->rejected, e->sampleCount);
        a->n -= before;
        if (available) a->dataAvailable = 1;
        if (notKept) {
            q->storedSampleCount -= e->sampleCount;
            PRESCstReaderCollator_returnCollatorEntry(q, e);
        }
    }
    return 1;
}

/* The failure exit. */
int fail(Reception *a)
{
    PRESCstReaderCollator *q = a->q;
    PRESCstReaderCollator_returnCurrentEntries(q, &a->list, nullptr, a->placing ? a->rwq : nullptr);
    /* Only the reservation is undone: samples evicted for this DATA are
     * gone and no longer stored. */
    a->rwq->reservedSampleCount = a->reservedBefore;
    q->storedSampleCount -= a->reservationDelta;
    /* (a batch's members marked for discarding make it no larger) */
    if (a->batch && q->sampleLimit >= 0 && a->roomSamples() > q->sampleLimit &&
        a->rejectedReason != nullptr && *a->rejectedReason == PRES_REJECTED_BY_SAMPLES_LIMIT) {
        a->warnBatch("max_samples", q->sampleLimit);
    }
    return 0;
}

/* The failure exit of a DATA the samples limit refused. A DATA of a
 * coherent set the writer has reached, when that set alone (its parked
 * samples and this DATA's) holds more than max samples, can never be
 * stored whole: refused, it would come again for good while the set's
 * parked samples, which no take can free, keep the collator full. That
 * set is given up instead, as under the per-writer limit: this DATA is
 * handled (counted lost as well as rejected) and the set's parked samples
 * go, counted lost. Returns: 1 when the set was given up, else the
 * failure exit's 0. */
/* Whether the refused DATA closes the writer's parked coherent set: the
 * parked entries are one set, contiguous from the writer's next committal
 * up to the DATA, which is of no part of that set (the set's end, or the
 * first DATA of what follows). Such a set is complete and is committed
 * before the DATA is counted again. Returns: 1 when that committed some. */
int closeParkedSet(Reception *a, const REDASequenceNumber &set)
{
    PRESCstReaderCollatorRemoteWriterQueue *w = a->rwq;
    if (a->received == nullptr) return 0;
    REDASequenceNumber cursor = w->nextCommittalSn;
    REDASequenceNumber parkedSet = PRES_SEQUENCE_NUMBER_UNKNOWN;
    for (const REDASkiplistNode *node = REDASkiplist_getFirstNode(&w->pendingEntries);
         node != nullptr; node = REDASkiplistNode_getNext(node)) {
        const auto *e = static_cast<const PRESCstReaderCollatorEntry *>(node->userData);
        if (!REDASequenceNumber_isEqual(e->writerSn, cursor)) return 0;
        if (isUnknownSn(parkedSet)) parkedSet = e->coherentSetSn;
        if (isUnknownSn(parkedSet) || !REDASequenceNumber_isEqual(e->coherentSetSn, parkedSet)) {
            return 0;
        }
        cursor = REDASequenceNumber_successor(cursor);
    }
    if (isUnknownSn(parkedSet) || !REDASequenceNumber_isEqual(cursor, a->received->sn) ||
        REDASequenceNumber_isEqual(set, parkedSet)) {
        return 0;
    }
    if (isUnknownSn(w->lastCompleteCoherentSet) ||
        REDASequenceNumber_isAfter(parkedSet, w->lastCompleteCoherentSet)) {
        w->lastCompleteCoherentSet = parkedSet;
    }
    const int32_t before = w->pendingSampleCount;
    a->contiguousPass(a->advance ? a->advancePoint() : a->firstRelevant);
    a->settlePendingList();
    return w->pendingSampleCount < before;
}

/* Whether the DATA the samples limit refused (counted rejected) can never
 * be stored in a reliable queue: the samples of it that would take room
 * (less those the committal leaves out, by the counting pass's verdict
 * under keep-last, by droppedAnyway's under keep-all) are more than the
 * whole collator holds (a batch's members marked for discarding take
 * none), so neither a take nor an eviction ever makes its room. Refused, the reliability layer would ask for it again for good,
 * and an ordered queue's later DATA would wait behind it. A DATA ahead of
 * order waits for its turn, where the store's and the committal's
 * verdicts (droppedAnyway, the counting pass) are known. */
bool beyondQueue(const Reception *a)
{
    const PRESCstReaderCollator *q = a->q;
    const int64_t takingRoom = static_cast<int64_t>(a->roomSamples()) - a->filtered - a->unplaced;
    return a->samplesLimitRefused && a->p().reliabilityKind == RELIABILITY_RELIABLE &&
           q->sampleLimit >= 0 && takingRoom > q->sampleLimit && !a->aheadOfOrder();
}

/* Gives up a DATA beyondQueue judges: counted lost besides rejected, and
 * handled, so that the reliability layer takes it as received and what
 * waited behind it goes. Returns: 1, or 0 (refused) for any other. */
int giveUpBeyondQueue(Reception *a)
{
    if (!beyondQueue(a)) return 0;
    a->lose(a->roomSamples(), PRES_LOST_BY_WRITER);
    if (a->ordered) a->releaseParked();
    return 1;
}

int admitStored(Reception *a, int32_t reliabilityHeldCount);

int refuseOrGiveUpSet(Reception *a, int32_t reliabilityHeldCount)
{
    fail(a);
    PRESCstReaderCollator *q = a->q;
    if (!a->samplesLimitRefused || q->sampleLimit < 0) return 0;
    if (!a->ordered || !a->p().coherentAccess) return giveUpBeyondQueue(a);
    REDASequenceNumber set = PRES_SEQUENCE_NUMBER_UNKNOWN;
    if (!PRESCstReaderCollator_getCoherentSetStart(q, &set, a->received)) return 0;
    if (!a->setClosed && closeParkedSet(a, set)) {
        /* Counted again against what the set's committal left. */
        a->countAgainAfterSetClosed();
        return admitStored(a, reliabilityHeldCount);
    }
    /* A DATA of no set is judged alone; one of a set with its set. */
    if (isUnknownSn(set)) return giveUpBeyondQueue(a);
    if (REDASequenceNumber_isAfter(set, a->rwq->nextCommittalSn)) return 0;
    /* the set's samples that take room (this DATA's marked members none) */
    int64_t inSet = a->roomSamples();
    for (const REDASkiplistNode *node = REDASkiplist_getFirstNode(&a->rwq->pendingEntries);
         node != nullptr; node = REDASkiplistNode_getNext(node)) {
        const auto *e = static_cast<const PRESCstReaderCollatorEntry *>(node->userData);
        if (REDASequenceNumber_isEqual(e->coherentSetSn, set)) inSet += e->sampleCount;
    }
    if (inSet <= q->sampleLimit) return 0;
    a->rwq->firstRelevantCoherentSet = REDASequenceNumber_successor(set);
    a->lose(a->roomSamples(), PRES_CST_READER_COLLATOR_LOST_BY_INCOMPLETE_COHERENT_SET);
    a->contiguousPass(a->advance ? a->advancePoint() : a->firstRelevant);
    a->settlePendingList();
    return 1;
}

/* A batch carrying more samples than it announces is malformed: every
 * copy the writer sends again is the same, and no limit checked against
 * either count could judge it. It is given up whole, its samples counted
 * lost, and handled, so that the reliability layer takes it as received
 * and the writer's later samples are not held behind it. Returns: 1. */
int giveUpOverAnnounced(Reception *a)
{
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "batch sample count");
    a->lose(a->carried, PRES_LOST_BY_WRITER);
    if (a->ordered) a->releaseParked();
    return 1;
}

int admit(Reception *a, int checkLimits, int32_t reliabilityHeldCount)
{
    if (a->ordered) {
        /* What the reliability layer allowed before this DATA. */
        a->firstRelevantPass(a->firstRelevant);
        a->settlePendingList();
        /* A copy of a DATA the committal released whole (the reliability
         * layer takes it again when another queue of the match refused
         * it) is handled before any limit can refuse it: a full queue
         * would count a sample it holds rejected and refuse the DATA for
         * every queue again. */
        if (a->received != nullptr &&
            REDASequenceNumber_isBefore(a->received->sn, a->rwq->nextCommittalSn)) {
            a->releaseParked();
            return 1;
        }
    }
    if (a->overAnnounced) return giveUpOverAnnounced(a);
    const int refused = writerLimit(a, checkLimits);
    if (refused >= 0) return refused;
    return admitStored(a, reliabilityHeldCount);
}

/* The stages after the whole-DATA per-writer limit. */
int admitStored(Reception *a, int32_t reliabilityHeldCount)
{
    a->reservedBefore = a->rwq->reservedSampleCount;
    a->countedBefore = a->q->countedSampleCount;
    int done = 0;
    if (!countingPass(a, &done)) return refuseOrGiveUpSet(a, reliabilityHeldCount);
    if (done) {
        /* Handled without storing: copies delivered already, or a limit
         * counted. */
        if (a->ordered) a->releaseParked();
        return 1;
    }
    if (!reserve(a, reliabilityHeldCount)) return refuseOrGiveUpSet(a, reliabilityHeldCount);
    /* Copies waiting in virtual samples count against the writer's limit,
     * beside the samples of this DATA that take room (a batch's members
     * marked for discarding take none), weighed before the held samples
     * so that a DATA refused for them makes no room first. */
    const int32_t writerMaximum = a->p().maxSamplesPerRemoteWriter;
    if (a->p().virtualWriterMode == VIRTUAL_WRITER_MODE_AVAILABILITY && writerMaximum > 0 &&
        static_cast<int64_t>(a->roomSamples()) + a->rwq->virtualQueuedCount > writerMaximum) {
        a->refuse(PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
        if (!a->rwq->directCommittal) return fail(a);
        /* The counting pass's entries are given back all the same. */
        PRESCstReaderCollator_returnCurrentEntries(a->q, &a->list, nullptr, nullptr);
        return 1;
    }
    if (!heldLimit(a)) return refuseOrGiveUpSet(a, reliabilityHeldCount);
    /* The free count divides the room by the samples a batch takes: its
     * members marked for discarding take none. */
    const int n = a->roomSamples();
    const int stored = storeAndCommit(a);
    if (stored == -2) return 0;
    if (stored == 0) return fail(a);
    if (a->batch) {
        if (a->rwq->largestBatch < n) a->rwq->largestBatch = n;
        if (a->q->largestBatch < n) a->q->largestBatch = n;
    }
    return 1;
}

}  // namespace

int PRESCstReaderCollator_newData(
    PRESCstReaderCollator *q, int *dataAvailableOut, int32_t *lostCountOut, int32_t *lostReasonOut,
    int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, uint32_t *inlineQosFlagsOut,
    PRESCstReaderCollatorRemoteWriterQueue *rwq, const REDASequenceNumber *firstRelevantSn,
    const REDASequenceNumber *newFirstRelevantSn, int checkLimits,
    const MIGGeneratorSample *receivedSample, const PRESCstReaderCollatorLocalSample *localSample,
    void *decodeHandle, int32_t writerStrength, int32_t reliabilityHeldCount,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut, void *worker)
{
    (void)worker;
    if (dataAvailableOut != nullptr) *dataAvailableOut = 0;
    if (lostCountOut != nullptr) *lostCountOut = 0;
    if (rejectedCountOut != nullptr) *rejectedCountOut = 0;
    if (rwq == nullptr || (receivedSample == nullptr) == (localSample == nullptr) ||
        receptionTimestamp == nullptr || now == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT,
                                  &JIX_LOG_PRECONDITION_FAILURE);
        if (readConditionStateOut != nullptr) {
            *readConditionStateOut = PRESCstReaderCollator_getReadConditionState(q);
        }
        return 0;
    }
    PRESCstReaderCollator_nextWriterCommittalRound(q, rwq);
    Reception a{q,       rwq,          receivedSample,        localSample,
                decodeHandle, writerStrength, receptionTimestamp, now,
                readConditionStateOut, queryConditionStateOut, lostReasonOut, rejectedReasonOut,
                rejectedKeyHashOut};
    REDAInlineList_init(&a.list);
    a.ordered = q->property.reliabilityKind == RELIABILITY_RELIABLE && !rwq->directCommittal;
    if (a.ordered) {
        /* Without the reliability layer's numbers (an injected sample) the
         * writer's own committal point stands for both. */
        a.firstRelevant = firstRelevantSn != nullptr ? *firstRelevantSn : rwq->committalPoint;
        a.newFirstRelevant = newFirstRelevantSn != nullptr ? *newFirstRelevantSn : a.firstRelevant;
        /* Nothing lies beyond the largest number plus one: a first
         * relevant at the largest number never advances. */
        const int64_t first = REDASequenceNumber_toInt64(&a.firstRelevant);
        a.noneMissing =
            newFirstRelevantSn != nullptr && REDASequenceNumber_isZero(*newFirstRelevantSn);
        a.advance = a.noneMissing || (first != INT64_MAX &&
                                      REDASequenceNumber_toInt64(&a.newFirstRelevant) > first + 1);
    }
    a.batch = receivedSample != nullptr && receivedSample->sampleInfo.pointer != nullptr;
    if (a.batch) {
        a.n = PRESReaderQueueBatchSampleInfo_countRecords(
            receivedSample->sampleInfo.pointer, receivedSample->sampleInfo.length,
            receivedSample->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN,
            receivedSample->batchSampleCount, &a.carried);
        a.overAnnounced = static_cast<uint32_t>(a.carried) > receivedSample->batchSampleCount;
    }
    a.initialN = a.n;
    const int result = admit(&a, checkLimits, reliabilityHeldCount);
    PRESCstReaderCollator_releaseDecodedSample(q);
    /* An ordered queue's passes may make data available even when the DATA
     * itself fails. */
    if (dataAvailableOut != nullptr) *dataAvailableOut = a.dataAvailable;
    if (lostCountOut != nullptr) *lostCountOut = a.lost;
    if (rejectedCountOut != nullptr) *rejectedCountOut = a.rejected;
    if (inlineQosFlagsOut != nullptr && a.inlineQosFlagsSet) *inlineQosFlagsOut = a.inlineQosFlags;
    if (readConditionStateOut != nullptr) {
        *readConditionStateOut = PRESCstReaderCollator_getReadConditionState(q);
    }
    return result;
}
