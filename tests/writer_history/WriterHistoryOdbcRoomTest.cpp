/* Making room in the database history on SQLite (a WAL file per test): the lifespan prune
 * alone, the scan of the oldest samples over gaps, a non-reclaimable sample and a lent one,
 * with and without in-memory state (samples written through the add slot); and the instance
 * replacement by kind, with ties, empty searches and a refused onReplaceInstance (instances
 * staged in the tables). The counters are compared with the tables after each step. */
#include "writer_history/WriterHistoryOdbcRoom.h"

#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcExpiry.h"
#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;
using Sns = std::vector<int64_t>;

constexpr int OK = WRITERHISTORY_RETCODE_OK;
constexpr int NO_ROOM = WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;

MIGRtpsKeyHash keyOf(uint8_t n) { return whodbc::taggedKey(0xB0, n); }

/* The keys the listener was asked to replace; refuse: its answer. */
struct ReplaceLog {
    std::vector<uint8_t> keys;
    int refuse = 0;
};
ReplaceLog g_replaced;

int onReplaceInstance(VEXA_WriterHistory_Listener *, const MIGRtpsKeyHash *key)
{
    g_replaced.keys.push_back(key->value[15]);
    return g_replaced.refuse;
}

struct Room {
    Room(bool keyed, int inMemoryState,
         const std::function<void(VEXA_WriterHistory_Property &)> &tweak = nullptr,
         const Pairs &extra = {})
            : writer(keyed)
    {
        static int serial = 0;
        name = "room" + std::to_string(++serial);
        dsn = sources.addSqlite(name);
        writer.property.maxSamplesPerInstance = -1;
        writer.listener.onReplaceInstance = onReplaceInstance;
        if (tweak) tweak(writer.property);
        Pairs pairs = {{"dsn", dsn}, {"in_memory_state", std::to_string(inMemoryState)}};
        pairs.insert(pairs.end(), extra.begin(), extra.end());
        EXPECT_EQ(whodbc::createHistory(harness, writer, pairs, &h), OK);
        if (h != nullptr) {
            ws = std::string("WS") + h->tableSuffix;
            wi = std::string("WI") + h->tableSuffix;
        }
        g_replaced = ReplaceLog();
    }
    ~Room()
    {
        for (WriterHistoryOdbcSample *s : lent) giveBack(s);
        if (h != nullptr) {
            EXPECT_EQ(whodbc::destroyHistory(harness, h), OK);
        }
    }

    /* A write through the add slot at now (seconds); keep: the loan is kept. */
    void write(int32_t seconds, uint8_t key = 1, bool keep = false)
    {
        const MIGRtpsKeyHash k = keyOf(key);
        add(seconds, WRITERHISTORY_ODBC_KIND_WRITE, &k, keep);
    }
    /* A sample of kind through the add slot at now (seconds), of key (none when NULL);
     * keep: the loan is kept. */
    void add(int32_t seconds, int32_t kind, const MIGRtpsKeyHash *key, bool keep = false)
    {
        const JIXNtpTime now = {seconds, 0};
        uint32_t count = 0;
        void *sample = nullptr;
        REDASequenceNumber first{};
        ASSERT_EQ(harness.base->addSample(harness.base, &count, &sample, nullptr, &first, nullptr,
                                          h, kind, key, &now, 0, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, &now, 0, 1, 0, nullptr),
                  OK);
        ASSERT_EQ(count, 1u);
        auto *s = static_cast<WriterHistoryOdbcSample *>(sample);
        if (keep)
            lent.push_back(s);
        else
            giveBack(s);
    }
    void giveBack(WriterHistoryOdbcSample *s)
    {
        int changed = 0;
        const JIXNtpTime now = {0, 0};
        EXPECT_EQ(harness.base->returnSampleLoan(harness.base, &changed, h, s, &now), OK);
    }
    /* Protocol acknowledgment of every SN below sn. */
    void acknowledge(uint32_t sn)
    {
        int changed = 0;
        const REDASequenceNumber below = {0, sn};
        const JIXNtpTime now = {1, 0};
        EXPECT_EQ(harness.base->changeFirstNonReclaimableSn(harness.base, &changed, nullptr, h, 0,
                                                            nullptr, 0, &below, &now),
                  OK);
    }
    int createResources(int32_t seconds, int instance, int sample, int replace = 0)
    {
        const JIXNtpTime now = {seconds, 0};
        EXPECT_EQ(WriterHistoryOdbcExpiry_storeCurrentTime(h, &now, "test"), 1);
        return WriterHistoryOdbcPlugin_createResources(h, instance, sample, replace, replace);
    }
    Sns sns() { return whodbc::invariants::integers(h, "SELECT sn FROM " + ws + " ORDER BY sn"); }
    uint32_t scanStart() const { return h->lastFirstAvailableSn.low; }

