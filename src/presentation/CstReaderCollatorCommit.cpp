/* Committing one keyed entry: the entry built from a DATA (or an anonymous
 * or injected sample) becomes part of its instance and of the committed
 * entries that read and take walk, or is refused, or is not kept.
 *
 * The committal runs as a call record (Commit) with one function per stage,
 * in this order:
 *   admitWriter    the writer's recorded strength and its ownerships;
 *   withoutData    unregisters end here, disposes go on;
 *   bindInstance   the instance (created when new) and the writer's place
 *                  among its writers; durability without direct
 *                  communication;
 *   screen         old samples, exclusive ownership, disposes of dead
 *                  instances, destination order, not-directed data, the
 *                  content filter and the time-based filter;
 *   makeRoom       keep-last history gives way;
 *   link           the entry joins its instance (max_samples_per_instance,
 *                  one prune and a retry), the instance comes back to life
 *                  or is disposed, the entry joins the committed entries,
 *                  the read-condition counts and the query slots;
 *   settle         the instance sequence, the prune after a state change
 *                  and the dispose and unregister handling.
 * Invariants at every return:
 * 1. An entry not kept (notKept 1) and an entry refused (result 0) are not
 *    linked anywhere: the caller gives them back; their counted samples
 *    still count (returning them lowers the counts).
 * 2. A kept entry with data adds its samples to the instance's entryCount,
 *    samplesPerInstanceCount and historyDepthCount and to polledCount; a
 *    kept dispose is the instance's uncounted not-alive sample.
 * 3. Samples removed from the entry during the call (filters, history
 *    depth) leave countedSampleCount and storedSampleCount with them: the
 *    caller counts an entry as stored before the call.
 * 4. The read-condition state out-parameter is written.
 * With a virtual writer list each entry is checked against what its
 * virtual writer (per instance under instance access scope) has already
 * committed: earlier copies of a sample are dropped as duplicates, and a
 * committed or dropped entry raises that mark. The index manager is not
 * built: a queue that has one is refused loudly. */
#include "presentation/CstReaderCollatorImpl.h"

#include <cstring>

namespace {

constexpr const char *COMMIT_CONTEXT = "PRESCstReaderCollator_addCollatorEntryToPolled";
constexpr const char *CONTEXT_LABEL = "addCollatorEntryToPolled";
constexpr int32_t OWNERSHIP_EXCLUSIVE = 1;
constexpr int32_t HISTORY_KEEP_LAST = 0;
constexpr int32_t DESTINATION_ORDER_SOURCE = 1;
constexpr int32_t DESTINATION_SCOPE_INSTANCE = 0;
constexpr int32_t DURABILITY_TRANSIENT = 2;
constexpr int32_t DURABILITY_PERSISTENT = 3;
constexpr int32_t SERVICE_KIND_PERSISTENCE = 1;
constexpr int32_t KIND_UNREGISTER_BIT = 1;
constexpr int32_t KIND_DISPOSE_BIT = 2;
constexpr int32_t FAIL_LIMIT = 1;
constexpr int32_t FAIL_ERROR = 2;
/* The reason a per-instance virtual writer record is refused at its limit. */
constexpr int32_t INSTANCE_RECORD_LIMIT = 3;
/* Statistics counters (indexes) of the content filter and the time filter. */
constexpr int FILTERED_COUNT = 3;
constexpr int FILTERED_SIZE = 5;
constexpr int TIME_FILTERED_COUNT = 7;
constexpr int TIME_FILTERED_SIZE = 9;

/* Takes a sample out of an entry that is not committed yet; a counted one
 * leaves the held and stored counts. */
void removeEntrySample(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
                       PRESCstReaderCollatorSample *s)
{
    PRESCstReaderCollator_returnCollatorSample(q, e, s);
    if (s == &e->firstSample && s->node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(&e->samples, &s->node);
        --e->sampleCount;
    }
    if (e->counted) {
        PRESCstReaderCollator_countSamples(q, -1);
        --q->storedSampleCount;
    }
}

}  // namespace

/* The committal's tests that change nothing, shared with the verdict
 * (CstReaderCollatorVerdict.cpp). */

bool PRESCstReaderCollator_fromPersistenceOnly(const PRESCstReaderCollator *q,
                                               const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    const int32_t durability = q->property.durabilityKind;
    return (durability == DURABILITY_TRANSIENT || durability == DURABILITY_PERSISTENT) &&
           !q->property.durabilityDirectCommunication && w != nullptr &&
           w->serviceKind != SERVICE_KIND_PERSISTENCE;
}

bool PRESCstReaderCollator_oldSampleBound(const PRESCstReaderCollator *q,
                                          const PRESCstReaderCollatorEntry *e,
                                          const PRESCstReaderCollatorPassOnMarks &m,
                                          PRESCstReaderCollatorOldSampleBound *b)
{
    const REDAInlineListNode *last = REDAInlineList_getLast(&e->samples);
    if (!q->property.filterOldSamples || last == nullptr ||
        !reinterpret_cast<const PRESCstReaderCollatorSample *>(last)->sourceTimestampPresent) {
        return false;
    }
    const bool instanceScope = q->property.destinationOrderScope == DESTINATION_SCOPE_INSTANCE;
    if (instanceScope && !m.registered) return false;
    b->bound = instanceScope ? m.lastSourceTimestamp : m.topicLastSourceTimestamp;
    b->lastWriter =
        e->hasWriterInfo && !PRESCstReaderCollatorGuid_isZero(e->writerGuid) &&
        PRESCstReaderCollatorGuid_equals(
            e->writerGuid, instanceScope ? m.lastSourceWriterGuid : m.topicLastWriterGuid);
    return true;
}

bool PRESCstReaderCollator_isOldSample(const PRESCstReaderCollatorOldSampleBound &b,
                                       const PRESCstReaderCollatorSample *s)
{
    if (!s->sourceTimestampPresent) return false;
    const int order = PRESCstReaderCollatorTime_compare(s->sourceTimestamp, b.bound);
    return !(order > 0 || (order == 0 && b.lastWriter));
}

