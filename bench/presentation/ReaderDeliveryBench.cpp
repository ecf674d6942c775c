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
 * notified.
 * The like-for-like baseline does with the standard parts what the
 * delivery must do and the first baseline skips: the three records found
 * by GUID (the remote writer, the match, the reader), the sample
 * deserialized through the same type plug-in into a sample the plug-in
 * gives, its sample info (numbers, times, writer, states), the kept sample
 * replaced and given back to the plug-in, the read-condition state and the
 * data-available status (with its change count) updated, a
 * std::condition_variable notified. In both, the type plug-in takes its
 * samples from a fast buffer pool, as a generated plug-in does (the test
 * plug-in's own samples come from the heap). Threads: the benchmark's. */
#include "BenchPooledSamples.h"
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
        if (jix_bench::newSamplePool(sizeof(psrq::Data)) == nullptr) return false;
        jix_bench::installPooledSamples(&keylessPlugin);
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
        jix_bench::deleteSamplePool();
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

struct StdGuid {
    uint32_t host, app, instance, object;
    bool operator==(const StdGuid &o) const
    {
        return host == o.host && app == o.app && instance == o.instance && object == o.object;
    }
};
struct StdGuidHash {
    size_t operator()(const StdGuid &g) const
    {
        uint64_t h = (static_cast<uint64_t>(g.host) << 32 | g.app) * 0x9E3779B97F4A7C15ull;
        h ^= (static_cast<uint64_t>(g.instance) << 32 | g.object) + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};
struct StdPairKey {
    uint32_t readerObject;
    StdGuid writer;
    bool operator==(const StdPairKey &o) const
    {
        return readerObject == o.readerObject && writer == o.writer;
    }
};
struct StdPairHash {
    size_t operator()(const StdPairKey &k) const { return StdGuidHash()(k.writer) ^ k.readerObject; }
};
struct StdMatchState {
    int active = 1;
    int64_t lost = 0;
    int64_t delivered = 0;
};
struct StdReaderState {
    int32_t notRead = 0;
    int32_t read = 0;
    uint32_t readConditionState = 0;
    int dataAvailable = 0;
    int64_t dataAvailableChanges = 0;
};
struct StdSampleInfo {
    int64_t sn;
    int64_t sourceSec;
    int64_t receptionSec;
    StdGuid writer;
    int32_t sampleState, viewState, instanceState;
    int32_t rank;
};
struct StdKept {
    StdSampleInfo info;
    void *data;
    void *handle;
};

void BM_ReaderDelivery_LikeForLike(benchmark::State &state)
{
    const int writers = static_cast<int>(state.range(0));
    PRESTypePlugin type = psrq::makePlugin();
    if (jix_bench::newSamplePool(sizeof(psrq::Data)) == nullptr) {
        state.SkipWithError("no sample pool");
        return;
    }
    jix_bench::installPooledSamples(&type);
    std::mutex mutex;
    std::condition_variable available;
    std::unordered_map<StdGuid, StdWriterState, StdGuidHash> writerStates;
    std::unordered_map<StdPairKey, StdMatchState, StdPairHash> matches;
    std::unordered_map<StdGuid, StdReaderState, StdGuidHash> readers;
    const StdGuid reader = {0x0B0B0B0B, 0x0C0C0C0C, 0x0D0D0D0D, 0x104};
    readers[reader] = StdReaderState();
    std::vector<StdGuid> keys;
    for (int i = 0; i < writers; ++i) {
        keys.push_back({0x0A0A0A0A, 0x0A0A0A0A, 0x0A0A0A0A,
                        0x1002u + (static_cast<uint32_t>(i) << 16)});
        writerStates[keys.back()] = StdWriterState();
        matches[{reader.object, keys.back()}] = StdMatchState();
    }
    const std::vector<char> octets = psrq::payload(true, 7, 7);
    std::deque<StdKept> queue;
    std::vector<int64_t> sn(static_cast<size_t>(writers), 0);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    size_t next = 0;
    int failed = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            const StdGuid &w = keys[next];
            auto ws = writerStates.find(w);
            auto m = matches.find({reader.object, w});
            auto r = readers.find(reader);
            if (ws == writerStates.end() || m == matches.end() || r == readers.end() ||
                !m->second.active) {
                ++failed;
                continue;
            }
            ws->second.highestSn = ++sn[next];
            ws->second.lastReception = 200;
            StdKept k;
            k.data = type.getSampleFnc(nullptr, &k.handle);
            JIXCdrStream_attachBuffer(&stream, const_cast<char *>(octets.data()),
                                      static_cast<int32_t>(octets.size()));
            stream.endian = JIX_CDR_LITTLE_ENDIAN;
            stream.swapBytes = stream.endian != stream.hostEndian;
            int drop = 0;
            if (k.data == nullptr ||
                !type.deserializeFnc(nullptr, &k.data, &drop, &stream, 1, 1, nullptr)) {
                if (k.data != nullptr) type.returnSampleFnc(nullptr, k.data, k.handle);
                ++failed;
                continue;
            }
            k.info = {sn[next], 199, 200, w, PRES_SAMPLE_STATE_NOT_READ, 1, 1, 0};
            queue.push_back(k);
            StdReaderState &rs = r->second;
            ++rs.notRead;
            if (queue.size() > 1) {
                StdKept &old = queue.front();
                if (old.info.sampleState == PRES_SAMPLE_STATE_NOT_READ) --rs.notRead;
                else --rs.read;
                type.returnSampleFnc(nullptr, old.data, old.handle);
                queue.pop_front();
            }
            ++m->second.delivered;
            rs.readConditionState = PRESReadCondition_convertStatusToBits(rs.read, rs.notRead, 1, 1, 1);
            if (!rs.dataAvailable) {
                rs.dataAvailable = 1;
                ++rs.dataAvailableChanges;
            }
        }
        available.notify_all();
        next = next + 1 == sn.size() ? 0 : next + 1;
    }
    for (StdKept &k : queue) type.returnSampleFnc(nullptr, k.data, k.handle);
    jix_bench::deleteSamplePool();
    benchmark::DoNotOptimize(queue.size());
    if (failed != 0) state.SkipWithError("a baseline step failed");
}
BENCHMARK(BM_ReaderDelivery_LikeForLike)->Arg(1)->Arg(4);

}  // namespace
