/* Helpers shared by the three announcement plug-in files: the adapters of
 * value writers to the parameter writer, limit properties, pools, the
 * comparison kinds of the change tests, name copies and the pieces the
 * publication and subscription plug-ins have in common (unicast locator
 * slots, type information written with rewind and read with a warning).
 * Included by those files only.
 * Layer: discovery. Threads: pure functions over the caller's records. */
#ifndef DISCOVERY_DISCBUILTINTOPICPLUGINIMPL_H
#define DISCOVERY_DISCBUILTINTOPICPLUGINIMPL_H

#include "discovery/DiscBuiltin.h"
#include "discovery/DiscBuiltinImpl.h"
#include "discovery/DiscBuiltinTopicDataPlugin.h"
#include "discovery/DiscLog.h"

#include "presentation/ParameterList.h"
#include "presentation/PresentationTypes.h"
#include "presentation/TypePluginDefault.h"

#include "cdr/TypeObjectEquals.h"
#include "cdr/TypeObjectFactory.h"
#include "datastruct/fastBuffer.h"
#include "platform/NtpTime.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace jix_disc_plugin_detail {

/* Octets of a topic, type, entity or role name buffer, the NUL included. */
constexpr uint32_t kNameBufferSize = 256;

/* User, group and topic data take the extended header from this rounded
 * length on. */
constexpr uint32_t kExtendedFrom = 0x10000;

/* Adapts a value writer to the parameter writer's serializer shape. */
template <typename T, int (*Write)(void *, const T *, JIXCdrStream *)>
int writeValue(void *endpointData, const void *value, JIXCdrStream *stream, int, uint16_t, int,
               void *)
{
    return Write(endpointData, static_cast<const T *>(value), stream);
}

template <typename T, int (*Write)(void *, const T *, JIXCdrStream *)>
int writeParameter(JIXCdrStream *stream, const T *value, uint16_t id, void *endpointData)
{
    return PRESTypePlugin_serializeNonPrimitiveParameter(stream, value, writeValue<T, Write>, id,
                                                         0, 0, 1, endpointData, nullptr);
}

/* The property writer takes its budget through its first argument. */
inline int writeProperties(void *budget, const void *value, JIXCdrStream *stream, int, uint16_t,
                           int, void *)
{
    return DISCBuiltin_serializePropertyQosPolicyWraper(
        budget, static_cast<const PRESPropertyQosPolicy *>(value), stream);
}

/* Writes user, group or topic data (Write) under id when it has octets,
 * with the extended header from kExtendedFrom on. Returns: 1, or 0. */
template <int (*Write)(void *, const PRESSequenceOctet *, JIXCdrStream *)>
int writeOctets(JIXCdrStream *stream, const PRESSequenceOctet *value, uint16_t id,
                void *endpointData)
{
    if (value->length == 0 || value->octets == nullptr) return 1;
    if (((value->length + 7) & ~3u) >= kExtendedFrom) {
        return PRESTypePlugin_serializeNonPrimitiveParameterExtended(
            stream, value, writeValue<PRESSequenceOctet, Write>, id, 0, 0, 1, endpointData,
            nullptr);
    }
    return writeParameter<PRESSequenceOctet, Write>(stream, value, id, endpointData);
}

/* Reads a 32-bit word, 4-aligned, in the stream's order. */
template <typename T>
int readWord(JIXCdrStream *stream, T *value)
{
    static_assert(sizeof(T) == 4, "a 32-bit word");
    uint32_t word = 0;
    if (!JIXCdrStream_align(stream, 4) || !JIXCdrStream_deserializeUnsignedLong(stream, &word)) {
        return 0;
    }
    std::memcpy(value, &word, 4);
    return 1;
}

/* ------------------------------------------------------------------------
 * Simple values read through a value's view (PRESTypePlugin_readValue):
 * when the value holds the whole of it, each reads what the stream reader
 * passed to it (read) would read on the value's stream, where the value's
 * first octet is the alignment origin, so no padding comes before the
 * first field; a shorter value, and every value of the stream form, goes
 * to read, which makes the refusal and the partial read. Each returns 1,
 * or what read returned. */

/* count 32-bit words at the value's start, each in the list's order, into
 * words: a word (readWord and the word policies), a time (sec, frac), a
 * kind and a time. */
