/* Building cost of the message generator: 100 DATA of 32 octets through
 * begin, addData and finish into a transport that discards what it is
 * given (the real netio sender in between), against the standard
 * alternative that copies the same submessages into a std::vector<uint8_t>
 * and "sends" it when full. Goal: within 1.5x, no allocation after the
 * first message. BM_GeneratorDataTimed: the same with a source timestamp
 * new to each sample, so that every DATA has its INFO_TS written (and the
 * message marked before it, for its take-back). */
#include "netio/Configurator.h"
#include "netio/Sender.h"
#include "rtps/Generator.h"
#include "transport/Intra.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kSamples = 100;
constexpr int kPayload = 32;

int discard(VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
            const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t,
            const VEXA_Transport_Buffer *buffers, int32_t count, REDAWorker *)
{
    benchmark::DoNotOptimize(buffers[count - 1].pointer);
    return 1;
}

struct World {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    JIXNetioSender *sender = nullptr;
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    MIGGenerator *generator = nullptr;
    char payload[kPayload] = {};
    MIGGeneratorSerializedData data = {1, kPayload, payload};
    MIGGeneratorSample sample;
    MIGGeneratorSample timed; /* with a source timestamp */
    World()
    {
        factory = REDAWorkerFactory_new(16);
        worker = REDAWorkerFactory_createWorker(factory, "bench");
        REDAExclusiveArea *dbArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        REDADatabase *database = REDADatabase_new(factory, dbArea, nullptr, worker);
        REDAExclusiveArea *configArea = REDADatabase_createExclusiveArea(database, 20, worker);
        JIXNetioConfigurator *configurator =
            JIXNetioConfigurator_new(nullptr, database, configArea, nullptr, worker);
        VEXA_Transport_Plugin *plugin = VEXA_Transport_Intra_newI(nullptr, nullptr);
        plugin->send = discard;
        JIXNetioAliasList aliases = {};
        const uint8_t zero[16] = {};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        JIXNetioConfigurator_installTransportPlugin(configurator, &handle, plugin, aliases,
                                                    zero, worker);
        JIXNetioConfigurator_addDefaultRoutes(configurator, worker);
        REDAExclusiveArea *senderArea = REDADatabase_createExclusiveArea(database, 10, worker);
        sender = JIXNetioSender_new(nullptr, senderArea, database, nullptr, configurator,
                                    nullptr, worker);
        JIXNetioLocatorInfo info;
        std::memset(&info, 0, sizeof info);
        info.locator.kind = plugin->property->classid;
        info.locator.port = 7400;
        JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &destination,
                                      nullptr, &info, worker);
        generator = MIGGenerator_new(1, 2, 3, sender, nullptr, nullptr, factory);
        const REDASequenceNumber sn = {0, 1};
        MIGGeneratorSample_set(&sample, &sn, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                               0x05, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &data);
        const JIXNtpTime time = {1, 0};
        MIGGeneratorSample_set(&timed, &sn, nullptr, nullptr, 0, nullptr, &time, nullptr, 0x05, 0,
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    }
};

World &world()
{
    static World w;
    return w;
}

/* 100 DATA of sample (a new source time for each when newTime) through
 * begin, addData and finish, per iteration. */
void runData(benchmark::State &state, MIGGeneratorSample *sample, bool newTime)
{
    World &w = world();
    const MIGRtpsGuid reader = {0, 0, 0, 0x1c7};
    for (auto _ : state) {
        MIGGenerator_beginMessage(w.generator, -1, nullptr, &w.destination, 1, 0, nullptr,
                                  w.worker);
        for (int i = 0; i < kSamples; ++i) {
            if (newTime) ++sample->timestamp.frac;
            MIGGenerator_addData(w.generator, nullptr, &reader, 0x1c2, sample, 0, w.worker);
        }
        MIGGenerator_finishMessage(w.generator, w.worker);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_GeneratorData(benchmark::State &state) { runData(state, &world().sample, false); }
BENCHMARK(BM_GeneratorData);

void BM_GeneratorDataTimed(benchmark::State &state) { runData(state, &world().timed, true); }
BENCHMARK(BM_GeneratorDataTimed);

/* The alternative: the same DATA submessages copied into a vector, sent
 * (handed to the discarding function) when the next would pass 65507. */
void BM_GeneratorData_Baseline(benchmark::State &state)
{
    char payload[kPayload] = {};
    std::vector<uint8_t> message;
    message.reserve(65536);
    const VEXA_Transport_Buffer none = {0, nullptr};
    for (auto _ : state) {
        message.assign({'R', 'T', 'P', 'S', 2, 1, 1, 0x77, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3});
        for (int i = 0; i < kSamples; ++i) {
            if (message.size() + 24 + kPayload > 65507) {
                VEXA_Transport_Buffer b = {static_cast<int32_t>(message.size()),
                                           reinterpret_cast<char *>(message.data())};
                discard(nullptr, nullptr, nullptr, 0, 0, &b, 1, nullptr);
                message.resize(20);
            }
            const uint8_t header[24] = {0x15, 0x05, 24 + kPayload - 4, 0, 0, 0, 16, 0,
                                        0, 0, 1, 0xc7, 0, 0, 1, 0xc2, 0, 0, 0, 0, 1, 0, 0, 0};
            message.insert(message.end(), header, header + 24);
            message.insert(message.end(), payload, payload + kPayload);
        }
        VEXA_Transport_Buffer b = {static_cast<int32_t>(message.size()),
                                   reinterpret_cast<char *>(message.data())};
        discard(nullptr, nullptr, nullptr, 0, 0, &b, 1, nullptr);
        benchmark::DoNotOptimize(none);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_GeneratorData_Baseline);

}  // namespace
