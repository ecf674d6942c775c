/* The end-of-coherent-set markers of the database history (SQLite, a WAL file per test,
 * in_memory_state 0 and 1), driven side by side with the memory history through the same
 * plug-in slots: a marker that session 0 still owes its acknowledgment stays through the next
 * set's end, so that a reader missing it is repaired rather than told it is gone; the first and
 * last available numbers, the stored samples and the statistics agree between both histories
 * after every step. The tables are checked against the counters after
 * every step. */
#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"

#include "WriterHistoryMemoryTestFixture.h"
#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Writer;

namespace {

/* Both histories of one writer: the memory one of MemoryAckTest, and a database one on its own
 * SQLite file with the same limits. */
class MarkerTest : public MemoryAckTest, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        destroyDatabase();
        MemoryAckTest::TearDown();
    }

    /* Both histories, made again: keep (keepAcknowledgedSamples) and unacknowledged (reserved1,
     * a writer no acknowledgment reaches). */
    void createBoth(int32_t keep, int32_t unacknowledged)
    {
        destroy();
        p_.keepAcknowledgedSamples = keep;
        p_.reserved1 = unacknowledged;
        ASSERT_EQ(0, create());
        createDatabase(keep, unacknowledged);
    }
    /* The database history alone, made again on a new file: maxSamples, and the sample cache's
     * size (-1: the default); of writer w (NULL: writer_db). */
    void createDatabase(int32_t keep, int32_t unacknowledged, int32_t maxSamples = -1,
                        int cacheSize = -1, Writer *w = nullptr)
    {
        Writer &writer = w != nullptr ? *w : writer_db;
        static int counter = 0;
        dsn_ = sources_.addSqlite("marker" + std::to_string(++counter));
        writer.property.keepAcknowledgedSamples = keep;
        writer.property.reserved1 = unacknowledged;
        writer.property.maxSamplesPerInstance = -1;
        writer.property.maxSamples = maxSamples;
        writer.property.historyKind = historyKind_;
        writer.property.historyDepth = historyKind_ == VEXA_WRITERHISTORY_KEEP_LAST ? 100 : 1;
        if (maxSamples != -1) writer.property.initialSamples = 1;
        whodbc::Pairs more;
        if (cacheSize != -1) more.push_back({"sample_cache_max_size", std::to_string(cacheSize)});
        openDatabase(writer, "0", more);
    }
    /* The database history of writer made again from the file it left. */
    void reopenDatabase(Writer &writer) { openDatabase(writer, "1", {}); }
    void openDatabase(Writer &writer, const char *restore, const whodbc::Pairs &more)
    {
        destroyDatabase();
        whodbc::Pairs pairs = {
            {"dsn", dsn_}, {"restore", restore}, {"in_memory_state", std::to_string(GetParam())}};
        pairs.insert(pairs.end(), more.begin(), more.end());
        LogCapture log;
        ASSERT_EQ(whodbc::createHistory(harness_, writer, pairs, &db_), WRITERHISTORY_RETCODE_OK)
            << log.text();
    }
    void destroyDatabase()
    {
        if (db_ != nullptr) {
            EXPECT_EQ(whodbc::destroyHistory(harness_, db_), 0);
        }
        db_ = nullptr;
    }

    /* One add to the database history, its loan given back. */
    int addDatabase(int32_t kind, uint8_t k)
    {
        const MIGRtpsKeyHash kh = key(k);
        uint32_t count = 0;
        void *sample = nullptr;
        const int rc = harness_.base->addSample(
            harness_.base, &count, &sample, nullptr, nullptr, nullptr, db_, kind,
            kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END ? nullptr : &kh, nullptr, 0, nullptr,
            nullptr, nullptr, nullptr, nullptr, nullptr, &dbNow_, 0, 1, 0, nullptr);
        dbNow_.sec += 1;
        if (rc == WRITERHISTORY_RETCODE_OK && sample != nullptr) {
            int changed = 0;
            EXPECT_EQ(
                0, harness_.base->returnSampleLoan(harness_.base, &changed, db_, sample, &dbNow_));
        }
        return rc;
    }

    /* A set of one write of instance 1, in both histories. */
    void writeSet()
    {
        ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
        ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, add(0, WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET));
        LogCapture log;
        ASSERT_EQ(0, harness_.base->beginCoherentChanges(harness_.base, db_));
        ASSERT_EQ(0, addDatabase(WRITERHISTORY_ODBC_KIND_WRITE, 1)) << log.text();
        ASSERT_EQ(0, addDatabase(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0)) << log.text();
    }

    /* A set of one write of instance 1 in the database history alone. */
    void writeDatabaseSet()
    {
        LogCapture log;
        ASSERT_EQ(0, harness_.base->beginCoherentChanges(harness_.base, db_));
        ASSERT_EQ(0, addDatabase(WRITERHISTORY_ODBC_KIND_WRITE, 1)) << log.text();
        ASSERT_EQ(0, addDatabase(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0)) << log.text();
    }

    /* Session 0 acknowledges everything below `below`, in both histories. */
    void ackBoth(int64_t below)
    {
        int changed = 0;
        ASSERT_EQ(0, ack(0, below, &changed));
        ackDatabase(below);
    }
    /* Returns: the changed flag the acknowledgment reported. */
    int ackDatabase(int64_t below)
    {
        int changed = 0;
        const REDASequenceNumber sn = snOf(below);
        EXPECT_EQ(0, harness_.base->changeFirstNonReclaimableSn(harness_.base, &changed, nullptr,
                                                                db_, 0, nullptr, 0, &sn, &dbNow_));
        return changed;
    }

    static int64_t snValueOf(const WriterHistoryOdbcSample *s)
    {
        return s == nullptr ? -1 : sn64(s->sn);
    }

    std::vector<int64_t> databaseSns()
    {
        std::vector<int64_t> out;
        for (const std::string &v : whodbc::query(
                 db_, "SELECT sn FROM WS" + std::string(db_->tableSuffix) + " ORDER BY sn"))
            out.push_back(std::stoll(v));
        return out;
    }

    /* What a reader is told of a history: its first and last available numbers. */
    struct Seen {
        int64_t first = -9, last = -9;
    };
    Seen seen(VEXA_WriterHistory_Plugin *plugin, void *history)
    {
        Seen s;
        const int32_t ids[1] = {0};
        REDASequenceNumber first = {}, virtualFirst = {}, last = {};
        EXPECT_EQ(0, plugin->getFirstAvailableSn(plugin, &first, &virtualFirst, history, 1, ids));
        EXPECT_EQ(0, plugin->getLastAvailableSn(plugin, &last, history, 1, ids));
        s.first = sn64(first);
        s.last = sn64(last);
        return s;
    }

    /* Both histories after a step: the same samples, the same numbers. The memory history's
     * statistics and counts of what needs acknowledgment take the writes only, the database's
     * its rows, markers too (the invariants hold those to the table). */
    void compare(const std::vector<int64_t> &expected, const std::string &step)
    {
        SCOPED_TRACE(step);
        check();
        EXPECT_HISTORY_INVARIANTS(db_);
        EXPECT_EQ(expected, entrySns());
        EXPECT_EQ(expected, databaseSns());
        const Seen m = seen(plugin_, h_);
        const Seen d = seen(harness_.base, db_);
        EXPECT_EQ(m.first, d.first);
        EXPECT_EQ(m.last, d.last);
        VEXA_WriterHistory_Statistics ms = {}, ds = {};
        EXPECT_EQ(0, plugin_->getStatistics(plugin_, &ms, h_));
        EXPECT_EQ(0, harness_.base->getStatistics(harness_.base, &ds, db_));
        const std::vector<std::string> writes = whodbc::query(
            db_, "SELECT COUNT(*) FROM WS" + std::string(db_->tableSuffix) + " WHERE kind <> " +
                     std::to_string(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END));
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(ms.sampleCount, std::stoi(writes[0]));
        EXPECT_EQ(ds.sampleCount, static_cast<int32_t>(expected.size()));
    }

    OdbcDataSources sources_;
    Harness harness_;
    Writer writer_db;
    WriterHistoryOdbc *db_ = nullptr;
    std::string dsn_;
    JIXNtpTime dbNow_ = {100, 0};
    /* the database history's kind (KEEP_LAST with a depth no test reaches) */
    int32_t historyKind_ = VEXA_WRITERHISTORY_KEEP_ALL;
};

