/* DISCBuiltinTopicParticipantDataPlugin: the participant announcement on the
 * wire. A sample is a head (the participant GUID, the key; 16 octets kept
 * zero; a pointer to the body) and a fixed-size body whose variable members
 * live in buffers of the endpoint's pools. The plug-in writes the body as a
 * PL_CDR parameter list in a fixed order and reads any compliant peer's
 * list back, skipping what it does not know and never reading outside a
 * value.
 *
 * Pools: per attached endpoint a pools record holds the size limits read
 * from the endpoint's properties and the pools of bodies and variable
 * buffers; an endpoint whose maximal sample count is 0 gets none.
 * Layer: discovery. Threads: no lock; an endpoint's samples and pools are
 * used under the exclusive area of the builtin endpoint that owns them. */
#ifndef DISCOVERY_DISCBUILTINTOPICPARTICIPANTDATAPLUGIN_H
#define DISCOVERY_DISCBUILTINTOPICPARTICIPANTDATAPLUGIN_H

#include "discovery/DiscBuiltin.h"
#include "discovery/DiscBuiltinTopicDataPlugin.h"

#include "presentation/ParticipantProperty.h"
#include "presentation/PresentationTypes.h"
#include "presentation/TypePluginDefault.h"

#include "datastruct/fastBuffer.h"
#include "netio/Locator.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

struct JIXOsapiHash;        /* platform/md5.h */
struct PRESSampleSignature; /* presentation/SampleSignature.h */

/* Most manager keys of an announcement. */
constexpr int32_t DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX = 4;

/* Octets of a participant or role name buffer, the NUL included. */
constexpr uint32_t DISC_BUILTIN_PARTICIPANT_NAME_BUFFER_SIZE = 256;

/* Octets of a security token buffer. */
constexpr uint32_t DISC_BUILTIN_TOKEN_BUFFER_SIZE = 512;

/* The manager keys a participant announces. */
struct DISCBuiltinTopicParticipantManagerKey {
    int32_t count;                                          /* keys in use */
    uint32_t keys[DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX]; /* the first count used */
};

/* The body. Ownership: the buffers referenced are the pools' (or, for a
 * body built by its user, that user's). */
struct DISCBuiltinTopicParticipantParameter {
    uint16_t protocolVersion;                   /* major then minor octet; 2.1 */
    uint16_t vendorId;                          /* two octets; 0.0 */
    DISCBuiltinTopicParticipantManagerKey managerKey; /* count 0 */
    JIXNtpTime leaseDuration;                   /* infinite */
    PRESProductVersion ProductVersion;          /* 0, 0, '0', 0 */
    int32_t pluginPromiscuityKind;              /* 1 */
    uint32_t builtinEndpointMask;               /* 0 */
    int32_t domainId;                           /* -1 */
    PRESTransportInfoSeq TransportInfoSeq;      /* empty */
    JIXNtpTime reachabilityLeaseDuration;       /* 60 s */
    uint32_t vendorBuiltinEndpointMask;         /* 0 */
    DDS_DataHolder identityToken;               /* empty */
    DDS_DataHolder permissionsToken;            /* empty */
    PRESServiceQosPolicy serviceQosPolicy;      /* 0 */
    PRESLocatorQosPolicy metatrafficUnicastLocator;   /* count 0, kinds -1 */
    PRESLocatorQosPolicy metatrafficMulticastLocator;
    PRESLocatorQosPolicy defaultUnicastLocator;
    PRESLocatorQosPolicy defaultMulticastLocator;
    PRESSequenceOctet userDataQosPolicy;        /* empty, no buffer */
    uint32_t reservedVendorValue;               /* 0 */
    PRESPropertyQosPolicy PropertyQosPolicy;    /* empty, no buffer */
    PRESEntityNameQosPolicy ParticipantName;    /* no name, no role */
};

/* The sample head. */
struct DISCBuiltinTopicParticipantData {
    MIGRtpsGuid guid; /* the key */
    /* The signature information the reader kept with the received
     * announcement, which participant discovery hands on to the
     * presentation participant: its hash and its signature, each NULL
     * when the reader kept none (and in every sample not so filled).
     * Borrowed from the reader's loan, for the assertion only: copies of
     * the sample leave them out. */
    const JIXOsapiHash *sampleHash;
    const PRESSampleSignature *sampleSignature;
    DISCBuiltinTopicParticipantParameter *parameter; /* the body, or NULL */
};

/* The pools and limits of one endpoint. Ownership: owns the pools; the
 * participant data is the default endpoint data's. */
