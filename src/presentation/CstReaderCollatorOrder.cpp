/* The keyed reader queue's ordered committal: releasing the parked entries
 * of reliable writers in sequence-number order, whole coherent sets,
 * retries of what stayed, and the loss of a writer's liveliness.
 *
 * One pass over a writer's pendingEntries runs as a call record (Pass): its
 * outputs, the pending mark and the last set found committable (ok) and
 * too large (bad). Every parked entry leaves a pass in one of three ways:
 *   committed    handed to addCollatorEntryToPolled; kept by its instance
 *                or, not kept, given back;
 *   dropped      by the coherent-set rules or below a lost sequence
 *                number, counted lost (below a lost number, but for the
 *                samples the committal would have left out as delivered
 *                already or filtered);
 *   stays        refused or waiting; nextCommittalSn names the first one.
 * Invariants after every pass:
 * 1. pendingSampleCount is the sum of the parked entries' samples.
 * 2. storedSampleCount is the committed counted samples plus every writer's
 *    reservedSampleCount: an entry leaving the parked list takes its
 *    samples off the reservation; one given back or dropped also off
 *    storedSampleCount.
 * 3. committalPoint never decreases; nextCommittalSn is committalPoint
 *    unless an entry stayed.
 * No lock: the caller holds the reader's area. */
#include "presentation/CstReaderCollatorImpl.h"

#include <climits>

namespace {

constexpr const char *COMMIT_CONTEXT = "PRESCstReaderCollator_commitRemoteWriterQueue";
constexpr const char *SET_CONTEXT = "PRESCstReaderCollator_isSetCommittable";
constexpr int32_t HISTORY_KEEP_LAST = 0;
constexpr int32_t OWNERSHIP_EXCLUSIVE = 1;
constexpr int32_t COMMIT_FAIL_ERROR = 2;
constexpr int32_t KIND_DISPOSE_BIT = 2;
constexpr int32_t VIRTUAL_WRITER_MODE_AVAILABILITY = 2;
/* The lost reason of samples the writer no longer has. */
constexpr int32_t LOST_BY_WRITER = 1;

/* PRESCstReaderCollator_isSetCommittable, where the set's entries
 * would be committed received at receptionTimestamp (NULL: destination
 * order by source timestamp is not judged). */
int setCommittable(PRESCstReaderCollator *q, int32_t *reasonOut,
                   PRESCstReaderCollatorRemoteWriterQueue *w, PRESCstReaderCollatorEntry *entry,
                   PRESCstReaderCollatorEntry *next, const JIXNtpTime *receptionTimestamp,
                   const JIXNtpTime *now, PRESReaderQueueQueryConditionState *qcs);

bool isUnknown(const REDASequenceNumber &sn)
{
    return REDASequenceNumber_isEqual(sn, PRES_SEQUENCE_NUMBER_UNKNOWN);
}

bool before(const REDASequenceNumber &a, const REDASequenceNumber &b)
{
    return REDASequenceNumber_isBefore(a, b);
}

bool after(const REDASequenceNumber &a, const REDASequenceNumber &b)
{
    return REDASequenceNumber_isAfter(a, b);
}

void addCount(int32_t *count, int64_t n)
{
    const int64_t sum = static_cast<int64_t>(*count) + n;
    *count = static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum);
}

PRESCstReaderCollatorEntry *entryOf(REDASkiplistNode *node)
{
    return node == nullptr ? nullptr : static_cast<PRESCstReaderCollatorEntry *>(node->userData);
}

/* The coherent set of e, or unknown. */
const REDASequenceNumber &setOf(const PRESCstReaderCollatorEntry *e)
{
    return e->coherentSetSn;
}

/* One pass over a writer's parked entries. */
struct Pass {
    PRESCstReaderCollator *q;
    PRESCstReaderCollatorRemoteWriterQueue *w;
    const JIXNtpTime *receptionTimestamp;
    const JIXNtpTime *now;
    PRESReadConditionStateMask *rcs;
    PRESReaderQueueQueryConditionState *qcs;
    int32_t *lostReason;
    int32_t *rejectedReason;
    PRESCstReaderCollatorKeyHash *rejectedKeyHash;
    /* Outputs. */
    int available = 0;
    int32_t lost = 0;
    int32_t rejected = 0;
    int pending = 0;
    /* The last set found committable and found too large. */
    REDASequenceNumber ok = PRES_SEQUENCE_NUMBER_UNKNOWN;
    REDASequenceNumber bad = PRES_SEQUENCE_NUMBER_UNKNOWN;

