/* The keyless reader queue's storing step: entries and samples from a
 * received DATA or DATA_BATCH (or an injected local sample), the inline-QoS
 * walk, the DATA_BATCH sample-information records and the sample data.
 *
 * Every octet read here comes from a peer. Each parameter is read only
 * within its own length and the walk always resumes at start + 4 + length;
 * each batch record is checked against what remains of the record list, and
 * each sample's data length against what remains of the data area, before
 * either is used. Any failure gives back every entry built by the call so
 * the pools and the samples in use are as before. */
#include "presentation/PsReaderQueueImpl.h"

#include "presentation/ReaderQueueInlineQos.h"
#include "presentation/SampleSignature.h"
#include "presentation/ZeroInPieces.h"

#include "cdr/CdrLog.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *STORE_CONTEXT = "PRESPsReaderQueue_storeSampleToEntry";
constexpr const char *QOS_CONTEXT = "PRESPsReaderQueue_storeInlineQos";
constexpr const char *DATA_CONTEXT = "PRESPsReaderQueue_storeSampleData";
constexpr const char *BATCH_INFO_CONTEXT = "PRESPsReaderQueue_storeBatchSampleInfo";

constexpr uint8_t DATA_FLAG_LITTLE_ENDIAN = 0x1;
constexpr uint8_t DATA_FLAG_INLINE_QOS = 0x2;
constexpr uint8_t DATA_FLAG_DATA = 0x4;

constexpr uint32_t PLUGIN_KIND_JAVA = 0x4A415641;

int isFilteredSerialized(const PRESPsReaderQueue *q)
{
    const uint32_t kind = q->typePlugin->kindAndVersion.kind;
    return kind == PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA || kind == PLUGIN_KIND_JAVA ||
           q->filterOnSerializedOnly;
}

int isFilterActive(const PRESPsReaderQueue *q)
{
    return q->contentFilterPolicy != nullptr && q->contentFilterPolicy->doFilter;
}

void filterSampleInfoOf(PRESFilterSampleInfo *info, const PRESPsReaderQueueSample *s)
{
    PRESFilterSampleInfo_initialize(info, &s->relatedWriterGuid, &s->relatedSn,
                                    &s->relatedSourceGuid, &s->relatedReaderGuid, 0);
}

/* Walks a received inline-QoS list into the entry; a lifespan that differs
 * from the writer's becomes the writer's. Returns: 1; -1 (logged) to drop;
 * 0 (logged) for want of a signature buffer;
 * OUT: the coherent set start and the directed-write GUID the list gave
 * (what the entry's QoS record has no field for), also on failure. */
int walkInlineQos(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *entry,
                  PRESPsReaderQueueRemoteWriterQueue *rwq, const MIGGeneratorSample *received,
                  REDASequenceNumber *coherentSetStart, MIGRtpsGuid *directedWriteGuid)
{
    PRESReaderQueueInlineQosWalk walk;
    std::memset(&walk, 0, sizeof(walk));
    walk.logSubmodule = PRES_SUBMODULE_MASK_PS_READER_QUEUE;
    walk.logContext = QOS_CONTEXT;
    walk.filterSignature = isFilterActive(q) ? q->contentFilterPolicy->signature : nullptr;
    walk.topicQueryGuid = &q->topicQueryInfo.topicQueryGuid;
    walk.signaturePool = q->sampleSignaturePool;
    walk.qos = &entry->qos;
    walk.signature = &entry->signature;
    const int result = PRESReaderQueueInlineQosWalk_run(
        &walk, q->batchSampleInfoStream, received->inlineQos.pointer, received->inlineQos.length,
        received->flags & DATA_FLAG_LITTLE_ENDIAN);
    *coherentSetStart = walk.coherentSetStart;
    *directedWriteGuid = walk.directedWriteGuid;
    if (walk.lifespanGiven && rwq != nullptr &&
        JIXNtpTime_compare(rwq->lifespan, entry->qos.lifespan) != 0) {
        rwq->lifespan = entry->qos.lifespan;
        if (!JIXNtpTime_isInfinite(entry->qos.lifespan)) q->purgeNeeded = 1;
    }
    return result ? 1 : walk.outOfResources ? 0 : -1;
}

/* Debug builds fill what a reset leaves as it was with this octet, so a
 * field read before it is written shows in the tests. */
constexpr int STALE_FILL = 0xA5;

/* Zeroes a sample up to its source records: those are read only below
 * sourceCount, each written as the count grows past it. */
void clearSample(PRESPsReaderQueueSample *s)
{
    PRESZero_inPieces<offsetof(PRESPsReaderQueueSample, sources)>(s);
#ifndef NDEBUG
    std::memset(s->sources, STALE_FILL, sizeof s->sources);
#endif
    s->sourceCount = 0;
}

/* Resets the identity fields of a sample. */
void initSample(PRESPsReaderQueueSample *s, PRESPsReaderQueueEntry *entry, int embedded)
{
    /* The embedded sample was cleared with its entry. */
    if (!embedded) clearSample(s);
    s->entry = entry;
    s->embedded = embedded;
    s->sampleState = PRES_SAMPLE_STATE_NOT_READ;
    s->relatedSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
}

