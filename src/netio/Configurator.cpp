/* JIXNetioConfigurator: creation, installation and queries. Routes live in
 * ConfiguratorRoutes.cpp.
 *
 * State machine (state field):
 *   0 created --first table made (new)--> 1 enabled
 *   1 --shutdown removes the tables--> 4 shutting down
 *   4 --the last table finalization (database cleanup)--> 8 finalized,
 *        listener onShutdown on the cleanup thread
 * delete frees only in 0 or 8. A creation that fails after its first table
 * removes what it made and frees the record when the database has freed
 * the tables (onShutdown is then not called: nobody holds the
 * configurator yet). */
#include "netio/Configurator.h"

#include "netio/ConfiguratorImpl.h"
#include "netio/NetioLog.h"

#include "datastruct/OrderedDataType.h"
#include "datastruct/RedaLog.h"
#include "datastruct/String.h"

#include "transport/Udp.h"

#include "platform/Heap.h"

#include <cstring>

using namespace jix_netio_configurator;

// The address of this string matters as well as its text: it travels as the table's user data, and
// onTableFinalized recognizes the plug-in table by comparing pointers. Passing a copy with the
// same characters would make that table log as a routing table.
const char *const JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME =
    "NetioConfigurator_InstalledPlugins";
const char *const JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME =
    "NetioConfigurator_DestinationRouting";
const char *const JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME =
    "NetioConfigurator_EntryportRouting";


