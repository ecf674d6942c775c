/* In-memory writer history: the plug-in record, creation and destruction of
 * a history, and the invariant checker (the helpers its modules share are in
 * WriterHistoryMemoryCore.cpp).
 *
 * Design notes
 *  - With application acknowledgment or durable subscriptions the history
 *    builds the virtual writer list and the remote-reader manager (and,
 *    for subscriptions, the durable-subscription manager) in memory mode:
 *    no table suffix and no connection. They are deleted last, after the
 *    entries whose virtual samples they index.
 *  - Every later failure of createHistory releases what was built through
 *    destroyHistory, which tolerates every field still zero. */
#include "writer_history/WriterHistoryMemory.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryLog.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "platform/Heap.h"
#include "platform/Invariant.h"

#include <cstring>

namespace {

// Fills the plug-in's function table, builds an in-memory history from a property, takes it down
// again, opens coherent sets, hands out the batches being filled and checks a history's
// consistency. Creation copies the property and listener into one structure, then runs a chain of
// build steps that each log their own failure and stop the chain. The steps depend on each other's
// results, so their order matters, and destruction releases the parts in an order that respects
// who still points to whom. The sequence counter inside the history is shared by address with the
// sample store and the remote-reader manager.
constexpr int MEMORY_BIT = WRITERHISTORY_SUBMODULE_MASK_MEMORY;

// Takes the context as an argument instead of using the calling function's name, so the build
// helpers can log under the name of the plug-in operation they serve.
#define MEMORY_ERROR(CONTEXT, ...) \
    WriterHistoryLog_logContext(JIX_LOG_BIT_EXCEPTION, MEMORY_BIT, (CONTEXT), __VA_ARGS__)

const char *const AUTOPURGE_DISPOSED_TEXT =
    "The Memory writer-history plugin only supports an "
    "autopurge_disposed_instances_delay value of zero or infinite";

// Common way to make the history's pools. A negative maximal count skips the clamp, so the initial
// count is taken as given: initial 32 with maximal 10 starts at 10, with maximal -1 at 32. A
// non-zero last argument asks for buffers with zeroed content. Callers test the result for null.
REDAFastBufferPool *makePool(int size, int alignment, int32_t initial, int32_t maximal,
                             int32_t increment, int zero)
{
    REDAFastBufferPoolProperty property = {};
    /* A pool never starts above its maximal count, nor empty. */
    if (maximal >= 0 && initial > maximal) initial = maximal;
    // Callers may pass an initial count of 0 or less; the pool then starts with one buffer.
    if (initial < 1) initial = 1;
    property.growth.initial = initial;
    property.growth.maximal = maximal;
    property.growth.increment = increment;
    property.zeroBufferContent = zero;
    return REDAFastBufferPool_new(size, alignment, &property);
}

}  // namespace

/* ------------------------------------------------------------------------
 * The plug-in record */

