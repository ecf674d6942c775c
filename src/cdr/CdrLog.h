/* JIXCdrLog: log masks of the CDR encoding. Layer: cdr.
 * Threads: masks are plain globals (see platform/Log.h). */
#ifndef CDR_CDRLOG_H
#define CDR_CDRLOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(JIXCdrLog);

constexpr int JIX_CDR_SUBMODULE_MASK_STREAM = 0x1; /* stream */
constexpr int JIX_CDR_SUBMODULE_MASK_TYPECODE = 0x2; /* type codes */
constexpr int JIX_CDR_SUBMODULE_MASK_TYPEOBJECT = 0x4; /* TypeObject records and sequences */

/* Logs at LEVEL under SUBMODULE with the calling function as context. */
#define JIXCdrLog_log(LEVEL, SUBMODULE, ...) \
    JIXLog_logModule(JIXCdrLog, (LEVEL), (SUBMODULE), __VA_ARGS__)
#define JIXCdrLog_exception(SUBMODULE, ...) \
    JIXCdrLog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define JIXCdrLog_warn(SUBMODULE, ...) \
    JIXCdrLog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)
#define JIXCdrLog_local(SUBMODULE, ...) \
    JIXCdrLog_log(JIX_LOG_BIT_LOCAL, (SUBMODULE), __VA_ARGS__)

#endif
