/* DISCSimpleParticipantDiscoveryPlugin: the simple participant discovery
 * plug-in of one participant. It announces the local participant through
 * a stateless writer of the topic "DISCParticipant" (the self announcer,
 * object id 0x000100c2) to a list of destinations (the peers and the
 * locators of the participants it learnt), and keeps a reader of that
 * topic (the self detector, 0x000100c7) for the announcements of others.
 * It registers with the discovery plug-in manager as a participant
 * discovery plug-in and tags what it asserts with two cookies.
 *
 * With the client endpoints of a discovery server it also keeps a
 * reliable reader of "DISCParticipantProxy" (the participant proxy
 * reader, 0x000300c7), through which a server relays the announcements of
 * other participants, and a reliable writer of "DISCParticipantState"
 * (0x000400c2), through which it tells the server which relayed
 * participants it accepted.
 *
 * Layer: discovery. Threads: creation, deletion and the local participant
 * reactions run on the application thread that creates, enables, changes
 * or deletes the participant; destination changes on application threads
 * (peers) and receive threads, serialized by the writer group's area,
 * which guards the destination list.
 * Ownership: the record is the caller's (free with
 * DISCSimpleParticipantDiscoveryPlugin_delete); the endpoints, groups and
 * topic it creates live in the presentation participant and go with it
 * or with the local participant's deletion. */
#ifndef DISCOVERY_SIMPLEPARTICIPANTDISCOVERY_H
#define DISCOVERY_SIMPLEPARTICIPANTDISCOVERY_H

#include "discovery/PluginManager.h"

#include "netio/Locator.h"
#include "presentation/Participant.h"
#include "presentation/PresentationTypes.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceProperty.h"

#include <cstdint>

struct PRESTopic;
struct PRESGroup;
struct PRESPsWriter;
struct PRESPsReader;

/* Object ids of the plug-in's endpoints. */
constexpr uint32_t DISC_SPDP_ANNOUNCER_OID = 0x000100c2;
constexpr uint32_t DISC_SPDP_DETECTOR_OID = 0x000100c7;
/* Builtin endpoint bits the plug-in reports (announcer and detector). */
constexpr uint32_t DISC_SPDP_BUILTIN_ENDPOINTS = 0x3;
/* The client endpoints of a discovery server: the participant proxy
 * reader and the participant state writer, and the server's two
 * endpoints they pair with. */
constexpr uint32_t DISC_SPDP_PROXY_READER_OID = 0x000300c7;
constexpr uint32_t DISC_SPDP_STATE_WRITER_OID = 0x000400c2;
constexpr uint32_t DISC_SPDP_PROXY_WRITER_OID = 0x000300c2;
constexpr uint32_t DISC_SPDP_STATE_READER_OID = 0x000400c7;
/* The bits reported with the client endpoints (0x80 and 0x100 added). */
constexpr uint32_t DISC_SPDP_BUILTIN_ENDPOINTS_WITH_CLIENT = 0x183;
/* The bits a discovery server announces: both set. */
constexpr uint32_t DISC_SPDP_SERVER_BITS = 0x40u | 0x200u;
/* Listener mask of its topic and groups. */
constexpr uint32_t DISC_SPDP_LISTENER_MASK = 0x1eefff;

/* The participant properties that change the announcement schedule. */
extern const char *const DISC_SPDP_PROPERTY_ANNOUNCEMENTS_ON_ENABLE;
extern const char *const DISC_SPDP_PROPERTY_SEND_ON_DISCOVERY;
extern const char *const DISC_SPDP_PROPERTY_BROADCAST_ON_DISCOVERY;

