/* Application acknowledgment in the virtual writer list against the
 * standard alternative:
 *   - acknowledging a reader's samples one at a time, in order and every
 *     second one (the intervals then cannot merge), through
 *     PRESReaderQueueVirtualWriter_acknowledgeVirtualSample, each a new
 *     epoch that re-links the physical writer's APP_ACK entry;
 *   - recording 64 read samples and acknowledging all of them at once
 *     (PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples);
 *   - beside each, the same sequence numbers kept in a
 *     std::map<uint64_t, bool> (acknowledged = true).
 * The allocations counter counts heap allocations per iteration after
 * warm-up (goal: 0 for the list when the intervals merge). */
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "BenchAllocations.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>

namespace {

/* A list with one virtual writer and one physical writer whose entry is
 * linked into an APP_ACK record, as a remote writer queue keeps it. */
struct AckList {
    PRESReaderQueueVirtualWriterList *list = nullptr;
    PRESReaderQueueVirtualReader *reader = nullptr;
    // Non-null only once every construction step has succeeded, so a caller needs to test this one
    // pointer before using the others.
    PRESReaderQueueVirtualWriter *writer = nullptr;
    REDAInlineList entries;
    MIGRtpsAppAck record;
    REDASequenceNumber nextCommittal = {0, 1};

    // The steps depend on each other: the property goes into the list's creation, the virtual
    // reader is made from the list, and the virtual writer needs both. A failed step returns early
    // with writer still null.
    AckList()
    {
        REDAInlineList_init(&entries);
        // The record is tied to entries here, before the physical writer is asserted with it
        // below. Both are members, so they outlive the list, which the destructor's body deletes
        // first.
        MIGRtpsAppAck_setFromList(&record, &entries);
        PRESReaderQueueVirtualWriterListProperty p;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&p);
        p.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        list = PRESReaderQueueVirtualWriterList_new(&p, nullptr, nullptr);
        if (list == nullptr) return;
        // writerGuid names both the virtual writer and its one physical writer.
        const MIGRtpsGuid readerGuid = {1, 2, 3, 0x107}, writerGuid = {4, 5, 6, 0x102};
        reader = PRESReaderQueueVirtualWriterList_newVirtualReader(list, &readerGuid, nullptr, nullptr);
        if (reader == nullptr) return;
        writer = PRESReaderQueueVirtualWriterList_assertVirtualWriter(list, reader, nullptr, &writerGuid, 1);
        if (writer == nullptr) return;
        const int32_t reliable = 2, service = 0;
        if (PRESReaderQueueVirtualWriter_assertPhysicalWriter(
                writer, nullptr, nullptr, &record, &writerGuid, nullptr, nullptr, &reliable, &service,
                &nextCommittal, PRES_READER_QUEUE_KIND_KEYLESS) == nullptr) {
            // By now writer is set, so it is cleared to report a failed physical writer the same
            // way as the earlier failures.
            writer = nullptr;
        }
    }
    ~AckList() { PRESReaderQueueVirtualWriterList_delete(list); }
    // True only when the call succeeds and also reports a change; a successful call that changed
    // nothing counts as a failure. Callers therefore pass a number not acknowledged before.
    bool acknowledge(int64_t sn)
    {
        const REDASequenceNumber v = REDASequenceNumber_fromInt64(sn);
        int changed = 0;
        return PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(writer, reader, &changed, &v,
                                                                     nullptr, nullptr, 1) &&
               changed;
    }
};

// stride sets the gaps. With 1 the numbers run 1, 2, 3 and adjoin; with 2 they run 2, 4, 6 and
// every odd number stays unacknowledged. The warm-up ends at 64 or 128, so the first timed number
// is 65 or 130.
void acknowledgeOneByOne(benchmark::State &state, int64_t stride)
{
    AckList a;
    if (a.writer == nullptr) {
        state.SkipWithError("no list");
        return;
    }
    int64_t sn = 0;
    for (int i = 0; i < 64; ++i) a.acknowledge(sn += stride); /* warm-up */
    // Read after construction and warm-up, so that neither counts in the allocations per
    // iteration.
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!a.acknowledge(sn += stride)) {
            state.SkipWithError("acknowledge failed");
            break;
        }
    }
    jix_bench::reportAllocations(state, before);
    benchmark::DoNotOptimize(a.writer->ackEpoch);
}

