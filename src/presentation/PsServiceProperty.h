/* PsServiceProperty: the property forms by which the layers above describe a
 * local writer to the publication and subscription service, the part of
 * them a writer record keeps, the copies between the two in both
 * directions (creation, modification with its immutable members, copy-out
 * into caller buffers) and the compare and print functions of the endpoint
 * and group tables.
 *
 * The record keeps the writer's QoS in PRESPsServiceWriterQos, the last
 * member of the writer's read-write area (PsServiceImpl.h). Deep members
 * (user data, property list, availability's groups, entity name) are
 * copied into buffers the record already has: the record's creator gives
 * them; a copy that does not fit fails. The encapsulation array is the
 * record's own heap block, freed by PRESPsServiceWriterQos_finalize.
 *
 * Layer: presentation. Threads: the copies run under the group's area that
 * guards the record; the compare and print functions under the table's.
 * Ownership: properties and their buffers are the caller's. */
#ifndef PRESENTATION_PSSERVICEPROPERTY_H
#define PRESENTATION_PSSERVICEPROPERTY_H

#include "presentation/ParticipantProperty.h"
#include "presentation/PresentationTypes.h"

#include "cdr/TypeObjectFactory.h"
#include "datastruct/Worker.h"
#include "platform/NtpTime.h"
#include "platform/Thread.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

struct PRESFlowController; /* FlowController.h */
struct PRESPsService;      /* PsServiceImpl.h */

/* Reliability kinds; a record keeps only "reliable" (kind 2). */
constexpr int32_t PRES_RELIABILITY_BEST_EFFORT = 1;
constexpr int32_t PRES_RELIABILITY_RELIABLE = 2;
/* Acknowledgment kind 0; any other value is application-level. */
constexpr int32_t PRES_ACKNOWLEDGMENT_PROTOCOL = 0;

/* Flags of a writer or reader property. */
constexpr uint32_t PRES_PS_ENDPOINT_FLAG_STATEFUL = 0x1;
constexpr uint32_t PRES_PS_ENDPOINT_FLAG_STATELESS = 0x2;
constexpr uint32_t PRES_PS_ENDPOINT_FLAG_STATELESS_BIT2 = 0x4;
constexpr uint32_t PRES_PS_ENDPOINT_FLAG_STATELESS_BIT4 = 0x10;
constexpr uint32_t PRES_PS_ENDPOINT_FLAG_STATELESS_BIT5 = 0x20;

/* Size of the transport selection in presentation form. */
constexpr int PRES_PS_TRANSPORT_ALIASES_SIZE = 129;

/* ------------------------------------------------------------------------
 * Policy parts of the property forms (members in property order) */

struct PRESPsSecurityAttributes {
    uint64_t words[2];
};

struct PRESPsReliabilityQos {
    int32_t kind; /* PRES_RELIABILITY_* */
    JIXNtpTime maxBlockingTime;
    int32_t acknowledgmentKind; /* PRES_ACKNOWLEDGMENT_PROTOCOL or application */
};

struct PRESPsLivelinessQos {
    int32_t kind; /* 0 automatic */
    JIXNtpTime leaseDuration;
    int32_t assertionsPerLeaseDuration;
};

struct PRESPsDurabilityQos {
    int32_t kind; /* 0 volatile */
    int32_t directCommunication;
};

struct PRESPsHistoryQos {
    int32_t kind; /* 0 keep last, 1 keep all */
    int32_t refilter;
    int32_t depth;
};

/* Allocation form of samples and instances, then the per-instance and hash
 * settings. */
struct PRESPsResourceLimitsQos {
    int32_t initialSamples;
    int32_t maxSamples;
    int32_t sampleIncrement;
    int32_t initialInstances;
    int32_t maxInstances;
    int32_t instanceIncrement;
    int32_t maxSamplesPerInstance;
    int32_t instanceHashBuckets;
};

struct PRESPsDurabilityServiceQos {
    JIXNtpTime cleanupDelay;
    PRESPsHistoryQos history;
    PRESPsResourceLimitsQos resourceLimits;
};

