/* JIXCdrTypeObjectFactory: hands out TypeObjects that live in one block
 * each, behind an 8-octet header (allocation mark, deserialized size): by
 * decoding a received stream, by copying, and by converting a type code.
 * It enforces its owner's TypeObject size limits, takes small TypeObjects
 * from a pool of fixed-size buffers and larger ones from the heap, and
 * lends at most four zero-filled serialization buffers.
 * Layer: cdr. Threads: no lock of its own; the owner serializes the calls
 * on one factory (the TypeObject pool locks only when its creator's growth
 * property asks for multiThreadedAccess). A TypeObject handed out is plain
 * memory any thread may read.
 * Ownership: a TypeObject belongs to its caller until
 * JIXCdrTypeObjectFactory_deleteTypeObject; a pooled one must be deleted
 * through the factory that made it, before that factory is deleted. */
#ifndef CDR_TYPEOBJECTFACTORY_H
#define CDR_TYPEOBJECTFACTORY_H

#include "cdr/CdrStream.h"
#include "cdr/TypeCode.h"
#include "cdr/TypeObject.h"

#include "datastruct/fastBuffer.h"

#include <cstdint>

/* Allocation marks of the header. */
constexpr uint32_t JIX_CDR_TYPE_OBJECT_MARK_HEAP = 0;    /* aligned heap block */
constexpr uint32_t JIX_CDR_TYPE_OBJECT_MARK_POOL = 1;    /* TypeObject pool buffer */
constexpr uint32_t JIX_CDR_TYPE_OBJECT_MARK_MEMBERS = 2; /* member-by-member */
/* The deserialized size of a member-by-member TypeObject. */
constexpr uint32_t JIX_CDR_TYPE_OBJECT_SIZE_MEMBERS = 0xFFFFFFFFu;

/* The header in front of every TypeObject the factory hands out. */
struct JIXCdrTypeObjectHeader {
    uint32_t mark;             /* how the block was obtained */
    uint32_t deserializedSize; /* octets behind the header; see above */
};

/* The key of a TypeObject's top-level type for the caller's tables: zero
 * but the first 16 bits (a primitive id) or the first 64 bits (a
 * constructed id). */
struct JIXCdrTypeObjectTypeKey {
    uint64_t value[2];
};

/* The factory. Ownership: owns both pools. */
struct JIXCdrTypeObjectFactory {
    REDAFastBufferPool *typeObjectPool;    /* owned, or NULL: every block from the heap */
    REDAFastBufferPool *serializationPool; /* owned, made on first use, or NULL */
    int32_t maxSerializedLength;           /* also each serialization buffer's size */
    int32_t deserializedLimit;             /* maximum deserialized length + 8, or -1 */
    int32_t serializedThreshold;           /* kept, read by no operation */
    int32_t deserializedThreshold;         /* size + 8 up to this: from the pool */
};

