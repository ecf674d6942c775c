/* The participant state sample: its wire form, key, key hash, sizes, print
 * and the type plug-in record. */
#include "discovery/DiscParticipantStatePlugin.h"

#include "discovery/DiscBuiltinTopicDataPlugin.h"

#include "datastruct/String.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstring>

const char *const DISC_PARTICIPANT_STATE_TOPIC_NAME = "DISCParticipantState";
const char *const DISC_PARTICIPANT_STATE_TYPE_NAME = "DISCParticipantStateParameter";

namespace {

constexpr uint64_t GUID_OCTETS = 16;

/* The process's one plug-in record. */
PRESTypePlugin *g_plugin = nullptr;

/* The position after the header from alignment a: a padded to 2, plus 4. */
uint64_t afterHeader(int includeEncapsulation, uint64_t a)
{
    return includeEncapsulation ? ((a + 1u) & ~uint64_t(1)) + 4u : a;
}

int putHeader(JIXCdrStream *stream, int asked, uint16_t encapsulationId)
{
    return !asked || JIXCdrStream_serializeEncapsulationHeader(stream, encapsulationId);
}

int getHeader(JIXCdrStream *stream, int asked)
{
    return !asked || JIXCdrStream_deserializeEncapsulationHeader(stream);
}

DISCParticipantStateParameter *of(void *sample)
{
    return static_cast<DISCParticipantStateParameter *>(sample);
}
const DISCParticipantStateParameter *of(const void *sample)
{
    return static_cast<const DISCParticipantStateParameter *>(sample);
}

void *createData() { return DISCParticipantStateTypePluginSupport_createData(); }
void destroyData(void *sample) { DISCParticipantStateTypePluginSupport_destroyData(of(sample)); }
void *createKey() { return DISCParticipantStateTypePluginSupport_createKey(); }
void destroyKey(void *key) { DISCParticipantStateTypePluginSupport_destroyKey(of(key)); }

/* Every sample has the same size. */
uint32_t sampleSize(PRESTypePluginEndpointData data, int includeEncapsulation, uint16_t id,
                    uint32_t currentAlignment, const void *)
{
    return DISCParticipantStateTypePlugin_getSerializedSampleMaxSize(data, includeEncapsulation,
                                                                     id, currentAlignment);
}

PRESTypePlugin *newPlugin()
{
    PRESTypePlugin *plugin = nullptr;
    if (JIXOsapiHeap_allocateStructure(&plugin, PRESTypePlugin) == nullptr) return nullptr;
    PRESTypePlugin_initialize(plugin, PRES_TYPEPLUGIN_KIND_C);
    plugin->onParticipantAttached = PRESTypePluginDefault_onParticipantAttached;
    plugin->onParticipantDetached = PRESTypePluginDefault_onParticipantDetached;
    plugin->onEndpointAttached = DISCParticipantStateTypePlugin_onEndpointAttached;
    plugin->onEndpointDetached = PRESTypePluginDefault_onEndpointDetached;
    plugin->copySampleFnc = DISCParticipantStateTypePlugin_copy;
    plugin->createSampleFnc = PRESTypePluginDefaultEndpointData_createSample;
    plugin->destroySampleFnc = PRESTypePluginDefaultEndpointData_deleteSample;
    plugin->instanceToKeyHashFnc = DISCParticipantStateTypePlugin_instanceToKeyHash;
    plugin->serializedSampleToKeyHashFnc = DISCParticipantStateTypePlugin_serializedSampleToKeyHash;
    plugin->serializeFnc = DISCParticipantStateTypePlugin_serialize;
    plugin->deserializeFnc = DISCParticipantStateTypePlugin_deserialize;
    plugin->getSampleFnc = PRESTypePluginDefaultEndpointData_getSample;
    plugin->returnSampleFnc = PRESTypePluginDefaultEndpointData_returnSample;
    plugin->getSerializedSampleMaxSizeFnc = DISCParticipantStateTypePlugin_getSerializedSampleMaxSize;
    plugin->getKeyKindFnc = DISCParticipantStateTypePlugin_getKeyKind;
    plugin->getKeyFnc = PRESTypePluginDefaultEndpointData_getKey;
    plugin->returnKeyFnc = PRESTypePluginDefaultEndpointData_returnKey;
    plugin->getSerializedKeyMaxSizeFnc = DISCParticipantStateTypePlugin_getSerializedKeyMaxSize;
    plugin->instanceToKeyFnc = DISCParticipantStateTypePlugin_instanceToKey;
    plugin->keyToInstanceFnc = DISCParticipantStateTypePlugin_keyToInstance;
    plugin->serializeKeyFnc = DISCParticipantStateTypePlugin_serializeKey;
    plugin->deserializeKeyFnc = DISCParticipantStateTypePlugin_deserializeKey;
    plugin->getBufferFnc = PRESTypePluginDefaultEndpointData_getBuffer;
    plugin->returnBufferFnc = PRESTypePluginDefaultEndpointData_returnBuffer;
    plugin->endpointTypeName = DISC_PARTICIPANT_STATE_TYPE_NAME;
    return plugin;
}

}  // namespace

