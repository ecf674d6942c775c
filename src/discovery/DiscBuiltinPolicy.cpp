/* The fixed-size policy codecs: values whose size does not depend on their
 * content. Pure functions over the stream; nothing is logged here (the
 * announcement plug-in that called reports the parameter). */
#include "discovery/DiscBuiltin.h"

#include "discovery/DiscBuiltinImpl.h"

#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrint.h"
#include "platform/Log.h"

namespace {

// Word members of the policies go through here and readWord, so both directions share one
// encoding. The word is passed by address, which is why a caller with a computed value needs a
// local variable to hold it.
int writeWord(JIXCdrStream *stream, const int32_t *word)
{
    return JIXCdrStream_serializeLong(stream, word);
}

int readWord(JIXCdrStream *stream, int32_t *word)
{
    return JIXCdrStream_deserializeLong(stream, word);
}

// The time codec takes an endpoint data argument first, which is passed as null here; its reader,
// used in readTime, takes the stream first instead. These two wrappers keep that difference in
// argument order out of the policy codecs.
int writeTime(const JIXNtpTime *time, JIXCdrStream *stream)
{
    return MIGRtps_serializeJixNtpTime(nullptr, time, stream);
}

int readTime(JIXNtpTime *time, JIXCdrStream *stream)
{
    return MIGRtps_deserializeJixNtpTimeI(stream, time);
}

/* A kind word followed by a time: liveliness and reliability. */
int writeKindAndTime(const int32_t *kind, const JIXNtpTime *time, JIXCdrStream *stream)
{
    // The order is the wire order: the kind, then the time. readKindAndTime must list its words in
    // the same order. A kind that cannot be written stops the call before the time is tried.
    return writeWord(stream, kind) && writeTime(time, stream);
}

int readKindAndTime(int32_t *kind, JIXNtpTime *time, JIXCdrStream *stream)
{
    // The three destinations are listed in wire order, so one call can fill the kind and both
    // halves of the time. Swapping entries would still read without an error but would put the
    // words in the wrong members.
    void *const words[3] = {kind, &time->sec, &time->frac};
    // The single read of three words is tried first; when it returns 0 the words are read one at a
    // time. The second path starts wherever the stream then stands, so it relies on a refused
    // first path not having moved the position.
    return MIGRtps_readAlignedWordsI(stream, words, 3) ||
           (readWord(stream, kind) && readTime(time, stream));
}

// The maximum sizes count the padding in front of the value, so they depend on the alignment a at
// which it starts. At a = 5 the result is 3 + 4 = 7, at a = 8 it is 4.
unsigned wordMaxSize(unsigned a) { return DISCBuiltin_pad4(a) + 4; }

unsigned timeMaxSize(unsigned a) { return MIGRtps_getJixNtpTimeMaxSizeSerialized(a); }

/* Left minus right in 32 bits, wrapping: announced words take any value. */
int differenceOf(int32_t left, int32_t right)
{
    // The subtraction is done unsigned because overflow of signed integers is undefined in C++.
    // The result is 0 exactly when the words are equal. Its sign gives their order only while the
    // true difference fits in 32 bits: INT32_MIN against 1 gives 2147483647.
    return static_cast<int32_t>(static_cast<uint32_t>(left) - static_cast<uint32_t>(right));
}

}  // namespace

/* ------------------------------------------------------------------------
 * Durability and direct communication */

int DISCBuiltin_serializeDurabilityQosPolicy(void *, const PRESDurabilityQosPolicy *value,
                                             JIXCdrStream *stream)
{
    // Only the kind is written. The directCommunication member of the same record has its own
    // codec below and travels as a separate value.
    return writeWord(stream, &value->kind);
}

int DISCBuiltin_deserializeDurabilityQosPolicy(void *, PRESDurabilityQosPolicy *value,
                                               JIXCdrStream *stream, int, int)
{
    // Leaves directCommunication as it was, so this reader and the one for direct communication
    // can fill the same record in either order.
    return readWord(stream, &value->kind);
}

unsigned DISCBuiltin_getDurabilityQosPolicyMaxSizeSerialized(unsigned a)
{
    return wordMaxSize(a);
}