INSTANTIATE_TEST_SUITE_P(InMemoryState, MarkerTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param ? std::string("InMemory") : std::string("Tables");
                         });

}  // namespace

/* The end of a coherent set keeps the previous set's marker while session 0 still owes its
 * acknowledgment, in both histories alike: the first available number stays at it. An
 * acknowledged previous marker goes at the next end as before, also when acknowledged samples
 * are kept, and so does an owed one of a writer that no acknowledgment reaches. Three sets of
 * one write each (SNs 1 to 6, markers 2, 4, 6), with acknowledgments in between. */
TEST_P(MarkerTest, TheNextEndKeepsAnUnacknowledgedMarkerInBothHistories)
{
    struct Step {
        int64_t ackBelow;              /* 0: none before the set */
        std::vector<int64_t> afterEnd; /* samples after the set's end */
    };
    struct Case {
        const char *name;
        int32_t keepAcknowledged;
        Step steps[3];
        std::vector<int64_t> afterLastAck; /* after everything is acknowledged */
        int32_t unacknowledged = 0;
    } cases[] = {
        /* sample 1 acknowledged, marker 2 not: it stays through set 2's end */
        {"volatile, marker owed", 0, {{0, {1, 2}}, {2, {2, 3, 4}}, {4, {4, 5, 6}}}, {}},
        {"volatile, marker acknowledged", 0, {{0, {1, 2}}, {3, {3, 4}}, {5, {5, 6}}}, {}},
        {"kept, marker acknowledged",
         1,
         {{0, {1, 2}}, {3, {1, 3, 4}}, {5, {1, 3, 5, 6}}},
         {1, 3, 5, 6}},
        {"kept, marker owed",
         1,
         {{0, {1, 2}}, {2, {1, 2, 3, 4}}, {4, {1, 3, 4, 5, 6}}},
         {1, 3, 4, 5, 6}},
        /* nothing acknowledged before the ends: every marker stays */
        {"kept, nothing acknowledged",
         1,
         {{0, {1, 2}}, {0, {1, 2, 3, 4}}, {0, {1, 2, 3, 4, 5, 6}}},
         {1, 2, 3, 4, 5, 6}},
        /* a writer nobody acknowledges owes no marker: the old one goes */
        {"unacknowledged writer", 0, {{0, {1, 2}}, {0, {1, 3, 4}}, {0, {1, 3, 5, 6}}}, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        createBoth(c.keepAcknowledged, c.unacknowledged);
        if (HasFatalFailure()) return;
        int set = 0;
        for (const Step &s : c.steps) {
            ++set;
            if (s.ackBelow != 0) ackBoth(s.ackBelow);
            writeSet();
            if (HasFatalFailure()) return;
            compare(s.afterEnd, "after set " + std::to_string(set));
        }
        ackBoth(7);
        compare(c.afterLastAck, "everything acknowledged");
    }
}

/* The database history counts its markers among its samples, so a kept marker takes room: when
 * the limit leaves none for both markers and nothing can be removed, a KEEP_LAST history gives
 * the owed previous marker up as it did before (the end does not fail for it; KEEP_ALL refuses
 * the end, see below); room an acknowledged sample frees is taken first. An owed marker stays
 * cached, so the markers kept for their readers fill no more than half the sample cache: past
 * that the previous one goes too. While it stays, the marker is found for a repair. Durable,
 * KEEP_LAST deeper than the sets, nothing acknowledged unless the row says. */
TEST_P(MarkerTest, AnOwedMarkerGivesWayOnlyWhereItWouldTakeTheRoomOfTheWrites)
{
    historyKind_ = VEXA_WRITERHISTORY_KEEP_LAST;
    struct Case {
        const char *name;
        int32_t maxSamples;
        int cacheSize;
        int64_t ackBelow; /* before the second set; 0 none */
        int sets;
        std::vector<int64_t> after;
    } cases[] = {
        {"no room, nothing acknowledged", 3, -1, 0, 2, {1, 3, 4}},
        {"room from an acknowledged write", 3, -1, 2, 2, {2, 3, 4}},
        {"room to spare", 5, -1, 0, 2, {1, 2, 3, 4}},
        /* a cache of 4: two markers kept, the third set's end gives up the previous */
        {"a small sample cache", -1, 4, 0, 4, {1, 2, 3, 4, 5, 7, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        createDatabase(1, 0, c.maxSamples, c.cacheSize);
        if (HasFatalFailure()) return;
        for (int set = 0; set < c.sets; ++set) {
            if (set == 1 && c.ackBelow != 0) ackDatabase(c.ackBelow);
            writeDatabaseSet();
            if (HasFatalFailure()) return;
            EXPECT_HISTORY_INVARIANTS(db_) << "after set " << set + 1;
        }
        EXPECT_EQ(c.after, databaseSns());
        EXPECT_EQ(db_->failed, 0);
        EXPECT_EQ(snValueOf(db_->lastCoherentSetEnd), 2 * c.sets);
        /* every marker still there is found for a repair */
        for (const int64_t sn : c.after) {
            if (sn % 2 != 0) continue;
            void *out = nullptr;
            REDASequenceNumber a = {}, b = {}, d = {}, e = {};
            const REDASequenceNumber requested = snOf(sn);
            ASSERT_EQ(0, harness_.base->findSample(harness_.base, &out, &a, &b, &d, &e, db_, 0,
                                                   &requested, nullptr, &dbNow_))
                << "SN " << sn;
            ASSERT_NE(out, nullptr) << "SN " << sn;
            const auto *found = static_cast<WriterHistoryOdbcSample *>(out);
            EXPECT_EQ(found->kind, WRITERHISTORY_ODBC_KIND_COHERENT_SET_END) << "SN " << sn;
            EXPECT_EQ(sn64(found->sn), sn);
            int changed = 0;
            EXPECT_EQ(0,
                      harness_.base->returnSampleLoan(harness_.base, &changed, db_, out, &dbNow_));
        }
        EXPECT_HISTORY_INVARIANTS(db_);
    }
}

/* A marker whose record left the cache (one kept past its next end, acknowledged since, and
 * evicted by later writes) and is read back from its row for a repair leaves the cache again as
 * a sample does: only the last set's marker and the owed kept ones stay. Rounds of two sets,
 * the second end keeping the first set's marker for its reader, then everything acknowledged
 * and six writes outside any set; every marker row is then read back, and the history still
 * takes writes. Durable, a sample cache of four. */
TEST_P(MarkerTest, AMarkerReadBackFromItsRowLeavesTheCacheAsASampleDoes)
{
    createDatabase(1, 0, -1, 4);
    if (HasFatalFailure()) return;
    LogCapture log;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeDatabaseSet();
        writeDatabaseSet();
        if (HasFatalFailure()) return;
        ackDatabase(sn64(db_->nextSn));
        for (int i = 0; i < 6; ++i) ASSERT_EQ(0, addDatabase(WRITERHISTORY_ODBC_KIND_WRITE, 1));
        EXPECT_HISTORY_INVARIANTS(db_);
    }
    const std::vector<std::string> markers = whodbc::query(
        db_, "SELECT sn FROM WS" + std::string(db_->tableSuffix) + " WHERE kind = " +
                 std::to_string(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END) + " ORDER BY sn");
    /* (with in-memory state the records keep their acknowledgment in the thresholds, not in
     * their state: the next end gives each kept marker up while it is still cached) */
    if (GetParam() == 0) {
        EXPECT_GT(markers.size(), 4u) << "more markers than the cache holds";
    }
    for (const std::string &text : markers) {
        void *out = nullptr;
        REDASequenceNumber a = {}, b = {}, d = {}, e = {};
        const REDASequenceNumber requested = snOf(std::stoll(text));
        ASSERT_EQ(0, harness_.base->findSample(harness_.base, &out, &a, &b, &d, &e, db_, 0,
                                               &requested, nullptr, &dbNow_))
            << "SN " << text << "\n"
            << log.text();
        ASSERT_NE(out, nullptr) << "SN " << text;
        int changed = 0;
        EXPECT_EQ(0, harness_.base->returnSampleLoan(harness_.base, &changed, db_, out, &dbNow_));
    }
    EXPECT_EQ(0, addDatabase(WRITERHISTORY_ODBC_KIND_WRITE, 1)) << log.text();
    EXPECT_LE(db_->sampleCache.count, 4);
    EXPECT_HISTORY_INVARIANTS(db_);
}

/* A restore reads every marker row the file holds: the newest ends the last set, an older one
 * kept for a reader stays as the other samples of its set stay, acknowledged from then on as
 * every restored sample is, so that a reader joining later still gets every set whole; the
 * counts (a keyless writer's single instance holds no marker) agree with the table. An
 * unfinished set is dropped as before, and the next end gives up the restored last marker.
 * Two sets, nothing acknowledged (markers 2 and 4 in the file), then the write 5 of a set
 * never ended. */
TEST_P(MarkerTest, ARestoreKeepsEveryStoredMarker)
{
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        Writer writer(keyed);
        createDatabase(1, 0, -1, -1, &writer);
        if (HasFatalFailure()) return;
        writeDatabaseSet();
        writeDatabaseSet();
        ASSERT_EQ(0, harness_.base->beginCoherentChanges(harness_.base, db_));
        ASSERT_EQ(0, addDatabase(WRITERHISTORY_ODBC_KIND_WRITE, 1));
        EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5}), databaseSns());
        reopenDatabase(writer);
        if (HasFatalFailure()) return;
        EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4}), databaseSns());
        EXPECT_EQ(snValueOf(db_->lastCoherentSetEnd), 4);
        EXPECT_HISTORY_INVARIANTS(db_);
        const Seen restored = seen(harness_.base, db_);
        EXPECT_EQ(restored.first, 1);
        EXPECT_EQ(restored.last, 4);
        /* SN 5 was consumed by the life before */
        writeDatabaseSet();
        if (HasFatalFailure()) return;
        EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 6, 7}), databaseSns());
        EXPECT_HISTORY_INVARIANTS(db_);
        destroyDatabase();
    }
}

