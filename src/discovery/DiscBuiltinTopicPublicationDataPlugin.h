/* DISCBuiltinTopicPublicationDataPlugin: the publication announcement on
 * the wire. A sample is a head (the writer's participant GUID, which is
 * not on the wire; the writer GUID, the key; a pointer to the body) and a
 * fixed-size body whose variable members live in buffers of the
 * endpoint's pools. The plug-in writes the body as a PL_CDR parameter list
 * in a fixed order and reads any compliant peer's list back, skipping
 * what it does not know and never reading outside a value.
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
#ifndef DISCOVERY_DISCBUILTINTOPICPUBLICATIONDATAPLUGIN_H
#define DISCOVERY_DISCBUILTINTOPICPUBLICATIONDATAPLUGIN_H

#include "discovery/DiscBuiltin.h"
#include "discovery/DiscBuiltinTopicDataPlugin.h"

#include "presentation/ParticipantProperty.h"
#include "presentation/PresentationTypes.h"
#include "presentation/TypePluginDefault.h"

#include "cdr/TypeCode.h"
#include "cdr/TypeObjectFactory.h"
#include "datastruct/fastBuffer.h"
#include "netio/Locator.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* Octets of a topic, type, publication or role name buffer, NUL included. */
constexpr uint32_t DISC_BUILTIN_ENDPOINT_NAME_BUFFER_SIZE = 256;

/* The unicast locators an endpoint announces; isDefault stays 1 while the
 * record holds none of the endpoint's own. */
struct DISCBuiltinTopicUnicastLocator {
    int32_t isDefault;
    PRESLocatorQosPolicy policy;
};

/* The body; defaults as set by _setDefaultParameterValues. Ownership: the
 * buffers referenced are the pools' (or, for a body built by its user,
 * that user's); typeObject is the endpoint's TypeObject factory's. */
struct DISCBuiltinTopicPublicationParameter {
    DISCBuiltinTopicUnicastLocator unicastLocator;     /* isDefault 1, count 0 */
    char *topic;                                       /* "DefaultTopic" */
    char *typeName;                                    /* "" */
    uint32_t groupOid;                                 /* 0 */
    JIXCdrTypeCode *typeCode;                          /* NULL */
    JIXCdrTypeObject *typeObject;                      /* NULL */
    JIXCdrTypeObjectTypeKey typeId;                    /* not reset */
    PRESReliabilityQosPolicy reliabilityQosPolicy;     /* 2, 0, 0 */
    int32_t expectsAck;                                /* 1 */
    int32_t sendQueueSize;                             /* 1 */
    int32_t maxSampleSerializedSize;                   /* 0 */
    int32_t strength;                                  /* 0 */
    JIXNtpTime persistence;                            /* 0 */
    PRESLivelinessQosPolicy livelinessQosPolicy;       /* automatic, infinite, 3 */
    PRESDurabilityQosPolicy durabilityQosPolicy;       /* 0, 1 */
    PRESDurabilityServiceQosPolicy durabilityServiceQosPolicy;
    PRESOwnershipQosPolicy ownershipQosPolicy;         /* shared */
    PRESPresentationQosPolicy presentationQosPolicy;   /* 0, 0, 0 */
    PRESDestinationOrderQosPolicy destinationOrderQosPolicy; /* 0 */
    int32_t destinationOrderScope;                     /* 0 */
    JIXNtpTime sourceTimestampTolerance;               /* 0.1 s */
    PRESDeadlineQosPolicy deadlineQosPolicy;           /* infinite */
    PRESLatencyBudgetQosPolicy latencyBudgetQosPolicy; /* 0 */
    PRESLifespanQosPolicy lifespanQosPolicy;           /* infinite */
    PRESSequenceOctet userDataQosPolicy;               /* empty, no buffer */
    PRESSequenceOctet groupDataQosPolicy;
    PRESSequenceOctet topicDataQosPolicy;
    PRESPartitionQosPolicy partitionQosPolicy;         /* all zero */
    PRESLocatorFilterQosProperty locatorFilterQosProperty; /* not reset */
    PRESPropertyQosPolicy propertyQosPolicy;           /* all zero */
    MIGRtpsGuid virtualGuid;                           /* zero */
    MIGRtpsGuid groupVirtualGuid;                      /* zero */
    PRESServiceQosPolicy serviceQosPolicy;             /* 0 */
    uint16_t protocolVersion;                          /* 2.1 */
    uint16_t vendorId;                                 /* own */
    PRESProductVersion productVersion;                 /* 0, 0, '0', 0 */
    int32_t isIncompatible;                            /* 0 */
    int32_t disableAcks;                               /* 0 */
    PRESEntityNameQosPolicy publicationName;           /* none, none */
    PRESTopicQueryPublicationProperty topicQueryPublicationProperty; /* not reset */
    uint32_t securityAttributes;                       /* 0x80000000 */
};

