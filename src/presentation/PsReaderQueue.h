/* PRESPsReaderQueue: the reader cache of a presentation reader whose type has
 * no key. It turns received DATA and DATA_BATCH samples into entries, parks
 * them per remote writer until the reliability layer releases them in order,
 * then applies ownership, filters, destination order, history depth and
 * lifespan before making them readable. The queue holds one implicit
 * instance whose states live in the queue record.
 * Layer: presentation. Threads: none of its own; every operation runs on the
 * caller's thread with the subscriber's exclusive area held, and calls on one
 * queue never overlap (the scratch streams are the queue's).
 * Ownership: the queue owns its pools, entries, samples and streams; it
 * borrows the type plug-in, the content filter policy, the clock, the
 * listener and the reader record.
 *
 * Virtual writer lists are built: kind 1 drops copies of samples already
 * committed through another writer; kind 2 also makes copies wait in
 * virtual writer queues for the list's availability rules.
 * With an acknowledgment kind other than protocol the queue keeps the
 * application's acknowledgments in its virtual writer list and queues its
 * remote writers for APP_ACKs (PsReaderQueueAck.cpp).
 * Not built yet: ordered access across a subscriber's readers in the read
 * path. */
#ifndef PRESENTATION_PSREADERQUEUE_H
#define PRESENTATION_PSREADERQUEUE_H

#include "presentation/ContentFilterType.h"
#include "presentation/PsReaderQueueGroupSampleList.h"
#include "presentation/PresentationTypes.h"
#include "presentation/TypePlugin.h"
#include "cdr/CdrStream.h"
#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"
#include "platform/Clock.h"
#include "platform/NtpTime.h"
#include "platform/md5.h"
#include "rtps/Generator.h"
#include "rtps/RtpsContent.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* ------------------------------------------------------------------------
 * State masks and the read-condition state */

constexpr int32_t PRES_SAMPLE_STATE_READ = 1;
constexpr int32_t PRES_SAMPLE_STATE_NOT_READ = 2;
constexpr int32_t PRES_VIEW_STATE_NEW = 1;
constexpr int32_t PRES_VIEW_STATE_NOT_NEW = 2;
constexpr int32_t PRES_INSTANCE_STATE_ALIVE = 1;
constexpr int32_t PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED = 2;
constexpr int32_t PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS = 4;
constexpr int32_t PRES_STREAM_KIND_LIVE = 1;
constexpr int32_t PRES_STREAM_KIND_TOPIC_QUERY = 2;

/* The 24-bit read-condition state: one bit per (sample state, view state,
 * instance state, stream kind) combination present. */
typedef uint32_t PRESReadConditionStateMask;

/* Computes the read-condition state of an instance: the READ combination
 * when readCount is above 0, the NOT_READ one when notReadCount is, each at
 * bit (sample state - 1) + 2 (view state - 1) + 2 (instance state AND 6) +
 * 12 (stream kind - 1). An instance state of 0 (none yet) gives no bit.
 * Returns: the mask. Pure. */
PRESReadConditionStateMask PRESReadCondition_convertStatusToBits(
    int32_t readCount, int32_t notReadCount, int32_t viewState,
    int32_t instanceState, int32_t streamKind);

/* ------------------------------------------------------------------------
 * Reasons */

constexpr int32_t PRES_READER_QUEUE_FAIL_REASON_ERROR = 1;
constexpr int32_t PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES = 3;

/* Samples the writer reported lost, or sent in a form no reader can
 * store (a batch carrying more samples than it announces). */
constexpr int32_t PRES_LOST_BY_WRITER = 1;
constexpr int32_t PRES_LOST_BY_INCOMPLETE_COHERENT_SET = 4;
constexpr int32_t PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT = 7;
constexpr int32_t PRES_LOST_BY_INDEX_MANAGER = 11;
constexpr int32_t PRES_LOST_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT = 6;
constexpr int32_t PRES_REJECTED_BY_SAMPLES_LIMIT = 2;
constexpr int32_t PRES_REJECTED_BY_REMOTE_WRITERS_LIMIT = 4;
constexpr int32_t PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT = 6;
constexpr int32_t PRES_REJECTED_BY_VIRTUAL_WRITERS_LIMIT = 7;
constexpr int32_t PRES_LOST_BY_REMOTE_WRITERS_PER_SAMPLE_LIMIT = 8;
constexpr int32_t PRES_REJECTED_BY_REMOTE_WRITERS_PER_SAMPLE_LIMIT = 8;

/* Pruning reasons of PRESPsReaderQueue_pruneAndUpdate. */
constexpr int32_t PRES_PRUNE_REASON_LIFESPAN = 0;
constexpr int32_t PRES_PRUNE_REASON_ALIVE = 1;

/* Inline-QoS flags: which policies came inline. */
constexpr uint32_t PRES_INLINE_QOS_FLAG_DURABILITY = 0x1;
constexpr uint32_t PRES_INLINE_QOS_FLAG_PRESENTATION = 0x2;
constexpr uint32_t PRES_INLINE_QOS_FLAG_DEADLINE = 0x4;
constexpr uint32_t PRES_INLINE_QOS_FLAG_LATENCY_BUDGET = 0x8;
constexpr uint32_t PRES_INLINE_QOS_FLAG_OWNERSHIP = 0x10;
constexpr uint32_t PRES_INLINE_QOS_FLAG_OWNERSHIP_STRENGTH = 0x20;
constexpr uint32_t PRES_INLINE_QOS_FLAG_LIVELINESS = 0x40;
constexpr uint32_t PRES_INLINE_QOS_FLAG_PARTITION = 0x80;
constexpr uint32_t PRES_INLINE_QOS_FLAG_RELIABILITY = 0x100;
constexpr uint32_t PRES_INLINE_QOS_FLAG_TRANSPORT_PRIORITY = 0x200;
constexpr uint32_t PRES_INLINE_QOS_FLAG_LIFESPAN = 0x400;
constexpr uint32_t PRES_INLINE_QOS_FLAG_DESTINATION_ORDER = 0x800;
constexpr uint32_t PRES_INLINE_QOS_FLAG_COHERENT_SET = 0x1000;
constexpr uint32_t PRES_INLINE_QOS_FLAG_CONTENT_FILTER_INFO = 0x2000;

/* Content-filter results. */
constexpr int32_t PRES_FILTER_RESULT_NOT_EVALUATED = 0;
constexpr int32_t PRES_FILTER_RESULT_PASS = 1;
constexpr int32_t PRES_FILTER_RESULT_FAIL = 2;

/* The sequence number with every bit set: unknown. */
constexpr REDASequenceNumber PRES_SEQUENCE_NUMBER_UNKNOWN = {-1, 0xFFFFFFFFu};

/* ------------------------------------------------------------------------
 * Records the queue borrows */

/* The reader's content filter, PRESContentFilterPolicy (ContentFilterType.h),
 * is made by the participant for a content-filtered topic; the queue owns
 * nothing of it. */
/* The participant factory's sample-info listener: installed on the loaned
 * sample-info pool. */
struct PRESSampleInfoListener {
    void (*initialize)(void *extension, void *param);
    void *initializeParam;
    void (*finalize)(void *extension, void *param);
    void *finalizeParam;
};

/* The service's listener of the virtual writer list's availability and
 * acknowledgment events (ReaderQueueVirtualWriterList.h), each callback
 * given the listener and its five-word context. The first three start a
 * one-shot timer for the element that is first in its list. Returns: 1, or
 * 0 when no timer could be started (the element is then treated as if its
 * wait were over). */
struct PRESReaderQueueVirtualWriter;
struct PRESReaderQueuePhysicalWriter;
struct PRESReaderQueueVirtualSample;
struct REDAWorker;
struct MIGRtpsWriterInfoList;
struct PRESReaderQueueListener {
    int (*onLostRequiredMatchedEndpointGroups)(const PRESReaderQueueListener *listener,
                                               void *const context[5],
                                               PRESReaderQueueVirtualWriter *virtualWriter);
    int (*onDiscoveredRequiredMatchedEndpointGroups)(const PRESReaderQueueListener *listener,
                                                     void *const context[5],
                                                     PRESReaderQueueVirtualWriter *virtualWriter);
    int (*onNewVirtualSample)(const PRESReaderQueueListener *listener, void *const context[5],
                              PRESReaderQueueVirtualWriter *virtualWriter,
                              PRESReaderQueueVirtualSample *virtualSample);
    int (*onSendAppAck)(const PRESReaderQueueListener *listener, void *const context[5]);
};

/* The participant's decoder of protected serialized data (its security
 * plug-in's "transform_incoming_serialized_data"), as the payload-protection
 * context's first word names it. Ownership: nothing is owned. */
struct PRESReaderQueueSecurityOperations {
    /* Decodes inLength octets at in into out->pointer, writing at most
     * outCapacity octets (out->length on entry: 0; the decoded length on
     * return). Returns: 1/0. */
    int (*transformIncomingSerializedData)(void *participant, REDABuffer *out, int32_t outCapacity,
                                           const char *in, int32_t inLength,
                                           void *readerCryptoHandle, void *writerCryptoHandle);
    void *participant;       /* passed to the operation */
    uint32_t guidPrefix[3];  /* the participant's, for messages */
};

