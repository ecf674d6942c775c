/* REDAFastBufferPool and REDAFastBufferPoolSet.
 *
 * Design notes. Invariants of a pool:
 *  1. free buffers = freeTop + 1 (freeTop is the index of the top slot of the
 *     free stack, -1 when it is empty) plus the buffers in the per-thread
 *     caches; buffers in use = allocatedCount - free.
 *  2. The free stack has allocatedCount slots, so returning never allocates.
 *  3. Blocks hold allocatedCount buffers in total; each block is one growth
 *     step of consecutive bufferSize-byte buffers, aligned to bufferAlignment,
 *     and a buffer never leaves the block it was carved from.
 *  4. growthStep is the size of the next growth, 0 once the pool may not grow.
 *     allocatedCount + growthStep never exceeds INT32_MAX, and a block's size
 *     (step x bufferSize) is computed in 64 bits and refused when it does not
 *     fit the address space, so no size wraps around.
 *  5. Under AddressSanitizer every free buffer (on the stack or in a cache)
 *     is poisoned and every buffer in use is not.
 * Growth (REDAFastBufferPool_growEmptyPoolEA) runs only on an empty free
 * stack, under the mutex when there is one; a failed growth leaves the pool
 * as it was.
 *
 * Per-thread caches. A multithreaded pool without a maximal (or growing
 * beyond it) gives each of the first CACHE_RECORDS threads that use it a
 * cache of up to cacheCapacity free buffers; the records are allocated with
 * the pool, so no get or return ever allocates, and further threads work on
 * the shared stack under the mutex. A get pops the thread's cache and a
 * return pushes it with no lock and no atomic read-modify-write; only an
 * empty cache (refilled
 * with a batch of half the capacity from the top of the shared stack, the
 * pool growing first when that is empty) and a full one (its older half
 * spilled to the shared stack) take the mutex. A pool with a maximal keeps
 * the mutex on every operation instead: a free buffer in a cache of another
 * thread could make a get fail below the maximal.
 *  6. A cache is linked in its pool's list (under the pool's mutex) and in
 *     its thread's list (under the process-wide registry lock); lock order
 *     is registry, then pool mutex.
 *  7. A thread finds its cache of a pool through a small direct-mapped table
 *     in thread-local storage keyed by the pool's serial; serials are never
 *     reused, so an entry left behind by a deleted pool never matches.
 *  8. When a thread ends, its caches are emptied into their pools' stacks
 *     and go back to their pools' free records; when a pool is deleted, its
 *     caches are emptied into its stack first (so the finalize callback and
 *     the count of unreturned buffers see them), then unlinked from their
 *     threads, and the records are freed with the pool.
 *  9. A cache's count is written only by its thread (relaxed atomic stores)
 *     and read by getInfo under the mutex, so a snapshot taken while threads
 *     still run is approximate and one taken at rest is exact. */
#include "datastruct/fastBuffer.h"
#include "datastruct/fastBufferTestSupport.h"

#include "datastruct/RedaLog.h"

#include "platform/Heap.h"
#include "platform/Semaphore.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int SUBMODULE = REDA_SUBMODULE_MASK_FAST_BUFFER;

using Block = REDAFastBufferPoolBlock;

/* True when alignment is a positive power of two. */
bool isPowerOfTwo(int alignment)
{
    return alignment > 0 && (alignment & (alignment - 1)) == 0;
}

/* Logs a failed precondition the way every check of this file does. */
void logPrecondition(const char *function, const char *expression)
{
    JIXLog_logWithContext(REDALog_g_instrumentationMask,
                          REDALog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION,
                          SUBMODULE, function, &JIX_LOG_PRECONDITION_FAILURE_s,
                          expression);
    JIXLog_onAssert();
}

/* Checks that alignment is a positive power of two.
 * Returns: true, or false with the precondition logged for function. */
bool checkAlignment(const char *function, int alignment)
{
    if (isPowerOfTwo(alignment)) return true;
    logPrecondition(function,
                    "!( ((bufferAlignment) > 0) && (((bufferAlignment) & "
                    "(-bufferAlignment)) == (bufferAlignment)) )");
    return false;
}

/* Prints "context: text" through the debug printer when the pools' errors
 * are enabled; Value is the type format prints. */