/* What the participant services fill from the participant QoS. */
struct DISCSimpleParticipantDiscoveryPluginProperty {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    int32_t presentationServiceId;
    int32_t userDataMaxLength;
    int32_t propertyListMaxLength;
    int32_t propertyStringMaxLength;
    int32_t transportInfoListMaxLength;
    int32_t acceptUnknownPeers;
    JIXNtpTime participantLivelinessLeaseDuration;
    JIXNtpTime participantLivelinessAssertPeriod;
    JIXNtpTime minInitialParticipantAnnouncementPeriod;
    JIXNtpTime maxInitialParticipantAnnouncementPeriod;
    JIXNtpTime domainAnnouncementPeriod; /* {0, 0}: none */
    int32_t metatrafficTransportPriority;
    uint8_t enabledTransports[PRES_PS_TRANSPORT_ALIASES_SIZE];
    int32_t remoteParticipantInitialCount;
    int32_t remoteParticipantMaxCount;
    int32_t initialParticipantAnnouncements;
    int32_t initialParticipantAnnouncementsOnEnable;
    int32_t sendParticipantAnnouncementOnDiscovery;      /* 0 or 1 */
    int32_t broadcastParticipantAnnouncementOnDiscovery; /* 0 or 1 */
    int32_t cdrPaddingKind;
    int32_t zvdOnly;
    /* The client endpoints' settings; creation adjusts copies of them
     * (stateful, reliable, volatile, depth 1, the padding kind above). */
    PRESPsServiceReaderProperty participantProxyReader;
    PRESPsServiceWriterProperty participantStateWriter;
};

/* The defaults of the discovery configuration: lease 100 s, assert period
 * 30 s, 5 initial announcements 1 s apart (also on enable), no domain
 * announcement, unknown peers accepted, 1 to unlimited (-1) remote
 * participants, the presentation service 0; the client endpoints'
 * properties sized for those counts (DISCSimpleParticipantDiscoveryPluginProperty_sizeClientEndpoints),
 * the state writer heartbeating every 3 s. */
DISCSimpleParticipantDiscoveryPluginProperty DISCSimpleParticipantDiscoveryPluginProperty_default();

/* Reads the three schedule properties from list into property: the
 * announcements on enable (a non-negative decimal integer; absent: the
 * initial count), send and broadcast on discovery ("0" or "1"; absent:
 * 0). Returns: 1, or 0 (logged "bad parameter %s" with the property's
 * name) for any other text; property is then unchanged. */
int DISCSimpleParticipantDiscoveryPluginProperty_fromProperties(
    DISCSimpleParticipantDiscoveryPluginProperty *property, const PRESPropertyQosPolicy *list);

/* Sizes the client endpoints' properties from the remote participant
 * counts of property: the proxy reader keeps one sample an instance, up
 * to 2 x the maximum samples and remote writers' samples, the counts'
 * instances and remote writers; the state writer the counts' samples and
 * instances, one sample an instance. A maximum of -1 stays unlimited. */
void DISCSimpleParticipantDiscoveryPluginProperty_sizeClientEndpoints(
    DISCSimpleParticipantDiscoveryPluginProperty *property);

struct DISCSimpleParticipantDiscoveryPlugin;

/* The detector's reader listener: its data-available callback finds the
 * plug-in through it. */
struct DISCSimpleParticipantDiscoveryDetectorListener {
    PRESPsReaderListener base;
    DISCSimpleParticipantDiscoveryPlugin *plugin;
};

