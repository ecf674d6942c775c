/* Adding samples and instances to the database history, on SQLite (a WAL file per test)
 * with in_memory_state 0 and 1: KEEP_LAST replacement, per-instance and instance limits,
 * missing instances, coherent sets, source-timestamp order, zero lifespan, samples that are
 * never stored, the commit at once or by volume as an independent reader sees it, the
 * undo of a failed add and the refusal of everything after an error. The counters are
 * compared with the tables after each operation.
 */
#include "writer_history/WriterHistoryOdbcAdd.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"
#include "writer_history/WriterHistoryOdbcOperations.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using jixtest::OdbcDataSources;
using jixtest::OdbcFake;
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
    key.value[15] = static_cast<uint8_t>(0xA0 + n);
    key.length = 16;
    return key;
}

int64_t snValue(const REDASequenceNumber &sn)
{
    return (static_cast<int64_t>(sn.high) << 32) + sn.low;
}

/* A SQLite database reached through the fake wrapping the real driver manager, so that
 * single calls can be made to fail; one history of writer on it. */
class AddTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        static int counter = 0;
        name_ = "add" + std::to_string(++counter);
        dsn_ = sources_.addSqlite(name_);
        writer.property.maxSamplesPerInstance = -1;
        ASSERT_EQ(DLDRIVEROdbc_load(&real_, "libodbc.so"), 1);
        OdbcFake::instance().reset(&real_);
    }
    void TearDown() override
    {
        if (h != nullptr) {
            EXPECT_EQ(whodbc::destroyHistory(harness_, h), 0);
        }
        h = nullptr;
        OdbcFake::instance().reset();
        DLDRIVEROdbc_unload(&real_);
    }

    /* Creates the history with the property as the test left it. Returns: true when made. */
    bool create(const Pairs &more = {})
    {
        Pairs pairs = {{"dsn", dsn_},
                       {"driver_ptr", OdbcFake::instance().pointerText()},
                       {"in_memory_state", std::to_string(GetParam())}};
        pairs.insert(pairs.end(), more.begin(), more.end());
        return whodbc::createHistory(harness_, writer, pairs, &h) == WRITERHISTORY_RETCODE_OK;
    }

    /* One add through the slot; the sample's loan is kept in lent. */
    /* Gives the loan of s back. Returns: the history's result. */
    int giveBack(WriterHistoryOdbcSample *s)
    {
        int changed = 0;
        return harness_.base->returnSampleLoan(harness_.base, &changed, h, s, &now);
    }

    int add(int32_t kind, uint8_t key, int64_t sourceSeconds = -1, int createInstance = 1,
            const uint8_t *writerIdentity = nullptr)
    {
        const MIGRtpsKeyHash k = keyOf(key);
        JIXNtpTime source = {static_cast<int32_t>(sourceSeconds), 0};
        if (sourceSeconds == -2) source = {9, 0x80000000u}; /* 9.5 s */
        uint32_t count = 9;
        void *sample = reinterpret_cast<void *>(0x1);
        REDASequenceNumber first = {-7, 7};
        const int rc = harness_.base->addSample(
            harness_.base, &count, &sample, nullptr, &first, nullptr, h, kind,
            kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END ? nullptr : &k,
            sourceSeconds == -1 ? nullptr : &source, 0, nullptr, nullptr, nullptr, writerIdentity,
            nullptr, nullptr, &now, 0, createInstance, 0, nullptr);
        if (rc == WRITERHISTORY_RETCODE_OK) {
            EXPECT_EQ(count, 1u);
            EXPECT_NE(sample, nullptr);
            lastFirstAvailable = first;
            lent.push_back(static_cast<WriterHistoryOdbcSample *>(sample));
        } else {
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(sample, nullptr);
        }
        now.sec += 1;
        return rc;
    }

    int64_t nextSn()
    {
        REDASequenceNumber sns[3] = {};
        EXPECT_EQ(harness_.base->getNextSn(harness_.base, sns, h, 1, nullptr),
                  WRITERHISTORY_RETCODE_OK);
        return snValue(sns[0]);
    }

    std::string ws() const { return "WS" + std::string(h->tableSuffix); }
    std::string wi() const { return "WI" + std::string(h->tableSuffix); }

    std::vector<std::string> column(const std::string &sql) { return whodbc::query(h, sql); }

    /* What another process would see: the committed state of the file. */
    std::vector<whodbc::SqlRow> committed(const std::string &sql)
    {
        SqliteFile file(sources_.dir() + "/" + name_ + ".db");
        return file.query(sql);
    }

    OdbcDataSources sources_;
    std::string name_, dsn_;
    DLDRIVEROdbc real_{};
    Harness harness_;
    Writer writer;
    WriterHistoryOdbc *h = nullptr;
    JIXNtpTime now = {100, 0};
    REDASequenceNumber lastFirstAvailable = {0, 0};
    std::vector<WriterHistoryOdbcSample *> lent;
};

/* An add that must succeed. */
#define ASSERT_ADDED(log, call)                                                            \
    do {                                                                                   \
        const int rc_ = (call);                                                            \
        ASSERT_EQ(rc_, WRITERHISTORY_RETCODE_OK) << (log).text();                          \
    } while (0)

/* An operation with an expected result. */
#define EXPECT_RESULT(log, call, expected)                                                 \
    do {                                                                                   \
        const int rc_ = (call);                                                            \
        EXPECT_EQ(rc_, (expected)) << (log).text();                                        \
    } while (0)

INSTANTIATE_TEST_SUITE_P(InMemoryState, AddTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param ? std::string("InMemory") : std::string("Tables");
                         });

}  // namespace

/* getNextSn hands out the next SN as often as asked and reserves nothing; a write to a
 * missing instance without createInstance consumes nothing; the historical and batch slots
 * are refused. */
TEST_P(AddTest, SequenceNumbersMissingInstancesAndRefusedSlots)
{
    AllMasks masks;
    ASSERT_TRUE(create());
    REDASequenceNumber sns[3] = {};
    ASSERT_EQ(harness_.base->getNextSn(harness_.base, sns, h, 3, nullptr), 0);
    for (const REDASequenceNumber &sn : sns) EXPECT_EQ(snValue(sn), 1);
    EXPECT_EQ(nextSn(), 1);
    {
        LogCapture log;
        EXPECT_EQ(add(WRITERHISTORY_ODBC_KIND_WRITE, 1, -1, 0), WRITERHISTORY_RETCODE_NO_INSTANCE);
        EXPECT_TRUE(log.contains("instance not found")) << log.text();
    }
    EXPECT_EQ(nextSn(), 1);
    EXPECT_EQ(h->sampleCount, 0);
    EXPECT_EQ(h->sampleCache.count, 0);
    EXPECT_TRUE(column("SELECT sn FROM " + ws()).empty());
    EXPECT_EQ(h->failed, 0);
    EXPECT_HISTORY_INVARIANTS(h);
    {
        LogCapture log;
        EXPECT_EQ(harness_.base->addHistoricalSample(harness_.base, nullptr, nullptr, nullptr,
                                                     nullptr, h, nullptr, nullptr, 0, nullptr,
                                                     &now, 0, nullptr),
                  WRITERHISTORY_RETCODE_UNSUPPORTED);
        EXPECT_TRUE(log.lines().empty()) << log.text();
        EXPECT_EQ(harness_.base->addBatchSampleGroup(harness_.base, nullptr, h, &now, &now,
                                                     nullptr),
                  WRITERHISTORY_RETCODE_UNSUPPORTED);
        EXPECT_EQ(harness_.base->flushBatch(harness_.base, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, h, 0, nullptr),
                  WRITERHISTORY_RETCODE_UNSUPPORTED);
        EXPECT_EQ(harness_.base->getBatchInProgress(harness_.base, nullptr, h, 0, nullptr,
                                                    nullptr, nullptr, 0, nullptr, &now),
                  WRITERHISTORY_RETCODE_UNSUPPORTED);
        EXPECT_TRUE(log.contains("WriterHistoryOdbcPlugin_addBatchSampleGroup")) << log.text();
        EXPECT_TRUE(log.contains("WriterHistoryOdbcPlugin_flushBatch")) << log.text();
        EXPECT_TRUE(log.contains("WriterHistoryOdbcPlugin_getBatchInProgress")) << log.text();
    }
    EXPECT_EQ(h->failed, 0);
    LogCapture log;
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    EXPECT_EQ(nextSn(), 2);
    EXPECT_EQ(snValue(lastFirstAvailable), 1);
    EXPECT_EQ(column("SELECT sn FROM " + ws()), std::vector<std::string>{"1"});
    EXPECT_HISTORY_INVARIANTS(h);
}

