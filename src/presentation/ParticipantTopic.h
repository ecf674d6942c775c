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

struct PRESTopic;
struct PRESTopicProperty;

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

#endif
