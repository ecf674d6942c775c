/* A firing pass over 10k due events of the passive generator beside a
 * std::priority_queue doing the same work, and 10k replacing posts (a walk
 * of the pending list for the match) beside std::unordered_map assignment.
 * The generator's pass and replacement rules fix a stack walk, so these read
 * as the cost of that walk against a keyed or ordered structure. */
#include "event/PassiveGenerator.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <queue>
#include <unordered_map>
#include <vector>

namespace {

// Number of events in both pairs of benchmarks and the factor in the items-processed figures. The
// replacing posts step through keys by 7919 modulo this value, so it must share no factor with
// 7919 if every key is to be visited.
constexpr int COUNT = 10000;

struct BenchClock {
    // Must stay the first member: getTime receives a pointer to this field and casts it back to
    // the whole BenchClock to read now.
    JIXClock clock;
    JIXNtpTime now = {1, 0};
    BenchClock()
    {
        std::memset(&clock, 0, sizeof clock);
        clock.getTime = [](JIXClock *c, JIXNtpTime *out) {
            *out = reinterpret_cast<BenchClock *>(c)->now;
            return 1;
        };
    }
};

/* Keeps every event, due again at the next pass. */
int keepAtNow(const JIXEventGeneratorListener *, JIXNtpTime *newTime,
              JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *,
              const JIXNtpTime *, const void *storage, REDAWorker *)
{
    benchmark::DoNotOptimize(storage);
    *newTime = *now;
    *newSnooze = JIXNtpTime{0, 0};
    return 1;
}

// Zeroing first makes the 64 bytes depend on the key alone, so two calls with the same key give
// identical storage.
void storageOf(unsigned char out[64], int key)
{
    std::memset(out, 0, 64);
    std::memcpy(out, &key, sizeof key);
}

void BM_PassiveGeneratorPass(benchmark::State &state)
{
    BenchClock clock;
    JIXEventPassiveGeneratorProperty property = {COUNT, -1, -1};
    JIXEventPassiveGenerator *g = JIXEventPassiveGenerator_new(&clock.clock, &property);
    JIXEventGeneratorListener listener = {keepAtNow};
    const JIXNtpTime zero = {0, 0};
    unsigned char storage[64];
    for (int i = 0; i < COUNT; ++i) {
        storageOf(storage, i);
        g->base.postEvent(&g->base, &zero, &zero, &listener, storage, 0);
    }
    for (auto _ : state) {
        // Time has to move before each pass. The clock starts at 1, so the first pass runs at 2
        // and keepAtNow sets every event to 2; the next runs at 3 and finds them all due again.
        ++clock.now.sec;
        JIXEventPassiveGenerator_fire(g, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
    JIXEventPassiveGenerator_delete(g);
}
BENCHMARK(BM_PassiveGeneratorPass);

struct QueuedEvent {
    JIXNtpTime time;
    int key;
    // The order is inverted because std::priority_queue keeps its greatest element on top: with
    // times 3 and 5, the 5 counts as less, so 3 is popped first.
    bool operator<(const QueuedEvent &other) const
    {
        return JIXNtpTime_compare(time, other.time) > 0; /* earliest on top */
    }
};

void BM_PassiveGeneratorPass_Baseline(benchmark::State &state)
{
    std::priority_queue<QueuedEvent> queue;
    for (int i = 0; i < COUNT; ++i) queue.push({{0, 0}, i});
    JIXNtpTime now = {1, 0};
    std::vector<QueuedEvent> fired;
    fired.reserve(COUNT);
    for (auto _ : state) {
        ++now.sec;
        // Due events are moved out before any is put back. Pushed back here with time equal to
        // now, they would still pass the <= 0 test and the loop would not end.
        while (!queue.empty() && JIXNtpTime_compare(queue.top().time, now) <= 0) {
            fired.push_back(queue.top());
            queue.pop();
        }
        for (QueuedEvent &e : fired) {
            benchmark::DoNotOptimize(e.key);
            e.time = now;
            queue.push(e);
        }
        fired.clear();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_PassiveGeneratorPass_Baseline);

void BM_PassiveGeneratorReplacingPost(benchmark::State &state)
{
    BenchClock clock;
    JIXEventPassiveGeneratorProperty property = {COUNT, -1, -1};
    JIXEventPassiveGenerator *g = JIXEventPassiveGenerator_new(&clock.clock, &property);
    JIXEventGeneratorListener listener = {keepAtNow};
    const JIXNtpTime later = {100, 0}, zero = {0, 0};
    unsigned char storage[64];
    // Fills the list before timing starts, so each timed post carries a key that was already
    // posted.
    for (int i = 0; i < COUNT; ++i) {
        storageOf(storage, i);
        g->base.postEvent(&g->base, &later, &zero, &listener, storage, 16);
    }
    int key = 0;
    for (auto _ : state) {
        storageOf(storage, key);
        // 7919 and 10000 have no common factor, so the keys run 0, 7919, 5838 and so on through
        // all 10000 before one repeats.
        key = (key + 7919) % COUNT;
        benchmark::DoNotOptimize(
            g->base.postEvent(&g->base, &later, &zero, &listener, storage, 16));
    }
    JIXEventPassiveGenerator_delete(g);
}
BENCHMARK(BM_PassiveGeneratorReplacingPost);

void BM_PassiveGeneratorReplacingPost_Baseline(benchmark::State &state)
{
    struct Entry {
        JIXNtpTime time, snooze;
        unsigned char storage[64];
    };
    std::unordered_map<int, Entry> events;
    Entry entry{};
    for (int i = 0; i < COUNT; ++i) events[i] = entry;
    int key = 0;
    for (auto _ : state) {
        storageOf(entry.storage, key);
        entry.time = JIXNtpTime{100, 0};
        // Every key was inserted above, so this overwrites an existing entry and the map stays at
        // COUNT entries.
        events.insert_or_assign(key, entry);
        key = (key + 7919) % COUNT;
        benchmark::DoNotOptimize(events.size());
    }
}
BENCHMARK(BM_PassiveGeneratorReplacingPost_Baseline);

}  // namespace
