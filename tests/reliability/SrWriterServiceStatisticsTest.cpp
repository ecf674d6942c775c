/* The reliable writer service's statistics slots (12 to 17) and its
 * matched destinations (slot 11), through the service's operation table,
 * with writers made by the service and readers and locator records
 * written into its tables (UDPv4 on 127.0.0.1). */
#include "reliability/SrWriterServiceStatistics.h"

#include "reliability/SrWriterTableFixture.h"

#include <cstring>

namespace {

// The tests that need a second writer give it kOid + 1, so the two writers differ in object id
// within one service.
constexpr uint32_t kOid = 0x3c2;

/* Fills the counters of a block with base + i (i the counter's place). */
template <typename Statistics>
void fillCounters(Statistics *s, int counters, uint64_t base)
{
    // Walks from the first counter as if the counters were one array. This relies on
    // pushed_sample_count being the first of at least `counters` consecutive uint64_t fields; a
    // field of another type placed among them would shift what is filled and compared. The tests
    // pass 30 for writer and reader blocks and 20 for locator blocks.
    uint64_t *p = &s->pushed_sample_count;
    for (int i = 0; i < counters; ++i) p[i] = base + static_cast<uint64_t>(i);
}

template <typename Statistics>
std::vector<uint64_t> countersOf(const Statistics &s, int counters)
{
    // Relies on the same consecutive layout as fillCounters, so place i here is the counter that
    // was filled with base + i.
    const uint64_t *p = &s.pushed_sample_count;
    return std::vector<uint64_t>(p, p + counters);
}

/* The counters expected after clearing the changes of those filled from
 * base: totals kept, changes 0. */
std::vector<uint64_t> clearedFrom(uint64_t base, int counters)
{
    std::vector<uint64_t> out;
    // Even places hold totals and odd places hold the change that belongs to the total before it.
    // With base 100 and 30 counters the result is 100, 0, 102, 0 and so on up to 128, 0.
    for (int i = 0; i < counters; ++i) out.push_back(i % 2 == 0 ? base + i : 0);
    return out;
}

}  // namespace

class SrWriterServiceStatisticsTest : public SrWriterTableFixture {
protected:
    // The operation table is the base part of the service, and the same pointer is also passed as
    // the first argument of each operation.
    COMMENDWriterService *table() { return &service->base; }
};

TEST_F(SrWriterServiceStatisticsTest, SlotsOfTheOperationTable)
{
    // Ties each slot to its function by address. The tests below call only through the slots, so
    // this is what shows which functions they exercise.
    const COMMENDWriterService &t = service->base;
    EXPECT_EQ(&COMMENDSrWriterService_getMatchedDestinations, t.getMatchedDestinations);
    EXPECT_EQ(&COMMENDSrWriterService_getLocalWriterStatistics, t.getLocalWriterStatistics);
    EXPECT_EQ(&COMMENDSrWriterService_getMatchedSubscriptionStatistics,
              t.getMatchedSubscriptionStatistics);
    EXPECT_EQ(&COMMENDSrWriterService_getMatchedSubscriptionStatisticsByLocator,
              t.getMatchedSubscriptionStatisticsByLocator);
    EXPECT_EQ(&COMMENDSrWriterService_setLocalWriterStatistics, t.setLocalWriterStatistics);
    EXPECT_EQ(&COMMENDSrWriterService_setMatchedSubscriptionStatistics,
              t.setMatchedSubscriptionStatistics);
    EXPECT_EQ(&COMMENDSrWriterService_setMatchedSubscriptionStatisticsByLocator,
              t.setMatchedSubscriptionStatisticsByLocator);
}

