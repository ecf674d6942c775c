/* Cost of one send to 16 destinations: the netio sender, walking its
 * tables (table-epoch cursors, no lock) and through a worker's route memo
 * as every message is sent, against the standard alternative, a
 * std::shared_mutex guarding a std::unordered_map from destination to its
 * send resources. All call the same do-nothing transport, 1 and 4
 * threads. */
#include "netio/Configurator.h"
#include "netio/Sender.h"

#include "datastruct/Database.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace {

// Sizes the destination arrays of World and MapWorld and the items count. The last address byte is
// i + 1 in a uint8_t, so values above 255 would no longer give distinct destinations.
constexpr int kDestinations = 16;

/* A transport that accepts every resource and every send and does nothing
 * else, so the benchmark measures finding the resources. */
VEXA_Transport_Property g_property = {1, 32, 0, 16, 65507, nullptr, 0, nullptr, 0,
                                      nullptr, 0, nullptr, 0, nullptr};

// Returns 1 for each send, which the baseline adds up as its accepted count. It reads none of its
// arguments, so the baseline can pass a null worker.
int nullSend(VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
             const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t,
             const VEXA_Transport_Buffer *, int32_t, REDAWorker *)
{
    return 1;
}
int yesSend(VEXA_Transport_Plugin *, VEXA_Transport_SendResource_t *,
            const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t)
{
    return 1;
}
// Fills both the share and the unshare slot of the plugin and answers 0 in each.
int noShare(VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
            const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t)
{
    return 0;
}
void noDestroy(VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *) {}
const char *className(VEXA_Transport_Plugin *) { return "bench"; }

// Clears the whole structure first, so each slot not assigned below is null. The property is held
// by pointer, so g_property has to live as long as the plugin.
VEXA_Transport_Plugin makePlugin()
{
    VEXA_Transport_Plugin p;
    std::memset(&p, 0, sizeof p);
    p.property = &g_property;
    p.send = nullSend;
    p.create_sendresource_srEA = yesSend;
    p.share_sendresource_srEA = noShare;
    p.unshare_sendresource_srEA = noShare;
    p.destroy_sendresource_srEA = noDestroy;
    p.get_class_name_cEA = className;
    return p;
}

// Used by the netio sender and the map baseline alike, so both end in the same nullSend. Both
// worlds keep its address, which is why it has static lifetime.
VEXA_Transport_Plugin g_plugin = makePlugin();

/* The netio sender with 16 destinations, made once. */
struct World {
    REDAWorkerFactory *factory;
    REDADatabase *database;
    JIXNetioSender *sender;
    REDAWeakReference destinations[kDestinations];

    // Builds from the bottom up, since each step takes objects made before it: factory, worker,
    // database, configurator with its transport and default routes, then the sender, and last the
    // destinations. The setup worker is used only here; each benchmark thread creates its own.
    World()
    {
        factory = REDAWorkerFactory_new(64);
        REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "setup");
        REDAExclusiveArea *dbArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, dbArea, nullptr, worker);
        REDAExclusiveArea *area = REDADatabase_createExclusiveArea(database, 10, worker);
        JIXNetioConfigurator *configurator =
            JIXNetioConfigurator_new(nullptr, database, area, nullptr, worker);
        const uint8_t zero[16] = {};
        JIXNetioAliasList aliases = {};
        JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, &g_plugin, aliases,
                                                    zero, worker);
        JIXNetioConfigurator_addDefaultRoutes(configurator, worker);
        REDAExclusiveArea *senderArea = REDADatabase_createExclusiveArea(database, 20, worker);
        sender = JIXNetioSender_new(nullptr, senderArea, database, nullptr, configurator,
                                    nullptr, worker);
        for (int i = 0; i < kDestinations; ++i) {
            JIXNetioLocatorInfo info;
            // Cleared on each turn, so the destinations differ only in the last address byte,
            // which runs from 1 to 16.
            std::memset(&info, 0, sizeof info);
            info.locator.kind = 1;
            info.locator.address[12] = 10;
            info.locator.address[15] = static_cast<uint8_t>(i + 1);
            info.locator.port = 7400;
            JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0,
                                          &destinations[i], nullptr, &info, worker);
        }
    }
};

World &world()
{
    // A function-local static is initialized once even when four benchmark threads arrive
    // together: one builds it and the others wait. The benchmarks call this before their timed
    // loop, so the setup is not measured.
    static World w;
    return w;
}

