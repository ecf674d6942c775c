/* PRESTypePluginDefaultParticipantData and PRESTypePluginDefaultEndpointData:
 * the per-registration and per-endpoint state most type plug-ins keep
 * instead of their own: the pools of samples and key holders readers lend
 * out, the per-encapsulation serialization buffer pools of writers, the
 * stream in which keys are serialized for MD5 key hashes, the
 * sample-assignability settings, and the size configuration of the four
 * builtin data types. Plug-ins put the default functions of this module into
 * the sample, key and buffer slots of their record.
 * The module spans TypePluginDefault.cpp (participant and endpoint data,
 * sample and key pools, builtin-type sizes) and TypePluginBuffer.cpp (writer
 * buffer pools, the per-encapsulation properties, the key-hash stream).
 * Layer: presentation. Threads: an endpoint's data is used under the
 * exclusive area of the endpoint's group; its pools have no mutex. The
 * participant data is shared by the endpoints of the type and only read
 * after creation (participant and getEncodedSerializedSampleSizeFnc are
 * written once, before any endpoint exists). */
#ifndef PRESENTATION_TYPEPLUGINDEFAULT_H
#define PRESENTATION_TYPEPLUGINDEFAULT_H

#include "presentation/TypePlugin.h"

#include "cdr/CdrStream.h"
#include "datastruct/buffer.h"
#include "datastruct/fastBuffer.h"

#include <cstdint>

struct PRESParticipant;

/* Most encapsulations a writer offers. */
constexpr int32_t PRES_TYPEPLUGIN_ENCAPSULATION_MAX = 8;

/* Participant properties read at creation. */
#define PRES_TYPEPLUGIN_PROPERTY_HISTORY_PLUGIN_NAME "dds.data_writer.history.plugin_name"
#define PRES_TYPEPLUGIN_ODBC_HISTORY_PLUGIN_NAME "dds.data_writer.history.odbc_plugin.builtin"
#define PRES_TYPEPLUGIN_PROPERTY_ODBC_SAMPLE_CACHE_INIT_SIZE \
    "dds.data_writer.history.odbc_plugin.builtin.sample_cache_init_size"
#define PRES_TYPEPLUGIN_PROPERTY_ACCEPT_UNKNOWN_ENUM_VALUE \
    "dds.sample_assignability.accept_unknown_enum_value"
#define PRES_TYPEPLUGIN_PROPERTY_ACCEPT_UNKNOWN_UNION_DISCRIMINATOR \
    "dds.sample_assignability.accept_unknown_union_discriminator"
/* Endpoint properties of the writer buffer pools. */
#define PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE \
    "dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size"
#define PRES_TYPEPLUGIN_PROPERTY_READER_POOL_BUFFER_MAX_SIZE \
    "dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size"
#define PRES_TYPEPLUGIN_PROPERTY_POOL_INITIAL_BUFFERS \
    "dds.data_writer.history.memory_manager.fast_pool.pool_initial_buffers"
#define PRES_TYPEPLUGIN_PROPERTY_POOL_MAX_BUFFERS \
    "dds.data_writer.history.memory_manager.fast_pool.pool_max_buffers"
#define PRES_TYPEPLUGIN_PROPERTY_DYNAMIC_MEMORY_MAX_BYTES \
    "dds.data_writer.history.memory_manager.fast_pool.dynamic_memory_max_bytes"

/* The size the participant's security transformation makes of a serialized
 * sample of size octets (no smaller than size). */
typedef uint32_t (*PRESTypePluginGetEncodedSerializedSampleSizeFunction)(
    PRESParticipant *participant, uint32_t size);

/* How unknown values are taken when a sample is assigned across types. */
struct PRESTypePluginSampleAssignabilityProperty {
    int32_t acceptUnknownEnumValue;          /* boolean */
    int32_t acceptUnknownUnionDiscriminator; /* boolean */
};