    const PRESCstReaderCollatorProperty &p() const { return q->property; }
    bool coherent(const PRESCstReaderCollatorEntry *e) const
    {
        return p().coherentAccess && !isUnknown(setOf(e));
    }
    void lose(int32_t n, int32_t reason)
    {
        addCount(&lost, n);
        if (lostReason != nullptr) *lostReason = reason;
    }
    /* The entry leaves the parked list and goes back: its samples leave
     * the reservation and the stored count. */
    void giveBack(PRESCstReaderCollatorEntry *e)
    {
        const int32_t n = e->sampleCount;
        PRESCstReaderCollator_removeEntryFromRemoteWriterQueue(q, w, e, n);
        w->reservedSampleCount -= n;
        q->storedSampleCount -= n;
        PRESCstReaderCollator_returnCollatorEntry(q, e);
    }
    void drop(PRESCstReaderCollatorEntry *e, int32_t reason)
    {
        lose(e->sampleCount, reason);
        giveBack(e);
    }
    /* The entry waits: the pass is pending from here. */
    void stay(const PRESCstReaderCollatorEntry *e)
    {
        if (!pending) w->nextCommittalSn = e->writerSn;
        pending = 1;
    }
    /* Whether e, refused and staying parked, counts rejected: not when
     * this round already counted it. */
    bool countsRefusal(const PRESCstReaderCollatorEntry *e)
    {
        return PRESCstReaderCollator_countsRefusal(q, w, e) != 0;
    }
    void commit(PRESCstReaderCollatorEntry *e);
    /* The coherent-set rules, then the committal. */
    void decideAndCommit(PRESCstReaderCollatorEntry *e, PRESCstReaderCollatorEntry *next);
};

void Pass::commit(PRESCstReaderCollatorEntry *e)
{
    const int32_t before = e->sampleCount;
    int32_t failReason = 0, notKept = 0, availableOne = 0, lostOne = 0, rejectedOne = 0;
    if (p().virtualWriterMode == VIRTUAL_WRITER_MODE_AVAILABILITY) {
        /* A copy its virtual writer keeps has left the parked list and
         * stays charged to this writer until its virtual sample commits. */
        int32_t lostCount = 0, rejectedCount = 0;
        PRESCstReaderCollator_addCollatorEntryToVirtualWriterQueue(
            q, w, e, &notKept, &availableOne, &lostCount, lostReason, &rejectedCount, rejectedReason,
            rejectedKeyHash, receptionTimestamp, now, rcs, qcs);
        addCount(&lost, lostCount);
        addCount(&rejected, rejectedCount);
        if (availableOne) available = 1;
        if (notKept) giveBack(e);
        return;
    }
    const int done = PRESCstReaderCollator_addCollatorEntryToPolled(
        q, &failReason, &notKept, &availableOne, &lostOne, lostReason, &rejectedOne,
        rejectedReason, rejectedKeyHash, e, receptionTimestamp, now, w, nullptr, rcs, qcs);
    if (lostOne) addCount(&lost, e->sampleCount);
    if (rejectedOne && (done || countsRefusal(e))) addCount(&rejected, e->sampleCount);
    if (!done) {
        /* Samples the committal removed left the stored count; they leave
         * the parked list and the reservation too. */
        const int32_t removed = before - e->sampleCount;
        w->pendingSampleCount -= removed;
        w->reservedSampleCount -= removed;
        PRESCstReaderCollator_log(failReason == COMMIT_FAIL_ERROR || coherent(e)
                                      ? JIX_LOG_BIT_EXCEPTION
                                      : JIX_LOG_BIT_WARN,
                                  COMMIT_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "to polled");
        stay(e);
        return;
    }
    if (availableOne) available = 1;
    PRESCstReaderCollator_removeEntryFromRemoteWriterQueue(q, w, e, before);
    w->reservedSampleCount -= before;
    if (notKept) {
        q->storedSampleCount -= e->sampleCount;
        PRESCstReaderCollator_returnCollatorEntry(q, e);
    }
}

void Pass::decideAndCommit(PRESCstReaderCollatorEntry *e, PRESCstReaderCollatorEntry *next)
{
    if (coherent(e)) {
        const REDASequenceNumber &s = setOf(e);
        if (after(s, w->lastCompleteCoherentSet)) {
            stay(e);
            return;
        }
        if (!after(s, ok)) {
            commit(e);
            return;
        }
        if (REDASequenceNumber_isEqual(s, bad)) {
            drop(e, PRES_CST_READER_COLLATOR_LOST_BY_LARGE_COHERENT_SET);
            return;
        }
        int32_t reason = 0;
        if (setCommittable(q, &reason, w, e, next, receptionTimestamp, now, qcs)) {
            ok = s;
        } else if (reason == PRES_CST_READER_COLLATOR_SET_NOT_NOW) {
            stay(e);
            return;
        } else {
            bad = s;
            drop(e, PRES_CST_READER_COLLATOR_LOST_BY_LARGE_COHERENT_SET);
            return;
        }
    }
    commit(e);
}

