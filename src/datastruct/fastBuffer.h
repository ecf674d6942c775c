/* REDAFastBufferPool: pool of equal-sized, equally aligned buffers that grows
 * in blocks and returns memory to the heap only when deleted. Getting and
 * returning a buffer pops or pushes a stack of free buffer pointers. A pool
 * set keeps pools of several sizes and picks the smallest that fits.
 * Layer: datastruct. Threads: a pool with multiThreadedAccess may be used by
 * any number of threads at once: a pool that may grow without limit keeps a
 * small cache of free buffers per thread, refilled from and spilled to the
 * shared stack in batches under the pool's mutex (a leaf lock); a pool with
 * a maximal takes the mutex on every get and return, so no free buffer ever
 * hides in another thread's cache. Any other pool, and every pool set, is
 * used by one thread at a time, normally under the exclusive area of the
 * object that owns it; its get and return are inline.
 * Under AddressSanitizer a free buffer is poisoned: touching it between its
 * return and the next get is reported as a use after poison. */
#ifndef DATASTRUCT_FASTBUFFER_H
#define DATASTRUCT_FASTBUFFER_H

#include "platform/Log.h"

#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define REDA_FAST_BUFFER_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REDA_FAST_BUFFER_POOL_ASAN 1
#endif
#endif
#if defined(REDA_FAST_BUFFER_POOL_ASAN)
#include <sanitizer/asan_interface.h>
/* Marks size bytes at address as not to be touched (free buffers). */
#define REDA_FAST_BUFFER_POOL_POISON(address, size) \
    ASAN_POISON_MEMORY_REGION((address), (size))
/* Marks size bytes at address as usable again. */
#define REDA_FAST_BUFFER_POOL_UNPOISON(address, size) \
    ASAN_UNPOISON_MEMORY_REGION((address), (size))
#else
#define REDA_FAST_BUFFER_POOL_POISON(address, size) ((void)(address), (void)(size))
#define REDA_FAST_BUFFER_POOL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

/* How a pool grows. */
struct REDAFastBufferPoolGrowthProperty {
    int32_t initial;   /* buffers made at creation; at least 1 */
    int32_t maximal;   /* most buffers the pool may own; negative: unlimited */
    int32_t increment; /* cap on one growth step; negative: uncapped doubling;
                          0: never grows after creation */
};

/* What a pool is created with; filled by the caller (often on the stack),
 * copied by the pool. */
struct REDAFastBufferPoolProperty {
    REDAFastBufferPoolGrowthProperty growth; /* growth limits */
    int32_t multiThreadedAccess; /* non-zero: a mutex guards get and return */
    int32_t zeroBufferContent;   /* non-zero: getBuffer zero-fills the buffer */
    int32_t growBeyondMaximal;   /* non-zero: neither maximal nor a zero
                                    increment stops growth */
};

/* The default property used throughout: {2, -1, -1}, no flags. */
#define REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT {{2, -1, -1}, 0, 0, 0}

/* Called once on every buffer when its block is made.
 * Returns: non-zero on success, 0 when the buffer cannot be initialized. */
typedef int (*REDAFastBufferPool_bufferInitializeFunction)(void *buffer,
                                                           void *param);
/* Called on free buffers when the pool is deleted, and on the initialized
 * buffers of a block whose initialization failed. */
typedef void (*REDAFastBufferPool_bufferFinalizeFunction)(void *buffer,
                                                          void *param);

struct REDAFastBufferPoolBlock; /* one block of buffers (fastBuffer.cpp) */
struct REDAFastBufferPoolCache; /* one thread's free buffers (fastBuffer.cpp) */
struct JIXOsapiSemaphore;

/* The pool. Owned by its creator; freed only by REDAFastBufferPool_delete.
 * Laid out here only so that get and return can be inline: callers use the
 * functions below and never touch a field. Guarded by mutex when there is
 * one, else by the pool's owner. */
