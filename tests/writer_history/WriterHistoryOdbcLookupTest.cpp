/* The read side of the database history on SQLite (a WAL file per test, through the ODBC
 * fake wrapping the real driver manager so statements can be counted and failures injected),
 * with in_memory_state 0 and 1: the first available SN and its sample information, finding a
 * sample (empty table, gaps, a deleted first available SN, cached samples that left, the
 * lifespan boundary, application and durable acknowledgment limits), a remote reader's own
 * cursor over a far gap, the sample iterations, loans and the refusals of a failed history. */
#include "writer_history/WriterHistoryOdbcLookup.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"
#include "writer_history/WriterHistoryOdbcOperations.h"
#include "writer_history/WriterHistoryOdbcSample.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using jixtest::OdbcDataSources;
using jixtest::OdbcFake;
using jixtest::OdbcFakeAnswer;
using whodbc::Harness;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

const REDASequenceNumber SN_UNKNOWN = {-1, 0xFFFFFFFFu};

REDASequenceNumber sn(int64_t value) { return REDASequenceNumber_fromInt64(value); }

int64_t value(const REDASequenceNumber &s) { return REDASequenceNumber_toInt64(&s); }

/* One history of a keyed or keyless writer on its own SQLite file, in_memory_state as given. */
class LookupFixture {
public:
    explicit LookupFixture(int inMemoryState, bool keyed = false, const char *name = "lookup",
                           whodbc::ServerDatabase *server = nullptr, const whodbc::Pairs &more = {})
            : writer_(keyed), server_(server)
    {
        /* the first value of a name counts: more before the defaults */
        whodbc::Pairs pairs = more;
        pairs.insert(pairs.end(),
                     {{"restore", "0"}, {"in_memory_state", std::to_string(inMemoryState)}});
        if (server != nullptr) {
            /* the server's database, through the fake the server support set up */
            pairs = server->attributes(pairs);
            pairs.push_back({"cleanup_on_destroy", "1"});
        } else {
            /* A name of its own: the driver manager remembers data sources by name. */
            static int counter = 0;
            sources_.reset(new OdbcDataSources);
            dsn_ = sources_->addSqlite(std::string(name) + std::to_string(++counter));
            EXPECT_EQ(DLDRIVEROdbc_load(&real_, "libodbc.so"), 1);
            OdbcFake::instance().reset(&real_);
            pairs.push_back({"dsn", dsn_});
            pairs.push_back({"driver_ptr", OdbcFake::instance().pointerText()});
        }
        writer_.property.maxSamplesPerInstance = -1;
        harness_ = new Harness;
        const int rc = whodbc::createHistory(*harness_, writer_, pairs, &h);
        EXPECT_EQ(rc, WRITERHISTORY_RETCODE_OK);
        base = harness_->base;
        table = std::string("WS") + (h != nullptr ? h->tableSuffix : "");
    }
    ~LookupFixture()
    {
        if (h != nullptr) {
            for (SQLHSTMT s : readerStatements_) h->connection->driver.SQLFreeStmt(s, SQL_DROP);
            h->remoteReaderManager = nullptr;
            h->durableSubscriptionManager = nullptr;
            h->virtualWriterList = nullptr;
            h->failed = 0;
            whodbc::destroyHistory(*harness_, h);
        }
        if (subscriptions_ != nullptr)
            WriterHistoryDurableSubscriptionManager_delete(subscriptions_);
        if (readers_ != nullptr) WriterHistoryRemoteReaderManager_delete(readers_);
        if (list_ != nullptr) WriterHistoryVirtualWriterList_delete(list_);
        delete harness_;
        if (server_ != nullptr) return;
        OdbcFake::instance().reset();
        DLDRIVEROdbc_unload(&real_);
    }
    LookupFixture(const LookupFixture &) = delete;

