/* Resident memory of the in-memory history holding 1,000,000 keyless
 * 64-octet samples (a KEEP_LAST window of that depth, nothing replaced),
 * beside the floor of the same payloads in a std::deque of std::vector<char>.
 * The serialization buffers come from a pool of 64-octet buffers that the
 * benchmark's allocator owns, and each is written as a serializer would, so
 * the payload is resident in both. Reported per sample: resident_octets
 * (growth of the resident set over the run, /proc/self/statm), and for the
 * history the octets of each record a sample takes from the pools
 * (buffer size times buffers owned, over the sample count): entry,
 * virtual-sample info, session-sample info, session sample, serialized
 * data, reference count, inline QoS, the session list's node and the
 * payload. Beside them: pool_slots, the pools' free-slot stacks (one
 * pointer per buffer a pool owns, written when the pool grows, so resident
 * even for buffers never handed out), list_node_in_use (the list's nodes
 * actually taken; the per-level pools reserve more, untouched), and
 * accounted: the octets of the buffers in use plus pool_slots, which
 * resident_octets should match. */
#include "MemoryHistoryBenchSupport.h"

#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistorySessionManager.h"

#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr int kSamples = 1000000;
constexpr int kPayload = 64;

/* Octets of the process's resident set. */
double residentOctets()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

/* The serialization buffers: one pool of bufferSize-octet buffers. */
void *newPayloadPool(VEXA_WriterHistory_Listener *, int32_t bufferSize, int32_t alignment,
                     int32_t initialCount)
{
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = initialCount > 0 ? initialCount : 1;
    return REDAFastBufferPool_new(bufferSize, alignment > 0 ? alignment : 1, &p);
}
void deletePayloadPool(void *pool) { REDAFastBufferPool_delete(static_cast<REDAFastBufferPool *>(pool)); }
/* Takes a buffer and fills it, as serializing a sample would. */
int getPayload(void *pool, REDABuffer *buffer, uint16_t, void *)
{
    REDAFastBufferPool *p = static_cast<REDAFastBufferPool *>(pool);
    buffer->pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(p));
    if (buffer->pointer == nullptr) return 0;
    buffer->length = REDAFastBufferPool_getBufferSize(p);
    std::memset(buffer->pointer, 0x5a, static_cast<size_t>(buffer->length));
    return 1;
}
void returnPayload(void *pool, REDABuffer *buffer, uint16_t)
{
    REDAFastBufferPool_returnBuffer(static_cast<REDAFastBufferPool *>(pool), buffer->pointer);
}

/* Octets per sample that pool owns. */
double perSample(REDAFastBufferPool *pool, int samples)
{
    if (pool == nullptr) return 0;
    REDAFastBufferPoolInfo info;
    REDAFastBufferPool_getInfo(pool, &info);
    return static_cast<double>(info.bufferSize) * info.allocatedCount / samples;
}

/* What the pools of a run hold in memory: the buffers handed out and the
 * free-slot stacks (a pointer per buffer owned). */
struct PoolTally {
    double inUse = 0;
    double slots = 0;
    void add(REDAFastBufferPool *pool)
    {
        if (pool == nullptr) return;
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(pool, &info);
        inUse += static_cast<double>(info.bufferSize) * info.inUseCount;
        slots += static_cast<double>(sizeof(void *)) * info.allocatedCount;
    }
};

void BM_MemoryHistoryFootprint(benchmark::State &state)
{
    VEXA_WriterHistory_Listener allocator = {};
    allocator.newAllocator = newPayloadPool;
    allocator.deleteAllocator = deletePayloadPool;
    allocator.getBuffer = getPayload;
    allocator.returnBuffer = returnPayload;
    for (auto _ : state) {
        const double before = residentOctets();
        whbench::History history(kSamples, nullptr, &allocator);
        if (history.h == nullptr) {
            state.SkipWithError("no history");
            return;
        }
        for (int i = 0; i < kSamples; ++i) history.write();
        const double after = residentOctets();
        state.PauseTiming();
        WriterHistoryMemory *h = history.h;
        WriterHistorySessionManager *store = h->sessionManager;
        state.counters["resident_octets"] = (after - before) / kSamples;
        state.counters["entry"] = perSample(h->entryPool, kSamples);
        state.counters["virtual_sample_info"] = perSample(h->virtualSampleInfoPool, kSamples);
        state.counters["session_sample_info"] = perSample(h->sessionSampleInfoPool, kSamples);
        state.counters["sample"] = perSample(store->samplePool, kSamples);
        state.counters["serialized_data"] = perSample(store->sampleSerializedDataPool, kSamples);
        state.counters["reference_count"] = perSample(store->refCountPool, kSamples);
        state.counters["inline_qos"] = perSample(store->sampleInlineQosPool, kSamples);
        REDAFastBufferPool *payload = static_cast<REDAFastBufferPool *>(store->property.allocator);
        PoolTally all;
        for (REDAFastBufferPool *pool :
             {h->entryPool, h->virtualSampleInfoPool, h->sessionSampleInfoPool, store->samplePool,
              store->sampleSerializedDataPool, store->refCountPool, store->sampleInlineQosPool,
              h->virtualSampleIdentityPool, payload}) {
            all.add(pool);
        }
        double nodes = 0;
        PoolTally levelTally;
        REDAFastBufferPool **levels =
            static_cast<REDAFastBufferPool **>(store->skiplistDescription.createParam);
        for (int i = 0; levels != nullptr && i <= store->skiplistDescription.maximumLevel; ++i) {
            nodes += perSample(levels[i], kSamples);
            levelTally.add(levels[i]);
        }
        state.counters["list_node"] = nodes;
        state.counters["list_node_in_use"] = levelTally.inUse / kSamples;
        state.counters["payload"] = perSample(payload, kSamples);
        state.counters["pool_slots"] = (all.slots + levelTally.slots) / kSamples;
        state.counters["accounted"] =
            (all.inUse + levelTally.inUse + all.slots + levelTally.slots) / kSamples;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_MemoryHistoryFootprint)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryHistoryFootprint_Baseline(benchmark::State &state)
{
    for (auto _ : state) {
        const double before = residentOctets();
        std::deque<std::vector<char>> samples;
        for (int i = 0; i < kSamples; ++i) samples.emplace_back(kPayload, static_cast<char>(0x5a));
        const double after = residentOctets();
        benchmark::DoNotOptimize(samples.back().data());
        state.counters["resident_octets"] = (after - before) / kSamples;
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_MemoryHistoryFootprint_Baseline)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
