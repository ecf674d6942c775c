/* The best-effort write of one 32-octet sample to 1, 16, 64 and 128 groups
 * (one reader at each destination) through the service over a passive
 * facade, against the standard alternative of building and sending one
 * message per destination with the same generator and sender. The
 * transport discards what it is given. Goal: the service is faster from
 * 16 groups on, where one message serves 16 destinations. */
#include "reliability/BeWriterService.h"
#include "reliability/PassiveFacade.h"

#include "netio/Configurator.h"
#include "netio/Sender.h"
#include "platform/SystemClock.h"
#include "transport/Intra.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kPayload = 32;

int discard(VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
            const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t,
            const VEXA_Transport_Buffer *buffers, int32_t count, REDAWorker *)
{
    benchmark::DoNotOptimize(buffers[count - 1].pointer);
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
    COMMENDBeWriterServiceTransportEncapsulation transportEncapsulation = {};
    COMMENDWriterEncapsulationInfo encapsulation = {};
    std::map<int, REDAWeakReference> writers;
    std::map<int, std::vector<REDAWeakReference>> destinations;
    char payload[kPayload] = {};
    MIGGeneratorSerializedData data = {1, kPayload, payload};
    COMMENDBeWriterServiceSample sample = {};
    uint32_t nextPort = 7400;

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
        plugin->send = discard;
        JIXNetioAliasList aliases = {};
        const uint8_t zero[16] = {};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        JIXNetioConfigurator_installTransportPlugin(configurator, &handle, plugin, aliases, zero,
                                                    worker);
        JIXNetioConfigurator_addDefaultRoutes(configurator, worker);
        REDAExclusiveArea *facadeArea = REDADatabase_createExclusiveArea(database, 5, worker);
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
        listener.onSerializeSample = [](const COMMENDWriterSampleListener *,
                                        const COMMENDWriterHandle *, MIGGeneratorSample *, uint16_t,
                                        REDAWorker *) { return 1; };
        const REDASequenceNumber sn = {0, 1};
        const JIXNtpTime ts = {1, 0};
        MIGGeneratorSample_set(&sample.base, &sn, nullptr, nullptr, 0, nullptr, &ts, nullptr, 0x05,
                               0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &data);
        sample.base.serializedData = &data;
        for (int groups : {1, 16, 64, 128}) makeWriter(groups, tableArea);
    }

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
            l.kind = plugin->property->classid;
            l.port = nextPort++;
            COMMENDWriterServiceRemoteReaderProperty rp;
            std::memset(&rp, 0, sizeof rp);
            rp.unicastLocators = &l;
            rp.unicastLocatorCount = 1;
            rp.filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
            const MIGRtpsGuid guid = {9, 9, static_cast<uint32_t>(i), 0x107};
            service->table.assertRemoteReader(&service->table, nullptr, nullptr, &wr, nullptr,
                                              &guid, nullptr, 0, nullptr, &rp, worker);
            /* The baseline's own destination for the same locator. */
            JIXNetioLocatorInfo info;
            std::memset(&info, 0, sizeof info);
            info.locator = l;
            REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
            JIXNetioSender_addDestination(facade->head.sender, nullptr, nullptr, nullptr, 0, &d,
                                          nullptr, &info, worker);
            destinations[groups].push_back(d);
        }
    }
};

World &world()
{
    static World w;
    return w;
}

void BM_BeWriterWrite_Baseline(benchmark::State &state)
{
    World &w = world();
    const std::vector<REDAWeakReference> &d = w.destinations[static_cast<int>(state.range(0))];
    MIGGenerator *g = w.facade->head.generator;
    const MIGRtpsGuid unknown = {0, 0, 0, 0};
    for (auto _ : state) {
        for (const REDAWeakReference &destination : d) {
            MIGGenerator_beginMessage(g, -1, nullptr, &destination, 1, 0, nullptr, w.worker);
            int size = 0;
            MIGGenerator_addData(g, &size, &unknown, 0x1c2, &w.sample.base, 0, w.worker);
            MIGGenerator_finishMessage(g, w.worker);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}

void BM_BeWriterWrite(benchmark::State &state)
{
    World &w = world();
    const int groups = static_cast<int>(state.range(0));
    const REDAWeakReference writer = w.writers[groups];
    const JIXNtpTime now = {1, 0};
    for (auto _ : state) {
        ++w.sample.base.sn.low;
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
