/* Cost of the in-memory history's acknowledgment hot path and of the
 * application-acknowledgment recompute.
 *  - BM_MemoryHistoryAckCycle: on a KEEP_ALL history of 10k or 1M samples
 *    that removes what is acknowledged, one cycle is a write, a lookup of a
 *    stored sample by SN through findSample (a loan, given back) and a
 *    protocol acknowledgment of the oldest sample, which removes it; the
 *    baseline does the same steps on a std::deque of records with a
 *    std::map index.
 *  - BM_AppAckOfHighestReader: 50 readers ask for application
 *    acknowledgment, each with a set of 20 intervals; the reader with the
 *    highest GUID acknowledges one more sample. The baseline recomputes
 *    the intersection of all 50 sets from scratch, as a manager without
 *    prefix intersections would for that change (the history's cycle
 *    also writes the sample and takes its protocol acknowledgment). */
#include "MemoryHistoryBenchSupport.h"

#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"

#include "datastruct/SequenceNumberIntervalList.h"
#include "datastruct/Skiplist.h"
#include "rtps/RtpsContent.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace {

void keepAll(VEXA_WriterHistory_Property &p) { p.historyKind = VEXA_WRITERHISTORY_KEEP_ALL; }

void BM_MemoryHistoryAckCycle(benchmark::State &state)
{
    const int window = static_cast<int>(state.range(0));
    whbench::History history(window, keepAll);
    VEXA_WriterHistory_Plugin *plugin = history.plugin;
    for (int i = 0; i < window; ++i) history.write();
    uint64_t probe = 0x9E3779B97F4A7C15ull;
    for (auto _ : state) {
        history.write();
        const int64_t next = REDASequenceNumber_toInt64(&history.h->nextSn);
        const int64_t first = next - window - 1;
        probe = probe * 6364136223846793005ull + 1442695040888963407ull;
        const REDASequenceNumber key = REDASequenceNumber_fromInt64(
            first + static_cast<int64_t>((probe >> 33) % static_cast<uint64_t>(window)));
        void *found = nullptr;
        plugin->findSample(plugin, &found, nullptr, nullptr, nullptr, nullptr, history.h, 0, &key,
                           nullptr, &history.now);
        int changed = 0;
        plugin->returnSampleLoan(plugin, &changed, history.h, found, &history.now);
        const REDASequenceNumber below = REDASequenceNumber_fromInt64(first + 1);
        plugin->changeFirstNonReclaimableSn(plugin, &changed, nullptr, history.h, 0, nullptr, 0,
                                            &below, &history.now);
        benchmark::DoNotOptimize(changed);
    }
    if (history.h->entryCount != window) state.SkipWithError("the window did not hold");
    state.SetItemsProcessed(state.iterations());
}

/* About the history's records of one sample. */
struct Record {
    int64_t sn;
    int acknowledged;
    char payload[560];
};

