/* Application and durable acknowledgment of the database history on SQLite:
 * creation of the three managers in their database modes, the durable pass
 * over staged rows (if-acknowledged statement first, the plain one only for
 * rows left; whole ranges without subscriptions; the own writer's protocol
 * range; volatile deletion with the WH row and the counts), the remote
 * reader slots, isSampleAppAck, the durable-subscription slots and the
 * acknowledgment event's token. Rows are staged by SQL until samples can be
 * added through the history. */
#include "writer_history/WriterHistoryOdbcAppAck.h"

#include "writer_history/WriterHistoryDurableSubscriptionManagerOdbc.h"
#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"
#include "writer_history/WriterHistoryOdbcOperations.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

const MIGRtpsGuid OTHER = {0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x00000102};
const MIGRtpsGuid READER = {0x11111111, 0x22222222, 0x33333333, 0x00000107};

/* Counts the executions of each statement handle of one connection. */
struct ExecuteCounter {
    static std::map<SQLHSTMT, int> &counts()
    {
        static std::map<SQLHSTMT, int> c;
        return c;
    }
    static SQLRETURN (*&original())(SQLHSTMT)
    {
        static SQLRETURN (*o)(SQLHSTMT) = nullptr;
        return o;
    }
    static SQLRETURN execute(SQLHSTMT statement)
    {
        ++counts()[statement];
        return original()(statement);
    }
    static void install(WriterHistoryOdbcConnection *c)
    {
        counts().clear();
        original() = c->driver.SQLExecute;
        c->driver.SQLExecute = execute;
    }
    static int of(SQLHSTMT statement)
    {
        auto it = counts().find(statement);
        return it == counts().end() ? 0 : it->second;
    }
};

struct Row {
    int64_t sn;
    int state;
    int appack;
    int durack;
};

/* One history of a keyless writer with durable subscriptions (and optionally
 * application acknowledgment) over its own SQLite file. */
class WriterHistoryOdbcAppAckTest : public ::testing::Test {
protected:
    void open(bool appAck, bool durable, bool keepAcknowledged, const Pairs &more = {},
              bool eventThread = false)
    {
        dsn_ = sources_.addSqlite("appack" + std::to_string(++counter_));
        harness_.reset(new Harness(eventThread));
        writer_.property.appAckEnabled = appAck ? 1 : 0;
        writer_.property.durableSubscriptionsEnabled = durable ? 1 : 0;
        writer_.property.keepAcknowledgedSamples = keepAcknowledged ? 1 : 0;
        writer_.property.remoteReaderLimits[0] = 8;
        writer_.property.remoteReaderLimits[1] = 8;
        writer_.property.initialVirtualWriters = 2;
        writer_.property.maxVirtualWriters = -1;
        Pairs pairs = {{"dsn", dsn_}};
        pairs.insert(pairs.end(), more.begin(), more.end());
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::createHistory(*harness_, writer_, pairs, &h_));
        ASSERT_NE(nullptr, h_);
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
        }
        h_ = nullptr;
        harness_.reset();
        EXPECT_EQ(writer_.allocator.created, writer_.allocator.deleted);
    }

    std::string table() const { return std::string("WS") + h_->tableSuffix; }
    WriterHistoryVirtualWriterList *list() const
    {
        return static_cast<WriterHistoryVirtualWriterList *>(h_->virtualWriterList);
    }
    WriterHistoryRemoteReaderManager *readers() const
    {
        return static_cast<WriterHistoryRemoteReaderManager *>(h_->remoteReaderManager);
    }
    WriterHistoryDurableSubscriptionManager *subscriptions() const
    {
        return static_cast<WriterHistoryDurableSubscriptionManager *>(
            h_->durableSubscriptionManager);
    }

    /* Rows of guid with virtual SN = SN, counted as the add path counts. */
    void stage(const MIGRtpsGuid &guid, const std::vector<Row> &rows)
    {
        MIGRtpsGuid network;
        MIGRtpsGuid_htoncopy(&network, &guid);
        for (const Row &r : rows) {
            const std::string n = std::to_string(r.sn);
            ASSERT_EQ(
                1,
                whodbc::execute(
                    h_, "INSERT INTO " + table() +
                            " (sn,set_first_sn,virtual_sn,virtual_guid,source_timestamp,"
                            "writer_timestamp,deadline,flags,signature_offset,bitmap,"
                            "kind,sample_state,priority,status_info_flags,is_appack,"
                            "is_durack,filter_status_status,filter_status_state) VALUES (" +
                            n + ",1," + n + "," + whodbc::binaryLiteral(&network, sizeof network) +
                            ",0,0,0,0,0,0,0," + std::to_string(r.state) + ",0,0," +
                            std::to_string(r.appack) + "," + std::to_string(r.durack) + ",0,0)"));
        }
        /* The counters as the add path keeps them. */
        int64_t last = 0;
        for (const Row &r : rows) {
            const int nonReclaimable =
                r.state < 4 || !r.durack || (h_->appAckEnabled && !r.appack) ? 1 : 0;
            ++h_->sampleCount;
            h_->nonReclaimableSamples += nonReclaimable;
            h_->protocolUnackedSamples += r.state < 4 ? 1 : 0;
            ++h_->scratchInstance->sampleCount;
            h_->scratchInstance->nonReclaimableSampleCount += nonReclaimable;
            last = r.sn > last ? r.sn : last;
        }
        h_->statistics.sampleCount = h_->sampleCount;
        if (last >= REDASequenceNumber_toInt64(&h_->nextSn)) {
            h_->lastAvailableSn = REDASequenceNumber_fromInt64(last);
            h_->nextSn = REDASequenceNumber_fromInt64(last + 1);
        }
        h_->firstAvailableSn = {-1, 0xFFFFFFFFu};
    }
    /* The durable pass without the walk leaves the commit to its caller. */
    int pass(int *changed, int force = 0)
    {
        const int rc = WriterHistoryOdbcPlugin_changeDurAckState(h_, changed, 0, force);
        const WriterHistoryOdbcConnection *c = h_->connection;
        EXPECT_TRUE(SQL_SUCCEEDED(
            c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT)));
        return rc;
    }
    /* "sn:appack:durack" of every row, by SN. */
    std::vector<std::string> rows()
    {
        return whodbc::query(h_,
                             "SELECT CAST(sn AS TEXT) || ':' || is_appack || ':' || "
                             "is_durack FROM " +
                                 table() + " ORDER BY sn");
    }
    std::vector<std::string> whRow()
    {
        return whodbc::query(h_, "SELECT CAST(last_available_sn AS TEXT) FROM WH WHERE id='" +
                                     std::string(h_->tableSuffix) + "'");
    }

    /* A subscription named name of quorum 1, set through the slot. */
    void subscribe(const std::vector<const char *> &names)
    {
        std::vector<VEXA_WriterHistory_DurableSubscription> list;
        for (const char *n : names) list.push_back({n, 1});
        int changed = 0;
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, h_->plugin->base.setDurableSubscriptions(
                                                &h_->plugin->base, &changed, h_, list.data(),
                                                static_cast<int32_t>(list.size())));
    }
    /* Every subscription acknowledges [first, last] of guid (no reader),
     * and the durable state is recomputed, as an acknowledging operation
     * leaves it for the pass. */
    void durablyAcknowledge(const char *name, const MIGRtpsGuid &guid, int64_t first, int64_t last)
    {
        WriterHistoryDurableSubscription *s =
            WriterHistoryDurableSubscriptionManager_findDurSub(subscriptions(), name);
        ASSERT_NE(nullptr, s);
        REDASequenceNumberIntervalList *set = REDASequenceNumberIntervalList_new(
            &subscriptions()->intervalListDescription, subscriptions()->intervalPool, nullptr, 0);
        const REDASequenceNumber f = REDASequenceNumber_fromInt64(first);
        const REDASequenceNumber l = REDASequenceNumber_fromInt64(last);
        REDASequenceNumberIntervalList_assertInterval(set, nullptr, &f, &l, nullptr, nullptr);
        EXPECT_EQ(1, WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                         subscriptions(), s, nullptr, &guid, nullptr, set));
        REDASequenceNumberIntervalList_delete(set);
        EXPECT_EQ(
            1, WriterHistoryDurableSubscriptionManager_updateDurAckState(subscriptions(), nullptr));
    }

    static int counter_;
    AllMasks masks_;
    OdbcDataSources sources_;
    std::string dsn_;
    std::unique_ptr<Harness> harness_;
    Writer writer_{false};
    WriterHistoryOdbc *h_ = nullptr;
};

int WriterHistoryOdbcAppAckTest::counter_ = 0;

}  // namespace

