/* VEXA_WriterHistory: the plug-in record through which a data writer keeps
 * its samples, and the records, codes and helpers that cross it. Every
 * history implementation (in memory, in a database, or registered by name)
 * fills one VEXA_WriterHistory_Plugin. Layer: writer_history.
 * Threads: the record is stateless; all calls on one history are serialized
 * by the writer's exclusive area, different histories may run on different
 * threads at once. */
#ifndef WRITER_HISTORY_WRITERHISTORY_H
#define WRITER_HISTORY_WRITERHISTORY_H

#include "datastruct/SequenceNumber.h"
#include "datastruct/buffer.h"
#include "platform/Clock.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsWire.h"

#include <cstddef>
#include <cstdint>

struct REDAExclusiveArea;

/* ------------------------------------------------------------------------
 * Result codes of every operation */
constexpr int32_t WRITERHISTORY_RETCODE_OK = 0;
constexpr int32_t WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET = 1;
constexpr int32_t WRITERHISTORY_RETCODE_ERROR = 2;
constexpr int32_t WRITERHISTORY_RETCODE_FULL = 3;
constexpr int32_t WRITERHISTORY_RETCODE_RESOURCE_CONTENTION = 4;
constexpr int32_t WRITERHISTORY_RETCODE_OUT_OF_RESOURCES = 5;
constexpr int32_t WRITERHISTORY_RETCODE_NO_INSTANCE = 6;
constexpr int32_t WRITERHISTORY_RETCODE_NO_SAMPLE = 7;
constexpr int32_t WRITERHISTORY_RETCODE_OUT_OF_ORDER = 8;
constexpr int32_t WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED = 9;
constexpr int32_t WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET = 10;
constexpr int32_t WRITERHISTORY_RETCODE_UNSUPPORTED = 11;
constexpr int32_t WRITERHISTORY_RETCODE_BATCH_FULL = 12;
constexpr int32_t WRITERHISTORY_RETCODE_INSTANCE_FULL = 13;
constexpr int32_t WRITERHISTORY_RETCODE_SAMPLE_DISCARDED = 14;
constexpr int32_t WRITERHISTORY_RETCODE_SEND_WINDOW_FULL = 15;

/* Sample kinds: the kind argument of addSample and the kind of a stored
 * sample (a stored batch has kind 5). */
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_WRITE = 0;
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_UNREGISTER = 1;
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_DISPOSE = 2;
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER = 3;
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET = 4;
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_BATCH = 5;

/* Class ids of the two built-in plug-ins. */
constexpr int32_t VEXA_WRITERHISTORY_CLASS_ID_MEMORY = 1;
constexpr int32_t VEXA_WRITERHISTORY_CLASS_ID_DATABASE = 2;

/* History kinds of VEXA_WriterHistory_Property.historyKind. */
constexpr int32_t VEXA_WRITERHISTORY_KEEP_LAST = 0;
constexpr int32_t VEXA_WRITERHISTORY_KEEP_ALL = 1;

/* ------------------------------------------------------------------------
 * Records that cross the interface */

/* {maximal serialized size, alignment} of one encapsulation. */
struct VEXA_WriterHistory_SizeAlignment {
    uint32_t maxSize;   /* maximal serialized size in octets */
    uint32_t alignment; /* alignment in octets */
};

/* A writer's crypto tokens: length and octets. Not owned by the record. */
struct VEXA_WriterHistory_CryptoTokens {
    int32_t length;  /* octets at value; 0 when empty */
    uint8_t *value;  /* the octets, or NULL when empty */
};

/* Settings of a history, built by the driver from the writer's QoS and
 * copied by createHistory. Field order is part of the interface. -1 means
 * unlimited for limits and default growth for increments. Ownership: the
 * pointers are borrowed for the createHistory call only. */
