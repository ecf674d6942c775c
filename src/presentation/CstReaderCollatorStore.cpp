/* The keyed reader queue's storing step for one DATA: its inline QoS (the
 * walk shared with the keyless queue, with the keyed queue's extra reads)
 * and the identities of a locally added sample.
 *
 * Every octet read here comes from a peer: the shared walk reads each
 * parameter within its own length and resumes at start + 4 + length. */
#include "presentation/CstReaderCollatorImpl.h"

#include "presentation/ReaderQueueInlineQos.h"
#include "presentation/SampleSignature.h"

#include <cstring>

namespace {

constexpr const char *QOS_CONTEXT = "PRESCstReaderCollator_storeInlineQos";

/* Whether a payload from the writer of writerCryptoHandle is decoded
 * before it is read. */
int protectedPayload(const PRESCstReaderCollator *q, const void *writerCryptoHandle)
{
    return q->securityContext[0] != nullptr && writerCryptoHandle != nullptr;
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
        if (!PRESCstReaderCollatorGuid_isZero(info->originalWriterGuid)) {
            e->originalVirtualWriterGuid = info->originalWriterGuid;
        }
        if (!snIsUnknown(info->originalVirtualSn)) e->originalWriterSn = info->originalVirtualSn;
        if (!PRESCstReaderCollatorGuid_isZero(info->relatedWriterGuid))
            s->relatedWriterGuid = info->relatedWriterGuid;
        if (!snIsUnknown(info->relatedSn)) s->relatedSn = info->relatedSn;
        if (!PRESCstReaderCollatorGuid_isZero(info->sourceGuid)) s->sourceGuid = info->sourceGuid;
        if (!PRESCstReaderCollatorGuid_isZero(info->relatedSourceGuid))
            s->relatedSourceGuid = info->relatedSourceGuid;
        if (!PRESCstReaderCollatorGuid_isZero(info->relatedReaderGuid))
            s->relatedReaderGuid = info->relatedReaderGuid;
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
    q->inlineQosUnreadable = 0;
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
        if (!walked) {
            /* A list it cannot read fails the same way when the writer
             * resends it: the sample is discarded, as one the plug-in
             * cannot deserialize is, instead of refused and asked for
             * again and again. */
            if (walk.outOfResources) return 0;
            q->inlineQosUnreadable = 1;
            e->firstSample.discarded = 1;
            return 1;
        }
    }
    takeWalk(q, e, rwq, walk, qos);
    e->coherentSetSn = walk.coherentSetStart;
    e->directedToThisReader = PRESReaderQueueInlineQosWalk_isDirectedTo(&walk, q->property.readerGuid);
    if (rwq != nullptr && PRESCstReaderCollatorGuid_isZero(e->firstSample.sourceGuid)) {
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
        /* A payload the plug-in reads no key hash from names no instance,
         * whatever the writer resends: the sample is discarded, as one the
         * plug-in cannot deserialize is, instead of refused and asked for
         * again and again. So is a protected one that does not decode: it
         * reaches the queue only once the writer's key material is in. One
         * that found no scratch buffer to decode into may find one later. */
        if (protectedPayload(q, writerCryptoHandle) && q->decodeBufferMissing) return 0;
        e->firstSample.discarded = 1;
    }
    return 1;
}

namespace {

constexpr const char *DATA_CONTEXT = "PRESCstReaderCollator_storeSampleData";
constexpr uint32_t PLUGIN_KIND_JAVA = 0x4A415641;

void logData(const char *what)
{
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, DATA_CONTEXT, &JIX_LOG_ANY_FAILURE_s, what);
}

}  // namespace

int PRESCstReaderCollator_isFilteredSerialized(const PRESCstReaderCollator *q)
{
    const uint32_t kind = q->typePlugin->kindAndVersion.kind;
    return kind == PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA || kind == PLUGIN_KIND_JAVA ||
           q->filterOnSerializedOnly;
}

