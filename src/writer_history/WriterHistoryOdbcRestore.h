/* WriterHistoryOdbcRestore: rebuilding a database history from the rows its
 * writer left in the tables (the creation kept an existing WH row or WI/WS
 * table because "restore" is 1 and set restoreExistingState). The creation
 * runs, after every statement is prepared and committed: the crypto tokens,
 * then the instance table (keyed writers; a keyless writer registers its
 * single instance instead), then the sample table with its trimming to the
 * current resource limits, the sequence-number bookkeeping, the caches and
 * the virtual writers.
 *
 * Database changes are committed as they go: each deleted sample row is
 * committed alone on the regular connection, and so is the WH row when the
 * deletions leave the table empty (it then keeps the numbering); the
 * updates of WS and WI run on the autocommit connection. After a failure
 * the database keeps what was committed, and the history is not created.
 *
 * Refused (the restore fails): a missing WH row, a negative or truncated
 * crypto_tokens value, more instance rows than maxInstances, a stored
 * sample whose kind is not one of the five kinds the history writes, a
 * stored value the history could not read back (user data over the
 * writer's sample size, key data over its key size, protocol parameters
 * over their limit, a GUID or key hash of another width than its column),
 * a stored sequence number below 0 or at the largest value (sample rows, or
 * last_available_sn of an empty table), and any database error. Each
 * refusal of a stored value logs the table, the column and the row (its
 * sn, instance_key_hash or WH id).
 *
 * Layer: writer_history. Threads: the creating thread, before the history
 * is shared; no lock is taken. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCRESTORE_H
#define WRITER_HISTORY_WRITERHISTORYODBCRESTORE_H

#include "writer_history/WriterHistoryOdbc.h"

#include <cstdint>

/* Reads the writer's crypto tokens from its WH row. A stored length of 0
 * leaves the history's tokens as they are; otherwise they are replaced by a
 * buffer of exactly the stored length.
 * Returns: 1, or 0 (logged, regular connection rolled back). */
int WriterHistoryOdbcRestore_restoreCryptoTokens(WriterHistoryOdbc *history);

/* Counts the instance rows (refused above maxInstances), gives every
 * instance a next deadline one deadline period from now (when the period
 * is finite) and clears the dispose and alive times of every row.
 * Returns: 1, or 0 (logged, regular connection rolled back). */
int WriterHistoryOdbcRestore_restoreInstances(WriterHistoryOdbc *history);

/* Restores the samples: every row becomes keep-if-possible and
 * application-acknowledged, the rows of a coherent set that was never
 * ended are deleted, the table is trimmed to the depth, per-instance and
 * total limits (a keyless writer's instance holds every row but the
 * end-of-set ones, which only the total limit counts), the sequence
 * numbers follow the rows (or the WH row when the table is empty), the
 * end-of-coherent-set sample is cached and, with in-memory state, every
 * row is loaded into memory; without it the virtual writers are asserted
 * from the table.
 * Returns: 1, or 0 (logged, regular connection rolled back). */
int WriterHistoryOdbcRestore_restoreSamples(WriterHistoryOdbc *history);

/* Trims every instance to limit samples (a negative limit: no limit; an
 * end-of-set row belongs to no instance and is neither counted nor
 * removed), first removing keep-if-possible samples when
 * keepIfPossibleFirst is set, then the oldest (warning once per call).
 * Every removed row is deleted and committed alone; sampleCount drops by
 * one for each.
 * Returns: 1, or 0 (logged; the deletions made so far stay). */
int WriterHistoryOdbcRestore_pruneInstanceSamples(WriterHistoryOdbc *history, int32_t limit,
                                                  int keepIfPossibleFirst);

/* Trims the whole table to limit samples (never -1: callers skip
 * unlimited settings) in the same way, counting from sampleCount.
 * Returns: 1, or 0 (logged; the deletions made so far stay). */
int WriterHistoryOdbcRestore_pruneSamples(WriterHistoryOdbc *history, int32_t limit,
                                          int keepIfPossibleFirst);

#endif
