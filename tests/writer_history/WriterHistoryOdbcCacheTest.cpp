/* The database history's caches and row conversion: the eviction rule of a
 * bounded cache, instance eviction with its samples, the disposed-instance
 * cache and its iterator, the 64-bit forms, and whole sample and instance
 * rows written through the prepared statements on SQLite, checked byte by
 * byte through the sqlite3 library and read back through both finds and
 * both iterations (also after the database was changed behind the
 * history's back), and on the private PostgreSQL and MariaDB servers. */
#include "writer_history/WriterHistoryOdbcCache.h"

#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcSample.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::SqliteFile;
using whodbc::SqlRow;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

/* ------------------------------------------------------------------------
 * A cache over plain records */

struct Record {
    // The cache compares Record pointers with WriterHistoryOdbcPlugin_compareSample, which knows
    // nothing of this type, so the sn has to stay the first member. The two flags after it are
    // read by canRemove alone.
    REDASequenceNumber sn;
    int loaned;
    int marker;
};

// Low halves of the sns handed to onRemove, in call order. It is shared by the tests of this
// program, so each one that compares it clears it first.
std::vector<uint32_t> g_removed;
// Nonzero makes onRemove report failure. It is global, so a test that sets it must put it back to
// 0 before other caches release records.
int g_failRemove = 0;

// The eviction predicate: either flag keeps a record in the cache, and a record with both at 0 may
// go.
int canRemove(const void *r)
{
    const Record *record = static_cast<const Record *>(r);
    return !record->loaned && !record->marker;
}

// Notes the sn before it chooses its result, so a release that is made to fail still appears in
// g_removed.
int onRemove(void *r, void *)
{
    g_removed.push_back(static_cast<Record *>(r)->sn.low);
    return g_failRemove ? 0 : 1;
}

/* "0" plain, "L" loaned, "M" marker, "D" a duplicate of the previous sn. */
struct CacheCase {
    const char *name;
    // The value -1 means no bound. Any other value is the number of records the cache may hold.
    int32_t maximum;
    std::vector<const char *> adds; /* one per insertion, sn 1, 2, ... */
    // 1 where the record went in, 0 where it was refused, either as a duplicate or because nothing
    // could be evicted.
    std::vector<int> results;       /* addNode result per insertion */
    std::vector<uint32_t> removed;  /* evicted sns in order */
    int32_t finalCount;
    const char *line; /* a logged line, or "" */
};

// The number goes into the last octet, where the disposed-instance test reads it back to tell keys
// apart. The fixed first octet makes keyOf(0) differ from a zeroed hash. With equal lengths, keys
// sort by n, which is what makes instance 0 the first candidate for eviction in the tests below.
MIGRtpsKeyHash keyOf(uint8_t n, uint32_t length = 16)
{
    MIGRtpsKeyHash key{};
    key.value[15] = n;
    key.value[0] = 0xA0;
    key.length = length;
    return key;
}

// Takes an explicit length because the values compared hold zero octets, at which a plain C string
// would end.
std::string bytes(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// The tables hold GUIDs in network order, so a raw column value has to be compared with the
// converted form and not with the host structure.
std::string networkGuid(const MIGRtpsGuid &g)
{
    MIGRtpsGuid n;
    MIGRtpsGuid_htoncopy(&n, &g);
    return bytes(&n, 16);
}

}  // namespace

// Each case inserts its records one by one and checks every result. Traced for "loaned and marker
// are skipped" with a maximum of 3: sns 1 to 3 fill the cache; inserting sn 4 passes over 1
// (loaned) and 2 (marker), evicts 3 and leaves the count at 3.
TEST(WriterHistoryOdbcCacheTest, EvictsAtMostOneRecordTheFirstEvictableInOrder)
{
    AllMasks masks;
    const CacheCase cases[] = {
        {"unbounded never evicts", -1, {"0", "0", "0", "0", "0"}, {1, 1, 1, 1, 1}, {}, 5, ""},
        {"full evicts the oldest", 3, {"0", "0", "0", "0"}, {1, 1, 1, 1}, {1}, 3, ""},
        {"one per insertion", 2, {"0", "0", "0", "0"}, {1, 1, 1, 1}, {1, 2}, 2, ""},
        {"loaned and marker are skipped", 3, {"L", "M", "0", "0"}, {1, 1, 1, 1}, {3}, 3, ""},
        {"all loaned is full", 3, {"L", "M", "L", "0"}, {1, 1, 1, 0}, {}, 3, "cache full"},
        {"duplicate leaves the count",
         3,
         {"0", "0", "D"},
         {1, 1, 0},
         {},
         2,
         "node already in cache"},
        {"duplicate into a full cache evicts nothing",
         2,
         {"0", "0", "D"},
         {1, 1, 0},
         {},
         2,
         "node already in cache"},
    };
    for (const CacheCase &k : cases) {
        g_removed.clear();
        WriterHistoryOdbcCache cache;
        ASSERT_EQ(WriterHistoryOdbcCache_new(&cache, WriterHistoryOdbcPlugin_compareSample,
                                             canRemove, onRemove, nullptr, k.maximum),
                  1);
        // Sized once, ahead of the insertions: the cache keeps pointers to these elements, and a
        // vector that grew would move them.
        std::vector<Record> records(k.adds.size());
        LogCapture log;
        uint32_t sn = 0;
        for (size_t i = 0; i < k.adds.size(); ++i) {
            const std::string kind = k.adds[i];
            // A "D" keeps the current sn, so the third record of {"0", "0", "D"} is sn 2 again.
            // With a maximum of 2 that cache is already full, and the empty removed list shows
            // that the duplicate is found before anything is evicted.
            if (kind != "D") ++sn;
            records[i] = {{0, sn}, kind == "L", kind == "M"};
            EXPECT_EQ(WriterHistoryOdbcCache_addNode(&cache, &records[i]), k.results[i])
                << k.name << " insertion " << i;
        }
        EXPECT_EQ(g_removed, k.removed) << k.name;
        // The cache's own count and the node count of its skip list are separate numbers; every
        // path, refused insertions included, must keep them equal.
        EXPECT_EQ(cache.count, k.finalCount) << k.name;
        EXPECT_EQ(cache.list->nodeCount, k.finalCount) << k.name;
        if (*k.line != '\0') {
            EXPECT_TRUE(log.contains(k.line)) << k.name << ": " << log.text();
        }
        WriterHistoryOdbcCache_delete(&cache);
    }
}

