/* JIXOsapiLog: the log masks of the operating-system layer and its submodule
 * bits, with the call-site macros its modules log through.
 * Layer: platform. Threads: masks are plain globals (see Log.h). */
#ifndef PLATFORM_OSAPILOG_H
#define PLATFORM_OSAPILOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(JIXOsapiLog);

/* Submodule bits of the operating-system layer's submodule mask. */
constexpr int JIX_OSAPI_SUBMODULE_MASK_UTILITY = 0x1;    /* utilities, environment, files, tsc */
constexpr int JIX_OSAPI_SUBMODULE_MASK_MEMORY = 0x2;     /* heap */
constexpr int JIX_OSAPI_SUBMODULE_MASK_SOCKET = 0x4;     /* sockets, interfaces, tracker */
constexpr int JIX_OSAPI_SUBMODULE_MASK_SEMAPHORE = 0x8;  /* semaphores, barrier, global lock */
constexpr int JIX_OSAPI_SUBMODULE_MASK_THREAD = 0x10;    /* threads */
constexpr int JIX_OSAPI_SUBMODULE_MASK_HOST = 0x20;      /* host */
constexpr int JIX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY = 0x40; /* segments, ipc mutexes */
constexpr int JIX_OSAPI_SUBMODULE_MASK_THREAD_FACTORY = 0x80; /* thread factory */
constexpr int JIX_OSAPI_SUBMODULE_MASK_LIBRARY = 0x100;  /* dynamic libraries */
constexpr int JIX_OSAPI_SUBMODULE_MASK_ALL = 0xFFFF;

/* Logs at LEVEL under SUBMODULE with the calling function as context. */
#define JIXOsapiLog_log(LEVEL, SUBMODULE, ...) \
    JIXLog_logModule(JIXOsapiLog, (LEVEL), (SUBMODULE), __VA_ARGS__)
#define JIXOsapiLog_exception(SUBMODULE, ...) \
    JIXOsapiLog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define JIXOsapiLog_warn(SUBMODULE, ...) \
    JIXOsapiLog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)
#define JIXOsapiLog_local(SUBMODULE, ...) \
    JIXOsapiLog_log(JIX_LOG_BIT_LOCAL, (SUBMODULE), __VA_ARGS__)

/* The same with an explicit context (for operations that report under a name
 * other than the C++ function's, such as the heap's named operations). */
#define JIXOsapiLog_logContext(LEVEL, SUBMODULE, CONTEXT, ...)               \
    JIXLog_logWithContext(JIXOsapiLog_g_instrumentationMask,                 \
                          JIXOsapiLog_g_submoduleMask, (LEVEL), (SUBMODULE), \
                          (CONTEXT), __VA_ARGS__)

#endif
