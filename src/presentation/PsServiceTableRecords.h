/* PsServiceTableRecords: the records of the publication and subscription
 * service's tables (endpoint, group, match, remote endpoint, pending
 * match, filtered and topic-query records: keys, read-only and read-write
 * areas) and their helpers, apart from the service's own record. Included
 * through PsServiceImpl.h, by the service's files and the endpoint
 * operations only.
 *
 * Layer: presentation. Threads: a record changes under its area, as
 * PsServiceImpl.h tells. */
#ifndef PRESENTATION_PSSERVICETABLERECORDS_H
#define PRESENTATION_PSSERVICETABLERECORDS_H

#include "presentation/ContentFilterType.h"
#include "presentation/EventThread.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceProperty.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/PsWriterAckWait.h"

#include "presentation/PsReaderQueue.h"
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
#include "rtps/RtpsContent.h"

#include <cstdint>

struct PRESOdbcDatabaseConnectionGroup; /* OdbcDatabaseConnection.h */
struct PRESTypePlugin;                  /* TypePlugin.h */

/* ========================================================================
 * Table records */

/* "pres psWriter" and "pres psReader": the group's object id, then the
 * endpoint's, so a group's endpoints are adjacent (and, hashed on the first
 * word, in one bucket). */
/* Object id of the participant's volatile-secure message reader. */
constexpr uint32_t PRES_PS_SERVICE_VOLATILE_SECURE_READER_OID = 0xff0202c4u;

struct PRESPsServiceEndpointKey {
    uint32_t groupOid;
    uint32_t endpointOid;
};

/* What endpoint creation (PsServiceLocalEndpoint.cpp) keeps in both
 * endpoint records beside the handle and the QoS. */
struct PRESPsServiceEndpointCreated {
    const PRESTypePlugin *typePlugin;        /* the topic's; not owned */
    REDAWeakReference typeObject;            /* the topic type's TypeObject */
    PRESOdbcDatabaseConnectionGroup *odbcConnectionGroup; /* readers: the subscriber's */
    int32_t coherentChanges;                 /* writers: the group was inside coherent changes */
    int32_t deadlineChanged;                 /* 1 at creation */
    void *queryConditionSlots;               /* readers: heap array, owned; NULL when none */
    int32_t queryConditionSlotCount;
};

struct PRESPsServiceWriterGroupRW;

/* The write road's per-writer state (PsWriterWrite.cpp): made by enabling
 * (PRESPsWriter_initializeWriteState), under the group's area. */
struct PRESPsWriterWriteState {
    int32_t capacity;              /* entries of the arrays: the session count; 0 before */
    void **samples;                /* the history's loans of the write in progress */
    int32_t *sessionIndexes;       /* their sessions */
    REDASequenceNumber *highestSn; /* per session: the highest handed on */
    REDASequenceNumber highestSecondSn; /* the highest virtual SN handed on */
    JIXNtpTime lastWriteTime;
    REDAFastBufferPool *samplePool; /* the writer services' sample records; owned */
    int32_t encapsulationCount;     /* serialized forms per sample record */
    PRESPsServiceWriterGroupRW *groupRecord; /* the publisher's; not owned */
    /* The GROUP-scope changes waiting for room or a batch's flush with the
     * group number they took, and the number the last of them took (held
     * while that write waits): the writer's destruction gives it back
     * (PRESPsWriter_giveBackWaitingGroupNumber). */
    int32_t waitingGroupWrites;
    int32_t waitingGroupNumberHeld;
    REDASequenceNumber waitingGroupNumber;
    /* What an asynchronous writer's flow controller orders the jobs of the
     * samples being handed on by (PRESPsWriter_setSendSchedule): their
     * priority and send deadline; zero outside a hand-off. */
    int32_t sendPriority;
    JIXNtpTime sendDeadline;
};

/* A writer's share of the remote topic queries it answers
 * (PsServiceTopicQueryWriter.cpp, PsServiceTopicQuery.h), under the
 * publisher's area: the queries it accepted (one node per query GUID) and
 * the answers in progress (one node per start, in start order), each from
 * a pool of its own; the publisher's topic-query thread the answers are
 * published on, shared by reference (NULL before enabling). */
struct PRESPsWriterTopicQueries {
    REDAFastBufferPool *acceptedPool; /* owned */
    REDAInlineList accepted;
    REDAFastBufferPool *activePool; /* owned */
    REDAInlineList active;
    PRESEventThread *thread; /* the publisher's; not owned */
    /* The accepted status's copies, one per posted event
     * (PRESServiceRequestAcceptedStatus each); owned. */
    REDAFastBufferPool *serviceRequestPool;
};

/* What linking (PsServiceLink.h) keeps in a local writer's record; zero
 * at creation. */
struct PRESPsServiceWriterLink {
    /* The writer's multi-channel setting: one channel per locator filter;
     * NULL (or no channels): the writer's own locators only. Not owned. */
    const PRESLocatorFilterQosProperty *locatorFilter;
    /* Creation's copy of the property's multi-channel setting, which
     * locatorFilter then points at: its channels and expressions in one
     * buffer of the service's writerLocatorFilterPropertyPool, owned and
     * given back by the record's finalizer; all zero when the property
     * had no channels. */
    PRESLocatorFilterQosProperty channelSetting;
    int32_t writerSideFiltering; /* boolean: the writer evaluates readers' filters */
    /* PRESPsServiceMatchingRW.unfilteredMatchNode of the matches that need
     * writer-side filtering but have no filtered record; under the
     * writer's area. */
    REDAInlineList unfilteredMatches;
};

