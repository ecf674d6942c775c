/* Making entries of the keyless reader queue readable: the acceptance step
 * (ownership, content and time-based filters, destination order, instance
 * revival, linking, history depth and lifespan) and the ownership rules.
 *
 * Every refusal returns the samples or the entry it refuses and lowers the
 * samples held by as many, so the counts stay exact. Only the virtual writer
 * limit and an index failure reach the reader's statuses; the filters count
 * in the statistics; the other refusals (samples a virtual writer already
 * committed among them) are silent. */
#include "presentation/PsReaderQueueImpl.h"

#include <cstring>

namespace {

constexpr int32_t OWNERSHIP_EXCLUSIVE = 1;
constexpr int32_t DESTINATION_ORDER_BY_SOURCE = 1;
constexpr int32_t HISTORY_KEEP_LAST = 0;
/* Statistics indexes: content-filtered samples, its change, octets, its
 * change; then the same for the time-based filter. */
constexpr int STAT_CONTENT_FILTERED = 3;
constexpr int STAT_TIME_FILTERED = 7;

PRESPsReaderQueueSample *sampleOf(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESPsReaderQueueSample *>(n);
}

void countFiltered(PRESPsReaderQueue *q, int base, const PRESPsReaderQueueSample *s)
{
    q->statistics->counter[base] += 1;
    q->statistics->counter[base + 1] += 1;
    q->statistics->counter[base + 2] += static_cast<uint64_t>(s->serializedDataLength);
    q->statistics->counter[base + 3] += static_cast<uint64_t>(s->serializedDataLength);
}

/* The steps of the acceptance that leave samples or the whole entry out,
 * as tests that change nothing: the acceptance takes them, and so does
 * the count of what it would pass on (countSamplesToPassOn). */

/* Whether a transient or persistent reader without direct communication
 * leaves out what rwq writes: it takes samples from the durable data
 * service only. */
bool fromDurableServiceOnly(const PRESPsReaderQueue *q,
                            const PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    return (q->property.durabilityKind == 2 || q->property.durabilityKind == 3) &&
           !q->property.directCommunication && rwq != nullptr &&
           rwq->serviceKind != PRES_SERVICE_KIND_DURABLE_DATA;
}

/* Whether the old-sample filter takes s out of e: stamped before the last
 * accepted source timestamp, or at it by another writer than the one that
 * stamped it (that writer writes equal times in order: its next sample of
 * that time is not an old one). */
bool isOldSample(const PRESPsReaderQueuePassOnState &st, const PRESPsReaderQueueEntry *e,
                 const PRESPsReaderQueueSample *s)
{
    if (!s->hasTimestamp) return false;
    const int order = JIXNtpTime_compare(s->sourceTimestamp, st.lastSourceTimestamp);
    if (order != 0) return order < 0;
    return !(e->writerGuidsKnown && !PRESPsReaderQueueGuid_isZero(e->writerGuid) &&
             MIGRtpsGuid_compare(&e->writerGuid, &st.lastWriterGuid) == 0);
}

/* Whether the time-based filter refuses every sample taken at
 * receptionTime: the queue accepted one within the minimum separation
 * before it. */
bool withinSeparation(const PRESPsReaderQueue *q, const PRESPsReaderQueuePassOnState &st,
                      const JIXNtpTime &receptionTime)
{
    const JIXNtpTime &separation = q->property.minimumSeparation;
    if (JIXNtpTime_isZeroOrNegative(separation) || !st.lastAcceptedTimeSet) return false;
    return JIXNtpTime_isInfinite(separation) || JIXNtpTime_isInfinite(st.lastAcceptedTime) ||
           JIXNtpTime_compare(receptionTime,
                              PRESPsReaderQueueTime_add(st.lastAcceptedTime, separation)) < 0;
}

/* Whether s is newer than the last source timestamp of st
 * (PRESPsReaderQueue_isSampleNewer). */
int isNewerThan(const PRESPsReaderQueuePassOnState &st, const PRESPsReaderQueueSample *s,
                const JIXNtpTime *receptionTimestamp, const JIXNtpTime *tolerance)
{
    const int c = JIXNtpTime_compare(s->sourceTimestamp, st.lastSourceTimestamp);
    if (c < 0) return 0;
    /* At an equal time a greater writer GUID wins; the writer that sent
     * the last sample stays in its own order (its history takes equal
     * times), so its next sample of that time is newer too. */
    if (c == 0 && s->entry != nullptr && s->entry->writerGuidsKnown &&
        MIGRtpsGuid_compare(&s->entry->writerGuid, &st.lastWriterGuid) < 0) {
        return 0;
    }
    if (JIXNtpTime_isInfinite(*tolerance)) return !JIXNtpTime_isZeroOrNegative(*receptionTimestamp);
    /* The sample may not be stamped more than the tolerance after its
     * reception. The bound's seconds are taken in 64 bits: a peer's stamp
     * may have any seconds, negative ones too. */
    const JIXNtpTime &stamp = s->sourceTimestamp;
    const int64_t boundSec =
        int64_t{stamp.sec} - tolerance->sec - (stamp.frac < tolerance->frac ? 1 : 0);
    const uint32_t boundFrac = stamp.frac - tolerance->frac;
    return receptionTimestamp->sec > boundSec ||
           (receptionTimestamp->sec == boundSec && receptionTimestamp->frac > boundFrac);
}

/* Whether destination order by source timestamp takes s out: it carries
 * no source timestamp newer than the last accepted one. */
bool notNewer(const PRESPsReaderQueue *q, const PRESPsReaderQueuePassOnState &st,
              const PRESPsReaderQueueSample *s, const JIXNtpTime *receptionTimestamp)
{
    return !(s->hasTimestamp &&
             isNewerThan(st, s, receptionTimestamp, &q->property.sourceTimestampTolerance));
}

/* The ownership rule (PRESPsReaderQueue_shouldStrengthOwn) against the
 * owner of st. */
bool shouldOwnAt(const PRESPsReaderQueuePassOnState &st, int32_t strength,
                 const MIGRtpsGuid *writerGuid)
{
    if (strength > st.ownerStrength) return true;
    if (strength < st.ownerStrength) return false;
    return PRESPsReaderQueueGuid_isZero(st.ownerGuid) ||
           MIGRtpsGuid_compare(writerGuid, &st.ownerGuid) <= 0;
}

/* Whether rwq, at strength, is the writer the ownership is weighed
 * again to (PRESPsReaderQueue_recalculateOwnership): active, and no other
 * active writer stronger, or as strong with a lower GUID. */
bool keepsOwnershipAt(const PRESPsReaderQueue *q, const PRESPsReaderQueueRemoteWriterQueue *rwq,
                      int32_t strength)
{
    if (!rwq->active) return false;
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(&q->remoteWriterList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const PRESPsReaderQueueRemoteWriterQueue *w =
            PRESPsReaderQueueRemoteWriterQueue_ofNode(const_cast<REDAInlineListNode *>(n));
        if (w == rwq || !w->active || w->ownershipExcluded) continue;
        if (w->strength > strength ||
            (w->strength == strength && MIGRtpsGuid_compare(&w->writerGuid, &rwq->writerGuid) < 0)) {
            return false;
        }
    }
    return true;
}

/* Whether exclusive ownership leaves e out, judged on the owner of st
 * without changing it: another writer owns the instance, e's writer at
 * the strength e carries should not take it, and it does not relay the
 * owner under virtual ownership. */
bool ownedByAnother(const PRESPsReaderQueue *q, const PRESPsReaderQueuePassOnState &st,
                    const PRESPsReaderQueueEntry *e)
{
    const PRESPsReaderQueueRemoteWriterQueue *rwq = e->remoteWriterQueue;
    if (q->property.ownershipKind != OWNERSHIP_EXCLUSIVE || rwq == nullptr) return false;
    if (!PRESPsReaderQueueGuid_isZero(st.ownerGuid) &&
        MIGRtpsGuid_compare(&rwq->writerGuid, &st.ownerGuid) == 0) {
        /* The owner weaker than it owns at, under a deadline: the
         * ownership is weighed again, as recalculateOwnership weighs it,
         * and the owner may lose it. */
        return q->deadlineEnabled && e->strength < st.ownerStrength &&
               !keepsOwnershipAt(q, rwq, e->strength);
    }
    return !PRESPsReaderQueueGuid_isZero(st.ownerGuid) &&
           !shouldOwnAt(st, e->strength, &rwq->writerGuid) &&
           !(q->property.virtualOwnership &&
             MIGRtpsGuid_compare(&e->virtualWriterGuid, &st.ownerVirtualGuid) == 0);
}

/* Moves the owner of st as the acceptance's ownership step moves the
 * queue's for e, which it weighs (PRESPsReaderQueue_addQueueEntryToPolled):
 * the owner's strength follows it, weighed again under a deadline when it
 * drops (recalculateOwnership, with e's writer at e's strength); another
 * writer that should own takes the instance. */
void moveOwner(const PRESPsReaderQueue *q, PRESPsReaderQueuePassOnState *st,
               const PRESPsReaderQueueEntry *e)
{
    const PRESPsReaderQueueRemoteWriterQueue *rwq = e->remoteWriterQueue;
    if (q->property.ownershipKind != OWNERSHIP_EXCLUSIVE || rwq == nullptr) return;
    if (!PRESPsReaderQueueGuid_isZero(st->ownerGuid) &&
        MIGRtpsGuid_compare(&rwq->writerGuid, &st->ownerGuid) == 0) {
        if (e->strength > st->ownerStrength || !q->deadlineEnabled) {
            st->ownerStrength = e->strength;
            return;
        }
        if (e->strength == st->ownerStrength) return;
        std::memset(&st->ownerGuid, 0, sizeof st->ownerGuid);
        std::memset(&st->ownerVirtualGuid, 0, sizeof st->ownerVirtualGuid);
        st->ownerStrength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&q->remoteWriterList);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            const PRESPsReaderQueueRemoteWriterQueue *w =
                PRESPsReaderQueueRemoteWriterQueue_ofNode(const_cast<REDAInlineListNode *>(n));
            const int32_t strength = w == rwq ? e->strength : w->strength;
            if (w->active && (w == rwq || !w->ownershipExcluded) &&
                shouldOwnAt(*st, strength, &w->writerGuid)) {
                st->ownerGuid = w->writerGuid;
                st->ownerVirtualGuid = w->virtualGuid;
                st->ownerStrength = strength;
            }
        }
        return;
    }
    if (shouldOwnAt(*st, e->strength, &rwq->writerGuid)) {
        st->ownerGuid = rwq->writerGuid;
        st->ownerVirtualGuid = rwq->virtualGuid;
        st->ownerStrength = e->strength;
    }
}

