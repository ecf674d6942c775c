/* TableGuidsTestSupport: the GUID keys of a table's records (the remote
 * writers and readers of a service), for tests that check which records a
 * table holds, "none left" among them. A cursor that cannot start fails
 * the test: its empty list would pass such a check without the table ever
 * being read.
 * Threads: the worker's, like the cursor. */
#ifndef TESTS_PRESENTATION_TABLEGUIDSTESTSUPPORT_H
#define TESTS_PRESENTATION_TABLEGUIDSTESTSUPPORT_H

#include "presentation/CursorTestSupport.h"

#include "platform/HeapTestSupport.h"
#include "rtps/RtpsWire.h"

#include <gtest/gtest.h>

#include <vector>

/* Reads the keys of the records of slot's table with worker's cursor.
 * Returns: the keys in key order; none when the cursor did not start,
 * which fails the test unless an allocation failure the test armed was
 * pending (it may be what refused the cursor; the test checks that). */
inline std::vector<MIGRtpsGuid> PRESTest_guidsOf(REDACursorPerWorker *slot, REDAWorker *worker)
{
    std::vector<MIGRtpsGuid> guids;
    const bool failureArmed = JIXOsapiHeapTestSupport_failurePending() != 0;
    REDACursor *c = PRESTest_startCursor(slot, "t", worker);
    if (c == nullptr) {
        if (!failureArmed) ADD_FAILURE() << "the table's cursor did not start: no record was read";
        return guids;
    }
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        guids.push_back(*static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(c)));
    }
    REDACursor_finish(c);
    return guids;
}

#endif
