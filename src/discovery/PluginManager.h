/* PluginManager: the per-participant discovery plug-in manager. Up to 8
 * participant-discovery plug-ins (PDPs) and 8 endpoint-discovery plug-ins
 * (EDPs) register with it and get a handle that lives inside the manager;
 * it keeps the participant's discovery bookkeeping in four tables of the
 * participant's database ("DISC_RemoteParticipants", "DISC_RemoteWriters",
 * "DISC_RemoteReaders", "DISC_Cookies"), groups asserted remote entities
 * under cookies, and installs itself as the presentation participant's
 * local-participant and local-endpoint configuration listener and (with
 * authentication) its builtin-channel discovery forwarder, so that every
 * local and remote event reaches every plug-in.
 *
 * Sources: PluginManager.cpp (records, creation, registration, shutdown,
 * deletion), PluginManagerCookie.cpp (cookies), PluginManagerEvent.cpp
 * (the event fan-out, activation, resumption, the forwarder).
 *
 * Layer: discovery (above presentation: the presentation participant only
 * offers the listener and forwarder slots; the manager fills them).
 * Threads: the four tables use the participant's table area (tableEA);
 * registration enters it explicitly through the caller's worker, the
 * table operations through the manager's cursors, one per worker. The
 * manager has no lock of its own: the handle arrays are written inside
 * tableEA and their counts published with release stores; the event paths
 * read the counts with acquire loads and never take tableEA for the
 * arrays. Listeners of the plug-ins run on the caller's thread and worker
 * and may use the tables again (the manager never calls out while it holds
 * a record modification).
 * Ownership: the manager is the creator's (DISCPluginManager_shutdown, then
 * DISCPluginManager_delete); listener tables are the registrants' and must
 * outlive the manager. */
#ifndef DISCOVERY_PLUGINMANAGER_H
#define DISCOVERY_PLUGINMANAGER_H

#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"
#include "datastruct/InlineList.h"
#include "datastruct/WeakReferenceManager.h"
#include "datastruct/fastBuffer.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/SampleSignature.h"

#include <cstdint>

struct COMMENDFacade;
struct PRESPsReader;

constexpr int DISC_PLUGIN_MANAGER_MAX_PLUGINS = 8;
constexpr int DISC_PLUGIN_MANAGER_SERVICE_COUNT = 2; /* presentation service ids 0 and 1 */
constexpr int DISC_PLUGIN_PROPERTY_SIZE = 64;

/* DISCBuiltinTopicKind: selects a builtin topic reader and a cookie list. */
constexpr uint32_t DISC_BUILTIN_TOPIC_KIND_PARTICIPANT = 0;
constexpr uint32_t DISC_BUILTIN_TOPIC_KIND_PUBLICATION = 1;
constexpr uint32_t DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION = 2;
constexpr uint32_t DISC_BUILTIN_TOPIC_KIND_TOPIC = 3;
constexpr int DISC_BUILTIN_TOPIC_KIND_COUNT = 4;

extern const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS; /* "DISC_RemoteParticipants" */
extern const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS;      /* "DISC_RemoteWriters" */
extern const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS;      /* "DISC_RemoteReaders" */
extern const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES;             /* "DISC_Cookies" */

/* ------------------------------------------------------------------------
 * Records */

/* Three growth words {initial, maximal, increment}. */
struct DISCPluginManagerAllocation {
    int32_t initial;
    int32_t maximal;
    int32_t increment;
};

/* The creation property, filled by the participant from its QoS and
 * copied into the manager. */
struct DISCPluginManagerProperty {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    int32_t domainId;
    int32_t redundantEdpPlugins; /* -1: no redundancy check; negative: ask every EDP */
    DISCPluginManagerAllocation cookieEntityAllocation; /* {128, -1, -1} */
    DISCPluginManagerAllocation remoteParticipantAllocation;
    int32_t remoteParticipantHashBuckets;
    DISCPluginManagerAllocation remoteWriterAllocation;
    int32_t remoteWriterHashBuckets;
    DISCPluginManagerAllocation remoteReaderAllocation;
    int32_t remoteReaderHashBuckets;
    DISCPluginManagerAllocation cookieAllocation; /* {16, -1, -1} */
    int32_t cookieHashBuckets;                    /* -1 */
    int32_t ignoreDefaultDomainAnnouncements;
    int32_t enableEndpointDiscovery; /* 0: endpoint discovery waits for resumption */
};

/* Returns: the defaults (ids 0, domain 0, redundancy 1, the growths and
 * bucket counts above, remote tables {64, -1, -1} with 32 buckets,
 * endpoint discovery enabled). */
DISCPluginManagerProperty DISCPluginManagerProperty_default();

/* How a remote participant was learnt; kind 0: none. */
struct DISCParticipantOrigin {
    int32_t kind;
    int32_t announced;
    int32_t relayed;
    int32_t reserved[7];
};

/* The value a plug-in tags asserted entities with (opaque to the manager). */
struct DISCCookieValue {
    uint32_t value[8];
};

struct DISCPluginManager;
struct DISCParticipantDiscoveryPlugin;
struct DISCEndpointDiscoveryPlugin;
struct DISCParticipantDiscoveryListener;
struct DISCEndpointDiscoveryListener;

/* Local endpoint data handed to the EDPs for enable and change. */
struct DISCLocalEndpointData {
    MIGRtpsGuid participantGuid; /* the endpoint's prefix, entity id 0x1c1 */
    MIGRtpsGuid endpointGuid;
    const void *property; /* the announcement made from the service's property:
                           * DISCBuiltinTopicPublicationData (writers) or
                           * DISCBuiltinTopicSubscriptionData (readers); NULL
                           * when it could not be made */
};

/* Slot 0 of both listener tables: orders two cookie values of a plug-in. */
typedef int (*DISCPluginCompareCookiesFunction)(const void *pluginProperty,
                                                const DISCCookieValue *left,
                                                const DISCCookieValue *right);

/* The PDP's listener table, slots in order. Each slot from 1 on gets the
 * table, the handle, the event's arguments, the handle's _property and the
 * worker. Slots 5, 7 and 9 may be NULL. */
