/* The writer-history driver record: creation, deletion, enabling, the
 * accessors and the default buffer allocator the plug-in is given. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

// Builds the record that ties a writer to a history plug-in, and takes it down again. Creation is
// one pass of numbered steps: it turns the settings into the plug-in's attributes and property,
// fills a callback table whose context is the record, creates the history, then reads back the
// tokens and sequence numbers the history starts from. Later steps rely on fields that earlier
// ones set, so their order matters. A failed step goes through shared cleanup to the deletion
// function, which copes with a half-built record because the record starts out zeroed. Enabling
// needs a created history, in which it registers one instance.
constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;
const char *const kNewContext = "PRESWriterHistoryDriver_new";

// The context name is fixed, so a helper that logs through this macro reports under creation's
// name; code that runs outside creation needs its own context.
#define DRIVER_NEW_ERROR(...) PRESLog_errorContext(SUBMODULE, kNewContext, __VA_ARGS__)

// Logs its own failure, so a caller just stops. The elements come back zeroed, which creation
// relies on for entries it does not fill itself, such as the session counts.
template <typename T>
bool allocateArray(T **out, int32_t count)
{
    if (JIXOsapiHeap_allocateArray(out, count, T) == nullptr) {
        DRIVER_NEW_ERROR(&JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, static_cast<int>(count),
                         static_cast<int>(sizeof(T)));
        return false;
    }
    std::memset(*out, 0, sizeof(T) * static_cast<size_t>(count));
    return true;
}

// Takes the pointer by reference and nulls it, so freeing the same field twice, or one that was
// never allocated, does nothing.
template <typename T>
void freeArray(T *&array)
{
    if (array != nullptr) JIXOsapiHeap_freeArray(array);
    array = nullptr;
}

/* Logs a failed plug-in call of creation and tells the caller to stop. */
bool pluginFailed(int rc, const char *slot)
{
    // The sense is inverted: true means failure. That lets creation chain several plug-in calls
    // with || and stop at the first one that fails, with just that slot logged.
    if (rc == WRITERHISTORY_RETCODE_OK) return false;
    DRIVER_NEW_ERROR(&JIX_LOG_ANY_FAILURE_s, slot);
    return true;
}

/* What creation refuses: channels without their filters or flags. */
bool unsupported(const PRESWriterHistoryDriverProperty &p)
{
    // With a channel count of zero the two pointers are not looked at and may be null.
    return p.channelCount > 0 && (p.channels == nullptr || p.channelFlags == nullptr);
}

/* Hands the service's durable subscriptions (role name and quorum each)
 * to the history. Returns: true, or false (logged). */