/* Raises lastCompleteCoherentSet over the sets the walk of keepWalking
 * finds complete: a known set is complete where the set changes after it.
 * Returns: the set of the last entry walked (unknown when none). */
template <typename KeepWalking>
REDASequenceNumber noteCompleteSets(PRESCstReaderCollatorRemoteWriterQueue *w, KeepWalking keepWalking)
{
    REDASequenceNumber previous = PRES_SEQUENCE_NUMBER_UNKNOWN;
    REDASequenceNumber latest = PRES_SEQUENCE_NUMBER_UNKNOWN;
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&w->pendingEntries); node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        const PRESCstReaderCollatorEntry *e = entryOf(node);
        if (!keepWalking(e)) break;
        if (!isUnknown(previous) && !REDASequenceNumber_isEqual(previous, setOf(e))) latest = previous;
        previous = setOf(e);
    }
    if (!isUnknown(latest) &&
        (isUnknown(w->lastCompleteCoherentSet) || after(latest, w->lastCompleteCoherentSet))) {
        w->lastCompleteCoherentSet = latest;
    }
    return previous;
}

void finishPass(Pass *a, const REDASequenceNumber &end, int32_t *pendingOut, int32_t *lostOut,
                int32_t *rejectedOut)
{
    PRESCstReaderCollatorRemoteWriterQueue *w = a->w;
    if (before(w->committalPoint, end)) w->committalPoint = end;
    if (!a->pending) w->nextCommittalSn = w->committalPoint;
    PRESCstReaderCollator_releaseHeldDuplicate(a->q, w);
    PRESCstReaderCollator_acknowledgePassedNumbers(a->q, w);
    if (pendingOut != nullptr) *pendingOut = a->pending;
    if (lostOut != nullptr) *lostOut = a->lost;
    if (rejectedOut != nullptr) *rejectedOut = a->rejected;
    if (a->rcs != nullptr) *a->rcs = PRESCstReaderCollator_getReadConditionState(a->q);
}

/* The outputs of commitData, lostData and retryCommittal. */
struct Sums {
    int available = 0;
    int32_t lost = 0;
    int32_t rejected = 0;
    void add(int availableOne, int32_t lostOne, int32_t rejectedOne)
    {
        available |= availableOne;
        addCount(&lost, lostOne);
        addCount(&rejected, rejectedOne);
    }
};

/* Both passes from sn; the queue joins or leaves the pending list. */
void bothPasses(PRESCstReaderCollator *q, Sums *sums, int32_t *lostReason, int32_t *rejectedReason,
                PRESCstReaderCollatorKeyHash *rejectedKeyHash,
                PRESCstReaderCollatorRemoteWriterQueue *w, const REDASequenceNumber &sn, int lost,
                const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
                PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs)
{
    int32_t pending1 = 0, pending2 = 0, lost1 = 0, lost2 = 0, rejected1 = 0, rejected2 = 0;
    const int a1 = PRESCstReaderCollator_updateRemoteWriterQueueFirstRelevant(
        q, &pending1, &lost1, lostReason, &rejected1, rejectedReason, rejectedKeyHash, w, &sn,
        receptionTimestamp, now, lost, rcs, qcs);
    const int a2 = PRESCstReaderCollator_commitRemoteWriterQueue(
        q, &pending2, &lost2, lostReason, &rejected2, rejectedReason, rejectedKeyHash, w, &sn,
        receptionTimestamp, now, rcs, qcs);
    /* An entry the first pass refused stays first in the parked list,
     * where the second pass meets it again and refuses it for the same
     * reason: one sample, one refusal. */
    if (pending1 && rejected1 > 0) rejected2 = 0;
    sums->add(a1, lost1, rejected1);
    sums->add(a2, lost2, rejected2);
    if (pending1 || pending2) {
        PRESCstReaderCollator_linkPendingWriter(q, w);
    } else {
        PRESCstReaderCollator_unlinkPendingWriter(q, w);
    }
}

int reliabilityNotice(PRESCstReaderCollator *q, int32_t *lostCountOut, int32_t *lostReasonOut,
                      int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
                      PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
                      PRESCstReaderCollatorRemoteWriterQueue *w, const REDASequenceNumber *sn,
                      int32_t reliabilityHeldCount, int lost, const JIXNtpTime *receptionTimestamp,
                      const JIXNtpTime *now, PRESReadConditionStateMask *rcs,
                      PRESReaderQueueQueryConditionState *qcs)
{
    PRESCstReaderCollator_nextWriterCommittalRound(q, w);
    if (reliabilityHeldCount != -1) {
        const int64_t reserved = static_cast<int64_t>(reliabilityHeldCount) +
                                 w->virtualQueuedCount + w->pendingSampleCount;
        q->storedSampleCount -= w->reservedSampleCount;
        w->reservedSampleCount = static_cast<int32_t>(reserved > INT32_MAX ? INT32_MAX : reserved);
        q->storedSampleCount += w->reservedSampleCount;
    }
    const REDASequenceNumber from =
        (sn == nullptr || (sn->high == -1 && sn->low == 0xFFFFFFFFu)) ? w->committalPoint : *sn;
    Sums sums;
    bothPasses(q, &sums, lostReasonOut, rejectedReasonOut, rejectedKeyHashOut, w, from, lost,
               receptionTimestamp, now, rcs, qcs);
    if (lostCountOut != nullptr) addCount(lostCountOut, sums.lost);
    if (rejectedCountOut != nullptr) addCount(rejectedCountOut, sums.rejected);
    if (rcs != nullptr) *rcs = PRESCstReaderCollator_getReadConditionState(q);
    return sums.available;
}