/* ------------------------------------------------------------------------
 * Creation */

TEST(WriterHistoryOdbcAppAckCreationTest, EachSettingGetsItsManagersInDatabaseMode)
{
    AllMasks masks;
    OdbcDataSources sources;
    struct Case {
        const char *name;
        int appAck, durable, info;
        const char *maxIntervals;
        bool list, readers, subscriptions, table;
    };
    const Case cases[] = {
        {"app-ack", 1, 0, 0, "64", true, true, false, false},
        {"durable, DS table", 0, 1, 0, "64", true, true, true, true},
        {"durable in memory", 0, 1, 0, "0", true, true, true, false},
        {"both", 1, 1, 0, "64", true, true, true, true},
        {"virtual writer info only", 0, 0, 1, "64", true, false, false, false},
        {"none", 0, 0, 0, "64", false, false, false, false},
    };
    int n = 0;
    for (const Case &k : cases) {
        Harness harness;
        Writer writer(false);
        writer.property.appAckEnabled = k.appAck;
        writer.property.durableSubscriptionsEnabled = k.durable;
        writer.property.virtualWriterInfoEnabled = k.info;
        writer.property.remoteReaderLimits[0] = writer.property.remoteReaderLimits[1] = 4;
        writer.property.maxVirtualWriters = -1;
        const std::string dsn = sources.addSqlite("create" + std::to_string(++n));
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                  whodbc::createHistory(harness, writer,
                                        {{"dsn", dsn},
                                         {"durable_subscription_max_intervals", k.maxIntervals},
                                         {"in_memory_state", "0"}},
                                        &h))
            << k.name;
        auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
        auto *rrm = static_cast<WriterHistoryRemoteReaderManager *>(h->remoteReaderManager);
        auto *dsm =
            static_cast<WriterHistoryDurableSubscriptionManager *>(h->durableSubscriptionManager);
        EXPECT_EQ(k.list, list != nullptr) << k.name;
        EXPECT_EQ(k.readers, rrm != nullptr) << k.name;
        EXPECT_EQ(k.subscriptions, dsm != nullptr) << k.name;
        if (list != nullptr) {
            EXPECT_EQ(0, list->inMemory) << k.name;
            EXPECT_EQ(h->connection, list->connection) << k.name;
        }
        if (rrm != nullptr) {
            EXPECT_TRUE(rrm->getSnStatement != SQL_NULL_HSTMT) << k.name;
        }
        if (dsm != nullptr) {
            EXPECT_EQ(k.table, dsm->database != nullptr) << k.name;
        }
        /* Without a period no event is posted. */
        EXPECT_EQ(WRITERHISTORY_ODBC_TOKEN_IDLE, WriterHistoryOdbc_tokenState(h->eventToken));
        EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(harness, h)) << k.name;
        EXPECT_EQ(writer.allocator.created, writer.allocator.deleted) << k.name;
    }
}

TEST(WriterHistoryOdbcAppAckCreationTest, AnAckPeriodPostsTheEventAndDestructionCancelsIt)
{
    AllMasks masks;
    OdbcDataSources sources;
    Harness harness(true);
    Writer writer(false);
    writer.property.appAckEnabled = 1;
    writer.property.remoteReaderLimits[0] = writer.property.remoteReaderLimits[1] = 4;
    writer.property.maxVirtualWriters = -1;
    WriterHistoryOdbc *h = nullptr;
    ASSERT_EQ(
        WRITERHISTORY_RETCODE_OK,
        whodbc::createHistory(harness, writer,
                              {{"dsn", sources.addSqlite("period")}, {"ack_period", "1500"}}, &h));
    EXPECT_EQ(WRITERHISTORY_ODBC_TOKEN_POSTED, WriterHistoryOdbc_tokenState(h->eventToken));
    EXPECT_EQ(1, h->ackPeriod.sec);
    EXPECT_EQ(500u * 4294912u, h->ackPeriod.frac);
    char *token = h->eventToken;
    REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(harness, h));
    /* The token stays with the cancelled event until it runs, idle. */
    EXPECT_EQ(WRITERHISTORY_ODBC_TOKEN_IDLE, WriterHistoryOdbc_tokenState(token));
    REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    /* Creation still refuses a period the plug-in cannot serve. */
    Harness noThread;
    LogCapture log;
    EXPECT_EQ(
        WRITERHISTORY_RETCODE_ERROR,
        whodbc::createHistory(noThread, writer,
                              {{"dsn", sources.addSqlite("nothread")}, {"ack_period", "10"}}, &h));
    EXPECT_TRUE(log.contains("ack_period needs the plug-in's event thread"));
}

/* A history created on the record of one destroyed a moment before, whose acknowledgment event
 * still waits for its time, posts an event of its own: the waiting one still ends itself and
 * gives its token back, and the token pool ends where it started. */
TEST(WriterHistoryOdbcAppAckCreationTest, AReusedHistoryRecordLeavesTheWaitingEventItsToken)
{
    AllMasks masks;
    OdbcDataSources sources;
    Harness harness(true);
    Writer writer(false);
    writer.property.appAckEnabled = 1;
    writer.property.remoteReaderLimits[0] = writer.property.remoteReaderLimits[1] = 4;
    writer.property.maxVirtualWriters = -1;
    WriterHistoryOdbcPlugin *plugin = harness.plugin;
    REDAFastBufferPoolInfo before;
    REDAFastBufferPool_getInfo(plugin->eventTokenPool, &before);
    const Pairs attributes = {{"dsn", sources.addSqlite("reused")}, {"ack_period", "1000"}};
    WriterHistoryOdbc *first = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::createHistory(harness, writer, attributes, &first));
    REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(harness, first));
    REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    WriterHistoryOdbc *second = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              whodbc::createHistory(harness, writer, attributes, &second));
    ASSERT_EQ(second, first) << "the history pool hands the destroyed record out again";
    EXPECT_EQ(WRITERHISTORY_ODBC_TOKEN_POSTED, WriterHistoryOdbc_tokenState(second->eventToken));
    REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(harness, second));
    REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    const auto deadline =
        std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::milliseconds(4000));
    REDAFastBufferPoolInfo now;
    REDAFastBufferPool_getInfo(plugin->eventTokenPool, &now);
    while (now.inUseCount != before.inUseCount && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        REDAFastBufferPool_getInfo(plugin->eventTokenPool, &now);
    }
    EXPECT_EQ(before.inUseCount, now.inUseCount)
        << "a token of the two destroyed histories was never given back";
    EXPECT_EQ(writer.allocator.created, writer.allocator.deleted);
}

/* ------------------------------------------------------------------------
 * The durable pass over staged rows */

TEST_F(WriterHistoryOdbcAppAckTest,
       TheDurablePassMarksAnIntervalWithThePlainStatementOnlyForRowsLeft)
{
    open(false, true, true);
    subscribe({"A"});
    /* Row 3 is not protocol-acknowledged: only the plain statement marks it. */
    stage(OTHER,
          {{1, 4, 1, 0}, {2, 4, 1, 0}, {3, 1, 1, 0}, {4, 4, 1, 0}, {5, 4, 1, 0}, {6, 4, 1, 0}});
    h_->nonReclaimableSamples = 6;
    ExecuteCounter::install(h_->connection);
    durablyAcknowledge("A", OTHER, 1, 4);
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"1:1:1", "2:1:1", "3:1:1", "4:1:1", "5:1:0", "6:1:0"}),
              rows());
    EXPECT_EQ(1, ExecuteCounter::of(h_->changeDurAckStateIfAckStmt));
    EXPECT_EQ(1, ExecuteCounter::of(h_->changeDurAckStateStmt));
    EXPECT_EQ(3, h_->nonReclaimableSamples); /* rows 3, 5 and 6 */
    EXPECT_EQ(6, h_->sampleCount);           /* rows stay in a durable history */
    EXPECT_TRUE(REDAInlineList_getFirst(&list()->durAckChangedList) == nullptr);

    /* Every row of [5, 6] is otherwise acknowledged: one statement. */
    durablyAcknowledge("A", OTHER, 5, 6);
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(2, ExecuteCounter::of(h_->changeDurAckStateIfAckStmt));
    EXPECT_EQ(1, ExecuteCounter::of(h_->changeDurAckStateStmt));
    EXPECT_EQ(1, h_->nonReclaimableSamples);
    EXPECT_EQ("6:1:1", rows().back());
    EXPECT_TRUE(whodbc::historyInvariants(h_));

    /* Nothing new: no statement, no change. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(2, ExecuteCounter::of(h_->changeDurAckStateIfAckStmt));
}

TEST_F(WriterHistoryOdbcAppAckTest,
       AVolatileHistoryDeletesFullyAcknowledgedRowsAndWritesTheWhRowWhenEmpty)
{
    open(false, true, false);
    subscribe({"A"});
    stage(OTHER, {{1, 4, 1, 0}, {2, 1, 1, 0}, {3, 4, 1, 0}});
    durablyAcknowledge("A", OTHER, 1, 3);
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(std::vector<std::string>{"2:1:1"}, rows());
    EXPECT_EQ(1, h_->sampleCount);
    EXPECT_EQ(1, h_->statistics.sampleCount);
    EXPECT_EQ(1, h_->nonReclaimableSamples);
    EXPECT_EQ(-1, h_->firstAvailableSn.high);          /* unknown until recomputed */
    EXPECT_EQ(std::vector<std::string>{"0"}, whRow()); /* a row is left */

    /* The last row goes: the WH row keeps the last available SN. */
    ASSERT_EQ(1, whodbc::execute(h_, "UPDATE " + table() + " SET sample_state=4, is_durack=0"));
    --h_->protocolUnackedSamples;
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    durablyAcknowledge("A", OTHER, 2, 2);
    /* [2, 2] was acknowledged before: a new subscription member set. */
    WriterHistoryVirtualWriter *w =
        WriterHistoryVirtualWriterList_findVirtualWriter(list(), &OTHER);
    ASSERT_NE(nullptr, w);
    const REDASequenceNumber two = {0, 2};
    REDASequenceNumberIntervalList_assertInterval(w->newDurAckSet, nullptr, &two, &two, nullptr,
                                                  nullptr);
    if (w->durAckChangedNode.node.inlineList == nullptr)
        REDAInlineList_addNodeToBackEA(&list()->durAckChangedList, &w->durAckChangedNode.node);
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(0, h_->sampleCount);
    EXPECT_EQ(std::vector<std::string>{"3"}, whRow());
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

