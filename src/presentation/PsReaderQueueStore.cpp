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

#include "presentation/SampleSignature.h"

#include "cdr/CdrLog.h"

#include <cstring>

namespace {

constexpr const char *STORE_CONTEXT = "PRESPsReaderQueue_storeSampleToEntry";
constexpr const char *QOS_CONTEXT = "PRESPsReaderQueue_storeInlineQos";
constexpr const char *DATA_CONTEXT = "PRESPsReaderQueue_storeSampleData";
constexpr const char *BATCH_INFO_CONTEXT = "PRESPsReaderQueue_storeBatchSampleInfo";

constexpr uint16_t PID_MUST_UNDERSTAND = 0x4000;
constexpr uint16_t PID_OWNERSHIP_STRENGTH = 0x0006;
constexpr uint16_t PID_RELIABILITY = 0x001a;
constexpr uint16_t PID_LIVELINESS = 0x001b;
constexpr uint16_t PID_DURABILITY = 0x001d;
constexpr uint16_t PID_OWNERSHIP = 0x001f;
constexpr uint16_t PID_PRESENTATION = 0x0021;
constexpr uint16_t PID_DEADLINE = 0x0023;
constexpr uint16_t PID_DESTINATION_ORDER = 0x0025;
constexpr uint16_t PID_LATENCY_BUDGET = 0x0027;
constexpr uint16_t PID_PARTITION = 0x0029;
constexpr uint16_t PID_LIFESPAN = 0x002b;
constexpr uint16_t PID_TRANSPORT_PRIORITY = 0x0049;
constexpr uint16_t PID_CONTENT_FILTER_INFO = 0x0055;
constexpr uint16_t PID_COHERENT_SET = 0x0056;
constexpr uint16_t PID_DIRECTED_WRITE = 0x0057;
constexpr uint16_t PID_ORIGINAL_WRITER_INFO = 0x0061;
constexpr uint16_t PID_KEY_HASH = 0x0070;
constexpr uint16_t PID_STATUS_INFO = 0x0071;
constexpr uint16_t PID_RELATED_SAMPLE_IDENTITY = 0x800f;
constexpr uint16_t PID_RELATED_READER_GUID = 0x8010;
constexpr uint16_t PID_SOURCE_GUID = 0x8011;
constexpr uint16_t PID_RELATED_SOURCE_GUID = 0x8012;
constexpr uint16_t PID_TOPIC_QUERY_GUID = 0x8013;
constexpr uint16_t PID_SAMPLE_SIGNATURE = 0x8019;

constexpr uint8_t BATCH_FLAG_TIMESTAMP = 0x01;
constexpr uint8_t BATCH_FLAG_INLINE_QOS = 0x02;
constexpr uint8_t BATCH_FLAG_SN_OFFSET = 0x04;
constexpr uint8_t BATCH_FLAG_DATA = 0x08;
constexpr uint8_t BATCH_FLAG_DISCARD = 0x10;

constexpr uint8_t DATA_FLAG_LITTLE_ENDIAN = 0x1;
constexpr uint8_t DATA_FLAG_INLINE_QOS = 0x2;
constexpr uint8_t DATA_FLAG_DATA = 0x4;

constexpr uint32_t PLUGIN_KIND_JAVA = 0x4A415641;

constexpr int CONTENT_FILTER_SIGNATURES_MAX = 32;

/* Attaches length octets at buffer to stream in the given order. */
void attachStream(JIXCdrStream *stream, const char *buffer, int32_t length, int littleEndian)
{
    JIXCdrStream_init(stream);
    JIXCdrStream_attachBuffer(stream, const_cast<char *>(buffer), length < 0 ? 0 : length);
    stream->endian = littleEndian ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
    stream->swapBytes = stream->endian != stream->hostEndian;
}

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

/* Reads a GUID within a parameter value. Returns: 1/0. */
int readGuid(JIXCdrStream *s, MIGRtpsGuid *guid)
{
    return JIXCdrStream_checkSize(s, 16) && MIGRtpsGuid_deserialize(nullptr, guid, s);
}

int readSn(JIXCdrStream *s, REDASequenceNumber *sn)
{
    return JIXCdrStream_checkSize(s, 8) && MIGRtps_deserializeSequenceNumber(nullptr, sn, s);
}

/* Reads the four stream-order words of a directed-write GUID, each when it
 * fits. */
void readDirectedWrite(JIXCdrStream *s, MIGRtpsGuid *guid)
{
    uint32_t *words[4] = {&guid->hostId, &guid->appId, &guid->instanceId, &guid->objectId};
    for (uint32_t *w : words) {
        if (!JIXCdrStream_align(s, 4) || !JIXCdrStream_checkSize(s, 4)) return;
        JIXCdrStream_deserializeUnsignedLong(s, w);
    }
}

/* Reads a CONTENT_FILTER_INFO value (the stream narrowed to it) into the
 * entry's content-filter result. Returns: 0 when malformed. */
int readContentFilterInfo(PRESPsReaderQueue *q, JIXCdrStream *s, int32_t length,
                          PRESReaderQueueInlineQosInfo *qos)
{
    uint32_t resultCount = 0, result = 0, signatureCount = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(s, &resultCount) || resultCount != 1) return 0;
    if (!JIXCdrStream_deserializeUnsignedLong(s, &result) ||
        !JIXCdrStream_deserializeUnsignedLong(s, &signatureCount)) {
        return 0;
    }
    /* The count is the peer's: read only the signatures the value holds,
     * and no more than the result word has bits for. */
    int64_t fit = (static_cast<int64_t>(length) - 12) / 16;
    if (fit > CONTENT_FILTER_SIGNATURES_MAX) fit = CONTENT_FILTER_SIGNATURES_MAX;
    if (static_cast<int64_t>(signatureCount) > fit) signatureCount = static_cast<uint32_t>(fit);
    for (uint32_t i = 0; i < signatureCount; ++i) {
        if (!JIXCdrStream_checkSize(s, 16)) return 0;
        const int equal = std::memcmp(s->position, q->contentFilterPolicy->signature, 16) == 0;
        s->position += 16;
        if (equal) {
            qos->contentFilterResult =
                (result & (0x80000000u >> i)) ? PRES_FILTER_RESULT_PASS : PRES_FILTER_RESULT_FAIL;
            break;
        }
    }
    return 1;
}

