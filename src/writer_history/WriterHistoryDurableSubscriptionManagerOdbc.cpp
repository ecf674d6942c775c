/* The DS table part of the durable subscription manager.
 *
 * Design notes
 *  - One unit for the interval bound: maxIntervals is the byte size of the
 *    table's VARBINARY column, of the buffer and of both bindings, so a row
 *    written is always a row that fits and a row read back always fits the
 *    buffer; the list is cut at the last whole 16-byte interval.
 *  - A row read back is outside input: a length indicator above the
 *    buffer, a length that is not a whole number of intervals, or a
 *    truncated fetch fails the restore instead of being trusted.
 *  - The cursor of the select by name stays open while the visitor, which
 *    reads each record's own row through the select by name and GUID, runs
 *    for each of its rows (two statements of the one connection); the
 *    fetched GUID is copied out before the shared buffers are filled
 *    again.
 *  - Nothing here calls the manager: rows go to the visitor it passes. */
#include "writer_history/WriterHistoryDurableSubscriptionManagerOdbc.h"

#include "writer_history/WriterHistoryLog.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTables.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

// Groups the log calls below under one submodule; both macros pass it on.
constexpr int SHARED_BIT = WRITERHISTORY_SUBMODULE_MASK_SHARED;

// Logs at exception level and continues. It serves as the base of DSO_FATAL and does not itself
// change control flow.
#define DSO_LOG(CONTEXT, ...) \
    WriterHistoryLog_logContext(JIX_LOG_BIT_EXCEPTION, SHARED_BIT, (CONTEXT), __VA_ARGS__)
// Logs and then runs the assertion hook. It does not return from the caller, so each use below
// sets its own failure result. The do/while wrapper makes it one statement, so it can stand in an
// unbraced if.
#define DSO_FATAL(CONTEXT, ...)        \
    do {                               \
        DSO_LOG(CONTEXT, __VA_ARGS__); \
        JIXLog_onAssert();             \
    } while (0)

// Size of one interval in the stored column. The length of a row's interval data has to be a
// multiple of it: 48 bytes are three intervals, while 40 bytes leave 8 over and fail the restore.
constexpr int INTERVAL_BYTES = 16;

// The binding holds the address of d->name, not its text. The buffer is filled before each execute
// and the driver reads it then. With no indicator, ODBC takes the value as a null-terminated
// string, so whoever fills the buffer must terminate it.
WriterHistoryOdbcBinding nameParameter(WriterHistoryDurableSubscriptionDatabase *d)
{
    return {"ds_name", SQL_C_CHAR, SQL_VARCHAR, 0, d->name, 0, nullptr};
}
WriterHistoryOdbcBinding guidParameter(WriterHistoryDurableSubscriptionDatabase *d)
{
    // Binary data has no terminator, so the length comes through the indicator, which
    // createDatabase sets to 16 and no code here changes afterwards.
    return {"dw_virtual_guid",         SQL_C_BINARY, SQL_BINARY, 0, d->guid, 16,
            &d->guidParameterIndicator};
}
WriterHistoryOdbcBinding snParameter(WriterHistoryDurableSubscriptionDatabase *d)
{
    // A fixed-size 64-bit integer needs neither a buffer length nor an indicator. The select
    // statements bind the same d->sn as a column, so a fetch overwrites a value that was put there
    // for a write.
    return {"last_proto_ack_sn", SQL_C_SBIGINT, SQL_BIGINT, 0, &d->sn, 0, nullptr};
}
WriterHistoryOdbcBinding intervalParameter(WriterHistoryDurableSubscriptionDatabase *d)
{
    // The indicator is set again by fillRow for each row: the number of bytes in use, or
    // SQL_NULL_DATA for an empty set. The buffer address is taken here, so the buffer must exist
    // before a statement is built.
    return {"ack_sn_interval_list",
            SQL_C_BINARY,
            SQL_VARBINARY,
            0,
            d->intervals,
            d->intervalBufferSize,
            &d->intervalParameterIndicator};
}

