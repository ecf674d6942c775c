/* WriterHistoryOdbcTables: the names of the durable history's tables. The
 * writer table holds one row per history (its id is the history's table
 * suffix); each history has a sample table, an instance table and a durable
 * subscription table, named by the prefix here followed by that suffix. They
 * are literals, so that SQL text is put together by concatenation and its
 * format checked.
 *
 * Layer: writer_history. Threads: constants only. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCTABLES_H
#define WRITER_HISTORY_WRITERHISTORYODBCTABLES_H

#define WRITERHISTORY_ODBC_TABLE_WRITERS "WH"
#define WRITERHISTORY_ODBC_TABLE_SAMPLES "WS"
#define WRITERHISTORY_ODBC_TABLE_INSTANCES "WI"
#define WRITERHISTORY_ODBC_TABLE_DURABLE_SUBSCRIPTIONS "DS"

#endif
