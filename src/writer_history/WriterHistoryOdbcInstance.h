/* WriterHistoryOdbcInstance: the prepared statements over the instance
 * table WI<suffix> of a keyed database history. Each builder binds its
 * parameters and columns once to the staging instance (currentInstance)
 * and the instance fields of the history record, then prepares its text.
 * Lookups (find, iteration start, delete) take instanceKeyHash; writes
 * (insert, update) and every fetched key hash use currentInstance.keyHash.
 * A keyless history prepares none of them.
 * Layer: writer_history. Threads: the thread creating the history, inside
 * its exclusive area. Ownership: the handles stay in the record until
 * WriterHistoryOdbcStatement_freeAll. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCINSTANCE_H
#define WRITER_HISTORY_WRITERHISTORYODBCINSTANCE_H

#include "writer_history/WriterHistoryOdbc.h"

/* Size of the key-data column list and of its placeholder list. */
constexpr int WRITERHISTORY_ODBC_KEY_DATA_LIST_SIZE = 320;

/* Each returns 1 when prepared, else 0 (logged under its own name). */
int WriterHistoryOdbcPlugin_createSelectInstanceStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createSelectUnregisteredInstanceStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createSelectAliveOrDisposedInstancesStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createFindInstanceStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createGetInstancesStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createInsertInstanceStatement(WriterHistoryOdbc *h);
/* autocommit 1: updateInstanceAutoStmt on the autocommit connection;
 * 0: updateInstanceManualStmt on the regular one (committed once prepared).
 * A failed preparation of either rolls the regular connection back. */
int WriterHistoryOdbcPlugin_createUpdateInstanceStatement(WriterHistoryOdbc *h, int autocommit);
int WriterHistoryOdbcPlugin_createDeleteInstanceStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createFindDisposedInstancesStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createFindOldestDisposedInstanceStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createFindOldestAliveInstanceStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createUpdateNextDeadlineStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createEarliestDeadlineStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createLastInstanceDeadlineExpiredStatement(WriterHistoryOdbc *h);

#endif
