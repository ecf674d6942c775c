/* Throughput of the concurrent queue against the standard alternative: a
 * ring of the same count of fixed-size slots guarded by a std::mutex, with
 * condition variables for "not full" and "not empty", that copies each
 * message in and reads it in place (no allocation per message). One writer
 * thread and one reader thread pass a batch of messages of the given size
 * per iteration; rows report real time and the process's CPU time. */
#include "datastruct/ConcurrentQueue.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kBatch = 20000;
constexpr int kSizeMax = 1024;
constexpr int kCount = 256;
constexpr int kMaxBytes = 64 * 1024;

void BM_ConcurrentQueue(benchmark::State &state)
{
    const int size = static_cast<int>(state.range(0));
    int total = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
    std::vector<uint64_t> memory(size_t(total) / 8 + 1);
    REDAConcurrentQueue writer, reader;
    REDAConcurrentQueue_create(&writer, kCount, kSizeMax, memory.data(), total);
    REDAConcurrentQueue_attach(&reader, memory.data());
    std::vector<char> message(size_t(size), 'm');
    for (auto _ : state) {
        std::thread producer([&] {
            for (int i = 0; i < kBatch; ++i) {
                int slot;
                void *data;
                while (!REDAConcurrentQueue_startWriteEA(&writer, &slot, &data, size, 1)) {
                    sched_yield();
                }
                std::memcpy(data, message.data(), message.size());
                REDAConcurrentQueue_commitWriteEA(&writer, slot);
            }
        });
        long sum = 0;
        for (int i = 0; i < kBatch; ++i) {
            int slot;
            void *data;
            int got;
            while ((got = REDAConcurrentQueue_startReadEA(&reader, &slot, &data, 2)) == 0) {
                sched_yield();
            }
            sum += static_cast<const char *>(data)[got - 1];
            REDAConcurrentQueue_finishReadEA(&reader, slot);
        }
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * size);
}

/* kCount slots of kSizeMax bytes; head and count under mutex. */
struct ConditionRing {
    std::mutex mutex;
    std::condition_variable notFull;
    std::condition_variable notEmpty;
    std::vector<char> slots = std::vector<char>(size_t(kCount) * kSizeMax);
    int sizes[kCount] = {};
    int head = 0;  /* next slot to read */
    int count = 0; /* slots written and not yet read */
};

void BM_ConcurrentQueue_Baseline(benchmark::State &state)
{
    const int size = static_cast<int>(state.range(0));
    ConditionRing ring;
    std::vector<char> message(size_t(size), 'm');
    for (auto _ : state) {
        std::thread producer([&] {
            for (int i = 0; i < kBatch; ++i) {
                std::unique_lock<std::mutex> lock(ring.mutex);
                ring.notFull.wait(lock, [&] { return ring.count < kCount; });
                const int slot = (ring.head + ring.count) % kCount;
                std::memcpy(&ring.slots[size_t(slot) * kSizeMax], message.data(),
                            message.size());
                ring.sizes[slot] = size;
                ++ring.count;
                lock.unlock();
                ring.notEmpty.notify_one();
            }
        });
        long sum = 0;
        for (int i = 0; i < kBatch; ++i) {
            std::unique_lock<std::mutex> lock(ring.mutex);
            ring.notEmpty.wait(lock, [&] { return ring.count > 0; });
            const int slot = ring.head;
            sum += ring.slots[size_t(slot) * kSizeMax + size_t(ring.sizes[slot]) - 1];
            ring.head = (ring.head + 1) % kCount;
            --ring.count;
            lock.unlock();
            ring.notFull.notify_one();
        }
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * size);
}

BENCHMARK(BM_ConcurrentQueue)
    ->Arg(16)->Arg(256)->Arg(1024)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConcurrentQueue_Baseline)
    ->Arg(16)->Arg(256)->Arg(1024)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
