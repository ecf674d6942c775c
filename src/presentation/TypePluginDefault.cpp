/* PRESTypePluginDefault: participant and endpoint data, sample and key
 * pools, and the builtin-type sizes.
 *
 * Design notes:
 * 1. A sample or key pool buffer is one pointer-sized slot holding the
 *    sample or key holder made when the pool grew; the pool's initialize and
 *    finalize callbacks make and destroy it through either the plain
 *    functions or the notification functions kept in the pools part, which
 *    is their parameter. Taking and returning costs no allocation.
 * 2. Both endpoint constructors share one path (newEndpointData); the
 *    plain functions and the notification functions exclude each other.
 *    Every failure deletes the half-built record through _delete, which
 *    accepts one. */
#include "presentation/TypePluginDefault.h"

#include "presentation/TypePluginImpl.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

/* A pair of functions the pools may make their objects with. */
struct ObjectFunctions {
    PRESTypePluginDefaultCreateFunction create;
    PRESTypePluginDefaultDestroyFunction destroy;
    PRESTypePluginDefaultInitializeFunction initialize;
    void *initializeParam;
    PRESTypePluginDefaultFinalizeFunction finalize;
    void *finalizeParam;
};

ObjectFunctions sampleFunctions(const PRESTypePluginDefaultEndpointDataPools *pools)
{
    return {pools->createSampleFnc,      pools->destroySampleFnc,  pools->sampleInitializeFnc,
            pools->sampleInitializeParam, pools->sampleFinalizeFnc, pools->sampleFinalizeParam};
}

ObjectFunctions keyFunctions(const PRESTypePluginDefaultEndpointDataPools *pools)
{
    return {pools->createKeyFnc,      pools->destroyKeyFnc,  pools->keyInitializeFnc,
            pools->keyInitializeParam, pools->keyFinalizeFnc, pools->keyFinalizeParam};
}

/* Returns: 1 when f can make and destroy objects. */
int usable(const ObjectFunctions &f)
{
    return (f.create != nullptr && f.destroy != nullptr) ||
           (f.initialize != nullptr && f.finalize != nullptr);
}

/* Makes one object into *slot. Returns: 1, or 0 when none was made. */
int makeObject(const ObjectFunctions &f, void **slot)
{
    *slot = nullptr;
    if (f.create != nullptr) {
        *slot = f.create();
        return *slot != nullptr;
    }
    if (f.initialize != nullptr) {
        if (f.initialize(slot, f.initializeParam) && *slot != nullptr) return 1;
        /* What a refusing initializer left in the slot is no object: it
         * is neither handed out as a sample nor finalized later. */
        *slot = nullptr;
    }
    return 0;
}

/* Destroys the object of *slot. */
void destroyObject(const ObjectFunctions &f, void **slot)
{
    if (f.destroy != nullptr) {
        if (*slot != nullptr) f.destroy(*slot);
    } else if (f.finalize != nullptr) {
        f.finalize(slot, f.finalizeParam);
    }
    *slot = nullptr;
}

int initializeSampleBuffer(void *buffer, void *param)
{
    return makeObject(sampleFunctions(static_cast<PRESTypePluginDefaultEndpointDataPools *>(param)),
                      static_cast<void **>(buffer));
}

void finalizeSampleBuffer(void *buffer, void *param)
{
    destroyObject(sampleFunctions(static_cast<PRESTypePluginDefaultEndpointDataPools *>(param)),
                  static_cast<void **>(buffer));
}

int initializeKeyBuffer(void *buffer, void *param)
{
    return makeObject(keyFunctions(static_cast<PRESTypePluginDefaultEndpointDataPools *>(param)),
                      static_cast<void **>(buffer));
}

void finalizeKeyBuffer(void *buffer, void *param)
{
    destroyObject(keyFunctions(static_cast<PRESTypePluginDefaultEndpointDataPools *>(param)),
                  static_cast<void **>(buffer));
}

