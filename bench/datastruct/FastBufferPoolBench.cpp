/* Fast buffer pools against the standard alternatives: a burst of gets then
 * returns. One thread: the single-threaded pool against an inlined
 * std::vector free list and malloc/free. One and eight threads sharing one
 * multithreaded pool (unbounded: per-thread caches; bounded: the mutex on
 * every operation) against one std::mutex-guarded vector free list and
 * malloc/free; the bounded pool only against the free list, the one of the
 * two that is bounded and locks. Multithreaded rows report real time and
 * the process's CPU time per operation. */
#include "datastruct/fastBuffer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr int BURST = 16;
constexpr int BUFFER_SIZE = 64;
constexpr int SHARED_BUFFERS = 256;

REDAFastBufferPool *sharedPool()
{
    static std::once_flag once;
    static REDAFastBufferPool *pool = nullptr;
    std::call_once(once, [] {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        p.growth.initial = SHARED_BUFFERS;
        p.multiThreadedAccess = 1;
        pool = REDAFastBufferPool_new(BUFFER_SIZE, 8, &p);
    });
    return pool;
}

/* The standard alternative of a pool: a free list of pointers in a vector
 * over one block, grown on demand. */
struct VectorFreeList {
    std::vector<void *> free;
    std::vector<std::vector<char>> blocks;

    void *get()
    {
        if (free.empty()) grow(BURST);
        void *b = free.back();
        free.pop_back();
        return b;
    }
    void put(void *b) { free.push_back(b); }
    void grow(int count)
    {
        blocks.emplace_back(static_cast<size_t>(count) * BUFFER_SIZE);
        for (int i = 0; i < count; ++i)
            free.push_back(blocks.back().data() + i * BUFFER_SIZE);
    }
};

/* Gets a burst of buffers from pool and returns them, per iteration. */
void getReturnBursts(benchmark::State &state, REDAFastBufferPool *pool)
{
    void *held[BURST];
    for (auto _ : state) {
        for (void *&b : held) b = REDAFastBufferPool_getBuffer(pool);
        benchmark::DoNotOptimize(held);
        for (void *b : held) REDAFastBufferPool_returnBuffer(pool, b);
    }
    state.SetItemsProcessed(state.iterations() * BURST);
}

void BM_PoolGetReturn(benchmark::State &state)
{
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = BURST;
    REDAFastBufferPool *pool = REDAFastBufferPool_new(BUFFER_SIZE, 8, &p);
    getReturnBursts(state, pool);
    REDAFastBufferPool_delete(pool);
}
BENCHMARK(BM_PoolGetReturn);

void BM_PoolGetReturn_Baseline(benchmark::State &state)
{
    VectorFreeList list;
    list.grow(BURST);
    void *held[BURST];
    for (auto _ : state) {
        for (void *&b : held) b = list.get();
        benchmark::DoNotOptimize(held);
        for (void *b : held) list.put(b);
    }
    state.SetItemsProcessed(state.iterations() * BURST);
}
BENCHMARK(BM_PoolGetReturn_Baseline);

void BM_PoolVsMalloc_Baseline(benchmark::State &state)
{
    void *held[BURST];
    for (auto _ : state) {
        for (void *&b : held) b = std::malloc(BUFFER_SIZE);
        benchmark::DoNotOptimize(held);
        for (void *b : held) std::free(b);
    }
    state.SetItemsProcessed(state.iterations() * BURST);
}
BENCHMARK(BM_PoolVsMalloc_Baseline);

/* The same pool rows again, paired with malloc/free and with a mutex-guarded
 * free list, so each baseline reads as its own ratio. */
void BM_PoolVsMalloc(benchmark::State &state)
{
    BM_PoolGetReturn(state);
}
BENCHMARK(BM_PoolVsMalloc);

void BM_SharedPoolGetReturn(benchmark::State &state)
{
    REDAFastBufferPool *pool = sharedPool();
    getReturnBursts(state, pool);
}
BENCHMARK(BM_SharedPoolGetReturn)
    ->Threads(1)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();

/* A multithreaded pool with a maximal: no per-thread caches, the mutex on
 * every get and return. */
REDAFastBufferPool *sharedBoundedPool()
{
    static std::once_flag once;
    static REDAFastBufferPool *pool = nullptr;
    std::call_once(once, [] {
        REDAFastBufferPoolProperty p = {{SHARED_BUFFERS, SHARED_BUFFERS, 0}, 1, 0, 0};
        pool = REDAFastBufferPool_new(BUFFER_SIZE, 8, &p);
    });
    return pool;
}

void BM_SharedPoolGetReturn_Bounded(benchmark::State &state)
{
    REDAFastBufferPool *pool = sharedBoundedPool();
    getReturnBursts(state, pool);
}
BENCHMARK(BM_SharedPoolGetReturn_Bounded)
    ->Threads(1)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();

/* Gets a burst of buffers from one mutex-guarded vector free list of
 * SHARED_BUFFERS buffers, shared by the threads, and returns them. */
void mutexVectorBursts(benchmark::State &state)
{
    static std::mutex mutex;
    static VectorFreeList list;
    if (state.thread_index() == 0) {
        std::lock_guard<std::mutex> lock(mutex);
        if (list.blocks.empty()) list.grow(SHARED_BUFFERS);
    }
    void *held[BURST];
    for (auto _ : state) {
        for (void *&b : held) {
            std::lock_guard<std::mutex> lock(mutex);
            b = list.get();
        }
        benchmark::DoNotOptimize(held);
        for (void *b : held) {
            std::lock_guard<std::mutex> lock(mutex);
            list.put(b);
        }
    }
    state.SetItemsProcessed(state.iterations() * BURST);
}

/* The like-for-like alternative of the bounded pool: a fixed set of
 * buffers behind one lock taken on every get and return. (malloc/free,
 * the baseline of the unbounded rows, keeps unbounded per-thread caches
 * without a lock: what the bound rules out.) */
void BM_SharedPoolGetReturn_Bounded_Baseline(benchmark::State &state)
{
    mutexVectorBursts(state);
}
BENCHMARK(BM_SharedPoolGetReturn_Bounded_Baseline)
    ->Threads(1)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();

void BM_SharedPoolVsMutexVector_Baseline(benchmark::State &state)
{
    mutexVectorBursts(state);
}
BENCHMARK(BM_SharedPoolVsMutexVector_Baseline)
    ->Threads(1)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();

void BM_SharedPoolVsMutexVector(benchmark::State &state)
{
    BM_SharedPoolGetReturn(state);
}
BENCHMARK(BM_SharedPoolVsMutexVector)
    ->Threads(1)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();

void BM_SharedPoolGetReturn_Baseline(benchmark::State &state)
{
    void *held[BURST];
    for (auto _ : state) {
        for (void *&b : held) b = std::malloc(BUFFER_SIZE);
        benchmark::DoNotOptimize(held);
        for (void *b : held) std::free(b);
    }
    state.SetItemsProcessed(state.iterations() * BURST);
}
BENCHMARK(BM_SharedPoolGetReturn_Baseline)
    ->Threads(1)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