bool PRESCstReaderCollator_lastUnstamped(const PRESCstReaderCollatorEntry *e)
{
    const REDAInlineListNode *last = REDAInlineList_getLast(&e->samples);
    return last == nullptr ||
           !reinterpret_cast<const PRESCstReaderCollatorSample *>(last)->sourceTimestampPresent;
}

bool PRESCstReaderCollator_notNewer(const PRESCstReaderCollator *q,
                                    const PRESCstReaderCollatorPassOnMarks &m,
                                    const PRESCstReaderCollatorSample *s,
                                    const JIXNtpTime &receptionTimestamp)
{
    const PRESCstReaderCollatorProperty &p = q->property;
    if (p.destinationOrderScope == DESTINATION_SCOPE_INSTANCE) {
        return m.registered &&
               !PRESCstReaderCollator_isNewerThan(m.lastSourceTimestamp, m.lastSourceWriterGuid, s,
                                                  receptionTimestamp, p.sourceTimestampTolerance);
    }
    return !PRESCstReaderCollator_isNewerThan(m.topicLastSourceTimestamp, m.topicLastWriterGuid, s,
                                              receptionTimestamp, p.sourceTimestampTolerance);
}

bool PRESCstReaderCollator_withinSeparation(const PRESCstReaderCollator *q,
                                            const PRESCstReaderCollatorPassOnMarks &m,
                                            const JIXNtpTime &now)
{
    const JIXNtpTime &separation = q->property.minimumSeparation;
    if (!m.registered || (separation.sec == 0 && separation.frac == 0)) return false;
    const JIXNtpTime &last = m.timeFilterTime;
    return (last.sec != 0 || last.frac != 0) &&
           PRESCstReaderCollatorTime_compare(now,
                                             PRESCstReaderCollatorTime_add(last, separation)) < 0;
}

namespace {

/* The marks the committal screens an entry of r by: r's as the queue
 * holds them. */
PRESCstReaderCollatorPassOnMarks marksOf(const PRESCstReaderCollator *q,
                                         const PRESCstReaderCollatorRegisteredInstanceEntry *r)
{
    PRESCstReaderCollatorPassOnMarks m;
    PRESCstReaderCollator_initializePassOnMarks(q, r, nullptr, &m);
    return m;
}

/* One committal: its arguments (borrowed), outputs and stage state. */
struct Commit {
    PRESCstReaderCollator *q;
    PRESCstReaderCollatorEntry *e;
    PRESCstReaderCollatorRemoteWriterQueue *rwq;  /* NULL: anonymous */
    const JIXNtpTime *receptionTimestamp;
    const JIXNtpTime *now;
    PRESReadConditionStateMask *rcs;
    PRESReaderQueueQueryConditionState *qcs;
    /* Outputs. */
    int32_t failReason = 0;
    int32_t notKept = 0;
    int32_t dataAvailable = 0;
    int32_t lostFlag = 0;
    int32_t lostReason = 0;
    int32_t rejectedFlag = 0;
    int32_t rejectedReason = 0;
    PRESCstReaderCollatorKeyHash rejectedKeyHash{};
    /* State. */
    PRESCstReaderCollatorRegisteredInstanceEntry *r = nullptr;
    int instanceCreated = 0;       /* the instance is this call's */
    int stateChanged = 0;          /* prune for the instance at the end */
    int disposed = 0;              /* the entry disposed the instance */
    /* With a virtual writer list: the entry's virtual writer, the remote
     * writer's own, their per-instance records (instance access scope) and
     * the entry's last sample's numbers as it arrived. */
    PRESReaderQueueVirtualWriter *vw = nullptr;
    PRESReaderQueueVirtualWriter *ownVw = nullptr;
    PRESCstReaderCollatorInstanceVirtualWriterEntry *instanceRecord = nullptr;
    PRESCstReaderCollatorInstanceVirtualWriterEntry *ownInstanceRecord = nullptr;
    REDASequenceNumber lastCommitted{0, 0};
    REDASequenceNumber lastVirtualSn{0, 0};
    REDASequenceNumber lastWriterSn{0, 0};

    const PRESCstReaderCollatorProperty &p() const { return q->property; }

