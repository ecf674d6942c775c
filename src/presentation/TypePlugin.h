/* PRESTypePlugin: the record through which a data type describes itself to
 * the presentation layer: 34 eight-octet slots of operations and data, the
 * information records handed to its attach slots, the attribute-list helpers
 * plug-ins read their properties with, the encapsulation-id parsers and the
 * builtin-type tests.
 * Layer: presentation. Threads: a record is immutable once registered (only
 * its owner changes the user-data slot of its own copy); the helpers keep no
 * state and may run on any thread.
 *
 * The record's layout is fixed for plug-ins built elsewhere: every slot is
 * eight octets on every build (a pointer slot is a union with a uint64_t),
 * so records compare and copy octet for octet on 32-bit builds too. Fill a
 * record only after PRESTypePlugin_initialize, which zero-fills it (the
 * upper halves of pointer slots included) and sets the kind and version. */
#ifndef PRESENTATION_TYPEPLUGIN_H
#define PRESENTATION_TYPEPLUGIN_H

#include "presentation/PresentationLog.h"

#include "cdr/CdrStream.h"
#include "cdr/TypeCode.h"
#include "datastruct/buffer.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* ------------------------------------------------------------------------
 * Constants */

/* Values of the kind slot; any other is neither dynamic data nor C++. */
constexpr uint32_t PRES_TYPEPLUGIN_KIND_C = 0x561234;
constexpr uint32_t PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA = 0x982467;
constexpr uint32_t PRES_TYPEPLUGIN_KIND_CPP = 0x432B2B; /* 'C', '+', '+' */

/* The four octets of the version slot. */
constexpr uint8_t PRES_TYPEPLUGIN_VERSION_MAJOR = 2;
constexpr uint8_t PRES_TYPEPLUGIN_VERSION_MINOR = 0;
constexpr uint8_t PRES_TYPEPLUGIN_VERSION_RELEASE = 0;
constexpr uint8_t PRES_TYPEPLUGIN_VERSION_REVISION = 0;

constexpr int PRES_TYPEPLUGIN_SLOT_COUNT = 34;
constexpr int PRES_TYPEPLUGIN_SLOT_SIZE = 8;

/* Endpoint kinds of PRESTypePluginEndpointInfo. */
constexpr int32_t PRES_TYPEPLUGIN_ENDPOINT_KIND_READER = 1;
constexpr int32_t PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER = 2;

/* Key kinds returned by getKeyKindFnc. */
constexpr int32_t PRES_TYPEPLUGIN_NO_KEY = 0;
constexpr int32_t PRES_TYPEPLUGIN_GUID_KEY = 1; /* participant announcements */
constexpr int32_t PRES_TYPEPLUGIN_USER_KEY = 2;

/* "native" encapsulation: little-endian CDR on the hosts of this system. */
constexpr uint16_t PRES_TYPEPLUGIN_ENCAPSULATION_ID_CDR_NATIVE =
    JIX_CDR_ENCAPSULATION_ID_CDR_LE;

/* Submodule bit of the type plug-in messages (the layer's area 0x2). */
constexpr int PRES_TYPEPLUGIN_LOG_SUBMODULE = 0x2;

/* ------------------------------------------------------------------------
 * Attribute lists: the name-value properties a plug-in is given */

/* One property. Ownership: name and value are not owned. */
struct PRESTypePluginAttribute {
    const char *name;  /* property name */
    const char *value; /* its text */
    int32_t propagate; /* boolean: announced in discovery */
};

/* A property list a plug-in reads; laid out by its caller.
 * Ownership: the array is not owned. */
struct PRESTypePluginAttributeList {
    uint32_t length;                     /* entries of properties */
    const PRESTypePluginAttribute *properties; /* the array, or NULL */
};

/* Returns: the number of properties of list. */
uint32_t PRESTypePluginAttributeListHelper_getLength(
    const PRESTypePluginAttributeList *list);

/* Returns: the property array of list (borrowed). */
const PRESTypePluginAttribute *PRESTypePluginAttributeListHelper_getPropertyArray(
    const PRESTypePluginAttributeList *list);

