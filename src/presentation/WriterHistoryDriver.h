/* PRESWriterHistoryDriver: a data writer's way into its writer history. This
 * header holds the writer-history settings the service hands the driver
 * (PRESWriterHistoryDriverProperty) and their conversion into the history
 * property record a writer-history plug-in's createHistory reads.
 * Layer: presentation. Threads: the conversion keeps no state and may run
 * on any thread; its inputs must not change while it runs.
 * Ownership: the conversion writes into records the caller owns; the
 * history property it builds points into the caller's arrays. */
#ifndef PRESENTATION_WRITERHISTORYDRIVER_H
#define PRESENTATION_WRITERHISTORYDRIVER_H

#include "presentation/TypePlugin.h"

#include "platform/NtpTime.h"
#include "writer_history/WriterHistory.h"

#include <cstdint>

/* Reliability kinds of PRESWriterHistoryDriverProperty.reliabilityKind. */
constexpr int32_t PRES_WRITERHISTORYDRIVER_BEST_EFFORT = 1;
constexpr int32_t PRES_WRITERHISTORYDRIVER_RELIABLE = 2;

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
    int32_t channelCount;             /* entries of channelFlags; 0: none */
    const int32_t *channelFlags;      /* per channel; 0: not cacheable */
    int32_t bufferSizeThreshold;      /* negative: none */
    PRESWriterHistoryDriverBatchProperty batch;
    JIXNtpTime lifespan;              /* infinite: none */
    PRESWriterHistoryDriverAllocation unblockRequestAllocation;
    PRESWriterHistoryDriverAllocation virtualWriterAllocation;
    int32_t refilterKind;             /* 0 none, 1 all, 2 on demand */
    int32_t maxRemoteReaderFilters;   /* default 32; -1: no filter status */
    int32_t filterStatusEnabled;      /* always 1 */
    int32_t keyOnlyFilterEnabled;     /* 1: filtered-reader node pool */
    PRESWriterHistoryDriverAllocation keyOnlyFilterAllocation;
    PRESWriterHistoryDriverTurboModeProperty turboMode;
    int32_t use42eAlignment;          /* returned as stored */
    int32_t filterOnSerializedData;   /* property default */
    const char *keyMaterial;          /* may be NULL */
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
 * instance limits, the best-effort flag (reserved1), the access scope
 * (reserved2), the destination-order flag and tolerance, the inline-QoS
 * bound, the non-cacheable sessions from the channel list (their indices
 * written into sessionIds, which has room for channelCount entries), the
 * per-encapsulation sample and key sizes (into sampleSizes and keySizes,
 * encapsulationCount entries each) and the batch limits. *largestSample
 * gets the largest sample over the encapsulations.
 * keyKind: the type plug-in's key kind. encapsulations: at least one.
 * Returns: 1, or 0 with "!precondition\n" logged when batching has neither
 * max samples nor max data bytes finite, a size slot it needs is missing,
 * a derived limit exceeds INT32_MAX, or the smallest minimum sample size
 * is 0 while the batch sample limit must be derived from it. */
int PRESWriterHistoryDriver_propertyToWriterHistoryProperty(
    VEXA_WriterHistory_Property *out, VEXA_WriterHistory_SizeAlignment *sampleSizes,
    VEXA_WriterHistory_SizeAlignment *keySizes, int32_t *largestSample, int32_t *sessionIds,
    const PRESWriterHistoryDriverProperty *property, const PRESTypePlugin *typePlugin,
    PRESTypePluginEndpointData endpointData, int32_t keyKind, int32_t encapsulationCount,
    const PRESTypePluginEncapsulationInfo *encapsulations);

#endif
