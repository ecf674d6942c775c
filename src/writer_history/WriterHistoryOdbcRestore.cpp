/* Restore of a database history from its writer's rows, and the trimming
 * of the restored sample table to the current resource limits.
 *
 * Conventions of every direct execution here (on hStmt, the autocommit
 * connection): the text is formatted into WRITERHISTORY_ODBC_SQL_SIZE
 * characters ("sql string too long" when it does not fit); the handle's
 * column bindings are released before each new text ("unbind columns");
 * result columns are bound in the order of the step; the cursor is closed
 * afterwards ("close cursor"). Every failure closes the cursors the
 * operation opened, rolls the regular connection back and returns 0.
 *
 * Invariants:
 * 1. sampleCount is the number of rows of WS once the count was read (no
 *    sample is unstored yet): it drops by one for every deletion committed
 *    here, and only then.
 * 2. Each deletion is committed alone on the regular connection, so a later
 *    failure leaves every earlier deletion done.
 * 3. The next sequence number is always above every stored sequence
 *    number and every number the WH row keeps (those of rows a restore
 *    deleted), so the next insert cannot collide with a restored row nor
 *    give a number readers may have had again: a
 *    stored number at the largest value (no number is above it) or below 0
 *    refuses the restore before anything changes, as does any stored value
 *    the history could not read back (longer than the buffer it is read
 *    into, or a fixed-width GUID or key hash of another width). */
#include "writer_history/WriterHistoryOdbcRestore.h"

#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcAdd.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcOperations.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTables.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "platform/Heap.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char *const TOKENS_CONTEXT = "WriterHistoryOdbcRestore_restoreCryptoTokens";
const char *const INSTANCES_CONTEXT = "WriterHistoryOdbcRestore_restoreInstances";
const char *const SAMPLES_CONTEXT = "WriterHistoryOdbcRestore_restoreSamples";
const char *const PRUNE_INSTANCE_CONTEXT = "WriterHistoryOdbcRestore_pruneInstanceSamples";
const char *const PRUNE_CONTEXT = "WriterHistoryOdbcRestore_pruneSamples";

constexpr int32_t INFINITE_SEC = 0x7FFFFFFF;
constexpr int64_t NO_COHERENT_SET = -1; /* set_first_sn of a sample outside any set */
constexpr int32_t KIND_LAST = WRITERHISTORY_ODBC_KIND_COHERENT_SET_END;

#define FORMAT(...) WriterHistoryOdbcStatement_format(text, sizeof text, __VA_ARGS__)

void fatal(const char *context, const char *what)
{
    WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, what);
}

/* The failure exit of every operation: close the general cursor (its
 * result is not judged, it may have none), roll the regular connection
 * back. Returns: 0. */
int failRestore(WriterHistoryOdbc *h, SQLHSTMT other = nullptr)
{
    const DLDRIVEROdbc &o = h->connection->driver;
    o.SQLFreeStmt(h->hStmt, SQL_CLOSE);
    if (other != nullptr) o.SQLFreeStmt(other, SQL_CLOSE);
    WriterHistoryOdbcPlugin_rollbackTx(h->connection);
    return 0;
}

int judge(WriterHistoryOdbc *h, SQLRETURN rc, SQLHSTMT statement, const char *context,
          const char *operation, int noDataIsSuccess = 0)
{
    return WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_STMT,
                                                   statement, h->connection, noDataIsSuccess, 1,
                                                   context, operation);
}

/* Releases the column bindings of hStmt before a new text. */
int unbind(WriterHistoryOdbc *h, const char *context)
{
    return judge(h, h->connection->driver.SQLFreeStmt(h->hStmt, SQL_UNBIND), h->hStmt, context,
                 "unbind columns");
}

int closeGeneral(WriterHistoryOdbc *h, const char *context)
{
    return WriterHistoryOdbcPlugin_closeCursor(h, h->hStmt, context, "close cursor");
}

/* Runs a query text on hStmt (its bindings released first). */
int query(WriterHistoryOdbc *h, const char *text, const char *context, const char *operation)
{
    if (!unbind(h, context)) return 0;
    return judge(h,
                 h->connection->driver.SQLExecDirect(
                     h->hStmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)), SQL_NTS),
                 h->hStmt, context, operation);
}

/* Runs an update text on hStmt; with checkpointing (the autocommit
 * connection is the regular one) it is committed alone. */
int update(WriterHistoryOdbc *h, const char *text, const char *context, const char *operation)
{
    if (!unbind(h, context)) return 0;
    WriterHistoryOdbcDirectOptions options = {1, 0, "rollback transaction", nullptr, nullptr};
    return WriterHistoryOdbcStatement_executeDirect(h, text, &options, operation, context,
                                                    nullptr) == WRITERHISTORY_ODBC_DIRECT_OK;
}

int bindColumn(WriterHistoryOdbc *h, SQLHSTMT statement, int column, SQLSMALLINT cType, void *value,
               SQLLEN size, SQLLEN *indicator, const char *context, const char *operation)
{
    return judge(h,
                 h->connection->driver.SQLBindCol(statement, static_cast<SQLUSMALLINT>(column),
                                                  cType, value, size, indicator),
                 statement, context, operation);
}

int bindBigint(WriterHistoryOdbc *h, int column, int64_t *value, const char *context,
               const char *operation)
{
    return bindColumn(h, h->hStmt, column, SQL_C_SBIGINT, value, 0, nullptr, context, operation);
}

/* Fetches one row of statement. required: no row is a failure ("no data
 * found"). Returns: 1 with *found, or 0 (logged). */
int fetchRow(WriterHistoryOdbc *h, SQLHSTMT statement, int *found, int required,
             const char *context, const char *operation, SQLRETURN *rcOut = nullptr)
{
    const SQLRETURN rc = h->connection->driver.SQLFetch(statement);
    if (rcOut != nullptr) *rcOut = rc;
    *found = rc != SQL_NO_DATA;
    return judge(h, rc, statement, context, operation, !required);
}

/* One SQL_C_ULONG or SQL_C_SLONG value of a one-row query on hStmt.
 * Returns: 1, or 0 (logged). */
int queryValue(WriterHistoryOdbc *h, const char *text, SQLSMALLINT cType, void *value,
               const char *context, const char *execute, const char *bindText,
               const char *fetchText)
{
    int found = 0;
    return query(h, text, context, execute) &&
           bindColumn(h, h->hStmt, 1, cType, value, 0, nullptr, context, bindText) &&
           fetchRow(h, h->hStmt, &found, 1, context, fetchText) && closeGeneral(h, context);
}

/* Commits the regular connection's work. Returns: 1, or 0 (logged, rolled back). */
int commitRegular(WriterHistoryOdbc *h, const char *context)
{
    WriterHistoryOdbcConnection *c = h->connection;
    const SQLRETURN committed =
        c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT);
    if (!WriterHistoryOdbcPlugin_handleODBCError(nullptr, committed, WRITERHISTORY_ODBC_HANDLE_DBC,
                                                 c->manualCommitConnection, c, 0, 1, context,
                                                 "commit transaction")) {
        WriterHistoryOdbcPlugin_handleODBCError(
            nullptr, c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_ROLLBACK),
            WRITERHISTORY_ODBC_HANDLE_DBC, c->manualCommitConnection, c, 0, 1, context,
            "rollback transaction");
        return 0;
    }
    return 1;
}

/* Deletes the row whose sequence number is in targetSn and commits it
 * alone on the regular connection. Returns: 1, or 0 (logged, rolled back). */
int deleteAndCommit(WriterHistoryOdbc *h, const char *context, const char *operation)
{
    if (!judge(h, h->connection->driver.SQLExecute(h->deleteSampleStmt), h->deleteSampleStmt,
               context, operation) ||
        !commitRegular(h, context))
        return 0;
    --h->sampleCount;
    return 1;
}

/* Removes the sample whose row statement just fetched (sn in snColumn). */
int removeFetched(WriterHistoryOdbc *h, const char *context)
{
    h->targetSn = h->snColumn;
    return deleteAndCommit(h, context, "delete sample");
}

/* Removes up to count rows of statement (executed, sn bound to
 * snColumn), oldest first. required: running out of rows before count is
 * a failure. Returns: 1 with *removed, or 0 (logged). */
