/* JIXNetioConfigurator routes: the destination and entry-port routing
 * tables. A route {class, address range, plug-in handle} is keyed by the
 * configurator's running counter, so identical routes may coexist. A route
 * belongs to a plug-in when its handle names the same record slot (manager
 * and index; the epoch is not compared). Matching reads without a lock. */
#include "netio/Configurator.h"

#include "netio/ConfiguratorImpl.h"

#include "datastruct/RedaLog.h"
#include "datastruct/String.h"

#include <cstring>

using namespace jix_netio_configurator;

namespace {

enum class Table { Destination, Entryport };

const char *nameOf(Table t)
{
    return t == Table::Destination ? JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME
                                   : JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME;
}

REDACursorPerWorker *cpwOf(JIXNetioConfigurator *c, Table t)
{
    return t == Table::Destination ? c->destinationRoutingCursorPerWorker
                                   : c->entryportRoutingCursorPerWorker;
}

uint32_t *keyCounterOf(JIXNetioConfigurator *c, Table t)
{
    return t == Table::Destination ? &c->nextDestinationRouteKey
                                   : &c->nextEntryportRouteKey;
}

/* Reads the plug-in of handle; a stale one fails with "could not retrieve". */
VEXA_Transport_Plugin *pluginOf(JIXNetioConfigurator *c, const REDAWeakReference *handle,
                                REDACursor *pluginCursor, uint8_t *networkAddress,
                                const char *context)
{
    VEXA_Transport_Plugin *plugin = JIXNetioConfigurator_getTransportPlugin(
        c, nullptr, networkAddress, handle, pluginCursor);
    if (plugin == nullptr) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, &JIX_LOG_ANY_s,
                               "could not retrieve an installed plugin instance");
    }
    return plugin;
}

int addRoute(JIXNetioConfigurator *c, Table table, int classId,
             const JIXNetioAddressFilter *filter, const REDAWeakReference *handle,
             bool useClassId, REDACursor *routeCursor, REDACursor *pluginCursor,
             const char *context, REDAWorker *worker)
{
    REDACursorFrameOf<2> frame(&LOGGER, context, worker);
    int ok = 0;
    if (pluginCursor == nullptr) {
        pluginCursor = frame.start(c->installedPluginsCursorPerWorker,
                                   JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
        if (pluginCursor == nullptr) return 0;
    }
    uint8_t networkAddress[16];
    VEXA_Transport_Plugin *plugin =
        pluginOf(c, handle, pluginCursor, networkAddress, context);
    if (plugin != nullptr) {
        JIXNetioConfiguratorRoutingTableRecordRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.serviceTransportClass = useClassId ? classId : plugin->property->classid;
        if (filter != nullptr) {
            ro.serviceAddressRange = *filter;
        } else {
            JIXNetioAddressFilter_from(&ro.serviceAddressRange, networkAddress,
                                       plugin->property->address_bit_count);
        }
        ro.pluginWR = *handle;
        if (routeCursor == nullptr) routeCursor = frame.start(cpwOf(c, table), nameOf(table), true);
        if (routeCursor != nullptr) {
            uint32_t *counter = keyCounterOf(c, table);
            const uint32_t key = *counter;
            if (REDACursor_assertRecord(routeCursor, nullptr, nullptr, nullptr, &key, &ro)) {
                ++*counter;
                ok = 1;
            } else {
                JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                       &JIX_LOG_ASSERT_FAILURE_s, nameOf(table));
            }
        }
    }
    return ok;
}

