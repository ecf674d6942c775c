/* The best-effort write of one 32-octet sample to 1, 16, 64 and 128 groups
 * (one reader at each destination) through the service over a passive
 * facade, against the standard alternative of building and sending one
 * message per destination with the same generator and sender. The
 * baseline keeps what any writer of a shared participant keeps and does
 * what it must do per write, with the standard library: it takes the
 * writer's mutex, finds the writer's state in a hash map, raises its last
 * written number and counts the message on the writer, each destination
 * and its reader (the service's statistics). The transport discards what
 * it is given. Goal: the service is faster from 16 groups on, where one
 * message serves 16 destinations. */
#include "reliability/BeWriterService.h"
#include "reliability/PassiveFacade.h"

#include "netio/Configurator.h"
#include "netio/Sender.h"
#include "platform/SystemClock.h"
#include "transport/Intra.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Both sides send this same payload size, because the one shared sample points at one buffer of
// this length.
constexpr int kPayload = 32;

/* The baseline's state of one writer: its destinations, the counts the
 * service keeps (writer, per destination, per reader), under one mutex. */
struct BaselineWriter {
    // The write loop walks these by reference and raises the counts in place. A copy taken in the
    // loop would lose them.
    struct Destination {
        REDAWeakReference destination;
        uint64_t pushedSamples = 0; /* the destination's group */
        uint64_t pushedBytes = 0;
        uint64_t readerPushedSamples = 0; /* its one reader */
        uint64_t readerPushedBytes = 0;
    };
    // The benchmark runs on one thread, so this lock is uncontended and costs only its lock and
    // unlock. It also makes the type neither copyable nor movable, so a writer has to be
    // constructed inside the map.
    std::mutex mutex;
    REDASequenceNumber lastAvailableSn = {0, 0};
    uint64_t pushedSamples = 0;
    uint64_t pushedBytes = 0;
    std::vector<Destination> destinations;
};

// Stands in for the transport's send function, so the time measured ends where a message reaches
// the transport. It needs count to be at least 1, since it reads the last buffer's pointer.
int discard(VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
            const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t,
            const VEXA_Transport_Buffer *buffers, int32_t count, REDAWorker *)
{
    benchmark::DoNotOptimize(buffers[count - 1].pointer);
    // 1 reports the message as sent, so a discarded message does not count as a failed send.
    return 1;
}

/* One participant's layers and a service with one writer per group
 * count. */
struct World {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    COMMENDPassiveFacade *facade = nullptr;
    COMMENDBeWriterService *service = nullptr;
    VEXA_Transport_Plugin *plugin = nullptr;
    COMMENDWriterSampleListener listener = {};
    COMMENDWriterStatusListener status = {};
    // This record and the encapsulation below are members because makeWriter puts their addresses
    // into each writer's property; locals there would be gone once it returned.
    COMMENDBeWriterServiceTransportEncapsulation transportEncapsulation = {};
    COMMENDWriterEncapsulationInfo encapsulation = {};
    std::map<int, REDAWeakReference> writers;
    // Keyed by 0x100 plus the group count, so 16 groups give 0x110, while the map of service
    // writers above is keyed by the plain count.
    std::unordered_map<uint32_t, BaselineWriter> baseline; /* by writer oid */
    char payload[kPayload] = {};
    // Holds the address of payload, and sample in turn holds the address of this member, so a
    // World must stay where it was built.
    MIGGeneratorSerializedData data = {1, kPayload, payload};
    COMMENDBeWriterServiceSample sample = {};
    // Rises across all writers, so no two destinations share a locator: the single group gets
    // 7400, the 16 groups 7401 to 7416, the 64 groups 7417 to 7480 and the 128 groups 7481 to
    // 7608.
    uint32_t nextPort = 7400;