/* A writer's pending resend of its last sample (PsWriterResend.cpp),
 * under the group's area: the window the pending resend event was
 * scheduled in, how many resends to all destinations remain (0: none
 * pending) and the number raised for each resend to a locator list of its
 * own. */
struct PRESPsWriterResendState {
    JIXNtpTime minDelay;
    JIXNtpTime maxDelay;
    int32_t count;
    uint32_t epoch;
};

/* One resend to explicit locators (PsWriterResend.cpp): a buffer of the
 * service's resendListPool, owned by its pending event and given back
 * when the event drops it or the service is deleted. */
struct PRESPsWriterResendList {
    JIXNtpTime minDelay;  /* its own window */
    JIXNtpTime maxDelay;
    int32_t count;        /* resends still to send */
    int32_t locatorCount; /* unicast locators first, then multicast ones */
    JIXNetioLocator locators[2 * PRES_LOCATOR_LIST_MAX];
};

/* The read-write area of a local writer, then the creator's writer space.
 * All fields under the group's area. */
struct PRESPsServiceWriterRW {
    PRESPsWriter writer;                    /* the handle */
    void *endpointData;                     /* the type plug-in's, from enabling */
    PRESWriterHistoryDriver *historyDriver; /* NULL until made; owned by enabling */
    PRESPsWriterListener *listener;         /* own; NULL when none */
    PRESStatusMask listenerMask;
    PRESPsWriterListener *groupListener; /* the publisher's; NULL when none */
    PRESStatusMask groupListenerMask;
    PRESPsWriterStatuses statuses;
    void *userObject; /* into the creator's space; NULL when none */
    PRESPsServiceWriterQos qos; /* kept from the property (PsServiceProperty.h) */
    void *cryptoHandle; /* the writer's own (PsServiceLocalEndpointCrypto.h); NULL: none */
    /* Services the writer is registered with, set by enabling: bit 0 the
     * best-effort and reliable ones, bit 1 the anonymous one; 0 before. */
    uint32_t serviceRegistrationMask;
    /* 1: the writer is also entered in the service's remote tables, so
     * that the participant's own readers match it as a peer's
     * (PsServiceSelfAssertion.h); set at creation for user writers. */
    int32_t selfAsserted;
    /* The reliable writer's current send window, kept by its send-window
     * callback; -1 while it has none. */
    int32_t sendWindowSize;
    /* Blocking writes and the auto-throttle spin (PsServiceSemaphore.h). */
    PRESPsWriterBlockState blocking;
    /* The reliable queue's watermarks and heartbeat mode (PsServiceSemaphore.h). */
    PRESPsWriterQueueState queue;
    /* Writer-side filtering (PsServiceMatching.h): the filter indices
     * (state bit set while an index is free; set up when the writer is
     * enabled), how many indices the status covers, how many are taken. */
    COMMENDFilterStatus filterStatus;
    uint32_t filterCapacity;
    int32_t assignedFilterCount;
    /* Set by enabling (PsServiceEndpointSettings.h, PsServiceWriterEnable.cpp). */
    PRESPsBatchQos effectiveBatch; /* the QoS batch policy with turbo mode applied */
    PRESPsServiceWriterSessions sessions; /* history sessions and their registrations */
    PRESPsServiceWriterEnabled enabled;   /* the rest enabling keeps */
    PRESPsServiceEndpointCreated created; /* set by creation */
    /* The write road's state (PsWriterWrite.cpp), made by enabling. */
    PRESPsWriterWriteState write;
    /* Linking (PsServiceLink.h): channels, writer-side filtering and the
     * unfiltered matches. */
    PRESPsServiceWriterLink link;
    /* Reliability activity (PsServiceLink.h): 1 while some active remote
     * reader does not acknowledge positively (the writer history then
     * keeps samples for their keep duration), as the reliable writer
     * service last reported for any of the writer's sessions (each
     * session's report is kept in its registration slot); 0 at creation. */
    int32_t keepDurationMode;
    /* 1 while the writer's history keeps per-reader state (it was made
     * for application acknowledgment): the history is then told of a
     * tracked reader that stops or resumes making progress. Set with the
     * history driver by enabling, 0 before and after. */
    int32_t historyTracksRemoteReaders;
    /* Unregistrations with autodispose between their dispose and their
     * unregistration (PsWriterInstance.cpp), and the writer's retirement:
     * while not 0 the history's disposed-instance autopurge stays held
     * (delay infinite), and a QoS change leaves the delay to the last
     * release. 0 at creation. */
    int32_t disposedPurgeHolds;
    /* The immutable inline QoS (PsWriterInlineQos.cpp), serialized at
     * creation into a buffer of the service's writerInlineQosPool, which
     * the writer's destruction gives back; length 0: samples carry none. */
    PRESPsWriterInlineQos inlineQos;
    /* Deadline events (PsServiceEndpointEvents.h): raised by every arming;
     * an event of another epoch retires itself. 0 at creation. */
    int32_t deadlineEpoch;
    /* Resends of the last sample (PsWriterResend.cpp); zero at creation. */
    PRESPsWriterResendState resend;
    /* Acknowledgment waits (PsWriterAckWait.h): the registrations and
     * their pool, made by enabling; zero at creation. */
    PRESPsWriterAckWaitState ackWait;
    /* Answers to remote topic queries (PsServiceTopicQueryWriter.cpp);
     * zero at creation, made by enabling when topic query dispatch is on. */
    PRESPsWriterTopicQueries topicQueries;
};