template <int count, typename Value, typename Read>
inline __attribute__((always_inline)) int readWordsOf(const Value &value,
                                                       void *const (&words)[count], Read &&read)
{
    return PRESTypePlugin_readValue(
        value, 4u * count,
        [&](const auto &v) {
            for (int k = 0; k < count; ++k) v.template get<4>(words[k], 4u * k);
        },
        read);
}

/* One word, as readWord reads it. */
template <typename Value, typename T>
inline __attribute__((always_inline)) int readWordOf(const Value &value, T *word)
{
    void *const words[1] = {word};
    return readWordsOf(value, words, [word](JIXCdrStream *s) { return readWord(s, word); });
}

/* A GUID: four words, each high octet first whatever the list's order
 * (MIGRtpsGuid_deserialize). */
template <typename Value, typename Read>
inline __attribute__((always_inline)) int readGuidOf(const Value &value, MIGRtpsGuid *guid,
                                                      Read &&read)
{
    return PRESTypePlugin_readValue(
        value, 16,
        [guid](const auto &v) {
            guid->hostId = v.template network<4>(0);
            guid->appId = v.template network<4>(4);
            guid->instanceId = v.template network<4>(8);
            guid->objectId = v.template network<4>(12);
        },
        read);
}

/* Two octets, the first the high one (MIGRtps_deserialize2Octets). */
template <typename Value>
inline __attribute__((always_inline)) int readTwoOctetsOf(const Value &value, uint16_t *octets)
{
    return PRESTypePlugin_readValue(
        value, 2, [octets](const auto &v) { *octets = v.template network<2>(0); },
        [octets](JIXCdrStream *s) { return MIGRtps_deserialize2Octets(nullptr, octets, s); });
}

/* A boolean octet into *flag as 1 or 0: with exact, 1 only for the octet 1
 * (MIGRtps_deserializeJixBool); without, 1 for any octet but 0. */
template <typename Value, typename Read>
inline __attribute__((always_inline)) int readFlagOf(const Value &value, int32_t *flag,
                                                      bool exact, Read &&read)
{
    return PRESTypePlugin_readValue(
        value, 1,
        [flag, exact](const auto &v) {
            const uint8_t octet = v.octet(0);
            *flag = (exact ? octet == 1 : octet != 0) ? 1 : 0;
        },
        read);
}

/* The product version's four octets (DISCBuiltin_deserializeProductVersion). */
template <typename Value>
inline __attribute__((always_inline)) int readProductVersionOf(const Value &value,
                                                                PRESProductVersion *version)
{
    return PRESTypePlugin_readValue(
        value, 4,
        [version](const auto &v) {
            version->major = static_cast<int8_t>(v.octet(0));
            version->minor = static_cast<int8_t>(v.octet(1));
            version->release = static_cast<char>(v.octet(2));
            version->revision = static_cast<int8_t>(v.octet(3));
        },
        [version](JIXCdrStream *s) {
            return DISCBuiltin_deserializeProductVersion(nullptr, version, s);
        });
}

/* A name into dst of room octets (DISCBuiltin_readStringInto). A view
 * reads it whole or refuses it as the stream reader does at every length,
 * so it needs no stream reader after it. */
template <typename Value>
inline __attribute__((always_inline)) int readNameOf(const Value &value, char *dst,
                                                      uint64_t room)
{
    if constexpr (Value::isView) {
        return room != 0 && value.readString(dst, room);
    } else {
        return DISCBuiltin_readStringInto(value.stream(), dst, room);
    }
}

/* A locator: kind and port words in the list's order, then the 16 address
 * octets (MIGRtps_deserializeIpv6Locator). */
template <typename Value, typename Read>
inline __attribute__((always_inline)) int readLocatorOf(const Value &value,
                                                         JIXNetioLocator *locator, Read &&read)
{
    return PRESTypePlugin_readValue(
        value, 24,
        [locator](const auto &v) {
            v.template get<4>(&locator->kind, 0);
            v.template get<4>(&locator->port, 4);
            std::memcpy(locator->address, v.data + 8, sizeof locator->address);
        },
        read);
}

/* Reads a limit property; absent or unreadable is 0. */
inline int32_t limitOf(const PRESTypePluginAttributeList *list, const char *name)
{
    const char *text = PRESTypePluginAttributeListHelper_getPropertyValue(list, name);
    if (text == nullptr) return 0;
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

/* Whether the local configuration's property list limits can size a
 * property list: neither the entry count nor the string octets negative
 * (each becomes an unsigned bound of the list's pool and of its serialized
 * size). Logs "!negative property list limit" under context when not. */
inline int propertyLimitsUsable(int32_t listMaxLength, int32_t stringMaxLength, const char *context)
{
    if (listMaxLength >= 0 && stringMaxLength >= 0) return 1;
    DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s,
                    "negative property list limit");
    return 0;
}