// The loop removes the very record the iteration has just returned, so the iteration must be able
// to go on to the next record without the removed one. It also shows that records come back in sn
// order whatever the order of insertion.
TEST(WriterHistoryOdbcCacheTest, IterationSurvivesRemovingTheCurrentRecord)
{
    g_removed.clear();
    WriterHistoryOdbcCache cache;
    ASSERT_EQ(WriterHistoryOdbcCache_new(&cache, WriterHistoryOdbcPlugin_compareSample, canRemove,
                                         onRemove, nullptr, -1),
              1);
    Record records[6];
    for (uint32_t i = 0; i < 6; ++i) {
        // Index i gets sn 6 - i, so records[0] holds sn 6, records[3] holds sn 3 and records[5]
        // holds sn 1. The lookup further down relies on this when it expects &records[3] for sn 3.
        records[i] = {{0, 6 - i}, 0, 0}; /* inserted out of order */
        ASSERT_EQ(WriterHistoryOdbcCache_addNode(&cache, &records[i]), 1);
    }
    std::vector<uint32_t> visited;
    void *r = nullptr;
    WriterHistoryOdbcCache_resetIteration(&cache);
    while (WriterHistoryOdbcCache_getNextNode(&r, &cache)) {
        const uint32_t sn = static_cast<Record *>(r)->sn.low;
        visited.push_back(sn);
        if (sn % 2 == 0) {
            ASSERT_EQ(WriterHistoryOdbcCache_removeNode(&cache, r), 1);
        }
    }
    EXPECT_EQ(visited, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(g_removed, (std::vector<uint32_t>{2, 4, 6}));
    EXPECT_EQ(cache.count, 3);
    // A record on the stack serves as the search key; it is never inserted, and the address found
    // must be that of the stored record.
    Record key = {{0, 3}, 0, 0};
    EXPECT_EQ(WriterHistoryOdbcCache_findNode(&r, &cache, &key), 1);
    EXPECT_EQ(r, &records[3]);
    key.sn.low = 4;
    // A miss returns 0 and also clears the output pointer, which still held records[3] from the
    // lookup before.
    EXPECT_EQ(WriterHistoryOdbcCache_findNode(&r, &cache, &key), 0);
    EXPECT_EQ(r, nullptr);
    /* A failed release still takes the record out and uncounts it. */
    g_failRemove = 1;
    {
        AllMasks masks;
        LogCapture log;
        EXPECT_EQ(WriterHistoryOdbcCache_removeNode(&cache, &records[3]), 0);
        EXPECT_TRUE(log.contains("on remove callback function"));
    }
    // Put back at once, or the release of later records, in this test and in others, would fail as
    // well.
    g_failRemove = 0;
    // The count falls from 3 to 2 although removeNode returned 0: the return value tells about the
    // release, not about whether the record is still in the cache.
    EXPECT_EQ(cache.count, 2);
    EXPECT_EQ(cache.list->nodeCount, 2);
    WriterHistoryOdbcCache_delete(&cache);
}

/* A cache made, then filled past its first block of skip-list nodes (unbounded, and bounded
 * so that each insertion evicts first), failing at each allocation: a failed creation leaves
 * the cache empty and nothing allocated; a failed insertion leaves the record out, the count
 * equal to the list's nodes, and the same insertion then succeeds. */
TEST(WriterHistoryOdbcCacheTest, AllocationFailureSweepOfCreationAndInsertion)
{
    AllMasks masks;
    // With -1 no insertion evicts. With 3, every insertion from the fourth on has to evict before
    // it adds, so the failing allocation can then fall after an eviction.
    for (const int32_t maximum : {-1, 3}) {
        SCOPED_TRACE(maximum);
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("cache", 1000); sweep.next();) {
            g_removed.clear();
            // The records and the log capture are made before the sweep is armed, so that the
            // allocations counted are those of the cache calls.
            std::vector<Record> records(24);
            for (size_t i = 0; i < records.size(); ++i)
                records[i] = {{0, static_cast<uint32_t>(i + 1)}, 0, 0};
            WriterHistoryOdbcCache cache;
            LogCapture log;
            sweep.arm();
            int made = WriterHistoryOdbcCache_new(&cache, WriterHistoryOdbcPlugin_compareSample,
                                                  canRemove, onRemove, nullptr, maximum);
            // The size of the vector stands for "no insertion failed"; a smaller value is the
            // index of the first refused record.
            size_t failedAt = records.size();
            for (size_t i = 0; made && i < records.size(); ++i) {
                if (!WriterHistoryOdbcCache_addNode(&cache, &records[i])) {
                    failedAt = i;
                    break;
                }
            }
            // Disarmed before any check, because the checks and the repeated insertions below need
            // allocations that succeed. The result is nonzero when the round ran through without
            // an injected failure, which is how the sweep reaches its end.
            const bool complete = sweep.disarm();
            if (!complete) ++failures;
            // After a failed creation there is no list to examine or delete, so the round ends
            // here once the cache is seen to be empty.
            if (!made) {
                EXPECT_FALSE(complete);
                EXPECT_EQ(cache.list, nullptr) << sweep.step();
                EXPECT_EQ(cache.descriptionCreated, 0) << sweep.step();
                continue;
            }
            // Checked before the retry, so a failed insertion that had counted its record, or lost
            // a node without uncounting it, shows up here.
            EXPECT_EQ(cache.count, cache.list->nodeCount) << sweep.step();
            if (failedAt < records.size()) {
                EXPECT_FALSE(complete);
                void *found = nullptr;
                EXPECT_EQ(WriterHistoryOdbcCache_findNode(&found, &cache, &records[failedAt]), 0)
                    << sweep.step();
                // Goes on from the refused record itself; those before it are already in and would
                // be refused as duplicates.
                for (size_t i = failedAt; i < records.size(); ++i) {
                    ASSERT_EQ(WriterHistoryOdbcCache_addNode(&cache, &records[i]), 1)
                        << sweep.step() << " " << i << log.text();
                }
            }
            EXPECT_EQ(cache.count, maximum == -1 ? 24 : maximum) << sweep.step();
            EXPECT_EQ(cache.count, cache.list->nodeCount) << sweep.step();
            // With a maximum of 3, 24 insertions must evict 24 - 3 = 21 records. The total is the
            // same if a failed insertion had already evicted one, since the retry then finds room
            // and evicts nothing.
            if (maximum != -1) {
                EXPECT_EQ(g_removed.size(), records.size() - static_cast<size_t>(maximum))
                    << sweep.step();
            }
            WriterHistoryOdbcCache_delete(&cache);
        }
        // Guards against a sweep that injects nothing: without failures the checks for failed
        // creation and insertion would never run, and the test would still pass.
        EXPECT_GT(failures, 2);
    }
}

TEST(WriterHistoryOdbcCacheTest, InstanceOrderIsLengthThenUnsignedOctets)
{
    struct Case {
        MIGRtpsKeyHash left, right;
        int expected;
    };
    // Two hashes that differ in sign if octets are read as signed char: 0xFF would be -1 and sort
    // below 0x01. The expected result of 1 requires an unsigned comparison.
    MIGRtpsKeyHash high = keyOf(1);
    high.value[0] = 0xFF;
    MIGRtpsKeyHash low = keyOf(1);
    low.value[0] = 0x01;
    const Case cases[] = {
        {keyOf(1, 4), keyOf(1, 16), -1},
        {keyOf(2, 16), keyOf(1, 4), 1},
        {high, low, 1},
        {keyOf(3), keyOf(3), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WriterHistoryOdbcPlugin_compareInstance(&c.left, &c.right), c.expected);
}

// Both pairs map to high * 2^32 + low, and the way back must restore both halves exactly. The
// database columns and the targetSn parameter use this form.
TEST(WriterHistoryOdbcCacheTest, BigintFormsOfSequenceNumbersAndTimes)
{
    struct SnCase {
        REDASequenceNumber sn;
        int64_t value;
    };
    // {1, 2} gives 4294967296 + 2. A high half of -1 with a low half of all ones gives -4294967296
    // + 4294967295 = -1, so the low half must be added as an unsigned number.
    const SnCase sns[] = {{{1, 2}, 4294967298LL},
                          {{0, 0xFFFFFFFFu}, 4294967295LL},
                          {{-1, 0xFFFFFFFFu}, -1},
                          {{0x7FFFFFFF, 0xFFFFFFFFu}, INT64_MAX}};
    for (const SnCase &c : sns) {
        EXPECT_EQ(WriterHistoryOdbc_snToBigint(c.sn), c.value);
        const REDASequenceNumber back = WriterHistoryOdbc_bigintToSn(c.value);
        EXPECT_EQ(back.high, c.sn.high);
        EXPECT_EQ(back.low, c.sn.low);
    }
    struct TimeCase {
        JIXNtpTime time;
        int64_t value;
    };
    // {1, 0x80000000} is one and a half seconds: 4294967296 + 2147483648 = 6442450944. For {-2, 0}
    // the result is -2 * 2^32.
    const TimeCase times[] = {{{1, 0x80000000u}, 6442450944LL},
                              {{0x7FFFFFFF, 0xFFFFFFFFu}, INT64_MAX},
                              {{-2, 0}, -8589934592LL}};
    for (const TimeCase &c : times) {
        EXPECT_EQ(WriterHistoryOdbc_timeToBigint(c.time), c.value);
        const JIXNtpTime back = WriterHistoryOdbc_bigintToTime(c.value);
        EXPECT_EQ(back.sec, c.time.sec);
        EXPECT_EQ(back.frac, c.time.frac);
    }
}

// The cache compares two numbers: count, the keys it holds, and expected, the keys it ought to
// hold. It is valid when they agree. Keys that find no room still raise expected, which makes the
// cache invalid and sends iterations to the table; later removals can bring the two together
// again.
TEST(WriterHistoryOdbcCacheTest, DisposedInstanceCacheKeepsCountAgainstExpected)
{
    WriterHistoryOdbcDisposedInstanceCache cache;
    ASSERT_EQ(WriterHistoryOdbcDisposedInstanceCache_initialize(&cache, 3), 1);
    EXPECT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isInitialized(&cache));
    // Right after initialization the contents are unknown, so the cache is not yet valid. Clearing
    // it with an expected number of 0 states that there is nothing to hold.
    EXPECT_FALSE(WriterHistoryOdbcDisposedInstanceCache_isValid(&cache));
    WriterHistoryOdbcDisposedInstanceCache_clear(&cache, 0);
    EXPECT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isValid(&cache));
    // An entry is 20 octets, the 16 of the hash followed by its length in 4, both in network
    // order. Here the first octet is enough to tell the entries apart.
    uint8_t keys[4][20] = {};
    for (int i = 0; i < 4; ++i) {
        keys[i][0] = static_cast<uint8_t>(i + 1);
        // The fourth key finds the array of 3 full. The call still returns 1: the key is not
        // stored, but it is counted in expected.
        EXPECT_EQ(WriterHistoryOdbcDisposedInstanceCache_addKeyHash(&cache, keys[i]), 1);
    }
    EXPECT_EQ(cache.count, 3);
    EXPECT_EQ(cache.expected, 4);
    EXPECT_FALSE(WriterHistoryOdbcDisposedInstanceCache_isValid(&cache));
    /* removal moves the last entry into the hole */
    WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&cache, keys[0]);
    EXPECT_EQ(cache.count, 2);
    EXPECT_EQ(cache.expected, 3);
    // With 1, 2, 3 stored, removing 1 puts 3 into slot 0 and leaves 2 in slot 1, so the order of
    // the entries is not kept.
    EXPECT_EQ(cache.keyHashes[0][0], 3);
    EXPECT_EQ(cache.keyHashes[1][0], 2);
    /* an absent key still lowers a known expected */
    WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&cache, keys[3]);
    // The fourth key was never stored, so count stays at 2 while expected falls from 3 to 2. The
    // two agree again and the cache becomes valid without a restore.
    EXPECT_EQ(cache.count, 2);
    EXPECT_EQ(cache.expected, 2);
    EXPECT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isValid(&cache));
    // Invalidation sets expected to -1, meaning unknown. Adding a key must leave it at -1, because
    // counting up from an unknown number would soon look like a real one.
    WriterHistoryOdbcDisposedInstanceCache_invalidate(&cache);
    WriterHistoryOdbcDisposedInstanceCache_addKeyHash(&cache, keys[0]);
    EXPECT_EQ(cache.expected, -1);
    WriterHistoryOdbcDisposedInstanceCache_finalize(&cache);
    EXPECT_FALSE(WriterHistoryOdbcDisposedInstanceCache_isInitialized(&cache));
}