// Takes one writer through its life: the block right after creation, a set followed by clearing
// and non-clearing gets, then both operations through a reference whose writer has been destroyed.
TEST_F(SrWriterServiceStatisticsTest, LocalWriterGetClearsChangesSetOverwritesAndGoneIsLogged)
{
    const REDAWeakReference wr = makeWriter(kOid);
    // Read straight from the writer's record before any statistics call, so the getter's first
    // result is compared with a source other than itself.
    const COMMENDSrWriterServiceWriterRW created = writerRW(wr);

    /* A fresh writer: its starting window and first unacknowledged SN. */
    COMMENDWriterProtocolStatistics fresh;
    // A non-zero pattern, so a field that the get failed to write would show as 0x5A octets and
    // not pass for a zero counter.
    std::memset(&fresh, 0x5A, sizeof fresh);
    ASSERT_EQ(1, table()->getLocalWriterStatistics(table(), &fresh, &wr, 0, worker));
    EXPECT_EQ(created.sendWindowSize, fresh.send_window_size);
    EXPECT_EQ(
        0, REDASequenceNumber_compare(&created.firstUnackedSn,
                                      &fresh.first_unelapsed_keep_duration_sample_sequence_number));
    EXPECT_EQ(std::vector<uint64_t>(30, 0), countersOf(fresh, 30));

    /* Set a whole block; two gets with clear: the same totals, the
     * second without changes; the fields after the counters as set. */
    COMMENDWriterProtocolStatistics in = fresh;
    // The block starts as a copy of the fresh one, so the fields not set here keep valid values.
    // The counters become 100 to 129.
    fillCounters(&in, 30, 100);
    in.send_window_size = 77;
    in.first_available_sample_sequence_number = {0, 4};
    ASSERT_EQ(1, table()->setLocalWriterStatistics(table(), &in, &wr, worker));
    COMMENDWriterProtocolStatistics first, second;
    // The first get must still return the changes although it clears them, so the copy has to come
    // before the clearing. Only the second get sees the zeros.
    ASSERT_EQ(1, table()->getLocalWriterStatistics(table(), &first, &wr, 1, worker));
    ASSERT_EQ(1, table()->getLocalWriterStatistics(table(), &second, &wr, 1, worker));
    // Compares the whole block, so the fields after the counters are covered as well.
    EXPECT_EQ(0, std::memcmp(&in, &first, sizeof in));
    EXPECT_EQ(clearedFrom(100, 30), countersOf(second, 30));
    EXPECT_EQ(77, second.send_window_size);
    EXPECT_EQ(4u, second.first_available_sample_sequence_number.low);
    /* Without clear, the changes stay as they are. */
    in.pushed_sample_count_change = 9;
    // The set brings back the changes that the gets above cleared, with 9 for the first one. Two
    // gets are needed: if the first cleared in spite of its 0 argument, the second would return 0
    // and not 9.
    ASSERT_EQ(1, table()->setLocalWriterStatistics(table(), &in, &wr, worker));
    ASSERT_EQ(1, table()->getLocalWriterStatistics(table(), &first, &wr, 0, worker));
    ASSERT_EQ(1, table()->getLocalWriterStatistics(table(), &second, &wr, 0, worker));
    EXPECT_EQ(9u, second.pushed_sample_count_change);

    /* A writer that is gone: 0, logged, the caller's block untouched. */
    service->base.destroyWriter(&service->base, kOid, worker);
    // The writer was destroyed by hand, so the fixture's list must no longer name it.
    writers.clear();
    COMMENDWriterProtocolStatistics untouched = second;
    // Pass 0 tries the get and pass 1 the set. Each pass has its own capture, so each operation
    // has to log the message itself.
    for (int set = 0; set < 2; ++set) {
        LogCapture log;
        // The get is asked to clear and is given a filled block, which the comparison after the
        // loop shows unchanged.
        const int ok = set ? table()->setLocalWriterStatistics(table(), &in, &wr, worker)
                           : table()->getLocalWriterStatistics(table(), &untouched, &wr, 1, worker);
        EXPECT_EQ(0, ok) << set;
        EXPECT_TRUE(log.contains("!goto WR srw writer\n")) << log.text();
    }
    EXPECT_EQ(0, std::memcmp(&untouched, &second, sizeof second));
}

