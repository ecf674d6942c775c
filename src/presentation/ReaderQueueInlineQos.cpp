/* The reader queues' shared readers of a peer's inline QoS and DATA_BATCH
 * sample-information records (see ReaderQueueInlineQos.h). */
#include "presentation/ReaderQueueInlineQos.h"

#include "presentation/PresentationLog.h"

#include "cdr/CdrLog.h"
#include "cdr/CdrParameter.h"
#include "rtps/RtpsWire.h"
#include "rtps/RtpsParameterId.h"

#include <cstring>

namespace {

/* Reads a GUID within a parameter value. Returns: 1/0. */
int readGuid(JIXCdrStream *s, MIGRtpsGuid *guid)
{
    // The size test comes first so that a value cut short fails here instead of being read past
    // the end of the narrowed stream. The three readers below follow the same pattern with their
    // own wire sizes.
    return JIXCdrStream_checkSize(s, 16) && MIGRtpsGuid_deserialize(nullptr, guid, s);
}

// Needs 8 octets. It is called right after readGuid for values that pair a GUID with a sequence
// number, so such a value must hold 16 + 8 = 24 octets.
int readSn(JIXCdrStream *s, REDASequenceNumber *sn)
{
    return JIXCdrStream_checkSize(s, 8) && MIGRtps_deserializeSequenceNumber(nullptr, sn, s);
}

int readDuration(JIXCdrStream *s, JIXNtpTime *t)
{
    return JIXCdrStream_checkSize(s, 8) && MIGRtps_deserializeJixNtpTime(nullptr, t, s);
}

// Needs 4 octets and gives back the whole word. Callers take the kind from the two lowest bits and
// keep the upper half separately.
int readStatusInfo(JIXCdrStream *s, MIGRtpsStatusInfo *info)
{
    return JIXCdrStream_checkSize(s, 4) && MIGRtpsStatusInfo_deserialize(nullptr, info, s);
}

int readKeyHash(JIXCdrStream *s, uint8_t keyHash[16])
{
    MIGRtpsKeyHash key;
    // Decoding goes through a local key, so the caller's 16 octets stay untouched when the value
    // is too short.
    if (!JIXCdrStream_checkSize(s, 16) || !MIGRtpsKeyHash_deserialize(nullptr, &key, s)) return 0;
    std::memcpy(keyHash, key.value, 16);
    return 1;
}

/* Reads up to count 4-aligned words in stream order, stopping at the first
 * that does not fit. Returns: the words read. */
int readWords(JIXCdrStream *s, uint32_t *const *words, int count)
{
    int i = 0;
    // The count is tested first, so the stream is not moved once every wanted word is read. A
    // short value is not an error here: the words that did not fit keep what the caller put in
    // them.
    for (; i < count && JIXCdrStream_align(s, 4) && JIXCdrStream_checkSize(s, 4); ++i) {
        JIXCdrStream_deserializeUnsignedLong(s, words[i]);
    }
    return i;
}

/* Reads a CONTENT_FILTER_INFO value (the stream narrowed to it) into
 * qos->contentFilterResult: a sequence of result words (bit 0x80000000 >> i
 * of word i / 32 for signature i), then the sequence of signatures.
 * Returns: 0 when malformed. */
int readContentFilterInfo(const uint8_t *signature, JIXCdrStream *s, int32_t length,
                          PRESReaderQueueInlineQosInfo *qos)
{
    uint32_t resultCount = 0, signatureCount = 0;
    // A zero count is malformed, since no result word could then hold the outcome of any
    // signature.
    if (!JIXCdrStream_deserializeUnsignedLong(s, &resultCount) || resultCount == 0) return 0;
    // Remembered so that the matching signature's result word can be fetched later. The signatures
    // come after all the result words, so the code has to jump back.
    char *const results = s->position;
    // The product is formed in 64 bits because the count comes from the wire: 0x40000001 * 4 would
    // wrap to 4 in 32 bits and pass the test.
    if (!JIXCdrStream_checkSize(s, 4 * static_cast<int64_t>(resultCount))) return 0;
    s->position += 4 * static_cast<int64_t>(resultCount);
    if (!JIXCdrStream_deserializeUnsignedLong(s, &signatureCount)) return 0;
    /* The count is the peer's: read only the signatures the value holds,
     * and no more than the result words have bits for. */
    int64_t fit = (static_cast<int64_t>(length) - 8 - 4 * static_cast<int64_t>(resultCount)) / 16;
    // The 8 subtracted above covers the two count words. With length 44 and one result word, (44 -
    // 8 - 4) / 16 = 2 signatures fit. The cap of 32 per result word keeps i / 32 below
    // resultCount, so the jump back stays inside the result words.
    if (fit > 32 * static_cast<int64_t>(resultCount)) fit = 32 * static_cast<int64_t>(resultCount);
    if (static_cast<int64_t>(signatureCount) > fit) signatureCount = static_cast<uint32_t>(fit);
    for (uint32_t i = 0; i < signatureCount; ++i) {
        if (!JIXCdrStream_checkSize(s, 16)) return 0;
        const int equal = std::memcmp(s->position, signature, 16) == 0;
        s->position += 16;
        // The first match decides. Without a match contentFilterResult keeps its earlier value and
        // the call still succeeds, as the peer simply did not evaluate this reader's filter.
        if (equal) {
            uint32_t result = 0;
            // Signature 37 uses word 37 / 32 = 1 and bit 0x80000000 >> 5 = 0x04000000. The
            // position is left among the result words, which does no harm because the walk sets it
            // again from its own offset for the next parameter.
            s->position = results + 4 * (i / 32);
            JIXCdrStream_deserializeUnsignedLong(s, &result);
            qos->contentFilterResult = (result & (0x80000000u >> (i % 32)))
                                           ? PRES_FILTER_RESULT_PASS
                                           : PRES_FILTER_RESULT_FAIL;
            break;
        }
    }
    return 1;
}

// Gives the text for log messages. Any id other than the first three yields the topic query name,
// so call it only with the GUID parameters handled here.
const char *guidName(uint16_t pid)
{
    return pid == MIG_RTPS_PID_RELATED_READER_GUID   ? "related reader GUID"
           : pid == MIG_RTPS_PID_SOURCE_GUID         ? "source GUID"
           : pid == MIG_RTPS_PID_RELATED_SOURCE_GUID ? "related source GUID"
                                                     : "topic query GUID";
}

// Expands to code that uses a variable named walk, so it works only in functions that have one in
// scope.
#define WALK_LOG(LEVEL, ...) \
    PRESLog_logContext((LEVEL), walk->logSubmodule, walk->logContext, __VA_ARGS__)

/* Reads one parameter value (the stream narrowed to it).
 * Returns: 1; 0 (logged) to drop the sample; -1 when a handled value is
 * shorter than its type. */
int readParameter(PRESReaderQueueInlineQosWalk *walk, JIXCdrStream *s, uint16_t id,
                  int32_t length)
{
    PRESReaderQueueInlineQosInfo *qos = walk->qos;
    // The must-understand bit is removed so that a parameter matches its case with or without it.
    // The unstripped id is still needed in the default case.
    const uint16_t pid = static_cast<uint16_t>(id & ~JIX_CDR_PID_MUST_UNDERSTAND);
    switch (pid) {
    case MIG_RTPS_PID_OWNERSHIP_STRENGTH:
        qos->flags |= PRES_INLINE_QOS_FLAG_OWNERSHIP_STRENGTH;
        // The flag records that the parameter was present for every reader, but the value is read
        // for keyed walks only. A short value therefore drops the sample only when keyed. Deadline
        // and latency budget work the same way.
        if (walk->keyed) {
            return JIXCdrStream_checkSize(s, 4) && JIXCdrStream_deserializeLong(s, &walk->strength)
                       ? 1
                       : -1;
        }
        return 1;
    case MIG_RTPS_PID_RELIABILITY: qos->flags |= PRES_INLINE_QOS_FLAG_RELIABILITY; return 1;
    case MIG_RTPS_PID_LIVELINESS: qos->flags |= PRES_INLINE_QOS_FLAG_LIVELINESS; return 1;
    case MIG_RTPS_PID_DURABILITY: qos->flags |= PRES_INLINE_QOS_FLAG_DURABILITY; return 1;
    case MIG_RTPS_PID_OWNERSHIP: qos->flags |= PRES_INLINE_QOS_FLAG_OWNERSHIP; return 1;
    case MIG_RTPS_PID_PRESENTATION: qos->flags |= PRES_INLINE_QOS_FLAG_PRESENTATION; return 1;
    case MIG_RTPS_PID_DEADLINE:
        qos->flags |= PRES_INLINE_QOS_FLAG_DEADLINE;
        return !walk->keyed || readDuration(s, &walk->deadline) ? 1 : -1;
    case MIG_RTPS_PID_DESTINATION_ORDER:
        qos->flags |= PRES_INLINE_QOS_FLAG_DESTINATION_ORDER;
        return 1;
    case MIG_RTPS_PID_LATENCY_BUDGET:
        qos->flags |= PRES_INLINE_QOS_FLAG_LATENCY_BUDGET;
        return !walk->keyed || readDuration(s, &walk->latencyBudget) ? 1 : -1;
    case MIG_RTPS_PID_PARTITION: qos->flags |= PRES_INLINE_QOS_FLAG_PARTITION; return 1;
    case MIG_RTPS_PID_TRANSPORT_PRIORITY:
        qos->flags |= PRES_INLINE_QOS_FLAG_TRANSPORT_PRIORITY;
        return 1;
    case MIG_RTPS_PID_KEY_HASH:
        if (!walk->keyed) return 1;
        // keyHashGiven is set only after a full read, so keyHash may be used only when that field
        // is 1.
        if (!readKeyHash(s, walk->keyHash)) return -1;
        walk->keyHashGiven = 1;
        return 1;
    case MIG_RTPS_PID_LIFESPAN: {
        qos->flags |= PRES_INLINE_QOS_FLAG_LIFESPAN;
        // Read into a local first: a short value leaves qos->lifespan as it was, and lifespanGiven
        // stays unset.
        JIXNtpTime lifespan;
        if (!readDuration(s, &lifespan)) return -1;
        qos->lifespan = lifespan;
        walk->lifespanGiven = 1;
        return 1;
    }
    case MIG_RTPS_PID_CONTENT_FILTER_INFO:
        qos->flags |= PRES_INLINE_QOS_FLAG_CONTENT_FILTER_INFO;
        /* Malformed info drops the sample once the walk ends. */
        if (walk->filterSignature != nullptr &&
            !readContentFilterInfo(walk->filterSignature, s, length, qos)) {
            // A result of 2 lets the walk go on to the later parameters, unlike 0 and -1, which
            // end it at once.
            return 2;
        }
        return 1;
    case MIG_RTPS_PID_COHERENT_SET: {
        qos->flags |= PRES_INLINE_QOS_FLAG_COHERENT_SET;
        uint32_t high = 0, low = 0;
        uint32_t *const words[2] = {&high, &low};
        const int n = readWords(s, words, 2);
        // Each half is stored only if it was really read. A value of 4 octets sets high and leaves
        // low as the walk's reset to PRES_SEQUENCE_NUMBER_UNKNOWN made it.
        if (n > 0) walk->coherentSetStart.high = static_cast<int32_t>(high);
        if (n > 1) walk->coherentSetStart.low = low;
        return 1;
    }
    case MIG_RTPS_PID_DIRECTED_WRITE: {
        MIGRtpsGuid *g = &walk->directedWriteGuid;
        // The words go straight into the walk's GUID, so a short value sets the leading fields and
        // leaves the others as they were, zero after the reset. It never drops the sample.
        uint32_t *const words[4] = {&g->hostId, &g->appId, &g->instanceId, &g->objectId};
        readWords(s, words, 4);
        return 1;
    }
    case MIG_RTPS_PID_ORIGINAL_WRITER_INFO:
        // The GUID has to be read before the number, in wire order; && keeps that order and skips
        // the number when the GUID fails.
        return readGuid(s, &qos->originalWriterVirtualGuid) && readSn(s, &qos->originalVirtualSn)
                   ? 1
                   : -1;
    case MIG_RTPS_PID_STATUS_INFO: {
        MIGRtpsStatusInfo info = 0;
        if (!readStatusInfo(s, &info)) return -1;
        // The upper half accumulates over repeated parameters, while statusKind is replaced by the
        // last one. For info 0x00010003, bit 0x1 is added to qos->statusInfo and the kind becomes
        // dispose combined with unregister.
        if ((info >> 16) != 0) qos->statusInfo |= info >> 16;
        if (walk->keyed) walk->statusKind = PRESReaderQueueStatusInfo_toKind(info);
        return 1;
    }
    case MIG_RTPS_PID_RELATED_SAMPLE_IDENTITY:
        return readGuid(s, &qos->relatedWriterGuid) && readSn(s, &qos->relatedSn) ? 1 : -1;
    case MIG_RTPS_PID_RELATED_READER_GUID:
    case MIG_RTPS_PID_SOURCE_GUID:
    case MIG_RTPS_PID_RELATED_SOURCE_GUID:
    case MIG_RTPS_PID_TOPIC_QUERY_GUID: {
        MIGRtpsGuid guid;
        // Logged here with the GUID's name and returned as 0, not -1, so the walk does not log the
        // same failure again in general terms.
        if (!readGuid(s, &guid)) {
            WALK_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_CDR_LOG_DESERIALIZE_FAILURE_s, guidName(pid));
            return 0;
        }
        // All four ids share one read, and the id then picks the destination. A topic query GUID
        // is not stored but compared with walk->topicQueryGuid; one mismatch sets
        // foreignTopicQuery, and a later match does not clear it.
        if (pid == MIG_RTPS_PID_RELATED_READER_GUID)
            qos->relatedReaderGuid = guid;
        else if (pid == MIG_RTPS_PID_SOURCE_GUID)
            qos->sourceGuid = guid;
        else if (pid == MIG_RTPS_PID_RELATED_SOURCE_GUID)
            qos->relatedSourceGuid = guid;
        else if (MIGRtpsGuid_compare(&guid, walk->topicQueryGuid) != 0) qos->foreignTopicQuery = 1;
        return 1;
    }
    case MIG_RTPS_PID_SAMPLE_SIGNATURE:
        // A walk without a pool has no use for signatures, so the parameter is accepted unread.
        if (walk->signaturePool == nullptr) return 1;
        // A buffer is taken only when the caller holds none, so a repeated parameter overwrites
        // the same buffer instead of taking a second one. It is not given back here, even if
        // decoding fails: it stays in *walk->signature for the caller to deal with.
        if (*walk->signature == nullptr) {
            *walk->signature = static_cast<PRESSampleSignature *>(
                REDAFastBufferPool_getBuffer(walk->signaturePool));
            if (*walk->signature == nullptr) {
                // Lets the caller tell an empty pool from malformed input, since both end the walk
                // with 0.
                walk->outOfResources = 1;
                WALK_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, "sample signature");
                return 0;
            }
        }
        if (!PRESSampleSignature_deserialize(nullptr, *walk->signature, s)) {
            WALK_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_CDR_LOG_DESERIALIZE_FAILURE_s, "sample signature");
            return 0;
        }
        return 1;
    default:
        // The sender sets this bit when a receiver that does not know the parameter must not use
        // the sample. Without the bit, an unknown parameter is merely skipped.
        if (id & JIX_CDR_PID_MUST_UNDERSTAND) {
            WALK_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s,
                     "dropping message due to incompatible inline QoS");
            return 0;
        }
        WALK_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s, "ignoring unknown inline QoS");
        return 1;
    }
}

}  // namespace

