/* The reliable write of one 32-octet sample to 1, 8, 32 and 128 destinations
 * of one encapsulation (UDPv4 sockets on 127.0.0.1), through the service
 * over a passive facade: BM_SrWriterWrite gathers the destinations into
 * one message the sender sends to each. Beside it,
 * BM_SrWriterWrite_PerDestination builds and sends one message per
 * destination with the same generator and sender, and
 * BM_SrWriterWrite_Baseline only sendto()s the finished datagram to the
 * same sockets (the floor: what the kernel costs). The gap between the
 * write and the floor is the write's own bookkeeping per destination. */
#include "reliability/PassiveFacade.h"
#include "reliability/SrLocalWriter.h"
#include "reliability/SrWriterLocator.h"
#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterService.h"

#include "netio/Configurator.h"
#include "netio/Sender.h"
#include "platform/SystemClock.h"
#include "transport/Udp.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Sets up a whole writer stack once, in the constructor of one static object, and times three ways
// of sending from it. The constructor builds the layers bottom up (workers, database,
// configurator, transport, facade, service), then makes a writer with bound sockets and locator
// records for each destination count, and last does one real write to capture its datagram. The
// benchmarks share that object and look up their writer, destinations or sockets by the count they
// get as argument. When a checked set-up step fails, ready stays or becomes false and the
// benchmarks skip before their timed loops.
constexpr int kPayload = 32;
constexpr uint16_t kEncapsulation = 0x0001;
// These counts are the keys of writers, destinations and sockets in World, and the Arg() values at
// the end must come from this list. For another value, operator[] on those maps would quietly add
// an empty entry, and the baseline would then loop over no sockets.
const int kDestinationCounts[] = {1, 8, 32, 128};

/* A bound UDP socket on 127.0.0.1 (nobody reads it: what overflows its
 * buffer is dropped by the kernel, as for a slow reader). */
struct Socket {
    // Is -1 when the socket could not be opened, bound or asked for its address.
    int fd = -1;
    sockaddr_in address = {};
    Socket()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof address;
        // sin_port is still 0 here, so bind lets the kernel pick a free port and getsockname
        // writes it back into address. The same field can then serve as the sendto target and as
        // the source of port().
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&address), &l) != 0) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    // Host byte order, for the locator in makeWriter; address itself keeps network order for
    // sendto.
    uint32_t port() const { return ntohs(address.sin_port); }
};

int onLocatorPair(const COMMENDWriterStatusListener *, const COMMENDWriterHandle *, uint32_t,
                  const JIXNetioLocator *, REDAWorker *)
{
    return 1;
}

/* One participant's layers, a reliable writer service and one writer per
 * destination count, each with its destinations' locator records. */
struct World {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *recordArea = nullptr;
    COMMENDPassiveFacade *facade = nullptr;
    COMMENDSrWriterService *service = nullptr;
    COMMENDWriterSampleListener listener = {};
    COMMENDWriterActivityListener activity = {};
    COMMENDWriterStatusListener status = {};
    COMMENDWriterEncapsulationInfo encapsulation = {};
    std::map<int, REDAWeakReference> writers;
    std::map<int, std::vector<REDAWeakReference>> destinations;
    std::map<int, std::vector<Socket>> sockets;
    std::string datagram; /* the message the write sends, for sendto */
    char payload[kPayload] = {};
    // Points at payload in the same object, just as sample refers to written. A World must
    // therefore stay where it was constructed: a copy would still refer into the original.
    MIGGeneratorSerializedData data = {kEncapsulation, kPayload, payload};
    /* The record the write slot reads past the generator's sample: no
     * inline-QoS stream, no signatures. */
    COMMENDSrWriterServiceSample written = {};
    MIGGeneratorSample &sample = written.base;
    bool ready = false;

