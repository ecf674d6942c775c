/* PsReaderWriter: the handles of local writers, readers and their groups
 * (publishers and subscribers), the operations that are nothing but the road
 * from a handle to its table record (instance handles, endpoint data, areas,
 * lock and unlock, the walks over a group's endpoints and over the remote
 * endpoints matched with an endpoint), the communication statuses of
 * endpoints and the on-demand listener dispatch.
 *
 * A handle lives inside the read-write area of its table record in the
 * publication and subscription service (PsServiceImpl.h). Every operation
 * takes the calling worker's cursor of the handle's table, goes to the
 * record through the handle's weak reference and opens the read-write area,
 * which enters the record's area: the group's (a publisher's defaults to
 * level 30, a subscriber's to 20). So a handle whose record was removed is
 * detected at the weak reference, not followed.
 *
 * Handle states: 0 created, 1 enabled, 3 destroyed; 2 counts as destroyed
 * wherever a state is tested.
 *
 * Layer: presentation. Threads: application threads, each with its own
 * worker; the records, their status conditions and statuses change only
 * with the group's area held. Instance handles need no lock.
 * Ownership: handles belong to their records; callers only borrow them. */
#ifndef PRESENTATION_PSREADERWRITER_H
#define PRESENTATION_PSREADERWRITER_H

#include "presentation/Condition.h"
#include "presentation/CstReaderCollator.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"
#include "rtps/RtpsWire.h"
#include "transport/Transport.h"

#include <cstdint>

struct PRESParticipant;         /* Participant.h */
struct PRESPsService;           /* PsServiceImpl.h */
struct PRESWriterHistoryDriver; /* WriterHistoryDriver.h */
struct PRESPsReaderQueueGroupSampleList; /* PsReaderQueueGroupSampleList.h */
struct PRESPsReaderQueueGroupSampleNode;

/* Handle states. */
constexpr int32_t PRES_PS_ENTITY_STATE_CREATED = 0;
constexpr int32_t PRES_PS_ENTITY_STATE_ENABLED = 1;
constexpr int32_t PRES_PS_ENTITY_STATE_DESTROYING = 2; /* read as destroyed */
constexpr int32_t PRES_PS_ENTITY_STATE_DESTROYED = 3;

/* Presentation access scopes of a subscriber's presentation QoS. */
constexpr int32_t PRES_ACCESS_SCOPE_INSTANCE = 0;
constexpr int32_t PRES_ACCESS_SCOPE_TOPIC = 1;
constexpr int32_t PRES_ACCESS_SCOPE_GROUP = 2;
constexpr int32_t PRES_ACCESS_SCOPE_HIGHEST_OFFERED = 3;

/* Entity kinds (low octet of an object id) the dispatch tests whole. */
constexpr uint32_t PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYLESS_READER = 0x3C; /* 60 */
constexpr uint32_t PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYED_READER = 0x3D;   /* 61 */
constexpr uint32_t PRES_ENTITY_KIND_BUILTIN_TOPIC_SUBSCRIBER = 0x3E;     /* 62 */

/* The status bits of endpoints and groups are Condition.h's. */

/* ========================================================================
 * Handles (fields in the order the operations read them) */

/* A publisher. Its head is the PRESGroup head the participant hands out
 * (state, GUID, participant, status condition, user object, service). */
struct PRESPsWriterGroup {
    int32_t state;                       /* PRES_PS_ENTITY_STATE_* */
    MIGRtpsGuid guid;                    /* host order */
    PRESParticipant *participant;        /* not owned */
    PRESStatusCondition statusCondition; /* in the group's area */
    void *userObject;                    /* in the record's extra space; NULL when none */
    PRESPsService *service;              /* the owning service; not owned */
    REDAWeakReference selfWR;            /* this record in "pres psWriterGroup" */
};

/* A subscriber: the publisher's head, then the subscriber's own fields. */
struct PRESPsReaderGroup {
    int32_t state;
    MIGRtpsGuid guid;
    PRESParticipant *participant;
    PRESStatusCondition statusCondition;
    void *userObject;
    PRESPsService *service;
    int32_t dataOnReadersPending; /* non-zero while data on readers is pending */
    int32_t accessScope;          /* PRES_ACCESS_SCOPE_*, from the presentation QoS */
    int32_t orderedAccess;        /* boolean, from the presentation QoS */
    REDAObjectPerWorker *groupSampleIteratorPerWorker; /* NULL while none; not owned */
    void *groupSampleList;    /* a PRESPsReaderQueueGroupSampleList; NULL when the
                                 group keeps no ordered list */
    REDAWeakReference selfWR; /* this record in "pres psReaderGroup" */
    /* Where the ordered walk in progress found the walking worker's group
     * sample iterator; its end puts the iterator back there. Written and
     * read only between begin and end of that walk, with the group's area
     * held throughout, so at most one worker uses it at a time. */
    PRESPsReaderQueueGroupSampleNode *orderedWalkStart;
};

/* A writer and a reader begin with the participant's local endpoint head
 * (PRESLocalEndpoint, ParticipantEndpoint.h): the participant reaches the
 * endpoint's service, status condition and user object through it. */
struct PRESPsWriter {
    int32_t state;
    MIGRtpsGuid guid;
    PRESParticipant *participant;        /* not owned; NULL in a service without one */
    PRESStatusCondition statusCondition; /* in the group's area */
    void *userObject;                    /* in the record's creator space; NULL when none */
    PRESPsService *service;
    PRESPsWriterGroup *group; /* not owned */
    REDAWeakReference selfWR; /* this record in "pres psWriter" */
};

struct PRESPsReader {
    int32_t state;
    MIGRtpsGuid guid;
    PRESParticipant *participant;        /* not owned; NULL in a service without one */
    PRESStatusCondition statusCondition; /* in the group's area */
    void *userObject;                    /* in the record's creator space; NULL when none */
    PRESPsService *service;
    PRESPsReaderGroup *group;     /* not owned */
    int32_t dataAvailablePending; /* non-zero while data available is pending */
    REDAWeakReference selfWR;     /* this record in "pres psReader" */
};

/* ========================================================================
 * Status records (all counts signed 32-bit; change counts named *Change) */

struct PRESSampleLostStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t lastReason; /* 0 to 11 */
};
struct PRESSampleRejectedStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t lastReason; /* 0 to 9 */
    PRESInstanceHandle lastInstanceHandle;
};
/* One entry of the per-policy counts (presentation policy ids). */
struct PRESQosPolicyCount {
    int32_t policyId;
    int32_t count;
};
constexpr int PRES_QOS_POLICY_COUNT_MAX = 8;
/* Requested and offered incompatible QoS. */
struct PRESIncompatibleQosStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t lastPolicyId;
    PRESQosPolicyCount policies[PRES_QOS_POLICY_COUNT_MAX];
};
/* Requested and offered deadline missed. */
struct PRESDeadlineMissedStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    PRESInstanceHandle lastInstanceHandle;
};
struct PRESLivelinessChangedStatus {
    int32_t aliveCount;
    int32_t notAliveCount;
    int32_t aliveCountChange;
    int32_t notAliveCountChange;
    PRESInstanceHandle lastPublicationHandle;
};
/* Subscription matched (last publication handle) and publication matched
 * (last subscription handle). The peak is never cleared by a get. */
struct PRESMatchStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t currentCount;
    int32_t currentCountPeak;
    int32_t currentCountChange;
    PRESInstanceHandle lastHandle;
};
struct PRESLivelinessLostStatus {
    int32_t totalCount;
    int32_t totalCountChange;
};
struct PRESReliableReaderActivityChangedStatus {
    int32_t activeCount;
    int32_t inactiveCount;
    int32_t activeCountChange;
    int32_t inactiveCountChange;
    PRESInstanceHandle lastInstanceHandle;
};
/* Kinds of a reliable writer cache event; -1 before any. */
constexpr int32_t PRES_RELIABLE_CACHE_EVENT_NONE = -1;
constexpr int32_t PRES_RELIABLE_CACHE_EVENT_EMPTY = 0;
constexpr int32_t PRES_RELIABLE_CACHE_EVENT_FULL = 1;
constexpr int32_t PRES_RELIABLE_CACHE_EVENT_LOW_WATERMARK = 2;
constexpr int32_t PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK = 3;
constexpr int PRES_RELIABLE_CACHE_EVENT_KIND_COUNT = 4;
struct PRESReliableCacheEventCount {
    int32_t kind; /* its own kind number */
    int32_t totalCount;
    int32_t totalCountChange;
};
struct PRESReliableWriterCacheChangedStatus {
    int32_t latestEventKind; /* PRES_RELIABLE_CACHE_EVENT_* */
    PRESReliableCacheEventCount events[PRES_RELIABLE_CACHE_EVENT_KIND_COUNT]; /* by kind */
    int32_t unacknowledgedSampleCount;
    int32_t unacknowledgedSampleCountPeak; /* never cleared by a get */
};
struct PRESServiceRequestAcceptedStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t currentCount;
    int32_t currentCountChange;
    PRESInstanceHandle lastRequestHandle;
    int32_t serviceId;
};

/* A reader's statuses, in record order. */
struct PRESPsReaderStatuses {
    PRESSampleLostStatus sampleLost;
    PRESSampleRejectedStatus sampleRejected;
    PRESIncompatibleQosStatus requestedIncompatibleQos;
    PRESDeadlineMissedStatus requestedDeadlineMissed;
    PRESLivelinessChangedStatus livelinessChanged;
    PRESMatchStatus subscriptionMatched;
};
/* A writer's statuses, in record order. */
struct PRESPsWriterStatuses {
    PRESDeadlineMissedStatus offeredDeadlineMissed;
    PRESIncompatibleQosStatus offeredIncompatibleQos;
    PRESLivelinessLostStatus livelinessLost;
    PRESReliableReaderActivityChangedStatus reliableReaderActivityChanged;
    PRESMatchStatus publicationMatched;
    PRESReliableWriterCacheChangedStatus reliableWriterCacheChanged;
    PRESServiceRequestAcceptedStatus serviceRequestAccepted;
};