TEST_F(WriterHistoryOdbcAppAckTest, IntervalsAcrossAHighWordAreSizedInSixtyFourBits)
{
    open(false, true, true);
    subscribe({"A"});
    const int64_t high = int64_t(1) << 32;
    /* The middle row still needs the plain statement. */
    stage(OTHER, {{high - 1, 4, 1, 0}, {high, 2, 1, 0}, {high + 1, 4, 1, 0}});
    ExecuteCounter::install(h_->connection);
    durablyAcknowledge("A", OTHER, high - 1, high + 1);
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(
        (std::vector<std::string>{std::to_string(high - 1) + ":1:1", std::to_string(high) + ":1:1",
                                  std::to_string(high + 1) + ":1:1"}),
        rows());
    EXPECT_EQ(1, ExecuteCounter::of(h_->changeDurAckStateStmt));
}

TEST_F(WriterHistoryOdbcAppAckTest,
       WithoutSubscriptionsAForcedPassMarksWholeRangesAndTheOwnProtocolRange)
{
    open(false, true, true);
    subscribe({"A"});
    const MIGRtpsGuid own = h_->virtualWriterGuid;
    stage(OTHER, {{1, 1, 1, 0}, {2, 4, 1, 0}});
    stage(own, {{3, 4, 1, 0}, {4, 1, 1, 0}});
    durablyAcknowledge("A", OTHER, 1, 1);
    durablyAcknowledge("A", own, 3, 3);
    WriterHistoryDurableSubscriptionManager_removeDurSub(subscriptions(), "A", nullptr);
    ASSERT_EQ(0, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()));
    /* The virtual writers' ranges, as the add path keeps them. */
    for (const MIGRtpsGuid &g : {OTHER, own}) {
        WriterHistoryVirtualWriter *w =
            WriterHistoryVirtualWriterList_findVirtualWriter(list(), &g);
        ASSERT_NE(nullptr, w);
        const bool isOwn = MIGRtpsGuid_compare(&g, &own) == 0;
        w->info.rtps.lastReceivedVirtualSn = {0, isOwn ? 3u : 1u};
        w->info.rtps.lastAvailableVirtualSn = {0, isOwn ? 4u : 2u};
    }
    int changed = 0;
    /* No subscription and no force: nothing. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(0, changed);
    EXPECT_EQ((std::vector<std::string>{"1:1:0", "2:1:0", "3:1:0", "4:1:0"}), rows());
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed, 1));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"1:1:1", "2:1:1", "3:1:1", "4:1:1"}), rows());
    WriterHistoryVirtualWriter *w = WriterHistoryVirtualWriterList_findVirtualWriter(list(), &own);
    EXPECT_EQ(4u, w->durableSn.low);
    EXPECT_TRUE(REDAInlineList_getFirst(&list()->durAckChangedList) == nullptr);
}

TEST_F(WriterHistoryOdbcAppAckTest, TheOwnWriterIsLeftOutWhileTheOwnWriterFlagIsSet)
{
    open(true, true, true);
    ASSERT_EQ(1, h_->ownWriter);
    subscribe({"A"});
    const MIGRtpsGuid own = h_->virtualWriterGuid;
    ExecuteCounter::install(h_->connection);
    durablyAcknowledge("A", own, 1, 1);
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(0, ExecuteCounter::of(h_->changeDurAckStateIfAckStmt));
    EXPECT_EQ(0, ExecuteCounter::of(h_->changeDurAckStateIfAckForProtocolStmt));
    EXPECT_TRUE(REDAInlineList_getFirst(&list()->durAckChangedList) == nullptr);

    /* A reader without application acknowledgment clears the flag for
     * good; the next computation marks the own writer like any other. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              h_->plugin->base.assertRemoteReader(&h_->plugin->base, &changed, h_, nullptr, &READER,
                                                  nullptr, 0, 0, 1));
    EXPECT_EQ(0, h_->ownWriter);
    stage(own, {{2, 4, 1, 0}});
    durablyAcknowledge("A", own, 1, 2);
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(std::vector<std::string>{"2:1:1"}, rows());
}

/* ------------------------------------------------------------------------
 * Remote readers */

TEST_F(WriterHistoryOdbcAppAckTest, AReaderWithoutAppAckOrSubscriptionOnlySetsTheTwoFlags)
{
    open(true, true, true);
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    h_->failed = 1; /* not even looked at */
    int changed = 7;
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
              p->assertRemoteReader(p, &changed, h_, nullptr, &READER, nullptr, 0, 0, 1));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(1, h_->nonAppAckReaderKnown);
    EXPECT_EQ(0, h_->ownWriter);
    EXPECT_EQ(0, WriterHistoryRemoteReaderManager_getRemoteReaderCount(readers()));
    /* Any other reader meets the failed history. */
    LogCapture log;
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR,
              p->assertRemoteReader(p, &changed, h_, nullptr, &READER, nullptr, 1, 0, 1));
    EXPECT_TRUE(log.contains("not allowed")) << log.text();
    EXPECT_EQ(0, WriterHistoryRemoteReaderManager_getRemoteReaderCount(readers()));
}

TEST_F(WriterHistoryOdbcAppAckTest,
       AReaderGetsItsFindStatementOnceAndASubscriptionMemberStaysOnRemoval)
{
    open(true, true, true);
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              p->assertRemoteReader(p, &changed, h_, nullptr, &READER, nullptr, 1, 0, 1));
    WriterHistoryRemoteReader *r =
        WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &READER, 0);
    ASSERT_NE(nullptr, r);
    const SQLHSTMT first = r->sampleStatement;
    EXPECT_TRUE(first != SQL_NULL_HSTMT);
    EXPECT_EQ(0, r->sampleCursorOpen);
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              p->assertRemoteReader(p, &changed, h_, nullptr, &READER, nullptr, 1, 0, 1));
    EXPECT_EQ(first, r->sampleStatement);
    EXPECT_EQ(1, WriterHistoryRemoteReaderManager_getRemoteReaderCount(readers()));
    EXPECT_EQ(1, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()));

    /* A member of a subscription without application acknowledgment. */
    const MIGRtpsGuid member = {0x44444444, 0x55555555, 0x66666666, 0x00000107};
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              p->assertRemoteReader(p, &changed, h_, nullptr, &member, "A", 0, 0, 1));
    WriterHistoryRemoteReader *m =
        WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &member, 0);
    ASSERT_NE(nullptr, m);
    EXPECT_TRUE(m->sampleStatement != SQL_NULL_HSTMT);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
              p->removeRemoteReader(p, &changed, h_, nullptr, &member, 0, 0));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(m, WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &member, 0));
    /* The statements of the readers go with the history (ASan checks). */
}

