/* PRESWriterHistoryDriver: a data writer's only way into its writer
 * history. It owns the plug-in's history handle, turns the writer's
 * settings (PRESWriterHistoryDriverProperty) into the plug-in's history
 * property, gives the plug-in its callbacks and allocator, and keeps the
 * per-session acknowledgement state, the virtual writers, the unblock
 * requests of blocked writers and turbo mode.
 * Layer: presentation. Threads: no lock of its own; every operation, the
 * plug-in's callbacks into the driver included, runs under the publisher
 * group's exclusive area. The property conversion keeps no state.
 * Ownership: the driver owns its arrays, pools and history; the plug-in,
 * type plug-in, clocks and group information are borrowed. */
#ifndef PRESENTATION_WRITERHISTORYDRIVER_H
#define PRESENTATION_WRITERHISTORYDRIVER_H

#include "presentation/TypePlugin.h"

#include "datastruct/InlineList.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"
#include "presentation/PresentationTypes.h"
#include "presentation/SampleSignature.h"

#include "cdr/CdrStream.h"
#include "reliability/FilterStatus.h"
#include "platform/NtpTime.h"
#include "writer_history/WriterHistory.h"

#include <cstdint>

/* Reliability kinds of PRESWriterHistoryDriverProperty.reliabilityKind. */
constexpr int32_t PRES_WRITERHISTORYDRIVER_BEST_EFFORT = 1;
constexpr int32_t PRES_WRITERHISTORYDRIVER_RELIABLE = 2;
/* The driver's refilter kinds (PRESWriterHistoryDriverProperty.refilterKind).
 * The service numbers its history QoS differently (ALL 0, NONE 1,
 * PsServiceMatching.h) and converts when it fills the property. */
constexpr int32_t PRES_WRITERHISTORYDRIVER_REFILTER_NONE = 0;
constexpr int32_t PRES_WRITERHISTORYDRIVER_REFILTER_ALL = 1;
constexpr int32_t PRES_WRITERHISTORYDRIVER_REFILTER_ON_DEMAND = 2;

/* Access scopes (presentation QoS). */
constexpr int32_t PRES_WRITERHISTORYDRIVER_INSTANCE_SCOPE = 0;
constexpr int32_t PRES_WRITERHISTORYDRIVER_TOPIC_SCOPE = 1;
constexpr int32_t PRES_WRITERHISTORYDRIVER_GROUP_SCOPE = 2;

/* Per-sample inline-QoS bound without and with sample signatures. */
constexpr int32_t PRES_WRITERHISTORYDRIVER_INLINE_QOS_SIZE = 260;
constexpr int32_t PRES_WRITERHISTORYDRIVER_SIGNED_INLINE_QOS_SIZE = 800;

/* Meta data one batched sample takes: keyed, keyless (or without the inline
 * key hash), and the extra octets of a finite lifespan. */
constexpr int32_t PRES_WRITERHISTORYDRIVER_BATCH_KEYED_META_DATA = 160;
constexpr int32_t PRES_WRITERHISTORYDRIVER_BATCH_KEYLESS_META_DATA = 140;
constexpr int32_t PRES_WRITERHISTORYDRIVER_BATCH_LIFESPAN_META_DATA = 8;

/* Largest batch data bytes turbo mode may choose. */
constexpr int32_t PRES_WRITERHISTORYDRIVER_TURBO_LARGEST_BATCH = 32725;

/* Batch settings of a writer. -1 is unlimited for the limits. */
struct PRESWriterHistoryDriverBatchProperty {
    int32_t enable;              /* 1: the writer batches */
    int32_t maxDataBytes;        /* serialized data of one batch; -1 */
    int32_t enforceMaxDataBytes; /* 1: never exceed maxDataBytes */
    int32_t maxMetaDataBytes;    /* meta data of one batch; -1 */
    int32_t maxSamples;          /* samples of one batch; -1 */
    JIXNtpTime maxFlushDelay;    /* infinite: no automatic flush */
    /* With a finite lifespan a batched sample carries its own source
     * timestamp only when it is later than the last one carried by more
     * than this; the others take the last one. Infinite: none carries
     * its own (all take the batch's); zero: every later one does. */
    JIXNtpTime sourceTimestampResolution;
};

/* Turbo-mode settings (batch size adapted to the write rate). */
struct PRESWriterHistoryDriverTurboModeProperty {
    int32_t enabled;                /* 1: adapt the batch size */
    int32_t frequencyMin;           /* samples per second; default 10 */
    int32_t frequencyMax;           /* samples per second; default 10000 */
    int32_t largestBatchDataBytes;  /* PRES_WRITERHISTORYDRIVER_TURBO_LARGEST_BATCH */
    int32_t samplesPerReevaluation; /* default 100 */
};

/* Growth of a driver pool: {initial, maximal (-1 unlimited), increment}. */
struct PRESWriterHistoryDriverAllocation {
    int32_t initialCount;
    int32_t maximalCount;
    int32_t incrementCount;
};

/* The writer-history settings the service builds from a writer's QoS and
 * properties. historyProperty carries every member the driver itself does
 * not read (limits, durability, keep durations, virtual writers, ...) in the
 * plug-in's own layout; the conversion starts from it and overwrites the
 * members it derives. Ownership: pointers are borrowed; channelFlags and
 * keyMaterial must live as long as the driver. */
struct PRESWriterHistoryDriverProperty {
    VEXA_WriterHistory_Property historyProperty; /* handed through */
    int32_t reliabilityKind;          /* PRES_WRITERHISTORYDRIVER_BEST_EFFORT/_RELIABLE */
    int32_t sendWindowSize;           /* per reliable session; <= 0: no check */
    int32_t acknowledgementMode;      /* non-zero: application acknowledgement */
    int32_t asynchronousPublishing;   /* 1: reclaimable once acked and sent */
    int32_t alwaysNotify;             /* 1: report zero app-ack counts */
    int32_t disposeKind;              /* 1: disposals also unregister */
    int32_t destinationOrderKind;     /* 1: by source timestamp */
    JIXNtpTime sourceTimestampTolerance; /* allowed backwards step */
    int32_t serviceKind;              /* returned as stored */
    int32_t accessScope;              /* PRES_WRITERHISTORYDRIVER_*_SCOPE */
    int32_t zeroOnAlignMode;          /* 0: streams zero padding */
    int32_t largestSerializedSample;  /* -1: ask the type plug-in */
    int32_t inlineKeyHashDisabled;    /* 1: batch meta data 140 */
    int32_t inlineKeyHashDisabledInDisposals; /* 1: disposals carry no key hash */
    void *endpointPluginQos;          /* handed to every type-plug-in call */
    int32_t allowOutOfOrderWrite;     /* 1: smaller virtual SNs accepted */
    int32_t keySerializationInDisposalsDisabled; /* 1: GUID keys unserialized */
    int32_t keyHashGiven;             /* handed to addSample with a handle */
    int32_t channelCount;             /* entries of channelFlags and channels; 0: none */
    const int32_t *channelFlags;      /* per channel; 0: not cacheable */
    /* Per channel: its filter (PRESWriterHistoryDriverChannel, declared
     * below); with channels the history asks
     * PRESWriterHistoryDriver_evaluateSample which sessions take a sample. */
    const struct PRESWriterHistoryDriverChannel *channels;
    int32_t bufferSizeThreshold;      /* negative: none */
    PRESWriterHistoryDriverBatchProperty batch;
    JIXNtpTime lifespan;              /* infinite: none */
    PRESWriterHistoryDriverAllocation unblockRequestAllocation;
    PRESWriterHistoryDriverAllocation virtualWriterAllocation;
    int32_t refilterKind;             /* PRES_WRITERHISTORYDRIVER_REFILTER_* */
    int32_t maxRemoteReaderFilters;   /* default 32; -1: no filter status */
    int32_t filterStatusEnabled;      /* always 1 */
    int32_t keyOnlyFilterEnabled;     /* 1: filtered-reader node pool */
    PRESWriterHistoryDriverAllocation keyOnlyFilterAllocation;
    PRESWriterHistoryDriverTurboModeProperty turboMode;
    int32_t use42eAlignment;          /* returned as stored */
    int32_t filterOnSerializedData;   /* property default */
    const char *keyMaterial;          /* NULL: none (a history keeping tokens refuses) */
    int32_t forceMd5KeyHash;          /* 1: handles carry isValid 2 */
    int32_t historyEndianness;        /* -1: none */
    int32_t computeSampleSignature;   /* 1: inline-QoS bound 800 */
    uint8_t sessionNonce[32];         /* kept with signatures */
};

/* Fills property with the defaults the service starts from: the plug-in
 * template in historyProperty (unlimited limits, infinite times, no initial
 * SN), reliable, no batching, no channels, turbo mode off with its default
 * frequencies, largest sample -1, history endianness -1. */
void PRESWriterHistoryDriverProperty_initialize(PRESWriterHistoryDriverProperty *property);

/* Builds the history property the plug-in's createHistory reads.
 * out starts as property->historyProperty; the conversion sets the keyless
 * instance limits, the best-effort flag (reserved1; under KEEP_ALL also
 * neverDropUnacknowledged and keepAcknowledgedSamples: a synchronous
 * best-effort writer's sample is done once its loan comes back and stays
 * until its room is needed), the access scope
 * (reserved2), the destination-order flag and tolerance, the inline-QoS
 * bound, the non-cacheable sessions from the channel list (their indices
 * written into sessionIds, which has room for channelCount entries), the
 * per-encapsulation sample and key sizes (into sampleSizes and keySizes,
 * encapsulationCount entries each) and the batch limits. *largestSample
 * gets the largest sample over the encapsulations.
 * keyKind: the type plug-in's key kind. encapsulations: at least one.
 * securityContext: the writer's, or NULL; when its participant has
 * security operations and it has a crypto handle, each sample size is
 * raised to its encoded size (getEncodedSize, then rounded up to 4), and
 * the largest sample and the batch data limit follow.
 * Returns: 1, or 0 with "!precondition\n" logged when batching has neither
 * max samples nor max data bytes finite, a size slot it needs is missing,
 * a derived limit exceeds INT32_MAX, or the smallest minimum sample size
 * is 0 while the batch sample limit must be derived from it. */
