/* DISCBuiltinTopicSubscriptionDataPlugin: the subscription announcement on
 * the wire. A sample is a head (the reader's participant GUID, which is
 * not on the wire; the reader GUID, the key; a pointer to the body) and a
 * fixed-size body whose variable members live in buffers of the
 * endpoint's pools. The plug-in writes the body as a PL_CDR parameter list
 * in a fixed order and reads any compliant peer's list back, skipping
 * what it does not know and never reading outside a value; reception
 * takes no heap memory outside the TypeObject factory.
 *
 * Vendor-specific parameters (0x8000 and above) are read only when the
 * list's vendor id parameter, wherever it stands, names this
 * implementation, or when the list has none (older peers of our own).
 *
 * Pools: per attached endpoint a pools record holds the size limits read
 * from the endpoint's properties, the pools of bodies and variable buffers
 * and the TypeObject factory; an endpoint whose maximal sample count is 0
 * gets none (get sample refuses, reading a pooled value fails).
 * Layer: discovery. Threads: no lock; an endpoint's samples and pools are
 * used under the exclusive area of the builtin endpoint that owns them. */
#ifndef DISCOVERY_DISCBUILTINTOPICSUBSCRIPTIONDATAPLUGIN_H
#define DISCOVERY_DISCBUILTINTOPICSUBSCRIPTIONDATAPLUGIN_H

#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"

#include <cstdint>

/* The body; defaults as set by _setDefaultParameterValues. Ownership: the
 * buffers referenced are the pools' (or, for a body built by its user,
 * that user's); typeObject is the endpoint's TypeObject factory's. */
struct DISCBuiltinTopicSubscriptionParameter {
    DISCBuiltinTopicUnicastLocator unicastLocator;     /* isDefault 1, count 0 */
    PRESLocatorQosPolicy multicastLocator;             /* count 0 */
    char *topic;                                       /* "DefaultTopic" */
    char *typeName;                                    /* "" */
    uint32_t groupOid;                                 /* 0 */
    int32_t expectsInlineQos;                          /* 0 */
    JIXCdrTypeCode *typeCode;                          /* NULL */
    JIXCdrTypeObject *typeObject;                      /* NULL */
    JIXCdrTypeObjectTypeKey typeId;                    /* not reset */
    PRESDurabilityQosPolicy durabilityQosPolicy;       /* 0, 1 */
    PRESReliabilityQosPolicy reliabilityQosPolicy;     /* 1, 0, 0 */
    int32_t recvQueueSize;                             /* 1 */
    JIXNtpTime minimumSeparation;                      /* 0 */
    PRESLivelinessQosPolicy livelinessQosPolicy;       /* automatic, infinite, 3 */
    PRESOwnershipQosPolicy ownershipQosPolicy;         /* shared */
    PRESPresentationQosPolicy presentationQosPolicy;   /* 0, 0, 0 */
    PRESDestinationOrderQosPolicy destinationOrderQosPolicy; /* 0 */
    int32_t destinationOrderScope;                     /* 0 */
    JIXNtpTime sourceTimestampTolerance;               /* 30 s */
    PRESDeadlineQosPolicy deadlineQosPolicy;           /* infinite */
    PRESLatencyBudgetQosPolicy latencyBudgetQosPolicy; /* 0 */
    PRESSequenceOctet userDataQosPolicy;               /* empty, no buffer */
    PRESSequenceOctet groupDataQosPolicy;
    PRESSequenceOctet topicDataQosPolicy;
    PRESPartitionQosPolicy partitionQosPolicy;         /* all zero */
    PRESContentFilterProperty contentFilterProperty;   /* all zero */
    PRESPropertyQosPolicy propertyQosPolicy;           /* all zero */
    MIGRtpsGuid virtualGuid;                           /* zero */
    PRESServiceQosPolicy serviceQosPolicy;             /* 0 */
    uint16_t protocolVersion;                          /* 2.1 */
    uint16_t vendorId;                                 /* own */
    PRESProductVersion productVersion;                 /* 0, 0, '0', 0 */
    int32_t isIncompatible;                            /* 0 */
    int32_t disableAcks;                               /* 0 */
    int32_t expectsVirtualHB;                          /* 1 */
    PRESEntityNameQosPolicy subscriptionName;          /* none, none */
    PRESTypeConsistencyEnforcementQosPolicy typeConsistency; /* not reset */
    uint32_t securityAttributes;                       /* 0x80000000 */
    int64_t _propertyChangeEpoch;                      /* not reset */
};