int removeRows(WriterHistoryOdbc *h, SQLHSTMT statement, uint32_t count, int required,
               uint32_t *removed, const char *context, const char *fetchText)
{
    *removed = 0;
    while (*removed < count) {
        int found = 0;
        if (!fetchRow(h, statement, &found, required, context, fetchText)) return 0;
        if (!found) break;
        if (!removeFetched(h, context)) return 0;
        ++*removed;
    }
    return WriterHistoryOdbcPlugin_closeCursor(h, statement, context, "close cursor");
}

int executePrepared(WriterHistoryOdbc *h, SQLHSTMT statement, const char *context,
                    const char *operation)
{
    return judge(h, h->connection->driver.SQLExecute(statement), statement, context, operation);
}

/* a + 1 / a - 1 with the carry or borrow between the words. */
/* The next sequence number after the newest one in use: the initial
 * virtual sequence number when it is set and above newest, else newest + 1
 * (a set value at or below it is refused with a warning). */
REDASequenceNumber nextAfter(WriterHistoryOdbc *h, const REDASequenceNumber &newest)
{
    const REDASequenceNumber &initial = h->property.initialSn;
    if (REDASequenceNumber_isUnknown(initial))
        return REDASequenceNumber_successor(newest);
    if (REDASequenceNumber_compare(&initial, &newest) > 0) return initial;
    WriterHistoryOdbcLog_warn(SAMPLES_CONTEXT, &JIX_LOG_ANY_s,
                              "initial_virtual_sequence_number QoS setting cannot be set. Samples "
                              "having greater or equal sequence number have been restored.");
    return REDASequenceNumber_successor(newest);
}

/* ------------------------------------------------------------------------
 * Stored values the history cannot take back: refused before anything is
 * restored, each with the table, the column and the row that holds it */

/* What the restored rows of one column must hold for the history to read them back. */
struct ColumnLimit {
    char name[24]; /* user_data_<N>, protocol_parameters, source_guid, ... */
    uint32_t most; /* octets read back at most (exact: exactly) */
    int exact;     /* 1: a fixed-width column (a GUID or key hash) */
    int required;  /* 1: NULL is refused as well */
};

/* Logs a refused stored value: "<what>: table <table>, column <column>, <row>: <detail>". */
void refuseStored(const char *context, const char *what, const char *table, const char *column,
                  const char *row, const char *detail)
{
    char line[WRITERHISTORY_ODBC_LINE_SIZE];
    std::snprintf(line, sizeof line, "%s: table %s, column %s, %s: %s", what, table, column, row,
                  detail);
    fatal(context, line);
}

/* "sn <n>", the row of a sample table named in a refusal. */
void snRow(char *out, size_t size, int64_t sn)
{
    std::snprintf(out, size, "sn %lld", static_cast<long long>(sn));
}

/* The octet length of column in the connection's dialect: SQLite's LENGTH counts the
 * characters of a text value, the length of its cast to a blob its octets. */
int formatLength(const WriterHistoryOdbc *h, const char *column, char *out, int size)
{
    return h->connection->dialect == WRITERHISTORY_ODBC_DIALECT_SQLITE
               ? WriterHistoryOdbcStatement_format(out, size, "LENGTH(CAST(%s AS BLOB))", column)
               : WriterHistoryOdbcStatement_format(out, size, "LENGTH(%s)", column);
}

/* The first row of table (WS or WI with the suffix) whose column c the history cannot read
 * back, if any: refused, naming the row by its sn (sample rows) or its instance_key_hash
 * (instance rows). Returns: 1 when every row fits, else 0 (logged). */
int refuseUnfitColumn(WriterHistoryOdbc *h, const char *context, int instanceRows,
                      const ColumnLimit &c)
{
    char length[96];
    char condition[256];
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    int fits = formatLength(h, c.name, length, sizeof length);
    if (fits && c.exact && c.required)
        fits = WriterHistoryOdbcStatement_format(condition, sizeof condition,
                                                 "%s IS NULL OR %s <> %u", length, length, c.most);
    else if (fits)
        fits = WriterHistoryOdbcStatement_format(condition, sizeof condition, "%s %s %u", length,
                                                 c.exact ? "<>" : ">", c.most);
    if (fits)
        fits = instanceRows
                   ? FORMAT("SELECT instance_key_hash, %s FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES
                            "%s WHERE %s",
                            length, h->tableSuffix, condition)
                   : FORMAT("SELECT sn, %s FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s WHERE %s ORDER BY sn",
                            length, h->tableSuffix, condition);
    if (!fits) {
        fatal(context, "sql string too long");
        return 0;
    }
    uint8_t key[WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE] = {};
    SQLLEN keyLength = 0, lengthIndicator = 0;
    int64_t sn = 0, stored = 0;
    int found = 0;
    const int read =
        query(h, text, context, "select stored rows that do not fit") &&
        (instanceRows ? bindColumn(h, h->hStmt, 1, SQL_C_BINARY, key, sizeof key, &keyLength,
                                   context, "bind instance_key_hash column")
                      : bindBigint(h, 1, &sn, context, "bind sn column")) &&
        bindColumn(h, h->hStmt, 2, SQL_C_SBIGINT, &stored, 0, &lengthIndicator, context,
                   "bind length column") &&
        fetchRow(h, h->hStmt, &found, 0, context, "fetch stored row that does not fit") &&
        closeGeneral(h, context);
    if (!read) return 0;
    if (!found) return 1;
    char table[8 + WRITERHISTORY_ODBC_SUFFIX_LENGTH];
    std::snprintf(table, sizeof table, "W%c%s", instanceRows ? 'I' : 'S', h->tableSuffix);
    char row[64] = "instance_key_hash";
    if (!instanceRows) {
        snRow(row, sizeof row, sn);
    } else if (keyLength > 0) {
        const size_t shown = keyLength < static_cast<SQLLEN>(sizeof key)
                                 ? static_cast<size_t>(keyLength)
                                 : sizeof key;
        size_t used = std::strlen(row);
        row[used++] = ' ';
        for (size_t i = 0; i < shown; ++i, used += 2)
            std::snprintf(row + used, sizeof row - used, "%02x", key[i]);
    }
    char detail[128];
    if (lengthIndicator == SQL_NULL_DATA)
        std::snprintf(detail, sizeof detail, "NULL, not %u octets", c.most);
    else if (c.exact)
        std::snprintf(detail, sizeof detail, "%lld octets, not %u", static_cast<long long>(stored),
                      c.most);
    else
        std::snprintf(detail, sizeof detail, "%lld octets, the history reads at most %u",
                      static_cast<long long>(stored), c.most);
    refuseStored(context, "stored value does not fit", table, c.name, row, detail);
    return 0;
}

/* The data columns (user_data_N of WS, key_data_N of WI) and the octets each may hold. */
int refuseUnfitDataColumns(WriterHistoryOdbc *h, const char *context, int instanceRows)
{
    const WriterHistoryOdbcDataColumns &columns =
        instanceRows ? h->keyDataColumns : h->userDataColumns;
    for (int i = 0; i < columns.count; ++i) {
        const WriterHistoryOdbcDataColumn &e = columns.entries[i];
        if (e.maxSize == 0) continue;
        ColumnLimit c = {"", e.maxSize, 0, 0};
        std::snprintf(c.name, sizeof c.name, "%s_%d", instanceRows ? "key_data" : "user_data",
                      static_cast<int>(e.columnNumber));
        if (!refuseUnfitColumn(h, context, instanceRows, c)) return 0;
    }
    return 1;
}

/* Refuses instance rows the history cannot read back: a key hash of another width than
 * its column's, key data longer than the writer's key. Returns: 1, or 0 (logged). */
int refuseUnfitInstanceRows(WriterHistoryOdbc *h)
{
    const ColumnLimit keyHash = {"instance_key_hash", WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE, 1, 1};
    return refuseUnfitColumn(h, INSTANCES_CONTEXT, 1, keyHash) &&
           refuseUnfitDataColumns(h, INSTANCES_CONTEXT, 1);
}

/* Refuses sample rows the history cannot take back: a sequence number below 0 or at the
 * largest one (no next number would be above it), user data longer than the writer's
 * sample, protocol parameters over their limit, a GUID or key hash of another width than
 * its column's. Returns: 1, or 0 (logged). */
