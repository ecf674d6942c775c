/* The tables of the database history.
 *
 * Every text is formed from constants, numbers and the table suffix, which
 * is checked (28 characters of 0-9A-V) before any text is formed; the WH id
 * and every other value are bound parameters.
 *
 * Existing tables: a CREATE that fails with an "exists" state keeps the
 * table with restore 1 and drops and creates it once more (without retry)
 * with restore 0. Indexes are created after every table creation, kept or
 * new, and only where the dialect has them (TimesTen, MySQL, SQLite). */
#include "writer_history/WriterHistoryOdbcSchema.h"

#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTables.h"

#include <cstdio>
#include <cstring>

namespace {

// Logged for either kind of mismatch: a kept sample table with a key column under a keyless
// history, or one without that column under a keyed history.
const char *const KEYED_MISMATCH = "attempt to restore on a keyed topic with an unkeyed topic";

// Matches one whole SQLSTATE exactly, so each helper below has to name both the ODBC 2.x spelling
// (S0001) and the ODBC 3.x spelling (42S01) of the same condition.
bool isState(const WriterHistoryOdbcDiagnostic *d, const char *state)
{
    return std::strcmp(d->sqlState, state) == 0;
}

int dialectOf(const WriterHistoryOdbc *history) { return history->connection->dialect; }

bool isPostgres(const WriterHistoryOdbc *h)
{
    return dialectOf(h) == WRITERHISTORY_ODBC_DIALECT_POSTGRESQL;
}
bool isSqlite(const WriterHistoryOdbc *h)
{
    return dialectOf(h) == WRITERHISTORY_ODBC_DIALECT_SQLITE;
}

/* "The table exists" for WH, WS and DS. */
int tableExists(const WriterHistoryOdbc *h, const WriterHistoryOdbcDiagnostic *d)
{
    // 42P07 is PostgreSQL's own duplicate_table code. S1000 is the ODBC 2.x general error, so for
    // SQLite the state alone proves nothing and the message text has to confirm it; without that
    // test some other SQLite failure would pass as an existing table and be tolerated.
    return isState(d, "S0001") || isState(d, "42S01") || (isPostgres(h) && isState(d, "42P07")) ||
           (isSqlite(h) && isState(d, "S1000") && std::strstr(d->message, "already exists"));
}

/* The same for WI, where any SQLite S1000 counts. */
int instanceTableExists(const WriterHistoryOdbc *h, const WriterHistoryOdbcDiagnostic *d)
{
    // The message is not consulted here. For SQLite a CREATE that fails with S1000 is therefore
    // handled as an existing table: kept with restore 1, dropped and created again with restore 0.
    return isState(d, "S0001") || isState(d, "42S01") || (isPostgres(h) && isState(d, "42P07")) ||
           (isSqlite(h) && isState(d, "S1000"));
}

// Tells createIndexWithRetry that the index is already there. This is the normal case when a kept
// table goes through index creation again.
int indexExists(const WriterHistoryOdbc *h, const WriterHistoryOdbcDiagnostic *d)
{
    // MySQL is recognised by its native error 1061, duplicate key name, whatever the SQLSTATE is.
    // For SQLite S1000 is enough and the message is not read.
    return isState(d, "S0011") || isState(d, "42S11") ||
           (dialectOf(h) == WRITERHISTORY_ODBC_DIALECT_MYSQL && d->nativeError == 1061) ||
           (isSqlite(h) && isState(d, "S1000"));
}

// Recognises a primary key collision on the INSERT of the writer history row, which means a row
// with this id is already stored.
int rowExists(const WriterHistoryOdbc *h, const WriterHistoryOdbcDiagnostic *d)
{
    // 23000 is the general integrity constraint state, 23505 is PostgreSQL's unique_violation, and
    // native error 19 is SQLITE_CONSTRAINT. For SQLite both the state and the native code must
    // match, since S1000 covers unrelated failures too.
    return isState(d, "23000") || (isPostgres(h) && isState(d, "23505")) ||
           (isSqlite(h) && isState(d, "S1000") && d->nativeError == 19);
}

// Used by the probe in createSampleTable: a SELECT of instance_key_hash that fails this way shows
// that the stored table is unkeyed, which is an answer and not an error.
int noKeyColumn(const WriterHistoryOdbc *h, const WriterHistoryOdbcDiagnostic *d)
{
    // S0022 and 42S22 are the ODBC states for a missing column and 42703 is PostgreSQL's
    // undefined_column. SQLite again needs the message text to tell this case from other S1000
    // failures.
    return isState(d, "S0022") || isState(d, "42S22") || (isPostgres(h) && isState(d, "42703")) ||
           (isSqlite(h) && isState(d, "S1000") && std::strstr(d->message, "no such column"));
}

/* Refuses a suffix that is not the base-32 text of a GUID. */
int checkSuffix(const WriterHistoryOdbc *history, const char *context)
{
    // The suffix becomes part of table and index names, and SQL does not accept a parameter marker
    // in place of a name. It has to be checked before formatting because it cannot be bound like
    // the other values.
    if (WriterHistoryOdbcStatement_isValidSuffix(history->tableSuffix)) return 1;
    WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "invalid table suffix");
    return 0;
}

// Logs what and returns 0, so that a caller can report a text that did not fit its buffer and fail
// in one return statement.
int tooLong(const char *context, const char *what)
{
    WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, what);
    return 0;
}

