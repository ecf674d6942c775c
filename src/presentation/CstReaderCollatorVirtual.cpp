/* The keyed queue's part of the virtual writer list: the list and the
 * queue's virtual reader, each remote writer queue's virtual writers and
 * physical-writer records, and the instance records of virtual writers the
 * duplicate test reads.
 *
 * Invariants (on top of the queue's):
 * 1. A physical-writer record of a remote writer queue is linked into that
 *    queue's physicalWriters (through remoteWriterQueueNode) while its
 *    virtual writer keeps it; the queue's removal unlinks and removes it.
 * 2. An entry a virtual sample holds is on no other list; its writer
 *    counts it in virtualQueuedCount, and the writer's reservation (thus
 *    storedSampleCount) holds its samples.
 * Layer: presentation. Threads: the queue's (the reader's area, or the
 * subscriber's for a shared list). */
#include "presentation/CstReaderCollatorImpl.h"

#include <cstring>

namespace {

constexpr const char *NEW_CONTEXT = "PRESCstReaderCollator_new";
constexpr const char *GET_CONTEXT = "PRESCstReaderCollator_getRemoteWriterQueue";
constexpr int32_t VIRTUAL_WRITER_MODE_AVAILABILITY = 2;
constexpr int32_t SERVICE_KIND_PERSISTENCE = 1;
constexpr int32_t RELIABLE = 2;

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return PRESCstReaderCollatorGuid_compare(a, b) == 0;
}

bool usesPhysicalWriters(const PRESCstReaderCollator *q)
{
    return q->virtualWriterList != nullptr &&
           (q->property.virtualWriterMode == VIRTUAL_WRITER_MODE_AVAILABILITY ||
            q->property.acknowledgmentKind != 0);
}

/* Virtual writers are persisted (rows of the durable state) when they are
 * counted per virtual writer rather than per instance. */
int persistsVirtualWriters(const PRESCstReaderCollator *q)
{
    return q->property.accessScope != 0 || q->property.acknowledgmentKind != 0;
}

/* w becomes a physical writer of virtualWriter; the record joins w's list
 * when it is on none. */
void assertPhysical(PRESCstReaderCollatorRemoteWriterQueue *w, PRESReaderQueueVirtualWriter *virtualWriter)
{
    const int32_t reliability = w->reliability.kind;
    const int32_t service = w->serviceKind;
    PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
        virtualWriter, nullptr, nullptr, nullptr, &w->writerGuid, w->roleName, w, &reliability,
        &service, &w->nextCommittalSn, PRES_READER_QUEUE_KIND_KEYED);
    if (pw == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, GET_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                  "physical writer into virtual writer");
        return;
    }
    if (pw->remoteWriterQueueNode.inlineList == nullptr) {
        REDAInlineList_addNodeToBackEA(&w->physicalWriters, &pw->remoteWriterQueueNode);
    } else if (pw->remoteWriterQueueNode.inlineList != &w->physicalWriters) {
        w->exclusivePhysicalWriters = 0;
    }
}

/* Takes the entries of w out of every virtual sample of virtualWriter and
 * gives them back (counting them off w); empty virtual samples go. */
void dropWriterCopies(PRESCstReaderCollator *q, PRESReaderQueueVirtualWriter *virtualWriter,
                      const PRESCstReaderCollatorRemoteWriterQueue *w, bool everyWriter)
{
    REDASkiplistNode *node = REDASkiplist_getFirstNode(&virtualWriter->virtualSamples);
    while (node != nullptr) {
        auto *vs = static_cast<PRESReaderQueueVirtualSample *>(node->userData);
        node = REDASkiplistNode_getNext(node);
        if (vs->keyedQueue != PRES_READER_QUEUE_KIND_KEYED) continue;
        int32_t kept = 0;
        for (int32_t i = 0; i < vs->physicalSampleCount; ++i) {
            auto *e = static_cast<PRESCstReaderCollatorEntry *>(vs->physicalSamples[i]);
            if (everyWriter || e->remoteWriterQueue == w) {
                PRESCstReaderCollatorRemoteWriterQueue *owner = e->remoteWriterQueue;
                if (owner != nullptr) --owner->virtualQueuedCount;
                /* Another writer's copy: its reservation gives the sample
                 * up now; w's own reservation goes as a whole with w. */
                if (owner != nullptr && owner != w) {
                    owner->reservedSampleCount -= e->sampleCount;
                    e->owner->storedSampleCount -= e->sampleCount;
                }
                PRESCstReaderCollator_returnCollatorEntry(e->owner != nullptr ? e->owner : q, e);
            } else {
                vs->physicalSamples[kept++] = e;
            }
        }
        vs->physicalSampleCount = kept;
        if (kept == 0) PRESReaderQueueVirtualWriter_removeVirtualSample(virtualWriter, vs);
    }
}

}  // namespace

