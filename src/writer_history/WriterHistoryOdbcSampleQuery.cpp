/* The narrow sample-table statements: oldest-sample searches, counts,
 * delete, the update of a sample's changing columns, the sample's instance
 * and the lifespan prunes.
 *
 * A sample is non-reclaimable while is_durack is 0, or (with application
 * acknowledgment) is_appack is 0, or its state is below keep-if-possible.
 * Only TimesTen takes "FIRST 1"; every other dialect "LIMIT 1".
 *
 * The oldest-sample searches, the sample and non-reclaimable sample counts and the sample
 * deletion of one instance never take an end-of-set row: it belongs to no instance, though its
 * key hash (all zero) may be an instance's. */
#include "writer_history/WriterHistoryOdbcSample.h"

#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTables.h"
#include "writer_history/WriterHistoryOdbcTransition.h"

namespace {

// The states are compared by order as well as by equality: a lower state alone makes a sample
// non-reclaimable. The number is written into the texts when they are prepared.
constexpr int KEEP_IF_POSSIBLE = WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE;

// The address is kept by ODBC until the column or parameter is bound again, so value must point
// into the history record, not to a local.
WriterHistoryOdbcBinding bigint(const char *name, int64_t *value)
{
    return {name, SQL_C_SBIGINT, SQL_BIGINT, 0, value, 0, nullptr};
}

// The key of the per-instance statements comes from h->instanceKeyHash, not from the staging
// sample's keyHash. It must hold the wanted 20 bytes before each execute.
WriterHistoryOdbcBinding keyParameter(WriterHistoryOdbc *h)
{
    return {"instance_key_hash",           SQL_C_BINARY, SQL_BINARY, 0, h->instanceKeyHash, 20,
            &h->instanceKeyHashParamLength};
}

int timesTen(const WriterHistoryOdbc *h)
{
    return h->connection->dialect == WRITERHISTORY_ODBC_DIALECT_TIMESTEN;
}

// The prefix brings its own trailing AND or OR, so dropping it whole leaves a valid condition.
// Without application acknowledgment, "is_appack=0 OR is_durack=0" shrinks to "is_durack=0", and
// is_appack no longer affects the result.
const char *appAck(const WriterHistoryOdbc *h, const char *prefix)
{
    return h->appAckEnabled ? prefix : "";
}

// Sets both key hash lengths before any statement is built, so the builders here need not do it,
// whether or not their text uses a key. The parameter length is read at execute time and has to
// remain 20 after this call.
int build(WriterHistoryOdbc *h, SQLHSTMT *field, WriterHistoryOdbcConnectionKind on,
          const char *text, int fits, const char *overflow,
          const WriterHistoryOdbcBinding *parameters, int parameterCount,
          const WriterHistoryOdbcBinding *columns, int columnCount, const char *context)
{
    h->instanceKeyHashParamLength = 20;
    h->instanceKeyHashColumnLength = 20;
    return WriterHistoryOdbcStatement_build(h, field, on, text, fits, overflow, parameters,
                                            parameterCount, columns, columnCount, context);
}

/* "SELECT <sn> FROM WS<suffix><rest>" with one optional parameter, fetching
 * sn only. */
int buildSnSelect(WriterHistoryOdbc *h, SQLHSTMT *field, const char *text, int fits,
                  const WriterHistoryOdbcBinding *parameter, const char *context)
{
    // All statements built this way deliver their result in snColumn, so a fetch from one replaces
    // the number left by another. Read or copy it before fetching again.
    const WriterHistoryOdbcBinding sn = bigint("sn", &h->snColumn);
    // The parameter count follows from the pointer: nullptr goes with a text that has no
    // placeholder.
    return build(h, field, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits, "sql string too long",
                 parameter, parameter != nullptr ? 1 : 0, &sn, 1, context);
}

// text must be a char array in the calling function, as sizeof has to give its full capacity.
#define FORMAT(...) WriterHistoryOdbcStatement_format(text, sizeof text, __VA_ARGS__)

}  // namespace

