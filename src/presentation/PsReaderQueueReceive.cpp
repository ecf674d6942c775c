/* The receive entry points of the keyless reader queue: DATA and DATA_BATCH
 * of matched writers (newData), samples of anonymous writers (newAnonData)
 * and locally produced samples or the no-writers notice (addSample).
 *
 * Admission of one received sample (newData) runs as a call record with one
 * function per stage:
 *   orderedLead     an ordered writer first commits what the lead allows;
 *   writerLimit     the per-writer refusal (counted lost and rejected);
 *   countingPass    keep-last near max samples: build the entries (with the
 *                   data of a received sample, when the plug-in can lend
 *                   it) to learn how many samples will really be stored;
 *   reserve         the reliability layer's reservation and the samples
 *                   limit (pruning, then replacement under keep-last);
 *   memoryLimit     the queue samples in use (pruning, then replacement);
 *   storeAndHandOver the storing pass, then each entry committed (unordered
 *                   writer) or parked in the writer's pending list, and an
 *                   ordered writer's pending entries released as far as
 *                   the reliability layer allows (also when the counting
 *                   pass left nothing to store);
 *   fail            the one failure exit.
 * Invariants at the end of every call:
 * 1. Every entry the call built is pending in rwq, committed, or returned.
 * 2. The writer's held count and the queue's samples held are those at the
 *    start plus what was stored, less what pruning and replacement removed
 *    (a failure undoes the reservation it applied; entries it had parked
 *    are then held on their own).
 * 3. The read-condition state out-parameter is always written.
 * 4. No readable sample is given up for a sample the store discards: the
 *    counting pass stores a received sample's data, so what the plug-in or
 *    the decoder cannot read is out of its count before any replacement
 *    (their verdict only comes with the data), and the storing pass is not
 *    run again. An injected sample is counted without its data, which
 *    nothing discards. When the plug-in cannot lend a received sample's
 *    data samples beside the held ones (a bounded pool, a batch larger
 *    than what it has left), it is counted without data instead and the
 *    storing pass takes the data samples the replaced ones gave back: a
 *    sample the store then discards may have given one up.
 * 5. A reliable keep-all queue refuses for the samples limit only a sample
 *    that takes can one day make room for: one carrying more samples than
 *    max samples is given up (counted rejected and lost) and handled, as
 *    no copy of it could ever be stored (beyondQueue). The samples the
 *    acceptance leaves out take no room there either: keep-all weighs
 *    them out by droppedAnyway's verdict (leaveOutJudged), as keep-last
 *    by the counting pass's. A batch's members
 *    marked for discarding take no room, in the queue or of the writer's,
 *    and a refusal or a give-up counts them neither rejected nor lost:
 *    they are no samples of the reader's stream (roomSamples). */
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/ReaderQueueInlineQos.h"

#include <climits>

const JIXLogMessageRecord PRES_PS_READER_QUEUE_LOG_BATCH_REJECTED_dsd = {
    0x2176002,
    "Batch rejected. The number of samples in the batch, %d, exceeds the DataReader's %s "
    "resource limit, %d\n"};

namespace {

constexpr const char *NEW_DATA_CONTEXT = "PRESPsReaderQueue_newData";
constexpr const char *ANON_CONTEXT = "PRESPsReaderQueue_newAnonData";
constexpr const char *ADD_CONTEXT = "PRESPsReaderQueue_addSample";
constexpr int32_t HISTORY_KEEP_LAST = 0;
constexpr int32_t RELIABILITY_RELIABLE = 2;

int isUnknownSn(const REDASequenceNumber &sn)
{
    return REDASequenceNumber_compare(&sn, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0;
}

PRESPsReaderQueueEntry *firstOf(REDAInlineList *list)
{
    return reinterpret_cast<PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(list));
}

/* Adds n to a count without passing INT32_MAX. */
void addCount(int32_t *count, int64_t n)
{
    const int64_t sum = static_cast<int64_t>(*count) + n;
    *count = static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum);
}

/* One newData call: its arguments (borrowed), results and stage state.
 * The committals it makes are given no read-condition state: the call sets
 * it once, from the final counts, as it returns (nothing reads it before). */
struct Admission {
    PRESPsReaderQueue *q;
    PRESPsReaderQueueRemoteWriterQueue *rwq;     /* the delivering writer */
    const MIGGeneratorSample *received;          /* or NULL for an injected sample */
    const PRESLocalSampleInfo *local;            /* or NULL for a received one */
    void *cryptoHandle;                          /* the writer's, or NULL */
    int32_t strength;                            /* stored with each entry */
    const REDASequenceNumber *lead;              /* NULL for an injected sample */
    const REDASequenceNumber *nextRelevant;      /* {0, 0}: none missing */
    const JIXNtpTime *receptionTimestamp;        /* against source timestamps */
    const JIXNtpTime *receptionTime;             /* drives the timers */
    PRESReaderQueueQueryConditionState *qcs;     /* or NULL */
    int32_t *lostReason;                         /* or NULL; written with a count */
    int32_t *rejectedReason;                     /* or NULL; written with a count */
    /* Results. */
    int dataAvailable = 0;
    int32_t lost = 0;
    int32_t rejected = 0;
    /* State of the call. */
    int batch = 0;                 /* the sample carries batch records */
    int ordered = 0;               /* reliable queue, writer not unordered */
    int advances = 0;              /* nextRelevant beyond lead + 1, or none missing */
    int32_t n = 1;                 /* samples of the received sample */
    int32_t carried = 1;           /* records the batch would have stored */
    int overAnnounced = 0;         /* more of them than the batch announces */
    int countingPassRan = 0;       /* list holds the counting pass's entries */
    int countingPassStored = 0;    /* ... with their data: no storing pass */
    int pruneFailed = 0;           /* the first prune freed less than asked */
    int32_t filtered = 0;          /* of n, those the acceptance leaves out */
    int32_t passedOn = -1;         /* of n, those it passes on (-1: not judged) */
    int32_t reservationHeldDelta = 0; /* rwq held count change of reserve() */
    int32_t reservationQueueDelta = 0; /* samples held change of reserve() */
    int samplesLimitRefused = 0;       /* a rejection for max samples was counted */
    int32_t samplesLimitCount = 0;     /* the samples that rejection counted */
    int setClosed = 0;                 /* the DATA closed the pending set (counted again) */
    int32_t initialN = 1;              /* n before the counting pass */
    int droppedAnywayTested = 0;       /* keep-all: droppedAnyway() built and judged */
    int droppedAnywayResult = 0;
    int32_t judgedFiltered = 0;             /* of n, those droppedAnyway()'s verdict leaves out */
    int32_t reservedCount = -1;             /* the reliability layer's, or -1 */
    REDAInlineList list = REDAInlineList(); /* the entries of this call */

