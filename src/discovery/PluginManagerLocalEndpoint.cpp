/* The announcement of a local user endpoint made from the service's
 * discovery property (see PluginManagerLocalEndpoint.h).
 *
 * Design note: the body comes from the record's own support (a heap body
 * with 256-octet name buffers and the record's defaults), so the members
 * the service's property has no counterpart for announce what a peer
 * expects of an endpoint that set nothing. */
#include "discovery/PluginManagerLocalEndpoint.h"

#include "discovery/DiscLog.h"

#include <cstring>

namespace {

const char kPublicationContext[] = "DISCPluginManager_makeLocalPublication";
const char kSubscriptionContext[] = "DISCPluginManager_makeLocalSubscription";

/* Copies name into the body's buffer; NULL leaves the default. Returns
 * false when it does not fit. */
bool copyName(char *buffer, const char *name)
{
    if (name == nullptr) return true;
    const size_t length = std::strlen(name);
    if (length >= DISC_BUILTIN_ENDPOINT_NAME_BUFFER_SIZE) return false;
    std::memcpy(buffer, name, length + 1);
    return true;
}

template <class Body, class Property>
void copyCommon(Body *b, const Property *p)
{
    b->groupOid = p->keyWord;
    b->reliabilityQosPolicy.kind = p->reliability.kind;
    b->reliabilityQosPolicy.maxBlockingTime = p->reliability.maxBlockingTime;
    b->reliabilityQosPolicy.acknowledgmentKind = p->reliability.acknowledgmentKind;
    b->durabilityQosPolicy.kind = p->durability.kind;
    b->durabilityQosPolicy.directCommunication = p->durability.directCommunication;
    b->livelinessQosPolicy.kind = p->liveliness.kind;
    b->livelinessQosPolicy.leaseDuration = p->liveliness.leaseDuration;
    b->livelinessQosPolicy.assertionsPerLeaseDuration = p->liveliness.assertionsPerLeaseDuration;
    b->deadlineQosPolicy.period = p->deadline;
    b->ownershipQosPolicy.kind = p->ownershipKind;
    b->destinationOrderQosPolicy.kind = p->destinationOrder.kind;
    b->destinationOrderScope = p->destinationOrder.scope;
    b->sourceTimestampTolerance = p->destinationOrder.sourceTimestampTolerance;
    b->virtualGuid = p->virtualGuid;
    /* the endpoint's own, as its record keeps them (its participant's) */
    b->protocolVersion = p->protocolVersion;
    b->vendorId = p->vendorId;
    b->productVersion = p->productVersion;
    b->disableAcks = p->disablePositiveAcks;
    /* shallow: the property's buffers outlive the announcement's write */
    b->userDataQosPolicy = p->userData;
    b->topicDataQosPolicy = p->topicData;
    b->groupDataQosPolicy = p->groupData;
    b->partitionQosPolicy = p->partition;
}

/* The endpoint's own unicast locators, when it has any (derived ones are
 * the participant's, which peers fall back on anyway). */
template <class Body, class Property>
void copyUnicastLocators(Body *b, const Property *p)
{
    const PRESLocatorDerivableQosPolicy &own = p->unicastLocators;
    if (own.derived != 0 || own.locators.count <= 0) return;
    b->unicastLocator.isDefault = 0;
    b->unicastLocator.policy = own.locators;
}

/* A writer that answers topic queries does so on one session of its own
 * beyond its live-data channels (PRESPsService_writerSessionCount): the
 * announcement's session depth tells a reader to count that channel, which
 * it links as the answers' (the receiving side adds the depth to the
 * announced channel count). A writer without the dispatch has none. */
void announceTopicQueryPublication(DISCBuiltinTopicPublicationParameter *b,
                                   const PRESPsServiceWriterProperty *p)
{
    const int32_t answers = p->topicQueryDispatch.enable ? 1 : 0;
    b->topicQueryPublicationProperty.enable = answers;
    b->topicQueryPublicationProperty.sessionDepth = answers;
}

/* A multi-channel writer announces its channels (their locators and
 * filter expressions): a reader links one channel per filter, and counts
 * the answer session after them. Shallow, like the other buffers: the
 * writer's setting outlives the announcement's write. */
void announceChannels(DISCBuiltinTopicPublicationParameter *b, const PRESPsServiceWriterProperty *p)
{
    const PRESLocatorFilterQosProperty *channels = p->locatorFilter;
    if (channels == nullptr || channels->length == 0 || channels->channels == nullptr) return;
    b->locatorFilterQosProperty = *channels;
}

} // namespace

