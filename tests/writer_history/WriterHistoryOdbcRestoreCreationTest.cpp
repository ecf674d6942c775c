/* Re-creation of a database history over the rows an earlier one left:
 * crypto tokens, instances, numbering and samples come back in either
 * in-memory mode, the end of the last coherent set on SQLite and on the
 * private PostgreSQL server, durable subscriptions with their acknowledged
 * state, and the numbers of rows that left are not given again. */
#include "WriterHistoryOdbcRestoreFixture.h"

namespace {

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
