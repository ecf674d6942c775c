/* A bounded stress of the lock-free read path: 8 reader threads, 1 writer
 * and 1 cleanup thread on one table of self-checking records.
 * Readers use gotoKeyEqual, walks, weak references and optimistic copies;
 * the writer asserts, modifies and removes; cleanup loops. Checks: no
 * reader sees a freed (poisoned) record, no torn copy is accepted, no
 * reference lands on the wrong key, every record is finalized exactly once,
 * and a record a started cursor stands on survives until it finishes.
 * It runs on a table of one bucket and on a hashed table.
 * A second stress removes and deletes whole tables while reader threads
 * keep starting cursors on them: a start either fails or reads only live
 * (unpoisoned) records, and every record and table is finalized once. */
#include "datastruct/Cursor.h"
#include "datastruct/Database.h"

#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t KEYS = 256;
constexpr uint32_t POISON = 0xDEADBEEF;
constexpr int READERS = 8;
constexpr int MAX_INCARNATIONS = 1 << 22;

/* The read-write area: every word derives from key and sequence. */
struct Payload {
    uint32_t key;
    uint32_t sequence;
    uint32_t check[6];
};

uint32_t checkWord(uint32_t key, uint32_t sequence, int i)
{
    return (key * 2654435761u) ^ (sequence * 40503u) ^ (0x9E3779B9u * (i + 1));
}

Payload makePayload(uint32_t key, uint32_t sequence)
{
    Payload p;
    p.key = key;
    p.sequence = sequence;
    for (int i = 0; i < 6; ++i) p.check[i] = checkWord(key, sequence, i);
    return p;
}

bool payloadValid(const Payload &p, uint32_t key)
{
    if (p.key != key) return false;
    for (int i = 0; i < 6; ++i) {
        if (p.check[i] != checkWord(key, p.sequence, i)) return false;
    }
    return true;
}

uint32_t loadWord(const void *p)
{
    return __atomic_load_n(static_cast<const uint32_t *>(p), __ATOMIC_RELAXED);
}

/* Walks the whole table from the top: counts keys that are poisoned or out
 * of range (a freed record) and keys out of order within their bucket (the
 * whole table for a table of one bucket). */
void walkChecking(REDACursor *c, uint32_t keyCount, std::atomic<int> &useAfterFree,
                  std::atomic<int> &misordered)
{
    uint32_t previous = 0;
    bool first = true;
    int bucket = 0;
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        const uint32_t k = loadWord(REDACursor_getKeyFnc(c));
        if (k == POISON || k >= keyCount) ++useAfterFree;
        if (c->current->bucketIndex != bucket) {
            /* The walk went on in a later bucket. */
            if (c->current->bucketIndex < bucket) ++misordered;
            bucket = c->current->bucketIndex;
            first = true;
        }
        if (!first && k <= previous) ++misordered;
        previous = k;
        first = false;
    }
}

class DatabaseStress : public DatabaseFixture {
protected:
    DatabaseStress()
    {
        valueType = REDAOrderedDataType{static_cast<int32_t>(sizeof(Payload)), 4,
                                        nullptr, nullptr};
        readOnlyType = &incarnationType;
        finalizedFlags.reset(new std::atomic<uint8_t>[MAX_INCARNATIONS]);
        for (int i = 0; i < MAX_INCARNATIONS; ++i) finalizedFlags[i] = 0;
        for (auto &r : references) r = ~0ull;
    }

    /* Records its incarnation's finalize, then poisons the record so that a
     * reader still on it would notice. */
    void recordFinalized(void *key, void *readOnly, void *readWrite) override
    {
        const uint32_t id = loadWord(readOnly);
        if (id >= MAX_INCARNATIONS || finalizedFlags[id].exchange(1) != 0) {
            ++doubleFinalize;
        }
        __atomic_store_n(static_cast<uint32_t *>(key), POISON, __ATOMIC_RELAXED);
        Payload poison;
        std::memset(&poison, 0xDE, sizeof poison);
        REDACursor_storeReadWriteWords(readWrite, &poison, sizeof poison);
    }