struct VEXA_WriterHistory_Property {
    int32_t isKeyless;               /* 1: one instance only */
    int32_t initialSamples;          /* sample records made at creation */
    int32_t maxSamples;              /* limit on samples kept */
    int32_t sampleGrowthIncrement;   /* sample growth step */
    int32_t initialInstances;        /* instance records made at creation */
    int32_t maxInstances;            /* limit on instances kept */
    int32_t instanceGrowthIncrement; /* instance growth step */
    int32_t maxSamplesPerInstance;   /* limit on samples of one instance */
    int32_t instanceHashBuckets;     /* buckets of the instance hash */
    int32_t neverDropUnacknowledged; /* 1: unacknowledged samples stay */
    int32_t reserved1;               /* driver's: 1 when no acknowledgment
                                      * or completion reaches the samples
                                      * (the memory history then keeps no
                                      * owed coherent-set marker) */
    int32_t reserved2;               /* driver's; not read by histories */
    int32_t reserved3;               /* driver's; not read by histories */
    int32_t dropUnacknowledgedWhenFull; /* 1: oldest unacked may go */
    JIXNtpTime deadlinePeriod;       /* infinite: no deadline */
    int32_t historyKind;             /* VEXA_WRITERHISTORY_KEEP_LAST/_ALL */
    int32_t historyDepth;            /* samples per instance (KEEP_LAST) */
    int32_t keepAcknowledgedSamples; /* 0: acknowledged samples leave */
    JIXNtpTime lifespan;             /* infinite: samples never expire */
    int32_t inlineQosSize;           /* inline-QoS buffer size */
    int32_t inlineQosAlignment;      /* its alignment */
    JIXNtpTime minKeepDuration;      /* lower keep-duration bound */
    JIXNtpTime maxKeepDuration;      /* upper keep-duration bound */
    int32_t adaptiveKeepDuration;    /* 1: keep duration adapts */
    int32_t keepDurationFactors[2];  /* adaptive keep-duration parameters */
    int32_t sessionCount;            /* sessions of the writer */
    int32_t nonCacheableSessionCount; /* sessions not cached per instance */
    const int32_t *nonCacheableSessionIds; /* that many session ids */
    int32_t lastSessionIsVolatile;   /* 1: last session is volatile */
    int32_t batchingEnabled;         /* 1: the writer batches */
    int32_t maxBatchSerializedSize;  /* serialized buffer of a batch */
    int32_t batchSerializedAlignment; /* its alignment */
    int32_t maxSamplesPerBatch;      /* samples one batch may hold */
    int32_t batchSampleInfoSize;     /* per-sample information of a batch */
    int32_t batchSampleInfoAlignment; /* its alignment */
    int32_t initialBatches;          /* batch records made at creation */
    int32_t maxBatches;              /* limit on batch records */
    int32_t batchGrowthIncrement;    /* batch growth step */
    int32_t destinationOrderBySourceTimestamp; /* 1: no going back */
    JIXNtpTime sourceTimestampTolerance; /* allowed step back */
    int32_t encapsulationCount;      /* data representations */
    const void *encapsulations;      /* per-encapsulation records (store) */
    const VEXA_WriterHistory_SizeAlignment *sampleSizes; /* per encaps. */
    const VEXA_WriterHistory_SizeAlignment *keySizes;    /* per encaps. */
    int32_t maxInlineKeySize;        /* key data kept per instance; -1 */
    int32_t maxCookieLength;         /* longest cookie of a sample */
    int32_t instanceReplacementKind; /* replaceable instances, 0-5 */
    int32_t trackEmptyInstances;     /* 1: empty instances are listed */
    int32_t appAckEnabled;           /* 1: application acknowledgment */
    int32_t durableSubscriptionsEnabled; /* 1: durable subscriptions */
    int32_t virtualWriterInfoEnabled; /* 1: per virtual writer info */
    int32_t reserved4;               /* driver's; not read by histories */
    REDASequenceNumber initialSn;    /* first SN; {-1, 0xFFFFFFFF} none */
    int32_t remoteReaderLimits[2];   /* maxAppAck, max remote readers */
    int32_t initialVirtualWriters;   /* virtual writer records at start */
    int32_t maxVirtualWriters;       /* limit on virtual writer records */
    int32_t virtualWriterGrowthIncrement; /* their growth step */
    int32_t virtualWriterListMode;   /* 0 volatile, 1 transient-local, 2 */
    JIXNtpTime autopurgeUnregisteredInstancesDelay; /* purge delay */
    JIXNtpTime autopurgeDisposedInstancesDelay;     /* purge delay */
    int32_t filterStatusSize;        /* filter indices; -1 none */
    int32_t filterStatusEnabled;     /* 1: samples carry a filter status */
    VEXA_WriterHistory_CryptoTokens cryptoTokens; /* writer's tokens */
};

