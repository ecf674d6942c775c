/* Round trip of a 64-octet sample through the reliable protocol, beside a
 * raw UDP ping-pong of the same payload on the same path (127.0.0.1).
 *
 * The reliable loop: a writer on the measuring side sends the sample, the
 * echo side's reader takes it and, from onNewData on its facade's receive
 * thread, writes it back through a second writer to a second reader on
 * the measuring side. The measuring side is a passive facade driven by the
 * benchmark thread: it writes, then processes incoming messages (and fires
 * its due events) until its reader has the reply, as the raw client blocks
 * in its own receive. The raw echo is a thread in a recvfrom/sendto loop.
 * Both participants share one database and one UDPv4 transport, each side
 * listening on one port shared by its writer and its reader.
 *
 * Settings. BM_ReliableRoundTrip runs with what a user gets by default:
 * the writers piggyback a HEARTBEAT every samplesPerHeartbeat samples,
 * which the publication service makes the maximal sample count (unlimited
 * by default) over heartbeats per maximal samples (8 by default), that is
 * 100000000 / 8, and the readers answer a heartbeat after their default
 * response delays (minimum 0, maximum 0.5 s), so the answer leaves from
 * the facade's event thread (the measuring side's from the events the
 * benchmark thread fires after each round trip). The writers' periodic
 * heartbeats (100 ms here, 3 s by default) keep the loop acknowledged.
 * BM_ReliableRoundTrip_HeartbeatEverySample is the low-latency profile's
 * shape: a HEARTBEAT with every sample, answered at once by an ACKNACK
 * from the receive thread, so each round trip makes four datagrams.
 * BM_PairedRoundTrip runs both loops in alternating blocks and reports
 * their ratio per pair of blocks, the measure that holds on a busy host;
 * BM_PairedRoundTrip_HeartbeatEverySample does so in the low-latency
 * shape. */
#include "reliability/ReliableLoopSupport.h"

#include "reliability/ActiveFacade.h"
#include "reliability/PassiveFacade.h"

#include "event/ActiveDatabase.h"
#include "transport/Udp.h"

#include "platform/MonotonicClock.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kPayloadSize = 64;

/* The publication service's default samplesPerHeartbeat: unlimited samples
 * (100000000) over 8 heartbeats per maximal samples. */
constexpr int32_t kDefaultSamplesPerHeartbeat = 100000000 / 8;

/* ---- the raw ping-pong ---------------------------------------------- */