/* KEEP_LAST depth 1: the second write of an instance takes the place of the first, whether
 * the first is still cached or (with a one-record sample cache) only a row; other instances
 * keep theirs. Loans are returned after each add, as the driver does once it has sent. */
TEST_P(AddTest, KeepLastDepthOneReplacesTheInstancesOldestSample)
{
    AllMasks masks;
    writer.property.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    writer.property.historyDepth = 1;
    for (const char *cacheSize : {"32", "1"}) {
        SCOPED_TRACE(std::string("sample cache ") + cacheSize);
        if (h != nullptr) {
            ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
            h = nullptr;
            writer.guid.objectId += 0x100;
        }
        ASSERT_TRUE(create({{"sample_cache_max_size", cacheSize}}));
        LogCapture log;
        auto write = [&](uint8_t key) {
            const int rc = add(WRITERHISTORY_ODBC_KIND_WRITE, key);
            if (rc != WRITERHISTORY_RETCODE_OK) return rc;
            WriterHistoryOdbcSample *s = lent.back();
            lent.pop_back();
            return giveBack(s);
        };
        ASSERT_ADDED(log, write(1));
        ASSERT_ADDED(log, write(2));
        EXPECT_HISTORY_INVARIANTS(h);
        ASSERT_ADDED(log, write(1));
        EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"),
                  (std::vector<std::string>{"2", "3"}));
        EXPECT_EQ(h->sampleCount, 2);
        EXPECT_HISTORY_INVARIANTS(h);
        ASSERT_ADDED(log, write(2));
        ASSERT_ADDED(log, write(2));
        EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"),
                  (std::vector<std::string>{"3", "5"}));
        EXPECT_EQ(h->sampleCount, 2);
        EXPECT_EQ(nextSn(), 6);
        EXPECT_HISTORY_INVARIANTS(h);
    }
}

/* KEEP_ALL with two samples per instance: a third unacknowledged write fails with FULL, or
 * with RESOURCE_CONTENTION when samples without a row hold the room; nothing of the failed
 * sample remains and its SN is not consumed. */
TEST_P(AddTest, KeepAllPerInstanceLimitFailsWithoutTrace)
{
    AllMasks masks;
    struct Case {
        const char *name;
        int neverDrop;
        int durable;
        int rc;
        const char *line;
    };
    const Case cases[] = {
        {"stored", 0, 1, WRITERHISTORY_RETCODE_FULL, "writer history full"},
        {"unstored", 1, 0, WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, "resource contention"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (h != nullptr) {
            ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
            h = nullptr;
            lent.clear();
            writer.guid.objectId += 0x100;
        }
        writer.property.maxSamplesPerInstance = 2;
        writer.property.neverDropUnacknowledged = c.neverDrop;
        writer.property.keepAcknowledgedSamples = c.durable;
        ASSERT_TRUE(create());
        LogCapture log;
        ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
        ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
        const int cached = h->sampleCache.count;
        EXPECT_RESULT(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1), c.rc);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ(nextSn(), 3);
        EXPECT_EQ(h->sampleCache.count, cached);
        EXPECT_EQ(h->sampleCount, 2);
        EXPECT_EQ(lent.back()->instance->sampleCount, 2);
        EXPECT_EQ(h->failed, 0);
        EXPECT_EQ(column("SELECT COUNT(*) FROM " + ws()),
                  std::vector<std::string>{c.neverDrop ? "0" : "2"});
        EXPECT_HISTORY_INVARIANTS(h);
        /* Another instance still has room. */
        EXPECT_RESULT(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 2), WRITERHISTORY_RETCODE_OK);
        EXPECT_EQ(nextSn(), 4);
        EXPECT_HISTORY_INVARIANTS(h);
    }
}

/* neverDropUnacknowledged with volatile durability: no sample is ever written, the WH row
 * carries the last SN. */
TEST_P(AddTest, UnstoredSamplesWriteOnlyTheWriterHistoryRow)
{
    AllMasks masks;
    writer.property.neverDropUnacknowledged = 1;
    writer.property.keepAcknowledgedSamples = 0;
    ASSERT_TRUE(create());
    LogCapture log;
    for (uint8_t k = 1; k <= 3; ++k)
        ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, k, 50 + k));
    EXPECT_TRUE(column("SELECT sn FROM " + ws()).empty());
    EXPECT_EQ(h->unstoredSampleCount, 3);
    for (WriterHistoryOdbcSample *s : lent) {
        EXPECT_EQ(s->sampleState, WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED);
        EXPECT_EQ(s->stored, 0);
    }
    const auto wh = committed("SELECT last_available_sn, last_source_timestamp FROM WH WHERE id='" +
                              std::string(h->tableSuffix) + "'");
    ASSERT_EQ(wh.size(), 1u);
    EXPECT_EQ(wh[0][0].integer, 3);
    EXPECT_EQ(wh[0][1].integer, static_cast<int64_t>(53) << 32);
    EXPECT_HISTORY_INVARIANTS(h);
}

/* The first state of a sample by neverDropUnacknowledged and the durability flag (the
 * keep-duration mode off), as written into the row. */
TEST_P(AddTest, FirstSampleStateFollowsTheHistorysSettings)
{
    AllMasks masks;
    writer.property.neverDropUnacknowledged = 1;
    writer.property.keepAcknowledgedSamples = 1;
    ASSERT_TRUE(create());
    LogCapture log;
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    EXPECT_EQ(column("SELECT sample_state FROM " + ws()), std::vector<std::string>{"4"});
    EXPECT_HISTORY_INVARIANTS(h);
    ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
    h = nullptr;
    writer.property.neverDropUnacknowledged = 0;
    writer.guid.objectId += 0x100;
    ASSERT_TRUE(create());
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    EXPECT_EQ(column("SELECT sample_state FROM " + ws()), std::vector<std::string>{"2"});
    EXPECT_EQ(h->nonReclaimableSamples, 1);
    EXPECT_EQ(h->protocolUnackedSamples, 1);
    EXPECT_HISTORY_INVARIANTS(h);
}

/* Instances: the limit of one alive instance refuses a second; register and unregister
 * keep the row and the alive count; a dispose marks the row, a write revives it. */
