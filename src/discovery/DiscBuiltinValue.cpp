/* The variable-length value codecs of octet data, partitions, transport
 * infos and entity names: each received value goes into one buffer of the
 * pool the announcement plug-in made for it, and what does not fit is
 * refused (transport infos: truncated). */
#include "discovery/DiscBuiltin.h"

#include "discovery/DiscBuiltinImpl.h"
#include "discovery/DiscLog.h"

#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrint.h"
#include "platform/Log.h"

#include <cstring>

void *DISCBuiltin_takeValueBuffer(REDAFastBufferPool *pool, const char *context)
{
    if (pool == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &DISC_LOG_UNMATCHED_MAX_LENGTH_d, 0);
        return nullptr;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, context, &DISC_LOG_OUT_OF_BUFFERS);
    }
    return buffer;
}

namespace {

/* Returns: the sign-preserving comparison of two octet runs: the length
 * difference, else 0 or 1 / -1 at the first differing octet. */
int compareOctets(const void *left, uint32_t leftLength, const void *right,
                  uint32_t rightLength)
{
    if (leftLength != rightLength) {
        return static_cast<int>(static_cast<int64_t>(leftLength) - rightLength);
    }
    if (leftLength == 0) return 0;
    const int d = std::memcmp(left, right, leftLength);
    return (d > 0) - (d < 0);
}

/* ------------------------------------------------------------------------
 * Octet data */

int writeOctets(const PRESSequenceOctet *value, JIXCdrStream *stream)
{
    return JIXCdrStream_serializePrimitiveSequence(stream, value->octets, value->length,
                                                   value->maximum, JIX_CDR_PRIMITIVE_OCTET);
}

int readOctets(REDAFastBufferPool *pool, PRESSequenceOctet *value, JIXCdrStream *stream,
               const char *context)
{
    value->octets = static_cast<uint8_t *>(DISCBuiltin_takeValueBuffer(pool, context));
    if (value->octets == nullptr) return 0;
    value->maximum = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
    value->length = 0;
    uint32_t length = 0;
    if (!JIXCdrStream_deserializeOctetSequenceI(stream, value->octets, &length, value->maximum)) {
        if (length > value->maximum) {
            DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &DISC_LOG_UNMATCHED_MAX_LENGTH_d,
                            static_cast<int>(value->maximum));
        }
        return 0;
    }
    value->length = length;
    return 1;
}

void printOctets(const PRESSequenceOctet *value, const char *name, int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printUnsignedLong(&value->length, "length", indent + 1);
    JIXCdrType_printUnsignedLong(&value->maximum, "maximum", indent + 1);
    JIXCdrType_printArray(value->octets, static_cast<int>(value->length), 1,
                          JIXCdrType_printOctet, "buffer", indent + 1);
}

unsigned octetsMaxSize(unsigned a, uint32_t largestLength)
{
    return DISCBuiltin_pad4(a) + 4 + largestLength;
}

}  // namespace

int DISCBuiltin_serializeUserDataQosPolicy(void *, const PRESSequenceOctet *value,
                                           JIXCdrStream *stream)
{
    return writeOctets(value, stream);
}

int DISCBuiltin_serializeGroupDataQosPolicy(void *, const PRESSequenceOctet *value,
                                            JIXCdrStream *stream)
{
    return writeOctets(value, stream);
}

int DISCBuiltin_serializeTopicDataQosPolicy(void *, const PRESSequenceOctet *value,
                                            JIXCdrStream *stream)
{
    return writeOctets(value, stream);
}

int DISCBuiltin_deserializeUserDataQosPolicy(REDAFastBufferPool *pool, PRESSequenceOctet *value,
                                             JIXCdrStream *stream, int, int)
{
    return readOctets(pool, value, stream, "DISCBuiltin_deserializeUserDataQosPolicy");
}

int DISCBuiltin_deserializeGroupDataQosPolicy(REDAFastBufferPool *pool,
                                              PRESSequenceOctet *value, JIXCdrStream *stream,
                                              int, int)
{
    return readOctets(pool, value, stream, "DISCBuiltin_deserializeGroupDataQosPolicy");
}

