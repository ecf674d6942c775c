/* The remote form of a local endpoint's announcement and the
 * self-assertion of a participant's own endpoints (see
 * PsServiceSelfAssertion.h).
 *
 * Design notes.
 * 1. The members the remote form has and the local property has not
 *    start as a peer takes them from an announcement that carries none
 *    of them (send and receive queue size 1, a reader expecting virtual
 *    heartbeats, derived unicast locators), so an own endpoint is matched
 *    on the same terms as the peers' endpoints are.
 * 2. The assertion links a new endpoint by an event, as discovery's
 *    assertions do: enabling and changing hold the service's exclusive
 *    area, which the link on the event thread then waits for. */
#include "presentation/PsServiceSelfAssertion.h"

#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceIterator.h"

#include "platform/Log.h"

#include <cstdint>
#include <cstring>

namespace {

/* The security attribute word of an endpoint that announces none. */
constexpr uint32_t UNANNOUNCED_SECURITY_ATTRIBUTES = 0x80000000u;

template <class Remote, class Local>
void copyCommon(Remote *out, const Local *p)
{
    out->topic = p->topicName;
    out->typeName = p->typeName;
    out->groupOid = p->keyWord;
    out->reliabilityQosPolicy.kind = p->reliability.kind;
    out->reliabilityQosPolicy.maxBlockingTime = p->reliability.maxBlockingTime;
    out->reliabilityQosPolicy.acknowledgmentKind = p->reliability.acknowledgmentKind;
    out->durabilityQosPolicy.kind = p->durability.kind;
    out->durabilityQosPolicy.directCommunication = p->durability.directCommunication;
    out->livelinessQosPolicy.kind = p->liveliness.kind;
    out->livelinessQosPolicy.leaseDuration = p->liveliness.leaseDuration;
    out->livelinessQosPolicy.assertionsPerLeaseDuration = p->liveliness.assertionsPerLeaseDuration;
    out->deadlineQosPolicy = p->deadline;
    out->latencyBudgetQosPolicy = p->latencyBudget;
    out->ownershipQosPolicy.kind = p->ownershipKind;
    out->destinationOrderQosPolicy.kind = p->destinationOrder.kind;
    out->destinationOrderScope = p->destinationOrder.scope;
    out->sourceTimestampTolerance = p->destinationOrder.sourceTimestampTolerance;
    out->virtualGuid = p->virtualGuid;
    /* the endpoint's own, as its record keeps them (its participant's) */
    out->protocolVersion = p->protocolVersion;
    out->vendorId = p->vendorId;
    out->productVersion = p->productVersion;
    out->disableAcks = p->disablePositiveAcks;
    out->userDataQosPolicy = p->userData;
    out->topicDataQosPolicy = p->topicData;
    out->groupDataQosPolicy = p->groupData;
    out->partitionQosPolicy = p->partition;
    /* the TypeObject of the endpoint's type, by which a peer (and the own
     * participant) judges the types rather than by their names */
    out->typeObject = p->typeObject;
    out->typeId = p->typeId;
    out->serviceQosPolicy = p->serviceKind;
    /* the endpoint's own unicast locators, when it has any (derived ones
     * are the participant's, which a peer falls back on anyway) */
    const PRESLocatorDerivableQosPolicy &own = p->unicastLocators;
    if (own.derived == 0 && own.locators.count > 0) {
        out->unicastLocator.derived = 0;
        out->unicastLocator.locators = own.locators;
    }
}

/* Design note 1: the members an announcement may leave out, as a peer
 * then takes them. */
template <class Remote>
void setUnannouncedCommon(Remote *out)
{
    std::memset(out, 0, sizeof *out);
    out->unicastLocator.derived = 1;
    out->securityAttributes = UNANNOUNCED_SECURITY_ATTRIBUTES;
}

void setUnannounced(PRESPsServiceRemoteWriterProperty *out)
{
    setUnannouncedCommon(out);
    out->expectsAck = 1;
    out->sendQueueSize = 1;
}

void setUnannounced(PRESPsServiceRemoteReaderProperty *out)
{
    setUnannouncedCommon(out);
    out->recvQueueSize = 1;
    out->expectsVirtualHB = 1;
}

}  // namespace