/* Walks a received inline-QoS list. Returns: 1, or 0 (logged) to drop. */
int walkInlineQos(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *entry,
                  PRESPsReaderQueueRemoteWriterQueue *rwq, const MIGGeneratorSample *received)
{
    JIXCdrStream *s = q->batchSampleInfoStream;
    const int32_t qosLength = received->inlineQos.length;
    attachStream(s, received->inlineQos.pointer, qosLength,
                 received->flags & DATA_FLAG_LITTLE_ENDIAN);
    PRESReaderQueueInlineQosInfo *qos = &entry->qos;
    int result = 1;
    int32_t at = 0;
    for (;;) {
        if (at + 4 > qosLength) break;
        s->position = s->buffer + at;
        s->alignmentOrigin = s->position;
        uint16_t id = 0, length = 0;
        JIXCdrStream_deserializeUnsignedShort(s, &id);
        if (id == MIG_RTPS_PID_SENTINEL) return result;
        JIXCdrStream_deserializeUnsignedShort(s, &length);
        const int32_t next = at + 4 + length;
        if (next >= qosLength) break;
        const uint16_t pid = static_cast<uint16_t>(id & ~PID_MUST_UNDERSTAND);
        JIXCdrStreamState outer;
        JIXCdrStream_narrowToBody(s, &outer, length);
        int ok = 1;
        switch (pid) {
        case PID_OWNERSHIP_STRENGTH: qos->flags |= PRES_INLINE_QOS_FLAG_OWNERSHIP_STRENGTH; break;
        case PID_RELIABILITY: qos->flags |= PRES_INLINE_QOS_FLAG_RELIABILITY; break;
        case PID_LIVELINESS: qos->flags |= PRES_INLINE_QOS_FLAG_LIVELINESS; break;
        case PID_DURABILITY: qos->flags |= PRES_INLINE_QOS_FLAG_DURABILITY; break;
        case PID_OWNERSHIP: qos->flags |= PRES_INLINE_QOS_FLAG_OWNERSHIP; break;
        case PID_PRESENTATION: qos->flags |= PRES_INLINE_QOS_FLAG_PRESENTATION; break;
        case PID_DEADLINE: qos->flags |= PRES_INLINE_QOS_FLAG_DEADLINE; break;
        case PID_DESTINATION_ORDER: qos->flags |= PRES_INLINE_QOS_FLAG_DESTINATION_ORDER; break;
        case PID_LATENCY_BUDGET: qos->flags |= PRES_INLINE_QOS_FLAG_LATENCY_BUDGET; break;
        case PID_PARTITION: qos->flags |= PRES_INLINE_QOS_FLAG_PARTITION; break;
        case PID_TRANSPORT_PRIORITY: qos->flags |= PRES_INLINE_QOS_FLAG_TRANSPORT_PRIORITY; break;
        case PID_KEY_HASH: break;
        case PID_LIFESPAN: {
            qos->flags |= PRES_INLINE_QOS_FLAG_LIFESPAN;
            JIXNtpTime lifespan;
            ok = JIXCdrStream_checkSize(s, 8) && MIGRtps_deserializeJixNtpTime(nullptr, &lifespan, s);
            if (ok) {
                qos->lifespan = lifespan;
                if (rwq != nullptr && JIXNtpTime_compare(rwq->lifespan, lifespan) != 0) {
                    rwq->lifespan = lifespan;
                    if (!JIXNtpTime_isInfinite(lifespan)) q->purgeNeeded = 1;
                }
            }
            break;
        }
        case PID_CONTENT_FILTER_INFO:
            qos->flags |= PRES_INLINE_QOS_FLAG_CONTENT_FILTER_INFO;
            if (isFilterActive(q) && !readContentFilterInfo(q, s, length, qos)) result = 0;
            break;
        case PID_COHERENT_SET: {
            qos->flags |= PRES_INLINE_QOS_FLAG_COHERENT_SET;
            uint32_t w[2] = {0, 0};
            int i = 0;
            for (; i < 2 && JIXCdrStream_align(s, 4) && JIXCdrStream_checkSize(s, 4); ++i) {
                JIXCdrStream_deserializeUnsignedLong(s, &w[i]);
            }
            if (i > 0) q->callCoherentSetStart.high = static_cast<int32_t>(w[0]);
            if (i > 1) q->callCoherentSetStart.low = w[1];
            break;
        }
        case PID_DIRECTED_WRITE: readDirectedWrite(s, &q->callDirectedWriteGuid); break;
        case PID_ORIGINAL_WRITER_INFO:
            ok = readGuid(s, &qos->originalWriterVirtualGuid) && readSn(s, &qos->originalVirtualSn);
            break;
        case PID_STATUS_INFO: {
            MIGRtpsStatusInfo info = 0;
            ok = JIXCdrStream_checkSize(s, 4) && MIGRtpsStatusInfo_deserialize(nullptr, &info, s);
            if (ok && (info >> 16) != 0) qos->statusInfo |= info >> 16;
            break;
        }
        case PID_RELATED_SAMPLE_IDENTITY:
            ok = readGuid(s, &qos->relatedWriterGuid) && readSn(s, &qos->relatedSn);
            break;
        case PID_RELATED_READER_GUID:
        case PID_SOURCE_GUID:
        case PID_RELATED_SOURCE_GUID:
        case PID_TOPIC_QUERY_GUID: {
            MIGRtpsGuid guid;
            const char *what = pid == PID_RELATED_READER_GUID ? "related reader GUID"
                               : pid == PID_SOURCE_GUID       ? "source GUID"
                               : pid == PID_RELATED_SOURCE_GUID ? "related source GUID"
                                                              : "topic query GUID";
            if (!readGuid(s, &guid)) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, QOS_CONTEXT,
                                      &JIX_CDR_LOG_DESERIALIZE_FAILURE_s, what);
                JIXCdrStream_restoreFromBody(s, &outer, 1);
                return 0;
            }
            if (pid == PID_RELATED_READER_GUID) qos->relatedReaderGuid = guid;
            else if (pid == PID_SOURCE_GUID) qos->sourceGuid = guid;
            else if (pid == PID_RELATED_SOURCE_GUID) qos->relatedSourceGuid = guid;
            else if (MIGRtpsGuid_compare(&guid, &q->topicQueryInfo.topicQueryGuid) != 0) qos->foreignTopicQuery = 1;
            break;
        }
        case PID_SAMPLE_SIGNATURE:
            if (q->sampleSignaturePool == nullptr) break;
            if (entry->signature == nullptr) {
                entry->signature = static_cast<PRESSampleSignature *>(
                    REDAFastBufferPool_getBuffer(q->sampleSignaturePool));
                if (entry->signature == nullptr) {
                    PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, QOS_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                          "sample signature");
                    JIXCdrStream_restoreFromBody(s, &outer, 1);
                    return 0;
                }
            }
            if (!PRESSampleSignature_deserialize(nullptr, entry->signature, s)) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, QOS_CONTEXT,
                                      &JIX_CDR_LOG_DESERIALIZE_FAILURE_s, "sample signature");
                JIXCdrStream_restoreFromBody(s, &outer, 1);
                return 0;
            }
            break;
        default:
            if (id & PID_MUST_UNDERSTAND) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, QOS_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "dropping message due to incompatible inline QoS");
                JIXCdrStream_restoreFromBody(s, &outer, 1);
                return 0;
            }
            PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, QOS_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "ignoring unknown inline QoS");
            break;
        }
        JIXCdrStream_restoreFromBody(s, &outer, 1);
        if (!ok) {
            /* A handled value shorter than its type: the sample is dropped. */
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, QOS_CONTEXT,
                                  &JIX_CDR_LOG_DESERIALIZE_FAILURE_s, "inline qos");
            return 0;
        }
        at = next;
    }
    PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, QOS_CONTEXT, &JIX_LOG_ANY_s,
                          "sentinel not found in inline params");
    return 0;
}