int PRESCstReaderCollator_newVirtualWriterList(PRESCstReaderCollator *q, void *sharedList,
                                               void *databaseConnection)
{
    const PRESCstReaderCollatorProperty &p = q->property;
    if (p.virtualWriterMode == 0 && p.acknowledgmentKind == 0) return 1;
    if (sharedList != nullptr) {
        q->virtualWriterList = static_cast<PRESReaderQueueVirtualWriterList *>(sharedList);
    } else {
        PRESReaderQueueVirtualWriterListProperty lp;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
        lp.physicalWriterAllocation = {p.initialRemoteWriters, p.maxRemoteWriters,
                                       p.remoteWriterGrowthIncrement};
        lp.virtualWriterAllocation = {p.initialRemoteVirtualWriters, p.maxRemoteVirtualWriters,
                                      p.remoteVirtualWriterGrowthIncrement};
        lp.virtualSampleAllocation = {p.initialSamples, p.maxSamples, p.sampleGrowthIncrement};
        lp.maxPhysicalSamplesPerVirtualSample = p.maxRemoteWritersPerSample;
        lp.availability.enableRequiredSubscriptions = p.enableRequiredSubscriptions;
        lp.availability.maxDataAvailabilityWaitingTime = p.maxDataAvailabilityWaitingTime;
        lp.availability.maxEndpointAvailabilityWaitingTime = p.maxEndpointAvailabilityWaitingTime;
        const PRESCstReaderCollatorEndpointGroupSeq &groups = p.requiredMatchedEndpointGroups;
        if (groups.length > 0 && groups.buffer != nullptr) {
            lp.availability.requiredMatchedEndpointGroups.length = static_cast<uint32_t>(groups.length);
            lp.availability.requiredMatchedEndpointGroups.maximum =
                static_cast<uint32_t>(groups.maximum < groups.length ? groups.length : groups.maximum);
            lp.availability.requiredMatchedEndpointGroups.entries =
                static_cast<PRESEndpointGroup *>(groups.buffer);
        }
        lp.acknowledgmentKind = p.acknowledgmentKind;
        lp.maxAppAckResponseLength = p.maxAppAckResponseLength;
        lp.accessScope = p.accessScope;
        lp.coherentAccess = p.coherentAccess;
        lp.orderedAccess = p.orderedAccess;
        lp.virtualReaderAllocation = p.virtualReaderAllocation;
        lp.remoteWriterAllocation = p.vwlRemoteWriterAllocation;
        lp.readerReliabilityKind = p.reliabilityKind;
        lp.keptWords[0] = p.reserved37;
        lp.keptWords[1] = p.reserved38;
        lp.keptWords[2] = p.acknowledgmentKind;
        lp.keptWords[3] = p.durabilityKind;
        lp.keptWords[4] = p.durabilityDirectCommunication;
        lp.keptWords[5] = p.serviceKind;
        const int withListener = q->hasListener && p.virtualWriterMode == VIRTUAL_WRITER_MODE_AVAILABILITY;
        q->virtualWriterList = PRESReaderQueueVirtualWriterList_new(
            &lp, withListener ? &q->listener : nullptr, withListener ? q->listenerContext : nullptr);
        if (q->virtualWriterList == nullptr) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                      "virtualWriterList");
            return 0;
        }
        q->ownsVirtualWriterList = 1;
    }
    PRESReaderQueueDurableStateProperty settings;
    std::memset(&settings, 0, sizeof settings);
    settings.restoreState = p.restoreState;
    settings.checkpointFrequency = p.checkpointFrequency < 1 ? 1 : p.checkpointFrequency;
    settings.destinationOrderKind = p.destinationOrderKind;
    settings.destinationOrderScope = p.destinationOrderScope;
    settings.sourceTimestampTolerance = p.sourceTimestampTolerance;
    settings.intervalsMaxLength = PRES_DURABLE_STATE_INTERVALS_MAX_LENGTH;
    const MIGRtpsGuid zero = {0, 0, 0, 0};
    const MIGRtpsGuid &virtualGuid = sameGuid(p.virtualGuid, zero) ? p.readerGuid : p.virtualGuid;
    q->virtualReader = PRESReaderQueueVirtualWriterList_newVirtualReader(
        q->virtualWriterList, &virtualGuid, &settings,
        static_cast<PRESOdbcDatabaseConnection *>(databaseConnection));
    if (q->virtualReader == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "virtualReader");
        return 0;
    }
    return 1;
}

