/* One refill and distribution of a token bucket over 1000 agents of one
 * level (shares, thread locking, ready-list queueing) beside the same
 * share arithmetic, locks, queueing and wake-up over an ordered standard
 * container of agent records. */
#include "event/JobDispatcher.h"
#include "event/PassiveGenerator.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

constexpr int AGENTS = 1000;
constexpr int32_t BYTES_PER_TOKEN = 1000;

struct BenchClock {
    JIXClock clock;
    BenchClock()
    {
        std::memset(&clock, 0, sizeof clock);
        clock.getTime = [](JIXClock *, JIXNtpTime *out) {
            *out = JIXNtpTime{1, 0};
            return 1;
        };
    }
};

/* Uses its grant without finishing its job: every agent keeps needing
 * and gives no token back, so each refill meets the same needs (as the
 * baseline's do). Giving the grant back would add it to the next refill
 * and soon grant every agent its whole need. */
int32_t idle(const void *, const void *, const void *, int32_t, REDASkiplist *, REDAWorker *)
{
    return 0;
}

void BM_DispatcherDistribution(benchmark::State &state)
{
    BenchClock clock;
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "bench");
    JIXEventPassiveGenerator *generator = JIXEventPassiveGenerator_new(&clock.clock, nullptr);
    JIXEventJobDispatcherProperty property{};
    JIXEventJobDispatcherGrowth growth = {AGENTS, -1, -1};
    property.definedJobs = property.scheduledJobs = property.agents = growth;
    property.groups = property.threads = property.tokenBuckets = JIXEventJobDispatcherGrowth{2, -1, -1};
    JIXEventJobDispatcher *d = JIXEventJobDispatcher_new(
        &clock.clock, &generator->base, factory, nullptr, nullptr, nullptr, nullptr,
        nullptr, &property, worker);
    JIXEventJobDispatcherThreadProperty threadProperty = {1, JIXEventThreadSettings_default()};
    JIXEventJobDispatcherThread *t =
        JIXEventJobDispatcher_assertThread(d, nullptr, nullptr, &threadProperty, worker);
    /* Each refill hands out half of what the agents need. */
    JIXEventJobDispatcherTokenBucketProperty bucketProperty = {
        1, BYTES_PER_TOKEN, -1, AGENTS * 5, -1, {0x7FFFFFFF, 0xFFFFFFFFu}};
    JIXEventJobDispatcherTokenBucket *b = JIXEventJobDispatcher_assertTokenBucket(
        d, nullptr, nullptr, nullptr, nullptr, nullptr, &bucketProperty, worker);
    JIXEventJobDispatcherGroupProperty groupProperty = {-1, 1, 0};
    JIXEventJobDispatcherGroup *g = JIXEventJobDispatcher_assertGroup(
        d, nullptr, nullptr, nullptr, &groupProperty, worker);
    std::vector<JIXEventJobDispatcherAgent *> agents;
    int32_t result;
    for (int i = 0; i < AGENTS; ++i) {
        JIXEventJobDispatcherAgent *a =
            JIXEventJobDispatcher_assertAgent(d, b, t, idle, nullptr, nullptr, worker);
        JIXEventJobDispatcherDefinedJob *j =
            JIXEventJobDispatcher_defineJob(d, &result, g, 10 * BYTES_PER_TOKEN, nullptr,
                                            nullptr, worker);
        JIXEventJobDispatcher_scheduleJob(d, &result, a, j, nullptr, 0, nullptr, nullptr,
                                          worker);
        agents.push_back(a);
    }
    for (auto _ : state) {
        JIXEventJobDispatcher_addTokens(d, b, worker);
        state.PauseTiming();
        JIXEventJobDispatcher_executeThreadAgents(d, t, worker); /* grants back to 0 */
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * AGENTS);
    for (JIXEventJobDispatcherAgent *a : agents) JIXEventJobDispatcher_removeAgent(d, a, worker);
    JIXEventJobDispatcher_preShutdownWakeup(d);
    JIXEventJobDispatcher_shutdown(d, worker);
    JIXEventJobDispatcher_delete(d, worker);
    JIXEventPassiveGenerator_delete(generator);
    REDAWorkerFactory_delete(factory);
}
BENCHMARK(BM_DispatcherDistribution);

/* The standard alternative, like for like: what the dispatcher keeps and
 * does, with standard parts. Its agents are records of their own in a
 * std::set in address order (agents come and go and are kept in order,
 * so a dense array of needs would not do); a refill takes the bucket
 * lock, the group lock to collect returned tokens, and the thread lock
 * over the distribution, each a std::mutex, queues each agent reached
 * once on a ready list and wakes the thread through a
 * std::condition_variable. The share arithmetic is the same. */
void BM_DispatcherDistribution_Baseline(benchmark::State &state)
{
    struct Need {
        int64_t needed, granted;
        bool queued;
    };
    std::vector<std::unique_ptr<Need>> records;
    std::set<Need *> agents;
    for (int i = 0; i < AGENTS; ++i) {
        records.emplace_back(new Need{10 * BYTES_PER_TOKEN, 0, false});
        agents.insert(records.back().get());
    }
    std::mutex bucket, group, thread;
    std::condition_variable wake;
    int64_t returned = 0;
    std::vector<Need *> ready;
    ready.reserve(AGENTS);
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> bucketLock(bucket);
            int64_t tokens = AGENTS * 5;
            {
                std::lock_guard<std::mutex> groupLock(group);
                tokens += returned;
                returned = 0;
            }
            std::lock_guard<std::mutex> threadLock(thread);
            int64_t n = static_cast<int64_t>(agents.size());
            while (tokens > 0) {
                const int64_t q = tokens / n, r = tokens % n;
                int64_t j = 0, still = 0;
                for (Need *a : agents) {
                    if (a->needed <= a->granted || tokens == 0) continue;
                    const int64_t h = a->needed - a->granted;
                    const int64_t s = j++ < r ? q + 1 : q;
                    if (s * BYTES_PER_TOKEN < h) {
                        tokens -= s;
                        a->granted += s * BYTES_PER_TOKEN;
                        ++still;
                    } else {
                        const int64_t k = (h + BYTES_PER_TOKEN - 1) / BYTES_PER_TOKEN;
                        tokens -= k;
                        a->granted += k * BYTES_PER_TOKEN;
                    }
                    if (!a->queued) {
                        a->queued = true;
                        ready.push_back(a);
                    }
                }
                if (still == 0) break;
                n = still;
            }
        }
        wake.notify_one();
        benchmark::DoNotOptimize(ready.data());
        state.PauseTiming();
        for (Need *a : ready) {
            a->granted = 0;
            a->queued = false;
        }
        ready.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * AGENTS);
}
BENCHMARK(BM_DispatcherDistribution_Baseline);

}  // namespace
