/* A reliable batched stream of 64-octet samples, writer to reader, beside
 * the independent peer's performance tool, in pairs within each
 * repetition (the order alternating):
 *   - ours: an enabled reliable KEEP_ALL writer of a keyless 64-octet type
 *     writing through PRESPsWriter_writeBatchInternal (no flush delay,
 *     thread_safe_write 1), over UDPv4 on 127.0.0.1 (receive sockets of
 *     1 MiB, as the peer's) to a reliable reader service on a second
 *     facade of the same process (its own receive threads,
 *     acknowledging); the time runs from the first write until the reader
 *     has received the last sample. BM_ReliableBatchedStream's batches
 *     hold at most 1024 octets of data (16 samples),
 *     BM_ReliableBatchedStreamPeerSizedBatches's 12288 (192 samples), as
 *     large as the peer's datagrams in this stream;
 *   - the baseline: the peer's tool (/usr/bin/ddsperf) as two processes,
 *     "sub" and "pub size 64", reliable and keep-all, on a domain of
 *     this run, restricted by CYCLONEDDS_URI to 127.0.0.1 (no multicast,
 *     127.0.0.1 its only unicast peer); its rate is what its subscriber
 *     prints each second, averaged over the whole seconds while the
 *     publisher ran (the first second, discovery's, left out).
 * Counters: ours_samples_per_s, baseline_samples_per_s and rate_ratio
 * (ours / theirs, the goal at least 1.1), and the paired ours_us,
 * baseline_us and ratio (time per sample) the ratio table reads.
 * Threads: the benchmark's, both facades', the peer's processes. */
#include "BenchBatchQos.h"
#include "BenchPassiveWriter.h"
#include "PsWriterWriteFixture.h"
#include "SrWriterRecordCopy.h"
#include "interop/InteropSupport.h"
#include "support/LogCapture.h"

#include "presentation/PsWriterBatch.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

/* Samples a stream of ours sends, per writer: about a second or more of
 * streaming either way. */
constexpr int64_t kSamplesPerRun[2] = {400000, 1600000};
constexpr int kPeerSeconds = 5;
const char *const kPeerTool = "/usr/bin/ddsperf";

/* Every sample the reader service hands on, counted from its receive
 * thread: a DATA_BATCH counts its samples, each of which must be one
 * 64-octet value after the encapsulation header. */
std::atomic<int64_t> g_arrived{0};
std::atomic<int64_t> g_malformed{0};

