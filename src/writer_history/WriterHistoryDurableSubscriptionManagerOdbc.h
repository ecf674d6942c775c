/* WriterHistoryDurableSubscriptionManagerOdbc: the table part of the
 * durable subscription manager in the database history. Every change of a
 * subscription's state for one virtual writer is written as one row of the
 * DS table (UPDATE once the row exists, else INSERT); a subscription
 * created later reads its rows back; rows of names no longer configured
 * are deleted by the synchronization.
 * Layer: writer_history. Threads: no lock; every call runs under the
 * writer's exclusive area. The bound buffers are shared by the six
 * statements, so one operation at a time uses them.
 * Ownership: the manager owns its database part (statements and buffers);
 * the connection is borrowed from the history. */
#ifndef WRITER_HISTORY_WRITERHISTORYDURABLESUBSCRIPTIONMANAGERODBC_H
#define WRITER_HISTORY_WRITERHISTORYDURABLESUBSCRIPTIONMANAGERODBC_H

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryOdbc.h"

/* The statements and bound buffers. One zero-filled heap structure; the
 * interval buffer is a separate heap block of maxIntervals bytes (the unit
 * of the table's VARBINARY column). */
struct WriterHistoryDurableSubscriptionDatabase {
    WriterHistoryOdbcConnection *connection;                /* borrowed */
    char tableSuffix[WRITERHISTORY_ODBC_SUFFIX_LENGTH + 1]; /* DS<suffix> */
    SQLHSTMT insertStatement;
    SQLHSTMT updateStatement;
    SQLHSTMT selectByNameAndGuidStatement;
    SQLHSTMT selectByNameStatement;
    SQLHSTMT deleteStatement;
    SQLHSTMT selectNamesStatement;
    char name[WRITERHISTORY_DURABLE_SUBSCRIPTION_NAME_SIZE]; /* NUL-terminated */
    SQLLEN nameIndicator;                                    /* as a column */
    unsigned char guid[16];                                  /* MIGRtpsGuid as stored */
    SQLLEN guidParameterIndicator;                           /* 16 */
    SQLLEN guidColumnIndicator;
    SQLBIGINT sn;              /* high * 2^32 + low */
    char *intervals;           /* maxIntervals bytes */
    SQLLEN intervalBufferSize; /* maxIntervals */
    SQLLEN intervalParameterIndicator;
    SQLLEN intervalColumnIndicator;
};

/* Builds the database part of m (m->maxIntervals above 0): the buffers and
 * the six statements in order. Returns: 1, or 0 (logged; the caller
 * deletes the manager, which drops what exists). */
int WriterHistoryDurableSubscriptionManager_createDatabase(
    WriterHistoryDurableSubscriptionManager *m, const char *tableSuffix,
    WriterHistoryOdbcConnection *connection);
/* Drops the statements (failures ignored) and frees the database part. */
void WriterHistoryDurableSubscriptionManager_deleteDatabase(
    WriterHistoryDurableSubscriptionManager *m);

int WriterHistoryDurableSubscriptionManager_createInsertDurSubStatement(
    WriterHistoryDurableSubscriptionManager *m);
int WriterHistoryDurableSubscriptionManager_createUpdateDurSubStatement(
    WriterHistoryDurableSubscriptionManager *m);
int WriterHistoryDurableSubscriptionManager_createSelectDurSubVirtualWriterStatement(
    WriterHistoryDurableSubscriptionManager *m, int byName);
int WriterHistoryDurableSubscriptionManager_createDeleteDurSubStatement(
    WriterHistoryDurableSubscriptionManager *m);
int WriterHistoryDurableSubscriptionManager_createSelectAllDurSubStatement(
    WriterHistoryDurableSubscriptionManager *m);

/* Writes the row of (s, r): the acknowledged set (touching intervals
 * merged, cut at the last whole interval that fits) and the last
 * protocol-acknowledged SN. The transaction is the history's to commit.
 * Returns: 1, or 0 (logged). */
int WriterHistoryDurableSubscriptionManager_persistDurSubState(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    WriterHistoryDurableSubscriptionVirtualWriter *r);
/* Reads every row of a new subscription back, asserting one record per
 * row. Returns: 1, or 0 (logged). */
int WriterHistoryDurableSubscriptionManager_restoreDurSubState(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s);
/* Reads the row of a new record back into its state (none: it stays
 * unpersisted). Returns: 1, or 0 (logged). */
int WriterHistoryDurableSubscriptionManager_restoreDurSubVirtualWriterState(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    WriterHistoryDurableSubscriptionVirtualWriter *r);
/* Deletes the rows of every name the manager does not know; a known name
 * seen in the table raises its change counter. Returns: 1, or 0 (logged). */
int WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(
    WriterHistoryDurableSubscriptionManager *m);

#endif
