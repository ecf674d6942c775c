/* WriterHistoryOdbcSample: the prepared statements over the sample table
 * WS<suffix> of a database history: the whole-row insert, the exact and
 * range finds, the sn-order and virtual-order iterations, and the smaller
 * queries and changes (counts, oldest-sample searches, delete, update,
 * lifespan prunes). Every builder binds once to fixed fields of the history
 * record and of its staging sample (currentSample), then prepares its text.
 *
 * The sample row order of the whole-row statements: sn, set_first_sn,
 * virtual_sn, virtual_guid, instance_key_hash (keyed only),
 * source_timestamp, writer_timestamp, deadline, flags, user_data_M (one per
 * user-data entry of non-zero size, M its column number), protocol_parameters,
 * signature_offset, bitmap, kind, filter_status_status, filter_status_state,
 * sample_state, priority, status_info_flags, source_guid,
 * related_source_guid, related_reader_guid, is_appack, is_durack.
 * Layer: writer_history. Threads: the thread creating the history (or
 * asserting a remote reader), inside the writer's exclusive area.
 * Ownership: handles stay in their fields until
 * WriterHistoryOdbcStatement_freeAll (or the remote reader's clean-up). */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCSAMPLE_H
#define WRITER_HISTORY_WRITERHISTORYODBCSAMPLE_H

#include "writer_history/WriterHistoryOdbc.h"

/* Size of the user-data column list; of the insert's placeholder list; of
 * the key column texts. */
constexpr int WRITERHISTORY_ODBC_USER_DATA_LIST_SIZE = 320;
constexpr int WRITERHISTORY_ODBC_USER_DATA_MARKS_SIZE = 160;
constexpr int WRITERHISTORY_ODBC_KEY_TEXT_SIZE = 256;
/* "read_batch" when absent. */
constexpr int32_t WRITERHISTORY_ODBC_DEFAULT_READ_BATCH = 20000;

/* Each returns 1 when prepared, else 0 (logged under its own name). */

/* Binds the insert's parameters again on SQLite (WriterHistoryOdbcStatement_rebindOnSqlite),
 * before each insert, so that every row gets its own user_data and protocol_parameters
 * lengths. Returns: 1, or 0 (logged). */
int WriterHistoryOdbcPlugin_rebindInsertSampleStatement(WriterHistoryOdbc *h);
/* The same for the update of a sample's changing columns. */
int WriterHistoryOdbcPlugin_rebindUpdateSampleStatement(WriterHistoryOdbc *h);
/* The same for the insert of an instance (its key_data lengths). */
int WriterHistoryOdbcPlugin_rebindInsertInstanceStatement(WriterHistoryOdbc *h);
/* insertSampleStmt on the regular connection, committed once prepared. */
int WriterHistoryOdbcPlugin_createInsertSampleStatement(WriterHistoryOdbc *h);
/* Into *field on the autocommit connection: exact 1: the row whose sn
 * equals targetSn; 0: at most readBatch rows from targetSn on, ascending. */
int WriterHistoryOdbcPlugin_createFindSampleStatement(WriterHistoryOdbc *h, SQLHSTMT *field,
                                                      int exact);
/* virtualOrder 0: selectSampleIterationStmt (sn >= targetSn, by sn);
 * 1: selectVirtualSampleIterationStmt (the staging virtual GUID, virtual
 * sn >= targetSn, by virtual sn). On the iteration connection. */
int WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(WriterHistoryOdbc *h,
                                                                 int virtualOrder);

/* The first non-reclaimable sample: snColumn and writerTimestampColumn. */
int WriterHistoryOdbcPlugin_createFindOldestNonReclaimableSampleStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createFindOldestNonExpiredSampleStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createCountInstanceNonReclaimableSamplesStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createCountProtocolUnackedSamplesStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createCountNonReclaimableSamplesStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createDeleteSampleStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createUpdateSampleStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createGetSampleInstanceStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createSelectSamplePerInstanceStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createSelectNextRelevantStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createSelectSampleStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createDeleteInstanceSamplesStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createPruneLifespanExpiredPerInstanceStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleInstanceSampleStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createFindOldestInstanceSampleStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createCountInstanceSamplesStatement(WriterHistoryOdbc *h);

#endif
