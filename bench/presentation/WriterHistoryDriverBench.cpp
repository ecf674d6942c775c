/* The driver's write road against the standard alternative:
 *   - a keyless 64-octet write through PRESWriterHistoryDriver_addWrite and
 *     finish into the in-memory history (serialization, inline-QoS decision,
 *     identity, send window, the history's add and loan return);
 *   - beside it, serializing the same sample with the same type plug-in
 *     into a malloc'd buffer kept in a std::deque of depth 1 (the oldest
 *     buffer freed as each new one comes in).
 *   - a like-for-like baseline with the standard parts doing what a write
 *     into a keep-last history must and the plain one skips: the writer's
 *     identity and next numbers, the send window and sample limits, one
 *     reading of the writer's clock, the replacement of the kept sample,
 *     the same plug-in's serialization into the kept record, the inline-QoS
 *     decision, the acknowledgement and instance state, the loan and its
 *     return; samples kept in a fixed ring, allocating nothing per write;
 *   - for information, the in-memory history's addSample and loan return
 *     alone, on the driver's history.
 * Goal: at most 2x. The allocations counter counts heap allocations per
 * write after warm-up (goal: 0 for the driver).
 * A batching writer (batches of 100 64-octet samples, each flushed when the
 * driver asks for it and its loan returned) beside the unbatched write:
 * goal at least 3x less time per sample, no allocation per write. */
#include "presentation/WriterHistoryDriver.h"

#include "cdr/CdrPrimitive.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/Worker.h"
#include "platform/MonotonicClock.h"
#include "writer_history/WriterHistoryMemory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
extern "C" void *__libc_malloc(size_t size);
namespace {
size_t g_allocations = 0;
}
/* Counts every allocation of the process (the heap and operator new both
 * end here with glibc). */
extern "C" void *malloc(size_t size)
{
    ++g_allocations;
    return __libc_malloc(size);
}
#define JIX_BENCH_COUNTS_ALLOCATIONS 1
#else
namespace {
size_t g_allocations = 0;
}
#endif

namespace {

constexpr int kValueOctets = 64;

/* Allocations per iteration since before, where they are counted. */
void reportAllocations(benchmark::State &state, size_t before)
{
#ifdef JIX_BENCH_COUNTS_ALLOCATIONS
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(g_allocations - before), benchmark::Counter::kAvgIterations);
#else
    (void)state;
    (void)before;
#endif
}

struct Value {
    uint8_t octets[kValueOctets];
};

int32_t noKey() { return PRES_TYPEPLUGIN_NO_KEY; }
uint32_t maxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 4 + kValueOctets; }
uint32_t keySize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 0; }
int serialize(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream,
              int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, void *)
{
    if (serializeEncapsulation) {
        const uint8_t header[4] = {0, static_cast<uint8_t>(encapsulationId), 0, 0};
        if (!JIXCdrStream_serializePrimitiveArray(stream, header, 4, JIX_CDR_PRIMITIVE_OCTET)) return 0;
    }
    if (!serializeSample) return 1;
    return JIXCdrStream_serializePrimitiveArray(stream, static_cast<const Value *>(sample)->octets,
                                                kValueOctets, JIX_CDR_PRIMITIVE_OCTET);
}

constexpr int kBatchSamples = 100;

/* A driver over the in-memory history, keep-last 1 (keep-last one batch
 * when batching), no send window. */
