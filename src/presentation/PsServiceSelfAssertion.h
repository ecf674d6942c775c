/* PsServiceSelfAssertion: a participant's own writers and readers entered
 * in its service's remote tables, so that they match one another as they
 * would match a peer's, and the remote form of a local endpoint's
 * discovery property, which that entry and the announcement peers get
 * (discovery's plug-in manager) are both made from.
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
 * reader has any, the time-based filter, the subscriber's presentation and
 * expects-inline-QoS. */
void PRESPsService_copyReaderPropertyToRemote(PRESPsServiceRemoteReaderProperty *out,
                                              const PRESPsServiceReaderProperty *property);

/* The channels a remote writer's announcement gives a reader to link: its
 * locator filters (one without any), plus the topic-query session depth. */
int32_t PRESPsService_remoteWriterChannelCount(const PRESPsServiceRemoteWriterProperty *property);

/* ========================================================================
 * Self-assertion */

/* Whether the endpoint of the record is entered in its own service's
 * remote tables: selfAsserted with flags bit 0 (matched through
 * discovery). */
bool PRESPsService_isSelfAssertedWriter(const PRESPsServiceWriterRW *rw);
bool PRESPsService_isSelfAssertedReader(const PRESPsServiceReaderRW *rw);

/* Makes the remote form of the enabled writer of rw (its record open)
 * from its discovery property: what the announcement carries, the
 * publisher's presentation, an acknowledgment expected when reliable, the
 * writer's security attribute mask, its channel count and, per session,
 * the last sequence number it has made available. */
void PRESPsService_makeSelfWriterProperty(PRESPsServiceRemoteWriterProperty *out,
                                          const PRESPsServiceWriterProperty *discovery,
                                          const PRESPsServiceWriterRW *rw);
/* The reader twin: what the announcement carries, the type consistency
 * kind, the reader's security attribute mask, its content filter (shallow,
 * from its record) and its property change epoch. */
void PRESPsService_makeSelfReaderProperty(PRESPsServiceRemoteReaderProperty *out,
                                          const PRESPsServiceReaderProperty *discovery,
                                          const PRESPsServiceReaderRW *rw);

/* Asserts the endpoint guid with its remote form property (writer or
 * reader by the GUID's kind) in the service's remote tables; deferLink as
 * PRESPsService_assertRemoteEndpointEx. An ignored endpoint is silent,
 * any other failure is logged under context ("!assert remote endpoint")
 * and changes nothing for the caller. */
void PRESPsService_selfAssertEndpoint(PRESPsService *service, const MIGRtpsGuid *guid,
                                      const void *property, int deferLink, const char *context,
                                      REDAWorker *worker);
/* Removes the self-asserted endpoint guid from the remote tables (its
 * matches go on the event thread). A record already gone is silent; any
 * other failure is logged under context. Returns: false on that failure. */
bool PRESPsService_removeSelfAssertedEndpoint(PRESPsService *service, const MIGRtpsGuid *guid,
                                              const char *context, REDAWorker *worker);

#endif