namespace {

int isFilterActive(const PRESCstReaderCollator *q)
{
    return q->contentFilterPolicy != nullptr && q->contentFilterPolicy->doFilter;
}

/* Slots in use whose filter reads serialized data. */
uint32_t serializedSlots(const PRESCstReaderCollator *q, uint32_t *keyOnlyOut)
{
    uint32_t mask = 0, keyOnly = 0;
    if (q->queryConditionFilters == nullptr) return 0;
    for (int32_t slot = 0; slot < PRES_QUERY_CONDITION_SLOTS_MAX; ++slot) {
        const uint32_t bit = 1u << slot;
        const PRESCstReaderCollatorQueryConditionSlot &f = q->queryConditionFilters[slot];
        if ((q->queryConditionMask & bit) == 0 || !f.evaluateSerializedFlag ||
            f.evaluateSerialized == nullptr) {
            continue;
        }
        mask |= bit;
        if (f.keyOnly) keyOnly |= bit;
    }
    *keyOnlyOut = keyOnly;
    return mask;
}

/* Slots in use whose filter reads key fields only, in either form. */
uint32_t keyOnlySlots(const PRESCstReaderCollator *q)
{
    uint32_t mask = 0;
    for (int32_t slot = 0; slot < PRES_QUERY_CONDITION_SLOTS_MAX; ++slot) {
        const uint32_t bit = 1u << slot;
        if ((q->queryConditionMask & bit) != 0 && q->queryConditionFilters[slot].keyOnly) {
            mask |= bit;
        }
    }
    return mask;
}

/* Serialized-form filtering of s (the stream narrowed to its octets). An
 * encapsulation it cannot read marks s discarded, as a payload the plug-in
 * cannot read is: refused, the sample would be asked for again and again
 * and hold back every sample after it. Returns: 1. */
int filterSerialized(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
                     PRESCstReaderCollatorSample *s, int batch)
{
    JIXCdrStream *st = q->stream;
    const JIXCdrStream atData = *st; /* what query conditions are given */
    if (!batch) {
        if (!JIXCdrStream_deserializeEncapsulationHeader(st)) {
            logData("deserialize cdr encapsulation");
            s->discarded = 1;
            return 1;
        }
        if (q->use42eAlignment) st->alignmentOrigin = st->buffer;
    } else if (q->use42eAlignment) {
        st->alignmentOrigin = st->position - 4;
    }
    PRESFilterSampleInfo info;
    PRESFilterSampleInfo_initialize(&info, &s->relatedWriterGuid, &s->relatedSn,
                                    &s->relatedSourceGuid, &s->relatedReaderGuid, 0);
    /* Verdicts of key-only filters are the instance's: current cached ones
     * stand in for an evaluation. */
    PRESCstReaderCollatorKeyedEntry *keyed =
        e->keyHash.length > 0 ? PRESCstReaderCollator_findInstance(q, &e->keyHash) : nullptr;
    const PRESContentFilterPolicy *p = q->contentFilterPolicy;
    if (isFilterActive(q) && p->evaluateOnSerialized != nullptr &&
        s->filterVerdict == PRES_FILTER_RESULT_NOT_EVALUATED) {
        const int cached = keyed != nullptr && q->filterUsesKeyOnly &&
                           keyed->filterVerdictEpoch == q->filterEpoch &&
                           keyed->filterVerdict != PRES_FILTER_RESULT_NOT_EVALUATED;
        if (cached) {
            s->filterVerdict = keyed->filterVerdict;
        } else {
            s->filterVerdict = p->evaluateOnSerialized(p->owner, p->filterObject, p->handle, st,
                                                       &info)
                                   ? PRES_FILTER_RESULT_PASS
                                   : PRES_FILTER_RESULT_FAIL;
            if (keyed != nullptr && q->filterUsesKeyOnly) {
                keyed->filterVerdict = s->filterVerdict;
                keyed->filterVerdictEpoch = q->filterEpoch;
            }
        }
    }
    uint32_t keyOnly = 0;
    const uint32_t slots = serializedSlots(q, &keyOnly);
    /* A sample carrying only its key is no sample to a query: its octets
     * are not the sample's form, and what a slot read from them would be
     * cached as the instance's verdict. */
    if (slots != 0 && s->hasData && s->filterVerdict != PRES_FILTER_RESULT_FAIL) {
        const int cached = keyed != nullptr && keyed->queryFilterMaskEpoch == q->queryConditionEpoch;
        for (int32_t slot = 0; slot < PRES_QUERY_CONDITION_SLOTS_MAX; ++slot) {
            const uint32_t bit = 1u << slot;
            if ((slots & bit) == 0) continue;
            if (cached && (keyOnly & bit)) {
                s->queryFilterBits |= keyed->queryFilterMask & bit;
                continue;
            }
            const PRESCstReaderCollatorQueryConditionSlot &f = q->queryConditionFilters[slot];
            *st = atData;
            if (f.evaluateSerialized(f.filterValue, f.parameter, f.compileData, st, &info)) {
                s->queryFilterBits |= bit;
            }
        }
        /* The instance's mask holds every key-only slot once current: a
         * key-only slot read in deserialized form is evaluated only at the
         * committal, which stores the whole mask then. */
        if (keyed != nullptr && keyOnly != 0 && !cached && keyOnly == keyOnlySlots(q)) {
            keyed->queryFilterMask = s->queryFilterBits & keyOnly;
            keyed->queryFilterMaskEpoch = q->queryConditionEpoch;
        }
    }
    return 1;
}

/* Filters and deserializes s over the stream narrowed to its octets.
 * Returns: 0 when the encapsulation cannot be read. */
int deserializeStored(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
                      PRESCstReaderCollatorSample *s, int batch)
{
    JIXCdrStream *st = q->stream;
    const int serialized = PRESCstReaderCollator_isFilteredSerialized(q);
    uint32_t keyOnly = 0;
    const int contentFilter = isFilterActive(q) &&
                              s->filterVerdict == PRES_FILTER_RESULT_NOT_EVALUATED;
    if (serialized && (contentFilter || serializedSlots(q, &keyOnly) != 0)) {
        const JIXCdrStream atData = *st;
        const int ok = filterSerialized(q, e, s, batch);
        *st = atData;
        if (!ok) return 0;
        if (s->discarded) return 1;
    }
    /* A sample the writer's filter information already rejects is not
     * deserialized (committal drops it). */
    const int skip = serialized && e->filterVerdict == PRES_FILTER_RESULT_FAIL &&
                     (q->typePlugin->kindAndVersion.kind != PLUGIN_KIND_JAVA ||
                      (q->contentFilterPolicy != nullptr &&
                       q->contentFilterPolicy->evaluateOnSerialized != nullptr));
    if (skip) return 1;
    if (batch && q->use42eAlignment) st->alignmentOrigin = st->position - 4;
    const int keyOnlySample = !s->hasData && s->hasKey;
    PRESTypePluginDeserializeFunction fn =
        keyOnlySample ? q->typePlugin->deserializeKeyFnc : q->typePlugin->deserializeFnc;
    int drop = 0;
    void *data = s->userData;
    if (fn == nullptr ||
        !fn(q->typePluginEndpointData, &data, &drop, st, batch ? 0 : 1, 1, nullptr)) {
        logData(keyOnlySample ? "deserialize key" : "deserialize");
        s->discarded = 1;
    } else if (drop) {
        s->discarded = 1;
    }
    return 1;
}

}  // namespace

