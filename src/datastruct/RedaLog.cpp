/* REDALog masks. */
#include "datastruct/RedaLog.h"

JIX_LOG_DEFINE_MODULE(REDALog, 0xFFFF)