TEST_P(AddTest, InstancesRegisterUnregisterDisposeAndTheInstanceLimit)
{
    AllMasks masks;
    writer.property.maxInstances = 1;
    ASSERT_TRUE(create());
    const MIGRtpsKeyHash a = keyOf(1), b = keyOf(2);
    JIXNtpTime source = {5, 0};
    LogCapture log;
    ASSERT_EQ(harness_.base->registerInstance(harness_.base, h, &a, nullptr, &source, &now), 0);
    EXPECT_EQ(h->instanceCount, 1);
    EXPECT_EQ(h->aliveInstanceCount, 1);
    EXPECT_EQ(JIXNtpTime_compare(h->lastSourceTimestamp, source), 0);
    EXPECT_EQ(column("SELECT registered FROM " + wi()), std::vector<std::string>{"1"});
    /* the registration's source time is the history's last one, but only an add writes the
     * WH row: it stays behind until then */
    EXPECT_EQ(committed("SELECT last_source_timestamp FROM WH WHERE id='" +
                        std::string(h->tableSuffix) + "'")[0][0]
                  .integer,
              0);
    EXPECT_HISTORY_INVARIANTS(h);
    /* registering again changes nothing */
    ASSERT_EQ(harness_.base->registerInstance(harness_.base, h, &a, nullptr, nullptr, &now), 0);
    EXPECT_EQ(h->instanceCount, 1);
    EXPECT_EQ(h->aliveInstanceCount, 1);
    log.clear();
    EXPECT_RESULT(log, harness_.base->registerInstance(harness_.base, h, &b, nullptr, nullptr, &now),
                  WRITERHISTORY_RETCODE_OUT_OF_RESOURCES);
    EXPECT_TRUE(log.contains("out of resources")) << log.text();
    EXPECT_EQ(h->instanceCount, 1);
    EXPECT_EQ(h->failed, 0);
    EXPECT_EQ(column("SELECT COUNT(*) FROM " + wi()), std::vector<std::string>{"1"});
    /* a write, a dispose, a write again */
    log.clear();
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_DISPOSE, 1));
    EXPECT_EQ(column("SELECT disposed FROM " + wi()), std::vector<std::string>{"1"});
    EXPECT_EQ(lent.back()->instance->disposed, 1);
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    EXPECT_EQ(column("SELECT disposed FROM " + wi()), std::vector<std::string>{"0"});
    EXPECT_HISTORY_INVARIANTS(h);
    /* unregister: the instance keeps its samples and its row */
    EXPECT_RESULT(log, harness_.base->unregisterInstance(harness_.base, h, &a, nullptr, &now),
                  WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(h->aliveInstanceCount, 0);
    EXPECT_EQ(column("SELECT registered FROM " + wi()), std::vector<std::string>{"0"});
    EXPECT_EQ(harness_.base->unregisterInstance(harness_.base, h, &b, nullptr, &now),
              WRITERHISTORY_RETCODE_NO_INSTANCE);
    /* a write registers it again, and the row follows */
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    EXPECT_EQ(h->aliveInstanceCount, 1);
    EXPECT_EQ(column("SELECT registered FROM " + wi()), std::vector<std::string>{"1"});
    EXPECT_HISTORY_INVARIANTS(h);
}

/* A history reopened over its rows counts the registered instances it finds as alive: at
 * the limit of one instance the restored registered instance refuses a second as a history
 * that registered it itself does, and unregistering it brings the alive count to 0. */
TEST_P(AddTest, RestoredRegisteredInstancesCountAsAlive)
{
    AllMasks masks;
    writer.property.maxInstances = 1;
    ASSERT_TRUE(create());
    const MIGRtpsKeyHash a = keyOf(1), b = keyOf(2);
    LogCapture log;
    ASSERT_EQ(harness_.base->registerInstance(harness_.base, h, &a, nullptr, nullptr, &now), 0);
    ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
    h = nullptr;
    ASSERT_TRUE(create({{"restore", "1"}})) << log.text();
    ASSERT_EQ(column("SELECT registered FROM " + wi()), std::vector<std::string>{"1"});
    EXPECT_EQ(h->instanceCount, 1);
    EXPECT_EQ(h->aliveInstanceCount, 1);
    log.clear();
    EXPECT_RESULT(log,
                  harness_.base->registerInstance(harness_.base, h, &b, nullptr, nullptr, &now),
                  WRITERHISTORY_RETCODE_OUT_OF_RESOURCES);
    EXPECT_TRUE(log.contains("out of resources")) << log.text();
    EXPECT_EQ(h->failed, 0);
    ASSERT_EQ(harness_.base->unregisterInstance(harness_.base, h, &a, nullptr, &now), 0);
    EXPECT_EQ(h->aliveInstanceCount, 0);
    EXPECT_HISTORY_INVARIANTS(h);
}

/* Coherent sets: a marker right after the set opens is refused; after two writes it closes

 * the set and both rows carry the first write's SN. */
TEST_P(AddTest, CoherentSetMarkerClosesTheSet)
{
    AllMasks masks;
    ASSERT_TRUE(create());
    LogCapture log;
    ASSERT_EQ(harness_.base->beginCoherentChanges(harness_.base, h), 0);
    EXPECT_EQ(add(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0),
              WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET);
    EXPECT_TRUE(log.contains("empty coherent set")) << log.text();
    EXPECT_EQ(nextSn(), 1);
    EXPECT_EQ(h->sampleCache.count, 0);
    EXPECT_EQ(h->failed, 0);
    EXPECT_EQ(h->lastCoherentSetEnd, nullptr);
    log.clear();
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    ASSERT_EQ(harness_.base->beginCoherentChanges(harness_.base, h), 0);
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 2));
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0));
    EXPECT_EQ(h->lastCoherentSetEnd, lent.back());
    EXPECT_EQ(h->coherentSetOpen, 0);
    EXPECT_EQ(column("SELECT set_first_sn FROM " + ws() + " ORDER BY sn"),
              (std::vector<std::string>{"-1", "2", "2", "-1"}));
    EXPECT_EQ(column("SELECT kind FROM " + ws() + " WHERE sn = 4"), std::vector<std::string>{"4"});
    /* the next write is outside any set */
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    EXPECT_EQ(column("SELECT set_first_sn FROM " + ws() + " WHERE sn = 5"),
              std::vector<std::string>{"-1"});
    EXPECT_HISTORY_INVARIANTS(h);
}

/* Destination order by source timestamp with a tolerance of 1 s: 0.5 s back is accepted
 * without becoming the last source timestamp, 2 s back is refused and consumes nothing. */
TEST_P(AddTest, SourceTimestampToleranceOfOneSecond)
{
    AllMasks masks;
    writer.property.destinationOrderBySourceTimestamp = 1;
    writer.property.sourceTimestampTolerance = {1, 0};
    ASSERT_TRUE(create());
    LogCapture log;
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1, 10));
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1, -2 /* 9.5 s */));
    EXPECT_EQ(h->lastSourceTimestamp.sec, 10);
    EXPECT_EQ(h->lastSourceTimestamp.frac, 0u);
    EXPECT_EQ(column("SELECT source_timestamp FROM " + ws() + " WHERE sn = 2"),
              std::vector<std::string>{std::to_string(static_cast<int64_t>(10) << 32)});
    log.clear();
    EXPECT_EQ(add(WRITERHISTORY_ODBC_KIND_WRITE, 1, 8), WRITERHISTORY_RETCODE_OUT_OF_ORDER);
    EXPECT_TRUE(log.contains("out of order")) << log.text();
    EXPECT_EQ(nextSn(), 3);
    EXPECT_EQ(h->failed, 0);
    /* a later one moves the last source timestamp on */
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1, 12));
    EXPECT_EQ(h->lastSourceTimestamp.sec, 12);
    EXPECT_HISTORY_INVARIANTS(h);
}

/* A zero lifespan drops the write with LIFESPAN_EXPIRED, yet its SN is consumed: the next
 * write gets the SN after it. */
TEST_P(AddTest, ZeroLifespanDropsTheWriteButConsumesItsSn)
{
    AllMasks masks;
    writer.property.lifespan = {0, 0};
    ASSERT_TRUE(create());
    LogCapture log;
    EXPECT_EQ(add(WRITERHISTORY_ODBC_KIND_WRITE, 1), WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED);
    EXPECT_TRUE(log.contains("lifespan expired")) << log.text();
    EXPECT_EQ(nextSn(), 2);
    EXPECT_EQ(h->sampleCount, 0);
    EXPECT_EQ(h->failed, 0);
    EXPECT_TRUE(column("SELECT sn FROM " + ws()).empty());
    EXPECT_HISTORY_INVARIANTS(h);
    /* registering is not a write: the lifespan does not apply */
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_DISPOSE, 1));
    EXPECT_EQ(column("SELECT sn FROM " + ws()), std::vector<std::string>{"2"});
    EXPECT_HISTORY_INVARIANTS(h);
}

