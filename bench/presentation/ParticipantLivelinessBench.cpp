/* The writers' liveliness update against the standard alternative: each
 * write sets the participant's asserted flag and stores its time under the
 * participant's liveliness mutex (PRESParticipant_updateLiveliness); beside
 * it, the same flag and time guarded by a std::mutex. On 1 and 8 threads
 * (all writing the one participant). Goal: at most 1.2x. */
#include "presentation/ParticipantLiveliness.h"

#include "presentation/ParticipantImpl.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "presentation/RemoteParticipant.h"


namespace {

/* A participant record with only what the update uses: its liveliness
 * mutex. Made once for every thread of every run. */
PRESParticipant *participantRecord()
{
    static PRESParticipant *record = [] {
        static PRESParticipant p;
        std::memset(&p, 0, sizeof p);
        p.lastLivelinessUpdateSemaphore =
            JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
        return &p;
    }();
    return record;
}

void BM_ParticipantUpdateLiveliness(benchmark::State &state)
{
    PRESParticipant *p = participantRecord();
    if (p->lastLivelinessUpdateSemaphore == nullptr) {
        state.SkipWithError("no mutex");
        return;
    }
    JIXNtpTime time = {1, static_cast<uint32_t>(state.thread_index())};
    for (auto _ : state) {
        ++time.frac;
        benchmark::DoNotOptimize(PRESParticipant_updateLiveliness(p, &time, nullptr));
    }
}
BENCHMARK(BM_ParticipantUpdateLiveliness)->Threads(1)->Threads(8)->UseRealTime();

struct Baseline {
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

}  // namespace