/* ========================================================================
 * Listeners: records of functions, each taking the record itself (for the
 * service listener's writer section, the address of that section), the
 * entity, a copy of the status where it has one, and the worker. A NULL
 * slot is a listener that does not take the status. */

typedef void (*PRESListenerUntypedSlot)();

struct PRESPsReaderListener {
    void (*onRequestedDeadlineMissed)(PRESPsReaderListener *, PRESPsReader *,
                                      const PRESDeadlineMissedStatus *, REDAWorker *); /* 0 */
    void (*onRequestedIncompatibleQos)(PRESPsReaderListener *, PRESPsReader *,
                                       const PRESIncompatibleQosStatus *, REDAWorker *); /* 1 */
    void (*onSampleRejected)(PRESPsReaderListener *, PRESPsReader *,
                             const PRESSampleRejectedStatus *, REDAWorker *); /* 2 */
    void (*onLivelinessChanged)(PRESPsReaderListener *, PRESPsReader *,
                                const PRESLivelinessChangedStatus *, REDAWorker *); /* 3 */
    void (*onSampleLost)(PRESPsReaderListener *, PRESPsReader *, const PRESSampleLostStatus *,
                         REDAWorker *); /* 4 */
    void (*onSubscriptionMatched)(PRESPsReaderListener *, PRESPsReader *, const PRESMatchStatus *,
                                  REDAWorker *);                                   /* 5 */
    void (*onDataAvailable)(PRESPsReaderListener *, PRESPsReader *, REDAWorker *); /* 6 */
    PRESListenerUntypedSlot empty;                                                 /* 7 */
};

/* A subscriber's listener: the reader slots, then data on readers. */
struct PRESPsReaderGroupListener {
    PRESPsReaderListener readerListener; /* 0 to 7 */
    void (*onDataOnReaders)(PRESPsReaderGroupListener *, PRESPsReaderGroup *, REDAWorker *); /* 8 */
};

struct PRESPsWriterListener {
    void (*onOfferedDeadlineMissed)(PRESPsWriterListener *, PRESPsWriter *,
                                    const PRESDeadlineMissedStatus *, REDAWorker *); /* 0 */
    void (*onOfferedIncompatibleQos)(PRESPsWriterListener *, PRESPsWriter *,
                                     const PRESIncompatibleQosStatus *, REDAWorker *); /* 1 */
    void (*onLivelinessLost)(PRESPsWriterListener *, PRESPsWriter *,
                             const PRESLivelinessLostStatus *, REDAWorker *); /* 2 */
    void (*onReliableReaderActivityChanged)(PRESPsWriterListener *, PRESPsWriter *,
                                            const PRESReliableReaderActivityChangedStatus *,
                                            REDAWorker *); /* 3 */
    void (*onPublicationMatched)(PRESPsWriterListener *, PRESPsWriter *, const PRESMatchStatus *,
                                 REDAWorker *); /* 4 */
    void (*onReliableWriterCacheChanged)(PRESPsWriterListener *, PRESPsWriter *,
                                         const PRESReliableWriterCacheChangedStatus *,
                                         REDAWorker *); /* 5 */
    /* 6 to 11 carry events, not statuses: data request, data return, sample
     * removed, destination unreachable, instance replaced, application
     * acknowledgment. Their callers give them their types. */
    PRESListenerUntypedSlot onDataRequest;               /* 6 */
    PRESListenerUntypedSlot onDataReturn;                /* 7 */
    PRESListenerUntypedSlot onSampleRemoved;             /* 8 */
    PRESListenerUntypedSlot onDestinationUnreachable;    /* 9 */
    PRESListenerUntypedSlot onInstanceReplaced;          /* 10 */
    PRESListenerUntypedSlot onApplicationAcknowledgment; /* 11 */
    void (*onServiceRequestAccepted)(PRESPsWriterListener *, PRESPsWriter *,
                                     const PRESServiceRequestAcceptedStatus *,
                                     REDAWorker *); /* 12 */
};

/* The participant's listener the service holds: the nine reader slots
 * (0 to 8), then the thirteen writer slots (9 to 21). */
struct PRESPsServiceListener {
    PRESPsReaderGroupListener readerSection;
    PRESPsWriterListener writerSection;
};

/* ========================================================================
 * Handles, areas, lock and unlock
 *
 * A fail reason, where there is one, is optional and receives
 * PRES_RETCODE_ERROR on entry, PRES_RETCODE_OK where stated. Failures of the
 * road are logged with the operation's name and the table's: "!start %s",
 * "!goto WR %s", "!modify %s", "%s already destroyed". */

/* Writes the handle's GUID as 16 octets (each word most significant octet
 * first: host, app, instance, object id), length 16, valid 1. No worker, no
 * lock, cannot fail. */
void PRESPsWriter_getInstanceHandle(const PRESPsWriter *writer, PRESInstanceHandle *handleOut);
void PRESPsReader_getInstanceHandle(const PRESPsReader *reader, PRESInstanceHandle *handleOut);
void PRESPsWriterGroup_getInstanceHandle(const PRESPsWriterGroup *group,
                                         PRESInstanceHandle *handleOut);
void PRESPsReaderGroup_getInstanceHandle(const PRESPsReaderGroup *group,
                                         PRESInstanceHandle *handleOut);
/* Encodes guid as the four handle operations do. */
void PRESInstanceHandle_fromGuid(PRESInstanceHandle *handleOut, const MIGRtpsGuid *guid);

/* Returns: the endpoint data while the endpoint is enabled, else NULL (also
 * when the record cannot be reached, logged). */
void *PRESPsWriter_getEndpointData(PRESPsWriter *writer, REDAWorker *worker);
void *PRESPsReader_getEndpointData(PRESPsReader *reader, REDAWorker *worker);
/* Returns: the writer's history driver in any state (*failReason OK; NULL
 * when it has none yet), or NULL with ERROR when the record cannot be
 * reached. */
PRESWriterHistoryDriver *PRESPsWriter_getWriterHistory(PRESPsWriter *writer, int *failReason,
                                                       REDAWorker *worker);

/* Returns: the record's area, or NULL. A group in state 2 or 3 is refused;
 * an endpoint is accepted in state 1 only (logged "already destroyed"). */
REDAExclusiveArea *PRESPsWriterGroup_getEA(PRESPsWriterGroup *group, REDAWorker *worker);
REDAExclusiveArea *PRESPsReaderGroup_getEA(PRESPsReaderGroup *group, REDAWorker *worker);
REDAExclusiveArea *PRESPsWriter_getEA(PRESPsWriter *writer, REDAWorker *worker);
REDAExclusiveArea *PRESPsReader_getEA(PRESPsReader *reader, REDAWorker *worker);

/* Enters the handle's area through worker and keeps it. Returns: 1, or 0
 * ("!take semaphore": no area, or the level rule refused it). */
int PRESPsWriterGroup_lock(PRESPsWriterGroup *group, REDAWorker *worker);
int PRESPsReaderGroup_lock(PRESPsReaderGroup *group, REDAWorker *worker);
int PRESPsWriter_lock(PRESPsWriter *writer, REDAWorker *worker);
int PRESPsReader_lock(PRESPsReader *reader, REDAWorker *worker);
/* Leaves the handle's area once. Returns: 1 (also when the handle is gone:
 * nothing is left), or 0 ("!give semaphore"). */
int PRESPsWriterGroup_unlock(PRESPsWriterGroup *group, REDAWorker *worker);
int PRESPsReaderGroup_unlock(PRESPsReaderGroup *group, REDAWorker *worker);
int PRESPsWriter_unlock(PRESPsWriter *writer, REDAWorker *worker);
int PRESPsReader_unlock(PRESPsReader *reader, REDAWorker *worker);

/* ========================================================================
 * Walks. Calling order: begin, next until it yields nothing, end, on one
 * thread; the group's (or endpoint's) area is held in between. The iterator
 * is the worker's own cursor (or, in an ordered subscriber walk, its group
 * sample iterator), reused by its next walk of the same kind. */

typedef REDACursor PRESPsWriterIterator;
/* A subscriber walk: the worker's walk cursor on "pres psReader", or, in
 * an ordered walk, the worker's PRESPsReaderQueueGroupSampleIterator of
 * the group. Callers only pass it back. */
typedef void PRESPsReaderIterator;
typedef REDACursor PRESPsMatchIterator;

/* Locks the group and opens the walk over its writers; *count (optional)
 * the group's endpoint count. Returns: 1, or 0 with nothing locked. */
int PRESPsWriterGroup_beginGetPsWriters(PRESPsWriterGroup *group,
                                        PRESPsWriterIterator **iteratorOut, int32_t *count,
                                        REDAWorker *worker);
/* Returns: the next writer of the group in key order, any state; NULL at
 * the end (*failReason OK) or on failure (ERROR). Either way the iterator
 * is back before the first record, so a further call starts over. */
PRESPsWriter *PRESPsWriterGroup_getNextPsWriter(PRESPsWriterGroup *group, int *failReason,
                                                PRESPsWriterIterator *iterator, REDAWorker *worker);
/* Finishes the iterator and unlocks. Returns: 1, or 0 (the unlock failed). */
int PRESPsWriterGroup_endGetPsWriters(PRESPsWriterGroup *group, PRESPsWriterIterator *iterator,
                                      REDAWorker *worker);
/* The pieces of begin and end: open without locking, and finish. */
PRESPsWriterIterator *PRESPsWriterGroup_getPsWriterIterator(PRESPsWriterGroup *group,
                                                            int32_t *count, REDAWorker *worker);
