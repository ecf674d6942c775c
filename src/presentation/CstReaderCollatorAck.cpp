/* Application acknowledgment and durable reader state of the keyed queue:
 * what a returned loan acknowledges (automatic acknowledgment) or records
 * as processed (durable state without acknowledgment), the application's
 * own acknowledgments forwarded to the virtual writer list, and the
 * remote writer queues' side: counting toward APP_ACKs, the record handed
 * out for sending and the writer's confirmation.
 *
 * Design notes.
 * 1. Counting: per remote writer queue, appAckSampleCount grows by each
 *    acknowledgment's number of SNs (32-bit wrap-around), or becomes the
 *    period (appAckRemoteWriterSetting) when one acknowledgment alone
 *    exceeds it; reaching the period (compared as signed) queues the
 *    remote writer queue on its owner's ackedRemoteWriterQueues, restarts
 *    its count and makes the virtual writer wait. Period -1 counts
 *    nothing, except a new physical writer's 0xFFFFFFFF.
 * 2. Only physical writers of the keyed kind count (a list shared with
 *    keyless queues counts each remote writer queue once); a writer
 *    committed on arrival (best effort) has no APP_ACK record and takes
 *    no part. With a list shared by several keyed queues the owner of a
 *    queued remote writer queue is told itself, so its send event carries
 *    it.
 * 3. Handing out: the reader service sends the record after the queue's
 *    area was left, so it is copied (wire form, responses too) into the
 *    queue's snapshot buffer, as the keyless queue does.
 * 4. Under ordered acknowledgment an acknowledgment of one sample or of an
 *    interval that reaches held skipped numbers moves them into the
 *    acknowledged run; they count with the application's own numbers, as
 *    acknowledging all read and promoting pending ones count what moved.
 * Every call runs with the reader's area held. */
#include "presentation/CstReaderCollatorImpl.h"

#include "presentation/ReaderQueueDurableState.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *FINISH_CONTEXT = "PRESCstReaderCollator_finish";
constexpr int32_t VIRTUAL_WRITER_MODE_AVAILABILITY = 2;
constexpr const char *ALL_CONTEXT = "PRESCstReaderCollator_acknowledgeAllReadSamples";
constexpr const char *SAMPLE_CONTEXT = "PRESCstReaderCollator_acknowledgeVirtualSample";

bool knownSn(const REDASequenceNumber &sn)
{
    const REDASequenceNumber zero = {0, 0};
    return !REDASequenceNumber_isEqual(sn, zero) &&
           !REDASequenceNumber_isEqual(sn, PRES_SEQUENCE_NUMBER_UNKNOWN);
}

bool ofQueue(const PRESCstReaderCollator *q, const PRESLoanedSampleInfo *info)
{
    return info != nullptr && info->queue == reinterpret_cast<const PRESPsReaderQueue *>(q);
}

PRESCstReaderCollatorSample *sampleOfInfo(PRESLoanedSampleInfo *info)
{
    return reinterpret_cast<PRESCstReaderCollatorLoanedInfo *>(info)->sample;
}

/* Persists virtual writer w, logging a failure with what. */
void persist(PRESCstReaderCollator *q, PRESReaderQueueVirtualWriter *w, const char *what)
{
    if (!PRESReaderQueueVirtualReader_persistVirtualWriter(q->virtualReader, &w->durable, 1)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, FINISH_CONTEXT, &JIX_LOG_ANY_s, what);
    }
}

/* Records virtualSn as processed for w (per instance in record when it is
 * given), persisting w when it moved. */