/* Creates a pool of one-pointer buffers, each holding an object. */
REDAFastBufferPool *newObjectPool(PRESTypePluginDefaultEndpointDataPools *pools, int32_t initial,
                                  int32_t maximal,
                                  REDAFastBufferPool_bufferInitializeFunction initialize,
                                  REDAFastBufferPool_bufferFinalizeFunction finalize)
{
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth.initial = initial;
    property.growth.maximal = maximal;
    property.growth.increment = -1;
    property.multiThreadedAccess = 0;
    property.zeroBufferContent = 0;
    return REDAFastBufferPool_newWithNotification(static_cast<int>(sizeof(void *)), 8,
                                                  initialize, pools, finalize, pools,
                                                  &property);
}

/* Lends the object of a pool buffer. */
void *lendObject(REDAFastBufferPool *pool, void **handle)
{
    *handle = nullptr;
    if (pool == nullptr) return nullptr;
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) return nullptr;
    *handle = buffer;
    return *static_cast<void **>(buffer);
}

/* The shared body of both endpoint constructors. */
PRESTypePluginDefaultEndpointData *newEndpointData(
    PRESTypePluginDefaultParticipantData *participantData,
    const PRESTypePluginEndpointInfo *info, const ObjectFunctions &samples,
    const ObjectFunctions &keys)
{
    PRESTypePluginDefaultEndpointData *data = nullptr;
    if (JIXOsapiHeap_allocateStructure(&data, PRESTypePluginDefaultEndpointData) == nullptr) {
        PRESTypePluginLog_outOfHeapStructure(PRESTypePluginDefaultEndpointData);
        return nullptr;
    }
    JIXCdrStream_init(&data->md5Stream);
    if (JIXOsapiHeap_allocateStructure(&data->pools, PRESTypePluginDefaultEndpointDataPools) ==
        nullptr) {
        PRESTypePluginLog_outOfHeapStructure(PRESTypePluginDefaultEndpointDataPools);
        PRESTypePluginDefaultEndpointData_delete(data);
        return nullptr;
    }
    PRESTypePluginDefaultEndpointDataPools *pools = data->pools;
    pools->createSampleFnc = samples.create;
    pools->destroySampleFnc = samples.destroy;
    pools->sampleInitializeFnc = samples.initialize;
    pools->sampleInitializeParam = samples.initializeParam;
    pools->sampleFinalizeFnc = samples.finalize;
    pools->sampleFinalizeParam = samples.finalizeParam;
    pools->createKeyFnc = keys.create;
    pools->destroyKeyFnc = keys.destroy;
    pools->keyInitializeFnc = keys.initialize;
    pools->keyInitializeParam = keys.initializeParam;
    pools->keyFinalizeFnc = keys.finalize;
    pools->keyFinalizeParam = keys.finalizeParam;

    if (info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_READER && info->maxSamples != 0 &&
        usable(samples)) {
        pools->samplePool = newObjectPool(pools, info->initialSamples, info->maxSamples,
                                          initializeSampleBuffer, finalizeSampleBuffer);
        if (pools->samplePool == nullptr) {
            PRESTypePluginLog_error(&JIX_LOG_CREATION_FAILURE_s, "sample pool");
            PRESTypePluginDefaultEndpointData_delete(data);
            return nullptr;
        }
    }
    pools->endpointInfo = *info;
    pools->encapsulationCount = 0;

    data->participantData = participantData;
    if (!PRESTypePluginSampleAssignabilityProperty_initialize(
            &data->sampleAssignability, &info->properties,
            participantData != nullptr ? &participantData->sampleAssignability : nullptr)) {
        PRESTypePluginLog_error(&JIX_LOG_INIT_FAILURE_s, "sample assignability property");
        PRESTypePluginDefaultEndpointData_delete(data);
        return nullptr;
    }
    data->forceMd5KeyHash = info->forceMd5KeyHash;
    return data;
}

/* Reads a size property of a builtin row, or fallback when absent (a value
 * without digits reads as 0). */
int32_t readSize(const PRESTypePluginAttributeList *list, const char *name, int32_t fallback)
{
    int32_t value = fallback;
    PRESTypePluginAttributeListHelper_getPropertyValueAsInt(&value, list, name);
    return value;
}

/* Returns: 1 when row names a builtin data type. */
int validRow(int row)
{
    return row >= 0 && row < PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT;
}