    // Builds the layers from the bottom up, since each takes the one before it: factory and
    // worker, database, configurator with its transport, facade, service, and last the writers,
    // which need all of these.
    World()
    {
        factory = REDAWorkerFactory_new(64);
        worker = REDAWorkerFactory_createWorker(factory, "bench");
        REDAExclusiveArea *dbArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, dbArea, nullptr, worker);
        REDAExclusiveArea *configArea = REDADatabase_createExclusiveArea(database, 20, worker);
        JIXNetioConfigurator *configurator =
            JIXNetioConfigurator_new(nullptr, database, configArea, nullptr, worker);
        plugin = VEXA_Transport_Intra_newI(nullptr, nullptr);
        // Replaced before the plugin is installed, so no message can go out through the plugin's
        // own send.
        plugin->send = discard;
        JIXNetioAliasList aliases = {};
        const uint8_t zero[16] = {};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        JIXNetioConfigurator_installTransportPlugin(configurator, &handle, plugin, aliases, zero,
                                                    worker);
        JIXNetioConfigurator_addDefaultRoutes(configurator, worker);
        REDAExclusiveArea *facadeArea = REDADatabase_createExclusiveArea(database, 5, worker);
        // The service's level (3) lies below the facade's (5), the configurator's (20) and the
        // database's (100). A write goes from the service down into the facade, so keep this order
        // when changing a number.
        REDAExclusiveArea *tableArea = REDADatabase_createExclusiveArea(database, 3, worker);
        COMMENDPassiveFacadeProperty fp = COMMENDPassiveFacadeProperty_default();
        fp.hostId = 1;
        fp.appId = 2;
        fp.instanceId = 3;
        JIXClock *clock = JIXSystemClock_new();
        facade = COMMENDPassiveFacade_new(factory, database, facadeArea, clock, clock, &fp,
                                          configurator, worker);
        service = COMMENDBeWriterService_new(database, &facade->head, nullptr, tableArea, worker);
        transportEncapsulation.plugin = reinterpret_cast<uintptr_t>(plugin);
        transportEncapsulation.count = 1;
        transportEncapsulation.encapsulations[0] = 1;
        encapsulation.encapsulationId = 1;
        // The sample already carries its serialized data, so there is nothing to do but report
        // success.
        listener.onSerializeSample = [](const COMMENDWriterSampleListener *,
                                        const COMMENDWriterHandle *, MIGGeneratorSample *, uint16_t,
                                        REDAWorker *) { return 1; };
        const REDASequenceNumber sn = {0, 1};
        const JIXNtpTime ts = {1, 0};
        MIGGeneratorSample_set(&sample.base, &sn, nullptr, nullptr, 0, nullptr, &ts, nullptr, 0x05,
                               0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &data);
        sample.base.serializedData = &data;
        // Each count given to the benchmarks as an argument has to be in this list. The baseline
        // dereferences its map lookup unchecked, and the service side would get a default entry
        // from its map.
        for (int groups : {1, 16, 64, 128}) makeWriter(groups, tableArea);
    }

    // Creates one service writer and its baseline twin with the same locators, so both sides
    // address equal sets of destinations.
    void makeWriter(int groups, REDAExclusiveArea *area)
    {
        COMMENDBeWriterServiceWriterProperty p = COMMENDBeWriterServiceWriterProperty_default();
        p.sendFilteredGaps = 0;
        p.transportEncapsulationCount = 1;
        p.transportEncapsulations =
            reinterpret_cast<const COMMENDWriterTransportEncapsulationInfo *>(
                &transportEncapsulation);
        p.encapsulationCount = 1;
        p.encapsulations = &encapsulation;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        const uint32_t oid = 0x100u + static_cast<uint32_t>(groups);
        service->table.createWriter(&service->table, &wr, oid, &listener, nullptr, &status, nullptr,
                                    &p, nullptr, nullptr, nullptr, nullptr, nullptr, area, worker);
        writers[groups] = wr;
        for (int i = 0; i < groups; ++i) {
            JIXNetioLocator l;
            std::memset(&l, 0, sizeof l);
            // The plugin's own class id makes the locator one of the transport whose send was
            // replaced.
            l.kind = plugin->property->classid;
            l.port = nextPort++;
            COMMENDWriterServiceRemoteReaderProperty rp;
            std::memset(&rp, 0, sizeof rp);
            rp.unicastLocators = &l;
            rp.unicastLocatorCount = 1;
            rp.filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
            // The index keeps the readers of one writer apart; the same guids come back under the
            // next writer.
            const MIGRtpsGuid guid = {9, 9, static_cast<uint32_t>(i), 0x107};
            service->table.assertRemoteReader(&service->table, nullptr, nullptr, &wr, nullptr,
                                              &guid, nullptr, 0, nullptr, &rp, worker);
            /* The baseline's own destination for the same locator. */
            JIXNetioLocatorInfo info;
            std::memset(&info, 0, sizeof info);
            info.locator = l;
            REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
            // Registered with the facade's own sender, as the baseline generates its messages
            // through this same facade.
            JIXNetioSender_addDestination(facade->head.sender, nullptr, nullptr, nullptr, 0, &d,
                                          nullptr, &info, worker);
            BaselineWriter::Destination bd;
            bd.destination = d;
            // The first pass creates the baseline writer in the map, later ones append to it.
            baseline[oid].destinations.push_back(bd);
        }
    }
};