struct Writer {
    explicit Writer(bool batching = false)
    {
        factory = REDAWorkerFactory_new(16);
        area = REDAWorkerFactory_createExclusiveArea(factory, 10);
        clock = JIXMonotonicClock_new();
        VEXA_WriterHistory_MemoryPlugin_create(&plugin);
        PRESTypePlugin_initialize(&type, PRES_TYPEPLUGIN_KIND_C);
        type.getKeyKindFnc = noKey;
        type.getSerializedSampleMaxSizeFnc = maxSize;
        type.getSerializedKeyMaxSizeFnc = keySize;
        type.serializeFnc = serialize;
        PRESWriterHistoryDriverProperty_initialize(&property);
        property.sendWindowSize = 0;
        property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
        property.historyProperty.historyDepth = 1;
        if (batching) {
            property.batch.enable = 1;
            property.batch.maxSamples = kBatchSamples;
            property.historyProperty.historyDepth = kBatchSamples;
        }
        std::memset(&guid, 0, sizeof guid);
        guid.hostId = 1;
        guid.objectId = 0x102;
        std::memset(context, 0, sizeof context);
        REDASequenceNumber first, last, nonReclaimable;
        int32_t ids[1] = {0};
        driver = PRESWriterHistoryDriver_new(
            &first, &last, &nonReclaimable, &property, &guid, &guid, nullptr, nullptr, nullptr,
            nullptr, &type, nullptr, "dds.data_writer.history.memory_plugin.builtin", plugin, 1,
            ids, clock, clock, 0, nullptr, nullptr, context, area, nullptr);
        if (driver != nullptr && !PRESWriterHistoryDriver_enable(driver, nullptr)) {
            PRESWriterHistoryDriver_delete(driver);
            driver = nullptr;
        }
    }
    ~Writer()
    {
        PRESWriterHistoryDriver_delete(driver);
        if (plugin != nullptr) plugin->destroy(plugin);
        JIXMonotonicClock_delete(clock);
        REDAWorkerFactory_destroyExclusiveArea(factory, area);
        REDAWorkerFactory_delete(factory);
    }
    bool write(const Value &value)
    {
        void *samples[1] = {nullptr};
        uint32_t count = 0;
        int32_t reason = 0;
        const JIXNtpTime ts = {1, 0};
        if (!PRESWriterHistoryDriver_addWrite(driver, &reason, nullptr, samples, &count, 1, nullptr,
                                              nullptr, &value, nullptr, &ts, 0, 0, nullptr,
                                              nullptr)) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!PRESWriterHistoryDriver_finish(driver, samples[i], nullptr)) return false;
        }
        return true;
    }
    /* A batched write; the batch is flushed (and its loan returned) when
     * the driver asks for it. */
    bool writeInBatch(const Value &value)
    {
        int flushNeeded = 0;
        int32_t reason = 0;
        PRESWriterHistoryDriverInstanceHandle nil;
        std::memset(&nil, 0, sizeof nil);
        nil.keyHash.length = 16;
        const JIXNtpTime ts = {1, 0};
        if (!PRESWriterHistoryDriver_serializeSampleInBatch(driver, &reason, nullptr, &flushNeeded, 0,
                                                            -1, nullptr, nullptr, nullptr, &value,
                                                            &nil, &ts, 0, 0, nullptr, nullptr)) {
            return false;
        }
        if (!flushNeeded) return true;
        void *batches[1] = {nullptr};
        int32_t sessions[1] = {0};
        uint32_t count = 0;
        if (!PRESWriterHistoryDriver_flush(driver, &reason, nullptr, nullptr, batches, &count,
                                           sessions, nullptr, 1, nullptr)) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!PRESWriterHistoryDriver_finish(driver, batches[i], nullptr)) return false;
        }
        return true;
    }
    REDAWorkerFactory *factory = nullptr;
    REDAExclusiveArea *area = nullptr;
    JIXClock *clock = nullptr;
    VEXA_WriterHistory_Plugin *plugin = nullptr;
    PRESTypePlugin type;
    PRESWriterHistoryDriverProperty property;
    MIGRtpsGuid guid;
    uint8_t context[32];
    PRESWriterHistoryDriver *driver = nullptr;
};

