/* Lifespan, keep duration and deadlines of the database history on SQLite (a WAL file per
 * test): rows and instances are staged in the tables behind the history's back, the counters
 * are then taken from the tables as a restore would, and every operation is followed by the
 * consistency checker. Also the time arithmetic of the deadlines, with its infinite rules and
 * its saturation. */
#include "writer_history/WriterHistoryOdbcExpiry.h"

#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryDurableSubscriptionManager.h"

#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"
#include "writer_history/WriterHistoryOdbcTransition.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

constexpr JIXNtpTime INF = {0x7FFFFFFF, 0xFFFFFFFFu};

JIXNtpTime seconds(int32_t s, uint32_t frac = 0) { return {s, frac}; }

MIGRtpsKeyHash keyOf(uint8_t n) { return whodbc::taggedKey(0xA0, n); }

int64_t bigint(const JIXNtpTime &t) { return WriterHistoryOdbc_timeToBigint(t); }

/* One history of its own on a SQLite file, with helpers that stage rows the way the add path
 * and a restore would leave them. */
struct History {
    explicit History(bool keyed, int inMemoryState, bool volatileHistory = false,
                     const std::function<void(VEXA_WriterHistory_Property &)> &tweak = nullptr,
                     const Pairs &extra = {})
            : writer(keyed)
    {
        static int serial = 0;
        const std::string name = "expiry" + std::to_string(++serial);
        dsn = sources.addSqlite(name);
        writer.property.maxSamplesPerInstance = -1;
        if (volatileHistory) writer.property.keepAcknowledgedSamples = 0;
        if (tweak) tweak(writer.property);
        Pairs pairs = {{"dsn", dsn}, {"in_memory_state", std::to_string(inMemoryState)}};
        pairs.insert(pairs.end(), extra.begin(), extra.end());
        EXPECT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        if (h != nullptr) {
            ws = std::string("WS") + h->tableSuffix;
            wi = std::string("WI") + h->tableSuffix;
        }
    }
    ~History()
    {
        if (h != nullptr) {
            EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
        }
    }

    /* A sample row; kind 0 is a write. */
    void row(int64_t sn, int32_t writerSec, int state, int kind = 0, uint8_t key = 1,
             int durack = 1, int32_t sourceSec = 0)
    {
        const std::string keyColumn = h->keyless ? "" : ",instance_key_hash";
        const std::string keyValue =
            h->keyless ? "" : "," + whodbc::invariants::keyHashLiteral(keyOf(key));
        const std::string n = std::to_string(sn);
        ASSERT_TRUE(whodbc::execute(
            h, "INSERT INTO " + ws +
                   " (sn,set_first_sn,virtual_sn,virtual_guid,source_timestamp,writer_timestamp,"
                   "deadline,flags,signature_offset,bitmap,kind,sample_state,priority,"
                   "status_info_flags,is_appack,is_durack" +
                   keyColumn + ") VALUES (" + n + ",-1," + n + ",X'00000000000000000000000000000000'," +
                   std::to_string(bigint(seconds(sourceSec))) + "," +
                   std::to_string(bigint(seconds(writerSec))) + ",0,0,0,0," +
                   std::to_string(kind) + "," + std::to_string(state) + ",0,0,0," +
                   std::to_string(durack) + keyValue + ")"))
            << sn;
    }

    /* An instance row. */
    void instance(uint8_t key, int registered, int disposed, const JIXNtpTime &nextDeadline)
    {
        ASSERT_TRUE(whodbc::execute(
            h, "INSERT INTO " + wi + " (instance_key_hash,registered,disposed,next_deadline,"
                                     "dispose,alive) VALUES (" +
                   whodbc::invariants::keyHashLiteral(keyOf(key)) + "," +
                   std::to_string(registered) + "," + std::to_string(disposed) + "," +
                   std::to_string(bigint(nextDeadline)) + ",0,0)"));
    }

    int64_t count(const std::string &where = "")
    {
        return whodbc::invariants::single(
            h, "SELECT COUNT(*) FROM " + ws + (where.empty() ? "" : " WHERE " + where));
    }

    std::vector<int64_t> column(const std::string &sql)
    {
        return whodbc::invariants::integers(h, sql);
    }

    /* Takes the counters from the tables, as a restore does. */
    void settle()
    {
        const int64_t rows = count();
        h->sampleCount = h->statistics.sampleCount = static_cast<int32_t>(rows);
        h->nonReclaimableSamples =
            static_cast<int32_t>(count("is_durack=0 OR sample_state < 4"));
        h->protocolUnackedSamples = static_cast<int32_t>(count("sample_state < 4"));
        const std::vector<int64_t> last = column("SELECT MAX(sn) FROM " + ws);
        const int64_t top = rows > 0 ? last[0] : 0;
        h->lastAvailableSn = WriterHistoryOdbc_bigintToSn(top);
        h->nextSn = WriterHistoryOdbc_bigintToSn(top + 1);
        h->firstAvailableSn = {-1, 0xFFFFFFFFu};
        if (h->keyless) {
            h->instanceCount = 1;
            h->scratchInstance->registered = 1;
            h->scratchInstance->sampleCount = h->sampleCount;
            h->scratchInstance->nonReclaimableSampleCount = h->nonReclaimableSamples;
        } else {
            h->instanceCount = static_cast<int32_t>(
                whodbc::invariants::single(h, "SELECT COUNT(*) FROM " + wi));
        }
    }

    std::vector<int64_t> sns() { return column("SELECT sn FROM " + ws + " ORDER BY sn"); }
    std::vector<int64_t> states()
    {
        return column("SELECT sample_state FROM " + ws + " ORDER BY sn");
    }

    VEXA_WriterHistory_Plugin *plugin() { return harness.base; }

    OdbcDataSources sources;
    std::string dsn, ws, wi;
    Harness harness;
    Writer writer;
    WriterHistoryOdbc *h = nullptr;
};

