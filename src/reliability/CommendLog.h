/* COMMENDLog: log masks and message records of the reliability layer (the
 * fragment table, the common records, the facades and the writer and reader
 * services). Layer: reliability.
 * Threads: every thread tests the masks on every log call, so they are
 * atomics read and written relaxed; any thread may change them. */
#ifndef RELIABILITY_COMMENDLOG_H
#define RELIABILITY_COMMENDLOG_H

#include "platform/BranchHint.h"
#include "platform/Log.h"

#include <atomic>
#include <cstdint>

extern std::atomic<int> COMMENDLog_g_submoduleMask;       /* default 0xFFFF */
extern std::atomic<int> COMMENDLog_g_instrumentationMask; /* default 1 */

/* Stores both masks (either pointer may be NULL). */
void COMMENDLog_getBitmaps(int *submoduleMask, int *instrumentationMask);
/* Sets both masks. */
void COMMENDLog_setBitmaps(int submoduleMask, int instrumentationMask);
/* Sets the submodule mask and, as instrumentation mask, the low verbosity + 1
 * bits for 0 to 30, 0 for a negative verbosity, every bit above 30. */
void COMMENDLog_setVerbosity(int submoduleMask, int verbosity);

/* Submodule bits. */
constexpr int COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE = 0x1;
constexpr int COMMEND_SUBMODULE_MASK_COMMON = 0x2; /* records, ack senders */
constexpr int COMMEND_SUBMODULE_MASK_PASSIVE_FACADE = 0x4;
constexpr int COMMEND_SUBMODULE_MASK_ACTIVE_FACADE = 0x8;
constexpr int COMMEND_SUBMODULE_MASK_BEST_EFFORT_WRITER = 0x10;
constexpr int COMMEND_SUBMODULE_MASK_BEST_EFFORT_READER = 0x20;
constexpr int COMMEND_SUBMODULE_MASK_RELIABLE_WRITER = 0x40;

/* Instrumentation bit of the per-worker timing. */
constexpr int COMMEND_INSTRUMENTATION_MASK_WORKER_TIMING = 0x100;

/* Returns: 1 when both the level bit and the submodule bit are on. */
inline int COMMENDLog_isOn(int level, int submodule)
{
    return (COMMENDLog_g_instrumentationMask.load(std::memory_order_relaxed) &
            level) != 0 &&
           (COMMENDLog_g_submoduleMask.load(std::memory_order_relaxed) &
            submodule) != 0;
}

/* Logs at LEVEL under SUBMODULE with CONTEXT; the masks are tested before
 * any argument is evaluated. */
#define COMMENDLog_logContext(LEVEL, SUBMODULE, CONTEXT, ...)               \
    do {                                                                    \
        if (COMMENDLog_isOn((LEVEL), (SUBMODULE))) {                        \
            JIXLog_announceLevel(LEVEL);                                    \
            JIXLog_printContextAndMsg((CONTEXT), __VA_ARGS__);              \
        }                                                                   \
    } while (0)
/* The same with the calling function as context. */
#define COMMENDLog_log(LEVEL, SUBMODULE, ...) \
    COMMENDLog_logContext((LEVEL), (SUBMODULE), __func__, __VA_ARGS__)
#define COMMENDLog_exception(SUBMODULE, ...) \
    COMMENDLog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define COMMENDLog_warn(SUBMODULE, ...) \
    COMMENDLog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)

/* Counts one submessage refused for values RTPS forbids (a sequence number
 * or set out of range) in *count, an atomic add since several receive
 * threads may run one service's listener at once, and logs the warning
 * "!%s\n" with what under submodule and context. */
JIX_COLD void COMMENDLog_refuseSubmessage(int64_t *count, int submodule, const char *context,
                                          const char *what);

/* Logs the warning "!%s\n" with "unprotected submessage of a protected
 * remote endpoint" under submodule and context. */
JIX_COLD void COMMENDLog_refuseUnprotected(int submodule, const char *context);

/* Whether a submessage of a remote endpoint may be taken: one of an
 * endpoint whose submessages must arrive protected (mustBeProtected) that
 * arrived in clear (arrivedProtected 0, MIGInterpreterContext) is anyone's
 * forgery in its name, so it is refused with the warning above and
 * nothing of it is counted. */
inline bool COMMENDLog_acceptsProtection(int32_t mustBeProtected, int32_t arrivedProtected,
                                         int submodule, const char *context)
{
    if (!mustBeProtected || arrivedProtected) return true;
    COMMENDLog_refuseUnprotected(submodule, context);
    return false;
}

/* Prints a cursor frame's failure line (message taking the table name)
 * at level under submodule and context: the logger of the module's cursor
 * frames ({COMMENDLog_logFrameLine, submodule}). */
JIX_COLD void COMMENDLog_logFrameLine(int level, int submodule, const char *context,
                                      const JIXLogMessageRecord *message, const char *tableName);

/* Messages of the module. */
extern const JIXLogMessageRecord COMMEND_LOG_ADD_TO_MIG_FAILURE_s;
extern const JIXLogMessageRecord COMMEND_LOG_TOO_MANY_PORTS_d;
/* "sample priority %d\n": the priority an asynchronous write gives a sample. */
extern const JIXLogMessageRecord COMMEND_LOG_PUBLISHER_SAMPLE_PRIORITY_d;
/* An endpoint announced with a locator no installed transport reaches: the
 * endpoint kind ("remote reader", "remote writer") and its GUID. */
extern const JIXLogMessageRecord COMMEND_LOG_FACADE_CANT_REACH_LOCATOR_ss;
extern const JIXLogMessageRecord COMMEND_LOG_FACADE_CANT_REACH_MULTICAST_LOCATOR_ss;

#endif
