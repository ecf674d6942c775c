/* LocatorPingChannel: the participant-level channel that finds out which
 * of the own locators each discovered participant can reach. Its writer
 * sends a ping (LocatorPingMessage.h) to every locator of every remote
 * participant; its reader turns each ping another participant sent into a
 * refresh of the "locatorRemoteParticipant" record of that participant and
 * the locator pinged (LocatorParticipantTable.h); a periodic check expires
 * the records whose participant stopped pinging and sends a participant
 * whose set of reachable locators changed the new list as a locator
 * reachability service request.
 *
 * Event chains are never cancelled: the ping and check chains share
 * pingEpoch; an event whose stored epoch is older than the current one
 * drops itself. Each ping names the locator it goes to, so the writer
 * sends each to that locator alone (LocatorPingEndpoint.cpp): the
 * destination list is read by each ping pass and never handed to the
 * writer whole, and there is no destination update event.
 *
 * Layer: presentation. Threads: destination changes come from receive
 * threads (discovery), the three events run on the facade's event thread;
 * the channel's area (the writer group's) guards the destination list,
 * the epochs and the enabled flag. The ping writer's own writes enter that
 * same area through the writer. The check walks the locator table, whose
 * lock is the participant's table area, after the epoch test and outside
 * the channel's area (a table area is entered before group areas, never
 * inside one). Reception runs in the reader group's area and touches only
 * the locator table and the set of own endpoint locators, under its own
 * leaf lock: a ping is recorded only when it names a locator of ours.
 * Ownership: the channel borrows the participant, the
 * facade, the areas and the service request writers; the reader and
 * writer records, the type plug-in record and the destination list are
 * its own. */
#ifndef PRESENTATION_LOCATORPINGCHANNEL_H
#define PRESENTATION_LOCATORPINGCHANNEL_H

#include "presentation/LocatorPingMessage.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceProperty.h"

#include "event/EventGenerator.h"
#include "netio/Locator.h"
#include "platform/NtpTime.h"
#include "platform/Semaphore.h"
#include "reliability/Facade.h"

#include <cstdint>

/* Object ids of the ping writer and reader (each the other's peer). */
constexpr uint32_t PRES_LOCATOR_PING_WRITER_OID = 0x00020182u;
constexpr uint32_t PRES_LOCATOR_PING_READER_OID = 0x00020187u;
/* The bits enabling sets in the vendor builtin endpoint mask. */
constexpr uint32_t PRES_LOCATOR_PING_VENDOR_MASK = 0x4u | 0x8u;

/* "PRESLocatorPingMessageTopic". */
extern const char *const PRES_LOCATOR_PING_TOPIC_NAME;

/* The creation settings (a copy is kept). Periods with infinite seconds
 * disable their event. */
struct PRESLocatorPingChannelProperty {
    int32_t serviceId;
    JIXNtpTime pingPeriod;
    JIXNtpTime checkPeriod;
    int32_t transportPriority;
};

/* The ping writer: stateless, best effort, one instance keyed by the own
 * GUID. destination is the one-locator list each ping is sent through. */
struct PRESLocatorPingWriter {
    PRESPsServiceWriterProperty property;
    PRESParticipant *participant;
    PRESPsWriter *endpoint; /* not owned; NULL when absent */
    PRESGroup *group;       /* not owned */
    int32_t serviceId;
    MIGRtpsGuid ownGuid;
    PRESInstanceHandle instanceHandle;
    int32_t suspended;      /* atomic word */
    JIXNetioDestinationList destination;
    int32_t destinationReady;
    JIXNetioLocator lastDestination;
    int32_t hasLastDestination;
};

/* The ping reader; listener comes first: the data-available callback gets
 * its address. */
struct PRESLocatorPingReader {
    PRESPsReaderListener listener;
    PRESPsReader *endpoint; /* not owned; NULL when absent */
    PRESParticipant *participant;
    PRESGroup *group;
    int32_t serviceId;
    MIGRtpsGuid ownGuid;
    struct PRESLocatorPingChannel *channel; /* not owned: the one it belongs to */
};

/* One event listener record of the channel: the listener, then the
 * channel it belongs to. */