int PRESWriterHistoryDriver_propertyToWriterHistoryProperty(
    VEXA_WriterHistory_Property *out, VEXA_WriterHistory_SizeAlignment *sampleSizes,
    VEXA_WriterHistory_SizeAlignment *keySizes, int32_t *largestSample, int32_t *sessionIds,
    const PRESWriterHistoryDriverProperty *property, const PRESTypePlugin *typePlugin,
    PRESTypePluginEndpointData endpointData, int32_t keyKind, int32_t encapsulationCount,
    const PRESTypePluginEncapsulationInfo *encapsulations,
    const struct PRESWriterHistoryDriverSecurityContext *securityContext);

/* ------------------------------------------------------------------------
 * The driver record, creation and deletion */

/* Callbacks through which the driver reports to the service; each may be
 * NULL. context is the 32-octet context given at creation. A non-zero
 * result is a failure. */
struct PRESWriterHistoryDriverListener;
typedef int (*PRESWriterHistoryDriverOnSampleRemovedFnc)(
    PRESWriterHistoryDriverListener *listener, const REDABuffer *cookie, void *context);
typedef int (*PRESWriterHistoryDriverOnInstanceReplacedFnc)(
    PRESWriterHistoryDriverListener *listener, const MIGRtpsKeyHash *key, void *context);
/* One application-acknowledged sample: its virtual writer and virtual SN,
 * the session sample's SN (all zero when the history gives none), the
 * write's cookie (NULL when the sample keeps none), the acknowledgement's
 * response octets (NULL when it carried none) and the acknowledging
 * reader's GUID (the response context the service handed the history). */
typedef int (*PRESWriterHistoryDriverOnApplicationAcknowledgementFnc)(
    PRESWriterHistoryDriverListener *listener, const MIGRtpsGuid *virtualWriterGuid,
    const REDASequenceNumber *virtualSn, const REDASequenceNumber *sessionSn,
    const REDABuffer *cookie, const void *responseData, int32_t responseDataLength,
    const MIGRtpsGuid *readerGuid, void *context);
struct PRESWriterHistoryDriverListener {
    PRESWriterHistoryDriverOnSampleRemovedFnc onSampleRemoved;
    PRESWriterHistoryDriverOnInstanceReplacedFnc onInstanceReplaced;
    PRESWriterHistoryDriverOnApplicationAcknowledgementFnc onApplicationAcknowledgement;
};

/* The party a served unblock request wakes: its first member is called with
 * the listener, the request's 32-octet parameter and the worker. */
struct PRESWriterHistoryDriverUnblockListener;
typedef void (*PRESWriterHistoryDriverUnblockFnc)(PRESWriterHistoryDriverUnblockListener *listener,
                                                  void *parameter, void *worker);
struct PRESWriterHistoryDriverUnblockListener {
    PRESWriterHistoryDriverUnblockFnc onUnblock;
};

/* A blocked writer's request, from the driver's unblock-request pool. */
struct PRESWriterHistoryDriverUnblockRequest {
    REDAInlineListNode node;                         /* first member */
    PRESWriterHistoryDriverUnblockListener *listener; /* not owned */
    uint8_t parameter[32];                           /* copied */
};

/* One virtual writer the history serves: its GUID and next virtual SN. */
struct PRESWriterHistoryDriverVirtualWriterInfo {
    MIGRtpsGuid virtualGuid;
    REDASequenceNumber nextSn;
};

/* Orders virtual-writer entries by GUID (MIGRtpsGuid_compare).
 * Returns: < 0, 0 or > 0. */
int PRESWriterHistoryDriverVirtualWriterInfo_compareFnc(const void *left, const void *right);

/* The participant's security operations as the driver uses them; filled by
 * the security service (the tests fill it with doubles). Every slot takes
 * the record's param first. A buffer given as out has its capacity as
 * length on entry and the octets written on return; an operation refuses
 * (returns 0) what would pass the capacity. */
struct PRESWriterHistoryDriverSecurityOperations {
    /* Octets plainLength octets take once encoded with cryptoHandle. */
    uint32_t (*getEncodedSize)(void *param, void *cryptoHandle, uint32_t plainLength);
    /* Encodes in into out. Returns: 1, or 0. */
    int (*encodeSerializedData)(void *param, REDABuffer *out, const REDABuffer *in,
                                void *cryptoHandle);
    /* Decodes in into out. Returns: 1, or 0. */
    int (*decodeSerializedData)(void *param, REDABuffer *out, const REDABuffer *in,
                                void *cryptoHandle);
    /* Signs data into signature (capacity 512). Returns: 1, or 0. */
    int (*sign)(void *param, REDABuffer *signature, const REDABuffer *data);
    /* Creates the writer's local tokens into tokens (a channel sample). */
    int (*createLocalDataWriterCryptoTokens)(void *param, void *tokens, void *cryptoHandle,
                                             const MIGRtpsGuid *source,
                                             const MIGRtpsGuid *destination);
    /* Encodes tokens under keyText into out; with out->pointer NULL only
     * the length needed goes to out->length. Returns: 1, or 0. */
    int (*encodeLocalDataWriterCryptoTokens)(void *param, REDABuffer *out, const void *tokens,
                                             const REDABuffer *keyText);
    /* Decodes in under keyText into tokens. Returns: 1, or 0 (also for
     * another key text). */
    int (*decodeLocalDataWriterCryptoTokens)(void *param, void *tokens, const REDABuffer *in,
                                             const REDABuffer *keyText);
    /* Installs tokens for cryptoHandle. Returns: 1, or 0. */
    int (*setLocalDataWriterCryptoTokens)(void *param, void *cryptoHandle, const void *tokens);
};

/* Sample kind of a security-channel sample that holds crypto tokens. */
constexpr int32_t PRES_WRITERHISTORYDRIVER_CHANNEL_SAMPLE_KIND_TOKENS = 4;

/* What the driver needs of its participant for protection: the security
 * operations (NULL: security off), the security channel's samples, the
 * GUID prefix (log lines, token GUIDs) and the session epoch. Owned by the
 * service; lives as long as the driver. */
struct PRESWriterHistoryDriverSecurityParticipant {
    const PRESWriterHistoryDriverSecurityOperations *operations; /* NULL: security off */
    void *operationsParam;
    void *(*getChannelSample)(void *channelParam, int32_t kind); /* NULL when none left */
    int (*returnChannelSample)(void *channelParam, void *sample); /* 1, or 0 */
    void *channelParam;
    uint32_t guidPrefix[3];
    int32_t (*increaseSessionEpoch)(void *epochParam); /* the epoch after the increase */
    void *epochParam;
};

/* The 32-octet security context of a writer: the participant (a
 * PRESWriterHistoryDriverSecurityParticipant) and the writer's crypto
 * handle. */
struct PRESWriterHistoryDriverSecurityContext {
    void *participant;
    void *cryptoHandle;
    uint8_t reserved[32 - 2 * sizeof(void *)];
};
static_assert(sizeof(PRESWriterHistoryDriverSecurityContext) == 32, "32 octets");

/* The driver. One per local data writer; created and deleted by the service
 * under the publisher group's area, which every operation also holds. */