namespace {

// The order is a contract. Index 0 must be the plug-in table, since creation picks key type,
// record type and record finalizer by i == 0, and the growth and cursor arrays in new and shutdown
// follow the same order.
const char *const TABLE_NAMES[3] = {
    JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME,
    JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME,
    JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME,
};

// The key is the plug-in pointer itself, so a plug-in is identified by its address and not by its
// class or aliases. Lookups therefore pass the address of a pointer variable.
const REDAOrderedDataType PLUGIN_KEY_TYPE = {
    sizeof(VEXA_Transport_Plugin *), alignof(VEXA_Transport_Plugin *),
    REDAOrderedDataType_comparePointer, REDAOrderedDataType_printPointer};
// Alignment 1 means the record may lie at any address, so its fields are read and copied as bytes.
const REDAOrderedDataType PLUGIN_RO_TYPE = {
    sizeof(JIXNetioConfiguratorPluginTableRecordRO), 1,
    JIXNetioConfiguratorPluginTableRecordRO_compare,
    JIXNetioConfiguratorPluginTableRecordRO_print};
const REDAOrderedDataType ROUTE_KEY_TYPE = {
    sizeof(uint32_t), alignof(uint32_t), REDAOrderedDataType_compareUInt,
    REDAOrderedDataType_printInt};
const REDAOrderedDataType ROUTE_RO_TYPE = {
    sizeof(JIXNetioConfiguratorRoutingTableRecordRO),
    alignof(JIXNetioConfiguratorRoutingTableRecordRO),
    JIXNetioConfiguratorRoutingTableRecordRO_compare,
    JIXNetioConfiguratorRoutingTableRecordRO_print};

// The acquire pairs with the release in storeState, so a thread that reads a state also sees what
// the storing thread wrote before it, even when that was the database's cleanup thread.
int32_t loadState(const JIXNetioConfigurator *c)
{
    return __atomic_load_n(&c->state, __ATOMIC_ACQUIRE);
}

void storeState(JIXNetioConfigurator *c, int32_t state)
{
    __atomic_store_n(&c->state, state, __ATOMIC_RELEASE);
}

// The cursor sets go first because the pointers to them, and to the database, are read from the
// record that is then cleared. Requires: no table callback can still arrive, since each one was
// given c as its parameter.
void freeRecord(JIXNetioConfigurator *c, REDAWorker *worker)
{
    REDADatabase_destroyCursorPerWorker(c->database, c->entryportRoutingCursorPerWorker, worker);
    REDADatabase_destroyCursorPerWorker(c->database, c->destinationRoutingCursorPerWorker, worker);
    REDADatabase_destroyCursorPerWorker(c->database, c->installedPluginsCursorPerWorker, worker);
    std::memset(c, 0, sizeof *c);
    JIXOsapiHeap_freeStructure(c);
}

// Called once for each table the database frees. The param is the configurator passed to
// createTable, which is why the record must outlive its tables.
void onTableFinalized(void *param, void *, void *tableUserData, REDAWorker *worker)
{
    JIXNetioConfigurator *c = static_cast<JIXNetioConfigurator *>(param);
    const char *name = static_cast<const char *>(tableUserData);
    JIXNetioLog_local(SUBMODULE, &JIX_LOG_STOP_s,
                      name == JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME
                          ? name
                          : "Routing Table");
    // The decrement and the test are one atomic step, so just one callback sees zero and goes on.
    // With three tables the count runs 3, 2, 1, 0 and the first two callbacks return here.
    if (__atomic_sub_fetch(&c->liveTableCount, 1, __ATOMIC_ACQ_REL) != 0) return;
    // Stored before the listener is told: a listener that calls delete from onShutdown would be
    // refused in any state but created or finalized.
    storeState(c, JIX_NETIO_CONFIGURATOR_STATE_FINALIZED);
    if (c->creationFailed) return; /* the failed creation frees it */
    JIXNetioLog_local(SUBMODULE, &JIX_LOG_STOP_s, "configurator");
    if (c->listener != nullptr && c->listener->onShutdown != nullptr) {
        // Nothing touches c after this call, because the listener may already have freed it.
        c->listener->onShutdown(c, c->listener->param, worker);
    }
}

// Only logs that the record is going. The plug-in object named by the key is left alone, so
// freeing it remains the business of whoever made it.
void onPluginRecordFinalized(void *, void *, void *readOnly, void *, REDAWorker *)
{
    const JIXNetioConfiguratorPluginTableRecordRO *ro =
        static_cast<const JIXNetioConfiguratorPluginTableRecordRO *>(readOnly);
    JIXNetioLog_local(SUBMODULE, &JIX_LOG_STOP_s, ro->aliasList);
}

/* Undoes a creation that made at least one table: removes the tables, lets
 * the database free them and frees the record when it could. */
void undoCreation(JIXNetioConfigurator *c, int tableCount, REDAWorker *worker)
{
    // With no table there is no finalization callback to wait for, so the record can go at once.
    if (tableCount == 0) {
        freeRecord(c, worker);
        return;
    }
    // Must be set before the tables are removed: the last finalization callback reads it to keep
    // from calling onShutdown for a configurator that new never returned.
    c->creationFailed = 1;
    if (jix_netio::removeTablesOfFailedCreation(c->database, c->tables, tableCount,
                                                &c->liveTableCount, worker)) {
        freeRecord(c, worker);
    }
    /* Otherwise a table is still seen by a started cursor: the record stays
     * for its finalization callback, which then sees creationFailed. */
}

// Compares class ids, so two separate plug-in objects of one class count as the same. Both must
// have their property set, as it is read without a check.
bool sameClass(const VEXA_Transport_Plugin *a, const VEXA_Transport_Plugin *b)
{
    return a->property->classid == b->property->classid;
}

/* Walks the installed plug-ins under the lock, calling visit(plugin, ro)
 * until it returns false. Returns: 1, or 0 when the cursor failed. */
template <typename Visit>
int walkPluginsLocked(JIXNetioConfigurator *c, const char *context,
                      REDAWorker *worker, Visit visit)
{
    // The cursor belongs to this frame and is used until the walk ends, so the frame has to live
    // as long as the loop. A visitor runs while the cursor is still open.
    REDACursorFrameOf<1> frame(&LOGGER, context, worker);
    REDACursor *cursor = frame.start(c->installedPluginsCursorPerWorker,
                                     JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, true);
    if (cursor == nullptr) return 0;
    // This places the cursor ahead of the first record, so the first gotoNext lands on that record
    // and an empty table ends the loop without a visit.
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        // The key area holds a pointer to the plug-in, hence the extra dereference. The same
        // pattern is used wherever a plug-in is read from a cursor.
        VEXA_Transport_Plugin *plugin =
            *static_cast<VEXA_Transport_Plugin **>(REDACursor_getKeyFnc(cursor));
        const JIXNetioConfiguratorPluginTableRecordRO *ro =
            static_cast<const JIXNetioConfiguratorPluginTableRecordRO *>(
                REDACursor_getReadOnlyAreaFnc(cursor));
        // Stopping early is not a failure: the function still returns 1. A visitor that needs to
        // report its own outcome does so through a captured variable.
        if (!visit(plugin, ro)) break;
    }
    return 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Creation and end */

JIXNetioConfigurator *JIXNetioConfigurator_new(
    const JIXNetioConfiguratorProperty *property, REDADatabase *database,
    REDAExclusiveArea *tableEA, const JIXNetioConfiguratorListener *listener,
    REDAWorker *worker)
{
    static const JIXNetioConfiguratorProperty defaults =
        JIX_NETIO_CONFIGURATOR_PROPERTY_DEFAULT;
    // Only these two are mandatory here. A null property selects the defaults, and a null listener
    // just means that nobody is told of the shutdown.
    if (database == nullptr || worker == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    JIXNetioConfigurator *c = nullptr;
    if (JIXOsapiHeap_allocateStructure(&c, JIXNetioConfigurator) == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXNetioConfigurator)));
        return nullptr;
    }
    // The property is copied, so the caller's structure may go away. It must be filled in before
    // the growth array below is used, which points into this copy.
    c->property = property != nullptr ? *property : defaults;
    c->database = database;
    c->tableEA = tableEA;
    // Only the pointer is kept, and it is read when the last table is finalized, so the listener
    // must stay alive until then and not merely until shutdown returns.
    c->listener = listener;

    const REDAFastBufferPoolGrowthProperty *growth[3] = {
        &c->property.installedPluginsGrowth, &c->property.destinationRoutingGrowth,
        &c->property.entryportRoutingGrowth};
    // These point at the record's own fields, so each cursor set made in the loop is stored where
    // freeRecord will look for it if a later step fails.
    REDACursorPerWorker **cpw[3] = {&c->installedPluginsCursorPerWorker,
                                    &c->destinationRoutingCursorPerWorker,
                                    &c->entryportRoutingCursorPerWorker};
    for (int i = 0; i < 3; ++i) {
        const bool plugins = i == 0;
        // The table gets c as callback parameter and its name pointer as user data. The const_cast
        // only fits the parameter type, as onTableFinalized reads the name as const again. The
        // record finalizer is given for the plug-in table alone.
        if (!REDADatabase_createTable(
                database, &c->tables[i], TABLE_NAMES[i],
                plugins ? &PLUGIN_KEY_TYPE : &ROUTE_KEY_TYPE,
                plugins ? &PLUGIN_RO_TYPE : &ROUTE_RO_TYPE, nullptr, nullptr,
                tableEA, onTableFinalized, c,
                plugins ? onPluginRecordFinalized : nullptr, nullptr, growth[i],
                const_cast<char *>(TABLE_NAMES[i]), worker)) {
            JIXNetioLog_exception(SUBMODULE, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                                  TABLE_NAMES[i]);
            // Table i was not made, so i is the number of tables to undo: a failure at i = 1
            // removes just the plug-in table, and one at i = 0 removes none.
            undoCreation(c, i, worker);
            return nullptr;
        }
        // Counted only once the table exists, so that each increment is matched by one
        // finalization callback and the count can reach zero.
        __atomic_add_fetch(&c->liveTableCount, 1, __ATOMIC_ACQ_REL);
        // Takes effect with the first table and is merely repeated for the other two. From here on
        // delete refuses the record, since a table refers to it.
        storeState(c, JIX_NETIO_CONFIGURATOR_STATE_ENABLED);
        *cpw[i] = REDADatabase_createCursorPerWorker(database, &c->tables[i]);
        if (*cpw[i] == nullptr) {
            JIXNetioLog_exception(SUBMODULE, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            // Unlike the failure above, table i does exist by now and only its cursor set is
            // absent, so i + 1 tables have to be removed.
            undoCreation(c, i + 1, worker);
            return nullptr;
        }
    }
    return c;
}