struct VEXA_WriterHistory_Listener;

/* Callbacks of the driver. Each receives the history's copy of the listener
 * first; a non-zero result means failure where a result is returned. */
typedef void *(*VEXA_WriterHistory_NewAllocatorFnc)(
    VEXA_WriterHistory_Listener *listener, int32_t bufferSize,
    int32_t bufferAlignment, int32_t initialCount);
/* The allocator callbacks take the allocator handle first. */
typedef void (*VEXA_WriterHistory_DeleteAllocatorFnc)(void *allocator);
typedef int (*VEXA_WriterHistory_GetBufferFnc)(void *allocator,
                                               REDABuffer *buffer,
                                               uint16_t encapsulationId,
                                               void *allocatorArgument);
typedef void (*VEXA_WriterHistory_ReturnBufferFnc)(void *allocator,
                                                   REDABuffer *buffer,
                                                   uint16_t encapsulationId);
/* A sample identity: the GUID of the writer that wrote a sample and that
 * writer's SN for it (original-writer and related-sample identities). */
struct VEXA_WriterHistory_SampleIdentity {
    MIGRtpsGuid guid;       /* the writer */
    REDASequenceNumber sn;  /* its SN */
};

/* The filter record handed to evaluateSample (60 octets): the related-sample
 * identity, the two 16-octet parts of the write parameters and the sample
 * value. A blank record is zero but for the related SN, {-1, 0xFFFFFFFF}. */
struct VEXA_WriterHistory_FilterSampleInfo {
    VEXA_WriterHistory_SampleIdentity relatedSampleIdentity;
    uint8_t writeParameterParts[2][16]; /* octets 0-15 and 16-31 of them */
    int32_t sampleValue;
};

/* The leading part of the driver's write-parameters record that histories
 * read: the two parts evaluateSample receives, the GUID of the topic query
 * a reply answers (all zero: none) and the write's cookie. The driver may
 * keep more after it; histories only pass the record on. */
struct VEXA_WriterHistory_WriteParameters {
    uint8_t filterParts[2][16];  /* copied into the filter record */
    MIGRtpsGuid topicQueryGuid;  /* non-zero: reply to a topic query */
    int32_t cookieLength;        /* octets at cookie; 0: none */
    void *cookie;                /* borrowed for the call */
};

/* A group of samples of one instance that the driver has placed in the
 * batches in progress of its sessions. Owned by the driver; the history
 * lowers sampleCount and moves sampleTimes and sampleIdentities forward when
 * it drops the group's oldest samples. */
struct VEXA_WriterHistory_BatchSampleGroup {
    int32_t kind;                   /* of every sample; 4: a marker */
    int32_t sampleCount;            /* samples in the group */
    MIGRtpsKeyHash instanceKeyHash; /* the instance */
    const void *instanceData;       /* for initializeInstance */
    const JIXNtpTime *sampleTimes;  /* one per sample, or NULL */
    const VEXA_WriterHistory_SampleIdentity *sampleIdentities; /* or NULL */
    int32_t sessionCount;           /* sessions holding the group */
    const int32_t *sessionIds;      /* those sessions */
    const uint32_t (*sessionLocations)[2]; /* per session, two words */
};

/* The driver's callbacks. Each receives the address of the history's copy
 * of the listener first (onApplicationAcknowledgement: its context word);
 * a non-zero result is a failure. Record arguments whose layout belongs to
 * the history (session samples, instances) are passed untyped. */