using Sns = std::vector<int64_t>;

}  // namespace

/* ------------------------------------------------------------------------
 * Deadline arithmetic */

TEST(WriterHistoryOdbcExpiryTest, RecomputeNextDeadlineMovesByThePeriodsAndSaturates)
{
    struct Case {
        const char *name;
        JIXNtpTime d, p, q, expected;
    };
    const Case cases[] = {
        {"longer period", seconds(100), seconds(10), seconds(30), seconds(120)},
        {"shorter period", seconds(100), seconds(30), seconds(10), seconds(80)},
        {"fractions carry", seconds(100, 0x80000000u), seconds(1), seconds(2, 0x80000000u),
         seconds(102)},
        {"fractions borrow", seconds(100), seconds(0, 1), seconds(0), seconds(99, 0xFFFFFFFFu)},
        {"old infinite, new finite", seconds(100), INF, seconds(5), seconds(105)},
        {"old infinite, deadline infinite", INF, INF, seconds(5), INF},
        {"old infinite, new infinite", seconds(100), INF, INF, INF},
        {"new infinite", seconds(100), seconds(10), INF, seconds(90)},
        {"deadline infinite", INF, seconds(10), seconds(20), {0x7FFFFFFF - 10, 0xFFFFFFFFu}},
        /* a sum past the largest time saturates instead of wrapping into the past */
        {"saturates", seconds(0x7FFFFFF0), seconds(1), seconds(0x7FFFFFF0), INF},
        {"old infinite saturates", seconds(0x7FFFFFF0), INF, seconds(0x7FFFFFF0), INF},
    };
    for (const Case &c : cases) {
        JIXNtpTime out = {1, 1};
        EXPECT_EQ(WriterHistoryOdbcPlugin_recomputeNextDeadline(&out, &c.d, &c.p, &c.q), 1);
        EXPECT_EQ(out.sec, c.expected.sec) << c.name;
        EXPECT_EQ(out.frac, c.expected.frac) << c.name;
    }
    EXPECT_EQ(WriterHistoryOdbcPlugin_recomputeNextDeadline(nullptr, &cases[0].d, &cases[0].p,
                                                           &cases[0].q),
              1);
}

/* ------------------------------------------------------------------------
 * Deadlines */

TEST(WriterHistoryOdbcExpiryTest, CheckDeadlineCountsTheMovedRowsAndNamesTheHighestKey)
{
    for (int inMemory = 0; inMemory <= 1; ++inMemory) {
        SCOPED_TRACE(inMemory);
        History t(true, inMemory,
                  false, [](VEXA_WriterHistory_Property &p) { p.deadlinePeriod = seconds(10); });
        ASSERT_NE(t.h, nullptr);
        /* 1, 3 and 4 missed their deadline at 50; 2 is disposed, 5 unregistered, 6 later */
        t.instance(1, 1, 0, seconds(40));
        t.instance(2, 1, 1, seconds(40));
        t.instance(3, 1, 0, seconds(50));
        t.instance(4, 1, 0, seconds(45, 7));
        t.instance(5, 0, 0, seconds(20));
        t.instance(6, 1, 0, seconds(55));
        t.settle();
        EXPECT_HISTORY_INVARIANTS(t.h);
        int32_t missed = -1;
        MIGRtpsKeyHash key{};
        JIXNtpTime next{};
        const JIXNtpTime now = seconds(50);
        ASSERT_EQ(t.plugin()->checkDeadline(t.plugin(), &missed, &key, &next, t.h, &now), 0);
        EXPECT_EQ(missed, 3);
        const MIGRtpsKeyHash four = keyOf(4);
        EXPECT_EQ(std::memcmp(key.value, four.value, 16), 0);
        EXPECT_EQ(key.length, 16u);
        /* the moved ones are due at 60, so 6 is the next one */
        EXPECT_EQ(next.sec, 55);
        EXPECT_EQ(t.column("SELECT next_deadline FROM " + t.wi + " ORDER BY instance_key_hash"),
                  Sns({bigint(seconds(60)), bigint(seconds(40)), bigint(seconds(60)),
                       bigint(seconds(60)), bigint(seconds(20)), bigint(seconds(55))}));
        /* nothing due: no key, no count */
        const JIXNtpTime soon = seconds(52);
        ASSERT_EQ(t.plugin()->checkDeadline(t.plugin(), &missed, &key, &next, t.h, &soon), 0);
        EXPECT_EQ(missed, 0);
        const MIGRtpsKeyHash zero{};
        EXPECT_EQ(std::memcmp(key.value, zero.value, 16), 0);
        EXPECT_EQ(key.length, 16u);
        EXPECT_EQ(next.sec, 55);
        /* no registered live instance: the next deadline is infinite */
        ASSERT_TRUE(whodbc::execute(t.h, "UPDATE " + t.wi + " SET disposed=1"));
        ASSERT_EQ(t.plugin()->checkDeadline(t.plugin(), &missed, &key, &next, t.h, &soon), 0);
        EXPECT_EQ(missed, 0);
        EXPECT_EQ(next.sec, INF.sec);
        EXPECT_HISTORY_INVARIANTS(t.h);
    }
}

