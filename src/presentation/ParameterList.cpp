/* ParameterList: writing and reading RTPS parameter lists.
 *
 * Design notes:
 * 1. A writer runs in three stages on one frame: openParameter writes the
 *    header and reserves its length field (the length octets are skipped,
 *    not written), the value is written (in a stream narrowed to the rest
 *    of the buffer when its alignment must count from the value's first
 *    octet), and closeParameter pads to 4 with zeros and patches the
 *    length, or puts the position back at the parameter's start.
 * 2. Offsets are kept from the stream's buffer, which a narrowed stream
 *    restores before the patch, so they stay valid across the value.
 * 3. The reader bounds every value by the octets that remain before it
 *    narrows the stream to it: a callback cannot read past the declared
 *    length, and a declared length cannot move the reader past the end. */
#include "presentation/ParameterList.h"
#include "rtps/RtpsParameterId.h"

#include <cstring>

namespace {

/* The one-parameter frame of a writer. */
struct ParameterFrame {
    int32_t startOffset; /* the parameter's first octet, from the buffer */
    int32_t valueOffset; /* the value's first octet, from the buffer */
    int extended;        /* extended header */
};

/* Aligns to 2 and writes a 16-bit value. */
int writeShort(JIXCdrStream *stream, uint16_t value)
{
    return JIXCdrStream_serializeUnsignedShort(stream, &value);
}

/* Writes the header of a parameter and reserves its length.
 * Returns: 1 with the frame filled, or 0 (position unspecified; the caller
 * closes the frame with ok 0). */
int openParameter(JIXCdrStream *stream, ParameterFrame *frame, uint32_t id, int extended)
{
    frame->startOffset = JIXCdrStream_getCurrentPositionOffset(stream);
    frame->valueOffset = frame->startOffset;
    frame->extended = extended;
    if (!extended) {
        if (!writeShort(stream, static_cast<uint16_t>(id))) return 0;
        if (!JIXCdrStream_incrementCurrentPosition(stream, 2)) return 0;
    } else {
        if (!writeShort(stream, JIX_CDR_PID_EXTENDED)) return 0;
        if (!writeShort(stream, PRES_TYPEPLUGIN_PID_EXTENDED_LENGTH)) return 0;
        if (!JIXCdrStream_serializeUnsignedLong(stream, &id)) return 0;
        if (!JIXCdrStream_incrementCurrentPosition(stream, 4)) return 0;
    }
    frame->valueOffset = JIXCdrStream_getCurrentPositionOffset(stream);
    return 1;
}

/* Pads the value to 4 with zeros and patches the length when ok, else puts
 * the position back at the parameter's start. Returns: the outcome. */
int closeParameter(JIXCdrStream *stream, const ParameterFrame *frame, int ok)
{
    if (ok) ok = JIXCdrStream_align_ex(stream, 4, 1);
    const int64_t length =
        static_cast<int64_t>(JIXCdrStream_getCurrentPositionOffset(stream)) - frame->valueOffset;
    if (length < 0 || length > UINT32_MAX) ok = 0;
    return PRESTypePlugin_insertParameterLengthI(stream, frame->startOffset,
                                                 static_cast<uint32_t>(ok ? length : 0),
                                                 frame->extended, ok);
}

/* The value writers, each called with the stream at the value's first
 * octet. */
struct PrimitiveValue {
    const void *value;
    int kind;
};

int writePrimitive(JIXCdrStream *stream, const PrimitiveValue *v)
{
    const int size = JIXCdrPrimitiveType_getSize(v->kind);
    if (size == 0 || !JIXCdrStream_checkSize(stream, size)) return 0;
    switch (size) {
    case 1:
        *stream->position = *static_cast<const char *>(v->value);
        stream->position += 1;
        break;
    case 2:
        jix_cdr_detail::put<2>(stream, v->value);
        break;
    case 4:
        jix_cdr_detail::put<4>(stream, v->value);
        break;
    case 8:
        jix_cdr_detail::put<8>(stream, v->value);
        break;
    default:
        jix_cdr_detail::put<16>(stream, v->value);
        break;
    }
    return 1;
}

/* Runs write on the stream narrowed to the rest of the buffer, so the
 * value aligns from its own first octet; the outer stream comes back
 * whatever write did. */
template <typename Write>
int writeNarrowed(JIXCdrStream *stream, Write write)
{
    JIXCdrStreamState state;
    JIXCdrStream_narrowToBody(stream, &state, JIXCdrStream_getRemainder(stream));
    const int ok = write();
    JIXCdrStream_restoreFromBody(stream, &state, 1);
    return ok;
}

/* Returns: 1 when kind's values align to 8 (the 8- and 16-octet kinds). */
int alignsToEight(int kind)
{
    return JIXCdrPrimitiveType_getAlignment(kind) == 8;
}

/* One whole parameter: header, the value through write (narrowed when
 * narrow), padding and length. */
template <typename Write>
int writeParameter(JIXCdrStream *stream, uint32_t id, int extended, int narrow, Write write)
{
    ParameterFrame frame;
    int ok = openParameter(stream, &frame, id, extended);
    if (ok) ok = narrow ? writeNarrowed(stream, write) : write();
    return closeParameter(stream, &frame, ok);
}

/* One parameter whose value a record serializer writes. */
int writeRecordParameter(JIXCdrStream *stream, const void *value,
                         JIXCdrStreamSerializeFunction serialize, uint32_t id, int extended,
                         int serializeEncapsulation, uint16_t encapsulationId,
                         int serializeSample, void *endpointData, void *endpointPluginQos)
{
    return writeParameter(stream, id, extended, 1, [&] {
        return serialize(endpointData, value, stream, serializeEncapsulation, encapsulationId,
                         serializeSample, endpointPluginQos);
    });
}

}  // namespace

