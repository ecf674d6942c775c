/* Creation and destruction of a database history: refusals and attributes,
 * connections (three, one, shared), tables kept or dropped, statements,
 * the disposed-instance cache by the autopurge delay, the recount of
 * unknown counts, and failure sweeps over every allocation and every ODBC
 * call of a creation. */
#include "writer_history/WriterHistoryOdbcHistory.h"

#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using jixtest::OdbcDataSources;
using jixtest::OdbcFake;
using jixtest::OdbcFakeAnswer;
using whodbc::Attributes;
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::SqliteFile;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

std::string tableOf(const char *prefix, const WriterHistoryOdbc *h)
{
    return std::string(prefix) + h->tableSuffix;
}

std::string suffixOf(const MIGRtpsGuid &guid)
{
    char text[28];
    MIGRtpsGuid_toBase32(&guid, text);
    return std::string(text, 28);
}

}  // namespace

TEST(WriterHistoryOdbcHistoryTest, TimeConversionsUseTheFixedFactorAndSixteenDotSixteen)
{
    struct Case {
        long ms;
        JIXNtpTime expected;
    };
    const Case periods[] = {{0, {0, 0}},
                            {1, {0, 4294912u}},
                            {1500, {1, 500u * 4294912u}},
                            {999, {0, 999u * 4294912u}},
                            {2000, {2, 0}}};
    for (const Case &c : periods) {
        const JIXNtpTime t = WriterHistoryOdbcPlugin_millisecondsToTime(c.ms);
        EXPECT_EQ(t.sec, c.expected.sec) << c.ms;
        EXPECT_EQ(t.frac, c.expected.frac) << c.ms;
    }
    struct Step {
        JIXNtpTime keep;
        int32_t maxSamples;
        JIXNtpTime expected;
    };
    const Step steps[] = {
        {{1, 0}, -1, {0, 0x68DB8u}},
        {{1, 0}, 2, {0, 0x80000000u}},
        {{10, 0}, 4, {2, 0x80000000u}},
        {{3, 0xC0000000u}, 1, {3, 0xC0000000u}},
        /* seconds above 16 bits are cut */
        {{0x10001, 0}, 1, {1, 0}},
    };
    for (const Step &s : steps) {
        const JIXNtpTime t = WriterHistoryOdbcPlugin_keepDurationStep(s.keep, s.maxSamples);
        EXPECT_EQ(t.sec, s.expected.sec) << s.keep.sec << "/" << s.maxSamples;
        EXPECT_EQ(t.frac, s.expected.frac) << s.keep.sec << "/" << s.maxSamples;
    }
}

TEST(WriterHistoryOdbcHistoryTest, RefusalsNameTheirSettingAndStoreNothing)
{
    AllMasks masks;
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("refusals");
    Harness harness;
    struct Case {
        const char *name;
        void (*change)(VEXA_WriterHistory_Property *);
        Pairs pairs;
        int rc;
        const char *line;
    };
    const Case cases[] = {
        {"batching",
         [](VEXA_WriterHistory_Property *p) { p->batchingEnabled = 1; },
         {},
         11,
         "batching is not supported for ODBC writer history"},
        {"sessions",
         [](VEXA_WriterHistory_Property *p) { p->sessionCount = 2; },
         {},
         11,
         "multi-channel is not supported for ODBC writer history"},
        {"ack period without event thread",
         [](VEXA_WriterHistory_Property *p) { p->appAckEnabled = 1; },
         {{"ack_period", "10"}},
         2,
         "ack_period needs the plug-in's event thread"},
        {"checkpoint period without event thread",
         nullptr,
         {{"checkpoint_period", "10"}},
         2,
         "checkpoint_period needs the plug-in's event thread"},
        {"keyed autopurge 5 s",
         [](VEXA_WriterHistory_Property *p) {
             p->autopurgeDisposedInstancesDelay = {5, 0};
         },
         {},
         2,
         "The ODBC writer-history plugin only supports an autopurge_disposed_instances_delay "
         "value of zero or infinite"},
    };
    for (const Case &k : cases) {
        Writer writer;
        if (k.change != nullptr) k.change(&writer.property);
        Pairs pairs = {{"dsn", dsn}};
        pairs.insert(pairs.end(), k.pairs.begin(), k.pairs.end());
        LogCapture log;
        WriterHistoryOdbc *h = nullptr;
        EXPECT_EQ(whodbc::createHistory(harness, writer, pairs, &h), k.rc) << k.name;
        EXPECT_EQ(h, nullptr) << k.name;
        EXPECT_TRUE(log.contains(k.line)) << k.name << ": " << log.text();
        EXPECT_EQ(writer.allocator.created, writer.allocator.deleted) << k.name;
    }
    /* No "dsn": error, and the handle is not written. */
    Writer writer;
    LogCapture log;
    Attributes none;
    void *handle = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(harness.base->createHistory(harness.base, &handle, &writer.property, &writer.listener,
                                          &writer.guid, &writer.guid, none.get(), harness.clock,
                                          harness.area),
              WRITERHISTORY_RETCODE_ERROR);
    EXPECT_EQ(handle, reinterpret_cast<void *>(0x1));
    EXPECT_TRUE(log.contains("dsn attribute is required"));
}

