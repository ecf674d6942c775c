/* ParticipantImpl: the participant record and its table records, shared by
 * the participant's own files only (Participant*.cpp, ContentFilterType.cpp
 * and the modules later built on the participant inside this layer).
 *
 * Files, bottom to top: ParticipantTables.cpp (the fourteen table layouts,
 * their callbacks, the cursor helpers), ParticipantProperty.cpp (stored
 * property, pools, endpoint locators), ParticipantService.cpp (service list
 * and interned names), ContentFilterType.cpp, Participant.cpp (creation,
 * deletion, cleanup), then ParticipantLiveliness.cpp, ParticipantSecurity.cpp
 * and ParticipantLifecycle.cpp (enable to shutdown), the top of the stack.
 *
 * Layer: presentation. Threads: see Participant.h; the lock of each field
 * is given at the record. */
#ifndef PRESENTATION_PARTICIPANTIMPL_H
#define PRESENTATION_PARTICIPANTIMPL_H

#include "presentation/Condition.h"
#include "presentation/ContentFilterType.h"
#include "presentation/ContentFilteredTopic.h"
#include "presentation/FlowController.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PresentationLog.h"
#include "presentation/RemoteParticipant.h"
#include "presentation/RemoteParticipantSecurity.h"
#include "presentation/TypePlugin.h"

#include "cdr/TypeObjectFactory.h"
#include "event/ActiveDatabase.h"
#include "event/EventGenerator.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/Database.h"
#include "datastruct/InlineList.h"
#include "datastruct/fastBuffer.h"
#include "platform/Semaphore.h"
#include "platform/md5.h"

#include <cstdint>

constexpr int PRES_PARTICIPANT_SUBMODULE = PRES_SUBMODULE_MASK_PARTICIPANT;

/* Octets of the key of a "string" record: at most 255 characters and NUL. */
constexpr int PRES_PARTICIPANT_STRING_KEY_SIZE = 256;

/* Indices of the tables, in creation order. */
enum PRESParticipantTableIndex {
    PRES_TABLE_STRING,
    PRES_TABLE_TYPE_OBJECT,
    PRES_TABLE_LOCAL_TYPE,
    PRES_TABLE_LOCAL_TOPIC,
    PRES_TABLE_FLOW_CONTROLLER,
    PRES_TABLE_CONTENT_FILTERED_TOPIC,
    PRES_TABLE_CONTENT_FILTER_TYPE,
    PRES_TABLE_CONTENT_FILTERED_GROUP,
    PRES_TABLE_TOPIC_TYPE,
    PRES_TABLE_REMOTE_PARTICIPANT,
    PRES_TABLE_IGNORED_ENTITY,
    PRES_TABLE_IGNORED_LOCATOR,
    PRES_TABLE_TOPIC_SEMAPHORE,
    PRES_TABLE_LOCATOR_REMOTE_PARTICIPANT,
    PRES_TABLE_COUNT
};

/* ========================================================================
 * Table records, by table */

/* "string": key the name in 256 octets, read-write area the count. */
struct PRESStringRW {
    int32_t referenceCount;
};

/* "typeObject": key the 16-octet digest, read-only area the TypeObject. */
struct PRESTypeObjectRO {
    JIXCdrTypeObject *typeObject; /* made by typeObjectFactory; freed by the finalizer */
};
struct PRESTypeObjectRW {
    int32_t numRemoteEndpoints;
    int32_t numLocalTopics;
};

/* "localType": key the type name's reference (one count of the name held
 * by the record). The read-only area is zero-filled before it is set, so
 * its padding compares equal. */
struct PRESLocalTypeRO {
    PRESTypePlugin typePlugin;          /* copy; a builtin type's typeCode from its configuration */
    void *registrationData;             /* the registrant's; not owned */
    REDAWeakReference typeObjectWR;     /* one local use of "typeObject"; unset when none */
    int32_t requiresFilterOnSerialized; /* boolean: filter on the serialized form */
};
struct PRESLocalTypeRW {
    int32_t topicCount;    /* local topics of the type */
    void *participantData; /* onParticipantAttached's result; given back on detach */
};