/* ------------------------------------------------------------------------
 * The creation property */

/* An allocation triple: initial, maximal (-1 unlimited), increment (-1
 * doubling). */
struct PRESAllocationTriple {
    int32_t initial;
    int32_t maximal;
    int32_t increment;
};

struct PRESPsReaderQueueProperty {
    MIGRtpsGuid readerGuid;
    MIGRtpsGuid virtualGuid;
    MIGRtpsGuid topicQueryGuid;   /* zero: the reader's own queue */
    PRESAllocationTriple samples; /* 32, -1, -1 */
    int32_t maxSamplesPerRemoteWriter; /* 32 */
    PRESAllocationTriple remoteWriters;        /* 2, -1, -1 */
    PRESAllocationTriple remoteVirtualWriters; /* 2, -1, -1 */
    PRESAllocationTriple infos;                /* 32, -1, -1 */
    PRESAllocationTriple outstandingReads;     /* 1, -1, -1 */
    int32_t maxSamplesPerRead;        /* 256 */
    int32_t maxQueryConditionFilters; /* 0 */
    int32_t reliabilityKind;          /* 1 best effort, 2 reliable */
    int32_t virtualWriterListWords[2]; /* passed on unchanged */
    int32_t acknowledgmentKind;       /* 0 protocol */
    int32_t accessScope;              /* 0 instance, 1 topic, 2+ group */
    int32_t coherentAccess;
    int32_t orderedAccess;
    JIXNtpTime deadlinePeriod;         /* infinite */
    int32_t ownershipKind;             /* 0 shared, 1 exclusive */
    int32_t virtualOwnership;
    int32_t destinationOrderKind;      /* 1: by source timestamp */
    int32_t destinationOrderScope;
    JIXNtpTime sourceTimestampTolerance; /* 30 s */
    JIXNtpTime minimumSeparation;        /* 0 */
    int32_t historyKind;                 /* 0 keep last, 1 keep all */
    int32_t historyRefilter;
    int32_t historyDepth;                /* 1 */
    JIXNtpTime autopurgeNoWriterSamplesDelay;
    JIXNtpTime autopurgeDisposedSamplesDelay;
    JIXNtpTime autopurgeDisposedInstancesDelay;
    int32_t durabilityKind;
    int32_t directCommunication; /* 1 */
    int32_t serviceKind;
    void *typeSupport;
    int32_t typeSupportOption;   /* 2 */
    int32_t restoreDurableState; /* 1: restore a previous run's state */
    int32_t virtualWriterListKind; /* 0 none, 1 without, 2 with availability */
    PRESAvailabilityQosPolicy availability;
    int32_t filterOldSamples;
    int32_t requestDepth;
    int32_t checkpointFrequency; /* 1 */
    int32_t maxRemoteWritersPerSample; /* 5 */
    int32_t delegateReliability;
    int32_t maxAppAckResponseLength;
    JIXNtpTime minAppAckResponseKeepDuration;
    int32_t samplesPerAppAck; /* 1 */
    PRESAllocationTriple virtualReaderAllocation; /* 32, -1, -1 */
    PRESAllocationTriple remoteWriterAllocation;  /* 32, -1, -1 */
    int32_t filterOnSerializedOnly;
    int32_t poolBufferMaxSize; /* -1 */
    int32_t use42eAlignment;
    int32_t computeSampleHash;
    int32_t deserializeSampleSignature;
};

/* Fills property with the defaults the service starts from. */
void PRESPsReaderQueueProperty_setDefault(PRESPsReaderQueueProperty *property);

/* ------------------------------------------------------------------------
 * Records shared by both queues */

/* What the inline QoS of a received sample said. Embedded in an entry. */
struct PRESReaderQueueInlineQosInfo {
    uint32_t flags;                     /* PRES_INLINE_QOS_FLAG_* */
    MIGRtpsGuid originalWriterVirtualGuid;
    REDASequenceNumber originalVirtualSn; /* {0, 0}: none */
    MIGRtpsGuid relatedWriterGuid;
    REDASequenceNumber relatedSn;       /* unknown by default */
    MIGRtpsGuid relatedReaderGuid;
    MIGRtpsGuid sourceGuid;
    MIGRtpsGuid relatedSourceGuid;
    JIXNtpTime lifespan;
    int32_t contentFilterResult;        /* PRES_FILTER_RESULT_* */
    int32_t directedWriteMatch;         /* 1: for this reader */
    REDASequenceNumber coherentSetStart; /* unknown: none */
    uint32_t statusInfo;
    int32_t foreignTopicQuery;          /* 1: answers another query */
};

/* The out-parameters of every receive and committal operation; the first
 * part of a reader queue. */
constexpr int PRES_QUERY_CONDITION_SLOTS_MAX = 32;
struct PRESReaderQueueQueryConditionState {
    uint32_t changedMask;
    uint32_t state[PRES_QUERY_CONDITION_SLOTS_MAX];
};
struct PRESReaderQueueComittalInfo {
    REDAInlineListNode node;
    int32_t dataAvailable;
    int32_t lostCount;
    int32_t lastLostReason;
    int32_t rejectedCount;
    int32_t lastRejectedReason;
    uint8_t rejectedKeyHash[16];
    int32_t rejectedKeyHashLength; /* 16 */
    PRESReadConditionStateMask readConditionState;
    PRESReaderQueueQueryConditionState queryConditionState;
    /* The kind of the queue the info is the first part of (keyless 0,
     * keyed 1): set with the queue, kept by initialize. A list shared by
     * both kinds of queue may hold infos of either. */
    int32_t queueKind;
};

/* Zero-fills info with an empty key hash of length 16; queueKind stays. */
void PRESReaderQueueComittalInfo_initialize(PRESReaderQueueComittalInfo *info);

/* The eleven statistics counters (by index): 0 samples in use, 1 its peak,
 * 2 the peak of remote writers; 3 to 6 the samples refused by the content
 * filter, its change count, their serialized octets and that change count;
 * 7 to 10 the same for the time-based filter. Indexes 4, 6, 8 and 10 are the
 * change counts cleared by a protocol-status read. */
constexpr int PRES_READER_QUEUE_STATISTICS_COUNT = 11;
struct PRESReaderQueueStatistics {
    uint64_t counter[PRES_READER_QUEUE_STATISTICS_COUNT];
};

/* How a reader finds one of its topic-query queues: the queue's link in the
 * reader's list of them, then the topic query's GUID (zero for the reader's
 * own queue). Laid out by the reader. */
struct PRESPsReaderQueueTopicQueryInfo {
    REDAInlineListNode link;     /* in the reader's topic-query queue list */
    MIGRtpsGuid topicQueryGuid;
};

/* ------------------------------------------------------------------------
 * Samples, entries and remote writer queues (laid out for the keyed queue
 * and the tests; callers use the functions) */

struct PRESPsReaderQueue;
struct PRESPsReaderQueueEntry;
struct PRESSampleSignature;
struct PRESPsReaderQueueRemoteWriterQueue;
struct PRESReaderQueueIndexCondition; /* PsReaderQueueIndex.h */

/* A further (virtual writer, its sequence number) source of a sample:
 * another virtual writer that delivered the same sample, recorded for the
 * durable reader state. */
constexpr int32_t PRES_PS_READER_QUEUE_SAMPLE_SOURCES_MAX = 5;
struct PRESPsReaderQueueSampleSource {
    MIGRtpsGuid virtualGuid;
    REDASequenceNumber virtualSn;
};

struct PRESPsReaderQueueSample {
    REDAInlineListNode node;          /* in its entry's sample list */
    PRESPsReaderQueueEntry *entry;    /* not owned */
    REDASequenceNumber sn;
    REDASequenceNumber virtualSn;
    MIGRtpsGuid virtualWriterGuid;
    MIGRtpsGuid relatedWriterGuid;
    REDASequenceNumber relatedSn;
    MIGRtpsGuid relatedReaderGuid;
    MIGRtpsGuid relatedSourceGuid;
    MIGRtpsGuid sourceGuid;
    uint32_t statusInfo;
    int32_t contentFilterResult;
    JIXNtpTime sourceTimestamp;
    int32_t hasTimestamp;
    int32_t serializedDataLength;
    int32_t dataOffset;               /* offset of its data in the payload */
    uint32_t queryFilterMembership;
    void *data;                       /* data sample, or the empty one */
    void *dataHandle;                 /* the plug-in's handle of data */
    int32_t ownsData;                 /* 1: data is this sample's own */
    int32_t sampleState;              /* PRES_SAMPLE_STATE_* */
    int32_t discarded;                /* 1: to be dropped */
    int32_t loanCount;
    int32_t replaced;                 /* given up to history depth */
    int32_t embedded;                 /* 1: the entry's first sample */
    JIXOsapiHash hash;                /* MD5 of the serialized data (length 0:
                                         not computed) */
    int32_t taken;                    /* 1: out of its entry, freed with its
                                         last loan */
    REDAInlineList memberships;       /* its query-filter membership nodes */
    int32_t persisted;                /* 1: its virtual SN went to the
                                         durable reader state */
    PRESPsReaderQueueSampleSource sources[PRES_PS_READER_QUEUE_SAMPLE_SOURCES_MAX];
    int32_t sourceCount;
};

