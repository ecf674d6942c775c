/* MIGLog masks and the module's message records. */
#include "rtps/MigLog.h"

// Keeps the two masks that gate this layer's log lines, next to the message records those lines
// print. MIGLog_isOn passes a line when both its level bit and its submodule bit are set, so
// clearing either mask silences it.
std::atomic<int> MIGLog_g_instrumentationMask{JIX_LOG_BIT_EXCEPTION};
std::atomic<int> MIGLog_g_submoduleMask{0xFFFF};

void MIGLog_getBitmaps(int *submoduleMask, int *instrumentationMask)
{
    if (submoduleMask != nullptr) {
        *submoduleMask = MIGLog_g_submoduleMask.load(std::memory_order_relaxed);
    }
    if (instrumentationMask != nullptr) {
        *instrumentationMask =
            MIGLog_g_instrumentationMask.load(std::memory_order_relaxed);
    }
}

void MIGLog_setBitmaps(int submoduleMask, int instrumentationMask)
{
    // Two separate relaxed stores: a thread logging meanwhile may pair the new submodule mask with
    // the old instrumentation mask.
    MIGLog_g_submoduleMask.store(submoduleMask, std::memory_order_relaxed);
    MIGLog_g_instrumentationMask.store(instrumentationMask,
                                       std::memory_order_relaxed);
}

void MIGLog_setVerbosity(int submoduleMask, int verbosity)
{
    MIGLog_setBitmaps(submoduleMask, JIXLog_verbosityToMask(verbosity));
}

const JIXLogMessageRecord MIG_LOG_ADD_FAILURE_s = {0x020A0000,
                                                   "!add %s to MIG\n"};
// Code 0x020A2001 is 0x020A0000 + (2 << 12) + 1.
const JIXLogMessageRecord MIG_LOG_INTERPRETER_RECEIVED_sXX = {
    0x020A2001, "%s from %#X,%#X\n"};
const JIXLogMessageRecord MIG_LOG_INVALID_APP_ACK_FAILURE = {
    0x020A3004, "!invalid APP_ACK message\n"};
