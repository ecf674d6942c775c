/* WriterHistoryOdbcHistory: creation and destruction of one database
 * history (one data writer): its attributes, its connection (shared or
 * new), its pools, caches and scratch records, its tables, its prepared
 * statements, and the release of all of it; also the repair of unknown
 * counts that the operations run first.
 *
 * Application acknowledgment, durable subscriptions and per-virtual-writer
 * information are served by their managers (WriterHistoryOdbcAppAck.h),
 * made at creation, which run their own statements on the tables. A writer
 * whose tables hold earlier data is restored from them
 * (WriterHistoryOdbcRestore.h); a failed restore fails the creation and
 * keeps the tables and the writer's WH row, which hold that data.
 *
 * Layer: writer_history. Threads: creation and destruction run in the
 * writer's thread; the plug-in mutex is taken for the history pool, the
 * connection lookup and opening, and (TimesTen) table creation, statement
 * preparation and table dropping. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCHISTORY_H
#define WRITER_HISTORY_WRITERHISTORYODBCHISTORY_H

#include "writer_history/WriterHistoryOdbc.h"

/* Creates the history of one writer (slot 1 of the plug-in record).
 * Returns: WRITERHISTORY_RETCODE_OK with *history set;
 * WRITERHISTORY_RETCODE_UNSUPPORTED for batching or more than one session
 * (nothing stored); WRITERHISTORY_RETCODE_ERROR otherwise (logged), with
 * *history NULL (not written for a missing "dsn").
 * Ownership: the caller owns the handle; free it with destroyHistory. */
int WriterHistoryOdbcPlugin_createHistory(VEXA_WriterHistory_Plugin *plugin, void **history,
                                          const VEXA_WriterHistory_Property *property,
                                          const VEXA_WriterHistory_Listener *listener,
                                          const MIGRtpsGuid *writerGuid,
                                          const MIGRtpsGuid *virtualWriterGuid,
                                          const VEXA_WriterHistory_AttributeSeq *attributes,
                                          JIXClock *clock, REDAExclusiveArea *exclusiveArea);

/* Commits, closes open cursors, releases the history and its connection
 * reference, going on after failures.
 * Returns: WRITERHISTORY_RETCODE_OK when every step succeeded, else _ERROR;
 * the history is gone either way.
 * Requires: the writer's exclusive area. */
int WriterHistoryOdbcPlugin_destroyHistory(VEXA_WriterHistory_Plugin *plugin, void *history);

/* Releases everything the history owns and returns the record to its pool
 * (not the connection reference). creationFailed: every message is
 * suppressed, nothing stops the release, and the tables are dropped only
 * when this creation made them (never when they hold, or may hold, this
 * writer's earlier data).
 * Returns: 1 when every step succeeded, else 0. */
int WriterHistoryOdbcPlugin_handleCleanup(WriterHistoryOdbc *history, int creationFailed);

/* Recounts the non-reclaimable and protocol-unacknowledged samples when
 * either count is unknown (-1) and clears the inconsistent-state flag.
 * Returns: 1, or 0 (fatal "get non reclaimable sample count") with the
 * history failed. */
int WriterHistoryOdbc_restoreStateConsistency(WriterHistoryOdbc *history);

/* Counts both counts again in the database: the form of
 * WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI (WriterHistoryOdbcAck.h) without
 * out-values. Returns: 1, or 0 (logged) with the counts unknown (-1). */
int WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(WriterHistoryOdbc *history);

/* Refills the disposed-instance cache from the instance table.
 * Returns: 1, or 0 (fatal) with the cache left invalid. */
int WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(WriterHistoryOdbc *history);

/* Parses a whole decimal int (no sign but '-', no blanks) into *value.
 * Returns: 1, or 0 when text is empty, not a number or out of int range. */
int WriterHistoryOdbcPlugin_parseDecimal(const char *text, long *value);

/* Reads attribute name as a whole decimal integer (sign and digits, no
 * blanks, int range). Returns: 0 when absent (*value untouched), 1 when
 * read, -1 when present but not such an integer. */
int WriterHistoryOdbcPlugin_readIntAttribute(const VEXA_WriterHistory_AttributeSeq *attributes,
                                             const char *name, long *value);

/* Returns: the keep-duration step: minKeepDuration / maxSamples in 16.16
 * fixed point; {0, 0x68DB8} when maxSamples is not positive. */
JIXNtpTime WriterHistoryOdbcPlugin_keepDurationStep(const JIXNtpTime &minKeepDuration,
                                                    int32_t maxSamples);

/* Returns: milliseconds as seconds and (ms mod 1000) x 4294912. */
JIXNtpTime WriterHistoryOdbcPlugin_millisecondsToTime(long milliseconds);

#endif
