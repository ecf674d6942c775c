/*
 * Checks a 64-bit counter whose operations run on behalf of a worker and under the exclusive area
 * given at initialization. One test follows exact values on a single thread, including a refused
 * entry; the other lets four threads, each with its own worker, share one counter. Both create the
 * factory before its areas and workers and delete it last.
 */
#include "datastruct/AtomicCounter.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(AtomicLongLong, IncrementDecrementAndLevels)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(1);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "w");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 20);
    REDAAtomicLongLong counter;
    ASSERT_EQ(REDAAtomicLongLong_initialize(&counter, area), 1);
    int64_t value = -1;
    ASSERT_TRUE(REDAAtomicLongLong_increment(&counter, &value, worker));
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(REDAAtomicLongLong_decrement(&counter, &value, worker));
    EXPECT_EQ(value, 0);
    // The counter must leave its area before returning, on both calls above.
    EXPECT_EQ(REDAExclusiveArea_getOwner(area), nullptr);
    /* Past 32 bits. */
    counter.value = 0xFFFFFFFFLL;
    // 0xFFFFFFFF is the largest unsigned 32-bit value, so a carry lost at that width would give 0
    // here.
    ASSERT_TRUE(REDAAtomicLongLong_increment(&counter, &value, worker));
    EXPECT_EQ(value, 0x100000000LL);
    /* A caller holding a higher area may not use it: logged, 0. */
    REDAExclusiveArea *higher = REDAWorkerFactory_createExclusiveArea(factory, 30);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, higher));
    {
        LogCapture log;
        EXPECT_EQ(REDAAtomicLongLong_increment(&counter, &value, worker), 0);
        EXPECT_TRUE(log.contains("!enter worker (value EA)'s exclusive area\n"));
    }
    REDAWorker_leaveExclusiveArea(worker, nullptr, higher);
    // The refused increment must not have touched the value.
    EXPECT_EQ(counter.value, 0x100000000LL);
    REDAAtomicLongLong_finalize(&counter);
    REDAWorkerFactory_destroyExclusiveArea(factory, higher);
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}

TEST(AtomicLongLong, ThreadsThroughTheirWorkers)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(1);
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 5);
    REDAAtomicLongLong counter;
    REDAAtomicLongLong_initialize(&counter, area);
    std::vector<std::thread> threads;
    std::vector<int64_t> last(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "t");
            int64_t v = 0, previous = 0;
            for (int i = 0; i < 5000; ++i) {
                EXPECT_TRUE(REDAAtomicLongLong_increment(&counter, &v, worker));
                // Each call reports the value after its own increment, and other threads only add,
                // so even equal values would mean a lost update.
                EXPECT_GT(v, previous) << "values a thread sees only grow";
                previous = v;
            }
            last[t] = v;
            REDAWorkerFactory_destroyWorker(factory, worker);
        });
    }
    for (auto &t : threads) t.join();
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "reader");
    int64_t value = 0;
    ASSERT_TRUE(REDAAtomicLongLong_read(&counter, &value, worker));
    // Four threads times 5000 increments; all were joined before the read, so the total is final.
    EXPECT_EQ(value, 20000);
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}

}  // namespace