/* One per type registration. Ownership: owns bufferPool; userData is the
 * plug-in's; participant is not owned. */
struct PRESTypePluginDefaultParticipantData {
    REDAFastBufferPool *bufferPool;  /* NULL at creation; deleted with the data */
    int32_t reserved1;               /* -2; not read */
    int32_t reserved2;               /* 0; not read */
    int32_t reserved3;               /* -2; not read */
    int32_t isOdbcWriterHistory;     /* boolean: the ODBC history is named */
    int32_t odbcSampleCacheInitSize; /* 32 when absent; negative read as 0 */
    void *userData;                  /* the plug-in's own participant data */
    void *reserved4;                 /* NULL; not read */
    PRESTypePluginSampleAssignabilityProperty sampleAssignability;
    PRESParticipant *participant;    /* set with authentication; else NULL */
    PRESTypePluginGetEncodedSerializedSampleSizeFunction
        getEncodedSerializedSampleSizeFnc; /* set with authentication; else NULL */
};

/* Plain creation functions of samples and key holders. */
typedef void *(*PRESTypePluginDefaultCreateFunction)();
typedef void (*PRESTypePluginDefaultDestroyFunction)(void *object);
/* Notification functions: an initialize function stores a new sample or key
 * through slot and returns 1, or 0 when it cannot; a finalize function
 * releases what slot holds. */
typedef int (*PRESTypePluginDefaultInitializeFunction)(void **slot, void *param);
typedef void (*PRESTypePluginDefaultFinalizeFunction)(void **slot, void *param);

/* The pools of one endpoint. Ownership: owned by the endpoint data; owns the
 * pools and the arrays (one entry per encapsulation). */
struct PRESTypePluginDefaultEndpointDataPools {
    int32_t encapsulationCount;         /* the writer's; 0 for readers */
    uint16_t *encapsulationIds;         /* owned; NULL for readers */
    REDAFastBufferPool *samplePool;     /* owned; buffers hold a sample pointer */
    REDAFastBufferPool *keyPool;        /* owned; made by the first getKey */
    PRESTypePluginEndpointInfo endpointInfo; /* copy of the creation record */
    REDAFastBufferPool **writerPools;   /* owned; entry NULL: no pool */
    int32_t *poolThresholds;            /* -1 all pooled, 0 none, else octets + 4 */
    int32_t *dynamicMemoryMaxBytes;     /* -1 unlimited, else octets */
    int32_t *dynamicMemoryInUse;        /* octets of heap buffers out */
    int32_t *batchBufferSizes;          /* 0 without batching */
    PRESTypePluginDefaultCreateFunction createSampleFnc;   /* or NULL */
    PRESTypePluginDefaultDestroyFunction destroySampleFnc; /* or NULL */
    PRESTypePluginDefaultCreateFunction createKeyFnc;      /* or NULL */
    PRESTypePluginDefaultDestroyFunction destroyKeyFnc;    /* or NULL */
    PRESTypePluginGetSerializedSampleSizeFunction getSerializedSampleSizeFnc; /* or NULL */
    PRESTypePluginEndpointData getSerializedSampleSizeEndpointData; /* passed to it */
    PRESTypePluginDefaultInitializeFunction sampleInitializeFnc; /* or NULL */
    void *sampleInitializeParam;
    PRESTypePluginDefaultFinalizeFunction sampleFinalizeFnc;     /* or NULL */
    void *sampleFinalizeParam;
    PRESTypePluginDefaultInitializeFunction keyInitializeFnc;    /* or NULL */
    void *keyInitializeParam;
    PRESTypePluginDefaultFinalizeFunction keyFinalizeFnc;        /* or NULL */
    void *keyFinalizeParam;
};

/* One per attached endpoint. Ownership: owns pools, the MD5 stream's buffer
 * and keyHashSample; userData is the plug-in's; participantData not owned. */