int WriterHistoryOdbcPlugin_createFindOldestNonReclaimableSampleStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const char *p = appAck(h, "is_appack=0 OR");
    /* The writer timestamp of the first non-reclaimable sample comes with
     * its sn: the keep-duration checks need both. */
    const int fits =
        timesTen(h)
            ? FORMAT("SELECT FIRST 1 sn,writer_timestamp FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                     "%s WHERE  %s is_durack=0 OR "
                     "sample_state < %d  ORDER BY sn ASC",
                     h->tableSuffix, p, KEEP_IF_POSSIBLE)
            : FORMAT("SELECT sn,writer_timestamp FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                     "%s WHERE  %s is_durack=0 OR "
                     "sample_state < %d  ORDER BY sn ASC LIMIT 1",
                     h->tableSuffix, p, KEEP_IF_POSSIBLE);
    // The order must be that of the select list, sn and then writer_timestamp. Both columns are
    // 64-bit, so swapping them would give wrong values without a type error.
    const WriterHistoryOdbcBinding columns[2] = {
        bigint("sn", &h->snColumn), bigint("writer_timestamp", &h->writerTimestampColumn)};
    return build(h, &h->findOldestNonReclaimableSampleStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text,
                 fits, "sql string too long", nullptr, 0, columns, 2, __func__);
}

int WriterHistoryOdbcPlugin_createFindOldestNonExpiredSampleStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits =
        timesTen(h)
            ? FORMAT("SELECT FIRST 1 sn,writer_timestamp  FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                     "%s WHERE  (sample_state = %d OR "
                     " sample_state = %d) AND writer_timestamp > ?  ORDER BY sn ASC",
                     h->tableSuffix, WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED,
                     WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP)
            : FORMAT("SELECT sn,writer_timestamp  FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                     "%s WHERE (sample_state = %d OR  "
                     "sample_state = %d) AND writer_timestamp > ?  ORDER BY sn ASC  LIMIT 1",
                     h->tableSuffix, WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED,
                     WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP);
    // The limit is read from expirationTime at each execute, so the caller stores the new time
    // there and need not prepare the statement again.
    const WriterHistoryOdbcBinding expiration = bigint("expiration_time", &h->expirationTime);
    const WriterHistoryOdbcBinding columns[2] = {
        bigint("sn", &h->snColumn), bigint("writer_timestamp", &h->writerTimestampColumn)};
    return build(h, &h->findOldestNonExpiredSampleStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text,
                 fits, "sql string too long", &expiration, 1, columns, 2, __func__);
}

int WriterHistoryOdbcPlugin_createCountInstanceNonReclaimableSamplesStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // Without the parentheses the key and kind conditions would bind to the last OR term only, and
    // samples of other instances would be counted.
    const int fits = FORMAT("SELECT COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s WHERE (%s is_durack=0 OR sample_state < %d) AND "
                            "instance_key_hash = ? AND kind <> %d",
                            h->tableSuffix, appAck(h, "is_appack = 0 OR "), KEEP_IF_POSSIBLE,
                            static_cast<int>(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END));
    const WriterHistoryOdbcBinding key = keyParameter(h);
    // The count goes straight into the current instance's record, so that record must be the one
    // of the key in instanceKeyHash when the row is fetched.
    const WriterHistoryOdbcBinding count = {"instance nonreclaimable count",
                                            SQL_C_SLONG,
                                            SQL_INTEGER,
                                            0,
                                            &h->currentInstance.nonReclaimableSampleCount,
                                            0,
                                            nullptr};
    return build(h, &h->countInstanceNonReclaimableSamplesStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT,
                 text, fits, "string too long", &key, 1, &count, 1, __func__);
}

