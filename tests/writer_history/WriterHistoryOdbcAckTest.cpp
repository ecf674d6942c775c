/* Acknowledgment and reclamation of the database history on SQLite (a WAL
 * file per test), with in_memory_state 0 and 1, volatile and durable, with
 * and without keep-duration mode: protocol acknowledgment over ranges (rows
 * deleted or kept in state 4, the changed flag, the first available SN, the
 * WH row), single samples made reclaimable (cached, lent, uncached), the
 * removal of samples and instances, the counts and the oldest samples, and
 * the refusals after a failure. Rows are staged through the history's own
 * insert statements; after every operation the consistency checker compares
 * each counter with the tables. */
#include "writer_history/WriterHistoryOdbcAck.h"

#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"

#include "rtps/RtpsContent.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::SqliteFile;
using whodbc::Writer;

namespace {

REDASequenceNumber sn(int64_t v) { return REDASequenceNumber_fromInt64(v); }

int64_t value(const REDASequenceNumber &s) { return REDASequenceNumber_toInt64(&s); }

const REDASequenceNumber SN_UNKNOWN = {-1, 0xFFFFFFFFu};

struct Options {
    bool keyed = false;
    bool durable = true;   /* keepAcknowledgedSamples */
    int inMemoryState = 0; /* attribute in_memory_state */
    bool appAck = false;   /* appAckEnabled */
    bool subscriptions = false; /* durableSubscriptionsEnabled */
    int32_t maxSamplesPerInstance = -1;
    int32_t maxSamples = -1;
    const char *sampleCacheSize = nullptr; /* attribute sample_cache_max_size */
};

/* One history on its own SQLite file; samples are staged as the add path
 * leaves them: the row through insertSampleStmt, the cached record, the
 * counters, and with in-memory state the sample-information entry. */
class AckFixture {
public:
    explicit AckFixture(const Options &o) : options(o), writer(o.keyed)
    {
        static int counter = 0;
        name_ = "ack" + std::to_string(++counter);
        dsn_ = sources_.addSqlite(name_);
        writer.property.keepAcknowledgedSamples = o.durable ? 1 : 0;
        writer.property.maxSamplesPerInstance = o.maxSamplesPerInstance;
        writer.property.maxSamples = o.maxSamples;
        if (o.maxSamples != -1 && writer.property.initialSamples > o.maxSamples)
            writer.property.initialSamples = o.maxSamples;
        writer.property.appAckEnabled = o.appAck ? 1 : 0;
        writer.property.durableSubscriptionsEnabled = o.subscriptions ? 1 : 0;
        writer.property.remoteReaderLimits[0] = 8;
        writer.property.remoteReaderLimits[1] = 8;
        writer.property.initialVirtualWriters = 2;
        writer.property.maxVirtualWriters = -1;
        whodbc::Pairs attributes = {
            {"dsn", dsn_}, {"restore", "0"}, {"in_memory_state", std::to_string(o.inMemoryState)}};
        if (o.sampleCacheSize != nullptr)
            attributes.push_back({"sample_cache_max_size", o.sampleCacheSize});
        EXPECT_EQ(whodbc::createHistory(harness_, writer, attributes, &h),
                  WRITERHISTORY_RETCODE_OK);
        if (h == nullptr) return;
        base = harness_.base;
        table = std::string("WS") + h->tableSuffix;
        if (h->keyless) {
            h->scratchInstance->registered = 1;
            h->instanceCount = 1;
        }
    }
    ~AckFixture()
    {
        if (h == nullptr) return;
        h->failed = 0;
        LogCapture quiet;
        whodbc::destroyHistory(harness_, h);
    }
    AckFixture(const AckFixture &) = delete;

    /* A registered instance of a keyed writer with its row. */
    WriterHistoryOdbcInstance *instance(uint8_t id)
    {
        MIGRtpsKeyHash key{};
        key.value[15] = id;
        key.length = 16;
        WriterHistoryOdbcInstance *i = nullptr;
        EXPECT_EQ(WriterHistoryOdbcPlugin_instanceCacheAdd(&i, h, 1, nullptr, &key, 0), 0);
        if (i == nullptr) return nullptr;
        i->registered = 1;
        EXPECT_EQ(WriterHistoryOdbcPlugin_copyToODBCInstance(h, i), 1);
        EXPECT_TRUE(SQL_SUCCEEDED(h->connection->driver.SQLExecute(h->insertInstanceStmt)));
        i->stored = 1;
        ++h->instanceCount;
        return i;
    }

    /* Stages sample s in state; cached or only its row. */
    WriterHistoryOdbcSample *stage(int64_t s, uint8_t state, bool cached = true,
                                   WriterHistoryOdbcInstance *instance = nullptr,
                                   uint8_t appack = 1, uint8_t durack = 1)
    {
        if (instance == nullptr) instance = h->keyless ? h->scratchInstance : nullptr;
        const REDASequenceNumber number = sn(s);
        const JIXNtpTime written = {static_cast<int32_t>(100 + s), 0};
        WriterHistoryOdbcSample *r = nullptr;
        EXPECT_EQ(WriterHistoryOdbcPlugin_sampleCacheAdd(&r, h, 1, 0, nullptr, instance, 0,
                                                         &number, &written, &written, nullptr,
                                                         nullptr, nullptr, 0, 0, 0, nullptr),
                  0);
        if (r == nullptr) return nullptr;
        r->instance = instance;
        r->sampleState = state;
        r->isAppack = appack;
        r->isDurack = durack;
        EXPECT_EQ(WriterHistoryOdbcPlugin_copyToODBCSample(h, r), 1);
        const DLDRIVEROdbc &o = h->connection->driver;
        EXPECT_TRUE(SQL_SUCCEEDED(o.SQLExecute(h->insertSampleStmt))) << s;
        EXPECT_TRUE(SQL_SUCCEEDED(
            o.SQLTransact(SQL_NULL_HENV, h->connection->manualCommitConnection, SQL_COMMIT)));
        r->stored = 1;
        WriterHistoryOdbcPlugin_storeChangeableSampleFields(h, r);
        h->sampleCount = ++h->statistics.sampleCount;
        const bool nonReclaimable = h->inMemoryState || state < 4 || durack == 0 ||
                                    (h->appAckEnabled && appack == 0);
        if (nonReclaimable) ++h->nonReclaimableSamples;
        if (h->inMemoryState || state < 4) ++h->protocolUnackedSamples;
        if (instance != nullptr) {
            ++instance->sampleCount;
            if (nonReclaimable) ++instance->nonReclaimableSampleCount;
        }
        h->lastAvailableSn = number;
        h->lastSourceTimestamp = written;
        h->nextSn = sn(s + 1);
        if (value(h->firstAvailableSn) > s) h->firstAvailableSn = number;
        if (h->inMemoryState) {
            auto *e = static_cast<WriterHistoryOdbcSampleInfo *>(
                REDAFastBufferPool_getBuffer(h->sampleInfoPool));
            std::memset(e, 0, sizeof *e);
            e->sn = number;
            e->instance = instance;
            REDAInlineList_addNodeToBackEA(&h->sampleInfoList, &e->historyNode);
            if (instance != nullptr)
                REDAInlineList_addNodeToBackEA(&instance->sampleInfoList, &e->instanceNode);
        }
        if (!cached) {
            EXPECT_EQ(WriterHistoryOdbcCache_removeNode(&h->sampleCache, r), 1);
            r = nullptr;
        }
        return r;
    }

