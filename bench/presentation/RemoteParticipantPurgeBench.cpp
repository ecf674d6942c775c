/* Re-asserting a known remote participant while the purge walks 10,000
 * records on another thread: the purge listener's walk reads each record's
 * liveliness without the table lock (PRESRemoteParticipantPurgeListener_
 * onEvent), so the assertion waits at most for one record's area; beside
 * it, the same assertion while a walk of the same records holds the table
 * lock for the whole walk, as a purge under the lock would. Goal: at most
 * 0.5x. */
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantLifecycle.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/RemoteParticipantPurge.h"

#include "netio/Configurator.h"
#include "platform/MonotonicClock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>


namespace {

constexpr int PEERS = 10000;

void onShutdown(JIXNetioConfigurator *, void *, REDAWorker *) {}

/* A passive participant holding PEERS remote participants, made once. */
struct World {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAWorker *walker = nullptr;
    REDADatabase *database = nullptr;
    JIXNetioConfigurator *configurator = nullptr;
    JIXNetioConfiguratorListener listener = {};
    JIXClock *clock = nullptr;
    PRESParticipant *participant = nullptr;
    PRESParticipantProperty announced = PRESParticipantProperty_default();
    bool ready = false;

    World()
    {
        factory = REDAWorkerFactory_new(32);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        walker = REDAWorkerFactory_createWorker(factory, "walker");
        REDAExclusiveArea *databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, databaseArea, nullptr, worker);
        if (database == nullptr) return;
        listener.onShutdown = onShutdown;
        configurator = JIXNetioConfigurator_new(
            nullptr, database, REDADatabase_createExclusiveArea(database, 20, worker), &listener,
            worker);
        clock = JIXMonotonicClock_new();
        PRESParticipantProperty property = PRESParticipantProperty_default();
        property.isPassive = 1;
        property.remoteParticipantTable.initial = PEERS + 1;
        property.remoteParticipantTable.maximal = -1;
        const MIGRtpsGuid guid = {0x7f000001, 1, 2, 0x1c1};
        participant = PRESParticipant_new(
            &guid, configurator, factory, database, clock, clock,
            REDADatabase_createExclusiveArea(database, 10, worker),
            REDADatabase_createExclusiveArea(database, 40, worker), nullptr, nullptr, &property,
            nullptr, 0, nullptr, nullptr, nullptr, nullptr, worker);
        if (participant == nullptr) return;
        announced.participantLivelinessLeaseDuration = {100, 0};
        for (uint32_t i = 0; i < PEERS; ++i) {
            const MIGRtpsGuid peer = {0x1000 + i, 0x22, 0x33, 0x1c1};
            int reason = 0;
            if (!PRESParticipant_assertRemoteParticipant(participant, &reason, &announced, &peer,
                                                         &announced, worker)) {
                return;
            }
        }
        ready = true;
    }
};

World &world()
{
    static World w;
    return w;
}

/* The purge's walk as its event runs it. */
void purgeWalk(World &w)
{
    JIXNtpTime now = {0, 0}, next = {0, 0}, snooze = {0, 0};
    PRESRemoteParticipantPurgeListener_onEvent(&w.participant->remoteParticipantPurgeListener->base,
                                               &next, &snooze, &now, &now, &snooze, nullptr,
                                               w.walker);
}

/* The same records walked with the table locked throughout, each record's
 * liveliness read through its area. */
void lockedWalk(World &w)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "bench", w.walker);
    REDACursor *c =
        frame.start(w.participant->remoteParticipantSecondCursorPerWorker, "remoteParticipant", true);
    if (c == nullptr) return;
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        JIXNtpTime last = {0, 0};
        REDACursor_copyReadWriteArea(c, nullptr, &last, sizeof last,
                                     offsetof(PRESRemoteParticipantRW, autoLivelinessTs), 0);
        benchmark::DoNotOptimize(last);
    }
}

template <void (*Walk)(World &)>
void reassertBesideWalks(benchmark::State &state)
{
    World &w = world();
    if (!w.ready) {
        state.SkipWithError("no participant");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread walking([&] {
        while (!stop.load(std::memory_order_relaxed)) Walk(w);
    });
    const MIGRtpsGuid known = {0x1000 + PEERS / 2, 0x22, 0x33, 0x1c1};
    for (auto _ : state) {
        int reason = 0;
        benchmark::DoNotOptimize(PRESParticipant_assertRemoteParticipant(
            w.participant, &reason, &w.announced, &known, &w.announced, w.worker));
    }
    stop = true;
    walking.join();
}

void BM_RemoteParticipantReassertDuringPurge(benchmark::State &state)
{
    reassertBesideWalks<purgeWalk>(state);
}
BENCHMARK(BM_RemoteParticipantReassertDuringPurge)->UseRealTime();

void BM_RemoteParticipantReassertDuringPurge_Baseline(benchmark::State &state)
{
    reassertBesideWalks<lockedWalk>(state);
}
BENCHMARK(BM_RemoteParticipantReassertDuringPurge_Baseline)->UseRealTime();

}  // namespace