/* Resets the identity fields of a sample. */
void initSample(PRESPsReaderQueueSample *s, PRESPsReaderQueueEntry *entry, int embedded)
{
    /* The embedded sample was zeroed with its entry. */
    if (!embedded) std::memset(s, 0, sizeof *s);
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
    if (s->data == nullptr) return 0;
    s->ownsData = 1;
    return 1;
}

/* Serialized-form filtering of one sample, the first stream at its data.
 * Returns: 1, or 0 when the encapsulation cannot be read. */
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
    return ok;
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
    /* A sample the writer's filter information already rejects is not
     * deserialized (the acceptance step drops it). */
    const int skip = serialized && e->qos.contentFilterResult == PRES_FILTER_RESULT_FAIL &&
                     (q->typePlugin->kindAndVersion.kind != PLUGIN_KIND_JAVA ||
                      (q->contentFilterPolicy != nullptr &&
                       q->contentFilterPolicy->evaluateOnSerialized != nullptr));
    if (skip) return 1;
    const JIXCdrStream saved = *st;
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
    /* The plug-in may change the stream's order reading a plain sample's
     * header; the caller restores the outer stream. */
    const uint8_t endian = st->endian;
    const int32_t swap = st->swapBytes;
    *st = saved;
    if (batch) {
        st->endian = endian;
        st->swapBytes = swap;
    }
    return 1;
}

