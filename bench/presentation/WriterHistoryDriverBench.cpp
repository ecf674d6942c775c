/* The driver's write road against the standard alternative:
 *   - a keyless 64-octet write through PRESWriterHistoryDriver_addWrite and
 *     finish into the in-memory history (serialization, inline-QoS decision,
 *     identity, send window, the history's add and loan return);
 *   - beside it, serializing the same sample with the same type plug-in
 *     into a malloc'd buffer kept in a std::deque of depth 1 (the oldest
 *     buffer freed as each new one comes in).
 * Goal: at most 2x. The allocations counter counts heap allocations per
 * write after warm-up (goal: 0 for the driver).
 * A batching writer (batches of 100 64-octet samples, each flushed when the
 * driver asks for it and its loan returned) beside the unbatched write:
 * goal at least 3x less time per sample, no allocation per write. */
#include "presentation/WriterHistoryDriver.h"

#include "cdr/CdrPrimitive.h"
#include "datastruct/Worker.h"
#include "platform/MonotonicClock.h"
#include "writer_history/WriterHistoryMemory.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <deque>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
extern "C" void *__libc_malloc(size_t size);
namespace {
size_t g_allocations = 0;
}
/* Counts every allocation of the process (the heap and operator new both
 * end here with glibc). */
extern "C" void *malloc(size_t size)
{
    ++g_allocations;
    return __libc_malloc(size);
}
#define JIX_BENCH_COUNTS_ALLOCATIONS 1
#else
namespace {
size_t g_allocations = 0;
}
#endif

namespace {

constexpr int kValueOctets = 64;

/* Allocations per iteration since before, where they are counted. */
void reportAllocations(benchmark::State &state, size_t before)
{
#ifdef JIX_BENCH_COUNTS_ALLOCATIONS
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(g_allocations - before), benchmark::Counter::kAvgIterations);
#else
    (void)state;
    (void)before;
#endif
}

struct Value {
    uint8_t octets[kValueOctets];
};

int32_t noKey() { return PRES_TYPEPLUGIN_NO_KEY; }
uint32_t maxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 4 + kValueOctets; }
uint32_t keySize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 0; }
int serialize(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream,
              int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, void *)
{
    if (serializeEncapsulation) {
        const uint8_t header[4] = {0, static_cast<uint8_t>(encapsulationId), 0, 0};
        if (!JIXCdrStream_serializePrimitiveArray(stream, header, 4, JIX_CDR_PRIMITIVE_OCTET)) return 0;
    }
    if (!serializeSample) return 1;
    return JIXCdrStream_serializePrimitiveArray(stream, static_cast<const Value *>(sample)->octets,
                                                kValueOctets, JIX_CDR_PRIMITIVE_OCTET);
}

constexpr int kBatchSamples = 100;

/* A driver over the in-memory history, keep-last 1 (keep-last one batch
 * when batching), no send window. */