/* Copies the entry's identities into a sample. */
void sampleFromEntry(PRESPsReaderQueueSample *s, const PRESPsReaderQueueEntry *e,
                     const REDASequenceNumber &sn)
{
    s->contentFilterResult = e->qos.contentFilterResult;
    s->sn = sn;
    s->virtualWriterGuid = e->qos.originalWriterVirtualGuid;
    s->relatedWriterGuid = e->qos.relatedWriterGuid;
    s->relatedSn = e->qos.relatedSn;
    s->relatedReaderGuid = e->qos.relatedReaderGuid;
    s->relatedSourceGuid = e->qos.relatedSourceGuid;
    s->sourceGuid = e->qos.sourceGuid;
    s->statusInfo = e->qos.statusInfo;
    const REDASequenceNumber none = {0, 0};
    s->virtualSn = REDASequenceNumber_compare(&e->qos.originalVirtualSn, &none) != 0
                       ? e->qos.originalVirtualSn
                       : sn;
}

void appendSample(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e, PRESPsReaderQueueSample *s,
                  int countInUse)
{
    s->entry = e;
    REDAInlineList_addNodeToBackEA(&e->samples, &s->node);
    ++e->sampleCount;
    if (countInUse) PRESPsReaderQueue_countSampleInUse(q);
}

/* Gives the sample a data sample of its own from the plug-in. */
int takeDataSample(PRESPsReaderQueue *q, PRESPsReaderQueueSample *s)
{
    if (s->ownsData && s->data != nullptr) return 1;
    if (q->typePlugin->getSampleFnc == nullptr) return 0;
    s->data = q->typePlugin->getSampleFnc(q->endpointData, &s->dataHandle);
    if (s->data == nullptr) {
        q->dataSampleMissing = 1;
        return 0;
    }
    s->ownsData = 1;
    return 1;
}

/* Serialized-form filtering of one sample, the first stream at its data.
 * An encapsulation it cannot read marks the sample discarded, as a payload
 * the plug-in cannot read is: refused, the sample would be asked for again
 * and again and hold back every sample after it.
 * Returns: 1, or 0 when the data does not fit the stream. */
int filterSerialized(PRESPsReaderQueue *q, PRESPsReaderQueueSample *s, int32_t length, int batch)
{
    JIXCdrStream *st = q->stream;
    const JIXCdrStream saved = *st;
    if (!JIXCdrStream_checkSize(st, length)) return 0;
    JIXCdrStreamState outer;
    JIXCdrStream_narrowToBody(st, &outer, length);
    const JIXCdrStream atData = *st; /* what query conditions are given */
    int ok = 1;
    if (!batch) {
        ok = JIXCdrStream_deserializeEncapsulationHeader(st);
        if (!ok) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, DATA_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "deserialize encapsulation");
            s->discarded = 1;
        } else if (q->use42eAlignment) {
            st->alignmentOrigin = st->buffer;
        }
    } else if (q->use42eAlignment) {
        st->alignmentOrigin = st->position - 4;
    }
    if (ok && isFilterActive(q) && q->contentFilterPolicy->evaluateOnSerialized != nullptr &&
        s->contentFilterResult == PRES_FILTER_RESULT_NOT_EVALUATED) {
        PRESFilterSampleInfo info;
        filterSampleInfoOf(&info, s);
        const PRESContentFilterPolicy *p = q->contentFilterPolicy;
        s->contentFilterResult = p->evaluateOnSerialized(p->owner, p->filterObject, p->handle, st,
                                                         &info)
                                     ? PRES_FILTER_RESULT_PASS
                                     : PRES_FILTER_RESULT_FAIL;
    }
    if (ok && q->queryConditionSlotsInUse != 0 &&
        s->contentFilterResult != PRES_FILTER_RESULT_FAIL) {
        /* Query conditions that work on serialized data, each from the
         * data's start (its encapsulation header for a plain sample). */
        PRESFilterSampleInfo info;
        filterSampleInfoOf(&info, s);
        for (int32_t slot = 0; slot < PRES_QUERY_CONDITION_SLOTS_MAX; ++slot) {
            const PRESReaderQueueQueryConditionFilterInfo *f = &q->queryConditionFilterInfo[slot];
            if ((q->queryConditionSlotsInUse & (1u << slot)) == 0 || !f->evaluateSerializedFlag ||
                f->evaluateSerialized == nullptr) {
                continue;
            }
            *st = atData;
            if (f->evaluateSerialized(f->filterValue, f->parameter, f->compileData, st, &info)) {
                s->queryFilterMembership |= 1u << slot;
            }
        }
    }
    *st = saved;
    return ok || s->discarded;
}

/* Filters in serialized form and deserializes one sample of workLength
 * octets at the first stream's position. Returns: 0 when the encapsulation
 * cannot be read. */
int deserializeStored(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e, PRESPsReaderQueueSample *s,
                      int32_t length, int batch)
{
    JIXCdrStream *st = q->stream;
    const int serialized = isFilteredSerialized(q);
    const int contentFilter = isFilterActive(q) &&
                              s->contentFilterResult == PRES_FILTER_RESULT_NOT_EVALUATED;
    if (serialized && (contentFilter || q->queryConditionSlotsInUse != 0) &&
        !filterSerialized(q, s, length, batch)) {
        return 0;
    }
    if (s->discarded) return 1;
    /* A sample the writer's filter information already rejects is not
     * deserialized (the acceptance step drops it). */
    const int skip = serialized && e->qos.contentFilterResult == PRES_FILTER_RESULT_FAIL &&
                     (q->typePlugin->kindAndVersion.kind != PLUGIN_KIND_JAVA ||
                      (q->contentFilterPolicy != nullptr &&
                       q->contentFilterPolicy->evaluateOnSerialized != nullptr));
    if (skip) return 1;
    /* A batch reads its next record from the outer stream after this one:
     * the stream is put back whole. A plain sample is the last thing read
     * from this stream until the next store attaches it anew, which sets
     * every field but the saved alignment origin: only that is put back. */
    JIXCdrStream saved;
    if (batch) saved = *st;
    char *const savedAlignmentOrigin = st->savedAlignmentOrigin;
    JIXCdrStreamState outer;
    JIXCdrStream_narrowToBody(st, &outer, length);
    if (batch && q->use42eAlignment) st->alignmentOrigin = st->position - 4;
    int drop = 0;
    void *data = s->data;
    if (q->typePlugin->deserializeFnc == nullptr ||
        !q->typePlugin->deserializeFnc(q->endpointData, &data, &drop, st, batch ? 0 : 1, 1,
                                       nullptr)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, DATA_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "deserialize");
        s->discarded = 1;
    } else if (drop) {
        s->discarded = 1;
    }
    /* The plug-in may change any field of the stream (the order, reading
     * a plain sample's header); a batch keeps the order it leaves. */
    if (batch) {
        const uint8_t endian = st->endian;
        const int32_t swap = st->swapBytes;
        *st = saved;
        st->endian = endian;
        st->swapBytes = swap;
    } else {
        st->savedAlignmentOrigin = savedAlignmentOrigin;
    }
    return 1;
}

