/*
 * Tests the life cycle of a database that runs its own cleanup thread: start, periodic cleanup,
 * shutdown, stop and delete, together with the calls it refuses. The fixture supplies the worker
 * factory, exclusive area, timer, listener and property that a new database is built from, and its
 * callbacks count what the thread does. A test closes the timer's gate to hold the thread in state
 * 0, or waits for state 1 before it goes on. The order that succeeds is create, state 1, shutdown,
 * onStopped, delete; a shutdown in state 0, or a delete in state 0 or 1, returns 0 and logs
 * "!precondition".
 */
#include "event/ActiveDatabase.h"

#include "event/EventLog.h"

#include "EventTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include "datastruct/Cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

/* A smart timer whose start waits until the test releases it, so the
 * thread stays in state 0 as long as the test needs. */
struct GatedTimer {
    // The start callback casts the timer pointer it is given back to the whole struct, which holds
    // only while this member is at offset 0.
    JIXEventTimer timer; /* first: handed to the active database */
    JIXEventTimer *inner = nullptr;
    // Open by default, so only a test that sets this to false before create() holds the thread
    // back. Atomic because the test writes it while the database's thread polls it.
    std::atomic<bool> open{true};

    GatedTimer()
    {
        inner = JIXEventSmartTimer_new();
        // A struct copy: the other function pointers stay those of the smart timer and only start
        // is replaced. The original is kept in inner because the destructor has to delete that
        // one, not the copy.
        timer = *inner;
        // A lambda without captures, as it must convert to a plain function pointer; it finds the
        // gate through its argument instead. It polls every 1 ms and reports success with 1 once
        // the gate is open.
        timer.start = [](JIXEventTimer *t) {
            GatedTimer *self = reinterpret_cast<GatedTimer *>(t);
            while (!self->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 1;
        };
    }
    ~GatedTimer() { JIXEventSmartTimer_delete(inner); }
};

/* The listener with a counter of its cleanup calls. */
struct CleanupListener {
    JIXEventActiveDatabaseListener base; /* first: handed to the database */
    // A pointer rather than the counter itself: onCleanup gets the listener as const, and can
    // still increment what this points to.
    std::atomic<int> *cleanups;
};

// Owns what a database borrows, so each test has to delete its database before it ends: TearDown
// destroys the area and the factory, and the timer and listener go with the fixture.
class ActiveDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = REDAWorkerFactory_new(16);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        area = REDAWorkerFactory_createExclusiveArea(factory, 100);
        // The callbacks are plain function pointers, so the fixture reaches them through the param
        // pointer set beside each.
        listener.base.thread.onStarted = [](void *, void *p, REDAWorker *) {
            ++static_cast<ActiveDatabaseTest *>(p)->started;
        };
        listener.base.thread.onStartedParam = this;
        listener.base.thread.onStopped = [](void *owner, void *p, REDAWorker *) {
            // The state is stored before stopped is incremented, so a test that has seen stopped
            // reach 1 can rely on stateAtStop.
            ActiveDatabaseTest *self = static_cast<ActiveDatabaseTest *>(p);
            /* Runs inside the database area, before state 8. */
            self->stateAtStop = __atomic_load_n(
                &static_cast<JIXEventActiveDatabase *>(owner)->state,
                __ATOMIC_ACQUIRE);
            ++self->stopped;
        };
        listener.base.thread.onStoppedParam = this;
        listener.base.onCleanup = [](const JIXEventActiveDatabaseListener *l,
                                     REDAWorker *) {
            ++*reinterpret_cast<const CleanupListener *>(l)->cleanups;
        };
        listener.cleanups = &cleanups;
        property = JIXEventActiveDatabaseProperty_default();
        // The fraction counts units of 2^-32 s: 0x0CCCCCCD is 214748365, and divided by 4294967296
        // that gives 0.05 s. The default of 30 s would make the tests that wait for several
        // cleanups far too slow.
        property.cleanupPeriod = JIXNtpTime{0, 0x0CCCCCCD}; /* 50 ms */
    }
    void TearDown() override
    {
        REDAWorkerFactory_destroyExclusiveArea(factory, area);
        REDAWorkerFactory_delete(factory);
    }
    // Reads property at the time of the call, so a test changes its fields first. Without an
    // argument the thread factory is null.
    JIXEventActiveDatabase *create(JIXOsapiThreadFactory *threadFactory = nullptr)
    {
        return JIXEventActiveDatabase_new(factory, area, &gated.timer, &listener.base,
                                          &property, threadFactory, worker);
    }
    int32_t state(JIXEventActiveDatabase *d)
    {
        // The database's thread changes the state while the test polls it, hence the atomic load.
        return __atomic_load_n(&d->state, __ATOMIC_ACQUIRE);
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *area = nullptr;
    GatedTimer gated;
    CleanupListener listener{};
    JIXEventActiveDatabaseProperty property{};
    // Incremented in callbacks and read by the test's thread, hence atomic.
    std::atomic<int> started{0}, stopped{0}, cleanups{0};
    std::atomic<int> stateAtStop{-1};
};

