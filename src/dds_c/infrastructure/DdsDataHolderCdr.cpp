/* DdsDataHolderCdr: the data holder's CDR body and the buffer form of its
 * sequence. Counts from a buffer are held to the octets left (a list of n
 * elements takes at least 4n octets), so a short buffer cannot make a
 * reader allocate or initialize more than a few elements per octet. */
#include "dds_c/infrastructure/DdsDataHolderCdr.h"

#include "cdr/CdrPrimitive.h"
#include "cdr/CdrSize.h"

#include <climits>
#include <cstring>

namespace {

constexpr uint32_t kUnbounded = 0xFFFFFFFFu; /* strings without a bound */

/* ------------------------------------------------------------------------
 * Writing */

bool putCount(JIXCdrStream *stream, DDS_Long count)
{
    const uint32_t value = static_cast<uint32_t>(count);
    return JIXCdrStream_serializeUnsignedLong(stream, &value) != 0;
}

bool putString(JIXCdrStream *stream, const char *text)
{
    return JIXCdrStream_serializeString(stream, text, kUnbounded) != 0;
}

bool putOctets(JIXCdrStream *stream, const DDS_OctetSeq *octets)
{
    auto *seq = const_cast<DDS_OctetSeq *>(octets);
    const DDS_Long n = DDS_OctetSeq_get_length(seq);
    if (!putCount(stream, n)) return false;
    if (JIXCdrStream_getRemainder(stream) < n) return false;
    for (DDS_Long i = 0; i < n; ++i) stream->position[i] = static_cast<char>(DDS_OctetSeq_get(seq, i));
    stream->position += n;
    return true;
}

/* Writes a list: its count, then each element (through the element
 * addresses of a discontiguous loan too). */
template <typename Seq, typename T, typename Put>
bool putList(JIXCdrStream *stream, const Seq *list, DDS_Long (*length)(Seq *),
             T *(*reference)(Seq *, DDS_Long), Put put)
{
    Seq *seq = const_cast<Seq *>(list);
    const DDS_Long n = length(seq);
    if (static_cast<DDS_UnsignedLong>(n) > DDS_DATA_HOLDER_LIST_MAXIMUM) return false;
    if (!putCount(stream, n)) return false;
    for (DDS_Long i = 0; i < n; ++i) {
        if (!put(stream, reference(seq, i))) return false;
    }
    return true;
}

/* ------------------------------------------------------------------------
 * Reading */

/* Reads a count and refuses one the octets left cannot hold. */
bool getCount(JIXCdrStream *stream, DDS_Long *count)
{
    uint32_t value = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &value)) return false;
    const int32_t left = JIXCdrStream_getRemainder(stream);
    if (left < 0 || value > static_cast<uint32_t>(left) / 4) return false;
    *count = static_cast<DDS_Long>(value);
    return true;
}

bool getString(JIXCdrStream *stream, char **text)
{
    return JIXCdrStream_deserializeStringEx(stream, text, kUnbounded, 1) != 0;
}

bool getOctets(JIXCdrStream *stream, DDS_OctetSeq *octets)
{
    uint32_t value = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &value)) return false;
    const int32_t left = JIXCdrStream_getRemainder(stream);
    if (left < 0 || value > static_cast<uint32_t>(left)) return false;
    const DDS_Long n = static_cast<DDS_Long>(value);
    if (!DDS_OctetSeq_set_maximum(octets, n) || !DDS_OctetSeq_set_length(octets, n)) return false;
    if (n > 0) std::memcpy(DDS_OctetSeq_get_contiguous_buffer(octets), stream->position, value);
    stream->position += n;
    return true;
}

bool getProperty(JIXCdrStream *stream, DDS_Property_t *property)
{
    return getString(stream, &property->name) && getString(stream, &property->value);
}

bool getBinaryProperty(JIXCdrStream *stream, DDS_BinaryProperty_t *property)
{
    return getString(stream, &property->name) && getOctets(stream, &property->value);
}

/* Reads a list: its count (held to the octets left), the maximum set to it,
 * then each element in place. */
template <typename Seq, typename T, typename Get>
bool getList(JIXCdrStream *stream, Seq *list, DDS_Boolean (*setMaximum)(Seq *, DDS_Long),
             DDS_Boolean (*setLength)(Seq *, DDS_Long), T *(*reference)(Seq *, DDS_Long), Get get)
{
    DDS_Long n = 0;
    if (!getCount(stream, &n)) return false;
    if (!setMaximum(list, n) || !setLength(list, n)) return false;
    for (DDS_Long i = 0; i < n; ++i) {
        if (!get(stream, reference(list, i))) return false;
    }
    return true;
}

/* ------------------------------------------------------------------------
 * Sizes: the position after a field that starts at position. */