extern "C" {

/* Initializes factory: -1 means none for each limit (a threshold of -1
 * takes its maximum); growth is the TypeObject pool's property or NULL for
 * {2, -1, -1}. Returns: 1, or 0 (logged "max serialized" when both
 * serialized values are -1, or "fast buffer pool"). */
JIX_EXPORT int JIXCdrTypeObjectFactory_initialize(JIXCdrTypeObjectFactory *factory,
                                                  int32_t maxSerializedLength,
                                                  int32_t maxDeserializedLength,
                                                  int32_t serializedThreshold,
                                                  int32_t deserializedThreshold,
                                                  const REDAFastBufferPoolProperty *growth);

/* Creates a factory as JIXCdrTypeObjectFactory_initialize.
 * Returns: the factory, or NULL (logged "TypeObjectFactory structure").
 * Ownership: the caller's; free with JIXCdrTypeObjectFactory_delete. */
JIX_EXPORT JIXCdrTypeObjectFactory *JIXCdrTypeObjectFactory_new(
    int32_t maxSerializedLength, int32_t maxDeserializedLength, int32_t serializedThreshold,
    int32_t deserializedThreshold, const REDAFastBufferPoolProperty *growth);

/* Frees factory (NULL ignored) and both pools. */
JIX_EXPORT void JIXCdrTypeObjectFactory_delete(JIXCdrTypeObjectFactory *factory);

/* Makes an empty zero-filled TypeObject buffer of size octets: from the
 * pool when size + 8 is within the threshold and heap is 0, else from the
 * heap. factory may be NULL only with heap set. A size above the factory's
 * maximum is refused with the printed warning; a size whose block would
 * pass 2^31 octets is refused as well.
 * Returns: the TypeObject address (after the header), or NULL. */
JIX_EXPORT JIXCdrTypeObject *JIXCdrTypeObjectFactory_createTypeObjectBuffer(
    JIXCdrTypeObjectFactory *factory, uint32_t size, int heap);

/* Frees typeObject by its mark (a pool buffer needs its factory).
 * Returns: 1. */
JIX_EXPORT int JIXCdrTypeObjectFactory_deleteTypeObject(JIXCdrTypeObjectFactory *factory,
                                                        JIXCdrTypeObject *typeObject);

/* Copies a one-buffer TypeObject into a new buffer of the same size, or of
 * the size its copy's layout takes when that is larger (member-by-member
 * TypeObjects are refused).
 * Returns: the copy, or NULL (logged). */
JIX_EXPORT JIXCdrTypeObject *JIXCdrTypeObjectFactory_copyTypeObject(
    JIXCdrTypeObjectFactory *factory, const JIXCdrTypeObject *typeObject, int heap);

/* Reads the TypeObject at the stream's position (no encapsulation header)
 * into one new buffer; fills key (may be NULL) from its top-level type.
 * The stream keeps its buffer start, origin, length and header-form state;
 * its position moves past the TypeObject (on failure it stays where the
 * failing pass stopped). The last two arguments are not read.
 * Returns: the TypeObject, or NULL (nothing logged of its own). */
JIX_EXPORT JIXCdrTypeObject *JIXCdrTypeObjectFactory_deserializeTypeObject(
    JIXCdrTypeObjectFactory *factory, JIXCdrTypeObjectTypeKey *key, JIXCdrStream *stream,
    void *unused1, void *unused2);

/* Converts typeCode member by member (mark 2; factory not read).
 * Returns: the TypeObject, or NULL (logged). Ownership: delete it with
 * JIXCdrTypeObjectFactory_deleteTypeObject. */
JIX_EXPORT JIXCdrTypeObject *JIXCdrTypeObjectFactory_createTypeObjectFromTypeCode(
    JIXCdrTypeObjectFactory *factory, const JIXCdrTypeCode *typeCode);

/* Converts typeCode into a one-buffer TypeObject: member by member, then
 * serialized into a serialization buffer and deserialized from it, so the
 * same limits apply as to a received one; fills key (may be NULL).
 * Returns: the TypeObject, or NULL (logged or printed). */
JIX_EXPORT JIXCdrTypeObject *JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(
    JIXCdrTypeObjectFactory *factory, JIXCdrTypeObjectTypeKey *key, const JIXCdrTypeCode *typeCode);

/* Lends a zero-filled serialization buffer of the maximum serialized
 * length (at most four at a time). Returns: it, or NULL (no message when
 * the maximum is 0). */
JIX_EXPORT char *JIXCdrTypeObjectFactory_getSerializationBuffer(JIXCdrTypeObjectFactory *factory);
/* Takes a lent serialization buffer back. */
JIX_EXPORT void JIXCdrTypeObjectFactory_returnSerializationBuffer(JIXCdrTypeObjectFactory *factory,
                                                                  char *buffer);

/* Returns: the header's deserialized size. */
JIX_EXPORT uint32_t JIXCdrTypeObjectFactory_getTypeObjectDeserializedSize(
    JIXCdrTypeObjectFactory *factory, const JIXCdrTypeObject *typeObject);
/* Returns: 1 when the header's mark is JIX_CDR_TYPE_OBJECT_MARK_HEAP,
 * JIX_CDR_TYPE_OBJECT_MARK_POOL or JIX_CDR_TYPE_OBJECT_MARK_MEMBERS, else 0. */
JIX_EXPORT int JIXCdrTypeObjectFactory_checkTypeObjectImpl(const JIXCdrTypeObject *typeObject);

/* Forward to JIXCdrTypeObjectPlugin_get_serialized_sample_size and
 * JIXCdrTypeObjectPlugin_serialize with the same arguments. */
JIX_EXPORT uint32_t JIXCdrTypeObject_getSerializedSampleSize(void *endpoint_data,
                                                             int include_encapsulation,
                                                             uint16_t encapsulation_id,
                                                             uint32_t current_alignment,
                                                             const JIXCdrTypeObject *typeObject);
JIX_EXPORT int JIXCdrTypeObject_serialize(void *endpoint_data, const JIXCdrTypeObject *typeObject,
                                          JIXCdrStream *stream, int serialize_encapsulation,
                                          uint16_t encapsulation_id, int serialize_sample,
                                          void *endpoint_qos);
/* Releases what root owns (JIXCdrTypeObject_finalize), not root itself. */
JIX_EXPORT void JIXCdrTypeObject_destroyTypeObject(JIXCdrTypeObject *root);

}  // extern "C"

#endif