    void reader(int seed)
    {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "reader");
        std::mt19937 random(static_cast<uint32_t>(seed));
        while (!stop.load(std::memory_order_relaxed)) {
            REDACursor *c = nullptr;
            if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &c, nullptr, w)) {
                ++failures;
                break;
            }
            const uint32_t key = random() % KEYS;
            const int mode = static_cast<int>(random() % 8);
            if (mode < 4) {
                if (REDACursor_gotoKeyEqual(c, nullptr, &key)) checkRecord(c, key, mode == 0);
            } else if (mode < 6) {
                const uint64_t packed =
                    __atomic_load_n(&references[key], __ATOMIC_RELAXED);
                REDAWeakReference ref = {database->weakReferenceManager,
                                         static_cast<int32_t>(packed >> 32),
                                         static_cast<int32_t>(packed)};
                if (packed != ~0ull && REDACursor_gotoWeakReference(c, nullptr, &ref)) {
                    ++referenceHits;
                    /* Stay a while: a reference that reached a record the
                     * cleanup may free shows here. */
                    for (int i = 0; i < 5; ++i) {
                        checkRecord(c, key, false);
                        std::this_thread::yield();
                    }
                }
            } else if (mode == 6) {
                walkChecking(c, KEYS, useAfterFree, misordered);
            } else {
                /* Stand on a record while the writer may remove it and
                 * cleanup runs: it must stay intact until finish. */
                if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
                    for (int i = 0; i < 20; ++i) {
                        std::this_thread::yield();
                        checkRecord(c, key, false);
                    }
                    ++heldChecks;
                }
            }
            REDACursor_finish(c);
        }
        REDAWorkerFactory_destroyWorker(factory, w);
    }

    void checkRecord(REDACursor *c, uint32_t key, bool allowLock)
    {
        if (loadWord(REDACursor_getKeyFnc(c)) != key) {
            ++(loadWord(REDACursor_getKeyFnc(c)) == POISON ? useAfterFree : wrongKey);
            return;
        }
        Payload copy;
        if (REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy, 0,
                                         allowLock ? 0 : 1)) {
            ++copies;
            if (!payloadValid(copy, key)) ++torn;
        }
    }

    void writer()
    {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "writer");
        std::mt19937 random(7);
        uint32_t sequence = 1;
        while (!stop.load(std::memory_order_relaxed)) {
            REDACursor *c = nullptr;
            if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &c, nullptr, w) ||
                !REDACursor_lockTable(c, nullptr)) {
                ++failures;
                break;
            }
            const uint32_t key = random() % KEYS;
            const int op = static_cast<int>(random() % 3);
            const uint32_t id = nextIncarnation;
            if (id >= MAX_INCARNATIONS) {
                REDACursor_finish(c);
                break;
            }
            if (op == 0) {
                int existed = 0;
                REDAWeakReference ref;
                void *area = REDACursor_assertAndModifyReadWriteArea(
                    c, nullptr, &existed, &ref, &key, &id, recordArea);
                if (area == nullptr) {
                    ++failures;
                } else {
                    if (!existed) ++nextIncarnation;
                    const Payload p = makePayload(key, ++sequence);
                    /* Word by word, as a writer racing optimistic readers. */
                    for (size_t i = 0; i < sizeof p / 4; ++i) {
                        REDACursor_storeReadWriteWords(
                            static_cast<uint32_t *>(area) + i,
                            reinterpret_cast<const uint32_t *>(&p) + i, 4);
                    }
                    publish(key, ref);
                }
            } else if (op == 1) {
                int existed = 0;
                REDAWeakReference ref;
                const Payload p = makePayload(key, ++sequence);
                if (!REDACursor_assertAndReplaceRecord(c, nullptr, &existed, &ref,
                                                       &key, &id, &p, recordArea)) {
                    ++failures;
                } else {
                    if (!existed) ++nextIncarnation;
                    publish(key, ref);
                }
            } else if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
                if (!REDACursor_removeRecord(c, nullptr, nullptr)) ++failures;
                ++removals;
            }
            REDACursor_finish(c);
        }
        REDAWorkerFactory_destroyWorker(factory, w);
    }

    void publish(uint32_t key, const REDAWeakReference &ref)
    {
        const uint64_t packed = (static_cast<uint64_t>(static_cast<uint32_t>(ref.index)) << 32) |
                                static_cast<uint32_t>(ref.epoch);
        __atomic_store_n(&references[key], packed, __ATOMIC_RELAXED);
    }

    void cleaner()
    {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "cleanup");
        while (!stop.load(std::memory_order_relaxed)) {
            if (!REDADatabase_cleanup(database, nullptr, w)) ++failures;
            ++cleanups;
        }
        REDAWorkerFactory_destroyWorker(factory, w);
    }

    /* READERS readers, the writer and cleanup for a few seconds; then the
     * checks of the class comment. */
    void runReadersWriterAndCleanup()
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < READERS; ++i) threads.emplace_back([this, i] { reader(i + 1); });
        threads.emplace_back([this] { writer(); });
        threads.emplace_back([this] { cleaner(); });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        stop = true;
        for (auto &t : threads) t.join();
        dropTable();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(useAfterFree.load(), 0);
        EXPECT_EQ(torn.load(), 0);
        EXPECT_EQ(wrongKey.load(), 0);
        EXPECT_EQ(misordered.load(), 0);
        EXPECT_EQ(doubleFinalize.load(), 0);
        /* Every incarnation made was finalized, once. */
        EXPECT_EQ(finalized.load(), static_cast<int>(nextIncarnation));
        for (uint32_t i = 0; i < nextIncarnation; ++i) {
            ASSERT_EQ(finalizedFlags[i].load(), 1) << "incarnation " << i;
        }
        EXPECT_GT(copies.load(), 0);
        EXPECT_GT(referenceHits.load(), 0);
        EXPECT_GT(removals.load(), 0);
        EXPECT_GT(heldChecks.load(), 0);
        EXPECT_GT(cleanups.load(), 0);
        std::printf("copies %ld, reference hits %ld, held %ld, removals %ld, "
                    "cleanups %ld, incarnations %u\n",
                    copies.load(), referenceHits.load(), heldChecks.load(),
                    removals.load(), cleanups.load(), nextIncarnation);
    }

    REDAOrderedDataType incarnationType{4, 4, nullptr, nullptr};
    std::unique_ptr<std::atomic<uint8_t>[]> finalizedFlags;
    uint64_t references[KEYS];
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, useAfterFree{0}, torn{0}, wrongKey{0},
        misordered{0}, doubleFinalize{0};
    std::atomic<long> copies{0}, referenceHits{0}, heldChecks{0}, removals{0},
        cleanups{0};
    uint32_t nextIncarnation = 0; /* the writer's */
};