struct PRESPsReaderQueueEntry {
    REDAInlineListNode node;          /* in a caller's list or the entry list */
    PRESPsReaderQueue *queue;         /* not owned */
    PRESPsReaderQueueRemoteWriterQueue *remoteWriterQueue; /* or NULL */
    REDASequenceNumber writerSn;
    int32_t strength;
    int32_t writerGuidsKnown;
    MIGRtpsGuid writerGuid;
    MIGRtpsGuid writerVirtualGuid;
    JIXNtpTime sourceTimestamp;
    int32_t hasTimestamp;
    PRESReaderQueueInlineQosInfo qos;
    MIGRtpsGuid virtualWriterGuid;    /* of its samples */
    int32_t id;                       /* number within a batch */
    int32_t readCount;
    int32_t loanCount;                /* infos lent that refer to it */
    int32_t replaced;
    REDAInlineList samples;           /* PRESPsReaderQueueSample */
    int32_t sampleCount;
    PRESPsReaderQueueSample firstSample; /* embedded */
    JIXNtpTime receptionTime;
    JIXNtpTime receptionTimestamp;
    uint64_t receptionSn;
    JIXNtpTime lifespan;
    JIXNtpTime expirationTime;
    int32_t disposedGeneration;
    int32_t noWritersGeneration;
    PRESSampleSignature *signature;   /* "sampleSignaturePool" buffer, or NULL */
    int32_t removed;                  /* 1: off the entry list, freed with its
                                         last loan */
    int32_t autoAcknowledge;          /* 1: a sample freed unread is
                                         acknowledged (set when it became
                                         readable under acknowledgment) */
    int32_t passedCopyCommitted;      /* 1: waiting in a virtual sample its
                                         virtual writer's mark went past,
                                         whose copy was committed into this
                                         queue already: a duplicate */
    /* In the subscriber's group sample list while readable under ordered
     * group access (mainNode linked); groupSampleState is what the list
     * sees: NOT_READ until no sample of the entry is NOT_READ. */
    PRESPsReaderQueueGroupSampleNode groupNode;
    int32_t groupSampleState;
};

struct PRESPsReaderQueueRemoteWriterQueue {
    REDASkiplist pending;             /* pending entries by writer SN */
    MIGRtpsGuid writerGuid;
    MIGRtpsGuid virtualGuid;
    JIXNtpTime lifespan;
    int32_t strength;                 /* 0x80000000 until it delivers */
    int32_t active;
    int32_t ownershipExcluded;
    int32_t heldCount;
    int32_t pendingCount;
    REDASequenceNumber nextCommittalSn; /* {0, 1} */
    REDASequenceNumber firstRelevantCoherentSet;
    REDASequenceNumber lastCompleteCoherentSet;
    uint64_t writerDataWord;
    int32_t serviceKind;
    char roleNameInline[65];
    char *roleNameHeap;               /* owned; a name over 64 characters */
    int32_t reliabilityKind;
    JIXNtpTime reliabilityDuration;
    int32_t largestBatch;
    int32_t topicQuery;
    int32_t virtualQueueCount;
    int32_t unordered;
    PRESPsReaderQueue *readerQueue;   /* not owned */
    REDAInlineListNode queueNode;     /* in the queue's writer list */
    REDASequenceNumber nextLocalSn;   /* {0, 0} */
    REDAInlineListNode matchingNode;  /* the service's */
    int32_t autopurgeVirtualGuid;
    PRESReaderQueueVirtualWriter *virtualWriter; /* of virtualGuid in the
                                        queue's virtual writer list, or NULL */
    REDAInlineList physicalWriterList; /* PRESReaderQueuePhysicalWriter records
                                          (list kind 2) through which it feeds
                                          virtual writers; not owned */
    /* Application acknowledgment (acknowledgment kind not 0). */
    REDAInlineList appAckEntries;     /* the acknowledgment entries of its
                                         physical writers (not owned) */
    MIGRtpsAppAck appAck;             /* in-memory form over appAckEntries:
                                         what its APP_ACK carries */
    uint32_t appAckCount;             /* SNs acknowledged since it was last
                                         queued for an APP_ACK */
    REDAInlineListNode ackedNode;     /* in the queue's acked writer list */
    int32_t relaysCopies;             /* 1 once a copy of another virtual
                                         writer's sample came through it */
    /* Where PRESPsReaderQueue_getNextVirtualPhysicalWriter stands: the
     * record it gave last, and the virtual writer it came from when the
     * walk goes over the queue's virtual writer list (NULL: over
     * physicalWriterList). */
    PRESReaderQueuePhysicalWriter *physicalWriterCursor;
    PRESReaderQueueVirtualWriter *virtualWriterCursor;
};

/* What a remote writer's reliability policy says. */
struct PRESReaderQueueRemoteWriterReliability {
    int32_t kind; /* 1 best effort, 2 reliable */
    JIXNtpTime duration;
};

/* A sample injected by the application or a local writer. */
struct PRESLocalSampleInfo {
    const void *data;                 /* or NULL */
    REDASequenceNumber sn;            /* unknown: the writer's next */
    int32_t sec;                      /* source timestamp */
    uint32_t nanosec;
    MIGRtpsGuid originalWriterGuid;
    REDASequenceNumber originalVirtualSn;
    MIGRtpsGuid relatedWriterGuid;
    REDASequenceNumber relatedSn;
    MIGRtpsGuid sourceGuid;
    MIGRtpsGuid relatedSourceGuid;
    MIGRtpsGuid relatedReaderGuid;
    uint32_t statusFlags;
};

/* A handle of 16 octets with its length and validity word, laid out as the
 * presentation layer's instance handles. The keyless queue's instance is 16
 * zero octets, length 16, validity 0. */
struct PRESPsReaderQueueHandle {
    uint8_t value[16];
    int32_t length;
    int32_t isValid;
};

/* Returns: whether handle, a GUID with each word most significant octet
 * first (a sample's publication handle), names an entity of guid's
 * participant (the same 12-octet prefix): how a builtin sample is checked
 * to speak for its own writer's participant. Pure. */
inline bool PRESPsReaderQueueHandle_isOfParticipant(const PRESPsReaderQueueHandle *handle,
                                                    const MIGRtpsGuid *guid)
{
    const uint32_t words[3] = {guid->hostId, guid->appId, guid->instanceId};
    for (int w = 0; w < 3; ++w) {
        for (int i = 0; i < 4; ++i) {
            if (handle->value[4 * w + i] != static_cast<uint8_t>(words[w] >> (24 - 8 * i))) {
                return false;
            }
        }
    }
    return true;
}

/* The information lent with every sample a read returns (from "infoPool").
 * Times in seconds and nanoseconds; unknown sequence numbers have every bit
 * set. Laid out by the reader that hands it on. */
struct PRESLoanedSampleInfo {
    int32_t sampleState;              /* before this read */
    int32_t viewState;
    int32_t instanceState;
    int32_t sourceTimestampSec;       /* -1 without a timestamp */
    uint32_t sourceTimestampNanosec;
    PRESPsReaderQueueHandle instanceHandle;    /* the queue's: all zero */
    PRESPsReaderQueueHandle publicationHandle; /* the writer's GUID, words most
                                                  significant octet first */
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    int32_t sampleRank;
    int32_t generationRank;
    int32_t absoluteGenerationRank;
    int32_t validData;                /* 0 for the instance-state notice */
    int32_t receptionTimestampSec;
    uint32_t receptionTimestampNanosec;
    REDASequenceNumber publicationSn;
    uint64_t receptionSn;
    MIGRtpsGuid publicationVirtualGuid;
    REDASequenceNumber publicationVirtualSn;
    MIGRtpsGuid originalPublicationVirtualGuid;
    REDASequenceNumber originalPublicationVirtualSn;
    MIGRtpsGuid relatedOriginalPublicationVirtualGuid;
    REDASequenceNumber relatedOriginalPublicationVirtualSn;
    uint32_t flags;
    MIGRtpsGuid sourceGuid;
    MIGRtpsGuid relatedSourceGuid;
    MIGRtpsGuid relatedSubscriptionGuid;
    MIGRtpsGuid topicQueryGuid;       /* zero for the reader's own queue */
    JIXOsapiHash sampleHash;          /* kind 0 when not computed */
    PRESSampleSignature *sampleSignature; /* not owned, or NULL */
    void *extension;                  /* the sample-info extension's area */
    PRESPsReaderQueueSample *sample;  /* lent; NULL for the notice */
    PRESPsReaderQueue *queue;         /* the queue that lent the info */
    /* 1: the keyless queue lent it at the worker's turn in the group
     * order, so giving it back unread gives that turn back; 0 for a read
     * through a query or index condition, which leaves the order alone. */
    int32_t lentAtGroupTurn;
};

/* The two operations of a query condition's filter: on a data sample, and
 * on a CDR stream over the serialized sample. Return: 1 when it passes. */
typedef int (*PRESQueryConditionEvaluateFunction)(void *filterValue, void *parameter,
                                                  void *compileData, const void *sample,
                                                  const PRESFilterSampleInfo *info);
typedef int (*PRESQueryConditionEvaluateSerializedFunction)(void *filterValue, void *parameter,
                                                            void *compileData,
                                                            JIXCdrStream *stream,
                                                            const PRESFilterSampleInfo *info);

