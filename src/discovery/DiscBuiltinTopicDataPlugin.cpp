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
 *     else is locked.
 *  4. The vendor pre-scan reads headers from the octets in place rather
 *     than through a copy of the stream: it runs once per endpoint
 *     announcement and only needs ids and lengths. */
#include "discovery/DiscBuiltinTopicDataPlugin.h"

#include "discovery/DiscBuiltinTopicPluginImpl.h"

#include "presentation/ParameterList.h"

#include "platform/Heap.h"
#include "rtps/RtpsParameterId.h"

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

namespace {

/* The ids whose low six bits are those of the sentinel, the vendor id or
 * the extended id: the plain-header loop below leaves them, with a false
 * alarm now and then, to the general steps. */
constexpr uint64_t kMaybeSpecialIds = (uint64_t{1} << (MIG_RTPS_PID_SENTINEL & 63)) |
                                      (uint64_t{1} << (MIG_RTPS_PID_VENDORID & 63)) |
                                      (uint64_t{1} << (JIX_CDR_PID_EXTENDED & 63));

/* Skips the plain short headers from p, in the order swap says: at even
 * offsets from origin, their four octets before end, an id that is none
 * of the sentinel, the vendor id and the extended id, and an even length
 * that leaves a whole header before end. Returns: the first header that
 * is not one of them, for the general steps, which read it from scratch
 * (so an odd length, a length beyond end and a false alarm of
 * kMaybeSpecialIds end the same way as before they were left to them). */
template <bool swap>
const char *skipPlainHeaders(const char *origin, const char *end, const char *p)
{
    if (((p - origin) & 1) != 0 || end - p < 4) return p;
    /* The octets from p to the last place a header fits. */
    ptrdiff_t room = end - 4 - p;
    for (;;) {
        uint16_t fields[2];
        std::memcpy(fields, p, 4);
        const uint16_t id = swap ? __builtin_bswap16(fields[0]) : fields[0];
        const uint16_t length = swap ? __builtin_bswap16(fields[1]) : fields[1];
        if ((kMaybeSpecialIds >> (id & 63)) & 1) return p;
        const ptrdiff_t step = 4 + static_cast<ptrdiff_t>(length);
        if ((length & 1) != 0 || step > room) return p;
        p += step;
        room -= step;
    }
}

}  // namespace