struct PRESLocatorPingChannel;
struct PRESLocatorPingEventListener {
    JIXEventGeneratorListener base;
    PRESLocatorPingChannel *channel;
};

/* The service request writers and the forwarder's sample the check sends
 * reachability lists with. */
struct PRESPsServiceBuiltinChannelForwarder;

struct PRESLocatorPingChannel {
    PRESLocatorPingChannelProperty property;
    PRESParticipant *participant;
    MIGRtpsGuid guid;
    COMMENDFacade *facade;
    PRESTypePlugin *typePlugin; /* owned; the participant keeps a copy */
    PRESTopic *topic;
    JIXNetioDestinationList destinationList;
    int32_t destinationListReady;
    REDAExclusiveArea *ea; /* the writer group's */
    REDAExclusiveArea *readerGroupEA;
    PRESLocatorPingWriter writer;
    PRESLocatorPingReader reader;
    PRESGroup *writerGroup;
    PRESGroup *readerGroup;
    int32_t enabled;   /* atomic word */
    int32_t pingEpoch; /* atomic word */
    PRESLocatorPingEventListener pingListener;
    PRESLocatorPingEventListener checkListener;
    PRESPsServiceBuiltinChannelForwarder *forwarder; /* the service's */
    void *serviceRequestSample;                      /* the forwarder's */
    PRESPsWriter *serviceRequestWriter;              /* 0x00020082 */
    PRESPsWriter *secureServiceRequestWriter;        /* 0xFF020082; NULL without authentication */
    /* The locators of their own of the service's local endpoints (the
     * unicast ones of those not using the participant's, the readers'
     * multicast ones), as of the last walk of the service (a new peer's
     * assertion, each check): with the participant's four lists, the
     * locators a ping may name. Guarded by ownLocatorsLock (a leaf:
     * nothing is entered while it is held). */
    JIXOsapiSemaphore *ownLocatorsLock; /* owned */
    JIXNetioLocator *ownLocators;       /* owned heap array; NULL when none */
    int32_t ownLocatorCount;
};

/* A list of at most 16 locators. */
struct PRESLocatorPingLocatorList {
    int32_t count;
    JIXNetioLocator locators[PRES_LOCATOR_LIST_MAX];
};

/* The service request the check sends: the reachable locators of the own
 * participant, as the remote participant prefix reaches them. What the
 * forwarder's transform-from-presentation function is given. */
constexpr int32_t PRES_LOCATOR_PING_SERVICE_REQUEST_ID = 2; /* locator reachability */
struct PRESLocatorReachabilityRequest {
    int32_t serviceId;      /* 2 */
    MIGRtpsGuid instanceId; /* the own participant's GUID */
    const PRESLocatorPingLocatorList *locators;
};
/* Entity ids the service request reaches. */
constexpr uint32_t PRES_SERVICE_REQUEST_WRITER_OID = 0x00020082u;
constexpr uint32_t PRES_SERVICE_REQUEST_READER_OID = 0x00020087u;
constexpr uint32_t PRES_SERVICE_REQUEST_SECURE_WRITER_OID = 0xFF020082u;
constexpr uint32_t PRES_SERVICE_REQUEST_SECURE_READER_OID = 0xFF020087u;

/* ------------------------------------------------------------------------
 * Life cycle (the participant's creating and deleting thread) */

/* Creates the channel: the type registered as "PRESLocatorPingMessage",
 * the topic "PRESLocatorPingMessageTopic", a reader group (kind 0xC9, area
 * readerGroupEA) with the reader 0x00020187 and a writer group (kind 0xC8,
 * area writerGroupEA, also the channel's area) with the writer 0x00020182
 * in the service property->serviceId, not enabled; an empty destination
 * list. Requires: readerGroupEA may be held while the participant's table
 * area is entered (the reader's listener locks the locator table): the
 * table area itself, as for the simple endpoint discovery's groups.
 * Returns: the channel, or NULL (logged; what was made shut down). */
PRESLocatorPingChannel *PRESLocatorPingChannel_new(PRESParticipant *participant,
                                                   COMMENDFacade *facade,
                                                   REDAExclusiveArea *readerGroupEA,
                                                   REDAExclusiveArea *writerGroupEA,
                                                   const PRESLocatorPingChannelProperty *property,
                                                   REDAWorker *worker);
