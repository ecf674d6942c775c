/* COMMENDLog masks and the module's message records. */
#include "reliability/CommendLog.h"

// A message prints only when its level bit is on here and its submodule bit is on in the other
// mask. At start only the exception bit is set, so the warnings logged below stay silent until a
// caller widens the instrumentation mask.
std::atomic<int> COMMENDLog_g_submoduleMask{0xFFFF};
std::atomic<int> COMMENDLog_g_instrumentationMask{JIX_LOG_BIT_EXCEPTION};

void COMMENDLog_getBitmaps(int *submoduleMask, int *instrumentationMask)
{
    if (submoduleMask != nullptr) {
        *submoduleMask =
            COMMENDLog_g_submoduleMask.load(std::memory_order_relaxed);
    }
    if (instrumentationMask != nullptr) {
        *instrumentationMask =
            COMMENDLog_g_instrumentationMask.load(std::memory_order_relaxed);
    }
}

void COMMENDLog_setBitmaps(int submoduleMask, int instrumentationMask)
{
    // The two stores are independent, so a thread logging between them can pair the new submodule
    // mask with the old instrumentation mask. That affects only whether a line prints.
    COMMENDLog_g_submoduleMask.store(submoduleMask, std::memory_order_relaxed);
    COMMENDLog_g_instrumentationMask.store(instrumentationMask,
                                           std::memory_order_relaxed);
}

void COMMENDLog_setVerbosity(int submoduleMask, int verbosity)
{
    // This replaces the whole instrumentation mask. Verbosity 7 gives 0xFF, which drops a worker
    // timing bit (0x100) set earlier, while verbosity 8 gives 0x1FF and includes it.
    COMMENDLog_setBitmaps(submoduleMask, JIXLog_verbosityToMask(verbosity));
}

// Namespace-scope constants have internal linkage in C++ by default; the extern declarations in
// the header make these records visible to other modules.
const JIXLogMessageRecord COMMEND_LOG_ADD_TO_MIG_FAILURE_s = {
    0x020B2000, "!add %s to MIG\n"};
const JIXLogMessageRecord COMMEND_LOG_TOO_MANY_PORTS_d = {
    0x020B2001, "!entryport list longer than 16, %d locators left out\n"};
const JIXLogMessageRecord COMMEND_LOG_PUBLISHER_SAMPLE_PRIORITY_d = {0x020B2002,
                                                                     "sample priority %d\n"};
const JIXLogMessageRecord COMMEND_LOG_FACADE_CANT_REACH_LOCATOR_ss = {
    0x020D1001,
    "Discovered %s with GUID %s using a non-addressable locator.\n"
    "This can occur if the transport is not installed and/or enabled in the local "
    "participant.\nSee the transport configuration notes of this middleware's user manual, "
    "section \"Reachable locators\".\n"};
const JIXLogMessageRecord COMMEND_LOG_FACADE_CANT_REACH_MULTICAST_LOCATOR_ss = {
    0x020D1002,
    "Discovered %s with GUID %s using a non-addressable multicast locator.\n"
    "This can occur if multicast is not enabled in the local participant.\n"
    "See the transport configuration notes of this middleware's user manual, section "
    "\"Reachable locators\".\n"};

void COMMENDLog_refuseSubmessage(int64_t *count, int submodule, const char *context,
                                 const char *what)
{
    // The count is raised before the masks are tested, so refusals are counted even while warnings
    // are off.
    __atomic_fetch_add(count, 1, __ATOMIC_RELAXED);
    COMMENDLog_logContext(JIX_LOG_BIT_WARN, submodule, context, &JIX_LOG_ANY_FAILURE_s, what);
}

void COMMENDLog_refuseUnprotected(int submodule, const char *context)
{
    COMMENDLog_logContext(JIX_LOG_BIT_WARN, submodule, context, &JIX_LOG_ANY_FAILURE_s,
                          "unprotected submessage of a protected remote endpoint");
}

void COMMENDLog_logFrameLine(int level, int submodule, const char *context,
                             const JIXLogMessageRecord *message, const char *tableName)
{
    // A real function rather than the macro, so that cursor frames can hold its address; the masks
    // are still tested on each call.
    COMMENDLog_logContext(level, submodule, context, message, tableName);
}