TEST_F(WriterHistoryOdbcAppAckTest, AnAppAckOfAnUnknownReaderIsAWarningAndChangesNothing)
{
    open(true, false, true);
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    REDASequenceNumberInterval interval = {};
    interval.first = {0, 1};
    interval.last = {0, 5};
    MIGRtpsAppAckPerVirtualWriter ack = {};
    MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &OTHER, nullptr, &interval, 0);
    int changed = 7;
    LogCapture log;
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
              p->assertAppAck(p, &changed, h_, &ack, nullptr, &READER, 0, nullptr, nullptr));
    EXPECT_EQ(0, changed);
    EXPECT_TRUE(log.contains("remote reader")) << log.text();
    h_->failed = 1;
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR,
              p->assertAppAck(p, &changed, h_, &ack, nullptr, &READER, 0, nullptr, nullptr));
}

TEST_F(WriterHistoryOdbcAppAckTest, IsSampleAppAckAnswersOnlyWithApplicationAcknowledgment)
{
    open(false, true, true);
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    VEXA_WriterHistory_SampleIdentity id = {OTHER, {0, 1}};
    int flag = 7;
    LogCapture log;
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET, p->isSampleAppAck(p, &flag, h_, &id));
    EXPECT_EQ(7, flag);
    h_->failed = 1;
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, p->isSampleAppAck(p, &flag, h_, &id));
}

TEST_F(WriterHistoryOdbcAppAckTest, IsSampleAppAckReadsTheVirtualWritersAcknowledgedSet)
{
    open(true, false, true);
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    VEXA_WriterHistory_SampleIdentity id = {OTHER, {0, 2}};
    int flag = 7;
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, p->isSampleAppAck(p, &flag, h_, &id));
    EXPECT_EQ(0, flag);
    WriterHistoryVirtualWriter *w =
        WriterHistoryVirtualWriterList_findVirtualWriter(list(), &OTHER);
    ASSERT_NE(nullptr, w); /* asserted by the question */
    const REDASequenceNumber one = {0, 1}, three = {0, 3};
    REDASequenceNumberIntervalList_assertInterval(w->appAckSet, nullptr, &one, &three, nullptr,
                                                  nullptr);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, p->isSampleAppAck(p, &flag, h_, &id));
    EXPECT_EQ(1, flag);
}

/* ------------------------------------------------------------------------
 * Durable subscriptions */

TEST_F(WriterHistoryOdbcAppAckTest, SubscriptionListsAreCheckedAndAnUnchangedListRunsNoPass)
{
    open(false, true, true, {{"durable_subscription_max_intervals", "64"}});
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    int changed = 7;
    const VEXA_WriterHistory_DurableSubscription missing[] = {{"A", 1}, {nullptr, 1}};
    const VEXA_WriterHistory_DurableSubscription noQuorum[] = {{"A", 0}};
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET,
              p->setDurableSubscriptions(p, &changed, h_, missing, 2));
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET,
              p->setDurableSubscriptions(p, &changed, h_, noQuorum, 1));
    EXPECT_EQ(0, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()));
    EXPECT_EQ(0, h_->failed);

    /* A name that does not fit a record is skipped, not cut. */
    const std::string longName(300, 'x');
    const VEXA_WriterHistory_DurableSubscription list[] = {
        {"A", 1}, {longName.c_str(), 1}, {"B", 2}};
    ExecuteCounter::install(h_->connection);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, p->setDurableSubscriptions(p, &changed, h_, list, 3));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(2, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()));
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, p->setDurableSubscriptions(p, &changed, h_, list, 3));
    EXPECT_EQ(2, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()));
    EXPECT_EQ(0, ExecuteCounter::of(h_->changeDurAckStateIfAckStmt));
    EXPECT_EQ(0, ExecuteCounter::of(h_->changeDurAckStateStmt));
}

TEST_F(WriterHistoryOdbcAppAckTest, SettingSubscriptionsDeletesTheRowsOfUnknownNames)
{
    open(false, true, true, {{"durable_subscription_max_intervals", "64"}});
    const std::string ds = "DS" + std::string(h_->tableSuffix);
    for (const char *name : {"A", "gone"}) {
        ASSERT_EQ(
            1, whodbc::execute(h_, "INSERT INTO " + ds +
                                       " (ds_name,dw_virtual_guid,last_proto_ack_sn,"
                                       "ack_sn_interval_list) VALUES ('" +
                                       name + "'," + whodbc::binaryLiteral(&OTHER, sizeof OTHER) +
                                       ",0,NULL)"));
    }
    subscribe({"A"});
    EXPECT_EQ(std::vector<std::string>{"A"},
              whodbc::query(h_, "SELECT ds_name FROM " + ds + " ORDER BY ds_name"));
    /* The subscription read its row back. */
    WriterHistoryDurableSubscription *s =
        WriterHistoryDurableSubscriptionManager_findDurSub(subscriptions(), "A");
    ASSERT_NE(nullptr, s);
    EXPECT_NE(nullptr, WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(
                           subscriptions(), s, &OTHER));
}

/* A list of subscriptions set over rows of known and unknown names, failing at each
 * allocation (the subscriptions and their records, the synchronization's names): a failed
 * set answers ERROR; unless it failed the history, the same list set again gives what the
 * complete run gives: both subscriptions, "A" with its row read back, the unknown names'
 * rows deleted. */
TEST_F(WriterHistoryOdbcAppAckTest, AllocationFailureSweepOfSettingSubscriptions)
{
    AllMasks masks;
    const VEXA_WriterHistory_DurableSubscription list[] = {{"A", 1}, {"B", 1}};
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("setDurableSubscriptions", 1000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        if (h_ != nullptr) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
            h_ = nullptr;
        }
        open(false, true, true, {{"durable_subscription_max_intervals", "64"}});
        const std::string ds = "DS" + std::string(h_->tableSuffix);
        for (const char *name : {"A", "gone", "old"}) {
            ASSERT_EQ(1, whodbc::execute(h_, "INSERT INTO " + ds +
                                                 " (ds_name,dw_virtual_guid,last_proto_ack_sn,"
                                                 "ack_sn_interval_list) VALUES ('" +
                                                 name + "'," +
                                                 whodbc::binaryLiteral(&OTHER, sizeof OTHER) +
                                                 ",0,NULL)"));
        }
        VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
        int changed = 0;
        LogCapture log;
        sweep.arm();
        int rc = p->setDurableSubscriptions(p, &changed, h_, list, 2);
        if (!sweep.disarm()) {
            ++failures;
            if (rc != WRITERHISTORY_RETCODE_OK) { /* OK: got over it, checked as complete */
                EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, rc) << sweep.step();
                if (h_->failed) continue;
                rc = p->setDurableSubscriptions(p, &changed, h_, list, 2);
            }
        }
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, rc) << sweep.step() << log.text();
        EXPECT_EQ(2, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()))
            << sweep.step();
        WriterHistoryDurableSubscription *a =
            WriterHistoryDurableSubscriptionManager_findDurSub(subscriptions(), "A");
        ASSERT_NE(nullptr, a) << sweep.step();
        EXPECT_NE(nullptr, WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(
                               subscriptions(), a, &OTHER))
            << sweep.step();
        EXPECT_EQ(std::vector<std::string>{"A"},
                  whodbc::query(h_, "SELECT ds_name FROM " + ds + " ORDER BY ds_name"))
            << sweep.step();
        EXPECT_EQ(0, h_->failed) << sweep.step();
    }
    EXPECT_GT(failures, 0);
}

TEST_F(WriterHistoryOdbcAppAckTest, SubscriptionInfoOfUnknownNames)
{
    open(false, true, true);
    subscribe({"A"});
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    void *info = reinterpret_cast<void *>(0x1);
    LogCapture log;
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, p->getDurableSubscriptionInfo(p, &info, h_, "nobody"));
    EXPECT_EQ(nullptr, info);
    EXPECT_TRUE(log.contains("found durable subscription"));
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, p->getDurableSubscriptionInfo(p, &info, h_, "A"));
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("A", static_cast<WriterHistoryDurableSubscription *>(info)->name);

    WriterHistoryDurableSubscription unknown = {};
    std::strcpy(unknown.name, "nobody");
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, p->setDurableSubscriptionInfo(p, h_, &unknown));
    EXPECT_EQ(0, h_->failed);
}

/* ------------------------------------------------------------------------
 * Application acknowledgment through the slots */

