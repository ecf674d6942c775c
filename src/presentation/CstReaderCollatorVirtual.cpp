/* The keyed queue's part of the virtual writer list: the list and the
 * queue's virtual reader, each remote writer queue's virtual writers and
 * physical-writer records, the instance records of virtual writers the
 * duplicate test reads, and the virtual writer queues of availability
 * waiting: a received entry becomes a copy of its virtual sample, and the
 * virtual samples a virtual writer releases are committed copy by copy,
 * the last first (the first committed raises the mark the others are then
 * dropped against as duplicates). A refused copy, or one of a writer that
 * is not alive, stays in its virtual sample and stops its virtual writer,
 * which waits on virtualWriterQueues for the retry. A remote writer's virtual writer information makes it a
 * physical writer of what it announces and commits what became
 * committable (newWriterInfo).
 *
 * Invariants (on top of the queue's):
 * 1. A physical-writer record of a remote writer queue is linked into that
 *    queue's physicalWriters (through remoteWriterQueueNode) while its
 *    virtual writer keeps it; the queue's removal unlinks and removes it.
 * 2. An entry a virtual sample holds is on no other list; its writer
 *    counts it in virtualQueuedCount, and the writer's reservation (thus
 *    storedSampleCount) holds its samples; it stays counted in
 *    countedSampleCount. While committed it counts as stored directly.
 * Layer: presentation. Threads: the queue's (the reader's area, or the
 * subscriber's for a shared list). */
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/PsReaderQueueImpl.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *NEW_CONTEXT = "PRESCstReaderCollator_new";
constexpr const char *GET_CONTEXT = "PRESCstReaderCollator_getRemoteWriterQueue";
constexpr int32_t VIRTUAL_WRITER_MODE_AVAILABILITY = 2;
constexpr int32_t SERVICE_KIND_PERSISTENCE = 1;
constexpr int32_t RELIABLE = 2;
constexpr int32_t DESTINATION_ORDER_SOURCE = 1;
constexpr int32_t SCOPE_TOPIC = 1;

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

/* The APP_ACK record new physical writers of w link their entries into:
 * none without acknowledgment or for a writer committed on arrival. */
MIGRtpsAppAck *ackRecordOf(PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (w->owner == nullptr || w->owner->property.acknowledgmentKind == 0 || w->directCommittal) {
        return nullptr;
    }
    return &w->appAck;
}

/* w becomes a physical writer of virtualWriter; the record joins w's list
 * when it is on none. */
void assertPhysical(PRESCstReaderCollatorRemoteWriterQueue *w, PRESReaderQueueVirtualWriter *virtualWriter)
{
    const int32_t reliability = w->reliability.kind;
    const int32_t service = w->serviceKind;
    PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
        virtualWriter, nullptr, nullptr, ackRecordOf(w), &w->writerGuid, w->roleName, w,
        &reliability, &service, &w->nextCommittalSn, PRES_READER_QUEUE_KIND_KEYED);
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

/* Returns: 1 when a remote writer queue of q other than w has vw as its
 * own virtual writer. */
int isFedByOtherWriterQueue(PRESCstReaderCollator *q,
                            const PRESCstReaderCollatorRemoteWriterQueue *w,
                            const PRESReaderQueueVirtualWriter *vw)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&q->remoteWriterQueues); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const auto *other = reinterpret_cast<const PRESCstReaderCollatorRemoteWriterQueue *>(
            reinterpret_cast<const char *>(n) -
            offsetof(PRESCstReaderCollatorRemoteWriterQueue, queueLink));
        if (other != w && other->virtualWriter == vw) return 1;
    }
    return 0;
}

}  // namespace

int PRESCstReaderCollator_newVirtualWriterList(PRESCstReaderCollator *q, void *sharedList,
                                               void *databaseConnection)
{
    const PRESCstReaderCollatorProperty &p = q->property;
    REDAInlineList_init(&q->virtualWriterQueues);
    if (p.virtualWriterMode == 0 && p.acknowledgmentKind == 0) return 1;
    if (p.virtualWriterMode == VIRTUAL_WRITER_MODE_AVAILABILITY) {
        REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        pool.growth.initial = p.initialRemoteVirtualWriters < 1 ? 1 : p.initialRemoteVirtualWriters;
        pool.growth.maximal = -1;
        pool.growth.increment = -1;
        q->virtualWriterLinkPool = REDAFastBufferPool_new(
            static_cast<int>(sizeof(PRESCstReaderCollatorVirtualWriterLink)), 8, &pool);
        if (q->virtualWriterLinkPool == nullptr) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                      "virtualWriterLinkPool");
            return 0;
        }
    }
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
    const MIGRtpsGuid &virtualGuid =
        PRESCstReaderCollatorGuid_equals(p.virtualGuid, zero) ? p.readerGuid : p.virtualGuid;
    q->virtualReader = PRESReaderQueueVirtualWriterList_newVirtualReader(
        q->virtualWriterList, &virtualGuid, &settings,
        static_cast<PRESOdbcDatabaseConnection *>(databaseConnection));
    if (q->virtualReader == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "virtualReader");
        return 0;
    }
    /* The topic-wide last source timestamp is the largest kept for any
     * instance. It is read under a topic destination order scope, so it
     * is restored then too, whatever the access scope. */
    if (PRESCstReaderCollator_persistsInstanceState(q) &&
        (p.accessScope == SCOPE_TOPIC || p.destinationOrderScope == SCOPE_TOPIC)) {
        PRESReaderQueueDurableInstance topic;
        std::memset(&topic, 0, sizeof topic);
        int found = 0;
        if (!PRESReaderQueueVirtualReader_restoreInstanceEntry(q->virtualReader, &topic, &found)) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "restore queue state");
        } else if (found) {
            q->lastTopicSourceTimestamp = topic.lastSourceTimestamp;
        }
    }
    return 1;
}

int PRESCstReaderCollator_persistsInstanceState(const PRESCstReaderCollator *q)
{
    return q->property.destinationOrderKind == DESTINATION_ORDER_SOURCE &&
           q->virtualReader != nullptr &&
           PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader);
}