int JIXNetioConfigurator_shutdown(JIXNetioConfigurator *c, REDAWorker *worker)
{
    // A call in any other state does nothing and still returns 1, so a repeated shutdown is
    // harmless.
    if (loadState(c) != JIX_NETIO_CONFIGURATOR_STATE_ENABLED) return 1;
    // Has to precede the removals. The last finalization stores the finalized state, possibly on
    // another thread; storing this value afterwards could overwrite it, and delete would then keep
    // refusing.
    storeState(c, JIX_NETIO_CONFIGURATOR_STATE_SHUTTING_DOWN);
    REDACursorPerWorker *cpw[3] = {c->installedPluginsCursorPerWorker,
                                   c->destinationRoutingCursorPerWorker,
                                   c->entryportRoutingCursorPerWorker};
    REDACursorFrameOf<3> frame(&LOGGER, __func__, worker);
    for (int i = 0; i < 3; ++i) {
        REDACursor *cursor = frame.start(cpw[i], TABLE_NAMES[i], true);
        // A failure on one table is logged and the others are still tried. The return value of 1
        // therefore does not say that the tables are gone; the finalized state and onShutdown do.
        if (cursor != nullptr && !REDACursor_removeTable(cursor, nullptr, nullptr)) {
            JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                                  TABLE_NAMES[i]);
        }
    }
    return 1;
}

