/* Reliable writer records: the keys and areas of the five tables of the
 * reliable writer service ("srw writer", "srw remote reader", "srw group",
 * "srw writer locator table", "srw writer reader locator table"), the
 * storages its events and jobs carry, the per-worker destination arrays,
 * the finalizer of the writer table, and the compare and print functions
 * the tables' ordered data types use. Layer: reliability.
 *
 * Threads: every area here lives in a database record. The read-write
 * areas of one writer, of its remote readers, groups and locator records
 * are all guarded by the writer's record area (recordArea, the
 * publisher's), entered through cursors; read-only areas are written once
 * at creation and then only read. The functions below are pure over their
 * arguments except the destination-array constructor (heap) and the
 * finalizer (the facade's sender).
 *
 * Ownership: a record owns what its comments mark owned; everything else
 * it points to is borrowed from the service, the facade or the
 * publication service. The layouts are kept as they are declared: other
 * modules fill them field by field, and new fields are only ever added. */
#ifndef RELIABILITY_SRWRITERRECORDS_H
#define RELIABILITY_SRWRITERRECORDS_H

#include "reliability/CommendLog.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/Orderings.h"
#include "reliability/SrWriterService.h"
#include "reliability/WriterService.h"

#include "rtps/Generator.h"
#include "rtps/RtpsBitmap.h"
#include "rtps/RtpsWire.h"

#include "netio/Locator.h"

#include "datastruct/CursorFrame.h"
#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/WeakReferenceManager.h"
#include "platform/NtpTime.h"

#include <cstddef>
#include <cstdint>

struct COMMENDFacade;
struct REDAExclusiveArea;
struct REDAFastBufferPool;
struct REDATable;
struct REDAWorker;
struct JIXNetioDestinationGroup;
struct JIXEventJobDispatcherAgent;
struct JIXEventJobDispatcherGroup;
struct JIXEventJobDispatcherThread;
struct JIXEventJobDispatcherTokenBucket;

/* ------------------------------------------------------------------------
 * Constants */

/* The logger of the reliable writer's cursor frames. */
inline constexpr REDACursorFrameLogger COMMEND_SR_WRITER_FRAME_LOGGER = {
    COMMENDLog_logFrameLine, COMMEND_SUBMODULE_MASK_RELIABLE_WRITER};

/* Most destinations (and locator records, groups, entry ports) of one kind
 * a remote reader or a writer keeps. */
constexpr int COMMEND_SR_WRITER_DESTINATION_COUNT_MAX = 16;
/* Readers a writer-locator record caches in remoteReaderWR. */
constexpr int COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX = 4;
/* Encapsulation ids a writer-reader-locator record keeps. */
constexpr int COMMEND_SR_WRITER_READER_LOCATOR_ENCAPSULATION_MAX = 8;

/* uint16 encapsulation id meaning none. */
constexpr uint16_t COMMEND_SR_WRITER_NO_ENCAPSULATION = 0xFFFF;

/* Remote reader RW flags. */
constexpr uint32_t COMMEND_SR_WRITER_READER_FLAG_IN_USE = 0x1; /* takes part in heartbeats */
constexpr uint32_t COMMEND_SR_WRITER_READER_FLAG_ACTIVE = 0x2; /* counted as active */
constexpr uint32_t COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING = 0x4; /* repair pending */
constexpr uint32_t COMMEND_SR_WRITER_READER_FLAG_LATE_JOINER = 0x8;      /* asked for history */

/* Group RW flags. */
constexpr int32_t COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST = 0x1;
constexpr int32_t COMMEND_SR_WRITER_GROUP_FLAG_RESPONSE_PENDING = 0x2;

/* Send-window modes (writer RO sendWindowMode): resize on the NACK count,
 * on the ratio of writes to repairs; any other value never resizes. */
constexpr int32_t COMMEND_SR_WRITER_SEND_WINDOW_MODE_RATIO = 0;
constexpr int32_t COMMEND_SR_WRITER_SEND_WINDOW_MODE_NACKS = 1;