void recordProcessed(PRESCstReaderCollator *q, PRESReaderQueueVirtualWriter *w,
                     PRESCstReaderCollatorInstanceVirtualWriterEntry *record,
                     const PRESCstReaderCollatorKeyHash &keyHash, const REDASequenceNumber &virtualSn)
{
    if (w == nullptr || !knownSn(virtualSn) ||
        PRESReaderQueueVirtualReader_findVirtualWriterRef(q->virtualReader,
                                                          &w->durable.virtualGuid) == nullptr) {
        return; /* a virtual writer this reader does not keep */
    }
    PRESReaderQueueDurableWriterState &d = w->durable;
    /* a reader of a shared list counts what it processed itself */
    REDASequenceNumber *own =
        record != nullptr ? nullptr
                          : PRESReaderQueueVirtualReader_getOwnProcessedSn(q->virtualReader, &d);
    REDASequenceNumber &mark = record != nullptr ? record->lastProcessedSn
                               : own != nullptr  ? *own
                                                 : d.lastProcessedSn;
    const int unknown = REDASequenceNumber_isEqual(mark, PRES_SEQUENCE_NUMBER_UNKNOWN);
    if (!unknown && !REDASequenceNumber_isAfter(virtualSn, mark)) return;
    mark = virtualSn;
    if (own != nullptr &&
        (REDASequenceNumber_isEqual(d.lastProcessedSn, PRES_SEQUENCE_NUMBER_UNKNOWN) ||
         REDASequenceNumber_isAfter(virtualSn, d.lastProcessedSn))) {
        d.lastProcessedSn = virtualSn;
    }
    if (record != nullptr) {
        d.lastProcessedSn = virtualSn;
        std::memcpy(d.instanceKeyHash.value, keyHash.value, sizeof d.instanceKeyHash.value);
        d.instanceKeyHash.length = static_cast<uint32_t>(keyHash.length);
    }
    persist(q, w, "error persisting virtual writer state");
}

}  // namespace

void PRESCstReaderCollator_persistProcessedSamples(PRESCstReaderCollator *q,
                                                   PRESLoanedSampleInfo *const *infoArray,
                                                   int32_t count)
{
    if (q->virtualReader == nullptr || q->property.acknowledgmentKind != 0 ||
        !PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader)) {
        return;
    }
    const int perInstance = q->property.accessScope == 0;
    for (int32_t i = count - 1; i >= 0; --i) {
        if (!ofQueue(q, infoArray[i])) continue;
        PRESCstReaderCollatorSample *s = sampleOfInfo(infoArray[i]);
        const PRESCstReaderCollatorEntry *e = s->entry;
        if (s->persisted) continue;
        s->persisted = 1;
        PRESReaderQueueVirtualWriter *w =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList, &e->virtualWriterGuid);
        PRESCstReaderCollatorInstanceVirtualWriterEntry *record = nullptr;
        if (perInstance && w != nullptr && e->instance != nullptr) {
            int32_t reason = 0;
            record = PRESCstReaderCollator_assertInstanceVirtualWriterEntry(
                q, e->instance->keyedEntry, w, &reason);
            if (record == nullptr) continue;
        }
        recordProcessed(q, w, record, e->keyHash, s->virtualSn);
        for (int32_t k = 0; k < s->sourceCount; ++k) {
            /* A relay that left with its virtual writer purged took that
             * writer's state with it: nothing is left to record. */
            const PRESCstReaderCollatorSampleSource &source = s->sources[k];
            PRESReaderQueueVirtualWriter *sourceWriter =
                PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList,
                                                                   &source.virtualGuid);
            if (sourceWriter == nullptr) continue;
            recordProcessed(q, sourceWriter, perInstance ? source.instanceVirtualWriter : nullptr,
                            e->keyHash, source.virtualSn);
        }
    }
}

void PRESCstReaderCollator_acknowledgeReturnedSamples(PRESCstReaderCollator *q,
                                                      PRESLoanedSampleInfo *const *infoArray,
                                                      int32_t count)
{
    if (q->virtualWriterList == nullptr ||
        q->property.acknowledgmentKind != PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO) {
        return;
    }
    const int persistence = q->virtualReader != nullptr &&
                            PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader);
    REDAInlineList acknowledged;
    REDAInlineList_init(&acknowledged);
    for (int32_t i = 0; i < count; ++i) {
        if (!ofQueue(q, infoArray[i])) continue;
        const PRESCstReaderCollatorSample *s = sampleOfInfo(infoArray[i]);
        if (!knownSn(s->virtualSn)) continue;
        PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_findVirtualWriter(
            q->virtualWriterList, &s->entry->virtualWriterGuid);
        if (w == nullptr) continue; /* no virtual writer to acknowledge to */
        /* The row is owed a new SN even when the acknowledgment reports
         * no change, or a restart delivers the sample again. */
        const int stored =
            persistence && PRESReaderQueueVirtualWriter_owesPersistedAck(w, &s->virtualSn);
        int changed = 0;
        if (!PRESCstReaderCollator_acknowledgeVirtualSample(q, &changed, w, nullptr, &s->virtualSn,
                                                            nullptr, 0)) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, FINISH_CONTEXT, &JIX_LOG_ANY_s,
                                      "error acknowledging sample");
            continue;
        }
        if (persistence && (changed || stored) && w->acknowledgedNode.node.inlineList == nullptr) {
            REDAInlineList_addNodeToBackEA(&acknowledged, &w->acknowledgedNode.node);
        }
    }
    /* One write per virtual writer. */
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(&acknowledged)) != nullptr) {
        REDAInlineList_removeNodeEA(&acknowledged, n);
        persist(q, PRESReaderQueueVirtualWriterLink_getVirtualWriter(n), "error persisting virtual writer");
    }
}

