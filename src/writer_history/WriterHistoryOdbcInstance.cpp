/* The instance-table statements.
 *
 * The instance row, as the insert and the whole-row selects list it:
 * instance_key_hash, registered, disposed, key_data_N (one per key-data
 * entry of non-zero size, in entry order, named by the entry's number),
 * next_deadline, dispose, alive. Only the checked table suffix and the
 * column numbers are spliced into the texts; every value is bound. */
#include "writer_history/WriterHistoryOdbcInstance.h"
#include "writer_history/WriterHistoryOdbcSample.h"

#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTables.h"

#include <cstring>

namespace {

constexpr int ROW_MAX = 6 + WRITERHISTORY_ODBC_MAX_DATA_COLUMNS;

#define FORMAT(...) WriterHistoryOdbcStatement_format(text, sizeof text, __VA_ARGS__)

/* The key-data column list ("key_data_0,key_data_2,") and, when
 * placeholders is set, as many "?,". Returns: 1, or 0 after logging
 * "key_data string too long". */
int keyDataLists(const WriterHistoryOdbc *h, char *columns, char *placeholders,
                 const char *context)
{
    if (WriterHistoryOdbcStatement_columnList(h->keyDataColumns, "key_data", columns,
                                              WRITERHISTORY_ODBC_KEY_DATA_LIST_SIZE, placeholders,
                                              WRITERHISTORY_ODBC_KEY_DATA_LIST_SIZE))
        return 1;
    WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "key_data string too long");
    return 0;
}

WriterHistoryOdbcBinding keyHashBinding(WriterHistoryOdbc *h, uint8_t *value, int column)
{
    return {"instance_key_hash", SQL_C_BINARY, SQL_BINARY, 0, value, 20,
            column ? &h->instanceKeyHashColumnLength : &h->instanceKeyHashParamLength};
}

WriterHistoryOdbcBinding bigint(const char *name, int64_t *value)
{
    return {name, SQL_C_SBIGINT, SQL_BIGINT, 0, value, 0, nullptr};
}

/* The instance row into out; nextDeadline is the parameter or the column
 * field. Returns: the number of bindings. */
int instanceRow(WriterHistoryOdbc *h, int column, WriterHistoryOdbcBinding *out)
{
    WriterHistoryOdbcStagingInstance &i = h->currentInstance;
    int n = 0;
    out[n++] = keyHashBinding(h, i.keyHash, column);
    out[n++] = {"registered", SQL_C_SLONG, SQL_INTEGER, 0, &i.registered, 0, nullptr};
    out[n++] = {"disposed", SQL_C_UTINYINT, SQL_TINYINT, 0, &i.disposed, 0, nullptr};
    for (int k = 0; k < h->keyDataColumns.count; ++k) {
        const WriterHistoryOdbcDataColumn &e = h->keyDataColumns.entries[k];
        if (e.maxSize == 0) continue;
        out[n++] = {"key_data",         SQL_C_BINARY, SQL_VARBINARY,        0, i.keyData[k],
                    static_cast<SQLLEN>(e.maxSize), &h->keyDataLengths[k]};
    }
    out[n++] = bigint("next_deadline", column ? &h->nextDeadlineColumn : &h->nextDeadlineParam);
    out[n++] = bigint("dispose", &h->dispose);
    out[n++] = bigint("alive", &h->alive);
    return n;
}

int prepare(WriterHistoryOdbc *h, SQLHSTMT *field, WriterHistoryOdbcConnectionKind on,
            const char *text, int fits, const WriterHistoryOdbcBinding *parameters,
            int parameterCount, const WriterHistoryOdbcBinding *columns, int columnCount,
            const char *context)
{
    h->instanceKeyHashParamLength = 20;
    h->instanceKeyHashColumnLength = 20;
    return WriterHistoryOdbcStatement_build(h, field, on, text, fits, "sql string too long",
                                            parameters, parameterCount, columns, columnCount,
                                            context);
}

/* A whole-row select: "SELECT <row> FROM WI<suffix><tail>". */
int buildRowSelect(WriterHistoryOdbc *h, SQLHSTMT *field, WriterHistoryOdbcConnectionKind on,
                   const char *tail, int lookup, const char *context)
{
    char keyData[WRITERHISTORY_ODBC_KEY_DATA_LIST_SIZE];
    if (!keyDataLists(h, keyData, nullptr, context)) return 0;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT(
        "SELECT instance_key_hash,registered,disposed,%snext_deadline,dispose,alive "
        "FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES "%s%s",
        keyData, h->tableSuffix, tail);
    WriterHistoryOdbcBinding columns[ROW_MAX];
    const int count = instanceRow(h, 1, columns);
    const WriterHistoryOdbcBinding key = keyHashBinding(h, h->instanceKeyHash, 0);
    return prepare(h, field, on, text, fits, &key, lookup ? 1 : 0, columns, count, context);
}

