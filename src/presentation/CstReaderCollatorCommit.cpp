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

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return PRESCstReaderCollatorGuid_compare(a, b) == 0;
}

bool sameKey(const PRESCstReaderCollatorKeyHash &a, const PRESCstReaderCollatorKeyHash &b)
{
    const int32_t length = a.length < 0 ? 0 : a.length > 16 ? 16 : a.length;
    return a.length == b.length &&
           std::memcmp(a.value, b.value, static_cast<size_t>(length)) == 0;
}

bool guidIsZero(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

PRESCstReaderCollatorSample *sampleOf(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESCstReaderCollatorSample *>(n);
}

PRESCstReaderCollatorSample *lastSample(PRESCstReaderCollatorEntry *e)
{
    return sampleOf(REDAInlineList_getLast(&e->samples));
}

void bump(PRESCstReaderCollator *q, int index, uint64_t by)
{
    q->statistics->counter[index] += by;
    q->statistics->counter[index + 1] += by;
}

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

/* The committal's tests that leave samples or a whole entry out, as tests
 * that change nothing: its stages take them, and so does the count of
 * what it would pass on (countSamplesToPassOn). r is the entry's
 * instance, or NULL for one not registered yet. */

/* Whether a transient or persistent reader without direct communication
 * leaves out what w writes: it takes samples from the persistence service
 * only. */
bool fromPersistenceOnly(const PRESCstReaderCollator *q,
                         const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    const int32_t durability = q->property.durabilityKind;
    return (durability == DURABILITY_TRANSIENT || durability == DURABILITY_PERSISTENT) &&
           !q->property.durabilityDirectCommunication && w != nullptr &&
           w->serviceKind != SERVICE_KIND_PERSISTENCE;
}

/* The old-sample filter's bound for e: the last accepted time of the
 * scope and whether e's writer stamped it (that writer writes equal times
 * in order: its next sample of that time is not an old one). */
struct OldSampleBound {
    JIXNtpTime bound;
    bool lastWriter;
};

/* Whether the old-sample filter screens e (it is on and e's last sample is
 * stamped; an instance not registered yet is judged only with topic
 * scope), by the marks m; OUT b: its bound. */
bool oldSampleBound(const PRESCstReaderCollator *q, const PRESCstReaderCollatorEntry *e,
                    const PRESCstReaderCollatorPassOnMarks &m, OldSampleBound *b)
{
    const REDAInlineListNode *last = REDAInlineList_getLast(&e->samples);
    if (!q->property.filterOldSamples || last == nullptr ||
        !reinterpret_cast<const PRESCstReaderCollatorSample *>(last)->sourceTimestampPresent) {
        return false;
    }
    const bool instanceScope = q->property.destinationOrderScope == DESTINATION_SCOPE_INSTANCE;
    if (instanceScope && !m.registered) return false;
    b->bound = instanceScope ? m.lastSourceTimestamp : m.topicLastSourceTimestamp;
    b->lastWriter = e->hasWriterInfo && !guidIsZero(e->writerGuid) &&
                    sameGuid(e->writerGuid,
                             instanceScope ? m.lastSourceWriterGuid : m.topicLastWriterGuid);
    return true;
}

/* The marks the committal screens an entry of r by: r's as the queue
 * holds them. */
PRESCstReaderCollatorPassOnMarks marksOf(const PRESCstReaderCollator *q,
                                         const PRESCstReaderCollatorRegisteredInstanceEntry *r)
{
    PRESCstReaderCollatorPassOnMarks m;
    PRESCstReaderCollator_initializePassOnMarks(q, r, nullptr, &m);
    return m;
}

/* Whether the old-sample filter takes s out: stamped before its bound, or
 * at it by another writer. */
bool isOldSample(const OldSampleBound &b, const PRESCstReaderCollatorSample *s)
{
    if (!s->sourceTimestampPresent) return false;
    const int order = PRESCstReaderCollatorTime_compare(s->sourceTimestamp, b.bound);
    return !(order > 0 || (order == 0 && b.lastWriter));
}

/* Whether w, at strength, is the writer r's ownership is weighed again
 * to (PRESCstReaderCollator_recalculateInstanceOwnership), where w's
 * place in r is not excluded: active, and no other active writer of r
 * stronger, or as strong with a lower GUID. An instance not registered
 * has no other writer. */
bool keepsOwnershipAt(const PRESCstReaderCollatorRegisteredInstanceEntry *r,
                      const PRESCstReaderCollatorRemoteWriterQueue *w, int32_t strength)
{
    if (r == nullptr) return true;
    const PRESCstReaderCollatorInstanceRemoteWriterEntry *own = r->remoteWritersHead;
    while (own != nullptr && (own->remoteWriterQueue != w || own->excluded)) own = own->next;
    /* (a writer not weighed in r is not weighed again either) */
    if (own == nullptr) return true;
    if (!w->active) return false;
    for (const auto *n = r->remoteWritersHead; n != nullptr; n = n->next) {
        const PRESCstReaderCollatorRemoteWriterQueue *other = n->remoteWriterQueue;
        if (other == w || n->excluded || !other->active) continue;
        if (other->strength > strength ||
            (other->strength == strength &&
             PRESCstReaderCollatorGuid_compare(other->writerGuid, w->writerGuid) < 0)) {
            return false;
        }
    }
    return true;
}

/* The ownership rule (PRESCstReaderCollator_shouldStrengthOwn) against
 * the owner of the marks m. */
bool shouldOwnAt(const PRESCstReaderCollatorPassOnMarks &m, int32_t strength,
                 const MIGRtpsGuid &writerGuid)
{
    if (strength > m.ownerStrength) return true;
    if (strength < m.ownerStrength) return false;
    return guidIsZero(m.ownerGuid) || PRESCstReaderCollatorGuid_compare(writerGuid, m.ownerGuid) <= 0;
}

/* The owner the ownership of the instance of the marks m goes to when it
 * is weighed again (PRESCstReaderCollator_recalculateInstanceOwnership)
 * with w, its owner, at e's strength: the strongest active writer whose
 * place is not excluded, as strong with the lower GUID; into m's owner
 * (none: zero GUIDs and no strength). */
void weighOwnerAgain(PRESCstReaderCollatorPassOnMarks *m, const PRESCstReaderCollatorEntry *e,
                     const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    m->ownerGuid = {0, 0, 0, 0};
    m->ownerVirtualGuid = {0, 0, 0, 0};
    m->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
    if (m->instance == nullptr) return;
    for (const auto *n = m->instance->remoteWritersHead; n != nullptr; n = n->next) {
        const PRESCstReaderCollatorRemoteWriterQueue *other = n->remoteWriterQueue;
        const int32_t strength = other == w ? e->strength : other->strength;
        if (other->active && !n->excluded && shouldOwnAt(*m, strength, other->writerGuid)) {
            m->ownerGuid = other->writerGuid;
            m->ownerVirtualGuid = other->virtualGuid;
            m->ownerStrength = strength;
        }
    }
}

/* Whether exclusive ownership leaves e out, judged on the marks m of its
 * instance without changing the ownership: another writer owns it (any
 * writer, for an entry of none), or takes it from e's writer weighed
 * again, e's writer at the strength e carries should not take it, and it
 * does not relay the owner under virtual ownership. */
bool ownedByAnother(const PRESCstReaderCollator *q, const PRESCstReaderCollatorEntry *e,
                    const PRESCstReaderCollatorPassOnMarks &m,
                    const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (q->property.ownershipKind != OWNERSHIP_EXCLUSIVE || !m.registered ||
        guidIsZero(m.ownerGuid)) {
        return false;
    }
    if (w == nullptr) return true;
    if (sameGuid(m.ownerGuid, w->writerGuid)) {
        /* The owner weaker than before, under a deadline: the writer
         * admits the new strength and the ownership is weighed again;
         * an entry relaying the new owner stays under virtual
         * ownership. */
        if (!q->deadlineEnabled || e->strength >= m.writerStrength ||
            keepsOwnershipAt(m.instance, w, e->strength)) {
            return false;
        }
        if (!q->property.virtualOwnership) return true;
        PRESCstReaderCollatorPassOnMarks weighed = m;
        weighOwnerAgain(&weighed, e, w);
        return !sameGuid(e->virtualWriterGuid, weighed.ownerVirtualGuid);
    }
    return !shouldOwnAt(m, e->strength, w->writerGuid) &&
           !(q->property.virtualOwnership && sameGuid(e->virtualWriterGuid, m.ownerVirtualGuid));
}

/* Moves the owner of the marks m as the committal moves its instance's
 * for e of w, which it weighs: the owner's strength follows e's (a
 * weaker owner under a deadline that loses the instance hands it to the
 * strongest other active writer); another writer that should own takes
 * the instance. */
void moveOwner(const PRESCstReaderCollator *q, PRESCstReaderCollatorPassOnMarks *m,
               const PRESCstReaderCollatorEntry *e, const PRESCstReaderCollatorRemoteWriterQueue *w,
               bool lost)
{
    if (q->property.ownershipKind != OWNERSHIP_EXCLUSIVE || w == nullptr) return;
    if (sameGuid(m->ownerGuid, w->writerGuid) && q->deadlineEnabled &&
        e->strength < m->writerStrength && !keepsOwnershipAt(m->instance, w, e->strength)) {
        weighOwnerAgain(m, e, w);
        return;
    }
    if (lost) return;
    if (sameGuid(m->ownerGuid, w->writerGuid) || shouldOwnAt(*m, e->strength, w->writerGuid)) {
        m->ownerGuid = w->writerGuid;
        m->ownerVirtualGuid = w->virtualGuid;
        m->ownerStrength = e->strength;
    }
}

/* Moves the owner of the marks m as admitting the strength e carries,
 * under a deadline, weighs w's ownership of their instance again
 * (PRESCstReaderCollator_recalculateRemoteWriterOwnership) where w's place
 * there is not excluded: weaker, w owning it, it goes to the strongest
 * active writer; stronger, w takes it where it should own. */
void admitStrength(const PRESCstReaderCollator *q, PRESCstReaderCollatorPassOnMarks *m,
                   const PRESCstReaderCollatorEntry *e,
                   const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (q->property.ownershipKind != OWNERSHIP_EXCLUSIVE || !q->deadlineEnabled || w == nullptr ||
        m->instance == nullptr || e->strength == m->writerStrength) {
        return;
    }
    const PRESCstReaderCollatorInstanceRemoteWriterEntry *node = m->instance->remoteWritersHead;
    while (node != nullptr && (node->remoteWriterQueue != w || node->excluded)) node = node->next;
    if (node == nullptr) return;
    const bool owner = sameGuid(m->ownerGuid, w->writerGuid);
    if (e->strength < m->writerStrength) {
        if (owner) weighOwnerAgain(m, e, w);
    } else if (owner || shouldOwnAt(*m, e->strength, w->writerGuid)) {
        m->ownerGuid = w->writerGuid;
        m->ownerVirtualGuid = w->virtualGuid;
        m->ownerStrength = e->strength;
    }
}

/* Whether w leaving instance r (PRESCstReaderCollator_removeRemoteWriter
 * Instance) makes it NOT_ALIVE_NO_WRITERS and shows that: w is its last
 * active writer, and r is alive (or disposed, where an unregister of a
 * disposed instance is propagated). */
bool leavesNoWriters(const PRESCstReaderCollator *q,
                     const PRESCstReaderCollatorRegisteredInstanceEntry *r,
                     const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (r == nullptr || w == nullptr || !w->active || r->aliveRemoteWriterCount != 1) return false;
    if (r->instanceState != PRES_INSTANCE_STATE_ALIVE &&
        !(r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED &&
          q->property.propagateUnregisterOfDisposedInstances)) {
        return false;
    }
    for (const auto *n = r->remoteWritersHead; n != nullptr; n = n->next) {
        if (n->remoteWriterQueue == w) return true;
    }
    return false;
}

/* Whether destination order by source timestamp drops e whole: its last
 * sample carries no source timestamp. */
bool lastUnstamped(const PRESCstReaderCollatorEntry *e)
{
    const REDAInlineListNode *last = REDAInlineList_getLast(&e->samples);
    return last == nullptr ||
           !reinterpret_cast<const PRESCstReaderCollatorSample *>(last)->sourceTimestampPresent;
}

/* Whether destination order by source timestamp takes s out: it is not
 * newer than the scope's last accepted one in the marks m (an instance not
 * registered yet is judged only with topic scope). */
bool notNewer(const PRESCstReaderCollator *q, const PRESCstReaderCollatorPassOnMarks &m,
              const PRESCstReaderCollatorSample *s, const JIXNtpTime &receptionTimestamp)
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

/* Whether the time-based filter refuses every sample of the instance of
 * the marks m at now: it accepted data within the minimum separation
 * before it. */
bool withinSeparation(const PRESCstReaderCollator *q, const PRESCstReaderCollatorPassOnMarks &m,
                      const JIXNtpTime &now)
{
    const JIXNtpTime &separation = q->property.minimumSeparation;
    if (!m.registered || (separation.sec == 0 && separation.frac == 0)) return false;
    const JIXNtpTime &last = m.timeFilterTime;
    return (last.sec != 0 || last.frac != 0) &&
           PRESCstReaderCollatorTime_compare(now,
                                             PRESCstReaderCollatorTime_add(last, separation)) < 0;
}

int32_t countPassedOn(PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
                      PRESCstReaderCollatorEntry *e, const JIXNtpTime *receptionTimestamp,
                      const JIXNtpTime *now, int withData, int countFilteredOut,
                      PRESCstReaderCollatorPassOnMarks *marks, bool screenDispose);

/* Moves the marks m of an instance as the committal of d, its dispose by
 * w (NULL: none) taken first, moves them: the owner as for data; of an
 * instance not alive, its stamp only; kept past destination order, the
 * instance bound, the time-based filter's mark cleared, its stamp last. */
void moveMarksPastDispose(PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
                          PRESCstReaderCollatorEntry *d, const JIXNtpTime *receptionTimestamp,
                          const JIXNtpTime *now, int withData, PRESCstReaderCollatorPassOnMarks *m)
{
    const PRESCstReaderCollatorSample *last = lastSample(d);
    OldSampleBound old{};
    if (last == nullptr ||
        countPassedOn(q, w, d, receptionTimestamp, now, withData, 0, m, false) == 0 ||
        (oldSampleBound(q, d, *m, &old) && isOldSample(old, last))) {
        admitStrength(q, m, d, w);
        return;
    }
    const bool owned = ownedByAnother(q, d, *m, w);
    moveOwner(q, m, d, w, owned);
    if (owned) return;
    if (m->disposeDropped) {
        if (last->sourceTimestampPresent) m->lastSourceTimestamp = last->sourceTimestamp;
        return;
    }
    if (q->property.destinationOrderKind == DESTINATION_ORDER_SOURCE &&
        receptionTimestamp != nullptr &&
        (!last->sourceTimestampPresent || notNewer(q, *m, last, *receptionTimestamp))) {
        return;
    }
    m->registered = 1;
    m->disposeDropped = 1; /* disposed now */
    m->timeFilterTime = {0, 0};
    if (last->sourceTimestampPresent) {
        m->lastSourceTimestamp = last->sourceTimestamp;
        m->lastSourceWriterGuid = d->writerGuid;
        m->topicLastSourceTimestamp = last->sourceTimestamp;
        m->topicLastWriterGuid = d->writerGuid;
    }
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
    const PRESCstReaderCollatorSample *last = lastSample(e);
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
    while ((s = sampleOf(REDAInlineList_getFirst(&e->samples))) != nullptr && delivered(s)) {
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
    if (fromPersistenceOnly(q, c->rwq)) return c->drop();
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
        PRESCstReaderCollatorSample *s = sampleOf(n);
        if (!keep(s)) removeEntrySample(c->q, c->e, s);
        n = next;
    }
    return c->e->sampleCount;
}

int oldSamples(Commit *c)
{
    OldSampleBound b;
    if (!oldSampleBound(c->q, c->e, marksOf(c->q, c->r), &b)) return -1;
    const int32_t left = filterSamples(
        c, [&](const PRESCstReaderCollatorSample *s) { return !isOldSample(b, s); });
    return left == 0 ? c->dropAndLeave() : -1;
}

int ownership(Commit *c)
{
    PRESCstReaderCollator *q = c->q;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = c->r;
    PRESCstReaderCollatorRemoteWriterQueue *w = c->rwq;
    if (c->p().ownershipKind != OWNERSHIP_EXCLUSIVE) return -1;
    if (w == nullptr) return guidIsZero(r->ownerGuid) ? -1 : c->drop();
    if (sameGuid(r->ownerGuid, w->writerGuid)) {
        if (!q->deadlineEnabled) r->ownerStrength = w->strength;
        return -1;
    }
    if (PRESCstReaderCollator_shouldBeOwner(q, r, w)) {
        r->ownerGuid = w->writerGuid;
        r->ownerVirtualGuid = w->virtualGuid;
        r->ownerStrength = w->strength;
        return -1;
    }
    if (c->p().virtualOwnership && sameGuid(c->e->virtualWriterGuid, r->ownerVirtualGuid)) return -1;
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
    const PRESCstReaderCollatorSample *last = lastSample(e);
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
    if (lastUnstamped(c->e)) return c->dropAndLeave();
    const PRESCstReaderCollatorPassOnMarks m = marksOf(c->q, c->r);
    const int32_t left = filterSamples(c, [&](const PRESCstReaderCollatorSample *s) {
        return !notNewer(c->q, m, s, *c->receptionTimestamp);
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
        bump(q, FILTERED_COUNT, 1);
        bump(q, FILTERED_SIZE, static_cast<uint64_t>(s->size < 0 ? 0 : s->size));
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
    if (withinSeparation(q, marksOf(q, c->r), *c->now)) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            bump(q, TIME_FILTERED_COUNT, 1);
            bump(q, TIME_FILTERED_SIZE, static_cast<uint64_t>(sampleOf(n)->size < 0 ? 0 : sampleOf(n)->size));
        }
        return c->dropAndHandle();
    }
    int first = 1;
    filterSamples(c, [&](const PRESCstReaderCollatorSample *s) {
        if (first) {
            first = 0;
            return true;
        }
        bump(q, TIME_FILTERED_COUNT, 1);
        bump(q, TIME_FILTERED_SIZE, static_cast<uint64_t>(s->size < 0 ? 0 : s->size));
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
                PRESCstReaderCollator_dropPolledSample(q, old, sampleOf(sn), c->qcs, CONTEXT_LABEL);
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
        removeEntrySample(q, e, sampleOf(REDAInlineList_getFirst(&e->samples)));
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
    const PRESCstReaderCollatorSample *last = lastSample(e);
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
        PRESCstReaderCollatorSample *s = sampleOf(n);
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

void PRESCstReaderCollator_initializePassOnMarks(const PRESCstReaderCollator *q,
                                                 const PRESCstReaderCollatorRegisteredInstanceEntry *r,
                                                 const PRESCstReaderCollatorRemoteWriterQueue *w,
                                                 PRESCstReaderCollatorPassOnMarks *m)
{
    m->instance = r;
    m->registered = r != nullptr;
    m->lastSourceTimestamp = r != nullptr ? r->keyedEntry->lastSourceTimestamp : JIXNtpTime{0, 0};
    m->lastSourceWriterGuid = r != nullptr ? r->lastSourceWriterGuid : MIGRtpsGuid{0, 0, 0, 0};
    m->timeFilterTime = r != nullptr ? r->timeFilterTime : JIXNtpTime{0, 0};
    m->ownerGuid = r != nullptr ? r->ownerGuid : MIGRtpsGuid{0, 0, 0, 0};
    m->ownerVirtualGuid = r != nullptr ? r->ownerVirtualGuid : MIGRtpsGuid{0, 0, 0, 0};
    m->ownerStrength =
        r != nullptr ? r->ownerStrength : PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
    m->writerStrength = w != nullptr ? w->strength : 0;
    /* An instance not registered yet is made without a state. */
    const int32_t state = r != nullptr ? r->instanceState : 0;
    m->disposeDropped = state != PRES_INSTANCE_STATE_ALIVE &&
                        !(q->property.propagateDisposeOfUnregisteredInstances &&
                          state != PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED);
    m->topicLastSourceTimestamp = q->lastTopicSourceTimestamp;
    m->topicLastWriterGuid = q->lastTopicWriterGuid;
}

namespace {

/* PRESCstReaderCollator_countSamplesToPassOn; a dispose is screened as
 * the committal screens it only with screenDispose. */
int32_t countPassedOn(PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
                      PRESCstReaderCollatorEntry *e, const JIXNtpTime *receptionTimestamp,
                      const JIXNtpTime *now, int withData, int countFilteredOut,
                      PRESCstReaderCollatorPassOnMarks *marks, bool screenDispose)
{
    /* Never for this queue: an answer to another topic query, an entry
     * directed at another reader (a dispose or an unregister too: the
     * committal drops it before its instance sees it). Data directed
     * elsewhere is still weighed for ownership before it is dropped: with
     * marks to move, it moves their owner and passes on nothing. */
    const bool directed = e->directedToThisReader != 0;
    if (e->foreignTopicQuery || (!directed && (marks == nullptr || !e->hasData))) return 0;
    const PRESCstReaderCollatorProperty &p = q->property;
    PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(q, &e->keyHash);
    /* The mark the duplicate test compares with, as virtualWriters()
     * finds it, but only where it exists already. */
    PRESReaderQueueVirtualWriter *vw = nullptr;
    int haveMark = 0;
    REDASequenceNumber lastCommitted = {0, 0};
    if (w != nullptr && q->virtualWriterList != nullptr) {
        vw = w->virtualWriter != nullptr && sameGuid(e->virtualWriterGuid, w->virtualGuid)
                 ? w->virtualWriter
                 : PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList,
                                                                      &e->virtualWriterGuid);
    }
    if (vw != nullptr) {
        if (p.accessScope != 0 || p.acknowledgmentKind != 0) {
            lastCommitted = PRESReaderQueueVirtualWriter_getQueueCommittedSn(vw, q->virtualReader);
            haveMark = 1;
        } else if (k != nullptr) {
            PRESCstReaderCollatorInstanceVirtualWriterEntry key;
            std::memset(&key, 0, sizeof key);
            key.virtualGuid = vw->durable.virtualGuid;
            REDASkiplistNode *node = REDASkiplist_findNodeEA(&k->virtualWriters, &key);
            if (node != nullptr) {
                lastCommitted =
                    static_cast<PRESCstReaderCollatorInstanceVirtualWriterEntry *>(node->userData)
                        ->lastCommittedSn;
                haveMark = 1;
            }
        }
    }
    const bool restoredAcks =
        haveMark && p.acknowledgmentKind != 0 && vw->intervalListsReady &&
        REDASequenceNumber_isAfter(vw->durable.restoredAckedSn, vw->durable.lastCommittedSn);
    /* Data is screened as the committal screens it; a dispose or an
     * unregister is passed on as a change of its instance's state. */
    const bool data = e->hasData != 0;
    /* (an unregister alone is handled before: its writer leaves) */
    if ((data || e->kind != KIND_UNREGISTER_BIT) && fromPersistenceOnly(q, w)) return 0;
    PRESCstReaderCollatorRegisteredInstanceEntry *r =
        k != nullptr ? k->registeredInstance : nullptr;
    /* An unregister alone is kept as no sample: its writer leaves the
     * instance, which shows that only where the writer was its last. */
    if (!data && e->kind == KIND_UNREGISTER_BIT && !leavesNoWriters(q, r, w)) return 0;
    PRESCstReaderCollatorPassOnMarks queueMarks;
    if (marks == nullptr) {
        PRESCstReaderCollator_initializePassOnMarks(q, r, w, &queueMarks);
        marks = &queueMarks;
    }
    const PRESCstReaderCollatorPassOnMarks &m = *marks;
    /* A dispose meets the old-sample filter, the ownership and destination
     * order as data does, and in between is dropped where it finds its
     * instance not alive. */
    const bool disposal = screenDispose && !data && (e->kind & KIND_DISPOSE_BIT) != 0;
    const bool screened = data || disposal;
    const bool owned = screened && ownedByAnother(q, e, m, w);
    if (disposal && m.disposeDropped) return 0;
    const bool ordering = screened && receptionTimestamp != nullptr &&
                          p.destinationOrderKind == DESTINATION_ORDER_SOURCE;
    OldSampleBound old{};
    const bool oldScreened = screened && oldSampleBound(q, e, m, &old);
    const bool timeFilter = data && now != nullptr &&
                            (p.minimumSeparation.sec != 0 || p.minimumSeparation.frac != 0);
    const bool refusedByTime = timeFilter && withinSeparation(q, m, *now);
    const int objects = data && PRESCstReaderCollator_filtersObjects(q);
    const int serialized = data && PRESCstReaderCollator_filtersSerialized(q);
    /* A verdict on objects known already (the writer's, the instance's
     * under a key-only filter), or one evaluated now on the data and kept
     * for the committal; without data none is evaluated. */
    const bool verdictKnown = e->filterVerdict != PRES_FILTER_RESULT_NOT_EVALUATED ||
                              (q->filterUsesKeyOnly && k != nullptr &&
                               k->filterVerdictEpoch == q->filterEpoch);
    /* The ownership is weighed once the duplicates and the old samples
     * leave a sample, and moves whatever the later steps leave. */
    bool weighed = false;
    const PRESCstReaderCollatorSample *lastPassed = nullptr;
    int32_t unfiltered = 0;
    int32_t count = 0;
    int leading = 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESCstReaderCollatorSample *s = sampleOf(n);
        if (leading && haveMark &&
            (!REDASequenceNumber_isBefore(lastCommitted, s->virtualSn) ||
             (restoredAcks && REDASequenceNumberIntervalList_containsSequenceNumber(
                                  &vw->appAckIntervals, &s->virtualSn)))) {
            continue;
        }
        leading = 0;
        if (oldScreened && isOldSample(old, s)) continue;
        weighed = true;
        if (!directed || owned || (ordering && lastUnstamped(e))) break;
        if (ordering && notNewer(q, m, s, *receptionTimestamp)) continue;
        const bool judged = verdictKnown || s->filterVerdict != PRES_FILTER_RESULT_NOT_EVALUATED ||
                            (withData && s->hasData);
        const int32_t verdict = objects && judged
                                    ? PRESCstReaderCollator_sampleFilterVerdict(q, e, k, s)
                                : serialized ? s->filterVerdict
                                             : PRES_FILTER_RESULT_PASS;
        if (verdict == PRES_FILTER_RESULT_FAIL) {
            /* Filtered out, not lost: counted as the committal counts it,
             * since it will never reach the committal. */
            if (countFilteredOut) {
                bump(q, FILTERED_COUNT, 1);
                bump(q, FILTERED_SIZE, static_cast<uint64_t>(s->size < 0 ? 0 : s->size));
            }
            continue;
        }
        /* The time-based filter keeps an entry's first sample only, or
         * none within the separation. */
        if (timeFilter && (refusedByTime || ++unfiltered > 1)) {
            if (countFilteredOut) {
                bump(q, TIME_FILTERED_COUNT, 1);
                bump(q, TIME_FILTERED_SIZE, static_cast<uint64_t>(s->size < 0 ? 0 : s->size));
            }
            continue;
        }
        lastPassed = s;
        ++count;
    }
    if (marks != &queueMarks && data) {
        /* The marks move as the committal moves its instance's: the writer
         * admits e's strength, the owner moves once weighed (also for an
         * entry then left out), the instance is bound, and the filters'
         * marks move once the entry is in. An entry the duplicate and the
         * old-sample tests leave nothing of is not weighed, but the
         * strength it carries is admitted before those tests. */
        if (weighed) {
            moveOwner(q, marks, e, w, owned);
        } else {
            admitStrength(q, marks, e, w);
        }
        if (w != nullptr) marks->writerStrength = e->strength;
        if (!directed) return 0;
        marks->registered = 1;
        if (count > 0 && !owned) {
            marks->disposeDropped = 0; /* alive again */
            if (now != nullptr) marks->timeFilterTime = *now;
            if (lastPassed->sourceTimestampPresent) {
                marks->lastSourceTimestamp = lastPassed->sourceTimestamp;
                marks->lastSourceWriterGuid = e->writerGuid;
                marks->topicLastSourceTimestamp = lastPassed->sourceTimestamp;
                marks->topicLastWriterGuid = e->writerGuid;
            }
        }
    }
    if (owned || (ordering && lastUnstamped(e))) return 0;
    /* Under keep-last an entry alone above the history depth loses its
     * own first samples until it fits. */
    if (data && p.historyKind == HISTORY_KEEP_LAST) {
        const int32_t depth = p.historyDepth < 0 ? 0 : p.historyDepth;
        if (count > depth) count = depth;
    }
    return count;
}

}  // namespace

int32_t PRESCstReaderCollator_countSamplesToPassOn(PRESCstReaderCollator *q,
                                                   PRESCstReaderCollatorRemoteWriterQueue *w,
                                                   PRESCstReaderCollatorEntry *e,
                                                   const JIXNtpTime *receptionTimestamp,
                                                   const JIXNtpTime *now, int withData,
                                                   int countFilteredOut,
                                                   PRESCstReaderCollatorPassOnMarks *marks)
{
    return countPassedOn(q, w, e, receptionTimestamp, now, withData, countFilteredOut, marks,
                         true);
}

void PRESCstReaderCollator_passOnMarksPast(PRESCstReaderCollator *q,
                                           PRESCstReaderCollatorRemoteWriterQueue *w,
                                           PRESCstReaderCollatorEntry *earlier,
                                           const PRESCstReaderCollatorEntry *e,
                                           const JIXNtpTime *receptionTimestamp,
                                           const JIXNtpTime *now, int withData,
                                           PRESCstReaderCollatorPassOnMarks *marks,
                                           PRESCstReaderCollatorPassOnOthers *others)
{
    const PRESCstReaderCollatorProperty &p = q->property;
    const bool marked = p.filterOldSamples || p.destinationOrderKind == DESTINATION_ORDER_SOURCE ||
                        p.minimumSeparation.sec != 0 || p.minimumSeparation.frac != 0 ||
                        p.ownershipKind == OWNERSHIP_EXCLUSIVE;
    /* A dispose is judged on the marks as data is, and also on whether
     * its instance is alive, which an earlier entry moves whatever is on. */
    const bool judged = e->hasData || (e->kind & KIND_DISPOSE_BIT) != 0;
    if (!(marked || (judged && !e->hasData)) || earlier->foreignTopicQuery) return;
    const bool sameInstance = sameKey(earlier->keyHash, e->keyHash);
    if (judged && earlier->hasData && sameInstance) {
        PRESCstReaderCollator_countSamplesToPassOn(q, w, earlier, receptionTimestamp, now,
                                                   withData, 0, marks);
    } else if (judged && sameInstance && (earlier->kind & KIND_DISPOSE_BIT) != 0) {
        moveMarksPastDispose(q, w, earlier, receptionTimestamp, now, withData, marks);
    } else if (judged && !sameInstance) {
        /* The strength an entry of another instance carries weighs its
         * writer's ownership of e's instance again. */
        admitStrength(q, marks, earlier, w);
    }
    if (judged && earlier->hasData && !sameInstance &&
        p.destinationOrderScope != DESTINATION_SCOPE_INSTANCE &&
        (p.filterOldSamples || p.destinationOrderKind == DESTINATION_ORDER_SOURCE)) {
        /* Under topic scope an entry of another instance the committal
         * takes before e moves the topic's last source timestamp: it is
         * judged on its own instance's marks as that instance's entries
         * before it leave them, with the topic's and its writer's
         * strength carried so far. */
        PRESCstReaderCollatorPassOnMarks fresh;
        PRESCstReaderCollatorPassOnMarks *other = &fresh;
        int32_t i = 0;
        while (others != nullptr && i < others->count &&
               !sameKey(others->keyHash[i], earlier->keyHash)) {
            ++i;
        }
        if (others != nullptr && i < others->count) {
            other = &others->marks[i];
        } else {
            const PRESCstReaderCollatorKeyedEntry *k =
                PRESCstReaderCollator_findInstance(q, &earlier->keyHash);
            PRESCstReaderCollator_initializePassOnMarks(
                q, k != nullptr ? k->registeredInstance : nullptr, w, &fresh);
            if (others != nullptr && others->count < PRESCstReaderCollatorPassOnOthers::CAPACITY) {
                others->keyHash[others->count] = earlier->keyHash;
                other = &others->marks[others->count++];
                *other = fresh;
            }
        }
        other->writerStrength = marks->writerStrength;
        other->topicLastSourceTimestamp = marks->topicLastSourceTimestamp;
        other->topicLastWriterGuid = marks->topicLastWriterGuid;
        PRESCstReaderCollator_countSamplesToPassOn(q, w, earlier, receptionTimestamp, now,
                                                   withData, 0, other);
        marks->topicLastSourceTimestamp = other->topicLastSourceTimestamp;
        marks->topicLastWriterGuid = other->topicLastWriterGuid;
    }
    /* Every entry has its writer admit the strength it carries. */
    if (w != nullptr) marks->writerStrength = earlier->strength;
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
