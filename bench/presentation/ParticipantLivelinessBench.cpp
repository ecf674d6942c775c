/* The writers' liveliness update against the standard alternative: each
 * write sets the participant's asserted flag and stores its time under the
 * participant's liveliness mutex (PRESParticipantLiveliness_update, inline
 * in the writers); beside it, the same flag and time guarded by a
 * std::mutex. On 1 and 8 threads (all writing the one participant). Goal:
 * at most 1.2x.
 * Like for like: both take a pthread mutex, set the flag with a release
 * store and copy the given time (neither reads a clock), both are inline
 * in the loop as the update is in the writers, and both keep the mutex,
 * the flag and the time together on one cache line of their own (the
 * participant keeps its mutex in its record for that). Two rows for
 * reading the figures only: the library's entry point
 * (PRESParticipant_updateLiveliness, a call into the library) and the
 * baseline behind a call. */
#include "presentation/ParticipantLiveliness.h"

#include "presentation/ParticipantImpl.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "presentation/RemoteParticipant.h"

namespace {

/* A participant record with only what the update uses: its liveliness
 * record's mutex. Made once for every thread of every run; null when it
 * failed. */
PRESParticipant *participantRecord()
{
    static PRESParticipant *record = []() -> PRESParticipant * {
        static PRESParticipant p;
        std::memset(&p, 0, sizeof p);
        if (!JIXOsapiSemaphore_initialize(&p.liveliness.lastLivelinessUpdateSemaphore,
                                          JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr)) {
            return nullptr;
        }
        return &p;
    }();
    return record;
}

/* Each thread stores its own times, one update per iteration. */
template <int (*update)(PRESParticipant *, const JIXNtpTime *)>
void runUpdates(benchmark::State &state)
{
    PRESParticipant *p = participantRecord();
    if (p == nullptr) {
        state.SkipWithError("no mutex");
        return;
    }
    JIXNtpTime time = {1, static_cast<uint32_t>(state.thread_index())};
    for (auto _ : state) {
        ++time.frac;
        benchmark::DoNotOptimize(update(p, &time));
    }
}

/* The library's entry point, a call every iteration. */
int libraryUpdate(PRESParticipant *p, const JIXNtpTime *time)
{
    return PRESParticipant_updateLiveliness(p, time, nullptr);
}

/* What the writers run: the inline update. */
void BM_ParticipantUpdateLiveliness(benchmark::State &state)
{
    runUpdates<PRESParticipant_updateLivelinessI>(state);
}
BENCHMARK(BM_ParticipantUpdateLiveliness)->Threads(1)->Threads(8)->UseRealTime();

/* For reading the figures only: the same update through the library's
 * entry point. */
void BM_ParticipantUpdateLiveliness_LibraryCall(benchmark::State &state)
{
    runUpdates<libraryUpdate>(state);
}
BENCHMARK(BM_ParticipantUpdateLiveliness_LibraryCall)->Threads(1)->Threads(8)->UseRealTime();

/* Aligned as the participant's liveliness fields are, so that neither
 * record straddles a cache line or shares one with a neighbour. */
struct alignas(64) Baseline {
    std::mutex mutex;
    std::atomic<int32_t> asserted{0};
    JIXNtpTime last = {0, 0};
};

void BM_ParticipantUpdateLiveliness_Baseline(benchmark::State &state)
{
    static Baseline shared;
    JIXNtpTime time = {1, static_cast<uint32_t>(state.thread_index())};
    for (auto _ : state) {
        ++time.frac;
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.asserted.store(1, std::memory_order_release);
        shared.last = time;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ParticipantUpdateLiveliness_Baseline)->Threads(1)->Threads(8)->UseRealTime();

/* For reading the figures only (the goal is against the row above): the
 * same baseline behind a call, as a std::mutex participant's update would
 * be to the writers calling it from their own files; the difference to the
 * row above is what the call costs. */
__attribute__((noinline)) bool baselineUpdate(Baseline &b, const JIXNtpTime *time)
{
    std::lock_guard<std::mutex> lock(b.mutex);
    b.asserted.store(1, std::memory_order_release);
    b.last = *time;
    return true;
}

void BM_ParticipantUpdateLiveliness_BaselineCalled(benchmark::State &state)
{
    static Baseline shared;
    JIXNtpTime time = {1, static_cast<uint32_t>(state.thread_index())};
    for (auto _ : state) {
        ++time.frac;
        benchmark::DoNotOptimize(baselineUpdate(shared, &time));
    }
}
BENCHMARK(BM_ParticipantUpdateLiveliness_BaselineCalled)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
