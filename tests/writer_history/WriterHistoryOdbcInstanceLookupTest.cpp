/* The database history's instance side beyond adding, on SQLite (a WAL file
 * per test) with in_memory_state 0 and 1: finding instances with and
 * without a loan (keyed and keyless), iteration in the order of the stored
 * key hashes from an inclusive start, the refusals of a purge (which change
 * nothing, a lent sample included), the deletion of instances without
 * samples and the two autopurge delays. Instance rows are staged through
 * the real instance statements, sample rows through the real insert. */
#include "writer_history/WriterHistoryOdbcInstanceLookup.h"

#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"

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
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

/* A key hash: first octet lead, last octet n, length length. */
MIGRtpsKeyHash keyOf(uint8_t lead, uint8_t n, uint32_t length = 16)
{
    MIGRtpsKeyHash key{};
    key.value[0] = lead;
    key.value[15] = n;
    key.length = length;
    return key;
}

std::vector<MIGRtpsKeyHash> g_replaced;

int recordReplace(VEXA_WriterHistory_Listener *, const MIGRtpsKeyHash *key)
{
    g_replaced.push_back(*key);
    return 0;
}

bool sameKey(const MIGRtpsKeyHash &a, const MIGRtpsKeyHash &b)
{
    return a.length == b.length && std::memcmp(a.value, b.value, 16) == 0;
}

/* The attributes of a private server's database, or NULL: SQLite. */
const Pairs *g_server = nullptr;

/* One history on a SQLite file of its own (or on g_server). */
struct History {
    explicit History(bool keyed, int inMemory, const Pairs &extra = {},
                     void (*adjust)(Writer &) = nullptr)
            : writer(keyed)
    {
        writer.listener.onReplaceInstance = recordReplace;
        if (adjust != nullptr) adjust(writer);
        static int serial = 0;
        const std::string name = "lookup" + std::to_string(++serial);
        pairs = {{"in_memory_state", std::to_string(inMemory)}};
        if (g_server != nullptr) {
            /* tables of their own in the server's one database */
            writer.guid.objectId = 0x100u + static_cast<uint32_t>(serial);
            pairs.insert(pairs.end(), g_server->begin(), g_server->end());
            pairs.push_back({"cleanup_on_destroy", "1"});
        } else {
            sources.reset(new OdbcDataSources);
            pairs.push_back({"dsn", sources->addSqlite(name)});
        }
        pairs.insert(pairs.end(), extra.begin(), extra.end());
        EXPECT_EQ(whodbc::createHistory(harness, writer, pairs, &h), WRITERHISTORY_RETCODE_OK);
        g_replaced.clear();
    }
    ~History()
    {
        if (h != nullptr) {
            EXPECT_EQ(whodbc::destroyHistory(harness, h), WRITERHISTORY_RETCODE_OK);
        }
    }
    /* The history destroyed and created again on its tables, which the
     * creation restores (SQLite only: the server's tables go on destroy). */
    void reopen()
    {
        ASSERT_EQ(whodbc::destroyHistory(harness, h), WRITERHISTORY_RETCODE_OK);
        h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), WRITERHISTORY_RETCODE_OK);
    }
    void commit()
    {
        WriterHistoryOdbcConnection *c = h->connection;
        ASSERT_EQ(c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT),
                  SQL_SUCCESS);
    }
    /* A WI row through insertInstanceStmt; counted as the add path would. */
    void stageInstance(const MIGRtpsKeyHash &key, int registered = 1, int disposed = 0)
    {
        WriterHistoryOdbcInstance *row = nullptr;
        ASSERT_EQ(WriterHistoryOdbcPlugin_allocateInstance(&row, h), 1);
        row->keyHash = key;
        row->registered = registered;
        row->disposed = disposed;
        row->keyData[0].length = 0;
        ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCInstance(h, row), 1);
        WriterHistoryOdbcPlugin_freeInstance(h, row);
        ASSERT_TRUE(SQL_SUCCEEDED(h->connection->driver.SQLExecute(h->insertInstanceStmt)));
        ++h->instanceCount;
        if (registered) ++h->aliveInstanceCount;
    }
    /* A WS row of key through insertSampleStmt; counted in the history. */
    void stageSample(uint32_t sn, const MIGRtpsKeyHash &key, uint8_t state = 4, uint8_t durack = 1)
    {
        WriterHistoryOdbcSample *s = nullptr;
        const REDASequenceNumber number = {0, sn};
        const JIXNtpTime t = {1, 0};
        ASSERT_EQ(
            WriterHistoryOdbcPlugin_sampleCacheAdd(&s, h, 1, 0, "data", nullptr, 0, &number, &t, &t,
                                                   nullptr, nullptr, nullptr, 1, 0, 0, nullptr),
            WRITERHISTORY_RETCODE_OK);
        s->instanceKeyHash = key;
        s->sampleState = state;
        s->isDurack = durack;
        s->isAppack = 1;
        ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCSample(h, s), 1);
        WriterHistoryOdbcPlugin_freeSample(h, s);
        ASSERT_TRUE(SQL_SUCCEEDED(h->connection->driver.SQLExecute(h->insertSampleStmt)));
        commit();
        h->statistics.sampleCount = ++h->sampleCount;
        if (sn >= h->nextSn.low) {
            h->lastAvailableSn = {0, sn};
            h->nextSn = {0, sn + 1};
        }
        WriterHistoryOdbcInstance *instance = cached(key);
        if (instance != nullptr) ++instance->sampleCount;
        if (h->inMemoryState) {
            /* acknowledged as far as the protocol goes unless a test says
             * otherwise; an entry per sample of a cached instance */
            h->inMemoryThresholds[0] = h->inMemoryThresholds[1] = h->nextSn;
            if (instance != nullptr) listSampleInfo(sn, instance);
        }
    }
    /* The in-memory entry of sample sn of instance, as the add path keeps it. */
    void listSampleInfo(uint32_t sn, WriterHistoryOdbcInstance *instance)
    {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(
            REDAFastBufferPool_getBuffer(h->sampleInfoPool));
        ASSERT_NE(info, nullptr);
        std::memset(info, 0, sizeof *info);
        info->sn = {0, sn};
        info->instance = instance;
        REDAInlineList_addNodeToBackEA(&h->sampleInfoList, &info->historyNode);
        REDAInlineList_addNodeToBackEA(&instance->sampleInfoList, &info->instanceNode);
    }
    /* A cached record of a stored sample of instance. */
    WriterHistoryOdbcSample *cacheSample(uint32_t sn, WriterHistoryOdbcInstance *instance)
    {
        WriterHistoryOdbcSample *s = nullptr;
        const REDASequenceNumber number = {0, sn};
        const JIXNtpTime t = {1, 0};
        EXPECT_EQ(
            WriterHistoryOdbcPlugin_sampleCacheAdd(&s, h, 1, 0, "data", instance, 0, &number, &t,
                                                   &t, nullptr, nullptr, nullptr, 0, 0, 0, nullptr),
            WRITERHISTORY_RETCODE_OK);
        if (s == nullptr) return nullptr;
        s->instance = instance;
        s->stored = 1;
        s->sampleState = 4;
        s->isDurack = 1;
        s->isAppack = 1;
        ++instance->samplesInCache;
        return s;
    }
    /* The counters against the tables. */
    ::testing::AssertionResult consistent()
    {
        /* The checker writes key hashes as X'..' literals, which PostgreSQL
         * does not read; the server runs check the counts themselves. */
        if (g_server != nullptr) return ::testing::AssertionSuccess();
        return whodbc::historyInvariants(h);
    }
    int64_t count(const std::string &table, const std::string &where = "")
    {
        const std::vector<std::string> rows =
            whodbc::query(h, "SELECT COUNT(*) FROM " + table + h->tableSuffix +
                                 (where.empty() ? "" : " WHERE ") + where);
        return rows.empty() ? -1 : std::stoll(rows[0]);
    }
    WriterHistoryOdbcInstance *find(const MIGRtpsKeyHash &key, int noLoan, int *rc = nullptr)
    {
        void *instance = nullptr;
        const int r = h->plugin->base.findInstance(&h->plugin->base, &instance, h, &key, noLoan);
        if (rc != nullptr) *rc = r;
        return static_cast<WriterHistoryOdbcInstance *>(instance);
    }
    WriterHistoryOdbcInstance *cached(const MIGRtpsKeyHash &key)
    {
        if (h->keyless) return h->instanceCount > 0 ? h->scratchInstance : nullptr;
        void *record = nullptr;
        WriterHistoryOdbcCache_findNode(&record, &h->instanceCache, &key);
        return static_cast<WriterHistoryOdbcInstance *>(record);
    }
    int next(WriterHistoryOdbcInstance **out)
    {
        void *instance = nullptr;
        const int rc = h->plugin->base.nextInstance(&h->plugin->base, &instance, h);
        *out = static_cast<WriterHistoryOdbcInstance *>(instance);
        return rc;
    }

    std::unique_ptr<OdbcDataSources> sources; /* SQLite only: the server's are the test's */
    /* The attributes of the creation, for reopen. */
    Pairs pairs;
    Harness harness;
    Writer writer;
    WriterHistoryOdbc *h = nullptr;
    VEXA_WriterHistory_Plugin *plugin() { return &h->plugin->base; }
};

