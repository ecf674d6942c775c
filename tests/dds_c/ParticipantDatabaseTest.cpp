/* The domain participant's database part: its cleanup thread's name and
 * callbacks, the stop within the shutdown time-out, and a deletion that
 * frees nothing while the thread still runs. The presentation
 * participant's clean-up on every cycle is shown with two whole
 * participants (tests/presentation/TwoParticipantCleanupThreadsTest.cpp).
 * Threads: the test's and the cleanup thread. */
#include "dds_c/domain/DdsParticipantDatabase.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"
#include "platform/ThreadFactory.h"

#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

/* Polls done every millisecond for at most the scaled bound (10 s). */
template <typename F>
bool eventually(F done)
{
    const auto end = std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(10));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* The factory's thread listener, recording each call's worker name. */
struct RecordingThreadListener {
    DDS_DomainParticipantFactoryThreadListener listener{};
    std::mutex mutex;
    std::string startedOn, stoppedOn;
    std::atomic<int> started{0}, stopped{0};

    RecordingThreadListener()
    {
        listener.on_started = [](void *data, REDAWorker *w) {
            auto *self = static_cast<RecordingThreadListener *>(data);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->startedOn = REDAWorker_getName(w);
            ++self->started;
        };
        listener.on_started_data = this;
        listener.on_stopped = [](void *data, REDAWorker *w) {
            auto *self = static_cast<RecordingThreadListener *>(data);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->stoppedOn = REDAWorker_getName(w);
            ++self->stopped;
        };
        listener.on_stopped_data = this;
    }
};

/* A thread factory whose threads wait at a gate before their function
 * runs, so the cleanup thread stays in state 0 as long as the test needs. */
struct GatedThreads {
    struct Start {
        GatedThreads *gate;
        JIXOsapiThreadOnSpawnedFunction function;
        void *parameter;
    };
    JIXOsapiThreadFactory *factory = nullptr;
    std::atomic<bool> open{false};

    GatedThreads() { factory = JIXOsapiThreadFactory_new(create, destroy, this); }
    ~GatedThreads() { JIXOsapiThreadFactory_delete(factory); }

    static void *run(void *param)
    {
        Start start = *static_cast<Start *>(param);
        delete static_cast<Start *>(param);
        while (!start.gate->open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return start.function(start.parameter);
    }
    static JIXOsapiThread *create(JIXOsapiThreadFactory *f, const char *name, int priority,
                                  int options, int stackSize, const JIXOsapiCpuBitmap *cpus,
                                  JIXOsapiThreadOnSpawnedFunction function, void *parameter)
    {
        auto *start = new Start{static_cast<GatedThreads *>(JIXOsapiThreadFactory_getUserObject(f)),
                                function, parameter};
        JIXOsapiThread *thread = JIXOsapiThread_new(
            name, priority, options, stackSize > 0 ? stackSize : 0, cpus, run, start);
        if (thread == nullptr) delete start;
        return thread;
    }
    static void destroy(JIXOsapiThreadFactory *, JIXOsapiThread *thread)
    {
        JIXOsapiThread_delete(thread);
    }
};

class ParticipantDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = REDAWorkerFactory_new(16);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        area = REDAWorkerFactory_createExclusiveArea(factory, 50);
        property = JIXEventActiveDatabaseProperty_default();
        property.cleanupPeriod = JIXNtpTime{0, 0x0CCCCCCD}; /* 50 ms */
    }
    void TearDown() override
    {
        EXPECT_EQ(DDS_RETCODE_OK, DDS_DomainParticipantDatabase_finalize(&record, worker));
        REDAWorkerFactory_destroyExclusiveArea(factory, area);
        REDAWorkerFactory_delete(factory);
    }
    DDS_ReturnCode_t initialize(int32_t domain, int32_t id, int idGiven,
                                const DDS_DomainParticipantFactoryThreadListener *threads,
                                JIXOsapiThreadFactory *threadFactory = nullptr)
    {
        return DDS_DomainParticipantDatabase_initialize(&record, domain, id, idGiven, &property,
                                                        &shutdownTimeout, area, factory, threads,
                                                        threadFactory, worker);
    }
    int32_t state() const { return __atomic_load_n(&record.active_database->state, __ATOMIC_ACQUIRE); }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *area = nullptr;
    JIXEventActiveDatabaseProperty property{};
    JIXNtpTime shutdownTimeout = {15, 0};
    DDS_DomainParticipantDatabase record{};
};