void BM_MemoryHistoryAckCycle_Baseline(benchmark::State &state)
{
    const int window = static_cast<int>(state.range(0));
    std::deque<std::unique_ptr<Record>> fifo;
    std::map<int64_t, Record *> index;
    int64_t next = 1;
    auto write = [&] {
        fifo.emplace_back(new Record{next, 0, {}});
        index.emplace(next, fifo.back().get());
        ++next;
    };
    for (int i = 0; i < window; ++i) write();
    uint64_t probe = 0x9E3779B97F4A7C15ull;
    for (auto _ : state) {
        write();
        const int64_t first = fifo.front()->sn;
        probe = probe * 6364136223846793005ull + 1442695040888963407ull;
        auto found =
            index.find(first + static_cast<int64_t>((probe >> 33) % static_cast<uint64_t>(window)));
        benchmark::DoNotOptimize(found);
        /* Acknowledge the oldest and remove it. */
        fifo.front()->acknowledged = 1;
        index.erase(first);
        fifo.pop_front();
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr int READERS = 50;
constexpr int INTERVALS = 20;

void appAckHistory(VEXA_WriterHistory_Property &p)
{
    p.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
    p.appAckEnabled = 1;
    p.remoteReaderLimits[0] = READERS;
    p.remoteReaderLimits[1] = READERS;
    p.maxVirtualWriters = -1;
}

MIGRtpsGuid readerGuid(int n) { return MIGRtpsGuid{9, 9, static_cast<uint32_t>(n + 1), 0x107}; }

/* The set of a reader: INTERVALS intervals of 4 SNs out of every 5 below
 * 5 x INTERVALS, then everything from there to last. */
void fillSet(REDASequenceNumberIntervalList *list, int64_t last)
{
    REDASequenceNumberIntervalList_clear(list);
    for (int i = 0; i < INTERVALS; ++i) {
        const REDASequenceNumber a = REDASequenceNumber_fromInt64(5 * i + 1);
        const REDASequenceNumber b = REDASequenceNumber_fromInt64(5 * i + 4);
        REDASequenceNumberIntervalList_assertInterval(list, nullptr, &a, &b, nullptr, nullptr);
    }
    const REDASequenceNumber a = REDASequenceNumber_fromInt64(5 * INTERVALS + 1);
    const REDASequenceNumber b = REDASequenceNumber_fromInt64(last);
    REDASequenceNumberIntervalList_assertInterval(list, nullptr, &a, &b, nullptr, nullptr);
}

struct IntervalLists {
    REDASkiplistDescription description;
    REDAFastBufferPool *pool = nullptr;
    std::vector<REDASequenceNumberIntervalList *> lists;
    IntervalLists(int count)
    {
        REDASkiplist_newDefaultAllocator(&description, 8, 64);
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        pool = REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &p);
        for (int i = 0; i < count; ++i) {
            lists.push_back(REDASequenceNumberIntervalList_new(&description, pool, nullptr, 0));
        }
    }
    ~IntervalLists()
    {
        for (REDASequenceNumberIntervalList *l : lists) REDASequenceNumberIntervalList_delete(l);
        REDAFastBufferPool_delete(pool);
        REDASkiplist_deleteDefaultAllocator(&description);
    }
};

void BM_AppAckOfHighestReader(benchmark::State &state)
{
    whbench::History history(1024, appAckHistory);
    VEXA_WriterHistory_Plugin *plugin = history.plugin;
    WriterHistoryMemory *h = history.h;
    const MIGRtpsGuid own = {1, 2, 3, 0x102};
    for (int r = 0; r < READERS; ++r) {
        const MIGRtpsGuid g = readerGuid(r);
        int changed = 0;
        plugin->assertRemoteReader(plugin, &changed, h, nullptr, &g, nullptr, 1, 0, 1);
    }
    history.write();
    IntervalLists sets(1);
    /* Every reader but the last has everything up to far ahead. */
    for (int r = 0; r + 1 < READERS; ++r) {
        fillSet(sets.lists[0], int64_t(1) << 40);
        MIGRtpsAppAckPerVirtualWriter ack;
        MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &own, sets.lists[0], nullptr, 0);
        const MIGRtpsGuid g = readerGuid(r);
        int changed = 0;
        plugin->assertAppAck(plugin, &changed, h, &ack, nullptr, &g, 0, &history.now, nullptr);
    }
    const MIGRtpsGuid last = readerGuid(READERS - 1);
    int64_t acknowledged = 5 * INTERVALS;
    for (auto _ : state) {
        history.write();
        fillSet(sets.lists[0], ++acknowledged);
        MIGRtpsAppAckPerVirtualWriter ack;
        MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &own, sets.lists[0], nullptr, 0);
        int changed = 0;
        plugin->assertAppAck(plugin, &changed, h, &ack, nullptr, &last, 0, &history.now, nullptr);
        benchmark::DoNotOptimize(changed);
        /* Delivered too: what every reader has leaves the history. */
        plugin->changeFirstNonReclaimableSn(plugin, &changed, nullptr, h, 0, nullptr, 0, &h->nextSn,
                                            &history.now);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_AppAckOfHighestReader_Baseline(benchmark::State &state)
{
    IntervalLists sets(READERS + 2);
    for (int r = 0; r < READERS; ++r) fillSet(sets.lists[r], int64_t(1) << 40);
    REDASequenceNumberIntervalList *work[2] = {sets.lists[READERS], sets.lists[READERS + 1]};
    int64_t acknowledged = 5 * INTERVALS;
    for (auto _ : state) {
        fillSet(sets.lists[READERS - 1], ++acknowledged);
        /* Naive: the intersection of every reader's set, from the first. */
        REDASequenceNumberIntervalList_clear(work[0]);
        REDASequenceNumberIntervalList_merge(work[0], nullptr, sets.lists[0]);
        for (int r = 1; r < READERS; ++r) {
            REDASequenceNumberIntervalList_intersect(work[1], work[0], sets.lists[r]);
            std::swap(work[0], work[1]);
        }
        benchmark::DoNotOptimize(work[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_MemoryHistoryAckCycle)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_MemoryHistoryAckCycle_Baseline)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_AppAckOfHighestReader);
BENCHMARK(BM_AppAckOfHighestReader_Baseline);