struct PRESPsDestinationOrderQos {
    int32_t kind;
    int32_t scope;
    JIXNtpTime sourceTimestampTolerance;
};

/* A publisher thread's settings: priority, stack size, option mask and
 * CPU list, as the thread factory takes them. */
struct PRESPsThreadSettings {
    int32_t priority;
    int32_t stackSize;
    int32_t mask;
    JIXOsapiCpuBitmap cpus;
};

/* The publisher's asynchronous publisher QoS (all zero: nothing
 * disabled, default threads). */
struct PRESPsAsynchronousPublisherQos {
    int32_t disableAsynchronousWrite; /* boolean */
    PRESPsThreadSettings thread;
    int32_t disableAsynchronousBatch; /* boolean: no batch-flush thread, no finite flush delay */
    PRESPsThreadSettings asynchronousBatchThread;
    int32_t asynchronousBatchBlockingKind; /* 0 semaphore, 1 spin */
    int32_t disableTopicQueryPublication;  /* boolean */
    PRESPsThreadSettings topicQueryPublicationThread;
};

struct PRESPsPresentationQos {
    int32_t accessScope; /* PRES_ACCESS_SCOPE_* */
    int32_t coherentAccess;
    int32_t orderedAccess;
};

struct PRESPsWriterResourceLimitsQos {
    int32_t initialConcurrentBlockingThreads;
    int32_t maxConcurrentBlockingThreads;
    int32_t serviceLimit1;
    int32_t serviceLimit2;
    int32_t maxRemoteReaderFilters;
    int32_t initialBatches;
    int32_t maxBatches;
    int32_t cookieMaxLength;
    int32_t instanceReplacement;
    int32_t replaceEmptyInstances;
    int32_t autoregisterInstances;
    int32_t initialVirtualWriters;
    int32_t maxVirtualWriters;
    int32_t maxRemoteReaders;
    int32_t maxAppAckRemoteReaders;
    int32_t initialActiveTopicQueries;
    int32_t maxActiveTopicQueries;
};

struct PRESPsWriterDataLifecycleQos {
    int32_t autodisposeUnregisteredInstances;
    JIXNtpTime autopurgeUnregisteredInstancesDelay;
    JIXNtpTime autopurgeDisposedInstancesDelay;
};

struct PRESPsBatchQos {
    int32_t enable;
    int32_t maxDataBytes;
    int32_t maxMetaDataBytes;
    int32_t maxSamples;
    JIXNtpTime maxFlushDelay;
    JIXNtpTime sourceTimestampResolution;
    int32_t threadSafeWrite;
};

struct PRESPsKeyHashQos {
    int32_t disableInlineKeyHash;
    int32_t serializeKeyWithDispose;
    int32_t serviceFlag;
};

struct PRESPsEncapsulations {
    int32_t count;
    int32_t maximum;
    uint16_t *entries; /* property: the caller's; record: its own heap block */
};

struct PRESPsSequenceNumber {
    int32_t high;
    uint32_t low;
};

struct PRESPsTopicQueryDispatchQos {
    int32_t enable;
    JIXNtpTime publicationPeriod;
    int32_t samplesPerPeriod;
};

/* A reliable writer's protocol settings; a stateless writer (flags bit 1)
 * reads the first four members as its paired object id, broadcast period,
 * second duration and third value (PRESPsStatelessWriterSettings). */