/* The sample's hash: the MD5 of its serialized data after the
 * encapsulation header (a batch sample has none). */
/* Stores the data of a received sample (the first stream at its data) or
 * copies a local one. Returns: 1, or 0 (logged) to fail the call. */
int storeSampleData(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e, PRESPsReaderQueueSample *s,
                    const PRESLocalSampleInfo *local, int32_t length, int batch)
{
    if (local != nullptr) {
        if (local->data == nullptr) {
            if (s->ownsData && s->data != nullptr && q->typePlugin->returnSampleFnc != nullptr) {
                q->typePlugin->returnSampleFnc(q->endpointData, s->data, s->dataHandle);
            }
            s->data = nullptr;
            s->ownsData = 0;
            return 1;
        }
        if (q->typePlugin->copySampleFnc == nullptr ||
            !q->typePlugin->copySampleFnc(q->endpointData, s->data, local->data)) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, DATA_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "copy local data to sample");
            return 0;
        }
        return 1;
    }
    JIXCdrStream *st = q->stream;
    char *const start = st->position;
    if (!JIXCdrStream_checkSize(st, length)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, DATA_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "deserialize");
        return 0;
    }
    s->serializedDataLength = length;
    s->dataOffset = static_cast<int32_t>(start - st->buffer);
    if (!s->discarded) {
        /* A protected payload is decoded once into the scratch buffer and
         * both the filters and the plug-in read the decoded octets; the
         * outer stream is put back after. A plain payload is read in place;
         * the steps below leave a batch's stream as they found it (but for
         * its byte order, which is kept) and a plain sample's at its end,
         * the next store attaching it anew. */
        int32_t workLength = length;
        const int protectedPayload = q->payloadProtectionContext[0] != nullptr &&
                                     q->callCryptoHandle != nullptr && length > 0;
        JIXCdrStream outer;
        if (protectedPayload) {
            outer = *st;
            if (!PRESReaderQueueSecurity_decode(q, q->callCryptoHandle, start, length, &workLength)) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, DATA_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "decode");
                if (q->serializedSampleBuffer == nullptr) return 0;
                /* The decoder refused the octets themselves, which the
                 * writer resends as they are under the same keys (it is
                 * only heard once they are in): discarded, as one the
                 * plug-in cannot deserialize is, instead of refused and
                 * asked for again and again. */
                s->discarded = 1;
                st->position = start + length;
                return 1;
            }
            st->buffer = st->position = st->alignmentOrigin = q->serializedSampleBuffer;
            st->bufferLength = workLength;
        }
        if (q->computeSampleHash) {
            PRESSampleHash_computeOfSerialized(&s->hash, st->position, workLength, !batch);
        }
        const int ok = deserializeStored(q, e, s, workLength, batch);
        if (protectedPayload) {
            const uint8_t endian = st->endian;
            const int32_t swap = st->swapBytes;
            *st = outer;
            if (batch) {
                st->endian = endian;
                st->swapBytes = swap;
            }
        }
        if (!ok) return 0;
    }
    st->position = start + length;
    return 1;
}

/* Reads one batch record and, with inline QoS, its parameters into s.
 * Returns: 1, or 0 when the record does not fit. */
int readBatchRecord(PRESPsReaderQueue *q, PRESPsReaderQueueSample *s, uint8_t *flagsOut,
                    uint32_t *dataLengthOut, int32_t *snOffsetOut)
{
    PRESReaderQueueBatchSampleInfo info;
    std::memset(&info, 0, sizeof(info));
    info.hasTimestamp = s->hasTimestamp;
    info.sourceTimestamp = s->sourceTimestamp;
    info.virtualWriterGuid = s->virtualWriterGuid;
    info.virtualSn = s->virtualSn;
    info.relatedWriterGuid = s->relatedWriterGuid;
    info.relatedSn = s->relatedSn;
    info.relatedReaderGuid = s->relatedReaderGuid;
    info.sourceGuid = s->sourceGuid;
    info.relatedSourceGuid = s->relatedSourceGuid;
    info.statusInfo = s->statusInfo;
    if (!PRESReaderQueueBatchSampleInfo_read(&info, q->batchSampleInfoStream, 0,
                                             PRES_SUBMODULE_MASK_PS_READER_QUEUE,
                                             BATCH_INFO_CONTEXT)) {
        return 0;
    }
    s->hasTimestamp = info.hasTimestamp;
    s->sourceTimestamp = info.sourceTimestamp;
    s->virtualWriterGuid = info.virtualWriterGuid;
    s->virtualSn = info.virtualSn;
    s->relatedWriterGuid = info.relatedWriterGuid;
    s->relatedSn = info.relatedSn;
    s->relatedReaderGuid = info.relatedReaderGuid;
    s->sourceGuid = info.sourceGuid;
    s->relatedSourceGuid = info.relatedSourceGuid;
    s->statusInfo = info.statusInfo;
    *flagsOut = info.flags;
    *dataLengthOut = info.dataLength;
    *snOffsetOut = info.snOffset;
    return 1;
}