// Options for a statement that may be run again after a locking problem. An error that tolerated
// recognises comes back as WRITERHISTORY_ODBC_DIRECT_TOLERATED rather than as a failure; with
// nullptr no error is tolerated.
WriterHistoryOdbcDirectOptions withRetry(WriterHistoryOdbcToleratedFunction tolerated)
{
    return WriterHistoryOdbcDirectOptions{1, 0, "failed to rollback transaction (locking problem)",
                                          tolerated, nullptr};
}

// The same options with the retry flag at 0. It serves the follow-up statements: the second
// CREATE, the reset of an existing row and the key column probe.
WriterHistoryOdbcDirectOptions once(WriterHistoryOdbcToleratedFunction tolerated)
{
    return WriterHistoryOdbcDirectOptions{0, 0, "failed to rollback transaction (locking problem)",
                                          tolerated, nullptr};
}

/* Creates one table: the text with retry; on "exists", with restore 0 drop
 * it and create once more. existed (optional) tells whether it was kept or
 * dropped. Returns: 1, or 0 (logged). */
int createTable(WriterHistoryOdbc *history, const char *text,
                WriterHistoryOdbcToleratedFunction exists, int (*drop)(WriterHistoryOdbc *, int),
                const char *message, const char *dropMessage, int *existed, const char *context)
{
    // The first attempt tolerates an existing table, so the three results can be told apart:
    // created, already there, or failed.
    const WriterHistoryOdbcDirectOptions first = withRetry(exists);
    const int r =
        WriterHistoryOdbcStatement_executeDirect(history, text, &first, message, context, nullptr);
    // Set before the result is examined, so it is 1 both for a table that is kept and for one that
    // is about to be dropped, and 0 after a new creation or a failure. The caller combines it with
    // history->restore to know which of the two happened.
    if (existed != nullptr) *existed = r == WRITERHISTORY_ODBC_DIRECT_TOLERATED;
    if (r == WRITERHISTORY_ODBC_DIRECT_FAILED) return 0;
    // Three ways to finish here: the table is new, it has no drop function and is kept whatever
    // restore says, or restore asks for its rows to be kept. What remains is an existing table
    // with restore 0.
    if (r == WRITERHISTORY_ODBC_DIRECT_OK || drop == nullptr || history->restore) return 1;
    // The drop runs with quiet 0. If it fails the old table may still hold rows of an earlier
    // history, so creation stops with a fatal log entry and does not go on with them.
    if (!drop(history, 0)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, dropMessage);
        return 0;
    }
    // Nothing is tolerated this time. The table was just dropped, so a second "exists" answer
    // counts as a failure.
    const WriterHistoryOdbcDirectOptions again = once(nullptr);
    return WriterHistoryOdbcStatement_executeDirect(history, text, &again, message, context,
                                                    nullptr) == WRITERHISTORY_ODBC_DIRECT_OK;
}

/* Binds the WH id, the crypto-token length and the tokens on hStmt (in the
 * order the text names them). */
int bindRowParameters(WriterHistoryOdbc *history, int idFirst, const char *context)
{
    // ODBC stores the addresses of value and indicator at bind time and reads them when the
    // statement executes. Both lengths therefore live in history; as locals of this function they
    // would be gone by then.
    history->tableSuffixLength = WRITERHISTORY_ODBC_SUFFIX_LENGTH;
    // Without tokens the indicator SQL_NULL_DATA makes the driver store NULL in crypto_tokens. The
    // length column is still bound to cryptoTokensLength.
    history->cryptoTokensIndicator =
        history->cryptoTokens != nullptr ? history->cryptoTokensLength : SQL_NULL_DATA;
    const WriterHistoryOdbcBinding id = {"id",
                                         SQL_C_CHAR,
                                         SQL_CHAR,
                                         WRITERHISTORY_ODBC_SUFFIX_LENGTH,
                                         history->tableSuffix,
                                         WRITERHISTORY_ODBC_SUFFIX_LENGTH + 1,
                                         &history->tableSuffixLength};
    // No indicator is needed, because the length has a fixed size and is not sent as NULL.
    const WriterHistoryOdbcBinding length = {
        "crypto_token_length",        SQL_C_SLONG, SQL_INTEGER, 0,
        &history->cryptoTokensLength, 0,           nullptr};
    const WriterHistoryOdbcBinding tokens = {"crypto_token",
                                             SQL_C_BINARY,
                                             SQL_BINARY,
                                             0,
                                             history->cryptoTokens,
                                             history->cryptoTokensLength,
                                             &history->cryptoTokensIndicator};
    // Markers are matched by position, so the array must follow the SQL text. The INSERT reads
    // VALUES (?,0,0,?,?) and needs id, length, tokens; the UPDATE has its id in the WHERE clause
    // at the end and needs length, tokens, id.
    const WriterHistoryOdbcBinding first[] = {id, length, tokens};
    const WriterHistoryOdbcBinding last[] = {length, tokens, id};
    return WriterHistoryOdbcStatement_bindParameters(history, history->hStmt,
                                                     idFirst ? first : last, 3, context);
}

/* Forgets the parameters bound on hStmt, so later texts run without them. */
void resetParameters(WriterHistoryOdbc *history)
{
    // hStmt is shared by the directly executed statements in turn. The callers also run this after
    // a failed bind, because some of the parameters may already be attached by then.
    history->connection->driver.SQLFreeStmt(history->hStmt, SQL_RESET_PARAMS);
}

