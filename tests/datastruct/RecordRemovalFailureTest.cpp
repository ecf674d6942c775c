/* Removing a record whose weak reference cannot be released (the
 * reference manager's area refused to a worker that holds an area above
 * it): the removal fails and leaves the record where it was, in the table
 * and reachable through its reference, until a removal that goes through
 * makes the reference stale. */
#include "datastruct/Cursor.h"

#include "datastruct/Database.h"

#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Fixture = DatabaseFixture;

TEST_F(Fixture, ARemovalThatCannotReleaseTheReferenceLeavesTheRecord)
{
    insertKeys({KEY1});
    REDAWeakReference reference{};
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1));
    ASSERT_TRUE(REDACursor_getWeakReference(c, nullptr, &reference));
    REDACursor_finish(c);

    /* Above the database's area, which guards the reference manager. */
    REDAExclusiveArea *above = REDAWorkerFactory_createExclusiveArea(factory, 200);
    ASSERT_NE(above, nullptr);
    c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1));
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, above));
    {
        ScopedRedaMasks quiet(0, 0); /* the refused area logs */
        EXPECT_EQ(REDACursor_removeRecord(c, nullptr, nullptr), 0);
    }
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, above));
    REDACursor_finish(c);
    REDAWorkerFactory_destroyExclusiveArea(factory, above);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(finalized, 0) << "a record whose removal failed was freed";

    c = start(tableCursor);
    EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1)) << "the record left the table";
    EXPECT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &reference)) << "its reference went stale";
    REDACursor_finish(c);

    removeKey(KEY1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(finalized, 1);
    c = start(tableCursor);
    EXPECT_FALSE(REDACursor_gotoWeakReference(c, nullptr, &reference))
        << "a removed record's reference still leads somewhere";
    REDACursor_finish(c);
}

}  // namespace