/* ------------------------------------------------------------------------
 * One parameter */

int PRESTypePlugin_insertParameterLengthI(JIXCdrStream *stream, int32_t startOffset,
                                          uint32_t length, int extended, int ok)
{
    const int32_t endOffset = JIXCdrStream_getCurrentPositionOffset(stream);
    if (ok && !extended && length > 0xFFFFu) ok = 0;
    if (ok) ok = JIXCdrStream_setCurrentPositionOffset(stream, startOffset + (extended ? 8 : 2));
    if (ok) {
        if (extended) {
            ok = JIXCdrStream_serializeUnsignedLong(stream, &length);
        } else {
            ok = writeShort(stream, static_cast<uint16_t>(length));
        }
    }
    if (ok) ok = JIXCdrStream_setCurrentPositionOffset(stream, endOffset);
    if (!ok) JIXCdrStream_setCurrentPositionOffset(stream, startOffset);
    return ok;
}

int PRESTypePlugin_insertParameterLength(JIXCdrStream *stream, int32_t startOffset,
                                         uint32_t length, int ok)
{
    return PRESTypePlugin_insertParameterLengthI(stream, startOffset, length, 0, ok);
}

uint32_t PRESTypePlugin_getParameterHeaderMaxSizeSerialized(uint32_t currentAlignment)
{
    return ((4u - (currentAlignment & 3u)) & 3u) + 4u;
}

int PRESTypePlugin_serializePrimitiveParameterFull(JIXCdrStream *stream, const void *value,
                                                   int kind, uint16_t id)
{
    const PrimitiveValue v = {value, kind};
    return writeParameter(stream, id, 0, 0, [&] { return writePrimitive(stream, &v); });
}

int PRESTypePlugin_serializePrimitiveArrayParameter(JIXCdrStream *stream,
                                                    const void *elements, uint32_t count,
                                                    int kind, uint16_t id)
{
    return writeParameter(stream, id, 0, alignsToEight(kind), [&] {
        return JIXCdrStream_serializePrimitiveArray(stream, elements, count, kind);
    });
}

int PRESTypePlugin_serializePrimitiveSequenceParameter(JIXCdrStream *stream,
                                                       const void *elements, uint32_t length,
                                                       uint32_t maximum, int kind,
                                                       uint16_t id)
{
    return writeParameter(stream, id, 0, alignsToEight(kind), [&] {
        return JIXCdrStream_serializePrimitiveSequence(stream, elements, length, maximum, kind);
    });
}

int PRESTypePlugin_serializePrimitiveParameterExtended(JIXCdrStream *stream, const void *value,
                                                       int kind, uint32_t id)
{
    const PrimitiveValue v = {value, kind};
    return writeParameter(stream, id, 1, 0, [&] { return writePrimitive(stream, &v); });
}