int DISCBuiltin_serializeDirectCommunication(void *, const PRESDurabilityQosPolicy *value,
                                             JIXCdrStream *stream)
{
    // The test against 0 comes before the narrowing to an octet: a word of 256 is sent as 1, where
    // a plain cast would send 0.
    const uint8_t octet = value->directCommunication != 0 ? 1 : 0;
    return JIXCdrStream_serializeOctet(stream, &octet);
}

int DISCBuiltin_deserializeDirectCommunication(void *, PRESDurabilityQosPolicy *value,
                                               JIXCdrStream *stream, int, int)
{
    // The octet is read into a local first, so a failed read leaves the record unchanged. On
    // success a non-zero octet, 7 for instance, is stored as 1.
    uint8_t octet = 0;
    if (!JIXCdrStream_deserializeOctet(stream, &octet)) return 0;
    value->directCommunication = octet != 0 ? 1 : 0;
    return 1;
}

// A single octet needs no alignment, so the starting alignment is ignored.
unsigned DISCBuiltin_getDirectCommunicationMaxSizeSerialized(unsigned) { return 1; }

/* ------------------------------------------------------------------------
 * Durability service, with the history and resource limits inside it */

namespace {

int writeHistory(const PRESHistoryQosPolicy *history, JIXCdrStream *stream)
{
    // Kind before depth is the wire order shared with readHistory; change both together.
    return writeWord(stream, &history->kind) && writeWord(stream, &history->depth);
}

int readHistory(PRESHistoryQosPolicy *history, JIXCdrStream *stream)
{
    return readWord(stream, &history->kind) && readWord(stream, &history->depth);
}

int writeResourceLimits(const PRESResourceLimitsQosPolicy *limits, JIXCdrStream *stream)
{
    return writeWord(stream, &limits->maxSamples) &&
           writeWord(stream, &limits->maxInstances) &&
           writeWord(stream, &limits->maxSamplesPerInstance);
}

int readResourceLimits(PRESResourceLimitsQosPolicy *limits, JIXCdrStream *stream)
{
    // The members are stored as they are read. If the stream ends after the first word, maxSamples
    // already holds the new value while the other two keep their old ones, so a caller must not
    // use the record after a 0. The values themselves are not checked for range.
    return readWord(stream, &limits->maxSamples) &&
           readWord(stream, &limits->maxInstances) &&
           readWord(stream, &limits->maxSamplesPerInstance);
}

}  // namespace

unsigned DISCBuiltin_getHistoryQosPolicyMaxSizeSerialized(unsigned a)
{
    // Two words, the kind and the depth. Padding is counted once, since the second word starts
    // aligned after the first.
    return DISCBuiltin_pad4(a) + 8;
}

unsigned DISCBuiltin_getResourceLimitsQosPolicyMaxSizeSerialized(unsigned a)
{
    // Three words with padding only before the first, for the same reason as in the history size.
    return DISCBuiltin_pad4(a) + 12;
}

int DISCBuiltin_serializeDurabilityServiceQosPolicy(
    void *, const PRESDurabilityServiceQosPolicy *value, JIXCdrStream *stream)
{
    // The cleanup delay, the history and the limits follow each other without a header or a length
    // between them, so the reader can find each part only by keeping this exact order.
    return writeTime(&value->serviceCleanupDelay, stream) &&
           writeHistory(&value->history, stream) &&
           writeResourceLimits(&value->resourceLimits, stream);
}

int DISCBuiltin_deserializeDurabilityServiceQosPolicy(
    void *, PRESDurabilityServiceQosPolicy *value, JIXCdrStream *stream, int, int)
{
    return readTime(&value->serviceCleanupDelay, stream) &&
           readHistory(&value->history, stream) &&
           readResourceLimits(&value->resourceLimits, stream);
}

unsigned DISCBuiltin_getDurabilityServiceQosPolicyMaxSizeSerialized(unsigned a)
{
    // Each part is measured at the alignment where the previous one ended, hence a + size rather
    // than a. From a = 0 the time takes 8, the history adds 8 at 8 and the limits add 12 at 16,
    // for 28 in all.
    unsigned size = timeMaxSize(a);
    size += DISCBuiltin_getHistoryQosPolicyMaxSizeSerialized(a + size);
    size += DISCBuiltin_getResourceLimitsQosPolicyMaxSizeSerialized(a + size);
    return size;
}

/* ------------------------------------------------------------------------
 * Ownership, destination order, presentation, presentation-ex, service */