namespace {

PRESReaderQueueDurableInstance durableInstanceOf(const PRESCstReaderCollatorKeyedEntry *k)
{
    PRESReaderQueueDurableInstance instance;
    std::memset(&instance, 0, sizeof instance);
    std::memcpy(instance.keyHash.value, k->keyHash.value, sizeof instance.keyHash.value);
    instance.keyHash.length = static_cast<uint32_t>(k->keyHash.length);
    instance.lastSourceTimestamp = k->lastSourceTimestamp;
    return instance;
}

}  // namespace

void PRESCstReaderCollator_restoreInstanceState(PRESCstReaderCollator *q,
                                                PRESCstReaderCollatorKeyedEntry *k,
                                                const char *context)
{
    if (!PRESCstReaderCollator_persistsInstanceState(q)) return;
    PRESReaderQueueDurableInstance instance = durableInstanceOf(k);
    instance.lastSourceTimestamp = JIXNtpTime{0, 0};
    int found = 0;
    if (!PRESReaderQueueVirtualReader_restoreInstanceEntry(q->virtualReader, &instance, &found)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s,
                                  "restore instance state");
    } else if (found) {
        k->lastSourceTimestamp = instance.lastSourceTimestamp;
    } else if (!PRESReaderQueueVirtualReader_persistInstanceEntry(q->virtualReader, &instance, 0)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s,
                                  "persist instance state");
    }
}

void PRESCstReaderCollator_persistInstanceState(PRESCstReaderCollator *q,
                                                const PRESCstReaderCollatorKeyedEntry *k,
                                                const char *context)
{
    if (!PRESCstReaderCollator_persistsInstanceState(q)) return;
    const PRESReaderQueueDurableInstance instance = durableInstanceOf(k);
    if (!PRESReaderQueueVirtualReader_persistInstanceEntry(q->virtualReader, &instance, 1)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s,
                                  "persist instance state");
    }
}

void PRESCstReaderCollator_deleteVirtualWriterList(PRESCstReaderCollator *q)
{
    REDAInlineListNode *n;
    while (q->virtualWriterLinkPool != nullptr &&
           (n = REDAInlineList_getFirst(&q->virtualWriterQueues)) != nullptr) {
        REDAInlineList_removeNodeEA(&q->virtualWriterQueues, n);
        REDAFastBufferPool_returnBuffer(q->virtualWriterLinkPool, n);
    }
    REDAFastBufferPool_delete(q->virtualWriterLinkPool);
    q->virtualWriterLinkPool = nullptr;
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
        /* a reader of a shared list: what it processed itself */
        const REDASequenceNumber *processed =
            PRESReaderQueueVirtualReader_getOwnProcessedSn(q->virtualReader, &own->durable);
        *lastVirtualSnOut = q->property.acknowledgmentKind != 0
                                ? REDASequenceNumber{-1, 0xFFFFFFFFu}
                            : processed != nullptr ? *processed
                                                   : own->durable.lastProcessedSn;
    }
    if (w->serviceKind == SERVICE_KIND_PERSISTENCE) {
        PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(own);
    }
    if (w->reliability.kind == RELIABLE && w->serviceKind != SERVICE_KIND_PERSISTENCE &&
        !PRESCstReaderCollatorGuid_equals(w->additionalVirtualGuid, w->virtualGuid) &&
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
        !PRESCstReaderCollatorGuid_equals(w->additionalVirtualGuid, w->virtualGuid)) {
        PRESReaderQueueVirtualWriter *additional =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList, &w->additionalVirtualGuid);
        if (additional != nullptr) assertPhysical(w, additional);
    }
}

void PRESCstReaderCollator_assertRelayPhysicalWriter(PRESCstReaderCollator *q,
                                                     PRESCstReaderCollatorRemoteWriterQueue *w,
                                                     PRESReaderQueueVirtualWriter *virtualWriter)
{
    if (!usesPhysicalWriters(q) || virtualWriter == nullptr || virtualWriter == w->virtualWriter) {
        return;
    }
    assertPhysical(w, virtualWriter);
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
            /* Samples that waited for this writer may be committable now. */
            if (q->virtualWriterLinkPool != nullptr &&
                PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw) != nullptr) {
                PRESCstReaderCollator_listVirtualWriter(q, vw, 1);
            }
        }
        /* Records left on w's list belong to no virtual writer any more. */
        REDAInlineListNode *n;
        while ((n = REDAInlineList_getFirst(&w->physicalWriters)) != nullptr) {
            REDAInlineList_removeNodeEA(&w->physicalWriters, n);
        }
    }
    w->virtualQueuedCount = 0;
    PRESReaderQueueVirtualWriter *own = w->autopurgeVirtualGuid ? w->virtualWriter : nullptr;
    /* A virtual writer another remote writer queue of this queue still
     * feeds stays: it keeps a pointer to it. One other readers of a shared
     * list still know stays too, this reader forgetting it: the last reader
     * to forget it purges it. */
    if (own != nullptr && isFedByOtherWriterQueue(q, w, own)) own = nullptr;
    if (own != nullptr && !PRESReaderQueueVirtualWriterList_forgetAutopurgedWriter(
                              q->virtualWriterList, q->virtualReader, own)) {
        own = nullptr;
    }
    if (own != nullptr) {
        /* Copies other writers left waiting in it go back first. */
        dropWriterCopies(q, own, w, true);
        if (q->virtualWriterLinkPool != nullptr) PRESCstReaderCollator_listVirtualWriter(q, own, 0);
        PRESReaderQueueVirtualWriterList_deleteVirtualWriter(q->virtualWriterList, q->virtualReader,
                                                             own);
    }
    w->virtualWriter = nullptr;
}