struct PRESTypePluginDefaultEndpointData {
    PRESTypePluginDefaultEndpointDataPools *pools; /* owned */
    JIXCdrStream md5Stream;          /* key serialization for MD5; no buffer at first */
    void *keyHashSample;             /* made with the MD5 stream */
    int32_t serializedKeyMaxSize;    /* set with the MD5 stream */
    int32_t serializedSampleMaxSize; /* set by the plug-in */
    PRESTypePluginDefaultParticipantData *participantData; /* not owned */
    PRESTypePluginSampleAssignabilityProperty sampleAssignability;
    void *userData;                  /* the plug-in's own endpoint data */
    int32_t forceMd5KeyHash;         /* boolean, from the endpoint info */
};

/* The participant configuration of a builtin data type: per row of
 * PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO (a plug-in fills its own row). */
struct PRESTypePluginDefaultParticipantBuiltinTypeConfigData {
    int32_t maxSize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];
    int32_t maxKeySize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];   /* -1 keyless */
    int32_t allocSize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];
    int32_t allocKeySize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT]; /* -1 keyless */
    JIXCdrTypeCode *typeCode; /* NULL after initialization; the plug-in's copy */
};

/* The endpoint configuration of a builtin data type. */
struct PRESTypePluginDefaultEndpointBuiltinTypeConfigData {
    int32_t allocSize;
    int32_t allocKeySize; /* -1 keyless */
    int32_t maxSize;
    int32_t maxKeySize;   /* -1 keyless */
};

/* ------------------------------------------------------------------------
 * Participant data */

/* Reads "dds.sample_assignability.accept_unknown_enum_value" and then
 * "...accept_unknown_union_discriminator" from list as booleans over
 * defaults (both false when NULL); an absent property keeps its default.
 * Returns: 1, or 0 (logged "unexpected property value for ... property")
 * for an unrecognized value. */
int PRESTypePluginSampleAssignabilityProperty_initialize(
    PRESTypePluginSampleAssignabilityProperty *property,
    const PRESTypePluginAttributeList *list,
    const PRESTypePluginSampleAssignabilityProperty *defaults);

/* Creates the participant data of a registration from the participant's
 * properties (the ODBC history name and cache size, sample assignability).
 * Returns: the data, or NULL (logged) on a bad property or no memory.
 * Ownership: the caller owns it; free with _delete. */
PRESTypePluginDefaultParticipantData *PRESTypePluginDefaultParticipantData_new(
    const PRESTypePluginAttributeList *properties);

/* Deletes data and its bufferPool (NULL is ignored). */
void PRESTypePluginDefaultParticipantData_delete(PRESTypePluginDefaultParticipantData *data);

/* ------------------------------------------------------------------------
 * Endpoint data */

/* Creates the endpoint data of an endpoint with plain creation functions
 * (any may be NULL). A reader whose maxSamples is not 0 gets a sample pool
 * (initialSamples, maxSamples) when both sample functions are given.
 * Returns: the data, or NULL (logged) when a pool, the assignability
 * properties or memory fail. Ownership: the caller owns it; free with
 * _delete. participantData (or NULL) is borrowed. */
PRESTypePluginDefaultEndpointData *PRESTypePluginDefaultEndpointData_new(
    PRESTypePluginDefaultParticipantData *participantData,
    const PRESTypePluginEndpointInfo *info, PRESTypePluginDefaultCreateFunction createSampleFnc,
    PRESTypePluginDefaultDestroyFunction destroySampleFnc,
    PRESTypePluginDefaultCreateFunction createKeyFnc,
    PRESTypePluginDefaultDestroyFunction destroyKeyFnc);

/* The same with notification functions and their parameters. */
PRESTypePluginDefaultEndpointData *PRESTypePluginDefaultEndpointData_newWithNotification(
    PRESTypePluginDefaultParticipantData *participantData,
    const PRESTypePluginEndpointInfo *info,
    PRESTypePluginDefaultInitializeFunction sampleInitializeFnc, void *sampleInitializeParam,
    PRESTypePluginDefaultFinalizeFunction sampleFinalizeFnc, void *sampleFinalizeParam,
    PRESTypePluginDefaultInitializeFunction keyInitializeFnc, void *keyInitializeParam,
    PRESTypePluginDefaultFinalizeFunction keyFinalizeFnc, void *keyFinalizeParam);