    /* Built member by member: an aggregate initialization cleared the whole
     * record before storing the arguments, a string store whose start-up
     * every received sample paid. */
    Admission(PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *writer,
              const MIGGeneratorSample *receivedSample, const PRESLocalSampleInfo *localSample,
              void *crypto, int32_t writerStrength, const REDASequenceNumber *leadSn,
              const REDASequenceNumber *nextRelevantSn, const JIXNtpTime *timestamp,
              const JIXNtpTime *time, PRESReaderQueueQueryConditionState *queryState,
              int32_t *lostReasonOut, int32_t *rejectedReasonOut)
            : q(queue),
              rwq(writer),
              received(receivedSample),
              local(localSample),
              cryptoHandle(crypto),
              strength(writerStrength),
              lead(leadSn),
              nextRelevant(nextRelevantSn),
              receptionTimestamp(timestamp),
              receptionTime(time),
              qcs(queryState),
              lostReason(lostReasonOut),
              rejectedReason(rejectedReasonOut)
    {
    }

    void lose(int64_t count)
    {
        addCount(&lost, count);
        if (lostReason != nullptr) *lostReason = PRES_LOST_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT;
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
    /* After the DATA closed its writer's pending set (committed): the
     * samples-limit rejection and what the first counting pass reserved
     * are undone, so the DATA is counted again from the start. */
    void countAgainAfterSetClosed()
    {
        setClosed = 1;
        rejected -= samplesLimitCount;
        samplesLimitRefused = 0;
        samplesLimitCount = 0;
        countingPassRan = 0;
        countingPassStored = 0;
        pruneFailed = 0;
        filtered = 0;
        passedOn = -1;
        reservationHeldDelta = 0;
        reservationQueueDelta = 0;
        /* judged before the committal, or not at all (ahead of order) */
        droppedAnywayTested = 0;
        droppedAnywayResult = 0;
        judgedFiltered = 0;
        n = initialN;
    }
    void warnBatch(const char *limitName, int32_t limit) const
    {
        PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, NEW_DATA_CONTEXT,
                              &PRES_PS_READER_QUEUE_LOG_BATCH_REJECTED_dsd, n, limitName, limit);
    }
    /* Where an ordered writer commits from when the reliability layer gives
     * no lead (an injected sample). */
    REDASequenceNumber commitPoint() const { return lead != nullptr ? *lead : rwq->nextCommittalSn; }
    /* Samples of the entries this call holds (the counting pass's). */
    int32_t listSamples()
    {
        int32_t n = 0;
        for (REDAInlineListNode *e = REDAInlineList_getFirst(&list); e != nullptr;
             e = REDAInlineListNode_getNext(e)) {
            n += reinterpret_cast<PRESPsReaderQueueEntry *>(e)->sampleCount;
        }
        return n;
    }
    /* Of the batch's samples (initialN), its members marked for discarding. */
    int32_t discardedMembers() const
    {
        return PRESReaderQueueBatchSampleInfo_discardedMembers(batch, initialN, carried);
    }
    /* Of n, the samples that take room: a batch's members marked for
     * discarding do not (the counting pass's n leaves them out already). */
    int32_t roomSamples() const { return countingPassRan ? n : n - discardedMembers(); }
    /* The queue samples beyond max samples once this sample is stored
     * (less those the acceptance leaves out). */
    int64_t memoryExcess()
    {
        return static_cast<int64_t>(q->samplesInUse) - listSamples() + roomSamples() - filtered -
               q->maxSamples;
    }
    /* Where an advancing writer commits from: nextRelevant, or with none
     * missing the number past the last sample the writer holds (the lead
     * when it holds none). */
    REDASequenceNumber relevantPoint() const
    {
        if (!REDASequenceNumber_isZero(*nextRelevant)) return *nextRelevant;
        const REDASkiplistNode *last = REDASkiplist_getLastNode(&rwq->pending);
        if (last == nullptr) return *lead;
        return REDASequenceNumber_successor(
            static_cast<const PRESPsReaderQueueEntry *>(last->userData)->writerSn);
    }
    void commitFrom(const REDASequenceNumber &sn)
    {
        int32_t l = 0, r = 0;
        dataAvailable |= PRESPsReaderQueue_commitRemoteWriterQueue(
            q, &l, lostReason, &r, rejectedReason, rwq, &sn, receptionTimestamp, receptionTime,
            nullptr, qcs);
        addCount(&lost, l);
        addCount(&rejected, r);
    }
    void updateFirstRelevant(const REDASequenceNumber &sn)
    {
        int32_t l = 0, r = 0;
        dataAvailable |= PRESPsReaderQueue_updateRemoteWriterQueueFirstRelevant(
            q, &l, lostReason, &r, rejectedReason, rwq, &sn, 0, receptionTimestamp,
            receptionTime, nullptr, qcs);
        addCount(&lost, l);
        addCount(&rejected, r);
    }
};

/* Commits what the lead allows and notes whether the sample advances the
 * writer past lead + 1. */
void orderedLead(Admission *a)
{
    if (!a->ordered || a->lead == nullptr) return;
    a->updateFirstRelevant(*a->lead);
    if (a->nextRelevant != nullptr) {
        REDASequenceNumber afterLead = *a->lead;
        REDASequenceNumber_plusplus(&afterLead);
        a->advances = REDASequenceNumber_isZero(*a->nextRelevant) ||
                      REDASequenceNumber_compare(a->nextRelevant, &afterLead) > 0;
    }
}

/* Returns: the coherent set start the received sample carries inline, or
 * unknown. The inline QoS is parsed by building the entries without data
 * (given back at once); only a refused sample of an ordered writer pays
 * for it. */