int openLoopbackSocket(uint16_t *port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(*port);
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    *port = ntohs(a.sin_port);
    return s;
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

/* The octets of the reliable loop's messages in the low-latency shape: a
 * 64-octet sample's DATA with its HEARTBEAT, and an ACKNACK. */
constexpr int kSampleMessageSize = 140;
constexpr int kAckMessageSize = 64;

/* The raw ping-pong: a client socket on the calling thread, an echo
 * thread in a recvfrom/sendto loop on a second socket. Plain, the ping and
 * the pong are the 64-octet payload. Acknowledged, the loop puts on the
 * wire what the reliable loop does with a HEARTBEAT on every sample, in
 * the same order and sizes: a sample message out; back, a sample message
 * and then an acknowledgment; the client acknowledges the pong before its
 * next ping, and each side takes the other's acknowledgment in its next
 * receive. It is the floor of the four-datagram round trip. */
class RawPingPong {
public:
    explicit RawPingPong(bool acknowledged = false)
            : acknowledged_(acknowledged),
              pingSize_(acknowledged ? kSampleMessageSize : kPayloadSize),
              echo_(openLoopbackSocket(&echoPort_)),
              client_(openLoopbackSocket(&clientPort_)),
              to_(loopback(echoPort_))
    {
        std::memset(payload_, 0x5a, sizeof payload_);
        echoThread_ = std::thread([this] {
            const sockaddr_in back = loopback(clientPort_);
            while (!stop_.load()) {
                const ssize_t n =
                    ::recvfrom(echo_, echoBuffer_, sizeof echoBuffer_, 0, nullptr, nullptr);
                if (n <= 0 || stop_.load()) continue;
                if (acknowledged_ && n != pingSize_) continue; /* the client's acknowledgment */
                ::sendto(echo_, echoBuffer_, static_cast<size_t>(n), 0,
                         reinterpret_cast<const sockaddr *>(&back), sizeof back);
                if (acknowledged_)
                    ::sendto(echo_, payload_, kAckMessageSize, 0,
                             reinterpret_cast<const sockaddr *>(&back), sizeof back);
            }
        });
    }

    ~RawPingPong()
    {
        stop_ = true;
        send(pingSize_); /* wakes the echo */
        echoThread_.join();
        ::close(echo_);
        ::close(client_);
    }

    RawPingPong(const RawPingPong &) = delete;
    RawPingPong &operator=(const RawPingPong &) = delete;

    /* One round trip: the ping out, the pong back (acknowledged: the
     * echo's acknowledgments taken on the way, the pong acknowledged). */
    ssize_t roundTrip()
    {
        send(pingSize_);
        ssize_t n;
        do {
            n = ::recvfrom(client_, buffer_, sizeof buffer_, 0, nullptr, nullptr);
        } while (acknowledged_ && n == kAckMessageSize);
        if (acknowledged_) send(kAckMessageSize);
        return n;
    }

private:
    void send(int size)
    {
        ::sendto(client_, payload_, static_cast<size_t>(size), 0,
                 reinterpret_cast<const sockaddr *>(&to_), sizeof to_);
    }

    const bool acknowledged_;
    const int pingSize_;
    uint16_t echoPort_ = 0;
    uint16_t clientPort_ = 0;
    int echo_;
    int client_;
    sockaddr_in to_;
    std::atomic<bool> stop_{false};
    std::thread echoThread_;
    char payload_[kSampleMessageSize];
    char buffer_[65536];     /* the client's */
    char echoBuffer_[65536]; /* the echo thread's */
};

void BM_ReliableRoundTrip_Baseline(benchmark::State &state)
{
    RawPingPong raw;
    for (auto _ : state) {
        const ssize_t n = raw.roundTrip();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReliableRoundTrip_Baseline)->UseRealTime();

/* ---- the reliable loop ---------------------------------------------- */

constexpr uint32_t kApp = 0x20;
constexpr uint32_t kInstance = 0x30;
constexpr uint32_t kMeasuringHost = 0x0a;
constexpr uint32_t kEchoHost = 0x10;
constexpr uint32_t kRequestWriterOid = 0x302;
constexpr uint32_t kRequestReaderOid = 0x107;
constexpr uint32_t kReplyWriterOid = 0x402;
constexpr uint32_t kReplyReaderOid = 0x207;

using relloop::millis;

/* The publication side as a writer sees it, keeping no history: a repair
 * request finds the sample gone (the writer answers with a GAP; on
 * loopback without loss none is expected). */
struct NoHistoryPublication {
    COMMENDWriterSampleListener samples;
    COMMENDWriterActivityListener activity;
    COMMENDWriterStatusListener status;

    NoHistoryPublication()
    {
        std::memset(&samples, 0, sizeof samples);
        samples.onDataRequest =
            [](const COMMENDWriterSampleListener *, MIGGeneratorSample **out, int32_t *found,
               REDASequenceNumber *, REDASequenceNumber *, REDASequenceNumber *, void *, int32_t,
               const COMMENDWriterHandle *, const REDASequenceNumber *, int32_t,
               int32_t *filterResult, const JIXNtpTime *, const MIGRtpsGuid *, REDAWorker *) {
                if (out != nullptr) *out = nullptr;
                *found = 0;
                if (filterResult != nullptr) *filterResult = 1;
                return 1;
            };
        samples.onDataLoanFinish = [](const COMMENDWriterSampleListener *, MIGGeneratorSample *,
                                      const COMMENDWriterHandle *, REDAWorker *) { return 1; };
        samples.onFirstUnackedSnChange = [](const COMMENDWriterSampleListener *,
                                            REDASequenceNumber *virtualSn,
                                            const COMMENDWriterHandle *, const MIGRtpsGuid *,
                                            int32_t, const REDASequenceNumber *sn, REDAWorker *) {
            if (virtualSn != nullptr) *virtualSn = *sn;
            return 1;
        };
        samples.onBeAsynchPubCompleted = [](const COMMENDWriterSampleListener *,
                                            const COMMENDWriterHandle *, REDASequenceNumber *,
                                            int32_t, REDAWorker *) { return 1; };
        samples.onFirstNonElapsedSnUpdate = [](const COMMENDWriterSampleListener *,
                                               const COMMENDWriterHandle *, REDASequenceNumber *,
                                               JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
                                               REDAWorker *) { return 1; };
        samples.onKeepDurationChange = [](const COMMENDWriterSampleListener *,
                                          const COMMENDWriterHandle *, const JIXNtpTime *,
                                          const JIXNtpTime *, REDAWorker *) { return 1; };
        samples.onSerializeSample = [](const COMMENDWriterSampleListener *,
                                       const COMMENDWriterHandle *, MIGGeneratorSample *, uint16_t,
                                       REDAWorker *) { return 1; };
        samples.onReturnSerializationBuffer = [](const COMMENDWriterSampleListener *,
                                                 const COMMENDWriterHandle *, MIGGeneratorSample *,
                                                 uint16_t, REDAWorker *) { return 1; };
        samples.onDestinationUnreachable = [](const COMMENDWriterSampleListener *,
                                              const COMMENDWriterHandle *, const MIGRtpsGuid *,
                                              const JIXNetioLocator *, REDAWorker *) { return 1; };
        samples.onSendWindowChange = [](const COMMENDWriterSampleListener *,
                                        const COMMENDWriterHandle *, int32_t *, int32_t,
                                        REDAWorker *) { return 1; };
        samples.onAppAck = [](const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                              const void *, const MIGRtpsGuid *, const MIGRtpsGuid *,
                              const JIXNtpTime *, REDAWorker *) { return 1; };
        samples.onWriterInfoListRequest = [](const COMMENDWriterSampleListener *,
                                             const COMMENDWriterHandle *, void **out, int32_t,
                                             REDAWorker *) {
            if (out != nullptr) *out = nullptr;
            return 1;
        };
        samples.listenerData = this;
        activity.onRemoteReaderInactive = [](const COMMENDWriterActivityListener *, const void *,
                                             REDAWorker *) { return 1; };
        activity.onRemoteReaderActive = [](const COMMENDWriterActivityListener *, const void *,
                                           REDAWorker *) { return 1; };
        activity.onStateRequest = [](const COMMENDWriterActivityListener *, JIXNtpTime *,
                                     JIXNtpTime *, const JIXNtpTime *, const void *,
                                     REDAWorker *) { return 0; };
        activity.onRemoteReaderAckModeChanged = [](const COMMENDWriterActivityListener *,
                                                   const COMMENDWriterHandle *, int32_t, int32_t,
                                                   REDAWorker *) { return 1; };
        activity.listenerData = this;
        status.onNewWriterLocatorPair = [](const COMMENDWriterStatusListener *,
                                           const COMMENDWriterHandle *, uint32_t,
                                           const JIXNetioLocator *, REDAWorker *) { return 1; };
        status.onDeletedWriterLocatorPair = [](const COMMENDWriterStatusListener *,
                                               const COMMENDWriterHandle *, uint32_t,
                                               const JIXNetioLocator *, REDAWorker *) { return 1; };
        status.listenerData = this;
    }
};

/* The subscription side: onNewData calls the given function with the
 * sample; the rest of the slots answer as a reader with room to spare.
 * Each sits on lines of its own: the two sides' harness state is written
 * on different threads, and sharing a line would charge the loop for the
 * harness. */
struct alignas(64) Subscription {
    COMMENDReaderSampleListener samples;
    COMMENDReaderActivityListener activity;
    void (*onSample)(Subscription *, MIGGeneratorSample *, REDAWorker *) = nullptr;
    void *owner = nullptr;
    std::atomic<int64_t> received{0};
    std::atomic<bool> answerAtOnce{false};

    Subscription()
    {
        relloop::readerListeners(&samples, &activity, this);
        samples.onNewData = [](const COMMENDReaderSampleListener *l, COMMENDBitmap *,
                               const REDASequenceNumber *, MIGGeneratorSample *sample, int,
                               const JIXNtpTime *, const void *, REDAWorker *worker) {
            Subscription *me = static_cast<Subscription *>(l->param);
            if (me->onSample != nullptr) me->onSample(me, sample, worker);
            me->received.fetch_add(1, std::memory_order_release);
            return 1;
        };
        /* As the publication service answers for a reader: at once (0)
         * when both heartbeat response delays are 0, else an event due now
         * plus the minimum delay with the maximum's rest as snooze. */
        activity.onStateRequest = [](const COMMENDReaderActivityListener *l, JIXNtpTime *fire,
                                     JIXNtpTime *snooze, const JIXNtpTime *now, const void *,
                                     REDAWorker *) {
            const Subscription *me = static_cast<const Subscription *>(l->param);
            if (me->answerAtOnce.load(std::memory_order_relaxed)) return 0;
            *fire = *now;                         /* minimum delay 0 */
            *snooze = JIXNtpTime{0, 0x80000000u}; /* maximum delay 0.5 s */
            return 1;
        };
    }
};

/* A writer of one service: its record, its sequence numbers and what its
 * encapsulation records point at (on lines of its own, as a Subscription). */
struct alignas(64) Writer {
    COMMENDSrWriterService *service = nullptr;
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    int64_t lastSn = 0;
    NoHistoryPublication publication;
    COMMENDBeWriterServiceTransportEncapsulation transportEncapsulation;
    COMMENDWriterEncapsulationInfo encapsulation;
    COMMENDSrWriterServiceWriterProperty property;
    bool created = false;

    /* Switches between the default piggyback rate and one HEARTBEAT with
     * every sample. */
    bool heartbeatEverySample(bool on, REDAWorker *worker)
    {
        property.samplesPerHeartbeat = on ? 1 : kDefaultSamplesPerHeartbeat;
        COMMENDSrWriterServiceWriterProperty p = property;
        p.unicastLocatorCount = -1; /* keep the entry ports */
        return service->base.setWriterProperty(&service->base, &record, &p, worker) == 1;
    }

    /* Writes payload as the next sample (synchronously, on worker). */
    int write(char *payload, int32_t length, JIXClock *clock, REDAWorker *worker)
    {
        const REDASequenceNumber sn = REDASequenceNumber_fromInt64(++lastSn);
        MIGGeneratorSerializedData data = {1, length, payload};
        COMMENDSrWriterServiceSample written;
        std::memset(&written, 0, sizeof written);
        written.signatureOffset = -1;
        MIGGeneratorSample &sample = written.base;
        sample.sn = sn;
        sample.virtualSn = sn;
        sample.flags = 0x1 | 0x4;
        sample.reserved6 = -1;
        sample.serializedData = &data;
        JIXNtpTime now = {0, 0};
        clock->getTime(clock, &now);
        return service->base.write(&service->base, nullptr, &record, nullptr, nullptr, &sample,
                                   &now, nullptr, nullptr, worker);
    }
};

/* Both participants, their services, the two writers and two readers,
 * matched directly. Built once; the process ends after the benchmarks,
 * the facades are taken down so their threads stop. */
struct RoundTrip {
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
    COMMENDPassiveFacade *measuring = nullptr;
    COMMENDActiveFacade *echo = nullptr;
    COMMENDSrWriterService *measuringWriters = nullptr;
    COMMENDSrReaderService *measuringReaders = nullptr;
    COMMENDSrWriterService *echoWriters = nullptr;
    COMMENDSrReaderService *echoReaders = nullptr;
    Writer request;
    Writer reply;
    Subscription requestReader; /* on the echo side */
    Subscription replyReader;   /* on the measuring side */
    uint16_t measuringPort = 0;
    uint16_t echoPort = 0;
    const char *failure = nullptr;
    COMMENDReaderServiceReaderProperty readerProperties[2];
    int readerCount = 0;

    static uint16_t freePort()
    {
        uint16_t port = 0;
        ::close(openLoopbackSocket(&port));
        return port;
    }

    /* The echo: writes what the request reader took back through the
     * reply writer, on the echo facade's receive thread. */
    static void echoBack(Subscription *s, MIGGeneratorSample *sample, REDAWorker *worker)
    {
        RoundTrip *me = static_cast<RoundTrip *>(s->owner);
        if (sample->serializedData == nullptr || sample->serializedData->pointer == nullptr) return;
        char copy[256];
        const int32_t length = sample->serializedData->length;
        if (length < 0 || length > static_cast<int32_t>(sizeof copy)) return;
        std::memcpy(copy, sample->serializedData->pointer, static_cast<size_t>(length));
        me->reply.write(copy, length, me->clock, worker);
    }

    RoundTrip()
    {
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
        REDAExclusiveArea *echoFacadeArea = REDADatabase_createExclusiveArea(database, 40, worker);
        REDAExclusiveArea *measuringFacadeArea =
            REDADatabase_createExclusiveArea(database, 40, worker);
        configurator =
            JIXNetioConfigurator_new(nullptr, database, configuratorArea, nullptr, worker);
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        udp = VEXA_Transport_UDPv4_newI(&up, nullptr, nullptr, nullptr);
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

        COMMENDPassiveFacadeProperty pp = COMMENDPassiveFacadeProperty_default();
        pp.hostId = kMeasuringHost;
        pp.appId = kApp;
        pp.instanceId = kInstance;
        measuring = COMMENDPassiveFacade_new(factory, database, measuringFacadeArea, clock, clock,
                                             &pp, configurator, worker);
        COMMENDActiveFacadeProperty ap = COMMENDActiveFacadeProperty_default();
        ap.hostId = kEchoHost;
        ap.appId = kApp;
        ap.instanceId = kInstance;
        ap.shutdownCleanupPeriod.sec = 0;
        ap.shutdownCleanupPeriod.frac = 42949673; /* 10 ms */
        echo =
            COMMENDActiveFacade_new(factory, activeDatabase, echoFacadeArea, clock, clock, nullptr,
                                    &ap, configurator, nullptr, nullptr, nullptr, worker);
        if (measuring == nullptr || echo == nullptr) {
            failure = "facades";
            return;
        }

        /* Levels: the echo's reply write runs inside the request reader's
         * areas, so the echo's writer areas lie above its reader's, all
         * below the facades (40). */
        COMMENDSrWriterServiceProperty sp = COMMEND_SR_WRITER_SERVICE_PROPERTY_DEFAULT;
        measuringWriters = COMMENDSrWriterService_new(
            database, &measuring->head, &sp, REDADatabase_createExclusiveArea(database, 10, worker),
            worker);
        measuringReaders = COMMENDSrReaderService_new(
            database, &measuring->head, nullptr,
            REDADatabase_createExclusiveArea(database, 11, worker), worker);
        echoReaders = COMMENDSrReaderService_new(
            database, &echo->head, nullptr, REDADatabase_createExclusiveArea(database, 12, worker),
            worker);
        echoWriters = COMMENDSrWriterService_new(
            database, &echo->head, &sp, REDADatabase_createExclusiveArea(database, 25, worker),
            worker);
        if (measuringWriters == nullptr || measuringReaders == nullptr || echoReaders == nullptr ||
            echoWriters == nullptr) {
            failure = "services";
            return;
        }
        measuringPort = freePort();
        echoPort = freePort();
        request.service = measuringWriters;
        reply.service = echoWriters;
        requestReader.owner = this;
        requestReader.onSample = echoBack;
        replyReader.owner = this;
        if (!createWriter(request, kRequestWriterOid, measuringPort,
                          REDADatabase_createExclusiveArea(database, 20, worker)) ||
            !createWriter(reply, kReplyWriterOid, echoPort,
                          REDADatabase_createExclusiveArea(database, 30, worker)) ||
            !createReader(measuringReaders, replyReader, kReplyReaderOid, measuringPort,
                          REDADatabase_createExclusiveArea(database, 21, worker)) ||
            !createReader(echoReaders, requestReader, kRequestReaderOid, echoPort,
                          REDADatabase_createExclusiveArea(database, 22, worker))) {
            failure = "endpoints";
            return;
        }
        if (!matchReader(measuringReaders, kReplyReaderOid, kEchoHost, kReplyWriterOid, echoPort) ||
            !matchReader(echoReaders, kRequestReaderOid, kMeasuringHost, kRequestWriterOid,
                         measuringPort) ||
            !matchWriter(request, kEchoHost, kRequestReaderOid, echoPort) ||
            !matchWriter(reply, kMeasuringHost, kReplyReaderOid, measuringPort)) {
            failure = "matching";
        }
    }

    ~RoundTrip()
    {
        if (echo != nullptr) {
            COMMENDActiveFacade_preShutdownWakeup(echo, worker);
            COMMENDActiveFacade_shutdown(echo, worker);
        }
    }

    bool createWriter(Writer &w, uint32_t oid, uint16_t port, REDAExclusiveArea *recordArea)
    {
        COMMENDSrWriterServiceWriterProperty p = relloop::writerProperty(
            port, udp, &w.transportEncapsulation, &w.encapsulation, millis(100));
        p.samplesPerHeartbeat = kDefaultSamplesPerHeartbeat;
        COMMENDWriterHandle h;
        std::memset(&h, 0, sizeof h);
        h.word[0] = static_cast<int32_t>(oid);
        w.property = p;
        w.created = w.service->base.createWriter(
                        &w.service->base, &w.record, oid, &w.publication.samples,
                        &w.publication.activity, &w.publication.status, &h, &p, nullptr, nullptr,
                        nullptr, nullptr, nullptr, recordArea, worker) == 1;
        return w.created;
    }

    bool createReader(COMMENDSrReaderService *service, Subscription &s, uint32_t oid, uint16_t port,
                      REDAExclusiveArea *recordArea)
    {
        COMMENDReaderServiceReaderProperty &p = readerProperties[readerCount++];
        relloop::readerProperty(&p, port);
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        return service->head.createReader(&service->head, &wr, oid, &s.samples, &s.activity,
                                          nullptr, &p, recordArea, worker) == 1;
    }

    bool matchReader(COMMENDSrReaderService *service, uint32_t readerOid, uint32_t writerHost,
                     uint32_t writerOid, uint16_t writerPort)
    {
        const MIGRtpsGuid guid = {writerHost, kApp, kInstance, writerOid};
        return relloop::matchRemoteWriter(service, readerOid, guid, writerPort, worker);
    }

    bool matchWriter(Writer &w, uint32_t readerHost, uint32_t readerOid, uint16_t readerPort)
    {
        const MIGRtpsGuid guid = {readerHost, kApp, kInstance, readerOid};
        return relloop::matchRemoteReader(w.service, &w.record, guid, readerPort, worker);
    }
};

/* The one set-up both reliable benchmarks use. */
RoundTrip &sharedLoop()
{
    static RoundTrip loop;
    return loop;
}

/* Sets both directions to the default heartbeat shape or to a HEARTBEAT
 * with every sample answered at once. */
bool heartbeatEverySample(RoundTrip &loop, bool on)
{
    loop.requestReader.answerAtOnce.store(on, std::memory_order_relaxed);
    loop.replyReader.answerAtOnce.store(on, std::memory_order_relaxed);
    return loop.request.heartbeatEverySample(on, loop.worker) &&
           loop.reply.heartbeatEverySample(on, loop.worker);
}

/* What one reliable round trip needs on the measuring side. */
struct Measuring {
    RoundTrip &loop;
    char payload[kPayloadSize];
    VEXA_Transport_Buffer buffer;

    explicit Measuring(RoundTrip &l) : loop(l)
    {
        static char receiveArea[65536];
        buffer = {static_cast<int32_t>(sizeof receiveArea), receiveArea};
        std::memset(payload, 0x5a, sizeof payload);
        payload[0] = 0;
        payload[1] = 1; /* CDR_LE encapsulation header */
        payload[2] = 0;
        payload[3] = 0;
    }

    /* Writes the request, processes incoming messages until the reply is
     * taken, then fires the events due. Returns: nullptr, or what failed. */
    const char *roundTrip()
    {
        const int64_t before = loop.replyReader.received.load(std::memory_order_acquire);
        if (loop.request.write(payload, kPayloadSize, loop.clock, loop.worker) != 1) return "write";
        while (loop.replyReader.received.load(std::memory_order_acquire) == before) {
            if (COMMENDPassiveFacade_processMessage(loop.measuring, &buffer, loop.worker) != 1) {
                return "receive";
            }
        }
        COMMENDPassiveFacade_fireEvent(loop.measuring, loop.worker);
        return nullptr;
    }
};

/* The shared loop with the given heartbeat shape, or nullptr when it could
 * not be set up (the benchmark then skips with the reason). */
RoundTrip *loopFor(benchmark::State &state, bool everySample)
{
    RoundTrip &loop = sharedLoop();
    if (loop.failure != nullptr) {
        state.SkipWithError(loop.failure);
        return nullptr;
    }
    if (!heartbeatEverySample(loop, everySample)) {
        state.SkipWithError("writer property");
        return nullptr;
    }
    return &loop;
}

void runRoundTrips(benchmark::State &state, bool everySample)
{
    RoundTrip *shared = loopFor(state, everySample);
    if (shared == nullptr) return;
    RoundTrip &loop = *shared;
    Measuring m(loop);
    for (auto _ : state) {
        if (const char *failed = m.roundTrip()) {
            state.SkipWithError(failed);
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    heartbeatEverySample(loop, false);
}

void BM_ReliableRoundTrip(benchmark::State &state) { runRoundTrips(state, false); }
BENCHMARK(BM_ReliableRoundTrip)->UseRealTime();

void BM_ReliableRoundTrip_HeartbeatEverySample(benchmark::State &state)
{
    runRoundTrips(state, true);
}
BENCHMARK(BM_ReliableRoundTrip_HeartbeatEverySample)->UseRealTime();

/* The ratio measured in pairs: each iteration runs a block of raw round
 * trips and a block of reliable ones (the order alternating), so both see
 * the same state of the machine; on a shared host the time of either alone
 * drifts by more than the difference between them. Reported: the medians of
 * the blocks' times per round trip (baseline_us for raw, ours_us for
 * reliable) and of the pairs' ratios (ratio), which the ratio table shows
 * for this row. The iteration time is the reliable block's. With a
 * HEARTBEAT on every sample a third block runs the acknowledged raw loop
 * (the same four datagrams; the blocks' order rotating), reported as
 * floor_us and floor_ratio (reliable over it): what the round trip costs
 * beyond the datagrams it puts on the wire. */
void pairedRoundTrips(benchmark::State &state, bool everySample)
{
    constexpr int kBlock = 32;
    RoundTrip *shared = loopFor(state, everySample);
    if (shared == nullptr) return;
    RoundTrip &loop = *shared;
    RawPingPong raw;
    RawPingPong floor(true);
    Measuring m(loop);
    using Clock = std::chrono::steady_clock;
    const auto perRoundTrip = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::micro>(b - a).count() / kBlock;
    };
    enum { kRaw, kReliable, kFloor };
    const int blocks = everySample ? 3 : 2;
    std::vector<double> raws, reliables, ratios, floors, floorRatios;
    int first = 0;
    for (auto _ : state) {
        double us[3] = {0, 0, 0};
        for (int b = 0; b < blocks; ++b) {
            const int block = (first + b) % blocks;
            const auto start = Clock::now();
            if (block == kReliable) {
                for (int i = 0; i < kBlock; ++i) {
                    if (const char *failed = m.roundTrip()) {
                        state.SkipWithError(failed);
                        return;
                    }
                }
            } else {
                RawPingPong &p = block == kRaw ? raw : floor;
                for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(p.roundTrip());
            }
            us[block] = perRoundTrip(start, Clock::now());
        }
        first = (first + 1) % blocks;
        state.SetIterationTime(us[kReliable] * kBlock * 1e-6);
        raws.push_back(us[kRaw]);
        reliables.push_back(us[kReliable]);
        ratios.push_back(us[kReliable] / us[kRaw]);
        if (everySample) {
            floors.push_back(us[kFloor]);
            floorRatios.push_back(us[kReliable] / us[kFloor]);
        }
    }
    const auto median = [](std::vector<double> &v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    state.counters["baseline_us"] = median(raws);
    state.counters["ours_us"] = median(reliables);
    state.counters["ratio"] = median(ratios);
    if (everySample) {
        state.counters["floor_us"] = median(floors);
        state.counters["floor_ratio"] = median(floorRatios);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    if (everySample) heartbeatEverySample(loop, false);
}

void BM_PairedRoundTrip(benchmark::State &state) { pairedRoundTrips(state, false); }
BENCHMARK(BM_PairedRoundTrip)->UseManualTime();

/* The same pairs with a HEARTBEAT with every sample, answered at once. */
void BM_PairedRoundTrip_HeartbeatEverySample(benchmark::State &state)
{
    pairedRoundTrips(state, true);
}
BENCHMARK(BM_PairedRoundTrip_HeartbeatEverySample)->UseManualTime();

/* ---- one-way throughput --------------------------------------------- */

/* Arguments of both throughput rows: the payload size (64 octets, 8 KB)
 * and the in-flight window, the most samples the writing thread may be
 * ahead of what the receiving side took. The 8 KB windows stay within what
 * a receive buffer of the transport's default size holds, so neither
 * stream loses a datagram (the reliable writer keeps no history to repair
 * one from). */
void throughputArguments(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"size", "window"});
    b->Args({64, 8})->Args({64, 64})->Args({8192, 4})->Args({8192, 8});
}

/* Waits until at most ahead of sent samples are still to be counted.
 * Returns: false when failed was set or the count stood still for a
 * second (a datagram was lost), true otherwise. */
bool waitUntilAhead(const std::atomic<int64_t> &count, int64_t sent, int64_t ahead,
                    const std::atomic<bool> &failed)
{
    int64_t seen = count.load(std::memory_order_acquire);
    auto since = std::chrono::steady_clock::now();
    while (sent - seen > ahead) {
        if (failed.load()) return false;
        std::this_thread::yield();
        const int64_t now = count.load(std::memory_order_acquire);
        if (now != seen) {
            seen = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(1)) {
            return false;
        }
    }
    return true;
}

/* The receive buffer the UDPv4 transport asks for by default. */
constexpr int kReceiveBufferSize = 131072;

/* A datagram of one octet sent to port: too short to be a message, it
 * only ends the receive a thread blocks in. */
void wake(uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = loopback(port);
    const char octet = 0;
    ::sendto(s, &octet, 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    ::close(s);
}

/* Samples per second of the raw path: the benchmark thread sends datagrams
 * of the payload size, at most a window ahead of a receiving thread that
 * counts them. */
void BM_ReliableThroughput_Baseline(benchmark::State &state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const int64_t window = state.range(1);
    uint16_t port = 0;
    const int in = openLoopbackSocket(&port);
    ::setsockopt(in, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferSize, sizeof kReceiveBufferSize);
    const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::atomic<int64_t> count{0};
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        std::vector<char> buffer(65536);
        while (!stop.load(std::memory_order_acquire)) {
            if (::recvfrom(in, buffer.data(), buffer.size(), 0, nullptr, nullptr) > 1) {
                count.fetch_add(1, std::memory_order_release);
            }
        }
    });
    const sockaddr_in to = loopback(port);
    std::vector<char> payload(size, 0x5a);
    const std::atomic<bool> failed{false};
    int64_t sent = 0;
    for (auto _ : state) {
        if (!waitUntilAhead(count, sent, window - 1, failed)) {
            state.SkipWithError("raw datagram lost");
            break;
        }
        ::sendto(out, payload.data(), size, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        ++sent;
    }
    if (!waitUntilAhead(count, sent, 0, failed)) state.SkipWithError("raw datagram lost");
    stop.store(true, std::memory_order_release);
    wake(port);
    receiver.join();
    ::close(in);
    ::close(out);
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * static_cast<int64_t>(size));
}
BENCHMARK(BM_ReliableThroughput_Baseline)->Apply(throughputArguments)->UseRealTime();

/* Samples per second through the reliable writer of the echo side (the
 * active facade: its receive thread takes the acknowledgments, its event
 * thread sends the heartbeats) to the reader of the passive side, whose
 * messages and events a thread of its own processes. The benchmark thread
 * writes at most a window of samples ahead of what the reader took. At the
 * end, once the reader has every sample, the drain thread is told to stop
 * and woken by a datagram of its own (an acknowledged writer sends nothing
 * more), so the join never waits on the protocol's timing. */
void BM_ReliableThroughput(benchmark::State &state)
{
    RoundTrip &loop = sharedLoop();
    if (loop.failure != nullptr) {
        state.SkipWithError(loop.failure);
        return;
    }
    const int32_t size = static_cast<int32_t>(state.range(0));
    const int64_t window = state.range(1);
    static REDAWorker *drainWorker = REDAWorkerFactory_createWorker(loop.factory, "drain");
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::thread drain([&] {
        static char receiveArea[65536];
        VEXA_Transport_Buffer buffer = {static_cast<int32_t>(sizeof receiveArea), receiveArea};
        while (!stop.load(std::memory_order_acquire)) {
            if (COMMENDPassiveFacade_processMessage(loop.measuring, &buffer, drainWorker) != 1) {
                failed = true;
                return;
            }
            COMMENDPassiveFacade_fireEvent(loop.measuring, drainWorker);
        }
    });
    std::vector<char> payload(static_cast<size_t>(size), 0x5a);
    payload[0] = 0;
    payload[1] = 1; /* CDR_LE encapsulation header */
    payload[2] = 0;
    payload[3] = 0;
    std::atomic<int64_t> &count = loop.replyReader.received;
    const int64_t first = count.load(std::memory_order_acquire);
    int64_t sent = first;
    for (auto _ : state) {
        if (!waitUntilAhead(count, sent, window - 1, failed) ||
            loop.reply.write(payload.data(), size, loop.clock, loop.worker) != 1) {
            state.SkipWithError("write, receive or a lost datagram");
            break;
        }
        ++sent;
    }
    if (!waitUntilAhead(count, sent, 0, failed))
        state.SkipWithError("receive or a lost datagram");
    stop.store(true, std::memory_order_release);
    wake(loop.measuringPort);
    drain.join();
    state.SetItemsProcessed(sent - first);
    state.SetBytesProcessed((sent - first) * size);
}
BENCHMARK(BM_ReliableThroughput)->Apply(throughputArguments)->UseRealTime();

}  // namespace
