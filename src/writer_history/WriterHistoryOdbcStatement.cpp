/* Statement preparation and direct execution of the database history.
 *
 * Invariants:
 * 1. A builder stores its statement handle before anything can fail, so the
 *    history's clean-up frees every handle that was allocated.
 * 2. Values travel only through bound fields of the history record; the
 *    only text spliced into SQL is the checked table suffix and constants.
 * 3. A builder on the regular connection leaves no open transaction: commit
 *    after success, rollback after failure.
 * 4. An operation is issued at most 6 times; only a locking problem leads to
 *    another attempt, after a rollback and a pause of ~23.3 ms. */
#include "writer_history/WriterHistoryOdbcStatement.h"

#include "writer_history/WriterHistoryOdbcError.h"

#include "platform/Thread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Declared ahead because WriterHistoryOdbcStatement_bindParameters calls it before its body, which
// stands in a second unnamed namespace further down. Both blocks name the same function within
// this file.
int bindParametersOn(const WriterHistoryOdbcConnection *connection, SQLHSTMT statement,
                     const WriterHistoryOdbcBinding *parameters, int count, const char *context,
                     int onlyWithIndicator);

// Logged by both retry loops, the one that prepares and the one that executes directly.
const char *const RETRY_LIMIT_TEXT =
    "maximum number of retries reached when encountering locking problem";

// Two kinds can yield the same handle: the direct execution tests whether the autocommit handle
// equals the regular one. A caller that must know whether to commit therefore looks at the kind or
// compares handles.
SQLHDBC connectionOf(const WriterHistoryOdbcConnection *c, WriterHistoryOdbcConnectionKind on)
{
    switch (on) {
    case WRITERHISTORY_ODBC_ON_REGULAR: return c->manualCommitConnection;
    case WRITERHISTORY_ODBC_ON_AUTOCOMMIT: return c->autocommitConnection;
    case WRITERHISTORY_ODBC_ON_ITERATION: return c->autocommitIterationConnection;
    }
    // Reached only with a value outside the enumeration, since each of the three kinds returns
    // above.
    return SQL_NULL_HDBC;
}

/* Judges the result of binding one value ("bind <name> <what>"); the text
 * is formed only when there is something to report. Returns: 1, or 0
 * (logged). */
int checkBinding(const WriterHistoryOdbcConnection *connection, SQLHSTMT statement, SQLRETURN rc,
                 const WriterHistoryOdbcBinding &b, const char *what, const char *context)
{
    if (rc == SQL_SUCCESS) return 1;
    char message[128];
    // A name too long for the buffer is cut by snprintf, which only shortens the log line.
    std::snprintf(message, sizeof message, "bind %s %s", b.name, what);
    // The null first argument gives the handler no place to report a locking problem, so a failed
    // binding is not tried again. The 0 and 1 before context are noDataIsSuccess and log.
    return WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_STMT,
                                                   statement, connection, 0, 1, context, message);
}

// Array order must match the SELECT list: ODBC counts columns from 1, so entry 0 is column 1. The
// driver keeps the addresses of value and indicator and writes to them at each fetch, so they must
// stay valid as long as the statement is used.
int bindColumns(const WriterHistoryOdbcConnection *connection, SQLHSTMT statement,
                const WriterHistoryOdbcBinding *columns, int count, const char *context)
{
    const DLDRIVEROdbc &odbc = connection->driver;
    for (int i = 0; i < count; ++i) {
        const WriterHistoryOdbcBinding &b = columns[i];
        const SQLRETURN rc = odbc.SQLBindCol(statement, static_cast<SQLUSMALLINT>(i + 1), b.cType,
                                             b.value, b.bufferLength, b.indicator);
        if (!checkBinding(connection, statement, rc, b, "column", context)) return 0;
    }
    return 1;
}

