/* JIXCdrTypeObjectFactory: one-buffer TypeObjects behind an 8-octet
 * header, from a stream, by copy and from type codes.
 *
 * Design notes.
 * 1. A block is the header then the TypeObject; the TypeObject's address
 *    is the block's plus 8, so stepping back 8 octets finds the header.
 * 2. Block sizes are computed in 64 bits: a measured size S is refused
 *    when S + 8 would pass INT32_MAX, so no header addition wraps.
 * 3. Only one-buffer TypeObjects (marks 0 and 1) are copied; a
 *    member-by-member one (mark 2) has no deserialized size to copy into.
 * Messages: errors and warnings under the TypeObject submodule with the
 * operation's name as context; the three limit warnings are printed
 * through the debug output when the warning level and any submodule bit
 * are set. */
#include "cdr/TypeObjectFactory.h"

#include "cdr/CdrLog.h"
#include "cdr/TypeObjectBuffer.h"
#include "cdr/TypeObjectFromTypeCode.h"
#include "cdr/TypeObjectName.h"
#include "cdr/TypeObjectPlugin.h"

#include "datastruct/buffer.h"
#include "platform/Heap.h"

#include <climits>
#include <cstring>

namespace {

// Creates, copies, decodes and frees TypeObjects whose storage follows a small header, the mark in
// it telling deletion how the block was obtained. Decoding measures the stream, allocates one
// block of that size, then decodes into it; copying clones into a new block in a similar way.
// Building a one-block TypeObject from a type code takes a detour: a member-by-member one is
// serialized into a pooled buffer and decoded again, and both intermediates are released. The
// factory owns two pools, so a pooled TypeObject must be deleted through the factory it came from,
// while that factory still exists.
constexpr uint32_t kHeaderSize = sizeof(JIXCdrTypeObjectHeader);
static_assert(kHeaderSize == 8, "the header is two 32-bit words");

/* Member-by-member TypeObject: header and root in one heap structure. */
struct MembersBlock {
    // Has to come first, with no gap before root: headerOf finds it by stepping back a fixed
    // distance from the root's address, which the assertion below pins down.
    JIXCdrTypeObjectHeader header;
    JIXCdrTypeObject root;
};
static_assert(offsetof(MembersBlock, root) == 8, "the root follows the header");

// Meant for pointers handed out by this factory, all of which have a header directly in front.
// With another pointer, such as a TypeObject on the stack, it would yield memory that is no
// header. The const_cast lets one helper serve the const accessors and deletion.
JIXCdrTypeObjectHeader *headerOf(const JIXCdrTypeObject *typeObject)
{
    return reinterpret_cast<JIXCdrTypeObjectHeader *>(
        const_cast<char *>(reinterpret_cast<const char *>(typeObject)) - kHeaderSize);
}

JIXCdrTypeObject *typeObjectOf(void *block)
{
    return reinterpret_cast<JIXCdrTypeObject *>(static_cast<char *>(block) + kHeaderSize);
}

#define LOG_ERROR(CONTEXT, ...)                                                               \
    JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, (CONTEXT), \
                         __VA_ARGS__)
#define LOG_WARN(CONTEXT, ...)                                                           \
    JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, (CONTEXT), \
                         __VA_ARGS__)

/* The printed warnings: warning level and any submodule bit. */
#define PRINT_WARNING(FORMAT, ...)                                                   \
    do {                                                                             \
        if ((JIXCdrLog_g_instrumentationMask & JIX_LOG_BIT_WARN) &&                  \
            JIXCdrLog_g_submoduleMask != 0) {                                        \
            JIXLog_announceLevel(JIX_LOG_BIT_WARN);                                  \
            JIXLog_debug(FORMAT, __VA_ARGS__);                                       \
        }                                                                            \
    } while (0)

