/* Taking from a keyed reader queue against the standard alternative: 1000
 * instances, four 64-octet samples each added through
 * PRESCstReaderCollator_addSample (untimed), then taken in reads of 256 and
 * given back with finish, in instance order (orderedAccess 0) and in
 * reception order (topic scope); beside it the same samples in a
 * std::unordered_map of std::deque, popped instance by instance (instance
 * order) or in arrival order through a std::deque of keys (reception
 * order), each value copied out as a take hands it on. Time and the
 * allocations counter are per iteration of 4000 samples. Goal: at most 2x,
 * and no heap allocation per sample after warm-up. */
#include "presentation/CstReaderCollatorImpl.h"

#include "CstReaderCollatorBenchKeys.h"

#include "datastruct/fastBuffer.h"

#include "BenchAllocations.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

namespace {

constexpr int INSTANCES = 1000;
constexpr int PER_INSTANCE = 4;
constexpr int SAMPLES = INSTANCES * PER_INSTANCE;
constexpr int PER_READ = 256;

struct Value {
    uint8_t octets[64];
};

REDAFastBufferPool *g_samplePool = nullptr;

int32_t guidKeyKind() { return PRES_TYPEPLUGIN_GUID_KEY; }
void *getSample(PRESTypePluginEndpointData, void **handle)
{
    *handle = nullptr;
    return REDAFastBufferPool_getBuffer(g_samplePool);
}
void returnSample(PRESTypePluginEndpointData, void *sample, void *)
{
    REDAFastBufferPool_returnBuffer(g_samplePool, sample);
}
void *createSample(PRESTypePluginEndpointData ed)
{
    void *handle = nullptr;
    return getSample(ed, &handle);
}
void destroySample(PRESTypePluginEndpointData ed, void *sample) { returnSample(ed, sample, nullptr); }
int copyValue(void *destination, const void *sample, void *)
{
    std::memcpy(destination, sample, sizeof(Value));
    return 1;
}

using jix_bench::keyHashOf;

/* The arrival order: round after round over the instances. */
uint32_t keyOfArrival(int i) { return static_cast<uint32_t>(i % INSTANCES); }

/* One warm-up round (every pool at its working size), then per iteration
 * an untimed fill and a timed drain of every sample. */
template <typename Fill, typename Drain>
void runFillAndDrain(benchmark::State &state, Fill fill, Drain drain)
{
    fill();
    if (drain() != SAMPLES) state.SkipWithError("not every sample taken");
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        state.PauseTiming();
        fill();
        state.ResumeTiming();
        if (drain() != SAMPLES) state.SkipWithError("not every sample taken");
    }
    jix_bench::reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * SAMPLES);
}