REDASequenceNumber coherentSetStartOf(Admission *a)
{
    PRESPsReaderQueue *q = a->q;
    if (a->received == nullptr || !q->property.coherentAccess) return PRES_SEQUENCE_NUMBER_UNKNOWN;
    REDAInlineList scratch;
    REDAInlineList_init(&scratch);
    int32_t reason = 0;
    REDASequenceNumber start = PRES_SEQUENCE_NUMBER_UNKNOWN;
    if (PRESPsReaderQueue_storeSampleToEntry(q, &reason, nullptr, &scratch, a->rwq, a->received,
                                             nullptr, a->cryptoHandle, a->strength, a->batch, 1,
                                             1, 0)) {
        const PRESPsReaderQueueEntry *e = firstOf(&scratch);
        if (e != nullptr) start = e->qos.coherentSetStart;
        PRESPsReaderQueue_returnCurrentEntries(q, &scratch, nullptr, nullptr);
    }
    return start;
}

/* The per-writer refusal. Returns: -1 when the sample is not refused, else
 * the result of the call. */
int writerLimit(Admission *a, int accept)
{
    const int32_t limit = a->q->property.maxSamplesPerRemoteWriter;
    /* (a batch's members marked for discarding take none of its room) */
    const int overBatch = a->batch && limit >= 0 && a->roomSamples() > limit;
    if (accept && !(limit >= 0 && limit < a->roomSamples())) return -1;
    if (!a->ordered) {
        a->lose(a->roomSamples());
        a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
        if (overBatch) a->warnBatch("max_samples_per_remote_writer", limit);
        return 1;
    }
    int result = 1;
    const REDASequenceNumber setStart = coherentSetStartOf(a);
    if (isUnknownSn(setStart)) {
        a->lose(a->roomSamples());
        a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
    } else if (a->lead != nullptr && REDASequenceNumber_compare(a->lead, &setStart) < 0) {
        result = 0;
    } else {
        a->rwq->firstRelevantCoherentSet = setStart;
        REDASequenceNumber_plusplus(&a->rwq->firstRelevantCoherentSet);
        a->lose(a->roomSamples());
        a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
    }
    a->commitFrom(a->advances ? a->relevantPoint() : a->commitPoint());
    if (overBatch && a->rejectedReason != nullptr &&
        *a->rejectedReason == PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT) {
        a->warnBatch("max_samples_per_remote_writer", limit);
    }
    return result;
}

/* Whether an ordered writer's sample is not the next in order. */
bool aheadOfOrder(Admission *a);

/* The samples of the counting pass's entries the acceptance step passes
 * on, by its own verdict (PRESPsReaderQueue_countSamplesToPassOn, on the
 * data where the counting pass stored it), where the entries are accepted
 * in this call: not with coherent access (a set may wait), nor with
 * availability waiting (copies wait in virtual samples), nor for an
 * ordered writer's sample ahead of order. Returns: the count, or -1 where
 * not judged. */
int32_t samplesPassedOn(Admission *a)
{
    const PRESPsReaderQueueProperty &p = a->q->property;
    if (!a->countingPassRan || p.coherentAccess ||
        p.virtualWriterListKind == PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY || aheadOfOrder(a)) {
        return -1;
    }
    /* The acceptance takes the entries in turn: what an earlier one
     * moves (the owner, the last source timestamp, the reception time
     * accepted) judges the next. */
    PRESPsReaderQueuePassOnState marks;
    PRESPsReaderQueue_initializePassOnState(a->q, &marks);
    int32_t count = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&a->list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        count += PRESPsReaderQueue_countSamplesToPassOn(
            a->q, reinterpret_cast<PRESPsReaderQueueEntry *>(n), a->receptionTimestamp,
            a->receptionTime, a->countingPassStored, 0, &marks);
    }
    return count;
}

/* Notes the acceptance's verdict on the counting pass's entries: the
 * samples it leaves out (filtered) take no room, and a DATA of which it
 * passes nothing on (droppedWhole) makes none. */
void judgeCounted(Admission *a)
{
    a->passedOn = samplesPassedOn(a);
    const int32_t built = a->listSamples();
    a->filtered = a->passedOn < 0 || a->passedOn >= built ? 0 : built - a->passedOn;
}

/* Whether the acceptance step passes nothing of the counting pass's
 * entries on, where judged (judgeCounted). Giving up samples for such a
 * DATA would lose readable ones for nothing. */
bool droppedWhole(Admission *a)
{
    return a->countingPassRan && a->passedOn == 0 && firstOf(&a->list) != nullptr;
}

/* after the lead or after the writer's first pending entry */
bool aheadOfOrder(Admission *a)
{
    if (!a->ordered) return false;
    const PRESPsReaderQueueEntry *e = firstOf(&a->list);
    const REDASequenceNumber sn = e != nullptr             ? e->writerSn
                                  : a->received != nullptr ? a->received->sn
                                                           : a->rwq->nextCommittalSn;
    REDASkiplistNode *first = REDASkiplist_getFirstNode(&a->rwq->pending);
    const PRESPsReaderQueueEntry *pending =
        first != nullptr ? static_cast<const PRESPsReaderQueueEntry *>(first->userData) : nullptr;
    return (a->lead != nullptr && REDASequenceNumber_compare(&sn, a->lead) > 0) ||
           (pending != nullptr && REDASequenceNumber_compare(&pending->writerSn, &sn) < 0);
}

/* Builds the sample's entries on the call's list as the counting pass
 * does, counting in count only the samples neither discarded nor
 * delivered already by their virtual writer. A received sample is stored
 * whole: only its data tells the samples the store discards (and gives
 * the reader's filter its verdict). When the plug-in cannot lend its
 * data samples beside the held ones, it is counted without data instead.
 * Returns: 1 when built; OUT stored: 1 when with the data. */
int buildCounted(Admission *a, int32_t *count, int *stored)
{
    PRESPsReaderQueue *q = a->q;
    int32_t reason = 0;
    int storeData = a->received != nullptr;
    *count = 0;
    q->dataSampleTrial = storeData;
    int built = PRESPsReaderQueue_storeSampleToEntry(q, &reason, count, &a->list, a->rwq,
                                                     a->received, a->local, a->cryptoHandle,
                                                     a->strength, a->batch, 1, 1, storeData);
    q->dataSampleTrial = 0;
    if (!built && storeData && q->dataSampleMissing) {
        storeData = 0;
        *count = 0;
        built = PRESPsReaderQueue_storeSampleToEntry(q, &reason, count, &a->list, a->rwq,
                                                     a->received, a->local, a->cryptoHandle,
                                                     a->strength, a->batch, 1, 1, 0);
    }
    *stored = storeData;
    return built;
}