namespace {

constexpr const char *SAMPLES_CONTEXT = "PRESCstReaderCollator_acknowledgeVirtualSamples";
constexpr const char *COUNT_CONTEXT =
    "PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter";
constexpr const char *STATE_CONTEXT =
    "PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState";
constexpr uint32_t PERIOD_NONE = 0xFFFFFFFFu;

uint32_t periodOf(const PRESCstReaderCollator *q)
{
    return static_cast<uint32_t>(q->property.appAckRemoteWriterSetting);
}

int ackOn(const PRESCstReaderCollator *q)
{
    return q->virtualWriterList != nullptr && q->property.acknowledgmentKind != 0;
}

/* The response data and expiration an acknowledgment keeps: both NULL
 * unless the queue keeps responses (maxAppAckResponseLength above 0). */
struct Response {
    const REDABuffer *data = nullptr;
    const JIXNtpTime *expiration = nullptr;
    JIXNtpTime until{};

    Response(const PRESCstReaderCollator *q, const REDABuffer *responseData)
    {
        if (q->property.maxAppAckResponseLength <= 0) return;
        data = responseData;
        JIXNtpTime now{};
        if (q->participantClock != nullptr && q->participantClock->getTime != nullptr &&
            q->participantClock->getTime(q->participantClock, &now)) {
            until = PRESCstReaderCollatorTime_add(now, q->property.appAckTimeOffset);
        } else {
            until = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        }
        expiration = &until;
    }
};

/* w, or the virtual writer of virtualGuid when w is NULL; NULL (logged
 * under context) without acknowledgment or when there is none. */
PRESReaderQueueVirtualWriter *findWriter(PRESCstReaderCollator *q, PRESReaderQueueVirtualWriter *w,
                                         const MIGRtpsGuid *virtualGuid, const char *context)
{
    if (!ackOn(q)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s,
                                  "application acknowledgment not enabled");
        return nullptr;
    }
    if (w == nullptr && virtualGuid != nullptr) {
        w = PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList, virtualGuid);
    }
    if (w == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_GET_FAILURE_s,
                                  "virtual writer for guid");
    }
    return w;
}

/* Counts the lastAckedSampleCount of every virtual writer of out toward
 * an APP_ACK (out emptied; counting only with a period). */
void countAcknowledged(PRESCstReaderCollator *q, REDAInlineList *out)
{
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(out)) != nullptr) {
        REDAInlineList_removeNodeEA(out, n);
        PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterLink_getVirtualWriter(n);
        if (periodOf(q) != PERIOD_NONE) {
            PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(
                q, w, w->lastAckedSampleCount);
        }
    }
}

/* Tells owner's listener that an APP_ACK is due. */
void notifySend(PRESCstReaderCollator *owner)
{
    if (owner->hasListener && owner->listener.onSendAppAck != nullptr &&
        !owner->listener.onSendAppAck(&owner->listener, owner->listenerContext)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, COUNT_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "sent AppAck message");
    }
}

}  // namespace

void PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(
    PRESCstReaderCollator *q, PRESReaderQueueVirtualWriter *w, uint32_t n)
{
    const uint32_t period = periodOf(q);
    int queued = 0;
    for (REDASkiplistNode *sn = REDASkiplist_getFirstNode(&w->physicalWriters); sn != nullptr;
         sn = REDASkiplistNode_getNext(sn)) {
        auto *pw = static_cast<PRESReaderQueuePhysicalWriter *>(sn->userData);
        if (pw->keyedQueue != PRES_READER_QUEUE_KIND_KEYED) continue;
        for (REDAInlineListNode *qn = REDAInlineList_getFirst(&pw->remoteWriterQueues);
             qn != nullptr; qn = REDAInlineListNode_getNext(qn)) {
            /* The keyed queue links only the creating queue's node. */
            if (qn != &pw->firstQueueNode || pw->firstQueue == nullptr) continue;
            auto *rwq = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(pw->firstQueue);
            if (rwq->directCommittal) continue; /* committed on arrival: no APP_ACK */
            if (period < n) {
                rwq->appAckSampleCount = period;
            } else {
                rwq->appAckSampleCount += n;
            }
            if (static_cast<int32_t>(rwq->appAckSampleCount) < static_cast<int32_t>(period))
                continue;
            w->waitingForAppAckConf = 1;
            rwq->appAckSampleCount = 0;
            PRESCstReaderCollator *owner = rwq->owner != nullptr ? rwq->owner : q;
            if (rwq->ackedLink.inlineList == nullptr) {
                REDAInlineList_addNodeToBackEA(&owner->ackedRemoteWriterQueues, &rwq->ackedLink);
            }
            /* A queue sharing the list: its own send event carries it. */
            if (owner != q) {
                notifySend(owner);
            } else {
                queued = 1;
            }
        }
    }
    if (queued) notifySend(q);
}

int PRESCstReaderCollator_acknowledgeAllReadSamples(PRESCstReaderCollator *q,
                                                    const REDABuffer *responseData)
{
    if (!ackOn(q)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ALL_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "acknowledge all read samples");
        return 0;
    }
    const Response response(q, responseData);
    REDAInlineList out;
    REDAInlineList_init(&out);
    const int ok = PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
        q->virtualWriterList, &out, q->virtualReader, response.data, response.expiration);
    if (!ok) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ALL_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "acknowledge all read samples");
    }
    /* What the walk merged before it stopped stays acknowledged: its
     * writers' APP_ACKs are due all the same. */
    countAcknowledged(q, &out);
    return ok;
}

int PRESCstReaderCollator_acknowledgeVirtualSamples(
    PRESCstReaderCollator *q, PRESReaderQueueVirtualWriter *w, const MIGRtpsGuid *virtualGuid,
    const REDASequenceNumber *first, const REDASequenceNumber *last, const REDABuffer *responseData)
{
    w = findWriter(q, w, virtualGuid, SAMPLES_CONTEXT);
    if (w == nullptr) return 0;
    const Response response(q, responseData);
    int changed = 0;
    const uint64_t skippedBefore = PRESReaderQueueVirtualWriter_getSkippedSampleCount(w);
    if (!PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(
            w, &changed, q->virtualReader, first, last, response.data, response.expiration)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, SAMPLES_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "acknowledge virtual samples on virtual writer");
        return 0;
    }
    if (changed && periodOf(q) != PERIOD_NONE) {
        PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(
            q, w,
            PRESReaderQueueVirtualWriter_countWithSkippedMoved(
                PRESReaderQueueSequenceNumber_countInterval(first, last), skippedBefore, w));
    }
    return 1;
}

int PRESCstReaderCollator_acknowledgeVirtualSample(PRESCstReaderCollator *q, int *changedOut,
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
    if (!PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(
            w, q->virtualReader, &changed, sn, response.data, response.expiration, persistNow)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "acknowledge virtual sample on virtual writer");
        return 0;
    }
    if (changedOut != nullptr) *changedOut = changed;
    if (changed && periodOf(q) != PERIOD_NONE) {
        PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(
            q, w, PRESReaderQueueVirtualWriter_countWithSkippedMoved(1, skippedBefore, w));
    }
    PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(w, sn);
    return 1;
}

int PRESCstReaderCollator_confirmAcknowledgement(PRESCstReaderCollator *q,
                                                 const MIGRtpsGuid *writerGuid, MIGRtpsAppAck *conf,
                                                 const JIXNtpTime *now)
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

REDAInlineList *PRESCstReaderCollator_getAckedRemoteWriterList(PRESCstReaderCollator *q)
{
    return &q->ackedRemoteWriterQueues;
}

