/* Restore of a database history from its writer's rows: crypto tokens,
 * instances, the sample table's reset, the coherent tail, the trimming to
 * the limits, the next sequence number, the cached end-of-set sample, and
 * hostile tables (bad token lengths, a second end-of-set row, too many
 * instances, unknown kinds, values the history cannot read back, sequence
 * numbers with no next one). The rows are staged with SQL in a SQLite file
 * of their own and the operations run on a live history made by the
 * plug-in's creation. */
#include "writer_history/WriterHistoryOdbcRestore.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryOdbcAdd.h"
#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::SqliteFile;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

constexpr REDASequenceNumber UNKNOWN_SN = {-1, 0xFFFFFFFFu};

/* One staged sample row; everything not named is 0 or NULL. */
struct Row {
    int64_t sn;
    int key = 1;            /* first octet of the instance key hash */
    int kind = 0;           /* 0 write .. 4 end of coherent set */
    int64_t setFirst = -1;  /* -1: outside any coherent set */
    int state = 1;          /* sample_state */
    int durack = 0;         /* is_durack */
    int appack = 0;         /* is_appack */
    int filter = 0;         /* filter_status_status and _state */
    int64_t source = 0;     /* source_timestamp */
    int64_t virtualSn = -1; /* -1: sn */
    std::string guid = "X'00000000000000000000000000000000'"; /* virtual_guid literal */
};

std::string keyLiteral(int key)
{
    uint8_t octets[20] = {};
    octets[0] = static_cast<uint8_t>(key);
    octets[19] = 16; /* the hash length, network order */
    return whodbc::binaryLiteral(octets, sizeof octets);
}

std::string rowSql(const std::string &table, const Row &r, bool keyed)
{
    const std::string n = std::to_string(r.sn);
    const std::string f = std::to_string(r.filter);
    return "INSERT INTO " + table +
           " (sn,set_first_sn,virtual_sn,source_timestamp,writer_timestamp,deadline,flags,"
           "signature_offset,bitmap,kind,sample_state,is_appack,is_durack,priority,"
           "status_info_flags,filter_status_status,filter_status_state,virtual_guid" +
           (keyed ? ",instance_key_hash" : "") + ") VALUES (" + n + "," +
           std::to_string(r.setFirst) + "," + (r.virtualSn < 0 ? n : std::to_string(r.virtualSn)) +
           "," + std::to_string(r.source) + ",0,0,0,0,0," + std::to_string(r.kind) + "," +
           std::to_string(r.state) + "," + std::to_string(r.appack) + "," +
           std::to_string(r.durack) + ",0,0," + f + "," + f + "," + r.guid +
           (keyed ? "," + keyLiteral(r.key) : "") + ")";
}

int64_t toInt64(const REDASequenceNumber &sn) { return REDASequenceNumber_toInt64(&sn); }

int countLines(const LogCapture &log, const std::string &needle)
{
    int n = 0;
    for (const std::string &line : log.lines())
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

/* A live history of its own SQLite file, created without earlier rows
 * (in_memory_state 0), and the same file read through sqlite3. */
class RestoreTest : public ::testing::Test {
protected:
    static inline int testCount = 0;
    void SetUp() override { file.reset(new SqliteFile(sources.dir() + "/" + name + ".db")); }
    void TearDown() override
    {
        if (h != nullptr) {
            EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
        }
    }

    void create(bool keyed = true, const Pairs &more = {})
    {
        writer.reset(new Writer(keyed));
        writer->property.maxSamplesPerInstance = -1;
        /* the first value of a name counts: more before the defaults */
        Pairs pairs = more;
        pairs.insert(pairs.end(), {{"dsn", dsn}, {"in_memory_state", "0"}});
        ASSERT_EQ(whodbc::createHistory(harness, *writer, pairs, &h), 0);
        ws = std::string("WS") + h->tableSuffix;
        wi = std::string("WI") + h->tableSuffix;
        ASSERT_TRUE(file->ok());
    }

    void stage(const std::vector<Row> &rows)
    {
        for (const Row &r : rows) {
            ASSERT_TRUE(file->exec(rowSql(ws, r, !h->keyless))) << file->error();
        }
    }

    void stageInstance(int key, int64_t nextDeadline = 5)
    {
        ASSERT_TRUE(file->exec("INSERT INTO " + wi +
                               " (instance_key_hash,registered,disposed,next_deadline,dispose,"
                               "alive) VALUES (" +
                               keyLiteral(key) + ",1,0," + std::to_string(nextDeadline) + ",7,9)"))
            << file->error();
    }

    void setWriterRow(const std::string &assignments)
    {
        ASSERT_TRUE(file->exec("UPDATE WH SET " + assignments + " WHERE id='" +
                               std::string(h->tableSuffix) + "'"))
            << file->error();
    }

    std::vector<int64_t> column(const std::string &sql)
    {
        std::vector<int64_t> values;
        for (const whodbc::SqlRow &row : file->query(sql)) values.push_back(row[0].integer);
        return values;
    }

    std::vector<int64_t> sns() { return column("SELECT sn FROM " + ws + " ORDER BY sn"); }

    /* The sample operations read the count the sample restore reads first. */
    void countStored() { h->sampleCount = static_cast<int32_t>(sns().size()); }

    AllMasks masks;
    OdbcDataSources sources;
    /* a data source name of each test's own: the ODBC libraries keep the
     * database a name was first opened on for the rest of the process, so a
     * second test on "restore" would open the first test's removed file */
    std::string name = "restore" + std::to_string(++testCount);
    std::string dsn = sources.addSqlite(name);
    Harness harness;
    std::unique_ptr<SqliteFile> file;
    std::unique_ptr<Writer> writer;
    WriterHistoryOdbc *h = nullptr;
    std::string ws, wi;
};

/* ------------------------------------------------------------------------
 * Crypto tokens */

TEST_F(RestoreTest, CryptoTokensAreReadBackOnlyWhenStoredWhole)
{
    struct Case {
        const char *name;
        const char *assignments;
        bool ok;
        int length; /* expected tokens afterwards (ok only) */
        const char *octets;
        const char *message;
    };
    const Case cases[] = {
        /* length 0: the creation's tokens stay, the (garbage) value is not read */
        {"none stored", "crypto_tokens_length=0, crypto_tokens=X'FFFF'", true, 3, "\x0a\x0b\x0c",
         nullptr},
        {"stored", "crypto_tokens_length=4, crypto_tokens=X'01020304'", true, 4, "\x01\x02\x03\x04",
         nullptr},
        {"negative length", "crypto_tokens_length=-4, crypto_tokens=X'01020304'", false, 0, nullptr,
         "negative crypto_tokens_length"},
        {"truncated", "crypto_tokens_length=2, crypto_tokens=X'01020304'", false, 0, nullptr,
         "crypto_tokens truncated"},
        {"shorter", "crypto_tokens_length=6, crypto_tokens=X'01020304'", false, 0, nullptr,
         "crypto_tokens shorter than crypto_tokens_length"},
        {"null value", "crypto_tokens_length=2, crypto_tokens=NULL", false, 0, nullptr,
         "crypto_tokens shorter than crypto_tokens_length"},
    };
    uint8_t initial[3] = {0x0a, 0x0b, 0x0c};
    create();
    for (const Case &c : cases) {
        /* the writer's tokens of the creation */
        if (h->cryptoTokens != nullptr) JIXOsapiHeap_freeBufferNotAligned(h->cryptoTokens);
        ASSERT_NE(JIXOsapiHeap_allocateBufferNotAligned(&h->cryptoTokens, 3), nullptr);
        std::memcpy(h->cryptoTokens, initial, 3);
        h->cryptoTokensLength = 3;
        h->property.cryptoTokens = {3, h->cryptoTokens};
        setWriterRow(c.assignments);
        LogCapture log;
        EXPECT_EQ(WriterHistoryOdbcRestore_restoreCryptoTokens(h), c.ok ? 1 : 0) << c.name;
        if (c.ok) {
            ASSERT_EQ(h->cryptoTokensLength, c.length) << c.name;
            ASSERT_NE(h->cryptoTokens, nullptr);
            EXPECT_EQ(std::memcmp(h->cryptoTokens, c.octets, static_cast<size_t>(c.length)), 0)
                << c.name;
            EXPECT_EQ(h->property.cryptoTokens.value, h->cryptoTokens) << c.name;
        } else {
            EXPECT_TRUE(log.contains(c.message)) << c.name << "\n" << log.text();
        }
    }
    /* no WH row of the writer */
    ASSERT_TRUE(file->exec("DELETE FROM WH WHERE id='" + std::string(h->tableSuffix) + "'"));
    LogCapture log;
    EXPECT_EQ(WriterHistoryOdbcRestore_restoreCryptoTokens(h), 0);
    EXPECT_TRUE(log.contains("fetch crypto_tokens_length")) << log.text();
}

/* ------------------------------------------------------------------------
 * Instances */

TEST_F(RestoreTest, InstancesAreCountedAgainstTheLimitAndGetANewDeadline)
{
    create();
    for (int key = 1; key <= 3; ++key) stageInstance(key);
    /* as many as allowed: accepted; dispose and alive go to 0, the infinite
     * deadline period leaves next_deadline as stored */
    h->maxInstances = 3;
    ASSERT_EQ(WriterHistoryOdbcRestore_restoreInstances(h), 1);
    EXPECT_EQ(h->instanceCount, 3);
    EXPECT_EQ(h->aliveInstanceCount, 3);
    EXPECT_EQ(column("SELECT COUNT(*) FROM " + wi + " WHERE dispose=0 AND alive=0"),
              std::vector<int64_t>{3});
    EXPECT_EQ(column("SELECT DISTINCT next_deadline FROM " + wi), std::vector<int64_t>{5});

    /* a finite period: every instance is due one period after the restore; an
     * unregistered row is an instance but not an alive one */
    ASSERT_TRUE(
        file->exec("UPDATE " + wi + " SET registered=0 WHERE instance_key_hash=" + keyLiteral(2)))
        << file->error();
    h->property.deadlinePeriod = {30, 0x80000000u};
    JIXNtpTime before, after;
    ASSERT_TRUE(harness.clock->getTime(harness.clock, &before));
    ASSERT_EQ(WriterHistoryOdbcRestore_restoreInstances(h), 1);
    ASSERT_TRUE(harness.clock->getTime(harness.clock, &after));
    EXPECT_EQ(h->instanceCount, 3);
    EXPECT_EQ(h->aliveInstanceCount, 2);
    const std::vector<int64_t> deadlines = column("SELECT DISTINCT next_deadline FROM " + wi);
    ASSERT_EQ(deadlines.size(), 1u);
    EXPECT_GE(deadlines[0], WriterHistoryOdbc_timeToBigint(
                                WriterHistoryOdbcPlugin_addPeriod(before, {30, 0x80000000u})));
    EXPECT_LE(deadlines[0], WriterHistoryOdbc_timeToBigint(
                                WriterHistoryOdbcPlugin_addPeriod(after, {30, 0x80000000u})));

    /* one more than allowed: refused, nothing changed */
    h->maxInstances = 2;
    LogCapture log;
    EXPECT_EQ(WriterHistoryOdbcRestore_restoreInstances(h), 0);
    EXPECT_TRUE(log.contains("more instances present than allowed by maxInstances on restore"))
        << log.text();
}

/* ------------------------------------------------------------------------
 * Samples */

TEST_F(RestoreTest, EmptyTableContinuesAfterTheWriterRowOrAtAHigherInitialNumber)
{
    struct Case {
        REDASequenceNumber initial;
        int64_t next;
        bool warning;
    };
    const int64_t last = (int64_t(1) << 32) + 0xFFFFFFFFll; /* the low word carries */
    const Case cases[] = {
        {UNKNOWN_SN, last + 1, false},
        {{0, 10}, last + 1, true},
        {{1, 0xFFFFFFFFu}, last + 1, true}, /* equal to the last available */
        {{3, 5}, (int64_t(3) << 32) + 5, false},
    };
    create();
    setWriterRow("last_available_sn=" + std::to_string(last) + ", last_source_timestamp=77");
    for (const Case &c : cases) {
        h->property.initialSn = c.initial;
        LogCapture log;
        ASSERT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 1) << log.text();
        EXPECT_EQ(h->sampleCount, 0);
        EXPECT_EQ(toInt64(h->lastAvailableSn), last);
        EXPECT_EQ(WriterHistoryOdbc_timeToBigint(h->lastSourceTimestamp), 77);
        EXPECT_EQ(toInt64(h->nextSn), c.next);
        EXPECT_EQ(toInt64(h->firstAvailableSn), c.next);
        EXPECT_EQ(toInt64(h->lastFirstAvailableSn), c.next);
        EXPECT_EQ(toInt64(h->inMemoryThresholds[0]), c.next);
        EXPECT_EQ(countLines(log, "initial_virtual_sequence_number QoS setting cannot be set"),
                  c.warning ? 1 : 0)
            << c.next;
    }
    /* no WH row of the writer */
    ASSERT_TRUE(file->exec("DELETE FROM WH WHERE id='" + std::string(h->tableSuffix) + "'"));
    LogCapture log;
    EXPECT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 0);
    EXPECT_TRUE(log.contains("fetch the last available sn")) << log.text();
}

