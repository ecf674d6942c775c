/* Batched writes of small samples on the unlocked path against the
 * locked one:
 *   - BM_BatchedWrite_Unlocked: a best-effort batched write of a keyless
 *     64-octet sample by a thread_safe_write 0 writer through
 *     PRESPsWriter_writeBatchInternal with the writer's unlocked driver
 *     (PRESPsWriter_getUnlockedDriver): a sample joining the batch in
 *     progress takes neither the writer's record nor the publisher's
 *     area; the first sample of a batch and each flush do;
 *   - BM_BatchedWrite_Baseline: the same write by a thread_safe_write 1
 *     writer, every sample under the writer's record and the publisher's
 *     area (the locked path: the alternative the unlocked one saves).
 * Both keep the last 64 samples, batch at most 1024 octets of data (16
 * samples), no flush delay, and flush each full batch as one DATA_BATCH to a reader socket on 127.0.0.1 that is
 * never read (the participant is passive). Threads: the benchmark's. */
#include "BenchBatchQos.h"
#include "BenchPassiveWriter.h"

#include "presentation/PsWriterBatch.h"

#include <benchmark/benchmark.h>

namespace {

using namespace benchwriter;

template <int32_t ThreadSafe>
void batching(PRESPsServiceWriterRW *rw)
{
    batchUpTo1024Octets(&rw->qos.batch, ThreadSafe);
    /* KEEP_LAST 64: the history's sample limit (a batch never holds more
     * samples than the history may) leaves the 1024 octets the limit */
    rw->qos.history.depth = 64;
    rw->qos.resourceLimits.initialSamples = 64;
    rw->qos.resourceLimits.maxSamples = 64;
    rw->qos.resourceLimits.maxSamplesPerInstance = 64;
}

/* Writes 64-octet samples on w's writer, through unlocked when not NULL,
 * for as long as state runs. */
void writeSamples(benchmark::State &state, World &w, PRESWriterHistoryDriver *unlocked)
{
    if (w.failure != nullptr) {
        state.SkipWithError(w.failure);
        return;
    }
    Value value;
    std::memset(value.octets, 0x5a, sizeof value.octets);
    for (auto _ : state) {
        ++value.octets[0];
        int32_t reason = 0;
        if (!PRESPsWriter_writeBatchInternal(w.writer, &reason, PRES_PS_WRITER_BATCH_WRITE, -1,
                                             nullptr, nullptr, &value, unlocked, nullptr,
                                             w.worker)) {
            state.SkipWithError("write");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BatchedWrite_Unlocked(benchmark::State &state)
{
    static World w(batching<0>);
    PRESWriterHistoryDriver *unlocked =
        w.failure == nullptr ? PRESPsWriter_getUnlockedDriver(w.writer) : nullptr;
    if (w.failure == nullptr && unlocked == nullptr) {
        state.SkipWithError("the thread_safe_write 0 writer has no unlocked driver");
        return;
    }
    writeSamples(state, w, unlocked);
}
BENCHMARK(BM_BatchedWrite_Unlocked);

void BM_BatchedWrite_Baseline(benchmark::State &state)
{
    static World w(batching<1>);
    writeSamples(state, w, nullptr);
}
BENCHMARK(BM_BatchedWrite_Baseline);

}  // namespace