TEST(WriterHistoryOdbcExpiryTest, CheckDeadlineMovesCachedInstancesAndTheKeylessInstance)
{
    History t(true, 0, false,
              [](VEXA_WriterHistory_Property &p) { p.deadlinePeriod = seconds(10); });
    ASSERT_NE(t.h, nullptr);
    t.instance(1, 1, 0, seconds(40));
    t.instance(2, 1, 0, seconds(70));
    t.settle();
    WriterHistoryOdbcInstance *cached[2] = {};
    for (uint8_t k = 1; k <= 2; ++k) {
        const MIGRtpsKeyHash key = keyOf(k);
        ASSERT_EQ(WriterHistoryOdbcPlugin_instancePresent(&cached[k - 1], t.h, &key), 0);
        ASSERT_NE(cached[k - 1], nullptr);
    }
    EXPECT_EQ(cached[0]->nextDeadline.sec, 40);
    int32_t missed = 0;
    MIGRtpsKeyHash key{};
    JIXNtpTime next{};
    const JIXNtpTime now = seconds(45);
    ASSERT_EQ(t.plugin()->checkDeadline(t.plugin(), &missed, &key, &next, t.h, &now), 0);
    EXPECT_EQ(missed, 1);
    EXPECT_EQ(cached[0]->nextDeadline.sec, 55);
    EXPECT_EQ(cached[1]->nextDeadline.sec, 70);
    EXPECT_EQ(next.sec, 55);

    /* keyless: the single instance is checked in memory; a period sum saturates */
    History k(false, 0, false, [](VEXA_WriterHistory_Property &p) {
        p.deadlinePeriod = seconds(0x7FFFFFF0);
    });
    ASSERT_NE(k.h, nullptr);
    k.settle();
    k.h->scratchInstance->nextDeadline = seconds(30);
    const JIXNtpTime late = seconds(31);
    ASSERT_EQ(k.plugin()->checkDeadline(k.plugin(), &missed, &key, &next, k.h, &late), 0);
    EXPECT_EQ(missed, 1);
    EXPECT_EQ(next.sec, INF.sec) << "now + a long period saturates";
    ASSERT_EQ(k.plugin()->checkDeadline(k.plugin(), &missed, &key, &next, k.h, &late), 0);
    EXPECT_EQ(missed, 0);
    /* an unregistered single instance misses nothing */
    k.h->scratchInstance->registered = 0;
    k.h->scratchInstance->nextDeadline = seconds(30);
    ASSERT_EQ(k.plugin()->checkDeadline(k.plugin(), &missed, &key, &next, k.h, &late), 0);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(next.sec, 30);
    /* no instance at all, or an infinite period: nothing is checked */
    k.h->instanceCount = 0;
    k.h->scratchInstance->registered = 1;
    ASSERT_EQ(k.plugin()->checkDeadline(k.plugin(), &missed, &key, &next, k.h, &late), 0);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(next.sec, INF.sec);
}

TEST(WriterHistoryOdbcExpiryTest, SetDeadlineMovesEveryRowAndCachedInstanceByThePeriods)
{
    for (int inMemory = 0; inMemory <= 1; ++inMemory) {
        SCOPED_TRACE(inMemory);
        History t(true, inMemory, false,
                  [](VEXA_WriterHistory_Property &p) { p.deadlinePeriod = seconds(10); });
        ASSERT_NE(t.h, nullptr);
        t.instance(1, 1, 0, seconds(40));
        t.instance(2, 0, 1, seconds(25));
        t.instance(3, 1, 0, INF);
        t.settle();
        WriterHistoryOdbcInstance *cached = nullptr;
        const MIGRtpsKeyHash key = keyOf(1);
        ASSERT_EQ(WriterHistoryOdbcPlugin_instancePresent(&cached, t.h, &key), 0);
        const JIXNtpTime now = seconds(30);
        const JIXNtpTime same = seconds(10);
        ASSERT_EQ(t.plugin()->setDeadline(t.plugin(), t.h, &same, &now), 0);
        EXPECT_EQ(cached->nextDeadline.sec, 40) << "the same period changes nothing";
        const JIXNtpTime longer = seconds(25);
        ASSERT_EQ(t.plugin()->setDeadline(t.plugin(), t.h, &longer, &now), 0);
        EXPECT_EQ(t.h->property.deadlinePeriod.sec, 25);
        EXPECT_EQ(cached->nextDeadline.sec, 55);
        EXPECT_EQ(t.column("SELECT next_deadline FROM " + t.wi + " ORDER BY instance_key_hash"),
                  Sns({bigint(seconds(55)), bigint(seconds(40)),
                       bigint({0x7FFFFFFF - 10, 0xFFFFFFFFu})}))
            << "an infinite deadline becomes the infinite time less the old period";
        /* the other columns of the rows are kept */
        EXPECT_EQ(t.column("SELECT registered*10+disposed FROM " + t.wi +
                           " ORDER BY instance_key_hash"),
                  Sns({10, 1, 10}));
        const JIXNtpTime never = INF;
        ASSERT_EQ(t.plugin()->setDeadline(t.plugin(), t.h, &never, &now), 0);
        EXPECT_EQ(cached->nextDeadline.sec, 30);
        EXPECT_HISTORY_INVARIANTS(t.h);
    }
    History k(false, 0, false,
              [](VEXA_WriterHistory_Property &p) { p.deadlinePeriod = seconds(10); });
    ASSERT_NE(k.h, nullptr);
    k.h->scratchInstance->nextDeadline = seconds(40);
    const JIXNtpTime shorter = seconds(4);
    ASSERT_EQ(k.plugin()->setDeadline(k.plugin(), k.h, &shorter, nullptr), 0);
    EXPECT_EQ(k.h->scratchInstance->nextDeadline.sec, 34);
}

/* ------------------------------------------------------------------------
 * Lifespan */

