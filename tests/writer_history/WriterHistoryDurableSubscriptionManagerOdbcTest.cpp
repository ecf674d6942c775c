/* Tests of the durable subscription manager's DS table on SQLite: rows
 * written on change (INSERT once, UPDATE after), read back by a later
 * subscription of the same name, hand-made rows that must be refused, the
 * bound on the stored intervals, the synchronization that deletes the rows
 * of unknown names, and the database half's walks over rows. */
#include "writer_history/WriterHistoryDurableSubscriptionManagerOdbc.h"

#include "writer_history/WriterHistoryOdbcSchema.h"
#include "writer_history/WriterHistoryOdbcTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;

namespace {

const MIGRtpsGuid OWN = {1, 2, 3, 0x102};
const MIGRtpsGuid OTHER = {8, 8, 8, 0x102};

using Intervals = std::vector<std::pair<int64_t, int64_t>>;

Intervals intervals(REDASequenceNumberIntervalList *l)
{
    Intervals out;
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(l);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(l)) {
        out.emplace_back(REDASequenceNumber_toInt64(&i->first),
                         REDASequenceNumber_toInt64(&i->last));
    }
    return out;
}

/* The GUID as the table holds it. */
std::string guidLiteral(const MIGRtpsGuid &g) { return whodbc::binaryLiteral(&g, sizeof g); }

class DurSubTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        dsn_ = sources_.addSqlite("ds" + std::to_string(++counter));
        setUpOn({{"dsn", dsn_}}, 2048);
    }
    /* The history on the data source of attributes, its DS table's interval
     * column of columnSize octets, and the virtual writer list. */
    void setUpOn(const whodbc::Pairs &attributes, uint32_t columnSize)
    {
        h_ = harness_.history(attributes, whodbc::suffixFor(7));
        ASSERT_NE(nullptr, h_);
        h_->durableSubscriptionMaxIntervals = columnSize;
        ASSERT_TRUE(WriterHistoryOdbcPlugin_createDurSubTable(h_));
        list_ = WriterHistoryVirtualWriterList_new(1, 1, &OWN, &OWN, nullptr, 64, 4, 1, -1, nullptr,
                                                   1, 1);
        ASSERT_NE(nullptr, list_);
        REDAFastBufferPoolProperty pp = {{4, -1, -1}, 0, 0, 0};
        pool_ = REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &pp);
        ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description_, 8, 4));
        message_ = REDASequenceNumberIntervalList_new(&description_, pool_, nullptr, 0);
    }
    void TearDown() override
    {
        if (h_ == nullptr) return;
        WriterHistoryDurableSubscriptionManager_delete(m_);
        REDASequenceNumberIntervalList_delete(message_);
        WriterHistoryVirtualWriterList_delete(list_);
        REDASkiplist_deleteDefaultAllocator(&description_);
        REDAFastBufferPool_delete(pool_);
    }
    /* A manager on the table (the previous one is deleted first, as after
     * a restart). */
    WriterHistoryDurableSubscriptionManager *open(int32_t maxIntervals = 2048)
    {
        WriterHistoryDurableSubscriptionManager_delete(m_);
        WriterHistoryDurableSubscriptionManagerProperty p = {4, 64, maxIntervals, OWN};
        m_ =
            WriterHistoryDurableSubscriptionManager_new(&p, list_, h_->tableSuffix, h_->connection);
        return m_;
    }
    /* The history commits the rows; the tests do it here. */
    void commit()
    {
        const WriterHistoryOdbcConnection *c = h_->connection;
        ASSERT_TRUE(SQL_SUCCEEDED(
            c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT)));
    }
    std::vector<std::string> query(const std::string &sql) { return whodbc::query(h_, sql); }
    void execute(const std::string &sql) { EXPECT_EQ(1, whodbc::execute(h_, sql)) << sql; }
    std::string table() const { return std::string("DS") + h_->tableSuffix; }
    /* One application acknowledgment of OTHER by a member of name. */
    int appAck(const char *name, const Intervals &acked)
    {
        REDASequenceNumberIntervalList_clear(message_);
        for (const auto &i : acked) {
            const REDASequenceNumber f = REDASequenceNumber_fromInt64(i.first);
            const REDASequenceNumber l = REDASequenceNumber_fromInt64(i.second);
            REDASequenceNumberIntervalList_assertInterval(message_, nullptr, &f, &l, nullptr,
                                                          nullptr);
        }
        WriterHistoryRemoteReader r = member(name);
        return WriterHistoryDurableSubscriptionManager_updateDurSubAckState(m_, nullptr, &r, &OTHER,
                                                                            nullptr, message_);
    }
    int protocolAck(const char *name, int64_t first, int64_t last)
    {
        const REDASequenceNumber range[2] = {REDASequenceNumber_fromInt64(first),
                                             REDASequenceNumber_fromInt64(last)};
        WriterHistoryRemoteReader r = member(name);
        return WriterHistoryDurableSubscriptionManager_updateDurSubAckState(m_, nullptr, &r, &OWN,
                                                                            range, nullptr);
    }
    static WriterHistoryRemoteReader member(const char *name)
    {
        WriterHistoryRemoteReader r = {};
        r.hasDurableSubscription = 1;
        std::strncpy(r.durableSubscriptionName, name, sizeof r.durableSubscriptionName - 1);
        return r;
    }
    WriterHistoryDurableSubscriptionVirtualWriter *record(WriterHistoryDurableSubscription *s,
                                                          const MIGRtpsGuid &g)
    {
        return WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(m_, s, &g);
    }

    OdbcDataSources sources_;
    std::string dsn_;
    Harness harness_;
    WriterHistoryOdbc *h_ = nullptr;
    WriterHistoryVirtualWriterList *list_ = nullptr;
    WriterHistoryDurableSubscriptionManager *m_ = nullptr;
    REDAFastBufferPool *pool_ = nullptr;
    REDASkiplistDescription description_ = {};
    REDASequenceNumberIntervalList *message_ = nullptr;
};