TEST_F(RestoreTest, StoredSamplesBecomeKeepIfPossibleAndTheNextNumberFollowsTheNewest)
{
    create();
    stage({{1, 1, 0, -1, 1, 0, 0, 3, 100},
           {2, 2, 0, -1, 2, 1, 0, 0, 200},
           {3, 1, 0, -1, 4, 0, 1, 0, 300},
           {9, 2, 0, -1, 3, 1, 0, 5, 900}});
    struct Case {
        REDASequenceNumber initial;
        int64_t next;
        bool warning;
    };
    /* the initial number is used only above the newest stored one: at or
     * below it the next insert would hit a stored row */
    const Case cases[] = {
        {UNKNOWN_SN, 10, false}, {{0, 50}, 50, false}, {{0, 9}, 10, true}, {{0, 4}, 10, true}};
    for (const Case &c : cases) {
        h->property.initialSn = c.initial;
        LogCapture log;
        ASSERT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 1) << log.text();
        EXPECT_EQ(toInt64(h->nextSn), c.next);
        EXPECT_EQ(countLines(log, "initial_virtual_sequence_number QoS setting cannot be set"),
                  c.warning ? 1 : 0);
        EXPECT_EQ(h->sampleCount, 4);
        EXPECT_EQ(toInt64(h->lastAvailableSn), 9);
        EXPECT_EQ(WriterHistoryOdbc_timeToBigint(h->lastSourceTimestamp), 900);
        EXPECT_EQ(REDASequenceNumber_compare(&h->firstAvailableSn, &UNKNOWN_SN), 0);
        EXPECT_EQ(REDASequenceNumber_compare(&h->lastFirstAvailableSn, &UNKNOWN_SN), 0);
        EXPECT_EQ(h->nonReclaimableSamples, -1);
        EXPECT_EQ(h->inconsistentState, 1);
    }
    /* every row keep-if-possible, application-acknowledged, filter status
     * 0; is_durack as stored */
    EXPECT_EQ(file->query("SELECT sn FROM " + ws +
                          " WHERE sample_state!=4 OR is_appack!=1 OR filter_status_status!=0 OR "
                          "filter_status_state!=0")
                  .size(),
              0u);
    EXPECT_EQ(column("SELECT sn FROM " + ws + " WHERE is_durack=1 ORDER BY sn"),
              (std::vector<int64_t>{2, 9}));
    EXPECT_EQ(sns(), (std::vector<int64_t>{1, 2, 3, 9}));
    /* the recount the next operation runs sees the reset states */
    ASSERT_EQ(WriterHistoryOdbc_restoreStateConsistency(h), 1);
    EXPECT_EQ(h->protocolUnackedSamples, 0);
    EXPECT_EQ(h->nonReclaimableSamples, 2);
}

TEST_F(RestoreTest, UnfinishedCoherentTailGoesNewestFirstAndTheEndOfSetIsCached)
{
    create();
    /* 1 alone; 2..3 a set ended by 4; 5..6 a set never ended */
    stage({{1}, {2, 1, 0, 2}, {3, 1, 0, 2}, {4, 0, 4, -1}, {5, 1, 0, 5}, {6, 1, 0, 5}});
    ASSERT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 1);
    EXPECT_EQ(sns(), (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(h->sampleCount, 4);
    EXPECT_EQ(toInt64(h->lastAvailableSn), 4);
    EXPECT_EQ(toInt64(h->nextSn), 7) << "the deleted numbers are not given again";
    /* the end-of-set sample is cached and stays there */
    const REDASequenceNumber four = {0, 4};
    void *cached = nullptr;
    ASSERT_TRUE(WriterHistoryOdbcCache_findNode(&cached, &h->sampleCache, &four));
    auto *sample = static_cast<WriterHistoryOdbcSample *>(cached);
    EXPECT_EQ(sample->kind, WRITERHISTORY_ODBC_KIND_COHERENT_SET_END);
    EXPECT_EQ(sample->stored, 1);
    EXPECT_EQ(sample->sampleState, WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE);
    EXPECT_EQ(h->sampleCache.count, 1);
}

TEST_F(RestoreTest, ATableOfOnlyAnUnfinishedSetEndsJustBelowTheNextNumber)
{
    create();
    setWriterRow("last_available_sn=6, last_source_timestamp=44");
    stage({{7, 1, 0, 7}, {8, 1, 0, 7, 1, 0, 0, 0, 55}});
    ASSERT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 1);
    EXPECT_TRUE(sns().empty());
    EXPECT_EQ(h->sampleCount, 0);
    EXPECT_EQ(toInt64(h->nextSn), 9);
    EXPECT_EQ(toInt64(h->lastAvailableSn), 8);
    EXPECT_EQ(h->sampleCache.count, 0);
    /* the emptied table leaves the numbering to the WH row, which now holds it: a later
     * restore does not give the deleted numbers again either */
    const std::string id = std::string(h->tableSuffix);
    EXPECT_EQ(column("SELECT last_available_sn FROM WH WHERE id='" + id + "'"),
              std::vector<int64_t>{8});
    EXPECT_EQ(column("SELECT last_source_timestamp FROM WH WHERE id='" + id + "'"),
              std::vector<int64_t>{55});
    ASSERT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 1);
    EXPECT_EQ(toInt64(h->nextSn), 9);
    EXPECT_EQ(toInt64(h->lastAvailableSn), 8);
    EXPECT_EQ(WriterHistoryOdbc_timeToBigint(h->lastSourceTimestamp), 55);
}

TEST_F(RestoreTest, HostileTablesFailCleanlyOrKeepTheNewestEndOfSet)
{
    create();
    /* two end-of-set rows: the newest ends the set and is cached, the older one stays (a
     * marker kept for a reader that owed its acknowledgment) */
    stage({{1}, {2, 0, 4}, {3}, {4, 0, 4}, {5}});
    ASSERT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 1);
    EXPECT_EQ(sns(), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(column("SELECT sn FROM " + ws + " WHERE kind=4"), (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(h->sampleCount, 5);
    EXPECT_EQ(h->sampleCache.count, 1);
    ASSERT_NE(h->lastCoherentSetEnd, nullptr);
    EXPECT_EQ(toInt64(h->lastCoherentSetEnd->sn), 4);

    /* a kind the history never writes: refused before anything changes */
    ASSERT_TRUE(file->exec("DELETE FROM " + ws));
    stage({{1, 1, 0, -1, 1}, {2, 1, 9, -1, 1}, {3, 1, 0, 3, 1}});
    LogCapture log;
    EXPECT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 0);
    EXPECT_TRUE(log.contains("samples of an unknown kind present on restore")) << log.text();
    EXPECT_EQ(sns(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM " + ws + " WHERE sample_state=1"),
              std::vector<int64_t>{3});
}

/* ------------------------------------------------------------------------
 * Trimming */

TEST_F(RestoreTest, DepthTrimsEachInstanceOldestFirstWhateverTheState)
{
    create();
    /* instance 1: five rows (2 and 3 keep-if-possible); instance 2 exactly at the depth */
    stage({{1, 1}, {2, 1, 0, -1, 4, 1}, {3, 1, 0, -1, 4, 1}, {4, 1}, {5, 2}, {6, 1}, {7, 2}});
    h->property.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    h->property.historyDepth = 2;
    LogCapture log;
    ASSERT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 1) << log.text();
    EXPECT_EQ(sns(), (std::vector<int64_t>{4, 5, 6, 7}));
    EXPECT_EQ(h->sampleCount, 4);
    EXPECT_EQ(countLines(log,
                         "pruning samples to fit history depth and maximum number of samples "
                         "per instance"),
              1);
}

TEST_F(RestoreTest, PerInstanceLimitRemovesKeepIfPossibleFirstWarningOncePerCall)
{
    create();
    /* keep-if-possible: state 4 with is_durack 1 */
    stage({/* instance 1: excess 3, one keep-if-possible (3) */
           {1, 1},
           {2, 1},
           {3, 1, 0, -1, 4, 1},
           {4, 1},
           {5, 1},
           /* instance 2: excess 2, all keep-if-possible */
           {6, 2, 0, -1, 4, 1},
           {7, 2, 0, -1, 4, 1},
           {8, 2, 0, -1, 4, 1},
           {9, 2, 0, -1, 4, 1},
           /* instance 3: excess 1, none keep-if-possible */
           {10, 3},
           {11, 3},
           {12, 3},
           /* instance 4: at the limit */
           {13, 4},
           {14, 4}});
    countStored();
    LogCapture log;
    ASSERT_EQ(WriterHistoryOdbcRestore_pruneInstanceSamples(h, 2, 1), 1) << log.text();
    EXPECT_EQ(sns(), (std::vector<int64_t>{4, 5, 8, 9, 11, 12, 13, 14}));
    EXPECT_EQ(h->sampleCount, 8);
    EXPECT_EQ(countLines(log, "pruning samples to fit history depth"), 1);

    /* no limit: nothing happens */
    EXPECT_EQ(WriterHistoryOdbcRestore_pruneInstanceSamples(h, -1, 1), 1);
    EXPECT_EQ(sns().size(), 8u);
    /* within the limit: nothing deleted, nothing logged */
    LogCapture quiet;
    EXPECT_EQ(WriterHistoryOdbcRestore_pruneInstanceSamples(h, 2, 1), 1);
    EXPECT_EQ(sns().size(), 8u);
    EXPECT_EQ(countLines(quiet, "pruning"), 0);
}

TEST_F(RestoreTest, TotalLimitRemovesKeepIfPossibleFirstThenTheOldest)
{
    create();
    stage({{1}, {2}, {3}, {4, 1, 0, -1, 4, 1}, {5, 2, 0, -1, 4, 1}, {6}});
    countStored();
    {
        LogCapture log;
        ASSERT_EQ(WriterHistoryOdbcRestore_pruneSamples(h, 3, 1), 1) << log.text();
        EXPECT_EQ(sns(), (std::vector<int64_t>{2, 3, 6}));
        EXPECT_EQ(h->sampleCount, 3);
        EXPECT_EQ(countLines(log, "pruning samples to fit maximum number of samples"), 1);
    }
    {
        /* enough keep-if-possible rows: no warning */
        ASSERT_TRUE(file->exec("UPDATE " + ws + " SET is_durack=1, sample_state=4 WHERE sn=3"));
        LogCapture log;
        ASSERT_EQ(WriterHistoryOdbcRestore_pruneSamples(h, 2, 1), 1);
        EXPECT_EQ(sns(), (std::vector<int64_t>{2, 6}));
        EXPECT_EQ(countLines(log, "pruning"), 0);
    }
    {
        /* within the limit: nothing */
        LogCapture log;
        ASSERT_EQ(WriterHistoryOdbcRestore_pruneSamples(h, 2, 1), 1);
        EXPECT_EQ(sns(), (std::vector<int64_t>{2, 6}));
        EXPECT_EQ(countLines(log, "pruning"), 0);
    }
}

TEST_F(RestoreTest, RestoreTrimsByDepthThenPerInstanceThenTotal)
{
    create(false);
    /* keyless: depth and per-instance limits apply to the whole table */
    stage({{1}, {2, 1, 0, -1, 1, 1}, {3}, {4}, {5, 1, 0, -1, 1, 1}, {6}, {7}});
    struct Case {
        int32_t kind, depth, perInstance, total;
        std::vector<int64_t> left;
    };
    const Case cases[] = {
        {VEXA_WRITERHISTORY_KEEP_ALL, 1, -1, -1, {1, 2, 3, 4, 5, 6, 7}},
        {VEXA_WRITERHISTORY_KEEP_ALL, 1, 6, -1, {1, 3, 4, 5, 6, 7}},
        {VEXA_WRITERHISTORY_KEEP_ALL, 1, -1, 4, {3, 4, 6, 7}},
        {VEXA_WRITERHISTORY_KEEP_LAST, 3, -1, 2, {6, 7}},
    };
    for (const Case &c : cases) {
        h->property.historyKind = c.kind;
        h->property.historyDepth = c.depth;
        h->property.maxSamplesPerInstance = c.perInstance;
        h->maxSamples = c.total;
        ASSERT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 1);
        EXPECT_EQ(sns(), c.left) << c.left.size();
        EXPECT_EQ(h->sampleCount, static_cast<int32_t>(c.left.size()));
    }
}