/* A repair that reads old samples back while it holds the loans of the ones before finds the
 * sample cache holding only records that may not go (the last set's marker, the kept markers
 * still owed, the lent samples): the read-back is refused cleanly (no fatal log, the history
 * not failed) and, once the repair gives its loans back, the same read-back succeeds. Durable,
 * KEEP_LAST deeper than the sets (KEEP_ALL would refuse the fourth end), nothing acknowledged, a
 * sample cache of four; four sets leave markers 2 and 4 kept and 8 the last set's, and a repair
 * of writes 1, 3 and 5 lends each until the end. */
TEST_P(MarkerTest, ARepairReadBackIntoACacheOfRecordsThatMayNotGoIsRefusedAndRetried)
{
    historyKind_ = VEXA_WRITERHISTORY_KEEP_LAST;
    createDatabase(1, 0, -1, 4);
    if (HasFatalFailure()) return;
    for (int set = 0; set < 4; ++set) writeDatabaseSet();
    if (HasFatalFailure()) return;
    ASSERT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5, 7, 8}), databaseSns());
    auto find = [this](int64_t sn, void **out) {
        REDASequenceNumber a = {}, b = {}, d = {}, e = {};
        const REDASequenceNumber requested = snOf(sn);
        return harness_.base->findSample(harness_.base, out, &a, &b, &d, &e, db_, 0, &requested,
                                         nullptr, &dbNow_);
    };
    std::vector<void *> lent;
    int refusedAt = -1;
    {
        LogCapture log;
        for (const int64_t sn : {1, 3, 5}) {
            void *out = nullptr;
            const int rc = find(sn, &out);
            if (rc != WRITERHISTORY_RETCODE_OK) {
                EXPECT_EQ(rc, WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) << "SN " << sn;
                EXPECT_EQ(out, nullptr);
                refusedAt = static_cast<int>(sn);
                break;
            }
            ASSERT_NE(out, nullptr) << "SN " << sn;
            lent.push_back(out);
        }
        EXPECT_EQ(refusedAt, 3) << "the cache holds 2, 4, 8 and the loan of 1";
        EXPECT_FALSE(log.contains("FATAL")) << log.text();
        EXPECT_EQ(db_->failed, 0);
    }
    for (void *out : lent) {
        int changed = 0;
        EXPECT_EQ(0, harness_.base->returnSampleLoan(harness_.base, &changed, db_, out, &dbNow_));
    }
    /* the writer's retry, its loans given back, finds room */
    for (const int64_t sn : {3, 5}) {
        LogCapture log;
        void *out = nullptr;
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, find(sn, &out)) << "SN " << sn << "\n" << log.text();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(sn64(static_cast<WriterHistoryOdbcSample *>(out)->sn), sn);
        int changed = 0;
        EXPECT_EQ(0, harness_.base->returnSampleLoan(harness_.base, &changed, db_, out, &dbNow_));
    }
    EXPECT_EQ(0, addDatabase(WRITERHISTORY_ODBC_KIND_WRITE, 1));
    EXPECT_LE(db_->sampleCache.count, 4);
    EXPECT_HISTORY_INVARIANTS(db_);
}

