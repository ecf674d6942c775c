/* PresentationLog: log masks of the presentation layer (module 0x17).
 * Layer: presentation. Threads: the masks are plain globals set at
 * configuration time. */
#ifndef PRESENTATION_PRESENTATIONLOG_H
#define PRESENTATION_PRESENTATIONLOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(PRESLog);

/* Submodule of the shared ODBC connections of durable reader state. */
constexpr int PRES_SUBMODULE_MASK_ODBC = 0x0800;

/* Logs an error line of SUBMODULE with CONTEXT. */
#define PRESLog_errorContext(SUBMODULE, CONTEXT, ...)                             \
    JIXLog_logWithContext(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask, \
                          JIX_LOG_BIT_EXCEPTION, (SUBMODULE), (CONTEXT), __VA_ARGS__)

/* "!add %s\n" and "!init %s\n" of the common records. */
extern const JIXLogMessageRecord PRES_LOG_ODBC_ERROR_s;
extern const JIXLogMessageRecord PRES_LOG_ODBC_OUT_OF_HEAP_STRUCT_d;

#endif
