/* JIXNetioLog: the log masks of the network layer (message module 0x09)
 * and the call-site macros its modules log through.
 * Layer: netio. Threads: the masks are relaxed atomic words, read and
 * written from any thread. */
#ifndef NETIO_NETIOLOG_H
#define NETIO_NETIOLOG_H

#include "platform/Log.h"

constexpr int JIX_NETIO_SUBMODULE_MASK_COMMON = 0x01;       /* locators, lists */
constexpr int JIX_NETIO_SUBMODULE_MASK_CONFIGURATOR = 0x10; /* configurator, routes */
constexpr int JIX_NETIO_SUBMODULE_MASK_SENDER = 0x20;       /* sender */
constexpr int JIX_NETIO_SUBMODULE_MASK_RECEIVER = 0x40;     /* receiver */

/* Instrumentation bit of the per-worker send and receive times. */
constexpr int JIX_NETIO_LOG_BIT_WORKER_TIMES = 0x100;

/* The masks: submodule initially 0xFFFF, instrumentation 0x1. */
extern int JIXNetioLog_g_submoduleMask;
extern int JIXNetioLog_g_instrumentationMask;

/* Copies both masks out (either output may be NULL). */
void JIXNetioLog_getBitmaps(int *submoduleMaskOut, int *instrumentationMaskOut);
/* Sets both masks. */
void JIXNetioLog_setBitmaps(int submoduleMask, int instrumentationMask);
/* Sets the submodule mask, and the instrumentation mask to 0 for a negative
 * verbosity, else to the low verbosity + 1 bits with the shift count taken
 * modulo 32 (verbosity 31 gives 0). */
void JIXNetioLog_setVerbosity(int submoduleMask, int verbosity);

/* Returns: non-zero when messages of LEVEL under SUBMODULE print. */
inline int JIXNetioLog_enabled(int level, int submodule)
{
    return (__atomic_load_n(&JIXNetioLog_g_instrumentationMask,
                            __ATOMIC_RELAXED) & level) &&
           (__atomic_load_n(&JIXNetioLog_g_submoduleMask, __ATOMIC_RELAXED) &
            submodule);
}

#define JIXNetioLog_logContext(LEVEL, SUBMODULE, CONTEXT, ...)              \
    JIXLog_logWithContext(                                                  \
        __atomic_load_n(&JIXNetioLog_g_instrumentationMask, __ATOMIC_RELAXED), \
        __atomic_load_n(&JIXNetioLog_g_submoduleMask, __ATOMIC_RELAXED),    \
        (LEVEL), (SUBMODULE), (CONTEXT), __VA_ARGS__)
#define JIXNetioLog_log(LEVEL, SUBMODULE, ...) \
    JIXNetioLog_logContext((LEVEL), (SUBMODULE), __func__, __VA_ARGS__)
#define JIXNetioLog_exception(SUBMODULE, ...) \
    JIXNetioLog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define JIXNetioLog_warn(SUBMODULE, ...) \
    JIXNetioLog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)
#define JIXNetioLog_local(SUBMODULE, ...) \
    JIXNetioLog_log(JIX_LOG_BIT_LOCAL, (SUBMODULE), __VA_ARGS__)
#define JIXNetioLog_remote(SUBMODULE, ...) \
    JIXNetioLog_log(JIX_LOG_BIT_REMOTE, (SUBMODULE), __VA_ARGS__)

/* Message records of the module (0x0209xxxx). */
extern const JIXLogMessageRecord JIX_NETIO_LOG_ALIASLIST_APPEND_TOO_LONG_ss;
extern const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_EXCESS_TRANSPORTS_dd;
extern const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_DUPLICATE_NETWORK_ADDRESS_ss;
extern const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_ADD_ROUTE_s;
extern const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_REMOVE_ROUTE_s;
extern const JIXLogMessageRecord JIX_NETIO_LOG_REUSED_s;
extern const JIXLogMessageRecord JIX_NETIO_LOG_REF_COUNT_sd;
extern const JIXLogMessageRecord JIX_NETIO_LOG_NO_TRANSPORT_FOR_DESTINATION_s;
extern const JIXLogMessageRecord JIX_NETIO_LOG_NO_TRANSPORT;
extern const JIXLogMessageRecord JIX_NETIO_LOG_EXCESS_PLUGINS_sd;
extern const JIXLogMessageRecord JIX_NETIO_LOG_RECEIVED_sd;
extern const JIXLogMessageRecord JIX_NETIO_LOG_GET_TIME_FAILURE;
extern const JIXLogMessageRecord JIX_NETIO_LOG_NO_ENTRYPORT_TO_SERVICE;

#endif
