/* The keyless queue's application acknowledgment: the virtual writer
 * list's acknowledgment operations bound to the queue's settings, the
 * counting toward APP_ACKs, the APP_ACK record of a remote writer queue, and
 * the automatic acknowledgment of what a commit skips.
 *
 * Design notes.
 * 1. Counting: per remote writer queue, appAckCount grows by each
 *    acknowledgment's number of SNs (32-bit wrap-around), or becomes the
 *    period when one acknowledgment alone exceeds it; reaching the period
 *    (compared as signed) queues the remote writer queue in the acked
 *    writer list, restarts its count and makes the virtual writer wait.
 *    The period -1 (0xFFFFFFFF unsigned) is reached only by the count of a
 *    new physical writer (0xFFFFFFFF): acknowledgments then count nothing.
 * 2. Only physical writers of this queue kind count, so a list shared with
 *    keyed queues counts each remote writer queue once; unordered remote
 *    writer queues (best effort) take no part.
 * 3. Handing out: the reader service sends the record after the queue's
 *    area was left, so the record is copied (wire form, responses too)
 *    into the queue's snapshot buffer, allocated with the queue, and the
 *    service gets a view of that copy: confirmations, acknowledgments and
 *    removals on other threads cannot touch what the send walks.
 * 4. Under ordered acknowledgment an acknowledgment of one sample or of an
 *    interval that reaches held skipped numbers moves them into the
 *    acknowledged run; they count with the application's own numbers, as
 *    acknowledging all read and promoting pending ones count what moved. */
#include "presentation/PsReaderQueueImpl.h"

#include <cstring>

namespace {

constexpr const char *COUNT_CONTEXT = "PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter";
constexpr const char *ALL_CONTEXT = "PRESPsReaderQueue_acknowledgeAllReadSamples";
constexpr const char *SAMPLES_CONTEXT = "PRESPsReaderQueue_acknowledgeVirtualSamples";
constexpr const char *SAMPLE_CONTEXT = "PRESPsReaderQueue_acknowledgeVirtualSample";
constexpr const char *COMMIT_CONTEXT = "PRESPsReaderQueue_updateLastCommitedSn";

constexpr uint32_t PERIOD_NONE = 0xFFFFFFFFu;

uint32_t periodOf(const PRESPsReaderQueue *q)
{
    return static_cast<uint32_t>(q->property.samplesPerAppAck);
}

/* The response data and expiration an acknowledgment keeps: both NULL
 * unless the queue keeps responses. */
struct Response {
    const REDABuffer *data = nullptr;
    const JIXNtpTime *expiration = nullptr;
    JIXNtpTime until{};

    Response(PRESPsReaderQueue *q, const REDABuffer *responseData)
    {
        if (q->property.maxAppAckResponseLength <= 0) return;
        data = responseData;
        JIXNtpTime now{};
        if (q->clock != nullptr && q->clock->getTime(q->clock, &now)) {
            until = PRESPsReaderQueueTime_add(now, q->property.minAppAckResponseKeepDuration);
        } else {
            until = REDA_SEQUENCE_NUMBER_INTERVAL_NEVER;
        }
        expiration = &until;
    }
};

PRESReaderQueueVirtualWriter *findWriter(PRESPsReaderQueue *q, PRESReaderQueueVirtualWriter *w,
                                         const MIGRtpsGuid *virtualGuid, const char *context)
{
    if (w == nullptr && q->virtualWriterList != nullptr && virtualGuid != nullptr) {
        w = PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList, virtualGuid);
    }
    if (w == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_GET_FAILURE_s,
                              "virtual writer for guid");
    }
    return w;
}

/* Counts the lastAckedSampleCount of every virtual writer of out (emptied). */
void countAcknowledged(PRESPsReaderQueue *q, REDAInlineList *out)
{
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(out)) != nullptr) {
        REDAInlineList_removeNodeEA(out, n);
        PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterLink_getVirtualWriter(n);
        if (periodOf(q) != PERIOD_NONE) {
            PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(q, w, w->lastAckedSampleCount);
        }
    }
}

int ackOn(const PRESPsReaderQueue *q)
{
    return q->property.acknowledgmentKind != 0 && q->virtualWriterList != nullptr;
}

constexpr const char *STATE_CONTEXT = "PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState";