void JIXNetioConfigurator_delete(JIXNetioConfigurator *c, REDAWorker *worker)
{
    if (c == nullptr) return;
    const int32_t state = loadState(c);
    // In the enabled and shutting-down states the tables still hold c as their callback parameter,
    // and freeing it would leave them a dangling pointer. The call is then logged and the record
    // is kept.
    if (state != JIX_NETIO_CONFIGURATOR_STATE_CREATED &&
        state != JIX_NETIO_CONFIGURATOR_STATE_FINALIZED) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    freeRecord(c, worker);
}

void JIXNetioConfigurator_getProperty(JIXNetioConfigurator *c,
                                      JIXNetioConfiguratorProperty *property,
                                      REDAWorker *)
{
    *property = c->property;
}

int JIXNetioConfigurator_setProperty(JIXNetioConfigurator *c,
                                     const JIXNetioConfiguratorProperty *property,
                                     REDAWorker *)
{
    // This flag is the one field that can change after creation. Growth values in the passed
    // property are ignored without notice, and getProperty goes on reporting those the tables were
    // created with.
    c->property.use510CompatibleLocatorKinds = property->use510CompatibleLocatorKinds;
    return 1;
}

/* ------------------------------------------------------------------------
 * Installation */

int JIXNetioConfigurator_installTransportPlugin(
    JIXNetioConfigurator *c, REDAWeakReference *pluginHandleOut,
    VEXA_Transport_Plugin *plugin, const char *aliasList,
    const uint8_t *networkAddress, REDAWorker *worker)
{
    // One cursor serves the duplicate scan, the search for an earlier installation and the
    // insertion. Both plugin and networkAddress are required, the latter with 16 readable bytes.
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *cursor = frame.start(c->installedPluginsCursorPerWorker,
                                     JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, true);
    if (cursor == nullptr) return 0;

    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        const VEXA_Transport_Plugin *installed =
            *static_cast<VEXA_Transport_Plugin **>(REDACursor_getKeyFnc(cursor));
        const JIXNetioConfiguratorPluginTableRecordRO *ro =
            static_cast<const JIXNetioConfiguratorPluginTableRecordRO *>(
                REDACursor_getReadOnlyAreaFnc(cursor));
        // The scan only warns: a second plug-in with the same class and network address is
        // installed all the same. Leaving out the plug-in itself keeps a repeated installation
        // from warning about its own record.
        if (installed != plugin && sameClass(installed, plugin) &&
            std::memcmp(ro->networkAddress, networkAddress, 16) == 0) {
            VEXA_Transport_Address address;
            std::memcpy(address.network_ordered_value, networkAddress, 16);
            char text[VEXA_TRANSPORT_ADDRESS_V6_STRING_SIZE];
            VEXA_Transport_Address_to_string(&address, text, sizeof text);
            JIXNetioLog_warn(SUBMODULE,
                             &JIX_NETIO_LOG_CONFIGURATOR_DUPLICATE_NETWORK_ADDRESS_ss,
                             text, ro->aliasList);
        }
    }

    JIXNetioConfiguratorPluginTableRecordRO ro;
    // The zeroes matter twice. Records are compared over all their bytes, so none may be left
    // undefined, and strncpy adds no terminator for a class name that reaches the limit, so the
    // strlen below relies on a zero after it.
    std::memset(&ro, 0, sizeof ro);
    // The class name becomes the first alias, which lets a plug-in be selected by its class even
    // when the caller gives no alias of its own. Without a class name the list starts out empty.
    const char *className =
        plugin->get_class_name_cEA != nullptr ? plugin->get_class_name_cEA(plugin) : nullptr;
    if (className != nullptr) {
        std::strncpy(ro.aliasList, className, JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
    }
    const size_t classLength = std::strlen(ro.aliasList);
    // A list that does not fit costs a warning but not the installation. If the class name alone
    // already fills the list to its limit, even the warning is left out.
    if (!JIXNetioAliasList_append(ro.aliasList, aliasList) &&
        classLength < static_cast<size_t>(JIX_NETIO_ALIAS_LIST_LENGTH_MAX)) {
        // Logged under another function name and the common submodule, so a search of the logs for
        // this message will not show installTransportPlugin.
        JIXNetioLog_logContext(JIX_LOG_BIT_WARN, JIX_NETIO_SUBMODULE_MASK_COMMON,
                               "JIXNetioConfigurator_prependAutomaticAlias",
                               &JIX_NETIO_LOG_ALIASLIST_APPEND_TOO_LONG_ss,
                               className != nullptr ? className : "", aliasList);
    }
    std::memcpy(ro.networkAddress, networkAddress, 16);

    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    int ok;
    // Tells a record inserted by this call from one that was already there; only the former may be
    // taken back when no handle can be had.
    int existed = 0;
    // The record built above is dropped in this case, so a new alias list or network address has
    // no effect on an installed plug-in. To change them, uninstall it first.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &plugin)) {
        /* Installed before: it keeps its record. */
        ok = REDACursor_getWeakReference(cursor, nullptr, &handle);
    } else if (!REDACursor_assertRecord(cursor, nullptr, &existed, nullptr, &plugin, &ro)) {
        ok = 0;
    } else {
        /* The handle is taken apart from the insertion, so a failure to
         * issue it is not taken for a plug-in not installed: the new
         * record goes again, as the caller may delete the plug-in it
         * names. */
        ok = REDACursor_getWeakReference(cursor, nullptr, &handle);
        if (!ok && existed == 0 && !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                  JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
        }
    }
    // The caller's handle is written on success only; after a failure it keeps its former value.
    if (!ok) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ASSERT_FAILURE_s,
                              JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
    } else if (pluginHandleOut != nullptr) {
        *pluginHandleOut = handle;
    }
    return ok;
}

