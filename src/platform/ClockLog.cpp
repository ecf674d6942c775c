/* JIXClockLog masks. */
#include "platform/ClockLog.h"

JIX_LOG_DEFINE_MODULE(JIXClockLog, 0xFFFF)