/* What linking (PsServiceLink.h) keeps in a local reader's record; zero
 * at creation. */
struct PRESPsServiceReaderLink {
    int32_t matchRecordCount; /* its records in "pres reader matching remote writer" */
    /* boolean: the link event its enabling posted has not run yet (a
     * wait for historical data waits for it, PsServiceHistoricalWait.cpp) */
    int32_t linkPending;
    /* boolean: its own queue had no room for a remote writer's channel,
     * which stays unregistered until a remote writer queue is given back
     * (PRESPsService_offerRemoteWriterRoom) */
    int32_t writerRefusedForRoom;
    /* boolean: a change of it left a pair of its own records unmatched at
     * the match table's maximum; the link of the refused pairs judges its
     * matches again (PRESPsService_linkRefusedPairsOfLocalReader) */
    int32_t pairRefusedForMatchRoom;
};

/* The trigger record of a reader's read conditions, or of the query
 * conditions of one filter slot: combinations 0 to 15 of the read-condition
 * state only. */
struct PRESPsReaderTrigger {
    uint16_t state;     /* the combinations the queues hold now */
    uint16_t unionBits; /* OR of the bits of the conditions attached */
    uint16_t applied;   /* state AND unionBits when the triggers last moved */
};

/* What enabling a reader (PsServiceReaderEnable.cpp) keeps in its record:
 * zero before enabling; released by PRESPsService_finalizeEnabledReader. */
struct PRESPsServiceReaderEnabled {
    REDAWeakReference topicType; /* the topic's pair, copied at enabling */
    PRESTypePlugin typePlugin;   /* copy of the topic type's; the queue borrows it */
    int32_t typePluginAttached;  /* 1: endpoint data to detach */
    /* Registrations in the reader services; manager NULL while none. */
    REDAWeakReference anonymousRegistration;
    REDAWeakReference reliableRegistration;
    REDAWeakReference bestEffortRegistration;
    int32_t requestDepth; /* the queue's persistence request depth */
    /* The property the reader services were given, kept for changes. */
    COMMENDReaderServiceReaderProperty serviceProperty;
};

/* The read-write area of a local reader, then the creator's reader space. */
struct PRESPsServiceReaderRW {
    PRESPsReader reader; /* the handle */
    void *endpointData;
    void *queue;              /* PRESPsReaderQueue (kinds 3, 4, 60) or PRESCstReaderCollator */
    int32_t groupNotNotified; /* 1: data available never goes to the group first */
    PRESPsReaderListener *listener; /* own; NULL when none */
    PRESStatusMask listenerMask;
    PRESPsReaderGroupListener *groupListener; /* the subscriber's; NULL when none */
    PRESStatusMask groupListenerMask;
    PRESPsReaderStatuses statuses;
    void *userObject;
    PRESPsServiceReaderQos qos; /* kept from the property (PsServiceProperty.h) */
    /* As the writer's (PRESPsServiceWriterRW). */
    uint32_t serviceRegistrationMask;
    int32_t selfAsserted;
    /* One more at each enable: 0 until the reader is first enabled
     * (PRESPsService_getLocalEndpointPropertyChangeEpoch). */
    int64_t propertyChangeEpoch;
    /* Queue making and reading (PsServiceReaderQueue.h, PsReaderWriterRead.cpp):
     * set by enabling before the queue is made, then under the group's area. */
    PRESTypePlugin *typePlugin;                 /* the reader's type plug-in; not owned */
    PRESContentFilterPolicy *contentFilterPolicy; /* NULL: no content filter; not owned */
    struct PRESOdbcDatabaseConnectionGroup *connectionGroup; /* the subscriber's; NULL: none */
    struct PRESReaderQueueSecurityOperations *securityOperations; /* the participant's; not owned */
    void *cryptoHandle;            /* the reader's own (PsServiceLocalEndpointCrypto.h); NULL: none */
    uint32_t endpointSecurityMask; /* bits 0x08, 0x10: protected payloads */
    int32_t sampleSignature;       /* boolean: samples carry signatures */
    int32_t cdrPaddingFlag;        /* boolean: the participant's own CDR padding */
    int32_t takeSnapshot;          /* boolean: written when the queue is made */
    int32_t delegateReliability;   /* boolean: written when the queue is made */
    void *queueListenerContext[5]; /* the queue's listener parameter */
    void *queueSecurityContext[5]; /* the queue's payload-protection context */
    REDAInlineList queryFilters;   /* PRESPsServiceQueryFilter of the query conditions */
    /* PRESPsReaderTopicQueryQueue of the reader's topic queries, in the
     * order their queues were made (PsServiceReaderQueue.h). */
    REDAInlineList topicQueryQueues;
    /* What the read, query and index conditions see (PsReadCondition.h). */
    PRESPsReaderTrigger readTrigger;
    PRESPsReaderTrigger queryTrigger[PRES_QUERY_CONDITION_SLOTS_MAX]; /* per filter slot */
    int32_t indexConditionCount;
    REDAInlineList readConditions; /* PRESReadCondition, newest first */
    int32_t readConditionCount;
    PRESPsServiceEndpointCreated created; /* set by creation */
    /* Linking (PsServiceLink.h): the reader's records in "pres reader
     * matching remote writer". */
    PRESPsServiceReaderLink link;
    /* Set by enabling (PsServiceReaderEnable.cpp). */
    PRESPsServiceReaderEnabled enabled;
    /* Reader delivery (PsServiceReaderDelivery.h): channels still waiting
     * for historical data and the semaphore given when none is left
     * (NULL: none; not owned). */
    int32_t pendingHistoricalDataCount;
    struct JIXOsapiSemaphore *historicalDataSemaphore;
    /* Content filter changes (PsServiceContentFilterChange.cpp): a buffer
     * of readerContentFilterPolicyPool holding a copy of the compiled
     * filter the queue applies, taken on the first change and kept (NULL
     * before); the filter's property, packed in a buffer of
     * readerFilterPropertyPool (buffer NULL: none). Both owned. */
    PRESContentFilterPolicy *filterPolicyBuffer;
    PRESContentFilterProperty contentFilterProperty;
    /* Deadline events (PsServiceEndpointEvents.h): raised by every arming;
     * an event of another epoch retires itself. 0 at creation. */
    int32_t deadlineEpoch;
    /* Topic queries (PsServiceTopicQuery.h): the reader's PRESTopicQuery
     * records in creation order (the count is the list's size), and the
     * queue nodes of deleted queries kept for a loan; zero at creation. */
    REDAInlineList topicQueries;
    REDAInlineList retiredTopicQueryQueues;
};