/* Returns: 1 when rc is success (no data too when noData), else 0 (logged
 * with operation). */
int judge(const WriterHistoryDurableSubscriptionDatabase *d, SQLRETURN rc, SQLHSTMT statement,
          int noData, const char *context, const char *operation)
{
    // The statement passed in must be the one the driver call ran on, since ODBC keeps the
    // diagnostics of a failed call on that handle. With noData 0, SQL_NO_DATA counts as a failure,
    // so callers for whom an empty result is normal test for it first or pass 1.
    return WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_STMT,
                                                   statement, d->connection, noData, 1, context,
                                                   operation);
}

// SQL_CLOSE ends the result set but keeps the prepared text and the bindings, so the statement can
// be executed again. Executing a statement whose cursor is still open is an error in ODBC, which
// is why the readers below close it on their way out. A failed close is logged and does not change
// the caller's result.
void closeCursor(const WriterHistoryDurableSubscriptionDatabase *d, SQLHSTMT statement,
                 const char *context)
{
    judge(d, d->connection->driver.SQLFreeStmt(statement, SQL_CLOSE), statement, 0, context,
          "close SELECT stmt");
}

// Frees the handle for good and resets the field, so a second call on the same field does nothing.
// Handles that were not built must read as SQL_NULL_HSTMT, because deletion also runs over a
// partly built set.
void dropStatement(const WriterHistoryDurableSubscriptionDatabase *d, SQLHSTMT *statement)
{
    if (*statement == SQL_NULL_HSTMT) return;
    d->connection->driver.SQLFreeStmt(*statement, SQL_DROP); /* not logged, ignored */
    *statement = SQL_NULL_HSTMT;
}

// Common last step of the create functions. The parameter and column arrays are locals of the
// callers, but the addresses inside them point into the database structure, which must therefore
// stay in place as long as the statements live. A text that did not fit is reported through fits
// rather than checked by each caller.
int build(WriterHistoryDurableSubscriptionManager *m, SQLHSTMT *field, const char *text, int fits,
          const WriterHistoryOdbcBinding *parameters, int parameterCount,
          const WriterHistoryOdbcBinding *columns, int columnCount, const char *context)
{
    WriterHistoryDurableSubscriptionDatabase *d = m->database;
    return WriterHistoryOdbcStatement_buildOnConnection(
        d->connection, d->tableSuffix, field, WRITERHISTORY_ODBC_ON_REGULAR, text, fits,
        "sql string too long", parameters, parameterCount, columns, columnCount, context);
}

/* Returns: 1 when the last fetch on statement reported a truncated column
 * (SQLSTATE 01004). */
int wasTruncated(const WriterHistoryDurableSubscriptionDatabase *d, SQLHSTMT statement)
{
    // Five characters of SQLSTATE and the terminator; the comparison below uses the five
    // characters only.
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[256];
    SQLSMALLINT length = 0;
    // SQLError removes each record it returns, so the loop ends once the list is empty. The
    // records read here are gone for later readers of this handle, so the caller asks only after
    // SQL_SUCCESS_WITH_INFO and leaves the records of real errors in place.
    while (
        SQL_SUCCEEDED(d->connection->driver.SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, statement, state,
                                                     &native, message, sizeof message, &length))) {
        if (std::memcmp(state, "01004", 5) == 0) return 1;
    }
    return 0;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Statements */