void BM_NetioSender(benchmark::State &state)
{
    World &w = world();
    // The function runs once in each benchmark thread, so every thread sends with a worker of its
    // own. It is destroyed at the end because the library calls the function repeatedly and the
    // workers would otherwise pile up in the shared factory.
    REDAWorker *worker = REDAWorkerFactory_createWorker(w.factory, "bench");
    char octets[64] = {};
    VEXA_Transport_Buffer buffer = {64, octets};
    for (auto _ : state) {
        benchmark::DoNotOptimize(JIXNetioSender_send(w.sender, nullptr, w.destinations,
                                                     kDestinations, &buffer, 1, 0, worker));
    }
    state.SetItemsProcessed(state.iterations() * kDestinations);
    REDAWorkerFactory_destroyWorker(w.factory, worker);
}

/* The send every message takes (the message generator's): through the
 * route memo the calling worker keeps for its destination set, which
 * stands for the tables while the sender's capability stamp holds. */
void BM_NetioSender_Remembered(benchmark::State &state)
{
    World &w = world();
    REDAWorker *worker = REDAWorkerFactory_createWorker(w.factory, "bench");
    char octets[64] = {};
    VEXA_Transport_Buffer buffer = {64, octets};
    // Local to the call, so each thread has its own memo and shares none of it. It starts empty,
    // and the timed loop therefore includes the first send, which has no remembered route to use.
    JIXNetioSenderRouteMemo memo = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(JIXNetioSender_sendRemembered(
            w.sender, &memo, nullptr, w.destinations, kDestinations, &buffer, 1, 0, worker));
    }
    // Without this check a memo that never became valid would go unnoticed, and the result would
    // be reported as the cost of a remembered send.
    if (!memo.valid) state.SkipWithError("the route was not remembered");
    state.SetItemsProcessed(state.iterations() * kDestinations);
    REDAWorkerFactory_destroyWorker(w.factory, worker);
}

/* The standard alternative. */
struct Resource {
    VEXA_Transport_Plugin *plugin;
    VEXA_Transport_SendResource_t handle;
    VEXA_Transport_Address address;
    int32_t port;
};
struct MapWorld {
    std::shared_mutex mutex;
    // Each key leads to a list of resources, as a destination may have several; here each list
    // holds exactly one.
    std::unordered_map<uint64_t, std::vector<Resource>> destinations;
    uint64_t keys[kDestinations];

    MapWorld()
    {
        for (int i = 0; i < kDestinations; ++i) {
            Resource r = {};
            r.plugin = &g_plugin;
            r.address.network_ordered_value[12] = 10;
            r.address.network_ordered_value[15] = static_cast<uint8_t>(i + 1);
            r.port = 7400;
            // Spreads the keys out instead of numbering them in sequence: 1000, 8919, 16838 and so
            // on up to 119785 for the sixteenth.
            keys[i] = 1000 + static_cast<uint64_t>(i) * 7919;
            destinations[keys[i]].push_back(r);
        }
    }
};

MapWorld &mapWorld()
{
    static MapWorld w;
    return w;
}

void BM_NetioSender_Baseline(benchmark::State &state)
{
    MapWorld &w = mapWorld();
    char octets[64] = {};
    VEXA_Transport_Buffer buffer = {64, octets};
    for (auto _ : state) {
        // Taken once per round of 16 sends and held until the round ends. Readers do not exclude
        // each other, but each still updates the mutex's shared state, a cost that the run with
        // four threads brings out.
        std::shared_lock<std::shared_mutex> lock(w.mutex);
        int accepted = 0;
        for (uint64_t key : w.keys) {
            auto found = w.destinations.find(key);
            // The constructor inserted every key in w.keys, so this branch is not taken here; it
            // keeps the lookup complete, as real code would need it.
            if (found == w.destinations.end()) continue;
            for (const Resource &r : found->second) {
                accepted += r.plugin->send(r.plugin, &r.handle, &r.address, r.port, 0,
                                           &buffer, 1, nullptr);
            }
        }
        benchmark::DoNotOptimize(accepted);
    }
    state.SetItemsProcessed(state.iterations() * kDestinations);
}

// Real time makes the runs with one and four threads comparable by elapsed time instead of by
// processor time.
BENCHMARK(BM_NetioSender)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_NetioSender_Remembered)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_NetioSender_Baseline)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