struct PRESPsReliableWriterSettings {
    int32_t lowWatermark;
    int32_t highWatermark;
    JIXNtpTime heartbeatPeriod;
    JIXNtpTime fastHeartbeatPeriod;
    JIXNtpTime lateJoinerHeartbeatPeriod;
    JIXNtpTime virtualHeartbeatPeriod;
    int32_t samplesPerVirtualHeartbeat;
    int32_t maxHeartbeatRetries;
    JIXNtpTime minNackResponseDelay;
    JIXNtpTime maxNackResponseDelay;
    JIXNtpTime nackSuppressionDuration;
    int32_t heartbeatsPerMaxSamples;
    int32_t maxBytesPerNackResponse;
    int32_t pushOnWrite;
    int32_t inactivateNonprogressingReaders;
    JIXNtpTime furtherDuration1;
    JIXNtpTime furtherDuration2;
    int32_t furtherCount1;
    JIXNtpTime minKeepDuration; /* disable-positive-acks keep durations */
    JIXNtpTime maxKeepDuration;
    JIXNtpTime sampleMinimumSeparation;
    int32_t enableAdaptiveKeepDuration;
    int32_t enableSpinWait;
    int32_t keepDurationIncreaseFactor;
    int32_t keepDurationDecreaseFactor;
    int32_t furtherCount2;
    int32_t minSendWindowSize;
    int32_t maxSendWindowSize;
    JIXNtpTime sendWindowUpdatePeriod;
    int32_t sendWindowIncreaseFactor;
    int32_t sendWindowDecreaseFactor;
    int32_t multicastResendThreshold;
    int32_t enableMulticastPeriodicHeartbeat;
    int32_t propagateAppAckWithNoResponse;
};

struct PRESPsStatelessWriterSettings {
    uint32_t pairedObjectId;
    JIXNtpTime broadcastPeriod;
    JIXNtpTime secondDuration;
    int32_t thirdValue;
};

union PRESPsWriterProtocolSettings {
    PRESPsReliableWriterSettings reliable;
    PRESPsStatelessWriterSettings stateless;
};

/* ------------------------------------------------------------------------
 * The writer property (members in order; defaults in
 * PRESPsServiceWriterProperty_getDefault) */

struct PRESPsServiceWriterProperty {
    uint32_t serviceId;
    int32_t transportPriority;
    uint8_t transportAliases[PRES_PS_TRANSPORT_ALIASES_SIZE];
    PRESPsSecurityAttributes securityAttributes;
    PRESLocatorDerivableQosPolicy unicastLocators;
    char *topicName; /* 256-octet caller buffer; filled only by the copy-out */
    char *typeName;
    uint32_t keyWord; /* filled only by the copy-out */
    PRESPsReliabilityQos reliability;
    int32_t maxSamplesCopy;
    int32_t ownershipStrength; /* >= 0 */
    JIXNtpTime strengthDuration;
    PRESPsLivelinessQos liveliness;
    PRESPsDurabilityQos durability;
    PRESPsDurabilityServiceQos durabilityService;
    int32_t ownershipKind;
    PRESPsDestinationOrderQos destinationOrder;
    JIXNtpTime deadline;
    JIXNtpTime latencyBudget;
    JIXNtpTime lifespan;
    PRESSequenceOctet userData;
    /* The multi-channel setting: one channel per locator filter; NULL (or
     * no channels): none. Not owned. */
    const PRESLocatorFilterQosProperty *locatorFilter;
    PRESPropertyQosPolicy propertyList;
    MIGRtpsGuid virtualGuid; /* all zero: the writer's own GUID */
    uint32_t serviceKind;
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
    int32_t disablePositiveAcks;
    PRESEntityNameQosPolicy entityName;
    uint32_t securityAttributeMask;
    /* The signing setting: 1, the writer signs every sample it writes
     * (whatever "dds.data_writer.compute_sample_signature" says), as the
     * participant announcer does when announcements are verified [0].
     * Taken at creation only; a change leaves the writer as it was. */
    int32_t sampleSignature;
    uint32_t flags; /* PRES_PS_ENDPOINT_FLAG_* */
    PRESPsHistoryQos history;
    PRESPsResourceLimitsQos resourceLimits;
    PRESPsWriterResourceLimitsQos writerResourceLimits;
    PRESPsWriterDataLifecycleQos writerDataLifecycle;
    int32_t serviceWords[3];
    PRESTypeSupportQosPolicy typeSupport;
    PRESFlowController *flowController; /* not NULL: asynchronous publishing */
    PRESPsBatchQos batch;
    PRESPsKeyHashQos keyHash;
    PRESPsEncapsulations encapsulations;
    PRESAvailabilityQosPolicy availability;
    PRESPsSequenceNumber initialVirtualSequenceNumber;
    int32_t publishPriority;
    PRESPsTopicQueryDispatchQos topicQueryDispatch;
    PRESPsWriterProtocolSettings protocol;
    /* Filled only by the discovery copy-out (zero otherwise; creation and
     * change do not read them): the topic's topic data and the
     * publisher's group data (shallow, their records' buffers) and the
     * publisher's partition (a buffer PRESPsService_fillGroupDiscovery
     * allocates and PRESPsService_finalizeGroupDiscovery returns). */
    PRESSequenceOctet topicData;
    PRESSequenceOctet groupData;
    PRESPartitionQosPolicy partition;
    /* Filled only by the discovery copy-out: the TypeObject the participant
     * stored with the endpoint's type (NULL: none), borrowed from its table
     * under the endpoint's use, and its key. */
    const JIXCdrTypeObject *typeObject;
    JIXCdrTypeObjectTypeKey typeId;
    /* Filled only by the discovery copy-out: the publisher's presentation
     * and, under GROUP access scope, its group virtual GUID (zero
     * otherwise), by which a reader knows the writer for one of the
     * group's from the match on. */
    PRESPsPresentationQos presentation;
    MIGRtpsGuid groupVirtualGuid;
};