int refuseUnfitSampleRows(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!FORMAT("SELECT MIN(sn), MAX(sn) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s",
                h->tableSuffix)) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    int64_t lowest = 0, highest = 0;
    int found = 0;
    if (!query(h, text, SAMPLES_CONTEXT, "select stored sn range") ||
        !bindBigint(h, 1, &lowest, SAMPLES_CONTEXT, "bind MIN(sn) column") ||
        !bindBigint(h, 2, &highest, SAMPLES_CONTEXT, "bind MAX(sn) column") ||
        !fetchRow(h, h->hStmt, &found, 1, SAMPLES_CONTEXT, "fetch stored sn range") ||
        !closeGeneral(h, SAMPLES_CONTEXT))
        return 0;
    char table[8 + WRITERHISTORY_ODBC_SUFFIX_LENGTH];
    std::snprintf(table, sizeof table, WRITERHISTORY_ODBC_TABLE_SAMPLES "%s", h->tableSuffix);
    char row[64];
    if (lowest < 0 || highest == INT64_MAX) {
        snRow(row, sizeof row, lowest < 0 ? lowest : highest);
        refuseStored(SAMPLES_CONTEXT, "stored sequence number refused", table, "sn", row,
                     lowest < 0 ? "negative" : "leaves no next sequence number");
        return 0;
    }
    static const ColumnLimit fixed[] = {
        {"virtual_guid", 16, 1, 0},
        {"source_guid", 16, 1, 0},
        {"related_source_guid", 16, 1, 0},
        {"related_reader_guid", 16, 1, 0},
    };
    for (const ColumnLimit &c : fixed)
        if (!refuseUnfitColumn(h, SAMPLES_CONTEXT, 0, c)) return 0;
    const ColumnLimit keyHash = {"instance_key_hash", WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE, 1, 1};
    const ColumnLimit parameters = {"protocol_parameters", h->protocolParametersMaxLength, 0, 0};
    return (h->keyless || refuseUnfitColumn(h, SAMPLES_CONTEXT, 0, keyHash)) &&
           refuseUnfitColumn(h, SAMPLES_CONTEXT, 0, parameters) &&
           refuseUnfitDataColumns(h, SAMPLES_CONTEXT, 0);
}

/* Bookkeeping of an empty sample table, from the WH row. */
int restoreFromWriterRow(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!FORMAT(
            "SELECT last_available_sn,last_source_timestamp FROM " WRITERHISTORY_ODBC_TABLE_WRITERS
            " WHERE id='%s'",
            h->tableSuffix)) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    int found = 0;
    if (!query(h, text, SAMPLES_CONTEXT, "select the last available sn") ||
        !bindBigint(h, 1, &h->lastAvailableSnParam, SAMPLES_CONTEXT,
                    "bind last_available_sn column") ||
        !bindBigint(h, 2, &h->lastSourceTimestampParam, SAMPLES_CONTEXT,
                    "bind last_source_timestamp column") ||
        !fetchRow(h, h->hStmt, &found, 1, SAMPLES_CONTEXT, "fetch the last available sn") ||
        !closeGeneral(h, SAMPLES_CONTEXT))
        return 0;
    const int64_t last = h->lastAvailableSnParam;
    if (last < 0 || last == INT64_MAX) {
        char row[16 + WRITERHISTORY_ODBC_SUFFIX_LENGTH];
        std::snprintf(row, sizeof row, "id %s", h->tableSuffix);
        char detail[96];
        std::snprintf(detail, sizeof detail, "%lld %s", static_cast<long long>(last),
                      last < 0 ? "is negative" : "leaves no next sequence number");
        refuseStored(SAMPLES_CONTEXT, "stored sequence number refused",
                     WRITERHISTORY_ODBC_TABLE_WRITERS, "last_available_sn", row, detail);
        return 0;
    }
    WriterHistoryOdbcPlugin_copyBigintsToWh(h);
    h->nextSn = nextAfter(h, h->lastAvailableSn);
    h->firstAvailableSn = h->nextSn;
    h->lastFirstAvailableSn = h->nextSn;
    return 1;
}

/* The last SN the writer's WH row holds. Returns: 1 with *last, or 0 (logged). */
int readWriterRowSn(WriterHistoryOdbc *h, int64_t *last)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!FORMAT("SELECT last_available_sn FROM " WRITERHISTORY_ODBC_TABLE_WRITERS " WHERE id='%s'",
                h->tableSuffix)) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    return queryValue(h, text, SQL_C_SBIGINT, last, SAMPLES_CONTEXT, "select the last available sn",
                      "bind last_available_sn column", "fetch the last available sn");
}

/* Deletes the newest rows that belong to a coherent set never ended, down
 * to the newest end-of-set row or row outside any set.
 * Returns: 1 with *last the row that ended the scan (found 0: none), or 0. */
int removeUnfinishedCoherentSet(WriterHistoryOdbc *h, REDASequenceNumber *last, int *found)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!FORMAT("SELECT sn, kind, set_first_sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                "%s ORDER BY sn DESC",
                h->tableSuffix)) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    if (!query(h, text, SAMPLES_CONTEXT, "select last samples") ||
        !bindBigint(h, 1, &h->snColumn, SAMPLES_CONTEXT, "bind sn column") ||
        !bindColumn(h, h->hStmt, 2, SQL_C_SLONG, &h->currentSample.kind, 0, nullptr,
                    SAMPLES_CONTEXT, "bind kind column") ||
        !bindBigint(h, 3, &h->setFirstSnColumn, SAMPLES_CONTEXT, "bind setFirstSn column"))
        return 0;
    *found = 0;
    for (;;) {
        int row = 0;
        if (!fetchRow(h, h->hStmt, &row, 0, SAMPLES_CONTEXT, "fetch last sample")) return 0;
        if (!row) break;
        if (h->currentSample.kind == KIND_LAST || h->setFirstSnColumn == NO_COHERENT_SET) {
            *last = WriterHistoryOdbc_bigintToSn(h->snColumn);
            *found = 1;
            break;
        }
        h->targetSn = h->snColumn;
        if (!deleteAndCommit(h, SAMPLES_CONTEXT, "delete last sample (unfinished coherent change)"))
            return 0;
    }
    return closeGeneral(h, SAMPLES_CONTEXT);
}

/* Removes up to count rows of the query text on hStmt (sn its only column), oldest first.
 * required: running out of rows before count is a failure.
 * Returns: 1 with *removed, or 0 (logged). */
int removeQueriedRows(WriterHistoryOdbc *h, const char *text, uint32_t count, int required,
                      uint32_t *removed, const char *operation)
{
    return query(h, text, SAMPLES_CONTEXT, operation) &&
           bindBigint(h, 1, &h->snColumn, SAMPLES_CONTEXT, "bind sn column") &&
           removeRows(h, h->hStmt, count, required, removed, SAMPLES_CONTEXT, "fetch sample");
}

/* Trims the single instance of a keyless writer to limit samples, first removing
 * keep-if-possible samples when keepIfPossibleFirst is set, then the oldest. The instance
 * holds every row but the end-of-set ones, which belong to no instance: they are neither
 * counted nor removed here (the total limit counts them). Returns: 1, or 0 (logged). */
int pruneKeylessInstance(WriterHistoryOdbc *h, int32_t limit, int keepIfPossibleFirst)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!FORMAT("SELECT COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s WHERE kind <> %d",
                h->tableSuffix, static_cast<int>(KIND_LAST))) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    int32_t samples = 0;
    if (!queryValue(h, text, SQL_C_SLONG, &samples, SAMPLES_CONTEXT,
                    "count number of instance samples", "bind sampleCount column",
                    "fetch number of instance samples"))
        return 0;
    if (limit < 0 || samples <= limit) return 1;
    uint32_t excess = static_cast<uint32_t>(samples) - static_cast<uint32_t>(limit);
    uint32_t removed = 0;
    if (keepIfPossibleFirst) {
        if (!FORMAT("SELECT sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                    "%s WHERE kind <> %d AND %s is_durack=1 AND sample_state=%d ORDER BY sn ASC",
                    h->tableSuffix, static_cast<int>(KIND_LAST),
                    h->appAckEnabled ? "is_appack=1 AND" : "",
                    static_cast<int>(WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE))) {
            fatal(SAMPLES_CONTEXT, "sql string too long");
            return 0;
        }
        if (!removeQueriedRows(h, text, excess, 0, &removed,
                               "select oldest KEEP_IF_POSSIBLE instance samples"))
            return 0;
        excess -= removed;
    }
    if (excess == 0) return 1;
    WriterHistoryOdbcLog_warn(SAMPLES_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "pruning samples to fit history depth and maximum number of samples "
                              "per instance");
    if (!FORMAT("SELECT sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                "%s WHERE kind <> %d ORDER BY sn ASC",
                h->tableSuffix, static_cast<int>(KIND_LAST))) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    return removeQueriedRows(h, text, excess, 1, &removed, "select oldest instance samples");
}

