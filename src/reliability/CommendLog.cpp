/* COMMENDLog masks and the module's message records. */
#include "reliability/CommendLog.h"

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
    COMMENDLog_g_submoduleMask.store(submoduleMask, std::memory_order_relaxed);
    COMMENDLog_g_instrumentationMask.store(instrumentationMask,
                                           std::memory_order_relaxed);
}

void COMMENDLog_setVerbosity(int submoduleMask, int verbosity)
{
    COMMENDLog_setBitmaps(submoduleMask, JIXLog_verbosityToMask(verbosity));
}

const JIXLogMessageRecord COMMEND_LOG_ADD_TO_MIG_FAILURE_s = {
    0x020B2000, "!add %s to MIG\n"};
const JIXLogMessageRecord COMMEND_LOG_TOO_MANY_PORTS_d = {
    0x020B2001, "!entryport list longer than 16, %d locators left out\n"};
