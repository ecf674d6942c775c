/* The table read path (start + gotoKeyEqual + optimistic copy + finish)
 * with 1, 2, 4 and 8 reader threads while one writer modifies records, on a
 * table of one bucket (an ordered skiplist) and on a hashed table (a bucket
 * per key on average, like the hash map), beside std::shared_mutex over
 * std::unordered_map with the same writer pattern.
 * std::map stands beside the one-bucket table (both ordered),
 * std::unordered_map beside the hashed one.
 * The record update of one message (a per-worker cursor started, moved to a
 * record by its weak reference, its read-write area modified and finished,
 * the cursor finished), one thread, beside a reference (index and epoch)
 * resolved under a std::shared_mutex and a std::mutex over the record.
 * A cursor's start and finish alone, on 1 and 4 threads (each its own
 * worker's cursor), beside a reader's std::shared_mutex lock_shared and
 * unlock_shared: both hold back what a removal may free until the reader
 * is done.
 * One record opened as an API call opens it: a frame starts the worker's
 * cursor, goes to the record by its kept reference and opens its
 * read-write area, one field is stored and the frame finishes (the
 * modification's end, the record's area left, the cursor stopped); beside
 * a std::mutex locked and unlocked around the same field store. */
#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/Database.h"
#include "datastruct/Hash.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

namespace {

constexpr uint32_t KEYS = 1024;

struct Payload {
    uint32_t words[8];
};

/* The tables of the benchmarks. */
enum TableKind { ONE_BUCKET = 0, HASHED = 1 };

/* One database with two tables of KEYS records each (one bucket; hashed),
 * shared by every run. */
struct Tables {
    REDAWorkerFactory *factory;
    REDAWorker *setupWorker;
    REDAExclusiveArea *databaseArea;
    REDADatabase *database;
    REDAExclusiveArea *tableArea;
    REDAExclusiveArea *recordArea;
    REDACursorPerWorker *perWorker[2]; /* by TableKind */
    REDAOrderedDataType keyType{4, 4, REDAOrderedDataType_compareUInt, nullptr};
    REDAOrderedDataType valueType{static_cast<int32_t>(sizeof(Payload)), 4,
                                  nullptr, nullptr};

    Tables()
    {
        factory = REDAWorkerFactory_new(8);
        setupWorker = REDAWorkerFactory_createWorker(factory, "setup");
        databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, databaseArea, nullptr, setupWorker);
        tableArea = REDADatabase_createExclusiveArea(database, 10, setupWorker);
        recordArea = REDADatabase_createExclusiveArea(database, 50, setupWorker);
        const REDAHashDefinition hashed{REDAHash_hashSimpleInt,
                                        static_cast<int32_t>(KEYS)};
        const REDAHashDefinition *hashes[2] = {nullptr, &hashed};
        const char *names[2] = {"bench", "hashed bench"};
        for (int kind : {ONE_BUCKET, HASHED}) {
            REDAWeakReference table;
            REDADatabase_createTable(database, &table, names[kind], &keyType,
                                     nullptr, &valueType, hashes[kind],
                                     tableArea, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, setupWorker);
            perWorker[kind] = REDADatabase_createCursorPerWorker(database, &table);
            REDACursor *c = nullptr;
            REDACursorPerWorker_assertAndStartCursorFnc(perWorker[kind], &c,
                                                        nullptr, setupWorker);
            REDACursor_lockTable(c, nullptr);
            for (uint32_t k = 0; k < KEYS; ++k) {
                Payload p{{k, k, k, k, k, k, k, k}};
                REDACursor_assertAndReplaceRecord(c, nullptr, nullptr, nullptr,
                                                  &k, nullptr, &p, recordArea);
            }
            REDACursor_finish(c);
        }
    }
};

Tables &tables()
{
    static Tables *instance = new Tables; /* lives for the process */
    return *instance;
}

/* The standard alternative of a table: a container under a
 * std::shared_mutex. std::map for the one-bucket table (both ordered),
 * std::unordered_map for the hashed one. */
template <class Container>
struct Map {
    std::shared_mutex mutex;
    Container map;
    Map()
    {
        for (uint32_t k = 0; k < KEYS; ++k) map[k] = Payload{{k, k, k, k, k, k, k, k}};
    }
};
using OrderedMap = Map<std::map<uint32_t, Payload>>;
using HashedMap = Map<std::unordered_map<uint32_t, Payload>>;

template <class M>
M &map()
{
    static M *instance = new M;
    return *instance;
}

/* The writer of the running benchmark: one modification, then a pause. */
std::atomic<bool> writerStop{false};
std::thread writerThread;