TEST(WriterHistoryOdbcHistoryTest, AttributeTableRefusesAndSettles)
{
    AllMasks masks;
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("attributes");
    Harness harness;
    struct Refusal {
        const char *name;
        const char *value;
        const char *line;
    };
    const Refusal refusals[] = {
        {"instance_cache_max_size", "0", "instanceCacheMax is too small"},
        {"instance_cache_max_size", "-2", "instanceCacheMax is too small"},
        {"instance_cache_init_size", "-1", "instanceCacheInitial is too small"},
        {"sample_cache_max_size", "0", "sampleCacheMax is too small"},
        {"sample_cache_init_size", "0", "sampleCacheInitial is too small"},
        {"database_sample_buffer_max_size", "0", "databaseSampleBufferMaxSize is too small"},
        {"cleanup_on_destroy", "2", "cleanupOnDestroy is not 0 or 1"},
        {"restore", "2", "restore is not 0 or 1"},
        {"restore", "yes", "restore is not 0 or 1"},
        {"restore", "1x", "restore is not 0 or 1"},
        {"restore", " 1", "restore is not 0 or 1"},
        {"restore", "", "restore is not 0 or 1"},
        {"durable_subscription_max_intervals", "-1",
         "durable_subscription_max_intervals must be greater than zero"},
        {"read_batch", "0", "read_batch is too small"},
        {"disposed_cache_max_size", "-1", "disposed_instance_cache_max_size can't be negative"},
        {"in_memory_state", "3", "inMemoryState is not 0 or 1"},
        {"shared", "on", "shared is not 0 or 1"},
        {"checkpoint_volume", "0", "checkpoint_volume must be greater than 0"},
        {"checkpoint_volume", "ten", "checkpoint_volume must be greater than 0"},
        {"checkpoint_period", "-1", "checkpoint_period must be greater or equal to 0"},
        {"sample_cache_max_size", "99999999999", "sampleCacheMax is too small"},
    };
    for (const Refusal &r : refusals) {
        Writer writer;
        LogCapture log;
        WriterHistoryOdbc *h = nullptr;
        EXPECT_EQ(whodbc::createHistory(harness, writer, {{"dsn", dsn}, {r.name, r.value}}, &h),
                  WRITERHISTORY_RETCODE_ERROR)
            << r.name << "=" << r.value;
        EXPECT_TRUE(log.contains(r.line)) << r.name << "=" << r.value << ": " << log.text();
    }
    /* A refused "restore" never drops what is there: the tables of an
     * earlier history stay. */
    Writer writer;
    WriterHistoryOdbc *h = nullptr;
    ASSERT_EQ(whodbc::createHistory(harness, writer, {{"dsn", dsn}}, &h), 0);
    const std::string ws = tableOf("WS", h), wi = tableOf("WI", h);
    ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
    {
        LogCapture log;
        EXPECT_EQ(whodbc::createHistory(harness, writer, {{"dsn", dsn}, {"restore", "yes"}}, &h),
                  2);
    }
    SqliteFile file(sources.dir() + "/attributes.db");
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file.hasTable(ws));
    EXPECT_TRUE(file.hasTable(wi));

    struct Accepted {
        Pairs pairs;
        int32_t instanceCacheMax;
        int32_t sampleCacheMax;
        int32_t inMemoryState;
    };
    const Accepted accepted[] = {
        {{{"instance_cache_max_size", "5"}, {"in_memory_state", "0"}}, 32, 32, 0},
        {{{"instance_cache_max_size", "31"}, {"in_memory_state", "0"}}, 32, 32, 0},
        {{{"instance_cache_max_size", "-1"}, {"in_memory_state", "0"}}, -1, 32, 0},
        {{{"instance_cache_max_size", "100"},
          {"sample_cache_max_size", "-1"},
          {"in_memory_state", "0"}},
         100,
         -1,
         0},
        /* in-memory state makes the instance cache unbounded */
        {{{"instance_cache_max_size", "100"}}, -1, 32, 1},
        {{{"instance_cache_init_size", "0"}, {"in_memory_state", "0"}}, -1, 32, 0},
    };
    for (const Accepted &a : accepted) {
        Writer w;
        Pairs pairs = {{"dsn", dsn}, {"restore", "0"}};
        pairs.insert(pairs.end(), a.pairs.begin(), a.pairs.end());
        WriterHistoryOdbc *made = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, w, pairs, &made), 0) << a.pairs[0].first;
        EXPECT_EQ(made->instanceCacheMax, a.instanceCacheMax) << a.pairs[0].second;
        EXPECT_EQ(made->instanceCache.maximum, a.instanceCacheMax);
        EXPECT_EQ(made->sampleCache.maximum, a.sampleCacheMax);
        EXPECT_EQ(made->inMemoryState, a.inMemoryState);
        EXPECT_EQ(made->sampleInfoPool != nullptr, a.inMemoryState == 1);
        EXPECT_EQ(whodbc::destroyHistory(harness, made), 0);
    }
}