/* Finds the first property, in array order, whose own name equals the first
 * characters of name over the property name's length (a property a.b also
 * answers a lookup of a.b.c).
 * Returns: its value (borrowed), or NULL when none matches. */
const char *PRESTypePluginAttributeListHelper_getPropertyValue(
    const PRESTypePluginAttributeList *list, const char *name);

/* Reads a property as a decimal number (leading blanks and a sign allowed,
 * text after the digits ignored).
 * Returns: -1 when absent (out untouched); 0 with *out the value when
 * digits were read; 1 with *out 0 when none was, or when the number does
 * not fit in 32 bits. */
int PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
    int32_t *out, const PRESTypePluginAttributeList *list, const char *name);

/* Reads a property as a boolean: "true", "yes", "1" and "false", "no", "0",
 * ignoring case.
 * Returns: -1 when absent, 0 with *out 1 or 0 when recognized, 1 for any
 * other text (out untouched). */
int PRESTypePluginAttributeListHelper_getPropertyValueAsBool(
    int32_t *out, const PRESTypePluginAttributeList *list, const char *name);

/* ------------------------------------------------------------------------
 * Information records of the attach slots */

/* Handed to onParticipantAttached. Ownership: nothing is owned. */
struct PRESTypePluginParticipantInfo {
    PRESTypePluginAttributeList properties; /* the participant's properties */
    void *participant;                      /* opaque; no plug-in reads it */
    void *userObject;                       /* the participant's user object */
};

/* One offered data representation (16 octets). */
struct PRESTypePluginEncapsulationInfo {
    uint16_t id;          /* encapsulation id */
    uint8_t reserved[14]; /* zero */
};

/* Handed to onEndpointAttached; filled per endpoint by the publication and
 * subscription service. Ownership: nothing is owned; the default endpoint
 * data keeps a copy of the record (not of the arrays it points to). */
struct PRESTypePluginEndpointInfo {
    int32_t endpointKind;        /* PRES_TYPEPLUGIN_ENDPOINT_KIND_* */
    void *serviceData;           /* the service's own; no plug-in reads it */
    int32_t initialSamples;      /* initial sample pool size */
    int32_t maxSamples;          /* maximal sample pool size; -1 unlimited */
    int32_t keyPoolEnabled;      /* boolean: readers lend key holders */
    int32_t initialKeys;         /* initial key pool size */
    int32_t maxKeys;             /* maximal key pool size; -1 unlimited */
    int32_t batchEnabled;        /* boolean: the writer batches */
    int32_t enforceMaxDataBytes; /* boolean */
    int32_t maxSamplesPerBatch;  /* samples in one batch */
    int32_t maxDataBytesPerBatch; /* octets of one batch; -1 unlimited */
    int32_t initialBatches;      /* initial batch buffers */
    int32_t maxBatches;          /* maximal batch buffers; -1 unlimited */
    int32_t forceMd5KeyHash;     /* boolean: key hashes always by MD5 */
    PRESTypePluginAttributeList properties; /* the endpoint's properties */
    void *serviceData2;          /* the service's own */
    int32_t encapsulationCount;  /* entries of encapsulations; 0: just 1 */
    const PRESTypePluginEncapsulationInfo *encapsulations; /* not owned */
};

/* ------------------------------------------------------------------------
 * The record */

typedef void *PRESTypePluginParticipantData;
typedef void *PRESTypePluginEndpointData;

typedef PRESTypePluginParticipantData (*PRESTypePluginOnParticipantAttachedFunction)(
    void *registrationData, const PRESTypePluginParticipantInfo *info,
    int topLevelRegistration, void *containerPluginContext,
    const JIXCdrTypeCode *typeCode);
typedef void (*PRESTypePluginOnParticipantDetachedFunction)(
    PRESTypePluginParticipantData participantData);
typedef PRESTypePluginEndpointData (*PRESTypePluginOnEndpointAttachedFunction)(
    PRESTypePluginParticipantData participantData,
    const PRESTypePluginEndpointInfo *info, int topLevelRegistration,
    void *containerPluginContext);
typedef void (*PRESTypePluginOnEndpointDetachedFunction)(
    PRESTypePluginEndpointData endpointData);
typedef int (*PRESTypePluginCopySampleFunction)(PRESTypePluginEndpointData endpointData,
                                                void *destination, const void *source);