TEST(WriterHistoryOdbcExpiryTest, SetLifespanPrunesByTheRightValueAndKeepsCountsExact)
{
    for (int volatileHistory = 0; volatileHistory <= 1; ++volatileHistory) {
        SCOPED_TRACE(volatileHistory);
        History t(false, 0, volatileHistory != 0);
        ASSERT_NE(t.h, nullptr);
        /* a volatile history holds no fully acknowledged row */
        t.row(1, 10, volatileHistory ? 2 : 4);
        t.row(2, 20, 2);
        t.row(3, 30, 2, WRITERHISTORY_ODBC_KIND_DISPOSE); /* not a write: never expires */
        t.row(4, 40, 2);
        t.row(5, 60, 3);
        t.settle();
        ASSERT_HISTORY_INVARIANTS(t.h);
        int changed = -1;
        JIXNtpTime now = seconds(50);
        /* an infinite lifespan prunes nothing and reports no change */
        ASSERT_EQ(t.plugin()->pruneLifespanExpiredSamples(t.plugin(), &changed, t.h, &now, 1), 0);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(t.count(), 5);
        const JIXNtpTime infinite = INF;
        ASSERT_EQ(t.plugin()->setLifespan(t.plugin(), t.h, &infinite, &now), 0);
        EXPECT_EQ(t.count(), 5) << "the same lifespan touches nothing";
        /* shorter: the newly expired writes go at once (50 - 25: 10 and 20) */
        const JIXNtpTime shorter = seconds(25);
        ASSERT_EQ(t.plugin()->setLifespan(t.plugin(), t.h, &shorter, &now), 0);
        EXPECT_EQ(t.sns(), Sns({3, 4, 5}));
        EXPECT_EQ(t.h->sampleCount, 3);
        EXPECT_EQ(t.h->firstAvailableSn.high, -1);
        EXPECT_HISTORY_INVARIANTS(t.h);
        /* longer: what expired under the old value (66 - 25 = 41: the write at 40) goes
         * first, although the new value (66 - 35 = 31) would keep it */
        now = seconds(66);
        const JIXNtpTime longer = seconds(35);
        ASSERT_EQ(t.plugin()->setLifespan(t.plugin(), t.h, &longer, &now), 0);
        EXPECT_EQ(t.sns(), Sns({3, 5}));
        EXPECT_EQ(t.h->property.lifespan.sec, 35);
        EXPECT_HISTORY_INVARIANTS(t.h);
        /* the slot prunes with the stored value; nothing more is due at 94 */
        now = seconds(94);
        ASSERT_EQ(t.plugin()->pruneLifespanExpiredSamples(t.plugin(), &changed, t.h, &now, 1), 0);
        EXPECT_EQ(changed, 0);
        now = seconds(96);
        ASSERT_EQ(t.plugin()->pruneLifespanExpiredSamples(t.plugin(), &changed, t.h, &now, 1), 0);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(t.sns(), Sns({3}));
        EXPECT_HISTORY_INVARIANTS(t.h);
        /* the last stored row goes: the WH row keeps the last SN for a restore */
        ASSERT_TRUE(whodbc::execute(t.h, "UPDATE " + t.ws + " SET kind=0"));
        ASSERT_EQ(t.plugin()->pruneLifespanExpiredSamples(t.plugin(), &changed, t.h, &now, 1), 0);
        EXPECT_EQ(t.count(), 0);
        EXPECT_EQ(t.column("SELECT last_available_sn FROM WH WHERE id='" +
                           std::string(t.h->tableSuffix) + "'"),
                  Sns({5}));
        EXPECT_HISTORY_INVARIANTS(t.h);
    }
}

/* A cached write whose source time is long past but whose writer time is recent is alive:
 * the walk over the cache judges the writer timestamp, as the rows are judged. */
TEST(WriterHistoryOdbcExpiryTest, AnOldSourceTimestampDoesNotExpireALiveCachedSample)
{
    History t(false, 0, false,
              [](VEXA_WriterHistory_Property &p) { p.lifespan = seconds(25); });
    ASSERT_NE(t.h, nullptr);
    t.row(1, 10, 2);
    WriterHistoryOdbcSample *s = nullptr;
    const REDASequenceNumber sn = {0, 2};
    const JIXNtpTime source = seconds(1);
    const JIXNtpTime written = seconds(60);
    ASSERT_EQ(WriterHistoryOdbcPlugin_sampleCacheAdd(&s, t.h, 1, 0, "data", t.h->scratchInstance, 0,
                                                     &sn, &source, &written, nullptr, nullptr,
                                                     nullptr, 0, 0, 0, nullptr),
              0);
    s->sampleState = WRITERHISTORY_ODBC_SAMPLE_STATE_ELAPSED;
    s->isAppack = s->isDurack = 1;
    s->instance = t.h->scratchInstance;
    ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCSample(t.h, s), 1);
    ASSERT_TRUE(SQL_SUCCEEDED(t.h->connection->driver.SQLExecute(t.h->insertSampleStmt)));
    ASSERT_EQ(WriterHistoryOdbc_commitIfImmediate(t.h, "test"), 1);
    s->stored = 1;
    t.settle();
    ASSERT_HISTORY_INVARIANTS(t.h);
    int changed = 0;
    const JIXNtpTime now = seconds(66);
    ASSERT_EQ(t.plugin()->pruneLifespanExpiredSamples(t.plugin(), &changed, t.h, &now, 1), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(t.sns(), Sns({2}));
    void *found = nullptr;
    EXPECT_EQ(WriterHistoryOdbcCache_findNode(&found, &t.h->sampleCache, s), 1);
    EXPECT_HISTORY_INVARIANTS(t.h);
}

/* A prune that fails after the lifespan was shortened leaves the history failed: the rows and
 * counts may be half done, so success would be a lie. */