void PRESPsService_copyWriterPropertyToRemote(PRESPsServiceRemoteWriterProperty *out,
                                              const PRESPsServiceWriterProperty *p)
{
    copyCommon(out, p);
    /* the durability service a persistence service serves the writer's
     * data with: its cleanup delay, history and the limits a peer reads */
    PRESDurabilityServiceQosPolicy &service = out->durabilityServiceQosPolicy;
    service.serviceCleanupDelay = p->durabilityService.cleanupDelay;
    service.history.kind = p->durabilityService.history.kind;
    service.history.refilter = p->durabilityService.history.refilter;
    service.history.depth = p->durabilityService.history.depth;
    const PRESPsResourceLimitsQos &limits = p->durabilityService.resourceLimits;
    service.resourceLimits.initialSamples = limits.initialSamples;
    service.resourceLimits.maxSamples = limits.maxSamples;
    service.resourceLimits.maxSamplesPerRemoteWriter = limits.sampleIncrement;
    service.resourceLimits.initialInstances = limits.initialInstances;
    service.resourceLimits.maxInstances = limits.maxInstances;
    service.resourceLimits.initialSamplesPerInstance = limits.instanceIncrement;
    service.resourceLimits.maxSamplesPerInstance = limits.maxSamplesPerInstance;
    service.resourceLimits.instanceHashBuckets = limits.instanceHashBuckets;
    out->lifespanQosPolicy = p->lifespan;
    out->presentationQosPolicy = p->presentation;
    out->strength = p->ownershipStrength;
    out->publicationName = p->entityName;
    /* the publisher's group virtual GUID (written only under GROUP access
     * scope) */
    out->groupVirtualGuid = p->groupVirtualGuid;
    /* a writer that answers topic queries does so on one session of its
     * own beyond its live-data channels (PRESPsService_writerSessionCount):
     * the session depth tells a reader to count that channel */
    const int32_t answers = p->topicQueryDispatch.enable ? 1 : 0;
    out->topicQueryPublicationProperty.enable = answers;
    out->topicQueryPublicationProperty.sessionDepth = answers;
    /* a multi-channel writer's channels (locators and filter expressions),
     * which a reader links one by one */
    const PRESLocatorFilterQosProperty *channels = p->locatorFilter;
    if (channels != nullptr && channels->length > 0 && channels->channels != nullptr) {
        out->locatorFilterQosProperty = *channels;
    }
}

void PRESPsService_copyReaderPropertyToRemote(PRESPsServiceRemoteReaderProperty *out,
                                              const PRESPsServiceReaderProperty *p)
{
    copyCommon(out, p);
    if (p->multicastLocators.count > 0) out->multicastLocator = p->multicastLocators;
    out->minimumSeparation = p->minimumSeparation;
    out->presentationQosPolicy = p->presentation;
    out->expectsInlineQos = p->expectsInlineQos;
    out->subscriptionName = p->entityName;
    /* the kind the remote writers judge the reader's type under */
    out->typeConsistency = p->typeConsistency.kind;
}

