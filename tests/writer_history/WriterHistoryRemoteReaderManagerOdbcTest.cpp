/* Tests of the remote reader manager in the database history on SQLite:
 * a reader's first SN not application-acknowledged comes from the sample
 * table (the first sample after the acknowledged virtual SN, in virtual SN
 * order), the history counter when none follows, and a failed statement
 * keeps the cached value. */
#include "writer_history/WriterHistoryRemoteReaderManager.h"

#include "writer_history/WriterHistoryOdbcSchema.h"
#include "writer_history/WriterHistoryOdbcTestSupport.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using jixtest::OdbcDataSources;
using whodbc::Harness;

namespace {

const MIGRtpsGuid OWN = {1, 2, 3, 0x102};
const MIGRtpsGuid OTHER = {8, 8, 8, 0x102};
const MIGRtpsGuid READER = {5, 5, 5, 0x107};

class RemoteReaderSampleTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        dsn_ = sources_.addSqlite("rr" + std::to_string(++counter));
        /* Through the fake wrapping the real driver manager, so that a
         * failure can be injected. */
        ASSERT_EQ(1, DLDRIVEROdbc_load(&real_, "libodbc.so"));
        jixtest::OdbcFake::instance().reset(&real_);
        h_ = harness_.history(
            {{"dsn", dsn_}, {"driver_ptr", jixtest::OdbcFake::instance().pointerText()}},
            whodbc::suffixFor(9), 1);
        ASSERT_NE(nullptr, h_);
        ASSERT_TRUE(WriterHistoryOdbcPlugin_createSampleTable(h_));
        list_ = WriterHistoryVirtualWriterList_new(1, 1, &OWN, &OWN, nullptr, 64, 4, 1, -1, nullptr,
                                                   1, 1);
        ASSERT_NE(nullptr, list_);
        /* OTHER is listed; in memory its only sample would answer 77. */
        const REDASequenceNumber p = REDASequenceNumber_fromInt64(77);
        const REDASequenceNumber vs = REDASequenceNumber_fromInt64(100);
        ASSERT_EQ(1, WriterHistoryVirtualWriterList_addVirtualSample(list_, nullptr, &p, &vs,
                                                                     &OTHER, 1, 1, nullptr));
        WriterHistoryRemoteReaderManagerProperty property = {8, 8, 4, 64};
        m_ = WriterHistoryRemoteReaderManager_new(&property, list_, h_->tableSuffix, &OWN,
                                                  h_->connection, &historySn_);
        ASSERT_NE(nullptr, m_);
        ASSERT_NE(nullptr, m_->getSnStatement);
        int reason = 0, known = 0;
        reader_ = WriterHistoryRemoteReaderManager_assertRemoteReader(m_, &reason, &known, nullptr,
                                                                      &READER, nullptr, 1);
        ASSERT_NE(nullptr, reader_);
        record_ = WriterHistoryRemoteReaderManager_assertRemoteReaderVirtualWriter(m_, &reason,
                                                                                   reader_, &OTHER);
        ASSERT_NE(nullptr, record_);
    }
    void TearDown() override
    {
        WriterHistoryRemoteReaderManager_delete(m_);
        WriterHistoryVirtualWriterList_delete(list_);
        if (h_ != nullptr) {
            /* The history ends the selects' transaction; here the test does. */
            h_->connection->driver.SQLTransact(SQL_NULL_HENV,
                                               h_->connection->manualCommitConnection, SQL_COMMIT);
            harness_.drop(h_);
        }
        jixtest::OdbcFake::instance().reset();
        DLDRIVEROdbc_unload(&real_);
    }
    void sample(int64_t sn, int64_t virtualSn)
    {
        ASSERT_EQ(1, whodbc::insertSampleRow(h_, sn, virtualSn, OTHER));
    }
    /* The reader acknowledged [1, last] of OTHER; returns its first SN not
     * application-acknowledged after the refresh. */
    int64_t refreshAfter(int64_t last)
    {
        REDASequenceNumberIntervalList_clear(&record_->acknowledged);
        const REDASequenceNumber f = REDASequenceNumber_fromInt64(1);
        const REDASequenceNumber l = REDASequenceNumber_fromInt64(last);
        EXPECT_TRUE(REDASequenceNumberIntervalList_assertInterval(&record_->acknowledged, nullptr,
                                                                  &f, &l, nullptr, nullptr));
        record_->acknowledgedChanged = 1;
        EXPECT_EQ(1,
                  WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(m_, reader_, nullptr));
        return REDASequenceNumber_toInt64(&reader_->firstNonAppAckSn);
    }

    OdbcDataSources sources_;
    std::string dsn_;
    DLDRIVEROdbc real_{};
    Harness harness_;
    WriterHistoryOdbc *h_ = nullptr;
    WriterHistoryVirtualWriterList *list_ = nullptr;
    WriterHistoryRemoteReaderManager *m_ = nullptr;
    REDASequenceNumber historySn_ = {0, 50};
    WriterHistoryRemoteReader *reader_ = nullptr;
    WriterHistoryRemoteReaderVirtualWriter *record_ = nullptr;
};