int WriterHistoryOdbcPlugin_createCountProtocolUnackedSamplesStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // Looks at the state alone: a sample at keep-if-possible or above is not counted here, even
    // while an acknowledgment flag still makes it non-reclaimable.
    const int fits = FORMAT("SELECT COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s WHERE sample_state < %d",
                            h->tableSuffix, KEEP_IF_POSSIBLE);
    const WriterHistoryOdbcBinding count = {
        "protocol unacked count", SQL_C_SLONG, SQL_INTEGER, 0, &h->protocolUnackedCount, 0,
        nullptr};
    return build(h, &h->countProtocolUnackedSamplesStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text,
                 fits, "string too long", nullptr, 0, &count, 1, __func__);
}

int WriterHistoryOdbcPlugin_createCountNonReclaimableSamplesStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // The same condition as in the search for the oldest non-reclaimable sample, over the whole
    // table. The two must change together, or a non-zero count could go with a search that finds
    // no row.
    const int fits = FORMAT("SELECT COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s WHERE %s is_durack=0 OR sample_state < %d",
                            h->tableSuffix, appAck(h, "is_appack = 0 OR"), KEEP_IF_POSSIBLE);
    const WriterHistoryOdbcBinding count = {
        "nonreclaimable count", SQL_C_SLONG, SQL_INTEGER, 0, &h->nonReclaimableCount, 0, nullptr};
    return build(h, &h->countNonReclaimableSamplesStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text,
                 fits, "string too long", nullptr, 0, &count, 1, __func__);
}

int WriterHistoryOdbcPlugin_createDeleteSampleStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // At most the samples with exactly this sn are removed. When none matches, the statement
    // deletes nothing, which ODBC reports as SQL_NO_DATA or as a row count of zero, depending on
    // the driver's ODBC version.
    const int fits =
        FORMAT("DELETE FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s WHERE sn = ?", h->tableSuffix);
    // The number comes from targetSn, the field the finds also use, so it has to be set anew
    // before a delete that follows a find.
    const WriterHistoryOdbcBinding sn = bigint("sn", &h->targetSn);
    return build(h, &h->deleteSampleStmt, WRITERHISTORY_ODBC_ON_REGULAR, text, fits,
                 "sql string too long", &sn, 1, nullptr, 0, __func__);
}

namespace {
// Declared ahead because the creation and the rebind below both use it. The later unnamed
// namespace is the same one within this source file, so the definition there matches.
void updateSampleParameters(WriterHistoryOdbc *h, WriterHistoryOdbcBinding *out);
}  // namespace

int WriterHistoryOdbcPlugin_createUpdateSampleStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // Ten columns are set and the eleventh placeholder selects the row. User data, key, timestamps
    // and GUIDs are not touched, so an update cannot alter a stored sample's content or identity.
    const int fits = FORMAT(
        "UPDATE " WRITERHISTORY_ODBC_TABLE_SAMPLES
        "%s SET deadline=?,flags=?,protocol_parameters=?,signature_offset=?,bitmap=?,"
        "filter_status_status=?,filter_status_state=?,sample_state = ?,is_appack = ?,is_durack = "
        "? WHERE sn = ?",
        h->tableSuffix);
    // The size 11 is repeated in the rebind, in updateSampleParameters and in the counts passed
    // on. A new column needs all of them changed together with the text.
    WriterHistoryOdbcBinding parameters[11];
    updateSampleParameters(h, parameters);
    return build(h, &h->updateSampleStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits,
                 "sql string too long", parameters, 11, nullptr, 0, __func__);
}

// Uses the same list as the creation, so each parameter keeps its position. protocol_parameters is
// the only one of variable length, and so the one whose length can differ between updates.
int WriterHistoryOdbcPlugin_rebindUpdateSampleStatement(WriterHistoryOdbc *h)
{
    WriterHistoryOdbcBinding parameters[11];
    updateSampleParameters(h, parameters);
    return WriterHistoryOdbcStatement_rebindOnSqlite(h, h->updateSampleStmt, parameters, 11,
                                                     __func__);
}