/* Rolls dbc back after a locking problem. Returns: 1, or 0 (logged). */
int rollbackAfterLock(const WriterHistoryOdbcConnection *connection, SQLHDBC dbc,
                      const char *message, const char *context)
{
    // With a null environment and a connection handle, SQLTransact ends the transaction of that
    // one connection only. It undoes everything uncommitted there, not just the statement that met
    // the lock.
    const SQLRETURN rc = connection->driver.SQLTransact(SQL_NULL_HENV, dbc, SQL_ROLLBACK);
    return WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_DBC, dbc,
                                                   connection, 0, 1, context, message);
}

/* Ends a transaction on dbc. Returns: 1, or 0 (logged with message). */
int endTransaction(const WriterHistoryOdbcConnection *connection, SQLHDBC dbc,
                   SQLUSMALLINT completion, int log, const char *message, const char *context)
{
    // The log flag lets a caller silence a closing rollback whose outcome would not change its
    // result.
    const SQLRETURN rc = connection->driver.SQLTransact(SQL_NULL_HENV, dbc, completion);
    return WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_DBC, dbc,
                                                   connection, 0, log, context, message);
}

// Blocks the calling thread. Both loops call it only after the rollback, so the locks of the
// failed attempt are not held while waiting. Six attempts have five pauses between them, about 116
// ms in total.
void pause() { JIXOsapiThread_sleep(&WRITERHISTORY_ODBC_RETRY_PAUSE); }

}  // namespace

int WriterHistoryOdbcStatement_format(char *text, int size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, static_cast<size_t>(size), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs without its NUL, so n equal to size
    // already means a cut text: with 1024, a text of 1023 characters fits and one of 1024 does
    // not. A negative n is a formatting error. After an overflow the buffer holds a shortened
    // text, so the result must be tested before the text is used.
    return n >= 0 && n < size;
}

// With name "key" and entries numbered 1, 2 and 3, of which 2 has size 0, columns becomes
// "key_1,key_3," and marks "?,?,". The number comes from the entry and not from the loop index, so
// a skipped entry does not rename the later ones. The closing comma stays in both texts.
int WriterHistoryOdbcStatement_columnList(const WriterHistoryOdbcDataColumns &entries,
                                          const char *name, char *columns, int columnsSize,
                                          char *marks, int marksSize)
{
    // Terminated first, so that no entries, or only entries of size 0, give empty texts and the
    // result 1.
    columns[0] = '\0';
    if (marks != nullptr) marks[0] = '\0';
    int used = 0, usedMarks = 0;
    for (int i = 0; i < entries.count; ++i) {
        const WriterHistoryOdbcDataColumn &e = entries.entries[i];
        // Skipped for both texts at once, which keeps the number of marks equal to the number of
        // columns.
        if (e.maxSize == 0) continue;
        // Each append starts on the NUL of the previous one and gets only the room left. Since an
        // append succeeds only when its NUL fits too, used stays below columnsSize and the room
        // never falls below 1.
        if (!WriterHistoryOdbcStatement_format(columns + used, columnsSize - used, "%s_%d,", name,
                                               static_cast<int>(e.columnNumber)))
            return 0;
        // The formatter tells only whether the text fitted, so the length added is measured from
        // the append point.
        used += static_cast<int>(std::strlen(columns + used));
        if (marks != nullptr) {
            if (!WriterHistoryOdbcStatement_format(marks + usedMarks, marksSize - usedMarks, "?,"))
                return 0;
            usedMarks += 2;
        }
    }
    return 1;
}

const char *WriterHistoryOdbcStatement_keptInsertPrefix(const WriterHistoryOdbcConnection *connection)
{
    // Compared as numbers, major first: 3.8 fails, 3.9 and 3.40 pass, and 4.0 passes on its major
    // alone.
    const int withClause = connection->version[0] > 3 ||
                           (connection->version[0] == 3 && connection->version[1] >= 9);
    // The dialect must be tested as well, because the version belongs to whichever database is
    // connected: a TimesTen 11 would pass the version test. The empty text lets a caller splice
    // the result in without a test of its own.
    return connection->dialect == WRITERHISTORY_ODBC_DIALECT_SQLITE && withClause
               ? "WITH kept(n) AS (SELECT 1) "
               : "";
}