int removeRoutes(JIXNetioConfigurator *c, Table table, const JIXNetioAddressFilter *filter,
                 const REDAWeakReference *handle, REDACursor *routeCursor,
                 REDACursor *pluginCursor, int removeAll, const char *context,
                 REDAWorker *worker)
{
    REDACursorFrameOf<2> frame(&LOGGER, context, worker);
    if (pluginCursor == nullptr) {
        pluginCursor = frame.start(c->installedPluginsCursorPerWorker,
                                   JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
        if (pluginCursor == nullptr) return 0;
    }
    int ok = 0;
    JIXNetioAddressFilter range;
    std::memset(&range, 0, sizeof range);
    uint8_t networkAddress[16];
    VEXA_Transport_Plugin *plugin =
        pluginOf(c, handle, pluginCursor, networkAddress, context);
    if (plugin != nullptr) {
        if (!removeAll) {
            if (filter != nullptr) {
                range = *filter;
            } else {
                JIXNetioAddressFilter_from(&range, networkAddress,
                                           plugin->property->address_bit_count);
            }
        }
        if (routeCursor == nullptr) routeCursor = frame.start(cpwOf(c, table), nameOf(table), true);
        if (routeCursor != nullptr) {
            ok = 1;
            REDACursor_gotoTopFnc(routeCursor);
            while (REDACursor_gotoNextFnc(routeCursor)) {
                const JIXNetioConfiguratorRoutingTableRecordRO *ro =
                    static_cast<const JIXNetioConfiguratorRoutingTableRecordRO *>(
                        REDACursor_getReadOnlyAreaFnc(routeCursor));
                if (!JIXNetioConfigurator_isSamePlugin(&ro->pluginWR, handle)) continue;
                if (!removeAll &&
                    std::memcmp(&ro->serviceAddressRange, &range, sizeof range) != 0) {
                    continue;
                }
                if (!REDACursor_removeRecord(routeCursor, nullptr, nullptr)) {
                    JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                           &JIX_LOG_REMOVE_FAILURE_s, nameOf(table));
                    ok = 0;
                    break;
                }
            }
        }
    }
    return ok;
}

/* Starts the three tables' cursors (plug-ins, destination, entry-port) on
 * frame, then locks them in that order. Returns: true, or false (logged;
 * what started stays on frame). */
bool startAllLocked(JIXNetioConfigurator *c, REDACursorFrame &frame)
{
    REDACursorPerWorker *cpw[3] = {c->installedPluginsCursorPerWorker,
                                   c->destinationRoutingCursorPerWorker,
                                   c->entryportRoutingCursorPerWorker};
    const char *names[3] = {JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME,
                            JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME,
                            JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME};
    for (int i = 0; i < 3; ++i) {
        if (frame.start(cpw[i], names[i]) == nullptr) return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (!REDACursor_lockTable(frame.at(i), nullptr)) {
            return frame.fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s,
                              names[i]);
        }
    }
    return true;
}

/* Calls perPlugin for every installed plug-in with the three tables
 * locked. Returns: 1, or 0 when a plug-in's reference could not be had or
 * perPlugin failed for one (the others are still visited). */
template <typename PerPlugin>
int walkDefaultRoutes(JIXNetioConfigurator *c, const char *context, REDAWorker *worker,
                      PerPlugin perPlugin)
{
    REDACursorFrameOf<3> frame(&LOGGER, context, worker);
    if (!startAllLocked(c, frame)) return 0;
    int ok = 1;
    REDACursor *plugins = frame.at(0);
    REDACursor_gotoTopFnc(plugins);
    while (REDACursor_gotoNextFnc(plugins)) {
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        if (!REDACursor_lookupWeakReference(plugins, nullptr, &handle) &&
            !REDACursor_getWeakReference(plugins, nullptr, &handle)) {
            JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                   &JIX_LOG_GET_FAILURE_s, "plugin WR");
            ok = 0;
            break;
        }
        /* The route operations move the plug-in cursor; a second cursor
         * position is not available, so the walk remembers the key. */
        VEXA_Transport_Plugin *key =
            *static_cast<VEXA_Transport_Plugin **>(REDACursor_getKeyFnc(plugins));
        if (!perPlugin(&handle, frame.at(1), frame.at(2), plugins)) ok = 0;
        if (!REDACursor_gotoKeyEqual(plugins, nullptr, &key)) break;
    }
    return ok;
}

}  // namespace

