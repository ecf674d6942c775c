/* The keyless reader queue's receive and read road against the standard
 * alternative:
 *   - a 64-octet DATA of a best-effort writer through
 *     PRESPsReaderQueue_newData (storing, deserializing through the type
 *     plug-in, committing, acceptance), then a take of it and finish;
 *   - beside it, deserializing the same CDR with the same type plug-in into
 *     a malloc'd sample kept in a std::deque and popped again.
 *   - a like-for-like baseline with the standard parts doing what the
 *     queue must and the plain one skips: the writer's next number checked
 *     and raised, the sample deserialized by the same plug-in into a
 *     sample the plug-in's pool gives, the loaned sample info filled (the
 *     same record the queue lends: states, times, writer, numbers, ranks),
 *     the read and not-read counts and the read-condition state kept, the
 *     take handing out the data and info arrays and finish giving the
 *     sample back; samples kept in a fixed ring, as the queue allocates
 *     nothing per sample either.
 * Goal: at most 1.5x. The allocations counter counts heap allocations per
 * sample after warm-up (goal: 0 for the queue). */
#include "presentation/PsReaderQueueImpl.h"

#include "cdr/CdrPrimitive.h"
#include "datastruct/fastBuffer.h"

#include "BenchAllocations.h"
#include "BenchPooledSamples.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// Shared by the sample type, the plug-in's size function and the payload, so the three stay in
// step: 4 octets of header plus 64 of data make 68.
constexpr int kValueOctets = 64;

struct Value {
    uint8_t octets[kValueOctets];
};

// Reads into the memory *sample already points to and allocates nothing, so the caller must supply
// a Value. With withSample 0 it stops after the header. The drop flag is never written, so it
// keeps the value the caller gave it.
int deserialize(PRESTypePluginEndpointData, void **sample, int *, JIXCdrStream *stream,
                int withEncapsulation, int withSample, void *)
{
    if (withEncapsulation && !JIXCdrStream_deserializeEncapsulationHeader(stream)) return 0;
    if (!withSample) return 1;
    return JIXCdrStream_deserializePrimitiveArray(stream, static_cast<Value *>(*sample)->octets,
                                                  kValueOctets, JIX_CDR_PRIMITIVE_OCTET);
}
uint32_t maxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 4 + kValueOctets; }

// The defaults are set first, so that the pool functions and the two functions assigned afterwards
// stay in place. The queue is handed the address of the returned copy, which must therefore
// outlive it.
PRESTypePlugin makePlugin()
{
    PRESTypePlugin type;
    PRESTypePlugin_initialize(&type, PRES_TYPEPLUGIN_KIND_C);
    jix_bench::installPooledSamples(&type);
    type.deserializeFnc = deserialize;
    type.getSerializedSampleMaxSizeFnc = maxSize;
    return type;
}

/* The serialized sample: little-endian CDR header and 64 octets. */
std::vector<char> payload()
{
    std::vector<char> v(4 + kValueOctets, 0x5A);
    // Octets 0 and 1 hold the representation identifier, 0x0001 for little-endian CDR, and octets
    // 2 and 3 the options. The data starts at octet 4, which is why the benchmarks change
    // octets[4].
    v[0] = 0;
    v[1] = 1;
    v[2] = v[3] = 0;
    return v;
}

