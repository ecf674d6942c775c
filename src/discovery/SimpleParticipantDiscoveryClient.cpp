/* SimpleParticipantDiscoveryClient: the client endpoints of a discovery
 * server (SimpleParticipantDiscovery.h): their creation and enabling, the
 * server's two endpoints they pair with, and the participant state sample
 * that tells a server a relayed participant was accepted.
 *
 * Design notes.
 * 1. A discovery server relays the announcements of other participants
 *    on "DISCParticipantProxy" (its writer 0x000300c2 to our proxy reader
 *    0x000300c7) and learns what we made of them on
 *    "DISCParticipantState" (our state writer 0x000400c2 to its reader
 *    0x000400c7). Both pairs are reliable and volatile: a server relays
 *    again whoever is still there, so nothing is kept for late joiners.
 * 2. The server's endpoints are asserted from its announcement with the
 *    publication and subscription defaults, so every announced setting
 *    not named here (lifespan, deadline, ownership...) is what an
 *    announcement without it means. */
#include "discovery/SimpleParticipantDiscovery.h"

#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"
#include "discovery/DiscLog.h"
#include "discovery/DiscParticipantStatePlugin.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "platform/Log.h"

#include <climits>
#include <cstring>
#include <initializer_list>

namespace {

constexpr const char *NEW_CONTEXT = "DISCSimpleParticipantDiscoveryPlugin_new";
constexpr const char *PROXY_TOPIC_NAME = "DISCParticipantProxy";
constexpr const char *PARTICIPANT_TYPE_NAME = "DISCParticipantParameter";
constexpr int32_t DURABILITY_VOLATILE = 0;
constexpr int32_t HISTORY_KEEP_LAST = 0;
/* The largest send queue a server's proxy writer is given. */
constexpr uint32_t MAX_SEND_QUEUE_SIZE = 256;

#define CLIENT_ERROR(CONTEXT, ...) DISCLog_simple(JIX_LOG_BIT_EXCEPTION, (CONTEXT), __VA_ARGS__)

typedef int (*EnableLocalEndpointSlot)(PRESService *, int *, PRESLocalEndpoint *, REDAWorker *);

/* 2 x n, -1 (unlimited) for an unlimited or too large n. */
int32_t twice(int32_t n)
{
    return n < 0 || n > INT32_MAX / 2 ? -1 : 2 * n;
}

/* What both client endpoints are whatever their property says: stateful,
 * reliable, volatile, depth 1, in the plug-in's service, with its
 * padding kind and its metatraffic transport settings (design note 1).
 * Endpoint: a presentation writer or reader property. */
template <typename Endpoint>
void adjust(Endpoint *e, const DISCSimpleParticipantDiscoveryPluginProperty &q)
{
    e->serviceId = static_cast<uint32_t>(q.presentationServiceId);
    e->flags = (e->flags | PRES_PS_ENDPOINT_FLAG_STATEFUL) & ~PRES_PS_ENDPOINT_FLAG_STATELESS;
    e->reliability.kind = PRES_RELIABILITY_RELIABLE;
    e->durability.kind = DURABILITY_VOLATILE;
    e->history.kind = HISTORY_KEEP_LAST;
    e->history.depth = 1;
    e->typeSupport.cdrPaddingKind = q.cdrPaddingKind;
    e->transportPriority = q.metatrafficTransportPriority;
    std::memcpy(e->transportAliases, q.enabledTransports, sizeof e->transportAliases);
}

/* A remote endpoint record holding the defaults of an announcement body
 * (design note 2): the body's members lead the record. */
template <typename Body, typename Data, typename Record>
void fromDefaults(Record *record, void (*setDefaults)(void *))
{
    static_assert(sizeof(Body) <= sizeof(Record), "the body leads the record");
    Body body;
    std::memset(&body, 0, sizeof body);
    Data data = {{0, 0, 0, 0}, {0, 0, 0, 0}, &body};
    setDefaults(&data);
    std::memset(record, 0, sizeof *record);
    std::memcpy(record, &body, sizeof body);
}

/* What a server's two endpoints share: topic and type, reliable and
 * volatile, reached at the server's metatraffic unicast locators, its
 * protocol and vendor. Record: a remote writer or reader property. */
template <typename Record>
void setServerEndpoint(Record *r, const char *topic, const char *type,
                       const DISCBuiltinTopicParticipantParameter &body)
{
    r->topic = topic;
    r->typeName = type;
    r->unicastLocator.derived = 0;
    r->unicastLocator.locators = body.metatrafficUnicastLocator;
    r->reliabilityQosPolicy.kind = PRES_RELIABILITY_RELIABLE;
    r->durabilityQosPolicy.kind = DURABILITY_VOLATILE;
    r->protocolVersion = body.protocolVersion;
    r->vendorId = body.vendorId;
}

PRESTopic *createTopic(DISCSimpleParticipantDiscoveryPlugin *p, const char *topic,
                       const char *type, REDAWorker *worker)
{
    const PRESTopicProperty property = PRESTopicProperty_default();
    int reason = PRES_RETCODE_ERROR;
    PRESTopic *t = PRESParticipant_createTopic(p->participant, &reason, nullptr, topic, type,
                                               PRES_TOPIC_KIND_INTERNAL, &property, nullptr,
                                               DISC_SPDP_LISTENER_MASK, worker);
    if (t == nullptr) CLIENT_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "topic");
    return t;
}

}  // namespace