int PRESTypePlugin_serializeStringParameterFull(JIXCdrStream *stream, const char *string,
                                                uint32_t maximum, uint16_t id)
{
    return PRESTypePlugin_serializeStringParameterOfLength(
        stream, string, string != nullptr ? std::strlen(string) : 0, maximum, id);
}

int PRESTypePlugin_serializeStringParameterOfLength(JIXCdrStream *stream, const char *string,
                                                    size_t characters, uint32_t maximum,
                                                    uint16_t id)
{
    /* The whole parameter's size is known from the string: one room check,
     * straight stores. An odd position, a string over its maximum or one
     * without room takes the general path, which reports the failure. */
    const size_t length = characters + 1; /* with the zero */
    if (string != nullptr) {
        char *const p = stream->position;
        const intptr_t offset = p - stream->alignmentOrigin;
        if ((offset & 1) == 0 && length <= maximum && characters < 0xFFF0u) {
            const intptr_t end = offset + 8 + static_cast<intptr_t>(length);
            const intptr_t total = ((end + 3) & ~static_cast<intptr_t>(3)) - offset;
            if (static_cast<int64_t>(p - stream->buffer) <=
                static_cast<int64_t>(stream->bufferLength) - total) {
                jix_parameter_detail::put16(stream, p, id);
                jix_parameter_detail::put16(stream, p + 2, static_cast<uint16_t>(total - 4));
                const uint32_t count = static_cast<uint32_t>(length);
                if (stream->swapBytes) {
                    jix_cdr_detail::copyReversed<4>(p + 4, &count);
                } else {
                    std::memcpy(p + 4, &count, 4);
                }
                std::memcpy(p + 8, string, length);
                for (intptr_t i = 8 + static_cast<intptr_t>(length); i < total; ++i) p[i] = 0;
                stream->position = p + total;
                return 1;
            }
        }
    }
    return writeParameter(stream, id, 0, 1, [&] {
        if (string == nullptr || characters >= UINT32_MAX) return 0;
        return JIXCdrStream_serializePrimitiveSequence(stream, string,
                                                       static_cast<uint32_t>(length), maximum,
                                                       JIX_CDR_PRIMITIVE_CHAR);
    });
}

int PRESTypePlugin_serializeWstringParameter(JIXCdrStream *stream, const uint32_t *string,
                                             uint32_t length, uint32_t maximum, uint16_t id)
{
    return writeParameter(stream, id, 0, 1, [&] {
        return JIXCdrStream_serializePrimitiveSequence(stream, string, length, maximum,
                                                       JIX_CDR_PRIMITIVE_WCHAR);
    });
}

int PRESTypePlugin_serializeStringSequenceParameter(JIXCdrStream *stream, const void *strings,
                                                    uint32_t length, uint32_t maximum,
                                                    uint32_t maximumStringLength, uint16_t id)
{
    return writeParameter(stream, id, 0, 1, [&] {
        return JIXCdrStream_serializeStringSequence(stream, strings, length, maximum,
                                                    maximumStringLength, 0);
    });
}

int PRESTypePlugin_serializeNonPrimitiveArrayParameter(
    JIXCdrStream *stream, const void *elements, uint32_t count, uint32_t elementSize,
    JIXCdrStreamSerializeFunction serialize, uint16_t id, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData,
    void *endpointPluginQos)
{
    return writeParameter(stream, id, 0, 1, [&] {
        return JIXCdrStream_serializeNonPrimitiveArray(
            stream, elements, count, elementSize, serialize, serializeEncapsulation,
            encapsulationId, serializeSample, endpointData, endpointPluginQos);
    });
}

int PRESTypePlugin_serializeNonPrimitiveSequenceParameter(
    JIXCdrStream *stream, const void *elements, uint32_t length, uint32_t maximum,
    uint32_t elementSize, JIXCdrStreamSerializeFunction serialize, uint16_t id,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos)
{
    return writeParameter(stream, id, 0, 1, [&] {
        return JIXCdrStream_serializeNonPrimitiveSequence(
            stream, elements, length, maximum, elementSize, serialize, serializeEncapsulation,
            encapsulationId, serializeSample, endpointData, endpointPluginQos);
    });
}