typedef void *(*PRESTypePluginCreateSampleFunction)(PRESTypePluginEndpointData endpointData);
typedef void (*PRESTypePluginDestroySampleFunction)(PRESTypePluginEndpointData endpointData,
                                                    void *sample);
typedef int (*PRESTypePluginInstanceToKeyHashFunction)(
    PRESTypePluginEndpointData endpointData, MIGRtpsKeyHash *keyHash, const void *instance);
typedef int (*PRESTypePluginSerializedSampleToKeyHashFunction)(
    PRESTypePluginEndpointData endpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos);
/* Also the form of the serialize-key slot (a serialize-key flag in place of
 * the serialize-sample flag). */
typedef int (*PRESTypePluginSerializeFunction)(PRESTypePluginEndpointData endpointData,
                                               const void *sample, JIXCdrStream *stream,
                                               int serializeEncapsulation,
                                               uint16_t encapsulationId, int serializeSample,
                                               void *endpointPluginQos);
/* Also the form of the deserialize-key slot. */
typedef int (*PRESTypePluginDeserializeFunction)(PRESTypePluginEndpointData endpointData,
                                                 void **sample, int *dropSample,
                                                 JIXCdrStream *stream,
                                                 int deserializeEncapsulation,
                                                 int deserializeSample,
                                                 void *endpointPluginQos);
typedef void *(*PRESTypePluginGetSampleFunction)(PRESTypePluginEndpointData endpointData,
                                                 void **handle);
typedef void (*PRESTypePluginReturnSampleFunction)(PRESTypePluginEndpointData endpointData,
                                                   void *sample, void *handle);
typedef uint32_t (*PRESTypePluginGetSerializedSampleMaxSizeFunction)(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation,
    uint16_t encapsulationId, uint32_t currentAlignment);
typedef uint32_t (*PRESTypePluginGetSerializedSampleSizeFunction)(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation,
    uint16_t encapsulationId, uint32_t currentAlignment, const void *sample);
typedef int32_t (*PRESTypePluginGetKeyKindFunction)();
typedef void *(*PRESTypePluginGetKeyFunction)(PRESTypePluginEndpointData endpointData,
                                              void **handle);
typedef void (*PRESTypePluginReturnKeyFunction)(PRESTypePluginEndpointData endpointData,
                                                void *key, void *handle);
typedef int (*PRESTypePluginInstanceToKeyFunction)(PRESTypePluginEndpointData endpointData,
                                                   void *key, const void *instance);
typedef int (*PRESTypePluginKeyToInstanceFunction)(PRESTypePluginEndpointData endpointData,
                                                   void *instance, const void *key);
typedef int (*PRESTypePluginSerializedSampleToKeyFunction)(
    PRESTypePluginEndpointData endpointData, void *sample, JIXCdrStream *stream,
    int deserializeEncapsulation, int deserializeKey, void *endpointPluginQos);
typedef int (*PRESTypePluginGetBufferFunction)(PRESTypePluginEndpointData endpointData,
                                               REDABuffer *buffer, uint16_t encapsulationId,
                                               const void *sample);
typedef void (*PRESTypePluginReturnBufferFunction)(PRESTypePluginEndpointData endpointData,
                                                   REDABuffer *buffer,
                                                   uint16_t encapsulationId);

/* A slot: the member and a uint64_t in one eight-octet union. */
#define PRES_TYPEPLUGIN_SLOT(TYPE, NAME) \
    union {                              \
        TYPE NAME;                       \
        uint64_t NAME##Slot_;            \
    }

/* Slot 29: the kind, then the four version octets. */
struct PRESTypePluginKindAndVersion {
    uint32_t kind;      /* PRES_TYPEPLUGIN_KIND_* */
    uint8_t version[4]; /* 2, 0, 0, 0 */
};

/* The record. Slots are called in this order over a type's life:
 * onParticipantAttached once per registration, onEndpointAttached and
 * onEndpointDetached per local endpoint, onParticipantDetached when the
 * registration ends. Ownership: the data slots are not owned. */