    /* The writer leaves the instance when the entry unregisters. */
    void leaveOnUnregister()
    {
        if (rwq == nullptr || r == nullptr || (e->kind & KIND_UNREGISTER_BIT) == 0) return;
        const PRESCstReaderCollatorSample *first = &e->firstSample;
        dataAvailable |= PRESCstReaderCollator_removeRemoteWriterInstance(
            q, r, rwq, first->sourceTimestampPresent ? &first->sourceTimestamp : nullptr,
            receptionTimestamp, now, rcs, qcs);
    }
    /* The entry's last sample counts as handled by its virtual writers
     * (committed: its samples are presented; else none is). */
    void recordHandled(int committed = 0)
    {
        if (vw == nullptr) return;
        const int relayed = ownVw != nullptr && ownVw != vw;
        PRESCstReaderCollator_updateLastCommitedSn(q, committed ? e : nullptr, vw, instanceRecord,
                                                   &lastVirtualSn, relayed ? ownVw : nullptr,
                                                   relayed ? ownInstanceRecord : nullptr, &lastWriterSn);
    }
    /* Not kept: the caller gives the entry back. Returns: 1. */
    int drop()
    {
        notKept = 1;
        recordHandled();
        return 1;
    }
    /* Not kept, and the writer leaves the instance when the entry
     * unregisters. Handled first: the writer's leaving may take the
     * instance, and its virtual writer records with its keyed entry.
     * Returns: 1. */
    int dropAndLeave()
    {
        const int result = drop();
        leaveOnUnregister();
        return result;
    }
    /* A received dispose or unregister that was not kept still acts.
     * Handled first, as in dropAndLeave. Returns: 1. */
    int dropAndHandle()
    {
        const int result = drop();
        if (e->kind != 0 && r != nullptr) {
            PRESCstReaderCollator_handleDisposeUnregisterActions(q, e, r, receptionTimestamp, now,
                                                                 rwq, rcs, qcs);
        }
        return result;
    }
    void refuseLimit(int32_t rejected, int32_t lost, const PRESCstReaderCollatorKeyHash &key)
    {
        lostFlag = 1;
        rejectedFlag = 1;
        rejectedReason = rejected;
        lostReason = lost;
        rejectedKeyHash = key;
    }
};

/* A changed strength is recorded; with a deadline the writer's ownerships
 * are weighed again. */
void admitWriter(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    if (c->rwq == nullptr || c->p().ownershipKind != OWNERSHIP_EXCLUSIVE ||
        c->e->strength == c->rwq->strength) {
        return;
    }
    const int decreased = c->e->strength < c->rwq->strength;
    c->rwq->strength = c->e->strength;
    if (q->deadlineEnabled) PRESCstReaderCollator_recalculateRemoteWriterOwnership(q, c->rwq, decreased);
}

/* Entries without data. Returns: -1 to go on (a dispose for this reader),
 * else the result. */
int withoutData(Commit *c)
{
    PRESCstReaderCollatorEntry *e = c->e;
    if (e->hasData) return -1;
    if (e->directedToThisReader && e->kind == KIND_UNREGISTER_BIT) {
        c->notKept = 1;
        /* Handled first, as in dropAndLeave. */
        c->recordHandled();
        if (c->rwq != nullptr) {
            PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(c->q, &e->keyHash);
            if (k != nullptr && k->registeredInstance != nullptr) {
                PRESCstReaderCollatorRegisteredInstanceEntry *saved = c->r;
                c->r = k->registeredInstance;
                c->leaveOnUnregister();
                c->r = saved;
            }
        }
        return 1;
    }
    if (e->directedToThisReader && (e->kind & KIND_DISPOSE_BIT) != 0) return -1;
    return c->drop();
}

/* Finds or creates the entry's instance. Returns: -1 to go on, else the
 * result (a refusal for the instance limit). */
int assertEntryInstance(Commit *c)
{
    PRESCstReaderCollatorEntry *e = c->e;
    int32_t registered = 0;
    PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_assertInstance(
        c->q, nullptr, &registered, e, nullptr, *c->now,
        c->rwq != nullptr ? &c->rwq->writerGuid : nullptr, 1);
    if (k == nullptr || k->registeredInstance == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, COMMIT_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                  "instance");
        c->refuseLimit(PRES_CST_READER_COLLATOR_REJECTED_BY_INSTANCES_LIMIT,
                       PRES_CST_READER_COLLATOR_LOST_BY_INSTANCES_LIMIT, e->keyHash);
        return c->drop();
    }
    c->r = k->registeredInstance;
    c->instanceCreated = !registered;
    e->instance = c->r;
    return -1;
}

/* With a virtual writer list and a remote writer: the instance, the
 * entry's virtual writer and the mark the duplicate test compares with.
 * Returns: -1 to go on, else the result. */
int virtualWriters(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorEntry *e = c->e;
    if (c->rwq == nullptr || q->virtualWriterList == nullptr) return -1;
    int result;
    if ((result = assertEntryInstance(c)) >= 0) return result;
    const PRESCstReaderCollatorSample *last = PRESCstReaderCollator_lastEntrySample(e);
    if (last != nullptr) {
        c->lastVirtualSn = last->virtualSn;
        c->lastWriterSn = last->sn;
    }
    int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
    PRESReaderQueueVirtualWriter *vw = PRESCstReaderCollator_assertSampleVirtualWriter(q, c->rwq, e->virtualWriterGuid, &reason);
    if (vw == nullptr) {
        const int limit = reason == PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES;
        PRESCstReaderCollator_log(limit ? JIX_LOG_BIT_WARN : JIX_LOG_BIT_EXCEPTION, COMMIT_CONTEXT,
                                  &JIX_LOG_ASSERT_FAILURE_s, "virtual writer");
        if (limit) {
            c->refuseLimit(PRES_REJECTED_BY_VIRTUAL_WRITERS_LIMIT, PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT,
                           e->keyHash);
        }
        return c->drop();
    }
    c->vw = vw;
    c->ownVw = c->rwq->virtualWriter;
    if (c->ownVw != nullptr && c->ownVw != vw) c->rwq->relaysCopies = 1;
    /* A relay carries the acknowledgments of what it relayed. */
    PRESCstReaderCollator_assertRelayPhysicalWriter(q, c->rwq, vw);
    if (c->p().accessScope != 0 || c->p().acknowledgmentKind != 0) {
        c->lastCommitted = PRESReaderQueueVirtualWriter_getQueueCommittedSn(vw, q->virtualReader);
        return -1;
    }
    int32_t recordReason = 0;
    c->instanceRecord =
        PRESCstReaderCollator_assertInstanceVirtualWriterEntry(q, c->r->keyedEntry, vw, &recordReason);
    if (c->instanceRecord == nullptr) {
        /* Without its record the sample could not be told from a copy
         * already delivered: over the instance's limit it is lost and
         * rejected as over the list's. */
        const int limit = recordReason == INSTANCE_RECORD_LIMIT;
        PRESCstReaderCollator_log(limit ? JIX_LOG_BIT_WARN : JIX_LOG_BIT_EXCEPTION, COMMIT_CONTEXT,
                                  &JIX_LOG_ASSERT_FAILURE_s, "instance virtual writer entry");
        if (limit) {
            c->refuseLimit(PRES_REJECTED_BY_VIRTUAL_WRITERS_LIMIT,
                           PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT, e->keyHash);
        }
        return c->drop();
    }
    c->ownInstanceRecord = c->instanceRecord;
    if (vw != c->ownVw && c->ownVw != nullptr) {
        /* A relay's own record only keeps the relay's numbers: over the
         * instance's limit the relayed sample goes on without it. */
        c->ownInstanceRecord = PRESCstReaderCollator_assertInstanceVirtualWriterEntry(
            q, c->r->keyedEntry, c->ownVw, &recordReason);
        if (c->ownInstanceRecord == nullptr && recordReason != INSTANCE_RECORD_LIMIT) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, COMMIT_CONTEXT,
                                      &JIX_LOG_ASSERT_FAILURE_s, "instance virtual writer entry");
            return c->drop();
        }
    }
    c->lastCommitted = c->instanceRecord->lastCommittedSn;
    return -1;
}