/* Deletes data (NULL is ignored): the MD5 stream's buffer, the key-hash
 * sample, the sample and key pools (finalizing their samples and keys), the
 * writer pools and arrays, the pools part and the record. */
void PRESTypePluginDefaultEndpointData_delete(PRESTypePluginDefaultEndpointData *data);

/* Default slots (createSampleFnc, destroySampleFnc, getSampleFnc,
 * returnSampleFnc, getKeyFnc, returnKeyFnc); endpointData is a
 * PRESTypePluginDefaultEndpointData. */

/* Returns: a new sample from the plain or the initialize function, or NULL
 * (also for NULL endpoint data or when neither is kept). */
void *PRESTypePluginDefaultEndpointData_createSample(PRESTypePluginEndpointData endpointData);
/* Destroys sample with the destroy or the finalize function. */
void PRESTypePluginDefaultEndpointData_deleteSample(PRESTypePluginEndpointData endpointData,
                                                    void *sample);
/* Lends a sample of the sample pool. Returns: the sample with *handle its
 * buffer, or NULL with *handle NULL when there is no pool or no free
 * buffer. */
void *PRESTypePluginDefaultEndpointData_getSample(PRESTypePluginEndpointData endpointData,
                                                  void **handle);
/* Gives a lent sample back by its handle. */
void PRESTypePluginDefaultEndpointData_returnSample(PRESTypePluginEndpointData endpointData,
                                                    void *sample, void *handle);
/* Lends a key holder; a reader with keyPoolEnabled, maxKeys other than 0
 * and a usable pair of key functions creates the key pool (initialKeys,
 * maxKeys) at its first call.
 * Returns: the key holder with *handle its buffer, or NULL with *handle
 * NULL (logged "!create key pool" when the pool cannot be made). */
void *PRESTypePluginDefaultEndpointData_getKey(PRESTypePluginEndpointData endpointData,
                                               void **handle);
/* Gives a lent key holder back by its handle. */
void PRESTypePluginDefaultEndpointData_returnKey(PRESTypePluginEndpointData endpointData,
                                                 void *key, void *handle);

/* Returns: a key holder from the plain create function (outside the key
 * pool), or NULL. */
void *PRESTypePluginDefaultEndpointData_createKey(PRESTypePluginDefaultEndpointData *data);
/* Destroys a key holder of _createKey. */
void PRESTypePluginDefaultEndpointData_deleteKey(PRESTypePluginDefaultEndpointData *data,
                                                 void *key);

/* ------------------------------------------------------------------------
 * Builtin data types */

/* Reads the participant's sizes of builtin row (max_size, alloc_size, and
 * for the keyed rows max_key_size, alloc_key_size; defaults from the row)
 * into config's row; typeCode becomes NULL.
 * Returns: 1, or 0 (logged "inconsistent value..." / "inconsistent
 * values...") for a size not positive or an allocated size above its
 * maximal. */
int PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(
    PRESTypePluginDefaultParticipantBuiltinTypeConfigData *config,
    const PRESTypePluginAttributeList *properties, int row);

/* Reads an endpoint's allocated sizes of row over the participant's.
 * Returns: 1 with *config filled, or 0 (logged) when the endpoint sets a
 * maximal size ("invalid property %s"), or an allocated size is not
 * positive or above the participant's maximal. */
int PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize(
    PRESTypePluginDefaultEndpointBuiltinTypeConfigData *config,
    const PRESTypePluginDefaultParticipantBuiltinTypeConfigData *participantConfig,
    const PRESTypePluginEndpointInfo *info, int row);

