/* Cost of the in-memory history's write path with replacement (a KEEP_LAST
 * window of one instance: each write removes the oldest entry and stores a
 * new one with its session copy) plus one lookup by SN in the sample store,
 * on windows of 10k and 1M samples, beside the same steps on a std::deque
 * of records with a std::map index from SN to record. */
#include "MemoryHistoryBenchSupport.h"

#include "writer_history/WriterHistoryMemory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

namespace {

void BM_MemoryHistoryWriteReplaceFind(benchmark::State &state)
{
    const int window = static_cast<int>(state.range(0));
    whbench::History history(window);
    for (int i = 0; i < window; ++i) history.write();
    uint64_t probe = 0x9E3779B97F4A7C15ull;
    for (auto _ : state) {
        history.write();
        probe = probe * 6364136223846793005ull + 1442695040888963407ull;
        const int64_t first = REDASequenceNumber_toInt64(&history.h->nextSn) - window;
        const REDASequenceNumber key = REDASequenceNumber_fromInt64(
            first + static_cast<int64_t>((probe >> 33) % static_cast<uint64_t>(window)));
        WriterHistorySessionSample *found = nullptr;
        WriterHistorySessionManager_findSample(history.h->sessionManager, &found, nullptr, nullptr,
                                               nullptr, nullptr, 0, &key, nullptr);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

/* About the history's records of one sample: entry, virtual sample,
 * session sample and its link. */
struct Record {
    int64_t sn;
    int64_t sessionSn;
    char payload[560];
};

void BM_MemoryHistoryWriteReplaceFind_Baseline(benchmark::State &state)
{
    const int window = static_cast<int>(state.range(0));
    std::deque<std::unique_ptr<Record>> fifo;
    std::map<int64_t, Record *> index;
    int64_t next = 1;
    auto write = [&] {
        if (static_cast<int>(fifo.size()) == window) {
            index.erase(fifo.front()->sn);
            fifo.pop_front();
        }
        fifo.emplace_back(new Record{next, next, {}});
        index.emplace(next, fifo.back().get());
        ++next;
    };
    for (int i = 0; i < window; ++i) write();
    uint64_t probe = 0x9E3779B97F4A7C15ull;
    for (auto _ : state) {
        write();
        probe = probe * 6364136223846793005ull + 1442695040888963407ull;
        const int64_t key =
            next - window + static_cast<int64_t>((probe >> 33) % static_cast<uint64_t>(window));
        auto found = index.find(key);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MemoryHistoryWriteReplaceFind)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_MemoryHistoryWriteReplaceFind_Baseline)->Arg(10000)->Arg(1000000);

}  // namespace
