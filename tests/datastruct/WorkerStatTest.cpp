/* The per-worker statistics registry: a published registration gives each
 * worker a record of its own, made once; withdrawing empties the slot and
 * destroys every record, and leaves a slot that holds another registration
 * alone; a worker polling the slot on its own thread while another thread
 * publishes and withdraws it sees NULL or a usable registration (run under
 * ThreadSanitizer through scripts/tsan-threads). */
#include "datastruct/WorkerStat.h"
#include "datastruct/WorkerStatRecord.h"

#include "platform/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Record {
    uint64_t writes;
};

std::atomic<int> made{0};
std::atomic<int> destroyed{0};

void *construct(void *, REDAWorker *)
{
    made.fetch_add(1);
    return new Record{0};
}

void destruct(void *object, void *, REDAWorker *)
{
    destroyed.fetch_add(1);
    delete static_cast<Record *>(object);
}

class WorkerStatRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        made = 0;
        destroyed = 0;
        factory = REDAWorkerFactory_new(8);
        ASSERT_NE(factory, nullptr);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        ASSERT_NE(worker, nullptr);
    }
    void TearDown() override { REDAWorkerFactory_delete(factory); }
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAObjectPerWorker *slot = nullptr;
};

TEST_F(WorkerStatRegistryTest, EachWorkerGetsItsOwnRecordUntilTheRegistrationIsWithdrawn)
{
    EXPECT_EQ(REDAWorkerStat_get(&slot, worker), nullptr) << "nothing published";
    ASSERT_EQ(REDAWorkerStat_register(&slot, factory, "stat", construct, destruct), 1);
    REDAObjectPerWorker *registration = REDAWorkerStat_registration(&slot);
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration, slot);
    EXPECT_EQ(REDAWorkerStat_get(&slot, nullptr), nullptr) << "no worker, no record";
    EXPECT_EQ(made.load(), 0) << "records are made on first use";

    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
    ASSERT_NE(other, nullptr);
    auto *mine = static_cast<Record *>(REDAWorkerStat_get(&slot, worker));
    auto *theirs = static_cast<Record *>(REDAWorkerStat_get(&slot, other));
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(REDAWorkerStat_get(&slot, worker), mine) << "made once";
    EXPECT_EQ(made.load(), 2);

    /* Another registration in the slot stays; this one is still destroyed. */
    REDAObjectPerWorker *stranger = nullptr;
    ASSERT_EQ(REDAWorkerStat_register(&stranger, factory, "stranger", construct, destruct), 1);
    REDAObjectPerWorker *held = slot;
    slot = stranger;
    REDAWorkerStat_unregister(&slot, held, factory, worker);
    EXPECT_EQ(slot, stranger);
    EXPECT_EQ(destroyed.load(), 2) << "both records of the withdrawn registration";
    REDAWorkerStat_unregister(&slot, slot, factory, worker);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(REDAWorkerStat_get(&slot, worker), nullptr);
    REDAWorkerStat_unregister(&slot, nullptr, factory, worker); /* ignored */
    REDAWorkerFactory_destroyWorker(factory, other);
}

/* The layers' records: a registration through the record templates makes
 * each worker a zero-filled record of the heap on first use, none when the
 * heap refuses (the next use tries again), and withdrawing frees them all
 * (LeakSanitizer checks nothing stays). */
struct LayerRecord {
    uint64_t counts[6];
    int32_t lastSec;
    uint32_t lastFrac;
};

TEST_F(WorkerStatRegistryTest, RecordTemplatesMakeZeroFilledHeapRecordsUntilWithdrawn)
{
    ASSERT_EQ(REDAWorkerStat_register(&slot, factory, "layer",
                                      REDAWorkerStat_constructRecord<LayerRecord>,
                                      REDAWorkerStat_destructRecord<LayerRecord>),
              1);
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(REDAWorkerStat_get(&slot, worker), nullptr) << "the heap refused the record";
    JIXOsapiHeapTestSupport_failNthAllocation(0);

    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
    ASSERT_NE(other, nullptr);
    auto *mine = static_cast<LayerRecord *>(REDAWorkerStat_get(&slot, worker));
    auto *theirs = static_cast<LayerRecord *>(REDAWorkerStat_get(&slot, other));
    ASSERT_NE(mine, nullptr) << "made on the use after the refusal";
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(mine, theirs);
    const LayerRecord zero{};
    EXPECT_EQ(std::memcmp(mine, &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(theirs, &zero, sizeof zero), 0);
    mine->counts[5] = 7;
    EXPECT_EQ(static_cast<LayerRecord *>(REDAWorkerStat_get(&slot, worker))->counts[5], 7u);

    REDAWorkerStat_unregister(&slot, REDAWorkerStat_registration(&slot), factory, worker);
    EXPECT_EQ(slot, nullptr);
    REDAWorkerFactory_destroyWorker(factory, other);

    LayerRecord *alone = REDAWorkerStat_newRecord<LayerRecord>();
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(std::memcmp(alone, &zero, sizeof zero), 0);
    REDAWorkerStat_deleteRecord(alone);
    REDAWorkerStat_deleteRecord<LayerRecord>(nullptr); /* ignored */
}

/* Workers on their own threads poll the slot while the main thread
 * publishes it; each then writes only its own record. After they stop the
 * main thread reads every record whole, then withdraws the registration. */
TEST_F(WorkerStatRegistryTest, WorkersPollingTheSlotWhileItIsPublishedKeepTheirOwnCounts)
{
    constexpr int THREADS = 4;
    constexpr uint64_t WRITES = 20000;
    std::vector<REDAWorker *> workers;
    for (int i = 0; i < THREADS; ++i) {
        workers.push_back(REDAWorkerFactory_createWorker(factory, "poller"));
        ASSERT_NE(workers.back(), nullptr);
    }
    std::vector<Record *> records(THREADS, nullptr);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            started.fetch_add(1);
            Record *r = nullptr;
            while ((r = static_cast<Record *>(REDAWorkerStat_get(&slot, workers[i]))) == nullptr) {
                std::this_thread::yield();
            }
            for (uint64_t n = 0; n < WRITES; ++n) ++r->writes;
            records[i] = r;
        });
    }
    while (started.load() < THREADS) std::this_thread::yield();
    ASSERT_EQ(REDAWorkerStat_register(&slot, factory, "stat", construct, destruct), 1);
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < THREADS; ++i) {
        ASSERT_NE(records[i], nullptr);
        EXPECT_EQ(records[i]->writes, WRITES) << i;
        for (int j = 0; j < i; ++j) EXPECT_NE(records[i], records[j]);
    }
    REDAWorkerStat_unregister(&slot, REDAWorkerStat_registration(&slot), factory, worker);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(destroyed.load(), THREADS);
    for (REDAWorker *w : workers) REDAWorkerFactory_destroyWorker(factory, w);
}

}  // namespace
