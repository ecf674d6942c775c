/* Allocation-failure sweeps of the restore of a database history: a creation over the
 * tables an earlier history of the same writer left (crypto tokens and samples; keyed also
 * an instance without samples and a dispose; keyed and some keyless a finished coherent set
 * and its end), keyed and keyless, with in_memory_state 0 and 1. Every allocation of the creation fails in turn; the
 * pools start as small as they come, so that the restore's caching grows them. */
#include "writer_history/WriterHistoryOdbcRestore.h"

#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::SqliteFile;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

MIGRtpsKeyHash keyOf(uint8_t n)
{
    MIGRtpsKeyHash key{};
    key.value[0] = n;
    key.length = 16;
    return key;
}

/* One add through the slot. Returns: the result code. */
int add(Harness &harness, WriterHistoryOdbc *h, int32_t kind, uint8_t key, JIXNtpTime &now)
{
    const MIGRtpsKeyHash k = keyOf(key);
    uint32_t count = 0;
    void *sample = nullptr;
    const int rc = harness.base->addSample(
        harness.base, &count, &sample, nullptr, nullptr, nullptr, h, kind,
        kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END ? nullptr : &k, nullptr, 0, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, &now, 0, 1, 0, nullptr);
    now.sec += 1;
    if (rc == WRITERHISTORY_RETCODE_OK) {
        int changed = 0;
        EXPECT_EQ(harness.base->returnSampleLoan(harness.base, &changed, h, sample, &now),
                  WRITERHISTORY_RETCODE_OK);
    }
    return rc;
}

struct Variant {
    const char *name;
    bool keyed;
    int inMemoryState;
    bool coherentSet; /* the earlier history ended a coherent set */
};

class RestoreSweepTest : public ::testing::TestWithParam<Variant> {};

}  // namespace

/* A failed restore fails the creation: no handle, the allocator and every connection
 * released, the earlier rows left as they were (nothing the restore could not undo was
 * done: the limits trim nothing here); the complete run restores the counts, the next SN
 * and the tokens, and the history agrees with its tables. */
TEST_P(RestoreSweepTest, AllocationFailureSweepFailsTheCreationAndKeepsTheRows)
{
    AllMasks masks;
    const Variant &v = GetParam();
    OdbcDataSources sources;
    const std::string name = std::string("restore") + v.name;
    const std::string dsn = sources.addSqlite(name);
    SqliteFile file(sources.dir() + "/" + name + ".db");
    Harness harness;
    Writer writer(v.keyed);
    uint8_t tokens[3] = {7, 8, 9};
    writer.property.cryptoTokens = {3, tokens};
    writer.property.maxSamplesPerInstance = -1;
    writer.property.initialSamples = 1;
    writer.property.initialInstances = 1;
    const Pairs pairs = {{"dsn", dsn},
                         {"in_memory_state", std::to_string(v.inMemoryState)},
                         {"sample_cache_init_size", "1"},
                         {"instance_cache_init_size", "0"}};
    /* The earlier history's rows. */
    std::string ws, wi;
    {
        Pairs first = pairs;
        first.push_back({"restore", "0"});
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, first, &h), WRITERHISTORY_RETCODE_OK);
        ws = std::string("WS") + h->tableSuffix;
        wi = std::string("WI") + h->tableSuffix;
        JIXNtpTime now = {100, 0};
        LogCapture log;
        ASSERT_EQ(add(harness, h, WRITERHISTORY_ODBC_KIND_WRITE, 1, now), 0) << log.text();
        ASSERT_EQ(add(harness, h, WRITERHISTORY_ODBC_KIND_WRITE, 2, now), 0) << log.text();
        if (v.keyed) {
            ASSERT_EQ(add(harness, h, WRITERHISTORY_ODBC_KIND_DISPOSE, 1, now), 0) << log.text();
            const MIGRtpsKeyHash empty = keyOf(3);
            ASSERT_EQ(
                harness.base->registerInstance(harness.base, h, &empty, nullptr, nullptr, &now),
                WRITERHISTORY_RETCODE_OK);
        }
        if (v.coherentSet) {
            ASSERT_EQ(harness.base->beginCoherentChanges(harness.base, h),
                      WRITERHISTORY_RETCODE_OK);
            ASSERT_EQ(add(harness, h, WRITERHISTORY_ODBC_KIND_WRITE, 2, now), 0) << log.text();
            ASSERT_EQ(add(harness, h, WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0, now), 0)
                << log.text();
        }
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
    }
    const std::string sampleRows = "SELECT sn, kind FROM " + ws + " ORDER BY sn";
    const std::string instanceRows = "SELECT instance_key_hash FROM " + wi;
    const size_t samples = file.query(sampleRows).size();
    const size_t instances = v.keyed ? file.query(instanceRows).size() : 0;
    ASSERT_EQ(samples, (v.keyed ? 3u : 2u) + (v.coherentSet ? 2u : 0u));
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("restore", 5000, jixtest::SweptThreads::Calling);
         sweep.next();) {
        LogCapture log;
        WriterHistoryOdbc *h = nullptr;
        sweep.arm();
        const int rc = whodbc::createHistory(harness, writer, pairs, &h);
        if (sweep.disarm()) {
            ASSERT_EQ(rc, WRITERHISTORY_RETCODE_OK) << log.text();
            EXPECT_EQ(h->sampleCount, static_cast<int32_t>(samples));
            EXPECT_EQ(REDASequenceNumber_toInt64(&h->nextSn), static_cast<int64_t>(samples) + 1);
            EXPECT_EQ(h->instanceCount, v.keyed ? 3 : 1);
            ASSERT_EQ(h->cryptoTokensLength, 3);
            EXPECT_EQ(h->cryptoTokens[2], 9);
            EXPECT_EQ(h->lastCoherentSetEnd != nullptr, v.coherentSet);
            EXPECT_HISTORY_INVARIANTS(h);
            EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
        } else {
            ++failures;
            EXPECT_EQ(rc, WRITERHISTORY_RETCODE_ERROR) << sweep.step();
            EXPECT_EQ(h, nullptr) << sweep.step();
        }
        EXPECT_EQ(file.query(sampleRows).size(), samples) << sweep.step();
        if (v.keyed) {
            EXPECT_EQ(file.query(instanceRows).size(), instances) << sweep.step();
        }
        EXPECT_EQ(writer.allocator.created, writer.allocator.deleted) << sweep.step();
        EXPECT_EQ(writer.allocator.outstanding, 0) << sweep.step();
        EXPECT_EQ(harness.plugin->connectionList->nodeCount, 0) << sweep.step();
    }
    EXPECT_GT(failures, 20);
}

INSTANTIATE_TEST_SUITE_P(Writers, RestoreSweepTest,
                         ::testing::Values(Variant{"KeyedTables", true, 0, true},
                                           Variant{"KeyedInMemory", true, 1, true},
                                           Variant{"KeylessTables", false, 0, false},
                                           Variant{"KeylessInMemory", false, 1, false},
                                           Variant{"KeylessTablesSet", false, 0, true},
                                           Variant{"KeylessInMemorySet", false, 1, true}),
                         [](const ::testing::TestParamInfo<Variant> &info) {
                             return std::string(info.param.name);
                         });