int JIXNetioConfigurator_uninstallTransportPlugin(
    JIXNetioConfigurator *c, const REDAWeakReference *pluginHandle,
    REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *cursor = frame.start(c->installedPluginsCursorPerWorker,
                                     JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, true);
    if (cursor == nullptr) return 0;
    // A handle that no longer leads to a record counts as already uninstalled, so calling this
    // twice is not an error.
    if (!REDACursor_gotoWeakReference(cursor, nullptr, pluginHandle)) return 1;
    /* The plug-in's routes go first: they are removed through its record,
     * so once the record is gone they could never be, and a match that
     * meets one ends there. The removals move the cursor. */
    if (!JIXNetioConfigurator_removeEntryportRoutesX(c, nullptr, pluginHandle, nullptr, cursor, 1,
                                                     worker) ||
        !JIXNetioConfigurator_removeDestinationRoutesX(c, nullptr, pluginHandle, nullptr, cursor, 1,
                                                       worker)) {
        // The plug-in record is still in place here, so the handle stays usable and the call can
        // be repeated to remove the routes that are left.
        return 0;
    }
    // The cursor has to be positioned again before the removal. Failing to find the record is an
    // error this time, as it was there when the function began.
    if (!REDACursor_gotoWeakReference(cursor, nullptr, pluginHandle) ||
        !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_REMOVE_FAILURE_s,
                              JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Queries */

VEXA_Transport_Plugin *JIXNetioConfigurator_getTransportPlugin(
    JIXNetioConfigurator *, char *aliasListOut, uint8_t *networkAddressOut,
    const REDAWeakReference *pluginHandle, REDACursor *pluginCursor)
{
    // Works on the caller's cursor, which must have been started on the plug-in table and is left
    // on the record found. On failure the outputs are untouched.
    if (!REDACursor_gotoWeakReference(pluginCursor, nullptr, pluginHandle)) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                              "invalid pluginHandleIn");
        return nullptr;
    }
    const JIXNetioConfiguratorPluginTableRecordRO *ro =
        static_cast<const JIXNetioConfiguratorPluginTableRecordRO *>(
            REDACursor_getReadOnlyAreaFnc(pluginCursor));
    if (aliasListOut != nullptr) {
        // Copies the whole array and not just the text, so the caller's buffer must be as large as
        // the record's aliasList field.
        std::memcpy(aliasListOut, ro->aliasList, sizeof ro->aliasList);
    }
    if (networkAddressOut != nullptr) std::memcpy(networkAddressOut, ro->networkAddress, 16);
    return *static_cast<VEXA_Transport_Plugin **>(REDACursor_getKeyFnc(pluginCursor));
}