/* The sample head. */
struct DISCBuiltinTopicPublicationData {
    MIGRtpsGuid participantGuid;                     /* not on the wire */
    MIGRtpsGuid guid;                                /* the key */
    DISCBuiltinTopicPublicationParameter *parameter; /* the body, or NULL */
};

/* The pools and limits of one endpoint. Ownership: owns the pools and the
 * factory; the participant data is the default endpoint data's. */
struct DISCBuiltinTopicPublicationPools {
    PRESTypePluginDefaultParticipantData *participantData; /* not owned */
    REDAFastBufferPool *parameterPool;
    REDAFastBufferPool *topicNamePool;
    REDAFastBufferPool *typeNamePool;
    REDAFastBufferPool *userDataPool;     /* or NULL */
    REDAFastBufferPool *groupDataPool;    /* or NULL */
    REDAFastBufferPool *topicDataPool;    /* or NULL */
    REDAFastBufferPool *partitionPool;    /* or NULL */
    REDAFastBufferPool *typeCodePool;     /* or NULL */
    JIXCdrTypeObjectFactory *typeObjectFactory; /* or NULL */
    REDAFastBufferPool *propertyPool;     /* or NULL */
    REDAFastBufferPool *locatorFilterPool; /* or NULL */
    REDAFastBufferPool *publicationNamePool;
    int32_t propertyListMaxLength;
    int32_t propertyStringMaxLength;
    int32_t userDataMaxLength;
    int32_t groupDataMaxLength;
    int32_t topicDataMaxLength;
    int32_t maxPartitions;
    int32_t partitionMaxLength;
    int32_t propertyListMaxSerializedSize;
    int32_t typeCodeMaxLength;
    int32_t typeObjectMaxSerializedLength;     /* "DiscBTOMSL" */
    int32_t serializedTypeObjectThreshold;     /* "DiscBSTODAT" */
    int32_t typeObjectMaxDeserializedLength;   /* "DiscBTOMDL" */
    int32_t deserializedTypeObjectThreshold;   /* "DiscBDTODAT" */
    int32_t locatorFilterSeqMaxLength;
    int32_t locatorFilterExpMaxLength;
};

/* The plug-in data pair of an endpoint. Ownership: owns both. */
struct DISCBuiltinTopicPublicationPluginData {
    PRESTypePluginDefaultEndpointData *defaultData;
    DISCBuiltinTopicPublicationPools *pools; /* NULL: no pools */
};

/* ------------------------------------------------------------------------
 * Support */

/* A zero-filled head without body from the heap, or NULL. */
void *DISCBuiltinTopicPublicationDataPluginSupport_createData();
void DISCBuiltinTopicPublicationDataPluginSupport_destroyData(void *sample);

/* With allocateBody: a heap body with heap topic and type name buffers of
 * 256 octets and the defaults; without: the body pointer cleared.
 * Returns: 1, or 0 when an allocation fails (nothing kept). */
int DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(
    DISCBuiltinTopicPublicationData *sample, int allocateBody);
/* With freeBody: frees what _initializeData_ex allocated. */
void DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(
    DISCBuiltinTopicPublicationData *sample, int freeBody);

/* Zeroes both GUIDs and, with a body, writes the defaults (topic
 * "DefaultTopic" into its buffer when there is one); the buffer pointers
 * other than topic and type name are cleared, so only a body whose
 * buffers went back is given to it. */
void DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues(void *sample);

/* Orders two announcements by the first differing field of the change
 * table; with logDifferences one error line names that field.
 * Returns: 0 when every compared field is equal; a sample without body
 * orders before one with. */
int DISCBuiltinTopicPublicationDataPluginSupport_compare(const DISCBuiltinTopicPublicationData *left,
                                                         const DISCBuiltinTopicPublicationData *right,
                                                         int logDifferences);

/* Copies source into destination (both bodies set); variable members go
 * into the destination's own buffers. Left out: the type code, the
 * TypeObject and its id, isIncompatible, the topic query publication.
 * Returns: 1, or 0 at the first member that does not fit (the members
 * before it are copied). */
int DISCBuiltinTopicPublicationDataPlugin_copy(PRESTypePluginEndpointData endpointData,
                                               void *destination, const void *source);