/* What both group records keep of their property (PsServiceGroup.cpp
 * fills it): buffers from the service's group pools, owned by the record
 * and NULL when the property had none. */
struct PRESPsServiceGroupCommon {
    int32_t serviceId;                 /* the property's, given back by its copy-out */
    int32_t autoenableCreatedEntities; /* boolean */
    PRESSequenceOctet groupData;       /* octets from the group-data pool */
    PRESEntityNameQosPolicy entityName; /* strings from the name pool */
    REDAWeakReference partition;        /* in "pres partition"; empty: default */
};

/* "pres psWriterGroup" and "pres psReaderGroup": key the group's object
 * id; the area begins with the endpoint count, then the handle. */
struct PRESPsServiceWriterGroupRW {
    uint32_t endpointCount; /* writers created and not destroyed */
    PRESPsWriterGroup group;
    PRESPsWriterListener *listener; /* NULL when none */
    PRESStatusMask listenerMask;
    /* 1: a group the middleware made for itself, which destroying all
     * entities leaves alone; from the group's property */
    int32_t vendorSpecificEntity;
    /* Set by the group's creation (PsServiceGroup.cpp), all under the
     * group's area. */
    PRESPsServiceGroupCommon common;
    int32_t coherentChangeCount; /* begun and not ended coherent changes */
    int32_t suspensionCount;     /* suspended publications */
    PRESEventThread batchFlushThread;  /* zero until enabling starts it */
    PRESEventThread topicQueryThread;  /* zero until enabling starts it */
    MIGRtpsGuid virtualGuid;           /* the group virtual GUID, 16 octets */
    REDAInlineList writerInfoInlineList; /* the writer-info list's storage */
    MIGRtpsWriterInfoList writerInfoList; /* over writerInfoInlineList */
    int32_t writerInfoCount[2];           /* the list's two counters, 0 at creation */
    REDAExclusiveArea *groupEA;           /* the record's area */
    PRESPsPresentationQos presentation;   /* copy of the property's */
    /* GROUP access scope: the sequence number of the group's last write
     * (PsWriterWrite.cpp), under the group's area; 0 at creation. */
    REDASequenceNumber groupSequenceNumber;
    /* Copy of the property's, set at creation and not changed after. */
    PRESPsAsynchronousPublisherQos asynchronousPublisher;
    /* Publisher waits for acknowledgments (PsWriterAckWait.h): the
     * waiting threads' PRESPsWriterGroupAckWaitNode, under the group's
     * area; empty at creation. */
    REDAInlineList ackWaitNodes;
};
struct PRESPsServiceReaderGroupRW {
    uint32_t endpointCount;
    PRESPsReaderGroup group;
    PRESPsReaderGroupListener *listener;
    PRESStatusMask listenerMask;
    int32_t vendorSpecificEntity; /* as the publisher's */
    /* The virtual writer list its readers share under group or highest
     * offered access scope: NULL until the first reader's queue made one;
     * owned by the group from then on. */
    struct PRESReaderQueueVirtualWriterList *virtualWriterList;
    /* Set by the group's creation (PsServiceGroup.cpp), all under the
     * group's area. */
    PRESPsServiceGroupCommon common;
    PRESOdbcDatabaseConnectionGroup *odbcConnectionGroup; /* owned; readers' durable state */
    PRESPsPresentationQos presentation;                   /* copy of the property's */
};

/* ------------------------------------------------------------------------
 * The match tables: "pres writer matching remote reader" (WRR: a local
 * writer and a remote reader, one record for all the writer's channels)
 * and "pres reader matching remote writer" (RRW: a local reader and one
 * channel of a remote writer). Made and removed by linking
 * (PsServiceLink*.cpp), changed by the re-evaluations and the reliability
 * callbacks; every record shares the exclusive area of its local
 * endpoint's record. */

/* Five unsigned words, compared word by word (compareFiveUInt):
 * WRR {remote reader GUID, local writer object id};
 * RRW {remote writer prefix, its object id + (channel << 8), local reader
 * object id}. */
struct PRESPsServiceMatchKey {
    MIGRtpsGuid remoteGuid;
    uint32_t localOid;
};
/* The RRW key's object id word of channel j of a remote writer. */
inline uint32_t PRESPsServiceMatchKey_channelOid(uint32_t writerOid, int32_t channel)
{
    return writerOid + (static_cast<uint32_t>(channel) << 8);
}