int countArrivals(const COMMENDReaderSampleListener *, COMMENDBitmap *, const REDASequenceNumber *,
                  MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    const MIGGeneratorSerializedData *d = sample->serializedData;
    const uint32_t count = sample->batchSampleCount == 0 ? 1 : sample->batchSampleCount;
    const int64_t expected = 4 + static_cast<int64_t>(count) * benchwriter::kValueOctets;
    if (d == nullptr || d->length != expected) {
        g_malformed.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    g_arrived.fetch_add(count, std::memory_order_release);
    return 1;
}

/* The common QoS of both writers: KEEP_ALL with room for 8192
 * unacknowledged samples, a write waiting up to 10 s for room, heartbeats
 * as a throughput stream is tuned (periodic every 100 ms, 10 ms while a
 * reader lags above 4096 unacknowledged samples). */
void reliableStream(PRESPsServiceWriterRW *rw)
{
    rw->qos.history.kind = 1;
    rw->qos.resourceLimits.maxSamples = 8192;
    rw->qos.resourceLimits.maxSamplesPerInstance = 8192;
    rw->qos.maxBlockingTime = {10, 0};
    PRESPsReliableWriterSettings &r = rw->qos.reliableSettings;
    r.heartbeatsPerMaxSamples = 8;
    r.heartbeatPeriod = {0, JIXNtpTime_fracFromNanosec(100000000)};
    r.fastHeartbeatPeriod = {0, JIXNtpTime_fracFromNanosec(10000000)};
    r.lateJoinerHeartbeatPeriod = r.fastHeartbeatPeriod;
    r.lowWatermark = 1024;
    r.highWatermark = 4096;
    r.maxHeartbeatRetries = -1;
}

/* The first writer: batches of at most 1024 octets of data (16 samples),
 * as the unbatched comparison's. The piggybacked heartbeats of a
 * batching writer count batches: 8192 samples make 512 full batches, and
 * 8 heartbeats a history make one every 64 batches (1024 samples). */
void reliableBatching(PRESPsServiceWriterRW *rw)
{
    reliableStream(rw);
    benchwriter::batchUpTo1024Octets(&rw->qos.batch, 1);
    rw->qos.writerResourceLimits.maxBatches = 512;
}

/* The second writer: batches of at most 12288 octets of data (192
 * samples, a 12.4-kilooctet datagram), as large as the peer's datagrams
 * in this stream (strace of its publisher: 13156 octets, about 150
 * samples each). 8192 samples make 43 full batches: a heartbeat every 8
 * of 64 batches (1536 samples). */
constexpr int32_t kPeerSizedBatchOctets = 12288;
void peerSizedBatching(PRESPsServiceWriterRW *rw)
{
    reliableStream(rw);
    benchwriter::batchUpTo1024Octets(&rw->qos.batch, 1);
    rw->qos.batch.maxDataBytes = kPeerSizedBatchOctets;
    rw->qos.writerResourceLimits.maxBatches = 64;
}

/* The writer test rig, outside any test: our writer and the reader
 * service it streams to. Made once, left to the process's end. */
class StreamRig : public PsWriterWrite {
public:
    StreamRig() { newData = countArrivals; }
    void TestBody() override {}

    /* Returns: NULL when made, else what could not be made. */
    const char *up()
    {
        LogCapture quiet;
        SetUp();
        if (::testing::Test::HasFatalFailure()) return "rig";
        writers[0] = enabledWriter(kWriterOids[0], true, reliableBatching);
        writers[1] = enabledWriter(kWriterOids[1], true, peerSizedBatching);
        if (writers[0] == nullptr || writers[1] == nullptr) return "writer";
        startSubscription();
        if (::testing::Test::HasFatalFailure()) return "subscription";
        for (PRESPsWriter *w : writers) {
            match(w, true, &received);
            if (::testing::Test::HasFatalFailure()) return "match";
        }
        settle();
        return nullptr;
    }

    /* Streams count samples through writer which (0 or 1). Returns: the
     * seconds from the first write until the reader had them all, or a
     * negative value (*why says what failed). */
    double stream(int which, int64_t count, std::string *why)
    {
        PRESPsWriter *writer = writers[which];
        benchwriter::Value value;
        std::memset(value.octets, 0x5a, sizeof value.octets);
        const int64_t start = g_arrived.load(std::memory_order_acquire);
        const auto begin = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < count; ++i) {
            ++value.octets[0];
            int32_t reason = 0;
            if (!PRESPsWriter_writeBatchInternal(writer, &reason, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                 nullptr, nullptr, &value, nullptr, nullptr,
                                                 worker)) {
                *why = "write " + std::to_string(i) + " failed, reason " + std::to_string(reason) +
                       ", " + state(which, start);
                return -1;
            }
        }
        int32_t reason = 0;
        if (!PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker)) {
            *why = "flush failed, reason " + std::to_string(reason);
            return -1;
        }
        const int64_t goal = start + count;
        const auto limit = begin + std::chrono::seconds(60);
        while (g_arrived.load(std::memory_order_acquire) < goal) {
            if (std::chrono::steady_clock::now() > limit) {
                *why = "after the flush, " + state(which, start) + " of " + std::to_string(count);
                return -1;
            }
            std::this_thread::yield();
        }
        const auto end = std::chrono::steady_clock::now();
        if (g_arrived.load() != goal || g_malformed.load() != 0) {
            *why = "the reader received " + std::to_string(g_arrived.load() - start) + " of " +
                   std::to_string(count) + ", " + std::to_string(g_malformed.load()) +
                   " malformed";
            return -1;
        }
        return std::chrono::duration<double>(end - begin).count();
    }

    /* What the reliable writer service and the reader have got to, for a
     * failure's message. */
    std::string state(int which, int64_t start)
    {
        COMMENDSrWriterServiceWriterRW srw;
        if (!copySrWriterRecord(service->srWriterService, kWriterOids[which], worker, &srw)) {
            return "the writer service's record unreadable";
        }
        auto n = [](const REDASequenceNumber &sn) {
            return std::to_string(REDASequenceNumber_toInt64(&sn));
        };
        return "received " + std::to_string(g_arrived.load() - start) + ", available " +
               n(srw.firstAvailableSn) + ".." + n(srw.lastAvailableSn) + " (virtual " +
               n(srw.firstAvailableVirtualSn) + ".." + n(srw.lastAvailableVirtualSn) +
               "), first unacknowledged " + n(srw.firstUnackedSn) + " (virtual " +
               n(srw.firstUnackedVirtualSn) + ")";
    }