// Shows that the lookup needs both the writer and the reader's GUID. One reader differs from the
// target in GUID only, another has the same GUID but belongs to the other writer.
TEST_F(SrWriterServiceStatisticsTest, MatchedSubscriptionByGuidUnknownGuidAndGoneWriter)
{
    const REDAWeakReference wr = makeWriter(kOid);
    const REDAWeakReference other = makeWriter(kOid + 1);
    const FixtureLocator l = addLocator(wr, kOid, 7501, false);
    ReaderSetup a;
    a.objectId = 0x107;
    a.locators = {l};
    // Reader b shares a's locator and differs only in object id, so a mix-up between the two could
    // come only from the GUID.
    ReaderSetup b = a;
    b.objectId = 0x207;
    const REDAWeakReference ra = addReader(wr, kOid, a);
    const REDAWeakReference rb = addReader(wr, kOid, b);
    /* The other writer has a reader of the same GUID as b. */
    const FixtureLocator lo = addLocator(other, kOid + 1, 7502, false);
    ReaderSetup bo = b;
    bo.locators = {lo};
    const REDAWeakReference rbo = addReader(other, kOid + 1, bo);
    // The GUID of reader b: its last part is the object id 0x207. The reader bo of the other
    // writer has the same one.
    const MIGRtpsGuid guidB = {0x01, 0x02, 0x03, 0x207};

    COMMENDMatchedSubscriptionStatistics in;
    std::memset(&in, 0, sizeof in);
    fillCounters(&in, 30, 500);
    in.last_available_sample_sequence_number = {0, 12};
    ASSERT_EQ(1, table()->setMatchedSubscriptionStatistics(table(), &in, &guidB, &wr, worker));
    // Reads the record directly, so the set is checked without depending on the getter.
    const COMMENDSrWriterServiceRemoteReaderRW setB = readerRW(rb);
    EXPECT_EQ(0, std::memcmp(&in, &setB.statistics, sizeof in));
    // One counter is enough here: place 0 would hold 500 if the set had reached this reader.
    EXPECT_EQ(0u, countersOf(readerRW(ra).statistics, 30)[0]) << "only the reader of that GUID";
    EXPECT_EQ(0u, countersOf(readerRW(rbo).statistics, 30)[0]) << "only the writer's reader";

    COMMENDMatchedSubscriptionStatistics first, second;
    ASSERT_EQ(1,
              table()->getMatchedSubscriptionStatistics(table(), &first, &guidB, &wr, 1, worker));
    ASSERT_EQ(1,
              table()->getMatchedSubscriptionStatistics(table(), &second, &guidB, &wr, 1, worker));
    EXPECT_EQ(0, std::memcmp(&in, &first, sizeof in));
    // The changes at the odd places are cleared in the reader's record, which leaves 500, 0, 502,
    // 0 and so on.
    EXPECT_EQ(clearedFrom(500, 30), countersOf(second, 30));
    EXPECT_EQ(12u, second.last_available_sample_sequence_number.low);

    /* An unknown GUID: success, nothing copied either way. */
    const MIGRtpsGuid unknown = {0x01, 0x02, 0x03, 0x307};
    COMMENDMatchedSubscriptionStatistics kept;
    // The same patterned block serves as the get's destination and the set's source, so one
    // comparison afterwards shows that neither call wrote to it.
    std::memset(&kept, 0x33, sizeof kept);
    const COMMENDMatchedSubscriptionStatistics before = kept;
    {
        LogCapture log;
        EXPECT_EQ(
            1, table()->getMatchedSubscriptionStatistics(table(), &kept, &unknown, &wr, 1, worker));
        EXPECT_EQ(1,
                  table()->setMatchedSubscriptionStatistics(table(), &kept, &unknown, &wr, worker));
        // A GUID without a reader is not treated as an error: both calls return 1 and log nothing.
        EXPECT_EQ("", log.text());
    }
    EXPECT_EQ(0, std::memcmp(&before, &kept, sizeof kept));

    /* A gone writer: a silent 0. */
    REDAWeakReference gone = wr;
    // The reference keeps its old value after the writer is destroyed, and the operations must
    // notice that it no longer leads to a record. Here they return 0 without a message, unlike the
    // local writer pair, which logs.
    service->base.destroyWriter(&service->base, kOid, worker);
    writers.erase(writers.begin());
    // Opened after the destruction, so only the two statistics calls can add to the captured text.
    LogCapture log;
    EXPECT_EQ(0,
              table()->getMatchedSubscriptionStatistics(table(), &kept, &guidB, &gone, 1, worker));
    EXPECT_EQ(0, table()->setMatchedSubscriptionStatistics(table(), &kept, &guidB, &gone, worker));
    EXPECT_EQ("", log.text());
    EXPECT_EQ(0, std::memcmp(&before, &kept, sizeof kept));
}