/* One query-condition filter slot of a queue. */
struct PRESReaderQueueQueryConditionFilterInfo {
    REDAInlineList members;           /* membership nodes of matching samples */
    void *filterValue;                /* first argument of the operations */
    void *compileData;                /* the compiled query */
    PRESQueryConditionEvaluateFunction evaluate;
    PRESQueryConditionEvaluateSerializedFunction evaluateSerialized;
    void *parameter;                  /* context of the operations */
    int32_t word;                     /* stored, not read by the queue */
    int32_t evaluateSerializedFlag;   /* evaluate serialized where the type allows */
    int32_t readCount;                /* members (and the notice) READ */
    int32_t notReadCount;             /* members (and the notice) NOT_READ */
};

/* ------------------------------------------------------------------------
 * Lifecycle and settings */

/* Creates a queue for the property (the service passes a filled one).
 * Returns: the queue, or NULL (logged "!create %s" with what failed,
 * nothing left allocated).
 * Ownership: the caller owns it and frees it with PRESPsReaderQueue_delete;
 * the other arguments are borrowed for the queue's life. databaseConnection
 * (a PRESOdbcDatabaseConnection, or NULL) keeps the durable reader state
 * when the queue has a virtual writer list: creation restores what a queue
 * of the same virtual GUID processed before, and returned loans record what
 * the application processed (counted by checkpointFrequency). */
PRESPsReaderQueue *PRESPsReaderQueue_new(
    const PRESPsReaderQueueProperty *property,
    const PRESReaderQueueListener *listener, void *const listenerContext[5],
    PRESTypePlugin *typePlugin, PRESTypePluginEndpointData endpointData,
    JIXClock *clock, PRESContentFilterPolicy *contentFilterPolicy,
    const PRESSampleInfoListener *sampleInfoListener, void *databaseConnection,
    void *sharedVirtualWriterList, void *const payloadProtectionContext[5],
    void *readerRecord);

/* Returns every entry and remote writer queue and frees the queue; NULL is
 * ignored. Requires: no loan outstanding. */
void PRESPsReaderQueue_delete(PRESPsReaderQueue *queue);

/* Closes the durable reader state's database statements of a queue with a
 * virtual reader (the rows stay for the next run); NULL, or a queue without
 * one, is ignored. PRESPsReaderQueue_delete does it first. */
void PRESPsReaderQueue_preDelete(PRESPsReaderQueue *queue);

/* Starts deadline timing at now on the first call; later calls do nothing. */
void PRESPsReaderQueue_enable(PRESPsReaderQueue *queue, const JIXNtpTime *now);

/* Stores the deadline period. Returns: 1 when it is finite. */
int PRESPsReaderQueue_setDeadlinePeriod(PRESPsReaderQueue *queue,
                                        const JIXNtpTime *period);
void PRESPsReaderQueue_setMinimumSeparation(PRESPsReaderQueue *queue,
                                            const JIXNtpTime *separation);
void PRESPsReaderQueue_setContentFilterPolicy(PRESPsReaderQueue *queue,
                                              PRESContentFilterPolicy *policy);

/* Stores the three autopurge delays of policy (in the property's order);
 * a changed no-writers delay first prunes under the new one.
 * OUT readConditionStateOut (or NULL). Returns: the read-condition state. */
PRESReadConditionStateMask PRESPsReaderQueue_setReaderDataLifecyclePolicy(
    PRESPsReaderQueue *queue, const JIXNtpTime policy[3], const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut);

/* Gives remoteWriterQueue a new lifespan: the writer's readable entries
 * expire at their reception time plus it (pruned at once when past).
 * Warns "inconsistent lifespan between writers of the same instance" when
 * the writers' lifespans then differ. */
void PRESPsReaderQueue_setRemoteWriterLifespan(
    PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *remoteWriterQueue,
    const JIXNtpTime *lifespan, const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut);

/* Checks the deadline at now. OUT nextDeadline: the next deadline.
 * Returns: 1 when a deadline was missed (the base moves to now; the owner is
 * recalculated excluding itself, or cleared). */
int PRESPsReaderQueue_checkDeadline(PRESPsReaderQueue *queue,
                                    JIXNtpTime *nextDeadline,
                                    const JIXNtpTime *now);

/* Returns: the number of DATA messages remoteWriterQueue may still
 * deliver: the smaller of its own room and the queue's, each divided by the
 * largest batch seen; INT32_MAX when both are unlimited. */
int32_t PRESPsReaderQueue_getFreeCount(
    const PRESPsReaderQueue *queue,
    const PRESPsReaderQueueRemoteWriterQueue *remoteWriterQueue);

/* Copies the counters into out; with clearChange and not isCacheStatus the
 * change counters 5, 7, 9 and 11 (indexes 4, 6, 8, 10) are then cleared. */
void PRESPsReaderQueue_getStatistics(PRESPsReaderQueue *queue,
                                     PRESReaderQueueStatistics *out,
                                     int isCacheStatus, int clearChange);
void PRESPsReaderQueue_setStatistics(PRESPsReaderQueue *queue,
                                     const PRESReaderQueueStatistics *in);

int PRESPsReaderQueue_hasOutstandingLoans(const PRESPsReaderQueue *queue);
int32_t PRESPsReaderQueue_getPolledCount(const PRESPsReaderQueue *queue);
/* Returns: the samples counted against max samples. */
int32_t PRESPsReaderQueue_getSamplesHeld(const PRESPsReaderQueue *queue);
/* Returns: the queue samples allocated (statistics counter 1). */
int32_t PRESPsReaderQueue_getSamplesInUse(const PRESPsReaderQueue *queue);
int32_t PRESPsReaderQueue_getStreamKind(const PRESPsReaderQueue *queue);
int32_t PRESPsReaderQueue_getInstanceState(const PRESPsReaderQueue *queue);
int32_t PRESPsReaderQueue_getViewState(const PRESPsReaderQueue *queue);
/* Returns: the first readable entry, or NULL; then the next one. */
PRESPsReaderQueueEntry *PRESPsReaderQueue_getFirstEntry(PRESPsReaderQueue *queue);
PRESPsReaderQueueEntry *PRESPsReaderQueue_getNextEntry(PRESPsReaderQueueEntry *entry);
/* Returns: the committal info (the queue's first part). */
PRESReaderQueueComittalInfo *PRESPsReaderQueue_getCommittalInfo(PRESPsReaderQueue *queue);
/* Returns: the queue's virtual writer list (its own or the shared one) and
 * its virtual reader in it, or NULL without a list. */
struct PRESReaderQueueVirtualWriterList *PRESPsReaderQueue_getVirtualWriterList(
    PRESPsReaderQueue *queue);
struct PRESReaderQueueVirtualReader *PRESPsReaderQueue_getVirtualReader(PRESPsReaderQueue *queue);
/* Returns: the list of committal infos of other queues that this queue's
 * commits of virtual samples changed (the caller empties it). */
REDAInlineList *PRESPsReaderQueue_getCommittalInfoList(PRESPsReaderQueue *queue);
/* Returns: the queue's topic-query link and GUID (the reader links it). */
PRESPsReaderQueueTopicQueryInfo *PRESPsReaderQueue_getTopicQueryQueueInfo(
    PRESPsReaderQueue *queue);
/* Returns: the read-condition state of the implicit instance. */
PRESReadConditionStateMask PRESPsReaderQueue_getReadConditionState(
    const PRESPsReaderQueue *queue);
/* Returns: 1 when the no-writers notice is pending (reported by read). */
int PRESPsReaderQueue_hasPendingNotice(const PRESPsReaderQueue *queue);
/* Returns: the owner GUID of exclusive ownership (zero: none) and its
 * strength (0x80000000: none). */
const MIGRtpsGuid *PRESPsReaderQueue_getOwner(const PRESPsReaderQueue *queue,
                                              int32_t *strengthOut);
/* Returns: the no-writers generation count. */
int32_t PRESPsReaderQueue_getNoWritersGeneration(const PRESPsReaderQueue *queue);

/* Maps a queue reason to the reader service's: 3 becomes 2, others 1. */
int32_t PRESPsReaderQueue_readerQueueToQueueFailReason(int32_t reason);

/* ------------------------------------------------------------------------
 * Storing received samples */

/* Takes an entry from the entry pool; withFirstSample gives it its embedded
 * sample, with its own data sample (withData and withDataBuffer), no data
 * yet (withData only) or the shared empty sample.
 * OUT failReason: 1 when checkLimit refused (samples in use reached max
 * samples), 2 when a pool or the plug-in failed.
 * Returns: the entry, or NULL. */
PRESPsReaderQueueEntry *PRESPsReaderQueue_getQueueEntry(
    PRESPsReaderQueue *queue, int32_t *failReason, int withFirstSample,
    int withData, int withDataBuffer, int checkLimit);

/* Builds entries on entryList from a received sample (plain DATA, or a
 * DATA_BATCH when isBatch) or from localSampleInfo: parses the inline QoS,
 * reads the batch records, deserializes the data (storeData), and drops
 * samples already marked for discarding. A batch gives one entry per run of
 * samples of one virtual writer.
 * OUT failReason: 1 on failure. OUT count (or NULL): added the samples kept.
 * A data sample the type plug-in does not lend fails the call with the
 * queue's dataSampleMissing set (not logged while its dataSampleTrial is set).
 * A sample dropped for an inline QoS list that cannot be read leaves the
 * queue's inlineQosUnreadable set.
 * Returns: 1 (also when the sample was dropped as discarded), or 0 with every
 * entry of entryList returned (logged).
 * Requires: the sample's buffers stay valid during the call. */
