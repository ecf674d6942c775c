/* Cost of the sequence-number window's hot operations (shift by 37, merge
 * of a 256-bit wire bitmap, getFirstBit on a window whose only set bit is
 * the last) on 256- and 1024-bit windows, against the same operations on a
 * std::bitset of the window size (shift, or-in of a shifted bitset) and,
 * for the search, a word scan of a run-time-sized window by std::find_if
 * (see its baseline for why not std::bitset). The baselines' inputs pass
 * through DoNotOptimize in every iteration, so the compiler can neither
 * fold the loop-invariant work nor hoist it out of the loop: each
 * iteration does the operation, as ours does on run-time windows. */
#include "reliability/Bitmap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <vector>

namespace {

struct Window {
    REDAFastBufferPool *pool;
    COMMENDBitmap b;
    explicit Window(int bits)
    {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        pool = REDAFastBufferPool_new(bits / 8, 4, &p);
        COMMENDBitmap_init(&b, bits / 32, pool);
        const REDASequenceNumber lead = {0, 1};
        COMMENDBitmap_reset(&b, &lead, bits);
    }
    ~Window()
    {
        COMMENDBitmap_finalize(&b, pool);
        REDAFastBufferPool_delete(pool);
    }
};

void BM_CommendShift(benchmark::State &state)
{
    Window w(static_cast<int>(state.range(0)));
    for (int k = 0; k < w.b.bitCount; k += 3) {
        REDASequenceNumber s = {0, static_cast<uint32_t>(1 + k)};
        COMMENDBitmap_setBit(&w.b, &s, 1);
    }
    REDASequenceNumber lead = w.b.lead;
    for (auto _ : state) {
        lead.low += 37;
        COMMENDBitmap_shift(&w.b, &lead);
        benchmark::DoNotOptimize(w.b.words[0]);
    }
}

template <size_t N>
void BM_BitsetShift(benchmark::State &state)
{
    std::bitset<N> bits;
    for (size_t k = 0; k < N; k += 3) bits.set(k);
    size_t by = 37; /* opaque, as our lead is a run-time number */
    for (auto _ : state) {
        benchmark::DoNotOptimize(by);
        benchmark::DoNotOptimize(bits);
        bits >>= by;
        benchmark::DoNotOptimize(bits);
        benchmark::ClobberMemory();
    }
}

void BM_CommendMerge(benchmark::State &state)
{
    Window w(static_cast<int>(state.range(0)));
    MIGRtpsBitmap g;
    std::memset(&g, 0, sizeof g);
    g.base = {0, 1 + 13};
    g.numBits = 256;
    for (auto &word : g.bits) word = 0x9249A5F1u;
    for (auto _ : state) {
        COMMENDBitmap_merge(&w.b, &g);
        benchmark::DoNotOptimize(w.b.words[0]);
    }
}

template <size_t N>
void BM_BitsetMerge(benchmark::State &state)
{
    std::bitset<N> bits;
    std::bitset<N> wire;
    for (size_t k = 0; k < 256 && k < N; ++k) {
        if ((0x9249A5F1u >> (31 - k % 32)) & 1u) wire.set(k);
    }
    size_t at = 13; /* opaque, as the wire base is */
    for (auto _ : state) {
        benchmark::DoNotOptimize(at);
        benchmark::DoNotOptimize(wire);
        bits |= wire << at;
        benchmark::DoNotOptimize(bits);
        benchmark::ClobberMemory();
    }
}

void BM_CommendGetFirstBit(benchmark::State &state)
{
    Window w(static_cast<int>(state.range(0)));
    REDASequenceNumber last = {0, static_cast<uint32_t>(w.b.bitCount)};
    COMMENDBitmap_setBit(&w.b, &last, 1);
    REDASequenceNumber out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(COMMENDBitmap_getFirstBit(&w.b, &out, 1));
        benchmark::DoNotOptimize(out);
    }
}

/* The first set bit of a window whose size is known at run time only, as
 * a reader's window is: its words in a std::vector<uint64_t> (bit 0 the
 * most significant of word 0), the first non-zero word found by
 * std::find_if and its bit by a count of leading zeros, the number as lead
 * plus that index. std::bitset<N>::_Find_first is not like for like: with
 * N fixed at compile time its scan compiles to N / 64 straight-line tests,
 * with no loop and no size to read. */
void BM_CommendGetFirstBit_Baseline(benchmark::State &state)
{
    std::vector<uint64_t> words(static_cast<size_t>(state.range(0)) / 64);
    words.back() = 1; /* the last bit of the window */
    int64_t lead = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lead);
        benchmark::DoNotOptimize(words.data());
        benchmark::ClobberMemory();
        const auto found =
            std::find_if(words.begin(), words.end(), [](uint64_t w) { return w != 0; });
        const int64_t first =
            found == words.end()
                ? lead + 64 * static_cast<int64_t>(words.size())
                : lead + 64 * (found - words.begin()) + __builtin_clzll(*found);
        benchmark::DoNotOptimize(first);
    }
}

/* The std::bitset rows under the baseline names of the ratio table, one
 * row per window size, so each pairs with our row of the same size. */
template <void (*Small)(benchmark::State &), void (*Large)(benchmark::State &)>
void bySize(benchmark::State &state)
{
    if (state.range(0) <= 256) {
        Small(state);
    } else {
        Large(state);
    }
}
void BM_CommendShift_Baseline(benchmark::State &state)
{
    bySize<BM_BitsetShift<256>, BM_BitsetShift<1024>>(state);
}
void BM_CommendMerge_Baseline(benchmark::State &state)
{
    bySize<BM_BitsetMerge<256>, BM_BitsetMerge<1024>>(state);
}

BENCHMARK(BM_CommendShift)->Arg(256)->Arg(1024);
BENCHMARK(BM_CommendShift_Baseline)->Arg(256)->Arg(1024);
BENCHMARK(BM_CommendMerge)->Arg(256)->Arg(1024);
BENCHMARK(BM_CommendMerge_Baseline)->Arg(256)->Arg(1024);
BENCHMARK(BM_CommendGetFirstBit)->Arg(256)->Arg(1024);
BENCHMARK(BM_CommendGetFirstBit_Baseline)->Arg(256)->Arg(1024);


}  // namespace
