/* The QoS policy codecs of discovery data and inline QoS, the original
 * writer info and the coherent-set number (PsServiceCodec.h). */
#include "presentation/PsServiceCodec.h"

#include "presentation/PresentationLog.h"

#include "cdr/CdrPrint.h"
#include "datastruct/String.h"
#include "platform/Log.h"
#include "rtps/RtpsWire.h"

#include <cstring>

namespace {

unsigned pad4(unsigned a) { return (4u - (a & 3u)) & 3u; }

unsigned wordSize(unsigned a) { return pad4(a) + 4; }

/* A kind word followed by an NTP time: the word ends 4-aligned, so the time
 * adds no padding of its own. */
unsigned wordAndTimeSize(unsigned a)
{
    const unsigned b = a + wordSize(a);
    return (b - a) + MIGRtps_getJixNtpTimeMaxSizeSerialized(b);
}

/* Writes one name: its length with the zero, the characters, the zero. */
int writeName(const char *name, int length, JIXCdrStream *stream)
{
    const uint32_t wireLength = static_cast<uint32_t>(length) + 1;
    if (!JIXCdrStream_serializeUnsignedLong(stream, &wireLength)) return 0;
    if (!JIXCdrStream_checkSize(stream, wireLength)) return 0;
    if (length > 0) std::memcpy(stream->position, name, static_cast<size_t>(length));
    stream->position[length] = '\0';
    stream->position += wireLength;
    return 1;
}

/* Prints a policy made of one kind word. */
int printKind(const void *policy, const char *name, int indent)
{
    if (JIXCdrType_printPreamble(policy, name, indent) == nullptr) return 0;
    return JIXCdrType_printUnsignedLong(policy, "kind", indent + 1);
}

/* Prints a policy made of one NTP time under member. */
int printTime(const JIXNtpTime *time, const char *member, const char *name, int indent)
{
    if (JIXCdrType_printPreamble(time, name, indent) == nullptr) return 0;
    return JIXCdrType_printNtpTime(time, member, indent + 1);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Sizes */

unsigned PRESPsService_getDurabilityQosPolicyMaxSizeSerialized(unsigned a) { return wordSize(a); }

unsigned PRESPsService_getOwnershipQosPolicyMaxSizeSerialized(unsigned a) { return wordSize(a); }

unsigned PRESPsService_getDestinationOrderQosPolicyMaxSizeSerialized(unsigned a)
{
    return wordSize(a);
}

unsigned PRESPsService_getLifespanQosPolicyMaxSizeSerialized(unsigned a)
{
    return MIGRtps_getJixNtpTimeMaxSizeSerialized(a);
}

unsigned PRESPsService_getLatencyBudgetQosPolicyMaxSizeSerialized(unsigned a)
{
    return MIGRtps_getJixNtpTimeMaxSizeSerialized(a);
}

unsigned PRESPsService_getDeadlineQosPolicyMaxSizeSerialized(unsigned a)
{
    return MIGRtps_getJixNtpTimeMaxSizeSerialized(a);
}

unsigned PRESPsService_getLivelinessQosPolicyMaxSizeSerialized(unsigned a)
{
    return wordAndTimeSize(a);
}

unsigned PRESPsService_getReliabilityQosPolicyMaxSizeSerialized(unsigned a)
{
    return wordAndTimeSize(a);
}

unsigned PRESPsService_getPresentationQosPolicyMaxSizeSerialized(unsigned a)
{
    const unsigned b = a + wordSize(a);
    const unsigned c = b + MIGRtps_getJixBoolMaxSizeSerialized();
    return (c - a) + MIGRtps_getJixBoolMaxSizeSerialized();
}

unsigned PRESPsService_getPartitionQosPolicyMaxSizeSerialized(unsigned a,
                                                              unsigned maxPartitionCount,
                                                              unsigned maxCumulativeCharacters)
{
    /* Per name: at most 3 octets of padding and the length word. */
    return wordSize(a) + 7 * maxPartitionCount + maxCumulativeCharacters;
}

/* ------------------------------------------------------------------------
 * Kinds */

int PRESPsService_serializeDurabilityQosPolicy(void *, const PRESDurabilityQosPolicy *policy,
                                               JIXCdrStream *stream)
{
    return JIXCdrStream_serializeLong(stream, &policy->kind);
}

int PRESPsService_deserializeDurabilityQosPolicy(void *, PRESDurabilityQosPolicy *policy,
                                                 JIXCdrStream *stream)
{
    return JIXCdrStream_deserializeLong(stream, &policy->kind);
}

int PRESPsService_serializeOwnershipQosPolicy(void *, const PRESOwnershipQosPolicy *policy,
                                              JIXCdrStream *stream)
{
    return JIXCdrStream_serializeLong(stream, &policy->kind);
}

int PRESPsService_deserializeOwnershipQosPolicy(void *, PRESOwnershipQosPolicy *policy,
                                                JIXCdrStream *stream)
{
    return JIXCdrStream_deserializeLong(stream, &policy->kind);
}

int PRESPsService_serializeDestinationOrderQosPolicy(void *,
                                                     const PRESDestinationOrderQosPolicy *policy,
                                                     JIXCdrStream *stream)
{
    return JIXCdrStream_serializeLong(stream, &policy->kind);
}

int PRESPsService_deserializeDestinationOrderQosPolicy(void *,
                                                       PRESDestinationOrderQosPolicy *policy,
                                                       JIXCdrStream *stream)
{
    return JIXCdrStream_deserializeLong(stream, &policy->kind);
}

/* ------------------------------------------------------------------------
 * Durations */

int PRESPsService_serializeLifespanQosPolicy(void *, const JIXNtpTime *duration,
                                             JIXCdrStream *stream)
{
    return MIGRtps_serializeJixNtpTime(nullptr, duration, stream);
}

int PRESPsService_deserializeLifespanQosPolicy(void *, JIXNtpTime *duration, JIXCdrStream *stream)
{
    return MIGRtps_deserializeJixNtpTime(nullptr, duration, stream);
}

int PRESPsService_serializeLatencyBudgetQosPolicy(void *, const JIXNtpTime *duration,
                                                  JIXCdrStream *stream)
{
    return MIGRtps_serializeJixNtpTime(nullptr, duration, stream);
}

int PRESPsService_deserializeLatencyBudgetQosPolicy(void *, JIXNtpTime *duration,
                                                    JIXCdrStream *stream)
{
    return MIGRtps_deserializeJixNtpTime(nullptr, duration, stream);
}

int PRESPsService_serializeDeadlineQosPolicy(void *, const JIXNtpTime *period, JIXCdrStream *stream)
{
    return MIGRtps_serializeJixNtpTime(nullptr, period, stream);
}

int PRESPsService_deserializeDeadlineQosPolicy(void *, JIXNtpTime *period, JIXCdrStream *stream)
{
    return MIGRtps_deserializeJixNtpTime(nullptr, period, stream);
}

/* ------------------------------------------------------------------------
 * Kind and duration; presentation */

int PRESPsService_serializeLivelinessQosPolicy(void *, const PRESLivelinessQosPolicy *policy,
                                               JIXCdrStream *stream)
{
    return JIXCdrStream_serializeLong(stream, &policy->kind) &&
           MIGRtps_serializeJixNtpTime(nullptr, &policy->leaseDuration, stream);
}

int PRESPsService_deserializeLivelinessQosPolicy(void *, PRESLivelinessQosPolicy *policy,
                                                 JIXCdrStream *stream)
{
    return JIXCdrStream_deserializeLong(stream, &policy->kind) &&
           MIGRtps_deserializeJixNtpTime(nullptr, &policy->leaseDuration, stream);
}

int PRESPsService_serializeReliabilityQosPolicy(void *, const PRESReliabilityQosPolicy *policy,
                                                JIXCdrStream *stream)
{
    return JIXCdrStream_serializeLong(stream, &policy->kind) &&
           MIGRtps_serializeJixNtpTime(nullptr, &policy->maxBlockingTime, stream);
}

int PRESPsService_deserializeReliabilityQosPolicy(void *, PRESReliabilityQosPolicy *policy,
                                                  JIXCdrStream *stream)
{
    return JIXCdrStream_deserializeLong(stream, &policy->kind) &&
           MIGRtps_deserializeJixNtpTime(nullptr, &policy->maxBlockingTime, stream);
}

int PRESPsService_serializePresentationQosPolicy(void *, const PRESPsPresentationQos *policy,
                                                 JIXCdrStream *stream)
{
    return JIXCdrStream_serializeLong(stream, &policy->accessScope) &&
           MIGRtps_serializeJixBool(nullptr, &policy->coherentAccess, stream) &&
           MIGRtps_serializeJixBool(nullptr, &policy->orderedAccess, stream);
}

int PRESPsService_deserializePresentationQosPolicy(void *, PRESPsPresentationQos *policy,
                                                   JIXCdrStream *stream)
{
    return JIXCdrStream_deserializeLong(stream, &policy->accessScope) &&
           MIGRtps_deserializeJixBool(nullptr, &policy->coherentAccess, stream) &&
           MIGRtps_deserializeJixBool(nullptr, &policy->orderedAccess, stream);
}

/* ------------------------------------------------------------------------
 * Partition */

int PRESPsService_serializePartitionQosPolicy(void *, const PRESPartitionQosPolicy *policy,
                                              JIXCdrStream *stream)
{
    const uint32_t one = 1;
    if (policy->buffer == nullptr) {
        /* No partition given: one empty name (as the empty list writes). */
        return JIXCdrStream_serializeUnsignedLong(stream, &one) && writeName("", 0, stream);
    }
    /* The count's place, found 4-aligned now so the back-patch lands on
     * the same octets. */
    if (!JIXCdrStream_align(stream, 4) || !JIXCdrStream_checkSize(stream, 4)) return 0;
    char *const countPosition = stream->position;
    stream->position += 4;
    const char *const end = policy->buffer + policy->length;
    const char *token = policy->buffer;
    uint32_t count = 0;
    while (token != nullptr) {
        int length = 0;
        const char *const next = REDAString_getToken(&length, token, ',');
        /* The token and its terminator (comma or zero) lie within the
         * length + 1 octets of the list. */
        if (length < 0 || token + length > end) return 0;
        if (!writeName(token, length, stream)) return 0;
        ++count;
        token = next;
    }
    char *const endPosition = stream->position;
    stream->position = countPosition;
    const int written = JIXCdrStream_serializeUnsignedLong(stream, &count);
    stream->position = endPosition;
    return written;
}

int PRESPsService_deserializePartitionQosPolicy(void *, PRESPartitionQosPolicy *policy,
                                                JIXCdrStream *stream, REDAFastBufferPool *pool)
{
    if (pool == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE, &JIX_LOG_ANY_FAILURE_s,
                    "pool length");
        return 0;
    }
    char *const buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    if (buffer == nullptr) {
        PRESLog_log(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, &JIX_LOG_ANY_FAILURE_s,
                    "out of buffers");
        return 0;
    }
    policy->buffer = buffer;
    policy->maximum = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
    policy->length = 0;
    uint32_t count = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &count)) return 0;
    if (count == 0) {
        /* An empty list, terminated when the buffer has room. */
        if (policy->maximum > 0) buffer[0] = '\0';
        return 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0;
        if (!JIXCdrStream_deserializeUnsignedLong(stream, &n)) return 0;
        /* n counts the zero: 0 is malformed, and the name must fit in what
         * the buffer has left (tested without forming length + n). */
        if (n == 0 || n > policy->maximum - policy->length) return 0;
        if (!JIXCdrStream_checkSize(stream, n)) return 0;
        /* The zero ends the name and only the zero: a name holding an
         * earlier one would leave length and text disagreeing. */
        if (std::memchr(stream->position, '\0', n) != stream->position + (n - 1)) return 0;
        std::memcpy(buffer + policy->length, stream->position, n);
        stream->position += n;
        policy->length += n;
        buffer[policy->length - 1] = ',';
    }
    /* The final comma becomes the terminator. */
    buffer[policy->length - 1] = '\0';
    policy->length -= 1;
    return 1;
}