TEST_F(RestoreTest, AnEndOfSetRowTakesNoPlaceOfTheInstanceSamples)
{
    /* The end-of-set row belongs to no instance: the depth and the per-instance limit count
     * the writes only, as the add path does, and never take that row; neither for a keyless
     * writer nor for the instance of a keyed one whose key hash is the zero one the end-of-set
     * row carries (key 0 below). */
    const std::vector<Row> endAfter = {{1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 4}, {4, 0}};
    /* here the end-of-set row is keep-if-possible, the writes are not */
    const std::vector<Row> endFirst = {{1, 0, 4, -1, 4, 1}, {2, 0}, {3, 0}};
    struct Case {
        std::vector<Row> rows;
        int32_t kind, depth, perInstance;
        std::vector<int64_t> left;
        int32_t instanceSamples;
    };
    const Case cases[] = {
        {endAfter, VEXA_WRITERHISTORY_KEEP_LAST, 3, -1, {1, 2, 3, 4}, 3},
        {endAfter, VEXA_WRITERHISTORY_KEEP_ALL, 1, 3, {1, 2, 3, 4}, 3},
        {endAfter, VEXA_WRITERHISTORY_KEEP_LAST, 2, -1, {2, 3, 4}, 2},
        {endAfter, VEXA_WRITERHISTORY_KEEP_ALL, 1, 1, {3, 4}, 1},
        {endFirst, VEXA_WRITERHISTORY_KEEP_LAST, 1, -1, {1, 3}, 1},
        {endFirst, VEXA_WRITERHISTORY_KEEP_ALL, 1, 1, {1, 3}, 1},
    };
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        if (h != nullptr) {
            ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
            h = nullptr;
            file->exec("DROP TABLE " + ws);
        }
        create(keyed);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.left.size());
            ASSERT_TRUE(file->exec("DELETE FROM " + ws));
            stage(c.rows);
            h->property.historyKind = c.kind;
            h->property.historyDepth = c.depth;
            h->property.maxSamplesPerInstance = c.perInstance;
            h->maxSamples = -1;
            ASSERT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 1);
            EXPECT_EQ(sns(), c.left);
            EXPECT_EQ(column("SELECT COUNT(*) FROM " + ws + " WHERE kind=4"),
                      std::vector<int64_t>{1});
            EXPECT_EQ(h->sampleCount, static_cast<int32_t>(c.left.size()));
            if (!keyed) {
                ASSERT_NE(h->scratchInstance, nullptr);
                EXPECT_EQ(h->scratchInstance->sampleCount, c.instanceSamples);
            }
            /* the next case restores its own end-of-set sample */
            ASSERT_NE(h->lastCoherentSetEnd, nullptr);
            ASSERT_EQ(WriterHistoryOdbcCache_removeNode(&h->sampleCache, h->lastCoherentSetEnd), 1);
            h->lastCoherentSetEnd = nullptr;
        }
    }
}

/* ------------------------------------------------------------------------
 * In-memory state */

std::vector<int64_t> infoSns(const REDAInlineList &list, bool instanceList)
{
    std::vector<int64_t> values;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;
         n = REDAInlineListNode_getNext(n))
        values.push_back(toInt64(WriterHistoryOdbcAdd_sampleInfoOf(n, instanceList)->sn));
    return values;
}

WriterHistoryOdbcInstance *cachedInstance(WriterHistoryOdbc *h, int key)
{
    WriterHistoryOdbcInstance probe{};
    probe.keyHash.value[0] = static_cast<uint8_t>(key);
    probe.keyHash.length = 16;
    void *found = nullptr;
    WriterHistoryOdbcCache_findNode(&found, &h->instanceCache, &probe);
    return static_cast<WriterHistoryOdbcInstance *>(found);
}

TEST_F(RestoreTest, InMemoryStateLoadsEveryRowWithItsInstance)
{
    create(true, {{"in_memory_state", "1"}});
    stageInstance(1);
    stageInstance(2);
    ASSERT_TRUE(
        file->exec("UPDATE " + wi + " SET disposed=1 WHERE instance_key_hash=" + keyLiteral(2)));
    stage({{1, 1}, {2, 2}, {3, 1, 0, 3}, {4, 1, 4, -1}, {5, 2}, {6, 1, 0, 6}});
    ASSERT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 1);
    /* the unfinished set (6) went; the end-of-set row (4) has the embedded entry */
    EXPECT_EQ(infoSns(h->sampleInfoList, false), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(h->embeddedSampleInfo.historyNode.inlineList, &h->sampleInfoList);
    EXPECT_EQ(toInt64(h->embeddedSampleInfo.sn), 4);
    EXPECT_EQ(h->embeddedSampleInfo.instance, nullptr);
    ASSERT_NE(h->lastCoherentSetEnd, nullptr);
    EXPECT_EQ(toInt64(h->lastCoherentSetEnd->sn), 4);
    WriterHistoryOdbcInstance *one = cachedInstance(h, 1);
    WriterHistoryOdbcInstance *two = cachedInstance(h, 2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one->sampleCount, 2);
    EXPECT_EQ(infoSns(one->sampleInfoList, true), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(two->sampleCount, 2);
    EXPECT_EQ(infoSns(two->sampleInfoList, true), (std::vector<int64_t>{2, 5}));
    EXPECT_EQ(two->stateNode.inlineList, &h->disposedInstances);
    EXPECT_EQ(one->stateNode.inlineList, &h->aliveInstances);
    EXPECT_EQ(h->sampleCount, 5);
}

TEST_F(RestoreTest, InMemoryLoadOfARowWithoutItsInstanceFailsAndLeavesNoEntry)
{
    create(true, {{"in_memory_state", "1"}});
    stageInstance(1);
    stage({{1, 1}, {2, 1, 4}, {3, 7}});
    LogCapture log;
    EXPECT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 0);
    EXPECT_TRUE(log.contains("instance")) << log.text();
    EXPECT_EQ(REDAInlineList_getSize(&h->sampleInfoList), 0);
    EXPECT_EQ(h->lastCoherentSetEnd, nullptr);
    EXPECT_EQ(h->sampleCache.count, 0) << "the end-of-set sample left the cache again";
}

/* A load that fails after rows were linked leaves every instance it counted them in without
 * samples: keyed, at a row of an instance without its row; keyless, at each allocation that
 * fails (the sample information beyond the pool's first ones). */
class RestoreLoadFailureTest : public RestoreTest {
protected:
    void expectNoSampleLeft(WriterHistoryOdbcInstance *instance, int32_t before, int step)
    {
        EXPECT_EQ(REDAInlineList_getSize(&h->sampleInfoList), 0) << step;
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(REDAInlineList_getSize(&instance->sampleInfoList), 0) << step;
        EXPECT_EQ(instance->sampleCount, before) << "the rows it lost stayed counted, " << step;
    }
};

TEST_F(RestoreLoadFailureTest, AKeyedLoadThatFailsLeavesItsInstancesWithoutSamples)
{
    create(true, {{"in_memory_state", "1"}});
    stageInstance(1);
    stage({{1, 1}, {2, 1}, {3, 7}});
    {
        LogCapture log;
        EXPECT_EQ(WriterHistoryOdbcRestore_restoreSamples(h), 0);
    }
    expectNoSampleLeft(cachedInstance(h, 1), 0, 0);
}

TEST_F(RestoreLoadFailureTest, AKeylessLoadThatFailsLeavesItsInstanceWithoutSamples)
{
    create(false, {{"in_memory_state", "1"}});
    stage({{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}});
    WriterHistoryOdbcInstance *instance = h->scratchInstance;
    ASSERT_NE(instance, nullptr);
    const int32_t before = instance->sampleCount;
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("restore samples"); sweep.next();) {
        int restored = 0;
        bool complete = false;
        {
            LogCapture log;
            sweep.arm();
            restored = WriterHistoryOdbcRestore_restoreSamples(h);
            complete = sweep.disarm();
        }
        if (complete) {
            EXPECT_EQ(restored, 1);
            EXPECT_EQ(instance->sampleCount, before + 8);
            continue;
        }
        ASSERT_EQ(restored, 0) << sweep.step();
        ++failures;
        expectNoSampleLeft(instance, before, sweep.step());
    }
    EXPECT_GT(failures, 0);
}

/* ------------------------------------------------------------------------
 * Virtual writers */

std::string guidLiteral(const MIGRtpsGuid &guid)
{
    MIGRtpsGuid network;
    MIGRtpsGuid_htoncopy(&network, &guid);
    return whodbc::binaryLiteral(&network, sizeof network);
}

const MIGRtpsGuid ORIGINAL = {0x0A0B0C0D, 1, 2, 0x000000C2};

TEST_F(RestoreTest, VirtualWritersComeBackWithTheirCountsInEitherMode)
{
    for (int inMemory = 0; inMemory < 2; ++inMemory) {
        SCOPED_TRACE(inMemory);
        if (h != nullptr) {
            ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
            h = nullptr;
        }
        writer.reset();
        file->exec("DROP TABLE " + ws);
        file->exec("DROP TABLE " + wi);
        file->exec("DELETE FROM WH");
        create(true, {{"in_memory_state", inMemory ? "1" : "0"}});
        stageInstance(1);
        const std::string own = guidLiteral(writer->guid);
        /* 1, 2 and 5 the writer's own; 3 and 4 written first by ORIGINAL as its 10 and 11 */
        Row r1{1}, r2{2}, r3{3}, r4{4}, r5{5};
        r1.guid = r2.guid = r5.guid = own;
        r3.guid = r4.guid = guidLiteral(ORIGINAL);
        r3.virtualSn = 10;
        r4.virtualSn = 11;
        stage({r1, r2, r3, r4, r5});
        WriterHistoryVirtualWriterList *list = WriterHistoryVirtualWriterList_new(
            inMemory, 1, &writer->guid, &writer->guid, inMemory ? nullptr : h->tableSuffix, -1, 4,
            4, -1, inMemory ? nullptr : h->connection, 0, 0);
        ASSERT_NE(list, nullptr);
        h->virtualWriterList = list;
        const int ok = WriterHistoryOdbcRestore_restoreSamples(h);
        WriterHistoryVirtualWriter *mine =
            WriterHistoryVirtualWriterList_findVirtualWriter(list, &writer->guid);
        WriterHistoryVirtualWriter *original =
            WriterHistoryVirtualWriterList_findVirtualWriter(list, &ORIGINAL);
        EXPECT_EQ(ok, 1);
        ASSERT_NE(mine, nullptr);
        ASSERT_NE(original, nullptr);
        /* the history's own writer has every sample, the original its two */
        EXPECT_EQ(mine->sampleCount, 5);
        EXPECT_EQ(original->sampleCount, 2);
        EXPECT_EQ(toInt64(original->info.rtps.lastAvailableVirtualSn), 11);
        EXPECT_EQ(toInt64(original->info.rtps.lastAvailableRtpsSn), 4);
        if (inMemory) {
            /* each entry holds its own virtual sample, and the original's when it has one */
            int originals = 0;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->sampleInfoList); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                const WriterHistoryOdbcSampleInfo *info = WriterHistoryOdbcAdd_sampleInfoOf(n, 0);
                EXPECT_NE(info->virtualSample, nullptr);
                if (info->originalVirtualSample != nullptr) ++originals;
            }
            EXPECT_EQ(originals, 2);
        }
        /* the entries' virtual samples go with the list */
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->sampleInfoList); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            WriterHistoryOdbcSampleInfo *info = WriterHistoryOdbcAdd_sampleInfoOf(n, 0);
            info->virtualSample = info->originalVirtualSample = nullptr;
        }
        WriterHistoryVirtualWriterList_delete(list);
        h->virtualWriterList = nullptr;
    }
}