/* The sample head. */
struct DISCBuiltinTopicSubscriptionData {
    MIGRtpsGuid participantGuid;                      /* not on the wire */
    MIGRtpsGuid guid;                                 /* the key */
    DISCBuiltinTopicSubscriptionParameter *parameter; /* the body, or NULL */
};

/* The pools and limits of one endpoint. Ownership: owns the pools and the
 * factory; the participant data is the default endpoint data's. */
struct DISCBuiltinTopicSubscriptionPools {
    PRESTypePluginDefaultParticipantData *participantData; /* not owned */
    REDAFastBufferPool *parameterPool;
    REDAFastBufferPool *topicNamePool;
    REDAFastBufferPool *typeNamePool;
    REDAFastBufferPool *userDataPool;      /* or NULL */
    REDAFastBufferPool *groupDataPool;     /* or NULL */
    REDAFastBufferPool *topicDataPool;     /* or NULL */
    REDAFastBufferPool *partitionPool;     /* or NULL */
    REDAFastBufferPool *contentFilterPool; /* or NULL */
    REDAFastBufferPool *typeCodePool;      /* or NULL */
    JIXCdrTypeObjectFactory *typeObjectFactory; /* or NULL */
    REDAFastBufferPool *propertyPool;      /* or NULL */
    REDAFastBufferPool *subscriptionNamePool;
    int32_t propertyListMaxLength;
    int32_t propertyStringMaxLength;
    int32_t propertyListMaxSerializedSize;
    int32_t typeCodeMaxLength;
    int32_t typeObjectMaxSerializedLength;     /* "DiscBTOMSL" */
    int32_t serializedTypeObjectThreshold;     /* "DiscBSTODAT" */
    int32_t typeObjectMaxDeserializedLength;   /* "DiscBTOMDL" */
    int32_t deserializedTypeObjectThreshold;   /* "DiscBDTODAT" */
    int32_t userDataMaxLength;
    int32_t groupDataMaxLength;
    int32_t topicDataMaxLength;
    int32_t maxPartitions;
    int32_t partitionMaxLength;
    int32_t contentFilterPropertyMaxLength;
};

/* The plug-in data pair of an endpoint. Ownership: owns both. */
struct DISCBuiltinTopicSubscriptionPluginData {
    PRESTypePluginDefaultEndpointData *defaultData;
    DISCBuiltinTopicSubscriptionPools *pools; /* NULL: no pools */
};

/* ------------------------------------------------------------------------
 * Support */

/* A zero-filled head without body from the heap, or NULL. */
void *DISCBuiltinTopicSubscriptionDataPluginSupport_createData();
void DISCBuiltinTopicSubscriptionDataPluginSupport_destroyData(void *sample);
/* Nothing to do: returns 1. */
int DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData(void *sample);
void DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData(void *sample);

/* With allocateBody: a heap body with heap topic and type name buffers of
 * 256 octets and the defaults; without: the body pointer cleared.
 * Returns: 1, or 0 when an allocation fails (nothing kept). */
int DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex(
    DISCBuiltinTopicSubscriptionData *sample, int allocateBody);
/* With freeBody: frees what _initializeData_ex allocated. */
void DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(
    DISCBuiltinTopicSubscriptionData *sample, int freeBody);

/* Zeroes both GUIDs and, with a body, writes the defaults (topic
 * "DefaultTopic" into its buffer when there is one); the type consistency,
 * the type id and the epoch are left as they are. The buffer pointers
 * other than topic and type name are cleared, so only a body whose
 * buffers went back is given to it. */
void DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues(void *sample);

/* Orders two announcements by the first differing field of the change
 * table (the epoch by the low 32 bits of the difference); with
 * logDifferences one error line names that field. Partitions, the type
 * code and the flags noted in the table are not compared.
 * Returns: 0 when every compared field is equal; a sample without body
 * orders before one with. */
int DISCBuiltinTopicSubscriptionDataPluginSupport_compare(
    const DISCBuiltinTopicSubscriptionData *left, const DISCBuiltinTopicSubscriptionData *right,
    int logDifferences);

/* Copies source into destination (both bodies set); variable members go
 * into the destination's own buffers. Left out: the type code, the
 * TypeObject and its id, isIncompatible, the type consistency.
 * Returns: 1, or 0 at the first member that does not fit (the members
 * before it are copied). */
int DISCBuiltinTopicSubscriptionDataPlugin_copy(PRESTypePluginEndpointData endpointData,
                                                void *destination, const void *source);