/* The default writer property, the one a creator that passes none gets. */
const PRESPsServiceWriterProperty *PRESPsServiceWriterProperty_getDefault();

/* What the writer's read-only area keeps. */
struct PRESPsServiceEndpointRO {
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
};
static_assert(sizeof(PRESPsServiceEndpointRO) == 8, "the read-only area is 8 octets");

/* What a writer record keeps of its property; members the service derives
 * are marked. */
struct PRESPsServiceWriterQos {
    MIGRtpsGuid virtualGuid; /* derived: never all zero once copied */
    int32_t transportPriority;
    uint8_t transportAliases[PRES_PS_TRANSPORT_ALIASES_SIZE];
    uint32_t flags;
    int32_t serviceWords[3];
    PRESTypeSupportQosPolicy typeSupport;
    int32_t acknowledgmentKind;
    JIXNtpTime maxBlockingTime;
    int32_t maxSamples;
    PRESPsLivelinessQos liveliness;
    JIXNtpTime livelinessAssertionPeriod; /* derived */
    PRESPsDurabilityQos durability;
    PRESPsDurabilityServiceQos durabilityService;
    int32_t ownershipKind;
    PRESPsDestinationOrderQos destinationOrder;
    PRESPsHistoryQos history;
    PRESPsResourceLimitsQos resourceLimits;
    PRESPsWriterResourceLimitsQos writerResourceLimits;
    PRESPsBatchQos batch;
    PRESPsKeyHashQos keyHash;
    int32_t disablePositiveAcks;
    PRESPsSequenceNumber initialVirtualSequenceNumber;
    int32_t publishPriority;
    PRESPsTopicQueryDispatchQos topicQueryDispatch;
    uint32_t serviceKind;
    REDAWeakReference topic;              /* the creator's */
    PRESPsPresentationQos presentation;   /* the publisher's */
    int32_t reliable;                     /* derived: reliability kind == 2 */
    PRESFlowController *flowController;   /* not owned */
    int32_t flowControllerSchedPolicy;    /* derived, when there is a controller */
    int32_t flowControllerBytesPerToken;  /* derived: the controller's, -1 when negative;
                                             0 without a controller */
    PRESPsEncapsulations encapsulations;  /* entries: own heap block */
    PRESEntityNameQosPolicy entityName;   /* buffers: the creator's */
    /* shared by creation and modification */
    PRESLocatorDerivableQosPolicy unicastLocators;
    int32_t ownershipStrength;
    int32_t previousOwnershipStrength; /* before the last modification */
    JIXNtpTime strengthDuration;
    JIXNtpTime deadline;
    JIXNtpTime latencyBudget;
    JIXNtpTime lifespan;
    PRESPsWriterDataLifecycleQos writerDataLifecycle;
    PRESAvailabilityQosPolicy availability; /* group buffers: the creator's */
    PRESPsSecurityAttributes securityAttributes;
    uint32_t securityAttributeMask;
    PRESSequenceOctet userData;       /* buffer: the creator's */
    PRESPropertyQosPolicy propertyList; /* buffers: the creator's */
    int32_t sampleSignature;            /* the property's, from creation */
    /* a stateless writer's (flags bit 1) */
    int32_t statelessBit2;
    int32_t statelessBit4;
    PRESPsStatelessWriterSettings stateless;
    /* a reliable writer's with flags bit 0 */
    PRESPsReliableWriterSettings reliableSettings;
};

