/* The locator ping message: its wire format, key, key hash, sizes and the
 * type plug-in record. */
#include "presentation/LocatorPingMessage.h"

#include "cdr/md5.h"
#include "datastruct/String.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstring>

const char *const PRES_LOCATOR_PING_MESSAGE_TYPE_NAME = "PRESLocatorPingMessage";

namespace {

constexpr uint32_t GUID_OCTETS = 16;
constexpr uint32_t LOCATOR_OCTETS = 24;

uint64_t pad4(uint64_t a) { return (4u - (a & 3u)) & 3u; }

/* The header's share from alignment a: a padded to 2, plus 4. */
uint64_t afterHeader(int includeEncapsulation, uint64_t a)
{
    return includeEncapsulation ? ((a + 1u) & ~uint64_t(1)) + 4u : a;
}

uint32_t messageSize(int includeEncapsulation, uint32_t currentAlignment)
{
    uint64_t a = afterHeader(includeEncapsulation, currentAlignment) + GUID_OCTETS;
    a += pad4(a) + LOCATOR_OCTETS;
    return static_cast<uint32_t>(a - currentAlignment);
}

int putHeader(JIXCdrStream *stream, int asked, uint16_t encapsulationId)
{
    return !asked || JIXCdrStream_serializeEncapsulationHeader(stream, encapsulationId);
}

int getHeader(JIXCdrStream *stream, int asked)
{
    return !asked || JIXCdrStream_deserializeEncapsulationHeader(stream);
}

/* A member read that failed: the sample is still taken when fewer than 4
 * octets remain (a sender's buffer cut in its last member). */
int tolerated(const JIXCdrStream *stream) { return JIXCdrStream_getRemainder(stream) < 4; }

/* Reads the GUID and the locator into message, each member whole or not
 * at all. */
int readMembers(PRESLocatorPingMessage *message, JIXCdrStream *stream)
{
    MIGRtpsGuid guid;
    if (!MIGRtpsGuid_deserialize(nullptr, &guid, stream)) return tolerated(stream);
    message->guid = guid;
    JIXNetioLocator locator = message->locator;
    if (!MIGRtps_deserializeIpv6Locator(nullptr, &locator, stream)) return tolerated(stream);
    message->locator = locator;
    return 1;
}

void *createData() { return PRESLocatorPingMessagePluginSupport_create_data(); }
void destroyData(void *sample)
{
    PRESLocatorPingMessagePluginSupport_destroy_data(static_cast<PRESLocatorPingMessage *>(sample));
}
void *createKey() { return PRESLocatorPingMessagePluginSupport_create_key(); }
void destroyKey(void *key)
{
    PRESLocatorPingMessagePluginSupport_destroy_key(static_cast<PRESLocatorPingMessage *>(key));
}

}  // namespace

/* ------------------------------------------------------------------------
 * The message */

void PRESLocatorPingMessage_initialize(PRESLocatorPingMessage *message)
{
    std::memset(message, 0, sizeof *message);
    message->locator.kind = JIX_NETIO_LOCATOR_KIND_INVALID;
}

void PRESLocatorPingMessage_finalize(PRESLocatorPingMessage *) {}

void PRESLocatorPingMessage_copy(PRESLocatorPingMessage *destination,
                                 const PRESLocatorPingMessage *source)
{
    *destination = *source;
}

PRESLocatorPingMessage *PRESLocatorPingMessagePluginSupport_create_data()
{
    PRESLocatorPingMessage *message = nullptr;
    if (JIXOsapiHeap_allocateStructure(&message, PRESLocatorPingMessage) == nullptr) {
        return nullptr;
    }
    PRESLocatorPingMessage_initialize(message);
    return message;
}

void PRESLocatorPingMessagePluginSupport_destroy_data(PRESLocatorPingMessage *message)
{
    if (message == nullptr) return;
    PRESLocatorPingMessage_finalize(message);
    JIXOsapiHeap_freeStructure(message);
}

PRESLocatorPingMessage *PRESLocatorPingMessagePluginSupport_create_key()
{
    return PRESLocatorPingMessagePluginSupport_create_data();
}