void BM_PsReaderQueueReceiveTake(benchmark::State &state)
{
    // The pool must exist before the queue takes samples through the plug-in, and is deleted only
    // after the queue.
    jix_bench::newSamplePool(sizeof(Value));
    PRESTypePlugin type = makePlugin();
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.reliabilityKind = 1;
    p.historyKind = 1;
    PRESPsReaderQueue *q = PRESPsReaderQueue_new(&p, nullptr, nullptr, &type, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
    const MIGRtpsGuid writer = {1, 2, 3, 0x102};
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    const PRESReaderQueueRemoteWriterReliability bestEffort = {1, {0, 0}};
    PRESPsReaderQueueRemoteWriterQueue *w =
        q == nullptr ? nullptr
                     : PRESPsReaderQueue_getRemoteWriterQueue(q, nullptr, nullptr, &writer, nullptr,
                                                              nullptr, &infinite, 0, 0, "",
                                                              &bestEffort, 0, 0);
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    // A queue that could not be made leaves w null, so this one test covers both failures, and the
    // arrays are not asked for without a writer queue.
    if (w == nullptr || !PRESPsReaderQueue_getSampleArrays(q, &infos, &data)) {
        state.SkipWithError("no queue");
        PRESPsReaderQueue_delete(q);
        jix_bench::deleteSamplePool();
        return;
    }
    std::vector<char> octets = payload();
    MIGGeneratorSample s;
    std::memset(&s, 0, sizeof s);
    s.flags = 0x1 | 0x4;
    // The payload points into the vector's own storage: a change to octets[4] reaches the next
    // receive without a copy, and the vector must not be resized while s is in use.
    s.receivedPayload = {static_cast<int32_t>(octets.size()), octets.data()};
    s.batchSampleCount = 1;
    const JIXNtpTime now = {1, 0};
    int64_t sn = 0;
    uint32_t sum = 0;
    // One full round trip: receive, take, read, finish. A successful call gives its sample back,
    // so samples do not pile up from one iteration to the next.
    const auto once = [&]() {
        // sn lives outside the lambda, so the numbers rise by one without gap or repeat across
        // warm-up and measurement: warm-up uses 1 to 64 and the first timed sample is 65.
        s.sn = s.virtualSn = REDASequenceNumber_fromInt64(++sn);
        octets[4] = static_cast<char>(sn);
        int dataAvailable = 0;
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        if (!PRESPsReaderQueue_newData(q, &dataAvailable, &lost, &lostReason, &rejected,
                                       &rejectedReason, nullptr, w, &s.sn, nullptr, 1, &s, nullptr,
                                       nullptr, 0, -1, &now, &now, nullptr, nullptr, nullptr)) {
            return false;
        }
        int32_t count = 0, infoCount = 0, reason = 0;
        if (!PRESPsReaderQueue_readOrTake(q, &reason, &data, &count, &infos, &infoCount, 1, nullptr,
                                          -1, -1, -1, -1, nullptr, nullptr, nullptr, 1, nullptr) ||
            count != 1) {
            return false;
        }
        // The sample is only on loan, so it must be read before finish hands it back.
        sum += static_cast<const Value *>(data[0])->octets[0];
        PRESPsReaderQueue_finish(q, data, count, infos, infoCount, nullptr, nullptr, nullptr);
        return true;
    };
    for (int i = 0; i < 64; ++i) once(); /* warm-up: pools grown */
    // Taken after the warm-up, so that allocations made while the pools grow are left out of the
    // per-sample figure.
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!once()) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("receive or take failed");
            break;
        }
    }
    jix_bench::reportAllocations(state, before);
    benchmark::DoNotOptimize(sum);
    // Teardown runs in reverse order of setup: arrays back to the queue, then the queue, then the
    // pool its samples came from.
    PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
    PRESPsReaderQueue_delete(q);
    jix_bench::deleteSamplePool();
}
BENCHMARK(BM_PsReaderQueueReceiveTake);

void BM_PsReaderQueueReceiveTake_Baseline(benchmark::State &state)
{
    PRESTypePlugin type = makePlugin();
    std::vector<char> octets = payload();
    std::deque<Value *> kept;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    uint32_t sum = 0;
    uint8_t n = 0;
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        octets[4] = static_cast<char>(++n);
        Value *value = static_cast<Value *>(std::malloc(sizeof(Value)));
        // Attached anew for each sample, because the previous deserialization moved the stream on
        // through the buffer.
        JIXCdrStream_attachBuffer(&stream, octets.data(), static_cast<int32_t>(octets.size()));
        stream.endian = JIX_CDR_LITTLE_ENDIAN;
        // False on a little-endian host, true on a big-endian one.
        stream.swapBytes = stream.endian != stream.hostEndian;
        void *sample = value;
        int drop = 0;
        // The null test comes first, so the plug-in never writes through a null sample. Both
        // failures share one path, as free accepts null.
        if (value == nullptr ||
            !type.deserializeFnc(nullptr, &sample, &drop, &stream, 1, 1, nullptr)) {
            std::free(value);
            state.SkipWithError("deserialize failed");
            break;
        }
        kept.push_back(value);
        // The deque is empty at the start of an iteration, so the front is the sample just pushed.
        Value *front = kept.front();
        kept.pop_front();
        sum += front->octets[0];
        std::free(front);
    }
    jix_bench::reportAllocations(state, before); /* one per sample: the counter counts */
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PsReaderQueueReceiveTake_Baseline);