/* Tells owner's listener that an APP_ACK is due. */
void notifySend(PRESPsReaderQueue *owner)
{
    if (owner->hasListener && owner->listener.onSendAppAck != nullptr &&
        !owner->listener.onSendAppAck(&owner->listener, owner->listenerContext)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, COUNT_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "sent AppAck message");
    }
}

}  // namespace

void PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(PRESPsReaderQueue *q,
                                                                 PRESReaderQueueVirtualWriter *w,
                                                                 uint32_t n)
{
    const uint32_t period = periodOf(q);
    int queued = 0;
    for (REDASkiplistNode *sn = REDASkiplist_getFirstNode(&w->physicalWriters); sn != nullptr;
         sn = REDASkiplistNode_getNext(sn)) {
        PRESReaderQueuePhysicalWriter *pw = static_cast<PRESReaderQueuePhysicalWriter *>(sn->userData);
        if (pw->keyedQueue != PRES_READER_QUEUE_KIND_KEYLESS) continue;
        for (REDAInlineListNode *qn = REDAInlineList_getFirst(&pw->remoteWriterQueues); qn != nullptr;
             qn = REDAInlineListNode_getNext(qn)) {
            /* The keyless queue links only the creating queue's node. */
            if (qn != &pw->firstQueueNode || pw->firstQueue == nullptr) continue;
            PRESPsReaderQueueRemoteWriterQueue *rwq =
                static_cast<PRESPsReaderQueueRemoteWriterQueue *>(pw->firstQueue);
            if (rwq->unordered) continue;
            if (period < n) {
                rwq->appAckCount = period;
            } else {
                rwq->appAckCount += n;
            }
            if (static_cast<int32_t>(rwq->appAckCount) >= static_cast<int32_t>(period)) {
                w->waitingForAppAckConf = 1;
                rwq->appAckCount = 0;
                PRESPsReaderQueue *owner = rwq->readerQueue != nullptr ? rwq->readerQueue : q;
                if (rwq->ackedNode.inlineList == nullptr) {
                    REDAInlineList_addNodeToBackEA(&owner->ackedRemoteWriterList, &rwq->ackedNode);
                }
                /* A queue sharing the list: its own send event carries it
                 * (this queue's walks its own list and finds nothing). */
                if (owner != q) {
                    notifySend(owner);
                } else {
                    queued = 1;
                }
            }
        }
    }
    if (queued) notifySend(q);
}

int PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(PRESPsReaderQueueRemoteWriterQueue *rwq,
                                                               MIGRtpsAppAck *out)
{
    PRESPsReaderQueue *q = rwq->readerQueue;
    int left = 0;
    if (q == nullptr) {
        PRESReaderQueueAppAck_snapshot(nullptr, &rwq->appAck, nullptr, 0, out, &left);
        return 1;
    }
    PRESReaderQueueAppAck_snapshot(q->virtualWriterList, &rwq->appAck, q->appAckSnapshot,
                                   q->appAckSnapshotSize, out, &left);
    if (left) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, STATE_CONTEXT,
                              &PRES_PS_READER_QUEUE_LOG_EXCEED_MAX_s, "APP_ACK octets");
    }
    return 1;
}

PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_removeFirstAckedRemoteWriterQueue(
    PRESPsReaderQueue *q)
{
    REDAInlineListNode *n = REDAInlineList_getFirst(&q->ackedRemoteWriterList);
    if (n == nullptr) return nullptr;
    REDAInlineList_removeNodeEA(&q->ackedRemoteWriterList, n);
    return reinterpret_cast<PRESPsReaderQueueRemoteWriterQueue *>(
        reinterpret_cast<char *>(n) - offsetof(PRESPsReaderQueueRemoteWriterQueue, ackedNode));
}

int PRESPsReaderQueue_acknowledgeAllReadSamples(PRESPsReaderQueue *q, const REDABuffer *responseData)
{
    if (!ackOn(q)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, ALL_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "acknowledge all read samples");
        return 0;
    }
    const Response response(q, responseData);
    REDAInlineList out;
    REDAInlineList_init(&out);
    if (!PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
            q->virtualWriterList, &out, q->virtualReader, response.data, response.expiration)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, ALL_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "acknowledge all read samples");
        /* What the walk merged before it stopped stays acknowledged: its
         * writers' APP_ACKs are due all the same. */
        countAcknowledged(q, &out);
        return 0;
    }
    countAcknowledged(q, &out);
    return 1;
}