/* ------------------------------------------------------------------------
 * Through the creation */

TEST(WriterHistoryOdbcRestoreCreationTest, ReCreationRestoresTokensInstancesAndNumbering)
{
    AllMasks masks;
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("recreate");
    Harness harness;
    SqliteFile file(sources.dir() + "/recreate.db");
    Writer writer;
    uint8_t tokens[5] = {9, 8, 7, 6, 5};
    writer.property.cryptoTokens = {5, tokens};
    writer.property.maxInstances = 4;
    const Pairs pairs = {{"dsn", dsn}, {"in_memory_state", "0"}};
    WriterHistoryOdbc *h = nullptr;
    ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
    const std::string suffix = h->tableSuffix;
    ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
    ASSERT_TRUE(file.exec("UPDATE WH SET last_available_sn=20, last_source_timestamp=3 WHERE id='" +
                          suffix + "'"));
    for (int key = 1; key <= 4; ++key)
        ASSERT_TRUE(file.exec("INSERT INTO WI" + suffix +
                              " (instance_key_hash,registered,disposed,next_deadline,dispose,"
                              "alive) VALUES (" +
                              keyLiteral(key) + ",1,0,0,7,9)"));
    /* the writer comes back with other tokens of its own: the stored ones win */
    uint8_t other[2] = {1, 1};
    writer.property.cryptoTokens = {2, other};
    ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
    ASSERT_EQ(h->cryptoTokensLength, 5);
    EXPECT_EQ(std::memcmp(h->cryptoTokens, tokens, 5), 0);
    EXPECT_EQ(h->instanceCount, 4);
    EXPECT_EQ(toInt64(h->nextSn), 21);
    EXPECT_EQ(toInt64(h->initialSn), 21);
    EXPECT_EQ(h->ownWriter, 0);
    EXPECT_EQ(
        file.query("SELECT instance_key_hash FROM WI" + suffix + " WHERE dispose=0 AND alive=0")
            .size(),
        4u);
    ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);

    /* one instance too many for the writer's limit: the creation fails and
     * keeps the writer's rows */
    writer.property.maxInstances = 3;
    {
        LogCapture log;
        EXPECT_EQ(whodbc::createHistory(harness, writer, pairs, &h), WRITERHISTORY_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("restore instances")) << log.text();
    }
    EXPECT_EQ(file.query("SELECT instance_key_hash FROM WI" + suffix).size(), 4u);
    EXPECT_EQ(file.query("SELECT id FROM WH WHERE id='" + suffix + "'").size(), 1u);
}

/* One run's own SQLite data source and the tables of writer's history made there (the history
 * created and destroyed once); inMemory: the in_memory_state value. */
struct StoredTables {
    StoredTables(const std::string &name, bool keyed, const std::string &inMemory)
            : dsn(sources.addSqlite(name)),
              file(sources.dir() + "/" + name + ".db"),
              writer(keyed),
              pairs{{"dsn", dsn}, {"in_memory_state", inMemory}},
              keyed(keyed)
    {
        writer.property.maxSamplesPerInstance = -1;
    }

    /* creates and destroys the history once: suffix names its tables */
    void make()
    {
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        suffix = h->tableSuffix;
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
    }

    /* stores the instance of key 1 (a keyed writer's) and rows, each durably acknowledged */
    void store(std::initializer_list<Row> rows)
    {
        if (keyed) {
            ASSERT_TRUE(file.exec("INSERT INTO WI" + suffix +
                                  " (instance_key_hash,registered,disposed,next_deadline,dispose,"
                                  "alive) VALUES (" +
                                  keyLiteral(1) + ",1,0,0,0,0)"));
        }
        for (Row r : rows) {
            r.durack = 1;
            ASSERT_TRUE(file.exec(rowSql("WS" + suffix, r, keyed))) << file.error();
        }
    }

    OdbcDataSources sources;
    const std::string dsn;
    Harness harness;
    SqliteFile file;
    Writer writer;
    const Pairs pairs;
    const bool keyed;
    std::string suffix;
};

TEST(WriterHistoryOdbcRestoreCreationTest, ReCreationBringsBackTheSamplesInEitherMode)
{
    AllMasks masks;
    for (int run = 0; run < 4; ++run) {
        const int inMemory = run % 2;
        const bool keyed = run < 2;
        SCOPED_TRACE(std::string(keyed ? "keyed" : "keyless") + (inMemory ? ", in memory" : ""));
        StoredTables t("samples" + std::to_string(run), keyed, inMemory ? "1" : "0");
        ASSERT_NO_FATAL_FAILURE(t.make());
        const std::string ws = "WS" + t.suffix;
        /* 4..6 written and durably acknowledged; 7 of a set never ended */
        ASSERT_NO_FATAL_FAILURE(t.store({Row{4}, Row{5}, Row{6}, Row{7, 1, 0, 7}}));
        WriterHistoryOdbc *h = nullptr;
        ASSERT_TRUE(t.file.exec("UPDATE " + ws + " SET user_data_0=X'0102030405' WHERE sn=5"));

        ASSERT_EQ(whodbc::createHistory(t.harness, t.writer, t.pairs, &h), 0);
        EXPECT_EQ(toInt64(h->nextSn), 8);
        EXPECT_EQ(toInt64(h->lastAvailableSn), 6);
        EXPECT_EQ(toInt64(h->lastFirstAvailableSn), 4);
        EXPECT_EQ(h->sampleCount, 3);
        EXPECT_EQ(h->statistics.sampleCount, 3);
        EXPECT_EQ(h->statistics.highestSampleCount, 3);
        EXPECT_HISTORY_INVARIANTS(h);
        /* a restored sample is found with its payload */
        void *found = nullptr;
        REDASequenceNumber first, following, firstVirtual, followingVirtual;
        const REDASequenceNumber five = {0, 5};
        ASSERT_EQ(
            t.harness.base->findSample(t.harness.base, &found, &first, &following, &firstVirtual,
                                       &followingVirtual, h, 0, &five, nullptr, nullptr),
            WRITERHISTORY_RETCODE_OK);
        auto *sample = static_cast<WriterHistoryOdbcSample *>(found);
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(toInt64(sample->sn), 5);
        ASSERT_EQ(sample->serializedData[0].buffer.length, 5);
        EXPECT_EQ(std::memcmp(sample->serializedData[0].buffer.pointer, "\x01\x02\x03\x04\x05", 5),
                  0);
        EXPECT_EQ(toInt64(first), 4);
        int changed = 0;
        EXPECT_EQ(t.harness.base->returnSampleLoan(t.harness.base, &changed, h, sample, nullptr),
                  0);
        EXPECT_EQ(whodbc::destroyHistory(t.harness, h), 0);
        EXPECT_EQ(t.file.query("SELECT sn FROM " + ws).size(), 3u);
    }
}

/* A restore that deletes an unfinished coherent set above older rows keeps the set's numbers
 * in the WH row: the history made again later, from the older rows alone or from the table a
 * later life emptied, does not give them to new samples (readers may have had them before
 * the crash). */
TEST(WriterHistoryOdbcRestoreCreationTest, TheNumbersOfADeletedUnfinishedSetAreNotGivenAgain)
{
    AllMasks masks;
    for (int run = 0; run < 4; ++run) {
        const int inMemory = run % 2;
        const bool keyed = run < 2;
        SCOPED_TRACE(std::string(keyed ? "keyed" : "keyless") + (inMemory ? ", in memory" : ""));
        StoredTables t("consumed" + std::to_string(run), keyed, inMemory ? "1" : "0");
        ASSERT_NO_FATAL_FAILURE(t.make());
        const std::string &suffix = t.suffix;
        /* 4..6 written; 7..8 of a set never ended */
        ASSERT_NO_FATAL_FAILURE(
            t.store({Row{4}, Row{5}, Row{6}, Row{7, 1, 0, 7}, Row{8, 1, 0, 7}}));
        WriterHistoryOdbc *h = nullptr;
        for (int life = 0; life < 2; ++life) {
            SCOPED_TRACE(life == 0 ? "the restore that deletes the set" : "the next restore");
            ASSERT_EQ(whodbc::createHistory(t.harness, t.writer, t.pairs, &h), 0);
            EXPECT_EQ(toInt64(h->nextSn), 9);
            EXPECT_EQ(toInt64(h->lastAvailableSn), 6);
            EXPECT_EQ(h->sampleCount, 3);
            EXPECT_HISTORY_INVARIANTS(h);
            ASSERT_EQ(whodbc::destroyHistory(t.harness, h), 0);
            EXPECT_EQ(t.file.query("SELECT sn FROM WS" + suffix).size(), 3u);
            const auto wh =
                t.file.query("SELECT last_available_sn FROM WH WHERE id='" + suffix + "'");
            ASSERT_EQ(wh.size(), 1u);
            EXPECT_EQ(wh[0][0].integer, 8);
        }
        /* a life that empties the table through the history (every row acknowledged by a
         * volatile writer; with in-memory state, where the restored rows are judged by their
         * SN) writes the WH row with its last available SN, 6: the row keeps 8 */
        if (!inMemory) continue;
        t.writer.property.keepAcknowledgedSamples = 0;
        ASSERT_EQ(whodbc::createHistory(t.harness, t.writer, t.pairs, &h), 0);
        int changed = 0;
        REDASequenceNumber firstUnackedVirtual;
        const REDASequenceNumber nine = {0, 9};
        JIXNtpTime now = {100, 0};
        ASSERT_EQ(
            t.harness.base->changeFirstNonReclaimableSn(
                t.harness.base, &changed, &firstUnackedVirtual, h, 0, nullptr, 0, &nine, &now),
            0);
        EXPECT_EQ(t.file.query("SELECT sn FROM WS" + suffix).size(), 0u);
        ASSERT_EQ(whodbc::destroyHistory(t.harness, h), 0);
        ASSERT_EQ(whodbc::createHistory(t.harness, t.writer, t.pairs, &h), 0);
        EXPECT_EQ(toInt64(h->nextSn), 9) << "after the emptied table";
        ASSERT_EQ(whodbc::destroyHistory(t.harness, h), 0);
    }
}

/* Without in-memory state the rows decide what is reclaimable: a keyless writer's restored
 * instance counts the samples of its rows that still wait for a durable acknowledgment (not
 * the end-of-set row, which belongs to no instance), so that its per-instance limit does not
 * take them for room. */