/* Finds the service's builtin channel forwarder (all six functions) and
 * the participant's service request writer (and secure one with
 * authentication), creates the service request sample, enables the topic,
 * the groups, the reader and the writer (registering its one instance),
 * sets bits 0x4 and 0x8 of the vendor builtin endpoint mask, posts the
 * ping and check chains whose periods are finite and registers the
 * channel with the participant. Returns: 1, or 0 (logged).
 * The forwarder's functions get the forwarder as their parameter; its
 * transform-from-presentation function is given a
 * PRESLocatorReachabilityRequest and fills the sample it is given. */
int PRESLocatorPingChannel_enable(PRESLocatorPingChannel *channel, REDAWorker *worker);
/* Clears enabled and bumps both epochs (pending events die), shuts the
 * reader down, destroys its group, shuts the writer down, destroys its
 * group and the topic, removes an enabled participant's remote endpoints
 * 0x00020182 and 0x00020187, gives the sample back and unregisters the
 * channel. Returns: 1, or 0 at the first failure (logged). */
int PRESLocatorPingChannel_shutdown(PRESLocatorPingChannel *channel, REDAWorker *worker);
/* Frees the records, the type plug-in record and the destination list
 * (NULL is ignored). Requires: as for the liveliness channel, no event of
 * the channel can fire any more (the facade's event thread stopped, or one
 * period past shut-down). */
void PRESLocatorPingChannel_delete(PRESLocatorPingChannel *channel, REDAWorker *worker);

/* Walks the service's local readers and writers and keeps their own
 * locators (the unicast ones of those not using the participant's, the
 * readers' multicast ones) as the channel's own endpoint locators. Returns: 1, or 0 (logged; the previous ones are kept). */
int PRESLocatorPingChannel_refreshOwnLocators(PRESLocatorPingChannel *channel, REDAWorker *worker);
/* Tells whether locator is one of the own participant's: in one of its
 * four locator lists, or an own endpoint locator of the last refresh.
 * Threads: any (takes ownLocatorsLock). */
bool PRESLocatorPingChannel_isOwnLocator(PRESLocatorPingChannel *channel,
                                         const JIXNetioLocator *locator);

/* Silence and resume the pings (checks go on). Return: 1. */
int PRESLocatorPingChannel_suspendPingI(PRESLocatorPingChannel *channel);
int PRESLocatorPingChannel_resumePingI(PRESLocatorPingChannel *channel);

/* ------------------------------------------------------------------------
 * Destinations (the channel's area is entered; requires it not held by
 * another worker's thread in a lower order) */

/* Adds (counted) or dereferences count locators; the next ping pass sees
 * the list as it is then. Returns: 1, or 0 (logged). */
int PRESLocatorPingChannel_addDestinations(PRESLocatorPingChannel *channel,
                                           const JIXNetioLocator *locators, int32_t count,
                                           REDAWorker *worker);
int PRESLocatorPingChannel_removeDestinations(PRESLocatorPingChannel *channel,
                                              const JIXNetioLocator *locators, int32_t count,
                                              REDAWorker *worker);
/* Adds the locators of next no locator of previous equals, then removes
 * those of previous no locator of next equals (one reference per copy).
 * Returns: 1, or 0 (logged "Failed to assert destination locator" or
 * "Failed to remove destination locator"); a failed addition gives back
 * the references it took, so the list holds previous's whole. */