/* Keep-all at max samples: whether the sample is stored to no avail: the
 * store discards all of it or finds it delivered already, or the
 * acceptance step drops it whole anyway (droppedWhole), judged on entries
 * built as the counting pass builds them and given back at once (the
 * storing pass builds its own); only for a sample accepted in this call
 * (the next in order of an ordered writer). Such a sample is no sample
 * refused for want of room: it goes on to the store and the acceptance,
 * which drop it without counting, instead of being counted rejected and
 * resent. */
bool droppedAnyway(Admission *a)
{
    PRESPsReaderQueue *q = a->q;
    if (a->droppedAnywayTested) return a->droppedAnywayResult != 0;
    a->droppedAnywayTested = 1;
    int32_t count = 0;
    int stored = 0;
    if (!aheadOfOrder(a) && buildCounted(a, &count, &stored)) {
        a->countingPassRan = 1;
        a->countingPassStored = stored;
        judgeCounted(a);
        a->droppedAnywayResult = count == 0 || droppedWhole(a);
        a->judgedFiltered = a->filtered;
        a->countingPassRan = 0;
        a->countingPassStored = 0;
        a->passedOn = -1;
        a->filtered = 0;
    }
    PRESPsReaderQueue_returnCurrentEntries(q, &a->list, nullptr, nullptr);
    return a->droppedAnywayResult != 0;
}

/* Applies the reliability layer's reservation (again, after an earlier
 * one of this call is undone). */
void applyReservation(Admission *a)
{
    PRESPsReaderQueue *q = a->q;
    PRESPsReaderQueueRemoteWriterQueue *rwq = a->rwq;
    const int32_t reservedCount = a->reservedCount;
    rwq->heldCount -= a->reservationHeldDelta;
    q->samplesHeld -= a->reservationQueueDelta;
    /* The reservation holds no place for the samples the acceptance leaves
     * out, nor for a batch's members marked for discarding (the
     * reliability layer reserves every member's number). */
    const int64_t leftOut = static_cast<int64_t>(a->filtered) + a->discardedMembers();
    const int32_t unheld = leftOut < reservedCount ? static_cast<int32_t>(leftOut) : reservedCount;
    const int32_t held = reservedCount - unheld + rwq->virtualQueueCount + rwq->pendingCount;
    a->reservationHeldDelta = held - rwq->heldCount;
    a->reservationQueueDelta = a->reservationHeldDelta;
    q->samplesHeld += a->reservationHeldDelta;
    rwq->heldCount = held;
}

/* Keep-all at max samples: the samples droppedAnyway()'s verdict leaves
 * out take no room either, as the counting pass's verdict under keep-last
 * (the reservation is made again without them). Returns: whether the
 * verdict left any out that were still weighed. */
bool leaveOutJudged(Admission *a)
{
    if (a->judgedFiltered <= a->filtered) return false;
    a->filtered = a->judgedFiltered;
    if (a->reservedCount != -1) applyReservation(a);
    return true;
}

/* Gives up the oldest readable samples for excess more. Returns: 1 when the
 * room was made, or when the DATA needs none (droppedWhole, droppedAnyway);
 * 0 when refused (counted rejected, reason 2). */
int replace(Admission *a, int32_t excess, int byMemory)
{
    PRESPsReaderQueue *q = a->q;
    const auto over = [&] {
        return byMemory ? a->memoryExcess() > 0 : q->samplesHeld > q->maxSamples;
    };
    if (q->property.historyKind != HISTORY_KEEP_LAST) {
        if (droppedAnyway(a)) return 1;
        if (leaveOutJudged(a) && !over()) return 1;
        a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_LIMIT);
        return 0;
    }
    /* Old samples are given up only for the sample next in order. */
    if (aheadOfOrder(a)) {
        a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_LIMIT);
        return 0;
    }
    /* Accepted in this call, and dropped there. */
    if (droppedWhole(a)) return 1;
    if (!PRESPsReaderQueue_dropQueueEntries(q, nullptr, excess, nullptr, a->qcs)) {
        a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_LIMIT);
        return 0;
    }
    if (over()) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, NEW_DATA_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                              "entry");
        a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_LIMIT);
        return 0;
    }
    return 1;
}

/* The counting pass. Returns: 1 to go on, 0 to fail; OUT done: 1 when no
 * sample is left to store. */
int countingPass(Admission *a, int *done)
{
    PRESPsReaderQueue *q = a->q;
    *done = 0;
    if (!(q->property.historyKind == HISTORY_KEEP_LAST && q->maxSamples >= 0 &&
          static_cast<int64_t>(q->maxSamples) < static_cast<int64_t>(a->n) + q->samplesHeld)) {
        return 1;
    }
    /* Counted with the data, nothing is given up for samples the store
     * discards; counted without, the storing pass takes the data samples
     * the replaced ones give back. */
    int32_t count = 0;
    int storeData = 0;
    if (!buildCounted(a, &count, &storeData)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                              "entries");
        return 0;
    }
    a->countingPassRan = 1;
    a->countingPassStored = storeData;
    a->n = count;
    judgeCounted(a);
    if (count == 0) {
        PRESPsReaderQueue_returnCurrentEntries(q, &a->list, nullptr, nullptr);
        *done = 1;
    }
    return 1;
}

/* Counts samples of rwq's as stored. What its reservation still owes
 * (samples not yet received when it was made, this one among them) turns
 * into pending samples without growing the held counts again; only the
 * rest adds to them. */
void countStored(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq, int32_t samples)
{
    const int32_t owed = rwq->heldCount - rwq->pendingCount - rwq->virtualQueueCount;
    const int32_t covered = owed <= 0 ? 0 : (owed < samples ? owed : samples);
    rwq->pendingCount += samples;
    rwq->heldCount += samples - covered;
    q->samplesHeld += samples - covered;
}