template <typename Value>
void debugFailure(const char *format, Value value)
{
    if ((REDALog_g_instrumentationMask & JIX_LOG_BIT_EXCEPTION) &&
        (REDALog_g_submoduleMask & SUBMODULE)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        JIXLog_debug(format, "REDAFastBufferPool_growEmptyPoolEA", value);
#pragma GCC diagnostic pop
    }
}

/* A 64-bit count clamped to what unsigned long prints. */
unsigned long printable(uint64_t value)
{
    return value > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(value);
}

REDAFastBufferStat g_stat; /* process-wide counters; nothing updates them */

}  // namespace

/* One block of buffers; the records form a list, newest first. */
struct REDAFastBufferPoolBlock {
    char *memory;                  /* owned: growth-step buffers, aligned */
    REDAFastBufferPoolBlock *next; /* owned: the next older block record */
};

/* Invariant 4: everything in 64 bits, the result held to what a pool of
 * allocatedCount buffers can still add. */
int32_t REDAFastBufferPoolTestSupport_computeNextGrowthStep(
    const REDAFastBufferPoolProperty *property, int32_t allocatedCount,
    int32_t step)
{
    const REDAFastBufferPoolGrowthProperty &g = property->growth;
    int64_t next = 2 * static_cast<int64_t>(step);
    if (g.increment > 0) {
        if (next > g.increment) next = g.increment;
    } else if (g.increment == 0 && property->growBeyondMaximal == 0) {
        next = 0;
    }
    if (g.maximal >= 0 && property->growBeyondMaximal == 0) {
        if (allocatedCount >= g.maximal) {
            next = 0;
        } else {
            const int64_t remaining =
                static_cast<int64_t>(g.maximal) - allocatedCount;
            if (remaining < (3 * next) / 2) next = remaining;
        }
    }
    const int64_t room = static_cast<int64_t>(INT32_MAX) - allocatedCount;
    if (next > room) next = room;
    return static_cast<int32_t>(next);
}