/* The trimming to the depth, per-instance and total limits, in order. */
int trimToLimits(WriterHistoryOdbc *h)
{
    const VEXA_WriterHistory_Property &p = h->property;
    if (p.historyKind == VEXA_WRITERHISTORY_KEEP_LAST) {
        const int ok = h->keyless
                           ? pruneKeylessInstance(h, p.historyDepth, 0)
                           : WriterHistoryOdbcRestore_pruneInstanceSamples(h, p.historyDepth, 0);
        if (!ok) {
            fatal(SAMPLES_CONTEXT, "prune instance samples to fit history depth");
            return 0;
        }
    }
    if (p.maxSamplesPerInstance != -1) {
        const int ok = h->keyless ? pruneKeylessInstance(h, p.maxSamplesPerInstance, 1)
                                  : WriterHistoryOdbcRestore_pruneInstanceSamples(
                                        h, p.maxSamplesPerInstance, 1);
        if (!ok) {
            fatal(SAMPLES_CONTEXT,
                  "prune instance samples to fit maximum number of samples per instance");
            return 0;
        }
    }
    if (h->maxSamples != -1 && !WriterHistoryOdbcRestore_pruneSamples(h, h->maxSamples, 1)) {
        fatal(SAMPLES_CONTEXT, "prune samples");
        return 0;
    }
    return 1;
}

/* Caches the newest end-of-coherent-set sample, the end of the last set. An
 * older one stays as a row: the add path keeps a marker a reader still owed
 * its acknowledgment, and the set it ends is whole only with it.
 * Returns: 1 with *cached (NULL: none), or 0. */
int cacheEndOfCoherentSet(WriterHistoryOdbc *h, WriterHistoryOdbcSample **cached)
{
    *cached = nullptr;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!FORMAT("SELECT sn  FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                "%s WHERE kind=%d ORDER BY sn DESC",
                h->tableSuffix, static_cast<int>(KIND_LAST))) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    if (!query(h, text, SAMPLES_CONTEXT, "select end coherency sn") ||
        !bindBigint(h, 1, &h->snColumn, SAMPLES_CONTEXT, "bind sn column"))
        return 0;
    int found = 0;
    if (!fetchRow(h, h->hStmt, &found, 0, SAMPLES_CONTEXT, "fetch end coherency sn")) return 0;
    const int64_t newest = h->snColumn;
    if (!closeGeneral(h, SAMPLES_CONTEXT)) return 0;
    if (!found) return 1;
    h->targetSn = newest;
    int row = 0;
    if (!executePrepared(h, h->findSampleStmt, SAMPLES_CONTEXT, "select end coherency sn") ||
        !fetchRow(h, h->findSampleStmt, &row, 1, SAMPLES_CONTEXT, "fetch end coherency sample") ||
        !WriterHistoryOdbcPlugin_closeCursor(h, h->findSampleStmt, SAMPLES_CONTEXT,
                                             "close cursor")) {
        h->connection->driver.SQLFreeStmt(h->findSampleStmt, SQL_CLOSE);
        return 0;
    }
    WriterHistoryOdbcSample *sample = nullptr;
    if (WriterHistoryOdbcPlugin_sampleCacheAdd(&sample, h, 0, 0, nullptr, nullptr, KIND_LAST,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               0, 0, 0, nullptr) != WRITERHISTORY_RETCODE_OK) {
        fatal(SAMPLES_CONTEXT, "add sample to cache");
        return 0;
    }
    *cached = sample;
    return 1;
}

/* Refuses a table holding a kind the history never writes: every later
 * step (and every operation of the history) relies on the five kinds. */
int refuseUnknownKinds(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!FORMAT("SELECT COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                "%s WHERE kind < %d OR kind > %d",
                h->tableSuffix, static_cast<int>(WRITERHISTORY_ODBC_KIND_WRITE),
                static_cast<int>(KIND_LAST))) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    uint32_t unknown = 0;
    if (!queryValue(h, text, SQL_C_ULONG, &unknown, SAMPLES_CONTEXT,
                    "count samples of unknown kind", "bind unknown kind count column",
                    "fetch unknown kind count"))
        return 0;
    if (unknown != 0) {
        fatal(SAMPLES_CONTEXT, "samples of an unknown kind present on restore");
        return 0;
    }
    return 1;
}

/* The bookkeeping of a non-empty sample table, its clean-up and trimming,
 * and the cached end-of-coherent-set sample. */
int restoreFromSampleRows(WriterHistoryOdbc *h, WriterHistoryOdbcSample **endOfSet)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!refuseUnknownKinds(h) || !refuseUnfitSampleRows(h)) return 0;
    if (!FORMAT("UPDATE " WRITERHISTORY_ODBC_TABLE_SAMPLES
                "%s SET filter_status_status=%d, filter_status_state=%d, sample_state=%d, "
                "is_appack=1 WHERE filter_status_status!=%d or filter_status_state!=%d or "
                "sample_state!=%d or is_appack=0",
                h->tableSuffix, 0, 0, WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE, 0, 0,
                WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE)) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    if (!update(h, text, SAMPLES_CONTEXT, "reset filterstatus")) return 0;
    if (!FORMAT("SELECT sn,source_timestamp FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                "%s ORDER BY sn DESC",
                h->tableSuffix)) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    int found = 0;
    if (!query(h, text, SAMPLES_CONTEXT, "select last sn and timestamp") ||
        !bindBigint(h, 1, &h->snColumn, SAMPLES_CONTEXT, "bind sn column") ||
        !bindBigint(h, 2, &h->sourceTimestampColumn, SAMPLES_CONTEXT,
                    "bind source_timestamp column") ||
        !fetchRow(h, h->hStmt, &found, 1, SAMPLES_CONTEXT, "fetch last sn and timestamp") ||
        !closeGeneral(h, SAMPLES_CONTEXT))
        return 0;
    const int64_t newestRow = h->snColumn;
    h->lastSourceTimestamp = WriterHistoryOdbc_bigintToTime(h->sourceTimestampColumn);
    /* Numbers above the newest row that an earlier life consumed and whose rows went (an
     * unfinished coherent set deleted by an earlier restore) are kept in the WH row: they
     * are not given again. */
    int64_t consumed = 0;
    if (!readWriterRowSn(h, &consumed)) return 0;
    const REDASequenceNumber newest = WriterHistoryOdbc_bigintToSn(
        consumed > newestRow && consumed < INT64_MAX ? consumed : newestRow);
    h->nextSn = nextAfter(h, newest);
    h->firstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    h->lastFirstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    h->nonReclaimableSamples = -1;
    h->protocolUnackedSamples = -1;
    h->inconsistentState = 1;

    REDASequenceNumber last = REDA_SEQUENCE_NUMBER_UNKNOWN;
    const int32_t rows = h->sampleCount;
    if (!removeUnfinishedCoherentSet(h, &last, &found)) return 0;
    h->lastAvailableSn = found ? last : REDASequenceNumber_predecessor(h->nextSn);
    /* Deleted rows leave their numbers to the WH row, as the operations that remove the last
     * row do: a later restore must not give them again, whether the table was emptied or
     * still holds older rows (which alone would number on from the newest of them). */
    if (h->sampleCount != rows) {
        const REDASequenceNumber kept = h->lastAvailableSn;
        h->lastAvailableSn = REDASequenceNumber_predecessor(h->nextSn);
        const int written = WriterHistoryOdbc_writeWriterHistoryRow(h, SAMPLES_CONTEXT) &&
                            commitRegular(h, SAMPLES_CONTEXT);
        h->lastAvailableSn = kept;
        if (!written) return 0;
    }
    if (!trimToLimits(h)) return 0;
    return cacheEndOfCoherentSet(h, endOfSet);
}