void storeFailure(const char *what)
{
    PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, STORE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, what);
}

void getFailure(const char *what)
{
    PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, STORE_CONTEXT, &JIX_LOG_GET_FAILURE_s, what);
}

/* An entry or sample not had: logged, unless for want of a data sample of
 * the plug-in while the caller only tries to take them. */
void getFailureOrNoted(const PRESPsReaderQueue *q, const char *what)
{
    if (!(q->dataSampleMissing && q->dataSampleTrial)) getFailure(what);
}

/* Fills the entry's writer fields from the remote writer queue. */
void entryFromWriter(PRESPsReaderQueueEntry *e, PRESPsReaderQueueRemoteWriterQueue *rwq,
                     int32_t strength)
{
    e->strength = strength;
    e->remoteWriterQueue = rwq;
    if (rwq != nullptr) {
        e->writerGuid = rwq->writerGuid;
        e->writerVirtualGuid = rwq->virtualGuid;
        e->writerGuidsKnown = 1;
    }
}

/* With checkVirtualWriter and a virtual writer list: whether s's virtual
 * writer has already committed it. Returns: 1 yes, 0 no (or no list), -1
 * when the virtual writer cannot be had (logged). */
int alreadyDelivered(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq,
                     const PRESPsReaderQueueSample *s)
{
    if (q->virtualWriterList == nullptr) return 0;
    PRESReaderQueueVirtualWriter *w =
        rwq != nullptr && rwq->virtualWriter != nullptr &&
                MIGRtpsGuid_compare(&s->virtualWriterGuid, &rwq->virtualGuid) == 0
            ? rwq->virtualWriter
            : PRESReaderQueueVirtualWriterList_assertVirtualWriter(q->virtualWriterList,
                                                                   q->virtualReader, nullptr,
                                                                   &s->virtualWriterGuid, 1);
    if (w == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, STORE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "find virtual writer entry");
        return -1;
    }
    return PRESPsReaderQueue_isVirtualSampleDelivered(q, w, &s->virtualSn);
}

int storePlain(PRESPsReaderQueue *q, int32_t *count, REDAInlineList *list, int checkVirtualWriter,
               PRESPsReaderQueueRemoteWriterQueue *rwq, const MIGGeneratorSample *received,
               const PRESLocalSampleInfo *local, int32_t strength, int createEntries, int storeData)
{
    const int hasData = local != nullptr || (received->flags & DATA_FLAG_DATA) != 0;
    PRESPsReaderQueueEntry *e;
    if (createEntries) {
        int32_t reason = 0;
        e = PRESPsReaderQueue_getQueueEntry(q, &reason, 1, hasData, hasData && storeData, 0);
        if (e == nullptr) {
            getFailureOrNoted(q, "entry");
            return 0;
        }
        REDAInlineList_addNodeToBackEA(list, &e->node);
        const int stored = PRESPsReaderQueue_storeInlineQos(q, e, received, local, rwq);
        if (stored == 0) {
            storeFailure("store inline qos");
            return 0;
        }
        if (stored < 0) {
            /* A list the writer would resend as unreadable: dropped, not
             * refused and asked for again and again. */
            q->inlineQosUnreadable = 1;
            PRESPsReaderQueue_returnCurrentEntries(q, list, nullptr, nullptr);
            return 1;
        }
        PRESPsReaderQueueSample *s = &e->firstSample;
        REDASequenceNumber sn;
        if (local != nullptr) {
            sn = local->sn;
            if (REDASequenceNumber_compare(&sn, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0) {
                sn = rwq != nullptr ? rwq->nextLocalSn : REDASequenceNumber{0, 0};
                REDASequenceNumber_plusplus(&sn);
            }
            const REDASequenceNumber none = {0, 0};
            if (REDASequenceNumber_compare(&e->qos.originalVirtualSn, &none) == 0) {
                e->qos.originalVirtualSn = sn;
            }
            e->writerSn = sn;
            s->sourceTimestamp = {local->sec, JIXNtpTime_fracFromNanosec(local->nanosec)};
            s->hasTimestamp = 1;
        } else {
            e->writerSn = received->sn;
            sn = received->virtualSn;
            if (received->presence & 1) {
                s->sourceTimestamp = received->timestamp;
                s->hasTimestamp = 1;
            }
        }
        entryFromWriter(e, rwq, strength);
        e->sourceTimestamp = s->sourceTimestamp;
        e->hasTimestamp = s->hasTimestamp;
        sampleFromEntry(s, e, sn);
        e->virtualWriterGuid = s->virtualWriterGuid;
    } else {
        e = reinterpret_cast<PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(list));
        if (e == nullptr) return 0;
    }
    PRESPsReaderQueueSample *s = &e->firstSample;
    if (storeData && hasData) {
        if (!takeDataSample(q, s)) {
            getFailureOrNoted(q, "sample");
            return 0;
        }
        const int32_t length = local != nullptr ? 0 : received->receivedPayload.length;
        if (!storeSampleData(q, e, s, local, length, 0)) {
            storeFailure("store sample data");
            return 0;
        }
        if (s->discarded) {
            PRESPsReaderQueue_returnCurrentEntries(q, list, nullptr, nullptr);
            return 1;
        }
        if (local != nullptr && rwq != nullptr) rwq->nextLocalSn = s->sn;
    }
    if (checkVirtualWriter && !s->discarded) {
        const int delivered = alreadyDelivered(q, rwq, s);
        if (delivered < 0) return 0;
        if (delivered) {
            PRESPsReaderQueue_returnCurrentEntries(q, list, nullptr, nullptr);
            return 1;
        }
    }
    if (count != nullptr) ++*count;
    return 1;
}

