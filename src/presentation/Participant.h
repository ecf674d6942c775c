/* PRESParticipant: the local participant of the presentation layer. The
 * domain participant creates exactly one; every topic, type, content
 * filter, flow controller and endpoint of that domain participant passes
 * through it. It owns the participant's fourteen tables, the pools its
 * records draw from, the TypeObject factory and the receive facade; the
 * publication and subscription service plugs in afterwards as a PRESService
 * under a service id.
 *
 * This header is what other modules call: creation and deletion, the
 * properties and endpoint locators, the service list, the interned names
 * (the "string" table) and the records the callers lay out (services,
 * listeners, the security record).
 *
 * Layer: presentation. Threads: every operation runs on the calling thread
 * through its REDAWorker, on the worker's own cursors. tableEA (the domain
 * participant's table area, level 10 by default) guards the tables, the
 * service list, the listeners and the stored property; topicSemaphoreEA
 * (its record area, level 40, possibly the same area) is held while new
 * records of names, topics, filter types and flow controllers are inserted.
 * Creation and deletion run alone. */
#ifndef PRESENTATION_PARTICIPANT_H
#define PRESENTATION_PARTICIPANT_H

#include "presentation/ParticipantProperty.h"
#include "presentation/PresentationTypes.h"

#include "reliability/ActiveFacade.h"

#include "netio/Configurator.h"
#include "rtps/RtpsWire.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"
#include "platform/Clock.h"
#include "platform/ThreadFactory.h"

#include <cstdint>

struct PRESParticipant; /* laid out in ParticipantImpl.h */
struct PRESService;

/* Names of the participant's tables. */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_STRING;               /* "string" */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_TYPE_OBJECT;          /* "typeObject" */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_LOCAL_TYPE;           /* "localType" */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC;          /* "localTopic" */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_FLOW_CONTROLLER;      /* "flowController" */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDTOPIC; /* "contentFilteredTopic" */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTERTYPE;    /* "contentFilterType" */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDGROUP; /* "contentFilteredGroup" */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_TOPIC_TYPE;           /* "topicType" */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_REMOTE_PARTICIPANT;   /* "remoteParticipant" */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_IGNORED_ENTITY;       /* "ignoredEntity" */
extern const char *const PRES_PARTICIPANT_TABLE_IGNORED_LOCATOR;           /* "ignoredLocator" */
extern const char *const PRES_PARTICIPANT_TABLE_NAME_TOPIC_SEMAPHORE;      /* "topicSemaphore" */
extern const char *const PRES_LOCATOR_REMOTE_PARTICIPANT_TABLE_NAME;       /* "locatorRemoteParticipant" */

/* Values of the participant's state. */
constexpr int32_t PRES_PARTICIPANT_STATE_CREATED = 0;
constexpr int32_t PRES_PARTICIPANT_STATE_ENABLED = 1;
constexpr int32_t PRES_PARTICIPANT_STATE_WOKEN = 2;
constexpr int32_t PRES_PARTICIPANT_STATE_SHUT_DOWN = 3;

/* Modes of PRESParticipant_fillLocalEndpointLocator. */
constexpr int PRES_LOCATOR_MODE_UNICAST = 0;
constexpr int PRES_LOCATOR_MODE_MULTICAST = 1;
/* Bit of an entity kind that marks a builtin endpoint. */
constexpr uint32_t PRES_ENTITY_KIND_BUILTIN_BIT = 0x80;

/* ------------------------------------------------------------------------
 * Records the callers lay out */

/* The operation table that heads a service plugged into the participant;
 * the service itself is passed first to each slot. The slots the
 * participant calls are typed; the others take the signature their body
 * gives and are never called from here. */