/* A buffer manager over a TypeObject's storage. */
REDABufferManager managerOver(JIXCdrTypeObject *typeObject, uint32_t size)
{
    REDABufferManager manager;
    // Capacity and start both leave the header out. The cast keeps the value because callers pass
    // a size that createTypeObjectBuffer has accepted, at most INT32_MAX - 8.
    manager.capacity = static_cast<int32_t>(size);
    manager.buffer = reinterpret_cast<char *>(typeObject);
    manager.current = manager.buffer;
    manager.errorCount = 0;
    return manager;
}

/* Narrows the stream to what remains from its position, the outer buffer
 * saved in outer, and forgets the header form chosen by an earlier use. */
void rebase(JIXCdrStream *s, JIXCdrStreamState *outer)
{
    JIXCdrStream_narrowToBody(s, outer, JIXCdrStream_getRemainder(s));
    s->parameterHeaderChosen = 0;
}

// The key is optional. It is zeroed in full before being set, since a primitive id covers just its
// own octets and a constructed id just value[0]; leftovers could otherwise make keys of one type
// differ.
void fillKey(JIXCdrTypeObjectTypeKey *key, const JIXCdrTypeObject *typeObject)
{
    if (key == nullptr) return;
    memset(key, 0, sizeof *key);
    if (JIXCdrTypeObjectTypeId_is_primitive(typeObject->the_type._d)) {
        memcpy(key, &typeObject->the_type._u.primitive_type_id,
               sizeof typeObject->the_type._u.primitive_type_id);
    } else {
        key->value[0] = typeObject->the_type._u.constructed_type_id;
    }
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------------------
 * Lifecycle */

int JIXCdrTypeObjectFactory_initialize(JIXCdrTypeObjectFactory *factory,
                                       int32_t maxSerializedLength, int32_t maxDeserializedLength,
                                       int32_t serializedThreshold, int32_t deserializedThreshold,
                                       const REDAFastBufferPoolProperty *growth)
{
    static const char *const kContext = "JIXCdrTypeObjectFactory_initialize";
    if (factory == nullptr) return 0;
    // Cleared before the checks that can fail, so a factory whose initialization failed holds no
    // stale pool pointer.
    factory->serializationPool = nullptr;
    factory->typeObjectPool = nullptr;
    // -1 marks a value as not given. One of the two serialized values must be given; the
    // deserialized pair may both be -1, which means no limit and no pool.
    if (maxSerializedLength == -1 && serializedThreshold == -1) {
        LOG_ERROR(kContext, &JIX_LOG_ANY_FAILURE_s, "max serialized");
        return 0;
    }
    if (serializedThreshold == -1) serializedThreshold = maxSerializedLength;
    // A missing threshold takes the maximum's value: maximum 3000 with threshold -1 yields 3000,
    // hence pool buffers of 3008 octets and a limit of 3008.
    if (deserializedThreshold == -1) deserializedThreshold = maxDeserializedLength;
    factory->maxSerializedLength = maxSerializedLength;
    /* the limit includes the header; a maximum that cannot take it is
     * treated as no block at all */
    factory->deserializedLimit =
        maxDeserializedLength == -1
            ? -1
            : (maxDeserializedLength > INT32_MAX - static_cast<int32_t>(kHeaderSize)
                   ? INT32_MAX
                   : maxDeserializedLength + static_cast<int32_t>(kHeaderSize));
    factory->serializedThreshold = serializedThreshold;
    factory->deserializedThreshold = deserializedThreshold;
    // Having no TypeObject pool is a valid state: a zero maximum, or a threshold of 0 or below,
    // including a -1 inherited from the maximum, succeeds without one. createTypeObjectBuffer then
    // takes the blocks it grants from the heap.
    if (maxDeserializedLength == 0 || deserializedThreshold <= 0) return 1;
    if (deserializedThreshold > INT32_MAX - static_cast<int32_t>(kHeaderSize)) {
        LOG_ERROR(kContext, &JIX_LOG_CREATION_FAILURE_s, "fast buffer pool");
        return 0;
    }
    const REDAFastBufferPoolProperty byDefault = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // Each buffer is the threshold plus the header, 1032 octets for 1024. Aligning the block to 8
    // aligns the root too, as it starts 8 octets in.
    factory->typeObjectPool =
        REDAFastBufferPool_new(deserializedThreshold + static_cast<int32_t>(kHeaderSize), 8,
                               growth != nullptr ? growth : &byDefault);
    if (factory->typeObjectPool == nullptr) {
        LOG_ERROR(kContext, &JIX_LOG_CREATION_FAILURE_s, "fast buffer pool");
        return 0;
    }
    return 1;
}

JIXCdrTypeObjectFactory *JIXCdrTypeObjectFactory_new(int32_t maxSerializedLength,
                                                     int32_t maxDeserializedLength,
                                                     int32_t serializedThreshold,
                                                     int32_t deserializedThreshold,
                                                     const REDAFastBufferPoolProperty *growth)
{
    JIXCdrTypeObjectFactory *factory = nullptr;
    // The order in the condition matters: initialization runs only on an allocated structure. When
    // it fails it leaves no pool behind, so freeing the structure is enough.
    if (JIXOsapiHeap_allocateStructure(&factory, JIXCdrTypeObjectFactory) != nullptr &&
        JIXCdrTypeObjectFactory_initialize(factory, maxSerializedLength, maxDeserializedLength,
                                           serializedThreshold, deserializedThreshold, growth)) {
        return factory;
    }
    JIXOsapiHeap_freeStructure(factory);
    LOG_ERROR("JIXCdrTypeObjectFactory_new", &JIX_LOG_CREATION_FAILURE_s,
              "TypeObjectFactory structure");
    return nullptr;
}

void JIXCdrTypeObjectFactory_delete(JIXCdrTypeObjectFactory *factory)
{
    if (factory == nullptr) return;
    // Pooled TypeObjects need this pool for their deletion, so they have to be handed back before
    // the factory goes. Heap and member-by-member ones do not depend on it and can be deleted
    // later with a null factory.
    if (factory->typeObjectPool != nullptr) {
        REDAFastBufferPool_delete(factory->typeObjectPool);
        factory->typeObjectPool = nullptr;
    }
    if (factory->serializationPool != nullptr) {
        REDAFastBufferPool_delete(factory->serializationPool);
        factory->serializationPool = nullptr;
    }
    JIXOsapiHeap_freeStructure(factory);
}

/* ------------------------------------------------------------------------
 * TypeObject buffers */

JIXCdrTypeObject *JIXCdrTypeObjectFactory_createTypeObjectBuffer(JIXCdrTypeObjectFactory *factory,
                                                                 uint32_t size, int heap)
{
    static const char *const kContext = "JIXCdrTypeObjectFactory_createTypeObjectBuffer";
    // A null factory is accepted for heap blocks alone; it then means no limit as well as no pool.
    if (factory == nullptr && !heap) {
        LOG_ERROR(kContext, &JIX_LOG_PRECONDITION_FAILURE_s, "factory");
        return nullptr;
    }
    // Widened before the addition: in 32 bits a size of 4294967288 plus 8 would wrap to 0 and pass
    // the checks below.
    const int64_t total = static_cast<int64_t>(size) + kHeaderSize;
    // The limit is stored with the header included, so it is compared with total. It applies to
    // heap requests too whenever a factory is given.
    if (factory != nullptr && factory->deserializedLimit != -1 &&
        total > factory->deserializedLimit) {
        PRINT_WARNING(
            "%s:TypeObject deserialized size (%d) exceeds maximum (%d). Increase "
            "participant.resource_limits.type_object_max_deserialized_length\n",
            kContext, total > INT32_MAX ? INT32_MAX : static_cast<int>(total),
            static_cast<int>(factory->deserializedLimit));
        return nullptr;
    }
    // The largest size accepted is 2147483639, for a total of exactly INT32_MAX; one more is
    // refused. Later casts of a size to int32_t rely on this.
    if (total > INT32_MAX) {
        LOG_ERROR(kContext, &JIX_LOG_CREATION_FAILURE_s, "TypeObject dynamic buffer");
        return nullptr;
    }
    void *block = nullptr;
    uint32_t mark;
    // Total includes the header here: with a threshold of 1024, a size of 1016 comes from the pool
    // and 1017 goes to the heap. If the pool has no buffer to give, the call fails instead of
    // falling back to the heap.
    if (!heap && factory->typeObjectPool != nullptr && total <= factory->deserializedThreshold) {
        block = REDAFastBufferPool_getBuffer(factory->typeObjectPool);
        if (block == nullptr) {
            LOG_ERROR(kContext, &JIX_LOG_CREATION_FAILURE_s, "TypeObject fast buffer");
            return nullptr;
        }
        mark = JIX_CDR_TYPE_OBJECT_MARK_POOL;
    } else {
        char *aligned = nullptr;
        if (JIXOsapiHeap_allocateBufferAligned(&aligned, static_cast<size_t>(total), 8) ==
            nullptr) {
            LOG_ERROR(kContext, &JIX_LOG_CREATION_FAILURE_s, "TypeObject dynamic buffer");
            return nullptr;
        }
        block = aligned;
        mark = JIX_CDR_TYPE_OBJECT_MARK_HEAP;
    }
    auto *header = static_cast<JIXCdrTypeObjectHeader *>(block);
    // Deletion, copying and the accessors rely on these two words, so they are written before the
    // pointer leaves this function. The recorded size leaves the header out.
    header->mark = mark;
    header->deserializedSize = size;
    return typeObjectOf(block);
}

int JIXCdrTypeObjectFactory_deleteTypeObject(JIXCdrTypeObjectFactory *factory,
                                             JIXCdrTypeObject *typeObject)
{
    if (typeObject == nullptr) return 1;
    JIXCdrTypeObjectHeader *header = headerOf(typeObject);
    // The mark, not the caller, decides how the block goes back. The factory matters for pooled
    // blocks alone, so null is accepted for the others.
    switch (header->mark) {
    case JIX_CDR_TYPE_OBJECT_MARK_POOL:
        if (factory == nullptr || factory->typeObjectPool == nullptr) {
            LOG_ERROR("JIXCdrTypeObjectFactory_deleteTypeObject", &JIX_LOG_PRECONDITION_FAILURE_s,
                      "factory");
            return 1;
        }
        REDAFastBufferPool_returnBuffer(factory->typeObjectPool, header);
        break;
    case JIX_CDR_TYPE_OBJECT_MARK_HEAP: {
        char *block = reinterpret_cast<char *>(header);
        JIXOsapiHeap_freeBufferAligned(block);
        break;
    }
    default:
        // The order is fixed: the root lies inside the block, so its contents have to be released
        // before the block is freed.
        JIXCdrTypeObject_destroyTypeObject(typeObject);
        JIXOsapiHeap_freeStructure(reinterpret_cast<MembersBlock *>(header));
        break;
    }
    return 1;
}

JIXCdrTypeObject *JIXCdrTypeObjectFactory_copyTypeObject(JIXCdrTypeObjectFactory *factory,
                                                         const JIXCdrTypeObject *typeObject,
                                                         int heap)
{
    static const char *const kContext = "JIXCdrTypeObjectFactory_copyTypeObject";
    if (typeObject == nullptr) return nullptr;
    const JIXCdrTypeObjectHeader *source = headerOf(typeObject);
    if (source->mark != JIX_CDR_TYPE_OBJECT_MARK_HEAP &&
        source->mark != JIX_CDR_TYPE_OBJECT_MARK_POOL) {
        /* a member-by-member TypeObject has no size to copy into */
        LOG_ERROR(kContext, &JIX_LOG_ANY_FAILURE_s, "copy TypeObject");
        return nullptr;
    }
    /* the copy lays its storage out in declaration order, which can need
     * more padding than the decoder's layout the source's size was measured
     * for */
    uint32_t size = source->deserializedSize;
    // Takes the larger of the two sizes; if measuring fails, the source's size stands. A source
    // recorded at 200 that needs 208 gets a block of 216, and the copy's header records 208.
    uint32_t needed = 0;
    if (JIXCdrTypeObjectPlugin_get_buffer_size_from_sample(typeObject, &needed) && needed > size) {
        size = needed;
    }
    JIXCdrTypeObject *copy = JIXCdrTypeObjectFactory_createTypeObjectBuffer(factory, size, heap);
    if (copy == nullptr) {
        LOG_ERROR(kContext, &JIX_LOG_CREATION_FAILURE_s, "TypeObject buffer");
        return nullptr;
    }
    REDABufferManager manager = managerOver(copy, size);
    // The clone call gets a second pointer because it could change the one it is given; copy keeps
    // the address that is returned, or deleted on failure.
    JIXCdrTypeObject *made = copy;
    if (!JIXCdrTypeObjectPlugin_clone_to_buffer(nullptr, &made, typeObject, &manager)) {
        JIXCdrTypeObjectFactory_deleteTypeObject(factory, copy);
        LOG_ERROR(kContext, &JIX_LOG_ANY_FAILURE_s, "copy TypeObject");
        return nullptr;
    }
    return copy;
}

JIXCdrTypeObject *JIXCdrTypeObjectFactory_deserializeTypeObject(JIXCdrTypeObjectFactory *factory,
                                                                JIXCdrTypeObjectTypeKey *key,
                                                                JIXCdrStream *stream, void *,
                                                                void *)
{
    if (factory == nullptr || stream == nullptr) return nullptr;
    // Position and header form are saved before the first pass, because both passes have to read
    // the same octets from the same state; otherwise the measured size might not fit what the
    // decoder needs.
    char *const start = stream->position;
    const int32_t headerChosen = stream->parameterHeaderChosen;
    JIXCdrStreamState outer;
    /* puts the stream's frame and header-form state back, whatever the
     * outcome */
    const auto restore = [&] {
        JIXCdrStream_restoreFromBody(stream, &outer, 1);
        stream->parameterHeaderChosen = headerChosen;
    };
    rebase(stream, &outer);
    uint32_t size = 0;
    const int measured = JIXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, &size, 0, 1,
                                                                             0, 0, stream, nullptr);
    restore();
    if (!measured) return nullptr;
    // Restoring puts back the frame; the second pass also needs the read position back where
    // measuring began.
    stream->position = start;
    JIXCdrTypeObject *typeObject = JIXCdrTypeObjectFactory_createTypeObjectBuffer(factory, size, 0);
    if (typeObject == nullptr) return nullptr;
    REDABufferManager manager = managerOver(typeObject, size);
    rebase(stream, &outer);
    JIXCdrTypeObject *made = typeObject;
    const int decoded = JIXCdrTypeObjectPlugin_deserialize_to_buffer(
        nullptr, &made, nullptr, stream, 0, 1, &manager, nullptr);
    restore();
    if (!decoded) {
        // The block was made for this call, so a failed decode has to release it. The key is
        // filled in after success, so on failure the caller's key stays untouched.
        JIXCdrTypeObjectFactory_deleteTypeObject(factory, typeObject);
        return nullptr;
    }
    fillKey(key, typeObject);
    return typeObject;
}