typedef int (*VEXA_WriterHistory_InitializeSampleFnc)(
    VEXA_WriterHistory_Listener *listener, void *sessionSample, void *instance,
    int32_t flag, int32_t sampleFlags,
    const VEXA_WriterHistory_SampleIdentity *originalWriterIdentity,
    const VEXA_WriterHistory_SampleIdentity *relatedSampleIdentity,
    int32_t sampleParameter, void *writeParameters, const void *sampleData);
/* Called just before a sample record that no entry holds is released. */
typedef int (*VEXA_WriterHistory_FinalizeSampleFnc)(
    VEXA_WriterHistory_Listener *listener, void *sessionSample);
/* Fills the instance's serialized keys (with flag set and data given). */
typedef int (*VEXA_WriterHistory_InitializeInstanceFnc)(
    VEXA_WriterHistory_Listener *listener, void *instance, int32_t flag,
    const void *registrationData);
typedef int (*VEXA_WriterHistory_FinalizeInstanceFnc)(
    VEXA_WriterHistory_Listener *listener, void *instance);
/* Finishes a session's batch in progress before it is handed out. */
typedef int (*VEXA_WriterHistory_CloseBatchFnc)(
    VEXA_WriterHistory_Listener *listener, void *batchSample);
/* Marks count samples of a batch from position on as removed. */
typedef int (*VEXA_WriterHistory_FinalizeSampleInBatchFnc)(
    VEXA_WriterHistory_Listener *listener, void *batchSample,
    const uint32_t *locationWords, int32_t count, int32_t position);
/* Decides whether session sessionIndex takes the sample (*pass) and
 * whether to remember the session for the instance (*remember). With NULL
 * sample data a result of 1 also takes the session. */
typedef int (*VEXA_WriterHistory_EvaluateSampleFnc)(
    VEXA_WriterHistory_Listener *listener, const void *sampleData,
    const VEXA_WriterHistory_FilterSampleInfo *filterInfo,
    int32_t sessionIndex, int *pass, int32_t *remember);
/* A write sample with a cookie leaves the history. */
typedef int (*VEXA_WriterHistory_OnRemoveSampleFnc)(
    VEXA_WriterHistory_Listener *listener, const REDABuffer *cookie);
/* The instance of key is about to be replaced or purged. */
typedef int (*VEXA_WriterHistory_OnReplaceInstanceFnc)(
    VEXA_WriterHistory_Listener *listener, const MIGRtpsKeyHash *key);
/* One sample newly application-acknowledged by a message that carried a
 * response context. Arguments: the listener's context word, the virtual
 * writer and virtual SN, the session sample's SN (sampleIdentityFields:
 * a REDASequenceNumber), the interval's response octets (NULL, 0 when
 * none), the history's virtual writer record, the session and its session
 * sample, and the response context handed to assertAppAck. */
typedef int (*VEXA_WriterHistory_OnApplicationAcknowledgementFnc)(
    void *listenerContext, const MIGRtpsGuid *virtualWriterGuid,
    const REDASequenceNumber *virtualSn, const void *sampleIdentityFields,
    const void *responseData, int32_t responseDataLength, void *virtualWriter,
    int32_t sessionIndex, void *sessionSample, void *responseContext);
/* *size is the largest serialized size of the sample over the writer's
 * encapsulations. */
typedef int (*VEXA_WriterHistory_GetSampleSerializedSizeFnc)(
    VEXA_WriterHistory_Listener *listener, uint32_t *size,
    const void *sampleData);

/* Sixteen pointer-sized words handed to createHistory and copied by the
 * history. The driver owns the context. */