/* ------------------------------------------------------------------------
 * The record */

PRESTypePlugin **DISCParticipantStateTypePlugin_assert()
{
    if (g_plugin == nullptr) g_plugin = newPlugin();
    return g_plugin != nullptr ? &g_plugin : nullptr;
}

void DISCParticipantStateTypePlugin_delete(PRESTypePlugin *plugin)
{
    if (plugin != nullptr) JIXOsapiHeap_freeStructure(plugin);
}

/* ------------------------------------------------------------------------
 * Samples and keys */

DISCParticipantStateParameter *DISCParticipantStateTypePluginSupport_createData()
{
    DISCParticipantStateParameter *sample = nullptr;
    return JIXOsapiHeap_allocateStructure(&sample, DISCParticipantStateParameter);
}

void DISCParticipantStateTypePluginSupport_destroyData(DISCParticipantStateParameter *sample)
{
    if (sample != nullptr) JIXOsapiHeap_freeStructure(sample);
}

DISCParticipantStateParameter *DISCParticipantStateTypePluginSupport_createKey()
{
    return DISCParticipantStateTypePluginSupport_createData();
}

void DISCParticipantStateTypePluginSupport_destroyKey(DISCParticipantStateParameter *key)
{
    DISCParticipantStateTypePluginSupport_destroyData(key);
}

int DISCParticipantStateTypePluginSupport_initializeData(DISCParticipantStateParameter *sample)
{
    std::memset(sample, 0, sizeof *sample);
    sample->state = DISC_PARTICIPANT_STATE_UNSET;
    return 1;
}

void DISCParticipantStateTypePluginSupport_finalizeData(DISCParticipantStateParameter *) {}

void DISCParticipantStateTypePluginSupport_print(const DISCParticipantStateParameter *sample,
                                                 const char *description, int indent)
{
    REDAString_printIndent(indent);
    if (description != nullptr) {
        JIXLog_debug("%s:\n", description);
    } else {
        JIXLog_debug("\n");
    }
    if (sample == nullptr) {
        REDAString_printIndent(indent + 1);
        JIXLog_debug("NULL\n");
        return;
    }
    MIGRtpsGuid_print(&sample->sourceParticipantGuid, "sourceParticipantGuid", indent + 1);
    const char *state = sample->state == DISC_PARTICIPANT_STATE_ACCEPTED  ? "accepted"
                        : sample->state == DISC_PARTICIPANT_STATE_IGNORED ? "ignored"
                                                                          : "<unknown>";
    REDAString_printIndent(indent);
    JIXLog_debug("  %s\n", state);
    MIGRtpsGuid_print(&sample->subjectParticipantGuid, "subjectParticipantGuid", indent + 1);
}

/* ------------------------------------------------------------------------
 * Slots */

PRESTypePluginEndpointData DISCParticipantStateTypePlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info, int,
    void *)
{
    /* The MD5 stream brings the temporary sample the key hash of a
     * serialized sample reads into. */
    return PRESTypePluginDefaultEndpointData_newFixedSize(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData), info, createData,
        destroyData, createKey, destroyKey,
        DISCParticipantStateTypePlugin_getSerializedKeyMaxSize(nullptr, 0, 0, 0),
        DISCParticipantStateTypePlugin_getSerializedSampleMaxSize, sampleSize);
}

int DISCParticipantStateTypePlugin_copy(PRESTypePluginEndpointData, void *destination,
                                        const void *source)
{
    *of(destination) = *of(source);
    return 1;
}

int DISCParticipantStateTypePlugin_instanceToKeyHash(PRESTypePluginEndpointData,
                                                     MIGRtpsKeyHash *keyHash,
                                                     const void *instance)
{
    DISCBuiltinTopicDataPlugin_guidToKeyHash(keyHash, &of(instance)->subjectParticipantGuid);
    return 1;
}

