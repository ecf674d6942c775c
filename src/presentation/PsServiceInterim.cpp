/* PsServiceInterim: the service's slot table and listener records, and the
 * interim bodies their slots point to until the modules that own those
 * operations build them.
 *
 * Design notes.
 * 1. An interim slot body refuses loudly: it logs "!%s" naming the
 *    operation, sets the fail reason to PRES_RETCODE_ERROR where it takes
 *    one, and returns failure (0 or NULL). The group and endpoint slots
 *    whose signatures the participant declares get bodies of exactly that
 *    signature; the others (listener setters and getters, property
 *    accessors and lookups, still untyped in PRESService) share one body
 *    that takes the leading (service, failReason) pair all of them begin
 *    with and touches nothing else.
 * 2. An interim listener body does nothing and reports "nothing done":
 *    a new sample is refused (so the reliability service asks for it
 *    again), the free count is 0x7fffffff (no flow limit), every event
 *    is dropped (so none repeats), writer callbacks return 0. */
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServiceActivity.h"
#include "presentation/PsServiceAppAck.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServiceTopicQuery.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServicePropertyAccess.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "platform/Log.h"

namespace {

constexpr const char *INTERIM_CONTEXT = "PRESPsService";
constexpr uint32_t UNLIMITED_FREE_COUNT = 0x7fffffff;

/* ------------------------------------------------------------------------
 * Slot bodies (design note 1) */

int hasGroup(PRESService *service, REDAWorker *worker)
{
    return PRESPsService_hasGroupRecord(reinterpret_cast<PRESPsService *>(service), worker);
}

/* The unregistration slots: the accessors' bodies (PsServiceAccessor.h). */
int unregisterRemoteEndpoint(PRESService *service, int *failReason, const MIGRtpsGuid *guid,
                             REDAWorker *worker)
{
    return PRESPsService_unregisterRemoteEndpoint(reinterpret_cast<PRESPsService *>(service),
                                                  failReason, guid, worker);
}

int unregisterMatchingRemoteEndpoints(PRESService *service, const MIGRtpsGuid *pattern,
                                      REDAWorker *worker)
{
    return PRESPsService_unregisterMatchingRemoteEndpoints(
        reinterpret_cast<PRESPsService *>(service), nullptr, pattern, worker);
}

/* The names announced are the topic-type pair's (PsServiceReaderDelivery.h). */
int notifyOfTopicDataChange(PRESService *service, const REDAWeakReference *topic,
                            const PRESSequenceOctet *topicData, REDAWorker *worker)
{
    return PRESPsService_notifyOfTopicDataChange(reinterpret_cast<PRESPsService *>(service), topic,
                                                 topicData, worker);
}

/* A local writer, reader or group of the service by GUID
 * (PsServiceIterator.h). */
void *lookupEntity(PRESService *service, int *failReason, const MIGRtpsGuid *guid,
                   REDAWorker *worker)
{
    return PRESPsService_lookupEntity(reinterpret_cast<PRESPsService *>(service), failReason,
                                      guid, worker);
}

/* Slots 42 and 43: the service is the slot table's owner. */
int finalizeFilteredRemoteReader(PRESService *service, int *failReason,
                                 const REDAWeakReference *filterType, REDAWorker *worker)
{
    return PRESPsService_finalizeFilteredRemoteReader(reinterpret_cast<PRESPsService *>(service),
                                                      failReason, filterType, worker);
}

int finalizeFilteredTypeWriter(PRESService *service, const REDAWeakReference *filterType,
                               REDAWorker *worker)
{
    return PRESPsService_finalizeFilteredTypeWriter(reinterpret_cast<PRESPsService *>(service),
                                                    filterType, worker);
}

/* Slots 13 to 16, 21 and 22: the service's own bodies
 * (PsServiceAccessor.h, PsServiceEndpoint.h). */
PRESPsService *psServiceOf(PRESService *service)
{
    return reinterpret_cast<PRESPsService *>(service);
}
int setLocalEndpointConfigListener(PRESService *service, void *listener, REDAWorker *worker)
{
    return PRESPsService_setLocalEndpointConfigListener(
               psServiceOf(service), static_cast<PRESLocalEndpointConfigListener *>(listener),
               worker)
               ? 1
               : 0;
}
void *getLocalEndpointConfigListener(PRESService *service, REDAWorker *)
{
    return PRESPsService_getLocalEndpointConfigListener(psServiceOf(service));
}
int setRemoteEndpointConfigListener(PRESService *service, void *listener, REDAWorker *worker)
{
    return PRESPsService_setRemoteEndpointConfigListener(psServiceOf(service), listener, worker)
               ? 1
               : 0;
}
void *getRemoteEndpointConfigListener(PRESService *service, REDAWorker *)
{
    return PRESPsService_getRemoteEndpointConfigListener(psServiceOf(service));
}
int enableGroup(PRESService *service, int *failReason, PRESGroup *group, REDAWorker *worker)
{
    return PRESPsService_enableGroup(psServiceOf(service), failReason, group, worker);
}
int enableLocalEndpoint(PRESService *service, int *failReason, PRESLocalEndpoint *endpoint,
                        REDAWorker *worker)
{
    return PRESPsService_enableLocalEndpoint(psServiceOf(service), failReason, endpoint, worker);
}

/* The untyped slots' shared body. */
int unbuiltOperation(PRESService *, int *failReason)
{
    return PRESPsService_refuseUnbuilt(failReason, "service operation not built");
}

void *builtinChannelForwarderOf(PRESService *service)
{
    return PRESPsService_getBuiltinChannelForwarder(reinterpret_cast<PRESPsService *>(service));
}

void cleanup(PRESService *service, REDAWorker *worker)
{
    PRESPsService_cleanup(reinterpret_cast<PRESPsService *>(service), worker);
}

template <typename F>
PRESServiceUntypedSlot untyped(F function)
{
    return reinterpret_cast<PRESServiceUntypedSlot>(function);
}

/* ------------------------------------------------------------------------
 * Listener bodies (design note 2) */

int onNewDataRefused(const COMMENDReaderSampleListener *, COMMENDBitmap *,
                     const REDASequenceNumber *, MIGGeneratorSample *, int, const JIXNtpTime *,
                     const void *, REDAWorker *)
{
    return 0;
}
void onLostData(const COMMENDReaderSampleListener *, COMMENDBitmap *, int, const JIXNtpTime *,
                int, const void *, REDAWorker *)
{
}
void onCommitData(const COMMENDReaderSampleListener *, COMMENDBitmap *, int, const JIXNtpTime *,
                  const void *, REDAWorker *)
{
}
uint32_t onGetFreeCount(const COMMENDReaderSampleListener *, const void *, REDAWorker *)
{
    return UNLIMITED_FREE_COUNT;
}
int onGetAppAck(const COMMENDReaderSampleListener *, const void *, MIGRtpsAppAck *, REDAWorker *)
{
    return 0;
}
int onAppAckConf(const COMMENDReaderSampleListener *, const void *, MIGRtpsAppAck *,
                 const JIXNtpTime *, REDAWorker *)
{
    return 0;
}
void onHbVirtual(const COMMENDReaderSampleListener *, MIGRtpsWriterInfoList *, const JIXNtpTime *,
                 const void *, REDAWorker *)
{
}

void onRemoteWriterChange(const COMMENDReaderActivityListener *, const void *, REDAWorker *) {}
int onReaderStateRequest(const COMMENDReaderActivityListener *, JIXNtpTime *, JIXNtpTime *,
                         const JIXNtpTime *, const void *, REDAWorker *)
{
    return 0; /* answer at once */
}
void onFirstHeartbeat(const COMMENDReaderActivityListener *, const void *,
                      const REDASequenceNumber *, REDAWorker *)
{
}

int onDataRequest(const COMMENDWriterSampleListener *, MIGGeneratorSample **, int32_t *,
                  REDASequenceNumber *, REDASequenceNumber *, REDASequenceNumber *, void *,
                  int32_t, const COMMENDWriterHandle *, const REDASequenceNumber *, int32_t,
                  int32_t *, const JIXNtpTime *, const MIGRtpsGuid *, REDAWorker *)
{
    return 0;
}
int onDataLoanFinish(const COMMENDWriterSampleListener *, MIGGeneratorSample *,
                     const COMMENDWriterHandle *, REDAWorker *)
{
    return 0;
}
int onFirstUnackedSnChange(const COMMENDWriterSampleListener *, REDASequenceNumber *,
                           const COMMENDWriterHandle *, const MIGRtpsGuid *, int32_t,
                           const REDASequenceNumber *, REDAWorker *)
{
    return 0;
}
int onFirstNonElapsedSnUpdate(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                              REDASequenceNumber *, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
                              REDAWorker *)
{
    return 0;
}
int onKeepDurationChange(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                         const JIXNtpTime *, const JIXNtpTime *, REDAWorker *)
{
    return 0;
}
int onSerializationBuffer(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                          MIGGeneratorSample *, uint16_t, REDAWorker *)
{
    return 0;
}
int onDestinationUnreachable(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                             const MIGRtpsGuid *, const JIXNetioLocator *, REDAWorker *)
{
    return 0;
}
int onSendWindowChange(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                       int32_t *, int32_t, REDAWorker *)
{
    return 0;
}
int onQueueUpdate(const COMMENDWriterSampleListener *, REDASequenceNumber *, REDASequenceNumber *,
                  const COMMENDWriterHandle *, REDAWorker *)
{
    return 0;
}
int onAppAck(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *, const void *,
             const MIGRtpsGuid *, const MIGRtpsGuid *, const JIXNtpTime *, REDAWorker *)
{
    return 0;
}

int dropEvent(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
              const JIXNtpTime *, const JIXNtpTime *, const void *, REDAWorker *)
{
    return 0;
}

}  // namespace