int PRESPsReaderQueue_storeSampleToEntry(
    PRESPsReaderQueue *queue, int32_t *failReason, int32_t *count,
    REDAInlineList *entryList,
    PRESPsReaderQueueRemoteWriterQueue *remoteWriterQueue,
    const MIGGeneratorSample *receivedSample,
    const PRESLocalSampleInfo *localSampleInfo, void *cryptoHandle,
    int32_t strength, int isBatch, int checkVirtualWriter, int createEntries,
    int storeData);

/* Fills entry's inline-QoS record from the received sample's inline QoS
 * (or from localSampleInfo), then the defaults: the writer queue's virtual
 * GUID for a zero virtual writer and source GUID, the coherent set start and
 * the directed-write match.
 * Returns: 1; -1 (logged) when the list cannot be read, so that the sample
 * is to be dropped (a resend fails the same way); 0 (logged) when a
 * signature buffer cannot be had. */
int PRESPsReaderQueue_storeInlineQos(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                     const MIGGeneratorSample *receivedSample,
                                     const PRESLocalSampleInfo *localSampleInfo,
                                     PRESPsReaderQueueRemoteWriterQueue *remoteWriterQueue);

/* Decodes length octets at data, protected with the writer's cryptoHandle,
 * into the queue's serialized-sample buffer through the participant named
 * by the payload-protection context (word 0: its
 * PRESReaderQueueSecurityOperations, word 1: the reader's crypto handle).
 * OUT decodedLength. Returns: 1, or 0 (logged) when the operation fails or
 * the result would not fit the buffer. */
int PRESReaderQueueSecurity_decode(PRESPsReaderQueue *queue, void *cryptoHandle,
                                   const char *data, int32_t length, int32_t *decodedLength);

/* Returns every entry of entryList from firstEntry on (from the first when
 * NULL) with its samples and data samples. */
void PRESPsReaderQueue_returnCurrentEntries(
    PRESPsReaderQueue *queue, REDAInlineList *entryList,
    PRESPsReaderQueueEntry *firstEntry,
    PRESPsReaderQueueRemoteWriterQueue *remoteWriterQueue);

/* Frees an unlinked entry with all its samples. */
void PRESPsReaderQueue_returnQueueEntry(PRESPsReaderQueue *queue,
                                        PRESPsReaderQueueEntry *entry);
/* Unlinks sample from entry and frees it. */
void PRESPsReaderQueue_returnQueueSample(PRESPsReaderQueue *queue,
                                         PRESPsReaderQueueEntry *entry,
                                         PRESPsReaderQueueSample *sample);

/* ------------------------------------------------------------------------
 * Remote writer queues and committal */

/* Creates the queue of a matched remote writer.
 * OUT failReason (or NULL): 1 pool failure, 2 limit. OUT firstSn (or NULL):
 * where the reliability layer starts (unknown without virtual writers).
 * Returns: the record, or NULL (logged). */
PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_getRemoteWriterQueue(
    PRESPsReaderQueue *queue, int32_t *failReason, REDASequenceNumber *firstSn,
    const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualGuid,
    const MIGRtpsGuid *additionalVirtualGuid, const JIXNtpTime *lifespan,
    uint64_t writerDataWord, int32_t serviceKind, const char *roleName,
    const PRESReaderQueueRemoteWriterReliability *reliability,
    int autopurgeVirtualGuid, int topicQuery);

/* Orders entries by writer sequence number, then by their number within a
 * batch (the pending skiplists' order). Returns: -1, 0 or 1. */
int PRESPsReaderQueueEntry_compare(const void *left, const void *right);
/* Returns: the service's matching node of rwq. */
REDAInlineListNode *PRESPsReaderQueue_getRemoteWriterQueueNode(
    PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *rwq);
/* Returns: the reader queue that owns rwq. */
PRESPsReaderQueue *PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(
    const PRESPsReaderQueueRemoteWriterQueue *rwq);

PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_findRemoteWriterQueue(
    PRESPsReaderQueue *queue, const MIGRtpsGuid *writerGuid);
void PRESPsReaderQueue_activateRemoteWriterQueue(
    PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *rwq);
/* Makes rwq, just obtained for a writer already judged not alive,
 * inactive: it no longer counts among the queue's alive writers, and no
 * notice is raised (it has written nothing here). Nothing when inactive.
 * Its writer's liveliness coming back activates it as any other. */
void PRESPsReaderQueue_startRemoteWriterQueueInactive(PRESPsReaderQueue *queue,
                                                      PRESPsReaderQueueRemoteWriterQueue *rwq);
/* Returns: 1 when the instance became NOT_ALIVE_NO_WRITERS. */
int PRESPsReaderQueue_inactivateRemoteWriterQueue(
    PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *rwq,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime);
/* Removes and frees the record with its pending entries.
 * Returns: 1 when the instance became NOT_ALIVE_NO_WRITERS. */
int PRESPsReaderQueue_returnRemoteWriterQueue(
    PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *rwq,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime);
int PRESPsReaderQueue_returnAllRemoteWriterQueues(PRESPsReaderQueue *queue);
REDASequenceNumber *PRESPsReaderQueue_getRemoteWriterNextCommittalSn(
    PRESPsReaderQueue *queue, REDASequenceNumber *out,
    const PRESPsReaderQueueRemoteWriterQueue *rwq);

/* Releases rwq's pending entries below committableSn and the contiguous run
 * from it. reservedCount, unless -1, first resets the writer's held count.
 * OUT lost/rejected counts are added to. Returns: 1 when data became
 * available. */
int PRESPsReaderQueue_commitData(
    PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason,
    PRESPsReaderQueueRemoteWriterQueue *rwq,
    const REDASequenceNumber *committableSn, int32_t reservedCount,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);
/* Discards rwq's pending entries below firstRelevantSn uncounted and
 * releases the contiguous run from it. */
int PRESPsReaderQueue_lostData(
    PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason,
    PRESPsReaderQueueRemoteWriterQueue *rwq,
    const REDASequenceNumber *firstRelevantSn, int32_t reservedCount,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);
int PRESPsReaderQueue_updateRemoteWriterQueueFirstRelevant(
    PRESPsReaderQueue *queue, int32_t *lostCountOut, int32_t *lostReason,
    int32_t *rejectedCountOut, int32_t *rejectedReason,
    PRESPsReaderQueueRemoteWriterQueue *rwq, const REDASequenceNumber *sn,
    int lost, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *receptionTime,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);
int PRESPsReaderQueue_commitRemoteWriterQueue(
    PRESPsReaderQueue *queue, int32_t *lostCountOut, int32_t *lostReason,
    int32_t *rejectedCountOut, int32_t *rejectedReason,
    PRESPsReaderQueueRemoteWriterQueue *rwq, const REDASequenceNumber *sn,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);

/* ------------------------------------------------------------------------
 * Making entries readable */

/* Applies the acceptance rules to a committed entry and links it readable.
 * Returns: 1 when the entry is linked; 0 when it was returned to its pool
 * (the samples held reduced by its samples). */
int PRESPsReaderQueue_addQueueEntryToPolled(
    PRESPsReaderQueue *queue, int32_t *lostCountOut, int32_t *lostReason,
    int32_t *rejectedCountOut, int32_t *rejectedReason,
    PRESPsReaderQueueEntry *entry, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *receptionTime,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);
/* Commits, in virtual SN order, every virtual sample of virtualWriter the
 * virtual writer list declares committable: each one's copies go to their
 * queues' acceptance step, the last first. callingQueue is the queue whose
 * receive call commits (its counts and states are the OUT values), or NULL
 * for a timer of the list: the queues' outcomes then go to the virtual
 * writer's committal info list. A keyed reader's virtual sample (a list
 * shared with keyed queues) is committed by the keyed queue's commit with
 * no calling queue, its outcomes going to that committal info list; when
 * one of its copies is refused the call stops there, the virtual sample
 * left in place and the virtual writer on the refusing keyed queue's retry
 * list. Returns: 1 when data became available in callingQueue. */
int PRESPsReaderQueue_commitVirtualWriter(PRESPsReaderQueue *callingQueue, int32_t *lostCount,
                                          int32_t *lostReason, int32_t *rejectedCount,
                                          int32_t *rejectedReason,
                                          PRESReaderQueueVirtualWriter *virtualWriter,
                                          const JIXNtpTime *receptionTimestamp,
                                          const JIXNtpTime *receptionTime,
                                          PRESReadConditionStateMask *readConditionStateOut,
                                          PRESReaderQueueQueryConditionState *queryConditionStateOut);
/* pw, a physical writer of w that a writer information report does not
 * detail for its writer, learns that w goes up to the report's last
 * available virtual SN for w (first = last = that SN). Shared by the
 * keyless and keyed queues. */
void PRESReaderQueueVirtualWriter_updateToLastAvailable(struct PRESReaderQueueVirtualWriter *w,
                                                        struct PRESReaderQueuePhysicalWriter *pw,
                                                        MIGRtpsWriterInfoList *list);