/* Appends the data-column fragment of columns to out (size octets). */
int dataColumns(char *out, int size, const WriterHistoryOdbcDataColumns &columns, const char *name,
                int postgres)
{
    // Starting from an empty string means that a history with no usable columns yields "", and the
    // CREATE text then has no data column at that place.
    out[0] = '\0';
    int used = 0;
    for (int i = 0; i < columns.count; ++i) {
        const WriterHistoryOdbcDataColumn &c = columns.entries[i];
        // A column with maximum size 0 gets no table column. The names of the others do not shift,
        // because they use columnNumber and not the loop index.
        if (c.maxSize == 0) continue;
        // Each piece ends with a comma because the fragment is placed between two fixed columns. A
        // key_data column with number 0 and maximum size 64 becomes "key_data_0 VARBINARY(64),",
        // or "key_data_0 BYTEA," on PostgreSQL, where BYTEA takes no length.
        const int n = postgres
                          ? std::snprintf(out + used, static_cast<size_t>(size - used),
                                          "%s_%d BYTEA,", name, c.columnNumber)
                          : std::snprintf(out + used, static_cast<size_t>(size - used),
                                          "%s_%d VARBINARY(%u),", name, c.columnNumber, c.maxSize);
        // snprintf returns the length the full text needs, without the terminator. A value equal
        // to the space left therefore already means truncation, and a cut fragment would damage
        // the CREATE statement.
        if (n < 0 || n >= size - used) return 0;
        used += n;
    }
    return 1;
}

/* The TimesTen storage clause of a table hashed on column (empty on every
 * other dialect). Returns: 1 when it fits. */
int storageClause(char *out, int size, const WriterHistoryOdbcConnection *c, const char *column,
                  int32_t limit)
{
    // The callers always put the clause into their format, so on the other dialects it has to be
    // an empty string and not uninitialised memory.
    out[0] = '\0';
    if (c->dialect != WRITERHISTORY_ODBC_DIALECT_TIMESTEN) return 1;
    // The page count comes from the configured row limit. For column sn and a limit of 1000 the
    // clause is " UNIQUE HASH ON (sn) PAGES =3 ".
    return WriterHistoryOdbcStatement_format(out, size, " UNIQUE HASH ON (%s) PAGES =%d ", column,
                                             WriterHistoryOdbcSchema_pages(limit));
}

// Shared body of the three drop functions. format must hold exactly one %s, which receives the
// suffix.
int dropTable(WriterHistoryOdbc *history, int quiet, const char *format, const char *message,
              const char *context)
{
    if (!checkSuffix(history, context)) return 0;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!WriterHistoryOdbcStatement_format(text, sizeof text, format, history->tableSuffix))
        return tooLong(context, "sql string too long");
    // No error is tolerated, so dropping a table that does not exist does not return 1. quiet is
    // handed on to the execution.
    const WriterHistoryOdbcDirectOptions options = {
        1, quiet, "rollback transaction (locking problem)", nullptr, nullptr};
    return WriterHistoryOdbcStatement_executeDirect(history, text, &options, message, context,
                                                    nullptr) == WRITERHISTORY_ODBC_DIRECT_OK;
}

}  // namespace

// Turns a row limit into the PAGES value of the TimesTen hash clause. A negative limit gets the
// fixed value 7812. The divisions truncate: 1000 gives 1000 / 256 = 3, and 128000 gives 128000 /
// 1280 = 100.
int WriterHistoryOdbcSchema_pages(int32_t n)
{
    if (n < 0) return 7812;
    if (n < 100096) return n / 256;
    return n / 1280;
}

int WriterHistoryOdbcSchema_usesTimesTenTypes(const WriterHistoryOdbcConnection *connection)
{
    return connection->dialect == WRITERHISTORY_ODBC_DIALECT_TIMESTEN &&
           connection->version[0] >= 11 && connection->version[1] >= 2;
}

// Creates the one table whose name has no suffix. Histories share it, each with its own row
// identified by its suffix as id, which is why it must never be dropped on behalf of a single
// history.
int WriterHistoryOdbcPlugin_createWriterHistoryTable(WriterHistoryOdbc *history)
{
    static const char *const context = "WriterHistoryOdbcPlugin_createWriterHistoryTable";
    if (!checkSuffix(history, context)) return 0;
    char crypto[320];
    if (!WriterHistoryOdbcStatement_format(
            crypto, sizeof crypto, "%s",
            isPostgres(history) ? "crypto_tokens BYTEA," : "crypto_tokens BLOB,"))
        return tooLong(context, "crypto_tokens string too long");
    // Both variants take the same two arguments, the id length and the crypto_tokens fragment, so
    // one format call serves them. The column order matters: the INSERT in createWriterHistoryRow
    // names no columns and relies on it.
    const char *format =
        WriterHistoryOdbcSchema_usesTimesTenTypes(history->connection)
            ? "CREATE TABLE " WRITERHISTORY_ODBC_TABLE_WRITERS
              " (id CHAR(%d),last_available_sn TT_BIGINT NOT NULL,"
              "last_source_timestamp TT_BIGINT NOT NULL,crypto_tokens_length TT_INT, "
              "%sprimary key (id))"
            : "CREATE TABLE " WRITERHISTORY_ODBC_TABLE_WRITERS
              " (id CHAR(%d),last_available_sn BIGINT NOT NULL,"
              "last_source_timestamp BIGINT NOT NULL,crypto_tokens_length INT, "
              "%sprimary key (id))";
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!WriterHistoryOdbcStatement_format(text, sizeof text, format,
                                           WRITERHISTORY_ODBC_SUFFIX_LENGTH, crypto))
        return tooLong(context, "sql string too long");
    // The drop function is nullptr, so an existing table is kept even with restore 0. Only this
    // history's row is reset then, by createWriterHistoryRow.
    return createTable(history, text, tableExists, nullptr, "create writer history table", nullptr,
                       nullptr, context);
}

