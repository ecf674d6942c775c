/* JIXCdrTypeObjectPlugin: the CDR plug-in operations of every TypeObject
 * record: encoding (serialize), decoding (deserialize_sample, deserialize),
 * passing over (skip) and the three serialized sizes (largest, smallest and
 * of one value). This is the TypeObject wire format that discovery carries:
 * final records are plain CDR, mutable records are parameter lists whose
 * non-primitive members travel under extended headers (0x7F01, 8, member id,
 * 32-bit length), with one list end (0x7F02) written by the outermost level
 * of a derived record.
 * Layer: cdr. Threads: none; an operation touches only the stream and the
 * record it is given, one thread at a time on each.
 *
 * Every record R has, named R + "Plugin_" + operation (the root
 * JIXCdrTypeObject gives JIXCdrTypeObjectPlugin_serialize):
 *   serialize(endpointData, sample, stream, serializeEncapsulation,
 *     encapsulationId, serializeSample, endpointPluginQos): writes the
 *     encapsulation header when the first flag is set (mutable records map
 *     CDR_BE/CDR_LE to PL_CDR_BE/PL_CDR_LE; an id above 3 fails) and the
 *     record when serializeSample is set.
 *   deserialize_sample(endpointData, sample, stream, deserializeEncapsulation,
 *     deserializeSample, endpointPluginQos): reads them into the record,
 *     which must already hold its storage (names, wide strings, sequences,
 *     libraries); decoding never allocates. A record lacking storage that
 *     the stream needs is refused.
 *   skip(endpointData, stream, skipEncapsulation, skipSample, qos): passes
 *     over them without storing.
 *   deserialize(endpointData, &sample, dropSample, stream, ..): as
 *     deserialize_sample into *sample (composite records only).
 *   get_serialized_sample_max_size / _min_size(endpointData,
 *     includeEncapsulation, encapsulationId, currentAlignment) and
 *   get_serialized_sample_size(.., sample): octets from currentAlignment.
 *     With includeEncapsulation and an id above 3 they return 1. A derived
 *     record's value size counts its base's list end too (4 octets per base
 *     level more than the encoding takes), as discovery's size limit and
 *     the type-id hash buffer expect. Maximums that do not fit 32 bits (a
 *     library nests without end; annotations of annotations) saturate at
 *     0xFFFFFFFF.
 * All return 1/0 (or a size) and log nothing of their own; the stream's
 * sequence writer logs a sequence over 10000 elements or a wide string over
 * 256 characters.
 *
 * Hardening beyond the plain format: every parameter body and extended
 * header stays inside its enclosing body; a library element needs its
 * discriminator and exactly one arm, the one the discriminator names;
 * received names always end with their terminator; libraries nest at most
 * JIX_CDR_TYPE_OBJECT_MAX_LIBRARY_DEPTH deep. */
#ifndef CDR_TYPEOBJECTPLUGIN_H
#define CDR_TYPEOBJECTPLUGIN_H

#include "cdr/CdrStream.h"
#include "cdr/TypeObject.h"

#include <cstdint>

/* Most elements any TypeObject sequence is written with. */
constexpr uint32_t JIX_CDR_TYPE_OBJECT_SEQUENCE_MAX_LENGTH = 10000;
/* Most octets a name takes on the wire, terminator included. */
constexpr uint32_t JIX_CDR_TYPE_OBJECT_NAME_MAX_OCTETS = JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1;
/* Most nested type libraries (modules within modules) any operation walks;
 * deeper TypeObjects are refused. */
constexpr int JIX_CDR_TYPE_OBJECT_MAX_LIBRARY_DEPTH = 64;

/* The nine single-value records: serialize, deserialize_sample, skip and
 * the sizes only. */
#define JIX_CDR_TYPE_OBJECT_PLUGIN_VALUE_RECORDS(X)                                        \
    X(JIXCdrTypeObjectTypeKind)                                                            \
    X(JIXCdrTypeObjectPrimitiveTypeId) X(JIXCdrTypeObjectMemberId) X(JIXCdrTypeObjectLong) \
        X(JIXCdrTypeObjectBound) X(JIXCdrTypeObjectTypeFlag) X(JIXCdrTypeObjectMemberFlag) \
            X(JIXCdrTypeObjectTypeLibraryElementKind) X(JIXCdrTypeObjectObjectName)

#define JIX_CDR_TYPE_OBJECT_PLUGIN_DECLARE_COMMON(R)                                               \
    JIX_EXPORT int R##Plugin_serialize(void *endpoint_data, const R *sample, JIXCdrStream *stream, \
                                       int serialize_encapsulation, uint16_t encapsulation_id,     \
                                       int serialize_sample, void *endpoint_plugin_qos);           \
    JIX_EXPORT int R##Plugin_deserialize_sample(                                                   \
        void *endpoint_data, R *sample, JIXCdrStream *stream, int deserialize_encapsulation,       \
        int deserialize_sample, void *endpoint_plugin_qos);                                        \
    JIX_EXPORT int R##Plugin_skip(void *endpoint_data, JIXCdrStream *stream,                       \
                                  int skip_encapsulation, int skip_sample,                         \
                                  void *endpoint_plugin_qos);                                      \
    JIX_EXPORT uint32_t R##Plugin_get_serialized_sample_max_size(                                  \
        void *endpoint_data, int include_encapsulation, uint16_t encapsulation_id,                 \
        uint32_t current_alignment);                                                               \
    JIX_EXPORT uint32_t R##Plugin_get_serialized_sample_min_size(                                  \
        void *endpoint_data, int include_encapsulation, uint16_t encapsulation_id,                 \
        uint32_t current_alignment);                                                               \
    JIX_EXPORT uint32_t R##Plugin_get_serialized_sample_size(                                      \
        void *endpoint_data, int include_encapsulation, uint16_t encapsulation_id,                 \
        uint32_t current_alignment, const R *sample);

#define JIX_CDR_TYPE_OBJECT_PLUGIN_DECLARE_COMPOSITE(R)                                       \
    JIX_CDR_TYPE_OBJECT_PLUGIN_DECLARE_COMMON(R)                                              \
    JIX_EXPORT int R##Plugin_deserialize(void *endpoint_data, R **sample, int *drop_sample,   \
                                         JIXCdrStream *stream, int deserialize_encapsulation, \
                                         int deserialize_sample, void *endpoint_plugin_qos);

extern "C" {

JIX_CDR_TYPE_OBJECT_PLUGIN_VALUE_RECORDS(JIX_CDR_TYPE_OBJECT_PLUGIN_DECLARE_COMMON)
JIX_CDR_TYPE_OBJECT_RECORDS(JIX_CDR_TYPE_OBJECT_PLUGIN_DECLARE_COMPOSITE)

}  // extern "C"

#endif
