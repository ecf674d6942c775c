/* ParticipantTopic: the participant's local topics ("localTopic"), the
 * threads waiting to find one ("topicSemaphore") and the topic-type pairs
 * of local topics ("topicType").
 *
 * A PRESTopic handle points into its table record: it stays valid while the
 * record exists, and every operation reaches the record again through the
 * topic's selfWR, so a destroyed topic is refused rather than used.
 *
 * Layer: presentation. Threads: any; every operation runs on the caller's
 * thread through its REDAWorker. Create, enable and destroy lock
 * "localTopic" (tableEA) before topicSemaphoreEA; find holds only
 * topicSemaphoreEA while it searches and neither area while it waits, on
 * the worker's own binary semaphore. */
#ifndef PRESENTATION_PARTICIPANTTOPIC_H
#define PRESENTATION_PARTICIPANTTOPIC_H

#include "presentation/Participant.h"

#include <cstdint>

struct PRESLocalTopicRW;
struct PRESTopic;

/* ------------------------------------------------------------------------
 * The topic QoS in presentation form. Every member is built of 32-bit
 * words, so the immutable part (the members before deadline) has no
 * padding and is compared octet for octet. The fixed-size policies have
 * the layout of the announcement records of the same names. */

struct PRESDurabilityQosPolicy {
    int32_t kind;                /* 0 volatile .. 3 persistent */
    int32_t directCommunication; /* 0 or 1 */
};

struct PRESHistoryQosPolicy {
    int32_t kind;     /* 0 keep last, 1 keep all */
    int32_t refilter; /* not sent */
    int32_t depth;
};

struct PRESResourceLimitsQosPolicy {
    int32_t initialSamples;             /* not sent */
    int32_t maxSamples;
    int32_t maxSamplesPerRemoteWriter;  /* not sent */
    int32_t initialInstances;           /* not sent */
    int32_t maxInstances;
    int32_t initialSamplesPerInstance;  /* not sent */
    int32_t maxSamplesPerInstance;
    int32_t instanceHashBuckets;        /* not sent */
};

struct PRESDurabilityServiceQosPolicy {
    JIXNtpTime serviceCleanupDelay;
    PRESHistoryQosPolicy history;
    PRESResourceLimitsQosPolicy resourceLimits;
};

struct PRESOwnershipQosPolicy {
    int32_t kind; /* 0 shared, 1 exclusive */
};

struct PRESDestinationOrderQosPolicy {
    int32_t kind; /* 0 by reception, 1 by source timestamp */
};

struct PRESReliabilityQosPolicy {
    int32_t kind;               /* 1 best effort, 2 reliable */
    JIXNtpTime maxBlockingTime;
    int32_t acknowledgmentKind; /* sent in its own parameter */
};

struct PRESLivelinessQosPolicy {
    int32_t kind;
    JIXNtpTime leaseDuration;
    int32_t assertionsPerLeaseDuration; /* not sent */
};

/* A topic's QoS. The caller's record; in a topic's record, topicData's
 * buffer comes from the participant's localTopicTopicDataFastBufferPool
 * and is owned by the record. */
struct PRESTopicProperty {
    /* immutable once the topic is enabled */
    PRESDurabilityQosPolicy durability;
    PRESDurabilityServiceQosPolicy durabilityService;
    PRESOwnershipQosPolicy ownership;
    PRESLivelinessQosPolicy liveliness;
    PRESReliabilityQosPolicy reliability;
    PRESDestinationOrderQosPolicy destinationOrder;
    PRESHistoryQosPolicy history;
    PRESResourceLimitsQosPolicy resourceLimits;
    int32_t vendorSpecificEntity; /* 1 for builtin topics */
    /* changeable */
    JIXNtpTime deadline;
    JIXNtpTime latencyBudget;
    int32_t transportPriority;
    JIXNtpTime lifespan;
    PRESSequenceOctet topicData;
};

/* Returns: the property a topic created without one gets: volatile,
 * shared, automatic liveliness and deadline, lifespan and lease infinite,
 * best effort, keep last 1, no resource limits, no topic data. */
PRESTopicProperty PRESTopicProperty_default();

