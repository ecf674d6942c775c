/* Asserting sequence numbers into an interval list against inserting them
 * into a std::set<uint64_t>: in order (the common case: one interval grows)
 * and shuffled within a window (out-of-order arrival with gaps). */
#include "datastruct/SequenceNumberIntervalList.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

// Times two containers on identical input. A row builds its numbers once, then each iteration
// feeds them to an empty container and empties it again with the clock paused. The bool passed
// down from the registered functions picks the order, and the fixed shuffle seed gives the list
// and the set the same sequence.
constexpr int kNumbers = 10000;

std::vector<uint64_t> numbers(bool shuffled)
{
    std::vector<uint64_t> values;
    for (int i = 1; i <= kNumbers; ++i) {
        // Dropping multiples of 3 leaves 6667 of the 10000 numbers, in runs of two (1-2, 4-5, ...)
        // that can never join into one interval.
        if (!shuffled || i % 3 != 0) values.push_back(uint64_t(i)); /* gaps when shuffled */
    }
    if (shuffled) {
        std::mt19937 random(7);
        // Only full windows of 64 are shuffled: 104 windows cover 6656 values, and the last 11
        // stay in order.
        for (size_t at = 0; at + 64 <= values.size(); at += 64) {
            std::shuffle(values.begin() + long(at), values.begin() + long(at + 64), random);
        }
    }
    return values;
}

void intervalList(benchmark::State &state, bool shuffled)
{
    const std::vector<uint64_t> values = numbers(shuffled);
    REDASkiplistDescription description;
    REDASkiplist_newDefaultAllocator(&description, 16, kNumbers);
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    REDAFastBufferPool *pool =
        REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &property);
    REDASequenceNumberIntervalList list;
    REDASequenceNumberIntervalList_initialize(&list, &description, pool, nullptr, 0);
    for (auto _ : state) {
        for (uint64_t v : values) {
            REDASequenceNumber sn = REDASequenceNumber_fromInt64(int64_t(v));
            benchmark::DoNotOptimize(
                REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                    &list, nullptr, &sn, nullptr, nullptr));
        }
        // Without the clear, later iterations would assert numbers already present; the pause
        // keeps its cost out of the result.
        state.PauseTiming();
        REDASequenceNumberIntervalList_clear(&list);
        state.ResumeTiming();
    }
    // Counts the values really asserted, 6667 when shuffled, not kNumbers.
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
    // The list was initialized over the pool and the description, so it is finalized before either
    // is deleted.
    REDASequenceNumberIntervalList_finalize(&list);
    REDAFastBufferPool_delete(pool);
    REDASkiplist_deleteDefaultAllocator(&description);
}

void stdSet(benchmark::State &state, bool shuffled)
{
    const std::vector<uint64_t> values = numbers(shuffled);
    // Holds one element per number, however long the runs are.
    std::set<uint64_t> set;
    for (auto _ : state) {
        for (uint64_t v : values) benchmark::DoNotOptimize(set.insert(v));
        state.PauseTiming();
        set.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

void BM_IntervalListAssertInOrder(benchmark::State &state) { intervalList(state, false); }
void BM_IntervalListAssertInOrder_Baseline(benchmark::State &state) { stdSet(state, false); }
void BM_IntervalListAssertShuffled(benchmark::State &state) { intervalList(state, true); }
void BM_IntervalListAssertShuffled_Baseline(benchmark::State &state) { stdSet(state, true); }

BENCHMARK(BM_IntervalListAssertInOrder);
BENCHMARK(BM_IntervalListAssertInOrder_Baseline);
BENCHMARK(BM_IntervalListAssertShuffled);
BENCHMARK(BM_IntervalListAssertShuffled_Baseline);

}  // namespace
