/* The whole-row sample statements: insert, exact and range find, and the
 * two iterations. They share the sample row order (WriterHistoryOdbcSample.h)
 * for both the insert's parameters and the fetched columns; only the
 * checked table suffix, column numbers, the row limit and constants are
 * spliced into the texts. */
#include "writer_history/WriterHistoryOdbcSample.h"

#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTables.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

// Room for the widest row: 23 fixed columns, instance_key_hash among them, plus one for each
// possible user-data column. A fixed column added to sampleRow needs this number raised too, or
// the binding arrays overflow.
constexpr int ROW_MAX = 23 + WRITERHISTORY_ODBC_MAX_DATA_COLUMNS;

// ROW_HEAD ends in a comma, as do the key text and the literal columns that follow it, so the
// pieces join without separators of their own.
const char *const ROW_HEAD = "sn,set_first_sn,virtual_sn,virtual_guid,";
// The 14 columns after the user data. ODBC binds by position, not by name, so their order must
// stay that of the last 14 bindings in sampleRow.
const char *const ROW_TAIL =
    "protocol_parameters,signature_offset,bitmap,kind,filter_status_status,filter_status_state,"
    "sample_state,priority,status_info_flags,source_guid,related_source_guid,related_reader_guid,"
    "is_appack,is_durack";

/* "instance_key_hash," for a keyed history, "" for a keyless one. */
int keyColumnText(const WriterHistoryOdbc *h, char *text, const char *context)
{
    // The comma is part of the key text, so a keyless history leaves no stray separator in the
    // column list. The buffer size is not passed in: text must hold
    // WRITERHISTORY_ODBC_KEY_TEXT_SIZE bytes.
    if (WriterHistoryOdbcStatement_format(text, WRITERHISTORY_ODBC_KEY_TEXT_SIZE, "%s",
                                          h->keyless ? "" : "instance_key_hash,"))
        return 1;
    WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "sqlInstanceGuid string too long");
    return 0;
}

/* The user-data column list and, when marks is set, as many "?," (in a
 * buffer of marksSize). Returns: 1, or 0 after "user_data string too long". */
int userDataLists(const WriterHistoryOdbc *h, char *columns, char *marks, int marksSize,
                  const char *context)
{
    if (WriterHistoryOdbcStatement_columnList(h->userDataColumns, "user_data", columns,
                                              WRITERHISTORY_ODBC_USER_DATA_LIST_SIZE, marks,
                                              marksSize))
        return 1;
    WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "user_data string too long");
    return 0;
}

// ODBC keeps the address of a bound value and uses it at each execute or fetch. Callers therefore
// pass fields of the history record, never locals.
WriterHistoryOdbcBinding bigint(const char *name, int64_t *value)
{
    return {name, SQL_C_SBIGINT, SQL_BIGINT, 0, value, 0, nullptr};
}

// size is the capacity of the buffer; the actual length travels through indicator, which the
// driver reads for a parameter and writes for a fetched column. GUIDs and key hashes keep the
// SQL_BINARY default, while variable data passes SQL_VARBINARY.
WriterHistoryOdbcBinding binary(const char *name, uint8_t *value, SQLLEN size, SQLLEN *indicator,
                                SQLSMALLINT sqlType = SQL_BINARY)
{
    return {name, SQL_C_BINARY, sqlType, 0, value, size, indicator};
}

WriterHistoryOdbcBinding integer(const char *name, int32_t *value)
{
    return {name, SQL_C_SLONG, SQL_INTEGER, 0, value, 0, nullptr};
}

WriterHistoryOdbcBinding tinyint(const char *name, uint8_t *value)
{
    return {name, SQL_C_UTINYINT, SQL_TINYINT, 0, value, 0, nullptr};
}

/* The sample row into out: the insert's parameters (column 0) or the
 * fetched columns (column 1). Returns: the number of bindings. */