namespace {

/* Adds one growth step of buffers to an empty pool.
 * Returns: 1, or 0 when the pool may not grow (silently) or memory or a
 * buffer's initialization failed (logged); the pool is then unchanged.
 * Requires: the free stack is empty; the mutex (if any) held. */
int REDAFastBufferPool_growEmptyPoolEA(REDAFastBufferPool *pool)
{
    const int32_t step = pool->growthStep;
    if (step <= 0) return 0;
    const uint64_t blockBytes =
        static_cast<uint64_t>(step) * static_cast<uint64_t>(pool->bufferSize);
    const int32_t newCount = pool->allocatedCount + step;

    Block *block = nullptr;
    if (JIXOsapiHeap_allocateStructure(&block, Block) == nullptr) {
        debugFailure("%s: !allocate container for buffer for %lu bytes\n",
                     printable(blockBytes));
        return 0;
    }
    if (blockBytes > SIZE_MAX ||
        JIXOsapiHeap_allocateBufferAligned(
            &block->memory, static_cast<size_t>(blockBytes),
            pool->bufferAlignment) == nullptr) {
        debugFailure("%s: !allocate buffer of %lu bytes\n",
                     printable(blockBytes));
        JIXOsapiHeap_freeStructure(block);
        return 0;
    }
    void **stack = nullptr;
    if (JIXOsapiHeap_allocateArray(&stack, newCount, void *) == nullptr) {
        debugFailure("%s: !allocate stack of %u buffers\n",
                     static_cast<unsigned>(newCount));
        JIXOsapiHeap_freeBufferAligned(block->memory);
        JIXOsapiHeap_freeStructure(block);
        return 0;
    }
    const size_t size = static_cast<size_t>(pool->bufferSize);
    if (pool->bufferInitializeFnc != nullptr) {
        for (int32_t i = 0; i < step; ++i) {
            if (pool->bufferInitializeFnc(block->memory + i * size,
                                          pool->initializeParam) != 0)
                continue;
            REDALog_exception(SUBMODULE, &JIX_LOG_INIT_FAILURE_s,
                              "newly allocated buffer");
            if (pool->bufferFinalizeFnc != nullptr) {
                for (int32_t j = i - 1; j >= 0; --j)
                    pool->bufferFinalizeFnc(block->memory + j * size,
                                            pool->finalizeParam);
            }
            JIXOsapiHeap_freeArray(stack);
            JIXOsapiHeap_freeBufferAligned(block->memory);
            JIXOsapiHeap_freeStructure(block);
            return 0;
        }
    }

    block->next = pool->blockList;
    pool->blockList = block;
    pool->allocatedCount = newCount;
    JIXOsapiHeap_freeArray(pool->freeStack);
    pool->freeStack = stack;
    /* Slot step-1 (the top) holds the block's first buffer, so the next get
     * returns the lowest address. */
    for (int32_t slot = 0; slot < step; ++slot)
        stack[slot] = block->memory + static_cast<size_t>(step - 1 - slot) * size;
    pool->freeTop = step - 1;
    REDA_FAST_BUFFER_POOL_POISON(block->memory, static_cast<size_t>(blockBytes));
    pool->growthStep = REDAFastBufferPoolTestSupport_computeNextGrowthStep(
        &pool->property, pool->allocatedCount, step);
    return 1;
}

/* Takes the pool's mutex when it has one (directly: it is a live mutex of
 * the pool's own). Returns: 1, or 0 (logged). */
int takeMutex(REDAFastBufferPool *pool, const char *function)
{
    if (pool->mutex == nullptr) return 1;
    if (JIXOsapiSemaphore_takeMutexI(pool->mutex) ==
        JIX_OSAPI_SEMAPHORE_STATUS_OK)
        return 1;
    JIXLog_logWithContext(REDALog_g_instrumentationMask,
                          REDALog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION,
                          SUBMODULE, function, &JIX_LOG_MUTEX_TAKE_FAILURE);
    return 0;
}

/* Gives the pool's mutex when it has one (a failure is logged). */
void giveMutex(REDAFastBufferPool *pool, const char *function)
{
    if (pool->mutex == nullptr) return;
    if (JIXOsapiSemaphore_giveMutexI(pool->mutex) ==
        JIX_OSAPI_SEMAPHORE_STATUS_OK)
        return;
    JIXLog_logWithContext(REDALog_g_instrumentationMask,
                          REDALog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION,
                          SUBMODULE, function, &JIX_LOG_MUTEX_GIVE_FAILURE);
}

/* Pops the top free buffer. Requires: the stack is not empty. */
inline void *popEA(REDAFastBufferPool *pool)
{
    return pool->freeStack[pool->freeTop--];
}

/* Makes a buffer just taken off a stack or cache usable: unpoisons it and
 * zero-fills it when the pool says so. Returns: buffer. */
inline void *handOut(const REDAFastBufferPool *pool, void *buffer, bool zero)
{
    const size_t size = static_cast<size_t>(pool->bufferSize);
    REDA_FAST_BUFFER_POOL_UNPOISON(buffer, size);
    if (zero && pool->property.zeroBufferContent != 0)
        std::memset(buffer, 0, size);
    return buffer;
}

/* ---- per-thread caches --------------------------------------------------- */

/* Most buffers one cache holds. */
constexpr int32_t CACHE_SLOTS = 32;
/* Bytes of free buffers a cache aims at, so caches of large buffers stay
 * short (at least 2 buffers). */
constexpr int64_t CACHE_BYTES = 64 * 1024;
/* Cache records a pool is created with: threads that can hold a cache. */
constexpr int32_t CACHE_RECORDS = 16;
/* Slots of the thread-local table that finds a thread's cache of a pool. */
constexpr uint64_t TABLE_SLOTS = 64;

}  // namespace

/* One thread's free buffers of one pool: an element of the pool's record
 * array, linked in its attached or its free list; an attached one is also
 * in its thread's list, and the thread reaches it through its table. slots
 * and count are touched by the owning thread only (count also read by
 * getInfo). */
struct REDAFastBufferPoolCache {
    REDAFastBufferPool *pool;              /* not owned */
    REDAFastBufferPoolCache *poolPrev;     /* pool's attached or free list,
                                              under its mutex */
    REDAFastBufferPoolCache *poolNext;
    REDAFastBufferPoolCache *threadPrev;   /* thread's list, under the */
    REDAFastBufferPoolCache *threadNext;   /* registry lock */
    REDAFastBufferPoolCache **threadHead;  /* the owning thread's list head */
    int32_t count;                         /* buffers in slots; atomic word */
    void *slots[CACHE_SLOTS];              /* oldest first; count used */
};