namespace {

const MIGRtpsGuid READERS[3] = {
    {0x21, 0x22, 0x23, 0x00000107}, {0x31, 0x32, 0x33, 0x00000107}, {0x41, 0x42, 0x43, 0x00000107}};

struct Callback {
    MIGRtpsGuid virtualWriter;
    int64_t virtualSn;
    int64_t sn;
    void *responseContext;
};

std::vector<Callback> &callbacks()
{
    static std::vector<Callback> c;
    return c;
}

int onAppAck(void *, const MIGRtpsGuid *virtualWriter, const REDASequenceNumber *virtualSn,
             const void *identity, const void *, int32_t, void *, int32_t, void *sample,
             void *responseContext)
{
    const auto *s = static_cast<const WriterHistoryOdbcSample *>(sample);
    const auto *sn = static_cast<const REDASequenceNumber *>(identity);
    EXPECT_EQ(0, REDASequenceNumber_compare(sn, &s->sn));
    callbacks().push_back({*virtualWriter, REDASequenceNumber_toInt64(virtualSn),
                           REDASequenceNumber_toInt64(sn), responseContext});
    return 0;
}

}  // namespace

class WriterHistoryOdbcAppAckSlotTest : public WriterHistoryOdbcAppAckTest {
protected:
    /* Readers asking for application acknowledgment, and rows 1..10 of
     * OTHER protocol- and durably acknowledged, waiting for them. */
    void openWithReaders(const Pairs &more = {}, bool eventThread = false,
                         bool volatileHistory = false)
    {
        callbacks().clear();
        writer_.listener.onApplicationAcknowledgement = onAppAck;
        open(true, false, !volatileHistory, more, eventThread);
        std::vector<Row> rows;
        for (int64_t sn = 1; sn <= 10; ++sn) rows.push_back({sn, 4, 0, 1});
        stage(OTHER, rows);
        ASSERT_NO_FATAL_FAILURE(listWriter(OTHER, 10, 1, 10));
        for (const MIGRtpsGuid &r : READERS) {
            int changed = 0;
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                      plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &r, nullptr, 1,
                                                   0, 1));
        }
    }
    /* Puts guid, whose count rows first..last were staged (virtual SN = SN), on the virtual
     * writer list, as the add path and the restore put the virtual writer of every row. */
    void listWriter(const MIGRtpsGuid &guid, int64_t count, int64_t first, int64_t last)
    {
        ASSERT_NE(nullptr, WriterHistoryVirtualWriterList_assertVirtualWriter(
                               list(), nullptr, nullptr, &guid, count, first, last, first, last));
    }
    VEXA_WriterHistory_Plugin *plugin() { return &h_->plugin->base; }
    /* One application acknowledgment of OTHER's [first, last] by reader. */
    int appAck(const MIGRtpsGuid &reader, int64_t first, int64_t last, int *changed,
               void *responseContext = nullptr)
    {
        return appAckOf(OTHER, reader, first, last, changed, responseContext);
    }
    /* One application acknowledgment of writer's [first, last] by reader. */
    int appAckOf(const MIGRtpsGuid &writer, const MIGRtpsGuid &reader, int64_t first, int64_t last,
                 int *changed, void *responseContext = nullptr)
    {
        REDASequenceNumberInterval interval = {};
        interval.first = REDASequenceNumber_fromInt64(first);
        interval.last = REDASequenceNumber_fromInt64(last);
        MIGRtpsAppAckPerVirtualWriter ack = {};
        MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &writer, nullptr, &interval, 0);
        return plugin()->assertAppAck(plugin(), changed, h_, &ack, nullptr, &reader, 0, nullptr,
                                      responseContext);
    }
    std::vector<std::string> appAcked()
    {
        /* by the table's SN: an output column of that name is text */
        return whodbc::query(h_, "SELECT CAST(sn AS TEXT) FROM " + table() +
                                     " WHERE is_appack=1 ORDER BY " + table() + ".sn");
    }
};

TEST_F(WriterHistoryOdbcAppAckSlotTest, ThreeReadersMarkExactlyWhatAllOfThemAcknowledged)
{
    openWithReaders();
    int changed = 7;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[0], 1, 10, &changed));
    EXPECT_EQ(0, changed);
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 5, &changed));
    EXPECT_EQ(0, changed);
    EXPECT_TRUE(appAcked().empty());
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[2], 3, 8, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"3", "4", "5"}), appAcked());
    EXPECT_EQ(7, h_->nonReclaimableSamples);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    /* The same message again acknowledges nothing new. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[2], 3, 8, &changed));
    EXPECT_EQ(0, changed);

    /* The reader that acknowledged least leaves: the others' intersection. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              plugin()->removeRemoteReader(plugin(), &changed, h_, nullptr, &READERS[1], 1, 0));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"3", "4", "5", "6", "7", "8"}), appAcked());
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

/* A reader that stops making progress is asserted with the flag clear:
 * it leaves as a removal would (the others' intersection then marks
 * more); on a failed history the call is refused. Asserted again it is
 * tracked again. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, TheAssertFlagClearTakesTheReaderOut)
{
    openWithReaders();
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[0], 1, 10, &changed));
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 5, &changed));
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[2], 3, 8, &changed));
    ASSERT_EQ((std::vector<std::string>{"3", "4", "5"}), appAcked());
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &READERS[1], nullptr,
                                           1, 0, 0));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"3", "4", "5", "6", "7", "8"}), appAcked());
    EXPECT_EQ(2, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()));
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &READERS[1], nullptr,
                                           1, 0, 1));
    EXPECT_EQ(3, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()));
    h_->failed = 1;
    LogCapture log;
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR,
              plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &READERS[1], nullptr,
                                           1, 0, 0));
    EXPECT_TRUE(log.contains("not allowed")) << log.text();
    EXPECT_EQ(3, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()));
    h_->failed = 0;
}

/* Readers that never acknowledged hold every row back, though no record
 * of theirs names the rows' writer. Once the last of them leaves for good
 * (removed, or asserted with the flag clear) the writer's whole range is
 * marked; a reader asserted twice holds the rows until its second
 * removal. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, TheLastSilentReaderLeavingReleasesTheRows)
{
    const struct {
        const char *name;
        bool byAssertFlag;
        int asserts;
    } cases[] = {
        {"removed", false, 1},
        {"assert flag clear", true, 1},
        {"asserted twice", false, 2},
    };
    const std::vector<std::string> all = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (h_ != nullptr) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
            h_ = nullptr;
        }
        openWithReaders();
        /* The virtual writer as the add path registers it. */
        int reason = 0, existed = 0;
        ASSERT_NE(nullptr, WriterHistoryVirtualWriterList_assertVirtualWriter(
                               list(), &reason, &existed, &OTHER, 10, 1, 10, 1, 10));
        int changed = 0;
        for (int extra = 1; extra < c.asserts; ++extra) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                      plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &READERS[2],
                                                   nullptr, 1, 0, 1));
        }
        auto leave = [&](const MIGRtpsGuid &r) {
            changed = 0;
            return c.byAssertFlag ? plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr,
                                                                 &r, nullptr, 1, 0, 0)
                                  : plugin()->removeRemoteReader(plugin(), &changed, h_, nullptr,
                                                                 &r, 1, 0);
        };
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, leave(READERS[i]));
            EXPECT_EQ(0, changed);
        }
        ASSERT_TRUE(appAcked().empty());
        for (int left = c.asserts; left > 0; --left) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, leave(READERS[2]));
            const bool gone = left == 1;
            EXPECT_EQ(gone ? 1 : 0, changed) << "references left " << left - 1;
            EXPECT_EQ(gone ? all : std::vector<std::string>{}, appAcked());
        }
        EXPECT_EQ(0, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()));
        EXPECT_EQ(0, h_->nonReclaimableSamples);
        EXPECT_TRUE(whodbc::historyInvariants(h_));
    }
}

/* A reader that joins between others holds back every writer's rows until
 * it acknowledges them, whichever writer is acknowledged first after it
 * came: the first acknowledgment of another writer must not leave the
 * intersections of OTHER as they were before the reader joined. */