int JIXNetioConfigurator_isSamePlugin(const REDAWeakReference *a,
                                      const REDAWeakReference *b)
{
    return a->manager == b->manager && a->index == b->index ? 1 : 0;
}

int JIXNetioConfigurator_addDestinationRoute(JIXNetioConfigurator *c, int classId,
                                             const JIXNetioAddressFilter *filter,
                                             const REDAWeakReference *pluginHandle,
                                             const void *useClassId, REDAWorker *worker)
{
    return addRoute(c, Table::Destination, classId, filter, pluginHandle,
                    useClassId != nullptr, nullptr, nullptr, __func__, worker);
}

int JIXNetioConfigurator_addDestinationRouteX(
    JIXNetioConfigurator *c, int classId, const JIXNetioAddressFilter *filter,
    const REDAWeakReference *pluginHandle, const void *useClassId,
    REDACursor *routeCursor, REDACursor *pluginCursor, REDAWorker *worker)
{
    return addRoute(c, Table::Destination, classId, filter, pluginHandle,
                    useClassId != nullptr, routeCursor, pluginCursor, __func__, worker);
}

int JIXNetioConfigurator_addEntryportRoute(JIXNetioConfigurator *c,
                                           const JIXNetioAddressFilter *filter,
                                           const REDAWeakReference *pluginHandle,
                                           REDAWorker *worker)
{
    return addRoute(c, Table::Entryport, 0, filter, pluginHandle, false, nullptr,
                    nullptr, __func__, worker);
}

int JIXNetioConfigurator_addEntryportRouteX(JIXNetioConfigurator *c,
                                            const JIXNetioAddressFilter *filter,
                                            const REDAWeakReference *pluginHandle,
                                            REDACursor *routeCursor,
                                            REDACursor *pluginCursor, REDAWorker *worker)
{
    return addRoute(c, Table::Entryport, 0, filter, pluginHandle, false, routeCursor,
                    pluginCursor, __func__, worker);
}

int JIXNetioConfigurator_removeDestinationRoutes(JIXNetioConfigurator *c,
                                                 const REDAWeakReference *pluginHandle,
                                                 REDAWorker *worker)
{
    return removeRoutes(c, Table::Destination, nullptr, pluginHandle, nullptr, nullptr,
                        1, __func__, worker);
}

int JIXNetioConfigurator_removeEntryportRoutes(JIXNetioConfigurator *c,
                                               const REDAWeakReference *pluginHandle,
                                               REDAWorker *worker)
{
    return removeRoutes(c, Table::Entryport, nullptr, pluginHandle, nullptr, nullptr, 1,
                        __func__, worker);
}

int JIXNetioConfigurator_removeDestinationRoutesX(
    JIXNetioConfigurator *c, const JIXNetioAddressFilter *filter,
    const REDAWeakReference *pluginHandle, REDACursor *routeCursor,
    REDACursor *pluginCursor, int removeAll, REDAWorker *worker)
{
    return removeRoutes(c, Table::Destination, filter, pluginHandle, routeCursor,
                        pluginCursor, removeAll, __func__, worker);
}

int JIXNetioConfigurator_removeEntryportRoutesX(
    JIXNetioConfigurator *c, const JIXNetioAddressFilter *filter,
    const REDAWeakReference *pluginHandle, REDACursor *routeCursor,
    REDACursor *pluginCursor, int removeAll, REDAWorker *worker)
{
    return removeRoutes(c, Table::Entryport, filter, pluginHandle, routeCursor,
                        pluginCursor, removeAll, __func__, worker);
}