/* Match states. Every state with PRES_PS_SERVICE_MATCH_STATE_UNMATCHED's
 * bit set is not a match: the reliability callbacks and the sample
 * listeners ignore such records. */
constexpr int32_t PRES_PS_SERVICE_MATCH_STATE_UNMATCHED = 0x40000000; /* created, incompatible,
                                                                         re-evaluated */
constexpr int32_t PRES_PS_SERVICE_MATCH_STATE_ACTIVE = 1;   /* matched, remote active */
constexpr int32_t PRES_PS_SERVICE_MATCH_STATE_INACTIVE = 2; /* matched, remote inactive */
constexpr int32_t PRES_PS_SERVICE_MATCH_STATE_REMOVING = 0x40000004;
/* The older name of the active state. */
constexpr int32_t PRES_PS_SERVICE_MATCH_STATE_ESTABLISHED = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
/* True for states 1 and 2. */
inline bool PRESPsService_isMatchedState(int32_t state)
{
    return (state & PRES_PS_SERVICE_MATCH_STATE_UNMATCHED) == 0 && state != 0;
}

/* Returns: a + b held to the int32 range (status counts stop at the
 * largest count). Pure. */
inline int32_t PRESPsService_saturatingAdd(int32_t a, int32_t b)
{
    const int64_t sum = static_cast<int64_t>(a) + static_cast<int64_t>(b);
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(sum);
}

/* Bits of a match's service mask. */
constexpr uint32_t PRES_PS_SERVICE_MATCH_BEST_EFFORT = 0x1; /* registered best effort */
constexpr uint32_t PRES_PS_SERVICE_MATCH_RELIABLE = 0x2;    /* registered reliable */
/* A writer-side match whose removal already told the writer services and
 * the history to forget its reader, and failed further on: the removal
 * tried again tells them nothing more. With the second bit the reader had
 * been registered reliable (its liveliness leaves as reliable). */
constexpr uint32_t PRES_PS_SERVICE_MATCH_FORGOTTEN = 0x4;
constexpr uint32_t PRES_PS_SERVICE_MATCH_FORGOTTEN_RELIABLE = 0x8;

/* The read-only area. Order: PRESPsServiceMatchingRO_compare. */
struct PRESPsServiceMatchingRO {
    REDAWeakReference localEndpoint;  /* the local endpoint's record */
    REDAWeakReference remoteEndpoint; /* the remote endpoint's record */
    /* WRR: always 0. RRW: 1 for a channel of the remote writer beyond its
     * locator filters, which carries only answers to topic queries. */
    int32_t extraChannel;
};

/* One entry per channel of the writer: 1 when the channel can carry data
 * that passes the reader's filter. */
struct PRESPsServiceLocatorFilterMatchEntry {
    int32_t matches;
};
/* A match's locator filter match status; entries is a buffer of the
 * service's locatorFilterMatchStatusPool ("pres match locator filter")
 * with room for maximum (the service's channelSeqMaxLength) entries, or
 * NULL with maximum and length 0. */
struct PRESPsServiceLocatorFilterMatchStatus {
    int32_t maximum;
    int32_t length;
    PRESPsServiceLocatorFilterMatchEntry *entries;
};

/* The read-write area, one layout for both tables, zero-filled when the
 * record is made and compared octet by octet. The comment names the side
 * that uses each field (both, WRR, RRW). */
struct PRESPsServiceMatchingRW {
    int32_t state;        /* both: PRES_PS_SERVICE_MATCH_STATE_* */
    uint32_t compatible;  /* both: 1 when partitions, direct communication,
                             filters and QoS allow the pair */
    uint32_t serviceMask; /* both: PRES_PS_SERVICE_MATCH_BEST_EFFORT, _RELIABLE */
    /* RRW: the remote writer queues the reader's queues keep for this
     * channel, in the order obtained (the reader's own first, then its
     * topic queries'); the first obtained; the reader's own queue's when
     * it is keyless or keyed (at most one set). Not owned: given back
     * with PRESPsService_returnMatchingRemoteWriterQueues. */
    REDAInlineList remoteWriterQueues;
    void *firstRemoteWriterQueue;
    struct PRESPsReaderQueueRemoteWriterQueue *keylessMainQueue;
    struct PRESCstReaderCollatorRemoteWriterQueue *keyedMainQueue;
    REDASequenceNumber historicalDataEnd; /* RRW: {-1, all ones} while unknown */
    int32_t bestEffortOnly;   /* RRW: served best effort though the reader is reliable */
    int32_t countedForReader; /* RRW: counts in the reader's pending historical data */
    REDASequenceNumber commitPosition;    /* RRW: 1 at creation */
    REDAWeakReference reliableWriterReaderRef; /* WRR: filled by the reliable writer service */
    PRESPsServiceLocatorFilterMatchStatus locatorFilterMatchStatus; /* WRR: per writer channel */
    MIGRtpsGuid remoteWriterGuid; /* RRW: the remote writer's GUID without the channel */
    int32_t firstChannel;  /* RRW: 1 on the pair's first channel past security */
    int32_t matchReported; /* both: 1 once the new match reached the statuses */
    /* WRR: in the writer's list of matches that need writer-side
     * filtering and have no filtered record (PRESPsServiceWriterLink). */
    REDAInlineListNode unfilteredMatchNode;
    REDAWeakReference writerServiceReaderRef; /* WRR: the writer service's reader record */
    intptr_t reliableReader;  /* WRR: the reader's reliable flag; 0 when served best effort */
    uint32_t filterIndex;     /* WRR: PRES_PS_SERVICE_NO_FILTER_INDEX when none */
    PRESContentFilterPolicy *contentFilterPolicy; /* WRR: from readerContentFilterPolicyPool */
    REDAWeakReference filteredTypeWriterRef;      /* WRR: in "pres filtered type writer" */
    int32_t acknowledgmentKind; /* WRR: the remote reader's */
    MIGRtpsGuid virtualGuid;    /* WRR: the remote reader's */
    void *remoteCryptoHandle;   /* both: set by the security step; NULL without */
    int32_t cryptoReady;        /* both: the remote crypto material is present */
    /* WRR, writer-side filtering: the filter's writer compile took it;
     * the reader's filter reads key fields only (0x7fffffff unknown). */
    int32_t writerCompiled;
    int32_t keyOnly;
    /* Reader delivery (PsServiceReaderDelivery.h), RRW: the channels of
     * this writer and reader pair that are active, kept on the pair's
     * first channel (firstChannel 1) only, so that the pair's liveliness
     * is reported once whatever the other readers of the writer do. */
    int32_t activePairChannelCount;
    /* Security forwarding (PsServiceSecurityForward.h), both: the crypto
     * token message taken from the token channel for this match and not
     * yet given back; NULL otherwise. */
    void *tokenMessage;
    /* RRW: 1 once an owed pass noted this writer channel for the
     * subscribers' lists (PRESPsService_removeOwedMatches). */
    int32_t goneChannelNoted;
};
/* The older names. */
typedef PRESPsServiceMatchingRO PRESPsServiceMatchRO;
typedef PRESPsServiceMatchingRW PRESPsServiceMatchRW;