/* "localTopic". */
struct PRESLocalTopicKey {
    REDAWeakReference topicStringWR;
    REDAWeakReference typeStringWR; /* all zero unless duplicate topics are allowed */
};
/* The topic entity: the presentation entity header, then its references. */
struct PRESTopic {
    int32_t state;
    MIGRtpsGuid guid;
    PRESParticipant *participant;
    PRESStatusCondition statusCondition;
    void *userObject;
    REDAWeakReference selfWR;
    REDAWeakReference topicTypeWR;
};
struct PRESLocalTopicRW {
    PRESTopic *topic; /* the topic below */
    int32_t totalCount;
    int32_t totalCountChange;
    PRESTopicListener *listener;
    int32_t listenerMask;
    PRESTopicProperty property;
    int32_t localEndpointCount;
    int32_t findCount;
    PRESTopic topicRecord;
    /* then the topic user object */
};

/* "flowController": key the name's reference, read-write area the
 * controller followed by its user object. */
struct PRESFlowController {
    void *userObject; /* into this area after property; NULL when none */
    PRESParticipant *participant;
    JIXEventJobDispatcherTokenBucket *tokenBucket; /* held once */
    REDAWeakReference selfWR;
    int32_t localWriterCount;
    int32_t isBuiltin;
    PRESFlowControllerProperty property;
    /* then the user object */
};

/* "contentFilteredTopic": key the name's reference. Records are asserted
 * with tableEA as their area. */
struct PRESContentFilteredTopicRO {
    void *_filter_object;           /* the filter type's */
    REDAWeakReference filterTypeWR; /* "contentFilterType"; one count held */
    PRESTopic *_related_topic;      /* one local endpoint count held */
};
struct PRESContentFilteredTopicRW {
    PRESContentFilteredTopic *_topic; /* topicObject below; NULL once finalized */
    char *_filterExpression;          /* owned (VXQB) */
    char **parameters;                /* owned (VXQE): pointers, then the strings */
    int32_t parameterCount;
    PRESContentFilteredTopicImmutable immutable;
    PRESContentFilterPolicy filterPolicy; /* the compiled filter; destroy finalizes it */
    int32_t _numLocalEndpoint;                    /* associated readers */
    PRESContentFilteredTopic topicObject;
    /* then the user object */
};

/* "contentFilterType": key the name's reference. */
struct PRESContentFilterTypeRO {
    PRESContentFilterCompileFunction _compile;
    PRESContentFilterWriterFunction writerCompile;
    PRESContentFilterEvaluateFunction _evaluate;
    PRESContentFilterWriterFunction writerEvaluate;
    PRESContentFilterEvaluateFunction _evaluateOnSerialized;
    PRESContentFilterQueryFunction query;
    PRESContentFilterFinalizeFunction finalize;
    PRESContentFilterWriterFunction writerFinalize;
    PRESContentFilterWriterFunction writerAttach;
    PRESContentFilterWriterFunction writerDetach;
    PRESContentFilterWriterFunction writerReturnLoan;
    void *_filter_object;
    int32_t isBuiltin;
};
struct PRESContentFilterTypeRW {
    int32_t _referenceCount;
    REDAWeakReference selfWR;
};

/* "contentFilteredGroup": one record per topic and reader; the readers
 * of one topic are adjacent, and a probe with a NULL reader finds the
 * first of them. */
struct PRESContentFilteredGroupKey {
    REDAWeakReference nameWR;  /* the topic's name: its record's key */
    REDAWeakReference topicWR; /* the topic's record */
    PRESPsReader *reader;      /* not owned */
};
struct PRESContentFilteredGroupRO {
    PRESService *service; /* the reader's */
};

/* "topicType". */
struct PRESTopicTypeKey {
    REDAWeakReference topicStringWR;
    REDAWeakReference typeStringWR;
};
struct PRESTopicTypeRW {
    int32_t numRemoteEndpoints;
    REDAWeakReference localTopicWR;
    int32_t ignoreTopic;
};

/* "remoteParticipant": key the GUID prefix. The security records are
 * PRESRemoteParticipantSecurity (RemoteParticipantSecurity.h). */
