/* InterParticipantData: the participant liveliness message and its type
 * plug-in. The message names the asserting participant by its GUID prefix
 * and says whether the assertion is automatic (kind 1) or manual (kind 2);
 * it may carry opaque octets (the channel sends none). On the wire the four
 * key words go most significant octet first whatever the stream's byte
 * order, then the CDR length of the octets in stream order, 4-aligned:
 *
 *   [id 2, options 2 (big-endian; only with the header)]
 *   hostId 4 | appId 4 | instanceId 4 | kind 4 | length 4 | octets
 *
 * Encapsulation ids 0 and 2 read big-endian, 1 and 3 little-endian, others
 * are refused. The key hash is the 16 key octets as on the wire (no MD5).
 * A reader takes data octets only when its endpoint property
 * "PRESInterParticipantDataMaxLength" is at least 1: their buffers come
 * from a bounded pool of that many octets each.
 *
 * Layer: presentation. Threads: the plug-in record is immutable once made;
 * per-endpoint data follows the calling endpoint's threading (the default
 * endpoint data's pools). Ownership: PRESInterParticipantDataTypePlugin_new
 * hands out the record, freed by PRESInterParticipantDataPlugin_delete; the
 * endpoint data handed out by the attach slot is the default endpoint data
 * of TypePluginDefault.h whose userData is this module's record. */
#ifndef PRESENTATION_INTERPARTICIPANTDATA_H
#define PRESENTATION_INTERPARTICIPANTDATA_H

#include "presentation/PresentationTypes.h"
#include "presentation/TypePlugin.h"
#include "presentation/TypePluginDefault.h"

#include "datastruct/fastBuffer.h"

/* The registered type name, the endpoint type name and the property. */
extern const char *const PRES_INTER_PARTICIPANT_TYPE_NAME;      /* "PRESInterParticipantParameter" */
extern const char *const PRES_INTER_PARTICIPANT_ENDPOINT_TYPE_NAME; /* "PRESInterParticipant" */
extern const char *const PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY;
/* "PRESInterParticipantDataMaxLength" */

/* Kinds of an assertion. */
constexpr uint32_t PRES_INTER_PARTICIPANT_KIND_AUTOMATIC = 1;
constexpr uint32_t PRES_INTER_PARTICIPANT_KIND_MANUAL = 2;

/* Print labels "Host Id", "App Id", "Instance Id", "Kind". */
struct PRESInterParticipantKey {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    uint32_t kind; /* PRES_INTER_PARTICIPANT_KIND_*; 0 never written */
};

/* The sample; initialized: zero key, empty data without buffer. */
struct PRESInterParticipantParameter {
    PRESInterParticipantKey key;
    PRESSequenceOctet data; /* octets: of the reader's data pool, or the caller's */
};

/* The module's per-endpoint record (the default endpoint data's userData). */
struct PRESInterParticipantEndpointData {
    PRESTypePluginDefaultParticipantData *participantData; /* not owned */
    int32_t dataMaxLength;          /* 0 without the property */
    REDAFastBufferPool *dataPool;   /* owned; NULL when dataMaxLength < 1 */
};

/* ------------------------------------------------------------------------
 * The key */

void PRESInterParticipantKey_copy(PRESInterParticipantKey *destination,
                                  const PRESInterParticipantKey *source);
/* Writes the four words most significant octet first; a failing prefix
 * word prints "PRESInterParticipantKey_serialize: <Host|App|Instance> id
 * failed" on standard output. Returns: 1, or 0 without room. */
int PRESInterParticipantKey_serialize(const PRESInterParticipantKey *key, JIXCdrStream *stream);
/* Reads the four words. Returns: 1, or 0 when fewer octets remain. */
int PRESInterParticipantKey_deserialize(PRESInterParticipantKey *key, JIXCdrStream *stream);
/* Returns: the padding of currentAlignment to 4, plus 16. */
uint32_t PRESInterParticipantKey_getMaxSizeSerialized(uint32_t currentAlignment);
/* Prints the key with its labels through the debug printer. */
void PRESInterParticipantKey_print(const PRESInterParticipantKey *key, const char *name,
                                   int indent);

/* Returns: the padding of currentAlignment to 4, plus 4, plus maximum. */
uint32_t PRESSequenceOctet_getMaxSizeSerialized(uint32_t currentAlignment, uint32_t maximum);

/* ------------------------------------------------------------------------
 * Samples */