class InstanceLookup : public ::testing::TestWithParam<int> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(InMemoryState, InstanceLookup, ::testing::Values(0, 1));

TEST_P(InstanceLookup, FindLoadsFromTheTableAndLendsUnlessAskedNotTo)
{
    AllMasks masks;
    History t(true, GetParam());
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash stored = keyOf(1, 1), unknown = keyOf(1, 9);
    t.stageInstance(stored);
    t.stageSample(1, stored);
    t.stageSample(2, stored);
    ASSERT_EQ(t.cached(stored), nullptr);

    int rc = -1;
    WriterHistoryOdbcInstance *a = t.find(stored, 1, &rc);
    ASSERT_EQ(rc, WRITERHISTORY_RETCODE_OK);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(t.cached(stored), a) << "loaded into the instance cache";
    EXPECT_EQ(a->loanCount, 0) << "no loan";
    EXPECT_EQ(a->sampleCount, 2) << "its rows counted";
    EXPECT_EQ(a->stored, 1);
    EXPECT_EQ(t.find(stored, 0), a);
    EXPECT_EQ(t.find(stored, 0), a);
    EXPECT_EQ(a->loanCount, 2) << "two finds, two loans";
    int purged = -1;
    ASSERT_EQ(t.plugin()->returnInstanceLoan(t.plugin(), &purged, t.h, a), 0);
    EXPECT_EQ(purged, 0);
    EXPECT_EQ(a->loanCount, 1) << "one return leaves the other loan";

    const int32_t cachedBefore = t.h->instanceCache.count;
    EXPECT_EQ(t.find(unknown, 0, &rc), nullptr);
    EXPECT_EQ(rc, WRITERHISTORY_RETCODE_NO_INSTANCE);
    EXPECT_EQ(t.h->instanceCache.count, cachedBefore);
    EXPECT_EQ(t.h->failed, 0) << "not found is no failure";
    EXPECT_TRUE(t.consistent());

    /* after a failure every operation is refused */
    t.h->failed = 1;
    LogCapture log;
    EXPECT_EQ(t.find(stored, 1, &rc), nullptr);
    EXPECT_EQ(rc, WRITERHISTORY_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("not allowed")) << log.text();
    t.h->failed = 0;
}

/* Finding and iterating instances that are not cached yet, failing at each allocation of the
 * loads (the instance record and key buffers, the cache node; the instance pool starts as
 * small as it comes): a failed one answers ERROR, hands out nothing and fails the history;
 * nothing leaks. The complete one lends the loaded instances, each cached once. */
TEST_P(InstanceLookup, AllocationFailureSweepOfLoadingInstances)
{
    AllMasks masks;
    const MIGRtpsKeyHash keys[3] = {keyOf(1, 1), keyOf(1, 2), keyOf(1, 3)};
    for (const bool iterate : {false, true}) {
        SCOPED_TRACE(iterate ? "iterate" : "find");
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("instance load", 1000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            History t(true, GetParam(), {{"instance_cache_init_size", "0"}});
            ASSERT_NE(t.h, nullptr);
            for (const MIGRtpsKeyHash &k : keys) t.stageInstance(k);
            t.stageSample(1, keys[1]);
            LogCapture log;
            std::vector<WriterHistoryOdbcInstance *> lent;
            int rc = WRITERHISTORY_RETCODE_OK;
            sweep.arm();
            if (iterate) {
                rc = t.plugin()->beginInstanceIteration(t.plugin(), t.h, nullptr);
                while (rc == WRITERHISTORY_RETCODE_OK) {
                    WriterHistoryOdbcInstance *i = nullptr;
                    rc = t.next(&i);
                    if (i == nullptr) break;
                    lent.push_back(i);
                }
            } else {
                for (const MIGRtpsKeyHash &k : keys) {
                    WriterHistoryOdbcInstance *i = t.find(k, 0, &rc);
                    if (rc != WRITERHISTORY_RETCODE_OK) {
                        EXPECT_EQ(i, nullptr) << sweep.step();
                        break;
                    }
                    lent.push_back(i);
                }
            }
            if (sweep.disarm()) {
                ASSERT_EQ(rc, WRITERHISTORY_RETCODE_OK) << log.text();
                ASSERT_EQ(lent.size(), 3u);
                for (size_t n = 0; n < 3; ++n) {
                    EXPECT_TRUE(sameKey(lent[n]->keyHash, keys[n])) << n;
                    EXPECT_EQ(t.cached(keys[n]), lent[n]) << n;
                }
                EXPECT_EQ(lent[1]->sampleCount, 1);
                if (iterate) {
                    EXPECT_EQ(t.plugin()->endInstanceIteration(t.plugin(), t.h), 0);
                } else {
                    for (WriterHistoryOdbcInstance *i : lent) {
                        EXPECT_EQ(i->loanCount, 1);
                        int purged = -1;
                        EXPECT_EQ(t.plugin()->returnInstanceLoan(t.plugin(), &purged, t.h, i), 0);
                    }
                }
                EXPECT_TRUE(t.consistent());
            } else {
                ++failures;
                EXPECT_EQ(rc, WRITERHISTORY_RETCODE_ERROR) << sweep.step();
                EXPECT_LT(lent.size(), 3u) << sweep.step();
                EXPECT_EQ(t.h->failed, 1) << sweep.step();
            }
        }
        EXPECT_GT(failures, 0);
    }
}

TEST(InstanceLookupKeyless, TheSingleInstanceMatchesOnLengthAndOctets)
{
    AllMasks masks;
    History t(false, 1);
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash key = keyOf(0, 0);
    int rc = -1;
    EXPECT_EQ(t.find(key, 0, &rc), nullptr) << "no instance yet";
    EXPECT_EQ(rc, WRITERHISTORY_RETCODE_NO_INSTANCE);

    /* the add path gives a keyless writer its instance */
    t.h->scratchInstance->keyHash = key;
    t.h->instanceCount = 1;
    struct Case {
        const char *name;
        MIGRtpsKeyHash key;
        int result;
    };
    const Case cases[] = {
        {"equal", key, WRITERHISTORY_RETCODE_OK},
        {"same octets, shorter", keyOf(0, 0, 8), WRITERHISTORY_RETCODE_NO_INSTANCE},
        {"other octets", keyOf(0, 1), WRITERHISTORY_RETCODE_NO_INSTANCE},
    };
    for (const Case &c : cases) {
        WriterHistoryOdbcInstance *found = t.find(c.key, 0, &rc);
        EXPECT_EQ(rc, c.result) << c.name;
        EXPECT_EQ(found, c.result == 0 ? t.h->scratchInstance : nullptr) << c.name;
    }
    EXPECT_EQ(t.h->scratchInstance->loanCount, 1);
    int purged = -1;
    EXPECT_EQ(t.plugin()->returnInstanceLoan(t.plugin(), &purged, t.h, t.h->scratchInstance), 0);
    EXPECT_EQ(purged, 0) << "a keyless writer's instance stays";
    EXPECT_EQ(t.h->scratchInstance->loanCount, 0);
}

TEST(InstanceLookupKeyless, IterationHandsOutTheInstanceOnceWhenTheStartKeyAllowsIt)
{
    AllMasks masks;
    History t(false, 0);
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash key = keyOf(0, 0);
    const MIGRtpsKeyHash other = keyOf(0, 0, 4);
    struct Case {
        const char *name;
        int hasInstance;
        const MIGRtpsKeyHash *start;
        int handedOut;
    };
    const Case cases[] = {
        {"no instance", 0, nullptr, 0},
        {"no start key", 1, nullptr, 1},
        {"its own key", 1, &key, 1},
        {"another key", 1, &other, 0},
    };
    t.h->scratchInstance->keyHash = key;
    for (const Case &c : cases) {
        t.h->instanceCount = c.hasInstance;
        ASSERT_EQ(t.plugin()->beginInstanceIteration(t.plugin(), t.h, c.start), 0) << c.name;
        WriterHistoryOdbcInstance *out = nullptr;
        ASSERT_EQ(t.next(&out), 0) << c.name;
        EXPECT_EQ(out, c.handedOut ? t.h->scratchInstance : nullptr) << c.name;
        EXPECT_EQ(t.h->scratchInstance->loanCount, c.handedOut) << c.name << ": on loan";
        ASSERT_EQ(t.next(&out), 0) << c.name;
        EXPECT_EQ(out, nullptr) << c.name << ": once";
        EXPECT_EQ(t.h->scratchInstance->loanCount, 0) << c.name << ": returned by the next call";
        ASSERT_EQ(t.plugin()->endInstanceIteration(t.plugin(), t.h), 0) << c.name;
        EXPECT_EQ(t.h->instanceIterationOpen, 0);
    }
}

