/* Log masks and message records of the event layer. */
#include "event/EventLog.h"

#include <cstdio>

// Keeps the two masks that decide which event-layer messages are printed, plus the constant
// records those messages are built from. Setters store the masks, and the logging macros load them
// again for each message, so a change takes effect from the next message on.
int JIXEventLog_g_submoduleMask = 0xFFFF;
int JIXEventLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION;

void JIXEventLog_getBitmaps(int *submoduleMask, int *instrumentationMask)
{
    // The two masks are loaded one after the other, so a pair read during a concurrent setBitmaps
    // may combine an old mask with a new one.
    if (submoduleMask != nullptr) {
        *submoduleMask =
            __atomic_load_n(&JIXEventLog_g_submoduleMask, __ATOMIC_RELAXED);
    }
    if (instrumentationMask != nullptr) {
        *instrumentationMask = __atomic_load_n(
            &JIXEventLog_g_instrumentationMask, __ATOMIC_RELAXED);
    }
}

void JIXEventLog_setBitmaps(int submoduleMask, int instrumentationMask)
{
    // Relaxed stores publish just the mask values. They order no other memory, so a mask change
    // must not be used to signal that other data is ready.
    __atomic_store_n(&JIXEventLog_g_submoduleMask, submoduleMask,
                     __ATOMIC_RELAXED);
    __atomic_store_n(&JIXEventLog_g_instrumentationMask, instrumentationMask,
                     __ATOMIC_RELAXED);
}

void JIXEventLog_setVerbosity(int submoduleMask, int verbosity)
{
    /* JIXLog_verbosityToMask gives every bit above 30, where the shift of
     * (1 << (verbosity + 1)) would be undefined. */
    JIXEventLog_setBitmaps(submoduleMask, JIXLog_verbosityToMask(verbosity));
}

const char *JIXEventLog_formatTime(char *text, int size, int32_t sec,
                                   uint32_t frac)
{
    // One second and a half, sec 1 and frac 0x80000000, gives "{00000001,80000000}": 19 characters
    // and the terminator. A negative sec prints as its two's complement, so -1 becomes ffffffff.
    std::snprintf(text, static_cast<size_t>(size), "{%08x,%08X}",
                  static_cast<unsigned>(sec), static_cast<unsigned>(frac));
    return text;
}

// The letters ending each record name give the argument types in order, here two strings. The
// arguments are variadic, so a format change must be matched at the call sites.
const JIXLogMessageRecord JIXEVENT_LOG_THREAD_SLEEP_ss = {
    0x02060000, "%s sleeping %s\n"};
const JIXLogMessageRecord JIXEVENT_LOG_THREAD_SHUTDOWN_s = {
    0x02060001, "%s shutting down\n"};
const JIXLogMessageRecord JIXEVENT_LOG_ACTIVE_GENERATOR_THREAD_START_sdd = {
    0x02065000, "event thread starting up: name=%s, priority=%d, stack=%dB\n"};
const JIXLogMessageRecord JIXEVENT_LOG_ACTIVE_GENERATOR_GATHER_EVENTS_s = {
    0x02065001, "%s gathering events\n"};
const JIXLogMessageRecord JIXEVENT_LOG_ACTIVE_GENERATOR_FIRE_EVENTS_s = {
    0x02065002, "%s firing events\n"};
const JIXLogMessageRecord JIXEVENT_LOG_ACTIVE_GENERATOR_RESCHEDULE_EVENTS_s = {
    0x02065003, "%s rescheduling events\n"};
const JIXLogMessageRecord JIXEVENT_LOG_DB_GC_THREAD_START_sdd = {
    0x02066002,
    "database gc thread starting up: name=%s, priority=%d, stack=%dB\n"};
const JIXLogMessageRecord JIXEVENT_LOG_DB_GC_COLLECTING_s = {
    0x02066003, "%s collecting garbage\n"};
// The submodule digit of a code is the bit position of its mask plus one: the dispatcher mask 0x40
// is bit 6, so its codes start at 0x02067000.
const JIXLogMessageRecord JIXEVENT_LOG_JOB_DISPATCHER_THREAD_START_sdd = {
    0x02067000,
    "job dispatcher thread starting up: name=%s, priority=%d, stack=%dB\n"};
const JIXLogMessageRecord JIXEVENT_LOG_JOB_DISPATCHER_AGENT_SET_PRIORITY_pd = {
    0x02067001, "agent:%p priority set to %d\n"};
const JIXLogMessageRecord JIXEVENT_LOG_JOB_DISPATCHER_AGENTS_AT_PRIORITY_dd = {
    0x02067002, " %d agents at priority %d\n"};
const JIXLogMessageRecord JIXEVENT_LOG_JOB_DISPATCHER_SCHEDULE_JOB_ppd = {
    0x02067003, "agent:%p job:%p scheduled at priority %d\n"};
const JIXLogMessageRecord JIXEVENT_LOG_JOB_DISPATCHER_REPRIORITIZE_JOB_ppd = {
    0x02067004, "agent:%p job:%p reprioritize priority %d\n"};
