/* Array serialization against memcpy of the same bytes: unswapped arrays
 * should stay close to memcpy (one alignment, one room check, one copy);
 * swapped arrays pay the per-value byte reversal. */
#include "cdr/CdrPrimitive.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

template <typename T>
std::vector<T> makeValues(size_t count)
{
    std::vector<T> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<T>(i * 2654435761u);
    return values;
}

/* Serializes (write = true) or deserializes count values per iteration. */
template <typename T, int Kind>
void runArray(benchmark::State &state, int swap, bool write)
{
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<T> values = makeValues<T>(count);
    std::vector<char> buffer(count * sizeof(T) + 16);
    std::memcpy(buffer.data(), values.data(), count * sizeof(T));
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, buffer.data(),
                              static_cast<int>(buffer.size()));
    stream.swapBytes = swap;
    for (auto _ : state) {
        JIXCdrStream_resetPosition(&stream);
        if (write) {
            benchmark::DoNotOptimize(JIXCdrStream_serializePrimitiveArray(
                &stream, values.data(), static_cast<uint32_t>(count), Kind));
        } else {
            benchmark::DoNotOptimize(JIXCdrStream_deserializePrimitiveArray(
                &stream, values.data(), static_cast<uint32_t>(count), Kind));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(count * sizeof(T)));
}

template <typename T, int Kind>
void serializeArray(benchmark::State &state, int swap)
{
    runArray<T, Kind>(state, swap, true);
}

template <typename T, int Kind>
void deserializeArray(benchmark::State &state, int swap)
{
    runArray<T, Kind>(state, swap, false);
}

template <typename T>
void memcpyArray(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const std::vector<T> values = makeValues<T>(count);
    std::vector<char> buffer(count * sizeof(T) + 16);
    for (auto _ : state) {
        std::memcpy(buffer.data(), values.data(), count * sizeof(T));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(count * sizeof(T)));
}

void BM_Memcpy_Long(benchmark::State &state) { memcpyArray<int32_t>(state); }
void BM_Serialize_Long(benchmark::State &state)
{
    serializeArray<int32_t, JIX_CDR_PRIMITIVE_LONG>(state, 0);
}
void BM_Serialize_Long_Swapped(benchmark::State &state)
{
    serializeArray<int32_t, JIX_CDR_PRIMITIVE_LONG>(state, 1);
}
void BM_Deserialize_Long(benchmark::State &state)
{
    deserializeArray<int32_t, JIX_CDR_PRIMITIVE_LONG>(state, 0);
}
void BM_Deserialize_Long_Swapped(benchmark::State &state)
{
    deserializeArray<int32_t, JIX_CDR_PRIMITIVE_LONG>(state, 1);
}
void BM_Memcpy_Double(benchmark::State &state) { memcpyArray<double>(state); }
void BM_Serialize_Double(benchmark::State &state)
{
    serializeArray<double, JIX_CDR_PRIMITIVE_DOUBLE>(state, 0);
}
void BM_Serialize_Double_Swapped(benchmark::State &state)
{
    serializeArray<double, JIX_CDR_PRIMITIVE_DOUBLE>(state, 1);
}
void BM_Memcpy_Short(benchmark::State &state) { memcpyArray<int16_t>(state); }
void BM_Serialize_Short(benchmark::State &state)
{
    serializeArray<int16_t, JIX_CDR_PRIMITIVE_SHORT>(state, 0);
}
void BM_Serialize_Short_Swapped(benchmark::State &state)
{
    serializeArray<int16_t, JIX_CDR_PRIMITIVE_SHORT>(state, 1);
}

/* One value at a time, as generated code writes a record's members. */
void BM_Serialize_SingleLongs(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const std::vector<int32_t> values = makeValues<int32_t>(count);
    std::vector<char> buffer(count * 4 + 16);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, buffer.data(),
                              static_cast<int>(buffer.size()));
    for (auto _ : state) {
        JIXCdrStream_resetPosition(&stream);
        for (size_t i = 0; i < count; ++i) {
            JIXCdrStream_serializeLong(&stream, &values[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(count * 4));
}

}  // namespace

BENCHMARK(BM_Memcpy_Long)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Serialize_Long)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Serialize_Long_Swapped)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Deserialize_Long)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Deserialize_Long_Swapped)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Memcpy_Double)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Serialize_Double)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Serialize_Double_Swapped)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Memcpy_Short)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Serialize_Short)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Serialize_Short_Swapped)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Serialize_SingleLongs)->Arg(16)->Arg(256)->Arg(4096);
