/* The ODBC result helpers of the database history.
 *
 * Every ODBC call of the history passes its return code through
 * WriterHistoryOdbcPlugin_handleODBCError. Diagnostics are read only for
 * SQL_ERROR and SQL_SUCCESS_WITH_INFO. A locking problem exists only on
 * TimesTen (natives 6001-6003) and only for callers that ask for it: they
 * roll back and try again; nobody else ever sees it as an error. */
#include "writer_history/WriterHistoryOdbcError.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns the return code of an ODBC call into 1 or 0 for the database history, with a log line
// where one is due. The judging function clears the caller's locking flag, lets plain success out
// early, fetches the diagnostics, tests for a TimesTen lock conflict and only then hands the code
// to the logging function. The order matters, because the lock test needs the native error and
// must come before anything is logged. The rollback helper sends its own result down the same
// path. Nothing is kept between calls: the texts live in buffers on the caller's stack.
const char *const HANDLE_CONTEXT = "WriterHistoryOdbcPlugin_handleODBCError";

}  // namespace

int WriterHistoryOdbcPlugin_getODBCError(char *sqlState, SQLINTEGER *nativeError, char *message,
                                         SQLSMALLINT messageSize, SQLRETURN rc, int handleType,
                                         void *handle,
                                         const WriterHistoryOdbcConnection *connection,
                                         const char *context)
{
    // Codes without diagnostics count as a successful read, so the caller's buffers must already
    // hold valid strings: SQL_NO_DATA, for example, goes on with the empty texts set by the
    // caller.
    if (rc != SQL_ERROR && rc != SQL_SUCCESS_WITH_INFO) return 1;
    if (handleType == WRITERHISTORY_ODBC_HANDLE_NONE) {
        std::snprintf(message, static_cast<size_t>(messageSize), "%s",
                      "no error information available");
        sqlState[0] = '\0';
        *nativeError = 0;
        return 1;
    }
    // SQLError reports on the most specific handle that is not null, so just the one named by
    // handleType is filled in and the other two stay null.
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    switch (handleType) {
    case WRITERHISTORY_ODBC_HANDLE_ENV: env = static_cast<SQLHENV>(handle); break;
    case WRITERHISTORY_ODBC_HANDLE_DBC: dbc = static_cast<SQLHDBC>(handle); break;
    case WRITERHISTORY_ODBC_HANDLE_STMT: stmt = static_cast<SQLHSTMT>(handle); break;
    default:
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "invalid handle in SQLError");
        return 0;
    }
    SQLSMALLINT length = 0;
    // SQLError may answer SQL_NO_DATA when no diagnostic is queued. That is not treated as a
    // failure below, so both texts must already be valid empty strings.
    sqlState[0] = '\0';
    message[0] = '\0';
    const SQLRETURN got = connection->driver.SQLError(
        env, dbc, stmt, reinterpret_cast<SQLCHAR *>(sqlState), nativeError,
        reinterpret_cast<SQLCHAR *>(message), messageSize, &length);
    if (got == SQL_ERROR) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "retrieve error information");
        return 0;
    }
    // An SQLSTATE has five characters, so index 5 is the terminator of the six-character buffer.
    // The message is closed at its last byte in the same way, which requires messageSize to be at
    // least 1.
    sqlState[5] = '\0';
    message[messageSize - 1] = '\0';
    return 1;
}