/* A topic's inconsistent-topic status: remote topics of the name with
 * another type, counted since enable and since last read. */
struct PRESInconsistentTopicStatus {
    int32_t totalCount;
    int32_t totalCountChange;
};

/* A topic's listener, the caller's: one slot, enabled by mask bit 0x1.
 * Called on the participant's event thread (or in PRESTopic_callListener's
 * caller) with the topic's record area held. */
struct PRESTopicListener {
    void (*onInconsistentTopic)(PRESTopicListener *listener, PRESTopic *topic,
                                const PRESInconsistentTopicStatus *status, REDAWorker *worker);
};

/* Kinds of topics (the low octet of the object id). */
constexpr uint32_t PRES_TOPIC_KIND_USER = 0x0a;
constexpr uint32_t PRES_TOPIC_KIND_USER_VENDOR = 0x4a;
constexpr uint32_t PRES_TOPIC_KIND_BUILTIN_STANDARD = 0x3f;
constexpr uint32_t PRES_TOPIC_KIND_BUILTIN = 0x8a;
constexpr uint32_t PRES_TOPIC_KIND_INTERNAL = 0xca;

/* States of a topic. */
constexpr int32_t PRES_TOPIC_STATE_CREATED = 0;
constexpr int32_t PRES_TOPIC_STATE_ENABLED = 1;
constexpr int32_t PRES_TOPIC_STATE_DESTROYED = 3;

/* The participant property that allows one topic name per type name. */
extern const char *const PRES_PARTICIPANT_PROPERTY_ALLOW_DUPLICATE_TOPIC;

/* Creates topic topicName of the registered type typeName, not enabled.
 * kindOrObjectId: a kind alone (upper 24 bits zero; the participant makes
 * the object id) or a whole object id. property NULL: defaults. *autoEnable
 * (when given) receives the participant's auto-enable setting.
 * Returns: the topic, or NULL (*failReason ERROR or OUT_OF_RESOURCES;
 * every reference taken given back). */
PRESTopic *PRESParticipant_createTopic(PRESParticipant *participant, int *failReason,
                                       int32_t *autoEnable, const char *topicName,
                                       const char *typeName, uint32_t kindOrObjectId,
                                       const PRESTopicProperty *property,
                                       PRESTopicListener *listener, uint32_t listenerMask,
                                       REDAWorker *worker);

/* Finds the enabled topic topicName (of typeName when duplicate topics are
 * allowed and it is given), waiting for an enable up to timeout (NULL:
 * forever; zero or negative: no wait). A found topic must be destroyed once
 * more. Returns: the topic, or NULL (not found, timed out or failed). */
PRESTopic *PRESParticipant_findTopic(PRESParticipant *participant, const char *topicName,
                                     const char *typeName, const JIXNtpTime *timeout,
                                     REDAWorker *worker);

/* Returns: the first local topic named topicName in key order, whatever its
 * type and state, or NULL. */
PRESTopic *PRESParticipant_lookupTopic(PRESParticipant *participant, const char *topicName,
                                       REDAWorker *worker);

/* Enables topic: asserts its topic-type pair and wakes the threads finding
 * its name. Returns: 1 (also when enabled already), or 0. */
int PRESTopic_enable(PRESTopic *topic, int *failReason, REDAWorker *worker);
/* The body of PRESTopic_enable for a caller whose cursor stands on the
 * topic's record, "localTopic" locked (the participant's enable of all its
 * entities walks the table so). The cursor stays where it is. A failure
 * leaves the topic created. Returns: 1 (also when enabled already), or 0. */
int PRESParticipant_enableOneTopicWithCursor(PRESParticipant *participant, int *failReason,
                                             REDACursor *cursor, REDAWorker *worker);

/* Destroys topic, or consumes one find of it. *failReason:
 * PRECONDITION_NOT_MET while local endpoints use it; ERROR otherwise.
 * Returns: 1, or 0 (the topic unchanged). */
int PRESParticipant_destroyTopic(PRESParticipant *participant, int *failReason, PRESTopic *topic,
                                 REDAWorker *worker);

/* The same for the positioned cursor (table locked) and its open area rw;
 * force ignores the finds (the participant's destroy-all). The area is
 * finished when the record is removed; otherwise it stays open for the
 * caller to finish before moving the cursor. */