int DISCBuiltin_deserializeTopicDataQosPolicy(REDAFastBufferPool *pool,
                                              PRESSequenceOctet *value, JIXCdrStream *stream,
                                              int, int)
{
    return readOctets(pool, value, stream, "DISCBuiltin_deserializeTopicDataQosPolicy");
}

unsigned DISCBuiltin_getUserDataQosPolicyMaxSizeSerialized(unsigned a, uint32_t largestLength)
{
    return octetsMaxSize(a, largestLength);
}

unsigned DISCBuiltin_getGroupDataQosPolicyMaxSizeSerialized(unsigned a, uint32_t largestLength)
{
    return octetsMaxSize(a, largestLength);
}

unsigned DISCBuiltin_getTopicDataQosPolicyMaxSizeSerialized(unsigned a, uint32_t largestLength)
{
    return octetsMaxSize(a, largestLength);
}

int DISCBuiltin_compareUserDataQosPolicy(const PRESSequenceOctet *left,
                                         const PRESSequenceOctet *right)
{
    return compareOctets(left->octets, left->length, right->octets, right->length);
}

int DISCBuiltin_compareGroupDataQosPolicy(const PRESSequenceOctet *left,
                                          const PRESSequenceOctet *right)
{
    return compareOctets(left->octets, left->length, right->octets, right->length);
}

int DISCBuiltin_compareTopicDataQosPolicy(const PRESSequenceOctet *left,
                                          const PRESSequenceOctet *right)
{
    return compareOctets(left->octets, left->length, right->octets, right->length);
}

void DISCBuiltin_printUserDataQosPolicy(const PRESSequenceOctet *value, const char *name,
                                        int indent)
{
    printOctets(value, name, indent);
}

void DISCBuiltin_printGroupDataQosPolicy(const PRESSequenceOctet *value, const char *name,
                                         int indent)
{
    printOctets(value, name, indent);
}

void DISCBuiltin_printTopicDataQosPolicy(const PRESSequenceOctet *value, const char *name,
                                         int indent)
{
    printOctets(value, name, indent);
}

/* ------------------------------------------------------------------------
 * Partition */

int DISCBuiltin_serializePartitionQosPolicy(void *, const PRESPartitionQosPolicy *value,
                                            JIXCdrStream *stream)
{
    /* The count goes at the reserved word once the names are counted. */
    if (!JIXCdrStream_align(stream, 4) || !JIXCdrStream_checkSize(stream, 4)) return 0;
    char *const countAt = stream->position;
    stream->position += 4;
    uint32_t count = 0;
    if (value->buffer != nullptr) {
        const char *name = value->buffer;
        for (;;) {
            const char *comma = std::strchr(name, ',');
            const size_t length = comma != nullptr ? static_cast<size_t>(comma - name)
                                                   : std::strlen(name);
            if (static_cast<uint64_t>(name - value->buffer) + length > value->length) return 0;
            const uint32_t withNul = static_cast<uint32_t>(length) + 1;
            const uint8_t nul = 0;
            if (!JIXCdrStream_serializeUnsignedLong(stream, &withNul) ||
                !JIXCdrStream_serializePrimitiveArrayFast(stream, name,
                                                          static_cast<uint32_t>(length),
                                                          JIX_CDR_PRIMITIVE_CHAR) ||
                !JIXCdrStream_serializeOctet(stream, &nul)) {
                return 0;
            }
            ++count;
            if (comma == nullptr) break;
            name = comma + 1;
        }
    }
    char *const end = stream->position;
    stream->position = countAt;
    const int ok = JIXCdrStream_serializeUnsignedLong(stream, &count);
    stream->position = end;
    return ok;
}

