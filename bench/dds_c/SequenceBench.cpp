/* Sequence copies against the standard alternative of the same data. Rows
 * pair by name (see scripts/bench-ratios):
 *  BM_OctetSeqCopy: DDS_OctetSeq_copy of 64 KiB into a sequence that
 *    already has the room, against memcpy of the same octets;
 *  BM_LongSeqFromArray: DDS_LongSeq_from_array of 4096 values into a
 *    sequence that already has the room, against
 *    std::vector<int32_t>::assign. */
#include "dds_c/infrastructure/DdsSequence.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kOctets = 64 * 1024;
constexpr int kValues = 4096;

void BM_OctetSeqCopy(benchmark::State &state)
{
    DDS_OctetSeq src = {};
    DDS_OctetSeq dst = {};
    DDS_OctetSeq_set_length(&src, kOctets);
    for (int i = 0; i < kOctets; ++i) *DDS_OctetSeq_get_reference(&src, i) = static_cast<DDS_Octet>(i * 7);
    DDS_OctetSeq_copy(&dst, &src);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DDS_OctetSeq_copy(&dst, &src));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kOctets);
    DDS_OctetSeq_finalize(&src);
    DDS_OctetSeq_finalize(&dst);
}
BENCHMARK(BM_OctetSeqCopy);

void BM_OctetSeqCopy_Baseline(benchmark::State &state)
{
    std::vector<unsigned char> src(kOctets), dst(kOctets);
    for (int i = 0; i < kOctets; ++i) src[i] = static_cast<unsigned char>(i * 7);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kOctets);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kOctets);
}
BENCHMARK(BM_OctetSeqCopy_Baseline);

void BM_LongSeqFromArray(benchmark::State &state)
{
    std::vector<DDS_Long> values(kValues);
    for (int i = 0; i < kValues; ++i) values[i] = i * 31;
    DDS_LongSeq s = {};
    DDS_LongSeq_from_array(&s, values.data(), kValues);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DDS_LongSeq_from_array(&s, values.data(), kValues));
        benchmark::ClobberMemory();
    }
    DDS_LongSeq_finalize(&s);
}
BENCHMARK(BM_LongSeqFromArray);

void BM_LongSeqFromArray_Baseline(benchmark::State &state)
{
    std::vector<int32_t> values(kValues);
    for (int i = 0; i < kValues; ++i) values[i] = i * 31;
    std::vector<int32_t> target;
    target.assign(values.begin(), values.end());
    for (auto _ : state) {
        target.assign(values.begin(), values.end());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LongSeqFromArray_Baseline);

}  // namespace
