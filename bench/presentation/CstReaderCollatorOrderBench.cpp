/* The keyed reader queue's ordered committal against the standard
 * alternative:
 *   - a reliable writer's window of 64 DATA (64-octet samples with their
 *     key hash inline, over 1000 instances in turn, keep-last depth 1)
 *     arriving in reverse order through PRESCstReaderCollator_newData: the
 *     first 63 are parked in the writer's queue, the last (the lowest
 *     sequence number) releases all 64 in order, each replacing its
 *     instance's previous sample;
 *   - beside it, the same parameter walk and deserialization into a
 *     malloc'd sample, a std::map by sequence number as the reorder buffer
 *     and a std::map by key hash as the keyed store (the previous sample
 *     freed), drained in order as the run becomes contiguous.
 * One iteration is one window (items: samples). Goal: at most 2x. The
 * allocations counter counts heap allocations per window after warm-up
 * (goal: 0 for the queue). */
#include "presentation/CstReaderCollatorImpl.h"

#include "BenchAllocations.h"
#include "BenchPooledSamples.h"
#include "CstReaderCollatorBenchType.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int kInstances = 1000;
constexpr int kWindow = 64;
using jix_bench::Value;
using jix_bench::Wire;

void BM_CstReaderCollatorOrderedCommit(benchmark::State &state)
{
    jix_bench::newSamplePool(sizeof(Value));
    PRESTypePlugin type = jix_bench::makePlugin();
    PRESCstReaderCollatorRemoteWriterQueue *w = nullptr;
    PRESCstReaderCollator *q = jix_bench::newBenchQueue(&type, kInstances, 2, &w);
    if (q == nullptr) {
        state.SkipWithError("no queue");
        jix_bench::deleteSamplePool();
        return;
    }
    std::vector<Wire> all = jix_bench::wiresOf(kInstances);
    MIGGeneratorSample s;
    std::memset(&s, 0, sizeof s);
    s.flags = PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN |
              PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS | PRES_CST_READER_COLLATOR_DATA_FLAG_DATA;
    const JIXNtpTime now = {1, 0};
    int64_t base = 0;
    /* One window: base + 64 down to base + 1, everything below base + 1
     * received. Returns: 1 when all 64 became readable. */
    const auto window = [&]() {
        const REDASequenceNumber first = REDASequenceNumber_fromInt64(base + 1);
        int available = 0;
        for (int k = kWindow; k >= 1; --k) {
            const int64_t sn = base + k;
            Wire &wire = all[static_cast<size_t>(sn % kInstances)];
            wire.payload[8] = static_cast<char>(sn);
            s.sn = s.virtualSn = REDASequenceNumber_fromInt64(sn);
            s.inlineQos = {static_cast<int32_t>(wire.qos.size()), wire.qos.data()};
            s.receivedPayload = {static_cast<int32_t>(wire.payload.size()), wire.payload.data()};
            int32_t lost = 0, rejected = 0;
            if (!PRESCstReaderCollator_newData(q, &available, &lost, nullptr, &rejected, nullptr,
                                               nullptr, nullptr, w, &first, &first, 1, &s, nullptr,
                                               nullptr, 0, -1, &now, &now, nullptr, nullptr,
                                               nullptr)) {
                return false;
            }
        }
        base += kWindow;
        return available != 0 && w->pendingSampleCount == 0;
    };
    for (int i = 0; i < 2 * kInstances / kWindow + 1; ++i) window(); /* warm-up */
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!window()) {
            state.SkipWithError("window not committed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kWindow);
    jix_bench::reportAllocations(state, before);
    if (PRESCstReaderCollator_getPolledCount(q) != kInstances) state.SkipWithError("not one per instance");
    PRESCstReaderCollator_delete(q);
    jix_bench::deleteSamplePool();
}
BENCHMARK(BM_CstReaderCollatorOrderedCommit);

void BM_CstReaderCollatorOrderedCommit_Baseline(benchmark::State &state)
{
    PRESTypePlugin type = jix_bench::makePlugin();
    std::vector<Wire> all = jix_bench::wiresOf(kInstances);
    std::map<int64_t, std::pair<std::array<uint8_t, 16>, Value *>> parked;
    std::map<std::array<uint8_t, 16>, Value *> store;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    int64_t base = 0, next = 1;
    const auto window = [&]() {
        for (int k = kWindow; k >= 1; --k) {
            const int64_t sn = base + k;
            Wire &wire = all[static_cast<size_t>(sn % kInstances)];
            wire.payload[8] = static_cast<char>(sn);
            std::array<uint8_t, 16> key;
            if (!jix_bench::inlineKeyHashOf(wire.qos, &key)) return false;
            Value *value = jix_bench::deserializeMalloced(&type, &stream, wire);
            if (value == nullptr) return false;
            parked.emplace(sn, std::make_pair(key, value));
            /* Drain the contiguous run into the keyed store. */
            while (!parked.empty() && parked.begin()->first == next) {
                auto &slot = store[parked.begin()->second.first];
                std::free(slot);
                slot = parked.begin()->second.second;
                parked.erase(parked.begin());
                ++next;
            }
        }
        base += kWindow;
        return parked.empty();
    };
    for (int i = 0; i < 2 * kInstances / kWindow + 1; ++i) window();
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!window()) {
            state.SkipWithError("deserialize failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kWindow);
    jix_bench::reportAllocations(state, before); /* the samples and map nodes */
    for (auto &entry : store) std::free(entry.second);
}
BENCHMARK(BM_CstReaderCollatorOrderedCommit_Baseline);

}  // namespace