/* Frees the record's encapsulation array (NULL ignored). */
void PRESPsServiceWriterQos_finalize(PRESPsServiceWriterQos *qos);

/* The liveliness assertion period of lease divided into assertions: an
 * infinite lease gives infinite; else f = ((lease seconds << 16) | upper
 * 16 bits of the lease fraction) / assertions, computed in 64 bits so
 * leases of 65536 s and more keep their seconds, and the period is f >> 16
 * seconds, (f << 16) fraction. assertions <= 0 is taken as 1. */
JIXNtpTime PRESPsService_getLivelinessAssertionPeriod(const JIXNtpTime *lease,
                                                      int32_t assertions);

/* ------------------------------------------------------------------------
 * Copies (all return 1, or 0 with the failure logged) */

/* Copies protocol version, vendor id and product version; property NULL
 * takes the default. */
int PRESPsServiceWriterRO_copyFromProperty(void *notRead, PRESPsServiceEndpointRO *ro,
                                           const PRESPsServiceWriterProperty *property);
int PRESPsServiceWriterRO_copyToProperty(const PRESPsServiceEndpointRO *ro,
                                         PRESPsServiceWriterProperty *property);

/* Creation (modify 0; property NULL takes the default) or modification
 * (modify 1) of the kept QoS. Virtual GUID: the property's when not zero,
 * else givenVirtualGuid when not NULL, else ownGuid. In modify mode every
 * immutable member is compared first; a difference logs a warning naming
 * "pres psWriter", stores PRES_RETCODE_IMMUTABLE_POLICY in *failReason
 * (when not NULL) and returns 0 with qos untouched. A creation copies over
 * what qos holds (a disabled writer's change is one): a deep member that
 * does not fit (a name over 255 characters, a locator list over its
 * maximum, groups, user data or properties beyond qos's buffers,
 * encapsulations without entries or whose array cannot grow) fails it
 * with qos untouched; a flow controller whose property cannot be read
 * fails it with qos partly filled. */
int PRESPsServiceWriterRW_copyFromProperty(int *failReason, PRESPsServiceWriterQos *qos,
                                           const MIGRtpsGuid *ownGuid,
                                           const PRESPsServiceWriterProperty *property,
                                           const PRESPsPresentationQos *presentation,
                                           const REDAWeakReference *topic,
                                           const MIGRtpsGuid *givenVirtualGuid, int modify,
                                           REDAWorker *worker);
/* Writes every kept member back; reliability kind 2 when reliable, else 1.
 * Deep members only into caller buffers that are big enough: user data when
 * the property has a buffer of at least the record's length, the locator
 * filter not kept (left as the caller's), encapsulations when the array
 * exists and holds the record's count, property list and availability when
 * the property has their buffers, the entity name when the property has a
 * name or role buffer. Topic, type names and key word are not touched. */
int PRESPsServiceWriterRW_copyToProperty(const PRESPsServiceWriterQos *qos,
                                         PRESPsServiceWriterProperty *property);

/* ------------------------------------------------------------------------
 * The reader property (members in order; defaults in
 * PRESPsServiceReaderProperty_getDefault) */

struct PRESPsTypeConsistencyQos {
    int32_t kind;
    int32_t ignoreSequenceBounds;
    int32_t ignoreStringBounds;
    int32_t ignoreMemberNames;
    int32_t preventTypeWidening;
    int32_t forceTypeValidation;
};