int JIXNetioConfigurator_addDefaultRoutes(JIXNetioConfigurator *c, REDAWorker *worker)
{
    return walkDefaultRoutes(
        c, __func__, worker,
        [&](const REDAWeakReference *handle, REDACursor *destination, REDACursor *entryport,
            REDACursor *plugins) {
            bool ok = true;
            if (!JIXNetioConfigurator_isThereARoute(c, handle, destination, worker) &&
                !addRoute(c, Table::Destination, 0, nullptr, handle, false, destination,
                          plugins, "JIXNetioConfigurator_addDefaultRoutes", worker)) {
                JIXNetioLog_exception(SUBMODULE, &JIX_NETIO_LOG_CONFIGURATOR_ADD_ROUTE_s,
                                      nameOf(Table::Destination));
                ok = false;
            }
            if (!JIXNetioConfigurator_isThereARoute(c, handle, entryport, worker) &&
                !addRoute(c, Table::Entryport, 0, nullptr, handle, false, entryport,
                          plugins, "JIXNetioConfigurator_addDefaultRoutes", worker)) {
                JIXNetioLog_exception(SUBMODULE, &JIX_NETIO_LOG_CONFIGURATOR_ADD_ROUTE_s,
                                      nameOf(Table::Entryport));
                ok = false;
            }
            return ok;
        });
}

int JIXNetioConfigurator_removeDefaultRoutes(JIXNetioConfigurator *c, REDAWorker *worker)
{
    return walkDefaultRoutes(
        c, __func__, worker,
        [&](const REDAWeakReference *handle, REDACursor *destination, REDACursor *entryport,
            REDACursor *plugins) {
            bool ok = true;
            if (!removeRoutes(c, Table::Destination, nullptr, handle, destination, plugins,
                              0, "JIXNetioConfigurator_removeDefaultRoutes", worker)) {
                JIXNetioLog_exception(SUBMODULE, &JIX_NETIO_LOG_CONFIGURATOR_REMOVE_ROUTE_s,
                                      nameOf(Table::Destination));
                ok = false;
            }
            if (!removeRoutes(c, Table::Entryport, nullptr, handle, entryport, plugins, 0,
                              "JIXNetioConfigurator_removeDefaultRoutes", worker)) {
                JIXNetioLog_exception(SUBMODULE, &JIX_NETIO_LOG_CONFIGURATOR_REMOVE_ROUTE_s,
                                      nameOf(Table::Entryport));
                ok = false;
            }
            return ok;
        });
}

int JIXNetioConfigurator_isThereARoute(JIXNetioConfigurator *,
                                       const REDAWeakReference *pluginHandle,
                                       REDACursor *routeCursor, REDAWorker *)
{
    REDACursor_gotoTopFnc(routeCursor);
    while (REDACursor_gotoNextFnc(routeCursor)) {
        const JIXNetioConfiguratorRoutingTableRecordRO *ro =
            static_cast<const JIXNetioConfiguratorRoutingTableRecordRO *>(
                REDACursor_getReadOnlyAreaFnc(routeCursor));
        if (JIXNetioConfigurator_isSamePlugin(&ro->pluginWR, pluginHandle)) return 1;
    }
    return 0;
}

int JIXNetioConfigurator_startMatch(JIXNetioConfigurator *c, REDACursor **routeCursorOut,
                                    REDACursor **pluginCursorOut, REDACursorFrame *frame,
                                    const char *routingTableName, REDAWorker *)
{
    Table table;
    if (routingTableName == JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME) {
        table = Table::Destination;
    } else if (routingTableName == JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME) {
        table = Table::Entryport;
    } else {
        JIXNetioLog_exception(
            SUBMODULE, &JIX_LOG_ANY_s,
            "routingTableIn must be either JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_"
            "TABLE_NAME or JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME");
        return 0;
    }
    REDACursor *route = frame->startFor(&LOGGER, __func__, cpwOf(c, table), nameOf(table), false);
    if (route == nullptr) return 0;
    REDACursor *plugin = frame->startFor(&LOGGER, __func__, c->installedPluginsCursorPerWorker,
                                         JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, false);
    if (plugin == nullptr) return 0;
    REDACursor_gotoTopFnc(route);
    *routeCursorOut = route;
    *pluginCursorOut = plugin;
    return 1;
}