int JIXNetioConfigurator_queryTransportPlugin(
    JIXNetioConfigurator *c, char *aliasListOut, uint8_t *networkAddressOut,
    REDAWeakReference *pluginHandleOut, VEXA_Transport_Plugin *plugin,
    REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *cursor = frame.start(c->installedPluginsCursorPerWorker,
                                     JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
    if (cursor == nullptr) return 0;
    int ok = 0;
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    // The search goes by pointer, so another plug-in of the same class with the same aliases is
    // not found.
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &plugin)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_GET_FAILURE_s,
                              JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
    } else if (!REDACursor_lookupWeakReference(cursor, nullptr, &handle)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_GET_FAILURE_s, "plugin WR");
    } else {
        const JIXNetioConfiguratorPluginTableRecordRO *ro =
            static_cast<const JIXNetioConfiguratorPluginTableRecordRO *>(
                REDACursor_getReadOnlyAreaFnc(cursor));
        // Outputs are written only after both the record and its handle were found, so a caller
        // never gets a partial answer. Each of the three may be null when it is not wanted.
        if (pluginHandleOut != nullptr) *pluginHandleOut = handle;
        if (aliasListOut != nullptr) {
            std::memcpy(aliasListOut, ro->aliasList, sizeof ro->aliasList);
        }
        if (networkAddressOut != nullptr) {
            std::memcpy(networkAddressOut, ro->networkAddress, 16);
        }
        ok = 1;
    }
    return ok;
}