namespace {

using Cache = REDAFastBufferPoolCache;

/* One entry of a thread's table. */
struct CacheEntry {
    uint64_t serial; /* the pool's serial; 0: empty */
    Cache *cache;    /* that pool's cache of this thread (not owned) */
};

/* Guards every thread's list of caches and orders pool deletion against
 * thread exit (invariants 6 and 8). */
std::mutex g_registry;
std::atomic<uint64_t> g_nextSerial{1};

/* The calling thread's table, its list of caches and whether it has ended
 * (its caches were released and none may be made again). Plain data, so
 * reaching them costs no initialization check. */
thread_local CacheEntry t_table[TABLE_SLOTS] __attribute__((tls_model("initial-exec")));
thread_local Cache *t_caches __attribute__((tls_model("initial-exec")));
thread_local bool t_ended __attribute__((tls_model("initial-exec")));

/* Moves every buffer of cache onto its pool's stack (already poisoned).
 * Requires: the pool's mutex held; the stack has room (invariant 2). */
void drainCacheEA(Cache *cache)
{
    REDAFastBufferPool *pool = cache->pool;
    for (int32_t i = 0; i < cache->count; ++i)
        pool->freeStack[++pool->freeTop] = cache->slots[i];
    __atomic_store_n(&cache->count, 0, __ATOMIC_RELAXED);
}

/* Unlinks cache from its pool's list. Requires: the pool's mutex held. */
void unlinkFromPoolEA(Cache *cache)
{
    if (cache->poolPrev != nullptr) {
        cache->poolPrev->poolNext = cache->poolNext;
    } else {
        cache->pool->caches = cache->poolNext;
    }
    if (cache->poolNext != nullptr) cache->poolNext->poolPrev = cache->poolPrev;
}

/* Unlinks cache from its thread's list. Requires: the registry held. */
void unlinkFromThread(Cache *cache)
{
    if (cache->threadPrev != nullptr) {
        cache->threadPrev->threadNext = cache->threadNext;
    } else {
        *cache->threadHead = cache->threadNext;
    }
    if (cache->threadNext != nullptr)
        cache->threadNext->threadPrev = cache->threadPrev;
}

/* Gives back the calling thread's caches when it ends (invariant 8). */
struct ThreadCacheRelease {
    bool armed = false; /* set once the thread made a cache */
    ~ThreadCacheRelease()
    {
        std::lock_guard<std::mutex> registry(g_registry);
        while (t_caches != nullptr) {
            Cache *cache = t_caches;
            unlinkFromThread(cache);
            REDAFastBufferPool *pool = cache->pool;
            const int locked = takeMutex(pool, "REDAFastBufferPool_threadExit");
            drainCacheEA(cache);
            unlinkFromPoolEA(cache);
            cache->poolPrev = nullptr;
            cache->poolNext = pool->freeCaches;
            pool->freeCaches = cache;
            if (locked) giveMutex(pool, "REDAFastBufferPool_threadExit");
        }
        std::memset(t_table, 0, sizeof t_table);
        t_ended = true;
    }
};
thread_local ThreadCacheRelease t_release;

/* Looks pool up in the calling thread's table.
 * Returns: true when the table knows it, with *cache the thread's cache of
 * pool, or NULL when no record was free for it (the shared stack serves). */
inline bool findCache(const REDAFastBufferPool *pool, Cache **cache)
{
    const CacheEntry &entry = t_table[pool->serial % TABLE_SLOTS];
    *cache = entry.cache;
    return entry.serial == pool->serial;
}

/* Finds the calling thread's cache of pool in its list, or takes a free
 * record of the pool for it, and enters the outcome in the thread's table.
 * Returns: the cache, or NULL when the thread has ended, the pool has no
 * free record or the mutex fails (the caller then works on the shared
 * stack). */
Cache *attachCache(REDAFastBufferPool *pool)
{
    if (t_ended) return nullptr;
    Cache *cache = nullptr;
    {
        std::lock_guard<std::mutex> registry(g_registry);
        for (Cache *each = t_caches; each != nullptr; each = each->threadNext) {
            if (each->pool == pool) {
                cache = each;
                break;
            }
        }
        if (cache == nullptr) {
            if (!takeMutex(pool, __func__)) return nullptr;
            cache = pool->freeCaches;
            if (cache != nullptr) {
                pool->freeCaches = cache->poolNext;
                t_release.armed = true;
                cache->threadHead = &t_caches;
                cache->threadPrev = nullptr;
                cache->threadNext = t_caches;
                if (t_caches != nullptr) t_caches->threadPrev = cache;
                t_caches = cache;
                cache->poolPrev = nullptr;
                cache->poolNext = pool->caches;
                if (pool->caches != nullptr) pool->caches->poolPrev = cache;
                pool->caches = cache;
            }
            giveMutex(pool, __func__);
        }
    }
    CacheEntry &entry = t_table[pool->serial % TABLE_SLOTS];
    entry.serial = pool->serial;
    entry.cache = cache;
    return cache;
}

/* Refills an empty cache with up to half its capacity from the top of the
 * shared stack, growing the pool when the stack is empty, and pops one.
 * Returns: a buffer (still poisoned), or NULL when the pool cannot grow or
 * the mutex fails. */
void *refillAndPop(REDAFastBufferPool *pool, Cache *cache)
{
    if (!takeMutex(pool, "REDAFastBufferPool_getBuffer")) return nullptr;
    if (pool->freeTop < 0 && !REDAFastBufferPool_growEmptyPoolEA(pool)) {
        giveMutex(pool, "REDAFastBufferPool_getBuffer");
        return nullptr;
    }
    int32_t take = pool->cacheCapacity / 2;
    if (take < 1) take = 1;
    if (take > pool->freeTop + 1) take = pool->freeTop + 1;
    /* Same order as on the stack: the cache's top is the stack's top. */
    const int32_t from = pool->freeTop + 1 - take;
    std::memcpy(cache->slots, pool->freeStack + from,
                static_cast<size_t>(take) * sizeof(void *));
    pool->freeTop = from - 1;
    __atomic_store_n(&cache->count, take - 1, __ATOMIC_RELAXED);
    giveMutex(pool, "REDAFastBufferPool_getBuffer");
    return cache->slots[take - 1];
}

/* Spills the older half of a full cache to the shared stack. Returns: 1, or
 * 0 when the mutex fails (the cache is unchanged). */
int spillHalf(REDAFastBufferPool *pool, Cache *cache)
{
    if (!takeMutex(pool, "REDAFastBufferPool_returnBuffer")) return 0;
    int32_t spill = cache->count / 2;
    if (spill < 1) spill = cache->count;
    std::memcpy(pool->freeStack + pool->freeTop + 1, cache->slots,
                static_cast<size_t>(spill) * sizeof(void *));
    pool->freeTop += spill;
    giveMutex(pool, "REDAFastBufferPool_returnBuffer");
    const int32_t kept = cache->count - spill;
    std::memmove(cache->slots, cache->slots + spill,
                 static_cast<size_t>(kept) * sizeof(void *));
    __atomic_store_n(&cache->count, kept, __ATOMIC_RELAXED);
    return 1;
}

/* Frees the stack, every block and block record, the mutex and pool. The
 * blocks need no unpoisoning: the heap marks freed memory itself. */
void freePool(REDAFastBufferPool *pool)
{
    JIXOsapiHeap_freeArray(pool->freeStack);
    for (Block *block = pool->blockList; block != nullptr;) {
        Block *next = block->next;
        JIXOsapiHeap_freeBufferAligned(block->memory);
        JIXOsapiHeap_freeStructure(block);
        block = next;
    }
    JIXOsapiHeap_freeArray(pool->cacheRecords);
    if (pool->mutex != nullptr) JIXOsapiSemaphore_delete(pool->mutex);
    JIXOsapiHeap_freeStructure(pool);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Pools: new and delete */

REDAFastBufferPool *REDAFastBufferPool_newWithNotification(
    int bufferSize, int bufferAlignment,
    REDAFastBufferPool_bufferInitializeFunction initializeFnc,
    void *initializeParam,
    REDAFastBufferPool_bufferFinalizeFunction finalizeFnc, void *finalizeParam,
    const REDAFastBufferPoolProperty *propertyIn)
{
    const char *const self = __func__;
    if (propertyIn == nullptr) {
        logPrecondition(self, "propertyIn == ((void *)0)");
        return nullptr;
    }
    if (propertyIn->growth.initial < 1) {
        logPrecondition(self, "propertyIn->growth.initial < 1");
        return nullptr;
    }
    if (propertyIn->growth.maximal >= 0 &&
        propertyIn->growth.initial > propertyIn->growth.maximal) {
        logPrecondition(self,
                        "(((&propertyIn->growth)->maximal >= 0) && "
                        "((propertyIn->growth.initial) > "
                        "(&propertyIn->growth)->maximal))");
        return nullptr;
    }
    if (bufferSize < 1) {
        logPrecondition(self, "bufferSize < 1");
        return nullptr;
    }
    if (!checkAlignment(self, bufferAlignment)) return nullptr;
    if (propertyIn->growth.increment == 0 &&
        propertyIn->growth.maximal != propertyIn->growth.initial) {
        logPrecondition(self,
                        "propertyIn->growth.increment == 0 && "
                        "propertyIn->growth.maximal != "
                        "propertyIn->growth.initial");
        return nullptr;
    }
    if (initializeFnc != nullptr && propertyIn->zeroBufferContent != 0) {
        logPrecondition(self,
                        "bufferInitializeFnc != ((void *)0) && "
                        "propertyIn->zeroBufferContent != 0");
        return nullptr;
    }
    /* Rounded in 64 bits: a size near INT32_MAX must not wrap. */
    const int64_t rounded =
        (static_cast<int64_t>(bufferSize) + bufferAlignment - 1) &
        -static_cast<int64_t>(bufferAlignment);

    REDAFastBufferPool *pool = nullptr;
    if (rounded > INT32_MAX ||
        JIXOsapiHeap_allocateStructure(&pool, REDAFastBufferPool) == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "fast buffer pool");
        return nullptr;
    }
    pool->property = *propertyIn;
    pool->bufferSize = static_cast<int32_t>(rounded);
    pool->bufferAlignment = bufferAlignment;
    pool->bufferInitializeFnc = initializeFnc;
    pool->initializeParam = initializeParam;
    pool->bufferFinalizeFnc = finalizeFnc;
    pool->finalizeParam = finalizeParam;
    pool->allocatedCount = 0;
    pool->growthStep = propertyIn->growth.initial;
    pool->freeTop = -1;
    pool->serial = g_nextSerial.fetch_add(1, std::memory_order_relaxed);
    if (propertyIn->multiThreadedAccess != 0 &&
        (propertyIn->growth.maximal < 0 ||
         propertyIn->growBeyondMaximal != 0)) {
        int64_t capacity = CACHE_BYTES / pool->bufferSize;
        if (capacity > CACHE_SLOTS) capacity = CACHE_SLOTS;
        if (capacity < 2) capacity = 2;
        pool->cacheCapacity = static_cast<int32_t>(capacity);
    }
    if (propertyIn->multiThreadedAccess != 0) {
        pool->mutex =
            JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
        if (pool->mutex == nullptr) {
            REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "mutex");
            freePool(pool);
            return nullptr;
        }
    }
    if (pool->cacheCapacity > 0) {
        if (JIXOsapiHeap_allocateArray(&pool->cacheRecords, CACHE_RECORDS,
                                       Cache) == nullptr) {
            REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                              "fast buffer pool caches");
            freePool(pool);
            return nullptr;
        }
        for (int32_t i = CACHE_RECORDS - 1; i >= 0; --i) {
            pool->cacheRecords[i].pool = pool;
            pool->cacheRecords[i].poolNext = pool->freeCaches;
            pool->freeCaches = &pool->cacheRecords[i];
        }
    }
    if (!REDAFastBufferPool_growEmptyPoolEA(pool)) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "fast buffer pool buffers");
        freePool(pool);
        return nullptr;
    }
    return pool;
}

