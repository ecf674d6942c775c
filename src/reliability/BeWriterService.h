/* COMMENDBeWriterService: the best-effort writer service. Sends each
 * written sample once per destination group of a writer's matched remote
 * readers (readers reached at one destination share a group), applies the
 * writer-side time and content filters per group, announces skipped
 * sequence numbers with lazy GAPs, asserts liveliness with HEARTBEATs and
 * keeps protocol statistics. Its state lives in four tables of the
 * participant's database: "bew writer", "bew remote reader", "bew group"
 * and "bew writer reader group", all keyed from the writer's object id.
 * Layer: reliability.
 * Threads: called on application, matching, receive, event and dispatcher
 * threads. No lock of its own: records are reached through the calling
 * worker's cursors; operations that add or remove records lock the tables
 * (one exclusive area shared by the four), and read-write areas change only
 * between modify and finish. */
#ifndef RELIABILITY_BEWRITERSERVICE_H
#define RELIABILITY_BEWRITERSERVICE_H

#include "reliability/Facade.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/Orderings.h"
#include "reliability/WriterService.h"

#include "event/EventGenerator.h"
#include "rtps/Generator.h"

#include "datastruct/Cursor.h"
#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/WeakReferenceManager.h"
#include "datastruct/fastBuffer.h"
#include "netio/Locator.h"
#include "platform/NtpTime.h"

#include <cstdint>

struct REDADatabase;
struct REDAObjectPerWorker;
struct REDACursorPerWorker;
struct REDASkiplist;
struct JIXEventJobDispatcherGroup;
struct JIXEventJobDispatcherAgent;

/* Table names. */
extern const char *const COMMEND_BEW_WRITER_TABLE_NAME;              /* "bew writer" */
extern const char *const COMMEND_BEW_REMOTE_READER_TABLE_NAME;       /* "bew remote reader" */
extern const char *const COMMEND_BEW_GROUP_TABLE_NAME;               /* "bew group" */
extern const char *const COMMEND_BEW_WRITER_READER_GROUP_TABLE_NAME; /* "bew writer reader group" */

/* Most locators of one kind a remote reader keeps. */
constexpr int COMMEND_BEW_LOCATOR_COUNT_MAX = 16;
/* Readers a group caches for per-reader filtering. */
constexpr int COMMEND_BEW_CACHED_READER_COUNT_MAX = 4;
/* filterIndex values. */
constexpr int32_t COMMEND_BEW_FILTER_INDEX_NONE = 0x7FFFFFFF;
constexpr int32_t COMMEND_BEW_FILTER_INDEX_KEEP = 0x7FFFFFFE;
/* No designated encapsulation. */
constexpr uint16_t COMMEND_BEW_ENCAPSULATION_NONE = 0xFFFF;
/* GAPs per message of a lazy GAP to listed readers. */
constexpr int COMMEND_BEW_GAPS_PER_MESSAGE = 8;
/* Octets reserved in the inline QoS for the parameter's head. */
constexpr int COMMEND_BEW_FILTER_INFO_HEAD_SIZE = 16;
/* Default RTPS overhead of a writer. */
constexpr int32_t COMMEND_BEW_RTPS_OVERHEAD_DEFAULT = 512;

/* ------------------------------------------------------------------------
 * Properties */

/* Growth and hashing of one table. */
struct COMMENDBeWriterServiceTableProperty {
    REDAFastBufferPoolGrowthProperty growth; /* initial [16], maximal [-1], increment [-1] */
    int32_t hashBucketCount;                 /* [1] */
};

/* The service's settings; NULL to new means all defaults. */
struct COMMENDBeWriterServiceProperty {
    COMMENDBeWriterServiceTableProperty writerTable;
    COMMENDBeWriterServiceTableProperty remoteReaderTable;
    COMMENDBeWriterServiceTableProperty groupTable; /* also the writer reader group table */
    int32_t maxDestinations; /* N: most destinations one message begins with [16] */
    int32_t reserved;        /* [16], not read */
};
#define COMMEND_BE_WRITER_SERVICE_PROPERTY_DEFAULT                      \
    {                                                                   \
        {{16, -1, -1}, 1}, {{16, -1, -1}, 1}, {{16, -1, -1}, 1}, 16, 16 \
    }

/* What the publication service gives createWriter and setWriterProperty.
 * Filled by the caller; the arrays are copied. */
