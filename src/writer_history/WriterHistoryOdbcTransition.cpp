/* The acknowledgment and sample-state transition statements.
 *
 * Text choice, made once per statement when it is built:
 * - the seven if-ack statements delete instead of update when the writer is
 *   VOLATILE (localDurabilityKind 0);
 * - the four "possible" statements delete when VOLATILE without application
 *   acknowledgment and without durable subscriptions;
 * - setReclaimable deletes when VOLATILE without application acknowledgment;
 * - the other five only update.
 * On SQLite the column tests marked P carry a "+" so that the planner does
 * not pick an index for them (on purpose). Ranges of the reclaim statements
 * bind snParam2 then snParam: [previous, new); the protocol forms bind
 * snParam then snParam2: (previous, new]. */
#include "writer_history/WriterHistoryOdbcTransition.h"

#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTables.h"

namespace {

// Picks which staged fields build() binds and in what order. The order has to match the question
// marks in the SQL text, since parameters are bound by position: a text with "sn > ? AND sn <= ?"
// needs SN_PROTOCOL, and one with "sn >= ? AND sn < ?" needs SN_RANGE.
enum Params { SN_PROTOCOL, GUID_VSN, EXPIRATION, SN_RANGE, SN_ONE };

const char *prefix(const WriterHistoryOdbc *h)
{
    // The plus changes no value, so the same rows match with or without it. Other dialects get an
    // empty string, which lets one format serve them all.
    return h->connection->dialect == WRITERHISTORY_ODBC_DIALECT_SQLITE ? "+" : "";
}

bool isVolatile(const WriterHistoryOdbc *h) { return h->localDurabilityKind == 0; }

// Durability alone decides here, because the if-ack texts themselves test the flags. A row they
// match has both acknowledgments, or gets the missing one from this very statement.
bool deletesIfAck(const WriterHistoryOdbc *h) { return isVolatile(h); }

// The "possible" texts do not look at is_appack or is_durack. Deleting is therefore limited to
// histories where neither kind of acknowledgment is in use; otherwise a row still waiting for one
// could be removed.
bool deletesPossible(const WriterHistoryOdbc *h)
{
    return isVolatile(h) && h->appAckEnabled == 0 && h->durableSubscriptionsEnabled == 0;
}

// Joins a finished text with the fields of h that feed its parameters. The bindings hold addresses
// inside h, not values, so h must stay in place while the statement exists, and its fields must be
// staged before each execution. Returns what the shared statement builder returns.
int build(WriterHistoryOdbc *h, SQLHSTMT *field, Params params, const char *text, int fits,
          const char *overflow, const char *context)
{
    // The GUID binding below points at this field for its length, so it is given the 16 bytes of a
    // GUID before any binding is made.
    h->virtualGuidParamLength = 16;
    const WriterHistoryOdbcBinding sn = {"sn", SQL_C_SBIGINT, SQL_BIGINT, 0, &h->snParam,
                                         0,    nullptr};
    // Both sn bindings carry the same column name but read different fields. Swapping them in a
    // list swaps the two ends of the range.
    const WriterHistoryOdbcBinding sn2 = {"sn", SQL_C_SBIGINT, SQL_BIGINT, 0, &h->snParam2,
                                          0,    nullptr};
    // The GUID is read from the staging sample, so an execution selects the virtual writer whose
    // GUID stands in currentSample at that moment.
    const WriterHistoryOdbcBinding guid = {"virtual_guid",
                                           SQL_C_BINARY,
                                           SQL_BINARY,
                                           0,
                                           h->currentSample.virtualGuid,
                                           16,
                                           &h->virtualGuidParamLength};
    const WriterHistoryOdbcBinding vsn = {
        "virtual_sn", SQL_C_SBIGINT, SQL_BIGINT, 0, &h->virtualSnParam, 0, nullptr};
    const WriterHistoryOdbcBinding vsn2 = {
        "virtual_sn", SQL_C_SBIGINT, SQL_BIGINT, 0, &h->virtualSnParam2, 0, nullptr};
    const WriterHistoryOdbcBinding expiration = {
        "expiration_time", SQL_C_SBIGINT, SQL_BIGINT, 0, &h->expirationTime, 0, nullptr};
    // Three entries are enough for the longest form, GUID_VSN.
    WriterHistoryOdbcBinding list[3];
    int count = 0;
    switch (params) {
    // With snParam 10 and snParam2 14 the protocol texts match sn 11 to 14: the lower bound is the
    // last number already handled.
    case SN_PROTOCOL:
        list[0] = sn;
        list[1] = sn2;
        count = 2;
        break;
    // The GUID comes first because the texts test virtual_guid before the range. Both ends count:
    // virtualSnParam 5 and virtualSnParam2 8 match 5, 6, 7 and 8.
    case GUID_VSN:
        list[0] = guid;
        list[1] = vsn;
        list[2] = vsn2;
        count = 3;
        break;
    case EXPIRATION:
        list[0] = expiration;
        count = 1;
        break;
    // The fields are bound the other way round from SN_PROTOCOL. With snParam2 10 and snParam 14
    // the reclaim texts match sn 10 to 13, and 14 is left for the next range, which starts there.
    case SN_RANGE:
        list[0] = sn2;
        list[1] = sn;
        count = 2;
        break;
    case SN_ONE:
        list[0] = sn;
        count = 1;
        break;
    }
    // The formatting result goes along as fits and is not tested here, so the shared builder gets
    // it together with the message to use for a text that did not fit.
    return WriterHistoryOdbcStatement_build(h, field, WRITERHISTORY_ODBC_ON_REGULAR, text, fits,
                                            overflow, list, count, nullptr, 0, context);
}

// Works only where a local array named text is in scope: sizeof has to see the array itself, and a
// pointer of that name would give the wrong size.
#define FORMAT(...) WriterHistoryOdbcStatement_format(text, sizeof text, __VA_ARGS__)

/* An if-ack statement over the flags: UPDATE or DELETE with the same tests. */
int buildIfAckFlags(WriterHistoryOdbc *h, SQLHSTMT *field, Params params, const char *setClause,
                    const char *condition, const char *range, const char *context)
{
    const char *p = prefix(h);
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    char where[WRITERHISTORY_ODBC_SQL_SIZE];
    // condition is itself a format and must hold three %s, for the prefix, followed by one %d, for
    // the lowest sample state to match. On SQLite the first test of a condition becomes
    // "+is_appack=1", elsewhere "is_appack=1".
    WriterHistoryOdbcStatement_format(where, sizeof where, condition, p, p, p,
                                      WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE);
    const int del = deletesIfAck(h);
    // range is appended after the flag tests, so its question marks are the only ones in the text
    // and must agree with params. setClause plays no part when the statement deletes.
    const int fits = del ? FORMAT("DELETE FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s WHERE %s%s",
                                  h->tableSuffix, where, range)
                         : FORMAT("UPDATE " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s SET %s WHERE %s%s",
                                  h->tableSuffix, setClause, where, range);
    return build(h, field, params, text, fits, del ? "sql string too long" : "string too long",
                 context);
}

/* A state statement: "UPDATE WS%s SET sample_state=<to> WHERE <tests>" or
 * "DELETE FROM WS%s WHERE <tests>" with the same tests. */
int buildState(WriterHistoryOdbc *h, SQLHSTMT *field, Params params, int del, int to,
               const char *tests, const char *updateOverflow, const char *deleteOverflow,
               const char *context)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // The tests are the same in both forms, so the choice between DELETE and UPDATE does not alter
    // which rows are touched. A delete ignores the target state to.
    const int fits =
        del ? FORMAT("DELETE FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s WHERE %s", h->tableSuffix,
                     tests)
            : FORMAT("UPDATE " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s SET sample_state=%d WHERE %s",
                     h->tableSuffix, to, tests);
    return build(h, field, params, text, fits, del ? deleteOverflow : updateOverflow, context);
}

}  // namespace