// The map gets one node per number whatever the stride, since it has no intervals to merge, and it
// keeps growing for the whole run.
void acknowledgeOneByOneBaseline(benchmark::State &state, uint64_t stride)
{
    std::map<uint64_t, bool> acknowledged;
    uint64_t sn = 0;
    for (int i = 0; i < 64; ++i) acknowledged[sn += stride] = true;
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        // emplace reports false for a key already present; sn only rises, so each insertion is a
        // new one.
        if (!acknowledged.emplace(sn += stride, true).second) {
            state.SkipWithError("already there");
            break;
        }
    }
    jix_bench::reportAllocations(state, before);
    benchmark::DoNotOptimize(acknowledged.size());
}

void BM_ReaderQueueAcknowledgeInOrder(benchmark::State &state) { acknowledgeOneByOne(state, 1); }
BENCHMARK(BM_ReaderQueueAcknowledgeInOrder);
void BM_ReaderQueueAcknowledgeInOrder_Baseline(benchmark::State &state)
{
    acknowledgeOneByOneBaseline(state, 1);
}
BENCHMARK(BM_ReaderQueueAcknowledgeInOrder_Baseline);

void BM_ReaderQueueAcknowledgeEverySecond(benchmark::State &state) { acknowledgeOneByOne(state, 2); }
BENCHMARK(BM_ReaderQueueAcknowledgeEverySecond);
void BM_ReaderQueueAcknowledgeEverySecond_Baseline(benchmark::State &state)
{
    acknowledgeOneByOneBaseline(state, 2);
}
BENCHMARK(BM_ReaderQueueAcknowledgeEverySecond_Baseline);

constexpr int kReadPerAcknowledgment = 64;

void BM_ReaderQueueAcknowledgeAllRead(benchmark::State &state)
{
    AckList a;
    if (a.writer == nullptr) {
        state.SkipWithError("no list");
        return;
    }
    REDAInlineList out;
    REDAInlineList_init(&out);
    // Captured by reference and never reset, so each pass reads fresh numbers: 1 to 64, then 65 to
    // 128. The four warm-up passes end at 256 and the first timed one starts at 257.
    int64_t sn = 0;
    const auto once = [&]() {
        for (int i = 0; i < kReadPerAcknowledgment; ++i) {
            const REDASequenceNumber v = REDASequenceNumber_fromInt64(++sn);
            if (!PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(a.list, a.writer, &v)) {
                return false;
            }
        }
        // The result is held until out has been emptied, so the next pass starts with an empty
        // list even when this call failed.
        const int ok = PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(a.list, &out, a.reader,
                                                                                nullptr, nullptr);
        REDAInlineListNode *n;
        while ((n = REDAInlineList_getFirst(&out)) != nullptr) REDAInlineList_removeNodeEA(&out, n);
        return ok != 0;
    };
    for (int i = 0; i < 4; ++i) once(); /* warm-up */
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError("acknowledge failed");
            break;
        }
    }
    jix_bench::reportAllocations(state, before);
    // One iteration is a whole pass, so items are counted per sample: 10 iterations give 640.
    state.SetItemsProcessed(state.iterations() * kReadPerAcknowledgment);
}
BENCHMARK(BM_ReaderQueueAcknowledgeAllRead);

// Each pass creates 128 map nodes: 64 in read, freed again by the clear, and 64 in acknowledged,
// which stay.
void BM_ReaderQueueAcknowledgeAllRead_Baseline(benchmark::State &state)
{
    std::map<uint64_t, bool> read, acknowledged;
    uint64_t sn = 0;
    const auto once = [&]() {
        for (int i = 0; i < kReadPerAcknowledgment; ++i) read.emplace(++sn, false);
        for (auto &r : read) acknowledged[r.first] = true;
        // Without this the next pass would walk the earlier numbers again, and its cost would grow
        // with every pass.
        read.clear();
    };
    for (int i = 0; i < 4; ++i) once();
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) once();
    jix_bench::reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * kReadPerAcknowledgment);
    benchmark::DoNotOptimize(acknowledged.size());
}
BENCHMARK(BM_ReaderQueueAcknowledgeAllRead_Baseline);

}  // namespace
