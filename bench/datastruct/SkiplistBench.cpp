/* Skiplist insert, find and remove, and its use as a queue (append at the
 * end, remove the first), against std::map; the move of the first node to
 * the end under a new key against the removal and append it replaces; with the inlined built-in
 * compare on (argument 1) and off (argument 0). The find's baseline of
 * argument 0 orders its map through the same compare function called
 * through a pointer, as the list then does. */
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

/* std::map's order through the list's compare function, called through a
 * pointer the compiler cannot see through: what the list does with
 * fastCompare off, so the row of argument 0 pairs with it. */
struct ByCompareFunction {
    int (*compare)(const void *, const void *);
    bool operator()(const uint32_t &a, const uint32_t &b) const { return compare(&a, &b) < 0; }
};

template <class Map>
void findInMap(benchmark::State &state, Map &map)
{
    std::vector<Record> records = shuffledRecords();
    for (Record &r : records) map.emplace(r.key, &r);
    for (auto _ : state) {
        for (const Record &r : records) benchmark::DoNotOptimize(map.find(r.key));
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

/* Argument 1: std::map with its inlined std::less, beside the list's
 * inlined compare; argument 0: std::map with ByCompareFunction. */
void BM_SkiplistFind_Baseline(benchmark::State &state)
{
    if (state.range(0) != 0) {
        std::map<uint32_t, Record *> map;
        findInMap(state, map);
        return;
    }
    int (*compare)(const void *, const void *) = REDAOrderedDataType_compareUInt;
    benchmark::DoNotOptimize(compare);
    std::map<uint32_t, Record *, ByCompareFunction> map(ByCompareFunction{compare});
    findInMap(state, map);
}
BENCHMARK(BM_SkiplistFind_Baseline)->Arg(1)->Arg(0);

/* A queue of COUNT records in key order: each step appends a record past
 * the last and removes the first (the pattern of an acknowledged history). */
void BM_SkiplistQueue(benchmark::State &state)
{
    std::vector<Record> records(2 * COUNT);
    for (int i = 0; i < 2 * COUNT; ++i) records[i].key = static_cast<uint32_t>(i);
    List l(state.range(0) != 0);
    for (int i = 0; i < COUNT; ++i)
        REDASkiplist_addNonExistingNodeAtEndEA(&l.list, &records[i], 0, 0);
    int next = COUNT;
    for (auto _ : state) {
        for (int i = 0; i < COUNT; ++i) {
            Record *in = &records[next];
            Record *out = &records[(next + COUNT) % (2 * COUNT)];
            next = (next + 1) % (2 * COUNT);
            benchmark::DoNotOptimize(REDASkiplist_addNonExistingNodeAtEndEA(&l.list, in, 0, 0));
            REDASkiplist_deleteNode(&l.list, REDASkiplist_removeNodeEA(&l.list, out));
        }
        state.PauseTiming();
        /* Keys wrap: start again from an ordered list. */
        REDASkiplist_clearEA(&l.list);
        for (int i = 0; i < COUNT; ++i)
            REDASkiplist_addNonExistingNodeAtEndEA(&l.list, &records[i], 0, 0);
        next = COUNT;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * COUNT * 2);
}
BENCHMARK(BM_SkiplistQueue)->Arg(1)->Arg(0);

void BM_SkiplistQueue_Baseline(benchmark::State &state)
{
    std::vector<Record> records(2 * COUNT);
    for (int i = 0; i < 2 * COUNT; ++i) records[i].key = static_cast<uint32_t>(i);
    std::map<uint32_t, Record *> map;
    for (int i = 0; i < COUNT; ++i) map.emplace_hint(map.end(), records[i].key, &records[i]);
    for (auto _ : state) {
        for (int i = COUNT; i < 2 * COUNT; ++i) {
            benchmark::DoNotOptimize(map.emplace_hint(map.end(), records[i].key, &records[i]));
            map.erase(map.begin());
        }
        state.PauseTiming();
        map.clear();
        for (int i = 0; i < COUNT; ++i) map.emplace_hint(map.end(), records[i].key, &records[i]);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * COUNT * 2);
}
BENCHMARK(BM_SkiplistQueue_Baseline);

/* A window of COUNT records in key order: each step gives the oldest record
 * a key past the newest and moves its node to the end (a keep-last history
 * renewing its oldest sample). */
template <typename Step>
void rotateWindow(benchmark::State &state, Step step)
{
    std::vector<Record> records(COUNT);
    List l(state.range(0) != 0);
    uint32_t nextKey = 0;
    auto fill = [&] {
        REDASkiplist_clearEA(&l.list);
        nextKey = 0;
        for (Record &r : records) {
            r.key = nextKey++;
            REDASkiplist_addNonExistingNodeAtEndEA(&l.list, &r, 0, 0);
        }
    };
    fill();
    for (auto _ : state) {
        for (int i = 0; i < COUNT; ++i) step(l.list, nextKey++);
        if (nextKey > 0xF0000000u) {
            state.PauseTiming();
            fill();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

void BM_SkiplistMoveToEnd(benchmark::State &state)
{
    rotateWindow(state, [](REDASkiplist &list, uint32_t key) {
        REDASkiplistNode *first = REDASkiplist_getFirstNode(&list);
        static_cast<Record *>(first->userData)->key = key;
        REDASkiplist_moveNodeToEndEA(&list, first, first->userData);
    });
}
BENCHMARK(BM_SkiplistMoveToEnd)->Arg(1)->Arg(0);

/* The same step as a removal, a node freed and a new one appended. */
void BM_SkiplistMoveToEnd_Baseline(benchmark::State &state)
{
    rotateWindow(state, [](REDASkiplist &list, uint32_t key) {
        Record *r = static_cast<Record *>(REDASkiplist_getFirstNode(&list)->userData);
        REDASkiplist_deleteNode(&list, REDASkiplist_removeNodeEA(&list, r));
        r->key = key;
        benchmark::DoNotOptimize(REDASkiplist_addNonExistingNodeAtEndEA(&list, r, 0, 0));
    });
}
BENCHMARK(BM_SkiplistMoveToEnd_Baseline)->Arg(1)->Arg(0);

}  // namespace