/* Without in-memory state: the virtual writers of the table, and whether
 * the writer has samples of its own. */
int assertVirtualWriters(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
    if (list != nullptr) {
        if (!FORMAT("SELECT MIN(sn), MAX(sn) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s ",
                    h->tableSuffix)) {
            fatal(SAMPLES_CONTEXT, "sql string too long");
            return 0;
        }
        int64_t minSn = 0, maxSn = 0;
        int found = 0;
        if (!closeGeneral(h, SAMPLES_CONTEXT) ||
            !query(h, text, SAMPLES_CONTEXT, "select virtual writer info") ||
            !bindBigint(h, 1, &minSn, SAMPLES_CONTEXT, "bind MIN(sn) column") ||
            !bindBigint(h, 2, &maxSn, SAMPLES_CONTEXT, "bind MAX(sn) column") ||
            !fetchRow(h, h->hStmt, &found, 1, SAMPLES_CONTEXT, "fetch sn") ||
            !closeGeneral(h, SAMPLES_CONTEXT))
            return 0;
        int reason = 0, existed = 0;
        if (WriterHistoryVirtualWriterList_assertVirtualWriter(
                list, &reason, &existed, &h->writerGuid, h->sampleCount, minSn, maxSn, minSn,
                maxSn) == nullptr) {
            WriterHistoryOdbcLog_fatal(SAMPLES_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                       "virtual writer");
            return 0;
        }
        if (!FORMAT("SELECT virtual_guid, COUNT(*), MIN(virtual_sn), MAX(virtual_sn), MIN(sn), "
                    "MAX(sn) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s GROUP BY virtual_guid ",
                    h->tableSuffix)) {
            fatal(SAMPLES_CONTEXT, "sql string too long");
            return 0;
        }
        int64_t count = 0, minVirtual = 0, maxVirtual = 0;
        if (!closeGeneral(h, SAMPLES_CONTEXT) ||
            !query(h, text, SAMPLES_CONTEXT, "select virtual writer info") ||
            !bindColumn(h, h->hStmt, 1, SQL_C_BINARY, h->currentSample.virtualGuid, 16,
                        &h->virtualGuidColumnLength, SAMPLES_CONTEXT, "bind virtual_guid column") ||
            !bindBigint(h, 2, &count, SAMPLES_CONTEXT, "bind COUNT(*) column") ||
            !bindBigint(h, 3, &minVirtual, SAMPLES_CONTEXT, "bind MIN(virtual_sn) column") ||
            !bindBigint(h, 4, &maxVirtual, SAMPLES_CONTEXT, "bind MAX(virtual_sn) column") ||
            !bindBigint(h, 5, &minSn, SAMPLES_CONTEXT, "bind MIN(sn) column") ||
            !bindBigint(h, 6, &maxSn, SAMPLES_CONTEXT, "bind MAX(sn) column"))
            return 0;
        for (;;) {
            if (!fetchRow(h, h->hStmt, &found, 0, SAMPLES_CONTEXT, "fetch sn")) return 0;
            if (!found) break;
            MIGRtpsGuid guid = h->writerGuid;
            if (h->virtualGuidColumnLength == 16) {
                MIGRtpsGuid network;
                std::memcpy(&network, h->currentSample.virtualGuid, sizeof network);
                MIGRtpsGuid_ntohcopy(&guid, &network);
            } else if (h->virtualGuidColumnLength != SQL_NULL_DATA) {
                fatal(SAMPLES_CONTEXT, "fetched virtual_guid length");
                return 0;
            }
            if (WriterHistoryVirtualWriterList_assertVirtualWriter(list, &reason, &existed, &guid,
                                                                   count, minVirtual, maxVirtual,
                                                                   minSn, maxSn) == nullptr) {
                WriterHistoryOdbcLog_fatal(SAMPLES_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                           "virtual writer");
                return 0;
            }
        }
        if (!unbind(h, SAMPLES_CONTEXT) || !closeGeneral(h, SAMPLES_CONTEXT)) return 0;
    }
    auto *manager = static_cast<WriterHistoryRemoteReaderManager *>(h->remoteReaderManager);
    if (manager == nullptr) return 1;
    const int fits = h->connection->dialect == WRITERHISTORY_ODBC_DIALECT_TIMESTEN
                         ? FORMAT("SELECT FIRST 1 sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                                  "%s WHERE virtual_guid = ?",
                                  h->tableSuffix)
                         : FORMAT("SELECT sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                                  "%s WHERE virtual_guid = ? LIMIT 1",
                                  h->tableSuffix);
    if (!fits) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    if (!closeGeneral(h, SAMPLES_CONTEXT) || !unbind(h, SAMPLES_CONTEXT)) return 0;
    MIGRtpsGuid network;
    MIGRtpsGuid_htoncopy(&network, &h->writerGuid);
    std::memcpy(h->currentSample.virtualGuid, &network, sizeof network);
    h->virtualGuidParamLength = 16;
    const DLDRIVEROdbc &o = h->connection->driver;
    if (!judge(h,
               o.SQLBindParameter(h->hStmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 16, 0,
                                  h->currentSample.virtualGuid, 16, &h->virtualGuidParamLength),
               h->hStmt, SAMPLES_CONTEXT, "bind virtual_guid parameter"))
        return 0;
    int found = 0;
    const int ok = judge(h, o.SQLExecDirect(h->hStmt, reinterpret_cast<SQLCHAR *>(text), SQL_NTS),
                         h->hStmt, SAMPLES_CONTEXT, "select virtual writer info") &&
                   bindBigint(h, 1, &h->snColumn, SAMPLES_CONTEXT, "bind COUNT(*) column") &&
                   fetchRow(h, h->hStmt, &found, 0, SAMPLES_CONTEXT, "fetch sn");
    o.SQLFreeStmt(h->hStmt, SQL_RESET_PARAMS);
    if (!ok) return 0;
    if (found) manager->skipOwnVirtualWriter = 0;
    return unbind(h, SAMPLES_CONTEXT) && closeGeneral(h, SAMPLES_CONTEXT);
}

/* The virtual GUID of the fetched row: NULL stands for the writer's own.
 * Returns: 1, or 0 for a length that is neither. */
int fetchedVirtualGuid(WriterHistoryOdbc *h, MIGRtpsGuid *guid)
{
    *guid = h->writerGuid;
    if (h->virtualGuidColumnLength == SQL_NULL_DATA) return 1;
    if (h->virtualGuidColumnLength != 16) {
        fatal(SAMPLES_CONTEXT, "fetched virtual_guid length");
        return 0;
    }
    MIGRtpsGuid network;
    std::memcpy(&network, h->currentSample.virtualGuid, sizeof network);
    MIGRtpsGuid_ntohcopy(guid, &network);
    return 1;
}

/* Loads the instance rows into the instance cache, each with no sample yet. */
int loadInstances(WriterHistoryOdbc *h)
{
    if (!executePrepared(h, h->getInstancesStmt, SAMPLES_CONTEXT,
                         "execute select instances statement"))
        return 0;
    for (;;) {
        int found = 0;
        if (!fetchRow(h, h->getInstancesStmt, &found, 0, SAMPLES_CONTEXT, "fetch instance"))
            return 0;
        if (!found) break;
        WriterHistoryOdbcInstance *instance = nullptr;
        if (WriterHistoryOdbcPlugin_instanceCacheAdd(&instance, h, 0, nullptr, nullptr, 0) !=
            WRITERHISTORY_RETCODE_OK) {
            fatal(SAMPLES_CONTEXT, "add instance to cache");
            h->connection->driver.SQLFreeStmt(h->getInstancesStmt, SQL_CLOSE);
            return 0;
        }
        instance->sampleCount = 0;
    }
    return WriterHistoryOdbcPlugin_closeCursor(h, h->getInstancesStmt, SAMPLES_CONTEXT,
                                               "close cursor");
}

