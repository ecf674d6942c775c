/* The sample-table statement of the remote reader manager in the database
 * history: the writer SN of the first sample of a virtual writer after the
 * last virtual SN a reader acknowledged at application level.
 *
 * The rows are taken in virtual SN order: without the order the DBMS may
 * hand any later sample, and a reader's first unacknowledged SN would jump
 * past samples it never acknowledged. */
#include "writer_history/WriterHistoryRemoteReaderManager.h"

#include "writer_history/WriterHistoryLog.h"
#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTables.h"

#include <cstring>

// Answers where a reader's unacknowledged samples begin by running one prepared select over the
// sample table. The create function builds the statement once and ties its parameters and result
// column to fields of the manager; selectSnAfter fills those fields, executes, fetches at most one
// row and closes the cursor. Statement and bound fields are shared state, so a second select must
// not start before the first has closed its cursor. dropReaderStatement handles a separate
// statement that belongs to one reader.
static_assert(sizeof(SQLBIGINT) == 8, "64-bit SQL integers");

namespace {

const char *const CREATE_CONTEXT =
    "WriterHistoryRemoteReaderManager_createGetSnFromVirtualInfoStatement";
const char *const SELECT_CONTEXT = "WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo";

int judge(const WriterHistoryRemoteReaderManager *m, SQLRETURN rc, int noData, int log,
          const char *operation)
{
    return WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_STMT,
                                                   m->getSnStatement, m->connection, noData, log,
                                                   SELECT_CONTEXT, operation);
}

}  // namespace

int WriterHistoryRemoteReaderManager_createGetSnFromVirtualInfoStatement(
    WriterHistoryRemoteReaderManager *m)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = WriterHistoryOdbcStatement_format(
        text, sizeof text,
        m->connection->dialect == WRITERHISTORY_ODBC_DIALECT_TIMESTEN
            ? "SELECT FIRST 1 sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
              "%s WHERE virtual_guid=? AND virtual_sn > ? ORDER BY "
              "virtual_sn"
            : "SELECT sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
              "%s WHERE virtual_guid=? AND virtual_sn > ? ORDER BY virtual_sn "
              "LIMIT 1",
        m->tableSuffix);
    // The bindings are addresses inside the manager that the driver reads at each execution, so
    // the manager must stay where it is while the statement exists. The binary GUID needs its
    // length of 16; the 64-bit integer has a fixed size and needs none.
    const WriterHistoryOdbcBinding parameters[] = {
        {"virtual_guid", SQL_C_BINARY, SQL_BINARY, 0, m->guidParameter, 16,
         &m->guidParameterLength},
        {"virtual_sn", SQL_C_SBIGINT, SQL_BIGINT, 0, &m->virtualSnParameter, 0, nullptr}};
    const WriterHistoryOdbcBinding columns[] = {
        {"sn", SQL_C_SBIGINT, 0, 0, &m->snColumn, 0, nullptr}};
    return WriterHistoryOdbcStatement_buildOnConnection(
        m->connection, m->tableSuffix, &m->getSnStatement, WRITERHISTORY_ODBC_ON_REGULAR, text,
        fits, "string too long", parameters, 2, columns, 1, CREATE_CONTEXT);
}

int WriterHistoryRemoteReaderManager_selectSnAfter(WriterHistoryRemoteReaderManager *m,
                                                   const WriterHistoryVirtualWriter *v,
                                                   const REDASequenceNumber *virtualSn,
                                                   REDASequenceNumber *sn)
{
    MIGRtpsGuid network;
    MIGRtpsGuid_htoncopy(&network, &v->virtualGuid);
    std::memcpy(m->guidParameter, &network, sizeof m->guidParameter);
    m->guidParameterLength = 16;
    // Both halves of the SN travel as one integer: high 1 and low 5 become 4294967301.
    m->virtualSnParameter = REDASequenceNumber_toInt64(virtualSn);
    const DLDRIVEROdbc &odbc = m->connection->driver;
    if (!judge(m, odbc.SQLExecute(m->getSnStatement), 0, 1, "select sn")) {
        WriterHistoryLog_logContext(JIX_LOG_BIT_EXCEPTION, WRITERHISTORY_SUBMODULE_MASK_SHARED,
                                    SELECT_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                    "first non appack sequence number");
        return 0;
    }
    const SQLRETURN rc = odbc.SQLFetch(m->getSnStatement);
    // SQL_NO_DATA is accepted here because a missing row is an answer: no sample of this virtual
    // writer is stored after virtualSn, so the counter's value is handed out instead of an SN from
    // the table.
    const int fetched = judge(m, rc, 1, 1, "first non appack sequence number");
    if (fetched) {
        *sn = rc == SQL_NO_DATA ? *m->historySn : REDASequenceNumber_fromInt64(m->snColumn);
    }
    // Closed after a failed fetch too, since a cursor left open would make the next SQLExecute of
    // this statement fail. The outcome does not change the return value.
    judge(m, odbc.SQLFreeStmt(m->getSnStatement, SQL_CLOSE), 0, 1,
          "select first non appack sequence number");
    return fetched;
}

void WriterHistoryRemoteReaderManager_dropReaderStatement(WriterHistoryRemoteReaderManager *m,
                                                          WriterHistoryRemoteReader *r)
{
    if (r->sampleStatement == SQL_NULL_HSTMT) return;
    if (m->connection != nullptr)
        m->connection->driver.SQLFreeStmt(r->sampleStatement, SQL_DROP); /* not logged, ignored */
    // Clearing the handle makes a second call return at once; the open flag goes with it because
    // the cursor ended with its statement.
    r->sampleStatement = SQL_NULL_HSTMT;
    r->sampleCursorOpen = 0;
}