// Selects by the history's own sn, so no virtual GUID is needed. Testing is_durack=0 keeps rows
// that already carry the flag from being written again.
int WriterHistoryOdbcPlugin_createChangeDurAckStateForProtocolStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT("UPDATE " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s SET is_durack=1 WHERE is_durack=0 AND (sn > ? AND sn <= ?)",
                            h->tableSuffix);
    return build(h, &h->changeDurAckStateForProtocolStmt, SN_PROTOCOL, text, fits,
                 "string too long", __func__);
}

// Flags the samples of one virtual writer by their virtual numbers. Whether the application has
// acknowledged them is not asked, and sample_state stays as it is.
int WriterHistoryOdbcPlugin_createChangeDurAckStateStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT("UPDATE " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s SET is_durack=1 WHERE %sis_durack=0 AND virtual_guid=? "
                            "AND (virtual_sn >= ? AND virtual_sn <= ?)",
                            h->tableSuffix, prefix(h));
    return build(h, &h->changeDurAckStateStmt, GUID_VSN, text, fits, "string too long", __func__);
}

// The application-side twin of the durable statement above: same parameters and range, with
// is_appack in place of is_durack.
int WriterHistoryOdbcPlugin_createChangeAppAckStateStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT("UPDATE " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s SET is_appack=1 WHERE %sis_appack=0 AND virtual_guid=? "
                            "AND (virtual_sn >= ? AND virtual_sn <= ?)",
                            h->tableSuffix, prefix(h));
    return build(h, &h->changeAppAckStateStmt, GUID_VSN, text, fits, "string too long", __func__);
}

