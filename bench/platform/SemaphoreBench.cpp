/* Uncontended leaf-mutex and clock-reading costs beside the standard
 * library's, read as ratios. */
#include "platform/MonotonicClock.h"
#include "platform/Semaphore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

void BM_SemaphoreMutexTakeGive(benchmark::State &state)
{
    JIXOsapiSemaphore *m = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    for (auto _ : state) {
        // Only this thread uses the mutex, so the take finds it free and the loop measures the
        // uncontended path.
        JIXOsapiSemaphore_take(m, nullptr);
        JIXOsapiSemaphore_give(m);
    }
    JIXOsapiSemaphore_delete(m);
}
BENCHMARK(BM_SemaphoreMutexTakeGive);

void BM_SemaphoreMutexTakeGive_Baseline(benchmark::State &state)
{
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_SemaphoreMutexTakeGive_Baseline);

void BM_BinarySemaphoreGiveTake(benchmark::State &state)
{
    JIXOsapiSemaphore *s = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    const JIXNtpTime zero = {0, 0};
    for (auto _ : state) {
        // Give comes before take so that the take, whose timeout is zero, finds the semaphore
        // already given and has nothing to wait for.
        JIXOsapiSemaphore_give(s);
        benchmark::DoNotOptimize(JIXOsapiSemaphore_take(s, &zero));
    }
    JIXOsapiSemaphore_delete(s);
}
BENCHMARK(BM_BinarySemaphoreGiveTake);

// Models the binary semaphore as a flag under a mutex. The give half sets count to 1 and notifies
// with no thread waiting; the take half locks again, finds the flag set without having to wait,
// and clears it. One iteration therefore costs two lock and unlock pairs and one notify.
void BM_BinarySemaphoreGiveTake_Baseline(benchmark::State &state)
{
    std::mutex m;
    std::condition_variable c;
    int count = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(m);
            count = 1;
            c.notify_one();
        }
        std::unique_lock<std::mutex> lock(m);
        benchmark::DoNotOptimize(count);
        count = 0;
    }
}
BENCHMARK(BM_BinarySemaphoreGiveTake_Baseline);

void BM_MonotonicClockGetTime(benchmark::State &state)
{
    JIXClock *clock = JIXMonotonicClock_new();
    JIXNtpTime now;
    for (auto _ : state) {
        // The call goes through the clock's function pointer, so that indirection is part of the
        // measured cost.
        clock->getTime(clock, &now);
        benchmark::DoNotOptimize(now);
    }
    JIXMonotonicClock_delete(clock);
}
BENCHMARK(BM_MonotonicClockGetTime);

void BM_MonotonicClockGetTime_Baseline(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    }
}
BENCHMARK(BM_MonotonicClockGetTime_Baseline);

}  // namespace
