/* The keyed reader queue: the creation property, creation and deletion,
 * settings and the small queries.
 *
 * Invariants kept by every file of the queue:
 * 1. Every keyed entry is in keyedList exactly once (and in instanceIndex
 *    exactly once while the index exists); it is on
 *    unregisteredKeyedEntries only while it has no registered instance, on
 *    disposedInstances only while its instance is NOT_ALIVE_DISPOSED.
 * 2. registeredInstanceCount equals the records on registeredInstances.
 * 3. A registered instance is on instancesWithSamples exactly while its
 *    entries list is not empty. */
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/CstReaderCollatorIndex.h"
#include "presentation/ReaderQueueDurableState.h"

#include "platform/Heap.h"
#include "presentation/SampleSignature.h"

#include <climits>
#include <cstddef>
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

/* Returns: a * b, or -1 when either is negative (unlimited). Factors are
 * 64-bit so that a count plus one (up to 2^31) enters without wrapping. */
int64_t limitProduct(int64_t a, int64_t b)
{
    if (a < 0 || b < 0) return -1;
    return a * b;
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

namespace {

/* Checks a limit product at creation: the pools hold 32-bit counts.
 * Returns: 1 when it fits (or is unlimited), else 0 (logged). */
int productFits(int64_t maximum, const char *what)
{
    if (maximum <= INT32_MAX) return 1;
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                              &PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s, what);
    return 0;
}

/* Returns: a + b, or -1 when either is negative (unlimited). */
int64_t limitSum(int64_t a, int64_t b) { return (a < 0 || b < 0) ? -1 : a + b; }

}  // namespace

