/* The recording service and the remote participant double. */
#include "PresentationStandIns.h"

#include "presentation/ParticipantGroup.h"
#include "presentation/RemoteParticipantSecurity.h"

#include "platform/Heap.h"

#include <cstring>

RemoteParticipantDouble g_remoteParticipants;

void PRESParticipant_finalizeRemoteParticipantSecurity(PRESParticipant *,
                                                       PRESParticipantSecurityHandles *handles)
{
    ++g_remoteParticipants.securityFinalized;
    g_remoteParticipants.lastHandles = *handles;
}

LivelinessChannelDouble g_livelinessChannel;

void LivelinessChannelDouble::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    rateCalls.clear();
    manualAsserted = 0;
}

std::vector<LivelinessChannelDouble::RateCall> LivelinessChannelDouble::rates()
{
    std::lock_guard<std::mutex> lock(mutex);
    return rateCalls;
}

int LivelinessChannelDouble::manualCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return manualAsserted;
}

void PRESInterParticipant_changeAutomaticLivelinessRate(void *channel, const JIXNtpTime *rate,
                                                        int secure, REDAWorker *)
{
    std::lock_guard<std::mutex> lock(g_livelinessChannel.mutex);
    g_livelinessChannel.rateCalls.push_back({channel, *rate, secure});
}

void PRESInterParticipant_changeManualLivelinessAsserted(void *, REDAWorker *)
{
    std::lock_guard<std::mutex> lock(g_livelinessChannel.mutex);
    ++g_livelinessChannel.manualAsserted;
}

TrustForwarderStandIn g_trustForwarder;
DiscoveryForwarderStandIn g_discoveryForwarder;

namespace {

TrustForwarderStandIn &trust() { return g_trustForwarder; }

int copyInto(REDABuffer *out, const REDABuffer *in)
{
    if (out->pointer != nullptr && in->length > 0) {
        std::memcpy(out->pointer, in->pointer, static_cast<size_t>(in->length));
    }
    out->length = in->length;
    return 1;
}

int setTrustedState(PRESParticipant *, void *identity, const PRESParticipantTrustedState *state)
{
    trust().calls.push_back("slot10");
    trust().lastIdentityHandle = identity;
    trust().lastState = *state;
    return trust().trustedStateResult;
}

int transformWhole(PRESParticipant *, REDABuffer *out, const REDABuffer *in, void *a, void *b)
{
    trust().calls.push_back("slot32");
    trust().handles.push_back({a, b});
    return trust().wholeMessageResult ? copyInto(out, in) : 0;
}

int preprocess(PRESParticipant *, int32_t *category, void **first, void **second,
               const REDABuffer *, void *local, void *remote)
{
    trust().calls.push_back("slot33");
    trust().handles.push_back({local, remote});
    *category = trust().category;
    *first = trust().firstEndpointHandle;
    *second = trust().secondEndpointHandle;
    return trust().preprocessResult;
}

int transformWriter(PRESParticipant *, REDABuffer *out, const REDABuffer *in, void *a, void *b)
{
    trust().calls.push_back("slot34");
    trust().handles.push_back({a, b});
    return trust().writerResult ? copyInto(out, in) : 0;
}

int transformReader(PRESParticipant *, REDABuffer *out, const REDABuffer *in, void *a, void *b)
{
    trust().calls.push_back("slot35");
    trust().handles.push_back({a, b});
    return trust().readerResult ? copyInto(out, in) : 0;
}

void putWord(std::vector<uint8_t> &out, uint32_t word, uint8_t endianness)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = endianness ? 8 * i : 24 - 8 * i;
        out.push_back(static_cast<uint8_t>(word >> shift));
    }
}

int transformSampleToCdr(const char *typeName, int32_t, const void *sample, uint32_t *length,
                         uint8_t *buffer, const void *announcementData, uint8_t endianness)
{
    DiscoveryForwarderStandIn &d = g_discoveryForwarder;
    d.lastTypeName = typeName;
    const std::vector<uint8_t> octets = DiscoveryForwarderStandIn::expected(
        *static_cast<const MIGRtpsGuid *>(sample),
        *static_cast<const PRESParticipantProperty *>(announcementData), endianness,
        d.extraOctets);
    if (buffer == nullptr) {
        ++d.sizeQueries;
        if (d.failSize) return 0;
        *length = d.zeroSize ? 0 : static_cast<uint32_t>(octets.size());
        return 1;
    }
    ++d.writes;
    if (d.failWrite || *length < octets.size()) return 0;
    std::memcpy(buffer, octets.data(), octets.size());
    *length = static_cast<uint32_t>(octets.size()) - (d.shortWrite ? 1 : 0);
    return 1;
}

}  // namespace