/* The plug-in record (zero-filled at creation). */
struct DISCSimpleParticipantDiscoveryPlugin {
    PRESParticipant *participant;
    COMMENDFacade *facade;
    PRESTopic *participantTopic;
    /* "DISCParticipantState" and "DISCParticipantProxy"; only with the
     * client endpoints of a discovery server */
    PRESTopic *participantStateTopic;
    PRESTopic *participantProxyTopic;
    int32_t acceptUnknownPeers;
    /* Guarded by writerGroupEA (the list enters it again per change). */
    JIXNetioDestinationList destinations;
    /* The discovered participants whose locators destinations counts, one
     * heap node each (owned), so that a removal takes back only what an
     * add counted (design note 4 of SimpleParticipantDiscoveryPeers.cpp).
     * Guarded by writerGroupEA. */
    REDAInlineList countedPeers;
    int32_t destinationsReady; /* 1 once the list is initialized */
    PRESPropertyQosPolicy participantProperties; /* the six size properties */
    int32_t participantPropertiesBuilt;
    PRESGroup *writerGroup;
    REDAExclusiveArea *writerGroupEA;
    PRESPsServiceWriterProperty announcerProperty; /* as created */
    JIXNetioLocator domainBroadcastDestination;    /* kind 0: none yet */
    int32_t localMulticastCount;
    /* The own instance the announcer registered on enable (nil when the
     * registration gave none); disposed when the participant is deleted. */
    PRESInstanceHandle ownInstance;
    MIGRtpsGuid ownGuid; /* object id 0x000001c1 */
    PRESPsWriter *announcer;
    PRESGroup *readerGroup;
    REDAExclusiveArea *readerGroupEA;
    PRESPsServiceReaderProperty detectorProperty;
    PRESPsReader *detector;
    DISCSimpleParticipantDiscoveryDetectorListener detectorListener; /* installed at creation */
    /* The client endpoints (NULL without them): the participant proxy
     * reader with its listener and the participant state writer, with the
     * properties they were created with. */
    PRESPsReader *proxyReader;
    DISCSimpleParticipantDiscoveryDetectorListener proxyReaderListener;
    PRESPsServiceReaderProperty proxyReaderProperty;
    PRESPsWriter *stateWriter;
    PRESPsServiceWriterProperty stateWriterProperty;
    DISCSimpleParticipantDiscoveryPluginProperty property;
    DISCParticipantDiscoveryPlugin *handle; /* NULL until registered */
    DISCParticipantDiscoveryListener listener;
    DISCCookieHandle cookies[2]; /* 0: own detector; 1: relayed participants */
    /* Set and cleared by the local participant's reactions, read by receive
     * and event threads too: through _isEnabled and _setEnabled only. */
    int32_t enabled;
    int32_t hasZvdClientEndpoints;
};

/* Creates the plug-in in ten steps: the record, the destinations (each
 * initial locator added, counted when repeated), the participant
 * properties, the type "DISCParticipantParameter" and topic
 * "DISCParticipant" (kind 0xca), the reader group (0xc9) then the writer
 * group (0xc8) in the property's service, the announcer and the detector,
 * with createZvdClientEndpoints the client endpoints of a discovery
 * server (the types and topics "DISCParticipantState" and
 * "DISCParticipantProxy", the state writer, the proxy reader),
 * registration with manager (the worker's cookie cursor of manager made
 * first), cookies 0 and 1. Returns: the plug-in, or NULL with the step's
 * message logged and the record freed, no registration left with manager
 * (design note 4 of SimpleParticipantDiscovery.cpp; what the presentation
 * participant made stays there and goes with it). */
DISCSimpleParticipantDiscoveryPlugin *DISCSimpleParticipantDiscoveryPlugin_new(
    PRESParticipant *participant, const JIXNetioLocator *initialLocators, int32_t locatorCount,
    REDAExclusiveArea *readerGroupEA, REDAExclusiveArea *writerGroupEA,
    const DISCSimpleParticipantDiscoveryPluginProperty *property, int createZvdClientEndpoints,
    DISCPluginManager *manager, REDAWorker *worker);

/* Finalizes the destinations, deletes the participant properties and
 * frees the record (NULL ignored). */
void DISCSimpleParticipantDiscoveryPlugin_delete(DISCSimpleParticipantDiscoveryPlugin *plugin);

/* Deletes the two process-wide type plug-ins (participant data and
 * participant state) and clears their statics. Requires: every plug-in
 * deleted (once per process, when the factory goes). */
void DISCSimpleParticipantDiscoveryPlugin_finalizePlugins();

/* Return 1 and do nothing else (the listener slots do the work). */
int DISCSimpleParticipantDiscoveryPlugin_enable(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                REDAWorker *worker);
int DISCSimpleParticipantDiscoveryPlugin_shutdown(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                  REDAWorker *worker);

