/* PsServiceWriterMatchingRemoteReader: the walk over the local writers
 * matched with one remote reader and ready to talk to it, for a topic
 * query that reader sent: the "pres writer matching remote reader"
 * records of its GUID whose match is established (state 1), compatible,
 * and needs no crypto or has its crypto material; at each step the
 * writer cursor stands on the match's local writer, whose record the
 * caller may open.
 *
 * Layer: presentation. Threads: the iterator belongs to one thread (the
 * receive thread processing the query) and uses that worker's cursors:
 * the second match cursor slot (the receive thread's) and the writer
 * walk slot (PRES_PS_SERVICE_ITERATOR_SLOT). Neither table is locked; a
 * match's record (its writer's group area) is entered only while it is
 * tested. Ownership: the caller owns the iterator (on its stack), made
 * for the worker it walks with; the cursors are the worker's, held on the
 * iterator's frame and finished by _finish (or when the iterator ends). */
#ifndef PRESENTATION_PSSERVICEWRITERMATCHINGREMOTEREADER_H
#define PRESENTATION_PSSERVICEWRITERMATCHINGREMOTEREADER_H

#include "presentation/PsServiceImpl.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

constexpr int PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_DEPTH = 2;

struct PRESPsServiceWriterMatchingRemoteReaderIterator {
    /* An iterator nothing is started on yet, whose cursors will be
     * worker's. Requires: the same worker passed to the other calls. */
    explicit PRESPsServiceWriterMatchingRemoteReaderIterator(REDAWorker *worker);

    /* the started cursors, bottom first: the match cursor (at(0)), then
     * the writer cursor (at(1)); a failed start leaves it empty */
    REDACursorFrameOf<PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_DEPTH> frame;
    REDACursor *writerCursor = nullptr; /* frame.at(1) once started, kept for the caller */
    MIGRtpsGuid remoteReaderGuid = {};  /* whose matches are walked */
    int32_t positioned = 0;             /* 1 once the match cursor stands in the reader's run */
};

/* Starts the iterator over the matches of remoteReaderGuid: the match
 * cursor (before the reader's first match), then the writer cursor, on
 * the iterator's frame (what an earlier start left there is finished
 * first).
 * Returns: 1, or 0 (logged "!start %s" with the table's name) with the
 * iterator finished (nothing started). */
int PRESPsService_getWriterMatchingRemoteReaderIterator(
    PRESPsService *service, PRESPsServiceWriterMatchingRemoteReaderIterator *iterator,
    const MIGRtpsGuid *remoteReaderGuid, REDAWorker *worker);

/* Moves to the reader's next qualifying match. Returns: 1 with the match
 * cursor on it and the writer cursor on its local writer; 0 at the end
 * (the next call starts over from the reader's first match) or on a
 * failure (logged: no read-only area, the writer gone, the read-write
 * area not opened). */
int PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(
    PRESPsServiceWriterMatchingRemoteReaderIterator *iterator, REDAWorker *worker);

/* The writer cursor (on the current match's writer after a findNext that
 * returned 1). */
REDACursor *PRESPsServiceWriterMatchingRemoteReaderIterator_getWriterCursor(
    PRESPsServiceWriterMatchingRemoteReaderIterator *iterator);

/* Opens the read-write area of the record matchCursor stands on for
 * modification (entering its area). Returns: the area, the caller ending
 * it with REDACursor_finishReadWriteArea, or NULL (logged "!get current
 * RW"). */
PRESPsServiceMatchingRW *PRESPsServiceWriterMatchingRemoteReaderIterator_getCurrentRW(
    REDACursor *matchCursor);

/* Finishes the started cursors from the top of the stack down (any number
 * of times). Returns: 0. */
int PRESPsServiceWriterMatchingRemoteReaderIterator_finish(
    PRESPsServiceWriterMatchingRemoteReaderIterator *iterator);

#endif