// A locator can match several records of one writer. The get adds them all into the caller's
// block, while the set writes the same block into each of them.
TEST_F(SrWriterServiceStatisticsTest, ByLocatorSumsEveryRecordOfThatLocatorAndSetsEach)
{
    const REDAWeakReference wr = makeWriter(kOid);
    const REDAWeakReference other = makeWriter(kOid + 1);
    /* Two records (unicast and multicast kind) at one destination, one
     * at another port, and the other writer's record at the same port. */
    const FixtureLocator uni = addLocator(wr, kOid, 7511, false);
    const FixtureLocator multi = addLocator(wr, kOid, 7511, true);
    const FixtureLocator elsewhere = addLocator(wr, kOid, 7512, false);
    const FixtureLocator others = addLocator(other, kOid + 1, 7511, false);
    const struct {
        const FixtureLocator *record;
        // The bases are far enough apart for a sum to show which records went into it. The two
        // wanted ones give 1010 at place 0; a stray one would add 50000 or 900000.
        uint64_t base;
    } fills[] = {{&uni, 10}, {&multi, 1000}, {&elsewhere, 50000}, {&others, 900000}};
    for (const auto &f : fills) {
        // Filled through the records themselves, because a set by locator would give both records
        // at port 7511 the same values.
        onLocator(*f.record, [&](COMMENDWriterServiceLocatorRW &rw) {
            fillCounters(rw.statistics, 20, f.base);
        });
    }
    const JIXNetioLocator at = loopback(7511);

    COMMENDLocatorStatistics sum;
    std::memset(&sum, 0, sizeof sum);
    sum.pushed_sample_count = 1; /* the get adds to what the caller has */
    ASSERT_EQ(
        1, table()->getMatchedSubscriptionStatisticsByLocator(table(), &sum, &at, &wr, 1, worker));
    std::vector<uint64_t> expected;
    // Place i is (10 + i) + (1000 + i). Place 1 is therefore 1012 and place 19 is 1048; place 0 is
    // 1010 plus the 1 that the caller's block already held.
    for (int i = 0; i < 20; ++i) expected.push_back(10 + 1000 + 2 * static_cast<uint64_t>(i));
    expected[0] += 1;
    EXPECT_EQ(expected, countersOf(sum, 20));
    /* Those records had their changes cleared; the others did not. */
    EXPECT_EQ(clearedFrom(10, 20), countersOf(*locatorRW(uni).statistics, 20));
    EXPECT_EQ(clearedFrom(1000, 20), countersOf(*locatorRW(multi).statistics, 20));
    // Place 1 is the first change, filled with base + 1. It would be 0 if the clearing had reached
    // this record.
    EXPECT_EQ(50001u, locatorRW(elsewhere).statistics->pushed_sample_count_change);
    EXPECT_EQ(900001u, locatorRW(others).statistics->pushed_sample_count_change);

    /* A set copies the block into every matching record. */
    COMMENDLocatorStatistics in;
    fillCounters(&in, 20, 7);
    ASSERT_EQ(1,
              table()->setMatchedSubscriptionStatisticsByLocator(table(), &in, &at, &wr, worker));
    // The set does not divide the values between the records: both hold 7 to 26 afterwards.
    for (const FixtureLocator *l : {&uni, &multi}) {
        EXPECT_EQ(countersOf(in, 20), countersOf(*locatorRW(*l).statistics, 20));
    }
    EXPECT_EQ(50000u, locatorRW(elsewhere).statistics->pushed_sample_count);

    /* Locators that compare unequal by kind, address or port. */
    JIXNetioLocator otherKind = at, otherAddress = at, otherPort = at;
    otherKind.kind = 2;
    otherAddress.address[15] = 2;
    otherPort.port = 7513;
    for (const JIXNetioLocator &miss : {otherKind, otherAddress, otherPort}) {
        COMMENDLocatorStatistics kept;
        std::memset(&kept, 0x44, sizeof kept);
        const COMMENDLocatorStatistics before = kept;
        // No match still returns 1. Since the get adds to the caller's block, finding nothing
        // leaves the pattern as it was, even with clearing asked for.
        EXPECT_EQ(1, table()->getMatchedSubscriptionStatisticsByLocator(table(), &kept, &miss, &wr,
                                                                        1, worker));
        EXPECT_EQ(0, std::memcmp(&before, &kept, sizeof kept));
    }

    /* A writer that is gone: a silent 0. */
    const REDAWeakReference gone = other;
    service->base.destroyWriter(&service->base, kOid + 1, worker);
    // The other writer was made second, so its entry is the last one in the list.
    writers.pop_back();
    LogCapture log;
    EXPECT_EQ(0, table()->getMatchedSubscriptionStatisticsByLocator(table(), &sum, &at, &gone, 0,
                                                                    worker));
    EXPECT_EQ(0,
              table()->setMatchedSubscriptionStatisticsByLocator(table(), &in, &at, &gone, worker));
    EXPECT_EQ("", log.text());
}

