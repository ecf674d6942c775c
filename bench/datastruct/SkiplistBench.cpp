/* Skiplist insert, find and remove against std::map, with the inlined
 * built-in compare on (argument 1) and off (argument 0). */
#include "datastruct/OrderedDataType.h"
#include "datastruct/Skiplist.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr int COUNT = 10000;

struct Record {
    uint32_t key;
};

/* Records with keys 0, 3, 6, ... in a shuffled order. */
std::vector<Record> shuffledRecords()
{
    std::vector<Record> records(COUNT);
    for (int i = 0; i < COUNT; ++i) records[i].key = static_cast<uint32_t>(i) * 3;
    std::shuffle(records.begin(), records.end(), std::mt19937(42));
    return records;
}

/* A list over the default allocator, with fastCompare as requested. */
struct List {
    REDASkiplistDescription description;
    REDASkiplist list;
    explicit List(bool inlined)
    {
        REDASkiplist_newDefaultAllocator(
            &description,
            static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(COUNT)),
            COUNT);
        REDASkiplist_init(&list, &description, REDAOrderedDataType_compareUInt,
                          nullptr, 0, 0);
        list.fastCompare = inlined ? 1 : 0;
    }
    ~List()
    {
        REDASkiplist_finalize(&list);
        REDASkiplist_deleteDefaultAllocator(&description);
    }
};

void BM_SkiplistInsertRemove(benchmark::State &state)
{
    std::vector<Record> records = shuffledRecords();
    List l(state.range(0) != 0);
    for (auto _ : state) {
        for (Record &r : records)
            benchmark::DoNotOptimize(
                REDASkiplist_assertNodeEA(&l.list, nullptr, &r, 0, 0));
        for (Record &r : records)
            REDASkiplist_deleteNode(&l.list, REDASkiplist_removeNodeEA(&l.list, &r));
    }
    state.SetItemsProcessed(state.iterations() * COUNT * 2);
}
BENCHMARK(BM_SkiplistInsertRemove)->Arg(1)->Arg(0);

void BM_SkiplistInsertRemove_Baseline(benchmark::State &state)
{
    std::vector<Record> records = shuffledRecords();
    std::map<uint32_t, Record *> map;
    for (auto _ : state) {
        for (Record &r : records) benchmark::DoNotOptimize(map.emplace(r.key, &r));
        for (Record &r : records) map.erase(r.key);
    }
    state.SetItemsProcessed(state.iterations() * COUNT * 2);
}
BENCHMARK(BM_SkiplistInsertRemove_Baseline);

void BM_SkiplistFind(benchmark::State &state)
{
    std::vector<Record> records = shuffledRecords();
    List l(state.range(0) != 0);
    for (Record &r : records) REDASkiplist_assertNodeEA(&l.list, nullptr, &r, 0, 0);
    for (auto _ : state) {
        for (const Record &r : records)
            benchmark::DoNotOptimize(REDASkiplist_findNodeEA(&l.list, &r));
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_SkiplistFind)->Arg(1)->Arg(0);

void BM_SkiplistFind_Baseline(benchmark::State &state)
{
    std::vector<Record> records = shuffledRecords();
    std::map<uint32_t, Record *> map;
    for (Record &r : records) map.emplace(r.key, &r);
    for (auto _ : state) {
        for (const Record &r : records) benchmark::DoNotOptimize(map.find(r.key));
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_SkiplistFind_Baseline);

}  // namespace