struct COMMENDBeWriterServiceWriterProperty {
    int32_t restrictWriterFilters;                    /* [0] */
    JIXNtpTime livelinessPeriod;                      /* [INFINITE] */
    int32_t transportPriority;                        /* [0] */
    JIXNetioAliasList transportAliases;               /* [""] */
    JIXNetioLocator locators[16];                     /* not read by this service */
    int32_t sendFilteredGaps;                         /* [1] */
    int32_t fragmentationAllowed;                     /* [0] */
    JIXEventJobDispatcherTokenBucket *flowController; /* [NULL]: synchronous */
    JIXEventJobDispatcherThread *dispatcherThread;    /* [NULL] */
    int32_t maxFragmentSize;                          /* [-1] */
    int32_t maxOutstandingJobs;                       /* job limit of the writer's job group */
    int32_t batchingOn;                               /* [0] */
    int32_t channelIndex;                             /* [0] */
    int32_t sessionsOn;                               /* [0] multi-channel or sessions */
    int32_t jobPriority;                              /* [0] */
    int32_t useLargeDataFormat;                       /* [0] */
    int32_t transportEncapsulationCount;
    const COMMENDWriterTransportEncapsulationInfo *transportEncapsulations; /* not owned */
    int32_t encapsulationCount;
    const COMMENDWriterEncapsulationInfo *encapsulations; /* not owned */
    int32_t rtpsOverhead;                                 /* [512]; negative: 512 */
    MIGGeneratorProtection protection;
    int32_t ignoreLoopbackDestinations;
    int32_t ignoreLoopbackTransports;
};
/* Returns: the defaults (used when no property is given). */
COMMENDBeWriterServiceWriterProperty COMMENDBeWriterServiceWriterProperty_default();

/* A transport encapsulation entry as this service reads it (32 octets):
 * the plug-in it applies to, then the encapsulation ids it carries. */
struct COMMENDBeWriterServiceTransportEncapsulation {
    uint64_t plugin; /* the plug-in's identifier (its address) */
    int32_t count;   /* valid ids, 0 to 10 */
    uint16_t encapsulations[10];
};
static_assert(sizeof(COMMENDBeWriterServiceTransportEncapsulation) ==
                  sizeof(COMMENDWriterTransportEncapsulationInfo),
              "32 octets an entry");

/* What the publication service gives assertRemoteReader. */
struct COMMENDWriterServiceRemoteReaderProperty {
    const JIXNetioLocator *unicastLocators; /* list, at most 16 */
    int32_t unicastLocatorCount;
    const JIXNetioLocator *multicastLocators; /* list or NULL, at most 1 */
    int32_t multicastLocatorCount;
    const JIXNetioLocator *locators; /* combined list or NULL */
    int32_t locatorCount;
    int32_t inlineQosPartA; /* wants inline-QoS part A */
    int32_t filterIndex;    /* 0x7FFFFFFF none; 0x7FFFFFFE keep */
    uint8_t filterSignature[16];
    int32_t keepLocalUdpLocators; /* non-zero: shared-memory rule off */
    JIXNtpTime minimumSeparation; /* time-based filter */
};

/* ------------------------------------------------------------------------
 * Records of the four tables (areas laid out here; the database owns them) */

/* Writer RW. Guarded by the record's area. */
struct COMMENDBeWriterServiceWriterRW {
    COMMENDWriterProtocolStatistics *protocolStatus; /* -> status below */
    int32_t transportPriority;
    JIXNtpTime livelinessPeriod; /* filters apply only while INFINITE */
    REDASequenceNumber lastAvailableSn;
    REDASequenceNumber lastAvailableVirtualSn;
    const COMMENDWriterSampleListener *sampleListener; /* not owned; NULL: being destroyed */
    const COMMENDWriterStatusListener *statusListener; /* not owned */
    int32_t batchingOn;
    int32_t sessionsOn;
    int32_t jobPriority;
    MIGGeneratorProtection protection;
    REDAWeakReference ownGroup;           /* the writer's own group record */
    uint32_t heartbeatCount;              /* count of the last HEARTBEAT */
    JIXEventJobDispatcherGroup *jobGroup; /* asynchronous writers; not owned */
    REDASequenceNumber deferredCompletedSn;
    REDASequenceNumber completedSnToReport;
    COMMENDWriterProtocolStatistics status;
};