/* Unlinks one sample of an unlinked entry and frees it. */
void removeSample(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e, PRESPsReaderQueueSample *s)
{
    PRESPsReaderQueue_returnQueueSample(q, e, s);
    --q->samplesHeld;
}

/* Returns an unlinked entry whole. Returns: 0. */
int dropEntry(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e)
{
    q->samplesHeld -= e->sampleCount;
    PRESPsReaderQueue_returnQueueEntry(q, e);
    return 0;
}

/* Finds the virtual writer of entry e (the remote writer's own when e is
 * not relayed). Returns: it, or NULL (logged) with the lost and rejected
 * counts set for a virtual writer limit. */
PRESReaderQueueVirtualWriter *entryVirtualWriter(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e,
                                                 int32_t *lostCountOut, int32_t *lostReason,
                                                 int32_t *rejectedCountOut, int32_t *rejectedReason)
{
    PRESPsReaderQueueRemoteWriterQueue *rwq = e->remoteWriterQueue;
    if (rwq != nullptr && rwq->virtualWriter != nullptr &&
        MIGRtpsGuid_compare(&e->virtualWriterGuid, &rwq->virtualGuid) == 0) {
        return rwq->virtualWriter;
    }
    int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
    PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
        q->virtualWriterList, q->virtualReader, &reason, &e->virtualWriterGuid, 1);
    if (w != nullptr) return w;
    PRESPsReaderQueue_reportVirtualWriterRefusal(
        "PRESPsReaderQueue_addQueueEntryToPolled", e, reason, PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT,
        PRES_REJECTED_BY_VIRTUAL_WRITERS_LIMIT, "virtual writer", lostCountOut, lostReason,
        rejectedCountOut, rejectedReason);
    return nullptr;
}