int DISCBuiltin_deserializePartitionQosPolicy(REDAFastBufferPool *pool,
                                              PRESPartitionQosPolicy *value,
                                              JIXCdrStream *stream, int, int)
{
    value->buffer = static_cast<char *>(
        DISCBuiltin_takeValueBuffer(pool, "DISCBuiltin_deserializePartitionQosPolicy"));
    if (value->buffer == nullptr) return 0;
    value->maximum = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
    value->length = 0;
    value->buffer[0] = 0;
    uint32_t count = 0;
    if (!JIXCdrStream_deserializeUnsignedLongI(stream, &count)) return 0;
    /* 64 bits: a length near 2^32 cannot wrap past the capacity test. */
    uint64_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!JIXCdrStream_deserializeUnsignedLongI(stream, &length)) return 0;
        /* A name without its NUL has no octet to turn into a comma. */
        if (length == 0) return 0;
        if (used + length > value->maximum) return 0;
        if (!JIXCdrStream_checkSize(stream, length)) return 0;
        /* The zero ends the name and only the zero: a last octet of another
         * value would be lost under the comma, and an earlier zero would end
         * the joined text there, hiding the names after it. */
        if (std::memchr(stream->position, 0, length) != stream->position + (length - 1)) {
            return 0;
        }
        char *name = value->buffer + used;
        jix_cdr_detail::copyOctets(name, stream->position, length);
        stream->position += length;
        name[length - 1] = ',';
        used += length;
    }
    if (used != 0) value->buffer[used - 1] = 0;
    value->length = used != 0 ? static_cast<uint32_t>(used - 1) : 0;
    return 1;
}

unsigned DISCBuiltin_getPartitionQosPolicyMaxSizeSerialized(unsigned a, uint32_t largestCount,
                                                            uint32_t largestTotalCharacters)
{
    return DISCBuiltin_pad4(a) + 4 + 7 * largestCount + largestTotalCharacters;
}

int DISCBuiltin_comparePartitionQosPolicy(const PRESPartitionQosPolicy *left,
                                          const PRESPartitionQosPolicy *right)
{
    return compareOctets(left->buffer, left->length, right->buffer, right->length);
}

void DISCBuiltin_printPartitionQosPolicy(const PRESPartitionQosPolicy *value, const char *name,
                                         int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printUnsignedLong(&value->length, "length", indent + 1);
    JIXCdrType_printUnsignedLong(&value->maximum, "maximum", indent + 1);
    JIXCdrType_printString(value->buffer != nullptr ? value->buffer : "", "string", indent + 1);
}

/* ------------------------------------------------------------------------
 * Transport info */

int DISCBuiltin_serializeTransportInfo(void *, const void *element, JIXCdrStream *stream, int,
                                       uint16_t, int, void *)
{
    const PRESTransportInfo *info = static_cast<const PRESTransportInfo *>(element);
    return JIXCdrStream_serializeLong(stream, &info->classId) &&
           JIXCdrStream_serializeLong(stream, &info->messageSizeMax);
}

int DISCBuiltin_deserializeTransportInfo(void *, void *element, JIXCdrStream *stream, int, int,
                                         void *)
{
    PRESTransportInfo *info = static_cast<PRESTransportInfo *>(element);
    return JIXCdrStream_deserializeLong(stream, &info->classId) &&
           JIXCdrStream_deserializeLong(stream, &info->messageSizeMax);
}

int DISCBuiltin_serializeTransportInfoSeq(void *endpointData, const PRESTransportInfoSeq *value,
                                          JIXCdrStream *stream)
{
    return JIXCdrStream_serializeNonPrimitiveSequence(
        stream, value->elements, value->length, value->maximum, sizeof(PRESTransportInfo),
        DISCBuiltin_serializeTransportInfo, 0, 0, 1, endpointData, nullptr);
}

int DISCBuiltin_deserializeTransportInfoSeq(void *endpointData, REDAFastBufferPool *pool,
                                            PRESTransportInfoSeq *value, JIXCdrStream *stream,
                                            int, int)
{
    static const char context[] = "DISCBuiltin_deserializeTransportInfoSeq";
    void *buffer = pool != nullptr ? REDAFastBufferPool_getBuffer(pool) : nullptr;
    if (buffer == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, context, &JIX_LOG_ANY_FAILURE_s,
                        "transport info pool resources exhausted");
        return 0;
    }
    value->elements = static_cast<PRESTransportInfo *>(buffer);
    value->maximum = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool)) /
                     sizeof(PRESTransportInfo);
    value->length = 0;
    uint32_t count = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &count)) return 0;
    if (count > value->maximum) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, context,
                        &DISC_LOG_BUILTIN_TRANSPORT_INFO_LIST_NOT_RECEIVED);
        count = value->maximum;
    }
    if (!JIXCdrStream_deserializeNonPrimitiveArray(stream, value->elements, count,
                                                   sizeof(PRESTransportInfo),
                                                   DISCBuiltin_deserializeTransportInfo, 0, 1,
                                                   endpointData, nullptr)) {
        return 0;
    }
    value->length = count;
    return 1;
}