/* A sequence number not set: {-1, 0xFFFFFFFF} (targetSn, statistics). */
constexpr REDASequenceNumber COMMEND_SR_WRITER_SN_UNSET = REDA_SEQUENCE_NUMBER_UNKNOWN;
/* A sequence number meaning "none known / none found":
 * {0x7FFFFFFF, 0xFFFFFFFF}. */
constexpr REDASequenceNumber COMMEND_SR_WRITER_SN_NONE = {0x7FFFFFFF, 0xFFFFFFFFu};

/* ------------------------------------------------------------------------
 * Keys */

/* Key of "srw writer": the local writer's object id (compared unsigned). */
typedef uint32_t COMMENDSrWriterServiceWriterKey;

/* Key of "srw remote reader": five uint32 words compared unsigned. */
struct COMMENDSrWriterServiceRemoteReaderKey {
    uint32_t writerOid;           /* the local writer's object id */
    MIGRtpsGuid remoteReaderGuid; /* the remote reader's GUID */
};

/* The keys of "srw group", "srw writer locator table" and "srw writer
 * reader locator table" are COMMENDWriterGroupKey,
 * COMMENDWriterServiceLocatorKey and
 * COMMENDWriterServiceWriterReaderLocatorKey (reliability/Orderings.h). */

/* ------------------------------------------------------------------------
 * "srw writer" */

/* Read-only area of one local writer. Written once by createWriter; the
 * fields from keyed to channelIndex are the reliable writer's local-writer
 * head. Ownership: encapsulations, transportEncapsulations and the three
 * pools are owned by the record (released by destroyWriter);
 * destinationGroup is owned too and destroyed by the table's record
 * finalizer; the token bucket, thread and recordArea are borrowed. */
struct COMMENDSrWriterServiceWriterRO {
    int32_t keyed;                                 /* the topic is keyed */
    COMMENDWriterHandle writerHandle;              /* passed back in every listener call */
    JIXNetioDestinationGroup *destinationGroup;    /* unicast destinations of
                                                   readers without multicast */
    JIXNetioAliasList transportAliasList;          /* NUL-terminated alias list */
    int32_t fragmentationEnabled;                  /* DATA_FRAG may be used */
    int32_t fragmentSize;                          /* payload per DATA_FRAG; 0: off */
    JIXEventJobDispatcherTokenBucket *tokenBucket; /* non-NULL: asynchronous */
    JIXEventJobDispatcherThread *asyncPublisherThread;
    int32_t asyncFragmentSizeLimit; /* cap of fragmentSize; -1 none */
    int32_t useLargeDataFormat43;
    int32_t encapsulationCount;
    COMMENDWriterEncapsulationInfo *encapsulations; /* 16-octet entries */
    int32_t transportEncapsulationCount;
    COMMENDWriterTransportEncapsulationInfo *transportEncapsulations; /* 32 octets each */
    REDAFastBufferPool *transportPluginPool; /* buffers of plugin pointers */
    int32_t rtpsOverhead;                    /* octets kept for RTPS headers */
    int32_t ignoreLoopbackDestinations;
    int32_t ignoreLoopbackTransports;
    int32_t channelIndex;
    int32_t pushOnWrite;         /* samples go out when written */
    int32_t disablePositiveAcks; /* no positive ACKs expected */
    int32_t inactivateNonprogressingReaders;
    int32_t disablePreemptiveHeartbeat;
    REDAExclusiveArea *recordArea;          /* area of the writer's records */
    REDAFastBufferPool *requestReadersPool; /* NULL when the threshold <= 2 */
    REDAFastBufferPool *nackBitmapPool;     /* 44-octet NACK bitmap copies */
    int32_t startWithMinSendWindow;         /* 1: window starts at its minimum */
    /* Added beside the creation fields for the bookkeeping and events: */
    int32_t perLocatorAnnouncement; /* non-zero: the highest SN announced to
                                         a reader is tracked per locator;
                                         createWriter sets it to pushOnWrite */
    int32_t sendWindowMode;         /* COMMEND_SR_WRITER_SEND_WINDOW_MODE_* */
};