int PRESPsService_refuseUnbuilt(int *failReason, const char *what)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    PRESPsService_logError(INTERIM_CONTEXT, &JIX_LOG_ANY_FAILURE_s, what);
    return 0;
}

void PRESPsService_fillSlotTable(PRESService *t)
{
    const PRESServiceUntypedSlot unbuilt = untyped(unbuiltOperation);
    t->createGroup =
        untyped(static_cast<PRESService_createGroupFunction>(PRESPsService_createGroup));
    t->destroyGroup =
        untyped(static_cast<PRESService_destroyGroupFunction>(PRESPsService_destroyGroup));
    t->hasGroup = hasGroup;
    t->createLocalEndpoint =
        untyped(static_cast<PRESServiceCreateLocalEndpointFunction>(
            PRESPsService_createLocalEndpoint));
    t->destroyLocalEndpoint =
        untyped(static_cast<PRESServiceDestroyLocalEndpointFunction>(
            PRESPsService_destroyLocalEndpoint));
    t->assertRemoteEndpoint =
        untyped(static_cast<PRESServiceAssertRemoteEndpointFunction>(
            PRESPsService_assertRemoteEndpoint));
    t->removeRemoteEndpoint =
        untyped(static_cast<PRESServiceRemoteEndpointFunction>(PRESPsService_removeRemoteEndpoint));
    t->removeRemoteEndpointsByTopic = untyped(
        static_cast<PRESServiceRemoveRemoteEndpointsByTopicFunction>(
            PRESPsService_removeRemoteEndpointsByTopic));
    t->removeMatchingRemoteEndpoints = PRESPsService_removeMatchingRemoteEndpoints;
    t->unregisterRemoteEndpoint =
        untyped(static_cast<PRESServiceRemoteEndpointFunction>(unregisterRemoteEndpoint));
    t->unregisterMatchingRemoteEndpoints = untyped(
        static_cast<PRESServiceUnregisterMatchingFunction>(unregisterMatchingRemoteEndpoints));
    t->notifyOfTopicDataChange =
        untyped(static_cast<PRESServiceNotifyOfTopicDataChangeFunction>(notifyOfTopicDataChange));
    t->setLocalEndpointConfigListener = untyped(setLocalEndpointConfigListener);
    t->getLocalEndpointConfigListener = untyped(getLocalEndpointConfigListener);
    t->setRemoteEndpointConfigListener = untyped(setRemoteEndpointConfigListener);
    t->getRemoteEndpointConfigListener = untyped(getRemoteEndpointConfigListener);
    t->getBuiltinChannelForwarder = untyped(builtinChannelForwarderOf);
    t->notifyOfContentFilterPolicyChange =
        untyped(PRESPsService_notifyOfContentFilterPolicyChange);
    t->lookupEntity = untyped(static_cast<PRESServiceLookupEntityFunction>(lookupEntity));
    t->dispatchBuiltinChannelSample = untyped(PRESPsService_dispatchBuiltinChannelSample);
    t->enableGroup = untyped(enableGroup);
    t->enableLocalEndpoint = untyped(enableLocalEndpoint);
    t->setServiceListener = unbuilt;
    t->getServiceListener = unbuilt;
    t->enable = untyped(static_cast<PRESPsServiceLifecycleFunction>(PRESPsService_enable));
    t->enableAllEntities =
        untyped(static_cast<PRESPsServiceLifecycleFunction>(PRESPsService_enableAllEntities));
    t->destroyAllEntities =
        untyped(static_cast<PRESPsServiceLifecycleFunction>(PRESPsService_destroyAllEntities));
    t->deleteService = untyped(static_cast<PRESPsServiceDeleteFunction>(PRESPsService_delete));
    t->shutdown = untyped(static_cast<PRESPsServiceLifecycleFunction>(PRESPsService_shutdown));
    t->setLocalEndpointProperty = untyped(PRESPsService_setLocalEndpointProperty);
    t->getLocalEndpointProperty = unbuilt;
    t->setLocalEndpointListener = untyped(PRESPsService_setLocalEndpointListener);
    t->getLocalEndpointListener = untyped(PRESPsService_getLocalEndpointListener);
    t->setGroupProperty = untyped(PRESPsService_setGroupProperty);
    t->getGroupProperty = untyped(PRESPsService_getGroupProperty);
    t->setGroupListener = untyped(PRESPsService_setGroupListener);
    t->getGroupListener = untyped(PRESPsService_getGroupListener);
    t->lookupEndpointFromGroup = unbuilt;
    t->lookupEndpointByGuidFromGroup = unbuilt;
    t->destroyAllLocalEndpointsInGroup = untyped(PRESPsService_destroyAllLocalEndpointsInGroup);
    t->cleanup = cleanup;
    t->finalizeFilteredRemoteReader = finalizeFilteredRemoteReader;
    t->finalizeFilteredTypeWriter = finalizeFilteredTypeWriter;
}

