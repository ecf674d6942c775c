/* DLDRIVERLog: log masks of the ODBC driver loader. Layer: platform.
 * Threads: masks are plain globals (see platform/Log.h). */
#ifndef PLATFORM_DLDRIVERLOG_H
#define PLATFORM_DLDRIVERLOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(DLDRIVERLog);

constexpr int DLDRIVER_SUBMODULE_MASK_DRIVER = 0x2000; /* driver loading */

/* Logs at LEVEL under SUBMODULE with the calling function as context. */
#define DLDRIVERLog_log(LEVEL, SUBMODULE, ...) \
    JIXLog_logModule(DLDRIVERLog, (LEVEL), (SUBMODULE), __VA_ARGS__)
#define DLDRIVERLog_exception(SUBMODULE, ...) \
    DLDRIVERLog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define DLDRIVERLog_warn(SUBMODULE, ...) \
    DLDRIVERLog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)
#define DLDRIVERLog_local(SUBMODULE, ...) \
    DLDRIVERLog_log(JIX_LOG_BIT_LOCAL, (SUBMODULE), __VA_ARGS__)

#endif