/* The read-only area: what a remote participant may not change while its
 * record lives, but for its lease, which it may announce anew and the
 * read-write area keeps (RemoteParticipantRecord.cpp copies, compares and
 * finalizes it). transportInfo's buffer is the record's, from
 * remoteParticipantTransportInfoSeqFastBufferPool. */
struct PRESRemoteParticipantRO {
    uint16_t protocolVersion;
    uint16_t vendorId;
    int32_t managerKeyCount; /* 0..4 */
    uint32_t managerKeys[4];
    JIXNtpTime leaseDuration; /* as first announced; the peer is judged by the read-write area's */
    PRESProductVersion productVersion;
    int32_t pluginPromiscuityKind;
    uint32_t builtinEndpointMask;
    PRESTransportInfoSeq transportInfo;
    int32_t sharedMemoryCompatibility; /* 1: the two cannot talk over shared memory */
    uint32_t vendorBuiltinEndpointMask;
    /* nonce of the peer's signed announcements, 0 while none was seen;
     * learnt until the peer is authenticated, then fixed; read and
     * written under the record's area */
    uint32_t discoverySampleSigned;
    void *identityTokenSample;      /* security channel sample; NULL when none */
    int32_t serviceKind;
};
/* The read-write area: what each announcement refreshes, the liveliness
 * stamps, the unregistered flag and the security state. The buffers of
 * userData, participantName and property are the record's, from the
 * participant's pools. The locators are kept in the order metatraffic
 * unicast, default unicast, metatraffic multicast, default multicast;
 * copies map them by name. */
struct PRESRemoteParticipantRW {
    int32_t unregistered;
    JIXNtpTime manualLivelinessTs;
    JIXNtpTime autoLivelinessTs; /* the lease is measured from it */
    PRESSequenceOctet userData;
    PRESRemoteParticipantSecurity primarySecurity;
    PRESRemoteParticipantSecurity secondarySecurity; /* state 0 unless re-authenticating */
    JIXNtpTime secureManualLivelinessTs;
    JIXNtpTime secureAutoLivelinessTs;
    uint64_t discoverySampleSignatureData;
    JIXOsapiHash lastDiscoverySampleHash;
    REDAInlineList receivedSampleHashList; /* of sampleHashFastBufferPool nodes */
    PRESEntityNameQosPolicy participantName;
    PRESSequenceProperty property;
    PRESLocatorQosPolicy metatrafficUnicastLocators;
    PRESLocatorQosPolicy defaultUnicastLocators;
    PRESLocatorQosPolicy metatrafficMulticastLocators;
    PRESLocatorQosPolicy defaultMulticastLocators;
    /* 1 while the peer's builtin channels, first asserted when it was new,
     * failed, or a known peer's ping step failed: the ping channel holds
     * none of its references, and its next assertion asserts the channels
     * as for a new peer. */
    int32_t builtinChannelsIncomplete;
    /* 1 while the remote endpoints that took the peer's default locators
     * failed to follow its last new ones: its next assertion has them
     * follow again, changed or not. */
    int32_t derivedLocatorsUnfollowed;
    /* 1 while the liveliness and service request endpoints of the known
     * peer failed to follow its last new metatraffic locators: its next
     * assertion asserts them again, changed or not. */
    int32_t metatrafficUnfollowed;
    /* 1 while this side's crypto tokens to the authorized peer could not
     * be sent (their send was not scheduled): its next assertion sends
     * them. */
    int32_t cryptoTokensUnsent;
    /* The lease the peer is judged by (the purge, and the liveliness of
     * its announcer): its last accepted announcement's, which may differ
     * from the first one the read-only area keeps; seconds 0x7FFFFFFF:
     * never expires. Stored in atomic words: the purge and the reader
     * liveliness check copy it without the area. */
    JIXNtpTime leaseDuration;
};

/* "ignoredEntity": key a GUID. */
struct PRESIgnoredEntityRW {
    REDAInlineListNode node;  /* in ignoredEntityList for a participant */
    REDAWeakReference selfWR;
};

/* "topicSemaphore": one record per thread waiting for a topic. */
struct PRESTopicSemaphoreKey {
    REDAWeakReference topicStringWR;
    JIXOsapiSemaphore *semaphore;
};