void PRESLocatorPingMessagePluginSupport_destroy_key(PRESLocatorPingMessage *key)
{
    PRESLocatorPingMessagePluginSupport_destroy_data(key);
}

int PRESLocatorPingMessagePluginSupport_copy_data(PRESLocatorPingMessage *destination,
                                                  const PRESLocatorPingMessage *source)
{
    PRESLocatorPingMessage_copy(destination, source);
    return 1;
}

void PRESLocatorPingMessagePluginSupport_print_data(const PRESLocatorPingMessage *message,
                                                    const char *name, int indent)
{
    REDAString_printIndent(indent);
    if (name != nullptr) {
        JIXLog_debug("%s:\n", name);
    } else {
        JIXLog_debug("\n");
    }
    if (message == nullptr) {
        JIXLog_debug("NULL\n");
        return;
    }
    MIGRtpsGuid_print(&message->guid, "GUID", indent + 1);
    JIXNetioLocator_print(&message->locator, "Locator", indent + 1);
}

/* ------------------------------------------------------------------------
 * The record */

PRESTypePlugin *PRESLocatorPingMessagePlugin_new()
{
    PRESTypePlugin *plugin = nullptr;
    if (JIXOsapiHeap_allocateStructure(&plugin, PRESTypePlugin) == nullptr) return nullptr;
    PRESTypePlugin_initialize(plugin, PRES_TYPEPLUGIN_KIND_C);
    plugin->onParticipantAttached = PRESLocatorPingMessagePlugin_on_participant_attached;
    plugin->onParticipantDetached = PRESLocatorPingMessagePlugin_on_participant_detached;
    plugin->onEndpointAttached = PRESLocatorPingMessagePlugin_on_endpoint_attached;
    plugin->onEndpointDetached = PRESLocatorPingMessagePlugin_on_endpoint_detached;
    plugin->copySampleFnc = PRESLocatorPingMessagePlugin_copy_sample;
    plugin->createSampleFnc = PRESTypePluginDefaultEndpointData_createSample;
    plugin->destroySampleFnc = PRESTypePluginDefaultEndpointData_deleteSample;
    plugin->instanceToKeyHashFnc = PRESLocatorPingMessagePlugin_instance_to_keyhash;
    plugin->serializedSampleToKeyHashFnc =
        PRESLocatorPingMessagePlugin_serialized_sample_to_keyhash;
    plugin->serializeFnc = PRESLocatorPingMessagePlugin_serialize;
    plugin->deserializeFnc = PRESLocatorPingMessagePlugin_deserialize;
    plugin->getSampleFnc = PRESTypePluginDefaultEndpointData_getSample;
    plugin->returnSampleFnc = PRESLocatorPingMessagePlugin_return_sample;
    plugin->getSerializedSampleMaxSizeFnc =
        PRESLocatorPingMessagePlugin_get_serialized_sample_max_size;
    plugin->getSerializedSampleMinSizeFnc =
        PRESLocatorPingMessagePlugin_get_serialized_sample_min_size;
    plugin->getSerializedSampleSizeFnc = PRESLocatorPingMessagePlugin_get_serialized_sample_size;
    plugin->getKeyKindFnc = PRESLocatorPingMessagePlugin_get_key_kind;
    plugin->getKeyFnc = PRESTypePluginDefaultEndpointData_getKey;
    plugin->returnKeyFnc = PRESTypePluginDefaultEndpointData_returnKey;
    plugin->getSerializedKeyMaxSizeFnc = PRESLocatorPingMessagePlugin_get_serialized_key_max_size;
    plugin->instanceToKeyFnc = PRESLocatorPingMessagePlugin_instance_to_key;
    plugin->keyToInstanceFnc = PRESLocatorPingMessagePlugin_key_to_instance;
    plugin->serializeKeyFnc = PRESLocatorPingMessagePlugin_serialize_key;
    plugin->deserializeKeyFnc = PRESLocatorPingMessagePlugin_deserialize_key;
    plugin->serializedSampleToKeyFnc = PRESLocatorPingMessagePlugin_deserialize_key_sample;
    plugin->reserved = nullptr;
    plugin->typeCode = nullptr;
    plugin->getBufferFnc = PRESTypePluginDefaultEndpointData_getBuffer;
    plugin->returnBufferFnc = PRESTypePluginDefaultEndpointData_returnBuffer;
    plugin->endpointTypeName = PRES_LOCATOR_PING_MESSAGE_TYPE_NAME;
    return plugin;
}

