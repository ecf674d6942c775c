/* MIGLog: log masks and message records of the RTPS message layer (wire
 * types, contents, interpreter, generator). Layer: rtps.
 * Threads: the two masks are atomics read and written relaxed, so any thread
 * may change them while receive and send threads test them. */
#ifndef RTPS_MIGLOG_H
#define RTPS_MIGLOG_H

#include "platform/Log.h"

#include <atomic>

extern std::atomic<int> MIGLog_g_instrumentationMask; /* default 1 (errors) */
extern std::atomic<int> MIGLog_g_submoduleMask;       /* default 0xFFFF */

/* Stores both masks (either pointer may be NULL). */
void MIGLog_getBitmaps(int *submoduleMask, int *instrumentationMask);
/* Sets both masks. */
void MIGLog_setBitmaps(int submoduleMask, int instrumentationMask);
/* Sets the submodule mask and the instrumentation mask of a verbosity:
 * (1 << (v + 1)) - 1 for 0 to 30, 0 below, every bit above 30. */
void MIGLog_setVerbosity(int submoduleMask, int verbosity);

/* Returns: 1 when both the level bit and the submodule bit are on. */
inline int MIGLog_isOn(int level, int submodule)
{
    return (MIGLog_g_instrumentationMask.load(std::memory_order_relaxed) &
            level) != 0 &&
           (MIGLog_g_submoduleMask.load(std::memory_order_relaxed) &
            submodule) != 0;
}

constexpr int MIG_SUBMODULE_MASK_WIRE = 0x1;        /* wire types, contents */
constexpr int MIG_SUBMODULE_MASK_INTERPRETER = 0x2; /* message interpreter */
constexpr int MIG_SUBMODULE_MASK_GENERATOR = 0x4;   /* message generator */

/* Logs at LEVEL under SUBMODULE with CONTEXT; the masks are tested before
 * any argument is evaluated. */
#define MIGLog_logContext(LEVEL, SUBMODULE, CONTEXT, ...)                   \
    do {                                                                    \
        if (MIGLog_isOn((LEVEL), (SUBMODULE))) {                            \
            JIXLog_announceLevel(LEVEL);                                    \
            JIXLog_printContextAndMsg((CONTEXT), __VA_ARGS__);              \
        }                                                                   \
    } while (0)
/* The same with the calling function as context. */
#define MIGLog_log(LEVEL, SUBMODULE, ...) \
    MIGLog_logContext((LEVEL), (SUBMODULE), __func__, __VA_ARGS__)
#define MIGLog_exception(SUBMODULE, ...) \
    MIGLog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define MIGLog_warn(SUBMODULE, ...) \
    MIGLog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)

/* Messages of the module (code 0x020A0000 + submodule << 12 + index). */
extern const JIXLogMessageRecord MIG_LOG_ADD_FAILURE_s;
extern const JIXLogMessageRecord MIG_LOG_INTERPRETER_RECEIVED_sXX;
extern const JIXLogMessageRecord MIG_LOG_INVALID_APP_ACK_FAILURE;

#endif