/* "locatorRemoteParticipant". */
struct PRESLocatorParticipantKey {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    JIXNetioLocator locator;
};
struct PRESLocatorParticipantRO {
    JIXNtpTime leaseDuration;
    int32_t secure;
};
struct PRESLocatorParticipantRW {
    JIXNtpTime timestamp;
    int32_t status;    /* 1 active, 2 inactive */
    int32_t announced;
    REDAInlineListNode node;
    JIXNetioLocator locator;
};

/* ========================================================================
 * The participant record */

/* An event listener of the participant: the generator's record, then the
 * participant it serves. */
struct PRESParticipantEventListener {
    JIXEventGeneratorListener base;
    PRESParticipant *participant;
};

/* A buffer of octets kept for the trusted state. */
struct PRESParticipantOctetBuffer {
    uint32_t length;
    uint8_t *pointer; /* owned (VXQE, aligned 8); only grows */
    uint32_t capacity;
};

/* The record and the participant user object are one aligned allocation
 * (VXQE). Fields in order; the guard of each is noted (tableEA unless
 * said otherwise; "fixed" fields do not change after creation). */
struct PRESParticipant {
    int32_t state; /* 1; atomic: the event threads read it without tableEA */
    MIGRtpsGuid guid;                               /* 2, fixed */
    PRESParticipant *participant;                   /* 3, this record */
    PRESStatusCondition statusCondition;            /* 4, in tableEA */
    void *userObject;                               /* 5, fixed; NULL when none */
    PRESParticipantProperty property;               /* 6 */
    PRESRemoteParticipantPurgeListener *remoteParticipantPurgeListener; /* 7, owned */
    /* 8: cursors per worker, owned */
    REDACursorPerWorker *stringCursorPerWorker;
    REDACursorPerWorker *typeObjectCursorPerWorker;
    REDACursorPerWorker *localTypeCursorPerWorker;
    REDACursorPerWorker *localTopicCursorPerWorker;
    REDACursorPerWorker *localTopicSecondCursorPerWorker;
    REDACursorPerWorker *contentFilteredTopicCursorPerWorker;
    REDACursorPerWorker *contentFilterTypeCursorPerWorker;
    REDACursorPerWorker *contentFilteredGroupCursorPerWorker;
    REDACursorPerWorker *topicTypeCursorPerWorker;
    REDACursorPerWorker *topicTypeSecondCursorPerWorker;
    REDACursorPerWorker *flowControllerCursorPerWorker;
    REDACursorPerWorker *remoteParticipantCursorPerWorker;
    REDACursorPerWorker *remoteParticipantSecondCursorPerWorker;
    REDACursorPerWorker *ignoredEntityCursorPerWorker;
    REDACursorPerWorker *ignoredLocatorCursorPerWorker;
    REDACursorPerWorker *topicSemaphoreCursorPerWorker;
    REDACursorPerWorker *locatorRemoteParticipantCursorPerWorker;
    REDAObjectPerWorker *semaphorePerWorker;        /* 9, owned */
    REDAInlineList serviceList;                     /* 10, of PRESParticipantServiceNode */
    int32_t serviceCount;
    PRESParticipantListener listener;               /* 11 */
    uint32_t listenerMask;
    /* 12, not owned; set under tableEA with a release store, as a peer's
     * authorization reads it without tableEA */
    PRESLocalParticipantConfigListener *localParticipantConfigListener;
    int32_t participantDeletedNotified;             /* 13 */
    void *database;         /* 14: REDADatabase (passive) or JIXEventActiveDatabase; not owned */
    REDAWorkerFactory *workerFactory;               /* 15, not owned */
    COMMENDFacade *facade;                          /* 16, owned; passive or active */
    JIXClock *clock;                                /* 17, not owned */
    JIXClock *internalClock;
    REDAExclusiveArea *tableEA;                     /* 18, not owned */
    REDAExclusiveArea *topicSemaphoreEA;            /* 19, not owned */
    /* 20: liveliness; lastLivelinessUpdate under its own semaphore.
     * lastRefreshTime is one 64-bit atomic word (seconds in the upper half,
     * fraction in the lower; PRESParticipant_loadRefreshTime), so a reader
     * never sees half of an update, also on 32-bit builds; livelinessAsserted
     * is an atomic word set by writers and cleared by the refresh.
     * What every write touches (the flag, the time and its mutex) is the
     * record liveliness of ParticipantLiveliness.h, on a cache line of its
     * own (the record is allocated aligned to it), so a write under
     * contention moves one line between the writers, not three. */
    alignas(8) uint64_t lastRefreshTime;
    JIXNtpTime livelinessUpdateRate[2];
    PRESParticipantLiveliness liveliness;
    /* 21: pools and buffers, owned */
    REDAFastBufferPool *remoteParticipantUserDataFastBufferPool;
    REDAFastBufferPool *localTopicTopicDataFastBufferPool;
    REDAFastBufferPool *contentfilterPropertyPool;
    JIXCdrTypeObjectFactory *typeObjectFactory;
    uint8_t *typeObjectSerializationBuffer;         /* VXQC */
    REDAFastBufferPool *remoteParticipantPropertyListFastBufferPool;
    REDAFastBufferPool *remoteParticipantParticipantNameFastBufferPool;
    REDAFastBufferPool *sampleHashFastBufferPool;
    /* 22: event listeners, parameter the participant */
    PRESParticipantEventListener inconsistentTopicInvokeListener;
    PRESParticipantEventListener inconsistentTopicNotifyListener;
    PRESParticipantEventListener securityChannelWriteListener;
    PRESParticipantEventListener authenticationInProgressListener;
    JIXNtpTime authenticationTimeout;               /* 23 */
    JIXNtpTime authenticationRequestDelay;
    uint32_t topicObjectIdCounter;                  /* 24: object ids made; 24 bits used */
    PRESEntityFinalizeListener entityFinalizeListener; /* 25 */
    REDAFastBufferPool *remoteParticipantTransportInfoSeqFastBufferPool; /* 26, owned */
    REDAInlineList ignoredEntityList;               /* 27 */
    JIXOsapiThreadFactory *threadFactory;           /* 28, not owned */
    int32_t postEnabled; /* 29: atomic word (set once by enabling, read by the event thread) */
    void *interParticipantChannel;                  /* 30, not owned */
    void *locatorPingChannel;
    PRESParticipantSecurity security;               /* 31 */
    void *securityChannel;                          /* 32, not owned */
    void *builtinChannelDiscoveryForwarder;
    PRESParticipantOctetBuffer trustedStateBigEndian;    /* 33 */
    PRESParticipantOctetBuffer trustedStateLittleEndian;
    uint32_t sessionNonce;                          /* 34 */
    alignas(8) uint64_t sessionEpoch;               /* 64-bit atomic; only grows */
    /* The decodes of remote participants' protected data under way, each
     * counted in the phase it began in (the low bit of remoteDecodePhase):
     * a replaced session's crypto handle is released only once both
     * phases were seen empty (PRESParticipant_awaitRemoteDecodes). Atomic
     * words. */
    uint32_t remoteDecodePhase;
    int32_t remoteDecodes[2];
    int32_t participantDiscoveryStateless;          /* 35 */
    /* Atomic word, 0 until the first record is put into "ignoredEntity"
     * (PRESParticipant_noteIgnoredEntity), then 1 for good; lets the
     * per-sample ignore check answer without a cursor while nothing was
     * ever ignored. */
    int32_t ignoredEntityNoted;
};