int WriterHistoryMemoryPlugin_initialize(VEXA_WriterHistory_Plugin *,
                                         const VEXA_WriterHistory_AttributeSeq *,
                                         const VEXA_WriterHistory_ThreadSettings *)
{
    // Nothing has to be prepared: the record is complete once the create function returns it, and
    // the arguments are ignored.
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_destroy(VEXA_WriterHistory_Plugin *plugin)
{
    // Frees the record itself and no history, so a caller that reaches destroyHistory through this
    // table has to end its histories first.
    JIXOsapiHeap_freeStructure(plugin);
    return WRITERHISTORY_RETCODE_OK;
}

// Allocates the record and fills its table. The output stays null until each assignment is done,
// so a caller that sees a non-null pointer has a complete record.
int VEXA_WriterHistory_MemoryPlugin_create(VEXA_WriterHistory_Plugin **pluginOut)
{
    *pluginOut = nullptr;
    VEXA_WriterHistory_Plugin *p = nullptr;
    if (JIXOsapiHeap_allocateStructure(&p, VEXA_WriterHistory_Plugin) == nullptr) {
        MEMORY_ERROR("VEXA_WriterHistory_MemoryPlugin_create", &JIX_LOG_MALLOC_FAILURE_d,
                     static_cast<unsigned long>(sizeof(VEXA_WriterHistory_Plugin)));
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The table is how a caller holding just the generic record reaches the in-memory functions. A
    // slot not assigned here keeps what the allocation left in it, so a new operation needs its
    // own line below.
    p->classId = VEXA_WRITERHISTORY_CLASS_ID_MEMORY;
    p->createHistory = WriterHistoryMemoryPlugin_createHistory;
    p->destroyHistory = WriterHistoryMemoryPlugin_destroyHistory;
    p->addSample = WriterHistoryMemoryPlugin_addSample;
    p->addBatchSampleGroup = WriterHistoryMemoryPlugin_addBatchSampleGroup;
    p->addHistoricalSample = WriterHistoryMemoryPlugin_addHistoricalSample;
    p->returnSampleLoan = WriterHistoryMemoryPlugin_returnSampleLoan;
    p->beginCoherentChanges = WriterHistoryMemoryPlugin_beginCoherentChanges;
    p->registerInstance = WriterHistoryMemoryPlugin_registerInstance;
    p->unregisterInstance = WriterHistoryMemoryPlugin_unregisterInstance;
    p->findInstance = WriterHistoryMemoryPlugin_findInstance;
    p->returnInstanceLoan = WriterHistoryMemoryPlugin_returnInstanceLoan;
    p->beginInstanceIteration = WriterHistoryMemoryPlugin_beginInstanceIteration;
    p->nextInstance = WriterHistoryMemoryPlugin_nextInstance;
    p->endInstanceIteration = WriterHistoryMemoryPlugin_endInstanceIteration;
    p->flushBatch = WriterHistoryMemoryPlugin_flushBatch;
    p->initialize = WriterHistoryMemoryPlugin_initialize;
    p->destroy = WriterHistoryMemoryPlugin_destroy;
    p->getBatchInProgress = WriterHistoryMemoryPlugin_getBatchInProgress;
    p->purgeInstance = WriterHistoryMemoryPlugin_purgeInstance;
    p->setAutopurgeInstanceOnDisposeDelay =
        WriterHistoryMemoryPlugin_setAutopurgeInstanceOnDisposeDelay;
    p->findSample = WriterHistoryMemoryPlugin_findSample;
    p->getFirstAvailableSn = WriterHistoryMemoryPlugin_getFirstAvailableSn;
    p->getLastAvailableSn = WriterHistoryMemoryPlugin_getLastAvailableSn;
    p->getFirstNonReclaimableSn = WriterHistoryMemoryPlugin_getFirstNonReclaimableSn;
    p->checkSampleKeepDuration = WriterHistoryMemoryPlugin_checkSampleKeepDuration;
    p->changeFirstNonReclaimableSn = WriterHistoryMemoryPlugin_changeFirstNonReclaimableSn;
    p->makeSampleReclaimable = WriterHistoryMemoryPlugin_makeSampleReclaimable;
    p->getNonReclaimableSamplesCount = WriterHistoryMemoryPlugin_getNonReclaimableSamplesCount;
    p->getAppAckNonReclaimableSamplesCount = WriterHistoryMemoryPlugin_getAppAckNonReclaimableSamplesCount;
    p->setLifespan = WriterHistoryMemoryPlugin_setLifespan;
    p->pruneLifespanExpiredSamples = WriterHistoryMemoryPlugin_pruneLifespanExpiredSamples;
    p->beginSampleIteration = WriterHistoryMemoryPlugin_beginSampleIteration;
    p->nextSample = WriterHistoryMemoryPlugin_nextSample;
    p->endSampleIteration = WriterHistoryMemoryPlugin_endSampleIteration;
    p->setDeadline = WriterHistoryMemoryPlugin_setDeadline;
    p->setSampleKeepDuration = WriterHistoryMemoryPlugin_setSampleKeepDuration;
    p->scaleSampleKeepDuration = WriterHistoryMemoryPlugin_scaleSampleKeepDuration;
    p->checkDeadline = WriterHistoryMemoryPlugin_checkDeadline;
    p->getStatistics = WriterHistoryMemoryPlugin_getStatistics;
    p->setStatistics = WriterHistoryMemoryPlugin_setStatistics;
    p->getNextSn = WriterHistoryMemoryPlugin_getNextSn;
    p->setSampleKeepDurationMode = WriterHistoryMemoryPlugin_setSampleKeepDurationMode;
    p->getSerializationBuffer = WriterHistoryMemoryPlugin_getSerializationBuffer;
    p->returnSerializationBuffer = WriterHistoryMemoryPlugin_returnSerializationBuffer;
    p->assertRemoteReader = WriterHistoryMemoryPlugin_assertRemoteReader;
    p->removeRemoteReader = WriterHistoryMemoryPlugin_removeRemoteReader;
    p->assertAppAck = WriterHistoryMemoryPlugin_assertAppAck;
    p->setDurableSubscriptions = WriterHistoryMemoryPlugin_setDurableSubscriptions;
    p->getDurableSubscriptionInfo = WriterHistoryMemoryPlugin_getDurableSubscriptionInfo;
    p->setDurableSubscriptionInfo = WriterHistoryMemoryPlugin_setDurableSubscriptionInfo;
    p->getWriterInfo = WriterHistoryMemoryPlugin_getWriterInfo;
    p->setAutopurgeInstanceOnUnregisterDelay = WriterHistoryMemoryPlugin_setAutopurgeInstanceOnUnregisterDelay;
    p->isSampleAppAck = WriterHistoryMemoryPlugin_isSampleAppAck;
    p->getSessionSampleCount = WriterHistoryMemoryPlugin_getSessionSampleCount;
    /* Slots 40, 56 and 57 are optional and stay empty. */
    *pluginOut = p;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Creation and destruction */

namespace {

// Shared by the build steps, so a failure in one of them is logged under the operation the caller
// invoked.
const char *const CREATE_CONTEXT = "WriterHistoryMemoryPlugin_createHistory";

/* Logs that what could not be created. Returns: false. */
bool creationFailed(const char *what)
{
    MEMORY_ERROR(CREATE_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, what);
    return false;
}

/* Logs that what could not be had. Returns: false. */
bool getFailed(const char *what)
{
    MEMORY_ERROR(CREATE_CONTEXT, &JIX_LOG_GET_FAILURE_s, what);
    return false;
}

/* The entry and instance lists, the instance index and, when enabled, the
 * virtual writer information list. */
bool makeLists(WriterHistoryMemory *h)
{
    // Refers to the history's own copy of the property, which createHistory fills before the build
    // starts; the other build steps do the same.
    const VEXA_WriterHistory_Property &p = h->property;
    REDAInlineList_init(&h->entryList);
    REDAInlineList_init(&h->disposedInstances);
    REDAInlineList_init(&h->aliveInstances);
    REDAInlineList_init(&h->unregisteredInstances);
    REDAInlineList_init(&h->emptyDisposedInstances);
    REDAInlineList_init(&h->emptyAliveInstances);
    REDAInlineList_init(&h->emptyUnregisteredInstances);
    // The hash picks one of instanceHashBuckets buckets and the compare function orders instances
    // within it. The node description used below was set up by createHistory before the build, and
    // has to outlive the index.
    REDAHashDefinition definition = {WriterHistoryMemoryKeyedEntry_hash, p.instanceHashBuckets};
    h->instanceIndex = REDAHashedSkiplist_new(&h->instanceNodeDescription,
                                              WriterHistoryMemoryKeyedEntry_compare, &definition);
    if (h->instanceIndex == nullptr) {
        MEMORY_ERROR(CREATE_CONTEXT, &JIX_LOG_INIT_FAILURE_s, "keyedList");
        return false;
    }
    // Leaves virtualWriterInfoListCreated at 0, which later makes the sample-identity pool start
    // small and makes destruction skip this list.
    if (!p.virtualWriterInfoEnabled) return true;
    if (!REDASkiplist_newDefaultAllocator(&h->virtualWriterInfoNodeDescription, 31, 2)) {
        return creationFailed("virtualWriterInfoListDescription");
    }
    if (!REDASkiplist_init(&h->virtualWriterInfoList, &h->virtualWriterInfoNodeDescription,
                           WriterHistoryMemoryVirtualWriterInfo_compare, nullptr, 0, 0)) {
        // Undone here because destroyHistory deletes this allocator just when
        // virtualWriterInfoListCreated is set, and that has not happened yet.
        REDASkiplist_deleteDefaultAllocator(&h->virtualWriterInfoNodeDescription);
        return creationFailed("virtualWriterInfoList");
    }
    // Set last, after both the allocator and the list exist: destruction takes it as proof that
    // both must be released, and makeSamplePools reads it to size a pool.
    h->virtualWriterInfoListCreated = 1;
    return true;
}

/* The entry, virtual sample and virtual writer pools. */
bool makeSamplePools(WriterHistoryMemory *h)
{
    const VEXA_WriterHistory_Property &p = h->property;
    // The entry pool follows the sample limits directly, with one entry buffer per stored entry. A
    // failure here or below releases nothing: destroyHistory deletes the pools that were made.
    h->entryPool = makePool(sizeof(WriterHistoryMemoryEntry), WRITERHISTORY_MEMORY_ENTRY_ALIGNMENT,
                            p.initialSamples, p.maxSamples, p.sampleGrowthIncrement, 0);
    if (h->entryPool == nullptr) return creationFailed("entryPool");
    /* Markers waiting for their acknowledgment: as many as the history may
     * hold samples, each of a set of its own (max_samples, or under
     * KEEP_LAST without it the depth of each instance it may hold). Past
     * that, a set's end gives up a marker that may go, or fails; KEEP_LAST
     * also holds no more markers than samples, and one. */
    const int32_t depth = p.historyDepth > 0 ? p.historyDepth : 1;
    // The cases are tried in order. max_samples 100 gives 100 markers whatever the history kind.
    // Without it, KEEP_LAST with depth 5 gives 5 for a keyless history and 5 * 10 = 50 for 10
    // instances. KEEP_LAST with unlimited instances, or another history kind, gives -1, no bound.
    const int32_t markers =
        p.maxSamples >= 0                               ? p.maxSamples
        : p.historyKind != VEXA_WRITERHISTORY_KEEP_LAST ? -1
        : p.isKeyless                                   ? depth
        : p.maxInstances >= 0 ? WriterHistory_heldCount(p.maxInstances, depth, 0)
                              : -1;
    // Starts with a single marker whatever the limits are, since a history that closes no coherent
    // set needs none.
    h->markerPool = makePool(sizeof(WriterHistoryMemoryMarker),
                             WRITERHISTORY_MEMORY_ENTRY_ALIGNMENT, 1, markers, -1, 0);
    if (h->markerPool == nullptr) return creationFailed("markerPool");
    /* Only the virtual writer list (made with application acknowledgment
     * or durable subscriptions) reads a record's virtualSamples. */
    h->virtualSampleInfoSize = p.appAckEnabled || p.durableSubscriptionsEnabled
                                   ? static_cast<int32_t>(sizeof(WriterHistoryMemoryVirtualSampleInfo))
                                   : WRITERHISTORY_MEMORY_VIRTUAL_SAMPLE_INFO_SHORT_SIZE;
    h->virtualSampleInfoPool = makePool(h->virtualSampleInfoSize, 8, p.initialSamples,
                                        p.maxSamples, p.sampleGrowthIncrement, 0);
    if (h->virtualSampleInfoPool == nullptr) return creationFailed("virtualSampleInfoPool");
    h->virtualWriterNodePool =
        makePool(sizeof(WriterHistoryMemoryVirtualWriterInfo), 8, p.initialVirtualWriters,
                 p.maxVirtualWriters, p.virtualWriterGrowthIncrement, 0);
    if (h->virtualWriterNodePool == nullptr) return creationFailed("virtualWriterNodePool");
    /* Sample-identity nodes are taken only for the per-session writer
     * information: without it the pool starts with one node, since every
     * node a pool owns costs a resident free-slot pointer (8 octets per
     * sample at initialSamples) even when no node is ever handed out. */
    h->virtualSampleIdentityPool = makePool(
        sizeof(WriterHistoryMemoryVirtualSampleIdentity), 8,
        h->virtualWriterInfoListCreated ? p.initialSamples : 1, -1, p.sampleGrowthIncrement, 0);
    if (h->virtualSampleIdentityPool == nullptr) return creationFailed("virtualSampleIdentityPool");
    return true;
}

/* The sample store's sizes, limits and callbacks from the history's
 * property. */
WriterHistorySessionManagerProperty sampleStorePropertyOf(WriterHistoryMemory *h,
                                                          const MIGRtpsGuid *writerGuid)
{
    // Translates the property into the sample store's terms. It reads h->listener as well, so the
    // listener has to be in place before the build starts. Fields not assigned stay zero from the
    // initializer.
    const VEXA_WriterHistory_Property &p = h->property;
    WriterHistorySessionManagerProperty sp = {};
    sp.sessionCount = static_cast<uint32_t>(p.sessionCount);
    sp.sampleSize = static_cast<int32_t>(sizeof(WriterHistorySessionSample));
    sp.sampleAlignment = WRITERHISTORY_SESSION_SAMPLE_ALIGNMENT;
    // With batching one buffer holds a whole batch, so the batch limits give its size and
    // alignment directly. The per-encapsulation sizes are not consulted in that case.
    if (p.batchingEnabled) {
        sp.serializedBufferSize = p.maxBatchSerializedSize;
        sp.serializedBufferAlignment = p.batchSerializedAlignment;
    } else {
        // Size and alignment are maximized separately, so that one buffer suits each
        // encapsulation. Sizes {100, alignment 4} and {80, alignment 8} give a buffer of 100
        // octets aligned to 8.
        for (int32_t i = 0; i < p.encapsulationCount; ++i) {
            const VEXA_WriterHistory_SizeAlignment &s = p.sampleSizes[i];
            if (static_cast<int32_t>(s.maxSize) > sp.serializedBufferSize) {
                sp.serializedBufferSize = static_cast<int32_t>(s.maxSize);
            }
            if (static_cast<int32_t>(s.alignment) > sp.serializedBufferAlignment) {
                sp.serializedBufferAlignment = static_cast<int32_t>(s.alignment);
            }
        }
    }
    // Reserves 24 octets for each encapsulation, so two encapsulations give 48.
    sp.serializedDataSize = 24 * p.encapsulationCount;
    sp.serializedDataAlignment = 8;
    if (p.batchingEnabled) {
        sp.batchSampleInfoSize = p.batchSampleInfoSize;
        sp.batchSampleInfoAlignment = p.batchSampleInfoAlignment;
    }
    sp.inlineQosSize = p.inlineQosSize;
    sp.inlineQosAlignment = p.inlineQosAlignment;
    // With batching the store's unit is a batch, so its initial count comes from the batch
    // settings; otherwise it comes from the sample settings.
    sp.initialSampleCount = p.batchingEnabled ? p.initialBatches : p.initialSamples;
    // This count is limited just for batching with a finite maxBatches. Without batching it is -1
    // and the sample limit reaches the store through maxSamples below.
    sp.maxSampleCount = p.batchingEnabled && p.maxBatches != -1 ? p.maxBatches : -1;
    sp.sampleCountIncrement = -1;
    sp.initialBatchCount = p.initialBatches;
    sp.maxBatchCount = p.maxBatches;
    sp.batchCountIncrement = p.batchGrowthIncrement;
    sp.batchingEnabled = p.batchingEnabled;
    sp.maxSamplesPerBatch = p.maxSamplesPerBatch;
    sp.minKeepDuration = p.minKeepDuration;
    sp.maxKeepDuration = p.maxKeepDuration;
    sp.adaptiveKeepDuration = p.adaptiveKeepDuration;
    sp.keepDurationFactors[0] = p.keepDurationFactors[0];
    sp.keepDurationFactors[1] = p.keepDurationFactors[1];
    sp.maxSamples = p.maxSamples;
    sp.newAllocator = h->listener.newAllocator;
    sp.deleteAllocator = h->listener.deleteAllocator;
    sp.getBuffer = h->listener.getBuffer;
    sp.returnBuffer = h->listener.returnBuffer;
    // The store gets the address of the listener inside the history, so the history must stay
    // where it is and outlive the store. The callbacks assigned above are copied as values.
    sp.listener = &h->listener;
    sp.encapsulationCount = static_cast<uint32_t>(p.encapsulationCount);
    // The pointers to the encapsulations and key sizes are taken over as they are; the arrays
    // behind them are not copied here.
    sp.encapsulations =
        static_cast<const WriterHistorySessionManagerEncapsulation *>(p.encapsulations);
    sp.keySizes = p.keySizes;
    sp.maxCookieLength = p.maxCookieLength;
    sp.writerGuid = *writerGuid;
    sp.filterStatusSize = p.filterStatusSize;
    sp.filterStatusEnabled = p.filterStatusEnabled;
    return sp;
}

/* The sequence counter before the first sample and the sample store that
 * counts on it. */
bool makeSampleStore(WriterHistoryMemory *h, const MIGRtpsGuid *writerGuid)
{
    const VEXA_WriterHistory_Property &p = h->property;
    // Steps one back from the requested first number because startEmpty steps forward again at the
    // end of the build: an initialSn of 10 is held as 9 while the build runs and is 10 when the
    // history is ready. Changing one of the two steps alone would shift the first sample's number.
    if (!REDASequenceNumber_isUnknown(p.initialSn)) {
        h->nextSn = p.initialSn;
        REDASequenceNumber_minusminus(&h->nextSn);
    }
    const WriterHistorySessionManagerProperty sp = sampleStorePropertyOf(h, writerGuid);
    // Set when samples are not batched and there is at most one session; batching or a second
    // session makes it 0.
    const int share = !p.batchingEnabled && p.sessionCount <= 1;
    // The store receives the counter by address, so the later step in startEmpty is visible to it
    // without another call. This is also why the store is deleted before the history structure is
    // freed.
    h->sessionManager = WriterHistorySessionManager_new(&sp, &h->nextSn, share);
    if (h->sessionManager == nullptr) return creationFailed("sessionManager");
    return true;
}

/* The session id arrays (all sessions, the non-cacheable ones and their
 * map), the volatile session and the session sample information pool. */
bool makeSessions(WriterHistoryMemory *h)
{
    const VEXA_WriterHistory_Property &p = h->property;
    // Each buffer holds one int32_t per session, with room for one even when the session count is
    // 0: 3 sessions take 12 octets. In the maximum, the 3 added to the instance limit matches the
    // three arrays the history takes for itself below, which would otherwise use up instances'
    // arrays.
    h->sessionIdArrayPool =
        makePool(static_cast<int>(sizeof(int32_t)) * (p.sessionCount > 0 ? p.sessionCount : 1), 4,
                 p.initialInstances,
                 p.maxInstances == -1 ? -1 : WriterHistory_heldCount(p.maxInstances, 1, 3),
                 p.instanceGrowthIncrement, 0);
    if (h->sessionIdArrayPool == nullptr) return creationFailed("sessionIdArrayPool");
    h->sessionIds = static_cast<int32_t *>(REDAFastBufferPool_getBuffer(h->sessionIdArrayPool));
    if (h->sessionIds == nullptr) return getFailed("sessionIds");
    // Lists each session id in order, 0 to sessionCount - 1, so that code taking a list of
    // sessions can be given all of them.
    for (int32_t i = 0; i < p.sessionCount; ++i) h->sessionIds[i] = i;
    // The volatile session can be just the last one: with 4 sessions it is index 3. The value -1
    // means there is none. The store must exist by now, since the session is marked inside it.
    h->volatileSessionIndex = p.lastSessionIsVolatile ? p.sessionCount - 1 : -1;
    if (h->volatileSessionIndex != -1 && !WriterHistorySessionManager_makeSessionVolatile(
                                             h->sessionManager, h->volatileSessionIndex)) {
        return false;
    }
    h->nonCacheableSessionCount = p.nonCacheableSessionCount;
    h->nonCacheableSessionIds =
        static_cast<int32_t *>(REDAFastBufferPool_getBuffer(h->sessionIdArrayPool));
    if (h->nonCacheableSessionIds == nullptr) return getFailed("nonCacheableSessionIds");
    // Bounded by sessionCount too, because the buffer has room for that many ids and no more.
    for (int32_t i = 0; i < p.nonCacheableSessionCount && i < p.sessionCount; ++i) {
        h->nonCacheableSessionIds[i] = p.nonCacheableSessionIds[i];
    }
    h->nonCacheableSessionMap =
        static_cast<int32_t *>(REDAFastBufferPool_getBuffer(h->sessionIdArrayPool));
    if (h->nonCacheableSessionMap == nullptr) return getFailed("nonCacheableSessionIdsMap");
    // The pool was made without zeroing its buffers, so the map has to be cleared before ids are
    // marked in it.
    for (int32_t i = 0; i < p.sessionCount; ++i) h->nonCacheableSessionMap[i] = 0;
    for (int32_t i = 0; i < p.nonCacheableSessionCount && i < p.sessionCount; ++i) {
        // Turns the id list into flags indexed by session, which answers a lookup without a
        // search. With 4 sessions and the ids 1 and 3 the map is 0, 1, 0, 1. An id outside the
        // range is skipped, as it would write beyond the buffer.
        const int32_t id = p.nonCacheableSessionIds[i];
        if (id >= 0 && id < p.sessionCount) h->nonCacheableSessionMap[id] = 1;
    }
    /* One information record per sample and session, held at INT32_MAX. */
    const auto perSession = [&p](int32_t count) {
        return WriterHistory_heldCount(count, p.sessionCount, 0);
    };
    // An entry needs a record in each session, so sample counts are scaled by the sessions: 32
    // initial samples and 4 sessions give 128 records. A negative increment is passed on unscaled,
    // because -1 times 4 would turn the special value into -4. startEmpty takes records from this
    // pool, so it must run afterwards.
    h->sessionSampleInfoPool = makePool(
        sizeof(WriterHistoryMemorySessionSampleInfo), 8, perSession(p.initialSamples), -1,
        p.sampleGrowthIncrement < 0 ? p.sampleGrowthIncrement : perSession(p.sampleGrowthIncrement),
        0);
    if (h->sessionSampleInfoPool == nullptr) return creationFailed("sessionSampleInfoPool");
    return true;
}

/* The instance pool and the pools of the instances' keys, one per
 * encapsulation with a key, and their array when there are several. */
bool makeInstancePools(WriterHistoryMemory *h)
{
    const VEXA_WriterHistory_Property &p = h->property;
    // A keyless history has a single instance, so its instance and key pools are held at one
    // buffer whatever the instance limits say.
    const int32_t initial = p.isKeyless ? 1 : p.initialInstances;
    const int32_t maximal = p.isKeyless ? 1 : p.maxInstances;
    h->keyedEntryPool = makePool(sizeof(WriterHistoryMemoryKeyedEntry), 8, initial, maximal,
                                 p.instanceGrowthIncrement, 0);
    if (h->keyedEntryPool == nullptr) return creationFailed("keyedEntryPool");
    const int32_t encapsulations = p.encapsulationCount > 0 ? p.encapsulationCount : 0;
    // The array holds one pool pointer per encapsulation and is not allocated when there is none.
    // destroyHistory walks it by the same count.
    if (encapsulations > 0 && JIXOsapiHeap_allocateArray(&h->keyDataPools, encapsulations,
                                                         REDAFastBufferPool *) == nullptr) {
        return creationFailed("keyedDataPoolArray");
    }
    for (int32_t i = 0; i < encapsulations; ++i) {
        const VEXA_WriterHistory_SizeAlignment &key = p.keySizes[i];
        // An encapsulation without a key gets no pool and its slot keeps its initial value. Code
        // using the array has to expect such empty slots.
        if (key.maxSize == 0) continue;
        uint32_t keyPart = key.maxSize;
        // A non-negative maxInlineKeySize caps the key part, rounded up to a multiple of 4. A key
        // of up to 100 octets with a cap of 50 gets a part of 52 and a buffer of 56; without a cap
        // it gets 104. The flag records that some key may be longer than its pooled buffer.
        if (p.maxInlineKeySize >= 0 && key.maxSize > static_cast<uint32_t>(p.maxInlineKeySize)) {
            keyPart = (static_cast<uint32_t>(p.maxInlineKeySize) + 3u) & ~3u;
            h->keyDataBounded = 1;
        }
        h->keyDataPools[i] = makePool(static_cast<int>(keyPart + 4),
                                      key.alignment > 4 ? static_cast<int>(key.alignment) : 4,
                                      initial, maximal, p.instanceGrowthIncrement, 0);
        if (h->keyDataPools[i] == nullptr) return creationFailed("keyDataPool");
    }
    // With a single encapsulation no array is taken from a pool: the instance's own inlineKeyData
    // serves, and destroyHistory tells the two apart by comparing addresses.
    if (encapsulations > 1) {
        // Each array takes 16 octets per encapsulation, 48 for three. This pool asks for zeroed
        // buffers, unlike the others here, because destroyHistory tells an absent key by a null
        // pointer in its element.
        h->keyDataArrayPool =
            makePool(16 * encapsulations, 8, initial, maximal, p.instanceGrowthIncrement, 1);
        if (h->keyDataArrayPool == nullptr) return creationFailed("keyDataArrayPool");
    }
    return true;
}

/* With application acknowledgment or durable subscriptions: the virtual
 * writer list, the remote-reader manager and, for subscriptions, the
 * durable-subscription manager (design notes). */
bool makeAckManagers(WriterHistoryMemory *h, const MIGRtpsGuid *writerGuid)
{
    const VEXA_WriterHistory_Property &p = h->property;
    // Leaves the three manager pointers null, which is how destruction and the invariant check
    // recognize a history without them.
    if (!p.appAckEnabled && !p.durableSubscriptionsEnabled) return true;
    // Mode 2 is replaced by 1 when batching is enabled; the other modes pass through. The property
    // keeps the requested mode, so code that reads it there still sees 2.
    const int32_t durabilityClass =
        p.virtualWriterListMode == 2 && p.batchingEnabled ? 1 : p.virtualWriterListMode;
    h->virtualWriterList = WriterHistoryVirtualWriterList_new(
        1, durabilityClass, writerGuid, &h->virtualWriterGuid, nullptr, p.maxSamples,
        p.initialSamples, p.initialVirtualWriters, p.maxVirtualWriters, nullptr, p.appAckEnabled,
        1);
    if (h->virtualWriterList == nullptr) return creationFailed("virtual writer list");
    WriterHistoryRemoteReaderManagerProperty rp = {};
    // The two limits sit in the array in the opposite order to these fields: element 1 bounds the
    // remote readers and element 0 those with application acknowledgment.
    rp.maxRemoteReaders = p.remoteReaderLimits[1];
    rp.maxAppAckRemoteReaders = p.remoteReaderLimits[0];
    rp.maxVirtualWriters = p.maxVirtualWriters;
    rp.maxSamples = p.maxSamples;
    // The manager is given the virtual writer list and the addresses of the history's GUID and
    // sequence counter, so it has to be deleted before the list and before the history.
    h->remoteReaderManager = WriterHistoryRemoteReaderManager_new(
        &rp, h->virtualWriterList, nullptr, &h->virtualWriterGuid, nullptr, &h->nextSn);
    if (h->remoteReaderManager == nullptr) return creationFailed("remote reader manager");
    // Application acknowledgment alone needs the list and the remote-reader manager, nothing more.
    if (!p.durableSubscriptionsEnabled) return true;
    WriterHistoryDurableSubscriptionManagerProperty dp = {};
    dp.maxVirtualWriters = p.maxVirtualWriters;
    dp.maxSamples = p.maxSamples;
    // A count above 0 is required for the database part alone, and this manager is created with no
    // connection.
    dp.maxIntervals = 0;
    dp.virtualWriterGuid = h->virtualWriterGuid;
    h->durableSubscriptionManager =
        WriterHistoryDurableSubscriptionManager_new(&dp, h->virtualWriterList, nullptr, nullptr);
    if (h->durableSubscriptionManager == nullptr) {
        return creationFailed("durable subscription manager");
    }
    return true;
}

/* The coherent-set marker entry, the first sequence number and the empty
 * coherent-set and iteration state. */
void startEmpty(WriterHistoryMemory *h)
{
    // The marker entry is embedded in the history instead of coming from a pool. Destruction
    // therefore releases its records in a step of its own and returns no buffer for it.
    WriterHistoryMemoryEntry &marker = h->coherentSetMarkerEntry;
    std::memset(&marker, 0, sizeof marker);
    marker.sampleCount = 1;
    marker.kind = WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
    // Marks the entry as not being in the history's list; checkInvariants treats a listed entry
    // with this flag as an error, markers aside.
    marker.detached = 1;
    // Each list node points back to its entry, so whichever list is walked, the node leads to the
    // marker.
    marker.historyNode.entry = &marker;
    marker.instanceNode.entry = &marker;
    marker.notAliveNode.entry = &marker;
    // Needs the session sample information pool, which is why startEmpty runs after the build
    // steps have succeeded.
    WriterHistoryMemoryEntry_initializeSessionSampleInfos(h, &marker);
    // Completes the step back made in makeSampleStore: from here on nextSn is the number the next
    // sample gets.
    REDASequenceNumber_plusplus(&h->nextSn);
    // Placeholder for no open set. beginCoherentChanges replaces it with a real number.
    h->coherentSetStartSn.high = -1;
    h->coherentSetStartSn.low = 0xFFFFFFFFu;
    h->inCoherentSet = 0;
    h->instanceIterationNode = nullptr;
    h->instanceIterationNextNode = nullptr;
}

/* Builds everything of a history after its property and listener are set;
 * a failure is logged and leaves what was built for destroyHistory. */
int buildHistory(WriterHistoryMemory *h, const MIGRtpsGuid *writerGuid)
{
    // The operator stops at the first step that fails, so the order is part of the contract:
    // makeSamplePools reads the flag set by makeLists, makeSessions marks a session inside the
    // store from makeSampleStore, and startEmpty takes records from a pool made by makeSessions.
    if (!makeLists(h) || !makeSamplePools(h) || !makeSampleStore(h, writerGuid) ||
        !makeSessions(h) || !makeInstancePools(h) || !makeAckManagers(h, writerGuid)) {
        return 0;
    }
    startEmpty(h);
    return 1;
}

}  // namespace

// Checks the property, sets up what the build steps read, then builds. The output is null on each
// failing return. Up to the creation of the instance node allocator a failure is undone by hand;
// from the build on destroyHistory does it.
int WriterHistoryMemoryPlugin_createHistory(VEXA_WriterHistory_Plugin *plugin, void **historyOut,
                                            const VEXA_WriterHistory_Property *property,
                                            const VEXA_WriterHistory_Listener *listener,
                                            const MIGRtpsGuid *writerGuid,
                                            const MIGRtpsGuid *virtualWriterGuid,
                                            const VEXA_WriterHistory_AttributeSeq *,
                                            JIXClock *clock, REDAExclusiveArea *)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_createHistory";
    *historyOut = nullptr;
    const JIXNtpTime &disposedDelay = property->autopurgeDisposedInstancesDelay;
    // Checked before anything is allocated, so a refusal has nothing to undo.
    if (!WriterHistoryMemory_isDelayZeroOrInfinite(disposedDelay)) {
        MEMORY_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, AUTOPURGE_DISPOSED_TEXT);
        return WRITERHISTORY_RETCODE_UNSUPPORTED;
    }
    WriterHistoryMemory *h = nullptr;
    if (JIXOsapiHeap_allocateStructure(&h, WriterHistoryMemory) == nullptr) {
        MEMORY_ERROR(CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(WriterHistoryMemory)));
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // A member-by-member copy: pointers in the property are shared with the caller's, not
    // duplicated.
    h->property = *property;
    // The copy drops the tokens, so the history keeps no pointer to the caller's token memory.
    h->property.cryptoTokens.length = 0;
    h->property.cryptoTokens.value = nullptr;
    if (JIXOsapiHeap_allocateStructure(&h->statistics, VEXA_WriterHistory_Statistics) == nullptr) {
        // destroyHistory cannot be used yet, because it deletes the instance node allocator
        // without a test and that allocator does not exist at this point.
        std::memset(static_cast<void *>(h), 0, sizeof *h);
        JIXOsapiHeap_freeStructure(h);
        MEMORY_ERROR(CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(VEXA_WriterHistory_Statistics)));
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const VEXA_WriterHistory_Property &p = h->property;
    // True when max_samples cannot bite before each instance has its full depth. With 10 instances
    // of depth 10, max_samples 100 qualifies and 50 does not; unlimited samples qualify, while a
    // finite limit with unlimited instances does not. The product is taken in 64 bits because
    // 100000 * 50000 exceeds 32.
    h->depthGovernsKeepLast =
        p.historyKind == VEXA_WRITERHISTORY_KEEP_LAST &&
        (p.maxSamples == -1 ||
         (p.maxInstances != -1 && static_cast<int64_t>(p.maxSamples) >=
                                      static_cast<int64_t>(p.maxInstances) * p.historyDepth));
    // Copied as a value, so the caller's listener structure is not needed afterwards. The clock is
    // kept as a pointer and must stay valid.
    h->listener = *listener;
    h->clock = clock;
    h->virtualWriterGuid = *virtualWriterGuid;
    h->singleInstance = nullptr;
    // Chooses the removal functions once, so later code calls through the pointers without testing
    // for a key each time.
    if (p.isKeyless) {
        h->dropEntries = WriterHistoryMemoryPlugin_dropSingleInstanceSamples;
        h->removeEntry = WriterHistoryMemoryPlugin_removeSingleInstanceEntry;
    } else {
        h->dropEntries = WriterHistoryMemoryPlugin_dropSamples;
        h->removeEntry = WriterHistoryMemoryPlugin_removeEntry;
    }
    // The level limit is derived from the instance limit. This comes before the build because
    // makeLists creates the instance index on this description.
    if (!REDASkiplist_newDefaultAllocator(
            &h->instanceNodeDescription,
            static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(p.maxInstances)),
            p.initialInstances)) {
        MEMORY_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "skiplistDescription");
        JIXOsapiHeap_freeStructure(h->statistics);
        std::memset(static_cast<void *>(h), 0, sizeof *h);
        JIXOsapiHeap_freeStructure(h);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!buildHistory(h, writerGuid)) {
        // From here on destroyHistory can undo a build stopped at an arbitrary step, and it also
        // frees the history itself.
        WriterHistoryMemoryPlugin_destroyHistory(plugin, h);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *historyOut = h;
    return WRITERHISTORY_RETCODE_OK;
}

