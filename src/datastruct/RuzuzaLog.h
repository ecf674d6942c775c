/* RUZUZALog: log masks of the advanced logger (message module 0x05).
 * Layer: datastruct. Threads: masks are plain globals (see platform/Log.h). */
#ifndef DATASTRUCT_RUZUZALOG_H
#define DATASTRUCT_RUZUZALOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(RUZUZALog);

constexpr int RUZUZA_SUBMODULE_MASK_LOGGER = 0x2; /* logger and its devices */

/* Logs at LEVEL under SUBMODULE with the calling function as context. */
#define RUZUZALog_log(LEVEL, SUBMODULE, ...) \
    JIXLog_logModule(RUZUZALog, (LEVEL), (SUBMODULE), __VA_ARGS__)
#define RUZUZALog_exception(SUBMODULE, ...) \
    RUZUZALog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define RUZUZALog_warn(SUBMODULE, ...) \
    RUZUZALog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)
#define RUZUZALog_local(SUBMODULE, ...) \
    RUZUZALog_log(JIX_LOG_BIT_LOCAL, (SUBMODULE), __VA_ARGS__)

/* The same with an explicit context, for operations that report under the
 * name of the step that failed rather than the C++ function's. */
#define RUZUZALog_logContext(LEVEL, SUBMODULE, CONTEXT, ...)               \
    JIXLog_logWithContext(RUZUZALog_g_instrumentationMask,                 \
                          RUZUZALog_g_submoduleMask, (LEVEL), (SUBMODULE), \
                          (CONTEXT), __VA_ARGS__)

/* Returns: non-zero when RUZUZA messages of LEVEL under SUBMODULE print. */
#define RUZUZALog_enabled(LEVEL, SUBMODULE)              \
    ((RUZUZALog_g_instrumentationMask & (LEVEL)) &&      \
     (RUZUZALog_g_submoduleMask & (SUBMODULE)))

#endif