typedef void (*PRESServiceUntypedSlot)();
struct PRESService {
    PRESServiceUntypedSlot createGroup;                      /* 1 */
    PRESServiceUntypedSlot destroyGroup;                     /* 2 */
    int (*hasGroup)(PRESService *service, REDAWorker *worker); /* 3 */
    PRESServiceUntypedSlot createLocalEndpoint;              /* 4 */
    PRESServiceUntypedSlot destroyLocalEndpoint;             /* 5 */
    PRESServiceUntypedSlot assertRemoteEndpoint;             /* 6 */
    PRESServiceUntypedSlot removeRemoteEndpoint;             /* 7 */
    PRESServiceUntypedSlot removeRemoteEndpointsByTopic;     /* 8 */
    int (*removeMatchingRemoteEndpoints)(PRESService *service, const MIGRtpsGuid *remotePrefix,
                                         int32_t flags, REDAWorker *worker); /* 9 */
    PRESServiceUntypedSlot unregisterRemoteEndpoint;          /* 10 */
    PRESServiceUntypedSlot unregisterMatchingRemoteEndpoints; /* 11 */
    PRESServiceUntypedSlot notifyOfTopicDataChange;           /* 12 */
    PRESServiceUntypedSlot setLocalEndpointConfigListener;    /* 13 */
    PRESServiceUntypedSlot getLocalEndpointConfigListener;    /* 14 */
    PRESServiceUntypedSlot setRemoteEndpointConfigListener;   /* 15 */
    PRESServiceUntypedSlot getRemoteEndpointConfigListener;   /* 16 */
    PRESServiceUntypedSlot getBuiltinChannelForwarder;        /* 17 */
    PRESServiceUntypedSlot notifyOfContentFilterPolicyChange; /* 18 */
    PRESServiceUntypedSlot lookupEntity;                      /* 19 */
    PRESServiceUntypedSlot dispatchBuiltinChannelSample;      /* 20 */
    PRESServiceUntypedSlot enableGroup;                       /* 21 */
    PRESServiceUntypedSlot enableLocalEndpoint;               /* 22 */
    PRESServiceUntypedSlot setServiceListener;                /* 23 */
    PRESServiceUntypedSlot getServiceListener;                /* 24 */
    PRESServiceUntypedSlot enable;                            /* 25 */
    PRESServiceUntypedSlot enableAllEntities;                 /* 26 */
    PRESServiceUntypedSlot destroyAllEntities;                /* 27 */
    PRESServiceUntypedSlot deleteService;                     /* 28 delete */
    PRESServiceUntypedSlot shutdown;                          /* 29 */
    PRESServiceUntypedSlot setLocalEndpointProperty;          /* 30 */
    PRESServiceUntypedSlot getLocalEndpointProperty;          /* 31 */
    PRESServiceUntypedSlot setLocalEndpointListener;          /* 32 */
    PRESServiceUntypedSlot getLocalEndpointListener;          /* 33 */
    PRESServiceUntypedSlot setGroupProperty;                  /* 34 */
    PRESServiceUntypedSlot getGroupProperty;                  /* 35 */
    PRESServiceUntypedSlot setGroupListener;                  /* 36 */
    PRESServiceUntypedSlot getGroupListener;                  /* 37 */
    PRESServiceUntypedSlot lookupEndpointFromGroup;           /* 38 */
    PRESServiceUntypedSlot lookupEndpointByGuidFromGroup;     /* 39 */
    PRESServiceUntypedSlot destroyAllLocalEndpointsInGroup;   /* 40 */
    void (*cleanup)(PRESService *service, REDAWorker *worker); /* 41 */
    int (*finalizeFilteredRemoteReader)(PRESService *service, int *failReason,
                                        const REDAWeakReference *filterType,
                                        REDAWorker *worker); /* 42 */
    int (*finalizeFilteredTypeWriter)(PRESService *service, const REDAWeakReference *filterType,
                                      REDAWorker *worker); /* 43 */
};

/* A service node of the participant's list. Heap structure (VXQA), owned
 * by the participant between assertService and removeService. */
struct PRESParticipantServiceNode {
    REDAInlineListNode node;
    int32_t serviceId;
    PRESService *service;               /* not owned */
    JIXNtpTime livelinessUpdateRate[2]; /* the service's contributions; infinite */
};

struct PRESTopic;
/* The participant's listener: one slot; listenerMask bit 0x1 enables it. */
struct PRESParticipantListener {
    void (*onInconsistentTopic)(PRESParticipantListener *listener, PRESTopic *topic,
                                const void *status, REDAWorker *worker);
};

/* Discovery's listener on the local participant, slots in order. */
struct PRESLocalParticipantConfigListener {
    void (*onAfterLocalParticipantEnabled)(PRESLocalParticipantConfigListener *listener,
                                           const MIGRtpsGuid *guid,
                                           const PRESParticipantProperty *property,
                                           REDAWorker *worker);
    void (*onAfterLocalParticipantPropertyChanged)(PRESLocalParticipantConfigListener *listener,
                                                   const MIGRtpsGuid *guid,
                                                   const PRESParticipantProperty *property,
                                                   REDAWorker *worker);
    PRESServiceUntypedSlot onBeforeLocalParticipantDeleted;
    PRESServiceUntypedSlot onAfterLocalParticipantDeleted;
    PRESServiceUntypedSlot onBeforeRemoteParticipantIgnored;
    PRESServiceUntypedSlot onBeforeRemoteParticipantRemoved;
    PRESServiceUntypedSlot onAfterRemoteParticipantAuthenticated;
    void *listenerData;
};

