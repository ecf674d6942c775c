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

int notifyOfContentFilterPolicyChange(PRESService *service, PRESPsReader *reader, int32_t,
                                      const PRESContentFilteredTopicPolicy *policy,
                                      const PRESContentFilterProperty *property, REDAWorker *)
{
    RecordingService *me = RecordingService::of(service);
    me->record("notifyOfContentFilterPolicyChange");
    std::lock_guard<std::mutex> lock(me->mutex);
    me->filterNotices.push_back(
        {reader, *policy,
         property->buffer != nullptr ? std::string(property->buffer, property->totalLength)
                                     : std::string(),
         property->parameterCount});
    return reader->refuseFilter ? 0 : 1;
}

}  // namespace

PRESService *PRESPsReader_getService(const PRESPsReader *reader) { return reader->service; }

RecordingService::RecordingService(std::string n) : name(std::move(n))
{
    base.createGroup = reinterpret_cast<PRESServiceUntypedSlot>(createGroup);
    base.destroyGroup = reinterpret_cast<PRESServiceUntypedSlot>(destroyGroup);
    base.hasGroup = hasGroup;
    base.removeMatchingRemoteEndpoints = removeMatching;
    base.cleanup = cleanup;
    base.finalizeFilteredRemoteReader = finalizeReader;
    base.finalizeFilteredTypeWriter = finalizeWriter;
    base.notifyOfContentFilterPolicyChange =
        reinterpret_cast<PRESServiceUntypedSlot>(notifyOfContentFilterPolicyChange);
}

void RecordingService::record(const std::string &slot)
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(slot);
    if (shared != nullptr) shared->push_back(name + "." + slot);
}