struct DISCBuiltinTopicParticipantPools {
    PRESTypePluginDefaultParticipantData *participantData; /* not owned */
    REDAFastBufferPool *parameterPool;     /* bodies */
    REDAFastBufferPool *userDataPool;      /* or NULL */
    REDAFastBufferPool *propertyListPool;  /* or NULL */
    REDAFastBufferPool *participantNamePool;
    REDAFastBufferPool *transportInfoListPool; /* or NULL */
    REDAFastBufferPool *identityTokenPool;     /* or NULL */
    REDAFastBufferPool *permissionsTokenPool;  /* or NULL */
    int32_t propertyListMaxLength;
    int32_t propertyStringMaxLength;
    int32_t userDataMaxLength;
    int32_t propertyListMaxSerializedSize; /* the property list budget */
    int32_t transportInfoListMaxLength;
    int32_t identityTokenLength;
    int32_t permissionsTokenLength;
};

/* The plug-in data pair of an endpoint. Ownership: owns both. */
struct DISCBuiltinTopicParticipantPluginData {
    PRESTypePluginDefaultEndpointData *defaultData;
    DISCBuiltinTopicParticipantPools *pools; /* NULL: no pools */
};

/* ------------------------------------------------------------------------
 * Support */

/* Writes the defaults into sample's body (when set) and zeroes the GUID;
 * buffer pointers are cleared, so only a body whose buffers went back is
 * given to it. */
void DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(void *sample);

/* The defaults callback of the list reader. */
void DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValuesCallback(
    void *sample, JIXCdrStream *stream);

/* Orders two announcements by the first differing field: guid, built-in
 * endpoint mask, protocol version, vendor id, the default unicast, default
 * multicast, metatraffic unicast and metatraffic multicast locators, lease,
 * user data, properties, product version, promiscuity kind, names, domain
 * id, reachability lease, transport info, vendor built-in endpoint mask,
 * service. Manager keys, tokens and the reserved vendor value are not
 * compared. Returns: 0 when equal, else a value of the order's sign. */
int DISCBuiltinTopicParticipantDataPluginSupport_compare(const DISCBuiltinTopicParticipantData *a,
                                                         const DISCBuiltinTopicParticipantData *b);

/* Copies source into destination (both bodies set), in this order: guid,
 * built-in endpoint mask, protocol version, vendor id, the four locator
 * lists, manager keys, lease, user data, properties, product version,
 * promiscuity kind, names, domain id, transport info, reachability lease,
 * vendor built-in endpoint mask, service; variable members go into the
 * destination's own buffers. Tokens and the reserved vendor value are left
 * out. endpointData is not read (the plug-in manager passes the record).
 * A name absent in source leaves the destination's name absent; its
 * storage stays its owner's.
 * Returns: 1, or 0 at the first member that does not fit (a locator count
 * above 16, a manager key count above 4, a destination capacity below the
 * source length, a missing buffer, a name above 255 characters); the
 * members before it are copied. */
int DISCBuiltinTopicParticipantDataPlugin_copy(PRESTypePluginEndpointData endpointData,
                                               void *destination, const void *source);

/* Returns: the exact octets of sample's encapsulated form: the 4-octet
 * header, every parameter the writer emits for it with header and padding,
 * and the sentinel; 0 for a sample without body. */
uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleSize(
    const DISCBuiltinTopicParticipantData *sample);

/* Writes the list of {guid, body} into buffer (*length octets), big-endian
 * when littleEndian is 0, without encapsulation header and with property
 * lists unbounded; *length becomes the octets written. Without a buffer,
 * *length becomes the exact size less the 4-octet header.
 * Returns: 1, or 0 (logged) for a list that does not fit, or without a
 * buffer for a sample whose size is 0. */
int DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
    char *buffer, uint32_t *length, const MIGRtpsGuid *guid,
    const DISCBuiltinTopicParticipantParameter *body, int littleEndian);

/* Reads a big-endian list without encapsulation header into sample (its
 * body set), with no plug-in data pair: parameters that need pools fail.
 * Returns: as the list reader. */
int DISCBuiltinTopicParticipantDataPlugin_deserializeFromCdrBufferBigEndian(
    DISCBuiltinTopicParticipantData *sample, const char *buffer, uint32_t length);

/* Pools of the limits already in pools, with property (growth from the
 * endpoint's sample counts). Returns: 1, or 0 (logged) with what was made
 * deleted. */
int DISCBuiltinTopicParticipantDataPool_initializePools(DISCBuiltinTopicParticipantPools *pools,
                                                        const REDAFastBufferPoolProperty *property);
/* Deletes every pool that exists and clears it. */
void DISCBuiltinTopicParticipantDataPool_finalizePools(DISCBuiltinTopicParticipantPools *pools);