void TrustForwarderStandIn::reset()
{
    *this = TrustForwarderStandIn();
    std::memset(&table, 0, sizeof table);
    const int first = PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT;
    table.slots[PRES_TRUST_SLOT_SET_LOCAL_PARTICIPANT_TRUSTED_STATE - first] =
        reinterpret_cast<PRESTrustForwardSlot>(setTrustedState);
    table.slots[PRES_TRUST_SLOT_TRANSFORM_INCOMING_RTPS_MESSAGE - first] =
        reinterpret_cast<PRESTrustForwardSlot>(transformWhole);
    table.slots[PRES_TRUST_SLOT_PREPROCESS_INTERCEPTOR_SUBMSG - first] =
        reinterpret_cast<PRESTrustForwardSlot>(preprocess);
    table.slots[PRES_TRUST_SLOT_TRANSFORM_INCOMING_DATAWRITER_SUBMESSAGE - first] =
        reinterpret_cast<PRESTrustForwardSlot>(transformWriter);
    table.slots[PRES_TRUST_SLOT_TRANSFORM_INCOMING_DATAREADER_SUBMESSAGE - first] =
        reinterpret_cast<PRESTrustForwardSlot>(transformReader);
}

void DiscoveryForwarderStandIn::reset()
{
    *this = DiscoveryForwarderStandIn();
    forwarder.transformSampleToCdr = transformSampleToCdr;
}

std::vector<uint8_t> DiscoveryForwarderStandIn::expected(const MIGRtpsGuid &guid,
                                                         const PRESParticipantProperty &property,
                                                         uint8_t endianness, int extra)
{
    std::vector<uint8_t> out = {0x00, static_cast<uint8_t>(endianness ? 0x01 : 0x00), 0, 0};
    putWord(out, guid.hostId, endianness);
    putWord(out, guid.appId, endianness);
    putWord(out, guid.instanceId, endianness);
    putWord(out, guid.objectId, endianness);
    putWord(out, static_cast<uint32_t>(property.protocolVersion) << 16 | property.vendorId,
            endianness);
    for (int i = 0; i < extra; ++i) out.push_back(static_cast<uint8_t>(i));
    return out;
}

RemoteParticipantDouble &RemoteParticipantDouble::operator=(const RemoteParticipantDouble &o)
{
    if (this == &o) return *this;
    securityFinalized = o.securityFinalized;
    lastHandles = o.lastHandles;
    std::lock_guard<std::mutex> lock(callsMutex);
    securityCalls = o.securityCalls;
    writtenMessages = o.writtenMessages;
    writeLevels = o.writeLevels;
    writeResult = o.writeResult;
    authorizeResult = o.authorizeResult;
    getSampleResult = o.getSampleResult;
    metadataResult = o.metadataResult;
    nextSample = o.nextSample;
    liveSamples = o.liveSamples;
    badReturns = o.badReturns;
    metadataStamps = o.metadataStamps;
    lastRelated = o.lastRelated;
    copiedFrom = o.copiedFrom;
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

int finalizeReader(PRESService *service, int *failReason, const REDAWeakReference *, REDAWorker *)
{
    RecordingService *me = RecordingService::of(service);
    me->record("finalizeFilteredRemoteReader");
    /* As the publication service does: the reason is OK before the walk,
     * whatever it answers. */
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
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

/* Slot 6: every remote endpoint is taken, nothing recorded (the
 * participant asserts the builtin channels' remote endpoints of each
 * accepted peer). */
int acceptRemoteEndpoint(PRESService *, int *failReason, const void *, const void *, REDAWorker *)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return 1;
}

int dispatchSample(PRESService *service, int *failReason, const char *topic, int32_t, uint64_t,
                   const void *, const void *, REDAWorker *)
{
    RecordingService *me = RecordingService::of(service);
    me->record("dispatchBuiltinChannelSample");
    me->lastDispatchTopic = topic != nullptr ? topic : "";
    if (!me->dispatchResult && failReason != nullptr) *failReason = me->refusalReason;
    return me->dispatchResult;
}

int enableAll(PRESService *service, int *failReason, REDAWorker *)
{
    RecordingService *me = RecordingService::of(service);
    me->record("enableAllEntities");
    if (failReason != nullptr) {
        *failReason = me->enableAllResult ? PRES_RETCODE_OK : me->refusalReason;
    }
    return me->enableAllResult;
}

int destroyAll(PRESService *service, int *failReason, REDAWorker *)
{
    RecordingService *me = RecordingService::of(service);
    me->record("destroyAllEntities");
    if (failReason != nullptr) {
        *failReason = me->destroyAllResult ? PRES_RETCODE_OK : me->refusalReason;
    }
    return me->destroyAllResult;
}

int notifyOfContentFilterPolicyChange(PRESService *service, PRESPsReader *reader, int32_t,
                                      const PRESContentFilterPolicy *policy,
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

PRESService *PRESPsReader_getService(const PRESPsReader *reader) { return reader->head.service; }

RecordingService::RecordingService(std::string n) : name(std::move(n))
{
    base.dispatchBuiltinChannelSample = reinterpret_cast<PRESServiceUntypedSlot>(dispatchSample);
    base.assertRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(acceptRemoteEndpoint);
    base.enableAllEntities = reinterpret_cast<PRESServiceUntypedSlot>(enableAll);
    base.destroyAllEntities = reinterpret_cast<PRESServiceUntypedSlot>(destroyAll);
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