// Inserts the row of this history and uses a key collision to find out that it is already stored.
// With restore 1 the stored row is left as it is and restoreExistingState becomes 1; with restore
// 0 it is set back to zeros with the current crypto tokens. A newly inserted row leaves
// restoreExistingState unchanged.
int WriterHistoryOdbcPlugin_createWriterHistoryRow(WriterHistoryOdbc *history)
{
    static const char *const context = "WriterHistoryOdbcPlugin_createWriterHistoryRow";
    if (!checkSuffix(history, context)) return 0;
    if (!bindRowParameters(history, 1, context)) {
        resetParameters(history);
        return 0;
    }
    // Only the duplicate key error is tolerated; other failures of the INSERT end the function
    // with 0.
    WriterHistoryOdbcDirectOptions options = withRetry(rowExists);
    const int r = WriterHistoryOdbcStatement_executeDirect(
        history, "INSERT INTO " WRITERHISTORY_ODBC_TABLE_WRITERS " VALUES (?,0,0,?,?)", &options,
        "insert wh row", context, nullptr);
    // Done before the result is examined so that every path, including the early returns, leaves
    // hStmt without bound parameters.
    resetParameters(history);
    if (r != WRITERHISTORY_ODBC_DIRECT_TOLERATED) return r == WRITERHISTORY_ODBC_DIRECT_OK;
    if (history->restore) {
        history->restoreExistingState = 1;
        return 1;
    }
    // The UPDATE has its markers in another order than the INSERT, so the parameters are bound
    // afresh with the id last.
    if (!bindRowParameters(history, 0, context)) {
        resetParameters(history);
        return 0;
    }
    options = once(nullptr);
    const int u = WriterHistoryOdbcStatement_executeDirect(
        history,
        "UPDATE " WRITERHISTORY_ODBC_TABLE_WRITERS
        " SET last_available_sn=0,last_source_timestamp=0,crypto_tokens_length=?,"
        "crypto_tokens=? WHERE id=?",
        &options, "update writer history record", context, nullptr);
    resetParameters(history);
    if (u != WRITERHISTORY_ODBC_DIRECT_OK) return 0;
    // Cleared only after the UPDATE succeeded. At that point nothing of the earlier row remains to
    // be restored.
    history->restoreExistingState = 0;
    return 1;
}