struct DISCParticipantDiscoveryListener {
    DISCPluginCompareCookiesFunction compareCookies; /* 0 */
    void (*getPluginInformation)(const DISCParticipantDiscoveryListener *listener,
                                 DISCParticipantDiscoveryPlugin *plugin,
                                 uint32_t *builtinEndpoints, void *property,
                                 REDAWorker *worker); /* 1 */
    void (*onAfterLocalParticipantEnabled)(const DISCParticipantDiscoveryListener *listener,
                                           DISCParticipantDiscoveryPlugin *plugin,
                                           const DISCBuiltinTopicParticipantData *data,
                                           void *property, REDAWorker *worker); /* 2 */
    void (*onAfterRemoteParticipantEnabled)(const DISCParticipantDiscoveryListener *listener,
                                            DISCParticipantDiscoveryPlugin *plugin,
                                            const DISCBuiltinTopicParticipantData *data,
                                            const DISCParticipantOrigin *origin, void *property,
                                            REDAWorker *worker); /* 3 */
    void (*onAfterLocalParticipantChanged)(const DISCParticipantDiscoveryListener *listener,
                                           DISCParticipantDiscoveryPlugin *plugin,
                                           const DISCBuiltinTopicParticipantData *data,
                                           void *property, REDAWorker *worker); /* 4 */
    void (*onAfterRemoteParticipantChanged)(const DISCParticipantDiscoveryListener *listener,
                                            DISCParticipantDiscoveryPlugin *plugin,
                                            const DISCBuiltinTopicParticipantData *data,
                                            const DISCParticipantOrigin *origin, void *property,
                                            REDAWorker *worker); /* 5 */
    void (*onBeforeRemoteParticipantIgnored)(const DISCParticipantDiscoveryListener *listener,
                                             DISCParticipantDiscoveryPlugin *plugin,
                                             const MIGRtpsGuid *guid, void *property,
                                             REDAWorker *worker); /* 6 */
    void (*onBeforeRemoteParticipantRemoved)(const DISCParticipantDiscoveryListener *listener,
                                             DISCParticipantDiscoveryPlugin *plugin,
                                             const MIGRtpsGuid *guid,
                                             const PRESLocatorQosPolicy *metatrafficMulticast,
                                             const PRESLocatorQosPolicy *metatrafficUnicast,
                                             void *property, REDAWorker *worker); /* 7 */
    void (*onBeforeLocalParticipantDeleted)(const DISCParticipantDiscoveryListener *listener,
                                            DISCParticipantDiscoveryPlugin *plugin,
                                            const MIGRtpsGuid *guid, void *property,
                                            REDAWorker *worker); /* 8 */
    void (*onAfterLocalParticipantDeleted)(const DISCParticipantDiscoveryListener *listener,
                                           DISCParticipantDiscoveryPlugin *plugin,
                                           const MIGRtpsGuid *guid, void *property,
                                           REDAWorker *worker); /* 9 */
};

/* The EDP's listener table, slots in order, same call form. */
struct DISCEndpointDiscoveryListener {
    DISCPluginCompareCookiesFunction compareCookies; /* 0 */
    void (*getPluginInformation)(const DISCEndpointDiscoveryListener *listener,
                                 DISCEndpointDiscoveryPlugin *plugin, uint32_t *builtinEndpoints,
                                 void *property, REDAWorker *worker); /* 1 */
    void (*onAfterLocalParticipantEnabled)(const DISCEndpointDiscoveryListener *listener,
                                           DISCEndpointDiscoveryPlugin *plugin,
                                           const DISCBuiltinTopicParticipantData *data,
                                           void *property, REDAWorker *worker); /* 2 */
    void (*onBeforeLocalParticipantDeleted)(const DISCEndpointDiscoveryListener *listener,
                                            DISCEndpointDiscoveryPlugin *plugin,
                                            const MIGRtpsGuid *guid, void *property,
                                            REDAWorker *worker); /* 3 */
    /* Returns: non-zero when the plug-in accepts the remote participant;
     * DISC_EDP_ANSWER_ASK_AGAIN when it does not for now, for a failure
     * on this side (the manager asks again with the participant's next
     * announcement). */
    int (*onAfterRemoteParticipantEnabled)(const DISCEndpointDiscoveryListener *listener,
                                           DISCEndpointDiscoveryPlugin *plugin,
                                           const DISCBuiltinTopicParticipantData *data,
                                           const DISCParticipantOrigin *origin, void *property,
                                           REDAWorker *worker); /* 4 */
    void (*onBeforeRemoteParticipantUnregistered)(const DISCEndpointDiscoveryListener *listener,
                                                  DISCEndpointDiscoveryPlugin *plugin,
                                                  const MIGRtpsGuid *guid, int32_t accepted,
                                                  int32_t fullyUnregistered,
                                                  const DISCParticipantOrigin *origin,
                                                  void *property, REDAWorker *worker); /* 5 */
    void (*onBeforeRemoteParticipantDeleted)(const DISCEndpointDiscoveryListener *listener,
                                             DISCEndpointDiscoveryPlugin *plugin,
                                             const MIGRtpsGuid *guid, int32_t accepted,
                                             const DISCParticipantOrigin *origin, void *property,
                                             REDAWorker *worker); /* 6 */
    void (*onAfterLocalWriterEnabled)(const DISCEndpointDiscoveryListener *listener,
                                      DISCEndpointDiscoveryPlugin *plugin,
                                      const DISCLocalEndpointData *data, int32_t protectedFlag,
                                      void *property, REDAWorker *worker); /* 7 */
    void (*onAfterLocalWriterChanged)(const DISCEndpointDiscoveryListener *listener,
                                      DISCEndpointDiscoveryPlugin *plugin,
                                      const DISCLocalEndpointData *data, int32_t protectedFlag,
                                      void *property, REDAWorker *worker); /* 8 */
    void (*onAfterLocalWriterDeleted)(const DISCEndpointDiscoveryListener *listener,
                                      DISCEndpointDiscoveryPlugin *plugin,
                                      const MIGRtpsGuid *guid, int32_t protectedFlag,
                                      void *property, REDAWorker *worker); /* 9 */
    void (*onAfterLocalReaderEnabled)(const DISCEndpointDiscoveryListener *listener,
                                      DISCEndpointDiscoveryPlugin *plugin,
                                      const DISCLocalEndpointData *data, int32_t protectedFlag,
                                      void *property, REDAWorker *worker); /* 10 */
    void (*onAfterLocalReaderChanged)(const DISCEndpointDiscoveryListener *listener,
                                      DISCEndpointDiscoveryPlugin *plugin,
                                      const DISCLocalEndpointData *data, int32_t protectedFlag,
                                      void *property, REDAWorker *worker); /* 11 */
    void (*onAfterLocalReaderDeleted)(const DISCEndpointDiscoveryListener *listener,
                                      DISCEndpointDiscoveryPlugin *plugin,
                                      const MIGRtpsGuid *guid, int32_t protectedFlag,
                                      void *property, REDAWorker *worker); /* 12 */
};