int storeBatch(PRESPsReaderQueue *q, int32_t *count, REDAInlineList *list, int checkVirtualWriter,
               PRESPsReaderQueueRemoteWriterQueue *rwq, const MIGGeneratorSample *received,
               int32_t strength, int createEntries, int storeData)
{
    const int little = received->flags & DATA_FLAG_LITTLE_ENDIAN;
    JIXCdrStream *st = q->stream;
    PRESPsReaderQueueEntry *e = nullptr;
    int haveOriginal = 0;
    MIGRtpsGuid keptGuid = {0, 0, 0, 0};
    REDASequenceNumber keptSn = {0, 0};
    if (createEntries) {
        int32_t reason = 0;
        e = PRESPsReaderQueue_getQueueEntry(q, &reason, 0, 0, 0, 0);
        if (e == nullptr) {
            getFailure("entry");
            return 0;
        }
        REDAInlineList_addNodeToBackEA(list, &e->node);
        const int stored = PRESPsReaderQueue_storeInlineQos(q, e, received, nullptr, rwq);
        if (stored == 0) {
            storeFailure("store inline qos");
            return 0;
        }
        if (stored < 0) {
            /* As a plain sample's: the whole batch is dropped. */
            PRESPsReaderQueue_returnCurrentEntries(q, list, nullptr, nullptr);
            return 1;
        }
        e->writerSn = received->sn;
        entryFromWriter(e, rwq, strength);
        if (received->presence & 1) {
            e->sourceTimestamp = received->timestamp;
            e->hasTimestamp = 1;
        }
        const REDASequenceNumber none = {0, 0};
        if (REDASequenceNumber_compare(&e->qos.originalVirtualSn, &none) != 0) {
            haveOriginal = 1;
            keptGuid = e->qos.originalWriterVirtualGuid;
            keptSn = e->qos.originalVirtualSn;
        }
    } else {
        e = reinterpret_cast<PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(list));
        if (e == nullptr) return 0;
    }
    /* The batch's one encapsulation header. */
    int drop = 0;
    if (q->typePlugin->deserializeFnc == nullptr ||
        !q->typePlugin->deserializeFnc(q->endpointData, nullptr, &drop, st, 1, 0, nullptr)) {
        /* The writer resends the batch as it is: refused, it would be
         * asked for again and again. Nothing of it can be read. */
        storeFailure("deserialize batch encapsulation header");
        PRESPsReaderQueue_returnCurrentEntries(q, list, nullptr, nullptr);
        return 1;
    }
    PRESReaderQueueStream_attach(q->batchSampleInfoStream, received->sampleInfo.pointer, received->sampleInfo.length,
                 little);
    JIXCdrStream *b = q->batchSampleInfoStream;
    PRESPsReaderQueueEntry *current = e;
    PRESPsReaderQueueEntry *reuse = e; /* counting-pass entries, without createEntries */
    REDAInlineListNode *reuseSample = createEntries ? nullptr : REDAInlineList_getFirst(&e->samples);
    int32_t nextId = e->id + 1;
    REDASequenceNumber sn = received->virtualSn;
    JIXNtpTime previousTimestamp = e->sourceTimestamp;
    int previousHasTimestamp = e->hasTimestamp;
    int first = 1;
    while (JIXCdrStream_getRemainder(b) > 0) {
        PRESPsReaderQueueSample *s;
        if (createEntries) {
            s = static_cast<PRESPsReaderQueueSample *>(REDAFastBufferPool_getBuffer(q->samplePool));
            if (s == nullptr) {
                getFailure("sample");
                return 0;
            }
            initSample(s, current, 0);
            s->contentFilterResult = current->qos.contentFilterResult;
            s->data = q->emptyDataSample;
            s->virtualWriterGuid = rwq != nullptr ? rwq->virtualGuid : MIGRtpsGuid{0, 0, 0, 0};
            s->sourceGuid = current->qos.sourceGuid;
            s->relatedWriterGuid = {0, 0, 0, 0};
            s->relatedSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
            uint8_t flags = 0;
            uint32_t dataLength = 0;
            int32_t snOffset = 1;
            if (!readBatchRecord(q, s, &flags, &dataLength, &snOffset)) {
                REDAFastBufferPool_returnBuffer(q->samplePool, s);
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, BATCH_INFO_CONTEXT,
                                      &JIX_LOG_ANY_FAILURE_s, "deserialize batch sample info");
                storeFailure("store batch sample info");
                /* No sample past it can be found: the samples before it
                 * are kept, the rest dropped (a resend reads no further). */
                break;
            }
            if (!s->hasTimestamp) {
                s->sourceTimestamp = previousTimestamp;
                s->hasTimestamp = previousHasTimestamp;
            }
            previousTimestamp = s->sourceTimestamp;
            previousHasTimestamp = s->hasTimestamp;
            if (!first &&
                !PRESReaderQueueBatchSampleInfo_nextSn(&sn, snOffset, received->virtualSn,
                                                       received->batchSnOffset)) {
                /* numbered outside the batch: unreadable as the record is */
                REDAFastBufferPool_returnBuffer(q->samplePool, s);
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, BATCH_INFO_CONTEXT,
                                      &JIX_LOG_ANY_FAILURE_s, "deserialize batch sample info");
                storeFailure("store batch sample info");
                break;
            }
            first = 0;
            s->sn = sn;
            if (REDASequenceNumber_compare(&s->virtualSn, &REDA_SEQUENCE_NUMBER_ZERO) == 0) {
                s->virtualSn = sn;
            }
            if (haveOriginal) {
                s->virtualWriterGuid = keptGuid;
                s->virtualSn = keptSn;
            }
            if (flags & PRES_READER_QUEUE_BATCH_FLAG_DISCARD) s->discarded = 1;
            /* A record without data still has its octets in the data area:
             * the next sample's start past them. */
            const int32_t span = static_cast<int32_t>(dataLength);
            const int32_t length = (flags & PRES_READER_QUEUE_BATCH_FLAG_DATA) ? span : 0;
            if (dataLength > 0x7FFFFFFFu || !JIXCdrStream_checkSize(st, span)) {
                REDAFastBufferPool_returnBuffer(q->samplePool, s);
                storeFailure("store batch sample info");
                break; /* as an unreadable record */
            }
            s->serializedDataLength = length;
            s->dataOffset = static_cast<int32_t>(st->position - st->buffer);
            const int ownData = (flags & PRES_READER_QUEUE_BATCH_FLAG_DATA) != 0 && !s->discarded;
            if (storeData && ownData) {
                s->data = nullptr;
                if (!takeDataSample(q, s)) {
                    REDAFastBufferPool_returnBuffer(q->samplePool, s);
                    getFailureOrNoted(q, "sample");
                    return 0;
                }
            }
            if (storeData && (flags & PRES_READER_QUEUE_BATCH_FLAG_DATA)) {
                if (!storeSampleData(q, current, s, nullptr, length, 1)) {
                    if (s->ownsData && q->typePlugin->returnSampleFnc != nullptr) {
                        q->typePlugin->returnSampleFnc(q->endpointData, s->data, s->dataHandle);
                    }
                    REDAFastBufferPool_returnBuffer(q->samplePool, s);
                    storeFailure("store sample data");
                    return 0;
                }
            } else {
                st->position += span;
            }
            const int delivered = checkVirtualWriter && !s->discarded ? alreadyDelivered(q, rwq, s) : 0;
            if (s->discarded || delivered != 0) {
                if (s->ownsData && q->typePlugin->returnSampleFnc != nullptr) {
                    q->typePlugin->returnSampleFnc(q->endpointData, s->data, s->dataHandle);
                }
                REDAFastBufferPool_returnBuffer(q->samplePool, s);
                if (delivered < 0) return 0;
                continue;
            }
            if (current->sampleCount != 0 &&
                (MIGRtpsGuid_compare(&s->virtualWriterGuid, &current->virtualWriterGuid) != 0 ||
                 q->property.virtualWriterListKind == 2)) {
                int32_t reason = 0;
                PRESPsReaderQueueEntry *n = PRESPsReaderQueue_getQueueEntry(q, &reason, 0, 0, 0, 0);
                if (n == nullptr) {
                    if (s->ownsData && q->typePlugin->returnSampleFnc != nullptr) {
                        q->typePlugin->returnSampleFnc(q->endpointData, s->data, s->dataHandle);
                    }
                    REDAFastBufferPool_returnBuffer(q->samplePool, s);
                    getFailure("entry");
                    return 0;
                }
                n->writerSn = current->writerSn;
                n->strength = current->strength;
                n->qos = current->qos;
                n->remoteWriterQueue = current->remoteWriterQueue;
                n->writerGuid = current->writerGuid;
                n->writerVirtualGuid = current->writerVirtualGuid;
                n->writerGuidsKnown = current->writerGuidsKnown;
                n->sourceTimestamp = current->sourceTimestamp;
                n->hasTimestamp = current->hasTimestamp;
                n->id = nextId++;
                REDAInlineList_addNodeToBackEA(list, &n->node);
                current = n;
            }
            current->virtualWriterGuid = s->virtualWriterGuid;
            appendSample(q, current, s, 1);
            if (count != nullptr) ++*count;
        } else {
            /* The storing pass over the counting pass's samples. */
            while (reuseSample == nullptr) {
                reuse = reinterpret_cast<PRESPsReaderQueueEntry *>(REDAInlineListNode_getNext(&reuse->node));
                if (reuse == nullptr) return 1;
                reuseSample = REDAInlineList_getFirst(&reuse->samples);
            }
            s = reinterpret_cast<PRESPsReaderQueueSample *>(reuseSample);
            reuseSample = REDAInlineListNode_getNext(reuseSample);
            st->position = st->buffer + s->dataOffset;
            if (storeData && s->serializedDataLength > 0) {
                if (!takeDataSample(q, s) ||
                    !storeSampleData(q, reuse, s, nullptr, s->serializedDataLength, 1)) {
                    storeFailure("store sample data");
                    return 0;
                }
            }
            if (s->discarded) {
                PRESPsReaderQueue_returnQueueSample(q, reuse, s);
                continue;
            }
            if (count != nullptr) ++*count;
            if (reuseSample == nullptr &&
                REDAInlineListNode_getNext(&reuse->node) == nullptr) {
                break;
            }
        }
    }
    if (createEntries && current->sampleCount == 0) {
        PRESPsReaderQueue_returnCurrentEntries(q, list, current, nullptr);
    }
    return 1;
}

}  // namespace

