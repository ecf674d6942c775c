/* Cost of the in-memory history's write path with replacement (a KEEP_LAST
 * window of one instance: each write removes the oldest entry and stores a
 * new one with its session copy) plus one lookup by SN in the sample store,
 * on windows of 10k and 1M samples, beside the same steps on a std::deque
 * of records with a std::map index from SN to record. */
#include "writer_history/WriterHistoryMemory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

namespace {

void *newAllocator(VEXA_WriterHistory_Listener *, int32_t, int32_t, int32_t)
{
    static int allocator;
    return &allocator;
}
void deleteAllocator(void *) {}
int getBuffer(void *, REDABuffer *buffer, uint16_t, void *)
{
    static char payload[64];
    buffer->pointer = payload;
    buffer->length = sizeof payload;
    return 1;
}
void returnBuffer(void *, REDABuffer *, uint16_t) {}

struct History {
    VEXA_WriterHistory_Plugin *plugin = nullptr;
    WriterHistoryMemory *h = nullptr;
    WriterHistorySessionManagerEncapsulation encapsulation = {0, 0, 0, 0};
    VEXA_WriterHistory_SizeAlignment sampleSize = {64, 8};
    VEXA_WriterHistory_SizeAlignment keySize = {16, 4};
    VEXA_WriterHistory_Listener listener = {};
    MIGRtpsKeyHash key = {{1}, 16};
    JIXNtpTime now = {1, 0};

    explicit History(int window)
    {
        VEXA_WriterHistory_MemoryPlugin_create(&plugin);
        const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        VEXA_WriterHistory_Property p = {};
        p.isKeyless = 1;
        p.initialSamples = window + 2;
        p.maxSamples = -1;
        p.sampleGrowthIncrement = -1;
        p.initialInstances = 1;
        p.maxInstances = 1;
        p.instanceGrowthIncrement = -1;
        p.maxSamplesPerInstance = -1;
        p.instanceHashBuckets = 1;
        p.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
        p.historyDepth = window;
        p.lifespan = infinite;
        p.inlineQosSize = 8;
        p.inlineQosAlignment = 4;
        p.sessionCount = 1;
        p.encapsulationCount = 1;
        p.encapsulations = &encapsulation;
        p.sampleSizes = &sampleSize;
        p.keySizes = &keySize;
        p.maxInlineKeySize = -1;
        p.initialSn = {-1, 0xFFFFFFFFu};
        p.initialVirtualWriters = 1;
        p.maxVirtualWriters = 1;
        p.virtualWriterGrowthIncrement = -1;
        p.autopurgeUnregisteredInstancesDelay = infinite;
        p.filterStatusSize = -1;
        listener.newAllocator = newAllocator;
        listener.deleteAllocator = deleteAllocator;
        listener.getBuffer = getBuffer;
        listener.returnBuffer = returnBuffer;
        const MIGRtpsGuid writer = {1, 2, 3, 0x102};
        void *handle = nullptr;
        plugin->createHistory(plugin, &handle, &p, &listener, &writer, &writer, nullptr, nullptr,
                              nullptr);
        h = static_cast<WriterHistoryMemory *>(handle);
    }
    ~History()
    {
        plugin->destroyHistory(plugin, h);
        plugin->destroy(plugin);
    }
    void write()
    {
        void *sample = nullptr;
        int32_t id = 0;
        uint32_t count = 0;
        int data = 1;
        plugin->addSample(plugin, &count, &sample, &id, nullptr, nullptr, h, 0, &key, nullptr, 0,
                          &data, nullptr, nullptr, nullptr, nullptr, nullptr, &now, 0, 1, 0,
                          nullptr);
        int changed = 0;
        plugin->returnSampleLoan(plugin, &changed, h, sample, &now);
    }
};

void BM_MemoryHistoryWriteReplaceFind(benchmark::State &state)
{
    const int window = static_cast<int>(state.range(0));
    History history(window);
    for (int i = 0; i < window; ++i) history.write();
    uint64_t probe = 0x9E3779B97F4A7C15ull;
    for (auto _ : state) {
        history.write();
        probe = probe * 6364136223846793005ull + 1442695040888963407ull;
        const int64_t first = REDASequenceNumber_toInt64(&history.h->nextSn) - window;
        const REDASequenceNumber key = REDASequenceNumber_fromInt64(
            first + static_cast<int64_t>((probe >> 33) % static_cast<uint64_t>(window)));
        WriterHistorySessionSample *found = nullptr;
        WriterHistorySessionManager_findSample(history.h->sessionManager, &found, nullptr, nullptr,
                                               nullptr, nullptr, 0, &key, nullptr);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

/* About the history's records of one sample: entry, virtual sample,
 * session sample and its link. */
struct Record {
    int64_t sn;
    int64_t sessionSn;
    char payload[560];
};

void BM_MemoryHistoryWriteReplaceFind_Baseline(benchmark::State &state)
{
    const int window = static_cast<int>(state.range(0));
    std::deque<std::unique_ptr<Record>> fifo;
    std::map<int64_t, Record *> index;
    int64_t next = 1;
    auto write = [&] {
        if (static_cast<int>(fifo.size()) == window) {
            index.erase(fifo.front()->sn);
            fifo.pop_front();
        }
        fifo.emplace_back(new Record{next, next, {}});
        index.emplace(next, fifo.back().get());
        ++next;
    };
    for (int i = 0; i < window; ++i) write();
    uint64_t probe = 0x9E3779B97F4A7C15ull;
    for (auto _ : state) {
        write();
        probe = probe * 6364136223846793005ull + 1442695040888963407ull;
        const int64_t key =
            next - window + static_cast<int64_t>((probe >> 33) % static_cast<uint64_t>(window));
        auto found = index.find(key);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MemoryHistoryWriteReplaceFind)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_MemoryHistoryWriteReplaceFind_Baseline)->Arg(10000)->Arg(1000000);

}  // namespace