/* Sets a pair's count of active channels. The match records are copied
 * optimistically (the liveliness check, the match changes) while the
 * reception and event threads move the count, so it is stored as an
 * atomic word. */
inline void PRESPsService_setActivePairChannelCount(PRESPsServiceMatchingRW *pair, int32_t count)
{
    REDACursor_storeReadWriteWords(&pair->activePairChannelCount, &count,
                                   static_cast<int>(sizeof count));
}

/* Compare and print functions of the match tables
 * (PsServiceMatchRecord.cpp). RO: the local reference, the remote one
 * (REDAWeakReference_compare), then the flag signed. RW: octet by octet.
 * Print: one line through JIXLog_debug, after "%s: " with label when not
 * NULL; NULL prints "NULL\n". */
int PRESPsServiceMatchingRO_compare(const void *left, const void *right);
int PRESPsServiceMatchingRW_compare(const void *left, const void *right);
/* "remote %s local 0x%08X\n": the first four words as text, the fifth. */
void PRESPsServiceMatchKey_print(const void *key, const char *label, int indent);
/* "extra %d\n". */
void PRESPsServiceMatchingRO_print(const void *ro, const char *label, int indent);
/* "state 0x%08X compatible %u mask %u reported %d\n". */
void PRESPsServiceMatchingRW_print(const void *rw, const char *label, int indent);
/* Initialises rw as linking does for a new record: state UNMATCHED,
 * filter index none, empty references and lists, the historical-data end
 * unknown, commit position 1; the rest zero. */
void PRESPsServiceMatchingRW_initialize(PRESPsServiceMatchingRW *rw);

/* "pres psRemoteWriter" and "pres psRemoteReader": key the remote
 * endpoint's GUID (four words). The read-only area is written once, by the
 * first assertion; the read-write area is rewritten by every assertion
 * (PsServiceRemoteEndpoint.cpp). Members keep the order of the discovery
 * data; the names the matching checks read (PsServiceMatching.h) stay as
 * they were: reliable, ownershipKind, destinationOrderKind, serviceKind,
 * securityAttributeMask, typeConsistencyKind, deadline, latencyBudget.
 * Areas are built zero-filled (padding included), since the tables compare
 * them octet by octet. The buffers named "pool" come from the service's
 * pools and are owned by the record; NULL while the announcement carries
 * none. */

/* A remote writer's topic-query publication, as announced. */
struct PRESPsServiceTopicQueryPublication {
    int32_t enable;
    int32_t sessionDepth;
};

/* Channels of one remote writer that reader delivery keeps state for. */
constexpr int PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX = 8;

struct PRESPsServiceRemoteWriterRO {
    REDAWeakReference topicType; /* the participant's topic/type pair; one reference held */
    int32_t reliable;            /* the announced reliability kind is RELIABLE (2) */
    JIXNtpTime maxBlockingTime;
    int32_t acknowledgmentKind; /* PRES_ACKNOWLEDGMENT_PROTOCOL or application */
    int32_t sendQueueSize;
    int32_t maxSampleSerializedSize;
    PRESPsLivelinessQos liveliness;
    PRESPsDurabilityQos durability; /* kind, direct communication flag */
    PRESDurabilityServiceQosPolicy durabilityServiceQosPolicy; /* as announced */
    int32_t ownershipKind; /* 0 shared, 1 exclusive */
    PRESPsPresentationQos presentation;
    int32_t destinationOrderKind; /* 0 reception, 1 source timestamp */
    int32_t destinationOrderScope;
    JIXNtpTime sourceTimestampTolerance;
    uint32_t groupOid;    /* the remote publisher's object id */
    uint32_t serviceKind; /* 0 none, 1 persistence service, ... */
    MIGRtpsGuid virtualGuid;
    MIGRtpsGuid groupVirtualGuid;
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
    PRESPsServiceTopicQueryPublication topicQueryPublicationProperty;
    uint32_t securityAttributeMask; /* the announced attributes; top bit set: not available */
    PRESEntityNameQosPolicy publicationName; /* buffers of remoteWriterPublicationNamePool */
};