void PRESPsWriterGroup_returnPsWriterIterator(PRESPsWriterIterator *iterator);

/* ========================================================================
 * Coherent changes of a publisher (PsWriterCoherent.cpp). Both run on the
 * application's thread with no lock held; failReason (optional) is
 * PRES_RETCODE_ERROR on entry and stays so on success. Only the outermost
 * begin and end of a publisher whose presentation has coherent_access
 * touch its writers; the nesting count changes first and is never put
 * back when the walk fails. */

/* Opens a coherent set: the outermost begin flags every writer of the
 * publisher as inside it and opens the set in each enabled writer's
 * history (a disabled writer's history opens it when it is enabled).
 * Returns: 1, or 0 (logged) when the publisher is not enabled or a
 * writer's record cannot be reached. */
int PRESPsWriterGroup_beginCoherentChanges(PRESPsWriterGroup *group, int *failReason,
                                           REDAWorker *worker);
/* Closes a coherent set: the outermost end first flushes every enabled
 * batching writer's batch, then clears every writer's flag and has each
 * enabled writer store its end-of-set marker and hand it to the writer
 * services, waiting while a history has no room for it (full, or its
 * records lent) as a write does: at most the writer's max_blocking_time
 * from the end's start.
 * Returns: 1; 0 with failReason PRES_RETCODE_NO_COHERENT_CHANGES (not
 * logged) when no begin is open, PRES_RETCODE_TIMEOUT when a batch could
 * not be flushed, or a marker not stored, within its writer's
 * max_blocking_time (no marker is written after a flush's), else PRES_RETCODE_ERROR (logged; a refused marker ends the call
 * at its writer). */
int PRESPsWriterGroup_endCoherentChanges(PRESPsWriterGroup *group, int *failReason,
                                         REDAWorker *worker);

/* The same over a subscriber's readers. With filterFlag non-zero the table
 * walk yields only enabled readers whose live samples (brought up to date
 * first) include a state the three masks select (-1: any).
 *
 * Ordered walk. A subscriber of group or highest-offered access scope with
 * ordered access and a group sample iterator registration
 * (groupSampleIteratorPerWorker) is walked in sample order while the
 * calling worker's iterator is in use (inUseCount above 0: the
 * application is inside begin access). Begin then takes that iterator
 * (made on first use; when it cannot be made: "!create worker-specific
 * object", nothing locked, 0) and returns it as the iterator; *count is
 * the group sample list's reader-run count when the iterator is attached
 * to the group's list, else 0. Next repositions the iterator with the
 * three state masks (filterFlag plays no part), yields the reader of its
 * current sample and steps past every following sample of that reader: a
 * reader comes once per run of its samples, perhaps several times in one
 * walk; NULL with OK at the end, or at once when the group has no list.
 * End puts the iterator back where begin found it, so the reads that
 * follow still see those samples. An iterator not in use gets the table
 * walk. Requires: each sample node's reader is its reader's PRESPsReader
 * handle; the walking worker changes the list only after end. */
int PRESPsReaderGroup_beginGetPsReaders(PRESPsReaderGroup *group,
                                        PRESPsReaderIterator **iteratorOut, int32_t *count,
                                        REDAWorker *worker);
PRESPsReader *PRESPsReaderGroup_getNextPsReader(PRESPsReaderGroup *group, int *failReason,
                                                PRESPsReaderIterator *iterator, int filterFlag,
                                                uint32_t sampleStates, uint32_t viewStates,
                                                uint32_t instanceStates, REDAWorker *worker);
int PRESPsReaderGroup_endGetPsReaders(PRESPsReaderGroup *group, PRESPsReaderIterator *iterator,
                                      REDAWorker *worker);
PRESPsReaderIterator *PRESPsReaderGroup_getPsReaderIterator(PRESPsReaderGroup *group,
                                                            int32_t *count, REDAWorker *worker);
void PRESPsReaderGroup_returnPsReaderIterator(PRESPsReaderIterator *iterator);

/* Locks the writer and opens a walk over "pres writer matching remote
 * reader"; *count (optional) the number of records of the whole table.
 * Returns: 1, or 0 with nothing locked. */
int PRESPsWriter_beginGetMatchingPsReaders(PRESPsWriter *writer, PRESPsMatchIterator **iteratorOut,
                                           int32_t *count, REDAWorker *worker);
/* Returns: 1 with the next established (state 1), compatible match's
 * remote reader GUID as *handleOut; 0 at the end or on failure (*failReason
 * stays ERROR either way). */
int PRESPsWriter_getNextMatchingPsReader(PRESPsWriter *writer, int *failReason,
                                         PRESPsMatchIterator *iterator,
                                         PRESInstanceHandle *handleOut, REDAWorker *worker);
int PRESPsWriter_endGetMatchingPsReaders(PRESPsWriter *writer, PRESPsMatchIterator *iterator,
                                         REDAWorker *worker);
PRESPsMatchIterator *PRESPsWriter_getMatchingPsReaderIterator(PRESPsWriter *writer, int32_t *count,
                                                              REDAWorker *worker);
void PRESPsWriter_returnMatchingPsReaderIterator(PRESPsMatchIterator *iterator);

/* The reader side: a match is reported when its exclusion word is 0, its
 * state 1 and it is compatible and primary, with the remote writer GUID the
 * match keeps, so a remote writer with several matches is reported once. */
int PRESPsReader_beginGetMatchingPsWriters(PRESPsReader *reader, PRESPsMatchIterator **iteratorOut,
                                           int32_t *count, REDAWorker *worker);
int PRESPsReader_getNextMatchingPsWriter(PRESPsReader *reader, int *failReason,
                                         PRESPsMatchIterator *iterator,
                                         PRESInstanceHandle *handleOut, REDAWorker *worker);
int PRESPsReader_endGetMatchingPsWriters(PRESPsReader *reader, PRESPsMatchIterator *iterator,
                                         REDAWorker *worker);
PRESPsMatchIterator *PRESPsReader_getMatchingPsWriterIterator(PRESPsReader *reader, int32_t *count,
                                                              REDAWorker *worker);
void PRESPsReader_returnMatchingPsWriterIterator(PRESPsMatchIterator *iterator);

/* ========================================================================
 * Communication statuses. Each reaches the endpoint's record by the road
 * above; the record's area (the status condition's too) is held while it
 * is read or changed. */

/* Copies the status into *statusOut. With clearFlag non-zero its change
 * counts become 0 and its bit is reset on the status condition (reliable
 * reader activity resets 0x810). Returns: 1, or 0 (logged; *statusOut
 * untouched) when the record cannot be reached or the endpoint is in state
 * 2 or 3 (a reader's sample rejected status is readable in any state). */
int PRESPsReader_getSampleLostStatus(PRESPsReader *reader, PRESSampleLostStatus *statusOut,
                                     int clearFlag, REDAWorker *worker);
int PRESPsReader_getSampleRejectedStatus(PRESPsReader *reader, PRESSampleRejectedStatus *statusOut,
                                         int clearFlag, REDAWorker *worker);
int PRESPsReader_getRequestedIncompatibleQosStatus(PRESPsReader *reader,
                                                   PRESIncompatibleQosStatus *statusOut,
                                                   int clearFlag, REDAWorker *worker);
int PRESPsReader_getRequestedDeadlineMissedStatus(PRESPsReader *reader,
                                                  PRESDeadlineMissedStatus *statusOut,
                                                  int clearFlag, REDAWorker *worker);
int PRESPsReader_getLivelinessChangedStatus(PRESPsReader *reader,
                                            PRESLivelinessChangedStatus *statusOut, int clearFlag,
                                            REDAWorker *worker);
int PRESPsReader_getSubscriptionMatchStatus(PRESPsReader *reader, PRESMatchStatus *statusOut,
                                            int clearFlag, REDAWorker *worker);
int PRESPsWriter_getOfferedDeadlineMissedStatus(PRESPsWriter *writer,
                                                PRESDeadlineMissedStatus *statusOut, int clearFlag,
                                                REDAWorker *worker);
int PRESPsWriter_getOfferedIncompatibleQosStatus(PRESPsWriter *writer,
                                                 PRESIncompatibleQosStatus *statusOut,
                                                 int clearFlag, REDAWorker *worker);
int PRESPsWriter_getLivelinessLostStatus(PRESPsWriter *writer, PRESLivelinessLostStatus *statusOut,
                                         int clearFlag, REDAWorker *worker);
/* The reliable reader activity changed status. */
int PRESPsWriter_getLivelinessChangedStatus(PRESPsWriter *writer,
                                            PRESReliableReaderActivityChangedStatus *statusOut,
                                            int clearFlag, REDAWorker *worker);
int PRESPsWriter_getPublicationMatchStatus(PRESPsWriter *writer, PRESMatchStatus *statusOut,
                                           int clearFlag, REDAWorker *worker);
/* The reliable writer cache changed status. */
int PRESPsWriter_getPublicationReliableQueueStatus(PRESPsWriter *writer,
                                                   PRESReliableWriterCacheChangedStatus *statusOut,
                                                   int clearFlag, REDAWorker *worker);
int PRESPsWriter_getServiceRequestAcceptedStatus(PRESPsWriter *writer,
                                                 PRESServiceRequestAcceptedStatus *statusOut,
                                                 int clearFlag, REDAWorker *worker);

/* Overwrites the status with *status; nothing is triggered (neither the
 * status condition nor a listener learns of it). *failReason (optional) is
 * ERROR on entry and stays so: only the result tells success. Returns: 1,
 * or 0 when the record cannot be reached or a writer is in state 2 or 3
 * (readers are not tested). */
int PRESPsReader_setSampleLostStatus(PRESPsReader *reader, int *failReason,
                                     const PRESSampleLostStatus *status, REDAWorker *worker);
