/* RUZUZALog masks. */
#include "datastruct/RuzuzaLog.h"

JIX_LOG_DEFINE_MODULE(RUZUZALog, 0xFFFF)