// Creates the instance table and its index. It has one row per instance_key_hash, with the key
// data columns placed between disposed and next_deadline.
int WriterHistoryOdbcPlugin_createInstanceTable(WriterHistoryOdbc *history)
{
    static const char *const context = "WriterHistoryOdbcPlugin_createInstanceTable";
    if (!checkSuffix(history, context)) return 0;
    const WriterHistoryOdbcConnection *c = history->connection;
    const int postgres = isPostgres(history);
    char keyData[320];
    // The 320 octets must hold all key data columns together. A history with too many of them
    // fails here, before any statement is sent.
    if (!dataColumns(keyData, sizeof keyData, history->keyDataColumns, "key_data", postgres))
        return tooLong(context, "key_data string too long");
    char keyHashType[32];
    // The type name is a text argument so that MySQL can share the format of the plain dialects.
    // MySQL's BINARY pads short values with zero bytes, while VARBINARY keeps the stored length.
    if (!WriterHistoryOdbcStatement_format(
            keyHashType, sizeof keyHashType, "%s",
            c->dialect == WRITERHISTORY_ODBC_DIALECT_MYSQL ? "VARBINARY" : "BINARY"))
        return tooLong(context, "sqlKeyHashType string too long");
    char storage[256];
    if (!storageClause(storage, sizeof storage, c, "instance_key_hash", history->maxInstances))
        return tooLong(context, "uniqueHash string too long");
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    int fits;
    if (postgres) {
        // BYTEA has no length, so this format takes three arguments instead of five. A change to a
        // format and its argument list must be made together, since the formatting relies on their
        // order.
        fits = WriterHistoryOdbcStatement_format(
            text, sizeof text,
            "CREATE TABLE " WRITERHISTORY_ODBC_TABLE_INSTANCES
            "%s (instance_key_hash BYTEA NOT NULL,registered INT NOT NULL,"
            "disposed SMALLINT NOT NULL,%snext_deadline BIGINT NOT NULL,dispose BIGINT NOT NULL,"
            "alive BIGINT NOT NULL,primary key (instance_key_hash)) %s",
            history->tableSuffix, keyData, storage);
    } else if (WriterHistoryOdbcSchema_usesTimesTenTypes(c)) {
        fits = WriterHistoryOdbcStatement_format(
            text, sizeof text,
            "CREATE TABLE " WRITERHISTORY_ODBC_TABLE_INSTANCES
            "%s (instance_key_hash %s(%d) NOT NULL,registered TT_INT NOT NULL,"
            "disposed TT_TINYINT NOT NULL,%snext_deadline TT_BIGINT NOT NULL,"
            "dispose TT_BIGINT NOT NULL,alive TT_BIGINT NOT NULL,"
            "primary key (instance_key_hash)) %s",
            history->tableSuffix, keyHashType, 20, keyData, storage);
    } else {
        fits = WriterHistoryOdbcStatement_format(
            text, sizeof text,
            "CREATE TABLE " WRITERHISTORY_ODBC_TABLE_INSTANCES
            "%s (instance_key_hash %s(%d) NOT NULL,registered INT NOT NULL,"
            "disposed TINYINT NOT NULL,%snext_deadline BIGINT NOT NULL,dispose BIGINT NOT NULL,"
            "alive BIGINT NOT NULL,primary key (instance_key_hash)) %s",
            history->tableSuffix, keyHashType, 20, keyData, storage);
    }
    if (!fits) return tooLong(context, "sql string too long");
    int existed = 0;
    if (!createTable(history, text, instanceTableExists, WriterHistoryOdbcPlugin_dropInstanceTable,
                     "create instance table", "drop instance table", &existed, context))
        return 0;
    // For an existing table the flag follows restore: 1 when the table was kept, 0 when it was
    // dropped and created again. When the table is new the flag keeps the value it had, for
    // example from createWriterHistoryRow.
    if (existed) history->restoreExistingState = history->restore ? 1 : 0;
    char index[WRITERHISTORY_ODBC_SQL_SIZE];
    // The suffix appears twice, in the index name and in the table name, so the indexes of
    // different histories have different names.
    if (!WriterHistoryOdbcStatement_format(
            index, sizeof index,
            "CREATE INDEX I3%s ON " WRITERHISTORY_ODBC_TABLE_INSTANCES "%s (registered) ",
            history->tableSuffix, history->tableSuffix))
        return tooLong(context, "sql string too long");
    // Also runs for a kept table. An index that is already there is tolerated, and one that is
    // missing gets created.
    if (!WriterHistoryOdbcPlugin_createIndexWithRetry(history, index)) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "error creating index");
        return 0;
    }
    return 1;
}

