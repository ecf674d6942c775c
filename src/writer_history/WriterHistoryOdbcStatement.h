/* WriterHistoryOdbcStatement: what every statement of the database history
 * shares: the 1024-character text, binding each value once to a field of
 * the history record that never moves, preparing under the TimesTen
 * locking-problem retry, ending the transaction of the regular connection,
 * and the direct execution (with the same retry) that the schema uses.
 * Layer: writer_history. Threads: the thread that creates or cleans up the
 * history, inside its exclusive area; the retry sleeps block it. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCSTATEMENT_H
#define WRITER_HISTORY_WRITERHISTORYODBCSTATEMENT_H

#include "writer_history/WriterHistoryOdbc.h"

/* Size of every SQL text buffer, NUL included. */
constexpr int WRITERHISTORY_ODBC_SQL_SIZE = 1024;
/* Attempts of one operation meeting locking problems. */
constexpr int WRITERHISTORY_ODBC_MAX_ATTEMPTS = 6;
/* Pause before every attempt but the first: {0, 100000000} (~23.3 ms). */
constexpr JIXNtpTime WRITERHISTORY_ODBC_RETRY_PAUSE = {0, 100000000u};

/* One bound value: a parameter or a result column. */
struct WriterHistoryOdbcBinding {
    const char *name;    /* column name for "bind <name> parameter/column" */
    SQLSMALLINT cType;   /* SQL_C_ buffer type */
    SQLSMALLINT sqlType; /* SQL type (parameters only) */
    SQLULEN columnSize;  /* 0, except for character ids */
    void *value;         /* address in the history record (never moves) */
    SQLLEN bufferLength; /* octets for binary values, else 0 */
    SQLLEN *indicator;   /* length indicator in the record, or NULL */
};

/* Which connection a statement lives on. */
enum WriterHistoryOdbcConnectionKind {
    WRITERHISTORY_ODBC_ON_REGULAR = 0, /* autocommit off: commit/rollback */
    WRITERHISTORY_ODBC_ON_AUTOCOMMIT = 1,
    WRITERHISTORY_ODBC_ON_ITERATION = 2
};

/* Builds one prepared statement: allocates it into *statementField (stored
 * before anything can fail), refuses a text that did not fit (textFits 0:
 * overflowMessage is logged), binds the parameters then the columns in
 * order, prepares under the locking-problem retry, and on the regular
 * connection commits after success or rolls back after failure.
 * Returns: 1 ready, 0 (logged). */
int WriterHistoryOdbcStatement_build(WriterHistoryOdbc *history, SQLHSTMT *statementField,
                                     WriterHistoryOdbcConnectionKind on, const char *text,
                                     int textFits, const char *overflowMessage,
                                     const WriterHistoryOdbcBinding *parameters, int parameterCount,
                                     const WriterHistoryOdbcBinding *columns, int columnCount,
                                     const char *context);

/* The same for a statement that a manager of the history owns: the
 * connection and table suffix are given instead of the history record. */
int WriterHistoryOdbcStatement_buildOnConnection(
    const WriterHistoryOdbcConnection *connection, const char *tableSuffix,
    SQLHSTMT *statementField, WriterHistoryOdbcConnectionKind on, const char *text, int textFits,
    const char *overflowMessage, const WriterHistoryOdbcBinding *parameters, int parameterCount,
    const WriterHistoryOdbcBinding *columns, int columnCount, const char *context);

/* Binds parameters 1..count on statement ("bind <name> parameter").
 * Returns: 1, or 0 (logged). */
int WriterHistoryOdbcStatement_bindParameters(WriterHistoryOdbc *history, SQLHSTMT statement,
                                              const WriterHistoryOdbcBinding *parameters, int count,
                                              const char *context);

/* The SQLite ODBC driver keeps the length (or NULL) a variable-length parameter had at a
 * statement's first execution. On SQLite this binds again those of statement's parameters whose
 * length travels in an indicator (before an execution with new lengths); elsewhere, or for a
 * statement not prepared, it does nothing.
 * Returns: 1, or 0 (logged). */
int WriterHistoryOdbcStatement_rebindOnSqlite(WriterHistoryOdbc *history, SQLHSTMT statement,
                                              const WriterHistoryOdbcBinding *parameters, int count,
                                              const char *context);

/* What a direct execution met. */
struct WriterHistoryOdbcDiagnostic {
    SQLRETURN rc;     /* the last attempt's return code */
    char sqlState[6]; /* its SQLSTATE, "" when none */
    SQLINTEGER nativeError;
    char message[513]; /* its diagnostic text */
};

/* Decides whether a failed execution is an expected state ("exists", "no
 * such column"...). Returns: non-zero when tolerated. */