// Maps the two low bits independently, so 0x3 gives both kinds ORed together and 0x0 gives 0.
// Higher bits are ignored, which lets callers pass the whole status word. Both the single-sample
// walk and the batch reader use it.
int32_t PRESReaderQueueStatusInfo_toKind(uint32_t statusInfo)
{
    return ((statusInfo & 0x1u) ? PRES_READER_QUEUE_STATUS_KIND_DISPOSE : 0) |
           ((statusInfo & 0x2u) ? PRES_READER_QUEUE_STATUS_KIND_UNREGISTER : 0);
}

// Prepares a stream over memory the caller keeps; nothing is copied, so the buffer must outlive
// the stream. A negative length is treated as empty. The const is cast away only because the
// stream takes a char pointer.
void PRESReaderQueueStream_attach(JIXCdrStream *stream, const char *buffer, int32_t length,
                                  int littleEndian)
{
    JIXCdrStream_init(stream);
    JIXCdrStream_attachBuffer(stream, const_cast<char *>(buffer), length < 0 ? 0 : length);
    stream->endian = littleEndian ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
    // Must follow the assignment of endian: swapping is needed exactly when the sender's byte
    // order differs from the host's.
    stream->swapBytes = stream->endian != stream->hostEndian;
}

// Walks the list by the same layout rules as PRESReaderQueueBatchSampleInfo_read, but stores no
// values and logs nothing, so it can run ahead of the real reading. It stops at the first record
// that is not whole. The two functions have to change together, or the count will no longer match
// what can be read. The cap by announced applies to the return value only, not to *storable.
int32_t PRESReaderQueueBatchSampleInfo_countRecords(const char *buffer, int32_t length,
                                                    int littleEndian, uint32_t announced,
                                                    int32_t *storable)
{
    // Clamped before the cast, because a peer may announce more than an int32_t can hold and the
    // result would turn negative.
    const int32_t most =
        announced > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(announced);
    JIXCdrStream stream;
    JIXCdrStream *b = &stream;
    // A null buffer becomes an empty stream, so the loop does not run and both counts are 0.
    PRESReaderQueueStream_attach(b, buffer, buffer == nullptr ? 0 : length, littleEndian);
    /* every record takes 8 octets or more: the counts stay below length */
    int32_t records = 0, kept = 0;
    while (JIXCdrStream_getRemainder(b) > 0) {
        // The fixed head is 1 + 1 + 2 octets followed by a 4-octet data length.
        if (!JIXCdrStream_checkSize(b, 8)) break;
        uint8_t reserved = 0, flags = 0;
        uint16_t octetsToInlineQos = 0;
        JIXCdrStream_deserializeOctet(b, &reserved);
        JIXCdrStream_deserializeOctet(b, &flags);
        JIXCdrStream_deserializeUnsignedShort(b, &octetsToInlineQos);
        // octetsToInlineQos counts from here, just after its own field. It is therefore 4 at the
        // least, 12 with a timestamp, and 16 with a sequence number offset as well.
        char *const inlineQosBase = b->position;
        b->position += 4; /* the data length */
        if (flags & PRES_READER_QUEUE_BATCH_FLAG_TIMESTAMP) {
            if (!JIXCdrStream_checkSize(b, 8)) break;
            b->position += 8;
        }
        if (flags & PRES_READER_QUEUE_BATCH_FLAG_SN_OFFSET) {
            if (!JIXCdrStream_align(b, 4) || !JIXCdrStream_checkSize(b, 4)) break;
            b->position += 4;
        }
        const int64_t qosAt = (inlineQosBase - b->buffer) + static_cast<int64_t>(octetsToInlineQos);
        // Going backwards would reread octets and could keep the loop from advancing. A larger
        // offset is allowed and skips header octets not known here. An offset exactly at the end
        // is valid for a last record without inline QoS.
        if (qosAt < (b->position - b->buffer) || qosAt > b->bufferLength) break;
        b->position = b->buffer + qosAt;
        // A break inside the parameter loop leaves only that loop, so this carries the failure out
        // to the record loop.
        int whole = 1;
        if (flags & PRES_READER_QUEUE_BATCH_FLAG_INLINE_QOS) {
            for (;;) {
                if (!JIXCdrStream_align(b, 4) || !JIXCdrStream_checkSize(b, 4)) {
                    whole = 0;
                    break;
                }
                uint16_t id = 0, parameterLength = 0;
                JIXCdrStream_deserializeUnsignedShort(b, &id);
                JIXCdrStream_deserializeUnsignedShort(b, &parameterLength);
                // Tested before the length, so whatever length the sentinel carries is ignored.
                if (id == MIG_RTPS_PID_SENTINEL) break;
                if (!JIXCdrStream_checkSize(b, parameterLength)) {
                    whole = 0;
                    break;
                }
                b->position += parameterLength;
            }
        }
        // Where the next record starts is known only after this one ends, so a cut record ends the
        // count and is not included.
        if (!whole) break;
        ++records;
        // Discarded records still count as records, since they take up a place in the list, but
        // they need no storage.
        if (!(flags & PRES_READER_QUEUE_BATCH_FLAG_DISCARD)) ++kept;
    }
    if (storable != nullptr) *storable = kept;
    return records < most ? records : most;
}

