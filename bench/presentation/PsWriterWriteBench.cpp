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
 * BM_PairedPresentationWrite measures the same two in pairs: each iteration
 * runs a block of writes and a block of baseline sends (the order
 * alternating), so both see the same state of the machine; on a shared
 * host the time of either alone drifts by more than the difference between
 * them. Reported: the medians of the blocks' times per operation (ours_us,
 * baseline_us) and of the pairs' ratios (ratio).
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

#include <algorithm>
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

/* The baseline: the sample kept in a std::deque of depth 1 under a
 * std::mutex, then its datagram sent with a plain sendto. */
struct DequeStoreSender {
    PlainSender sender;
    std::vector<char> datagram = std::vector<char>(kDatagramOctets, 0x5a);
    std::mutex mutex;
    std::deque<Value> store;

    /* Returns: whether the datagram was sent. */
    bool send(const Value &value)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            store.push_back(value);
            if (store.size() > 1) store.pop_front();
        }
        std::memcpy(&datagram[datagram.size() - kValueOctets], value.octets, kValueOctets);
        return sender.send(datagram.data(), datagram.size());
    }
};

void BM_SendtoWithDequeStore(benchmark::State &state)
{
    DequeStoreSender baseline;
    if (!baseline.sender.ready()) {
        state.SkipWithError("socket");
        return;
    }
    Value value;
    std::memset(value.octets, 0x5a, sizeof value.octets);
    for (auto _ : state) {
        ++value.octets[0];
        if (!baseline.send(value)) {
            state.SkipWithError("sendto");
            break;
        }
    }
}
BENCHMARK(BM_SendtoWithDequeStore);

void BM_PairedPresentationWrite(benchmark::State &state)
{
    constexpr int kBlock = 32;
    World &w = world();
    if (w.failure != nullptr) {
        state.SkipWithError(w.failure);
        return;
    }
    DequeStoreSender baseline;
    if (!baseline.sender.ready()) {
        state.SkipWithError("socket");
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto perOperation = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::micro>(b - a).count() / kBlock;
    };
    Value value;
    std::memset(value.octets, 0x5a, sizeof value.octets);
    std::vector<double> ours, baselines, ratios;
    bool writeFirst = true;
    for (auto _ : state) {
        double us[2] = {0, 0}; /* [0] the writes, [1] the baseline */
        for (int b = 0; b < 2; ++b) {
            const bool writing = (b == 0) == writeFirst;
            const auto start = Clock::now();
            for (int i = 0; i < kBlock; ++i) {
                ++value.octets[0];
                if (writing && !PRESPsWriter_writeInternal(w.writer, nullptr, -1, nullptr, nullptr,
                                                           &value, nullptr, w.worker)) {
                    state.SkipWithError("write");
                    return;
                }
                if (!writing && !baseline.send(value)) {
                    state.SkipWithError("sendto");
                    return;
                }
            }
            us[writing ? 0 : 1] = perOperation(start, Clock::now());
        }
        writeFirst = !writeFirst;
        state.SetIterationTime(us[0] * kBlock * 1e-6);
        ours.push_back(us[0]);
        baselines.push_back(us[1]);
        ratios.push_back(us[0] / us[1]);
    }
    const auto median = [](std::vector<double> &v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    state.counters["ours_us"] = median(ours);
    state.counters["baseline_us"] = median(baselines);
    state.counters["ratio"] = median(ratios);
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_PairedPresentationWrite)->UseManualTime();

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