int DISCBuiltinTopicDataPlugin_listVendorIsOwn(const JIXCdrStream *stream, uint16_t ownVendorId)
{
    /* Runs on every endpoint announcement, so it walks the octets directly
     * (design note 4) with the stream's alignment, size and order rules. */
    const char *const origin = stream->alignmentOrigin;
    const char *const end = stream->buffer + stream->bufferLength;
    const bool swap = stream->swapBytes != 0;
    const char *at = stream->position;
    /* Aligns at to alignment counted from the origin; false when the
     * padding or the n octets after it are not in the buffer. */
    auto alignFor = [&](int64_t alignment, int64_t n) {
        const int64_t offset = at - origin;
        const int64_t aligned = (offset + alignment - 1) & -alignment;
        if (aligned > offset) {
            if (end - at < aligned - offset) return false;
            at = origin + aligned;
        }
        return end - at >= n;
    };
    auto word16 = [&](const char *q) {
        uint16_t v;
        std::memcpy(&v, q, 2);
        return swap ? __builtin_bswap16(v) : v;
    };
    auto word32 = [&](const char *q) {
        uint32_t v;
        std::memcpy(&v, q, 4);
        return swap ? __builtin_bswap32(v) : v;
    };
    /* The vendor id's two octets, most significant first in any order. */
    auto vendorIsOwn = [&](uint32_t length) {
        if (length < 2 || end - at < 2) return 1;
        const auto *u = reinterpret_cast<const uint8_t *>(at);
        return static_cast<uint16_t>((u[0] << 8) | u[1]) == ownVendorId ? 1 : 0;
    };
    for (;;) {
        /* The usual case first: plain short headers, each read in one step
         * and skipped by its length. Anything else (the vendor id, the
         * sentinel, an odd offset, the end near, an extended header) goes
         * to the general steps below from that header. */
        at = swap ? skipPlainHeaders<true>(origin, end, at)
                  : skipPlainHeaders<false>(origin, end, at);
        if (!alignFor(2, 4)) return 1;
        const uint16_t id = word16(at);
        const uint16_t length = word16(at + 2);
        at += 4;
        if (id == MIG_RTPS_PID_SENTINEL) return 1;
        if (shortKeyId(id) == MIG_RTPS_PID_VENDORID) return vendorIsOwn(length);
        uint32_t skip = length;
        if ((id & 0x3FFF) == JIX_CDR_PID_EXTENDED &&
            length == PRES_TYPEPLUGIN_PID_EXTENDED_LENGTH) {
            if (!alignFor(4, 4)) return 1;
            const uint32_t longId = word32(at);
            at += 4;
            if (!alignFor(4, 4)) return 1;
            skip = word32(at);
            at += 4;
            /* As the readers dispatch it: a long id with the vendor bit
             * is a vendor-specific id, not the vendor id. */
            if (DISCBuiltinTopicDataPlugin_dispatchId(longId) == MIG_RTPS_PID_VENDORID) {
                return vendorIsOwn(skip);
            }
        }
        if (skip > static_cast<uint64_t>(end - at)) return 1;
        at += skip;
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

/* ------------------------------------------------------------------------
 * Type information of the endpoint announcements */

namespace jix_disc_plugin_detail {

namespace {

/* NULL for an endpoint whose attach failed (it has no data): the default
 * operations then answer nothing, and the endpoint's enabling fails. */
PRESTypePluginDefaultEndpointData *defaultDataOf(PRESTypePluginEndpointData endpointData)
{
    if (endpointData == nullptr) return nullptr;
    return *static_cast<PRESTypePluginDefaultEndpointData **>(endpointData);
}

}  // namespace

void *createSample(PRESTypePluginEndpointData endpointData)
{
    return PRESTypePluginDefaultEndpointData_createSample(defaultDataOf(endpointData));
}

void destroySample(PRESTypePluginEndpointData endpointData, void *sample)
{
    PRESTypePluginDefaultEndpointData_deleteSample(defaultDataOf(endpointData), sample);
}

int getBuffer(PRESTypePluginEndpointData endpointData, REDABuffer *buffer,
              uint16_t encapsulationId, const void *sample)
{
    return PRESTypePluginDefaultEndpointData_getBuffer(defaultDataOf(endpointData), buffer,
                                                       encapsulationId, sample);
}

void returnBuffer(PRESTypePluginEndpointData endpointData, REDABuffer *buffer,
                  uint16_t encapsulationId)
{
    PRESTypePluginDefaultEndpointData_returnBuffer(defaultDataOf(endpointData), buffer,
                                                   encapsulationId);
}

PRESTypePluginParticipantData attachParticipant(const PRESTypePluginParticipantInfo *info)
{
    return PRESTypePluginDefaultParticipantData_new(info != nullptr ? &info->properties : nullptr);
}

void detachParticipant(PRESTypePluginParticipantData participantData)
{
    PRESTypePluginDefaultParticipantData_delete(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData));
}

int serializeAnnouncement(PRESTypePluginEndpointData endpointData, const void *sample,
                          JIXCdrStream *stream, int serializeEncapsulation,
                          uint16_t encapsulationId, int serializeSample, void *endpointPluginQos,
                          PRESTypePluginSerializeParametersFunction parameters)
{
    if (serializeEncapsulation && !DISCBuiltinTopicDataPlugin_serializeEncapsulation(stream)) {
        return 0;
    }
    if (!serializeSample) return 1;
    return PRESTypePlugin_serializeParameterSequence(stream, sample, parameters,
                                                     serializeEncapsulation, encapsulationId,
                                                     serializeSample, endpointData,
                                                     endpointPluginQos);
}

void writeTypeInformation(JIXCdrStream *stream, JIXCdrTypeObject *typeObject,
                          const JIXCdrTypeCode *typeCode, int32_t typeObjectLimit,
                          int32_t typeCodeLimit, const char *topic, const char *context)
{
    /* The parameter writers leave the position at a parameter's start when
     * it fails, so a refused value leaves nothing behind. */
    const char *name = topic != nullptr ? topic : "";
    if (typeObject != nullptr) {
        const uint32_t size = JIXCdrTypeObject_getSerializedSampleSize(nullptr, 0, 0, 0, typeObject);
        const int ok = size > 0xFFFF
                           ? PRESTypePlugin_serializeNonPrimitiveParameterExtended(
                                 stream, typeObject, writeTypeObjectValue, MIG_RTPS_PID_TYPE_OBJECT,
                                 0, 0, 1, &typeObjectLimit, nullptr)
                           : PRESTypePlugin_serializeNonPrimitiveParameter(
                                 stream, typeObject, writeTypeObjectValue, MIG_RTPS_PID_TYPE_OBJECT,
                                 0, 0, 1, &typeObjectLimit, nullptr);
        if (!ok) {
            if (typeObjectLimit != 0) {
                DISCLog_builtin(JIX_LOG_BIT_WARN, context, &DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_SENT_s,
                                name);
            } else {
                DISCLog_builtin(JIX_LOG_BIT_LOCAL, context,
                                &DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_SENT_SIZE_ZERO_s, name);
            }
        }
    }
    int serializable = 0;
    if (typeCode != nullptr && JIXCdrTypeCode_is_serializable(typeCode, &serializable) &&
        serializable) {
        if (!PRESTypePlugin_serializeNonPrimitiveParameter(stream, typeCode, writeTypeCodeValue,
                                                           MIG_RTPS_PID_TYPECODE, 0, 0, 1,
                                                           &typeCodeLimit, nullptr)) {
            if (typeCodeLimit != 0) {
                DISCLog_builtin(JIX_LOG_BIT_WARN, context, &DISC_LOG_BUILTIN_TYPE_CODE_NOT_SENT_s,
                                name);
            } else {
                DISCLog_builtin(JIX_LOG_BIT_LOCAL, context,
                                &DISC_LOG_BUILTIN_TYPE_CODE_NOT_SENT_SIZE_ZERO_s, name);
            }
        }
    }
}

void readTypeObject(JIXCdrTypeObjectFactory *factory, JIXCdrTypeObject **typeObject,
                    JIXCdrTypeObjectTypeKey *typeId, JIXCdrStream *stream, const char *context)
{
    if (*typeObject != nullptr && factory != nullptr) {
        JIXCdrTypeObjectFactory_deleteTypeObject(factory, *typeObject);
    }
    *typeObject = nullptr;
    JIXCdrTypeObjectTypeKey key = {};
    if (factory != nullptr) {
        *typeObject = JIXCdrTypeObjectFactory_deserializeTypeObject(factory, &key, stream, nullptr,
                                                                    nullptr);
    }
    if (*typeObject == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, context, &DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_RECEIVED);
        return;
    }
    *typeId = key;
}

void readTypeCode(REDAFastBufferPool *pool, JIXCdrTypeCode **typeCode, JIXCdrStream *stream,
                  const char *context)
{
    giveBack(pool, *typeCode);
    *typeCode = nullptr;
    JIXCdrTypeCode *read = nullptr;
    if (pool == nullptr || !JIXCdrTypeCode_deserialize(nullptr, &read, stream, pool)) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, context, &DISC_LOG_BUILTIN_TYPE_CODE_NOT_RECEIVED);
        return;
    }
    *typeCode = read;
}

}  // namespace jix_disc_plugin_detail