// Matches rows that lack just the durable acknowledgment. It tests is_durack=0, so rows over which
// the plain protocol statement has already run no longer match, and a VOLATILE writer's rows would
// then not be deleted by it.
int WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckForProtocolStatement(WriterHistoryOdbc *h)
{
    return buildIfAckFlags(h, &h->changeDurAckStateIfAckForProtocolStmt, SN_PROTOCOL, "is_durack=1",
                           "%sis_appack=1 AND %sis_durack=0 AND %ssample_state>=%d",
                           " AND (sn > ? AND sn <= ?)", __func__);
}

// Same flag tests as the protocol form, but the rows are chosen by virtual GUID and an inclusive
// virtual_sn range, which is what GUID_VSN binds.
int WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckStatement(WriterHistoryOdbc *h)
{
    return buildIfAckFlags(h, &h->changeDurAckStateIfAckStmt, GUID_VSN, "is_durack=1",
                           "%sis_appack=1 AND %sis_durack=0 AND %ssample_state>=%d",
                           " AND virtual_guid=? AND (virtual_sn >= ? AND virtual_sn <= ?)",
                           __func__);
}

// The mirror case: the durable acknowledgment is already there and the application's is the one
// that completes the row.
int WriterHistoryOdbcPlugin_createChangeAppAckStateIfAckStatement(WriterHistoryOdbc *h)
{
    return buildIfAckFlags(h, &h->changeAppAckStateIfAckStmt, GUID_VSN, "is_appack=1",
                           "%sis_appack=0 AND %sis_durack=1 AND %ssample_state>=%d",
                           " AND virtual_guid=? AND (virtual_sn >= ? AND virtual_sn <= ?)",
                           __func__);
}

namespace {

/* The keep-duration if-ack statements: rows of state from, acknowledged on
 * both sides, whose writer_timestamp is at or before expirationTime. */
int buildKeepDurationIfAck(WriterHistoryOdbc *h, SQLHSTMT *field, int from, const char *context)
{
    char tests[256];
    // The state goes in as a number now, while the time stays a question mark. One prepared
    // statement can thus be run again with a later expirationTime.
    WriterHistoryOdbcStatement_format(tests, sizeof tests,
                                      "is_appack=1 AND is_durack=1 AND sample_state=%d AND "
                                      "writer_timestamp <= ? ",
                                      from);
    return buildState(h, field, EXPIRATION, deletesIfAck(h),
                      WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE, tests, "string too long",
                      "sql string too long", context);
}

}  // namespace

// Takes rows in NOT_ELAPSED, the state the reclaim statement gives to rows that became reclaimable
// before their keep duration was over.
int WriterHistoryOdbcPlugin_createChangeFromNotElapsedToKeepIfPossibleForKeepDurationIfAckStatement(
    WriterHistoryOdbc *h)
{
    return buildKeepDurationIfAck(h, &h->changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt,
                                  WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED, __func__);
}

// Differs from the one above only in its starting state, KEEP.
int WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleForKeepDurationIfAckStatement(
    WriterHistoryOdbc *h)
{
    return buildKeepDurationIfAck(h, &h->changeKeepToKeepIfPossibleForKeepDurationIfAckStmt,
                                  WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP, __func__);
}

namespace {

/* The reclaim if-ack statements over [snParam2, snParam); range is the
 * range test as each text spells it. */
int buildReclaimIfAck(WriterHistoryOdbc *h, SQLHSTMT *field, int from, const char *range,
                      const char *context)
{
    const char *p = prefix(h);
    char tests[256];
    // range is inserted through %s, so its question marks pass through unchanged and become the
    // parameters that SN_RANGE fills, lower bound first.
    WriterHistoryOdbcStatement_format(
        tests, sizeof tests, "%sis_appack=1 AND %sis_durack=1 AND %ssample_state=%d AND %s", p, p,
        p, from, range);
    return buildState(h, field, SN_RANGE, deletesIfAck(h),
                      WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE, tests, "string too long",
                      "sql string too long", context);
}

}  // namespace

int WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleIfAckStatement(WriterHistoryOdbc *h)
{
    return buildReclaimIfAck(h, &h->changeKeepToKeepIfPossibleIfAckStmt,
                             WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP, "(sn >=? AND sn < ?)", __func__);
}

// The range is spaced differently from the KEEP text, but to SQL it is the same half-open test.
int WriterHistoryOdbcPlugin_createChangeFromElapsedToKeepIfPossibleIfAckStatement(
    WriterHistoryOdbc *h)
{
    return buildReclaimIfAck(h, &h->changeElapsedToKeepIfPossibleIfAckStmt,
                             WRITERHISTORY_ODBC_SAMPLE_STATE_ELAPSED, "(sn>= ? AND sn < ?)",
                             __func__);
}

namespace {

// No acknowledgment flag is tested, so the caller must pass del as 1 only when nothing can still
// be waiting for the matched rows.
int buildKeepDuration(WriterHistoryOdbc *h, SQLHSTMT *field, int del, int to, int from,
                      const char *context)
{
    char tests[128];
    WriterHistoryOdbcStatement_format(tests, sizeof tests,
                                      "sample_state=%d AND writer_timestamp <= ? ", from);
    return buildState(h, field, EXPIRATION, del, to, tests, "string too long",
                      "sql string too long", context);
}

// The reclaim counterpart: it matches a starting state plus the sn test in tail. The tail must
// hold two question marks, lower bound first, to agree with SN_RANGE.
int buildReclaimRange(WriterHistoryOdbc *h, SQLHSTMT *field, int del, int to, int from,
                      const char *tail, const char *context)
{
    char tests[128];
    WriterHistoryOdbcStatement_format(tests, sizeof tests, "%ssample_state=%d AND %s", prefix(h),
                                      from, tail);
    return buildState(h, field, SN_RANGE, del, to, tests, "string too long", "sql string too long",
                      context);
}

}  // namespace

int WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForKeepDurationUpdateStatement(
    WriterHistoryOdbc *h)
{
    return buildKeepDuration(h, &h->changeKeepToPossibleForKeepDurationStmt, deletesPossible(h),
                             WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE,
                             WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP, __func__);
}

// Passes 0 for del, so rows stay even for a VOLATILE writer: their duration is over but they are
// not yet reclaimable. ELAPSED records that, and the elapsed-to-possible reclaim statement takes
// them on from there.
int WriterHistoryOdbcPlugin_createChangeFromKeepToElapsedForKeepDurationUpdateStatement(
    WriterHistoryOdbc *h)
{
    return buildKeepDuration(h, &h->changeKeepToElapsedForKeepDurationStmt, 0,
                             WRITERHISTORY_ODBC_SAMPLE_STATE_ELAPSED,
                             WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP, __func__);
}

int WriterHistoryOdbcPlugin_createChangeFromNotElapsedToPossibleForKeepDurationUpdateStatement(
    WriterHistoryOdbc *h)
{
    return buildKeepDuration(h, &h->changeNotElapsedToPossibleForKeepDurationStmt,
                             deletesPossible(h), WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE,
                             WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED, __func__);
}

int WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForReclaimableSnUpdateStatement(
    WriterHistoryOdbc *h)
{
    return buildReclaimRange(h, &h->changeKeepToPossibleForReclaimSnStmt, deletesPossible(h),
                             WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE,
                             WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP, "(sn >= ? AND sn < ?)",
                             __func__);
}

// The opposite order of events: the row is reclaimable while its keep duration still runs. It is
// kept as NOT_ELAPSED until a keep-duration statement finds writer_timestamp at or before
// expirationTime.
int WriterHistoryOdbcPlugin_createChangeFromKeepToNotElapsedForReclaimableSnUpdateStatement(
    WriterHistoryOdbc *h)
{
    return buildReclaimRange(h, &h->changeKeepToNotElapsedForReclaimSnStmt, 0,
                             WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED,
                             WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP, "(sn >= ? AND sn < ?) ",
                             __func__);
}

// Second half of the path KEEP, ELAPSED, KEEP_IF_POSSIBLE: time ran out first and the reclaim
// range has now reached the row.
int WriterHistoryOdbcPlugin_createChangeFromElapsedToPossibleForReclaimableSnUpdateStatement(
    WriterHistoryOdbc *h)
{
    return buildReclaimRange(h, &h->changeElapsedToPossibleForReclaimSnStmt, deletesPossible(h),
                             WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE,
                             WRITERHISTORY_ODBC_SAMPLE_STATE_ELAPSED, "(sn >= ? AND sn < ?)",
                             __func__);
}

