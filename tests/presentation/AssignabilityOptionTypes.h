/* Four versions of one extensible structure "geo::Track" {long, string}
 * stored as TypeObjects of a participant (one local use each, given back
 * on destruction), for the tests of the type consistency options a match
 * is judged under: base {a, s<10>}, renamed {x, s<10>} (a member renamed,
 * same ids), wide {a, s<100>} and narrow {a, s<5>} (the string's bound
 * changed). Threads: the test's. */
#ifndef TESTS_PRESENTATION_ASSIGNABILITYOPTIONTYPES_H
#define TESTS_PRESENTATION_ASSIGNABILITYOPTIONTYPES_H

#include "presentation/ParticipantType.h"

#include "cdr/TypeCodeTestSupport.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"
#include <gtest/gtest.h>

#include <vector>

struct AssignabilityOptionTypes {
    PRESParticipant *participant;
    REDAWorker *worker;
    REDAWeakReference base = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference renamed = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference wide = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference narrow = REDA_WEAK_REFERENCE_INVALID;

    AssignabilityOptionTypes(PRESParticipant *p, REDAWorker *w) : participant(p), worker(w)
    {
        base = store("a", 10);
        renamed = store("x", 10);
        wide = store("a", 100);
        narrow = store("a", 5);
    }
    ~AssignabilityOptionTypes()
    {
        for (const REDAWeakReference *wr : {&base, &renamed, &wide, &narrow}) {
            if (!PRESParticipant_isTypeObjectReferenceUnset(wr)) {
                EXPECT_TRUE(PRESParticipant_removeTypeObject(participant, wr, 1, worker));
            }
        }
    }
    AssignabilityOptionTypes(const AssignabilityOptionTypes &) = delete;
    AssignabilityOptionTypes &operator=(const AssignabilityOptionTypes &) = delete;

private:
    REDAWeakReference store(const char *firstName, uint32_t bound)
    {
        /* the structure's destruction frees its string member's type */
        TcTestPtr tc(tcTestNew(JIX_CDR_TK_STRUCT, "geo::Track"));
        tcTestAddMember(tc.get(), firstName, &JIXCdr_g_tc_long, 0);
        tcTestAddMember(tc.get(), "s", tcTestBounded(JIX_CDR_TK_STRING, bound), 1);
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_TRUE(
            PRESParticipant_assertTypeObjectFromTypeCode(participant, &wr, tc.get(), worker));
        EXPECT_FALSE(PRESParticipant_isTypeObjectReferenceUnset(&wr))
            << firstName << bound << log.text();
        return wr;
    }
};

#endif