int PRESPsReaderQueue_storeInlineQos(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *entry,
                                     const MIGGeneratorSample *received,
                                     const PRESLocalSampleInfo *local,
                                     PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    PRESReaderQueueInlineQosInfo *qos = &entry->qos;
    if (local != nullptr) {
        if (rwq != nullptr && PRESPsReaderQueueGuid_isZero(qos->originalWriterVirtualGuid)) {
            qos->originalWriterVirtualGuid = rwq->virtualGuid;
        }
        qos->directedWriteMatch = 1;
        if (!PRESPsReaderQueueGuid_isZero(local->originalWriterGuid)) {
            qos->originalWriterVirtualGuid = local->originalWriterGuid;
        }
        if (REDASequenceNumber_compare(&local->originalVirtualSn, &PRES_SEQUENCE_NUMBER_UNKNOWN) != 0) {
            qos->originalVirtualSn = local->originalVirtualSn;
        }
        if (!PRESPsReaderQueueGuid_isZero(local->relatedWriterGuid)) {
            qos->relatedWriterGuid = local->relatedWriterGuid;
        }
        if (REDASequenceNumber_compare(&local->relatedSn, &PRES_SEQUENCE_NUMBER_UNKNOWN) != 0) {
            qos->relatedSn = local->relatedSn;
        }
        if (!PRESPsReaderQueueGuid_isZero(local->sourceGuid)) qos->sourceGuid = local->sourceGuid;
        if (!PRESPsReaderQueueGuid_isZero(local->relatedSourceGuid)) {
            qos->relatedSourceGuid = local->relatedSourceGuid;
        }
        if (!PRESPsReaderQueueGuid_isZero(local->relatedReaderGuid)) {
            qos->relatedReaderGuid = local->relatedReaderGuid;
        }
        if (local->statusFlags != 0) qos->statusInfo = local->statusFlags;
        return 1;
    }
    /* Kept in this frame, not in the queue record: a sample without inline
     * QoS reads back the constants, instead of loading a sequence number
     * just stored in two parts, a load the processor has to wait for. */
    REDASequenceNumber coherentSetStart = PRES_SEQUENCE_NUMBER_UNKNOWN;
    MIGRtpsGuid directedWriteGuid = {0, 0, 0, 0};
    if ((received->flags & DATA_FLAG_INLINE_QOS) && received->inlineQos.pointer != nullptr) {
        const int walked =
            walkInlineQos(q, entry, rwq, received, &coherentSetStart, &directedWriteGuid);
        if (walked != 1) return walked;
    }
    qos->coherentSetStart = coherentSetStart;
    if (rwq != nullptr) {
        if (PRESPsReaderQueueGuid_isZero(qos->originalWriterVirtualGuid)) {
            qos->originalWriterVirtualGuid = rwq->virtualGuid;
        }
        if (PRESPsReaderQueueGuid_isZero(qos->sourceGuid)) qos->sourceGuid = rwq->virtualGuid;
    }
    qos->directedWriteMatch =
        PRESPsReaderQueueGuid_isZero(directedWriteGuid) ||
        MIGRtpsGuid_compare(&directedWriteGuid, &q->property.readerGuid) == 0;
    return 1;
}