/* Applies a HEARTBEAT_VIRTUAL's writer information received from rwq's
 * writer (virtual writer list kind 2, or any list with application
 * acknowledgment; otherwise nothing happens): the writer becomes a
 * physical writer of every virtual writer the report names (a new one,
 * under acknowledgment, queues an APP_ACK to every remote writer queue of
 * that virtual writer at once), what it covers and announced is updated
 * (best effort when every writer of the report is known, always below
 * group scope), and every virtual writer touched commits what became
 * committable. OUT
 * newPhysicalWriterOut (may be NULL): 1 when a physical writer was new.
 * Returns: 1 when data became available; 0 also when the report does not
 * name rwq's writer (logged). */
int PRESPsReaderQueue_newWriterInfo(PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
                                    int32_t *rejectedCount, int32_t *rejectedReason,
                                    int *newPhysicalWriterOut,
                                    PRESPsReaderQueueRemoteWriterQueue *rwq,
                                    const JIXNtpTime *receptionTimestamp,
                                    const JIXNtpTime *receptionTime,
                                    PRESReadConditionStateMask *readConditionStateOut,
                                    PRESReaderQueueQueryConditionState *queryConditionStateOut,
                                    MIGRtpsWriterInfoList *writerInfoList, REDAWorker *worker);
/* Takes w, a relay's own virtual writer, up to sn, the relay's number of
 * a copy of another writer's sample (never down). A sample of w still
 * waiting at a number it passes was not delivered: it is marked so
 * (passedWaiting), and with acknowledge only the numbers around such
 * samples are acknowledged (a failure is logged as what in context). */
void PRESPsReaderQueue_passOwnNumbers(PRESPsReaderQueue *queue, PRESReaderQueueVirtualWriter *w,
                                      int acknowledge, const REDASequenceNumber *sn,
                                      const char *context, const char *what);
/* Records that virtualWriter has committed up to newSn and, when given and
 * another virtual writer, otherVirtualWriter up to otherSn (the remote
 * writer's own, with the writer SN of the same sample); neither goes down.
 * entry is the accepted entry, or NULL for a dropped one. With application
 * acknowledgment the SNs skipped are acknowledged first: the gaps between
 * the entry's samples' virtual SNs, what lies between the last of them and
 * newSn, and the other writer's SNs up to otherSn but those of its samples
 * still waiting (PRESPsReaderQueue_passOwnNumbers; failures only logged). */
void PRESPsReaderQueue_updateLastCommitedSn(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                            PRESReaderQueueVirtualWriter *virtualWriter,
                                            const REDASequenceNumber *newSn,
                                            PRESReaderQueueVirtualWriter *otherVirtualWriter,
                                            const REDASequenceNumber *otherSn);
int PRESPsReaderQueue_shouldBeOwner(const PRESPsReaderQueue *queue,
                                    const PRESPsReaderQueueRemoteWriterQueue *rwq);
/* The same rule for a writer of writerGuid at strength (the strength a
 * DATA carries, before its acceptance records it for the writer). */
int PRESPsReaderQueue_shouldStrengthOwn(const PRESPsReaderQueue *queue, int32_t strength,
                                        const MIGRtpsGuid *writerGuid);
void PRESPsReaderQueue_recalculateOwnership(PRESPsReaderQueue *queue,
                                            int excludeOwner);
int PRESPsReaderQueue_isSampleNewer(const PRESPsReaderQueue *queue,
                                    const PRESPsReaderQueueSample *sample,
                                    const JIXNtpTime *receptionTimestamp,
                                    const JIXNtpTime *tolerance);
/* Gives the content filter's verdict on sample: the one it holds (the
 * writer's, or the serialized form's as it was stored), else, for a filter
 * on objects, the filter's evaluation of its data, kept in the sample.
 * Requires: the queue's filter is active. Returns: PRES_FILTER_RESULT_PASS,
 * PRES_FILTER_RESULT_FAIL, or PRES_FILTER_RESULT_NOT_EVALUATED when no
 * verdict can be had. */
int32_t PRESPsReaderQueue_sampleFilterVerdict(const PRESPsReaderQueue *queue,
                                              PRESPsReaderQueueSample *sample);

/* Removes expired entries (and, with update, refreshes expirations for
 * reason) and clears an expired notice. OUT queryConditionChanges (or
 * NULL): the filter slots whose counts the removals changed, as a read
 * reports them.
 * Returns: 1 when at least one sample, and at least maxCount, was pruned. */
int PRESPsReaderQueue_pruneAndUpdate(
    PRESPsReaderQueue *queue, const JIXNtpTime *now, int32_t maxCount,
    int update, const MIGRtpsGuid *writerGuid, int32_t reason,
    const JIXNtpTime *duration, int force,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges);

/* Gives up the count oldest readable samples (front of the entry list
 * first). OUT droppedOut (or NULL): the samples freed. OUT
 * readConditionStateOut (or NULL). Returns: 1 when count were freed. */
int PRESPsReaderQueue_dropQueueEntries(PRESPsReaderQueue *queue, int32_t *droppedOut,
                                       int32_t count,
                                       PRESReadConditionStateMask *readConditionStateOut,
                                       PRESReaderQueueQueryConditionState *queryConditionChanges);

/* ------------------------------------------------------------------------
 * Receiving */

/* Copies the caller's data into a queue data sample. Returns: 1/0. */
typedef int (*PRESPsReaderQueueCopyFunction)(void *sample, const void *data, void *copyParameter);

/* Admits one DATA or DATA_BATCH of the matched writer rwq (or, with
 * localSampleInfo, a sample injected on its behalf): checks the per-writer,
 * total and memory limits (pruning, and under keep-last replacing the
 * oldest samples, to make room), stores the entries and commits them at once
 * or parks them in the writer's queue until lead and nextRelevant allow.
 * lead: the lowest sequence number not yet received from the writer;
 * nextRelevant: the lowest still missing with this sample counted ({0, 0}:
 * none); both NULL for an injected sample (committed up to itself).
 * accept 0 refuses the sample as beyond the writer's limit. reservedCount:
 * the writer's samples still owed up to this one, or -1.
 * OUT dataAvailableOut, lostCount, rejectedCount: this call's (reasons are
 * written only with a count); firstEntryFlagsOut (or NULL): the first
 * entry's inline-QoS flags; readConditionStateOut (or NULL): always set.
 * Returns: 1 when stored, already delivered or refused by the per-writer
 * limit (counted lost and rejected); 0 otherwise (rejections by the samples
 * limits included), the counts restored less what pruning removed.
 * Requires: the subscriber's area; the sample's buffers valid during the
 * call. */
int PRESPsReaderQueue_newData(
    PRESPsReaderQueue *queue, int *dataAvailableOut, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, uint32_t *firstEntryFlagsOut,
    PRESPsReaderQueueRemoteWriterQueue *rwq, const REDASequenceNumber *lead,
    const REDASequenceNumber *nextRelevant, int accept, const MIGGeneratorSample *receivedSample,
    const PRESLocalSampleInfo *localSampleInfo, void *cryptoHandle, int32_t strength,
    int32_t reservedCount, const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut, void *worker);

/* Admits one sample of an anonymous writer (no remote writer queue; the
 * writer's GUID, from the message, names its virtual writer and is the
 * entry's writer, the publication handle read and take report; NULL
 * leaves the writer unknown) and makes it
 * readable at once. OUT lostCount and rejectedCount: 0 or 1.
 * Returns: 1 when readable; 0 when refused (the queue full: rejected, reason
 * 2) or failed. Requires: the subscriber's area. */
int PRESPsReaderQueue_newAnonData(
    PRESPsReaderQueue *queue, int *dataAvailableOut, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, const MIGRtpsGuid *writerGuid,
    const MIGGeneratorSample *receivedSample, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *receptionTime, PRESReaderQueueQueryConditionState *queryConditionStateOut,
    void *worker);

/* Adds a locally produced sample (copyFunction copies data into the queue's
 * data sample) or, with notAlive, the notice that the implicit instance has
 * no writers. writerGuids: the writer's GUID and its virtual GUID.
 * OUT rejectedOut, rejectedReasonOut: 1 and 2 when the samples limit refuses
 * (keep-last first drops the oldest sample and retries).
 * OUT dataAvailableOut: 1 when a sample became readable or the instance left
 * ALIVE. Returns: 1 when added (a notice always), 0 otherwise.
 * Requires: the subscriber's area. */
int PRESPsReaderQueue_addSample(
    PRESPsReaderQueue *queue, int *dataAvailableOut, int32_t *rejectedOut,
    int32_t *rejectedReasonOut, PRESPsReaderQueueCopyFunction copyFunction, const void *data,
    void *copyParameter, const MIGRtpsGuid writerGuids[2], const JIXNtpTime *sourceTimestamp,
    int notAlive, const JIXNtpTime *receptionTimestamp, const JIXNtpTime *receptionTime,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut, void *worker);

/* ------------------------------------------------------------------------
 * Reading and loans */

