/* Throughput of the concurrent queue against a mutex-guarded std::deque of
 * byte vectors: one writer thread and one reader thread pass a batch of
 * messages of the given size per iteration. */
#include "datastruct/ConcurrentQueue.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstring>
#include <deque>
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

void BM_ConcurrentQueue_Baseline(benchmark::State &state)
{
    const int size = static_cast<int>(state.range(0));
    std::mutex mutex;
    std::deque<std::vector<char>> queue;
    std::vector<char> message(size_t(size), 'm');
    for (auto _ : state) {
        std::thread producer([&] {
            for (int i = 0; i < kBatch; ++i) {
                for (;;) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        if (queue.size() < size_t(kCount)) {
                            queue.push_back(message);
                            break;
                        }
                    }
                    sched_yield();
                }
            }
        });
        long sum = 0;
        for (int i = 0; i < kBatch; ++i) {
            std::vector<char> got;
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!queue.empty()) {
                        got = std::move(queue.front());
                        queue.pop_front();
                        break;
                    }
                }
                sched_yield();
            }
            sum += got.back();
        }
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * size);
}

BENCHMARK(BM_ConcurrentQueue)->Arg(16)->Arg(256)->Arg(1024)->UseRealTime();
BENCHMARK(BM_ConcurrentQueue_Baseline)->Arg(16)->Arg(256)->Arg(1024)->UseRealTime();

}  // namespace
