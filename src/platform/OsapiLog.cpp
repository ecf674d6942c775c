/* The operating-system layer's log masks. */
#include "platform/OsapiLog.h"

JIX_LOG_DEFINE_MODULE(JIXOsapiLog, JIX_OSAPI_SUBMODULE_MASK_ALL)