VEXA_Transport_Plugin *JIXNetioConfigurator_getTransportPluginFromAlias(
    JIXNetioConfigurator *c, uint8_t *networkAddressOut, const char *aliasList,
    REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *cursor = frame.start(c->installedPluginsCursorPerWorker,
                                     JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
    if (cursor == nullptr) return nullptr;
    VEXA_Transport_Plugin *found = nullptr;
    REDACursor_gotoTopFnc(cursor);
    while (found == nullptr && REDACursor_gotoNextFnc(cursor)) {
        const JIXNetioConfiguratorPluginTableRecordRO *ro =
            static_cast<const JIXNetioConfiguratorPluginTableRecordRO *>(
                REDACursor_getReadOnlyAreaFnc(cursor));
        // An empty list on either side matches everything; otherwise one shared element is enough.
        // A record with "a,b" matches a request for "b,c" but not one for "c", and a null request
        // takes the first record reached.
        if (ro->aliasList[0] == '\0' || aliasList == nullptr || aliasList[0] == '\0' ||
            REDAString_hasCommonElement(ro->aliasList, aliasList, ',')) {
            found = *static_cast<VEXA_Transport_Plugin **>(REDACursor_getKeyFnc(cursor));
            if (networkAddressOut != nullptr) {
                std::memcpy(networkAddressOut, ro->networkAddress, 16);
            }
        }
    }
    return found;
}

VEXA_Transport_Plugin *JIXNetioConfigurator_getTransportPluginByClass(
    JIXNetioConfigurator *c, int classId, REDAWorker *worker)
{
    VEXA_Transport_Plugin *found = nullptr;
    // The result of the walk is not examined, so a null return means either that no plug-in has
    // this class or that the cursor failed.
    walkPluginsLocked(c, __func__, worker,
                      [&](VEXA_Transport_Plugin *plugin,
                          const JIXNetioConfiguratorPluginTableRecordRO *) {
                          // Returning true continues the walk and false ends it, so with several
                          // plug-ins of one class the first one reached is returned.
                          if (plugin->property->classid != classId) return true;
                          found = plugin;
                          return false;
                      });
    return found;
}

const char *JIXNetioConfigurator_getTransportClassName(JIXNetioConfigurator *c,
                                                       int classId,
                                                       REDAWorker *worker)
{
    VEXA_Transport_Plugin *plugin =
        JIXNetioConfigurator_getTransportPluginByClass(c, classId, worker);
    // The walk is over by now, so the plug-in is used without a cursor on its record and must not
    // be deleted during this call. Null stands for no such plug-in as well as for one without a
    // name function.
    if (plugin == nullptr || plugin->get_class_name_cEA == nullptr) return nullptr;
    return plugin->get_class_name_cEA(plugin);
}

int JIXNetioConfigurator_getInstalledTransportPluginCount(JIXNetioConfigurator *c,
                                                          int *countOut,
                                                          REDAWorker *worker)
{
    // Counted in a local so that a failed walk leaves the caller's variable unchanged.
    int count = 0;
    if (!walkPluginsLocked(c, __func__, worker,
                           [&](VEXA_Transport_Plugin *,
                               const JIXNetioConfiguratorPluginTableRecordRO *) {
                               ++count;
                               return true;
                           })) {
        return 0;
    }
    *countOut = count;
    return 1;
}

int JIXNetioConfigurator_getInstalledTransportPlugins(JIXNetioConfigurator *c,
                                                      VEXA_Transport_Plugin **arrayOut,
                                                      const int *capacity,
                                                      REDAWorker *worker)
{
    int stored = 0;
    bool complete = true;
    if (!walkPluginsLocked(c, __func__, worker,
                           [&](VEXA_Transport_Plugin *plugin,
                               const JIXNetioConfiguratorPluginTableRecordRO *) {
                               // Checked before storing, so a capacity that fits exactly is
                               // complete: with capacity 2, two plug-ins return 1, while a third
                               // makes the function return 0 with the first two already stored.
                               // The capacity is only read, and the number stored is not reported.
                               if (stored >= *capacity) {
                                   complete = false;
                                   return false;
                               }
                               arrayOut[stored++] = plugin;
                               return true;
                           })) {
        return 0;
    }
    return complete ? 1 : 0;
}

int JIXNetioConfigurator_getTransportInfo(JIXNetioConfigurator *c,
                                          JIXNetioConfiguratorTransportInfo *arrayOut,
                                          int *countOut, int capacity,
                                          REDAWorker *worker)
{
    int count = 0;
    bool warned = false;
    if (!walkPluginsLocked(c, __func__, worker,
                           [&](VEXA_Transport_Plugin *plugin,
                               const JIXNetioConfiguratorPluginTableRecordRO *) {
                               // Unlike getInstalledTransportPlugins, too little room is a success
                               // here: the surplus is skipped and the count tells how many entries
                               // were stored, not how many plug-ins exist. The walk continues past
                               // the limit, so warned keeps the message to one.
                               if (count >= capacity) {
                                   if (!warned) {
                                       JIXNetioLog_warn(
                                           SUBMODULE,
                                           &JIX_NETIO_LOG_CONFIGURATOR_EXCESS_TRANSPORTS_dd,
                                           count, capacity);
                                       warned = true;
                                   }
                                   return true;
                               }
                               arrayOut[count].classId = plugin->property->classid;
                               arrayOut[count].messageSizeMax =
                                   plugin->property->message_size_max;
                               ++count;
                               return true;
                           })) {
        return 0;
    }
    *countOut = count;
    return 1;
}

int JIXNetioConfigurator_getMaxMaxMessageSize(JIXNetioConfigurator *c, int *out,
                                              REDAWorker *worker)
{
    int result = 0;
    bool any = false;
    if (!walkPluginsLocked(c, __func__, worker,
                           [&](VEXA_Transport_Plugin *plugin,
                               const JIXNetioConfiguratorPluginTableRecordRO *) {
                               const int size = plugin->property->message_size_max;
                               // The flag makes the first size count whatever its value, instead
                               // of comparing it with the initial zero. With no plug-in installed
                               // the result is 0 and the call still succeeds.
                               if (!any || size > result) result = size;
                               any = true;
                               return true;
                           })) {
        return 0;
    }
    *out = result;
    return 1;
}

int JIXNetioConfigurator_getMinMaxMessageSize(JIXNetioConfigurator *c,
                                              const char *aliasList, int *out,
                                              REDAWorker *worker)
{
    int result = 0;
    if (!walkPluginsLocked(
            c, __func__, worker,
            [&](VEXA_Transport_Plugin *plugin,
                const JIXNetioConfiguratorPluginTableRecordRO *ro) {
                // The same matching rule as in getTransportPluginFromAlias: a plug-in is passed
                // over only if both lists have content and share no element.
                if (aliasList != nullptr && aliasList[0] != '\0' &&
                    ro->aliasList[0] != '\0' &&
                    !REDAString_hasCommonElement(ro->aliasList, aliasList, ',')) {
                    return true;
                }
                const int size = plugin->property->message_size_max;
                // Zero marks that no size has been taken yet. Sizes 9000, 1400 and 65000 give
                // 9000, then 1400, which stays. If no plug-in matches, the output is 0 with a
                // return of 1, so callers must expect that value.
                if (size < result || result == 0) result = size;
                return true;
            })) {
        return 0;
    }
    *out = result;
    return 1;
}

int JIXNetioConfigurator_getShmemTransportClassId(JIXNetioConfigurator *c, REDAWorker *)
{
    // The flag can be changed by setProperty on a live configurator, so ask again instead of
    // keeping the class id.
    return c->property.use510CompatibleLocatorKinds ? 2 : VEXA_TRANSPORT_CLASSID_SHMEM;
}

int JIXNetioConfigurator_getUdpv6TransportClassId(JIXNetioConfigurator *c, REDAWorker *)
{
    return c->property.use510CompatibleLocatorKinds ? 5 : VEXA_TRANSPORT_CLASSID_UDPv6;
}

int JIXNetioConfigurator_isShmemTransport(JIXNetioConfigurator *c, int classId,
                                          REDAWorker *worker)
{
    return classId == JIXNetioConfigurator_getShmemTransportClassId(c, worker) ? 1 : 0;
}

int JIXNetioConfigurator_isUdpv6Transport(JIXNetioConfigurator *c, int classId,
                                          REDAWorker *worker)
{
    return classId == JIXNetioConfigurator_getUdpv6TransportClassId(c, worker) ? 1 : 0;
}

int JIXNetioConfigurator_isLocalUdpAddress(JIXNetioConfigurator *c, const JIXNetioLocator *l,
                                           REDAWorker *worker)
{
    // The UDPv4 kind is a fixed constant, while the UDPv6 one depends on the compatibility flag
    // and has to be asked for. The locator kind then serves directly as the class id in the
    // search.
    if (l->kind != JIX_NETIO_LOCATOR_KIND_UDPv4 &&
        !JIXNetioConfigurator_isUdpv6Transport(c, l->kind, worker)) {
        return 0;
    }
    VEXA_Transport_Plugin *plugin =
        JIXNetioConfigurator_getTransportPluginByClass(c, l->kind, worker);
    /* The send slot tells the UDP transport from another plug-in of its class. */
    if (plugin == nullptr || plugin->send != VEXA_Transport_UDP_send) return 0;
    // The cast to the UDP plug-in type is valid only because of the send check above. The
    // locator's address bytes are read in place as a transport address, and the result is reduced
    // to 0 or 1.
    return VEXA_Transport_UDP_is_local_address(
               reinterpret_cast<VEXA_Transport_UDP_Plugin *>(plugin),
               reinterpret_cast<const VEXA_Transport_Address *>(l->address)) != 0
               ? 1
               : 0;
}

int JIXNetioConfiguratorPluginTableRecordRO_compare(const void *a, const void *b)
{
    // Bytes behind the end of the alias text take part too, so equal texts compare equal only
    // because installation zeroes the record first. The sign alone of memcmp is defined, hence the
    // reduction to -1, 0 or 1.
    const int r = std::memcmp(a, b, sizeof(JIXNetioConfiguratorPluginTableRecordRO));
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

void JIXNetioConfiguratorPluginTableRecordRO_print(const void *value,
                                                   const char *name, int indent)
{
    const JIXNetioConfiguratorPluginTableRecordRO *ro =
        static_cast<const JIXNetioConfiguratorPluginTableRecordRO *>(value);
    REDAString_printIndent(indent);
    if (name != nullptr) {
        JIXLog_debug("%s: \n", name);
    } else {
        JIXLog_debug("\n");
    }
    JIXNetioAliasList_print(ro->aliasList, "aliasList", indent + 1);
    VEXA_Transport_Address address;
    // Copied into a local because the record is stored with alignment 1 and the printer takes a
    // whole address structure.
    std::memcpy(address.network_ordered_value, ro->networkAddress, 16);
    VEXA_Transport_Address_print(&address, "networkAddress", indent + 1);
}