/* A cache bound near the top of the int range: the pools hold at least the bound (their
 * margins above it stop at the largest count) and the history works. */
TEST(WriterHistoryOdbcHistoryTest, CacheBoundsNearTheTopOfTheIntRangeBoundThePoolsAtTheLargest)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("largebounds");
    Harness harness;
    struct Case {
        const char *name;
        const char *value;
        int32_t sampleMaximal;
        int32_t protocolMaximal;
        int32_t instanceMaximal;
    };
    const int32_t top = 0x7FFFFFFF;
    const Case cases[] = {
        {"sample_cache_max_size", "2147483647", top, top, 34},
        {"sample_cache_max_size", "2147483613", top, top, 34},
        {"sample_cache_max_size", "1073741790", 1073741824, top, 34},
        {"sample_cache_max_size", "1073741789", 1073741823, 2147483646, 34},
        {"instance_cache_max_size", "2147483647", 66, 132, top},
        {"instance_cache_max_size", "2147483645", 66, 132, top},
    };
    uint32_t object = 0x3000;
    for (const Case &k : cases) {
        const std::string what = std::string(k.name) + "=" + k.value;
        Writer writer;
        writer.guid.objectId = object += 0x100;
        writer.property.maxSamplesPerInstance = -1;
        Pairs pairs = {{"dsn", dsn}, {"restore", "0"}, {"in_memory_state", "0"}};
        pairs.push_back({k.name, k.value});
        if (std::string(k.name) != "instance_cache_max_size")
            pairs.push_back({"instance_cache_max_size", "32"});
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0) << what;
        EXPECT_EQ(REDAFastBufferPool_getProperty(h->samplePool)->growth.maximal, k.sampleMaximal)
            << what;
        EXPECT_EQ(REDAFastBufferPool_getProperty(h->serializedDataPool)->growth.maximal,
                  k.sampleMaximal)
            << what;
        EXPECT_EQ(REDAFastBufferPool_getProperty(h->protocolParameterPool)->growth.maximal,
                  k.protocolMaximal)
            << what;
        EXPECT_EQ(REDAFastBufferPool_getProperty(h->instancePool)->growth.maximal,
                  k.instanceMaximal)
            << what;
        EXPECT_EQ(REDAFastBufferPool_getProperty(h->keyDataPools[0])->growth.maximal,
                  k.instanceMaximal)
            << what;
        /* a sample goes in and is found in the table */
        REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
        const MIGRtpsKeyHash key = {{1}, 16};
        const JIXNtpTime now = {5, 0};
        uint32_t count = 0;
        void *sample = nullptr;
        EXPECT_EQ(harness.base->addSample(harness.base, &count, &sample, nullptr, nullptr, nullptr,
                                          h, 0, &key, nullptr, 0, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, &now, 0, 1, 0, nullptr),
                  WRITERHISTORY_RETCODE_OK)
            << what;
        EXPECT_EQ(whodbc::query(h, "SELECT sn FROM WS" + std::string(h->tableSuffix)),
                  std::vector<std::string>{"1"})
            << what;
        EXPECT_EQ(whodbc::destroyHistory(harness, h), 0) << what;
        REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
        EXPECT_EQ(writer.allocator.created, writer.allocator.deleted) << what;
    }
    /* An initial size at the top of the range above its bound: the pool refuses it. */
    struct Refusal {
        Pairs pairs;
        const char *line;
    };
    const Refusal refusals[] = {
        {{{"sample_cache_init_size", "2147483647"}, {"sample_cache_max_size", "100"}},
         "allocate sample buffer pool"},
        {{{"instance_cache_init_size", "2147483647"}, {"instance_cache_max_size", "100"}},
         "allocate instance buffer pool"},
    };
    for (const Refusal &r : refusals) {
        AllMasks masks;
        LogCapture log;
        Writer writer;
        Pairs pairs = {{"dsn", dsn}, {"restore", "0"}, {"in_memory_state", "0"}};
        pairs.insert(pairs.end(), r.pairs.begin(), r.pairs.end());
        WriterHistoryOdbc *h = nullptr;
        EXPECT_EQ(whodbc::createHistory(harness, writer, pairs, &h), WRITERHISTORY_RETCODE_ERROR)
            << r.line;
        EXPECT_TRUE(log.contains(r.line)) << log.text();
        EXPECT_EQ(writer.allocator.created, writer.allocator.deleted) << r.line;
        EXPECT_EQ(harness.plugin->connectionList->nodeCount, 0) << r.line;
    }
}