/* Reads (take 0) or takes (take 1) up to maxSamples samples (-1: max
 * samples per read) whose sample state is in sampleStateMask, when the
 * instance's view and instance states are in theirs, appending their data
 * pointers and lent infos at *dataCount and *infoCount. A missing array
 * (*dataArray or *infoArray NULL) comes from "ptrArrayPool" (counts from 0)
 * and goes back when nothing is returned. instanceHandle (or NULL) must be
 * the queue's instance. queryFilterSlot: -1, or a slot (no sample matches
 * one yet: only the notice can be read). A pending no-writers notice comes
 * last (valid data 0). A read makes samples READ; a take removes them,
 * freed with their last loan (finish).
 * OUT failReason (or NULL): PRES_RETCODE_OK, or PRES_RETCODE_OUT_OF_RESOURCES
 * when infos ran out
 * (what was filled is returned). OUT readConditionStateOut (or NULL):
 * always written. indexCondition (or NULL): read the samples its index
 * selects, in index order (the notice is not reported then). With ordered
 * or explicit application acknowledgment every sample handed out is
 * recorded as read in the virtual writer list; when a record fails nothing
 * stays lent (states, loans and read SNs as before the call, the counts at
 * their start values, the arrays this call took given back; under the
 * group order the worker's iterator where the call found it and the
 * samples unread nodes of the order again, in their places) and failReason
 * is PRES_RETCODE_ERROR. A take under such acknowledgment removes its
 * samples (and the notice) only once every record succeeded.
 * Returns: 1, or 0 (logged) when no array could be had or a read SN could
 * not be recorded.
 * Requires: the subscriber's area. Ownership: the caller holds the loans
 * until PRESPsReaderQueue_finish. */
int PRESPsReaderQueue_readOrTake(
    PRESPsReaderQueue *queue, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESPsReaderQueueHandle *instanceHandle, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask, int32_t queryFilterSlot,
    const PRESReaderQueueIndexCondition *indexCondition,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, int take, void *worker);

/* Gives back the loans of one read: the infos of this queue among the count
 * first of infoArray (others are left alone); taken samples and removed
 * entries are freed with their last loan; the slots of the infos given back
 * are cleared. Returns: the read-condition state (also in
 * readConditionStateOut, or NULL). Requires: the subscriber's area. */
PRESReadConditionStateMask PRESPsReaderQueue_finish(
    PRESPsReaderQueue *queue, void **dataArray, int32_t dataCount,
    PRESLoanedSampleInfo **infoArray, int32_t count,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker);

/* Gives back, unread, the loans of a read that never reached the
 * application (a later queue of the same read failed, or the copy out of
 * the loan did): the infos of this queue among the count first of
 * infoArray (others are left alone) go back with their samples as they
 * were before that read (NOT_READ where they were, their read SNs
 * forgotten, the queue NEW again where it was); nothing is acknowledged or
 * recorded as processed, unlike finish. A sample that left the queue since
 * goes back as finish gives it. The slots given back are cleared.
 * Returns: the read-condition state (also in readConditionStateOut, or
 * NULL). Requires: the subscriber's area. */
PRESReadConditionStateMask PRESPsReaderQueue_finishUnread(
    PRESPsReaderQueue *queue, void **dataArray, int32_t dataCount, PRESLoanedSampleInfo **infoArray,
    int32_t count, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker);

/* Takes a data array and then an info array from "ptrArrayPool" for a read
 * over several queues. Returns: 1, or 0 (a warning; nothing kept). */
int PRESPsReaderQueue_getSampleArrays(PRESPsReaderQueue *queue, PRESLoanedSampleInfo ***infoArrayOut,
                                      void ***dataArrayOut);
/* Gives back whichever array is present and clears the pointers. */
void PRESPsReaderQueue_returnSampleArrays(PRESPsReaderQueue *queue, PRESLoanedSampleInfo ***infoArray,
                                          void ***dataArray);

/* Reads or takes the next NOT_READ sample, copying its data (type plug-in
 * copy) into destinationSample when it has data and its info up to the
 * extension area into destinationInfo; the loan is given back at once.
 * OUT foundOut: 1 when a sample (or the notice) was found.
 * Returns: 1, or 0 when the read failed, infos ran out or the copy failed. */
int PRESPsReaderQueue_readOrTakeNextSample(
    PRESPsReaderQueue *queue, int *foundOut, void *destinationSample,
    PRESLoanedSampleInfo *destinationInfo, int take,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker);

/* The read and take forms of the two operations above, each passing take
 * 0 or 1. read and take: no instance handle, with a query filter slot and
 * an index condition. readInstance and takeInstance: an instance handle
 * and a query filter slot, no index condition; readNextInstance and
 * takeNextInstance are the same operations (the queue has one instance).
 * readNextSample and takeNextSample: the next NOT_READ sample copied out. */
template <int Take>
int PRESPsReaderQueue_readOrTakeForm(PRESPsReaderQueue *queue, int32_t *failReason,
                                     void ***dataArray, int32_t *dataCount,
                                     PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                     int32_t maxSamples, int32_t sampleStateMask,
                                     int32_t viewStateMask, int32_t instanceStateMask,
                                     int32_t queryFilterSlot,
                                     const PRESReaderQueueIndexCondition *indexCondition,
                                     PRESReadConditionStateMask *readConditionStateOut,
                                     PRESReaderQueueQueryConditionState *queryConditionChanges,
                                     void *worker)
{
    return PRESPsReaderQueue_readOrTake(queue, failReason, dataArray, dataCount, infoArray,
                                        infoCount, maxSamples, nullptr, sampleStateMask,
                                        viewStateMask, instanceStateMask, queryFilterSlot,
                                        indexCondition, readConditionStateOut,
                                        queryConditionChanges, Take, worker);
}
template <int Take>
int PRESPsReaderQueue_readOrTakeInstanceForm(
    PRESPsReaderQueue *queue, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESPsReaderQueueHandle *instanceHandle, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask, int32_t queryFilterSlot,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker)
{
    return PRESPsReaderQueue_readOrTake(queue, failReason, dataArray, dataCount, infoArray,
                                        infoCount, maxSamples, instanceHandle, sampleStateMask,
                                        viewStateMask, instanceStateMask, queryFilterSlot,
                                        nullptr, readConditionStateOut, queryConditionChanges,
                                        Take, worker);
}
template <int Take>
int PRESPsReaderQueue_readOrTakeNextSampleForm(
    PRESPsReaderQueue *queue, int *foundOut, void *destinationSample,
    PRESLoanedSampleInfo *destinationInfo, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, void *worker)
{
    return PRESPsReaderQueue_readOrTakeNextSample(queue, foundOut, destinationSample,
                                                  destinationInfo, Take, readConditionStateOut,
                                                  queryConditionChanges, worker);
}
constexpr auto PRESPsReaderQueue_read = PRESPsReaderQueue_readOrTakeForm<0>;
constexpr auto PRESPsReaderQueue_take = PRESPsReaderQueue_readOrTakeForm<1>;
constexpr auto PRESPsReaderQueue_readInstance = PRESPsReaderQueue_readOrTakeInstanceForm<0>;
constexpr auto PRESPsReaderQueue_takeInstance = PRESPsReaderQueue_readOrTakeInstanceForm<1>;
constexpr auto PRESPsReaderQueue_readNextInstance = PRESPsReaderQueue_readOrTakeInstanceForm<0>;
constexpr auto PRESPsReaderQueue_takeNextInstance = PRESPsReaderQueue_readOrTakeInstanceForm<1>;
constexpr auto PRESPsReaderQueue_readNextSample = PRESPsReaderQueue_readOrTakeNextSampleForm<0>;
constexpr auto PRESPsReaderQueue_takeNextSample = PRESPsReaderQueue_readOrTakeNextSampleForm<1>;

/* Converts an NTP fraction to the nanoseconds a sample info carries:
 * f x 2^29 / 2305843009 + 1 (0 and 2305843009 without the + 1); a result
 * above 999999999 carries into secInOut unless it is 0x7fffffff.
 * Returns: the nanoseconds. Pure. Inline: both queues convert each lent
 * sample's timestamps. */
inline uint32_t PRESPsReaderQueueTime_nanosecFromFrac(uint32_t frac, int32_t *secInOut)
{
    uint64_t ns = (static_cast<uint64_t>(frac) << 29) / JIX_NTP_TIME_NANOSEC_TO_FRAC;
    if (frac != 0 && frac != JIX_NTP_TIME_NANOSEC_TO_FRAC) ++ns;
    if (ns > 999999999u && *secInOut != JIX_NTP_TIME_SEC_INFINITE) {
        ns -= 1000000000u;
        ++*secInOut;
    }
    return static_cast<uint32_t>(ns);
}

/* ------------------------------------------------------------------------
 * Read and query conditions */

/* OUT stateOut: word 0 the slots in use holding samples in some state, word
 * 1 + slot each such slot's state (a slot with no member, or state 0, is
 * left out). */
void PRESPsReaderQueue_getQueryConditionState(PRESPsReaderQueue *queue,
                                              PRESReaderQueueQueryConditionState *stateOut);
/* Installs a query condition's filter in a free slot (below max query
 * condition filters); with changes, fills it from the samples held
 * (initializeQueryConditionInventory). Returns: 1, or 0 (logged) for a bad
 * or used slot. */