int PRESPsReader_setSampleRejectedStatus(PRESPsReader *reader, int *failReason,
                                         const PRESSampleRejectedStatus *status,
                                         REDAWorker *worker);
int PRESPsReader_setRequestedIncompatibleQosStatus(PRESPsReader *reader, int *failReason,
                                                   const PRESIncompatibleQosStatus *status,
                                                   REDAWorker *worker);
int PRESPsReader_setRequestedDeadlineMissedStatus(PRESPsReader *reader, int *failReason,
                                                  const PRESDeadlineMissedStatus *status,
                                                  REDAWorker *worker);
int PRESPsReader_setLivelinessChangedStatus(PRESPsReader *reader, int *failReason,
                                            const PRESLivelinessChangedStatus *status,
                                            REDAWorker *worker);
int PRESPsReader_setSubscriptionMatchStatus(PRESPsReader *reader, int *failReason,
                                            const PRESMatchStatus *status, REDAWorker *worker);
int PRESPsWriter_setOfferedDeadlineMissedStatus(PRESPsWriter *writer, int *failReason,
                                                const PRESDeadlineMissedStatus *status,
                                                REDAWorker *worker);
int PRESPsWriter_setOfferedIncompatibleQosStatus(PRESPsWriter *writer, int *failReason,
                                                 const PRESIncompatibleQosStatus *status,
                                                 REDAWorker *worker);
int PRESPsWriter_setLivelinessLostStatus(PRESPsWriter *writer, int *failReason,
                                         const PRESLivelinessLostStatus *status,
                                         REDAWorker *worker);
int PRESPsWriter_setLivelinessChangedStatus(PRESPsWriter *writer, int *failReason,
                                            const PRESReliableReaderActivityChangedStatus *status,
                                            REDAWorker *worker);
int PRESPsWriter_setPublicationMatchStatus(PRESPsWriter *writer, int *failReason,
                                           const PRESMatchStatus *status, REDAWorker *worker);
int PRESPsWriter_setPublicationReliableQueueStatus(
    PRESPsWriter *writer, int *failReason, const PRESReliableWriterCacheChangedStatus *status,
    REDAWorker *worker);
int PRESPsWriter_setServiceRequestAcceptedStatus(PRESPsWriter *writer,
                                                 const PRESServiceRequestAcceptedStatus *status,
                                                 REDAWorker *worker);

/* Returns: the bits of the statuses whose change counts are not all 0 (a
 * reader adds 0x80 while data available is pending); 0 unless the endpoint
 * is enabled, or when the record cannot be reached. Nothing is reset. */
PRESStatusMask PRESPsReader_getStatusChange(PRESPsReader *reader, REDAWorker *worker);
PRESStatusMask PRESPsWriter_getStatusChange(PRESPsWriter *writer, REDAWorker *worker);

/* ========================================================================
 * Listener dispatch: hands each requested status to the first level whose
 * mask has its bit: the endpoint's own listener, its group's, then the
 * participant's (the service listener; passed over for readers of kinds
 * 60 and 61 and, for data on readers, subscribers of kind 62). A level
 * whose mask has the bit but has no listener stops the chain: nobody takes
 * the status. Taken: its change counts stay cleared and the status
 * condition is only pulsed. Not taken: the counts are written back and the
 * condition raised. Listeners run with the group's area held and the
 * record's read-write area closed, so they may call back into the endpoint.
 * *failReason (optional) is ERROR on entry and stays so. Returns: 1 (also
 * for a mask without a handled bit), or 0 (logged) when the record cannot
 * be reached or the entity is not enabled. */
int PRESPsReader_callListener(PRESPsReader *reader, int *failReason, PRESStatusMask statusMask,
                              REDAWorker *worker);
int PRESPsWriter_callListener(PRESPsWriter *writer, int *failReason, PRESStatusMask statusMask,
                              REDAWorker *worker);
/* Data on readers (0x4) only: the group's own listener, then the
 * participant's. The bit is reset on the group's status condition whether
 * or not a listener took it; the pending flag is set when none did. */
int PRESPsReaderGroup_callListener(PRESPsReaderGroup *group, int *failReason,
                                   PRESStatusMask statusMask, REDAWorker *worker);

/* ========================================================================
 * Reads and takes on loan (PsReaderWriterRead.cpp). Each opens the
 * reader's record (its subscriber's area held throughout) and needs the
 * reader enabled ("already destroyed" otherwise). The queue follows the
 * reader's kind (PsServiceReaderQueue.h); the queues of its topic queries
 * are walked after its own. A read that returns samples lends two arrays
 * (sample pointers and sample infos) owned by the reader's queue; exactly
 * one PRESPsReader_finish with the same arrays gives them back. A read
 * without samples returns 1 with counts 0 and both arrays NULL. Every
 * read updates the reader's condition states and resets its data
 * available and its subscriber's data on readers, samples or not.
 * failReason goes to the queues unset. */

struct PRESPsServiceReaderRW;
struct PRESReaderQueueIndexCondition;

/* Stream kind mask bits: the reader's own queue, its topic queries'. */
constexpr int32_t PRES_STREAM_MASK_LIVE = 0x1;
constexpr int32_t PRES_STREAM_MASK_TOPIC_QUERY = 0x2;

/* Reads (take 0) or takes up to maxSamples (-1: max_samples_per_read) in
 * total over the queues the stream kind mask selects, with the queue's
 * filter slot queryFilterIndex (-1: none) or indexCondition (NULL: none).
 * Returns: 1, or 0 (logged) with nothing lent. */
int PRESPsReader_readOrTakeI(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                             int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                             int32_t *infoCount, int take, int32_t maxSamples,
                             int32_t sampleStateMask, int32_t viewStateMask,
                             int32_t instanceStateMask, int32_t streamKindMask,
                             int32_t queryFilterIndex,
                             const PRESReaderQueueIndexCondition *indexCondition,
                             REDAWorker *worker);
int PRESPsReader_read(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                      int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                      int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                      int32_t instanceStateMask, REDAWorker *worker);
int PRESPsReader_take(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                      int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                      int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                      int32_t instanceStateMask, REDAWorker *worker);

/* The same for the instance of handle. retcode (optional): ERROR on entry,
 * BAD_PARAMETER when no queue knows the instance ("collator no such
 * instance"; a keyed queue the mask skips still knows it when registered).
 * A keyless reader's instance is the nil handle. */
int PRESPsReader_readOrTakeInstanceI(PRESPsReader *reader, int32_t *failReason, int32_t *retcode,
                                     void ***sampleArray, int32_t *sampleCount,
                                     PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                     int take, int32_t maxSamples, const PRESInstanceHandle *handle,
                                     int32_t sampleStateMask, int32_t viewStateMask,
                                     int32_t instanceStateMask, int32_t streamKindMask,
                                     int32_t queryFilterIndex, REDAWorker *worker);
int PRESPsReader_readInstance(PRESPsReader *reader, int32_t *failReason, int32_t *retcode,
                              void ***sampleArray, int32_t *sampleCount,
                              PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                              int32_t maxSamples, const PRESInstanceHandle *handle,
                              int32_t sampleStateMask, int32_t viewStateMask,
                              int32_t instanceStateMask, REDAWorker *worker);
int PRESPsReader_takeInstance(PRESPsReader *reader, int32_t *failReason, int32_t *retcode,
                              void ***sampleArray, int32_t *sampleCount,
                              PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                              int32_t maxSamples, const PRESInstanceHandle *handle,
                              int32_t sampleStateMask, int32_t viewStateMask,
                              int32_t instanceStateMask, REDAWorker *worker);

/* The samples of the first instance after previousHandle (over all the
 * queues, PRESPsReader_getNextInstanceHandle) that has samples the masks
 * select; instances without are passed over. Past the last: 1 with 0
 * samples. A keyless reader reads its one instance. */
int PRESPsReader_readOrTakeNextInstanceI(PRESPsReader *reader, int32_t *failReason,
                                         void ***sampleArray, int32_t *sampleCount,
                                         PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                         int take, int32_t maxSamples,
                                         const PRESInstanceHandle *previousHandle,
                                         int32_t sampleStateMask, int32_t viewStateMask,
                                         int32_t instanceStateMask, int32_t streamKindMask,
                                         int32_t queryFilterIndex, REDAWorker *worker);
int PRESPsReader_readNextInstance(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                  int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                  int32_t *infoCount, int32_t maxSamples,
                                  const PRESInstanceHandle *previousHandle,
                                  int32_t sampleStateMask, int32_t viewStateMask,
                                  int32_t instanceStateMask, REDAWorker *worker);
int PRESPsReader_takeNextInstance(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                  int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                  int32_t *infoCount, int32_t maxSamples,
                                  const PRESInstanceHandle *previousHandle,
                                  int32_t sampleStateMask, int32_t viewStateMask,
                                  int32_t instanceStateMask, REDAWorker *worker);

/* Copies the next NOT_READ sample into the caller's sample and info
 * (reader's queue first, then the topic queries'); *count 1 when one was
 * copied, else 0. Returns: 1, or 0 (logged). */
int PRESPsReader_readOrTakeNextSampleI(PRESPsReader *reader, int32_t *count, void *sample,
                                       PRESLoanedSampleInfo *info, int take, REDAWorker *worker);
int PRESPsReader_readNextSample(PRESPsReader *reader, int32_t *count, void *sample,
                                PRESLoanedSampleInfo *info, REDAWorker *worker);
int PRESPsReader_takeNextSample(PRESPsReader *reader, int32_t *count, void *sample,
                                PRESLoanedSampleInfo *info, REDAWorker *worker);

/* Gives a loan back: every queue (the reader's, then each topic-query
 * queue, retired ones too) takes its own samples, a retired queue without
 * loans left is deleted, the condition states are updated and the arrays
 * go back to the reader's queue. With retryAllowed, a keyed queue holding
 * an entry that waits for room gets the reader retry-commit event (32
 * octets: the reader record's reference, then the topic query's GUID;
 * compare length 32); a failed post is logged and the return goes on. A
 * reader no longer enabled still gets the arrays back. */
