/* PsServiceImpl: the publication and subscription service's record, its
 * creation property and, through PsServiceTableRecords.h, the records of
 * its tables, shared by the service's own files and the endpoint
 * operations (PsReaderWriter*.cpp).
 *
 * The record begins with the PRESService slot table through which the
 * participant reaches the service; then the copies of the property, the
 * buffer pools, the reliability services (made by enable), the per-worker
 * cursors of every table, the object-id counters, the liveliness timing
 * state and the listener records handed to the reliability services and
 * the event generator. Slot and listener bodies that other modules build
 * start as interim bodies (PsServiceInterim.cpp) that refuse or do
 * nothing.
 *
 * Areas: every table has the participant's table area (level 10) as its
 * own, but the semaphore table, which has the blocking area (40); so
 * enabling and the liveliness walks, which hold the table area, may enter
 * the group areas (a publisher's at 30, a subscriber's at 20) that guard
 * the endpoint and group records.
 *
 * Files, bottom to top: PsServiceImpl.cpp (names, defaults, the record
 * road), PsServiceInterim.cpp (slot table, listener records, interim
 * bodies), PsServiceCreate.cpp (new, delete), PsServiceLifecycle.cpp
 * (enable, shutdown, the entity passes, cleanup), PsReaderWriter.cpp
 * (handles, areas, walks), PsReaderWriterStatus.cpp (statuses),
 * PsReaderWriterListener.cpp (listener dispatch).
 *
 * Layer: presentation. Threads: new and delete on the participant's
 * creating and deleting thread; the fields set at creation are then read
 * without a lock; records change under their areas. */
#ifndef PRESENTATION_PSSERVICEIMPL_H
#define PRESENTATION_PSSERVICEIMPL_H

#include "presentation/ContentFilterType.h"
#include "presentation/EventThread.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceProperty.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/PsServiceTableRecords.h"
#include "presentation/PsWriterAckWait.h"

#include "presentation/PsReaderQueue.h"
#include "presentation/WriterHistoryDriver.h"
#include "presentation/WriterHistoryDriverPluginList.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/Database.h"
#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/Worker.h"
#include "datastruct/fastBuffer.h"
#include "event/EventGenerator.h"
#include "platform/Clock.h"
#include "platform/NtpTime.h"
#include "reliability/Facade.h"
#include "reliability/FilterStatus.h"
#include "reliability/ReaderService.h"
#include "reliability/WriterService.h"
#include "rtps/Generator.h"
#include "rtps/Interpreter.h"
#include "rtps/RtpsContent.h"

#include <cstdint>

extern const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER; /* "pres psWriter" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_READER; /* "pres psReader" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_WRR; /* "pres writer matching remote reader" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_RRW; /* "pres reader matching remote writer" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_READER_GROUP; /* "pres psReaderGroup" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP; /* "pres psWriterGroup" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER; /* "pres psRemoteReader" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER; /* "pres psRemoteWriter" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING; /* "pres writer matching remote
                                                                    reader pending" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING; /* "pres reader matching remote
                                                                    writer pending" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE; /* "pres semaphore" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR; /* "pres filtered writer remote
                                                                     reader" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER; /* "pres filtered type
                                                                             writer" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY; /* "pres remote
                                                                           topicQuery" */
/* Exported with the others; no table of this name is made. */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_MATCH_LOCATOR_FILTER; /* "pres match locator
                                                                             filter" */

/* Default levels of the group areas. */
constexpr int PRES_PS_SERVICE_PUBLISHER_EA_LEVEL = 30;
constexpr int PRES_PS_SERVICE_SUBSCRIBER_EA_LEVEL = 20;

/* Cursor slots per table: nested users of one table take different slots. */
constexpr int PRES_PS_SERVICE_WRITER_CURSOR_COUNT = 7;
constexpr int PRES_PS_SERVICE_READER_CURSOR_COUNT = 8;
constexpr int PRES_PS_SERVICE_MATCH_CURSOR_COUNT = 2;
/* One more slot of each match table, past the others: the security hooks'
 * (PsServiceSecurityForward.h), which run on sending and receive threads
 * inside any of the others. */
constexpr int PRES_PS_SERVICE_MATCH_SECURITY_SLOT = PRES_PS_SERVICE_MATCH_CURSOR_COUNT;
constexpr int PRES_PS_SERVICE_GROUP_CURSOR_COUNT = 4;

/* ========================================================================
 * The service */

/* Growth and hash buckets of one kind of record. */
struct PRESPsServiceAllocation {
    REDAFastBufferPoolGrowthProperty growth;
    int32_t hashBucketCount;
};

/* Extra space the creator embeds after a record, as size and alignment. */
struct PRESPsServiceExtraSpace {
    int32_t size;      /* 0 or less: none */
    int32_t alignment; /* 0 or less: 8 */
};