struct PRESTypePlugin {
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginOnParticipantAttachedFunction, onParticipantAttached); /* 1: must be set */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginOnParticipantDetachedFunction, onParticipantDetached); /* 2: must be set */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginOnEndpointAttachedFunction, onEndpointAttached);       /* 3 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginOnEndpointDetachedFunction, onEndpointDetached);       /* 4 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginCopySampleFunction, copySampleFnc);                    /* 5 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginCreateSampleFunction, createSampleFnc);                /* 6 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginDestroySampleFunction, destroySampleFnc);              /* 7 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginInstanceToKeyHashFunction, instanceToKeyHashFnc);      /* 8 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginSerializedSampleToKeyHashFunction,
                         serializedSampleToKeyHashFnc);                                       /* 9 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginSerializeFunction, serializeFnc);                      /* 10 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginDeserializeFunction, deserializeFnc);                  /* 11 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginGetSampleFunction, getSampleFnc);                      /* 12 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginReturnSampleFunction, returnSampleFnc);                /* 13 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginGetSerializedSampleMaxSizeFunction,
                         getSerializedSampleMaxSizeFnc);                                      /* 14 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginGetSerializedSampleMaxSizeFunction,
                         getSerializedSampleMinSizeFnc);                                      /* 15 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginGetSerializedSampleSizeFunction,
                         getSerializedSampleSizeFnc);                                         /* 16 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginGetKeyKindFunction, getKeyKindFnc);                    /* 17 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginGetKeyFunction, getKeyFnc);                            /* 18 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginReturnKeyFunction, returnKeyFnc);                      /* 19 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginGetSerializedSampleMaxSizeFunction,
                         getSerializedKeyMaxSizeFnc);                                         /* 20 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginInstanceToKeyFunction, instanceToKeyFnc);              /* 21 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginKeyToInstanceFunction, keyToInstanceFnc);              /* 22 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginSerializeFunction, serializeKeyFnc);                   /* 23 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginDeserializeFunction, deserializeKeyFnc);               /* 24 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginSerializedSampleToKeyFunction,
                         serializedSampleToKeyFnc);                                           /* 25: may be NULL */
    PRES_TYPEPLUGIN_SLOT(void *, reserved);                                                   /* 26: always NULL */
    PRES_TYPEPLUGIN_SLOT(const JIXCdrTypeCode *, typeCode);                                   /* 27: or NULL */
    PRES_TYPEPLUGIN_SLOT(void *, userData);                                                   /* 28: the owner's word */
    PRESTypePluginKindAndVersion kindAndVersion;                                              /* 29 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginGetBufferFunction, getBufferFnc);                      /* 30 */
    PRES_TYPEPLUGIN_SLOT(PRESTypePluginReturnBufferFunction, returnBufferFnc);                /* 31 */
    PRES_TYPEPLUGIN_SLOT(const char *, endpointTypeName);                                     /* 32: announced name */
    PRES_TYPEPLUGIN_SLOT(void *, secondUserData);                                             /* 33: always NULL */
    PRES_TYPEPLUGIN_SLOT(void *, typePluginContext);                                          /* 34: or NULL */
};

static_assert(sizeof(PRESTypePlugin) == PRES_TYPEPLUGIN_SLOT_COUNT * PRES_TYPEPLUGIN_SLOT_SIZE,
              "34 eight-octet slots on every build");

/* Zero-fills plugin (every slot, the upper halves of pointer slots
 * included), then sets its kind and the version 2, 0, 0, 0. */
void PRESTypePlugin_initialize(PRESTypePlugin *plugin, uint32_t kind);

/* Copies all 34 slots of source into destination. */
void PRESTypePlugin_copy(PRESTypePlugin *destination, const PRESTypePlugin *source);

/* Returns: slot 28. */
void *PRESTypePlugin_getUserData(const PRESTypePlugin *plugin);
/* Sets slot 28. */
void PRESTypePlugin_setUserData(PRESTypePlugin *plugin, void *userData);

/* Returns: slot 32 (borrowed), or NULL. */
const char *PRESTypePlugin_getEndpointTypeName(const PRESTypePlugin *plugin);