struct PRESWriterHistoryDriver {
    /* Plug-in binding. */
    VEXA_WriterHistory_Plugin *plugin;  /* not owned */
    void *history;                      /* owned through destroyHistory */
    VEXA_WriterHistory_Listener pluginListener; /* context: this driver */
    /* Service listener. */
    PRESWriterHistoryDriverListener serviceListener;
    uint8_t listenerContext[32];
    /* Settings. */
    PRESWriterHistoryDriverProperty property;
    VEXA_WriterHistory_Property historyProperty;
    /* Type support. */
    const PRESTypePlugin *typePlugin;   /* not owned */
    PRESTypePluginEndpointData endpointData;
    int32_t keyKind;
    int32_t use42eAlignment;
    /* Clocks (not owned). */
    JIXClock *internalClock;
    JIXClock *timestampClock;
    /* Encapsulations. */
    int32_t encapsulationCount;
    PRESTypePluginEncapsulationInfo *encapsulations;  /* owned */
    VEXA_WriterHistory_SizeAlignment *sampleSizes;    /* owned */
    VEXA_WriterHistory_SizeAlignment *keySizes;       /* owned */
    int32_t hasPlainCdrEncapsulation;
    int32_t plainCdrEncapsulationIndex;
    int32_t largestSample;
    /* Sessions. */
    int32_t sessionCount;
    int32_t *sessionIds;                /* owned: 0 .. count - 1 */
    int32_t *sessionCounts;             /* owned scratch */
    REDASequenceNumber *acknowledgedUpTo; /* owned, per session */
    REDASequenceNumber *completedUpTo;    /* owned, per session */
    int32_t *sendWindows;               /* owned, per session */
    int32_t smallestSendWindow;
    /* Virtual writers. */
    REDASkiplistDescription virtualWriterDescription;
    REDASkiplist virtualWriterList;
    REDAFastBufferPool *virtualWriterPool;
    PRESWriterHistoryDriverVirtualWriterInfo *ownVirtualWriter; /* in the pool */
    MIGRtpsGuid virtualGuid;
    int32_t filterOnSerializedData;
    /* Unblock requests. */
    REDAInlineList unblockRequests;
    REDAFastBufferPool *unblockRequestPool;
    /* Group and coherence. */
    void *groupInfo;                    /* not owned */
    int32_t coherentSetOpen;
    /* With batching: the end's marker is in the batches, whose flush
     * failed; the repeated end only flushes (a begin clears it). */
    int32_t coherentMarkerInBatch;
    JIXNtpTime lastBatchTimestamp;
    /* Security. */
    PRESWriterHistoryDriverSecurityContext securityContext;
    /* Writer-side filtering. */
    REDAFastBufferPool *filteredReaderPool;
    /* The serialized forms channel filters read of a type without a
     * generated sample: buffers of the plain CDR encapsulation's largest
     * sample (owned; NULL without channels or with a threshold of 0). */
    REDAFastBufferPool *serializedSamplePool;
    /* Acknowledgement timing. */
    JIXNtpTime firstNonReclaimableTimestamp;
    int32_t durableSubscriptionsSet;
    /* Serialization: the payload stream and the inline-QoS stream (one
     * serves every session: all run under the publisher's area). */
    JIXCdrStream stream;
    JIXCdrStream parameterStream;
    const MIGRtpsKeyHash *addKeyHash;   /* during an add: the key hash given */
    /* Serialization on demand: the application data of the last write,
     * kept (not owned) while the samples of that write (virtual SN
     * heldDataSn) are on loan from it; NULL otherwise. */
    int32_t hasOnDemandEncapsulation;
    const void *heldData;
    REDASequenceNumber heldDataSn;
    /* Turbo mode. */
    int32_t turboEnabled;
    int32_t turboFrequencyMin;
    int32_t turboFrequencyMax;
    int32_t turboLargestBatch;
    int32_t turboSamplesPerReevaluation;
    int32_t turboStep;
    JIXNtpTime turboLastEvaluation;
    int32_t turboBatchSizeLimit;
    int32_t turboSampleCount;
    JIXNtpTime turboBlockingTime;
    /* Protection: the preallocated encoded-sample buffers (single samples,
     * batches) of preallocatedSize octets, the decoding buffer of a
     * decoded view, and whether the "Test" signature was warned about. */
    char *preallocatedSampleBuffer;      /* owned; NULL without a crypto handle */
    char *preallocatedBatchBuffer;       /* owned; with batching only */
    int32_t preallocatedSize;
    char *decodingBuffer;                /* owned while a decoded view lives */
    int32_t decodingBufferLength;
    int32_t testSignatureWarned;
    /* Writer-side filtering: the sample stored samples are deserialized
     * into, made on first use (owned; destroyed through the type plug-in). */
    void *deserializationSample;
    int32_t perSampleFilterStatus;      /* 1: stored samples carry a filter status */
    /* Batching: the batches in progress, groups and pools (owned; NULL
     * without batching). */
    struct PRESWriterHistoryDriverBatchState *batch;
};

/* Creates a driver and its history (see the argument list of the service's
 * enable path): the out arrays get, per session, the first available and
 * the first non-reclaimable SN, *lastAvailableSn the last available SN.
 * sessionIds has room for sessionCount entries (channel indices are written
 * into it). encapsulationCount 0 means one little-endian CDR encapsulation.
 * listenerContext: 32 octets, copied. createParameter: handed to
 * createHistory last. securityContext may be NULL.
 * With batching the batch state and its pools are made and the plug-in
 * gets the closeBatch and finalizeSampleInBatch callbacks.
 * Refused with "!precondition\n" (until they are supported): channels
 * without their filters, a crypto handle without a participant with
 * security operations. With a crypto handle and a participant
 * with security operations the encoded-sample buffer is made and, for a
 * history that keeps crypto tokens, fresh local tokens go into its
 * property; the tokens such a history kept must match (present exactly
 * when security is on) and are installed.
 * Returns: the driver, or NULL (logged) with nothing left allocated. */
PRESWriterHistoryDriver *PRESWriterHistoryDriver_new(
    REDASequenceNumber *firstAvailableSns, REDASequenceNumber *lastAvailableSn,
    REDASequenceNumber *firstNonReclaimableSns, const PRESWriterHistoryDriverProperty *property,
    const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualGuid, void *groupInfo,
    const PRESSequenceEndpointGroup *durableSubscriptions,
    const PRESSequenceProperty *participantProperties,
    const PRESSequenceProperty *writerProperties, const PRESTypePlugin *typePlugin,
    PRESTypePluginEndpointData endpointData, const char *pluginName,
    VEXA_WriterHistory_Plugin *plugin, int32_t sessionCount, int32_t *sessionIds,
    JIXClock *internalClock, JIXClock *timestampClock, int32_t encapsulationCount,
    const PRESTypePluginEncapsulationInfo *encapsulations,
    const PRESWriterHistoryDriverListener *listener, const void *listenerContext,
    REDAExclusiveArea *createParameter, const PRESWriterHistoryDriverSecurityContext *securityContext);

/* Releases everything driver holds (its history first); NULL and a
 * partly built driver are accepted. Never fails. */
void PRESWriterHistoryDriver_delete(PRESWriterHistoryDriver *driver);

/* Registers the nil instance. Returns: 1, or 0 (logged). */
int PRESWriterHistoryDriver_enable(PRESWriterHistoryDriver *driver, void *worker);

/* Replaces the three service callbacks; the context stays. */
void PRESWriterHistoryDriver_setListener(PRESWriterHistoryDriver *driver,
                                         const PRESWriterHistoryDriverListener *listener);

/* Accessors: members as stored. */
int32_t PRESWriterHistoryDriver_getKeyKind(const PRESWriterHistoryDriver *driver);
int32_t PRESWriterHistoryDriver_getAccessScope(const PRESWriterHistoryDriver *driver);
int32_t PRESWriterHistoryDriver_getServiceKind(const PRESWriterHistoryDriver *driver);
void *PRESWriterHistoryDriver_getGroupInfo(const PRESWriterHistoryDriver *driver);
int32_t PRESWriterHistoryDriver_getSessionCount(const PRESWriterHistoryDriver *driver);
const int32_t *PRESWriterHistoryDriver_getSessions(const PRESWriterHistoryDriver *driver);
int32_t PRESWriterHistoryDriver_use42eAlignment(const PRESWriterHistoryDriver *driver);
int32_t PRESWriterHistoryDriver_isTurboModeEnabled(const PRESWriterHistoryDriver *driver);
/* Copies the first non-reclaimable timestamp. Returns: 1. */
int PRESWriterHistoryDriver_getFirstNonReclaimableTimestamp(const PRESWriterHistoryDriver *driver,
                                                            JIXNtpTime *out);

/* Turbo mode. setTurboModeProperties copies property's turbo settings and
 * restarts the evaluation (the sample count starts full, so the first
 * batched sample evaluates). updateTurboModeCurrentBlockingTime adds time
 * to the blocked time when enabled (returns 1). reevaluateTurboMode sets
 * the batch size limit from the write rate since the last evaluation. */
void PRESWriterHistoryDriver_setTurboModeProperties(
    PRESWriterHistoryDriver *driver, const PRESWriterHistoryDriverTurboModeProperty *property);
int PRESWriterHistoryDriver_updateTurboModeCurrentBlockingTime(PRESWriterHistoryDriver *driver,
                                                                const JIXNtpTime *time);
void PRESWriterHistoryDriver_reevaluateTurboMode(PRESWriterHistoryDriver *driver,
                                                 const JIXNtpTime *now);

/* The allocator the plug-in uses when the type plug-in lends no buffers:
 * a pool of bufferSize octets, growth {initialCount, unlimited, unlimited}.
 * getBuffer returns 0 for a NULL pool, else 1 with buffer->pointer NULL
 * when the pool is exhausted (buffer->length set only on success). */
void *PRESWriterHistoryDriverDefaultAllocator_newAllocator(VEXA_WriterHistory_Listener *listener,
                                                           int32_t bufferSize,
                                                           int32_t bufferAlignment,
                                                           int32_t initialCount);
void PRESWriterHistoryDriverDefaultAllocator_deleteAllocator(void *pool);
int PRESWriterHistoryDriverDefaultAllocator_getBuffer(void *pool, REDABuffer *buffer,
                                                      uint16_t encapsulationId, void *argument);
void PRESWriterHistoryDriverDefaultAllocator_returnBuffer(void *pool, REDABuffer *buffer,
                                                          uint16_t encapsulationId);
/* With the type plug-in's buffers: the endpoint data serves as the pool. */
void *WriterHistoryDriver_newAllocator(VEXA_WriterHistory_Listener *listener, int32_t bufferSize,
                                       int32_t bufferAlignment, int32_t initialCount);

/* ------------------------------------------------------------------------
 * Fail reasons and the mapping of plug-in results */

/* Why an operation failed; stored through fail-reason out-parameters. */
enum PRESWriterHistoryDriverFailReason {
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE = 0,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR = 1,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_RESOURCE_CONTENTION = 2,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_HISTORY_FULL = 3,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_OUT_OF_RESOURCES = 4,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_NOT_FOUND = 5,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_KEY_HASH_UNAVAILABLE = 6,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER = 7,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_LIFESPAN_EXPIRED = 8,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_FLUSH_FIRST = 9,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_BATCH_FULL = 10,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_KEY_UNAVAILABLE = 11,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_KEY_SERIALIZATION = 12,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_HISTORY_FULL = 13,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL = 15,
    PRES_WRITERHISTORYDRIVER_FAIL_REASON_SN_ORDER = 16
};

/* Maps a plug-in result to a fail reason and logs one "!%s\n" line under
 * context: the reason's text at warning (local status for batch full and
 * send window full), or operation at error level for any other result.
 * Requires: result is not WRITERHISTORY_RETCODE_OK.
 * Returns: the fail reason. */
int32_t PRESWriterHistoryDriver_getAndLogCollatorFailReason(const char *context, int result,
                                                            const char *operation);