TEST(WriterHistoryOdbcHistoryTest, CreatesKeyedAndKeylessWithOneOrTwoEncapsulations)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("create");
    Harness harness;
    for (int keyed = 0; keyed < 2; ++keyed) {
        for (int count = 1; count <= 2; ++count) {
            Writer writer(keyed != 0, count);
            writer.guid.objectId = static_cast<uint32_t>(0x100 * (keyed * 2 + count) + 2);
            writer.property.initialSn = {0, 41};
            writer.property.minKeepDuration = {1, 0};
            writer.property.maxSamples = 4;
            writer.property.cryptoTokens = {
                3, const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>("abc"))};
            WriterHistoryOdbc *h = nullptr;
            const std::string what =
                std::string(keyed ? "keyed" : "keyless") + " x" + std::to_string(count);
            ASSERT_EQ(whodbc::createHistory(harness, writer, {{"dsn", dsn}}, &h), 0) << what;
            EXPECT_EQ(std::string(h->tableSuffix), suffixOf(writer.guid)) << what;
            EXPECT_EQ(h->keyless, keyed ? 0 : 1);
            EXPECT_EQ(h->userDataColumns.count, count);
            EXPECT_EQ(h->userDataColumns.entries[count - 1].encapsulationId, count == 1 ? 1 : 7);
            EXPECT_EQ(h->nextSn.low, 41u);
            EXPECT_EQ(h->lastFirstAvailableSn.low, 41u);
            EXPECT_EQ(h->firstAvailableSn.low, 1u);
            EXPECT_EQ(h->keepDurationStep.sec, 0);
            EXPECT_EQ(h->keepDurationStep.frac, 0x40000000u);
            /* crypto tokens are the history's own copy */
            ASSERT_NE(h->property.cryptoTokens.value, nullptr);
            EXPECT_NE(h->property.cryptoTokens.value, writer.property.cryptoTokens.value);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(h->property.cryptoTokens.value), 3),
                      "abc");
            /* the statements of both kinds */
            EXPECT_NE(h->insertSampleStmt, nullptr);
            EXPECT_NE(h->findSampleStmt, nullptr);
            EXPECT_NE(h->findOldestNonExpiredSampleStmt, nullptr);
            EXPECT_NE(h->setReclaimableStmt, nullptr);
            EXPECT_NE(h->updateWriterHistoryRowStmt, nullptr);
            EXPECT_EQ(h->findInstanceStmt != nullptr, keyed == 1) << what;
            EXPECT_EQ(h->lastInstanceDeadlineExpiredStmt != nullptr, keyed == 1) << what;
            EXPECT_EQ(h->selectSamplePerInstanceStmt, nullptr);
            EXPECT_EQ(h->changeAppAckStateStmt, nullptr);
            EXPECT_EQ(h->instanceCache.list != nullptr, keyed == 1);
            EXPECT_EQ(h->keyDataArrayPool != nullptr, count == 2);
            EXPECT_NE(h->scratchSample, nullptr);
            EXPECT_NE(h->scratchInstance, nullptr);
            EXPECT_EQ(writer.allocator.created, 1);
            EXPECT_EQ(writer.allocator.bufferSize, 256);
            SqliteFile file(sources.dir() + "/create.db");
            ASSERT_TRUE(file.ok());
            EXPECT_TRUE(file.hasTable("WH"));
            EXPECT_TRUE(file.hasTable(tableOf("WS", h)));
            EXPECT_EQ(file.hasTable(tableOf("WI", h)), keyed == 1) << what;
            EXPECT_FALSE(file.hasTable(tableOf("DS", h)));
            EXPECT_EQ(file.query("SELECT id FROM WH WHERE id='" + std::string(h->tableSuffix) + "'")
                          .size(),
                      1u);
            EXPECT_EQ(whodbc::destroyHistory(harness, h), 0) << what;
            EXPECT_EQ(writer.allocator.deleted, 1);
            EXPECT_EQ(writer.allocator.outstanding, 0);
        }
    }
}

