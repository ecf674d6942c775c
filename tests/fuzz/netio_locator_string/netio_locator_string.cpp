/* Fuzz entry of locator and address strings, which come from configuration
 * and from discovery peers. One configurator (real database, the intra and
 * shared-memory transports installed with routes) lives for the whole run;
 * the input, cut at its first NUL, is split, populated as a locator string
 * and as an address string into a small array, with and without
 * multicastOnly. Checks, beyond the sanitizers, that the count never passes
 * the capacity and that the split hands back pointers into its inputs. */
#include "netio/ConfiguratorLocators.h"
#include "netio/NetioLog.h"

#include "transport/Intra.h"
#include "transport/Shmem.h"
#include "transport/TransportLog.h"

#include "datastruct/Database.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct World {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    JIXNetioConfigurator *configurator = nullptr;

    World()
    {
        JIXNetioLog_setBitmaps(0, 0);
        VEXA_Transport_Log_setBitmaps(0, 0);
        factory = REDAWorkerFactory_new(8);
        worker = REDAWorkerFactory_createWorker(factory, "fuzz");
        REDAExclusiveArea *dbArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        REDADatabase *database = REDADatabase_new(factory, dbArea, nullptr, worker);
        REDAExclusiveArea *area = REDADatabase_createExclusiveArea(database, 20, worker);
        configurator = JIXNetioConfigurator_new(nullptr, database, area, nullptr, worker);
        if (configurator == nullptr) std::abort();
        install(VEXA_Transport_Intra_newI(nullptr, nullptr), "intra,udpv4");
        install(VEXA_Transport_Shmem_newI(nullptr, nullptr), "shmem");
    }
    void install(VEXA_Transport_Plugin *plugin, const char *aliases)
    {
        JIXNetioAliasList list = {};
        std::strncpy(list, aliases, JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t net[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        if (plugin == nullptr ||
            !JIXNetioConfigurator_installTransportPlugin(configurator, &handle, plugin,
                                                         list, net, worker) ||
            !JIXNetioConfigurator_addDestinationRoute(configurator,
                                                      plugin->property->classid, nullptr,
                                                      &handle, nullptr, worker) ||
            !JIXNetioConfigurator_addEntryportRoute(configurator, nullptr, &handle,
                                                    worker)) {
            std::abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World world; /* lives for the process; freed at exit */
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, std::strlen(text.c_str()));

    const char *alias = nullptr;
    const char *address = nullptr;
    char aliasBuffer[129];
    if (JIXNetioConfigurator_splitLocatorString(&alias, &address, aliasBuffer,
                                                text.c_str(), "://")) {
        if (address < text.c_str() || address > text.c_str() + text.size()) std::abort();
        if (alias != nullptr && (alias != aliasBuffer || std::strlen(alias) > 128)) {
            std::abort();
        }
    }
    constexpr int kCapacity = 3;
    JIXNetioLocator array[kCapacity + 1];
    std::memset(array, 0xA5, sizeof array);
    const JIXNetioLocator guard = array[kCapacity];
    for (int multicastOnly = 0; multicastOnly <= 1; ++multicastOnly) {
        int count = 0, excess = 0;
        JIXNetioConfigurator_populateLocatorsFromLocatorString(
            world.configurator, &excess, &count, array, kCapacity, text.c_str(), 7400,
            "intra", nullptr, multicastOnly, multicastOnly, multicastOnly, world.worker);
        JIXNetioConfigurator_populateLocatorsFromAddressString(
            world.configurator, &excess, &count, array, kCapacity, text.c_str(), 7400, "",
            nullptr, 0, 0, multicastOnly, world.worker);
        if (count < 0 || count > kCapacity) std::abort();
    }
    if (std::memcmp(&guard, &array[kCapacity], sizeof guard) != 0) std::abort();
    return 0;
}