// Creates the sample table and its indexes. It does not use createTable, because a kept table must
// first be checked for its key column, and that check belongs between the failed CREATE and the
// decision to keep the table.
int WriterHistoryOdbcPlugin_createSampleTable(WriterHistoryOdbc *history)
{
    static const char *const context = "WriterHistoryOdbcPlugin_createSampleTable";
    if (!checkSuffix(history, context)) return 0;
    const WriterHistoryOdbcConnection *c = history->connection;
    const int postgres = isPostgres(history);
    // Stays empty for a keyless history, so its table has no instance_key_hash column. The probe
    // further down depends on exactly this difference.
    char keyColumn[256] = "";
    if (!history->keyless &&
        !WriterHistoryOdbcStatement_format(keyColumn, sizeof keyColumn,
                                           postgres ? "instance_key_hash BYTEA NOT NULL,"
                                                    : "instance_key_hash BINARY(%d) NOT NULL,",
                                           20))
        return tooLong(context, "sqlInstanceGuid string too long");
    char userData[320];
    if (!dataColumns(userData, sizeof userData, history->userDataColumns, "user_data", postgres))
        return tooLong(context, "user_data string too long");
    char storage[256];
    // The hash is on sn, the primary key of the table, and its size follows maxSamples.
    if (!storageClause(storage, sizeof storage, c, "sn", history->maxSamples))
        return tooLong(context, "uniqueHash string too long");
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    int fits;
    // The three variants list the same columns in the same order but differ in types and in which
    // columns accept NULL. virtual_guid is NOT NULL only with the TT_ types; priority and
    // status_info_flags are NOT NULL only in the last variant. A column added to one variant has
    // to be added to the others at the same place.
    if (postgres) {
        fits = WriterHistoryOdbcStatement_format(
            text, sizeof text,
            "CREATE TABLE " WRITERHISTORY_ODBC_TABLE_SAMPLES
            "%s (sn BIGINT NOT NULL,set_first_sn BIGINT NOT NULL,"
            "virtual_sn BIGINT NOT NULL,virtual_guid BYTEA,%ssource_timestamp BIGINT NOT NULL,"
            "writer_timestamp BIGINT NOT NULL,deadline BIGINT NOT NULL,flags SMALLINT NOT NULL,"
            "%sprotocol_parameters BYTEA,signature_offset INT NOT NULL,bitmap INT NOT NULL,"
            "kind SMALLINT NOT NULL,filter_status_status INT,filter_status_state INT,"
            "sample_state SMALLINT NOT NULL, priority INT,status_info_flags INT,"
            "source_guid BYTEA,related_source_guid BYTEA,related_reader_guid BYTEA,"
            "is_appack SMALLINT NOT NULL,is_durack SMALLINT NOT NULL,primary key (sn)) %s",
            history->tableSuffix, keyColumn, userData, storage);
    } else if (WriterHistoryOdbcSchema_usesTimesTenTypes(c)) {
        // The arguments follow the placeholders from left to right: suffix, GUID length 16, key
        // column, user data, maximum length of the protocol parameters, three more GUID lengths,
        // and the storage clause.
        fits = WriterHistoryOdbcStatement_format(
            text, sizeof text,
            "CREATE TABLE " WRITERHISTORY_ODBC_TABLE_SAMPLES
            "%s (sn TT_BIGINT NOT NULL,set_first_sn TT_BIGINT NOT NULL,"
            "virtual_sn TT_BIGINT NOT NULL,virtual_guid BINARY(%d) NOT NULL,"
            "%ssource_timestamp TT_BIGINT NOT NULL,writer_timestamp TT_BIGINT NOT NULL,"
            "deadline TT_BIGINT NOT NULL,flags TT_TINYINT NOT NULL,"
            "%sprotocol_parameters VARBINARY(%u),signature_offset TT_INT NOT NULL,"
            "bitmap TT_INT NOT NULL,kind TT_TINYINT NOT NULL,filter_status_status TT_INT,"
            "filter_status_state TT_INT,sample_state TT_TINYINT NOT NULL, priority TT_INT, "
            "status_info_flags TT_INT,source_guid BINARY(%d),related_source_guid BINARY(%d),"
            "related_reader_guid BINARY(%d),is_appack TT_TINYINT NOT NULL,"
            "is_durack TT_TINYINT NOT NULL,primary key (sn)) %s",
            history->tableSuffix, 16, keyColumn, userData, history->protocolParametersMaxLength, 16,
            16, 16, storage);
    } else {
        fits = WriterHistoryOdbcStatement_format(
            text, sizeof text,
            "CREATE TABLE " WRITERHISTORY_ODBC_TABLE_SAMPLES
            "%s (sn BIGINT NOT NULL,set_first_sn BIGINT NOT NULL,"
            "virtual_sn BIGINT NOT NULL,virtual_guid BINARY(%d),%ssource_timestamp BIGINT NOT NULL,"
            "writer_timestamp BIGINT NOT NULL,deadline BIGINT NOT NULL,flags TINYINT NOT NULL,"
            "%sprotocol_parameters VARBINARY(%u),signature_offset INT NOT NULL,"
            "bitmap INT NOT NULL,kind TINYINT NOT NULL,filter_status_status INT,"
            "filter_status_state INT,sample_state TINYINT NOT NULL, priority INT NOT NULL, "
            "status_info_flags INT NOT NULL,source_guid BINARY(%d),"
            "related_source_guid BINARY(%d),related_reader_guid BINARY(%d),"
            "is_appack TINYINT NOT NULL,is_durack TINYINT NOT NULL,primary key (sn)) %s",
            history->tableSuffix, 16, keyColumn, userData, history->protocolParametersMaxLength, 16,
            16, 16, storage);
    }
    if (!fits) return tooLong(context, "sql string too long");

    int existed = 0;
    // Same first step as in createTable: an existing table is tolerated and the decision is taken
    // below.
    const WriterHistoryOdbcDirectOptions first = withRetry(tableExists);
    const int r = WriterHistoryOdbcStatement_executeDirect(history, text, &first,
                                                           "create sample table", context, nullptr);
    if (r == WRITERHISTORY_ODBC_DIRECT_FAILED) return 0;
    existed = r == WRITERHISTORY_ODBC_DIRECT_TOLERATED;
    if (existed && history->restore) {
        /* Only the key column is compared with the history's keyed-ness. */
        char select[WRITERHISTORY_ODBC_SQL_SIZE];
        WriterHistoryOdbcStatement_format(
            select, sizeof select,
            "SELECT instance_key_hash FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s",
            history->tableSuffix);
        // The missing column is the only tolerated error. Success therefore means a keyed table,
        // the tolerated result an unkeyed one, and anything else ends the creation.
        WriterHistoryOdbcDirectOptions probe = once(noKeyColumn);
        probe.failureMessage = "log and check ODBC error";
        const int s = WriterHistoryOdbcStatement_executeDirect(
            history, select, &probe, "create sample table", context, nullptr);
        if (s == WRITERHISTORY_ODBC_DIRECT_FAILED) return 0;
        if (s == WRITERHISTORY_ODBC_DIRECT_OK) {
            // A successful SELECT leaves a cursor open on hStmt. It has to be closed before the
            // same handle executes the CREATE INDEX statements, which would otherwise meet an
            // invalid cursor state. In the tolerated case the SELECT failed and there is no
            // cursor.
            const SQLRETURN rc = c->driver.SQLFreeStmt(history->hStmt, SQL_CLOSE);
            if (!WriterHistoryOdbcPlugin_handleODBCError(
                    nullptr, rc, WRITERHISTORY_ODBC_HANDLE_STMT, history->hStmt, c, 0, 1, context,
                    "close cursor"))
                return 0;
        }
        const int storedKeyed = s == WRITERHISTORY_ODBC_DIRECT_OK;
        // storedKeyed is 0 or 1 and the other side is 1 for a keyless history, so equal values
        // mean a conflict. A keyed table with a keyless history compares 1 == 1, an unkeyed table
        // with a keyed history 0 == 0; both are refused. The rows are left untouched.
        if (storedKeyed == (history->keyless != 0)) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, KEYED_MISMATCH);
            return 0;
        }
    } else if (existed) {
        // Reached only with restore 0. The old table goes away together with its indexes, and with
        // it any difference in key column or column sizes.
        if (!WriterHistoryOdbcPlugin_dropSampleTable(history, 0)) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "drop sample table");
            return 0;
        }
        // As in createTable, the second CREATE tolerates nothing.
        const WriterHistoryOdbcDirectOptions again = once(nullptr);
        if (WriterHistoryOdbcStatement_executeDirect(history, text, &again, "create sample table",
                                                     context,
                                                     nullptr) != WRITERHISTORY_ODBC_DIRECT_OK)
            return 0;
    }

    // Each format takes the suffix twice, first for the index and then for the table. The order of
    // the entries matters, because the loop skips the instance_key_hash index by its position.
    const char *const indexFormats[] = {
        "CREATE INDEX I1%s ON " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s (sample_state) ",
        "CREATE INDEX I2%s ON " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s (instance_key_hash) ",
        "CREATE INDEX I4%s ON " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s (virtual_guid, virtual_sn) ",
        "CREATE INDEX I6%s ON " WRITERHISTORY_ODBC_TABLE_SAMPLES
        "%s (is_appack,is_durack,sample_state) ",
    };
    for (int i = 0; i < 4; ++i) {
        // A keyless table has no instance_key_hash column, so creating entry 1 would fail and make
        // the whole function fail.
        if (i == 1 && history->keyless) continue;
        char index[WRITERHISTORY_ODBC_SQL_SIZE];
        WriterHistoryOdbcStatement_format(index, sizeof index, indexFormats[i],
                                          history->tableSuffix, history->tableSuffix);
        if (!WriterHistoryOdbcPlugin_createIndexWithRetry(history, index)) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "error creating index");
            return 0;
        }
    }
    return 1;
}

