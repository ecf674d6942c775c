/* WriterHistoryOdbcAck: acknowledgment and reclamation in the database
 * history. A sample row carries three acknowledgment columns: sample_state
 * (1 keep, 2 elapsed, 3 not elapsed, 4 keep if possible; a cached record
 * also uses 5 for "no row"), is_appack and is_durack. A row is
 * non-reclaimable while its state is below 4, or is_durack is 0, or, with
 * application acknowledgment, is_appack is 0. Protocol acknowledgments move
 * states with set-oriented statements over sequence-number ranges, reading
 * row counts to keep the history's counters exact; a volatile history
 * (localDurabilityKind 0) deletes the rows that become fully acknowledged,
 * a durable one keeps them in state 4. With in-memory state the protocol
 * and keep-duration states are two thresholds in memory
 * (inMemoryThresholds[0] and [1]) and rows are deleted one by one.
 *
 * The slots and the operations the other groups call are declared in
 * WriterHistoryOdbcOperations.h; this header adds the helpers this group
 * shares with them.
 *
 * Layer: writer_history. Threads: every operation runs inside the writer's
 * exclusive area; nothing here locks. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCACK_H
#define WRITER_HISTORY_WRITERHISTORYODBCACK_H

#include "writer_history/WriterHistoryOdbcOperations.h"

/* Counts the non-reclaimable and the protocol-unacknowledged rows in the
 * database into the history's two counts, and copies them to count and
 * protocolCount when given.
 * Returns: WRITERHISTORY_RETCODE_OK, or _ERROR (logged) with both counts of
 * the history unknown (-1). */
int WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(WriterHistoryOdbc *history,
                                                           int32_t *count, int32_t *protocolCount);

/* The opening of every acknowledgment slot: refuses a failed history
 * (WRITERHISTORY_LOG_ODBC_NOT_ALLOWED) and repairs an inconsistent one
 * (fatal "repair inconsistent state" in context on failure).
 * Returns: 1 when the operation may go on, else 0. */
int WriterHistoryOdbc_beginOperation(WriterHistoryOdbc *history, const char *context);

/* Writes the last available SN and the last source timestamp to the
 * writer's WH row ("update writer history row").
 * Returns: 1, or 0 (logged in context). */
int WriterHistoryOdbc_writeWriterHistoryRow(WriterHistoryOdbc *history, const char *context);

/* Commits the manual-commit connection when the connection commits
 * immediately ("commit transaction"); on failure rolls back (the failed
 * flag is the caller's). Returns: 1, or 0 (logged in context). */
int WriterHistoryOdbc_commitIfImmediate(WriterHistoryOdbc *history, const char *context);

/* Takes an instance whose sample count is 0 off the list of instances
 * without samples it is on and puts it on the one of its state (disposed,
 * alive or unregistered); with in-memory state and trackEmptyInstances
 * only, else nothing. */
void WriterHistoryOdbc_listEmptyInstance(WriterHistoryOdbc *history,
                                         WriterHistoryOdbcInstance *instance);

#endif
