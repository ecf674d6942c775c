/* The service's listener accessors, group locks, spin and event posts,
 * reliability parameters, property read-back, unregistration slots and
 * writer-history plug-in registry (PsServiceAccessor.h). */
#include "presentation/PsServiceAccessor.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/WriterHistoryDriverPluginList.h"

#include "datastruct/fastBuffer.h"
#include "platform/Log.h"

#include <cstring>

namespace {

/* Runs store under the table area. */
template <typename Store>
bool storeUnderTableArea(PRESPsService *service, REDAWorker *worker, const char *context,
                         Store store)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    store();
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

/* Posts listener due at once with storage (64 octets) compared over
 * compareLength. */
bool postNow(PRESPsService *service, const JIXEventGeneratorListener *listener,
             const unsigned char (&storage)[JIX_EVENT_STORAGE_SIZE], int compareLength,
             const char *context)
{
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator =
        service->facade != nullptr ? service->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero, listener, storage, compareLength)) {
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

int32_t bufferSizeOf(const REDAFastBufferPool *pool)
{
    return pool != nullptr ? REDAFastBufferPool_getBufferSize(pool) : 0;
}

/* value x w / c, truncated toward zero, computed in 64 bits. */
int32_t scale(int32_t value, int32_t w, int32_t c)
{
    return static_cast<int32_t>(static_cast<int64_t>(value) * w / c);
}

}  // namespace

/* ========================================================================
 * Listeners */

PRESPsServiceListener *PRESPsService_getServiceListener(PRESPsService *service)
{
    return &service->serviceListener;
}

PRESLocalEndpointConfigListener *PRESPsService_getLocalEndpointConfigListener(
    PRESPsService *service)
{
    return service->localEndpointConfigListener;
}

void *PRESPsService_getRemoteEndpointConfigListener(PRESPsService *service)
{
    return service->remoteEndpointConfigListener;
}

void *PRESPsService_getBuiltinChannelForwarder(PRESPsService *service)
{
    return service->builtinChannelForwarder;
}

bool PRESPsService_setLocalEndpointConfigListener(PRESPsService *service,
                                                  PRESLocalEndpointConfigListener *listener,
                                                  REDAWorker *worker)
{
    return storeUnderTableArea(service, worker, __func__,
                               [&] { service->localEndpointConfigListener = listener; });
}

bool PRESPsService_setRemoteEndpointConfigListener(PRESPsService *service, void *listener,
                                                   REDAWorker *worker)
{
    return storeUnderTableArea(service, worker, __func__,
                               [&] { service->remoteEndpointConfigListener = listener; });
}

bool PRESPsService_setStatusListener(PRESPsService *service,
                                     const PRESPsServiceStatusListener *listener,
                                     REDAWorker *worker)
{
    return storeUnderTableArea(service, worker, __func__, [&] {
        if (listener != nullptr) {
            service->statusListener = *listener;
        } else {
            std::memset(&service->statusListener, 0, sizeof service->statusListener);
        }
    });
}

bool PRESPsService_setServiceListener(PRESPsService *service, const PRESPsServiceListener *listener,
                                      PRESStatusMask mask)
{
    if (listener != nullptr) {
        service->serviceListener = *listener;
    } else {
        std::memset(&service->serviceListener, 0, sizeof service->serviceListener);
    }
    service->serviceListenerMask = mask;
    if (!service->enabled || listener == nullptr || mask == 0) return true;
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &mask, sizeof mask);
    return postNow(service, &service->eventListeners.notifyPsService.listener, storage, 0,
                   __func__);
}

/* ========================================================================
 * Groups, spin and events */

bool PRESPsService_lockAllGroups(PRESPsService *service, int *failReason, int, REDAWorker *worker)
{
    return REDAWorker_enterExclusiveArea(worker, failReason, service->tableEA) != 0;
}

bool PRESPsService_unlockAllGroups(PRESPsService *service, int *failReason, int, REDAWorker *worker)
{
    return REDAWorker_leaveExclusiveArea(worker, failReason, service->tableEA) != 0;
}

int32_t PRESPsService_getUserGroupCount(const PRESPsService *service, int groupKind)
{
    if (groupKind == PRES_PS_SERVICE_USER_GROUP_KIND_SUBSCRIBER) {
        return service->count[PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER];
    }
    if (groupKind == PRES_PS_SERVICE_USER_GROUP_KIND_PUBLISHER) {
        return service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER];
    }
    return 0;
}

void PRESPsService_setSpinPerMicrosecond(PRESPsService *service, uint64_t spins)
{
    service->spinPerMicrosecond = spins;
}

bool PRESPsService_postReaderImmediateAppAckSendEvent(PRESPsService *service,
                                                      const uint8_t readerReference[16])
{
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, readerReference, 16);
    return postNow(service, &service->eventListeners.readerAppAckSend.listener, storage, 16,
                   __func__);
}

/* ========================================================================
 * Reliability parameters */

