/* The TypeObject wire paths discovery runs for every announced type, over a
 * 50-member mutable structure with its string type: encoding the root,
 * skipping it, and decoding it into one caller arena (measure, lay out,
 * decode). The baseline copies the same encoded image with memcpy, the floor
 * any encoder or decoder of those bytes has. Each should take microseconds. */
#include "cdr/CdrLog.h"
#include "cdr/CdrStream.h"
#include "cdr/TypeObjectBuffer.h"
#include "cdr/TypeObjectPlugin.h"

#include "../../tests/cdr/TypeObjectBuilder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMembers = 50;

/* A mutable structure of 50 members: 32-bit integers, doubles and a bounded
 * string, each member with a name of its own. */
struct Fixture {
    TypeObjectBuilder builder{1000};
    std::vector<char> image;  /* the root encoded, little endian */
    std::vector<char> target; /* where encodings are written */
    Fixture() : image(1 << 16), target(1 << 16)
    {
        JIXCdrLog_g_instrumentationMask = 0;
        JIXCdrTypeObjectTypeId text = builder.addString(64, false, 7);
        std::vector<TobMember> members;
        for (int n = 1; n <= kMembers; ++n) {
            JIXCdrTypeObjectTypeId type = n % 3 == 0 ? text
                                          : n % 3 == 1
                                              ? tobPrimitive(JIX_CDR_TYPE_OBJECT_INT_32_TYPE)
                                              : tobPrimitive(JIX_CDR_TYPE_OBJECT_FLOAT_64_TYPE);
            members.push_back({"member_" + std::to_string(n), static_cast<uint32_t>(n), type,
                               static_cast<uint16_t>(n == 1 ? JIX_CDR_TYPE_OBJECT_IS_KEY : 0)});
        }
        builder.setRoot(builder.addStruct("Reading", JIX_CDR_TYPE_OBJECT_IS_MUTABLE, members));
        JIXCdrStream s;
        attach(&s, image.data(), image.size());
        if (JIXCdrTypeObjectPlugin_serialize(nullptr, builder.get(), &s, 0, 1, 1, nullptr)) {
            image.resize(static_cast<size_t>(s.position - s.buffer));
        } else {
            image.clear();
        }
    }
    static void attach(JIXCdrStream *s, char *bytes, size_t size)
    {
        JIXCdrStream_init(s);
        JIXCdrStream_attachBuffer(s, bytes, static_cast<int>(size));
    }
};

void BM_TypeObjectWire50Mutable_Baseline(benchmark::State &state)
{
    Fixture f;
    if (f.image.empty()) state.SkipWithError("encoding failed");
    for (auto _ : state) {
        std::memcpy(f.target.data(), f.image.data(), f.image.size());
        benchmark::DoNotOptimize(f.target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.image.size()));
}
BENCHMARK(BM_TypeObjectWire50Mutable_Baseline);

void BM_TypeObjectWire50Mutable_Serialize(benchmark::State &state)
{
    Fixture f;
    JIXCdrStream s;
    for (auto _ : state) {
        Fixture::attach(&s, f.target.data(), f.target.size());
        const int ok =
            JIXCdrTypeObjectPlugin_serialize(nullptr, f.builder.get(), &s, 0, 1, 1, nullptr);
        if (!ok) state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.image.size()));
}
BENCHMARK(BM_TypeObjectWire50Mutable_Serialize);

void BM_TypeObjectWire50Mutable_Skip(benchmark::State &state)
{
    Fixture f;
    JIXCdrStream s;
    for (auto _ : state) {
        Fixture::attach(&s, f.image.data(), f.image.size());
        const int ok = JIXCdrTypeObjectPlugin_skip(nullptr, &s, 0, 1, nullptr);
        if (!ok) state.SkipWithError("skip failed");
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.image.size()));
}
BENCHMARK(BM_TypeObjectWire50Mutable_Skip);

void BM_TypeObjectWire50Mutable_DeserializeToBuffer(benchmark::State &state)
{
    Fixture f;
    std::vector<uint64_t> arena(1 << 15);
    JIXCdrStream s;
    for (auto _ : state) {
        Fixture::attach(&s, f.image.data(), f.image.size());
        uint32_t size = 0;
        if (!JIXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, &size, 0, 1, 0, 0, &s,
                                                                 nullptr) ||
            size > arena.size() * sizeof(uint64_t)) {
            state.SkipWithError("measure failed");
            break;
        }
        REDABufferManager bm;
        bm.capacity = static_cast<int32_t>(size);
        bm.buffer = reinterpret_cast<char *>(arena.data());
        bm.current = bm.buffer;
        bm.errorCount = 0;
        Fixture::attach(&s, f.image.data(), f.image.size());
        JIXCdrTypeObject *root = nullptr;
        const int ok = JIXCdrTypeObjectPlugin_deserialize_to_buffer(nullptr, &root, nullptr, &s, 0,
                                                                    1, &bm, nullptr);
        if (!ok) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(root);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.image.size()));
}
BENCHMARK(BM_TypeObjectWire50Mutable_DeserializeToBuffer);

}  // namespace
