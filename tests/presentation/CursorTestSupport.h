/* CursorTestSupport: a test's way into the presentation tables. A worker's
 * cursor is started (its table locked when asked), or a record opened for
 * change, on a cursor frame logging as the layer's frames do (under the
 * context "test"), and handed over to the test, which finishes it
 * (REDACursor_finish) as the layer's iterators hand theirs to their
 * callers. A refused step logs the frame's one line and leaves nothing
 * started. Only datastruct and the layer's log are included, so that both
 * the service's tests and the participant's (with their stand-ins for the
 * service's records) may use it.
 * Threads: the worker's, like the cursor. */
#ifndef TESTS_PRESENTATION_CURSORTESTSUPPORT_H
#define TESTS_PRESENTATION_CURSORTESTSUPPORT_H

#include "presentation/PresentationLog.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"

/* The tests' frames log their failures as errors of the service. */
inline constexpr REDACursorFrameLogger PRES_TEST_FRAME_LOGGER = {PRESLog_logFrameLine,
                                                                 PRES_SUBMODULE_MASK_PS_SERVICE};

/* Starts worker's cursor of perWorker and, when lock, locks its table.
 * Returns: the cursor, the caller's to finish, or NULL (logged with
 * table). */
inline REDACursor *PRESTest_startCursor(REDACursorPerWorker *perWorker, const char *table,
                                        REDAWorker *worker, bool lock = false)
{
    REDACursorFrameOf<1> frame(&PRES_TEST_FRAME_LOGGER, "test", worker);
    if (frame.start(perWorker, table, lock) == nullptr) return nullptr;
    return frame.release();
}

/* Starts worker's cursor of perWorker, goes to the record of wr and opens
 * its read-write area for change (entering the record's area). Returns:
 * the area with *cursorOut the cursor, the caller's to finish, or NULL
 * with *cursorOut NULL and nothing left open (logged with table). */
inline void *PRESTest_openRecord(REDACursorPerWorker *perWorker, const REDAWeakReference *wr,
                                 const char *table, REDACursor **cursorOut, REDAWorker *worker)
{
    *cursorOut = nullptr;
    REDACursorFrameOf<1> frame(&PRES_TEST_FRAME_LOGGER, "test", worker);
    REDACursor *cursor = frame.start(perWorker, table);
    REDACursorFrameRecord record;
    if (cursor == nullptr || !frame.open(cursor, wr, table, &record)) return nullptr;
    *cursorOut = frame.release();
    return record.readWrite;
}

#endif