/* Prints the announcement: the title line ("title:", or an empty line),
 * "NULL" for no sample or body, then one level deeper every field of the
 * body but the type information, the flags, the locator filter, the topic
 * query and the security attributes, from "guid" to "PublicationName";
 * through the debug print. */
void DISCBuiltinTopicPublicationDataPluginSupport_print(const void *sample, const char *title,
                                                        int indent);

/* ------------------------------------------------------------------------
 * Plug-in operations (the record's slots) */

PRESTypePlugin **DISCBuiltinTopicPublicationDataPlugin_assert();
void DISCBuiltinTopicPublicationDataPlugin_delete();

PRESTypePluginParticipantData DISCBuiltinTopicPublicationDataPlugin_onParticipantAttached(
    void *registrationData, const PRESTypePluginParticipantInfo *info,
    int topLevelRegistration, void *containerPluginContext, const JIXCdrTypeCode *typeCode);
void DISCBuiltinTopicPublicationDataPlugin_onParticipantDetached(
    PRESTypePluginParticipantData participantData);
/* Returns: the pair, or NULL (logged) when a pool, the factory or the
 * writer's buffers cannot be made. */
PRESTypePluginEndpointData DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info,
    int topLevelRegistration, void *containerPluginContext);
void DISCBuiltinTopicPublicationDataPlugin_onEndpointDetached(
    PRESTypePluginEndpointData endpointData);

/* Lends a sample with a body and its topic and type name buffers (both
 * ""). Returns: NULL (logged) without pools or with a pool exhausted. */
void *DISCBuiltinTopicPublicationDataPlugin_getSample(PRESTypePluginEndpointData endpointData,
                                                      void **handle);
void DISCBuiltinTopicPublicationDataPlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                        void *sample, void *handle);

int32_t DISCBuiltinTopicPublicationDataPlugin_getKeyKind();
int DISCBuiltinTopicPublicationDataPlugin_instanceToKeyhash(
    PRESTypePluginEndpointData endpointData, MIGRtpsKeyHash *keyHash, const void *instance);
int DISCBuiltinTopicPublicationDataPlugin_serializedSampleToKeyHash(
    PRESTypePluginEndpointData endpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos);

/* Writes the announcement. Returns: 1, or 0 when a parameter other than
 * the TypeObject and the type code cannot be written (those two are left
 * out with a message). */
int DISCBuiltinTopicPublicationDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, JIXCdrStream *stream,
                                                    int serializeEncapsulation,
                                                    uint16_t encapsulationId,
                                                    int serializeSample, void *endpointPluginQos);
/* Reads an announcement into *sample (its body set): the buffers it holds
 * back to the pools, defaults, then each parameter. Returns: 1, or 0 on a
 * refused encapsulation, a value that cannot be read, or a pooled value
 * without pools. An unknown must-understand parameter sets
 * isIncompatible and is accepted. */
int DISCBuiltinTopicPublicationDataPlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                                      void **sample, int *dropSample,
                                                      JIXCdrStream *stream,
                                                      int deserializeEncapsulation,
                                                      int deserializeSample,
                                                      void *endpointPluginQos);
int DISCBuiltinTopicPublicationDataPlugin_serializeKey(PRESTypePluginEndpointData endpointData,
                                                       const void *sample, JIXCdrStream *stream,
                                                       int serializeEncapsulation,
                                                       uint16_t encapsulationId, int serializeKey,
                                                       void *endpointPluginQos);
int DISCBuiltinTopicPublicationDataPlugin_deserializeKey(PRESTypePluginEndpointData endpointData,
                                                         void **sample, int *dropSample,
                                                         JIXCdrStream *stream,
                                                         int deserializeEncapsulation,
                                                         int deserializeKey,
                                                         void *endpointPluginQos);
/* Returns: the most octets an announcement within the endpoint's limits
 * takes from currentAlignment. */
uint32_t DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
uint32_t DISCBuiltinTopicPublicationDataPlugin_getSerializedKeyMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);

/* Parameter callbacks of the list writer and reader. The reader's
 * passThroughA is 1 when the list's vendor is this implementation. */
int DISCBuiltinTopicPublicationDataPlugin_serializeParameters(
    void *endpointData, const void *sample, JIXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos);
void DISCBuiltinTopicPublicationDataPlugin_deserializeParameterValue(
    void *endpointData, int32_t *result, void *sample, JIXCdrStream *stream, uint32_t id,
    uint32_t length, int32_t passThroughA, int32_t passThroughB, void *endpointPluginQos);

#endif
