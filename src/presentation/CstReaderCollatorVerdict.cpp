/* The keyed reader queue's verdict of what its committal would pass on:
 * the samples of an entry not committed yet that the committal would keep,
 * judged through the committal's own tests (CstReaderCollatorCommit.cpp)
 * and in the same order, changing nothing; and the marks (owner, last
 * source timestamps, time-based filter mark, whether a dispose is dropped)
 * as the entries the committal takes first would leave them, so a walk of
 * held entries judges each one where the committal would find its
 * instance. The receive path's room for a DATA and the given-up gaps'
 * lost counts read it. */
#include "presentation/CstReaderCollatorImpl.h"

#include <cstring>

namespace {

constexpr int32_t OWNERSHIP_EXCLUSIVE = 1;
constexpr int32_t HISTORY_KEEP_LAST = 0;
constexpr int32_t DESTINATION_ORDER_SOURCE = 1;
constexpr int32_t DESTINATION_SCOPE_INSTANCE = 0;
constexpr int32_t KIND_UNREGISTER_BIT = 1;
constexpr int32_t KIND_DISPOSE_BIT = 2;
/* Statistics counters (indexes) of the content filter and the time filter. */
constexpr int FILTERED_COUNT = 3;
constexpr int FILTERED_SIZE = 5;
constexpr int TIME_FILTERED_COUNT = 7;
constexpr int TIME_FILTERED_SIZE = 9;

bool sameKey(const PRESCstReaderCollatorKeyHash &a, const PRESCstReaderCollatorKeyHash &b)
{
    const int32_t length = a.length < 0 ? 0 : a.length > 16 ? 16 : a.length;
    return a.length == b.length && std::memcmp(a.value, b.value, static_cast<size_t>(length)) == 0;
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
    return PRESCstReaderCollatorGuid_isZero(m.ownerGuid) ||
           PRESCstReaderCollatorGuid_compare(writerGuid, m.ownerGuid) <= 0;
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
        PRESCstReaderCollatorGuid_isZero(m.ownerGuid)) {
        return false;
    }
    if (w == nullptr) return true;
    if (PRESCstReaderCollatorGuid_equals(m.ownerGuid, w->writerGuid)) {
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
        return !PRESCstReaderCollatorGuid_equals(e->virtualWriterGuid, weighed.ownerVirtualGuid);
    }
    return !shouldOwnAt(m, e->strength, w->writerGuid) &&
           !(q->property.virtualOwnership &&
             PRESCstReaderCollatorGuid_equals(e->virtualWriterGuid, m.ownerVirtualGuid));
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
    if (PRESCstReaderCollatorGuid_equals(m->ownerGuid, w->writerGuid) && q->deadlineEnabled &&
        e->strength < m->writerStrength && !keepsOwnershipAt(m->instance, w, e->strength)) {
        weighOwnerAgain(m, e, w);
        return;
    }
    if (lost) return;
    if (PRESCstReaderCollatorGuid_equals(m->ownerGuid, w->writerGuid) ||
        shouldOwnAt(*m, e->strength, w->writerGuid)) {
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
    const bool owner = PRESCstReaderCollatorGuid_equals(m->ownerGuid, w->writerGuid);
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
    const PRESCstReaderCollatorSample *last = PRESCstReaderCollator_lastEntrySample(d);
    PRESCstReaderCollatorOldSampleBound old{};
    if (last == nullptr ||
        countPassedOn(q, w, d, receptionTimestamp, now, withData, 0, m, false) == 0 ||
        (PRESCstReaderCollator_oldSampleBound(q, d, *m, &old) &&
         PRESCstReaderCollator_isOldSample(old, last))) {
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
        (!last->sourceTimestampPresent ||
         PRESCstReaderCollator_notNewer(q, *m, last, *receptionTimestamp))) {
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

}  // namespace

void PRESCstReaderCollator_initializePassOnMarks(
    const PRESCstReaderCollator *q, const PRESCstReaderCollatorRegisteredInstanceEntry *r,
    const PRESCstReaderCollatorRemoteWriterQueue *w, PRESCstReaderCollatorPassOnMarks *m)
{
    m->instance = r;
    m->registered = r != nullptr;
    m->lastSourceTimestamp = r != nullptr ? r->keyedEntry->lastSourceTimestamp : JIXNtpTime{0, 0};
    m->lastSourceWriterGuid = r != nullptr ? r->lastSourceWriterGuid : MIGRtpsGuid{0, 0, 0, 0};
    m->timeFilterTime = r != nullptr ? r->timeFilterTime : JIXNtpTime{0, 0};
    m->ownerGuid = r != nullptr ? r->ownerGuid : MIGRtpsGuid{0, 0, 0, 0};
    m->ownerVirtualGuid = r != nullptr ? r->ownerVirtualGuid : MIGRtpsGuid{0, 0, 0, 0};
    m->ownerStrength = r != nullptr ? r->ownerStrength : PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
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
        vw = w->virtualWriter != nullptr &&
                     PRESCstReaderCollatorGuid_equals(e->virtualWriterGuid, w->virtualGuid)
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
    if ((data || e->kind != KIND_UNREGISTER_BIT) &&
        PRESCstReaderCollator_fromPersistenceOnly(q, w)) {
        return 0;
    }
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
    PRESCstReaderCollatorOldSampleBound old{};
    const bool oldScreened = screened && PRESCstReaderCollator_oldSampleBound(q, e, m, &old);
    const bool timeFilter =
        data && now != nullptr && (p.minimumSeparation.sec != 0 || p.minimumSeparation.frac != 0);
    const bool refusedByTime = timeFilter && PRESCstReaderCollator_withinSeparation(q, m, *now);
    const int objects = data && PRESCstReaderCollator_filtersObjects(q);
    const int serialized = data && PRESCstReaderCollator_filtersSerialized(q);
    /* A verdict on objects known already (the writer's, the instance's
     * under a key-only filter), or one evaluated now on the data and kept
     * for the committal; without data none is evaluated. */
    const bool verdictKnown =
        e->filterVerdict != PRES_FILTER_RESULT_NOT_EVALUATED ||
        (q->filterUsesKeyOnly && k != nullptr && k->filterVerdictEpoch == q->filterEpoch);
    /* The ownership is weighed once the duplicates and the old samples
     * leave a sample, and moves whatever the later steps leave. */
    bool weighed = false;
    const PRESCstReaderCollatorSample *lastPassed = nullptr;
    int32_t unfiltered = 0;
    int32_t count = 0;
    int leading = 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESCstReaderCollatorSample *s = PRESCstReaderCollator_sampleOfNode(n);
        if (leading && haveMark &&
            (!REDASequenceNumber_isBefore(lastCommitted, s->virtualSn) ||
             (restoredAcks && REDASequenceNumberIntervalList_containsSequenceNumber(
                                  &vw->appAckIntervals, &s->virtualSn)))) {
            continue;
        }
        leading = 0;
        if (oldScreened && PRESCstReaderCollator_isOldSample(old, s)) continue;
        weighed = true;
        if (!directed || owned || (ordering && PRESCstReaderCollator_lastUnstamped(e))) break;
        if (ordering && PRESCstReaderCollator_notNewer(q, m, s, *receptionTimestamp)) continue;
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
                PRESCstReaderCollator_addToStatistic(q, FILTERED_COUNT, 1);
                PRESCstReaderCollator_addToStatistic(
                    q, FILTERED_SIZE, static_cast<uint64_t>(s->size < 0 ? 0 : s->size));
            }
            continue;
        }
        /* The time-based filter keeps an entry's first sample only, or
         * none within the separation. */
        if (timeFilter && (refusedByTime || ++unfiltered > 1)) {
            if (countFilteredOut) {
                PRESCstReaderCollator_addToStatistic(q, TIME_FILTERED_COUNT, 1);
                PRESCstReaderCollator_addToStatistic(
                    q, TIME_FILTERED_SIZE, static_cast<uint64_t>(s->size < 0 ? 0 : s->size));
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
    if (owned || (ordering && PRESCstReaderCollator_lastUnstamped(e))) return 0;
    /* Under keep-last an entry alone above the history depth loses its
     * own first samples until it fits. */
    if (data && p.historyKind == HISTORY_KEEP_LAST) {
        const int32_t depth = p.historyDepth < 0 ? 0 : p.historyDepth;
        if (count > depth) count = depth;
    }
    return count;
}

}  // namespace

int32_t PRESCstReaderCollator_countSamplesToPassOn(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
    PRESCstReaderCollatorEntry *e, const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    int withData, int countFilteredOut, PRESCstReaderCollatorPassOnMarks *marks)
{
    return countPassedOn(q, w, e, receptionTimestamp, now, withData, countFilteredOut, marks, true);
}

void PRESCstReaderCollator_passOnMarksPast(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
    PRESCstReaderCollatorEntry *earlier, const PRESCstReaderCollatorEntry *e,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now, int withData,
    PRESCstReaderCollatorPassOnMarks *marks, PRESCstReaderCollatorPassOnOthers *others)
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
        PRESCstReaderCollator_countSamplesToPassOn(q, w, earlier, receptionTimestamp, now, withData,
                                                   0, marks);
    } else if (judged && sameInstance && (earlier->kind & KIND_DISPOSE_BIT) != 0) {
        moveMarksPastDispose(q, w, earlier, receptionTimestamp, now, withData, marks);
    } else if (judged && !sameInstance) {
        /* The strength an entry of another instance carries weighs its
         * writer's ownership of e's instance again. */
        admitStrength(q, marks, earlier, w);
    }
    const bool earlierDispose = !earlier->hasData && (earlier->kind & KIND_DISPOSE_BIT) != 0;
    if (judged && (earlier->hasData || earlierDispose) && !sameInstance &&
        p.destinationOrderScope != DESTINATION_SCOPE_INSTANCE &&
        (p.filterOldSamples || p.destinationOrderKind == DESTINATION_ORDER_SOURCE)) {
        /* Under topic scope an entry of another instance the committal
         * takes before e moves the topic's last source timestamp, a
         * dispose as data: it is judged on its own instance's marks as
         * that instance's entries before it leave them, with the topic's
         * and its writer's strength carried so far. */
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
        if (earlierDispose) {
            moveMarksPastDispose(q, w, earlier, receptionTimestamp, now, withData, other);
        } else {
            PRESCstReaderCollator_countSamplesToPassOn(q, w, earlier, receptionTimestamp, now,
                                                       withData, 0, other);
        }
        marks->topicLastSourceTimestamp = other->topicLastSourceTimestamp;
        marks->topicLastWriterGuid = other->topicLastWriterGuid;
    }
    /* Every entry has its writer admit the strength it carries. */
    if (w != nullptr) marks->writerStrength = earlier->strength;
}