/* Removes the samples of e its virtual writer w has already committed,
 * from the front up to the first new one; each raises the remote writer's
 * own virtual writer (own, may be NULL), when it is not w, to the sample's
 * SN, which under application acknowledgment a relayed entry also
 * acknowledges on own (its SNs never reach the application). */
/* The readable sample of q (not taken) with s's virtual writer and
 * virtual SN, or NULL. */
PRESPsReaderQueueSample *readableCopy(PRESPsReaderQueue *q, const PRESPsReaderQueueSample *s)
{
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            auto *c = reinterpret_cast<PRESPsReaderQueueSample *>(n);
            if (!c->taken && REDASequenceNumber_isEqual(c->virtualSn, s->virtualSn) &&
                MIGRtpsGuid_compare(&c->virtualWriterGuid, &s->virtualWriterGuid) == 0) {
                return c;
            }
        }
    }
    return nullptr;
}

void removeDeliveredSamples(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e,
                            PRESReaderQueueVirtualWriter *w, PRESReaderQueueVirtualWriter *own)
{
    const int acknowledgeOwn = own != nullptr && own != w && q->property.acknowledgmentKind != 0;
    const int recordOwn = own != nullptr && own != w && q->property.acknowledgmentKind == 0 &&
                          q->virtualReader != nullptr &&
                          PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader);
    PRESPsReaderQueueSample *s;
    while ((s = sampleOf(REDAInlineList_getFirst(&e->samples))) != nullptr &&
           PRESPsReaderQueue_isVirtualSampleDelivered(q, w, &s->virtualSn)) {
        /* The relay's copy is processed with the readable sample it repeats,
         * or, when that one came back already (or has no room), now. */
        if (recordOwn) {
            PRESPsReaderQueueSample *same = readableCopy(q, s);
            if (same == nullptr || same->persisted ||
                !PRESPsReaderQueue_addSampleSource(same, &own->durable.virtualGuid, &s->sn)) {
                PRESPsReaderQueue_recordProcessed(q, &own->durable.virtualGuid, &s->sn,
                                                  "PRESPsReaderQueue_addQueueEntryToPolled");
            }
        }
        /* The writer's own SNs count for its own virtual writer only when
         * that is not the entry's: a writer under another one's virtual GUID
         * numbers its samples apart from the virtual SNs. */
        if (own != nullptr && own != w) {
            PRESPsReaderQueue_passOwnNumbers(q, own, acknowledgeOwn, &s->sn,
                                             "PRESPsReaderQueue_addQueueEntryToPolled",
                                             "automatically acknowledge duplicate sample");
        }
        removeSample(q, e, s);
    }
}

}  // namespace

