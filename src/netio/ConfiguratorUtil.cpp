/* JIXNetioConfiguratorUtil: builtin transport set-up and clean-up.
 *
 * Lifecycle of a builtin plug-in: created and set up here (installed, then
 * routed) -> cleaned up (entry-port routes, destination routes, uninstall;
 * the route removals read the installed record, so it goes last) -> deleted
 * by the caller. A set-up whose install fails deletes the plug-in it made;
 * a failed route only logs, leaving the plug-in installed. */
#include "netio/ConfiguratorUtil.h"

#include "netio/ConfiguratorImpl.h"

#include <cstring>

using namespace jix_netio_configurator;

namespace {

/* Entry-port locators asked for before cutting to the caller's capacity. */
constexpr int kEntryportLocatorsMax = 50;

bool isZero(const uint8_t *address)
{
    for (int i = 0; i < 16; ++i) {
        if (address[i] != 0) return false;
    }
    return true;
}

/* Copies the caller's alias list, or the default, zero-filled. */
void aliasOrDefault(JIXNetioAliasList out, const char *aliasList, const char *fallback)
{
    std::memset(out, 0, sizeof(JIXNetioAliasList));
    std::strncpy(out, aliasList != nullptr ? aliasList : fallback,
                 JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
}

/* Completes a zero network address from the class id and ids (into the
 * caller's buffer when given) and sets plugin up under aliasList or
 * fallbackAlias. Returns: the setup's result. */
int setupWithGeneratedAddress(REDAWeakReference *pluginHandleOut, uint8_t *networkAddress,
                              JIXNetioConfigurator *c, VEXA_Transport_Plugin *plugin,
                              const uint32_t ids[3], const char *aliasList,
                              const char *fallbackAlias, REDAWorker *worker)
{
    uint8_t local[16] = {};
    uint8_t *address = networkAddress != nullptr ? networkAddress : local;
    if (isZero(address)) {
        JIXNetioConfiguratorUtil_generateDefaultNetworkAddress96(
            address, plugin->property->classid, ids[0], ids[1], ids[2], 0);
    }
    JIXNetioAliasList aliases;
    aliasOrDefault(aliases, aliasList, fallbackAlias);
    return JIXNetioConfiguratorUtil_setupTransportPlugin(pluginHandleOut, c, aliases, address,
                                                         nullptr, plugin, worker);
}

using UdpNew = VEXA_Transport_Plugin *(*)(const VEXA_Transport_UDP_Property *,
                                          const VEXA_Transport_UDP_SocketFactory *,
                                          const VEXA_Transport_UDP_InterfaceListener *,
                                          JIXClock *);

/* Creates a UDP plug-in of one family and sets it up with the zero
 * network address under aliasList or fallbackAlias. */
VEXA_Transport_Plugin *setupUdp(UdpNew create, REDAWeakReference *pluginHandleOut,
                                JIXNetioConfigurator *c, JIXClock *clock,
                                const VEXA_Transport_UDP_SocketFactory *socketFactory,
                                const char *aliasList, const char *fallbackAlias,
                                const VEXA_Transport_UDP_Property *property,
                                const char *context, REDAWorker *worker)
{
    VEXA_Transport_Plugin *plugin = create(property, socketFactory, nullptr, clock);
    if (plugin == nullptr) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_CREATION_FAILURE_s, "plugin");
        return nullptr;
    }
    static const uint8_t zero[16] = {};
    JIXNetioAliasList aliases;
    aliasOrDefault(aliases, aliasList, fallbackAlias);
    if (!JIXNetioConfiguratorUtil_setupTransportPlugin(pluginHandleOut, c, aliases, zero,
                                                       nullptr, plugin, worker)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_ANY_FAILURE_s, "setup");
        plugin->delete_cEA(plugin, worker);
        return nullptr;
    }
    return plugin;
}

}  // namespace

VEXA_Transport_Plugin *JIXNetioConfiguratorUtil_setupUDPv4Plugin(
    REDAWeakReference *pluginHandleOut, JIXNetioConfigurator *c, JIXClock *clock,
    const VEXA_Transport_UDP_SocketFactory *socketFactory, const char *aliasList,
    const VEXA_Transport_UDP_Property *property, REDAWorker *worker)
{
    return setupUdp(VEXA_Transport_UDPv4_newI, pluginHandleOut, c, clock, socketFactory,
                    aliasList, "udpv4", property, __func__, worker);
}