/* Kinds of extra space, in property order. */
enum PRESPsServiceExtraSpaceKind {
    PRES_PS_SERVICE_SPACE_PUBLISHER,
    PRES_PS_SERVICE_SPACE_WRITER,
    PRES_PS_SERVICE_SPACE_SUBSCRIBER,
    PRES_PS_SERVICE_SPACE_READER,
    PRES_PS_SERVICE_SPACE_READ_CONDITION,
    PRES_PS_SERVICE_SPACE_QUERY_CONDITION,
    PRES_PS_SERVICE_SPACE_INDEX_CONDITION,
    PRES_PS_SERVICE_SPACE_COUNT
};

/* Allocation records, in property order. */
enum PRESPsServiceAllocationKind {
    PRES_PS_SERVICE_ALLOCATION_LOCAL_WRITER,
    PRES_PS_SERVICE_ALLOCATION_LOCAL_READER,
    PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER,
    PRES_PS_SERVICE_ALLOCATION_REMOTE_READER,
    PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH,
    PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH,
    PRES_PS_SERVICE_ALLOCATION_PUBLISHER,
    PRES_PS_SERVICE_ALLOCATION_SUBSCRIBER,
    PRES_PS_SERVICE_ALLOCATION_COUNT
};

/* Creation-time record of the remote topic queries: growth and buckets. */
typedef PRESPsServiceAllocation PRESPsServiceRemoteTopicQueryAllocation;

/* The C interface's operations on its topic query objects
 * (PsServiceTopicQuery.h); each NULL: not called. onEnabled announces an
 * enabled query (returns non-zero when it did); onFinalize is told when a
 * query with a user object is deleted, and frees that object. */
struct PRESPsServiceTopicQueryListener {
    int (*onEnabled)(void *param, void *userObject, REDAWorker *worker);
    void (*onFinalize)(void *param, void *userObject, PRESPsReader *reader, REDAWorker *worker);
    void *param;
};

/* The C interface's listener told when an entity's embedded object is to
 * be enabled. Returns: non-zero when it was. */
struct PRESEntityEnableListener {
    int (*onEnable)(void *param, void *userObject, REDAWorker *worker);
    void *param;
};

/* The monitoring support's listener on writer-locator and matching pairs
 * (each callback NULL: not told). */
struct PRESPsServiceStatusListener {
    void *param;
    void (*onNewWriterLocatorPair)(void *param, const MIGRtpsGuid *writer,
                                   const JIXNetioLocator *locator, REDAWorker *worker);
    void (*onDeletedWriterLocatorPair)(void *param, const MIGRtpsGuid *writer,
                                       const JIXNetioLocator *locator, REDAWorker *worker);
    void (*onNewMatchingPair)(void *param, const MIGRtpsGuid *local, const MIGRtpsGuid *remote,
                              REDAWorker *worker);
    void (*onDeletedMatchingPair)(void *param, const MIGRtpsGuid *local,
                                  const MIGRtpsGuid *remote, REDAWorker *worker);
};

/* The creation property, filled by the creator; counts are signed, -1
 * meaning unlimited. Members in order; the run from allocation through
 * maxEndpointGroupCumulativeCharacters is the resource part, the service
 * description of the older creation entry point. */
struct PRESPsServiceProperty {
    PRESParticipant *participant; /* not owned; may be NULL in tests */
    void *creatorData;            /* kept by the creator, not read */
    PRESPsServiceAllocation allocation[PRES_PS_SERVICE_ALLOCATION_COUNT];
    PRESPsServiceAllocation remoteTopicQueryAllocation;
    REDAFastBufferPoolGrowthProperty readConditionGrowth;
    REDAFastBufferPoolGrowthProperty queryConditionGrowth;
    int32_t maxGatherDestinations;
    /* Maximum lengths of group, user and topic data; 0: no pool. */
    int32_t subscriberGroupDataMaxLength;
    int32_t publisherGroupDataMaxLength;
    int32_t readerUserDataMaxLength;
    int32_t writerUserDataMaxLength;
    int32_t topicDataMaxLength;
    /* The partition table's key size; 0: no partition table. */
    int32_t maxPartitionCumulativeCharacters;
    int32_t contentFilterPropertyMaxLength;
    PRESPsServiceExtraSpace extraSpace[PRES_PS_SERVICE_SPACE_COUNT];
    JIXNtpTime maxLivelinessLossDetectionPeriod;
    int32_t allPartitionsMatchDefault; /* boolean: the default matches every partition */
    int32_t noPatternDefault;          /* boolean: patterns only do not hold the default */
    int32_t writerPropertyListMaxLength; /* 0: no property pools */
    int32_t writerPropertyStringMaxLength;
    int32_t readerPropertyListMaxLength;
    int32_t readerPropertyStringMaxLength;
    int32_t channelSeqMaxLength; /* 0: no locator filter pools */
    int32_t channelFilterExpressionMaxLength;
    int32_t maxEndpointGroups; /* 0: no endpoint group pools */
    int32_t maxEndpointGroupCumulativeCharacters;
    REDAWorkerFactory *workerFactory;    /* not owned */
    REDADatabase *database;              /* not owned */
    JIXClock *clock;                     /* the participant's internal clock; not owned */
    REDAExclusiveArea *tableEA;          /* the participant's table area (level 10) */
    REDAExclusiveArea *remoteEndpointEA; /* the remote endpoints' and matches' (40) */
    REDAExclusiveArea *blockingEA;       /* blocked writers' semaphores (40) */
    PRESPsServiceStatusListener statusListener;        /* optional; zeros: none */
    PRESEntityEnableListener entityEnableListener;     /* zeros: none */
    PRESEntityFinalizeListener entityFinalizeListener; /* told when a user object goes */
    PRESSampleInfoListener sampleInfoListener;
    PRESPsServiceListener serviceListener; /* the participant-level listener */
    PRESStatusMask serviceListenerMask;
    void *builtinChannelForwarder; /* the C interface's; not owned; may be NULL */
    /* The topic queries' listener (PsServiceTopicQuery.h); zeros: none. */
    PRESPsServiceTopicQueryListener topicQueryListener;
    /* Told, with its user object, when a read, query or index condition
     * that has one is deleted; zeros: none. */
    PRESEntityFinalizeListener conditionFinalizeListener;
};