// Creates the durable subscription table, with one row for each pair of subscription name and
// virtual writer GUID. An existing table is kept with restore 1 without any comparison of its
// columns, and restoreExistingState is not changed here.
int WriterHistoryOdbcPlugin_createDurSubTable(WriterHistoryOdbc *history)
{
    static const char *const context = "WriterHistoryOdbcPlugin_createDurSubTable";
    if (!checkSuffix(history, context)) return 0;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    int fits;
    if (isPostgres(history)) {
        fits = WriterHistoryOdbcStatement_format(
            text, sizeof text,
            "CREATE TABLE " WRITERHISTORY_ODBC_TABLE_DURABLE_SUBSCRIPTIONS
            "%s (ds_name VARCHAR(%d),dw_virtual_guid BYTEA,"
            "last_proto_ack_sn BIGINT,ack_sn_interval_list BYTEA,"
            "primary key (ds_name, dw_virtual_guid))",
            history->tableSuffix, 256);
    } else {
        // Both formats have the same placeholders in the same order, so the dialect test can
        // choose the text while one argument list serves both. The PostgreSQL text above takes
        // only the suffix and the name length.
        fits = WriterHistoryOdbcStatement_format(
            text, sizeof text,
            WriterHistoryOdbcSchema_usesTimesTenTypes(history->connection)
                ? "CREATE TABLE " WRITERHISTORY_ODBC_TABLE_DURABLE_SUBSCRIPTIONS
                  "%s (ds_name TT_VARCHAR(%d),dw_virtual_guid BINARY(%d),"
                  "last_proto_ack_sn TT_BIGINT,ack_sn_interval_list VARBINARY(%u),"
                  "primary key (ds_name, dw_virtual_guid))"
                : "CREATE TABLE " WRITERHISTORY_ODBC_TABLE_DURABLE_SUBSCRIPTIONS
                  "%s (ds_name VARCHAR(%d),dw_virtual_guid BINARY(%d),"
                  "last_proto_ack_sn BIGINT,ack_sn_interval_list VARBINARY(%u),"
                  "primary key (ds_name, dw_virtual_guid))",
            history->tableSuffix, 256, 16, history->durableSubscriptionMaxIntervals);
    }
    if (!fits) return tooLong(context, "sql string too long");
    // existed is passed as nullptr because nothing here depends on whether the table was kept or
    // replaced.
    return createTable(history, text, tableExists, WriterHistoryOdbcPlugin_dropDurSubTable,
                       "create durable subscription table", "drop durable subscription table",
                       nullptr, context);
}

// Runs one CREATE INDEX text, or does nothing and reports success on a dialect without these
// indexes. Callers can therefore call it unconditionally and treat 0 as a real failure.
int WriterHistoryOdbcPlugin_createIndexWithRetry(WriterHistoryOdbc *history, const char *text)
{
    static const char *const context = "WriterHistoryOdbcPlugin_createIndexWithRetry";
    const int dialect = dialectOf(history);
    if (dialect != WRITERHISTORY_ODBC_DIALECT_TIMESTEN &&
        dialect != WRITERHISTORY_ODBC_DIALECT_MYSQL && dialect != WRITERHISTORY_ODBC_DIALECT_SQLITE)
        return 1;
    const WriterHistoryOdbcDirectOptions options = withRetry(indexExists);
    // Compared with FAILED and not with OK, so that an index which already exists also counts as
    // success.
    return WriterHistoryOdbcStatement_executeDirect(history, text, &options, "create index",
                                                    context,
                                                    nullptr) != WRITERHISTORY_ODBC_DIRECT_FAILED;
}