void PRESPsReaderQueue_initializePassOnState(const PRESPsReaderQueue *q,
                                             PRESPsReaderQueuePassOnState *st)
{
    st->ownerGuid = q->ownerGuid;
    st->ownerVirtualGuid = q->ownerVirtualGuid;
    st->ownerStrength = q->ownerStrength;
    st->lastSourceTimestamp = q->lastSourceTimestamp;
    st->lastWriterGuid = q->lastWriterGuid;
    st->lastAcceptedTime = q->lastAcceptedTime;
    st->lastAcceptedTimeSet = q->lastAcceptedTimeSet;
}

int32_t PRESPsReaderQueue_countSamplesToPassOn(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e,
                                               const JIXNtpTime *receptionTimestamp,
                                               const JIXNtpTime *receptionTime, int withData,
                                               int countFilteredOut,
                                               PRESPsReaderQueuePassOnState *state)
{
    PRESPsReaderQueueRemoteWriterQueue *rwq = e->remoteWriterQueue;
    /* Never for this queue, whole, before any step: an answer to another
     * topic query, samples of a writer other than the durable data service
     * where the reader takes them from it only. */
    if (e->qos.foreignTopicQuery || fromDurableServiceOnly(q, rwq)) return 0;
    PRESPsReaderQueuePassOnState queueMarks;
    if (state == nullptr) {
        PRESPsReaderQueue_initializePassOnState(q, &queueMarks);
        state = &queueMarks;
    }
    const PRESPsReaderQueuePassOnState &st = *state;
    /* The virtual writer whose delivered copies the acceptance removes (an
     * injected sample has none); none is made. */
    const PRESPsReaderQueueSample *newest = sampleOf(REDAInlineList_getLast(&e->samples));
    const bool injected = rwq == nullptr && newest != nullptr && newest->virtualSn.high == 0 &&
                          newest->virtualSn.low == 0;
    PRESReaderQueueVirtualWriter *w = nullptr;
    if (q->virtualWriterList != nullptr && !injected) {
        w = rwq != nullptr && rwq->virtualWriter != nullptr &&
                    MIGRtpsGuid_compare(&e->virtualWriterGuid, &rwq->virtualGuid) == 0
                ? rwq->virtualWriter
                : PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList,
                                                                     &e->virtualWriterGuid);
    }
    const PRESContentFilterPolicy *policy = q->contentFilterPolicy;
    const bool filtering = policy != nullptr && policy->doFilter;
    const bool timeFilter =
        receptionTime != nullptr && !JIXNtpTime_isZeroOrNegative(q->property.minimumSeparation);
    const bool refusedByTime = timeFilter && withinSeparation(q, st, *receptionTime);
    /* The acceptance's steps in its order; the leading ones remove from
     * the front only. The ownership is weighed once they leave a sample,
     * and moves whatever the later steps leave. */
    bool delivering = w != nullptr;
    bool oldLeading = q->property.filterOldSamples != 0;
    bool ownershipWeighed = false;
    bool owned = false;
    bool firstLeft = true;
    bool ordering = receptionTimestamp != nullptr &&
                    q->property.destinationOrderKind == DESTINATION_ORDER_BY_SOURCE;
    const PRESPsReaderQueueSample *lastPassed = nullptr;
    int32_t unfiltered = 0;
    int32_t count = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESPsReaderQueueSample *s = sampleOf(n);
        if (delivering && PRESPsReaderQueue_isVirtualSampleDelivered(q, w, &s->virtualSn)) continue;
        delivering = false;
        if (oldLeading && isOldSample(st, e, s)) continue;
        oldLeading = false;
        if (!ownershipWeighed) {
            /* A writer that does not own the instance passes nothing on;
             * nor does an entry directed at another reader. */
            ownershipWeighed = true;
            owned = ownedByAnother(q, st, e);
            if (owned || !e->qos.directedWriteMatch) break;
        }
        /* The first sample left goes when it has no data (a dispose or an
         * unregister); without its data a sample is not told apart. */
        const bool first = firstLeft;
        firstLeft = false;
        if (first && withData && !s->ownsData) continue;
        /* A verdict known already, or one evaluated now on the data and
         * kept for the acceptance; without data none is evaluated. */
        if (filtering &&
            (s->contentFilterResult != PRES_FILTER_RESULT_NOT_EVALUATED ||
             (withData && s->ownsData && s->data != nullptr)) &&
            PRESPsReaderQueue_sampleFilterVerdict(q, s) == PRES_FILTER_RESULT_FAIL) {
            if (countFilteredOut) countFiltered(q, STAT_CONTENT_FILTERED, s);
            continue;
        }
        /* The time-based filter keeps an entry's first sample only, or
         * none within the separation. */
        if (timeFilter && (refusedByTime || ++unfiltered > 1)) {
            if (countFilteredOut) countFiltered(q, STAT_TIME_FILTERED, s);
            continue;
        }
        if (ordering && notNewer(q, st, s, receptionTimestamp)) continue;
        ordering = false;
        lastPassed = s;
        ++count;
    }
    /* The marks move as the acceptance moves the queue's: the owner once
     * weighed (also for an entry then left out), the filters' marks once
     * the entry is in. */
    if (state != &queueMarks) {
        if (ownershipWeighed) moveOwner(q, state, e);
        if (count > 0) {
            if (receptionTime != nullptr) {
                state->lastAcceptedTime = *receptionTime;
                state->lastAcceptedTimeSet = 1;
            }
            if (lastPassed->hasTimestamp) {
                state->lastSourceTimestamp = lastPassed->sourceTimestamp;
                state->lastWriterGuid = e->writerGuid;
            }
        }
    }
    if (owned || !e->qos.directedWriteMatch) return 0;
    /* Under keep-last the history depth gives up the oldest samples once
     * the entry is in: of its own, no more than the depth stay. */
    if (q->property.historyKind == HISTORY_KEEP_LAST) {
        const int32_t depth = q->property.historyDepth < 1 ? 1 : q->property.historyDepth;
        if (count > depth) count = depth;
    }
    return count;
}