/* Fills property with one-record growths, 16 buckets, no extra space, no
 * pools but those always made, and no listeners. */
void PRESPsServiceProperty_setDefault(PRESPsServiceProperty *property);

/* Counters of created records, each held against its growth.maximal. */
enum PRESPsServiceCounterKind {
    PRES_PS_SERVICE_COUNT_USER_WRITER,
    PRES_PS_SERVICE_COUNT_USER_READER,
    PRES_PS_SERVICE_COUNT_USER_PUBLISHER,
    PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER,
    PRES_PS_SERVICE_COUNT_REMOTE_WRITER,
    PRES_PS_SERVICE_COUNT_REMOTE_READER,
    PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH,
    PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH,
    PRES_PS_SERVICE_COUNT_KINDS
};

/* Cursor slots of the other tables. */
constexpr int PRES_PS_SERVICE_REMOTE_ENDPOINT_CURSOR_COUNT = 2;
constexpr int PRES_PS_SERVICE_FILTERED_WRR_CURSOR_COUNT = 2;

/* Object-id kinds the service numbers its own ids in. */
constexpr int PRES_PS_SERVICE_OBJECT_ID_KIND_COUNT = 27;
/* Range of "dds.participant.initial_auto_object_id"; outside: the low end. */
constexpr uint32_t PRES_PS_SERVICE_INITIAL_AUTO_OBJECT_ID_MIN = 0x800000;
constexpr uint32_t PRES_PS_SERVICE_INITIAL_AUTO_OBJECT_ID_MAX = 0xffffff;

/* Liveliness durations the liveliness events keep. */
constexpr int PRES_PS_SERVICE_LIVELINESS_DURATION_COUNT = 6;
constexpr int PRES_PS_SERVICE_LIVELINESS_SEQUENCE_COUNT = 3;

/* The listener records handed to the reliability services, each with the
 * service as its data word. */
struct PRESPsServiceCommendListeners {
    COMMENDReaderSampleListener readerSampleListener;
    COMMENDReaderSampleListener anonReaderSampleListener; /* onNewData alone */
    COMMENDReaderActivityListener readerActivityListener;
    COMMENDWriterSampleListener writerSampleListener;
    COMMENDWriterActivityListener writerActivityListener;
    COMMENDWriterStatusListener writerStatusListener;
};

/* An event listener record (PRESPsServiceEventListener, the generator's
 * slot, then the service) is declared in PsServiceSemaphore.h, whose
 * blocking state holds two. */

/* The event listener records, in order. */
struct PRESPsServiceEventListeners {
    PRESPsServiceEventListener writerDeadline;
    PRESPsServiceEventListener readerDeadline;
    PRESPsServiceEventListener writerLiveliness;
    PRESPsServiceEventListener readerLiveliness;
    PRESPsServiceEventListener writerResend;
    PRESPsServiceEventListener writerCallReliableQueueStatus;
    PRESPsServiceEventListener readerAppAckSend;
    PRESPsServiceEventListener writerServiceRequestAccepted;
    PRESPsServiceEventListener linkToRemoteEndpoint;
    PRESPsServiceEventListener linkToLocalEndpoint;
    PRESPsServiceEventListener modifyRemoteEndpointInMatchingTable;
    PRESPsServiceEventListener removeRemoteEndpointInMatchingTable;
    PRESPsServiceEventListener modifyLocalEndpointInMatchingTable;
    PRESPsServiceEventListener removeMatchingRemoteEndpoints;
    PRESPsServiceEventListener notifyPsReaders;
    PRESPsServiceEventListener findMinAssertPeriodOrLeaseDuration;
    PRESPsServiceEventListener notifyPsService;
    PRESPsServiceEventListener notifyPsReaderGroup;
    PRESPsServiceEventListener notifyPsWriterGroup;
    PRESPsServiceEventListener notifyPsReaderEndPoint;
    PRESPsServiceEventListener notifyPsWriterEndPoint;
    PRESPsServiceEventListener writerAutoAckDelayUpdate;
    PRESPsServiceEventListener sampleRemoved;
    PRESPsServiceEventListener instanceReplaced;
    PRESPsServiceEventListener readerRetryCommit;
    PRESPsServiceEventListener endpointAvailabilityTimeout;
    PRESPsServiceEventListener dataAvailabilityTimeout;
    PRESPsServiceEventListener initialDataAvailabilityTimeout;
    PRESPsServiceEventListener unblockWriter;
    PRESPsServiceEventListener linkRefusedPairs;
};
constexpr int PRES_PS_SERVICE_EVENT_LISTENER_COUNT = 30;