/* Iteration order and start keys, on SQLite or g_server. */
static void iterationOrder(int inMemory)
{
    AllMasks masks;
    History t(true, inMemory);
    ASSERT_NE(t.h, nullptr);
    /* The cache orders by length first (b, c before a); the stored form
     * leads with the octets: a (01..), b (02..), c (03..). */
    const MIGRtpsKeyHash a = keyOf(0x01, 7, 16), b = keyOf(0x02, 0, 8), c = keyOf(0x03, 0, 4);
    for (const MIGRtpsKeyHash *k : {&c, &a, &b}) t.stageInstance(*k);
    /* each is held by its writer meanwhile, so the iteration's own loans
     * are all that moves */
    for (const MIGRtpsKeyHash *k : {&a, &b, &c}) ASSERT_NE(t.find(*k, 0), nullptr);
    struct Case {
        const char *name;
        const MIGRtpsKeyHash *start;
        std::vector<const MIGRtpsKeyHash *> expected;
    };
    const MIGRtpsKeyHash between = keyOf(0x02, 0, 16); /* after b's 02..00 00000008 */
    const Case cases[] = {
        {"from the start", nullptr, {&a, &b, &c}},
        {"from b inclusive", &b, {&b, &c}},
        {"from between b and c", &between, {&c}},
        {"past every key", nullptr, {}},
    };
    for (const Case &k : cases) {
        const MIGRtpsKeyHash past = keyOf(0xFF, 0xFF);
        const MIGRtpsKeyHash *start = k.expected.empty() ? &past : k.start;
        ASSERT_EQ(t.plugin()->beginInstanceIteration(t.plugin(), t.h, start), 0) << k.name;
        std::vector<WriterHistoryOdbcInstance *> seen;
        WriterHistoryOdbcInstance *out = nullptr;
        while (t.next(&out) == 0 && out != nullptr) {
            seen.push_back(out);
            EXPECT_EQ(out->loanCount, 2) << k.name << ": lent while handed out";
        }
        ASSERT_EQ(seen.size(), k.expected.size()) << k.name;
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_TRUE(sameKey(seen[i]->keyHash, *k.expected[i])) << k.name << " #" << i;
            EXPECT_EQ(seen[i]->loanCount, 1) << k.name << ": returned by the next call";
        }
        EXPECT_EQ(t.plugin()->endInstanceIteration(t.plugin(), t.h), 0) << k.name;
        EXPECT_TRUE(t.consistent()) << k.name;
    }
    EXPECT_EQ(t.h->failed, 0);
}

TEST_P(InstanceLookup, IterationFollowsTheStoredKeyOrderFromAnInclusiveStart)
{
    iterationOrder(GetParam());
}

TEST_P(InstanceLookup, ABeginOverAnOpenIterationStartsAfresh)
{
    AllMasks masks;
    History t(true, GetParam());
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash a = keyOf(1, 1), b = keyOf(2, 2);
    t.stageInstance(a);
    t.stageInstance(b);
    WriterHistoryOdbcInstance *ia = t.find(a, 0);
    ASSERT_NE(ia, nullptr);
    ASSERT_NE(t.find(b, 0), nullptr);
    ASSERT_EQ(t.plugin()->beginInstanceIteration(t.plugin(), t.h, nullptr), 0);
    WriterHistoryOdbcInstance *out = nullptr;
    ASSERT_EQ(t.next(&out), 0);
    ASSERT_EQ(out, ia);
    EXPECT_EQ(ia->loanCount, 2);
    /* never ended: the new begin returns the loan and reopens the cursor */
    ASSERT_EQ(t.plugin()->beginInstanceIteration(t.plugin(), t.h, nullptr), 0);
    EXPECT_EQ(ia->loanCount, 1);
    ASSERT_EQ(t.next(&out), 0);
    EXPECT_EQ(out, ia) << "from the first row again";
    EXPECT_EQ(t.plugin()->endInstanceIteration(t.plugin(), t.h), 0);
    EXPECT_EQ(ia->loanCount, 1);
    EXPECT_EQ(t.h->failed, 0);
}

TEST_P(InstanceLookup, ARefusedPurgeChangesNothing)
{
    AllMasks masks;
    History t(true, GetParam());
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash key = keyOf(1, 1);
    t.stageInstance(key);
    t.stageSample(1, key);
    t.stageSample(2, key);
    t.stageSample(3, key);
    WriterHistoryOdbcInstance *instance = t.find(key, 1);
    ASSERT_NE(instance, nullptr);
    /* the first sample in the cache is free, the second lent */
    WriterHistoryOdbcSample *free = t.cacheSample(1, instance);
    WriterHistoryOdbcSample *lent = t.cacheSample(2, instance);
    ASSERT_NE(lent, nullptr);
    lent->loanCount = 1;

    const int32_t samples = t.h->sampleCount, instances = t.h->instanceCount;
    struct Case {
        const char *name;
        MIGRtpsKeyHash key;
        void (*arrange)(WriterHistoryOdbc *, WriterHistoryOdbcInstance *);
        int result;
    };
    const Case cases[] = {
        {"a lent sample", key, nullptr, WRITERHISTORY_RETCODE_RESOURCE_CONTENTION},
        {"an open instance iteration", key,
         [](WriterHistoryOdbc *h, WriterHistoryOdbcInstance *) { h->instanceIterationOpen = 1; },
         WRITERHISTORY_RETCODE_RESOURCE_CONTENTION},
        {"an open sample iteration", key,
         [](WriterHistoryOdbc *h, WriterHistoryOdbcInstance *) {
             h->sampleIterationStmt = h->selectSampleIterationStmt;
         },
         WRITERHISTORY_RETCODE_RESOURCE_CONTENTION},
        {"a lent instance", key,
         [](WriterHistoryOdbc *, WriterHistoryOdbcInstance *i) { i->loanCount = 1; },
         WRITERHISTORY_RETCODE_RESOURCE_CONTENTION},
        {"an unknown key", keyOf(9, 9), nullptr, WRITERHISTORY_RETCODE_NO_INSTANCE},
    };
    for (const Case &c : cases) {
        if (c.arrange != nullptr) {
            lent->loanCount = 0;
            c.arrange(t.h, instance);
        }
        EXPECT_EQ(t.plugin()->purgeInstance(t.plugin(), t.h, &c.key), c.result) << c.name;
        t.h->instanceIterationOpen = 0;
        t.h->sampleIterationStmt = nullptr;
        instance->loanCount = 0;
        lent->loanCount = 1;
        EXPECT_EQ(t.h->failed, 0) << c.name;
        EXPECT_EQ(t.h->sampleCache.count, 2) << c.name << ": both records stay cached";
        EXPECT_EQ(t.cached(key), instance) << c.name;
        EXPECT_EQ(t.count("WS"), 3) << c.name;
        EXPECT_EQ(t.count("WI"), 1) << c.name;
        EXPECT_EQ(t.h->sampleCount, samples) << c.name;
        EXPECT_EQ(t.h->instanceCount, instances) << c.name;
        EXPECT_TRUE(t.consistent()) << c.name;
    }
    void *found = nullptr;
    EXPECT_EQ(WriterHistoryOdbcCache_findNode(&found, &t.h->sampleCache, &free->sn), 1)
        << "the free sample before the lent one was not taken out";
    lent->loanCount = 0;
}