/* Samples of the entry its virtual writer has committed already (another
 * copy came first), from the front up to the first new one, are removed;
 * each still counts as processed for the remote writer's own virtual
 * writer, and an unregister left with nothing to keep still lets its
 * writer leave the instance. Returns: -1 to go on, else the result
 * (nothing left). */
int duplicates(Commit *c)
{
    if (c->vw == nullptr) return -1;
    PRESCstReaderCollatorEntry *e = c->e;
    const int perInstance = c->p().accessScope == 0 && c->p().acknowledgmentKind == 0;
    /* Past the last committed number, what a restored acknowledged
     * interval holds was processed before the restart. */
    PRESReaderQueueVirtualWriter *vw = c->vw;
    const bool restoredAcks =
        c->p().acknowledgmentKind != 0 && vw->intervalListsReady &&
        REDASequenceNumber_isAfter(vw->durable.restoredAckedSn, vw->durable.lastCommittedSn);
    const auto delivered = [&](const PRESCstReaderCollatorSample *s) {
        return !REDASequenceNumber_isBefore(c->lastCommitted, s->virtualSn) ||
               (restoredAcks && REDASequenceNumberIntervalList_containsSequenceNumber(
                                    &vw->appAckIntervals, &s->virtualSn));
    };
    PRESCstReaderCollatorSample *s;
    while ((s = PRESCstReaderCollator_sampleOfNode(REDAInlineList_getFirst(&e->samples))) !=
               nullptr &&
           delivered(s)) {
        /* (a relay without its own record in the instance keeps no mark) */
        if (c->ownVw != nullptr && !(perInstance && c->ownInstanceRecord == nullptr)) {
            PRESCstReaderCollator_recordDuplicateCopy(
                c->q, c->ownVw, c->ownVw != c->vw, perInstance ? c->ownInstanceRecord : nullptr,
                e->keyHash, s->sn, &e->virtualWriterGuid, &s->virtualSn, COMMIT_CONTEXT);
        }
        removeEntrySample(c->q, e, s);
    }
    if (e->sampleCount > 0) return -1;
    c->notKept = 1;
    /* The copy committed first unregistered its own writer only: this
     * writer leaves the instance too. */
    c->leaveOnUnregister();
    return 1;
}

/* The instance and the writer's place in it. Returns: -1 to go on, else
 * the result. */
int bindInstance(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    int result;
    if (c->r == nullptr && (result = assertEntryInstance(c)) >= 0) return result;
    PRESCstReaderCollatorKeyedEntry *k = c->r->keyedEntry;
    if (c->rwq == nullptr) return -1;
    if (!PRESCstReaderCollator_assertRemoteWriterInstance(q, c->r, c->rwq)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, COMMIT_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                  "remote writer instance");
        c->refuseLimit(PRES_CST_READER_COLLATOR_REJECTED_BY_REMOTE_WRITERS_PER_INSTANCE_LIMIT,
                       PRES_CST_READER_COLLATOR_LOST_BY_REMOTE_WRITERS_PER_INSTANCE_LIMIT,
                       k->keyHash);
        return c->drop();
    }
    if (PRESCstReaderCollator_fromPersistenceOnly(q, c->rwq)) return c->drop();
    return duplicates(c);
}

/* Removes every sample of the entry that keep() refuses. Returns: the
 * samples left. */
template <typename Keep>
int32_t filterSamples(Commit *c, Keep keep)
{
    REDAInlineListNode *n = REDAInlineList_getFirst(&c->e->samples);
    while (n != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        PRESCstReaderCollatorSample *s = PRESCstReaderCollator_sampleOfNode(n);
        if (!keep(s)) removeEntrySample(c->q, c->e, s);
        n = next;
    }
    return c->e->sampleCount;
}

int oldSamples(Commit *c)
{
    PRESCstReaderCollatorOldSampleBound b;
    if (!PRESCstReaderCollator_oldSampleBound(c->q, c->e, marksOf(c->q, c->r), &b)) return -1;
    const int32_t left = filterSamples(c, [&](const PRESCstReaderCollatorSample *s) {
        return !PRESCstReaderCollator_isOldSample(b, s);
    });
    return left == 0 ? c->dropAndLeave() : -1;
}

int ownership(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = c->r;
    PRESCstReaderCollatorRemoteWriterQueue *w = c->rwq;
    if (c->p().ownershipKind != OWNERSHIP_EXCLUSIVE) return -1;
    if (w == nullptr) return PRESCstReaderCollatorGuid_isZero(r->ownerGuid) ? -1 : c->drop();
    if (PRESCstReaderCollatorGuid_equals(r->ownerGuid, w->writerGuid)) {
        if (!q->deadlineEnabled) r->ownerStrength = w->strength;
        return -1;
    }
    if (PRESCstReaderCollator_shouldBeOwner(q, r, w)) {
        r->ownerGuid = w->writerGuid;
        r->ownerVirtualGuid = w->virtualGuid;
        r->ownerStrength = w->strength;
        return -1;
    }
    if (c->p().virtualOwnership &&
        PRESCstReaderCollatorGuid_equals(c->e->virtualWriterGuid, r->ownerVirtualGuid))
        return -1;
    return c->dropAndLeave();
}