// Releases everything the history owns and then the history. It also serves a failed build, hence
// the tests for null. An error on the way is logged and remembered but does not stop the walk, so
// the handle is gone after the call whatever the result is.
int WriterHistoryMemoryPlugin_destroyHistory(VEXA_WriterHistory_Plugin *plugin, void *handle)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_destroyHistory";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    int result = WRITERHISTORY_RETCODE_OK;
    /* The iteration's loan is the history's own: ending it finishes an
     * instance that left the index while lent, which no walk below finds. */
    WriterHistoryMemoryPlugin_endInstanceIteration(plugin, h);
    /* 1. Instances. */
    if (h->instanceIndex != nullptr) {
        // The nodes belong to the index and stay until it is deleted after the walk, so the loop
        // can still step on from a node whose instance has been given back.
        for (int32_t b = 0; b < h->instanceIndex->bucketCount; ++b) {
            REDASkiplist *bucket = h->instanceIndex->buckets[b];
            for (REDASkiplistNode *n = REDASkiplist_getFirstNode(bucket); n != nullptr;
                 n = REDASkiplistNode_getNext(n)) {
                WriterHistoryMemoryKeyedEntry *instance =
                    static_cast<WriterHistoryMemoryKeyedEntry *>(n->userData);
                // The callback is optional and runs first, while the instance still has its
                // session ids and keys.
                if (h->listener.finalizeInstance != nullptr &&
                    h->listener.finalizeInstance(&h->listener, instance) != 0) {
                    MEMORY_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "finalize instance");
                    result = WRITERHISTORY_RETCODE_ERROR;
                }
                // The session ids may sit in the instance itself; returning that address to the
                // pool would hand it memory it does not own.
                if (instance->sessionIds != nullptr &&
                    instance->sessionIds != &instance->inlineSessionId) {
                    REDAFastBufferPool_returnBuffer(h->sessionIdArrayPool, instance->sessionIds);
                }
                if (instance->keyData != nullptr) {
                    // Each key buffer goes back to the pool of its own encapsulation, so the index
                    // is passed along. The keys must go before the array that points to them.
                    for (int32_t i = 0; i < h->property.encapsulationCount; ++i) {
                        if (instance->keyData[i].pointer != nullptr) {
                            WriterHistoryMemoryPlugin_returnKeyBuffer(
                                h, instance->keyData[i].pointer, static_cast<uint32_t>(i));
                        }
                    }
                    if (instance->keyData != &instance->inlineKeyData) {
                        REDAFastBufferPool_returnBuffer(h->keyDataArrayPool, instance->keyData);
                    }
                }
                REDAFastBufferPool_returnBuffer(h->keyedEntryPool, instance);
            }
        }
        REDAHashedSkiplist_delete(h->instanceIndex);
        h->instanceIndex = nullptr;
    }
    /* 2. Entries. Loans end with the history: nothing can give them back
     * once it is gone (a writer deleted with a flushed batch still lent,
     * a failed creation's undo). Left counted, removing an entry would
     * keep its lent sample and look at the sample's other entries, some of
     * them already given back by this walk. */
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        WriterHistoryMemoryEntry *entry = WriterHistoryMemory_entryOf(n);
        for (REDAInlineListNode *i = REDAInlineList_getFirst(&entry->sessionSampleInfos);
             i != nullptr; i = REDAInlineListNode_getNext(i)) {
            WriterHistorySessionSample *lent =
                WriterHistoryMemory_sessionSampleInfoOf(i)->sessionSample;
            // Done for the whole list before the first entry is returned, since a session sample
            // can be shared by several entries.
            if (lent != nullptr) lent->referenceCount = 0;
        }
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;) {
        // Read before the removal, which unlinks the node, and before returnEntry, after which the
        // entry holding the node may no longer be used.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        WriterHistoryMemoryEntry *entry = WriterHistoryMemory_entryOf(n);
        REDAInlineList_removeNodeEA(&h->entryList, n);
        // A pooled marker gives back just its session records here; its own buffer goes when the
        // marker pool is deleted. The embedded marker has the same kind but is not pooled, so it
        // matches neither branch and waits for step 4.
        if (WriterHistoryMemory_isPooledMarker(h, entry)) {
            WriterHistoryMemoryEntry_finalizeSessionSampleInfos(h, entry);
        } else if (entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                   WriterHistoryMemoryPlugin_returnEntry(plugin, h, entry) != 0) {
            MEMORY_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "return entry");
            result = WRITERHISTORY_RETCODE_ERROR;
        }
        n = next;
    }
    /* 3. Virtual writer information. */
    if (h->virtualWriterInfoListCreated) {
        // Emptied while its pools still exist, then taken down in the reverse order of makeLists:
        // list first, allocator last.
        WriterHistoryMemory_clearVirtualWriterInfoList(h);
        REDASkiplist_finalize(&h->virtualWriterInfoList);
        h->virtualWriterInfoListCreated = 0;
        REDASkiplist_deleteDefaultAllocator(&h->virtualWriterInfoNodeDescription);
    }
    /* 4. The marker's records. */
    if (h->sessionSampleInfoPool != nullptr) {
        WriterHistoryMemoryEntry_finalizeSessionSampleInfos(h, &h->coherentSetMarkerEntry);
    }
    /* 5. Key data pools. */
    if (h->keyDataPools != nullptr) {
        // Uses the count the array was allocated with. Slots of encapsulations without a key are
        // passed on empty.
        for (int32_t i = 0; i < h->property.encapsulationCount; ++i) {
            REDAFastBufferPool_delete(h->keyDataPools[i]);
        }
        JIXOsapiHeap_freeArray(h->keyDataPools);
        h->keyDataPools = nullptr;
    }
    REDAFastBufferPool_delete(h->keyDataArrayPool);
    /* 6. The store (gives back session samples still held). */
    WriterHistorySessionManager_delete(h->sessionManager);
    h->sessionManager = nullptr;
    /* 7. Session id arrays and the remaining pools. */
    if (h->sessionIdArrayPool != nullptr) {
        // A build can stop between taking the three arrays, so each is tested by itself. They are
        // returned before their pool is deleted.
        if (h->sessionIds != nullptr) {
            REDAFastBufferPool_returnBuffer(h->sessionIdArrayPool, h->sessionIds);
        }
        if (h->nonCacheableSessionIds != nullptr) {
            REDAFastBufferPool_returnBuffer(h->sessionIdArrayPool, h->nonCacheableSessionIds);
        }
        if (h->nonCacheableSessionMap != nullptr) {
            REDAFastBufferPool_returnBuffer(h->sessionIdArrayPool, h->nonCacheableSessionMap);
        }
        REDAFastBufferPool_delete(h->sessionIdArrayPool);
    }
    // These pools come after the entries, the marker and the virtual writer information, whose
    // records were given back to them above.
    REDAFastBufferPool_delete(h->sessionSampleInfoPool);
    REDAFastBufferPool_delete(h->virtualSampleInfoPool);
    REDAFastBufferPool_delete(h->virtualWriterNodePool);
    REDAFastBufferPool_delete(h->virtualSampleIdentityPool);
    /* 8. */
    JIXOsapiHeap_freeStructure(h->statistics);
    REDAFastBufferPool_delete(h->keyedEntryPool);
    REDAFastBufferPool_delete(h->entryPool);
    REDAFastBufferPool_delete(h->markerPool);
    /* 9. The acknowledgment managers. */
    if (h->durableSubscriptionManager != nullptr) {
        WriterHistoryDurableSubscriptionManager_delete(h->durableSubscriptionManager);
        h->durableSubscriptionManager = nullptr;
    }
    if (h->remoteReaderManager != nullptr) {
        WriterHistoryRemoteReaderManager_delete(h->remoteReaderManager);
        h->remoteReaderManager = nullptr;
    }
    if (h->virtualWriterList != nullptr) {
        WriterHistoryVirtualWriterList_delete(h->virtualWriterList);
        h->virtualWriterList = nullptr;
    }
    /* 10. */
    REDASkiplist_deleteDefaultAllocator(&h->instanceNodeDescription);
    std::memset(static_cast<void *>(h), 0, sizeof *h);
    JIXOsapiHeap_freeStructure(h);
    return result;
}