struct PRESPsReaderResourceLimitsQos {
    int32_t maxSamplesPerRemoteWriter;
    int32_t initialRemoteWriters;
    int32_t maxRemoteWriters;
    int32_t initialInfos;
    int32_t maxInfos;
    int32_t initialRemoteWritersPerInstance;
    int32_t maxRemoteWritersPerInstance;
    int32_t initialOutstandingReads;
    int32_t maxOutstandingReads;
    int32_t maxSamplesPerRead;
    int32_t disableFragmentationSupport;
    int32_t initialFragmentedSamples;
    int32_t maxFragmentedSamples;
    int32_t maxFragmentedSamplesPerRemoteWriter;
    int32_t maxFragmentsPerSample;
    int32_t dynamicallyAllocateFragmentedSamples;
    int32_t maxTotalInstances;
    int32_t initialRemoteVirtualWriters;
    int32_t maxRemoteVirtualWriters;
    int32_t initialRemoteVirtualWritersPerInstance;
    int32_t maxRemoteVirtualWritersPerInstance;
    int32_t maxQueryConditionFilters;
    int32_t maxRemoteWritersPerSample;
    int32_t maxAppAckResponseLength;
    int32_t keepMinimumStateForInstances;
    int32_t initialTopicQueries;
    int32_t maxTopicQueries;
};

struct PRESPsReaderDataLifecycleQos {
    JIXNtpTime autopurgeNowriterSamplesDelay;
    JIXNtpTime autopurgeDisposedSamplesDelay;
    JIXNtpTime autopurgeDisposedInstancesDelay;
};

struct PRESPsReliableReaderSettings {
    JIXNtpTime minHeartbeatResponseDelay;
    JIXNtpTime maxHeartbeatResponseDelay;
    int32_t count;          /* [256] */
    JIXNtpTime nackPeriod;  /* [5 s] */
    int32_t furtherValue;
    JIXNtpTime heartbeatSuppressionDuration; /* [62.5 ms] */
    int32_t receiveWindowSize;               /* [256] */
    JIXNtpTime roundTripTime;
    JIXNtpTime appAckPeriod; /* [5 s] */
    JIXNtpTime minAppAckResponseKeepDuration;
    int32_t samplesPerAppAck; /* [1] */
};

struct PRESPsServiceReaderProperty {
    uint32_t serviceId;
    int32_t transportPriority;
    uint8_t transportAliases[PRES_PS_TRANSPORT_ALIASES_SIZE];
    PRESPsSecurityAttributes securityAttributes;
    PRESLocatorDerivableQosPolicy unicastLocators;
    PRESLocatorQosPolicy multicastLocators;
    char *topicName; /* 256-octet caller buffer; filled only by the copy-out */
    char *typeName;
    uint32_t keyWord; /* filled only by the copy-out */
    PRESPsDurabilityQos durability;
    PRESPsReliabilityQos reliability;
    int32_t serviceWord1;
    JIXNtpTime minimumSeparation; /* time-based filter */
    PRESPsLivelinessQos liveliness;
    int32_t ownershipKind;
    PRESPsPresentationQos presentation; /* the subscriber's */
    PRESPsDestinationOrderQos destinationOrder;
    JIXNtpTime deadline;
    JIXNtpTime latencyBudget;
    PRESSequenceOctet userData;
    PRESPropertyQosPolicy propertyList;
    MIGRtpsGuid virtualGuid;
    uint32_t serviceKind;
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
    int32_t disablePositiveAcks;
    int32_t virtualWriter; /* copy-out only: derived */
    PRESEntityNameQosPolicy entityName;
    /* The endpoint's security attribute word, as the writer's: 0x1 the
     * match permission check, 0x4, 0x8, 0x10 submessage or payload
     * protection (the reader then needs a crypto handle of its own); top
     * bit set: none available [0x80000000]. */
    uint32_t securityAttributeMask;
    /* The signing setting: 1, the reader reads the signature of every
     * sample and hashes its data, for the signature checks of what it
     * takes (whatever "dds.data_reader.deserialize_sample_signature" and
     * "dds.data_reader.compute_sample_hash" say), as the participant
     * detector does when announcements are verified [0]. Taken at
     * creation only. */
    int32_t sampleSignature;
    PRESPsTypeConsistencyQos typeConsistency;
    int32_t serviceWord2;
    uint32_t flags; /* bit 0 stateful, bit 1 stateless */
    PRESPsHistoryQos history;
    PRESPsResourceLimitsQos resourceLimits;
    PRESPsReaderResourceLimitsQos readerResourceLimits;
    PRESPsReaderDataLifecycleQos readerDataLifecycle;
    int32_t statelessSpecial;
    int32_t expectsInlineQos;
    int32_t propagateDisposeOfUnregisteredInstances;
    int32_t propagateUnregisterOfDisposedInstances;
    PRESTypeSupportQosPolicy typeSupport;
    PRESAvailabilityQosPolicy availability;
    PRESPsReliableReaderSettings reliableSettings;
    uint32_t pairedObjectId; /* a stateless reader's */
    /* The reader's data-on-readers exclusion. */
    int32_t groupNotNotified; /* 1 (the middleware's stateless builtin readers): data
                               * available goes to the reader's own chain, never to its
                               * group's data-on-readers first; default 0 */
    /* Filled only by the discovery copy-out, as the writer property's:
     * the topic's topic data, the subscriber's group data and partition,
     * and the TypeObject of the reader's type with its key. */
    PRESSequenceOctet topicData;
    PRESSequenceOctet groupData;
    PRESPartitionQosPolicy partition;
    const JIXCdrTypeObject *typeObject;
    JIXCdrTypeObjectTypeKey typeId;
};

