/* Acknowledgment and reclamation of the database history, and the
 * consistency checker the database history's tests share. */
#include "writer_history/WriterHistoryOdbcInvariants.h"

#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::SqliteFile;
using whodbc::Writer;

/* The checker accepts a fresh history and names each counter that does not
 * match the tables: rows staged behind the history's back, a cached record
 * whose row is gone, a WH row left behind. */
TEST(WriterHistoryOdbcAckTest, InvariantCheckerNamesEveryMismatch)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("checker");
    Harness harness;
    Writer writer;
    WriterHistoryOdbc *h = nullptr;
    ASSERT_EQ(whodbc::createHistory(harness, writer, {{"dsn", dsn}, {"in_memory_state", "0"}}, &h),
              0);
    EXPECT_HISTORY_INVARIANTS(h);
    SqliteFile file(sources.dir() + "/checker.db");
    const std::string ws = std::string("WS") + h->tableSuffix;
    /* two rows the history does not know of */
    ASSERT_TRUE(file.exec(whodbc::sampleRowSql(ws, 1, 1, 1, true))) << file.error();
    ASSERT_TRUE(file.exec(whodbc::sampleRowSql(ws, 2, 4, 1, true)));
    ::testing::AssertionResult broken = whodbc::historyInvariants(h);
    EXPECT_FALSE(broken);
    const std::string text = broken.message();
    EXPECT_NE(text.find("non-reclaimable count: history 0, tables 1"), std::string::npos) << text;
    EXPECT_NE(text.find("protocol-unacknowledged count: history 0, tables 1"), std::string::npos)
        << text;
    EXPECT_NE(text.find("sample count minus unstored samples: history 0, tables 2"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("last available SN below the last row"), std::string::npos) << text;
    /* counters that match the rows */
    h->nonReclaimableSamples = h->protocolUnackedSamples = 1;
    h->sampleCount = h->statistics.sampleCount = 2;
    h->lastAvailableSn = {0, 2};
    h->nextSn = {0, 3};
    EXPECT_HISTORY_INVARIANTS(h);
    /* unknown counts are not compared */
    h->nonReclaimableSamples = h->protocolUnackedSamples = -1;
    EXPECT_HISTORY_INVARIANTS(h);
    h->nonReclaimableSamples = h->protocolUnackedSamples = 1;
    /* the statistics must follow the sample count */
    h->statistics.sampleCount = 1;
    EXPECT_FALSE(whodbc::historyInvariants(h));
    h->statistics.sampleCount = 2;
    /* the first available SN may not pass a row */
    h->firstAvailableSn = {0, 2};
    EXPECT_FALSE(whodbc::historyInvariants(h));
    h->firstAvailableSn = {-1, 0xFFFFFFFFu};
    EXPECT_HISTORY_INVARIANTS(h);
    /* with the table empty the WH row must carry the last available SN */
    ASSERT_TRUE(file.exec("DELETE FROM " + ws));
    h->nonReclaimableSamples = h->protocolUnackedSamples = 0;
    h->sampleCount = h->statistics.sampleCount = 0;
    broken = whodbc::historyInvariants(h);
    EXPECT_FALSE(broken);
    EXPECT_NE(std::string(broken.message()).find("WH last_available_sn"), std::string::npos)
        << broken.message();
    ASSERT_TRUE(file.exec("UPDATE WH SET last_available_sn=2 WHERE id='" +
                          std::string(h->tableSuffix) + "'"));
    EXPECT_HISTORY_INVARIANTS(h);
    EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
}