int PRESReaderQueueSecurity_decode(PRESPsReaderQueue *q, void *cryptoHandle, const char *data,
                                   int32_t length, int32_t *decodedLength)
{
    constexpr const char *CONTEXT = "PRESReaderQueueSecurity_decode";
    const PRESReaderQueueSecurityOperations *ops =
        static_cast<const PRESReaderQueueSecurityOperations *>(q->payloadProtectionContext[0]);
    if (ops == nullptr || ops->transformIncomingSerializedData == nullptr) return 0;
    if (q->serializedSampleBuffer == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_GET_FAILURE_s,
                              "serialized sample buffer");
        return 0;
    }
    REDABuffer out = {0, q->serializedSampleBuffer};
    if (!ops->transformIncomingSerializedData(ops->participant, &out, q->serializedSampleBufferSize,
                                              data, length,
                                              q->payloadProtectionContext[1], cryptoHandle)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT,
                              &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxs,
                              ops->guidPrefix[0], ops->guidPrefix[1], ops->guidPrefix[2],
                              "transform_incoming_serialized_data");
        return 0;
    }
    if (out.length < 0 || out.length > q->serializedSampleBufferSize) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_ANY_s,
                              "transform_incoming_serialized_data: decoded serialized data size "
                              "exceeds max. buffer size");
        return 0;
    }
    *decodedLength = out.length;
    return 1;
}