int DISCBuiltin_serializeOwnershipQosPolicy(void *, const PRESOwnershipQosPolicy *value,
                                            JIXCdrStream *stream)
{
    return writeWord(stream, &value->kind);
}

int DISCBuiltin_deserializeOwnershipQosPolicy(void *, PRESOwnershipQosPolicy *value,
                                              JIXCdrStream *stream, int, int)
{
    return readWord(stream, &value->kind);
}

unsigned DISCBuiltin_getOwnershipQosPolicyMaxSizeSerialized(unsigned a)
{
    return wordMaxSize(a);
}

int DISCBuiltin_serializeDestinationOrderQosPolicy(
    void *, const PRESDestinationOrderQosPolicy *value, JIXCdrStream *stream)
{
    return writeWord(stream, &value->kind);
}

int DISCBuiltin_deserializeDestinationOrderQosPolicy(
    void *, PRESDestinationOrderQosPolicy *value, JIXCdrStream *stream, int, int)
{
    return readWord(stream, &value->kind);
}

unsigned DISCBuiltin_getDestinationOrderQosPolicyMaxSizeSerialized(unsigned a)
{
    return wordMaxSize(a);
}

/* The highest access scope is not announced: peers that predate it take
 * the instance scope. */
constexpr int32_t kAccessScopeHighest = 3;
// Doubles as the replacement value for the highest scope, so changing it changes what peers are
// told.
constexpr int32_t kAccessScopeInstance = 0;

int DISCBuiltin_serializePresentationQosPolicy(void *,
                                               const PRESPresentationQosPolicy *value,
                                               JIXCdrStream *stream)
{
    // The replacement is made in a local copy; the record keeps its scope of 3 and only the
    // announcement says 0. Other values, including ones outside the known scopes, are sent
    // unchanged.
    const int32_t scope =
        value->accessScope == kAccessScopeHighest ? kAccessScopeInstance : value->accessScope;
    return writeWord(stream, &scope) &&
           MIGRtps_serializeJixBool(nullptr, &value->coherentAccess, stream) &&
           MIGRtps_serializeJixBool(nullptr, &value->orderedAccess, stream);
}

int DISCBuiltin_deserializePresentationQosPolicy(void *, PRESPresentationQosPolicy *value,
                                                 JIXCdrStream *stream, int, int)
{
    // The scope is stored as received: there is no mapping back, so a scope of 3 written by this
    // codec arrives as 0. A failure on either boolean leaves the scope already overwritten.
    return readWord(stream, &value->accessScope) &&
           MIGRtps_deserializeJixBool(nullptr, &value->coherentAccess, stream) &&
           MIGRtps_deserializeJixBool(nullptr, &value->orderedAccess, stream);
}

unsigned DISCBuiltin_getPresentationQosPolicyMaxSizeSerialized(unsigned a)
{
    // One aligned word, then two booleans of one octet each, which need no padding between them.
    // From a = 6 this is 2 + 4 + 1 + 1 = 8.
    return DISCBuiltin_pad4(a) + 4 + 1 + 1;
}

int DISCBuiltin_serializePresentationExQosPolicy(void *, const int32_t *value,
                                                 JIXCdrStream *stream)
{
    // The value is a bare word rather than a policy record, so the caller passes the address of
    // the word itself.
    return writeWord(stream, value);
}

int DISCBuiltin_deserializePresentationExQosPolicy(void *, int32_t *value,
                                                   JIXCdrStream *stream, int, int)
{
    return readWord(stream, value);
}

int DISCBuiltin_serializeServiceQosPolicy(void *, const PRESServiceQosPolicy *value,
                                          JIXCdrStream *stream)
{
    return writeWord(stream, &value->kind);
}

int DISCBuiltin_deserializeServiceQosPolicy(void *, PRESServiceQosPolicy *value,
                                            JIXCdrStream *stream, int, int)
{
    return readWord(stream, &value->kind);
}

unsigned DISCBuiltin_getServiceQosPolicyMaxSizeSerialized(unsigned a) { return wordMaxSize(a); }

int DISCBuiltin_copyServiceQosPolicy(PRESServiceQosPolicy *destination,
                                     const PRESServiceQosPolicy *source)
{
    // The kind is the one member this file encodes and compares for the service policy. A new
    // member would have to be added to the copy, the comparison, both codecs and the maximum size.
    destination->kind = source->kind;
    return 1;
}