struct PRESPsServiceRemoteReaderRO {
    REDAWeakReference topicType;
    int32_t reliable;
    int32_t expectsInlineQos; /* boolean */
    JIXNtpTime maxBlockingTime;
    int32_t acknowledgmentKind;
    int32_t recvQueueSize;
    PRESPsLivelinessQos liveliness;
    PRESPsDurabilityQos durability;
    int32_t ownershipKind;
    PRESPsPresentationQos presentation;
    int32_t destinationOrderKind;
    int32_t destinationOrderScope;
    JIXNtpTime sourceTimestampTolerance;
    uint32_t groupOid; /* the remote subscriber's object id */
    uint32_t serviceKind;
    MIGRtpsGuid virtualGuid;
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
    uint32_t securityAttributeMask;
    PRESEntityNameQosPolicy subscriptionName; /* buffers of remoteReaderSubscriptionNamePool */
    int32_t typeConsistencyKind; /* 0 disallow, 1 allow type coercion */
    /* The value a local writer's history tracks the reader with, handed
     * to the history with the reader: 1 for a reader with a virtual GUID
     * that acknowledges by application (linking tells the history of it),
     * else 0 (no history tracks it). */
    int32_t historyTracking;
};

struct PRESPsServiceRemoteWriterRW {
    JIXNtpTime creationTime; /* the facade's clock when the record was made */
    int32_t strength;        /* ownership strength */
    JIXNtpTime persistence;
    /* snArrayCount entries, each the highest announced for its index:
     * a heap block when the count at creation was above 1, else
     * snArrayInline. */
    PRESPsSequenceNumber *snArray;
    int32_t previousStrength;          /* strength before the latest change */
    PRESPsSequenceNumber *snArrayCopy; /* snArray as of the latest assertion */
    PRESPsSequenceNumber snArrayInline;
    PRESPsSequenceNumber snArrayCopyInline;
    JIXNtpTime deadline; /* deadline period */
    JIXNtpTime lifespanQosPolicy;
    int32_t lifespanChanged; /* boolean: an assertion changed the lifespan and the
                              * matches have not taken it yet */
    PRESSequenceOctet userDataQosPolicy;  /* remoteWriterUserDataPool */
    PRESSequenceOctet groupDataQosPolicy; /* remoteWriterGroupDataPool */
    PRESSequenceOctet topicDataQosPolicy; /* remoteWriterTopicDataPool */
    PRESPropertyQosPolicy propertyQosPolicy; /* remoteWriterPropertyPool */
    JIXNtpTime latencyBudget;
    REDAWeakReference partitionRef; /* in "pres partition"; empty (epoch -1): none */
    PRESLocatorFilterQosProperty locatorFilterQosProperty; /* the locator-filter pools */
    int32_t snArrayCount; /* entries the two arrays were made with */
    int32_t asserted;     /* 1 after every assertion; 0 once removal starts */
    int32_t isIncompatible; /* an unknown must-understand parameter was announced */
    int32_t disableAcks;
    REDAWeakReference typeObjectRef; /* the stored TypeObject; empty (epoch -1): none */
    PRESLocatorDerivableQosPolicy unicastLocator;
    /* Reader delivery (PsServiceReaderDelivery.h): the last reception;
     * the channel count; per channel (at most
     * PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX) the highest sequence number
     * received and the one at the latest strength change; the writer's
     * active matched reader channels (of every local reader); 1 when its
     * liveliness is judged by its participant's secure liveliness times. */
    JIXNtpTime lastReceptionTime;
    int32_t channelCount;
    REDASequenceNumber highestSn[PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX];
    REDASequenceNumber strengthChangeSn[PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX];
    int32_t activeChannelCount;
    int32_t secureLiveliness;
    /* Locator reachability (PsServiceMatchModifyRemote.h): the loss
     * probability of each unicast locator, by index: 0 reachable (also
     * as created), 1 not reachable. */
    float unicastLossProbability[PRES_LOCATOR_LIST_MAX];
    /* 1: the locator ping channel holds none of the endpoint's own
     * destinations: an assertion failed to move them there and gave them
     * all back; the next assertion asserts them there as a new endpoint's
     * and the removal gives none back. 0 otherwise (also as created). */
    int32_t pingGivenBack;
};