// Table names cannot travel as bound parameters, so the suffix has to be spliced into the text.
// Ten digits and the 22 letters A to V are accepted; lower case and W to Z are refused.
int WriterHistoryOdbcStatement_isValidSuffix(const char *suffix)
{
    if (suffix == nullptr) return 0;
    for (int i = 0; i < WRITERHISTORY_ODBC_SUFFIX_LENGTH; ++i) {
        const char c = suffix[i];
        // An early NUL fails this test too, so a suffix that is too short ends the loop before
        // anything behind its end is read.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'V'))) return 0;
    }
    // Refuses a suffix that is too long, whose first 28 characters may all be valid.
    return suffix[WRITERHISTORY_ODBC_SUFFIX_LENGTH] == '\0';
}

int WriterHistoryOdbcStatement_bindParameters(WriterHistoryOdbc *history, SQLHSTMT statement,
                                              const WriterHistoryOdbcBinding *parameters, int count,
                                              const char *context)
{
    return bindParametersOn(history->connection, statement, parameters, count, context, 0);
}

namespace {

/* Binds parameters 1..count, or with onlyWithIndicator only those whose
 * length travels in an indicator (the others keep their first binding). */
int bindParametersOn(const WriterHistoryOdbcConnection *connection, SQLHSTMT statement,
                     const WriterHistoryOdbcBinding *parameters, int count, const char *context,
                     int onlyWithIndicator)
{
    const DLDRIVEROdbc &odbc = connection->driver;
    for (int i = 0; i < count; ++i) {
        const WriterHistoryOdbcBinding &b = parameters[i];
        // The index still advances, so each remaining parameter keeps its own position: with
        // indicators on entries 0 and 2, parameters 1 and 3 are bound again and 2 is left alone.
        if (onlyWithIndicator && b.indicator == nullptr) continue;
        // Only addresses are handed over here; the driver reads value and indicator when the
        // statement is executed. The fields must therefore be filled before each execution, not
        // before the binding.
        const SQLRETURN rc = odbc.SQLBindParameter(
            statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, b.cType, b.sqlType,
            b.columnSize, 0, b.value, b.bufferLength, b.indicator);
        if (!checkBinding(connection, statement, rc, b, "parameter", context)) return 0;
    }
    return 1;
}

}  // namespace

int WriterHistoryOdbcStatement_build(WriterHistoryOdbc *history, SQLHSTMT *statementField,
                                     WriterHistoryOdbcConnectionKind on, const char *text,
                                     int textFits, const char *overflowMessage,
                                     const WriterHistoryOdbcBinding *parameters, int parameterCount,
                                     const WriterHistoryOdbcBinding *columns, int columnCount,
                                     const char *context)
{
    // On failure the handle may remain set in *statementField. It is left there for
    // WriterHistoryOdbcStatement_freeAll, so a set field alone does not prove that the statement
    // is ready.
    return WriterHistoryOdbcStatement_buildOnConnection(
        history->connection, history->tableSuffix, statementField, on, text, textFits,
        overflowMessage, parameters, parameterCount, columns, columnCount, context);
}