TEST_F(RemoteReaderSampleTableTest, TheNextSampleInVirtualOrderGivesTheFirstUnacknowledgedSn)
{
    /* Without its indexes the table is read in insertion order, so only
     * the statement's own order can give the virtual order. */
    const std::string table = "WS" + std::string(h_->tableSuffix);
    for (const std::string &index :
         whodbc::query(h_, "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='" +
                               table + "' AND sql IS NOT NULL"))
        ASSERT_EQ(1, whodbc::execute(h_, "DROP INDEX " + index));
    /* Republished samples: the table's SN order is not the virtual order. */
    sample(3, 9);
    sample(5, 4);
    sample(7, 6);
    const struct {
        int64_t acknowledgedUpTo;
        int64_t expected;
        const char *why;
    } cases[] = {
        {3, 5, "virtual SN 4 (SN 5), not the lower SN 3 of virtual SN 9"},
        {4, 7, "virtual SN 6"},
        {6, 3, "virtual SN 9"},
        {9, 50, "nothing follows: the history counter"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, refreshAfter(c.acknowledgedUpTo)) << c.why;
    }
}

TEST_F(RemoteReaderSampleTableTest, AFailedSelectKeepsTheCachedValue)
{
    sample(5, 4);
    ASSERT_EQ(5, refreshAfter(3));
    jixtest::OdbcFake::instance().script({"SQLExecute", "", 0, 1, SQL_ERROR, "HY000", 0, "lost"});
    LogCapture capture;
    EXPECT_EQ(5, refreshAfter(4)) << "kept, though [1,4] was acknowledged";
    EXPECT_TRUE(capture.contains("first non appack sequence number"));
    EXPECT_EQ(0, record_->acknowledgedChanged) << "not asked again until the next change";
}

/* A failed fetch is a failure as a failed execution is: 0 (logged) with the output as it
 * was, and the statement closed for the next select. */
TEST_F(RemoteReaderSampleTableTest, AFailedFetchAnswersFailureAndLeavesTheOutput)
{
    sample(5, 4);
    WriterHistoryVirtualWriter *other =
        WriterHistoryVirtualWriterList_findVirtualWriter(list_, &OTHER);
    ASSERT_NE(nullptr, other);
    const REDASequenceNumber acknowledged = REDASequenceNumber_fromInt64(3);
    REDASequenceNumber sn = REDASequenceNumber_fromInt64(99);
    ASSERT_EQ(1, WriterHistoryRemoteReaderManager_selectSnAfter(m_, other, &acknowledged, &sn));
    ASSERT_EQ(5, REDASequenceNumber_toInt64(&sn));
    jixtest::OdbcFake::instance().script({"SQLFetch", "", 0, 1, SQL_ERROR, "HY000", 0, "lost"});
    LogCapture capture;
    sn = REDASequenceNumber_fromInt64(99);
    EXPECT_EQ(0, WriterHistoryRemoteReaderManager_selectSnAfter(m_, other, &acknowledged, &sn));
    EXPECT_EQ(99, REDASequenceNumber_toInt64(&sn)) << "unchanged";
    EXPECT_TRUE(capture.contains("first non appack sequence number"));
    /* the statement is closed: the next select reads again */
    EXPECT_EQ(1, WriterHistoryRemoteReaderManager_selectSnAfter(m_, other, &acknowledged, &sn));
    EXPECT_EQ(5, REDASequenceNumber_toInt64(&sn));
}

}  // namespace