TEST_F(DatabaseStress, ReadersWriterAndCleanup)
{
    runReadersWriterAndCleanup();
}

/* The same on a hashed table: the readers' searches go by the key's bucket,
 * the walks bucket by bucket. */
class HashedDatabaseStress : public DatabaseStress {
protected:
    HashedDatabaseStress() { hashDefinition = &hashed; }
    const REDAHashDefinition hashed{REDAHash_hashSimpleInt, 17};
};

TEST_F(HashedDatabaseStress, ReadersWriterAndCleanup)
{
    ASSERT_EQ(table()->records->bucketCount, 17);
    runReadersWriterAndCleanup();
}

/* Rounds of one table each: filled, read by READERS threads that start,
 * walk and search it without pause, then removed and cleaned up while they
 * go on starting. Freed records are poisoned; the last cleanup of a round
 * releases the table's pool to the heap, where ASan sees any later read. */
class TableRemovalStress : public DatabaseFixture {
protected:
    static constexpr uint32_t ROUND_KEYS = 64;

    void recordFinalized(void *key, void *, void *) override
    {
        __atomic_store_n(static_cast<uint32_t *>(key), POISON, __ATOMIC_RELAXED);
    }

    void reader(int seed)
    {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "reader");
        std::mt19937 random(static_cast<uint32_t>(seed));
        while (!stop.load(std::memory_order_acquire)) {
            REDACursorPerWorker *current = roundTable.load(std::memory_order_acquire);
            if (current == nullptr) {
                /* Between rounds: acknowledge the last round that ended.
                 * ended is stored after the table is cleared, so this
                 * thread's uses of that round's table are all behind it. */
                readersIdle[seed].store(ended.load(std::memory_order_acquire),
                                        std::memory_order_release);
                std::this_thread::yield();
                continue;
            }
            REDACursor *c = nullptr;
            if (!REDACursorPerWorker_assertAndStartCursorFnc(current, &c, nullptr, w)) {
                /* Removed: a start that is refused still holds back the
                 * deletion for a moment, so give the cleanup a chance. */
                ++refusedStarts;
                std::this_thread::yield();
                continue;
            }
            ++starts;
            if (random() % 2 == 0) {
                walkChecking(c, ROUND_KEYS, useAfterFree, misordered);
            } else {
                const uint32_t key = random() % ROUND_KEYS;
                if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
                    std::this_thread::yield();
                    if (loadWord(REDACursor_getKeyFnc(c)) != key) ++useAfterFree;
                }
            }
            REDACursor_finish(c);
        }
        REDAWorkerFactory_destroyWorker(factory, w);
    }

    /* One round; returns false (after failing the test) when it stalls. */
    bool runRound(int number)
    {
        REDAWeakReference ref{};
        EXPECT_TRUE(REDADatabase_createTable(database, &ref, "round", &keyType, nullptr,
                                             &valueType, nullptr, tableArea, countTable,
                                             this, countRecord, this, nullptr, this,
                                             worker));
        REDACursorPerWorker *per = REDADatabase_createCursorPerWorker(database, &ref);
        EXPECT_NE(per, nullptr);
        if (per == nullptr) return false;
        REDACursor *c = static_cast<REDACursor *>(REDAWorker_assertObject(worker, per->registration));
        EXPECT_TRUE(c != nullptr && REDACursor_startFnc(c, nullptr) &&
                    REDACursor_lockTable(c, nullptr));
        for (uint32_t k = 0; k < ROUND_KEYS; ++k) {
            Value v{k, ~k};
            EXPECT_TRUE(REDACursor_assertAndReplaceRecord(c, nullptr, nullptr, nullptr, &k,
                                                          nullptr, &v, recordArea));
        }
        REDACursor_finish(c);
        const long startsBefore = starts.load();
        roundTable.store(per, std::memory_order_release);
        /* Let the readers in before the removal (bounded generously). */
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (starts.load() < startsBefore + 200 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(REDACursor_startFnc(c, nullptr) && REDACursor_lockTable(c, nullptr));
        EXPECT_TRUE(REDACursor_removeTable(c, nullptr, nullptr));
        REDACursor_finish(c);
        /* Clean up while the readers go on starting, until the table is
         * deleted: its record in the table of tables is then removed. */
        const int tablesBefore = tableFinalized.load();
        while (tableFinalized.load() == tablesBefore) {
            EXPECT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "round " << number << ": the table was not deleted";
                return false;
            }
        }
        roundTable.store(nullptr, std::memory_order_seq_cst);
        ended.store(number, std::memory_order_release);
        for (int i = 0; i < READERS; ++i) {
            while (readersIdle[i].load(std::memory_order_acquire) != number) {
                if (std::chrono::steady_clock::now() > limit) {
                    ADD_FAILURE() << "round " << number << ": reader " << i << " stalled";
                    return false;
                }
                std::this_thread::yield();
            }
        }
        REDADatabase_destroyCursorPerWorker(database, per, worker);
        /* The table's own structure and pool go with this cleanup. */
        EXPECT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
        return true;
    }

    std::atomic<REDACursorPerWorker *> roundTable{nullptr};
    std::atomic<int> ended{0}; /* the last round whose table was cleared */
    std::atomic<int> readersIdle[READERS] = {};
    std::atomic<bool> stop{false};
    std::atomic<long> starts{0}, refusedStarts{0};
    std::atomic<int> useAfterFree{0}, misordered{0};
};

TEST_F(TableRemovalStress, CursorsStartWhileTablesAreRemovedAndDeleted)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < READERS; ++i) threads.emplace_back([this, i] { reader(i); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end && runRound(rounds + 1)) ++rounds;
    stop.store(true, std::memory_order_release);
    for (auto &t : threads) t.join();
    EXPECT_EQ(useAfterFree.load(), 0);
    EXPECT_EQ(misordered.load(), 0);
    /* Every round's table and its records finalized, each once (the
     * fixture's own table is still alive here). */
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(tableFinalized.load(), rounds);
    EXPECT_EQ(finalized.load(), rounds * static_cast<int>(ROUND_KEYS));
    EXPECT_GT(starts.load(), 0);
    EXPECT_GT(refusedStarts.load(), 0);
    std::printf("rounds %d, starts %ld, refused starts %ld, fence mode %d\n", rounds,
                starts.load(), refusedStarts.load(),
                __atomic_load_n(&REDATableEpoch_fenceMode, __ATOMIC_RELAXED));
}

}  // namespace
