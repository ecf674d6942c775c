/* JIXNetioLog: the network layer's masks and messages. */
#include "netio/NetioLog.h"

int JIXNetioLog_g_submoduleMask = 0xFFFF;
int JIXNetioLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION;

const JIXLogMessageRecord JIX_NETIO_LOG_ALIASLIST_APPEND_TOO_LONG_ss = {
    0x2090011, "alias list \"%s\" appended by \"%s\" is too long\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_EXCESS_TRANSPORTS_dd = {
    0x2095015,
    "will only send information about the first %d transports. Check the "
    "Domain Participant's resource limit transport_info_list_max_length \n"};
const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_DUPLICATE_NETWORK_ADDRESS_ss = {
    0x2095016,
    "!network address \"%s\" previously used for plugin installed with alias "
    "list \"%s\"\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_ADD_ROUTE_s = {
    0x2095017, "!\"%s\" error adding route\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_REMOVE_ROUTE_s = {
    0x2095018, "!\"%s\" error removing route\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_REUSED_s = {0x2096001, "%s reused\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_REF_COUNT_sd = {0x2096002, "%s ref count %d\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_NO_TRANSPORT_FOR_DESTINATION_s = {
    0x2096003, "no transport for destination request %s\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_NO_TRANSPORT = {0x2096004, "no transport for request\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_EXCESS_PLUGINS_sd = {
    0x2096005, "\"%s\" ignoring excess plugins > capacity %d\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_RECEIVED_sd = {0x2097001, "%s received %d bytes\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_GET_TIME_FAILURE = {0x2090012, "!getTime\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_NO_ENTRYPORT_TO_SERVICE = {
    0x2097002, "no entryport to service\n"};

void JIXNetioLog_getBitmaps(int *submoduleMaskOut, int *instrumentationMaskOut)
{
    if (submoduleMaskOut != nullptr) {
        *submoduleMaskOut = __atomic_load_n(&JIXNetioLog_g_submoduleMask,
                                            __ATOMIC_RELAXED);
    }
    if (instrumentationMaskOut != nullptr) {
        *instrumentationMaskOut = __atomic_load_n(
            &JIXNetioLog_g_instrumentationMask, __ATOMIC_RELAXED);
    }
}

void JIXNetioLog_setBitmaps(int submoduleMask, int instrumentationMask)
{
    __atomic_store_n(&JIXNetioLog_g_submoduleMask, submoduleMask, __ATOMIC_RELAXED);
    __atomic_store_n(&JIXNetioLog_g_instrumentationMask, instrumentationMask,
                     __ATOMIC_RELAXED);
}

void JIXNetioLog_setVerbosity(int submoduleMask, int verbosity)
{
    uint32_t mask = 0;
    if (verbosity >= 0) {
        /* The shift count modulo 32: 31 gives (1 << 0) - 1 = 0, never the
         * undefined shift by 32. */
        const uint32_t shift = (static_cast<uint32_t>(verbosity) + 1u) % 32u;
        mask = (1u << shift) - 1u;
    }
    JIXNetioLog_setBitmaps(submoduleMask, static_cast<int>(mask));
}