/* ------------------------------------------------------------------------
 * Serialization buffers */

char *JIXCdrTypeObjectFactory_getSerializationBuffer(JIXCdrTypeObjectFactory *factory)
{
    if (factory == nullptr || factory->maxSerializedLength <= 0) return nullptr;
    // The pool is built on the first request, so a factory that converts no type codes does not
    // pay for it. Each buffer holds maxSerializedLength octets; a length of 0 or below has already
    // returned null without a message.
    if (factory->serializationPool == nullptr) {
        const REDAFastBufferPoolProperty property = {{1, 4, 1}, 0, 1, 0};
        factory->serializationPool =
            REDAFastBufferPool_new(factory->maxSerializedLength, 8, &property);
        if (factory->serializationPool == nullptr) {
            LOG_ERROR("JIXCdrTypeObjectFactory_getSerializationBuffer", &JIX_LOG_CREATION_FAILURE_s,
                      "fast buffer pool");
            return nullptr;
        }
    }
    return static_cast<char *>(REDAFastBufferPool_getBuffer(factory->serializationPool));
}

void JIXCdrTypeObjectFactory_returnSerializationBuffer(JIXCdrTypeObjectFactory *factory,
                                                       char *buffer)
{
    if (factory == nullptr || factory->serializationPool == nullptr || buffer == nullptr) return;
    REDAFastBufferPool_returnBuffer(factory->serializationPool, buffer);
}