/* The instances a set test put on its local list. */
struct SetCheck {
    PRESCstReaderCollatorRegisteredInstanceEntry *head = nullptr;
    PRESCstReaderCollatorRegisteredInstanceEntry *tail = nullptr;
    void add(PRESCstReaderCollatorRegisteredInstanceEntry *r)
    {
        if (r == tail || r->setCheckNext != nullptr) return; /* on the list */
        (tail != nullptr ? tail->setCheckNext : head) = r;
        tail = r;
    }
};

/* The samples of e (its node at) its instance r would keep, by the
 * committal's own verdict (PRESCstReaderCollator_countSamplesToPassOn)
 * taken at now and receptionTimestamp (NULL: destination order left out),
 * on the marks the set's entries before it, from the node first, leave in
 * r. Within the minimum separation an entry after the first entry of r
 * the set keeps keeps none: that one's committal starts the separation. */
int32_t keptSamples(PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
                    PRESCstReaderCollatorEntry *e, PRESCstReaderCollatorRegisteredInstanceEntry *r,
                    REDASkiplistNode *first, REDASkiplistNode *at,
                    const JIXNtpTime *receptionTimestamp, const JIXNtpTime &now)
{
    const JIXNtpTime &separation = q->property.minimumSeparation;
    const int separated = separation.sec != 0 || separation.frac != 0;
    if (!e->hasData) return 0;
    if (r->setCheckSampleCount != 0 && separated) return 0;
    PRESCstReaderCollatorPassOnMarks marks;
    PRESCstReaderCollator_initializePassOnMarks(q, r, w, &marks);
    PRESCstReaderCollatorPassOnOthers others;
    for (REDASkiplistNode *n = first; n != nullptr && n != at; n = REDASkiplistNode_getNext(n)) {
        PRESCstReaderCollator_passOnMarksPast(q, w, entryOf(n), e, receptionTimestamp, &now, 1,
                                              &marks, &others);
    }
    return PRESCstReaderCollator_countSamplesToPassOn(q, w, e, receptionTimestamp, &now, 1, 0,
                                                      &marks);
}

/* The samples of the entries held past a gap their writer w gave up,
 * from node on and before x, their committal would pass on taking them
 * in turn (PRESCstReaderCollator_countSamplesToPassOn, counting the
 * samples either filter refuses): each judged on the marks the held
 * entries before it would leave in its instance. */
int32_t givenUpPassedOn(PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
                        REDASkiplistNode *node, const REDASequenceNumber &x,
                        const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now)
{
    int32_t count = 0;
    for (REDASkiplistNode *n = node; n != nullptr && before(entryOf(n)->writerSn, x);
         n = REDASkiplistNode_getNext(n)) {
        PRESCstReaderCollatorEntry *e = entryOf(n);
        PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(q, &e->keyHash);
        PRESCstReaderCollatorPassOnMarks marks;
        PRESCstReaderCollator_initializePassOnMarks(
            q, k != nullptr ? k->registeredInstance : nullptr, w, &marks);
        PRESCstReaderCollatorPassOnOthers others;
        for (REDASkiplistNode *m = node; m != n; m = REDASkiplistNode_getNext(m)) {
            PRESCstReaderCollator_passOnMarksPast(q, w, entryOf(m), e, receptionTimestamp, now, 1,
                                                  &marks, &others);
        }
        count += PRESCstReaderCollator_countSamplesToPassOn(q, w, e, receptionTimestamp, now, 1, 1,
                                                            &marks);
    }
    return count;
}

}  // namespace

void PRESCstReaderCollator_linkPendingWriter(PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (w->inPendingList) return;
    w->pendingPrevious = q->pendingTail;
    w->pendingNext = nullptr;
    (q->pendingTail != nullptr ? q->pendingTail->pendingNext : q->pendingHead) = w;
    q->pendingTail = w;
    w->inPendingList = 1;
}