template <typename Write>
void startWriter(Write write)
{
    writerStop = false;
    writerThread = std::thread([write] {
        std::mt19937 random(3);
        uint32_t sequence = 0;
        while (!writerStop.load(std::memory_order_relaxed)) {
            write(random() % KEYS, ++sequence);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
}

void stopWriter()
{
    writerStop = true;
    writerThread.join();
}

template <int KIND>
void writeTable(uint32_t key, uint32_t sequence)
{
    static REDAWorker *worker =
        REDAWorkerFactory_createWorker(tables().factory, "writer");
    REDACursor *c = nullptr;
    REDACursorPerWorker_assertAndStartCursorFnc(tables().perWorker[KIND], &c,
                                                nullptr, worker);
    REDACursor_lockTable(c, nullptr);
    int existed = 0;
    void *area = REDACursor_assertAndModifyReadWriteArea(
        c, nullptr, &existed, nullptr, &key, nullptr, tables().recordArea);
    if (area != nullptr) {
        Payload p;
        for (uint32_t &w : p.words) w = sequence;
        REDACursor_storeReadWriteWords(area, &p, sizeof p);
    }
    REDACursor_finish(c);
}

template <class M>
void writeMap(uint32_t key, uint32_t sequence)
{
    std::unique_lock<std::shared_mutex> lock(map<M>().mutex);
    for (uint32_t &w : map<M>().map[key].words) w = sequence;
}

template <int KIND>
void tableReadPath(benchmark::State &state)
{
    Tables &t = tables();
    if (state.thread_index() == 0) startWriter(writeTable<KIND>);
    REDAWorker *worker = REDAWorkerFactory_createWorker(t.factory, "reader");
    std::mt19937 random(static_cast<uint32_t>(state.thread_index() + 11));
    Payload copy;
    for (auto _ : state) {
        const uint32_t key = random() % KEYS;
        REDACursor *c = nullptr;
        REDACursorPerWorker_assertAndStartCursorFnc(t.perWorker[KIND], &c,
                                                    nullptr, worker);
        if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy, 0, 0);
        }
        REDACursor_finish(c);
        benchmark::DoNotOptimize(copy);
    }
    REDAWorkerFactory_destroyWorker(t.factory, worker);
    if (state.thread_index() == 0) stopWriter();
}

void BM_TableReadPath(benchmark::State &state)
{
    tableReadPath<ONE_BUCKET>(state);
}
BENCHMARK(BM_TableReadPath)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

template <class M>
void mapReadPath(benchmark::State &state)
{
    M &m = map<M>();
    if (state.thread_index() == 0) startWriter(writeMap<M>);
    std::mt19937 random(static_cast<uint32_t>(state.thread_index() + 11));
    Payload copy;
    for (auto _ : state) {
        const uint32_t key = random() % KEYS;
        {
            std::shared_lock<std::shared_mutex> lock(m.mutex);
            auto it = m.map.find(key);
            if (it != m.map.end()) copy = it->second;
        }
        benchmark::DoNotOptimize(copy);
    }
    if (state.thread_index() == 0) stopWriter();
}

void BM_TableReadPath_Baseline(benchmark::State &state)
{
    mapReadPath<OrderedMap>(state);
}
BENCHMARK(BM_TableReadPath_Baseline)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_TableReadPath_Hashed_Baseline(benchmark::State &state)
{
    mapReadPath<HashedMap>(state);
}
BENCHMARK(BM_TableReadPath_Hashed_Baseline)
    ->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_TableReadPath_Hashed(benchmark::State &state)
{
    tableReadPath<HASHED>(state);
}
BENCHMARK(BM_TableReadPath_Hashed)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

/* One record update of a message, as the layers above make it: the
 * record's reference was kept when it was created. */
void BM_CursorUpdateCycle(benchmark::State &state)
{
    Tables &t = tables();
    static REDAWorker *worker = REDAWorkerFactory_createWorker(t.factory, "updater");
    REDAWeakReference references[16];
    {
        REDACursor *c = nullptr;
        REDACursorPerWorker_assertAndStartCursorFnc(t.perWorker[HASHED], &c, nullptr,
                                                    worker);
        REDACursor_lockTable(c, nullptr);
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t key = k * (KEYS / 16);
            REDACursor_gotoKeyEqual(c, nullptr, &key);
            REDACursor_getWeakReference(c, nullptr, &references[k]);
        }
        REDACursor_finish(c);
    }
    uint32_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(t.perWorker[HASHED], &c,
                                                         nullptr, worker)) {
            state.SkipWithError("start");
            break;
        }
        if (REDACursor_gotoWeakReference(c, nullptr, &references[sequence & 15])) {
            Payload *area =
                static_cast<Payload *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (area != nullptr) {
                Payload p;
                for (uint32_t &w : p.words) w = sequence;
                REDACursor_storeReadWriteWords(area, &p, sizeof p);
                REDACursor_finishReadWriteArea(c);
            }
        }
        REDACursor_finish(c);
    }
}
BENCHMARK(BM_CursorUpdateCycle);