/* The record. Fields in order (the slot table first); all but the
 * counters (under tableEA), enabled and the liveliness state (kept by
 * their operations) are set at creation and read without a lock after. */
struct PRESPsService {
    PRESService base;             /* 1: the slot table */
    PRESParticipant *participant; /* 2: set last; not owned */
    /* 3: copied from the property; not owned */
    REDADatabase *database;
    REDAExclusiveArea *tableEA;
    REDAExclusiveArea *remoteEndpointEA;
    REDAExclusiveArea *blockingEA;
    REDAWorkerFactory *workerFactory;
    JIXClock *clock;
    COMMENDFacade *facade; /* 4: the participant's; NULL without one */
    int32_t enabled;       /* 5: 1 between enable and shutdown; atomic (PRESPsService_isEnabled) */
    /* 6: copies of the allocation records */
    PRESPsServiceAllocation allocation[PRES_PS_SERVICE_ALLOCATION_COUNT];
    PRESPsServiceAllocation remoteTopicQueryAllocation;
    REDAFastBufferPoolGrowthProperty readConditionGrowth;
    REDAFastBufferPoolGrowthProperty queryConditionGrowth;
    /* 7: limits */
    int32_t maxGatherDestinations;
    int32_t contentFilterPropertyMaxLength;
    int32_t writerPropertyListMaxLength;
    int32_t writerPropertyStringMaxLength;
    int32_t readerPropertyListMaxLength;
    int32_t readerPropertyStringMaxLength;
    int32_t channelSeqMaxLength;
    int32_t channelFilterExpressionMaxLength;
    /* 8: the buffer pools, owned; NULL when not made */
    REDAFastBufferPool *publisherGroupDataPool;
    REDAFastBufferPool *publisherNamePool;
    REDAFastBufferPool *subscriberGroupDataPool;
    REDAFastBufferPool *subscriberNamePool;
    REDAFastBufferPool *readerUserDataPool;
    REDAFastBufferPool *readerContentFilterPolicyPool;
    REDAFastBufferPool *readerFilterPropertyPool;
    REDAFastBufferPool *subscriptionNamePool;
    REDAFastBufferPool *writerUserDataPool;
    REDAFastBufferPool *writerInlineQosPool;
    REDAFastBufferPool *writerLocatorFilterPropertyPool;
    REDAFastBufferPool *writerLocatorFilterPolicyPool;
    REDAFastBufferPool *locatorFilterMatchStatusPool;
    REDAFastBufferPool *publicationNamePool;
    REDAFastBufferPool *remoteWriterUserDataPool;
    REDAFastBufferPool *remoteWriterGroupDataPool;
    REDAFastBufferPool *remoteWriterTopicDataPool;
    REDAFastBufferPool *remoteWriterPublicationNamePool;
    REDAFastBufferPool *remoteReaderUserDataPool;
    REDAFastBufferPool *remoteReaderGroupDataPool;
    REDAFastBufferPool *remoteReaderTopicDataPool;
    REDAFastBufferPool *remoteReaderSubscriptionNamePool;
    REDAFastBufferPool *readConditionPool;
    REDAFastBufferPool *queryConditionPool;
    REDAFastBufferPool *writerGroupWaitForPool;
    REDAFastBufferPool *writerPropertyPool;
    REDAFastBufferPool *remoteWriterPropertyPool;
    REDAFastBufferPool *readerPropertyPool;
    REDAFastBufferPool *remoteReaderPropertyPool;
    REDAFastBufferPool *locatorPool;
    REDAFastBufferPool *locatorListPool;
    REDAFastBufferPool *writerEndpointGroupPool;
    REDAFastBufferPool *readerEndpointGroupPool;
    int32_t count[PRES_PS_SERVICE_COUNT_KINDS];                      /* 9 */
    PRESPsServiceExtraSpace extraSpace[PRES_PS_SERVICE_SPACE_COUNT]; /* 10 */
    /* 11: the reliability services, owned; NULL until enabled */
    COMMENDWriterService *beWriterService;
    COMMENDReaderService *beReaderService;
    COMMENDWriterService *srWriterService;
    COMMENDReaderService *srReaderService;
    COMMENDWriterService *anonWriterService;
    COMMENDReaderService *anonReaderService;
    /* 12: cursors per worker, owned; slots of one table in one array;
     * NULL: not made (the pending ones without authentication) */
    REDACursorPerWorker *writerCursor[PRES_PS_SERVICE_WRITER_CURSOR_COUNT];
    REDACursorPerWorker *readerCursor[PRES_PS_SERVICE_READER_CURSOR_COUNT];
    REDACursorPerWorker *remoteWriterCursor[PRES_PS_SERVICE_REMOTE_ENDPOINT_CURSOR_COUNT];
    REDACursorPerWorker *remoteReaderCursor[PRES_PS_SERVICE_REMOTE_ENDPOINT_CURSOR_COUNT];
    REDACursorPerWorker *writerReaderMatchCursor[PRES_PS_SERVICE_MATCH_CURSOR_COUNT + 1];
    REDACursorPerWorker *readerWriterMatchCursor[PRES_PS_SERVICE_MATCH_CURSOR_COUNT + 1];
    REDACursorPerWorker *writerReaderPendingCursor;
    REDACursorPerWorker *readerWriterPendingCursor;
    REDACursorPerWorker *writerGroupCursor[PRES_PS_SERVICE_GROUP_CURSOR_COUNT];
    REDACursorPerWorker *readerGroupCursor[PRES_PS_SERVICE_GROUP_CURSOR_COUNT];
    /* "pres semaphore"'s cursors and the per-worker semaphores are in
     * blocking (PsServiceSemaphore.h), with the module that uses them. */
    REDACursorPerWorker *filteredWriterRemoteReaderCursor[PRES_PS_SERVICE_FILTERED_WRR_CURSOR_COUNT];
    REDACursorPerWorker *filteredTypeWriterCursor;
    REDACursorPerWorker *remoteTopicQueryCursor;
    /* 13: object ids */
    uint32_t initialAutoObjectId;
    uint32_t nextObjectId[PRES_PS_SERVICE_OBJECT_ID_KIND_COUNT];
    int32_t objectIdWrapped[PRES_PS_SERVICE_OBJECT_ID_KIND_COUNT];
    /* 14: liveliness timing, kept by the liveliness events */
    JIXNtpTime livelinessDuration[PRES_PS_SERVICE_LIVELINESS_DURATION_COUNT]; /* INFINITE */
    JIXNtpTime maxLivelinessLossDetectionPeriod;
    JIXNtpTime livelinessExtraDuration; /* INFINITE */
    uint32_t livelinessSequence[PRES_PS_SERVICE_LIVELINESS_SEQUENCE_COUNT];
    /* 15: listeners */
    PRESLocalEndpointConfigListener *localEndpointConfigListener; /* NULL at creation */
    void *remoteEndpointConfigListener;                           /* NULL at creation */
    PRESPsServiceListener serviceListener; /* the participant-level listener */
    PRESStatusMask serviceListenerMask;
    void *builtinChannelForwarder;
    /* 16: forwarding listeners of the generator and interpreter, which
     * hold pointers to these records while the service lives */
    MIGGeneratorEncodeHook encodeForwardListener;
    MIGInterpreterDecodeHook decodeForwardListener;
    /* 17: listener records */
    PRESPsServiceCommendListeners commendListeners;
    PRESPsServiceEventListeners eventListeners;
    /* 18: "pres partition" (PsServicePartition.h): present only when the
     * key size is above 0 */
    int32_t maxPartitionCumulativeCharacters;
    int32_t allPartitionsMatchDefault;
    int32_t noPatternDefault;
    /* 19: the C interface's listeners */
    PRESEntityEnableListener entityEnableListener;
    PRESEntityFinalizeListener entityFinalizeListener;
    PRESSampleInfoListener sampleInfoListener;
    PRESPsServiceStatusListener statusListener; /* 20 */
    PRESPsWriterHistoryPluginList writerHistoryPluginList; /* 21 */
    /* 22 */
    int32_t maxEndpointGroups;
    int32_t maxEndpointGroupCumulativeCharacters;
    uint64_t spinPerMicrosecond; /* 23: 0 at creation */
    /* Offsets of the creator's space in the four entity areas; -1 none. */
    int32_t userObjectOffset[4];
    /* The partition table's cursors; the second serves a match's other
     * side. */
    REDACursorPerWorker *partitionCursor[2];
    /* "pres semaphore", the per-worker semaphores and the unblock target
     * (PsServiceSemaphore.h); the deferred events' generator. */
    PRESPsServiceBlocking blocking;
    /* The listener of the reader retry-commit event a loan return, or a
     * prune that made room (the clean-up, a read lending nothing, the
     * subscriber's walk by sample state) posts; NULL: no event is posted
     * (the queues retry at the next commit). */
    const struct JIXEventGeneratorListener *readerRetryCommitListener;
    /* Read conditions of every reader, held against readConditionGrowth's
     * maximal; changed only with atomic operations, so deleting a reader's
     * conditions needs no service area under the subscriber's. */
    int32_t readConditionCount;
    /* The security channel's sample copy and return that parking crypto
     * tokens uses (PsServiceEndpoint.h); NULL until one is installed,
     * and then parking is refused. Not owned. */
    struct PRESPsServiceTokenChannel *tokenChannel;
    /* The access check of discovered endpoints (PsServiceRemoteEndpoint.h);
     * NULL: the participant's access control decides. Not owned. */
    struct PRESPsServiceRemoteEndpointAccess *remoteEndpointAccess;
    /* Query conditions of every reader, held against queryConditionGrowth's
     * maximal; changed only with atomic operations, as readConditionCount
     * (PsQueryCondition.h). */
    int32_t queryConditionCount;
    /* The locator lists of pending resends (PRESPsWriterResendList), made
     * with the service and deleted with it; multi-threaded. */
    REDAFastBufferPool *resendListPool;
    /* The topic queries' listener, copied from the property
     * (PsServiceTopicQuery.h); zeros: none. */
    PRESPsServiceTopicQueryListener topicQueryListener;
    /* Tables whose record finalizers read this service's pools, made and
     * not yet deleted by the database (PsServiceRecordFinalize.cpp);
     * changed atomically, on whichever thread deletes a table. */
    int32_t finalizingTableCount;
    /* The conditions' finalizer, copied from the property; zeros: none. */
    PRESEntityFinalizeListener conditionFinalizeListener;
    /* booleans, under the match tables' locks: a new pair of a local
     * reader (PRES_PS_SERVICE_REFUSED_READER_PAIRS) or writer
     * (PRES_PS_SERVICE_REFUSED_WRITER_PAIRS) was refused at its match
     * table's maximum, and is linked once a match of that table goes
     * (PRESPsService_offerMatchRoom, PsServiceLink.h) */
    int32_t pairRefusedForRoom[2];
    /* boolean, changed atomically: a remove-matching event could not be
     * posted, so matches of remote endpoints whose records are gone wait
     * for the next remove-matching or remove-remote event to take them
     * (PRESPsService_removeOwedMatches, PsServiceMatchRemove.h) */
    int32_t removalOwed;
    /* What the history driver of a signing writer signs through
     * (PsServiceWriterSigning.h): the participant's private signature and
     * session epoch; filled with the participant at creation, its
     * operations NULL without authentication. */
    PRESWriterHistoryDriverSecurityParticipant writerSigning;
};