int WriterHistoryDurableSubscriptionManager_createInsertDurSubStatement(
    WriterHistoryDurableSubscriptionManager *m)
{
    WriterHistoryDurableSubscriptionDatabase *d = m->database;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = WriterHistoryOdbcStatement_format(
        text, sizeof text,
        "INSERT INTO " WRITERHISTORY_ODBC_TABLE_DURABLE_SUBSCRIPTIONS
        "%s (ds_name,dw_virtual_guid,last_proto_ack_sn,ack_sn_interval_list) "
        "VALUES (?,?,?,?)",
        d->tableSuffix);
    // Parameters are matched to the question marks by position, so this order must follow the
    // column list in the text.
    const WriterHistoryOdbcBinding parameters[] = {nameParameter(d), guidParameter(d),
                                                   snParameter(d), intervalParameter(d)};
    return build(m, &d->insertStatement, text, fits, parameters, 4, nullptr, 0,
                 "WriterHistoryDurableSubscriptionManager_createInsertDurSubStatement");
}

int WriterHistoryDurableSubscriptionManager_createUpdateDurSubStatement(
    WriterHistoryDurableSubscriptionManager *m)
{
    WriterHistoryDurableSubscriptionDatabase *d = m->database;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = WriterHistoryOdbcStatement_format(
        text, sizeof text,
        "UPDATE " WRITERHISTORY_ODBC_TABLE_DURABLE_SUBSCRIPTIONS
        "%s SET last_proto_ack_sn = ?,ack_sn_interval_list = ? WHERE ds_name = ? AND "
        "dw_virtual_guid = ?",
        d->tableSuffix);
    // The order differs from the INSERT: the two SET values come first, then the two key values of
    // the WHERE clause. Swapping entries would write to or search the wrong columns.
    const WriterHistoryOdbcBinding parameters[] = {snParameter(d), intervalParameter(d),
                                                   nameParameter(d), guidParameter(d)};
    return build(m, &d->updateStatement, text, fits, parameters, 4, nullptr, 0,
                 "WriterHistoryDurableSubscriptionManager_createUpdateDurSubStatement");
}

// Builds one of two SELECTs from one text. With byName 1 it takes the name and also returns the
// GUID, to list a subscription's rows; with byName 0 it takes name and GUID and returns one
// record's state. They are separate statements because the second runs while the cursor of the
// first is open.
int WriterHistoryDurableSubscriptionManager_createSelectDurSubVirtualWriterStatement(
    WriterHistoryDurableSubscriptionManager *m, int byName)
{
    WriterHistoryDurableSubscriptionDatabase *d = m->database;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = WriterHistoryOdbcStatement_format(
        text, sizeof text,
        "SELECT last_proto_ack_sn, ack_sn_interval_list %s "
        "FROM " WRITERHISTORY_ODBC_TABLE_DURABLE_SUBSCRIPTIONS "%s WHERE ds_name = ? %s",
        byName ? ",dw_virtual_guid" : "", d->tableSuffix, byName ? "" : "AND dw_virtual_guid = ?");
    // Both arrays hold the longer case and the counts passed to build cut them: byName 1 uses one
    // parameter and three columns, byName 0 uses two parameters and two columns. This works
    // because the GUID is the last entry in both arrays and the last column in the text.
    const WriterHistoryOdbcBinding parameters[] = {nameParameter(d), guidParameter(d)};
    // Columns land in the buffers that the parameters read from, but with indicators of their own,
    // so a fetch does not disturb the lengths bound for INSERT and UPDATE.
    const WriterHistoryOdbcBinding columns[] = {
        {"last_proto_ack_sn", SQL_C_SBIGINT, 0, 0, &d->sn, 0, nullptr},
        {"ack_sn_interval_list", SQL_C_BINARY, 0, 0, d->intervals, d->intervalBufferSize,
         &d->intervalColumnIndicator},
        {"dw_virtual_guid", SQL_C_BINARY, 0, 0, d->guid, 16, &d->guidColumnIndicator}};
    return build(
        m, byName ? &d->selectByNameStatement : &d->selectByNameAndGuidStatement, text, fits,
        parameters, byName ? 1 : 2, columns, byName ? 3 : 2,
        "WriterHistoryDurableSubscriptionManager_createSelectDurSubVirtualWriterStatement");
}

