/* WriterHistoryOdbcError: how the database history reads and judges the
 * result of every ODBC call: diagnostics retrieval, the "%s - ODBC: %s" log
 * line chosen by the return code, the TimesTen locking-problem rule and the
 * rollback helper. Layer: writer_history. Threads: no state; the caller
 * holds the history's exclusive area for the handles it passes. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCERROR_H
#define WRITER_HISTORY_WRITERHISTORYODBCERROR_H

#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryLog.h"

/* Size of the diagnostic text buffer the helpers read into. */
constexpr int WRITERHISTORY_ODBC_MESSAGE_SIZE = 513;
/* Size of a composed log line. */
constexpr int WRITERHISTORY_ODBC_LINE_SIZE = 1024;

/* Logs a fatal error line of the database submodule with CONTEXT. */
#define WriterHistoryOdbcLog_fatal(CONTEXT, ...)                                    \
    do {                                                                            \
        if ((WriterHistoryLog_g_instrumentationMask & JIX_LOG_BIT_EXCEPTION) &&     \
            (WriterHistoryLog_g_submoduleMask & WRITERHISTORY_SUBMODULE_MASK_ODBC)) \
            JIXLog_printContextAndFatalMsg((CONTEXT), __VA_ARGS__);                 \
    } while (0)
/* Logs an error line of the database submodule with CONTEXT. */
#define WriterHistoryOdbcLog_error(CONTEXT, ...)                                          \
    WriterHistoryLog_logContext(JIX_LOG_BIT_EXCEPTION, WRITERHISTORY_SUBMODULE_MASK_ODBC, \
                                (CONTEXT), __VA_ARGS__)
/* Logs a warning line of the database submodule with CONTEXT. */
#define WriterHistoryOdbcLog_warn(CONTEXT, ...)                                                 \
    WriterHistoryLog_logContext(JIX_LOG_BIT_WARN, WRITERHISTORY_SUBMODULE_MASK_ODBC, (CONTEXT), \
                                __VA_ARGS__)

/* Reads the diagnostics of a call that returned rc on handle (of handleType)
 * into sqlState (6 characters), *nativeError and message (messageSize).
 * Only SQL_ERROR and SQL_SUCCESS_WITH_INFO carry diagnostics; other codes
 * leave the outputs untouched.
 * Returns: 1, or 0 (logged) for a bad handle type or a failing SQLError. */
int WriterHistoryOdbcPlugin_getODBCError(char *sqlState, SQLINTEGER *nativeError, char *message,
                                         SQLSMALLINT messageSize, SQLRETURN rc, int handleType,
                                         void *handle,
                                         const WriterHistoryOdbcConnection *connection,
                                         const char *context);

/* Logs operation with the detail of rc ("%s - ODBC: %s") in context.
 * Returns: 1 when rc counts as success (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO
 * after a warning, SQL_NO_DATA when noDataIsSuccess), else 0. */
int WriterHistoryOdbcPlugin_logAndCheckODBCError(SQLRETURN rc, int noDataIsSuccess,
                                                 const char *context, const char *sqlState,
                                                 SQLINTEGER nativeError, const char *message,
                                                 const char *operation);

/* Judges the result of one ODBC call. With lockingProblem given, a TimesTen
 * native error 6001-6003 sets it and counts as success, silently; with log
 * 0 the code is not judged at all.
 * Returns: 1 when the call may be taken as successful, else 0 (logged). */
int WriterHistoryOdbcPlugin_handleODBCError(int *lockingProblem, SQLRETURN rc, int handleType,
                                            void *handle,
                                            const WriterHistoryOdbcConnection *connection,
                                            int noDataIsSuccess, int log, const char *context,
                                            const char *operation);

/* Rolls the regular connection back unless it is absent or is the
 * autocommit connection. Returns: the judged result (not logged). */
int WriterHistoryOdbcPlugin_rollbackTx(const WriterHistoryOdbcConnection *connection);

#endif