/* ------------------------------------------------------------------------
 * From type codes */

JIXCdrTypeObject *JIXCdrTypeObjectFactory_createTypeObjectFromTypeCode(
    JIXCdrTypeObjectFactory *, const JIXCdrTypeCode *typeCode)
{
    static const char *const kContext = "JIXCdrTypeObjectFactory_createTypeObjectFromTypeCode";
    MembersBlock *block = nullptr;
    if (JIXOsapiHeap_allocateStructure(&block, MembersBlock) == nullptr) {
        LOG_ERROR(kContext, &JIX_LOG_CREATION_FAILURE_s, "TypeObject structure");
        return nullptr;
    }
    // The factory parameter is unused: the block comes from the heap, and this mark leads deletion
    // to the member-by-member branch. The size word holds a marker instead of a length, and
    // copyTypeObject refuses such a TypeObject by its mark.
    block->header.mark = JIX_CDR_TYPE_OBJECT_MARK_MEMBERS;
    block->header.deserializedSize = JIX_CDR_TYPE_OBJECT_SIZE_MEMBERS;
    if (JIXCdrTypeObject_createFromTypeCode(&block->root, typeCode) == nullptr) {
        LOG_WARN(kContext, &JIX_LOG_ANY_FAILURE_s, "Convert from TypeCode");
        JIXOsapiHeap_freeStructure(block);
        return nullptr;
    }
    return &block->root;
}