int sampleRow(WriterHistoryOdbc *h, int column, WriterHistoryOdbcBinding *out)
{
    // Byte buffers and small fields of the staging sample serve both directions, so a fetched row
    // overwrites whatever was staged there for an insert. The 64-bit numbers have separate Param
    // and Column fields and are not affected.
    WriterHistoryOdbcStagingSample &s = h->currentSample;
    int n = 0;
    out[n++] = bigint("sn", column ? &h->snColumn : &h->snParam);
    out[n++] = bigint("set_first_sn", column ? &h->setFirstSnColumn : &h->setFirstSnParam);
    out[n++] = bigint(column ? "virtualSn" : "virtual_sn",
                      column ? &h->virtualSnColumn : &h->virtualSnParam);
    out[n++] = binary("virtual_guid", s.virtualGuid, 16,
                      column ? &h->virtualGuidColumnLength : &h->virtualGuidParamLength);
    // This test must agree with keyColumnText and the insert's keyMark, because one extra or
    // absent binding shifts all later positions. The first user-data binding is number 10 in a
    // keyed history and number 9 in a keyless one.
    if (!h->keyless)
        out[n++] = binary("instance_key_hash", s.keyHash, 20,
                          column ? &h->instanceKeyHashColumnLength : &h->instanceKeyHashParamLength);
    out[n++] = bigint("source_timestamp",
                      column ? &h->sourceTimestampColumn : &h->sourceTimestampParam);
    out[n++] = bigint("writer_timestamp",
                      column ? &h->writerTimestampColumn : &h->writerTimestampParam);
    out[n++] = bigint("deadline", column ? &h->deadlineColumn : &h->deadlineParam);
    out[n++] = {"flags", SQL_C_TINYINT, SQL_TINYINT, 0, &s.flags, 0, nullptr};
    // Entries of size zero have no column and get no binding, but i still counts them. With sizes
    // 64, 0 and 32, two bindings are made, from userData[0] and userData[2] with their lengths at
    // the same indexes.
    for (int i = 0; i < h->userDataColumns.count; ++i) {
        const WriterHistoryOdbcDataColumn &e = h->userDataColumns.entries[i];
        if (e.maxSize == 0) continue;
        out[n++] = binary("user_data", s.userData[i], static_cast<SQLLEN>(e.maxSize),
                          &h->userDataLengths[i], SQL_VARBINARY);
    }
    // The length field is shared by insert and fetch, so it has to be set again for an insert that
    // follows a fetch.
    out[n++] = binary("protocol_parameters", s.protocolParameters,
                      static_cast<SQLLEN>(h->protocolParametersMaxLength),
                      &h->protocolParametersLength, SQL_VARBINARY);
    out[n++] = integer("signature_offset", &s.signatureOffset);
    out[n++] = integer("bitmap", &s.bitmap);
    // The staging field is a 32-bit integer while the column is a TINYINT, hence the unequal C and
    // SQL types; the driver converts.
    out[n++] = {"kind", SQL_C_SLONG, SQL_TINYINT, 0, &s.kind, 0, nullptr};
    out[n++] = integer(column ? "filter_status_status" : "filterStatus.status",
                       &s.filterStatusStatus);
    out[n++] = integer("filter_status_state", &s.filterStatusState);
    out[n++] = tinyint("sample_state", &s.sampleState);
    out[n++] = integer("priority", &s.priority);
    out[n++] = integer("status_info_flags", &s.statusInfoFlags);
    out[n++] = binary("source_guid", s.sourceGuid, 16,
                      column ? &h->sourceGuidColumnLength : &h->sourceGuidParamLength);
    out[n++] = binary("related_source_guid", s.relatedSourceGuid, 16,
                      column ? &h->relatedSourceGuidColumnLength
                             : &h->relatedSourceGuidParamLength);
    out[n++] = binary("related_reader_guid", s.relatedReaderGuid, 16,
                      column ? &h->relatedReaderGuidColumnLength
                             : &h->relatedReaderGuidParamLength);
    out[n++] = tinyint("is_appack", &s.isAppack);
    out[n++] = tinyint("is_durack", &s.isDurack);
    return n;
}

// The lengths of the fixed-size virtual GUID and key hash. The column lengths are also output
// fields, which a fetch may overwrite; the parameter lengths must still hold these values at each
// execute.
void setFixedLengths(WriterHistoryOdbc *h)
{
    h->virtualGuidParamLength = 16;
    h->virtualGuidColumnLength = 16;
    h->instanceKeyHashParamLength = 20;
    h->instanceKeyHashColumnLength = 20;
}

// Works only where text is a local char array: with a pointer, sizeof would give the pointer's
// size. The result tells whether the text fitted.
#define FORMAT(...) WriterHistoryOdbcStatement_format(text, sizeof text, __VA_ARGS__)

}  // namespace