int WriterHistoryOdbcStatement_buildOnConnection(
    const WriterHistoryOdbcConnection *connection, const char *tableSuffix,
    SQLHSTMT *statementField, WriterHistoryOdbcConnectionKind on, const char *text, int textFits,
    const char *overflowMessage, const WriterHistoryOdbcBinding *parameters, int parameterCount,
    const WriterHistoryOdbcBinding *columns, int columnCount, const char *context)
{
    const DLDRIVEROdbc &odbc = connection->driver;
    const SQLHDBC dbc = connectionOf(connection, on);

    SQLRETURN rc = odbc.SQLAllocStmt(dbc, statementField);
    // Judged on the connection handle, because there is no statement yet to read diagnostics from.
    if (!WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_DBC, dbc,
                                                 connection, 0, 1, context, "allocate statement"))
        return 0;
    // The overflow is reported first when both tests fail. Returning here or after a failed
    // binding ends no transaction: so far statements have only been allocated and bound, and
    // nothing has been sent for execution.
    if (!textFits || !WriterHistoryOdbcStatement_isValidSuffix(tableSuffix)) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s,
                                   textFits ? "invalid table suffix" : overflowMessage);
        return 0;
    }
    const SQLHSTMT statement = *statementField;
    // Bindings belong to the statement handle and not to the prepared text, so they may precede
    // SQLPrepare and need not be repeated when the loop prepares again.
    if (!bindParametersOn(connection, statement, parameters, parameterCount, context, 0) ||
        !bindColumns(connection, statement, columns, columnCount, context))
        return 0;

    int ok = 0;
    for (int attempt = 0;; ++attempt) {
        if (attempt != 0) pause();
        int locked = 0;
        // SQL_NTS makes the driver measure the text up to its NUL. The cast is needed because the
        // ODBC prototype takes a pointer to non-const characters.
        rc = odbc.SQLPrepare(statement, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)),
                             SQL_NTS);
        // Zero means a failure that another attempt will not cure. A locking problem comes back as
        // non-zero with locked set, so locked has to be tested before the statement counts as
        // ready.
        if (!WriterHistoryOdbcPlugin_handleODBCError(&locked, rc, WRITERHISTORY_ODBC_HANDLE_STMT,
                                                     statement, connection, 0, 1, context,
                                                     "prepare statement"))
            break;
        if (!locked) {
            ok = 1;
            break;
        }
        // Done before the attempts are counted, so the last attempt gives up its locks as well.
        if (!rollbackAfterLock(connection, dbc, "rollback transaction (locking problem)", context))
            break;
        // attempt starts at 0: the sixth try has attempt 5, and 5 + 1 reaches the limit, so the
        // loop ends without a further pause.
        if (attempt + 1 >= WRITERHISTORY_ODBC_MAX_ATTEMPTS) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, RETRY_LIMIT_TEXT);
            break;
        }
    }
    // On the other two kinds no transaction is ended here, and the outcome of the loop is the
    // result.
    if (on != WRITERHISTORY_ODBC_ON_REGULAR) return ok;
    // A failed commit falls through to the rollback and yields 0, even though the prepare itself
    // succeeded.
    if (ok &&
        endTransaction(connection, dbc, SQL_COMMIT, 1, "failed to commit transaction", context))
        return 1;
    endTransaction(connection, dbc, SQL_ROLLBACK, 1, "failed to rollback transaction", context);
    return 0;
}

int WriterHistoryOdbcStatement_rebindOnSqlite(WriterHistoryOdbc *history, SQLHSTMT statement,
                                              const WriterHistoryOdbcBinding *parameters, int count,
                                              const char *context)
{
    // A statement that was never built is no error here, so a caller may make this call before
    // every execution, whatever the dialect.
    if (statement == nullptr || history->connection->dialect != WRITERHISTORY_ODBC_DIALECT_SQLITE)
        return 1;
    /* A value without an indicator has one fixed length: its first binding holds. */
    return bindParametersOn(history->connection, statement, parameters, count, context, 1);
}

int WriterHistoryOdbcStatement_executeQuery(WriterHistoryOdbc *history, SQLHSTMT statement,
                                            int noDataIsSuccess, const char *context,
                                            const char *operation)
{
    // The statement is executed once: with a null first argument a locking problem is not handed
    // back, and there is no loop as there is for preparing.
    return WriterHistoryOdbcPlugin_handleODBCError(
        nullptr, history->connection->driver.SQLExecute(statement), WRITERHISTORY_ODBC_HANDLE_STMT,
        statement, history->connection, noDataIsSuccess, 1, context, operation);
}