int WriterHistoryDurableSubscriptionManager_createDeleteDurSubStatement(
    WriterHistoryDurableSubscriptionManager *m)
{
    WriterHistoryDurableSubscriptionDatabase *d = m->database;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = WriterHistoryOdbcStatement_format(
        text, sizeof text,
        "DELETE FROM " WRITERHISTORY_ODBC_TABLE_DURABLE_SUBSCRIPTIONS "%s WHERE ds_name = ?",
        d->tableSuffix);
    // One name covers the rows of all virtual writers of that subscription, so a single execute
    // removes the whole subscription.
    const WriterHistoryOdbcBinding parameters[] = {nameParameter(d)};
    return build(m, &d->deleteStatement, text, fits, parameters, 1, nullptr, 0,
                 "WriterHistoryDurableSubscriptionManager_createDeleteDurSubStatement");
}

int WriterHistoryDurableSubscriptionManager_createSelectAllDurSubStatement(
    WriterHistoryDurableSubscriptionManager *m)
{
    WriterHistoryDurableSubscriptionDatabase *d = m->database;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = WriterHistoryOdbcStatement_format(
        text, sizeof text,
        "SELECT DISTINCT ds_name FROM " WRITERHISTORY_ODBC_TABLE_DURABLE_SUBSCRIPTIONS "%s ",
        d->tableSuffix);
    // The fetched name goes into the same d->name that the DELETE reads as its parameter. The two
    // statements therefore cannot be interleaved without copying the names out first.
    const WriterHistoryOdbcBinding columns[] = {
        {"ds_name", SQL_C_CHAR, 0, 0, d->name, sizeof d->name, &d->nameIndicator}};
    return build(m, &d->selectNamesStatement, text, fits, nullptr, 0, columns, 1,
                 "WriterHistoryDurableSubscriptionManager_createSelectAllDurSubStatement");
}

/* ------------------------------------------------------------------------
 * Creation and deletion */

int WriterHistoryDurableSubscriptionManager_createDatabase(
    WriterHistoryDurableSubscriptionManager *m, const char *tableSuffix,
    WriterHistoryOdbcConnection *connection)
{
    static const char *const CONTEXT = "WriterHistoryDurableSubscriptionManager_new";
    WriterHistoryDurableSubscriptionDatabase *d = nullptr;
    // The suffix length is checked before the copy into the fixed field below, which relies on it.
    if (m->maxIntervals <= 0 || tableSuffix == nullptr ||
        std::strlen(tableSuffix) > WRITERHISTORY_ODBC_SUFFIX_LENGTH) {
        DSO_FATAL(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s, "database stmt");
        return 0;
    }
    if (JIXOsapiHeap_allocateStructure(&d, WriterHistoryDurableSubscriptionDatabase) == nullptr) {
        DSO_FATAL(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "database stmt");
        return 0;
    }
    // Attached before anything else can fail. Each later return of 0 leaves the partly built
    // structure in m->database, where deleteDatabase finds and frees it.
    m->database = d;
    d->connection = connection;
    std::strcpy(d->tableSuffix, tableSuffix);
    d->guidParameterIndicator = 16;
    d->guidColumnIndicator = 16;
    // Size and buffer must be set before the statements are built, because the bindings copy the
    // size and the buffer address. With maxIntervals 100 the buffer has 100 bytes, room for six
    // whole intervals (96 bytes).
    d->intervalBufferSize = m->maxIntervals;
    d->intervalParameterIndicator = m->maxIntervals;
    d->intervalColumnIndicator = m->maxIntervals;
    if (JIXOsapiHeap_allocateArray(&d->intervals, m->maxIntervals, char) == nullptr) {
        DSO_FATAL(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "interval buffer");
        return 0;
    }
    // The first failure stops the chain; the statements built so far stay in their fields until
    // deleteDatabase drops them.
    if (!WriterHistoryDurableSubscriptionManager_createInsertDurSubStatement(m) ||
        !WriterHistoryDurableSubscriptionManager_createUpdateDurSubStatement(m) ||
        !WriterHistoryDurableSubscriptionManager_createSelectDurSubVirtualWriterStatement(m, 0) ||
        !WriterHistoryDurableSubscriptionManager_createSelectDurSubVirtualWriterStatement(m, 1) ||
        !WriterHistoryDurableSubscriptionManager_createDeleteDurSubStatement(m) ||
        !WriterHistoryDurableSubscriptionManager_createSelectAllDurSubStatement(m)) {
        DSO_FATAL(CONTEXT, &JIX_LOG_INIT_FAILURE_s, "database stmt");
        return 0;
    }
    return 1;
}