/* Key of "bew remote reader": five unsigned words. */
struct COMMENDBeWriterServiceRemoteReaderKey {
    uint32_t writerOid;
    MIGRtpsGuid guid;
};

/* Remote reader RO. */
struct COMMENDBeWriterServiceRemoteReaderRO {
    int32_t inlineQosPartA;
};

/* Remote reader RW. Guarded by the record's area. */
struct COMMENDBeWriterServiceRemoteReaderRW {
    COMMENDMatchedSubscriptionStatistics *protocolStatus; /* -> status below */
    JIXNtpTime minimumSeparation;
    uint8_t filterSignature[16];
    int32_t filterIndex;
    uint16_t designatedEncapsulations[COMMEND_BEW_LOCATOR_COUNT_MAX];
    int32_t designatedEncapsulationIndices[COMMEND_BEW_LOCATOR_COUNT_MAX];
    REDAWeakReference unicastGroups[COMMEND_BEW_LOCATOR_COUNT_MAX];
    REDAWeakReference unicastDestinations[COMMEND_BEW_LOCATOR_COUNT_MAX]; /* one use each */
    int32_t unicastDestinationCount;
    REDAWeakReference multicastGroups[COMMEND_BEW_LOCATOR_COUNT_MAX];
    REDAWeakReference multicastDestinations[COMMEND_BEW_LOCATOR_COUNT_MAX]; /* one use each */
    int32_t multicastDestinationCount;
    COMMENDMatchedSubscriptionStatistics status;
};

/* A node of a group's reader list (a 48-octet buffer of the service's
 * pool). */
struct COMMENDBeWriterServiceReaderNode {
    REDAInlineListNode node;
    REDAWeakReference reader; /* the remote reader record */
};

/* Group RW. Guarded by the record's area. Owns its reader nodes. */
struct COMMENDBeWriterServiceGroupRW {
    COMMENDLocatorStatistics *locatorStatus; /* -> status below */
    JIXNtpTime lastSendTime;
    JIXNtpTime minimumSeparation; /* smallest of its readers'; 0 none */
    REDAWeakReference cachedReaders[COMMEND_BEW_CACHED_READER_COUNT_MAX];
    int32_t refcount; /* +1 unicast reader, -1 multicast reader */
    int32_t cachedReaderCount;
    int32_t contentFilterOn;              /* cached readers with a filter index */
    JIXEventJobDispatcherAgent *jobAgent; /* asynchronous writers; not owned */
    int32_t inlineQosPartA;               /* cached readers wanting part A */
    uint16_t designatedEncapsulation;     /* 0xFFFF none */
    int32_t encapsulationIndex;           /* cache into the sample's list */
    int32_t designatedEncapsulationCount;
    REDAWeakReference soleUserReader;
    REDASequenceNumber lastSentSn;
    REDAInlineList readerList; /* of COMMENDBeWriterServiceReaderNode */
    COMMENDLocatorStatistics status;
};

/* Key of "bew writer reader group". */
typedef COMMENDWriterServiceWriterReaderGroupKey COMMENDBeWriterServiceWriterReaderGroupKey;

/* Writer-reader-group RW: how a destination reaches a reader. Owns the
 * plug-in buffer (from the writer's transport plug-in pool). */
struct COMMENDBeWriterServiceWriterReaderGroupRW {
    int32_t transportPluginCount;
    VEXA_Transport_Plugin **transportPlugins; /* owned buffer */
    int32_t encapsulationCount;
    uint16_t encapsulations[JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX];
};

/* The group iterator. Owned by the caller; cursors not owned. */
struct COMMENDBeWriterServiceGroupIterator {
    int32_t mode; /* 0 one reader, 1 all groups, 2 listed readers, 3 multicast */
    REDACursor *groupCursor;
    int32_t position;
    REDACursor *readerCursor;
    int32_t done;
    int32_t groupCount;
    REDAWeakReference groups[COMMEND_BEW_LOCATOR_COUNT_MAX];
    uint32_t writerOid;
    const REDAInlineList *readerList1; /* of COMMENDBeWriterServiceDirectedReaderNode */
    const REDAInlineList *readerList2;
    const REDAInlineListNode *currentNode;
    int32_t tableDone;
};

