/* One sample delivered to a reader: the service's reader sample listener
 * (onNewData as the best-effort reader service hands it on the receive
 * thread) into an enabled reader's keyless queue, keeping the last sample,
 * fed by 1 or 4 matched remote writers in turn (each match with its remote
 * writer queue of the reader's queue): the match and writer records
 * opened, the sample stored (replacing the previous one), the conditions
 * and the data-available status updated, the records given back.
 * Baseline: the same work with the standard parts, a std::mutex held
 * while the writer's state is found in an std::unordered_map, the sample
 * pushed into a std::deque keeping one, and a std::condition_variable
 * notified. Threads: the benchmark's. */
#include "PsServiceReaderSampleListenerFixture.h"
#include "support/LogCapture.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

/* The reader sample listener's rig, outside any test. */
class DeliveryRig : public rsl::DeliveryFixture {
public:
    void TestBody() override {}

    /* An enabled reader keeping the last sample, matched with writers
     * remote writers. Returns: false when something could not be made. */
    bool up(int writers)
    {
        SetUp();
        reader = enabledReader(0x104, 256, nullptr, {0, 0, 1});
        if (reader == nullptr) return false;
        refs.resize(static_cast<size_t>(writers));
        for (int i = 0; i < writers; ++i) {
            MIGRtpsGuid guid = rsl::kWriter;
            guid.objectId += static_cast<uint32_t>(i) << 16;
            if (makeWriter(1, guid) == nullptr) return false;
            if (makeMatch(reader, 0, &refs[static_cast<size_t>(i)], true, guid) == nullptr) {
                return false;
            }
        }
        data = psrq::payload(true, 7, 7);
        sample = psrq::received(true, 1, data);
        return true;
    }
    /* The rig's teardown prints what the test records' finalizer says of
     * the fixture's own property buffers: not the benchmark's output. */
    void down()
    {
        LogCapture quiet;
        TearDown();
    }

    /* DATA sn of writer i, as the best-effort reader service hands it. */
    int deliver(size_t i, int64_t sn)
    {
        sample.sn = REDASequenceNumber_fromInt64(sn);
        sample.virtualSn = sample.sn;
        const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
        return l.onNewData(&l, nullptr, nullptr, &sample, -1, &now, &refs[i], worker);
    }

    /* What the reader holds, taken. */
    size_t takeAll()
    {
        psread::Lent l = read(reader, 1, -1, -1);
        const size_t n = values(l).size();
        finish(reader, l);
        return n;
    }

private:
    PRESPsServiceReaderRW *reader = nullptr;
    std::vector<rsl::RemoteWriterRO> refs;
    std::vector<char> data;
    MIGGeneratorSample sample = {};
    const JIXNtpTime now = {200, 0};
};

void BM_ReaderDelivery(benchmark::State &state)
{
    const int writers = static_cast<int>(state.range(0));
    DeliveryRig rig;
    if (!rig.up(writers)) {
        state.SkipWithError("the reader and its matches could not be made");
        rig.down();
        return;
    }
    std::vector<int64_t> sn(static_cast<size_t>(writers), 0);
    size_t next = 0;
    int refused = 0;
    for (auto _ : state) {
        if (rig.deliver(next, ++sn[next]) != 1) ++refused;
        next = next + 1 == sn.size() ? 0 : next + 1;
    }
    const size_t held = rig.takeAll();
    rig.down();
    if (refused != 0) state.SkipWithError("a sample was refused");
    if (held != 1) state.SkipWithError("the reader does not hold the last sample");
}
BENCHMARK(BM_ReaderDelivery)->Arg(1)->Arg(4);

struct StdSample {
    int32_t a;
    int32_t pad;
    int64_t b;
    int64_t sn;
};
struct StdWriterState {
    int64_t highestSn = 0;
    int64_t lastReception = 0;
};

void BM_ReaderDelivery_Baseline(benchmark::State &state)
{
    const int writers = static_cast<int>(state.range(0));
    std::mutex mutex;
    std::condition_variable available;
    std::unordered_map<uint64_t, StdWriterState> states;
    std::vector<uint64_t> keys;
    for (int i = 0; i < writers; ++i) {
        keys.push_back(0x0A0A0A0A00001002ull + (static_cast<uint64_t>(i) << 16));
        states[keys.back()] = StdWriterState();
    }
    std::deque<StdSample> queue;
    std::vector<int64_t> sn(static_cast<size_t>(writers), 0);
    size_t next = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            auto it = states.find(keys[next]);
            if (it == states.end()) continue;
            it->second.highestSn = ++sn[next];
            it->second.lastReception = 200;
            queue.push_back({7, 0, 7, sn[next]});
            if (queue.size() > 1) queue.pop_front();
        }
        available.notify_all();
        next = next + 1 == sn.size() ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(queue.size());
}
BENCHMARK(BM_ReaderDelivery_Baseline)->Arg(1)->Arg(4);

}  // namespace