/* Prints the announcement: the title line ("title:", or an empty line),
 * "NULL" for no sample or body, then one level deeper "guid", "domainId",
 * "built-in endpoint mask", "protocolVersion", "vendorId", the four
 * locator lists (the held entries), "managerKey", "leaseDuration",
 * "userDataQosPolicy", "PropertyQosPolicy", "ProductVersion",
 * "pluginPromiscuityKind", "ParticipantName", "TransportInfoSeq",
 * "reachabilityLeaseDuration", "vendor built-in endpoint mask",
 * "serviceQosPolicy"; through the debug print. */
void DISCBuiltinTopicParticipantDataPluginSupport_print(const void *sample, const char *title,
                                                        int indent);

/* ------------------------------------------------------------------------
 * Plug-in operations (the record's slots) */

/* The record's process-wide slot, filled on the first call. Returns: the
 * slot, or NULL when the record cannot be allocated. */
PRESTypePlugin **DISCBuiltinTopicParticipantDataPlugin_assert();
/* Frees the record in the slot and empties the slot. */
void DISCBuiltinTopicParticipantDataPlugin_delete();

PRESTypePluginParticipantData DISCBuiltinTopicParticipantDataPlugin_onParticipantAttached(
    void *registrationData, const PRESTypePluginParticipantInfo *info,
    int topLevelRegistration, void *containerPluginContext, const JIXCdrTypeCode *typeCode);
void DISCBuiltinTopicParticipantDataPlugin_onParticipantDetached(
    PRESTypePluginParticipantData participantData);
/* Returns: the pair, or NULL (logged) when a pool or the writer's buffers
 * cannot be made. */
PRESTypePluginEndpointData DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info,
    int topLevelRegistration, void *containerPluginContext);
void DISCBuiltinTopicParticipantDataPlugin_onEndpointDetached(
    PRESTypePluginEndpointData endpointData);

/* Lends a sample with a body from the pools. Returns: NULL (logged) when
 * the endpoint has no pools or a pool is exhausted. */
void *DISCBuiltinTopicParticipantDataPlugin_getSample(PRESTypePluginEndpointData endpointData,
                                                      void **handle);
/* Gives every buffer of the sample back to its pool, then the body and the
 * sample. */
void DISCBuiltinTopicParticipantDataPlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                        void *sample, void *handle);

int32_t DISCBuiltinTopicParticipantDataPlugin_getKeyKind();
int DISCBuiltinTopicParticipantDataPlugin_instanceToKeyhash(
    PRESTypePluginEndpointData endpointData, MIGRtpsKeyHash *keyHash, const void *instance);
int DISCBuiltinTopicParticipantDataPlugin_serializedSampleToKeyHash(
    PRESTypePluginEndpointData endpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos);

/* Writes the announcement: the header with serializeEncapsulation, the
 * list and the sentinel with serializeSample. Returns: 1, or 0 when a
 * mandatory part does not fit or a value writer fails. */
int DISCBuiltinTopicParticipantDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, JIXCdrStream *stream,
                                                    int serializeEncapsulation,
                                                    uint16_t encapsulationId,
                                                    int serializeSample, void *endpointPluginQos);
/* Reads an announcement into *sample (its body set): defaults first, then
 * each parameter. Returns: 1, or 0 on a refused encapsulation, a value
 * that cannot be read, a fifth manager key, a parameter needing pools
 * without them, or an unknown must-understand parameter. */
int DISCBuiltinTopicParticipantDataPlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                                      void **sample, int *dropSample,
                                                      JIXCdrStream *stream,
                                                      int deserializeEncapsulation,
                                                      int deserializeSample,
                                                      void *endpointPluginQos);
int DISCBuiltinTopicParticipantDataPlugin_serializeKey(PRESTypePluginEndpointData endpointData,
                                                       const void *sample, JIXCdrStream *stream,
                                                       int serializeEncapsulation,
                                                       uint16_t encapsulationId, int serializeKey,
                                                       void *endpointPluginQos);
int DISCBuiltinTopicParticipantDataPlugin_deserializeKey(PRESTypePluginEndpointData endpointData,
                                                         void **sample, int *dropSample,
                                                         JIXCdrStream *stream,
                                                         int deserializeEncapsulation,
                                                         int deserializeKey,
                                                         void *endpointPluginQos);
/* Returns: the most octets an announcement within the endpoint's limits
 * takes from currentAlignment. */
uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedKeyMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);

/* Parameter callbacks of the list writer and reader. */
int DISCBuiltinTopicParticipantDataPlugin_serializeParameters(
    void *endpointData, const void *sample, JIXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos);
void DISCBuiltinTopicParticipantDataPlugin_deserializeParameterValue(
    void *endpointData, int32_t *result, void *sample, JIXCdrStream *stream, uint32_t id,
    uint32_t length, int32_t passThroughA, int32_t passThroughB, void *endpointPluginQos);

#endif