/* The two steps of the database form, on SQLite or g_server. */
static void deleteUnusedSteps()
{
    AllMasks masks;
    History t(true, 0, {}, [](Writer &w) { w.property.trackEmptyInstances = 1; });
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash used = keyOf(1, 0), empty1 = keyOf(2, 0), empty2 = keyOf(3, 0);
    const MIGRtpsKeyHash alive = keyOf(4, 0), disposed = keyOf(5, 0), aliveUsed = keyOf(6, 0);
    t.stageInstance(used, 0);
    t.stageInstance(empty1, 0);
    t.stageInstance(empty2, 0);
    t.stageInstance(alive, 1);
    t.stageInstance(disposed, 1, 1);
    t.stageInstance(aliveUsed, 1);
    t.stageSample(1, used);
    t.stageSample(2, aliveUsed);

    struct Step {
        const char *name;
        int replace;
        int deleted;
        std::vector<MIGRtpsKeyHash> replaced; /* onReplaceInstance, in order */
        int64_t instancesLeft;
    };
    const Step steps[] = {
        {"first unregistered without samples", 0, 1, {empty1}, 5},
        {"the next one", 0, 1, {empty2}, 4},
        {"none left without replace", 0, 0, {}, 4},
        {"replace: every alive or disposed one without samples", 1, 1, {alive, disposed}, 2},
        {"nothing more", 1, 0, {}, 2},
    };
    for (const Step &s : steps) {
        g_replaced.clear();
        int deleted = -1;
        ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&deleted, t.h, s.replace), 1)
            << s.name;
        EXPECT_EQ(deleted, s.deleted) << s.name;
        ASSERT_EQ(g_replaced.size(), s.replaced.size()) << s.name;
        for (size_t i = 0; i < s.replaced.size(); ++i)
            EXPECT_TRUE(sameKey(g_replaced[i], s.replaced[i])) << s.name << " #" << i;
        EXPECT_EQ(t.count("WI"), s.instancesLeft) << s.name;
        EXPECT_EQ(t.h->instanceCount, s.instancesLeft) << s.name << ": the count follows";
        EXPECT_TRUE(t.consistent()) << s.name;
    }
    EXPECT_EQ(t.count("WI", "registered=0"), 1) << "the unregistered one with a sample stays";
    EXPECT_EQ(t.count("WS"), 2);
}

TEST(InstanceLookupDeleteUnused, WithoutReplaceAtMostOneUnregisteredInstanceGoes)
{
    deleteUnusedSteps();
}

TEST(InstanceLookupDeleteUnused, ReplaceNeedsTrackEmptyInstances)
{
    AllMasks masks;
    History t(true, 0);
    ASSERT_NE(t.h, nullptr);
    t.stageInstance(keyOf(1, 0), 1);
    int deleted = -1;
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&deleted, t.h, 1), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(t.count("WI"), 1);
    EXPECT_TRUE(g_replaced.empty());
}

TEST_P(InstanceLookup, AutopurgeDelaysTakeOnlyWhatNeedsNoTimer)
{
    AllMasks masks;
    History t(true, GetParam());
    ASSERT_NE(t.h, nullptr);
    t.stageInstance(keyOf(1, 0), 1, 1);
    t.stageInstance(keyOf(2, 0), 1, 0);
    t.stageInstance(keyOf(3, 0), 1, 1);
    const JIXNtpTime zero = {0, 0}, infinite = {0x7FFFFFFF, 0xFFFFFFFFu};
    struct Case {
        const char *name;
        int unregister; /* 1: the unregister delay; 0: the dispose delay */
        const JIXNtpTime *delay;
        JIXNtpTime value;
        int result;
        const char *line;
    };
    const Case cases[] = {
        {"dispose 1 s",
         0,
         nullptr,
         {1, 0},
         WRITERHISTORY_RETCODE_UNSUPPORTED,
         "only supports an autopurge_disposed_instances_delay value of zero or infinite"},
        {"dispose a fraction",
         0,
         nullptr,
         {0, 1},
         WRITERHISTORY_RETCODE_UNSUPPORTED,
         "zero or infinite"},
        {"dispose zero", 0, &zero, {}, WRITERHISTORY_RETCODE_OK, ""},
        {"dispose infinite", 0, &infinite, {}, WRITERHISTORY_RETCODE_OK, ""},
        {"unregister absent", 1, nullptr, {}, WRITERHISTORY_RETCODE_OK, ""},
        {"unregister infinite", 1, &infinite, {}, WRITERHISTORY_RETCODE_OK, ""},
        {"unregister 0 s",
         1,
         &zero,
         {},
         WRITERHISTORY_RETCODE_UNSUPPORTED,
         "autopurge_instance_on_unregister_delay not supported with ODBC writer history"},
        {"unregister 5 s", 1, nullptr, {5, 0}, WRITERHISTORY_RETCODE_UNSUPPORTED, "not supported"},
    };
    for (const Case &c : cases) {
        const JIXNtpTime *delay = c.delay;
        const bool literal = c.delay == nullptr && (c.value.sec != 0 || c.value.frac != 0);
        if (literal) delay = &c.value;
        LogCapture log;
        const int rc =
            c.unregister ? t.plugin()->setAutopurgeInstanceOnUnregisterDelay(t.plugin(), t.h, delay)
                         : t.plugin()->setAutopurgeInstanceOnDisposeDelay(t.plugin(), t.h, delay);
        EXPECT_EQ(rc, c.result) << c.name;
        if (*c.line != '\0') {
            EXPECT_TRUE(log.contains(c.line)) << c.name << ": " << log.text();
        }
        if (c.unregister || rc != 0) continue;
        const JIXNtpTime &stored = t.h->property.autopurgeDisposedInstancesDelay;
        EXPECT_TRUE(stored.sec == delay->sec && stored.frac == delay->frac) << c.name;
        const WriterHistoryOdbcDisposedInstanceCache &cache = t.h->disposedInstanceCache;
        if (delay == &zero && !GetParam()) {
            ASSERT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isInitialized(&cache)) << c.name;
            EXPECT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isValid(&cache)) << c.name;
            EXPECT_EQ(cache.count, 2) << c.name << ": refilled from the table";
        } else {
            EXPECT_FALSE(WriterHistoryOdbcDisposedInstanceCache_isInitialized(&cache)) << c.name;
        }
    }
    EXPECT_EQ(t.h->failed, 0);
}

namespace {

/* A stage of two instances: a (registered) with rows 1..3 and cached records
 * of 1 and 2, and (without in-memory state) an unstored record 5; b
 * (registered) with row 4. */
struct TwoInstances {
    explicit TwoInstances(History &t) : t(t)
    {
        t.stageInstance(a);
        t.stageInstance(b);
        ia = t.find(a, 1);
        ib = t.find(b, 1);
        if (ia == nullptr || ib == nullptr) return;
        for (uint32_t sn = 1; sn <= 3; ++sn) t.stageSample(sn, a);
        t.stageSample(4, b);
        t.cacheSample(1, ia);
        t.cacheSample(2, ia);
        t.h->lastAvailableSn = {0, 5};
        t.h->nextSn = {0, 6};
        if (t.h->inMemoryState) {
            /* 3 (not cached) and 4 are not acknowledged yet */
            t.h->inMemoryThresholds[0] = t.h->inMemoryThresholds[1] = {0, 3};
            t.h->nonReclaimableSamples = t.h->protocolUnackedSamples = 2;
            ia->nonReclaimableSampleCount = 1;
            ib->nonReclaimableSampleCount = 1;
            return;
        }
        WriterHistoryOdbcSample *unstored = t.cacheSample(5, ia);
        unstored->stored = 0;
        unstored->sampleState = WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED;
        ++ia->unstoredSamples;
        ++ia->sampleCount;
        ++t.h->unstoredSampleCount;
        t.h->statistics.sampleCount = ++t.h->sampleCount;
    }
    History &t;
    const MIGRtpsKeyHash a = keyOf(1, 1), b = keyOf(2, 2);
    WriterHistoryOdbcInstance *ia = nullptr, *ib = nullptr;
};

}  // namespace