void PRESCstReaderCollator_unlinkPendingWriter(PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (!w->inPendingList) return;
    (w->pendingPrevious != nullptr ? w->pendingPrevious->pendingNext : q->pendingHead) =
        w->pendingNext;
    (w->pendingNext != nullptr ? w->pendingNext->pendingPrevious : q->pendingTail) =
        w->pendingPrevious;
    w->pendingNext = w->pendingPrevious = nullptr;
    w->inPendingList = 0;
}

void PRESCstReaderCollator_removeEntryFromRemoteWriterQueue(
    PRESCstReaderCollator *, PRESCstReaderCollatorRemoteWriterQueue *w,
    PRESCstReaderCollatorEntry *e, int32_t sampleCount)
{
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&w->pendingEntries, e);
    if (node == nullptr) return;
    w->pendingSampleCount -= sampleCount;
    REDASkiplist_deleteNode(&w->pendingEntries, node);
}

REDASequenceNumber *PRESCstReaderCollator_getRemoteWriterNextCommittalSn(
    PRESCstReaderCollator *, REDASequenceNumber *out, const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    *out = w->nextCommittalSn;
    return out;
}

int32_t PRESCstReaderCollator_getRetryCommitForRejectedSamples(const PRESCstReaderCollator *q)
{
    return q->retryCommitForRejectedSamples;
}

void PRESCstReaderCollator_resetRetryCommitForRejectedSamples(PRESCstReaderCollator *q)
{
    q->retryCommitForRejectedSamples = 0;
}

void PRESCstReaderCollator_nextCommittalRound(PRESCstReaderCollator *q)
{
    PRESCstReaderCollator_nextWriterCommittalRound(q, nullptr);
}

void PRESCstReaderCollator_nextWriterCommittalRound(PRESCstReaderCollator *q,
                                                    const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (q->committalRoundHeld) return;
    ++q->committalRound;
    q->roundWriter = w;
}

void PRESCstReaderCollator_holdCommittalRound(PRESCstReaderCollator *q, int hold)
{
    q->committalRoundHeld = 0;
    PRESCstReaderCollator_nextCommittalRound(q);
    q->committalRoundHeld = hold ? 1 : 0;
}

int PRESCstReaderCollator_countsRefusal(PRESCstReaderCollator *q,
                                        PRESCstReaderCollatorRemoteWriterQueue *w,
                                        const PRESCstReaderCollatorEntry *e)
{
    if (w->refusedEntry == e && REDASequenceNumber_isEqual(w->refusedSn, e->writerSn) &&
        (w->refusedRound == q->committalRound || q->roundWriter == w)) {
        /* The writer's own later DATA or notice made no room for it: the
         * retries sharing this round count it no more either. */
        w->refusedRound = q->committalRound;
        return 0;
    }
    w->refusedEntry = e;
    w->refusedSn = e->writerSn;
    w->refusedRound = q->committalRound;
    return 1;
}

int32_t PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(
    const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    return w->retryCommittal;
}

void PRESCstReaderCollatorRemoteWriterQueue_resetRetryCommittal(PRESCstReaderCollatorRemoteWriterQueue *w)
{
    w->retryCommittal = 0;
}

int PRESCstReaderCollator_isSetCommittable(
    PRESCstReaderCollator *q, int32_t *reasonOut, PRESCstReaderCollatorRemoteWriterQueue *w,
    PRESCstReaderCollatorEntry *entry, PRESCstReaderCollatorEntry *next, const JIXNtpTime *now,
    PRESReadConditionStateMask *, PRESReaderQueueQueryConditionState *qcs)
{
    return setCommittable(q, reasonOut, w, entry, next, nullptr, now, qcs);
}