/* The reservation and the samples limit. Returns: 1 to go on, 0 to fail. */
int reserve(Admission *a, int32_t reservedCount)
{
    PRESPsReaderQueue *q = a->q;
    PRESPsReaderQueueRemoteWriterQueue *rwq = a->rwq;
    if (reservedCount == -1) return 1;
    a->reservedCount = reservedCount;
    applyReservation(a);
    const int32_t limit = q->property.maxSamplesPerRemoteWriter;
    if (limit >= 0 && (rwq->heldCount < 0 || rwq->heldCount > limit)) {
        a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
        return 0;
    }
    if (q->maxSamples < 0 || q->samplesHeld <= q->maxSamples) return 1;
    a->pruneFailed = !PRESPsReaderQueue_pruneAndUpdate(q, a->receptionTime,
                                                       q->samplesHeld - q->maxSamples, 0,
                                                       nullptr, PRES_PRUNE_REASON_LIFESPAN,
                                                       nullptr, 0, nullptr, a->qcs);
    if (q->samplesHeld <= q->maxSamples) return 1;
    const int32_t excess = q->samplesHeld - q->maxSamples;
    if (q->property.historyKind == HISTORY_KEEP_LAST && excess <= a->n) {
        return replace(a, excess, 0);
    }
    if (q->property.historyKind != HISTORY_KEEP_LAST &&
        (droppedAnyway(a) || (leaveOutJudged(a) && q->samplesHeld <= q->maxSamples))) {
        return 1;
    }
    a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_LIMIT);
    return 0;
}

/* The virtual-queue limit: copies of the writer waiting in virtual samples
 * count against its limit, beside the samples of this DATA that take room
 * (a batch's members marked for discarding take none). Returns: -1 to go
 * on, else the result of the call (an unordered writer's sample is left
 * out, an ordered one's fails). */
int virtualQueueLimit(Admission *a)
{
    PRESPsReaderQueue *q = a->q;
    const int32_t limit = q->property.maxSamplesPerRemoteWriter;
    if (q->property.virtualWriterListKind != PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY ||
        limit <= 0 || static_cast<int64_t>(a->roomSamples()) + a->rwq->virtualQueueCount <= limit) {
        return -1;
    }
    a->reject(a->roomSamples(), PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
    if (a->ordered) return 0;
    PRESPsReaderQueue_returnCurrentEntries(q, &a->list, nullptr, nullptr);
    return 1;
}

/* The memory limit: queue samples in use. Returns: 1 to go on, 0 to fail. */
int memoryLimit(Admission *a)
{
    PRESPsReaderQueue *q = a->q;
    if (q->maxSamples < 0 || a->memoryExcess() <= 0) return 1;
    if (!a->pruneFailed) {
        PRESPsReaderQueue_pruneAndUpdate(q, a->receptionTime,
                                         static_cast<int32_t>(a->memoryExcess()), 0, nullptr,
                                         PRES_PRUNE_REASON_LIFESPAN, nullptr, 0, nullptr, a->qcs);
        if (a->memoryExcess() <= 0) return 1;
    }
    const int64_t excess = a->memoryExcess();
    return replace(a, static_cast<int32_t>(excess > INT32_MAX ? INT32_MAX : excess), 1);
}

/* The committal that ends a DATA an ordered writer's queue has handled,
 * stored or not: the pending entries go as far as the reliability layer's
 * numbers now let them (from the lead, or from injectedPoint for an
 * injected sample). */
void releasePending(Admission *a, const REDASequenceNumber &injectedPoint)
{
    if (a->advances) {
        const REDASequenceNumber point = a->relevantPoint();
        a->updateFirstRelevant(point);
        a->commitFrom(point);
    } else {
        a->commitFrom(a->lead != nullptr ? *a->lead : injectedPoint);
    }
}

/* The storing pass (unless the counting pass stored the data) and the
 * hand-over. Returns: 1, or 0 to fail. */
int storeAndHandOver(Admission *a, uint32_t *firstEntryFlagsOut)
{
    PRESPsReaderQueue *q = a->q;
    PRESPsReaderQueueRemoteWriterQueue *rwq = a->rwq;
    int32_t reason = 0;
    if (!a->countingPassStored &&
        !PRESPsReaderQueue_storeSampleToEntry(q, &reason, nullptr, &a->list, rwq, a->received,
                                              a->local, a->cryptoHandle, a->strength, a->batch,
                                              0, !a->countingPassRan, 1)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                              "entries");
        return 0;
    }
    if (a->batch && a->listSamples() > a->n) {
        /* A batch carrying more samples than it announced would pass every
         * limit checked against the announced count (the framing walk gave
         * such a batch up already; the builder reads no record it did not
         * frame). */
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "batch sample count");
        return 0;
    }
    PRESPsReaderQueueEntry *first = firstOf(&a->list);
    if (first != nullptr && firstEntryFlagsOut != nullptr) *firstEntryFlagsOut = first->qos.flags;
    REDASequenceNumber injectedPoint = rwq->nextCommittalSn;
    if (first != nullptr && a->lead == nullptr) injectedPoint = first->writerSn;
    PRESPsReaderQueueEntry *e;
    while ((e = firstOf(&a->list)) != nullptr) {
        const int32_t samples = e->sampleCount;
        if (!a->ordered) {
            if (q->property.coherentAccess && !isUnknownSn(e->qos.coherentSetStart)) {
                /* Coherent sets are delivered only through an ordered queue. */
                return 0;
            }
            REDAInlineList_removeNodeEA(&a->list, &e->node);
            countStored(q, rwq, samples);
            int32_t l = 0, r = 0;
            a->dataAvailable |= PRESPsReaderQueue_commitEntry(
                q, rwq, e, &l, a->lostReason, &r, a->rejectedReason, a->receptionTimestamp,
                a->receptionTime, nullptr, a->qcs);
            addCount(&a->lost, l);
            addCount(&a->rejected, r);
            continue;
        }
        if (REDASequenceNumber_compare(&e->writerSn, &rwq->nextCommittalSn) < 0) {
            /* Already delivered. */
            REDAInlineList_removeNodeEA(&a->list, &e->node);
            PRESPsReaderQueue_returnQueueEntry(q, e);
            continue;
        }
        int existed = 0;
        if (REDASkiplist_assertNodeEA(&rwq->pending, &existed, e, 0, 0) == nullptr) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT,
                                  &JIX_LOG_ASSERT_FAILURE_s, "node");
            return 0;
        }
        REDAInlineList_removeNodeEA(&a->list, &e->node);
        if (existed) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, NEW_DATA_CONTEXT, &JIX_LOG_ALREADY_CREATED_s,
                                  "node");
            PRESPsReaderQueue_returnQueueEntry(q, e);
            continue;
        }
        countStored(q, rwq, samples);
    }
    if (a->ordered) releasePending(a, injectedPoint);
    if (a->batch) {
        /* The free count divides the room by the samples a batch takes:
         * its members marked for discarding take none. */
        const int32_t took = a->roomSamples();
        if (rwq->largestBatch < took) rwq->largestBatch = took;
        if (q->largestBatch < took) q->largestBatch = took;
    }
    return 1;
}