struct Writer {
    explicit Writer(bool batching = false)
    {
        factory = REDAWorkerFactory_new(16);
        area = REDAWorkerFactory_createExclusiveArea(factory, 10);
        clock = JIXMonotonicClock_new();
        VEXA_WriterHistory_MemoryPlugin_create(&plugin);
        PRESTypePlugin_initialize(&type, PRES_TYPEPLUGIN_KIND_C);
        type.getKeyKindFnc = noKey;
        type.getSerializedSampleMaxSizeFnc = maxSize;
        type.getSerializedKeyMaxSizeFnc = keySize;
        type.serializeFnc = serialize;
        PRESWriterHistoryDriverProperty_initialize(&property);
        property.sendWindowSize = 0;
        property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
        property.historyProperty.historyDepth = 1;
        if (batching) {
            property.batch.enable = 1;
            property.batch.maxSamples = kBatchSamples;
            property.historyProperty.historyDepth = kBatchSamples;
        }
        std::memset(&guid, 0, sizeof guid);
        guid.hostId = 1;
        guid.objectId = 0x102;
        std::memset(context, 0, sizeof context);
        REDASequenceNumber first, last, nonReclaimable;
        int32_t ids[1] = {0};
        driver = PRESWriterHistoryDriver_new(
            &first, &last, &nonReclaimable, &property, &guid, &guid, nullptr, nullptr, nullptr,
            nullptr, &type, nullptr, "dds.data_writer.history.memory_plugin.builtin", plugin, 1,
            ids, clock, clock, 0, nullptr, nullptr, context, area, nullptr);
        if (driver != nullptr && !PRESWriterHistoryDriver_enable(driver, nullptr)) {
            PRESWriterHistoryDriver_delete(driver);
            driver = nullptr;
        }
    }
    ~Writer()
    {
        PRESWriterHistoryDriver_delete(driver);
        if (plugin != nullptr) plugin->destroy(plugin);
        JIXMonotonicClock_delete(clock);
        REDAWorkerFactory_destroyExclusiveArea(factory, area);
        REDAWorkerFactory_delete(factory);
    }
    bool write(const Value &value)
    {
        void *samples[1] = {nullptr};
        uint32_t count = 0;
        int32_t reason = 0;
        const JIXNtpTime ts = {1, 0};
        if (!PRESWriterHistoryDriver_addWrite(driver, &reason, nullptr, samples, &count, 1, nullptr,
                                              nullptr, &value, nullptr, &ts, 0, 0, nullptr,
                                              nullptr)) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!PRESWriterHistoryDriver_finish(driver, samples[i], nullptr)) return false;
        }
        return true;
    }
    /* A batched write; the batch is flushed (and its loan returned) when
     * the driver asks for it. */
    bool writeInBatch(const Value &value)
    {
        int flushNeeded = 0;
        int32_t reason = 0;
        PRESWriterHistoryDriverInstanceHandle nil;
        std::memset(&nil, 0, sizeof nil);
        nil.keyHash.length = 16;
        const JIXNtpTime ts = {1, 0};
        if (!PRESWriterHistoryDriver_serializeSampleInBatch(driver, &reason, nullptr, &flushNeeded, 0,
                                                            -1, nullptr, nullptr, nullptr, &value,
                                                            &nil, &ts, 0, 0, nullptr, nullptr)) {
            return false;
        }
        if (!flushNeeded) return true;
        void *batches[1] = {nullptr};
        int32_t sessions[1] = {0};
        uint32_t count = 0;
        if (!PRESWriterHistoryDriver_flush(driver, &reason, nullptr, nullptr, batches, &count,
                                           sessions, nullptr, 1, nullptr)) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!PRESWriterHistoryDriver_finish(driver, batches[i], nullptr)) return false;
        }
        return true;
    }
    REDAWorkerFactory *factory = nullptr;
    REDAExclusiveArea *area = nullptr;
    JIXClock *clock = nullptr;
    VEXA_WriterHistory_Plugin *plugin = nullptr;
    PRESTypePlugin type;
    PRESWriterHistoryDriverProperty property;
    MIGRtpsGuid guid;
    uint8_t context[32];
    PRESWriterHistoryDriver *driver = nullptr;
};

void BM_WriterHistoryDriverAddWrite(benchmark::State &state)
{
    Writer w;
    if (w.driver == nullptr) {
        state.SkipWithError("no driver");
        return;
    }
    Value value;
    std::memset(value.octets, 0x5A, sizeof value.octets);
    for (int i = 0; i < 64; ++i) w.write(value); /* warm-up: pools grown */
    const size_t before = g_allocations;
    for (auto _ : state) {
        value.octets[0] = static_cast<uint8_t>(value.octets[0] + 1);
        if (!w.write(value)) {
            state.SkipWithError("write failed");
            return;
        }
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_WriterHistoryDriverAddWrite);

void BM_WriterHistoryDriverBatchedWrite(benchmark::State &state)
{
    Writer w(true);
    if (w.driver == nullptr) {
        state.SkipWithError("no driver");
        return;
    }
    Value value;
    std::memset(value.octets, 0x5A, sizeof value.octets);
    for (int i = 0; i < 4 * kBatchSamples; ++i) w.writeInBatch(value); /* warm-up */
    const size_t before = g_allocations;
    for (auto _ : state) {
        value.octets[0] = static_cast<uint8_t>(value.octets[0] + 1);
        if (!w.writeInBatch(value)) {
            state.SkipWithError("batched write failed");
            return;
        }
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_WriterHistoryDriverBatchedWrite);

void BM_SerializeIntoMallocDeque(benchmark::State &state)
{
    PRESTypePlugin type;
    PRESTypePlugin_initialize(&type, PRES_TYPEPLUGIN_KIND_C);
    type.serializeFnc = serialize;
    Value value;
    std::memset(value.octets, 0x5A, sizeof value.octets);
    std::deque<char *> kept;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    const int size = 4 + kValueOctets;
    const size_t before = g_allocations;
    for (auto _ : state) {
        value.octets[0] = static_cast<uint8_t>(value.octets[0] + 1);
        char *buffer = static_cast<char *>(std::malloc(size));
        JIXCdrStream_attachBuffer(&stream, buffer, size);
        if (!type.serializeFnc(nullptr, &value, &stream, 1, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1,
                               nullptr)) {
            std::free(buffer);
            state.SkipWithError("serialize failed");
            break;
        }
        kept.push_back(buffer);
        if (kept.size() > 1) {
            std::free(kept.front());
            kept.pop_front();
        }
        benchmark::DoNotOptimize(buffer);
    }
    reportAllocations(state, before); /* about one per write: the counter counts */
    for (char *b : kept) std::free(b);
}
BENCHMARK(BM_SerializeIntoMallocDeque);

}  // namespace