// Builds the statement that later stores the last available number and source timestamp of this
// history. It binds the addresses of lastAvailableSnParam and lastSourceTimestampParam, so new
// values are put into those fields before an execution and the statement is not bound again.
int WriterHistoryOdbcPlugin_createUpdateWriterHistoryRowStatement(WriterHistoryOdbc *history)
{
    static const char *const context =
        "WriterHistoryOdbcPlugin_createUpdateWriterHistoryRowStatement";
    // Indicator of the id parameter. It is read at execution time, so it must still hold the
    // suffix length whenever the statement runs.
    history->tableSuffixLength = WRITERHISTORY_ODBC_SUFFIX_LENGTH;
    /* The stored number never goes down: it may hold numbers given to rows a restore
     * deleted, above the last available SN the history kept, and a later write of the row
     * must not give them out again. */
    const WriterHistoryOdbcBinding parameters[] = {
        {"last_available_sn", SQL_C_SBIGINT, SQL_BIGINT, 0, &history->lastAvailableSnParam, 0,
         nullptr},
        {"last_available_sn", SQL_C_SBIGINT, SQL_BIGINT, 0, &history->lastAvailableSnParam, 0,
         nullptr},
        {"last_source_timestamp", SQL_C_SBIGINT, SQL_BIGINT, 0, &history->lastSourceTimestampParam,
         0, nullptr},
        {"id", SQL_C_CHAR, SQL_CHAR, WRITERHISTORY_ODBC_SUFFIX_LENGTH, history->tableSuffix,
         WRITERHISTORY_ODBC_SUFFIX_LENGTH + 1, &history->tableSuffixLength},
    };
    // The CASE has two markers for the same number, hence the two equal entries at the head of the
    // array. With 12 stored, a parameter of 9 leaves 12 and a parameter of 15 stores 15. The
    // timestamp has no such guard and is overwritten each time.
    return WriterHistoryOdbcStatement_build(
        history, &history->updateWriterHistoryRowStmt, WRITERHISTORY_ODBC_ON_REGULAR,
        "UPDATE " WRITERHISTORY_ODBC_TABLE_WRITERS
        " SET last_available_sn=CASE WHEN last_available_sn > ? THEN last_available_sn ELSE ? "
        "END,last_source_timestamp=? WHERE id=?",
        1, "sql string too long", parameters, 4, nullptr, 0, context);
}

// Deletes only the row of this history and leaves the shared table in place. The id is bound on
// hStmt for this one statement and released again on both paths.
int WriterHistoryOdbcPlugin_deleteWriterHistoryRow(WriterHistoryOdbc *history, int quiet)
{
    static const char *const context = "WriterHistoryOdbcPlugin_deleteWriterHistoryRow";
    if (!checkSuffix(history, context)) return 0;
    history->tableSuffixLength = WRITERHISTORY_ODBC_SUFFIX_LENGTH;
    const WriterHistoryOdbcBinding id = {"id",
                                         SQL_C_CHAR,
                                         SQL_CHAR,
                                         WRITERHISTORY_ODBC_SUFFIX_LENGTH,
                                         history->tableSuffix,
                                         WRITERHISTORY_ODBC_SUFFIX_LENGTH + 1,
                                         &history->tableSuffixLength};
    if (!WriterHistoryOdbcStatement_bindParameters(history, history->hStmt, &id, 1, context)) {
        resetParameters(history);
        // With quiet set, a failed bind is reported as success although no DELETE was sent, so a
        // result of 1 does not prove that the row is gone.
        return quiet ? 1 : 0;
    }
    const WriterHistoryOdbcDirectOptions options = {
        1, quiet, "rollback transaction (locking problem)", nullptr, nullptr};
    const int r = WriterHistoryOdbcStatement_executeDirect(
        history, "DELETE FROM " WRITERHISTORY_ODBC_TABLE_WRITERS " WHERE id=?", &options,
        "delete writer history row", context, nullptr);
    resetParameters(history);
    return r == WRITERHISTORY_ODBC_DIRECT_OK;
}

// Called by createSampleTable with quiet 0 when an existing table is to be replaced.
int WriterHistoryOdbcPlugin_dropSampleTable(WriterHistoryOdbc *history, int quiet)
{
    return dropTable(history, quiet, "DROP TABLE " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s",
                     "drop sample table", "WriterHistoryOdbcPlugin_dropSampleTable");
}

// Has the signature createTable expects of its drop argument, so createInstanceTable can pass it
// directly. The parameter list has to stay (history, quiet).
int WriterHistoryOdbcPlugin_dropInstanceTable(WriterHistoryOdbc *history, int quiet)
{
    return dropTable(history, quiet, "DROP TABLE " WRITERHISTORY_ODBC_TABLE_INSTANCES "%s",
                     "drop instance table", "WriterHistoryOdbcPlugin_dropInstanceTable");
}

// Passed by createDurSubTable to createTable in the same way, which calls it only for an existing
// table with restore 0.
int WriterHistoryOdbcPlugin_dropDurSubTable(WriterHistoryOdbc *history, int quiet)
{
    return dropTable(history, quiet,
                     "DROP TABLE " WRITERHISTORY_ODBC_TABLE_DURABLE_SUBSCRIPTIONS "%s",
                     "drop durable subscription table", "WriterHistoryOdbcPlugin_dropDurSubTable");
}