int PRESPsService_comparePartitionQosPolicy(const PRESPartitionQosPolicy *left,
                                            const PRESPartitionQosPolicy *right)
{
    if (left->length != right->length) {
        return static_cast<int>(static_cast<int32_t>(left->length - right->length));
    }
    if (left->length == 0) return 0;
    const unsigned char *l = reinterpret_cast<const unsigned char *>(left->buffer);
    const unsigned char *r = reinterpret_cast<const unsigned char *>(right->buffer);
    for (uint32_t i = 0; i < left->length; ++i) {
        if (l[i] != r[i]) return static_cast<int>(l[i]) - static_cast<int>(r[i]);
    }
    return 0;
}

/* ------------------------------------------------------------------------
 * Original writer info and coherent set */

int PRESPsService_serializeOriginalWriterInfo(void *, const PRESOriginalWriterInfo *info,
                                              JIXCdrStream *stream)
{
    return MIGRtpsGuid_serialize(nullptr, &info->writerGuid, stream) &&
           MIGRtps_serializeSequenceNumber(nullptr, &info->sequenceNumber, stream);
}

int PRESPsService_deserializeOriginalWriterInfo(void *, PRESOriginalWriterInfo *info,
                                                JIXCdrStream *stream)
{
    return MIGRtpsGuid_deserialize(nullptr, &info->writerGuid, stream) &&
           MIGRtps_deserializeSequenceNumber(nullptr, &info->sequenceNumber, stream);
}