TEST(WriterHistoryOdbcHistoryTest, ConnectionsByCheckpointSettings)
{
    JIX_SKIP_ON_ODBC_SERVER("expects the SQLite dialect");
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("connections");
    Harness harness(true);
    struct Case {
        const char *name;
        Pairs pairs;
        bool three;
        char token;
        JIXNtpTime period;
    };
    const Case cases[] = {
        {"period 0 volume 1",
         {{"checkpoint_period", "0"}, {"checkpoint_volume", "1"}},
         true,
         WRITERHISTORY_ODBC_TOKEN_IDLE,
         {0, 0}},
        {"volume 10", {{"checkpoint_volume", "10"}}, false, WRITERHISTORY_ODBC_TOKEN_IDLE, {0, 0}},
        {"period 1500",
         {{"checkpoint_period", "1500"}},
         false,
         WRITERHISTORY_ODBC_TOKEN_POSTED,
         {1, 500u * 4294912u}},
    };
    int n = 0;
    for (const Case &k : cases) {
        Writer writer;
        writer.guid.objectId = static_cast<uint32_t>(0x1000 + 0x100 * n++);
        Pairs pairs = {{"dsn", dsn}};
        pairs.insert(pairs.end(), k.pairs.begin(), k.pairs.end());
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0) << k.name;
        const WriterHistoryOdbcConnection *c = h->connection;
        EXPECT_EQ(c->immediateCommit, k.three ? 1 : 0) << k.name;
        EXPECT_EQ(c->autocommitConnection != c->manualCommitConnection, k.three) << k.name;
        EXPECT_EQ(c->autocommitIterationConnection != c->manualCommitConnection, k.three);
        EXPECT_EQ(c->autocommitIterationConnection != c->autocommitConnection, k.three);
        EXPECT_EQ(*c->eventToken, k.token) << k.name;
        EXPECT_EQ(c->checkpointPeriod.sec, k.period.sec) << k.name;
        EXPECT_EQ(c->checkpointPeriod.frac, k.period.frac) << k.name;
        EXPECT_EQ(c->dialect, WRITERHISTORY_ODBC_DIALECT_SQLITE);
        REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
        EXPECT_EQ(whodbc::destroyHistory(harness, h), 0) << k.name;
        REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    }
}

TEST(WriterHistoryOdbcHistoryTest, SharedWritersShareOnlyOnTheSameDsnAndArea)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("shared");
    Harness harness;
    REDAExclusiveArea *other = REDAWorkerFactory_createExclusiveArea(harness.factory, 10);
    Writer a, b, c, d;
    b.guid.objectId = 0x202;
    c.guid.objectId = 0x302;
    d.guid.objectId = 0x402;
    const Pairs shared = {{"dsn", dsn}, {"shared", "1"}};
    WriterHistoryOdbc *ha = nullptr, *hb = nullptr, *hc = nullptr, *hd = nullptr;
    ASSERT_EQ(whodbc::createHistory(harness, a, shared, &ha), 0);
    ASSERT_EQ(whodbc::createHistory(harness, b, shared, &hb), 0);
    ASSERT_EQ(whodbc::createHistory(harness, c, shared, &hc, other), 0);
    ASSERT_EQ(whodbc::createHistory(harness, d, {{"dsn", dsn}}, &hd), 0);
    EXPECT_EQ(ha->connection, hb->connection);
    EXPECT_EQ(ha->connection->referenceCount, 2);
    EXPECT_NE(hc->connection, ha->connection);
    EXPECT_EQ(hc->connection->referenceCount, 1);
    EXPECT_NE(hd->connection, ha->connection);
    EXPECT_EQ(whodbc::destroyHistory(harness, hb), 0);
    EXPECT_EQ(ha->connection->referenceCount, 1);
    EXPECT_EQ(whodbc::destroyHistory(harness, ha), 0);
    EXPECT_EQ(whodbc::destroyHistory(harness, hc), 0);
    EXPECT_EQ(whodbc::destroyHistory(harness, hd), 0);
    REDAWorkerFactory_destroyExclusiveArea(harness.factory, other);
}

TEST(WriterHistoryOdbcHistoryTest, AutopurgeDelaySettlesTheDisposedInstanceCache)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("autopurge");
    Harness harness;
    struct Case {
        const char *name;
        bool keyed;
        JIXNtpTime delay;
        const char *inMemory;
        int32_t capacity;
        bool valid;
    };
    const Case cases[] = {
        {"keyless 5 s becomes infinite", false, {5, 0}, "0", 0, false},
        {"keyed zero", true, {0, 0}, "0", 7, false},
        {"keyed zero in memory", true, {0, 0}, "1", 0, false},
        {"keyed infinite", true, {0x7FFFFFFF, 0xFFFFFFFFu}, "0", 0, false},
    };
    uint32_t object = 0x2000;
    for (const Case &k : cases) {
        Writer writer(k.keyed);
        writer.guid.objectId = object += 0x100;
        writer.property.autopurgeDisposedInstancesDelay = k.delay;
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(
            whodbc::createHistory(
                harness, writer,
                {{"dsn", dsn}, {"in_memory_state", k.inMemory}, {"disposed_cache_max_size", "7"}},
                &h),
            0)
            << k.name;
        if (!k.keyed) {
            EXPECT_EQ(h->property.autopurgeDisposedInstancesDelay.sec, 0x7FFFFFFF);
        }
        const WriterHistoryOdbcDisposedInstanceCache *cache =
            WriterHistoryOdbcPlugin_getDisposedInstanceCache(h);
        EXPECT_EQ(cache->capacity, k.capacity) << k.name;
        EXPECT_EQ(WriterHistoryOdbcDisposedInstanceCache_isInitialized(cache), k.capacity > 0);
        EXPECT_EQ(WriterHistoryOdbcDisposedInstanceCache_isValid(cache), k.valid) << k.name;
        EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
    }
}