/* The default reader property, the one a creator that passes none gets.
 * Members the writer shares take the writer's defaults. */
const PRESPsServiceReaderProperty *PRESPsServiceReaderProperty_getDefault();

/* What a reader record keeps of its property. */
struct PRESPsServiceReaderQos {
    MIGRtpsGuid virtualGuid; /* derived: never all zero once copied */
    int32_t transportPriority;
    uint8_t transportAliases[PRES_PS_TRANSPORT_ALIASES_SIZE];
    uint32_t flags;
    int32_t serviceWord1;
    int32_t serviceWord2;
    int32_t expectsInlineQos;
    int32_t propagateDisposeOfUnregisteredInstances;
    int32_t propagateUnregisterOfDisposedInstances;
    PRESTypeSupportQosPolicy typeSupport;
    int32_t reliable; /* derived: reliability kind == 2 */
    JIXNtpTime maxBlockingTime;
    int32_t acknowledgmentKind;
    int32_t disablePositiveAcks;
    PRESPsLivelinessQos liveliness;
    PRESPsDurabilityQos durability;
    PRESPsDestinationOrderQos destinationOrder;
    int32_t ownershipKind;
    PRESPsReaderResourceLimitsQos readerResourceLimits;
    PRESPsHistoryQos history;
    PRESPsResourceLimitsQos resourceLimits;
    uint32_t serviceKind;
    int32_t statelessSpecial;
    PRESPsTypeConsistencyQos typeConsistency;
    PRESLocatorQosPolicy multicastLocators;
    PRESAvailabilityQosPolicy availability; /* group buffers: the creator's */
    REDAWeakReference topic;                /* the creator's */
    PRESPsPresentationQos presentation;     /* the subscriber's */
    PRESEntityNameQosPolicy entityName;     /* buffers: the creator's */
    /* shared by creation and modification */
    PRESLocatorDerivableQosPolicy unicastLocators;
    JIXNtpTime minimumSeparation;
    JIXNtpTime deadline;
    JIXNtpTime latencyBudget;
    PRESPsReaderDataLifecycleQos readerDataLifecycle;
    PRESPsSecurityAttributes securityAttributes;
    uint32_t securityAttributeMask; /* top bit set while it is not available */
    PRESSequenceOctet userData;         /* buffer: the creator's */
    PRESPropertyQosPolicy propertyList; /* buffers: the creator's */
    int32_t sampleSignature;            /* the property's, from creation */
    /* stateless or reliable readers' */
    PRESPsReliableReaderSettings reliableSettings;
    uint32_t pairedObjectId;
};

/* The read-only area of readers is the writers' (protocol version, vendor
 * id, product version); property NULL takes the default. */