/* What a service tells discovery of a local endpoint: its property (the
 * service's record) and its security attribute flags (bit 0x2: protected
 * discovery). */
struct PRESLocalEndpointConfigProperty {
    const void *property;
    uint32_t securityAttributes;
};
/* Discovery's listener on a service's local endpoints (slots 13 and 14 of
 * PRESService store and return it), slots in order. */
struct PRESLocalEndpointConfigListener {
    void (*onAfterLocalEndpointEnabled)(PRESLocalEndpointConfigListener *listener,
                                        const MIGRtpsGuid *guid,
                                        const PRESLocalEndpointConfigProperty *property,
                                        REDAWorker *worker);
    void (*onAfterLocalEndpointPropertyChanged)(PRESLocalEndpointConfigListener *listener,
                                                const MIGRtpsGuid *guid,
                                                const PRESLocalEndpointConfigProperty *property,
                                                REDAWorker *worker);
    void (*onAfterLocalEndpointDeleted)(PRESLocalEndpointConfigListener *listener,
                                        const MIGRtpsGuid *guid, int32_t flag,
                                        REDAWorker *worker);
    void *listenerData;
};

/* The factory's listener told when an entity's user object goes. */
struct PRESEntityFinalizeListener {
    void (*onFinalize)(void *param, void *userObject, REDAWorker *worker);
    void *param;
};

/* The forward functions over the security plug-ins, called by position;
 * each takes the presentation participant first. */
typedef void (*PRESTrustForwardSlot)();
struct PRESTrustPluginsForwarder {
    int (*returnIdentityHandle)(PRESParticipant *participant, void *handle);       /* 0 */
    int (*returnIdentityToken)(PRESParticipant *participant, void *token);         /* 1 */
    int (*returnPermissionsHandle)(PRESParticipant *participant, void *handle);    /* 2 */
    int (*returnPermissionsToken)(PRESParticipant *participant, void *token);      /* 3 */
    int (*unregisterParticipant)(PRESParticipant *participant, void *cryptoHandle); /* 4 */
    PRESTrustForwardSlot slots[37];                                                /* 5..41 */
};

/* The local participant's security state, copied whole at creation when
 * authentication is enabled. */
struct PRESParticipantSecurity {
    const PRESTrustPluginsForwarder *forwarder; /* not owned */
    void *cryptoHandle;
    void *identityHandle;
    void *permissionsHandle;
    int32_t unauthenticatedParticipantsAllowed; /* flag 1 */
    int32_t flag2;
    int32_t flag3;
    int32_t discoveryProtected;                 /* flag 4 */
    int32_t livelinessProtected;                /* flag 5 */
    int32_t flag6;
    void *identityToken;    /* returned at deletion */
    void *permissionsToken; /* returned at deletion */
};

/* ------------------------------------------------------------------------
 * Creation and deletion */

/* Creates the participant: its pools, stored property, purge listener,
 * facade (passive when property->isPassive), tables, cursors and builtin
 * content filter. database is the REDADatabase of a passive participant,
 * otherwise the JIXEventActiveDatabase whose database holds the tables.
 * property NULL: the defaults. security is read only when the property
 * enables authentication.
 * Returns: the participant, or NULL (logged once; everything built is
 * deleted). Ownership: the caller's; free with PRESParticipant_delete. */
PRESParticipant *PRESParticipant_new(
    const MIGRtpsGuid *guid, JIXNetioConfigurator *configurator, REDAWorkerFactory *workerFactory,
    void *database, JIXClock *clock, JIXClock *facadeClock, REDAExclusiveArea *tableEA,
    REDAExclusiveArea *topicSemaphoreEA, const COMMENDActiveFacadeThreadListener *threadListener,
    const PRESEntityFinalizeListener *entityFinalizeListener,
    const PRESParticipantProperty *property, const PRESParticipantListener *listener,
    uint32_t listenerMask, const PRESParticipantSecurity *security,
    JIXOsapiThreadFactory *receiveThreadFactory, JIXOsapiThreadFactory *eventThreadFactory,
    JIXOsapiThreadFactory *dispatcherThreadFactory, REDAWorker *worker);