// Works on a fully built, partly built or absent database part, and leaves m->database NULL so
// that a repeated call returns at once. The connection is borrowed and is not closed here, but it
// must still be open, since dropping the statements goes through its driver.
void WriterHistoryDurableSubscriptionManager_deleteDatabase(
    WriterHistoryDurableSubscriptionManager *m)
{
    WriterHistoryDurableSubscriptionDatabase *d = m->database;
    if (d == nullptr) return;
    dropStatement(d, &d->insertStatement);
    dropStatement(d, &d->updateStatement);
    dropStatement(d, &d->selectByNameAndGuidStatement);
    dropStatement(d, &d->selectByNameStatement);
    dropStatement(d, &d->deleteStatement);
    dropStatement(d, &d->selectNamesStatement);
    if (d->intervals != nullptr) JIXOsapiHeap_freeArray(d->intervals);
    JIXOsapiHeap_freeStructure(d);
    m->database = nullptr;
}

/* ------------------------------------------------------------------------
 * Rows */

namespace {

/* Fills the shared name and GUID buffers with the key of s and r. */
void fillKey(WriterHistoryDurableSubscriptionDatabase *d, const WriterHistoryDurableSubscription *s,
             const WriterHistoryDurableSubscriptionVirtualWriter *r)
{
    // Clearing first supplies the terminator and removes the tail of a longer earlier name:
    // writing "orders" over "orders_eu" without it would still read "orders_eu". At most size - 1
    // characters are copied, so the last byte stays zero.
    std::memset(d->name, 0, sizeof d->name);
    std::memcpy(d->name, s->name, strnlen(s->name, sizeof d->name - 1));
    std::memcpy(d->guid, &r->virtualGuid, sizeof d->guid);
}

/* Fills the shared buffers with the row of s and r. Returns: 1, or 0
 * (logged). */
int fillRow(WriterHistoryDurableSubscriptionDatabase *d, const WriterHistoryDurableSubscription *s,
            const WriterHistoryDurableSubscriptionVirtualWriter *r, const char *context)
{
    fillKey(d, s, r);
    // The length starts as the capacity of the buffer; after the call it is taken as the number of
    // bytes to bind.
    REDABuffer out = {static_cast<int32_t>(d->intervalBufferSize), d->intervals};
    if (!REDASequenceNumberIntervalList_toBuffer(&r->acknowledged, &out,
                                                 static_cast<int>(d->intervalBufferSize), 1, 1)) {
        DSO_FATAL(context, &JIX_LOG_ANY_FAILURE_s, "persist durable subscription");
        return 0;
    }
    // An empty set is stored as SQL NULL instead of a zero-length value. The reader maps NULL back
    // to length 0, so both forms give an empty list.
    d->intervalParameterIndicator = out.length > 0 ? out.length : SQL_NULL_DATA;
    d->sn = REDASequenceNumber_toInt64(&r->lastProtocolAckSn);
    return 1;
}

/* Returns: 1 when the table holds the row of s and r, 0 when not, -1 on
 * an error (logged). The shared buffers are overwritten. */
int rowIsStored(WriterHistoryDurableSubscriptionDatabase *d,
                const WriterHistoryDurableSubscription *s,
                const WriterHistoryDurableSubscriptionVirtualWriter *r, const char *context)
{
    const SQLHSTMT statement = d->selectByNameAndGuidStatement;
    fillKey(d, s, r);
    if (!judge(d, d->connection->driver.SQLExecute(statement), statement, 0, context,
               "execute SELECT stmt"))
        return -1;
    // No row is a normal answer here and is sorted out before judge, which would treat it as an
    // error. The fetched values are not used; only the existence of the row counts.
    const SQLRETURN rc = d->connection->driver.SQLFetch(statement);
    const int stored = rc == SQL_NO_DATA
                           ? 0
                           : (judge(d, rc, statement, 0, context, "fetch dur sub state") ? 1 : -1);
    closeCursor(d, statement, context);
    return stored;
}

}  // namespace