namespace {

/* The parameters of the update of a sample's changing columns, in order. */
void updateSampleParameters(WriterHistoryOdbc *h, WriterHistoryOdbcBinding *out)
{
    WriterHistoryOdbcStagingSample &s = h->currentSample;
    // The order is that of the placeholders in the UPDATE text: deadline is 1, protocol_parameters
    // 3, is_durack 10 and sn 11. The row is chosen by snParam, not by the targetSn of the delete,
    // and the new values come from the staging sample.
    const WriterHistoryOdbcBinding parameters[11] = {
        bigint("deadline", &h->deadlineParam),
        {"flags", SQL_C_TINYINT, SQL_TINYINT, 0, &s.flags, 0, nullptr},
        {"protocol_parameters", SQL_C_BINARY, SQL_VARBINARY, 0, s.protocolParameters,
         static_cast<SQLLEN>(h->protocolParametersMaxLength), &h->protocolParametersLength},
        {"signature_offset", SQL_C_SLONG, SQL_INTEGER, 0, &s.signatureOffset, 0, nullptr},
        {"bitmap", SQL_C_SLONG, SQL_INTEGER, 0, &s.bitmap, 0, nullptr},
        {"filter_status_status", SQL_C_SLONG, SQL_INTEGER, 0, &s.filterStatusStatus, 0, nullptr},
        {"filter_status_state", SQL_C_SLONG, SQL_INTEGER, 0, &s.filterStatusState, 0, nullptr},
        {"sample_state", SQL_C_UTINYINT, SQL_TINYINT, 0, &s.sampleState, 0, nullptr},
        {"is_appack", SQL_C_UTINYINT, SQL_TINYINT, 0, &s.isAppack, 0, nullptr},
        {"is_durack", SQL_C_UTINYINT, SQL_TINYINT, 0, &s.isDurack, 0, nullptr},
        bigint("sn", &h->snParam)};
    for (int k = 0; k < 11; ++k) out[k] = parameters[k];
}

}  // namespace

int WriterHistoryOdbcPlugin_createGetSampleInstanceStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // Names the key column without a keyless variant, so it suits only a table that has
    // instance_key_hash.
    const int fits = FORMAT("SELECT instance_key_hash  FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s WHERE sn = ? ",
                            h->tableSuffix);
    const WriterHistoryOdbcBinding target = bigint("target_sn", &h->targetSn);
    // The hash is fetched into the buffer that keyParameter binds, so a per-instance statement
    // executed next works on this sample's instance. Only the column length is written by the
    // fetch; the parameter length stays 20.
    const WriterHistoryOdbcBinding key = {"instance_key_hash",
                                          SQL_C_BINARY,
                                          SQL_BINARY,
                                          0,
                                          h->instanceKeyHash,
                                          20,
                                          &h->instanceKeyHashColumnLength};
    return build(h, &h->getSampleInstanceStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits,
                 "sql string too long", &target, 1, &key, 1, __func__);
}

int WriterHistoryOdbcPlugin_createSelectSamplePerInstanceStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits =
        h->keyless ? FORMAT("SELECT sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s ORDER BY sn ASC",
                            h->tableSuffix)
                   : FORMAT("SELECT sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s WHERE  instance_key_hash = ? ORDER BY sn ASC",
                            h->tableSuffix);
    const WriterHistoryOdbcBinding key = keyParameter(h);
    // nullptr for a keyless history keeps the parameter count at 0, in step with the text that has
    // no placeholder.
    return buildSnSelect(h, &h->selectSamplePerInstanceStmt, text, fits,
                         h->keyless ? nullptr : &key, __func__);
}