void PRESPsReader_finish(PRESPsReader *reader, void **sampleArray, int32_t sampleCount,
                         PRESLoanedSampleInfo **infoArray, int32_t infoCount, int retryAllowed,
                         REDAWorker *worker);

/* Takes back a loan that never reached the application, unread: as
 * PRESPsReader_finish, except that the samples go back as they were before
 * the read that lent them (NOT_READ where they were, not recorded as read,
 * their instances NEW where they were) and none is acknowledged or stored
 * as processed. For a caller whose copy out of the loan
 * (PRESPsReader_copyToSampleArray) failed. */
void PRESPsReader_finishUnread(PRESPsReader *reader, void **sampleArray, int32_t sampleCount,
                               PRESLoanedSampleInfo **infoArray, int32_t infoCount,
                               REDAWorker *worker);

/* Copies count lent samples into destination, elements of elementSize
 * octets, with the type plug-in's copy. Returns: 1, or 0 at the first copy
 * that fails (or "endpoint not enabled"); the loan then goes back with
 * PRESPsReader_finishUnread, since the application received none of it. */
int PRESPsReader_copyToSampleArray(PRESPsReader *reader, void *destination, void **sampleArray,
                                   int32_t elementSize, int32_t count, REDAWorker *worker);

/* Fills keyHolder with the key of handle's instance (keyless readers, and
 * key kinds other than 0, 1 and 2: nothing, success). *failReason
 * (optional): ERROR on entry; BAD_PARAMETER for an unknown instance.
 * Returns: 1/0. */
int PRESPsReader_getKey(PRESPsReader *reader, int32_t *failReason, void *keyHolder,
                        const PRESInstanceHandle *handle, REDAWorker *worker);

/* *handleOut: the instance of keyHolder's key, or the nil handle (keyless
 * readers, unknown keys, failures, which are only logged). */
void PRESPsReader_lookupInstance(PRESPsReader *reader, const void *keyHolder,
                                 PRESInstanceHandle *handleOut, REDAWorker *worker);

/* Gives back the instance of keyHolder's key (a user key, or the GUID of
 * a GUID-keyed reader) with its keyed entry when it holds no sample: for a
 * reader whose instances no writer's loss ever ends (a stateless
 * reader's), once the one writing them is gone or is refused.
 * Returns: 1 when it went, 0 (nothing changed) otherwise. */
int PRESPsReader_removeUnusedInstance(PRESPsReader *reader, const void *keyHolder,
                                      REDAWorker *worker);

/* *handleOut: the first instance handle after previousHandle over the
 * keyed reader's queue and its topic queries' queues, in the queues' walk
 * order (instance hash bucket first, then length and octets unsigned; with
 * one bucket the handle order), or the nil handle. Requires: the record
 * open. */
void PRESPsReader_getNextInstanceHandle(PRESPsServiceReaderRW *record,
                                        PRESInstanceHandle *handleOut,
                                        const PRESInstanceHandle *previousHandle);

/* The subscriber walk's state filter: brings the enabled reader's queues
 * up to date at now and its condition states with them. Returns: 1 when
 * the reader holds live samples in a state the three masks select, 0 for
 * others (and readers not enabled). Requires: the record open. */
int PRESPsReader_matchesStateFilterEA(PRESPsServiceReaderRW *record, uint32_t sampleStates,
                                      uint32_t viewStates, uint32_t instanceStates,
                                      REDAWorker *worker);

/* A prune outside a loan return that made room in the enabled keyed
 * reader's own queue: while the queue keeps samples refused for want of
 * that room, posts the reader's retry-commit event as a loan return does.
 * Returns: 0 (logged) when the event cannot be posted, else 1. Requires:
 * the record open. */
int PRESPsReader_postRetryCommitForRejectedSamplesEA(PRESPsServiceReaderRW *record,
                                                     const char *context);

/* A prune outside a loan return that made room in queue, a keyed queue of
 * one of the enabled reader's live topic queries: while the queue keeps
 * samples refused for want of that room, posts the retry-commit event of
 * that topic query. Returns: 0 (logged) when the event cannot be posted,
 * else 1 (also when queue is no live topic query's). Requires: the record
 * open. */
int PRESPsReader_postTopicQueryRetryCommitForRejectedSamplesEA(PRESPsServiceReaderRW *record,
                                                               const void *queue,
                                                               const char *context);

/* A remote writer active again, whose queues may keep samples refused for
 * room while it was not (they are not committed then): posts the
 * retry-commit event of the enabled keyed reader's own queue and of each
 * live topic query's queue that keeps such samples. Returns: 0 (logged)
 * when an event cannot be posted, else 1. Requires: the record open. */
int PRESPsReader_postEveryRetryCommitForRejectedSamplesEA(PRESPsServiceReaderRW *record,
                                                          const char *context);

/* Prunes the expired samples of the enabled reader's live topic queries'
 * queues at now, as its own queue is pruned; a keyed queue that made room
 * while it keeps samples refused for want of it gets its retry-commit
 * event. The conditions are left to the caller. Requires: the record
 * open. */
void PRESPsReader_pruneTopicQueryQueuesEA(PRESPsServiceReaderRW *record, const JIXNtpTime *now,
                                          const char *context);

/* ========================================================================
 * The write road (PsWriterWrite.cpp) */

struct PRESPsServiceWriterRW; /* PsServiceImpl.h */
struct MIGGeneratorSample;    /* rtps/Generator.h */
struct JIXNetioLocator;       /* netio/Locator.h */

/* The write parameters as the C interface hands them over (its write
 * parameters in presentation form). Pointers are borrowed for the call;
 * NULL means "not given". */
struct PRESWriteParams {
    const JIXNtpTime *sourceTimestamp;        /* NULL: the writer's clock */
    const REDABuffer *cookie;                 /* length and octets; NULL: none */
    const PRESInstanceHandle *instanceHandle; /* NULL or nil: from the sample */
    int32_t priority;
    int32_t flushOnWrite;
    PRESOriginalWriterInfo writtenIdentity; /* out: the identity the sample took */
    PRESOriginalWriterInfo relatedIdentity; /* sequence number {-1, 0xFFFFFFFF}: unknown */
    uint32_t flags;                         /* bits 0-15 */
    MIGRtpsGuid relatedReaderGuid;
    MIGRtpsGuid sourceGuid;
    MIGRtpsGuid relatedSourceGuid;
    MIGRtpsGuid fourthGuid;
    const void *serviceBlock; /* PRES_WRITE_PARAMS_SERVICE_BLOCK_SIZE octets, or NULL */
};
constexpr int PRES_WRITE_PARAMS_SERVICE_BLOCK_SIZE = 48;

/* Parameters with nothing given: no pointers, zero GUIDs and words, the
 * related sequence number unknown. */
void PRESWriteParams_initialize(PRESWriteParams *params);

/* Stores data in the writer's history and hands every sample the history
 * made to the writer services; blocks (the writer's record released) while
 * the history is full, for at most max_blocking_time from the start.
 * failReason (optional): PRES_RETCODE_ERROR on entry; on failure
 * OUT_OF_RESOURCES, BAD_PARAMETER (no instance), TIMEOUT, OUT_OF_ORDER
 * (the clock's timestamp out of order), BAD_ORDER (the caller's timestamp,
 * or a caller identity's sequence number, out of order), OUT_OF_ORDER_SN
 * (a sequence number out of order without caller identity).
 * session: -1 (the history's own choice). destinationGuid: 16 octets in
 * network order naming the one reader the sample is for, or NULL.
 * originalWriterIdentity: the caller's identity, or NULL. params: may be
 * NULL (nothing given).
 * Threads: any, with its own worker; the publisher's area is taken here.
 * Returns: 1 stored and handed on (also a sample whose lifespan had
 * already expired: nothing sent), 0 on failure (logged). */
int PRESPsWriter_writeInternal(PRESPsWriter *writer, int32_t *failReason, int32_t session,
                               const uint8_t *destinationGuid,
                               const PRESOriginalWriterInfo *originalWriterIdentity,
                               const void *data, PRESWriteParams *params, REDAWorker *worker);

/* Hands entry sampleIndex of the write in progress to the writer services:
 * the anonymous one (stateless writers), else the best-effort one, then the
 * reliable one for reliable writers. firstUnackedSn (optional) gets the
 * reliable service's first unacknowledged number. useFilterStatus: the
 * writer's filter status goes to the best-effort write.
 * Requires: the writer's record open. Returns: 1, or 0 (logged). */
int PRESPsWriter_writeCommend(PRESPsService *service, REDASequenceNumber *firstUnackedSn,
                              PRESPsServiceWriterRW *writerRecord, int32_t sampleIndex,
                              int useFilterStatus, const JIXNtpTime *remainingBlockingTime,
                              const JIXNtpTime *now, REDAWorker *worker);

/* As PRESPsWriter_writeCommend for historySample, a session sample the
 * history lent, of session: a stateless writer's sample goes to the
 * locatorCount locators (0: to every destination of the writer); the
 * other writers take no locator list (locatorCount must be 0).
 * Requires: the writer's record open. Returns: 1, or 0 (logged). */
int PRESPsWriter_writeCommendSample(PRESPsService *service, REDASequenceNumber *firstUnackedSn,
                                    PRESPsServiceWriterRW *writerRecord, void *historySample,
                                    int32_t session, const JIXNetioLocator *locators,
                                    int32_t locatorCount, int useFilterStatus,
                                    const JIXNtpTime *remainingBlockingTime, const JIXNtpTime *now,
                                    REDAWorker *worker);

struct COMMENDFilterStatus; /* reliability/FilterStatus.h */