PRESCstReaderCollatorRemoteWriterQueue *PRESCstReaderCollator_removeFirstAckedRemoteWriterQueue(
    PRESCstReaderCollator *q)
{
    REDAInlineListNode *n = REDAInlineList_getFirst(&q->ackedRemoteWriterQueues);
    if (n == nullptr) return nullptr;
    REDAInlineList_removeNodeEA(&q->ackedRemoteWriterQueues, n);
    return reinterpret_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
        reinterpret_cast<char *>(n) - offsetof(PRESCstReaderCollatorRemoteWriterQueue, ackedLink));
}

int PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(
    PRESCstReaderCollatorRemoteWriterQueue *w, MIGRtpsAppAck *out)
{
    PRESCstReaderCollator *q = w->owner;
    int left = 0;
    if (q == nullptr || !ackOn(q)) {
        PRESReaderQueueAppAck_snapshot(nullptr, &w->appAck, nullptr, 0, out, &left);
        return 1;
    }
    PRESReaderQueueAppAck_snapshot(q->virtualWriterList, &w->appAck, q->appAckSnapshot,
                                   q->appAckSnapshotSize, out, &left);
    if (left) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, STATE_CONTEXT,
                                  &PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s, "APP_ACK octets");
    }
    return 1;
}

namespace {

/* Acknowledges [first, last] of w (nothing when first is after last),
 * counting toward an APP_ACK as the application's acknowledgments do. */
void acknowledgeSkipped(PRESCstReaderCollator *q, PRESReaderQueueVirtualWriter *w,
                        const REDASequenceNumber &first, const REDASequenceNumber &last,
                        const char *what)
{
    if (REDASequenceNumber_isAfter(first, last)) return;
    if (!PRESCstReaderCollator_acknowledgeVirtualSamples(q, w, nullptr, &first, &last, nullptr)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, "PRESCstReaderCollator_updateLastCommitedSn",
                                  &JIX_LOG_ANY_FAILURE_s, what);
    }
}

/* A relay's copy of another writer's sample takes the relay's own virtual
 * writer w past its numbers: its samples still waiting there are marked,
 * and with acknowledgment only the numbers around them are acknowledged
 * (PRESReaderQueueVirtualWriter_passWaitingSamples). */
void passOwnNumbers(PRESCstReaderCollator *q, PRESReaderQueueVirtualWriter *w, int ack,
                    const REDASequenceNumber &sn)
{
    struct Skipped {
        PRESCstReaderCollator *q;
        PRESReaderQueueVirtualWriter *w;
    } skipped{q, w};
    const auto acknowledge = [](const REDASequenceNumber *first, const REDASequenceNumber *last,
                                void *param) {
        const auto *s = static_cast<const Skipped *>(param);
        acknowledgeSkipped(s->q, s->w, *first, *last, "acknowledge not presented sequence numbers");
    };
    PRESReaderQueueVirtualWriter_passWaitingSamples(w, &sn, ack ? +acknowledge : nullptr, &skipped);
}

}  // namespace

