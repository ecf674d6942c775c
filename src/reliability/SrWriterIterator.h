/* The destination iterator of the reliable writer: walks the writer-locator
 * records (destinations) a sample must reach, each once, with the
 * writer-locator cursor positioned on the record delivered. Four walks:
 * one reader's unicast records then the writer's multicast ones (mode 0),
 * every record of the writer (1), the multicast records then the unicast
 * records of the readers named in two lists (2), the multicast records
 * only (3). Readers without unicast destinations met on the way are put
 * on the writer's unicast pending-acknowledgment list. Layer: reliability.
 *
 * Threads: the writing thread, the writer's record area held (the writer's
 * read-write area open); the cursors are the caller's, started.
 *
 * Ownership: the iterator lives in the caller's frame; it borrows the
 * cursors, the writer area and the lists. */
#ifndef RELIABILITY_SRWRITERITERATOR_H
#define RELIABILITY_SRWRITERITERATOR_H

#include "reliability/SrWriterRecords.h"

#include "datastruct/Cursor.h"
#include "datastruct/InlineList.h"

/* One node of a reader list of mode 2: a list node, the reader's
 * reference and a pointer that is NULL for an empty node (a reader slot
 * not in use). */
struct COMMENDSrWriterServiceReaderListNode {
    REDAInlineListNode node;
    REDAWeakReference reader;
    void *value; /* NULL: empty node */
};

struct COMMENDSrWriterServiceLocatorIterator {
    int32_t mode;              /* becomes 3 once mode 0's reader is done */
    REDACursor *locatorCursor; /* on the destination delivered */
    int32_t position;          /* destinations delivered in this phase */
    REDACursor *remoteReaderCursor;
    int32_t finished;
    int32_t readerLocatorCount;
    REDAWeakReference readerLocators[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    uint32_t writerOid;
    const REDAInlineList *firstList;  /* of COMMENDSrWriterServiceReaderListNode */
    const REDAInlineList *secondList; /* either may be NULL */
    const REDAInlineListNode *currentNode;
    int32_t multicastDone; /* the multicast part of mode 2 is over */
    COMMENDSrWriterServiceWriterRW *writerRW;
};

/* Prepares a walk of mode (readerGuid: mode 0's reader; the lists: mode
 * 2's). Returns: 1, or 0 (logged) when a found reader's record cannot be
 * read or modified. */
int COMMENDSrWriterServiceLocatorIterator_initialize(
    COMMENDSrWriterServiceLocatorIterator *iterator, int32_t mode, const MIGRtpsGuid *readerGuid,
    REDACursor *locatorCursor, REDACursor *remoteReaderCursor,
    COMMENDSrWriterServiceWriterRW *writerRW, uint32_t writerOid, const REDAInlineList *firstList,
    const REDAInlineList *secondList);

/* Moves to the next destination: 1 with *done 0 and the writer-locator
 * cursor on it, 1 with *done 1 when none is left, 0 (logged) on a table
 * failure. */
int COMMENDSrWriterServiceLocatorIterator_next(COMMENDSrWriterServiceLocatorIterator *iterator,
                                               int32_t *done);

#endif