TEST(WriterHistoryOdbcHistoryTest, DestroyKeepsOrDropsTablesAndRestoreKeepsThem)
{
    AllMasks masks;
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("lifecycle");
    Harness harness;
    SqliteFile file(sources.dir() + "/lifecycle.db");
    for (int cleanup = 0; cleanup < 2; ++cleanup) {
        Writer writer;
        writer.guid.objectId = static_cast<uint32_t>(0x500 + cleanup * 0x100);
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(
            whodbc::createHistory(harness, writer,
                                  {{"dsn", dsn}, {"cleanup_on_destroy", cleanup ? "1" : "0"}}, &h),
            0);
        const std::string suffix = h->tableSuffix;
        EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
        ASSERT_TRUE(file.ok());
        EXPECT_TRUE(file.hasTable("WH"));
        EXPECT_EQ(file.hasTable("WS" + suffix), cleanup == 0) << cleanup;
        EXPECT_EQ(file.hasTable("WI" + suffix), cleanup == 0) << cleanup;
        EXPECT_EQ(file.query("SELECT id FROM WH WHERE id='" + suffix + "'").size(),
                  cleanup ? 0u : 1u);
        if (cleanup) continue;
        /* Tables of this writer with restore 1: they are kept for the
         * restore, and the writer's data stays whatever its outcome (the
         * restore itself is tested on its own). */
        ASSERT_TRUE(file.exec(whodbc::sampleRowSql("WS" + suffix, 5, 1, 0, true)));
        writer.property.maxSamplesPerInstance = -1;
        {
            LogCapture log;
            if (whodbc::createHistory(harness, writer, {{"dsn", dsn}}, &h) == 0) {
                EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
            }
        }
        EXPECT_TRUE(file.hasTable("WS" + suffix));
        EXPECT_TRUE(file.hasTable("WI" + suffix));
        EXPECT_EQ(file.query("SELECT sn FROM WS" + suffix).size(), 1u);
        EXPECT_EQ(file.query("SELECT id FROM WH WHERE id='" + suffix + "'").size(), 1u);
        /* restore 0: the same tables come back empty */
        ASSERT_EQ(whodbc::createHistory(harness, writer, {{"dsn", dsn}, {"restore", "0"}}, &h), 0);
        EXPECT_TRUE(file.query("SELECT sn FROM WS" + suffix).empty());
        EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
    }
}

TEST(WriterHistoryOdbcHistoryTest, RestoreStateConsistencyRecountsUnknownCounts)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("recount");
    Harness harness;
    Writer writer;
    writer.property.keepAcknowledgedSamples = 1;
    WriterHistoryOdbc *h = nullptr;
    ASSERT_EQ(whodbc::createHistory(harness, writer, {{"dsn", dsn}}, &h), 0);
    SqliteFile file(sources.dir() + "/recount.db");
    const std::string ws = std::string("WS") + h->tableSuffix;
    /* two unacknowledged (state 1), one keep-if-possible (state 4) */
    ASSERT_TRUE(file.exec(whodbc::sampleRowSql(ws, 1, 1, 0, true))) << file.error();
    ASSERT_TRUE(file.exec(whodbc::sampleRowSql(ws, 2, 1, 0, true)));
    ASSERT_TRUE(file.exec(whodbc::sampleRowSql(ws, 3, 4, 0, true)));
    h->inconsistentState = 1;
    h->nonReclaimableSamples = -1;
    EXPECT_EQ(WriterHistoryOdbc_restoreStateConsistency(h), 1);
    EXPECT_EQ(h->inconsistentState, 0);
    EXPECT_EQ(h->protocolUnackedSamples, 2);
    /* is_durack 0 makes every row non-reclaimable */
    EXPECT_EQ(h->nonReclaimableSamples, 3);
    /* both known: nothing is counted, the flag clears */
    h->inconsistentState = 1;
    h->protocolUnackedSamples = 9;
    h->nonReclaimableSamples = 9;
    EXPECT_EQ(WriterHistoryOdbc_restoreStateConsistency(h), 1);
    EXPECT_EQ(h->protocolUnackedSamples, 9);
    EXPECT_EQ(h->inconsistentState, 0);
    /* a failed recount fails the history */
    ASSERT_TRUE(file.exec("DROP TABLE " + ws));
    h->protocolUnackedSamples = -1;
    h->inconsistentState = 1;
    {
        LogCapture log;
        EXPECT_EQ(WriterHistoryOdbc_restoreStateConsistency(h), 0);
    }
    EXPECT_EQ(h->failed, 1);
    EXPECT_EQ(h->inconsistentState, 1);
    {
        LogCapture log;
        whodbc::destroyHistory(harness, h);
    }
}

