/* WriterHistoryLog: log masks and message records shared by every writer
 * history (module 0x16). A message of a submodule prints when its level bit
 * is set in the instrumentation mask and the submodule mask ANDed with the
 * submodule's value is non-zero, so the in-memory history's value 0x3000
 * prints under either of the bits 0x1000 and 0x2000. Layer: writer_history.
 * Threads: the masks are plain globals set at configuration time. */
#ifndef WRITER_HISTORY_WRITERHISTORYLOG_H
#define WRITER_HISTORY_WRITERHISTORYLOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(WriterHistoryLog);

/* Submodule mask values. */
constexpr int WRITERHISTORY_SUBMODULE_MASK_SHARED = 0x1000;  /* managers */
constexpr int WRITERHISTORY_SUBMODULE_MASK_SESSION = 0x2000; /* sample store */
constexpr int WRITERHISTORY_SUBMODULE_MASK_MEMORY = 0x3000;  /* in memory */
constexpr int WRITERHISTORY_SUBMODULE_MASK_ODBC = 0x4000;    /* database */

/* The interface's names for the mask operations. */
void VEXA_WriterHistory_Log_get_bitmaps(int *submoduleMask,
                                        int *instrumentationMask);
void VEXA_WriterHistory_Log_set_bitmaps(int submoduleMask,
                                        int instrumentationMask);
/* Sets the submodule mask, and the instrumentation mask to 0 for a
 * negative verbosity, else (1 << (verbosity + 1)) - 1 with the shift taken
 * modulo 32. */
void VEXA_WriterHistory_Log_set_verbosity(int submoduleMask, int verbosity);

/* Logs at LEVEL under SUBMODULE with CONTEXT. */
#define WriterHistoryLog_logContext(LEVEL, SUBMODULE, CONTEXT, ...)          \
    JIXLog_logWithContext(WriterHistoryLog_g_instrumentationMask,            \
                          WriterHistoryLog_g_submoduleMask, (LEVEL),         \
                          (SUBMODULE), (CONTEXT), __VA_ARGS__)
/* Logs at LEVEL under SUBMODULE with the calling function as context. */
#define WriterHistoryLog_log(LEVEL, SUBMODULE, ...) \
    WriterHistoryLog_logContext((LEVEL), (SUBMODULE), __func__, __VA_ARGS__)

/* Shared messages (submodule digit 1). */
extern const JIXLogMessageRecord WRITERHISTORY_LOG_NO_INSTANCE;
extern const JIXLogMessageRecord WRITERHISTORY_LOG_NO_SAMPLE;
extern const JIXLogMessageRecord WRITERHISTORY_LOG_OUT_OF_ORDER;
extern const JIXLogMessageRecord WRITERHISTORY_LOG_LIFESPAN_EXPIRED;
extern const JIXLogMessageRecord WRITERHISTORY_LOG_FULL;
extern const JIXLogMessageRecord WRITERHISTORY_LOG_RESOURCE_CONTENTION;
extern const JIXLogMessageRecord WRITERHISTORY_LOG_OUT_OF_RESOURCES;
extern const JIXLogMessageRecord WRITERHISTORY_LOG_EMPTY_COHERENT_SET;
extern const JIXLogMessageRecord WRITERHISTORY_LOG_SAMPLE_DISCARDED;
/* In-memory history (digit 3). */
extern const JIXLogMessageRecord WRITERHISTORY_LOG_MEMORY_EXCEEDED_MAX_ENTRIES;
extern const JIXLogMessageRecord WRITERHISTORY_LOG_MEMORY_LOANED_ENTRY;
extern const JIXLogMessageRecord
    WRITERHISTORY_LOG_MEMORY_UNREGISTERED_INSTANCES_NOT_FULLY_ACKED;
extern const JIXLogMessageRecord
    WRITERHISTORY_LOG_MEMORY_NO_UNREGISTERED_INSTANCES;
/* Database history (digit 4). */
extern const JIXLogMessageRecord WRITERHISTORY_LOG_ODBC_NOT_SUPPORTED;
extern const JIXLogMessageRecord WRITERHISTORY_LOG_ODBC_NOT_ALLOWED;

#endif
