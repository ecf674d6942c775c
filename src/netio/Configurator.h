/* JIXNetioConfigurator: a participant's registry of installed transport
 * plug-ins and of the routes that bind address ranges to them. Three tables
 * of the participant's database share one exclusive area: the installed
 * plug-ins (key: plug-in pointer; alias list and network address), the
 * destination routes (consulted by the sender) and the entry-port routes
 * (consulted by the receiver). The configurator does not own plug-ins.
 *
 * State: 0 created, 1 enabled (a table exists), 4 shutting down (tables
 * removed), 8 finalized (every table freed by the database; the listener's
 * onShutdown ran on the cleanup thread). Delete only in 0 or 8.
 *
 * Layer: netio. Threads: install, uninstall, route changes and the counting
 * and listing queries lock the tables; getTransportPluginFromAlias,
 * queryTransportPlugin, getTransportPlugin and route matching read without
 * a lock, through cursors whose table epochs keep removed records readable.
 * Every operation takes the calling thread's worker last. */
#ifndef NETIO_CONFIGURATOR_H
#define NETIO_CONFIGURATOR_H

#include "netio/Locator.h"

#include "transport/Transport.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/Database.h"

#include <cstdint>

/* Names of the three tables; routing-table arguments compare by pointer. */
extern const char *const JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME;
extern const char *const JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME;
extern const char *const JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME;

/* States. */
constexpr int32_t JIX_NETIO_CONFIGURATOR_STATE_CREATED = 0;
constexpr int32_t JIX_NETIO_CONFIGURATOR_STATE_ENABLED = 1;
constexpr int32_t JIX_NETIO_CONFIGURATOR_STATE_SHUTTING_DOWN = 4;
constexpr int32_t JIX_NETIO_CONFIGURATOR_STATE_FINALIZED = 8;

/* Creation property; defaults in brackets. */
struct JIXNetioConfiguratorProperty {
    REDAFastBufferPoolGrowthProperty installedPluginsGrowth;   /* [2, -1, -1] */
    REDAFastBufferPoolGrowthProperty destinationRoutingGrowth; /* [4, -1, -1] */
    REDAFastBufferPoolGrowthProperty entryportRoutingGrowth;   /* [4, -1, -1] */
    char addressSeparator;                                     /* ['#'] */
    char aliasSeparator[4];                                    /* ["://"] */
    int32_t use510CompatibleLocatorKinds;                      /* [0] */
};
#define JIX_NETIO_CONFIGURATOR_PROPERTY_DEFAULT \
    {{2, -1, -1}, {4, -1, -1}, {4, -1, -1}, '#', "://", 0}

struct JIXNetioConfigurator;

/* Told when every table is finalized; runs on the cleanup thread. */
struct JIXNetioConfiguratorListener {
    void (*onShutdown)(JIXNetioConfigurator *configurator, void *param,
                       REDAWorker *worker);
    void *param;
};

/* Read-only area of an installed plug-in (145 octets, compared whole). */
struct JIXNetioConfiguratorPluginTableRecordRO {
    JIXNetioAliasList aliasList;
    uint8_t networkAddress[16];
};
static_assert(sizeof(JIXNetioConfiguratorPluginTableRecordRO) == 145,
              "alias list then network address");

/* Read-only area of a route (compared octet by octet; padding zeroed). */
struct JIXNetioConfiguratorRoutingTableRecordRO {
    int32_t serviceTransportClass;             /* locator kind served */
    JIXNetioAddressFilter serviceAddressRange;
    REDAWeakReference pluginWR;                /* installed record's handle */
};

/* {class id, message_size_max} of one plug-in, for discovery. */
struct JIXNetioConfiguratorTransportInfo {
    int32_t classId;
    int32_t messageSizeMax;
};

/* The configurator. Owned by its creator; tables by the database. Fields
 * change under tableEA except state and liveTableCount, which also change
 * on the cleanup thread. */
struct JIXNetioConfigurator {
    JIXNetioConfiguratorProperty property;        /* copy */
    REDADatabase *database;                       /* not owned */
    REDAExclusiveArea *tableEA;                   /* not owned */
    uint32_t nextDestinationRouteKey;
    uint32_t nextEntryportRouteKey;
    REDACursorPerWorker *installedPluginsCursorPerWorker;   /* owned */
    REDACursorPerWorker *destinationRoutingCursorPerWorker; /* owned */
    REDACursorPerWorker *entryportRoutingCursorPerWorker;   /* owned */
    int32_t state;                                /* atomic word */
    int32_t liveTableCount;                       /* atomic word */
    const JIXNetioConfiguratorListener *listener; /* not owned; or NULL */
    REDAWeakReference tables[3];                  /* the tables' names */
    int32_t creationFailed;                       /* 1 while undoing new */
};

/* ------------------------------------------------------------------------
 * Creation and end */

/* Creates the configurator and its three tables in database.
 * Returns: it, or NULL (logged); a failed creation removes the tables it
 * made and frees itself once the database has freed them.
 * Ownership: the caller owns it; shutdown, then delete after onShutdown. */