JIXCdrTypeObject *JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(
    JIXCdrTypeObjectFactory *factory, JIXCdrTypeObjectTypeKey *key, const JIXCdrTypeCode *typeCode)
{
    static const char *const kContext =
        "JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode";
    static const char *const kCannotSerialize =
        "%s: TypeObject cannot be serialized. Increase "
        "participant.resource_limits.type_object_max_serialized_length (%d)\n";
    if (factory == nullptr) return nullptr;
    if (factory->maxSerializedLength == 0) {
        PRINT_WARNING(kCannotSerialize, kContext, static_cast<int>(factory->maxSerializedLength));
        return nullptr;
    }
    // The stored limit includes the header, so a configured maximum of 0 shows up as exactly 8;
    // the message prints the configured 0.
    if (factory->deserializedLimit == static_cast<int32_t>(kHeaderSize)) {
        PRINT_WARNING(
            "%s: TypeObject cannot be deserialized. Increase "
            "participant.resource_limits.type_object_max_deserialized_length (%d)\n",
            kContext, 0);
        return nullptr;
    }
    JIXCdrTypeObject *members =
        JIXCdrTypeObjectFactory_createTypeObjectFromTypeCode(factory, typeCode);
    if (members == nullptr) {
        LOG_WARN(kContext, &JIX_LOG_CREATION_FAILURE_s, "TypeObject from TypeCode");
        return nullptr;
    }
    char *buffer = JIXCdrTypeObjectFactory_getSerializationBuffer(factory);
    if (buffer == nullptr) {
        LOG_ERROR(kContext, &JIX_LOG_GET_FAILURE_s, "serialization buffer");
        JIXCdrTypeObjectFactory_deleteTypeObject(factory, members);
        return nullptr;
    }
    JIXCdrStream stream{};
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, buffer, factory->maxSerializedLength);
    JIXCdrTypeObject *result = nullptr;
    if (!JIXCdrTypeObjectPlugin_serialize(nullptr, members, &stream, 0,
                                          JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE, 1, nullptr)) {
        PRINT_WARNING(kCannotSerialize, kContext, static_cast<int>(factory->maxSerializedLength));
    } else {
        // The stream is attached again with just the octets written: if 300 of 4096 were used,
        // decoding, which narrows itself to the stream's remainder, gets 300 and does not run into
        // the unused rest of the pooled buffer.
        const int written = JIXCdrStream_getCurrentPositionOffset(&stream);
        JIXCdrStream_attachBuffer(&stream, buffer, written);
        JIXCdrStream_resetPosition(&stream);
        result =
            JIXCdrTypeObjectFactory_deserializeTypeObject(factory, key, &stream, nullptr, nullptr);
        if (result == nullptr) {
            LOG_WARN(kContext, &JIX_LOG_ANY_FAILURE_s, "deserialize TypeObject");
        }
    }
    // Both intermediates are released on success and failure alike. The result has its own block
    // and outlives them; it is null when serializing or decoding failed.
    JIXCdrTypeObjectFactory_deleteTypeObject(factory, members);
    JIXCdrTypeObjectFactory_returnSerializationBuffer(factory, buffer);
    return result;
}