int WriterHistoryOdbcPlugin_createInsertSampleStatement(WriterHistoryOdbc *h)
{
    const char *const context = __func__;
    char *columns = nullptr;
    char *marks = nullptr;
    if (JIXOsapiHeap_allocateArray(&columns, WRITERHISTORY_ODBC_USER_DATA_LIST_SIZE, char) ==
        nullptr) {
        WriterHistoryOdbcLog_error(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                                   WRITERHISTORY_ODBC_USER_DATA_LIST_SIZE, 1);
        return 0;
    }
    if (JIXOsapiHeap_allocateArray(&marks, WRITERHISTORY_ODBC_USER_DATA_MARKS_SIZE, char) ==
        nullptr) {
        WriterHistoryOdbcLog_error(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                                   WRITERHISTORY_ODBC_USER_DATA_MARKS_SIZE, 1);
        JIXOsapiHeap_freeArray(columns);
        return 0;
    }
    // Stays 0 unless the build is reached and succeeds, so all failures from here on pass through
    // the two frees at the end.
    int ok = 0;
    char key[WRITERHISTORY_ODBC_KEY_TEXT_SIZE];
    char keyMark[WRITERHISTORY_ODBC_KEY_TEXT_SIZE];
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    /* The statement is allocated by the build below, after the texts; a
     * text that fails here leaves no handle behind. */
    if (keyColumnText(h, key, context)) {
        if (!WriterHistoryOdbcStatement_format(keyMark, sizeof keyMark, "%s",
                                               h->keyless ? "" : "?,")) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s,
                                       "sqlInstanceGuidParam string too long");
        } else if (userDataLists(h, columns, marks, WRITERHISTORY_ODBC_USER_DATA_MARKS_SIZE,
                                 context)) {
            int fits;
            // The MySQL text names no columns, so its values follow the column order of the table
            // itself. Both texts carry the same placeholders: 4, the key mark, 4, the user-data
            // marks, 14. A keyed history with two user-data columns gives 4+1+4+2+14 = 25, the
            // count sampleRow returns.
            if (h->connection->dialect == WRITERHISTORY_ODBC_DIALECT_MYSQL)
                fits = FORMAT("INSERT INTO " WRITERHISTORY_ODBC_TABLE_SAMPLES
                              "%s  VALUES (?,?,?,?,%s?,?,?,?,%s?,?,?,?,?,?,?,?,?,?,?,"
                              "?,?,?)",
                              h->tableSuffix, keyMark, marks);
            else
                fits = FORMAT("%sINSERT INTO " WRITERHISTORY_ODBC_TABLE_SAMPLES
                              "%s (%s%ssource_timestamp,writer_timestamp,"
                              "deadline,flags,%s%s) VALUES (?,?,?,?,%s?,?,?,?,%s?,?,?,?,?,?,?,?,?,"
                              "?,?,?,?,?)",
                              WriterHistoryOdbcStatement_keptInsertPrefix(h->connection),
                              h->tableSuffix, ROW_HEAD, key, columns, ROW_TAIL, keyMark, marks);
            setFixedLengths(h);
            WriterHistoryOdbcBinding parameters[ROW_MAX];
            const int count = sampleRow(h, 0, parameters);
            // An overlong text is not handled here: fits goes to the build together with the
            // message for that case.
            ok = WriterHistoryOdbcStatement_build(h, &h->insertSampleStmt,
                                                  WRITERHISTORY_ODBC_ON_REGULAR, text, fits,
                                                  "sql string too long", parameters, count,
                                                  nullptr, 0, context);
        }
    }
    JIXOsapiHeap_freeArray(marks);
    JIXOsapiHeap_freeArray(columns);
    return ok;
}

// Column 0 again yields the creation's parameters in the same order, so each placeholder keeps its
// number. insertSampleStmt must already have been created.
int WriterHistoryOdbcPlugin_rebindInsertSampleStatement(WriterHistoryOdbc *h)
{
    WriterHistoryOdbcBinding parameters[ROW_MAX];
    const int count = sampleRow(h, 0, parameters);
    return WriterHistoryOdbcStatement_rebindOnSqlite(h, h->insertSampleStmt, parameters, count, __func__);
}