int disposeOfDeadInstance(Commit *c)
{
    PRESCstReaderCollatorRegisteredInstanceEntry *r = c->r;
    PRESCstReaderCollatorEntry *e = c->e;
    if (e->hasData || r->instanceState == PRES_INSTANCE_STATE_ALIVE) return -1;
    if (c->p().propagateDisposeOfUnregisteredInstances &&
        r->instanceState != PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
        return -1;
    }
    const PRESCstReaderCollatorSample *last = PRESCstReaderCollator_lastEntrySample(e);
    if (last != nullptr && last->sourceTimestampPresent) {
        /* Persisting it comes with the durable reader state. */
        r->keyedEntry->lastSourceTimestamp = last->sourceTimestamp;
    }
    if (e->kind == (KIND_DISPOSE_BIT | KIND_UNREGISTER_BIT)) {
        /* Handled first: the writer's leaving may take the instance, and
         * its virtual writer records with its keyed entry. */
        const int result = c->drop();
        c->leaveOnUnregister();
        return result;
    }
    const int result = c->drop();
    if (c->instanceCreated && c->rwq != nullptr) {
        /* Made for this dispose alone: the writer leaves it again, and
         * with it the instance (no sample ever came). */
        PRESCstReaderCollator_removeRemoteWriterInstance(
            c->q, r, c->rwq, nullptr, c->receptionTimestamp, c->now, c->rcs, c->qcs);
    }
    return result;
}

int destinationOrder(Commit *c)
{
    if (c->p().destinationOrderKind != DESTINATION_ORDER_SOURCE) return -1;
    if (PRESCstReaderCollator_lastUnstamped(c->e)) return c->dropAndLeave();
    const PRESCstReaderCollatorPassOnMarks m = marksOf(c->q, c->r);
    const int32_t left = filterSamples(c, [&](const PRESCstReaderCollatorSample *s) {
        return !PRESCstReaderCollator_notNewer(c->q, m, s, *c->receptionTimestamp);
    });
    return left == 0 ? c->dropAndLeave() : -1;
}

int contentFilter(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorEntry *e = c->e;
    /* A filter evaluated on the serialized form ran as the samples were
     * stored: their verdicts stand. */
    const int objects = PRESCstReaderCollator_filtersObjects(q);
    if (!objects && !PRESCstReaderCollator_filtersSerialized(q)) return -1;
    PRESCstReaderCollatorKeyedEntry *k = c->r->keyedEntry;
    const int32_t left = filterSamples(c, [&](PRESCstReaderCollatorSample *s) {
        const int32_t verdict =
            objects ? PRESCstReaderCollator_sampleFilterVerdict(q, e, k, s) : s->filterVerdict;
        if (verdict != PRES_FILTER_RESULT_FAIL) return true;
        PRESCstReaderCollator_addToStatistic(q, FILTERED_COUNT, 1);
        PRESCstReaderCollator_addToStatistic(q, FILTERED_SIZE,
                                             static_cast<uint64_t>(s->size < 0 ? 0 : s->size));
        return false;
    });
    return left == 0 ? c->dropAndHandle() : -1;
}

int timeFilter(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorEntry *e = c->e;
    const JIXNtpTime &separation = c->p().minimumSeparation;
    if (separation.sec == 0 && separation.frac == 0) return -1;
    if (PRESCstReaderCollator_withinSeparation(q, marksOf(q, c->r), *c->now)) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            PRESCstReaderCollator_addToStatistic(q, TIME_FILTERED_COUNT, 1);
            PRESCstReaderCollator_addToStatistic(
                q, TIME_FILTERED_SIZE,
                static_cast<uint64_t>(PRESCstReaderCollator_sampleOfNode(n)->size < 0
                                          ? 0
                                          : PRESCstReaderCollator_sampleOfNode(n)->size));
        }
        return c->dropAndHandle();
    }
    int first = 1;
    filterSamples(c, [&](const PRESCstReaderCollatorSample *s) {
        if (first) {
            first = 0;
            return true;
        }
        PRESCstReaderCollator_addToStatistic(q, TIME_FILTERED_COUNT, 1);
        PRESCstReaderCollator_addToStatistic(q, TIME_FILTERED_SIZE,
                                             static_cast<uint64_t>(s->size < 0 ? 0 : s->size));
        return false;
    });
    return -1;
}

int screen(Commit *c)
{
    int result;
    if ((result = oldSamples(c)) >= 0) return result;
    if ((result = ownership(c)) >= 0) return result;
    if ((result = disposeOfDeadInstance(c)) >= 0) return result;
    if ((result = destinationOrder(c)) >= 0) return result;
    if (!c->e->hasData) return -1;
    if (!c->e->directedToThisReader) return c->dropAndHandle();
    if ((result = contentFilter(c)) >= 0) return result;
    return timeFilter(c);
}

/* Keep-last history: the instance's oldest samples give way, then the
 * entry's own first ones. */
void makeRoom(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorEntry *e = c->e;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = c->r;
    const int32_t depth = c->p().historyDepth;
    if (!e->hasData || c->p().historyKind != HISTORY_KEEP_LAST) return;
    REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries);
    while (n != nullptr && r->historyDepthCount + e->sampleCount > depth) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        auto *old = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
        if (old->hasData) {
            REDAInlineListNode *sn = REDAInlineList_getFirst(&old->samples);
            while (sn != nullptr && r->historyDepthCount + e->sampleCount > depth) {
                REDAInlineListNode *nextSample = REDAInlineListNode_getNext(sn);
                PRESCstReaderCollator_dropPolledSample(
                    q, old, PRESCstReaderCollator_sampleOfNode(sn), c->qcs, CONTEXT_LABEL);
                sn = nextSample;
            }
            if (old->sampleCount == 0) {
                PRESCstReaderCollator_removeEntryFromReadConditionCount(q, old, CONTEXT_LABEL);
                PRESCstReaderCollator_detachEntry(q, old);
                if (old->loanCount == 0) PRESCstReaderCollator_returnCollatorEntry(q, old);
            }
        }
        n = next;
    }
    while (e->sampleCount > depth && e->sampleCount > 0) {
        removeEntrySample(q, e,
                          PRESCstReaderCollator_sampleOfNode(REDAInlineList_getFirst(&e->samples)));
    }
}

