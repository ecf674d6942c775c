/* The database mode of the virtual writer list: the first virtual SN of a
 * virtual writer is read back from the history's sample table when the one
 * it knew was removed (or the information was invalidated). The own writer
 * numbers its samples itself, so its first SN is MIN(sn). */
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTables.h"

#include <cstring>

namespace {

const char *const CREATE_CONTEXT =
    "WriterHistoryVirtualWriterList_createSelectVirtualWriterInfoStatement";
const char *const REFRESH_CONTEXT = "WriterHistoryVirtualWriterList_refreshVirtualWriterInfo";

// The refresh passes the result of each of its ODBC calls through here, so a message carries the
// statement's handle, the refresh context and the operation. noData is 1 only for the fetch, the
// one call here that can end without a row.
int judge(const WriterHistoryVirtualWriterList *list, SQLHSTMT statement, SQLRETURN rc, int noData,
          const char *operation)
{
    return WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_STMT,
                                                   statement, list->connection, noData, 1,
                                                   REFRESH_CONTEXT, operation);
}

}  // namespace

// Both statements bind their columns to the same countColumn and minColumn, so the values of one
// fetch must be used before the next. Only the NULL indicators are separate: minIndicator[0] for
// the select by GUID, [1] for the own writer.
int WriterHistoryVirtualWriterList_createSelectVirtualWriterInfoStatement(
    WriterHistoryVirtualWriterList *list)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    int fits = WriterHistoryOdbcStatement_format(
        text, sizeof text,
        "SELECT COUNT(*), MIN(virtual_sn) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
        "%s WHERE virtual_guid=?",
        list->tableSuffix);
    // The binding holds addresses inside the list, so a refresh only rewrites guidParameter and
    // its length before executing; the list must not move while the statement exists.
    const WriterHistoryOdbcBinding guid[] = {{"virtual_guid", SQL_C_BINARY, SQL_BINARY, 0,
                                              list->guidParameter, 16, &list->guidParameterLength}};
    const WriterHistoryOdbcBinding columns[] = {
        {"sampleCount", SQL_C_SBIGINT, 0, 0, &list->countColumn, 0, nullptr},
        {"MIN(virtual_sn)", SQL_C_SBIGINT, 0, 0, &list->minColumn, 0, &list->minIndicator[0]}};
    if (!WriterHistoryOdbcStatement_buildOnConnection(
            list->connection, list->tableSuffix, &list->selectVirtualWriterInfoStatement,
            WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits, "sql string too long", guid, 1, columns,
            2, CREATE_CONTEXT))
        return 0;
    fits = WriterHistoryOdbcStatement_format(
        text, sizeof text, "SELECT COUNT(*), MIN(sn) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s",
        list->tableSuffix);
    const WriterHistoryOdbcBinding ownColumns[] = {
        {"COUNT(*)", SQL_C_SBIGINT, 0, 0, &list->countColumn, 0, nullptr},
        {"MIN(sn)", SQL_C_SBIGINT, 0, 0, &list->minColumn, 0, &list->minIndicator[1]}};
    return WriterHistoryOdbcStatement_buildOnConnection(
        list->connection, list->tableSuffix, &list->selectOwnVirtualWriterInfoStatement,
        WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits, "sql string too long", nullptr, 0, ownColumns,
        2, CREATE_CONTEXT);
}

// Each pass unlinks the node it took, whatever the select gave, so the loop ends and a writer
// whose select failed is not tried again until something marks it stale once more.
int WriterHistoryVirtualWriterList_refreshFromDatabase(WriterHistoryVirtualWriterList *list)
{
    const DLDRIVEROdbc &odbc = list->connection->driver;
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&list->staleList)) {
        /* The stale link is the first field of the virtual writer. */
        WriterHistoryVirtualWriter *w = reinterpret_cast<WriterHistoryVirtualWriter *>(n);
        const int own = MIGRtpsGuid_compare(&w->virtualGuid, &list->virtualWriterGuid) == 0;
        MIGRtpsGuid network;
        MIGRtpsGuid_htoncopy(&network, &w->virtualGuid);
        std::memcpy(list->guidParameter, &network, sizeof list->guidParameter);
        list->guidParameterLength = 16;
        const SQLHSTMT statement = own ? list->selectOwnVirtualWriterInfoStatement
                                       : list->selectVirtualWriterInfoStatement;
        SQLLEN &indicator = list->minIndicator[own ? 1 : 0];
        int found =
            judge(list, statement, odbc.SQLExecute(statement), 0, "select virtual writer info");
        // The buffer is shared by all writers: without this reset, a fetch that stores no value
        // would leave the previous writer's minimum to be taken for this one's.
        list->minColumn = 0;
        if (found) {
            const SQLRETURN rc = odbc.SQLFetch(statement);
            found = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
            if (!found) judge(list, statement, rc, 1, "fetch virtual writer info");
        }
        // An aggregate without GROUP BY gives one row even when no sample matches, so an empty
        // range shows as a NULL minimum and not as a missing row.
        if (!found || indicator == SQL_NULL_DATA || list->minColumn == 0) {
            WriterHistoryVirtualWriterList_removeMigVirtualWriterInfo(list, nullptr, w);
            w->sampleCount = 0;
        } else {
            // This field holds the start of the virtual range: with virtual SNs 5, 6 and 9 left in
            // the table it becomes 5.
            w->info.rtps.lastReceivedVirtualSn = REDASequenceNumber_fromInt64(list->minColumn);
        }
        // Closing the cursor keeps the prepared statement and its bindings; with the cursor left
        // open, the next SQLExecute on this handle would fail.
        judge(list, statement, odbc.SQLFreeStmt(statement, SQL_CLOSE), 0,
              "select virtual writer info");
        REDAInlineList_removeNodeEA(&list->staleList, n);
    }
    return 1;
}

void WriterHistoryVirtualWriterList_dropStatements(WriterHistoryVirtualWriterList *list)
{
    SQLHSTMT *statements[] = {&list->selectVirtualWriterInfoStatement,
                              &list->selectOwnVirtualWriterInfoStatement};
    for (SQLHSTMT *s : statements) {
        // The connection is only touched for a handle that exists, so a list that never prepared a
        // statement needs none.
        if (*s == SQL_NULL_HSTMT) continue;
        list->connection->driver.SQLFreeStmt(*s, SQL_DROP); /* not logged, ignored */
        *s = SQL_NULL_HSTMT;
    }
}