/* The failure exit. */
int fail(Admission *a)
{
    PRESPsReaderQueue *q = a->q;
    PRESPsReaderQueue_returnCurrentEntries(q, &a->list, nullptr, nullptr);
    a->rwq->heldCount -= a->reservationHeldDelta;
    q->samplesHeld -= a->reservationQueueDelta;
    /* Entries the hand-over parked before it failed stay pending: what the
     * undone reservation covered of them is held again. */
    const int32_t uncovered = a->rwq->pendingCount + a->rwq->virtualQueueCount - a->rwq->heldCount;
    if (uncovered > 0) {
        a->rwq->heldCount += uncovered;
        q->samplesHeld += uncovered;
    }
    /* (a batch's members marked for discarding make it no larger) */
    if (a->batch && q->maxSamples >= 0 && a->roomSamples() > q->maxSamples &&
        a->rejectedReason != nullptr && *a->rejectedReason == PRES_REJECTED_BY_SAMPLES_LIMIT) {
        a->warnBatch("max_samples", q->maxSamples);
    }
    return 0;
}

/* The failure exit of a DATA the samples limit refused. A DATA of a
 * coherent set the writer has reached, when that set alone (its pending
 * samples and this DATA's) holds more than max samples, can never be
 * stored whole: refused, it would come again for good while the set's
 * pending samples, which no take can free, keep the queue full. That set
 * is given up instead, as one that cannot complete within the writer's
 * limit: this DATA is handled (counted lost as well as rejected) and the
 * set's pending samples go, counted lost. Returns: 1 when the set was
 * given up, else the failure exit's 0. */
/* Whether the refused DATA closes the writer's pending coherent set: the
 * pending entries are one set, contiguous from the writer's next committal
 * up to the DATA, which is of no part of that set (the set's end, or the
 * first DATA of what follows). Such a set is complete and is committed
 * before the DATA is counted again. Returns: 1 when that committed some. */
int closePendingSet(Admission *a, const REDASequenceNumber &setStart)
{
    PRESPsReaderQueueRemoteWriterQueue *rwq = a->rwq;
    if (a->received == nullptr || a->lead == nullptr) return 0;
    REDASequenceNumber cursor = rwq->nextCommittalSn;
    REDASequenceNumber pendingSet = PRES_SEQUENCE_NUMBER_UNKNOWN;
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&rwq->pending); node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        const auto *e = static_cast<const PRESPsReaderQueueEntry *>(node->userData);
        if (REDASequenceNumber_compare(&e->writerSn, &cursor) != 0) return 0;
        if (isUnknownSn(pendingSet)) pendingSet = e->qos.coherentSetStart;
        if (isUnknownSn(pendingSet) ||
            REDASequenceNumber_compare(&e->qos.coherentSetStart, &pendingSet) != 0) {
            return 0;
        }
        REDASequenceNumber_plusplus(&cursor);
    }
    if (isUnknownSn(pendingSet) || REDASequenceNumber_compare(&cursor, &a->received->sn) != 0 ||
        REDASequenceNumber_compare(&setStart, &pendingSet) == 0) {
        return 0;
    }
    if (REDASequenceNumber_compare(&pendingSet, &rwq->lastCompleteCoherentSet) > 0) {
        rwq->lastCompleteCoherentSet = pendingSet;
    }
    const int32_t before = rwq->pendingCount;
    a->commitFrom(a->commitPoint());
    return rwq->pendingCount < before;
}

/* Whether the sample the samples limit refused (counted rejected) can
 * never be stored in a reliable queue: under keep-all nothing is given up
 * for it, and it carries more samples than the whole queue holds (less
 * those the acceptance leaves out), so no take ever makes its room. Refused, the reliability layer would ask for
 * it again for good, and an ordered writer's later samples would wait
 * behind it. Only the samples that take room count: a batch's members
 * marked for discarding fit any queue. An ordered writer's sample ahead of
 * order waits for its turn, where the store's and the acceptance's
 * verdicts (droppedAnyway) are known. */
bool beyondQueue(Admission *a)
{
    const PRESPsReaderQueue *q = a->q;
    return a->samplesLimitRefused && q->property.reliabilityKind == RELIABILITY_RELIABLE &&
           q->property.historyKind != HISTORY_KEEP_LAST && q->maxSamples >= 0 &&
           a->roomSamples() - a->filtered > q->maxSamples && !aheadOfOrder(a);
}

/* Gives up a sample beyondQueue judges: counted lost besides rejected,
 * and handled, so that the reliability layer takes it as received and
 * what waited behind it goes. Returns: 1, or 0 (refused) for any other. */
int giveUpBeyondQueue(Admission *a)
{
    if (!beyondQueue(a)) return 0;
    addCount(&a->lost, a->roomSamples());
    if (a->lostReason != nullptr) *a->lostReason = PRES_LOST_BY_WRITER;
    if (a->ordered) releasePending(a, a->rwq->nextCommittalSn);
    return 1;
}

int admitStored(Admission *a, int32_t reservedCount, uint32_t *firstEntryFlagsOut);

int refuseOrGiveUpSet(Admission *a, int32_t reservedCount, uint32_t *firstEntryFlagsOut)
{
    fail(a);
    PRESPsReaderQueue *q = a->q;
    if (!a->samplesLimitRefused || q->maxSamples < 0) return 0;
    if (!a->ordered || !q->property.coherentAccess) return giveUpBeyondQueue(a);
    const REDASequenceNumber setStart = coherentSetStartOf(a);
    if (!a->setClosed && closePendingSet(a, setStart)) {
        /* Counted again against what the set's committal left. */
        a->countAgainAfterSetClosed();
        return admitStored(a, reservedCount, firstEntryFlagsOut);
    }
    /* A sample of no set is judged alone; one of a set with its set. */
    if (isUnknownSn(setStart)) return giveUpBeyondQueue(a);
    if (a->lead != nullptr && REDASequenceNumber_compare(a->lead, &setStart) < 0) return 0;
    /* the set's samples that take room (this DATA's marked members none) */
    int64_t inSet = a->roomSamples();
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&a->rwq->pending); node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        const auto *e = static_cast<const PRESPsReaderQueueEntry *>(node->userData);
        if (REDASequenceNumber_compare(&e->qos.coherentSetStart, &setStart) == 0) {
            inSet += e->sampleCount;
        }
    }
    if (inSet <= q->maxSamples) return 0;
    a->rwq->firstRelevantCoherentSet = setStart;
    REDASequenceNumber_plusplus(&a->rwq->firstRelevantCoherentSet);
    addCount(&a->lost, a->roomSamples());
    if (a->lostReason != nullptr) *a->lostReason = PRES_LOST_BY_INCOMPLETE_COHERENT_SET;
    a->commitFrom(a->advances ? a->relevantPoint() : a->commitPoint());
    return 1;
}

