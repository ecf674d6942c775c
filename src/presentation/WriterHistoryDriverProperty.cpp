/* The writer-history driver's settings: their defaults and their conversion
 * into the history property a writer-history plug-in is created with. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"

#include <cstring>

namespace {

const char *const kConvertContext = "PRESWriterHistoryDriver_propertyToWriterHistoryProperty";

constexpr int32_t kSizeAlignment = 4;
constexpr int64_t kInt32Max = 0x7FFFFFFF;

int64_t roundUp4(int64_t size)
{
    return (size + 3) & ~static_cast<int64_t>(3);
}

int fail()
{
    PRESLog_errorContext(PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER, kConvertContext,
                         &JIX_LOG_PRECONDITION_FAILURE);
    return 0;
}

const JIXNtpTime kInfinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

/* The participant that encodes a protected writer's samples: one with
 * security operations, for a writer with a crypto handle; else NULL. */
const PRESWriterHistoryDriverSecurityParticipant *encodingParticipant(
    const PRESWriterHistoryDriverSecurityContext *c)
{
    if (c == nullptr || c->cryptoHandle == nullptr) return nullptr;
    const auto *p = static_cast<const PRESWriterHistoryDriverSecurityParticipant *>(c->participant);
    return p != nullptr && p->operations != nullptr ? p : nullptr;
}

}  // namespace

void PRESWriterHistoryDriverProperty_initialize(PRESWriterHistoryDriverProperty *property)
{
    std::memset(property, 0, sizeof *property);
    VEXA_WriterHistory_Property &h = property->historyProperty;
    h.initialSamples = 1;
    h.maxSamples = -1;
    h.sampleGrowthIncrement = -1;
    h.initialInstances = 1;
    h.maxInstances = -1;
    h.instanceGrowthIncrement = -1;
    h.maxSamplesPerInstance = -1;
    h.instanceHashBuckets = 1;
    h.deadlinePeriod = kInfinite;
    h.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    h.historyDepth = 1;
    h.lifespan = kInfinite;
    h.inlineQosSize = PRES_WRITERHISTORYDRIVER_INLINE_QOS_SIZE;
    h.inlineQosAlignment = kSizeAlignment;
    h.maxKeepDuration = kInfinite;
    h.sessionCount = 1;
    h.maxBatchSerializedSize = -1;
    h.batchSerializedAlignment = kSizeAlignment;
    h.maxSamplesPerBatch = -1;
    h.batchSampleInfoSize = -1;
    h.batchSampleInfoAlignment = kSizeAlignment;
    h.initialBatches = 1;
    h.maxBatches = -1;
    h.batchGrowthIncrement = -1;
    h.encapsulationCount = 1;
    h.maxInlineKeySize = -1;
    h.initialSn = {-1, 0xFFFFFFFFu};
    h.remoteReaderLimits[0] = -1;
    h.remoteReaderLimits[1] = -1;
    h.initialVirtualWriters = 1;
    h.maxVirtualWriters = -1;
    h.virtualWriterGrowthIncrement = -1;
    h.autopurgeUnregisteredInstancesDelay = kInfinite;
    h.autopurgeDisposedInstancesDelay = kInfinite;
    h.filterStatusSize = -1;

    property->reliabilityKind = PRES_WRITERHISTORYDRIVER_RELIABLE;
    property->accessScope = PRES_WRITERHISTORYDRIVER_INSTANCE_SCOPE;
    property->largestSerializedSample = -1;
    property->bufferSizeThreshold = -1;
    property->batch.maxDataBytes = -1;
    property->batch.maxMetaDataBytes = -1;
    property->batch.maxSamples = -1;
    property->batch.maxFlushDelay = kInfinite;
    property->batch.sourceTimestampResolution = kInfinite;
    property->lifespan = kInfinite;
    property->unblockRequestAllocation = {4, -1, -1};
    property->virtualWriterAllocation = {1, -1, -1};
    property->maxRemoteReaderFilters = 32;
    property->filterStatusEnabled = 1;
    property->keyOnlyFilterAllocation = {1, -1, -1};
    property->turboMode = {0, 10, 10000, PRES_WRITERHISTORYDRIVER_TURBO_LARGEST_BATCH, 100};
    property->historyEndianness = -1;
}