int PRESPsReaderQueue_shouldBeOwner(const PRESPsReaderQueue *q,
                                    const PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    return PRESPsReaderQueue_shouldStrengthOwn(q, rwq->strength, &rwq->writerGuid);
}

int PRESPsReaderQueue_shouldStrengthOwn(const PRESPsReaderQueue *q, int32_t strength,
                                        const MIGRtpsGuid *writerGuid)
{
    if (strength > q->ownerStrength) return 1;
    if (strength < q->ownerStrength) return 0;
    return PRESPsReaderQueueGuid_isZero(q->ownerGuid) ||
           MIGRtpsGuid_compare(writerGuid, &q->ownerGuid) <= 0;
}

void PRESPsReaderQueue_recalculateOwnership(PRESPsReaderQueue *q, int excludeOwner)
{
    MIGRtpsGuid excluded = {0, 0, 0, 0};
    const int exclude = excludeOwner && !PRESPsReaderQueueGuid_isZero(q->ownerGuid);
    if (exclude) excluded = q->ownerGuid;
    std::memset(&q->ownerGuid, 0, sizeof q->ownerGuid);
    std::memset(&q->ownerVirtualGuid, 0, sizeof q->ownerVirtualGuid);
    q->ownerStrength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&q->remoteWriterList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESPsReaderQueueRemoteWriterQueue *w = PRESPsReaderQueueRemoteWriterQueue_ofNode(n);
        if (exclude && MIGRtpsGuid_compare(&w->writerGuid, &excluded) == 0) {
            w->ownershipExcluded = 1;
            continue;
        }
        if (w->active && !w->ownershipExcluded && PRESPsReaderQueue_shouldBeOwner(q, w)) {
            q->ownerGuid = w->writerGuid;
            q->ownerVirtualGuid = w->virtualGuid;
            q->ownerStrength = w->strength;
        }
    }
}

int PRESPsReaderQueue_isSampleNewer(const PRESPsReaderQueue *q, const PRESPsReaderQueueSample *s,
                                    const JIXNtpTime *receptionTimestamp,
                                    const JIXNtpTime *tolerance)
{
    PRESPsReaderQueuePassOnState marks;
    PRESPsReaderQueue_initializePassOnState(q, &marks);
    return isNewerThan(marks, s, receptionTimestamp, tolerance);
}