int PRESPsService_serializeCoherentSetQosPolicy(void *, const REDASequenceNumber *sequenceNumber,
                                                JIXCdrStream *stream)
{
    return MIGRtps_serializeSequenceNumber(nullptr, sequenceNumber, stream);
}

int PRESPsService_compareOriginalWriterInfo(const PRESOriginalWriterInfo *left,
                                            const PRESOriginalWriterInfo *right)
{
    const int guid = MIGRtpsGuid_compare(&left->writerGuid, &right->writerGuid);
    if (guid != 0) return guid < 0 ? -1 : 1;
    return REDASequenceNumber_compare(&left->sequenceNumber, &right->sequenceNumber);
}

/* ------------------------------------------------------------------------
 * Prints */

int PRESPsService_printDurabilityQosPolicy(const PRESDurabilityQosPolicy *policy, const char *name,
                                           int indent)
{
    return printKind(policy, name, indent);
}

int PRESPsService_printOwnershipQosPolicy(const PRESOwnershipQosPolicy *policy, const char *name,
                                          int indent)
{
    return printKind(policy, name, indent);
}

int PRESPsService_printDestinationOrderQosPolicy(const PRESDestinationOrderQosPolicy *policy,
                                                 const char *name, int indent)
{
    return printKind(policy, name, indent);
}