TEST_F(DurSubTableTest, ChangesAreWrittenOnceAndReadBackAfterARestart)
{
    ASSERT_NE(nullptr, open());
    WriterHistoryDurableSubscription *a =
        WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1);
    ASSERT_NE(nullptr, a);
    EXPECT_TRUE(query("SELECT COUNT(*) FROM " + table()) == std::vector<std::string>{"0"})
        << "a new subscription has no row until a change";
    ASSERT_EQ(1, appAck("a", {{1, 5}}));
    ASSERT_EQ(1, appAck("a", {{7, 9}}));
    ASSERT_EQ(1, protocolAck("a", 1, 4));
    ASSERT_EQ(1, appAck("a", {{2, 3}})) << "no effect: no write";
    commit();
    /* One row per virtual writer, updated in place. */
    EXPECT_EQ((std::vector<std::string>{"a|32|0", "a|0|4"}),
              query("SELECT ds_name || '|' || COALESCE(length(ack_sn_interval_list),0) || '|' || "
                    "last_proto_ack_sn FROM " +
                    table() + " ORDER BY last_proto_ack_sn"));
    EXPECT_EQ(1, record(a, OTHER)->persisted);

    ASSERT_NE(nullptr, open());
    a = WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1);
    ASSERT_NE(nullptr, a);
    WriterHistoryDurableSubscriptionVirtualWriter *other = record(a, OTHER);
    WriterHistoryDurableSubscriptionVirtualWriter *own = record(a, OWN);
    ASSERT_TRUE(other != nullptr && own != nullptr) << "both rows read back";
    EXPECT_EQ((Intervals{{1, 5}, {7, 9}}), intervals(&other->acknowledged));
    EXPECT_EQ(4, REDASequenceNumber_toInt64(&own->lastProtocolAckSn));
    EXPECT_EQ(4, REDASequenceNumber_toInt64(&a->lastProtocolAckSn));
    EXPECT_TRUE(other->persisted && own->persisted);
    /* The restored levels count: with quorum 1 the next range extends it. */
    ASSERT_EQ(1, protocolAck("a", 5, 6));
    EXPECT_EQ(6, REDASequenceNumber_toInt64(&own->lastProtocolAckSn));
    ASSERT_EQ(1, appAck("a", {{6, 6}}));
    commit();
    EXPECT_EQ((std::vector<std::string>{"16|0", "0|6"}),
              query("SELECT COALESCE(length(ack_sn_interval_list),0) || '|' || "
                    "last_proto_ack_sn FROM " +
                    table() + " ORDER BY last_proto_ack_sn"))
        << "UPDATEd, not INSERTed again; [1,9] merged into one interval";
}

/* A row whose INSERT the history's transaction took back (a rollback
 * after a later failure) is written again by the next change. */