/* ------------------------------------------------------------------------
 * Unblock requests, acknowledgement and reclaim. All run under the
 * publisher group's area; worker is handed to served callbacks. */

/* Queues a request at the front (served first). parameter: 32 octets,
 * copied. Returns: 1, or 0 with a warning when the pool is exhausted. */
int PRESWriterHistoryDriver_addUnblockRequest(PRESWriterHistoryDriver *driver,
                                              PRESWriterHistoryDriverUnblockListener *listener,
                                              const void *parameter, void *worker);
/* Removes every request of listener whose parameter equals parameter in
 * all 32 octets. */
void PRESWriterHistoryDriver_removeUnblockRequest(PRESWriterHistoryDriver *driver,
                                                  PRESWriterHistoryDriverUnblockListener *listener,
                                                  const void *parameter, void *worker);
/* Serves and removes every queued request, most recent first. */
void PRESWriterHistoryDriver_serviceUnblockRequests(PRESWriterHistoryDriver *driver,
                                                    void *worker);

/* Returns a sample loan; serves the requests when samples became
 * reclaimable. Returns: 1, or 0 (mapped, "return_sample_loan"). */
int PRESWriterHistoryDriver_finish(PRESWriterHistoryDriver *driver, void *sample, void *worker);

/* The reliability protocol's new first unacknowledged SN of a session (for
 * remoteReader, or all readers when NULL; readerOnly as the plug-in takes
 * it). An asynchronous writer without noCombine hands the plug-in
 * min(acknowledged, completed) + 1. firstUnackedVirtualSn (may be NULL)
 * receives the plug-in's virtual SN. Returns: 1, or 0 (mapped). */
int PRESWriterHistoryDriver_changeFirstUnackedSn(PRESWriterHistoryDriver *driver,
                                                 REDASequenceNumber *firstUnackedVirtualSn,
                                                 const REDASequenceNumber *firstUnackedSn,
                                                 int32_t sessionIndex,
                                                 const MIGRtpsGuid *remoteReader, int noCombine,
                                                 int readerOnly, void *worker);
/* The asynchronous publisher sent sn of a session (only it, it and all
 * earlier ones, or the stored sample). Returns: 1, or 0 (mapped). */
int PRESWriterHistoryDriver_completeBeAsynchPub(PRESWriterHistoryDriver *driver,
                                                const REDASequenceNumber *sn,
                                                int32_t sessionIndex, void *worker);
int PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(PRESWriterHistoryDriver *driver,
                                                        const REDASequenceNumber *sn,
                                                        int32_t sessionIndex, void *worker);
/* sample: a stored sample whose first member is its REDASequenceNumber. */
int PRESWriterHistoryDriver_completeBeAsynchPubBySample(PRESWriterHistoryDriver *driver,
                                                        void *sample, int32_t sessionIndex,
                                                        void *worker);

/* Per requested session the smaller of acknowledged-up-to and
 * completed-up-to, in request order. */
void PRESWriterHistoryDriver_getHighestReclaimableSn(const PRESWriterHistoryDriver *driver,
                                                     REDASequenceNumber *out, int32_t count,
                                                     const int32_t *sessionIndices);
/* Forwarded to the plug-in. Returns: 1, or 0 (mapped). */
int PRESWriterHistoryDriver_getFirstNonReclaimableSn(PRESWriterHistoryDriver *driver,
                                                     REDASequenceNumber *sns,
                                                     JIXNtpTime *deadlines, int32_t count,
                                                     const int32_t *sessionIds, void *worker);
int PRESWriterHistoryDriver_getLastAvailableSn(PRESWriterHistoryDriver *driver,
                                               REDASequenceNumber *sns, int32_t count,
                                               const int32_t *sessionIds);

/* Non-reclaimable counts per requested session; -2 asks for the largest
 * over the writer's sessions, -3 for their sum. sessionIds is given back
 * unchanged. Returns: 1, or 0 (mapped; counts then undefined). */
constexpr int32_t PRES_WRITERHISTORYDRIVER_SESSION_LARGEST = -2;
constexpr int32_t PRES_WRITERHISTORYDRIVER_SESSION_SUM = -3;
int PRESWriterHistoryDriver_getNonReclaimableCount(PRESWriterHistoryDriver *driver,
                                                   int32_t *counts, int32_t count,
                                                   int32_t *sessionIds);
int PRESWriterHistoryDriver_getAppAckNonReclaimableCount(PRESWriterHistoryDriver *driver,
                                                         int32_t *counts, int32_t count,
                                                         int32_t *sessionIds);

/* Remote readers and application acknowledgements, forwarded to the
 * plug-in. assertRemoteReader with active 1 makes the history track the
 * reader (a new or a resumed one), with active 0 the history stops
 * tracking it (a reader that stopped making progress no longer holds
 * samples back). The reader operations serve requests only with unblock
 * set. Returns: 1, or 0 (logged; assertAppAck and isSampleAppAck map and
 * store the fail reason, which may be NULL). */
int PRESWriterHistoryDriver_assertRemoteReader(PRESWriterHistoryDriver *driver,
                                               const MIGRtpsGuid *reader,
                                               const char *durableSubscriptionName, int appAck,
                                               int32_t sessionId, int active, int unblock,
                                               void *worker);
int PRESWriterHistoryDriver_removeRemoteReader(PRESWriterHistoryDriver *driver,
                                               const MIGRtpsGuid *reader, int appAck,
                                               int32_t sessionId, int unblock, void *worker);
int PRESWriterHistoryDriver_assertAppAck(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                         const void *appAckPerVirtualWriter,
                                         const MIGRtpsGuid *reader, int32_t sessionId,
                                         void *responseContext, void *worker);
int PRESWriterHistoryDriver_isSampleAppAck(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                           int *acknowledged,
                                           const VEXA_WriterHistory_SampleIdentity *original);

/* The time of the driver's internal clock (zero without one). */
JIXNtpTime PRESWriterHistoryDriver_now(const PRESWriterHistoryDriver *driver);
/* The unblock rule after an acknowledgement, a completion or a keep
 * duration check: serves the requests when samples became reclaimable
 * (changed), under application acknowledgement, or once durable
 * subscriptions are set. */
void PRESWriterHistoryDriver_serveAfterReclaimEvent(PRESWriterHistoryDriver *driver, int changed,
                                                    void *worker);

/* The plug-in's callbacks into the driver (members of its listener).
 * Returns: 0, or 2 when the service's callback failed. */
int PRESWriterHistoryDriver_onRemoveSample(VEXA_WriterHistory_Listener *listener,
                                           const REDABuffer *cookie);
int PRESWriterHistoryDriver_onReplaceInstance(VEXA_WriterHistory_Listener *listener,
                                              const MIGRtpsKeyHash *key);
/* context: the driver. A call without response octets (NULL or length 0)
 * is reported only when the property's alwaysNotify is set. The cookie is
 * copied from the in-memory history's session sample for the call
 * (the service's listener may replace the sample); the database
 * history's samples keep none. responseContext is the reader's GUID. */
int PRESWriterHistoryDriver_onApplicationAcknowledgement(
    void *context, const MIGRtpsGuid *virtualWriterGuid, const REDASequenceNumber *virtualSn,
    const void *sampleIdentityFields, const void *responseData, int32_t responseDataLength,
    void *virtualWriter, int32_t sessionIndex, void *sessionSample, void *responseContext);

/* ------------------------------------------------------------------------
 * Sample identity */

/* Finds the virtual-writer entry of info's writer GUID (added, starting
 * after the history's last available virtual SN of that writer, when new);
 * an all-zero GUID or the writer's own becomes the writer's virtual GUID
 * and its own entry. Unless skipOrderCheck, an unknown SN (high -1, low
 * 0xFFFFFFFF) takes the entry's next SN, and a smaller one than that is
 * logged as a warning and refused (reason 16) unless out-of-order writes
 * are allowed. Nothing moves the entry's next SN here: the caller
 * advances it with PRESWriterHistoryDriver_advanceVirtualSns once the
 * change is stored, so a refused change leaves every number as it was.
 * Returns: the entry, or NULL with *failReason (may be NULL) set. */
PRESWriterHistoryDriverVirtualWriterInfo *PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(
    PRESWriterHistoryDriver *driver, int32_t *failReason, PRESOriginalWriterInfo *info,
    int skipOrderCheck);

/* The numbers a stored change took: entry (the writer's own or a virtual
 * writer's, as resolved) moves to usedSn when that is not below its next
 * SN, then one past it; the writer's own entry moves one past its own too
 * when entry is another. usedSn is the SN the change was stored with, or
 * NULL for a change without an original writer info. */
void PRESWriterHistoryDriver_advanceVirtualSns(PRESWriterHistoryDriver *driver,
                                               PRESWriterHistoryDriverVirtualWriterInfo *entry,
                                               const REDASequenceNumber *usedSn);

/* Whether the writer's own next virtual SN can be taken by a change: the
 * largest has no successor to advance to.
 * Returns: 1, or 0 (logged under context) with *failReason (may be NULL)
 * set to 1. */
int PRESWriterHistoryDriver_checkOwnSnLeft(const PRESWriterHistoryDriver *driver,
                                           int32_t *failReason, const char *context);

/* ------------------------------------------------------------------------
 * The write road: checks before adding */

/* Passes when the smallest send window is 0 or less; otherwise fails with
 * reason 15 (no log line) when some session, asked in order, holds at
 * least that many non-reclaimable samples. A plug-in error is mapped.
 * Returns: 1 when there is room, else 0 with *failReason (may be NULL). */
int PRESWriterHistoryDriver_checkSendWindow(PRESWriterHistoryDriver *driver, int32_t *failReason);

struct PRESWriterHistoryDriverWriteParameters; /* below */