namespace {

/* A keyed or keyless history on SQLite with statements and caches. */
struct Fixture {
    // A constructor cannot use the ASSERT macros, so a failed creation is only recorded and h
    // stays null. Tests must therefore check h before they use it.
    explicit Fixture(bool keyed = true, int encapsulations = 1, const Pairs &extra = {},
                     const char *name = "rows", bool autopurgeAtOnce = false)
            : writer(keyed, encapsulations)
    {
        // Has to be set before createHistory is called with this writer.
        if (autopurgeAtOnce) writer.property.autopurgeDisposedInstancesDelay = {0, 0};
        /* a name of its own: the driver manager may keep an earlier file's
         * sections under a reused directory name */
        static int serial = 0;
        const std::string unique = std::string(name) + std::to_string(++serial);
        dsn = sources.addSqlite(unique);
        path = sources.dir() + "/" + unique + ".db";
        Pairs pairs = {{"dsn", dsn}, {"in_memory_state", "0"}};
        // The caller's pairs come after the fixture's own two, so a test can add settings such as
        // cache sizes.
        pairs.insert(pairs.end(), extra.begin(), extra.end());
        EXPECT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
    }
    // The history goes first, because destroying it gives its sample buffers back to the writer's
    // allocator. Anything outstanding after that was leaked by the history or by the test, so a
    // test must free the uncached samples it has made.
    ~Fixture()
    {
        if (h != nullptr) {
            EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
        }
        EXPECT_EQ(writer.allocator.outstanding, 0);
    }
    // The insert statements run on the manual-commit connection, so their rows stay out of sight
    // of other connections, such as the SqliteFile used for checking, until this is called. The
    // null environment limits the commit to this one connection.
    void commit()
    {
        WriterHistoryOdbcConnection *c = h->connection;
        ASSERT_EQ(c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT),
                  SQL_SUCCESS);
    }
    // Goes through the connection's driver table, as the history does, so an entry replaced there
    // takes effect here too.
    SQLRETURN execute(SQLHSTMT statement) { return h->connection->driver.SQLExecute(statement); }
    // Adds a new record to the instance cache, which may evict another one. Returns null if the
    // insertion fails, after recording the failure.
    WriterHistoryOdbcInstance *newInstance(uint8_t n)
    {
        WriterHistoryOdbcInstance *instance = nullptr;
        const MIGRtpsKeyHash key = keyOf(n);
        EXPECT_EQ(WriterHistoryOdbcPlugin_instanceCacheAdd(&instance, h, 1, nullptr, &key, 0), 0);
        return instance;
    }
    // Builds a sample from arguments, not from a fetched row. A cached sample with an instance is
    // also linked to it and counted in samplesInCache, so that the two records agree when a test
    // later evicts the instance.
    WriterHistoryOdbcSample *newSample(uint32_t sn, WriterHistoryOdbcInstance *instance,
                                       int notCached = 0, void *writeParameters = nullptr,
                                       const VEXA_WriterHistory_SampleIdentity *original = nullptr)
    {
        WriterHistoryOdbcSample *s = nullptr;
        const REDASequenceNumber number = {0, sn};
        const JIXNtpTime t = {1, 0x80000000u};
        const int rc = WriterHistoryOdbcPlugin_sampleCacheAdd(
            &s, h, 1, 0, "data", instance, 0, &number, &t, &t, nullptr, original, nullptr,
            notCached, 7, 3, writeParameters);
        EXPECT_EQ(rc, 0);
        if (s != nullptr && instance != nullptr && !notCached) {
            s->instance = instance;
            ++instance->samplesInCache;
        }
        return s;
    }

    // The order of these members matters: they are destroyed in reverse, so the writer and the
    // harness go before the data sources and the database file under them.
    OdbcDataSources sources;
    std::string dsn, path;
    Harness harness;
    Writer writer;
    WriterHistoryOdbc *h = nullptr;
};

}  // namespace

// Fills the instance cache to its maximum and forces two evictions. The first shows that an
// evicted instance takes its cached samples along and writes its row back; the second that an
// instance with a lent sample is passed over for the next one in key order.
TEST(WriterHistoryOdbcCacheTest, AnEvictedInstanceTakesItsSamplesAndALoanedOneStays)
{
    Fixture f(true, 1, {{"instance_cache_max_size", "32"}});
    ASSERT_NE(f.h, nullptr);
    ASSERT_EQ(f.h->instanceCache.maximum, 32);
    std::vector<WriterHistoryOdbcInstance *> instances;
    for (uint8_t i = 0; i < 32; ++i) instances.push_back(f.newInstance(i));
    /* instance 0 holds two cached samples; instance 1 one lent sample */
    f.newSample(1, instances[0]);
    f.newSample(2, instances[0]);
    WriterHistoryOdbcSample *lent = f.newSample(3, instances[1]);
    // A loan shows in two places, on the sample and as a total on its instance. The test sets both
    // by hand, since no lookup made this loan.
    lent->loanCount = 1;
    instances[1]->samplesOnLoan = 1;
    ASSERT_EQ(f.h->sampleCache.count, 3);
    const int outstanding = f.writer.allocator.outstanding;
    /* the row of instance 0 exists and is written back when evicted */
    instances[0]->sampleCount = 2;
    instances[0]->registered = 1;
    ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCInstance(f.h, instances[0]), 1);
    ASSERT_TRUE(SQL_SUCCEEDED(f.execute(f.h->insertInstanceStmt)));
    f.commit();
    // Changed after the row was inserted and committed, so the record and its row now differ.
    // Finding the new values in the file proves that the eviction wrote the record back.
    instances[0]->registered = 0;
    instances[0]->aliveTime = {9, 0};

    // The 33rd instance: the cache is full at 32 and must evict one first.
    f.newInstance(100);
    void *found = nullptr;
    const MIGRtpsKeyHash key0 = keyOf(0);
    // The instance cache is searched with a bare key hash; no whole instance record is needed as
    // the key.
    EXPECT_EQ(WriterHistoryOdbcCache_findNode(&found, &f.h->instanceCache, &key0), 0);
    EXPECT_EQ(f.h->instanceCache.count, 32);
    // Of the three cached samples the two of instance 0 are gone and the lent one remains. Their
    // two data buffers are what lowers the outstanding count by 2.
    EXPECT_EQ(f.h->sampleCache.count, 1);
    EXPECT_EQ(f.writer.allocator.outstanding, outstanding - 2);
    // Read through the sqlite3 library on a connection of its own, so the values can be seen here
    // only if the write-back was committed.
    SqliteFile file(f.path);
    const std::vector<SqlRow> rows =
        file.query(std::string("SELECT registered, alive FROM WI") + f.h->tableSuffix);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].integer, 0);
    EXPECT_EQ(rows[0][1].integer, 9LL << 32);

    /* instance 1 has a lent sample: instance 2 goes instead */
    f.newInstance(101);
    const MIGRtpsKeyHash key1 = keyOf(1), key2 = keyOf(2);
    EXPECT_EQ(WriterHistoryOdbcCache_findNode(&found, &f.h->instanceCache, &key1), 1);
    EXPECT_EQ(WriterHistoryOdbcCache_findNode(&found, &f.h->instanceCache, &key2), 0);
    // The loan made by hand is taken back before the fixture destroys the history, which must
    // succeed.
    lent->loanCount = 0;
    instances[1]->samplesOnLoan = 0;
}

