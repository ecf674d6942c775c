/* JIXCdrLog masks. */
#include "cdr/CdrLog.h"

JIX_LOG_DEFINE_MODULE(JIXCdrLog, 0xFFFF)