int JIXNetioConfigurator_gotoNextMatch(JIXNetioConfigurator *, REDAWeakReference *pluginHandleOut,
                                       const JIXNetioLocatorInfo *locator,
                                       REDACursor *routeCursor, REDACursor *pluginCursor,
                                       REDAWorker *)
{
    while (REDACursor_gotoNextFnc(routeCursor)) {
        const JIXNetioConfiguratorRoutingTableRecordRO *ro =
            static_cast<const JIXNetioConfiguratorRoutingTableRecordRO *>(
                REDACursor_getReadOnlyAreaFnc(routeCursor));
        if (ro->serviceTransportClass != locator->locator.kind ||
            !JIXNetioAddressFilter_contains(&ro->serviceAddressRange,
                                            locator->locator.address)) {
            continue;
        }
        if (!REDACursor_gotoWeakReference(pluginCursor, nullptr, &ro->pluginWR)) {
            JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                  "invalid routingRecordEntry");
            return 0;
        }
        const JIXNetioConfiguratorPluginTableRecordRO *plugin =
            static_cast<const JIXNetioConfiguratorPluginTableRecordRO *>(
                REDACursor_getReadOnlyAreaFnc(pluginCursor));
        if (locator->aliasList[0] == '\0' || plugin->aliasList[0] == '\0' ||
            REDAString_hasCommonElement(locator->aliasList, plugin->aliasList, ',')) {
            *pluginHandleOut = ro->pluginWR;
            return 1;
        }
    }
    return 0;
}

int JIXNetioConfigurator_isAddressAllowedByRoutingTable(
    JIXNetioConfigurator *c, const char *routingTableName,
    const REDAWeakReference *pluginHandle, const uint8_t *address, REDAWorker *worker)
{
    Table table;
    if (routingTableName == JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME) {
        table = Table::Destination;
    } else if (routingTableName == JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME) {
        table = Table::Entryport;
    } else {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *route = frame.start(cpwOf(c, table), nameOf(table));
    if (route == nullptr) return 0;
    int allowed = 0;
    REDACursor_gotoTopFnc(route);
    while (!allowed && REDACursor_gotoNextFnc(route)) {
        const JIXNetioConfiguratorRoutingTableRecordRO *ro =
            static_cast<const JIXNetioConfiguratorRoutingTableRecordRO *>(
                REDACursor_getReadOnlyAreaFnc(route));
        allowed = JIXNetioConfigurator_isSamePlugin(&ro->pluginWR, pluginHandle) &&
                  JIXNetioAddressFilter_contains(&ro->serviceAddressRange, address);
    }
    return allowed;
}

int JIXNetioConfiguratorRoutingTableRecordRO_compare(const void *a, const void *b)
{
    const int r = std::memcmp(a, b, sizeof(JIXNetioConfiguratorRoutingTableRecordRO));
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

void JIXNetioConfiguratorRoutingTableRecordRO_print(const void *value, const char *name,
                                                    int indent)
{
    const JIXNetioConfiguratorRoutingTableRecordRO *ro =
        static_cast<const JIXNetioConfiguratorRoutingTableRecordRO *>(value);
    REDAString_printIndent(indent);
    if (name != nullptr) {
        JIXLog_debug("%s: \n", name);
    } else {
        JIXLog_debug("\n");
    }
    REDAString_printIndent(indent + 1);
    JIXLog_debug("serviceTransportClass: %d\n", static_cast<int>(ro->serviceTransportClass));
    JIXNetioAddressFilter_print(&ro->serviceAddressRange, "serviceAddressRange", indent + 1);
    REDAWeakReference_print(&ro->pluginWR, "pluginWR", indent + 1);
}