    /* One write of instance key through the add path; its loan is returned at once, or kept
     * in *lent when given. Returns: the result of the add. */
    int write(uint8_t key, void **lent = nullptr)
    {
        MIGRtpsKeyHash k{};
        k.value[15] = key;
        k.length = 16;
        uint32_t count = 0;
        void *sample = nullptr;
        REDASequenceNumber first = SN_UNKNOWN;
        now_.sec += 1;
        const int rc = base->addSample(base, &count, &sample, nullptr, &first, nullptr, h, 0, &k,
                                       nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, &now_, 0, 1, 0, nullptr);
        if (lent != nullptr) {
            *lent = rc == 0 ? sample : nullptr;
        } else if (rc == 0 && sample != nullptr) {
            int removed = 0;
            EXPECT_EQ(base->returnSampleLoan(base, &removed, h, sample, &now_), 0);
        }
        return rc;
    }

    /* A protocol acknowledgment of every SN below n (by reader when given).
     * Returns: the result. */
    int ack(int64_t n, int *changed = nullptr, const MIGRtpsGuid *reader = nullptr)
    {
        int c = -1;
        const REDASequenceNumber first = sn(n);
        REDASequenceNumber out = SN_UNKNOWN;
        const JIXNtpTime now = {1000, 0};
        const int rc = base->changeFirstNonReclaimableSn(base, &c, &out, h, 0, reader, 0, &first,
                                                         &now);
        if (rc == 0 && n != 0) {
            EXPECT_EQ(value(out), n);
        }
        if (changed != nullptr) *changed = c;
        return rc;
    }
    int reclaim(int64_t s, WriterHistoryOdbcSample *record = nullptr, int *changed = nullptr)
    {
        int c = -1;
        const REDASequenceNumber number = sn(s);
        const int rc = base->makeSampleReclaimable(base, &c, h, record, 0, &number, nullptr);
        if (changed != nullptr) *changed = c;
        return rc;
    }

    /* An application acknowledgment of the writer's own samples [first, last] by reader. */
    int appAck(const MIGRtpsGuid &reader, int64_t first, int64_t last, int *changed)
    {
        REDASequenceNumberInterval interval = {};
        interval.first = sn(first);
        interval.last = sn(last);
        MIGRtpsAppAckPerVirtualWriter message = {};
        MIGRtpsAppAckPerVirtualWriter_initialize(&message, &writer.guid, nullptr, &interval, 0);
        return base->assertAppAck(base, changed, h, &message, nullptr, &reader, 0, nullptr,
                                  nullptr);
    }
    /* "sn:state:appack:durack" of every row, in order. */
    std::string flags()
    {
        const std::vector<std::string> r = whodbc::query(
            h, "SELECT CAST(sn AS TEXT) || ':' || sample_state || ':' || is_appack || ':' || "
               "is_durack FROM " +
                   table + " ORDER BY sn");
        std::string text;
        for (const std::string &row : r) text += (text.empty() ? "" : " ") + row;
        return text;
    }

    /* The sn and sample_state of every row, in order ("sn:state"). */
    std::string rows()
    {
        const std::vector<std::string> sns = whodbc::query(h, "SELECT sn FROM " + table + " ORDER BY sn");
        const std::vector<std::string> states =
            whodbc::query(h, "SELECT sample_state FROM " + table + " ORDER BY sn");
        std::string text;
        for (size_t i = 0; i < sns.size(); ++i)
            text += (text.empty() ? "" : " ") + sns[i] + ":" + (i < states.size() ? states[i] : "?");
        return text;
    }
    int64_t cached(int64_t s)
    {
        void *record = nullptr;
        const REDASequenceNumber number = sn(s);
        return WriterHistoryOdbcCache_findNode(&record, &h->sampleCache, &number);
    }
    std::string whRow()
    {
        const std::string where = " FROM WH WHERE id='" + std::string(h->tableSuffix) + "'";
        const std::vector<std::string> a = whodbc::query(h, "SELECT last_available_sn" + where);
        const std::vector<std::string> b = whodbc::query(h, "SELECT last_source_timestamp" + where);
        return (a.empty() ? "?" : a[0]) + "/" + (b.empty() ? "?" : b[0]);
    }

    Options options;
    Writer writer;
    WriterHistoryOdbc *h = nullptr;
    VEXA_WriterHistory_Plugin *base = nullptr;
    std::string table;

private:
    OdbcDataSources sources_;
    Harness harness_;
    std::string name_, dsn_;
    JIXNtpTime now_ = {100, 0};
};

std::string timeBigint(int32_t sec) { return std::to_string(static_cast<int64_t>(sec) << 32); }

}  // namespace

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

/* A protocol acknowledgment over volatile or durable histories, with and
 * without keep-duration mode: the rows of [P, N) move or go by the range
 * statements, cached records by the walk, and the counters follow the row
 * counts. Six samples, 1-3 in the first state, 4-6 in the second; 1, 2 and
 * 5 cached. */