TEST_F(WriterHistoryOdbcAppAckSlotTest,
       AJoiningReaderHoldsBackEveryWriterWhateverIsAcknowledgedFirst)
{
    const MIGRtpsGuid second = {0x0D0D0D0D, 0x0E0E0E0E, 0x0F0F0F0F, 0x00000102};
    const MIGRtpsGuid last = {0x51, 0x52, 0x53, 0x00000107};
    /* READERS[1] sorts between READERS[0] and READERS[2]. */
    const MIGRtpsGuid &a = READERS[0], &joining = READERS[1], &s = READERS[2], &t = last;
    const std::vector<std::string> firstTen = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    for (const bool otherWriterFirst : {false, true}) {
        SCOPED_TRACE(otherWriterFirst);
        if (h_ != nullptr) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
            h_ = nullptr;
        }
        open(true, false, true);
        std::vector<Row> rows;
        for (int64_t sn = 1; sn <= 20; ++sn) rows.push_back({sn, 4, 0, 1});
        stage(OTHER, rows);
        stage(second, {{21, 4, 0, 1}});
        ASSERT_NO_FATAL_FAILURE(listWriter(OTHER, 20, 1, 20));
        ASSERT_NO_FATAL_FAILURE(listWriter(second, 1, 21, 21));
        int changed = 0;
        for (const MIGRtpsGuid *r : {&a, &s, &t}) {
            ASSERT_EQ(
                WRITERHISTORY_RETCODE_OK,
                plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, r, nullptr, 1, 0, 1));
        }
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(a, 1, 20, &changed));
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(s, 1, 20, &changed));
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(t, 1, 10, &changed));
        ASSERT_EQ(firstTen, appAcked());
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                  plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &joining, nullptr,
                                               1, 0, 1));
        if (otherWriterFirst) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAckOf(second, t, 21, 21, &changed));
        }
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(t, 1, 20, &changed));
        EXPECT_EQ(firstTen, appAcked()) << "rows 11 to 21 wait for the joining reader";
        EXPECT_EQ(11, h_->nonReclaimableSamples);
        EXPECT_TRUE(whodbc::historyInvariants(h_));
    }
}

TEST_F(WriterHistoryOdbcAppAckSlotTest, AVolatileHistoryDeletesTheRowsEveryReaderAcknowledged)
{
    openWithReaders({}, false, true);
    int changed = 0;
    for (const MIGRtpsGuid &r : READERS)
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 1, 4, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(6, h_->sampleCount);
    EXPECT_EQ("5", whodbc::query(h_, "SELECT CAST(MIN(sn) AS TEXT) FROM " + table())[0]);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

/* The acknowledgment that completes the readers' intersection, failing at each allocation it
 * makes (the reader's and the virtual writers' interval lists, the walk's scratch), kept and
 * volatile: a failed one answers ERROR and fails the history, or gets over the failure and
 * marks (or deletes) what the complete one does; nothing leaks either way. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, AllocationFailureSweepOfTheCompletingAppAck)
{
    AllMasks masks;
    for (const bool volatileHistory : {false, true}) {
        SCOPED_TRACE(volatileHistory ? "volatile" : "kept");
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("assertAppAck", 1000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            if (h_ != nullptr) {
                ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
                h_ = nullptr;
            }
            openWithReaders({}, false, volatileHistory);
            int changed = 0;
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[0], 1, 10, &changed));
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 5, &changed));
            LogCapture log;
            changed = 0;
            sweep.arm();
            const int rc = appAck(READERS[2], 3, 8, &changed);
            const bool complete = sweep.disarm();
            if (!complete) ++failures;
            if (complete || rc == WRITERHISTORY_RETCODE_OK) {
                ASSERT_EQ(WRITERHISTORY_RETCODE_OK, rc) << log.text();
                EXPECT_EQ(1, changed) << sweep.step();
                if (volatileHistory) {
                    EXPECT_EQ(7, h_->sampleCount) << sweep.step();
                } else {
                    EXPECT_EQ((std::vector<std::string>{"3", "4", "5"}), appAcked())
                        << sweep.step();
                }
                EXPECT_EQ(0, h_->failed) << sweep.step();
                EXPECT_TRUE(whodbc::historyInvariants(h_)) << sweep.step();
            } else {
                EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, rc) << sweep.step();
                EXPECT_EQ(1, h_->failed) << sweep.step();
            }
        }
        EXPECT_GT(failures, 0);
    }
}

/* A fourth reader asking for application acknowledgment, failing at each allocation of its
 * assert (its record and lists, its find statement's buffers, the re-judgement of every
 * virtual writer): a failed assert answers ERROR and fails the history, or OK without the
 * reader when the manager ran out of room, or gets over the failure with the reader; the
 * complete one counts four readers and changes no row. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, AllocationFailureSweepOfANewAppAckReader)
{
    AllMasks masks;
    const MIGRtpsGuid fourth = {0x77777777, 0x22222222, 0x33333333, 0x00000107};
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("assertRemoteReader", 1000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        if (h_ != nullptr) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
            h_ = nullptr;
        }
        openWithReaders();
        int changed = 0;
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[0], 1, 4, &changed));
        LogCapture log;
        sweep.arm();
        const int rc = plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &fourth,
                                                    nullptr, 1, 0, 1);
        const bool complete = sweep.disarm();
        WriterHistoryRemoteReader *r =
            WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &fourth, 0);
        if (complete) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, rc) << log.text();
            ASSERT_NE(nullptr, r);
        } else {
            ++failures;
            EXPECT_TRUE(rc == WRITERHISTORY_RETCODE_OK || rc == WRITERHISTORY_RETCODE_ERROR)
                << sweep.step();
            EXPECT_EQ(rc == WRITERHISTORY_RETCODE_ERROR ? 1 : 0, h_->failed) << sweep.step();
        }
        if (rc == WRITERHISTORY_RETCODE_OK) {
            EXPECT_EQ(r != nullptr ? 4 : 3,
                      WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()))
                << sweep.step();
            if (r != nullptr) {
                EXPECT_TRUE(r->sampleStatement != SQL_NULL_HSTMT) << sweep.step();
            }
            EXPECT_TRUE(appAcked().empty()) << sweep.step();
            EXPECT_TRUE(whodbc::historyInvariants(h_)) << sweep.step();
        }
    }
    EXPECT_GT(failures, 0);
}

TEST_F(WriterHistoryOdbcAppAckSlotTest, CallbacksRunOnlyWithAResponseContext)
{
    openWithReaders();
    int changed = 0;
    int context = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[0], 1, 3, &changed));
    EXPECT_TRUE(callbacks().empty());
    /* Every sample of the message from its first newly acknowledged SN on. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 2, 3, &changed, &context));
    ASSERT_EQ(2u, callbacks().size());
    EXPECT_EQ(2, callbacks()[0].virtualSn);
    EXPECT_EQ(3, callbacks()[1].virtualSn);
    EXPECT_EQ(3, callbacks()[1].sn);
    EXPECT_EQ(&context, callbacks()[1].responseContext);
    EXPECT_EQ(0, MIGRtpsGuid_compare(&callbacks()[0].virtualWriter, &OTHER));
    callbacks().clear();
    /* 1 is new again: from 1 to 6, the samples acknowledged before included. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 6, &changed, &context));
    ASSERT_EQ(6u, callbacks().size());
    EXPECT_EQ(1, callbacks().front().virtualSn);
    EXPECT_EQ(6, callbacks().back().virtualSn);
    callbacks().clear();
    /* The message starts before its first new SN: the callbacks do not. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 8, &changed, &context));
    ASSERT_EQ(2u, callbacks().size());
    EXPECT_EQ(7, callbacks().front().virtualSn);
    callbacks().clear();
    /* Nothing new: no callback. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 6, &changed, &context));
    EXPECT_TRUE(callbacks().empty());
}

TEST_F(WriterHistoryOdbcAppAckSlotTest, AnAckPeriodAppliesTheAcknowledgmentsOnTheEventThread)
{
    openWithReaders({{"ack_period", "100"}}, true);
    REDAWorker *worker = harness_->worker;
    REDAExclusiveArea *area = harness_->area;
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
    int changed = 0;
    for (const MIGRtpsGuid &r : READERS)
        EXPECT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 2, 4, &changed));
    EXPECT_EQ(0, changed);
    EXPECT_TRUE(appAcked().empty()); /* the managers know; the table waits */
    REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    const auto deadline =
        std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(5));
    std::vector<std::string> acked;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
        acked = appAcked();
        REDAWorker_leaveExclusiveArea(worker, nullptr, area);
        if (!acked.empty()) break;
    }
    EXPECT_EQ((std::vector<std::string>{"2", "3", "4"}), acked);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
    EXPECT_EQ(0, h_->failed);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    /* Destroyed inside the area, as the driver does. */
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
    h_ = nullptr;
    REDAWorker_leaveExclusiveArea(worker, nullptr, area);
}

namespace {

/* A statement execution that first leaves the area the event entered (once), so that the
 * event's own leave then fails: the worker no longer holds the area. */
struct AreaLeavingExecute {
    static REDAWorker *worker;
    static REDAExclusiveArea *area;
    static SQLRETURN (*execute)(SQLHSTMT);
    static SQLRETURN run(SQLHSTMT statement)
    {
        if (area != nullptr) REDAWorker_leaveExclusiveArea(worker, nullptr, area);
        area = nullptr;
        return execute(statement);
    }
};
REDAWorker *AreaLeavingExecute::worker = nullptr;
REDAExclusiveArea *AreaLeavingExecute::area = nullptr;
SQLRETURN (*AreaLeavingExecute::execute)(SQLHSTMT) = nullptr;

}  // namespace