int PRESLocatorPingChannel_updateDestinations(PRESLocatorPingChannel *channel,
                                              const PRESLocatorQosPolicy *previous,
                                              const PRESLocatorQosPolicy *next,
                                              REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Remote participants and endpoints (receive threads) */

/* New peer (previous NULL): its four lists (metatraffic multicast and
 * unicast, default multicast and unicast) become destinations, the own
 * four lists and then the unicast locators of each local reader and
 * writer of the channel's service that has its own (not its
 * participant's) become records of the peer in the locator table (lease:
 * the peer's liveliness lease). Known peer: only the destinations move
 * from previous to remote. A failure gives back all the peer's
 * destinations and records, a known peer's too: the peer is asserted
 * again as a new one. The records of a secure-capable peer
 * (authentication on, an identity token announced) carry the secure flag:
 * its reachability goes by the secure service request writer.
 * Returns: 1, or 0 (logged: among others "no service with ID %d", "!reader
 * property" or "!writer property" for an endpoint whose property cannot be
 * read, "Failed to assert locator participant"); the endpoint walks are
 * always returned. */
int PRESLocatorPingChannel_assertRemoteParticipant(PRESLocatorPingChannel *channel,
                                                   const MIGRtpsGuid *prefix,
                                                   const PRESParticipantProperty *remote,
                                                   const PRESParticipantProperty *previous,
                                                   REDAWorker *worker);
/* The four lists leave the destinations; the peer's records leave the
 * table (a failure there is logged and still succeeds).
 * Returns: 1, or 0 (logged). */
int PRESLocatorPingChannel_removeRemoteParticipant(
    PRESLocatorPingChannel *channel, const MIGRtpsGuid *prefix,
    const PRESLocatorQosPolicy *metatrafficMulticast,
    const PRESLocatorQosPolicy *metatrafficUnicast, const PRESLocatorQosPolicy *defaultMulticast,
    const PRESLocatorQosPolicy *defaultUnicast, REDAWorker *worker);

/* A remote endpoint's destinations as the service asserts it: a reader's
 * own unicast locators (moved from previous when given) and its multicast
 * locators, a writer's own unicast locators; locators derived from the
 * participant are its destinations already. property: a
 * PRESPsServiceRemoteReaderProperty or PRESPsServiceRemoteWriterProperty
 * by the kind of guid (low six bits 2, 3: writer; 4, 7, 0x3C, 0x3D:
 * reader; else "unexpected RWType" and 0). Returns: 1, or 0 (logged);
 * on a failure the channel holds none of the endpoint's destinations (the
 * previous ones given back too): the caller asserts it as a new one again
 * and gives nothing back at its removal. */
int PRESLocatorPingChannel_assertRemoteEndpointDestinations(PRESLocatorPingChannel *channel,
                                                            const MIGRtpsGuid *guid,
                                                            const void *property,
                                                            const void *previous,
                                                            REDAWorker *worker);

/* The mirror of the assertion above as the service removes a remote
 * endpoint: its own unicast locators (none when derived from the
 * participant) and, for a reader, its multicast locators (multicast NULL
 * for a writer) leave the destinations. Returns: 1, or 0 (logged). */
int PRESLocatorPingChannel_removeRemoteEndpointDestinations(
    PRESLocatorPingChannel *channel, const PRESLocatorDerivableQosPolicy *unicast,
    const PRESLocatorQosPolicy *multicast, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Events and their work (the event thread) */

/* One ping per destination, the list read under the channel's area and
 * the pings written after leaving it (the first failed write ends the
 * pass, logged). Returns: 1, or 0. */
int PRESLocatorPingChannel_pingRemoteLocators(PRESLocatorPingChannel *channel,
                                              REDAWorker *worker);
/* Walks the locator table by peer: expired active records go inactive;
 * each peer with a record not yet reported gets its list of active
 * locators sent, each list on its own; a peer whose list was not sent
 * stays to be reported by the next check. Returns: 1, or 0 (logged) when
 * the walk or a send failed. */
int PRESLocatorPingChannel_checkLocalLocators(PRESLocatorPingChannel *channel,
                                              REDAWorker *worker);
/* Sends list to the peer prefix as a locator reachability request through
 * the (secure) service request writer, targeted at the peer's (secure)
 * service request reader. Returns: 1, or 0 (logged). */
int PRESLocatorPingChannel_sendLocatorList(PRESLocatorPingChannel *channel,
                                           const MIGRtpsGuid *prefix, int32_t secure,
                                           const PRESLocatorPingLocatorList *list,
                                           REDAWorker *worker);
/* Prints "LIST TO SEND:\n" and each locator (a debugging aid). */
void PRESLocatorPingChannel_fakeSendLocatorList(void *ignored,
                                                const PRESLocatorPingLocatorList *list);

int PRESLocatorPingEventGeneratorListener_onPingRemoteLocatorsEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);
int PRESLocatorPingEventGeneratorListener_onCheckLocalLocatorsEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);