/* An instance handle: the key hash with its length, and its validity (0
 * nil, 1 valid, 2 valid with MD5 key hashes forced). The nil handle is 16
 * zero octets, length 16, validity 0. */
struct PRESWriterHistoryDriverInstanceHandle {
    MIGRtpsKeyHash keyHash;
    int32_t isValid;
};
int PRESWriterHistoryDriverInstanceHandle_isNil(const PRESWriterHistoryDriverInstanceHandle *handle);

/* Adds a write (kind 0) to the history. endianness: used unless the
 * property's history endianness is not -1. originalWriterInfo (may be
 * NULL) is resolved and order-checked (skipped with an explicit identity
 * in writeParameters); identityOut gets the identity the sample takes.
 * handle: nil on a keyed type makes the type plug-in compute the key hash
 * from sample. samplesOut (room for the session count) and *sampleCount
 * get the plug-in's stored session samples, to be given back with finish.
 * Unless skipSendWindow, a full send window fails (15). The writer's
 * virtual SN advances after a stored change without explicit identity.
 * Returns: 1 (also when no session took the sample: *sampleCount 0 and a
 * warning), or 0 with *failReason (may be NULL). */
int PRESWriterHistoryDriver_addWrite(
    PRESWriterHistoryDriver *driver, int32_t *failReason, PRESOriginalWriterInfo *identityOut,
    void **samplesOut, uint32_t *sampleCount, int32_t endianness,
    PRESOriginalWriterInfo *originalWriterInfo, const PRESOriginalWriterInfo *relatedIdentity,
    const void *sample, const PRESWriterHistoryDriverInstanceHandle *handle,
    const JIXNtpTime *sourceTimestamp, int skipSendWindow, int32_t sampleValue,
    PRESWriterHistoryDriverWriteParameters *writeParameters, void *worker);
/* PRESWriterHistoryDriver_addWrite at the caller's reading of the driver's
 * clock (now; NULL: the driver reads it), which the history's add takes
 * for the sample (keep duration, lifespan). */
int PRESWriterHistoryDriver_addWriteAt(
    PRESWriterHistoryDriver *driver, int32_t *failReason, PRESOriginalWriterInfo *identityOut,
    void **samplesOut, uint32_t *sampleCount, int32_t endianness,
    PRESOriginalWriterInfo *originalWriterInfo, const PRESOriginalWriterInfo *relatedIdentity,
    const void *sample, const PRESWriterHistoryDriverInstanceHandle *handle,
    const JIXNtpTime *sourceTimestamp, const JIXNtpTime *now, int skipSendWindow,
    int32_t sampleValue, PRESWriterHistoryDriverWriteParameters *writeParameters, void *worker);
/* A disposal: kind 2, or 3 when the property's disposeKind is set; the
 * key hash is computed from sample whenever handle is nil. */
int PRESWriterHistoryDriver_addDispose(
    PRESWriterHistoryDriver *driver, int32_t *failReason, PRESOriginalWriterInfo *identityOut,
    void **samplesOut, uint32_t *sampleCount, PRESOriginalWriterInfo *originalWriterInfo,
    const PRESOriginalWriterInfo *relatedIdentity, const void *sample,
    const PRESWriterHistoryDriverInstanceHandle *handle, const JIXNtpTime *sourceTimestamp,
    int skipSendWindow, int32_t sampleValue,
    PRESWriterHistoryDriverWriteParameters *writeParameters, void *worker);
/* An unregistration: kind 1; otherwise as addDispose. A batching writer
 * puts it into its batch instead (serializeSampleInBatch, sampleValue as
 * the priority): no sample comes out (sampleCount 0) and the batch's flush
 * sends it; fail reasons 9 and 10 ask for that flush before a retry. */
int PRESWriterHistoryDriver_unregisterInstance(
    PRESWriterHistoryDriver *driver, int32_t *failReason, PRESOriginalWriterInfo *identityOut,
    void **samplesOut, uint32_t *sampleCount, PRESOriginalWriterInfo *originalWriterInfo,
    const PRESOriginalWriterInfo *relatedIdentity, const void *sample,
    const PRESWriterHistoryDriverInstanceHandle *handle, const JIXNtpTime *sourceTimestamp,
    int skipSendWindow, int32_t sampleValue,
    PRESWriterHistoryDriverWriteParameters *writeParameters, void *worker);
/* Closes the coherent set with an end marker (kind 4); the marker takes a
 * virtual SN. An empty set (plug-in result 10) also closes it. A batching
 * writer puts the marker into its batches and flushes them: samplesOut
 * then gets the closed batches and needs room for twice the session
 * count (a flush may have to come before the marker). sessionsOut: each
 * returned sample's session, as large as samplesOut; NULL: the driver's
 * own sessionCounts scratch (one session count long: right only when no
 * flush had to come first).
 * A batching end whose flush fails leaves the set closed and its marker
 * in the batches: the end repeated (as after reason 2) only flushes them.
 * Returns: 1, or 0 with *failReason (mapped). */
int PRESWriterHistoryDriver_endCoherentChanges(PRESWriterHistoryDriver *driver,
                                               int32_t *failReason, void **samplesOut,
                                               uint32_t *sampleCount, int32_t *sessionsOut);
/* Adds a stored sample again for one session (answers to topic queries).
 * endianness: used when the history endianness is -1. The answer's copy
 * carries the stored sample's inline QoS and, when writeParameters names
 * a topic query, that query's GUID (PID_TOPIC_QUERY_GUID), by which the
 * reader's query queues tell their answers apart on the shared answer
 * channel; a copy the GUID does not fit is given back and the add fails.
 * Returns: 1 (also for a discarded sample, *sampleOut NULL), or 0. */
int PRESWriterHistoryDriver_addHistorical(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                          void **sampleOut, int32_t *sessionId,
                                          void *storedSample, const JIXNtpTime *sourceTimestamp,
                                          int32_t endianness, int skipSendWindow,
                                          int32_t sampleValue,
                                          PRESWriterHistoryDriverWriteParameters *writeParameters,
                                          void *worker);

/* Instances. A nil handle is replaced by the key hash of keySample (fail
 * reason 6 when the type plug-in cannot compute it). registerInstance
 * fills handleOut (isValid 2 with forced MD5 key hashes, else 1);
 * registerInstanceX keys the instance by a GUID (its words in network
 * order). Returns: 1, or 0 with *failReason (mapped). */
int PRESWriterHistoryDriver_registerInstance(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                             PRESWriterHistoryDriverInstanceHandle *handleOut,
                                             const void *keySample,
                                             const PRESWriterHistoryDriverInstanceHandle *handle,
                                             const JIXNtpTime *sourceTimestamp, void *worker);
int PRESWriterHistoryDriver_registerInstanceX(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                              PRESWriterHistoryDriverInstanceHandle *handleOut,
                                              const MIGRtpsGuid *guid,
                                              const JIXNtpTime *sourceTimestamp, void *worker);
/* The handle of a plug-in instance record (either plug-in's, which begins
 * with its key hash): its key hash and length, isValid 1, or 2 with MD5
 * key hashes forced. */
void PRESWriterHistoryDriver_getInstanceHandle(const PRESWriterHistoryDriver *driver,
                                               PRESWriterHistoryDriverInstanceHandle *handleOut,
                                               const void *instance);
/* The handle of a registered instance, else the nil handle. */
void PRESWriterHistoryDriver_lookupInstance(PRESWriterHistoryDriver *driver,
                                            const void *keySample,
                                            PRESWriterHistoryDriverInstanceHandle *handleOut);
void PRESWriterHistoryDriver_lookupInstanceX(PRESWriterHistoryDriver *driver,
                                             const MIGRtpsGuid *guid,
                                             PRESWriterHistoryDriverInstanceHandle *handleOut);
/* Lends the instance record (give it back with returnInstanceLoan unless
 * noLoan). Returns: 1 when found; 0 when absent (no log) or on error. */
int PRESWriterHistoryDriver_getInstance(PRESWriterHistoryDriver *driver, const void *keySample,
                                        const PRESWriterHistoryDriverInstanceHandle *handle,
                                        void **instanceOut, int noLoan);
int PRESWriterHistoryDriver_returnInstanceLoan(PRESWriterHistoryDriver *driver, void *instance);
/* Releases the instance through the plug-in's unregisterInstance.
 * Returns: 1, or 0 with *failReason. */
int PRESWriterHistoryDriver_freeInstance(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                         const void *keySample,
                                         const PRESWriterHistoryDriverInstanceHandle *handle,
                                         void *worker);
/* The plug-in's instance callbacks: serialize the key of a created
 * instance once per encapsulation into its key buffers (2 on failure).
 * Returns: 0 or 2. */
int PRESWriterHistoryDriver_initializeInstance(VEXA_WriterHistory_Listener *listener,
                                               void *instance, int32_t created,
                                               const void *keySample);
int PRESWriterHistoryDriver_finalizeInstance(VEXA_WriterHistory_Listener *listener,
                                             void *instance);

/* Opens a coherent set in the history.
 * Returns: 0 with the set open, or the mapped fail reason. */
int32_t PRESWriterHistoryDriver_beginCoherentChanges(PRESWriterHistoryDriver *driver);

/* ------------------------------------------------------------------------
 * Sample serialization */

/* The write-parameters record the driver hands to addSample: the part the
 * histories read, then the GUIDs the inline QoS carries. All-zero GUIDs
 * are not written. */
struct PRESWriterHistoryDriverWriteParameters {
    VEXA_WriterHistory_WriteParameters history; /* first */
    PRESOriginalWriterInfo identity;            /* explicit when not all zero */
    MIGRtpsGuid directedReaderGuid;             /* 0x0057 */
    MIGRtpsGuid relatedReaderGuid;              /* 0x8010 */
    MIGRtpsGuid sourceGuid;                     /* 0x8011 */
    MIGRtpsGuid relatedSourceGuid;              /* 0x8012 */
};