namespace {

/* Refuses every execution of one statement handle of the connection. */
struct RefusedExecute {
    // The state is static because the driver entry is a plain function pointer that cannot carry
    // an object. For the same reason two of these must not be alive at once: the second would
    // overwrite the first one's statement and saved function.
    static SQLHSTMT &refused()
    {
        static SQLHSTMT r = nullptr;
        return r;
    }
    // Returns a reference to the saved function pointer, so the constructor can assign through it
    // and execute can call through it.
    static SQLRETURN (*&original())(SQLHSTMT)
    {
        static SQLRETURN (*o)(SQLHSTMT) = nullptr;
        return o;
    }
    static SQLRETURN execute(SQLHSTMT statement)
    {
        // The refused statement fails without reaching the driver, and all others pass through.
        // With a null handle nothing real matches, which is how a test case turns the refusal off.
        return statement == refused() ? SQL_ERROR : original()(statement);
    }
    RefusedExecute(WriterHistoryOdbcConnection *c, SQLHSTMT statement) : connection(c)
    {
        // Both values are stored before the entry is swapped, so that execute finds them set from
        // its first call on.
        refused() = statement;
        original() = c->driver.SQLExecute;
        c->driver.SQLExecute = execute;
    }
    // Must run while the connection still exists, so the object belongs in a block inside the
    // fixture's lifetime.
    ~RefusedExecute() { connection->driver.SQLExecute = original(); }
    WriterHistoryOdbcConnection *connection;
};

// Counts the records taken from the pool, whether or not they are in the cache. That makes a
// record visible which has left the cache but was not given back.
int32_t instancesInUse(WriterHistoryOdbc *h)
{
    REDAFastBufferPoolInfo info;
    REDAFastBufferPool_getInfo(h->instancePool, &info);
    return info.inUseCount;
}

}  // namespace

/* The evicted instance's row write-back fails (the update is refused, or its
 * key data does not fit its column): the insertion fails, and the evicted
 * record, already out of the cache, still goes back to its pool. */
TEST(WriterHistoryOdbcCacheTest, AnEvictedInstanceWhoseRowWriteFailsIsStillGivenBack)
{
    AllMasks masks;
    struct Case {
        const char *name;
        bool refuseUpdate;
        const char *line;
    };
    // The two cases fail the write-back at different steps: the first when the update statement is
    // executed, the second earlier, when the record is copied into the statement's parameters.
    const Case cases[] = {{"update refused", true, "update instance"},
                          {"key data longer than its column", false, "copy instance"}};
    for (const Case &k : cases) {
        Fixture f(true, 1, {{"instance_cache_max_size", "32"}});
        ASSERT_NE(f.h, nullptr);
        std::vector<WriterHistoryOdbcInstance *> instances;
        for (uint8_t i = 0; i < 32; ++i) instances.push_back(f.newInstance(i));
        /* instance 0 is evicted first and has rows, so its row is written back */
        instances[0]->sampleCount = 2;
        // A cached sample goes with the instance even though the write-back fails; the sample
        // cache count of 0 below checks that.
        f.newSample(1, instances[0]);
        ASSERT_NE(instances[0]->keyData[0].pointer, nullptr);
        // One octet more than the column takes is the smallest length that must be refused. Only
        // the length is changed, and the data buffer is left as it is.
        if (!k.refuseUpdate)
            instances[0]->keyData[0].length =
                static_cast<int32_t>(f.h->keyDataColumns.entries[0].maxSize) + 1;
        // Taken with 32 instances cached. The failed insertion takes one record more and must then
        // give back both that one and the evicted one, a net change of -1.
        const int32_t inUse = instancesInUse(f.h);
        {
            RefusedExecute refused(f.h->connection,
                                   k.refuseUpdate ? f.h->updateInstanceAutoStmt : nullptr);
            LogCapture log;
            WriterHistoryOdbcInstance *added = nullptr;
            const MIGRtpsKeyHash key = keyOf(100);
            EXPECT_EQ(WriterHistoryOdbcPlugin_instanceCacheAdd(&added, f.h, 1, nullptr, &key, 0),
                      WRITERHISTORY_RETCODE_ERROR)
                << k.name;
            EXPECT_EQ(added, nullptr) << k.name;
            EXPECT_TRUE(log.contains(k.line)) << k.name << ": " << log.text();
            EXPECT_TRUE(log.contains("cache full")) << k.name << ": " << log.text();
        }
        void *found = nullptr;
        const MIGRtpsKeyHash key0 = keyOf(0);
        EXPECT_EQ(WriterHistoryOdbcCache_findNode(&found, &f.h->instanceCache, &key0), 0) << k.name;
        // Instance 0 left the cache before its row was written and is not put back, and the new
        // instance did not go in: 32 - 1 = 31.
        EXPECT_EQ(f.h->instanceCache.count, 31) << k.name;
        EXPECT_EQ(f.h->sampleCache.count, 0) << k.name;
        /* the new record and the evicted one are both back */
        EXPECT_EQ(instancesInUse(f.h), inUse - 1) << k.name;
        /* the room left takes the next instance without an eviction */
        EXPECT_NE(f.newInstance(101), nullptr) << k.name;
        EXPECT_EQ(f.h->instanceCache.count, 32) << k.name;
    }
}

// Both places are taken by samples that may not be evicted, one on loan and one a held marker, so
// the insertion of a third has to fail and leave no trace.
TEST(WriterHistoryOdbcCacheTest, AFullSampleCacheOfLoansRefusesAndFreesTheRecord)
{
    AllMasks masks;
    Fixture f(false, 1, {{"sample_cache_max_size", "2"}});
    ASSERT_NE(f.h, nullptr);
    WriterHistoryOdbcSample *a = f.newSample(1, nullptr);
    WriterHistoryOdbcSample *b = f.newSample(2, nullptr);
    a->loanCount = 1;
    /* the last set's marker: never evicted */
    b->kind = WRITERHISTORY_ODBC_KIND_COHERENT_SET_END;
    b->markerHold = WRITERHISTORY_ODBC_MARKER_LAST;
    // Taken before the refused insertion, so that an equal number afterwards shows that the third
    // sample's data buffer went back to the allocator.
    const int outstanding = f.writer.allocator.outstanding;
    LogCapture log;
    WriterHistoryOdbcSample *c = nullptr;
    const REDASequenceNumber sn = {0, 3};
    const JIXNtpTime t = {0, 0};
    EXPECT_EQ(WriterHistoryOdbcPlugin_sampleCacheAdd(&c, f.h, 1, 0, "x", nullptr, 0, &sn, &t, &t,
                                                     nullptr, nullptr, nullptr, 0, 0, 0, nullptr),
              WRITERHISTORY_RETCODE_ERROR);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(log.contains("cache full"));
    EXPECT_TRUE(log.contains("add node to cache"));
    EXPECT_EQ(f.h->sampleCache.count, 2);
    EXPECT_EQ(f.writer.allocator.outstanding, outstanding);
    // The loan and the marker were set by hand and are cleared by hand before the fixture destroys
    // the history.
    a->loanCount = 0;
    b->kind = 0;
    b->markerHold = 0;
}