int PRESPsService_printLifespanQosPolicy(const JIXNtpTime *duration, const char *name, int indent)
{
    return printTime(duration, "duration", name, indent);
}

int PRESPsService_printLatencyBudgetQosPolicy(const JIXNtpTime *duration, const char *name,
                                              int indent)
{
    return printTime(duration, "duration", name, indent);
}

int PRESPsService_printDeadlineQosPolicy(const JIXNtpTime *period, const char *name, int indent)
{
    return printTime(period, "deadlinePeriod", name, indent);
}

int PRESPsService_printLivelinessQosPolicy(const PRESLivelinessQosPolicy *policy, const char *name,
                                           int indent)
{
    if (JIXCdrType_printPreamble(policy, name, indent) == nullptr) return 0;
    JIXCdrType_printUnsignedLong(&policy->kind, "kind", indent + 1);
    return JIXCdrType_printNtpTime(&policy->leaseDuration, "leaseDuration", indent + 1);
}

int PRESPsService_printReliabilityQosPolicy(const PRESReliabilityQosPolicy *policy,
                                            const char *name, int indent)
{
    if (JIXCdrType_printPreamble(policy, name, indent) == nullptr) return 0;
    JIXCdrType_printEnum(&policy->kind, "kind", indent + 1);
    return JIXCdrType_printNtpTime(&policy->maxBlockingTime, "maxBlockingTime", indent + 1);
}

int PRESPsService_printPresentationQosPolicy(const PRESPsPresentationQos *policy, const char *name,
                                             int indent)
{
    if (JIXCdrType_printPreamble(policy, name, indent) == nullptr) return 0;
    JIXCdrType_printUnsignedLong(&policy->accessScope, "accessScope", indent + 1);
    JIXCdrType_printBoolean(&policy->coherentAccess, "coherentAccess", indent + 1);
    return JIXCdrType_printBoolean(&policy->orderedAccess, "orderedAccess", indent + 1);
}

int PRESPsService_printPartitionQosPolicy(const PRESPartitionQosPolicy *policy, const char *name,
                                          int indent)
{
    if (JIXCdrType_printPreamble(policy, name, indent) == nullptr) return 0;
    JIXCdrType_printUnsignedLong(&policy->length, "length", indent + 1);
    JIXCdrType_printUnsignedLong(&policy->maximum, "maximum", indent + 1);
    return JIXCdrType_printString(policy->buffer, "string", indent + 1);
}