/* The flags octet of a stored sample (the database history keeps it). */
constexpr uint8_t PRES_WRITERHISTORYDRIVER_SAMPLE_FLAG_LITTLE_ENDIAN = 1;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_SAMPLE_FLAG_INLINE_QOS = 2;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_SAMPLE_FLAG_WRITE = 4;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_SAMPLE_FLAG_KEY_PAYLOAD = 8;

/* The plug-in's initializeSample callback. The plug-in's sample record is
 * read by class id: the in-memory history's session sample (its ninth
 * argument the write-parameters record above), the database history's
 * cached sample (its ninth argument three GUIDs: related reader, source,
 * related source); other classes are taken as the in-memory shapes.
 * firstTime 0 only re-derives the status. endianness -1 or 1: little-endian
 * CDR, else big-endian. extraStatusBits go to status bits 16 and up.
 * Serializes the payload (the data, or the instance's key for a disposal
 * unless key serialization in disposals is disabled) and builds the inline
 * QoS list when a parameter is due.
 * Returns: 0; 1 for an unknown kind ("!precondition\n"); 2 when a step
 * fails (logged with the step), a NULL inline-QoS buffer included. */
int PRESWriterHistoryDriver_initializeSample(
    VEXA_WriterHistory_Listener *listener, void *sample, void *instance, int32_t firstTime,
    int32_t endianness, const VEXA_WriterHistory_SampleIdentity *originalWriterInfo,
    const VEXA_WriterHistory_SampleIdentity *relatedOriginalWriterInfo, int32_t extraStatusBits,
    void *relatedGuids, const void *userData);

/* The largest serialized size of userData (header included) over the
 * writer's encapsulations into *size. Returns: 0. */
int PRESWriterHistoryDriver_getSampleSerializedSize(VEXA_WriterHistory_Listener *listener,
                                                    uint32_t *size, const void *userData);

/* Serializes userData (or, when NULL, the instance's serialized key of
 * encapsulation index keyIndex from key) into a buffer the plug-in's
 * getSerializationBuffer gives. Returns: 1, or 0 (logged). */
int PRESWriterHistoryDriver_serializeSample(PRESWriterHistoryDriver *driver, void *ignored,
                                            REDABuffer *buffer, const void *userData,
                                            const REDABuffer *key, uint16_t encapsulationId,
                                            void *worker);
/* Whether encapsulation index i of the writer is serialized on demand
 * (its entry's lazily got buffer: left empty when a sample is added, and
 * made when the sample is sent). */
int PRESWriterHistoryDriver_isEncapsulationOnDemand(const PRESWriterHistoryDriver *driver,
                                                     int32_t index);
/* The payload flag (generator sample flags: 0x4 data, 0x8 key) of the
 * in-memory history's sample whose forms are made when sent; 0 when the
 * writer has no such form or the sample carries no payload. */
uint8_t PRESWriterHistoryDriver_getOnDemandPayloadFlag(const PRESWriterHistoryDriver *driver,
                                                       const void *sample);
/* The application data of the in-memory history's sample when it is one
 * of the write that is still lending its samples (the caller's data,
 * valid until the write ends), else NULL. */
const void *PRESWriterHistoryDriver_getHeldData(const PRESWriterHistoryDriver *driver,
                                                const void *sample);
/* The serialized key of the in-memory history's sample's instance in
 * encapsulation index i into *key. Returns: 1, or 0 when the sample has
 * none (a keyless type, a marker). */
int PRESWriterHistoryDriver_getSampleKey(const PRESWriterHistoryDriver *driver,
                                         const void *sample, int32_t index, REDABuffer *key);
/* Gives a buffer of serializeSample back. Returns: 1, or 0 (mapped). */
int PRESWriterHistoryDriver_returnSerializationBuffer(PRESWriterHistoryDriver *driver,
                                                      void *ignored, REDABuffer *buffer,
                                                      uint16_t encapsulationId, void *worker);

/* The key hash of a registered instance, each 4-octet group reversed, into
 * handle. Returns: 1, or 0 with *failReason (may be NULL): the mapped
 * plug-in reason, or 5 for an unknown or unregistered instance. */
int PRESWriterHistoryDriver_getKeyX(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                    MIGRtpsKeyHash *handle, const MIGRtpsKeyHash *instanceHandle,
                                    void *worker);
/* Deserializes the instance's first serialized key into keyHolder.
 * Returns: 1, or 0 with *failReason: 12 for an unknown or unregistered
 * instance, 11 when the key does not deserialize, else the mapped reason. */
int PRESWriterHistoryDriver_getKey(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                   void *keyHolder, const MIGRtpsKeyHash *instanceHandle,
                                   void *worker);

/* ------------------------------------------------------------------------
 * History settings, statistics and iteration. Each forwards to one plug-in
 * slot; a plug-in failure is mapped and logged once with the slot's name.
 * The driver's copies (lifespan, deadline period, send windows) keep the
 * new value even when the plug-in refuses it. */

/* Sets the lifespan (the driver's copy first; the copy is what the plug-in
 * gets) or the deadline period (likewise).
 * Returns: 0, or the mapped fail reason. */
int32_t PRESWriterHistoryDriver_setLifespan(PRESWriterHistoryDriver *driver,
                                            const JIXNtpTime *lifespan);
int32_t PRESWriterHistoryDriver_setDeadlinePeriod(PRESWriterHistoryDriver *driver,
                                                  const JIXNtpTime *period);
/* Keep durations: the range, one session's scaled duration, and the mode
 * of the given sessions. Returns: 0 or the mapped reason; the mode 1/0. */
int32_t PRESWriterHistoryDriver_setSampleKeepDuration(PRESWriterHistoryDriver *driver,
                                                      const JIXNtpTime *minimum,
                                                      const JIXNtpTime *maximum);
int32_t PRESWriterHistoryDriver_scaleSampleKeepDuration(PRESWriterHistoryDriver *driver,
                                                        int32_t sessionId,
                                                        const JIXNtpTime *keepDuration);
int PRESWriterHistoryDriver_setSampleKeepDurationMode(PRESWriterHistoryDriver *driver,
                                                      int32_t count, const int32_t *sessionIds,
                                                      int positiveAckExpected, int mode);
/* Autopurge delays. Returns: 0, or the mapped fail reason. */
int32_t PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay(PRESWriterHistoryDriver *driver,
                                                                   const JIXNtpTime *delay);
int32_t PRESWriterHistoryDriver_setAutopurgeInstanceOnUnregisterDelay(
    PRESWriterHistoryDriver *driver, const JIXNtpTime *delay);
/* Statistics. Returns: 1, or 0 with an error line. */
int PRESWriterHistoryDriver_getStatistics(PRESWriterHistoryDriver *driver,
                                          VEXA_WriterHistory_Statistics *statistics);
int PRESWriterHistoryDriver_setStatistics(PRESWriterHistoryDriver *driver,
                                          const VEXA_WriterHistory_Statistics *statistics);
/* Durable-subscription information of the subscription name (plug-in
 * owned), and its replacement. Returns: 1, or 0 with an error line. */
int PRESWriterHistoryDriver_getDurableSubscriptionInfo(PRESWriterHistoryDriver *driver,
                                                       void **info, const char *name);
int PRESWriterHistoryDriver_setDurableSubscriptionInfo(PRESWriterHistoryDriver *driver,
                                                       const void *info);
/* Hands the durable subscriptions to the plug-in. On success the driver
 * remembers that they are set (from then on every acknowledgement and
 * completion serves the unblock requests) and, when the plug-in made
 * samples reclaimable and worker is not NULL, serves the requests.
 * Returns: 1, or 0 with a warning. */
int PRESWriterHistoryDriver_setDurableSubscriptions(PRESWriterHistoryDriver *driver,
                                                    const void *subscriptions, int32_t count,
                                                    void *worker);
/* The samples of one session into *count. *failReason (may be NULL) is 1
 * until the call succeeds. Returns: 1, or 0 (mapped). */
int PRESWriterHistoryDriver_getSessionSampleCount(PRESWriterHistoryDriver *driver,
                                                  int32_t *failReason, int32_t *count,
                                                  int32_t sessionId);
/* Gives every session with identifier sessionId the window newSize; the
 * smallest window over all sessions afterwards goes to *smallest (may be
 * NULL) and to the send-window check (0 or less: no check). */
void PRESWriterHistoryDriver_setSendWindowSize(PRESWriterHistoryDriver *driver, int32_t *smallest,
                                               int32_t newSize, int32_t sessionId);
/* The plug-in's writer information of a session into *list (plug-in
 * owned); for a GROUP-scope writer (service kind not 1) whose session has
 * a batch in progress, the batch record's entry instead (driver owned,
 * valid until the next call for that session or the driver's deletion).
 * Returns: 1, or 0 with an error line. */
int PRESWriterHistoryDriver_getWriterInfo(PRESWriterHistoryDriver *driver, void **list,
                                          int32_t sessionId);
struct MIGRtpsWriterInfo;
/* The batch record's entry of session sessionId (WriterHistoryDriverBatchWrite.cpp):
 * pluginInfo's writer with one virtual writer (pluginInfo's first, else
 * the writer's own virtual GUID), its last virtual SN raised to the
 * batch's last of that virtual writer, its last RTPS SN unknown.
 * Returns: the entry, or NULL when the session has no batch in progress
 * with samples (or pluginInfo is NULL). */
MIGRtpsWriterInfo *PRESWriterHistoryDriver_getBatchWriterInfo(PRESWriterHistoryDriver *driver,
                                                              int32_t sessionId,
                                                              const MIGRtpsWriterInfo *pluginInfo);