// Writes one record's state, as an UPDATE when r->persisted says that a row exists and otherwise
// as an INSERT. An UPDATE that reports zero rows is followed by a lookup, and if the row is really
// gone the INSERT path writes it anew. Returns 1 when the row is stored, 0 on a failure.
int WriterHistoryDurableSubscriptionManager_persistDurSubState(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    WriterHistoryDurableSubscriptionVirtualWriter *r)
{
    static const char *const CONTEXT = "WriterHistoryDurableSubscriptionManager_persistDurSubState";
    WriterHistoryDurableSubscriptionDatabase *d = m->database;
    // Must come before either execute, since both statements read their values from the shared
    // buffers at that moment.
    if (!fillRow(d, s, r, CONTEXT)) return 0;
    const DLDRIVEROdbc &odbc = d->connection->driver;
    if (r->persisted) {
        if (!judge(d, odbc.SQLExecute(d->updateStatement), d->updateStatement, 0, CONTEXT,
                   "execute UPDATE stmt"))
            return 0;
        /* No row changed: the row holds these values already (a DBMS that
         * counts changed rows only), or it is gone because a rollback took
         * its INSERT back; only then is it written anew. A count the driver
         * cannot give keeps the UPDATE. */
        SQLLEN rows = -1;
        if (!SQL_SUCCEEDED(odbc.SQLRowCount(d->updateStatement, &rows)) || rows != 0) return 1;
        // This lookup fetches into d->sn and d->intervals, so the values prepared above are lost
        // when a row is found and must not be relied on afterwards.
        const int stored = rowIsStored(d, s, r, CONTEXT);
        // 1 means that the row is there and the state counts as written, -1 is a failed lookup and
        // returns 0, and 0 goes on to the INSERT.
        if (stored != 0) return stored > 0 ? 1 : 0;
        if (!fillRow(d, s, r, CONTEXT)) return 0;
        // Cleared before the INSERT is tried, so that if it fails the next call starts with an
        // INSERT again and not with an UPDATE of a row that does not exist.
        r->persisted = 0;
    }
    if (!judge(d, odbc.SQLExecute(d->insertStatement), d->insertStatement, 0, CONTEXT,
               "execute INSERT stmt"))
        return 0;
    r->persisted = 1;
    return 1;
}