    OdbcDataSources sources;
    std::string name, dsn, ws, wi;
    Harness harness;
    Writer writer;
    WriterHistoryOdbc *h = nullptr;
    std::vector<WriterHistoryOdbcSample *> lent;
};

class RoomTest : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(InMemoryState, RoomTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param ? std::string("InMemory") : std::string("Tables");
                         });

}  // namespace

/* A sample request is met by the lifespan prune alone; the scan does not run. Without
 * anything expired, unacknowledged samples stay and the request fails without a message of
 * its own, the scan start having moved past the SNs that had no row. */
TEST_P(RoomTest, LifespanAloneThenTheScanStopsAtTheFirstSampleThatMustStay)
{
    AllMasks masks;
    Room r(false, GetParam(), [](VEXA_WriterHistory_Property &p) { p.lifespan = {10, 0}; });
    ASSERT_NE(r.h, nullptr);
    r.write(100);
    r.write(101);
    r.write(102);
    ASSERT_HISTORY_INVARIANTS(r.h);
    EXPECT_EQ(r.scanStart(), 1u);
    EXPECT_EQ(r.createResources(111, 0, 1), OK);
    EXPECT_EQ(r.sns(), Sns({3}));
    EXPECT_EQ(r.scanStart(), 1u) << "the scan did not run";
    EXPECT_HISTORY_INVARIANTS(r.h);
    {
        LogCapture log;
        EXPECT_EQ(r.createResources(111, 0, 1), NO_ROOM);
        EXPECT_FALSE(log.contains("writer history full")) << log.text();
        EXPECT_FALSE(log.contains("out of resources")) << log.text();
    }
    EXPECT_EQ(r.sns(), Sns({3}));
    EXPECT_EQ(r.scanStart(), 3u) << "the gaps 1 and 2 are not queried again";
    EXPECT_HISTORY_INVARIANTS(r.h);
}

/* Once acknowledged, the oldest samples go one per request; a lent sample at the scan start
 * loses its row but keeps its record, does not count as freed and does not move the scan
 * start; at the next SN there is nothing left to scan. */
TEST_P(RoomTest, TheScanRemovesTheOldestReclaimableAndStepsOverALentOne)
{
    AllMasks masks;
    Room r(false, GetParam());
    ASSERT_NE(r.h, nullptr);
    r.write(100, 1, true); /* SN 1, lent */
    r.write(101);
    r.write(102);
    r.acknowledge(4);
    ASSERT_EQ(r.sns(), Sns({1, 2, 3})) << "a durable history keeps acknowledged rows";
    ASSERT_HISTORY_INVARIANTS(r.h);
    EXPECT_EQ(r.createResources(200, 0, 1), OK);
    EXPECT_EQ(r.sns(), Sns({3})) << "the lent sample's row went, then SN 2 was freed";
    EXPECT_EQ(r.scanStart(), 2u) << "raised for SN 2 only";
    void *found = nullptr;
    const REDASequenceNumber one = {0, 1};
    EXPECT_EQ(WriterHistoryOdbcCache_findNode(&found, &r.h->sampleCache, &one), 1);
    EXPECT_HISTORY_INVARIANTS(r.h);
    EXPECT_EQ(r.createResources(200, 0, 1), OK);
    EXPECT_EQ(r.sns(), Sns({}));
    EXPECT_EQ(r.createResources(200, 0, 1), NO_ROOM);
    EXPECT_GE(r.scanStart(), 4u);
    EXPECT_HISTORY_INVARIANTS(r.h);
}

/* Samples that are not cached lose their rows by the scan's own delete; the last one writes
 * the WH row with the last SN. */