TEST_F(DurSubTableTest, ARowRolledBackIsInsertedAgain)
{
    ASSERT_NE(nullptr, open());
    ASSERT_NE(nullptr, WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1));
    ASSERT_EQ(1, appAck("a", {{1, 5}}));
    WriterHistoryOdbcPlugin_rollbackTx(h_->connection);
    ASSERT_EQ(1, appAck("a", {{6, 8}}));
    commit();
    EXPECT_EQ((std::vector<std::string>{"a|16"}),
              query("SELECT ds_name || '|' || length(ack_sn_interval_list) FROM " + table()))
        << "the state [1,8] is in the table";
}

TEST_F(DurSubTableTest, StoredIntervalsAreCutAtTheLastWholeInterval)
{
    ASSERT_NE(nullptr, open(40)); /* room for two 16-byte intervals */
    ASSERT_NE(nullptr, WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1));
    ASSERT_EQ(1, appAck("a", {{1, 1}, {3, 3}, {5, 5}}));
    commit();
    WriterHistoryDurableSubscription *a =
        WriterHistoryDurableSubscriptionManager_findDurSub(m_, "a");
    EXPECT_EQ((Intervals{{1, 1}, {3, 3}, {5, 5}}), intervals(&record(a, OTHER)->acknowledged))
        << "memory keeps every interval";
    EXPECT_EQ((std::vector<std::string>{"32"}),
              query("SELECT length(ack_sn_interval_list) FROM " + table()));
    ASSERT_NE(nullptr, open(40));
    a = WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ((Intervals{{1, 1}, {3, 3}}), intervals(&record(a, OTHER)->acknowledged));
}

/* Hand-made rows for OTHER of subscription "a": the interval column and
 * whether the subscription may be created from it. */
TEST_F(DurSubTableTest, RowsReadBackAreCheckedBeforeUse)
{
    struct Case {
        const char *what;
        std::string intervals; /* SQL value */
        int64_t lastProtocolAckSn;
        bool created;
        Intervals acknowledged;
    };
    const Case cases[] = {
        {"NULL intervals, SN 0", "NULL", 0, true, {}},
        {"[2,4], SN 3", "X'00000000020000000000000004000000'", 3, true, {{2, 4}}},
        {"half an interval", "X'0000000000000000'", 0, false, {}},
        {"longer than the column", "X'" + std::string(2 * 48, '0') + "'", 0, false, {}},
        {"first after last", "X'00000000050000000000000001000000'", 0, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        execute("DELETE FROM " + table());
        execute("INSERT INTO " + table() +
                " (ds_name,dw_virtual_guid,last_proto_ack_sn,ack_sn_interval_list) VALUES ('a'," +
                guidLiteral(OTHER) + "," + std::to_string(c.lastProtocolAckSn) + "," + c.intervals +
                ")");
        ASSERT_NE(nullptr, open(32));
        LogCapture capture;
        WriterHistoryDurableSubscription *a =
            WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1);
        EXPECT_EQ(c.created, a != nullptr);
        if (!c.created) {
            EXPECT_TRUE(capture.contains("restore dur sub state"));
            EXPECT_EQ(nullptr, WriterHistoryDurableSubscriptionManager_findDurSub(m_, "a"));
            continue;
        }
        WriterHistoryDurableSubscriptionVirtualWriter *r = record(a, OTHER);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(c.acknowledged, intervals(&r->acknowledged));
        EXPECT_EQ(c.lastProtocolAckSn, REDASequenceNumber_toInt64(&r->lastProtocolAckSn));
        EXPECT_EQ(1, r->persisted);
    }
}

TEST_F(DurSubTableTest, SyncDeletesTheRowsOfUnknownNamesOnly)
{
    ASSERT_NE(nullptr, open());
    for (const char *name : {"a", "gone", "b", "old"}) {
        ASSERT_NE(nullptr,
                  WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, name, 1));
        ASSERT_EQ(1, appAck(name, {{1, 2}}));
        ASSERT_EQ(1, protocolAck(name, 1, 3));
    }
    commit();
    ASSERT_NE(nullptr, open());
    WriterHistoryDurableSubscription *a =
        WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1);
    ASSERT_NE(nullptr, WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "b", 1));
    const int64_t before = a->changeCount;
    ASSERT_EQ(1, WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(m_));
    commit();
    EXPECT_EQ((std::vector<std::string>{"a", "a", "b", "b"}),
              query("SELECT ds_name FROM " + table() + " ORDER BY ds_name"));
    EXPECT_EQ(before + 1, a->changeCount);
    /* The deleted rows are gone for good: a new "old" starts empty. */
    WriterHistoryDurableSubscription *old =
        WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "old", 1);
    ASSERT_NE(nullptr, old);
    EXPECT_EQ(nullptr, record(old, OTHER));
    EXPECT_EQ(0, REDASequenceNumber_toInt64(&old->lastProtocolAckSn));
}

