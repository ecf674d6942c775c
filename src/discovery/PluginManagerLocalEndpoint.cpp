/* The announcement of a local user endpoint made from the service's
 * discovery property (see PluginManagerLocalEndpoint.h).
 *
 * Design note: the body lies in the caller's room with its 256-octet name
 * buffers and takes the record's defaults first, so the members the
 * service's property has no counterpart for announce what a peer expects
 * of an endpoint that set nothing. The room is no heap body: an enable has
 * made the endpoint by then and cannot be told that its announcement was
 * lost, so making it must not fail for want of memory. */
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

/* out's body in room, zeroed, with the record's defaults. */
template <class Head, class Room>
void placeBody(Head *out, Room *room, void (*setDefaults)(void *))
{
    std::memset(out, 0, sizeof *out);
    std::memset(&room->body, 0, sizeof room->body);
    room->topic[0] = '\0';
    room->typeName[0] = '\0';
    room->body.topic = room->topic;
    room->body.typeName = room->typeName;
    out->parameter = &room->body;
    setDefaults(out);
}

} // namespace

int DISCPluginManager_makeLocalPublication(DISCBuiltinTopicPublicationData *out,
                                           DISCPluginManagerLocalPublicationRoom *room,
                                           const MIGRtpsGuid *participantGuid,
                                           const MIGRtpsGuid *endpointGuid,
                                           const PRESPsServiceWriterProperty *property)
{
    placeBody(out, room, DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues);
    out->participantGuid = *participantGuid;
    out->guid = *endpointGuid;
    DISCBuiltinTopicPublicationParameter *b = out->parameter;
    if (!copyName(b->topic, property->topicName) || !copyName(b->typeName, property->typeName)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kPublicationContext, &JIX_LOG_ANY_FAILURE_s,
                        "topic or type name");
        out->parameter = nullptr;
        return 0;
    }
    copyAnnounced<PRESPsServiceRemoteWriterProperty>(b, property,
                                                      PRESPsService_copyWriterPropertyToRemote);
    /* the endpoint's properties: the list's writer sends those to propagate */
    b->propertyQosPolicy = property->propertyList;
    return 1;
}

int DISCPluginManager_makeLocalSubscription(DISCBuiltinTopicSubscriptionData *out,
                                            DISCPluginManagerLocalSubscriptionRoom *room,
                                            const MIGRtpsGuid *participantGuid,
                                            const MIGRtpsGuid *endpointGuid,
                                            const PRESPsServiceReaderProperty *property)
{
    placeBody(out, room, DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues);
    out->participantGuid = *participantGuid;
    out->guid = *endpointGuid;
    DISCBuiltinTopicSubscriptionParameter *b = out->parameter;
    if (!copyName(b->topic, property->topicName) || !copyName(b->typeName, property->typeName)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kSubscriptionContext, &JIX_LOG_ANY_FAILURE_s,
                        "topic or type name");
        out->parameter = nullptr;
        return 0;
    }
    copyAnnounced<PRESPsServiceRemoteReaderProperty>(b, property,
                                                      PRESPsService_copyReaderPropertyToRemote);
    b->propertyQosPolicy = property->propertyList;
    return 1;
}
