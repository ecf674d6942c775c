/* The keyed reader queue: the creation property, creation and deletion of
 * the members built so far.
 *
 * Invariants kept by every file of the queue:
 * 1. Every keyed entry is in keyedList exactly once; it is on
 *    unregisteredKeyedEntries only while it has no registered instance, on
 *    disposedInstances only while its instance is NOT_ALIVE_DISPOSED.
 * 2. registeredInstanceCount equals the records on registeredInstances.
 * 3. A registered instance is on instancesWithSamples exactly while its
 *    entries list is not empty. */
#include "presentation/CstReaderCollatorImpl.h"

#include "platform/Heap.h"

#include <climits>
#include <cstring>

const JIXLogMessageRecord PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s = {0x2177001,
                                                                       "exceeded max %s\n"};
const JIXLogMessageRecord PRES_CST_READER_COLLATOR_LOG_UNEXPECTED_ERROR = {0x2177002,
                                                                           "unexpected error\n"};

namespace {

constexpr const char *NEW_CONTEXT = "PRESCstReaderCollator_new";

void logCreateFailure(const char *what)
{
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                              what);
}

/* A pool of (initial, maximal, increment); a maximal below the initial
 * count lowers the initial count (a maximal of 0 keeps one buffer: the
 * queue's counts enforce the limit). */
REDAFastBufferPool *newPool(int size, int alignment, int32_t initial, int32_t maximal,
                            int32_t increment)
{
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    if (initial < 1) initial = 1;
    if (maximal >= 0 && maximal < initial) {
        if (maximal < 1) maximal = 1;
        initial = maximal;
    }
    p.growth.initial = initial;
    p.growth.maximal = maximal;
    p.growth.increment = increment;
    return REDAFastBufferPool_new(size, alignment, &p);
}

/* Returns: a * b, or -1 when either is negative (unlimited). */
int64_t limitProduct(int32_t a, int32_t b)
{
    if (a < 0 || b < 0) return -1;
    return static_cast<int64_t>(a) * b;
}

int32_t clampedCount(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

int32_t levelFor(int32_t maximum)
{
    return REDASkiplist_getOptimumMaximumLevel(maximum < 0 ? INT32_MAX : maximum);
}

}  // namespace

void PRESCstReaderCollatorProperty_setDefault(PRESCstReaderCollatorProperty *p)
{
    std::memset(p, 0, sizeof *p);
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    p->initialSamples = 32;
    p->maxSamples = -1;
    p->sampleGrowthIncrement = -1;
    p->maxSamplesPerRemoteWriter = -1;
    p->initialRemoteWriters = 2;
    p->maxRemoteWriters = -1;
    p->remoteWriterGrowthIncrement = -1;
    p->initialRemoteVirtualWriters = 2;
    p->maxRemoteVirtualWriters = -1;
    p->remoteVirtualWriterGrowthIncrement = -1;
    p->maxSamplesPerInstance = -1;
    p->instanceHashBuckets = 1;
    p->initialInstances = 8;
    p->maxInstances = -1;
    p->instanceGrowthIncrement = -1;
    p->initialTotalInstances = 8;
    p->maxTotalInstances = -1;
    p->totalInstanceGrowthIncrement = -1;
    p->initialRemoteWritersPerInstance = 1;
    p->maxRemoteWritersPerInstance = -1;
    p->remoteWriterPerInstanceGrowthIncrement = -1;
    p->initialRemoteVirtualWritersPerInstance = 1;
    p->maxRemoteVirtualWritersPerInstance = -1;
    p->remoteVirtualWriterPerInstanceGrowthIncrement = -1;
    p->initialInfos = 32;
    p->maxInfos = -1;
    p->infoGrowthIncrement = -1;
    p->initialOutstandingReads = 1;
    p->maxOutstandingReads = -1;
    p->outstandingReadGrowthIncrement = -1;
    p->maxSamplesPerRead = 256;
    p->reliabilityKind = 1;
    p->accessScope = 1;
    p->orderedAccess = 1;
    p->deadlinePeriod = infinite;
    p->sourceTimestampTolerance = {30, 0};
    p->historyRefilter = 1;
    p->historyDepth = 1;
    p->autopurgeNoWriterSamplesDelay = infinite;
    p->autopurgeDisposedSamplesDelay = infinite;
    p->autopurgeDisposedInstancesDelay = infinite;
    p->durabilityDirectCommunication = 1;
    p->cdrPaddingKind = 2;
    p->checkpointFrequency = 1;
    p->maxRemoteWritersPerSample = 5;
    p->appAckRemoteWriterSetting = 1;
    p->virtualReaderAllocation = {32, -1, -1};
    p->vwlRemoteWriterAllocation = {32, -1, -1};
    p->poolBufferMaxSize = -1;
    p->keepMinimumStateForInstances = 1;
}

