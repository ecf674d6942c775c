/* JIXEventLog: log masks and message records of the event layer (timers,
 * generators, the database cleanup thread and the job dispatcher).
 * Layer: event. Threads: the two masks are read and written as relaxed
 * atomic words, so any thread may log while another changes them. */
#ifndef EVENT_EVENTLOG_H
#define EVENT_EVENTLOG_H

#include "platform/Log.h"

#include <cstdint>

/* Submodule mask (initially 0xFFFF) and instrumentation mask (initially 1,
 * errors only). Accessed only through __atomic builtins (relaxed). */
extern int JIXEventLog_g_submoduleMask;
extern int JIXEventLog_g_instrumentationMask;

/* Stores both masks (either pointer may be NULL). */
void JIXEventLog_getBitmaps(int *submoduleMask, int *instrumentationMask);
/* Sets both masks. */
void JIXEventLog_setBitmaps(int submoduleMask, int instrumentationMask);
/* Sets the submodule mask and the instrumentation mask of verbosity:
 * (1 << (verbosity + 1)) - 1, 0 for a negative verbosity, every bit above
 * 30 (where the shift would be undefined). */
void JIXEventLog_setVerbosity(int submoduleMask, int verbosity);

/* Submodule bits. */
constexpr int JIX_EVENT_SUBMODULE_MASK_POLLED_TIMER = 0x01;
constexpr int JIX_EVENT_SUBMODULE_MASK_SMART_TIMER = 0x02;
constexpr int JIX_EVENT_SUBMODULE_MASK_EVENT = 0x04;
constexpr int JIX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR = 0x08;
constexpr int JIX_EVENT_SUBMODULE_MASK_ACTIVE_GENERATOR = 0x10;
constexpr int JIX_EVENT_SUBMODULE_MASK_ACTIVE_DATABASE = 0x20;
constexpr int JIX_EVENT_SUBMODULE_MASK_JOB_DISPATCHER = 0x40;

/* Logs at LEVEL under SUBMODULE with the calling function as context; the
 * masks are read once, relaxed, before any argument is evaluated. */
#define JIXEventLog_log(LEVEL, SUBMODULE, ...)                               \
    do {                                                                     \
        const int jixEventInstr_ = __atomic_load_n(                          \
            &JIXEventLog_g_instrumentationMask, __ATOMIC_RELAXED);           \
        const int jixEventSub_ =                                             \
            __atomic_load_n(&JIXEventLog_g_submoduleMask, __ATOMIC_RELAXED); \
        JIXLog_logWithContext(jixEventInstr_, jixEventSub_, (LEVEL),         \
                              (SUBMODULE), __func__, __VA_ARGS__);           \
    } while (0)
/* The same with an explicit context (the name of the operation that
 * reports, when a helper logs for it). */
#define JIXEventLog_logContext(LEVEL, SUBMODULE, CONTEXT, ...)               \
    do {                                                                     \
        const int jixEventInstr_ = __atomic_load_n(                          \
            &JIXEventLog_g_instrumentationMask, __ATOMIC_RELAXED);           \
        const int jixEventSub_ =                                             \
            __atomic_load_n(&JIXEventLog_g_submoduleMask, __ATOMIC_RELAXED); \
        JIXLog_logWithContext(jixEventInstr_, jixEventSub_, (LEVEL),         \
                              (SUBMODULE), (CONTEXT), __VA_ARGS__);          \
    } while (0)
#define JIXEventLog_exception(SUBMODULE, ...) \
    JIXEventLog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define JIXEventLog_warn(SUBMODULE, ...) \
    JIXEventLog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)
#define JIXEventLog_local(SUBMODULE, ...) \
    JIXEventLog_log(JIX_LOG_BIT_LOCAL, (SUBMODULE), __VA_ARGS__)
#define JIXEventLog_periodic(SUBMODULE, ...) \
    JIXEventLog_log(JIX_LOG_BIT_PERIODIC, (SUBMODULE), __VA_ARGS__)

/* Returns: 1 when a message at LEVEL under SUBMODULE would be printed. */
inline int JIXEventLog_isEnabled(int level, int submodule)
{
    return (__atomic_load_n(&JIXEventLog_g_instrumentationMask,
                            __ATOMIC_RELAXED) & level) &&
           (__atomic_load_n(&JIXEventLog_g_submoduleMask, __ATOMIC_RELAXED) &
            submodule);
}

/* Formats a duration as "{%08x,%08X}" into text (at least 20 octets).
 * Returns: text. */
const char *JIXEventLog_formatTime(char *text, int size, int32_t sec,
                                   uint32_t frac);

/* Message records of the layer (code 0x02060000 + submodule << 12 + index). */
extern const JIXLogMessageRecord JIXEVENT_LOG_THREAD_SLEEP_ss;
extern const JIXLogMessageRecord JIXEVENT_LOG_THREAD_SHUTDOWN_s;
extern const JIXLogMessageRecord JIXEVENT_LOG_ACTIVE_GENERATOR_THREAD_START_sdd;
extern const JIXLogMessageRecord JIXEVENT_LOG_ACTIVE_GENERATOR_GATHER_EVENTS_s;
extern const JIXLogMessageRecord JIXEVENT_LOG_ACTIVE_GENERATOR_FIRE_EVENTS_s;
extern const JIXLogMessageRecord JIXEVENT_LOG_ACTIVE_GENERATOR_RESCHEDULE_EVENTS_s;
extern const JIXLogMessageRecord JIXEVENT_LOG_DB_GC_THREAD_START_sdd;
extern const JIXLogMessageRecord JIXEVENT_LOG_DB_GC_COLLECTING_s;
extern const JIXLogMessageRecord JIXEVENT_LOG_JOB_DISPATCHER_THREAD_START_sdd;
extern const JIXLogMessageRecord JIXEVENT_LOG_JOB_DISPATCHER_AGENT_SET_PRIORITY_pd;
extern const JIXLogMessageRecord JIXEVENT_LOG_JOB_DISPATCHER_AGENTS_AT_PRIORITY_dd;
extern const JIXLogMessageRecord JIXEVENT_LOG_JOB_DISPATCHER_SCHEDULE_JOB_ppd;
extern const JIXLogMessageRecord JIXEVENT_LOG_JOB_DISPATCHER_REPRIORITIZE_JOB_ppd;

#endif