void PRESLocatorPingMessagePlugin_delete(PRESTypePlugin *plugin)
{
    if (plugin != nullptr) JIXOsapiHeap_freeStructure(plugin);
}

PRESTypePluginParticipantData PRESLocatorPingMessagePlugin_on_participant_attached(
    void *registrationData, const PRESTypePluginParticipantInfo *info, int topLevelRegistration,
    void *containerPluginContext, const JIXCdrTypeCode *typeCode)
{
    return PRESTypePluginDefault_onParticipantAttached(registrationData, info, topLevelRegistration,
                                                       containerPluginContext, typeCode);
}

void PRESLocatorPingMessagePlugin_on_participant_detached(
    PRESTypePluginParticipantData participantData)
{
    PRESTypePluginDefault_onParticipantDetached(participantData);
}

PRESTypePluginEndpointData PRESLocatorPingMessagePlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info, int,
    void *)
{
    return PRESTypePluginDefaultEndpointData_newFixedSize(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData), info, createData,
        destroyData, createKey, destroyKey,
        PRESLocatorPingMessagePlugin_get_serialized_key_max_size(nullptr, 0, 0, 0),
        PRESLocatorPingMessagePlugin_get_serialized_sample_max_size,
        PRESLocatorPingMessagePlugin_get_serialized_sample_size);
}

void PRESLocatorPingMessagePlugin_on_endpoint_detached(PRESTypePluginEndpointData endpointData)
{
    PRESTypePluginDefault_onEndpointDetached(endpointData);
}

/* ------------------------------------------------------------------------
 * Slots */

int PRESLocatorPingMessagePlugin_copy_sample(PRESTypePluginEndpointData, void *destination,
                                             const void *source)
{
    return PRESLocatorPingMessagePluginSupport_copy_data(
        static_cast<PRESLocatorPingMessage *>(destination),
        static_cast<const PRESLocatorPingMessage *>(source));
}

int PRESLocatorPingMessagePlugin_instance_to_keyhash(PRESTypePluginEndpointData endpointData,
                                                     MIGRtpsKeyHash *keyHash,
                                                     const void *instance)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    if (data == nullptr) return 0;
    const uint32_t keyMax = PRESLocatorPingMessagePlugin_get_serialized_key_max_size(data, 0, 0, 0);
    JIXCdrStream *stream = &data->md5Stream;
    if ((stream->buffer == nullptr || static_cast<uint32_t>(stream->bufferLength) < keyMax) &&
        !PRESTypePluginDefaultEndpointData_createMD5Stream(data, keyMax)) {
        return 0;
    }
    /* Zero-filled, so that a key shorter than 16 octets is padded. */
    std::memset(stream->buffer, 0, 16);
    JIXCdrStream_resetPosition(stream);
    if (!PRESLocatorPingMessagePlugin_serialize_key(data, instance, stream, 0, 0, 1, nullptr)) {
        return 0;
    }
    const int32_t written = JIXCdrStream_getCurrentPositionOffset(stream);
    if (keyMax > 16 || written > 16) {
        JIXCdrStream_computeMD5(stream, keyHash->value);
    } else {
        std::memcpy(keyHash->value, stream->buffer, 16);
    }
    keyHash->length = 16;
    return 1;
}

int PRESLocatorPingMessagePlugin_serialized_sample_to_keyhash(
    PRESTypePluginEndpointData endpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    if (data == nullptr || data->keyHashSample == nullptr) return 0;
    if (!PRESLocatorPingMessagePlugin_serialized_sample_to_key(
            data, data->keyHashSample, stream, deserializeEncapsulation, 1, endpointPluginQos)) {
        return 0;
    }
    return PRESLocatorPingMessagePlugin_instance_to_keyhash(data, keyHash, data->keyHashSample);
}