// Iterates over the disposed instances from both sources, the table while the cache is invalid and
// the array once it is valid, and then purges entries during the iteration.
TEST(WriterHistoryOdbcCacheTest, DisposedIterationVisitsEveryEntryWhilePurging)
{
    Fixture f(true, 1, {{"disposed_cache_max_size", "3"}}, "disposed", true);
    ASSERT_NE(f.h, nullptr);
    WriterHistoryOdbcDisposedInstanceCache *cache =
        WriterHistoryOdbcPlugin_getDisposedInstanceCache(f.h);
    /* two disposed instance rows and one alive */
    for (uint8_t i = 1; i <= 3; ++i) {
        // The scratch record is refilled for each row and never enters the instance cache; the
        // table is all this test needs.
        WriterHistoryOdbcInstance *instance = f.h->scratchInstance;
        instance->keyHash = keyOf(i);
        // Instance 2 is the one still alive, so an iteration over the table must return 1 and 3
        // and leave it out.
        instance->disposed = i != 2;
        instance->registered = 1;
        ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCInstance(f.h, instance), 1);
        ASSERT_TRUE(SQL_SUCCEEDED(f.execute(f.h->insertInstanceStmt)));
    }
    f.commit();
    /* invalid: the iteration reads the table */
    WriterHistoryOdbcDisposedInstanceCache_invalidate(cache);
    WriterHistoryOdbcDisposeInstanceIterator it;
    ASSERT_EQ(WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(f.h, &it), 1);
    // A position of -1 marks an iteration that reads the table; one over the array starts at 0, as
    // seen further down.
    EXPECT_EQ(it.position, -1);
    std::vector<uint8_t> fromTable;
    uint8_t key[20];
    int hasNext = 0;
    // Two results have to be looked at: the return value tells whether the step worked, and
    // hasNext whether it gave a key. The end of the iteration is a success with hasNext at 0.
    while (WriterHistoryOdbcDisposeInstanceIterator_advance(&it, key, &hasNext) && hasNext) {
        MIGRtpsKeyHash host;
        MIGRtpsKeyHash network;
        // Splits the 20-octet entry into hash and length. The length is in network order, so it
        // reads as 16 only after the conversion.
        std::memcpy(network.value, key, 16);
        std::memcpy(&network.length, key + 16, 4);
        MIGRtpsKeyHash_ntohcopy(&host, &network);
        EXPECT_EQ(host.length, 16u);
        fromTable.push_back(host.value[15]);
    }
    EXPECT_EQ(WriterHistoryOdbcDisposeInstanceIterator_endIteration(&it), 1);
    // Sorted before the comparison because the test does not depend on the order in which the rows
    // come back.
    std::sort(fromTable.begin(), fromTable.end());
    EXPECT_EQ(fromTable, (std::vector<uint8_t>{1, 3}));

    /* restore fills the array from the table: valid with 2 */
    ASSERT_EQ(WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(f.h), 1);
    EXPECT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isValid(cache));
    EXPECT_EQ(cache->count, 2);
    uint8_t third[20];
    std::memcpy(third, cache->keyHashes[0], 20);
    // Another last octet makes this a new key with no row in the table. Adding it raises count and
    // expected together from 2 to 3, so the cache stays valid and the next iteration uses the
    // array.
    third[15] = 0x77;
    WriterHistoryOdbcDisposedInstanceCache_addKeyHash(cache, third);
    ASSERT_EQ(cache->count, 3);

    /* purging each entry as it is visited: all three, once each */
    static std::vector<uint8_t> purged;
    // Static, because the lambda below is stored as a plain function pointer and so cannot
    // capture. It therefore has to be emptied before use.
    purged.clear();
    // Plays the purge function. It receives the key in host order, while the entries are in
    // network order, so the key is converted back before the lookup.
    f.h->purgeInstance = [](WriterHistoryOdbc *h, const MIGRtpsKeyHash *host) {
        MIGRtpsKeyHash network;
        MIGRtpsKeyHash_htoncopy(&network, host);
        uint8_t row[20];
        std::memcpy(row, network.value, 16);
        std::memcpy(row + 16, &network.length, 4);
        purged.push_back(host->value[15]);
        return WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&h->disposedInstanceCache, row);
    };
    ASSERT_EQ(WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(f.h, &it), 1);
    EXPECT_EQ(it.position, 0);
    // Purging the current entry moves the last one into its slot. With three entries, purging the
    // one at 0 puts the third there, and an iterator that simply stepped on to 1 would miss it.
    while (WriterHistoryOdbcDisposeInstanceIterator_advance(&it, key, &hasNext) && hasNext)
        ASSERT_EQ(WriterHistoryOdbcDisposeInstanceIterator_purgeInstance(&it), 1);
    EXPECT_EQ(WriterHistoryOdbcDisposeInstanceIterator_endIteration(&it), 1);
    std::sort(purged.begin(), purged.end());
    EXPECT_EQ(purged, (std::vector<uint8_t>{1, 3, 0x77}));
    // Each purge lowers count and expected together, so the cache ends empty and still valid.
    EXPECT_EQ(cache->count, 0);
    EXPECT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isValid(cache));
    /* without a purge function the purge fails loudly */
    f.h->purgeInstance = nullptr;
    // Emptied and given a single key, so that the iteration has a current entry to purge.
    WriterHistoryOdbcDisposedInstanceCache_clear(cache, 0);
    WriterHistoryOdbcDisposedInstanceCache_addKeyHash(cache, third);
    ASSERT_EQ(WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(f.h, &it), 1);
    ASSERT_EQ(WriterHistoryOdbcDisposeInstanceIterator_advance(&it, key, &hasNext), 1);
    {
        LogCapture log;
        EXPECT_EQ(WriterHistoryOdbcDisposeInstanceIterator_purgeInstance(&it), 0);
    }
}