/* An acknowledgment event whose pass went well but which cannot leave the history's area ends
 * for good; its token goes back to the pool with the history's release, as the token of an
 * event whose pass failed does. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, AnAckEventThatCannotLeaveTheAreaEndsWithItsTokenGivenBack)
{
    openWithReaders();
    /* As a period leaves it: the acknowledgments wait for the event, which is posted. */
    h_->ackPeriod = {1, 0};
    int changed = 0;
    for (const MIGRtpsGuid &r : READERS)
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 2, 4, &changed));
    ASSERT_TRUE(appAcked().empty());
    WriterHistoryOdbcPlugin *plugin = harness_->plugin;
    REDAFastBufferPoolInfo before;
    REDAFastBufferPool_getInfo(plugin->eventTokenPool, &before);
    WriterHistoryOdbc_setToken(h_->eventToken, WRITERHISTORY_ODBC_TOKEN_POSTED);
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    void *words[4] = {h_, h_->eventToken, plugin, h_->connection->exclusiveArea};
    std::memcpy(storage, words, sizeof words);

    WriterHistoryOdbcConnection *c = h_->connection;
    AreaLeavingExecute::worker = harness_->worker;
    AreaLeavingExecute::area = c->exclusiveArea;
    AreaLeavingExecute::execute = c->driver.SQLExecute;
    c->driver.SQLExecute = AreaLeavingExecute::run;
    JIXNtpTime newTime = {0, 0};
    JIXNtpTime newSnooze = {0, 0};
    const JIXNtpTime now = {1, 0};
    {
        LogCapture log;
        EXPECT_EQ(0, HistoryOdbcPlugin_onAckEvent(&plugin->ackListener, &newTime, &newSnooze, &now,
                                                  &now, &now, storage, harness_->worker));
        EXPECT_TRUE(log.contains("leave EA")) << log.text();
    }
    c->driver.SQLExecute = AreaLeavingExecute::execute;
    EXPECT_EQ(nullptr, AreaLeavingExecute::area) << "the pass executed no statement";
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(c->exclusiveArea));
    EXPECT_EQ((std::vector<std::string>{"2", "3", "4"}), appAcked()) << "the pass went well";
    EXPECT_EQ(0, h_->failed);

    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
    h_ = nullptr;
    /* Both tokens go back: the history's and its connection's (which posts no event). */
    REDAFastBufferPoolInfo after;
    REDAFastBufferPool_getInfo(plugin->eventTokenPool, &after);
    EXPECT_EQ(before.inUseCount - 2, after.inUseCount)
        << "the ended event's token was kept from the pool";
}

TEST_F(WriterHistoryOdbcAppAckTest, RemovingTheLastSubscriptionForcesThePassOverWholeRanges)
{
    open(false, true, false, {{"durable_subscription_max_intervals", "64"}});
    subscribe({"A"});
    stage(OTHER, {{1, 4, 1, 0}, {2, 4, 1, 0}, {3, 1, 1, 0}});
    /* The virtual writer as the add path registers it. */
    int reason = 0, existed = 0;
    ASSERT_NE(nullptr, WriterHistoryVirtualWriterList_assertVirtualWriter(list(), &reason, &existed,
                                                                          &OTHER, 3, 1, 3, 1, 3));
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, h_->plugin->base.setDurableSubscriptions(
                                            &h_->plugin->base, &changed, h_, nullptr, 0));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(0, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()));
    /* Rows 1 and 2 were otherwise acknowledged: deleted; row 3 is marked. */
    EXPECT_EQ(std::vector<std::string>{"3:1:1"}, rows());
    EXPECT_EQ(1, h_->sampleCount);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    /* The subscription's DS rows went with the name. */
    EXPECT_EQ("0", whodbc::query(h_, "SELECT CAST(COUNT(*) AS TEXT) FROM DS" +
                                         std::string(h_->tableSuffix))[0]);
}

TEST_F(WriterHistoryOdbcAppAckTest, SubscriptionInfoSetWithoutAPeriodMarksTheRowsAtOnce)
{
    open(false, true, true);
    subscribe({"A"});
    stage(OTHER, {{1, 4, 1, 0}, {2, 1, 1, 0}, {3, 4, 1, 0}});
    int reason = 0, existed = 0;
    ASSERT_NE(nullptr, WriterHistoryVirtualWriterList_assertVirtualWriter(list(), &reason, &existed,
                                                                          &OTHER, 3, 1, 3, 1, 3));
    /* Another writer's record of "A": OTHER acknowledged up to 2. */
    WriterHistoryDurableSubscription info = {};
    std::strcpy(info.name, "A");
    REDAInlineList_init(&info.virtualWriters);
    WriterHistoryDurableSubscriptionVirtualWriter entry = {};
    entry.virtualGuid = OTHER;
    ASSERT_TRUE(REDASequenceNumberIntervalList_initialize(
        &entry.acknowledged, &subscriptions()->intervalListDescription,
        subscriptions()->intervalPool, nullptr, 0));
    const REDASequenceNumber one = {0, 1}, two = {0, 2};
    REDASequenceNumberIntervalList_assertInterval(&entry.acknowledged, nullptr, &one, &two, nullptr,
                                                  nullptr);
    REDAInlineList_addNodeToBackEA(&info.virtualWriters, &entry.node);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
              h_->plugin->base.setDurableSubscriptionInfo(&h_->plugin->base, h_, &info));
    REDASequenceNumberIntervalList_finalize(&entry.acknowledged);
    EXPECT_EQ((std::vector<std::string>{"1:1:1", "2:1:1", "3:1:0"}), rows());
    EXPECT_EQ(2, h_->nonReclaimableSamples); /* row 2's protocol state, row 3 */
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    /* The subscription's own record, handed back, changes nothing. */
    void *own = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              h_->plugin->base.getDurableSubscriptionInfo(&h_->plugin->base, &own, h_, "A"));
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
              h_->plugin->base.setDurableSubscriptionInfo(&h_->plugin->base, h_, own));
    EXPECT_EQ((std::vector<std::string>{"1:1:1", "2:1:1", "3:1:0"}), rows());
}

/* ------------------------------------------------------------------------
 * A reader's cursor across an acknowledgment that deletes rows */

/* A volatile history of rows 1..n of OTHER, protocol- and durably acknowledged, each waiting
 * for the three readers (which ask for application acknowledgment). Cursors opened before an
 * acknowledgment deletes rows must not bring those rows back into the cache. */
class WriterHistoryOdbcAppAckCursorTest : public WriterHistoryOdbcAppAckSlotTest {
protected:
    void openWaiting(int64_t n)
    {
        open(true, false, false);
        ASSERT_TRUE(whodbc::insertSampleRange(h_, 1, n, OTHER, 4, 0, 1));
        /* listed without its sample information, as the first acknowledgment used to list it */
        ASSERT_NO_FATAL_FAILURE(listWriter(OTHER, 0, 0, 0));
        const int32_t rows = static_cast<int32_t>(n);
        h_->sampleCount = h_->statistics.sampleCount = rows;
        h_->nonReclaimableSamples = h_->scratchInstance->nonReclaimableSampleCount = rows;
        h_->scratchInstance->sampleCount = rows;
        h_->lastAvailableSn = REDASequenceNumber_fromInt64(n);
        h_->nextSn = REDASequenceNumber_fromInt64(n + 1);
        for (const MIGRtpsGuid &r : READERS) {
            int changed = 0;
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                      plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &r, nullptr, 1,
                                                   0, 1));
        }
        ASSERT_TRUE(whodbc::historyInvariants(h_));
    }
    /* Every reader acknowledges [1, last]. */
    void everyReaderAcknowledges(int64_t last)
    {
        int changed = 0;
        for (const MIGRtpsGuid &r : READERS)
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 1, last, &changed));
    }
};

