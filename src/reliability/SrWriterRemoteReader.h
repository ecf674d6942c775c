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

/* Slot 3: asserts the remote reader remoteReaderGuid on writer
 * (remoteReaderProperty: a COMMENDSrWriterServiceRemoteReaderProperty).
 * A known reader refreshes its callerValue, filter signature and index and
 * its destinations only (one that now has multicast destinations goes to
 * the multicast pending list, as a new one does); a new one is created
 * with its starting state,
 * destinations, counts, interpreter registration and pending-list place,
 * and gets a preemptive HEARTBEAT unless the writer disables it. A
 * failure undoes what the call did (destinations, groups it created,
 * locator attachments, counts, the record and its registration).
 * Returns: 1 with *remoteReaderOut and *existedOut (1 updated, 0
 * created), or 0 (logged). */
int COMMENDSrWriterService_assertRemoteReader(
    COMMENDWriterService *service, REDAWeakReference *remoteReaderOut, int32_t *existedOut,
    const REDAWeakReference *writer, const void *unusedPointer, const MIGRtpsGuid *remoteReaderGuid,
    const MIGRtpsGuid *reportedReaderGuid, int32_t reportAcknowledgments,
    const COMMENDRemoteReaderInfo *readerInfo, const void *remoteReaderProperty,
    REDAWorker *worker);

/* Slot 4: removes the reader of writer writerOid: out of its pending
 * list, detached from its destinations, uncounted, its
 * writer-reader-locator records, record and interpreter registration
 * removed; a heartbeat event is posted when no reader is left behind or at
 * the first unacknowledged number. Returns: 1, or 0 (logged; a reader
 * that is not there changes nothing). */
int COMMENDSrWriterService_removeRemoteReader(COMMENDWriterService *service, uint32_t writerOid,
                                              const MIGRtpsGuid *remoteReaderGuid,
                                              REDAWorker *worker);

/* Slot 5: takes the reader out of the cached readers of its unicast
 * destinations and sets its filterIndex to none (left as it was when a
 * destination fails). Returns: 1, or 0 (logged). */
int COMMENDSrWriterService_invalidateRemoteReaderFilter(COMMENDWriterService *service,
                                                        uint32_t writerOid,
                                                        const MIGRtpsGuid *remoteReaderGuid,
                                                        REDAWorker *worker);

#endif