void DISCSimpleParticipantDiscoveryPluginProperty_sizeClientEndpoints(
    DISCSimpleParticipantDiscoveryPluginProperty *property)
{
    const int32_t initial =
        property->remoteParticipantInitialCount > 0 ? property->remoteParticipantInitialCount : 1;
    const int32_t most = property->remoteParticipantMaxCount;
    PRESPsServiceReaderProperty &r = property->participantProxyReader;
    r.resourceLimits.initialSamples = 1;
    r.resourceLimits.maxSamples = twice(most);
    r.resourceLimits.initialInstances = initial;
    r.resourceLimits.maxInstances = most;
    r.resourceLimits.maxSamplesPerInstance = 1;
    PRESPsReaderResourceLimitsQos &l = r.readerResourceLimits;
    l.maxSamplesPerRemoteWriter = twice(most);
    l.initialRemoteWriters = initial;
    l.maxRemoteWriters = most;
    l.initialInfos = 1;
    l.maxInfos = twice(most);
    l.initialRemoteWritersPerInstance = initial;
    l.maxRemoteWritersPerInstance = most;
    l.initialOutstandingReads = 1;
    PRESPsServiceWriterProperty &w = property->participantStateWriter;
    w.resourceLimits.initialSamples = initial;
    w.resourceLimits.maxSamples = most;
    w.resourceLimits.initialInstances = initial;
    w.resourceLimits.maxInstances = most;
    w.resourceLimits.maxSamplesPerInstance = 1;
}

int DISCSimpleParticipantDiscoveryPlugin_createZvdClientEndpoints(
    DISCSimpleParticipantDiscoveryPlugin *p, REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    PRESTypePlugin **type = DISCParticipantStateTypePlugin_assert();
    if (type == nullptr || *type == nullptr) {
        CLIENT_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "type");
        return 0;
    }
    if (!PRESParticipant_registerType(p->participant, &reason, *type,
                                      DISC_PARTICIPANT_STATE_TYPE_NAME, nullptr, worker)) {
        CLIENT_ERROR(NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "register type");
        return 0;
    }
    p->participantStateTopic = createTopic(p, DISC_PARTICIPANT_STATE_TOPIC_NAME,
                                           DISC_PARTICIPANT_STATE_TYPE_NAME, worker);
    if (p->participantStateTopic == nullptr) return 0;
    p->participantProxyTopic = createTopic(p, PROXY_TOPIC_NAME, PARTICIPANT_TYPE_NAME, worker);
    if (p->participantProxyTopic == nullptr) return 0;

    const DISCSimpleParticipantDiscoveryPluginProperty &q = p->property;
    PRESPsServiceWriterProperty &w = p->stateWriterProperty;
    w = q.participantStateWriter;
    adjust(&w, q);
    p->stateWriter = reinterpret_cast<PRESPsWriter *>(PRESParticipant_createLocalEndpoint(
        p->participant, &reason, nullptr, p->writerGroup, p->participantStateTopic,
        DISC_SPDP_STATE_WRITER_OID, &w, nullptr, 0, worker));
    if (p->stateWriter == nullptr) {
        CLIENT_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "local endpoint");
        return 0;
    }

    PRESPsServiceReaderProperty &r = p->proxyReaderProperty;
    r = q.participantProxyReader;
    adjust(&r, q);
    r.propertyList = p->participantProperties;
    /* as the detector: data available is the reader's own listener's, not
     * its group's (which has none) */
    r.groupNotNotified = 1;
    p->proxyReaderListener.base.onDataAvailable =
        DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable;
    p->proxyReaderListener.plugin = p;
    p->proxyReader = reinterpret_cast<PRESPsReader *>(PRESParticipant_createLocalEndpoint(
        p->participant, &reason, nullptr, p->readerGroup, p->participantProxyTopic,
        DISC_SPDP_PROXY_READER_OID, &r, &p->proxyReaderListener, PRES_STATUS_DATA_AVAILABLE,
        worker));
    if (p->proxyReader == nullptr) {
        CLIENT_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "local endpoint");
        return 0;
    }
    p->hasZvdClientEndpoints = 1;
    return 1;
}