PRESReaderQueueVirtualWriter *PRESCstReaderCollator_assertSampleVirtualWriter(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
    const MIGRtpsGuid &virtualGuid, int32_t *failReasonOut)
{
    if (w != nullptr && w->virtualWriter != nullptr &&
        PRESCstReaderCollatorGuid_equals(virtualGuid, w->virtualGuid)) {
        return w->virtualWriter;
    }
    int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
    PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
        q->virtualWriterList, q->virtualReader, &reason, &virtualGuid, persistsVirtualWriters(q));
    if (vw == nullptr && failReasonOut != nullptr) *failReasonOut = reason;
    return vw;
}

namespace {

/* A new instance record takes what the durable state kept for (its
 * virtual writer, its instance) from an earlier run of the reader; without
 * a row one is written with 0. The durable calls address that row through
 * the virtual writer's instance key and marks, which are lent for the call
 * and put back after it (the virtual writer's own marks still count for
 * acknowledgment). Failures are logged; the record stays. */
void restoreInstanceRecord(PRESCstReaderCollator *q, const PRESCstReaderCollatorKeyedEntry *k,
                           PRESReaderQueueVirtualWriter *vw,
                           PRESCstReaderCollatorInstanceVirtualWriterEntry *record)
{
    if (q->virtualReader == nullptr ||
        !PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader) ||
        PRESReaderQueueVirtualReader_findVirtualWriterRef(q->virtualReader, &vw->durable.virtualGuid) ==
            nullptr) {
        return;
    }
    PRESReaderQueueDurableWriterState &d = vw->durable;
    const PRESReaderQueueDurableWriterState saved = d;
    std::memcpy(d.instanceKeyHash.value, k->keyHash.value, sizeof d.instanceKeyHash.value);
    d.instanceKeyHash.length = static_cast<uint32_t>(k->keyHash.length);
    d.lastCommittedSn = {0, 0};
    d.lastProcessedSn = {0, 0};
    int found = 0;
    if (!PRESReaderQueueVirtualReader_restoreVirtualWriter(q->virtualReader, &d, &found)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, "PRESCstReaderCollator_getInstanceVirtualWriterEntry",
                                  &JIX_LOG_ANY_FAILURE_s, "restore virtual writer state");
    }
    if (found) {
        record->lastCommittedSn = d.lastCommittedSn;
        record->lastProcessedSn = d.lastProcessedSn;
    } else if (!PRESReaderQueueVirtualReader_persistVirtualWriter(q->virtualReader, &d, 0)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, "PRESCstReaderCollator_getInstanceVirtualWriterEntry",
                                  &JIX_LOG_ANY_s, "error persisting virtual writer state");
    }
    d.lastCommittedSn = saved.lastCommittedSn;
    d.lastProcessedSn = saved.lastProcessedSn;
    d.instanceKeyHash = saved.instanceKeyHash;
}

}  // namespace

PRESCstReaderCollatorInstanceVirtualWriterEntry *PRESCstReaderCollator_assertInstanceVirtualWriterEntry(
    PRESCstReaderCollator *q, PRESCstReaderCollatorKeyedEntry *k, PRESReaderQueueVirtualWriter *vw,
    int32_t *failReasonOut)
{
    PRESCstReaderCollatorInstanceVirtualWriterEntry key;
    std::memset(&key, 0, sizeof key);
    key.virtualGuid = vw->durable.virtualGuid;
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&k->virtualWriters, &key);
    if (node != nullptr) return static_cast<PRESCstReaderCollatorInstanceVirtualWriterEntry *>(node->userData);
    const int32_t limit = q->property.maxRemoteVirtualWritersPerInstance;
    if (limit >= 0 && k->virtualWriters.nodeCount >= limit) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, "PRESCstReaderCollator_getInstanceVirtualWriterEntry",
                                  &PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s, "virtual writers per instance");
        if (failReasonOut != nullptr) *failReasonOut = 3;
        return nullptr;
    }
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
    restoreInstanceRecord(q, k, vw, record);
    return record;
}

/* ------------------------------------------------------------------------
 * Virtual writer queues */

namespace {

constexpr const char *VIRTUAL_QUEUE_CONTEXT = "PRESCstReaderCollator_addCollatorEntryToVirtualWriterQueue";
constexpr const char *VIRTUAL_SAMPLE_CONTEXT = "PRESCstReaderCollator_commitVirtualSample";
constexpr int32_t COMMIT_FAIL_ERROR = 2;

void addTo(int32_t *count, int32_t n)
{
    if (count == nullptr || n <= 0) return;
    const int64_t sum = static_cast<int64_t>(*count) + n;
    *count = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

/* A limit of the list refused the entry: its samples are lost and
 * rejected for reason; other failures are only logged. */
void reportRefusal(const PRESCstReaderCollatorEntry *e, int32_t failReason, int32_t reason,
                   const char *what, int32_t *lostCountOut, int32_t *lostReasonOut,
                   int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
                   PRESCstReaderCollatorKeyHash *rejectedKeyHashOut)
{
    if (failReason != PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, VIRTUAL_QUEUE_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, what);
        return;
    }
    PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, VIRTUAL_QUEUE_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, what);
    addTo(lostCountOut, e->sampleCount);
    addTo(rejectedCountOut, e->sampleCount);
    if (lostReasonOut != nullptr) *lostReasonOut = reason;
    if (rejectedReasonOut != nullptr) *rejectedReasonOut = reason;
    if (rejectedKeyHashOut != nullptr) *rejectedKeyHashOut = e->keyHash;
}

void linkPhysical(PRESCstReaderCollatorRemoteWriterQueue *w, PRESReaderQueuePhysicalWriter *pw)
{
    if (pw->remoteWriterQueueNode.inlineList == nullptr) {
        REDAInlineList_addNodeToBackEA(&w->physicalWriters, &pw->remoteWriterQueueNode);
    } else if (pw->remoteWriterQueueNode.inlineList != &w->physicalWriters) {
        w->exclusivePhysicalWriters = 0;
    }
}

void orQueryStates(PRESReaderQueueQueryConditionState *to, const PRESReaderQueueQueryConditionState &from)
{
    if (to == nullptr) return;
    to->changedMask |= from.changedMask;
    for (int i = 0; i < PRES_QUERY_CONDITION_SLOTS_MAX; ++i) {
        if (from.changedMask & (1u << i)) to->state[i] = from.state[i];
    }
}