int WriterHistoryOdbcPlugin_createSelectNextRelevantStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // Finds the first existing sample at or after targetSn, which steps over gaps. With samples 3,
    // 5 and 9, targetSn 4 gives 5, and targetSn 10 gives no row.
    const int fits = timesTen(h) ? FORMAT("SELECT FIRST 1 sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                                          "%s WHERE sn >= ? ORDER BY sn ASC",
                                          h->tableSuffix)
                                 : FORMAT("SELECT sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                                          "%s WHERE sn >= ? ORDER BY sn ASC LIMIT 1",
                                          h->tableSuffix);
    const WriterHistoryOdbcBinding target = bigint("target_sn", &h->targetSn);
    return buildSnSelect(h, &h->selectNextRelevantStmt, text, fits, &target, __func__);
}

int WriterHistoryOdbcPlugin_createSelectSampleStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // The same condition as the statement above but with no limit, so one execute lets the caller
    // walk on: from 4 with samples 3, 5 and 9 it fetches 5 and then 9.
    const int fits = FORMAT("SELECT sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s WHERE sn >= ? ORDER BY sn ASC",
                            h->tableSuffix);
    const WriterHistoryOdbcBinding target = bigint("target_sn", &h->targetSn);
    return buildSnSelect(h, &h->selectSampleStmt, text, fits, &target, __func__);
}

int WriterHistoryOdbcPlugin_createDeleteInstanceSamplesStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // Removes the samples whatever their acknowledgment or state, so any check of those belongs
    // before the execute.
    const int fits =
        FORMAT("DELETE FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
               "%s WHERE instance_key_hash = ? AND kind <> %d",
               h->tableSuffix, static_cast<int>(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END));
    const WriterHistoryOdbcBinding key = keyParameter(h);
    return build(h, &h->deleteInstanceSamplesStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits,
                 "sql string too long", &key, 1, nullptr, 0, __func__);
}

int WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // The limit is inclusive: with lifespanMarker 100, samples stamped 100 or earlier go and 101
    // stays. Rows of a kind other than 0 stay however old they are, and the acknowledgment flags
    // are not looked at.
    const int fits = FORMAT("DELETE FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s WHERE kind = %d AND writer_timestamp <= ?",
                            h->tableSuffix, 0);
    const WriterHistoryOdbcBinding marker = bigint("marker", &h->lifespanMarker);
    // Uses the regular connection, as the sample insert and delete do. ODBC transactions belong to
    // a connection, so the three can fall within one transaction.
    return build(h, &h->pruneLifespanExpiredStmt, WRITERHISTORY_ODBC_ON_REGULAR, text, fits,
                 "sql string too long", &marker, 1, nullptr, 0, __func__);
}

int WriterHistoryOdbcPlugin_createPruneLifespanExpiredPerInstanceStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT("DELETE FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s WHERE instance_key_hash = ? AND kind=%d AND writer_timestamp <= ?",
                            h->tableSuffix, 0);
    // The key comes first because its placeholder does; lifespanMarker is the same field the prune
    // over the whole table uses.
    const WriterHistoryOdbcBinding parameters[2] = {keyParameter(h),
                                                    bigint("marker", &h->lifespanMarker)};
    return build(h, &h->pruneLifespanExpiredPerInstanceStmt, WRITERHISTORY_ODBC_ON_REGULAR, text,
                 fits, "sql string too long", parameters, 2, nullptr, 0, __func__);
}

int WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleInstanceSampleStatement(
    WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // The conditions mirror the non-reclaimable test: each acknowledgment flag must be 1 rather
    // than 0, and they are joined by AND. Hence the prefix here ends in AND. The state must equal
    // keep-if-possible, not merely reach it.
    const int fits = FORMAT("SELECT sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
                            "%s WHERE %s is_durack=1 AND sample_state=%d AND instance_key_hash=? "
                            "AND kind <> %d ORDER BY sn ASC",
                            h->tableSuffix, appAck(h, "is_appack=1 AND"), KEEP_IF_POSSIBLE,
                            static_cast<int>(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END));
    const WriterHistoryOdbcBinding key = keyParameter(h);
    return buildSnSelect(h, &h->findOldestKeepIfPossibleInstanceSampleStmt, text, fits, &key,
                         __func__);
}

int WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement(WriterHistoryOdbc *h)
{
    char keyColumn[WRITERHISTORY_ODBC_KEY_TEXT_SIZE];
    // The comma leads here because the key is the last column: the list reads "sn,
    // instance_key_hash" in a keyed history and "sn" in a keyless one.
    if (!WriterHistoryOdbcStatement_format(keyColumn, sizeof keyColumn, "%s",
                                           h->keyless ? "" : ", instance_key_hash")) {
        WriterHistoryOdbcLog_error(__func__, &JIX_LOG_ANY_FAILURE_s,
                                   "sqlInstanceGuid string too long");
        return 0;
    }
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits =
        FORMAT("SELECT sn%s FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
               "%s WHERE  %s is_durack=1 AND sample_state=%d ORDER BY sn ASC",
               keyColumn, h->tableSuffix, appAck(h, "is_appack=1 AND"), KEEP_IF_POSSIBLE);
    // The hash lands in the staging sample's keyHash, not in instanceKeyHash. A per-instance
    // statement for the same sample needs it copied there first.
    const WriterHistoryOdbcBinding columns[2] = {
        bigint("sn", &h->snColumn),
        {"instance_key_hash", SQL_C_BINARY, SQL_BINARY, 0, h->currentSample.keyHash, 20,
         &h->instanceKeyHashColumnLength}};
    // The second binding is filled in either case, but a keyless history passes only the first,
    // because its select list has one column.
    return build(h, &h->findOldestKeepIfPossibleSampleStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text,
                 fits, "sql string too long", nullptr, 0, columns, h->keyless ? 1 : 2, __func__);
}

int WriterHistoryOdbcPlugin_createFindOldestInstanceSampleStatement(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    // Acknowledgment and state play no part here. There is no limit, so the first row fetched is
    // the oldest and further fetches give the instance's later samples in order.
    const int fits =
        FORMAT("SELECT sn FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES
               "%s WHERE instance_key_hash = ? AND kind <> %d ORDER BY sn ASC",
               h->tableSuffix, static_cast<int>(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END));
    const WriterHistoryOdbcBinding key = keyParameter(h);
    return buildSnSelect(h, &h->findOldestInstanceSampleStmt, text, fits, &key, __func__);
}

int WriterHistoryOdbcPlugin_createCountInstanceSamplesStatement(WriterHistoryOdbc *h)
{
    char where[WRITERHISTORY_ODBC_KEY_TEXT_SIZE];
    // Without a key the condition is empty and the count covers the whole table. For a keyed
    // history it has one placeholder, matched by the parameter count in the build call.
    const int whereFits =
        h->keyless ? WriterHistoryOdbcStatement_format(where, sizeof where, "%s", "")
                   : WriterHistoryOdbcStatement_format(
                         where, sizeof where, " WHERE instance_key_hash = ? AND kind <> %d",
                         static_cast<int>(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END));
    if (!whereFits) {
        WriterHistoryOdbcLog_error(__func__, &JIX_LOG_ANY_FAILURE_s, "sqlWhere string too long");
        return 0;
    }
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    const int fits = FORMAT("SELECT COUNT(*) FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s%s",
                            h->tableSuffix, where);
    const WriterHistoryOdbcBinding key = keyParameter(h);
    // The count is written into currentInstance.sampleCount as an unsigned value, so the current
    // instance must be the one whose key is in instanceKeyHash.
    const WriterHistoryOdbcBinding count = {
        "sampleCount", SQL_C_ULONG, SQL_INTEGER, 0, &h->currentInstance.sampleCount, 0, nullptr};
    return build(h, &h->countInstanceSamplesStmt, WRITERHISTORY_ODBC_ON_AUTOCOMMIT, text, fits,
                 "sql string too long", &key, h->keyless ? 0 : 1, &count, 1, __func__);
}