// Covers the two uses of the operation, asking for the count without an array and filling an array
// of limited capacity.
TEST_F(SrWriterServiceStatisticsTest, MatchedDestinationsCountThenFillUnicastFirstWithinCapacity)
{
    const REDAWeakReference wr = makeWriter(kOid);
    const REDAWeakReference other = makeWriter(kOid + 1);
    /* Made multicast first: the table still lists the unicast ones first. */
    addLocator(wr, kOid, 7521, true);
    addLocator(wr, kOid, 7522, false);
    addLocator(wr, kOid, 7523, false);
    addLocator(other, kOid + 1, 7524, false);

    int32_t count = 0;
    // A null array with capacity 0 asks for the count alone. The result 3 also shows that the
    // other writer's destination is left out.
    ASSERT_EQ(1, table()->getMatchedDestinations(table(), &count, nullptr, 0, &wr, worker));
    EXPECT_EQ(3, count);

    const struct {
        int32_t capacity;
        int filled;
    } cases[] = {{3, 3}, {8, 3}, {2, 2}, {0, 0}};
    for (const auto &c : cases) {
        // Eight entries match the largest capacity tried. The pattern makes any entry that was
        // written recognizable.
        JIXNetioLocator out[8];
        std::memset(out, 0xEE, sizeof out);
        JIXNetioLocator marker;
        std::memset(&marker, 0xEE, sizeof marker);
        int32_t n = 0;
        ASSERT_EQ(1, table()->getMatchedDestinations(table(), &n, out, c.capacity, &wr, worker));
        // The count tells how many destinations exist, not how many were written. With capacity 2
        // it is still 3, which is how a caller can tell that the array was too short.
        EXPECT_EQ(3, n) << "the full count, capacity " << c.capacity;
        std::vector<uint32_t> ports;
        for (int i = 0; i < c.filled; ++i) ports.push_back(out[i].port);
        // Unicast ports come first in the order they were added, then the multicast one. Capacity
        // 2 therefore yields 7522 and 7523 and drops 7521.
        std::vector<uint32_t> expected = {7522, 7523, 7521};
        expected.resize(static_cast<size_t>(c.filled));
        EXPECT_EQ(expected, ports) << c.capacity;
        // Entries past the filled ones keep the pattern, for example 3 to 7 when the capacity is
        // 8.
        for (int i = c.filled; i < 8; ++i) {
            EXPECT_EQ(0, std::memcmp(&marker, &out[i], sizeof marker)) << c.capacity << " " << i;
        }
    }
    /* The count adds to what the caller passes. */
    count = 5;
    // 5 + 3 gives 8, so a caller that wants the plain count has to pass in 0.
    ASSERT_EQ(1, table()->getMatchedDestinations(table(), &count, nullptr, 0, &wr, worker));
    EXPECT_EQ(8, count);

    /* A gone writer: a silent 0. */
    const REDAWeakReference gone = other;
    service->base.destroyWriter(&service->base, kOid + 1, worker);
    writers.pop_back();
    LogCapture log;
    count = 0;
    EXPECT_EQ(0, table()->getMatchedDestinations(table(), &count, nullptr, 0, &gone, worker));
    EXPECT_EQ(0, count);
    EXPECT_EQ("", log.text());
}