void BM_WriterHistoryDriverAddWrite(benchmark::State &state)
{
    Writer w;
    if (w.driver == nullptr) {
        state.SkipWithError("no driver");
        return;
    }
    Value value;
    std::memset(value.octets, 0x5A, sizeof value.octets);
    for (int i = 0; i < 64; ++i) w.write(value); /* warm-up: pools grown */
    const size_t before = g_allocations;
    for (auto _ : state) {
        value.octets[0] = static_cast<uint8_t>(value.octets[0] + 1);
        if (!w.write(value)) {
            state.SkipWithError("write failed");
            return;
        }
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_WriterHistoryDriverAddWrite);

/* The like-for-like row: the least work a keyless write into a keep-last
 * history must do, with the standard parts, beside the driver's road.
 * Each write (write()), and why it is required:
 *   - clears the caller's sample and count outputs (the caller reads them
 *     whatever the result);
 *   - checks that no explicit or other writer's identity is given (the
 *     identity is then the writer's own) and that the writer's numbers
 *     are not used up, and fills the caller's identity out when asked:
 *     the writer's GUID and its next virtual number;
 *   - checks the send window (a smallest window of 0 or less passes at
 *     once; else the session's non-reclaimable count against it), the
 *     sample limit and the per-instance limit (-1: none): the writer
 *     blocks on each, so each is asked on every write;
 *   - reads the writer's clock once: the call's time is the sample's add
 *     time (lifespan and keep duration count from it, and either may be
 *     set later) and the instance's last write and update times (the
 *     deadline counts from them); the source timestamp is the caller's,
 *     kept with the sample and as the history's last source timestamp,
 *     which the destination-order check compares with when the order is
 *     by source timestamp;
 *   - keep-last: with the instance at its depth, its oldest sample goes,
 *     its counts lowered, the service told when it listens, its record
 *     reused (one still on loan would wait for its loan: never here, the
 *     row fails instead);
 *   - gives the sample the history's next sequence number, kept with it
 *     (a repair finds the sample by it; a 64-bit step), and the writer's
 *     virtual number as its identity (an application acknowledgement and
 *     the readers' order go by it);
 *   - serializes the sample with the same type plug-in into the kept
 *     record's own buffer (encapsulation header, data, aligned to 4) and
 *     keeps its length: what is sent and repaired;
 *   - decides the inline QoS from the write's arguments and the writer's
 *     state (other writer, related identity, coherent set, directed
 *     reader, related GUIDs, topic query; keyless: no key hash; a write:
 *     no status): none here, so the kept length is 0 and the flags say
 *     little-endian write without a list;
 *   - the acknowledgement state: the sample counted unacknowledged in the
 *     history and the instance and non-reclaimable in its session (the
 *     send window, the limits and the reclaim go by these); acknowledged
 *     at once, with the session's highest acknowledged number raised,
 *     when no positive acknowledgement is expected;
 *   - the instance's state (alive, registered, its times) and the new
 *     sample's lifespan check (a finite lifespan only);
 *   - advances the writer's next virtual number, lends the sample to the
 *     caller (one reference) and hands it out.
 * The finish (finish()) gives the loan back (a sample its session let go
 * would leave then), reports room when the sample is reclaimable or a
 * keep-last history may replace it, and then serves the blocked writers'
 * wake-up requests when there are any.
 * Left out, as our design's and not required of any implementation: the
 * session sample store, the entry, virtual-sample and session-sample
 * records and their pools, the session's ordered sample list (one session
 * and increasing numbers: the ring is in number order) and its own number
 * (it shares the history's), the virtual-writer table (no other writer),
 * the key hash (keyless: the one instance), the session selection (no
 * writer-side filter: the one session takes every sample), the instance
 * state lists (one instance), the coherent-set marker (none open), the
 * statistics, the log and the on-demand data kept with a loan (none), and
 * the undoing of a failed write (never taken: the row stops instead). The
 * writer's exclusive area is held by its caller around the driver, in
 * the driver's row as here, so neither row locks. Threads: the
 * benchmark's. */
struct KeptSample {
    int64_t sn;                  /* the history's number: a repair's key */
    int64_t virtualSn;           /* the sample's identity on its writer */
    JIXNtpTime sourceTimestamp;  /* the caller's */
    JIXNtpTime addTime;          /* the call's time */
    int32_t kind;                /* write */
    uint8_t flags;               /* little-endian, write; no inline QoS */
    uint32_t statusInfo;         /* 0: alive */
    int32_t inlineQosLength;     /* octets of the inline QoS; 0 none */
    int32_t dataLength;          /* octets serialized */
    int32_t loans;               /* references the callers hold */
    bool acknowledged;           /* by every reader that must */
    bool reclaimable;            /* its session has let it go */
    char data[4 + kValueOctets]; /* the serialized sample */
};

struct LikeForLikeHistory {
    /* the writer's settings, as the driver's row's */
    int32_t depth = 1;
    int32_t maxSamples = -1;
    int32_t maxSamplesPerInstance = -1;
    int32_t smallestSendWindow = 0;
    bool orderBySourceTimestamp = false;
    bool positiveAckExpected = false;
    bool keepLast = true;
    bool neverDropUnacknowledged = false;
    bool coherentSetOpen = false;
    JIXNtpTime lifespan = {JIX_NTP_TIME_SEC_INFINITE, 0};
    void (*onSampleRemoved)(void *, const KeptSample &) = nullptr; /* the service's */
    void *listener = nullptr;
    /* the state */
    MIGRtpsGuid virtualGuid = {1, 0, 0, 0x102}; /* the writer's */
    JIXClock *clock = nullptr;                  /* the writer's clock (not owned) */
    std::vector<KeptSample> ring;               /* the kept samples, oldest at head */
    size_t head = 0, held = 0;
    int64_t nextSn = 1;        /* the history's next number */
    int64_t nextVirtualSn = 1; /* the writer's next virtual number */
    int64_t highestAcknowledgedSn = 0;
    int32_t unacknowledged = 0; /* in the history */
    int32_t nonReclaimable = 0; /* in the session */
    JIXNtpTime lastSourceTimestamp = {0, 0};
    struct Instance {
        int32_t sampleCount = 0, unacknowledged = 0;
        bool registered = false, disposed = false;
        JIXNtpTime lastWriteTime = {0, 0}, lastUpdateTime = {0, 0};
    } instance;
    std::vector<void (*)(void *)> unblockRequests; /* blocked writers' wake-ups */
    PRESTypePlugin type;
    JIXCdrStream stream;

    void removeOldest()
    {
        KeptSample &old = ring[head];
        head = (head + 1) % ring.size();
        --held;
        --instance.sampleCount;
        if (!old.reclaimable) {
            --unacknowledged;
            --instance.unacknowledged;
            --nonReclaimable;
        }
        if (onSampleRemoved != nullptr) onSampleRemoved(listener, old);
    }

    bool write(PRESOriginalWriterInfo *identityOut, void **samples, uint32_t *count,
               const Value &value, const JIXNtpTime *sourceTimestamp,
               const PRESOriginalWriterInfo *originalWriterInfo,
               const PRESOriginalWriterInfo *relatedIdentity,
               const PRESWriterHistoryDriverWriteParameters *writeParameters)
    {
        samples[0] = nullptr;
        *count = 0;
        const auto nonZero = [](const MIGRtpsGuid &g) {
            return g.hostId != 0 || g.appId != 0 || g.instanceId != 0 || g.objectId != 0;
        };
        const PRESOriginalWriterInfo *explicitId =
            writeParameters != nullptr && (nonZero(writeParameters->identity.writerGuid) ||
                                           writeParameters->identity.sequenceNumber.high != 0 ||
                                           writeParameters->identity.sequenceNumber.low != 0)
                ? &writeParameters->identity
                : nullptr;
        if (explicitId != nullptr || originalWriterInfo != nullptr) {
            return false; /* (another writer's identity is not exercised) */
        }
        const int64_t virtualSn = nextVirtualSn;
        if (virtualSn == INT64_MAX) return false;
        if (identityOut != nullptr) {
            identityOut->writerGuid = virtualGuid;
            identityOut->sequenceNumber = REDASequenceNumber_fromInt64(virtualSn);
        }
        if (smallestSendWindow > 0 && nonReclaimable >= smallestSendWindow) return false;
        JIXNtpTime now = {0, 0};
        if (!clock->getTime(clock, &now)) return false;
        JIXNtpTime timestamp = sourceTimestamp != nullptr ? *sourceTimestamp : lastSourceTimestamp;
        if (orderBySourceTimestamp && JIXNtpTime_compare(timestamp, lastSourceTimestamp) < 0) {
            return false; /* (the tolerance is not exercised) */
        }
        if (keepLast && instance.sampleCount == depth && depth > 0) {
            if (ring[head].loans > 0) return false; /* (it would wait for its loan: not here) */
            removeOldest();
        }
        if ((maxSamples >= 0 && static_cast<int32_t>(held) >= maxSamples) ||
            (maxSamplesPerInstance >= 0 && instance.sampleCount >= maxSamplesPerInstance) ||
            held == ring.size()) {
            return false;
        }
        KeptSample &k = ring[(head + held) % ring.size()];
        k.sn = nextSn;
        k.virtualSn = virtualSn;
        k.sourceTimestamp = timestamp;
        k.addTime = now;
        k.kind = WRITERHISTORY_SAMPLE_KIND_WRITE;
        k.statusInfo = 0;
        JIXCdrStream_attachBuffer(&stream, k.data, static_cast<int32_t>(sizeof k.data));
        if (!type.serializeFnc(nullptr, &value, &stream, 1, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1,
                               nullptr) ||
            !JIXCdrStream_align(&stream, 4)) {
            return false;
        }
        k.dataLength = JIXCdrStream_getCurrentPositionOffset(&stream);
        const bool inlineQos =
            originalWriterInfo != nullptr || relatedIdentity != nullptr || coherentSetOpen ||
            (writeParameters != nullptr &&
             (nonZero(writeParameters->directedReaderGuid) ||
              nonZero(writeParameters->relatedReaderGuid) || nonZero(writeParameters->sourceGuid) ||
              nonZero(writeParameters->relatedSourceGuid) ||
              nonZero(writeParameters->history.topicQueryGuid)));
        if (inlineQos) return false; /* (the list is not exercised) */
        k.flags = 0x1 | 0x4;
        k.inlineQosLength = 0;
        k.acknowledged = !positiveAckExpected;
        k.reclaimable = false; /* until its session has sent it */
        k.loans = 1;
        ++held;
        ++nextSn;
        ++instance.sampleCount;
        lastSourceTimestamp = timestamp;
        instance.disposed = false;
        instance.registered = true;
        instance.lastWriteTime = instance.lastUpdateTime = now;
        if (!JIXNtpTime_isInfinite(lifespan) &&
            JIXNtpTime_compare(k.addTime, JIXNtpTime_subtract(now, lifespan)) <= 0) {
            return false; /* (a finite lifespan is not exercised) */
        }
        ++unacknowledged;
        ++instance.unacknowledged;
        ++nonReclaimable;
        if (k.acknowledged && k.sn > highestAcknowledgedSn) highestAcknowledgedSn = k.sn;
        ++nextVirtualSn;
        samples[0] = &k;
        *count = 1;
        return true;
    }

    void finish(void *sample)
    {
        KeptSample &k = *static_cast<KeptSample *>(sample);
        if (k.loans > 0) --k.loans;
        /* (a sample its session let go would leave now: not here) */
        if (k.reclaimable && k.loans == 0 && &k == &ring[head]) removeOldest();
        const bool changed = k.reclaimable || (keepLast && !neverDropUnacknowledged);
        if (changed && !unblockRequests.empty()) {
            for (auto request : unblockRequests) request(listener);
            unblockRequests.clear();
        }
    }
};

void BM_WriterHistoryDriverAddWrite_LikeForLike(benchmark::State &state)
{
    JIXClock *clock = JIXMonotonicClock_new();
    if (clock == nullptr) {
        state.SkipWithError("no clock");
        return;
    }
    LikeForLikeHistory h;
    h.clock = clock;
    h.ring.resize(static_cast<size_t>(h.depth));
    h.unblockRequests.reserve(4);
    PRESTypePlugin_initialize(&h.type, PRES_TYPEPLUGIN_KIND_C);
    h.type.serializeFnc = serialize;
    JIXCdrStream_init(&h.stream);
    benchmark::DoNotOptimize(&h); /* the settings are the writer's, not constants */
    Value value;
    std::memset(value.octets, 0x5A, sizeof value.octets);
    const JIXNtpTime ts = {1, 0};
    void *samples[1] = {nullptr};
    uint32_t count = 0;
    const auto once = [&]() {
        if (!h.write(nullptr, samples, &count, value, &ts, nullptr, nullptr, nullptr)) {
            return false;
        }
        benchmark::DoNotOptimize(samples[0]);
        for (uint32_t i = 0; i < count; ++i) h.finish(samples[i]);
        return true;
    };
    for (int i = 0; i < 64; ++i) once(); /* warm-up, as the driver's */
    const size_t before = g_allocations;
    int64_t writes = 64;
    for (auto _ : state) {
        value.octets[0] = static_cast<uint8_t>(value.octets[0] + 1);
        if (!once()) {
            state.SkipWithError("like-for-like write failed");
            break;
        }
        ++writes;
    }
    reportAllocations(state, before);
    /* It kept what it took: the last write, numbered, serialized. */
    const KeptSample &last = h.ring[h.head];
    if (h.held != 1 || last.sn != writes || last.virtualSn != writes || last.dataLength != 68 ||
        static_cast<uint8_t>(last.data[4]) != value.octets[0] || last.loans != 0) {
        state.SkipWithError("like-for-like kept the wrong sample");
    }
    JIXMonotonicClock_delete(clock);
}
BENCHMARK(BM_WriterHistoryDriverAddWrite_LikeForLike);

/* Information: the in-memory history's part of the driver's write alone,
 * its addSample and returnSampleLoan called as the driver calls them on
 * the driver's own history, with the call's time given (the driver reads
 * the clock, not the history). The history's calls back into the driver
 * (the sample's serialization and inline-QoS decision, its buffers) are
 * in it; the driver's identity, send window and mapping are not. */
void BM_WriterHistoryMemoryAddSample(benchmark::State &state)
{
    Writer w;
    if (w.driver == nullptr) {
        state.SkipWithError("no driver");
        return;
    }
    Value value;
    std::memset(value.octets, 0x5A, sizeof value.octets);
    VEXA_WriterHistory_Plugin *p = w.plugin;
    void *history = w.driver->history;
    MIGRtpsKeyHash key;
    std::memset(&key, 0, sizeof key);
    key.length = 16;
    const JIXNtpTime ts = {1, 0};
    JIXNtpTime now = {1, 0};
    const auto once = [&]() {
        void *samples[1] = {nullptr};
        int32_t sessions[1] = {0};
        uint32_t count = 0;
        if (p->addSample(p, &count, samples, sessions, nullptr, nullptr, history,
                         WRITERHISTORY_SAMPLE_KIND_WRITE, &key, &ts, 1, &value, nullptr, nullptr,
                         nullptr, nullptr, nullptr, &now, 0, 1, 0, nullptr) != 0) {
            return false;
        }
        benchmark::DoNotOptimize(samples[0]);
        for (uint32_t i = 0; i < count; ++i) {
            int changed = 0;
            if (p->returnSampleLoan(p, &changed, history, samples[i], nullptr) != 0) return false;
        }
        return count == 1;
    };
    for (int i = 0; i < 64; ++i) once(); /* warm-up: pools grown */
    const size_t before = g_allocations;
    for (auto _ : state) {
        value.octets[0] = static_cast<uint8_t>(value.octets[0] + 1);
        ++now.frac;
        if (!once()) {
            state.SkipWithError("add sample failed");
            return;
        }
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_WriterHistoryMemoryAddSample);

void BM_WriterHistoryDriverBatchedWrite(benchmark::State &state)
{
    Writer w(true);
    if (w.driver == nullptr) {
        state.SkipWithError("no driver");
        return;
    }
    Value value;
    std::memset(value.octets, 0x5A, sizeof value.octets);
    for (int i = 0; i < 4 * kBatchSamples; ++i) w.writeInBatch(value); /* warm-up */
    const size_t before = g_allocations;
    for (auto _ : state) {
        value.octets[0] = static_cast<uint8_t>(value.octets[0] + 1);
        if (!w.writeInBatch(value)) {
            state.SkipWithError("batched write failed");
            return;
        }
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_WriterHistoryDriverBatchedWrite);

void BM_SerializeIntoMallocDeque(benchmark::State &state)
{
    PRESTypePlugin type;
    PRESTypePlugin_initialize(&type, PRES_TYPEPLUGIN_KIND_C);
    type.serializeFnc = serialize;
    Value value;
    std::memset(value.octets, 0x5A, sizeof value.octets);
    std::deque<char *> kept;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    const int size = 4 + kValueOctets;
    const size_t before = g_allocations;
    for (auto _ : state) {
        value.octets[0] = static_cast<uint8_t>(value.octets[0] + 1);
        char *buffer = static_cast<char *>(std::malloc(size));
        JIXCdrStream_attachBuffer(&stream, buffer, size);
        if (!type.serializeFnc(nullptr, &value, &stream, 1, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1,
                               nullptr)) {
            std::free(buffer);
            state.SkipWithError("serialize failed");
            break;
        }
        kept.push_back(buffer);
        if (kept.size() > 1) {
            std::free(kept.front());
            kept.pop_front();
        }
        benchmark::DoNotOptimize(buffer);
    }
    reportAllocations(state, before); /* about one per write: the counter counts */
    for (char *b : kept) std::free(b);
}
BENCHMARK(BM_SerializeIntoMallocDeque);

}  // namespace