void PRESPsService_updateReliabilityParameter(const PRESPsServiceWriterRW *writer,
                                              int32_t *highWatermark, int32_t *lowWatermark,
                                              int32_t *samplesPerHeartbeat)
{
    const PRESPsServiceWriterQos &q = writer->qos;
    const PRESPsReliableWriterSettings &r = q.reliableSettings;
    /* the batching in effect: turbo mode batches without the batch policy */
    const int32_t a = writer->effectiveBatch.enable ? q.writerResourceLimits.maxBatches
                                                    : q.resourceLimits.maxSamples;
    const int32_t b = r.maxSendWindowSize;
    int32_t c;
    if (b < 0) {
        c = a < 0 ? PRES_PS_SERVICE_UNLIMITED_RELIABILITY_DEPTH : a;
    } else {
        c = (a < 0 || b < a) ? b : a;
    }
    const int32_t w = writer->sendWindowSize;
    /* A depth of 0 (max samples or the send window 0) scales nothing. */
    const bool scales = w > 0 && w != c && c > 0;
    if (samplesPerHeartbeat != nullptr) {
        int32_t samples = r.heartbeatsPerMaxSamples == 0 ? 0 : c / r.heartbeatsPerMaxSamples;
        if (scales) samples = scale(samples, w, c);
        *samplesPerHeartbeat = samples;
    }
    if (highWatermark == nullptr || lowWatermark == nullptr) return;
    int32_t high = r.highWatermark;
    int32_t low = r.lowWatermark;
    if (w != c && w >= 0 && c > 0) {
        high = scale(r.highWatermark, w, c);
        low = scale(r.lowWatermark, w, c);
    }
    if (w != c && high == low) ++high;
    *highWatermark = high;
    *lowWatermark = low;
}

/* ========================================================================
 * Creation property and unregistration slots */

void PRESPsService_getProperty(const PRESPsService *service, PRESPsServiceProperty *p, REDAWorker *)
{
    std::memcpy(p->allocation, service->allocation, sizeof p->allocation);
    p->remoteTopicQueryAllocation = service->remoteTopicQueryAllocation;
    p->readConditionGrowth = service->readConditionGrowth;
    p->queryConditionGrowth = service->queryConditionGrowth;
    p->maxGatherDestinations = service->maxGatherDestinations;
    p->publisherGroupDataMaxLength = bufferSizeOf(service->publisherGroupDataPool);
    p->subscriberGroupDataMaxLength = bufferSizeOf(service->subscriberGroupDataPool);
    p->writerUserDataMaxLength = bufferSizeOf(service->writerUserDataPool);
    p->readerUserDataMaxLength = bufferSizeOf(service->readerUserDataPool);
    p->topicDataMaxLength = bufferSizeOf(service->remoteWriterTopicDataPool);
    p->maxPartitionCumulativeCharacters = service->maxPartitionCumulativeCharacters;
    p->contentFilterPropertyMaxLength = service->contentFilterPropertyMaxLength;
    std::memcpy(p->extraSpace, service->extraSpace, sizeof p->extraSpace);
    p->maxLivelinessLossDetectionPeriod = service->maxLivelinessLossDetectionPeriod;
    p->allPartitionsMatchDefault = service->allPartitionsMatchDefault;
    p->noPatternDefault = service->noPatternDefault;
    p->writerPropertyListMaxLength = service->writerPropertyListMaxLength;
    p->writerPropertyStringMaxLength = service->writerPropertyStringMaxLength;
    p->readerPropertyListMaxLength = service->readerPropertyListMaxLength;
    p->readerPropertyStringMaxLength = service->readerPropertyStringMaxLength;
    p->channelSeqMaxLength = service->channelSeqMaxLength;
    p->channelFilterExpressionMaxLength = service->channelFilterExpressionMaxLength;
    p->maxEndpointGroups = service->maxEndpointGroups;
    p->maxEndpointGroupCumulativeCharacters = service->maxEndpointGroupCumulativeCharacters;
}

bool PRESPsService_unregisterRemoteEndpoint(PRESPsService *, int *failReason, const MIGRtpsGuid *,
                                            REDAWorker *)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return true;
}

bool PRESPsService_unregisterMatchingRemoteEndpoints(PRESPsService *, int *, const MIGRtpsGuid *,
                                                     REDAWorker *)
{
    return true;
}

/* ========================================================================
 * Writer-history plug-ins */

VEXA_WriterHistory_Plugin *PRESPsService_getWriterHistoryPlugin(PRESPsService *service,
                                                                const char *name,
                                                                REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(__func__, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return nullptr;
    }
    VEXA_WriterHistory_Plugin *plugin =
        PRESPsWriterHistoryPluginList_getPlugin(&service->writerHistoryPluginList, name);
    if (plugin == nullptr) PRESPsService_logError(__func__, &JIX_LOG_ANY_FAILURE_s, "getPlugin");
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(__func__, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return plugin;
}

bool PRESPsService_registerWriterHistoryPlugin(PRESPsService *service, int *failReason,
                                               const char *name, VEXA_WriterHistory_Plugin *plugin,
                                               REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(__func__, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
        return false;
    }
    const PRESSequenceProperty *properties =
        service->participant != nullptr ? &service->participant->property.propertyList : nullptr;
    const VEXA_WriterHistory_ThreadSettings context = {service->workerFactory, service->clock};
    int32_t code = PRES_RETCODE_ERROR;
    const int registered = PRESPsWriterHistoryPluginList_registerPlugin(
        &service->writerHistoryPluginList, &code, name, plugin, properties, &context);
    if (!registered) {
        PRESPsService_logError(__func__, &JIX_LOG_ANY_FAILURE_s, "registerWriterHistoryPlugin");
    }
    if (failReason != nullptr) *failReason = registered ? PRES_RETCODE_OK : code;
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(__func__, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return registered != 0;
}