struct VEXA_WriterHistory_Listener {
    void *context;                                  /* driver context */
    VEXA_WriterHistory_NewAllocatorFnc newAllocator;       /* buffer pool */
    VEXA_WriterHistory_DeleteAllocatorFnc deleteAllocator; /* its delete */
    VEXA_WriterHistory_GetBufferFnc getBuffer;             /* take buffer */
    VEXA_WriterHistory_ReturnBufferFnc returnBuffer;       /* give back */
    VEXA_WriterHistory_InitializeSampleFnc initializeSample;
    VEXA_WriterHistory_FinalizeSampleFnc finalizeSample;   /* NULL by driver */
    VEXA_WriterHistory_InitializeInstanceFnc initializeInstance;
    VEXA_WriterHistory_FinalizeInstanceFnc finalizeInstance;
    VEXA_WriterHistory_CloseBatchFnc closeBatch;
    VEXA_WriterHistory_FinalizeSampleInBatchFnc finalizeSampleInBatch;
    VEXA_WriterHistory_EvaluateSampleFnc evaluateSample;   /* NULL: no filter */
    VEXA_WriterHistory_OnRemoveSampleFnc onRemoveSample;
    VEXA_WriterHistory_OnReplaceInstanceFnc onReplaceInstance;
    VEXA_WriterHistory_OnApplicationAcknowledgementFnc
        onApplicationAcknowledgement;
    VEXA_WriterHistory_GetSampleSerializedSizeFnc getSampleSerializedSize;
};

/* Sample counts exchanged whole by getStatistics and setStatistics. */
struct VEXA_WriterHistory_Statistics {
    int32_t sampleCount;        /* current sample count */
    int32_t highestSampleCount; /* highest sample count */
};

/* A name and value pair; both strings are owned by whoever built the
 * sequence. */
struct VEXA_WriterHistory_Attribute {
    char *name;  /* property name */
    char *value; /* property value */
};

/* Writer properties that carry the plug-in's prefix. Not owned by the
 * histories. */
struct VEXA_WriterHistory_AttributeSeq {
    uint32_t capacity;                   /* records at attributes */
    uint32_t length;                     /* records in use */
    VEXA_WriterHistory_Attribute *attributes; /* length records */
};

/* Thread settings of initialize: a worker factory and a clock. */
struct VEXA_WriterHistory_ThreadSettings {
    void *workerFactory; /* not owned */
    JIXClock *clock;     /* not owned */
};

/* One element of the list setDurableSubscriptions takes. The name is
 * borrowed from the caller. */
struct VEXA_WriterHistory_DurableSubscription {
    const char *name; /* subscription name */
    int32_t quorum;   /* readers that must acknowledge; at least 1 */
};

/* ------------------------------------------------------------------------
 * The plug-in record. Every slot takes the record first, then its
 * out-parameters, then the history handle createHistory returned, then its
 * inputs (destroy takes the record only). Slots 40, 56 and 57 may be NULL;
 * every other slot must be filled. The slot order is part of the ABI. */
struct VEXA_WriterHistory_Plugin;
typedef VEXA_WriterHistory_Plugin WHP; /* shorthand for the slot types */