int32_t PRESPsReaderQueue_sampleFilterVerdict(const PRESPsReaderQueue *q,
                                              PRESPsReaderQueueSample *s)
{
    const PRESContentFilterPolicy *p = q->contentFilterPolicy;
    const uint32_t kind = q->typePlugin->kindAndVersion.kind;
    const int serialized = kind == PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA || kind == 0x4A415641 ||
                           q->filterOnSerializedOnly;
    if (!(serialized && p->evaluateOnSerialized != nullptr) &&
        s->contentFilterResult == PRES_FILTER_RESULT_NOT_EVALUATED && p->evaluate != nullptr) {
        PRESFilterSampleInfo info;
        PRESFilterSampleInfo_initialize(&info, &s->relatedWriterGuid, &s->relatedSn,
                                        &s->relatedSourceGuid, &s->relatedReaderGuid, 0);
        s->contentFilterResult = p->evaluate(p->owner, p->filterObject, p->handle, s->data, &info)
                                     ? PRES_FILTER_RESULT_PASS
                                     : PRES_FILTER_RESULT_FAIL;
    }
    return s->contentFilterResult;
}

void PRESPsReaderQueue_reportVirtualWriterRefusal(const char *context, const PRESPsReaderQueueEntry *e,
                                                  int32_t failReason, int32_t lostWhy,
                                                  int32_t rejectedWhy, const char *what,
                                                  int32_t *lostCount, int32_t *lostReason,
                                                  int32_t *rejectedCount, int32_t *rejectedReason)
{
    const int limit = failReason == PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES;
    if (limit) {
        if (lostCount != nullptr) *lostCount += e->sampleCount;
        if (lostReason != nullptr) *lostReason = lostWhy;
        if (rejectedCount != nullptr) *rejectedCount += e->sampleCount;
        if (rejectedReason != nullptr) *rejectedReason = rejectedWhy;
    }
    PRESPsReaderQueue_log(limit ? JIX_LOG_BIT_WARN : JIX_LOG_BIT_EXCEPTION, context,
                          &JIX_LOG_ASSERT_FAILURE_s, what);
}