void BM_CstReaderCollatorTakeFinish(benchmark::State &state)
{
    const int receptionOrder = static_cast<int>(state.range(0));
    REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    g_samplePool = REDAFastBufferPool_new(sizeof(Value), 8, &poolProperty);
    PRESTypePlugin plugin;
    PRESTypePlugin_initialize(&plugin, PRES_TYPEPLUGIN_KIND_CPP);
    plugin.getKeyKindFnc = guidKeyKind;
    plugin.createSampleFnc = createSample;
    plugin.destroySampleFnc = destroySample;
    plugin.getSampleFnc = getSample;
    plugin.returnSampleFnc = returnSample;
    PRESCstReaderCollatorProperty p;
    PRESCstReaderCollatorProperty_setDefault(&p);
    p.historyKind = 1;
    p.orderedAccess = receptionOrder;
    p.accessScope = 1;
    p.instanceHashBuckets = 1024;
    p.initialSamples = SAMPLES;
    p.initialInstances = INSTANCES;
    p.initialTotalInstances = INSTANCES;
    p.initialInfos = PER_READ;
    p.maxSamplesPerRead = PER_READ;
    PRESCstReaderCollator *q = PRESCstReaderCollator_new(&p, nullptr, nullptr, &plugin, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    if (q == nullptr || !PRESCstReaderCollator_getSampleArrays(q, &infos, &data)) {
        state.SkipWithError("no queue");
        PRESCstReaderCollator_delete(q);
        REDAFastBufferPool_delete(g_samplePool);
        return;
    }
    std::vector<PRESCstReaderCollatorKeyHash> keys;
    for (uint32_t i = 0; i < INSTANCES; ++i) keys.push_back(keyHashOf(i));
    const MIGRtpsGuid writer = {1, 2, 3, 0x102};
    Value value;
    std::memset(&value, 0x5A, sizeof value);
    int32_t t = 1;
    uint32_t sum = 0;
    const auto fill = [&]() {
        for (int i = 0; i < SAMPLES; ++i) {
            const JIXNtpTime now = {t, static_cast<uint32_t>(i)};
            int32_t available = 0, lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            PRESCstReaderCollatorKeyHash rejectedKey;
            std::memcpy(value.octets, &i, sizeof i);
            PRESCstReaderCollator_addSample(q, &available, &lost, &lostReason, &rejected,
                                            &rejectedReason, &rejectedKey, copyValue, &value,
                                            nullptr, &writer, &keys[keyOfArrival(i)], nullptr,
                                            PRES_CST_READER_COLLATOR_ADD_DATA, &now, &now, nullptr,
                                            nullptr, nullptr);
        }
        ++t;
    };
    const auto drain = [&]() {
        int taken = 0;
        for (;;) {
            int32_t count = 0, fail = 0;
            PRESCstReaderCollator_take(q, &fail, &data, &count, &infos, &count, -1, -1, -1, -1, -1,
                                       nullptr, nullptr, nullptr, nullptr);
            if (count == 0) break;
            for (int32_t i = 0; i < count; ++i) sum += static_cast<Value *>(data[i])->octets[0];
            taken += count;
            PRESCstReaderCollator_finish(q, data, count, infos, count, nullptr, nullptr, nullptr);
        }
        return taken;
    };
    runFillAndDrain(state, fill, drain);
    benchmark::DoNotOptimize(sum);
    PRESCstReaderCollator_returnSampleArrays(q, &infos, &data);
    PRESCstReaderCollator_delete(q);
    REDAFastBufferPool_delete(g_samplePool);
}
BENCHMARK(BM_CstReaderCollatorTakeFinish)->ArgName("receptionOrder")->Arg(0)->Arg(1);

struct Key16 {
    uint8_t value[16];
    bool operator==(const Key16 &o) const { return std::memcmp(value, o.value, 16) == 0; }
};
struct Key16Hash {
    size_t operator()(const Key16 &k) const
    {
        uint64_t a, b;
        std::memcpy(&a, k.value, 8);
        std::memcpy(&b, k.value + 8, 8);
        return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

/* The standard alternative: a std::unordered_map of std::deque. */
void BM_CstReaderCollatorTakeFinish_Baseline(benchmark::State &state)
{
    const int receptionOrder = static_cast<int>(state.range(0));
    std::unordered_map<Key16, std::deque<Value>, Key16Hash> map;
    std::deque<Key16> arrivals;
    std::vector<Key16> keys;
    for (uint32_t i = 0; i < INSTANCES; ++i) {
        Key16 k;
        std::memcpy(k.value, keyHashOf(i).value, 16);
        keys.push_back(k);
    }
    std::vector<Value> out(PER_READ);
    Value value;
    std::memset(&value, 0x5A, sizeof value);
    uint32_t sum = 0;
    const auto fill = [&]() {
        for (int i = 0; i < SAMPLES; ++i) {
            std::memcpy(value.octets, &i, sizeof i);
            const Key16 &k = keys[keyOfArrival(i)];
            map[k].push_back(value);
            if (receptionOrder) arrivals.push_back(k);
        }
    };
    const auto drain = [&]() {
        int taken = 0, index = 0;
        const auto hand = [&](const Value &v) {
            out[index++] = v;
            if (index == PER_READ) {
                for (const Value &o : out) sum += o.octets[0];
                taken += index;
                index = 0;
            }
        };
        if (receptionOrder) {
            while (!arrivals.empty()) {
                std::deque<Value> &d = map.find(arrivals.front())->second;
                hand(d.front());
                d.pop_front();
                arrivals.pop_front();
            }
        } else {
            for (auto &entry : map) {
                while (!entry.second.empty()) {
                    hand(entry.second.front());
                    entry.second.pop_front();
                }
            }
        }
        for (int i = 0; i < index; ++i) sum += out[i].octets[0];
        return taken + index;
    };
    runFillAndDrain(state, fill, drain);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CstReaderCollatorTakeFinish_Baseline)->ArgName("receptionOrder")->Arg(0)->Arg(1);

}  // namespace