/* The sample's hash: the MD5 of its serialized data after the
 * encapsulation header (a batch sample has none). */
void hashSerialized(PRESPsReaderQueueSample *s, const char *data, int32_t length, int batch)
{
    const int32_t header = batch ? 0 : 4;
    if (length < header) {
        s->hash.length = 0;
        return;
    }
    JIXOsapiHash_computeMd5(&s->hash, data + header, length - header);
}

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
         * both the filters and the plug-in read the decoded octets. */
        const JIXCdrStream outer = *st;
        int32_t workLength = length;
        const int protectedPayload = q->payloadProtectionContext[0] != nullptr &&
                                     q->callCryptoHandle != nullptr && length > 0;
        if (protectedPayload) {
            if (!PRESReaderQueueSecurity_decode(q, q->callCryptoHandle, start, length, &workLength)) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, DATA_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "decode");
                return 0;
            }
            st->buffer = st->position = st->alignmentOrigin = q->serializedSampleBuffer;
            st->bufferLength = workLength;
        }
        if (q->computeSampleHash) hashSerialized(s, st->position, workLength, batch);
        const int ok = deserializeStored(q, e, s, workLength, batch);
        const uint8_t endian = st->endian;
        const int32_t swap = st->swapBytes;
        *st = outer;
        if (batch) {
            st->endian = endian;
            st->swapBytes = swap;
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
    JIXCdrStream *b = q->batchSampleInfoStream;
    if (!JIXCdrStream_checkSize(b, 8)) return 0;
    uint8_t reserved = 0, flags = 0;
    uint16_t octetsToInlineQos = 0;
    uint32_t dataLength = 0;
    JIXCdrStream_deserializeOctet(b, &reserved);
    JIXCdrStream_deserializeOctet(b, &flags);
    JIXCdrStream_deserializeUnsignedShort(b, &octetsToInlineQos);
    char *const inlineQosBase = b->position;
    JIXCdrStream_deserializeUnsignedLong(b, &dataLength);
    if (flags & BATCH_FLAG_TIMESTAMP) {
        if (!JIXCdrStream_checkSize(b, 8)) return 0;
        int32_t sec = 0;
        uint32_t frac = 0;
        JIXCdrStream_deserializeLong(b, &sec);
        JIXCdrStream_deserializeUnsignedLong(b, &frac);
        s->sourceTimestamp = {sec, frac};
        s->hasTimestamp = 1;
    }
    *snOffsetOut = 1;
    if (flags & BATCH_FLAG_SN_OFFSET) {
        if (!JIXCdrStream_align(b, 4) || !JIXCdrStream_checkSize(b, 4)) return 0;
        JIXCdrStream_deserializeLong(b, snOffsetOut);
    }
    /* The octets to the inline QoS must lie within the list and not before
     * what was read. */
    const int64_t qosAt = (inlineQosBase - b->buffer) + static_cast<int64_t>(octetsToInlineQos);
    if (qosAt < (b->position - b->buffer) || qosAt > b->bufferLength) return 0;
    b->position = b->buffer + qosAt;
    if (flags & BATCH_FLAG_INLINE_QOS) {
        for (;;) {
            if (!JIXCdrStream_align(b, 4) || !JIXCdrStream_checkSize(b, 4)) return 0;
            uint16_t id = 0, length = 0;
            JIXCdrStream_deserializeUnsignedShort(b, &id);
            JIXCdrStream_deserializeUnsignedShort(b, &length);
            if (id == MIG_RTPS_PID_SENTINEL) break;
            if (!JIXCdrStream_checkSize(b, length)) return 0;
            char *const next = b->position + length;
            JIXCdrStreamState outer;
            JIXCdrStream_narrowToBody(b, &outer, length);
            const uint16_t pid = static_cast<uint16_t>(id & ~PID_MUST_UNDERSTAND);
            int ok = 1;
            const char *what = nullptr;
            switch (pid) {
            case PID_ORIGINAL_WRITER_INFO:
                ok = readGuid(b, &s->virtualWriterGuid) && readSn(b, &s->virtualSn);
                break;
            case PID_STATUS_INFO: {
                MIGRtpsStatusInfo info = 0;
                ok = JIXCdrStream_checkSize(b, 4) && MIGRtpsStatusInfo_deserialize(nullptr, &info, b);
                if (ok) s->statusInfo |= info >> 16;
                break;
            }
            case PID_RELATED_SAMPLE_IDENTITY:
                ok = readGuid(b, &s->relatedWriterGuid) && readSn(b, &s->relatedSn);
                break;
            case PID_RELATED_READER_GUID:
                what = "related reader GUID";
                ok = readGuid(b, &s->relatedReaderGuid);
                break;
            case PID_SOURCE_GUID:
                what = "source GUID";
                ok = readGuid(b, &s->sourceGuid);
                break;
            case PID_RELATED_SOURCE_GUID:
                what = "related source GUID";
                ok = readGuid(b, &s->relatedSourceGuid);
                break;
            default: break;
            }
            JIXCdrStream_restoreFromBody(b, &outer, 1);
            if (!ok) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, BATCH_INFO_CONTEXT,
                                      &JIX_CDR_LOG_DESERIALIZE_FAILURE_s,
                                      what != nullptr ? what : "batch sample inline qos");
                return 0;
            }
            b->position = next;
        }
    }
    *flagsOut = flags;
    *dataLengthOut = dataLength;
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