/* The entry joins its instance. Returns: -1 to go on, else the result. */
int joinInstance(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorEntry *e = c->e;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = c->r;
    int32_t reason = 0;
    if (!e->hasData) {
        if (q->property.propagateDisposeOfUnregisteredInstances &&
            r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
            if (r->notAliveEntry != nullptr) PRESCstReaderCollator_removeNotAliveSample(q, r, c->qcs);
            ++r->noWritersGenerationCount;
            PRESCstReaderCollator_changeInstanceState(q, r, PRES_VIEW_STATE_NEW,
                                                      PRES_INSTANCE_STATE_ALIVE, c->qcs,
                                                      "addCollatorEntryToPolled NO_WRITERS->NEW,ALIVE");
        }
        if (PRESCstReaderCollator_addEntryToInstance(q, &reason, r, e, 0) == nullptr) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, COMMIT_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                      "keyed entry");
            c->failReason = FAIL_ERROR;
            return 1;
        }
    } else {
        PRESCstReaderCollatorEntry *added = PRESCstReaderCollator_addEntryToInstance(q, &reason, r, e, 1);
        if (added == nullptr && reason == PRES_READER_QUEUE_FAIL_REASON_ERROR && c->rwq != nullptr) {
            PRESCstReaderCollator_pruneByInstance(q, r, c->now, 1, c->qcs);
            added = PRESCstReaderCollator_addEntryToInstance(q, &reason, r, e, 1);
        }
        if (added == nullptr) {
            if (reason == PRES_READER_QUEUE_FAIL_REASON_ERROR) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, COMMIT_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                          "keyed entry");
                c->failReason = FAIL_LIMIT;
                c->rejectedFlag = 1;
                c->rejectedReason = PRES_CST_READER_COLLATOR_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT;
                c->rejectedKeyHash = r->keyedEntry->keyHash;
                q->retryCommitForRejectedSamples = 1;
                if (c->rwq != nullptr) c->rwq->retryCommittal = 1;
            } else {
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, COMMIT_CONTEXT,
                                          &JIX_LOG_ADD_FAILURE_s, "keyed entry");
                c->failReason = FAIL_ERROR;
            }
            return 0;
        }
        r->samplesPerInstanceCount += e->sampleCount;
        r->historyDepthCount += e->sampleCount;
    }
    r->entryCount += e->sampleCount;
    return -1;
}

/* A new sample brings a not-alive instance back; a never-set one starts,
 * for a dispose too (which then makes it NEW, NOT_ALIVE_DISPOSED). */
void revive(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = c->r;
    if (r->instanceState == PRES_INSTANCE_STATE_ALIVE) return;
    if (r->viewState == 0 && r->instanceState == 0) {
        r->viewState = PRES_VIEW_STATE_NEW;
        r->instanceState = PRES_INSTANCE_STATE_ALIVE;
        return;
    }
    if (!c->e->hasData) return;
    if (r->notAliveEntry != nullptr) PRESCstReaderCollator_removeNotAliveSample(q, r, c->qcs);
    if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) ++r->noWritersGenerationCount;
    if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) ++r->disposedGenerationCount;
    PRESCstReaderCollator_changeInstanceState(q, r, PRES_VIEW_STATE_NEW, PRES_INSTANCE_STATE_ALIVE,
                                              c->qcs, "addCollatorEntryToPolled !ALIVE->NEW,ALIVE");
    c->stateChanged = 1;
}

/* Every sample of the entry joins the indexes, as a read would describe
 * it (its instance and reception sequence as they will be). Returns: -1 to
 * go on, else the result: the entry leaves its instance again and is lost
 * (reason 11). */
int indexEntry(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorEntry *e = c->e;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = c->r;
    e->receptionSequence = q->instanceSequence;
    if (PRESCstReaderCollator_addEntryToIndexManager(q, e)) return -1;
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, COMMIT_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                              "indexed entry");
    r->entryCount -= e->sampleCount;
    if (e->hasData) {
        r->samplesPerInstanceCount -= e->sampleCount;
        r->historyDepthCount -= e->sampleCount;
    }
    PRESCstReaderCollator_detachEntry(q, e);
    e->notPolled = 0;
    c->failReason = FAIL_ERROR;
    c->lostFlag = 1;
    c->lostReason = PRES_CST_READER_COLLATOR_LOST_BY_INDEX_FAILURE;
    return c->drop();
}

void appendToPolled(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorEntry *e = c->e;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = c->r;
    e->disposedGenerationCount = r->disposedGenerationCount;
    e->noWritersGenerationCount = r->noWritersGenerationCount;
    e->arrivalTime = *c->now;
    e->receptionTimestamp = *c->receptionTimestamp;
    if (!e->hasData) {
        PRESCstReaderCollator_changeInstanceState(q, r, r->viewState,
                                                  PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, c->qcs,
                                                  "addCollatorEntryToPolled ->DISPOSED");
        r->notAliveTime = *c->now;
        r->notAliveEntry = e;
        if (e->counted) {
            /* A not-alive sample does not count against max_samples. */
            PRESCstReaderCollator_countSamples(q, -e->sampleCount);
            q->storedSampleCount -= e->sampleCount;
            e->counted = 0;
        }
        r->timeFilterTime = {0, 0};
        c->disposed = 1;
        c->stateChanged = 1;
    } else {
        r->timeFilterTime = *c->now;
        r->deadlineBase = *c->now;
        /* The entry keeps the lifespan it expires by: a later recompute
         * (the instance's state changed) starts from it. */
        const JIXNtpTime lifespan = c->rwq != nullptr ? c->rwq->lifespan : e->lifespan;
        e->lifespan = lifespan;
        if (!JIXNtpTime_isInfinite(lifespan)) {
            e->expirationTime = PRESCstReaderCollatorTime_add(*c->now, lifespan);
        }
    }
    PRESCstReaderCollator_appendPolledEntry(q, e);
    q->polledCount += e->sampleCount;
    e->receptionSequence = q->instanceSequence;
    const PRESCstReaderCollatorSample *last = PRESCstReaderCollator_lastEntrySample(e);
    if (last != nullptr && last->sourceTimestampPresent) {
        q->lastTopicSourceTimestamp = last->sourceTimestamp;
        q->lastTopicWriterGuid = e->writerGuid;
        r->lastSourceWriterGuid = e->writerGuid;
        r->keyedEntry->lastSourceTimestamp = last->sourceTimestamp;
        PRESCstReaderCollator_persistInstanceState(q, r->keyedEntry, COMMIT_CONTEXT);
    }
    if (q->firstUnreadEntry == nullptr) q->firstUnreadEntry = e;
    if (r->firstReadableEntry == nullptr) r->firstReadableEntry = e;
    PRESCstReaderCollator_addEntryToReadConditionCount(q, e, CONTEXT_LABEL);
}