/* A PDP handle; lives in the manager. The first five fields are shared in
 * layout with the EDP handle (the cookie code reads either through them). */
struct DISCParticipantDiscoveryPlugin {
    DISCPluginManager *_manager;
    int32_t _index; /* 0..7 */
    alignas(8) uint8_t _property[DISC_PLUGIN_PROPERTY_SIZE];
    DISCPluginCompareCookiesFunction _compareCookies;
    void *_userData;
    const DISCParticipantDiscoveryListener *_listener;
};

/* An EDP handle; lives in the manager. */
struct DISCEndpointDiscoveryPlugin {
    DISCPluginManager *_manager;
    int32_t _index;
    alignas(8) uint8_t _property[DISC_PLUGIN_PROPERTY_SIZE];
    DISCPluginCompareCookiesFunction _compareCookies;
    void *_userData;
    uint32_t _serviceId; /* 0 or 1 */
    const DISCEndpointDiscoveryListener *_listener;
};

/* The read-write area of "DISC_RemoteParticipants". */
struct DISCRemoteParticipantRW {
    int32_t serialNumber;
    int32_t assertingPdpCount;
    int32_t assertedByPdp[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    struct DISCAssertedEntity *cookieEntity[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    int32_t announcementWord;
    int32_t edpsConsulted[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    int32_t edpAcceptance[DISC_PLUGIN_MANAGER_MAX_PLUGINS][DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    int32_t ignored;
    int32_t endpointDiscoveryEnabled;
    int32_t pendingAuthentication;
    DISCBuiltinTopicParticipantData participantData; /* kept with enableEndpointDiscovery 0 */
    DISCParticipantOrigin origin;
    /* 1 once the PDP of that index was told of the participant (slot 3 or
     * 5) in this record's life */
    int32_t pdpTold[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
};

/* Read-only and read-write areas of the two remote endpoint tables. */
struct DISCRemoteEndpointRO {
    uint32_t serviceId;
    REDAWeakReference reference; /* stored empty */
};
struct DISCRemoteEndpointRW {
    int32_t serialNumber;
    int32_t assertingEdpCount;
    int32_t assertedByEdp[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
};

/* The key of "DISC_Cookies": the owning handle, then the value. */
struct DISCCookieKey {
    const void *plugin; /* a DISCParticipantDiscoveryPlugin or DISCEndpointDiscoveryPlugin */
    DISCCookieValue value;
};
/* The read-write area of "DISC_Cookies": one list per builtin topic kind. */
struct DISCCookieRW {
    REDAInlineList lists[DISC_BUILTIN_TOPIC_KIND_COUNT];
};
/* A node of a cookie list, from the manager's node pool. */
struct DISCAssertedEntity {
    REDAInlineListNode node; /* first */
    REDAWeakReference entity; /* the asserted record */
};
/* What a plug-in keeps of an asserted cookie. */
struct DISCCookieHandle {
    const void *_plugin;
    REDAWeakReference _cookieRecord;
};

/* The transform a builtin topic reader applies to discovery data, in the
 * form of the reader's sample insertion (PRESPsReaderAddSampleTransform):
 * writes the reader's sample from data (the discovery sample) with the
 * reader's endpoint data. Returns: 1/0. */
typedef int (*DISCBuiltinTopicTransformFunction)(void *sample, const void *data,
                                                 void *endpointData);

/* The local-endpoint listener entry of one presentation service. */
struct DISCPluginManagerServiceEntry {
    PRESLocalEndpointConfigListener listener; /* listenerData: this entry */
    DISCPluginManager *manager;
    int32_t serviceId;
    int32_t count; /* published with a release store */
    DISCEndpointDiscoveryPlugin *plugins[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
};

struct DISCPluginManager {
    int32_t _serialNumber;
    DISCPluginManagerProperty _property;
    PRESParticipant *_participant;
    COMMENDFacade *_facade;
    uint32_t _pluginBuiltinEndpoints;
    int32_t _disabled; /* atomic */
    REDADatabase *_database;
    REDAExclusiveArea *_tableEA;
    REDAExclusiveArea *_topicEA;
    REDAFastBufferPool *_cookieAssertedEntitiesPool;
    REDAFastBufferPool *_cookieRemovalEntitiesPool;
    REDAFastBufferPool *_cookieRemovalListsPool;
    REDACursorPerWorker *_remoteParticipantCursors[2];
    REDACursorPerWorker *_remoteWriterCursor;
    REDACursorPerWorker *_remoteReaderCursor;
    REDACursorPerWorker *_cookieCursors[2];
    int32_t _numPdpPlugins; /* published with a release store */
    DISCParticipantDiscoveryPlugin _pdpPlugins[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    int32_t _numEdpPlugins; /* published with a release store */
    DISCEndpointDiscoveryPlugin _edpPlugins[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    PRESLocalParticipantConfigListener _localParticipantConfigListener;
    DISCPluginManagerServiceEntry _localEndpointConfigListeners[DISC_PLUGIN_MANAGER_SERVICE_COUNT];
    PRESPsReader *_builtinTopicReaders[DISC_BUILTIN_TOPIC_KIND_COUNT];
    DISCBuiltinTopicTransformFunction _builtinTopicTransforms[DISC_BUILTIN_TOPIC_KIND_COUNT];
    DISCBuiltinTopicParticipantPools _participantDataPools;
    int32_t _verifyParticipantDiscoverySampleSignature;
    int32_t _participantDataPoolsReady; /* 1 once _participantDataPools are made */
};

/* The forwarder the manager installs when authentication is enabled. */
extern const PRESParticipantBuiltinChannelDiscoveryForwarder
    DISC_PLUGIN_MANAGER_BUILTIN_CHANNEL_DISCOVERY_FORWARDER;

/* ------------------------------------------------------------------------
 * Creation, registration, shutdown, deletion */

/* Creates the manager: pools, the participant data pools (only with
 * enableEndpointDiscovery 0), the local-participant listener installed,
 * the forwarder installed with authentication, the two endpoint listener
 * entries filled (installed by the first EDP of each service), the four
 * tables and their cursors. Returns: the manager, or NULL (one error line;
 * whatever was made is shut down and deleted). */
DISCPluginManager *DISCPluginManager_new(PRESParticipant *participant, REDADatabase *database,
                                         REDAExclusiveArea *tableEA, REDAExclusiveArea *topicEA,
                                         const DISCPluginManagerProperty *property,
                                         REDAWorker *worker);

/* Unhooks the forwarder and the listeners, returns every cookie node, then
 * removes the four tables in order, stopping at the first failure. NULL: 1. Returns: 1 when all went. */
int DISCPluginManager_shutdown(DISCPluginManager *manager, REDAWorker *worker);

/* Deletes the pools and cursors and frees the manager (NULL ignored); the
 * presentation participant is not touched. Returns: 1. */
int DISCPluginManager_delete(DISCPluginManager *manager, REDAWorker *worker);

/* Registers a PDP. listener must outlive the manager; property is 64
 * octets (copied). Returns: the handle, or NULL (disabled warning, "worker
 * %s !EA", or "%s exceeded maximum count %d"). */
DISCParticipantDiscoveryPlugin *DISCPluginManager_registerParticipantDiscoveryPlugin(
    DISCPluginManager *manager, const DISCParticipantDiscoveryListener *listener,
    const void *property, REDAWorker *worker);

/* Registers an EDP for the presentation service serviceId (0 or 1; another
 * id is refused with "bad parameter %s"). The first EDP of a service
 * installs that service's endpoint listener. A failed installation undoes
 * the registration (count and builtin-endpoint bits).
 * Returns: the handle, or NULL (logged). */
DISCEndpointDiscoveryPlugin *DISCPluginManager_registerEndpointDiscoveryPlugin(
    DISCPluginManager *manager, uint32_t serviceId,
    const DISCEndpointDiscoveryListener *listener, const void *property, REDAWorker *worker);

/* Stores the builtin topic reader and transform of kind (0..3; another kind
 * is refused, 0). A second registration of a kind logs "builtin topic
 * already registered", keeps the first and returns 1.
 * Returns: 1, or 0 (disabled, area refused, bad kind). */
int DISCPluginManager_registerBuiltinTopic(DISCPluginManager *manager, uint32_t kind,
                                           PRESPsReader *reader,
                                           DISCBuiltinTopicTransformFunction transform,
                                           REDAWorker *worker);

/* Returns: the registered counts (acquire loads). */
int32_t DISCPluginManager_getPdpCount(const DISCPluginManager *manager);
int32_t DISCPluginManager_getEdpCount(const DISCPluginManager *manager);

/* Keeps in rw the copy of data that resuming endpoint discovery hands the
 * EDPs, with endpoint discovery off (enableEndpointDiscovery 0): the first
 * call takes a body and its property list, user data and transport
 * information buffers from the manager's pools (a later call the ones an
 * earlier call could not take); the name buffers follow
 * the new data's names (taken when a name appears, returned when it goes);
 * then data is deep-copied into them. With endpoint discovery on nothing
 * is kept. Runs in the record's area, on the asserting thread.
 * Returns: 1, or 0 (logged) when a buffer cannot be taken or data does not
 * fit them; what was taken stays in rw for the finalizer. */
int DISCPluginManager_updateRemoteParticipantRW(DISCPluginManager *manager,
                                                DISCRemoteParticipantRW *rw,
                                                const DISCBuiltinTopicParticipantData *data);

/* Returns the kept copy's buffers and body to the pools and clears the
 * body (nothing without one). Every path that removes a participant record
 * or its table calls it first, so the finalizer, whenever the database runs
 * it, finds no body and does not touch the manager, which may be gone.
 * Requires: the record's area held (tableEA: the pools have no mutex). */
void DISCPluginManager_releaseRemoteParticipantData(DISCPluginManager *manager,
                                                    DISCRemoteParticipantRW *rw);
/* Releases the kept copy of every participant record (shutdown, before the
 * tables go). Returns: 1, or 0 (logged) when the cursor cannot start. */
int DISCPluginManager_releaseAllRemoteParticipantData(DISCPluginManager *manager,
                                                      REDAWorker *worker);

/* Record finalizer of "DISC_RemoteParticipants": returns the kept copy's
 * buffers to the pools (a record released before removal has none). */
void DISCPluginManager_finalizeRemoteParticipantRW(void *manager, void *key, void *readOnly,
                                                   void *readWrite, REDAWorker *worker);

/* Area compares: -1, 0 or 1. */
int DISCRemoteEndpointRO_compare(const void *left, const void *right);
int DISCRemoteParticipantRW_compare(const void *left, const void *right);
int DISCRemoteEndpointRW_compare(const void *left, const void *right);
int DISCCookieRW_compare(const void *left, const void *right);
/* Orders cookie keys: handle address unsigned, then the handle's
 * _compareCookies on the two values. */
int DISCCookieKey_compare(const void *left, const void *right);

/* ------------------------------------------------------------------------
 * Cookies. All take an optional *failReason (set to PRES_RETCODE_ERROR on
 * entry and left so) and the caller's worker; cursorIndex selects one of
 * the two cookie cursors. */

/* Finds or creates the record of (plugin, value); fills *handle.
 * Returns: 1, or 0 (disabled warning, table failures). */
int DISCPluginManager_assertCookie(DISCPluginManager *manager, int *failReason,
                                   DISCCookieHandle *handle, int cursorIndex,
                                   const void *plugin, const DISCCookieValue *value,
                                   REDAWorker *worker);

/* Links a node naming entity at the front of the kind's list of the
 * cookie; *entityOut (when given) the node, NULL on failure.
 * Returns: 1, or 0 ("bad parameter %s" when the handle is another
 * plug-in's or the kind is above 3; pool and table failures). */
int DISCPluginManager_addToCookie(DISCPluginManager *manager, int *failReason,
                                  DISCAssertedEntity **entityOut, int cursorIndex,
                                  const void *plugin, const DISCCookieHandle *handle,
                                  uint32_t kind, const REDAWeakReference *entity,
                                  REDAWorker *worker);

/* Removes the cookie's record and returns its nodes; a gone record is
 * success. Returns: 1, or 0 (bad handle, table failures). */
int DISCPluginManager_removeCookie(DISCPluginManager *manager, int *failReason, int cursorIndex,
                                   const void *plugin, const DISCCookieHandle *handle,
                                   REDAWorker *worker);

/* Removes the record of (plugin, value) when there is one; each node goes
 * back once. Returns: 1, or 0 (table failures). */
int DISCPluginManager_removeCookieByValue(DISCPluginManager *manager, int *failReason,
                                          int cursorIndex, const void *plugin,
                                          const DISCCookieValue *value, REDAWorker *worker);

/* Returns: the number of remote participants under the cookie, or -1
 * (disabled, bad handle, table failures). */
int32_t DISCPluginManager_getAssertedCookieEntityCount(DISCPluginManager *manager,
                                                       int *failReason, const void *plugin,
                                                       const DISCCookieHandle *handle,
                                                       REDAWorker *worker);

/* Unlinks and returns the nodes of every cookie record (shutdown calls it
 * before it removes the tables). Returns: 1, or 0 (logged) when the cookie
 * table could not be locked. */
int DISCPluginManager_releaseAllCookieNodes(DISCPluginManager *manager, REDAWorker *worker);

/* Record finalizer of "DISC_Cookies": unlinks and returns every node, and
 * clears the participant records' references to the participant nodes. */
void DISCPluginManager_cookiesRecordFinalize(void *manager, void *key, void *readOnly,
                                             void *readWrite, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Event fan-out (the listener entry points are installed by _new) */

void DISCPluginManager_onAfterLocalParticipantEnabled(PRESLocalParticipantConfigListener *listener,
                                                      const MIGRtpsGuid *guid,
                                                      const PRESParticipantProperty *property,
                                                      REDAWorker *worker);
void DISCPluginManager_onAfterLocalParticipantPropertyChanged(
    PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
    const PRESParticipantProperty *property, REDAWorker *worker);
void DISCPluginManager_onBeforeLocalParticipantDeleted(PRESLocalParticipantConfigListener *listener,
                                                       const MIGRtpsGuid *guid,
                                                       REDAWorker *worker);
void DISCPluginManager_onAfterLocalParticipantDeleted(PRESLocalParticipantConfigListener *listener,
                                                      const MIGRtpsGuid *guid, REDAWorker *worker);
void DISCPluginManager_onBeforeRemoteParticipantIgnored(
    PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid, REDAWorker *worker);
void DISCPluginManager_onBeforeRemoteParticipantRemoved(
    PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
    const PRESLocatorQosPolicy *metatrafficMulticast,
    const PRESLocatorQosPolicy *metatrafficUnicast, REDAWorker *worker);
/* The presentation participant's call once a remote participant is
 * authenticated, with the participant's property: the EDPs of the PDPs
 * asserting it are activated with participant data whose body is made
 * from that property for the call (its announced members, the variable
 * ones lent from the property's buffers); a NULL property gives data
 * without body.
 * Returns: 1, or 0 on a table failure. */
int DISCPluginManager_onAfterRemoteParticipantAuthenticated(
    PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
    const PRESParticipantProperty *property, REDAWorker *worker);

void DISCPluginManager_onAfterLocalEndpointEnabled(PRESLocalEndpointConfigListener *listener,
                                                   const MIGRtpsGuid *guid,
                                                   const PRESLocalEndpointConfigProperty *property,
                                                   REDAWorker *worker);
void DISCPluginManager_onAfterLocalEndpointPropertyChanged(
    PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *guid,
    const PRESLocalEndpointConfigProperty *property, REDAWorker *worker);
void DISCPluginManager_onAfterLocalEndpointDeleted(PRESLocalEndpointConfigListener *listener,
                                                   const MIGRtpsGuid *guid, int32_t flag,
                                                   REDAWorker *worker);

/* Calls PDP slot 3 on every PDP. Returns: 1. */
int DISCPluginManager_activatePdpListenersForRemoteParticipant(
    DISCPluginManager *manager, const DISCBuiltinTopicParticipantData *data,
    const DISCParticipantOrigin *origin, REDAWorker *worker);
/* The answer of an EDP's slot 4 that does not accept the remote
 * participant for now: a failure on this side kept it from taking the
 * participant, so it is offered to the EDPs again with the participant's
 * next announcement, changed or not. */
constexpr int32_t DISC_EDP_ANSWER_ASK_AGAIN = -1;

/* Whether answer, an EDP's slot 4 result, accepts the participant. */
inline bool DISCPluginManager_isEdpAcceptance(int32_t answer)
{
    return answer != 0 && answer != DISC_EDP_ANSWER_ASK_AGAIN;
}

/* The acceptance an EDP's slots 5 and 6 are told for its stored slot 4
 * answer: the answer itself, but 0 for DISC_EDP_ANSWER_ASK_AGAIN, which
 * the EDP gave without taking the participant (non-zero, it would read
 * as accepted). */
inline int32_t DISCPluginManager_toldEdpAcceptance(int32_t answer)
{
    return answer == DISC_EDP_ANSWER_ASK_AGAIN ? 0 : answer;
}

/* Offers the remote participant to the EDPs for pdp, storing answers and
 * the consulted count in rw. Returns: 1. */
int DISCPluginManager_activateEdpListenersForRemoteParticipant(
    DISCPluginManager *manager, const DISCParticipantDiscoveryPlugin *pdp,
    DISCRemoteParticipantRW *rw, const DISCBuiltinTopicParticipantData *data,
    const DISCParticipantOrigin *origin, const JIXNtpTime *timestamp, REDAWorker *worker);
/* Returns: 1, or 0 (disabled, unknown or ignored participant, table
 * failures). */
int DISCPluginManager_resumeEndpointDiscovery(DISCPluginManager *manager,
                                              const MIGRtpsGuid *guid, REDAWorker *worker);

/* Unregisters the remote participant's endpoints in the presentation
 * participant, then removes the records of guid's prefix from
 * "DISC_RemoteWriters" and "DISC_RemoteReaders". *failReason (when given)
 * is set to PRES_RETCODE_ERROR and left so. Returns: 1, or 0 (disabled,
 * the presentation refused, table failures; logged). */
int DISCPluginManager_unregisterRemoteEndpointsOfRemoteParticipant(DISCPluginManager *manager,
                                                                   int *failReason,
                                                                   const MIGRtpsGuid *guid,
                                                                   REDAWorker *worker);

/* The forwarder's slot: "DISCParticipant" with service id 1 only. */
int DISCPluginManager_transformSampleToCdr(const char *typeName, int32_t serviceId,
                                           const void *sample, uint32_t *length, uint8_t *buffer,
                                           const void *announcementData, uint8_t endianness);

/* ------------------------------------------------------------------------
 * Endpoint discovery handles (PluginManagerHandlesEndpoint.cpp): what an
 * EDP reports through its handle. Every operation sets *failReason (when
 * given) to PRES_RETCODE_ERROR (1 in the C interface's codes) on entry;
 * the assertion sets DISC_FAIL_REASON_BAD_PARAMETER for an endpoint of the
 * local participant, the asserters query DISC_FAIL_REASON_OUT_OF_RESOURCES
 * above its capacity. Each locks the kind's table through the manager's
 * cursor for the whole operation. Builtin-topic samples go to the kind's
 * registered and enabled builtin-topic reader as
 * DISCPluginManager_addBuiltinTopicSample says. */

constexpr int DISC_FAIL_REASON_ERROR = 1;
constexpr int DISC_FAIL_REASON_BAD_PARAMETER = 3;
constexpr int DISC_FAIL_REASON_OUT_OF_RESOURCES = 5;

/* Where a reported sample came from; NULL: unknown. */
struct DISCSourceInfo {
    MIGRtpsGuid sourceGuid;
    JIXNtpTime timestamp; /* {0, 0}: none */
};

/* Adds a sample of sampleKind (PRES_PS_READER_ADD_SAMPLE_DATA, _DISPOSE or
 * _UNREGISTER) for the entity guid to the builtin-topic reader of
 * topicKind, when one is registered and its state is enabled (else
 * nothing): through PRESPsReader_addSample with the kind's registered
 * transform, data (the discovery sample; NULL for a disposal or an
 * unregistration), the source's GUID (zero without source), the key hash
 * (guid as four big-endian words), the source's timestamp (unless absent
 * or {0, 0}), the facade's internal clock as current time and its external
 * one (the internal one without it) as reception time. A refusal logs
 * "!add sample" under context and the caller goes on. */
void DISCPluginManager_addBuiltinTopicSample(DISCPluginManager *manager, uint32_t topicKind,
                                             const void *data, const MIGRtpsGuid *guid,
                                             const DISCSourceInfo *source, int32_t sampleKind,
                                             const char *context, REDAWorker *worker);

struct DISCBuiltinTopicPublicationData;
struct DISCBuiltinTopicSubscriptionData;

/* Asserts the announced endpoint: in the presentation participant (service
 * _serviceId) and in the kind's table, counting the asserting EDPs; with a
 * cookie, the record joins the cookie's list. An endpoint of an unknown
 * remote participant, or one the user ignores, is TRUE with nothing
 * recorded. Returns: 1, or 0 (logged). */
int DISCEndpointDiscoveryPlugin_assertRemoteWriter(DISCEndpointDiscoveryPlugin *plugin,
                                                   int *failReason,
                                                   const DISCBuiltinTopicPublicationData *sample,
                                                   const DISCSourceInfo *source,
                                                   const DISCCookieHandle *cookie,
                                                   REDAWorker *worker);
int DISCEndpointDiscoveryPlugin_assertRemoteReader(DISCEndpointDiscoveryPlugin *plugin,
                                                   int *failReason,
                                                   const DISCBuiltinTopicSubscriptionData *sample,
                                                   const DISCSourceInfo *source,
                                                   const DISCCookieHandle *cookie,
                                                   REDAWorker *worker);
/* Removal is final, whichever EDPs assert the endpoint; an unknown one is
 * TRUE with a status line. Returns: 1, or 0 (logged). */
int DISCEndpointDiscoveryPlugin_removeRemoteWriter(DISCEndpointDiscoveryPlugin *plugin,
                                                   int *failReason, const MIGRtpsGuid *guid,
                                                   const DISCSourceInfo *source,
                                                   REDAWorker *worker);
int DISCEndpointDiscoveryPlugin_removeRemoteReader(DISCEndpointDiscoveryPlugin *plugin,
                                                   int *failReason, const MIGRtpsGuid *guid,
                                                   const DISCSourceInfo *source,
                                                   REDAWorker *worker);
/* This EDP stops asserting the endpoint; the last one to stop unregisters
 * it in the presentation participant and removes the record. */
int DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(DISCEndpointDiscoveryPlugin *plugin,
                                                       int *failReason, const MIGRtpsGuid *guid,
                                                       const DISCSourceInfo *source,
                                                       REDAWorker *worker);
int DISCEndpointDiscoveryPlugin_unregisterRemoteReader(DISCEndpointDiscoveryPlugin *plugin,
                                                       int *failReason, const MIGRtpsGuid *guid,
                                                       const DISCSourceInfo *source,
                                                       REDAWorker *worker);
/* Unregisters, as this EDP, every endpoint of kind (1 writers, 2 readers)
 * whose GUID prefix is participant's. Returns: 1, or 0 (logged). */
int DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
    DISCEndpointDiscoveryPlugin *plugin, int *failReason, uint32_t kind,
    const MIGRtpsGuid *participant, const DISCSourceInfo *source, REDAWorker *worker);
/* The endpoints of the cookie's list for the kind: each removed (or
 * unregistered as this EDP); the list's nodes go back to the pool. */
int DISCEndpointDiscoveryPlugin_removeRemoteWritersByCookie(DISCEndpointDiscoveryPlugin *plugin,
                                                            int *failReason,
                                                            const DISCCookieHandle *cookie,
                                                            const DISCSourceInfo *source,
                                                            REDAWorker *worker);
int DISCEndpointDiscoveryPlugin_removeRemoteReadersByCookie(DISCEndpointDiscoveryPlugin *plugin,
                                                            int *failReason,
                                                            const DISCCookieHandle *cookie,
                                                            const DISCSourceInfo *source,
                                                            REDAWorker *worker);
int DISCEndpointDiscoveryPlugin_unregisterRemoteWritersByCookie(
    DISCEndpointDiscoveryPlugin *plugin, int *failReason, const DISCCookieHandle *cookie,
    const DISCSourceInfo *source, REDAWorker *worker);
int DISCEndpointDiscoveryPlugin_unregisterRemoteReadersByCookie(
    DISCEndpointDiscoveryPlugin *plugin, int *failReason, const DISCCookieHandle *cookie,
    const DISCSourceInfo *source, REDAWorker *worker);
/* *count: the PDPs asserting the remote participant (0 when unknown);
 * asserters (when given) receives their handles, at most capacity.
 * Returns: 1, or 0 with DISC_FAIL_REASON_OUT_OF_RESOURCES when more PDPs
 * assert it than capacity. */
int DISCEndpointDiscoveryPlugin_getRemoteParticipantAsserters(
    DISCEndpointDiscoveryPlugin *plugin, int *failReason,
    DISCParticipantDiscoveryPlugin **asserters, int32_t *count, const MIGRtpsGuid *participant,
    int32_t capacity, REDAWorker *worker);
/* The cookie operations of the manager with this handle. */
int DISCEndpointDiscoveryPlugin_assertCookie(DISCEndpointDiscoveryPlugin *plugin, int *failReason,
                                             DISCCookieHandle *handle,
                                             const DISCCookieValue *value, REDAWorker *worker);
int DISCEndpointDiscoveryPlugin_removeCookie(DISCEndpointDiscoveryPlugin *plugin, int *failReason,
                                             const DISCCookieHandle *handle, REDAWorker *worker);
int DISCEndpointDiscoveryPlugin_removeCookieByValue(DISCEndpointDiscoveryPlugin *plugin,
                                                    int *failReason,
                                                    const DISCCookieValue *value,
                                                    REDAWorker *worker);
void *DISCEndpointDiscoveryPlugin_getUserData(const DISCEndpointDiscoveryPlugin *plugin);
void DISCEndpointDiscoveryPlugin_setUserData(DISCEndpointDiscoveryPlugin *plugin, void *userData);

/* Removes, as removeRemoteWriter and removeRemoteReader do, every record of
 * both endpoint tables whose GUID prefix is participant's (the walk from
 * {prefix, 0}); with addDisposedSamples each adds its disposed sample
 * (from source, which may be NULL).
 * For the removal and the ignore of a remote participant, whose endpoint
 * disposals may never arrive; those remove the presentation participant's
 * endpoints of the participant themselves, so the walk does not.
 * Returns: 1, or 0 (logged; the walk goes on). */
/* Returns to the pool every PDP's cookie node that rw (a
 * "DISC_RemoteParticipants" record about to be removed) names, each
 * unlinked from its cookie's list, and clears those slots. For the removals
 * that are no PDP's own (the manager's ignore). Requires: rw being modified,
 * within _tableEA. */
void DISCPluginManager_releaseParticipantCookieNodes(DISCPluginManager *manager,
                                                     DISCRemoteParticipantRW *rw,
                                                     REDAWorker *worker);

int DISCPluginManager_removeRemoteEndpointRecordsOfParticipant(DISCPluginManager *manager,
                                                               const MIGRtpsGuid *participant,
                                                               int addDisposedSamples,
                                                               const DISCSourceInfo *source,
                                                               REDAWorker *worker);

/* Messages both kinds of handles print (PluginManagerHandlesEndpoint.cpp). */
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_OWN_ENTITY_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_COOKIE_ASSERT_FAILURE_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENTITY_UNREGISTERED_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_REMOVING_BY_COOKIE_d;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_UNREGISTERING_BY_COOKIE_d;

/* What both kinds of handles share (PluginManagerHandlesEndpoint.cpp). */
/* Starts the worker's cursor of perWorker and locks its table.
 * Returns: the cursor, or NULL (logged "!start %s", "!lock %s"). */
REDACursor *DISCPluginManager_startLockedCursor(REDACursorPerWorker *perWorker, const char *table,
                                                const char *context, REDAWorker *worker);
/* Opens the cookie record of handle for modification through the first
 * cookie cursor, table locked. Returns: its area with *cursorOut to
 * finish, or NULL with nothing open (logged). */
DISCCookieRW *DISCPluginManager_openCookieRecord(DISCPluginManager *manager,
                                                 const DISCCookieHandle *handle,
                                                 REDACursor **cursorOut, const char *context,
                                                 REDAWorker *worker);
/* Unlinks node from list and gives it back to the node pool, cleared. */
void DISCPluginManager_returnCookieNode(DISCPluginManager *manager, REDAInlineList *list,
                                        DISCAssertedEntity *node);
/* True (logged "bad parameter cookieHandle->_plugin") when handle is given
 * and names another plug-in than plugin. */
bool DISCPluginManager_isForeignCookie(const void *plugin, const DISCCookieHandle *handle,
                                       const char *context);
/* The line of record with guid's text at level (when that level is on),
 * then the time when one is given. */
void DISCPluginManager_logGuid(int level, const char *context, const JIXLogMessageRecord &record,
                               const MIGRtpsGuid *guid, const JIXNtpTime *time);
/* "plugin removing (unregistering) %d remote entities by cookie" and the
 * time, when remote status lines are on. */
void DISCPluginManager_logByCookie(bool remove, int32_t count, const JIXNtpTime &time,
                                   const char *context);

/* The GUID as "%#X,%#X,%#X,%#X" text, for the handles' messages. */
struct DISCGuidText {
    char text[48];
    explicit DISCGuidText(const MIGRtpsGuid *guid);
};
/* The manager's external clock (the internal one without it); {0, 0}
 * without a facade. */
JIXNtpTime DISCPluginManager_getTime(const DISCPluginManager *manager);
/* "at {%08x,%08X}" at level under the manager's submodule. */
void DISCPluginManager_logTime(const JIXNtpTime &time, int level);

/* ------------------------------------------------------------------------
 * Participant discovery handles (PluginManagerHandlesParticipant.cpp):
 * what a PDP reports through its handle. *failReason as for the endpoint
 * handles. */

/* Asserts the announced participant: its record (asserting PDPs counted,
 * changes detected), the presentation participant, the other PDPs and
 * the EDPs when it changed, the cookie. *notAccepted (when given): 1 for a
 * participant of another domain, an ignored one or one announcing an
 * ignored locator (TRUE). Holds _tableEA until it returns. Returns: 1, or
 * 0 (logged; DISC_FAIL_REASON_BAD_PARAMETER for the own GUID prefix). */
int DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
    DISCParticipantDiscoveryPlugin *plugin, int *failReason, int32_t *notAccepted,
    const DISCBuiltinTopicParticipantData *sample, const DISCSourceInfo *source,
    const DISCCookieHandle *cookie, const DISCParticipantOrigin *origin, REDAWorker *worker);
/* Removal is final whichever PDPs assert the participant; its endpoints
 * leave the presentation participant and the endpoint tables. An unknown
 * participant is TRUE with a status line. Returns: 0 (logged) when its
 * endpoints cannot all leave the presentation participant, or the
 * participant cannot once they have, which then keeps the participant
 * with what is left of them, unregistered, and the record stays asserted
 * by this PDP. */
int DISCParticipantDiscoveryPlugin_removeRemoteParticipant(DISCParticipantDiscoveryPlugin *plugin,
                                                           int *failReason, const MIGRtpsGuid *guid,
                                                           const DISCSourceInfo *source,
                                                           const DISCParticipantOrigin *origin,
                                                           REDAWorker *worker);
/* The shared step: cursor on the record (table locked), rw being
 * modified (the change ends here); with addDisposedSample the disposed
 * samples of the participant and its endpoints. */
int DISCParticipantDiscoveryPlugin_removeRemoteParticipantI(
    DISCParticipantDiscoveryPlugin *plugin, int *failReason, const MIGRtpsGuid *guid,
    REDACursor *cursor, DISCRemoteParticipantRW *rw, const DISCSourceInfo *source,
    const DISCParticipantOrigin *origin, int addDisposedSample, REDAWorker *worker);
int DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
    DISCParticipantDiscoveryPlugin *plugin, int *failReason, const DISCCookieHandle *cookie,
    const DISCSourceInfo *source, const DISCParticipantOrigin *origin, REDAWorker *worker);
/* This PDP stops asserting the participant; the last one to stop has the
 * consulted EDPs unregister its readers, then its writers, unregisters it
 * in the presentation participant and removes the record. */
int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
    DISCParticipantDiscoveryPlugin *plugin, int *failReason, const MIGRtpsGuid *guid,
    const DISCSourceInfo *source, const DISCParticipantOrigin *origin, REDAWorker *worker);
int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantI(
    DISCParticipantDiscoveryPlugin *plugin, int *failReason, int32_t *fullyUnregistered,
    const MIGRtpsGuid *guid, REDACursor *cursor, DISCRemoteParticipantRW *rw,
    const DISCSourceInfo *source, const DISCParticipantOrigin *origin, REDAWorker *worker);
int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantsByCookie(
    DISCParticipantDiscoveryPlugin *plugin, int *failReason, const DISCCookieHandle *cookie,
    const DISCSourceInfo *source, const DISCParticipantOrigin *origin, REDAWorker *worker);
/* May the announcement of participant guid be used? sampleHash is the
 * hash the reader computed for the sample (or NULL), signature the
 * signature record the reader kept with it (or NULL: it came unsigned),
 * instanceState the sample's instance state.
 * Returns: 1 when the manager does not verify signatures or the record is
 * marked verified (flag 1); otherwise the presentation participant's
 * answer (PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI,
 * logged there), the status bits signed being 0 for an alive sample, 2
 * for one without writers and 3 for a disposed one. */
int DISCParticipantDiscoveryPlugin_verifyRemoteParticipantDiscoverySampleSignatureI(
    DISCParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid *guid, const JIXOsapiHash *sampleHash,
    const PRESSampleSignature *signature, int32_t instanceState, REDAWorker *worker);
int DISCParticipantDiscoveryPlugin_assertCookie(DISCParticipantDiscoveryPlugin *plugin,
                                                int *failReason, DISCCookieHandle *handle,
                                                const DISCCookieValue *value, REDAWorker *worker);
int DISCParticipantDiscoveryPlugin_removeCookie(DISCParticipantDiscoveryPlugin *plugin,
                                                int *failReason, const DISCCookieHandle *handle,
                                                REDAWorker *worker);
int DISCParticipantDiscoveryPlugin_removeCookieByValue(DISCParticipantDiscoveryPlugin *plugin,
                                                       int *failReason,
                                                       const DISCCookieValue *value,
                                                       REDAWorker *worker);
/* Whether plugin was told of the remote participant guid before (slot 3
 * or 5 of an earlier assertion of the record); 0 when it has no record. A
 * PDP's slot 3 tells a first report from one that repeats it. */
int DISCParticipantDiscoveryPlugin_wasToldOfRemoteParticipant(
    DISCParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid *guid, REDAWorker *worker);
int32_t DISCParticipantDiscoveryPlugin_getDomainId(const DISCParticipantDiscoveryPlugin *plugin);
PRESParticipant *DISCParticipantDiscoveryPlugin_getParticipant(
    const DISCParticipantDiscoveryPlugin *plugin);
REDAExclusiveArea *DISCParticipantDiscoveryPlugin_getTableEa(
    const DISCParticipantDiscoveryPlugin *plugin);
void *DISCParticipantDiscoveryPlugin_getUserData(const DISCParticipantDiscoveryPlugin *plugin);
void DISCParticipantDiscoveryPlugin_setUserData(DISCParticipantDiscoveryPlugin *plugin,
                                                void *userData);

#endif