// Walks the parameters up to the sentinel and hands each value to readParameter. Returns 1 only
// when the sentinel is reached and nothing asked for a drop. The resets below cover just the
// fields listed: strength, deadline, latencyBudget and the qos structure keep the caller's values
// when their parameter is absent, so the caller must fill in defaults first.
int PRESReaderQueueInlineQosWalk_run(PRESReaderQueueInlineQosWalk *walk, JIXCdrStream *s,
                                     const char *buffer, int32_t qosLength, int littleEndian)
{
    walk->coherentSetStart = PRES_SEQUENCE_NUMBER_UNKNOWN;
    walk->directedWriteGuid = {0, 0, 0, 0};
    walk->lifespanGiven = 0;
    walk->outOfResources = 0;
    walk->keyHashGiven = 0;
    walk->statusKind = 0;
    PRESReaderQueueStream_attach(s, buffer, qosLength, littleEndian);
    int result = 1;
    int32_t at = 0;
    for (;;) {
        // Too little room for a header means the list ended without a sentinel. An empty or
        // negative length ends up here at once.
        if (at + 4 > qosLength) break;
        s->position = s->buffer + at;
        // Alignment is measured from each parameter's own header. The next one starts right after
        // the value without padding, so after a 5-octet value at offset 0 the header at 9 is still
        // read in place.
        s->alignmentOrigin = s->position;
        uint16_t id = 0, length = 0;
        JIXCdrStream_deserializeUnsignedShort(s, &id);
        if (id == MIG_RTPS_PID_SENTINEL) return result;
        JIXCdrStream_deserializeUnsignedShort(s, &length);
        const int32_t next = at + 4 + length;
        // Equality fails too, because a sentinel has to follow. In a 12-octet list, an 8-octet
        // value at offset 0 gives next = 12 and leaves no room for one.
        if (next >= qosLength) break;
        JIXCdrStreamState outer;
        // Limits the size checks in readParameter to this value, so a short value cannot borrow
        // octets from the next parameter. The outer state is restored before any return below.
        JIXCdrStream_narrowToBody(s, &outer, length);
        const int read = readParameter(walk, s, id, length);
        JIXCdrStream_restoreFromBody(s, &outer, 1);
        if (read == 0) return 0;
        // Remembered, not returned: the remaining parameters still fill in walk and qos, and the
        // sentinel then returns 0.
        if (read == 2) result = 0;
        if (read < 0) {
            /* A handled value shorter than its type: the sample is dropped. */
            WALK_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_CDR_LOG_DESERIALIZE_FAILURE_s, "inline qos");
            return 0;
        }
        // Advancing by the declared length skips whatever readParameter left unread, including
        // unknown parameters and values longer than expected.
        at = next;
    }
    // The two branches differ only in the text logged; the sample is dropped either way.
    if (walk->keyed) {
        WALK_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s,
                 "sentinel not found when deserializing inline params");
    } else {
        WALK_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_s, "sentinel not found in inline params");
    }
    return 0;
}

