/* The database history with the smallest sample caches its attribute accepts (SQLite, a WAL
 * file per test, in_memory_state 0 and 1): the end of the last coherent set never leaves the
 * cache, so a cache of one grows to keep room beside it for the sample being written or read
 * back, and coherent sets, plain writes, a repair's read-back and a restore all go on working. */
#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

constexpr int OK = WRITERHISTORY_RETCODE_OK;
constexpr int32_t WRITE = WRITERHISTORY_ODBC_KIND_WRITE;
constexpr int32_t END = WRITERHISTORY_ODBC_KIND_COHERENT_SET_END;

MIGRtpsKeyHash keyOf(uint8_t n) { return whodbc::taggedKey(0xC0, n); }

/* One database history of a KEEP_ALL writer with the given sample cache. */
struct SmallCache {
    SmallCache(int inMemoryState, int cacheSize) : inMemory(inMemoryState), cache(cacheSize)
    {
        static int serial = 0;
        dsn = sources.addSqlite("smallcache" + std::to_string(++serial));
        writer.property.maxSamplesPerInstance = -1;
        LogCapture log;
        EXPECT_EQ(open("0"), OK) << log.text();
    }
    ~SmallCache() { close(); }

    /* The history made on the file; restore "0" or "1". Returns: the creation's result. */
    int open(const char *restore)
    {
        const Pairs pairs = {{"dsn", dsn},
                             {"restore", restore},
                             {"in_memory_state", std::to_string(inMemory)},
                             {"sample_cache_max_size", std::to_string(cache)}};
        return whodbc::createHistory(harness, writer, pairs, &h);
    }
    void close()
    {
        if (h != nullptr) {
            EXPECT_EQ(whodbc::destroyHistory(harness, h), OK);
        }
        h = nullptr;
    }

    /* One add of kind (key 1 unless a marker), its loan given back. Returns: the result. */
    int add(int32_t kind)
    {
        const MIGRtpsKeyHash k = keyOf(1);
        now.sec += 1;
        uint32_t count = 0;
        void *sample = nullptr;
        const int rc =
            harness.base->addSample(harness.base, &count, &sample, nullptr, nullptr, nullptr, h,
                                    kind, kind == END ? nullptr : &k, &now, 0, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, &now, 0, 1, 0, nullptr);
        if (rc == OK && sample != nullptr) {
            int changed = 0;
            EXPECT_EQ(harness.base->returnSampleLoan(harness.base, &changed, h, sample, &now), OK);
        }
        return rc;
    }
    int begin() { return harness.base->beginCoherentChanges(harness.base, h); }
    /* The readers' acknowledgment of every SN below sn. */
    void acknowledge(uint32_t sn)
    {
        int changed = 0;
        const REDASequenceNumber below = {0, sn};
        EXPECT_EQ(harness.base->changeFirstNonReclaimableSn(harness.base, &changed, nullptr, h, 0,
                                                            nullptr, 0, &below, &now),
                  OK);
    }

    /* A repair's lookup of sn: the result and the kind found (-1 when none). */
    std::pair<int, int32_t> find(uint32_t sn)
    {
        void *out = nullptr;
        REDASequenceNumber a{}, b{}, c{}, d{};
        const REDASequenceNumber wanted = {0, sn};
        const int rc = harness.base->findSample(harness.base, &out, &a, &b, &c, &d, h, 0, &wanted,
                                                nullptr, &now);
        auto *s = static_cast<WriterHistoryOdbcSample *>(out);
        const int32_t kind = s != nullptr ? s->kind : -1;
        if (s != nullptr) {
            int changed = 0;
            EXPECT_EQ(harness.base->returnSampleLoan(harness.base, &changed, h, s, &now), OK);
        }
        return {rc, kind};
    }

    std::vector<int64_t> rows()
    {
        return whodbc::invariants::integers(
            h, "SELECT sn FROM WS" + std::string(h->tableSuffix) + " ORDER BY sn");
    }

    OdbcDataSources sources;
    std::string dsn;
    Harness harness;
    Writer writer;
    WriterHistoryOdbc *h = nullptr;
    int inMemory;
    int cache;
    JIXNtpTime now = {100, 0};
};

