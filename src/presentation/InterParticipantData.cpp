/* The participant liveliness message: its wire format, key hash, sizes and
 * the type plug-in record. */
#include "presentation/InterParticipantData.h"

#include "cdr/CdrPrimitive.h"
#include "datastruct/String.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstdio>
#include <cstring>

const char *const PRES_INTER_PARTICIPANT_TYPE_NAME = "PRESInterParticipantParameter";
const char *const PRES_INTER_PARTICIPANT_ENDPOINT_TYPE_NAME = "PRESInterParticipant";
const char *const PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY =
    "PRESInterParticipantDataMaxLength";

namespace {

constexpr int KEY_OCTETS = 16;

#define LOG_CREATE(CONTEXT, WHAT)                                                        \
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_LIVELINESS, (CONTEXT), \
                       &JIX_LOG_CREATION_FAILURE_s, (WHAT))

uint32_t pad4(uint32_t a) { return (4u - (a & 3u)) & 3u; }

PRESInterParticipantEndpointData *recordOf(PRESTypePluginEndpointData endpointData)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    return data != nullptr ? static_cast<PRESInterParticipantEndpointData *>(data->userData)
                           : nullptr;
}

/* Writes one key word most significant octet first. */
int putWord(JIXCdrStream *stream, uint32_t word)
{
    if (!JIXCdrStream_align(stream, 4) || !JIXCdrStream_checkSize(stream, 4)) return 0;
    auto *at = reinterpret_cast<uint8_t *>(stream->position);
    at[0] = static_cast<uint8_t>(word >> 24);
    at[1] = static_cast<uint8_t>(word >> 16);
    at[2] = static_cast<uint8_t>(word >> 8);
    at[3] = static_cast<uint8_t>(word);
    stream->position += 4;
    return 1;
}

int getWord(JIXCdrStream *stream, uint32_t *word)
{
    if (!JIXCdrStream_align(stream, 4) || !JIXCdrStream_checkSize(stream, 4)) return 0;
    const auto *at = reinterpret_cast<const uint8_t *>(stream->position);
    *word = static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
            static_cast<uint32_t>(at[2]) << 8 | at[3];
    stream->position += 4;
    return 1;
}

/* The header when asked: written from encapsulationId, the byte order it
 * names selected. */
int putHeader(JIXCdrStream *stream, int asked, uint16_t encapsulationId)
{
    return !asked || JIXCdrStream_serializeEncapsulationHeader(stream, encapsulationId);
}

/* The header when asked: ids 0 and 2 big-endian, 1 and 3 little-endian;
 * the stream refuses the others. */
int getHeader(JIXCdrStream *stream, int asked)
{
    return !asked || JIXCdrStream_deserializeEncapsulationHeader(stream);
}

uint32_t afterHeader(int includeEncapsulation, uint32_t a)
{
    return includeEncapsulation ? ((a + 1u) & ~1u) + 4u : a;
}

void returnData(PRESInterParticipantEndpointData *record, PRESInterParticipantParameter *sample)
{
    if (sample->data.octets == nullptr) return;
    if (record != nullptr && record->dataPool != nullptr) {
        REDAFastBufferPool_returnBuffer(record->dataPool, sample->data.octets);
    }
    sample->data = {0, 0, nullptr};
}

}  // namespace

/* ------------------------------------------------------------------------
 * The key */

void PRESInterParticipantKey_copy(PRESInterParticipantKey *destination,
                                  const PRESInterParticipantKey *source)
{
    *destination = *source;
}

int PRESInterParticipantKey_serialize(const PRESInterParticipantKey *key, JIXCdrStream *stream)
{
    if (!putWord(stream, key->hostId)) {
        std::printf("PRESInterParticipantKey_serialize: Host id failed\n");
        return 0;
    }
    if (!putWord(stream, key->appId)) {
        std::printf("PRESInterParticipantKey_serialize: App id failed\n");
        return 0;
    }
    if (!putWord(stream, key->instanceId)) {
        std::printf("PRESInterParticipantKey_serialize: Instance id failed\n");
        return 0;
    }
    return putWord(stream, key->kind);
}

int PRESInterParticipantKey_deserialize(PRESInterParticipantKey *key, JIXCdrStream *stream)
{
    return getWord(stream, &key->hostId) && getWord(stream, &key->appId) &&
           getWord(stream, &key->instanceId) && getWord(stream, &key->kind);
}

