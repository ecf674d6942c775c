/* Remote readers of the reliable writer service: assertion of a matched
 * remote reader on a local writer (its record and starting acknowledgment
 * state, sender destinations, multicast repair groups, writer-locator and
 * writer-reader-locator records, designated encapsulations, registration
 * with the message interpreter, pending-acknowledgment list, late-joiner
 * and preemptive heartbeats), its removal, the reset of its content-filter
 * index, and the repair group of one multicast destination.
 * Layer: reliability.
 *
 * Threads: the threads that process discovery and endpoint matching. Lock
 * order: the remote-reader table, the writer record, the group table, the
 * writer-locator and writer-reader-locator tables; the read-write areas
 * are under the writer's record area. Listener callbacks are made with all
 * of these held.
 *
 * Ownership: the records belong to the service's tables; a group owns its
 * request-readers buffer. The property is borrowed for the call. */
#ifndef RELIABILITY_SRWRITERREMOTEREADER_H
#define RELIABILITY_SRWRITERREMOTEREADER_H

#include "reliability/Orderings.h"
#include "reliability/SrWriterDestinations.h"
#include "reliability/SrWriterRecords.h"
#include "reliability/WriterService.h"

#include "datastruct/Cursor.h"

struct COMMENDSrWriterService;

/* Finds or creates the repair group of key (one writer and one multicast
 * destination): a new group has an empty NACK bitmap based at (0, 0), no
 * first reader and, when the writer's multicastRepairThreshold is above
 * 2, a request-readers buffer. groupCursor is started, its table locked.
 * Returns: 1 with *groupOut and *existedOut, or 0 (logged). */
int COMMENDSrWriterService_assertGroup(COMMENDSrWriterService *service, REDAWeakReference *groupOut,
                                       int32_t *existedOut, const COMMENDWriterGroupKey *key,
                                       const COMMENDSrWriterServiceWriterRO *writerRO,
                                       const COMMENDSrWriterServiceWriterRW *writerRW,
                                       REDACursor *groupCursor, REDAExclusiveArea *recordArea,
                                       REDAWorker *worker);

#endif