bool setDurableSubscriptionList(PRESWriterHistoryDriver *d, const PRESSequenceEndpointGroup &list)
{
    // The length is unsigned but the history takes a signed 32-bit count: 0x80000000 would turn
    // negative in the cast below, so anything above 0x7FFFFFFF is refused first.
    if (list.length > 0x7FFFFFFFu || list.entries == nullptr) {
        DRIVER_NEW_ERROR(&JIX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    const int32_t count = static_cast<int32_t>(list.length);
    VEXA_WriterHistory_DurableSubscription *subscriptions = nullptr;
    if (!allocateArray(&subscriptions, count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        // Only the name's pointer is copied, so the strings stay owned by the caller's list.
        subscriptions[i].name = list.entries[i].roleName;
        subscriptions[i].quorum = list.entries[i].quorumCount;
    }
    const int ok =
        PRESWriterHistoryDriver_setDurableSubscriptions(d, subscriptions, count, nullptr);
    // The array is temporary and is freed whether or not the call succeeded; the callee has to be
    // done with it by the time it returns.
    freeArray(subscriptions);
    return ok != 0;
}

/* Security is on for a writer whose participant has security operations
 * and which has a crypto handle. */
bool securityOn(const PRESWriterHistoryDriverSecurityContext &c)
{
    const auto *p = static_cast<const PRESWriterHistoryDriverSecurityParticipant *>(c.participant);
    // All three parts are needed. A participant without operations, or a writer without a crypto
    // handle, counts as security off.
    return p != nullptr && p->operations != nullptr && c.cryptoHandle != nullptr;
}

/* The crypto-token checks of a history that keeps tokens: what it stored
 * must match whether the writer uses security; stored tokens are
 * installed. Returns: true when creation may go on (logged otherwise). */
bool checkStoredTokens(PRESWriterHistoryDriver *d, const VEXA_WriterHistory_CryptoTokens &stored)
{
    // A null value and a zero length both count as nothing stored. The four cases then are:
    // nothing stored with security off passes untouched, stored tokens with security on are
    // installed, and the two mixed cases are refused.
    const bool storedAny = stored.value != nullptr && stored.length > 0;
    const bool on = securityOn(d->securityContext);
    if (storedAny && !on) {
        DRIVER_NEW_ERROR(&JIX_LOG_ANY_s, "not using security, but retrieved non-empty crypto tokens "
                                         "from secure durable writer history.");
        return false;
    }
    if (!storedAny && on) {
        DRIVER_NEW_ERROR(&JIX_LOG_ANY_s, "using security, but retrieved empty crypto tokens from "
                                         "non-secure durable writer history.");
        return false;
    }
    // Reached with tokens stored only if security is on, since the first check has already turned
    // away the other case.
    if (storedAny && !PRESWriterHistoryDriver_setCryptoTokens(d, &stored, d->property.keyMaterial)) {
        DRIVER_NEW_ERROR(&JIX_LOG_ANY_FAILURE_s, "setCryptoTokens");
        return false;
    }
    return true;
}

}  // namespace

// Orders the virtual-writer skip list by GUID alone. Other fields, such as the next sequence
// number, may change while an entry is in the list; changing its GUID there would break the order
// that lookups depend on.
int PRESWriterHistoryDriverVirtualWriterInfo_compareFnc(const void *left, const void *right)
{
    const auto *l = static_cast<const PRESWriterHistoryDriverVirtualWriterInfo *>(left);
    const auto *r = static_cast<const PRESWriterHistoryDriverVirtualWriterInfo *>(right);
    return MIGRtpsGuid_compare(&l->virtualGuid, &r->virtualGuid);
}

/* ------------------------------------------------------------------------
 * Allocators */

void *PRESWriterHistoryDriverDefaultAllocator_newAllocator(VEXA_WriterHistory_Listener *,
                                                           int32_t bufferSize,
                                                           int32_t bufferAlignment,
                                                           int32_t initialCount)
{
    // The caller's initial count is the one setting passed on to the pool; a null result from the
    // pool creation is handed back as it is.
    REDAFastBufferPoolProperty property = {{initialCount, -1, -1}, 0, 0, 0};
    return REDAFastBufferPool_new(bufferSize, bufferAlignment, &property);
}

// Accepts null, so it can follow a pool creation that failed.
void PRESWriterHistoryDriverDefaultAllocator_deleteAllocator(void *pool)
{
    if (pool != nullptr) REDAFastBufferPool_delete(static_cast<REDAFastBufferPool *>(pool));
}

// Returns 0 just for a null pool. The length is set to the pool's fixed buffer size, not to the
// size of a particular sample, and is left alone when no buffer was obtained.
int PRESWriterHistoryDriverDefaultAllocator_getBuffer(void *pool, REDABuffer *buffer, uint16_t,
                                                      void *)
{
    if (pool == nullptr) return 0;
    auto *p = static_cast<REDAFastBufferPool *>(pool);
    buffer->pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(p));
    if (buffer->pointer != nullptr) buffer->length = p->bufferSize;
    return 1;
}

void PRESWriterHistoryDriverDefaultAllocator_returnBuffer(void *pool, REDABuffer *buffer, uint16_t)
{
    // Both the pool and the buffer pointer may be null, in which case nothing happens. The buffer
    // keeps its old pointer after the return, so the caller must not use it again.
    if (pool != nullptr && buffer->pointer != nullptr) {
        REDAFastBufferPool_returnBuffer(static_cast<REDAFastBufferPool *>(pool), buffer->pointer);
    }
}

// Used when the type plug-in brings its own buffer functions: no pool is made, and the sizes are
// ignored. The endpoint data stands in as the pool, because that is what the type plug-in's
// functions expect as their first argument.
void *WriterHistoryDriver_newAllocator(VEXA_WriterHistory_Listener *listener, int32_t, int32_t,
                                       int32_t)
{
    return static_cast<PRESWriterHistoryDriver *>(listener->context)->endpointData;
}

/* ------------------------------------------------------------------------
 * Creation and deletion */

PRESWriterHistoryDriver *PRESWriterHistoryDriver_new(
    REDASequenceNumber *firstAvailableSns, REDASequenceNumber *lastAvailableSn,
    REDASequenceNumber *firstNonReclaimableSns, const PRESWriterHistoryDriverProperty *property,
    const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualGuid, void *groupInfo,
    const PRESSequenceEndpointGroup *durableSubscriptions,
    const PRESSequenceProperty *participantProperties,
    const PRESSequenceProperty *writerProperties, const PRESTypePlugin *typePlugin,
    PRESTypePluginEndpointData endpointData, const char *pluginName,
    VEXA_WriterHistory_Plugin *plugin, int32_t sessionCount, int32_t *sessionIds,
    JIXClock *internalClock, JIXClock *timestampClock, int32_t encapsulationCount,
    const PRESTypePluginEncapsulationInfo *encapsulations,
    const PRESWriterHistoryDriverListener *listener, const void *listenerContext,
    REDAExclusiveArea *createParameter, const PRESWriterHistoryDriverSecurityContext *securityContext)
{
    // Everything is checked before the first allocation, so this exit needs no cleanup. A security
    // context without a crypto handle is accepted and means security off; a handle without a
    // participant that has operations is refused, as the writer could not use it.
    if (firstAvailableSns == nullptr || lastAvailableSn == nullptr ||
        firstNonReclaimableSns == nullptr || property == nullptr || writerGuid == nullptr ||
        virtualGuid == nullptr || typePlugin == nullptr || pluginName == nullptr ||
        plugin == nullptr || sessionCount < 1 || sessionIds == nullptr ||
        (encapsulationCount > 0 && encapsulations == nullptr) || encapsulationCount < 0 ||
        typePlugin->getKeyKindFnc == nullptr || unsupported(*property) ||
        (securityContext != nullptr && securityContext->cryptoHandle != nullptr &&
         !securityOn(*securityContext))) {
        DRIVER_NEW_ERROR(&JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }

    // The variables that cleanup reads are declared and set to empty values before the loop, so
    // that cleanup is valid whichever step breaks out.
    PRESWriterHistoryDriver *d = nullptr;
    VEXA_WriterHistory_AttributeSeq attributes = {0, 0, nullptr};
    REDASequenceNumber *scratchVirtualSns = nullptr; /* creation only */
    JIXNtpTime *scratchDeadlines = nullptr;          /* creation only */
    void *tokenSample = nullptr;                     /* the local tokens' channel sample */
    VEXA_WriterHistory_CryptoTokens storedTokens = {0, nullptr}; /* lent by the history */
    bool tokensLent = false;
    bool ok = false;
    // The loop body runs once; it exists so that break can jump to the shared cleanup below. A new
    // step that fails must break rather than return, or the scratch arrays, lent tokens and record
    // would leak.
    do {
        /* 1. the plug-in's attributes */
        if (!PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, participantProperties,
                                                               writerProperties, pluginName)) {
            // At this point there is no record yet; cleanup and deletion both accept the null
            // pointer.
            DRIVER_NEW_ERROR(&JIX_LOG_ANY_FAILURE_s, "to_writerHistoryAttributeSeq");
            break;
        }
        /* 2. the record */
        if (JIXOsapiHeap_allocateStructure(&d, PRESWriterHistoryDriver) == nullptr) {
            DRIVER_NEW_ERROR(&JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(PRESWriterHistoryDriver)));
            break;
        }
        // Deletion decides what to release by testing fields for null, so the record has to be
        // zeroed before any step that can fail.
        std::memset(static_cast<void *>(d), 0, sizeof *d);
        d->groupInfo = groupInfo;
        // The callbacks are copied, so the caller's structure need not outlive this call. Without
        // a listener they stay null from the zeroing above.
        if (listener != nullptr) d->serviceListener = *listener;
        if (listenerContext != nullptr) {
            // Copies as many bytes as the record's own field holds, whatever the caller passed, so
            // the caller's object must be at least that large.
            std::memcpy(d->listenerContext, listenerContext, sizeof d->listenerContext);
        }
        d->sessionCount = sessionCount;
        // There is at least one encapsulation: when the caller gives none, the count becomes 1 and
        // the single entry is filled in below as little-endian CDR.
        d->encapsulationCount = encapsulationCount > 0 ? encapsulationCount : 1;

        /* 3. encapsulations and their sizes */
        if (!allocateArray(&d->encapsulations, d->encapsulationCount) ||
            !allocateArray(&d->sampleSizes, d->encapsulationCount) ||
            !allocateArray(&d->keySizes, d->encapsulationCount)) {
            break;
        }
        if (encapsulationCount > 0) {
            // Uses the caller's count rather than the record's, although here the two are equal.
            std::memcpy(d->encapsulations, encapsulations,
                        sizeof(PRESTypePluginEncapsulationInfo) * static_cast<size_t>(encapsulationCount));
        } else {
            d->encapsulations[0].id = JIX_CDR_ENCAPSULATION_ID_CDR_LE;
        }
        // Index 0 is a valid position, so "none found" needs -1; the zeroed record would otherwise
        // point at the first entry.
        d->plainCdrEncapsulationIndex = -1;
        for (int32_t i = 0; i < d->encapsulationCount; ++i) {
            // Identifiers 0 and 1 are plain CDR, big- and little-endian. The first match is kept:
            // for identifiers 6, 1, 0 the index becomes 1, and the later 0 does not move it.
            if (d->encapsulations[i].id < 2 && d->plainCdrEncapsulationIndex < 0) {
                d->hasPlainCdrEncapsulation = 1;
                d->plainCdrEncapsulationIndex = i;
            }
            if (PRESWriterHistoryDriver_isEncapsulationOnDemand(d, i)) {
                d->hasOnDemandEncapsulation = 1;
            }
        }

        /* 4. sessions */
        if (!allocateArray(&d->sessionIds, sessionCount) ||
            !allocateArray(&d->sessionCounts, sessionCount) ||
            !allocateArray(&d->acknowledgedUpTo, sessionCount) ||
            !allocateArray(&d->completedUpTo, sessionCount) ||
            !allocateArray(&d->sendWindows, sessionCount)) {
            break;
        }
        for (int32_t i = 0; i < sessionCount; ++i) {
            // The record numbers its sessions from 0 to the session count minus 1. The caller's
            // own identifiers are what the property conversion and the plug-in calls below
            // receive.
            d->sessionIds[i] = i;
            // Only a reliable writer gets a send window per session; for other kinds the window is
            // stored as 0.
            d->sendWindows[i] = property->reliabilityKind == PRES_WRITERHISTORYDRIVER_RELIABLE
                                    ? property->sendWindowSize
                                    : 0;
        }
        d->smallestSendWindow = property->sendWindowSize;

        /* 5. settings and type support */
        d->property = *property;
        // The type plug-in, endpoint data, plug-in and clocks are borrowed. Deletion frees none of
        // them but still calls through the type plug-in and the plug-in, so both must outlive the
        // record.
        d->typePlugin = typePlugin;
        d->endpointData = endpointData;
        d->plugin = plugin;
        d->internalClock = internalClock;
        d->timestampClock = timestampClock;
        // The function pointer was checked at the top. The kind must be known before the property
        // conversion, which takes it, and it later decides whether the filtered-reader pool is
        // made.
        d->keyKind = typePlugin->getKeyKindFnc();

        /* 6. the history property */
        if (!PRESWriterHistoryDriver_propertyToWriterHistoryProperty(
                &d->historyProperty, d->sampleSizes, d->keySizes, &d->largestSample, sessionIds,
                property, typePlugin, endpointData, d->keyKind, d->encapsulationCount,
                d->encapsulations, securityContext)) {
            DRIVER_NEW_ERROR(&JIX_LOG_ANY_FAILURE_s, "propertyToWriterHistoryProperty");
            break;
        }
        // The conversion above has filled the size arrays. The history property now points at the
        // record's own arrays instead of copies, so these must stay allocated for as long as the
        // history exists; deletion destroys the history first for that reason.
        d->historyProperty.sessionCount = sessionCount;
        d->historyProperty.encapsulationCount = d->encapsulationCount;
        d->historyProperty.encapsulations = d->encapsulations;
        d->historyProperty.sampleSizes = d->sampleSizes;
        d->historyProperty.keySizes = d->keySizes;
        /* A filter status per stored sample, one bit pair per remote-reader
         * filter index (the database history's rows keep the first pair
         * only: see storedPairOf in the data request). */
        if (property->maxRemoteReaderFilters != -1 && property->filterStatusEnabled) {
            d->historyProperty.filterStatusSize = property->maxRemoteReaderFilters;
            d->historyProperty.filterStatusEnabled = 1;
            d->perSampleFilterStatus = 1;
        }

        /* 9. the plug-in listener */
        const bool typeBuffers = typePlugin->getBufferFnc != nullptr;
        // The two functions must come as a pair: a buffer taken from the type plug-in could not be
        // given back through the default pool, nor the reverse.
        if (typeBuffers != (typePlugin->returnBufferFnc != nullptr)) {
            DRIVER_NEW_ERROR(&JIX_LOG_ANY_s,
                             "typePlugin: getBuffer/returnBuffer can be either both NULL or both "
                             "not NULL");
            break;
        }
        VEXA_WriterHistory_Listener &l = d->pluginListener;
        // The context leads a callback back to this record, so the record must not move once the
        // history has been created.
        l.context = d;
        if (typeBuffers) {
            l.newAllocator = WriterHistoryDriver_newAllocator;
            // The endpoint data belongs to the type plug-in's side, so the history gets no
            // function to delete it.
            l.deleteAllocator = nullptr;
            /* The plug-in's getBuffer passes an opaque argument where the
             * type plug-in takes the sample: same shape, one cast. */
            l.getBuffer = reinterpret_cast<VEXA_WriterHistory_GetBufferFnc>(typePlugin->getBufferFnc);
            l.returnBuffer = typePlugin->returnBufferFnc;
        } else {
            l.newAllocator = PRESWriterHistoryDriverDefaultAllocator_newAllocator;
            l.deleteAllocator = PRESWriterHistoryDriverDefaultAllocator_deleteAllocator;
            l.getBuffer = PRESWriterHistoryDriverDefaultAllocator_getBuffer;
            l.returnBuffer = PRESWriterHistoryDriverDefaultAllocator_returnBuffer;
        }
        l.onRemoveSample = PRESWriterHistoryDriver_onRemoveSample;
        l.onReplaceInstance = PRESWriterHistoryDriver_onReplaceInstance;
        l.onApplicationAcknowledgement = PRESWriterHistoryDriver_onApplicationAcknowledgement;
        l.initializeSample = PRESWriterHistoryDriver_initializeSample;
        l.getSampleSerializedSize = PRESWriterHistoryDriver_getSampleSerializedSize;
        l.initializeInstance = PRESWriterHistoryDriver_initializeInstance;
        l.finalizeInstance = PRESWriterHistoryDriver_finalizeInstance;
        /* a multi-channel writer's sessions take the samples their
         * channel's filter passes */
        if (property->channelCount > 0) l.evaluateSample = PRESWriterHistoryDriver_evaluateSample;
        if (property->batch.enable) {
            l.closeBatch = PRESWriterHistoryDriver_closeBatch;
            l.finalizeSampleInBatch = PRESWriterHistoryDriver_finalizeSampleInBatch;
            // Done before the history is created, so the batch state is in place by the time the
            // history has the batch callbacks. Deletion releases it, also after a later failure.
            if (!PRESWriterHistoryDriver_createBatchState(d)) break;
        }

        /* 10. virtual writers */
        const PRESWriterHistoryDriverAllocation &vw = property->virtualWriterAllocation;
        // Only an estimate for the skip list's height. With an initial count of 4 and a maximum of
        // -1 the maximum is no use and 4 is taken; with a maximum of 64, 64 is.
        const int expected = vw.maximalCount > 0 ? vw.maximalCount : vw.initialCount;
        if (!REDASkiplist_newDefaultAllocator(
                &d->virtualWriterDescription,
                static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(expected)),
                vw.initialCount > 0 ? vw.initialCount : 1)) {
            DRIVER_NEW_ERROR(&JIX_LOG_CREATION_FAILURE_s, "_virtualWriterInfoSkiplistDescription");
            break;
        }
        if (!REDASkiplist_init(&d->virtualWriterList, &d->virtualWriterDescription,
                               PRESWriterHistoryDriverVirtualWriterInfo_compareFnc, nullptr, 0, 0)) {
            DRIVER_NEW_ERROR(&JIX_LOG_INIT_FAILURE_s, "_virtualWriterInfoList");
            break;
        }
        // Starts from the configured value, so a lookup that writes nothing leaves the setting as
        // it was. A local variable is used because the lookup writes through a pointer to int.
        int filterOnSerialized = property->filterOnSerializedData;
        PRESSequenceProperty_getBoolean(writerProperties, &filterOnSerialized,
                                        "dds.data_writer.test.filter_on_serialized_only");
        d->filterOnSerializedData = filterOnSerialized;
        REDAFastBufferPoolProperty vwPool = {{vw.initialCount > 0 ? vw.initialCount : 1,
                                              vw.maximalCount, -1}, 0, 1, 0};
        d->virtualWriterPool =
            REDAFastBufferPool_new(sizeof(PRESWriterHistoryDriverVirtualWriterInfo), 4, &vwPool);
        if (d->virtualWriterPool == nullptr) {
            DRIVER_NEW_ERROR(&JIX_LOG_CREATION_FAILURE_s, "_virtualWriterInfoPool");
            break;
        }
        d->ownVirtualWriter = static_cast<PRESWriterHistoryDriverVirtualWriterInfo *>(
            REDAFastBufferPool_getBuffer(d->virtualWriterPool));
        if (d->ownVirtualWriter == nullptr) {
            DRIVER_NEW_ERROR(&JIX_LOG_GET_FAILURE_s, "virtualWriterInfo");
            break;
        }
        // The GUID is the sort key and has to be set before the entry goes into the list. The next
        // sequence number is filled in later, once the history can supply it.
        d->ownVirtualWriter->virtualGuid = *virtualGuid;
        if (REDASkiplist_assertNodeEA(&d->virtualWriterList, nullptr, d->ownVirtualWriter, 0, 0) ==
            nullptr) {
            DRIVER_NEW_ERROR(&JIX_LOG_ADD_FAILURE_s, "virtualWriterInfo");
            // Deletion gives back the buffers it finds by walking the list, and this one did not
            // get in, so it is returned here and the pointer cleared.
            REDAFastBufferPool_returnBuffer(d->virtualWriterPool, d->ownVirtualWriter);
            d->ownVirtualWriter = nullptr;
            break;
        }

        /* 11. security context; with a crypto handle the encoded-sample
         * buffer, sized to the largest sample (step 6 made that the
         * encoded size, rounded up to 4) */
        if (securityContext != nullptr) d->securityContext = *securityContext;
        if (securityOn(d->securityContext)) {
            // The size comes from the property conversion, so this must follow it. A size of 0
            // still allocates 4 bytes, so null keeps meaning that the allocation failed.
            d->preallocatedSize = d->largestSample;
            if (JIXOsapiHeap_allocateBufferAligned(&d->preallocatedSampleBuffer,
                                                   d->preallocatedSize > 0 ? d->preallocatedSize : 4,
                                                   4) == nullptr) {
                DRIVER_NEW_ERROR(&JIX_LOG_CREATION_FAILURE_s, "_preAllocatedSerializedSampleBuffer");
                break;
            }
            /* The batched write's scratch buffer for encoding: without it
             * every batched write of a protected writer takes one from
             * the heap. */
            if (property->batch.enable &&
                JIXOsapiHeap_allocateBufferAligned(
                    &d->preallocatedBatchBuffer, d->preallocatedSize > 0 ? d->preallocatedSize : 4,
                    4) == nullptr) {
                DRIVER_NEW_ERROR(&JIX_LOG_CREATION_FAILURE_s,
                                 "_preAllocatedSerializedBatchSampleBuffer");
                break;
            }
        }

        /* 12. fresh local tokens for a history that keeps them */
        const bool keepsTokens = plugin->getCryptoTokens != nullptr && plugin->returnCryptoTokens != nullptr;
        // Has to run before the history is created, because it is handed the property that
        // creation of the history then reads. The sample it produces is held until cleanup.
        if (keepsTokens && securityOn(d->securityContext) &&
            !PRESWriterHistoryDriver_getCryptoTokens(d, &tokenSample, &d->historyProperty,
                                                     property->keyMaterial)) {
            DRIVER_NEW_ERROR(&JIX_LOG_ANY_FAILURE_s, "getCryptoTokens");
            break;
        }

        /* 13. the history */
        if (pluginFailed(plugin->createHistory(plugin, &d->history, &d->historyProperty,
                                               &d->pluginListener, writerGuid, virtualGuid,
                                               &attributes, internalClock, createParameter),
                         "_whHnd")) {
            // Clears whatever the failed call may have left in the handle, so that deletion does
            // not try to destroy a history that was not created.
            d->history = nullptr;
            break;
        }

        /* 14. the tokens the history kept */
        if (keepsTokens) {
            if (pluginFailed(plugin->getCryptoTokens(plugin, &storedTokens, d->history),
                             "get_crypto_tokens")) {
                break;
            }
            // Set only after the plug-in has lent the tokens and before they are checked, so
            // cleanup returns them even when the check refuses them, and does not return tokens
            // that were not obtained.
            tokensLent = true;
            if (!checkStoredTokens(d, storedTokens)) break;
        }

        /* 15. the SNs the history starts from */
        if (!allocateArray(&scratchVirtualSns, sessionCount) ||
            !allocateArray(&scratchDeadlines, sessionCount)) {
            break;
        }
        // The first call writes straight into the acknowledged array, which the loop below then
        // adjusts. The deadlines and the virtual sequence numbers are required outputs that nobody
        // reads; their arrays are freed in cleanup.
        if (pluginFailed(plugin->getFirstNonReclaimableSn(plugin, d->acknowledgedUpTo, scratchDeadlines,
                                                          d->history, sessionCount, sessionIds),
                         "get_first_non_reclaimable_sn") ||
            pluginFailed(plugin->getFirstAvailableSn(plugin, firstAvailableSns, scratchVirtualSns, d->history,
                                                     sessionCount, sessionIds),
                         "get_first_available_sn") ||
            pluginFailed(plugin->getLastAvailableSn(plugin, lastAvailableSn, d->history,
                                                    sessionCount, sessionIds),
                         "get_last_available_sn")) {
            break;
        }
        for (int32_t i = 0; i < sessionCount; ++i) {
            // The caller gets the value before it is lowered in place. If the history's first
            // non-reclaimable number is 8, the caller receives 8, while both acknowledged and
            // completed become 7: everything below 8 is finished. Swapping these lines would
            // report 7 as still needed.
            firstNonReclaimableSns[i] = d->acknowledgedUpTo[i];
            REDASequenceNumber_minusminus(&d->acknowledgedUpTo[i]);
            d->completedUpTo[i] = d->acknowledgedUpTo[i];
        }

        /* 16. the writer's own next SN */
        if (pluginFailed(plugin->getNextSn(plugin, &d->ownVirtualWriter->nextSn, d->history, 1,
                                           sessionIds),
                         "get_next_sn")) {
            break;
        }
        d->virtualGuid = *virtualGuid;

        /* 17. unblock requests */
        const PRESWriterHistoryDriverAllocation &ub = property->unblockRequestAllocation;
        // Unlike the virtual-writer pool, this one takes the initial, maximal and increment counts
        // unchanged from the property.
        REDAFastBufferPoolProperty ubPool = {{ub.initialCount, ub.maximalCount, ub.incrementCount},
                                             0, 0, 0};
        d->unblockRequestPool =
            REDAFastBufferPool_new(sizeof(PRESWriterHistoryDriverUnblockRequest), 8, &ubPool);
        if (d->unblockRequestPool == nullptr) {
            DRIVER_NEW_ERROR(&JIX_LOG_CREATION_FAILURE_s, "unblockRequestPool");
            break;
        }
        // Deletion walks this list whenever the pool exists, so no step that can fail may come
        // between creating the pool and initializing the list.
        REDAInlineList_init(&d->unblockRequests);

        /* 17. the payload and inline-QoS streams */
        JIXCdrStream_init(&d->stream);
        JIXCdrStream_init(&d->parameterStream);
        // A mode of 0 turns zero padding on for the payload, and other modes turn it off. The
        // inline-QoS stream pads with zeros in either case.
        d->stream.zeroPadding = property->zeroOnAlignMode == 0;
        d->parameterStream.zeroPadding = 1;

        /* 18. */
        d->use42eAlignment = property->use42eAlignment;

        /* 19. the serialized forms the channel filters of a type without
         * a generated sample read, one per write and channel */
        if (typePlugin->kindAndVersion.kind != PRES_TYPEPLUGIN_KIND_C &&
            property->channelCount > 0 && d->hasPlainCdrEncapsulation &&
            property->bufferSizeThreshold != 0) {
            // The index is valid here because the condition above requires a plain CDR
            // encapsulation, so it is not -1.
            const uint32_t largest = d->sampleSizes[d->plainCdrEncapsulationIndex].maxSize;
            REDAFastBufferPoolProperty sp = {{1, -1, -1}, property->batch.enable ? 1 : 0, 0, 0};
            // The size is rounded up to a multiple of 8: 13 becomes 16, and 16 stays 16. The upper
            // limit keeps the rounded value within a signed 32-bit integer. A size of 0 or above
            // the limit leaves the pool null and so fails creation just below.
            if (largest > 0 && largest <= 0x7FFFFFF0u) {
                d->serializedSamplePool =
                    REDAFastBufferPool_new(static_cast<int32_t>((largest + 7u) & ~7u), 8, &sp);
            }
            if (d->serializedSamplePool == nullptr) {
                DRIVER_NEW_ERROR(&JIX_LOG_CREATION_FAILURE_s, "serializedSamplePool");
                break;
            }
        }

        /* 20. the filtered-reader nodes of user-keyed writers */
        if (property->keyOnlyFilterEnabled && d->keyKind == PRES_TYPEPLUGIN_USER_KEY) {
            const PRESWriterHistoryDriverAllocation &kf = property->keyOnlyFilterAllocation;
            REDAFastBufferPoolProperty kfPool = {
                {kf.initialCount, kf.maximalCount, kf.incrementCount}, 0, 0, 0};
            d->filteredReaderPool = REDAFastBufferPool_new(sizeof(REDAInlineListNode) + 16, 8, &kfPool);
            if (d->filteredReaderPool == nullptr) {
                DRIVER_NEW_ERROR(&JIX_LOG_CREATION_FAILURE_s, "Key Only Filtered Readers BufferPool");
                break;
            }
        }

        /* 21. turbo mode; the durable subscriptions the service names */
        PRESWriterHistoryDriver_setTurboModeProperties(d, &property->turboMode);
        // An absent or empty list is not an error and is skipped, so the helper gets at least one
        // entry. It comes this late because the subscriptions go to the history, which must exist
        // by then.
        if (durableSubscriptions != nullptr && durableSubscriptions->length > 0 &&
            !setDurableSubscriptionList(d, *durableSubscriptions)) {
            break;
        }
        ok = true;
    } while (false);

    // The tokens are lent by the history, so they go back before a failed creation destroys it.
    if (tokensLent) plugin->returnCryptoTokens(plugin, d->history, &storedTokens);
    // The local tokens are returned on success too: they served the creation of the history. This
    // uses the record and so must come before the deletion below.
    if (d != nullptr) PRESWriterHistoryDriver_returnCryptoTokens(d, &d->historyProperty, tokenSample);
    JIXOsapiHeap_freeArray(attributes.attributes);
    freeArray(scratchVirtualSns);
    freeArray(scratchDeadlines);
    if (!ok) {
        // Releases whatever the completed steps had built, and accepts a null record when even
        // that allocation failed.
        PRESWriterHistoryDriver_delete(d);
        return nullptr;
    }
    return d;
}