/* ========================================================================
 * Creation and deletion (PsServiceCreate.cpp) */

/* Builds the whole object, not enabled: the slot table, the pools, the
 * tables with their cursors, the listener records and the writer-history
 * plug-in registry. property->participant may be NULL (tests): then there
 * is no facade, no authentication and no participant property list.
 * Returns: the service, or NULL (one message logged; the half-built
 * object shut down and deleted).
 * Ownership: the caller's; free with PRESPsService_shutdown, then
 * PRESPsService_delete. */
PRESPsService *PRESPsService_new(const PRESPsServiceProperty *property, REDAWorker *worker);
/* The older entry point: description's resource part (allocation through
 * maxEndpointGroupCumulativeCharacters; the rest of *description is not
 * read) over an all-zero property, then the given members, then
 * PRESPsService_new; a failure also logs "!create PRESPsService from
 * service description". */
PRESPsService *PRESPsService_new_deprecated(
    PRESParticipant *participant, void *creatorData, const PRESPsServiceProperty *description,
    REDAWorkerFactory *workerFactory, REDADatabase *database, JIXClock *clock,
    REDAExclusiveArea *tableEA, REDAExclusiveArea *remoteEndpointEA,
    REDAExclusiveArea *blockingEA, const PRESPsServiceStatusListener *statusListener,
    const PRESEntityFinalizeListener *entityFinalizeListener,
    const PRESSampleInfoListener *sampleInfoListener, const PRESPsServiceListener *serviceListener,
    PRESStatusMask serviceListenerMask, REDAWorker *worker);