TEST(WriterHistoryOdbcRestoreCreationTest, ARestoredKeylessInstanceCountsItsUnacknowledgedRows)
{
    AllMasks masks;
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("waiting");
    Harness harness;
    SqliteFile file(sources.dir() + "/waiting.db");
    Writer writer(false);
    writer.property.maxSamplesPerInstance = -1;
    const Pairs pairs = {{"dsn", dsn}, {"in_memory_state", "0"}};
    WriterHistoryOdbc *h = nullptr;
    ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
    const std::string ws = std::string("WS") + h->tableSuffix;
    ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
    /* 1 and 5 acknowledged, 2..4 waiting */
    std::vector<Row> rows = {{1}, {2}, {3}, {4}, {5}};
    rows[0].durack = rows[4].durack = 1;
    for (const Row &r : rows) ASSERT_TRUE(file.exec(rowSql(ws, r, false))) << file.error();
    ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
    EXPECT_EQ(h->scratchInstance->sampleCount, 5);
    EXPECT_EQ(h->scratchInstance->nonReclaimableSampleCount, 3);
    EXPECT_HISTORY_INVARIANTS(h);
    ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
    /* an end-of-set row waiting as well is not the instance's */
    Row end{6, 0, 4, -1};
    ASSERT_TRUE(file.exec(rowSql(ws, end, false))) << file.error();
    ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
    EXPECT_EQ(h->scratchInstance->sampleCount, 5);
    EXPECT_EQ(h->scratchInstance->nonReclaimableSampleCount, 3);
    ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
}

/* ------------------------------------------------------------------------
 * The end of the last coherent set, on SQLite and on the private PostgreSQL server. Keyless
 * writers: their rows are staged without binary literals, which the two databases write
 * differently. */

/* Adds one sample (or end-of-set marker) of a keyless writer and gives its loan back. */
int addKeyless(Harness &harness, WriterHistoryOdbc *h, int32_t kind, JIXNtpTime *now)
{
    void *sample = nullptr;
    uint32_t count = 0;
    now->sec += 1;
    const int rc = harness.base->addSample(harness.base, &count, &sample, nullptr, nullptr, nullptr,
                                           h, kind, nullptr, now, 0, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, now, 0, 1, 0, nullptr);
    int changed = 0;
    if (count == 1) harness.base->returnSampleLoan(harness.base, &changed, h, sample, now);
    return rc;
}

std::vector<std::string> snsOf(WriterHistoryOdbc *h, const std::string &where = "")
{
    return whodbc::query(
        h, "SELECT sn FROM WS" + std::string(h->tableSuffix) + where + " ORDER BY sn");
}

using Sns = std::vector<std::string>;

/* The restored history holds exactly the samples up to the end of the last finished set
 * (sn 5 here), that end cached, and nothing of a set above it. */
void expectRestoredUpToTheLastEndOfSet(WriterHistoryOdbc *h, int64_t nextSn)
{
    EXPECT_EQ(snsOf(h), (Sns{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(snsOf(h, " WHERE kind = 4"), Sns{"4"});
    EXPECT_EQ(h->sampleCount, 5);
    EXPECT_EQ(toInt64(h->lastAvailableSn), 5);
    EXPECT_EQ(toInt64(h->nextSn), nextSn);
    ASSERT_NE(h->lastCoherentSetEnd, nullptr);
    EXPECT_EQ(toInt64(h->lastCoherentSetEnd->sn), 4);
    EXPECT_EQ(h->lastCoherentSetEnd->stored, 1);
}

/* A writer that dies while it ends its second coherent set: the end of the first set must
 * still be in the table, or the restore takes the finished set for part of the unfinished
 * one. The dying add is one whose row cannot be written (its number is taken behind the
 * history's back), which ends the add before its commit as a crash would. */
void crashWhileEndingASet(const Pairs &base)
{
    for (const char *inMemory : {"0", "1"}) {
        SCOPED_TRACE(std::string("in_memory_state ") + inMemory);
        Pairs pairs = base;
        pairs.push_back({"in_memory_state", inMemory});
        Harness harness;
        Writer writer(false);
        writer.property.maxSamplesPerInstance = -1;
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        const std::string ws = std::string("WS") + h->tableSuffix;
        JIXNtpTime now = {100, 0};
        /* 1 alone; 2..3 ended by 4; 5 alone; 6..7 of a set the writer is ending */
        const int32_t W = WRITERHISTORY_ODBC_KIND_WRITE;
        const int32_t END = WRITERHISTORY_ODBC_KIND_COHERENT_SET_END;
        ASSERT_EQ(addKeyless(harness, h, W, &now), 0);
        ASSERT_EQ(harness.base->beginCoherentChanges(harness.base, h), 0);
        for (int32_t kind : {W, W, END}) ASSERT_EQ(addKeyless(harness, h, kind, &now), 0);
        ASSERT_EQ(addKeyless(harness, h, W, &now), 0);
        ASSERT_EQ(harness.base->beginCoherentChanges(harness.base, h), 0);
        for (int32_t kind : {W, W}) ASSERT_EQ(addKeyless(harness, h, kind, &now), 0);
        Row taken{8};
        taken.guid = "NULL";
        ASSERT_EQ(whodbc::execute(h, rowSql(ws, taken, false)), 1);
        {
            LogCapture log;
            EXPECT_EQ(addKeyless(harness, h, END, &now), WRITERHISTORY_RETCODE_ERROR);
        }
        EXPECT_EQ(snsOf(h, " WHERE kind = 4"), Sns{"4"}) << "the first set lost its end";
        ASSERT_EQ(whodbc::execute(h, "DELETE FROM " + ws + " WHERE sn = 8"), 1);
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);

        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        expectRestoredUpToTheLastEndOfSet(h, 8);
        /* the next round numbers from 1 again: no row, and none consumed */
        EXPECT_EQ(whodbc::execute(h, "DELETE FROM " + ws), 1);
        EXPECT_EQ(whodbc::execute(h, "UPDATE WH SET last_available_sn = 0 WHERE id = '" +
                                         std::string(h->tableSuffix) + "'"),
                  1);
        EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
    }
}

/* An unfinished set of many rows above the last end of set: the restore deletes every one
 * of them, newest first, each delete committed while it reads on. */
void longUnfinishedTail(const Pairs &base)
{
    constexpr int TAIL = 250;
    for (const char *inMemory : {"0", "1"}) {
        SCOPED_TRACE(std::string("in_memory_state ") + inMemory);
        Pairs pairs = base;
        pairs.push_back({"in_memory_state", inMemory});
        Harness harness;
        Writer writer(false);
        writer.property.maxSamplesPerInstance = -1;
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        const std::string ws = std::string("WS") + h->tableSuffix;
        std::vector<Row> rows = {{1}, {2, 0, 0, 2}, {3, 0, 0, 2}, {4, 0, 4, -1}, {5}};
        for (int64_t sn = 6; sn < 6 + TAIL; ++sn) rows.push_back({sn, 0, 0, 6});
        for (Row r : rows) {
            r.guid = "NULL";
            ASSERT_EQ(whodbc::execute(h, rowSql(ws, r, false)), 1) << r.sn;
        }
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);

        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        expectRestoredUpToTheLastEndOfSet(h, 6 + TAIL);
        EXPECT_EQ(whodbc::execute(h, "DELETE FROM " + ws), 1);
        EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
    }
}

TEST(WriterHistoryOdbcRestoreCoherentSetTest, ACrashWhileEndingASetKeepsThePreviousEndOnSqlite)
{
    AllMasks masks;
    OdbcDataSources sources;
    crashWhileEndingASet({{"dsn", sources.addSqlite("ending")}});
}

TEST(WriterHistoryOdbcRestoreCoherentSetTest, ACrashWhileEndingASetKeepsThePreviousEndOnPostgresql)
{
    AllMasks masks;
    whodbc::ServerDatabase db(jixtest::PrivateDatabaseServer::POSTGRESQL);
    if (db.server == nullptr) GTEST_SKIP() << db.whyNot;
    crashWhileEndingASet(db.attributes());
}

TEST(WriterHistoryOdbcRestoreCoherentSetTest, ALongUnfinishedTailGoesWholeOnSqlite)
{
    AllMasks masks;
    OdbcDataSources sources;
    longUnfinishedTail({{"dsn", sources.addSqlite("tail")}});
}

TEST(WriterHistoryOdbcRestoreCoherentSetTest, ALongUnfinishedTailGoesWholeOnPostgresql)
{
    AllMasks masks;
    whodbc::ServerDatabase db(jixtest::PrivateDatabaseServer::POSTGRESQL);
    if (db.server == nullptr) GTEST_SKIP() << db.whyNot;
    longUnfinishedTail(db.attributes());
}

/* ------------------------------------------------------------------------
 * Stored values the history cannot take back: refused at the creation, naming the table,
 * the column and the row; a row planted while the history runs fails only its own read */

/* text with %WS%, %WI% and %ID% replaced by the writer's tables and writer row id. */
std::string forWriter(std::string text, const std::string &suffix)
{
    const std::pair<const char *, std::string> names[] = {
        {"%WS%", "WS" + suffix}, {"%WI%", "WI" + suffix}, {"%ID%", suffix}};
    for (const auto &n : names)
        for (size_t at = text.find(n.first); at != std::string::npos; at = text.find(n.first))
            text.replace(at, std::strlen(n.first), n.second);
    return text;
}

/* The octet length of column as the test's database computes it. */
std::string octetLength(const std::string &column)
{
    return jixtest::odbcTestServerMode() ? "LENGTH(" + column + ")"
                                         : "LENGTH(CAST(" + column + " AS BLOB))";
}

/* n zero octets as a binary literal (the test's databases all read X'..'). */
std::string zeros(int n) { return "X'" + std::string(static_cast<size_t>(2 * n), '0') + "'"; }

/* One hostile stored value, planted over the rows 4..6 of instance 1 of a keyed writer
 * (user data 256 octets, key 24, protocol parameters 64). */
struct Planted {
    const char *name;
    std::vector<std::string> sql; /* with the placeholders of forWriter */
    const char *table;            /* with a column: where the planted value must be */
    const char *column;           /* NULL: not a length case */
    int octets;                   /* its planted length */
    uint32_t sampleSize;          /* the writer's sample size at the restart */
    std::string refusal;          /* the text logged, with the placeholders */
};

TEST(WriterHistoryOdbcRestoreRefusalTest, UnfitStoredValuesRefuseTheCreationNamingTheirRow)
{
    const std::string key1 = "0100000000000000000000000000000000000010";
    const Planted cases[] = {
        {"user data over the sample size",
         {"UPDATE %WS% SET user_data_0=" + zeros(300) + " WHERE sn=5"},
         "%WS%",
         "user_data_0",
         300,
         256,
         "stored value does not fit: table %WS%, column user_data_0, sn 5: 300 octets, the "
         "history reads at most 256"},
        {"a restart with a smaller sample size",
         {"UPDATE %WS% SET user_data_0=" + zeros(200) + " WHERE sn=5"},
         "%WS%",
         "user_data_0",
         200,
         128,
         "stored value does not fit: table %WS%, column user_data_0, sn 5: 200 octets, the "
         "history reads at most 128"},
        {"protocol parameters over their limit",
         {"UPDATE %WS% SET protocol_parameters=" + zeros(65) + " WHERE sn=6"},
         "%WS%",
         "protocol_parameters",
         65,
         256,
         "stored value does not fit: table %WS%, column protocol_parameters, sn 6: 65 octets, "
         "the history reads at most 64"},
        {"a short source GUID",
         {"UPDATE %WS% SET source_guid=X'0102030405060708' WHERE sn=5"},
         "%WS%",
         "source_guid",
         8,
         256,
         "stored value does not fit: table %WS%, column source_guid, sn 5: 8 octets, not 16"},
        {"a long related source GUID",
         {"UPDATE %WS% SET related_source_guid=" + zeros(17) + " WHERE sn=4"},
         "%WS%",
         "related_source_guid",
         17,
         256,
         "stored value does not fit: table %WS%, column related_source_guid, sn 4: 17 octets, "
         "not 16"},
        {"a short related reader GUID",
         {"UPDATE %WS% SET related_reader_guid=" + zeros(15) + " WHERE sn=5"},
         "%WS%",
         "related_reader_guid",
         15,
         256,
         "stored value does not fit: table %WS%, column related_reader_guid, sn 5: 15 octets, "
         "not 16"},
        {"a short virtual GUID",
         {"UPDATE %WS% SET virtual_guid=X'01020304' WHERE sn=6"},
         "%WS%",
         "virtual_guid",
         4,
         256,
         "stored value does not fit: table %WS%, column virtual_guid, sn 6: 4 octets, not 16"},
        {"a short key hash of a sample",
         {"UPDATE %WS% SET instance_key_hash=" + zeros(19) +
          " WHERE "
          "sn=5"},
         "%WS%",
         "instance_key_hash",
         19,
         256,
         "stored value does not fit: table %WS%, column instance_key_hash, sn 5: 19 octets, not "
         "20"},
        {"key data over the key size",
         {"UPDATE %WI% SET key_data_0=" + zeros(30) + ""},
         "%WI%",
         "key_data_0",
         30,
         256,
         "stored value does not fit: table %WI%, column key_data_0, instance_key_hash " + key1 +
             ": 30 octets, the history reads at most 24"},
        {"a short key hash of an instance",
         {"INSERT INTO %WI% (instance_key_hash,registered,disposed,next_deadline,dispose,alive) "
          "VALUES (X'0A0B0C',1,0,0,0,0)"},
         "%WI%",
         "instance_key_hash",
         3,
         256,
         "stored value does not fit: table %WI%, column instance_key_hash, instance_key_hash "
         "0a0b0c: 3 octets, not 20"},
        {"a negative sequence number",
         {"UPDATE %WS% SET sn=-3, virtual_sn=-3 WHERE sn=4"},
         nullptr,
         nullptr,
         0,
         256,
         "stored sequence number refused: table %WS%, column sn, sn -3: negative"},
        {"the largest sequence number",
         {"UPDATE %WS% SET sn=9223372036854775807 WHERE sn=6"},
         nullptr,
         nullptr,
         0,
         256,
         "stored sequence number refused: table %WS%, column sn, sn 9223372036854775807: "
         "leaves no next sequence number"},
        {"the largest last available number of an empty table",
         {"DELETE FROM %WS%",
          "UPDATE WH SET last_available_sn=9223372036854775807 WHERE "
          "id='%ID%'"},
         nullptr,
         nullptr,
         0,
         256,
         "stored sequence number refused: table WH, column last_available_sn, id %ID%: "
         "9223372036854775807 leaves no next sequence number"},
        {"a negative last available number of an empty table",
         {"DELETE FROM %WS%", "UPDATE WH SET last_available_sn=-2 WHERE id='%ID%'"},
         nullptr,
         nullptr,
         0,
         256,
         "stored sequence number refused: table WH, column last_available_sn, id %ID%: -2 is "
         "negative"},
    };
    AllMasks masks;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Planted &c = cases[i];
        const char *inMemory = i % 2 ? "1" : "0";
        SCOPED_TRACE(std::string(c.name) + ", in_memory_state " + inMemory);
        OdbcDataSources sources;
        const std::string name = "unfit" + std::to_string(i);
        const std::string dsn = sources.addSqlite(name);
        Harness harness;
        SqliteFile file(sources.dir() + "/" + name + ".db");
        Writer writer;
        writer.property.maxSamplesPerInstance = -1;
        const Pairs pairs = {{"dsn", dsn}, {"in_memory_state", inMemory}};
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        const std::string suffix = h->tableSuffix;
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
        ASSERT_TRUE(
            file.exec(forWriter("INSERT INTO %WI% (instance_key_hash,registered,disposed,"
                                "next_deadline,dispose,alive) VALUES (" +
                                    keyLiteral(1) + ",1,0,0,0,0)",
                                suffix)))
            << file.error();
        for (const Row &r : {Row{4}, Row{5}, Row{6}})
            ASSERT_TRUE(file.exec(rowSql("WS" + suffix, r, true))) << file.error();
        bool planted = true;
        for (const std::string &sql : c.sql) planted = planted && file.exec(forWriter(sql, suffix));
        if (planted && c.column != nullptr) {
            const std::vector<whodbc::SqlRow> rows =
                file.query(forWriter("SELECT COUNT(*) FROM " + std::string(c.table) + " WHERE " +
                                         octetLength(c.column) + " = " + std::to_string(c.octets),
                                     suffix));
            planted = rows.size() == 1 && rows[0][0].integer == 1;
        }
        if (!planted) {
            /* MariaDB's BINARY and VARBINARY columns pad or refuse a value of another width;
             * every database keeps the sequence numbers and a value within its column */
            EXPECT_TRUE(c.column != nullptr && c.sampleSize == 256) << "not planted";
            std::printf("[ NOTE     ] %s: %s keeps no such value\n", c.name,
                        jixtest::odbcTestServerName());
            continue;
        }
        const size_t stored = file.query("SELECT sn FROM WS" + suffix).size();
        writer.sampleSizes[0].maxSize = c.sampleSize;
        {
            LogCapture log;
            EXPECT_EQ(whodbc::createHistory(harness, writer, pairs, &h),
                      WRITERHISTORY_RETCODE_ERROR);
            EXPECT_TRUE(log.contains(forWriter(c.refusal, suffix))) << log.text();
        }
        /* refused before the sample rows change: all there, none made keep-if-possible */
        EXPECT_EQ(file.query("SELECT sn FROM WS" + suffix).size(), stored);
        EXPECT_EQ(file.query("SELECT sn FROM WS" + suffix + " WHERE sample_state <> 1").size(), 0u);
    }
}

