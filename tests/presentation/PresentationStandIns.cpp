/* The recording service and the remote participant double. */
#include "PresentationStandIns.h"

#include "presentation/ParticipantGroup.h"

#include "platform/Heap.h"

RemoteParticipantDouble g_remoteParticipants;

struct PRESRemoteParticipantPurgeListener {
    PRESParticipant *participant;
};

PRESRemoteParticipantPurgeListener *PRESRemoteParticipantPurgeListener_new(
    PRESParticipant *participant)
{
    if (g_remoteParticipants.failPurgeListener) return nullptr;
    PRESRemoteParticipantPurgeListener *listener = nullptr;
    if (JIXOsapiHeap_allocateStructure(&listener, PRESRemoteParticipantPurgeListener) == nullptr) {
        return nullptr;
    }
    listener->participant = participant;
    ++g_remoteParticipants.purgeListenersAlive;
    return listener;
}

void PRESRemoteParticipantPurgeListener_delete(PRESRemoteParticipantPurgeListener *listener)
{
    if (listener == nullptr) return;
    --g_remoteParticipants.purgeListenersAlive;
    JIXOsapiHeap_freeStructure(listener);
}

int PRESParticipant_getRemoteParticipantProperty(PRESParticipant *, PRESParticipantProperty *property,
                                                 const MIGRtpsGuid *, REDAWorker *)
{
    if (!g_remoteParticipants.knowsRemote) return 0;
    property->metatrafficUnicastLocators = g_remoteParticipants.metatrafficUnicast;
    property->metatrafficMulticastLocators = g_remoteParticipants.metatrafficMulticast;
    property->defaultUnicastLocators = g_remoteParticipants.defaultUnicast;
    property->defaultMulticastLocators = g_remoteParticipants.defaultMulticast;
    return 1;
}

void PRESParticipant_finalizeRemoteParticipantSecurity(PRESParticipant *,
                                                       PRESParticipantSecurityHandles *handles)
{
    ++g_remoteParticipants.securityFinalized;
    g_remoteParticipants.lastHandles = *handles;
}

RemoteParticipantDouble &RemoteParticipantDouble::operator=(const RemoteParticipantDouble &o)
{
    if (this == &o) return *this;
    failPurgeListener = o.failPurgeListener;
    purgeListenersAlive = o.purgeListenersAlive;
    knowsRemote = o.knowsRemote;
    metatrafficUnicast = o.metatrafficUnicast;
    metatrafficMulticast = o.metatrafficMulticast;
    defaultUnicast = o.defaultUnicast;
    defaultMulticast = o.defaultMulticast;
    securityFinalized = o.securityFinalized;
    lastHandles = o.lastHandles;
    std::lock_guard<std::mutex> lock(callsMutex);
    securityCalls = o.securityCalls;
    writtenMessages = o.writtenMessages;
    writeResult = o.writeResult;
    removeResult = o.removeResult;
    authorizeResult = o.authorizeResult;
    return *this;
}

void RemoteParticipantDouble::recordSecurity(const std::string &call)
{
    std::lock_guard<std::mutex> lock(callsMutex);
    securityCalls.push_back(call);
}

std::vector<std::string> RemoteParticipantDouble::securitySnapshot()
{
    std::lock_guard<std::mutex> lock(callsMutex);
    return securityCalls;
}

int PRESSecurityChannel_write(void *, int32_t serviceId, const MIGRtpsGuid *remoteGuid,
                              void *message, REDAWorker *)
{
    g_remoteParticipants.recordSecurity("write " + std::to_string(serviceId) + " " +
                                        std::to_string(remoteGuid->hostId));
    std::lock_guard<std::mutex> lock(g_remoteParticipants.callsMutex);
    g_remoteParticipants.writtenMessages.push_back(message);
    return g_remoteParticipants.writeResult;
}

int PRESParticipant_copyRoToImmutableRemoteParticipantProperty(PRESParticipantProperty *,
                                                               const PRESRemoteParticipantRO *)
{
    g_remoteParticipants.recordSecurity("copyRo");
    return 1;
}