int WriterHistoryOdbcPlugin_logAndCheckODBCError(SQLRETURN rc, int noDataIsSuccess,
                                                 const char *context, const char *sqlState,
                                                 SQLINTEGER nativeError, const char *message,
                                                 const char *operation)
{
    char detail[WRITERHISTORY_ODBC_LINE_SIZE];
    char line[WRITERHISTORY_ODBC_LINE_SIZE];
    switch (rc) {
    case SQL_SUCCESS: return 1;
    case SQL_SUCCESS_WITH_INFO:
        std::snprintf(detail, sizeof detail, "warning: %s %d %s", sqlState,
                      static_cast<int>(nativeError), message);
        // A text too long for the buffer is cut but still terminated. Only a negative result, an
        // encoding error, leaves the content unusable, and then an empty line is logged.
        if (std::snprintf(line, sizeof line, "%s - ODBC: %s", operation, detail) < 0) line[0] = 0;
        WriterHistoryOdbcLog_warn(context, &JIX_LOG_ANY_FAILURE_s, line);
        return 1;
    case SQL_ERROR:
        std::snprintf(detail, sizeof detail, "error: %s %d %s", sqlState,
                      static_cast<int>(nativeError), message);
        break;
    case SQL_INVALID_HANDLE: std::snprintf(detail, sizeof detail, "invalid handle"); break;
    case SQL_STILL_EXECUTING: std::snprintf(detail, sizeof detail, "still executing"); break;
    case SQL_NEED_DATA: std::snprintf(detail, sizeof detail, "need data"); break;
    case SQL_NO_DATA:
        // Lets a caller accept an empty result, such as the end of a cursor, without a log line.
        if (noDataIsSuccess) return 1;
        std::snprintf(detail, sizeof detail, "no data found");
        break;
    default: std::snprintf(detail, sizeof detail, "unknown return code"); break;
    }
    // With operation "fetch instance" and SQL_NO_DATA not accepted, the line reads "fetch instance
    // - ODBC: no data found".
    if (std::snprintf(line, sizeof line, "%s - ODBC: %s", operation, detail) < 0) line[0] = 0;
    WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, line);
    return 0;
}

int WriterHistoryOdbcPlugin_handleODBCError(int *lockingProblem, SQLRETURN rc, int handleType,
                                            void *handle,
                                            const WriterHistoryOdbcConnection *connection,
                                            int noDataIsSuccess, int log, const char *context,
                                            const char *operation)
{
    // Cleared before any return, so the caller never reads a stale flag.
    if (lockingProblem != nullptr) *lockingProblem = 0;
    if (rc == SQL_SUCCESS) return 1;
    char sqlState[6] = "";
    SQLINTEGER nativeError = 0;
    char message[WRITERHISTORY_ODBC_MESSAGE_SIZE] = "";
    if (!WriterHistoryOdbcPlugin_getODBCError(sqlState, &nativeError, message, sizeof message, rc,
                                              handleType, handle, connection, HANDLE_CONTEXT)) {
        // The reading function has already logged the cause under HANDLE_CONTEXT; this line adds
        // the context of the caller.
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "get ODBC error");
        return 0;
    }
    // Native error 6002 on TimesTen with a flag pointer gives flag 1 and result 1, so such a
    // caller must test the flag before trusting the result. With a null pointer the same error is
    // handled like any other.
    if (connection->dialect == WRITERHISTORY_ODBC_DIALECT_TIMESTEN && lockingProblem != nullptr &&
        nativeError >= 6001 && nativeError <= 6003) {
        *lockingProblem = 1;
        return 1;
    }
    if (!log) return 1;
    return WriterHistoryOdbcPlugin_logAndCheckODBCError(rc, noDataIsSuccess, context, sqlState,
                                                        nativeError, message, operation);
}

int WriterHistoryOdbcPlugin_rollbackTx(const WriterHistoryOdbcConnection *connection)
{
    // Without a separate manual-commit connection there is no open transaction to undo, which
    // counts as success.
    if (connection->manualCommitConnection == SQL_NULL_HDBC ||
        connection->manualCommitConnection == connection->autocommitConnection)
        return 1;
    // With a null environment, SQLTransact acts on the given connection alone.
    const SQLRETURN rc = connection->driver.SQLTransact(
        SQL_NULL_HENV, connection->manualCommitConnection, SQL_ROLLBACK);
    return WriterHistoryOdbcPlugin_handleODBCError(
        nullptr, rc, WRITERHISTORY_ODBC_HANDLE_DBC, connection->manualCommitConnection, connection,
        0, 0, "WriterHistoryOdbcPlugin_rollbackTx", "rollback transaction");
}
