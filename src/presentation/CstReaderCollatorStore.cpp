/* The keyed reader queue's storing step for one DATA: its inline QoS (the
 * walk shared with the keyless queue, with the keyed queue's extra reads)
 * and the identities of a locally added sample.
 *
 * Every octet read here comes from a peer: the shared walk reads each
 * parameter within its own length and resumes at start + 4 + length. */
#include "presentation/CstReaderCollatorImpl.h"

#include "presentation/ReaderQueueInlineQos.h"

#include <cstring>

namespace {

constexpr const char *QOS_CONTEXT = "PRESCstReaderCollator_storeInlineQos";

int guidIsZero(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

int snIsUnknown(const REDASequenceNumber &sn)
{
    return REDASequenceNumber_compare(&sn, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0;
}

void logFailure(const char *what)
{
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, QOS_CONTEXT, &JIX_LOG_ANY_FAILURE_s, what);
}

/* The identities of a local sample. Returns: 1, or 0 (logged). */
int storeLocal(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
               const PRESCstReaderCollatorLocalSample *local, int32_t *keyHashGiven)
{
    PRESCstReaderCollatorSample *s = &e->firstSample;
    e->directedToThisReader = 1;
    const PRESLocalSampleInfo *info = local->info;
    if (info != nullptr) {
        if (!guidIsZero(info->originalWriterGuid)) {
            e->originalVirtualWriterGuid = info->originalWriterGuid;
        }
        if (!snIsUnknown(info->originalVirtualSn)) e->originalWriterSn = info->originalVirtualSn;
        if (!guidIsZero(info->relatedWriterGuid)) s->relatedWriterGuid = info->relatedWriterGuid;
        if (!snIsUnknown(info->relatedSn)) s->relatedSn = info->relatedSn;
        if (!guidIsZero(info->sourceGuid)) s->sourceGuid = info->sourceGuid;
        if (!guidIsZero(info->relatedSourceGuid)) s->relatedSourceGuid = info->relatedSourceGuid;
        if (!guidIsZero(info->relatedReaderGuid)) s->relatedReaderGuid = info->relatedReaderGuid;
        e->kind = PRESReaderQueueStatusInfo_toKind(info->statusFlags);
    }
    if (local->keyHash.length > 0) {
        e->keyHash = local->keyHash;
        *keyHashGiven = 1;
        return 1;
    }
    if (info == nullptr || info->data == nullptr) return 1;
    if (!PRESCstReaderCollator_getKeyHash(q, &e->keyHash, nullptr, local, nullptr, 0, 0, 0)) {
        logFailure("instance to keyhash for localData");
        return 0;
    }
    return 1;
}

/* Copies what the walk read into the entry and its first sample. */
void takeWalk(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
              PRESCstReaderCollatorRemoteWriterQueue *rwq, const PRESReaderQueueInlineQosWalk &w,
              const PRESReaderQueueInlineQosInfo &qos)
{
    PRESCstReaderCollatorSample *s = &e->firstSample;
    e->inlineQosFlags = qos.flags;
    if (qos.flags & PRES_INLINE_QOS_FLAG_OWNERSHIP_STRENGTH) e->strength = w.strength;
    e->deadline = w.deadline;
    e->latencyBudget = w.latencyBudget;
    e->kind = w.statusKind;
    e->statusInfo = qos.statusInfo;
    e->foreignTopicQuery = qos.foreignTopicQuery;
    e->filterVerdict = qos.contentFilterResult;
    e->originalVirtualWriterGuid = qos.originalWriterVirtualGuid;
    if (qos.originalVirtualSn.high != 0 || qos.originalVirtualSn.low != 0) {
        e->originalWriterSn = qos.originalVirtualSn;
    }
    s->relatedWriterGuid = qos.relatedWriterGuid;
    s->relatedSn = qos.relatedSn;
    s->relatedReaderGuid = qos.relatedReaderGuid;
    s->sourceGuid = qos.sourceGuid;
    s->relatedSourceGuid = qos.relatedSourceGuid;
    if (w.lifespanGiven) {
        e->lifespan = qos.lifespan;
        if (rwq != nullptr && JIXNtpTime_compare(rwq->lifespan, qos.lifespan) != 0) {
            rwq->lifespan = qos.lifespan;
            if (!JIXNtpTime_isInfinite(qos.lifespan)) q->purgeNeeded = 1;
        }
    }
    if (w.keyHashGiven) {
        std::memcpy(e->keyHash.value, w.keyHash, 16);
        e->keyHash.length = 16;
    }
}

}  // namespace

int PRESCstReaderCollator_storeInlineQos(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
                                         const MIGGeneratorSample *received,
                                         const PRESCstReaderCollatorLocalSample *local,
                                         PRESCstReaderCollatorRemoteWriterQueue *rwq,
                                         void *writerCryptoHandle, int isBatch,
                                         int32_t *keyHashGivenOut)
{
    int32_t keyHashGiven = 0;
    if (keyHashGivenOut != nullptr) *keyHashGivenOut = 0;
    if (local != nullptr) {
        const int ok = storeLocal(q, e, local, &keyHashGiven);
        if (keyHashGivenOut != nullptr) *keyHashGivenOut = keyHashGiven;
        return ok;
    }
    if (received == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, QOS_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESReaderQueueInlineQosInfo qos;
    std::memset(&qos, 0, sizeof qos);
    qos.relatedSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    qos.lifespan = e->lifespan;
    PRESReaderQueueInlineQosWalk walk;
    std::memset(&walk, 0, sizeof walk);
    walk.coherentSetStart = PRES_SEQUENCE_NUMBER_UNKNOWN;
    walk.keyed = 1;
    walk.logSubmodule = PRES_SUBMODULE_MASK_CST_READER_QUEUE;
    walk.logContext = QOS_CONTEXT;
    walk.filterSignature = q->contentFilterPolicy != nullptr && q->contentFilterPolicy->doFilter
                               ? q->contentFilterPolicy->signature
                               : nullptr;
    walk.topicQueryGuid = &q->property.topicQueryGuid;
    walk.signaturePool = q->sampleSignaturePool;
    walk.qos = &qos;
    walk.signature = &e->signature;
    if ((received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS) &&
        received->inlineQos.pointer != nullptr) {
        const int walked = PRESReaderQueueInlineQosWalk_run(
            &walk, q->batchSampleInfoStream, received->inlineQos.pointer,
            received->inlineQos.length,
            received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN);
        if (!walked) return 0;
    }
    takeWalk(q, e, rwq, walk, qos);
    e->coherentSetSn = walk.coherentSetStart;
    e->directedToThisReader = PRESReaderQueueInlineQosWalk_isDirectedTo(&walk, q->property.readerGuid);
    if (rwq != nullptr && guidIsZero(e->firstSample.sourceGuid)) {
        e->firstSample.sourceGuid = rwq->virtualGuid;
    }
    keyHashGiven = walk.keyHashGiven;
    if (keyHashGivenOut != nullptr) *keyHashGivenOut = keyHashGiven;
    if (keyHashGiven || isBatch) return 1;
    /* Computed from the payload: the inline walk found none. */
    const uint8_t payloadFlags = static_cast<uint8_t>(
        received->flags & ~PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
    if ((payloadFlags & (PRES_CST_READER_COLLATOR_DATA_FLAG_DATA |
                         PRES_CST_READER_COLLATOR_DATA_FLAG_KEY)) == 0) {
        return 1;
    }
    if (!PRESCstReaderCollator_getKeyHash(q, &e->keyHash, received, nullptr, writerCryptoHandle,
                                          payloadFlags, 0, received->receivedPayload.length)) {
        logFailure((payloadFlags & PRES_CST_READER_COLLATOR_DATA_FLAG_DATA)
                       ? "serialized sample to keyhash"
                       : "serialized key to keyhash");
        return 0;
    }
    return 1;
}