/* Adds one committal's outcome for queue owner to its committal info in
 * list (initialized and appended on first use, moved from another list
 * with what it noted there). */
void noteInCommittalInfo(REDAInlineList *list, PRESCstReaderCollator *owner, int32_t samples,
                         int available, int lost, int32_t lostReason, int rejected,
                         int32_t rejectedReason, const PRESCstReaderCollatorKeyHash &key,
                         const PRESReaderQueueQueryConditionState &qcs)
{
    if (list == nullptr) return;
    PRESReaderQueueComittalInfo *info = &owner->committalInfo;
    if (info->node.inlineList != list) {
        /* An info on another list (one a listener's committal finds while
         * the service walks that list) moves with what it noted there:
         * that list no longer reports it. Only an info on no list starts
         * afresh. */
        if (info->node.inlineList != nullptr) {
            REDAInlineList_removeNodeEA(info->node.inlineList, &info->node);
        } else {
            PRESReaderQueueComittalInfo_initialize(info);
        }
        REDAInlineList_addNodeToBackEA(list, &info->node);
    }
    if (lost) {
        addTo(&info->lostCount, samples);
        info->lastLostReason = lostReason;
    }
    if (rejected) {
        addTo(&info->rejectedCount, samples);
        info->lastRejectedReason = rejectedReason;
        std::memcpy(info->rejectedKeyHash, key.value, sizeof info->rejectedKeyHash);
        info->rejectedKeyHashLength = key.length;
    }
    info->readConditionState = PRESCstReaderCollator_getReadConditionState(owner);
    info->dataAvailable |= available;
    if (owner->queryConditionFilters != nullptr) orQueryStates(&info->queryConditionState, qcs);
}

PRESCstReaderCollatorVirtualWriterLink *findLink(PRESCstReaderCollator *q, const PRESReaderQueueVirtualWriter *vw)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&q->virtualWriterQueues); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *link = reinterpret_cast<PRESCstReaderCollatorVirtualWriterLink *>(n);
        if (link->virtualWriter == vw) return link;
    }
    return nullptr;
}

}  // namespace

int PRESCstReaderCollator_listVirtualWriter(PRESCstReaderCollator *q, PRESReaderQueueVirtualWriter *vw,
                                            int stopped)
{
    PRESCstReaderCollatorVirtualWriterLink *link = findLink(q, vw);
    if (!stopped) {
        if (link != nullptr) {
            REDAInlineList_removeNodeEA(&q->virtualWriterQueues, &link->node);
            REDAFastBufferPool_returnBuffer(q->virtualWriterLinkPool, link);
        }
        return 1;
    }
    if (link != nullptr) return 1;
    link = q->virtualWriterLinkPool != nullptr
               ? static_cast<PRESCstReaderCollatorVirtualWriterLink *>(
                     REDAFastBufferPool_getBuffer(q->virtualWriterLinkPool))
               : nullptr;
    if (link == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, VIRTUAL_QUEUE_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                  "virtual writer to retry list");
        return 0;
    }
    std::memset(link, 0, sizeof *link);
    link->virtualWriter = vw;
    REDAInlineList_addNodeToBackEA(&q->virtualWriterQueues, &link->node);
    return 1;
}