/* Frees everything the participant owns; accepts a partly built record.
 * The tables stay in the database (shutdown removes them); a facade not
 * yet taken down is taken down first. Returns: 1 (*failReason OK), or 0
 * (*failReason ERROR, logged) when a buffer could not be returned; the rest
 * is freed all the same. */
int PRESParticipant_delete(PRESParticipant *participant, int *failReason, REDAWorker *worker);

/* Calls every service's cleanup inside tableEA; only when enabled. */
void PRESParticipant_cleanup(PRESParticipant *participant, REDAWorker *worker);

/* The per-worker binary semaphore's constructor and destructor. */
void *PRESParticipant_createSemaphore(void *param, REDAWorker *worker);
void PRESParticipant_destroySemaphore(void *semaphore, void *param, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Accessors */

int PRESParticipant_isEnabled(const PRESParticipant *participant);
void PRESParticipant_getGuid(const PRESParticipant *participant, MIGRtpsGuid *guid);
uint32_t PRESParticipant_getHostId(const PRESParticipant *participant);
uint32_t PRESParticipant_getAppId(const PRESParticipant *participant);
uint32_t PRESParticipant_getInstanceId(const PRESParticipant *participant);
void *PRESParticipant_getUserObject(const PRESParticipant *participant);
/* Returns: the user object of any presentation entity (its header's).
 * A content-filtered topic has no such header: use
 * PRESContentFilteredTopic_getUserObject. */
void *PRESEntity_getUserObject(const void *entity);
COMMENDFacade *PRESParticipant_getFacade(const PRESParticipant *participant);
REDADatabase *PRESParticipant_getDatabase(const PRESParticipant *participant);

/* ------------------------------------------------------------------------
 * Properties */

/* Copies the stored property into *property, keeping the caller's own
 * storage for user data, property list, names and transport information
 * and filling each only where storage was given. Returns: 1, or 0. */
int PRESParticipant_getProperty(PRESParticipant *participant, PRESParticipantProperty *property,
                                REDAWorker *worker);
/* Changes the changeable fields. *failReason: OK, IMMUTABLE_POLICY (an
 * unchangeable field differs; nothing changed) or ERROR. Returns: 1, or 0. */
int PRESParticipant_setProperty(PRESParticipant *participant, int *failReason,
                                const PRESParticipantProperty *property, REDAWorker *worker);
int PRESParticipant_setPeerHostEpoch(PRESParticipant *participant, int *failReason,
                                     REDAWorker *worker);
/* Returns: 0 when no unchangeable field differs, else the sign of the first
 * difference (logged "!equal property: %s"). Takes no lock. */
int PRESParticipant_compareImmutableProperty(PRESParticipant *participant,
                                             const PRESParticipantProperty *property,
                                             REDAWorker *worker);
int PRESParticipant_storeImmutableProperty(PRESParticipant *participant,
                                           const PRESParticipantProperty *property);
int PRESParticipant_storeMutableProperty(PRESParticipant *participant, int *changed,
                                         const PRESParticipantProperty *property);
/* Recomputes the trusted state of the participant's announcement, its
 * buffers rewritten inside topicSemaphoreEA. Without authentication there
 * is none: returns 1. Requires: no area above topicSemaphoreEA's level
 * held. Returns: 1, or 0 (logged). */
int PRESParticipant_updateTrustedState(PRESParticipant *participant, REDAWorker *worker);

/* Locators of a local endpoint that names none of its own (count < 1),
 * mode unicast or multicast. Returns: 1, or 0. */
int PRESParticipant_fillLocalEndpointLocator(PRESParticipant *participant, int32_t *count,
                                             JIXNetioLocator *locators,
                                             const PRESLocatorQosPolicy *endpointLocators,
                                             uint32_t entityKind, int mode, REDAWorker *worker);
/* Locators of a remote endpoint: announced, else derived from the local
 * participant (own prefix) or the remote participant. Returns: 1, or 0. */
int PRESParticipant_fillRemoteEndpointUnicastLocatorQos(PRESParticipant *participant,
                                                        PRESLocatorDerivableQosPolicy *out,
                                                        const PRESLocatorQosPolicy *announced,
                                                        const MIGRtpsGuid *remoteGuid,
                                                        REDAWorker *worker);
int PRESParticipant_fillRemoteEndpointMulticastLocatorQos(PRESParticipant *participant,
                                                          PRESLocatorDerivableQosPolicy *out,
                                                          const PRESLocatorQosPolicy *announced,
                                                          const MIGRtpsGuid *remoteGuid,
                                                          REDAWorker *worker);

/* Pool helpers: take a buffer from pool for a list (length and string space
 * used 0) or give it back (maximum and length 0, buffer detached).
 * Returns: 1, or 0 when the pool is empty or the sizes do not fit. */
int PRESParticipant_getBufferForSequenceOctet(PRESSequenceOctet *list, REDAFastBufferPool *pool);
int PRESParticipant_getBufferForSequenceTransportInfo(PRESTransportInfoSeq *list,
                                                      REDAFastBufferPool *pool, int32_t maximum);
int PRESParticipant_getBufferForSequenceProperty(PRESSequenceProperty *list,
                                                 REDAFastBufferPool *pool, int32_t maximum,
                                                 int32_t stringMaximum);
int PRESParticipant_getBufferForSequenceEndpointGroup(PRESSequenceEndpointGroup *list,
                                                      REDAFastBufferPool *pool, int32_t maximum,
                                                      int32_t stringMaximum);
int PRESParticipant_returnBufferFromSequenceOctet(PRESSequenceOctet *list,
                                                  REDAFastBufferPool *pool);
int PRESParticipant_returnBufferFromSequenceTransportInfo(PRESTransportInfoSeq *list,
                                                          REDAFastBufferPool *pool);
int PRESParticipant_returnBufferFromSequenceProperty(PRESSequenceProperty *list,
                                                     REDAFastBufferPool *pool);
int PRESParticipant_returnBufferFromSequenceEndpointGroup(PRESSequenceEndpointGroup *list,
                                                          REDAFastBufferPool *pool);
/* Bytes of a property-list pool buffer for m entries and s string octets
 * (m entries, then s + 2m octets). Returns: -1 when it exceeds int32. */
int32_t PRESParticipant_getPropertyBufferSize(int32_t maximum, int32_t stringMaximum);

/* ------------------------------------------------------------------------
 * Services */

/* Registers service under serviceId, first in the list; the same service
 * again succeeds and changes nothing. Returns: 1, or 0 (logged). */
int PRESParticipant_assertService(PRESParticipant *participant, int32_t serviceId,
                                  PRESService *service, REDAWorker *worker);
/* *failReason: OK, NOT_FOUND, PRECONDITION_NOT_MET (the service has groups)
 * or ERROR. Returns: 1, or 0. */
int PRESParticipant_removeService(PRESParticipant *participant, int *failReason, int32_t serviceId,
                                  REDAWorker *worker);
/* No lock: callers hold tableEA or call after the list is complete. */
PRESService *PRESParticipant_getService(const PRESParticipant *participant, int32_t serviceId);
PRESParticipantServiceNode *PRESParticipant_getServiceNode(const PRESParticipant *participant,
                                                           int32_t serviceId);
/* Asks every service to remove the remote endpoints of remotePrefix.
 * Returns: 1 when every service succeeded. */
int PRESParticipant_removeRemoteEndpointsFromServices(PRESParticipant *participant,
                                                      const MIGRtpsGuid *remotePrefix,
                                                      int32_t flags, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Interned names ("string" table). Names longer than 255 characters are
 * refused (logged). */

int PRESParticipant_addStringWeakReference(PRESParticipant *participant, int *failReason,
                                           REDAWeakReference *reference, const char *name,
                                           REDAWorker *worker);
/* Returns: 1 with the record's reference (none created), or 0. */
int PRESParticipant_lookupStringWeakReference(PRESParticipant *participant,
                                              REDAWeakReference *reference, const char *name,
                                              REDAWorker *worker);
/* Returns: the name inside the record (valid while it holds a count). */
const char *PRESParticipant_getStringFromStringWeakReference(PRESParticipant *participant,
                                                             const REDAWeakReference *reference,
                                                             REDAWorker *worker);
/* Copies the name into destination (room for maximumLength + 1 octets).
 * Returns: 1, or 0 when the name is longer than maximumLength. */
int PRESParticipant_copyStringFromStringWeakReference(PRESParticipant *participant,
                                                      char *destination, int32_t maximumLength,
                                                      const REDAWeakReference *reference,
                                                      REDAWorker *worker);
/* Adds delta to the count; never removes the record. */
int PRESParticipant_changeCountInStringWeakReference(PRESParticipant *participant,
                                                     const REDAWeakReference *reference,
                                                     int32_t delta, REDAWorker *worker);
/* Takes one from the count; removes the record at 0 or less. */
int PRESParticipant_removeStringWeakReference(PRESParticipant *participant,
                                              const REDAWeakReference *reference,
                                              REDAWorker *worker);

#endif