/* The active query slots each sample (and a not-alive sample) passes. A
 * slot queue that cannot take a sample is logged and the committal goes
 * on: the entry is committed and must be recorded as such. */
void querySlots(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorEntry *e = c->e;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = c->r;
    if (q->queryConditionMask == 0) return;
    PRESCstReaderCollatorKeyedEntry *k = r->keyedEntry;
    const int serialized = PRESCstReaderCollator_isFilteredSerialized(q);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESCstReaderCollatorSample *s = PRESCstReaderCollator_sampleOfNode(n);
        if (!s->hasData && r->notAliveEntry != e) continue;
        const int cached = k->queryFilterMaskEpoch == q->queryConditionEpoch;
        uint32_t keyOnlyBits = 0, keyOnlyDone = 0;
        for (int slot = 0; slot < 32 && slot < q->property.maxQueryConditionFilters; ++slot) {
            const uint32_t bit = 1u << slot;
            if ((q->queryConditionMask & bit) == 0) continue;
            const PRESCstReaderCollatorQueryConditionSlot &f = q->queryConditionFilters[slot];
            int passes;
            if (f.keyOnly && cached && (s->hasData || !q->alwaysPassNotAliveSamples)) {
                passes = (k->queryFilterMask & bit) != 0;
            } else if (!s->hasData) {
                passes = 1;
            } else if (serialized && f.evaluateSerializedFlag && f.evaluateSerialized != nullptr) {
                passes = (s->queryFilterBits & bit) != 0;
            } else {
                passes = PRESCstReaderCollator_evaluateQuerySlot(q, slot, s) > 0;
            }
            if (f.keyOnly && s->hasData) {
                keyOnlyDone |= bit;
                if (passes) keyOnlyBits |= bit;
            }
            if (!passes) {
                s->queryFilterBits &= ~bit;
                continue;
            }
            /* Counted only as a member of the slot's queue: a read through
             * the slot lends what the slot counts. */
            if (!PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(q, r, s, slot)) {
                s->queryFilterBits &= ~bit;
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, COMMIT_CONTEXT,
                                          &JIX_LOG_ADD_FAILURE_s, "sample to query filter queue");
                return;
            }
            s->queryFilterBits |= bit;
            PRESCstReaderCollator_addSampleToQueryConditionCount(q, r, slot, c->qcs,
                                                                 "addCollaorEntryToPolled");
        }
        if (keyOnlyDone != 0) {
            k->queryFilterMask = (k->queryFilterMask & ~keyOnlyDone) | keyOnlyBits;
            k->queryFilterMaskEpoch = q->queryConditionEpoch;
        }
    }
}

/* The committed entry's last words: sequence, prune after a state change,
 * the dispose and unregister handling. */
void settle(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorEntry *e = c->e;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = c->r;
    REDASequenceNumber_plusplus(&q->instanceSequence);
    c->dataAvailable = 1;
    c->recordHandled(1);
    if (c->stateChanged) {
        const JIXNtpTime timeFilterTime = r->timeFilterTime;
        const JIXNtpTime delay = c->disposed ? q->property.autopurgeDisposedSamplesDelay
                                             : JIXNtpTime{0, 0};
        if (!PRESCstReaderCollator_pruneInstanceAfterStateChange(q, r, r->instanceState, delay,
                                                                 c->now, c->qcs)) {
            return; /* the instance went with its samples */
        }
        r->timeFilterTime = timeFilterTime;
    }
    if ((e->hasData && e->kind != 0) ||
        (!e->hasData && e->kind == (KIND_DISPOSE_BIT | KIND_UNREGISTER_BIT))) {
        PRESCstReaderCollator_handleDisposeUnregisterActions(q, e, r, c->receptionTimestamp, c->now,
                                                             c->rwq, c->rcs, c->qcs);
    }
}

int run(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    if (c->e->foreignTopicQuery) return c->drop();
    admitWriter(c);
    int result;
    if ((result = virtualWriters(c)) >= 0) return result;
    if ((result = withoutData(c)) >= 0) return result;
    if ((result = bindInstance(c)) >= 0) return result;
    if ((result = screen(c)) >= 0) return result;
    makeRoom(c);
    if (c->e->sampleCount == 0) return c->drop();
    if ((result = joinInstance(c)) >= 0) return result;
    revive(c);
    if ((result = indexEntry(c)) >= 0) return result;
    appendToPolled(c);
    querySlots(c);
    (void)q;
    settle(c);
    return 1;
}

}  // namespace

int PRESCstReaderCollator_filtersSerialized(const PRESCstReaderCollator *q)
{
    const PRESContentFilterPolicy *policy = q->contentFilterPolicy;
    return policy != nullptr && policy->doFilter && policy->evaluateOnSerialized != nullptr &&
           PRESCstReaderCollator_isFilteredSerialized(q);
}

