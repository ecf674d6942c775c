/* JIXOsapiHeap: every allocation and release of the system. Blocks are
 * zero-filled, requests are held to the process data limit, and aligned
 * buffers carry a 16-byte header with their kind tag, checked when they are
 * freed or reallocated. Layer: platform. Threads: any thread, any time; the
 * system allocator locks. */
#ifndef PLATFORM_HEAP_H
#define PLATFORM_HEAP_H

#include "platform/Log.h"

#include <cstddef>
#include <cstdint>

/* Kind tags: four characters, the first in the most significant byte. */
constexpr int JIX_OSAPI_HEAP_TAG_STRUCTURE = 0x56585141;      /* VXQA */
constexpr int JIX_OSAPI_HEAP_TAG_STRING = 0x56585142;         /* VXQB */
constexpr int JIX_OSAPI_HEAP_TAG_ARRAY = 0x56585143;          /* VXQC */
constexpr int JIX_OSAPI_HEAP_TAG_BUFFER = 0x56585144;         /* VXQD */
constexpr int JIX_OSAPI_HEAP_TAG_BUFFER_ALIGNED = 0x56585145; /* VXQE */
constexpr int JIX_OSAPI_HEAP_TAG_MALLOC = 0x56585146;         /* VXQF */
constexpr int JIX_OSAPI_HEAP_TAG_FREED = 0x7B9B9B9B;          /* after free */

/* Size of the header before an aligned buffer: the tag at its start, the raw
 * block's address in its second half. */
constexpr int JIX_OSAPI_HEAP_HEADER_SIZE = 16;

/* Statistics record; the heap keeps none, so every field reads 0. */
struct JIXOsapiHeapStat {
    uint32_t currentMemory;   /* bytes in use */
    uint32_t highWatermark;   /* most bytes in use */
    uint32_t lowWatermark;    /* fewest bytes in use */
    uint32_t allocationCount; /* allocations made */
    uint32_t freeCount;       /* releases made */
    uint32_t reserved;        /* last field, unused */
};

/* Allocates (mode 0: a new zeroed block) or reallocates (mode 1: *block, or
 * a new block when *block is NULL) size bytes. alignment is -1 for none and
 * requires useHeader; allocatorName is the context of every message.
 * Returns: the block, also stored in *block, or NULL (logged) with *block
 * unchanged. The part a reallocation adds is not zeroed. */
void *JIXOsapiHeap_reallocateMemoryInternal(void **block, size_t size,
                                            int alignment, int mode,
                                            int useHeader,
                                            const char *allocatorName,
                                            int kindTag);

/* Releases block (NULL is ignored). With a header, a tag other than kindTag
 * is logged and the block is left alone. */
void JIXOsapiHeap_freeMemoryInternal(void *block, int hasHeader,
                                     const char *allocatorName, int kindTag);

/* Returns: the allocating operation's name for a kind tag. */
const char *JIXOsapiHeap_allocKind2FcnName(int tag);

/* Fills stat with zeros: the heap keeps no statistics. */
void JIXOsapiHeap_statGet(JIXOsapiHeapStat *stat);
/* Does nothing observable. */
void JIXOsapiHeap_statReset();
/* Returns: 0. */
int JIXOsapiHeap_blockInfoGet();

/* Returns: 1 when all length bytes are zero (also for length 0), else 0. */
int JIXOsapiMemory_isZero(const void *buffer, unsigned length);

/* Prints length bytes in rows of 16 through JIXLog_debug, each row with its
 * label (or none) and offset, the bytes in hex and as text. */
void JIXOsapiMemory_hexdump(const char *label, const void *data,
                            unsigned length);

/* Messages of the heap (module 0x02, submodule 2). */
extern const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d;
extern const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd;
extern const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d;
extern const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd;
extern const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_FREE_Xss;
extern const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_REALLOC_Xss;
extern const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_MALLOC_WRONG_ALIGNMENT_dd;

/* ------------------------------------------------------------------------
 * The named operations. Each passes its own name and its kind's tag; each
 * allocation yields the block (also stored through pointer) or NULL, leaving
 * *pointer as it was. The type argument must match the pointer's type. */
namespace jix_heap_detail {

/* count * size, or SIZE_MAX when it overflows (the request then fails). */
inline size_t product(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size) return SIZE_MAX;
    return count * size;
}

/* length + 1 for a string's NUL, or SIZE_MAX when that wraps (a length of
 * SIZE_MAX, as a negative length becomes; the request then fails). */
inline size_t stringSize(size_t length) { return length == SIZE_MAX ? SIZE_MAX : length + 1; }

template <typename T>
inline T *reallocate(T **pointer, size_t size, int alignment, int mode,
                     int useHeader, const char *name, int tag)
{
    if (pointer == nullptr) {
        return static_cast<T *>(JIXOsapiHeap_reallocateMemoryInternal(
            nullptr, size, alignment, mode, useHeader, name, tag));
    }
    void *block = const_cast<void *>(static_cast<const void *>(*pointer));
    void *result = JIXOsapiHeap_reallocateMemoryInternal(
        &block, size, alignment, mode, useHeader, name, tag);
    if (result != nullptr) *pointer = static_cast<T *>(result);
    return static_cast<T *>(result);
}