REDAFastBufferPool *REDAFastBufferPool_new(
    int bufferSize, int bufferAlignment,
    const REDAFastBufferPoolProperty *propertyIn)
{
    return REDAFastBufferPool_newWithNotification(
        bufferSize, bufferAlignment, nullptr, nullptr, nullptr, nullptr,
        propertyIn);
}

void REDAFastBufferPool_delete(REDAFastBufferPool *pool)
{
    if (pool == nullptr) return;
    if (pool->cacheCapacity > 0) {
        /* Invariant 8: the cached buffers join the stack before it is
         * finalized; the caches leave their threads' lists. The list is
         * read under the registry only: a thread ending beside this call
         * unlinks its cache under it. */
        std::lock_guard<std::mutex> registry(g_registry);
        while (pool->caches != nullptr) {
            Cache *cache = pool->caches;
            drainCacheEA(cache);
            unlinkFromPoolEA(cache);
            unlinkFromThread(cache);
        }
    }
    if (pool->freeStack != nullptr && pool->bufferFinalizeFnc != nullptr) {
        int32_t found = 0;
        for (int32_t slot = 0; slot <= pool->freeTop; ++slot, ++found) {
            REDA_FAST_BUFFER_POOL_UNPOISON(
                pool->freeStack[slot], static_cast<size_t>(pool->bufferSize));
            pool->bufferFinalizeFnc(pool->freeStack[slot],
                                    pool->finalizeParam);
        }
        if (found < pool->allocatedCount) {
            REDALog_warn(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                         "all buffers returned");
        }
    }
    freePool(pool);
}