int PRESParticipant_copyRwToMutableRemoteParticipantProperty(PRESParticipantProperty *,
                                                             const PRESRemoteParticipantRW *)
{
    g_remoteParticipants.recordSecurity("copyRw");
    return 1;
}

int PRESParticipant_removeRemoteParticipantWithEndpoints(PRESParticipant *, int *,
                                                         const MIGRtpsGuid *remoteGuid,
                                                         REDAWorker *)
{
    g_remoteParticipants.recordSecurity("remove " + std::to_string(remoteGuid->hostId));
    return g_remoteParticipants.removeResult;
}

int PRESParticipant_onAfterExistingRemoteParticipantAuthorized(PRESParticipant *,
                                                               const MIGRtpsGuid *remoteGuid,
                                                               const PRESParticipantProperty *,
                                                               int32_t, REDAWorker *)
{
    g_remoteParticipants.recordSecurity("authorized " + std::to_string(remoteGuid->hostId));
    return g_remoteParticipants.authorizeResult;
}

void PRESParticipant_finalizeRemoteParticipantSecurityState(PRESParticipant *,
                                                            PRESRemoteParticipantSecurityState *,
                                                            REDAWorker *)
{
    g_remoteParticipants.recordSecurity("finalizeState");
}

namespace {

int hasGroup(PRESService *service, REDAWorker *)
{
    RecordingService *me = RecordingService::of(service);
    me->record("hasGroup");
    return me->hasGroups;
}

int removeMatching(PRESService *service, const MIGRtpsGuid *, int32_t, REDAWorker *)
{
    RecordingService *me = RecordingService::of(service);
    me->record("removeMatchingRemoteEndpoints");
    return me->removeResult;
}

void cleanup(PRESService *service, REDAWorker *) { RecordingService::of(service)->record("cleanup"); }

int finalizeReader(PRESService *service, int *, const REDAWeakReference *, REDAWorker *)
{
    RecordingService *me = RecordingService::of(service);
    me->record("finalizeFilteredRemoteReader");
    return me->finalizeReaderResult;
}

int finalizeWriter(PRESService *service, const REDAWeakReference *, REDAWorker *)
{
    RecordingService *me = RecordingService::of(service);
    me->record("finalizeFilteredTypeWriter");
    return me->finalizeWriterResult;
}

PRESGroup *createGroup(PRESService *service, int *failReason, int32_t *autoEnable, int32_t kind,
                       const void *, const void *, uint32_t, REDAExclusiveArea *, REDAWorker *)
{
    RecordingService *me = RecordingService::of(service);
    me->record("createGroup");
    me->lastGroupKind = kind;
    if (me->failCreateGroup) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
        return nullptr;
    }
    PRESGroup *group = nullptr;
    if (JIXOsapiHeap_allocateStructure(&group, PRESGroup) == nullptr) return nullptr;
    group->service = service;
    ++me->groupsAlive;
    if (autoEnable != nullptr) *autoEnable = me->groupAutoEnable;
    return group;
}

int destroyGroup(PRESService *service, int *failReason, PRESGroup *group, REDAWorker *)
{
    RecordingService *me = RecordingService::of(service);
    me->record("destroyGroup");
    if (!me->destroyGroupResult) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_PRECONDITION_NOT_MET;
        return 0;
    }
    --me->groupsAlive;
    JIXOsapiHeap_freeStructure(group);
    return 1;
}

}  // namespace

RecordingService::RecordingService(std::string n) : name(std::move(n))
{
    base.createGroup = reinterpret_cast<PRESServiceUntypedSlot>(createGroup);
    base.destroyGroup = reinterpret_cast<PRESServiceUntypedSlot>(destroyGroup);
    base.hasGroup = hasGroup;
    base.removeMatchingRemoteEndpoints = removeMatching;
    base.cleanup = cleanup;
    base.finalizeFilteredRemoteReader = finalizeReader;
    base.finalizeFilteredTypeWriter = finalizeWriter;
}

void RecordingService::record(const std::string &slot)
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(slot);
    if (shared != nullptr) shared->push_back(name + "." + slot);
}