TEST(WriterHistoryOdbcAckTest, ProtocolAcknowledgmentMovesOrDeletesTheRowsOfTheRange)
{
    struct Case {
        const char *name;
        bool durable;
        int mode; /* -1 never set, 0 set and off, 1 on */
        uint8_t first, second;
        const char *afterFive; /* rows after acknowledging 1..4 */
        int changed;
        int32_t nonReclaimable, protocolUnacked;
        int64_t firstAvailable;
    };
    const Case cases[] = {
        {"durable", true, -1, 2, 2, "1:4 2:4 3:4 4:4 5:2 6:2", 1, 2, 2, 1},
        {"volatile", false, -1, 2, 2, "5:2 6:2", 1, 2, 2, 5},
        {"durable, keep duration on", true, 1, 1, 1, "1:3 2:3 3:3 4:3 5:1 6:1", 0, 6, 6, 1},
        /* rows of the range already elapsed go on to keep-if-possible */
        {"durable, on, elapsed rows", true, 1, 2, 1, "1:4 2:4 3:4 4:3 5:1 6:1", 1, 3, 3, 1},
        {"volatile, on, elapsed rows", false, 1, 2, 1, "4:3 5:1 6:1", 1, 3, 3, 4},
        {"durable, keep duration off", true, 0, 1, 2, "1:4 2:4 3:4 4:4 5:2 6:2", 1, 2, 2, 1},
        {"volatile, keep duration off", false, 0, 1, 2, "5:2 6:2", 1, 2, 2, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AckFixture f({false, c.durable, 0});
        ASSERT_NE(f.h, nullptr);
        if (c.mode >= 0) {
            f.h->keepDurationModeSet = 1;
            f.h->keepDurationMode = c.mode;
        }
        for (int64_t s = 1; s <= 6; ++s)
            f.stage(s, s <= 3 ? c.first : c.second, s == 1 || s == 2 || s == 5);
        EXPECT_HISTORY_INVARIANTS(f.h);
        int changed = -1;
        /* N = 0 is no acknowledgment at all */
        EXPECT_EQ(f.ack(0, &changed), 0);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(f.h->nonReclaimableSamples, 6);
        ASSERT_EQ(f.ack(5, &changed), 0);
        EXPECT_EQ(f.rows(), c.afterFive);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(f.h->nonReclaimableSamples, c.nonReclaimable);
        EXPECT_EQ(f.h->protocolUnackedSamples, c.protocolUnacked);
        const std::string after = c.afterFive;
        EXPECT_EQ(f.h->sampleCount, static_cast<int32_t>(std::count(after.begin(), after.end(),
                                                                     ':')));
        EXPECT_EQ(value(f.h->previousFirstNonReclaimableSn), 5);
        REDASequenceNumber first = SN_UNKNOWN, copy = SN_UNKNOWN;
        ASSERT_EQ(f.base->getFirstAvailableSn(f.base, &first, &copy, f.h, 1, nullptr), 0);
        EXPECT_EQ(value(first), c.firstAvailable);
        /* a cached record that left the table left the cache */
        EXPECT_EQ(f.cached(1), c.durable ? 1 : 0);
        EXPECT_EQ(f.cached(5), 1);
        EXPECT_HISTORY_INVARIANTS(f.h);
        /* the same acknowledgment again changes nothing */
        ASSERT_EQ(f.ack(5, &changed), 0);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(f.rows(), c.afterFive);
        EXPECT_HISTORY_INVARIANTS(f.h);
    }
}

/* The last row leaving a volatile history writes the WH row; a lent record
 * whose row went stays as state 5 and is counted once only, however often
 * later acknowledgments walk it. */
TEST(WriterHistoryOdbcAckTest, EmptyingTheTableWritesTheWhRowAndALentRecordCountsOnce)
{
    AckFixture f({false, false, 0});
    ASSERT_NE(f.h, nullptr);
    f.stage(1, 2, false);
    WriterHistoryOdbcSample *lent = f.stage(2, 2, true);
    f.stage(3, 2, false);
    ASSERT_NE(lent, nullptr);
    lent->loanCount = 1;
    EXPECT_EQ(f.whRow(), "0/0");
    int changed = -1;
    ASSERT_EQ(f.ack(4, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(f.rows(), "");
    EXPECT_EQ(f.whRow(), "3/" + timeBigint(103));
    EXPECT_EQ(lent->sampleState, WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED);
    EXPECT_EQ(lent->stored, 0);
    EXPECT_EQ(f.h->sampleCount, 1);
    EXPECT_EQ(f.h->unstoredSampleCount, 1);
    EXPECT_EQ(f.h->nonReclaimableSamples, 0);
    EXPECT_EQ(f.h->protocolUnackedSamples, 0);
    EXPECT_HISTORY_INVARIANTS(f.h);
    /* later acknowledgments walk the record again without counting it again */
    f.stage(4, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(f.ack(4), 0);
        EXPECT_EQ(f.h->nonReclaimableSamples, 1);
        EXPECT_EQ(f.h->protocolUnackedSamples, 1);
        EXPECT_HISTORY_INVARIANTS(f.h);
    }
    /* its last loan takes it out of the history */
    int removed = 0;
    ASSERT_EQ(f.base->returnSampleLoan(f.base, &removed, f.h, lent, nullptr), 0);
    EXPECT_EQ(f.cached(2), 0);
    EXPECT_EQ(f.h->sampleCount, 1);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

/* One sample made reclaimable: a durable history marks its row 4 (cached
 * record written back, or the row by its SN); a volatile one deletes the
 * row, also for a cached record, which leaves the cache unless it is lent.
 * The counts fall once per sample, also when the same sample is made
 * reclaimable twice. */
TEST(WriterHistoryOdbcAckTest, MakeSampleReclaimableDeletesOrMarksTheRowOnce)
{
    struct Case {
        const char *name;
        bool durable;
        bool cached;
        bool lent;
        const char *rows; /* after sample 2 */
        int changed;
    };
    const Case cases[] = {
        {"durable, cached", true, true, false, "1:2 2:4 3:2", 1},
        {"durable, cached and lent", true, true, true, "1:2 2:4 3:2", 0},
        {"durable, by SN", true, false, false, "1:2 2:4 3:2", 1},
        {"volatile, cached", false, true, false, "1:2 3:2", 1},
        {"volatile, cached and lent", false, true, true, "1:2 3:2", 0},
        {"volatile, by SN", false, false, false, "1:2 3:2", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AckFixture f({false, c.durable, 0});
        ASSERT_NE(f.h, nullptr);
        f.stage(1, 2);
        WriterHistoryOdbcSample *record = f.stage(2, 2, c.cached);
        f.stage(3, 2);
        if (c.lent) record->loanCount = 1;
        int changed = -1;
        ASSERT_EQ(f.reclaim(2, c.cached ? record : nullptr, &changed), 0);
        EXPECT_EQ(f.rows(), c.rows);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(f.h->nonReclaimableSamples, 2);
        EXPECT_EQ(f.h->protocolUnackedSamples, 2);
        EXPECT_EQ(f.h->sampleCount, c.durable || c.lent ? 3 : 2);
        EXPECT_EQ(f.cached(2), c.cached && (c.durable || c.lent) ? 1 : 0);
        EXPECT_HISTORY_INVARIANTS(f.h);
        /* again, by SN: nothing more to count */
        ASSERT_EQ(f.reclaim(2), 0);
        EXPECT_EQ(f.rows(), c.rows);
        EXPECT_EQ(f.h->nonReclaimableSamples, 2);
        EXPECT_EQ(f.h->protocolUnackedSamples, 2);
        EXPECT_HISTORY_INVARIANTS(f.h);
        if (c.lent) record->loanCount = 0;
    }
}

/* The first sample of the table goes: the first available SN follows. */
TEST(WriterHistoryOdbcAckTest, ReclaimingTheFirstAvailableSampleAdvancesIt)
{
    AckFixture f({false, false, 0});
    ASSERT_NE(f.h, nullptr);
    f.stage(1, 2);
    f.stage(2, 2, false);
    ASSERT_EQ(f.reclaim(1), 0);
    ASSERT_EQ(f.reclaim(2), 0);
    EXPECT_EQ(f.rows(), "");
    EXPECT_EQ(f.whRow(), "2/" + timeBigint(102));
    REDASequenceNumber first = SN_UNKNOWN, copy = SN_UNKNOWN;
    ASSERT_EQ(f.base->getFirstAvailableSn(f.base, &first, &copy, f.h, 1, nullptr), 0);
    EXPECT_EQ(value(first), 3);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

/* A keyed volatile history: an unregistered instance whose last sample left
 * loses its row and its cached record; a registered one keeps both. */
TEST(WriterHistoryOdbcAckTest, AnInstanceGoesWithItsLastSampleUnlessRegistered)
{
    AckFixture f({true, false, 0});
    ASSERT_NE(f.h, nullptr);
    WriterHistoryOdbcInstance *gone = f.instance(1);
    WriterHistoryOdbcInstance *kept = f.instance(2);
    ASSERT_NE(gone, nullptr);
    ASSERT_NE(kept, nullptr);
    f.stage(1, 2, true, gone);
    f.stage(2, 2, true, kept);
    f.stage(3, 2, true, gone);
    gone->registered = 0;
    EXPECT_HISTORY_INVARIANTS(f.h);
    const std::string wi = std::string("WI") + f.h->tableSuffix;
    ASSERT_EQ(f.ack(4), 0);
    EXPECT_EQ(f.rows(), "");
    EXPECT_EQ(whodbc::query(f.h, "SELECT COUNT(*) FROM " + wi)[0], "1");
    EXPECT_EQ(f.h->instanceCount, 1);
    EXPECT_EQ(f.h->instanceCache.count, 1);
    EXPECT_EQ(kept->stored, 1);
    EXPECT_EQ(kept->sampleCount, 0);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

/* With in-memory state the protocol threshold decides; a volatile history
 * deletes the rows one by one (cached or not) and drops their entries, a
 * durable one keeps rows and entries and only counts. */
TEST(WriterHistoryOdbcAckTest, InMemoryStateMovesTheThresholdAndDeletesRowsOneByOne)
{
    for (bool durable : {false, true}) {
        SCOPED_TRACE(durable ? "durable" : "volatile");
        AckFixture f({false, durable, 1});
        ASSERT_NE(f.h, nullptr);
        ASSERT_EQ(f.h->inMemoryState, 1);
        for (int64_t s = 1; s <= 4; ++s) f.stage(s, 2, s == 1 || s == 3);
        EXPECT_HISTORY_INVARIANTS(f.h);
        int changed = -1;
        ASSERT_EQ(f.ack(3, &changed), 0);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(value(f.h->inMemoryThresholds[0]), 3);
        EXPECT_EQ(f.rows(), durable ? "1:2 2:2 3:2 4:2" : "3:2 4:2");
        EXPECT_EQ(REDAInlineList_getSize(&f.h->sampleInfoList), durable ? 4 : 2);
        EXPECT_EQ(f.h->nonReclaimableSamples, 2);
        EXPECT_EQ(f.h->protocolUnackedSamples, 2);
        EXPECT_EQ(f.h->scratchInstance->nonReclaimableSampleCount, 2);
        EXPECT_EQ(f.h->sampleCount, durable ? 4 : 2);
        ASSERT_NE(f.h->sampleInfoWalk, nullptr);
        EXPECT_EQ(value(f.h->sampleInfoWalk->sn), 3);
        EXPECT_HISTORY_INVARIANTS(f.h);
        /* the oldest non-reclaimable sample is the walk's */
        REDASequenceNumber oldest = SN_UNKNOWN;
        JIXNtpTime until = {0, 0};
        f.h->property.minKeepDuration = {2, 0x80000000u};
        ASSERT_EQ(f.base->getFirstNonReclaimableSn(f.base, &oldest, &until, f.h, 1, nullptr), 0);
        EXPECT_EQ(value(oldest), 3);
        EXPECT_EQ(until.sec, 105);
        EXPECT_EQ(until.frac, 0x80000000u);
        /* the sample at the walk made reclaimable: the threshold moves past it */
        ASSERT_EQ(f.reclaim(3), 0);
        EXPECT_EQ(value(f.h->inMemoryThresholds[0]), 4);
        EXPECT_EQ(f.h->nonReclaimableSamples, 1);
        /* in memory the rows keep the states they were written with */
        EXPECT_EQ(f.rows(), durable ? "1:2 2:2 3:2 4:2" : "4:2");
        EXPECT_HISTORY_INVARIANTS(f.h);
        /* the rest, by a later acknowledgment */
        ASSERT_EQ(f.ack(5, &changed), 0);
        EXPECT_EQ(f.h->nonReclaimableSamples, 0);
        EXPECT_EQ(f.rows(), durable ? "1:2 2:2 3:2 4:2" : "");
        if (!durable) {
            EXPECT_EQ(f.whRow(), "4/" + timeBigint(104));
        }
        EXPECT_HISTORY_INVARIANTS(f.h);
        ASSERT_EQ(f.base->getFirstNonReclaimableSn(f.base, &oldest, &until, f.h, 1, nullptr), 0);
        EXPECT_EQ(value(oldest), 5);
        EXPECT_EQ(until.sec, 0x7FFFFFFF);
    }
}

/* The oldest non-reclaimable row and its deadline (writer timestamp plus the
 * minimal keep duration, infinite when either is); the oldest sample whose
 * keep duration has not elapsed; the application-acknowledgment count is
 * not kept by this history. */
TEST(WriterHistoryOdbcAckTest, OldestSamplesAndTheUnsupportedCount)
{
    AckFixture f({false, true, 0});
    ASSERT_NE(f.h, nullptr);
    f.stage(1, 4);
    f.stage(2, 2, false);
    f.stage(3, 3);
    f.stage(4, 1, false);
    f.h->property.minKeepDuration = {1, 0xC0000000u};
    REDASequenceNumber oldest = SN_UNKNOWN;
    JIXNtpTime until = {0, 0};
    ASSERT_EQ(f.base->getFirstNonReclaimableSn(f.base, &oldest, &until, f.h, 1, nullptr), 0);
    EXPECT_EQ(value(oldest), 2);
    /* 102 s + 1.75 s */
    EXPECT_EQ(until.sec, 103);
    EXPECT_EQ(until.frac, 0xC0000000u);
    f.h->property.minKeepDuration = {0x7FFFFFFF, 0xFFFFFFFFu};
    ASSERT_EQ(f.base->getFirstNonReclaimableSn(f.base, &oldest, &until, f.h, 1, nullptr), 0);
    EXPECT_EQ(until.sec, 0x7FFFFFFF);
    /* state 1 or 3, written after the time */
    struct Case {
        int32_t after;
        int64_t expected;
    };
    for (const Case &c : {Case{100, 3}, Case{103, 4}, Case{104, 5}}) {
        REDASequenceNumber found = SN_UNKNOWN;
        const JIXNtpTime time = {c.after, 0};
        ASSERT_EQ(WriterHistoryOdbcPlugin_assertAckDelayElapsed(&found, f.h, nullptr, nullptr,
                                                                &time),
                  0);
        EXPECT_EQ(value(found), c.expected) << c.after;
    }
    int32_t counts[1] = {-7};
    const int32_t sessions[1] = {-1};
    EXPECT_EQ(f.base->getAppAckNonReclaimableSamplesCount(f.base, counts, f.h, 1, sessions),
              WRITERHISTORY_RETCODE_UNSUPPORTED);
    /* acknowledged (keep-duration mode switched off again): a sample not elapsed still
     * waits for its keep duration */
    f.h->property.minKeepDuration = {0, 0};
    f.h->keepDurationModeSet = 1;
    ASSERT_EQ(f.ack(5), 0);
    EXPECT_EQ(f.rows(), "1:4 2:4 3:3 4:4");
    ASSERT_EQ(f.base->getFirstNonReclaimableSn(f.base, &oldest, &until, f.h, 1, nullptr), 0);
    EXPECT_EQ(value(oldest), 3);
    EXPECT_EQ(until.sec, 103);
    EXPECT_HISTORY_INVARIANTS(f.h);
    /* none left: the next SN, never */
    ASSERT_EQ(f.reclaim(3), 0);
    ASSERT_EQ(f.base->getFirstNonReclaimableSn(f.base, &oldest, &until, f.h, 1, nullptr), 0);
    EXPECT_EQ(value(oldest), 5);
    EXPECT_EQ(until.sec, 0x7FFFFFFF);
    EXPECT_HISTORY_INVARIANTS(f.h);
}

/* The add path drops a row it chose: counts, first available SN and, for
 * the last row, the WH row. */
TEST(WriterHistoryOdbcAckTest, DeleteDatabaseSampleDropsOneRow)
{
    AckFixture f({false, true, 0});
    ASSERT_NE(f.h, nullptr);
    f.stage(1, 4, false);
    f.stage(2, 4, false);
    const REDASequenceNumber one = sn(1), two = sn(2);
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteDatabaseSample(f.h, &one, f.h->scratchInstance,
                                                           nullptr),
              1);
    EXPECT_EQ(f.rows(), "2:4");
    EXPECT_EQ(f.h->sampleCount, 1);
    EXPECT_EQ(f.h->scratchInstance->sampleCount, 1);
    EXPECT_EQ(value(f.h->firstAvailableSn), 2);
    EXPECT_EQ(f.whRow(), "0/0");
    EXPECT_HISTORY_INVARIANTS(f.h);
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteDatabaseSample(f.h, &two, f.h->scratchInstance,
                                                           nullptr),
              1);
    EXPECT_EQ(f.rows(), "");
    EXPECT_EQ(f.whRow(), "2/" + timeBigint(102));
    EXPECT_HISTORY_INVARIANTS(f.h);
}

/* A statement failure fails the history, which then refuses every
 * operation; a first available SN that cannot be computed ends the range
 * update early and keeps P, so the next acknowledgment covers the range. */
TEST(WriterHistoryOdbcAckTest, FailuresFailTheHistoryAndAnUnknownFirstAvailableKeepsTheRange)
{
    {
        AckFixture f({false, true, 0});
        ASSERT_NE(f.h, nullptr);
        f.stage(1, 2, false);
        f.h->firstAvailableSn = SN_UNKNOWN;
        ASSERT_TRUE(whodbc::execute(f.h, "ALTER TABLE " + f.table + " RENAME TO moved"));
        {
            LogCapture log;
            EXPECT_EQ(f.ack(2), 0);
            EXPECT_TRUE(log.contains("get first available sn")) << log.text();
        }
        EXPECT_EQ(value(f.h->previousFirstNonReclaimableSn), 0);
        EXPECT_EQ(f.h->failed, 0);
        ASSERT_TRUE(whodbc::execute(f.h, "ALTER TABLE moved RENAME TO " + f.table));
        ASSERT_EQ(f.ack(2), 0);
        EXPECT_EQ(f.rows(), "1:4");
        EXPECT_EQ(value(f.h->previousFirstNonReclaimableSn), 2);
        EXPECT_HISTORY_INVARIANTS(f.h);
    }
    {
        AckFixture f({false, true, 0});
        ASSERT_NE(f.h, nullptr);
        f.stage(1, 2, false);
        ASSERT_TRUE(whodbc::execute(f.h, "DROP TABLE " + f.table));
        {
            LogCapture log;
            EXPECT_EQ(f.ack(2), WRITERHISTORY_RETCODE_ERROR);
            EXPECT_TRUE(log.contains("adjust first non reclaimable sn")) << log.text();
        }
        EXPECT_EQ(f.h->failed, 1);
        LogCapture log;
        EXPECT_EQ(f.ack(2), WRITERHISTORY_RETCODE_ERROR);
        EXPECT_EQ(f.reclaim(1), WRITERHISTORY_RETCODE_ERROR);
        REDASequenceNumber oldest = SN_UNKNOWN;
        EXPECT_EQ(f.base->getFirstNonReclaimableSn(f.base, &oldest, nullptr, f.h, 1, nullptr),
                  WRITERHISTORY_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("not allowed")) << log.text();
    }
}

/* Samples written through the add path of a keyed writer, acknowledged by
 * ranges and one by one: the counters equal the tables after every
 * operation, in memory or not, volatile or durable. */
TEST(WriterHistoryOdbcAckTest, WrittenSamplesAcknowledgedKeepTheCountersEqualToTheTables)
{
    for (int inMemory : {0, 1}) {
        for (bool durable : {true, false}) {
            SCOPED_TRACE(std::string(inMemory ? "in memory, " : "") +
                         (durable ? "durable" : "volatile"));
            AckFixture f({true, durable, inMemory});
            ASSERT_NE(f.h, nullptr);
            for (int i = 0; i < 6; ++i) {
                ASSERT_EQ(f.write(static_cast<uint8_t>(1 + i % 2)), 0) << i;
                ASSERT_HISTORY_INVARIANTS(f.h);
            }
            EXPECT_EQ(f.h->nonReclaimableSamples, 6);
            int changed = -1;
            ASSERT_EQ(f.ack(4, &changed), 0);
            EXPECT_EQ(changed, 1);
            EXPECT_EQ(f.h->nonReclaimableSamples, 3);
            EXPECT_HISTORY_INVARIANTS(f.h);
            ASSERT_EQ(f.reclaim(4), 0);
            EXPECT_EQ(f.h->nonReclaimableSamples, 2);
            EXPECT_HISTORY_INVARIANTS(f.h);
            ASSERT_EQ(f.ack(7, &changed), 0);
            EXPECT_EQ(f.h->nonReclaimableSamples, 0);
            EXPECT_EQ(f.h->protocolUnackedSamples, 0);
            const std::vector<std::string> rows =
                whodbc::query(f.h, "SELECT COUNT(*) FROM " + f.table);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0], durable ? "6" : "0");
            if (!durable) {
                EXPECT_EQ(f.whRow().substr(0, 2), "6/");
            }
            EXPECT_HISTORY_INVARIANTS(f.h);
        }
    }
}

/* A keyed writer whose samples are rows only (a one-record sample cache), acknowledged by the
 * range statements (and by application acknowledgment): the statements cannot name the
 * instances whose rows they changed, yet each instance's sample and non-reclaimable counts
 * must follow its rows, or a per-instance limit refuses writes that have room (volatile: the
 * rows are gone) and the checker's per-key counts disagree. */
TEST(WriterHistoryOdbcAckTest, KeyedInstanceCountsFollowTheRowsTheStatementsChanged)
{
    const MIGRtpsGuid reader = {0x31, 0x32, 0x33, 0x107};
    struct Case {
        const char *name;
        int inMemory;
        bool durable;
        bool appAck;
    };
    const Case cases[] = {
        {"durable", 0, true, false},
        {"volatile", 0, false, false},
        {"in memory, durable", 1, true, false},
        {"in memory, volatile", 1, false, false},
        {"durable, app-ack", 0, true, true},
        {"volatile, app-ack", 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.keyed = true;
        o.durable = c.durable;
        o.inMemoryState = c.inMemory;
        o.appAck = c.appAck;
        o.maxSamplesPerInstance = 2;
        o.sampleCacheSize = "1";
        AckFixture f(o);
        ASSERT_NE(f.h, nullptr);
        int changed = -1;
        if (c.appAck) {
            ASSERT_EQ(f.base->assertRemoteReader(f.base, &changed, f.h, nullptr, &reader, nullptr,
                                                 1, 0, 1),
                      0);
        }
        for (uint8_t key : {1, 2, 1, 2}) {
            ASSERT_EQ(f.write(key), 0) << int(key);
            ASSERT_HISTORY_INVARIANTS(f.h);
        }
        /* Acknowledged on every side: 1..4 become reclaimable (volatile: deleted). */
        ASSERT_EQ(f.ack(5, &changed, c.appAck ? &reader : nullptr), 0);
        EXPECT_HISTORY_INVARIANTS(f.h);
        if (c.appAck) {
            ASSERT_EQ(f.appAck(reader, 1, 4, &changed), 0);
            EXPECT_HISTORY_INVARIANTS(f.h);
        }
        EXPECT_EQ(f.h->nonReclaimableSamples, 0);
        EXPECT_EQ(f.h->sampleCount, c.durable ? 4 : 0);
        /* Each instance has room for two more again. */
        for (uint8_t key : {1, 1, 2}) {
            EXPECT_EQ(f.write(key), 0) << int(key);
            EXPECT_HISTORY_INVARIANTS(f.h);
        }
        EXPECT_EQ(f.h->nonReclaimableSamples, 3);
    }
}

/* The counts: from the counters while they are known, from the table when
 * not (the first count only, by its session index); unknown counts without
 * a session to answer for fail the history. */
TEST(WriterHistoryOdbcAckTest, CountsComeFromTheCountersOrFromTheTable)
{
    AckFixture f({false, true, 0});
    ASSERT_NE(f.h, nullptr);
    f.stage(1, 2);
    f.stage(2, 4, true, nullptr, 1, 0);
    f.stage(3, 4, false);
    const int32_t sessions[2] = {-1, 0};
    int32_t counts[2] = {-7, -7};
    ASSERT_EQ(f.base->getNonReclaimableSamplesCount(f.base, counts, f.h, 2, sessions), 0);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 1);
    /* unknown: counted in the table */
    f.h->nonReclaimableSamples = f.h->protocolUnackedSamples = -1;
    counts[0] = counts[1] = -7;
    ASSERT_EQ(f.base->getNonReclaimableSamplesCount(f.base, counts + 1, f.h, 1, sessions + 1), 0);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(f.h->nonReclaimableSamples, 2);
    EXPECT_EQ(f.h->protocolUnackedSamples, 1);
    EXPECT_HISTORY_INVARIANTS(f.h);
    f.h->nonReclaimableSamples = -1;
    {
        LogCapture log;
        EXPECT_EQ(f.base->getNonReclaimableSamplesCount(f.base, counts, f.h, 0, sessions),
                  WRITERHISTORY_RETCODE_ERROR);
    }
    EXPECT_EQ(f.h->failed, 1);
}

/* Protocol acknowledgment with application acknowledgment or a durable
 * subscription, in either order: a row becomes reclaimable only once both
 * are in, and then stays in state 4 (durable) or goes (volatile); the
 * counters follow. A subscriber's protocol acknowledgment is its durable
 * acknowledgment too. */
TEST(WriterHistoryOdbcAckTest, ProtocolAndOtherAcknowledgmentsInEitherOrder)
{
    const MIGRtpsGuid reader = {0x51, 0x52, 0x53, 0x00000107};
    struct Case {
        const char *name;
        bool durable, appAck, protocolFirst;
        const char *after; /* rows once 1..2 are acknowledged both ways */
    };
    const Case cases[] = {
        {"durable, app-ack, protocol first", true, true, true, "1:4:1:1 2:4:1:1 3:2:0:1 4:2:0:1"},
        {"durable, app-ack, app-ack first", true, true, false, "1:4:1:1 2:4:1:1 3:2:0:1 4:2:0:1"},
        {"volatile, app-ack, protocol first", false, true, true, "3:2:0:1 4:2:0:1"},
        {"volatile, app-ack, app-ack first", false, true, false, "3:2:0:1 4:2:0:1"},
        {"durable, subscription", true, false, true, "1:4:1:1 2:4:1:1 3:2:1:0 4:2:1:0"},
        {"volatile, subscription", false, false, true, "3:2:1:0 4:2:1:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.durable = c.durable;
        o.appAck = c.appAck;
        o.subscriptions = !c.appAck;
        AckFixture f(o);
        ASSERT_NE(f.h, nullptr);
        int changed = -1;
        if (!c.appAck) {
            const VEXA_WriterHistory_DurableSubscription subscription = {"A", 1};
            ASSERT_EQ(f.base->setDurableSubscriptions(f.base, &changed, f.h, &subscription, 1), 0);
        }
        ASSERT_EQ(f.base->assertRemoteReader(f.base, &changed, f.h, nullptr, &reader,
                                             c.appAck ? nullptr : "A", c.appAck ? 1 : 0, 0, 1),
                  0);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(f.write(0), 0) << i;
        ASSERT_HISTORY_INVARIANTS(f.h);
        EXPECT_EQ(f.h->nonReclaimableSamples, 4);
        if (c.appAck) {
            if (c.protocolFirst) {
                ASSERT_EQ(f.ack(3, &changed, &reader), 0);
                EXPECT_EQ(changed, 0);
                EXPECT_EQ(f.flags(), "1:4:0:1 2:4:0:1 3:2:0:1 4:2:0:1");
                EXPECT_EQ(f.h->nonReclaimableSamples, 4);
                EXPECT_EQ(f.h->protocolUnackedSamples, 2);
                EXPECT_HISTORY_INVARIANTS(f.h);
                ASSERT_EQ(f.appAck(reader, 1, 2, &changed), 0);
            } else {
                ASSERT_EQ(f.appAck(reader, 1, 2, &changed), 0);
                EXPECT_EQ(f.flags(), "1:2:1:1 2:2:1:1 3:2:0:1 4:2:0:1");
                EXPECT_EQ(f.h->nonReclaimableSamples, 4);
                EXPECT_HISTORY_INVARIANTS(f.h);
                ASSERT_EQ(f.ack(3, &changed, &reader), 0);
            }
        } else {
            ASSERT_EQ(f.ack(3, &changed, &reader), 0);
        }
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(f.flags(), c.after);
        EXPECT_EQ(f.h->nonReclaimableSamples, 2);
        EXPECT_EQ(f.h->protocolUnackedSamples, 2);
        EXPECT_EQ(f.h->sampleCount, c.durable ? 4 : 2);
        REDASequenceNumber first = SN_UNKNOWN, copy = SN_UNKNOWN;
        ASSERT_EQ(f.base->getFirstAvailableSn(f.base, &first, &copy, f.h, 1, nullptr), 0);
        EXPECT_EQ(value(first), c.durable ? 1 : 3);
        EXPECT_HISTORY_INVARIANTS(f.h);
    }
}

/* With in-memory state a sample counts as non-reclaimable while its SN is at or above the
 * protocol threshold: one made reclaimable ahead of the walk, in a durable history that keeps
 * its entry, is counted down once, whether it is cached or not, when a later acknowledgment
 * moves the threshold past it. */
TEST(WriterHistoryOdbcAckTest, InMemoryStateSampleReclaimedAheadOfTheWalkCountsOnce)
{
    for (bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cached" : "row only");
        AckFixture f({false, true, 1});
        ASSERT_NE(f.h, nullptr);
        for (int64_t s = 1; s <= 3; ++s) f.stage(s, 2, cached);
        ASSERT_EQ(f.reclaim(2), 0);
        EXPECT_FALSE(f.h->failed);
        EXPECT_EQ(value(f.h->inMemoryThresholds[0]), 1) << "the walk stays at 1";
        EXPECT_HISTORY_INVARIANTS(f.h);
        int changed = -1;
        ASSERT_EQ(f.ack(4, &changed), 0);
        EXPECT_EQ(f.h->nonReclaimableSamples, 0);
        EXPECT_EQ(f.h->protocolUnackedSamples, 0);
        EXPECT_EQ(f.h->scratchInstance->nonReclaimableSampleCount, 0);
        EXPECT_HISTORY_INVARIANTS(f.h);
        /* one behind the threshold already counts no more */
        ASSERT_EQ(f.reclaim(1), 0);
        EXPECT_EQ(f.h->nonReclaimableSamples, 0);
        EXPECT_EQ(f.h->protocolUnackedSamples, 0);
        EXPECT_EQ(f.h->scratchInstance->nonReclaimableSampleCount, 0);
        EXPECT_HISTORY_INVARIANTS(f.h);
    }
}

/* With in-memory state a keyed sample no longer cached (a one-record sample cache) made
 * reclaimable by its SN, at the walk or ahead of it, lowers the counts of the instance its
 * entry names: a volatile history deletes its row and the instance holds one sample less
 * (else it never empties and never leaves), a durable one keeps the row and the instance
 * counts one non-reclaimable sample less, whatever the instance replacement kind. */
TEST(WriterHistoryOdbcAckTest, InMemoryStateUncachedKeyedSampleReclaimedLowersItsInstance)
{
    for (bool durable : {false, true}) {
        for (int32_t replacement : {0, 1}) {
            SCOPED_TRACE(std::string(durable ? "durable" : "volatile") + ", replacement kind " +
                         std::to_string(replacement));
            Options o;
            o.keyed = true;
            o.durable = durable;
            o.inMemoryState = 1;
            o.sampleCacheSize = "1";
            AckFixture f(o);
            ASSERT_NE(f.h, nullptr);
            f.h->property.instanceReplacementKind = replacement;
            for (uint8_t key : {1, 2, 1, 2}) {
                ASSERT_EQ(f.write(key), 0) << int(key);
                ASSERT_HISTORY_INVARIANTS(f.h);
            }
            ASSERT_EQ(f.cached(1), 0);
            ASSERT_EQ(f.cached(3), 0);
            /* 1 at the walk, then 3 ahead of it; both of instance 1 */
            for (int64_t s : {1, 3}) {
                int changed = -1;
                ASSERT_EQ(f.reclaim(s, nullptr, &changed), 0) << s;
                EXPECT_EQ(changed, 1) << s;
                EXPECT_FALSE(f.h->failed);
                EXPECT_HISTORY_INVARIANTS(f.h) << "after " << s;
            }
            EXPECT_EQ(f.h->sampleCount, durable ? 4 : 2);
            int changed = -1;
            ASSERT_EQ(f.ack(5, &changed), 0);
            EXPECT_EQ(f.h->nonReclaimableSamples, 0);
            EXPECT_HISTORY_INVARIANTS(f.h);
        }
    }
}

/* A keep-all writer at its limit whose one sample is still on loan (its write still handing
 * it on) when the acknowledgment comes, by range or for the sample alone: a write refused for
 * room waits until the history reports a change, so a change must be reported once the room
 * is there, at the acknowledgment or at the loan's return, or the waiting write runs out its
 * blocking time with room in the history. */
TEST(WriterHistoryOdbcAckTest, AWriteWaitingOnALentSampleIsWokenOnceItsRoomIsThere)
{
    for (int inMemory : {0, 1}) {
        for (bool durable : {true, false}) {
            for (bool byRange : {true, false}) {
                SCOPED_TRACE(std::string(inMemory ? "in memory, " : "") +
                             (durable ? "durable, " : "volatile, ") +
                             (byRange ? "by range" : "one sample"));
                Options o;
                o.keyed = true;
                o.durable = durable;
                o.inMemoryState = inMemory;
                o.maxSamples = 1;
                AckFixture f(o);
                ASSERT_NE(f.h, nullptr);
                void *lent = nullptr;
                ASSERT_EQ(f.write(1, &lent), 0);
                ASSERT_NE(lent, nullptr);
                ASSERT_NE(f.write(2), 0) << "the history is full: the next write waits";
                /* the waiting write tries again each time a change is reported */
                int written = -1;
                auto woken = [&](int changed) {
                    if (changed != 0 && written != 0) written = f.write(2);
                };
                int changed = -1;
                if (byRange) {
                    ASSERT_EQ(f.ack(2, &changed), 0);
                } else {
                    ASSERT_EQ(f.reclaim(1, static_cast<WriterHistoryOdbcSample *>(lent), &changed),
                              0);
                }
                woken(changed);
                int reported = -1;
                ASSERT_EQ(f.base->returnSampleLoan(f.base, &reported, f.h, lent, nullptr), 0);
                woken(reported);
                EXPECT_EQ(written, 0) << "no change reported after the room came";
                EXPECT_HISTORY_INVARIANTS(f.h);
            }
        }
    }
}

/* The same wait when the samples are rows only (a one-record sample cache): their
 * acknowledgment makes the room (the add path deletes reclaimable rows that are not cached),
 * so it must report a change, in either mode. */
TEST(WriterHistoryOdbcAckTest, AWriteWaitingOnUncachedSamplesIsWokenByTheirAcknowledgment)
{
    for (int inMemory : {0, 1}) {
        SCOPED_TRACE(inMemory ? "in memory" : "database");
        Options o;
        o.keyed = true;
        o.inMemoryState = inMemory;
        o.maxSamples = 2;
        o.sampleCacheSize = "1";
        AckFixture f(o);
        ASSERT_NE(f.h, nullptr);
        ASSERT_EQ(f.write(1), 0);
        ASSERT_EQ(f.write(2), 0);
        ASSERT_EQ(f.cached(1), 0) << "sample 1 is a row only";
        ASSERT_NE(f.write(1), 0) << "the history is full: the next write waits";
        int changed = -1;
        ASSERT_EQ(f.ack(2, &changed), 0);
        EXPECT_EQ(changed, 1) << "the waiting write is not woken";
        EXPECT_EQ(f.write(1), 0) << "the room is there";
        EXPECT_HISTORY_INVARIANTS(f.h);
    }
}
