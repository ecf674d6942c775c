/* WriterHistoryDurableSubscriptionManagerOdbc: the table part of the
 * durable subscription manager in the database history. Every change of a
 * subscription's state for one virtual writer is written as one row of the
 * DS table (UPDATE once the row exists, else INSERT); a subscription
 * created later reads its rows back; rows of names no longer configured
 * are deleted by the synchronization. The manager calls this file, never
 * the other way: a walk over rows hands each row to a visitor the manager
 * passes.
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
/* The manager's half of a walk over the table. The database half reads the
 * rows and hands each one over; what a row changes in memory (records,
 * quorum levels, change counters) is the manager's, so this file calls
 * nothing of it. */
struct WriterHistoryDurableSubscriptionRowVisitor {
    void *context;
    /* One row of the subscription walked: its virtual writer's GUID. The
     * walk's cursor stays open, the shared buffers may be filled again.
     * Returns: 1 to go on, 0 to stop (the walk then fails; the visit has
     * logged why). */
    int (*onRow)(void *context, const MIGRtpsGuid *virtualGuid);
};
struct WriterHistoryDurableSubscriptionNameVisitor {
    void *context;
    /* One name seen in the table. Returns: 1 when the name is known (its
     * rows stay), 0 when its rows are to be deleted. */
    int (*isKnown)(void *context, const char *name);
};

/* Reads the row of (s, r) into r's acknowledged set and last
 * protocol-acknowledged SN; *found is 0 when there is none (r untouched).
 * A row that does not fit is refused. Returns: 1, or 0 (logged). */
int WriterHistoryDurableSubscriptionManager_readDurSubVirtualWriterRow(
    WriterHistoryDurableSubscriptionManager *m, int *found, WriterHistoryDurableSubscription *s,
    WriterHistoryDurableSubscriptionVirtualWriter *r);
/* Hands every row of s to visitor, in the table's order. Returns: 1, or 0
 * (a failed read is logged here, a stop by the visitor). */
int WriterHistoryDurableSubscriptionManager_visitDurSubRows(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    const WriterHistoryDurableSubscriptionRowVisitor *visitor);
/* Deletes the rows of every name of the table visitor does not know (m's
 * database part exists). Returns: 1, or 0 (logged). */
int WriterHistoryDurableSubscriptionManager_deleteUnknownDurSubRows(
    WriterHistoryDurableSubscriptionManager *m,
    const WriterHistoryDurableSubscriptionNameVisitor *visitor);

#endif