VEXA_Transport_Plugin *JIXNetioConfiguratorUtil_setupUDPv6Plugin(
    REDAWeakReference *pluginHandleOut, JIXNetioConfigurator *c, JIXClock *clock,
    const VEXA_Transport_UDP_SocketFactory *socketFactory, const char *aliasList,
    const VEXA_Transport_UDP_Property *property, REDAWorker *worker)
{
    return setupUdp(VEXA_Transport_UDPv6_newI, pluginHandleOut, c, clock, socketFactory,
                    aliasList, "udpv6", property, __func__, worker);
}

int JIXNetioConfiguratorUtil_setupTransportPlugin(
    REDAWeakReference *pluginHandleOut, JIXNetioConfigurator *c, const char *aliasList,
    const uint8_t *networkAddress, const JIXNetioAddressFilter *routeFilter,
    VEXA_Transport_Plugin *plugin, REDAWorker *worker)
{
    REDAWeakReference local = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference *handle = pluginHandleOut != nullptr ? pluginHandleOut : &local;
    /* An out parameter: what it held before (a caller's handle of another
     * plug-in) must not be taken for this install's when the install fails. */
    *handle = REDA_WEAK_REFERENCE_INVALID;
    static const uint8_t zero[16] = {};
    JIXNetioAliasList aliases;
    aliasOrDefault(aliases, aliasList, "");
    if (!JIXNetioConfigurator_installTransportPlugin(
            c, handle, plugin, aliases, networkAddress != nullptr ? networkAddress : zero,
            worker)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ANY_s, "!install transport plugin");
        if (handle->manager != nullptr && handle->index != -1) {
            JIXNetioConfiguratorUtil_cleanupTransportPlugin(c, handle, worker);
        }
        return 0;
    }
    if (!JIXNetioConfigurator_addDestinationRoute(c, plugin->property->classid, routeFilter,
                                                  handle, nullptr, worker)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ANY_s, "!add destination route");
    } else if (!JIXNetioConfigurator_addEntryportRoute(c, routeFilter, handle, worker)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ANY_s, "!add entryport route");
    }
    return 1;
}

VEXA_Transport_Plugin *JIXNetioConfiguratorUtil_setupShmemPlugin(
    REDAWeakReference *pluginHandleOut, uint8_t *networkAddress, JIXNetioConfigurator *c,
    int hostId, JIXClock *clock, const char *aliasList,
    const VEXA_Transport_Shmem_Property *property, REDAWorker *worker)
{
    VEXA_Transport_Plugin *plugin = VEXA_Transport_Shmem_newI(property, clock);
    if (plugin == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "!plugin");
        return nullptr;
    }
    const uint32_t ids[3] = {static_cast<uint32_t>(hostId), 0, 0};
    if (!setupWithGeneratedAddress(pluginHandleOut, networkAddress, c, plugin, ids, aliasList,
                                   "shmem", worker)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "setup");
        plugin->delete_cEA(plugin, worker);
        return nullptr;
    }
    return plugin;
}

VEXA_Transport_Plugin *JIXNetioConfiguratorUtil_setupIntraPlugin(
    REDAWeakReference *pluginHandleOut, uint8_t *networkAddress, JIXNetioConfigurator *c,
    int a, int b, int cValue, JIXClock *clock, const char *aliasList,
    const VEXA_Transport_Intra_Property *property, REDAWorker *worker)
{
    static const VEXA_Transport_Intra_Property defaults =
        VEXA_TRANSPORT_INTRA_PROPERTY_DEFAULT;
    VEXA_Transport_Plugin *plugin =
        VEXA_Transport_Intra_newI(property != nullptr ? property : &defaults, clock);
    if (plugin == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "!plugin");
        return nullptr;
    }
    const uint32_t ids[3] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                             static_cast<uint32_t>(cValue)};
    if (!setupWithGeneratedAddress(pluginHandleOut, networkAddress, c, plugin, ids, aliasList,
                                   "intra", worker)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ANY_s, "!setup");
        plugin->delete_cEA(plugin, worker);
        return nullptr;
    }
    return plugin;
}