/* A pool of size octets; logs "!create <name>" under context when it
 * cannot be made (also for a size outside 1 .. 2^31 - 1) and clears *ok. */
inline REDAFastBufferPool *newPool(int64_t size, int alignment,
                                   const REDAFastBufferPoolProperty *property, const char *context,
                                   const char *name, int *ok)
{
    REDAFastBufferPool *pool = size > 0 && size <= 0x7FFFFFFF
                                   ? REDAFastBufferPool_new(static_cast<int>(size), alignment,
                                                            property)
                                   : nullptr;
    if (pool == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s, name);
        *ok = 0;
    }
    return pool;
}

/* The pool property of an endpoint's pools: growth from its sample counts,
 * increment -1, no mutex, no zeroing. */
inline REDAFastBufferPoolProperty poolPropertyOf(const PRESTypePluginEndpointInfo *info)
{
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth.initial = info->initialSamples;
    property.growth.maximal = info->maxSamples;
    property.growth.increment = -1;
    return property;
}

inline void giveBack(REDAFastBufferPool *pool, void *buffer)
{
    if (pool != nullptr && buffer != nullptr) REDAFastBufferPool_returnBuffer(pool, buffer);
}

/* Deletes *pool (NULL ignored) and clears it. */
inline void deletePool(REDAFastBufferPool **pool)
{
    REDAFastBufferPool_delete(*pool);
    *pool = nullptr;
}

/* Count 0, every kind -1 (invalid), the rest zero. Every sample lent
 * resets two lists, so each slot is stored whole from one default image
 * (plain vector stores; a fill followed by 16 scattered stores, or one
 * block copy, costs a string instruction's start-up twice per sample). */
inline void setDefaultLocators(PRESLocatorQosPolicy *list)
{
    constexpr JIXNetioLocator unset = {-1, {}, 0, 0, {}};
    list->count = 0;
    for (int i = 0; i < PRES_LOCATOR_LIST_MAX; ++i) list->locators[i] = unset;
}

/* Copies a name into the destination's storage of 256 octets: what the
 * reader accepts, 255 characters and the NUL. An absent source leaves the
 * destination absent (its storage stays its owner's). */
inline int copyName(char **destination, const char *source)
{
    if (source == nullptr) {
        *destination = nullptr;
        return 1;
    }
    const size_t length = std::strlen(source);
    if (*destination == nullptr || length >= kNameBufferSize) return 0;
    std::memcpy(*destination, source, length + 1);
    return 1;
}

/* Copies a present string into a present 256-octet buffer. */
inline int copyText(char *destination, const char *source)
{
    if (destination == nullptr || source == nullptr) return 0;
    const size_t length = std::strlen(source);
    if (length >= kNameBufferSize) return 0;
    std::memcpy(destination, source, length + 1);
    return 1;
}

/* User, group or topic data or a partition's octets into the
 * destination's buffer: its capacity must hold the source's length and
 * both buffers be present. */
inline int copyOctets(uint32_t capacity, uint8_t *destination, uint32_t *destinationLength,
                      uint32_t length, const void *source)
{
    if (capacity < length || destination == nullptr || source == nullptr) return 0;
    if (length > 0) std::memcpy(destination, source, length);
    *destinationLength = length;
    return 1;
}

/* ------------------------------------------------------------------------
 * Slots the three plug-ins share. Every plug-in data pair starts with its
 * default endpoint data, which these forward to. */

void *createSample(PRESTypePluginEndpointData endpointData);
void destroySample(PRESTypePluginEndpointData endpointData, void *sample);
int getBuffer(PRESTypePluginEndpointData endpointData, REDABuffer *buffer,
              uint16_t encapsulationId, const void *sample);
void returnBuffer(PRESTypePluginEndpointData endpointData, REDABuffer *buffer,
                  uint16_t encapsulationId);
PRESTypePluginParticipantData attachParticipant(const PRESTypePluginParticipantInfo *info);
void detachParticipant(PRESTypePluginParticipantData participantData);

/* Writes an announcement: the header with serializeEncapsulation, then
 * with serializeSample the list of parameters and the sentinel. */