/* Whole purges, on SQLite or g_server. */
static void wholePurge(int inMemory)
{
    AllMasks masks;
    History t(true, inMemory);
    ASSERT_NE(t.h, nullptr);
    TwoInstances s(t);
    ASSERT_NE(s.ia, nullptr);
    ASSERT_EQ(t.h->sampleCache.count, inMemory ? 2 : 3);
    ASSERT_TRUE(t.consistent());

    ASSERT_EQ(t.plugin()->purgeInstance(t.plugin(), t.h, &s.a), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(t.h->failed, 0);
    EXPECT_EQ(t.cached(s.a), nullptr) << "out of the instance cache";
    EXPECT_EQ(t.h->sampleCache.count, 0) << "its records out of the sample cache";
    EXPECT_EQ(t.count("WS"), 1) << "its three rows deleted";
    EXPECT_EQ(t.count("WI"), 1) << "its row deleted";
    EXPECT_EQ(t.h->sampleCount, 1);
    EXPECT_EQ(t.h->unstoredSampleCount, 0);
    EXPECT_EQ(t.h->statistics.sampleCount, 1);
    EXPECT_EQ(t.h->instanceCount, 1);
    EXPECT_EQ(t.h->aliveInstanceCount, 1);
    EXPECT_EQ(t.h->firstAvailableSn.low, 4u) << "recomputed: b's row";
    EXPECT_EQ(t.h->lastFirstAvailableSn.low, 4u);
    EXPECT_TRUE(t.consistent());

    /* the last rows go: the WH row keeps the last SN handed out */
    ASSERT_EQ(t.plugin()->purgeInstance(t.plugin(), t.h, &s.b), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(t.count("WS"), 0);
    EXPECT_EQ(t.count("WI"), 0);
    EXPECT_EQ(t.h->instanceCount, 0);
    EXPECT_EQ(t.h->aliveInstanceCount, 0);
    const std::vector<std::string> wh = whodbc::query(
        t.h, std::string("SELECT last_available_sn FROM WH WHERE id='") + t.h->tableSuffix + "'");
    ASSERT_EQ(wh.size(), 1u);
    EXPECT_EQ(wh[0], "5");
    EXPECT_TRUE(t.consistent());
    EXPECT_EQ(t.plugin()->purgeInstance(t.plugin(), t.h, &s.b), WRITERHISTORY_RETCODE_NO_INSTANCE);
}

TEST_P(InstanceLookup, APurgeTakesTheInstanceItsSamplesRowsAndCounts) { wholePurge(GetParam()); }

namespace {

/* Disposed instances d1 (rows all reclaimable) and d2 (row 3 not yet
 * acknowledged), and the alive instance a with row 4. */
struct Disposed {
    explicit Disposed(History &t) : t(t)
    {
        t.stageInstance(d1, 1, 1);
        t.stageInstance(d2, 1, 1);
        t.stageInstance(a, 1, 0);
        t.stageSample(1, d1);
        t.stageSample(2, d2);
        t.stageSample(3, d2, 1, 1);
        t.stageSample(4, a);
        t.h->nonReclaimableSamples = 1;
        t.h->protocolUnackedSamples = 1;
        if (t.h->inMemoryState) {
            /* 3 and 4 are not acknowledged yet */
            t.h->inMemoryThresholds[0] = t.h->inMemoryThresholds[1] = {0, 3};
            t.h->nonReclaimableSamples = t.h->protocolUnackedSamples = 2;
        }
    }
    History &t;
    const MIGRtpsKeyHash d1 = keyOf(1, 0), d2 = keyOf(2, 0), a = keyOf(3, 0);
};

void autopurgeAtOnce(Writer &w) { w.property.autopurgeDisposedInstancesDelay = {0, 0}; }

}  // namespace

TEST(InstanceLookupDisposed, ReclaimableDisposedInstancesGoByCacheOrByQuery)
{
    AllMasks masks;
    for (const bool valid : {true, false}) {
        const char *what = valid ? "disposed-instance cache" : "query";
        History t(true, 0, {}, autopurgeAtOnce);
        ASSERT_NE(t.h, nullptr);
        Disposed d(t);
        ASSERT_EQ(WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(t.h), 1) << what;
        if (!valid) WriterHistoryOdbcDisposedInstanceCache_invalidate(&t.h->disposedInstanceCache);
        ASSERT_TRUE(t.consistent()) << what;
        int32_t kept = -1;
        ASSERT_EQ(WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(t.h, &kept), 1) << what;
        EXPECT_EQ(kept, 1) << what << ": d2 still has an unacknowledged sample";
        EXPECT_EQ(t.count("WI"), 2) << what;
        EXPECT_EQ(t.count("WI", "disposed=1"), 1) << what;
        EXPECT_EQ(t.count("WS"), 3) << what << ": d1's row went";
        EXPECT_EQ(t.h->instanceCount, 2) << what;
        EXPECT_EQ(t.h->nonReclaimableSamples, 1) << what;
        if (valid) {
            EXPECT_TRUE(
                WriterHistoryOdbcDisposedInstanceCache_isValid(&t.h->disposedInstanceCache));
            EXPECT_EQ(t.h->disposedInstanceCache.count, 1) << what;
        }
        EXPECT_TRUE(t.consistent()) << what;
        /* nothing left to purge: d2 is counted again */
        ASSERT_EQ(WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(t.h, nullptr), 1);
        EXPECT_EQ(t.count("WI"), 2) << what;
    }
}

TEST(InstanceLookupDisposed, InMemoryTheDisposedListIsWalked)
{
    AllMasks masks;
    History t(true, 1, {}, autopurgeAtOnce);
    ASSERT_NE(t.h, nullptr);
    Disposed d(t);
    WriterHistoryOdbcInstance *i1 = t.find(d.d1, 1), *i2 = t.find(d.d2, 1);
    ASSERT_NE(i1, nullptr);
    ASSERT_NE(i2, nullptr);
    /* the add path keeps these in memory */
    i2->nonReclaimableSampleCount = 1;
    REDAInlineList_addNodeToBackEA(&t.h->disposedInstances, &i1->stateNode);
    REDAInlineList_addNodeToBackEA(&t.h->disposedInstances, &i2->stateNode);
    int32_t kept = -1;
    ASSERT_EQ(WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(t.h, &kept), 1);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(t.cached(d.d1), nullptr);
    EXPECT_EQ(t.cached(d.d2), i2);
    EXPECT_EQ(REDAInlineList_getSize(&t.h->disposedInstances), 1);
    EXPECT_EQ(t.count("WI"), 2);
    EXPECT_EQ(t.count("WS"), 3);
    EXPECT_TRUE(t.consistent());
    /* an instance on loan is left for a later walk */
    i2->nonReclaimableSampleCount = 0;
    i2->loanCount = 1;
    ASSERT_EQ(WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(t.h, &kept), 1);
    EXPECT_EQ(t.cached(d.d2), i2);
    EXPECT_EQ(t.count("WI"), 2);
    i2->loanCount = 0;
}

TEST(InstanceLookupDeleteUnused, InMemoryTheEmptyListsAreReplacedInOrder)
{
    AllMasks masks;
    History t(true, 1, {}, [](Writer &w) { w.property.trackEmptyInstances = 1; });
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash alive = keyOf(1, 0), disposed = keyOf(2, 0), unregistered = keyOf(3, 0);
    t.stageInstance(alive, 1, 0);
    t.stageInstance(disposed, 1, 1);
    t.stageInstance(unregistered, 0, 0);
    struct Listed {
        const MIGRtpsKeyHash *key;
        REDAInlineList *list;
    };
    const Listed listed[] = {{&alive, &t.h->emptyAliveInstances},
                             {&disposed, &t.h->emptyDisposedInstances},
                             {&unregistered, &t.h->emptyUnregisteredInstances}};
    for (const Listed &l : listed) {
        WriterHistoryOdbcInstance *i = t.find(*l.key, 1);
        ASSERT_NE(i, nullptr);
        REDAInlineList_addNodeToBackEA(l.list, &i->emptyNode);
    }
    int deleted = -1;
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&deleted, t.h, 0), 1);
    EXPECT_EQ(deleted, 0) << "without replace nothing goes in memory";
    EXPECT_EQ(t.count("WI"), 3);
    /* lent: skipped for now */
    t.cached(unregistered)->loanCount = 1;
    const MIGRtpsKeyHash *order[] = {&disposed, &alive, &unregistered};
    for (const MIGRtpsKeyHash *k : order) {
        if (k == &unregistered) t.cached(unregistered)->loanCount = 0;
        g_replaced.clear();
        ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&deleted, t.h, 1), 1);
        EXPECT_EQ(deleted, 1);
        ASSERT_EQ(g_replaced.size(), 1u);
        EXPECT_TRUE(sameKey(g_replaced[0], *k));
        EXPECT_EQ(t.cached(*k), nullptr);
    }
    EXPECT_EQ(t.count("WI"), 0);
    EXPECT_EQ(t.h->instanceCount, 0);
    EXPECT_TRUE(t.consistent());
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&deleted, t.h, 1), 1);
    EXPECT_EQ(deleted, 0);
}