struct VEXA_WriterHistory_Plugin {
    int32_t classId; /* 1 in-memory, 2 database, others registered */
    /* 1 */ int (*createHistory)(WHP *, void **historyOut,
                                 const VEXA_WriterHistory_Property *,
                                 const VEXA_WriterHistory_Listener *,
                                 const MIGRtpsGuid *writerGuid,
                                 const MIGRtpsGuid *virtualWriterGuid,
                                 const VEXA_WriterHistory_AttributeSeq *,
                                 JIXClock *, REDAExclusiveArea *);
    /* 2 */ int (*destroyHistory)(WHP *, void *history);
    /* 3 */ int (*addSample)(WHP *, uint32_t *sessionSampleCount,
                             void **sessionSamples, int32_t *sessionIdsOut,
                             REDASequenceNumber *firstAvailableSns,
                             REDASequenceNumber *firstAvailableVirtualSns,
                             void *history, int32_t kind,
                             const MIGRtpsKeyHash *instanceKeyHash,
                             const JIXNtpTime *sourceTimestamp,
                             int32_t sampleFlags, const void *sampleData,
                             const REDABuffer *inlineQos,
                             const void *filterStatus,
                             const uint8_t *writerIdentity,
                             const void *originalWriterIdentity,
                             const void *relatedSampleIdentity,
                             const JIXNtpTime *now, int32_t sampleValue,
                             int32_t createInstance, int32_t sampleParameter,
                             void *writeParameters);
    /* 4 */ int (*addBatchSampleGroup)(WHP *,
                                       VEXA_WriterHistory_BatchSampleGroup *,
                                       void *history, const JIXNtpTime *time,
                                       const JIXNtpTime *now, void *unused);
    /* 5 */ int (*addHistoricalSample)(
        WHP *, void **sessionSample, int32_t *sessionId,
        REDASequenceNumber *firstAvailableSn,
        REDASequenceNumber *firstAvailableVirtualSn, void *history,
        void *storedSample, const JIXNtpTime *sourceTimestamp,
        int32_t sampleFlags, const uint8_t *writerIdentity,
        const JIXNtpTime *now, int32_t sampleParameter,
        void *writeParameters);
    /* 6 */ int (*returnSampleLoan)(WHP *, int *changed, void *history,
                                    void *sample, const JIXNtpTime *now);
    /* 7 */ int (*findSample)(WHP *, void **sample,
                              REDASequenceNumber *firstSn,
                              REDASequenceNumber *followingSn,
                              REDASequenceNumber *firstVirtualSn,
                              REDASequenceNumber *followingVirtualSn,
                              void *history, int32_t sessionId,
                              const REDASequenceNumber *sn,
                              const MIGRtpsGuid *remoteReader,
                              const JIXNtpTime *now);
    /* 8 */ int (*getFirstAvailableSn)(WHP *, REDASequenceNumber *sns,
                                       REDASequenceNumber *virtualSns,
                                       void *history, int32_t count,
                                       const int32_t *sessionIds);
    /* 9 */ int (*getLastAvailableSn)(WHP *, REDASequenceNumber *sns,
                                      void *history, int32_t count,
                                      const int32_t *sessionIds);
    /* 10 */ int (*getFirstNonReclaimableSn)(WHP *, REDASequenceNumber *sns,
                                             JIXNtpTime *deadlines,
                                             void *history, int32_t count,
                                             const int32_t *sessionIds);
    /* 11 */ int (*checkSampleKeepDuration)(WHP *, int *changed,
                                            REDASequenceNumber *sns,
                                            JIXNtpTime *deadlines,
                                            void *history, int32_t count,
                                            const int32_t *sessionIds,
                                            const JIXNtpTime *now);
    /* 12 */ int (*changeFirstNonReclaimableSn)(
        WHP *, int *changed, REDASequenceNumber *firstUnackedVirtualSn,
        void *history, int32_t sessionId, const MIGRtpsGuid *remoteReader,
        int readerOnly, const REDASequenceNumber *firstUnackedSn,
        const JIXNtpTime *now);
    /* 13 */ int (*makeSampleReclaimable)(WHP *, int *changed, void *history,
                                          void *sample, int32_t sessionId,
                                          const REDASequenceNumber *sn,
                                          const JIXNtpTime *now);
    /* 14 */ int (*getNonReclaimableSamplesCount)(WHP *, int32_t *counts,
                                                  void *history,
                                                  int32_t count,
                                                  const int32_t *sessionIds);
    /* 15 */ int (*getAppAckNonReclaimableSamplesCount)(
        WHP *, int32_t *counts, void *history, int32_t count,
        const int32_t *sessionIds);
    /* 16 */ int (*setLifespan)(WHP *, void *history,
                                const JIXNtpTime *lifespan,
                                const JIXNtpTime *now);
    /* 17 */ int (*pruneLifespanExpiredSamples)(WHP *, int *changed,
                                                void *history,
                                                const JIXNtpTime *now,
                                                int onlyOne);
    /* 18 */ int (*beginCoherentChanges)(WHP *, void *history);
    /* 19 */ int (*beginSampleIteration)(WHP *, void *history,
                                         int32_t sessionId,
                                         const REDASequenceNumber *start,
                                         int flag);
    /* 20 */ int (*nextSample)(WHP *, void **sample, void *history,
                               int32_t sessionId);
    /* 21 */ int (*endSampleIteration)(WHP *, void *history,
                                       int32_t sessionId);
    /* 22 */ int (*registerInstance)(WHP *, void *history,
                                     const MIGRtpsKeyHash *key,
                                     const void *registrationData,
                                     const JIXNtpTime *timestampToCheck,
                                     const JIXNtpTime *registrationTime);
    /* 23 */ int (*unregisterInstance)(WHP *, void *history,
                                       const MIGRtpsKeyHash *key,
                                       const JIXNtpTime *timestampToCheck,
                                       const JIXNtpTime *unregisterTime);
    /* 24 */ int (*findInstance)(WHP *, void **instance, void *history,
                                 const MIGRtpsKeyHash *key, int noLoan);
    /* 25 */ int (*returnInstanceLoan)(WHP *, int *purged, void *history,
                                       void *instance);
    /* 26 */ int (*setDeadline)(WHP *, void *history,
                                const JIXNtpTime *period,
                                const JIXNtpTime *now);
    /* 27 */ int (*setSampleKeepDuration)(WHP *, void *history,
                                          const JIXNtpTime *minimum,
                                          const JIXNtpTime *maximum);
    /* 28 */ int (*scaleSampleKeepDuration)(WHP *, void *history,
                                            int32_t sessionId,
                                            const JIXNtpTime *keepDuration);
    /* 29 */ int (*checkDeadline)(WHP *, int32_t *missedCount,
                                  MIGRtpsKeyHash *lastMissedKey,
                                  JIXNtpTime *nextDeadline, void *history,
                                  const JIXNtpTime *now);
    /* 30 */ int (*beginInstanceIteration)(WHP *, void *history,
                                           const MIGRtpsKeyHash *startKey);
    /* 31 */ int (*nextInstance)(WHP *, void **instance, void *history);
    /* 32 */ int (*endInstanceIteration)(WHP *, void *history);
    /* 33 */ int (*flushBatch)(WHP *, uint32_t *sessionSampleCount,
                               void **sessionSamples, int32_t *sessionIdsOut,
                               REDASequenceNumber *firstAvailableSns,
                               REDASequenceNumber *firstAvailableVirtualSns,
                               void *history, int32_t count,
                               const int32_t *sessionIds);
    /* 34 */ int (*initialize)(WHP *,
                               const VEXA_WriterHistory_AttributeSeq *,
                               const VEXA_WriterHistory_ThreadSettings *);
    /* 35 */ int (*destroy)(WHP *);
    /* 36 */ int (*getStatistics)(WHP *, VEXA_WriterHistory_Statistics *,
                                  void *history);
    /* 37 */ int (*setStatistics)(WHP *,
                                  const VEXA_WriterHistory_Statistics *,
                                  void *history);
    /* 38 */ int (*getBatchInProgress)(WHP *, void **sessionSamples,
                                       void *history, int32_t count,
                                       const int32_t *sessionIds,
                                       void *initArgument,
                                       const void *reliabilitySettings,
                                       int coherent, void *positionArgument,
                                       const JIXNtpTime *now);
    /* 39 */ int (*getNextSn)(WHP *, REDASequenceNumber *sns, void *history,
                              int32_t count, const int32_t *sessionIds);
    /* 40 */ int (*getLastAvailableVirtualSn)(
        WHP *, REDASequenceNumber *sn, void *history,
        const MIGRtpsGuid *virtualWriter); /* optional */
    /* 41 */ int (*setSampleKeepDurationMode)(WHP *, void *history,
                                              int32_t count,
                                              const int32_t *sessionIds,
                                              int positiveAckExpected,
                                              int mode);
    /* 42 */ int (*getSerializationBuffer)(WHP *, REDABuffer *buffer,
                                           void *history,
                                           uint16_t encapsulationId,
                                           void *sizeArgument);
    /* 43 */ int (*returnSerializationBuffer)(WHP *, REDABuffer *buffer,
                                              void *history,
                                              uint16_t encapsulationId);
    /* 44 */ int (*purgeInstance)(WHP *, void *history,
                                  const MIGRtpsKeyHash *key);
    /* 45 */ int (*assertRemoteReader)(WHP *, int *changed, void *history,
                                       void *unused,
                                       const MIGRtpsGuid *reader,
                                       const char *durableSubscriptionName,
                                       int appAck, int32_t sessionId,
                                       int assert);
    /* 46 */ int (*removeRemoteReader)(WHP *, int *changed, void *history,
                                       void *unused,
                                       const MIGRtpsGuid *reader, int appAck,
                                       int32_t sessionId);
    /* 47 */ int (*assertAppAck)(WHP *, int *changed, void *history,
                                 const void *appAckPerVirtualWriter,
                                 void *unused, const MIGRtpsGuid *reader,
                                 int32_t sessionId, const JIXNtpTime *now,
                                 void *responseContext);
    /* 48 */ int (*setDurableSubscriptions)(WHP *, int *changed,
                                            void *history,
                                            const void *subscriptions,
                                            int32_t count);
    /* 49 */ int (*getDurableSubscriptionInfo)(WHP *, void **info,
                                               void *history,
                                               const char *name);
    /* 50 */ int (*setDurableSubscriptionInfo)(WHP *, void *history,
                                               const void *info);
    /* 51 */ int (*getWriterInfo)(WHP *, void **list, void *history,
                                  int32_t sessionId);
    /* 52 */ int (*setAutopurgeInstanceOnUnregisterDelay)(
        WHP *, void *history, const JIXNtpTime *delay);
    /* 53 */ int (*setAutopurgeInstanceOnDisposeDelay)(
        WHP *, void *history, const JIXNtpTime *delay);
    /* 54 */ int (*isSampleAppAck)(WHP *, int *acknowledged, void *history,
                                   const void *virtualWriterGuidAndSn);
    /* 55 */ int (*getSessionSampleCount)(WHP *, int32_t *count,
                                          void *history, int32_t sessionId);
    /* 56 */ int (*getCryptoTokens)(WHP *, VEXA_WriterHistory_CryptoTokens *,
                                    void *history); /* optional */
    /* 57 */ int (*returnCryptoTokens)(
        WHP *, void *history,
        const VEXA_WriterHistory_CryptoTokens *); /* optional */
};