/* The SNs that zero-lifespan writes consumed on an empty table stay consumed across a
 * restart: the restore of the empty table numbers on after them, from the WH row. */
TEST_P(AddTest, ZeroLifespanSnsOnAnEmptyTableAreNotGivenAgainAfterARestart)
{
    AllMasks masks;
    writer.property.lifespan = {0, 0};
    ASSERT_TRUE(create());
    LogCapture log;
    EXPECT_EQ(add(WRITERHISTORY_ODBC_KIND_WRITE, 1), WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED);
    EXPECT_EQ(add(WRITERHISTORY_ODBC_KIND_WRITE, 2), WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED);
    EXPECT_EQ(nextSn(), 3);
    EXPECT_EQ(committed("SELECT last_available_sn FROM WH WHERE id='" +
                        std::string(h->tableSuffix) + "'")[0][0]
                  .integer,
              2);
    EXPECT_HISTORY_INVARIANTS(h);
    ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
    h = nullptr;
    ASSERT_TRUE(create());
    EXPECT_EQ(nextSn(), 3);
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_DISPOSE, 1));
    EXPECT_EQ(column("SELECT sn FROM " + ws()), std::vector<std::string>{"3"});
    EXPECT_HISTORY_INVARIANTS(h);
}

/* Without checkpointing every add is committed at once; with checkpoint_volume 3 an
 * independent reader sees the rows only once the third add committed them. */
TEST_P(AddTest, CommitsAtOnceOrByVolume)
{
    AllMasks masks;
    ASSERT_TRUE(create({{"checkpoint_volume", "3"}}));
    LogCapture log;
    const std::string count = "SELECT COUNT(*) FROM " + ws();
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 2));
    EXPECT_EQ(committed(count)[0][0].integer, 0);
    EXPECT_EQ(h->connection->pendingChanges, 2);
    EXPECT_HISTORY_INVARIANTS(h);
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 3));
    EXPECT_EQ(committed(count)[0][0].integer, 3);
    EXPECT_EQ(h->connection->pendingChanges, 0);
    ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
    h = nullptr;
    writer.guid.objectId += 0x100;
    ASSERT_TRUE(create());
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    EXPECT_EQ(committed("SELECT COUNT(*) FROM " + ws())[0][0].integer, 1);
    EXPECT_HISTORY_INVARIANTS(h);
}

/* A failed commit of the volume fails the add like any other commit: the transaction is
 * rolled back, the history and its connection refuse further operations. */
TEST_P(AddTest, FailedVolumeCommitFailsTheAdd)
{
    AllMasks masks;
    ASSERT_TRUE(create({{"checkpoint_volume", "2"}}));
    LogCapture log;
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    const int cached = h->sampleCache.count;
    OdbcFake::instance().script({"SQLTransact", "commit", 0, 1, SQL_ERROR, "40001", 0, "lost"});
    EXPECT_RESULT(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 2), WRITERHISTORY_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("commit transaction - ODBC: error: 40001 0 lost")) << log.text();
    EXPECT_EQ(h->failed, 1);
    EXPECT_EQ(h->connection->failed, 1);
    EXPECT_EQ(h->sampleCache.count, cached);
    EXPECT_EQ(h->sampleCount, 1);
    REDASequenceNumber sn;
    EXPECT_EQ(harness_.base->getNextSn(harness_.base, &sn, h, 1, nullptr),
              WRITERHISTORY_RETCODE_ERROR);
    EXPECT_TRUE(column("SELECT sn FROM " + ws()).empty()) << "rolled back";
    EXPECT_TRUE(committed("SELECT sn FROM " + ws()).empty());
}

/* A failed statement in the middle of an add undoes it and sets the error flag: from then
 * on every operation answers ERROR with the not-allowed message. */
TEST_P(AddTest, ErrorUndoesTheAddAndRefusesEverythingAfter)
{
    AllMasks masks;
    ASSERT_TRUE(create());
    LogCapture log;
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    const int cached = h->sampleCache.count;
    /* A row of SN 2 put there behind the history's back: the insert of SN 2 fails. */
    ASSERT_EQ(whodbc::execute(h, whodbc::sampleRowSql(ws(), 2, 1, 1, true)), 1);
    EXPECT_EQ(add(WRITERHISTORY_ODBC_KIND_WRITE, 2), WRITERHISTORY_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("insert sample - ODBC")) << log.text();
    EXPECT_EQ(h->failed, 1);
    EXPECT_EQ(h->sampleCache.count, cached);
    EXPECT_EQ(h->sampleCount, 1);
    EXPECT_EQ(snValue(h->nextSn), 2);
    EXPECT_EQ(snValue(h->lastAvailableSn), 1);
    EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"),
              (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM " + ws() + " WHERE sn = 2 AND priority = 0"),
              std::vector<std::string>{"1"});
    const MIGRtpsKeyHash a = keyOf(1);
    REDASequenceNumber sn;
    log.clear();
    EXPECT_EQ(add(WRITERHISTORY_ODBC_KIND_WRITE, 1), WRITERHISTORY_RETCODE_ERROR);
    EXPECT_EQ(harness_.base->registerInstance(harness_.base, h, &a, nullptr, nullptr, &now),
              WRITERHISTORY_RETCODE_ERROR);
    EXPECT_EQ(harness_.base->unregisterInstance(harness_.base, h, &a, nullptr, &now),
              WRITERHISTORY_RETCODE_ERROR);
    EXPECT_EQ(harness_.base->beginCoherentChanges(harness_.base, h), WRITERHISTORY_RETCODE_ERROR);
    EXPECT_EQ(harness_.base->getNextSn(harness_.base, &sn, h, 1, nullptr),
              WRITERHISTORY_RETCODE_ERROR);
    size_t refusals = 0;
    for (const std::string &line : log.lines())
        if (line.find("not allowed due to previous error") != std::string::npos) ++refusals;
    EXPECT_EQ(refusals, 5u) << log.text();
}

/* With in-memory state, an add whose sample information the pool refuses twice (before and
 * after the clean-up of stale entries) fails without a trace like any other failed add: no
 * row of its SN is left, neither in the history's view nor committed, and the history made
 * again from the file goes on from the SN the failed add did not consume. */
TEST_P(AddTest, SampleInformationRefusedTwiceLeavesNoRow)
{
    if (GetParam() == 0) GTEST_SKIP() << "sample information is kept only in memory";
    AllMasks masks;
    writer.property.maxSamples = 3;
    writer.property.initialSamples = 1;
    ASSERT_TRUE(create());
    LogCapture log;
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    /* The pool held drained at its maximum: both takes of the next add are refused. */
    std::vector<void *> held;
    for (void *entry; (entry = REDAFastBufferPool_getBuffer(h->sampleInfoPool)) != nullptr;)
        held.push_back(entry);
    ASSERT_EQ(held.size(), 2u);
    const int cached = h->sampleCache.count;
    log.clear();
    EXPECT_RESULT(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1), WRITERHISTORY_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("get sample info")) << log.text();
    for (void *entry : held) REDAFastBufferPool_returnBuffer(h->sampleInfoPool, entry);
    EXPECT_EQ(h->failed, 1);
    EXPECT_EQ(h->sampleCache.count, cached);
    EXPECT_EQ(h->sampleCount, 1);
    EXPECT_EQ(snValue(h->nextSn), 2);
    EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"), std::vector<std::string>{"1"});
    const auto rows = committed("SELECT sn FROM " + ws() + " ORDER BY sn");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].integer, 1);
    EXPECT_HISTORY_INVARIANTS(h);
    lent.clear();
    ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
    h = nullptr;
    ASSERT_TRUE(create()) << log.text();
    EXPECT_EQ(nextSn(), 2);
    EXPECT_HISTORY_INVARIANTS(h);
}