    World()
    {
        factory = REDAWorkerFactory_new(64);
        worker = REDAWorkerFactory_createWorker(factory, "bench");
        REDAExclusiveArea *dbArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, dbArea, nullptr, worker);
        REDAExclusiveArea *configArea = REDADatabase_createExclusiveArea(database, 20, worker);
        JIXNetioConfigurator *configurator =
            JIXNetioConfigurator_new(nullptr, database, configArea, nullptr, worker);
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        up.send_ping = 0;
        VEXA_Transport_Plugin *udp = VEXA_Transport_UDPv4_newI(&up, nullptr, nullptr, nullptr);
        JIXNetioAliasList aliases = {};
        std::strncpy(aliases, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        if (udp == nullptr || !JIXNetioConfigurator_installTransportPlugin(
                                  configurator, nullptr, udp, aliases, zero, worker)) {
            return;
        }
        JIXNetioConfigurator_addDefaultRoutes(configurator, worker);
        REDAExclusiveArea *tableArea = REDADatabase_createExclusiveArea(database, 2, worker);
        recordArea = REDADatabase_createExclusiveArea(database, 3, worker);
        REDAExclusiveArea *facadeArea = REDADatabase_createExclusiveArea(database, 5, worker);
        COMMENDPassiveFacadeProperty fp = COMMENDPassiveFacadeProperty_default();
        fp.hostId = 1;
        fp.appId = 2;
        fp.instanceId = 3;
        JIXClock *clock = JIXSystemClock_new();
        facade = COMMENDPassiveFacade_new(factory, database, facadeArea, clock, clock, &fp,
                                          configurator, worker);
        if (facade == nullptr) return;
        COMMENDSrWriterServiceProperty sp = COMMEND_SR_WRITER_SERVICE_PROPERTY_DEFAULT;
        // Equal to the largest entry of kDestinationCounts; raise both together.
        sp.maxDestinations = 128;
        service = COMMENDSrWriterService_new(database, &facade->head, &sp, tableArea, worker);
        if (service == nullptr) return;
        status.onNewWriterLocatorPair = onLocatorPair;
        status.onDeletedWriterLocatorPair = onLocatorPair;
        encapsulation.encapsulationId = kEncapsulation;
        const REDASequenceNumber sn = {0, 1};
        const JIXNtpTime ts = {1, 0};
        MIGGeneratorSample_set(&sample, &sn, nullptr, &sn, 0, nullptr, &ts, nullptr, 0x05, 0, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, &data);
        sample.serializedData = &data;
        written.signatureOffset = -1;
        // data holds a pointer to payload, so this octet still reaches the sample although the
        // sample was set before. The first two octets become 00 01, the same identifier as
        // kEncapsulation.
        payload[1] = 0x01; /* CDR_LE */
        ready = true;
        // The && stops the set-up at the first writer that fails. The capture has to come last,
        // since it writes through the one-destination writer and reads from that writer's socket.
        for (int n : kDestinationCounts) ready = ready && makeWriter(n);
        ready = ready && captureDatagram();
    }