TEST_P(RoomTest, UncachedSamplesAreDeletedAndTheLastWritesTheWriterHistoryRow)
{
    AllMasks masks;
    Room r(false, GetParam(), nullptr, {{"sample_cache_max_size", "1"}});
    ASSERT_NE(r.h, nullptr);
    r.write(100);
    r.write(101);
    r.write(102);
    r.acknowledge(4);
    ASSERT_HISTORY_INVARIANTS(r.h);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.createResources(200, 0, 1), OK);
        EXPECT_HISTORY_INVARIANTS(r.h);
    }
    EXPECT_EQ(r.sns(), Sns({}));
    EXPECT_EQ(r.h->sampleCount, 0);
    EXPECT_EQ(whodbc::invariants::integers(r.h, "SELECT last_available_sn FROM WH WHERE id='" +
                                                    std::string(r.h->tableSuffix) + "'"),
              Sns({3}));
    EXPECT_EQ(r.createResources(200, 0, 1), NO_ROOM);
}

namespace {

/* Instances staged in the tables: key, registered, disposed, alive and dispose times, and
 * whether it holds a non-reclaimable row. */
struct StagedInstance {
    uint8_t key;
    int registered, disposed;
    int32_t alive, dispose;
    bool holdsUnacked;
};

void stageInstances(Room &r, const std::vector<StagedInstance> &instances)
{
    int64_t sn = 0;
    for (const StagedInstance &i : instances) {
        const std::string key = whodbc::invariants::keyHashLiteral(keyOf(i.key));
        ASSERT_TRUE(whodbc::execute(
            r.h, "INSERT INTO " + r.wi +
                     " (instance_key_hash,registered,disposed,next_deadline,dispose,alive) VALUES (" +
                     key + "," + std::to_string(i.registered) + "," + std::to_string(i.disposed) +
                     ",0," + std::to_string(WriterHistoryOdbc_timeToBigint({i.dispose, 0})) + "," +
                     std::to_string(WriterHistoryOdbc_timeToBigint({i.alive, 0})) + ")"));
        ++sn;
        ASSERT_TRUE(whodbc::execute(
            r.h, "INSERT INTO " + r.ws +
                     " (sn,set_first_sn,virtual_sn,virtual_guid,instance_key_hash,"
                     "source_timestamp,writer_timestamp,deadline,flags,signature_offset,bitmap,"
                     "kind,sample_state,priority,status_info_flags,is_appack,is_durack) VALUES (" +
                     std::to_string(sn) + ",-1," + std::to_string(sn) +
                     ",X'00000000000000000000000000000000'," + key + ",0,0,0,0,0,0,0," +
                     (i.holdsUnacked ? "2" : "4") + ",0,0,0,1)"));
    }
    WriterHistoryOdbc *h = r.h;
    h->sampleCount = h->statistics.sampleCount = static_cast<int32_t>(sn);
    h->instanceCount = static_cast<int32_t>(instances.size());
    h->lastAvailableSn = {0, static_cast<uint32_t>(sn)};
    h->nextSn = {0, static_cast<uint32_t>(sn + 1)};
    h->firstAvailableSn = {-1, 0xFFFFFFFFu};
    /* the scan has nothing to do: only the replacement is tried */
    h->lastFirstAvailableSn = h->nextSn;
    ASSERT_EQ(WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, nullptr, nullptr), OK);
}

}  // namespace

/* The replacement kinds over the same instances: which instance goes, the ties of kind 5, and
 * the results without a candidate or without anything to search. */
