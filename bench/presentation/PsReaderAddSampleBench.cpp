/* Injection into an enabled reader against the standard alternative:
 *   - a 64-octet sample given to a keyless reader through
 *     PRESPsReader_addSample (the reader's record, the queue's store and
 *     commit, statuses and conditions), then taken with
 *     PRESPsReader_readOrTakeI and given back with PRESPsReader_finish;
 *   - beside it, the same 64 octets pushed as a copy into a std::deque
 *     under a std::mutex and popped again as a copy under it.
 * The reader is the reader tests' rig (a real participant and service, the
 * queue the service makes, keep all), its plug-in's samples 64 octets from
 * a fast buffer pool. Goal: at most 3x. The allocations counter counts
 * heap allocations per sample after warm-up. */
#include "BenchAllocations.h"
#include "BenchPooledSamples.h"

#include "PsReaderReadFixture.h"
#include "support/LogCapture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <mutex>

namespace {

constexpr int kValueOctets = 64;

struct Value {
    uint8_t octets[kValueOctets];
};

int copyValue(void *sample, const void *data, void *)
{
    std::memcpy(sample, data, sizeof(Value));
    return 1;
}

/* The reader rig, outside any test. */
class AddSampleRig : public psread::ReaderReadFixture {
public:
    void TestBody() override {}

    /* An enabled keyless reader of 64-octet pooled samples. Returns: false
     * when something could not be made. */
    bool up()
    {
        if (jix_bench::newSamplePool(sizeof(Value)) == nullptr) return false;
        jix_bench::installPooledSamples(&keylessPlugin);
        SetUp();
        reader = enabledReader(0x104);
        return reader != nullptr;
    }
    /* The rig's teardown prints what the test records' finalizer says of
     * the fixture's own property buffers: not the benchmark's output. */
    void down()
    {
        {
            LogCapture quiet;
            TearDown();
        }
        jix_bench::deleteSamplePool();
    }

    /* One sample added, taken and given back; *first gets its first
     * octet. Returns: false when a step failed or the take did not give
     * exactly that sample. */
    bool once(const Value &value, const JIXNtpTime &now, uint8_t *first)
    {
        if (PRESPsReader_addSample(&reader->reader, copyValue, &value, psread::kWriters, kKey,
                                   &now, 0, &now, &now, worker) != 1) {
            return false;
        }
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, infoCount = 0, reason = 0;
        if (PRESPsReader_readOrTakeI(&reader->reader, &reason, &samples, &count, &infos,
                                     &infoCount, 1, 1, -1, -1, -1, -1, -1, nullptr,
                                     worker) != 1 ||
            count != 1) {
            return false;
        }
        *first = static_cast<const Value *>(samples[0])->octets[0];
        PRESPsReader_finish(&reader->reader, samples, count, infos, infoCount, 1, worker);
        return true;
    }

private:
    static constexpr uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 4};
    PRESPsServiceReaderRW *reader = nullptr;
};

void BM_PsReaderAddSampleTakeFinish(benchmark::State &state)
{
    AddSampleRig rig;
    if (!rig.up()) {
        state.SkipWithError("the reader could not be made");
        rig.down();
        return;
    }
    Value value;
    std::memset(&value, 0x5A, sizeof value);
    uint32_t sn = 0;
    uint32_t sum = 0;
    const auto step = [&]() {
        ++sn;
        value.octets[0] = static_cast<uint8_t>(sn);
        const JIXNtpTime now = {static_cast<int32_t>(100 + (sn >> 20)), sn << 12};
        uint8_t first = 0;
        if (!rig.once(value, now, &first) || first != value.octets[0]) return false;
        sum += first;
        return true;
    };
    bool ok = true;
    for (int i = 0; i < 64 && ok; ++i) ok = step(); /* warm-up: the pools grown */
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!ok || !(ok = step())) {
            state.SkipWithError("add, take or finish failed");
            break;
        }
    }
    jix_bench::reportAllocations(state, before);
    benchmark::DoNotOptimize(sum);
    rig.down();
}
BENCHMARK(BM_PsReaderAddSampleTakeFinish);

void BM_PsReaderAddSampleTakeFinish_Baseline(benchmark::State &state)
{
    std::mutex mutex;
    std::deque<Value> queue;
    Value value;
    std::memset(&value, 0x5A, sizeof value);
    uint32_t sn = 0;
    uint32_t sum = 0;
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        value.octets[0] = static_cast<uint8_t>(++sn);
        {
            std::lock_guard<std::mutex> guard(mutex);
            queue.push_back(value);
        }
        Value out;
        {
            std::lock_guard<std::mutex> guard(mutex);
            out = queue.front();
            queue.pop_front();
        }
        sum += out.octets[0];
        benchmark::DoNotOptimize(out);
    }
    jix_bench::reportAllocations(state, before);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PsReaderAddSampleTakeFinish_Baseline);

}  // namespace