typedef int (*WriterHistoryOdbcToleratedFunction)(const WriterHistoryOdbc *history,
                                                  const WriterHistoryOdbcDiagnostic *diagnostic);

/* Executes a prepared statement, its result judged by the history's error handler
 * (noDataIsSuccess: a DELETE or UPDATE that touches no row, SQL_NO_DATA, succeeds), and
 * moves the history's tableChangeStamp (the statement may change rows).
 * Returns: 1, or 0 after logging operation with context. */
int WriterHistoryOdbcStatement_execute(WriterHistoryOdbc *history, SQLHSTMT statement,
                                       int noDataIsSuccess, const char *context,
                                       const char *operation);

/* As WriterHistoryOdbcStatement_execute for a statement that only reads (a SELECT): the
 * tableChangeStamp stays. */
int WriterHistoryOdbcStatement_executeQuery(WriterHistoryOdbc *history, SQLHSTMT statement,
                                            int noDataIsSuccess, const char *context,
                                            const char *operation);

/* Results of WriterHistoryOdbcStatement_executeDirect. */
constexpr int WRITERHISTORY_ODBC_DIRECT_FAILED = 0;
constexpr int WRITERHISTORY_ODBC_DIRECT_OK = 1;        /* success (or a warning) */
constexpr int WRITERHISTORY_ODBC_DIRECT_TOLERATED = 2; /* an expected state */

/* Options of a direct execution. */
struct WriterHistoryOdbcDirectOptions {
    int retry;                                    /* 1: the locking-problem retry */
    int quiet;                                    /* 1: failures not logged, count as OK */
    const char *rollbackMessage;                  /* message of a failed locking rollback */
    WriterHistoryOdbcToleratedFunction tolerated; /* or NULL */
    const char *failureMessage;                   /* fatal line after a failed check;
                                       NULL: the operation's message */
};

/* Executes text on the history's hStmt (autocommit connection). SQL_SUCCESS
 * is OK; otherwise the diagnostics are read (failure: fatal "get ODBC
 * error"), then the tolerated test, then the locking problem (rollback,
 * pause, again, at most 6 attempts: "maximum number of retries reached when
 * encountering locking problem"), then the log-and-check with message, a
 * failure of which is logged once more as fatal. When the autocommit
 * connection is the regular one (checkpointing), pending work is committed
 * first and each execution is committed after success and rolled back after
 * a failure, so that one failed statement cannot abort the others.
 * Returns: WRITERHISTORY_ODBC_DIRECT_*; diagnostic (optional) holds the last
 * attempt's result. */
int WriterHistoryOdbcStatement_executeDirect(WriterHistoryOdbc *history, const char *text,
                                             const WriterHistoryOdbcDirectOptions *options,
                                             const char *message, const char *context,
                                             WriterHistoryOdbcDiagnostic *diagnostic);

/* Formats into a buffer of WRITERHISTORY_ODBC_SQL_SIZE.
 * Returns: 1 when the whole text fits, else 0. */
int WriterHistoryOdbcStatement_format(char *text, int size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Forms "<name>_<N>," for each entry of non-zero size, in entry order, into
 * columns (columnsSize) and, when marks is set, as many "?," into marks
 * (marksSize). Returns: 1 when both fit, else 0 (not logged). */
int WriterHistoryOdbcStatement_columnList(const WriterHistoryOdbcDataColumns &entries,
                                          const char *name, char *columns, int columnsSize,
                                          char *marks, int marksSize);

/* The SQLite ODBC driver compiles a statement whose text begins with INSERT again at every
 * execution, but keeps the compiled form of one that begins with a common table expression. A
 * repeated INSERT is opened with this text: an expression the INSERT never reads, so the same row
 * is stored and a failure (a duplicate key) is reported the same way. Only the row count differs
 * (the driver reports 0 for such a statement): no caller reads it after an INSERT.
 * Returns: "WITH ... " on SQLite 3.9 or later (the clause came with 3.8.3), else "". */
const char *WriterHistoryOdbcStatement_keptInsertPrefix(const WriterHistoryOdbcConnection *connection);

/* Returns: 1 when suffix is 28 characters of 0-9 and A-V (the base-32 text
 * of a GUID), else 0. Every text that splices the suffix checks it first. */
int WriterHistoryOdbcStatement_isValidSuffix(const char *suffix);

/* Frees every statement handle of the history that is set (SQL_DROP) and
 * clears the fields; a failure is logged as "drop <field>".
 * Returns: 1, or 0 when a free failed. */
int WriterHistoryOdbcStatement_freeAll(WriterHistoryOdbc *history);

#endif