void PRESWriterHistoryDriver_delete(PRESWriterHistoryDriver *d)
{
    // Also called by creation for a half-built record, so what follows tests whether a part exists
    // before taking it apart, or uses a helper that does.
    if (d == nullptr) return;
    // The history goes first. It was given callbacks with this record as context and pointers to
    // the record's arrays, so all of those must still be there while it shuts down.
    if (d->history != nullptr && d->plugin != nullptr) {
        d->plugin->destroyHistory(d->plugin, d->history);
        d->history = nullptr;
    }
    PRESWriterHistoryDriver_deleteBatchState(d);
    PRESWriterHistoryDriver_returnDecodingBuffers(d);
    // The sample belongs to the type plug-in, so its own function destroys it, with the same
    // endpoint data the writer uses.
    if (d->deserializationSample != nullptr && d->typePlugin != nullptr &&
        d->typePlugin->destroySampleFnc != nullptr) {
        d->typePlugin->destroySampleFnc(d->endpointData, d->deserializationSample);
    }
    // These buffers came from the aligned allocator and must go back through its matching free
    // function, not the one for arrays.
    if (d->preallocatedSampleBuffer != nullptr) JIXOsapiHeap_freeBufferAligned(d->preallocatedSampleBuffer);
    if (d->preallocatedBatchBuffer != nullptr) JIXOsapiHeap_freeBufferAligned(d->preallocatedBatchBuffer);
    if (d->unblockRequestPool != nullptr) {
        while (REDAInlineList_getSize(&d->unblockRequests) > 0) {
            // Requests still queued are given back one by one before their pool is deleted.
            REDAInlineListNode *n = REDAInlineList_getFirst(&d->unblockRequests);
            if (n == nullptr) break;
            REDAInlineList_removeNodeEA(&d->unblockRequests, n);
            // The list node's address is returned as the buffer's address, so the node must remain
            // the first member of the unblock request.
            REDAFastBufferPool_returnBuffer(d->unblockRequestPool, n);
        }
        REDAFastBufferPool_delete(d->unblockRequestPool);
        d->unblockRequestPool = nullptr;
    }
    freeArray(d->sessionIds);
    freeArray(d->sessionCounts);
    freeArray(d->acknowledgedUpTo);
    freeArray(d->completedUpTo);
    freeArray(d->sendWindows);
    freeArray(d->encapsulations);
    freeArray(d->sampleSizes);
    freeArray(d->keySizes);
    // The list is embedded in the record, so there is no pointer to test; the magic number shows
    // that it was initialized. After an earlier failure the field is still zero.
    if (d->virtualWriterList.magic == REDA_SKIPLIST_MAGIC) {
        REDASkiplistNode *n = REDASkiplist_getFirstNode(&d->virtualWriterList);
        while (n != nullptr) {
            REDASkiplistNode *following = REDASkiplistNode_getNext(n);
            // Gives back the entry, not the skip-list node. The nodes are needed for the walk, so
            // they stay until the list is finalized below.
            REDAFastBufferPool_returnBuffer(d->virtualWriterPool, n->userData);
            n = following;
        }
        REDASkiplist_finalize(&d->virtualWriterList);
    }
    // Tested apart from the list, because creating the description can succeed and initializing
    // the list then fail. It follows the finalizing, since the list's nodes come from this
    // allocator.
    if (d->virtualWriterDescription.createNode != nullptr) {
        REDASkiplist_deleteDefaultAllocator(&d->virtualWriterDescription);
    }
    // The pools go last, after the walks above have returned the buffers of the unblock requests
    // and virtual writers.
    REDAFastBufferPool_delete(d->virtualWriterPool);
    REDAFastBufferPool_delete(d->filteredReaderPool);
    REDAFastBufferPool_delete(d->serializedSamplePool);
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    JIXOsapiHeap_freeStructure(d);
}