/* The virtual samples of one loaded row (failures are logged, not fatal). */
void addVirtualSamples(WriterHistoryOdbc *h, WriterHistoryOdbcSampleInfo *info,
                       const MIGRtpsGuid &guid, const REDASequenceNumber &virtualSn)
{
    auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
    if (list == nullptr) return;
    WriterHistoryVirtualSample *sample = nullptr;
    if (!WriterHistoryVirtualWriterList_addVirtualSample(list, &sample, &info->sn, &info->sn,
                                                         &h->writerGuid, 1, 1, info))
        WriterHistoryOdbcLog_error(SAMPLES_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "virtual sample");
    info->virtualSample = sample;
    if (MIGRtpsGuid_compare(&guid, &h->writerGuid) == 0) {
        auto *manager = static_cast<WriterHistoryRemoteReaderManager *>(h->remoteReaderManager);
        if (manager != nullptr) manager->skipOwnVirtualWriter = 0;
        return;
    }
    sample = nullptr;
    if (!WriterHistoryVirtualWriterList_addVirtualSample(list, &sample, &info->sn, &virtualSn,
                                                         &guid, 1, 1, info))
        WriterHistoryOdbcLog_error(SAMPLES_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "virtual sample");
    info->originalVirtualSample = sample;
}

/* Links info to the instance of the fetched row (keyed: by its key hash;
 * keyless: the single instance). Returns: 1, or 0. */
int linkToInstance(WriterHistoryOdbc *h, WriterHistoryOdbcSampleInfo *info)
{
    WriterHistoryOdbcInstance *instance = h->scratchInstance;
    if (!h->keyless) {
        if (h->instanceKeyHashColumnLength != WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE) {
            fatal(SAMPLES_CONTEXT, "fetched instance_key_hash length");
            return 0;
        }
        MIGRtpsKeyHash network, key;
        std::memcpy(network.value, h->currentSample.keyHash, sizeof network.value);
        std::memcpy(&network.length, h->currentSample.keyHash + 16, sizeof network.length);
        MIGRtpsKeyHash_ntohcopy(&key, &network);
        instance = nullptr;
        if (WriterHistoryOdbcPlugin_instancePresent(&instance, h, &key) !=
                WRITERHISTORY_RETCODE_OK ||
            instance == nullptr) {
            WriterHistoryOdbcLog_fatal(SAMPLES_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "instance");
            return 0;
        }
    }
    ++instance->sampleCount;
    info->instance = instance;
    REDAInlineList_addNodeToBackEA(&instance->sampleInfoList, &info->instanceNode);
    /* to the end of the list of its state: the lists end with the instances written last */
    if (!h->keyless && instance->stateNode.inlineList != nullptr)
        REDAInlineList_removeNodeEA(instance->stateNode.inlineList, &instance->stateNode);
    WriterHistoryOdbcAdd_moveToStateList(h, instance);
    return 1;
}

/* The loaded instances without samples: into the list of their state and, when empty
 * instances are tracked, the list of empty instances of their state. */
void listInstancesWithoutSamples(WriterHistoryOdbc *h)
{
    if (h->keyless) return;
    WriterHistoryOdbcCache_resetIteration(&h->instanceCache);
    void *record = nullptr;
    while (WriterHistoryOdbcCache_getNextNode(&record, &h->instanceCache)) {
        auto *instance = static_cast<WriterHistoryOdbcInstance *>(record);
        if (instance->sampleCount != 0) continue;
        WriterHistoryOdbcAdd_moveToStateList(h, instance);
        WriterHistoryOdbcAdd_updateEmptyList(h, instance);
    }
    WriterHistoryOdbcCache_resetIteration(&h->instanceCache);
}

/* With in-memory state: every row, oldest first, into the sample
 * information list (and its instance's), with its virtual samples. */
int loadSamples(WriterHistoryOdbc *h)
{
    if (!h->keyless && !loadInstances(h)) return 0;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!FORMAT("SELECT sn, virtual_sn,virtual_guid,%skind,source_timestamp,writer_timestamp "
                "FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s ORDER BY sn ASC",
                h->keyless ? "" : "instance_key_hash, ", h->tableSuffix)) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    int column = 1;
    if (!query(h, text, SAMPLES_CONTEXT, "select samples") ||
        !bindBigint(h, column++, &h->snColumn, SAMPLES_CONTEXT, "bind sn column") ||
        !bindBigint(h, column++, &h->virtualSnColumn, SAMPLES_CONTEXT, "bind virtualSn column") ||
        !bindColumn(h, h->hStmt, column++, SQL_C_BINARY, h->currentSample.virtualGuid, 16,
                    &h->virtualGuidColumnLength, SAMPLES_CONTEXT, "bind virtual_guid column"))
        return 0;
    if (!h->keyless &&
        !bindColumn(h, h->hStmt, column++, SQL_C_BINARY, h->currentSample.keyHash,
                    WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE, &h->instanceKeyHashColumnLength,
                    SAMPLES_CONTEXT, "bind instance_key_hash column"))
        return 0;
    if (!bindColumn(h, h->hStmt, column++, SQL_C_SLONG, &h->currentSample.kind, 0, nullptr,
                    SAMPLES_CONTEXT, "bind kind column") ||
        !bindBigint(h, column++, &h->sourceTimestampColumn, SAMPLES_CONTEXT,
                    "bind source_timestamp column") ||
        !bindBigint(h, column++, &h->writerTimestampColumn, SAMPLES_CONTEXT,
                    "bind writer_timestamp column"))
        return 0;
    for (;;) {
        int found = 0;
        if (!fetchRow(h, h->hStmt, &found, 0, SAMPLES_CONTEXT, "fetch sn")) return 0;
        if (!found) break;
        const int endOfSet = h->currentSample.kind == KIND_LAST;
        WriterHistoryOdbcSampleInfo *info = &h->embeddedSampleInfo;
        /* The first end-of-set row takes the embedded record, any other row
         * one of the pool (an older marker kept for its readers too). */
        if (!endOfSet || info->historyNode.inlineList != nullptr) {
            info = static_cast<WriterHistoryOdbcSampleInfo *>(
                REDAFastBufferPool_getBuffer(h->sampleInfoPool));
            if (info == nullptr) {
                WriterHistoryOdbcLog_fatal(SAMPLES_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                           "instance sample info");
                return 0;
            }
        }
        std::memset(info, 0, sizeof *info);
        info->sn = WriterHistoryOdbc_bigintToSn(h->snColumn);
        MIGRtpsGuid guid;
        const int guidOk = fetchedVirtualGuid(h, &guid);
        if (guidOk)
            REDAInlineList_addNodeToBackEA(&h->sampleInfoList, &info->historyNode);
        else if (info != &h->embeddedSampleInfo)
            REDAFastBufferPool_returnBuffer(h->sampleInfoPool, info);
        if (!guidOk) return 0;
        addVirtualSamples(h, info, guid, WriterHistoryOdbc_bigintToSn(h->virtualSnColumn));
        if (!endOfSet && !linkToInstance(h, info)) return 0;
    }
    if (!closeGeneral(h, SAMPLES_CONTEXT)) return 0;
    listInstancesWithoutSamples(h);
    return 1;
}

/* Undoes a partial in-memory load: every entry leaves its lists and goes
 * back to its pool, the loaded instances keep no sample. */