/* ------------------------------------------------------------------------
 * Pools: operations */

void *REDAFastBufferPool_getBufferFull(REDAFastBufferPool *pool)
{
    const char *const self = "REDAFastBufferPool_getBuffer";
    if (pool->cacheCapacity > 0) {
        Cache *cache = nullptr;
        if (!findCache(pool, &cache)) cache = attachCache(pool);
        if (cache != nullptr) {
            if (cache->count > 0) {
                const int32_t top = cache->count - 1;
                __atomic_store_n(&cache->count, top, __ATOMIC_RELAXED);
                return handOut(pool, cache->slots[top], true);
            }
            void *buffer = refillAndPop(pool, cache);
            return buffer != nullptr ? handOut(pool, buffer, true) : nullptr;
        }
    }
    if (!takeMutex(pool, self)) return nullptr;
    void *buffer = nullptr;
    if (pool->freeTop >= 0 || REDAFastBufferPool_growEmptyPoolEA(pool))
        buffer = popEA(pool);
    giveMutex(pool, self);
    return buffer != nullptr ? handOut(pool, buffer, true) : nullptr;
}

void *REDAFastBufferPool_getBufferNoMalloc(REDAFastBufferPool *pool)
{
    Cache *cache = nullptr;
    if (pool->cacheCapacity > 0 && findCache(pool, &cache) &&
        cache != nullptr && cache->count > 0) {
        const int32_t top = cache->count - 1;
        __atomic_store_n(&cache->count, top, __ATOMIC_RELAXED);
        return handOut(pool, cache->slots[top], false);
    }
    if (!takeMutex(pool, __func__)) return nullptr;
    void *buffer = pool->freeTop >= 0 ? popEA(pool) : nullptr;
    giveMutex(pool, __func__);
    return buffer != nullptr ? handOut(pool, buffer, false) : nullptr;
}

