/* REDAFastBufferPool and REDAFastBufferPoolSet.
 *
 * Design notes. Invariants of a pool:
 *  1. free buffers = freeTop + 1 (freeTop is the index of the top slot of the
 *     free stack, -1 when it is empty); buffers in use = allocatedCount - free.
 *  2. The free stack has allocatedCount slots, so returning never allocates.
 *  3. Blocks hold allocatedCount buffers in total; each block is one growth
 *     step of consecutive bufferSize-byte buffers, aligned to bufferAlignment,
 *     and a buffer never leaves the block it was carved from.
 *  4. growthStep is the size of the next growth, 0 once the pool may not grow.
 *     allocatedCount + growthStep never exceeds INT32_MAX, and a block's size
 *     (step x bufferSize) is computed in 64 bits and refused when it does not
 *     fit the address space, so no size wraps around.
 * Growth (REDAFastBufferPool_growEmptyPoolEA) runs only on an empty free
 * stack, under the mutex when there is one; a failed growth leaves the pool
 * as it was. */
#include "datastruct/fastBuffer.h"
#include "datastruct/fastBufferTestSupport.h"

#include "datastruct/RedaLog.h"

#include "platform/Heap.h"
#include "platform/Semaphore.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int SUBMODULE = REDA_SUBMODULE_MASK_FAST_BUFFER;

/* One block of buffers; the records form a list, newest first. */
struct Block {
    char *memory; /* owned: growth-step buffers, aligned */
    Block *next;  /* owned: the next older block record */
};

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

/* The pool. Guarded by mutex when there is one, else by its owner. */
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
    Block *blockList;                    /* owned, newest first */
    JIXOsapiSemaphore *mutex;            /* owned; NULL without
                                            multiThreadedAccess */
    int32_t freeTop;                     /* index of the top free slot; -1 */
    void **freeStack;                    /* owned, allocatedCount slots */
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
    pool->growthStep = REDAFastBufferPoolTestSupport_computeNextGrowthStep(
        &pool->property, pool->allocatedCount, step);
    return 1;
}

/* Takes the pool's mutex when it has one. Returns: 1, or 0 (logged). */
int takeMutex(REDAFastBufferPool *pool, const char *function)
{
    if (pool->mutex == nullptr) return 1;
    if (JIXOsapiSemaphore_take(pool->mutex, nullptr) ==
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
    if (JIXOsapiSemaphore_give(pool->mutex) == JIX_OSAPI_SEMAPHORE_STATUS_OK)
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

/* Frees the stack, every block and block record, the mutex and pool. */
void freePool(REDAFastBufferPool *pool)
{
    JIXOsapiHeap_freeArray(pool->freeStack);
    for (Block *block = pool->blockList; block != nullptr;) {
        Block *next = block->next;
        JIXOsapiHeap_freeBufferAligned(block->memory);
        JIXOsapiHeap_freeStructure(block);
        block = next;
    }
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
    if (propertyIn->multiThreadedAccess != 0) {
        pool->mutex =
            JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
        if (pool->mutex == nullptr) {
            REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "mutex");
            freePool(pool);
            return nullptr;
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
    if (pool->freeStack != nullptr && pool->bufferFinalizeFnc != nullptr) {
        int32_t found = 0;
        for (int32_t slot = 0; slot <= pool->freeTop; ++slot, ++found)
            pool->bufferFinalizeFnc(pool->freeStack[slot],
                                    pool->finalizeParam);
        if (found < pool->allocatedCount) {
            REDALog_warn(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                         "all buffers returned");
        }
    }
    freePool(pool);
}

/* ------------------------------------------------------------------------
 * Pools: operations */

void *REDAFastBufferPool_getBuffer(REDAFastBufferPool *pool)
{
    if (!takeMutex(pool, __func__)) return nullptr;
    void *buffer = nullptr;
    if (pool->freeTop >= 0 || REDAFastBufferPool_growEmptyPoolEA(pool)) buffer = popEA(pool);
    giveMutex(pool, __func__);
    if (buffer != nullptr && pool->property.zeroBufferContent != 0)
        std::memset(buffer, 0, static_cast<size_t>(pool->bufferSize));
    return buffer;
}

void *REDAFastBufferPool_getBufferNoMalloc(REDAFastBufferPool *pool)
{
    if (!takeMutex(pool, __func__)) return nullptr;
    void *buffer = pool->freeTop >= 0 ? popEA(pool) : nullptr;
    giveMutex(pool, __func__);
    return buffer;
}

void REDAFastBufferPool_returnBuffer(REDAFastBufferPool *pool, void *buffer)
{
    if (!takeMutex(pool, __func__)) return;
    pool->freeStack[++pool->freeTop] = buffer;
    giveMutex(pool, __func__);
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
    info->inUseCount = pool->allocatedCount - (pool->freeTop + 1);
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