    /* A writer of oid 0x100 + n whose n destinations are records of its
     * own, designated the one encapsulation, with one matched reader
     * counted so the write's end steps do what they do for a live writer. */
    bool makeWriter(int n)
    {
        COMMENDSrWriterServiceWriterProperty p = COMMENDSrWriterServiceWriterProperty_noProperty();
        p.encapsulationCount = 1;
        p.encapsulations = &encapsulation;
        p.samplesPerHeartbeat = 0; /* data only, as in the alternatives */
        p.rtpsOverhead = 64;
        // Gives each writer an oid of its own: 1, 8, 32 and 128 destinations become 0x101, 0x108,
        // 0x120 and 0x180.
        const uint32_t oid = 0x100u + static_cast<uint32_t>(n);
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        const COMMENDWriterHandle handle = {};
        if (!service->base.createWriter(&service->base, &wr, oid, &listener, &activity, &status,
                                        &handle, &p, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        recordArea, worker)) {
            return false;
        }
        writers[n] = wr;
        REDACursor *writerCursor =
            COMMENDSrWriterService_startWriterCursor(service, 0, "bench", worker);
        REDACursor *locatorCursor = nullptr;
        if (writerCursor == nullptr ||
            !REDACursorPerWorker_assertAndStartCursorFnc(service->writerLocatorCursors[0],
                                                         &locatorCursor, nullptr, worker)) {
            return false;
        }
        // Two cursors are open from here on: one stays on the writer's record while the other
        // moves over the locator records made in the loop. A failure after this point only clears
        // ok, so that control still reaches the finish calls at the end.
        bool ok = REDACursor_gotoWeakReference(writerCursor, nullptr, &wr) &&
                  REDACursor_lockTable(locatorCursor, nullptr);
        auto *ro = static_cast<const COMMENDSrWriterServiceWriterRO *>(
            REDACursor_getReadOnlyAreaFnc(writerCursor));
        auto *rw = ok ? static_cast<COMMENDSrWriterServiceWriterRW *>(
                            REDACursor_modifyReadWriteArea(writerCursor, nullptr))
                      : nullptr;
        COMMENDSrWriterServiceRemoteReaderRO readerRO;
        COMMENDSrWriterServiceRemoteReaderRW readerRW;
        std::memset(&readerRO, 0, sizeof readerRO);
        std::memset(&readerRW, 0, sizeof readerRW);
        // Must follow the memset, which would overwrite it. The same pair of reader records is
        // then passed for all n destinations.
        readerRW.filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
        std::vector<Socket> &own = sockets[n];
        // Default-constructs n sockets, each bound to its own port. They live in the map inside
        // World, so the ports stay bound while the benchmarks send to them, and the reference own
        // stays valid because std::map does not move its elements.
        own.resize(static_cast<size_t>(n));
        for (int i = 0; ok && rw != nullptr && i < n; ++i) {
            JIXNetioLocatorInfo info;
            std::memset(&info, 0, sizeof info);
            info.locator.kind = 1;
            // The IPv4 address sits in the last four octets of the locator address: 12 to 15 hold
            // 127, 0, 0, 1.
            info.locator.address[12] = 127;
            info.locator.address[15] = 1;
            info.locator.port = own[static_cast<size_t>(i)].port();
            REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
            REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
            // Each step feeds the next: the sender yields the destination d, the service makes a
            // locator record for d, and the cursor moves onto that record so that it can be
            // modified below. The first failure skips the rest, leaves l null and ends the loop.
            ok = JIXNetioSender_addDestination(facade->head.sender, nullptr, nullptr, nullptr, 0,
                                               &d, nullptr, &info, worker) &&
                 COMMENDSrWriterService_assertUnicastLocator(service, &record, oid, ro, rw,
                                                             &readerRO, &readerRW, &d,
                                                             locatorCursor, worker) &&
                 REDACursor_gotoWeakReference(locatorCursor, nullptr, &record);
            auto *l = ok ? static_cast<COMMENDWriterServiceLocatorRW *>(
                               REDACursor_modifyReadWriteArea(locatorCursor, nullptr))
                         : nullptr;
            if (l == nullptr) {
                ok = false;
                break;
            }
            l->designatedEncapsulation = kEncapsulation;
            // Index into p.encapsulations, whose only entry, 0, carries kEncapsulation. The id
            // above and this index must name the same entry.
            l->designatedEncapsulationIndex = 0;
            // Closes the modification before the cursor moves to the next record. Only then is d
            // kept, so destinations[n] lists just the destinations whose record is complete.
            REDACursor_finishReadWriteArea(locatorCursor);
            destinations[n].push_back(d);
        }
        // Runs after a failed loop too, because the area opened for modification has to be
        // finished before its cursor is.
        if (rw != nullptr) {
            rw->activeReaderCount = 1;
            REDACursor_finishReadWriteArea(writerCursor);
        }
        REDACursor_finish(locatorCursor);
        REDACursor_finish(writerCursor);
        return ok && rw != nullptr;
    }