TEST(InstanceLookupDeleteUnused, ACachedAliveInstanceIsReplacedByAPurge)
{
    AllMasks masks;
    History t(true, 0, {}, [](Writer &w) { w.property.trackEmptyInstances = 1; });
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash cached = keyOf(1, 0), lent = keyOf(2, 0), uncached = keyOf(3, 0);
    t.stageInstance(cached);
    t.stageInstance(lent);
    t.stageInstance(uncached);
    ASSERT_NE(t.find(cached, 1), nullptr);
    ASSERT_NE(t.find(lent, 0), nullptr);
    int deleted = -1;
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&deleted, t.h, 1), 1);
    EXPECT_EQ(deleted, 1);
    ASSERT_EQ(g_replaced.size(), 2u);
    EXPECT_TRUE(sameKey(g_replaced[0], cached));
    EXPECT_TRUE(sameKey(g_replaced[1], uncached));
    EXPECT_EQ(t.cached(cached), nullptr);
    EXPECT_NE(t.cached(lent), nullptr) << "the lent one stays";
    EXPECT_EQ(t.count("WI"), 1);
    EXPECT_EQ(t.h->instanceCount, 1);
    EXPECT_TRUE(t.consistent());
}

TEST_P(InstanceLookup, IteratedInstancesAreLoadedAndLentUntilTheNextCall)
{
    AllMasks masks;
    History t(true, GetParam());
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash a = keyOf(1, 0), b = keyOf(2, 0);
    t.stageInstance(a);
    t.stageInstance(b);
    t.stageSample(1, b);
    t.stageSample(2, b);
    ASSERT_EQ(t.h->instanceCache.count, 0);
    ASSERT_EQ(t.plugin()->beginInstanceIteration(t.plugin(), t.h, nullptr), 0);
    WriterHistoryOdbcInstance *first = nullptr, *second = nullptr, *end = nullptr;
    ASSERT_EQ(t.next(&first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(t.cached(a), first) << "loaded into the cache";
    EXPECT_EQ(first->loanCount, 1);
    ASSERT_EQ(t.next(&second), 0);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(sameKey(second->keyHash, b));
    EXPECT_EQ(second->sampleCount, 2) << "its rows counted";
    EXPECT_EQ(second->loanCount, 1);
    ASSERT_EQ(t.next(&end), 0);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(t.cached(b)->loanCount, 0) << "returned by the call that ended the rows";
    EXPECT_EQ(t.plugin()->endInstanceIteration(t.plugin(), t.h), 0);
    EXPECT_EQ(t.h->failed, 0);
    EXPECT_TRUE(t.consistent());
}

TEST_P(InstanceLookup, AKeylessPurgeEmptiesTheTableAndKeepsTheInstance)
{
    AllMasks masks;
    History t(false, GetParam());
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash key = keyOf(0, 0);
    WriterHistoryOdbcInstance *single = t.h->scratchInstance;
    single->keyHash = key;
    t.h->instanceCount = 1;
    t.stageSample(1, key);
    t.stageSample(2, key);
    ASSERT_EQ(single->sampleCount, 2);
    ASSERT_TRUE(t.consistent());
    const MIGRtpsKeyHash other = keyOf(0, 1);
    EXPECT_EQ(t.plugin()->purgeInstance(t.plugin(), t.h, &other),
              WRITERHISTORY_RETCODE_NO_INSTANCE);
    ASSERT_EQ(t.plugin()->purgeInstance(t.plugin(), t.h, &key), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(t.h->failed, 0);
    EXPECT_EQ(t.count("WS"), 0);
    EXPECT_EQ(t.h->sampleCount, 0);
    EXPECT_EQ(single->sampleCount, 0);
    EXPECT_EQ(t.h->instanceCount, 1) << "the keyless writer keeps its instance";
    EXPECT_TRUE(t.consistent());
}

TEST(InstanceLookupOnPostgreSQL, OrderPurgeAndReplacementAsOnSQLite)
{
    whodbc::ServerDatabase db(jixtest::PrivateDatabaseServer::POSTGRESQL);
    if (db.server == nullptr) GTEST_SKIP() << db.whyNot;
    const Pairs server = db.attributes();
    g_server = &server;
    for (int inMemory = 0; inMemory < 2; ++inMemory) {
        SCOPED_TRACE(inMemory ? "in memory" : "in the tables");
        iterationOrder(inMemory);
        wholePurge(inMemory);
    }
    deleteUnusedSteps();
    g_server = nullptr;
}

namespace {

/* Adds a sample of kind (of key; of none when key is NULL) through the add
 * slot and returns its loan. */
void addKindThroughSlot(History &t, int32_t kind, const MIGRtpsKeyHash *key, JIXNtpTime *now)
{
    VEXA_WriterHistory_Plugin *p = t.plugin();
    uint32_t count = 0;
    void *sample = nullptr;
    REDASequenceNumber first = {0, 0};
    ASSERT_EQ(
        p->addSample(p, &count, &sample, nullptr, &first, nullptr, t.h, kind, key, nullptr, 0,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, now, 0, 1, 0, nullptr),
        WRITERHISTORY_RETCODE_OK);
    ASSERT_NE(sample, nullptr);
    int changed = 0;
    ASSERT_EQ(p->returnSampleLoan(p, &changed, t.h, sample, now), WRITERHISTORY_RETCODE_OK);
    now->sec += 1;
}

/* Adds a write sample of key through the add slot and returns its loan. */
void addThroughSlot(History &t, const MIGRtpsKeyHash &key, JIXNtpTime *now)
{
    addKindThroughSlot(t, WRITERHISTORY_ODBC_KIND_WRITE, &key, now);
}

}  // namespace

TEST_P(InstanceLookup, APurgeAfterTheAddPathLeavesTheCountersRight)
{
    AllMasks masks;
    History t(true, GetParam(), {{"sample_cache_max_size", "2"}},
              [](Writer &w) { w.property.maxSamplesPerInstance = -1; });
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash a = keyOf(1, 1), b = keyOf(2, 2);
    JIXNtpTime now = {100, 0};
    /* a's first samples leave the two-record cache as b's are added */
    for (const MIGRtpsKeyHash *k : {&a, &a, &a, &b, &b}) addThroughSlot(t, *k, &now);
    ASSERT_EQ(t.count("WS"), 5);
    ASSERT_TRUE(t.consistent());
    ASSERT_EQ(t.plugin()->purgeInstance(t.plugin(), t.h, &a), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(t.h->failed, 0);
    EXPECT_EQ(t.count("WS"), 2);
    EXPECT_EQ(t.count("WI"), 1);
    EXPECT_EQ(t.h->sampleCount, 2);
    EXPECT_EQ(t.h->instanceCount, 1);
    EXPECT_EQ(t.h->firstAvailableSn.low, 4u);
    if (GetParam()) {
        EXPECT_EQ(REDAInlineList_getSize(&t.h->sampleInfoList), 2);
    }
    EXPECT_TRUE(t.consistent());
    /* the history goes on: b's instance takes more samples */
    addThroughSlot(t, b, &now);
    EXPECT_EQ(t.count("WS"), 3);
    EXPECT_TRUE(t.consistent());
}

/* The end-of-set row carries the zero key hash but belongs to no instance: the
 * purge of the instance whose key hash is zero (an integer key 0), as its
 * unregistration or replacement makes, takes that instance's samples only and
 * leaves the end of the last set, row and record, so the restore still finds
 * the set ended and keeps its other samples. */
TEST_P(InstanceLookup, APurgeOfTheZeroKeyLeavesTheEndOfTheLastSet)
{
    AllMasks masks;
    History t(true, GetParam(), {}, [](Writer &w) { w.property.maxSamplesPerInstance = -1; });
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash zero = keyOf(0, 0), b = keyOf(2, 2);
    JIXNtpTime now = {100, 0};
    ASSERT_EQ(t.plugin()->beginCoherentChanges(t.plugin(), t.h), WRITERHISTORY_RETCODE_OK);
    for (const MIGRtpsKeyHash *k : {&zero, &b}) addThroughSlot(t, *k, &now);
    addKindThroughSlot(t, WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, nullptr, &now);
    ASSERT_EQ(t.count("WS", "kind=4"), 1);
    ASSERT_NE(t.h->lastCoherentSetEnd, nullptr);

    ASSERT_EQ(t.plugin()->purgeInstance(t.plugin(), t.h, &zero), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(t.h->failed, 0);
    EXPECT_EQ(t.count("WS", "kind=4"), 1) << "the end of the set stays";
    EXPECT_EQ(t.count("WS"), 2) << "b's sample and the end of the set";
    EXPECT_EQ(t.h->sampleCount, 2);
    EXPECT_EQ(t.count("WI"), 1);
    EXPECT_EQ(t.h->instanceCount, 1);
    EXPECT_NE(t.h->lastCoherentSetEnd, nullptr) << "its record stays";
    EXPECT_EQ(t.h->firstAvailableSn.low, 2u);
    EXPECT_TRUE(t.consistent());

    t.reopen();
    ASSERT_NE(t.h, nullptr);
    EXPECT_EQ(
        whodbc::query(t.h, std::string("SELECT sn FROM WS") + t.h->tableSuffix + " ORDER BY sn"),
        (std::vector<std::string>{"2", "3"}))
        << "the ended set keeps b's sample";
    EXPECT_EQ(t.h->sampleCount, 2);
    EXPECT_TRUE(t.consistent());
}

namespace {

/* Adds a sample of kind of key through the add slot; the caller keeps its loan. */
void *addKeepingLoan(History &t, int32_t kind, const MIGRtpsKeyHash &key, JIXNtpTime *now)
{
    VEXA_WriterHistory_Plugin *p = t.plugin();
    uint32_t count = 0;
    void *sample = nullptr;
    REDASequenceNumber first = {0, 0};
    EXPECT_EQ(
        p->addSample(p, &count, &sample, nullptr, &first, nullptr, t.h, kind, &key, nullptr, 0,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, now, 0, 1, 0, nullptr),
        WRITERHISTORY_RETCODE_OK);
    EXPECT_NE(sample, nullptr);
    now->sec += 1;
    return sample;
}

void returnLoan(History &t, void *sample, const JIXNtpTime *now)
{
    int changed = 0;
    EXPECT_EQ(t.plugin()->returnSampleLoan(t.plugin(), &changed, t.h, sample, now),
              WRITERHISTORY_RETCODE_OK);
}

}  // namespace

/* A disposed instance whose row goes as it is unregistered, while its record
 * stays for a lent sample without a row, leaves the disposed-instance cache
 * once: a later write, which gives it its row back and ends the dispose,
 * takes nothing more from the cache's count of disposed rows. Counted twice,
 * a cache that had overflowed looked complete without the instance that did
 * not fit, and the autopurge left that instance in the table. */
TEST(InstanceLookupDisposed, ARowlessDisposedInstanceLeavesTheCacheOnce)
{
    AllMasks masks;
    History t(true, 0, {{"disposed_cache_max_size", "1"}}, [](Writer &w) {
        autopurgeAtOnce(w);
        w.property.maxSamplesPerInstance = -1;
        /* no sample gets a row */
        w.property.neverDropUnacknowledged = 1;
        w.property.keepAcknowledgedSamples = 0;
    });
    ASSERT_NE(t.h, nullptr);
    const WriterHistoryOdbcDisposedInstanceCache &cache = t.h->disposedInstanceCache;
    ASSERT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isInitialized(&cache));
    ASSERT_EQ(WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(t.h), 1);
    ASSERT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isValid(&cache));
    const MIGRtpsKeyHash k = keyOf(1, 1), x = keyOf(2, 2), y = keyOf(3, 3);
    JIXNtpTime now = {100, 0};
    void *lent = addKeepingLoan(t, WRITERHISTORY_ODBC_KIND_DISPOSE, k, &now);
    ASSERT_NE(lent, nullptr);
    ASSERT_EQ(cache.count, 1);
    EXPECT_EQ(cache.expected, 1);
    ASSERT_EQ(t.plugin()->unregisterInstance(t.plugin(), t.h, &k, nullptr, &now),
              WRITERHISTORY_RETCODE_OK);
    ASSERT_EQ(t.count("WI"), 0) << "k's row went; its record stays for the lent sample";
    ASSERT_NE(t.cached(k), nullptr);
    EXPECT_EQ(cache.count, 0);
    EXPECT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isValid(&cache));
    /* x fits, y does not: the cache no longer holds every disposed instance */
    for (const MIGRtpsKeyHash *key : {&x, &y})
        returnLoan(t, addKeepingLoan(t, WRITERHISTORY_ODBC_KIND_DISPOSE, *key, &now), &now);
    ASSERT_EQ(t.count("WI", "disposed=1"), 2);
    EXPECT_FALSE(WriterHistoryOdbcDisposedInstanceCache_isValid(&cache));
    /* k alive again, with its row */
    returnLoan(t, addKeepingLoan(t, WRITERHISTORY_ODBC_KIND_WRITE, k, &now), &now);
    EXPECT_EQ(t.count("WI", "disposed=1"), 2);
    EXPECT_FALSE(WriterHistoryOdbcDisposedInstanceCache_isValid(&cache))
        << "y is still missing from the cache";

    int32_t kept = -1;
    ASSERT_EQ(WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(t.h, &kept), 1);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(t.count("WI", "disposed=1"), 0) << "x and y both go";
    EXPECT_EQ(t.cached(y), nullptr);
    EXPECT_EQ(t.count("WI"), 1);
    EXPECT_EQ(t.h->failed, 0);
    returnLoan(t, lent, &now);
    EXPECT_TRUE(t.consistent());
}

namespace {

/* How a rowless disposed instance is given its row back, still disposed. */
struct RowBack {
    const char *name;
    int32_t kind; /* a sample of this kind, or -1: registerInstance */
};

/* Whether the disposed-instance cache holds key. */
bool inDisposedCache(const WriterHistoryOdbcDisposedInstanceCache &cache, const MIGRtpsKeyHash &key)
{
    MIGRtpsKeyHash network;
    MIGRtpsKeyHash_htoncopy(&network, &key);
    for (int32_t i = 0; i < cache.count; ++i)
        if (std::memcmp(cache.keyHashes[i], network.value, 16) == 0 &&
            std::memcmp(cache.keyHashes[i] + 16, &network.length, 4) == 0)
            return true;
    return false;
}

}  // namespace

/* A disposed instance whose row went (unregistered, its record kept for a
 * lent sample without a row) left the disposed-instance cache with its row;
 * whatever gives it its row back while it stays disposed puts it back in the
 * cache. Left out, the cache looked complete without it, and the autopurge of
 * disposed instances, walking the cache, left its row in the table. */
TEST(InstanceLookupDisposed, ARowlessDisposedInstanceGivenItsRowBackRejoinsTheCache)
{
    const RowBack cases[] = {
        {"dispose", WRITERHISTORY_ODBC_KIND_DISPOSE},
        {"unregister", WRITERHISTORY_ODBC_KIND_UNREGISTER},
        {"dispose and unregister", WRITERHISTORY_ODBC_KIND_DISPOSE_UNREGISTER},
        {"register", -1},
    };
    for (const RowBack &c : cases) {
        AllMasks masks;
        History t(true, 0, {}, [](Writer &w) {
            autopurgeAtOnce(w);
            w.property.maxSamplesPerInstance = -1;
            /* no sample gets a row */
            w.property.neverDropUnacknowledged = 1;
            w.property.keepAcknowledgedSamples = 0;
        });
        ASSERT_NE(t.h, nullptr) << c.name;
        const WriterHistoryOdbcDisposedInstanceCache &cache = t.h->disposedInstanceCache;
        ASSERT_EQ(WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(t.h), 1) << c.name;
        const MIGRtpsKeyHash k = keyOf(1, 1);
        JIXNtpTime now = {100, 0};
        void *lent = addKeepingLoan(t, WRITERHISTORY_ODBC_KIND_DISPOSE, k, &now);
        ASSERT_NE(lent, nullptr) << c.name;
        ASSERT_EQ(t.plugin()->unregisterInstance(t.plugin(), t.h, &k, nullptr, &now),
                  WRITERHISTORY_RETCODE_OK)
            << c.name;
        ASSERT_EQ(t.count("WI"), 0) << c.name;
        ASSERT_NE(t.cached(k), nullptr) << c.name;
        ASSERT_EQ(cache.count, 0) << c.name;

        void *again = nullptr;
        if (c.kind < 0) {
            ASSERT_EQ(t.plugin()->registerInstance(t.plugin(), t.h, &k, nullptr, nullptr, &now),
                      WRITERHISTORY_RETCODE_OK)
                << c.name;
        } else {
            again = addKeepingLoan(t, c.kind, k, &now);
        }
        EXPECT_EQ(t.count("WI", "disposed=1"), 1) << c.name << ": its row is back, disposed";
        EXPECT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isValid(&cache)) << c.name;
        EXPECT_TRUE(inDisposedCache(cache, k)) << c.name;
        EXPECT_EQ(cache.count, 1) << c.name;
        EXPECT_EQ(cache.expected, 1) << c.name;
        /* still unregistered after an unregister, k loses its row again with the loan */
        if (again != nullptr) returnLoan(t, again, &now);
        EXPECT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isValid(&cache)) << c.name;
        EXPECT_EQ(cache.count, t.count("WI", "disposed=1")) << c.name;
        EXPECT_EQ(cache.expected, cache.count) << c.name;

        returnLoan(t, lent, &now);
        int32_t kept = -1;
        ASSERT_EQ(WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(t.h, &kept), 1)
            << c.name;
        EXPECT_EQ(kept, 0) << c.name;
        EXPECT_EQ(t.count("WI", "disposed=1"), 0) << c.name << ": the purge takes it";
        EXPECT_EQ(cache.count, 0) << c.name;
        EXPECT_EQ(t.h->failed, 0) << c.name;
        EXPECT_TRUE(t.consistent()) << c.name;
    }
}

