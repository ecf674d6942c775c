/* Log masks and message records of the presentation layer. */
#include "presentation/PresentationLog.h"

JIX_LOG_DEFINE_MODULE(PRESLog, 0xFFFF)

const JIXLogMessageRecord PRES_LOG_ODBC_ERROR_s = {0x2178000, "ODBC error: %s\n"};
const JIXLogMessageRecord PRES_LOG_ODBC_OUT_OF_HEAP_STRUCT_d = {
    0x2178001, "no space on heap for structure of size %d bytes\n"};