void BM_PsReaderQueueReceiveTake_LikeForLike(benchmark::State &state)
{
    jix_bench::newSamplePool(sizeof(Value));
    PRESTypePlugin type = makePlugin();
    std::vector<char> octets = payload();
    // The handle comes from getSampleFnc along with the data and must go back with it in
    // returnSampleFnc, so the two travel together through the ring.
    struct Kept {
        void *data;
        void *handle;
        int64_t sn;
        int32_t sampleState;
    };
    // lastSn starts at 0 so that the first number, 1, is accepted. This held falls only at finish,
    // whereas the ring's held falls already at the take.
    struct WriterState {
        int64_t lastSn = 0;
        int32_t held = 0;
    } writer;
    const MIGRtpsGuid writerGuid = {1, 2, 3, 0x102};
    std::vector<Kept> ring(8);
    size_t head = 0, held = 0;
    std::vector<void *> data(1);
    std::vector<PRESLoanedSampleInfo> infos(1);
    int32_t readCount = 0, notReadCount = 0;
    PRESReadConditionStateMask readConditionState = 0;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    uint32_t sum = 0;
    int64_t sn = 0;
    const auto once = [&]() {
        /* receive */
        octets[4] = static_cast<char>(++sn);
        // Refuses a repeated or older number. Here sn is always new, for example 65 against a
        // lastSn of 64, so only the cost of the check is measured.
        if (sn <= writer.lastSn) return false;
        Kept k = {nullptr, nullptr, sn, PRES_SAMPLE_STATE_NOT_READ};
        k.data = type.getSampleFnc(nullptr, &k.handle);
        if (k.data == nullptr) return false;
        JIXCdrStream_attachBuffer(&stream, octets.data(), static_cast<int32_t>(octets.size()));
        stream.endian = JIX_CDR_LITTLE_ENDIAN;
        stream.swapBytes = stream.endian != stream.hostEndian;
        int drop = 0;
        // A sample that fails or is dropped goes straight back to the pool, and lastSn is not
        // raised for it.
        if (!type.deserializeFnc(nullptr, &k.data, &drop, &stream, 1, 1, nullptr) || drop) {
            type.returnSampleFnc(nullptr, k.data, k.handle);
            return false;
        }
        writer.lastSn = sn;
        ++writer.held;
        if (held == ring.size()) {
            type.returnSampleFnc(nullptr, k.data, k.handle);
            return false;
        }
        // The slot is computed from held before it is raised: with head 7 and held 0 the sample
        // goes into slot 7, and the take then wraps head to 0.
        ring[(head + held++) % ring.size()] = k;
        ++notReadCount;
        readConditionState = PRESReadCondition_convertStatusToBits(readCount, notReadCount, 1, 1, 1);
        /* take */
        if (held == 0) return false;
        // Copied out before head moves on, since the slot is then free for reuse.
        const Kept front = ring[head];
        head = (head + 1) % ring.size();
        --held;
        PRESLoanedSampleInfo &info = infos[0];
        std::memset(&info, 0, sizeof info);
        info.sampleState = front.sampleState;
        info.viewState = 1;
        info.instanceState = 1;
        info.sourceTimestampSec = 1;
        info.validData = 1;
        info.receptionTimestampSec = 1;
        info.publicationSn = REDASequenceNumber_fromInt64(front.sn);
        info.receptionSn = static_cast<uint64_t>(front.sn);
        info.publicationVirtualGuid = writerGuid;
        info.publicationVirtualSn = info.publicationSn;
        info.originalPublicationVirtualGuid = writerGuid;
        info.originalPublicationVirtualSn = info.publicationSn;
        // held has already been lowered, so this is the number of samples still waiting behind the
        // taken one, 0 in this run.
        info.sampleRank = static_cast<int32_t>(held);
        data[0] = front.data;
        // Lowers the count that matches the state stored at receive, so that readCount plus
        // notReadCount stays equal to the ring's held.
        if (front.sampleState == PRES_SAMPLE_STATE_NOT_READ) --notReadCount;
        else --readCount;
        readConditionState = PRESReadCondition_convertStatusToBits(readCount, notReadCount, 1, 1, 1);
        sum += static_cast<const Value *>(data[0])->octets[0];
        /* finish */
        --writer.held;
        type.returnSampleFnc(nullptr, front.data, front.handle);
        return true;
    };
    for (int i = 0; i < 64; ++i) once(); /* warm-up: the pool */
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError("baseline step failed");
            break;
        }
    }
    jix_bench::reportAllocations(state, before);
    benchmark::DoNotOptimize(sum);
    // The state is otherwise never read, so without this the compiler could remove the work of
    // keeping it.
    benchmark::DoNotOptimize(readConditionState);
    // Runs zero times after successful steps, which leave the ring empty. Samples still held must
    // return to the pool before it is deleted.
    for (; held > 0; --held, head = (head + 1) % ring.size()) {
        type.returnSampleFnc(nullptr, ring[head].data, ring[head].handle);
    }
    jix_bench::deleteSamplePool();
}
BENCHMARK(BM_PsReaderQueueReceiveTake_LikeForLike);

}  // namespace
