/* WriterHistoryOdbcLookup: the read side of the database history: finding one sample by
 * sequence number (sample cache first, then the table, through a remote reader's own cursor
 * when the reader is far behind), walking the stored samples in SN order, lending samples and
 * taking the loans back, the first and last available SNs and the writer information. The
 * slot and shared operations are declared in WriterHistoryOdbcOperations.h; this header adds
 * the helpers the other operation files share with them.
 *
 * Layer: writer_history. Threads: the writer's exclusive area, held by the caller; nothing
 * here locks. Ownership: a lent sample stays in the sample cache (or, when made outside it,
 * is freed with its last loan); sample-information entries belong to the history. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCLOOKUP_H
#define WRITER_HISTORY_WRITERHISTORYODBCLOOKUP_H

#include "writer_history/WriterHistoryOdbc.h"

#include <cstdint>

/* Distances in SNs beyond which a reader's cursor is re-executed instead of read forward. */
constexpr uint64_t WRITERHISTORY_ODBC_CURSOR_GAP_MAX = 1000;

/* Returns: 1 when x is more than WRITERHISTORY_ODBC_CURSOR_GAP_MAX below y: the 64-bit
 * distance y - x + 1 (computed without overflow) is above the limit; 0 otherwise (also when
 * x is not below y). */
int WriterHistoryOdbc_isFarBelow(const REDASequenceNumber *x, const REDASequenceNumber *y);

/* Returns: 1 when a write sample (kind 0) has outlived the history's lifespan at now: its
 * writer timestamp is not later than now minus the lifespan; 0 for an infinite lifespan or
 * any other kind. */
int WriterHistoryOdbc_isLifespanExpired(const WriterHistoryOdbc *history,
                                        const WriterHistoryOdbcSample *sample,
                                        const JIXNtpTime *now);

/* Takes entry out of everything that references it: its instance's list, the walk position
 * (which moves to the following entry), the virtual writer list (its two virtual samples; a
 * failure is logged and ignored) and the history's list; then returns it to the entry pool
 * unless it is the embedded entry. Requires: entry linked in the history's list. */
void WriterHistoryOdbc_removeSampleInfo(WriterHistoryOdbc *history,
                                        WriterHistoryOdbcSampleInfo *entry);

#endif
