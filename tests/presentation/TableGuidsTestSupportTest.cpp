/* The tests' reading of a table's GUID keys: a cursor that does not start
 * fails the test (its empty list would read as "no record left"), except
 * while an allocation failure the test armed is pending. */
#include "presentation/TableGuidsTestSupport.h"

#include "PsServiceTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

TEST_F(PsServiceFixture, GuidsOfATableWhoseCursorDoesNotStartFailTheTest)
{
    LogCapture log;
    EXPECT_NONFATAL_FAILURE(PRESTest_guidsOf(nullptr, worker), "cursor did not start");

    /* a worker's first start of a cursor makes it: with that allocation
     * failing under the test's own arming, no failure of the helper's */
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(REDADatabase_findTable(database, &table, PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER,
                                       worker));
    REDACursorPerWorker *fresh = REDADatabase_createCursorPerWorker(database, &table);
    ASSERT_NE(nullptr, fresh);
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
    const std::vector<MIGRtpsGuid> refused = PRESTest_guidsOf(fresh, worker);
    const bool reached = JIXOsapiHeapTestSupport_failurePending() == 0;
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_TRUE(reached) << "the first start made no allocation";
    EXPECT_TRUE(refused.empty());
    /* then it starts and reads the (empty) table without a failure */
    EXPECT_TRUE(PRESTest_guidsOf(fresh, worker).empty());
    REDADatabase_destroyCursorPerWorker(database, fresh, worker);
}

}  // namespace