/* A node of the reader lists a sample may come with (the caller's). */
struct COMMENDBeWriterServiceDirectedReaderNode {
    REDAInlineListNode node;
    REDAWeakReference reader; /* a "bew remote reader" record */
    intptr_t skip;            /* non-zero: not served (pointer-size, as the
                               * publication layer's match and filtered
                               * records keep the reader's reliable flag) */
};

/* The publication layer's sample as write reads it: the generator's
 * descriptor first (so the MIGGeneratorSample the write slot takes is the
 * head of this record), then its status bits and the inline-QoS append
 * state. Owned by the publication layer; lent for one write. */
struct COMMENDBeWriterServiceSample {
    MIGGeneratorSample base;
    uint32_t statusInfo;               /* bit 0 disposed, bit 1 unregistered */
    int32_t inlineQosAppendOffset;     /* where parameters may be appended (its sentinel) */
    int32_t inlineQosCapacity;         /* octets of base.inlineQos's buffer */
    REDAFastBufferPool *inlineQosPool; /* buffers of inlineQosCapacity octets, or NULL */
    int32_t inlineQosPoolBufferSize;   /* octets of one pool buffer */
};

/* ------------------------------------------------------------------------
 * The service record */

struct COMMENDBeWriterService {
    COMMENDWriterService table; /* first: the publication service's view */
    REDADatabase *database;     /* not owned */
    COMMENDFacade *facade;      /* not owned */
    struct AsynchPubListener {
        JIXEventGeneratorListener listener;
        COMMENDBeWriterService *service;
    } asynchPubListener;
    REDACursorPerWorker *writerCursor[3];         /* owned */
    REDACursorPerWorker *groupCursor[3];          /* owned */
    REDACursorPerWorker *readerCursor[3];         /* owned */
    REDACursorPerWorker *writerReaderGroupCursor; /* owned */
    REDAObjectPerWorker *destinationArray[3];     /* owned: N, 4N, N entries */
    int32_t maxDestinations;                      /* N */
    int32_t maxReaders;                           /* 4 N */
    REDAFastBufferPool *nodePool;                 /* owned; 48-octet reader nodes */
    REDAExclusiveArea *tableArea;                 /* not owned */
    REDAWeakReference tables[4]; /* writer, remote reader, group, writer reader group */
};

/* ------------------------------------------------------------------------
 * Lifecycle */

/* Creates the service and its four tables in database.
 * Returns: it, or NULL (logged; whatever was made is deleted).
 * Requires: database, facade, tableArea and worker. Ownership: the
 * caller's; shutdown, then delete. */
COMMENDBeWriterService *COMMENDBeWriterService_new(REDADatabase *database, COMMENDFacade *facade,
                                                   const COMMENDBeWriterServiceProperty *property,
                                                   REDAExclusiveArea *tableArea,
                                                   REDAWorker *worker);
/* Slot 9: locks the four tables, then removes them. */
void COMMENDBeWriterService_shutdown(COMMENDWriterService *service, REDAWorker *worker);
/* Slot 10: frees the cursors, arrays, pool and record (NULL ignored). */
void COMMENDBeWriterService_delete(COMMENDWriterService *service, REDAWorker *worker);
/* The "bew writer" record finalizer; does nothing. */
void COMMENDBeWriterService_finalizeWriterService(void *param, void *key, void *readOnly,
                                                  void *readWrite, REDAWorker *worker);
