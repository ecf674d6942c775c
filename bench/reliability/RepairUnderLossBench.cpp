/* Time to deliver 10,000 64-octet samples from one reliable writer to one
 * reliable reader over the seeded lossy UDPv4 transport, per loss level:
 * from the first write until the reader has every sample and the writer
 * reports the last one acknowledged. Both endpoints sit on running facades
 * (receive and event threads, the real clock) on 127.0.0.1, matched by
 * direct assertion; the writer keeps every sample (the publication stand-in)
 * so repairs carry the payload, sends a periodic HEARTBEAT (every 20 ms
 * unless the row says otherwise), and the reader answers a HEARTBEAT at
 * once. Reported beside the time: the datagrams the writer and the reader
 * sent (sent), those the loss took (dropped), and sent_per_sample. The loss forces about 1 / (1 - loss)
 * datagrams per sample; the time should grow with the datagrams, not with
 * the rounds of repair. Each level runs with the reader's default receive
 * window (256 numbers past its first missing one; DATA beyond it is
 * dropped) and the writer's default repair budget (5000 octets resent per
 * NACK), with a budget that resends a whole window per NACK, without the
 * reader's heartbeat suppression, with a shorter heartbeat period, and with
 * a window that holds the whole run. With
 * JIX_BENCH_PCAP_DIR set, every datagram put on the wire is captured to
 * <dir>/repair_loss<level>.pcap. */
#include "reliability/ReliableLoopSupport.h"

#include "reliability/ActiveFacade.h"
#include "reliability/PublicationStandIn.h"

#include "event/ActiveDatabase.h"
#include "support/LossyTransport.h"

#include "platform/MonotonicClock.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

constexpr int kSamples = 10000;
constexpr int kPayloadSize = 64;
constexpr uint32_t kWriterOid = 0x302;
constexpr uint32_t kReaderOid = 0x107;
constexpr uint32_t kWriterHost = 0x0a;
constexpr uint32_t kReaderHost = 0x10;
constexpr uint32_t kApp = 0x20;
constexpr uint32_t kInstance = 0x30;

using relloop::millis;

uint16_t freePort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

/* The highest first-unacknowledged number the writer reported. */
std::atomic<int64_t> g_firstUnacked{0};
COMMENDWriterSampleListener_onFirstUnackedSnChangeFunction g_standInFirstUnacked = nullptr;

int reportFirstUnacked(const COMMENDWriterSampleListener *l, REDASequenceNumber *virtualSn,
                       const COMMENDWriterHandle *h, const MIGRtpsGuid *guid, int32_t flag,
                       const REDASequenceNumber *sn, REDAWorker *worker)
{
    const int ok = g_standInFirstUnacked(l, virtualSn, h, guid, flag, sn, worker);
    if (flag == 0) {
        const int64_t v = REDASequenceNumber_toInt64(sn);
        int64_t seen = g_firstUnacked.load();
        while (v > seen && !g_firstUnacked.compare_exchange_weak(seen, v)) {
        }
    }
    return ok;
}

/* The reader's side: the numbers taken, under a mutex (receive and event
 * threads both deliver). */
struct Taker {
    COMMENDReaderSampleListener samples;
    COMMENDReaderActivityListener activity;
    std::mutex mutex;
    std::set<int64_t> taken;
    std::atomic<int> count{0};

    Taker()
    {
        relloop::readerListeners(&samples, &activity, this);
        samples.onNewData = [](const COMMENDReaderSampleListener *l, COMMENDBitmap *,
                               const REDASequenceNumber *, MIGGeneratorSample *sample, int,
                               const JIXNtpTime *, const void *, REDAWorker *) {
            Taker *me = static_cast<Taker *>(l->param);
            std::lock_guard<std::mutex> lock(me->mutex);
            if (me->taken.insert(REDASequenceNumber_toInt64(&sample->sn)).second) ++me->count;
            return 1;
        };
        /* A HEARTBEAT is answered at once. */
        activity.onStateRequest = [](const COMMENDReaderActivityListener *, JIXNtpTime *,
                                     JIXNtpTime *, const JIXNtpTime *, const void *,
                                     REDAWorker *) { return 0; };
    }
};

/* One writer facade and one reader facade over one lossy transport, the
 * endpoints matched both ways. Built and taken down per run. */
