/* JIXNetioConfiguratorUtil: set-up of the builtin transports in a
 * configurator (create, install under an alias list and a network address,
 * add the default destination and entry-port routes) and their clean-up,
 * the check for shared-memory transports that became unusable, and the
 * entry-port locators of a participant's local interfaces.
 * Layer: netio. Threads: as the configurator operations they call; every
 * operation takes the calling thread's worker last. The configurator never
 * deletes plug-ins: a builtin plug-in returned here is the caller's, to be
 * deleted through its delete_cEA after its clean-up. */
#ifndef NETIO_CONFIGURATORUTIL_H
#define NETIO_CONFIGURATORUTIL_H

#include "netio/ConfiguratorLocators.h"

#include "transport/Intra.h"
#include "transport/Shmem.h"
#include "transport/Udp.h"

#include "platform/Clock.h"

/* Installs plugin under aliasList (NULL: empty) and networkAddress (NULL:
 * zero), then adds its destination route and entry-port route over
 * routeFilter (NULL: the plug-in's default range).
 * Returns: 1 when installed (also when a route could not be added: logged,
 * the plug-in stays installed); 0 when the install failed (a valid handle
 * is then cleaned up; *pluginHandleOut, never read, is then invalid). The
 * plug-in is never deleted here. */
int JIXNetioConfiguratorUtil_setupTransportPlugin(
    REDAWeakReference *pluginHandleOut, JIXNetioConfigurator *configurator,
    const char *aliasList, const uint8_t *networkAddress,
    const JIXNetioAddressFilter *routeFilter, VEXA_Transport_Plugin *plugin,
    REDAWorker *worker);

/* Creates the UDPv4 transport (property NULL: its defaults; socketFactory
 * NULL: the family's; no interface listener) and sets it up under aliasList
 * (NULL: "udpv4") with the zero network address.
 * Returns: the plug-in (owned by the caller), or NULL (logged; deleted). */
VEXA_Transport_Plugin *JIXNetioConfiguratorUtil_setupUDPv4Plugin(
    REDAWeakReference *pluginHandleOut, JIXNetioConfigurator *configurator,
    JIXClock *clock, const VEXA_Transport_UDP_SocketFactory *socketFactory,
    const char *aliasList, const VEXA_Transport_UDP_Property *property,
    REDAWorker *worker);

/* The same for the UDPv6 transport (alias "udpv6"). */
VEXA_Transport_Plugin *JIXNetioConfiguratorUtil_setupUDPv6Plugin(
    REDAWeakReference *pluginHandleOut, JIXNetioConfigurator *configurator,
    JIXClock *clock, const VEXA_Transport_UDP_SocketFactory *socketFactory,
    const char *aliasList, const VEXA_Transport_UDP_Property *property,
    REDAWorker *worker);

/* Creates the shared-memory transport (property NULL: the defaults), sets
 * it up under aliasList (NULL: "shmem") and networkAddress; an absent or
 * all-zero address is generated from the class id and hostId (written into
 * the caller's buffer when given).
 * Returns: the plug-in (owned by the caller), or NULL (logged; deleted). */
VEXA_Transport_Plugin *JIXNetioConfiguratorUtil_setupShmemPlugin(
    REDAWeakReference *pluginHandleOut, uint8_t *networkAddress,
    JIXNetioConfigurator *configurator, int hostId, JIXClock *clock,
    const char *aliasList, const VEXA_Transport_Shmem_Property *property,
    REDAWorker *worker);

/* The same for the intra-process transport (alias "intra"); a zero address
 * is generated from the class id and a, b, c. */
VEXA_Transport_Plugin *JIXNetioConfiguratorUtil_setupIntraPlugin(
    REDAWeakReference *pluginHandleOut, uint8_t *networkAddress,
    JIXNetioConfigurator *configurator, int a, int b, int c, JIXClock *clock,
    const char *aliasList, const VEXA_Transport_Intra_Property *property,
    REDAWorker *worker);

/* Removes the plug-in's entry-port routes, then its destination routes,
 * then uninstalls it (not deleted). Returns: 1, or 0 (logged) at the first
 * failing step. */
int JIXNetioConfiguratorUtil_cleanupTransportPlugin(
    JIXNetioConfigurator *configurator, const REDAWeakReference *pluginHandle,
    REDAWorker *worker);

/* Cleans up every installed plug-in found for aliasList, one after the
 * other (an empty list matches all). Returns: 1 when none is left, 0 on a
 * failure (logged). */
int JIXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(
    JIXNetioConfigurator *configurator, const char *aliasList, REDAWorker *worker);

/* Returns: 1 when no installed plug-in of class 0x01000000 reports itself
 * invalid; 0 with *invalidPluginOut the first one that does, or 0 (logged,
 * output untouched) when the table cannot be read. */
int JIXNetioConfiguratorUtil_isShmemPluginValid(JIXNetioConfigurator *configurator,
                                                VEXA_Transport_Plugin **invalidPluginOut,
                                                REDAWorker *worker);

/* Fills infosOut with the entry-port locators (port, transportPriority,
 * aliasList) of the local interfaces of the transports of aliasList.
 * Returns: 1; 0 when more were found than capacity (cut to capacity), or 0
 * (logged, none written) when the installed plug-ins could not be read.
 * *countOut receives the number written. */
int JIXNetioConfiguratorUtil_populateEntryports(
    JIXNetioConfigurator *configurator, JIXNetioLocatorInfo *infosOut, int *countOut,
    int capacity, const char *aliasList, int port, int transportPriority,
    REDAWorker *worker);

#endif
