/* Messages per second through the active facade's receive loop: 64-octet
 * RTPS messages (header and one HEARTBEAT) sent to a UDPv4 entry port on
 * 127.0.0.1, received by the facade's receive thread, parsed and handed to
 * a listener that only counts them. Beside it, the plain alternative: a
 * thread in a recvfrom loop on a UDP socket of the same kind, counting.
 * In both the benchmark thread sends with at most kWindow messages
 * outstanding, so nothing is lost to a full socket buffer. */
#include "reliability/ActiveFacade.h"

#include "event/ActiveDatabase.h"
#include "transport/Udp.h"

#include "platform/MonotonicClock.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr int kWindow = 32;
constexpr int kMessageSize = 64;

/* A HEARTBEAT message of 64 octets: header (20), one HEARTBEAT (4 + 28)
 * and a PAD submessage (4 + 8). */
void fillMessage(char *m)
{
    std::memset(m, 0, kMessageSize);
    const unsigned char header[20] = {'R', 'T', 'P', 'S', 2, 1, 0x01, 0x77,
                                      0, 0, 0, 0x11, 0, 0, 0, 0x20, 0, 0, 0, 0x30};
    std::memcpy(m, header, sizeof header);
    unsigned char *h = reinterpret_cast<unsigned char *>(m) + 20;
    h[0] = 0x07; /* HEARTBEAT */
    h[1] = 0x01; /* little endian */
    h[2] = 28;
    /* Entity ids are octet arrays; the numbers follow in little endian. */
    const unsigned char ids[8] = {0, 0, 0, 0, 0, 0, 0x01, 0x02}; /* any reader, writer 0x102 */
    std::memcpy(h + 4, ids, sizeof ids);
    const uint32_t numbers[5] = {0, 1, 0, 4, 1}; /* first {0, 1}, last {0, 4}, count */
    for (int i = 0; i < 5; ++i) {
        for (int b = 0; b < 4; ++b) h[12 + 4 * i + b] = (numbers[i] >> (8 * b)) & 0xFF;
    }
    unsigned char *pad = h + 32;
    pad[0] = 0x01; /* PAD */
    pad[1] = 0x01;
    pad[2] = 8;
}

int openSocket(uint16_t *port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(*port);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    *port = ntohs(a.sin_port);
    return s;
}

struct Sender {
    int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to;
    char message[kMessageSize];
    explicit Sender(uint16_t port)
    {
        std::memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        fillMessage(message);
    }
    ~Sender() { ::close(socket); }
    void send()
    {
        ::sendto(socket, message, sizeof message, 0, reinterpret_cast<sockaddr *>(&to),
                 sizeof to);
    }
};

/* Sends as many messages as the state asks for, never more than kWindow
 * ahead of what count says was received. */
void sendWindowed(benchmark::State &state, Sender &sender, std::atomic<int64_t> &count)
{
    int64_t sent = count.load();
    const int64_t first = sent;
    for (auto _ : state) {
        while (sent - count.load(std::memory_order_acquire) >= kWindow) {
            std::this_thread::yield();
        }
        sender.send();
        ++sent;
    }
    while (count.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    state.SetItemsProcessed(sent - first);
}

void BM_ReceiveLoop_Baseline(benchmark::State &state)
{
    uint16_t port = 0;
    const int s = openSocket(&port);
    std::atomic<int64_t> count{0};
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        char buffer[65536];
        while (!stop.load()) {
            const ssize_t n = ::recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr);
            if (n > 20) count.fetch_add(1, std::memory_order_release);
        }
    });
    Sender sender(port);
    sendWindowed(state, sender, count);
    stop = true;
    sender.send(); /* wakes the receiver */
    receiver.join();
    ::close(s);
}
BENCHMARK(BM_ReceiveLoop_Baseline)->UseRealTime();