/* A row that cannot be read back, planted while the history runs: its lookup and its
 * iteration step fail, and every other sample, the iteration and the writes go on. */
TEST(WriterHistoryOdbcRestoreRefusalTest, ARowThatCannotBeReadFailsOnlyItsOwnRead)
{
    struct Case {
        const char *name;
        bool keyed;
        std::string sql;   /* on sn 5 */
        const char *check; /* the planted value, when the database may not keep it */
    };
    const Case cases[] = {
        {"user data over the sample size", false,
         "UPDATE %WS% SET user_data_0=" + zeros(300) + " WHERE sn=5", "user_data_0"},
        {"the sample of an instance not stored", true,
         "UPDATE %WS% SET instance_key_hash=X'0200000000000000000000000000000000000010' WHERE "
         "sn=5",
         nullptr},
    };
    AllMasks masks;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OdbcDataSources sources;
        /* a name of its own: the driver manager keeps what it read of a data source */
        const std::string name = c.keyed ? "unreadableKeyed" : "unreadable";
        const std::string dsn = sources.addSqlite(name);
        Harness harness;
        SqliteFile file(sources.dir() + "/" + name + ".db");
        Writer writer(c.keyed);
        writer.property.maxSamplesPerInstance = -1;
        const Pairs pairs = {{"dsn", dsn}, {"in_memory_state", "0"}};
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        const std::string suffix = h->tableSuffix;
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
        if (c.keyed) {
            ASSERT_TRUE(
                file.exec(forWriter("INSERT INTO %WI% (instance_key_hash,registered,"
                                    "disposed,next_deadline,dispose,alive) VALUES (" +
                                        keyLiteral(1) + ",1,0,0,0,0)",
                                    suffix)));
        }
        for (Row r : {Row{4}, Row{5}, Row{6}}) {
            r.durack = 1;
            ASSERT_TRUE(file.exec(rowSql("WS" + suffix, r, c.keyed))) << file.error();
        }
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        const bool planted =
            file.exec(forWriter(c.sql, suffix)) &&
            (c.check == nullptr ||
             file.query(forWriter("SELECT sn FROM %WS% WHERE " + octetLength(c.check) + " = 300",
                                  suffix))
                     .size() == 1);
        if (!planted) {
            std::printf("[ NOTE     ] %s: %s keeps no such value\n", c.name,
                        jixtest::odbcTestServerName());
            EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
            continue;
        }
        auto find = [&](int64_t sn) {
            void *found = nullptr;
            REDASequenceNumber first, following, firstVirtual, followingVirtual;
            const REDASequenceNumber at = {0, static_cast<uint32_t>(sn)};
            const int rc =
                harness.base->findSample(harness.base, &found, &first, &following, &firstVirtual,
                                         &followingVirtual, h, 0, &at, nullptr, nullptr);
            int changed = 0;
            if (found != nullptr) {
                EXPECT_EQ(harness.base->returnSampleLoan(harness.base, &changed, h, found, nullptr),
                          0);
            }
            return rc;
        };
        {
            LogCapture log;
            EXPECT_EQ(find(5), WRITERHISTORY_RETCODE_ERROR);
        }
        EXPECT_EQ(h->failed, 0);
        EXPECT_EQ(find(4), WRITERHISTORY_RETCODE_OK);
        EXPECT_EQ(find(6), WRITERHISTORY_RETCODE_OK);
        /* the iteration fails on 5 and goes on after it */
        const REDASequenceNumber start = {0, 4};
        ASSERT_EQ(harness.base->beginSampleIteration(harness.base, h, 0, &start, 0), 0);
        std::vector<int> steps;
        for (int i = 0; i < 4; ++i) {
            void *sample = nullptr;
            LogCapture log;
            const int rc = harness.base->nextSample(harness.base, &sample, h, 0);
            steps.push_back(
                rc != WRITERHISTORY_RETCODE_OK ? -1
                : sample == nullptr
                    ? 0
                    : static_cast<int>(static_cast<WriterHistoryOdbcSample *>(sample)->sn.low));
        }
        EXPECT_EQ(steps, (std::vector<int>{4, -1, 6, 0}));
        EXPECT_EQ(harness.base->endSampleIteration(harness.base, h, 0), 0);
        if (!c.keyed) {
            JIXNtpTime now = {100, 0};
            EXPECT_EQ(addKeyless(harness, h, WRITERHISTORY_ODBC_KIND_WRITE, &now), 0);
            EXPECT_EQ(snsOf(h), (Sns{"4", "5", "6", "7"}));
        }
        EXPECT_EQ(h->failed, 0);
        EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
    }
}

/* ------------------------------------------------------------------------
 * Durable subscriptions across a re-creation */

const MIGRtpsGuid READER_A = {0x11111111, 0x22222222, 0x33333333, 0x00000107};
const MIGRtpsGuid READER_B = {0x44444444, 0x55555555, 0x66666666, 0x00000107};

/* A keyless writer with durable subscriptions "A" and "B" (quorum 1 each), a reader of each
 * asking for application acknowledgment. */
class SubscriptionRecreationTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        writer.property.maxSamplesPerInstance = -1;
        writer.property.durableSubscriptionsEnabled = 1;
        writer.property.keepAcknowledgedSamples = 1;
        writer.property.remoteReaderLimits[0] = 8;
        writer.property.remoteReaderLimits[1] = 8;
        writer.property.initialVirtualWriters = 2;
        writer.property.maxVirtualWriters = -1;
    }
    void TearDown() override
    {
        if (h != nullptr) {
            EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
        }
    }
    VEXA_WriterHistory_Plugin *slots() { return &h->plugin->base; }

    /* Creates the history (restoring what the last one left) and sets its subscriptions and
     * readers as the writer does when it starts. */
    void start()
    {
        const Pairs pairs = {{"dsn", dsn}, {"in_memory_state", std::to_string(GetParam())}};
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        VEXA_WriterHistory_DurableSubscription names[2] = {{"A", 1}, {"B", 1}};
        int changed = 0;
        ASSERT_EQ(slots()->setDurableSubscriptions(slots(), &changed, h, names, 2), 0);
        for (const auto &reader : {std::make_pair(&READER_A, "A"), std::make_pair(&READER_B, "B")})
            ASSERT_EQ(slots()->assertRemoteReader(slots(), &changed, h, nullptr, reader.first,
                                                  reader.second, 1, 0, 1),
                      0);
    }
    void stop()
    {
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
        h = nullptr;
    }
    /* reader acknowledges the writer's own [first, last] at application level. */
    void appAck(const MIGRtpsGuid &reader, int64_t first, int64_t last)
    {
        REDASequenceNumberInterval interval = {};
        interval.first = REDASequenceNumber_fromInt64(first);
        interval.last = REDASequenceNumber_fromInt64(last);
        MIGRtpsAppAckPerVirtualWriter ack = {};
        MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &h->virtualWriterGuid, nullptr, &interval,
                                                 0);
        int changed = 0;
        ASSERT_EQ(slots()->assertAppAck(slots(), &changed, h, &ack, nullptr, &reader, 0, nullptr,
                                        nullptr),
                  0);
    }
    /* "first-last" of every interval the subscription acknowledged of the writer's own SNs. */
    std::vector<std::string> acknowledgedBy(const char *name)
    {
        auto *m =
            static_cast<WriterHistoryDurableSubscriptionManager *>(h->durableSubscriptionManager);
        WriterHistoryDurableSubscription *s =
            WriterHistoryDurableSubscriptionManager_findDurSub(m, name);
        if (s == nullptr) return {"no subscription"};
        WriterHistoryDurableSubscriptionVirtualWriter *r =
            WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(m, s,
                                                                            &h->virtualWriterGuid);
        if (r == nullptr) return {};
        std::vector<std::string> out;
        for (REDASequenceNumberInterval *i =
                 REDASequenceNumberIntervalList_getFirstInterval(&r->acknowledged);
             i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(&r->acknowledged))
            out.push_back(std::to_string(toInt64(i->first)) + "-" +
                          std::to_string(toInt64(i->last)));
        return out;
    }
    int32_t nonReclaimable()
    {
        int32_t count = -1;
        const int32_t session = -1; /* every sample, not only the protocol-unacknowledged */
        EXPECT_EQ(slots()->getNonReclaimableSamplesCount(slots(), &count, h, 1, &session), 0);
        return count;
    }
    Sns durablyAcknowledged() { return snsOf(h, " WHERE is_durack = 1"); }

    AllMasks masks;
    OdbcDataSources sources;
    std::string dsn = sources.addSqlite("subscriptions" + std::to_string(GetParam()));
    Harness harness;
    Writer writer{false};
    WriterHistoryOdbc *h = nullptr;
    JIXNtpTime now = {100, 0};
};

INSTANTIATE_TEST_SUITE_P(InMemoryState, SubscriptionRecreationTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param ? std::string("InMemory") : std::string("Rows");
                         });

/* What each subscription acknowledged comes back from its rows, the samples keep their
 * durable acknowledgment and stay unreclaimable until every subscription has them; the
 * acknowledgments after the re-creation complete what the first history left. */