int PRESCstReaderCollator_addCollatorEntryToVirtualWriterQueue(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w, PRESCstReaderCollatorEntry *e,
    int32_t *notKeptOut, int32_t *dataAvailableOut, int32_t *lostCountOut, int32_t *lostReasonOut,
    int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs)
{
    if (notKeptOut != nullptr) *notKeptOut = 0;
    if (dataAvailableOut != nullptr) *dataAvailableOut = 0;
    if (lostCountOut != nullptr) *lostCountOut = 0;
    if (rejectedCountOut != nullptr) *rejectedCountOut = 0;
    auto giveUp = [&]() {
        if (notKeptOut != nullptr) *notKeptOut = 1;
        return 1;
    };
    PRESCstReaderCollatorSample *s =
        reinterpret_cast<PRESCstReaderCollatorSample *>(REDAInlineList_getFirst(&e->samples));
    if (e->foreignTopicQuery || s == nullptr || w == nullptr || w->virtualWriter == nullptr ||
        q->virtualWriterList == nullptr) {
        return giveUp();
    }
    PRESReaderQueueVirtualWriter *own = w->virtualWriter;
    PRESReaderQueueVirtualWriter *target = own;
    REDASequenceNumber virtualSn = s->sn;
    const int32_t reliability = w->reliability.kind;
    const int32_t service = w->serviceKind;
    const int relayed = !PRESCstReaderCollatorGuid_equals(e->virtualWriterGuid, w->virtualGuid);
    if (relayed) {
        int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
        target = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
            q->virtualWriterList, q->virtualReader, &reason, &e->virtualWriterGuid, persistsVirtualWriters(q));
        if (target == nullptr) {
            reportRefusal(e, reason, PRES_REJECTED_BY_VIRTUAL_WRITERS_LIMIT, "virtual writer", lostCountOut,
                          lostReasonOut, rejectedCountOut, rejectedReasonOut, rejectedKeyHashOut);
            return giveUp();
        }
        /* The relay itself, in its own virtual writer: what it sent of its
         * own covers its sequence number. Done before the copy joins a
         * virtual sample, so a failure leaves none. */
        PRESReaderQueuePhysicalWriter *relay = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
            own, nullptr, nullptr, ackRecordOf(w), &w->writerGuid, w->roleName, w, &reliability,
            &service, &w->nextCommittalSn, PRES_READER_QUEUE_KIND_KEYED);
        if (relay == nullptr) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, VIRTUAL_QUEUE_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                      "physical writer into virtual writer");
            return giveUp();
        }
        linkPhysical(w, relay);
        REDASequenceNumber *const marks[3] = {&relay->coveredSn, &relay->announcedSn, &relay->receivedSn};
        for (REDASequenceNumber *mark : marks) {
            if (REDASequenceNumber_isBefore(*mark, s->sn)) *mark = s->sn;
        }
        if (!REDASequenceNumber_isBefore(relay->coveredSn, relay->announcedSn) &&
            REDASequenceNumber_isBefore(relay->coveredSn, relay->receivedSn)) {
            relay->coveredSn = relay->receivedSn;
            relay->announcedSn = relay->receivedSn;
        }
        virtualSn = s->virtualSn;
    }
    /* The virtual writers the committal below may stop go on the retry
     * list first, before the copy joins a virtual sample: without a link
     * the copy is not kept, rather than left where no retry reaches it.
     * Those listed here leave the list again unless a committal stops. */
    PRESReaderQueueVirtualWriter *const writers[2] = {own, relayed ? target : nullptr};
    PRESReaderQueueVirtualWriter *listedHere[2] = {nullptr, nullptr};
    auto unlist = [&]() {
        for (PRESReaderQueueVirtualWriter *vw : listedHere) {
            if (vw != nullptr) PRESCstReaderCollator_listVirtualWriter(q, vw, 0);
        }
    };
    for (int i = 0; i < 2; ++i) {
        if (writers[i] == nullptr || findLink(q, writers[i]) != nullptr) continue;
        if (!PRESCstReaderCollator_listVirtualWriter(q, writers[i], 1)) {
            unlist();
            return giveUp();
        }
        listedHere[i] = writers[i];
    }
    int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
    int existed = 0;
    PRESReaderQueuePhysicalWriter *pw = nullptr;
    PRESReaderQueueVirtualSample *vs = PRESReaderQueueVirtualWriter_assertVirtualSample(
        target, &reason, &existed, &pw, ackRecordOf(w), &virtualSn, e, &w->writerGuid, w->roleName,
        w, &reliability, &service, &w->nextCommittalSn, PRES_READER_QUEUE_KIND_KEYED);
    if (vs == nullptr) {
        reportRefusal(e, reason, PRES_REJECTED_BY_REMOTE_WRITERS_PER_SAMPLE_LIMIT, "virtual sample",
                      lostCountOut, lostReasonOut, rejectedCountOut, rejectedReasonOut,
                      rejectedKeyHashOut);
        unlist();
        return giveUp();
    }
    if (pw != nullptr) linkPhysical(w, pw);
    ++w->virtualQueuedCount;
    /* The writer's reservation holds the copy from now on: a parked entry
     * was in it already; one committed on arrival moves into it. */
    if (REDASkiplist_findNodeEA(&w->pendingEntries, e) != nullptr) {
        PRESCstReaderCollator_removeEntryFromRemoteWriterQueue(q, w, e, e->sampleCount);
    } else {
        w->reservedSampleCount += e->sampleCount;
    }
    if (existed) {
        unlist();
        return 1;
    }
    int dataAvailable = 0;
    for (PRESReaderQueueVirtualWriter *vw : writers) {
        if (vw == nullptr) continue;
        int stopped = 0;
        int32_t lost = 0, rejected = 0;
        dataAvailable |= PRESCstReaderCollator_commitVirtualWriter(
            q, vw, &stopped, &lost, lostReasonOut, &rejected, rejectedReasonOut, rejectedKeyHashOut,
            receptionTimestamp, now, rcs, qcs);
        addTo(lostCountOut, lost);
        addTo(rejectedCountOut, rejected);
        PRESCstReaderCollator_listVirtualWriter(q, vw, stopped);
    }
    if (dataAvailableOut != nullptr) *dataAvailableOut = dataAvailable;
    return 1;
}