unsigned DISCBuiltin_getTransportInfoSeqMaxSizeSerialized(unsigned a, uint32_t largestCount)
{
    return DISCBuiltin_pad4(a) + 4 + 8 * largestCount;
}

uint32_t DISCBuiltin_getTransportInfoSerializedSize(void *, int includeEncapsulation,
                                                    uint16_t encapsulationId,
                                                    uint32_t currentAlignment,
                                                    const void *element)
{
    if (element == nullptr) return 0;
    if (!includeEncapsulation) return DISCBuiltin_pad4(currentAlignment) + 8;
    if (encapsulationId > JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE) return 1;
    return DISCBuiltin_pad2(currentAlignment) + 4 + 8;
}

int DISCBuiltin_compareTransportInfoSeq(const PRESTransportInfoSeq *left,
                                        const PRESTransportInfoSeq *right)
{
    if (left->length != right->length) {
        return static_cast<int>(static_cast<int64_t>(left->length) - right->length);
    }
    return compareOctets(left->elements, left->length * sizeof(PRESTransportInfo),
                         right->elements, right->length * sizeof(PRESTransportInfo));
}

void DISCBuiltin_printTransportInfoSeq(const PRESTransportInfoSeq *value, const char *name,
                                       int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printUnsignedLong(&value->length, "length", indent + 1);
    JIXCdrType_printUnsignedLong(&value->maximum, "maximum", indent + 1);
    for (uint32_t i = 0; i < value->length; ++i) {
        JIXCdrType_printLong(&value->elements[i].classId, "classid", indent + 1);
        JIXCdrType_printLong(&value->elements[i].messageSizeMax, "messageSizeMax", indent + 1);
    }
}

/* ------------------------------------------------------------------------
 * Entity name and role name */

namespace {

/* 255 characters and the NUL. */
constexpr uint32_t kEntityNameMax = 256;

int writeName(const char *text, JIXCdrStream *stream)
{
    if (text == nullptr) return 1;
    return JIXCdrStream_serializeString(stream, text, kEntityNameMax);
}

int readName(REDAFastBufferPool *pool, char **member, JIXCdrStream *stream,
             const char *context)
{
    *member = static_cast<char *>(DISCBuiltin_takeValueBuffer(pool, context));
    if (*member == nullptr) return 0;
    uint32_t room = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
    if (room > kEntityNameMax) room = kEntityNameMax;
    return DISCBuiltin_readStringInto(stream, *member, room);
}

}  // namespace

int DISCBuiltin_serializeEntityNameQosPolicyName(void *, const PRESEntityNameQosPolicy *value,
                                                 JIXCdrStream *stream)
{
    return writeName(value->name, stream);
}

int DISCBuiltin_serializeEntityNameQosPolicyRole(void *, const PRESEntityNameQosPolicy *value,
                                                 JIXCdrStream *stream)
{
    return writeName(value->roleName, stream);
}

int DISCBuiltin_deserializeEntityNameQosPolicyName(REDAFastBufferPool *pool,
                                                   PRESEntityNameQosPolicy *value,
                                                   JIXCdrStream *stream, int, int)
{
    return readName(pool, &value->name, stream, "DISCBuiltin_deserializeEntityNameQosPolicyName");
}

int DISCBuiltin_deserializeEntityNameQosPolicyRole(REDAFastBufferPool *pool,
                                                   PRESEntityNameQosPolicy *value,
                                                   JIXCdrStream *stream, int, int)
{
    return readName(pool, &value->roleName, stream,
                    "DISCBuiltin_deserializeEntityNameQosPolicyRole");
}

unsigned DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(unsigned a)
{
    unsigned size = DISCBuiltin_pad4(a) + 4 + 260;
    size += DISCBuiltin_pad4(a + size) + 4 + 260;
    return size;
}

void DISCBuiltin_printEntityNameQosPolicy(const PRESEntityNameQosPolicy *value,
                                          const char *name, int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printString(value->name, "name", indent + 1);
    JIXCdrType_printString(value->roleName, "roleName", indent + 1);
}
