/* The keyed reader queue's receive path against the standard alternative:
 *   - a DATA of a best-effort writer carrying its key hash inline and a
 *     64-octet sample (a 4-octet key and 60 octets) through
 *     PRESCstReaderCollator_newData over 1000 instances in turn, keep-last
 *     depth 1 (each sample replaces its instance's previous one): the
 *     inline-QoS walk, deserializing through the type plug-in, committing;
 *   - beside it, the same parameter walk for the key hash and the same
 *     deserialization into a malloc'd sample kept in a std::unordered_map
 *     of std::deque keyed by the 16 octets, the previous sample popped and
 *     freed.
 * Goal: at most 2x. The allocations counter counts heap allocations per
 * sample after warm-up (goal: 0 for the queue). */
#include "presentation/CstReaderCollatorImpl.h"

#include "cdr/CdrPrimitive.h"
#include "datastruct/fastBuffer.h"

#include "BenchAllocations.h"
#include "BenchPooledSamples.h"
#include "CstReaderCollatorBenchType.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kInstances = 1000;
using jix_bench::Value;
using jix_bench::Wire;
using jix_bench::makePlugin;

std::vector<Wire> wires() { return jix_bench::wiresOf(kInstances); }

void BM_CstReaderCollatorNewData(benchmark::State &state)
{
    jix_bench::newSamplePool(sizeof(Value));
    PRESTypePlugin type = makePlugin();
    PRESCstReaderCollatorRemoteWriterQueue *w = nullptr;
    PRESCstReaderCollator *q = jix_bench::newBenchQueue(&type, kInstances, 1, &w);
    if (q == nullptr) {
        state.SkipWithError("no queue");
        jix_bench::deleteSamplePool();
        return;
    }
    std::vector<Wire> all = wires();
    MIGGeneratorSample s;
    std::memset(&s, 0, sizeof s);
    s.flags = PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN |
              PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS | PRES_CST_READER_COLLATOR_DATA_FLAG_DATA;
    const JIXNtpTime now = {1, 0};
    int64_t sn = 0;
    size_t next = 0;
    const auto once = [&]() {
        Wire &wire = all[next];
        if (++next == all.size()) next = 0;
        s.sn = s.virtualSn = REDASequenceNumber_fromInt64(++sn);
        s.inlineQos = {static_cast<int32_t>(wire.qos.size()), wire.qos.data()};
        s.receivedPayload = {static_cast<int32_t>(wire.payload.size()), wire.payload.data()};
        wire.payload[8] = static_cast<char>(sn);
        int available = 0;
        int32_t lost = 0, rejected = 0;
        return PRESCstReaderCollator_newData(q, &available, &lost, nullptr, &rejected, nullptr,
                                             nullptr, nullptr, w, nullptr, nullptr, 1, &s, nullptr,
                                             nullptr, 0, -1, &now, &now, nullptr, nullptr,
                                             nullptr) &&
               available;
    };
    for (int i = 0; i < 2 * kInstances; ++i) once(); /* warm-up: instances and pools */
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError("receive failed");
            break;
        }
    }
    jix_bench::reportAllocations(state, before);
    if (PRESCstReaderCollator_getPolledCount(q) != kInstances) state.SkipWithError("not one per instance");
    PRESCstReaderCollator_delete(q);
    jix_bench::deleteSamplePool();
}
BENCHMARK(BM_CstReaderCollatorNewData);

struct OctetsHash {
    size_t operator()(const std::array<uint8_t, 16> &a) const
    {
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char *>(a.data()), a.size()));
    }
};

using jix_bench::inlineKeyHashOf;

void BM_CstReaderCollatorNewData_Baseline(benchmark::State &state)
{
    PRESTypePlugin type = makePlugin();
    std::vector<Wire> all = wires();
    std::unordered_map<std::array<uint8_t, 16>, std::deque<Value *>, OctetsHash> instances;
    instances.reserve(kInstances);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    size_t next = 0;
    uint8_t n = 0;
    const auto once = [&]() {
        Wire &wire = all[next];
        if (++next == all.size()) next = 0;
        wire.payload[8] = static_cast<char>(++n);
        std::array<uint8_t, 16> key;
        if (!inlineKeyHashOf(wire.qos, &key)) return false;
        Value *value = jix_bench::deserializeMalloced(&type, &stream, wire);
        if (value == nullptr) return false;
        std::deque<Value *> &kept = instances[key];
        kept.push_back(value);
        if (kept.size() > 1) {
            std::free(kept.front());
            kept.pop_front();
        }
        return true;
    };
    for (int i = 0; i < 2 * kInstances; ++i) once();
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError("deserialize failed");
            break;
        }
    }
    jix_bench::reportAllocations(state, before); /* one per sample: the counter counts */
    for (auto &entry : instances) {
        for (Value *v : entry.second) std::free(v);
    }
}
BENCHMARK(BM_CstReaderCollatorNewData_Baseline);

}  // namespace