JIXNetioConfigurator *JIXNetioConfigurator_new(
    const JIXNetioConfiguratorProperty *property, REDADatabase *database,
    REDAExclusiveArea *tableEA, const JIXNetioConfiguratorListener *listener,
    REDAWorker *worker);
/* Removes the three tables from the database (state 1 -> 4). Returns: 1. */
int JIXNetioConfigurator_shutdown(JIXNetioConfigurator *configurator,
                                  REDAWorker *worker);
/* Frees the configurator in state 0 or 8; otherwise logs and keeps it. */
void JIXNetioConfigurator_delete(JIXNetioConfigurator *configurator,
                                 REDAWorker *worker);
void JIXNetioConfigurator_getProperty(JIXNetioConfigurator *configurator,
                                      JIXNetioConfiguratorProperty *property,
                                      REDAWorker *worker);
/* Changes only use510CompatibleLocatorKinds. Returns: 1. */
int JIXNetioConfigurator_setProperty(JIXNetioConfigurator *configurator,
                                     const JIXNetioConfiguratorProperty *property,
                                     REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Installation */

/* Installs plugin under its class name followed by aliasList and the
 * network address. Returns: 1 (*pluginHandleOut its handle), or 0. */
int JIXNetioConfigurator_installTransportPlugin(
    JIXNetioConfigurator *configurator, REDAWeakReference *pluginHandleOut,
    VEXA_Transport_Plugin *plugin, const char *aliasList,
    const uint8_t *networkAddress, REDAWorker *worker);
/* Removes the record of the handle and every route that names it (already
 * gone: success). Returns: 1/0. */
int JIXNetioConfigurator_uninstallTransportPlugin(
    JIXNetioConfigurator *configurator, const REDAWeakReference *pluginHandle,
    REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Queries */

/* Reads the handle's record through the caller's started cursor of the
 * installed-plug-in table. Returns: the plug-in, or NULL (stale handle). */
VEXA_Transport_Plugin *JIXNetioConfigurator_getTransportPlugin(
    JIXNetioConfigurator *configurator, char *aliasListOut,
    uint8_t *networkAddressOut, const REDAWeakReference *pluginHandle,
    REDACursor *pluginCursor);
int JIXNetioConfigurator_queryTransportPlugin(
    JIXNetioConfigurator *configurator, char *aliasListOut,
    uint8_t *networkAddressOut, REDAWeakReference *pluginHandleOut,
    VEXA_Transport_Plugin *plugin, REDAWorker *worker);
VEXA_Transport_Plugin *JIXNetioConfigurator_getTransportPluginFromAlias(
    JIXNetioConfigurator *configurator, uint8_t *networkAddressOut,
    const char *aliasList, REDAWorker *worker);
VEXA_Transport_Plugin *JIXNetioConfigurator_getTransportPluginByClass(
    JIXNetioConfigurator *configurator, int classId, REDAWorker *worker);
const char *JIXNetioConfigurator_getTransportClassName(
    JIXNetioConfigurator *configurator, int classId, REDAWorker *worker);
int JIXNetioConfigurator_getInstalledTransportPluginCount(
    JIXNetioConfigurator *configurator, int *countOut, REDAWorker *worker);
int JIXNetioConfigurator_getInstalledTransportPlugins(
    JIXNetioConfigurator *configurator, VEXA_Transport_Plugin **arrayOut,
    const int *capacity, REDAWorker *worker);
int JIXNetioConfigurator_getTransportInfo(
    JIXNetioConfigurator *configurator,
    JIXNetioConfiguratorTransportInfo *arrayOut, int *countOut, int capacity,
    REDAWorker *worker);
int JIXNetioConfigurator_getMaxMaxMessageSize(JIXNetioConfigurator *configurator,
                                              int *out, REDAWorker *worker);
int JIXNetioConfigurator_getMinMaxMessageSize(JIXNetioConfigurator *configurator,
                                              const char *aliasList, int *out,
                                              REDAWorker *worker);
int JIXNetioConfigurator_getShmemTransportClassId(
    JIXNetioConfigurator *configurator, REDAWorker *worker);
int JIXNetioConfigurator_getUdpv6TransportClassId(
    JIXNetioConfigurator *configurator, REDAWorker *worker);
int JIXNetioConfigurator_isShmemTransport(JIXNetioConfigurator *configurator,
                                          int classId, REDAWorker *worker);
int JIXNetioConfigurator_isUdpv6Transport(JIXNetioConfigurator *configurator,
                                          int classId, REDAWorker *worker);

/* Tests whether locator names an address of this host's own interfaces, as
 * the UDP transport sees them. Only a locator of a UDP kind (UDPv4, or the
 * UDPv6 class above) whose installed plug-in is the UDP transport itself is
 * tested; any other kind or plug-in (a user's own for the same class) is
 * not local.
 * Returns: 1 when it is local, else 0. */
int JIXNetioConfigurator_isLocalUdpAddress(JIXNetioConfigurator *configurator,
                                           const JIXNetioLocator *locator, REDAWorker *worker);

/* Compare and print of the installed-plug-in read-only area. */
int JIXNetioConfiguratorPluginTableRecordRO_compare(const void *a, const void *b);
void JIXNetioConfiguratorPluginTableRecordRO_print(const void *ro,
                                                   const char *name, int indent);

/* ------------------------------------------------------------------------
 * Routes (ConfiguratorRoutes.cpp). The X forms take the caller's started
 * cursors of the routing table and the installed-plug-in table, or NULL to
 * start their own. */

int JIXNetioConfigurator_addDestinationRoute(
    JIXNetioConfigurator *configurator, int classId,
    const JIXNetioAddressFilter *filter, const REDAWeakReference *pluginHandle,
    const void *useClassId, REDAWorker *worker);
int JIXNetioConfigurator_addDestinationRouteX(
    JIXNetioConfigurator *configurator, int classId,
    const JIXNetioAddressFilter *filter, const REDAWeakReference *pluginHandle,
    const void *useClassId, REDACursor *routeCursor, REDACursor *pluginCursor,
    REDAWorker *worker);
int JIXNetioConfigurator_addEntryportRoute(JIXNetioConfigurator *configurator,
                                           const JIXNetioAddressFilter *filter,
                                           const REDAWeakReference *pluginHandle,
                                           REDAWorker *worker);
int JIXNetioConfigurator_addEntryportRouteX(
    JIXNetioConfigurator *configurator, const JIXNetioAddressFilter *filter,
    const REDAWeakReference *pluginHandle, REDACursor *routeCursor,
    REDACursor *pluginCursor, REDAWorker *worker);
int JIXNetioConfigurator_removeDestinationRoutes(
    JIXNetioConfigurator *configurator, const REDAWeakReference *pluginHandle,
    REDAWorker *worker);
int JIXNetioConfigurator_removeEntryportRoutes(
    JIXNetioConfigurator *configurator, const REDAWeakReference *pluginHandle,
    REDAWorker *worker);
int JIXNetioConfigurator_removeDestinationRoutesX(
    JIXNetioConfigurator *configurator, const JIXNetioAddressFilter *filter,
    const REDAWeakReference *pluginHandle, REDACursor *routeCursor,
    REDACursor *pluginCursor, int removeAll, REDAWorker *worker);
int JIXNetioConfigurator_removeEntryportRoutesX(
    JIXNetioConfigurator *configurator, const JIXNetioAddressFilter *filter,
    const REDAWeakReference *pluginHandle, REDACursor *routeCursor,
    REDACursor *pluginCursor, int removeAll, REDAWorker *worker);
/* Gives every installed plug-in without a route in a table its default
 * route there (its class over its network address); the removal takes the
 * default ranges away again. Returns: 1, or 0 (logged) when a route could
 * not be added or removed (the other plug-ins are still done). */
int JIXNetioConfigurator_addDefaultRoutes(JIXNetioConfigurator *configurator,
                                          REDAWorker *worker);
int JIXNetioConfigurator_removeDefaultRoutes(JIXNetioConfigurator *configurator,
                                             REDAWorker *worker);

/* Returns: 1 when the started cursor's routing table holds a route of the
 * plug-in, else 0. */
int JIXNetioConfigurator_isThereARoute(JIXNetioConfigurator *configurator,
                                       const REDAWeakReference *pluginHandle,
                                       REDACursor *routeCursor,
                                       REDAWorker *worker);
/* Starts the named routing table's cursor and the installed-plug-in
 * cursor (no lock) on the caller's frame, which finishes them; a refused
 * start is logged as the configurator's. Returns: 1, or 0. */
int JIXNetioConfigurator_startMatch(JIXNetioConfigurator *configurator, REDACursor **routeCursorOut,
                                    REDACursor **pluginCursorOut, REDACursorFrame *frame,
                                    const char *routingTableName, REDAWorker *worker);
/* Moves to the next route matching locator (class, address, alias).
 * Returns: 1 with its plug-in handle (the plug-in cursor on the plug-in's
 * record), or 0 at the end or on failure. */
int JIXNetioConfigurator_gotoNextMatch(JIXNetioConfigurator *configurator,
                                       REDAWeakReference *pluginHandleOut,
                                       const JIXNetioLocatorInfo *locator,
                                       REDACursor *routeCursor,
                                       REDACursor *pluginCursor,
                                       REDAWorker *worker);
int JIXNetioConfigurator_isAddressAllowedByRoutingTable(
    JIXNetioConfigurator *configurator, const char *routingTableName,
    const REDAWeakReference *pluginHandle, const uint8_t *address,
    REDAWorker *worker);

int JIXNetioConfiguratorRoutingTableRecordRO_compare(const void *a, const void *b);
void JIXNetioConfiguratorRoutingTableRecordRO_print(const void *ro,
                                                    const char *name, int indent);

/* Returns: 1 when a and b name the same record slot (manager and index;
 * the epoch is not compared). */
int JIXNetioConfigurator_isSamePlugin(const REDAWeakReference *a,
                                      const REDAWeakReference *b);

#endif