/* A KEEP_ALL history gives up no marker a reader still owes, as it gives up no sample: where
 * the sample limit leaves no room for both markers, or the markers kept would fill more than
 * half the sample cache, the set's end is refused as a full history (a warning), which the
 * writer waits out, nothing in the table or the counts changes, the set stays open, the
 * reader's acknowledgment of what it owed reports the room, and the same end then succeeds. Under KEEP_LAST, which gives up owed samples at its depth, the previous marker
 * still goes. Durable, nothing acknowledged before the refused end. */
TEST_P(MarkerTest, AKeepAllEndThatWouldGiveUpAnOwedMarkerIsRefusedUntilItIsAcknowledged)
{
    struct Case {
        const char *name;
        int32_t kind;
        int32_t maxSamples;
        int cacheSize;
        int sets; /* the last one's end is the one at the edge */
        int refused; /* the end's result, 0 when it succeeds */
        std::vector<int64_t> atTheEdge;
        int64_t ackBelow; /* then the retried end, for a refused one */
        std::vector<int64_t> afterRetry;
    } cases[] = {
        {"the sample limit",
         VEXA_WRITERHISTORY_KEEP_ALL,
         3,
         -1,
         2,
         WRITERHISTORY_RETCODE_FULL,
         {1, 2, 3},
         2,
         {2, 3, 4}},
        {"half the sample cache",
         VEXA_WRITERHISTORY_KEEP_ALL,
         -1,
         4,
         4,
         WRITERHISTORY_RETCODE_FULL,
         {1, 2, 3, 4, 5, 6, 7},
         3,
         {1, 3, 4, 5, 6, 7, 8}},
        {"the sample limit, KEEP_LAST",
         VEXA_WRITERHISTORY_KEEP_LAST,
         3,
         -1,
         2,
         0,
         {1, 3, 4},
         0,
         {}},
        {"half the sample cache, KEEP_LAST",
         VEXA_WRITERHISTORY_KEEP_LAST,
         -1,
         4,
         4,
         0,
         {1, 2, 3, 4, 5, 7, 8},
         0,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        historyKind_ = c.kind;
        createDatabase(1, 0, c.maxSamples, c.cacheSize);
        if (HasFatalFailure()) return;
        for (int set = 1; set < c.sets; ++set) writeDatabaseSet();
        if (HasFatalFailure()) return;
        ASSERT_EQ(0, harness_.base->beginCoherentChanges(harness_.base, db_));
        ASSERT_EQ(0, addDatabase(WRITERHISTORY_ODBC_KIND_WRITE, 1));
        const int64_t previousEnd = snValueOf(db_->lastCoherentSetEnd);
        const int32_t held = db_->heldMarkers;
        {
            LogCapture log;
            EXPECT_EQ(c.refused, addDatabase(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0));
            EXPECT_FALSE(log.contains("FATAL")) << log.text();
        }
        EXPECT_EQ(c.atTheEdge, databaseSns());
        EXPECT_EQ(db_->failed, 0);
        EXPECT_HISTORY_INVARIANTS(db_);
        if (c.refused == 0) {
            EXPECT_EQ(snValueOf(db_->lastCoherentSetEnd), 2 * c.sets);
            continue;
        }
        EXPECT_EQ(snValueOf(db_->lastCoherentSetEnd), previousEnd);
        EXPECT_EQ(db_->heldMarkers, held);
        EXPECT_EQ(db_->coherentSetOpen, 1) << "the refused end leaves its set open";
        /* the end waits for this acknowledgment: it reports the room */
        EXPECT_EQ(ackDatabase(c.ackBelow), 1);
        {
            LogCapture log;
            ASSERT_EQ(0, addDatabase(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0)) << log.text();
        }
        EXPECT_EQ(c.afterRetry, databaseSns());
        EXPECT_EQ(snValueOf(db_->lastCoherentSetEnd), 2 * c.sets);
        EXPECT_EQ(db_->failed, 0);
        EXPECT_HISTORY_INVARIANTS(db_);
    }
}

/* The markers kept for their readers fill at most half the sample cache and always leave
 * room, beside them and the last set's marker, for the next add and one read-back for a
 * repair: a cache full of records that may not go would make the next write wait for a
 * loan to come back, and refuse a repair that holds no loan, which then ends, for as long
 * as the kept markers wait for their reader. Sets of one write, nothing
 * acknowledged, more sets than the cache holds; then the first write, long evicted, is read
 * back. KEEP_LAST deeper than the sets, which keeps on ending sets at the bound. */
TEST_P(MarkerTest, TheKeptMarkersLeaveARepairRoomForOneReadBack)
{
    historyKind_ = VEXA_WRITERHISTORY_KEEP_LAST;
    struct Case {
        int cacheSize;
        int32_t held; /* the markers kept at the bound */
    } cases[] = {{2, 0}, {3, 1}, {4, 2}, {32, 16}};
    for (const Case &c : cases) {
        const int cacheSize = c.cacheSize;
        SCOPED_TRACE("a sample cache of " + std::to_string(cacheSize));
        createDatabase(1, 0, -1, cacheSize);
        if (HasFatalFailure()) return;
        for (int set = 0; set < cacheSize + 2; ++set) writeDatabaseSet();
        if (HasFatalFailure()) return;
        EXPECT_EQ(db_->heldMarkers, c.held);
        EXPECT_EQ(db_->failed, 0);
        void *out = nullptr;
        REDASequenceNumber a = {}, b = {}, d = {}, e = {};
        const REDASequenceNumber first = snOf(1);
        LogCapture log;
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                  harness_.base->findSample(harness_.base, &out, &a, &b, &d, &e, db_, 0, &first,
                                            nullptr, &dbNow_))
            << log.text();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(sn64(static_cast<WriterHistoryOdbcSample *>(out)->sn), 1);
        int changed = 0;
        EXPECT_EQ(0, harness_.base->returnSampleLoan(harness_.base, &changed, db_, out, &dbNow_));
        EXPECT_HISTORY_INVARIANTS(db_);
    }
}