int PRESWriterHistoryDriver_propertyToWriterHistoryProperty(
    VEXA_WriterHistory_Property *out, VEXA_WriterHistory_SizeAlignment *sampleSizes,
    VEXA_WriterHistory_SizeAlignment *keySizes, int32_t *largestSample, int32_t *sessionIds,
    const PRESWriterHistoryDriverProperty *property, const PRESTypePlugin *typePlugin,
    PRESTypePluginEndpointData endpointData, int32_t keyKind, int32_t encapsulationCount,
    const PRESTypePluginEncapsulationInfo *encapsulations,
    const PRESWriterHistoryDriverSecurityContext *securityContext)
{
    if (out == nullptr || sampleSizes == nullptr || keySizes == nullptr ||
        largestSample == nullptr || property == nullptr || typePlugin == nullptr ||
        encapsulationCount < 1 || encapsulations == nullptr ||
        (property->channelCount > 0 && (property->channelFlags == nullptr || sessionIds == nullptr))) {
        return fail();
    }
    const PRESWriterHistoryDriverProperty &p = *property;
    *out = p.historyProperty;

    if (keyKind == PRES_TYPEPLUGIN_NO_KEY) {
        out->isKeyless = 1;
        out->initialInstances = 1;
        out->maxInstances = 1;
        out->instanceGrowthIncrement = 1;
        out->maxSamplesPerInstance = out->maxSamples;
    }
    out->reserved1 = (p.reliabilityKind == PRES_WRITERHISTORYDRIVER_BEST_EFFORT &&
                      !p.asynchronousPublishing) ? 1 : 0;
    /* No acknowledgment and no completion ever comes for a synchronous
     * best-effort writer's sample. Under KEEP_ALL nothing else makes room
     * either, so the history would fill up and every write after
     * max_samples wait for room that never comes: there the sample is
     * done once its write has given it back (neverDropUnacknowledged) and
     * stays, as KEEP_LAST keeps its depth, until its room is needed
     * (keepAcknowledgedSamples), for the resends and the topic queries
     * that read the history. */
    if (out->reserved1 && out->historyKind == VEXA_WRITERHISTORY_KEEP_ALL) {
        out->neverDropUnacknowledged = 1;
        out->keepAcknowledgedSamples = 1;
    }
    out->destinationOrderBySourceTimestamp = p.destinationOrderKind == 1 ? 1 : 0;
    out->sourceTimestampTolerance = p.sourceTimestampTolerance;
    if (p.accessScope == PRES_WRITERHISTORYDRIVER_INSTANCE_SCOPE ||
        p.accessScope == PRES_WRITERHISTORYDRIVER_TOPIC_SCOPE) {
        out->reserved2 = p.accessScope;
    } else {
        out->reserved2 = p.serviceKind == 1 ? PRES_WRITERHISTORYDRIVER_TOPIC_SCOPE
                                            : PRES_WRITERHISTORYDRIVER_GROUP_SCOPE;
    }
    out->inlineQosSize = p.computeSampleSignature ? PRES_WRITERHISTORYDRIVER_SIGNED_INLINE_QOS_SIZE
                                                  : PRES_WRITERHISTORYDRIVER_INLINE_QOS_SIZE;
    out->inlineQosAlignment = kSizeAlignment;

    int32_t channels = 0;
    for (int32_t i = 0; i < p.channelCount; ++i) {
        if (p.channelFlags[i] == 0) sessionIds[channels++] = i;
    }
    out->nonCacheableSessionCount = channels;
    out->nonCacheableSessionIds = channels > 0 ? sessionIds : nullptr;

    /* Sample sizes per encapsulation; a protected writer's buffers hold
     * the encoded form. */
    if (p.largestSerializedSample < 0 && typePlugin->getSerializedSampleMaxSizeFnc == nullptr) {
        return fail();
    }
    const PRESWriterHistoryDriverSecurityParticipant *encoder =
        encodingParticipant(securityContext);
    int64_t largest = 0;
    for (int32_t i = 0; i < encapsulationCount; ++i) {
        int64_t size = p.largestSerializedSample >= 0
                           ? p.largestSerializedSample
                           : static_cast<int64_t>(typePlugin->getSerializedSampleMaxSizeFnc(
                                 endpointData, 1, encapsulations[i].id, 0));
        size = roundUp4(size);
        if (size > kInt32Max) return fail();
        if (encoder != nullptr) {
            const int64_t encoded = encoder->operations->getEncodedSize(
                encoder->operationsParam, securityContext->cryptoHandle,
                static_cast<uint32_t>(size));
            if (encoded > size) size = roundUp4(encoded);
            if (size > kInt32Max) return fail();
        }
        sampleSizes[i].maxSize = static_cast<uint32_t>(size);
        sampleSizes[i].alignment = kSizeAlignment;
        if (size > largest) largest = size;
    }
    *largestSample = static_cast<int32_t>(largest);

    /* Key sizes: user keys, and GUID keys unless their serialization is off. */
    const bool keySized = keyKind == PRES_TYPEPLUGIN_USER_KEY ||
                          (keyKind == PRES_TYPEPLUGIN_GUID_KEY &&
                           !p.keySerializationInDisposalsDisabled);
    int64_t keySize = 0;
    if (keySized) {
        if (typePlugin->getSerializedKeyMaxSizeFnc == nullptr) return fail();
        keySize = roundUp4(typePlugin->getSerializedKeyMaxSizeFnc(
            endpointData, 1, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 0));
        if (keySize > kInt32Max) return fail();
    }
    for (int32_t i = 0; i < encapsulationCount; ++i) {
        keySizes[i].maxSize = static_cast<uint32_t>(keySize);
        keySizes[i].alignment = kSizeAlignment;
    }

    out->batchingEnabled = p.batch.enable ? 1 : 0;
    if (!p.batch.enable) return 1;

    /* Batch limits. */
    const int64_t maxSamples = p.batch.maxSamples;
    const int64_t maxDataBytes = p.batch.maxDataBytes;
    if (maxSamples < 0 && maxDataBytes < 0) return fail();
    int64_t sampleLimit = maxSamples;
    if (maxSamples < 0) {
        if (typePlugin->getSerializedSampleMinSizeFnc == nullptr) return fail();
        int64_t smallest = -1;
        for (int32_t i = 0; i < encapsulationCount; ++i) {
            const int64_t size = roundUp4(typePlugin->getSerializedSampleMinSizeFnc(
                endpointData, 1, encapsulations[i].id, 0));
            if (smallest < 0 || size < smallest) smallest = size;
        }
        if (smallest <= 0) return fail();
        sampleLimit = (maxDataBytes + smallest - 1) / smallest;
    }
    if (sampleLimit > kInt32Max) return fail();

    int64_t dataLimit;
    if (maxDataBytes < 0) {
        dataLimit = (largest - 4) * sampleLimit + 4;
    } else if (p.batch.enforceMaxDataBytes || largest <= maxDataBytes) {
        dataLimit = maxDataBytes + 4;
    } else {
        dataLimit = largest;
    }
    if (dataLimit > kInt32Max) return fail();

    int64_t perSample = (keyKind == PRES_TYPEPLUGIN_NO_KEY || p.inlineKeyHashDisabled)
                            ? PRES_WRITERHISTORYDRIVER_BATCH_KEYLESS_META_DATA
                            : PRES_WRITERHISTORYDRIVER_BATCH_KEYED_META_DATA;
    if (!JIXNtpTime_isInfinite(p.lifespan)) perSample += PRES_WRITERHISTORYDRIVER_BATCH_LIFESPAN_META_DATA;
    int64_t metaLimit;
    if (p.batch.maxMetaDataBytes < 0) {
        metaLimit = perSample * sampleLimit + 4;
    } else {
        metaLimit = p.batch.maxMetaDataBytes;
        if (metaLimit < perSample + 4) metaLimit = perSample + 4;
    }
    if (metaLimit > kInt32Max) return fail();

    out->maxSamplesPerBatch = static_cast<int32_t>(sampleLimit);
    out->maxBatchSerializedSize = static_cast<int32_t>(dataLimit);
    out->batchSerializedAlignment = kSizeAlignment;
    out->batchSampleInfoSize = static_cast<int32_t>(metaLimit);
    out->batchSampleInfoAlignment = kSizeAlignment;
    return 1;
}