/* An instance whose row goes while an iteration is open (here deleted to make room, as an add
 * may do between two steps) has left the history: the cursor still reads its row, and the step
 * must pass over it rather than load a record for it, which its loan's return then counted out
 * a second time. */
TEST(InstanceLookupDeleteUnused, IterationPassesOverAnInstanceWhoseRowWentWhileItWasOpen)
{
    AllMasks masks;
    History t(true, 0);
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash a = keyOf(1, 0), b = keyOf(2, 0), c = keyOf(3, 0);
    t.stageInstance(a, 0);
    t.stageInstance(b, 0);
    t.stageInstance(c, 0);
    t.stageSample(1, a);
    t.stageSample(2, c);
    ASSERT_EQ(t.plugin()->beginInstanceIteration(t.plugin(), t.h, nullptr), 0);
    WriterHistoryOdbcInstance *out = nullptr;
    ASSERT_EQ(t.next(&out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(sameKey(out->keyHash, a));
    int deleted = 0;
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&deleted, t.h, 0), 1);
    ASSERT_EQ(deleted, 1);
    ASSERT_EQ(t.count("WI"), 2) << "the row of b went";
    ASSERT_EQ(t.h->instanceCount, 2);
    std::vector<uint8_t> seen;
    for (;;) {
        ASSERT_EQ(t.next(&out), 0);
        if (out == nullptr) break;
        seen.push_back(out->keyHash.value[0]);
    }
    EXPECT_EQ(seen, (std::vector<uint8_t>{3})) << "the instance that left is not handed out";
    EXPECT_EQ(t.plugin()->endInstanceIteration(t.plugin(), t.h), 0);
    EXPECT_EQ(t.cached(b), nullptr);
    EXPECT_EQ(t.h->instanceCount, 2) << "the instance is counted out once";
    EXPECT_EQ(t.h->failed, 0);
    EXPECT_TRUE(t.consistent());
}