TEST(WriterHistoryOdbcExpiryTest, AFailedPruneFailsTheLifespanChangeEitherWay)
{
    AllMasks masks;
    for (int shorter = 0; shorter <= 1; ++shorter) {
        SCOPED_TRACE(shorter);
        History t(false, 0, false,
                  [](VEXA_WriterHistory_Property &p) { p.lifespan = seconds(20); });
        ASSERT_NE(t.h, nullptr);
        t.row(1, 10, 2);
        t.settle();
        ASSERT_TRUE(whodbc::execute(t.h, "ALTER TABLE " + t.ws + " RENAME TO gone"));
        LogCapture log;
        const JIXNtpTime now = seconds(50);
        const JIXNtpTime lifespan = seconds(shorter ? 10 : 30);
        EXPECT_EQ(t.plugin()->setLifespan(t.plugin(), t.h, &lifespan, &now), 2);
        EXPECT_TRUE(log.contains(shorter
                                     ? "prune lifespan expired samples (lifespan has been set)"
                                     : "prune lifespan expired samples (lifespan has not been set)"))
            << log.text();
        EXPECT_EQ(t.h->failed, 1);
        EXPECT_EQ(t.h->property.lifespan.sec, shorter ? 10 : 20);
        int changed = 0;
        EXPECT_EQ(t.plugin()->pruneLifespanExpiredSamples(t.plugin(), &changed, t.h, &now, 1), 2);
        EXPECT_TRUE(log.contains("not allowed")) << log.text();
        ASSERT_TRUE(whodbc::execute(t.h, "ALTER TABLE gone RENAME TO " + t.ws));
    }
}

/* ------------------------------------------------------------------------
 * Keep duration */

TEST(WriterHistoryOdbcExpiryTest, SetClampsTheKeepDurationAndScaleTakesItAsGiven)
{
    History t(false, 0);
    ASSERT_NE(t.h, nullptr);
    struct Step {
        const char *name;
        bool scale;
        JIXNtpTime a, b; /* minimum and maximum, or the scaled value in a */
        int32_t keep, excess;
    };
    const Step steps[] = {
        {"raised to the minimum", false, seconds(5), seconds(10), 5, 0},
        {"scale above the maximum", true, seconds(20), {}, 20, 15},
        {"lowered to the maximum", false, seconds(5), seconds(10), 10, 5},
        {"scale below the minimum", true, seconds(1), {}, 1, -4},
        {"inside the bounds", false, seconds(0), seconds(10), 1, 1},
        {"infinite minimum: no excess", false, INF, INF, INF.sec, 0},
    };
    for (const Step &s : steps) {
        if (s.scale)
            ASSERT_EQ(t.plugin()->scaleSampleKeepDuration(t.plugin(), t.h, 0, &s.a), 0) << s.name;
        else
            ASSERT_EQ(t.plugin()->setSampleKeepDuration(t.plugin(), t.h, &s.a, &s.b), 0) << s.name;
        EXPECT_EQ(t.h->keepDuration.sec, s.keep) << s.name;
        EXPECT_EQ(t.h->keepDurationExcess.sec, s.excess) << s.name;
    }
    t.h->failed = 1;
    AllMasks masks;
    EXPECT_EQ(t.plugin()->scaleSampleKeepDuration(t.plugin(), t.h, 0, &steps[0].a), 2);
    EXPECT_EQ(t.plugin()->setSampleKeepDuration(t.plugin(), t.h, &steps[0].a, &steps[0].b), 2);
    t.h->failed = 0;
}

namespace {

/* Rows around the keep-duration threshold of a history whose keep duration is 25 s, written
 * relative to the clock's time: 1 (keep) and 2 (not elapsed) long ago, 3 (keep) and
 * 4 (not elapsed) just now, 5 already keep-if-possible. */
JIXNtpTime stageKeepDurationRows(History &t)
{
    JIXNtpTime clock{};
    EXPECT_EQ(t.harness.clock->getTime(t.harness.clock, &clock), 1);
    const JIXNtpTime keep = seconds(25);
    EXPECT_EQ(t.plugin()->setSampleKeepDuration(t.plugin(), t.h, &keep, &keep), 0);
    const int32_t now = clock.sec;
    t.row(1, now - 100, 1);
    t.row(2, now - 90, 3);
    t.row(3, now + 1000, 1);
    t.row(4, now + 1001, 3);
    t.row(5, now - 80, 4);
    t.settle();
    return clock;
}

}  // namespace