void PRESCstReaderCollator_updateLastCommitedSn(
    PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *entry, PRESReaderQueueVirtualWriter *w,
    PRESCstReaderCollatorInstanceVirtualWriterEntry *record, const REDASequenceNumber *newSn,
    PRESReaderQueueVirtualWriter *other, PRESCstReaderCollatorInstanceVirtualWriterEntry *otherRecord,
    const REDASequenceNumber *otherSn)
{
    const int ack = q->virtualWriterList != nullptr && q->property.acknowledgmentKind != 0;
    const int perVirtualWriter = q->property.accessScope != 0 || ack;
    /* Waiting for availability, a virtual writer releases its virtual
     * samples in order past its own mark: that mark follows what was
     * handled also when the duplicate test counts per instance. */
    const int queued = q->virtualWriterList != nullptr &&
                       q->property.virtualWriterMode == VIRTUAL_WRITER_MODE_AVAILABILITY;
    auto raise = [](REDASequenceNumber &mark, const REDASequenceNumber &sn) {
        if (REDASequenceNumber_isBefore(mark, sn)) mark = sn;
    };
    REDASequenceNumber &committed = w->durable.lastCommittedSn;
    if (ack) {
        REDASequenceNumber cur = committed;
        if (entry != nullptr) {
            for (const REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                const REDASequenceNumber s =
                    reinterpret_cast<const PRESCstReaderCollatorSample *>(n)->virtualSn;
                acknowledgeSkipped(q, w, REDASequenceNumber_successor(cur),
                                   REDASequenceNumber_predecessor(s),
                                   "automatically acknowledge gap samples");
                /* An old copy never takes cur back. */
                if (REDASequenceNumber_isAfter(s, cur)) cur = s;
            }
        }
        acknowledgeSkipped(q, w, REDASequenceNumber_successor(cur), *newSn,
                           "automatically acknowledge gap samples");
    }
    if (record != nullptr) {
        raise(record->lastCommittedSn, *newSn);
        if (queued) raise(committed, *newSn);
    } else if (perVirtualWriter || queued) {
        raise(committed, *newSn);
        PRESReaderQueueVirtualWriter_raiseQueueCommittedSn(w, q->virtualReader, newSn);
    } else {
        committed = REDASequenceNumber{0, 0};
    }
    if (other == nullptr || otherSn == nullptr || other == w) return;
    REDASequenceNumber &otherMark = other->durable.lastCommittedSn;
    passOwnNumbers(q, other, ack, *otherSn);
    if (queued) raise(otherMark, *otherSn);
    if (!perVirtualWriter && otherRecord == nullptr) return;
    raise(otherRecord != nullptr ? otherRecord->lastCommittedSn : otherMark, *otherSn);
    if (otherRecord == nullptr) {
        PRESReaderQueueVirtualWriter_raiseQueueCommittedSn(other, q->virtualReader, otherSn);
    }
    if (entry == nullptr) return;
    /* Each sample was also the other writer's: its own writer SN is what
     * that writer has processed once the sample comes back (the entry's
     * last, otherSn, would cover the later samples of a batch too early). */
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
        if (s->sourceCount >= PRES_CST_READER_COLLATOR_SAMPLE_SOURCES_MAX) continue;
        PRESCstReaderCollatorSampleSource &source = s->sources[s->sourceCount++];
        source.virtualWriter = other;
        source.virtualGuid = other->durable.virtualGuid;
        source.instanceVirtualWriter = otherRecord;
        source.virtualSn = s->sn;
    }
}

namespace {

/* The committed sample of q not yet persisted with virtualGuid's virtual
 * writer and virtualSn, with room for one more source, or NULL. */
PRESCstReaderCollatorSample *readableCopy(PRESCstReaderCollator *q, const MIGRtpsGuid &virtualGuid,
                                          const REDASequenceNumber &virtualSn)
{
    for (PRESCstReaderCollatorEntry *e = q->polledHead; e != nullptr; e = e->polledNext) {
        if (PRESCstReaderCollatorGuid_compare(e->virtualWriterGuid, virtualGuid) != 0) continue;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
            if (!s->removed && REDASequenceNumber_isEqual(s->virtualSn, virtualSn)) {
                return s->persisted || s->sourceCount >= PRES_CST_READER_COLLATOR_SAMPLE_SOURCES_MAX
                           ? nullptr
                           : s;
            }
        }
    }
    return nullptr;
}

}  // namespace