/* A select of key hashes (and optionally one more BIGINT column). */
int buildKeySelect(WriterHistoryOdbc *h, SQLHSTMT *field, WriterHistoryOdbcConnectionKind on,
                   const char *text, int fits, const WriterHistoryOdbcBinding *second,
                   const WriterHistoryOdbcBinding *parameter, const char *context)
{
    WriterHistoryOdbcBinding columns[2] = {keyHashBinding(h, h->currentInstance.keyHash, 1)};
    int count = 1;
    if (second != nullptr) columns[count++] = *second;
    return prepare(h, field, on, text, fits, parameter, parameter != nullptr ? 1 : 0, columns,
                   count, context);
}

}  // namespace

int WriterHistoryOdbcPlugin_createSelectInstanceStatement(WriterHistoryOdbc *h)
{
    return buildRowSelect(h, &h->selectInstanceStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT,
                          " ORDER BY instance_key_hash", 0, __func__);
}

int WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(WriterHistoryOdbc *h)
{
    return buildRowSelect(h, &h->selectInstanceIterationStmt, WRITERHISTORY_ODBC_ON_ITERATION,
                          " WHERE instance_key_hash >= ? ORDER BY instance_key_hash", 1,
                          __func__);
}

int WriterHistoryOdbcPlugin_createSelectUnregisteredInstanceStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits =
        FORMAT("SELECT instance_key_hash,registered FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES
               "%s WHERE registered=%d ORDER BY "
               "instance_key_hash",
               h->tableSuffix, 0);
    return buildKeySelect(h, &h->selectUnregisteredInstanceStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT,
                          text, fits, nullptr, nullptr, __func__);
}

int WriterHistoryOdbcPlugin_createSelectAliveOrDisposedInstancesStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT("SELECT instance_key_hash FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES
                            "%s WHERE registered=1 OR disposed=1 ORDER BY "
                            "instance_key_hash",
                            h->tableSuffix);
    return buildKeySelect(h, &h->selectAliveOrDisposedInstanceStmt,
                          WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits, nullptr, nullptr,
                          __func__);
}

int WriterHistoryOdbcPlugin_createFindInstanceStatement(WriterHistoryOdbc *h)
{
    return buildRowSelect(h, &h->findInstanceStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT,
                          " WHERE instance_key_hash = ? ", 1, __func__);
}

int WriterHistoryOdbcPlugin_createGetInstancesStatement(WriterHistoryOdbc *h)
{
    return buildRowSelect(h, &h->getInstancesStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, "", 0,
                          __func__);
}

int WriterHistoryOdbcPlugin_createInsertInstanceStatement(WriterHistoryOdbc *h)
{
    char keyData[WRITERHISTORY_ODBC_KEY_DATA_LIST_SIZE];
    char marks[WRITERHISTORY_ODBC_KEY_DATA_LIST_SIZE];
    if (!keyDataLists(h, keyData, marks, __func__)) return 0;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits =
        FORMAT("INSERT INTO " WRITERHISTORY_ODBC_TABLE_INSTANCES
               "%s (instance_key_hash,registered,disposed,%snext_deadline,dispose,alive) "
               "VALUES (?,?,?,%s?,?,?)",
               h->tableSuffix, keyData, marks);
    WriterHistoryOdbcBinding parameters[ROW_MAX];
    const int count = instanceRow(h, 0, parameters);
    return prepare(h, &h->insertInstanceStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits,
                   parameters, count, nullptr, 0, __func__);
}

int WriterHistoryOdbcPlugin_rebindInsertInstanceStatement(WriterHistoryOdbc *h)
{
    WriterHistoryOdbcBinding parameters[ROW_MAX];
    const int count = instanceRow(h, 0, parameters);
    return WriterHistoryOdbcStatement_rebindOnSqlite(h, h->insertInstanceStmt, parameters, count, __func__);
}