// Reads the stored state of one record into r. A missing row is a success with *found 0 and r
// unchanged; a bad row returns 0 with *found 0, and r may then be partly filled. It leaves
// r->persisted alone, so the caller has to act on *found.
int WriterHistoryDurableSubscriptionManager_readDurSubVirtualWriterRow(
    WriterHistoryDurableSubscriptionManager *m, int *found, WriterHistoryDurableSubscription *s,
    WriterHistoryDurableSubscriptionVirtualWriter *r)
{
    static const char *const CONTEXT =
        "WriterHistoryDurableSubscriptionManager_restoreDurSubVirtualWriterState";
    WriterHistoryDurableSubscriptionDatabase *d = m->database;
    const DLDRIVEROdbc &odbc = d->connection->driver;
    const SQLHSTMT statement = d->selectByNameAndGuidStatement;
    *found = 0;
    fillKey(d, s, r);
    if (!judge(d, odbc.SQLExecute(statement), statement, 0, CONTEXT, "execute SELECT stmt"))
        return 0;
    // Cleared so that a length left by an earlier fetch cannot pass for the length of this row.
    d->intervalColumnIndicator = 0;
    const SQLRETURN rc = odbc.SQLFetch(statement);
    int ok = 1;
    if (rc == SQL_NO_DATA) {
        closeCursor(d, statement, CONTEXT);
        return 1;
    }
    // Asked before judge because a truncated fetch still counts as a success in ODBC and would
    // otherwise go through with a shortened list.
    const int truncated = rc == SQL_SUCCESS_WITH_INFO && wasTruncated(d, statement);
    if (!judge(d, rc, statement, 0, CONTEXT, "fetch dur sub state")) {
        closeCursor(d, statement, CONTEXT);
        return 0;
    }
    // NULL is what fillRow writes for an empty set, so it becomes length 0. Other negative
    // indicators, such as SQL_NO_TOTAL, stay negative and are rejected by the next test.
    const SQLLEN used =
        d->intervalColumnIndicator == SQL_NULL_DATA ? 0 : d->intervalColumnIndicator;
    if (truncated || used < 0 || used > d->intervalBufferSize || used % INTERVAL_BYTES != 0) {
        ok = 0;
    } else {
        r->lastProtocolAckSn = REDASequenceNumber_fromInt64(d->sn);
        const REDABuffer in = {static_cast<int32_t>(used), d->intervals};
        if (!REDASequenceNumberIntervalList_fromBuffer(&r->acknowledged, &in)) ok = 0;
    }
    // Closed before the outcome is examined, so the good and the bad row leave the statement ready
    // for the next execute.
    closeCursor(d, statement, CONTEXT);
    if (!ok) {
        DSO_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "restore dur sub state");
        return 0;
    }
    *found = 1;
    return 1;
}

// Calls the visitor once for each stored row of the subscription, passing only the row's GUID. The
// visitor returns 0 to stop, which makes the whole call fail; a subscription without rows is a
// success. Rows come in no set order, since the SELECT has no ORDER BY.
int WriterHistoryDurableSubscriptionManager_visitDurSubRows(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    const WriterHistoryDurableSubscriptionRowVisitor *visitor)
{
    static const char *const CONTEXT = "WriterHistoryDurableSubscriptionManager_restoreDurSubState";
    WriterHistoryDurableSubscriptionDatabase *d = m->database;
    const DLDRIVEROdbc &odbc = d->connection->driver;
    const SQLHSTMT statement = d->selectByNameStatement;
    // The name is needed only up to the execute. The visitor may overwrite d->name later without
    // changing the result set that is already open.
    std::memset(d->name, 0, sizeof d->name);
    std::memcpy(d->name, s->name, strnlen(s->name, sizeof d->name - 1));
    if (!judge(d, odbc.SQLExecute(statement), statement, 0, CONTEXT, "execute SELECT stmt")) {
        closeCursor(d, statement, CONTEXT);
        return 0;
    }
    int ok = 1;
    for (;;) {
        const SQLRETURN rc = odbc.SQLFetch(statement);
        if (rc == SQL_NO_DATA) break;
        if (!judge(d, rc, statement, 1, CONTEXT, "fetch virtual writer state")) {
            ok = 0;
            break;
        }
        // A NULL or a GUID of another length would leave part of the buffer holding older bytes,
        // so it ends the restore instead of being used as a key.
        if (d->guidColumnIndicator != 16) {
            DSO_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "restore dur sub state");
            ok = 0;
            break;
        }
        MIGRtpsGuid guid; /* copied out: the visit may fill the shared buffers again */
        std::memcpy(&guid, d->guid, sizeof guid);
        if (!visitor->onRow(visitor->context, &guid)) {
            ok = 0;
            break;
        }
    }
    // Reached from the end of the rows and from each failure in the loop, so the statement can be
    // executed again in every case.
    closeCursor(d, statement, CONTEXT);
    return ok;
}