/* Returns: 1 when row is one of the keyed builtin types. */
int keyedRow(int row)
{
    return row == PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING ||
           row == PRES_TYPEPLUGIN_BUILTIN_KEYED_OCTETS;
}

/* Logs and refuses a maximal size an endpoint sets. */
int refuseEndpointProperty(const PRESTypePluginEndpointInfo *info, const char *name)
{
    if (PRESTypePluginAttributeListHelper_getPropertyValue(&info->properties, name) == nullptr) {
        return 1;
    }
    PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INVALID_PROPERTY_s, name);
    return 0;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Participant data */

int PRESTypePluginSampleAssignabilityProperty_initialize(
    PRESTypePluginSampleAssignabilityProperty *property,
    const PRESTypePluginAttributeList *list,
    const PRESTypePluginSampleAssignabilityProperty *defaults)
{
    if (defaults != nullptr) {
        *property = *defaults;
    } else {
        property->acceptUnknownEnumValue = 0;
        property->acceptUnknownUnionDiscriminator = 0;
    }
    if (PRESTypePluginAttributeListHelper_getPropertyValueAsBool(
            &property->acceptUnknownEnumValue, list,
            PRES_TYPEPLUGIN_PROPERTY_ACCEPT_UNKNOWN_ENUM_VALUE) == 1) {
        PRESTypePluginLog_error(&JIX_LOG_ANY_s,
                                "unexpected property value for "
                                PRES_TYPEPLUGIN_PROPERTY_ACCEPT_UNKNOWN_ENUM_VALUE " property");
        return 0;
    }
    if (PRESTypePluginAttributeListHelper_getPropertyValueAsBool(
            &property->acceptUnknownUnionDiscriminator, list,
            PRES_TYPEPLUGIN_PROPERTY_ACCEPT_UNKNOWN_UNION_DISCRIMINATOR) == 1) {
        PRESTypePluginLog_error(
            &JIX_LOG_ANY_s,
            "unexpected property value for "
            PRES_TYPEPLUGIN_PROPERTY_ACCEPT_UNKNOWN_UNION_DISCRIMINATOR " property");
        return 0;
    }
    return 1;
}

PRESTypePluginDefaultParticipantData *PRESTypePluginDefaultParticipantData_new(
    const PRESTypePluginAttributeList *properties)
{
    PRESTypePluginDefaultParticipantData *data = nullptr;
    if (JIXOsapiHeap_allocateStructure(&data, PRESTypePluginDefaultParticipantData) == nullptr) {
        PRESTypePluginLog_outOfHeapStructure(PRESTypePluginDefaultParticipantData);
        return nullptr;
    }
    data->bufferPool = nullptr;
    data->reserved1 = -2;
    data->reserved2 = 0;
    data->reserved3 = -2;
    const char *history = PRESTypePluginAttributeListHelper_getPropertyValue(
        properties, PRES_TYPEPLUGIN_PROPERTY_HISTORY_PLUGIN_NAME);
    data->isOdbcWriterHistory =
        history != nullptr && std::strcmp(history, PRES_TYPEPLUGIN_ODBC_HISTORY_PLUGIN_NAME) == 0;
    int32_t cacheSize = 32;
    PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
        &cacheSize, properties, PRES_TYPEPLUGIN_PROPERTY_ODBC_SAMPLE_CACHE_INIT_SIZE);
    data->odbcSampleCacheInitSize = cacheSize < 0 ? 0 : cacheSize;
    data->userData = nullptr;
    data->reserved4 = nullptr;
    data->participant = nullptr;
    data->getEncodedSerializedSampleSizeFnc = nullptr;
    if (!PRESTypePluginSampleAssignabilityProperty_initialize(&data->sampleAssignability,
                                                              properties, nullptr)) {
        PRESTypePluginLog_error(&JIX_LOG_INIT_FAILURE_s, "sample assignability property");
        PRESTypePluginDefaultParticipantData_delete(data);
        return nullptr;
    }
    return data;
}

void PRESTypePluginDefaultParticipantData_delete(PRESTypePluginDefaultParticipantData *data)
{
    if (data == nullptr) return;
    if (data->bufferPool != nullptr) REDAFastBufferPool_delete(data->bufferPool);
    JIXOsapiHeap_freeStructure(data);
}