int WriterHistoryOdbcPlugin_createSetReclaimableStatement(WriterHistoryOdbc *h)
{
    /* This builder's overflow messages are the other way round. */
    const int del = isVolatile(h) && h->appAckEnabled == 0;
    // The row is found by sn alone, whatever state it is in, unlike the range statements, which
    // require a given starting state.
    return buildState(h, &h->setReclaimableStmt, SN_ONE, del,
                      WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE, "sn=?",
                      "sql string too long", "string too long", __func__);
}

int WriterHistoryOdbcTransition_createStatements(WriterHistoryOdbc *h)
{
    struct Step {
        int (*builder)(WriterHistoryOdbc *);
        int needs; /* 0 always, 1 app-ack or durable, 2 app-ack, 3 durable */
        const char *failure;
    };
    // Table order is run order, so an entry's place decides which statements already exist when a
    // later one fails.
    static const Step steps[] = {
        {WriterHistoryOdbcPlugin_createSetReclaimableStatement, 0,
         "create set reclaimable statement"},
        {WriterHistoryOdbcPlugin_createChangeFromElapsedToPossibleForReclaimableSnUpdateStatement,
         0, "create change from elapsed to possible for reclaimable sn statement"},
        {WriterHistoryOdbcPlugin_createChangeFromElapsedToKeepIfPossibleIfAckStatement, 1,
         "create change from elapsed to keep if possible if ack statement"},
        {WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleIfAckStatement, 1,
         "create change from keep to keep if possible if ack statement"},
        {WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleForKeepDurationIfAckStatement,
         1, "create change from keep to keep if possible for keep duration if ack statement"},
        {WriterHistoryOdbcPlugin_createChangeFromNotElapsedToKeepIfPossibleForKeepDurationIfAckStatement,
         1,
         "create change from not elapsed to keep if possible for keep duration if ack statement"},
        {WriterHistoryOdbcPlugin_createChangeAppAckStateIfAckStatement, 2,
         "create change app ack state if ack statement"},
        {WriterHistoryOdbcPlugin_createChangeAppAckStateStatement, 2,
         "create change app ack state statement"},
        {WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckStatement, 3,
         "create change dur ack state if ack statement"},
        {WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckForProtocolStatement, 3,
         "create change dur ack state if ack for protocol statement"},
        {WriterHistoryOdbcPlugin_createChangeDurAckStateStatement, 3,
         "create change dur ack state statement"},
        {WriterHistoryOdbcPlugin_createChangeDurAckStateForProtocolStatement, 3,
         "create change dur ack state for protocol statement"},
        {WriterHistoryOdbcPlugin_createChangeFromKeepToElapsedForKeepDurationUpdateStatement, 0,
         "create change from keep to elapsed for keep duration statement"},
        {WriterHistoryOdbcPlugin_createChangeFromKeepToNotElapsedForReclaimableSnUpdateStatement, 0,
         "create change from keep to not elapsed for reclaimable sn statement"},
        {WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForKeepDurationUpdateStatement, 0,
         "create change from keep to possible for keep duration statement"},
        {WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForReclaimableSnUpdateStatement, 0,
         "create change from keep to possible for reclaimable sn statement"},
        {WriterHistoryOdbcPlugin_createChangeFromNotElapsedToPossibleForKeepDurationUpdateStatement,
         0, "create change from not elapsed to possible for keep duration statement"},
    };
    const bool appAck = h->appAckEnabled != 0;
    const bool durable = h->durableSubscriptionsEnabled != 0;
    for (const Step &s : steps) {
        // Skipped builders leave their handle fields untouched, so code that executes a statement
        // must go by the same settings. Of the seventeen entries, 7 run with neither feature, 13
        // with application acknowledgment alone, 15 with durable subscriptions alone, and 17 with
        // both.
        if ((s.needs == 1 && !appAck && !durable) || (s.needs == 2 && !appAck) ||
            (s.needs == 3 && !durable))
            continue;
        // Statements built before the failure are not dropped here; their handles remain in h for
        // the caller's clean-up.
        if (!s.builder(h)) {
            WriterHistoryOdbcLog_error("WriterHistoryOdbcPlugin_createHistory",
                                       &JIX_LOG_ANY_FAILURE_s, s.failure);
            return 0;
        }
    }
    return 1;
}