void REDAFastBufferPool_returnBufferFull(REDAFastBufferPool *pool,
                                         void *buffer)
{
    const char *const self = "REDAFastBufferPool_returnBuffer";
    if (pool->cacheCapacity > 0) {
        Cache *cache = nullptr;
        if (!findCache(pool, &cache)) cache = attachCache(pool);
        if (cache != nullptr &&
            (cache->count < pool->cacheCapacity || spillHalf(pool, cache))) {
            REDA_FAST_BUFFER_POOL_POISON(buffer,
                                         static_cast<size_t>(pool->bufferSize));
            cache->slots[cache->count] = buffer;
            __atomic_store_n(&cache->count, cache->count + 1, __ATOMIC_RELAXED);
            return;
        }
        if (cache != nullptr) return; /* the mutex failed (logged) */
    }
    if (!takeMutex(pool, self)) return;
    REDA_FAST_BUFFER_POOL_POISON(buffer, static_cast<size_t>(pool->bufferSize));
    pool->freeStack[++pool->freeTop] = buffer;
    giveMutex(pool, self);
}

/* ------------------------------------------------------------------------
 * Pools: accessors and display */

int REDAFastBufferPool_getBufferSize(const REDAFastBufferPool *pool)
{
    return pool->bufferSize;
}

const REDAFastBufferPoolProperty *REDAFastBufferPool_getProperty(
    const REDAFastBufferPool *pool)
{
    return &pool->property;
}

void REDAFastBufferPool_getInfo(REDAFastBufferPool *pool,
                                REDAFastBufferPoolInfo *info)
{
    const int locked = takeMutex(pool, __func__);
    info->pool = pool;
    info->bufferSize = pool->bufferSize;
    info->bufferAlignment = pool->bufferAlignment;
    info->allocatedCount = pool->allocatedCount;
    int32_t free = pool->freeTop + 1;
    for (const Cache *cache = pool->caches; cache != nullptr;
         cache = cache->poolNext)
        free += __atomic_load_n(&cache->count, __ATOMIC_RELAXED);
    info->inUseCount = pool->allocatedCount - free;
    info->maximal = pool->property.growth.maximal;
    if (locked) giveMutex(pool, __func__);
}

