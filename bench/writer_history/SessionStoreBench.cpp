/* Cost of the sample store's write path with replacement (the oldest
 * sample of a full window removed and returned, a new one taken and
 * appended) plus one lookup by session SN, on windows of 10k and 1M
 * samples, beside the same work on a std::deque of records with a
 * std::map index from SN to record. */
#include "writer_history/WriterHistorySessionManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

namespace {

// Times one steady-state step on a window of fixed size: the oldest sample leaves, a new one
// enters, and one SN still in the window is looked up. The fixture owns the session manager and
// the writer SN that numbers its samples. Both benchmarks fill their window before the timed loop
// and start from SN 1 with the same probe generator, so they look up the same sequence of SNs.
struct Store {
    REDASequenceNumber writerSn = {0, 1};
    WriterHistorySessionManager *store = nullptr;
    WriterHistorySessionManagerEncapsulation encapsulation = {1, 0, 0, 0};
    explicit Store(int window)
    {
        WriterHistorySessionManagerProperty p = {};
        p.sessionCount = 1;
        p.sampleSize = static_cast<int32_t>(sizeof(WriterHistorySessionSample));
        p.sampleAlignment = 8;
        p.serializedDataSize = static_cast<int32_t>(sizeof(WriterHistorySerializedData));
        p.serializedDataAlignment = 8;
        p.inlineQosSize = 8;
        p.inlineQosAlignment = 4;
        // The timed loop returns a sample before it takes the next, so at most window samples are
        // in use and this count leaves one to spare (10001 for a window of 10000).
        p.initialSampleCount = window + 1;
        p.maxSampleCount = -1;
        p.maxBatchCount = -1;
        p.maxSamples = -1;
        p.encapsulationCount = 1;
        p.encapsulations = &encapsulation;
        p.filterStatusSize = -1;
        store = WriterHistorySessionManager_new(&p, &writerSn, 1);
    }
    ~Store() { WriterHistorySessionManager_delete(store); }
    WriterHistorySessionSample *write()
    {
        const JIXNtpTime now = {1, 0};
        const MIGRtpsKeyHash key = {{1}, 16};
        WriterHistorySessionSample *s = WriterHistorySessionManager_getNewSample(
            store, nullptr, 0, &writerSn, 0, &key, nullptr, nullptr, &now, &now,
            nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        WriterHistorySessionManager_addSample(store, s);
        // Advanced only after the sample is added, because getNewSample is handed this counter as
        // the new sample's SN. Between writes it holds the next SN to use.
        REDASequenceNumber_plusplus(&writerSn);
        return s;
    }
};

void BM_SessionStoreWriteReplaceFind(benchmark::State &state)
{
    const int window = static_cast<int>(state.range(0));
    Store s(window);
    for (int i = 0; i < window; ++i) s.write();
    uint64_t probe = 0x9E3779B97F4A7C15ull;
    for (auto _ : state) {
        // With one session, every sample is in sessions[0], and the list's first node is the
        // oldest. The window is full here, so the list is not empty.
        WriterHistorySessionSample *oldest = static_cast<WriterHistorySessionSample *>(
            REDASkiplist_getFirstNode(&s.store->sessions[0].sampleList)->userData);
        WriterHistorySessionManager_removeSample(s.store, oldest);
        WriterHistorySessionManager_returnSample(s.store, oldest);
        s.write();
        probe = probe * 6364136223846793005ull + 1442695040888963407ull;
        // The window now covers [writerSn - window, writerSn - 1]. For 10000, the first pass
        // removes SN 1 and adds 10001, so writerSn is 10002 and probes fall in 2..10001: each
        // lookup targets a live sample.
        const int64_t first = REDASequenceNumber_toInt64(&s.writerSn) - window;
        const REDASequenceNumber key = REDASequenceNumber_fromInt64(
            first + static_cast<int64_t>((probe >> 33) % static_cast<uint64_t>(window)));
        WriterHistorySessionSample *found = nullptr;
        WriterHistorySessionManager_findSample(s.store, &found, nullptr, nullptr,
                                               nullptr, nullptr, 0, &key, nullptr);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

struct Record {
    int64_t sn;
    int64_t virtualSn;
    char payload[200]; /* about the store's sample record */
};

void BM_SessionStoreWriteReplaceFind_Baseline(benchmark::State &state)
{
    const int window = static_cast<int>(state.range(0));
    // The deque owns the records; the map holds plain pointers to them.
    std::deque<std::unique_ptr<Record>> fifo;
    std::map<int64_t, Record *> index;
    int64_t next = 1;
    auto write = [&] {
        fifo.emplace_back(new Record{next, next, {}});
        index.emplace(next, fifo.back().get());
        ++next;
    };
    for (int i = 0; i < window; ++i) write();
    uint64_t probe = 0x9E3779B97F4A7C15ull;
    for (auto _ : state) {
        // The index entry goes first: its key is read from the front record, which pop_front then
        // frees.
        index.erase(fifo.front()->sn);
        fifo.pop_front();
        write();
        probe = probe * 6364136223846793005ull + 1442695040888963407ull;
        const int64_t key = next - window +
                            static_cast<int64_t>((probe >> 33) % static_cast<uint64_t>(window));
        auto found = index.find(key);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SessionStoreWriteReplaceFind)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_SessionStoreWriteReplaceFind_Baseline)->Arg(10000)->Arg(1000000);

}  // namespace