int DISCBuiltin_compareServiceQosPolicy(const PRESServiceQosPolicy *left,
                                        const PRESServiceQosPolicy *right)
{
    // Returns 0 for equal kinds; otherwise a wrapped difference, not limited to -1 and 1.
    return differenceOf(left->kind, right->kind);
}

/* ------------------------------------------------------------------------
 * Vendor words and booleans */

int DISCBuiltin_serializeAckKind(void *, const PRESReliabilityQosPolicy *value,
                                 JIXCdrStream *stream)
{
    // The acknowledgment kind sits in the reliability record but is not part of the reliability
    // value, which carries only the kind and the blocking time. It is announced as a value of its
    // own.
    return writeWord(stream, &value->acknowledgmentKind);
}

int DISCBuiltin_deserializeAckKind(void *, PRESReliabilityQosPolicy *value,
                                   JIXCdrStream *stream, int, int)
{
    // Touches only acknowledgmentKind, so it can run before or after the reliability reader on the
    // same record without undoing its work.
    return readWord(stream, &value->acknowledgmentKind);
}

int DISCBuiltin_serializeExpectsVirtualHB(void *, const int32_t *value, JIXCdrStream *stream)
{
    // The flag is held in a 32-bit word but goes through the boolean codec, not writeWord, so its
    // reader must use the boolean codec too.
    return MIGRtps_serializeJixBool(nullptr, value, stream);
}

int DISCBuiltin_deserializeExpectsVirtualHB(void *, int32_t *value, JIXCdrStream *stream,
                                            int, int)
{
    return MIGRtps_deserializeJixBool(nullptr, value, stream);
}

int DISCBuiltin_serializeDisableAcks(void *, const int32_t *value, JIXCdrStream *stream)
{
    return MIGRtps_serializeJixBool(nullptr, value, stream);
}

int DISCBuiltin_deserializeDisableAcks(void *, int32_t *value, JIXCdrStream *stream, int,
                                       int)
{
    return MIGRtps_deserializeJixBool(nullptr, value, stream);
}

int DISCBuiltin_serializeEntityVirtualGuid(void *, const MIGRtpsGuid *value,
                                           JIXCdrStream *stream)
{
    return MIGRtpsGuid_serialize(nullptr, value, stream);
}

int DISCBuiltin_deserializeEntityVirtualGuid(void *, MIGRtpsGuid *value,
                                             JIXCdrStream *stream, int, int)
{
    return MIGRtpsGuid_deserialize(nullptr, value, stream);
}

unsigned DISCBuiltin_getEntityVirtualGuidMaxSizeSerialized(unsigned a)
{
    return MIGRtpsGuid_getMaxSizeSerialized(a);
}

/* ------------------------------------------------------------------------
 * Type consistency, topic query publication, product version, object id */

int DISCBuiltin_serializeTypeConsistencyEnforcementQosPolicy(
    void *, const PRESTypeConsistencyEnforcementQosPolicy *value, JIXCdrStream *stream)
{
    // Only the low 16 bits of the kind are sent: 0x10002 goes out as 2.
    const uint16_t kind = static_cast<uint16_t>(value->kind & 0xFFFF);
    return JIXCdrStream_serializeUnsignedShort(stream, &kind);
}

int DISCBuiltin_deserializeTypeConsistencyEnforcementQosPolicy(
    void *, PRESTypeConsistencyEnforcementQosPolicy *value, JIXCdrStream *stream, int, int)
{
    uint16_t kind = 0;
    if (!JIXCdrStream_deserializeUnsignedShort(stream, &kind)) return 0;
    // The 16 bits are widened without a sign, so received kinds lie between 0 and 65535. A kind of
    // -1 is sent as 0xFFFF and comes back as 65535.
    value->kind = static_cast<int32_t>(kind);
    return 1;
}

unsigned DISCBuiltin_getTypeConsistencyEnforcementQosPolicyMaxSizeSerialized(unsigned a)
{
    // The value is a 16-bit integer, so it is aligned to 2 and not to 4: from a = 3 the result is
    // 1 + 2 = 3.
    return DISCBuiltin_pad2(a) + 2;
}

