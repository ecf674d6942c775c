/* WriterHistoryOdbcInstanceLookup: the instance side of the database history
 * beyond adding: finding an instance by key hash with an optional loan,
 * iterating over the instances in the order of their stored key hashes,
 * purging an instance with all its samples, purging the disposed instances
 * the reliability protocol no longer needs, deleting instances without
 * samples to make room, and the two autopurge delays. The slot operations
 * and the two shared operations are declared in WriterHistoryOdbcOperations.h
 * ("Instance lookup, iteration and purge"); this header adds what only the
 * history's own files call.
 *
 * Layer: writer_history. Threads: everything runs inside the writer's
 * exclusive area; the iteration state and the loans are the history's. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCINSTANCELOOKUP_H
#define WRITER_HISTORY_WRITERHISTORYODBCINSTANCELOOKUP_H

#include "writer_history/WriterHistoryOdbcOperations.h"

/* Purges the instance of key (host order) as the purge slot does; the purge
 * function of the disposed-instance iterator (the history's purgeInstance
 * member, installed by the walk over disposed instances). An instance that
 * is no longer there only leaves the disposed-instance cache.
 * Returns: 1 when purged or gone, else 0 (logged). */
int WriterHistoryOdbcPlugin_purgeInstanceByKey(WriterHistoryOdbc *history,
                                               const MIGRtpsKeyHash *key);

/* The two forms of WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances:
 * over the in-memory list of disposed instances, and over the disposed-instance
 * iterator with one count query per instance.
 * Returns: 1 with *keptCount (may be NULL), or 0 on failure. */
int WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstancesInMemory(WriterHistoryOdbc *history,
                                                                      int32_t *keptCount);
int WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstancesInDB(WriterHistoryOdbc *history,
                                                                  int32_t *keptCount);

#endif