int PRESCstReaderCollator_commitVirtualSample(
    PRESCstReaderCollator *calling, PRESReaderQueueVirtualSample *vs, REDAInlineList *infoList,
    int *stoppedOut, int32_t *lostCountOut, int32_t *lostReasonOut, int32_t *rejectedCountOut,
    int32_t *rejectedReasonOut, PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcs, int32_t accessScope)
{
    int result = 0;
    if (stoppedOut != nullptr) *stoppedOut = 0;
    /* a sample the mark went past while it waited: its first copy is
     * committed against the mark it had before, and so is the first copy
     * of each reader of a shared list against that reader's own mark */
    PRESReaderQueuePassedMark passedMark(vs, nullptr);
    while (vs->physicalSampleCount > 0) {
        auto *e = static_cast<PRESCstReaderCollatorEntry *>(vs->physicalSamples[vs->physicalSampleCount - 1]);
        PRESCstReaderCollator *owner = e->owner;
        PRESCstReaderCollatorRemoteWriterQueue *w = e->remoteWriterQueue;
        /* Every commit (a retry, an availability timeout's on no queue's
         * behalf, one another writer's arrival or information releases)
         * leaves a copy of a writer that is not alive where it is:
         * committed, it would bring its instance back to life with no live
         * writer. The writer's reactivation retries it (the copy's queue
         * keeps its retry flag); its removal gives it back. A live
         * writer's copy of the same sample for the same queue (a relay's)
         * is committed in its place instead, and the held copy, a
         * duplicate then, goes as one. */
        if (w != nullptr && !w->active) {
            int32_t live = vs->physicalSampleCount - 2;
            while (live >= 0) {
                const auto *other =
                    static_cast<PRESCstReaderCollatorEntry *>(vs->physicalSamples[live]);
                if (other->owner == owner && other->remoteWriterQueue != nullptr &&
                    other->remoteWriterQueue->active) {
                    break;
                }
                --live;
            }
            if (live >= 0) {
                vs->physicalSamples[vs->physicalSampleCount - 1] = vs->physicalSamples[live];
                vs->physicalSamples[live] = e;
                continue;
            }
            const PRESReaderQueueVirtualWriter *vw = vs->virtualWriter;
            const bool duplicate =
                vw != nullptr && (!vs->passedWaiting || e->passedCopyCommitted) &&
                !REDASequenceNumber_isBefore(
                    PRESReaderQueueVirtualWriter_getQueueCommittedSn(vw, owner->virtualReader),
                    vs->virtualSn);
            if (!duplicate) {
                /* The copy's queue, which its writer's reactivation
                 * retries, lists the stopped virtual writer too (another
                 * reader's commit of a shared list stopped at it). */
                if (calling != owner) {
                    (void)PRESCstReaderCollator_listVirtualWriter(owner, vs->virtualWriter, 1);
                    owner->retryCommitForRejectedSamples = 1;
                }
                if (calling != nullptr && calling->inactiveCopyHold != 0) {
                    calling->inactiveCopyHold = 2;
                } else if (calling != nullptr) {
                    calling->retryCommitForRejectedSamples = 1;
                }
                if (stoppedOut != nullptr) *stoppedOut = 1;
                return result;
            }
        }
        /* For the committal the copy counts as stored, out of the
         * reservation. */
        const int32_t before = e->sampleCount;
        w->reservedSampleCount -= before;
        int32_t failReason = 0, notKept = 0, available = 0, lost = 0, lostWhy = 0, rejected = 0,
                rejectedWhy = 0;
        PRESCstReaderCollatorKeyHash key{};
        PRESReaderQueueQueryConditionState changes{};
        PRESReadConditionStateMask state = 0;
        if (!e->passedCopyCommitted) passedMark.nextCopy(owner->virtualReader);
        const int done = PRESCstReaderCollator_addCollatorEntryToPolled(
            owner, &failReason, &notKept, &available, &lost, &lostWhy, &rejected, &rejectedWhy, &key,
            e, receptionTimestamp, now, w, nullptr, &state, &changes);
        passedMark.restore();
        if (done && vs->passedWaiting) {
            /* The queue's other copies are dropped against its mark, also
             * at a retry; the sample stays passed while a reader of a
             * shared list still waits for its first copy. */
            int32_t unserved = 0;
            for (int32_t i = 0; i < vs->physicalSampleCount - 1; ++i) {
                auto *other = static_cast<PRESCstReaderCollatorEntry *>(vs->physicalSamples[i]);
                if (other->owner == owner) other->passedCopyCommitted = 1;
                if (!other->passedCopyCommitted) ++unserved;
            }
            if (unserved == 0) vs->passedWaiting = 0;
        }
        if (!done) {
            /* The copy stays for the retry, charged to its writer again (what
             * the committal removed left the stored count already). */
            w->reservedSampleCount += e->sampleCount;
            if (owner == calling && rejected && rejectedKeyHashOut != nullptr) *rejectedKeyHashOut = key;
            /* a copy this round already counted refused counts no more
             * (its writer keeps the retry flag the refusal set) */
            if (rejected && !PRESCstReaderCollator_countsRefusal(owner, w, e)) rejected = 0;
            PRESCstReaderCollator_log(failReason == COMMIT_FAIL_ERROR ? JIX_LOG_BIT_EXCEPTION : JIX_LOG_BIT_WARN,
                                      VIRTUAL_SAMPLE_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "to polled");
            if (stoppedOut != nullptr) *stoppedOut = 1;
        }
        const int32_t samples = done ? before : e->sampleCount;
        if ((accessScope >= 2 || calling == nullptr || owner != calling) &&
            (available || lost || rejected)) {
            noteInCommittalInfo(infoList, owner, samples, available, lost, lostWhy, rejected,
                                rejectedWhy, key, changes);
        }
        /* The calling queue's own results, also of a copy it refused and
         * keeps: its caller reports them. */
        if (owner == calling) {
            if (lost) {
                addTo(lostCountOut, samples);
                if (lostReasonOut != nullptr) *lostReasonOut = lostWhy;
            }
            if (rejected) {
                addTo(rejectedCountOut, samples);
                if (rejectedReasonOut != nullptr) *rejectedReasonOut = rejectedWhy;
                if (rejectedKeyHashOut != nullptr) *rejectedKeyHashOut = key;
            }
        }
        if (!done) return result;
        --w->virtualQueuedCount;
        if (owner == calling) {
            if (rcs != nullptr) *rcs = state;
            orQueryStates(qcs, changes);
            result |= available;
        }
        --vs->physicalSampleCount;
        if (notKept) {
            owner->storedSampleCount -= e->sampleCount;
            PRESCstReaderCollator_returnCollatorEntry(owner, e);
        }
    }
    return result;
}

int PRESCstReaderCollator_commitVirtualWriter(
    PRESCstReaderCollator *calling, PRESReaderQueueVirtualWriter *vw, int *stoppedOut,
    int32_t *lostCountOut, int32_t *lostReasonOut, int32_t *rejectedCountOut,
    int32_t *rejectedReasonOut, PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcs)
{
    if (stoppedOut != nullptr) *stoppedOut = 0;
    if (lostCountOut != nullptr) *lostCountOut = 0;
    if (rejectedCountOut != nullptr) *rejectedCountOut = 0;
    REDAInlineList *infoList = calling != nullptr ? &calling->committalInfoList : &vw->committalInfoList;
    const int32_t accessScope = calling != nullptr ? calling->property.accessScope : vw->accessScope;
    int result = 0;
    PRESReaderQueueVirtualSample *vs;
    while ((vs = PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw)) != nullptr) {
        if (vs->keyedQueue == PRES_READER_QUEUE_KIND_KEYED) {
            int stopped = 0;
            result |= PRESCstReaderCollator_commitVirtualSample(
                calling, vs, infoList, &stopped, lostCountOut, lostReasonOut, rejectedCountOut,
                rejectedReasonOut, rejectedKeyHashOut, receptionTimestamp, now, rcs, qcs, accessScope);
            if (stopped) {
                if (stoppedOut != nullptr) *stoppedOut = 1;
                return result;
            }
        } else {
            /* Copies of a keyless reader sharing the list. */
            int32_t lost = 0, rejected = 0, lostWhy = 0, rejectedWhy = 0;
            PRESPsReaderQueue_commitVirtualSample(nullptr, &lost, &lostWhy, &rejected, &rejectedWhy,
                                                  infoList, vs, receptionTimestamp, now, nullptr, nullptr);
        }
        PRESReaderQueueVirtualWriter_removeVirtualSample(vw, vs);
    }
    return result;
}