private:
    /* UDPv4 whose receive sockets ask for 1 MiB, as the peer's do (ss
     * shows its sockets at rb2097152, the kernel's double of 1 MiB);
     * ours would keep rmem_default (208 KiB). */
    void installTransports() override
    {
        const int32_t oneMiB = 1 << 20;
        udp = installUdpv4(configurator, worker, nullptr, &oneMiB);
    }

    /* 64-octet samples instead of the fixture's 4-octet values */
    void adjustType(PRESTypePlugin *type) override
    {
        type->getSerializedSampleMaxSizeFnc = benchwriter::maxSize;
        type->getSerializedSampleMinSizeFnc = benchwriter::maxSize;
        type->getSerializedSampleSizeFnc = benchwriter::sizeOf;
        type->serializeFnc = benchwriter::serialize;
        type->deserializeFnc = benchwriter::deserialize;
        type->createSampleFnc = benchwriter::createValue;
        type->destroySampleFnc = benchwriter::destroyValue;
    }

    static constexpr uint32_t kWriterOids[2] = {0x2003u, 0x2103u};
    PRESPsWriter *writers[2] = {nullptr, nullptr};
    Received received;
};

StreamRig *rig(const char **failure)
{
    static StreamRig *r = nullptr;
    static const char *why = nullptr;
    if (r == nullptr && why == nullptr) {
        r = new StreamRig();
        why = r->up();
    }
    *failure = why;
    return why == nullptr ? r : nullptr;
}

/* The peer's configuration: domain, 127.0.0.1 only, no multicast,
 * 127.0.0.1 its only unicast peer, no tracing. Returns: the environment
 * entry naming it, or "" when it could not be written. */
std::string peerConfigPath()
{
    return "/tmp/reliable_batch_stream_" + std::to_string(getpid()) + ".xml";
}
std::string peerConfig(int domain)
{
    const std::string path = peerConfigPath();
    std::ofstream f(path);
    f << "<CycloneDDS><Domain id=\"" << domain << "\">"
      << "<General><Interfaces><NetworkInterface address=\"127.0.0.1\"/></Interfaces>"
      << "<AllowMulticast>false</AllowMulticast></General>"
      << "<Discovery><ParticipantIndex>auto</ParticipantIndex>"
      << "<MaxAutoParticipantIndex>9</MaxAutoParticipantIndex>"
      << "<Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery>"
      << "<Tracing><Verbosity>none</Verbosity></Tracing></Domain></CycloneDDS>\n";
    f.close();
    return f ? "CYCLONEDDS_URI=file://" + path : "";
}

/* The subscriber's rate from its output: its lines
 * "[pid] T  size 64 total N lost L delta D lost L rate ...", one a
 * second. The first (discovery's second) and those once the publisher is
 * gone are left out; the rest give the samples over their seconds.
 * Returns: samples per second, or a negative value. */
double peerRate(const std::string &text, std::string *why)
{
    std::istringstream lines(text);
    double firstTime = -1, lastTime = -1;
    int64_t samples = 0, lost = 0;
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(": gone") != std::string::npos) break;
        const size_t at = line.find("] ");
        if (at == std::string::npos || line.find(" total ") == std::string::npos) continue;
        double t = 0;
        int size = 0;
        long long total = 0, lostTotal = 0, delta = 0, lostDelta = 0;
        if (std::sscanf(line.c_str() + at + 2, "%lf size %d total %lld lost %lld delta %lld lost %lld",
                        &t, &size, &total, &lostTotal, &delta, &lostDelta) != 6) {
            continue;
        }
        if (size != benchwriter::kValueOctets) {
            *why = "the peer reports size " + std::to_string(size);
            return -1;
        }
        if (++seen == 1) {
            firstTime = t;
            continue;
        }
        samples += delta;
        lost += lostDelta;
        lastTime = t;
    }
    if (seen < 3 || lastTime <= firstTime) {
        *why = "too few rate lines from the peer:\n" + text;
        return -1;
    }
    if (lost != 0) {
        *why = "the peer lost " + std::to_string(lost) + " samples";
        return -1;
    }
    return static_cast<double>(samples) / (lastTime - firstTime);
}