/* PRESPsWriter_writeCommendSample with the filter status given (NULL:
 * none) and the inline-QoS pool for per-sample parameters only with
 * useInlineQosPool. savedWord (NULL: each sample on its own): the word
 * the best-effort service may change, carried across a run of samples
 * (0 before the first): a sample whose word is 0 has the reliable write
 * see the last non-zero one.
 * Requires: the writer's record open. Returns: 1, or 0 (logged). */
int PRESPsWriter_writeCommendSampleWith(PRESPsService *service, REDASequenceNumber *firstUnackedSn,
                                        PRESPsServiceWriterRW *writerRecord, void *historySample,
                                        int32_t session, const JIXNetioLocator *locators,
                                        int32_t locatorCount, COMMENDFilterStatus *filterStatus,
                                        int useInlineQosPool, int32_t *savedWord,
                                        const JIXNtpTime *remainingBlockingTime,
                                        const JIXNtpTime *now, REDAWorker *worker);
/* Writes historicalSample, a sample of the writer's history that a topic
 * query's iterator returned, again as the answer to that query
 * (PsWriterHistorical.cpp): the history copies it into its volatile
 * session tagged with topicQueryGuid and the reader destinationGuid (16
 * octets in network order, or NULL), and entry 0 goes to the writer
 * services without the filter status. Never blocks: a full history,
 * instance history or send window, or outstanding loans fail at once
 * with TIMEOUT ("max blocking time expired"). session: -1 (the history
 * chooses); lastSample: no further answer sample follows.
 * failReason (optional): ERROR on entry; OUT_OF_ORDER (timestamp order),
 * OUT_OF_ORDER_SN (sequence number order), OUT_OF_RESOURCES,
 * BAD_PARAMETER (no instance), TIMEOUT; OK on success.
 * Requires: writerRecord open through writerCursor; its area is entered
 * here again and the record is open again on return.
 * Returns: 1 written (also a sample the history discarded, or whose
 * lifespan had expired: nothing sent), 0 on failure (logged). */
int PRESPsWriter_writeHistoricalWithCursor(PRESPsService *service, int32_t *failReason,
                                           PRESPsServiceWriterRW *writerRecord,
                                           REDACursor *writerCursor, int32_t session,
                                           const MIGRtpsGuid *topicQueryGuid,
                                           const uint8_t *destinationGuid, int lastSample,
                                           void *historicalSample, REDAWorker *worker);

/* The send deadline of an asynchronous writer's sample: now + the latency
 * budget with the fraction's carry, infinite when either is infinite or
 * the sum does not fit. */
JIXNtpTime PRESPsWriter_asynchronousDeadline(const JIXNtpTime &now, const JIXNtpTime &latencyBudget);

/* Sets what the hand-offs that follow give an asynchronous writer's flow
 * controller with each sample: priority, and the send deadline
 * now + the latency budget (PRESPsWriter_asynchronousDeadline). A writer
 * without a flow controller keeps zero. PRESPsWriter_clearSendSchedule
 * puts zero back once the hand-offs are done.
 * Requires: the writer's record open. */
void PRESPsWriter_setSendSchedule(PRESPsServiceWriterRW *writerRecord, const JIXNtpTime &now,
                                  int32_t priority);
void PRESPsWriter_clearSendSchedule(PRESPsServiceWriterRW *writerRecord);

/* The end of the positive-acknowledgment pacing wait: now + pause, or
 * infinite (no wait) when either is infinite or the sum overflows.
 * Returns: 1 with *end set when there is a wait, 0 when there is none. */
int PRESPsWriter_pacingEnd(JIXNtpTime *end, const JIXNtpTime &now, const JIXNtpTime &pause);

/* The write road's per-writer state: made by enabling for sessionCount
 * sessions and encapsulationCount encapsulations (the arrays the history
 * fills and the pool of the services' sample records), released with the
 * writer. Returns: 1, or 0 (logged) with what was made kept for
 * _finalizeWriteState. A made state is kept (1). */
int PRESPsWriter_initializeWriteState(PRESPsServiceWriterRW *writerRecord, int32_t sessionCount,
                                      int32_t encapsulationCount);
void PRESPsWriter_finalizeWriteState(PRESPsServiceWriterRW *writerRecord);

/* A writer service's sample record describing historySample (a session
 * sample the history lent), from the writer's pool: the anonymous
 * service's for stateless writers, else the reliable service's.
 * Returns: its generator descriptor, or NULL (logged) when the pool is
 * exhausted. Give it back with PRESPsWriter_returnServiceSample. */
MIGGeneratorSample *PRESPsWriter_lendServiceSample(PRESPsServiceWriterRW *writerRecord,
                                                   void *historySample);
/* The history's sample a writer-service record of this writer's pool
 * describes (whichever of the services' shapes sample is). */
void *PRESPsWriter_getHistorySampleOf(const MIGGeneratorSample *sample);
/* Takes back a record PRESPsWriter_lendServiceSample gave out.
 * Returns: the history's sample it described (to give back to the
 * history). */
void *PRESPsWriter_returnServiceSample(PRESPsServiceWriterRW *writerRecord,
                                       MIGGeneratorSample *sample);

/* One change on the writer's record (the write road's core): kind
 * PRES_PS_WRITER_CHANGE_*; the caller's identity, related identity (NULL:
 * none), handle (NULL or nil: from data), source timestamp (NULL: the
 * clock), start (the caller's reading of the facade's internal clock,
 * where blocking counts from), priority and flags as the write takes
 * them; params (may be NULL) gives the cookie and the directed, related
 * and source GUIDs. destination: host-order GUID of the one reader, or
 * NULL. noBlock: a full history fails at once with TIMEOUT ("would have
 * blocked") instead of waiting. writtenIdentity (may be NULL) gets the
 * identity the change took. */
constexpr int32_t PRES_PS_WRITER_CHANGE_WRITE = 0;
constexpr int32_t PRES_PS_WRITER_CHANGE_DISPOSE = 1;
constexpr int32_t PRES_PS_WRITER_CHANGE_UNREGISTER = 2;
struct PRESPsWriterChange {
    int32_t kind;
    int noBlock;
    const MIGRtpsGuid *destination;
    const PRESOriginalWriterInfo *originalWriterIdentity;
    const PRESOriginalWriterInfo *relatedIdentity;
    PRESOriginalWriterInfo *writtenIdentity;
    const PRESInstanceHandle *handle;
    const void *data;
    const JIXNtpTime *sourceTimestamp;
    JIXNtpTime start;
    int32_t priority;
    uint32_t flags;
    const PRESWriteParams *params;
};

/* change as params give it (none: PRESWriteParams_initialize's), not
 * blocking: the related identity only when its GUID is not all zero, the
 * written identity into params. */
void PRESPsWriterChange_initialize(PRESPsWriterChange *change, int32_t kind,
                                   const MIGRtpsGuid *destination,
                                   const PRESOriginalWriterInfo *originalWriterIdentity,
                                   const void *data, PRESWriteParams *params,
                                   const JIXNtpTime &start);

/* Stores change in the history of the writer whose record the caller
 * holds open through writerCursor (rw) and hands what the history made to
 * the writer services, blocking like a write. Disposals and
 * unregistrations have no writer-side filtering, statistics or spin, give
 * the services no remaining blocking time and return each loan right
 * after its hand-off; unless noBlock, an asynchronous reliable writer's
 * full sample job group is waited for first, with the record closed, as a
 * write waits for it. failReason (optional) as for writeInternal, except
 * that an unregistration's sequence-number order is always
 * OUT_OF_ORDER_SN and a missing instance is BAD_PARAMETER for each kind.
 * *recordOpen (optional) says whether the record is still open on return
 * (blocking, the job-room wait and the pacing wait may leave it closed;
 * the caller's cursor finish covers each). Requires: writerCursor not finished here.
 * Returns: 1, or 0 (logged). */
int PRESPsWriter_changeWithCursor(PRESPsService *service, int32_t *failReason,
                                  REDACursor *writerCursor, PRESPsServiceWriterRW *writerRecord,
                                  const PRESPsWriterChange *change, int *recordOpen,
                                  REDAWorker *worker);

/* Helpers the writer's roads share: a GUID from 16 octets of four
 * big-endian words; the facade's internal clock and the clock source
 * timestamps come from (the same unless the facade has an external
 * clock); a clock's reading ({0, 0} for a NULL clock). */
MIGRtpsGuid PRESPsWriter_guidFromNetwork(const uint8_t *octets);
void PRESPsWriter_getClocks(PRESPsService *service, JIXClock **internalClock,
                            JIXClock **externalClock);
JIXNtpTime PRESPsWriter_readClock(JIXClock *clock);

/* ------------------------------------------------------------------------
 * The write road's filtering step (PsWriterFilter.cpp). */

struct PRESPsServiceEndpointKey; /* PsServiceImpl.h */
struct PRESFilterSampleInfo;     /* PresentationTypes.h */
struct REDAInlineList;           /* datastruct/InlineList.h */

/* What the step takes from the write. The two cursors are the write's,
 * started (not positioned); passList is NULL unless a filter optimization
 * of the writer is on. */
struct PRESPsWriterFilterInput {
    const PRESPsServiceEndpointKey *writerKey;
    REDACursor *filteredCursor;     /* "pres filtered writer remote reader" */
    REDACursor *remoteReaderCursor; /* "pres psRemoteReader" */
    PRESWriterHistoryDriver *driver;
    const void *historySample; /* the first sample the history made */
    const void *data;          /* the application's sample */
    const PRESFilterSampleInfo *info;
    int onSerialized; /* the driver filters on serialized data */
    REDAInlineList *passList;
};

