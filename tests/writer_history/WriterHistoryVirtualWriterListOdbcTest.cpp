/* Tests of the virtual writer list in the database mode on SQLite: counts
 * and ranges without virtual samples, the first SN fixed at 1, removing the
 * first virtual SN makes it unknown and the writer stale, the refresh reads
 * MIN(virtual_sn) per GUID and MIN(sn) for the own writer, and a refresh
 * that finds no row or fails takes the information out. */
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "writer_history/WriterHistoryOdbcSchema.h"
#include "writer_history/WriterHistoryOdbcTestSupport.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using jixtest::OdbcDataSources;
using jixtest::OdbcFake;
using whodbc::Harness;

namespace {

// OWN is given to the list as its own writer's GUID, so samples under it take the own-writer path.
// OTHER stands for a writer whose samples are republished here.
const MIGRtpsGuid OWN = {1, 2, 3, 0x102};
const MIGRtpsGuid OTHER = {8, 8, 8, 0x102};

int64_t v(const REDASequenceNumber &s) { return REDASequenceNumber_toInt64(&s); }

// Runs the list against a real SQLite table, with the ODBC calls passing through a fake that can
// be told to fail one. The fixture plays the part of the database history: it changes the rows
// itself and then tells the list.
class VirtualWriterListDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static because googletest builds a new fixture object for each test; the count gives
        // each test a data source name of its own (vw1, vw2 and so on).
        static int counter = 0;
        dsn_ = sources_.addSqlite("vw" + std::to_string(++counter));
        // The real driver is loaded before the fake is set over it, and the history then gets the
        // fake through driver_ptr. Without that attribute a scripted failure would not reach the
        // history's calls.
        ASSERT_EQ(1, DLDRIVEROdbc_load(&real_, "libodbc.so"));
        OdbcFake::instance().reset(&real_);
        h_ = harness_.history({{"dsn", dsn_}, {"driver_ptr", OdbcFake::instance().pointerText()}},
                              whodbc::suffixFor(11), 1);
        ASSERT_NE(nullptr, h_);
        ASSERT_TRUE(WriterHistoryOdbcPlugin_createSampleTable(h_));
        // The leading 0 selects the database mode. The list is made after the table and gets the
        // history's connection and table suffix, so both work on the same rows.
        list_ = WriterHistoryVirtualWriterList_new(0, 1, &OWN, &OWN, h_->tableSuffix, 64, 4, 4, -1,
                                                   h_->connection, 1, 1);
        ASSERT_NE(nullptr, list_);
    }
    void TearDown() override
    {
        // Takes things down in the reverse order of SetUp: the list uses the history's connection,
        // and both use the driver. TearDown also runs after a failed assertion in SetUp, hence the
        // check of h_.
        WriterHistoryVirtualWriterList_delete(list_);
        if (h_ != nullptr) harness_.drop(h_);
        OdbcFake::instance().reset();
        DLDRIVEROdbc_unload(&real_);
    }
    /* A sample the database history adds: its row, then the list. */
    void add(int64_t sn, int64_t virtualSn, const MIGRtpsGuid &g)
    {
        // A failed ASSERT leaves only this helper, not the test that called it, so later
        // expectations of that test may fail as a consequence.
        ASSERT_EQ(1, whodbc::insertSampleRow(h_, sn, virtualSn, g));
        const REDASequenceNumber p = REDASequenceNumber_fromInt64(sn);
        const REDASequenceNumber vs = REDASequenceNumber_fromInt64(virtualSn);
        ASSERT_EQ(1, WriterHistoryVirtualWriterList_addVirtualSample(list_, nullptr, &p, &vs, &g, 0,
                                                                     0, nullptr));
    }
    /* One it removes: the row goes, then the list learns it. */
    void remove(int64_t sn, int64_t virtualSn, const MIGRtpsGuid &g)
    {
        // The row is found by physical SN and the list entry by virtual SN and GUID, so the caller
        // must pass the pair used in add. The row has to be gone before the next refresh, or MIN
        // would still count it.
        ASSERT_EQ(1, whodbc::execute(h_, "DELETE FROM WS" + std::string(h_->tableSuffix) +
                                             " WHERE sn=" + std::to_string(sn)));
        const REDASequenceNumber vs = REDASequenceNumber_fromInt64(virtualSn);
        ASSERT_EQ(1, WriterHistoryVirtualWriterList_removeVirtualSample(list_, &g, &vs, nullptr));
    }
    WriterHistoryVirtualWriter *writer(const MIGRtpsGuid &g)
    {
        return WriterHistoryVirtualWriterList_findVirtualWriter(list_, &g);
    }
    // A node points to the inline list that holds it, so membership is read from the node without
    // a search.
    static bool listed(WriterHistoryVirtualWriterList *l, WriterHistoryVirtualWriter *w)
    {
        return w->info.rtps.node.inlineList == &l->virtualWriterInfoList;
    }
    // Uses a node separate from the one for the information list, so a writer can be in both lists
    // at once.
    static bool stale(WriterHistoryVirtualWriterList *l, WriterHistoryVirtualWriter *w)
    {
        return w->staleNode.inlineList == &l->staleList;
    }

    OdbcDataSources sources_;
    std::string dsn_;
    DLDRIVEROdbc real_{};
    Harness harness_;
    WriterHistoryOdbc *h_ = nullptr;
    WriterHistoryVirtualWriterList *list_ = nullptr;
};