const DISCSimpleParticipantDiscoveryPluginProperty *DISCSimpleParticipantDiscoveryPlugin_getProperty(
    const DISCSimpleParticipantDiscoveryPlugin *plugin);

/* Returns: the number of remote participants under cookie 0, or -1. */
int32_t DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(
    DISCSimpleParticipantDiscoveryPlugin *plugin, REDAWorker *worker);

/* The cookie value of index (0 or 1): the own GUID, the index, zeros. */
DISCCookieValue DISCSimpleParticipantDiscoveryPlugin_cookieValue(
    const DISCSimpleParticipantDiscoveryPlugin *plugin, uint32_t index);

/* Adds peers (a known one gains a reference). When one was new, the
 * announcer's destinations are applied and, once the plug-in is enabled,
 * it re-announces with the initial schedule (a failed resend is logged;
 * the result stays 1). Returns: 1, or 0 ("worker %s !EA", or the
 * destinations could not be applied). */
int DISCSimpleParticipantDiscoveryPlugin_assertDestinations(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const JIXNetioLocator *locators, int32_t count,
    REDAWorker *worker);
/* Removes peers whatever their reference counts; no re-announcement.
 * Returns: as assertDestinations. */
int DISCSimpleParticipantDiscoveryPlugin_removeDestinations(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const JIXNetioLocator *locators, int32_t count,
    REDAWorker *worker);
/* Stores the domain broadcast destination of the announcer and, once the
 * plug-in is enabled, applies it (given before, it is applied at
 * enable): the announcement then also goes there every domain
 * announcement period of the property (zero: never), the first at once.
 * Returns: as assertDestinations. */
int DISCSimpleParticipantDiscoveryPlugin_assertDomainBroadcastDestination(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const JIXNetioLocator *locator,
    REDAWorker *worker);

/* Hands the whole destination list, and the domain broadcast
 * destination when one was given, to the announcer (design note 2 of
 * SimpleParticipantDiscovery.cpp). The caller is outside the writer
 * group's area (the service's tables come first; the list is read under
 * its own area). Returns: 1, or 0 (logged by the service). */
int DISCSimpleParticipantDiscoveryPlugin_applyDestinations(
    DISCSimpleParticipantDiscoveryPlugin *plugin, REDAWorker *worker);

/* Reads the destination list: the reference count of locator (0 when it
 * is not a destination) and the number of destinations.
 * Returns: 1, or 0 when the list's area cannot be entered. */