TEST(WriterHistoryOdbcExpiryTest, KeepDurationElapsesRowsByTheAcknowledgmentExpected)
{
    struct Case {
        const char *name;
        bool volatileHistory;
        int positiveAck;
        Sns sns;    /* left after the check at the clock's time */
        Sns states; /* their states */
        int changed;
    };
    const Case cases[] = {
        {"positive acknowledgment", false, 1, {1, 2, 3, 4, 5}, {2, 4, 1, 3, 4}, 1},
        {"no positive acknowledgment", false, 0, {1, 2, 3, 4, 5}, {4, 4, 1, 3, 4}, 1},
        {"volatile, positive acknowledgment", true, 1, {1, 3, 4, 5}, {2, 1, 3, 4}, 1},
        {"volatile, no positive acknowledgment", true, 0, {3, 4, 5}, {1, 3, 4}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        History t(false, 0, c.volatileHistory);
        ASSERT_NE(t.h, nullptr);
        /* outside keep-duration mode nothing elapses */
        JIXNtpTime clock = stageKeepDurationRows(t);
        int changed = -1;
        REDASequenceNumber sn = {9, 9};
        JIXNtpTime deadline{};
        ASSERT_EQ(t.plugin()->checkSampleKeepDuration(t.plugin(), &changed, &sn, &deadline, t.h,
                                                      1, nullptr, &clock),
                  0);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(t.states(), Sns({1, 3, 1, 3, 4}));
        /* switching the mode on applies it at once, at the clock's time */
        ASSERT_EQ(t.plugin()->setSampleKeepDurationMode(t.plugin(), t.h, 1, nullptr, c.positiveAck,
                                                        1),
                  0);
        EXPECT_EQ(t.h->keepDurationModeSet, 1);
        EXPECT_EQ(t.sns(), c.sns);
        EXPECT_EQ(t.states(), c.states);
        EXPECT_HISTORY_INVARIANTS(t.h);
        /* the first sample still kept, and when its keep duration ends */
        ASSERT_EQ(t.h->currentTime.sec >= clock.sec, true);
        ASSERT_EQ(t.plugin()->checkSampleKeepDuration(t.plugin(), &changed, &sn, &deadline, t.h,
                                                      1, nullptr, &clock),
                  0);
        EXPECT_EQ(changed, 0) << "nothing more elapsed";
        EXPECT_EQ(sn.low, 3u);
        EXPECT_EQ(deadline.sec, clock.sec + 1000 + 25);
        /* leaving the mode lets every keep duration elapse */
        ASSERT_EQ(t.plugin()->setSampleKeepDurationMode(t.plugin(), t.h, 1, nullptr, c.positiveAck,
                                                        0),
                  0);
        EXPECT_EQ(t.h->keepDurationMode, 0);
        EXPECT_EQ(t.count("sample_state IN (1, 3)"), 0);
        EXPECT_HISTORY_INVARIANTS(t.h);
        /* back on: nothing left to keep, so the first kept SN is the next SN */
        ASSERT_EQ(t.plugin()->setSampleKeepDurationMode(t.plugin(), t.h, 1, nullptr, 1, 1), 0);
        ASSERT_EQ(t.plugin()->checkSampleKeepDuration(t.plugin(), &changed, &sn, &deadline, t.h,
                                                      1, nullptr, &clock),
                  0);
        EXPECT_EQ(sn.low, t.h->nextSn.low);
        EXPECT_EQ(deadline.sec, INF.sec);
        if (c.volatileHistory && c.positiveAck == 0) {
            EXPECT_EQ(t.sns(), Sns({5}));
        }
        EXPECT_HISTORY_INVARIANTS(t.h);
    }
}

/* ------------------------------------------------------------------------
 * Through the add slot, with and without in-memory state */

namespace {

class ExpiryAddTest : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(InMemoryState, ExpiryAddTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param ? std::string("InMemory") : std::string("Tables");
                         });

void addWrite(History &t, const JIXNtpTime &now, uint8_t key,
              int32_t kind = WRITERHISTORY_ODBC_KIND_WRITE)
{
    const MIGRtpsKeyHash k = keyOf(key);
    uint32_t count = 0;
    void *sample = nullptr;
    REDASequenceNumber first{};
    ASSERT_EQ(t.plugin()->addSample(t.plugin(), &count, &sample, nullptr, &first, nullptr, t.h,
                                    kind, &k, &now, 0, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &now, 0, 1, 0, nullptr),
              0);
    int changed = 0;
    ASSERT_EQ(t.plugin()->returnSampleLoan(t.plugin(), &changed, t.h, sample, &now), 0);
}

}  // namespace

/* Cached and uncached samples of two instances expire the same way in both modes; a dispose
 * sample never expires; the last write leaving the table writes the WH row. */