int WriterHistoryOdbcPlugin_createFindSampleStatement(WriterHistoryOdbc *h, SQLHSTMT *field,
                                                      int exact)
{
    const char *const context = __func__;
    char key[WRITERHISTORY_ODBC_KEY_TEXT_SIZE];
    char columns[WRITERHISTORY_ODBC_USER_DATA_LIST_SIZE];
    if (!keyColumnText(h, key, context) || !userDataLists(h, columns, nullptr, 0, context))
        return 0;
    // TimesTen puts the row limit right after SELECT, the other dialects at the end of the
    // statement.
    const int timesTen = h->connection->dialect == WRITERHISTORY_ODBC_DIALECT_TIMESTEN;
    char limit[128];
    WriterHistoryOdbcStatement_format(limit, sizeof limit, timesTen ? "FIRST %d" : "LIMIT %d",
                                      static_cast<int>(h->readBatch));
    /* A range is read in batches by a reader's cursor: it must come in sn
     * order or a limited batch may skip samples. */
    const char *first = "";
    const char *last = "";
    const char *op = "=";
    if (!exact) {
        // From here on, the exact find's defaults are replaced. An exact find uses neither the
        // limit nor an order.
        op = ">=";
        if (timesTen) {
            first = limit;
            last = "ORDER BY sn ASC";
        } else {
            // Puts the 16 characters of the order clause before the limit, terminator included in
            // the move: "LIMIT 20000" becomes "ORDER BY sn ASC LIMIT 20000". memmove is needed
            // because a long number makes source and destination overlap.
            std::memmove(limit + 16, limit, std::strlen(limit) + 1);
            std::memcpy(limit, "ORDER BY sn ASC ", 16);
            last = limit;
        }
    }
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT(
        "SELECT %s %s%ssource_timestamp,writer_timestamp,deadline,flags,%s%s "
        "FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s WHERE sn %s ? %s",
        first, ROW_HEAD, key, columns, ROW_TAIL, h->tableSuffix, op, last);
    setFixedLengths(h);
    // The find reads its number from targetSn, set before each execute, and fetches into snColumn,
    // so fetching rows leaves the starting point unchanged.
    const WriterHistoryOdbcBinding target = bigint("target_sn", &h->targetSn);
    WriterHistoryOdbcBinding row[ROW_MAX];
    const int count = sampleRow(h, 1, row);
    return WriterHistoryOdbcStatement_build(h, field, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits,
                                            "sql string too long", &target, 1, row, count,
                                            context);
}

int WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(WriterHistoryOdbc *h,
                                                                 int virtualOrder)
{
    const char *const context = __func__;
    char key[WRITERHISTORY_ODBC_KEY_TEXT_SIZE];
    char columns[WRITERHISTORY_ODBC_USER_DATA_LIST_SIZE];
    if (!keyColumnText(h, key, context) || !userDataLists(h, columns, nullptr, 0, context))
        return 0;
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // No row limit here, unlike the range find: the cursor runs to the end of the table, or of one
    // virtual GUID's samples.
    const int fits = FORMAT(
        "SELECT %s%ssource_timestamp,writer_timestamp,deadline,flags,%s%s "
        "FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s WHERE %s",
        ROW_HEAD, key, columns, ROW_TAIL, h->tableSuffix,
        virtualOrder ? "virtual_guid= ? AND virtual_sn >= ? ORDER BY virtual_sn ASC"
                     : "sn>= ? ORDER BY sn ASC");
    setFixedLengths(h);
    WriterHistoryOdbcBinding parameters[2];
    int parameterCount = 0;
    if (virtualOrder) {
        // The same staging buffer is the parameter and the fetched virtual_guid column. The
        // equality condition makes each fetched GUID equal to the one asked for, and separate
        // length fields keep the two directions apart.
        parameters[parameterCount++] =
            binary("virtual_guid", h->currentSample.virtualGuid, 16, &h->virtualGuidParamLength);
        // targetSn holds a virtual sequence number in this order and a plain sn in the other, so
        // it must be set to suit the statement executed.
        parameters[parameterCount++] = bigint("virtual_sn", &h->targetSn);
    } else {
        parameters[parameterCount++] = bigint("target_sn", &h->targetSn);
    }
    WriterHistoryOdbcBinding row[ROW_MAX];
    const int count = sampleRow(h, 1, row);
    // Each order has its own handle field, so both iterations can exist side by side.
    return WriterHistoryOdbcStatement_build(
        h, virtualOrder ? &h->selectVirtualSampleIterationStmt : &h->selectSampleIterationStmt,
        WRITERHISTORY_ODBC_ON_ITERATION, text, fits, "sql string too long", parameters,
        parameterCount, row, count, context);
}