namespace {

/* Zeroes what the entry's users read before they write: everything but
 * the embedded sample's source records (see clearSample), the embedded
 * sample altogether when the entry is taken without it (only a sample in
 * the entry's list is ever reached, and that one never joins), and the
 * group node's links and owner fields, which setGroupNode and the list
 * write when the entry joins the group order (only the two list pointers
 * that say whether it is in are read before). The entry record is large,
 * and clearing it whole was a good part of storing a short sample. */
static_assert(offsetof(PRESPsReaderQueueSample, sourceCount) >
                      offsetof(PRESPsReaderQueueSample, sources) &&
                  offsetof(PRESPsReaderQueueSample, sourceCount) + sizeof(int32_t) +
                          alignof(PRESPsReaderQueueSample) > sizeof(PRESPsReaderQueueSample),
              "a sample's source records and their count come last");
static_assert(offsetof(PRESPsReaderQueueEntry, receptionTime) >
                      offsetof(PRESPsReaderQueueEntry, firstSample) &&
                  offsetof(PRESPsReaderQueueEntry, groupSampleState) >
                      offsetof(PRESPsReaderQueueEntry, groupNode) &&
                  offsetof(PRESPsReaderQueueEntry, groupSampleState) + sizeof(int32_t) +
                          alignof(PRESPsReaderQueueEntry) > sizeof(PRESPsReaderQueueEntry),
              "clearEntry covers every field of the entry");
void clearEntry(PRESPsReaderQueueEntry *e, int withFirstSample)
{
#ifndef NDEBUG
    std::memset(e, STALE_FILL, sizeof *e);
#endif
    PRESZero_inPieces<offsetof(PRESPsReaderQueueEntry, firstSample)>(e);
    if (withFirstSample) clearSample(&e->firstSample);
    PRESZero_inPieces<offsetof(PRESPsReaderQueueEntry, groupNode) -
                      offsetof(PRESPsReaderQueueEntry, receptionTime)>(&e->receptionTime);
    e->groupNode.mainNode.inlineList = nullptr;
    e->groupNode.notReadNode.inlineList = nullptr;
    e->groupSampleState = 0;
}

}  // namespace

PRESPsReaderQueueEntry *PRESPsReaderQueue_getQueueEntry(PRESPsReaderQueue *q, int32_t *failReason,
                                                        int withFirstSample, int withData,
                                                        int withDataBuffer, int checkLimit)
{
    if (checkLimit && q->maxSamples >= 0 && q->samplesInUse >= q->maxSamples) {
        *failReason = 1;
        return nullptr;
    }
    PRESPsReaderQueueEntry *e =
        static_cast<PRESPsReaderQueueEntry *>(REDAFastBufferPool_getBuffer(q->entryPool));
    if (e == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_getQueueEntry",
                              &JIX_LOG_CREATION_FAILURE_s, "entry");
        *failReason = 2;
        return nullptr;
    }
    clearEntry(e, withFirstSample);
    e->queue = q;
    e->qos.originalVirtualSn = {0, 0};
    e->qos.relatedSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    e->qos.coherentSetStart = PRES_SEQUENCE_NUMBER_UNKNOWN;
    e->qos.lifespan = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    e->qos.directedWriteMatch = 1;
    e->lifespan = e->qos.lifespan;
    e->expirationTime = e->qos.lifespan;
    REDAInlineList_init(&e->samples);
    if (!withFirstSample) return e;
    PRESPsReaderQueueSample *s = &e->firstSample;
    initSample(s, e, 1);
    if (withData) {
        if (withDataBuffer && !takeDataSample(q, s)) {
            if (!(q->dataSampleMissing && q->dataSampleTrial)) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_getQueueEntry",
                                      &JIX_LOG_CREATION_FAILURE_s, "sample");
            }
            REDAFastBufferPool_returnBuffer(q->entryPool, e);
            *failReason = 2;
            return nullptr;
        }
    } else {
        if (q->emptyDataSample == nullptr) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_getQueueEntry",
                                  &JIX_LOG_GET_FAILURE_s, "shared sample");
            REDAFastBufferPool_returnBuffer(q->entryPool, e);
            *failReason = 2;
            return nullptr;
        }
        s->data = q->emptyDataSample;
    }
    appendSample(q, e, s, 1);
    return e;
}

void PRESPsReaderQueue_returnCurrentEntries(PRESPsReaderQueue *q, REDAInlineList *list,
                                            PRESPsReaderQueueEntry *firstEntry,
                                            PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    PRESPsReaderQueueEntry *e =
        firstEntry != nullptr ? firstEntry
                              : reinterpret_cast<PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(list));
    while (e != nullptr) {
        PRESPsReaderQueueEntry *next =
            reinterpret_cast<PRESPsReaderQueueEntry *>(REDAInlineListNode_getNext(&e->node));
        REDAInlineList_removeNodeEA(list, &e->node);
        if (rwq != nullptr) {
            REDASkiplistNode *node = REDASkiplist_removeNodeEA(&rwq->pending, e);
            REDASkiplist_deleteNode(&rwq->pending, node);
        }
        PRESPsReaderQueue_returnQueueEntry(q, e);
        e = next;
    }
}

int PRESPsReaderQueue_storeSampleToEntry(PRESPsReaderQueue *q, int32_t *failReason, int32_t *count,
                                         REDAInlineList *entryList,
                                         PRESPsReaderQueueRemoteWriterQueue *rwq,
                                         const MIGGeneratorSample *received,
                                         const PRESLocalSampleInfo *local, void *cryptoHandle,
                                         int32_t strength, int isBatch, int checkVirtualWriter,
                                         int createEntries, int storeData)
{
    q->callCryptoHandle = cryptoHandle;
    q->dataSampleMissing = 0;
    q->inlineQosUnreadable = 0;
    if ((received == nullptr) == (local == nullptr) || (isBatch && received == nullptr)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, STORE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        if (failReason != nullptr) *failReason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
        return 0;
    }
    if (received != nullptr) {
        PRESReaderQueueStream_attach(q->stream, received->receivedPayload.pointer, received->receivedPayload.length,
                     received->flags & DATA_FLAG_LITTLE_ENDIAN);
    }
    const int ok = isBatch ? storeBatch(q, count, entryList, checkVirtualWriter, rwq, received, strength,
                                        createEntries, storeData)
                           : storePlain(q, count, entryList, checkVirtualWriter, rwq, received, local, strength,
                                        createEntries, storeData);
    if (!ok) {
        PRESPsReaderQueue_returnCurrentEntries(q, entryList, nullptr, nullptr);
        if (failReason != nullptr) *failReason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
        return 0;
    }
    return 1;
}