int PRESCstReaderCollator_filtersObjects(const PRESCstReaderCollator *q)
{
    const PRESContentFilterPolicy *policy = q->contentFilterPolicy;
    return policy != nullptr && policy->doFilter && policy->evaluate != nullptr &&
           !(PRESCstReaderCollator_isFilteredSerialized(q) && policy->evaluateOnSerialized != nullptr);
}

int32_t PRESCstReaderCollator_sampleFilterVerdict(PRESCstReaderCollator *q,
                                                  PRESCstReaderCollatorEntry *e,
                                                  PRESCstReaderCollatorKeyedEntry *k,
                                                  PRESCstReaderCollatorSample *s)
{
    const PRESContentFilterPolicy *policy = q->contentFilterPolicy;
    if (q->filterUsesKeyOnly && e->filterVerdict == PRES_FILTER_RESULT_NOT_EVALUATED &&
        k != nullptr && k->filterVerdictEpoch == q->filterEpoch) {
        e->filterVerdict = k->filterVerdict;
    }
    if (e->filterVerdict != PRES_FILTER_RESULT_NOT_EVALUATED) s->filterVerdict = e->filterVerdict;
    if (s->filterVerdict == PRES_FILTER_RESULT_NOT_EVALUATED) {
        PRESFilterSampleInfo info;
        PRESFilterSampleInfo_initialize(&info, &s->relatedWriterGuid, &s->relatedSn,
                                        &s->relatedSourceGuid, &s->relatedReaderGuid, 0);
        s->filterVerdict = policy->evaluate(policy->owner, policy->filterObject, policy->handle,
                                            s->userData, &info)
                               ? PRES_FILTER_RESULT_PASS
                               : PRES_FILTER_RESULT_FAIL;
        if (q->filterUsesKeyOnly) {
            e->filterVerdict = s->filterVerdict;
            if (k != nullptr) {
                k->filterVerdict = s->filterVerdict;
                k->filterVerdictEpoch = q->filterEpoch;
            }
        }
    }
    return s->filterVerdict;
}

int PRESCstReaderCollator_addCollatorEntryToPolled(
    PRESCstReaderCollator *q, int32_t *failReasonOut, int32_t *notKeptOut, int32_t *dataAvailableOut,
    int32_t *lostFlagOut, int32_t *lostReasonOut, int32_t *rejectedFlagOut,
    int32_t *rejectedReasonOut, PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
    PRESCstReaderCollatorEntry *entry, const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    PRESCstReaderCollatorRemoteWriterQueue *rwq, void *keyDecodeHandle,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut)
{
    (void)keyDecodeHandle; /* instance creation decodes no protected key yet */
    if (notKeptOut != nullptr) *notKeptOut = 0;
    if (dataAvailableOut != nullptr) *dataAvailableOut = 0;
    if (lostFlagOut != nullptr) *lostFlagOut = 0;
    if (rejectedFlagOut != nullptr) *rejectedFlagOut = 0;
    if (entry == nullptr || receptionTimestamp == nullptr || now == nullptr ||
        (q->hasVirtualWriterList && q->virtualWriterList == nullptr)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, COMMIT_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        if (failReasonOut != nullptr) *failReasonOut = FAIL_ERROR;
        if (readConditionStateOut != nullptr) {
            *readConditionStateOut = PRESCstReaderCollator_getReadConditionState(q);
        }
        return 0;
    }
    Commit c{q, entry, rwq, receptionTimestamp, now, readConditionStateOut, queryConditionStateOut};
    PRESCstReaderCollatorEntry *const outerEntry = q->committingEntry;
    const int32_t outerPruned = q->committingEntryPruned;
    q->committingEntry = entry;
    q->committingEntryPruned = 0;
    int result = run(&c);
    const int32_t pruned = q->committingEntryPruned;
    q->committingEntry = outerEntry;
    q->committingEntryPruned = outerPruned;
    if (pruned && result == 1 && !c.notKept) {
        /* Pruned while it was committed (a zero purge delay): it goes now,
         * handed back to the caller as not kept. */
        PRESCstReaderCollator_withdrawCommittedEntry(q, entry, queryConditionStateOut);
        c.notKept = 1;
    }
    if ((c.notKept || result == 0) && c.r != nullptr && c.instanceCreated) {
        /* An instance made for an entry that was not kept goes again. */
        PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(q, &entry->keyHash);
        if (k != nullptr && k->registeredInstance == c.r && c.r->entryCount == 0) {
            if (rwq == nullptr) {
                if (!PRESCstReaderCollator_removeInstance(q, k, 0)) {
                    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, COMMIT_CONTEXT,
                                              &JIX_LOG_REMOVE_FAILURE_s, "instance");
                    if (result == 1) c.failReason = FAIL_ERROR;
                    result = 0;
                }
            } else {
                PRESCstReaderCollator_removeInstanceIfUnused(q, c.r);
            }
        }
    }
    if (c.notKept || result == 0) entry->instance = nullptr;
    if (result == 0 && failReasonOut != nullptr) *failReasonOut = c.failReason;
    if (notKeptOut != nullptr) *notKeptOut = c.notKept;
    if (dataAvailableOut != nullptr) *dataAvailableOut = c.dataAvailable;
    if (c.lostFlag) {
        if (lostFlagOut != nullptr) *lostFlagOut = 1;
        if (lostReasonOut != nullptr) *lostReasonOut = c.lostReason;
    }
    if (c.rejectedFlag) {
        if (rejectedFlagOut != nullptr) *rejectedFlagOut = 1;
        if (rejectedReasonOut != nullptr) *rejectedReasonOut = c.rejectedReason;
        if (rejectedKeyHashOut != nullptr) *rejectedKeyHashOut = c.rejectedKeyHash;
    }
    if (readConditionStateOut != nullptr) {
        *readConditionStateOut = PRESCstReaderCollator_getReadConditionState(q);
    }
    return result;
}
