/* WriterHistoryOdbcExpiry: the three clocks of the database history (lifespan, keep duration,
 * offered deadline), applied to the cached records and, by set-oriented statements over a time
 * threshold, to the rows of WS<suffix> and WI<suffix>; and the small helpers that the room
 * making of WriterHistoryOdbcRoom.cpp shares with them. The slots and the internal operations
 * are declared in WriterHistoryOdbcOperations.h.
 *
 * Layer: writer_history. Threads: everything runs inside the writer's exclusive area. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCEXPIRY_H
#define WRITER_HISTORY_WRITERHISTORYODBCEXPIRY_H

#include "writer_history/WriterHistoryOdbcOperations.h"

/* Stores now (NULL: the history clock's time) as the history's current time and its bigint
 * form (the bound "now" of the deadline statements).
 * Returns: 1, or 0 when the clock could not be read (logged in context). */
int WriterHistoryOdbcExpiry_storeCurrentTime(WriterHistoryOdbc *history, const JIXNtpTime *now,
                                             const char *context);

/* Puts key (host order) into the bound key-hash parameter in row form (16 octets, then the
 * length in network order). */
void WriterHistoryOdbcExpiry_setKeyHashParameter(WriterHistoryOdbc *history,
                                                 const MIGRtpsKeyHash &key);

/* Counts the rows of one keyed instance (committed rows, or the pending ones when the
 * connection checkpoints): its non-reclaimable samples and, with samples, its samples (rows
 * plus its unstored samples). Returns: 1, or 0 (logged in context). */
int WriterHistoryOdbcExpiry_countInstanceRows(WriterHistoryOdbc *history,
                                              WriterHistoryOdbcInstance *instance, int samples,
                                              const char *context);

/* Recounts the rows of every cached instance after set-oriented statements changed rows of
 * instances they cannot name: the non-reclaimable samples and, with samples, the samples
 * (rows plus the instance's unstored samples). Commits first when the connection commits
 * immediately (the counts read committed rows). Moves the instance cache's iteration.
 * Returns: 1, or 0 (logged in context; a failed commit is rolled back). */
int WriterHistoryOdbcExpiry_recountCachedInstances(WriterHistoryOdbc *history, int samples,
                                                   const char *context);

/* Returns: the key hash (host order) of a key-hash row value (20 octets). */
MIGRtpsKeyHash WriterHistoryOdbcExpiry_keyHashFromRow(const uint8_t *row);

/* Returns: 1 when the history is volatile: its acknowledged rows are deleted. */
inline int WriterHistoryOdbcExpiry_isVolatile(const WriterHistoryOdbc *history)
{
    return history->localDurabilityKind == 0;
}

/* Returns: 1 when the history's samples never outlive their lifespan. */
inline int WriterHistoryOdbcExpiry_lifespanIsInfinite(const WriterHistoryOdbc *history)
{
    return JIXNtpTime_isInfinite(history->property.lifespan);
}

/* Stores the lifespan threshold T (the current time less the lifespan) in
 * its statement parameter. Returns: T. */
inline JIXNtpTime WriterHistoryOdbcExpiry_setLifespanThreshold(WriterHistoryOdbc *history)
{
    const JIXNtpTime t = JIXNtpTime_subtract(history->currentTime, history->property.lifespan);
    history->lifespanMarker = WriterHistoryOdbc_timeToBigint(t);
    return t;
}

#endif