/* Read-write area of one local writer. Set at creation, maintained by the
 * writer operations, the write and acknowledgment paths and the events.
 * The listeners are borrowed (NULL once the writer is being destroyed);
 * the pending lists link remote reader areas they do not own. */
struct COMMENDSrWriterServiceWriterRW {
    COMMENDWriterProtocolStatistics *statisticsRef; /* -> statistics below */
    int32_t transportPriority;
    int32_t eventEpoch; /* 0; raised when destroyed */
    JIXNtpTime livelinessLeaseDuration;
    REDASequenceNumber firstAvailableSn; /* history range */
    REDASequenceNumber lastAvailableSn;
    REDASequenceNumber firstAvailableVirtualSn;
    REDASequenceNumber lastAvailableVirtualSn;
    JIXNtpTime heartbeatPeriod; /* normal periodic period */
    int32_t maxBytesPerNackResponse;
    const COMMENDWriterSampleListener *sampleListener;
    const COMMENDWriterStatusListener *statusListener;
    int32_t batchingEnabled; /* heartbeat kind 2 */
    int32_t sessionsEnabled; /* heartbeat kind 3 */
    int32_t publicationPriority;
    MIGGeneratorProtection securityInfo; /* given with every message */
    JIXNtpTime fastHeartbeatPeriod;
    int32_t useFastHeartbeat; /* the fast period is in force */
    JIXNtpTime currentHeartbeatPeriod;
    JIXNtpTime lateJoinerHeartbeatPeriod; /* never above currentHeartbeatPeriod */
    JIXNtpTime virtualHeartbeatPeriod;    /* INFINITE: off */
    int32_t samplesPerVirtualHeartbeat;   /* -1 off */
    JIXNtpTime nackSuppressionDuration;
    int32_t propertyPair[2];
    JIXNtpTime currentKeepDuration; /* keep duration for non-acking readers */
    JIXNtpTime ackStateEventTime;   /* the acknowledgment-delay event's last
                                         scheduled time */
    JIXNtpTime minKeepDuration;
    JIXNtpTime maxKeepDuration;
    JIXNtpTime keepDurationHoldOff;          /* 750 us at creation */
    JIXNtpTime nextKeepDurationIncreaseTime; /* hold-off deadline of a keep-
                                                duration change */
    JIXNtpTime keepDurationAckTime;          /* no shrink before this (min keep after
                                         the last change or acknowledgment) */
    int32_t adaptiveKeepDuration;
    int32_t keepDurationDecreaseFactor; /* percent */
    int32_t keepDurationIncreaseFactor; /* percent */
    int32_t lateJoinerHeartbeatEventPosted;
    int32_t ackStateEventPosted; /* the acknowledgment-delay event is pending */
    int32_t heartbeatEventEpoch; /* 1; raised when destroyed */
    int32_t maxHeartbeatRetries; /* negative: unlimited */
    int32_t samplesPerHeartbeat; /* piggyback every this many; 0 off */
    const COMMENDWriterActivityListener *activityListener;
    REDASequenceNumber firstUnackedSn;
    REDASequenceNumber firstUnackedVirtualSn;
    REDASequenceNumber ackDelaySn; /* first SN whose keep duration has not
                                         elapsed; SN_NONE: none known */
    JIXNtpTime ackDelayTime;       /* when the next keep duration elapses */
    int32_t pendingAckScanNeeded;  /* firstUnackedSn must be recomputed */
    int32_t activeReaderCount;
    int32_t inactiveReaderCount;
    int32_t readersAtFirstUnacked;     /* active acking readers at firstUnackedSn */
    int32_t readersBehindFirstUnacked; /* ... below it */
    int32_t nonAckingReaderCount;
    int32_t samplesSinceHeartbeat;
    int32_t samplesSinceVirtualHeartbeat;
    REDAWeakReference selfWR; /* this record; storage of its events */
    int32_t heartbeatCount;   /* count of the next HEARTBEAT (all kinds) */
    int32_t virtualHeartbeatCount;
    int32_t maxSamples; /* -1 unlimited */
    JIXNtpTime minSampleSeparation;
    int32_t sendWindowSize;
    int32_t previousSendWindowSize;
    int32_t minSendWindowSize;
    int32_t maxSendWindowSize;
    int32_t sendWindowDecreaseFactor; /* percent */
    int32_t sendWindowIncreaseFactor; /* percent */
    int64_t sendWindowMark;           /* received_nack_count at the last
                                         NACK-based resize */
    int32_t dynamicSendWindow;
    JIXNtpTime sendWindowUpdatePeriod;
    int32_t sendWindowEventPosted;
    JIXNtpTime sendWindowCounters; /* (two words) the earliest time the
                                         window may next be resized */
    int32_t sendMulticastPeriodicHeartbeats;
    int32_t multicastRepairThreshold;
    JIXEventJobDispatcherGroup *sampleJobGroup; /* asynchronous only */
    JIXEventJobDispatcherGroup *repairSampleJobGroup;
    JIXEventJobDispatcherGroup *repairFragmentJobGroup;
    int32_t resentSampleCount;               /* repairs in the send-window period */
    int32_t pushedSampleCount;               /* writes in the send-window period */
    int32_t dynamicSendWindowRatioThreshold; /* least writes per repair */
    int32_t sendWindowRatioCounter;          /* consecutive periods below it */
    REDAInlineList unicastPendingAckList;    /* of reader pendingAckNode */
    REDAInlineListNode *unicastPendingAckCursor;
    REDAInlineList multicastPendingAckList; /* of reader pendingAckNode */
    REDAInlineListNode *multicastPendingAckCursor;
    int32_t multicastLocatorCount;
    int32_t unicastLocatorCount;
    int32_t suppressAppAck;
    int32_t entryPortCount;
    REDAWeakReference entryPorts[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    COMMENDWriterProtocolStatistics statistics; /* embedded */
};

/* ------------------------------------------------------------------------
 * "srw remote reader" */

/* Read-only area of one matched remote reader of one writer. Written once
 * by assertRemoteReader; handed whole to the activity listener. */
struct COMMENDSrWriterServiceRemoteReaderRO {
    COMMENDRemoteReaderInfo readerInfo; /* the publication service's */
    REDAWeakReference writerWR;         /* the writer record of this reader */
    int32_t expectsInlineQos;           /* cached first in a locator's readers */
    int32_t positiveAcksDisabled;       /* the reader's or the writer's setting */
    int32_t zeroBasedFragmentNumbers;
    MIGRtpsGuid reportedReaderGuid;
    int32_t reportAcknowledgments;
    int32_t callerFlag;
    int32_t mustBeProtected; /* the property's */
};

struct COMMENDSrWriterServiceRemoteReaderRW;

/* Read-write area of one matched remote reader. The locator, destination
 * and group references are borrowed; the pending-acknowledgment node links
 * the record into one of its writer's lists, and the three pointers after
 * it name this record's own key and areas. */
struct COMMENDSrWriterServiceRemoteReaderRW {
    COMMENDMatchedSubscriptionStatistics *statisticsRef; /* -> statistics */
    MIGRtpsBitmap nackBitmap;                            /* base ackedSn, 256 bits */
    REDASequenceNumber ackedSn;                          /* all below it are acknowledged */
    int32_t heartbeatsWithoutProgress;
    int32_t ackState;
    int32_t callerValue; /* non-zero: takes HEARTBEAT_VIRTUAL */
    uint32_t flags;      /* COMMEND_SR_WRITER_READER_FLAG_* */
    int32_t lastAckNackCount;
    int32_t acceptNextAckNack;
    int32_t lastNackFragCount;
    int32_t acceptNextNackFrag;
    uint8_t filterSignature[16];
    JIXNtpTime lastHeartbeatTime;        /* last data or heartbeat to the reader:
                                         the latest of its locators', or the
                                         last periodic / late-joiner one */
    JIXNtpTime lastVirtualHeartbeatTime; /* latest of its locators' */
    JIXNtpTime lastNackTime;
    REDASequenceNumber lastNackFirstSn;
    int32_t lateJoinerMode;      /* 1 history, 2 volatile */
    int32_t filterIndex;         /* COMMEND_SR_WRITER_NO_FILTER_INDEX: none */
    int32_t catchingUp;          /* still gets late-joiner heartbeats */
    int32_t caughtUp;            /* passed targetSn */
    REDASequenceNumber targetSn; /* COMMEND_SR_WRITER_SN_UNSET: none */
    REDASequenceNumber lastNackFragSn;
    uint32_t lastNackFragBase[2];
    JIXNtpTime keepDeadline; /* end of a non-acking late joiner's phase */
    int32_t regressed;       /* keeps it heartbeated and listed */
    int32_t unicastDesignatedEncapsulationIndex[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    int32_t multicastDesignatedEncapsulationIndex[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    uint16_t unicastDesignatedEncapsulation[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    uint16_t multicastDesignatedEncapsulation[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    REDAInlineListNode pendingAckNode;                          /* in at most one pending list */
    int32_t pendingAckMode;                                     /* 1: unicast only, acking, push on
                                         write (may leave the unicast list) */
    const COMMENDSrWriterServiceRemoteReaderKey *pendingAckKey; /* this record's */
    const COMMENDSrWriterServiceRemoteReaderRO *pendingAckReadOnlyArea;
    COMMENDSrWriterServiceRemoteReaderRW *pendingAckReadWriteArea;
    REDASequenceNumber pendingAckSn; /* locator highestSnSent when listed */
    int32_t needsHeartbeat;          /* first flag of the listing */
    int32_t pendingAckSecondFlag;    /* second flag of the listing */
    REDAWeakReference unicastLocators[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    int32_t unicastLocatorCount;
    REDAWeakReference unicastDestinations[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    int32_t unicastMaxMessageSize;
    REDAWeakReference multicastLocators[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    REDAWeakReference multicastDestinations[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    int32_t multicastCount;
    int32_t multicastMaxMessageSize;
    REDAWeakReference groups[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    int32_t groupCount;
    COMMENDMatchedSubscriptionStatistics statistics; /* embedded */
};

/* ------------------------------------------------------------------------
 * "srw group" (no read-only area) */

/* Read-write area of one multicast repair group (a writer and one
 * multicast destination). requestReaders is a buffer of the writer's
 * requestReadersPool, owned by the record. */
struct COMMENDSrWriterServiceGroupRW {
    MIGRtpsBitmap nackBitmap;      /* base 0, 256 bits, clear */
    REDAWeakReference firstReader; /* first requesting reader; none */
    void *requestReaders;          /* requesting readers, or NULL */
    int32_t requestReaderCount;
    int32_t flags;             /* COMMEND_SR_WRITER_GROUP_FLAG_* */
    JIXNtpTime lastRepairTime; /* last repair or heartbeat sent there */
    int32_t reserved;
};

/* ------------------------------------------------------------------------
 * "srw writer locator table" (no read-only area) */

/* One node of a locator's remoteReaderList: a list node followed by the
 * reader's weak reference (a buffer of the service's weak-reference
 * pool, owned by the list it is linked in). */
struct COMMENDWriterServiceLocatorReaderNode {
    REDAInlineListNode node;
    REDAWeakReference reader;
};

/* Read-write area of one writer and one destination. remoteReaderList
 * owns its nodes (given back to the pool when the record goes); the
 * readers and the agent are borrowed. statistics is last. */
struct COMMENDWriterServiceLocatorRW {
    COMMENDLocatorStatistics *statistics; /* -> statisticsBlock */
    REDAWeakReference remoteReaderWR[COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX];
    int32_t refcount; /* readers; negative for multicast */
    int32_t virtualHeartbeatReaderCount;
    int16_t remoteReaderCount;    /* entries of remoteReaderWR in use */
    int16_t filteredReaderCount;  /* linked readers with a filter index */
    int32_t inlineQosReaderCount; /* cached readers expecting inline QoS */
    int32_t usagecount;
    REDAInlineList remoteReaderList;   /* of COMMENDWriterServiceLocatorReaderNode */
    JIXEventJobDispatcherAgent *agent; /* asynchronous writers only */
    REDASequenceNumber highestSnAnnounced;
    REDASequenceNumber highestVirtualSnAnnounced;
    REDASequenceNumber highestSnSent;
    JIXNtpTime lastHeartbeatTime;        /* last data or heartbeat sent here */
    JIXNtpTime lastVirtualHeartbeatTime; /* last piggybacked heartbeat here */
    int32_t destinationMessageSizeMax;
    uint16_t designatedEncapsulation; /* COMMEND_SR_WRITER_NO_ENCAPSULATION: none */
    int32_t designatedEncapsulationCount;
    int32_t designatedEncapsulationIndex;
    int32_t heartbeatEpochStamp;              /* the writer's heartbeatCount when a
                                         periodic or late-joiner heartbeat
                                         last went to this multicast locator */
    COMMENDLocatorStatistics statisticsBlock; /* embedded */
};

/* ------------------------------------------------------------------------
 * "srw writer reader locator table" (no read-only area) */

/* Read-write area of one writer, remote reader and writer-locator record.
 * plugins is a buffer of the writer's transportPluginPool, owned. */
struct COMMENDSrWriterServiceWriterReaderLocatorRW {
    int32_t pluginCount;
    void **plugins; /* transport plugins reaching it */
    int32_t encapsulationCount;
    uint16_t encapsulations[COMMEND_SR_WRITER_READER_LOCATOR_ENCAPSULATION_MAX];
    int32_t useDesignatedEncapsulation;
};

/* ------------------------------------------------------------------------
 * Storages of events and jobs */

/* Storage of the periodic and late-joiner heartbeat events: the writer
 * and heartbeatEventEpoch at posting; the event generator compares the
 * first COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH octets (20 on
 * 64-bit builds, 16 on 32-bit builds, where a weak reference is 12). */
struct COMMENDSrWriterServiceHeartbeatEventStorage {
    REDAWeakReference writerWR;
    int32_t epoch;
};
constexpr int COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH = static_cast<int>(
    offsetof(COMMENDSrWriterServiceHeartbeatEventStorage, epoch) + sizeof(int32_t));
/* Compare length of the events whose storage is the writer only. */
constexpr int COMMEND_SR_WRITER_WRITER_STORAGE_COMPARE_LENGTH =
    static_cast<int>(sizeof(REDAWeakReference));

/* Storage of a sample job (new samples, repairs of whole samples): its
 * sequence number, the 8 octets jobs of one group are told apart by, and
 * what goes right after the sample. */
struct COMMENDSrWriterServiceSampleJobStorage {
    REDASequenceNumber sn;
    uint32_t piggybackHeartbeat; /* a HEARTBEAT follows the sample */
    uint32_t virtualHeartbeat;   /* a HEARTBEAT_VIRTUAL follows the sample */
};

/* Storage of a fragment job: a sample and a fragment range. */
struct COMMENDSrWriterServiceFragmentJobStorage {
    REDASequenceNumber sn;
    uint32_t firstFragment;
    uint32_t lastFragment;
};

/* ------------------------------------------------------------------------
 * Destination arrays and the writer table's finalizer */

/* Builds one per-worker destination array of *count entries (count: a
 * const int), each the invalid reference; the constructor of the
 * service's per-worker destination arrays.
 * Returns: the array (REDAWeakReference[*count]), or NULL (logged).
 * Ownership: the worker's object; freed by
 * COMMENDSrWriterService_destroyDestinationArray. */
void *COMMENDSrWriterService_createDestinationArray(void *count, REDAWorker *worker);
/* Frees an array made above (NULL is ignored); the matching destructor. */
void COMMENDSrWriterService_destroyDestinationArray(void *array, void *param, REDAWorker *worker);

/* The destinations of what the writer sends to one reader alone (the
 * answers to its acknowledgments, its repairs and directed heartbeats):
 * its unicast destinations, or its multicast ones when it has no unicast
 * destination. A reader reached only through multicast locators would
 * otherwise get none of them. At most COMMEND_SR_WRITER_DESTINATION_COUNT_MAX
 * and at most max (none when max < 0) are taken.
 * Returns: the reader's array, its count in *countOut (0 when it has no
 * destination); *multicastOut (when given) says which kind it is. */
const REDAWeakReference *COMMENDSrWriterService_readerDestinations(
    const COMMENDSrWriterServiceRemoteReaderRW *reader, int max, int *countOut, bool *multicastOut);

/* The writer-locator records of the same destinations, where the jobs of
 * an asynchronous writer's repair of one reader alone are scheduled: its
 * unicast locators, or its multicast ones when it has no unicast
 * destination. At most COMMEND_SR_WRITER_DESTINATION_COUNT_MAX are taken.
 * Returns: the reader's array, its count in *countOut (0 when it has
 * none). */
const REDAWeakReference *COMMENDSrWriterService_readerLocators(
    const COMMENDSrWriterServiceRemoteReaderRW *reader, int *countOut);

/* Record finalizer of "srw writer" (param: the COMMENDFacade): destroys
 * the writer's destinationGroup on the facade's sender. */
void COMMENDSrWriterService_finalizeWriterService(void *facade, void *key, void *writerRO,
                                                  void *writerRW, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Compare and print of the ordered data types
 *
 * Area compares are raw unsigned octets; the first difference decides.
 * Returns: -1, 0 or 1. */

/* The whole read-only area. */
int COMMENDSrWriterServiceWriterRO_compare(const void *left, const void *right);
/* The leading part of the area: statisticsRef up to and including
 * lastAvailableVirtualSn (the history range). */
int COMMENDSrWriterServiceWriterRW_compare(const void *left, const void *right);
int COMMENDSrWriterServiceRemoteReaderRO_compare(const void *left, const void *right);
/* Everything before the embedded statistics. */
int COMMENDSrWriterServiceRemoteReaderRW_compare(const void *left, const void *right);
int COMMENDSrWriterServiceGroupRW_compare(const void *left, const void *right);
int COMMENDSrWriterServiceWriterReaderLocatorRW_compare(const void *left, const void *right);
/* The whole locator record. */
int COMMENDWriterServiceLocatorRW_compare(const void *left, const void *right);
/* The 8 octets of a sample job storage's sequence number. */
int COMMENDSrWriterServiceSampleJobStorage_compare(const void *left, const void *right);
/* Different SNs order by SN; equal SNs: 0 when the fragment ranges
 * overlap, else 1 (in either order). */
int COMMENDSrWriterServiceFragmentJobStorage_compare(const void *left, const void *right);

/* These four print nothing. */
void COMMENDSrWriterServiceWriterRO_print(const void *area, const char *name, int indent);
void COMMENDSrWriterServiceWriterRW_print(const void *area, const char *name, int indent);
void COMMENDSrWriterServiceGroupRW_print(const void *area, const char *name, int indent);
void COMMENDSrWriterServiceRemoteReaderRO_print(const void *area, const char *name, int indent);
/* "Plugins: %d\n", "Encapsulations: %d\n", "Use designated encapsulation
 * %d\n", each after the indent. */
void COMMENDSrWriterServiceWriterReaderLocatorRW_print(const void *area, const char *name,
                                                       int indent);
/* The multicast locators and destinations, then the unicast ones, each
 * heading followed by its references at indent + 1. */
void COMMENDSrWriterServiceRemoteReaderRW_print(const void *area, const char *name, int indent);
/* The counts and encapsulation fields, then the cached readers (debug
 * printer); name is not read. */
void COMMENDWriterServiceLocatorRW_print(const void *area, const char *name, int indent);

#endif