/* Frees everything the object owns but the tables (NULL ignored): the
 * reliability services, the cursors, the per-worker semaphore, the pools
 * and the plug-in registry. Before the pools go, the records of the
 * removed tables are finalized (PRESPsService_finalizeRemovedRecords);
 * when some cannot be, the pools and the record stay allocated (logged)
 * rather than be freed under them, and the deletion may be run again once
 * the database has freed those records. Requires: shut down first. */
void PRESPsService_delete(PRESPsService *service, REDAWorker *worker);

/* ========================================================================
 * Record finalizers (PsServiceRecordFinalize.cpp): the record finalizers of
 * "pres psWriter", "pres psReader", the two group tables and the two remote
 * endpoint tables, each with the service as its parameter. The database
 * calls them when it frees a removed record, on the thread of its cleanup,
 * with the table's area held. Each gives every buffer it finds back to the
 * service pool it came from (a failure logs "!return buffer for %s" with
 * the table's name, or "property", and the rest goes on) and clears it:
 * local records first tell the service's user-object finalize hook (when
 * one is installed and the handle has a user object), and end with their
 * handle cleared.
 *  - local writer: user data, property list, the two name buffers, the
 *    inline QoS buffer, the encapsulation array;
 *  - local reader: user data, property list, the two name buffers, the
 *    content-filter policy and property buffers, the query-condition
 *    slots;
 *  - groups: listener none with the destroyed mask, group data, the two
 *    name buffers;
 *  - remote writer: user, group and topic data, property list, the
 *    locator-filter buffer, the two sequence-number arrays when they are
 *    not the record's inline storage;
 *  - remote reader: user, group and topic data, property list, the
 *    content-filter property buffer (the name buffers of the read-only
 *    areas go back at the removal, PsServiceRemoteEndpointRemove.cpp). */