/* Runs the peer's subscriber and publisher for seconds. Returns: its
 * samples per second, or a negative value. */
double runPeer(int seconds, std::string *why)
{
    const int domain = 150 + static_cast<int>(getpid() % 80);
    const std::string env = peerConfig(domain);
    if (env.empty()) {
        *why = "cannot write the peer's configuration";
        return -1;
    }
    struct RemoveConfig {
        ~RemoveConfig() { std::remove(peerConfigPath().c_str()); }
    } removeConfig;
    const std::string d = std::to_string(domain);
    interop::ChildProgram sub, pub;
    if (!sub.start({kPeerTool, "-i", d, "-k", "all", "-D", std::to_string(seconds + 3), "sub"},
                   {env})) {
        *why = "cannot start the peer's subscriber";
        return -1;
    }
    /* its participant first, so discovery takes one exchange */
    if (sub.waitForPrefix("[", std::chrono::milliseconds(10000)).empty()) {
        *why = "the peer's subscriber printed nothing";
        return -1;
    }
    if (!pub.start({kPeerTool, "-i", d, "-k", "all", "-D", std::to_string(seconds), "pub", "size",
                    std::to_string(benchwriter::kValueOctets)},
                   {env})) {
        *why = "cannot start the peer's publisher";
        return -1;
    }
    const int pubStatus = pub.wait(std::chrono::seconds(seconds + 20));
    const int subStatus = sub.wait(std::chrono::seconds(20));
    if (pubStatus != 0 || subStatus != 0) {
        *why = "the peer's publisher ended with " + std::to_string(pubStatus) +
               ", its subscriber with " + std::to_string(subStatus) + ":\n" + pub.text() +
               sub.text();
        return -1;
    }
    return peerRate(sub.text(), why);
}

/* The stream of writer which (0: 1024-octet batches, 1: the peer's
 * datagram size) beside the peer's. */
void streamBesidePeer(benchmark::State &state, int which)
{
    if (access(kPeerTool, X_OK) != 0) {
        state.SkipWithError("the peer's tool /usr/bin/ddsperf is not installed");
        return;
    }
    const char *failure = nullptr;
    StreamRig *r = rig(&failure);
    if (r == nullptr) {
        state.SkipWithError(failure);
        return;
    }
    static int round = 0;
    /* a stalled stream leaves its writer full and its batch open: what
     * later repetitions measured would not be a stream of their own */
    static std::string stalled;
    if (!stalled.empty()) {
        state.SkipWithError(("an earlier repetition failed: " + stalled).c_str());
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        std::string why;
        const bool peerFirst = (round++ % 2) == 1;
        if (peerFirst) theirs = runPeer(kPeerSeconds, &why);
        double seconds = theirs < 0 ? -1 : r->stream(which, kSamplesPerRun[which], &why);
        if (!peerFirst && seconds >= 0) theirs = runPeer(kPeerSeconds, &why);
        if (seconds < 0 || theirs < 0) {
            if (seconds < 0 && theirs >= 0) stalled = why;
            state.SkipWithError(why.c_str());
            return;
        }
        ours = static_cast<double>(kSamplesPerRun[which]) / seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["ours_samples_per_s"] = ours;
    state.counters["baseline_samples_per_s"] = theirs;
    state.counters["rate_ratio"] = ours / theirs;
    state.counters["ours_us"] = 1e6 / ours;
    state.counters["baseline_us"] = 1e6 / theirs;
    state.counters["ratio"] = theirs / ours;
    state.SetItemsProcessed(state.iterations() * kSamplesPerRun[which]);
}
void BM_ReliableBatchedStream(benchmark::State &state) { streamBesidePeer(state, 0); }
BENCHMARK(BM_ReliableBatchedStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

/* The same stream in batches as large as the peer's datagrams: the pair
 * that puts as many samples in a datagram on both sides. */
void BM_ReliableBatchedStreamPeerSizedBatches(benchmark::State &state)
{
    streamBesidePeer(state, 1);
}
BENCHMARK(BM_ReliableBatchedStreamPeerSizedBatches)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
