/* Entering and leaving an exclusive area against locking a std::mutex,
 * uncontended, and the counted re-entry of an area already held. */
#include "datastruct/Worker.h"

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

// Times one enter/leave or lock/unlock pair per iteration, with set-up and teardown outside the
// timed loops. Rows pair by name, X beside X_Baseline, and share no state: each builds its own
// factory or mutex. The re-entry rows take a first hold before the loop, so the timed pair never
// releases the last one.
void BM_ExclusiveAreaEnterLeave(benchmark::State &state)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(1);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "bench");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 10);
    for (auto _ : state) {
        REDAWorker_enterExclusiveArea(worker, nullptr, area);
        // A compiler barrier: memory counts as touched while the area is held.
        benchmark::ClobberMemory();
        REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    }
    // Must precede the factory's deletion, which the call still needs.
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}
BENCHMARK(BM_ExclusiveAreaEnterLeave);

void BM_ExclusiveAreaEnterLeave_Baseline(benchmark::State &state)
{
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK(BM_ExclusiveAreaEnterLeave_Baseline);

void BM_ExclusiveAreaReenter(benchmark::State &state)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(1);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "bench");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 10);
    // The outer hold: each timed pair goes from one hold to two and back.
    REDAWorker_enterExclusiveArea(worker, nullptr, area);
    for (auto _ : state) {
        REDAWorker_enterExclusiveArea(worker, nullptr, area);
        benchmark::ClobberMemory();
        REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    }
    // Balances the outer enter before the area is destroyed.
    REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}
BENCHMARK(BM_ExclusiveAreaReenter);

void BM_ExclusiveAreaReenter_Baseline(benchmark::State &state)
{
    // Relocking a std::mutex on its owning thread is undefined behaviour, hence the recursive
    // type.
    std::recursive_mutex mutex;
    mutex.lock();
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
    mutex.unlock();
}
BENCHMARK(BM_ExclusiveAreaReenter_Baseline);

}  // namespace