/* An add failing after its row was written, where the rollback cannot take the row back (the
 * first available SN's query after the commit at once, or any failure on a checkpointing
 * connection, whose rollback would take the earlier changes since the checkpoint with it),
 * leaves no row of its SN behind either: once the history is gone (its connection commits what
 * is pending), the file holds the earlier rows and not the failed add's, and the history made
 * again from it numbers on from the SN the failed add did not consume. The instance update
 * failing without checkpointing is rolled back as any statement before the commit. */
TEST_P(AddTest, FailureAfterTheRowLeavesNoRowOfTheFailedAdd)
{
    AllMasks masks;
    struct Case {
        const char *name;
        const char *checkpointVolume;
        bool atFirstAvailable; /* else at the instance update (a disposal) */
    };
    const Case cases[] = {
        {"first available sn, commit at once", "1", true},
        {"first available sn, checkpointing", "3", true},
        {"instance update, commit at once", "1", false},
        {"instance update, checkpointing", "3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writer.guid.objectId += 0x100;
        ASSERT_TRUE(create({{"checkpoint_volume", c.checkpointVolume}}));
        LogCapture log;
        const MIGRtpsKeyHash a = keyOf(1);
        ASSERT_EQ(harness_.base->registerInstance(harness_.base, h, &a, nullptr, nullptr, &now),
                  WRITERHISTORY_RETCODE_OK)
            << log.text();
        std::vector<std::string> earlier;
        if (c.atFirstAvailable) {
            /* A refused add to the empty history leaves the first available SN to the query. */
            EXPECT_RESULT(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 2, -1, 0),
                          WRITERHISTORY_RETCODE_NO_INSTANCE);
            ASSERT_TRUE(REDASequenceNumber_isUnknown(h->firstAvailableSn));
            OdbcFake::instance().script({"SQLFetch", "", 0, 1, SQL_ERROR, "HY000", 0, "lost"});
        } else {
            ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
            earlier = {"1"};
            /* The disposal's insert runs, its instance update is refused. */
            OdbcFake::instance().script({"SQLExecute", "", 1, 1, SQL_ERROR, "HY000", 0, "lost"});
        }
        const int64_t failedSn = snValue(h->nextSn);
        log.clear();
        EXPECT_RESULT(log,
                      add(c.atFirstAvailable ? WRITERHISTORY_ODBC_KIND_WRITE
                                             : WRITERHISTORY_ODBC_KIND_DISPOSE,
                          1),
                      WRITERHISTORY_RETCODE_ERROR);
        EXPECT_TRUE(log.contains(c.atFirstAvailable
                                     ? "compute first available sn"
                                     : "update instance - ODBC: error: HY000 0 lost"))
            << log.text();
        EXPECT_EQ(h->failed, 1);
        EXPECT_EQ(snValue(h->nextSn), failedSn);
        EXPECT_EQ(h->sampleCount, static_cast<int32_t>(earlier.size()));
        EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"), earlier);
        const std::string table = ws();
        lent.clear();
        ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
        h = nullptr;
        const auto rows = committed("SELECT sn FROM " + table + " ORDER BY sn");
        std::vector<std::string> committedSns;
        for (const auto &row : rows) committedSns.push_back(std::to_string(row[0].integer));
        EXPECT_EQ(committedSns, earlier);
        ASSERT_TRUE(create()) << log.text();
        EXPECT_EQ(nextSn(), failedSn);
        EXPECT_EQ(h->sampleCount, static_cast<int32_t>(earlier.size()));
        EXPECT_EQ(h->instanceCount, 1);
        EXPECT_HISTORY_INVARIANTS(h);
        ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
        h = nullptr;
        OdbcFake::instance().reset(&real_);
    }
}

/* The original writer identity: the writer's own GUID fixes the SN of the add; another
 * writer's GUID only names the virtual writer of the row. A sample of the writer itself
 * clears the own-writer flag and lets the remote-reader manager count its own virtual
 * writer again. */
TEST_P(AddTest, OriginalWriterIdentityAndTheOwnWriterFlag)
{
    AllMasks masks;
    writer.property.appAckEnabled = 1;
    writer.property.remoteReaderLimits[0] = writer.property.remoteReaderLimits[1] = 4;
    writer.property.initialVirtualWriters = 2;
    writer.property.maxVirtualWriters = -1;
    ASSERT_TRUE(create());
    auto *manager = static_cast<WriterHistoryRemoteReaderManager *>(h->remoteReaderManager);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(h->ownWriter, 1);
    EXPECT_EQ(manager->skipOwnVirtualWriter, 1);
    LogCapture log;
    auto addAs = [&](const MIGRtpsGuid &guid, uint32_t sn) {
        const MIGRtpsKeyHash k = keyOf(1);
        VEXA_WriterHistory_SampleIdentity original = {guid, {0, sn}};
        uint32_t count = 0;
        void *sample = nullptr;
        now.sec += 1;
        const int rc = harness_.base->addSample(
            harness_.base, &count, &sample, nullptr, nullptr, nullptr, h,
            WRITERHISTORY_ODBC_KIND_WRITE, &k, &now, 0, nullptr, nullptr, nullptr, nullptr,
            &original, nullptr, &now, 0, 1, 0, nullptr);
        if (rc == WRITERHISTORY_RETCODE_OK) lent.push_back(static_cast<WriterHistoryOdbcSample *>(sample));
        return rc;
    };
    MIGRtpsGuid other = writer.guid;
    other.hostId ^= 0xFF;
    ASSERT_ADDED(log, addAs(other, 40));
    EXPECT_EQ(snValue(lent.back()->sn), 1);
    EXPECT_EQ(snValue(lent.back()->virtualSn), 40);
    EXPECT_EQ(h->ownWriter, 1);
    EXPECT_EQ(manager->skipOwnVirtualWriter, 1);
    ASSERT_ADDED(log, addAs(writer.guid, 10));
    EXPECT_EQ(snValue(lent.back()->sn), 10);
    EXPECT_EQ(nextSn(), 11);
    EXPECT_EQ(h->ownWriter, 0);
    EXPECT_EQ(manager->skipOwnVirtualWriter, 0);
    EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"),
              (std::vector<std::string>{"1", "10"}));
    EXPECT_EQ(column("SELECT virtual_sn FROM " + ws() + " ORDER BY sn"),
              (std::vector<std::string>{"40", "10"}));
    EXPECT_HISTORY_INVARIANTS(h);
}

/* A writer whose virtual GUID is not its own GUID: its samples, its own and those written
 * with another writer's identity, are counted under the writer's own GUID and under the
 * original writer's, and a KEEP_LAST replacement takes the replaced sample out of both again,
 * whether the state is kept in memory or in the tables. */