void PRESCstReaderCollator_recordDuplicateCopy(
    PRESCstReaderCollator *q, PRESReaderQueueVirtualWriter *own, int relayed,
    PRESCstReaderCollatorInstanceVirtualWriterEntry *ownRecord,
    const PRESCstReaderCollatorKeyHash &keyHash, const REDASequenceNumber &sn,
    const MIGRtpsGuid *virtualGuid, const REDASequenceNumber *virtualSn, const char *context)
{
    PRESReaderQueueDurableWriterState &d = own->durable;
    /* With a durable reader state a relay's number is kept with the
     * readable copy it repeats, and written when that one is; without such
     * a copy it is written now. */
    const int persist =
        relayed && q->property.acknowledgmentKind == 0 && q->virtualReader != nullptr &&
        PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader) &&
        PRESReaderQueueVirtualReader_findVirtualWriterRef(q->virtualReader, &d.virtualGuid) !=
            nullptr;
    PRESCstReaderCollatorSample *copy = persist && virtualGuid != nullptr && virtualSn != nullptr
                                            ? readableCopy(q, *virtualGuid, *virtualSn)
                                            : nullptr;
    if (copy != nullptr) {
        PRESCstReaderCollatorSampleSource &source = copy->sources[copy->sourceCount++];
        source.virtualWriter = own;
        source.virtualGuid = d.virtualGuid;
        source.instanceVirtualWriter = ownRecord;
        source.virtualSn = sn;
    } else if (persist) {
        /* Written to the row the reader keeps for own: per instance the
         * instance's (own's marks name it), else own's only row. */
        REDASequenceNumber *ownMark =
            ownRecord != nullptr
                ? nullptr
                : PRESReaderQueueVirtualReader_getOwnProcessedSn(q->virtualReader, &d);
        REDASequenceNumber &mark = ownRecord != nullptr ? ownRecord->lastProcessedSn
                                   : ownMark != nullptr ? *ownMark
                                                        : d.lastProcessedSn;
        if (REDASequenceNumber_isEqual(mark, PRES_SEQUENCE_NUMBER_UNKNOWN) ||
            REDASequenceNumber_isBefore(mark, sn)) {
            mark = sn;
            if (ownMark != nullptr &&
                (REDASequenceNumber_isEqual(d.lastProcessedSn, PRES_SEQUENCE_NUMBER_UNKNOWN) ||
                 REDASequenceNumber_isBefore(d.lastProcessedSn, sn))) {
                d.lastProcessedSn = sn;
            }
            if (ownRecord != nullptr) {
                d.lastProcessedSn = sn;
                std::memcpy(d.instanceKeyHash.value, keyHash.value, sizeof d.instanceKeyHash.value);
                d.instanceKeyHash.length = static_cast<uint32_t>(keyHash.length);
            }
            if (!PRESReaderQueueVirtualReader_persistVirtualWriter(q->virtualReader, &d, 1)) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_s,
                                          "error persisting virtual wirter state");
            }
        }
    } else {
        if (REDASequenceNumber_isBefore(d.lastProcessedSn, sn)) {
            d.lastProcessedSn = sn;
            std::memcpy(d.instanceKeyHash.value, keyHash.value, sizeof d.instanceKeyHash.value);
            d.instanceKeyHash.length = static_cast<uint32_t>(keyHash.length);
        }
        if (ownRecord != nullptr && REDASequenceNumber_isBefore(ownRecord->lastProcessedSn, sn)) {
            ownRecord->lastProcessedSn = sn;
        }
    }
    PRESReaderQueueVirtualWriter_raiseQueueCommittedSn(own, q->virtualReader, &sn);
    if (!REDASequenceNumber_isBefore(d.lastCommittedSn, sn)) return;
    /* A relay's own numbers a duplicate stands for are never presented:
     * acknowledged now, but for its own samples still waiting among them,
     * which are marked as not delivered. */
    if (relayed) {
        struct Skipped {
            PRESCstReaderCollator *q;
            PRESReaderQueueVirtualWriter *own;
            const char *context;
        } skipped{q, own, context};
        const auto acknowledge = [](const REDASequenceNumber *first, const REDASequenceNumber *last,
                                    void *param) {
            const auto *k = static_cast<const Skipped *>(param);
            if (!PRESCstReaderCollator_acknowledgeVirtualSamples(k->q, k->own, nullptr, first, last,
                                                                 nullptr)) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, k->context, &JIX_LOG_ANY_FAILURE_s,
                                          "automatically acknowledge duplicate sample");
            }
        };
        PRESReaderQueueVirtualWriter_passWaitingSamples(
            own, &sn, q->property.acknowledgmentKind != 0 ? +acknowledge : nullptr, &skipped);
    }
    d.lastCommittedSn = sn;
}

