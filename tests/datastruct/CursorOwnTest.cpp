/* Removing a table through a cursor of the caller's own: the table goes
 * with its records while the database's cursors per worker stay; a table
 * already removed, a reference that names no table and a lock the
 * worker's held areas refuse each leave it as it is and say so. */
#include "datastruct/CursorOwn.h"

#include "datastruct/Database.h"

#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Fixture = DatabaseFixture;

TEST_F(Fixture, OwnCursorRemovesTheTableOnceWithItsRecords)
{
    insertKeys({1, 2, 3});
    EXPECT_EQ(REDACursorOwn_removeTable(database, &tableRef, worker), 1);
    int reason = 0;
    EXPECT_EQ(REDACursor_startFnc(tableCursor, &reason), 0) << "the per-worker cursor sees it gone";
    EXPECT_EQ(reason, REDA_FAIL_REASON_TABLE_REMOVED);
    EXPECT_EQ(REDACursorOwn_removeTable(database, &tableRef, worker), 0) << "already removed";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(finalized, 3);
    EXPECT_EQ(tableFinalized, 1);
    EXPECT_EQ(REDADatabase_findTable(database, nullptr, "records", worker), 0);
    dropTable();
}

TEST_F(Fixture, OwnCursorLeavesTheTableWhenItCannotRemoveIt)
{
    insertKeys({1});
    const REDAWeakReference none{};
    {
        ScopedRedaMasks quiet(0, 0); /* the refused binding logs */
        EXPECT_EQ(REDACursorOwn_removeTable(database, &none, worker), 0) << "no such table";
    }
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, recordArea));
    {
        ScopedRedaMasks quiet(0, 0); /* the refused lock logs */
        EXPECT_EQ(REDACursorOwn_removeTable(database, &tableRef, worker), 0)
            << "the table area sits below the record area the worker holds";
    }
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, recordArea));
    REDACursor *c = start(tableCursor);
    EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1)) << "the table and its record stay";
    REDACursor_finish(c);
    EXPECT_EQ(tableFinalized, 0);
}

}  // namespace