// Built on the first call, which both benchmarks make before their timed loop, so set-up is not
// measured. The sample's sequence number is shared too and carries on from one run to the next.
World &world()
{
    static World w;
    return w;
}

void BM_BeWriterWrite_Baseline(benchmark::State &state)
{
    World &w = world();
    const uint32_t oid = 0x100u + static_cast<uint32_t>(state.range(0));
    MIGGenerator *g = w.facade->head.generator;
    const MIGRtpsGuid unknown = {0, 0, 0, 0};
    size_t destinations = 0;
    for (auto _ : state) {
        ++w.sample.base.sn.low;
        // Looked up inside the loop on purpose: finding the writer is part of the cost of each
        // write.
        BaselineWriter &writer = w.baseline.find(oid)->second;
        std::lock_guard<std::mutex> hold(writer.mutex);
        if (REDASequenceNumber_isAfter(w.sample.base.sn, writer.lastAvailableSn))
            writer.lastAvailableSn = w.sample.base.sn;
        for (BaselineWriter::Destination &d : writer.destinations) {
            // One whole message is begun, filled and finished per destination, so 16 groups mean
            // 16 passes through the generator.
            MIGGenerator_beginMessage(g, -1, nullptr, &d.destination, 1, 0, nullptr, w.worker);
            int size = 0;
            MIGGenerator_addData(g, &size, &unknown, 0x1c2, &w.sample.base, 0, w.worker);
            MIGGenerator_finishMessage(g, w.worker);
            ++writer.pushedSamples;
            writer.pushedBytes += static_cast<uint64_t>(size);
            ++d.pushedSamples;
            d.pushedBytes += static_cast<uint64_t>(size);
            ++d.readerPushedSamples;
            d.readerPushedBytes += static_cast<uint64_t>(size);
        }
        destinations = writer.destinations.size();
    }
    // An item is one sample to one destination: 1000 writes to 16 groups count as 16000. The
    // service's benchmark counts alike, so the rates compare.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(destinations));
}

void BM_BeWriterWrite(benchmark::State &state)
{
    World &w = world();
    const int groups = static_cast<int>(state.range(0));
    // Copied out before the loop, which keeps this harness lookup out of the measured time.
    const REDAWeakReference writer = w.writers[groups];
    const JIXNtpTime now = {1, 0};
    for (auto _ : state) {
        ++w.sample.base.sn.low;
        // One call serves all groups of the writer. A result of 0 ends the run with an error, so a
        // failing write is not reported as a fast one.
        if (!w.service->table.write(&w.service->table, nullptr, &writer, nullptr, nullptr,
                                    &w.sample.base, &now, nullptr, nullptr, w.worker)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * groups);
}

BENCHMARK(BM_BeWriterWrite_Baseline)->Arg(1)->Arg(16)->Arg(64)->Arg(128);
BENCHMARK(BM_BeWriterWrite)->Arg(1)->Arg(16)->Arg(64)->Arg(128);

}  // namespace