int PRESPsReaderQueue_acknowledgeVirtualSamples(PRESPsReaderQueue *q, PRESReaderQueueVirtualWriter *w,
                                                const MIGRtpsGuid *virtualGuid,
                                                const REDASequenceNumber *first,
                                                const REDASequenceNumber *last,
                                                const REDABuffer *responseData)
{
    w = findWriter(q, w, virtualGuid, SAMPLES_CONTEXT);
    if (w == nullptr) return 0;
    const Response response(q, responseData);
    int changed = 0;
    const uint64_t skippedBefore = PRESReaderQueueVirtualWriter_getSkippedSampleCount(w);
    if (!PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(w, &changed, q->virtualReader, first,
                                                                last, response.data,
                                                                response.expiration)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, SAMPLES_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "acknowledge virtual samples on virtual writer");
        return 0;
    }
    if (changed && periodOf(q) != PERIOD_NONE) {
        PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(
            q, w,
            PRESReaderQueueVirtualWriter_countWithSkippedMoved(
                PRESReaderQueueSequenceNumber_countInterval(first, last), skippedBefore, w));
    }
    return 1;
}

int PRESPsReaderQueue_acknowledgeVirtualSample(PRESPsReaderQueue *q, int *changedOut,
                                               PRESReaderQueueVirtualWriter *w,
                                               const MIGRtpsGuid *virtualGuid,
                                               const REDASequenceNumber *sn,
                                               const REDABuffer *responseData, int persistNow)
{
    if (changedOut != nullptr) *changedOut = 0;
    w = findWriter(q, w, virtualGuid, SAMPLE_CONTEXT);
    if (w == nullptr) return 0;
    const Response response(q, responseData);
    int changed = 0;
    const uint64_t skippedBefore = PRESReaderQueueVirtualWriter_getSkippedSampleCount(w);
    if (!PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(w, q->virtualReader, &changed, sn,
                                                               response.data, response.expiration,
                                                               persistNow)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "acknowledge virtual sample on virtual writer");
        return 0;
    }
    if (changedOut != nullptr) *changedOut = changed;
    if (changed && periodOf(q) != PERIOD_NONE) {
        PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(
            q, w, PRESReaderQueueVirtualWriter_countWithSkippedMoved(1, skippedBefore, w));
    }
    PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(w, sn);
    return 1;
}

int PRESPsReaderQueue_confirmAcknowledgement(PRESPsReaderQueue *q, const MIGRtpsGuid *writerGuid,
                                             MIGRtpsAppAck *conf, const JIXNtpTime *now)
{
    if (!ackOn(q)) return 0;
    REDAInlineList out;
    REDAInlineList_init(&out);
    const int result = PRESReaderQueueVirtualWriterList_confirmAcknowledgement(
        q->virtualWriterList, &out, q->virtualReader, writerGuid, conf, now);
    /* A walk stopped at an entry it cannot apply keeps what the entries
     * before promoted: their writers' APP_ACKs are due all the same. */
    countAcknowledged(q, &out);
    return result;
}

void PRESPsReaderQueue_passOwnNumbers(PRESPsReaderQueue *q, PRESReaderQueueVirtualWriter *w,
                                      int acknowledge, const REDASequenceNumber *sn,
                                      const char *context, const char *what)
{
    PRESReaderQueueVirtualWriter_raiseQueueCommittedSn(w, q->virtualReader, sn);
    REDASequenceNumber &mark = w->durable.lastCommittedSn;
    if (!REDASequenceNumber_isBefore(mark, *sn)) return;
    struct Skipped {
        PRESPsReaderQueue *q;
        PRESReaderQueueVirtualWriter *w;
        const char *context;
        const char *what;
    } skipped{q, w, context, what};
    const auto acknowledgeRun = [](const REDASequenceNumber *first, const REDASequenceNumber *last,
                                   void *param) {
        const auto *s = static_cast<const Skipped *>(param);
        if (!PRESPsReaderQueue_acknowledgeVirtualSamples(s->q, s->w, nullptr, first, last,
                                                         nullptr)) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, s->context, &JIX_LOG_ANY_FAILURE_s,
                                  s->what);
        }
    };
    PRESReaderQueueVirtualWriter_passWaitingSamples(w, sn, acknowledge ? +acknowledgeRun : nullptr,
                                                    &skipped);
    mark = *sn;
}