void PRESCstReaderCollator_deleteVirtualWriterList(PRESCstReaderCollator *q)
{
    if (q->virtualWriterList == nullptr) return;
    PRESReaderQueueVirtualWriterList_deleteVirtualReader(q->virtualWriterList, q->virtualReader);
    q->virtualReader = nullptr;
    if (q->ownsVirtualWriterList) PRESReaderQueueVirtualWriterList_delete(q->virtualWriterList);
    q->virtualWriterList = nullptr;
    q->ownsVirtualWriterList = 0;
}

int PRESCstReaderCollator_assertRemoteWriterVirtualWriters(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w, int32_t *failReasonOut,
    REDASequenceNumber *lastVirtualSnOut)
{
    if (q->virtualWriterList == nullptr) return 1;
    const int persist = persistsVirtualWriters(q);
    auto assertOne = [&](const MIGRtpsGuid &guid) -> PRESReaderQueueVirtualWriter * {
        int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
        PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
            q->virtualWriterList, q->virtualReader, &reason, &guid, persist);
        if (vw == nullptr) {
            const int limit = reason == PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES;
            PRESCstReaderCollator_log(limit ? JIX_LOG_BIT_WARN : JIX_LOG_BIT_EXCEPTION, GET_CONTEXT,
                                      &JIX_LOG_ASSERT_FAILURE_s, "virtual writer");
            if (failReasonOut != nullptr) {
                *failReasonOut = limit ? PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES
                                       : PRES_READER_QUEUE_FAIL_REASON_ERROR;
            }
        }
        return vw;
    };
    PRESReaderQueueVirtualWriter *own = assertOne(w->virtualGuid);
    if (own == nullptr) return 0;
    if (lastVirtualSnOut != nullptr) {
        *lastVirtualSnOut = q->property.acknowledgmentKind != 0
                                ? REDASequenceNumber{-1, 0xFFFFFFFFu}
                                : own->durable.lastProcessedSn;
    }
    if (w->serviceKind == SERVICE_KIND_PERSISTENCE) {
        PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(own);
    }
    if (w->reliability.kind == RELIABLE && w->serviceKind != SERVICE_KIND_PERSISTENCE &&
        !sameGuid(w->additionalVirtualGuid, w->virtualGuid) &&
        assertOne(w->additionalVirtualGuid) == nullptr) {
        return 0;
    }
    w->virtualWriter = own;
    return 1;
}

void PRESCstReaderCollator_assertRemoteWriterPhysicalWriters(PRESCstReaderCollator *q,
                                                             PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (!usesPhysicalWriters(q) || w->virtualWriter == nullptr) return;
    assertPhysical(w, w->virtualWriter);
    if (w->reliability.kind == RELIABLE && w->serviceKind != SERVICE_KIND_PERSISTENCE &&
        !sameGuid(w->additionalVirtualGuid, w->virtualGuid)) {
        PRESReaderQueueVirtualWriter *additional =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList, &w->additionalVirtualGuid);
        if (additional != nullptr) assertPhysical(w, additional);
    }
}