TEST_F(ActiveDatabaseTest, DefaultsAndName)
{
    JIXEventActiveDatabaseProperty defaults = JIXEventActiveDatabaseProperty_default();
    EXPECT_EQ(defaults.cleanupPeriod.sec, 30);
    EXPECT_EQ(defaults.cleanupPeriod.frac, 0u);
    // These three fields produce the thread name expected below, which ends in the id 5.
    property.domainId = 0;
    property.threadNameId = 5;
    property.nameKind = 1;
    JIXEventActiveDatabase *d = create();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(REDAWorker_getName(d->threadRecord->worker), "rDtb000p5");
    JIXEventActiveDatabaseProperty out = {};
    // A marker value that getProperty must leave alone, while it fills in the period and the
    // database settings.
    out.domainId = 77;
    JIXEventActiveDatabase_getProperty(d, &out);
    EXPECT_EQ(out.cleanupPeriod.frac, property.cleanupPeriod.frac);
    EXPECT_EQ(out.database.skiplistNodeCount, 128);
    EXPECT_EQ(out.domainId, 77) << "name fields left as they were";
    // Shutdown is refused in state 0, so the thread has to be running first.
    ASSERT_TRUE(waitUntil([&] { return state(d) == 1; }));
    ASSERT_EQ(JIXEventActiveDatabase_shutdown(d, worker), 1);
    ASSERT_TRUE(waitUntil([&] { return stopped.load() == 1; }));
    EXPECT_EQ(JIXEventActiveDatabase_delete(d, worker), 1);
}