int storePlain(PRESPsReaderQueue *q, int32_t *count, REDAInlineList *list,
               PRESPsReaderQueueRemoteWriterQueue *rwq, const MIGGeneratorSample *received,
               const PRESLocalSampleInfo *local, int32_t strength, int createEntries, int storeData)
{
    const int hasData = local != nullptr || (received->flags & DATA_FLAG_DATA) != 0;
    PRESPsReaderQueueEntry *e;
    if (createEntries) {
        int32_t reason = 0;
        e = PRESPsReaderQueue_getQueueEntry(q, &reason, 1, hasData, hasData && storeData, 0);
        if (e == nullptr) {
            getFailure("entry");
            return 0;
        }
        REDAInlineList_addNodeToBackEA(list, &e->node);
        if (!PRESPsReaderQueue_storeInlineQos(q, e, received, local, rwq)) {
            storeFailure("store inline qos");
            return 0;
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
            getFailure("sample");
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
    if (count != nullptr) ++*count;
    return 1;
}

int storeBatch(PRESPsReaderQueue *q, int32_t *count, REDAInlineList *list,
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
        if (!PRESPsReaderQueue_storeInlineQos(q, e, received, nullptr, rwq)) {
            storeFailure("store inline qos");
            return 0;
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
        storeFailure("deserialize batch encapsulation header");
        return 0;
    }
    attachStream(q->batchSampleInfoStream, received->sampleInfo.pointer, received->sampleInfo.length,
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
                return 0;
            }
            if (!s->hasTimestamp) {
                s->sourceTimestamp = previousTimestamp;
                s->hasTimestamp = previousHasTimestamp;
            }
            previousTimestamp = s->sourceTimestamp;
            previousHasTimestamp = s->hasTimestamp;
            if (!first) {
                REDASequenceNumber offset = REDASequenceNumber_fromInt64(snOffset);
                REDASequenceNumber_add(&sn, &sn, &offset);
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
            if (flags & BATCH_FLAG_DISCARD) s->discarded = 1;
            const int32_t length = (flags & BATCH_FLAG_DATA) ? static_cast<int32_t>(dataLength) : 0;
            if ((flags & BATCH_FLAG_DATA) &&
                (dataLength > 0x7FFFFFFFu || !JIXCdrStream_checkSize(st, length))) {
                REDAFastBufferPool_returnBuffer(q->samplePool, s);
                storeFailure("store batch sample info");
                return 0;
            }
            s->serializedDataLength = length;
            s->dataOffset = static_cast<int32_t>(st->position - st->buffer);
            const int ownData = (flags & BATCH_FLAG_DATA) != 0 && !s->discarded;
            if (storeData && ownData) {
                s->data = nullptr;
                if (!takeDataSample(q, s)) {
                    REDAFastBufferPool_returnBuffer(q->samplePool, s);
                    getFailure("sample");
                    return 0;
                }
            }
            if (storeData && (flags & BATCH_FLAG_DATA)) {
                if (!storeSampleData(q, current, s, nullptr, length, 1)) {
                    if (s->ownsData && q->typePlugin->returnSampleFnc != nullptr) {
                        q->typePlugin->returnSampleFnc(q->endpointData, s->data, s->dataHandle);
                    }
                    REDAFastBufferPool_returnBuffer(q->samplePool, s);
                    storeFailure("store sample data");
                    return 0;
                }
            } else {
                st->position += length;
            }
            if (s->discarded) {
                if (s->ownsData && q->typePlugin->returnSampleFnc != nullptr) {
                    q->typePlugin->returnSampleFnc(q->endpointData, s->data, s->dataHandle);
                }
                REDAFastBufferPool_returnBuffer(q->samplePool, s);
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
    q->callCoherentSetStart = PRES_SEQUENCE_NUMBER_UNKNOWN;
    q->callDirectedWriteGuid = {0, 0, 0, 0};
    if ((received->flags & DATA_FLAG_INLINE_QOS) && received->inlineQos.pointer != nullptr &&
        !walkInlineQos(q, entry, rwq, received)) {
        return 0;
    }
    qos->coherentSetStart = q->callCoherentSetStart;
    if (rwq != nullptr) {
        if (PRESPsReaderQueueGuid_isZero(qos->originalWriterVirtualGuid)) {
            qos->originalWriterVirtualGuid = rwq->virtualGuid;
        }
        if (PRESPsReaderQueueGuid_isZero(qos->sourceGuid)) qos->sourceGuid = rwq->virtualGuid;
    }
    qos->directedWriteMatch =
        PRESPsReaderQueueGuid_isZero(q->callDirectedWriteGuid) ||
        MIGRtpsGuid_compare(&q->callDirectedWriteGuid, &q->property.readerGuid) == 0;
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
    std::memset(e, 0, sizeof *e);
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
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_getQueueEntry",
                                  &JIX_LOG_CREATION_FAILURE_s, "sample");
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
    (void)checkVirtualWriter; /* no virtual writer list yet */
    if ((received == nullptr) == (local == nullptr) || (isBatch && received == nullptr)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, STORE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        if (failReason != nullptr) *failReason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
        return 0;
    }
    if (received != nullptr) {
        attachStream(q->stream, received->receivedPayload.pointer, received->receivedPayload.length,
                     received->flags & DATA_FLAG_LITTLE_ENDIAN);
    }
    const int ok = isBatch ? storeBatch(q, count, entryList, rwq, received, strength,
                                        createEntries, storeData)
                           : storePlain(q, count, entryList, rwq, received, local, strength,
                                        createEntries, storeData);
    if (!ok) {
        PRESPsReaderQueue_returnCurrentEntries(q, entryList, nullptr, nullptr);
        if (failReason != nullptr) *failReason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
        return 0;
    }
    return 1;
}