/* ------------------------------------------------------------------------
 * Writer serialization buffers (TypePluginBuffer.cpp). Every buffer
 * getBuffer hands out follows a 4-octet int32 header in its block: -1 for a
 * pool buffer, else the size of the heap block. */

/* Reads a per-encapsulation integer property into values[0..count): the
 * words "LENGTH_UNLIMITED" / "DDS_LENGTH_UNLIMITED" (any case: -1), a
 * number (decimal, 0x hex, 0 octal) not below -1 for all, or pairs
 * "(token, value)" split on " (),", values for encapsulations not offered
 * ignored. Every value starts at -1.
 * Returns: 1 with *found (or NULL) whether the property exists; 0 (logged
 * "invalid encapsulation id" / "invalid encapsulation property value") on a
 * malformed value. */
int PRESTypePlugin_getEncapsulationPropertyValueAsInt(int32_t *values, int32_t *found,
                                                      const char *name,
                                                      const PRESTypePluginAttributeList *list,
                                                      int32_t count, const uint16_t *ids);

/* Computes per encapsulation of info (id 1 alone when it lists none) the
 * maximal serialized size (raised to the encoded size with useEncodedSize
 * and a participant's encoding function), adds the 4-octet header to
 * positive thresholds, and the batch and buffer sizes; each out array (or
 * NULL) has an entry per encapsulation, *largestBufferSize (or NULL) is
 * raised to each buffer size. Sums are 64-bit.
 * Returns: 1, or 0 (logged) for a batch size of 0 or a size above
 * 2^31 - 1. */
int PRESTypePlugin_configurePreallocatedBufferSizes(
    int32_t *largestBufferSize, int32_t *bufferSizes, int32_t *batchBufferSizes,
    int32_t *maxSerializedSizes, int32_t *thresholds,
    const PRESTypePluginDefaultParticipantData *participantData,
    const PRESTypePluginEndpointInfo *info,
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMaxSizeFnc,
    PRESTypePluginEndpointData endpointData, int useEncodedSize);

/* Creates a writer's per-encapsulation buffer pools from info and the
 * endpoint's properties; for writers, after the endpoint data exists.
 * getSerializedSampleSizeFnc may be NULL only when every threshold is
 * unlimited; its endpoint data defaults to data.
 * Returns: 1, or 0 (logged) on a malformed or inconsistent property, or no
 * memory; the caller then deletes data, which frees what exists. */
int PRESTypePluginDefaultEndpointData_createWriterPool(
    PRESTypePluginDefaultEndpointData *data, const PRESTypePluginEndpointInfo *info,
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMaxSizeFnc,
    PRESTypePluginEndpointData getSerializedSampleMaxSizeEndpointData,
    PRESTypePluginGetSerializedSampleSizeFunction getSerializedSampleSizeFnc,
    PRESTypePluginEndpointData getSerializedSampleSizeEndpointData);

/* Returns: the threshold of a CDR stream buffer from the endpoint's
 * pool_buffer_max_size property (the writer's for endpoint kind 2, else the
 * reader's) over encapsulations 0 and 1: -1 unlimited, 0 none, else octets
 * plus 4; -1 (logged) for a malformed value. */
int32_t PRESTypePlugin_getCdrPoolThresholdFromProperty(const PRESTypePluginAttributeList *list,
                                                       int32_t endpointKind);

/* Returns: the pool threshold of encapsulationId, -1 when not offered. */
int32_t PRESTypePluginDefaultEndpointData_getEncapsulationPoolThreshold(
    const PRESTypePluginDefaultEndpointData *data, uint16_t encapsulationId);

/* Hands out a buffer for a sample (or for buffer->length octets when sample
 * is NULL): a pool buffer up to the threshold, else a heap block (within
 * the dynamic-memory limit).
 * Returns: 1 with *buffer the usable octets; 1 with {0, NULL} when the pool
 * or the limit is exhausted; 0 for an encapsulation not offered, a size
 * above 2^31 - 1 or no memory (logged). */