/* The stages after the per-writer refusal. */
int admitStored(Admission *a, int32_t reservedCount, uint32_t *firstEntryFlagsOut)
{
    int done = 0;
    if (!countingPass(a, &done)) return refuseOrGiveUpSet(a, reservedCount, firstEntryFlagsOut);
    if (done) {
        /* Nothing to store (copies delivered already): the DATA is handled
         * all the same, and what waited on it may go. */
        if (a->ordered) releasePending(a, a->rwq->nextCommittalSn);
        return 1;
    }
    if (!reserve(a, reservedCount)) return refuseOrGiveUpSet(a, reservedCount, firstEntryFlagsOut);
    const int leftOut = virtualQueueLimit(a);
    if (leftOut == 0) return fail(a);
    if (leftOut > 0) return 1;
    if (!memoryLimit(a)) return refuseOrGiveUpSet(a, reservedCount, firstEntryFlagsOut);
    if (!storeAndHandOver(a, firstEntryFlagsOut)) return fail(a);
    return 1;
}

/* A batch carrying more samples than it announces is malformed: every
 * copy the writer sends again is the same, and no limit checked against
 * either count could judge it. It is given up whole, its samples counted
 * lost, and handled, so that the reliability layer takes it as received
 * and the writer's later samples are not held behind it. Returns: 1. */
int giveUpOverAnnounced(Admission *a)
{
    PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                          "batch sample count");
    addCount(&a->lost, a->carried);
    if (a->lostReason != nullptr) *a->lostReason = PRES_LOST_BY_WRITER;
    if (a->ordered) releasePending(a, a->rwq->nextCommittalSn);
    return 1;
}

int admit(Admission *a, int accept, int32_t reservedCount, uint32_t *firstEntryFlagsOut)
{
    orderedLead(a);
    /* A copy of a sample the committal released (the reliability layer
     * sends it again when another queue of the match refused it) is
     * handed back before any limit can refuse it: a full queue would
     * count a sample it holds rejected and refuse it for every queue
     * again. */
    if (a->ordered && a->received != nullptr &&
        REDASequenceNumber_compare(&a->received->sn, &a->rwq->nextCommittalSn) < 0) {
        releasePending(a, a->rwq->nextCommittalSn);
        return 1;
    }
    if (a->overAnnounced) return giveUpOverAnnounced(a);
    const int refused = writerLimit(a, accept);
    if (refused >= 0) return refused;
    return admitStored(a, reservedCount, firstEntryFlagsOut);
}

}  // namespace

int PRESPsReaderQueue_newData(
    PRESPsReaderQueue *q, int *dataAvailableOut, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, uint32_t *firstEntryFlagsOut,
    PRESPsReaderQueueRemoteWriterQueue *rwq, const REDASequenceNumber *lead,
    const REDASequenceNumber *nextRelevant, int accept, const MIGGeneratorSample *received,
    const PRESLocalSampleInfo *local, void *cryptoHandle, int32_t strength, int32_t reservedCount,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime,
    PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs, void *worker)
{
    (void)worker;
    if (dataAvailableOut != nullptr) *dataAvailableOut = 0;
    if (lostCount != nullptr) *lostCount = 0;
    if (rejectedCount != nullptr) *rejectedCount = 0;
    if (rwq == nullptr || (received == nullptr) == (local == nullptr)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, NEW_DATA_CONTEXT,
                              &JIX_LOG_PRECONDITION_FAILURE);
        if (rcs != nullptr) *rcs = PRESPsReaderQueue_computeReadConditionState(q);
        return 0;
    }
    Admission a{q, rwq, received, local, cryptoHandle, strength, lead, nextRelevant,
                receptionTimestamp, receptionTime, qcs, lostReason, rejectedReason};
    REDAInlineList_init(&a.list);
    a.batch = received != nullptr && received->sampleInfo.pointer != nullptr;
    if (a.batch) {
        a.n = PRESReaderQueueBatchSampleInfo_countRecords(
            received->sampleInfo.pointer, received->sampleInfo.length,
            received->flags & 0x1 /* little-endian */, received->batchSampleCount, &a.carried);
        a.overAnnounced = static_cast<uint32_t>(a.carried) > received->batchSampleCount;
    }
    a.initialN = a.n;
    a.ordered = q->property.reliabilityKind == RELIABILITY_RELIABLE && !rwq->unordered;
    const int result = admit(&a, accept, reservedCount, firstEntryFlagsOut);
    /* The reception may have committed past a relay's own SNs too. */
    if (a.ordered) PRESPsReaderQueue_acknowledgePassedSns(q, rwq);
    if (dataAvailableOut != nullptr) *dataAvailableOut = a.dataAvailable;
    if (lostCount != nullptr) *lostCount = a.lost;
    if (rejectedCount != nullptr) *rejectedCount = a.rejected;
    PRESPsReaderQueue_refreshQueryChanges(q, qcs);
    if (rcs != nullptr) *rcs = PRESPsReaderQueue_computeReadConditionState(q);
    return result;
}