namespace {

int setCommittable(PRESCstReaderCollator *q, int32_t *reasonOut,
                   PRESCstReaderCollatorRemoteWriterQueue *w, PRESCstReaderCollatorEntry *entry,
                   PRESCstReaderCollatorEntry *next, const JIXNtpTime *receptionTimestamp,
                   const JIXNtpTime *now, PRESReaderQueueQueryConditionState *qcs)
{
    const PRESCstReaderCollatorProperty &p = q->property;
    if (p.historyKind == HISTORY_KEEP_LAST) return 1;
    const REDASequenceNumber set = setOf(entry);
    if (next == nullptr || !REDASequenceNumber_isEqual(setOf(next), set)) return 1;
    REDASkiplistNode *const firstNode = REDASkiplist_findNodeEA(&w->pendingEntries, entry);
    /* Making an instance at max_instances first prunes expired samples for
     * room (PRESCstReaderCollator_assertInstance), and that prune may
     * unregister an instance already on the list. When the walk may make
     * instances up to the limit, that prune runs here, before anything is
     * listed; one in the walk, at the same time, finds nothing left. */
    if (p.maxInstances >= 0) {
        int64_t instances = q->registeredInstanceCount;
        for (REDASkiplistNode *node = firstNode; node != nullptr && instances <= p.maxInstances;
             node = REDASkiplistNode_getNext(node)) {
            const PRESCstReaderCollatorEntry *e = entryOf(node);
            if (!REDASequenceNumber_isEqual(setOf(e), set)) break;
            if (e->hasData || (e->kind & KIND_DISPOSE_BIT) != 0) ++instances;
        }
        if (instances > p.maxInstances) {
            PRESCstReaderCollator_pruneAndUpdate(q, now, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                                 qcs);
        }
    }
    /* Count the whole set, the entry itself included. */
    SetCheck list;
    REDASkiplistNode *node = firstNode;
    for (PRESCstReaderCollatorEntry *e = node != nullptr ? entry : nullptr;
         e != nullptr && REDASequenceNumber_isEqual(setOf(e), set);
         node = REDASkiplistNode_getNext(node), e = entryOf(node)) {
        if (!e->hasData && (e->kind & KIND_DISPOSE_BIT) == 0) continue;
        int32_t existed = 0, registered = 0;
        PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_assertInstance(
            q, &existed, &registered, e, nullptr, *now, &w->writerGuid, 1);
        if (k == nullptr || k->registeredInstance == nullptr) continue; /* the committal refuses it */
        PRESCstReaderCollatorRegisteredInstanceEntry *r = k->registeredInstance;
        if (!registered) r->setCheckRemove = 1;
        list.add(r);
        if (p.ownershipKind == OWNERSHIP_EXCLUSIVE && existed &&
            !PRESCstReaderCollator_shouldBeOwner(q, r, w)) {
            continue;
        }
        addCount(&r->setCheckSampleCount,
                 keptSamples(q, w, e, r, firstNode, node, receptionTimestamp, *now));
    }
    const int32_t limit = p.maxSamplesPerInstance;
    int neverFits = 0, lacksRoom = 0;
    for (auto *r = list.head; r != nullptr && !neverFits; r = r->setCheckNext) {
        const int32_t count = r->setCheckSampleCount;
        if (count == 0 || limit < 0) continue;
        if (count < 0 || count > limit) {
            neverFits = 1;
        } else if (!lacksRoom && static_cast<int64_t>(count) + r->samplesPerInstanceCount > limit) {
            const int64_t excess = static_cast<int64_t>(count) + r->samplesPerInstanceCount - limit;
            PRESCstReaderCollator_pruneByInstance(q, r, now, static_cast<int32_t>(excess), qcs);
            if (static_cast<int64_t>(count) + r->samplesPerInstanceCount > limit) lacksRoom = 1;
        }
    }
    for (auto *r = list.head; r != nullptr;) {
        auto *nextInstance = r->setCheckNext;
        r->setCheckSampleCount = 0;
        r->setCheckNext = nullptr;
        if (r->setCheckRemove) {
            r->setCheckRemove = 0;
            if (r->entryCount == 0 && !PRESCstReaderCollator_removeInstance(q, r->keyedEntry, 0)) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, SET_CONTEXT,
                                          &JIX_LOG_REMOVE_FAILURE_s, "instance");
            }
        }
        r = nextInstance;
    }
    if (neverFits) {
        if (reasonOut != nullptr) *reasonOut = PRES_CST_READER_COLLATOR_SET_NEVER_FITS;
        return 0;
    }
    if (lacksRoom) {
        if (reasonOut != nullptr) *reasonOut = PRES_CST_READER_COLLATOR_SET_NOT_NOW;
        return 0;
    }
    return 1;
}

}  // namespace