uint32_t PRESInterParticipantKey_getMaxSizeSerialized(uint32_t currentAlignment)
{
    return pad4(currentAlignment) + KEY_OCTETS;
}

void PRESInterParticipantKey_print(const PRESInterParticipantKey *key, const char *name,
                                   int indent)
{
    REDAString_printIndent(indent);
    JIXLog_debug("%s:\n", name);
    const char *labels[4] = {"Host Id", "App Id", "Instance Id", "Kind"};
    const uint32_t words[4] = {key->hostId, key->appId, key->instanceId, key->kind};
    for (int i = 0; i < 4; ++i) {
        REDAString_printIndent(indent + 1);
        JIXLog_debug("%s: %u\n", labels[i], words[i]);
    }
}

uint32_t PRESSequenceOctet_getMaxSizeSerialized(uint32_t currentAlignment, uint32_t maximum)
{
    return pad4(currentAlignment) + 4u + maximum;
}

/* ------------------------------------------------------------------------
 * Samples */

int PRESInterParticipantDataTypePlugin_initialize_ex(PRESInterParticipantParameter *sample)
{
    sample->key = {0, 0, 0, 0};
    sample->data = {0, 0, nullptr};
    return 1;
}

PRESInterParticipantParameter *PRESInterParticipantDataTypePlugin_createSample_ex()
{
    PRESInterParticipantParameter *sample = nullptr;
    if (JIXOsapiHeap_allocateStructure(&sample, PRESInterParticipantParameter) == nullptr) {
        return nullptr;
    }
    if (!PRESInterParticipantDataTypePlugin_initialize_ex(sample)) {
        JIXOsapiHeap_freeStructure(sample);
        return nullptr;
    }
    return sample;
}

void PRESInterParticipantDataTypePlugin_finalize(PRESInterParticipantParameter *) {}

void *PRESInterParticipantDataTypePluginEndpointData_createSample()
{
    return PRESInterParticipantDataTypePlugin_createSample_ex();
}

void PRESInterParticipantDataTypePluginEndpointData_deleteSample(void *sample)
{
    if (sample != nullptr) {
        JIXOsapiHeap_freeStructure(static_cast<PRESInterParticipantParameter *>(sample));
    }
}

void *PRESInterParticipantDataTypePluginEndpointData_createKey()
{
    PRESInterParticipantKey *key = nullptr;
    if (JIXOsapiHeap_allocateStructure(&key, PRESInterParticipantKey) == nullptr) return nullptr;
    *key = {0, 0, 0, 0};
    return key;
}

void PRESInterParticipantDataTypePluginEndpointData_deleteKey(void *key)
{
    if (key != nullptr) JIXOsapiHeap_freeStructure(static_cast<PRESInterParticipantKey *>(key));
}

void PRESInterParticipantDataTypePluginSupport_print(const PRESInterParticipantParameter *sample,
                                                     const char *name, int indent)
{
    REDAString_printIndent(indent);
    if (sample == nullptr) {
        JIXLog_debug("NULL\n");
        return;
    }
    JIXLog_debug("%s:\n", name);
    PRESInterParticipantKey_print(&sample->key, "key", indent + 1);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("data:");
    for (uint32_t i = 0; i < sample->data.length && sample->data.octets != nullptr; ++i) {
        JIXLog_debug(" %02x", sample->data.octets[i]);
    }
    JIXLog_debug("\n");
}

/* ------------------------------------------------------------------------
 * The record */

