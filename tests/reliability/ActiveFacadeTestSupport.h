/* Test support of the active facade: a participant-like set-up with an
 * active database (real clean-up thread), a configurator, the facade's
 * area above the service levels, transports (intra-process ones presented
 * under a chosen class, and the real UDPv4 transport on 127.0.0.1), and a
 * thread listener that records every start and end by thread name.
 * Threads: the recorder is called from the facade's threads (mutex). */
#ifndef TESTS_RELIABILITY_ACTIVEFACADETESTSUPPORT_H
#define TESTS_RELIABILITY_ACTIVEFACADETESTSUPPORT_H

#include "reliability/ActiveFacade.h"

#include "event/ActiveDatabase.h"
#include "netio/NetioTestSupport.h"
#include "transport/Udp.h"

#include "platform/MonotonicClock.h"

#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

/* Records, by thread name, how often each thread reported its start and
 * its end. */
struct ThreadReports {
    COMMENDActiveFacadeThreadListener listener;
    std::mutex mutex;
    std::map<std::string, std::pair<int, int>> byName; /* starts, ends */

    ThreadReports()
    {
        listener.onStarted = &ThreadReports::started;
        listener.onStartedData = this;
        listener.onStopped = &ThreadReports::stopped;
        listener.onStoppedData = this;
    }
    static void started(COMMENDActiveFacade *, void *data, REDAWorker *worker)
    {
        ThreadReports *me = static_cast<ThreadReports *>(data);
        std::lock_guard<std::mutex> lock(me->mutex);
        ++me->byName[REDAWorker_getName(worker)].first;
    }
    static void stopped(COMMENDActiveFacade *, void *data, REDAWorker *worker)
    {
        ThreadReports *me = static_cast<ThreadReports *>(data);
        std::lock_guard<std::mutex> lock(me->mutex);
        ++me->byName[REDAWorker_getName(worker)].second;
    }
    std::map<std::string, std::pair<int, int>> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return byName;
    }
    /* Returns: the number of names starting with prefix that started. */
    int startedWithPrefix(const std::string &prefix)
    {
        int n = 0;
        for (const auto &e : snapshot()) {
            if (e.first.compare(0, prefix.size(), prefix) == 0 && e.second.first > 0) ++n;
        }
        return n;
    }
};