/* ------------------------------------------------------------------------
 * Accessors and the root's entries */

uint32_t JIXCdrTypeObjectFactory_getTypeObjectDeserializedSize(JIXCdrTypeObjectFactory *,
                                                               const JIXCdrTypeObject *typeObject)
{
    // The 8 header octets are not counted. For a TypeObject built member by member this is the
    // marker JIX_CDR_TYPE_OBJECT_SIZE_MEMBERS, not a measure of storage; null gives 0.
    return typeObject != nullptr ? headerOf(typeObject)->deserializedSize : 0;
}

int JIXCdrTypeObjectFactory_checkTypeObjectImpl(const JIXCdrTypeObject *typeObject)
{
    // Tests the mark's range alone. The header is read to do so, which means the pointer must
    // already have one in front of it; the answer says nothing about the contents.
    return typeObject != nullptr && headerOf(typeObject)->mark <= JIX_CDR_TYPE_OBJECT_MARK_MEMBERS;
}

uint32_t JIXCdrTypeObject_getSerializedSampleSize(void *endpoint_data, int include_encapsulation,
                                                  uint16_t encapsulation_id,
                                                  uint32_t current_alignment,
                                                  const JIXCdrTypeObject *typeObject)
{
    return JIXCdrTypeObjectPlugin_get_serialized_sample_size(
        endpoint_data, include_encapsulation, encapsulation_id, current_alignment, typeObject);
}

int JIXCdrTypeObject_serialize(void *endpoint_data, const JIXCdrTypeObject *typeObject,
                               JIXCdrStream *stream, int serialize_encapsulation,
                               uint16_t encapsulation_id, int serialize_sample, void *endpoint_qos)
{
    return JIXCdrTypeObjectPlugin_serialize(endpoint_data, typeObject, stream,
                                            serialize_encapsulation, encapsulation_id,
                                            serialize_sample, endpoint_qos);
}

// Does not free the block the root sits in; deleteTypeObject does that afterwards.
void JIXCdrTypeObject_destroyTypeObject(JIXCdrTypeObject *root) { JIXCdrTypeObject_finalize(root); }

}  // extern "C"