int serializeAnnouncement(PRESTypePluginEndpointData endpointData, const void *sample,
                          JIXCdrStream *stream, int serializeEncapsulation,
                          uint16_t encapsulationId, int serializeSample, void *endpointPluginQos,
                          PRESTypePluginSerializeParametersFunction parameters);

/* The key operations of a head type whose key is its member guid, carried
 * by parameter KeyId. */
template <typename Head, uint16_t KeyId>
struct GuidKey {
    static int instanceToKeyhash(MIGRtpsKeyHash *keyHash, const void *instance)
    {
        DISCBuiltinTopicDataPlugin_guidToKeyHash(keyHash, &static_cast<const Head *>(instance)->guid);
        return 1;
    }
    static int serializedSampleToKeyHash(JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
                                         int deserializeEncapsulation)
    {
        return DISCBuiltinTopicDataPlugin_serializedSampleToKeyHash(stream, keyHash, KeyId,
                                                                    deserializeEncapsulation);
    }
    static int serializeKey(const void *sample, JIXCdrStream *stream, int serializeEncapsulation,
                            int serializeKey)
    {
        return DISCBuiltinTopicDataPlugin_serializeKey(stream, &static_cast<const Head *>(sample)->guid,
                                                       KeyId, serializeEncapsulation, serializeKey);
    }
    static int deserializeKey(void **sample, JIXCdrStream *stream, int deserializeEncapsulation,
                              int deserializeKey)
    {
        if (sample == nullptr || *sample == nullptr) return 0;
        return DISCBuiltinTopicDataPlugin_deserializeKey(stream, &static_cast<Head *>(*sample)->guid,
                                                         KeyId, deserializeEncapsulation,
                                                         deserializeKey);
    }
};

/* ------------------------------------------------------------------------
 * Comparison kinds */

template <typename T>
int signOf(T left, T right)
{
    return left < right ? -1 : (left > right ? 1 : 0);
}

/* Seconds signed, then fraction unsigned: 1, -1 or 0. */
inline int compareTime(const JIXNtpTime &a, const JIXNtpTime &b)
{
    const int sec = signOf(a.sec, b.sec);
    return sec != 0 ? sec : signOf(a.frac, b.frac);
}

/* Left minus right in 32 bits, wrapping. */
inline int differenceOf(uint32_t left, uint32_t right)
{
    return static_cast<int>(left - right);
}

/* The presentation layer's orders of versions and names, kept here: its
 * participant module, which holds them, brings the whole participant core
 * into every link. Versions: major, minor, release, revision, the first
 * non-zero difference. Names: name, then role name; present after
 * absent. */
inline int compareVersion(const PRESProductVersion &a, const PRESProductVersion &b)
{
    int r = a.major - b.major;
    if (r == 0) r = a.minor - b.minor;
    if (r == 0) r = static_cast<signed char>(a.release) - static_cast<signed char>(b.release);
    if (r == 0) r = a.revision - b.revision;
    return r;
}

inline int compareText(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) return signOf(a != nullptr, b != nullptr);
    return std::strncmp(a, b, kNameBufferSize);
}

inline int compareEntityName(const PRESEntityNameQosPolicy &a, const PRESEntityNameQosPolicy &b)
{
    const int r = compareText(a.name, b.name);
    return r != 0 ? r : compareText(a.roleName, b.roleName);
}

/* Equal (0) when both are absent or both present and equal; else -1. */
inline int compareTypeObject(JIXCdrTypeObject *a, JIXCdrTypeObject *b)
{
    if (a == nullptr && b == nullptr) return 0;
    if (a == nullptr || b == nullptr) return -1;
    return JIXCdrTypeObject_equals(a, b) ? 0 : -1;
}

/* Logs "!<field>" at error level under context when log is set and
 * result is not 0. Returns: result. */
inline int noteDifference(int result, int log, const char *context, const char *field)
{
    if (result != 0 && log) {
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s, field);
    }
    return result;
}

/* ------------------------------------------------------------------------
 * Endpoint pieces */

/* Reads a received unicast or multicast locator (PID 0x002F, 0x0030) from
 * value (a view or the stream form) into the next entry of list; a 17th is
 * dropped with the list-size warning naming guid and listName. *stored is
 * 1 when an entry was added.
 * Returns: 1, or 0 when the value cannot be read. */