/* A participant's parts around one active facade with one UDPv4 port. */
struct Participant {
    JIXClock *clock = JIXMonotonicClock_new();
    REDAWorkerFactory *factory = REDAWorkerFactory_new(64);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "bench");
    REDAExclusiveArea *databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
    JIXEventTimer *timer = JIXEventSmartTimer_new();
    JIXEventActiveDatabaseListener databaseListener = {};
    JIXEventActiveDatabase *activeDatabase = nullptr;
    JIXNetioConfigurator *configurator = nullptr;
    VEXA_Transport_Plugin *udp = nullptr;
    COMMENDActiveFacade *facade = nullptr;
    MIGInterpreterListener listener = {};
    std::atomic<int64_t> count{0};
    uint16_t port = 0;
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;

    static int onSubmessage(MIGInterpreterListener *l, const MIGInterpreterContext *,
                            const JIXNtpTime *, const uint8_t *, REDAWorker *)
    {
        static_cast<std::atomic<int64_t> *>(l->listenerData)
            ->fetch_add(1, std::memory_order_release);
        return 1;
    }

    Participant()
    {
        JIXEventActiveDatabaseProperty dp = JIXEventActiveDatabaseProperty_default();
        activeDatabase = JIXEventActiveDatabase_new(factory, databaseArea, timer,
                                                    &databaseListener, &dp, nullptr, worker);
        REDADatabase *database = activeDatabase->database;
        REDAExclusiveArea *configuratorArea = REDADatabase_createExclusiveArea(database, 50,
                                                                              worker);
        REDAExclusiveArea *facadeArea = REDADatabase_createExclusiveArea(database, 40, worker);
        configurator = JIXNetioConfigurator_new(nullptr, database, configuratorArea, nullptr,
                                                worker);
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        udp = VEXA_Transport_UDPv4_newI(&up, nullptr, nullptr, nullptr);
        JIXNetioAliasList aliases = {};
        std::strncpy(aliases, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp, aliases, zero,
                                                    worker);
        JIXNetioConfigurator_addDefaultRoutes(configurator, worker);
        COMMENDActiveFacadeProperty p = COMMENDActiveFacadeProperty_default();
        p.hostId = 0x10;
        p.appId = 0x20;
        p.instanceId = 0x30;
        p.shutdownCleanupPeriod.sec = 0;
        p.shutdownCleanupPeriod.frac = 42949673; /* 10 ms */
        facade = COMMENDActiveFacade_new(factory, activeDatabase, facadeArea, clock, clock,
                                         nullptr, &p, configurator, nullptr, nullptr, nullptr,
                                         worker);
        /* A free port of the loopback, handed to the entry port. */
        const int probe = openSocket(&port);
        ::close(probe);
        JIXNetioLocatorInfo info;
        std::memset(&info, 0, sizeof info);
        info.locator.kind = 1;
        info.locator.port = port;
        facade->head.addEntryport(&facade->head, &entryport, &info, worker);
        const uint32_t key[5] = {0x11, 0x20, 0x30, 0x102, 0x4c7};
        listener.onSubmessage = onSubmessage;
        listener.listenerData = &count;
        const uint8_t peer[64] = {};
        MIGInterpreter_assertListener(facade->head.interpreter, key, &listener, peer, worker);
    }

    /* The process ends after the benchmarks: the facade is taken down so
     * its threads stop, the rest is left to the exit. */
    ~Participant()
    {
        facade->head.removeEntryport(&facade->head, &entryport, worker);
        COMMENDActiveFacade_preShutdownWakeup(facade, worker);
        COMMENDActiveFacade_shutdown(facade, worker);
        COMMENDActiveFacade_delete(facade, worker);
    }
};

void BM_ReceiveLoop(benchmark::State &state)
{
    static Participant participant;
    if (participant.facade == nullptr) {
        state.SkipWithError("no facade");
        return;
    }
    Sender sender(participant.port);
    sendWindowed(state, sender, participant.count);
}
BENCHMARK(BM_ReceiveLoop)->UseRealTime();

}  // namespace