int DISCPluginManager_makeLocalPublication(DISCBuiltinTopicPublicationData *out,
                                           const MIGRtpsGuid *participantGuid,
                                           const MIGRtpsGuid *endpointGuid,
                                           const PRESPsServiceWriterProperty *property)
{
    std::memset(out, 0, sizeof *out);
    if (!DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(out, 1)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kPublicationContext, &JIX_LOG_ANY_FAILURE_s,
                        "allocate publication");
        return 0;
    }
    out->participantGuid = *participantGuid;
    out->guid = *endpointGuid;
    DISCBuiltinTopicPublicationParameter *b = out->parameter;
    if (!copyName(b->topic, property->topicName) || !copyName(b->typeName, property->typeName)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kPublicationContext, &JIX_LOG_ANY_FAILURE_s,
                        "topic or type name");
        DISCPluginManager_finalizeLocalPublication(out);
        return 0;
    }
    copyCommon(b, property);
    copyUnicastLocators(b, property);
    announceTopicQueryPublication(b, property);
    announceChannels(b, property);
    b->strength = property->ownershipStrength;
    b->serviceQosPolicy.kind = static_cast<int32_t>(property->serviceKind);
    b->publicationName = property->entityName;
    return 1;
}

void DISCPluginManager_finalizeLocalPublication(DISCBuiltinTopicPublicationData *data)
{
    DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(data, 1);
    data->parameter = nullptr;
}

int DISCPluginManager_makeLocalSubscription(DISCBuiltinTopicSubscriptionData *out,
                                            const MIGRtpsGuid *participantGuid,
                                            const MIGRtpsGuid *endpointGuid,
                                            const PRESPsServiceReaderProperty *property)
{
    std::memset(out, 0, sizeof *out);
    if (!DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex(out, 1)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kSubscriptionContext, &JIX_LOG_ANY_FAILURE_s,
                        "allocate subscription");
        return 0;
    }
    out->participantGuid = *participantGuid;
    out->guid = *endpointGuid;
    DISCBuiltinTopicSubscriptionParameter *b = out->parameter;
    if (!copyName(b->topic, property->topicName) || !copyName(b->typeName, property->typeName)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kSubscriptionContext, &JIX_LOG_ANY_FAILURE_s,
                        "topic or type name");
        DISCPluginManager_finalizeLocalSubscription(out);
        return 0;
    }
    copyCommon(b, property);
    copyUnicastLocators(b, property);
    if (property->multicastLocators.count > 0) b->multicastLocator = property->multicastLocators;
    b->minimumSeparation = property->minimumSeparation;
    b->presentationQosPolicy.accessScope = property->presentation.accessScope;
    b->presentationQosPolicy.coherentAccess = property->presentation.coherentAccess;
    b->presentationQosPolicy.orderedAccess = property->presentation.orderedAccess;
    b->expectsInlineQos = property->expectsInlineQos;
    b->serviceQosPolicy.kind = static_cast<int32_t>(property->serviceKind);
    b->subscriptionName = property->entityName;
    return 1;
}

void DISCPluginManager_finalizeLocalSubscription(DISCBuiltinTopicSubscriptionData *data)
{
    DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(data, 1);
    data->parameter = nullptr;
}
