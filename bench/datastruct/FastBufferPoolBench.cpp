/* Fast buffer pools against malloc/free: a burst of gets then returns, on
 * one thread and on eight threads sharing one multithreaded pool. */
#include "datastruct/fastBuffer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>

namespace {

constexpr int BURST = 16;
constexpr int BUFFER_SIZE = 64;

REDAFastBufferPool *sharedPool()
{
    static std::once_flag once;
    static REDAFastBufferPool *pool = nullptr;
    std::call_once(once, [] {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        p.growth.initial = 256;
        p.multiThreadedAccess = 1;
        pool = REDAFastBufferPool_new(BUFFER_SIZE, 8, &p);
    });
    return pool;
}

void BM_PoolGetReturn(benchmark::State &state)
{
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = BURST;
    REDAFastBufferPool *pool = REDAFastBufferPool_new(BUFFER_SIZE, 8, &p);
    void *held[BURST];
    for (auto _ : state) {
        for (void *&b : held) b = REDAFastBufferPool_getBuffer(pool);
        benchmark::DoNotOptimize(held);
        for (void *b : held) REDAFastBufferPool_returnBuffer(pool, b);
    }
    state.SetItemsProcessed(state.iterations() * BURST);
    REDAFastBufferPool_delete(pool);
}
BENCHMARK(BM_PoolGetReturn);

void BM_PoolGetReturn_Baseline(benchmark::State &state)
{
    void *held[BURST];
    for (auto _ : state) {
        for (void *&b : held) b = std::malloc(BUFFER_SIZE);
        benchmark::DoNotOptimize(held);
        for (void *b : held) std::free(b);
    }
    state.SetItemsProcessed(state.iterations() * BURST);
}
BENCHMARK(BM_PoolGetReturn_Baseline);

void BM_SharedPoolGetReturn(benchmark::State &state)
{
    REDAFastBufferPool *pool = sharedPool();
    void *held[BURST];
    for (auto _ : state) {
        for (void *&b : held) b = REDAFastBufferPool_getBuffer(pool);
        benchmark::DoNotOptimize(held);
        for (void *b : held) REDAFastBufferPool_returnBuffer(pool, b);
    }
    state.SetItemsProcessed(state.iterations() * BURST);
}
BENCHMARK(BM_SharedPoolGetReturn)->Threads(1)->Threads(8)->UseRealTime();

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
BENCHMARK(BM_SharedPoolGetReturn_Baseline)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