TEST_P(AddTest, AReplacedSampleLeavesTheVirtualWritersItWasCountedIn)
{
    AllMasks masks;
    writer.property.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    writer.property.historyDepth = 1;
    writer.property.virtualWriterInfoEnabled = 1;
    writer.property.initialVirtualWriters = 2;
    writer.property.maxVirtualWriters = -1;
    MIGRtpsGuid virtualGuid = writer.guid;
    virtualGuid.instanceId ^= 0xFF;
    {
        whodbc::Attributes attributes({{"dsn", dsn_},
                                       {"driver_ptr", OdbcFake::instance().pointerText()},
                                       {"in_memory_state", std::to_string(GetParam())}});
        void *handle = nullptr;
        ASSERT_EQ(harness_.base->createHistory(harness_.base, &handle, &writer.property,
                                               &writer.listener, &writer.guid, &virtualGuid,
                                               attributes.get(), harness_.clock, harness_.area),
                  WRITERHISTORY_RETCODE_OK);
        h = static_cast<WriterHistoryOdbc *>(handle);
    }
    auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
    ASSERT_NE(list, nullptr);
    MIGRtpsGuid other = writer.guid;
    other.hostId ^= 0xFF;
    LogCapture log;
    auto write = [&](uint8_t key, const MIGRtpsGuid *guid, uint32_t sn) {
        const MIGRtpsKeyHash k = keyOf(key);
        VEXA_WriterHistory_SampleIdentity original = {guid != nullptr ? *guid : writer.guid,
                                                      {0, sn}};
        uint32_t count = 0;
        void *sample = nullptr;
        now.sec += 1;
        const int rc = harness_.base->addSample(
            harness_.base, &count, &sample, nullptr, nullptr, nullptr, h,
            WRITERHISTORY_ODBC_KIND_WRITE, &k, &now, 0, nullptr, nullptr, nullptr, nullptr,
            guid != nullptr ? &original : nullptr, nullptr, &now, 0, 1, 0, nullptr);
        if (rc != WRITERHISTORY_RETCODE_OK) return rc;
        return giveBack(static_cast<WriterHistoryOdbcSample *>(sample));
    };
    auto countOf = [&](const MIGRtpsGuid &guid) -> int64_t {
        WriterHistoryVirtualWriter *w =
            WriterHistoryVirtualWriterList_findVirtualWriter(list, &guid);
        return w != nullptr ? w->sampleCount : 0;
    };
    ASSERT_ADDED(log, write(1, &other, 40));
    ASSERT_ADDED(log, write(2, nullptr, 0));
    EXPECT_EQ(countOf(writer.guid), 2);
    EXPECT_EQ(countOf(other), 1);
    /* Each write replaces the instance's sample. */
    ASSERT_ADDED(log, write(1, &other, 41));
    ASSERT_ADDED(log, write(2, nullptr, 0));
    ASSERT_ADDED(log, write(1, &other, 42));
    EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"),
              (std::vector<std::string>{"4", "5"}));
    EXPECT_EQ(countOf(writer.guid), 2) << "the replaced samples stay counted for the writer";
    EXPECT_EQ(countOf(other), 1);
    EXPECT_EQ(countOf(virtualGuid), 0);
    EXPECT_FALSE(log.contains("virtual sample")) << log.text();
    EXPECT_HISTORY_INVARIANTS(h);
}

/* A disposal of an instance that lost its row keeps the instance in the table: an unregistered
 * instance whose last stored sample expired while the driver still held it loses its row but
 * not its record, and the disposal registers it again and stores its own row. The instance
 * row comes back with it, so the history is restored from its tables with the instance. */
TEST_P(AddTest, DisposalOfAnInstanceWithoutRowStoresTheInstanceRow)
{
    AllMasks masks;
    ASSERT_TRUE(create());
    LogCapture log;
    const MIGRtpsKeyHash a = keyOf(1);
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    WriterHistoryOdbcSample *held = lent.back();
    ASSERT_EQ(harness_.base->unregisterInstance(harness_.base, h, &a, nullptr, &now), 0);
    const JIXNtpTime lifespan = {10, 0};
    now.sec += 100;
    ASSERT_EQ(harness_.base->setLifespan(harness_.base, h, &lifespan, &now),
              WRITERHISTORY_RETCODE_OK)
        << log.text();
    ASSERT_TRUE(column("SELECT sn FROM " + ws()).empty());
    ASSERT_TRUE(column("SELECT registered FROM " + wi()).empty());
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_DISPOSE, 1));
    EXPECT_EQ(column("SELECT sn FROM " + ws()), std::vector<std::string>{"2"});
    EXPECT_EQ(column("SELECT registered FROM " + wi()), std::vector<std::string>{"1"});
    EXPECT_EQ(column("SELECT disposed FROM " + wi()), std::vector<std::string>{"1"});
    EXPECT_HISTORY_INVARIANTS(h);
    for (WriterHistoryOdbcSample *s : {held, lent.back()}) ASSERT_EQ(giveBack(s), 0);
    lent.clear();
    ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
    h = nullptr;
    ASSERT_TRUE(create()) << log.text();
    EXPECT_EQ(h->sampleCount, 1);
    EXPECT_EQ(h->instanceCount, 1);
    EXPECT_EQ(column("SELECT registered FROM " + wi()), std::vector<std::string>{"1"});
    EXPECT_HISTORY_INVARIANTS(h);
}

/* A marker refused for room leaves the previous marker as it was: with the previous marker
 * still lent, closing the set takes its row away but not its place in the sample count, so a
 * history at its sample limit refuses the new marker. The previous marker keeps its row, and
 * the finished set it ends is still there after a restore. KEEP_LAST (deeper than the sets),
 * which gives the owed previous marker up at the limit; KEEP_ALL refuses the end before. */
TEST_P(AddTest, MarkerRefusedForRoomKeepsThePreviousMarkerRow)
{
    AllMasks masks;
    writer.property.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    writer.property.historyDepth = 100;
    writer.property.maxSamples = 3;
    writer.property.initialSamples = 1;
    ASSERT_TRUE(create());
    LogCapture log;
    ASSERT_EQ(harness_.base->beginCoherentChanges(harness_.base, h), 0);
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    ASSERT_EQ(giveBack(lent[0]), 0);
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0));
    WriterHistoryOdbcSample *marker = lent[1];
    ASSERT_EQ(harness_.base->beginCoherentChanges(harness_.base, h), 0);
    ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    ASSERT_EQ(giveBack(lent[2]), 0);
    EXPECT_RESULT(log, add(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0),
                  WRITERHISTORY_RETCODE_RESOURCE_CONTENTION);
    EXPECT_EQ(h->failed, 0);
    EXPECT_EQ(h->lastCoherentSetEnd, marker);
    EXPECT_EQ(marker->stored, 1);
    EXPECT_EQ(h->sampleCount, 3);
    EXPECT_EQ(nextSn(), 4);
    const auto rows = committed("SELECT sn FROM " + ws() + " ORDER BY sn");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][0].integer, 2);
    EXPECT_HISTORY_INVARIANTS(h);
    ASSERT_EQ(giveBack(marker), 0);
    lent.clear();
    ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
    h = nullptr;
    ASSERT_TRUE(create()) << log.text();
    EXPECT_EQ(column("SELECT sn FROM " + ws() + " WHERE sn < 3 ORDER BY sn"),
              (std::vector<std::string>{"1", "2"}));
    EXPECT_HISTORY_INVARIANTS(h);
}

/* A marker whose add fails at either of its two statements (the new marker's insert, the
 * delete of the previous marker's row, acknowledged so that the end gives it up) leaves the end
 * of the last finished set in the file, also on a checkpointing connection, whose rollback
 * would take the earlier changes since the checkpoint with it: once the history is gone (its
 * connection commits what is pending), the previous marker is the file's only marker, whether
 * it was given back or is still lent, still owed its acknowledgment (the add's one statement
 * then) or not, and the history made again from the file keeps the finished set and drops the
 * open one. */