TEST_F(WriterHistoryOdbcAppAckCursorTest, AReaderCursorNeverBringsBackARowAnAcknowledgmentDeleted)
{
    /* The first lookups are far from the next SN, so they go through the first reader's
     * cursor. */
    openWaiting(1200);
    const auto find = [this](int64_t sn, const MIGRtpsGuid *reader, void **sample,
                             REDASequenceNumber *following) {
        REDASequenceNumber first, firstVirtual, followingVirtual;
        const REDASequenceNumber s = REDASequenceNumber_fromInt64(sn);
        return plugin()->findSample(plugin(), sample, &first, following, &firstVirtual,
                                    &followingVirtual, h_, 0, &s, reader, nullptr);
    };
    void *sample = nullptr;
    REDASequenceNumber following;
    /* The reader has acknowledged nothing of OTHER yet, so nothing is handed to it; the row
     * read is cached and the cursor stays open. */
    EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE, find(1, &READERS[0], &sample, &following));
    auto *reader = WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &READERS[0], 0);
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(1, reader->sampleCursorOpen);
    int changed = 0;
    /* Every reader acknowledges 1..600: the rows go while the cursor is open. */
    everyReaderAcknowledges(600);
    EXPECT_EQ(600, h_->sampleCount);
    ASSERT_TRUE(whodbc::historyInvariants(h_));

    /* The next lookups through the open cursor: the rows are gone, none is cached again. */
    for (int64_t sn : {2, 3, 600}) {
        EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE, find(sn, &READERS[0], &sample, &following))
            << sn;
        EXPECT_EQ(nullptr, sample);
        EXPECT_TRUE(whodbc::historyInvariants(h_)) << sn;
    }
    /* A row still there is found and cached (the reader is not handed samples of OTHER's
     * it has not acknowledged the start of). */
    find(601, &READERS[0], &sample, &following);
    void *cached = nullptr;
    const REDASequenceNumber kept = REDASequenceNumber_fromInt64(601);
    EXPECT_TRUE(WriterHistoryOdbcCache_findNode(&cached, &h_->sampleCache, &kept));
    EXPECT_NE(nullptr, cached);
    if (sample != nullptr) {
        EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
                  plugin()->returnSampleLoan(plugin(), &changed, h_, sample, nullptr));
    }
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    /* The rest acknowledged: every row goes, each counted once. */
    everyReaderAcknowledges(1200);
    EXPECT_EQ(0, h_->sampleCount);
    EXPECT_EQ(0, h_->nonReclaimableSamples);
    EXPECT_EQ(0, h_->failed);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

TEST_F(WriterHistoryOdbcAppAckCursorTest, AnIterationPassesOverRowsAnAcknowledgmentDeleted)
{
    openWaiting(20);
    VEXA_WriterHistory_Plugin *p = plugin();
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, p->beginSampleIteration(p, h_, 0, nullptr, 0));
    void *sample = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, p->nextSample(p, &sample, h_, 0));
    ASSERT_NE(nullptr, sample);
    EXPECT_EQ(1, REDASequenceNumber_toInt64(&static_cast<WriterHistoryOdbcSample *>(sample)->sn));
    /* 1..5 acknowledged by all while the iteration is open: the lent 1 stays without its
     * row until it is given back, 2..5 go. */
    everyReaderAcknowledges(5);
    EXPECT_EQ(16, h_->sampleCount);
    std::vector<int64_t> walked;
    for (;;) {
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, p->nextSample(p, &sample, h_, 0));
        if (sample == nullptr) break;
        walked.push_back(
            REDASequenceNumber_toInt64(&static_cast<WriterHistoryOdbcSample *>(sample)->sn));
        EXPECT_TRUE(whodbc::historyInvariants(h_)) << walked.back();
        /* Half way, the next rows go too. */
        if (walked.back() == 8) everyReaderAcknowledges(12);
    }
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, p->endSampleIteration(p, h_, 0));
    EXPECT_EQ((std::vector<int64_t>{6, 7, 8, 13, 14, 15, 16, 17, 18, 19, 20}), walked);
    everyReaderAcknowledges(20);
    EXPECT_EQ(0, h_->sampleCount);
    EXPECT_EQ(0, h_->nonReclaimableSamples);
    EXPECT_EQ(0, h_->failed);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

/* An application acknowledgment comes from a peer: one naming a virtual writer the history
 * holds nothing of is ignored with a warning, so that peers cannot fill the virtual writer
 * list and the readers' records (the default limit is none); the known writer is still
 * acknowledged as before. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, AnAppAckOfAVirtualWriterTheHistoryHoldsNothingOfIsIgnored)
{
    openWithReaders();
    std::vector<int32_t> records;
    for (const MIGRtpsGuid &r : READERS) {
        WriterHistoryRemoteReader *reader =
            WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &r, 1);
        ASSERT_NE(nullptr, reader);
        records.push_back(reader->virtualWriterRecords.nodeCount);
    }
    const int32_t writers = list()->virtualWriterList.nodeCount;
    for (uint32_t i = 0; i < 20; ++i) {
        const MIGRtpsGuid unknown = {0x77000000u + i, 0x1234u, 0x99u * i, 0x00000102};
        LogCapture log;
        int changed = 7;
        EXPECT_EQ(WRITERHISTORY_RETCODE_OK, appAckOf(unknown, READERS[i % 3], 1, 5, &changed));
        EXPECT_EQ(0, changed);
        EXPECT_TRUE(log.contains("virtual writer")) << log.text();
    }
    EXPECT_EQ(writers, list()->virtualWriterList.nodeCount);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i],
                  WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &READERS[i], 1)
                      ->virtualWriterRecords.nodeCount)
            << i;
    }
    EXPECT_TRUE(appAcked().empty());
    EXPECT_EQ(0, h_->failed);
    int changed = 0;
    for (const MIGRtpsGuid &r : READERS)
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 1, 5, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5"}), appAcked());
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

/* After a restart the restore lists the virtual writer of every row it finds, in either
 * mode: the readers' first application acknowledgment of a restored writer is taken. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, TheFirstAppAckAfterARestartOfARestoredWriterIsTaken)
{
    writer_.property.maxSamplesPerInstance = -1; /* the restore keeps every row */
    for (const char *inMemory : {"0", "1"}) {
        SCOPED_TRACE(std::string("in_memory_state ") + inMemory);
        if (h_ != nullptr) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
            h_ = nullptr;
        }
        const Pairs more = {{"in_memory_state", inMemory}};
        open(true, false, true, more);
        const std::string ws = table();
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
        h_ = nullptr;
        /* rows 1..6 of OTHER written and durably acknowledged before the restart */
        whodbc::SqliteFile file(sources_.dir() + "/appack" + std::to_string(counter_) + ".db");
        MIGRtpsGuid network;
        MIGRtpsGuid_htoncopy(&network, &OTHER);
        ASSERT_TRUE(file.exec("INSERT INTO " + ws +
                              " (sn,set_first_sn,virtual_sn,virtual_guid,source_timestamp,"
                              "writer_timestamp,deadline,flags,signature_offset,bitmap,kind,"
                              "sample_state,priority,status_info_flags,is_appack,is_durack,"
                              "filter_status_status,filter_status_state) WITH RECURSIVE c(x) AS "
                              "(SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<6) SELECT x,-1,x," +
                              whodbc::binaryLiteral(&network, sizeof network) +
                              ",0,0,0,0,0,0,0,2,0,0,0,1,0,0 FROM c"))
            << file.error();
        Pairs pairs = {{"dsn", dsn_}};
        pairs.insert(pairs.end(), more.begin(), more.end());
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::createHistory(*harness_, writer_, pairs, &h_));
        ASSERT_NE(nullptr, h_);
        ASSERT_EQ(6, h_->sampleCount);
        int changed = 0;
        for (const MIGRtpsGuid &r : READERS) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                      plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &r, nullptr, 1,
                                                   0, 1));
        }
        EXPECT_NE(nullptr, WriterHistoryVirtualWriterList_findVirtualWriter(list(), &OTHER));
        for (const MIGRtpsGuid &r : READERS) {
            LogCapture log;
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 2, 4, &changed));
            EXPECT_FALSE(log.contains("virtual writer")) << log.text();
            WriterHistoryRemoteReader *reader =
                WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &r, 1);
            ASSERT_NE(nullptr, reader);
            WriterHistoryRemoteReaderVirtualWriter *record =
                WriterHistoryRemoteReaderManager_findRemoteReaderVirtualWriter(readers(), reader,
                                                                               &OTHER);
            ASSERT_NE(nullptr, record);
            const REDASequenceNumberInterval *taken =
                REDASequenceNumberIntervalList_getFirstInterval(&record->acknowledged);
            ASSERT_NE(nullptr, taken);
            EXPECT_EQ(2, REDASequenceNumber_toInt64(&taken->first));
            EXPECT_EQ(4, REDASequenceNumber_toInt64(&taken->last));
        }
        EXPECT_EQ(0, h_->failed);
        EXPECT_TRUE(whodbc::historyInvariants(h_));
    }
}
