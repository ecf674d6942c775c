/* JIXClockLog: log masks of the clocks. Layer: platform.
 * Threads: masks are plain globals (see platform/Log.h). */
#ifndef PLATFORM_CLOCKLOG_H
#define PLATFORM_CLOCKLOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(JIXClockLog);

constexpr int JIX_CLOCK_SUBMODULE_MASK_SYSTEM = 0x1; /* system clock */
constexpr int JIX_CLOCK_SUBMODULE_MASK_HIGH_RESOLUTION = 0x2; /* high-resolution clock */
constexpr int JIX_CLOCK_SUBMODULE_MASK_MONOTONIC = 0x4; /* monotonic clock */
constexpr int JIX_CLOCK_SUBMODULE_MASK_MEASURE = 0x8; /* spin and overhead measurement */

/* Logs at LEVEL under SUBMODULE with the calling function as context. */
#define JIXClockLog_log(LEVEL, SUBMODULE, ...) \
    JIXLog_logModule(JIXClockLog, (LEVEL), (SUBMODULE), __VA_ARGS__)
#define JIXClockLog_exception(SUBMODULE, ...) \
    JIXClockLog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define JIXClockLog_warn(SUBMODULE, ...) \
    JIXClockLog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)
#define JIXClockLog_local(SUBMODULE, ...) \
    JIXClockLog_log(JIX_LOG_BIT_LOCAL, (SUBMODULE), __VA_ARGS__)

#endif