int PRESCstReaderCollator_updateRemoteWriterQueueFirstRelevant(
    PRESCstReaderCollator *q, int32_t *pendingOut, int32_t *lostCountOut, int32_t *lostReasonOut,
    int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, PRESCstReaderCollatorRemoteWriterQueue *w,
    const REDASequenceNumber *sequenceNumber, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, int lost, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcs)
{
    const REDASequenceNumber x = *sequenceNumber;
    Pass a{q, w, receptionTimestamp, now, rcs, qcs, lostReasonOut, rejectedReasonOut,
           rejectedKeyHashOut};
    /* 1. The marks. */
    if (q->property.coherentAccess) {
        if (lost) {
            w->firstRelevantCoherentSet = x;
        } else {
            if (isUnknown(w->firstRelevantCoherentSet)) w->firstRelevantCoherentSet = x;
            noteCompleteSets(w, [&](const PRESCstReaderCollatorEntry *e) {
                return !(after(e->writerSn, x) && after(e->writerSn, w->committalPoint));
            });
        }
    }
    /* 2. The walk. */
    bool givenUpJudged = false;
    REDASkiplistNode *node = REDASkiplist_getFirstNode(&w->pendingEntries);
    while (node != nullptr) {
        REDASkiplistNode *heldNode = node;
        REDASkiplistNode *nextNode = REDASkiplistNode_getNext(node);
        PRESCstReaderCollatorEntry *e = entryOf(node);
        const REDASequenceNumber &sn = e->writerSn;
        const bool fromPoint = !before(sn, w->committalPoint);
        if (!before(sn, x) && fromPoint) break;
        node = nextNode;
        if (fromPoint) {
            if (lost) {
                /* arrived past a gap the writer then gave up: the
                 * reliability layer counts only the numbers that never
                 * arrived, so this one is counted here, but for the
                 * samples the committal would have left out silently or
                 * as filtered (they were never to be read) */
                if (!givenUpJudged) {
                    /* All the held entries from here on are given up:
                     * judged in turn while all are still held. */
                    givenUpJudged = true;
                    const int32_t passedOn = givenUpPassedOn(q, w, heldNode, x,
                                                             a.receptionTimestamp, a.now);
                    if (passedOn > 0) a.lose(passedOn, LOST_BY_WRITER);
                }
                a.giveBack(e);
                continue;
            }
            if (a.coherent(e) && before(setOf(e), w->firstRelevantCoherentSet)) {
                a.drop(e, PRES_CST_READER_COLLATOR_LOST_BY_INCOMPLETE_COHERENT_SET);
                continue;
            }
        } else if (lost && a.coherent(e) && after(setOf(e), w->lastCompleteCoherentSet)) {
            a.drop(e, PRES_CST_READER_COLLATOR_LOST_BY_INCOMPLETE_COHERENT_SET);
            continue;
        }
        if (a.pending) continue;
        a.decideAndCommit(e, entryOf(nextNode));
    }
    /* 3. The points. */
    finishPass(&a, x, pendingOut, lostCountOut, rejectedCountOut);
    return a.available;
}

int PRESCstReaderCollator_commitRemoteWriterQueue(
    PRESCstReaderCollator *q, int32_t *pendingOut, int32_t *lostCountOut, int32_t *lostReasonOut,
    int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, PRESCstReaderCollatorRemoteWriterQueue *w,
    const REDASequenceNumber *sequenceNumber, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcs)
{
    const REDASequenceNumber p = *sequenceNumber;
    Pass a{q, w, receptionTimestamp, now, rcs, qcs, lostReasonOut, rejectedReasonOut,
           rejectedKeyHashOut};
    /* The run from p: an entry at or after p is in it when it is the
     * cursor (which then advances) or one more entry of the cursor's DATA. */
    REDASequenceNumber cursor = p;
    auto inRun = [&](const PRESCstReaderCollatorEntry *e) {
        if (before(e->writerSn, p)) return true;
        if (after(e->writerSn, cursor)) return false;
        if (REDASequenceNumber_isEqual(e->writerSn, cursor)) REDASequenceNumber_plusplus(&cursor);
        return true;
    };
    /* 1. The marks. */
    if (q->property.coherentAccess) {
        const REDASequenceNumber last = noteCompleteSets(w, inRun);
        const PRESCstReaderCollatorEntry *first = entryOf(REDASkiplist_getFirstNode(&w->pendingEntries));
        const int32_t limit = q->property.maxSamplesPerRemoteWriter;
        if (first != nullptr && !isUnknown(setOf(first)) &&
            REDASequenceNumber_isEqual(setOf(first), last) && limit >= 0 &&
            (w->pendingSampleCount < 0 || w->pendingSampleCount >= limit)) {
            /* One unfinished set fills the writer's limit: it can never
             * complete. */
            w->firstRelevantCoherentSet = REDASequenceNumber_successor(setOf(first));
        }
        cursor = p;
    }
    /* 2. The walk. */
    REDASkiplistNode *node = REDASkiplist_getFirstNode(&w->pendingEntries);
    while (node != nullptr) {
        REDASkiplistNode *nextNode = REDASkiplistNode_getNext(node);
        PRESCstReaderCollatorEntry *e = entryOf(node);
        if (!inRun(e)) break;
        node = nextNode;
        if (a.coherent(e) && before(setOf(e), w->firstRelevantCoherentSet)) {
            a.drop(e, PRES_CST_READER_COLLATOR_LOST_BY_INCOMPLETE_COHERENT_SET);
            continue;
        }
        if (a.pending) continue;
        a.decideAndCommit(e, entryOf(nextNode));
    }
    /* 3. The points. */
    finishPass(&a, cursor, pendingOut, lostCountOut, rejectedCountOut);
    return a.available;
}

int PRESCstReaderCollator_commitData(
    PRESCstReaderCollator *q, int32_t *lostCountOut, int32_t *lostReasonOut,
    int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, PRESCstReaderCollatorRemoteWriterQueue *w,
    const REDASequenceNumber *committableSn, int32_t reliabilityHeldCount,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcs, void *)
{
    if (lostCountOut != nullptr) *lostCountOut = 0;
    if (rejectedCountOut != nullptr) *rejectedCountOut = 0;
    return reliabilityNotice(q, lostCountOut, lostReasonOut, rejectedCountOut, rejectedReasonOut,
                             rejectedKeyHashOut, w, committableSn, reliabilityHeldCount, 0,
                             receptionTimestamp, now, rcs, qcs);
}