/* Evaluates, for the first sample of a write, the filters of the writer's
 * filtered remote readers: a rejecting reader's bit of the writer's filter
 * status is set, a passing one's cleared (with a pass list, every bit is
 * set first and the passing readers are put on it); a reader whose
 * remote record or match is gone gives its filter index back. Requires:
 * the writer's record (rw) held for modification, the publisher's area
 * entered. Returns: 1; 0 (logged "filter remote readers (unkeyed)") when
 * a record cannot be opened or a filter cannot be run: the sample stays
 * stored. */
int PRESPsWriter_filterRemoteReaders(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                     const PRESPsWriterFilterInput *in, REDAWorker *worker);
/* Unlinks every node of a write's pass list (the nodes live in filtered
 * records that outlast the write). */
void PRESPsWriter_releasePassList(REDAInlineList *passList);

struct PRESWriterHistoryDriverFilter; /* WriterHistoryDriver.h */
struct PRESContentFilterPolicy;       /* ContentFilterType.h */
/* Fills filter so that the history driver evaluates a remote reader's
 * content filter policy on a stored sample (serialized where the policy
 * allows it; userData points at policy, which must outlive the record).
 * Returns: 1, or 0 when the policy has no evaluate operation
 * (nothing to evaluate: the reader filters on reception). */
int PRESPsWriter_fillHistoryFilter(PRESWriterHistoryDriverFilter *filter,
                                   const PRESContentFilterPolicy *policy);

/* ========================================================================
 * Writer instances (PsWriterInstance.cpp). Each takes the calling thread's
 * worker, opens the writer's record under the publisher's area and fails
 * (logged; "already destroyed" for a writer that is not enabled) when it
 * cannot. Whether a writer has instances follows from its GUID's entity
 * kind (object id & 0x3F): register, unregister, dispose and free take
 * 3, 4 and 0x3C as keyless; lookup and getKey take only 2, 7 and 0x3D as
 * keyed. By the type's key kind, 1 keeps instances by a GUID (the
 * history's X forms), 2 by a user key; 0 has none; any other kind is a
 * success that does nothing. failReason (optional) is ERROR on entry. */

/* The handle of data's instance, registered in the history; nothing is
 * sent. For key kind 1, data is the instance's MIGRtpsGuid (as the
 * history's X forms take it; also for lookup). A keyless
 * writer warns ("no registerInstance") and gives the nil handle; key kind
 * 0 gives the nil handle. sourceTimestamp: NULL for the clock.
 * Returns: 1, or 0 (logged). */
int PRESPsWriter_registerInstance(PRESPsWriter *writer, PRESInstanceHandle *handleOut,
                                  const void *data, const JIXNtpTime *sourceTimestamp,
                                  REDAWorker *worker);

/* Disposes the instance of params' handle (or of data when none) as a
 * write does: stored, blocking while the history is full, sent.
 * destinationGuid: 16 octets in network order, or NULL. A keyless writer
 * warns and succeeds unchanged. failReason on failure: BAD_PARAMETER
 * (no instance), TIMEOUT, BAD_ORDER (the caller's timestamp, or with an
 * identity its sequence number), OUT_OF_ORDER (the clock's timestamp),
 * OUT_OF_ORDER_SN, OUT_OF_RESOURCES. Returns: 1, or 0. */
int PRESPsWriter_disposeInternal(PRESPsWriter *writer, int32_t *failReason,
                                 const uint8_t *destinationGuid,
                                 const PRESOriginalWriterInfo *originalWriterIdentity,
                                 const void *data, PRESWriteParams *params, REDAWorker *worker);

/* The dispose road for a caller that holds the writer's record
 * (writerCursor, writerRecord): as disposeInternal with the parts given
 * one by one; destinationGuid in network order. noBlock: a full history
 * fails at once with TIMEOUT ("would have blocked"). writtenIdentity and
 * relatedIdentity may be NULL. Returns: 1, or 0. */
int PRESPsWriter_disposeWithCursor(
    int32_t *failReason, PRESOriginalWriterInfo *writtenIdentity, PRESPsService *service,
    PRESPsServiceWriterRW *writerRecord, REDACursor *writerCursor, const uint8_t *destinationGuid,
    const PRESOriginalWriterInfo *originalWriterIdentity,
    const PRESOriginalWriterInfo *relatedIdentity, const PRESInstanceHandle *handle,
    const void *data, const JIXNtpTime *startTime, const JIXNtpTime *sourceTimestamp, int noBlock,
    int32_t priority, uint32_t flags, const PRESWriteParams *params, REDAWorker *worker);

/* Unregisters the instance of params' handle (or of data); with the
 * writer's autodispose_unregistered_instances, disposes it first with the
 * caller's identity and then unregisters it with that identity's sequence
 * number left to the history. A keyless writer warns and succeeds.
 * failReason as for dispose, except sequence-number order: always
 * OUT_OF_ORDER_SN. Returns: 1, or 0. */
int PRESPsWriter_unregisterInstanceInternal(PRESPsWriter *writer, int32_t *failReason,
                                            const uint8_t *destinationGuid, const void *data,
                                            const PRESOriginalWriterInfo *originalWriterIdentity,
                                            PRESWriteParams *params, REDAWorker *worker);

/* The handle of data's registered instance, else the nil handle. */
void PRESPsWriter_lookupInstance(PRESPsWriter *writer, const void *data,
                                 PRESInstanceHandle *handleOut, REDAWorker *worker);

/* Fills sample with the key of handle's instance (key kind 1: the
 * instance's GUID key hash, each 4-octet group reversed, as an
 * MIGRtpsKeyHash). An unknown instance fails with BAD_PARAMETER; key kind
 * 0 fails. Returns: 1, or 0. */
int PRESPsWriter_getKey(PRESPsWriter *writer, int32_t *failReason, void *sample,
                        const PRESInstanceHandle *handle, REDAWorker *worker);

/* Releases an unregistered instance in the history. A keyless writer
 * warns ("freeInstance unnecessary") and succeeds. Returns: 1, or 0. */
int PRESPsWriter_freeInstance(PRESPsWriter *writer, int32_t *failReason, const void *data,
                              const PRESInstanceHandle *handle, REDAWorker *worker);

/* What a writer sends before its destruction, for a caller holding the
 * service's table area with cursor positioned on the writer's record (not
 * open): the batch in progress is flushed; a user writer's registered
 * instances are unregistered, each disposed first when the writer's
 * autodispose_unregistered_instances is set. Nothing blocks: a change
 * finding no room is lost (warned). A writer never enabled sends nothing.
 * Returns: 1, or 0 (logged) when something could not be sent; the record
 * is closed on return either way. */
int PRESPsWriter_retireWithCursor(PRESPsService *service, REDACursor *cursor, REDAWorker *worker);

/* For the writer's destruction, once its record says it is being
 * destroyed: a GROUP-scope change that waits for room or for a batch's
 * flush (the only one waiting) fails when it wakes, so the number it took is
 * given back, unless a later change of the group took the number after
 * it. Requires: the record open, the publisher's area held. */
void PRESPsWriter_giveBackWaitingGroupNumber(PRESPsServiceWriterRW *rw);

/* ========================================================================
 * The writer's inline QoS (PsWriterInlineQos.cpp). Parameter lists in
 * little-endian CDR, 4-aligned, without the sentinel (the message layer
 * ends the list). Failures are logged under the operation's name. */

struct JIXCdrStream;
struct REDAFastBufferPool;
struct PRESPsDurabilityQos;       /* PsServiceProperty.h */
struct PRESPsDestinationOrderQos; /* PsServiceProperty.h */
struct PRESPsLivelinessQos;       /* PsServiceProperty.h */
struct PRESPsPresentationQos;     /* PsServiceProperty.h */

/* A list's memory: octets of parameters written and the pool's buffer
 * they are in (NULL until the first serialization takes one). */
struct PRESPsWriterInlineQosBuffer {
    int32_t length;
    char *pointer;
};

/* What a writer's record keeps of its immutable list: the buffer, its
 * final stream offset, and the transport buffer the writer services read
 * (the list as the inline QoS's first part; {0, NULL} for none). */
struct PRESPsWriterInlineQos {
    PRESPsWriterInlineQosBuffer buffer;
    int32_t finalOffset;
    VEXA_Transport_Buffer part;
    /* The list's end for a sample whose history gave it no inline QoS of
     * its own (the sentinel, little endian). */
    char sentinel[4];
};

/* A partition policy: names in one string separated by commas (length
 * octets without the terminating zero, maximum the buffer's capacity); a
 * NULL buffer means no partition was given. */
struct PRESPsPartitionQosPolicy {
    uint32_t maximum;
    uint32_t length;
    char *buffer;
};

/* The policy codecs' write side, as discovery and the inline QoS use them:
 * (endpoint data, unread; the policy; the stream), 32-bit kinds and
 * durations as NTP times, each 4-aligned, in the stream's order; a
 * partition as a count and the names as strings with their zeros (no
 * buffer, or an empty one: one empty name; a name that runs past length
 * fails). Returns: 1, or 0 when the stream has no room. */
int PRESPsService_serializeDurabilityQosPolicy(void *, const PRESPsDurabilityQos *, JIXCdrStream *);
int PRESPsService_serializeOwnershipQosPolicy(void *, const int32_t *kind, JIXCdrStream *);
int PRESPsService_serializeDestinationOrderQosPolicy(void *, const PRESPsDestinationOrderQos *,
                                                     JIXCdrStream *);
int PRESPsService_serializeLivelinessQosPolicy(void *, const PRESPsLivelinessQos *, JIXCdrStream *);
/* kind: 1 best effort, 2 reliable. */
int PRESPsService_serializeReliabilityQosPolicy(void *, int32_t kind,
                                                const JIXNtpTime *maxBlockingTime, JIXCdrStream *);
/* The presentation policy's codec is PsServiceCodec.h's. */
int PRESPsService_serializeDurationQosPolicy(void *, const JIXNtpTime *, JIXCdrStream *);
int PRESPsService_serializePartitionQosPolicy(void *, const PRESPsPartitionQosPolicy *,
                                              JIXCdrStream *);