int PRESPsReaderQueue_newAnonData(
    PRESPsReaderQueue *q, int *dataAvailableOut, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, const MIGRtpsGuid *writerGuid,
    const MIGGeneratorSample *received, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *receptionTime, PRESReaderQueueQueryConditionState *qcs, void *worker)
{
    (void)worker;
    if (dataAvailableOut != nullptr) *dataAvailableOut = 0;
    if (lostCount != nullptr) *lostCount = 0;
    if (rejectedCount != nullptr) *rejectedCount = 0;
    if (q->maxSamples >= 0 && q->samplesInUse >= q->maxSamples) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, ANON_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "entry");
        if (rejectedCount != nullptr) *rejectedCount = 1;
        if (rejectedReason != nullptr) *rejectedReason = PRES_REJECTED_BY_SAMPLES_LIMIT;
        return 0;
    }
    REDAInlineList list;
    REDAInlineList_init(&list);
    int32_t reason = 0;
    if (!PRESPsReaderQueue_storeSampleToEntry(q, &reason, nullptr, &list, nullptr, received,
                                              nullptr, nullptr,
                                              PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH, 0, 0, 1, 1)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, ANON_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                              "entry");
        return 0;
    }
    PRESPsReaderQueueEntry *e = firstOf(&list);
    if (e == nullptr && q->inlineQosUnreadable) {
        /* No writer repairs an anonymous sample: one whose inline QoS
         * cannot be read is refused, and the service counts it lost. */
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, ANON_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                              "store inline QoS");
        return 0;
    }
    if (e == nullptr) return 1; /* marked for discarding by its data */
    REDAInlineList_removeNodeEA(&list, &e->node);
    /* No remote writer queue knows the writer: the message named it. */
    if (writerGuid != nullptr) {
        e->writerGuid = *writerGuid;
        e->writerGuidsKnown = 1;
    }
    if (writerGuid != nullptr && PRESPsReaderQueueGuid_isZero(e->virtualWriterGuid)) {
        e->virtualWriterGuid = *writerGuid;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            PRESPsReaderQueueSample *s = reinterpret_cast<PRESPsReaderQueueSample *>(n);
            if (PRESPsReaderQueueGuid_isZero(s->virtualWriterGuid)) s->virtualWriterGuid = *writerGuid;
        }
    }
    const int32_t samples = e->sampleCount;
    q->samplesHeld += samples;
    int32_t lost = 0, rejected = 0;
    if (PRESPsReaderQueue_commitEntry(q, nullptr, e, &lost, lostReason, &rejected, rejectedReason,
                                      receptionTimestamp, receptionTime, nullptr, qcs)) {
        if (dataAvailableOut != nullptr) *dataAvailableOut = 1;
        if (lostCount != nullptr) *lostCount = lost > 0 ? 1 : 0;
        if (rejectedCount != nullptr) *rejectedCount = rejected > 0 ? 1 : 0;
        return 1;
    }
    /* The acceptance step returned the entry and its samples held. A
     * refusal it counted nowhere (filtered, old, directed at another
     * reader, already delivered) leaves the sample out, as for a matched
     * writer: the sample is handled, not lost. */
    if (lost == 0 && rejected == 0) return 1;
    if (rejectedCount != nullptr) *rejectedCount = rejected > 0 ? 1 : 0;
    PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, ANON_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "to polled");
    return 0;
}

int PRESPsReaderQueue_addSample(
    PRESPsReaderQueue *q, int *dataAvailableOut, int32_t *rejectedOut, int32_t *rejectedReasonOut,
    PRESPsReaderQueueCopyFunction copyFunction, const void *data, void *copyParameter,
    const MIGRtpsGuid writerGuids[2], const JIXNtpTime *sourceTimestamp, int notAlive,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime,
    PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs, void *worker)
{
    (void)worker;
    if (dataAvailableOut != nullptr) *dataAvailableOut = 0;
    if (rejectedOut != nullptr) *rejectedOut = 0;
    const auto finish = [&](int result) {
        PRESPsReaderQueue_refreshQueryChanges(q, qcs);
        if (rcs != nullptr) *rcs = PRESPsReaderQueue_computeReadConditionState(q);
        return result;
    };
    if (notAlive) {
        /* Only the change from ALIVE is news: a second notice reports no
         * data available. */
        if (PRESPsReaderQueue_raiseNoWritersNotice(q, &writerGuids[0], &writerGuids[1],
                                                   receptionTimestamp, receptionTime, qcs) &&
            dataAvailableOut != nullptr) {
            *dataAvailableOut = 1;
        }
        return finish(1);
    }
    const auto refuse = [&]() {
        if (rejectedOut != nullptr) *rejectedOut = 1;
        if (rejectedReasonOut != nullptr) *rejectedReasonOut = PRES_REJECTED_BY_SAMPLES_LIMIT;
        return finish(0);
    };
    int32_t reason = 0;
    PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getQueueEntry(q, &reason, 1, 1, 1, 1);
    if (e == nullptr && reason == 1) {
        if (q->property.historyKind != HISTORY_KEEP_LAST ||
            !PRESPsReaderQueue_dropQueueEntries(q, nullptr, 1, nullptr, qcs)) {
            return refuse();
        }
        e = PRESPsReaderQueue_getQueueEntry(q, &reason, 1, 1, 1, 1);
        if (e == nullptr && reason == 1) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, ADD_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "entry");
            return refuse();
        }
    }
    if (e == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                              "entry");
        return finish(0);
    }
    ++q->samplesHeld;
    PRESPsReaderQueueSample *s = &e->firstSample;
    if (sourceTimestamp != nullptr) {
        s->sourceTimestamp = *sourceTimestamp;
        s->hasTimestamp = 1;
        e->sourceTimestamp = *sourceTimestamp;
        e->hasTimestamp = 1;
    }
    /* Recorded without the known flag: source-timestamp ties are not
     * broken by the GUID of a local writer. */
    e->writerGuid = writerGuids[0];
    e->writerVirtualGuid = writerGuids[1];
    e->virtualWriterGuid = writerGuids[1];
    s->virtualWriterGuid = writerGuids[1];
    e->strength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
    /* A local sample is not content-filtered: it counts as passed. */
    s->contentFilterResult = PRES_FILTER_RESULT_PASS;
    if (copyFunction == nullptr || !copyFunction(s->data, data, copyParameter)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "transform");
        PRESPsReaderQueue_returnQueueEntry(q, e);
        --q->samplesHeld;
        return finish(0);
    }
    /* Refused by the time-based filter or destination order: the acceptance
     * step has returned it with its count in the samples held. */
    if (!PRESPsReaderQueue_commitEntry(q, nullptr, e, nullptr, nullptr, nullptr, nullptr,
                                       receptionTimestamp, receptionTime, nullptr, qcs)) {
        return finish(0);
    }
    if (dataAvailableOut != nullptr) *dataAvailableOut = 1;
    return finish(1);
}