int PRESPsReaderQueue_addQueueEntryToPolled(
    PRESPsReaderQueue *q, int32_t *lostCountOut, int32_t *lostReason, int32_t *rejectedCountOut,
    int32_t *rejectedReason, PRESPsReaderQueueEntry *e, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *receptionTime, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcs)
{
    if (lostCountOut != nullptr) *lostCountOut = 0;
    if (rejectedCountOut != nullptr) *rejectedCountOut = 0;
    /* The entry's virtual writer and the remote writer's own, with the last
     * sample's virtual and writer SNs as the step starts: what the virtual
     * writers have committed once the entry is accepted or dropped. */
    PRESReaderQueueVirtualWriter *entryWriter = nullptr;
    PRESReaderQueueVirtualWriter *ownWriter =
        e->remoteWriterQueue != nullptr ? e->remoteWriterQueue->virtualWriter : nullptr;
    REDASequenceNumber lastVirtualSn = {0, 0}, lastSn = {0, 0};
    /* The marks the steps leave samples out by; none moves before the
     * entry is linked (the owner, which does, is weighed on the queue). */
    PRESPsReaderQueuePassOnState marks;
    PRESPsReaderQueue_initializePassOnState(q, &marks);
    const int result = [&]() -> int {
        PRESPsReaderQueueRemoteWriterQueue *rwq = e->remoteWriterQueue;
        if (e->qos.foreignTopicQuery) return dropEntry(q, e);
        if (fromDurableServiceOnly(q, rwq)) return dropEntry(q, e);
        /* A sample injected locally (PRESPsReaderQueue_addSample) comes from
         * no remote writer and carries no sequence number: no virtual
         * writer counts it, and its number 0 is not "already delivered". */
        const PRESPsReaderQueueSample *newest = sampleOf(REDAInlineList_getLast(&e->samples));
        const bool injected = rwq == nullptr && newest != nullptr && newest->virtualSn.high == 0 &&
                              newest->virtualSn.low == 0;
        if (q->virtualWriterList != nullptr && !injected) {
            const PRESPsReaderQueueSample *last = newest;
            if (last == nullptr) return dropEntry(q, e);
            lastVirtualSn = last->virtualSn;
            lastSn = last->sn;
            entryWriter = entryVirtualWriter(q, e, lostCountOut, lostReason, rejectedCountOut,
                                             rejectedReason);
            if (entryWriter == nullptr) return dropEntry(q, e);
            if (rwq != nullptr && ownWriter != nullptr && entryWriter != ownWriter) {
                rwq->relaysCopies = 1;
            }
            /* A relayed entry's writer carries that virtual writer's
             * APP_ACKs too (a failure is logged, the entry goes on). */
            if (q->property.acknowledgmentKind != 0 && rwq != nullptr && entryWriter != ownWriter) {
                PRESPsReaderQueue_assertPhysicalWriters(q, rwq, entryWriter);
            }
            removeDeliveredSamples(q, e, entryWriter, ownWriter);
            if (e->sampleCount == 0) return dropEntry(q, e);
        }
        if (q->property.filterOldSamples) {
            PRESPsReaderQueueSample *s;
            while ((s = sampleOf(REDAInlineList_getFirst(&e->samples))) != nullptr &&
                   isOldSample(marks, e, s)) {
                removeSample(q, e, s);
            }
            if (e->sampleCount == 0) return dropEntry(q, e);
        }
        if (q->property.ownershipKind == OWNERSHIP_EXCLUSIVE && rwq != nullptr) {
            rwq->strength = e->strength;
            rwq->ownershipExcluded = 0;
            if (MIGRtpsGuid_compare(&rwq->writerGuid, &q->ownerGuid) == 0 &&
                !PRESPsReaderQueueGuid_isZero(q->ownerGuid)) {
                if (e->strength > q->ownerStrength || !q->deadlineEnabled) {
                    q->ownerStrength = e->strength;
                } else if (e->strength < q->ownerStrength) {
                    PRESPsReaderQueue_recalculateOwnership(q, 0);
                    if (MIGRtpsGuid_compare(&rwq->writerGuid, &q->ownerGuid) != 0) {
                        return dropEntry(q, e);
                    }
                }
            } else if (PRESPsReaderQueue_shouldBeOwner(q, rwq)) {
                q->ownerGuid = rwq->writerGuid;
                q->ownerVirtualGuid = rwq->virtualGuid;
                q->ownerStrength = rwq->strength;
            } else if (!(q->property.virtualOwnership &&
                         MIGRtpsGuid_compare(&e->virtualWriterGuid, &q->ownerVirtualGuid) == 0)) {
                return dropEntry(q, e);
            }
        }
        {
            PRESPsReaderQueueSample *first = sampleOf(REDAInlineList_getFirst(&e->samples));
            if (first != nullptr && !first->ownsData) removeSample(q, e, first);
            if (e->sampleCount == 0) return dropEntry(q, e);
        }
        if (!e->qos.directedWriteMatch) return dropEntry(q, e);
        const PRESContentFilterPolicy *p = q->contentFilterPolicy;
        if (p != nullptr && p->doFilter) {
            REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
            while (n != nullptr) {
                PRESPsReaderQueueSample *s = sampleOf(n);
                n = REDAInlineListNode_getNext(n);
                if (PRESPsReaderQueue_sampleFilterVerdict(q, s) == PRES_FILTER_RESULT_FAIL) {
                    countFiltered(q, STAT_CONTENT_FILTERED, s);
                    removeSample(q, e, s);
                }
            }
            if (e->sampleCount == 0) return dropEntry(q, e);
        }
        const JIXNtpTime &separation = q->property.minimumSeparation;
        if (!JIXNtpTime_isZeroOrNegative(separation)) {
            if (withinSeparation(q, marks, *receptionTime)) {
                for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                     n = REDAInlineListNode_getNext(n)) {
                    countFiltered(q, STAT_TIME_FILTERED, sampleOf(n));
                }
                return dropEntry(q, e);
            }
            REDAInlineListNode *first = REDAInlineList_getFirst(&e->samples);
            while (first != nullptr && REDAInlineListNode_getNext(first) != nullptr) {
                PRESPsReaderQueueSample *s = sampleOf(REDAInlineListNode_getNext(first));
                countFiltered(q, STAT_TIME_FILTERED, s);
                removeSample(q, e, s);
            }
        }
        if (q->property.destinationOrderKind == DESTINATION_ORDER_BY_SOURCE) {
            PRESPsReaderQueueSample *s;
            while ((s = sampleOf(REDAInlineList_getFirst(&e->samples))) != nullptr &&
                   notNewer(q, marks, s, receptionTimestamp)) {
                removeSample(q, e, s);
            }
            if (e->sampleCount == 0) return dropEntry(q, e);
        }
        int revived = 0;
        if (q->instanceState != PRES_INSTANCE_STATE_ALIVE) {
            PRESPsReaderQueue_withdrawNotice(q, qcs);
            if (q->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) ++q->noWritersGeneration;
            if (q->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) ++q->disposedGeneration;
            q->viewState = PRES_VIEW_STATE_NEW;
            q->instanceState = PRES_INSTANCE_STATE_ALIVE;
            q->instanceStateTime = *receptionTime;
            PRESPsReaderQueue_flagQuerySlotsOfStateChange(q, qcs);
            revived = 1;
        }
        /* Indexes, with the reception number linking gives the entry (a
         * queue without indexes has none to add it to). */
        e->receptionSn = q->nextReceptionSn;
        if (q->indexCount != 0 && !PRESPsReaderQueue_addEntryToIndexManager(q, e)) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_addQueueEntryToPolled",
                                  &JIX_LOG_ADD_FAILURE_s, "indexed entry");
            if (lostCountOut != nullptr) *lostCountOut = e->sampleCount;
            if (lostReason != nullptr) *lostReason = PRES_LOST_BY_INDEX_MANAGER;
            /* The instance stays alive without the entry: the index
             * conditions follow it as they do when the entry is linked. */
            if (revived) PRESPsReaderQueue_updateInstanceStateInIndexManager(q);
            return dropEntry(q, e);
        }
        /* Linking. */
        e->disposedGeneration = q->disposedGeneration;
        e->noWritersGeneration = q->noWritersGeneration;
        REDAInlineList_addNodeToBackEA(&q->entryList, &e->node);
        e->replaced = 0;
        q->polledCount += e->sampleCount;
        if (q->firstUnread == nullptr) q->firstUnread = e;
        q->lastAcceptedTime = *receptionTime;
        q->lastAcceptedTimeSet = 1;
        q->deadlineBase = *receptionTime;
        const PRESPsReaderQueueSample *last = sampleOf(REDAInlineList_getLast(&e->samples));
        /* The last time and its writer go together: the writer breaks
         * ties at that time, and an untimed sample changes neither. */
        if (last != nullptr && last->hasTimestamp) {
            q->lastSourceTimestamp = last->sourceTimestamp;
            q->lastWriterGuid = e->writerGuid;
        }
        /* Only a queue with a virtual reader keeps durable state. */
        if (q->virtualReader != nullptr) PRESPsReaderQueue_persistImplicitInstance(q);
        e->receptionTime = *receptionTime;
        e->receptionTimestamp = *receptionTimestamp;
        e->receptionSn = q->nextReceptionSn++;
        if (e->sampleCount > 0) ++q->notReadEntryCount;
        /* Under acknowledgment what is freed unread is acknowledged. */
        e->autoAcknowledge = q->property.acknowledgmentKind != 0 && q->virtualWriterList != nullptr &&
                             entryWriter != nullptr;
        PRESPsReaderQueue_addEntryToGroupSampleList(q, e);
        /* Query-condition filters. A membership node that cannot be had
         * leaves the entry readable (it is linked) with the slots joined so
         * far: logged, and the entry counts as accepted. With no slot in
         * use a sample that joined none while stored has nothing to judge
         * or to take back. */
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            PRESPsReaderQueueSample *s = sampleOf(n);
            if (q->queryConditionSlotsInUse == 0 && s->queryFilterMembership == 0) continue;
            if (!PRESPsReaderQueue_filterNewSample(q, s, qcs)) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_addQueueEntryToPolled",
                                      &JIX_LOG_ADD_FAILURE_s, "sample to query filter queue");
                break;
            }
        }
        /* Lifespan. */
        if (rwq == nullptr || JIXNtpTime_isInfinite(rwq->lifespan)) {
            e->lifespan = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
            e->expirationTime = e->lifespan;
        } else {
            e->lifespan = rwq->lifespan;
            e->expirationTime = PRESPsReaderQueueTime_add(*receptionTime, e->lifespan);
        }
        /* History depth. */
        if (q->property.historyKind == HISTORY_KEEP_LAST) {
            const int32_t depth = q->property.historyDepth < 1 ? 1 : q->property.historyDepth;
            while (q->polledCount > depth && PRESPsReaderQueue_giveUpOldestSample(q, qcs)) {
            }
        }
        if (revived) {
            PRESPsReaderQueue_updateInstanceStateInIndexManager(q);
            PRESPsReaderQueue_pruneAndUpdate(q, receptionTime, 0, 1, nullptr,
                                             PRES_PRUNE_REASON_ALIVE, nullptr, 0, nullptr, qcs);
        }
        return 1;
    }();
    if (entryWriter != nullptr) {
        PRESPsReaderQueue_updateLastCommitedSn(q, result ? e : nullptr, entryWriter, &lastVirtualSn,
                                               ownWriter, &lastSn);
    }
    if (rcs != nullptr) *rcs = PRESPsReaderQueue_computeReadConditionState(q);
    return result;
}