TEST(WriterHistoryOdbcHistoryTest, AllocationFailureSweepReleasesEverythingAndDropsNewTables)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("sweep");
    Harness harness;
    SqliteFile file(sources.dir() + "/sweep.db");
    Writer writer(true, 2);
    const std::string suffix = suffixOf(writer.guid);
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("createHistory"); sweep.next();) {
        LogCapture log;
        WriterHistoryOdbc *h = nullptr;
        sweep.arm();
        const int rc = whodbc::createHistory(
            harness, writer, {{"dsn", dsn}, {"restore", "0"}, {"checkpoint_volume", "2"}}, &h);
        if (sweep.disarm()) {
            ASSERT_EQ(rc, 0) << sweep.step();
            EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
        } else {
            ++failures;
            EXPECT_EQ(rc, WRITERHISTORY_RETCODE_ERROR) << sweep.step();
            EXPECT_EQ(h, nullptr);
            EXPECT_FALSE(file.hasTable("WS" + suffix)) << sweep.step();
            EXPECT_TRUE(file.query("SELECT id FROM WH WHERE id='" + suffix + "'").empty())
                << sweep.step();
        }
        EXPECT_EQ(writer.allocator.created, writer.allocator.deleted) << sweep.step();
        EXPECT_EQ(harness.plugin->connectionList->nodeCount, 0) << sweep.step();
    }
    EXPECT_GT(failures, 20);
}

/* A creation on a shared connection that commits by period (the plug-in's event thread posts
 * the period's commit), failing at each allocation of the creating thread. The second
 * writer's failed creation gives its reference on the first writer's connection back and
 * leaves the first writer's pending add in the connection's transaction, committed when that
 * writer goes; the first writer's failed creation leaves no listed connection, and its posted
 * commit event ends by itself. */
TEST(WriterHistoryOdbcHistoryTest, AllocationFailureSweepOnASharedConnectionWithACommitPeriod)
{
    AllMasks masks;
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("sharedsweep");
    SqliteFile file(sources.dir() + "/sharedsweep.db");
    Harness harness(true);
    /* a period no run reaches: what is pending stays pending */
    const Pairs pairs = {
        {"dsn", dsn}, {"shared", "1"}, {"restore", "0"}, {"checkpoint_period", "600000"}};
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "sharing" : "first");
        Writer first;
        Writer writer;
        first.property.maxSamplesPerInstance = -1;
        writer.guid.objectId = 0x502;
        WriterHistoryOdbc *h1 = nullptr;
        std::string pending;
        /* Inside the area, as the event thread's commits are. */
        REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
        if (second) {
            ASSERT_EQ(whodbc::createHistory(harness, first, pairs, &h1), 0);
            const MIGRtpsKeyHash key = {{1}, 16};
            const JIXNtpTime now = {5, 0};
            uint32_t count = 0;
            void *sample = nullptr;
            ASSERT_EQ(
                harness.base->addSample(harness.base, &count, &sample, nullptr, nullptr, nullptr,
                                        h1, 0, &key, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, &now, 0, 1, 0, nullptr),
                WRITERHISTORY_RETCODE_OK);
            pending = "SELECT sn FROM WS" + std::string(h1->tableSuffix);
            ASSERT_EQ(whodbc::query(h1, pending), std::vector<std::string>{"1"});
        }
        REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("createHistory", 100000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            LogCapture log;
            WriterHistoryOdbc *h = nullptr;
            REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
            sweep.arm();
            const int rc = whodbc::createHistory(harness, writer, pairs, &h);
            const bool complete = sweep.disarm();
            if (complete) {
                EXPECT_EQ(rc, 0) << log.text();
                if (h1 != nullptr) {
                    EXPECT_EQ(h->connection, h1->connection);
                    EXPECT_EQ(h1->connection->referenceCount, 2);
                }
                EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
            } else {
                ++failures;
                EXPECT_EQ(rc, WRITERHISTORY_RETCODE_ERROR) << sweep.step();
                EXPECT_EQ(h, nullptr) << sweep.step();
            }
            if (h1 != nullptr) {
                EXPECT_EQ(h1->connection->referenceCount, 1) << sweep.step();
                EXPECT_EQ(h1->connection->failed, 0) << sweep.step();
                EXPECT_EQ(whodbc::query(h1, pending), std::vector<std::string>{"1"})
                    << sweep.step() << log.text();
            }
            REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
            EXPECT_EQ(writer.allocator.created, writer.allocator.deleted) << sweep.step();
            EXPECT_EQ(harness.plugin->connectionList->nodeCount, second ? 1 : 0) << sweep.step();
        }
        EXPECT_GT(failures, 20);
        if (h1 != nullptr) {
            REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
            EXPECT_EQ(whodbc::destroyHistory(harness, h1), 0);
            REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
            EXPECT_EQ(file.query(pending).size(), 1u) << "committed when its writer went";
        }
    }
}