struct REDAFastBufferPool {
    REDAFastBufferPoolProperty property; /* copy of the creation property */
    int32_t bufferSize;                  /* rounded to the alignment */
    int32_t bufferAlignment;             /* a power of two */
    REDAFastBufferPool_bufferInitializeFunction bufferInitializeFnc;
    void *initializeParam;               /* not owned */
    REDAFastBufferPool_bufferFinalizeFunction bufferFinalizeFnc;
    void *finalizeParam;                 /* not owned */
    int32_t allocatedCount;              /* buffers owned, free or in use */
    int32_t growthStep;                  /* next growth; 0: cannot grow */
    REDAFastBufferPoolBlock *blockList;  /* owned, newest first */
    JIXOsapiSemaphore *mutex;            /* owned; NULL without
                                            multiThreadedAccess */
    int32_t freeTop;                     /* index of the top free slot; -1 */
    void **freeStack;                    /* owned, allocatedCount slots */
    /* Per-thread caches (multiThreadedAccess without a maximal only). */
    int32_t cacheCapacity;               /* buffers one cache holds; 0: none */
    uint64_t serial;                     /* unique over the process's pools;
                                            tells a thread's cache slot apart
                                            from one of a deleted pool */
    REDAFastBufferPoolCache *cacheRecords; /* owned array of the cache
                                              records, NULL without caches */
    REDAFastBufferPoolCache *caches;     /* records attached to a thread,
                                            under mutex */
    REDAFastBufferPoolCache *freeCaches; /* records free, under mutex */
};

/* A snapshot of a pool, filled by REDAFastBufferPool_getInfo. */
struct REDAFastBufferPoolInfo {
    const REDAFastBufferPool *pool; /* the pool described (not owned) */
    int32_t bufferSize;             /* rounded buffer size in bytes */
    int32_t bufferAlignment;        /* buffer alignment in bytes */
    int32_t allocatedCount;         /* buffers the pool owns */
    int32_t inUseCount;             /* buffers out of the pool */
    int32_t maximal;                /* growth.maximal; negative: unlimited */
};

/* Creates a pool of bufferSize-byte buffers (rounded up to a multiple of
 * bufferAlignment) aligned to bufferAlignment, with growth.initial buffers.
 * initializeFnc (or NULL) runs on every new buffer, finalizeFnc (or NULL) on
 * the free buffers at delete; each gets its param.
 * Returns: the pool, or NULL (logged) on a failed precondition or when memory
 * or the mutex cannot be had; nothing is left allocated then.
 * Ownership: the caller owns it; free with REDAFastBufferPool_delete. */
REDAFastBufferPool *REDAFastBufferPool_newWithNotification(
    int bufferSize, int bufferAlignment,
    REDAFastBufferPool_bufferInitializeFunction initializeFnc,
    void *initializeParam,
    REDAFastBufferPool_bufferFinalizeFunction finalizeFnc, void *finalizeParam,
    const REDAFastBufferPoolProperty *propertyIn);

/* Creates a pool without callbacks (see _newWithNotification). */
REDAFastBufferPool *REDAFastBufferPool_new(
    int bufferSize, int bufferAlignment,
    const REDAFastBufferPoolProperty *propertyIn);

/* Deletes pool (NULL is ignored), finalizing its free buffers first; a
 * warning is logged when some buffers were not returned.
 * Requires: no thread uses the pool any more. */
void REDAFastBufferPool_delete(REDAFastBufferPool *pool);

/* Takes a free buffer the way REDAFastBufferPool_getBuffer does, for the
 * cases its inline part does not serve (a mutex, growth). */
void *REDAFastBufferPool_getBufferFull(REDAFastBufferPool *pool);

/* Gives buffer back the way REDAFastBufferPool_returnBuffer does, for a pool
 * with a mutex. */
void REDAFastBufferPool_returnBufferFull(REDAFastBufferPool *pool,
                                         void *buffer);

/* Takes a free buffer, growing the pool when none is left; zero-fills it
 * with zeroBufferContent.
 * Returns: the buffer, or NULL at the maximal count (silently), when memory
 * fails or the mutex cannot be taken (both logged).
 * Ownership: the caller holds the buffer until it returns it. */
inline void *REDAFastBufferPool_getBuffer(REDAFastBufferPool *pool)
{
    /* The mutex is tested first: a multithreaded pool's freeTop is read
     * only under its mutex. */
    if (__builtin_expect(pool->mutex != nullptr, 0))
        return REDAFastBufferPool_getBufferFull(pool);
    const int32_t top = pool->freeTop;
    if (__builtin_expect(top < 0, 0)) return REDAFastBufferPool_getBufferFull(pool);
    void *buffer = pool->freeStack[top];
    pool->freeTop = top - 1;
    REDA_FAST_BUFFER_POOL_UNPOISON(buffer, static_cast<size_t>(pool->bufferSize));
    if (__builtin_expect(pool->property.zeroBufferContent != 0, 0))
        std::memset(buffer, 0, static_cast<size_t>(pool->bufferSize));
    return buffer;
}