int PRESLocatorPingMessagePlugin_serialize(PRESTypePluginEndpointData, const void *sample,
                                           JIXCdrStream *stream, int serializeEncapsulation,
                                           uint16_t encapsulationId, int serializeSample, void *)
{
    if (!putHeader(stream, serializeEncapsulation, encapsulationId)) return 0;
    if (!serializeSample) return 1;
    const auto *message = static_cast<const PRESLocatorPingMessage *>(sample);
    return MIGRtpsGuid_serialize(nullptr, &message->guid, stream) &&
           MIGRtps_serializeIpv6Locator(nullptr, &message->locator, stream);
}

int PRESLocatorPingMessagePlugin_deserialize(PRESTypePluginEndpointData, void **sample, int *,
                                             JIXCdrStream *stream, int deserializeEncapsulation,
                                             int deserializeSample, void *)
{
    if (!getHeader(stream, deserializeEncapsulation)) return 0;
    if (!deserializeSample) return 1;
    auto *message = static_cast<PRESLocatorPingMessage *>(*sample);
    PRESLocatorPingMessage_initialize(message);
    return readMembers(message, stream);
}

void PRESLocatorPingMessagePlugin_return_sample(PRESTypePluginEndpointData endpointData,
                                                void *sample, void *handle)
{
    PRESLocatorPingMessage_finalize(static_cast<PRESLocatorPingMessage *>(sample));
    PRESTypePluginDefaultEndpointData_returnSample(endpointData, sample, handle);
}

uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData,
                                                                     int includeEncapsulation,
                                                                     uint16_t,
                                                                     uint32_t currentAlignment)
{
    return messageSize(includeEncapsulation, currentAlignment);
}

uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData,
                                                                     int includeEncapsulation,
                                                                     uint16_t,
                                                                     uint32_t currentAlignment)
{
    return messageSize(includeEncapsulation, currentAlignment);
}

uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_size(PRESTypePluginEndpointData,
                                                                 int includeEncapsulation,
                                                                 uint16_t,
                                                                 uint32_t currentAlignment,
                                                                 const void *)
{
    return messageSize(includeEncapsulation, currentAlignment);
}

int32_t PRESLocatorPingMessagePlugin_get_key_kind() { return PRES_TYPEPLUGIN_USER_KEY; }

uint32_t PRESLocatorPingMessagePlugin_get_serialized_key_max_size_ex(PRESTypePluginEndpointData,
                                                                     int *overflow,
                                                                     int includeEncapsulation,
                                                                     uint16_t,
                                                                     uint32_t currentAlignment)
{
    const uint64_t end = afterHeader(includeEncapsulation, currentAlignment) + GUID_OCTETS;
    const uint64_t size = end - currentAlignment;
    if (end > UINT32_MAX) {
        if (overflow != nullptr) *overflow = 1;
        return 0;
    }
    if (overflow != nullptr) *overflow = 0;
    return static_cast<uint32_t>(size);
}

uint32_t PRESLocatorPingMessagePlugin_get_serialized_key_max_size(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment)
{
    int overflow = 0;
    const uint32_t size = PRESLocatorPingMessagePlugin_get_serialized_key_max_size_ex(
        endpointData, &overflow, includeEncapsulation, encapsulationId, currentAlignment);
    return overflow ? PRES_LOCATOR_PING_MESSAGE_KEY_SIZE_OVERFLOW : size;
}

int PRESLocatorPingMessagePlugin_instance_to_key(PRESTypePluginEndpointData, void *key,
                                                 const void *instance)
{
    static_cast<PRESLocatorPingMessage *>(key)->guid =
        static_cast<const PRESLocatorPingMessage *>(instance)->guid;
    return 1;
}

int PRESLocatorPingMessagePlugin_key_to_instance(PRESTypePluginEndpointData, void *instance,
                                                 const void *key)
{
    static_cast<PRESLocatorPingMessage *>(instance)->guid =
        static_cast<const PRESLocatorPingMessage *>(key)->guid;
    return 1;
}