struct LossyLoop {
    JIXClock *clock = JIXMonotonicClock_new();
    REDAWorkerFactory *factory = REDAWorkerFactory_new(64);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "bench");
    REDAExclusiveArea *databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
    JIXEventTimer *timer = JIXEventSmartTimer_new();
    JIXEventActiveDatabaseListener databaseListener = {};
    JIXEventActiveDatabase *activeDatabase = nullptr;
    REDADatabase *database = nullptr;
    JIXNetioConfigurator *configurator = nullptr;
    VEXA_Transport_Plugin *udp = nullptr;
    COMMENDActiveFacade *writerFacade = nullptr;
    COMMENDActiveFacade *readerFacade = nullptr;
    COMMENDSrWriterService *writers = nullptr;
    COMMENDSrReaderService *readers = nullptr;
    jixtest::PublicationStandIn publication;
    COMMENDWriterSampleListener writerSamples;
    Taker taker;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    COMMENDBeWriterServiceTransportEncapsulation transportEncapsulation;
    COMMENDWriterEncapsulationInfo encapsulation;
    COMMENDReaderServiceReaderProperty readerProperty;
    uint16_t writerPort = freePort();
    uint16_t readerPort = freePort();
    bool writerCreated = false;
    bool readerCreated = false;
    const char *failure = nullptr;

    /* window: the reader's receive window (its received-set bits);
     * repairBudget: the octets the writer resends per NACK; suppressionMs:
     * the reader's heartbeat suppression (a HEARTBEAT whose answer would
     * not advance past the last one goes unanswered that long);
     * heartbeatMs: the writer's periodic HEARTBEAT. */
    LossyLoop(const jixtest::LossySettings &settings, int32_t window, int32_t repairBudget,
              int32_t suppressionMs, int32_t heartbeatMs)
    {
        g_firstUnacked.store(0);
        JIXEventActiveDatabaseProperty dp = JIXEventActiveDatabaseProperty_default();
        activeDatabase = JIXEventActiveDatabase_new(factory, databaseArea, timer, &databaseListener,
                                                    &dp, nullptr, worker);
        if (activeDatabase == nullptr) {
            failure = "database";
            return;
        }
        database = activeDatabase->database;
        REDAExclusiveArea *configuratorArea =
            REDADatabase_createExclusiveArea(database, 50, worker);
        REDAExclusiveArea *facadeArea = REDADatabase_createExclusiveArea(database, 40, worker);
        configurator =
            JIXNetioConfigurator_new(nullptr, database, configuratorArea, nullptr, worker);
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        udp = jixtest::LossyTransport_new(settings, &up);
        JIXNetioAliasList aliases = {};
        std::strncpy(aliases, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        if (configurator == nullptr || udp == nullptr ||
            !JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp, aliases, zero,
                                                         worker) ||
            !JIXNetioConfigurator_addDefaultRoutes(configurator, worker)) {
            failure = "transport";
            return;
        }
        writerFacade = facade(kWriterHost, facadeArea);
        readerFacade = facade(kReaderHost, facadeArea);
        if (writerFacade == nullptr || readerFacade == nullptr) {
            failure = "facades";
            return;
        }
        COMMENDSrWriterServiceProperty sp = COMMEND_SR_WRITER_SERVICE_PROPERTY_DEFAULT;
        writers = COMMENDSrWriterService_new(database, &writerFacade->head, &sp,
                                             REDADatabase_createExclusiveArea(database, 10, worker),
                                             worker);
        readers = COMMENDSrReaderService_new(database, &readerFacade->head, nullptr,
                                             REDADatabase_createExclusiveArea(database, 11, worker),
                                             worker);
        if (writers == nullptr || readers == nullptr) {
            failure = "services";
            return;
        }
        g_standInFirstUnacked = publication.sampleListener.onFirstUnackedSnChange;
        publication.setSampleFlags(0x1 | 0x4); /* repairs carry the payload */
        writerSamples = publication.sampleListener;
        writerSamples.onFirstUnackedSnChange = reportFirstUnacked;
        if (!createWriter(REDADatabase_createExclusiveArea(database, 20, worker), repairBudget,
                          heartbeatMs) ||
            !createReader(REDADatabase_createExclusiveArea(database, 21, worker), window,
                          suppressionMs) ||
            !matchReader() || !matchWriter())
            failure = "endpoints";
    }

    ~LossyLoop()
    {
        if (writerCreated) writers->base.destroyWriter(&writers->base, kWriterOid, worker);
        if (readerCreated) readers->head.destroyReader(&readers->head, kReaderOid, worker);
        for (COMMENDActiveFacade *f : {writerFacade, readerFacade})
            if (f != nullptr) COMMENDActiveFacade_preShutdownWakeup(f, worker);
        if (writers != nullptr) {
            writers->base.shutdown(&writers->base, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            writers->base.deleteService(&writers->base, worker);
        }
        if (readers != nullptr) {
            readers->head.shutdown(&readers->head, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            readers->head.deleteService(&readers->head, worker);
        }
        for (COMMENDActiveFacade *f : {writerFacade, readerFacade}) {
            if (f == nullptr) continue;
            COMMENDActiveFacade_shutdown(f, worker);
            COMMENDActiveFacade_delete(f, worker);
        }
        /* The configurator, transport and database stay: the process ends
         * after the benchmarks. */
    }

    COMMENDActiveFacade *facade(uint32_t host, REDAExclusiveArea *area)
    {
        COMMENDActiveFacadeProperty p = COMMENDActiveFacadeProperty_default();
        p.hostId = host;
        p.appId = kApp;
        p.instanceId = kInstance;
        p.shutdownCleanupPeriod.sec = 0;
        p.shutdownCleanupPeriod.frac = 42949673; /* 10 ms */
        return COMMENDActiveFacade_new(factory, activeDatabase, area, clock, clock, nullptr, &p,
                                       configurator, nullptr, nullptr, nullptr, worker);
    }

    bool createWriter(REDAExclusiveArea *recordArea, int32_t repairBudget, int32_t heartbeatMs)
    {
        COMMENDSrWriterServiceWriterProperty p = relloop::writerProperty(
            writerPort, udp, &transportEncapsulation, &encapsulation, millis(heartbeatMs));
        p.maxBytesPerNackResponse = repairBudget;
        const COMMENDWriterHandle h =
            jixtest::PublicationStandIn::handle(static_cast<int32_t>(kWriterOid));
        writerCreated = writers->base.createWriter(
                            &writers->base, &writer, kWriterOid, &writerSamples,
                            &publication.activityListener, &publication.statusListener, &h, &p,
                            nullptr, nullptr, nullptr, nullptr, nullptr, recordArea, worker) == 1;
        return writerCreated;
    }

    bool createReader(REDAExclusiveArea *recordArea, int32_t window, int32_t suppressionMs)
    {
        relloop::readerProperty(&readerProperty, readerPort);
        readerProperty.receiveWindowSize = window;
        readerProperty.heartbeatSuppressionDuration = millis(suppressionMs);
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        readerCreated = readers->head.createReader(&readers->head, &wr, kReaderOid, &taker.samples,
                                                   &taker.activity, nullptr, &readerProperty,
                                                   recordArea, worker) == 1;
        return readerCreated;
    }

    bool matchReader()
    {
        const MIGRtpsGuid guid = {kWriterHost, kApp, kInstance, kWriterOid};
        return relloop::matchRemoteWriter(readers, kReaderOid, guid, writerPort, worker);
    }

    bool matchWriter()
    {
        const MIGRtpsGuid guid = {kReaderHost, kApp, kInstance, kReaderOid};
        return relloop::matchRemoteReader(writers, &writer, guid, readerPort, worker);
    }

    /* Writes sample n, kept by the stand-in first so a repair finds it. */
    bool write(int64_t n, const std::string &payload)
    {
        const REDASequenceNumber sn = REDASequenceNumber_fromInt64(n);
        publication.addSample(sn, payload);
        return relloop::writeSample(writers, &writer, sn, payload, clock, worker);
    }
};

void BM_RepairUnderLoss(benchmark::State &state)
{
    const int loss = static_cast<int>(state.range(0));
    const int32_t window = static_cast<int32_t>(state.range(1));
    const int32_t budget = static_cast<int32_t>(state.range(2));
    const int32_t suppressionMs = static_cast<int32_t>(state.range(3));
    const int32_t heartbeatMs = static_cast<int32_t>(state.range(4));
    std::string payload("\x00\x01\x00\x00", 4);
    payload.resize(kPayloadSize, 'p');
    uint64_t seed = 51;
    double sent = 0, dropped = 0;
    for (auto _ : state) {
        jixtest::LossySettings settings;
        settings.seed = seed++;
        settings.dropPercent = loss;
        if (const char *dir = std::getenv("JIX_BENCH_PCAP_DIR"))
            settings.pcapPath = std::string(dir) + "/repair_loss" + std::to_string(loss) + ".pcap";
        LossyLoop loop(settings, window, budget, suppressionMs, heartbeatMs);
        if (loop.failure != nullptr) {
            state.SkipWithError(loop.failure);
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int n = 1; n <= kSamples; ++n) {
            if (!loop.write(n, payload)) {
                state.SkipWithError("write");
                return;
            }
        }
        const auto bound = start + std::chrono::seconds(120);
        while (loop.taker.count.load() < kSamples || g_firstUnacked.load() < kSamples + 1) {
            if (std::chrono::steady_clock::now() > bound) {
                state.SkipWithError("not delivered within 120 s");
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const jixtest::LossyCounts counts = jixtest::LossyTransport_counts(loop.udp);
        sent += static_cast<double>(counts.sends);
        dropped += static_cast<double>(counts.dropped);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["sent"] = sent / runs;
    state.counters["dropped"] = dropped / runs;
    state.counters["sent_per_sample"] = sent / runs / kSamples;
}
/* Each loss level with the reader's default receive window (256), the
 * writer's default repair budget (5000 octets per NACK), the loops'
 * heartbeat suppression of 1 ms and a periodic HEARTBEAT every 20 ms; then
 * with a budget that repairs a whole window at once (32768: 256 samples of
 * about 100 octets); then without suppression; then with a HEARTBEAT
 * every 2 ms; then with a window that holds the whole run. */
void lossLevels(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"loss", "window", "budget", "suppress_ms", "hb_ms"});
    const int64_t shapes[][4] = {{256, 5000, 1, 20},
                                 {256, 32768, 1, 20},
                                 {256, 5000, 0, 20},
                                 {256, 5000, 1, 2},
                                 {16384, 5000, 1, 20}};
    for (const auto &shape : shapes)
        for (const int64_t loss : {0, 30, 40, 50})
            b->Args({loss, shape[0], shape[1], shape[2], shape[3]});
}

BENCHMARK(BM_RepairUnderLoss)
    ->Apply(lossLevels)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