void PRESCstReaderCollator_removeRemoteWriterVirtualWriters(PRESCstReaderCollator *q,
                                                            PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (q->virtualWriterList == nullptr) return;
    if (usesPhysicalWriters(q)) {
        /* Every virtual writer of the list: a record of w may sit on another
         * queue's list, so w's own list is not enough. */
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&q->virtualWriterList->virtualWriters);
             node != nullptr; node = REDASkiplistNode_getNext(node)) {
            auto *vw = static_cast<PRESReaderQueueVirtualWriter *>(node->userData);
            PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, &w->writerGuid);
            if (pw == nullptr) continue;
            if (pw->remoteWriterQueueNode.inlineList != nullptr) {
                REDAInlineList_removeNodeEA(pw->remoteWriterQueueNode.inlineList, &pw->remoteWriterQueueNode);
            }
            PRESReaderQueueVirtualWriter_removePhysicalWriter(vw, &w->writerGuid);
            dropWriterCopies(q, vw, w, false);
        }
        /* Records left on w's list belong to no virtual writer any more. */
        REDAInlineListNode *n;
        while ((n = REDAInlineList_getFirst(&w->physicalWriters)) != nullptr) {
            REDAInlineList_removeNodeEA(&w->physicalWriters, n);
        }
    }
    w->virtualQueuedCount = 0;
    if (w->autopurgeVirtualGuid && w->virtualWriter != nullptr) {
        /* Copies other writers left waiting in it go back first. */
        dropWriterCopies(q, w->virtualWriter, w, true);
        PRESReaderQueueVirtualWriterList_deleteVirtualWriter(q->virtualWriterList, q->virtualReader,
                                                             w->virtualWriter);
    }
    w->virtualWriter = nullptr;
}

PRESReaderQueueVirtualWriter *PRESCstReaderCollator_assertEntryVirtualWriter(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
    const PRESCstReaderCollatorEntry *e, int32_t *failReasonOut)
{
    if (w != nullptr && w->virtualWriter != nullptr && sameGuid(e->virtualWriterGuid, w->virtualGuid)) {
        return w->virtualWriter;
    }
    int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
    PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
        q->virtualWriterList, q->virtualReader, &reason, &e->virtualWriterGuid, persistsVirtualWriters(q));
    if (vw == nullptr && failReasonOut != nullptr) *failReasonOut = reason;
    return vw;
}

PRESCstReaderCollatorInstanceVirtualWriterEntry *PRESCstReaderCollator_assertInstanceVirtualWriterEntry(
    PRESCstReaderCollator *q, PRESCstReaderCollatorKeyedEntry *k, PRESReaderQueueVirtualWriter *vw,
    int32_t *failReasonOut)
{
    PRESCstReaderCollatorInstanceVirtualWriterEntry key;
    std::memset(&key, 0, sizeof key);
    key.virtualGuid = vw->durable.virtualGuid;
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&k->virtualWriters, &key);
    if (node != nullptr) return static_cast<PRESCstReaderCollatorInstanceVirtualWriterEntry *>(node->userData);
    auto *record = static_cast<PRESCstReaderCollatorInstanceVirtualWriterEntry *>(
        REDAFastBufferPool_getBuffer(q->virtualWriterPerInstancePool));
    if (record == nullptr) {
        if (failReasonOut != nullptr) *failReasonOut = 4;
        return nullptr;
    }
    *record = key;
    record->virtualWriter = vw;
    record->lastCommittedSn = {0, 0};
    record->lastProcessedSn = {0, 0};
    if (REDASkiplist_assertNodeEA(&k->virtualWriters, nullptr, record, 0, 0) == nullptr) {
        REDAFastBufferPool_returnBuffer(q->virtualWriterPerInstancePool, record);
        if (failReasonOut != nullptr) *failReasonOut = 4;
        return nullptr;
    }
    return record;
}