/* The thread is named from the domain and the participant id (or the
 * generated id in hexadecimal), tells the thread listener on its own
 * worker, runs its cycles without a presentation participant, and a stop
 * waits for it. */
TEST_F(ParticipantDatabaseTest, ThreadNamedAndToldWithoutAPresentationParticipant)
{
    struct Case {
        int32_t domain, id;
        int idGiven;
        const char *name;
    };
    for (const Case &c : {Case{0, 5, 1, "rDtb000p5"}, Case{12, 0x1a2b, 0, "rDtb0121a2b"}}) {
        SCOPED_TRACE(c.name);
        RecordingThreadListener threads;
        ASSERT_EQ(DDS_RETCODE_OK, initialize(c.domain, c.id, c.idGiven, &threads.listener));
        EXPECT_TRUE(eventually([&] { return threads.started.load() == 1; }));
        /* no presentation participant: no per-cycle callback */
        EXPECT_EQ(nullptr, __atomic_load_n(&record.listener->base.onCleanup, __ATOMIC_ACQUIRE));
        for (int i = 0; i < 3; ++i) record.timer->wakeup(record.timer);
        EXPECT_EQ(DDS_RETCODE_OK, DDS_DomainParticipantDatabase_prefinalize(&record, worker));
        EXPECT_EQ(1, threads.stopped.load()) << "the stop waited for the thread";
        {
            std::lock_guard<std::mutex> lock(threads.mutex);
            EXPECT_EQ(c.name, threads.startedOn);
            EXPECT_EQ(c.name, threads.stoppedOn);
        }
        EXPECT_EQ(DDS_RETCODE_OK, DDS_DomainParticipantDatabase_finalize(&record, worker));
        EXPECT_EQ(nullptr, record.active_database);
        EXPECT_EQ(nullptr, record.listener);
        EXPECT_EQ(nullptr, record.timer);
        EXPECT_EQ(nullptr, record.shutdown_semaphore);
    }
}

/* Without a thread listener only the semaphore is given; a null record
 * and a stopped one are stopped and freed at once; a second stop is
 * refused by the active database. */
TEST_F(ParticipantDatabaseTest, StopsWithoutAThreadListenerAndRefusesASecondStop)
{
    EXPECT_EQ(DDS_RETCODE_OK, DDS_DomainParticipantDatabase_prefinalize(nullptr, worker));
    EXPECT_EQ(DDS_RETCODE_OK, DDS_DomainParticipantDatabase_finalize(nullptr, worker));
    ASSERT_EQ(DDS_RETCODE_OK, initialize(0, 1, 1, nullptr));
    EXPECT_TRUE(eventually([&] { return state() == JIX_EVENT_ACTIVE_DATABASE_STATE_RUNNING; }));
    EXPECT_EQ(DDS_RETCODE_OK, DDS_DomainParticipantDatabase_prefinalize(&record, worker));
    LogCapture log;
    EXPECT_EQ(DDS_RETCODE_ERROR, DDS_DomainParticipantDatabase_prefinalize(&record, worker));
    EXPECT_TRUE(log.contains("!shut down database")) << log.text();
}

/* A stop asked for before the cleanup thread has started (state 0) waits
 * for the start and stops the thread, so the deletion right after it frees
 * everything: a participant deleted at once after its creation. */