/* A manager on the table failing at each allocation of its creation (its lists and pools,
 * then the statements and buffers of its database half): NULL, logged, nothing kept. */
TEST_F(DurSubTableTest, AllocationFailureSweepOfTheCreationWithItsTable)
{
    WriterHistoryDurableSubscriptionManagerProperty p = {4, 64, 2048, OWN};
    const int made = jixtest::sweepAllocationFailures(
        "durable subscription manager",
        [&] {
            return WriterHistoryDurableSubscriptionManager_new(&p, list_, h_->tableSuffix,
                                                               h_->connection);
        },
        [](WriterHistoryDurableSubscriptionManager *m) {
            WriterHistoryDurableSubscriptionManager_delete(m);
        },
        jixtest::FailureLog::Required);
    EXPECT_GT(made, 3);
}

/* Rows of four names, "a" and "b" known again after a restart: the pool of the walk's
 * unknown names is empty, so the synchronization grows it. A synchronization failing at
 * each allocation deletes no row and fails; the next one deletes the rows of the unknown
 * names only. */
TEST_F(DurSubTableTest, AllocationFailureSweepOfTheSyncDeletesNothing)
{
    const std::string names = "SELECT ds_name FROM " + table() + " ORDER BY ds_name";
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("sync", 100, jixtest::SweptThreads::Calling);
         sweep.next();) {
        execute("DELETE FROM " + table());
        commit();
        ASSERT_NE(nullptr, open());
        for (const char *name : {"a", "gone", "b", "old"}) {
            ASSERT_NE(nullptr,
                      WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, name, 1));
            ASSERT_EQ(1, appAck(name, {{1, 2}}));
            ASSERT_EQ(1, protocolAck(name, 1, 3));
        }
        commit();
        ASSERT_NE(nullptr, open());
        ASSERT_NE(nullptr,
                  WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1));
        ASSERT_NE(nullptr,
                  WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "b", 1));
        LogCapture log;
        sweep.arm();
        const int ok = WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(m_);
        if (!sweep.disarm()) {
            ++failures;
            EXPECT_EQ(0, ok) << sweep.step();
            commit();
            EXPECT_EQ(8u, query(names).size()) << sweep.step();
            ASSERT_EQ(1, WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(m_))
                << sweep.step() << log.text();
        } else {
            EXPECT_EQ(1, ok) << log.text();
        }
        commit();
        EXPECT_EQ((std::vector<std::string>{"a", "a", "b", "b"}), query(names)) << sweep.step();
    }
    EXPECT_GT(failures, 0);
}

/* A subscription asserted again after a restart reads its rows back; an assert failing at
 * each allocation (the subscription, its records and their interval lists) answers NULL and
 * leaves no subscription of the name, and the next assert reads the same state back. */
TEST_F(DurSubTableTest, AllocationFailureSweepOfTheRestoreOfASubscription)
{
    ASSERT_NE(nullptr, open());
    ASSERT_NE(nullptr, WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1));
    ASSERT_EQ(1, appAck("a", {{1, 5}, {7, 9}}));
    ASSERT_EQ(1, protocolAck("a", 1, 4));
    commit();
    const std::string rows =
        "SELECT ds_name, last_proto_ack_sn FROM " + table() + " ORDER BY last_proto_ack_sn";
    const std::vector<std::string> stored = query(rows);
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("assertDurSub", 200, jixtest::SweptThreads::Calling);
         sweep.next();) {
        ASSERT_NE(nullptr, open());
        LogCapture log;
        sweep.arm();
        WriterHistoryDurableSubscription *a =
            WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1);
        if (!sweep.disarm()) {
            ++failures;
            EXPECT_EQ(nullptr, a) << sweep.step();
            EXPECT_EQ(nullptr, WriterHistoryDurableSubscriptionManager_findDurSub(m_, "a"))
                << sweep.step();
            a = WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1);
        }
        ASSERT_NE(nullptr, a) << sweep.step() << log.text();
        WriterHistoryDurableSubscriptionVirtualWriter *other = record(a, OTHER);
        WriterHistoryDurableSubscriptionVirtualWriter *own = record(a, OWN);
        ASSERT_TRUE(other != nullptr && own != nullptr) << sweep.step();
        EXPECT_EQ((Intervals{{1, 5}, {7, 9}}), intervals(&other->acknowledged)) << sweep.step();
        EXPECT_EQ(4, REDASequenceNumber_toInt64(&own->lastProtocolAckSn)) << sweep.step();
        EXPECT_EQ(4, REDASequenceNumber_toInt64(&a->lastProtocolAckSn)) << sweep.step();
        commit();
        EXPECT_EQ(stored, query(rows)) << sweep.step();
    }
    EXPECT_GT(failures, 0);
}

