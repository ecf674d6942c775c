/* The announcement of a local user endpoint made from the service's
 * discovery property (see PluginManagerLocalEndpoint.h).
 *
 * Design note: the body comes from the record's own support (a heap body
 * with 256-octet name buffers and the record's defaults), so the members
 * the service's property has no counterpart for announce what a peer
 * expects of an endpoint that set nothing. */
#include "discovery/PluginManagerLocalEndpoint.h"

#include "discovery/DiscLog.h"

#include "presentation/PsServiceSelfAssertion.h"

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

/* The members the service's remote form shares with the announcement
 * body (design note 2 of PluginManagerHandlesEndpoint.cpp: the same
 * layout, member by member, up to the body's end) are written by the
 * service's conversion, so an announcement and the endpoint's entry in
 * its own service's remote tables are made alike. The body's name
 * buffers stay the body's: the names are copied into them. */
template <class Remote, class Body, class Property>
void copyAnnounced(Body *b, const Property *p, void (*convert)(Remote *, const Property *))
{
    static_assert(sizeof(Body) <= sizeof(Remote), "the body is the remote form's head");
    Remote r;
    std::memcpy(&r, b, sizeof *b);
    convert(&r, p);
    char *const topic = b->topic;
    char *const typeName = b->typeName;
    std::memcpy(b, &r, sizeof *b);
    b->topic = topic;
    b->typeName = typeName;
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
    copyAnnounced<PRESPsServiceRemoteWriterProperty>(b, property,
                                                      PRESPsService_copyWriterPropertyToRemote);
    /* the endpoint's properties: the list's writer sends those to propagate */
    b->propertyQosPolicy = property->propertyList;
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
    copyAnnounced<PRESPsServiceRemoteReaderProperty>(b, property,
                                                      PRESPsService_copyReaderPropertyToRemote);
    b->propertyQosPolicy = property->propertyList;
    return 1;
}

void DISCPluginManager_finalizeLocalSubscription(DISCBuiltinTopicSubscriptionData *data)
{
    DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(data, 1);
    data->parameter = nullptr;
}