namespace {

/* Writes one sample (and, keyed, its instance) through the statements and
 * checks the bytes in the file and what both finds read back. */
void roundTrip(bool keyed, int encapsulations)
{
    AllMasks masks;
    const std::string what =
        std::string(keyed ? "keyed" : "keyless") + " x" + std::to_string(encapsulations);
    Fixture f(keyed, encapsulations);
    ASSERT_NE(f.h, nullptr) << what;
    WriterHistoryOdbc *h = f.h;
    WriterHistoryOdbcInstance *instance = nullptr;
    if (keyed) {
        instance = f.newInstance(5);
        ASSERT_NE(instance, nullptr);
        std::memcpy(instance->keyData[0].pointer, "KEY-A", 5);
        instance->keyData[0].length = 5;
        if (encapsulations == 2) instance->keyData[1].length = 0; /* stored as NULL */
        instance->registered = 1;
        // Seconds and fractions differ in all three times, so exchanged halves or exchanged
        // columns would show in the file.
        instance->nextDeadline = {3, 4};
        instance->disposeTime = {5, 6};
        instance->aliveTime = {7, 8};
    }
    const MIGRtpsGuid related = {0x11, 0x22, 0x33, 0x44};
    const MIGRtpsGuid source = {0x55, 0x66, 0x77, 0x88};
    // Three GUIDs of 16 octets in a row: the related reader at 0, the source at 16 and the related
    // source at 32. The last one stays zero and is expected as NULL in the table.
    uint8_t writeParameters[48] = {};
    std::memcpy(writeParameters, &related, 16);
    std::memcpy(writeParameters + 16, &source, 16); /* the related source stays zero */
    // Only the keyed form passes this identity. Its sample then has the virtual GUID {9, 8, 7, 6}
    // and virtual sn 77, while the keyless one falls back to the writer's GUID and its own sn, 2.
    VEXA_WriterHistory_SampleIdentity original = {{9, 8, 7, 6}, {0, 77}};
    WriterHistoryOdbcSample *s =
        f.newSample(2, instance, 0, writeParameters, keyed ? &original : nullptr);
    ASSERT_NE(s, nullptr);
    // Set after the record was made, to give the sn a high half. The virtual sn was fixed before
    // that, so in the keyless form it remains 2 while the sn becomes 2^32 + 2.
    s->sn = {1, 2};
    s->sourceTimestamp = {1, 0x80000000u};
    s->writerTimestamp = {2, 3};
    // The values from here on are chosen to differ from their defaults and to reach limits: the
    // largest time, and a filter status with its top bit set, which must come back as the same
    // unsigned number.
    s->deadline = {0x7FFFFFFF, 0xFFFFFFFFu};
    s->flags = 0x81;
    s->signatureOffset = 12;
    s->signatureBitmap = 0x0F;
    s->lent.filterStatus.status = 0xF0000001u;
    s->lent.filterStatus.state = 2;
    s->sampleState = 3;
    s->isAppack = 1;
    std::memcpy(s->serializedData[0].buffer.pointer, "0123456789", 10);
    s->serializedData[0].buffer.length = 10;
    if (encapsulations == 2) s->serializedData[1].buffer.length = 0;
    s->protocolParameters =
        static_cast<uint8_t *>(REDAFastBufferPool_getBuffer(h->protocolParameterPool));
    std::memcpy(s->protocolParameters, "PP", 2);
    s->protocolParametersLength = 2;
    EXPECT_EQ(s->virtualGuid.hostId, keyed ? 9u : f.writer.guid.hostId);
    EXPECT_EQ(s->virtualSn.low, keyed ? 77u : 2u);
    EXPECT_EQ(s->relatedReaderGuid.objectId, 0x44u);
    EXPECT_EQ(s->sourceGuid.objectId, 0x88u);

    // The copy fills the buffers the insert statement takes its parameters from, so it must come
    // right before the execution, and a failed copy must not be followed by one.
    ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCSample(h, s), 1);
    ASSERT_TRUE(SQL_SUCCEEDED(f.execute(h->insertSampleStmt))) << what;
    f.commit();
    if (keyed) {
        ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCInstance(h, instance), 1);
        ASSERT_TRUE(SQL_SUCCEEDED(f.execute(h->insertInstanceStmt))) << what;
    }
    f.commit();

    /* the bytes as the database holds them */
    SqliteFile file(f.path);
    ASSERT_TRUE(file.ok());
    const std::string ws = std::string("WS") + h->tableSuffix;
    // The first nine columns are the same in every form and have fixed indexes 0 to 8. The
    // optional ones are appended, which is why they are checked through a running index.
    std::string columns =
        "sn,source_timestamp,virtual_guid,source_guid,related_source_guid,"
        "related_reader_guid,user_data_0,protocol_parameters,virtual_sn";
    if (keyed) columns += ",instance_key_hash";
    if (encapsulations == 2) columns += ",user_data_1";
    const std::vector<SqlRow> rows = file.query("SELECT " + columns + " FROM " + ws);
    ASSERT_EQ(rows.size(), 1u) << what;
    const SqlRow &r = rows[0];
    // The sn {1, 2} as 2^32 + 2, and on the next line the time {1, 0x80000000} as 6442450944.
    EXPECT_EQ(r[0].integer, 4294967298LL);
    EXPECT_EQ(r[1].integer, 6442450944LL);
    EXPECT_EQ(r[2].bytes, networkGuid(keyed ? original.guid : f.writer.guid));
    EXPECT_EQ(r[3].bytes, networkGuid(source));
    EXPECT_EQ(r[4].type, 0) << "a zero GUID is NULL";
    EXPECT_EQ(r[5].bytes, networkGuid(related));
    EXPECT_EQ(r[6].bytes, "0123456789");
    EXPECT_EQ(r[7].bytes, "PP");
    EXPECT_EQ(r[8].integer, keyed ? 77 : 2);
    size_t next = 9;
    if (keyed) {
        const MIGRtpsKeyHash k = keyOf(5);
        EXPECT_EQ(r[next].bytes.substr(0, 16), bytes(k.value, 16));
        // The last 4 octets of the key column are the key's length, 16, most significant octet
        // first.
        EXPECT_EQ(r[next].bytes.substr(16), std::string("\0\0\0\x10", 4));
        ++next;
    }
    if (encapsulations == 2) {
        EXPECT_EQ(r[next].type, 0) << "an empty buffer is NULL";
    }
    if (keyed) {
        const std::vector<SqlRow> wi = file.query(
            std::string("SELECT key_data_0, next_deadline, dispose, alive, registered FROM WI") +
            h->tableSuffix);
        ASSERT_EQ(wi.size(), 1u);
        EXPECT_EQ(wi[0][0].bytes, "KEY-A");
        EXPECT_EQ(wi[0][1].integer, (3LL << 32) + 4);
        EXPECT_EQ(wi[0][2].integer, (5LL << 32) + 6);
        EXPECT_EQ(wi[0][3].integer, (7LL << 32) + 8);
        EXPECT_EQ(wi[0][4].integer, 1);
    }

    /* both finds read it back */
    const int outstanding = f.writer.allocator.outstanding;
    /* the exact find, the range find (a reader's cursor), and the
     * iterations in sn and in virtual-writer order */
    SQLHSTMT range = nullptr;
    // This statement belongs to the test and not to the history, so it is dropped after the loop.
    ASSERT_EQ(WriterHistoryOdbcPlugin_createFindSampleStatement(h, &range, 0), 1);
    // All four statements must deliver a row that the same conversion can read. Form 0 is the
    // exact find, 1 the range find, 2 the iteration by sn and 3 the one by virtual writer.
    for (int form = 0; form < 4; ++form) {
        SQLHSTMT statement = form == 0   ? h->findSampleStmt
                             : form == 1 ? range
                             : form == 2 ? h->selectSampleIterationStmt
                                         : h->selectVirtualSampleIterationStmt;
        // The statements take this number as a parameter when they are executed. It is set again
        // in every pass because form 3 replaces it.
        h->targetSn = 4294967298LL;
        if (form == 3) {
            MIGRtpsGuid network;
            MIGRtpsGuid_htoncopy(&network, &s->virtualGuid);
            // The iteration by virtual writer also needs the GUID, in network order, and its
            // length. Its number is the virtual sn, which is 77 in the keyed form and 2 in the
            // keyless one.
            std::memcpy(h->currentSample.virtualGuid, &network, 16);
            h->virtualGuidParamLength = 16;
            h->targetSn = WriterHistoryOdbc_snToBigint(s->virtualSn);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(f.execute(statement))) << what << " form " << form;
        int found = 0;
        // The return value tells whether the fetch worked; whether there was a row is reported in
        // found, so both are checked.
        ASSERT_EQ(WriterHistoryOdbcPlugin_fetch(h, statement, &found, "test", "fetch"), 1);
        ASSERT_EQ(found, 1) << what << " form " << form;
        WriterHistoryOdbcSample *back = nullptr;
        // With its third argument 0 the function builds the sample from the row just fetched, so
        // the value arguments are null. The late 1 keeps the record out of the cache, where a
        // sample with this sn may already be.
        ASSERT_EQ(WriterHistoryOdbcPlugin_sampleCacheAdd(&back, h, 0, 0, nullptr, nullptr, 0,
                                                         nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, 1, 0, 0, nullptr),
                  0)
            << what;
        // The row has been copied by now. A cursor left open would make the next execution of the
        // same statement fail.
        EXPECT_EQ(WriterHistoryOdbcPlugin_closeCursor(h, statement, "test", "close"), 1);
        EXPECT_EQ(back->stored, 1);
        EXPECT_EQ(back->sn.high, 1);
        EXPECT_EQ(back->sn.low, 2u);
        EXPECT_EQ(back->sourceTimestamp.sec, 1);
        EXPECT_EQ(back->sourceTimestamp.frac, 0x80000000u);
        EXPECT_EQ(back->writerTimestamp.frac, 3u);
        EXPECT_EQ(back->deadline.sec, 0x7FFFFFFF);
        EXPECT_EQ(back->setFirstSn.high, -1);
        EXPECT_EQ(back->flags, 0x81);
        EXPECT_EQ(back->priority, 7);
        EXPECT_EQ(back->statusInfoFlags, 3);
        EXPECT_EQ(back->signatureOffset, 12);
        EXPECT_EQ(back->signatureBitmap, 0x0F);
        EXPECT_EQ(back->lent.filterStatus.status, 0xF0000001u);
        EXPECT_EQ(back->lent.filterStatus.state, 2u);
        EXPECT_EQ(back->sampleState, 3);
        EXPECT_EQ(back->isAppack, 1);
        EXPECT_EQ(back->isDurack, 0);
        EXPECT_EQ(back->kind, 0);
        EXPECT_EQ(MIGRtpsGuid_compare(&back->virtualGuid, &s->virtualGuid), 0);
        EXPECT_EQ(back->virtualSn.low, s->virtualSn.low);
        EXPECT_EQ(MIGRtpsGuid_compare(&back->sourceGuid, &source), 0);
        EXPECT_EQ(MIGRtpsGuid_compare(&back->relatedReaderGuid, &related), 0);
        EXPECT_EQ(back->relatedSourceGuid.hostId | back->relatedSourceGuid.objectId, 0u);
        EXPECT_EQ(back->serializedData[0].buffer.length, 10);
        EXPECT_EQ(bytes(back->serializedData[0].buffer.pointer, 10), "0123456789");
        EXPECT_EQ(back->serializedData[0].encapsulationId, 1);
        if (encapsulations == 2) {
            EXPECT_EQ(back->serializedData[1].buffer.pointer, nullptr);
            EXPECT_EQ(back->serializedData[1].buffer.length, 0);
        }
        EXPECT_EQ(back->protocolParametersLength, 2);
        EXPECT_EQ(bytes(back->protocolParameters, 2), "PP");
        if (keyed) {
            EXPECT_EQ(WriterHistoryOdbcPlugin_compareInstance(&back->instanceKeyHash,
                                                              &s->instanceKeyHash),
                      0);
        }
        // An uncached record belongs to the caller. Freeing it in every pass is what brings the
        // outstanding count back to its value before the loop.
        WriterHistoryOdbcPlugin_freeSample(h, back);
    }
    EXPECT_EQ(h->connection->driver.SQLFreeStmt(range, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(f.writer.allocator.outstanding, outstanding);

    /* a NULL virtual_guid reads back as the writer's own GUID */
    ASSERT_TRUE(file.exec("UPDATE " + ws + " SET virtual_guid=NULL, protocol_parameters=NULL"));
    // The last pass left the virtual sn here, so the sample's own number has to be set again
    // before the exact find.
    h->targetSn = 4294967298LL;
    ASSERT_TRUE(SQL_SUCCEEDED(f.execute(h->findSampleStmt)));
    int found = 0;
    ASSERT_EQ(WriterHistoryOdbcPlugin_fetch(h, h->findSampleStmt, &found, "test", "fetch"), 1);
    WriterHistoryOdbcSample *back = nullptr;
    ASSERT_EQ(WriterHistoryOdbcPlugin_sampleCacheAdd(&back, h, 0, 0, nullptr, nullptr, 0, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                                                     0, 0, nullptr),
              0);
    WriterHistoryOdbcPlugin_closeCursor(h, h->findSampleStmt, "test", "close");
    EXPECT_EQ(MIGRtpsGuid_compare(&back->virtualGuid, &f.writer.guid), 0);
    EXPECT_EQ(back->protocolParameters, nullptr);
    EXPECT_EQ(back->protocolParametersLength, 0);
    WriterHistoryOdbcPlugin_freeSample(h, back);

    /* a stored value longer than its column fails the read, copying nothing */
    const int column = encapsulations - 1;
    const uint32_t size = h->userDataColumns.entries[column].maxSize;
    // SQLite stores a blob of any length whatever the declared size of the column, so the limit
    // has to be enforced when the row is read.
    ASSERT_TRUE(file.exec("UPDATE " + ws + " SET user_data_" + std::to_string(column) +
                          "=zeroblob(" + std::to_string(size + 40) + ")"));
    ASSERT_TRUE(SQL_SUCCEEDED(f.execute(h->findSampleStmt)));
    ASSERT_EQ(WriterHistoryOdbcPlugin_fetch(h, h->findSampleStmt, &found, "test", "fetch"), 1);
    {
        LogCapture log;
        EXPECT_EQ(WriterHistoryOdbcPlugin_sampleCacheAdd(&back, h, 0, 0, nullptr, nullptr, 0,
                                                         nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, 1, 0, 0, nullptr),
                  WRITERHISTORY_RETCODE_ERROR)
            << what;
        EXPECT_TRUE(log.contains("fetched user_data length")) << log.text();
    }
    WriterHistoryOdbcPlugin_closeCursor(h, h->findSampleStmt, "test", "close");
    // The failed read must have given back the buffers it took before it came to the bad column.
    EXPECT_EQ(f.writer.allocator.outstanding, outstanding);

    if (keyed) {
        /* the instance: from the cache, from the table (with its samples
         * counted), or absent */
        WriterHistoryOdbcInstance *got = nullptr;
        const MIGRtpsKeyHash k5 = keyOf(5), k6 = keyOf(6);
        // The first lookup is answered from the cache with the same record. The key that is
        // neither cached nor stored gives its own result code and clears the output pointer.
        EXPECT_EQ(WriterHistoryOdbcPlugin_instancePresent(&got, h, &k5), 0);
        EXPECT_EQ(got, instance);
        EXPECT_EQ(WriterHistoryOdbcPlugin_instancePresent(&got, h, &k6),
                  WRITERHISTORY_RETCODE_NO_INSTANCE);
        EXPECT_EQ(got, nullptr);
        /* out of the cache, then found in the table */
        instance->samplesInCache = 0;
        // Taken out so that the next lookups have to go to the table. The sample count on the
        // instance was set to 0 first, since this test removes the instance alone.
        ASSERT_EQ(WriterHistoryOdbcCache_removeNode(&h->instanceCache, instance), 1);
        // Without an output pointer the call only tells whether the instance exists. The search
        // after it shows that nothing was loaded into the cache.
        EXPECT_EQ(WriterHistoryOdbcPlugin_instancePresent(nullptr, h, &k5), 0);
        EXPECT_EQ(WriterHistoryOdbcCache_findNode(reinterpret_cast<void **>(&got),
                                                  &h->instanceCache, &k5),
                  0);
        ASSERT_EQ(WriterHistoryOdbcPlugin_instancePresent(&got, h, &k5), 0);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->stored, 1);
        EXPECT_EQ(got->registered, 1);
        EXPECT_EQ(got->sampleCount, 1);
        EXPECT_EQ(got->keyData[0].length, 5);
        EXPECT_EQ(bytes(got->keyData[0].pointer, 5), "KEY-A");
        if (encapsulations == 2) {
            EXPECT_EQ(got->keyData[1].pointer, nullptr);
        }
        EXPECT_EQ(got->nextDeadline.sec, 3);
        EXPECT_EQ(got->disposeTime.frac, 6u);
        EXPECT_EQ(got->aliveTime.sec, 7);
        EXPECT_EQ(WriterHistoryOdbcPlugin_compareInstance(&got->keyHash, &k5), 0);
        /* over-long key data in the table fails the read */
        ASSERT_TRUE(
            file.exec(std::string("UPDATE WI") + h->tableSuffix + " SET key_data_0=zeroblob(90)"));
        // Removed again, because a cached record would answer the lookup and the changed row would
        // never be read.
        ASSERT_EQ(WriterHistoryOdbcCache_removeNode(&h->instanceCache, got), 1);
        LogCapture log;
        EXPECT_EQ(WriterHistoryOdbcPlugin_instancePresent(&got, h, &k5),
                  WRITERHISTORY_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("fetched key_data length")) << log.text();
    }
}

}  // namespace