    /* Inserts rows of the SNs first..last (state, durack as given) and settles the history as
     * if its add path had written them: next SN after the last, first available unknown,
     * and with in-memory state one sample-information entry per row. */
    void stage(const std::vector<int64_t> &sns, int state = 1, int durack = 0)
    {
        for (int64_t s : sns)
            ASSERT_TRUE(
                whodbc::execute(h, whodbc::sampleRowSql(table, s, state, durack, !h->keyless)))
                << s;
        count(static_cast<int>(sns.size()));
        settle(sns);
    }
    /* Inserts the rows first..last in one statement. */
    void stageRange(int64_t first, int64_t last)
    {
        const std::string row = whodbc::sampleRowSql(table, 0, 1, 0, !h->keyless);
        /* "... VALUES (0,-1,0,..." becomes a select over a counter. */
        std::string select = row.substr(row.find("VALUES (") + 8);
        select = select.substr(0, select.size() - 1);
        select.replace(0, 6, "x,-1,x");
        const std::string head = row.substr(0, row.find(" VALUES"));
        ASSERT_TRUE(
            whodbc::execute(h, head + " WITH RECURSIVE c(x) AS (SELECT " + std::to_string(first) +
                                   " UNION ALL SELECT x+1 FROM c WHERE x<" + std::to_string(last) +
                                   ") SELECT " + select + " FROM c"));
        count(static_cast<int>(last - first + 1));
        settle({last}, false);
        if (h->inMemoryState)
            for (int64_t s = first; s <= last; ++s) addInfo(s);
    }
    /* The counters of n more rows in state 1, not durably acknowledged (by -1: n fewer). */
    void count(int n)
    {
        h->sampleCount += n;
        h->statistics.sampleCount = h->sampleCount;
        h->nonReclaimableSamples += n;
        h->protocolUnackedSamples += n;
        if (h->keyless) {
            h->scratchInstance->sampleCount += n;
            h->scratchInstance->nonReclaimableSampleCount += n;
        }
    }
    void settle(const std::vector<int64_t> &sns, bool withInfo = true)
    {
        int64_t last = 0;
        for (int64_t s : sns) last = s > last ? s : last;
        h->nextSn = sn(last + 1);
        h->lastAvailableSn = sn(last);
        h->firstAvailableSn = SN_UNKNOWN;
        if (!h->inMemoryState || !withInfo) return;
        for (int64_t s : sns) addInfo(s);
    }
    /* Deletes rows behind the history's back, as a purge that has not told it yet. */
    void dropRows(const std::string &where)
    {
        const int64_t before = std::stoll(whodbc::query(h, "SELECT COUNT(*) FROM " + table)[0]);
        ASSERT_TRUE(whodbc::execute(h, "DELETE FROM " + table + " WHERE " + where));
        const int64_t after = std::stoll(whodbc::query(h, "SELECT COUNT(*) FROM " + table)[0]);
        count(static_cast<int>(after - before));
    }
    /* What the reclamation does to a lent sample that leaves: row deleted, record unstored. */
    void leave(WriterHistoryOdbcSample *s)
    {
        ASSERT_TRUE(whodbc::execute(
            h, "DELETE FROM " + table + " WHERE sn=" + std::to_string(value(s->sn))));
        s->sampleState = WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED;
        s->stored = 0;
        s->isAppack = s->isDurack = 1;
        --h->nonReclaimableSamples;
        --h->protocolUnackedSamples;
        ++h->unstoredSampleCount;
        ++s->instance->unstoredSamples;
        --s->instance->nonReclaimableSampleCount;
    }
    void addInfo(int64_t s)
    {
        auto *e = static_cast<WriterHistoryOdbcSampleInfo *>(
            REDAFastBufferPool_getBuffer(h->sampleInfoPool));
        ASSERT_NE(e, nullptr);
        std::memset(e, 0, sizeof *e);
        e->sn = sn(s);
        REDAInlineList_addNodeToBackEA(&h->sampleInfoList, &e->historyNode);
    }
    std::vector<int64_t> infoSns() const
    {
        std::vector<int64_t> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->sampleInfoList); n != nullptr;
             n = REDAInlineListNode_getNext(n))
            out.push_back(value(reinterpret_cast<WriterHistoryOdbcSampleInfo *>(n)->sn));
        return out;
    }

    /* The result of one lookup. */
    struct Found {
        int rc = -1;
        WriterHistoryOdbcSample *sample = nullptr;
        int64_t first = -2, next = -2, firstCopy = -2, nextCopy = -2;
    };
    Found find(int64_t s, const MIGRtpsGuid *reader = nullptr, const JIXNtpTime *now = nullptr)
    {
        Found f;
        void *out = reinterpret_cast<void *>(0x1);
        REDASequenceNumber a = SN_UNKNOWN, b = SN_UNKNOWN, c = SN_UNKNOWN, d = SN_UNKNOWN;
        const REDASequenceNumber requested = sn(s);
        f.rc = base->findSample(base, &out, &a, &b, &c, &d, h, 0, &requested, reader, now);
        f.sample = static_cast<WriterHistoryOdbcSample *>(out);
        f.first = value(a);
        f.next = value(b);
        f.firstCopy = value(c);
        f.nextCopy = value(d);
        return f;
    }
    int giveBack(WriterHistoryOdbcSample *s, int *removed = nullptr,
                 const JIXNtpTime *now = nullptr)
    {
        int r = 0;
        return base->returnSampleLoan(base, removed != nullptr ? removed : &r, h, s, now);
    }
    int64_t firstAvailable()
    {
        REDASequenceNumber a = SN_UNKNOWN, b = SN_UNKNOWN;
        EXPECT_EQ(base->getFirstAvailableSn(base, &a, &b, h, 1, nullptr), 0);
        EXPECT_EQ(value(a), value(b));
        return value(a);
    }
    int executes() { return OdbcFake::instance().count("SQLExecute"); }

    /* A remote-reader manager (and, with a subscription name, a durable-subscription
     * manager) attached to the history, with one reader; its first SN not acknowledged at
     * application level is what the manager's counter holds. */
    WriterHistoryRemoteReader *attachReader(const MIGRtpsGuid &guid, int appAck,
                                            const char *subscription, bool withCursor)
    {
        if (list_ == nullptr) {
            list_ = WriterHistoryVirtualWriterList_new(1, 1, &writer_.guid, &writer_.guid, nullptr,
                                                       64, 4, 1, -1, nullptr, 1, 1);
            WriterHistoryRemoteReaderManagerProperty p = {8, 8, 4, 64};
            readers_ = WriterHistoryRemoteReaderManager_new(&p, list_, nullptr, &writer_.guid,
                                                            nullptr, &appAckCounter);
            EXPECT_NE(readers_, nullptr);
            h->remoteReaderManager = readers_;
        }
        if (subscription != nullptr && subscriptions_ == nullptr) {
            WriterHistoryDurableSubscriptionManagerProperty p{};
            p.maxVirtualWriters = 4;
            p.maxSamples = 64;
            p.virtualWriterGuid = writer_.guid;
            subscriptions_ =
                WriterHistoryDurableSubscriptionManager_new(&p, list_, nullptr, nullptr);
            EXPECT_NE(subscriptions_, nullptr);
            h->durableSubscriptionManager = subscriptions_;
        }
        int reason = 0, known = 0;
        WriterHistoryRemoteReader *r = WriterHistoryRemoteReaderManager_assertRemoteReader(
            readers_, &reason, &known, nullptr, &guid, subscription, appAck);
        EXPECT_NE(r, nullptr);
        if (r != nullptr && withCursor) {
            EXPECT_TRUE(
                WriterHistoryOdbcPlugin_createFindSampleStatement(h, &r->sampleStatement, 0));
            readerStatements_.push_back(r->sampleStatement);
            r->sampleCursorOpen = 0;
            r->lastSelectedSn = sn(0);
        }
        return r;
    }
    WriterHistoryVirtualWriterList *list() { return list_; }
    WriterHistoryDurableSubscription *subscription(const char *name)
    {
        int existed = 0;
        return WriterHistoryDurableSubscriptionManager_assertDurSub(subscriptions_, &existed, name,
                                                                    1);
    }

    WriterHistoryOdbc *h = nullptr;
    VEXA_WriterHistory_Plugin *base = nullptr;
    std::string table;
    REDASequenceNumber appAckCounter = {0, 1};

private:
    std::unique_ptr<OdbcDataSources> sources_; /* SQLite only: it sets the data-source file */
    std::string dsn_;
    DLDRIVEROdbc real_{};
    Writer writer_;
    Harness *harness_ = nullptr;
    WriterHistoryVirtualWriterList *list_ = nullptr;
    WriterHistoryRemoteReaderManager *readers_ = nullptr;
    WriterHistoryDurableSubscriptionManager *subscriptions_ = nullptr;
    std::vector<SQLHSTMT> readerStatements_;
    whodbc::ServerDatabase *server_ = nullptr;
};

class LookupTest : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(InMemoryState, LookupTest, ::testing::Values(0, 1));

}  // namespace

TEST(WriterHistoryOdbcLookupDistanceTest, FarMeansMoreThanAThousandIn64Bits)
{
    struct Case {
        REDASequenceNumber x, y;
        int far;
    };
    const Case cases[] = {
        {{0, 1}, {0, 1000}, 0}, /* 1000 apart counting both ends */
        {{0, 1}, {0, 1001}, 1},
        {{0, 5}, {0, 5}, 0},           /* not below */
        {{0, 900}, {0, 5}, 0},         /* above */
        {{0, 0xFFFFFC19u}, {1, 0}, 0}, /* 1000 across the high word */
        {{0, 0xFFFFFC17u}, {1, 0}, 1}, /* 1002 across the high word */
        {{0, 10}, {1, 10}, 1},
        {{-1, 0xFFFFFFFFu}, {0, 998}, 0}, /* from the unknown value */
    };
    for (const Case &c : cases)
        EXPECT_EQ(WriterHistoryOdbc_isFarBelow(&c.x, &c.y), c.far)
            << c.x.high << ":" << c.x.low << " " << c.y.high << ":" << c.y.low;
}

