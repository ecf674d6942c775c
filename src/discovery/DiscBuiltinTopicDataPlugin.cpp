/* The shared wire shape of the announcement type plug-ins.
 *
 * Design notes:
 *  1. The encapsulation header goes through the CDR stream's header
 *     functions, which also move the alignment origin past it; the plain
 *     CDR identifiers they accept are refused afterwards.
 *  2. The key-hash scan walks headers itself instead of using the list
 *     reader: it must not apply the extended-header rules (0x3F01 is
 *     skipped by its 16-bit length like any other id) and must stop with a
 *     failure, not a success, at the sentinel.
 *  3. The record slots are process-wide. Their first assert may come from
 *     two participants created at once, so the slot is tested and filled
 *     under one mutex that guards nothing else and under which nothing
 *     else is locked. */
#include "discovery/DiscBuiltinTopicDataPlugin.h"

#include "presentation/ParameterList.h"

#include "platform/Heap.h"

#include <cstring>
#include <mutex>

namespace {

/* The lock of every record slot; a leaf. */
std::mutex &recordMutex()
{
    static std::mutex mutex;
    return mutex;
}

/* Dispatch id of a short id, must-understand bit dropped. */
uint16_t shortKeyId(uint16_t id)
{
    return static_cast<uint16_t>(id & ~0x4000u);
}

int serializeGuid(void *endpointData, const void *value, JIXCdrStream *stream, int, uint16_t,
                  int, void *)
{
    return MIGRtpsGuid_serialize(endpointData, static_cast<const MIGRtpsGuid *>(value), stream);
}

/* The key reader's value callback: passThroughC carries the key id. */
void deserializeKeyParameter(void *, int32_t *result, void *sample, JIXCdrStream *stream,
                             uint32_t id, uint32_t, int32_t, int32_t, void *passThroughC)
{
    const uint16_t keyId = *static_cast<const uint16_t *>(passThroughC);
    if (DISCBuiltinTopicDataPlugin_dispatchId(id) != keyId ||
        !MIGRtpsGuid_deserialize(nullptr, static_cast<MIGRtpsGuid *>(sample), stream)) {
        *result = 0;
    }
}

}  // namespace

int DISCBuiltinTopicDataPlugin_serializeEncapsulation(JIXCdrStream *stream)
{
    const uint16_t id = stream->endian == JIX_CDR_BIG_ENDIAN ? JIX_CDR_ENCAPSULATION_ID_PL_CDR_BE
                                                             : JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE;
    char *const start = stream->position;
    const uint16_t options = stream->encapsulationOptions;
    stream->encapsulationOptions = 0;
    if (!JIXCdrStream_serializeEncapsulationHeader(stream, id)) {
        stream->position = start;
        stream->encapsulationOptions = options;
        return 0;
    }
    return 1;
}

int DISCBuiltinTopicDataPlugin_deserializeEncapsulation(JIXCdrStream *stream)
{
    /* The stream's reader also takes the plain CDR identifiers; they are
     * refused here afterwards. */
    if (!JIXCdrStream_deserializeEncapsulationHeader(stream)) return 0;
    return stream->encapsulationId == JIX_CDR_ENCAPSULATION_ID_PL_CDR_BE ||
                   stream->encapsulationId == JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE
               ? 1
               : 0;
}

uint32_t DISCBuiltinTopicDataPlugin_dispatchId(uint32_t id32)
{
    const uint32_t low = id32 & 0x3FFFFFFFu;
    if ((id32 & DISC_BUILTIN_PID32_VENDOR_BIT) != 0 && low <= 0x3FFF) return low | 0x8000u;
    return low;
}

int DISCBuiltinTopicDataPlugin_isMustUnderstand(uint32_t id32)
{
    return (id32 & DISC_BUILTIN_PID32_MUST_UNDERSTAND_BIT) != 0 ? 1 : 0;
}

void DISCBuiltinTopicDataPlugin_guidToKeyHash(MIGRtpsKeyHash *keyHash, const MIGRtpsGuid *guid)
{
    const uint32_t words[4] = {guid->hostId, guid->appId, guid->instanceId, guid->objectId};
    for (int w = 0; w < 4; ++w) {
        keyHash->value[4 * w] = static_cast<uint8_t>(words[w] >> 24);
        keyHash->value[4 * w + 1] = static_cast<uint8_t>(words[w] >> 16);
        keyHash->value[4 * w + 2] = static_cast<uint8_t>(words[w] >> 8);
        keyHash->value[4 * w + 3] = static_cast<uint8_t>(words[w]);
    }
    keyHash->length = 16;
}