int PRESCstReaderCollator_retryVirtualWriters(
    PRESCstReaderCollator *q, int *heldOut, int32_t *lostCount, int32_t *lostReasonOut,
    int32_t *rejectedCount, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs)
{
    int result = 0;
    const int32_t outerHold = q->inactiveCopyHold;
    q->inactiveCopyHold = 1;
    REDAInlineListNode *n = REDAInlineList_getFirst(&q->virtualWriterQueues);
    while (n != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        PRESReaderQueueVirtualWriter *vw = reinterpret_cast<PRESCstReaderCollatorVirtualWriterLink *>(n)->virtualWriter;
        int stopped = 0;
        int32_t lost = 0, rejected = 0;
        result |= PRESCstReaderCollator_commitVirtualWriter(q, vw, &stopped, &lost, lostReasonOut, &rejected,
                                                            rejectedReasonOut, rejectedKeyHashOut,
                                                            receptionTimestamp, now, rcs, qcs);
        addTo(lostCount, lost);
        addTo(rejectedCount, rejected);
        if (!stopped) PRESCstReaderCollator_listVirtualWriter(q, vw, 0);
        n = next;
    }
    if (heldOut != nullptr) *heldOut = q->inactiveCopyHold == 2 ? 1 : 0;
    q->inactiveCopyHold = outerHold;
    return result;
}

PRESReaderQueuePhysicalWriter *PRESCstReaderCollator_getFirstVirtualPhysicalWriter(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w)
{
    return PRESReaderQueueVirtualWriterList_getFirstPhysicalWriterOfWalk(
        q->virtualWriterList, &w->writerGuid, w->exclusivePhysicalWriters,
        REDAInlineList_getFirst(&w->physicalWriters), &w->physicalWriterCursor,
        &w->virtualWriterCursor);
}

PRESReaderQueuePhysicalWriter *PRESCstReaderCollator_getNextVirtualPhysicalWriter(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w)
{
    return PRESReaderQueueVirtualWriterList_getNextPhysicalWriterOfWalk(
        q->virtualWriterList, &w->writerGuid, &w->physicalWriterCursor, &w->virtualWriterCursor);
}

/* ------------------------------------------------------------------------
 * Virtual writer information */

namespace {

constexpr const char *WRITER_INFO_CONTEXT = "PRESCstReaderCollator_newWriterInfo";
constexpr int32_t GROUP_SCOPE = 2;
constexpr uint32_t NEW_PHYSICAL_WRITER = 0xFFFFFFFFu;

/* The call's running state (a remote writer's virtual writer
 * information). */
struct WriterInfoCall {
    PRESCstReaderCollator *q;
    PRESCstReaderCollatorRemoteWriterQueue *w;
    MIGRtpsWriterInfoList *list;
    int32_t bestEffort;  /* every writer of the report is known */
    int32_t *lostCount, *lostReason, *rejectedCount, *rejectedReason;
    PRESCstReaderCollatorKeyHash *rejectedKeyHash;
    const JIXNtpTime *receptionTimestamp, *now;
    PRESReaderQueueQueryConditionState *qcs;
    int32_t *newPhysicalWriterOut;
    int result;

    REDASequenceNumber lastAvailable(const MIGRtpsGuid &virtualGuid)
    {
        REDASequenceNumber last = PRES_SEQUENCE_NUMBER_UNKNOWN;
        MIGRtpsWriterInfoList_getLastAvailableVirtualSn(list, &last, &virtualGuid);
        return last;
    }

    /* The virtual writer of guid: w's own, or asserted (logged, NULL on
     * failure). */
    PRESReaderQueueVirtualWriter *virtualWriterOf(const MIGRtpsGuid &guid)
    {
        int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
        PRESReaderQueueVirtualWriter *vw = PRESCstReaderCollator_assertSampleVirtualWriter(q, w, guid, &reason);
        if (vw != nullptr) return vw;
        if (reason == PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, WRITER_INFO_CONTEXT, &JIX_LOG_ANY_s,
                                      "exceeded max remote virtual writers");
        } else {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, WRITER_INFO_CONTEXT,
                                      &JIX_LOG_ASSERT_FAILURE_s, "virtual writer");
        }
        return nullptr;
    }

    /* w as a physical writer of vw, with the report's best-effort note and
     * linked into w's records; a new one asks for an APP_ACK at once.
     * Returns: the record (NULL, logged, on failure). */
    PRESReaderQueuePhysicalWriter *assertPhysical(PRESReaderQueueVirtualWriter *vw, int *existedOut)
    {
        const int32_t reliability = w->reliability.kind;
        const int32_t service = w->serviceKind;
        int existed = 0;
        PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
            vw, nullptr, &existed, ackRecordOf(w), &w->writerGuid, w->roleName, w, &reliability,
            &service, &w->nextCommittalSn, PRES_READER_QUEUE_KIND_KEYED);
        if (pw == nullptr) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, WRITER_INFO_CONTEXT,
                                      &JIX_LOG_ASSERT_FAILURE_s, "physical writer into virtual writer");
            return nullptr;
        }
        pw->bestEffort = bestEffort;
        linkPhysical(w, pw);
        if (!existed) {
            if (newPhysicalWriterOut != nullptr) *newPhysicalWriterOut = 1;
            if (q->property.acknowledgmentKind != 0) {
                PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(q, vw, NEW_PHYSICAL_WRITER);
            }
        }
        *existedOut = existed;
        return pw;
    }

    /* Commits what vw releases; vw waits on virtualWriterQueues while a
     * refusal stops it. */
    void commit(PRESReaderQueueVirtualWriter *vw)
    {
        int stopped = 0;
        int32_t lost = 0, rejected = 0;
        result |= PRESCstReaderCollator_commitVirtualWriter(q, vw, &stopped, &lost, lostReason, &rejected,
                                                            rejectedReason, rejectedKeyHash,
                                                            receptionTimestamp, now, nullptr, qcs);
        addTo(lostCount, lost);
        addTo(rejectedCount, rejected);
        if (q->virtualWriterLinkPool != nullptr) PRESCstReaderCollator_listVirtualWriter(q, vw, stopped);
    }

    void updateFromLast(PRESReaderQueueVirtualWriter *vw, PRESReaderQueuePhysicalWriter *pw)
    {
        PRESReaderQueueVirtualWriter_updateToLastAvailable(vw, pw, list);
    }
};

}  // namespace