// Registers an instance with a nil key, whatever the writer's key kind. Requires a record whose
// creation succeeded, since the plug-in and history are used unchecked. Returns 1, or 0 with the
// reason logged.
int PRESWriterHistoryDriver_enable(PRESWriterHistoryDriver *d, void *)
{
    MIGRtpsKeyHash nil;
    std::memset(&nil, 0, sizeof nil);
    // Set after the clearing, which would wipe it. The hash counts as 16 bytes long even though
    // they are all zero, 16 being the size of an RTPS key hash.
    nil.length = 16;
    const int rc = d->plugin->registerInstance(d->plugin, d->history, &nil, nullptr, nullptr, nullptr);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_getAndLogCollatorFailReason("PRESWriterHistoryDriver_enable", rc,
                                                            "register_instance");
        return 0;
    }
    return 1;
}

void PRESWriterHistoryDriver_setListener(PRESWriterHistoryDriver *d,
                                         const PRESWriterHistoryDriverListener *listener)
{
    if (listener != nullptr) {
        d->serviceListener = *listener;
    } else {
        // A null listener removes the callbacks by nulling them all, so code that calls one has to
        // test it first.
        std::memset(&d->serviceListener, 0, sizeof d->serviceListener);
    }
}

int32_t PRESWriterHistoryDriver_getKeyKind(const PRESWriterHistoryDriver *d) { return d->keyKind; }
int32_t PRESWriterHistoryDriver_getAccessScope(const PRESWriterHistoryDriver *d)
{
    return d->property.accessScope;
}
int32_t PRESWriterHistoryDriver_getServiceKind(const PRESWriterHistoryDriver *d)
{
    return d->property.serviceKind;
}
void *PRESWriterHistoryDriver_getGroupInfo(const PRESWriterHistoryDriver *d) { return d->groupInfo; }
int32_t PRESWriterHistoryDriver_getSessionCount(const PRESWriterHistoryDriver *d)
{
    return d->sessionCount;
}
const int32_t *PRESWriterHistoryDriver_getSessions(const PRESWriterHistoryDriver *d)
{
    // This is the record's own array, not a copy: it holds as many entries as the session count
    // and is valid until the record is deleted.
    return d->sessionIds;
}
int32_t PRESWriterHistoryDriver_use42eAlignment(const PRESWriterHistoryDriver *d)
{
    return d->use42eAlignment;
}
int32_t PRESWriterHistoryDriver_isTurboModeEnabled(const PRESWriterHistoryDriver *d)
{
    return d->turboEnabled;
}
int PRESWriterHistoryDriver_getFirstNonReclaimableTimestamp(const PRESWriterHistoryDriver *d,
                                                            JIXNtpTime *out)
{
    *out = d->firstNonReclaimableTimestamp;
    // The result is constant; there is no failure to report, and the time stays zero until
    // something sets it after creation.
    return 1;
}