// Works in two passes: it first collects the names that the visitor does not know, then closes the
// cursor and deletes their rows. The visitor is called for each fetched name, known ones included,
// so it can do its own work on those. Returns 1, or 0 after the first error.
int WriterHistoryDurableSubscriptionManager_deleteUnknownDurSubRows(
    WriterHistoryDurableSubscriptionManager *m,
    const WriterHistoryDurableSubscriptionNameVisitor *visitor)
{
    static const char *const CONTEXT = "WriterHistoryDurableSubscriptionManager_syncDurSubWithDb";
    WriterHistoryDurableSubscriptionDatabase *d = m->database;
    const DLDRIVEROdbc &odbc = d->connection->driver;
    // Holds unknown names between the passes, in subscription buffers borrowed from the manager's
    // pool. These are plain name carriers: they are not entered in the manager's subscription
    // list, and the second pass returns them.
    REDAInlineList unknown;
    REDAInlineList_init(&unknown);
    int ok = judge(d, odbc.SQLExecute(d->selectNamesStatement), d->selectNamesStatement, 0, CONTEXT,
                   "execute SELECT stmt");
    while (ok) {
        const SQLRETURN rc = odbc.SQLFetch(d->selectNamesStatement);
        if (rc == SQL_NO_DATA) break;
        if (!judge(d, rc, d->selectNamesStatement, 1, CONTEXT, "fetch dur sub")) {
            ok = 0;
            break;
        }
        // Terminates the text even when the name fills the buffer, before the visitor reads it as
        // a string.
        d->name[sizeof d->name - 1] = '\0';
        if (d->nameIndicator == SQL_NULL_DATA) d->name[0] = '\0';
        if (visitor->isKnown(visitor->context, d->name)) continue;
        WriterHistoryDurableSubscription *t = static_cast<WriterHistoryDurableSubscription *>(
            REDAFastBufferPool_getBuffer(m->subscriptionPool));
        // The pool gave no buffer. The collection ends with an error, and the second pass then
        // returns the collected buffers without deleting any rows.
        if (t == nullptr) {
            DSO_FATAL(CONTEXT, &JIX_LOG_GET_FAILURE_s, "durable subscription");
            ok = 0;
            break;
        }
        // A pool buffer can hold data of an earlier user, so the list node is cleared before it is
        // linked.
        std::memset(static_cast<void *>(t), 0, sizeof *t);
        std::memcpy(t->name, d->name, sizeof t->name);
        REDAInlineList_addNodeToBackEA(&unknown, &t->node);
    }
    // The DELETEs start after the cursor on the same table is closed, so they cannot affect rows
    // that are still being fetched.
    closeCursor(d, d->selectNamesStatement, CONTEXT);
    // The loop runs to the end even after a failure, because each collected buffer has to go back
    // to the pool. With three names and a failed second DELETE, the first name is deleted, the
    // third is skipped and all three buffers are returned.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&unknown)) {
        // Unlinked before the buffer is returned, since the list must not point into memory that
        // the pool may hand out again.
        REDAInlineList_removeNodeEA(&unknown, n);
        // The cast relies on node being the first member of WriterHistoryDurableSubscription;
        // moving that member would break it.
        WriterHistoryDurableSubscription *t =
            reinterpret_cast<WriterHistoryDurableSubscription *>(n);
        if (ok) {
            std::memcpy(d->name, t->name, sizeof d->name);
            // No data is accepted here: if the rows of this name have disappeared since the names
            // were read, the goal is already reached.
            ok = judge(d, odbc.SQLExecute(d->deleteStatement), d->deleteStatement, 1, CONTEXT,
                       "execute DELETE stmt");
        }
        REDAFastBufferPool_returnBuffer(m->subscriptionPool, t);
    }
    return ok;
}