// Call after the walk has run. The walk resets the GUID to zero, so a sample without a directed
// write parameter is accepted by every reader; otherwise the GUID must equal the reader's own.
int PRESReaderQueueInlineQosWalk_isDirectedTo(const PRESReaderQueueInlineQosWalk *walk,
                                              const MIGRtpsGuid &readerGuid)
{
    const MIGRtpsGuid &g = walk->directedWriteGuid;
    const int zero = g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
    return zero || MIGRtpsGuid_compare(&g, &readerGuid) == 0;
}

// Moves *sn on to the next record's number. Returns 0 and leaves *sn unchanged if the step is not
// positive or passes the batch's last number. With first 100 and offsetToLast 9 the last is 109:
// from 107 a step of 2 is accepted, a step of 3 is refused.
int PRESReaderQueueBatchSampleInfo_nextSn(REDASequenceNumber *sn, int32_t snOffset,
                                          const REDASequenceNumber &first, uint32_t offsetToLast)
{
    // Numbers must rise strictly within a batch; a zero or negative step would repeat or go back
    // over numbers already given out.
    if (snOffset <= 0) return 0;
    /* the reader services refused a batch whose last number would not fit */
    REDASequenceNumber last;
    const REDASequenceNumber span = REDASequenceNumber_fromInt64(offsetToLast);
    REDASequenceNumber_add(&last, &first, &span);
    REDASequenceNumber next;
    const REDASequenceNumber step = REDASequenceNumber_fromInt64(snOffset);
    REDASequenceNumber_add(&next, sn, &step);
    if (REDASequenceNumber_isAfter(next, last)) return 0;
    *sn = next;
    return 1;
}