/* ------------------------------------------------------------------------
 * Endpoint data */

PRESTypePluginDefaultEndpointData *PRESTypePluginDefaultEndpointData_new(
    PRESTypePluginDefaultParticipantData *participantData,
    const PRESTypePluginEndpointInfo *info, PRESTypePluginDefaultCreateFunction createSampleFnc,
    PRESTypePluginDefaultDestroyFunction destroySampleFnc,
    PRESTypePluginDefaultCreateFunction createKeyFnc,
    PRESTypePluginDefaultDestroyFunction destroyKeyFnc)
{
    const ObjectFunctions samples = {createSampleFnc, destroySampleFnc, nullptr,
                                     nullptr,         nullptr,          nullptr};
    const ObjectFunctions keys = {createKeyFnc, destroyKeyFnc, nullptr, nullptr, nullptr, nullptr};
    return newEndpointData(participantData, info, samples, keys);
}

PRESTypePluginDefaultEndpointData *PRESTypePluginDefaultEndpointData_newWithNotification(
    PRESTypePluginDefaultParticipantData *participantData,
    const PRESTypePluginEndpointInfo *info,
    PRESTypePluginDefaultInitializeFunction sampleInitializeFnc, void *sampleInitializeParam,
    PRESTypePluginDefaultFinalizeFunction sampleFinalizeFnc, void *sampleFinalizeParam,
    PRESTypePluginDefaultInitializeFunction keyInitializeFnc, void *keyInitializeParam,
    PRESTypePluginDefaultFinalizeFunction keyFinalizeFnc, void *keyFinalizeParam)
{
    const ObjectFunctions samples = {nullptr,           nullptr,
                                     sampleInitializeFnc, sampleInitializeParam,
                                     sampleFinalizeFnc,   sampleFinalizeParam};
    const ObjectFunctions keys = {nullptr,          nullptr,          keyInitializeFnc,
                                  keyInitializeParam, keyFinalizeFnc, keyFinalizeParam};
    return newEndpointData(participantData, info, samples, keys);
}

void PRESTypePluginDefaultEndpointData_delete(PRESTypePluginDefaultEndpointData *data)
{
    if (data == nullptr) return;
    if (data->md5Stream.buffer != nullptr) {
        JIXOsapiHeap_freeBufferAligned(data->md5Stream.buffer);
    }
    JIXCdrStream_attachBuffer(&data->md5Stream, nullptr, 0);
    PRESTypePluginDefaultEndpointDataPools *pools = data->pools;
    if (pools != nullptr) {
        if (data->keyHashSample != nullptr) {
            destroyObject(sampleFunctions(pools), &data->keyHashSample);
        }
        if (pools->samplePool != nullptr) REDAFastBufferPool_delete(pools->samplePool);
        if (pools->keyPool != nullptr) REDAFastBufferPool_delete(pools->keyPool);
        if (pools->writerPools != nullptr) {
            for (int32_t i = 0; i < pools->encapsulationCount; ++i) {
                if (pools->writerPools[i] != nullptr) {
                    REDAFastBufferPool_delete(pools->writerPools[i]);
                }
            }
            JIXOsapiHeap_freeArray(pools->writerPools);
        }
        if (pools->poolThresholds != nullptr) JIXOsapiHeap_freeArray(pools->poolThresholds);
        if (pools->dynamicMemoryMaxBytes != nullptr) {
            JIXOsapiHeap_freeArray(pools->dynamicMemoryMaxBytes);
        }
        if (pools->dynamicMemoryInUse != nullptr) {
            JIXOsapiHeap_freeArray(pools->dynamicMemoryInUse);
        }
        if (pools->batchBufferSizes != nullptr) JIXOsapiHeap_freeArray(pools->batchBufferSizes);
        if (pools->encapsulationIds != nullptr) JIXOsapiHeap_freeArray(pools->encapsulationIds);
        JIXOsapiHeap_freeStructure(pools);
    }
    JIXOsapiHeap_freeStructure(data);
}