int32_t PRESPsService_remoteWriterChannelCount(const PRESPsServiceRemoteWriterProperty *p)
{
    const int32_t filters = static_cast<int32_t>(p->locatorFilterQosProperty.length);
    /* the depth is the peer's word: summed in 64 bits, held to the int */
    const int64_t n = static_cast<int64_t>(filters > 0 ? filters : 1) +
                      p->topicQueryPublicationProperty.sessionDepth;
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

bool PRESPsService_isSelfAssertedWriter(const PRESPsServiceWriterRW *rw)
{
    return rw->selfAsserted != 0 && (rw->qos.flags & PRES_PS_ENDPOINT_FLAG_STATEFUL) != 0 &&
           (rw->serviceRegistrationMask & 0x1u) != 0;
}

bool PRESPsService_isSelfAssertedReader(const PRESPsServiceReaderRW *rw)
{
    return rw->selfAsserted != 0 && (rw->qos.flags & PRES_PS_ENDPOINT_FLAG_STATEFUL) != 0 &&
           (rw->serviceRegistrationMask & 0x1u) != 0 &&
           !PRESPsService_isBuiltinTopicReaderKind(rw->reader.guid.objectId);
}

namespace {

/* The writer's remote form (its record open) from its discovery property:
 * what the announcement carries, the publisher's presentation, an
 * acknowledgment expected when reliable, the security attribute mask, the
 * channel count and, per session, the last sequence number made
 * available. */
void makeSelfWriterProperty(PRESPsServiceRemoteWriterProperty *out,
                            const PRESPsServiceWriterProperty *discovery,
                            const PRESPsServiceWriterRW *rw)
{
    setUnannounced(out);
    PRESPsService_copyWriterPropertyToRemote(out, discovery);
    out->expectsAck = rw->qos.reliable;
    out->presentationQosPolicy = rw->qos.presentation;
    out->securityAttributes = discovery->securityAttributeMask;
    out->channelCount = PRESPsService_remoteWriterChannelCount(out);
    const PRESPsServiceWriterSessions &sessions = rw->sessions;
    static_assert(sizeof(PRESPsSequenceNumber) == sizeof(REDASequenceNumber),
                  "one sequence number either way");
    if (sessions.count > 0 &&
        sessions.value[PRES_PS_SERVICE_SESSION_LAST_AVAILABLE_SN] != nullptr) {
        out->snArrayCount = sessions.count;
        out->snArray = reinterpret_cast<const PRESPsSequenceNumber *>(
            sessions.value[PRES_PS_SERVICE_SESSION_LAST_AVAILABLE_SN]);
    }
}

/* The reader twin: what the announcement carries (the type consistency
 * kind with it), the security attribute mask, the content filter
 * (shallow, from the record) and the property change epoch. */
void makeSelfReaderProperty(PRESPsServiceRemoteReaderProperty *out,
                            const PRESPsServiceReaderProperty *discovery,
                            const PRESPsServiceReaderRW *rw)
{
    setUnannounced(out);
    PRESPsService_copyReaderPropertyToRemote(out, discovery);
    out->securityAttributes = discovery->securityAttributeMask;
    out->contentFilterProperty = rw->contentFilterProperty;
    out->_propertyChangeEpoch = rw->propertyChangeEpoch;
}

/* Asserts guid with its remote form (linked by an event, design note 2);
 * an ignored endpoint is silent, another failure is logged and changes
 * nothing for the caller. */
void selfAssert(PRESPsService *s, const MIGRtpsGuid *guid, const void *property,
                const char *context, REDAWorker *worker)
{
    int reason = PRES_RETCODE_OK;
    if (!PRESPsService_assertRemoteEndpointEx(s, &reason, guid, property, 1, worker) &&
        reason != PRES_RETCODE_IGNORED) {
        PRESPsService_logError(context, &JIX_LOG_ASSERT_FAILURE_s, "remote endpoint");
    }
}

}  // namespace

PRESPsServiceEndpointNotice::~PRESPsServiceEndpointNotice()
{
    PRESPsService_finalizeGroupDiscovery(&writerProperty.partition);
    PRESPsService_finalizeGroupDiscovery(&readerProperty.partition);
}

void PRESPsService_completeWriterNotice(PRESPsServiceEndpointNotice *n,
                                        const PRESPsServiceWriterRW *rw)
{
    n->writer = true;
    n->selfAsserted = n->described && PRESPsService_isSelfAssertedWriter(rw);
    if (n->selfAsserted) {
        makeSelfWriterProperty(&n->remoteWriter, &n->writerProperty, rw);
    }
}

void PRESPsService_completeReaderNotice(PRESPsServiceEndpointNotice *n,
                                        const PRESPsServiceReaderRW *rw)
{
    n->writer = false;
    n->selfAsserted = n->described && PRESPsService_isSelfAssertedReader(rw);
    if (n->selfAsserted) {
        makeSelfReaderProperty(&n->remoteReader, &n->readerProperty, rw);
    }
}

void PRESPsService_tellEndpoint(PRESPsService *s, const PRESPsServiceEndpointNotice &n,
                                bool changed, const char *context, REDAWorker *worker)
{
    PRESLocalEndpointConfigListener *listener = s->localEndpointConfigListener;
    auto slot = listener == nullptr ? nullptr
                : changed          ? listener->onAfterLocalEndpointPropertyChanged
                                   : listener->onAfterLocalEndpointEnabled;
    if (slot != nullptr) {
        if (n.described) {
            const PRESLocalEndpointConfigProperty announced = {
                n.writer ? static_cast<const void *>(&n.writerProperty) : &n.readerProperty,
                n.securityAttributes};
            slot(listener, &n.guid, &announced, worker);
        } else {
            PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "discovery property");
        }
    }
    if (n.selfAsserted) {
        selfAssert(s, &n.guid,
                   n.writer ? static_cast<const void *>(&n.remoteWriter) : &n.remoteReader,
                   context, worker);
    }
}

bool PRESPsService_removeSelfAssertedEndpoint(PRESPsService *s, const MIGRtpsGuid *guid,
                                              const char *context, REDAWorker *worker)
{
    int reason = PRES_RETCODE_OK;
    if (PRESPsService_removeRemoteEndpoint(reinterpret_cast<PRESService *>(s), &reason, guid,
                                           worker) ||
        reason == PRES_RETCODE_NOT_FOUND) {
        return true;
    }
    PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "remove loopback remote endpoint");
    return false;
}