/* (in_memory_state, sample_cache_max_size) */
class SmallSampleCacheTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

INSTANTIATE_TEST_SUITE_P(Sizes, SmallSampleCacheTest,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(1, 2, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
                             return std::string(std::get<0>(info.param) ? "InMemory" : "Tables") +
                                    "Cache" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace

/* After a coherent set the last set's end stays cached for the next end; the writes after it,
 * a second set, the repair of every sample (each read back from its row) and a restore of the
 * file with the same cache all succeed, and the table keeps every sample. */
TEST_P(SmallSampleCacheTest, WritesAndSetsGoOnBesideTheLastSetsEnd)
{
    AllMasks masks;
    SmallCache c(std::get<0>(GetParam()), std::get<1>(GetParam()));
    ASSERT_NE(c.h, nullptr);
    /* Without a coherent set the cache keeps the size it was given. */
    EXPECT_EQ(c.h->sampleCache.maximum, c.cache);
    const int32_t bound = c.cache == 1 ? 2 : c.cache;
    const std::string raised = "sample cache of 1 raised to 2 for the end of a coherent set";
    LogCapture log;
    ASSERT_EQ(c.begin(), OK);
    ASSERT_EQ(c.add(WRITE), OK) << log.text(); /* 1 */
    ASSERT_EQ(c.add(END), OK) << log.text();   /* 2 */
    /* A cache of one grows, with a warning, to the end's place and one more. */
    EXPECT_EQ(c.h->sampleCache.maximum, bound);
    EXPECT_EQ(log.contains(raised), c.cache == 1) << log.text();
    EXPECT_EQ(c.add(WRITE), OK) << log.text(); /* 3 */
    EXPECT_EQ(c.add(WRITE), OK) << log.text(); /* 4 */
    /* A KEEP_ALL end waits for the previous end's acknowledgment where the cache has no room
     * to keep it for a reader. */
    c.acknowledge(5);
    ASSERT_EQ(c.begin(), OK);
    EXPECT_EQ(c.add(WRITE), OK) << log.text(); /* 5 */
    EXPECT_EQ(c.add(END), OK) << log.text();   /* 6 */
    EXPECT_EQ(c.add(WRITE), OK) << log.text(); /* 7 */
    /* The acknowledged end of the first set went with the second set's end. */
    EXPECT_EQ(c.rows(), std::vector<int64_t>({1, 3, 4, 5, 6, 7}));
    EXPECT_HISTORY_INVARIANTS(c.h);

    const std::vector<std::pair<uint32_t, int32_t>> kept = {{1, WRITE}, {3, WRITE}, {4, WRITE},
                                                            {5, WRITE}, {6, END},   {7, WRITE}};
    for (const auto &sample : kept) {
        SCOPED_TRACE("repair of " + std::to_string(sample.first));
        const std::pair<int, int32_t> found = c.find(sample.first);
        EXPECT_EQ(found.first, OK) << log.text();
        EXPECT_EQ(found.second, sample.second);
    }
    EXPECT_HISTORY_INVARIANTS(c.h);

    c.close();
    log.clear();
    ASSERT_EQ(c.open("1"), OK) << log.text();
    /* So does it when the end comes back from its row. */
    EXPECT_EQ(c.h->sampleCache.maximum, bound);
    EXPECT_EQ(log.contains(raised), c.cache == 1) << log.text();
    EXPECT_EQ(c.add(WRITE), OK) << log.text(); /* 8 */
    c.acknowledge(9);
    ASSERT_EQ(c.begin(), OK);
    EXPECT_EQ(c.add(WRITE), OK) << log.text(); /* 9 */
    EXPECT_EQ(c.add(END), OK) << log.text();   /* 10 */
    EXPECT_EQ(c.add(WRITE), OK) << log.text(); /* 11 */
    EXPECT_EQ(c.rows(), std::vector<int64_t>({1, 3, 4, 5, 7, 8, 9, 10, 11}));
    EXPECT_HISTORY_INVARIANTS(c.h);
}