TEST_P(AddTest, FailedMarkerLeavesThePreviousMarkerRow)
{
    AllMasks masks;
    struct Case {
        const char *name;
        const char *checkpointVolume;
        bool previousLent;
        int failingStatement; /* of the add's statements, from 0 */
        bool previousOwed = false; /* the finished set is not acknowledged */
    };
    const Case cases[] = {
        {"first statement, commit at once", "1", false, 0},
        {"second statement, commit at once", "1", false, 1},
        {"first statement, checkpointing", "3", false, 0},
        {"second statement, checkpointing", "3", false, 1},
        {"first statement, checkpointing, previous lent", "3", true, 0},
        {"second statement, checkpointing, previous lent", "3", true, 1},
        {"first statement, commit at once, previous owed", "1", false, 0, true},
        {"first statement, checkpointing, previous lent and owed", "3", true, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writer.guid.objectId += 0x100;
        ASSERT_TRUE(create({{"checkpoint_volume", c.checkpointVolume}}));
        LogCapture log;
        /* The finished set: the write of SN 1 and its marker, SN 2. */
        ASSERT_EQ(harness_.base->beginCoherentChanges(harness_.base, h), 0);
        ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
        ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0));
        WriterHistoryOdbcSample *previous = nullptr; /* the marker, while lent */
        for (WriterHistoryOdbcSample *s : lent) {
            if (s->kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END && c.previousLent) {
                previous = s;
            } else {
                ASSERT_EQ(giveBack(s), 0);
            }
        }
        lent.clear();
        if (!c.previousOwed) {
            int changed = 0;
            const REDASequenceNumber below = {0, 3};
            ASSERT_EQ(harness_.base->changeFirstNonReclaimableSn(harness_.base, &changed, nullptr,
                                                                 h, 0, nullptr, 0, &below, &now),
                      0);
        }
        /* The open set: the write of SN 3; its marker fails. */
        ASSERT_EQ(harness_.base->beginCoherentChanges(harness_.base, h), 0);
        ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
        log.clear();
        OdbcFake::instance().script(
            {"SQLExecute", "", c.failingStatement, 1, SQL_ERROR, "HY000", 0, "lost"});
        EXPECT_RESULT(log, add(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0),
                      WRITERHISTORY_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("HY000 0 lost")) << log.text();
        EXPECT_EQ(h->failed, 1);
        EXPECT_EQ(snValue(h->nextSn), 4);
        if (previous != nullptr) {
            EXPECT_EQ(h->lastCoherentSetEnd, previous);
            EXPECT_EQ(previous->stored, 1);
        }
        const std::string table = ws();
        lent.clear();
        ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
        h = nullptr;
        const auto rows = committed("SELECT sn, kind FROM " + table + " ORDER BY sn");
        std::vector<std::string> committedRows;
        for (const auto &row : rows)
            committedRows.push_back(std::to_string(row[0].integer) + ":" +
                                    std::to_string(row[1].integer));
        EXPECT_EQ(committedRows, (std::vector<std::string>{"1:0", "2:4", "3:0"}));
        ASSERT_TRUE(create()) << log.text();
        EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"),
                  (std::vector<std::string>{"1", "2"}));
        EXPECT_NE(h->lastCoherentSetEnd, nullptr);
        if (h->lastCoherentSetEnd != nullptr) {
            EXPECT_EQ(snValue(h->lastCoherentSetEnd->sn), 2);
        }
        EXPECT_EQ(nextSn(), 4);
        EXPECT_HISTORY_INVARIANTS(h);
        ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
        h = nullptr;
        OdbcFake::instance().reset(&real_);
    }
}
/* The end of a coherent set that gives the previous set's marker up before any session
 * acknowledged it (a writer no acknowledgment reaches, the driver's reserved1: any other keeps
 * an owed marker) takes the marker out of the counts of what still needs acknowledgment, as any
 * other removal of a counted sample does: the counts stay those of the table's rows, and a
 * history acknowledged to its last SN has nothing left to wait for. Three sets of one write
 * each, nothing acknowledged until the end; volatile and durable. */
TEST_P(AddTest, AGivenUpMarkerLeavesTheCountsOfWhatNeedsAcknowledgment)
{
    AllMasks masks;
    for (const int variant : {0, 1, 2, 3}) {
        const int32_t keep = variant & 1;
        const bool markerLent = (variant & 2) != 0; /* each marker lent across the next end */
        SCOPED_TRACE(std::string(keep ? "durable" : "volatile") +
                     (markerLent ? ", markers lent" : ""));
        writer.guid.objectId += 0x100;
        writer.property.keepAcknowledgedSamples = keep;
        writer.property.reserved1 = 1;
        ASSERT_TRUE(create());
        LogCapture log;
        WriterHistoryOdbcSample *held = nullptr;
        for (int set = 0; set < 3; ++set) {
            ASSERT_EQ(harness_.base->beginCoherentChanges(harness_.base, h), 0);
            ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
            ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0));
            WriterHistoryOdbcSample *marker = lent.back();
            lent.pop_back();
            for (WriterHistoryOdbcSample *s : lent) ASSERT_EQ(giveBack(s), 0);
            lent.clear();
            if (held != nullptr) {
                ASSERT_EQ(giveBack(held), 0);
            }
            held = nullptr;
            if (markerLent) {
                held = marker;
            } else {
                ASSERT_EQ(giveBack(marker), 0);
            }
            EXPECT_HISTORY_INVARIANTS(h) << "after set " << set;
        }
        if (held != nullptr) {
            ASSERT_EQ(giveBack(held), 0);
        }
        /* the writes 1, 3, 5 and the last marker, 6 */
        EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"),
                  (std::vector<std::string>{"1", "3", "5", "6"}));
        /* all of them, and those of the protocol */
        const int32_t sessions[2] = {-1, 0};
        int32_t counts[2] = {-7, -7};
        ASSERT_EQ(harness_.base->getNonReclaimableSamplesCount(harness_.base, counts, h, 2,
                                                               sessions),
                  0);
        EXPECT_EQ(counts[0], 4);
        EXPECT_EQ(counts[1], 4);
        int changed = 0;
        const REDASequenceNumber below = {0, 7};
        ASSERT_EQ(harness_.base->changeFirstNonReclaimableSn(harness_.base, &changed, nullptr, h,
                                                             0, nullptr, 0, &below, &now),
                  0);
        ASSERT_EQ(harness_.base->getNonReclaimableSamplesCount(harness_.base, counts, h, 2,
                                                               sessions),
                  0);
        EXPECT_EQ(counts[0], 0);
        EXPECT_EQ(counts[1], 0);
        EXPECT_HISTORY_INVARIANTS(h);
        ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
        h = nullptr;
    }
}

/* KEEP_LAST replacement in a keyless history passes over the end-of-coherent-set marker: the
 * marker belongs to no instance, so the oldest sample of the single instance is the oldest
 * write, even when the marker is the oldest row of the table. */
TEST_P(AddTest, KeylessKeepLastReplacementLeavesTheMarker)
{
    AllMasks masks;
    writer.property.isKeyless = 1;
    for (VEXA_WriterHistory_SizeAlignment &k : writer.keySizes) k.maxSize = 0;
    writer.property.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    writer.property.historyDepth = 1;
    ASSERT_TRUE(create());
    LogCapture log;
    auto addAndReturn = [&](int32_t kind) {
        const int rc = add(kind, 0);
        if (rc != WRITERHISTORY_RETCODE_OK) return rc;
        return giveBack(lent.back());
    };
    ASSERT_EQ(harness_.base->beginCoherentChanges(harness_.base, h), 0);
    ASSERT_ADDED(log, addAndReturn(WRITERHISTORY_ODBC_KIND_WRITE));
    ASSERT_ADDED(log, addAndReturn(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END));
    WriterHistoryOdbcSample *marker = lent.back();
    ASSERT_ADDED(log, addAndReturn(WRITERHISTORY_ODBC_KIND_WRITE));
    EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"),
              (std::vector<std::string>{"2", "3"}));
    ASSERT_ADDED(log, addAndReturn(WRITERHISTORY_ODBC_KIND_WRITE));
    EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"),
              (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(h->lastCoherentSetEnd, marker);
    EXPECT_EQ(h->sampleCount, 2);
    EXPECT_EQ(h->scratchInstance->sampleCount, 1);
}

/* An add failing at each allocation it makes in turn (sample record, data buffers, cache
 * node, instance record, sample information): a failed add answers no success, consumes no
 * SN, leaves no sample in the cache nor row of its SN, takes no data buffer for good, and
 * leaves the counts agreeing with the tables; the complete add stores its sample. The
 * pools start as small as they come, so that the add grows each one it takes from. */