/* ------------------------------------------------------------------------
 * The reader and the writer (LocatorPingEndpoint.cpp) */

/* Fill the writer's and reader's properties as listed: best effort,
 * volatile, MANUAL_BY_TOPIC with an infinite lease, KEEP_LAST 1; the
 * writer stateless with peer reader 0x00020187 and one instance, the
 * reader stateless (flags 6) with peer writer 0x00020182 and no bound on
 * its instances (one per pinging participant) or samples. */
void PRESLocatorPingWriter_fillProperty(PRESPsServiceWriterProperty *out,
                                        const PRESLocatorPingChannelProperty *property);
void PRESLocatorPingReader_fillProperty(PRESPsServiceReaderProperty *out,
                                        const PRESLocatorPingChannelProperty *property);

/* Creates the writer 0x00020182 of group on topic (no listener) and its
 * one-locator destination list, guarded by groupEA.
 * Returns: 1, or 0 (logged "!create writer"). */
int PRESLocatorPingWriter_new(PRESLocatorPingWriter *writer, PRESParticipant *participant,
                              PRESGroup *group, REDAExclusiveArea *groupEA, PRESTopic *topic,
                              const PRESLocatorPingChannelProperty *property, REDAWorker *worker);
/* Enables the writer and registers its instance (the own GUID); a nil
 * handle fails ("Obtained writer instance handle is invalid").
 * Returns: 1, or 0 (logged). */
int PRESLocatorPingWriter_enable(PRESLocatorPingWriter *writer, REDAWorker *worker);
/* Sends message to its locator alone. While suspended: 1, nothing sent.
 * Requires: the writer group's area not held (the destinations go to the
 * service's tables first). Returns: 1, or 0 (logged). */
int PRESLocatorPingWriter_write(PRESLocatorPingWriter *writer,
                                const PRESLocatorPingMessage *message, REDAWorker *worker);
int PRESLocatorPingWriter_suspendPingI(PRESLocatorPingWriter *writer);
int PRESLocatorPingWriter_resumePingI(PRESLocatorPingWriter *writer);
/* Destroys the endpoint when it exists. Returns: 1, or 0 (logged). */
int PRESLocatorPingWriter_shutdown(PRESLocatorPingWriter *writer, REDAWorker *worker);
void PRESLocatorPingWriter_delete(PRESLocatorPingWriter *writer);

/* Creates the reader 0x00020187 of group on topic with its data-available
 * listener. Returns: 1, or 0 (logged "!create reader"). */
int PRESLocatorPingReader_new(PRESLocatorPingReader *reader, PRESParticipant *participant,
                              PRESGroup *group, PRESTopic *topic,
                              const PRESLocatorPingChannelProperty *property, REDAWorker *worker);
int PRESLocatorPingReader_enable(PRESLocatorPingReader *reader, REDAWorker *worker);
/* Clears the listener, then destroys the endpoint. Returns: 1, or 0. */
int PRESLocatorPingReader_shutdown(PRESLocatorPingReader *reader, REDAWorker *worker);
void PRESLocatorPingReader_delete(PRESLocatorPingReader *reader);
/* Gives back the reader's instance of the participant of prefix (its
 * pings' key) when it holds no ping: no writer's loss ends an instance of
 * this stateless reader. Requires: the reader's group area may be entered.
 * Returns: 1 when it went, 0 when there was none to give back. */
int PRESLocatorPingReader_removeRemoteParticipant(PRESLocatorPingReader *reader,
                                                  const MIGRtpsGuid *prefix, REDAWorker *worker);
/* Takes every ping; each valid one from another participant, sent by a
 * writer of the participant it names (the publication handle's prefix),
 * refreshes its (sender prefix, pinged locator) record (never creating
 * one); the loan is returned. */
void PRESLocatorPingReaderListener_onDataAvailable(PRESPsReaderListener *listener,
                                                   PRESPsReader *endpoint, REDAWorker *worker);

#endif