void REDAFastBufferPoolInfo_display(const REDAFastBufferPoolInfo *info)
{
    std::printf("FastBuffer at 0x%p\n", static_cast<const void *>(info->pool));
    std::printf("  Buffer Size: %d bytes\n", info->bufferSize);
    std::printf("  Buffer Alignment: %d bytes\n", info->bufferAlignment);
    std::printf("  Number of Buffers currently allocated by pool: %d buffers\n",
                info->allocatedCount);
    std::printf("  Number of buffers currently in use by application: %d "
                "buffers\n",
                info->inUseCount);
    std::printf("  Number of Buffers the pool can grow to: ");
    if (info->maximal < 0) {
        std::printf("unlimited\n");
    } else {
        std::printf("%d buffers\n", info->maximal);
    }
}

void REDAFastBuffer_statGet(REDAFastBufferStat *out)
{
    *out = g_stat;
}

void REDAFastBuffer_statReset()
{
    std::memset(&g_stat, 0, sizeof g_stat);
}

/* ------------------------------------------------------------------------
 * Pool sets */

REDAFastBufferPoolSet *REDAFastBufferPoolSet_new(
    int poolCount, const int *bufferSizes, int bufferAlignment,
    const REDAFastBufferPoolProperty *propertyIn)
{
    const char *const self = __func__;
    if (poolCount < 1) {
        logPrecondition(self, "poolCount < 1");
        return nullptr;
    }
    if (propertyIn == nullptr) {
        logPrecondition(self, "propertyIn == ((void *)0)");
        return nullptr;
    }
    for (int i = 0; i < poolCount; ++i) {
        if (bufferSizes[i] < 1) {
            logPrecondition(self, "bufferSizes[i] < 1");
            return nullptr;
        }
    }
    if (!checkAlignment(self, bufferAlignment)) return nullptr;
    REDAFastBufferPoolSet *set = nullptr;
    if (JIXOsapiHeap_allocateStructure(&set, REDAFastBufferPoolSet) == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "fast buffer pool set");
        return nullptr;
    }
    set->largestBufferSize = bufferSizes[poolCount - 1];
    if (JIXOsapiHeap_allocateArray(&set->pools, poolCount,
                                   REDAFastBufferPool *) == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "fast buffer pool array");
        REDAFastBufferPoolSet_delete(set);
        return nullptr;
    }
    for (int i = 0; i < poolCount; ++i) {
        set->pools[i] =
            REDAFastBufferPool_new(bufferSizes[i], bufferAlignment, propertyIn);
        if (set->pools[i] == nullptr) {
            REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                              "fast buffer pool");
            REDAFastBufferPoolSet_delete(set);
            return nullptr;
        }
        set->poolCount = i + 1;
    }
    return set;
}

void REDAFastBufferPoolSet_delete(REDAFastBufferPoolSet *set)
{
    if (set == nullptr) return;
    if (set->pools != nullptr) {
        for (int i = 0; i < set->poolCount; ++i)
            REDAFastBufferPool_delete(set->pools[i]);
        JIXOsapiHeap_freeArray(set->pools);
    }
    JIXOsapiHeap_freeStructure(set);
}

REDAFastBufferPool *REDAFastBufferPoolSet_getPool(REDAFastBufferPoolSet *set,
                                                  int size)
{
    for (int i = 0; i < set->poolCount; ++i) {
        if (REDAFastBufferPool_getBufferSize(set->pools[i]) >= size)
            return set->pools[i];
    }
    return nullptr;
}

void *REDAFastBufferPoolSet_getBuffer(REDAFastBufferPoolSet *set, int size)
{
    REDAFastBufferPool *pool = REDAFastBufferPoolSet_getPool(set, size);
    return pool != nullptr ? REDAFastBufferPool_getBuffer(pool) : nullptr;
}

void REDAFastBufferPoolSet_returnBuffer(REDAFastBufferPoolSet *set,
                                        void *buffer, int size)
{
    REDAFastBufferPool *pool = REDAFastBufferPoolSet_getPool(set, size);
    if (pool != nullptr) REDAFastBufferPool_returnBuffer(pool, buffer);
}