/* Orders two registrations of a type name: their records octet for octet
 * with slots 27, 28 and 34 left out (the first differing octet, unsigned,
 * decides), then their type codes: equal when the same object or equal by
 * JIXCdrTypeCode_equal, else ordered by address.
 * Returns: 0 when the registrations are the same, else -1 or 1. */
int PRESTypePlugin_compareRegistration(const PRESTypePlugin *left,
                                       const PRESTypePlugin *right);

/* ------------------------------------------------------------------------
 * Builtin data types */

/* Row indexes of PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO. */
constexpr int PRES_TYPEPLUGIN_BUILTIN_STRING = 0;
constexpr int PRES_TYPEPLUGIN_BUILTIN_OCTETS = 1;
constexpr int PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING = 2;
constexpr int PRES_TYPEPLUGIN_BUILTIN_KEYED_OCTETS = 3;
constexpr int PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT = 4;

/* One builtin data type: its name, its size property names and defaults. */
struct PRESTypePluginBuiltinTypeInfo {
    const char *typeName;           /* e.g. "DDS::String" */
    const char *maxSizeProperty;    /* prefix + "max_size" */
    const char *allocSizeProperty;  /* prefix + "alloc_size" */
    const char *maxKeySizeProperty; /* prefix + "max_key_size" */
    const char *allocKeySizeProperty; /* prefix + "alloc_key_size" */
    int32_t defaultMaxSize;         /* octets */
    int32_t defaultMaxKeySize;      /* octets */
};

/* Rows 0 to 3: string, octets, keyed string, keyed octets (2, 3 keyed). */
extern const PRESTypePluginBuiltinTypeInfo
    PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];

/* Returns: 1 when slot 32 is set and equals, ignoring case, the type name of
 * a row of PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO. */
int PRESTypePlugin_isBuiltinTypeTypePlugin(const PRESTypePlugin *plugin);

/* Returns: 1 when typeCode's kind is a structure (10) or an alias (16) and
 * its name equals, ignoring case, a builtin type name; the kind is the first
 * word with bits 8 to 15 cleared, or the kind accessor's when that word has
 * a bit of 0x80000080; 0 otherwise, also when the accessor fails. */
int PRESTypePlugin_isBuiltinTypeTypeCode(const JIXCdrTypeCode *typeCode);

/* ------------------------------------------------------------------------
 * Encapsulation ids from text */

/* Reads an encapsulation token: "DDS_ENCAPSULATION_ID_CDR_NATIVE",
 * "DDS_ENCAPSULATION_ID_CDR_BE", "DDS_ENCAPSULATION_ID_CDR_LE" (also without
 * "DDS_", any case), else a decimal number 0 to 65535.
 * Returns: 1 with *out set; 0 (logged "!create invalid encapsulation id")
 * otherwise, *out untouched. */
int PRESTypePlugin_tokenToEncapsulationId(uint16_t *out, const char *token);

/* Reads a decimal encapsulation id from the start of text.
 * Returns: 1 with *out set; 0 without a log when no digit was read or the
 * value (taken as unsigned 32 bits) exceeds 65535, *out untouched. */
int PRESTypePlugin_strToEncapsulationId(const char *text, uint16_t *out);

/* ------------------------------------------------------------------------
 * Messages of the type plug-in support (presentation module, area 0x2) */

extern const JIXLogMessageRecord PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUE_s;   /* "inconsistent value: %s\n" */
extern const JIXLogMessageRecord PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUES_ss; /* "inconsistent values: %s and %s\n" */
extern const JIXLogMessageRecord PRES_TYPEPLUGIN_LOG_INVALID_PROPERTY_s;     /* "invalid property %s\n" */
extern const JIXLogMessageRecord PRES_TYPEPLUGIN_LOG_PARSE_PROPERTY_s;       /* "error parsing property '%s'\n" */
extern const JIXLogMessageRecord PRES_TYPEPLUGIN_LOG_GET_BUFFER_FAILURE_s;   /* "!get buffer for %s\n" */

/* Logs an error of the type plug-in support under the calling function. */
#define PRESTypePluginLog_error(...)                                         \
    JIXLog_logWithContext(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask, \
                          JIX_LOG_BIT_EXCEPTION, PRES_TYPEPLUGIN_LOG_SUBMODULE, \
                          __func__, __VA_ARGS__)

#endif