/* The writers' liveliness update, inline at their call sites (the
 * participant's record of ParticipantLiveliness.h).
 * Returns: as PRESParticipantLiveliness_update. */
inline int PRESParticipant_updateLivelinessI(PRESParticipant *p, const JIXNtpTime *time)
{
    return PRESParticipantLiveliness_update(&p->liveliness, time);
}

/* The refresh time as one atomic word (field 20): any thread reads it. */
inline void PRESParticipant_storeRefreshTime(PRESParticipant *p, const JIXNtpTime &time)
{
    const uint64_t word = static_cast<uint64_t>(static_cast<uint32_t>(time.sec)) << 32 | time.frac;
    __atomic_store_n(&p->lastRefreshTime, word, __ATOMIC_RELEASE);
}
inline JIXNtpTime PRESParticipant_loadRefreshTime(const PRESParticipant *p)
{
    const uint64_t word = __atomic_load_n(&p->lastRefreshTime, __ATOMIC_ACQUIRE);
    return {static_cast<int32_t>(static_cast<uint32_t>(word >> 32)),
            static_cast<uint32_t>(word)};
}

/* ignoredEntityNoted. Every call that may insert into "ignoredEntity" notes it
 * first, with the table locked (release); the ignore check reads the word
 * (acquire) before it opens a cursor. A check that still reads 0 runs
 * before the insertion, so it answers as a check that ran just before the
 * ignore call did: the sample it lets through is one the ignore could not
 * have stopped anyway, as a sample already past the check. Records are
 * only removed again by an eviction that puts another in, by a failed
 * insertion and by the shutdown, so the word is never cleared. */
