/* JIXCdrTypeObjectBuffer: TypeObjects in one block. A one-buffer TypeObject
 * is a root record followed, in one caller block, by every piece of storage
 * it reaches (libraries, element arrays, names, wide strings); its
 * sequences are loans onto the block, so releasing the block releases it.
 * Built in three steps from a stream: measure (get_deserialized_sample_size),
 * wrap a block of that size in a REDABufferManager, and decode into it
 * (deserialize_to_buffer: zero-fill, lay out every piece in stream order,
 * rewind, decode). A copy lays out from a source record instead
 * (clone_to_buffer).
 * Layer: cdr. Threads: none; one build uses its stream and manager alone.
 *
 * Every record R has, named R + "Plugin_" + operation:
 *   get_deserialized_sample_min_size(ed, offset, skipRecord): the record
 *     (unless skipRecord) and its fixed part (what a zero-filled record
 *     needs: a piece for an absent name, wide string or library).
 *   get_deserialized_sample_size(ed, &size, includeEncapsulation,
 *     deserializeSample, offset, skipRecord, stream, options): the octets
 *     the block needs from offset for the record at the stream's position;
 *     1, or 0 on a malformed stream, a name over 257 octets, a wide string
 *     over 257 characters, a sequence over 10000 elements, a member that
 *     comes twice in one list, or a size past 32 bits.
 *   initialize_deserialization_buffer_pointers(ed, record, bm, options):
 *     takes the fixed part's pieces.
 *   initialize_deserialization_buffer_pointers_from_stream(ed, record,
 *     includeEncapsulation, deserializeSample, bm, stream, options): takes
 *     the pieces the stream needs, in the order they are measured (a block
 *     of the measured size always holds them).
 *   initialize_deserialization_buffer_pointers_from_sample(ed, record, bm,
 *     source): takes the pieces a copy of source needs (source's names must
 *     be present and its sequences contiguous).
 *   clone_to_buffer(ed, &record, source, bm) and deserialize_to_buffer(ed,
 *     &record, dropSample, stream, deserializeEncapsulation,
 *     deserializeSample, bm, qos), composite records only: build the
 *     record as the first piece of bm's zero-filled block.
 * Every operation returns 1/0 and logs nothing; on failure the block holds
 * what was laid out so far and no piece ever lies past its end. A name or
 * wide string of length 0 keeps its fixed piece, so its terminator always
 * has storage. */
#ifndef CDR_TYPEOBJECTBUFFER_H
#define CDR_TYPEOBJECTBUFFER_H

#include "cdr/CdrStream.h"
#include "cdr/TypeObject.h"
#include "cdr/TypeObjectPlugin.h"

#include "datastruct/buffer.h"

#include <cstdint>

#define JIX_CDR_TYPE_OBJECT_BUFFER_DECLARE_COMMON(R)                                             \
    JIX_EXPORT uint32_t R##Plugin_get_deserialized_sample_min_size(                              \
        void *endpoint_data, uint32_t current_offset, int skip_record);                          \
    JIX_EXPORT int R##Plugin_get_deserialized_sample_size(                                       \
        void *endpoint_data, uint32_t *size, int include_encapsulation, int deserialize_sample,  \
        uint32_t current_offset, int skip_record, JIXCdrStream *stream, void *endpoint_options); \
    JIX_EXPORT int R##Plugin_initialize_deserialization_buffer_pointers(                         \
        void *endpoint_data, R *sample, REDABufferManager *buffer_manager,                       \
        void *endpoint_options);                                                                 \
    JIX_EXPORT int R##Plugin_initialize_deserialization_buffer_pointers_from_stream(             \
        void *endpoint_data, R *sample, int include_encapsulation, int deserialize_sample,       \
        REDABufferManager *buffer_manager, JIXCdrStream *stream, void *endpoint_options);        \
    JIX_EXPORT int R##Plugin_initialize_deserialization_buffer_pointers_from_sample(             \
        void *endpoint_data, R *sample, REDABufferManager *buffer_manager, const R *source);

#define JIX_CDR_TYPE_OBJECT_BUFFER_DECLARE_COMPOSITE(R)                                           \
    JIX_CDR_TYPE_OBJECT_BUFFER_DECLARE_COMMON(R)                                                  \
    JIX_EXPORT int R##Plugin_clone_to_buffer(void *endpoint_data, R **sample, const R *source,    \
                                             REDABufferManager *buffer_manager);                  \
    JIX_EXPORT int R##Plugin_deserialize_to_buffer(                                               \
        void *endpoint_data, R **sample, int *drop_sample, JIXCdrStream *stream,                  \
        int deserialize_encapsulation, int deserialize_sample, REDABufferManager *buffer_manager, \
        void *endpoint_plugin_qos);

extern "C" {

JIX_CDR_TYPE_OBJECT_PLUGIN_VALUE_RECORDS(JIX_CDR_TYPE_OBJECT_BUFFER_DECLARE_COMMON)
JIX_CDR_TYPE_OBJECT_RECORDS(JIX_CDR_TYPE_OBJECT_BUFFER_DECLARE_COMPOSITE)

/* The octets JIXCdrTypeObjectPlugin_clone_to_buffer takes for a copy of
 * source: the root record and the storage its layout from source takes, in
 * that layout's order. It can exceed the size measured from the stream that
 * source was decoded from, whose layout took the same storage in another
 * order and at other alignments.
 * Returns: 1 with *size set, or 0 for a source the clone refuses. */
JIX_EXPORT int JIXCdrTypeObjectPlugin_get_buffer_size_from_sample(const JIXCdrTypeObject *source,
                                                                  uint32_t *size);

}  // extern "C"

#endif