/* Number of operation slots after the class id. */
constexpr int VEXA_WRITERHISTORY_PLUGIN_SLOT_COUNT = 57;

/* ------------------------------------------------------------------------
 * Helpers */

/* Compares two records that both start with a REDASequenceNumber: the
 * signed high words, then the unsigned low words.
 * Returns: 1 when lhs is greater, -1 when smaller, 0 when equal. */
int WriterHistorySample_compare(const void *lhs, const void *rhs);

/* Zero-fills the size octets of a record the histories take from a pool
 * on each write (entries, their sample infos, session samples). Kept out
 * of line: the size is then the library's memset's to handle with vector
 * stores, where an inline zeroing of a record of a few hundred octets
 * becomes a string instruction whose start-up costs more than the
 * stores. */
void WriterHistoryRecord_zero(void *record, size_t size);

/* Compares two attribute sequences: by length first (the longer is
 * greater), then pair by pair, name then value, byte-wise.
 * Returns: the first non-zero comparison as 1 or -1, else 0. */
int VEXA_WriterHistory_AttributeSeq_compare(
    const VEXA_WriterHistory_AttributeSeq *lhs,
    const VEXA_WriterHistory_AttributeSeq *rhs);

/* Finds the first attribute whose name equals name ignoring case.
 * Returns: it (borrowed from the sequence), or NULL. */
const VEXA_WriterHistory_Attribute *VEXA_WriterHistory_AttributeSeq_get_attribute(
    const VEXA_WriterHistory_AttributeSeq *sequence, const char *name);

/* The same search. Returns: the attribute's value (borrowed), or NULL. */
const char *VEXA_WriterHistory_AttributeSeq_get_attribute_value(
    const VEXA_WriterHistory_AttributeSeq *sequence, const char *name);

#endif