/* Polls done every millisecond for at most the scaled bound. */
template <typename F>
bool eventually(F done, std::chrono::milliseconds bound = std::chrono::milliseconds(10000))
{
    const auto end = std::chrono::steady_clock::now() + jixtest::scaled(bound);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* Passes of the database clean-up thread, counted before each. */
inline std::atomic<int> g_databaseCleanups{0};

class ActiveFacadeFixture : public ::testing::Test {
protected:
    static constexpr int32_t kIntraClass = 3;

    static void onCleanup(const JIXEventActiveDatabaseListener *, REDAWorker *)
    {
        ++g_databaseCleanups;
    }

    static void onConfiguratorShutdown(JIXNetioConfigurator *, void *param, REDAWorker *)
    {
        static_cast<ActiveFacadeFixture *>(param)->configuratorDown = 1;
    }

    void SetUp() override
    {
        clock = JIXMonotonicClock_new();
        ASSERT_NE(clock, nullptr);
        factory = REDAWorkerFactory_new(objectsPerWorker);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        JIXEventActiveDatabaseProperty dp = JIXEventActiveDatabaseProperty_default();
        dp.cleanupPeriod.sec = 30; /* only wake-ups make it clean */
        if (databaseProperty != nullptr) dp.database = *databaseProperty;
        if (makeActiveDatabase) {
            activeDatabase = makeActiveDatabase(dp, factory, databaseArea, worker, &databaseTimer);
        } else {
            databaseTimer = JIXEventSmartTimer_new();
            databaseListener.onCleanup = onCleanup;
            activeDatabase = JIXEventActiveDatabase_new(factory, databaseArea, databaseTimer,
                                                        &databaseListener, &dp, nullptr, worker);
        }
        ASSERT_NE(activeDatabase, nullptr);
        database = activeDatabase->database;
        /* Services 10 to 30 < facade 40 < its receiver's records 41 <
         * configurator 50 < database 100. */
        configuratorArea = REDADatabase_createExclusiveArea(database, 50, worker);
        facadeArea = REDADatabase_createExclusiveArea(database, 40, worker);
        configuratorListener.onShutdown = onConfiguratorShutdown;
        configuratorListener.param = this;
        configurator = JIXNetioConfigurator_new(nullptr, database, configuratorArea,
                                                &configuratorListener, worker);
        ASSERT_NE(configurator, nullptr);
    }

    void TearDown() override
    {
        for (COMMENDActiveFacade *f : facades) takeDown(f);
        facades.clear();
        if (configurator != nullptr) {
            EXPECT_TRUE(JIXNetioConfigurator_shutdown(configurator, worker));
            EXPECT_TRUE(eventually([&] {
                databaseTimer->wakeup(databaseTimer);
                return configuratorDown.load() == 1;
            }));
            JIXNetioConfigurator_delete(configurator, worker);
        }
        transports.clear();
        if (udp != nullptr) udp->delete_cEA(udp, nullptr);
        REDADatabase_destroyExclusiveArea(database, configuratorArea, worker);
        REDADatabase_destroyExclusiveArea(database, facadeArea, worker);
        if (unmakeActiveDatabase) {
            unmakeActiveDatabase(worker);
        } else {
            EXPECT_EQ(1, JIXEventActiveDatabase_shutdown(activeDatabase, worker));
            EXPECT_TRUE(eventually([&] {
                return __atomic_load_n(&activeDatabase->state, __ATOMIC_ACQUIRE) ==
                       JIX_EVENT_ACTIVE_DATABASE_STATE_STOPPED;
            }));
            EXPECT_EQ(1, JIXEventActiveDatabase_delete(activeDatabase, worker));
            JIXEventSmartTimer_delete(databaseTimer);
        }
        REDAWorkerFactory_destroyExclusiveArea(factory, databaseArea);
        REDAWorkerFactory_delete(factory);
        JIXMonotonicClock_delete(clock);
    }

    /* The three phases; each must succeed. */
    void takeDown(COMMENDActiveFacade *f)
    {
        EXPECT_EQ(1, COMMENDActiveFacade_preShutdownWakeup(f, worker));
        EXPECT_EQ(1, COMMENDActiveFacade_shutdown(f, worker));
        EXPECT_EQ(0, f->threadCount);
        EXPECT_EQ(0, f->activeObjectCount);
        COMMENDActiveFacade_delete(f, worker);
    }

    /* Reads f's thread count inside the facade's area, where it changes. */
    int32_t threadCountOf(COMMENDActiveFacade *f)
    {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, facadeArea));
        const int32_t count = f->threadCount;
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, facadeArea));
        return count;
    }

    COMMENDActiveFacadeProperty property(uint32_t host)
    {
        COMMENDActiveFacadeProperty p = COMMENDActiveFacadeProperty_default();
        p.hostId = host;
        p.appId = 0x20;
        p.instanceId = 0x30;
        p.domainId = 5;
        p.participantNumber = 3;
        p.participantNumberKind = 1;
        p.shutdownCleanupPeriod.sec = 0;
        p.shutdownCleanupPeriod.frac = 42949673; /* 10 ms */
        return p;
    }

    /* A facade the fixture takes down at the end (unless the test did). */
    COMMENDActiveFacade *make(const COMMENDActiveFacadeProperty &p,
                              JIXOsapiThreadFactory *receiveThreads = nullptr)
    {
        COMMENDActiveFacade *f = COMMENDActiveFacade_new(
            factory, activeDatabase, facadeArea, clock, clock, &reports.listener, &p,
            configurator, receiveThreads, nullptr, nullptr, worker);
        if (f != nullptr) facades.push_back(f);
        return f;
    }
    void forget(COMMENDActiveFacade *f)
    {
        for (auto i = facades.begin(); i != facades.end(); ++i) {
            if (*i == f) {
                facades.erase(i);
                return;
            }
        }
    }

    /* An intra-process transport (one shared in-memory queue). */
    void installIntra(int32_t messageSizeMax = 9216)
    {
        transports.emplace_back(
            new TestTransport("intra", kIntraClass, 0, messageSizeMax, 1024));
        JIXNetioAliasList list = {};
        const uint8_t zero[16] = {};
        ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(
            configurator, nullptr, transports.back()->plugin, list, zero, worker));
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    }

    /* The real UDPv4 transport. */
    void installUdp()
    {
        udp = installUdpv4(configurator, worker);
    }

public:
    /* When set before SetUp: makes the active database (from the
     * fixture's property, with its worker factory, database area and
     * worker) and its timer in place of the fixture's own; the other
     * stops and frees both at TearDown, as a participant's own database
     * part does. */
    std::function<JIXEventActiveDatabase *(const JIXEventActiveDatabaseProperty &,
                                           REDAWorkerFactory *, REDAExclusiveArea *,
                                           REDAWorker *, JIXEventTimer **timer)>
        makeActiveDatabase;
    std::function<void(REDAWorker *)> unmakeActiveDatabase;
    /* The database's properties (NULL: the defaults), set before SetUp. */
    const REDADatabaseProperty *databaseProperty = nullptr;

protected:
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    JIXEventTimer *databaseTimer = nullptr;
    JIXEventActiveDatabaseListener databaseListener = {};
    JIXEventActiveDatabase *activeDatabase = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *configuratorArea = nullptr;
    REDAExclusiveArea *facadeArea = nullptr;
    JIXNetioConfiguratorListener configuratorListener = {};
    JIXNetioConfigurator *configurator = nullptr;
    std::atomic<int> configuratorDown{0};
    JIXClock *clock = nullptr;
    ThreadReports reports;
    std::vector<COMMENDActiveFacade *> facades;
    std::vector<std::unique_ptr<TestTransport>> transports;
    VEXA_Transport_Plugin *udp = nullptr;
    /* Per-worker object slots of the factory; a fixture whose tests hold
     * many per-worker cursors raises it before SetUp. */
    int objectsPerWorker = 64;
};

#endif