void PRESPsService_fillListenerRecords(PRESPsService *s)
{
    PRESPsServiceCommendListeners &l = s->commendListeners;
    l.readerSampleListener = {onNewDataRefused, onLostData,   onCommitData, onGetFreeCount,
                              onGetAppAck,      onAppAckConf, onHbVirtual,  nullptr,
                              s};
    l.anonReaderSampleListener = {onNewDataRefused, nullptr, nullptr, nullptr, nullptr,
                                  nullptr,          nullptr, nullptr, s};
    l.readerActivityListener = {onRemoteWriterChange, onRemoteWriterChange, onReaderStateRequest,
                                onFirstHeartbeat, s};
    l.writerSampleListener = {onDataRequest,
                              onDataLoanFinish,
                              onFirstUnackedSnChange,
                              nullptr, /* 3: installed below */
                              onFirstNonElapsedSnUpdate,
                              onKeepDurationChange,
                              onSerializationBuffer,
                              onSerializationBuffer,
                              onDestinationUnreachable,
                              onSendWindowChange,
                              onQueueUpdate,
                              onAppAck,
                              nullptr, /* 12: installed below */
                              nullptr,
                              s};
    l.writerActivityListener = {nullptr, nullptr, nullptr, nullptr, s};
    l.writerStatusListener = {nullptr, nullptr, s};
    PRESPsServiceEventListener *events = &s->eventListeners.writerDeadline;
    static_assert(sizeof(PRESPsServiceEventListeners) ==
                      PRES_PS_SERVICE_EVENT_LISTENER_COUNT * sizeof(PRESPsServiceEventListener),
                  "the event listener records lie side by side");
    for (int i = 0; i < PRES_PS_SERVICE_EVENT_LISTENER_COUNT; ++i) events[i] = {{dropEvent}, s};
    /* The matching events (PsServiceMatching.h); those whose targets are
     * not built yet log that and drop the event. */
    PRESPsServiceEventListeners &e = s->eventListeners;
    e.linkToRemoteEndpoint.listener.onEvent = PRESPsService_onLinkToRemoteEndpointEvent;
    e.linkToLocalEndpoint.listener.onEvent = PRESPsService_onLinkToLocalEndpointEvent;
    e.linkRefusedPairs.listener.onEvent = PRESPsService_onLinkRefusedPairsEvent;
    e.modifyRemoteEndpointInMatchingTable.listener.onEvent =
        PRESPsService_onModifyRemoteEndpointInMatchingTableEvent;
    e.removeRemoteEndpointInMatchingTable.listener.onEvent =
        PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent;
    e.modifyLocalEndpointInMatchingTable.listener.onEvent =
        PRESPsService_onModifyLocalEndpointInMatchingTableEvent;
    e.removeMatchingRemoteEndpoints.listener.onEvent =
        PRESPsService_onRemoveMatchingRemoteEndpointsListener;
    e.notifyPsReaders.listener.onEvent = PRESPsService_onNotifyPsReadersListener;
    e.findMinAssertPeriodOrLeaseDuration.listener.onEvent =
        PRESPsService_onFindMinAssertPeriodOrLeaseDurationListener;
    e.notifyPsService.listener.onEvent = PRESPsService_onNotifyPsServiceListener;
    e.notifyPsReaderGroup.listener.onEvent = PRESPsService_onNotifyPsReaderGroupListener;
    e.notifyPsWriterGroup.listener.onEvent = PRESPsService_onNotifyPsWriterGroupListener;
    e.notifyPsReaderEndPoint.listener.onEvent = PRESPsService_onNotifyPsReaderEndPointListener;
    e.notifyPsWriterEndPoint.listener.onEvent = PRESPsService_onNotifyPsWriterEndPointListener;
    /* The writer events and writer-service callbacks built so far. */
    PRESPsService_installWriterEventListeners(s);
    PRESPsService_installWriterResendListener(s);
    PRESPsService_installTopicQueryWriterListeners(s);
    PRESPsService_installWriterSampleListener(s);
    PRESPsService_installWriterActivityListener(s);
    /* Reader delivery's built slots (PsServiceReaderDelivery.h). */
    PRESPsService_installReaderDelivery(s);
    /* The protocol-state callbacks (PsServiceActivity.h). */
    PRESPsService_installActivityCallbacks(s);
    /* The deadline events (PsServiceEndpointEvents.h). */
    PRESPsService_installEndpointEvents(s);
    /* Application acknowledgment (PsServiceAppAck.h). */
    PRESPsService_installAppAck(s);
}