/* ------------------------------------------------------------------------
 * Coherent sets and batches in progress */

int WriterHistoryMemoryPlugin_beginCoherentChanges(VEXA_WriterHistory_Plugin *, void *handle)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    h->inCoherentSet = 1;
    // The set starts at the number the next sample will get: with nextSn at 42, sample 42 is the
    // first of the set.
    h->coherentSetStartSn = h->nextSn;
    return WRITERHISTORY_RETCODE_OK;
}

// Fills sessionSamples[i] with the batch being filled in session sessionIds[i], starting one where
// there is none. A failure can come after some positions were filled, so the output is complete
// just when OK is returned.
int WriterHistoryMemoryPlugin_getBatchInProgress(VEXA_WriterHistory_Plugin *, void **sessionSamples,
                                                 void *handle, int32_t count,
                                                 const int32_t *sessionIds, void *initArgument,
                                                 const void *, int coherent, void *,
                                                 const JIXNtpTime *now)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_getBatchInProgressFcn";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    // Overwrites the flag beginCoherentChanges sets, even if each session already has a batch. The
    // start number is left alone, so it must have been recorded before coherent is passed as
    // non-zero.
    h->inCoherentSet = coherent;
    // Read once, so the batches started by this call carry the same time.
    const JIXNtpTime time = WriterHistoryMemory_currentTime(h, now);
    WriterHistorySessionManager *store = h->sessionManager;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = sessionIds[i];
        // The sign is tested before the conversion to unsigned. With 4 sessions the ids 0 to 3
        // pass.
        if (s < 0 || static_cast<uint32_t>(s) >= store->sessionCount) {
            MEMORY_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s, "session index");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // An open batch is handed out as it is, without initializing it again, so samples already
        // in it are kept.
        if (store->sessions[s].sampleInProgress != nullptr) {
            sessionSamples[i] = store->sessions[s].sampleInProgress;
            continue;
        }
        MIGRtpsKeyHash zeroKey = {};
        REDASequenceNumber noCoherentSet = REDA_SEQUENCE_NUMBER_UNKNOWN;
        int reason = 0;
        // The new batch carries the start of the open coherent set, or the unknown number when
        // there is none. On failure the reason is filled in and becomes this function's result.
        WriterHistorySessionSample *sample = WriterHistorySessionManager_getNewSample(
            store, &reason, s, &h->nextSn, WRITERHISTORY_SAMPLE_KIND_BATCH, &zeroKey, nullptr,
            h->inCoherentSet ? &h->coherentSetStartSn : &noCoherentSet, nullptr, &time, nullptr,
            nullptr, 1, nullptr, nullptr, nullptr, nullptr);
        if (sample == nullptr) {
            // Running out of resources is reported through the return code alone; other reasons
            // are also logged.
            if (reason != WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
                MEMORY_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, "session sample");
            }
            return reason;
        }
        sessionSamples[i] = sample;
        // The callback is optional. It receives the caller's initArgument, and a non-zero result
        // means the batch cannot be used.
        if (h->listener.initializeSample != nullptr &&
            h->listener.initializeSample(&h->listener, sample, nullptr, 1, -1, nullptr, nullptr, 0,
                                         initArgument, nullptr) != 0) {
            MEMORY_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "initialize session sample");
            // The session must let go of the batch before it is returned; otherwise the next call
            // would find it there and hand out a sample the store has taken back.
            store->sessions[s].sampleInProgress = nullptr;
            WriterHistorySessionManager_returnSample(store, sample);
            sessionSamples[i] = nullptr;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Invariants */