TEST(WriterHistoryOdbcCacheTest, RowsRoundTripKeyedAndKeylessWithOneOrTwoEncapsulations)
{
    JIX_SKIP_ON_ODBC_MARIADB("MariaDB refuses a value longer than its column");
    for (int keyed = 0; keyed < 2; ++keyed)
        for (int count = 1; count <= 2; ++count) roundTrip(keyed != 0, count);
}

TEST(WriterHistoryOdbcCacheTest, OversizeDataIsRefusedNamingTheBufferSetting)
{
    AllMasks masks;
    Fixture f(false, 1, {{"database_sample_buffer_max_size", "16"}});
    ASSERT_NE(f.h, nullptr);
    /* the allocator keeps the writer's size; the column is capped */
    EXPECT_EQ(f.writer.allocator.bufferSize, 256);
    EXPECT_EQ(f.h->userDataColumns.entries[0].maxSize, 16u);
    WriterHistoryOdbcSample *s = f.newSample(1, nullptr);
    ASSERT_NE(s, nullptr);
    // Only the length is raised, one octet past the column's 16; the buffer itself has 256, so the
    // refusal comes from the column and not from the allocator.
    s->serializedData[0].buffer.length = 17;
    LogCapture log;
    EXPECT_EQ(WriterHistoryOdbcPlugin_copyToODBCSample(f.h, s), 0);
    EXPECT_TRUE(
        log.contains("sample cannot be stored in database. Increase "
                     "database_sample_buffer_max_size value"))
        << log.text();
    // Exactly the column size is still accepted, so the limit is inclusive, and the length handed
    // to the statement is the full 16.
    s->serializedData[0].buffer.length = 16;
    EXPECT_EQ(WriterHistoryOdbcPlugin_copyToODBCSample(f.h, s), 1);
    EXPECT_EQ(f.h->userDataLengths[0], 16);
}