/* Zero key, empty data without buffer. Returns: 1. */
int PRESInterParticipantDataTypePlugin_initialize_ex(PRESInterParticipantParameter *sample);
/* Returns: a new initialized sample (heap, zero-filled), or NULL. */
PRESInterParticipantParameter *PRESInterParticipantDataTypePlugin_createSample_ex();
/* Does nothing (the sample owns no buffer of its own). */
void PRESInterParticipantDataTypePlugin_finalize(PRESInterParticipantParameter *sample);
/* The sample and key-holder functions given to the default endpoint data. */
void *PRESInterParticipantDataTypePluginEndpointData_createSample();
void PRESInterParticipantDataTypePluginEndpointData_deleteSample(void *sample);
void *PRESInterParticipantDataTypePluginEndpointData_createKey();
void PRESInterParticipantDataTypePluginEndpointData_deleteKey(void *key);
/* Prints "<name>:" then the key and the data octets one level deeper, or
 * "NULL". */
void PRESInterParticipantDataTypePluginSupport_print(const PRESInterParticipantParameter *sample,
                                                     const char *name, int indent);

/* ------------------------------------------------------------------------
 * The plug-in record and its slots */

/* Returns: the record (slots filled, kind C, version 2.0.0.0), or NULL
 * (logged "!create plugin"). */
PRESTypePlugin *PRESInterParticipantDataTypePlugin_new();
/* Frees plugin (NULL is ignored). */
void PRESInterParticipantDataPlugin_delete(PRESTypePlugin *plugin);

PRESTypePluginParticipantData PRESInterParticipantDataTypePlugin_onParticipantAttached(
    void *registrationData, const PRESTypePluginParticipantInfo *info, int topLevel,
    void *containerContext, const JIXCdrTypeCode *typeCode);
void PRESInterParticipantDataTypePlugin_onParticipantDetached(
    PRESTypePluginParticipantData participantData);
/* The default endpoint data with the module's record; readers with the
 * data property get the data pool (initial and maximal buffers the
 * endpoint's sample counts), writers the writer pools. Returns: NULL after
 * a logged "!create ..." with everything undone. */
PRESTypePluginEndpointData PRESInterParticipantDataTypePlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info,
    int topLevel, void *containerContext);
void PRESInterParticipantDataTypePlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData);

/* Copies the key, then the data (0 when destination's buffer is too small). */
int PRESInterParticipantDataTypePlugin_copy(PRESTypePluginEndpointData endpointData,
                                            void *destination, const void *source);
/* The 16 key octets, most significant first. Returns: 1. */
int PRESInterParticipantDataTypePlugin_instanceToKeyHash(PRESTypePluginEndpointData endpointData,
                                                         MIGRtpsKeyHash *keyHash,
                                                         const void *instance);
/* Reads the whole sample into the endpoint's key-hash sample, then hashes
 * its key (a data buffer taken goes back at once). Returns: 1, or 0. */
int PRESInterParticipantDataTypePlugin_serializedSampleToKeyHash(
    PRESTypePluginEndpointData endpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos);
int PRESInterParticipantDataTypePlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                 const void *sample, JIXCdrStream *stream,
                                                 int serializeEncapsulation,
                                                 uint16_t encapsulationId, int serializeSample,
                                                 void *endpointPluginQos);
/* Reads into *sample; 0 for a short stream, an unknown encapsulation, more
 * octets than the maximum or an exhausted data pool. */
int PRESInterParticipantDataTypePlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                                   void **sample, int *dropSample,
                                                   JIXCdrStream *stream,
                                                   int deserializeEncapsulation,
                                                   int deserializeSample, void *endpointPluginQos);
/* Gives a data buffer back to the pool, then the sample to the default
 * pool. */
void PRESInterParticipantDataTypePlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                     void *sample, void *handle);
uint32_t PRESInterParticipantDataTypePlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
int32_t PRESInterParticipantDataTypePlugin_getKeyKind();
uint32_t PRESInterParticipantDataTypePlugin_getSerializedKeyMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
int PRESInterParticipantDataTypePlugin_instanceToKey(PRESTypePluginEndpointData endpointData,
                                                     void *key, const void *instance);
int PRESInterParticipantDataTypePlugin_keyToInstance(PRESTypePluginEndpointData endpointData,
                                                     void *instance, const void *key);
int PRESInterParticipantDataTypePlugin_serializeKey(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, JIXCdrStream *stream,
                                                    int serializeEncapsulation,
                                                    uint16_t encapsulationId, int serializeKey,
                                                    void *endpointPluginQos);
int PRESInterParticipantDataTypePlugin_deserializeKey(PRESTypePluginEndpointData endpointData,
                                                      void **sample, int *dropSample,
                                                      JIXCdrStream *stream,
                                                      int deserializeEncapsulation,
                                                      int deserializeKey, void *endpointPluginQos);

#endif