int DISCParticipantStateTypePlugin_serializedSampleToKeyHash(
    PRESTypePluginEndpointData endpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    if (data == nullptr || data->keyHashSample == nullptr) return 0;
    void *sample = data->keyHashSample;
    if (!DISCParticipantStateTypePlugin_deserialize(data, &sample, nullptr, stream,
                                                    deserializeEncapsulation, 1,
                                                    endpointPluginQos)) {
        return 0;
    }
    return DISCParticipantStateTypePlugin_instanceToKeyHash(data, keyHash, sample);
}

int DISCParticipantStateTypePlugin_serialize(PRESTypePluginEndpointData, const void *sample,
                                             JIXCdrStream *stream, int serializeEncapsulation,
                                             uint16_t encapsulationId, int serializeSample, void *)
{
    if (!putHeader(stream, serializeEncapsulation, encapsulationId)) return 0;
    if (!serializeSample) return 1;
    const DISCParticipantStateParameter *s = of(sample);
    /* A state that does not fit leaves no room for the GUIDs either, whose
     * failure is the one reported. */
    JIXCdrStream_serializeLong(stream, &s->state);
    return MIGRtpsGuid_serialize(nullptr, &s->sourceParticipantGuid, stream) &&
           MIGRtpsGuid_serialize(nullptr, &s->subjectParticipantGuid, stream);
}

int DISCParticipantStateTypePlugin_deserialize(PRESTypePluginEndpointData, void **sample, int *,
                                               JIXCdrStream *stream, int deserializeEncapsulation,
                                               int deserializeSample, void *)
{
    if (!getHeader(stream, deserializeEncapsulation)) return 0;
    if (!deserializeSample) return 1;
    DISCParticipantStateParameter *s = of(*sample);
    /* The state's room is checked like the GUIDs': a short buffer fails. */
    int32_t state = 0;
    if (!JIXCdrStream_deserializeLong(stream, &state)) return 0;
    s->state = state;
    return MIGRtpsGuid_deserialize(nullptr, &s->sourceParticipantGuid, stream) &&
           MIGRtpsGuid_deserialize(nullptr, &s->subjectParticipantGuid, stream);
}

uint32_t DISCParticipantStateTypePlugin_getSerializedSampleMaxSize(PRESTypePluginEndpointData,
                                                                   int includeEncapsulation,
                                                                   uint16_t,
                                                                   uint32_t currentAlignment)
{
    uint64_t a = afterHeader(includeEncapsulation, currentAlignment);
    a = ((a + 3u) & ~uint64_t(3)) + 4u + 2u * GUID_OCTETS;
    return static_cast<uint32_t>(a - currentAlignment);
}

int32_t DISCParticipantStateTypePlugin_getKeyKind() { return PRES_TYPEPLUGIN_USER_KEY; }

uint32_t DISCParticipantStateTypePlugin_getSerializedKeyMaxSize(PRESTypePluginEndpointData,
                                                                int includeEncapsulation,
                                                                uint16_t,
                                                                uint32_t currentAlignment)
{
    const uint64_t a = afterHeader(includeEncapsulation, currentAlignment) + GUID_OCTETS;
    return static_cast<uint32_t>(a - currentAlignment);
}

int DISCParticipantStateTypePlugin_instanceToKey(PRESTypePluginEndpointData, void *key,
                                                 const void *instance)
{
    of(key)->subjectParticipantGuid = of(instance)->subjectParticipantGuid;
    return 1;
}

int DISCParticipantStateTypePlugin_keyToInstance(PRESTypePluginEndpointData, void *instance,
                                                 const void *key)
{
    DISCParticipantStateParameter *s = of(instance);
    DISCParticipantStateTypePluginSupport_initializeData(s);
    s->subjectParticipantGuid = of(key)->subjectParticipantGuid;
    return 1;
}

int DISCParticipantStateTypePlugin_serializeKey(PRESTypePluginEndpointData, const void *sample,
                                                JIXCdrStream *stream, int serializeEncapsulation,
                                                uint16_t encapsulationId, int serializeKey, void *)
{
    if (!putHeader(stream, serializeEncapsulation, encapsulationId)) return 0;
    if (!serializeKey) return 1;
    return MIGRtpsGuid_serialize(nullptr, &of(sample)->subjectParticipantGuid, stream);
}

int DISCParticipantStateTypePlugin_deserializeKey(PRESTypePluginEndpointData, void **sample, int *,
                                                  JIXCdrStream *stream,
                                                  int deserializeEncapsulation, int deserializeKey,
                                                  void *)
{
    if (!getHeader(stream, deserializeEncapsulation)) return 0;
    if (!deserializeKey) return 1;
    return MIGRtpsGuid_deserialize(nullptr, &of(*sample)->subjectParticipantGuid, stream);
}
