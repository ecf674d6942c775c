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

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMembers = 50;

/* A mutable structure of 50 members: 32-bit integers, doubles and a bounded
 * string, each member with a name of its own. */
struct Fixture {
    static constexpr size_t kCapacity = 1 << 16;
    TypeObjectBuilder builder{1000};
    std::vector<char> image;   /* the root encoded, little endian */
    std::vector<char> storage; /* holds target */
    char *target;              /* where encodings are written: kCapacity octets */
    Fixture() : image(kCapacity), storage(kCapacity + 4096)
    {
        /* The target begins half a page past the image modulo the page.
         * Where the allocator left the two buffers at (nearly) the same
         * offset within a page, every store of the copy seemed to alias a
         * later load of the source (the processor compares the low twelve
         * address bits), and the copy took 1.2-1.9 us instead of 50-90
         * ns, depending on the addresses of that repetition. */
        const uintptr_t from = reinterpret_cast<uintptr_t>(image.data()) + 2048;
        const uintptr_t at = reinterpret_cast<uintptr_t>(storage.data());
        target = storage.data() + ((from - at) & 4095u);
        JIXCdrLog_g_instrumentationMask = 0;
        JIXCdrTypeObjectTypeId text = builder.addString(64, false, 7);
        builder.setRoot(builder.addStruct("Reading", JIX_CDR_TYPE_OBJECT_IS_MUTABLE,
                                          tobMixedMembers(kMembers, text, false)));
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
        std::memcpy(f.target, f.image.data(), f.image.size());
        benchmark::DoNotOptimize(f.target);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.image.size()));
}
BENCHMARK(BM_TypeObjectWire50Mutable_Baseline);

/* Times op(stream) on a stream attached afresh to bytes each iteration;
 * op returning 0 ends the run with the error failure. */
template <class Op>
void timeOnStream(benchmark::State &state, const Fixture &f, char *bytes, size_t size,
                  const char *failure, Op op)
{
    JIXCdrStream s;
    for (auto _ : state) {
        Fixture::attach(&s, bytes, size);
        const int ok = op(&s);
        if (!ok) {
            state.SkipWithError(failure);
            break;
        }
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.image.size()));
}

void BM_TypeObjectWire50Mutable_Serialize(benchmark::State &state)
{
    Fixture f;
    timeOnStream(state, f, f.target, Fixture::kCapacity, "encoding failed", [&](JIXCdrStream *s) {
        return JIXCdrTypeObjectPlugin_serialize(nullptr, f.builder.get(), s, 0, 1, 1, nullptr);
    });
}
BENCHMARK(BM_TypeObjectWire50Mutable_Serialize);

void BM_TypeObjectWire50Mutable_Skip(benchmark::State &state)
{
    Fixture f;
    timeOnStream(state, f, f.image.data(), f.image.size(), "skip failed", [](JIXCdrStream *s) {
        return JIXCdrTypeObjectPlugin_skip(nullptr, s, 0, 1, nullptr);
    });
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