struct PRESPsServiceRemoteReaderRW {
    JIXNtpTime minimumSeparation; /* of the time-based filter */
    JIXNtpTime deadline;
    PRESSequenceOctet userDataQosPolicy;  /* remoteReaderUserDataPool */
    PRESSequenceOctet groupDataQosPolicy; /* remoteReaderGroupDataPool */
    PRESSequenceOctet topicDataQosPolicy; /* remoteReaderTopicDataPool */
    PRESPropertyQosPolicy propertyQosPolicy; /* remoteReaderPropertyPool */
    JIXNtpTime latencyBudget;
    /* Packed in a buffer of readerFilterPropertyPool; buffer NULL: none. */
    PRESContentFilterProperty contentFilterProperty;
    REDAWeakReference partitionRef;
    int32_t asserted;
    int32_t disableAcks;
    int32_t expectsVirtualHB; /* boolean */
    REDAWeakReference typeObjectRef;
    PRESLocatorQosPolicy multicastLocator;
    PRESLocatorDerivableQosPolicy unicastLocator;
    /* The announced property change epoch; 0 until one is announced. */
    int64_t _propertyChangeEpoch;
    /* Locator reachability (PsServiceMatchModifyRemote.h): the loss
     * probability of each multicast and unicast locator, by index: 0
     * reachable (also as created), 1 not reachable. */
    float multicastLossProbability[PRES_LOCATOR_LIST_MAX];
    float unicastLossProbability[PRES_LOCATOR_LIST_MAX];
    /* 1: multicastLocator was taken from the participant's default
     * multicast locators (the reader announced none), so it follows them. */
    int32_t multicastDerived;
    /* 1: the locator ping channel holds none of the endpoint's own
     * destinations: an assertion failed to move them there and gave them
     * all back; the next assertion asserts them there as a new endpoint's
     * and the removal gives none back. 0 otherwise (also as created). */
    int32_t pingGivenBack;
};

/* Compare functions of the remote tables: the read-only areas by their
 * octets outside the entity name, then the names by content
 * (PRESEntityNameQosPolicy_compare); the read-write areas octet by octet.
 * Each answers negative, 0 or positive, the first difference (unsigned)
 * deciding. */
int PRESPsServiceRemoteWriterRO_compare(const void *left, const void *right);
int PRESPsServiceRemoteReaderRO_compare(const void *left, const void *right);
int PRESPsServiceRemoteWriterRW_compare(const void *left, const void *right);
int PRESPsServiceRemoteReaderRW_compare(const void *left, const void *right);
/* Print functions, through JIXLog_debug, each preceded by "%s: " with the
 * label when one is given, "NULL\n" for a NULL area: the read-only areas
 * only that; the writer's read-write area "strength = %d\n"; the
 * reader's "minimumSeparation {%08x,%08X}\n" (seconds, fraction). */
void PRESPsServiceRemoteWriterRO_print(const void *ro, const char *label, int indent);
void PRESPsServiceRemoteReaderRO_print(const void *ro, const char *label, int indent);
void PRESPsServiceRemoteWriterRW_print(const void *rw, const char *label, int indent);
void PRESPsServiceRemoteReaderRW_print(const void *rw, const char *label, int indent);

/* The pending match tables: a match key, and as read-write area one
 * pointer to the pending match (owned by the record). */
struct PRESPsServicePendingMatchRW {
    void *pendingMatch;
};

/* "pres filtered writer remote reader": one record per local writer and
 * filtered remote reader pair. Key order: PRESPsServiceFilteredKey_compare. */
constexpr uint32_t PRES_PS_SERVICE_NO_FILTER_INDEX = 0x7fffffff;
struct PRESPsServiceFilteredKey {
    PRESPsServiceEndpointKey writer;
    uint32_t filterIndex;           /* PRES_PS_SERVICE_NO_FILTER_INDEX: none */
    uint32_t notWriterCompiled;     /* 0 when the match's writer-compiled flag is set */
    uint32_t notKeyOnly;            /* 0 when the match's key-only flag is set */
};
struct PRESPsServiceFilteredRO {
    REDAWeakReference remoteReader; /* in "pres psRemoteReader" */
    REDAWeakReference match;        /* in "pres writer matching remote reader": the cookie */
};
struct PRESPsServiceFilteredRW {
    REDAInlineListNode node;          /* in the write path's list of passing readers */
    REDAWeakReference reliableReader; /* the reliable writer service's record; empty at first */
    intptr_t remoteReaderReliable;    /* pointer-size copy of the reader's reliable flag */
    REDAWeakReference self;           /* only with the key-only flag; else zero */
};
/* "pres filtered type writer": one record per local writer and content
 * filter type; no read-write area. */
struct PRESPsServiceFilteredTypeWriterKey {
    PRESPsServiceEndpointKey writer;
    REDAWeakReference filterTypeName; /* in the participant's string table */
};
struct PRESPsServiceFilteredTypeWriterRO {
    PRESContentFilterTypeFunctions filterType; /* as the participant registered it */
    void *attachment;                          /* the filter type's writer attach result */
};
/* The writer key (two words), then REDAWeakReference_compare of the name. */
int PRESPsServiceFilteredTypeWriterKey_compare(const void *left, const void *right);

/* "pres remote topicQuery": key the topic query GUID. */
struct PRESPsServiceRemoteTopicQueryRO {
    MIGRtpsGuid readerGuid;           /* the querying remote reader */
    PRESInstanceHandle requestHandle; /* of the service request that carried it */
};
/* The selection of a topic query: its filter class name, expression and
 * parameters, owned by the record that holds it (NULL strings: none).
 * Local readers' queries keep one too (PsServiceTopicQuery.h). */
struct PRESTopicQuerySelection {
    char *filterClassName;               /* NULL: none */
    char *filterExpression;              /* NULL: none */
    PRESSequenceString filterParameters; /* packed strings; owned */
};
typedef PRESTopicQuerySelection PRESPsServiceTopicQuerySelection;
struct PRESPsServiceRemoteTopicQueryRW {
    PRESTopicQuerySelection selection;
    int64_t syncSn;        /* high word times 2^32 plus low word */
    int32_t dispatchState; /* 0 or 1 */
};
/* Sets a writer's statuses as its creation does: all zero, the cache
 * status with latest kind -1 and kinds 0 to 3 in its four counts. */
void PRESPsWriterStatuses_initialize(PRESPsWriterStatuses *statuses);

#endif