/* Prints the announcement: the title line ("title:", or an empty line),
 * "NULL" for no sample or body, then one level deeper its fields from
 * "guid" to "SubscriptionName" (the acknowledgment kind, the extended
 * presentation, the type information, the type consistency, the epoch
 * and the security attributes are not printed); through the debug print. */
void DISCBuiltinTopicSubscriptionDataPluginSupport_print(const void *sample, const char *title,
                                                         int indent);

/* ------------------------------------------------------------------------
 * Plug-in operations (the record's slots) */

PRESTypePlugin **DISCBuiltinTopicSubscriptionDataPlugin_assert();
void DISCBuiltinTopicSubscriptionDataPlugin_delete();

PRESTypePluginParticipantData DISCBuiltinTopicSubscriptionDataPlugin_onParticipantAttached(
    void *registrationData, const PRESTypePluginParticipantInfo *info,
    int topLevelRegistration, void *containerPluginContext, const JIXCdrTypeCode *typeCode);
void DISCBuiltinTopicSubscriptionDataPlugin_onParticipantDetached(
    PRESTypePluginParticipantData participantData);
/* Returns: the pair, or NULL (logged) when a pool, the factory or the
 * writer's buffers cannot be made. */
PRESTypePluginEndpointData DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info,
    int topLevelRegistration, void *containerPluginContext);
void DISCBuiltinTopicSubscriptionDataPlugin_onEndpointDetached(
    PRESTypePluginEndpointData endpointData);

/* Lends a sample with a body and its topic and type name buffers (both
 * ""). Returns: NULL (logged) without pools or with a pool exhausted. */
void *DISCBuiltinTopicSubscriptionDataPlugin_getSample(PRESTypePluginEndpointData endpointData,
                                                      void **handle);
void DISCBuiltinTopicSubscriptionDataPlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                        void *sample, void *handle);

int32_t DISCBuiltinTopicSubscriptionDataPlugin_getKeyKind();
int DISCBuiltinTopicSubscriptionDataPlugin_instanceToKeyhash(
    PRESTypePluginEndpointData endpointData, MIGRtpsKeyHash *keyHash, const void *instance);
int DISCBuiltinTopicSubscriptionDataPlugin_serializedSampleToKeyHash(
    PRESTypePluginEndpointData endpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos);

/* Writes the announcement. Returns: 1, or 0 when a parameter other than
 * the TypeObject and the type code cannot be written (those two are left
 * out with a message). */
int DISCBuiltinTopicSubscriptionDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, JIXCdrStream *stream,
                                                    int serializeEncapsulation,
                                                    uint16_t encapsulationId,
                                                    int serializeSample, void *endpointPluginQos);
/* Reads an announcement into *sample (its body set): the buffers it holds
 * back to the pools, the type consistency 0 and direct communication 1,
 * defaults, then each parameter. A content filter that cannot be read
 * leaves the announcement without filter and is accepted. Returns: 1, or 0 on a
 * refused encapsulation, a value that cannot be read, or a pooled value
 * without pools. An unknown must-understand parameter sets
 * isIncompatible and is accepted. */
int DISCBuiltinTopicSubscriptionDataPlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                                      void **sample, int *dropSample,
                                                      JIXCdrStream *stream,
                                                      int deserializeEncapsulation,
                                                      int deserializeSample,
                                                      void *endpointPluginQos);
int DISCBuiltinTopicSubscriptionDataPlugin_serializeKey(PRESTypePluginEndpointData endpointData,
                                                       const void *sample, JIXCdrStream *stream,
                                                       int serializeEncapsulation,
                                                       uint16_t encapsulationId, int serializeKey,
                                                       void *endpointPluginQos);
int DISCBuiltinTopicSubscriptionDataPlugin_deserializeKey(PRESTypePluginEndpointData endpointData,
                                                         void **sample, int *dropSample,
                                                         JIXCdrStream *stream,
                                                         int deserializeEncapsulation,
                                                         int deserializeKey,
                                                         void *endpointPluginQos);
/* Returns: the most octets an announcement within the endpoint's limits
 * takes from currentAlignment. */
uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getSerializedKeyMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);

/* Parameter callbacks of the list writer and reader. The reader's
 * passThroughA is 1 when the list's vendor is this implementation. */
int DISCBuiltinTopicSubscriptionDataPlugin_serializeParameters(
    void *endpointData, const void *sample, JIXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos);
void DISCBuiltinTopicSubscriptionDataPlugin_deserializeParameterValue(
    void *endpointData, int32_t *result, void *sample, JIXCdrStream *stream, uint32_t id,
    uint32_t length, int32_t passThroughA, int32_t passThroughB, void *endpointPluginQos);

#endif