int PRESPsServiceReaderRO_copyFromProperty(void *notRead, PRESPsServiceEndpointRO *ro,
                                           const PRESPsServiceReaderProperty *property);
int PRESPsServiceReaderRO_copyToProperty(const PRESPsServiceEndpointRO *ro,
                                         PRESPsServiceReaderProperty *property);

/* Creation (modify 0; property NULL takes the default) or modification
 * (modify 1): as for writers, the virtual GUID the property's or ownGuid.
 * In modify mode only the shared members and the reliable reader settings
 * may change; any other difference (multicast locators and availability
 * included) logs a warning naming "pres psReader", stores
 * PRES_RETCODE_IMMUTABLE_POLICY and returns 0 with qos untouched. A
 * creation whose deep members do not fit fails with qos untouched, as a
 * writer's does. */
int PRESPsServiceReaderRW_copyFromProperty(int *failReason, PRESPsServiceReaderQos *qos,
                                           const MIGRtpsGuid *ownGuid,
                                           const PRESPsServiceReaderProperty *property,
                                           const PRESPsPresentationQos *presentation,
                                           const REDAWeakReference *topic, int modify);
/* Writes every kept member back as the writer twin does, and the derived
 * virtual-writer flag: 1 when the acknowledgment kind is application-level,
 * when an availability waiting time is set and not zero, or when one is
 * unset (-1 s, 0) and the subscriber's access scope is above topic. */
int PRESPsServiceReaderRW_copyToProperty(const PRESPsServiceReaderQos *qos,
                                         PRESPsServiceReaderProperty *property);

/* ------------------------------------------------------------------------
 * Compare and print functions of the tables */

/* The 8 octets of the read-only area, unsigned, first difference decides. */
int PRESPsServiceWriterRO_compare(const void *left, const void *right);
/* The filtered key: the writer key (two words), then the fourth word, the
 * fifth, the third, each unsigned. */
int PRESPsServiceFilteredKey_compare(const void *left, const void *right);
/* The filtered read-only area: the remote reader's reference, then the
 * match's (REDAWeakReference_compare). */
int PRESPsServiceFilteredRO_compare(const void *left, const void *right);
/* The filtered read-write area and the filtered type writer's read-only
 * area, octet by octet, unsigned. */
int PRESPsServiceFilteredRW_compare(const void *left, const void *right);
int PRESPsServiceFilteredTypeWriterRO_compare(const void *left, const void *right);

int PRESPsServiceReaderRO_compare(const void *left, const void *right);
/* The whole group area (PRESPsServiceWriterGroupRW, PRESPsServiceReaderGroupRW)
 * octet by octet, unsigned. */
int PRESPsServiceWriterGroupRW_compare(const void *left, const void *right);
int PRESPsServiceReaderGroupRW_compare(const void *left, const void *right);

/* Print functions: each line through JIXLog_debug, preceded by "%s: " with
 * label when label is not NULL; a NULL area prints "NULL\n". */
/* The label's "%s: ", then "NULL\n" for a NULL area. Returns: true when
 * there is an area to print (the other table files' print functions use it). */
bool PRESPsService_printLabel(const void *area, const char *label);
/* Only the label. */
void PRESPsServiceWriterRO_print(const void *ro, const char *label, int indent);
void PRESPsServiceReaderRO_print(const void *ro, const char *label, int indent);
/* "group id %x number of endpoints %d\n": the handle's object id, the
 * endpoint count. */
void PRESPsServiceWriterGroupRW_print(const void *rw, const char *label, int indent);
void PRESPsServiceReaderGroupRW_print(const void *rw, const char *label, int indent);
/* "guid %x\n": the writer handle's object id. */
void PRESPsServiceWriterRW_print(const void *rw, const char *label, int indent);
/* "guid %x\n": the reader handle's object id, then "property change epoch
 * %lld\n". */
void PRESPsServiceReaderRW_print(const void *rw, const char *label, int indent);
/* Nothing. */
void PRESPsServiceFilteredRO_print(const void *ro, const char *label, int indent);

#endif