namespace {

constexpr const char *ARRIVAL_CONTEXT = "PRESCstReaderCollator_storeSampleToEntry";

bool noneHeld(const REDASequenceNumber &sn)
{
    return sn.high == 0 && sn.low == 0;
}

/* Records duplicate sn of w for w's own virtual writer, with the
 * instance's record of it when the instance is kept per virtual writer. */
void recordArrived(PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w, int relayed,
                   PRESCstReaderCollatorKeyedEntry *keyed,
                   const PRESCstReaderCollatorKeyHash &keyHash, const REDASequenceNumber &sn,
                   const MIGRtpsGuid *virtualGuid, const REDASequenceNumber *virtualSn)
{
    PRESReaderQueueVirtualWriter *own = w->virtualWriter;
    PRESCstReaderCollatorInstanceVirtualWriterEntry *record = nullptr;
    if (keyed != nullptr && q->property.accessScope == 0 && q->property.acknowledgmentKind == 0) {
        int32_t reason = 0;
        record = PRESCstReaderCollator_assertInstanceVirtualWriterEntry(q, keyed, own, &reason);
    }
    PRESCstReaderCollator_recordDuplicateCopy(q, own, relayed, record, keyHash, sn, virtualGuid,
                                              virtualSn, ARRIVAL_CONTEXT);
}

}  // namespace

void PRESCstReaderCollator_noteArrivedDuplicate(PRESCstReaderCollator *q,
                                                PRESCstReaderCollatorRemoteWriterQueue *w,
                                                PRESReaderQueueVirtualWriter *virtualWriter,
                                                PRESCstReaderCollatorKeyedEntry *keyed,
                                                const PRESCstReaderCollatorKeyHash &keyHash,
                                                const REDASequenceNumber &sn,
                                                const REDASequenceNumber &virtualSn)
{
    PRESReaderQueueVirtualWriter *own = w->virtualWriter;
    if (own == nullptr) return;
    const int relayed = own != virtualWriter;
    if (relayed) w->relaysCopies = 1;
    /* A reliable writer's numbers are recorded in its order: a copy ahead
     * of numbers still to be committed waits (the last such one), so no
     * number it skips is acknowledged before it was seen. */
    if (w->directCommittal || !REDASequenceNumber_isAfter(sn, w->nextCommittalSn)) {
        recordArrived(q, w, relayed, keyed, keyHash, sn, &virtualWriter->durable.virtualGuid,
                      &virtualSn);
        return;
    }
    if (!relayed) return; /* the writer's own repeat: its marks are past it */
    if (noneHeld(w->heldDuplicateSn) || REDASequenceNumber_isAfter(sn, w->heldDuplicateSn)) {
        w->heldDuplicateSn = sn;
        w->heldDuplicateKeyHash = keyHash;
    }
}

void PRESCstReaderCollator_releaseHeldDuplicate(PRESCstReaderCollator *q,
                                                PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (noneHeld(w->heldDuplicateSn) || w->virtualWriter == nullptr ||
        REDASequenceNumber_isAfter(w->nextCommittalSn, w->heldDuplicateSn) == 0) {
        return;
    }
    const REDASequenceNumber sn = w->heldDuplicateSn;
    w->heldDuplicateSn = REDASequenceNumber{0, 0};
    recordArrived(q, w, 1, PRESCstReaderCollator_findInstance(q, &w->heldDuplicateKeyHash),
                  w->heldDuplicateKeyHash, sn, nullptr, nullptr);
}

void PRESCstReaderCollator_acknowledgePassedNumbers(PRESCstReaderCollator *q,
                                                   PRESCstReaderCollatorRemoteWriterQueue *w)
{
    PRESReaderQueueVirtualWriter *own = w->virtualWriter;
    /* Only for a relay whose numbers are its own virtual writer's, and
     * while none of its entries waits in a virtual sample. */
    if (own == nullptr || !w->relaysCopies || !ackOn(q) || w->directCommittal ||
        w->virtualQueuedCount > 0 ||
        PRESCstReaderCollatorGuid_compare(w->writerGuid, w->virtualGuid) != 0) {
        return;
    }
    const REDASequenceNumber last = REDASequenceNumber_predecessor(w->nextCommittalSn);
    REDASequenceNumber &committed = own->durable.lastCommittedSn;
    if (!REDASequenceNumber_isBefore(committed, last)) return;
    const REDASequenceNumber first = REDASequenceNumber_successor(committed);
    if (!PRESCstReaderCollator_acknowledgeVirtualSamples(q, own, nullptr, &first, &last, nullptr)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, "PRESCstReaderCollator_commitRemoteWriterQueue",
                                  &JIX_LOG_ANY_FAILURE_s, "automatically acknowledge passed numbers");
        return;
    }
    committed = last;
    PRESReaderQueueVirtualWriter_raiseQueueCommittedSn(own, q->virtualReader, &last);
}