/* A write that finds the sample cache holding only records that may not go (the samples on
 * loan, the last set's marker, the markers kept for their readers) is refused as contention
 * with nothing changed, not failed as an error that leaves the history refusing every
 * operation from then on: the writer waits for the room, and the first loan given back,
 * though its sample is not acknowledged, reports it (the later ones do not); then the same
 * write succeeds.
 * Durable, nothing acknowledged, a sample cache of four: four writes kept on loan; or three
 * sets (markers 2 and 4 kept, 6 the last) and one write kept on loan. */
TEST_P(MarkerTest, AWriteBesideACacheOfRecordsThatMayNotGoIsRefusedNotFatal)
{
    for (const int sets : {0, 3}) {
        SCOPED_TRACE(std::to_string(sets) + " sets before the writes");
        createDatabase(1, 0, -1, 4);
        if (HasFatalFailure()) return;
        for (int set = 0; set < sets; ++set) writeDatabaseSet();
        if (HasFatalFailure()) return;
        std::vector<void *> lent;
        auto write = [&](void **sample) {
            const MIGRtpsKeyHash kh = key(1);
            uint32_t count = 0;
            const int rc = harness_.base->addSample(
                harness_.base, &count, sample, nullptr, nullptr, nullptr, db_,
                WRITERHISTORY_ODBC_KIND_WRITE, &kh, nullptr, 0, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, &dbNow_, 0, 1, 0, nullptr);
            dbNow_.sec += 1;
            return rc;
        };
        LogCapture log;
        const int64_t nextBefore = sn64(db_->nextSn);
        for (int i = 0; i < 4 - (sets > 0 ? 3 : 0); ++i) {
            void *sample = nullptr;
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, write(&sample)) << log.text();
            lent.push_back(sample);
        }
        const std::vector<int64_t> before = databaseSns();
        void *refused = nullptr;
        EXPECT_EQ(WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, write(&refused));
        EXPECT_EQ(refused, nullptr);
        EXPECT_FALSE(log.contains("FATAL")) << log.text();
        EXPECT_EQ(db_->failed, 0);
        EXPECT_EQ(before, databaseSns());
        EXPECT_EQ(sn64(db_->nextSn), nextBefore + static_cast<int64_t>(lent.size()));
        EXPECT_HISTORY_INVARIANTS(db_);
        for (size_t i = 0; i < lent.size(); ++i) {
            int changed = -1;
            EXPECT_EQ(
                0, harness_.base->returnSampleLoan(harness_.base, &changed, db_, lent[i], &dbNow_));
            EXPECT_EQ(changed, i == 0 ? 1 : 0) << "loan " << i;
        }
        void *sample = nullptr;
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, write(&sample)) << log.text();
        int changed = 0;
        EXPECT_EQ(0,
                  harness_.base->returnSampleLoan(harness_.base, &changed, db_, sample, &dbNow_));
        EXPECT_EQ(db_->failed, 0);
        EXPECT_EQ(sn64(db_->nextSn), nextBefore + static_cast<int64_t>(lent.size()) + 1);
        EXPECT_HISTORY_INVARIANTS(db_);
    }
}