int PRESPsReaderQueue_addQueryConditionFilter(
    PRESPsReaderQueue *queue, int32_t slot, void *filterValue, void *compileData,
    PRESQueryConditionEvaluateFunction evaluate,
    PRESQueryConditionEvaluateSerializedFunction evaluateSerialized, void *parameter,
    int32_t word, int32_t evaluateSerializedFlag, PRESReaderQueueQueryConditionState *changes);
/* Clears a slot and every membership in it (an unused slot is ignored). */
void PRESPsReaderQueue_removeQueryConditionFilter(PRESPsReaderQueue *queue, int32_t slot);
/* Evaluates slot's filter on every sample with data (serialized again when
 * the filter works on serialized data), joins the passing ones and counts
 * them and a pending notice; changes flags the slot when a count leaves 0.
 * A failed buffer or membership node stops the pass (logged). */
void PRESPsReaderQueue_initializeQueryConditionInventory(PRESPsReaderQueue *queue, int32_t slot,
                                                         PRESReaderQueueQueryConditionState *changes);
/* Links s into slot's queue (counts are the caller's). Returns: 1, or 0
 * (logged) when no membership node can be had. */
int PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(PRESPsReaderQueue *queue,
                                                     PRESPsReaderQueueSample *s, int32_t slot);
/* Unlinks s from every slot and clears its bits (counts are the caller's). */
void PRESPsReaderQueue_removeSampleFromQueryFilterQueuesFnc(PRESPsReaderQueue *queue,
                                                            PRESPsReaderQueueSample *s);
/* Unlinks every member of slot, clearing the slot's bit in each sample. */
void PRESPsReaderQueue_removeFilterFromQueryFilterQueuesFnc(PRESPsReaderQueue *queue,
                                                            int32_t slot);
/* Fills the state and identity fields of info from sample (for the index
 * manager). */
void PRESPsReaderQueue_loanedSampleInfoFromSample(const PRESPsReaderQueue *queue,
                                                  PRESLoanedSampleInfo *info,
                                                  const PRESPsReaderQueueSample *sample);
/* Index forwarding: the index manager's operations on the queue's manager
 * (made with the first index); see PsReaderQueueIndex.h. An index starts
 * empty. Returns: as the manager's. */
int PRESPsReaderQueue_createIndex(PRESPsReaderQueue *queue, const char *name,
                                  int (*compare)(const PRESLoanedSampleInfo *,
                                                 const PRESLoanedSampleInfo *),
                                  REDAExclusiveArea *exclusiveArea, int32_t userSize,
                                  int32_t userAlignment);
int PRESPsReaderQueue_deleteIndex(PRESPsReaderQueue *queue, const char *name);
PRESReaderQueueIndexCondition *PRESPsReaderQueue_createIndexCondition(
    PRESPsReaderQueue *queue, void *reader, const char *indexName,
    const PRESLoanedSampleInfo *keyInfo, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask);
int PRESPsReaderQueue_deleteIndexCondition(PRESPsReaderQueue *queue, void *reader,
                                           PRESReaderQueueIndexCondition *condition);
int PRESPsReaderQueue_containsIndexCondition(PRESPsReaderQueue *queue, void *reader,
                                             PRESReaderQueueIndexCondition *condition);
/* OUT: the manager's lists, or NULL without indexes. */
void PRESPsReaderQueue_getIndexConditionLists(PRESPsReaderQueue *queue,
                                              REDAInlineList **activeListOut,
                                              REDAInlineList **inactiveListOut);
/* Returns: the queue's serialized-sample buffer when it holds size octets,
 * else a new heap buffer aligned to 4, or NULL. */
char *PRESPsReaderQueue_getSampleBufferWithSize(PRESPsReaderQueue *queue, uint32_t size);
/* Frees a buffer of getSampleBufferWithSize unless it is the queue's own. */
void PRESPsReaderQueue_returnSampleBuffer(PRESPsReaderQueue *queue, char *buffer);
/* Takes a buffer for sample's serialized form (the plug-in's size of it
 * with encapsulation), or when sample is NULL for size octets, size -1
 * meaning the queue's maximum serialized size; with encapsulated, for the
 * form the payload protection makes of it. Sizes are capped at 2147482623.
 * Returns: the buffer with *sizeOut its size, or NULL (logged).
 * Ownership: give it back with returnSampleBuffer. */
char *PRESPsReaderQueue_getSampleBuffer(PRESPsReaderQueue *queue, uint32_t *sizeOut,
                                        const void *sample, int32_t size, int encapsulated);

/* Hands the queue's own virtual writer list to the caller (a subscriber
 * that shares it among its readers): the queue keeps using it but no longer
 * deletes it. Returns: the list, or NULL when the queue has none or it is
 * already shared. */
struct PRESReaderQueueVirtualWriterList *PRESPsReaderQueue_releaseVirtualWriterList(
    PRESPsReaderQueue *queue);

/* Ordered access across a subscriber's readers (ordered access, group or
 * highest-offered scope, a virtual writer list): perWorker is the
 * subscriber's registration of per-worker group sample iterators. While
 * the calling worker's iterator is in use (inside begin access), reads
 * and takes without a handle, slot or index follow it: they return this
 * queue's entries (and its no-writers notice) only at their turn in the
 * subscriber's order and stop at another reader's. NULL (the default)
 * reads in this queue's reception order. */
void PRESPsReaderQueue_setGroupSampleIterators(PRESPsReaderQueue *queue,
                                               REDAObjectPerWorker *perWorker);
/* Returns: the group sample list the queue's readable entries join, or
 * NULL when it keeps no group order. */
PRESPsReaderQueueGroupSampleList *PRESPsReaderQueue_getGroupSampleList(PRESPsReaderQueue *queue);

/* ------------------------------------------------------------------------
 * Application acknowledgment (PsReaderQueueAck.cpp; the virtual writer
 * list's operations bound to this queue: ReaderQueueVirtualWriterList.h).
 * Every acknowledgment counts toward the next APP_ACK of the ordered remote
 * writer queues feeding the virtual writer through this queue kind's
 * physical writers: once a queue's count reaches samplesPerAppAck (-1:
 * acknowledgments count nothing) the virtual writer waits for confirmation,
 * the remote writer queue joins the acked writer list and the listener's
 * onSendAppAck is called once per call. With a response length above 0 the
 * response data are kept for minAppAckResponseKeepDuration from the
 * queue's clock. Results: 1, or 0 (logged). */

/* Acknowledges everything read (responseData may be NULL). */
int PRESPsReaderQueue_acknowledgeAllReadSamples(PRESPsReaderQueue *queue,
                                                const REDABuffer *responseData);

/* Acknowledges [first, last] of virtualWriter, or (NULL) of the virtual
 * writer of virtualGuid. */
int PRESPsReaderQueue_acknowledgeVirtualSamples(PRESPsReaderQueue *queue,
                                                PRESReaderQueueVirtualWriter *virtualWriter,
                                                const MIGRtpsGuid *virtualGuid,
                                                const REDASequenceNumber *first,
                                                const REDASequenceNumber *last,
                                                const REDABuffer *responseData);

/* Acknowledges sn of virtualWriter (or of virtualGuid's) and forgets it as
 * read; *changed (may be NULL) is 1 when it was new. */
int PRESPsReaderQueue_acknowledgeVirtualSample(PRESPsReaderQueue *queue, int *changed,
                                               PRESReaderQueueVirtualWriter *virtualWriter,
                                               const MIGRtpsGuid *virtualGuid,
                                               const REDASequenceNumber *sn,
                                               const REDABuffer *responseData, int persistNow);

/* Applies an APP_ACK_CONF from the remote writer writerGuid at now; what
 * its promotions acknowledged counts toward the next APP_ACK.
 * Returns: the list's confirmAcknowledgement result. */
int PRESPsReaderQueue_confirmAcknowledgement(PRESPsReaderQueue *queue, const MIGRtpsGuid *writerGuid,
                                             MIGRtpsAppAck *conf, const JIXNtpTime *now);

/* Counts n acknowledged SNs of virtualWriter toward the APP_ACKs of the
 * remote writer queues of its keyless physical writers (n 0xFFFFFFFF
 * queues every one of them at once, whatever the period). */
void PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(
    PRESPsReaderQueue *queue, PRESReaderQueueVirtualWriter *virtualWriter, uint32_t n);

/* Hands out the APP_ACK content of rwq: out becomes a view of a copy of
 * the record in the queue's snapshot buffer (wire form, responses
 * included), and the virtual writers it carries now wait for
 * confirmation. The view references nothing of the queue's lists, so it
 * may be sent after the queue's exclusive area was left, while other
 * threads acknowledge, confirm, read or take; it stays valid until the
 * next call on a remote writer queue of the same queue, or the queue's
 * deletion (the reader service asks and sends one writer at a time).
 * Virtual writers without an interval, or beyond the snapshot's octets
 * (warning), stay out and do not wait. Without application acknowledgment
 * out is empty. Returns: 1. */
int PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(
    PRESPsReaderQueueRemoteWriterQueue *rwq, MIGRtpsAppAck *out);

/* Takes the first remote writer queue out of the acked writer list.
 * Returns: it, or NULL when no APP_ACK is due. */
PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_removeFirstAckedRemoteWriterQueue(
    PRESPsReaderQueue *queue);

#endif