TEST_P(SubscriptionRecreationTest, AcknowledgedStateAndReclaimableSamplesComeBack)
{
    start();
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(addKeyless(harness, h, WRITERHISTORY_ODBC_KIND_WRITE, &now), 0);
    /* every reader has them at protocol level; only the subscriptions hold them */
    int changed = 0;
    REDASequenceNumber firstUnackedVirtual;
    const REDASequenceNumber seven = {0, 7};
    ASSERT_EQ(slots()->changeFirstNonReclaimableSn(slots(), &changed, &firstUnackedVirtual, h, 0,
                                                   nullptr, 0, &seven, &now),
              0);
    appAck(READER_A, 1, 4);
    appAck(READER_B, 1, 2);
    EXPECT_EQ(durablyAcknowledged(), (Sns{"1", "2"}));
    EXPECT_EQ(nonReclaimable(), 4);
    EXPECT_HISTORY_INVARIANTS(h);
    stop();

    start();
    EXPECT_EQ(acknowledgedBy("A"), Sns{"1-4"});
    EXPECT_EQ(acknowledgedBy("B"), Sns{"1-2"});
    EXPECT_EQ(durablyAcknowledged(), (Sns{"1", "2"}));
    EXPECT_EQ(h->sampleCount, 6);
    EXPECT_EQ(nonReclaimable(), 4);
    /* the in-memory state's per-instance count after a restore is left open */
    if (GetParam() == 0) {
        EXPECT_EQ(h->scratchInstance->nonReclaimableSampleCount, 4);
        EXPECT_HISTORY_INVARIANTS(h);
    }
    /* B catches up with what A had before the re-creation */
    appAck(READER_B, 3, 4);
    EXPECT_EQ(acknowledgedBy("B"), Sns{"1-4"});
    EXPECT_EQ(durablyAcknowledged(), (Sns{"1", "2", "3", "4"}));
    EXPECT_EQ(nonReclaimable(), 2);
    /* the last two need both */
    appAck(READER_A, 5, 6);
    EXPECT_EQ(nonReclaimable(), 2);
    appAck(READER_B, 5, 6);
    EXPECT_EQ(durablyAcknowledged(), (Sns{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(nonReclaimable(), 0);
    if (GetParam() == 0) {
        EXPECT_HISTORY_INVARIANTS(h);
    }
    stop();

    /* a subscription the writer no longer names leaves its rows; the other keeps its state */
    const Pairs pairs = {{"dsn", dsn}, {"in_memory_state", std::to_string(GetParam())}};
    ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
    VEXA_WriterHistory_DurableSubscription onlyA[1] = {{"A", 1}};
    ASSERT_EQ(slots()->setDurableSubscriptions(slots(), &changed, h, onlyA, 1), 0);
    EXPECT_EQ(acknowledgedBy("A"), Sns{"1-6"});
    EXPECT_EQ(acknowledgedBy("B"), Sns{"no subscription"});
    EXPECT_EQ(whodbc::query(h, "SELECT DISTINCT ds_name FROM DS" + std::string(h->tableSuffix)),
              Sns{"A"});
    EXPECT_EQ(nonReclaimable(), 0);
    if (GetParam() == 0) {
        EXPECT_HISTORY_INVARIANTS(h);
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Numbers of rows that left above older ones */

namespace {

/* The newest rows leave while older ones stay: a volatile writer's only reader acknowledges
 * the newest sample at application level first, or the instance that holds the newest rows
 * is purged. The history made again, which numbers on after the newest row left, does not
 * give the numbers of the rows that left (their readers had them) to new samples. */
TEST(WriterHistoryOdbcRestoreCreationTest, TheNumbersOfRowsThatLeftAboveOlderOnesAreNotGivenAgain)
{
    AllMasks masks;
    for (int run = 0; run < 3; ++run) {
        const bool appAck = run == 0;
        const int inMemory = run == 2 ? 1 : 0;
        SCOPED_TRACE(appAck     ? "application acknowledgment"
                     : inMemory ? "purge, in memory"
                                : "purge");
        OdbcDataSources sources;
        const std::string name = "left" + std::to_string(run);
        const std::string dsn = sources.addSqlite(name);
        Harness harness;
        Writer writer(!appAck);
        writer.property.maxSamplesPerInstance = -1;
        if (appAck) {
            writer.property.appAckEnabled = 1;
            writer.property.keepAcknowledgedSamples = 0;
            writer.property.remoteReaderLimits[0] = 8;
            writer.property.remoteReaderLimits[1] = 8;
            writer.property.initialVirtualWriters = 2;
            writer.property.maxVirtualWriters = -1;
        }
        const Pairs pairs = {{"dsn", dsn}, {"in_memory_state", std::to_string(inMemory)}};
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        VEXA_WriterHistory_Plugin *p = harness.base;
        JIXNtpTime now = {100, 0};
        int changed = 0;
        if (appAck) {
            ASSERT_EQ(p->assertRemoteReader(p, &changed, h, nullptr, &READER_A, nullptr, 1, 0, 1),
                      0);
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(addKeyless(harness, h, WRITERHISTORY_ODBC_KIND_WRITE, &now), 0);
            REDASequenceNumber firstUnackedVirtual;
            const REDASequenceNumber four = {0, 4};
            ASSERT_EQ(p->changeFirstNonReclaimableSn(p, &changed, &firstUnackedVirtual, h, 0,
                                                     &READER_A, 0, &four, &now),
                      0);
            REDASequenceNumberInterval interval = {};
            interval.first = interval.last = REDASequenceNumber_fromInt64(3);
            MIGRtpsAppAckPerVirtualWriter ack = {};
            MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &h->virtualWriterGuid, nullptr,
                                                     &interval, 0);
            ASSERT_EQ(
                p->assertAppAck(p, &changed, h, &ack, nullptr, &READER_A, 0, nullptr, nullptr), 0);
        } else {
            /* 1 of instance 1; 2 and 3 of instance 2, which is purged */
            for (int key : {1, 2, 2}) {
                MIGRtpsKeyHash k{};
                k.value[0] = static_cast<uint8_t>(key);
                k.length = 16;
                uint32_t count = 0;
                void *sample = nullptr;
                now.sec += 1;
                ASSERT_EQ(
                    p->addSample(p, &count, &sample, nullptr, nullptr, nullptr, h,
                                 WRITERHISTORY_ODBC_KIND_WRITE, &k, nullptr, 0, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, &now, 0, 1, 0, nullptr),
                    0);
                ASSERT_EQ(p->returnSampleLoan(p, &changed, h, sample, &now), 0);
            }
            MIGRtpsKeyHash two{};
            two.value[0] = 2;
            two.length = 16;
            ASSERT_EQ(p->purgeInstance(p, h, &two), 0);
        }
        EXPECT_EQ(snsOf(h), appAck ? (Sns{"1", "2"}) : (Sns{"1"}));
        EXPECT_EQ(toInt64(h->nextSn), 4);
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        EXPECT_EQ(toInt64(h->nextSn), 4) << "the restored history numbers on after 3";
        if (!appAck) {
            EXPECT_HISTORY_INVARIANTS(h);
        }
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
    }
}

/* An add refused after its room-making deleted the table's last row (a lent, acknowledged
 * sample loses its row but keeps its record, so nothing was freed): the table is empty and the
 * history made again from it numbers on after the SNs already given. */
TEST(WriterHistoryOdbcRestoreCreationTest, ARefusedAddThatEmptiedTheTableLeavesItsNumbersGiven)
{
    AllMasks masks;
    for (int inMemory = 0; inMemory < 2; ++inMemory) {
        SCOPED_TRACE(inMemory ? "in memory" : "from the rows");
        OdbcDataSources sources;
        const std::string name = "refused" + std::to_string(inMemory);
        const std::string dsn = sources.addSqlite(name);
        Harness harness;
        Writer writer(false);
        writer.property.initialSamples = 2;
        writer.property.maxSamples = 2;
        writer.property.maxSamplesPerInstance = -1;
        const Pairs pairs = {{"dsn", dsn}, {"in_memory_state", std::to_string(inMemory)}};
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        VEXA_WriterHistory_Plugin *p = harness.base;
        JIXNtpTime now = {100, 0};
        void *lent[2] = {nullptr, nullptr};
        for (void *&sample : lent) {
            uint32_t count = 0;
            now.sec += 1;
            ASSERT_EQ(
                p->addSample(p, &count, &sample, nullptr, nullptr, nullptr, h,
                             WRITERHISTORY_ODBC_KIND_WRITE, nullptr, &now, 0, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, &now, 0, 1, 0, nullptr),
                0);
            ASSERT_EQ(count, 1u);
        }
        int changed = 0;
        const REDASequenceNumber three = {0, 3};
        ASSERT_EQ(
            p->changeFirstNonReclaimableSn(p, &changed, nullptr, h, 0, nullptr, 0, &three, &now),
            0);
        EXPECT_EQ(addKeyless(harness, h, WRITERHISTORY_ODBC_KIND_WRITE, &now),
                  WRITERHISTORY_RETCODE_RESOURCE_CONTENTION);
        EXPECT_EQ(snsOf(h), Sns{}) << "the room-making took both rows";
        EXPECT_EQ(toInt64(h->nextSn), 3);
        EXPECT_HISTORY_INVARIANTS(h);
        for (void *sample : lent) ASSERT_EQ(p->returnSampleLoan(p, &changed, h, sample, &now), 0);
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        EXPECT_EQ(toInt64(h->nextSn), 3) << "the restored history numbers on after 2";
        EXPECT_HISTORY_INVARIANTS(h);
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
    }
}

}  // namespace

namespace {

/* Names the writer of a run, for its trace. */
std::string writerKind(bool keyed, bool volatileWriter)
{
    return std::string(keyed ? "keyed" : "keyless") + (volatileWriter ? ", volatile" : ", durable");
}

/* Stores 4, 5 and 6 of the instance of key 1, for the history to restore in memory; a
 * volatile writer keeps no acknowledged samples. */
void storeRestored(StoredTables &t, bool volatileWriter)
{
    if (volatileWriter) t.writer.property.keepAcknowledgedSamples = 0;
    ASSERT_NO_FATAL_FAILURE(t.make());
    ASSERT_NO_FATAL_FAILURE(t.store({Row{4}, Row{5}, Row{6}}));
}

/* Writes a sample of the instance of key 1 and gives its loan back. */
void writeOfKey1(VEXA_WriterHistory_Plugin *p, WriterHistoryOdbc *h, int *changed, JIXNtpTime *now)
{
    const MIGRtpsKeyHash key = {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16};
    uint32_t count = 1;
    void *sample = reinterpret_cast<void *>(0x1);
    REDASequenceNumber first;
    ASSERT_EQ(p->addSample(p, &count, &sample, nullptr, &first, nullptr, h,
                           WRITERHISTORY_ODBC_KIND_WRITE, &key, nullptr, 0, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, now, 0, 1, 0, nullptr),
              WRITERHISTORY_RETCODE_OK);
    ASSERT_EQ(p->returnSampleLoan(p, changed, h, sample, now), 0);
}

}  // namespace

/* With in-memory state the restored samples come back reclaimable and are not counted among
 * their instance's non-reclaimable samples: the protocol acknowledgment that walks past them
 * (deleting them in a volatile history) leaves the counts at what the tables hold, for a
 * keyed and a keyless writer, and the samples written next are counted from there. */
TEST(WriterHistoryOdbcRestoreCreationTest,
     TheFirstAcknowledgmentAfterAnInMemoryRestoreKeepsTheCounts)
{
    AllMasks masks;
    for (int run = 0; run < 4; ++run) {
        const bool keyed = run < 2;
        const bool volatileWriter = run % 2 == 0;
        SCOPED_TRACE(writerKind(keyed, volatileWriter));
        StoredTables t("walk" + std::to_string(run), keyed, "1");
        ASSERT_NO_FATAL_FAILURE(storeRestored(t, volatileWriter));
        const std::string &suffix = t.suffix;
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(t.harness, t.writer, t.pairs, &h), 0);
        EXPECT_HISTORY_INVARIANTS(h);
        int changed = 0;
        REDASequenceNumber firstUnackedVirtual;
        const REDASequenceNumber seven = {0, 7};
        JIXNtpTime now = {100, 0};
        ASSERT_EQ(
            t.harness.base->changeFirstNonReclaimableSn(
                t.harness.base, &changed, &firstUnackedVirtual, h, 0, nullptr, 0, &seven, &now),
            0);
        EXPECT_EQ(t.file.query("SELECT sn FROM WS" + suffix).size(), volatileWriter ? 0u : 3u);
        EXPECT_HISTORY_INVARIANTS(h);
        /* a new sample is counted from there and leaves with its acknowledgment */
        ASSERT_NO_FATAL_FAILURE(writeOfKey1(t.harness.base, h, &changed, &now));
        EXPECT_HISTORY_INVARIANTS(h);
        const REDASequenceNumber eight = {0, 8};
        ASSERT_EQ(
            t.harness.base->changeFirstNonReclaimableSn(
                t.harness.base, &changed, &firstUnackedVirtual, h, 0, nullptr, 0, &eight, &now),
            0);
        EXPECT_HISTORY_INVARIANTS(h);
        ASSERT_EQ(whodbc::destroyHistory(t.harness, h), 0);
    }
}

/* An acknowledgment below the restored SNs (a late-joining reader that acknowledged only the
 * oldest of them) leaves the restored samples reclaimable, as the restore loaded them: the
 * counts stay at what the rows hold, and the KEEP_LAST replacement of a restored sample
 * takes back no count that it never added, for a keyed and a keyless writer, volatile or not. */
TEST(WriterHistoryOdbcRestoreCreationTest,
     AnAcknowledgmentBelowTheRestoredSamplesKeepsThemUncounted)
{
    AllMasks masks;
    for (int run = 0; run < 4; ++run) {
        const bool keyed = run < 2;
        const bool volatileWriter = run % 2 == 0;
        SCOPED_TRACE(writerKind(keyed, volatileWriter));
        StoredTables t("below" + std::to_string(run), keyed, "1");
        t.writer.property.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
        t.writer.property.historyDepth = 3;
        ASSERT_NO_FATAL_FAILURE(storeRestored(t, volatileWriter));
        Harness &harness = t.harness;
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, t.writer, t.pairs, &h), 0);
        EXPECT_HISTORY_INVARIANTS(h);
        int changed = 0;
        REDASequenceNumber firstUnackedVirtual;
        const REDASequenceNumber five = {0, 5};
        JIXNtpTime now = {100, 0};
        ASSERT_EQ(harness.base->changeFirstNonReclaimableSn(
                      harness.base, &changed, &firstUnackedVirtual, h, 0, nullptr, 0, &five, &now),
                  0);
        EXPECT_HISTORY_INVARIANTS(h);
        /* two more samples of the instance replace the oldest restored ones */
        for (int i = 0; i < 2; ++i) {
            ASSERT_NO_FATAL_FAILURE(writeOfKey1(harness.base, h, &changed, &now));
            EXPECT_HISTORY_INVARIANTS(h);
        }
        EXPECT_EQ(h->nonReclaimableSamples, 2);
        const REDASequenceNumber nine = {0, 9};
        ASSERT_EQ(harness.base->changeFirstNonReclaimableSn(
                      harness.base, &changed, &firstUnackedVirtual, h, 0, nullptr, 0, &nine, &now),
                  0);
        EXPECT_HISTORY_INVARIANTS(h);
        EXPECT_EQ(h->nonReclaimableSamples, 0);
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
    }
}

/* With in-memory state the protocol threshold never moves back. The restored samples made
 * reclaimable one by one from the oldest (at the walk) leave it at the restored SNs' end, not
 * at the following restored entry, which would bring back samples that were never counted;
 * and once a new sample made reclaimable at the walk has moved it on, a lower acknowledgment
 * (a reader behind the others) does not bring that sample back after it was counted down.
 * Every count equals a recount of the rows after each step, for a keyed and a keyless
 * writer, volatile or not. */
TEST(WriterHistoryOdbcRestoreCreationTest,
     SamplesMadeReclaimableAfterAnInMemoryRestoreKeepTheThresholdAndTheCounts)
{
    AllMasks masks;
    for (int run = 0; run < 4; ++run) {
        const bool keyed = run < 2;
        const bool volatileWriter = run % 2 == 0;
        SCOPED_TRACE(writerKind(keyed, volatileWriter));
        StoredTables t("reclaimed" + std::to_string(run), keyed, "1");
        ASSERT_NO_FATAL_FAILURE(storeRestored(t, volatileWriter));
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(t.harness, t.writer, t.pairs, &h), 0);
        VEXA_WriterHistory_Plugin *p = t.harness.base;
        int changed = 0;
        JIXNtpTime now = {100, 0};
        /* 7 and 8 written after the restore */
        for (int i = 0; i < 2; ++i) {
            ASSERT_NO_FATAL_FAILURE(writeOfKey1(p, h, &changed, &now));
        }
        ASSERT_HISTORY_INVARIANTS(h);
        EXPECT_EQ(h->nonReclaimableSamples, 2);
        /* the restored samples, then 7, made reclaimable from the oldest */
        for (int64_t s = 4; s <= 7; ++s) {
            const REDASequenceNumber number = REDASequenceNumber_fromInt64(s);
            ASSERT_EQ(p->makeSampleReclaimable(p, &changed, h, nullptr, 0, &number, &now), 0) << s;
            EXPECT_EQ(toInt64(h->inMemoryThresholds[0]), s < 7 ? 7 : 8) << s;
            EXPECT_HISTORY_INVARIANTS(h) << "after " << s;
        }
        EXPECT_EQ(h->nonReclaimableSamples, 1);
        REDASequenceNumber firstUnackedVirtual;
        for (int64_t n : {5, 9}) {
            const REDASequenceNumber number = REDASequenceNumber_fromInt64(n);
            ASSERT_EQ(p->changeFirstNonReclaimableSn(p, &changed, &firstUnackedVirtual, h, 0,
                                                     nullptr, 0, &number, &now),
                      0);
            EXPECT_EQ(toInt64(h->inMemoryThresholds[0]), n == 5 ? 8 : 9) << n;
            EXPECT_HISTORY_INVARIANTS(h) << "after the acknowledgment of " << n;
        }
        EXPECT_EQ(h->nonReclaimableSamples, 0);
        EXPECT_EQ(h->protocolUnackedSamples, 0);
        EXPECT_EQ(t.file.query("SELECT sn FROM WS" + t.suffix).size(), volatileWriter ? 0u : 5u);
        ASSERT_EQ(whodbc::destroyHistory(t.harness, h), 0);
    }
}

/* Rows that come back from a restore are all reclaimable (durably acknowledged here): the
 * first non-reclaimable SN is the next SN, with no keep deadline, in either mode, and a new
 * write is the first non-reclaimable sample once it is in. Reported lower, the writer would
 * start its first unacknowledged SN at a sample nobody has to acknowledge, and a writer
 * pacing or blocking on the oldest sample's keep deadline would take a deadline long past. */
TEST(WriterHistoryOdbcRestoreCreationTest, RestoredRowsAreNotTheFirstNonReclaimableSample)
{
    AllMasks masks;
    for (int inMemory : {0, 1}) {
        SCOPED_TRACE(inMemory ? "in memory" : "database");
        StoredTables t("firstNonReclaimable" + std::to_string(inMemory), true,
                       inMemory ? "1" : "0");
        ASSERT_NO_FATAL_FAILURE(t.make());
        ASSERT_NO_FATAL_FAILURE(t.store({Row{4}, Row{5}, Row{6}}));
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(t.harness, t.writer, t.pairs, &h), 0);
        VEXA_WriterHistory_Plugin *base = t.harness.base;
        auto first = [&](JIXNtpTime *at) {
            REDASequenceNumber sn = {-1, 0};
            EXPECT_EQ(base->getFirstNonReclaimableSn(base, &sn, at, h, 1, nullptr), 0);
            return toInt64(sn);
        };
        JIXNtpTime at = {0, 0};
        EXPECT_EQ(first(&at), 7);
        EXPECT_EQ(at.sec, JIX_NTP_TIME_SEC_INFINITE);
        /* a new write: the first sample left to acknowledge */
        MIGRtpsKeyHash key{};
        key.value[0] = 1;
        key.length = 16;
        uint32_t count = 0;
        void *sample = nullptr;
        const JIXNtpTime now = {500, 0};
        ASSERT_EQ(base->addSample(base, &count, &sample, nullptr, nullptr, nullptr, h, 0, &key,
                                  nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &now, 0, 1, 0, nullptr),
                  0);
        int changed = 0;
        ASSERT_EQ(base->returnSampleLoan(base, &changed, h, sample, &now), 0);
        EXPECT_EQ(first(&at), 7);
        EXPECT_EQ(at.sec, 500);
        EXPECT_EQ(whodbc::destroyHistory(t.harness, h), 0);
    }
}