void unloadSamples(WriterHistoryOdbc *h)
{
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&h->sampleInfoList)) {
        WriterHistoryOdbcSampleInfo *info = WriterHistoryOdbcAdd_sampleInfoOf(node, 0);
        REDAInlineList_removeNodeEA(&h->sampleInfoList, node);
        if (info->instanceNode.inlineList != nullptr)
            REDAInlineList_removeNodeEA(info->instanceNode.inlineList, &info->instanceNode);
        /* linkToInstance counted the entry in its instance */
        if (info->instance != nullptr) --info->instance->sampleCount;
        auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
        if (list != nullptr && info->virtualSample != nullptr)
            WriterHistoryVirtualWriterList_removeVirtualSample(
                list, nullptr, nullptr,
                static_cast<WriterHistoryVirtualSample *>(info->virtualSample));
        if (list != nullptr && info->originalVirtualSample != nullptr)
            WriterHistoryVirtualWriterList_removeVirtualSample(
                list, nullptr, nullptr,
                static_cast<WriterHistoryVirtualSample *>(info->originalVirtualSample));
        if (info != &h->embeddedSampleInfo)
            REDAFastBufferPool_returnBuffer(h->sampleInfoPool, info);
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Crypto tokens */

int WriterHistoryOdbcRestore_restoreCryptoTokens(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!FORMAT("SELECT crypto_tokens_length FROM " WRITERHISTORY_ODBC_TABLE_WRITERS
                " WHERE id='%s'",
                h->tableSuffix)) {
        fatal(TOKENS_CONTEXT, "sql string too long");
        return failRestore(h);
    }
    int32_t length = 0;
    if (!queryValue(h, text, SQL_C_SLONG, &length, TOKENS_CONTEXT, "select crypto tokens length",
                    "bind crypto_tokens_length column", "fetch crypto_tokens_length"))
        return failRestore(h);
    if (length == 0) return 1;
    if (length < 0) {
        fatal(TOKENS_CONTEXT, "negative crypto_tokens_length");
        return failRestore(h);
    }
    if (h->cryptoTokens != nullptr) JIXOsapiHeap_freeBufferNotAligned(h->cryptoTokens);
    h->cryptoTokens = nullptr;
    h->cryptoTokensLength = 0;
    h->property.cryptoTokens = {0, nullptr};
    uint8_t *buffer = nullptr;
    if (JIXOsapiHeap_allocateBufferNotAligned(&buffer, length) == nullptr) {
        WriterHistoryOdbcLog_error(TOKENS_CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd,
                                   static_cast<int>(length), 1);
        return failRestore(h);
    }
    if (!FORMAT("SELECT crypto_tokens FROM " WRITERHISTORY_ODBC_TABLE_WRITERS " WHERE id='%s'",
                h->tableSuffix)) {
        JIXOsapiHeap_freeBufferNotAligned(buffer);
        fatal(TOKENS_CONTEXT, "sql string too long");
        return failRestore(h);
    }
    SQLLEN indicator = 0;
    int found = 0;
    SQLRETURN fetched = SQL_SUCCESS;
    const int ok =
        query(h, text, TOKENS_CONTEXT, "select crypto tokens") &&
        bindColumn(h, h->hStmt, 1, SQL_C_BINARY, buffer, length, &indicator, TOKENS_CONTEXT,
                   "bind crypto_tokens column") &&
        fetchRow(h, h->hStmt, &found, 1, TOKENS_CONTEXT, "fetch crypto_tokens", &fetched) &&
        closeGeneral(h, TOKENS_CONTEXT);
    /* The stored octets must be exactly the stored length: a longer value
     * was cut (01004), a shorter or NULL one leaves octets never read. */
    if (ok && indicator != length) {
        fatal(TOKENS_CONTEXT, fetched == SQL_SUCCESS_WITH_INFO
                                  ? "crypto_tokens truncated"
                                  : "crypto_tokens shorter than crypto_tokens_length");
    }
    if (!ok || indicator != length) {
        JIXOsapiHeap_freeBufferNotAligned(buffer);
        return failRestore(h);
    }
    h->cryptoTokens = buffer;
    h->cryptoTokensLength = length;
    h->property.cryptoTokens = {length, buffer};
    return 1;
}

/* ------------------------------------------------------------------------
 * Instances */

int WriterHistoryOdbcRestore_restoreInstances(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!FORMAT("SELECT COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES "%s", h->tableSuffix)) {
        fatal(INSTANCES_CONTEXT, "sql string too long");
        return failRestore(h);
    }
    if (!queryValue(h, text, SQL_C_SLONG, &h->instanceCount, INSTANCES_CONTEXT,
                    "count number of instances", "bind instanceCount column",
                    "fetch number of instances"))
        return failRestore(h);
    if (h->maxInstances != -1 &&
        static_cast<uint32_t>(h->instanceCount) > static_cast<uint32_t>(h->maxInstances)) {
        fatal(INSTANCES_CONTEXT, "more instances present than allowed by maxInstances on restore");
        return failRestore(h);
    }
    if (!refuseUnfitInstanceRows(h)) return failRestore(h);
    /* The registered rows are the alive instances; the instance limit's refusal and each
     * later unregistration count from them. */
    if (!FORMAT("SELECT COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_INSTANCES
                "%s WHERE registered <> 0",
                h->tableSuffix)) {
        fatal(INSTANCES_CONTEXT, "sql string too long");
        return failRestore(h);
    }
    if (!queryValue(h, text, SQL_C_SLONG, &h->aliveInstanceCount, INSTANCES_CONTEXT,
                    "count number of registered instances", "bind aliveInstanceCount column",
                    "fetch number of registered instances"))
        return failRestore(h);
    const JIXNtpTime &period = h->property.deadlinePeriod;
    if (period.sec != INFINITE_SEC) {
        if (!FORMAT("UPDATE " WRITERHISTORY_ODBC_TABLE_INSTANCES "%s SET next_deadline = ?",
                    h->tableSuffix)) {
            fatal(INSTANCES_CONTEXT, "sql string too long");
            return failRestore(h);
        }
        JIXNtpTime now = {0, 0};
        if (!h->clock->getTime(h->clock, &now)) {
            fatal(INSTANCES_CONTEXT, "get time");
            return failRestore(h);
        }
        const DLDRIVEROdbc &o = h->connection->driver;
        h->nextDeadlineParam = 0;
        if (!unbind(h, INSTANCES_CONTEXT) ||
            !judge(h,
                   o.SQLBindParameter(h->hStmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                      &h->nextDeadlineParam, 0, nullptr),
                   h->hStmt, INSTANCES_CONTEXT, "bind next_deadline parameter"))
            return failRestore(h);
        const JIXNtpTime next = WriterHistoryOdbcPlugin_addPeriod(now, period);
        h->scratchInstance->nextDeadline = next;
        h->nextDeadlineParam = WriterHistoryOdbc_timeToBigint(next);
        const int ok = update(h, text, INSTANCES_CONTEXT, "update next deadline");
        o.SQLFreeStmt(h->hStmt, SQL_RESET_PARAMS);
        if (!ok) return failRestore(h);
    }
    if (!FORMAT("UPDATE " WRITERHISTORY_ODBC_TABLE_INSTANCES "%s SET dispose = 0, alive = 0",
                h->tableSuffix)) {
        fatal(INSTANCES_CONTEXT, "sql string too long");
        return failRestore(h);
    }
    if (!update(h, text, INSTANCES_CONTEXT, "reset dispose and alive")) return failRestore(h);
    return 1;
}

/* ------------------------------------------------------------------------
 * Samples */

namespace {

/* The end-of-set rows of the table, and those of them still counted as non-reclaimable (by
 * the condition of the count statement). Returns: 1, or 0 (logged). */
int countMarkerRows(WriterHistoryOdbc *h, int32_t *rows, int32_t *nonReclaimable)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    *rows = *nonReclaimable = 0;
    if (!FORMAT("SELECT COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s WHERE kind=%d",
                h->tableSuffix, static_cast<int>(KIND_LAST))) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    if (!queryValue(h, text, SQL_C_SLONG, rows, SAMPLES_CONTEXT, "count end coherency samples",
                    "bind end coherency count column", "fetch end coherency count"))
        return 0;
    if (!FORMAT("SELECT COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                "%s WHERE kind=%d AND (%sis_durack=0 OR sample_state < %d)",
                h->tableSuffix, static_cast<int>(KIND_LAST),
                h->appAckEnabled ? "is_appack = 0 OR " : "",
                static_cast<int>(WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE))) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return 0;
    }
    return queryValue(h, text, SQL_C_SLONG, nonReclaimable, SAMPLES_CONTEXT,
                      "count end coherency samples", "bind end coherency count column",
                      "fetch end coherency count");
}

/* Without in-memory state, where the rows decide what is reclaimable: the non-reclaimable
 * samples of a keyless writer's single instance, every row's but the end-of-set ones' (the
 * history's own count is left to the first operation that needs it), and its samples, every
 * row but the end-of-set ones. Left at 0, a per-instance limit would take samples that still
 * wait for acknowledgment for room. Keyed instances are not cached by this restore. Returns: 1,
 * or 0 (logged). */