TEST_F(ActiveDatabaseTest, EarlyShutdownAndDeleteWhileRunningRefused)
{
    // Closed before create(), otherwise the thread could pass state 0 before the shutdown is
    // tried.
    gated.open = false;
    JIXEventActiveDatabase *d = create();
    ASSERT_NE(d, nullptr);
    {
        LogCapture log;
        EXPECT_EQ(JIXEventActiveDatabase_shutdown(d, worker), 0);
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    gated.open = true;
    ASSERT_TRUE(waitUntil([&] { return state(d) == 1 && started.load() == 1; }));
    {
        // A capture of its own, so that the message of the refused shutdown above cannot satisfy
        // this check.
        LogCapture log;
        EXPECT_EQ(JIXEventActiveDatabase_delete(d, worker), 0);
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    EXPECT_TRUE(waitUntil([&] { return cleanups.load() >= 2; }))
        << "still cleaning every period";
    ASSERT_EQ(JIXEventActiveDatabase_shutdown(d, worker), 1);
    ASSERT_TRUE(waitUntil([&] { return stopped.load() == 1; }));
    EXPECT_EQ(stateAtStop.load(), 4) << "onStopped runs before state 8";
    EXPECT_EQ(JIXEventActiveDatabase_delete(d, worker), 1);
}

/* A delete before the thread started (state 0) is refused like one while it
 * runs: the thread is about to run until a shutdown, which the deletion
 * would otherwise wait for without end. The deletion runs on a thread of
 * its own, so that a wait is caught by the timeout; a deletion caught
 * waiting is released by the shutdown it waits for. */
TEST_F(ActiveDatabaseTest, DeleteBeforeStartRefused)
{
    gated.open = false;
    JIXEventActiveDatabase *d = create();
    ASSERT_NE(d, nullptr);
    // The deletion runs on a second thread, which gets its own worker instead of sharing the
    // test's.
    REDAWorker *deleter = REDAWorkerFactory_createWorker(factory, "deleter");
    ASSERT_NE(deleter, nullptr);
    LogCapture log;
    std::future<int> deletion =
        std::async(std::launch::async, [&] { return JIXEventActiveDatabase_delete(d, deleter); });
    // The gate stays closed during these 3 s, so the deletion is judged with the thread still in
    // state 0.
    const bool returned = deletion.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    gated.open = true;
    if (!returned) {
        // The shutdown that frees the waiting deletion is itself refused before state 1. The
        // deletion has to be freed before the test ends, since the destructor of a future from
        // std::async blocks until its task returns.
        ASSERT_TRUE(waitUntil([&] { return state(d) == 1; }));
        EXPECT_EQ(JIXEventActiveDatabase_shutdown(d, worker), 1);
        EXPECT_EQ(deletion.get(), 1);
        FAIL() << "the deletion in state 0 waited for the thread";
    }
    EXPECT_EQ(deletion.get(), 0);
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
    ASSERT_TRUE(waitUntil([&] { return state(d) == 1 && started.load() == 1; }));
    ASSERT_EQ(JIXEventActiveDatabase_shutdown(d, worker), 1);
    ASSERT_TRUE(waitUntil([&] { return stopped.load() == 1; }));
    EXPECT_EQ(JIXEventActiveDatabase_delete(d, worker), 1);
}

/* After shutdown the thread keeps cleaning each period while a table is
 * left, and stops once a cleanup finds the database empty. */
TEST_F(ActiveDatabaseTest, ShutdownCleansUntilEmpty)
{
    JIXEventActiveDatabase *d = create();
    ASSERT_NE(d, nullptr);
    REDADatabase *db = d->database;
    REDAExclusiveArea *tableArea = REDADatabase_createExclusiveArea(db, 10, worker);
    ASSERT_NE(tableArea, nullptr);
    REDAOrderedDataType keyType{4, 4, REDAOrderedDataType_compareUInt, nullptr};
    REDAWeakReference table{};
    ASSERT_TRUE(REDADatabase_createTable(db, &table, "t", &keyType, nullptr, nullptr,
                                         nullptr, tableArea, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, worker));
    ASSERT_TRUE(waitUntil([&] { return state(d) == 1; }));
    ASSERT_EQ(JIXEventActiveDatabase_shutdown(d, worker), 1);
    // Taken after the shutdown. A cleanup already under way may account for one increment, so
    // waiting for three more proves that new ones still begin: from 5, for example, the wait lasts
    // until 8.
    const int before = cleanups.load();
    ASSERT_TRUE(waitUntil([&] { return cleanups.load() >= before + 3; }));
    EXPECT_EQ(stopped.load(), 0) << "a table is left";

    // Removing the table is what lets the thread stop. The cursor is bound, started and locks the
    // table before the removal, then is finished and unbound; the table's area is destroyed only
    // after the table that uses it.
    REDACursor cursor{};
    ASSERT_TRUE(REDADatabase_bindCursor(db, &cursor, &table, worker));
    ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    ASSERT_TRUE(REDACursor_removeTable(&cursor, nullptr, nullptr));
    REDACursor_finish(&cursor);
    ASSERT_TRUE(REDACursor_unbind(&cursor, worker));
    ASSERT_TRUE(REDADatabase_destroyExclusiveArea(db, tableArea, worker));

    ASSERT_TRUE(waitUntil([&] { return stopped.load() == 1; }));
    EXPECT_EQ(JIXEventActiveDatabase_delete(d, worker), 1);
    // Still 1 after the delete: onStopped ran once in the whole life of the database.
    EXPECT_EQ(stopped.load(), 1);
}

TEST_F(ActiveDatabaseTest, FailedThreadCreationDoesNotWait)
{
    // A thread factory whose create function returns null, so the database finds no thread to wait
    // for. Creation must then return null, which leaves the test nothing to shut down or delete.
    JIXOsapiThreadFactory *failing = JIXOsapiThreadFactory_new(
        [](JIXOsapiThreadFactory *, const char *, int, int, int,
           const JIXOsapiCpuBitmap *, JIXOsapiThreadOnSpawnedFunction,
           void *) -> JIXOsapiThread * { return nullptr; },
        [](JIXOsapiThreadFactory *, JIXOsapiThread *) {}, nullptr);
    ASSERT_NE(failing, nullptr);
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(create(failing), nullptr);
    /* Scaled for slow builds, but below the 5 s a wait for the thread
     * that never started would take. */
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                  .count(),
              std::min(1.0 * jixtest::timeScale(), 4.0));
    EXPECT_TRUE(log.contains("!create rDtb0000")) << log.text();
    JIXOsapiThreadFactory_delete(failing);
}

}  // namespace