TEST(WriterHistoryOdbcRoomTest, InstanceReplacementByKind)
{
    AllMasks masks;
    /* 1 alive since 20, 2 alive since 10 holding an unacknowledged sample, 3 disposed at 15,
     * 4 disposed at 30, 5 unregistered */
    const std::vector<StagedInstance> mixed = {{1, 1, 0, 20, 0, false},
                                               {2, 1, 0, 10, 0, true},
                                               {3, 1, 1, 5, 15, false},
                                               {4, 0, 1, 6, 30, false},
                                               {5, 0, 0, 1, 0, false}};
    const std::vector<StagedInstance> tie = {{1, 1, 0, 15, 0, false}, {3, 1, 1, 5, 15, false}};
    const std::vector<StagedInstance> aliveOnly = {{1, 1, 0, 20, 0, false}};
    const std::vector<StagedInstance> aliveHeld = {{1, 1, 0, 20, 0, true},
                                                   {3, 1, 1, 5, 15, false}};
    const std::vector<StagedInstance> allHeld = {{1, 1, 0, 20, 0, true}, {3, 1, 1, 5, 15, true}};
    struct Case {
        const char *name;
        int32_t kind;
        const std::vector<StagedInstance> *instances;
        int result;
        int replaced; /* key, or 0 */
        const char *line;
    };
    const Case cases[] = {
        {"alive: the oldest alive candidate", WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT, &mixed, OK,
         1, ""},
        {"disposed: the oldest disposed", WRITERHISTORY_DISPOSED_INSTANCE_REPLACEMENT, &mixed, OK,
         3, ""},
        {"alive then disposed: alive first even with an older disposed one",
         WRITERHISTORY_ALIVE_THEN_DISPOSED_INSTANCE_REPLACEMENT, &mixed, OK, 1, ""},
        {"alive then disposed: disposed when no alive candidate",
         WRITERHISTORY_ALIVE_THEN_DISPOSED_INSTANCE_REPLACEMENT, &aliveHeld, OK, 3, ""},
        {"alive then disposed: nothing replaceable in either",
         WRITERHISTORY_ALIVE_THEN_DISPOSED_INSTANCE_REPLACEMENT, &allHeld,
         WRITERHISTORY_RETCODE_FULL, 0, "writer history full"},
        {"disposed then alive", WRITERHISTORY_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT, &mixed, OK,
         3, ""},
        {"disposed then alive: alive when nothing disposed",
         WRITERHISTORY_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT, &aliveOnly, OK, 1, ""},
        {"alive or disposed: the earlier", WRITERHISTORY_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT,
         &mixed, OK, 3, ""},
        {"alive or disposed: a tie takes the disposed one",
         WRITERHISTORY_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT, &tie, OK, 3, ""},
        {"alive: every alive one holds samples", WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT,
         &allHeld, WRITERHISTORY_RETCODE_FULL, 0, "writer history full"},
        {"disposed: nothing disposed to search", WRITERHISTORY_DISPOSED_INSTANCE_REPLACEMENT,
         &aliveOnly, NO_ROOM, 0, "out of resources"},
        {"unregistered: no replacement", WRITERHISTORY_UNREGISTERED_INSTANCE_REPLACEMENT, &mixed,
         NO_ROOM, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Room r(true, 0,
               [&](VEXA_WriterHistory_Property &p) { p.instanceReplacementKind = c.kind; });
        ASSERT_NE(r.h, nullptr);
        stageInstances(r, *c.instances);
        ASSERT_HISTORY_INVARIANTS(r.h);
        LogCapture log;
        EXPECT_EQ(r.createResources(50, 1, 0, 1), c.result) << log.text();
        if (c.line[0] != '\0') {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
        if (c.replaced != 0) {
            EXPECT_EQ(g_replaced.keys, std::vector<uint8_t>({static_cast<uint8_t>(c.replaced)}));
            EXPECT_EQ(whodbc::invariants::single(
                          r.h, "SELECT COUNT(*) FROM " + r.wi + " WHERE instance_key_hash=" +
                                   whodbc::invariants::keyHashLiteral(keyOf(c.replaced))),
                      0);
        } else {
            EXPECT_TRUE(g_replaced.keys.empty());
            EXPECT_EQ(whodbc::invariants::single(r.h, "SELECT COUNT(*) FROM " + r.wi),
                      static_cast<int64_t>(c.instances->size()));
        }
        EXPECT_HISTORY_INVARIANTS(r.h);
    }
}

/* A listener that refuses the replacement leaves the instance in place. */
TEST(WriterHistoryOdbcRoomTest, ARefusedReplacementKeepsTheInstance)
{
    AllMasks masks;
    Room r(true, 0, [](VEXA_WriterHistory_Property &p) {
        p.instanceReplacementKind = WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT;
    });
    ASSERT_NE(r.h, nullptr);
    stageInstances(r, {{1, 1, 0, 20, 0, false}});
    g_replaced.refuse = 1;
    LogCapture log;
    EXPECT_EQ(r.createResources(50, 1, 0, 1), WRITERHISTORY_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("on replace instance")) << log.text();
    EXPECT_EQ(g_replaced.keys, std::vector<uint8_t>({1}));
    EXPECT_EQ(whodbc::invariants::single(r.h, "SELECT COUNT(*) FROM " + r.wi), 1);
    EXPECT_EQ(r.sns(), Sns({1}));
    EXPECT_HISTORY_INVARIANTS(r.h);
}

/* In keep-duration mode the room making lets ended keep durations release their samples; in
 * a durable history that only marks them, so a sample is still removed before the request
 * counts as met: the history never holds more than it may. */
TEST_P(RoomTest, ReleasedByTheKeepDurationIsNotYetRoom)
{
    AllMasks masks;
    Room r(false, GetParam());
    ASSERT_NE(r.h, nullptr);
    const JIXNtpTime keep = {10, 0};
    ASSERT_EQ(r.harness.base->setSampleKeepDuration(r.harness.base, r.h, &keep, &keep), OK);
    ASSERT_EQ(r.harness.base->setSampleKeepDurationMode(r.harness.base, r.h, 1, nullptr, 0, 1), OK);
    /* written long before the clock's time: their keep durations have ended */
    r.write(100);
    r.write(101);
    r.write(102);
    ASSERT_HISTORY_INVARIANTS(r.h);
    const int32_t before = r.h->sampleCount;
    EXPECT_EQ(r.createResources(103, 0, 1), OK);
    EXPECT_EQ(r.h->sampleCount, before - 1);
    EXPECT_EQ(r.sns(), Sns({2, 3}));
    EXPECT_NE(r.h->nonReclaimableSamples, 2) << "the other two were released";
    EXPECT_HISTORY_INVARIANTS(r.h);
}

/* Instances written through the add slot: while every alive instance holds unacknowledged
 * samples an instance request finds none to replace; once they are acknowledged the scan
 * takes their samples and the oldest alive instance is replaced. Only disposed instances and
 * the alive kind: nothing to search. Both modes agree (lists with in-memory state, the
 * instance table otherwise). */
TEST_P(RoomTest, AliveReplacementOfInstancesWrittenThroughTheAddSlot)
{
    AllMasks masks;
    Room r(true, GetParam(), [](VEXA_WriterHistory_Property &p) {
        p.instanceReplacementKind = WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT;
    });
    ASSERT_NE(r.h, nullptr);
    /* instance 1 is the oldest alive one by either order (its alive time, or its place in
     * the alive list) */
    r.write(100, 1);
    r.write(101, 2);
    r.write(102, 2);
    ASSERT_HISTORY_INVARIANTS(r.h);
    {
        LogCapture log;
        EXPECT_EQ(r.createResources(103, 1, 0, 1), WRITERHISTORY_RETCODE_FULL) << log.text();
        EXPECT_TRUE(log.contains("writer history full")) << log.text();
    }
    EXPECT_TRUE(g_replaced.keys.empty());
    EXPECT_EQ(r.sns(), Sns({1, 2, 3}));
    EXPECT_HISTORY_INVARIANTS(r.h);
    r.acknowledge(4);
    ASSERT_HISTORY_INVARIANTS(r.h);
    EXPECT_EQ(r.createResources(104, 1, 0, 1), OK);
    EXPECT_EQ(g_replaced.keys, std::vector<uint8_t>({1}));
    EXPECT_EQ(whodbc::invariants::single(r.h, "SELECT COUNT(*) FROM " + r.wi +
                                                  " WHERE instance_key_hash=" +
                                                  whodbc::invariants::keyHashLiteral(keyOf(1))),
              0);
    EXPECT_EQ(r.h->instanceCount, 1);
    EXPECT_HISTORY_INVARIANTS(r.h);
}

/* The replacement takes the instance written least recently in both modes: the alive list
 * follows the alive times as the table's search does, also when the instance that became
 * alive first is written again, and for an instance registered without a write (its alive
 * time is 0, the oldest), which joins the list after the others. */
TEST_P(RoomTest, AliveReplacementTakesTheInstanceWrittenLeastRecently)
{
    AllMasks masks;
    struct Case {
        const char *what;
        std::vector<std::pair<int32_t, uint8_t>> writes; /* seconds, key */
        uint8_t replaced;
    };
    const Case cases[] = {
        {"first alive, written again", {{100, 1}, {101, 2}, {102, 1}}, 2},
        {"each written again in turn", {{100, 1}, {101, 2}, {102, 3}, {103, 1}, {104, 2}}, 3},
        {"the newest written again", {{100, 1}, {101, 2}, {102, 2}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Room r(true, GetParam(), [](VEXA_WriterHistory_Property &p) {
            p.instanceReplacementKind = WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT;
        });
        ASSERT_NE(r.h, nullptr);
        uint32_t written = 0;
        for (const auto &w : c.writes) {
            r.write(w.first, w.second);
            ++written;
        }
        r.acknowledge(written + 1);
        ASSERT_HISTORY_INVARIANTS(r.h);
        EXPECT_EQ(r.createResources(200, 1, 0, 1), OK);
        EXPECT_EQ(g_replaced.keys, std::vector<uint8_t>({c.replaced}));
        EXPECT_HISTORY_INVARIANTS(r.h);
    }
    /* registered last, written never: the oldest alive time */
    Room r(true, GetParam(), [](VEXA_WriterHistory_Property &p) {
        p.instanceReplacementKind = WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT;
    });
    ASSERT_NE(r.h, nullptr);
    r.write(100, 1);
    r.write(102, 2);
    const MIGRtpsKeyHash three = keyOf(3);
    const JIXNtpTime earlier = {99, 0}, now = {103, 0};
    ASSERT_EQ(
        r.harness.base->registerInstance(r.harness.base, r.h, &three, nullptr, &earlier, &now), OK);
    r.acknowledge(3);
    EXPECT_EQ(r.createResources(200, 1, 0, 1), OK);
    EXPECT_EQ(g_replaced.keys, std::vector<uint8_t>({3}));
    EXPECT_HISTORY_INVARIANTS(r.h);
}

/* An instance request: the scan removes the oldest reclaimable samples until an unregistered
 * instance loses its last one and goes with it; no instance is replaced and the later
 * samples stay. */
TEST_P(RoomTest, TheScanFreesAnUnregisteredInstanceWithItsLastSample)
{
    AllMasks masks;
    Room r(true, GetParam(), [](VEXA_WriterHistory_Property &p) {
        p.instanceReplacementKind = WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT;
    });
    ASSERT_NE(r.h, nullptr);
    r.write(100, 1);
    r.write(101, 2);
    r.write(102, 2);
    const MIGRtpsKeyHash one = keyOf(1);
    const JIXNtpTime now = {103, 0};
    ASSERT_EQ(r.harness.base->unregisterInstance(r.harness.base, r.h, &one, &now, &now), OK);
    r.acknowledge(4);
    ASSERT_HISTORY_INVARIANTS(r.h);
    const int32_t instances = r.h->instanceCount;
    EXPECT_EQ(r.createResources(104, 1, 0, 1), OK);
    EXPECT_EQ(r.sns(), Sns({2, 3}));
    EXPECT_TRUE(g_replaced.keys.empty()) << "freed by the scan, not replaced";
    EXPECT_EQ(r.h->instanceCount, instances - 1);
    EXPECT_EQ(whodbc::invariants::single(r.h, "SELECT COUNT(*) FROM " + r.wi +
                                                  " WHERE instance_key_hash=" +
                                                  whodbc::invariants::keyHashLiteral(one)),
              0);
    EXPECT_HISTORY_INVARIANTS(r.h);
}

/* The end-of-set row carries the zero key hash but is no sample of the instance whose key hash
 * is zero (an integer key 0): that instance, its samples acknowledged, is the replacement
 * candidate while the end of a later set still waits for its acknowledgment, and its
 * replacement leaves the end of the set. */
TEST_P(RoomTest, AnUnacknowledgedEndOfSetLeavesTheZeroKeyInstanceReplaceable)
{
    AllMasks masks;
    Room r(true, GetParam(), [](VEXA_WriterHistory_Property &p) {
        p.instanceReplacementKind = WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT;
    });
    ASSERT_NE(r.h, nullptr);
    MIGRtpsKeyHash zero{};
    zero.length = 16;
    r.add(100, WRITERHISTORY_ODBC_KIND_WRITE, &zero);
    ASSERT_EQ(r.harness.base->beginCoherentChanges(r.harness.base, r.h), OK);
    r.write(101, 2);
    r.add(102, WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, nullptr);
    r.acknowledge(2);
    EXPECT_HISTORY_INVARIANTS(r.h);
    {
        LogCapture log;
        EXPECT_EQ(r.createResources(103, 1, 0, 1), OK) << log.text();
    }
    EXPECT_EQ(g_replaced.keys, std::vector<uint8_t>({0}));
    EXPECT_EQ(r.sns(), Sns({2, 3}));
    EXPECT_NE(r.h->lastCoherentSetEnd, nullptr);
    EXPECT_EQ(r.h->instanceCount, 1);
    EXPECT_HISTORY_INVARIANTS(r.h);
}