uint32_t afterCount(uint32_t position) { return ((position + 3u) & ~3u) + 4u; }

uint32_t afterString(uint32_t position, const char *text)
{
    return afterCount(position) + (text != nullptr ? static_cast<uint32_t>(std::strlen(text)) + 1u : 0u);
}

/* ------------------------------------------------------------------------
 * The element callbacks of the stream's sequence operations. */

int serializeHolder(void *endpointData, const void *sample, JIXCdrStream *stream,
                    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
                    void *endpointPluginQos)
{
    return DDS_DataHolderPlugin_serialize(endpointData, static_cast<const DDS_DataHolder *>(sample),
                                          stream, static_cast<DDS_Boolean>(serializeEncapsulation),
                                          encapsulationId, static_cast<DDS_Boolean>(serializeSample),
                                          endpointPluginQos);
}

int deserializeHolder(void *endpointData, void *sample, JIXCdrStream *stream,
                      int deserializeEncapsulation, int deserializeSample, void *)
{
    return DDS_DataHolderPlugin_deserialize_sample(
        nullptr, static_cast<DDS_DataHolder *>(sample), stream,
        static_cast<DDS_Boolean>(deserializeEncapsulation),
        static_cast<DDS_Boolean>(deserializeSample), endpointData);
}

uint32_t holderSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                    uint32_t currentAlignment, const void *sample)
{
    return DDS_DataHolderPlugin_get_serialized_sample_size(
        endpointData, static_cast<DDS_Boolean>(includeEncapsulation), encapsulationId,
        currentAlignment, static_cast<const DDS_DataHolder *>(sample));
}

}  // namespace

void DDSCdrStream_attachOctets(JIXCdrStream *stream, const char *buffer, DDS_UnsignedLong length)
{
    JIXCdrStream_init(stream);
    /* read only: the stream's buffer pointer is not const */
    JIXCdrStream_attachBuffer(stream, const_cast<char *>(buffer),
                              length > static_cast<DDS_UnsignedLong>(INT32_MAX)
                                  ? INT32_MAX
                                  : static_cast<int>(length));
}