template <typename Value>
inline int readEndpointLocator(PRESLocatorQosPolicy *list, const MIGRtpsGuid &guid,
                               const char *listName, const char *context, const Value &value,
                               int *stored)
{
    *stored = 0;
    if (list->count >= PRES_LOCATOR_LIST_MAX) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, context, &DISC_LOG_BUILTIN_LOCATOR_LIST_MAX_SIZE_xxxsd,
                        guid.hostId, guid.appId, guid.instanceId, listName,
                        PRES_LOCATOR_LIST_MAX);
        return 1;
    }
    JIXNetioLocator *slot = &list->locators[list->count];
    std::memset(slot, 0, sizeof *slot);
    if (!readLocatorOf(value, slot, [slot](JIXCdrStream *s) {
            return MIGRtps_deserializeIpv6LocatorI(s, slot);
        })) {
        return 0;
    }
    ++list->count;
    *stored = 1;
    return 1;
}

/* Writes one parameter per held locator of list under id. */
inline int writeLocators(JIXCdrStream *stream, const PRESLocatorQosPolicy *list, uint16_t id,
                         void *endpointData)
{
    const int32_t count = list->count < PRES_LOCATOR_LIST_MAX ? list->count : PRES_LOCATOR_LIST_MAX;
    for (int32_t i = 0; i < count; ++i) {
        if (!writeParameter<JIXNetioLocator, MIGRtps_serializeIpv6Locator>(
                stream, &list->locators[i], id, endpointData)) {
            return 0;
        }
    }
    return 1;
}

/* The value writer of a TypeObject parameter: the TypeObject's serialized
 * form, refused above the limit (value: the TypeObject, endpointData: the
 * limit). */
inline int writeTypeObjectValue(void *limit, const void *value, JIXCdrStream *stream, int,
                                uint16_t, int, void *)
{
    const JIXCdrTypeObject *typeObject = static_cast<const JIXCdrTypeObject *>(value);
    const uint32_t size = JIXCdrTypeObject_getSerializedSampleSize(nullptr, 0, 0, 0, typeObject);
    const int32_t max = *static_cast<const int32_t *>(limit);
    if (max <= 0 || size > static_cast<uint32_t>(max)) return 0;
    return JIXCdrTypeObject_serialize(nullptr, typeObject, stream, 0, 0, 1, nullptr);
}

/* The value writer of a type code parameter (endpointData: the limit). */
inline int writeTypeCodeValue(void *limit, const void *value, JIXCdrStream *stream, int,
                              uint16_t, int, void *)
{
    const int32_t max = *static_cast<const int32_t *>(limit);
    if (max <= 0) return 0;
    uint32_t maxSize = static_cast<uint32_t>(max);
    return JIXCdrTypeCode_serialize(nullptr, static_cast<const JIXCdrTypeCode *>(value), stream, 0,
                                    0, 1, &maxSize);
}

/* Writes the TypeObject (PID 0x0072, extended above 0xFFFF octets) and the
 * type code (0x8004, when it reports itself serializable). A value that
 * cannot be written leaves no octet of its parameter behind, is logged
 * with the topic name (local status when its limit is 0, else a warning)
 * and writing goes on. */
void writeTypeInformation(JIXCdrStream *stream, JIXCdrTypeObject *typeObject,
                          const JIXCdrTypeCode *typeCode, int32_t typeObjectLimit,
                          int32_t typeCodeLimit, const char *topic, const char *context);

/* Reads a TypeObject through factory into *typeObject and *typeId; without
 * a factory or when it gives none: *typeObject NULL and the warning that
 * no type object was received. */
void readTypeObject(JIXCdrTypeObjectFactory *factory, JIXCdrTypeObject **typeObject,
                    JIXCdrTypeObjectTypeKey *typeId, JIXCdrStream *stream, const char *context);

/* Reads a type code into a buffer of pool (the earlier one given back);
 * a failure warns that no type code was received and leaves none. */
void readTypeCode(REDAFastBufferPool *pool, JIXCdrTypeCode **typeCode, JIXCdrStream *stream,
                  const char *context);

/* The product version from which a peer's type code parameter is read:
 * 4.2d. Returns: 1 when version is at least that. */
inline int sendsReadableTypeCode(const PRESProductVersion &version)
{
    const PRESProductVersion first = {4, 2, 'd', 0};
    return compareVersion(version, first) >= 0;
}

}  // namespace jix_disc_plugin_detail

#endif
