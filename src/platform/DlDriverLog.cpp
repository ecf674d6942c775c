/* DLDRIVERLog masks. */
#include "platform/DlDriverLog.h"

JIX_LOG_DEFINE_MODULE(DLDRIVERLog, 0xFFFF)
