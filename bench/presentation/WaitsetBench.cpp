/* A guard condition set on one thread to the return of the wait on another,
 * beside a std::mutex + std::condition_variable with a flag, read as a
 * ratio. Both are timed as a ping-pong: each iteration is two hand-offs
 * (the benchmark thread wakes a responder, the responder wakes it back),
 * so scheduling costs are the same on both sides. The wait side lists the
 * fired conditions and ends the wait, as every waiter does. */
#include "presentation/Condition.h"
#include "presentation/PresentationTypes.h"
#include "presentation/Waitset.h"

#include "datastruct/Worker.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

/* One direction of the ping-pong: a guard condition attached to a wait set
 * of its own. */
struct Hop {
    REDAExclusiveArea *guardArea;
    REDAExclusiveArea *waitSetArea;
    PRESGuardCondition *guard;
    PRESWaitSet *waitSet;
};

void makeHop(REDAWorkerFactory *factory, REDAWorker *worker, Hop *hop)
{
    hop->guardArea = REDAWorkerFactory_createExclusiveArea(factory, 40);
    hop->waitSetArea = REDAWorkerFactory_createExclusiveArea(factory, 70);
    hop->guard = PRESGuardCondition_new(nullptr, hop->guardArea, worker);
    PRESCondition_setUserObject(hop->guard, hop->guard);
    hop->waitSet = PRESWaitSet_new(hop->waitSetArea, worker);
    PRESWaitSet_attach_condition(hop->waitSet, hop->guard, worker);
}

void freeHop(REDAWorkerFactory *factory, REDAWorker *worker, Hop *hop)
{
    PRESWaitSet_delete(hop->waitSet, worker);
    PRESGuardCondition_delete(hop->guard, worker);
    REDAWorkerFactory_destroyExclusiveArea(factory, hop->waitSetArea);
    REDAWorkerFactory_destroyExclusiveArea(factory, hop->guardArea);
}

/* Waits for hop's guard, lists it, ends the wait and clears the guard.
 * Returns: false when the wait failed. */
bool receive(Hop *hop, REDAWorker *worker)
{
    if (PRESWaitSet_wait(hop->waitSet, nullptr, worker) != PRES_RETCODE_OK) return false;
    PRESWaitSet_start_conditions_iterator(hop->waitSet, 1, worker);
    while (PRESWaitSet_get_next_condition(hop->waitSet, 1, worker) != nullptr) {
    }
    PRESWaitSet_end_conditions_iterator(hop->waitSet, worker);
    PRESWaitSet_end_wait(hop->waitSet, worker);
    PRESGuardCondition_set_trigger_value(hop->guard, 0, worker);
    return true;
}

void BM_GuardConditionWakesWaitSet(benchmark::State &state)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(4);
    REDAWorker *self = REDAWorkerFactory_createWorker(factory, "bench");
    REDAWorker *responderWorker = REDAWorkerFactory_createWorker(factory, "responder");
    Hop ping = {}, pong = {};
    makeHop(factory, self, &ping);
    makeHop(factory, self, &pong);
    std::atomic<bool> stop{false};
    std::thread responder([&] {
        while (receive(&ping, responderWorker) && !stop.load(std::memory_order_relaxed)) {
            PRESGuardCondition_set_trigger_value(pong.guard, 1, responderWorker);
        }
    });
    for (auto _ : state) {
        PRESGuardCondition_set_trigger_value(ping.guard, 1, self);
        if (!receive(&pong, self)) state.SkipWithError("wait failed");
    }
    stop = true;
    PRESGuardCondition_set_trigger_value(ping.guard, 1, self);
    responder.join();
    freeHop(factory, self, &ping);
    freeHop(factory, self, &pong);
    REDAWorkerFactory_destroyWorker(factory, responderWorker);
    REDAWorkerFactory_destroyWorker(factory, self);
    REDAWorkerFactory_delete(factory);
}
BENCHMARK(BM_GuardConditionWakesWaitSet)->UseRealTime();

/* The same ping-pong over a flag, a mutex and a condition variable. */
struct FlagHop {
    std::mutex mutex;
    std::condition_variable changed;
    bool flag = false;

    void set()
    {
        std::lock_guard<std::mutex> lock(mutex);
        flag = true;
        changed.notify_one();
    }
    void receive()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return flag; });
        flag = false;
    }
};

void BM_GuardConditionWakesWaitSet_Baseline(benchmark::State &state)
{
    FlagHop ping, pong;
    std::atomic<bool> stop{false};
    std::thread responder([&] {
        for (;;) {
            ping.receive();
            if (stop.load(std::memory_order_relaxed)) break;
            pong.set();
        }
    });
    for (auto _ : state) {
        ping.set();
        pong.receive();
    }
    stop = true;
    ping.set();
    responder.join();
}
BENCHMARK(BM_GuardConditionWakesWaitSet_Baseline)->UseRealTime();

}  // namespace