/* Instance iteration (one at a time per history): begin, then the next
 * registered instance (unregistered ones skipped) or NULL at the end or on
 * a plug-in failure (logged), then end.
 * Returns: begin and end 0 or the mapped reason. */
int32_t PRESWriterHistoryDriver_beginInstanceIteration(PRESWriterHistoryDriver *driver);
void *PRESWriterHistoryDriver_getInstanceIteration(PRESWriterHistoryDriver *driver);
int32_t PRESWriterHistoryDriver_endInstanceIteration(PRESWriterHistoryDriver *driver);
/* Whether a plug-in instance record is registered (read by class). */
int PRESWriterHistoryDriver_isInstanceRegistered(const PRESWriterHistoryDriver *driver,
                                                 const void *instance);
/* The key hash of a plug-in instance record (read by class), as the
 * driver's handles carry it. */
void PRESWriterHistoryDriver_getInstanceKeyHash(const PRESWriterHistoryDriver *driver,
                                                const void *instance, MIGRtpsKeyHash *keyHash);
/* Missed deadlines up to now into *missedCount; handle (may be NULL) gets
 * an offending instance, isValid 0 for a keyless type, else 2 with forced
 * MD5 key hashes and 1 otherwise; nextDeadline (may be NULL) the plug-in's
 * next deadline. Returns: 1, or 0 (mapped). */
int PRESWriterHistoryDriver_checkDeadline(PRESWriterHistoryDriver *driver, int32_t *missedCount,
                                          PRESWriterHistoryDriverInstanceHandle *handle,
                                          const JIXNtpTime *now, JIXNtpTime *nextDeadline);
/* The keep-duration check of one session: the driver's first
 * non-reclaimable timestamp is updated and copied to *firstNonReclaimableTime
 * (may be NULL), the session's first non-reclaimable SN to *firstSn (may
 * be NULL); then the unblock rule of the completions.
 * Returns: 1, or 0 (mapped). */
int PRESWriterHistoryDriver_checkSampleKeepDuration(PRESWriterHistoryDriver *driver,
                                                    const JIXNtpTime *now,
                                                    JIXNtpTime *firstNonReclaimableTime,
                                                    REDASequenceNumber *firstSn,
                                                    int32_t sessionId, void *worker);
/* Removes samples whose lifespan ended (only the first when onlyOne). A
 * non-zero number serves the unblock requests; with both out-parameters
 * the session's first available SN and virtual SN are refreshed.
 * Returns: the plug-in's number, 0 on failure (mapped). */
int PRESWriterHistoryDriver_pruneLifespanExpiredEntries(PRESWriterHistoryDriver *driver,
                                                        REDASequenceNumber *firstAvailableSn,
                                                        REDASequenceNumber *firstAvailableVirtualSn,
                                                        int32_t sessionId, const JIXNtpTime *now,
                                                        int onlyOne, void *worker);

/* The first available SN and virtual SN of count sessions (sessionIds as
 * the history numbers them; -1 the whole history) into firstSns[i] and
 * firstVirtualSns[i], as the history holds them now.
 * Returns: 1, or 0 (logged "get_first_available_sn"). */
int PRESWriterHistoryDriver_getFirstAvailableSn(PRESWriterHistoryDriver *driver,
                                                REDASequenceNumber *firstSns,
                                                REDASequenceNumber *firstVirtualSns, int32_t count,
                                                const int32_t *sessionIds);

/* ------------------------------------------------------------------------
 * Writer-side filtering */

/* The "JAVA" type plug-in kind: like dynamic data
 * (PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA), always filtered on serialized data. */
constexpr uint32_t PRES_WRITERHISTORYDRIVER_TYPEPLUGIN_KIND_JAVA = 0x4A415641;

/* What a filter learns of a sample besides its data: the related original
 * writer (sequence number high -1, low 0xFFFFFFFF when none), the related
 * source and related reader GUIDs (all zero when none), and a value. */
struct PRESWriterHistoryDriverFilterInput {
    MIGRtpsGuid relatedWriterGuid;
    REDASequenceNumber relatedWriterSn;
    MIGRtpsGuid relatedSourceGuid;
    MIGRtpsGuid relatedReaderGuid;
    int32_t value;
};

/* Makes input empty. */
void PRESWriterHistoryDriverFilterInput_initialize(PRESWriterHistoryDriverFilterInput *input);

/* Returns: 1 when samples are filtered on their serialized data: always for
 * the dynamic-data and "JAVA" type plug-in kinds, else the driver's
 * setting ("dds.data_writer.test.filter_on_serialized_only"). */
int PRESWriterHistoryDriver_filterOnSerializeData(const PRESWriterHistoryDriver *driver);

/* Reads the filter input out of a stored inline-QoS list of length octets
 * (little-endian unless bigEndian): 0x800F (related original writer),
 * 0x8012 (related source GUID) and 0x8010 (related reader GUID); bit
 * 0x4000 of an id is ignored; the walk stops at the sentinel or once all
 * three were found. The list may come from a database row: every value is
 * read within its parameter and the walk stays within length.
 * Returns: 1; 0 with a warning when the list ends without a sentinel or a
 * parameter passes the list's end or is too short for its value (input
 * keeps what was read before). */
int PRESWriterHistoryDriver_readFilterInput(PRESWriterHistoryDriverFilterInput *input,
                                            const char *list, int32_t length, int bigEndian);

/* One remote reader's (or topic query's) filter, given by the caller. Both
 * functions take (context, user data, compiled filter, the sample or a
 * stream over its serialized data after the encapsulation header, the
 * filter sample information) and return nonzero when the sample passes. */
typedef int (*PRESWriterHistoryDriverEvaluateSampleFnc)(int32_t context, void *userData,
                                                        void *compiledFilter, const void *sample,
                                                        const PRESFilterSampleInfo *info);
typedef int (*PRESWriterHistoryDriverEvaluateSerializedFnc)(int32_t context, void *userData,
                                                            void *compiledFilter,
                                                            JIXCdrStream *stream,
                                                            const PRESFilterSampleInfo *info);
struct PRESWriterHistoryDriverFilter {
    int32_t context;                                     /* passed first */
    void *compiledFilter;                                /* not owned */
    PRESWriterHistoryDriverEvaluateSampleFnc evaluate;   /* on a deserialized sample */
    PRESWriterHistoryDriverEvaluateSerializedFnc evaluateOnSerialized;
    void *userData;                                      /* not owned */
    int32_t serializedAllowed;                           /* 1: may evaluate serialized data */
};

/* One channel (history session) of a multi-channel writer: the filter a
 * sample must pass to go into the channel's session. Owned by the
 * driver's creator, which keeps it alive as long as the driver. */
struct PRESWriterHistoryDriverChannel {
    PRESWriterHistoryDriverFilter filter; /* evaluate NULL: no filter */
    int32_t takesEverySample;             /* 1: passes without evaluation */
    int32_t keyOnly;                      /* returned as the remember flag */
    int32_t evaluateWithoutSample;        /* 1: may be asked with no sample */
};

/* The history's evaluateSample callback (installed when the property has
 * channels): whether the session sessionIndex (the channel of that index)
 * takes sampleData. The filter sees the related identities of filterInfo;
 * it reads the application's sample for plain and generated types, and
 * the sample serialized (no encapsulation header, the plain CDR
 * encapsulation's byte order) for the others, such as dynamic data, and
 * whenever it has only the serialized-data operation.
 * Returns: 0 with *pass and *remember set; 1 (precondition) without a
 * sample when the channel may not be asked so, or for an index past the
 * channels; 2 when the evaluation cannot run (logged: no plain CDR
 * encapsulation, no serialized-data operation, no scratch buffer, or the
 * serialization failed). */
int PRESWriterHistoryDriver_evaluateSample(VEXA_WriterHistory_Listener *listener,
                                           const void *sampleData,
                                           const VEXA_WriterHistory_FilterSampleInfo *filterInfo,
                                           int32_t sessionIndex, int *pass, int32_t *remember);

/* Evaluates filter on a stored sample of this driver's history (its plain
 * CDR encapsulation, decoded when protected): deserialized into the
 * driver's shared sample unless the driver filters on serialized data and
 * the filter allows it, else on the serialized data after its header
 * (ids 0 and 2 big endian, 1 and 3 little endian). *pass is written only on
 * success. Returns: 1 evaluated, 0 error (logged). */
int PRESWriterHistoryDriver_evaluateFilter(PRESWriterHistoryDriver *driver, int *pass,
                                           const void *sample,
                                           const PRESWriterHistoryDriverFilter *filter);

/* Whether sample, stored in this driver's history, holds the serialized
 * data PRESWriterHistoryDriver_evaluateFilter reads (a lazily serialized
 * sample of the in-memory history has none until it is sent). */
int PRESWriterHistoryDriver_hasStoredSerializedData(const PRESWriterHistoryDriver *driver,
                                                    const void *sample);

/* An iterator over one session of the history answering a topic query:
 * the samples up to the last SN available when it was created that the
 * query's filter takes. Owned by the caller; one at a time per session
 * (the plug-in keeps one sample iteration per session). */
struct PRESWriterHistoryQueryIterator {
    PRESWriterHistoryDriver *driver;      /* not owned */
    PRESWriterHistoryDriverFilter filter; /* copied at creation */
    REDASequenceNumber currentSn;         /* last delivered (or passed) */
    REDASequenceNumber lastSn;            /* fixed at creation */
    int32_t sessionId;
    int32_t stuck; /* 1: the last step failed in the history, logged; a repeat is not */
};

/* Sets iterator up over session sessionId with a copy of filter.
 * Returns: 1, or 0 (logged "get_last_available_sn"). */
int PRESWriterHistoryDriver_createQueryIterator(PRESWriterHistoryDriver *driver,
                                                PRESWriterHistoryQueryIterator *iterator,
                                                const PRESWriterHistoryDriverFilter *filter,
                                                int32_t sessionId);