/* The alive-instance count is the registered rows (a reopened history counts them): every
 * replaced registered instance leaves it, cached (by the purge) or not (by its row's delete),
 * disposed or not. */
TEST(InstanceLookupDeleteUnused, EveryReplacedRegisteredInstanceLeavesTheAliveCount)
{
    struct Case {
        const char *name;
        int disposed;
        bool cache; /* loaded into the instance cache before the replacement */
    };
    const Case cases[] = {
        {"uncached alive", 0, false},
        {"uncached disposed", 1, false},
        {"cached alive", 0, true},
        {"cached disposed", 1, true},
    };
    for (const Case &c : cases) {
        AllMasks masks;
        History t(true, 0, {}, [](Writer &w) { w.property.trackEmptyInstances = 1; });
        ASSERT_NE(t.h, nullptr) << c.name;
        const MIGRtpsKeyHash replaced = keyOf(1, 0), kept = keyOf(2, 0);
        t.stageInstance(replaced, 1, c.disposed);
        t.stageInstance(kept, 1);
        t.stageSample(1, kept);
        if (c.cache) {
            ASSERT_NE(t.find(replaced, 1), nullptr) << c.name;
        }
        int deleted = -1;
        ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&deleted, t.h, 1), 1) << c.name;
        EXPECT_EQ(deleted, 1) << c.name;
        EXPECT_EQ(t.count("WI"), 1) << c.name;
        EXPECT_EQ(t.h->instanceCount, 1) << c.name;
        EXPECT_EQ(t.h->aliveInstanceCount, t.count("WI", "registered<>0"))
            << c.name << ": the alive count follows the registered rows";
        EXPECT_TRUE(t.consistent()) << c.name;
        t.reopen();
        ASSERT_NE(t.h, nullptr) << c.name;
        EXPECT_EQ(t.h->aliveInstanceCount, 1) << c.name << ": as the restore counts it";
    }
}

/* A disposed instance without samples that is not cached and is deleted to make room leaves
 * the disposed-instance cache with its row: a stale entry made the next walk over disposed
 * instances purge whatever instance took that key later, alive, with its samples. */
TEST(InstanceLookupDeleteUnused, AnUncachedDisposedInstanceDeletedLeavesTheDisposedCache)
{
    struct Case {
        const char *name;
        int registered; /* 0: deleted by step 1, 1: replaced by step 2 */
    };
    const Case cases[] = {{"unregistered", 0}, {"registered", 1}};
    for (const Case &c : cases) {
        AllMasks masks;
        History t(true, 0, {}, [](Writer &w) {
            w.property.trackEmptyInstances = 1;
            autopurgeAtOnce(w);
        });
        ASSERT_NE(t.h, nullptr) << c.name;
        const MIGRtpsKeyHash key = keyOf(1, 0), other = keyOf(2, 0);
        t.stageInstance(key, c.registered, 1);
        t.stageInstance(other, 1, 0);
        t.stageSample(1, other);
        ASSERT_EQ(WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(t.h), 1) << c.name;
        ASSERT_EQ(t.h->disposedInstanceCache.count, 1) << c.name;
        int deleted = -1;
        ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&deleted, t.h, c.registered), 1)
            << c.name;
        ASSERT_EQ(deleted, 1) << c.name;
        ASSERT_EQ(t.count("WI"), 1) << c.name;
        EXPECT_EQ(t.h->disposedInstanceCache.count, 0) << c.name;
        EXPECT_TRUE(WriterHistoryOdbcDisposedInstanceCache_isValid(&t.h->disposedInstanceCache))
            << c.name;
        /* the key comes back as an alive instance whose sample is acknowledged */
        t.stageInstance(key, 1, 0);
        t.stageSample(2, key);
        ASSERT_EQ(WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(t.h, nullptr), 1)
            << c.name;
        EXPECT_EQ(t.count("WI"), 2) << c.name << ": the alive instance stays";
        EXPECT_EQ(t.count("WS"), 2) << c.name << ": with its sample";
        EXPECT_EQ(t.h->instanceCount, 2) << c.name;
        EXPECT_EQ(t.h->failed, 0) << c.name;
        EXPECT_TRUE(t.consistent()) << c.name;
    }
}

/* An unregistered instance whose stored samples have all expired keeps its row while its record
 * still counts a sample: a write to it whose room-making pruned by lifespan (its own sample
 * counted, not stored yet) found the row without samples and deleted it before the removal
 * check, which kept the record marked stored. The add then wrote no row for the instance, and
 * its sample's row was left without its instance row for good. */
TEST(InstanceLookupDeleteUnused, AnExpiredUnregisteredInstanceWrittenAgainKeepsItsRow)
{
    AllMasks masks;
    History t(true, 0, {}, [](Writer &w) {
        w.property.lifespan = {4, 0};
        w.property.maxSamples = 5;
        w.property.maxSamplesPerInstance = -1;
    });
    ASSERT_NE(t.h, nullptr);
    const MIGRtpsKeyHash a = keyOf(1, 0), b = keyOf(2, 0);
    JIXNtpTime now = {100, 0};
    addThroughSlot(t, a, &now);
    ASSERT_EQ(t.plugin()->unregisterInstance(t.plugin(), t.h, &a, nullptr, &now),
              WRITERHISTORY_RETCODE_OK);
    for (int i = 0; i < 4; ++i) addThroughSlot(t, b, &now);
    ASSERT_EQ(t.count("WS"), 5);
    ASSERT_EQ(t.count("WI", "registered=0"), 1);
    ASSERT_NE(t.cached(a), nullptr);
    /* every sample has expired: the sixth write makes room by lifespan */
    now.sec += 10;
    addThroughSlot(t, a, &now);
    EXPECT_EQ(t.count("WS"), 1);
    EXPECT_EQ(t.count("WI", "registered<>0"), 2) << "a is registered again, with its row";
    EXPECT_EQ(t.h->instanceCount, t.count("WI"));
    EXPECT_EQ(t.h->failed, 0);
    EXPECT_TRUE(t.consistent());
    t.reopen();
    ASSERT_NE(t.h, nullptr);
    EXPECT_EQ(t.h->sampleCount, 1);
    EXPECT_EQ(t.h->instanceCount, 2) << "the restore finds the instance of the sample";
    EXPECT_EQ(t.h->aliveInstanceCount, 2);
    EXPECT_TRUE(t.consistent());
}