void *PRESTypePluginDefaultEndpointData_createSample(PRESTypePluginEndpointData endpointData)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    if (data == nullptr) return nullptr;
    void *sample = nullptr;
    makeObject(sampleFunctions(data->pools), &sample);
    return sample;
}

void PRESTypePluginDefaultEndpointData_deleteSample(PRESTypePluginEndpointData endpointData,
                                                    void *sample)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    destroyObject(sampleFunctions(data->pools), &sample);
}

void *PRESTypePluginDefaultEndpointData_getSample(PRESTypePluginEndpointData endpointData,
                                                  void **handle)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    return lendObject(data->pools->samplePool, handle);
}

void PRESTypePluginDefaultEndpointData_returnSample(PRESTypePluginEndpointData endpointData,
                                                    void *, void *handle)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    REDAFastBufferPool_returnBuffer(data->pools->samplePool, handle);
}

void *PRESTypePluginDefaultEndpointData_getKey(PRESTypePluginEndpointData endpointData,
                                               void **handle)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    PRESTypePluginDefaultEndpointDataPools *pools = data->pools;
    const PRESTypePluginEndpointInfo &info = pools->endpointInfo;
    if (pools->keyPool == nullptr && info.endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_READER &&
        info.keyPoolEnabled && info.maxKeys != 0 && usable(keyFunctions(pools))) {
        pools->keyPool = newObjectPool(pools, info.initialKeys, info.maxKeys,
                                       initializeKeyBuffer, finalizeKeyBuffer);
        if (pools->keyPool == nullptr) {
            PRESTypePluginLog_error(&JIX_LOG_CREATION_FAILURE_s, "key pool");
            *handle = nullptr;
            return nullptr;
        }
    }
    return lendObject(pools->keyPool, handle);
}

void PRESTypePluginDefaultEndpointData_returnKey(PRESTypePluginEndpointData endpointData,
                                                 void *, void *handle)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    REDAFastBufferPool_returnBuffer(data->pools->keyPool, handle);
}

void *PRESTypePluginDefaultEndpointData_createKey(PRESTypePluginDefaultEndpointData *data)
{
    return data->pools->createKeyFnc != nullptr ? data->pools->createKeyFnc() : nullptr;
}

void PRESTypePluginDefaultEndpointData_deleteKey(PRESTypePluginDefaultEndpointData *data,
                                                 void *key)
{
    if (data->pools->destroyKeyFnc != nullptr) data->pools->destroyKeyFnc(key);
}

/* ------------------------------------------------------------------------
 * Builtin data types */

int PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(
    PRESTypePluginDefaultParticipantBuiltinTypeConfigData *config,
    const PRESTypePluginAttributeList *properties, int row)
{
    config->typeCode = nullptr;
    if (!validRow(row)) {
        PRESTypePluginLog_error(&JIX_LOG_PRECONDITION_FAILURE_s, "builtin type row");
        return 0;
    }
    const PRESTypePluginBuiltinTypeInfo &r = PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO[row];
    const int32_t max = readSize(properties, r.maxSizeProperty, r.defaultMaxSize);
    const int32_t alloc = readSize(properties, r.allocSizeProperty, max);
    if (max <= 0) {
        PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUE_s, r.maxSizeProperty);
        return 0;
    }
    if (alloc <= 0) {
        PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUE_s, r.allocSizeProperty);
        return 0;
    }
    if (max < alloc) {
        PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUES_ss, r.allocSizeProperty,
                                r.maxSizeProperty);
        return 0;
    }
    int32_t maxKey = -1;
    int32_t allocKey = -1;
    if (keyedRow(row)) {
        maxKey = readSize(properties, r.maxKeySizeProperty, r.defaultMaxKeySize);
        allocKey = readSize(properties, r.allocKeySizeProperty, maxKey);
        if (maxKey <= 0) {
            PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUE_s,
                                    r.maxKeySizeProperty);
            return 0;
        }
        if (allocKey <= 0) {
            PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUE_s,
                                    r.allocKeySizeProperty);
            return 0;
        }
        if (maxKey < allocKey) {
            PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUE_s,
                                    r.maxKeySizeProperty);
            return 0;
        }
    }
    config->maxSize[row] = max;
    config->allocSize[row] = alloc;
    config->maxKeySize[row] = maxKey;
    config->allocKeySize[row] = allocKey;
    return 1;
}

int PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize(
    PRESTypePluginDefaultEndpointBuiltinTypeConfigData *config,
    const PRESTypePluginDefaultParticipantBuiltinTypeConfigData *participantConfig,
    const PRESTypePluginEndpointInfo *info, int row)
{
    if (!validRow(row)) {
        PRESTypePluginLog_error(&JIX_LOG_PRECONDITION_FAILURE_s, "builtin type row");
        return 0;
    }
    const PRESTypePluginBuiltinTypeInfo &r = PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO[row];
    if (!refuseEndpointProperty(info, r.maxSizeProperty)) return 0;
    const int32_t alloc =
        readSize(&info->properties, r.allocSizeProperty, participantConfig->allocSize[row]);
    if (alloc <= 0) {
        PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUE_s, r.allocSizeProperty);
        return 0;
    }
    if (alloc > participantConfig->maxSize[row]) {
        PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUES_ss, r.allocSizeProperty,
                                r.maxSizeProperty);
        return 0;
    }
    int32_t allocKey = -1;
    if (keyedRow(row)) {
        if (!refuseEndpointProperty(info, r.maxKeySizeProperty)) return 0;
        allocKey = readSize(&info->properties, r.allocKeySizeProperty,
                            participantConfig->allocKeySize[row]);
        if (allocKey < 1) {
            PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUE_s,
                                    r.allocKeySizeProperty);
            return 0;
        }
        if (allocKey > participantConfig->maxKeySize[row]) {
            PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUES_ss,
                                    r.allocKeySizeProperty, r.maxKeySizeProperty);
            return 0;
        }
    }
    config->allocSize = alloc;
    config->allocKeySize = allocKey;
    config->maxSize = participantConfig->maxSize[row];
    config->maxKeySize = participantConfig->maxKeySize[row];
    return 1;
}

/* ------------------------------------------------------------------------
 * Fixed-size plug-ins */

PRESTypePluginParticipantData PRESTypePluginDefault_onParticipantAttached(
    void *, const PRESTypePluginParticipantInfo *info, int, void *, const JIXCdrTypeCode *)
{
    return PRESTypePluginDefaultParticipantData_new(info != nullptr ? &info->properties : nullptr);
}

void PRESTypePluginDefault_onParticipantDetached(PRESTypePluginParticipantData participantData)
{
    PRESTypePluginDefaultParticipantData_delete(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData));
}

void PRESTypePluginDefault_onEndpointDetached(PRESTypePluginEndpointData endpointData)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    if (data != nullptr) PRESTypePluginDefaultEndpointData_delete(data);
}

PRESTypePluginDefaultEndpointData *PRESTypePluginDefaultEndpointData_newFixedSize(
    PRESTypePluginDefaultParticipantData *participantData,
    const PRESTypePluginEndpointInfo *info, PRESTypePluginDefaultCreateFunction createSampleFnc,
    PRESTypePluginDefaultDestroyFunction destroySampleFnc,
    PRESTypePluginDefaultCreateFunction createKeyFnc,
    PRESTypePluginDefaultDestroyFunction destroyKeyFnc, uint32_t serializedKeyMaxSize,
    PRESTypePluginGetSerializedSampleMaxSizeFunction sampleMaxSizeFnc,
    PRESTypePluginGetSerializedSampleSizeFunction sampleSizeFnc)
{
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
        participantData, info, createSampleFnc, destroySampleFnc, createKeyFnc, destroyKeyFnc);
    if (data == nullptr) return nullptr;
    if (!PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(data, info,
                                                                   serializedKeyMaxSize)) {
        PRESTypePluginDefaultEndpointData_delete(data);
        return nullptr;
    }
    if (info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER) {
        data->serializedSampleMaxSize = static_cast<int32_t>(sampleMaxSizeFnc(data, 0, 0, 0));
        if (!PRESTypePluginDefaultEndpointData_createWriterPool(data, info, sampleMaxSizeFnc, data,
                                                                sampleSizeFnc, data)) {
            PRESTypePluginDefaultEndpointData_delete(data);
            return nullptr;
        }
    }
    return data;
}