/* The first acknowledgment of a virtual writer makes the subscription's record of it and
 * reads its row; one failing at each allocation (the record, its lists and levels, the
 * virtual writer, the row) fails and leaves the table as it was, and the next one applies. */
TEST_F(DurSubTableTest, AllocationFailureSweepOfAFirstAcknowledgmentFailsIt)
{
    const std::string rows = "SELECT COUNT(*) FROM " + table();
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("first acknowledgment", 200,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        execute("DELETE FROM " + table());
        commit();
        ASSERT_NE(nullptr, open());
        WriterHistoryDurableSubscription *a =
            WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1);
        ASSERT_NE(nullptr, a);
        LogCapture log;
        sweep.arm();
        const int ok = appAck("a", {{1, 5}});
        if (!sweep.disarm()) {
            ++failures;
            EXPECT_EQ(0, ok) << sweep.step() << log.text();
            commit();
            EXPECT_EQ((std::vector<std::string>{"0"}), query(rows)) << sweep.step();
            ASSERT_EQ(1, appAck("a", {{1, 5}})) << sweep.step() << log.text();
        } else {
            EXPECT_EQ(1, ok) << log.text();
        }
        commit();
        ASSERT_NE(nullptr, record(a, OTHER)) << sweep.step();
        EXPECT_EQ((Intervals{{1, 5}}), intervals(&record(a, OTHER)->acknowledged)) << sweep.step();
        EXPECT_EQ((std::vector<std::string>{"1"}), query(rows)) << sweep.step();
    }
    EXPECT_GT(failures, 0);
}

/* What the database half's walks hand over: the rows of one subscription
 * (stopped after stopAfter rows, 0: never) and the names of the table. */
struct RowCollector {
    std::vector<MIGRtpsGuid> guids;
    std::vector<std::string> names;
    size_t stopAfter = 0;
    std::string known; /* the one name known ("" : none) */
    static int onRow(void *context, const MIGRtpsGuid *guid)
    {
        RowCollector *c = static_cast<RowCollector *>(context);
        c->guids.push_back(*guid);
        return c->stopAfter == 0 || c->guids.size() < c->stopAfter;
    }
    static int isKnown(void *context, const char *name)
    {
        RowCollector *c = static_cast<RowCollector *>(context);
        c->names.emplace_back(name);
        return c->known == name;
    }
    bool saw(const MIGRtpsGuid &g) const
    {
        for (const MIGRtpsGuid &x : guids) {
            if (MIGRtpsGuid_compare(&x, &g) == 0) return true;
        }
        return false;
    }
};

/* Two subscriptions "a" and "b", each with the rows of OWN and OTHER. */
class DurSubRowWalkTest : public DurSubTableTest {
protected:
    void SetUp() override
    {
        DurSubTableTest::SetUp();
        ASSERT_NE(nullptr, open());
        for (const char *name : {"a", "b"}) {
            ASSERT_NE(nullptr,
                      WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, name, 1));
            ASSERT_EQ(1, appAck(name, {{1, 2}}));
            ASSERT_EQ(1, protocolAck(name, 1, 3));
        }
        commit();
    }
};

