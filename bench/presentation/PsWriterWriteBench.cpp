/* The write road against the standard alternative:
 *   - a best-effort write of a keyless 64-octet sample through
 *     PRESPsWriter_writeInternal: the writer's record, the in-memory history
 *     (serialization, identity, the add and the loan's return), the
 *     best-effort writer service and one DATA datagram to a reader on
 *     127.0.0.1 over UDPv4;
 *   - beside it, the same datagram sent with a plain sendto on a UDP socket
 *     to the same kind of destination, plus the sample kept in a
 *     std::deque of depth 1 under a std::mutex.
 * Goal: at most 1.5x. The participant is passive (no receive threads); the
 * reader's socket is bound and never read, so the kernel drops what
 * overflows it, on both sides alike.
 *
 * The auto-throttle spin's accuracy: PRESPsWriter_spin asked for a spin of
 * requested_us microseconds with the iterations per microsecond the
 * platform's calibration gives (JIXClock_getSpinPerMicrosecond on the
 * monotonic clock, as a service is given them); measured_us is the real
 * time one spin took, accuracy the measured over the requested time (1 is
 * exact). */
#include "BenchPassiveWriter.h"

#include "presentation/PsServiceSemaphore.h"

#include "platform/MonotonicClock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

using namespace benchwriter;

World &world()
{
    static World w;
    return w;
}

void BM_PresentationWrite(benchmark::State &state)
{
    World &w = world();
    if (w.failure != nullptr) {
        state.SkipWithError(w.failure);
        return;
    }
    Value value;
    std::memset(value.octets, 0x5a, sizeof value.octets);
    for (auto _ : state) {
        ++value.octets[0];
        if (!PRESPsWriter_writeInternal(w.writer, nullptr, -1, nullptr, nullptr, &value, nullptr,
                                        w.worker)) {
            state.SkipWithError("write");
            return;
        }
    }
}
BENCHMARK(BM_PresentationWrite);

void BM_SendtoWithDequeStore(benchmark::State &state)
{
    PlainSender sender;
    if (!sender.ready()) {
        state.SkipWithError("socket");
        return;
    }
    std::vector<char> datagram(kDatagramOctets, 0x5a);
    std::mutex mutex;
    std::deque<Value> store;
    Value value;
    std::memset(value.octets, 0x5a, sizeof value.octets);
    for (auto _ : state) {
        ++value.octets[0];
        {
            std::lock_guard<std::mutex> lock(mutex);
            store.push_back(value);
            if (store.size() > 1) store.pop_front();
        }
        std::memcpy(&datagram[datagram.size() - kValueOctets], value.octets, kValueOctets);
        if (!sender.send(datagram.data(), datagram.size())) {
            state.SkipWithError("sendto");
            break;
        }
    }
}
BENCHMARK(BM_SendtoWithDequeStore);

/* The calibration a service is given; 0 when the clock cannot measure it. */
uint64_t spinsPerMicrosecond()
{
    static const uint64_t spins = [] {
        JIXClock *clock = JIXMonotonicClock_new();
        uint64_t n = 0;
        if (clock == nullptr || !JIXClock_getSpinPerMicrosecond(clock, &n)) n = 0;
        if (clock != nullptr) JIXMonotonicClock_delete(clock);
        return n;
    }();
    return spins;
}

void BM_AutoThrottleSpinAccuracy(benchmark::State &state)
{
    const uint64_t spins = spinsPerMicrosecond();
    if (spins == 0 || spins > UINT32_MAX) {
        state.SkipWithError("spin calibration");
        return;
    }
    const uint64_t requested = static_cast<uint64_t>(state.range(0));
    PRESPsServiceWriterRW rw;
    std::memset(&rw, 0, sizeof rw);
    PRESPsWriterThrottle &t = rw.blocking.throttle;
    PRESPsWriterThrottle_setDefault(&t);
    t.slowThroughputDetection = 0; /* no gap test: every call spins */
    rw.blocking.sendWindowSize = 0; /* no window: the spin is not adjusted */
    const JIXNtpTime now = {1, 0};
    double spent = 0;
    for (auto _ : state) {
        t.currentSpin = requested;
        const auto begun = std::chrono::steady_clock::now();
        PRESPsWriter_spin(&rw, 0, static_cast<uint32_t>(spins), &now);
        spent += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                           begun)
                     .count();
        if (t.currentSpin != requested) {
            state.SkipWithError("the spin was adjusted");
            return;
        }
    }
    const double measured = state.iterations() > 0 ? spent / state.iterations() : 0;
    state.counters["requested_us"] = static_cast<double>(requested);
    state.counters["measured_us"] = measured;
    state.counters["accuracy"] = measured / static_cast<double>(requested);
    state.counters["spins_per_us"] = static_cast<double>(spins);
}
BENCHMARK(BM_AutoThrottleSpinAccuracy)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();

}  // namespace