/* Takes a free buffer without growing the pool and without zero-filling.
 * A pool with per-thread caches looks in the calling thread's cache and the
 * shared stack, not in other threads' caches.
 * Returns: the buffer, or NULL when none is free. */
void *REDAFastBufferPool_getBufferNoMalloc(REDAFastBufferPool *pool);

/* Gives buffer back to pool. The buffer is not cleared.
 * Requires: buffer came from this pool and is returned once (unchecked). */
inline void REDAFastBufferPool_returnBuffer(REDAFastBufferPool *pool,
                                            void *buffer)
{
    if (__builtin_expect(pool->mutex != nullptr, 0)) {
        REDAFastBufferPool_returnBufferFull(pool, buffer);
        return;
    }
    REDA_FAST_BUFFER_POOL_POISON(buffer, static_cast<size_t>(pool->bufferSize));
    const int32_t top = pool->freeTop + 1;
    pool->freeStack[top] = buffer;
    pool->freeTop = top;
}

/* Returns: the rounded size of the pool's buffers. */
int REDAFastBufferPool_getBufferSize(const REDAFastBufferPool *pool);

/* Returns: the pool's copy of its property (borrowed, lives with the pool). */
const REDAFastBufferPoolProperty *REDAFastBufferPool_getProperty(
    const REDAFastBufferPool *pool);

/* Fills info with a snapshot of pool (under its mutex when it has one);
 * buffers in threads' caches count as free. */
void REDAFastBufferPool_getInfo(REDAFastBufferPool *pool,
                                REDAFastBufferPoolInfo *info);

/* Prints info to standard output. */
void REDAFastBufferPoolInfo_display(const REDAFastBufferPoolInfo *info);

/* Process-wide counters kept for compatibility; no pool operation updates
 * them, so they read 0 unless something else writes them. */
struct REDAFastBufferStat {
    int64_t HEAP_MEM_CURRENT_USE;
    int64_t HEAP_MEM_HIGH_WATERMARK;
    int64_t HEAP_MEM_LOW_WATERMARK;
    int32_t HEAP_MEM_ALLOC_COUNT;
    int32_t HEAP_MEM_FREE_COUNT;
    int64_t FB_MEM_CURRENT_USE;
    int64_t FB_MEM_HIGH_WATERMARK;
    int64_t FB_MEM_LOW_WATERMARK;
    int32_t FB_MEM_GET_COUNT;
    int32_t FB_MEM_RETURN_COUNT;
};

/* Copies the process-wide counters into out. */
void REDAFastBuffer_statGet(REDAFastBufferStat *out);
/* Zeroes the process-wide counters. */
void REDAFastBuffer_statReset();

/* ------------------------------------------------------------------------
 * Pool sets */

/* Pools of several buffer sizes. Owned by its creator; owns its pools. */
struct REDAFastBufferPoolSet {
    int32_t poolCount;            /* number of pools */
    int32_t largestBufferSize;    /* last size given at creation, unrounded */
    REDAFastBufferPool **pools;   /* owned, in the order of the sizes given */
};

/* Creates one pool per size of bufferSizes (expected increasing, not
 * checked), all with bufferAlignment and propertyIn.
 * Returns: the set, or NULL (logged, nothing left allocated).
 * Ownership: the caller owns it; free with REDAFastBufferPoolSet_delete. */
REDAFastBufferPoolSet *REDAFastBufferPoolSet_new(
    int poolCount, const int *bufferSizes, int bufferAlignment,
    const REDAFastBufferPoolProperty *propertyIn);

/* Deletes every pool of set, the array and the set (NULL is ignored). */
void REDAFastBufferPoolSet_delete(REDAFastBufferPoolSet *set);

/* Returns: the first pool whose buffers hold size bytes, or NULL. */
REDAFastBufferPool *REDAFastBufferPoolSet_getPool(REDAFastBufferPoolSet *set,
                                                  int size);

/* Takes a buffer of at least size bytes from the first pool that fits.
 * Returns: the buffer, or NULL when no pool is large enough or it is empty. */
void *REDAFastBufferPoolSet_getBuffer(REDAFastBufferPoolSet *set, int size);

/* Gives buffer back to the first pool that fits size (nothing when none).
 * Requires: size is the one the buffer was got with. */
void REDAFastBufferPoolSet_returnBuffer(REDAFastBufferPoolSet *set,
                                        void *buffer, int size);

#endif