template <typename T>
inline void free(T *block, int hasHeader, const char *name, int tag)
{
    JIXOsapiHeap_freeMemoryInternal(
        const_cast<void *>(static_cast<const void *>(block)), hasHeader, name,
        tag);
}

}  // namespace jix_heap_detail

#define JIXOsapiHeap_allocateStructure(pointer, type)                      \
    jix_heap_detail::reallocate<type>((pointer), sizeof(type), -1, 0, 0,    \
                                      "JIXOsapiHeap_allocateStructure",     \
                                      JIX_OSAPI_HEAP_TAG_STRUCTURE)
#define JIXOsapiHeap_freeStructure(pointer)                                \
    jix_heap_detail::free((pointer), 0, "JIXOsapiHeap_freeStructure",       \
                          JIX_OSAPI_HEAP_TAG_STRUCTURE)

#define JIXOsapiHeap_allocateString(pointer, length)                                   \
    jix_heap_detail::reallocate<char>(                                                 \
        (pointer), jix_heap_detail::stringSize(static_cast<size_t>(length)), -1, 0, 0, \
        "JIXOsapiHeap_allocateString", JIX_OSAPI_HEAP_TAG_STRING)
#define JIXOsapiHeap_reallocateString(pointer, length)                                 \
    jix_heap_detail::reallocate<char>(                                                 \
        (pointer), jix_heap_detail::stringSize(static_cast<size_t>(length)), -1, 1, 0, \
        "JIXOsapiHeap_reallocateString", JIX_OSAPI_HEAP_TAG_STRING)
#define JIXOsapiHeap_freeString(pointer)                                   \
    jix_heap_detail::free((pointer), 0, "JIXOsapiHeap_freeString",          \
                          JIX_OSAPI_HEAP_TAG_STRING)

#define JIXOsapiHeap_allocateArray(pointer, count, type)                   \
    jix_heap_detail::reallocate<type>(                                      \
        (pointer),                                                          \
        jix_heap_detail::product(static_cast<size_t>(count), sizeof(type)), \
        -1, 0, 0, "JIXOsapiHeap_allocateArray", JIX_OSAPI_HEAP_TAG_ARRAY)
#define JIXOsapiHeap_reallocateArray(pointer, count, type)                 \
    jix_heap_detail::reallocate<type>(                                      \
        (pointer),                                                          \
        jix_heap_detail::product(static_cast<size_t>(count), sizeof(type)), \
        -1, 1, 0, "JIXOsapiHeap_reallocateArray", JIX_OSAPI_HEAP_TAG_ARRAY)
#define JIXOsapiHeap_freeArray(pointer)                                    \
    jix_heap_detail::free((pointer), 0, "JIXOsapiHeap_freeArray",           \
                          JIX_OSAPI_HEAP_TAG_ARRAY)

#define JIXOsapiHeap_allocateBufferNotAligned(pointer, size)               \
    jix_heap_detail::reallocate((pointer), static_cast<size_t>(size), -1,   \
                                0, 0, "JIXOsapiHeap_allocateBufferNotAligned", \
                                JIX_OSAPI_HEAP_TAG_BUFFER)
#define JIXOsapiHeap_freeBufferNotAligned(pointer)                         \
    jix_heap_detail::free((pointer), 0, "JIXOsapiHeap_freeBufferNotAligned", \
                          JIX_OSAPI_HEAP_TAG_BUFFER)

#define JIXOsapiHeap_allocateBufferAligned(pointer, size, alignment)       \
    jix_heap_detail::reallocate((pointer), static_cast<size_t>(size),       \
                                (alignment), 0, 1,                          \
                                "JIXOsapiHeap_allocateBufferAligned",       \
                                JIX_OSAPI_HEAP_TAG_BUFFER_ALIGNED)
#define JIXOsapiHeap_reallocateBufferAligned(pointer, size, alignment)     \
    jix_heap_detail::reallocate((pointer), static_cast<size_t>(size),       \
                                (alignment), 1, 1,                          \
                                "JIXOsapiHeap_reallocateBufferAligned",     \
                                JIX_OSAPI_HEAP_TAG_BUFFER_ALIGNED)
#define JIXOsapiHeap_freeBufferAligned(pointer)                            \
    jix_heap_detail::free((pointer), 1, "JIXOsapiHeap_freeBufferAligned",   \
                          JIX_OSAPI_HEAP_TAG_BUFFER_ALIGNED)

/* Returns: a zeroed block of size bytes, or NULL when it failed. */
void *JIXOsapiHeap_malloc(size_t size);
/* Returns: a zeroed block of count * size bytes, or NULL when it failed. */
void *JIXOsapiHeap_calloc(size_t count, size_t size);
/* Releases a block of JIXOsapiHeap_malloc or _calloc; NULL is ignored. */
void JIXOsapiHeap_free(void *block);

#endif