TEST_P(LookupTest, EmptyTableReportsTheNextSnEverywhere)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.h->nextSn = sn(42);
    f.h->firstAvailableSn = SN_UNKNOWN;
    EXPECT_EQ(f.firstAvailable(), 42);
    for (int64_t s : {1, 41, 42, 100}) {
        const auto r = f.find(s);
        EXPECT_EQ(r.rc, WRITERHISTORY_RETCODE_NO_SAMPLE) << s;
        EXPECT_EQ(r.sample, nullptr);
        EXPECT_EQ(r.first, 42) << s;
        EXPECT_EQ(r.next, 42) << s;
        EXPECT_EQ(r.firstCopy, 42);
        EXPECT_EQ(r.nextCopy, 42);
    }
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST_P(LookupTest, FindsStoredSamplesAndReportsTheFollowingStoredSn)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.stage({3, 4, 7, 9});
    EXPECT_EQ(f.firstAvailable(), 3);
    struct Case {
        int64_t s;
        int rc;
        int64_t next;
    };
    const Case cases[] = {{3, 0, 4}, {4, 0, 7}, {5, 7, 7}, {7, 0, 9}, {9, 0, 10}, {12, 7, 10}};
    std::vector<WriterHistoryOdbcSample *> lent;
    for (const Case &c : cases) {
        const auto r = f.find(c.s);
        EXPECT_EQ(r.rc, c.rc) << c.s;
        EXPECT_EQ(r.next, c.next) << c.s;
        EXPECT_EQ(r.first, 3) << c.s;
        if (r.rc != 0) continue;
        ASSERT_NE(r.sample, nullptr);
        EXPECT_EQ(value(r.sample->sn), c.s);
        EXPECT_EQ(r.sample->loanCount, 1);
        EXPECT_EQ(r.sample->stored, 1);
        EXPECT_EQ(r.sample->instance, f.h->scratchInstance);
        lent.push_back(r.sample);
    }
    EXPECT_EQ(f.h->scratchInstance->samplesOnLoan, 4);
    EXPECT_EQ(f.h->scratchInstance->samplesInCache, 4);
    /* A cached sample costs no statement, nor does the next SN when it is cached too. */
    const int before = f.executes();
    const auto again = f.find(3);
    EXPECT_EQ(again.rc, 0);
    EXPECT_EQ(again.sample, lent[0]);
    EXPECT_EQ(again.next, 4);
    EXPECT_EQ(lent[0]->loanCount, 2);
    EXPECT_EQ(f.executes(), before);
    EXPECT_EQ(f.giveBack(again.sample), 0);
    for (WriterHistoryOdbcSample *s : lent) EXPECT_EQ(f.giveBack(s), 0);
    EXPECT_EQ(f.h->scratchInstance->samplesOnLoan, 0);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST_P(LookupTest, AbsentFirstAvailableSnAdvances)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.stage({1, 2, 3});
    EXPECT_EQ(f.firstAvailable(), 1);
    f.dropRows("sn=1");
    const auto r = f.find(1);
    EXPECT_EQ(r.rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(r.first, 2);
    EXPECT_EQ(r.next, 2);
    EXPECT_EQ(f.firstAvailable(), 2);
    if (GetParam()) {
        EXPECT_EQ(f.infoSns(), (std::vector<int64_t>{2, 3}));
    }
    /* An absent SN that is not the first changes nothing. */
    f.dropRows("sn=3");
    EXPECT_EQ(f.find(3).rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(f.firstAvailable(), 2);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST(WriterHistoryOdbcLookupTest, StaleSampleInformationIsDroppedAndTheWalkMovesOn)
{
    LookupFixture f(1);
    ASSERT_NE(f.h, nullptr);
    f.stage({5, 6, 8});
    f.addInfo(9);
    f.h->nextSn = sn(10);
    /* Entries 1 and 2 belong to samples that left before the first available SN. */
    auto *stale1 = static_cast<WriterHistoryOdbcSampleInfo *>(
        REDAFastBufferPool_getBuffer(f.h->sampleInfoPool));
    std::memset(stale1, 0, sizeof *stale1);
    stale1->sn = sn(1);
    REDAInlineList_addNodeToFrontEA(&f.h->sampleInfoList, &stale1->historyNode);
    WriterHistoryOdbcSampleInfo *embedded = &f.h->embeddedSampleInfo;
    embedded->sn = sn(2);
    REDAInlineList_removeNodeEA(&f.h->sampleInfoList, &stale1->historyNode);
    REDAInlineList_addNodeToFrontEA(&f.h->sampleInfoList, &embedded->historyNode);
    REDAInlineList_addNodeToFrontEA(&f.h->sampleInfoList, &stale1->historyNode);
    /* The instance list of the stale entry goes too. */
    REDAInlineList_addNodeToBackEA(&f.h->scratchInstance->sampleInfoList, &stale1->instanceNode);
    f.h->sampleInfoWalk = embedded;
    ASSERT_EQ(f.infoSns(), (std::vector<int64_t>{1, 2, 5, 6, 8, 9}));
    ASSERT_EQ(WriterHistoryOdbc_removeInvalidSampleInfo(f.h), 1);
    EXPECT_EQ(f.infoSns(), (std::vector<int64_t>{5, 6, 8, 9}));
    EXPECT_EQ(REDAInlineList_getSize(&f.h->scratchInstance->sampleInfoList), 0);
    ASSERT_NE(f.h->sampleInfoWalk, nullptr);
    EXPECT_EQ(value(f.h->sampleInfoWalk->sn), 5);
    EXPECT_EQ(embedded->historyNode.inlineList, nullptr);
    /* Advancing past the head takes its entry; past the last the next SN. */
    ASSERT_EQ(WriterHistoryOdbc_advanceFirstAvailableSn(f.h), 1);
    EXPECT_EQ(value(f.h->firstAvailableSn), 6);
    EXPECT_EQ(f.infoSns(), (std::vector<int64_t>{6, 8, 9}));
    EXPECT_EQ(value(f.h->sampleInfoWalk->sn), 6);
    /* A head above the first available SN becomes it, and stays. */
    f.h->firstAvailableSn = sn(7);
    ASSERT_EQ(WriterHistoryOdbc_advanceFirstAvailableSn(f.h), 1);
    EXPECT_EQ(value(f.h->firstAvailableSn), 8);
    EXPECT_EQ(f.infoSns(), (std::vector<int64_t>{8, 9}));
    for (int i = 0; i < 2; ++i) ASSERT_EQ(WriterHistoryOdbc_advanceFirstAvailableSn(f.h), 1);
    EXPECT_EQ(value(f.h->firstAvailableSn), 10);
    EXPECT_EQ(f.infoSns(), std::vector<int64_t>{});
    EXPECT_EQ(f.h->sampleInfoWalk, nullptr);
}

TEST(WriterHistoryOdbcLookupTest, AdvancingWithoutInMemoryStateCountsOnAndKeepsUnknown)
{
    LookupFixture f(0);
    ASSERT_NE(f.h, nullptr);
    f.h->nextSn = {1, 1};
    f.h->firstAvailableSn = {0, 0xFFFFFFFFu};
    ASSERT_EQ(WriterHistoryOdbc_advanceFirstAvailableSn(f.h), 1);
    EXPECT_EQ(f.h->firstAvailableSn.high, 1);
    EXPECT_EQ(f.h->firstAvailableSn.low, 0u);
    ASSERT_EQ(WriterHistoryOdbc_advanceFirstAvailableSn(f.h), 1);
    EXPECT_EQ(value(f.h->firstAvailableSn), value({1, 1}));
    /* Never past the next SN: that sample is yet to be written. */
    ASSERT_EQ(WriterHistoryOdbc_advanceFirstAvailableSn(f.h), 1);
    EXPECT_EQ(value(f.h->firstAvailableSn), value({1, 1}));
    /* Unknown stays unknown rather than turning into SN 0. */
    f.h->firstAvailableSn = SN_UNKNOWN;
    ASSERT_EQ(WriterHistoryOdbc_advanceFirstAvailableSn(f.h), 1);
    EXPECT_EQ(REDASequenceNumber_compare(&f.h->firstAvailableSn, &SN_UNKNOWN), 0);
    f.stage({4, 5});
    EXPECT_EQ(f.firstAvailable(), 4);
}

TEST_P(LookupTest, CachedSamplesThatLeftAreSkipped)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.stage({1, 2, 3, 4, 5});
    WriterHistoryOdbcSample *lent[3];
    for (int i = 0; i < 3; ++i) {
        const auto r = f.find(i + 1);
        ASSERT_EQ(r.rc, 0);
        lent[i] = r.sample;
    }
    /* 1 and 3 left the history (their rows gone) while still lent. */
    f.leave(lent[0]);
    f.leave(lent[2]);
    EXPECT_HISTORY_INVARIANTS(f.h);
    const auto two = f.find(2);
    EXPECT_EQ(two.rc, 0);
    EXPECT_EQ(two.sample, lent[1]);
    EXPECT_EQ(two.next, 4) << "the cached 3 has left";
    const auto three = f.find(3);
    EXPECT_EQ(three.rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(three.sample, nullptr);
    EXPECT_EQ(three.next, 4);
    EXPECT_EQ(lent[2]->loanCount, 1) << "never handed out again";
    const auto one = f.find(1);
    EXPECT_EQ(one.rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(one.first, 2) << "the first available SN moves past it";
    EXPECT_EQ(one.next, 2);
    EXPECT_EQ(f.giveBack(two.sample), 0);
    EXPECT_EQ(f.giveBack(lent[1]), 0);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST_P(LookupTest, LifespanBoundaryOnKindZeroOnly)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    const JIXNtpTime now = {1000, 0x80000000u};
    f.h->property.lifespan = {10, 0x40000000u};
    /* The threshold is {990, 0x40000000}. */
    const int64_t threshold = (int64_t{990} << 32) | 0x40000000;
    f.stage({1, 2, 3, 4});
    const auto set = [&](int64_t s, int64_t stamp, int kind) {
        ASSERT_TRUE(whodbc::execute(
            f.h, "UPDATE " + f.table + " SET writer_timestamp=" + std::to_string(stamp) +
                     ", kind=" + std::to_string(kind) + " WHERE sn=" + std::to_string(s)));
    };
    set(1, threshold + 1, 0); /* just later: alive */
    set(2, threshold + 1, 1); /* unregister: never expires here */
    set(3, 0, 2);             /* dispose, long ago: never expires here */
    set(4, threshold + 1, 0);
    for (int64_t s : {1, 2, 3}) {
        const auto r = f.find(s, nullptr, &now);
        EXPECT_EQ(r.rc, 0) << s;
        if (r.sample != nullptr) {
            EXPECT_EQ(f.giveBack(r.sample, nullptr, &now), 0);
        }
    }
    if (GetParam()) {
        /* With in-memory state the lookup only refuses it; the prune removes it. */
        set(4, threshold, 0);
        const auto r = f.find(4, nullptr, &now);
        EXPECT_EQ(r.rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
        EXPECT_EQ(r.sample, nullptr);
        EXPECT_EQ(r.next, 5);
    }
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST_P(LookupTest, ApplicationAcknowledgingReaderIsKeptWithinItsFirstUnacknowledgedSn)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.stage({3, 4, 5, 6, 7, 8});
    const MIGRtpsGuid reader = {7, 7, 7, 0x107};
    ASSERT_NE(f.attachReader(reader, 1, nullptr, false), nullptr);
    struct Case {
        int64_t f; /* the reader's first SN not acknowledged */
        int64_t s; /* asked for */
        int rc;
        int64_t next;
    };
    const Case cases[] = {
        {6, 4, 7, 6},  /* below F: no sample, F next */
        {6, 6, 0, 7},  /* at F: the sample */
        {6, 7, 0, 8},  /* above F: untouched */
        {20, 5, 7, 9}, /* F beyond the history: its next SN */
        {1, 3, 0, 4},  /* F below everything: untouched */
    };
    for (const Case &c : cases) {
        f.appAckCounter = sn(c.f);
        const auto r = f.find(c.s, &reader);
        EXPECT_EQ(r.rc, c.rc) << c.f << "/" << c.s;
        EXPECT_EQ(r.next, c.next) << c.f << "/" << c.s;
        EXPECT_EQ(r.nextCopy, c.next);
        if (r.sample != nullptr) f.giveBack(r.sample);
    }
    /* F below the first available SN while the next SN is below F... is raised to it. */
    f.dropRows("sn<6");
    f.h->firstAvailableSn = SN_UNKNOWN;
    f.appAckCounter = sn(2);
    const auto r = f.find(1, &reader);
    EXPECT_EQ(r.rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(r.first, 6);
    EXPECT_EQ(r.next, 6);
    EXPECT_FALSE(f.h->failed);
}

TEST_P(LookupTest, DurableSubscriptionMemberStartsAfterItsAcknowledgedSn)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.stage({1, 2, 3, 4, 5});
    const MIGRtpsGuid reader = {6, 6, 6, 0x107};
    ASSERT_NE(f.attachReader(reader, 0, "audit", false), nullptr);
    WriterHistoryDurableSubscription *s = f.subscription("audit");
    ASSERT_NE(s, nullptr);
    s->lastProtocolAckSn = sn(3);
    const auto below = f.find(2, &reader);
    EXPECT_EQ(below.rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(below.next, 4);
    const auto at = f.find(3, &reader);
    EXPECT_EQ(at.rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(at.next, 4);
    const auto after = f.find(4, &reader);
    EXPECT_EQ(after.rc, 0);
    EXPECT_EQ(after.next, 5);
    if (after.sample != nullptr) f.giveBack(after.sample);
    /* Everything acknowledged: the next SN is the history's. */
    s->lastProtocolAckSn = sn(9);
    EXPECT_EQ(f.find(1, &reader).next, 6);
    /* A reader of an unknown subscription is not limited. */
    const MIGRtpsGuid other = {6, 6, 7, 0x107};
    ASSERT_NE(f.attachReader(other, 0, "unknown", false), nullptr);
    const auto free = f.find(1, &other);
    EXPECT_EQ(free.rc, 0);
    EXPECT_EQ(free.next, 2);
    if (free.sample != nullptr) f.giveBack(free.sample);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST_P(LookupTest, ReaderCursorCrossesFarGapsWithFewExecutes)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.stageRange(1, 6000);
    f.h->firstAvailableSn = SN_UNKNOWN;
    EXPECT_EQ(f.firstAvailable(), 1);
    const MIGRtpsGuid guid = {9, 9, 9, 0x107};
    WriterHistoryRemoteReader *reader = f.attachReader(guid, 0, nullptr, true);
    ASSERT_NE(reader, nullptr);
    const auto walk = [&](int64_t from, int64_t to) {
        for (int64_t s = from; s <= to; ++s) {
            const auto r = f.find(s, &guid);
            ASSERT_EQ(r.rc, 0) << s;
            ASSERT_EQ(value(r.sample->sn), s);
            ASSERT_EQ(r.next, s + 1);
            ASSERT_EQ(f.giveBack(r.sample), 0);
        }
    };
    /* Far behind the head: the reader's cursor opens once and serves ten repairs. Each
     * lookup also asks for its next SN (one statement each). */
    int before = f.executes();
    walk(1, 10);
    EXPECT_TRUE(reader->sampleCursorOpen);
    EXPECT_EQ(f.executes() - before, 1 + 10);
    /* A gap of 5000: re-executed from the new SN instead of 5000 fetches. */
    before = f.executes();
    walk(5010, 5012);
    EXPECT_EQ(f.executes() - before, 1 + 3);
    EXPECT_EQ(value(reader->lastSelectedSn), 5012);
    /* A gap of up to 1000 is read forward on the open cursor. */
    before = f.executes();
    walk(5900, 5900);
    EXPECT_EQ(f.executes() - before, 1);
    /* At or below the cursor SN: the general lookup, the cursor left as it is. */
    before = f.executes();
    walk(5000, 5000);
    EXPECT_EQ(f.executes() - before, 2);
    EXPECT_TRUE(reader->sampleCursorOpen);
    EXPECT_EQ(value(reader->lastSelectedSn), 5900);
    /* Used up by the read batch limit (20000 by default, here the table's end): executed
     * once more, then closed when nothing is left. */
    walk(5990, 6000);
    const auto past = f.find(6001, &guid);
    EXPECT_EQ(past.rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(past.next, 6001);
    EXPECT_FALSE(reader->sampleCursorOpen);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST_P(LookupTest, ReaderCursorReportsTheNextStoredSnForAnAbsentOne)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.stage({1, 2, 3, 20, 21});
    f.h->nextSn = sn(3000); /* far from the head */
    const MIGRtpsGuid guid = {9, 9, 8, 0x107};
    WriterHistoryRemoteReader *reader = f.attachReader(guid, 0, nullptr, true);
    ASSERT_NE(reader, nullptr);
    const auto one = f.find(1, &guid);
    ASSERT_EQ(one.rc, 0);
    f.giveBack(one.sample);
    ASSERT_TRUE(reader->sampleCursorOpen);
    /* 5 is not stored: the repair is sent on to 20, not asked for 5 again. */
    const auto five = f.find(5, &guid);
    EXPECT_EQ(five.rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(five.next, 20);
    EXPECT_EQ(five.nextCopy, 20);
    EXPECT_FALSE(reader->sampleCursorOpen);
    /* The general lookup agrees. */
    EXPECT_EQ(f.find(5).next, 20);
    const auto twenty = f.find(20, &guid);
    EXPECT_EQ(twenty.rc, 0);
    EXPECT_EQ(twenty.next, 21);
    f.giveBack(twenty.sample);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST_P(LookupTest, IterationWalksInOrderAndLendsOneAtATime)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    /* An empty table ends at once. */
    ASSERT_EQ(f.base->beginSampleIteration(f.base, f.h, 0, nullptr, 0), 0);
    void *out = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(f.base->nextSample(f.base, &out, f.h, 0), 0);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(f.base->endSampleIteration(f.base, f.h, 0), 0);
    f.stage({2, 4, 6, 8});
    /* One of them is cached and lent already: the iteration lends the same record. */
    const auto held = f.find(6);
    ASSERT_EQ(held.rc, 0);
    const REDASequenceNumber start = sn(3);
    ASSERT_EQ(f.base->beginSampleIteration(f.base, f.h, 0, &start, 1), 0);
    std::vector<int64_t> seen;
    WriterHistoryOdbcSample *previous = nullptr;
    for (;;) {
        ASSERT_EQ(f.base->nextSample(f.base, &out, f.h, 0), 0);
        if (previous != nullptr) {
            EXPECT_EQ(previous->loanCount, previous == held.sample ? 1 : 0) << "returned";
        }
        if (out == nullptr) break;
        auto *s = static_cast<WriterHistoryOdbcSample *>(out);
        seen.push_back(value(s->sn));
        EXPECT_EQ(s->loanCount, s == held.sample ? 2 : 1);
        previous = s;
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{4, 6, 8}));
    ASSERT_EQ(f.base->endSampleIteration(f.base, f.h, 0), 0);
    EXPECT_EQ(f.h->sampleIterationStmt, nullptr);
    EXPECT_EQ(held.sample->loanCount, 1);
    f.giveBack(held.sample);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST_P(LookupTest, BeginOverAnOpenIterationClosesItWithOrWithoutTheFlag)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.stage({1, 2, 3, 4});
    for (int flag : {0, 1}) {
        ASSERT_EQ(f.base->beginSampleIteration(f.base, f.h, 0, nullptr, flag), 0);
        void *out = nullptr;
        ASSERT_EQ(f.base->nextSample(f.base, &out, f.h, 0), 0);
        ASSERT_NE(out, nullptr);
        auto *first = static_cast<WriterHistoryOdbcSample *>(out);
        /* Started again over the open cursor, from 3. */
        const REDASequenceNumber start = sn(3);
        const int closes = OdbcFake::instance().count("SQLFreeStmt");
        ASSERT_EQ(f.base->beginSampleIteration(f.base, f.h, 0, &start, flag), 0) << flag;
        EXPECT_GT(OdbcFake::instance().count("SQLFreeStmt"), closes) << "cursor closed";
        EXPECT_EQ(first->loanCount, 0) << "the iteration's loan came back";
        ASSERT_EQ(f.base->nextSample(f.base, &out, f.h, 0), 0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(value(static_cast<WriterHistoryOdbcSample *>(out)->sn), 3);
        ASSERT_EQ(f.base->endSampleIteration(f.base, f.h, 0), 0);
        EXPECT_FALSE(f.h->failed) << flag;
    }
}

TEST(WriterHistoryOdbcLookupTest, VirtualIterationFollowsOneOriginalWriter)
{
    LookupFixture f(0);
    ASSERT_NE(f.h, nullptr);
    const MIGRtpsGuid a = {0x11, 0x22, 0x33, 0x102};
    const MIGRtpsGuid b = {0x44, 0x55, 0x66, 0x102};
    /* sn, virtual sn, writer */
    const struct {
        int64_t sn, vsn;
        const MIGRtpsGuid *w;
    } rows[] = {{1, 10, &a}, {2, 5, &b}, {3, 11, &a}, {4, 6, &b}, {5, 12, &a}};
    for (const auto &r : rows) ASSERT_TRUE(whodbc::insertSampleRow(f.h, r.sn, r.vsn, *r.w));
    f.count(5);
    f.settle({5});
    const REDASequenceNumber from = sn(11);
    ASSERT_EQ(WriterHistoryOdbcPlugin_beginVirtualSampleIteration(f.h, &a, &from, 0), 0);
    std::vector<int64_t> seen;
    WriterHistoryOdbcSample *s = nullptr;
    while (WriterHistoryOdbcPlugin_nextSampleI(f.h, &s) == 0 && s != nullptr) {
        seen.push_back(value(s->sn));
        EXPECT_EQ(MIGRtpsGuid_compare(&s->virtualGuid, &a), 0);
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{3, 5}));
    /* A regular begin while the virtual one is open closes it. */
    ASSERT_EQ(WriterHistoryOdbcPlugin_beginVirtualSampleIteration(f.h, &b, nullptr, 0), 0);
    ASSERT_EQ(WriterHistoryOdbcPlugin_nextSampleI(f.h, &s), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(value(s->sn), 2);
    ASSERT_EQ(f.base->beginSampleIteration(f.base, f.h, 0, nullptr, 0), 0);
    ASSERT_EQ(WriterHistoryOdbcPlugin_nextSampleI(f.h, &s), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(value(s->sn), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_endSampleIterationI(f.h), 0);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST_P(LookupTest, ReturnedLoanWritesBackOnlyChangedFields)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.stage({1, 2});
    const auto r = f.find(1);
    ASSERT_EQ(r.rc, 0);
    int before = f.executes();
    EXPECT_EQ(f.giveBack(r.sample), 0);
    EXPECT_EQ(f.executes(), before) << "no update when nothing changed";
    /* Changed while lent: flags, and protocol parameters of the same length but other bytes. */
    const auto again = f.find(1);
    ASSERT_EQ(again.sample, r.sample);
    r.sample->flags = 0x21;
    before = f.executes();
    EXPECT_EQ(f.giveBack(r.sample), 0);
    EXPECT_EQ(f.executes(), before + 1);
    EXPECT_EQ(whodbc::query(f.h, "SELECT flags FROM " + f.table + " WHERE sn=1"),
              std::vector<std::string>{"33"});
    /* Written once: the next return has nothing to write. */
    f.find(1);
    before = f.executes();
    EXPECT_EQ(f.giveBack(r.sample), 0);
    EXPECT_EQ(f.executes(), before);
    /* The filter status counts as a changed field too. */
    f.find(1);
    r.sample->lent.filterStatus.state ^= 1u;
    before = f.executes();
    EXPECT_EQ(f.giveBack(r.sample), 0);
    EXPECT_EQ(f.executes(), before + 1);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST(WriterHistoryOdbcLookupTest, KeyedRowsBringTheirInstance)
{
    LookupFixture f(0, true, "keyed");
    ASSERT_NE(f.h, nullptr);
    /* The rows' instance (key hash of 16 zero octets), through the real insert. */
    WriterHistoryOdbcInstance *instance = nullptr;
    ASSERT_EQ(WriterHistoryOdbcPlugin_allocateInstance(&instance, f.h), 1);
    instance->registered = 1;
    ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCInstance(f.h, instance), 1);
    ASSERT_TRUE(SQL_SUCCEEDED(f.h->connection->driver.SQLExecute(f.h->insertInstanceStmt)));
    f.h->connection->driver.SQLTransact(SQL_NULL_HENV, f.h->connection->manualCommitConnection,
                                        SQL_COMMIT);
    WriterHistoryOdbcPlugin_freeInstance(f.h, instance);
    f.stage({1, 2});
    const auto r = f.find(2);
    ASSERT_EQ(r.rc, 0);
    ASSERT_NE(r.sample->instance, nullptr);
    EXPECT_EQ(r.sample->instance->samplesInCache, 1);
    EXPECT_EQ(r.sample->instance->samplesOnLoan, 1);
    EXPECT_EQ(r.sample->instance->sampleCount, 2);
    const auto one = f.find(1);
    ASSERT_EQ(one.rc, 0);
    EXPECT_EQ(one.sample->instance, r.sample->instance) << "one instance record";
    EXPECT_EQ(r.sample->instance->samplesOnLoan, 2);
    f.giveBack(one.sample);
    f.giveBack(r.sample);
    EXPECT_EQ(r.sample->instance->samplesOnLoan, 0);
    /* A row whose instance row is missing fails the lookup, leaves no record behind and
     * leaves the history usable. */
    ASSERT_TRUE(whodbc::execute(f.h, whodbc::sampleRowSql(f.table, 3, 1, 0, true)));
    ASSERT_TRUE(whodbc::execute(f.h, "UPDATE " + f.table +
                                         " SET instance_key_hash=X'01000000000000000000000000000000"
                                         "00000010' WHERE sn=3"));
    f.h->nextSn = sn(4);
    AllMasks masks;
    LogCapture log;
    const auto bad = f.find(3);
    EXPECT_EQ(bad.rc, WRITERHISTORY_RETCODE_ERROR);
    EXPECT_EQ(bad.sample, nullptr);
    EXPECT_TRUE(log.contains("find instance")) << log.text();
    EXPECT_FALSE(f.h->failed);
    void *cached = nullptr;
    const REDASequenceNumber three = sn(3);
    EXPECT_EQ(WriterHistoryOdbcCache_findNode(&cached, &f.h->sampleCache, &three), 0)
        << "the record left the cache again";
}

TEST(WriterHistoryOdbcLookupTest, FailedHistoryRefusesEverySlot)
{
    LookupFixture f(0);
    ASSERT_NE(f.h, nullptr);
    f.stage({1, 2, 3});
    AllMasks masks;
    {
        /* The lookup's select fails: the history fails. */
        OdbcFakeAnswer answer;
        answer.function = "SQLExecute";
        OdbcFake::instance().script(answer);
        LogCapture log;
        const auto r = f.find(2);
        EXPECT_EQ(r.rc, WRITERHISTORY_RETCODE_ERROR);
        EXPECT_EQ(r.sample, nullptr);
        EXPECT_TRUE(f.h->failed);
        EXPECT_TRUE(log.contains("select sample")) << log.text();
    }
    LogCapture log;
    const REDASequenceNumber s = sn(1);
    REDASequenceNumber a, b;
    void *out = nullptr;
    int flag = 0;
    WriterHistoryOdbcSample scratch{};
    const struct {
        const char *name;
        int rc;
    } calls[] = {
        {"findSample",
         f.base->findSample(f.base, &out, &a, &b, &a, &b, f.h, 0, &s, nullptr, nullptr)},
        {"getFirstAvailableSn", f.base->getFirstAvailableSn(f.base, &a, &b, f.h, 1, nullptr)},
        {"getLastAvailableSn", f.base->getLastAvailableSn(f.base, &a, f.h, 1, nullptr)},
        {"beginSampleIteration", f.base->beginSampleIteration(f.base, f.h, 0, nullptr, 1)},
        {"nextSample", f.base->nextSample(f.base, &out, f.h, 0)},
        {"endSampleIteration", f.base->endSampleIteration(f.base, f.h, 0)},
        {"returnSampleLoan", f.base->returnSampleLoan(f.base, &flag, f.h, &scratch, nullptr)},
        {"getLastAvailableVirtualSn",
         f.base->getLastAvailableVirtualSn(f.base, &a, f.h, &f.h->writerGuid)},
        {"getWriterInfo", f.base->getWriterInfo(f.base, &out, f.h, 0)},
    };
    size_t refusals = 0;
    for (const auto &c : calls) EXPECT_EQ(c.rc, WRITERHISTORY_RETCODE_ERROR) << c.name;
    for (const std::string &line : log.lines())
        if (line.find("not allowed due to previous error") != std::string::npos) ++refusals;
    EXPECT_EQ(refusals, sizeof calls / sizeof calls[0]);
}

TEST(WriterHistoryOdbcLookupTest, SmallQueriesWithoutManagers)
{
    LookupFixture f(0);
    ASSERT_NE(f.h, nullptr);
    f.h->lastAvailableSn = sn(77);
    REDASequenceNumber a = SN_UNKNOWN;
    EXPECT_EQ(f.base->getLastAvailableSn(f.base, &a, f.h, 1, nullptr), 0);
    EXPECT_EQ(value(a), 77);
    EXPECT_EQ(f.base->getLastAvailableVirtualSn(f.base, &a, f.h, &f.h->writerGuid), 0);
    EXPECT_EQ(value(a), 0);
    void *info = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(f.base->getWriterInfo(f.base, &info, f.h, 0), 0);
    EXPECT_EQ(info, nullptr);
}

TEST_P(LookupTest, LastReturnedLoanOfASampleThatLeftRemovesIt)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.stage({1, 2, 3});
    const auto a = f.find(2);
    const auto b = f.find(2);
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(a.sample, b.sample);
    WriterHistoryOdbcSample *s = a.sample;
    f.leave(s);
    EXPECT_HISTORY_INVARIANTS(f.h);
    int removed = -1;
    const int before = f.executes();
    EXPECT_EQ(f.giveBack(s, &removed), 0);
    EXPECT_EQ(removed, 0) << "still lent once";
    EXPECT_EQ(f.executes(), before) << "nothing to write for a sample without a row";
    EXPECT_EQ(f.giveBack(s, &removed), 0);
    EXPECT_EQ(removed, 1);
    void *cached = nullptr;
    const REDASequenceNumber two = sn(2);
    EXPECT_EQ(WriterHistoryOdbcCache_findNode(&cached, &f.h->sampleCache, &two), 0);
    EXPECT_EQ(f.h->sampleCount, 2);
    EXPECT_EQ(f.h->unstoredSampleCount, 0);
    EXPECT_EQ(f.h->scratchInstance->samplesOnLoan, 0);
    EXPECT_EQ(f.find(1).next, 3);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST(WriterHistoryOdbcLookupTest, ExpiredSamplesLeaveOnLookupAndOnTheirLastReturn)
{
    LookupFixture f(0);
    ASSERT_NE(f.h, nullptr);
    f.h->property.lifespan = {10, 0};
    const JIXNtpTime now = {1000, 0};
    const JIXNtpTime later = {1006, 0};
    f.stage({1, 2, 3, 4});
    for (int64_t s : {1, 2, 3, 4}) {
        const int64_t stamp = (s == 1 ? int64_t{990} : int64_t{995}) << 32;
        ASSERT_TRUE(whodbc::execute(f.h, "UPDATE " + f.table +
                                             " SET writer_timestamp=" + std::to_string(stamp) +
                                             " WHERE sn=" + std::to_string(s)));
    }
    /* 1 was written exactly one lifespan ago: it goes, and the first available SN with it. */
    const auto one = f.find(1, nullptr, &now);
    EXPECT_EQ(one.rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(one.sample, nullptr);
    EXPECT_EQ(one.first, 2);
    EXPECT_EQ(one.next, 2);
    EXPECT_EQ(whodbc::query(f.h, "SELECT COUNT(*) FROM " + f.table + " WHERE sn=1"),
              std::vector<std::string>{"0"});
    EXPECT_HISTORY_INVARIANTS(f.h);
    /* 2 is lent while alive and expires before it comes back. */
    const auto two = f.find(2, nullptr, &now);
    ASSERT_EQ(two.rc, 0);
    int removed = -1;
    EXPECT_EQ(f.giveBack(two.sample, &removed, &later), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(f.firstAvailable(), 3);
    EXPECT_HISTORY_INVARIANTS(f.h);
    /* 3 is lent twice: the first return marks it gone, the last removes it. */
    const auto three = f.find(3, nullptr, &now);
    ASSERT_EQ(f.find(3, nullptr, &now).sample, three.sample);
    EXPECT_EQ(f.giveBack(three.sample, &removed, &later), 0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(three.sample->sampleState, WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED);
    EXPECT_EQ(f.find(3, nullptr, &now).rc, WRITERHISTORY_RETCODE_NO_SAMPLE) << "not handed out";
    const int32_t nonReclaimable = f.h->nonReclaimableSamples;
    EXPECT_EQ(f.giveBack(three.sample, &removed, &later), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(f.h->nonReclaimableSamples, nonReclaimable) << "lowered once only";
    EXPECT_EQ(f.h->sampleCount, 1);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST_P(LookupTest, SamplesWrittenThroughTheAddPathAreFoundAndWalked)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    JIXNtpTime now = {100, 0};
    std::vector<WriterHistoryOdbcSample *> added;
    for (int i = 0; i < 5; ++i) {
        uint32_t count = 1;
        void *sample = nullptr;
        REDASequenceNumber first = SN_UNKNOWN;
        ASSERT_EQ(
            f.base->addSample(f.base, &count, &sample, nullptr, &first, nullptr, f.h,
                              WRITERHISTORY_ODBC_KIND_WRITE, nullptr, nullptr, 0, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, &now, 0, 1, 0, nullptr),
            0)
            << i;
        added.push_back(static_cast<WriterHistoryOdbcSample *>(sample));
        ASSERT_EQ(f.giveBack(added.back(), nullptr, &now), 0);
        now.sec += 1;
    }
    EXPECT_EQ(f.firstAvailable(), 1);
    if (GetParam()) {
        EXPECT_EQ(f.infoSns(), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    }
    /* The add path cached them: found without a statement. */
    const int before = f.executes();
    const auto three = f.find(3, nullptr, &now);
    ASSERT_EQ(three.rc, 0);
    EXPECT_EQ(three.sample, added[2]);
    EXPECT_EQ(three.next, 4);
    EXPECT_EQ(f.executes(), before);
    EXPECT_EQ(f.giveBack(three.sample, nullptr, &now), 0);
    const auto past = f.find(6, nullptr, &now);
    EXPECT_EQ(past.rc, WRITERHISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(past.next, 6);
    /* The iteration reads the rows and lends the cached records. */
    const REDASequenceNumber start = sn(2);
    ASSERT_EQ(f.base->beginSampleIteration(f.base, f.h, 0, &start, 1), 0);
    std::vector<WriterHistoryOdbcSample *> walked;
    for (void *out = nullptr; f.base->nextSample(f.base, &out, f.h, 0) == 0 && out != nullptr;)
        walked.push_back(static_cast<WriterHistoryOdbcSample *>(out));
    EXPECT_EQ(walked,
              (std::vector<WriterHistoryOdbcSample *>{added[1], added[2], added[3], added[4]}));
    ASSERT_EQ(f.base->endSampleIteration(f.base, f.h, 0), 0);
    for (WriterHistoryOdbcSample *s : added) EXPECT_EQ(s->loanCount, 0);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

/* On the private PostgreSQL server, where an update moves a row to the end of the table: the
 * iteration and a reader's cursor (in batches smaller than the gap it crosses) still come in
 * SN order. */
TEST(WriterHistoryOdbcLookupServerTest, PostgreSqlKeepsSnOrderAfterUpdatesMoveRows)
{
    whodbc::ServerDatabase db(jixtest::PrivateDatabaseServer::POSTGRESQL);
    if (db.server == nullptr) GTEST_SKIP() << db.whyNot;
    LookupFixture f(0, false, "pg", &db);
    ASSERT_NE(f.h, nullptr);
    ASSERT_EQ(f.h->connection->dialect, WRITERHISTORY_ODBC_DIALECT_POSTGRESQL);
    ASSERT_TRUE(whodbc::execute(
        f.h, "INSERT INTO " + f.table +
                 " (sn,set_first_sn,virtual_sn,source_timestamp,writer_timestamp,deadline,flags,"
                 "signature_offset,bitmap,kind,sample_state,is_appack,is_durack,priority,"
                 "status_info_flags,filter_status_status,filter_status_state,virtual_guid) SELECT "
                 "x,-1,x,0,0,0,0,0,0,0,1,0,0,0,0,0,0,decode('00000000000000000000000000000000',"
                 "'hex') FROM generate_series(1,1500) x"));
    f.count(1500);
    f.settle({1500});
    /* Every other row of the first 1200 moves to the end of the heap. */
    ASSERT_TRUE(
        whodbc::execute(f.h, "UPDATE " + f.table + " SET flags=1 WHERE sn % 2 = 0 AND sn <= 1200"));
    ASSERT_EQ(f.base->beginSampleIteration(f.base, f.h, 0, nullptr, 1), 0);
    int64_t expected = 1;
    for (void *out = nullptr; f.base->nextSample(f.base, &out, f.h, 0) == 0 && out != nullptr;)
        ASSERT_EQ(value(static_cast<WriterHistoryOdbcSample *>(out)->sn), expected++);
    EXPECT_EQ(expected, 1501);
    ASSERT_EQ(f.base->endSampleIteration(f.base, f.h, 0), 0);
    f.h->readBatch = 50;
    const MIGRtpsGuid guid = {9, 9, 7, 0x107};
    WriterHistoryRemoteReader *reader = f.attachReader(guid, 0, nullptr, true);
    ASSERT_NE(reader, nullptr);
    for (int64_t s : {1, 2, 3, 40, 49, 50, 51, 52, 120, 1100, 1101, 1102, 1199, 1200}) {
        const auto r = f.find(s, &guid);
        ASSERT_EQ(r.rc, 0) << s;
        EXPECT_EQ(value(r.sample->sn), s);
        EXPECT_EQ(r.next, s + 1);
        EXPECT_EQ(r.sample->flags, (s % 2 == 0 && s <= 1200) ? 1 : 0) << s;
        EXPECT_EQ(f.giveBack(r.sample), 0);
    }
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

TEST(WriterHistoryOdbcLookupTest, VirtualWriterQueriesReadTheList)
{
    LookupFixture f(0);
    ASSERT_NE(f.h, nullptr);
    const MIGRtpsGuid a = {0x11, 0x22, 0x33, 0x102};
    const MIGRtpsGuid unknown = {0x77, 0x22, 0x33, 0x102};
    const MIGRtpsGuid reader = {7, 7, 1, 0x107};
    ASSERT_NE(f.attachReader(reader, 0, nullptr, false), nullptr);
    WriterHistoryVirtualWriterList *list = f.list();
    f.h->virtualWriterList = list;
    for (int64_t v : {5, 6, 9}) {
        const REDASequenceNumber s = sn(v - 4), vs = sn(v);
        ASSERT_EQ(WriterHistoryVirtualWriterList_addVirtualSample(list, nullptr, &s, &vs, &a, 0, 0,
                                                                  nullptr),
                  1);
    }
    REDASequenceNumber out = SN_UNKNOWN;
    EXPECT_EQ(f.base->getLastAvailableVirtualSn(f.base, &out, f.h, &a), 0);
    EXPECT_EQ(value(out), 9);
    EXPECT_EQ(f.base->getLastAvailableVirtualSn(f.base, &out, f.h, &unknown), 0);
    EXPECT_EQ(value(out), 0);
    void *info = nullptr;
    EXPECT_EQ(f.base->getWriterInfo(f.base, &info, f.h, 0), 0);
    EXPECT_EQ(info, &list->writerInfo);
    EXPECT_FALSE(f.h->failed);
}

/* A lookup failing at each allocation it makes in turn (the sample record and its buffers, a
 * keyed row's instance record, their cache nodes), among lookups that keep their samples so
 * that each pool grows: the failed lookup answers ERROR without a sample and leaves no record
 * of its SN in the cache; the history goes on and the same lookup then finds the sample; the
 * instance's cached and lent counts follow the records. */
TEST_P(LookupTest, AllocationFailureSweepOfLookupsLeavesNoRecordAndTheHistoryGoesOn)
{
    AllMasks masks;
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("findSample", 1000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            LookupFixture f(GetParam(), keyed, "lookupsweep", nullptr,
                            {{"sample_cache_init_size", "1"}, {"instance_cache_init_size", "0"}});
            ASSERT_NE(f.h, nullptr);
            if (keyed) {
                /* the rows' instance (key hash of 16 zero octets), left out of the cache */
                WriterHistoryOdbcInstance *instance = nullptr;
                ASSERT_EQ(WriterHistoryOdbcPlugin_allocateInstance(&instance, f.h), 1);
                instance->registered = 1;
                ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCInstance(f.h, instance), 1);
                ASSERT_TRUE(
                    SQL_SUCCEEDED(f.h->connection->driver.SQLExecute(f.h->insertInstanceStmt)));
                f.h->connection->driver.SQLTransact(
                    SQL_NULL_HENV, f.h->connection->manualCommitConnection, SQL_COMMIT);
                WriterHistoryOdbcPlugin_freeInstance(f.h, instance);
            }
            f.stage({1, 2, 3, 4, 5, 6});
            std::vector<WriterHistoryOdbcSample *> lent;
            int64_t failedSn = 0;
            LogCapture log;
            sweep.arm();
            for (int64_t s = 1; s <= 6 && failedSn == 0; ++s) {
                const auto r = f.find(s);
                if (r.rc == WRITERHISTORY_RETCODE_OK) {
                    lent.push_back(r.sample);
                } else {
                    failedSn = s;
                    EXPECT_EQ(r.rc, WRITERHISTORY_RETCODE_ERROR) << sweep.step();
                    EXPECT_EQ(r.sample, nullptr) << sweep.step();
                }
            }
            const bool complete = sweep.disarm();
            if (complete) {
                EXPECT_EQ(failedSn, 0) << log.text();
            } else if (failedSn != 0) {
                ++failures;
                EXPECT_FALSE(f.h->failed) << sweep.step() << log.text();
                void *cached = nullptr;
                const REDASequenceNumber failed = sn(failedSn);
                EXPECT_EQ(WriterHistoryOdbcCache_findNode(&cached, &f.h->sampleCache, &failed), 0)
                    << sweep.step();
                for (int64_t s = failedSn; s <= 6; ++s) {
                    const auto r = f.find(s);
                    ASSERT_EQ(r.rc, WRITERHISTORY_RETCODE_OK) << sweep.step() << " " << s;
                    lent.push_back(r.sample);
                }
            }
            ASSERT_EQ(lent.size(), 6u) << sweep.step();
            for (size_t i = 0; i < lent.size(); ++i)
                EXPECT_EQ(value(lent[i]->sn), static_cast<int64_t>(i) + 1) << sweep.step();
            WriterHistoryOdbcInstance *instance = lent[0]->instance;
            ASSERT_NE(instance, nullptr);
            int inCache = 0;
            for (auto *s : whodbc::invariants::records<WriterHistoryOdbcSample>(f.h->sampleCache))
                if (s->instance == instance) ++inCache;
            EXPECT_EQ(instance->samplesInCache, inCache) << sweep.step();
            EXPECT_EQ(instance->samplesOnLoan, 6) << sweep.step();
            for (WriterHistoryOdbcSample *s : lent) EXPECT_EQ(f.giveBack(s), 0) << sweep.step();
            EXPECT_EQ(instance->samplesOnLoan, 0) << sweep.step();
            /* (the keyed instance row is staged behind the history's counts) */
            if (!keyed) {
                EXPECT_HISTORY_INVARIANTS(f.h) << sweep.step();
            }
        }
        EXPECT_GT(failures, 0);
    }
}

/* A sample that left the history while lent elsewhere keeps its record (state 5) until its last
 * loan returns; an iteration opened before it left still reads its row, and must pass over it
 * as a lookup does. */
TEST_P(LookupTest, IterationPassesOverACachedSampleThatLeftWhileItWasOpen)
{
    LookupFixture f(GetParam());
    ASSERT_NE(f.h, nullptr);
    f.stage({1, 2, 3});
    const auto held = f.find(2);
    ASSERT_EQ(held.rc, 0);
    ASSERT_EQ(f.base->beginSampleIteration(f.base, f.h, 0, nullptr, 1), 0);
    void *out = nullptr;
    ASSERT_EQ(f.base->nextSample(f.base, &out, f.h, 0), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(value(static_cast<WriterHistoryOdbcSample *>(out)->sn), 1);
    f.leave(held.sample);
    std::vector<int64_t> seen;
    for (;;) {
        ASSERT_EQ(f.base->nextSample(f.base, &out, f.h, 0), 0);
        if (out == nullptr) break;
        seen.push_back(value(static_cast<WriterHistoryOdbcSample *>(out)->sn));
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{3})) << "the sample that left is not handed out";
    ASSERT_EQ(f.base->endSampleIteration(f.base, f.h, 0), 0);
    EXPECT_EQ(held.sample->loanCount, 1);
    int removed = 0;
    EXPECT_EQ(f.giveBack(held.sample, &removed), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

/* A sample that expires while lent twice is counted down at its first return; its row must not
 * stay to be counted down again by an acknowledgment that comes before its last return. */
TEST(WriterHistoryOdbcLookupTest, ExpiredSampleStillLentIsCountedOnceByALaterAcknowledgment)
{
    LookupFixture f(0);
    ASSERT_NE(f.h, nullptr);
    ASSERT_EQ(f.h->localDurabilityKind, 1);
    f.h->property.lifespan = {10, 0};
    const JIXNtpTime now = {1000, 0};
    const JIXNtpTime later = {1006, 0};
    f.stage({1, 2}, 2, 1);
    ASSERT_TRUE(whodbc::execute(
        f.h, "UPDATE " + f.table + " SET writer_timestamp=" + std::to_string(int64_t{995} << 32)));
    const auto one = f.find(1, nullptr, &now);
    ASSERT_EQ(one.rc, 0);
    ASSERT_EQ(f.find(1, nullptr, &now).sample, one.sample);
    int removed = -1;
    EXPECT_EQ(f.giveBack(one.sample, &removed, &later), 0);
    EXPECT_EQ(removed, 0) << "still lent once";
    EXPECT_EQ(f.h->nonReclaimableSamples, 1);
    EXPECT_HISTORY_INVARIANTS(f.h);
    int changed = -1;
    REDASequenceNumber out = SN_UNKNOWN;
    const REDASequenceNumber three = sn(3);
    ASSERT_EQ(f.base->changeFirstNonReclaimableSn(f.base, &changed, &out, f.h, 0, nullptr, 0,
                                                  &three, &later),
              0);
    EXPECT_EQ(f.h->nonReclaimableSamples, 0);
    EXPECT_EQ(f.h->protocolUnackedSamples, 0);
    EXPECT_HISTORY_INVARIANTS(f.h);
    EXPECT_EQ(f.giveBack(one.sample, &removed, &later), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(f.h->nonReclaimableSamples, 0);
    EXPECT_EQ(f.h->sampleCount, 1);
    EXPECT_FALSE(f.h->failed);
    EXPECT_HISTORY_INVARIANTS(f.h);
}