int WriterHistoryOdbcStatement_execute(WriterHistoryOdbc *history, SQLHSTMT statement,
                                       int noDataIsSuccess, const char *context,
                                       const char *operation)
{
    // Moved before the execution, so a statement that fails or touches no row moves it too. A
    // changed stamp means that rows may have changed, an unchanged one that no statement was
    // issued through here.
    ++history->tableChangeStamp;
    return WriterHistoryOdbcStatement_executeQuery(history, statement, noDataIsSuccess, context,
                                                   operation);
}

// Runs on the shared hStmt, which must already be allocated. OK and TOLERATED are both non-zero,
// so a plain truth test accepts either; a caller that treats an expected state differently must
// compare the value.
int WriterHistoryOdbcStatement_executeDirect(WriterHistoryOdbc *history, const char *text,
                                             const WriterHistoryOdbcDirectOptions *options,
                                             const char *message, const char *context,
                                             WriterHistoryOdbcDiagnostic *diagnosticOut)
{
    WriterHistoryOdbcConnection *connection = history->connection;
    const DLDRIVEROdbc &odbc = connection->driver;
    const SQLHDBC dbc = connection->autocommitConnection;
    // Moves once for each call, however many attempts follow.
    ++history->tableChangeStamp;
    /* With checkpointing the autocommit connection is the regular one, whose
     * transaction a failed statement may abort (PostgreSQL): each execution
     * then runs in a transaction of its own. */
    const int ownTransaction = dbc == connection->manualCommitConnection;
    const int quiet = options->quiet;
    WriterHistoryOdbcDiagnostic local;
    WriterHistoryOdbcDiagnostic *d = diagnosticOut != nullptr ? diagnosticOut : &local;
    // Set before the first exit: if the opening commit fails, the caller's record shows
    // SQL_SUCCESS and empty texts because nothing was executed, and only the returned result tells
    // of the failure.
    d->rc = SQL_SUCCESS;
    d->sqlState[0] = '\0';
    d->nativeError = 0;
    d->message[0] = '\0';

    // Work left pending would otherwise be undone by a rollback further down. With quiet, a
    // failure here returns OK although text was not executed.
    if (ownTransaction &&
        !endTransaction(connection, dbc, SQL_COMMIT, !quiet, "commit transaction", context))
        return quiet ? WRITERHISTORY_ODBC_DIRECT_OK : WRITERHISTORY_ODBC_DIRECT_FAILED;

    // Starts as failed, so the exits that leave it alone (a failed rollback, used-up attempts, a
    // quiet failure, a failed check) need not set it.
    int result = WRITERHISTORY_ODBC_DIRECT_FAILED;
    for (int attempt = 0;; ++attempt) {
        if (attempt != 0) pause();
        /* Only an error or a warning brings diagnostics: a code without them
         * must not be judged on those of an earlier attempt (a locking one). */
        d->sqlState[0] = '\0';
        d->nativeError = 0;
        d->message[0] = '\0';
        d->rc = odbc.SQLExecDirect(history->hStmt,
                                   reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)), SQL_NTS);
        // Only the plain success code ends here. A warning such as SQL_SUCCESS_WITH_INFO goes on
        // to have its diagnostics read.
        if (d->rc == SQL_SUCCESS) {
            result = WRITERHISTORY_ODBC_DIRECT_OK;
            break;
        }
        if (!WriterHistoryOdbcPlugin_getODBCError(
                d->sqlState, &d->nativeError, d->message, sizeof d->message, d->rc,
                WRITERHISTORY_ODBC_HANDLE_STMT, history->hStmt, connection, context)) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "get ODBC error");
            result = WRITERHISTORY_ODBC_DIRECT_FAILED;
            // The early return bypasses the closing block, so the rollback is made here. It also
            // bypasses the last quiet test, which is why even a quiet caller sees this failure.
            if (ownTransaction) endTransaction(connection, dbc, SQL_ROLLBACK, 0, "", context);
            return result;
        }
        // Asked only for SQL_ERROR, so a warning is not mistaken for an expected state. It comes
        // before the locking test: an error the callback accepts is not tried again.
        if (d->rc == SQL_ERROR && options->tolerated != nullptr && options->tolerated(history, d)) {
            result = WRITERHISTORY_ODBC_DIRECT_TOLERATED;
            break;
        }
        // Only TimesTen native errors 6001, 6002 and 6003 count as locking, so on the other
        // dialects the retry option has no effect.
        const int locked = connection->dialect == WRITERHISTORY_ODBC_DIALECT_TIMESTEN &&
                           d->nativeError >= 6001 && d->nativeError <= 6003;
        // Without the retry option a locking error is handled like any other failure below.
        if (locked && options->retry) {
            const SQLRETURN rb = odbc.SQLTransact(SQL_NULL_HENV, dbc, SQL_ROLLBACK);
            if (!WriterHistoryOdbcPlugin_handleODBCError(nullptr, rb, WRITERHISTORY_ODBC_HANDLE_DBC,
                                                         dbc, connection, 0, !quiet, context,
                                                         options->rollbackMessage))
                break;
            if (attempt + 1 >= WRITERHISTORY_ODBC_MAX_ATTEMPTS) {
                if (!quiet)
                    WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, RETRY_LIMIT_TEXT);
                break;
            }
            continue;
        }
        if (quiet) break;
        // A non-zero answer means that the check accepts the code, as it may for a warning.
        if (WriterHistoryOdbcPlugin_logAndCheckODBCError(d->rc, 0, context, d->sqlState,
                                                         d->nativeError, d->message, message)) {
            result = WRITERHISTORY_ODBC_DIRECT_OK;
            break;
        }
        WriterHistoryOdbcLog_fatal(
            context, &JIX_LOG_ANY_FAILURE_s,
            options->failureMessage != nullptr ? options->failureMessage : message);
        break;
    }
    if (ownTransaction) {
        if (result == WRITERHISTORY_ODBC_DIRECT_OK) {
            if (!endTransaction(connection, dbc, SQL_COMMIT, !quiet, "commit transaction", context))
                result = WRITERHISTORY_ODBC_DIRECT_FAILED;
        } else {
            // A tolerated state comes here as well: the statement did fail, and PostgreSQL refuses
            // further statements in that transaction until it is rolled back. The outcome of this
            // rollback does not alter the result.
            endTransaction(connection, dbc, SQL_ROLLBACK, 0, "rollback transaction", context);
        }
    }
    // Converted only now, because the block above needs the true result to choose between commit
    // and rollback.
    if (quiet && result == WRITERHISTORY_ODBC_DIRECT_FAILED) return WRITERHISTORY_ODBC_DIRECT_OK;
    return result;
}