inline void PRESParticipant_noteIgnoredEntity(PRESParticipant *p)
{
    __atomic_store_n(&p->ignoredEntityNoted, 1, __ATOMIC_RELEASE);
}
inline bool PRESParticipant_mayHaveIgnoredEntity(const PRESParticipant *p)
{
    return __atomic_load_n(&p->ignoredEntityNoted, __ATOMIC_ACQUIRE) != 0;
}

/* ========================================================================
 * Shared helpers (ParticipantTables.cpp) */

/* Returns: the REDADatabase holding the tables, or NULL. */
REDADatabase *PRESParticipant_getTableDatabase(const PRESParticipant *participant);

/* Returns: the offset of the topic user object in a "localTopic"
 * read-write area, or -1 when topics have none. */
int32_t PRESParticipant_getTopicUserObjectOffset(const PRESParticipant *participant);

/* Creates the fourteen tables in order, each followed by its cursors, and,
 * between "topicSemaphore" and "locatorRemoteParticipant", the
 * per-worker semaphores, the builtin content filters and the liveliness
 * semaphore. Returns: 1, or 0 (logged once). */
int PRESParticipant_createTables(PRESParticipant *participant, REDADatabase *database,
                                 REDAWorker *worker);
/* Destroys the seventeen cursors (NULL entries skipped). */
void PRESParticipant_destroyCursors(PRESParticipant *participant, REDADatabase *database,
                                    REDAWorker *worker);

/* Offset of the user object that ends an area of fixedSize octets, for the
 * participant property's user-object size and alignment (the layout of
 * design note 2 of ParticipantTables.cpp). Returns: -1 when there is none. */
int32_t PRESParticipant_getUserObjectOffset(size_t fixedSize, int32_t size, int32_t alignment);

/* The logger of the participant's cursor frames: their failure lines are
 * errors of the participant submodule, as PRESParticipant_logError prints. */
inline constexpr REDACursorFrameLogger PRES_PARTICIPANT_FRAME_LOGGER = {PRESLog_logFrameLine,
                                                                        PRES_PARTICIPANT_SUBMODULE};

/* Logs an error of the participant submodule under context. */
#define PRESParticipant_logError(CONTEXT, ...)                                       \
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_PARTICIPANT_SUBMODULE, (CONTEXT), \
                       __VA_ARGS__)
#define PRESParticipant_logWarning(CONTEXT, ...)                                \
    PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_PARTICIPANT_SUBMODULE, (CONTEXT), \
                       __VA_ARGS__)

/* The callbacks of the tables, defined in ParticipantTables.cpp. */
int PRESParticipant_compareString(const void *left, const void *right);
int PRESParticipant_hashString(const void *key, int bucketCount);
void PRESParticipant_printString(const void *name, const char *label, int indent);
int PRESParticipant_compareTypeObjectTableKey(const void *left, const void *right);
void PRESParticipant_printTypeObjectTableKey(const void *key, const char *label, int indent);
int PRESParticipant_compareTypeObjectTableRO(const void *left, const void *right);
void PRESParticipant_printTypeObjectTableRO(const void *area, const char *label, int indent);
int PRESParticipant_compareTypeObjectTableRW(const void *left, const void *right);
void PRESParticipant_printTypeObjectTableRW(const void *area, const char *label, int indent);
void PRESParticipant_typeObjectTableFinalizeRecordFnc(void *participant, void *key,
                                                      void *readOnly, void *readWrite,
                                                      REDAWorker *worker);