PRESCstReaderCollator *PRESCstReaderCollator_new(
    const PRESCstReaderCollatorProperty *property, const PRESReaderQueueListener *listener,
    void *const listenerContext[5], PRESTypePlugin *typePlugin,
    PRESTypePluginEndpointData endpointData, JIXClock *clock,
    PRESContentFilterPolicy *contentFilterPolicy,
    const PRESSampleInfoListener *sampleInfoListener, void *databaseConnection,
    void *sharedVirtualWriterList, void *const securityContext[5], void *readerArea)
{
    if (property == nullptr || typePlugin == nullptr || typePlugin->getKeyKindFnc == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                  &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    const PRESCstReaderCollatorProperty &p = *property;
    /* Limits made of several settings must fit in 32 bits. */
    const int64_t loanedInfoMaximum =
        p.maxOutstandingReads < 0
            ? -1
            : limitProduct(p.maxInstances, int64_t{p.maxOutstandingReads} + 1);
    const int64_t entryMaximum = limitSum(p.maxSamples, loanedInfoMaximum);
    const int64_t infoMaximum = limitSum(p.maxInfos, loanedInfoMaximum);
    const int64_t virtualWriterMaximum =
        limitProduct(p.maxRemoteVirtualWritersPerInstance, p.maxTotalInstances);
    const int64_t instanceFilterNodeMaximum =
        limitProduct(p.maxInstances, p.maxQueryConditionFilters);
    if (!productFits(entryMaximum, "entries") || !productFits(infoMaximum, "infos") ||
        !productFits(loanedInfoMaximum, "loaned infos") ||
        !productFits(virtualWriterMaximum, "virtual writers per instance") ||
        !productFits(instanceFilterNodeMaximum, "instance filter nodes")) {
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
    q->alwaysPassNotAliveSamples = p.alwaysPassNotAliveSamples;
    q->filterOnSerializedOnly = p.filterOnSerializedOnly;
    JIXOsapiHeap_allocateStructure(&q->statistics, PRESReaderQueueStatistics);
    if (q->statistics == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                  &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                  static_cast<int>(sizeof(PRESReaderQueueStatistics)));
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    std::memset(q->statistics, 0, sizeof *q->statistics);
    q->readerArea = readerArea;
    REDAInlineList_init(&q->committalInfoList);
    PRESReaderQueueComittalInfo_initialize(&q->committalInfo);
    q->committalInfo.queueKind = PRES_READER_QUEUE_KIND_KEYED;

    q->property = p;
    if (listener != nullptr) {
        q->hasListener = 1;
        q->listener = *listener;
        if (listenerContext != nullptr) {
            for (int i = 0; i < 5; ++i) q->listenerContext[i] = listenerContext[i];
        }
    }
    q->deadlineEnabled = p.deadlinePeriod.sec != JIX_NTP_TIME_SEC_INFINITE ? 1 : 0;
    q->expiryCheckEnabled = (!JIXNtpTime_isInfinite(p.autopurgeNoWriterSamplesDelay) ||
                             !JIXNtpTime_isInfinite(p.autopurgeDisposedSamplesDelay))
                                ? 1
                                : 0;
    q->typePlugin = typePlugin;
    q->typePluginEndpointData = endpointData;
    q->participantClock = clock;
    q->databaseConnection = databaseConnection;
    q->sharedVirtualWriterList = sharedVirtualWriterList;
    if (sampleInfoListener != nullptr) q->sampleInfoListener = *sampleInfoListener;
    q->keyKind = typePlugin->getKeyKindFnc();
    q->queueKind = (p.topicQueryGuid.hostId == 0 && p.topicQueryGuid.appId == 0 &&
                    p.topicQueryGuid.instanceId == 0 && p.topicQueryGuid.objectId == 0)
                       ? 1
                       : 2;
    q->topicQueryQueueInfo.owner = q;
    q->topicQueryQueueInfo.topicQueryGuid = p.topicQueryGuid;
    q->topicQueryQueueInfo.deleteWhenLoansReturned = 0;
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
    if (!REDASkiplist_newDefaultAllocator(
            &q->remoteWriterSampleListDescription,
            static_cast<int8_t>(levelFor(p.maxSamplesPerRemoteWriter)),
            clampedCount(limitSum(limitProduct(2, p.initialSamples), p.initialRemoteWriters)))) {
        logCreateFailure("skiplistDescription");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    q->remoteWriterSampleListDescriptionMade = 1;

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
    if (!PRESCstReaderCollator_newInstanceIndex(q)) {
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }

    /* Entries and samples: sampleLimit holds the sample maximum. */
    if (q->property.sampleGrowthIncrement == 0) q->property.sampleGrowthIncrement = 1;
    const int32_t sampleIncrement = q->property.sampleGrowthIncrement;
    q->sampleLimit = p.maxSamples;
    q->entryMaximum = static_cast<int32_t>(entryMaximum);
    q->property.maxSamples = -1;
    const int32_t entryInitial =
        clampedCount(int64_t{p.initialSamples} +
                     (int64_t{p.initialOutstandingReads} + 1) * p.initialInstances);
    q->entryPool = newPool(sizeof(PRESCstReaderCollatorEntry), 8, entryInitial, -1,
                           sampleIncrement);
    if (q->entryPool == nullptr) {
        logCreateFailure("entryPool");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    if (p.deserializeSampleSignature) {
        q->sampleSignaturePool =
            newPool(sizeof(PRESSampleSignature), 8, entryInitial, -1, sampleIncrement);
        if (q->sampleSignaturePool == nullptr) {
            logCreateFailure("sampleSignaturePool");
            PRESCstReaderCollator_delete(q);
            return nullptr;
        }
    }
    q->samplePool =
        newPool(sizeof(PRESCstReaderCollatorSample), 8, p.initialSamples, -1, sampleIncrement);
    if (q->samplePool == nullptr) {
        logCreateFailure("samplePool");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    if (q->property.remoteWriterGrowthIncrement == 0) q->property.remoteWriterGrowthIncrement = 1;
    q->remoteWriterLimit = p.maxRemoteWriters;
    q->remoteWriterPool = newPool(sizeof(PRESCstReaderCollatorRemoteWriterQueue), 8,
                                  p.initialRemoteWriters, -1,
                                  q->property.remoteWriterGrowthIncrement);
    if (q->remoteWriterPool == nullptr) {
        logCreateFailure("remoteWriterPool");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }

    /* Registered instances and their query-condition counts. */
    q->orderedFilterQueues = (p.orderedAccess == 1 && p.accessScope != 0) ? 1 : 0;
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
        if (!q->orderedFilterQueues) {
            q->instanceFilterMemberNodePool =
                newPool(sizeof(PRESCstReaderCollatorInstanceFilterMemberNode), 8,
                        p.initialInstances, static_cast<int32_t>(instanceFilterNodeMaximum),
                        p.instanceGrowthIncrement);
            if (q->instanceFilterMemberNodePool == nullptr) {
                logCreateFailure("instanceFilterMemberNodePool");
                PRESCstReaderCollator_delete(q);
                return nullptr;
            }
        }
        q->sampleFilterMemberNodePool = newPool(sizeof(PRESCstReaderCollatorSampleFilterMemberNode),
                                                8, p.initialSamples, -1, sampleIncrement);
        if (q->sampleFilterMemberNodePool == nullptr) {
            logCreateFailure("sampleFilterMemberNodePool");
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

    /* The serialized-sample scratch buffer. */
    if (typePlugin->getSerializedSampleMaxSizeFnc != nullptr) {
        const uint32_t sampleMax = typePlugin->getSerializedSampleMaxSizeFnc(endpointData, 1, 1, 0);
        q->maxSerializedSampleSize = sampleMax > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sampleMax);
    }
    if (p.poolBufferMaxSize > 0) {
        JIXOsapiHeap_allocateBufferAligned(&q->serializedSampleBuffer, p.poolBufferMaxSize, 4);
        if (q->serializedSampleBuffer == nullptr) {
            logCreateFailure("_serializedSampleBuffer");
            PRESCstReaderCollator_delete(q);
            return nullptr;
        }
        q->serializedSampleBufferSize = p.poolBufferMaxSize;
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
    /* Lending: info budgets and read arrays. */
    q->infoLimit = infoMaximum < 0 ? -1 : p.maxInfos;
    q->loanedInfoLimit = infoMaximum < 0 ? -1 : static_cast<int32_t>(loanedInfoMaximum);
    const int32_t arrayMaximum =
        p.maxOutstandingReads < 0 ? -1 : clampedCount(limitProduct(3, p.maxOutstandingReads));
    const int32_t perRead = p.maxSamplesPerRead > 0 ? p.maxSamplesPerRead : 1;
    if (perRead > INT32_MAX / static_cast<int32_t>(sizeof(void *))) {
        productFits(int64_t{INT32_MAX} + 1, "samples per read");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    {
        REDAFastBufferPoolProperty ip = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        int32_t initial = clampedCount(
            limitSum(p.initialInfos,
                     limitProduct(int64_t{p.initialOutstandingReads} + 1, p.initialInstances)));
        if (initial < 1) initial = 1;
        const int32_t maximal = infoMaximum < 0 ? -1 : static_cast<int32_t>(infoMaximum);
        if (maximal >= 0 && maximal < initial) initial = maximal < 1 ? 1 : maximal;
        ip.growth = {initial, maximal, p.infoGrowthIncrement};
        q->infoPool = REDAFastBufferPool_newWithNotification(
            static_cast<int>(sizeof(PRESCstReaderCollatorLoanedInfo)), 8,
            PRESCstReaderCollator_loanedSampleInfoInitialize, q,
            PRESCstReaderCollator_loanedSampleInfoFinalize, q, &ip);
        if (q->infoPool == nullptr) {
            logCreateFailure("infoPool");
            PRESCstReaderCollator_delete(q);
            return nullptr;
        }
    }
    q->ptrArrayPool = newPool(perRead * static_cast<int>(sizeof(void *)), 8,
                              clampedCount(limitProduct(2, p.initialOutstandingReads)),
                              arrayMaximum, p.outstandingReadGrowthIncrement);
    if (q->ptrArrayPool == nullptr) {
        logCreateFailure("ptrArrayPool");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    q->stream = JIXCdrStream_new();
    if (q->stream == nullptr) {
        logCreateFailure("stream");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    q->batchSampleInfoStream = JIXCdrStream_new();
    if (q->batchSampleInfoStream == nullptr) {
        logCreateFailure("batchSampleInfoStream");
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }

    if (typePlugin->createSampleFnc != nullptr) {
        q->scratchSample = typePlugin->createSampleFnc(endpointData);
        if (q->scratchSample == nullptr) {
            logCreateFailure("scratchSample");
            PRESCstReaderCollator_delete(q);
            return nullptr;
        }
        q->keyScratchSample = typePlugin->createSampleFnc(endpointData);
        if (q->keyScratchSample == nullptr) {
            logCreateFailure("keyScratchSample");
            PRESCstReaderCollator_delete(q);
            return nullptr;
        }
    }
    PRESCstReaderCollator_setContentFilterPolicy(q, contentFilterPolicy);
    q->filterEpoch = 1;
    q->queryConditionEpoch = 1;
    q->instanceSequence = {0, 1};
    q->use42eAlignment = p.use42eAlignment;
    if (securityContext != nullptr) {
        for (int i = 0; i < 5; ++i) q->securityContext[i] = securityContext[i];
    }
    q->computeSampleHash = p.computeSampleHash;
    if (!PRESCstReaderCollator_newVirtualWriterList(q, sharedVirtualWriterList, databaseConnection)) {
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    /* Ordered group access: readable entries join the list's group order. */
    if (q->virtualWriterList != nullptr && p.orderedAccess && p.accessScope >= 2) {
        q->groupSampleList = PRESReaderQueueVirtualWriterList_getGroupSampleList(q->virtualWriterList);
    }
    if (p.acknowledgmentKind != 0) {
        if (JIXOsapiHeap_allocateBufferAligned(
                &q->appAckSnapshot, PRES_CST_READER_COLLATOR_APP_ACK_SNAPSHOT_SIZE, 4) == nullptr) {
            logCreateFailure("appAckSnapshot");
            PRESCstReaderCollator_delete(q);
            return nullptr;
        }
        q->appAckSnapshotSize = PRES_CST_READER_COLLATOR_APP_ACK_SNAPSHOT_SIZE;
    }
    return q;
}

void PRESCstReaderCollator_preDelete(PRESCstReaderCollator *queue)
{
    if (queue == nullptr || queue->virtualReader == nullptr) return;
    PRESReaderQueueVirtualReader_finalizeOdbc(queue->virtualReader);
}

void PRESCstReaderCollator_delete(PRESCstReaderCollator *q)
{
    if (q == nullptr) return;
    PRESCstReaderCollator_preDelete(q);
    /* The indexes first: nothing is taken out of them one by one. */
    PRESReaderQueueIndexManager_delete(q->indexManager);
    q->indexManager = nullptr;
    q->indexManagerInUse = 0;
    /* Polled entries first: their query-condition nodes point into the
     * registered instances. */
    while (q->polledHead != nullptr) {
        PRESCstReaderCollatorEntry *e = q->polledHead;
        q->polledHead = e->polledNext;
        e->polledNext = e->polledPrevious = nullptr;
        e->autoAcknowledge = 0;
        if (e->instanceNode.inlineList != nullptr) {
            REDAInlineList_removeNodeEA(e->instanceNode.inlineList, &e->instanceNode);
        }
        PRESCstReaderCollator_returnCollatorEntry(q, e);
    }
    q->polledTail = nullptr;
    if (q->remoteWriterPool != nullptr) {
        const JIXNtpTime zero = {0, 0};
        REDAInlineListNode *link = REDAInlineList_getFirst(&q->remoteWriterQueues);
        while (link != nullptr) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(link);
            PRESCstReaderCollator_returnRemoteWriterQueue(
                q,
                reinterpret_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
                    reinterpret_cast<char *>(link) -
                    offsetof(PRESCstReaderCollatorRemoteWriterQueue, queueLink)),
                nullptr, nullptr, &zero, &zero, 0);
            link = next;
        }
    }
    /* The writers took their copies out of the virtual samples. */
    PRESCstReaderCollator_deleteVirtualWriterList(q);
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
    PRESCstReaderCollator_deleteInstanceIndex(q);
    PRESCstReaderCollator_releaseDecodedSample(q);
    if (q->serializedSampleBuffer != nullptr) JIXOsapiHeap_freeBufferAligned(q->serializedSampleBuffer);
    if (q->stream != nullptr) JIXCdrStream_delete(q->stream);
    if (q->batchSampleInfoStream != nullptr) JIXCdrStream_delete(q->batchSampleInfoStream);
    if (q->typePlugin != nullptr && q->typePlugin->destroySampleFnc != nullptr) {
        if (q->keyScratchSample != nullptr) {
            q->typePlugin->destroySampleFnc(q->typePluginEndpointData, q->keyScratchSample);
        }
        if (q->scratchSample != nullptr) {
            q->typePlugin->destroySampleFnc(q->typePluginEndpointData, q->scratchSample);
        }
    }
    REDAFastBufferPool_delete(q->ptrArrayPool);
    REDAFastBufferPool_delete(q->infoPool);
    REDAFastBufferPool_delete(q->remoteWriterPool);
    REDAFastBufferPool_delete(q->samplePool);
    REDAFastBufferPool_delete(q->sampleSignaturePool);
    REDAFastBufferPool_delete(q->entryPool);
    REDAFastBufferPool_delete(q->virtualWriterPerInstancePool);
    REDAFastBufferPool_delete(q->remoteWriterPerInstancePool);
    REDAFastBufferPool_delete(q->serializedKeyPool);
    REDAFastBufferPool_delete(q->keyedEntryPool);
    REDAFastBufferPool_delete(q->filteredSampleCountPerInstancePool);
    REDAFastBufferPool_delete(q->instanceFilterMemberNodePool);
    REDAFastBufferPool_delete(q->sampleFilterMemberNodePool);
    REDAFastBufferPool_delete(q->registeredInstancePool);
    if (q->queryConditionFilters != nullptr) JIXOsapiHeap_freeArray(q->queryConditionFilters);
    if (q->instanceVirtualWriterListDescriptionMade) {
        REDASkiplist_deleteDefaultAllocator(&q->instanceVirtualWriterListDescription);
    }
    if (q->keyedListDescriptionMade) REDASkiplist_deleteDefaultAllocator(&q->keyedListDescription);
    if (q->remoteWriterSampleListDescriptionMade) {
        REDASkiplist_deleteDefaultAllocator(&q->remoteWriterSampleListDescription);
    }
    if (q->statistics != nullptr) JIXOsapiHeap_freeStructure(q->statistics);
    if (q->appAckSnapshot != nullptr) JIXOsapiHeap_freeBufferAligned(q->appAckSnapshot);
    std::memset(q, 0, sizeof *q);
    JIXOsapiHeap_freeStructure(q);
}

/* ------------------------------------------------------------------------
 * Settings and small queries */

void PRESCstReaderCollator_setContentFilterPolicy(PRESCstReaderCollator *queue,
                                                  PRESContentFilterPolicy *policy)
{
    queue->contentFilterPolicy = policy;
    queue->filterUsesKeyOnly =
        policy != nullptr && policy->query != nullptr
            ? (policy->query(policy->owner, policy->filterObject, policy->handle, policy) ? 1 : 0)
            : 0;
    ++queue->filterEpoch;
}

int PRESCstReaderCollator_setDeadlinePeriod(PRESCstReaderCollator *queue, const JIXNtpTime *period)
{
    queue->property.deadlinePeriod = *period;
    queue->deadlineEnabled = period->sec != JIX_NTP_TIME_SEC_INFINITE ? 1 : 0;
    return queue->deadlineEnabled;
}

void PRESCstReaderCollator_setMinimumSeparation(PRESCstReaderCollator *queue,
                                                const JIXNtpTime *separation)
{
    queue->property.minimumSeparation = *separation;
}

PRESReadConditionStateMask PRESCstReaderCollator_setReaderDataLifecyclePolicy(
    PRESCstReaderCollator *q, const JIXNtpTime delays[3], const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut)
{
    PRESCstReaderCollatorProperty &p = q->property;
    if (delays[0].sec != JIX_NTP_TIME_SEC_INFINITE || delays[1].sec != JIX_NTP_TIME_SEC_INFINITE) {
        q->expiryCheckEnabled = 1;
    }
    if (JIXNtpTime_compare(delays[1], p.autopurgeDisposedSamplesDelay) != 0) {
        PRESCstReaderCollator_pruneAndUpdate(q, now, 0, 1, nullptr,
                                             PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, &delays[1], 0,
                                             nullptr, nullptr);
    }
    if (JIXNtpTime_compare(delays[0], p.autopurgeNoWriterSamplesDelay) != 0) {
        PRESCstReaderCollator_pruneAndUpdate(q, now, 0, 1, nullptr,
                                             PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, &delays[0], 0,
                                             nullptr, nullptr);
    }
    const JIXNtpTime &disposedInstances = delays[2];
    if (JIXNtpTime_compare(disposedInstances, p.autopurgeDisposedInstancesDelay) != 0 &&
        disposedInstances.sec == 0 && disposedInstances.frac == 0) {
        PRESCstReaderCollator_pruneDisposedInstances(q);
    }
    p.autopurgeNoWriterSamplesDelay = delays[0];
    p.autopurgeDisposedSamplesDelay = delays[1];
    p.autopurgeDisposedInstancesDelay = delays[2];
    if (readConditionStateOut != nullptr) *readConditionStateOut = q->readConditionState;
    return q->readConditionState;
}

int32_t PRESCstReaderCollator_getFreeCount(const PRESCstReaderCollator *q,
                                           const PRESCstReaderCollatorRemoteWriterQueue *rwq)
{
    int64_t perWriter = INT32_MAX;
    if (rwq != nullptr && q->property.maxSamplesPerRemoteWriter >= 0) {
        perWriter = int64_t{q->property.maxSamplesPerRemoteWriter} - rwq->reservedSampleCount;
        if (rwq->largestBatch != 0) perWriter /= rwq->largestBatch;
    }
    int64_t total = INT32_MAX;
    if (q->sampleLimit >= 0) {
        total = int64_t{q->sampleLimit} - q->storedSampleCount;
        if (q->property.historyKind == 0) total += q->polledCount;
        if (q->largestBatch != 0) total /= q->largestBatch;
    }
    int64_t room = perWriter < total ? perWriter : total;
    if (room < 0) room = 0;
    return clampedCount(room);
}

void PRESCstReaderCollator_getStatistics(PRESCstReaderCollator *queue,
                                         PRESReaderQueueStatistics *out, int isCacheStatus,
                                         int clearChange)
{
    *out = *queue->statistics;
    if (clearChange && !isCacheStatus) {
        for (int i = 4; i < PRES_READER_QUEUE_STATISTICS_COUNT; i += 2) queue->statistics->counter[i] = 0;
    }
}

void PRESCstReaderCollator_setStatistics(PRESCstReaderCollator *queue,
                                         const PRESReaderQueueStatistics *in)
{
    *queue->statistics = *in;
}

int PRESCstReaderCollator_hasOutstandingLoans(const PRESCstReaderCollator *queue)
{
    return queue->loanCount != 0 ? 1 : 0;
}

int32_t PRESCstReaderCollator_getPolledCount(const PRESCstReaderCollator *queue)
{
    return queue->polledCount;
}

PRESReaderQueueComittalInfo *PRESCstReaderCollator_getCommittalInfo(PRESCstReaderCollator *queue)
{
    return &queue->committalInfo;
}
REDAInlineList *PRESCstReaderCollator_getCommittalInfoList(PRESCstReaderCollator *queue)
{
    return &queue->committalInfoList;
}
PRESReaderQueueVirtualReader *PRESCstReaderCollator_getVirtualReader(PRESCstReaderCollator *queue)
{
    return queue->virtualReader;
}
void PRESCstReaderCollator_setGroupSampleIterators(PRESCstReaderCollator *queue,
                                                   REDAObjectPerWorker *perWorker)
{
    queue->groupSampleIteratorPerWorker = perWorker;
}
PRESReaderQueueVirtualWriterList *PRESCstReaderCollator_releaseVirtualWriterList(
    PRESCstReaderCollator *queue)
{
    if (!queue->ownsVirtualWriterList) return nullptr;
    queue->ownsVirtualWriterList = 0;
    return queue->virtualWriterList;
}
PRESPsReaderQueueGroupSampleList *PRESCstReaderCollator_getGroupSampleList(PRESCstReaderCollator *queue)
{
    return queue->groupSampleList;
}
PRESCstReaderCollatorTopicQueryInfo *PRESCstReaderCollator_getTopicQueryQueueInfo(
    PRESCstReaderCollator *queue)
{
    return &queue->topicQueryQueueInfo;
}

void PRESCstReaderCollator_setRemoteWriterLifespan(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w, const JIXNtpTime *lifespan,
    const JIXNtpTime *now, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *changes)
{
    if (lifespan->sec != JIX_NTP_TIME_SEC_INFINITE) q->expiryCheckEnabled = 1;
    PRESCstReaderCollator_pruneAndUpdate(q, now, 0, 1, &w->writerGuid, 0, lifespan, 0, nullptr,
                                         changes);
    w->lifespan = *lifespan;
    for (PRESCstReaderCollatorRegisteredInstanceEntry *r = q->registeredInstancesHead; r != nullptr;
         r = r->next) {
        bool wrote = false;
        for (auto *n = r->remoteWritersHead; n != nullptr && !wrote; n = n->next) {
            wrote = n->remoteWriterQueue == w;
        }
        if (!wrote) continue;
        bool consistent = true;
        for (auto *n = r->remoteWritersHead; n != nullptr; n = n->next) {
            if (PRESCstReaderCollatorTime_compare(n->remoteWriterQueue->lifespan, *lifespan) != 0) {
                consistent = false;
            }
        }
        if (!consistent) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, "PRESCstReaderCollator_setRemoteWriterLifespan",
                                      &JIX_LOG_ANY_s,
                                      "inconsistent lifespan between writers of the same instance");
            break;
        }
    }
    if (readConditionStateOut != nullptr) *readConditionStateOut = q->readConditionState;
}

PRESReaderQueueVirtualWriterList *PRESCstReaderCollator_getVirtualWriterList(
    PRESCstReaderCollator *queue)
{
    return queue->virtualWriterList;
}