int PRESCstReaderCollator_storeSampleData(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
                                          PRESCstReaderCollatorSample *s,
                                          const PRESCstReaderCollatorLocalSample *local,
                                          void *writerCryptoHandle, int32_t length, int batch)
{
    if (local != nullptr) {
        const void *data = local->info != nullptr ? local->info->data : nullptr;
        if (data == nullptr) {
            PRESCstReaderCollator_releaseUserData(q, s);
            return 1;
        }
        if (q->typePlugin->copySampleFnc == nullptr || s->userData == nullptr ||
            !q->typePlugin->copySampleFnc(q->typePluginEndpointData, s->userData, data)) {
            logData("copy local data to sample");
            return 0;
        }
        return 1;
    }
    JIXCdrStream *st = q->stream;
    char *const start = st->position;
    if (length < 0 || !JIXCdrStream_checkSize(st, length)) {
        logData("deserialize");
        return 0;
    }
    s->size = length;
    std::memset(&s->hash, 0, sizeof s->hash);
    int ok = 1;
    /* No octets where the flags promise a sample or a key still go to the
     * plug-in: it refuses what it cannot read from them, so the sample is
     * discarded instead of kept with fields never deserialized. */
    if (!s->discarded) {
        const JIXCdrStream outer = *st;
        if (protectedPayload(q, writerCryptoHandle) && length > 0) {
            ok = PRESCstReaderCollator_decodeSample(q, writerCryptoHandle, start, length,
                                                    DATA_CONTEXT);
            if (ok) {
                st->buffer = st->position = st->alignmentOrigin = q->decodedSample;
                st->bufferLength = q->decodedSampleLength;
            } else if (!q->decodeBufferMissing) {
                /* The writer resends the same octets under the same keys
                 * (it is only heard once they are in): discarded, as one
                 * the plug-in cannot deserialize is, instead of refused
                 * and asked for again and again. */
                s->discarded = 1;
                ok = 1;
            }
        } else {
            JIXCdrStreamState narrowed;
            JIXCdrStream_narrowToBody(st, &narrowed, length);
        }
        /* the octets the writer digested: the body alone, plain after a decode */
        if (ok && !s->discarded && q->computeSampleHash) {
            PRESSampleHash_computeOfSerialized(&s->hash, st->buffer, st->bufferLength, !batch);
        }
        if (ok && !s->discarded) ok = deserializeStored(q, e, s, batch);
        /* A plain sample's header may change the stream's order; a batch
         * keeps the order its members share. */
        const uint8_t endian = st->endian;
        const int32_t swap = st->swapBytes;
        *st = outer;
        if (batch) {
            st->endian = endian;
            st->swapBytes = swap;
        }
    }
    PRESCstReaderCollator_releaseDecodedSample(q);
    if (!ok) return 0;
    st->position = start + length;
    return 1;
}

int PRESCstReaderCollator_getCoherentSetStart(PRESCstReaderCollator *q, REDASequenceNumber *out,
                                              const MIGGeneratorSample *received)
{
    *out = PRES_SEQUENCE_NUMBER_UNKNOWN;
    if (received == nullptr || (received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS) == 0 ||
        received->inlineQos.pointer == nullptr) {
        return 1;
    }
    PRESReaderQueueInlineQosInfo qos;
    std::memset(&qos, 0, sizeof qos);
    qos.relatedSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    PRESReaderQueueInlineQosWalk walk;
    std::memset(&walk, 0, sizeof walk);
    walk.keyed = 1;
    walk.logSubmodule = PRES_SUBMODULE_MASK_CST_READER_QUEUE;
    walk.logContext = QOS_CONTEXT;
    walk.topicQueryGuid = &q->property.topicQueryGuid;
    walk.qos = &qos;
    if (!PRESReaderQueueInlineQosWalk_run(&walk, q->batchSampleInfoStream, received->inlineQos.pointer,
                                          received->inlineQos.length,
                                          received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN)) {
        return 0;
    }
    *out = walk.coherentSetStart;
    return 1;
}
