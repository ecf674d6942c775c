/* ReaderQueueVirtualWriterListImpl: what the virtual writer list's two files
 * share. Included only by ReaderQueueVirtualWriter*.cpp and its tests.
 * Layer: presentation. Threads: as ReaderQueueVirtualWriterList.h. */
#ifndef PRESENTATION_READERQUEUEVIRTUALWRITERLISTIMPL_H
#define PRESENTATION_READERQUEUEVIRTUALWRITERLISTIMPL_H

#include "presentation/ReaderQueueVirtualWriterList.h"
#include "presentation/PresentationLog.h"

/* Logs a line of the virtual writer list under CONTEXT. */
#define PRESReaderQueueVirtualWriterList_log(LEVEL, CONTEXT, ...) \
    PRESLog_logContext((LEVEL), PRES_SUBMODULE_MASK_READER_QUEUE, (CONTEXT), __VA_ARGS__)

/* Stores reason in *failReason when failReason is not NULL. */
void PRESReaderQueueVirtualWriterList_setFailReason(int32_t *failReason, int32_t reason);

/* Returns: 1 when no group of w's view still misses a quorum. */
int PRESReaderQueueVirtualWriter_recountQuorums(const PRESReaderQueueVirtualWriter *w);

/* Takes s out of the data availability list and gives its array and record
 * back. Requires: s is in no skiplist. */
void PRESReaderQueueVirtualWriterList_freeVirtualSample(PRESReaderQueueVirtualWriterList *list,
                                                        PRESReaderQueueVirtualSample *s);

/* Appends w to the endpoint availability list and asks the listener for a
 * timer; without one, w's waits are over (logged).
 * Requires: the list has a listener; w is in neither timeout list. */
void PRESReaderQueueVirtualWriterList_waitForEndpointGroups(PRESReaderQueueVirtualWriterList *list,
                                                            PRESReaderQueueVirtualWriter *w);

/* Unlinks pw's acknowledgment entry from its APP_ACK record and pw from
 * its virtual writer's unconfirmed physical writers (nothing when unused). */
void PRESReaderQueuePhysicalWriter_forgetAckEntry(PRESReaderQueuePhysicalWriter *pw);

/* Ends w's wait for confirmations when a physical writer that owed one has
 * gone and none is owed any more: as at the last confirmation, the
 * acknowledgments kept pending are promoted (a new epoch when they grew,
 * linking the entries of the physical writers still there). Nothing when w
 * is not waiting or another confirmation is still owed.
 * Requires: the gone writer is out of w's physical writers. */
void PRESReaderQueueVirtualWriter_endWaitOfGoneWriter(PRESReaderQueueVirtualWriter *w);

#endif