int DISCBuiltin_compareTypeConsistencyEnforcementQosPolicy(
    const PRESTypeConsistencyEnforcementQosPolicy *left,
    const PRESTypeConsistencyEnforcementQosPolicy *right)
{
    // The kinds are ordered as unsigned words, so -1 sorts after 1. Comparing them directly also
    // avoids the wrap of a subtraction; the result is just -1, 0 or 1.
    const uint32_t l = static_cast<uint32_t>(left->kind);
    const uint32_t r = static_cast<uint32_t>(right->kind);
    return l > r ? 1 : (l < r ? -1 : 0);
}

int DISCBuiltin_serializeTopicQueryPublicationProperty(
    void *, const PRESTopicQueryPublicationProperty *value, JIXCdrStream *stream)
{
    // Only the lowest octet of the enable word is sent. The reader puts it back into that same
    // octet.
    const uint8_t enable = static_cast<uint8_t>(static_cast<uint32_t>(value->enable) & 0xFF);
    return JIXCdrStream_serializeOctet(stream, &enable) &&
           writeWord(stream, &value->sessionDepth);
}

int DISCBuiltin_deserializeTopicQueryPublicationProperty(
    void *, PRESTopicQueryPublicationProperty *value, JIXCdrStream *stream, int, int)
{
    uint8_t enable = 0;
    if (!JIXCdrStream_deserializeOctet(stream, &enable)) return 0;
    // Replaces the lowest octet and keeps the upper 24 bits the record held before the call. With
    // octet 1, a word of 0 becomes 1 and a word of 0x100 becomes 0x101, so the result depends on
    // the record being initialised first.
    value->enable = static_cast<int32_t>(
        (static_cast<uint32_t>(value->enable) & ~0xFFu) | enable);
    // By now enable is already updated; if the depth is cut short the call returns 0 with the
    // record half changed.
    return readWord(stream, &value->sessionDepth);
}

unsigned DISCBuiltin_getTopicQueryPublicationPropertyMaxSizeSerialized(unsigned a)
{
    // The octet comes first, so the padding is worked out from a + 1. From a = 0 this is 1 + 3 + 4
    // = 8, from a = 3 it is 1 + 0 + 4 = 8.
    return 1 + DISCBuiltin_pad4(a + 1) + 4;
}

int DISCBuiltin_compareTopicQueryPublicationProperty(
    const PRESTopicQueryPublicationProperty *left,
    const PRESTopicQueryPublicationProperty *right)
{
    // Enable decides first and whole words are compared, including the upper bits that are never
    // sent. The session depth counts only when those words are equal.
    if (left->enable != right->enable) return differenceOf(left->enable, right->enable);
    return differenceOf(left->sessionDepth, right->sessionDepth);
}

int DISCBuiltin_serializeProductVersion(void *, const PRESProductVersion *value,
                                        JIXCdrStream *stream)
{
    // The version travels as four single octets in the order major, minor, release, revision, so
    // it has neither padding nor a byte order to convert.
    const char octets[4] = {static_cast<char>(value->major), static_cast<char>(value->minor),
                            value->release, static_cast<char>(value->revision)};
    return JIXCdrStream_serializePrimitiveArrayFast(stream, octets, 4,
                                                    JIX_CDR_PRIMITIVE_CHAR);
}

int DISCBuiltin_deserializeProductVersion(void *, PRESProductVersion *value,
                                          JIXCdrStream *stream, int, int)
{
    // All four octets are read before any member is stored, so a short read leaves the old version
    // intact.
    char octets[4];
    if (!JIXCdrStream_deserializePrimitiveArrayFast(stream, octets, 4,
                                                    JIX_CDR_PRIMITIVE_CHAR)) {
        return 0;
    }
    // Plain char may be signed or unsigned depending on the platform. The cast fixes it as signed,
    // so an octet of 0xFF reads as -1 everywhere; release stays a char and needs no cast.
    value->major = static_cast<int8_t>(octets[0]);
    value->minor = static_cast<int8_t>(octets[1]);
    value->release = octets[2];
    value->revision = static_cast<int8_t>(octets[3]);
    return 1;
}

unsigned DISCBuiltin_getProductVersionMaxSizeSerialized(unsigned) { return 4; }

int DISCBuiltin_copyProductVersion(PRESProductVersion *destination,
                                   const PRESProductVersion *source)
{
    *destination = *source;
    return 1;
}

int DISCBuiltin_serializeObjectId(void *, const uint32_t *value, JIXCdrStream *stream)
{
    // The object id borrows the host id codec. Writer and reader must both keep using it for the
    // two ends to agree.
    return MIGRtpsHostId_serialize(nullptr, value, stream);
}