TEST_F(DurSubRowWalkTest, EachRowIsHandedOverAndAStoppedWalkFailsAndClosesItsCursor)
{
    WriterHistoryDurableSubscription *a =
        WriterHistoryDurableSubscriptionManager_findDurSub(m_, "a");
    ASSERT_NE(nullptr, a);
    const struct {
        size_t stopAfter;
        int result;
        size_t seen;
    } cases[] = {{0, 1, 2}, {1, 0, 1}, {2, 0, 2}, {0, 1, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stopAfter);
        RowCollector rows;
        rows.stopAfter = c.stopAfter;
        const WriterHistoryDurableSubscriptionRowVisitor visitor = {&rows, RowCollector::onRow};
        EXPECT_EQ(c.result,
                  WriterHistoryDurableSubscriptionManager_visitDurSubRows(m_, a, &visitor));
        ASSERT_EQ(c.seen, rows.guids.size());
        if (c.seen == 2) {
            EXPECT_TRUE(rows.saw(OWN) && rows.saw(OTHER));
        }
        /* The walk closed its cursor, stopped or not: the next one reads again. */
        RowCollector again;
        const WriterHistoryDurableSubscriptionRowVisitor all = {&again, RowCollector::onRow};
        EXPECT_EQ(1, WriterHistoryDurableSubscriptionManager_visitDurSubRows(m_, a, &all));
        EXPECT_EQ(2u, again.guids.size());
    }
}

TEST_F(DurSubRowWalkTest, TheNameWalkAsksOncePerNameAndDeletesOnlyWhatIsNotKnown)
{
    RowCollector names;
    names.known = "b";
    const WriterHistoryDurableSubscriptionNameVisitor visitor = {&names, RowCollector::isKnown};
    ASSERT_EQ(1, WriterHistoryDurableSubscriptionManager_deleteUnknownDurSubRows(m_, &visitor));
    commit();
    std::sort(names.names.begin(), names.names.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), names.names);
    EXPECT_EQ((std::vector<std::string>{"b", "b"}),
              query("SELECT ds_name FROM " + table() + " ORDER BY ds_name"));
}

/* The same table on the private MariaDB and PostgreSQL servers: there the
 * column's length is enforced, so a list longer than the column must be cut
 * at a whole interval before it is written. */
class DurSubServerTableTest
        : public DurSubTableTest,
          public ::testing::WithParamInterface<jixtest::PrivateDatabaseServer::Kind> {
protected:
    void SetUp() override
    {
        db_.reset(new whodbc::ServerDatabase(GetParam()));
        if (db_->server == nullptr) GTEST_SKIP() << db_->whyNot;
        setUpOn(db_->attributes(), 40);
    }
    void TearDown() override
    {
        if (h_ == nullptr) return;
        DurSubTableTest::TearDown();
        /* Its connection goes before the server's driver is unloaded. */
        harness_.drop(h_);
        h_ = nullptr;
    }
    std::unique_ptr<whodbc::ServerDatabase> db_;
};

TEST_P(DurSubServerTableTest, RowsPersistCutAtWholeIntervalsRestoreAndSync)
{
    ASSERT_NE(nullptr, open(40)); /* the column holds two 16-byte intervals */
    ASSERT_NE(nullptr, WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1));
    ASSERT_NE(nullptr,
              WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "gone", 1));
    ASSERT_EQ(1, appAck("a", {{1, 1}, {3, 3}, {5, 5}}));
    ASSERT_EQ(1, appAck("gone", {{1, 2}}));
    ASSERT_EQ(1, protocolAck("a", 1, 4));
    ASSERT_EQ(1, appAck("a", {{7, 7}})) << "UPDATE of the row written before";
    commit();
    EXPECT_EQ((std::vector<std::string>{"32", "16"}),
              query("SELECT OCTET_LENGTH(ack_sn_interval_list) FROM " + table() +
                    " WHERE ack_sn_interval_list IS NOT NULL ORDER BY ds_name"));

    ASSERT_NE(nullptr, open(40));
    WriterHistoryDurableSubscription *a =
        WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, record(a, OTHER));
    EXPECT_EQ((Intervals{{1, 1}, {3, 3}}), intervals(&record(a, OTHER)->acknowledged));
    ASSERT_NE(nullptr, record(a, OWN));
    EXPECT_EQ(4, REDASequenceNumber_toInt64(&record(a, OWN)->lastProtocolAckSn));
    ASSERT_EQ(1, WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(m_));
    commit();
    EXPECT_EQ((std::vector<std::string>{"a", "a"}),
              query("SELECT ds_name FROM " + table() + " ORDER BY ds_name"));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DurSubServerTableTest,
    ::testing::Values(jixtest::PrivateDatabaseServer::MARIADB,
                      jixtest::PrivateDatabaseServer::POSTGRESQL),
    [](const ::testing::TestParamInfo<jixtest::PrivateDatabaseServer::Kind> &i) {
        return i.param == jixtest::PrivateDatabaseServer::MARIADB ? std::string("MariaDB")
                                                                  : std::string("PostgreSQL");
    });

}  // namespace