TEST(WriterHistoryOdbcHistoryTest, OdbcCallFailureSweepReleasesEveryHandle)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("odbcsweep");
    DLDRIVEROdbc real;
    ASSERT_EQ(DLDRIVEROdbc_load(&real, "libodbc.so"), 1);
    OdbcFake &fake = OdbcFake::instance();
    SqliteFile file(sources.dir() + "/odbcsweep.db");
    for (int restoreNeeded = 0; restoreNeeded < 2; ++restoreNeeded) {
        Writer writer(restoreNeeded == 0);
        writer.guid.objectId = static_cast<uint32_t>(0x700 + 0x100 * restoreNeeded);
        const std::string suffix = suffixOf(writer.guid);
        /* one connection (checkpointing by volume) keeps the runs short */
        Pairs pairs = {
            {"dsn", dsn}, {"driver_ptr", fake.pointerText()}, {"checkpoint_volume", "2"}};
        if (!restoreNeeded) pairs.push_back({"restore", "0"});
        Harness harness;
        if (restoreNeeded) {
            /* earlier data of this writer */
            fake.reset(&real);
            WriterHistoryOdbc *h = nullptr;
            ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
            ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
        }
        /* The calls of one clean creation (for restoreNeeded including the
         * restore of the earlier, empty, tables). */
        fake.reset(&real);
        std::vector<std::string> calls;
        {
            LogCapture log;
            WriterHistoryOdbc *h = nullptr;
            const int rc = whodbc::createHistory(harness, writer, pairs, &h);
            ASSERT_EQ(rc, 0);
            calls = fake.calls();
            if (h != nullptr) whodbc::destroyHistory(harness, h);
        }
        std::map<std::string, int> seen;
        int swept = 0;
        bool preparing = false;
        for (size_t k = 0; k < calls.size(); ++k) {
            const int skip = seen[calls[k]]++;
            preparing = preparing || calls[k] == "SQLPrepare";
            /* Binding is the same call many times over: a few of them. */
            if ((calls[k] == "SQLBindParameter" || calls[k] == "SQLBindCol") &&
                (restoreNeeded || skip % 29 != 0))
                continue;
            if (restoreNeeded) {
                /* Releases are not creation steps (a failed release leaves
                 * its handle, by nature); past the tables every failure
                 * takes the same road. */
                if (calls[k].compare(0, 7, "SQLFree") == 0 || calls[k] == "SQLDisconnect") continue;
                if (preparing && k % 5 != 0) continue;
            }
            fake.reset(&real);
            OdbcFakeAnswer answer;
            answer.function = calls[k];
            answer.skip = skip;
            fake.script(answer);
            LogCapture log;
            WriterHistoryOdbc *h = nullptr;
            const int rc = whodbc::createHistory(harness, writer, pairs, &h);
            ++swept;
            if (rc == WRITERHISTORY_RETCODE_OK) {
                /* a tolerated failure (an absent table to drop, a quiet step) */
                EXPECT_EQ(whodbc::destroyHistory(harness, h), 0) << calls[k] << " " << skip;
            } else {
                EXPECT_EQ(rc, WRITERHISTORY_RETCODE_ERROR) << calls[k] << " " << skip;
            }
            EXPECT_EQ(fake.liveHandles(), 0) << calls[k] << " " << skip;
            EXPECT_EQ(writer.allocator.created, writer.allocator.deleted);
            if (restoreNeeded) {
                EXPECT_TRUE(file.hasTable("WS" + suffix)) << calls[k] << " " << skip;
                EXPECT_EQ(file.query("SELECT id FROM WH WHERE id='" + suffix + "'").size(), 1u)
                    << calls[k] << " " << skip;
            }
        }
        EXPECT_GT(swept, 40);
        fake.reset();
    }
}