int DISCBuiltin_deserializeObjectId(void *, uint32_t *value, JIXCdrStream *stream, int, int)
{
    return MIGRtpsHostId_deserialize(nullptr, value, stream);
}

// Always 4: unlike wordMaxSize, this counts no padding.
unsigned DISCBuiltin_getObjectIdMaxSizeSerialized(unsigned) { return 4; }

/* ------------------------------------------------------------------------
 * Times: lifespan, latency budget, deadline; liveliness and reliability */

int DISCBuiltin_serializeLifespanQosPolicy(void *, const PRESLifespanQosPolicy *value,
                                           JIXCdrStream *stream)
{
    // Lifespan, latency budget and deadline each consist of one time and share writeTime, readTime
    // and timeMaxSize, so a change to those helpers changes all three, and the durability service
    // delay too.
    return writeTime(&value->duration, stream);
}

int DISCBuiltin_deserializeLifespanQosPolicy(void *, PRESLifespanQosPolicy *value,
                                             JIXCdrStream *stream, int, int)
{
    return readTime(&value->duration, stream);
}

unsigned DISCBuiltin_getLifespanQosPolicyMaxSizeSerialized(unsigned a)
{
    return timeMaxSize(a);
}

int DISCBuiltin_serializeLatencyBudgetQosPolicy(void *,
                                                const PRESLatencyBudgetQosPolicy *value,
                                                JIXCdrStream *stream)
{
    return writeTime(&value->duration, stream);
}

int DISCBuiltin_deserializeLatencyBudgetQosPolicy(void *, PRESLatencyBudgetQosPolicy *value,
                                                  JIXCdrStream *stream, int, int)
{
    return readTime(&value->duration, stream);
}

unsigned DISCBuiltin_getLatencyBudgetQosPolicyMaxSizeSerialized(unsigned a)
{
    return timeMaxSize(a);
}

int DISCBuiltin_serializeDeadlineQosPolicy(void *, const PRESDeadlineQosPolicy *value,
                                           JIXCdrStream *stream)
{
    return writeTime(&value->period, stream);
}

int DISCBuiltin_deserializeDeadlineQosPolicy(void *, PRESDeadlineQosPolicy *value,
                                             JIXCdrStream *stream, int, int)
{
    return readTime(&value->period, stream);
}

unsigned DISCBuiltin_getDeadlineQosPolicyMaxSizeSerialized(unsigned a)
{
    return timeMaxSize(a);
}

int DISCBuiltin_serializeLivelinessQosPolicy(void *, const PRESLivelinessQosPolicy *value,
                                             JIXCdrStream *stream)
{
    // The lease duration is sent right after the kind, in the layout that reliability also uses.
    return writeKindAndTime(&value->kind, &value->leaseDuration, stream);
}

int DISCBuiltin_deserializeLivelinessQosPolicy(void *, PRESLivelinessQosPolicy *value,
                                               JIXCdrStream *stream, int, int)
{
    return readKindAndTime(&value->kind, &value->leaseDuration, stream);
}

unsigned DISCBuiltin_getLivelinessQosPolicyMaxSizeSerialized(unsigned a)
{
    // One word and a time of two words, with padding only in front of the kind: from a = 2 this is
    // 2 + 12 = 14.
    return DISCBuiltin_pad4(a) + 12;
}

int DISCBuiltin_serializeReliabilityQosPolicy(void *, const PRESReliabilityQosPolicy *value,
                                              JIXCdrStream *stream)
{
    return writeKindAndTime(&value->kind, &value->maxBlockingTime, stream);
}

int DISCBuiltin_deserializeReliabilityQosPolicy(void *, PRESReliabilityQosPolicy *value,
                                                JIXCdrStream *stream, int, int)
{
    // Stores the kind and the blocking time only; acknowledgmentKind keeps its earlier value until
    // its own reader runs.
    return readKindAndTime(&value->kind, &value->maxBlockingTime, stream);
}

unsigned DISCBuiltin_getReliabilityQosPolicyMaxSizeSerialized(unsigned a)
{
    // Must stay in step with writeKindAndTime, as must the liveliness size, since both spell out
    // the 12 octets themselves.
    return DISCBuiltin_pad4(a) + 12;
}