int DISCSimpleParticipantDiscoveryPlugin_getDestinationCount(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const JIXNetioLocator *locator,
    int32_t *referenceCount, int32_t *destinationCount, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Destinations of discovered participants (SimpleParticipantDiscoveryPeers.cpp) */

struct DISCBuiltinTopicParticipantParameter;

/* The plug-in whose listener table listener is. */
DISCSimpleParticipantDiscoveryPlugin *DISCSimpleParticipantDiscoveryPlugin_ofListener(
    const DISCParticipantDiscoveryListener *listener);
/* Sets slots 3, 5 and 7 of listener. */
void DISCSimpleParticipantDiscoveryPlugin_installPeerSlots(DISCParticipantDiscoveryListener *listener);

/* The destinations a peer announcing these metatraffic lists brings:
 * with local multicast, its multicast locators, then its unicast locators
 * of kinds none of those has; without, its unicast locators only. out has
 * room for 2 x PRES_LOCATOR_LIST_MAX. Returns: how many were written. */
int32_t DISCSimpleParticipantDiscoveryPlugin_peerLocators(
    const DISCSimpleParticipantDiscoveryPlugin *plugin, const PRESLocatorQosPolicy *multicast,
    const PRESLocatorQosPolicy *unicast, JIXNetioLocator *out);

/* Returns: 1 when one of the announced metatraffic locators (multicast
 * first) is a destination, else 0 (also when the area cannot be entered,
 * logged). */
int DISCSimpleParticipantDiscoveryPlugin_inDestinationList(
    DISCSimpleParticipantDiscoveryPlugin *plugin,
    const DISCBuiltinTopicParticipantParameter *parameter, REDAWorker *worker);

/* A participant the manager accepted: with accept unknown peers its
 * locators join the destinations (one reference each, all or none, once
 * per participant until its removal); then, with send on
 * discovery, the initial schedule once more, to its locators (or to every
 * destination with broadcast on discovery). Failures are logged. */
void DISCSimpleParticipantDiscoveryPlugin_remoteParticipantDiscovered(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid *guid,
    const DISCBuiltinTopicParticipantParameter *parameter, REDAWorker *worker);

/* A participant that goes: with accept unknown peers one reference of
 * each locator it brought is taken away (a locator goes at 0), when its
 * add counted them; a participant whose add failed takes nothing. */
void DISCSimpleParticipantDiscoveryPlugin_removeRemoteParticipantLocators(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid *guid,
    const PRESLocatorQosPolicy *multicast, const PRESLocatorQosPolicy *unicast,
    REDAWorker *worker);

/* Frees the nodes of the participants whose locators are counted (the
 * references go with the destinations). Requires: no other thread uses
 * plugin (its deletion). */
void DISCSimpleParticipantDiscoveryPlugin_releaseCountedPeers(
    DISCSimpleParticipantDiscoveryPlugin *plugin);

/* The detector's data-available callback (mask 0x80), on the receive
 * thread that delivered the announcements: ignored with the warning
 * "plugin not enabled" until the plug-in is enabled (the samples stay in
 * the reader); otherwise takes every sample and, per sample, skips the
 * own participant and refused signatures, then
 * - disposed or without writers, as its participant's newest sample:
 *   removes the participant's announcer (0x000100c2) from the
 *   presentation participant, then removes or unregisters the
 *   participant through the handle;
 * - alive, from a participant that is a peer (or any with
 *   accept_unknown_peers): reports it under cookie 0 (origin kind 2,
 *   announced), and when the manager accepted it and it announces an
 *   announcer, asserts that remote writer (best effort, transient local,
 *   manual by topic with the announced lease) for a new participant, and
 *   for a modified one when the presentation service does not hold it (a
 *   participant first refused gets it when accepted later); a discovery
 *   server also gets its participant proxy writer and its participant
 *   state reader (new, or modified without them). Discovery servers are refused with a
 *   warning by a plug-in without the client endpoints; in the mode where
 *   only servers are wanted, every other participant is.
 * A failure ends its sample only (logged); the loan always goes back. */
void DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable(PRESPsReaderListener *l,
                                                                        PRESPsReader *reader,
                                                                        REDAWorker *worker);

/* The participant proxy reader's data-available callback (mask 0x80), on
 * the receive thread that delivered what a discovery server relayed:
 * the same frame as the detector's (not before enable, the own
 * participant skipped, the loan always back), without the signature check
 * and without remote endpoints; reports under cookie 1 with origin
 * relayed and source object id 0x000300c2:
 * - disposed or without writers, as its participant's newest sample:
 *   removes or unregisters the participant through the handle;
 * - alive, from a participant that is a peer (or any with
 *   accept_unknown_peers): a new one that is not a server is asserted,
 *   a modified one asserted again; when the manager accepted it, the
 *   server is told (signalPAServerAccepted). */
void DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable(
    PRESPsReaderListener *l, PRESPsReader *reader, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * The client endpoints of a discovery server
 * (SimpleParticipantDiscoveryClient.cpp) */

/* Creation step 8: the state type registered as
 * "DISCParticipantStateParameter", the topics "DISCParticipantState" and
 * "DISCParticipantProxy" (kind 0xca), the state writer (0x000400c2) in
 * the writer group and the proxy reader (0x000300c7, its listener, mask
 * 0x80) in the reader group, from the property's two endpoint properties
 * made stateful, reliable, volatile, depth 1, with the padding kind (the
 * reader also with the participant properties). Returns: 1, or 0 with the
 * step's message logged (what was made stays in the participant). */
int DISCSimpleParticipantDiscoveryPlugin_createZvdClientEndpoints(
    DISCSimpleParticipantDiscoveryPlugin *plugin, REDAWorker *worker);
/* Enables the two topics of the client endpoints. Returns: 1, or 0. */
int DISCSimpleParticipantDiscoveryPlugin_enableZvdClientTopics(
    DISCSimpleParticipantDiscoveryPlugin *plugin, REDAWorker *worker);
/* Enables the proxy reader and the state writer through the service's
 * slot. Returns: 1, or 0 (the first that failed). */
int DISCSimpleParticipantDiscoveryPlugin_enableZvdClientEndpoints(
    DISCSimpleParticipantDiscoveryPlugin *plugin, PRESService *service, REDAWorker *worker);
/* Asserts the endpoints a discovery server of prefix key announcing body
 * pairs with the client endpoints: its participant proxy writer
 * (0x000300c2, reliable, volatile, a send queue of the proxy reader's
 * samples per remote writer, at most 256) and its participant state
 * reader (0x000400c7, reliable, volatile, the announced metatraffic
 * locators). Returns: 1, or 0 at the first failure (logged). */
int DISCSimpleParticipantDiscoveryPlugin_assertZvdServerEndpoints(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid *key,
    const DISCBuiltinTopicParticipantParameter *body, REDAWorker *worker);
/* Tells the discovery servers that the local participant accepted the
 * participant guid: a participant state sample (state accepted, the own
 * GUID as source, guid as subject) written through the state writer.
 * Returns: 1, or 0 ("!write"). */
int DISCSimpleParticipantDiscoveryPlugin_signalPAServerAccepted(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid *guid, REDAWorker *worker);

/* The detector's liveliness-changed callback (mask 0x10), on the thread
 * that judged the liveliness (the event thread): when a participant's
 * announcer lost its liveliness (its lease passed without an
 * announcement, counted from its assertion), that participant is handled
 * as unregistered, as a no-writers sample would be: its announcer goes and
 * it is unregistered through the handle, so the presentation
 * participant's purge removes it. Other writers, the own participant and a
 * disabled plug-in are ignored. This covers a participant that went silent
 * right after its first announcement, which reached the detector before
 * its announcer existed and so leaves no no-writers sample. */
void DISCSimpleParticipantDiscoveryPluginReaderListener_onLivelinessChanged(
    PRESPsReaderListener *l, PRESPsReader *reader, const PRESLivelinessChangedStatus *status,
    REDAWorker *worker);

/* Logs at level, under context, the status line "what: host=0x%08X,
 * app=0x%08X, instance=0x%08X" of guid's participant. */
void DISCSimpleParticipantDiscoveryPlugin_logParticipant(int level, const char *context,
                                                         const char *what, const MIGRtpsGuid &guid);

/* Returns: the time of the plug-in's facade: its external clock's, else
 * its clock's; {0, 0} without a facade or a clock. */
JIXNtpTime DISCSimpleParticipantDiscoveryPlugin_now(
    const DISCSimpleParticipantDiscoveryPlugin *plugin);

/* Logs the remote status "re-announcing participant self: %s" with the own
 * GUID, then the time of the facade's clock. */
void DISCSimpleParticipantDiscoveryPlugin_logReannouncement(
    const DISCSimpleParticipantDiscoveryPlugin *plugin, const char *context);

/* Whether the plug-in is enabled; receive and event threads read this
 * while the application thread enables or disables it. */
inline int DISCSimpleParticipantDiscoveryPlugin_isEnabled(
    const DISCSimpleParticipantDiscoveryPlugin *p)
{
    return __atomic_load_n(&p->enabled, __ATOMIC_ACQUIRE);
}

inline void DISCSimpleParticipantDiscoveryPlugin_setEnabled(DISCSimpleParticipantDiscoveryPlugin *p,
                                                            int32_t enabled)
{
    __atomic_store_n(&p->enabled, enabled, __ATOMIC_RELEASE);
}

#endif