TEST_F(VirtualWriterListDatabaseTest, RemovingTheFirstVirtualSnMakesTheWriterStaleUntilARefresh)
{
    // The last sample has physical SN 3 and virtual SN 8, so a refresh that read the wrong column
    // would show 3 instead of 8.
    add(1, 3, OTHER);
    add(2, 5, OTHER);
    add(3, 8, OTHER);
    WriterHistoryVirtualWriter *w = writer(OTHER);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(0, list_->inMemory);
    EXPECT_EQ(3, w->sampleCount);
    EXPECT_EQ(3, v(w->info.rtps.lastReceivedVirtualSn));
    EXPECT_EQ(8, v(w->info.rtps.lastAvailableVirtualSn));
    EXPECT_EQ(1, v(w->info.rtps.lastReceivedRtpsSn)) << "not tracked: always 1";
    EXPECT_EQ(3, v(w->info.rtps.lastAvailableRtpsSn));
    EXPECT_TRUE(listed(list_, w));

    remove(2, 5, OTHER);
    EXPECT_EQ(2, w->sampleCount);
    EXPECT_EQ(3, v(w->info.rtps.lastReceivedVirtualSn)) << "not the first: nothing to re-read";
    EXPECT_FALSE(stale(list_, w));

    // No virtual samples are held in this mode, so the next first SN cannot be found here. It
    // becomes unknown (high -1, low all ones) until the table is read.
    remove(1, 3, OTHER);
    EXPECT_EQ(1, w->sampleCount);
    EXPECT_EQ(-1, w->info.rtps.lastReceivedVirtualSn.high);
    EXPECT_EQ(0xffffffffu, w->info.rtps.lastReceivedVirtualSn.low);
    EXPECT_TRUE(stale(list_, w));

    ASSERT_EQ(1, WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(list_));
    EXPECT_EQ(8, v(w->info.rtps.lastReceivedVirtualSn)) << "MIN(virtual_sn) of its rows";
    EXPECT_FALSE(stale(list_, w));
    EXPECT_TRUE(listed(list_, w));
}

TEST_F(VirtualWriterListDatabaseTest, TheOwnWriterReadsTheFirstSnOfTheWholeTable)
{
    add(4, 4, OWN);
    add(5, 2, OTHER); /* republished: counts for the own writer's MIN(sn) too */
    add(6, 6, OWN);
    WriterHistoryVirtualWriter *own = writer(OWN);
    ASSERT_NE(nullptr, own);
    remove(4, 4, OWN);
    EXPECT_TRUE(stale(list_, own));
    // Rows 5 and 6 are left. The lowest sn of the whole table is 5, which belongs to OTHER;
    // counting only the own rows would give 6, and MIN(virtual_sn) would give 2.
    ASSERT_EQ(1, WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(list_));
    EXPECT_EQ(5, v(own->info.rtps.lastReceivedVirtualSn));
    EXPECT_EQ(1, own->sampleCount);
}

TEST_F(VirtualWriterListDatabaseTest, ARefreshWithoutRowsOrThatFailsTakesTheInformationOut)
{
    const struct {
        const char *what;
        bool rowsGone; /* the table lost the writer's rows */
        bool failRead; /* the select fails */
    } cases[] = {
        {"MIN NULL", true, false},
        {"select failed", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the rows and the writer of the previous case, so the same SNs can be added again
        // and the count starts afresh.
        whodbc::execute(h_, "DELETE FROM WS" + std::string(h_->tableSuffix));
        WriterHistoryVirtualWriter *old = writer(OTHER);
        if (old != nullptr) WriterHistoryVirtualWriterList_removeVirtualWriter(list_, old);
        add(1, 3, OTHER);
        add(2, 4, OTHER);
        WriterHistoryVirtualWriter *w = writer(OTHER);
        ASSERT_NE(nullptr, w);
        // The rows vanish without the list being told. MIN over no rows still returns one row,
        // holding NULL, and that must be taken as no samples.
        if (c.rowsGone) whodbc::execute(h_, "DELETE FROM WS" + std::string(h_->tableSuffix));
        // Scripted after the adds, so that they run undisturbed and the error is left for the
        // refresh.
        if (c.failRead) OdbcFake::instance().script({"SQLExecute", "", 0, 1, SQL_ERROR});
        // Makes the writer stale without removing a sample, so that the refresh has to read it.
        WriterHistoryVirtualWriterList_invalidateWriterInfo(list_);
        EXPECT_TRUE(stale(list_, w));
        LogCapture capture;
        // A failed select is not reported through the return value: the refresh returns 1, and the
        // writer loses its listing and its count of 2.
        EXPECT_EQ(1, WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(list_)) << "no error";
        EXPECT_FALSE(listed(list_, w));
        EXPECT_FALSE(stale(list_, w));
        EXPECT_EQ(0, w->sampleCount);
        // Only the failed select is logged; an empty result stays silent.
        EXPECT_EQ(c.failRead, capture.contains("select virtual writer info"));
    }
}

}  // namespace