int PRESParticipant_compareLocalTypeRO(const void *left, const void *right);
void PRESParticipant_printLocalTypeRO(const void *area, const char *label, int indent);
int PRESLocalTopicKey_compare(const void *left, const void *right);
int PRESParticipant_compareLocalTopicRO(const void *left, const void *right);
void PRESParticipant_printLocalTopicRO(const void *area, const char *label, int indent);
int PRESParticipant_compareLocalTopicRW(const void *left, const void *right);
void PRESParticipant_printLocalTopicRW(const void *area, const char *label, int indent);
void PRESParticipant_finalizeLocalTopicRecord(void *participant, void *key, void *readOnly,
                                              void *readWrite, REDAWorker *worker);
int PRESParticipant_compareFlowControllerRO(const void *left, const void *right);
void PRESParticipant_printFlowControllerRO(const void *area, const char *label, int indent);
int PRESParticipant_compareFlowControllerRW(const void *left, const void *right);
void PRESParticipant_printFlowControllerRW(const void *area, const char *label, int indent);
int PRESParticipant_compareContentFilteredTopicRO(const void *left, const void *right);
void PRESParticipant_printContentFilteredTopicRO(const void *area, const char *label, int indent);
int PRESParticipant_compareContentFilteredTopicRW(const void *left, const void *right);
void PRESParticipant_printContentFilteredTopicRW(const void *area, const char *label, int indent);
void PRESParticipant_finalizeContentFilteredTopicRecord(void *participant, void *key,
                                                        void *readOnly, void *readWrite,
                                                        REDAWorker *worker);
int PRESParticipant_compareContentFilterTypeRO(const void *left, const void *right);
void PRESParticipant_printContentFilterTypeRO(const void *area, const char *label, int indent);
int PRESParticipant_compareContentFilterTypeRW(const void *left, const void *right);
void PRESParticipant_printContentFilterTypeRW(const void *area, const char *label, int indent);
void PRESParticipant_finalizeContentFilterTypeRecord(void *participant, void *key,
                                                     void *readOnly, void *readWrite,
                                                     REDAWorker *worker);
int PRESParticipant_compareContentFilteredGroupKey(const void *left, const void *right);
int PRESParticipant_compareContentFilteredGroupRO(const void *left, const void *right);
void PRESParticipant_printContentFilteredGroupRO(const void *area, const char *label, int indent);
int PRESParticipant_compareTopicTypeKey(const void *left, const void *right);
void PRESParticipant_printTopicTypeKey(const void *key, const char *label, int indent);
int PRESParticipant_compareTopicTypeRW(const void *left, const void *right);
void PRESParticipant_printTopicTypeRW(const void *area, const char *label, int indent);
int PRESParticipant_compareRemoteParticipantRO(const void *left, const void *right);
int PRESParticipant_compareRemoteParticipantRW(const void *left, const void *right);
void PRESParticipant_printRemoteParticipantRW(const void *area, const char *label, int indent);
void PRESParticipant_printRemoteParticipantKey(const void *key, const char *label, int indent);
void PRESParticipant_finalizeRemoteParticipantRecord(void *participant, void *key,
                                                     void *readOnly, void *readWrite,
                                                     REDAWorker *worker);
void PRESParticipant_finalizeIgnoredEntityRecord(void *participant, void *key, void *readOnly,
                                                 void *readWrite, REDAWorker *worker);
/* Unlinks every record of ignoredEntityList, so that records the database
 * reclaims after the participant is deleted do not reach it. Requires: the
 * participant is being deleted (no other user of the list). */
void PRESParticipant_detachIgnoredEntities(PRESParticipant *participant);
int PRESTopicSemaphoreKey_compare(const void *left, const void *right);
int PRESLocatorParticipantKey_compare(const void *left, const void *right);
void PRESLocatorParticipantKey_print(const void *key, const char *label, int indent);
int PRESLocatorParticipantRO_compare(const void *left, const void *right);
void PRESLocatorParticipantRO_print(const void *area, const char *label, int indent);
int PRESLocatorParticipantRW_compare(const void *left, const void *right);
void PRESLocatorParticipantRW_print(const void *area, const char *label, int indent);

#endif