/* Starts after the current SN. Returns: 1, or 0 when there is nothing to
 * iterate (silent) or the plug-in fails (logged). */
int PRESWriterHistoryQueryIterator_begin(PRESWriterHistoryQueryIterator *iterator);
/* The next sample the filter takes into *sample, NULL at the end (past
 * the last SN). Unregistrations and disposals without payload come
 * unfiltered; end markers are skipped. Returns: 1, or 0 (logged, except a
 * failure of the history repeating the last step's: stuck stays 1 until
 * a step of the history goes through again). */
int PRESWriterHistoryQueryIterator_next(PRESWriterHistoryQueryIterator *iterator, void **sample);
/* Steps the current SN back by one: the next begin starts at the sample
 * last delivered (one that could not be sent). */
void PRESWriterHistoryQueryIterator_previous(PRESWriterHistoryQueryIterator *iterator);
/* Ends the sample iteration. Returns: 1, or 0 (logged). */
int PRESWriterHistoryQueryIterator_finish(PRESWriterHistoryQueryIterator *iterator);

/* A remote reader whose key-only filter rejects an instance: a node of the
 * instance's filtered-reader list, from the driver's node pool (user-keyed
 * writers with key-only filters). */
struct PRESWriterHistoryDriverFilteredReaderNode {
    REDAInlineListNode node; /* first member */
    uint8_t readerId[16];    /* the presentation writer's reader identity */
};

/* Adds readerId to the instance's list (the in-memory history's instances
 * keep one; the database history's do not).
 * Returns: 1, or 0 with "!get filtered reader node" (no node left, no pool,
 * or an instance without a list). */
int PRESWriterHistoryDriver_addFilteredReaderToInstance(PRESWriterHistoryDriver *driver,
                                                        void *instance, const uint8_t readerId[16]);
/* Unlinks node from the instance's list and returns it to the pool. */
void PRESWriterHistoryDriver_removeFilteredReaderFromInstance(
    PRESWriterHistoryDriver *driver, void *instance, PRESWriterHistoryDriverFilteredReaderNode *node);
/* Returns every node of the instance's list to the pool. */
void PRESWriterHistoryDriver_resetFilteredReaderList(PRESWriterHistoryDriver *driver, void *instance);
/* The instance's list (read by class), or NULL when its record keeps none. */
REDAInlineList *PRESWriterHistoryDriver_getFilteredReaderList(const PRESWriterHistoryDriver *driver,
                                                              void *instance);

/* The filter input of a stored sample of this driver's history (read by
 * class; a sample without a list gives the empty input).
 * Returns: as PRESWriterHistoryDriver_readFilterInput. */
int PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(
    PRESWriterHistoryDriver *driver, const void *sample, PRESWriterHistoryDriverFilterInput *input);

/* Filter index that names no filter. */
constexpr int32_t PRES_WRITERHISTORYDRIVER_NO_FILTER_INDEX = 0x7FFFFFFF;

/* Whether the driver keeps a filter status per stored sample: the
 * property's maxRemoteReaderFilters is not -1 and filterStatusEnabled is
 * set, and the history's samples carry one (the in-memory history's do,
 * the database history's do not). */
int PRESWriterHistoryDriver_hasPerSampleFilterStatus(const PRESWriterHistoryDriver *driver);

/* Finds a stored sample for sending (repairs, late joiners, the write
 * path's own just-added sample) through the plug-in's findSample with
 * firstSn .. followingVirtualSn (out-parameters of the slot, may be NULL),
 * sessionId, sn and remoteReader, and settles filter index filterIndex in
 * the caller's status: evaluated on demand, copied from the sample's
 * status, or marked not yet evaluated (with the caller's highest evaluated
 * pair recomputed), by the refilter kind and the per-sample status.
 * filterIndex PRES_WRITERHISTORYDRIVER_NO_FILTER_INDEX (or negative) is
 * no filter; filter may be NULL.
 * Returns: 1 with *found 1 and *sample, or *found 0 when the sample is not
 * available; 0 with *found COMMEND_WRITER_SAMPLE_HELD, not logged here, when
 * the plug-in has the sample but no room to lend it now (out of resources:
 * the plug-in says so itself); 0 when the plug-in fails (mapped, "find_sample") or the index
 * lies beyond the filter status's pairs ("filter index", logged; the
 * sample's loan given back). */
int PRESWriterHistoryDriver_requestData(PRESWriterHistoryDriver *driver, void **sample, int *found,
                                        REDASequenceNumber *firstSn,
                                        REDASequenceNumber *followingSn,
                                        REDASequenceNumber *firstVirtualSn,
                                        REDASequenceNumber *followingVirtualSn, int32_t sessionId,
                                        int32_t filterIndex, COMMENDFilterStatus *filterStatus,
                                        const PRESWriterHistoryDriverFilter *filter,
                                        const REDASequenceNumber *sn,
                                        const MIGRtpsGuid *remoteReader, void *worker);

/* Re-evaluates filter index filterIndex on every stored write of the
 * sessions after a reader's filter changed (with per-sample filter status
 * and at least one session): with filter, each result is stored in the
 * sample's status; without one (the reader has none any more), the index
 * is marked not yet evaluated. A write without CDR data stops it ("Lazy
 * serialization is not supported with REFILTER_ALL").
 * Returns: 1, or 0 when it stopped early (logged). */
int PRESWriterHistoryDriver_refilter(PRESWriterHistoryDriver *driver, int32_t filterIndex,
                                     const PRESWriterHistoryDriverFilter *filter,
                                     int32_t sessionCount, const int32_t *sessionIds);

/* Copies a stored sample's filter status into status (per-sample filter
 * status only). Returns: 1 when copied, else 0. */
int PRESWriterHistoryDriver_updateFilterStatus(const PRESWriterHistoryDriver *driver,
                                               const void *sample, COMMENDFilterStatus *status);

/* ------------------------------------------------------------------------
 * Payload protection, signatures and local crypto tokens */

/* Encodes in into out with cryptoHandle through the context's participant;
 * out->length is the capacity on entry and the encoded length on return.
 * Returns: 0; 3 (silent) when the encoded size exceeds the capacity; 2
 * (logged) when encoding fails or reports more than the capacity. */
int PRESWriterHistoryDriverSecurity_encode(const PRESWriterHistoryDriverSecurityContext *context,
                                           REDABuffer *out, const REDABuffer *in,
                                           void *cryptoHandle);
/* The MD5 digest of data without its 4-octet encapsulation header (of
 * nothing when there is no data or less than 4 octets) into digest. */
void PRESWriterHistoryDriver_getSampleHash(const PRESWriterHistoryDriver *driver,
                                           JIXOsapiHash *digest, const REDABuffer *data);
/* Fills signature (cleared first): the participant's increased session
 * epoch sign-extended, the session nonce, and the signature of the
 * marshalled epoch, nonce, status bits 0 and 1 and digest (may be NULL);
 * without security operations the value "Test" (warned once per driver).
 * Returns: 1, or 0 (logged). */
int PRESWriterHistoryDriver_generateSampleSignature(PRESWriterHistoryDriver *driver,
                                                    PRESSampleSignature *signature,
                                                    MIGRtpsStatusInfo statusInfo,
                                                    const JIXOsapiHash *digest);
/* A scratch buffer of size octets: the preallocated one (batch or single)
 * when it is large enough, else a new heap buffer (NULL when the heap
 * fails). Give it back with returnSampleBuffer within the same operation. */
char *PRESWriterHistoryDriver_getSampleBufferWithSize(PRESWriterHistoryDriver *driver,
                                                      int32_t size, int batch);
void PRESWriterHistoryDriver_returnSampleBuffer(PRESWriterHistoryDriver *driver, char *buffer);
/* The plain view of a stored payload: *stream is storedStream itself
 * without a crypto handle, else scratchStream over the driver's decoding
 * buffer with the decoded data (byte order and encapsulation of
 * storedStream). Give the buffer back with returnDecodingBuffers.
 * Returns: 1, or 0 (logged; nothing held). */
int PRESWriterHistoryDriver_assertDecodedStream(PRESWriterHistoryDriver *driver,
                                                JIXCdrStream **stream, JIXCdrStream *scratchStream,
                                                JIXCdrStream *storedStream);
void PRESWriterHistoryDriver_returnDecodingBuffers(PRESWriterHistoryDriver *driver);
/* Creates the writer's local tokens and encodes them under keyText into
 * property->cryptoTokens (a new heap buffer). *tokenSample gets the
 * channel sample to hand to returnCryptoTokens. Returns: 1, or 0 (logged;
 * the sample back in the channel, nothing held), also for a NULL or empty
 * keyText: there is no built-in one. */
int PRESWriterHistoryDriver_getCryptoTokens(PRESWriterHistoryDriver *driver, void **tokenSample,
                                            VEXA_WriterHistory_Property *property,
                                            const char *keyText);
/* Frees property's token buffer and returns tokenSample (may be NULL) to
 * the channel. */
void PRESWriterHistoryDriver_returnCryptoTokens(PRESWriterHistoryDriver *driver,
                                                VEXA_WriterHistory_Property *property,
                                                void *tokenSample);
/* Decodes stored tokens under keyText and installs them for the writer's
 * crypto handle. Returns: 1, or 0 (logged; a wrong key text names the
 * key-material setting; a NULL or empty one is refused). */
int PRESWriterHistoryDriver_setCryptoTokens(PRESWriterHistoryDriver *driver,
                                            const VEXA_WriterHistory_CryptoTokens *tokens,
                                            const char *keyText);

/* Batches, the bytes of their sample information and the batched write
 * with its groups and flush (WriterHistoryDriverBatch.h), are declared in
 * a header of their own, part of this interface. */
#include "presentation/WriterHistoryDriverBatch.h"

#endif
