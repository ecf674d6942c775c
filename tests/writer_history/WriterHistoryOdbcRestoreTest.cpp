/* Restore of a database history from its writer's rows: crypto tokens,
 * instances, the sample table's reset, the coherent tail, the trimming to
 * the limits, the next sequence number, the cached end-of-set sample, and
 * hostile tables (bad token lengths, a second end-of-set row, too many
 * instances, unknown kinds, values the history cannot read back, sequence
 * numbers with no next one). The rows are staged with SQL in a SQLite file
 * of their own and the operations run on a live history made by the
 * plug-in's creation. The re-creation of a history over rows it left is in
 * WriterHistoryOdbcRestoreCreationTest.cpp, stored values it cannot take
 * back in WriterHistoryOdbcRestoreRefusalTest.cpp. */
#include "WriterHistoryOdbcRestoreFixture.h"

namespace {

constexpr REDASequenceNumber UNKNOWN_SN = {-1, 0xFFFFFFFFu};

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

}  // namespace