int PRESParticipant_destroyOneTopicWithCursor(PRESParticipant *participant, int *failReason,
                                              REDACursor *cursor, void *rw, int force,
                                              REDAWorker *worker);

/* Adds delta to the local endpoints on the topic localTopicWR.
 * Returns: 1, or 0 (logged). */
int PRESParticipant_changeLocalEndpointCountInLocalTopic(PRESParticipant *participant,
                                                         const REDAWeakReference *localTopicWR,
                                                         int32_t delta, REDAWorker *worker);

void *PRESTopic_getUserObject(const PRESTopic *topic);
int PRESTopic_isEnabled(const PRESTopic *topic);
int PRESTopic_getGuid(const PRESTopic *topic, MIGRtpsGuid *guid);
/* Returns: the record's reference (the topic's handle into the table). */
const REDAWeakReference *PRESTopic_getSelfWR(const PRESTopic *topic);
/* Returns: the topic's name in "string" (not a copy), or NULL. */
const char *PRESTopic_getTopicName(PRESTopic *topic, REDAWorker *worker);

/* Returns: the name of topic's type in "string" (not a copy), or NULL. */
const char *PRESTopic_getTypeName(PRESTopic *topic, REDAWorker *worker);
/* Returns: 1 with the participant data of the type of the local topic
 * localTopicWR, or 0 (logged "invalid topic" when the topic is gone). */
int PRESParticipant_lookupTypePluginParticipantData(PRESParticipant *participant,
                                                    REDAWeakReference localTopicWR,
                                                    void **participantData, REDAWorker *worker);
/* Returns: 1 with a shallow copy of the topic data (the buffer stays the
 * topic's), or 0 (warned "!goto WR"). */
int PRESParticipant_getTopicDataFromLocalTopic(PRESParticipant *participant,
                                               PRESSequenceOctet *topicData,
                                               const REDAWeakReference *localTopicWR,
                                               REDAWorker *worker);