    /* Writes once to the one-destination writer and keeps what its socket
     * received. */
    bool captureDatagram()
    {
        if (!write(1)) return false;
        const Socket &s = sockets[1][0];
        pollfd p = {s.fd, POLLIN, 0};
        // The wait is limited to 1000 ms, so a datagram that does not arrive fails the set-up
        // instead of blocking it. A socket left at fd -1 ends the same way, as poll ignores
        // negative descriptors and times out.
        if (poll(&p, 1, 1000) <= 0) return false;
        char buffer[2048];
        const ssize_t got = recv(s.fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        datagram.assign(buffer, static_cast<size_t>(got));
        return true;
    }

    bool write(int n)
    {
        // The one sample serves all writers and the per-destination benchmark as well. Raising the
        // number before each write keeps a writer from being given the number of its previous
        // write, though its numbers may have gaps when another writer ran in between.
        ++sample.sn.low;
        // Keeps the two numbers equal, as they were when the constructor set the sample.
        sample.virtualSn = sample.sn;
        const JIXNtpTime now = {1, 0};
        return service->base.write(&service->base, nullptr, &writers[n], nullptr, nullptr, &sample,
                                   &now, nullptr, nullptr, worker) != 0;
    }
};

World &world()
{
    // Built on the first call, which the benchmarks make before their timed loop, so the set-up
    // cost is not measured. Later calls return the same object with its sequence number as the
    // last run left it.
    static World w;
    return w;
}

void BM_SrWriterWrite_Baseline(benchmark::State &state)
{
    World &w = world();
    if (!w.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::vector<Socket> &s = w.sockets[static_cast<int>(state.range(0))];
    // One unconnected socket sends to all destinations, so the address goes along with each call.
    const int out = socket(AF_INET, SOCK_DGRAM, 0);
    for (auto _ : state) {
        for (const Socket &d : s) {
            benchmark::DoNotOptimize(sendto(out, w.datagram.data(), w.datagram.size(), 0,
                                            reinterpret_cast<const sockaddr *>(&d.address),
                                            sizeof d.address));
        }
    }
    close(out);
    // Counts one item per destination, as the other two benchmarks do, so their rates compare
    // directly: 10 iterations over 32 sockets are 320 items.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}

void BM_SrWriterWrite_PerDestination(benchmark::State &state)
{
    World &w = world();
    if (!w.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::vector<REDAWeakReference> &d = w.destinations[static_cast<int>(state.range(0))];
    MIGGenerator *g = w.facade->head.generator;
    const MIGRtpsGuid unknown = {0, 0, 0, 0};
    for (auto _ : state) {
        // Raised once per iteration, outside the inner loop: all destinations get the same sample,
        // as they do from a single write.
        ++w.sample.sn.low;
        for (const REDAWeakReference &destination : d) {
            // The destination list has length 1, so begin, add and finish run in full for each
            // destination. With 32 destinations, one iteration builds 32 messages.
            MIGGenerator_beginMessage(g, -1, nullptr, &destination, 1, 0, nullptr, w.worker);
            int size = 0;
            MIGGenerator_addData(g, &size, &unknown, 0x1c2, &w.sample, 0, w.worker);
            MIGGenerator_finishMessage(g, w.worker);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}

void BM_SrWriterWrite(benchmark::State &state)
{
    World &w = world();
    if (!w.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (!w.write(n)) {
            state.SkipWithError("write failed");
            // SkipWithError only records the error; the break is what leaves the loop.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_SrWriterWrite_Baseline)->Arg(1)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_SrWriterWrite_PerDestination)->Arg(1)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_SrWriterWrite)->Arg(1)->Arg(8)->Arg(32)->Arg(128);

}  // namespace