void PRESPsService_writerTableRecordFinalize(void *service, void *key, void *readOnly,
                                             void *readWrite, REDAWorker *worker);
void PRESPsService_readerTableRecordFinalize(void *service, void *key, void *readOnly,
                                             void *readWrite, REDAWorker *worker);
void PRESPsService_writerGroupTableRecordFinalize(void *service, void *key, void *readOnly,
                                                  void *readWrite, REDAWorker *worker);
void PRESPsService_readerGroupTableRecordFinalize(void *service, void *key, void *readOnly,
                                                  void *readWrite, REDAWorker *worker);
void PRESPsService_remoteWriterTableRecordFinalize(void *service, void *key, void *readOnly,
                                                   void *readWrite, REDAWorker *worker);
void PRESPsService_remoteReaderTableRecordFinalize(void *service, void *key, void *readOnly,
                                                   void *readWrite, REDAWorker *worker);
/* The table finalizer of those six tables and of the two pending tables
 * (PRESPsService_finalizePendingMatchRecord): lowers the service's
 * finalizingTableCount (the table's records are all finalized then). */
void PRESPsService_recordFinalizerTableFinalize(void *service, void *recordFinalizeParam,
                                                void *tableUserData, REDAWorker *worker);
/* Runs the database's cleanup so that the records of the service's removed
 * tables are finalized while its pools exist. Requires: the tables removed
 * and the service's cursors destroyed.
 * Returns: 1 when none of those tables is left, or 0 (logged) when one
 * still is (a cursor of another thread still started on it, or a table
 * never removed): the pools must then stay. */
int PRESPsService_finalizeRemovedRecords(PRESPsService *service, REDAWorker *worker);

/* Creates "pres remote topicQuery" in tableEA: key the query GUID
 * (MIGRtpsGuid_compare order, hashed as four words) with
 * allocation->hashBucketCount buckets, growth from allocation.
 * Returns: 1 (*tableOut the table), or 0 (logged "!create table %s"). */
int PRESPsService_createRemoteTopicQueryTable(PRESPsService *service, REDAWeakReference *tableOut,
                                              REDAExclusiveArea *tableEA,
                                              const PRESPsServiceAllocation *allocation,
                                              REDAWorker *worker);

/* Growth arithmetic of the combined and scaled pools, in 64 bits: a
 * maximal past INT32_MAX is -1 (unlimited), an initial past it INT32_MAX.
 * combineIncrement: 0 gives the other; both >= 0 the smaller; a negative
 * one the larger. */
int32_t PRESPsService_combineIncrement(int32_t a, int32_t b);
/* a + b; -1 when either is negative. */
int32_t PRESPsService_addMaximal(int32_t a, int32_t b);
/* a + b * c; -1 when any is negative. */
int32_t PRESPsService_addProductMaximal(int32_t a, int32_t b, int32_t c);
/* value * factor when value > 0, else value. */
int32_t PRESPsService_scaleMaximal(int32_t value, int32_t factor);
/* value * factor, at most INT32_MAX (a negative value stays). */
int32_t PRESPsService_scaleInitial(int32_t value, int32_t factor);
/* a + b, at most INT32_MAX. */
int32_t PRESPsService_addInitial(int32_t a, int32_t b);

/* The number of tables the service holds now (each has a cursor slot). */
int PRESPsService_countTables(const PRESPsService *service);

/* ========================================================================
 * Lifecycle (PsServiceLifecycle.cpp). failReason (may be NULL) is set to
 * PRES_RETCODE_ERROR on entry and changed only where stated. Slots 25 to
 * 27 and 29 hold these as PRESPsServiceLifecycleFunction; slot 28 holds
 * PRESPsService_delete as PRESPsServiceDeleteFunction. */
typedef int (*PRESPsServiceLifecycleFunction)(PRESPsService *service, int *failReason,
                                              REDAWorker *worker);
typedef void (*PRESPsServiceDeleteFunction)(PRESPsService *service, REDAWorker *worker);

/* Creates the six reliability services (a second call does nothing).
 * Returns: true, or false (logged "!create %s"; those made stay and go
 * with the service). */
int PRESPsService_enable(PRESPsService *service, int *failReason, REDAWorker *worker);
/* Whether the service is enabled: read by the event thread's handlers
 * while an application thread enables or shuts the service down. */
inline bool PRESPsService_isEnabled(const PRESPsService *service)
{
    return __atomic_load_n(&service->enabled, __ATOMIC_ACQUIRE) != 0;
}
/* With no publisher and no subscriber left: stales the pending liveliness
 * events, clears enabled, shuts the reliability services down and removes
 * every table. Any group: PRES_RETCODE_PRECONDITION_NOT_MET, nothing
 * touched. A NULL worker is a precondition failure.
 * Returns: true when the tables are gone. */
int PRESPsService_shutdown(PRESPsService *service, int *failReason, REDAWorker *worker);
/* Removes every table with a cursor slot, in shutdown's order, without
 * looking for groups (failed creations and tests).
 * Returns: the number removed, or -1 (logged) when one could not be. */