extern "C" {

DDS_Boolean DDS_DataHolderPlugin_serialize(void *, const DDS_DataHolder *sample,
                                           JIXCdrStream *stream,
                                           DDS_Boolean serialize_encapsulation, DDS_UnsignedShort,
                                           DDS_Boolean serialize_sample, void *)
{
    if (serialize_encapsulation) return DDS_BOOLEAN_FALSE; /* the body only */
    if (!serialize_sample) return DDS_BOOLEAN_TRUE;
    const bool written =
        putString(stream, sample->class_id) &&
        putList(stream, &sample->properties, DDS_PropertySeq_get_length,
                DDS_PropertySeq_get_reference,
                [](JIXCdrStream *s, const DDS_Property_t *p) {
                    return putString(s, p->name) && putString(s, p->value);
                }) &&
        putList(stream, &sample->binary_properties, DDS_BinaryPropertySeq_get_length,
                DDS_BinaryPropertySeq_get_reference,
                [](JIXCdrStream *s, const DDS_BinaryProperty_t *p) {
                    return putString(s, p->name) && putOctets(s, &p->value);
                });
    return written ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_DataHolderPlugin_deserialize_sample(void *, DDS_DataHolder *sample,
                                                    JIXCdrStream *stream,
                                                    DDS_Boolean deserialize_encapsulation,
                                                    DDS_Boolean deserialize_sample, void *)
{
    if (deserialize_encapsulation) return DDS_BOOLEAN_FALSE; /* the body only */
    if (!deserialize_sample) return DDS_BOOLEAN_TRUE;
    /* the members in place, emptied first */
    if (sample->class_id != nullptr) sample->class_id[0] = '\0';
    DDS_PropertySeq_set_length(&sample->properties, 0);
    DDS_BinaryPropertySeq_set_length(&sample->binary_properties, 0);
    for (int member = 0; member < 3; ++member) {
        const int32_t left = JIXCdrStream_getRemainder(stream);
        bool read;
        if (member == 0) {
            read = getString(stream, &sample->class_id);
        } else if (member == 1) {
            read = getList(stream, &sample->properties, DDS_PropertySeq_set_maximum,
                           DDS_PropertySeq_set_length, DDS_PropertySeq_get_reference,
                           getProperty);
        } else {
            read = getList(stream, &sample->binary_properties, DDS_BinaryPropertySeq_set_maximum,
                           DDS_BinaryPropertySeq_set_length, DDS_BinaryPropertySeq_get_reference,
                           getBinaryProperty);
        }
        if (read) continue;
        /* the rest of a buffer of at most 3 octets is padding: the members
         * not read stay empty */
        if (member == 1) DDS_PropertySeq_set_length(&sample->properties, 0);
        if (member >= 1) DDS_BinaryPropertySeq_set_length(&sample->binary_properties, 0);
        return left <= 3 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_UnsignedLong DDS_DataHolderPlugin_get_serialized_sample_size(void *, DDS_Boolean,
                                                                 DDS_UnsignedShort,
                                                                 DDS_UnsignedLong current_alignment,
                                                                 const DDS_DataHolder *sample)
{
    auto *properties = const_cast<DDS_PropertySeq *>(&sample->properties);
    auto *binary = const_cast<DDS_BinaryPropertySeq *>(&sample->binary_properties);
    uint32_t position = afterString(current_alignment, sample->class_id);
    position = afterCount(position);
    for (DDS_Long i = 0; i < DDS_PropertySeq_get_length(properties); ++i) {
        const DDS_Property_t *p = DDS_PropertySeq_get_reference(properties, i);
        position = afterString(afterString(position, p->name), p->value);
    }
    position = afterCount(position);
    for (DDS_Long i = 0; i < DDS_BinaryPropertySeq_get_length(binary); ++i) {
        DDS_BinaryProperty_t *p = DDS_BinaryPropertySeq_get_reference(binary, i);
        position = afterCount(afterString(position, p->name)) +
                   static_cast<uint32_t>(DDS_OctetSeq_get_length(&p->value));
    }
    return position - current_alignment;
}

DDS_Boolean DDS_DataHolderSeq_serialize_to_cdr_buffer(char *buffer, DDS_UnsignedLong *length,
                                                      const DDS_DataHolderSeq *self)
{
    if (length == nullptr) return DDS_BOOLEAN_FALSE;
    auto *seq = const_cast<DDS_DataHolderSeq *>(self);
    const DDS_Long n = DDS_DataHolderSeq_get_length(seq);
    if (self == nullptr || DDS_DataHolderSeq_get_discontiguous_bufferI(seq) != nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_DataHolder *elements = DDS_DataHolderSeq_get_contiguous_bufferI(seq);
    if (buffer == nullptr) {
        *length = JIXCdrStream_getNonPrimitiveSequenceSerializedSize(
            0, static_cast<uint32_t>(n), sizeof(DDS_DataHolder), holderSize, 0,
            JIX_CDR_ENCAPSULATION_ID_CDR_LE, elements, nullptr);
        return DDS_BOOLEAN_TRUE;
    }
    JIXCdrStream stream;
    DDSCdrStream_attachOctets(&stream, buffer, *length);
    const int written = JIXCdrStream_serializeNonPrimitiveSequence(
        &stream, elements, static_cast<uint32_t>(n), DDS_DATA_HOLDER_LIST_MAXIMUM,
        sizeof(DDS_DataHolder), serializeHolder, 0, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1, nullptr,
        nullptr);
    *length = static_cast<DDS_UnsignedLong>(JIXCdrStream_getCurrentPositionOffset(&stream));
    return written ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_DataHolderSeq_deserialize_from_cdr_buffer(DDS_DataHolderSeq *self,
                                                          const char *buffer,
                                                          DDS_UnsignedLong length)
{
    const DDS_Long maximum = DDS_DataHolderSeq_get_maximum(self);
    if (self == nullptr || self->discontiguous_buffer != nullptr) return DDS_BOOLEAN_FALSE;
    if (buffer == nullptr || length < 4) return DDS_BOOLEAN_FALSE;
    uint32_t count = 0;
    std::memcpy(&count, buffer, 4); /* little-endian, as the host */
    if (count > (length - 4) / 4) return DDS_BOOLEAN_FALSE; /* cannot be in the buffer */
    JIXCdrStream stream;
    DDSCdrStream_attachOctets(&stream, buffer, length);
    uint32_t read = 0;
    if (!JIXCdrStream_deserializeNonPrimitiveSequence(
            &stream, self->contiguous_buffer, &read, static_cast<uint32_t>(maximum),
            sizeof(DDS_DataHolder), deserializeHolder, 0, 1, nullptr, nullptr)) {
        /* grow once to the count and read once more */
        if (!DDS_DataHolderSeq_set_maximum(self, static_cast<DDS_Long>(count))) {
            return DDS_BOOLEAN_FALSE;
        }
        DDSCdrStream_attachOctets(&stream, buffer, length);
        if (!JIXCdrStream_deserializeNonPrimitiveSequence(
                &stream, self->contiguous_buffer, &read, count, sizeof(DDS_DataHolder),
                deserializeHolder, 0, 1, nullptr, nullptr)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_DataHolderSeq_set_length(self, static_cast<DDS_Long>(count));
}

}  // extern "C"
