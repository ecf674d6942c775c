/* Application acknowledgment and durable reader state of the keyed queue:
 * what a returned loan acknowledges (automatic acknowledgment) or records
 * as processed (durable state without acknowledgment), and the
 * application's own acknowledgments forwarded to the virtual writer list.
 * Every call runs with the reader's area held. */
#include "presentation/CstReaderCollatorImpl.h"

#include "presentation/ReaderQueueDurableState.h"

#include <cstring>

namespace {

constexpr const char *FINISH_CONTEXT = "PRESCstReaderCollator_finish";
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
    REDASequenceNumber &mark = record != nullptr ? record->lastProcessedSn : d.lastProcessedSn;
    const int unknown = REDASequenceNumber_isEqual(mark, PRES_SEQUENCE_NUMBER_UNKNOWN);
    if (!unknown && !REDASequenceNumber_isAfter(virtualSn, mark)) return;
    mark = virtualSn;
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
            const PRESCstReaderCollatorSampleSource &source = s->sources[k];
            recordProcessed(q, static_cast<PRESReaderQueueVirtualWriter *>(source.virtualWriter),
                            perInstance ? source.instanceVirtualWriter : nullptr, e->keyHash,
                            source.virtualSn);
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
        int changed = 0;
        if (!PRESCstReaderCollator_acknowledgeVirtualSample(q, &changed, w, &s->virtualSn, nullptr, 0)) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, FINISH_CONTEXT, &JIX_LOG_ANY_s,
                                      "error acknowledging sample");
            continue;
        }
        if (persistence && changed && w->acknowledgedNode.node.inlineList == nullptr) {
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

int PRESCstReaderCollator_acknowledgeAllReadSamples(PRESCstReaderCollator *q,
                                                    const REDABuffer *responseData)
{
    if (q->virtualWriterList == nullptr || q->property.acknowledgmentKind == 0) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ALL_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "acknowledge all read samples");
        return 0;
    }
    REDAInlineList out;
    REDAInlineList_init(&out);
    const int ok = PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
        q->virtualWriterList, &out, q->virtualReader, responseData, nullptr);
    if (!ok) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ALL_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "acknowledge all read samples");
    }
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(&out)) != nullptr) REDAInlineList_removeNodeEA(&out, n);
    return ok;
}

int PRESCstReaderCollator_acknowledgeVirtualSample(PRESCstReaderCollator *q, int *changedOut,
                                                   PRESReaderQueueVirtualWriter *w,
                                                   const REDASequenceNumber *sn,
                                                   const REDABuffer *responseData, int persistNow)
{
    if (changedOut != nullptr) *changedOut = 0;
    if (w == nullptr || q->virtualWriterList == nullptr || q->property.acknowledgmentKind == 0) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "acknowledge virtual sample on virtual writer");
        return 0;
    }
    int changed = 0;
    if (!PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(w, q->virtualReader, &changed, sn,
                                                               responseData, nullptr, persistNow)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "acknowledge virtual sample on virtual writer");
        return 0;
    }
    if (changedOut != nullptr) *changedOut = changed;
    PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(w, sn);
    return 1;
}

namespace {

/* Acknowledges [first, last] of w (nothing when first is after last). */
void acknowledgeSkipped(PRESCstReaderCollator *q, PRESReaderQueueVirtualWriter *w,
                        const REDASequenceNumber &first, const REDASequenceNumber &last,
                        const char *what)
{
    if (REDASequenceNumber_isAfter(first, last)) return;
    int changed = 0;
    if (!PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(w, &changed, q->virtualReader, &first,
                                                                &last, nullptr, nullptr)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, "PRESCstReaderCollator_updateLastCommitedSn",
                                  &JIX_LOG_ANY_FAILURE_s, what);
    }
}

}  // namespace

void PRESCstReaderCollator_updateLastCommitedSn(PRESCstReaderCollator *q,
                                                const PRESCstReaderCollatorEntry *entry,
                                                PRESReaderQueueVirtualWriter *w,
                                                const REDASequenceNumber *newSn,
                                                PRESReaderQueueVirtualWriter *other,
                                                const REDASequenceNumber *otherSn)
{
    const int ack = q->virtualWriterList != nullptr && q->property.acknowledgmentKind != 0;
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
    if (REDASequenceNumber_isBefore(committed, *newSn)) committed = *newSn;
    if (other == nullptr || otherSn == nullptr) return;
    REDASequenceNumber &otherMark = other->durable.lastCommittedSn;
    if (ack) {
        acknowledgeSkipped(q, other, REDASequenceNumber_successor(otherMark), *otherSn,
                           "acknowledge not presented sequence numbers");
    }
    if (REDASequenceNumber_isBefore(otherMark, *otherSn)) otherMark = *otherSn;
}