int PRESPsService_removeTables(PRESPsService *service, REDAWorker *worker);
/* Enables every publisher, then every subscriber, under the table area.
 * Returns: true when none failed. */
int PRESPsService_enableAllEntities(PRESPsService *service, int *failReason, REDAWorker *worker);
/* Destroys every publisher and subscriber but the middleware's own, with
 * their endpoints, going on after a failure (whose reason is passed on).
 * Returns: true when none failed. */
int PRESPsService_destroyAllEntities(PRESPsService *service, int *failReason, REDAWorker *worker);
/* Drops the samples of enabled writers and readers whose lifespan has
 * passed at the facade's clock's now (or the service's clock without a
 * facade). A cursor or area that fails ends the pass. */
void PRESPsService_cleanup(PRESPsService *service, REDAWorker *worker);
/* True when the publisher or the subscriber table holds a record (or its
 * cursor cannot start, logged). */
int PRESPsService_hasGroupRecord(PRESPsService *service, REDAWorker *worker);
/* The queue a reader of objectId has: keyless for the base kinds (low six
 * bits of the kind octet) 3, 4 and 60, keyed for every other kind. Pure;
 * inline, as every sample, injection, read and loan return asks it. */
inline bool PRESPsService_isKeylessQueueKind(uint32_t objectId)
{
    const uint32_t kind = objectId & 0x3f;
    return kind == 3 || kind == 4 || kind == 60;
}

/* ========================================================================
 * Bodies still to be built (PsServiceInterim.cpp): the slots and listener
 * slots whose operations other modules build point here until then. Each
 * refuses loudly ("!%s" naming the operation, PRES_RETCODE_ERROR) or, as
 * a listener, does nothing: a sample is refused, the free count is
 * 0x7fffffff, events are dropped. */

/* Fills the slot table. */
void PRESPsService_fillSlotTable(PRESService *table);
/* Fills the listener records and event listener records, each with service
 * as its data. */
void PRESPsService_fillListenerRecords(PRESPsService *service);
/* Refuses a group or endpoint operation whose body is not built: logs
 * "!%s" with what. Returns: 0. */
int PRESPsService_refuseUnbuilt(int *failReason, const char *what);

/* The offset of the creator's space in an area of kind (PUBLISHER, WRITER,
 * SUBSCRIBER, READER), or -1 when there is none. */
int32_t PRESPsService_getUserObjectOffset(const PRESPsService *service,
                                          PRESPsServiceExtraSpaceKind kind);

/* The user object of a condition record of fixedSize octets taken from the
 * pool of kind (READ_CONDITION, QUERY_CONDITION): where the creator's
 * space begins in buffer, or NULL when the service reserves none. */
void *PRESPsService_getConditionUserObject(const PRESPsService *service,
                                           PRESPsServiceExtraSpaceKind kind, void *buffer,
                                           size_t fixedSize);
/* Tells the service's condition finalizer (when it has one) that the
 * condition's user object (when it has one) goes. Any thread; no lock. */
void PRESPsService_readConditionFinalize(const PRESPsService *service,
                                         const PRESCondition *condition, REDAWorker *worker);

/* ========================================================================
 * The record road, shared by the endpoint operations */

/* Logs an error of the service submodule under context. */
#define PRESPsService_logError(CONTEXT, ...)                                             \
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE, (CONTEXT), \
                       __VA_ARGS__)

/* The logger of the service's cursor frames: their failure lines are
 * errors of the service submodule, as PRESPsService_logError prints. */
inline constexpr REDACursorFrameLogger PRES_PS_SERVICE_FRAME_LOGGER = {
    PRESLog_logFrameLine, PRES_SUBMODULE_MASK_PS_SERVICE};

/* Starts perWorker's cursor on frame, goes to wr and opens the read-write
 * area for modification (entering the record's area). Returns: the area
 * with *cursorOut (when given) the cursor, on top of the frame, or NULL
 * with nothing of this call left started (logged "!start %s", "!goto WR
 * %s" or "!modify %s" with table under the frame's context). */
inline void *PRESPsService_openRecordOnFrame(REDACursorFrame &frame, REDACursorPerWorker *perWorker,
                                             const REDAWeakReference *wr, const char *table,
                                             REDACursor **cursorOut = nullptr)
{
    const int depth = frame.depth();
    REDACursor *cursor = frame.start(perWorker, table);
    REDACursorFrameRecord record;
    if (cursor == nullptr || !frame.open(cursor, wr, table, &record)) {
        frame.finishTo(depth);
        return nullptr;
    }
    if (cursorOut != nullptr) *cursorOut = cursor;
    return record.readWrite;
}
/* Points the service's writer resend event at its listener
 * (PsWriterResend.cpp). */
void PRESPsService_installWriterResendListener(PRESPsService *service);

/* Logs "%s already destroyed" with table under context. */
void PRESPsService_logDestroyed(const char *table, const char *context);

/* True for states 2 and 3. */
inline bool PRESPsService_isDestroyedState(int32_t state)
{
    return state == PRES_PS_ENTITY_STATE_DESTROYING || state == PRES_PS_ENTITY_STATE_DESTROYED;
}

#endif