/* Serializes writerRecord's immutable inline QoS into buffer (taken from
 * pool when it has no memory yet): topic name (at most 256 octets with
 * its zero), durability, presentation, ownership, liveliness,
 * reliability (kind 2 for a reliable writer, else 1), destination order,
 * transport priority, from startOffset (below 1: 0). buffer->length
 * counts the parameters written, also after a failure; the final offset
 * goes to the record's inlineQos on every exit. context words: for the
 * policy codecs (unread). Returns: 1, or 0 (logged; no log for the topic
 * name). */
int PRESPsWriter_serializeImmutableInlineQos(PRESPsServiceWriterRW *writerRecord,
                                             const char *topicName,
                                             PRESPsWriterInlineQosBuffer *buffer,
                                             REDAFastBufferPool *pool, int32_t startOffset,
                                             void *contextA, void *contextB);
/* The same into the writer's own buffer (writerRecord->inlineQos.buffer),
 * the list the writer services send: a list that does not fit leaves the
 * writer without one (an empty part) rather than with its first
 * parameters. Returns: 1, or 0. */
int PRESPsWriter_serializeOwnImmutableInlineQos(PRESPsServiceWriterRW *writerRecord,
                                                const char *topicName, REDAFastBufferPool *pool);

/* The mutable inline QoS: deadline, latency budget, ownership strength,
 * lifespan and partition, each only when given, in that order, into
 * buffer (from pool when it has no memory) through stream when given,
 * else a little-endian stream of the pool's buffer size, from
 * startOffset. buffer->length: startOffset on failure, the octets
 * written after it on success. A partition given without names writes an
 * empty partition. partitionTableOwner: unread until writers have a
 * partition table. Returns: 1, or 0 (logged). */
int PRESPsWriter_serializeMutableInlineQos(const JIXNtpTime *deadline,
                                           const JIXNtpTime *latencyBudget,
                                           const JIXNtpTime *lifespan,
                                           const int32_t *ownershipStrength,
                                           const PRESPsPartitionQosPolicy *partition,
                                           PRESPsWriterInlineQosBuffer *buffer,
                                           REDAFastBufferPool *pool, JIXCdrStream *stream,
                                           int32_t startOffset, void *partitionTableOwner,
                                           void *contextA, void *contextB, REDAWorker *worker);
/* As the mutable form with ownership strength, lifespan and partition
 * always written (partition NULL: an empty partition). */
int PRESPsWriter_serializeMutableSampleInlineQos(const JIXNtpTime *lifespan,
                                                 const int32_t *ownershipStrength,
                                                 const PRESPsPartitionQosPolicy *partition,
                                                 PRESPsWriterInlineQosBuffer *buffer,
                                                 REDAFastBufferPool *pool, JIXCdrStream *stream,
                                                 int32_t startOffset, void *partitionTableOwner,
                                                 void *contextA, void *contextB,
                                                 REDAWorker *worker);

/* ========================================================================
 * Resending the last sample (PsWriterResend.cpp) */

/* Schedules count resends of the writer's last sample on the event
 * thread, each after minDelay plus a random part up to maxDelay, the first
 * counted from now. Without locators (both lists NULL or of count 0) they
 * go to every destination of the writer, and a request whose window
 * contains the pending one joins it (the larger count); with locators
 * (unicast ones first, then multicast ones) the request has its own event
 * and list, sent only there; only stateless writers take locators.
 * maxDelay exactly zero or count 0: nothing to do (1). failReason
 * (optional): PRES_RETCODE_ERROR on entry, also on success.
 * Threads: any, with its own worker; takes the publisher's area.
 * Returns: 1 scheduled (or nothing to do), 0 on failure (logged; nothing
 * left taken). */
int PRESPsWriter_resend(PRESPsWriter *writer, int32_t *failReason, const JIXNtpTime *minDelay,
                        const JIXNtpTime *maxDelay, int32_t count,
                        const PRESLocatorQosPolicy *unicastLocators,
                        const PRESLocatorQosPolicy *multicastLocators, REDAWorker *worker);

/* The locators the writer sends to: the best-effort service's, then for
 * a reliable writer the reliable service's. At most capacity of them are
 * copied to locators (NULL: only counted), best-effort ones first, the
 * reliable service getting what room is left, so destinations matched
 * since a counting call never pass the array's end.
 * Threads: any, with its own worker; takes the writer's lock.
 * Returns: the full number of destinations (also after a service's
 * failure, logged), 0 for a writer that is not enabled ("!get
 * PRESPsWriter_lock") or destroyed. */
int32_t PRESPsWriter_getMatchedDestinations(PRESPsWriter *writer, JIXNetioLocator *locators,
                                            int32_t capacity, REDAWorker *worker);

/* Gives a stateless writer the destinations of destinations (read under
 * the list's own area now, and again at every later call): they are the
 * locators of the one remote reader readerGuid of the anonymous writer
 * service, which the writer's samples and resends without locators go
 * to. A later call replaces the set. The participant announcer's
 * destinations and peers reach it this way.
 * Threads: any, with its own worker; the writer's record is left before
 * the service is called.
 * Returns: 1, or 0 for a writer that is not enabled or not stateless, or
 * the service's failure (logged). */
struct JIXNetioDestinationList;
int PRESPsWriter_assertStatelessDestinations(PRESPsWriter *writer,
                                             JIXNetioDestinationList *destinations,
                                             const MIGRtpsGuid *readerGuid, REDAWorker *worker);

/* Gives a stateless writer the domain broadcast destination locator
 * (NULL: none): the anonymous writer service then repeats the writer's
 * newest sample to it every domain broadcast period of the writer's
 * settings (the stateless second duration; zero: never), starting at
 * once when the destination is new. The same locator again changes
 * nothing; another replaces it.
 * Threads: any, with its own worker; the writer's record is left before
 * the service is called.
 * Returns: 1, or 0 for a writer that is not enabled or not stateless, or
 * the service's failure (logged). An unreachable locator is the
 * service's warning, not a failure. */
struct JIXNetioLocator;
int PRESPsWriter_setStatelessDomainBroadcast(PRESPsWriter *writer, const JIXNetioLocator *locator,
                                             REDAWorker *worker);

/* ========================================================================
 * Application acknowledgment and injected samples (PsReaderWriterAck.cpp).
 * Each opens the reader's record; *failReason (optional) is ERROR on
 * entry and stays so on failure. */

struct REDABuffer;

/* Acknowledge, for a reader with application acknowledgment (kinds above
 * 1: ordered, explicit), every sample read so far; the samples of
 * virtualWriterGuid from sequence number 1 through sequenceNumber; or the
 * one sample sequenceNumber of virtualWriterGuid. responseData (optional):
 * the response payload handed to the queue. A reader with protocol or
 * automatic acknowledgment is only warned ("explicit acknowlegment not
 * enabled", so spelled): 1, nothing acknowledged. A keyed reader's queue
 * keeps no acknowledgment state yet: its acknowledgments fail (logged
 * "acknowledge ... (keyed)" and "acknowledge keyed virtual sample").
 * Returns: 1, or 0 (logged; a destroyed reader "already destroyed"). */
int PRESPsReader_acknowledgeAll(PRESPsReader *reader, int32_t *failReason,
                                const REDABuffer *responseData, REDAWorker *worker);
int PRESPsReader_acknowledgeUpThroughSample(PRESPsReader *reader, int32_t *failReason,
                                            const MIGRtpsGuid *virtualWriterGuid,
                                            const REDASequenceNumber *sequenceNumber,
                                            const REDABuffer *responseData, REDAWorker *worker);
int PRESPsReader_acknowledgeSample(PRESPsReader *reader, int32_t *failReason,
                                   const MIGRtpsGuid *virtualWriterGuid,
                                   const REDASequenceNumber *sequenceNumber,
                                   const REDABuffer *responseData, REDAWorker *worker);

/* Kinds of an injected sample. */
constexpr int32_t PRES_PS_READER_ADD_SAMPLE_DATA = 0;
constexpr int32_t PRES_PS_READER_ADD_SAMPLE_DISPOSE = 1;
constexpr int32_t PRES_PS_READER_ADD_SAMPLE_UNREGISTER = 2;

/* Converts data into a sample of the reader's type. Returns: 1/0. */
typedef int (*PRESPsReaderAddSampleTransform)(void *sample, const void *data,
                                              void *endpointData);

/* Stores a locally produced sample (discovery's builtin topic data) in
 * the reader's queue as if received: kind 0 data, 1 a disposal, 2 an
 * unregistration (a keyed reader takes any value above 2 as 0; a keyless
 * reader refuses kind 1, "!precondition"). keyHash: the instance's 16
 * octets; as a GUID (each word most significant octet first) it names the
 * entity, and an entity the participant ignores is dropped with success.
 * writerInfo: the writer's GUID and its virtual GUID. sourceTimestamp may
 * be NULL. The conditions move in two phases; then, with the record's
 * modification claim dropped but the subscriber's area held (a listener
 * may read or take), the data-available dispatch, the sample-rejected and
 * the sample-lost statuses and listeners run as the queue reported them,
 * whatever its own result; a rejected instance's handle is valid 2 under
 * security attribute bit 0x10, else 1.
 * Returns: 1, also when the queue refused the sample; 0 when the reader
 * cannot be opened or the kind is refused (logged). */
int PRESPsReader_addSample(PRESPsReader *reader, PRESPsReaderAddSampleTransform transform,
                           const void *data, const MIGRtpsGuid *writerInfo,
                           const uint8_t keyHash[16], const JIXNtpTime *sourceTimestamp,
                           int32_t kind, const JIXNtpTime *receptionTime,
                           const JIXNtpTime *sourceTime, REDAWorker *worker);

#endif