const char *WriterHistoryMemory_checkInvariants(const WriterHistoryMemory *h)
{
    // Returns null when the checks hold, else the text of the first rule found broken. It changes
    // nothing, but walks each list, so its cost grows with the history. Later checks build on
    // earlier ones, such as the sample total collected from the entry list.
    const VEXA_WriterHistory_Property &p = h->property;
    if (h->statistics->sampleCount != h->entryCount) return "statistics follow entryCount";
    // A negative limit means no bound, so the count is not compared then.
    if (p.maxSamples >= 0 && h->entryCount > p.maxSamples) return "entryCount <= maxSamples";
    if (h->unackedSampleCount < 0 || h->unackedSampleCount > h->entryCount) {
        return "0 <= unackedSampleCount <= entryCount";
    }
    int32_t listed = 0;
    int32_t nonMarker = 0;
    const REDASequenceNumber *previous = nullptr;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const WriterHistoryMemoryEntry *e = WriterHistoryMemory_entryOf(n);
        if (e == nullptr) return "entry node owner";
        // The order is strict: numbers 5, 7, 9 pass, while 5, 7, 7 fail at the repeated one.
        if (previous != nullptr && REDASequenceNumber_compare(previous, &e->sn) >= 0) {
            return "entryList in SN order";
        }
        previous = &e->sn;
        if (e->sampleCount < 1) return "entry holds a sample";
        // An entry can stand for several samples, as a batch does: an entry of 3 samples needs 3
        // virtual sample records.
        if (REDAInlineList_getSize(&e->virtualSampleInfos) != e->sampleCount) {
            return "one virtual sample per sample";
        }
        int32_t appPending = 0;
        int32_t durPending = 0;
        for (REDAInlineListNode *v = REDAInlineList_getFirst(&e->virtualSampleInfos); v != nullptr;
             v = REDAInlineListNode_getNext(v)) {
            // The cast relies on the list node being at the start of the record.
            const WriterHistoryMemoryVirtualSampleInfo *r =
                reinterpret_cast<const WriterHistoryMemoryVirtualSampleInfo *>(v);
            appPending += r->appAcked ? 0 : 1;
            durPending += r->durAcked ? 0 : 1;
            // The list is tested first for a reason: without it the records have the short size
            // and do not contain virtualSamples. A sample acknowledged in both ways may have left
            // the list, so a null pointer is an error just while one acknowledgment is pending.
            if (h->virtualWriterList != nullptr && r->virtualSamples[0] == nullptr &&
                (!r->appAcked || !r->durAcked)) {
                return "a pending virtual sample is in the virtual writer list";
            }
        }
        if (appPending != e->appAckPendingCount) return "entry appAckPendingCount";
        if (durPending != e->durAckPendingCount) return "entry durAckPendingCount";
        listed += e->sampleCount;
        // Markers are left out: they need no instance, and their samples are not part of the
        // instance totals compared further down.
        if (e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
            nonMarker += e->sampleCount;
            if (e->instance == nullptr) return "entry has an instance";
            if (e->detached) return "listed entry attached";
        }
    }
    (void)listed;
    if (nonMarker > h->entryCount) return "listed samples counted in entryCount";
    /* Virtual writers: their counts follow their lists. */
    if (const WriterHistoryVirtualWriterList *list = h->virtualWriterList) {
        for (const REDASkiplistNode *n = REDASkiplist_getFirstNode(&list->virtualWriterList);
             n != nullptr; n = REDASkiplistNode_getNext(n)) {
            const WriterHistoryVirtualWriter *w =
                static_cast<const WriterHistoryVirtualWriter *>(n->userData);
            // A virtual writer whose lists were not set up has no counts to compare.
            if (!w->listsInitialized) continue;
            if (w->sampleCount != w->sampleList.nodeCount) return "virtual writer sampleCount";
            if (w->appAckPendingList.nodeCount > w->sampleList.nodeCount ||
                w->durAckPendingList.nodeCount > w->sampleList.nodeCount) {
                return "virtual writer pending lists within its samples";
            }
        }
    }
    if (h->virtualWriterInfoListCreated) {
        for (const REDASkiplistNode *n = REDASkiplist_getFirstNode(&h->virtualWriterInfoList);
             n != nullptr; n = REDASkiplistNode_getNext(n)) {
            const WriterHistoryMemoryVirtualWriterInfo *v =
                static_cast<const WriterHistoryMemoryVirtualWriterInfo *>(n->userData);
            // In mode 2 a record may stay without identities, so the rule applies to the other
            // modes.
            if (REDAInlineList_getSize(&v->identities) == 0 && h->property.virtualWriterListMode != 2) {
                return "virtual writer information without samples";
            }
        }
    }
    // Without an index the instance checks and the session checks after them are both skipped.
    if (h->instanceIndex == nullptr) return nullptr;
    if (REDAHashedSkiplist_getNodeCount(h->instanceIndex) != h->instanceCount) {
        return "instanceCount equals the index";
    }
    if (p.isKeyless && h->instanceCount > 1) return "keyless: one instance";
    int32_t instanceSamples = 0;
    int32_t instanceUnacked = 0;
    for (int32_t b = 0; b < h->instanceIndex->bucketCount; ++b) {
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(h->instanceIndex->buckets[b]);
             n != nullptr; n = REDASkiplistNode_getNext(n)) {
            const WriterHistoryMemoryKeyedEntry *i =
                static_cast<const WriterHistoryMemoryKeyedEntry *>(n->userData);
            // The node records the list it is linked in, so membership is found without searching
            // three lists.
            const REDAInlineList *state = i->stateNode.node.inlineList;
            if (state != &h->aliveInstances && state != &h->disposedInstances &&
                state != &h->unregisteredInstances) {
                return "instance in one state list";
            }
            if (i->removedFromIndex) return "indexed instance not marked removed";
            // Compares two truth values, so both directions are caught: an instance with 0 samples
            // missing from its empty list, and one with samples still in it.
            if (p.trackEmptyInstances &&
                (i->sampleCount == 0) != (i->emptyNode.node.inlineList != nullptr)) {
                return "empty instances listed exactly";
            }
            // For a keyless history the per-instance entry list is not walked; its sample count is
            // covered by the total below.
            if (!p.isKeyless) {
                int32_t own = 0;
                for (REDAInlineListNode *e = REDAInlineList_getFirst(&i->entries); e != nullptr;
                     e = REDAInlineListNode_getNext(e)) {
                    const WriterHistoryMemoryEntry *entry = WriterHistoryMemory_entryOf(e);
                    if (entry->instance != i) return "instance entries are its own";
                    own += entry->sampleCount;
                }
                if (own != i->sampleCount) return "instance sampleCount";
            }
            if (i->unackedSampleCount < 0) return "instance unackedSampleCount";
            instanceSamples += i->sampleCount;
            instanceUnacked += i->unackedSampleCount;
        }
    }
    const int32_t stateListed = REDAInlineList_getSize(&h->aliveInstances) +
                                REDAInlineList_getSize(&h->disposedInstances) +
                                REDAInlineList_getSize(&h->unregisteredInstances);
    // Not an equality, because an instance that left the index while lent can still be in a state
    // list.
    if (stateListed < h->instanceCount) return "state lists hold every instance";
    // The two totals come from different walks, the entry list and the index, so a sample counted
    // in one place and missed in the other shows up here.
    if (instanceSamples != nonMarker) return "instances hold the listed samples";
    if (instanceUnacked > h->unackedSampleCount) return "instance unacked within history";
    /* Session counters: the samples not both acknowledged and reclaimable
     * (markers aside), and the application-acknowledgment shares. */
    const WriterHistorySessionManager *store = h->sessionManager;
    for (uint32_t s = 0; store != nullptr && s < store->sessionCount; ++s) {
        const WriterHistorySession *session = &store->sessions[s];
        if (!session->sampleListInitialized) continue;
        int32_t holding = 0;
        int32_t appAck = 0;
        for (const REDASkiplistNode *n = REDASkiplist_getFirstNode(&session->sampleList);
             n != nullptr; n = REDASkiplistNode_getNext(n)) {
            const WriterHistorySessionSample *sample =
                static_cast<const WriterHistorySessionSample *>(n->userData);
            if (!WriterHistorySessionManager_nodeKeyMatches(n)) return "session node key";
            // A sample leaves the count when it is both acknowledged and reclaimable. Of 5 samples
            // with 3 in both states, 1 acknowledged alone and 1 in neither, 2 are counted.
            if (sample->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                !(sample->acknowledged && sample->reclaimable)) {
                ++holding;
            }
            appAck += sample->appAckNonReclaimableCount;
        }
        if (holding != session->nonReclaimableSampleCount) {
            return "session nonReclaimableSampleCount";
        }
        /* A batch being filled counts before it joins the session's list. */
        if (session->sampleInProgress != nullptr && session->sampleInProgress->notInSession) {
            // Added just while the batch is outside the list; once it has joined, the loop above
            // has counted it and adding it again would count it twice.
            appAck += session->sampleInProgress->appAckNonReclaimableCount;
        }
        // A volatile session is exempt from this comparison, though not from the one on
        // non-reclaimable samples above.
        if (!session->isVolatile && appAck != session->appAckNonReclaimableSampleCount) {
            return "session appAckNonReclaimableSampleCount";
        }
    }
    return nullptr;
}