TEST_P(AddTest, AllocationFailureSweepOfAnAddLeavesNoTrace)
{
    AllMasks masks;
    struct Case {
        const char *name;
        bool keyed;
        int32_t historyKind;
        int32_t kind;
        uint8_t key;
        const char *sampleCacheMax; /* 1: the add evicts the first sample */
    };
    const Case cases[] = {
        {"new instance", true, VEXA_WRITERHISTORY_KEEP_ALL, WRITERHISTORY_ODBC_KIND_WRITE, 2, "32"},
        {"known instance", true, VEXA_WRITERHISTORY_KEEP_ALL, WRITERHISTORY_ODBC_KIND_WRITE, 1,
         "32"},
        {"replacing", true, VEXA_WRITERHISTORY_KEEP_LAST, WRITERHISTORY_ODBC_KIND_WRITE, 1, "32"},
        {"evicting", true, VEXA_WRITERHISTORY_KEEP_ALL, WRITERHISTORY_ODBC_KIND_WRITE, 2, "1"},
        {"dispose", true, VEXA_WRITERHISTORY_KEEP_ALL, WRITERHISTORY_ODBC_KIND_DISPOSE, 1, "32"},
        {"keyless", false, VEXA_WRITERHISTORY_KEEP_ALL, WRITERHISTORY_ODBC_KIND_WRITE, 1, "32"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writer.property.isKeyless = c.keyed ? 0 : 1;
        writer.keySizes[0].maxSize = c.keyed ? 24u : 0u;
        writer.keySizes[1].maxSize = c.keyed ? 12u : 0u;
        writer.property.historyKind = c.historyKind;
        writer.property.initialSamples = 1;
        writer.property.initialInstances = 1;
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep(c.name, 1000, jixtest::SweptThreads::Calling);
             sweep.next();) {
            ASSERT_TRUE(create({{"restore", "0"},
                                {"sample_cache_init_size", "1"},
                                {"sample_cache_max_size", c.sampleCacheMax},
                                {"instance_cache_init_size", "0"}}));
            LogCapture log;
            ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
            /* The first sample's loan goes back: a replacement may remove it. */
            ASSERT_EQ(giveBack(lent.back()), WRITERHISTORY_RETCODE_OK);
            lent.clear();
            const int cached = h->sampleCache.count;
            const int32_t samples = h->sampleCount;
            const int outstanding = writer.allocator.outstanding;
            log.clear();
            sweep.arm();
            const int rc = add(c.kind, c.key);
            const bool complete = sweep.disarm();
            if (complete || rc == WRITERHISTORY_RETCODE_OK) {
                /* Complete, or a failure the add gets over (the sample information's pool
                 * retried after a clean-up, the virtual samples): a whole add either way. */
                EXPECT_EQ(rc, WRITERHISTORY_RETCODE_OK) << log.text();
                EXPECT_EQ(snValue(h->nextSn), 3);
                EXPECT_EQ(h->sampleCount,
                          c.historyKind == VEXA_WRITERHISTORY_KEEP_LAST ? samples : samples + 1);
                EXPECT_EQ(column("SELECT COUNT(*) FROM " + ws() + " WHERE sn = 2"),
                          std::vector<std::string>{"1"});
            } else {
                ++failures;
                EXPECT_EQ(snValue(h->nextSn), 2) << sweep.step();
                EXPECT_LE(h->sampleCache.count, cached) << sweep.step();
                EXPECT_LE(h->sampleCount, samples) << sweep.step();
                EXPECT_LE(writer.allocator.outstanding, outstanding) << sweep.step();
                /* A replaced sample leaves the history, an evicted one only the cache. */
                const bool replacing = c.historyKind == VEXA_WRITERHISTORY_KEEP_LAST;
                const bool evicting = std::string(c.sampleCacheMax) == "1";
                if (!replacing) {
                    EXPECT_EQ(h->sampleCount, samples) << sweep.step();
                }
                if (!replacing && !evicting) {
                    EXPECT_EQ(h->sampleCache.count, cached) << sweep.step();
                    EXPECT_EQ(writer.allocator.outstanding, outstanding) << sweep.step();
                }
                EXPECT_EQ(column("SELECT COUNT(*) FROM " + ws() + " WHERE sn = 2"),
                          std::vector<std::string>{"0"})
                    << sweep.step();
            }
            EXPECT_HISTORY_INVARIANTS(h) << sweep.step();
            lent.clear();
            EXPECT_EQ(whodbc::destroyHistory(harness_, h), 0) << sweep.step();
            h = nullptr;
            EXPECT_EQ(writer.allocator.outstanding, 0) << sweep.step();
            EXPECT_EQ(writer.allocator.created, writer.allocator.deleted) << sweep.step();
        }
        EXPECT_GT(failures, 0);
    }
}

/* A marker whose add made room at the sample limit and then failed at its own row keeps the
 * room made: the oldest acknowledged write is gone from the history and from the file alike,
 * on a connection that commits at once (where the marker's add holds the commit back until
 * its row is in) as on a checkpointing one. The counts match the table after the failure, and
 * the history made again from the file does not bring the removed sample back. */
TEST_P(AddTest, FailedMarkerKeepsTheRoomItMade)
{
    AllMasks masks;
    for (const char *volume : {"1", "3"}) {
        SCOPED_TRACE(std::string("checkpoint_volume ") + volume);
        writer.guid.objectId += 0x100;
        writer.property.maxSamples = 4;
        writer.property.initialSamples = 1;
        ASSERT_TRUE(create({{"checkpoint_volume", volume}}));
        LogCapture log;
        /* The finished set: the write of SN 1 and its marker, SN 2, kept lent so that closing
         * the next set leaves it in the sample count. */
        ASSERT_EQ(harness_.base->beginCoherentChanges(harness_.base, h), 0);
        ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
        ASSERT_EQ(giveBack(lent[0]), 0);
        ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0));
        WriterHistoryOdbcSample *previous = lent[1];
        /* The open set: SN 3 and 4; every sample acknowledged, the history is full. */
        ASSERT_EQ(harness_.base->beginCoherentChanges(harness_.base, h), 0);
        ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 1));
        ASSERT_EQ(giveBack(lent[2]), 0);
        ASSERT_ADDED(log, add(WRITERHISTORY_ODBC_KIND_WRITE, 2));
        ASSERT_EQ(giveBack(lent[3]), 0);
        int changed = 0;
        const REDASequenceNumber below = {0, 5};
        ASSERT_EQ(harness_.base->changeFirstNonReclaimableSn(harness_.base, &changed, nullptr, h, 0,
                                                             nullptr, 0, &below, &now),
                  0);
        /* The marker, SN 5, removes SN 1 for room, then its insert fails. */
        log.clear();
        /* Its statements: the search of the oldest sample, the delete of SN 1, the insert. */
        OdbcFake::instance().script({"SQLExecute", "", 2, 1, SQL_ERROR, "HY000", 0, "lost"});
        EXPECT_RESULT(log, add(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0),
                      WRITERHISTORY_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("insert sample - ODBC: error: HY000 0 lost")) << log.text();
        EXPECT_EQ(h->sampleCount, 3);
        EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"),
                  (std::vector<std::string>{"2", "3", "4"}));
        EXPECT_HISTORY_INVARIANTS(h);
        EXPECT_EQ(h->lastCoherentSetEnd, previous);
        const std::string table = ws();
        lent.clear();
        ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
        h = nullptr;
        std::vector<int64_t> committedSns;
        for (const auto &row : committed("SELECT sn FROM " + table + " ORDER BY sn"))
            committedSns.push_back(row[0].integer);
        EXPECT_EQ(committedSns, (std::vector<int64_t>{2, 3, 4}));
        ASSERT_TRUE(create()) << log.text();
        EXPECT_EQ(column("SELECT sn FROM " + ws() + " ORDER BY sn"), std::vector<std::string>{"2"});
        EXPECT_EQ(nextSn(), 5);
        EXPECT_HISTORY_INVARIANTS(h);
        ASSERT_EQ(whodbc::destroyHistory(harness_, h), 0);
        h = nullptr;
        OdbcFake::instance().reset(&real_);
    }
}