int JIXNetioConfiguratorUtil_cleanupTransportPlugin(JIXNetioConfigurator *c,
                                                    const REDAWeakReference *pluginHandle,
                                                    REDAWorker *worker)
{
    if (!JIXNetioConfigurator_removeEntryportRoutes(c, pluginHandle, worker)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ANY_s, "!remove entryport route");
        return 0;
    }
    if (!JIXNetioConfigurator_removeDestinationRoutes(c, pluginHandle, worker)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ANY_s, "!remove destination route");
        return 0;
    }
    if (!JIXNetioConfigurator_uninstallTransportPlugin(c, pluginHandle, worker)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ANY_s, "!uninstall transport plugin");
        return 0;
    }
    return 1;
}

int JIXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(JIXNetioConfigurator *c,
                                                            const char *aliasList,
                                                            REDAWorker *worker)
{
    for (;;) {
        VEXA_Transport_Plugin *plugin =
            JIXNetioConfigurator_getTransportPluginFromAlias(c, nullptr, aliasList, worker);
        if (plugin == nullptr) return 1;
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        if (!JIXNetioConfigurator_queryTransportPlugin(c, nullptr, nullptr, &handle, plugin,
                                                       worker)) {
            JIXNetioLog_exception(SUBMODULE, &JIX_LOG_GET_FAILURE_s, "transport plugin");
            return 0;
        }
        if (!JIXNetioConfiguratorUtil_cleanupTransportPlugin(c, &handle, worker)) {
            JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                                  "cleanup transport plugin");
            return 0;
        }
    }
}

int JIXNetioConfiguratorUtil_isShmemPluginValid(JIXNetioConfigurator *c,
                                                VEXA_Transport_Plugin **invalidPluginOut,
                                                REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *cursor = frame.start(c->installedPluginsCursorPerWorker,
                                     JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
    if (cursor == nullptr) return 0;
    int valid = 1;
    REDACursor_gotoTopFnc(cursor);
    while (valid && REDACursor_gotoNextFnc(cursor)) {
        VEXA_Transport_Plugin *plugin =
            *static_cast<VEXA_Transport_Plugin **>(REDACursor_getKeyFnc(cursor));
        if (plugin->property->classid == VEXA_TRANSPORT_CLASSID_SHMEM &&
            !VEXA_Transport_Shmem_is_valid(plugin)) {
            if (invalidPluginOut != nullptr) *invalidPluginOut = plugin;
            valid = 0;
        }
    }
    return valid;
}

int JIXNetioConfiguratorUtil_populateEntryports(JIXNetioConfigurator *c,
                                                JIXNetioLocatorInfo *infosOut,
                                                int *countOut, int capacity,
                                                const char *aliasList, int port,
                                                int transportPriority, REDAWorker *worker)
{
    JIXNetioLocator locators[kEntryportLocatorsMax];
    int count = 0, excess = 0;
    if (!JIXNetioConfigurator_populateUnicastLocators(
            c, &excess, &count, locators, kEntryportLocatorsMax, aliasList, port, "", worker)) {
        /* The installed plug-ins could not be read (logged by the walk): no
         * list, not an empty one. */
        *countOut = 0;
        return 0;
    }
    if (excess) {
        JIXNetioLog_warn(SUBMODULE, &JIX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd,
                         aliasList != nullptr ? aliasList : "", kEntryportLocatorsMax);
    }
    int result = 1;
    if (count > capacity) {
        JIXNetioLog_warn(SUBMODULE, &JIX_LOG_ANY_s,
                         "*** SKIPPING some locators; not enough room  ***");
        count = capacity < 0 ? 0 : capacity;
        result = 0;
    }
    *countOut = count;
    for (int i = 0; i < count; ++i) {
        std::memset(&infosOut[i], 0, sizeof infosOut[i]);
        infosOut[i].locator = locators[i];
        infosOut[i].transport_priority = transportPriority;
        aliasOrDefault(infosOut[i].aliasList, aliasList, "");
    }
    return result;
}