int PRESCstReaderCollator_lostData(
    PRESCstReaderCollator *q, int32_t *lostCountOut, int32_t *lostReasonOut,
    int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, PRESCstReaderCollatorRemoteWriterQueue *w,
    const REDASequenceNumber *firstRelevantSn, int32_t reliabilityHeldCount,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcs, void *)
{
    if (lostCountOut != nullptr) *lostCountOut = 0;
    if (rejectedCountOut != nullptr) *rejectedCountOut = 0;
    return reliabilityNotice(q, lostCountOut, lostReasonOut, rejectedCountOut, rejectedReasonOut,
                             rejectedKeyHashOut, w, firstRelevantSn, reliabilityHeldCount, 1,
                             receptionTimestamp, now, rcs, qcs);
}

int PRESCstReaderCollator_retryCommittal(
    PRESCstReaderCollator *q, int32_t *lostCountOut, int32_t *lostReasonOut,
    int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs,
    void *)
{
    PRESCstReaderCollator_nextCommittalRound(q);
    Sums sums;
    /* Virtual writers first: their copies were received before what the
     * writers still park. */
    int32_t virtualLost = 0, virtualRejected = 0;
    const int virtualAvailable = PRESCstReaderCollator_retryVirtualWriters(
        q, nullptr, &virtualLost, lostReasonOut, &virtualRejected, rejectedReasonOut,
        rejectedKeyHashOut, receptionTimestamp, now, rcs, qcs);
    sums.add(virtualAvailable, virtualLost, virtualRejected);
    for (PRESCstReaderCollatorRemoteWriterQueue *w = q->pendingHead; w != nullptr;) {
        PRESCstReaderCollatorRemoteWriterQueue *next = w->pendingNext;
        if (!w->active) {
            /* What a writer that is not alive parks would bring its
             * instances back to life with no live writer: it stays, in
             * its place on the list and with its retry flag, until the
             * writer's reactivation retries it or its removal gives it
             * back. */
            w = next;
            continue;
        }
        const REDASequenceNumber from = w->committalPoint;
        bothPasses(q, &sums, lostReasonOut, rejectedReasonOut, rejectedKeyHashOut, w, from, 0,
                   receptionTimestamp, now, rcs, qcs);
        w = next;
    }
    if (lostCountOut != nullptr) *lostCountOut = sums.lost;
    if (rejectedCountOut != nullptr) *rejectedCountOut = sums.rejected;
    if (rcs != nullptr) *rcs = PRESCstReaderCollator_getReadConditionState(q);
    return sums.available;
}

int PRESCstReaderCollator_inactivateRemoteWriterQueue(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
    PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now)
{
    if (!w->active) return 0;
    w->active = 0;
    int result = 0;
    for (PRESCstReaderCollatorRegisteredInstanceEntry *r = q->registeredInstancesHead; r != nullptr;
         r = r->next) {
        const PRESCstReaderCollatorInstanceRemoteWriterEntry *node = r->remoteWritersHead;
        while (node != nullptr && node->remoteWriterQueue != w) node = node->next;
        /* an instance a withdrawn channel of this writer left ALIVE
         * (CstReaderCollatorRemoteWriter.cpp) goes with the writer */
        const bool held = node == nullptr && PRESCstReaderCollator_isHeldForWriter(r, w) != 0;
        if (node == nullptr && !held) continue;
        if ((held || --r->aliveRemoteWriterCount == 0) &&
            r->instanceState == PRES_INSTANCE_STATE_ALIVE) {
            PRESCstReaderCollator_changeInstanceState(q, r, r->viewState,
                                                      PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, qcs,
                                                      "inactivateRemoteWriterQueue ->NO_WRITERS");
            r->notAliveTime = *now;
            PRESCstReaderCollator_addNotAliveSample(q, r, nullptr, receptionTimestamp, now,
                                                    &w->writerGuid, &w->virtualGuid, nullptr, qcs);
            r->timeFilterTime = {0, 0};
            result = 1;
            r->noWritersPrunePending = 1;
            r->heldNoWritersPair = {0, 0, 0, 0};
        }
        if (!held) PRESCstReaderCollator_writerLeftOwnership(q, r, w);
    }
    /* Each instance made NOT_ALIVE_NO_WRITERS is pruned under the
     * no-writers delay. */
    if (result != 0) PRESCstReaderCollator_prunePendingNoWriterInstances(q, now, qcs);
    if (rcs != nullptr) *rcs = PRESCstReaderCollator_getReadConditionState(q);
    return result;
}