TEST_P(ExpiryAddTest, LifespanPrunesCachedAndUncachedSamplesOfEveryInstance)
{
    AllMasks masks;
    History t(true, GetParam(), false, nullptr, {{"sample_cache_max_size", "2"}});
    ASSERT_NE(t.h, nullptr);
    addWrite(t, seconds(100), 1);
    addWrite(t, seconds(101), 2);
    addWrite(t, seconds(102), 1);
    addWrite(t, seconds(103), 2, WRITERHISTORY_ODBC_KIND_DISPOSE);
    addWrite(t, seconds(104), 1);
    ASSERT_EQ(t.sns(), Sns({1, 2, 3, 4, 5}));
    ASSERT_HISTORY_INVARIANTS(t.h);
    const JIXNtpTime lifespan = seconds(10);
    JIXNtpTime now = seconds(112, 1);
    ASSERT_EQ(t.plugin()->setLifespan(t.plugin(), t.h, &lifespan, &now), 0);
    EXPECT_EQ(t.sns(), Sns({4, 5}));
    EXPECT_EQ(t.h->sampleCount, 2);
    EXPECT_HISTORY_INVARIANTS(t.h);
    int changed = 0;
    now = seconds(113);
    ASSERT_EQ(t.plugin()->pruneLifespanExpiredSamples(t.plugin(), &changed, t.h, &now, 1), 0);
    EXPECT_EQ(changed, 0);
    now = seconds(120);
    ASSERT_EQ(t.plugin()->pruneLifespanExpiredSamples(t.plugin(), &changed, t.h, &now, 1), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(t.sns(), Sns({4}));
    EXPECT_HISTORY_INVARIANTS(t.h);
    REDASequenceNumber first{};
    ASSERT_EQ(t.plugin()->getFirstAvailableSn(t.plugin(), &first, nullptr, t.h, 1, nullptr), 0);
    EXPECT_EQ(first.low, 4u);
}

/* Keep-duration mode without positive acknowledgment: samples written in it are kept until
 * their keep duration ends, then become reclaimable (and the room making may take them);
 * leaving the mode releases the rest. Both modes of the history agree. */
TEST_P(ExpiryAddTest, KeepDurationReleasesSamplesAsTheirKeepDurationEnds)
{
    AllMasks masks;
    History t(true, GetParam(), false, nullptr, {{"sample_cache_max_size", "2"}});
    ASSERT_NE(t.h, nullptr);
    const JIXNtpTime keep = seconds(10);
    ASSERT_EQ(t.plugin()->setSampleKeepDuration(t.plugin(), t.h, &keep, &keep), 0);
    ASSERT_EQ(t.plugin()->setSampleKeepDurationMode(t.plugin(), t.h, 1, nullptr, 0, 1), 0);
    addWrite(t, seconds(100), 1);
    addWrite(t, seconds(101), 2);
    addWrite(t, seconds(102), 1);
    ASSERT_HISTORY_INVARIANTS(t.h);
    int changed = 0;
    REDASequenceNumber sn{};
    JIXNtpTime deadline{};
    JIXNtpTime now = seconds(109);
    ASSERT_EQ(t.plugin()->checkSampleKeepDuration(t.plugin(), &changed, &sn, &deadline, t.h, 1,
                                                  nullptr, &now),
              0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(sn.low, 1u);
    EXPECT_EQ(deadline.sec, 110);
    EXPECT_HISTORY_INVARIANTS(t.h);
    now = seconds(111, 0x80000000u);
    ASSERT_EQ(t.plugin()->checkSampleKeepDuration(t.plugin(), &changed, &sn, &deadline, t.h, 1,
                                                  nullptr, &now),
              0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(sn.low, 3u);
    EXPECT_EQ(deadline.sec, 112);
    EXPECT_EQ(t.h->nonReclaimableSamples, 1);
    EXPECT_HISTORY_INVARIANTS(t.h);
    /* leaving the mode releases the last one */
    ASSERT_EQ(t.plugin()->setSampleKeepDurationMode(t.plugin(), t.h, 1, nullptr, 0, 0), 0);
    EXPECT_EQ(t.h->nonReclaimableSamples, 0);
    EXPECT_EQ(t.sns(), Sns({1, 2, 3})) << "a durable history keeps released rows";
    EXPECT_HISTORY_INVARIANTS(t.h);
    /* released rows still fill the history: the room making removes the oldest one */
    ASSERT_EQ(WriterHistoryOdbcExpiry_storeCurrentTime(t.h, &now, "test"), 1);
    EXPECT_EQ(WriterHistoryOdbcPlugin_createResources(t.h, 0, 1, 0, 0), 0);
    EXPECT_EQ(t.sns(), Sns({2, 3}));
    EXPECT_HISTORY_INVARIANTS(t.h);
}

/* Gives t's new samples a keep duration of 10 s and writes key 1 at
 * written; *sample receives the written sample. */
void writeKeptSample(History &t, const JIXNtpTime &written, void **sample)
{
    const JIXNtpTime keep = seconds(10);
    ASSERT_EQ(t.plugin()->setSampleKeepDuration(t.plugin(), t.h, &keep, &keep), 0);
    ASSERT_EQ(t.plugin()->setSampleKeepDurationMode(t.plugin(), t.h, 1, nullptr, 0, 1), 0);
    const MIGRtpsKeyHash k = keyOf(1);
    uint32_t count = 0;
    REDASequenceNumber first{};
    ASSERT_EQ(
        t.plugin()->addSample(t.plugin(), &count, sample, nullptr, &first, nullptr, t.h,
                              WRITERHISTORY_ODBC_KIND_WRITE, &k, &written, 0, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, &written, 0, 1, 0, nullptr),
        0);
}

/* Runs t's keep-duration check at now. */
void checkKeepDurationAt(History &t, const JIXNtpTime &now, int *changed)
{
    REDASequenceNumber sn{};
    JIXNtpTime deadline{};
    ASSERT_EQ(t.plugin()->checkSampleKeepDuration(t.plugin(), changed, &sn, &deadline, t.h, 1,
                                                  nullptr, &now),
              0);
}

/* With a durable subscription that has not acknowledged a sample, its keep duration ending
 * does not make the cached record durably acknowledged: the record keeps what the
 * subscriptions know, as the row does, and the sample stays non-reclaimable. */
TEST(WriterHistoryOdbcExpiryTest, KeepDurationLeavesDurableAcknowledgmentToTheSubscriptions)
{
    AllMasks masks;
    History t(false, 0, false,
              [](VEXA_WriterHistory_Property &p) {
                  p.durableSubscriptionsEnabled = 1;
                  p.remoteReaderLimits[0] = p.remoteReaderLimits[1] = 8;
                  p.initialVirtualWriters = 2;
                  p.maxVirtualWriters = -1;
              });
    ASSERT_NE(t.h, nullptr);
    const VEXA_WriterHistory_DurableSubscription subscription = {"archive", 1};
    int changed = 0;
    ASSERT_EQ(t.plugin()->setDurableSubscriptions(t.plugin(), &changed, t.h, &subscription, 1), 0);
    const JIXNtpTime written = seconds(100);
    void *sample = nullptr;
    ASSERT_NO_FATAL_FAILURE(writeKeptSample(t, written, &sample));
    auto *s = static_cast<WriterHistoryOdbcSample *>(sample);
    ASSERT_EQ(s->isDurack, 0) << "not durably acknowledged when written";
    ASSERT_HISTORY_INVARIANTS(t.h);
    const int32_t nonReclaimable = t.h->nonReclaimableSamples;
    const JIXNtpTime later = seconds(130);
    ASSERT_NO_FATAL_FAILURE(checkKeepDurationAt(t, later, &changed));
    EXPECT_EQ(s->isDurack, 0);
    EXPECT_EQ(t.column("SELECT is_durack FROM " + t.ws), Sns({0}));
    EXPECT_EQ(t.h->nonReclaimableSamples, nonReclaimable);
    EXPECT_HISTORY_INVARIANTS(t.h);
    ASSERT_EQ(t.plugin()->returnSampleLoan(t.plugin(), &changed, t.h, sample, &later), 0);
}

/* A volatile history deletes the row of a sample whose keep duration ended, the record with
 * it when the sample is not lent; a lent one stays for the loan without a row. Either way the
 * sample no longer counts as non-reclaimable or unacknowledged, in the history and in its
 * instance (keyed or the single one), during the loan and after it ends. */
TEST(WriterHistoryOdbcExpiryTest, AVolatileSampleWhoseKeepDurationEndsLeavesTheCounts)
{
    AllMasks masks;
    for (const int variant : {0, 1, 2, 3}) {
        const bool lent = variant < 2;
        const bool keyed = variant % 2 == 0;
        SCOPED_TRACE(std::string(lent ? "lent" : "returned") + (keyed ? ", keyed" : ", keyless"));
        History t(keyed, 0, true);
        ASSERT_NE(t.h, nullptr);
        const JIXNtpTime written = seconds(100);
        void *sample = nullptr;
        ASSERT_NO_FATAL_FAILURE(writeKeptSample(t, written, &sample));
        auto *s = static_cast<WriterHistoryOdbcSample *>(sample);
        WriterHistoryOdbcInstance *instance = s->instance;
        ASSERT_NE(instance, nullptr);
        int changed = 0;
        if (!lent) {
            ASSERT_EQ(t.plugin()->returnSampleLoan(t.plugin(), &changed, t.h, sample, &written), 0);
        }
        ASSERT_EQ(t.h->nonReclaimableSamples, 1);
        ASSERT_HISTORY_INVARIANTS(t.h);
        const JIXNtpTime later = seconds(130);
        ASSERT_NO_FATAL_FAILURE(checkKeepDurationAt(t, later, &changed));
        EXPECT_EQ(t.count(), 0) << "the volatile row went";
        EXPECT_EQ(t.h->nonReclaimableSamples, 0);
        EXPECT_EQ(t.h->protocolUnackedSamples, 0);
        EXPECT_EQ(instance->nonReclaimableSampleCount, 0);
        EXPECT_HISTORY_INVARIANTS(t.h);
        if (lent) {
            EXPECT_EQ(s->stored, 0);
            ASSERT_EQ(t.plugin()->returnSampleLoan(t.plugin(), &changed, t.h, sample, &later), 0);
            EXPECT_EQ(t.h->nonReclaimableSamples, 0);
            EXPECT_EQ(t.h->protocolUnackedSamples, 0);
            EXPECT_HISTORY_INVARIANTS(t.h);
        }
    }
}

/* A volatile history keeps the row of a sample whose keep duration ended while a durable
 * subscription has not acknowledged it (state 4, non-reclaimable). Once the subscription
 * acknowledges it, the next keep-duration check deletes the row (and the record, unless it is
 * lent): the sample leaves the non-reclaimable counts of the history and its instance then,
 * once, and the loan's return takes nothing more. */
TEST(WriterHistoryOdbcExpiryTest, ADurablyAcknowledgedVolatileRowDeletedByTheKeepDurationLeavesTheCounts)
{
    AllMasks masks;
    for (const bool lent : {false, true}) {
        SCOPED_TRACE(lent ? "lent" : "returned");
        History t(false, 0, true, [](VEXA_WriterHistory_Property &p) {
            p.durableSubscriptionsEnabled = 1;
            p.remoteReaderLimits[0] = p.remoteReaderLimits[1] = 8;
            p.initialVirtualWriters = 2;
            p.maxVirtualWriters = -1;
        });
        ASSERT_NE(t.h, nullptr);
        const VEXA_WriterHistory_DurableSubscription subscription = {"archive", 1};
        int changed = 0;
        ASSERT_EQ(t.plugin()->setDurableSubscriptions(t.plugin(), &changed, t.h, &subscription, 1),
                  0);
        void *sample = nullptr;
        ASSERT_NO_FATAL_FAILURE(writeKeptSample(t, seconds(100), &sample));
        auto *s = static_cast<WriterHistoryOdbcSample *>(sample);
        const MIGRtpsGuid guid = s->virtualGuid;
        WriterHistoryOdbcInstance *instance = s->instance;
        ASSERT_NE(instance, nullptr);
        const JIXNtpTime written = seconds(100);
        if (!lent) {
            ASSERT_EQ(t.plugin()->returnSampleLoan(t.plugin(), &changed, t.h, sample, &written),
                      0);
        }
        ASSERT_NO_FATAL_FAILURE(checkKeepDurationAt(t, seconds(130), &changed));
        ASSERT_EQ(t.states(), Sns({4})) << "kept for the subscription";
        ASSERT_EQ(t.h->nonReclaimableSamples, 1);
        ASSERT_HISTORY_INVARIANTS(t.h);

        /* the subscription acknowledges SN 1; the durable pass has not run yet */
        auto *subscriptions =
            static_cast<WriterHistoryDurableSubscriptionManager *>(t.h->durableSubscriptionManager);
        WriterHistoryDurableSubscription *archive =
            WriterHistoryDurableSubscriptionManager_findDurSub(subscriptions, "archive");
        ASSERT_NE(archive, nullptr);
        REDASequenceNumberIntervalList *set = REDASequenceNumberIntervalList_new(
            &subscriptions->intervalListDescription, subscriptions->intervalPool, nullptr, 0);
        ASSERT_NE(set, nullptr);
        const REDASequenceNumber one = REDASequenceNumber_fromInt64(1);
        REDASequenceNumberIntervalList_assertInterval(set, nullptr, &one, &one, nullptr, nullptr);
        EXPECT_EQ(WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                      subscriptions, archive, nullptr, &guid, nullptr, set),
                  1);
        REDASequenceNumberIntervalList_delete(set);
        EXPECT_EQ(WriterHistoryDurableSubscriptionManager_updateDurAckState(subscriptions, nullptr),
                  1);

        const JIXNtpTime later = seconds(131);
        ASSERT_NO_FATAL_FAILURE(checkKeepDurationAt(t, later, &changed));
        EXPECT_EQ(t.count(), 0) << "the acknowledged volatile row went";
        EXPECT_EQ(t.h->nonReclaimableSamples, 0);
        EXPECT_EQ(t.h->protocolUnackedSamples, 0);
        EXPECT_EQ(instance->nonReclaimableSampleCount, 0);
        EXPECT_HISTORY_INVARIANTS(t.h);
        if (lent) {
            ASSERT_EQ(t.plugin()->returnSampleLoan(t.plugin(), &changed, t.h, sample, &later), 0);
            EXPECT_EQ(t.h->nonReclaimableSamples, 0);
            EXPECT_EQ(t.h->protocolUnackedSamples, 0);
            EXPECT_EQ(t.h->sampleCount, 0);
            EXPECT_HISTORY_INVARIANTS(t.h);
        }
    }
}