namespace {

/* On a private server: a keyed writer with two encapsulations is created,
 * one sample and its instance go through the statements and come back,
 * and a value stored longer than its column fails the read. */
void serverRoundTrip(jixtest::PrivateDatabaseServer::Kind kind, const char *reportedAs)
{
    AllMasks masks;
    whodbc::ServerDatabase db(kind);
    // Without a server on this machine the test is skipped, with the reason, and does not fail.
    if (db.server == nullptr) GTEST_SKIP() << db.whyNot;
    // Makes the driver report another product name. It is set before the histories are created,
    // and as it belongs to a shared object it is cleared at the end for the tests that follow.
    if (*reportedAs != '\0') jixtest::OdbcFake::instance().nameOverride = reportedAs;
    Harness harness;
    for (int keyed = 0; keyed < 2; ++keyed) {
        Writer writer(keyed != 0, 2);
        // The two writers use one database in turn, so each gets an object id of its own: 0x3000
        // for the keyless one and 0x3100 for the keyed one.
        writer.guid.objectId = static_cast<uint32_t>(0x3000 + keyed * 0x100);
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(
                      harness, writer,
                      db.attributes({{"in_memory_state", "0"}, {"cleanup_on_destroy", "1"}}), &h),
                  0)
            << keyed;
        WriterHistoryOdbcConnection *c = h->connection;
        WriterHistoryOdbcInstance *instance = nullptr;
        if (keyed) {
            const MIGRtpsKeyHash key = keyOf(9);
            ASSERT_EQ(WriterHistoryOdbcPlugin_instanceCacheAdd(&instance, h, 1, nullptr, &key, 0),
                      0);
            std::memcpy(instance->keyData[0].pointer, "K9", 2);
            instance->keyData[0].length = 2;
            instance->keyData[1].length = 0;
            instance->registered = 1;
            ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCInstance(h, instance), 1);
            ASSERT_TRUE(SQL_SUCCEEDED(c->driver.SQLExecute(h->insertInstanceStmt)));
        }
        WriterHistoryOdbcSample *s = nullptr;
        const REDASequenceNumber sn = {1, 2};
        const JIXNtpTime t = {1, 0x80000000u};
        ASSERT_EQ(
            WriterHistoryOdbcPlugin_sampleCacheAdd(&s, h, 1, 0, "d", instance, 0, &sn, &t, &t,
                                                   nullptr, nullptr, nullptr, 1, 5, 0, nullptr),
            0);
        // The reverse of the SQLite case: the second buffer is filled and the first is empty, so a
        // NULL comes before a value in the same row.
        std::memcpy(s->serializedData[1].buffer.pointer, "SECOND", 6);
        s->serializedData[1].buffer.length = 6;
        s->serializedData[0].buffer.length = 0;
        ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCSample(h, s), 1);
        ASSERT_TRUE(SQL_SUCCEEDED(c->driver.SQLExecute(h->insertSampleStmt)));
        // One commit covers the instance row, if there is one, and the sample row.
        ASSERT_TRUE(SQL_SUCCEEDED(
            c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT)));
        // Freed before the find, so everything checked below has come from the server.
        WriterHistoryOdbcPlugin_freeSample(h, s);

        h->targetSn = 4294967298LL;
        ASSERT_TRUE(SQL_SUCCEEDED(c->driver.SQLExecute(h->findSampleStmt)));
        int found = 0;
        ASSERT_EQ(WriterHistoryOdbcPlugin_fetch(h, h->findSampleStmt, &found, "test", "fetch"), 1);
        ASSERT_EQ(found, 1);
        WriterHistoryOdbcSample *back = nullptr;
        ASSERT_EQ(WriterHistoryOdbcPlugin_sampleCacheAdd(&back, h, 0, 0, nullptr, nullptr, 0,
                                                         nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, 1, 0, 0, nullptr),
                  0);
        WriterHistoryOdbcPlugin_closeCursor(h, h->findSampleStmt, "test", "close");
        EXPECT_EQ(back->sn.high, 1);
        EXPECT_EQ(back->sourceTimestamp.frac, 0x80000000u);
        EXPECT_EQ(back->priority, 5);
        EXPECT_EQ(back->serializedData[0].buffer.pointer, nullptr);
        EXPECT_EQ(bytes(back->serializedData[1].buffer.pointer, 6), "SECOND");
        EXPECT_EQ(MIGRtpsGuid_compare(&back->virtualGuid, &writer.guid), 0);
        WriterHistoryOdbcPlugin_freeSample(h, back);
        if (keyed) {
            instance->samplesInCache = 0;
            // As in the SQLite test, the record has to leave the cache for the lookup to read the
            // row, with its sample counted from the sample table.
            ASSERT_EQ(WriterHistoryOdbcCache_removeNode(&h->instanceCache, instance), 1);
            const MIGRtpsKeyHash key = keyOf(9);
            WriterHistoryOdbcInstance *got = nullptr;
            ASSERT_EQ(WriterHistoryOdbcPlugin_instancePresent(&got, h, &key), 0);
            EXPECT_EQ(got->sampleCount, 1);
            EXPECT_EQ(bytes(got->keyData[0].pointer, 2), "K9");
            EXPECT_EQ(got->keyData[1].pointer, nullptr);
        }
        /* longer than the column: PostgreSQL keeps any length of BYTEA
         * (MariaDB's VARBINARY refuses it, so there is nothing to read) */
        const std::string ws = std::string("WS") + h->tableSuffix;
        // The 1 for the other server is a filler that is never checked, as the block below runs
        // for PostgreSQL alone. There the row gets 300 zero octets, more than the column's size in
        // the history.
        const int changed =
            kind == jixtest::PrivateDatabaseServer::POSTGRESQL
                ? db.server->runSql(
                      "UPDATE " + ws + " SET user_data_1 = decode(repeat('00', 300), 'hex')",
                      db.name)
                : 1;
        if (kind == jixtest::PrivateDatabaseServer::POSTGRESQL) {
            ASSERT_EQ(changed, 0);
            // targetSn still holds the number set for the first find, so this reads the same row
            // again, now with the longer value.
            ASSERT_TRUE(SQL_SUCCEEDED(c->driver.SQLExecute(h->findSampleStmt)));
            ASSERT_EQ(WriterHistoryOdbcPlugin_fetch(h, h->findSampleStmt, &found, "test", "fetch"),
                      1);
            LogCapture log;
            EXPECT_EQ(WriterHistoryOdbcPlugin_sampleCacheAdd(&back, h, 0, 0, nullptr, nullptr, 0,
                                                             nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, 1, 0, 0, nullptr),
                      WRITERHISTORY_RETCODE_ERROR);
            EXPECT_TRUE(log.contains("fetched user_data length")) << log.text();
            WriterHistoryOdbcPlugin_closeCursor(h, h->findSampleStmt, "test", "close");
        }
        // Destroyed within the pass, while its writer still exists; only then can the allocator be
        // expected to have everything back.
        EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
        EXPECT_EQ(writer.allocator.outstanding, 0);
    }
    jixtest::OdbcFake::instance().nameOverride.clear();
}

}  // namespace

TEST(WriterHistoryOdbcCacheTest, RowsRoundTripOnPostgreSQL)
{
    serverRoundTrip(jixtest::PrivateDatabaseServer::POSTGRESQL, "");
}

TEST(WriterHistoryOdbcCacheTest, RowsRoundTripOnMariaDBAsMySQL)
{
    serverRoundTrip(jixtest::PrivateDatabaseServer::MARIADB, "MySQL");
}