int WriterHistoryOdbcStatement_freeAll(WriterHistoryOdbc *history)
{
    struct Field {
        SQLHSTMT *handle;
        const char *name;
    };
// The # operator turns the field name into the logged text, so the two cannot drift apart.
#define WHODBC_FIELD(f) \
    {                   \
        &history->f, #f \
    }
    // A new statement handle in the history record needs a line here, or this function will not
    // free it.
    const Field fields[] = {
        WHODBC_FIELD(updateWriterHistoryRowStmt),
        WHODBC_FIELD(changeDurAckStateForProtocolStmt),
        WHODBC_FIELD(changeDurAckStateStmt),
        WHODBC_FIELD(changeAppAckStateStmt),
        WHODBC_FIELD(changeDurAckStateIfAckForProtocolStmt),
        WHODBC_FIELD(changeDurAckStateIfAckStmt),
        WHODBC_FIELD(changeAppAckStateIfAckStmt),
        WHODBC_FIELD(changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt),
        WHODBC_FIELD(changeKeepToKeepIfPossibleForKeepDurationIfAckStmt),
        WHODBC_FIELD(changeKeepToKeepIfPossibleIfAckStmt),
        WHODBC_FIELD(changeElapsedToKeepIfPossibleIfAckStmt),
        WHODBC_FIELD(changeKeepToPossibleForKeepDurationStmt),
        WHODBC_FIELD(changeKeepToElapsedForKeepDurationStmt),
        WHODBC_FIELD(changeNotElapsedToPossibleForKeepDurationStmt),
        WHODBC_FIELD(changeKeepToPossibleForReclaimSnStmt),
        WHODBC_FIELD(changeKeepToNotElapsedForReclaimSnStmt),
        WHODBC_FIELD(changeElapsedToPossibleForReclaimSnStmt),
        WHODBC_FIELD(setReclaimableStmt),
        WHODBC_FIELD(selectInstanceStmt),
        WHODBC_FIELD(selectInstanceIterationStmt),
        WHODBC_FIELD(selectUnregisteredInstanceStmt),
        WHODBC_FIELD(selectAliveOrDisposedInstanceStmt),
        WHODBC_FIELD(findInstanceStmt),
        WHODBC_FIELD(getInstancesStmt),
        WHODBC_FIELD(insertInstanceStmt),
        WHODBC_FIELD(updateInstanceAutoStmt),
        WHODBC_FIELD(updateInstanceManualStmt),
        WHODBC_FIELD(deleteInstanceStmt),
        WHODBC_FIELD(findDisposedInstancesStmt),
        WHODBC_FIELD(findOldestDisposedInstanceStmt),
        WHODBC_FIELD(findOldestAliveInstanceStmt),
        WHODBC_FIELD(updateNextDeadlineStmt),
        WHODBC_FIELD(earliestDeadlineStmt),
        WHODBC_FIELD(lastInstanceDeadlineExpiredStmt),
        WHODBC_FIELD(insertSampleStmt),
        WHODBC_FIELD(findSampleStmt),
        WHODBC_FIELD(selectSampleIterationStmt),
        WHODBC_FIELD(selectVirtualSampleIterationStmt),
        WHODBC_FIELD(findOldestNonReclaimableSampleStmt),
        WHODBC_FIELD(findOldestNonExpiredSampleStmt),
        WHODBC_FIELD(countInstanceNonReclaimableSamplesStmt),
        WHODBC_FIELD(countProtocolUnackedSamplesStmt),
        WHODBC_FIELD(countNonReclaimableSamplesStmt),
        WHODBC_FIELD(deleteSampleStmt),
        WHODBC_FIELD(updateSampleStmt),
        WHODBC_FIELD(getSampleInstanceStmt),
        WHODBC_FIELD(selectSamplePerInstanceStmt),
        WHODBC_FIELD(selectNextRelevantStmt),
        WHODBC_FIELD(selectSampleStmt),
        WHODBC_FIELD(deleteInstanceSamplesStmt),
        WHODBC_FIELD(pruneLifespanExpiredStmt),
        WHODBC_FIELD(pruneLifespanExpiredPerInstanceStmt),
        WHODBC_FIELD(findOldestKeepIfPossibleInstanceSampleStmt),
        WHODBC_FIELD(findOldestKeepIfPossibleSampleStmt),
        WHODBC_FIELD(findOldestInstanceSampleStmt),
        WHODBC_FIELD(countInstanceSamplesStmt),
        WHODBC_FIELD(hStmt),
    };
#undef WHODBC_FIELD
    // One failed free makes the result 0, but the loop goes on to the remaining handles. Each
    // field is cleared either way, so a second call skips it.
    int ok = 1;
    for (const Field &f : fields) {
        if (*f.handle == SQL_NULL_HSTMT) continue;
        // SQL_DROP releases the handle itself with its bindings and any open cursor, so this has
        // to run while the connection is still allocated.
        const SQLRETURN rc = history->connection->driver.SQLFreeStmt(*f.handle, SQL_DROP);
        char message[128];
        std::snprintf(message, sizeof message, "drop %s", f.name);
        if (!WriterHistoryOdbcPlugin_handleODBCError(
                nullptr, rc, WRITERHISTORY_ODBC_HANDLE_STMT, *f.handle, history->connection, 0, 1,
                "WriterHistoryOdbcPlugin_handleCleanup", message))
            ok = 0;
        *f.handle = SQL_NULL_HSTMT;
    }
    return ok;
}
