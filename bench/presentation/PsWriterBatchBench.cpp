/* Batched writes of small samples against the standard alternative:
 *   - BM_SmallSampleWrite: a best-effort batched write of a keyless
 *     64-octet sample through PRESPsWriter_writeBatchInternal (batches of
 *     at most 1024 octets of data, no flush delay): the sample serialized
 *     into the batch in progress, and for each full batch the flush that
 *     commits it to the history and sends one DATA_BATCH datagram to a
 *     reader on 127.0.0.1 over UDPv4;
 *   - BM_SmallSampleWrite_Unbatched: the same sample through the plain
 *     write road (one DATA datagram per sample);
 *   - BM_SmallSampleWrite_Baseline: one plain sendto per 64-octet sample
 *     (the datagram a plain write would send) on a UDP socket to the same
 *     kind of destination.
 * Goal: the batched write at most 0.5x the baseline (twice its sample
 * rate). The participant is passive; the reader's socket is bound and
 * never read, so the kernel drops what overflows it, on both sides. */
#include "BenchPassiveWriter.h"

#include "presentation/PsWriterBatch.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace benchwriter;

void batching(PRESPsServiceWriterRW *rw)
{
    rw->qos.batch.enable = 1;
    rw->qos.batch.maxDataBytes = 1024;
    rw->qos.batch.maxMetaDataBytes = -1;
    rw->qos.batch.maxSamples = -1;
    rw->qos.batch.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    rw->qos.batch.threadSafeWrite = 1;
}

World &batchedWorld()
{
    static World w(batching);
    return w;
}
World &plainWorld()
{
    static World w;
    return w;
}

/* Writes 64-octet samples through write (a writer operation: 1 on
 * success) on w's writer for as long as state runs. */
template <typename Write>
void writeSamples(benchmark::State &state, World &w, Write write)
{
    if (w.failure != nullptr) {
        state.SkipWithError(w.failure);
        return;
    }
    Value value;
    std::memset(value.octets, 0x5a, sizeof value.octets);
    for (auto _ : state) {
        ++value.octets[0];
        if (!write(w, &value)) {
            state.SkipWithError("write");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SmallSampleWrite(benchmark::State &state)
{
    writeSamples(state, batchedWorld(), [](World &w, const Value *value) {
        return PRESPsWriter_writeBatchInternal(w.writer, nullptr, PRES_PS_WRITER_BATCH_WRITE, -1,
                                               nullptr, nullptr, value, nullptr, nullptr, w.worker);
    });
}
BENCHMARK(BM_SmallSampleWrite);

void BM_SmallSampleWrite_Unbatched(benchmark::State &state)
{
    writeSamples(state, plainWorld(), [](World &w, const Value *value) {
        return PRESPsWriter_writeInternal(w.writer, nullptr, -1, nullptr, nullptr, value, nullptr,
                                          w.worker);
    });
}
BENCHMARK(BM_SmallSampleWrite_Unbatched);

void BM_SmallSampleWrite_Baseline(benchmark::State &state)
{
    PlainSender sender;
    if (!sender.ready()) {
        state.SkipWithError("socket");
        return;
    }
    std::vector<char> datagram(kDatagramOctets, 0x5a);
    uint8_t counter = 0;
    for (auto _ : state) {
        datagram[datagram.size() - kValueOctets] = static_cast<char>(++counter);
        if (!sender.send(datagram.data(), datagram.size())) {
            state.SkipWithError("sendto");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallSampleWrite_Baseline);

}  // namespace