void PRESPsReaderQueue_updateLastCommitedSn(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *entry,
                                            PRESReaderQueueVirtualWriter *virtualWriter,
                                            const REDASequenceNumber *newSn,
                                            PRESReaderQueueVirtualWriter *otherVirtualWriter,
                                            const REDASequenceNumber *otherSn)
{
    const int ack = ackOn(q);
    REDASequenceNumber &committed = virtualWriter->durable.lastCommittedSn;
    if (ack) {
        REDASequenceNumber cur = committed;
        const auto acknowledge = [&](PRESReaderQueueVirtualWriter *w, REDASequenceNumber first,
                                     REDASequenceNumber last, const char *what) {
            if (!PRESPsReaderQueue_acknowledgeVirtualSamples(q, w, nullptr, &first, &last, nullptr)) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, COMMIT_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      what);
            }
        };
        if (entry != nullptr) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                const REDASequenceNumber s = reinterpret_cast<PRESPsReaderQueueSample *>(n)->virtualSn;
                const REDASequenceNumber next = REDASequenceNumber_successor(cur);
                if (REDASequenceNumber_isBefore(next, s)) {
                    acknowledge(virtualWriter, next, REDASequenceNumber_predecessor(s),
                                "automatically acknowledge gap samples");
                }
                /* An old copy never takes cur back. */
                if (REDASequenceNumber_isAfter(s, cur)) cur = s;
            }
        }
        const REDASequenceNumber next = REDASequenceNumber_successor(cur);
        if (!REDASequenceNumber_isAfter(next, *newSn)) {
            acknowledge(virtualWriter, next, *newSn, "automatically acknowledge gap samples");
        }
    }
    /* Only up: a dropped old copy must not let delivered samples through. */
    if (REDASequenceNumber_isBefore(committed, *newSn)) committed = *newSn;
    PRESReaderQueueVirtualWriter_raiseQueueCommittedSn(virtualWriter, q->virtualReader, newSn);
    if (otherVirtualWriter == nullptr || otherSn == nullptr ||
        MIGRtpsGuid_compare(&otherVirtualWriter->durable.virtualGuid,
                            &virtualWriter->durable.virtualGuid) == 0) {
        return;
    }
    PRESPsReaderQueue_passOwnNumbers(q, otherVirtualWriter, ack, otherSn, COMMIT_CONTEXT,
                                     "acknowledge not presented sequence numbers");
    if (entry == nullptr) return;
    /* Each sample was also the other writer's: its own writer SN is what
     * that writer has processed once the sample comes back (the last
     * sample's would cover the later ones of a batch too early). */
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESPsReaderQueue_addSampleSource(reinterpret_cast<PRESPsReaderQueueSample *>(n),
                                          &otherVirtualWriter->durable.virtualGuid,
                                          &reinterpret_cast<PRESPsReaderQueueSample *>(n)->sn);
    }
}

int PRESPsReaderQueue_addSampleSource(PRESPsReaderQueueSample *s, const MIGRtpsGuid *virtualGuid,
                                      const REDASequenceNumber *sn)
{
    if (s->sourceCount >= PRES_PS_READER_QUEUE_SAMPLE_SOURCES_MAX) return 0;
    PRESPsReaderQueueSampleSource &source = s->sources[s->sourceCount++];
    source.virtualGuid = *virtualGuid;
    source.virtualSn = *sn;
    return 1;
}

int PRESPsReaderQueue_isVirtualSampleDelivered(const PRESPsReaderQueue *q,
                                               PRESReaderQueueVirtualWriter *w,
                                               const REDASequenceNumber *virtualSn)
{
    const REDASequenceNumber mine =
        PRESReaderQueueVirtualWriter_getQueueCommittedSn(w, q->virtualReader);
    if (!REDASequenceNumber_isBefore(mine, *virtualSn)) return 1;
    const REDASequenceNumber &committed = w->durable.lastCommittedSn;
    return ackOn(q) && w->intervalListsReady &&
           REDASequenceNumber_isAfter(w->durable.restoredAckedSn, committed) &&
           REDASequenceNumberIntervalList_containsSequenceNumber(&w->appAckIntervals, virtualSn);
}