/* Per-worker destination arrays: *count weak references, all none. */
void *COMMENDBeWriterService_createDestinationArray(void *count, REDAWorker *worker);
void COMMENDBeWriterService_destroyDestinationArray(void *array, void *param, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Writers (slots 0, 1, 2, 11) */

int COMMENDBeWriterService_createWriter(
    COMMENDWriterService *service, REDAWeakReference *writerOut, uint32_t writerOid,
    const COMMENDWriterSampleListener *sampleListener,
    const COMMENDWriterActivityListener *activityListener,
    const COMMENDWriterStatusListener *statusListener, const COMMENDWriterHandle *writerHandle,
    const void *writerProperty, const REDASequenceNumber *firstAvailableSn,
    const REDASequenceNumber *lastAvailableSn, const REDASequenceNumber *firstAvailableVirtualSn,
    const REDASequenceNumber *lastAvailableVirtualSn, const REDASequenceNumber *firstUnackedSn,
    REDAExclusiveArea *recordArea, REDAWorker *worker);
int COMMENDBeWriterService_setWriterProperty(COMMENDWriterService *service,
                                             const REDAWeakReference *writer,
                                             const void *writerProperty, REDAWorker *worker);
int COMMENDBeWriterService_destroyWriter(COMMENDWriterService *service, uint32_t writerOid,
                                         REDAWorker *worker);
int COMMENDBeWriterService_getMatchedDestinations(COMMENDWriterService *service, int32_t *countOut,
                                                  JIXNetioLocator *locatorsOut, int32_t capacity,
                                                  const REDAWeakReference *writer,
                                                  REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Remote readers and groups (slots 3, 4, 5) */

int COMMENDBeWriterService_assertRemoteReader(
    COMMENDWriterService *service, REDAWeakReference *readerOut, int32_t *existedOut,
    const REDAWeakReference *writer, const void *unusedPointer, const MIGRtpsGuid *readerGuid,
    const MIGRtpsGuid *reportedReaderGuid, int32_t reportAcknowledgments,
    const COMMENDRemoteReaderInfo *readerInfo, const void *readerProperty, REDAWorker *worker);
int COMMENDBeWriterService_removeRemoteReader(COMMENDWriterService *service, uint32_t writerOid,
                                              const MIGRtpsGuid *readerGuid, REDAWorker *worker);
int COMMENDBeWriterService_invalidateRemoteReaderFilter(COMMENDWriterService *service,
                                                        uint32_t writerOid,
                                                        const MIGRtpsGuid *readerGuid,
                                                        REDAWorker *worker);
/* Takes reader out of the group's cached readers (the last valid slot
 * moves into the freed one); lowers inlineQosPartA only when the leaving
 * reader's own flag (readerInlineQosPartA, from its read-only area) is
 * set. Requires: the group's area open. Returns: 1. */
int COMMENDBeWriterService_freeFilterIndex(COMMENDBeWriterServiceGroupRW *group,
                                           const COMMENDBeWriterServiceRemoteReaderRW *reader,
                                           int32_t readerInlineQosPartA,
                                           const REDAWeakReference *readerWR);
/* The smallest minimumSeparation of the writer's readers reached at
 * destination into *out (INFINITE when none; untouched when the writer
 * has no reader). Returns: 1/0. */
int COMMENDBeWriterService_calculateMinMs(COMMENDBeWriterService *service, JIXNtpTime *out,
                                          uint32_t writerOid, const REDAWeakReference *destination,
                                          REDAWorker *worker);

/* The same, leaving out the reader record except (NULL: none). */
int COMMENDBeWriterService_calculateMinMsExcept(COMMENDBeWriterService *service, JIXNtpTime *out,
                                                uint32_t writerOid,
                                                const REDAWeakReference *destination,
                                                const REDAWeakReference *except,
                                                REDAWorker *worker);

/* Starts a walk over groups; see the modes above. Returns: 1/0. */
int COMMENDBeWriterServiceGroupIterator_initialize(
    COMMENDBeWriterServiceGroupIterator *it, int32_t mode, const MIGRtpsGuid *readerGuid,
    REDACursor *groupCursor, REDACursor *readerCursor, const uint32_t *writerOid,
    const REDAInlineList *readerList1, const REDAInlineList *readerList2);
/* Leaves the group cursor on the next group (*exhaustedOut 0) or ends
 * the walk (*exhaustedOut 1). Returns: 1/0. */
int COMMENDBeWriterServiceGroupIterator_next(COMMENDBeWriterServiceGroupIterator *it,
                                             int32_t *exhaustedOut);

/* ------------------------------------------------------------------------
 * Write, lazy GAP, liveliness (slots 6, 8) */

int COMMENDBeWriterService_write(COMMENDWriterService *service, REDASequenceNumber *unsentSnOut,
                                 const REDAWeakReference *writer,
                                 const REDASequenceNumber *firstAvailableSn,
                                 const REDASequenceNumber *firstAvailableVirtualSn,
                                 MIGGeneratorSample *sample, const JIXNtpTime *now,
                                 const JIXNtpTime *jobTimeout, COMMENDFilterStatus *filterResult,
                                 REDAWorker *worker);
/* Sends the GAP [lastSentSn + 1, sn) of one group. Returns: 1/0. */
int COMMENDBeWriterService_sendLazyGap(COMMENDBeWriterService *service, uint32_t writerOid,
                                       const COMMENDLocalWriterRO *writerRO,
                                       COMMENDBeWriterServiceWriterRW *writerRW,
                                       const COMMENDWriterGroupKey *groupKey,
                                       COMMENDBeWriterServiceGroupRW *group,
                                       REDACursor *readerCursor, const REDASequenceNumber *sn,
                                       REDAWorker *worker);
int COMMENDBeWriterService_assertLiveliness(COMMENDWriterService *service,
                                            const REDAWeakReference *writer, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Asynchronous publishing */

/* The agent function of every group's job agent: sends the scheduled
 * jobs' samples within grantedBytes. agentKey: {service, group weak
 * reference}. Returns: the bytes left over. */
int32_t COMMENDBeWriterService_agentFunction(const void *bucketKey, const void *threadKey,
                                             const void *agentKey, int32_t grantedBytes,
                                             REDASkiplist *scheduledJobs, REDAWorker *worker);
/* The notify function of every writer's job group (group mutex held).
 * groupKey: {writer weak reference, service}; jobStorage: the SN. */
void COMMENDBeWriterService_asynchPubComplete(JIXEventJobDispatcherGroup *group,
                                              const void *groupKey, const void *jobStorage,
                                              int32_t kind, REDAWorker *worker);
/* The completion event (storage: the writer weak reference). Returns: 0. */
int COMMENDBeWriterService_onAsynchPubCompleteEvent(const JIXEventGeneratorListener *listener,
                                                    JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                    const JIXNtpTime *now, const JIXNtpTime *time,
                                                    const JIXNtpTime *snooze, const void *storage,
                                                    REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Statistics (slots 12 to 17) */

int COMMENDBeWriterService_getLocalWriterStatistics(COMMENDWriterService *service,
                                                    COMMENDWriterProtocolStatistics *out,
                                                    const REDAWeakReference *writer,
                                                    int32_t clearChanges, REDAWorker *worker);
int COMMENDBeWriterService_setLocalWriterStatistics(COMMENDWriterService *service,
                                                    const COMMENDWriterProtocolStatistics *in,
                                                    const REDAWeakReference *writer,
                                                    REDAWorker *worker);
int COMMENDBeWriterService_getMatchedSubscriptionStatistics(
    COMMENDWriterService *service, COMMENDMatchedSubscriptionStatistics *out,
    const MIGRtpsGuid *readerGuid, const REDAWeakReference *writer, int32_t clearChanges,
    REDAWorker *worker);
int COMMENDBeWriterService_setMatchedSubscriptionStatistics(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *in,
    const MIGRtpsGuid *readerGuid, const REDAWeakReference *writer, REDAWorker *worker);
int COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, COMMENDLocatorStatistics *inOut, const JIXNetioLocator *locator,
    const REDAWeakReference *writer, int32_t clearChanges, REDAWorker *worker);
int COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, const COMMENDLocatorStatistics *in,
    const JIXNetioLocator *locator, const REDAWeakReference *writer, REDAWorker *worker);
/* Adds one pushed sample (kinds 0x2) or GAP (0x1) of bytes to each cached
 * reader of group. readerCursor NULL: the worker's second reader cursor.
 * Returns: 1/0. */
int COMMENDBeWriterServiceMatchedStats_updateRemoteReaderFromGroup(
    COMMENDBeWriterService *service, const COMMENDBeWriterServiceGroupRW *group, uint32_t kinds,
    uint32_t bytes, REDACursor *readerCursor, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Area compare and print of the tables */

int COMMENDBeWriterServiceWriterRW_compare(const void *left, const void *right);
int COMMENDBeWriterServiceRemoteReaderRO_compare(const void *left, const void *right);
int COMMENDBeWriterServiceRemoteReaderRW_compare(const void *left, const void *right);
int COMMENDBeWriterServiceGroupRW_compare(const void *left, const void *right);
int COMMENDBeWriterServiceWriterReaderGroupRW_compare(const void *left, const void *right);
void COMMENDBeWriterServiceWriterRW_print(const void *area, const char *name, int indent);
void COMMENDBeWriterServiceRemoteReaderRO_print(const void *area, const char *name, int indent);
void COMMENDBeWriterServiceRemoteReaderRW_print(const void *area, const char *name, int indent);
void COMMENDBeWriterServiceGroupRW_print(const void *area, const char *name, int indent);
void COMMENDBeWriterServiceWriterReaderGroupRW_print(const void *area, const char *name,
                                                     int indent);

#endif