int PRESTypePlugin_serializeNonPrimitiveParameter(
    JIXCdrStream *stream, const void *value, JIXCdrStreamSerializeFunction serialize,
    uint16_t id, int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos)
{
    return writeRecordParameter(stream, value, serialize, id, 0, serializeEncapsulation,
                                encapsulationId, serializeSample, endpointData,
                                endpointPluginQos);
}

int PRESTypePlugin_serializeNonPrimitiveParameterExtended(
    JIXCdrStream *stream, const void *value, JIXCdrStreamSerializeFunction serialize,
    uint32_t id, int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos)
{
    return writeRecordParameter(stream, value, serialize, id, 1, serializeEncapsulation,
                                encapsulationId, serializeSample, endpointData,
                                endpointPluginQos);
}

/* ------------------------------------------------------------------------
 * Lists */

int PRESTypePlugin_serializeParameterSequenceEnd(JIXCdrStream *stream)
{
    /* From an even position with room: both fields in one store. */
    char *const p = stream->position;
    if (((p - stream->alignmentOrigin) & 1) == 0 &&
        static_cast<int64_t>(stream->bufferLength) - (p - stream->buffer) >= 4) {
        const uint16_t fields[2] = {
            stream->swapBytes ? __builtin_bswap16(MIG_RTPS_PID_SENTINEL) : MIG_RTPS_PID_SENTINEL,
            0};
        std::memcpy(p, fields, 4);
        stream->position = p + 4;
        return 1;
    }
    const int32_t start = JIXCdrStream_getCurrentPositionOffset(stream);
    if (writeShort(stream, MIG_RTPS_PID_SENTINEL) && writeShort(stream, 0)) return 1;
    JIXCdrStream_setCurrentPositionOffset(stream, start);
    return 0;
}

int PRESTypePlugin_serializeParameterSequence(
    JIXCdrStream *stream, const void *sample, PRESTypePluginSerializeParametersFunction parameters,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos)
{
    if (!parameters(endpointData, sample, stream, serializeEncapsulation, encapsulationId,
                    serializeSample, endpointPluginQos)) {
        return 0;
    }
    return PRESTypePlugin_serializeParameterSequenceEnd(stream);
}

namespace jix_parameter_detail {

Header readExtendedHeader(JIXCdrStream *stream, const ListView &list, char *p,
                          uint16_t shortLength)
{
    Header h = {p, 0, 0, 0};
    if (shortLength < PRES_TYPEPLUGIN_PID_EXTENDED_LENGTH) return h;
    restoreList(stream, list, p);
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &h.id) ||
        !JIXCdrStream_deserializeUnsignedLong(stream, &h.length) ||
        !JIXCdrStream_incrementCurrentPosition(
            stream, shortLength - PRES_TYPEPLUGIN_PID_EXTENDED_LENGTH)) {
        return h;
    }
    h.value = stream->position;
    h.ok = 1;
    return h;
}

Header readHeader(JIXCdrStream *stream, const ListView &list, char *p)
{
    restoreList(stream, list, p);
    uint16_t shortId = 0;
    uint16_t shortLength = 0;
    if (!JIXCdrStream_deserializeUnsignedShort(stream, &shortId) ||
        !JIXCdrStream_deserializeUnsignedShort(stream, &shortLength)) {
        return Header{p, 0, 0, 0};
    }
    if ((shortId & 0x3FFF) == JIX_CDR_PID_EXTENDED) {
        return readExtendedHeader(stream, list, stream->position, shortLength);
    }
    return Header{stream->position,
                  (static_cast<uint32_t>(shortId & 0xC000) << 16) | (shortId & 0x3FFFu),
                  shortLength, 1};
}

}  // namespace jix_parameter_detail

int PRESTypePlugin_deserializeParameterSequence(
    void *sample, JIXCdrStream *stream, PRESTypePluginParameterInitializeFunction initialize,
    PRESTypePluginDeserializeParameterFunction parameter, int32_t passThroughA,
    int32_t passThroughB, void *endpointData, void *passThroughC)
{
    if (initialize != nullptr) initialize(sample, stream);
    auto call = [&](JIXCdrStream *value, uint32_t id, uint32_t length) {
        int32_t result = 1;
        parameter(endpointData, &result, sample, value, id, length, passThroughA, passThroughB,
                  passThroughC);
        return result != 0;
    };
    /* The callbacks get the caller's stream itself, narrowed. */
    return jix_parameter_detail::walkList<true>(stream, call);
}