void PRESPsReaderQueue_acknowledgeReturnedSamples(PRESPsReaderQueue *q,
                                                  PRESLoanedSampleInfo *const *infoArray,
                                                  int32_t count)
{
    constexpr const char *CONTEXT = "PRESPsReaderQueue_finish";
    if (!ackOn(q) || q->property.acknowledgmentKind != PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO) {
        return;
    }
    const int persist = q->virtualReader != nullptr &&
                        PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader);
    REDAInlineList acknowledged;
    REDAInlineList_init(&acknowledged);
    const REDASequenceNumber zero = {0, 0};
    for (int32_t i = 0; i < count; ++i) {
        const PRESLoanedSampleInfo *info = infoArray[i];
        if (info == nullptr || info->queue != q || info->sample == nullptr) continue;
        const PRESPsReaderQueueSample *s = info->sample;
        if (REDASequenceNumber_isEqual(s->virtualSn, zero)) continue;
        PRESReaderQueueVirtualWriter *w =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList, &s->virtualWriterGuid);
        if (w == nullptr) continue; /* no virtual writer to acknowledge to */
        if (!PRESPsReaderQueue_acknowledgeVirtualSample(q, nullptr, w, nullptr, &s->virtualSn, nullptr,
                                                        0)) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_ANY_s,
                                  "error acknowledging sample");
            continue;
        }
        if (persist && w->acknowledgedNode.node.inlineList == nullptr) {
            REDAInlineList_addNodeToBackEA(&acknowledged, &w->acknowledgedNode.node);
        }
    }
    /* One write per virtual writer (its persisted intervals took each SN). */
    PRESPsReaderQueue_persistAcknowledgedVirtualWriters(q, &acknowledged, CONTEXT);
}

void PRESPsReaderQueue_persistAcknowledgedVirtualWriters(PRESPsReaderQueue *q,
                                                         REDAInlineList *acknowledged,
                                                         const char *context)
{
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(acknowledged)) != nullptr) {
        REDAInlineList_removeNodeEA(acknowledged, n);
        PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterLink_getVirtualWriter(n);
        if (!PRESReaderQueueVirtualReader_persistVirtualWriter(q->virtualReader, &w->durable, 1)) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_s,
                                  "error persisting virtual writer");
        }
    }
}

void PRESPsReaderQueue_autoAcknowledgeSample(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *entry,
                                             const PRESPsReaderQueueSample *s,
                                             REDAInlineList *acknowledged)
{
    constexpr const char *CONTEXT = "PRESPsReaderQueue_returnQueueSample";
    const REDASequenceNumber zero = {0, 0};
    if (!ackOn(q) || REDASequenceNumber_isEqual(s->virtualSn, zero) ||
        REDASequenceNumber_isEqual(s->virtualSn, PRES_SEQUENCE_NUMBER_UNKNOWN)) {
        return;
    }
    const int persist = q->virtualReader != nullptr &&
                        PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader);
    const auto acknowledge = [&](const MIGRtpsGuid &guid, const REDASequenceNumber &sn) {
        PRESReaderQueueVirtualWriter *w =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList, &guid);
        if (w == nullptr) return; /* no virtual writer to acknowledge to */
        if (q->property.acknowledgmentKind == PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED) {
            /* Ordered, one SN would acknowledge all before it, which the
             * application may hold unacknowledged: the SN alone, as for a
             * gap (its row written there when it is stored). */
            if (!PRESPsReaderQueue_acknowledgeVirtualSamples(q, w, nullptr, &sn, &sn, nullptr)) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "automatically acknowledge sample");
                return;
            }
            PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(w, &sn);
            return;
        }
        /* The row is owed a new SN even when the acknowledgment reports
         * no change. */
        const int stored = persist && PRESReaderQueueVirtualWriter_owesPersistedAck(w, &sn);
        int changed = 0;
        if (!PRESPsReaderQueue_acknowledgeVirtualSample(q, &changed, w, nullptr, &sn, nullptr, 0)) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "automatically acknowledge sample");
            return;
        }
        if (persist && (changed || stored) && w->acknowledgedNode.node.inlineList == nullptr) {
            REDAInlineList_addNodeToBackEA(acknowledged, &w->acknowledgedNode.node);
        }
    };
    acknowledge(s->virtualWriterGuid, s->virtualSn);
    /* The remote writer's own virtual GUID, copied into the entry (its
     * queue may be gone by the time a readable entry is freed). */
    if (entry->writerGuidsKnown && !PRESPsReaderQueueGuid_isZero(entry->writerVirtualGuid) &&
        MIGRtpsGuid_compare(&entry->writerVirtualGuid, &s->virtualWriterGuid) != 0) {
        acknowledge(entry->writerVirtualGuid, s->sn);
    }
}