int countInstancesNonReclaimable(WriterHistoryOdbc *h)
{
    if (h->inMemoryState || !h->keyless || h->scratchInstance == nullptr) return 1;
    int32_t markers = 0, countedMarkers = 0;
    if (!countMarkerRows(h, &markers, &countedMarkers)) return 0;
    h->scratchInstance->sampleCount = h->sampleCount - markers;
    SQLHSTMT s = h->countNonReclaimableSamplesStmt;
    int found = 0;
    if (s == nullptr ||
        !executePrepared(h, s, SAMPLES_CONTEXT, "select nonreclaimable samples count") ||
        !fetchRow(h, s, &found, 1, SAMPLES_CONTEXT, "fetch nonreclaimable samples count") ||
        !WriterHistoryOdbcPlugin_closeCursor(h, s, SAMPLES_CONTEXT, "close cursor"))
        return 0;
    int32_t count = found ? h->nonReclaimableCount : 0;
    /* the end-of-set rows, counted by the statement as the rows are, belong to no instance */
    count = count > countedMarkers ? count - countedMarkers : 0;
    h->scratchInstance->nonReclaimableSampleCount = count;
    return 1;
}

}  // namespace

int WriterHistoryOdbcRestore_restoreSamples(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!FORMAT("SELECT COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s", h->tableSuffix)) {
        fatal(SAMPLES_CONTEXT, "sql string too long");
        return failRestore(h);
    }
    if (!closeGeneral(h, SAMPLES_CONTEXT) ||
        !queryValue(h, text, SQL_C_SLONG, &h->sampleCount, SAMPLES_CONTEXT,
                    "count number of samples", "bind sampleCount column",
                    "fetch number of samples"))
        return failRestore(h);
    WriterHistoryOdbcSample *endOfSet = nullptr;
    const int ok =
        h->sampleCount == 0 ? restoreFromWriterRow(h) : restoreFromSampleRows(h, &endOfSet);
    if (!ok) return failRestore(h);
    const int loaded =
        (h->inMemoryState ? loadSamples(h) : h->sampleCount == 0 || assertVirtualWriters(h)) &&
        (h->sampleCount == 0 || countInstancesNonReclaimable(h));
    if (!loaded) {
        if (h->inMemoryState) unloadSamples(h);
        if (endOfSet != nullptr) WriterHistoryOdbcCache_removeNode(&h->sampleCache, endOfSet);
        return failRestore(h);
    }
    h->lastCoherentSetEnd = endOfSet;
    if (endOfSet != nullptr) WriterHistoryOdbcPlugin_holdLastMarker(h, endOfSet);
    h->unstoredSampleCount = 0;
    /* A keyless writer's single instance holds every sample but the end-of-set ones (counted
     * with its non-reclaimable samples; the in-memory load counted them as it linked them).
     * Keyed instances count their rows when they are cached. */
    if (h->keyless && !h->inMemoryState && h->scratchInstance != nullptr && h->sampleCount == 0)
        h->scratchInstance->sampleCount = 0;
    h->inMemoryThresholds[0] = h->nextSn;
    h->inMemoryThresholds[1] = h->nextSn;
    if (h->inMemoryState) h->restoredBelowSn = h->nextSn;
    return 1;
}

/* ------------------------------------------------------------------------
 * Trimming */

int WriterHistoryOdbcRestore_pruneInstanceSamples(WriterHistoryOdbc *h, int32_t limit,
                                                  int keepIfPossibleFirst)
{
    if (limit < 0) return 1;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    /* the end-of-set rows belong to no instance, whatever their key hash */
    if (!FORMAT("SELECT instance_key_hash,COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                "%s WHERE kind <> %d GROUP BY instance_key_hash HAVING "
                "COUNT(*) > ?",
                h->tableSuffix, static_cast<int>(KIND_LAST))) {
        fatal(PRUNE_INSTANCE_CONTEXT, "sql string too long");
        return failRestore(h);
    }
    const DLDRIVEROdbc &o = h->connection->driver;
    int32_t limitParam = limit;
    int32_t groupCount = 0;
    int ok = unbind(h, PRUNE_INSTANCE_CONTEXT) &&
             judge(h,
                   o.SQLBindParameter(h->hStmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                      &limitParam, 0, nullptr),
                   h->hStmt, PRUNE_INSTANCE_CONTEXT, "bind max_instance_samples parameter") &&
             judge(h, o.SQLExecDirect(h->hStmt, reinterpret_cast<SQLCHAR *>(text), SQL_NTS),
                   h->hStmt, PRUNE_INSTANCE_CONTEXT, "count number of instances") &&
             bindColumn(h, h->hStmt, 1, SQL_C_BINARY, h->instanceKeyHash,
                        WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE, &h->instanceKeyHashColumnLength,
                        PRUNE_INSTANCE_CONTEXT, "bind instance_key_hash_1 column") &&
             bindColumn(h, h->hStmt, 2, SQL_C_SLONG, &groupCount, 0, nullptr,
                        PRUNE_INSTANCE_CONTEXT, "bind num_instance_samples column");
    int warned = 0;
    SQLHSTMT open = nullptr;
    while (ok) {
        int found = 0;
        if (!fetchRow(h, h->hStmt, &found, 0, PRUNE_INSTANCE_CONTEXT,
                      "fetch instance key with too many samples")) {
            ok = 0;
            break;
        }
        if (!found) break;
        if (h->instanceKeyHashColumnLength != WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE) {
            fatal(PRUNE_INSTANCE_CONTEXT, "fetched instance_key_hash length");
            ok = 0;
            break;
        }
        h->instanceKeyHashParamLength = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;
        uint32_t excess = static_cast<uint32_t>(groupCount) - static_cast<uint32_t>(limit);
        uint32_t removed = 0;
        if (keepIfPossibleFirst && excess != 0) {
            open = h->findOldestKeepIfPossibleInstanceSampleStmt;
            if (!executePrepared(h, open, PRUNE_INSTANCE_CONTEXT,
                                 "select oldest KEEP_IF_POSSIBLE instance samples") ||
                !removeRows(h, open, excess, 0, &removed, PRUNE_INSTANCE_CONTEXT,
                            "fetch KEEP_IF_POSSIBLE sample")) {
                ok = 0;
                break;
            }
            excess -= removed;
        }
        if (excess == 0) continue;
        if (!warned) {
            WriterHistoryOdbcLog_warn(PRUNE_INSTANCE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "pruning samples to fit history depth and maximum number of "
                                      "samples per instance");
            warned = 1;
        }
        open = h->findOldestInstanceSampleStmt;
        if (!executePrepared(h, open, PRUNE_INSTANCE_CONTEXT, "select oldest instance samples") ||
            !removeRows(h, open, excess, 1, &removed, PRUNE_INSTANCE_CONTEXT, "fetch sample")) {
            ok = 0;
            break;
        }
    }
    o.SQLFreeStmt(h->hStmt, SQL_RESET_PARAMS);
    if (!ok) return failRestore(h, open);
    if (!closeGeneral(h, PRUNE_INSTANCE_CONTEXT)) return failRestore(h);
    return 1;
}

int WriterHistoryOdbcRestore_pruneSamples(WriterHistoryOdbc *h, int32_t limit,
                                          int keepIfPossibleFirst)
{
    int32_t excess =
        static_cast<int32_t>(static_cast<uint32_t>(h->sampleCount) - static_cast<uint32_t>(limit));
    uint32_t removed = 0;
    if (keepIfPossibleFirst && excess > 0) {
        SQLHSTMT s = h->findOldestKeepIfPossibleSampleStmt;
        if (!executePrepared(h, s, PRUNE_CONTEXT, "select oldest samples") ||
            !removeRows(h, s, static_cast<uint32_t>(excess), 0, &removed, PRUNE_CONTEXT,
                        "fetch sample"))
            return failRestore(h, s);
        excess -= static_cast<int32_t>(removed);
    }
    if (excess <= 0) return 1;
    WriterHistoryOdbcLog_warn(PRUNE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "pruning samples to fit maximum number of samples");
    h->targetSn = 0;
    SQLHSTMT s = h->selectSampleStmt;
    if (!executePrepared(h, s, PRUNE_CONTEXT, "select oldest samples") ||
        !removeRows(h, s, static_cast<uint32_t>(excess), 1, &removed, PRUNE_CONTEXT,
                    "fetch sample"))
        return failRestore(h, s);
    return 1;
}
