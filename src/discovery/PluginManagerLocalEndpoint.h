/* PluginManagerLocalEndpoint: the announcement of a local user endpoint,
 * made by the plug-in manager from the discovery property the service
 * hands its local endpoint configuration listener (a
 * PRESPsServiceWriterProperty for writers, a PRESPsServiceReaderProperty
 * for readers), so the endpoint discovery plug-ins always receive the
 * publication or subscription record they write.
 * Layer: discovery. Threads: the caller's; no state.
 * Ownership: a made record's body and name buffers are the caller's room
 * (no heap), so making one needs no memory the enable could lack. */
#ifndef DISCOVERY_PLUGINMANAGERLOCALENDPOINT_H
#define DISCOVERY_PLUGINMANAGERLOCALENDPOINT_H

#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"

#include "presentation/PsServiceProperty.h"

/* The room of one announcement: its body and the body's name buffers. */
struct DISCPluginManagerLocalPublicationRoom {
    DISCBuiltinTopicPublicationParameter body;
    char topic[DISC_BUILTIN_ENDPOINT_NAME_BUFFER_SIZE];
    char typeName[DISC_BUILTIN_ENDPOINT_NAME_BUFFER_SIZE];
};
struct DISCPluginManagerLocalSubscriptionRoom {
    DISCBuiltinTopicSubscriptionParameter body;
    char topic[DISC_BUILTIN_ENDPOINT_NAME_BUFFER_SIZE];
    char typeName[DISC_BUILTIN_ENDPOINT_NAME_BUFFER_SIZE];
};

/* Fills out (any content) with a body, in room, holding the writer's GUID (out's
 * key), its participant's GUID, the topic and type names (when the
 * property has them), the group object id (the property's key word) and
 * the scalar QoS the record announces, the endpoint's own unicast
 * locators (not derived ones; a reader's multicast locators too), a
 * writer's topic-query dispatch flag and multi-channel setting (its
 * locator filters, when it has channels), and the user data, topic data,
 * group data, partition and entity name, pointing at the property's
 * buffers (which must outlive the record). Members the property does not
 * carry keep the record's defaults.
 * Returns: 1, or 0 (logged) when a name does not fit; out then has no
 * body.
 * Ownership: out borrows room (and the property's buffers), which must
 * outlive it; nothing is to be freed. */
int DISCPluginManager_makeLocalPublication(DISCBuiltinTopicPublicationData *out,
                                           DISCPluginManagerLocalPublicationRoom *room,
                                           const MIGRtpsGuid *participantGuid,
                                           const MIGRtpsGuid *endpointGuid,
                                           const PRESPsServiceWriterProperty *property);

/* The same for a reader. */
int DISCPluginManager_makeLocalSubscription(DISCBuiltinTopicSubscriptionData *out,
                                            DISCPluginManagerLocalSubscriptionRoom *room,
                                            const MIGRtpsGuid *participantGuid,
                                            const MIGRtpsGuid *endpointGuid,
                                            const PRESPsServiceReaderProperty *property);

#endif