int PRESLocatorPingMessagePlugin_serialize_key(PRESTypePluginEndpointData, const void *sample,
                                               JIXCdrStream *stream, int serializeEncapsulation,
                                               uint16_t encapsulationId, int serializeKey, void *)
{
    if (!putHeader(stream, serializeEncapsulation, encapsulationId)) return 0;
    if (!serializeKey) return 1;
    return MIGRtpsGuid_serialize(nullptr, &static_cast<const PRESLocatorPingMessage *>(sample)->guid,
                                 stream);
}

int PRESLocatorPingMessagePlugin_deserialize_key(PRESTypePluginEndpointData, void **sample, int *,
                                                 JIXCdrStream *stream,
                                                 int deserializeEncapsulation, int deserializeKey,
                                                 void *)
{
    if (!getHeader(stream, deserializeEncapsulation)) return 0;
    if (!deserializeKey) return 1;
    MIGRtpsGuid guid;
    if (!MIGRtpsGuid_deserialize(nullptr, &guid, stream)) return 0;
    static_cast<PRESLocatorPingMessage *>(*sample)->guid = guid;
    return 1;
}

int PRESLocatorPingMessagePlugin_serialized_sample_to_key(PRESTypePluginEndpointData,
                                                          void *sample, JIXCdrStream *stream,
                                                          int deserializeEncapsulation,
                                                          int deserializeKey, void *)
{
    if (!getHeader(stream, deserializeEncapsulation)) return 0;
    if (!deserializeKey) return 1;
    MIGRtpsGuid guid;
    if (!MIGRtpsGuid_deserialize(nullptr, &guid, stream)) return 0;
    static_cast<PRESLocatorPingMessage *>(sample)->guid = guid;
    return MIGRtps_skipIpv6Locator(nullptr, stream) || tolerated(stream);
}

int PRESLocatorPingMessagePlugin_deserialize_key_sample(PRESTypePluginEndpointData endpointData,
                                                        void *sample, JIXCdrStream *stream,
                                                        int deserializeEncapsulation,
                                                        int deserializeKey,
                                                        void *endpointPluginQos)
{
    return PRESLocatorPingMessagePlugin_serialized_sample_to_key(
        endpointData, sample, stream, deserializeEncapsulation, deserializeKey, endpointPluginQos);
}

int PRESLocatorPingMessagePlugin_skip(PRESTypePluginEndpointData, JIXCdrStream *stream,
                                      int skipEncapsulation, int skipSample, void *)
{
    if (skipEncapsulation && !JIXCdrStream_skipEncapsulationHeader(stream)) return 0;
    if (!skipSample) return 1;
    return MIGRtpsGuid_skip(nullptr, stream) && MIGRtps_skipIpv6Locator(nullptr, stream);
}

int PRESLocatorPingMessagePlugin_serialize_to_cdr_buffer(char *buffer, uint32_t *length,
                                                         const PRESLocatorPingMessage *message)
{
    if (length == nullptr) return 0;
    if (buffer == nullptr) {
        *length = PRESLocatorPingMessagePlugin_get_serialized_sample_size(
            nullptr, 1, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 0, message);
        return *length != 0;
    }
    if (*length > static_cast<uint32_t>(INT32_MAX)) return 0;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, buffer, static_cast<int>(*length));
    if (!PRESLocatorPingMessagePlugin_serialize(nullptr, message, &stream, 1,
                                                JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1, nullptr)) {
        return 0;
    }
    *length = static_cast<uint32_t>(stream.position - stream.buffer);
    return 1;
}

int PRESLocatorPingMessagePlugin_deserialize_from_cdr_buffer(PRESLocatorPingMessage *message,
                                                             const char *buffer, uint32_t length)
{
    if (buffer == nullptr || length > static_cast<uint32_t>(INT32_MAX)) return 0;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    /* Read only: the stream's buffer pointer is not const. */
    JIXCdrStream_attachBuffer(&stream, const_cast<char *>(buffer), static_cast<int>(length));
    void *sample = message;
    return PRESLocatorPingMessagePlugin_deserialize(nullptr, &sample, nullptr, &stream, 1, 1,
                                                    nullptr);
}