PRESCstReaderCollator *PRESCstReaderCollator_new(const PRESCstReaderCollatorProperty *property,
                                                 PRESTypePlugin *typePlugin,
                                                 PRESTypePluginEndpointData endpointData)
{
    if (property == nullptr || typePlugin == nullptr || typePlugin->getKeyKindFnc == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                  &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    const PRESCstReaderCollatorProperty &p = *property;
    /* Limits whose pools multiply two settings must fit in 32 bits. */
    const int64_t virtualWriterMaximum =
        limitProduct(p.maxRemoteVirtualWritersPerInstance, p.maxTotalInstances);
    if (virtualWriterMaximum > INT32_MAX) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                  &PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s,
                                  "virtual writers per instance");
        return nullptr;
    }

    PRESCstReaderCollator *q = nullptr;
    JIXOsapiHeap_allocateStructure(&q, PRESCstReaderCollator);
    if (q == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                  &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                  static_cast<int>(sizeof(PRESCstReaderCollator)));
        return nullptr;
    }
    std::memset(q, 0, sizeof *q);
    q->property = p;
    q->expiryCheckEnabled = (!JIXNtpTime_isInfinite(p.autopurgeNoWriterSamplesDelay) ||
                             !JIXNtpTime_isInfinite(p.autopurgeDisposedSamplesDelay))
                                ? 1
                                : 0;
    q->typePlugin = typePlugin;
    q->typePluginEndpointData = endpointData;
    q->keyKind = typePlugin->getKeyKindFnc();
    q->queueKind = (p.topicQueryGuid.hostId == 0 && p.topicQueryGuid.appId == 0 &&
                    p.topicQueryGuid.instanceId == 0 && p.topicQueryGuid.objectId == 0)
                       ? 1
                       : 2;
    q->hasVirtualWriterList = (p.virtualWriterMode != 0 || p.acknowledgmentKind != 0) ? 1 : 0;
    REDAInlineList_init(&q->unregisteredKeyedEntries);
    REDAInlineList_init(&q->disposedInstances);
    REDAInlineList_init(&q->instancesWithSamples);
    JIXCdrStream_init(&q->keyStream);

    /* Skiplist descriptions. */
    if (!REDASkiplist_newDefaultAllocator(&q->keyedListDescription,
                                          static_cast<int8_t>(levelFor(p.maxTotalInstances)),
                                          clampedCount(int64_t{p.initialTotalInstances} + 1))) {
        logCreateFailure("skiplistDescription");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    q->keyedListDescriptionMade = 1;
    if (!REDASkiplist_newDefaultAllocator(
            &q->instanceVirtualWriterListDescription,
            static_cast<int8_t>(levelFor(p.maxRemoteVirtualWritersPerInstance)),
            clampedCount(limitProduct(p.initialTotalInstances,
                                      p.initialRemoteVirtualWritersPerInstance)))) {
        logCreateFailure("skiplistDescription");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    q->instanceVirtualWriterListDescriptionMade = 1;

    /* The keyed list: a bucket count below 1 would divide by zero. */
    if (p.instanceHashBuckets < 1) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_INIT_FAILURE_s,
                                  "keyedList");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    const REDAHashDefinition hash = {PRESCstReaderCollatorKeyedEntry_hash, p.instanceHashBuckets};
    q->keyedList = REDAHashedSkiplist_new(&q->keyedListDescription,
                                          PRESCstReaderCollatorKeyedEntry_compare, &hash);
    if (q->keyedList == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_INIT_FAILURE_s,
                                  "keyedList");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }

    /* Registered instances and their query-condition counts. */
    q->registeredInstancePool =
        newPool(sizeof(PRESCstReaderCollatorRegisteredInstanceEntry), 8, p.initialInstances,
                p.maxInstances, p.instanceGrowthIncrement);
    if (q->registeredInstancePool == nullptr) {
        logCreateFailure("keyedEntryPool");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    if (p.maxQueryConditionFilters > 0) {
        JIXOsapiHeap_allocateArray(&q->queryConditionFilters, p.maxQueryConditionFilters,
                                   PRESCstReaderCollatorQueryConditionSlot);
        if (q->queryConditionFilters == nullptr) {
            logCreateFailure("_queryConditionFilterInfo");
            PRESCstReaderCollator_delete(q);
            return nullptr;
        }
        std::memset(q->queryConditionFilters, 0,
                    sizeof(PRESCstReaderCollatorQueryConditionSlot) *
                        static_cast<size_t>(p.maxQueryConditionFilters));
        q->filteredSampleCountPerInstancePool = newPool(
            static_cast<int>(sizeof(PRESCstReaderCollatorInstanceFilterCount)) *
                p.maxQueryConditionFilters,
            8, p.initialInstances, p.maxInstances, p.instanceGrowthIncrement);
        if (q->filteredSampleCountPerInstancePool == nullptr) {
            logCreateFailure("filteredSampleCountPerInstancePool");
            PRESCstReaderCollator_delete(q);
            return nullptr;
        }
    }
    q->keyedEntryPool = newPool(sizeof(PRESCstReaderCollatorKeyedEntry), 8,
                                p.initialTotalInstances, p.maxTotalInstances,
                                p.totalInstanceGrowthIncrement);
    if (q->keyedEntryPool == nullptr) {
        logCreateFailure("keyedEntryPool");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }

    /* Key buffers: user keys only; capped by poolBufferMaxSize. */
    if (q->keyKind == PRES_TYPEPLUGIN_USER_KEY && typePlugin->getSerializedKeyMaxSizeFnc != nullptr) {
        const uint32_t keyMax = typePlugin->getSerializedKeyMaxSizeFnc(endpointData, 0, 1, 0);
        q->maxSerializedKeySize = keyMax > INT32_MAX - 4 ? INT32_MAX - 4 : static_cast<int32_t>(keyMax);
    }
    if (q->maxSerializedKeySize > 0) {
        int32_t keySize = q->maxSerializedKeySize;
        if (p.poolBufferMaxSize >= 0 && p.poolBufferMaxSize < keySize) {
            keySize = p.poolBufferMaxSize;
            q->keyPoolCappedByBufferMaxSize = 1;
        }
        q->serializedKeyBufferSize = keySize + 4;
        q->serializedKeyPool = newPool(q->serializedKeyBufferSize, 4, p.initialTotalInstances,
                                       p.maxTotalInstances, p.totalInstanceGrowthIncrement);
        if (q->serializedKeyPool == nullptr) {
            logCreateFailure("serializedKeyPool");
            PRESCstReaderCollator_delete(q);
            return nullptr;
        }
    }

    /* Per-instance writer records. */
    q->remoteWriterPerInstancePool =
        newPool(sizeof(PRESCstReaderCollatorInstanceRemoteWriterEntry), 8,
                clampedCount(limitProduct(p.initialRemoteWritersPerInstance, p.initialInstances)),
                -1, p.remoteWriterPerInstanceGrowthIncrement);
    if (q->remoteWriterPerInstancePool == nullptr) {
        logCreateFailure("remoteWriterPerInstancePool");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    q->virtualWriterPerInstancePool = newPool(
        sizeof(PRESCstReaderCollatorInstanceVirtualWriterEntry), 8,
        clampedCount(limitProduct(p.initialRemoteVirtualWritersPerInstance, p.initialTotalInstances)),
        static_cast<int32_t>(virtualWriterMaximum), p.remoteVirtualWriterPerInstanceGrowthIncrement);
    if (q->virtualWriterPerInstancePool == nullptr) {
        logCreateFailure("virtualWriterPerInstancePool");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    if (typePlugin->createSampleFnc != nullptr) {
        q->keyScratchSample = typePlugin->createSampleFnc(endpointData);
        if (q->keyScratchSample == nullptr) {
            logCreateFailure("keyScratchSample");
            PRESCstReaderCollator_delete(q);
            return nullptr;
        }
    }
    return q;
}

void PRESCstReaderCollator_delete(PRESCstReaderCollator *q)
{
    if (q == nullptr) return;
    if (q->keyedList != nullptr) {
        for (int b = 0; b < q->keyedList->bucketCount; ++b) {
            REDASkiplistNode *node = REDASkiplist_getFirstNode(q->keyedList->buckets[b]);
            while (node != nullptr) {
                REDASkiplistNode *next = REDASkiplistNode_getNext(node);
                auto *keyed = static_cast<PRESCstReaderCollatorKeyedEntry *>(node->userData);
                if (keyed->registeredInstance != nullptr) {
                    PRESCstReaderCollator_releaseRegisteredInstance(q, keyed);
                }
                PRESCstReaderCollator_finalizeKeyedEntryVirtualWriters(q, keyed);
                REDAFastBufferPool_returnBuffer(q->keyedEntryPool, keyed);
                node = next;
            }
        }
        REDAHashedSkiplist_clearEA(q->keyedList);
        REDAHashedSkiplist_delete(q->keyedList);
    }
    if (q->keyScratchSample != nullptr && q->typePlugin->destroySampleFnc != nullptr) {
        q->typePlugin->destroySampleFnc(q->typePluginEndpointData, q->keyScratchSample);
    }
    REDAFastBufferPool_delete(q->virtualWriterPerInstancePool);
    REDAFastBufferPool_delete(q->remoteWriterPerInstancePool);
    REDAFastBufferPool_delete(q->serializedKeyPool);
    REDAFastBufferPool_delete(q->keyedEntryPool);
    REDAFastBufferPool_delete(q->filteredSampleCountPerInstancePool);
    REDAFastBufferPool_delete(q->registeredInstancePool);
    if (q->queryConditionFilters != nullptr) JIXOsapiHeap_freeArray(q->queryConditionFilters);
    if (q->instanceVirtualWriterListDescriptionMade) {
        REDASkiplist_deleteDefaultAllocator(&q->instanceVirtualWriterListDescription);
    }
    if (q->keyedListDescriptionMade) REDASkiplist_deleteDefaultAllocator(&q->keyedListDescription);
    std::memset(q, 0, sizeof *q);
    JIXOsapiHeap_freeStructure(q);
}