int DISCSimpleParticipantDiscoveryPlugin_enableZvdClientTopics(
    DISCSimpleParticipantDiscoveryPlugin *p, REDAWorker *worker)
{
    for (PRESTopic *t : {p->participantStateTopic, p->participantProxyTopic}) {
        int reason = PRES_RETCODE_ERROR;
        if (!PRESTopic_enable(t, &reason, worker)) return 0;
    }
    return 1;
}

int DISCSimpleParticipantDiscoveryPlugin_enableZvdClientEndpoints(
    DISCSimpleParticipantDiscoveryPlugin *p, PRESService *service, REDAWorker *worker)
{
    auto enable = reinterpret_cast<EnableLocalEndpointSlot>(service->enableLocalEndpoint);
    for (PRESLocalEndpoint *e : {reinterpret_cast<PRESLocalEndpoint *>(p->proxyReader),
                                 reinterpret_cast<PRESLocalEndpoint *>(p->stateWriter)}) {
        int reason = PRES_RETCODE_ERROR;
        if (!enable(service, &reason, e, worker)) return 0;
    }
    return 1;
}

int DISCSimpleParticipantDiscoveryPlugin_assertZvdServerEndpoints(
    DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid *key,
    const DISCBuiltinTopicParticipantParameter *body, REDAWorker *worker)
{
    static const char *const context =
        "DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable";
    PRESPsServiceRemoteWriterProperty writer;
    fromDefaults<DISCBuiltinTopicPublicationParameter, DISCBuiltinTopicPublicationData>(
        &writer, DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues);
    setServerEndpoint(&writer, PROXY_TOPIC_NAME, PARTICIPANT_TYPE_NAME, *body);
    writer.channelCount = 1;
    const uint32_t perWriter = static_cast<uint32_t>(
        p->proxyReaderProperty.readerResourceLimits.maxSamplesPerRemoteWriter);
    writer.sendQueueSize = static_cast<int32_t>(perWriter < MAX_SEND_QUEUE_SIZE ? perWriter
                                                                               : MAX_SEND_QUEUE_SIZE);

    PRESPsServiceRemoteReaderProperty reader;
    fromDefaults<DISCBuiltinTopicSubscriptionParameter, DISCBuiltinTopicSubscriptionData>(
        &reader, DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues);
    setServerEndpoint(&reader, DISC_PARTICIPANT_STATE_TOPIC_NAME,
                      DISC_PARTICIPANT_STATE_TYPE_NAME, *body);
    reader.multicastLocator = body->metatrafficMulticastLocator;

    const struct {
        uint32_t oid;
        const void *property;
    } endpoints[] = {{DISC_SPDP_PROXY_WRITER_OID, &writer}, {DISC_SPDP_STATE_READER_OID, &reader}};
    for (const auto &e : endpoints) {
        const MIGRtpsGuid guid = {key->hostId, key->appId, key->instanceId, e.oid};
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_assertRemoteEndpoint(p->participant, &reason,
                                                  p->property.presentationServiceId, &guid,
                                                  e.property, worker)) {
            CLIENT_ERROR(context, &JIX_LOG_ASSERT_FAILURE_s, "remote endpoint");
            return 0;
        }
    }
    return 1;
}

int DISCSimpleParticipantDiscoveryPlugin_signalPAServerAccepted(
    DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid *guid, REDAWorker *worker)
{
    DISCParticipantStateParameter sample;
    DISCParticipantStateTypePluginSupport_initializeData(&sample);
    sample.state = DISC_PARTICIPANT_STATE_ACCEPTED;
    sample.sourceParticipantGuid = p->ownGuid;
    sample.subjectParticipantGuid = *guid;
    PRESWriteParams params;
    PRESWriteParams_initialize(&params); /* the nil instance handle */
    int32_t reason = PRES_RETCODE_ERROR;
    if (p->stateWriter == nullptr ||
        !PRESPsWriter_writeInternal(p->stateWriter, &reason, -1, nullptr, nullptr, &sample,
                                    &params, worker)) {
        CLIENT_ERROR("DISCSimpleParticipantDiscoveryPlugin_signalPAServerAccepted",
                     &JIX_LOG_ANY_FAILURE_s, "write");
        return 0;
    }
    return 1;
}