int WriterHistoryOdbcPlugin_createUpdateInstanceStatement(WriterHistoryOdbc *h, int autocommit)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits =
        FORMAT("UPDATE " WRITERHISTORY_ODBC_TABLE_INSTANCES
               "%s SET registered = ?,disposed = ?,next_deadline = ?,dispose = ?,alive = ? "
               "WHERE instance_key_hash = ?",
               h->tableSuffix);
    WriterHistoryOdbcStagingInstance &i = h->currentInstance;
    const WriterHistoryOdbcBinding parameters[6] = {
        {"registered", SQL_C_SLONG, SQL_INTEGER, 0, &i.registered, 0, nullptr},
        {"disposed", SQL_C_UTINYINT, SQL_TINYINT, 0, &i.disposed, 0, nullptr},
        bigint("next_deadline", &h->nextDeadlineParam),
        bigint("dispose", &h->dispose),
        bigint("alive", &h->alive),
        keyHashBinding(h, i.keyHash, 0)};
    SQLHSTMT *field = autocommit ? &h->updateInstanceAutoStmt : &h->updateInstanceManualStmt;
    const WriterHistoryOdbcConnectionKind on =
        autocommit ? WRITERHISTORY_ODBC_ON_AUTOCOMMIT : WRITERHISTORY_ODBC_ON_REGULAR;
    if (prepare(h, field, on, text, fits, parameters, 6, nullptr, 0, __func__)) return 1;
    /* The regular variant was rolled back by the build; the autocommit one
     * leaves the regular connection clean as well. */
    if (autocommit) {
        const WriterHistoryOdbcConnection *c = h->connection;
        const SQLRETURN rc =
            c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_ROLLBACK);
        WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_DBC,
                                                c->manualCommitConnection, c, 0, 1, __func__,
                                                "failed to rollback transaction");
    }
    return 0;
}

int WriterHistoryOdbcPlugin_createDeleteInstanceStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits =
        FORMAT("DELETE FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES "%s WHERE instance_key_hash = ?",
               h->tableSuffix);
    const WriterHistoryOdbcBinding key = keyHashBinding(h, h->instanceKeyHash, 0);
    return prepare(h, &h->deleteInstanceStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits, &key,
                   1, nullptr, 0, __func__);
}

int WriterHistoryOdbcPlugin_createFindDisposedInstancesStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT("SELECT instance_key_hash FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES
                            "%s WHERE disposed=1",
                            h->tableSuffix);
    return buildKeySelect(h, &h->findDisposedInstancesStmt, WRITERHISTORY_ODBC_ON_ITERATION, text,
                          fits, nullptr, nullptr, __func__);
}

int WriterHistoryOdbcPlugin_createFindOldestDisposedInstanceStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits =
        FORMAT("SELECT instance_key_hash, dispose FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES
               "%s WHERE disposed=1 ORDER BY dispose ASC",
               h->tableSuffix);
    const WriterHistoryOdbcBinding dispose = bigint("dispose", &h->dispose);
    return buildKeySelect(h, &h->findOldestDisposedInstanceStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT,
                          text, fits, &dispose, nullptr, __func__);
}

int WriterHistoryOdbcPlugin_createFindOldestAliveInstanceStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits =
        FORMAT("SELECT instance_key_hash, alive FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES
               "%s WHERE registered=1 AND disposed=0 ORDER BY "
               "alive ASC",
               h->tableSuffix);
    const WriterHistoryOdbcBinding alive = bigint("alive", &h->alive);
    return buildKeySelect(h, &h->findOldestAliveInstanceStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT,
                          text, fits, &alive, nullptr, __func__);
}

int WriterHistoryOdbcPlugin_createUpdateNextDeadlineStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT("UPDATE " WRITERHISTORY_ODBC_TABLE_INSTANCES
                            "%s SET next_deadline=? WHERE registered = 1 AND disposed = 0 AND "
                            "next_deadline <= ?",
                            h->tableSuffix);
    const WriterHistoryOdbcBinding parameters[2] = {bigint("next_deadline", &h->nextDeadlineParam),
                                                    bigint("now", &h->now)};
    return prepare(h, &h->updateNextDeadlineStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits,
                   parameters, 2, nullptr, 0, __func__);
}

int WriterHistoryOdbcPlugin_createEarliestDeadlineStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT("SELECT next_deadline FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES
                            "%s WHERE registered = 1 AND disposed = 0 ORDER BY "
                            "next_deadline ASC",
                            h->tableSuffix);
    const WriterHistoryOdbcBinding column = bigint("next_deadline", &h->nextDeadlineColumn);
    return prepare(h, &h->earliestDeadlineStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits,
                   nullptr, 0, &column, 1, __func__);
}

int WriterHistoryOdbcPlugin_createLastInstanceDeadlineExpiredStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT("SELECT instance_key_hash FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES
                            "%s WHERE registered = 1 AND disposed = 0 AND "
                            "next_deadline <= ? ORDER BY instance_key_hash DESC",
                            h->tableSuffix);
    const WriterHistoryOdbcBinding now = bigint("now", &h->now);
    return buildKeySelect(h, &h->lastInstanceDeadlineExpiredStmt,
                          WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits, nullptr, &now, __func__);
}