PRESTypePlugin *PRESInterParticipantDataTypePlugin_new()
{
    PRESTypePlugin *plugin = nullptr;
    if (JIXOsapiHeap_allocateStructure(&plugin, PRESTypePlugin) == nullptr) {
        LOG_CREATE("PRESInterParticipantDataTypePlugin_new", "plugin");
        return nullptr;
    }
    PRESTypePlugin_initialize(plugin, PRES_TYPEPLUGIN_KIND_C);
    plugin->onParticipantAttached = PRESInterParticipantDataTypePlugin_onParticipantAttached;
    plugin->onParticipantDetached = PRESInterParticipantDataTypePlugin_onParticipantDetached;
    plugin->onEndpointAttached = PRESInterParticipantDataTypePlugin_onEndpointAttached;
    plugin->onEndpointDetached = PRESInterParticipantDataTypePlugin_onEndpointDetached;
    plugin->copySampleFnc = PRESInterParticipantDataTypePlugin_copy;
    plugin->createSampleFnc = PRESTypePluginDefaultEndpointData_createSample;
    plugin->destroySampleFnc = PRESTypePluginDefaultEndpointData_deleteSample;
    plugin->instanceToKeyHashFnc = PRESInterParticipantDataTypePlugin_instanceToKeyHash;
    plugin->serializedSampleToKeyHashFnc =
        PRESInterParticipantDataTypePlugin_serializedSampleToKeyHash;
    plugin->serializeFnc = PRESInterParticipantDataTypePlugin_serialize;
    plugin->deserializeFnc = PRESInterParticipantDataTypePlugin_deserialize;
    plugin->getSampleFnc = PRESTypePluginDefaultEndpointData_getSample;
    plugin->returnSampleFnc = PRESInterParticipantDataTypePlugin_returnSample;
    plugin->getSerializedSampleMaxSizeFnc =
        PRESInterParticipantDataTypePlugin_getSerializedSampleMaxSize;
    plugin->getKeyKindFnc = PRESInterParticipantDataTypePlugin_getKeyKind;
    plugin->getKeyFnc = PRESTypePluginDefaultEndpointData_getKey;
    plugin->returnKeyFnc = PRESTypePluginDefaultEndpointData_returnKey;
    plugin->getSerializedKeyMaxSizeFnc = PRESInterParticipantDataTypePlugin_getSerializedKeyMaxSize;
    plugin->instanceToKeyFnc = PRESInterParticipantDataTypePlugin_instanceToKey;
    plugin->keyToInstanceFnc = PRESInterParticipantDataTypePlugin_keyToInstance;
    plugin->serializeKeyFnc = PRESInterParticipantDataTypePlugin_serializeKey;
    plugin->deserializeKeyFnc = PRESInterParticipantDataTypePlugin_deserializeKey;
    plugin->typeCode = nullptr;
    plugin->getBufferFnc = PRESTypePluginDefaultEndpointData_getBuffer;
    plugin->returnBufferFnc = PRESTypePluginDefaultEndpointData_returnBuffer;
    plugin->endpointTypeName = PRES_INTER_PARTICIPANT_ENDPOINT_TYPE_NAME;
    return plugin;
}

void PRESInterParticipantDataPlugin_delete(PRESTypePlugin *plugin)
{
    if (plugin != nullptr) JIXOsapiHeap_freeStructure(plugin);
}

PRESTypePluginParticipantData PRESInterParticipantDataTypePlugin_onParticipantAttached(
    void *, const PRESTypePluginParticipantInfo *info, int, void *, const JIXCdrTypeCode *)
{
    return PRESTypePluginDefaultParticipantData_new(info != nullptr ? &info->properties : nullptr);
}

void PRESInterParticipantDataTypePlugin_onParticipantDetached(
    PRESTypePluginParticipantData participantData)
{
    PRESTypePluginDefaultParticipantData_delete(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData));
}

PRESTypePluginEndpointData PRESInterParticipantDataTypePlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info, int,
    void *)
{
    static const char *const context = "PRESInterParticipantDataTypePlugin_onEndpointAttached";
    auto *participant = static_cast<PRESTypePluginDefaultParticipantData *>(participantData);
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
        participant, info, PRESInterParticipantDataTypePluginEndpointData_createSample,
        PRESInterParticipantDataTypePluginEndpointData_deleteSample,
        PRESInterParticipantDataTypePluginEndpointData_createKey,
        PRESInterParticipantDataTypePluginEndpointData_deleteKey);
    if (data == nullptr) {
        LOG_CREATE(context, "default endpoint data");
        return nullptr;
    }
    if (!PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(
            data, info,
            PRESInterParticipantDataTypePlugin_getSerializedKeyMaxSize(data, 0, 0, 0))) {
        LOG_CREATE(context, "MD5 stream");
        PRESTypePluginDefaultEndpointData_delete(data);
        return nullptr;
    }
    PRESInterParticipantEndpointData *record = nullptr;
    if (JIXOsapiHeap_allocateStructure(&record, PRESInterParticipantEndpointData) == nullptr) {
        LOG_CREATE(context, "pool");
        PRESTypePluginDefaultEndpointData_delete(data);
        return nullptr;
    }
    record->participantData = participant;
    record->dataMaxLength = 0;
    record->dataPool = nullptr;
    data->userData = record;
    int32_t maximum = 0;
    if (PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
            &maximum, &info->properties, PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY) == 0) {
        record->dataMaxLength = maximum;
    }
    if (record->dataMaxLength >= 1) {
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        property.growth.initial = info->initialSamples > 0 ? info->initialSamples : 1;
        property.growth.maximal = info->maxSamples;
        property.growth.increment = -1;
        record->dataPool = REDAFastBufferPool_new(record->dataMaxLength, 1, &property);
        if (record->dataPool == nullptr) {
            LOG_CREATE(context, "inter participant data pool");
            PRESInterParticipantDataTypePlugin_onEndpointDetached(data);
            return nullptr;
        }
    }
    if (info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER &&
        !PRESTypePluginDefaultEndpointData_createWriterPool(
            data, info, PRESInterParticipantDataTypePlugin_getSerializedSampleMaxSize, data,
            nullptr, nullptr)) {
        LOG_CREATE(context, "endpoint data");
        PRESInterParticipantDataTypePlugin_onEndpointDetached(data);
        return nullptr;
    }
    return data;
}

void PRESInterParticipantDataTypePlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    if (data == nullptr) return;
    PRESInterParticipantEndpointData *record = recordOf(data);
    if (record != nullptr) {
        /* The key-hash sample may hold a pool buffer. */
        if (data->keyHashSample != nullptr) {
            returnData(record, static_cast<PRESInterParticipantParameter *>(data->keyHashSample));
        }
        REDAFastBufferPool_delete(record->dataPool);
        JIXOsapiHeap_freeStructure(record);
        data->userData = nullptr;
    }
    PRESTypePluginDefaultEndpointData_delete(data);
}

/* ------------------------------------------------------------------------
 * Slots */

int PRESInterParticipantDataTypePlugin_copy(PRESTypePluginEndpointData, void *destination,
                                            const void *source)
{
    auto *to = static_cast<PRESInterParticipantParameter *>(destination);
    const auto *from = static_cast<const PRESInterParticipantParameter *>(source);
    PRESInterParticipantKey_copy(&to->key, &from->key);
    return PRESSequenceOctet_copy(&to->data, &from->data);
}

int PRESInterParticipantDataTypePlugin_instanceToKeyHash(PRESTypePluginEndpointData,
                                                         MIGRtpsKeyHash *keyHash,
                                                         const void *instance)
{
    const auto *key = static_cast<const PRESInterParticipantKey *>(instance);
    const uint32_t words[4] = {key->hostId, key->appId, key->instanceId, key->kind};
    for (int i = 0; i < 4; ++i) {
        for (int o = 0; o < 4; ++o) {
            keyHash->value[4 * i + o] = static_cast<uint8_t>(words[i] >> (24 - 8 * o));
        }
    }
    keyHash->length = KEY_OCTETS;
    return 1;
}

int PRESInterParticipantDataTypePlugin_serializedSampleToKeyHash(
    PRESTypePluginEndpointData endpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    if (data == nullptr || data->keyHashSample == nullptr) return 0;
    void *sample = data->keyHashSample;
    int drop = 0;
    const int ok = PRESInterParticipantDataTypePlugin_deserialize(
        data, &sample, &drop, stream, deserializeEncapsulation, 1, endpointPluginQos);
    auto *read = static_cast<PRESInterParticipantParameter *>(data->keyHashSample);
    if (ok) PRESInterParticipantDataTypePlugin_instanceToKeyHash(data, keyHash, &read->key);
    /* Only the key counts here: the octets' buffer goes back at once. */
    returnData(recordOf(data), read);
    return ok;
}

int PRESInterParticipantDataTypePlugin_serialize(PRESTypePluginEndpointData, const void *sample,
                                                 JIXCdrStream *stream, int serializeEncapsulation,
                                                 uint16_t encapsulationId, int serializeSample,
                                                 void *)
{
    if (!putHeader(stream, serializeEncapsulation, encapsulationId)) return 0;
    if (!serializeSample) return 1;
    const auto *s = static_cast<const PRESInterParticipantParameter *>(sample);
    if (!PRESInterParticipantKey_serialize(&s->key, stream)) return 0;
    return JIXCdrStream_serializePrimitiveSequence(stream, s->data.octets, s->data.length,
                                                   s->data.maximum, JIX_CDR_PRIMITIVE_OCTET);
}

int PRESInterParticipantDataTypePlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                                   void **sample, int *, JIXCdrStream *stream,
                                                   int deserializeEncapsulation,
                                                   int deserializeSample, void *)
{
    if (!getHeader(stream, deserializeEncapsulation)) return 0;
    if (!deserializeSample) return 1;
    auto *s = static_cast<PRESInterParticipantParameter *>(*sample);
    if (!PRESInterParticipantKey_deserialize(&s->key, stream)) return 0;
    PRESInterParticipantEndpointData *record = recordOf(endpointData);
    const bool pooled = record != nullptr && record->dataMaxLength >= 1;
    if (pooled && s->data.octets == nullptr) {
        void *buffer = REDAFastBufferPool_getBuffer(record->dataPool);
        if (buffer == nullptr) return 0;
        s->data = {static_cast<uint32_t>(record->dataMaxLength), 0,
                   static_cast<uint8_t *>(buffer)};
    }
    uint32_t length = 0;
    const int ok = JIXCdrStream_deserializePrimitiveSequence(stream, s->data.octets, &length,
                                                             s->data.maximum,
                                                             JIX_CDR_PRIMITIVE_OCTET);
    s->data.length = ok ? length : 0;
    if (pooled && (!ok || length == 0)) returnData(record, s);
    return ok;
}

void PRESInterParticipantDataTypePlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                     void *sample, void *handle)
{
    returnData(recordOf(endpointData), static_cast<PRESInterParticipantParameter *>(sample));
    PRESTypePluginDefaultEndpointData_returnSample(endpointData, sample, handle);
}

uint32_t PRESInterParticipantDataTypePlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t,
    uint32_t currentAlignment)
{
    const PRESInterParticipantEndpointData *record = recordOf(endpointData);
    const uint32_t maximum =
        record != nullptr && record->dataMaxLength > 0 ? static_cast<uint32_t>(record->dataMaxLength)
                                                       : 0u;
    uint32_t a = afterHeader(includeEncapsulation, currentAlignment);
    a += PRESInterParticipantKey_getMaxSizeSerialized(a);
    a += PRESSequenceOctet_getMaxSizeSerialized(a, maximum);
    return a - currentAlignment;
}

int32_t PRESInterParticipantDataTypePlugin_getKeyKind() { return PRES_TYPEPLUGIN_USER_KEY; }

uint32_t PRESInterParticipantDataTypePlugin_getSerializedKeyMaxSize(PRESTypePluginEndpointData,
                                                                    int includeEncapsulation,
                                                                    uint16_t,
                                                                    uint32_t currentAlignment)
{
    uint32_t a = afterHeader(includeEncapsulation, currentAlignment);
    a += PRESInterParticipantKey_getMaxSizeSerialized(a);
    return a - currentAlignment;
}

int PRESInterParticipantDataTypePlugin_instanceToKey(PRESTypePluginEndpointData, void *key,
                                                     const void *instance)
{
    PRESInterParticipantKey_copy(static_cast<PRESInterParticipantKey *>(key),
                                 &static_cast<const PRESInterParticipantParameter *>(instance)->key);
    return 1;
}

int PRESInterParticipantDataTypePlugin_keyToInstance(PRESTypePluginEndpointData, void *instance,
                                                     const void *key)
{
    PRESInterParticipantKey_copy(&static_cast<PRESInterParticipantParameter *>(instance)->key,
                                 static_cast<const PRESInterParticipantKey *>(key));
    return 1;
}

int PRESInterParticipantDataTypePlugin_serializeKey(PRESTypePluginEndpointData, const void *sample,
                                                    JIXCdrStream *stream,
                                                    int serializeEncapsulation,
                                                    uint16_t encapsulationId, int serializeKey,
                                                    void *)
{
    if (!putHeader(stream, serializeEncapsulation, encapsulationId)) return 0;
    if (!serializeKey) return 1;
    return PRESInterParticipantKey_serialize(
        &static_cast<const PRESInterParticipantParameter *>(sample)->key, stream);
}

int PRESInterParticipantDataTypePlugin_deserializeKey(PRESTypePluginEndpointData, void **sample,
                                                      int *, JIXCdrStream *stream,
                                                      int deserializeEncapsulation,
                                                      int deserializeKey, void *)
{
    if (!getHeader(stream, deserializeEncapsulation)) return 0;
    if (!deserializeKey) return 1;
    return PRESInterParticipantKey_deserialize(
        &static_cast<PRESInterParticipantParameter *>(*sample)->key, stream);
}