/* The same update with standard parts. A kept reference may outlive its
 * record (another thread removes it), so the reference is an index and an
 * epoch, resolved under the table's std::shared_mutex (which a removal
 * takes exclusively) and checked against the record's epoch; the record's
 * std::mutex then guards its modification. This is what the cursor's
 * start, its weak-reference check and the record's area do. */
void BM_CursorUpdateCycle_Baseline(benchmark::State &state)
{
    struct Record {
        std::mutex mutex;
        int32_t epoch = 1; /* changes when the slot is reused */
        Payload payload;
    };
    struct Reference {
        int index;
        int32_t epoch;
    };
    static std::shared_mutex table;
    static Record records[16];
    Reference references[16];
    for (int k = 0; k < 16; ++k) references[k] = Reference{k, records[k].epoch};
    uint32_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        const Reference &reference = references[sequence & 15];
        std::shared_lock<std::shared_mutex> resolving(table);
        Record &r = records[reference.index];
        if (r.epoch != reference.epoch) continue; /* removed since */
        std::lock_guard<std::mutex> lock(r.mutex);
        for (uint32_t &w : r.payload.words) w = sequence;
        benchmark::DoNotOptimize(r.payload);
    }
}
BENCHMARK(BM_CursorUpdateCycle_Baseline);

/* A session without moves: start (the table epoch published before any
 * record is read) and finish. */
void BM_CursorStart(benchmark::State &state)
{
    Tables &t = tables();
    REDAWorker *worker = REDAWorkerFactory_createWorker(t.factory, "starter");
    for (auto _ : state) {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(t.perWorker[ONE_BUCKET], &c,
                                                         nullptr, worker)) {
            state.SkipWithError("start");
            break;
        }
        benchmark::DoNotOptimize(c);
        REDACursor_finish(c);
        benchmark::ClobberMemory();
    }
    REDAWorkerFactory_destroyWorker(t.factory, worker);
}
BENCHMARK(BM_CursorStart)->Threads(1)->Threads(4)->UseRealTime();

void BM_CursorStart_Baseline(benchmark::State &state)
{
    static std::shared_mutex table;
    for (auto _ : state) {
        table.lock_shared();
        benchmark::ClobberMemory();
        table.unlock_shared();
    }
}
BENCHMARK(BM_CursorStart_Baseline)->Threads(1)->Threads(4)->UseRealTime();

/* The frames of the open below log nothing: every step succeeds. */
void logNothing(int, int, const char *, const JIXLogMessageRecord *, const char *) {}
const REDACursorFrameLogger QUIET = {logNothing, 0};

void BM_CursorRecordOpen(benchmark::State &state)
{
    Tables &t = tables();
    static REDAWorker *worker = REDAWorkerFactory_createWorker(t.factory, "opener");
    REDAWeakReference reference;
    {
        REDACursorFrameOf<1> frame(&QUIET, "bench", worker);
        REDACursor *c = frame.start(t.perWorker[HASHED], "hashed bench", true);
        const uint32_t key = KEYS / 2;
        if (c == nullptr || !REDACursor_gotoKeyEqual(c, nullptr, &key) ||
            !REDACursor_getWeakReference(c, nullptr, &reference)) {
            state.SkipWithError("no record");
            return;
        }
    }
    uint32_t sequence = 0;
    for (auto _ : state) {
        REDACursorFrameOf<1> frame(&QUIET, "bench", worker);
        REDACursor *c = frame.start(t.perWorker[HASHED], "hashed bench");
        REDACursorFrameRecord record;
        if (c == nullptr || !frame.open(c, &reference, "hashed bench", &record)) {
            state.SkipWithError("open");
            break;
        }
        ++sequence;
        REDACursor_storeReadWriteWords(&static_cast<Payload *>(record.readWrite)->words[1],
                                       &sequence, sizeof sequence);
    }
}
BENCHMARK(BM_CursorRecordOpen);

void BM_CursorRecordOpen_Baseline(benchmark::State &state)
{
    static std::mutex mutex;
    static Payload record;
    uint32_t sequence = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(mutex);
        ++sequence;
        __atomic_store_n(&record.words[1], sequence, __ATOMIC_RELAXED);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CursorRecordOpen_Baseline);

}  // namespace