/* Returns: 1 with the topic's pair, only when the topic is enabled. */
int PRESParticipant_getTopicTypeWR(PRESParticipant *participant, REDAWeakReference *pairWR,
                                   const REDAWeakReference *localTopicWR, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * QoS, listener and inconsistent-topic status */

/* Changes topic's QoS: of an enabled topic only deadline, latency budget,
 * transport priority, lifespan and topic data (the members before
 * deadline must equal the stored ones octet for octet, else *failReason
 * IMMUTABLE_POLICY and nothing changes); of a created topic every member.
 * Changed topic data of an enabled topic is told to the services.
 * Returns: 1, or 0. */
int PRESTopic_setProperty(PRESTopic *topic, int *failReason, const PRESTopicProperty *property,
                          REDAWorker *worker);
/* Copies topic's QoS into property as getPropertyFromLocalTopic does.
 * Returns: 1, or 0. */
int PRESTopic_getProperty(PRESTopic *topic, PRESTopicProperty *property, REDAWorker *worker);
/* Copies the QoS of the local topic localTopicWR into property, keeping
 * property's own topicData header: the topic data is copied into its
 * buffer when it has one, and not returned when it has none.
 * Returns: 1, or 0 (a topic data longer than the buffer included). */
int PRESParticipant_getPropertyFromLocalTopic(PRESParticipant *participant,
                                              PRESTopicProperty *property,
                                              const REDAWeakReference *localTopicWR,
                                              REDAWorker *worker);

/* Stores listener (NULL: none) and mask; an enabled topic with changes to
 * report and a listener with mask bit 0x1 has them delivered at once (on
 * the event thread). Returns: 1, or 0. */
int PRESTopic_setListener(PRESTopic *topic, int *failReason, PRESTopicListener *listener,
                          uint32_t mask, REDAWorker *worker);
PRESTopicListener *PRESTopic_getListener(PRESTopic *topic, REDAWorker *worker);
/* With bit 0x1 in statusMask, delivers the topic's status in this thread.
 * Returns: 1, or 0 (the topic not enabled: "already destroyed"). */
int PRESTopic_callListener(PRESTopic *topic, int *failReason, uint32_t statusMask,
                           REDAWorker *worker);
/* Returns: 0x1 when the enabled topic has changes to report, else 0. */
uint32_t PRESTopic_getStatusChanges(PRESTopic *topic, REDAWorker *worker);
/* Copies both counts; clearChange sets the change count to 0 and resets
 * status bit 0x1 of the topic's condition. Returns: 1, or 0. */
int PRESTopic_getInconsistentTopicStatus(PRESTopic *topic, PRESInconsistentTopicStatus *status,
                                         int32_t clearChange, REDAWorker *worker);
/* Overwrites both counts of an enabled topic. Returns: 1, or 0 (logged
 * "not enabled"). */
int PRESTopic_setInconsistentTopicStatus(PRESTopic *topic, int *failReason,
                                         const PRESInconsistentTopicStatus *status,
                                         REDAWorker *worker);
/* Counts one remote topic of the name with another type on the enabled
 * local topic localTopicWR and lets its listeners hear of it.
 * Returns: 1, or 0 (silently for a topic not enabled). */
int PRESParticipant_incrementInconsistentTopicCount(PRESParticipant *participant,
                                                    const REDAWeakReference *localTopicWR,
                                                    REDAWorker *worker);
/* Posts the invoke event for the topic of the open area rw when a listener
 * will hear it, else raises its status condition. Requires: the record's
 * area held. Returns: 1, or 0 (the post failed: "!add event"). */
int PRESParticipant_invokeInconsistentTopicListener(PRESParticipant *participant,
                                                    PRESLocalTopicRW *rw,
                                                    const REDAWeakReference *localTopicWR,
                                                    REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Lookups through a local topic's reference */

/* Returns: 1 with the reference of the first local topic named topicName,
 * or 0 with *localTopicWR unset. */
int PRESParticipant_lookupLocalTopicWR(PRESParticipant *participant,
                                       REDAWeakReference *localTopicWR, const char *topicName,
                                       REDAWorker *worker);
/* Returns: the topic name of localTopicWR in "string" (not a copy), or NULL. */
const char *PRESTopic_getTopicNameFromWR(const REDAWeakReference *localTopicWR,
                                         PRESParticipant *participant, REDAWorker *worker);
struct PRESLocalTypeRO;
/* Copy the topic type's whole read-only area, its filter-on-serialized
 * flag or its TypeObject reference. Returns: 1, or 0 (logged). */
int PRESTopic_getLocalTypeRO(const REDAWeakReference *localTopicWR, PRESLocalTypeRO *localTypeRO,
                             PRESParticipant *participant, REDAWorker *worker);
int PRESTopic_typeRequiresFilterOnSerialized(const REDAWeakReference *localTopicWR,
                                             int32_t *requiresFilter,
                                             PRESParticipant *participant, REDAWorker *worker);
int PRESTopic_getTypeObjectWR(const REDAWeakReference *localTopicWR,
                              REDAWeakReference *typeObjectWR, PRESParticipant *participant,
                              REDAWorker *worker);

/* Enter and leave tableEA around a count and a listing of the topics. */
int PRESParticipant_lockAllTopics(PRESParticipant *participant, int *failReason,
                                  REDAWorker *worker);
int PRESParticipant_unlockAllTopics(PRESParticipant *participant, int *failReason,
                                    REDAWorker *worker);
/* Returns: the records of "localTopic" (every kind), 0 on failure. */
int32_t PRESParticipant_getUserTopicCount(PRESParticipant *participant, REDAWorker *worker);
/* Starts the worker's cursor before the first topic (no table lock; the
 * caller holds lockAllTopics). Returns: the cursor, or NULL. */
REDACursor *PRESParticipant_getTopicIterator(PRESParticipant *participant, int *failReason,
                                             REDAWorker *worker);
/* Returns: the next topic of kind, or NULL at the end (*failReason OK) or
 * on failure (ERROR, logged). */
PRESTopic *PRESParticipant_getNextTopic(PRESParticipant *participant, int *failReason,
                                        REDACursor *cursor, uint32_t kind, REDAWorker *worker);
void PRESParticipant_returnUserTopicIterator(PRESParticipant *participant, REDACursor *cursor);

/* ------------------------------------------------------------------------
 * Topic-type pairs of local topics */

/* Asserts the pair (topic name, type name) for the local topic
 * localTopicWR; a new pair holds one count of each name.
 * Returns: 1 with the pair's reference (*count 0), or 0 (a pair with
 * another local topic: "topicType already created"). */
int PRESParticipant_assertTopicTypeWeakReference(PRESParticipant *participant, int *failReason,
                                                 REDAWeakReference *pairWR, int32_t *count,
                                                 const REDAWeakReference *topicStringWR,
                                                 const REDAWeakReference *typeStringWR,
                                                 const REDAWeakReference *localTopicWR,
                                                 REDAWorker *worker);

/* Drops the local topic from the pair; the pair goes when no remote
 * endpoint holds it. Returns: 1, or 0. */
int PRESParticipant_removeTopicTypeWeakReference(PRESParticipant *participant,
                                                 const REDAWeakReference *pairWR,
                                                 REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Instance handles and the pairs of remote endpoints */

/* An instance handle: a 16-octet key, its length and whether it is set. */
struct DDS_InstanceHandle_t {
    uint8_t keyHash[16]; /* four 32-bit words, most significant octet first */
    int32_t length;      /* 16 */
    int32_t isValid;     /* 1 when set */
};

/* Fills handle with guid: its four words most significant octet first,
 * length 16, valid. */
void DDS_InstanceHandle_fromGuid(DDS_InstanceHandle_t *handle, const MIGRtpsGuid *guid);
/* Fills handle with the topic's GUID. */
void PRESTopic_getInstanceHandle(const PRESTopic *topic, DDS_InstanceHandle_t *handle);

/* Fills handle with the GUID of the local topic localTopicWR.
 * Returns: 1, or 0 (warned "!goto WR"). */
int PRESParticipant_getInstanceHandleFromLocalTopic(PRESParticipant *participant,
                                                    DDS_InstanceHandle_t *handle,
                                                    const REDAWeakReference *localTopicWR,
                                                    REDAWorker *worker);
/* Returns: 1 with the topic-type pair of the local topic of GUID guid
 * (unset before its enable), or 0. */
int PRESParticipant_getLocalTopicByGuid(PRESParticipant *participant, REDAWeakReference *pairWR,
                                        const MIGRtpsGuid *guid, REDAWorker *worker);

/* Takes one remote endpoint on the pair (topicName, typeName), adding the
 * pair when new. Returns: 1 with its reference, or 0 (names as before). */
int PRESParticipant_addRemoteTopicType(PRESParticipant *participant, int *failReason,
                                       REDAWeakReference *pairWR, const char *topicName,
                                       const char *typeName, REDAWorker *worker);
/* Returns: 1 with the pair's reference, or 0 (unset) without a log. */
int PRESParticipant_lookupRemoteTopicType(PRESParticipant *participant, REDAWeakReference *pairWR,
                                          const char *topicName, const char *typeName,
                                          REDAWorker *worker);
/* Gives back one remote endpoint; the pair goes when none is left and it
 * has no local topic. Returns: 1, or 0. */
int PRESParticipant_removeRemoteTopicType(PRESParticipant *participant,
                                          const REDAWeakReference *pairWR, REDAWorker *worker);
/* Returns: 1 when the pair exists and was ignored. */
int PRESParticipant_isRemoteTopicTypeIgnored(PRESParticipant *participant,
                                             const REDAWeakReference *pairWR, REDAWorker *worker);

/* Returns: the handle of a pair: its enabled local topic's GUID, else the
 * words (0, index, 0xFFFFFFFF, epoch) of its reference. */
void PRESParticipant_getTopicTypeHandle(PRESParticipant *participant, DDS_InstanceHandle_t *handle,
                                        const REDAWeakReference *pairWR, REDAWorker *worker);
/* Resolves a handle (either form) to its pair. Returns: 1, or 0. */
int PRESParticipant_getTopicTypeByHandle(PRESParticipant *participant, REDAWeakReference *pairWR,
                                         const DDS_InstanceHandle_t *handle, REDAWorker *worker);
/* Ignores the pair of handle for good: one permanent count and the flag,
 * then its remote endpoints are removed from the services. Builtin and
 * internal local topics are refused ("invalid handle"). Returns: 1, or 0. */
int PRESParticipant_ignoreTopicByHandle(PRESParticipant *participant, int *failReason,
                                        const DDS_InstanceHandle_t *handle, REDAWorker *worker);
/* Copies the names of the pair into the buffers (NULL: not wanted), each
 * of size octets with its terminator, and its local topic into
 * *localTopicWR. Returns: 1 when every requested copy fitted. */
int PRESParticipant_copyStringsFromTopicType(PRESParticipant *participant, char *topicName,
                                             int32_t topicNameSize, char *typeName,
                                             int32_t typeNameSize,
                                             REDAWeakReference *localTopicWR,
                                             const REDAWeakReference *pairWR, REDACursor *cursor,
                                             REDAWorker *worker);
/* Returns: 1 when the two pairs have the same topic (type) name. */
int PRESParticipant_equalTopicName(PRESParticipant *participant, const REDAWeakReference *left,
                                   const REDAWeakReference *right, REDACursor *cursor,
                                   REDAWorker *worker);
/* As equalTopicName, telling a failure apart from other names: a link
 * must not take a comparison it could not make for a pair of other topics.
 * Returns: 1 same topic name, 0 other names (also a pair gone from the
 * table), -1 when the worker's cursor did not start (logged). */
int PRESParticipant_compareTopicName(PRESParticipant *participant, const REDAWeakReference *left,
                                     const REDAWeakReference *right, REDACursor *cursor,
                                     REDAWorker *worker);
int PRESParticipant_equalTypeName(PRESParticipant *participant, const REDAWeakReference *left,
                                  const REDAWeakReference *right, REDACursor *cursor,
                                  REDAWorker *worker);
/* Copies the names of the pair of handle and, when it has a local topic,
 * that topic's topic data (into property's own buffer, when it has one).
 * *failReason UNSUPPORTED for a pair of remote endpoints only.
 * Returns: 1, or 0. */
int PRESParticipant_getTopicPropertyByHandle(PRESParticipant *participant, int *failReason,
                                             PRESTopicProperty *property, char *topicName,
                                             int32_t topicNameSize, char *typeName,
                                             int32_t typeNameSize,
                                             const DDS_InstanceHandle_t *handle,
                                             REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Listing the pairs (the C interface's discovered topics) */

/* Enter and leave the area of "topicType" (tableEA). Returns: 1, or 0
 * (logged). */
int PRESParticipant_lockTopicType(PRESParticipant *participant, REDAWorker *worker);
int PRESParticipant_unlockTopicType(PRESParticipant *participant, REDAWorker *worker);
/* Starts the worker's cursor on "topicType" before the first pair; *count
 * (when given) receives the pair count. Returns: the cursor, or NULL. */
REDACursor *PRESParticipant_getTopicTypeIterator(PRESParticipant *participant, int32_t *count,
                                                 REDAWorker *worker);
void PRESParticipant_returnTopicTypeIterator(REDACursor *cursor);
/* Locks "topicType" and starts *cursor; the table stays locked until
 * endGetTopicTypes, so no pair comes or goes meanwhile.
 * Returns: 1, or 0 (nothing held). */
int PRESParticipant_beginGetTopicTypes(PRESParticipant *participant, REDACursor **cursor,
                                       int32_t *count, REDAWorker *worker);
/* Moves to the next pair not of a builtin or internal local topic (kinds
 * 0x3f, 0xca, 0x8a) and gives its handle. Returns: 1, or 0 at the end
 * (*failReason OK; the cursor back before the first pair) or on failure
 * (ERROR). */
int PRESParticipant_getNextTopicType(PRESParticipant *participant, int *failReason,
                                     REDACursor *cursor, DDS_InstanceHandle_t *handle,
                                     REDAWorker *worker);
/* Finishes cursor and unlocks "topicType". Returns: 1, or 0. */
int PRESParticipant_endGetTopicTypes(PRESParticipant *participant, REDACursor *cursor,
                                     REDAWorker *worker);

#endif