// Reads one record and leaves the stream at the start of the next. Returns 0 when the record is
// malformed, with info possibly half filled. Fields whose flag or parameter is absent are not
// written, apart from snOffset, so the caller must initialise info before each record;
// hasTimestamp and keyHashGiven are set here but not cleared.
int PRESReaderQueueBatchSampleInfo_read(PRESReaderQueueBatchSampleInfo *info, JIXCdrStream *b,
                                        int keyed, int32_t logSubmodule, const char *logContext)
{
    if (!JIXCdrStream_checkSize(b, 8)) return 0;
    uint8_t reserved = 0, flags = 0;
    uint16_t octetsToInlineQos = 0;
    uint32_t dataLength = 0;
    JIXCdrStream_deserializeOctet(b, &reserved);
    JIXCdrStream_deserializeOctet(b, &flags);
    JIXCdrStream_deserializeUnsignedShort(b, &octetsToInlineQos);
    // Taken before the data length is read, because the offset to the inline QoS counts from this
    // field and not from the end of the head.
    char *const inlineQosBase = b->position;
    JIXCdrStream_deserializeUnsignedLong(b, &dataLength);
    if (flags & PRES_READER_QUEUE_BATCH_FLAG_TIMESTAMP) {
        if (!JIXCdrStream_checkSize(b, 8)) return 0;
        int32_t sec = 0;
        uint32_t frac = 0;
        JIXCdrStream_deserializeLong(b, &sec);
        JIXCdrStream_deserializeUnsignedLong(b, &frac);
        info->sourceTimestamp = {sec, frac};
        info->hasTimestamp = 1;
    }
    // A record without an explicit offset directly follows the previous number.
    info->snOffset = 1;
    if (flags & PRES_READER_QUEUE_BATCH_FLAG_SN_OFFSET) {
        if (!JIXCdrStream_align(b, 4) || !JIXCdrStream_checkSize(b, 4)) return 0;
        JIXCdrStream_deserializeLong(b, &info->snOffset);
    }
    /* The octets to the inline QoS must lie within the list and not before
     * what was read. */
    const int64_t qosAt = (inlineQosBase - b->buffer) + static_cast<int64_t>(octetsToInlineQos);
    if (qosAt < (b->position - b->buffer) || qosAt > b->bufferLength) return 0;
    b->position = b->buffer + qosAt;
    // Without this flag the record ends at the offset just set, and the next record begins there.
    if (flags & PRES_READER_QUEUE_BATCH_FLAG_INLINE_QOS) {
        for (;;) {
            if (!JIXCdrStream_align(b, 4) || !JIXCdrStream_checkSize(b, 4)) return 0;
            uint16_t id = 0, length = 0;
            JIXCdrStream_deserializeUnsignedShort(b, &id);
            JIXCdrStream_deserializeUnsignedShort(b, &length);
            if (id == MIG_RTPS_PID_SENTINEL) break;
            if (!JIXCdrStream_checkSize(b, length)) return 0;
            // Saved before narrowing, because the readers may stop short of the value's end or not
            // touch it at all.
            char *const next = b->position + length;
            JIXCdrStreamState outer;
            JIXCdrStream_narrowToBody(b, &outer, length);
            const uint16_t pid = static_cast<uint16_t>(id & ~JIX_CDR_PID_MUST_UNDERSTAND);
            int ok = 1;
            // Names the failing GUID in the log; the other parameters leave it null and get the
            // general text.
            const char *what = nullptr;
            switch (pid) {
            case MIG_RTPS_PID_ORIGINAL_WRITER_INFO:
                ok = readGuid(b, &info->virtualWriterGuid) && readSn(b, &info->virtualSn);
                break;
            case MIG_RTPS_PID_STATUS_INFO: {
                MIGRtpsStatusInfo status = 0;
                ok = readStatusInfo(b, &status);
                if (ok) {
                    // Bits from repeated parameters are combined, whereas statusKind takes the
                    // last one, just as in the single-sample walk.
                    info->statusInfo |= status >> 16;
                    if (keyed) info->statusKind = PRESReaderQueueStatusInfo_toKind(status);
                }
                break;
            }
            case MIG_RTPS_PID_KEY_HASH:
                // An unkeyed reader skips the hash unread, so even a short one does not fail the
                // record.
                if (keyed) {
                    ok = readKeyHash(b, info->keyHash);
                    if (ok) info->keyHashGiven = 1;
                }
                break;
            case MIG_RTPS_PID_RELATED_SAMPLE_IDENTITY:
                ok = readGuid(b, &info->relatedWriterGuid) && readSn(b, &info->relatedSn);
                break;
            case MIG_RTPS_PID_RELATED_READER_GUID:
                what = guidName(pid);
                ok = readGuid(b, &info->relatedReaderGuid);
                break;
            case MIG_RTPS_PID_SOURCE_GUID:
                what = guidName(pid);
                ok = readGuid(b, &info->sourceGuid);
                break;
            case MIG_RTPS_PID_RELATED_SOURCE_GUID:
                what = guidName(pid);
                ok = readGuid(b, &info->relatedSourceGuid);
                break;
            default: break;
            }
            JIXCdrStream_restoreFromBody(b, &outer, 1);
            // Checked only after the outer state is back, so the stream is not left narrowed when
            // the function returns.
            if (!ok) {
                PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, logSubmodule, logContext,
                                   &JIX_CDR_LOG_DESERIALIZE_FAILURE_s,
                                   what != nullptr ? what : "batch sample inline qos");
                return 0;
            }
            // Skips unread octets and parameters that have no case above.
            b->position = next;
        }
    }
    // Stored last, so info->flags and info->dataLength change only for a record that was read
    // whole.
    info->flags = flags;
    info->dataLength = dataLength;
    return 1;
}