int PRESCstReaderCollator_newWriterInfo(PRESCstReaderCollator *q, int32_t *lostCountOut,
                                        int32_t *lostReasonOut, int32_t *rejectedCountOut,
                                        int32_t *rejectedReasonOut,
                                        PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
                                        int32_t *newPhysicalWriterOut,
                                        PRESCstReaderCollatorRemoteWriterQueue *w,
                                        const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
                                        PRESReadConditionStateMask *readConditionStateOut,
                                        PRESReaderQueueQueryConditionState *queryConditionStateOut,
                                        MIGRtpsWriterInfoList *writerInfoList, void *worker)
{
    (void)worker;
    if (newPhysicalWriterOut != nullptr) *newPhysicalWriterOut = 0;
    if (lostCountOut != nullptr) *lostCountOut = 0;
    if (rejectedCountOut != nullptr) *rejectedCountOut = 0;
    if (q->virtualWriterList == nullptr || w == nullptr || writerInfoList == nullptr ||
        (q->property.virtualWriterMode != VIRTUAL_WRITER_MODE_AVAILABILITY &&
         q->property.acknowledgmentKind == 0)) {
        return 0;
    }
    WriterInfoCall call = {q, w, writerInfoList, 1, lostCountOut, lostReasonOut, rejectedCountOut,
                           rejectedReasonOut, rejectedKeyHashOut, receptionTimestamp, now,
                           queryConditionStateOut, newPhysicalWriterOut, 0};
    /* This writer's report, and (group scope and above) whether every
     * writer it names is known to the list: below group scope it is. */
    int found = 0;
    for (MIGRtpsWriterInfo *i = MIGRtpsWriterInfoList_getFirstWriterInfo(writerInfoList); i != nullptr;
         i = MIGRtpsWriterInfoList_getNextWriterInfo(writerInfoList)) {
        if (PRESCstReaderCollatorGuid_equals(i->writerGuid, w->writerGuid)) found = 1;
        if (q->property.accessScope >= GROUP_SCOPE &&
            !PRESReaderQueueVirtualWriterList_existsRemoteWriter(q->virtualWriterList, &i->writerGuid)) {
            call.bestEffort = 0;
        }
    }
    if (!found) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, WRITER_INFO_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                  "writer info");
        return 0;
    }
    for (MIGRtpsWriterInfo *i = MIGRtpsWriterInfoList_getFirstWriterInfo(writerInfoList); i != nullptr;
         i = MIGRtpsWriterInfoList_getNextWriterInfo(writerInfoList)) {
        const bool mine = PRESCstReaderCollatorGuid_equals(i->writerGuid, w->writerGuid);
        for (MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(i); v != nullptr;
             v = MIGRtpsWriterInfo_getNextVirtualWriterInfo(i)) {
            PRESReaderQueueVirtualWriter *vw = call.virtualWriterOf(v->virtualGuid);
            if (vw == nullptr) continue;
            int existed = 0;
            PRESReaderQueuePhysicalWriter *pw = call.assertPhysical(vw, &existed);
            if (pw == nullptr) continue;
            if (mine) {
                /* What this writer says of its own copies of vw. */
                const REDASequenceNumber last = call.lastAvailable(v->virtualGuid);
                PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(vw, pw, v, &last);
                pw->updated = 1;
                call.commit(vw);
            } else if (!existed) {
                /* Another writer's virtual writer this writer now relays
                 * too: only how far it goes. */
                call.updateFromLast(vw, pw);
                pw->updated = 1;
                call.commit(vw);
            }
        }
    }
    /* The virtual writers this writer no longer details go up to the last
     * SN the report knows for them. */
    for (PRESReaderQueuePhysicalWriter *pw = PRESCstReaderCollator_getFirstVirtualPhysicalWriter(q, w);
         pw != nullptr; pw = PRESCstReaderCollator_getNextVirtualPhysicalWriter(q, w)) {
        if (pw->updated) {
            pw->updated = 0;
            continue;
        }
        pw->bestEffort = call.bestEffort;
        call.updateFromLast(pw->virtualWriter, pw);
        call.commit(pw->virtualWriter);
    }
    if (readConditionStateOut != nullptr) {
        *readConditionStateOut = PRESCstReaderCollator_getReadConditionState(q);
    }
    return call.result;
}

REDASequenceNumber PRESCstReaderCollator_getInstanceCommittedSnMax(const PRESCstReaderCollator *q,
                                                                   const MIGRtpsGuid *virtualGuid)
{
    REDASequenceNumber highest = {0, 0};
    if (q->virtualWriterList == nullptr || q->property.accessScope != 0 ||
        q->property.acknowledgmentKind != 0 || q->keyedList == nullptr) {
        return highest;
    }
    PRESCstReaderCollatorInstanceVirtualWriterEntry key;
    std::memset(&key, 0, sizeof key);
    key.virtualGuid = *virtualGuid;
    for (int32_t b = 0; b < q->keyedList->bucketCount; ++b) {
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(q->keyedList->buckets[b]);
             node != nullptr; node = REDASkiplistNode_getNext(node)) {
            auto *k = static_cast<PRESCstReaderCollatorKeyedEntry *>(node->userData);
            REDASkiplistNode *found = REDASkiplist_findNodeEA(&k->virtualWriters, &key);
            if (found == nullptr) continue;
            const auto *record =
                static_cast<const PRESCstReaderCollatorInstanceVirtualWriterEntry *>(
                    found->userData);
            if (REDASequenceNumber_isBefore(highest, record->lastCommittedSn)) {
                highest = record->lastCommittedSn;
            }
        }
    }
    return highest;
}