int DISCBuiltinTopicDataPlugin_serializedSampleToKeyHash(JIXCdrStream *stream,
                                                         MIGRtpsKeyHash *keyHash,
                                                         uint16_t keyId,
                                                         int deserializeEncapsulation)
{
    if (deserializeEncapsulation && !DISCBuiltinTopicDataPlugin_deserializeEncapsulation(stream)) {
        return 0;
    }
    for (;;) {
        uint16_t id = 0;
        uint16_t length = 0;
        if (!JIXCdrStream_align(stream, 2) || !JIXCdrStream_deserializeUnsignedShort(stream, &id) ||
            !JIXCdrStream_deserializeUnsignedShort(stream, &length)) {
            return 0;
        }
        if (id == MIG_RTPS_PID_SENTINEL) return 0;
        if (shortKeyId(id) == keyId) {
            /* The GUID is read inside its declared length only. */
            if (length < 16) return 0;
            MIGRtpsGuid guid;
            if (!MIGRtpsGuid_deserialize(nullptr, &guid, stream)) return 0;
            DISCBuiltinTopicDataPlugin_guidToKeyHash(keyHash, &guid);
            return 1;
        }
        if (!JIXCdrStream_checkSize(stream, length)) return 0;
        stream->position += length;
    }
}

int DISCBuiltinTopicDataPlugin_serializeKey(JIXCdrStream *stream, const MIGRtpsGuid *guid,
                                            uint16_t keyId, int serializeEncapsulation,
                                            int serializeKey)
{
    if (serializeEncapsulation && !DISCBuiltinTopicDataPlugin_serializeEncapsulation(stream)) {
        return 0;
    }
    if (!serializeKey) return 1;
    if (!PRESTypePlugin_serializeNonPrimitiveParameter(stream, guid, serializeGuid, keyId, 0, 0,
                                                       1, nullptr, nullptr)) {
        return 0;
    }
    return PRESTypePlugin_serializeParameterSequenceEnd(stream);
}

int DISCBuiltinTopicDataPlugin_deserializeKey(JIXCdrStream *stream, MIGRtpsGuid *guid,
                                              uint16_t keyId, int deserializeEncapsulation,
                                              int deserializeKey)
{
    if (deserializeEncapsulation && !DISCBuiltinTopicDataPlugin_deserializeEncapsulation(stream)) {
        return 0;
    }
    if (!deserializeKey) return 1;
    uint16_t id = keyId;
    return PRESTypePlugin_deserializeParameterSequence(guid, stream, nullptr,
                                                       deserializeKeyParameter, 0, 0, nullptr,
                                                       &id);
}

uint32_t DISCBuiltinTopicDataPlugin_getEncapsulationMaxSize(uint32_t currentAlignment)
{
    return ((currentAlignment + 1) & ~1u) + 4 - currentAlignment;
}

uint32_t DISCBuiltinTopicDataPlugin_getSerializedKeyMaxSize(int includeEncapsulation,
                                                            uint32_t currentAlignment)
{
    uint32_t offset = currentAlignment;
    if (includeEncapsulation) offset += DISCBuiltinTopicDataPlugin_getEncapsulationMaxSize(offset);
    offset += PRESTypePlugin_getParameterHeaderMaxSizeSerialized(offset) + 16;
    offset += PRESTypePlugin_getParameterHeaderMaxSizeSerialized(offset);
    return offset - currentAlignment;
}

PRESTypePlugin **DISCBuiltinTopicDataPlugin_assertRecord(PRESTypePlugin **slot,
                                                         DISCBuiltinTopicDataPluginFillFunction fill)
{
    std::lock_guard<std::mutex> guard(recordMutex());
    if (*slot != nullptr) return slot;
    PRESTypePlugin *plugin = nullptr;
    if (JIXOsapiHeap_allocateStructure(&plugin, PRESTypePlugin) == nullptr) return nullptr;
    PRESTypePlugin_initialize(plugin, PRES_TYPEPLUGIN_KIND_C);
    fill(plugin);
    *slot = plugin;
    return slot;
}

void DISCBuiltinTopicDataPlugin_deleteRecord(PRESTypePlugin *plugin)
{
    if (plugin != nullptr) JIXOsapiHeap_freeStructure(plugin);
}

void DISCBuiltinTopicDataPlugin_clearRecord(PRESTypePlugin **slot)
{
    std::lock_guard<std::mutex> guard(recordMutex());
    DISCBuiltinTopicDataPlugin_deleteRecord(*slot);
    *slot = nullptr;
}