TEST_F(ParticipantDatabaseTest, AStopBeforeTheThreadStartedWaitsForItAndStopsIt)
{
    GatedThreads gated;
    ASSERT_EQ(DDS_RETCODE_OK, initialize(0, 3, 1, nullptr, gated.factory));
    EXPECT_EQ(JIX_EVENT_ACTIVE_DATABASE_STATE_CREATED, state());
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gated.open = true;
    });
    const DDS_ReturnCode_t stopped = DDS_DomainParticipantDatabase_prefinalize(&record, worker);
    opener.join();
    EXPECT_EQ(DDS_RETCODE_OK, stopped) << "the stop before the thread's start was refused";
    if (stopped != DDS_RETCODE_OK) {
        /* the thread left running would outlive the fixture */
        EXPECT_TRUE(eventually([&] { return state() == JIX_EVENT_ACTIVE_DATABASE_STATE_RUNNING; }));
        EXPECT_EQ(DDS_RETCODE_OK, DDS_DomainParticipantDatabase_prefinalize(&record, worker));
    }
    EXPECT_EQ(DDS_RETCODE_OK, DDS_DomainParticipantDatabase_finalize(&record, worker));
    EXPECT_EQ(nullptr, record.active_database);
}

/* A table left in the database keeps the thread cleaning: the stop times
 * out, and the deletion refuses and frees nothing the thread still uses
 * (the listener and the timer stay, and the thread keeps running on
 * them); once the table is gone the thread stops and everything is freed. */
TEST_F(ParticipantDatabaseTest, AThreadThatCannotStopKeepsWhatItUses)
{
    shutdownTimeout = {0, 0x33333333}; /* 200 ms */
    ASSERT_EQ(DDS_RETCODE_OK, initialize(0, 2, 1, nullptr));
    EXPECT_TRUE(eventually([&] { return state() == JIX_EVENT_ACTIVE_DATABASE_STATE_RUNNING; }));
    REDADatabase *database = record.active_database->database;
    REDAExclusiveArea *tableArea = REDADatabase_createExclusiveArea(database, 10, worker);
    ASSERT_NE(nullptr, tableArea);
    const REDAOrderedDataType key{4, 4, REDAOrderedDataType_compareUInt, nullptr};
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(REDADatabase_createTable(database, &table, "kept", &key, nullptr, nullptr, nullptr,
                                         tableArea, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, worker));
    {
        LogCapture log;
        EXPECT_EQ(DDS_RETCODE_TIMEOUT, DDS_DomainParticipantDatabase_prefinalize(&record, worker));
        EXPECT_TRUE(log.contains("!database shutdown timeout")) << log.text();
    }
    {
        LogCapture log;
        EXPECT_EQ(DDS_RETCODE_ERROR, DDS_DomainParticipantDatabase_finalize(&record, worker));
        EXPECT_TRUE(log.contains("!delete database")) << log.text();
    }
    ASSERT_NE(nullptr, record.active_database);
    EXPECT_NE(nullptr, record.listener);
    EXPECT_NE(nullptr, record.timer);
    EXPECT_EQ(JIX_EVENT_ACTIVE_DATABASE_STATE_STOPPING, state());

    REDACursor cursor{};
    ASSERT_TRUE(REDADatabase_bindCursor(database, &cursor, &table, worker));
    ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    ASSERT_TRUE(REDACursor_removeTable(&cursor, nullptr, nullptr));
    REDACursor_finish(&cursor);
    ASSERT_TRUE(REDACursor_unbind(&cursor, worker));
    REDADatabase_destroyExclusiveArea(database, tableArea, worker);
    EXPECT_TRUE(eventually([&] {
        record.timer->wakeup(record.timer);
        return state() == JIX_EVENT_ACTIVE_DATABASE_STATE_STOPPED;
    }));
    EXPECT_EQ(DDS_RETCODE_OK, DDS_DomainParticipantDatabase_finalize(&record, worker));
    EXPECT_EQ(nullptr, record.listener);
}

}  // namespace