int PRESTypePluginDefaultEndpointData_getBuffer(PRESTypePluginEndpointData endpointData,
                                                REDABuffer *buffer, uint16_t encapsulationId,
                                                const void *sample);

/* Gives back a buffer of _getBuffer (nothing for an id not offered). */
void PRESTypePluginDefaultEndpointData_returnBuffer(PRESTypePluginEndpointData endpointData,
                                                    REDABuffer *buffer,
                                                    uint16_t encapsulationId);

/* Takes a whole pool buffer, without header, for a caller that keeps it.
 * Returns: 1 with *buffer, or 0 when there is no pool or no free buffer. */
int PRESTypePluginDefaultEndpointData_getPoolBuffer(PRESTypePluginDefaultEndpointData *data,
                                                    REDABuffer *buffer,
                                                    uint16_t encapsulationId);
/* Gives back a buffer of _getPoolBuffer. */
void PRESTypePluginDefaultEndpointData_returnPoolBuffer(PRESTypePluginDefaultEndpointData *data,
                                                        REDABuffer *buffer,
                                                        uint16_t encapsulationId);

/* Sets serializedKeyMaxSize and, for a size other than 0, gives md5Stream a
 * buffer (of size octets, or the CDR pool threshold of info's properties:
 * 0 gives 1 octet, -1 keeps size) and creates keyHashSample.
 * Returns: 1, or 0 (logged) on no memory or no sample. */
int PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(
    PRESTypePluginDefaultEndpointData *data, const PRESTypePluginEndpointInfo *info,
    uint32_t serializedKeyMaxSize);

/* _createMD5StreamWithInfo without endpoint information. */
int PRESTypePluginDefaultEndpointData_createMD5Stream(PRESTypePluginDefaultEndpointData *data,
                                                      uint32_t serializedKeyMaxSize);

/* ------------------------------------------------------------------------
 * Ready-made slots and endpoint data of plug-ins whose samples have a
 * fixed size (the middleware's own small message types) */

/* Slot bodies that forward to the default participant and endpoint data:
 * the participant data from info's properties (info may be NULL), its
 * deletion, and the deletion of the endpoint data (NULL ignored). */
PRESTypePluginParticipantData PRESTypePluginDefault_onParticipantAttached(
    void *registrationData, const PRESTypePluginParticipantInfo *info, int topLevelRegistration,
    void *containerPluginContext, const JIXCdrTypeCode *typeCode);
void PRESTypePluginDefault_onParticipantDetached(PRESTypePluginParticipantData participantData);
void PRESTypePluginDefault_onEndpointDetached(PRESTypePluginEndpointData endpointData);

/* The endpoint data of such a plug-in: the default endpoint data with the
 * four object functions, the MD5 stream (and so the temporary key-hash
 * sample) for keys of serializedKeyMaxSize octets and, for a writer, the
 * serialization buffer pools with serializedSampleMaxSize set from
 * sampleMaxSizeFnc at alignment 0 without header (sampleSizeFnc sizes each
 * sample). Both functions are called with the new data.
 * Returns: the data, or NULL (logged) with nothing left. */
PRESTypePluginDefaultEndpointData *PRESTypePluginDefaultEndpointData_newFixedSize(
    PRESTypePluginDefaultParticipantData *participantData,
    const PRESTypePluginEndpointInfo *info, PRESTypePluginDefaultCreateFunction createSampleFnc,
    PRESTypePluginDefaultDestroyFunction destroySampleFnc,
    PRESTypePluginDefaultCreateFunction createKeyFnc,
    PRESTypePluginDefaultDestroyFunction destroyKeyFnc, uint32_t serializedKeyMaxSize,
    PRESTypePluginGetSerializedSampleMaxSizeFunction sampleMaxSizeFnc,
    PRESTypePluginGetSerializedSampleSizeFunction sampleSizeFnc);

#endif
