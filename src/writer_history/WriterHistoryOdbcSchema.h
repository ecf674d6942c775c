/* WriterHistoryOdbcSchema: the tables of the database history in each SQL
 * dialect (WH shared by all writers of a database; WS, WI and DS per writer,
 * named with the table suffix), their creation with the decision between
 * keeping an existing table for restore and re-creating it, the WH row and
 * its update statement, and the removal of the rows and tables.
 * Layer: writer_history. Threads: the thread that creates or cleans up the
 * history (with the plug-in mutex held on TimesTen). */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCSCHEMA_H
#define WRITER_HISTORY_WRITERHISTORYODBCSCHEMA_H

#include "writer_history/WriterHistoryOdbc.h"

/* Returns: the TimesTen PAGES value of a limit n: 7812 when negative, n/256
 * below 100096, else n/1280. */
int WriterHistoryOdbcSchema_pages(int32_t n);

/* Returns: 1 when the connection takes the TimesTen column types (TimesTen
 * of version major >= 11 and minor >= 2). */
int WriterHistoryOdbcSchema_usesTimesTenTypes(const WriterHistoryOdbcConnection *connection);

/* Each creates its table (and indexes) on the autocommit connection, keeps
 * an existing one with restore 1 (WI and WH row: restoreExistingState 1) or
 * drops and creates it anew with restore 0 (restoreExistingState 0).
 * Returns: 1, or 0 (logged). */
int WriterHistoryOdbcPlugin_createWriterHistoryTable(WriterHistoryOdbc *history);
int WriterHistoryOdbcPlugin_createWriterHistoryRow(WriterHistoryOdbc *history);
int WriterHistoryOdbcPlugin_createInstanceTable(WriterHistoryOdbc *history);
int WriterHistoryOdbcPlugin_createSampleTable(WriterHistoryOdbc *history);
int WriterHistoryOdbcPlugin_createDurSubTable(WriterHistoryOdbc *history);

/* Executes one CREATE INDEX text (TimesTen, MySQL and SQLite only; an
 * existing index counts as made). Returns: 1, or 0 (logged). */
int WriterHistoryOdbcPlugin_createIndexWithRetry(WriterHistoryOdbc *history, const char *text);

/* Prepares the WH row update into updateWriterHistoryRowStmt on the regular
 * connection: lastAvailableSnParam, lastSourceTimestampParam, then the id.
 * Returns: 1, or 0 (logged). */
int WriterHistoryOdbcPlugin_createUpdateWriterHistoryRowStatement(WriterHistoryOdbc *history);

/* Remove the WH row or a table of the history. quiet: failures are not
 * logged and count as success (only an unusable suffix or unreadable
 * diagnostics still fail). Returns: 1, or 0 (logged). */
int WriterHistoryOdbcPlugin_deleteWriterHistoryRow(WriterHistoryOdbc *history, int quiet);
int WriterHistoryOdbcPlugin_dropSampleTable(WriterHistoryOdbc *history, int quiet);
int WriterHistoryOdbcPlugin_dropInstanceTable(WriterHistoryOdbc *history, int quiet);
int WriterHistoryOdbcPlugin_dropDurSubTable(WriterHistoryOdbc *history, int quiet);

#endif
