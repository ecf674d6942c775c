/* PsServiceSelfAssertion: what an enabled local endpoint tells others when
 * it is enabled and whenever its announcement changes: the service's local
 * endpoint configuration listener (discovery's plug-in manager, which
 * announces it to peers) gets its discovery property, and the service's
 * own remote tables get its remote form, so that a participant's own
 * writers and readers match one another as they would match a peer's.
 * The remote form of a local endpoint's discovery property is made here,
 * for that entry and for the announcement peers get alike.
 *
 * An endpoint takes part when its record's selfAsserted is set (user
 * writers and readers, from creation) and it is matched through
 * discovery (flags bit 0). Its remote record is made when it is enabled,
 * made again whenever its announcement changes (its QoS, its group's
 * group data or partition, its topic's topic data, a reader's content
 * filter) and removed when it is destroyed.
 *
 * Layer: presentation. Threads: the caller's, with the service's
 * exclusive area held; the remote form is made while the endpoint's
 * record is open, the assertion after it is closed. Ownership: the remote
 * form borrows every buffer it names (the discovery property's and the
 * endpoint record's), so it is used before either goes. */
#ifndef PRESENTATION_PSSERVICESELFASSERTION_H
#define PRESENTATION_PSSERVICESELFASSERTION_H

#include "presentation/PsServiceProperty.h"
#include "presentation/PsServiceRemoteEndpoint.h"

/* ========================================================================
 * The remote form of a local endpoint's announcement */

/* Writes into out the members a writer's announcement carries from its
 * discovery property: the group's object id, reliability, durability,
 * liveliness, deadline, latency budget, lifespan, ownership and strength,
 * destination order, the virtual GUID, the versions, disable_positive_acks,
 * user, topic and group data and the partition (shallow), the endpoint's
 * own unicast locators (none of its own: out's are kept, the participant's
 * being what a peer derives), the topic-query answer session, the channels
 * of a multi-channel writer (shallow), the service kind and the entity
 * name; topic and type point at the property's names. Every other member
 * of out is kept as the caller set it. */
void PRESPsService_copyWriterPropertyToRemote(PRESPsServiceRemoteWriterProperty *out,
                                              const PRESPsServiceWriterProperty *property);
/* The reader twin: the same common members (no strength, channels,
 * lifespan or topic-query session), then the multicast locators when the
 * reader has any, the time-based filter, the subscriber's presentation,
 * expects-inline-QoS and the type consistency kind. */
void PRESPsService_copyReaderPropertyToRemote(PRESPsServiceRemoteReaderProperty *out,
                                              const PRESPsServiceReaderProperty *property);

/* The channels a remote writer's announcement gives a reader to link: its
 * locator filters (one without any), plus the topic-query session depth;
 * a sum past the int's range is held to INT32_MAX. */
int32_t PRESPsService_remoteWriterChannelCount(const PRESPsServiceRemoteWriterProperty *property);

/* ========================================================================
 * Self-assertion */

/* Whether the endpoint of the record is entered in its own service's
 * remote tables: selfAsserted, matched through discovery (flags bit 0)
 * and registered with the matched services (bit 0 of the registration
 * mask, which enabling sets). */
bool PRESPsService_isSelfAssertedWriter(const PRESPsServiceWriterRW *rw);
bool PRESPsService_isSelfAssertedReader(const PRESPsServiceReaderRW *rw);

/* What one enabled endpoint tells others, built while its record is open
 * (its discovery property, the names a reader's points to, and its remote
 * form when it is self-asserted) and told once the record is closed. The
 * destructor gives back the partition text the property holds. */
struct PRESPsServiceEndpointNotice {
    MIGRtpsGuid guid = {0, 0, 0, 0};
    uint32_t securityAttributes = 0; /* the endpoint's first attribute word */
    bool writer = true;              /* the writer members, else the reader ones */
    bool described = false;          /* the discovery property was built */
    bool selfAsserted = false;       /* the remote form was made */
    PRESPsServiceWriterProperty writerProperty = *PRESPsServiceWriterProperty_getDefault();
    PRESPsServiceReaderProperty readerProperty = *PRESPsServiceReaderProperty_getDefault();
    char topicName[256] = {};
    char typeName[256] = {};
    PRESPsServiceRemoteWriterProperty remoteWriter;
    PRESPsServiceRemoteReaderProperty remoteReader;

    PRESPsServiceEndpointNotice() = default;
    PRESPsServiceEndpointNotice(const PRESPsServiceEndpointNotice &) = delete;
    PRESPsServiceEndpointNotice &operator=(const PRESPsServiceEndpointNotice &) = delete;
    ~PRESPsServiceEndpointNotice();
};

/* After the notice's discovery property was built (described), with the
 * endpoint's record still open: makes its remote form when the endpoint
 * is self-asserted. The remote form is what the announcement carries,
 * then what the record knows beyond it: for a writer the publisher's
 * presentation, an acknowledgment expected when reliable, the security
 * attribute mask, the channel count and, per session, the last sequence
 * number made available; for a reader the type consistency kind, the
 * security attribute mask, its content filter (shallow) and its property
 * change epoch. */
void PRESPsService_completeWriterNotice(PRESPsServiceEndpointNotice *notice,
                                        const PRESPsServiceWriterRW *rw);
void PRESPsService_completeReaderNotice(PRESPsServiceEndpointNotice *notice,
                                        const PRESPsServiceReaderRW *rw);

/* Tells the notice, the endpoint's record closed: the configuration
 * listener's enable slot (changed 0) or change slot (changed 1), when it
 * has one, with the discovery property (a notice not described logs
 * "!discovery property" under context instead); then, when the remote
 * form was made, its assertion in the remote tables (linked by an event,
 * as every local endpoint's own link is; an ignored endpoint is silent,
 * another failure is logged "!assert remote endpoint" and changes
 * nothing for the caller). */
void PRESPsService_tellEndpoint(PRESPsService *service, const PRESPsServiceEndpointNotice &notice,
                                bool changed, const char *context, REDAWorker *worker);

/* Removes the self-asserted endpoint guid from the remote tables (its
 * matches go on the event thread). A record already gone is silent; any
 * other failure is logged under context. Returns: false on that failure. */
bool PRESPsService_removeSelfAssertedEndpoint(PRESPsService *service, const MIGRtpsGuid *guid,
                                              const char *context, REDAWorker *worker);

#endif
