/* The locator-participant table: refreshing and inserting locators, the
 * participant's shared read-only area, createIfMissing, removal by
 * participant, lists that stop at a failure, the iterator's lock against a
 * second worker, and the printed table. */
#include "presentation/LocatorParticipantTable.h"

#include "ParticipantFixture.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds 127.0.0.last: an IPv4 address sits in the last four of the locator's 16 address octets.
JIXNetioLocator udp(uint8_t last, uint32_t port)
{
    JIXNetioLocator l;
    // Clears the whole struct first, since keys and rows are compared as whole records and
    // leftover octets would make equal locators differ.
    std::memset(&l, 0, sizeof l);
    l.kind = JIX_NETIO_LOCATOR_KIND_UDPv4;
    l.address[12] = 127;
    l.address[15] = last;
    l.port = port;
    return l;
}

/* One record as the iterator shows it. */
struct Row {
    // Copies, taken while the iterator stands on the record, so a test can still read them after
    // the iterator is returned.
    PRESLocatorParticipantKey key;
    PRESLocatorParticipantRO ro;
    PRESLocatorParticipantRW rw;
};

// Gives each test a fresh participant and a worker, with short forms to assert one locator and to
// read the table back in key order.
class LocatorParticipantTableTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        /* The table takes the ignored-entity record settings: records
         * one at a time, so that inserting allocates. */
        PRESParticipantProperty p = passiveProperty();
        // Must be set before createParticipant, which builds the table from it.
        p.ignoredEntityTable = {1, -1, 1, 1};
        createParticipant(p);
    }

    // True means that the call succeeded, not that a record exists: with createIfMissing 0 an
    // unknown participant is passed over and the result is still true.
    bool assertOne(const MIGRtpsGuid &prefix, const JIXNetioLocator &l,
                   const JIXNtpTime *lease = nullptr, int32_t secure = 0,
                   int32_t createIfMissing = 1)
    {
        return PRESLocatorParticipantTable_assertLocator(participant, &prefix, &l, lease, secure,
                                                         createIfMissing, worker) != 0;
    }
    /* The table in order; edit (when given) may change each record. */
    template <typename F>
    std::vector<Row> walk(F edit)
    {
        std::vector<Row> rows;
        PRESLocatorPingIterator it;
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this function
        // returns the rows.
        EXPECT_TRUE(PRESLocatorParticipantTable_getIterator(participant, &it, worker));
        while (PRESLocatorParticipantTable_getNextLocatorPing(participant, &it)) {
            // Runs before the copy, so the returned rows already show the edit.
            edit(it);
            rows.push_back({*it.key, *it.readOnlyArea, *it.readWriteArea});
        }
        // Ends the walk's hold on the table; until then an assert by another worker waits.
        PRESLocatorParticipantTable_returnIterator(participant, &it);
        EXPECT_EQ(nullptr, it.cursor);
        EXPECT_EQ(nullptr, it.readWriteArea);
        return rows;
    }
    std::vector<Row> rows()
    {
        return walk([](PRESLocatorPingIterator &) {});
    }

    // The first word alone orders the three prefixes, a before b before c. The tests on record
    // order and on removal between neighbours rely on it.
    const MIGRtpsGuid a = {0x10, 1, 1, 0};
    const MIGRtpsGuid b = {0x20, 1, 1, 0};
    const MIGRtpsGuid c = {0x30, 1, 1, 0};
};

// Gives -1, 0 or 1. The seconds decide, and the fraction counts only when they are equal: {10, 5}
// comes after {10, 0} and before {11, 0}.
int compareTimes(const JIXNtpTime &x, const JIXNtpTime &y)
{
    if (x.sec != y.sec) return x.sec < y.sec ? -1 : 1;
    if (x.frac != y.frac) return x.frac < y.frac ? -1 : 1;
    return 0;
}

}  // namespace

TEST_F(LocatorParticipantTableTest, ReassertRefreshesAndReactivatesOneRecord)
{
    ASSERT_TRUE(assertOne(b, udp(1, 7400)));
    std::vector<Row> r = rows();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(PRES_LOCATOR_PING_STATUS_ACTIVE, r[0].rw.status);
    EXPECT_EQ(0, r[0].rw.announced);
    EXPECT_EQ(nullptr, r[0].rw.node.inlineList);
    // The locator is held twice, in the key and in the writable area, and a new record must have
    // both alike.
    EXPECT_EQ(0, JIXNetioLocator_compare(&r[0].rw.locator, &r[0].key.locator));
    EXPECT_EQ(0x7FFFFFFF, r[0].ro.leaseDuration.sec) << "no lease: never expires";
    EXPECT_EQ(0xFFFFFFFFu, r[0].ro.leaseDuration.frac);
    const JIXNtpTime first = r[0].rw.timestamp;

    /* The channel turns it inactive, as a lapsed lease does. */
    walk([](PRESLocatorPingIterator &it) {
        it.readWriteArea->status = PRES_LOCATOR_PING_STATUS_INACTIVE;
        it.readWriteArea->announced = 1;
    });
    // Lets the clock move on, so that the refreshed timestamp is strictly later than the first;
    // without the pause the two could be equal.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(assertOne(b, udp(1, 7400)));
    r = rows();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(PRES_LOCATOR_PING_STATUS_ACTIVE, r[0].rw.status);
    // Coming back from inactive clears the flag, so the record counts as not yet announced. A
    // record that was active all along keeps it, as checked below.
    EXPECT_EQ(0, r[0].rw.announced);
    EXPECT_GT(compareTimes(r[0].rw.timestamp, first), 0);

    /* An active record asserted again keeps its announcement. */
    walk([](PRESLocatorPingIterator &it) { it.readWriteArea->announced = 1; });
    // createIfMissing 0 makes no difference here, since the record exists and is merely refreshed.
    ASSERT_TRUE(assertOne(b, udp(1, 7400), nullptr, 0, 0));
    EXPECT_EQ(1, rows()[0].rw.announced);
}

TEST_F(LocatorParticipantTableTest, UnknownParticipantWithoutCreateChangesNothing)
{
    ASSERT_TRUE(assertOne(b, udp(1, 7400)));
    const std::vector<Row> before = rows();
    /* Prefixes sorting before, after, and one word away from b's. */
    const MIGRtpsGuid probes[] = {a, c, {0x20, 1, 2, 0}, {0x20, 0, 1, 0}};
    for (const MIGRtpsGuid &probe : probes) {
        // An unknown participant is not an error: the call succeeds and leaves the table alone.
        EXPECT_TRUE(assertOne(probe, udp(9, 7411), nullptr, 0, 0));
    }
    const std::vector<Row> after = rows();
    ASSERT_EQ(before.size(), after.size());
    // Compares the whole row with its timestamp, so even a mere refresh of b's record by mistake
    // would show.
    EXPECT_EQ(0, std::memcmp(&before[0], &after[0], sizeof(Row)));
}

// Lease and secure flag are kept once per participant. The first assert sets them, and later
// locators of that participant take them over whatever values come with the call.
TEST_F(LocatorParticipantTableTest, NewLocatorsTakeTheirParticipantsReadOnlyArea)
{
    const JIXNtpTime leaseA = {30, 0}, leaseB = {10, 5}, leaseOther = {99, 0};
    ASSERT_TRUE(assertOne(a, udp(1, 7400), &leaseA, 1));
    ASSERT_TRUE(assertOne(b, udp(2, 7400), &leaseB, 0));
    /* b's second locator without a lease, and a's with other values: each
     * takes its own participant's area. */
    ASSERT_TRUE(assertOne(b, udp(2, 7410)));
    // leaseOther and the changed secure flag must be ignored, because a already has an area with
    // {30, 0} and 1.
    ASSERT_TRUE(assertOne(a, udp(1, 7410), &leaseOther, 0));
    /* createIfMissing 0 still adds a locator to a known participant. */
    ASSERT_TRUE(assertOne(a, udp(1, 7420), &leaseOther, 0, 0));
    const std::vector<Row> r = rows();
    ASSERT_EQ(5u, r.size());
    /* One ordered sequence: a's three locators, then b's two. */
    const uint32_t hosts[] = {0x10, 0x10, 0x10, 0x20, 0x20};
    const uint32_t ports[] = {7400, 7410, 7420, 7400, 7410};
    // Sorted by host word first, then by port. Row 3, for example, is b's first locator: host
    // 0x20, port 7400, lease {10, 5}, not secure.
    for (size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hosts[i], r[i].key.hostId);
        EXPECT_EQ(ports[i], r[i].key.locator.port);
        const JIXNtpTime &want = hosts[i] == 0x10 ? leaseA : leaseB;
        EXPECT_EQ(0, compareTimes(want, r[i].ro.leaseDuration));
        EXPECT_EQ(hosts[i] == 0x10 ? 1 : 0, r[i].ro.secure);
    }
}

TEST_F(LocatorParticipantTableTest, RemoveByParticipantTakesOnlyItsRecords)
{
    // b gets three records, with one of a before them and one of c behind, so a removal that runs
    // too far on either side is noticed.
    for (uint32_t port : {7400u, 7410u, 7420u}) ASSERT_TRUE(assertOne(b, udp(2, port)));
    ASSERT_TRUE(assertOne(a, udp(1, 7400)));
    ASSERT_TRUE(assertOne(c, udp(3, 7400)));
    /* Prefixes without records, before, between and after the others. */
    const MIGRtpsGuid absent[] = {{0x01, 0, 0, 0}, {0x18, 1, 1, 0}, {0x40, 0, 0, 0}};
    for (const MIGRtpsGuid &g : absent) {
        // Removing a participant without records succeeds. 0x18 falls between a and b, where a
        // search lands on b's first record and must leave it alone.
        EXPECT_TRUE(PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(
            participant, &g, worker));
    }
    EXPECT_EQ(5u, rows().size());
    EXPECT_TRUE(
        PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(participant, &b, worker));
    const std::vector<Row> r = rows();
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(0x10u, r[0].key.hostId);
    EXPECT_EQ(0x30u, r[1].key.hostId);
}

TEST_F(LocatorParticipantTableTest, RemoveByParticipantTakesLocatorsOfEveryKind)
{
    /* A ping carries whatever locator kind its sender wrote: a known
     * participant's record of a negative kind sorts before its others. */
    ASSERT_TRUE(assertOne(a, udp(1, 7400)));
    ASSERT_TRUE(assertOne(b, udp(2, 7400)));
    // INT32_MIN is the lowest kind there can be, so its record comes first among b's. A search for
    // b that started at kind 0 would miss both of these.
    for (int32_t kind : {-2, INT32_MIN}) {
        JIXNetioLocator odd = udp(2, 7410);
        odd.kind = kind;
        // With createIfMissing 0 the record is added only if the table recognises b as known,
        // although the new key sorts before the records b has so far.
        ASSERT_TRUE(assertOne(b, odd, nullptr, 0, 0));
    }
    ASSERT_EQ(4u, rows().size());
    /* Asserted again, each refreshes its own record. */
    JIXNetioLocator odd = udp(2, 7410);
    odd.kind = -2;
    // Finds the existing record in spite of its negative kind; a miss would add a second one and
    // raise the count to 5.
    ASSERT_TRUE(assertOne(b, odd, nullptr, 0, 0));
    EXPECT_EQ(4u, rows().size());
    EXPECT_TRUE(
        PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(participant, &b, worker));
    const std::vector<Row> r = rows();
    ASSERT_EQ(1u, r.size()) << "b's records of a negative kind stayed";
    EXPECT_EQ(0x10u, r[0].key.hostId);
}

TEST_F(LocatorParticipantTableTest, EmptyListSucceeds)
{
    // With a count of 0 the null list is acceptable, and createIfMissing 1 creates no record by
    // itself.
    EXPECT_TRUE(PRESLocatorParticipantTable_assertLocatorList(participant, &a, nullptr, 0, nullptr,
                                                              0, 1, worker));
    EXPECT_TRUE(rows().empty());
}

TEST_F(LocatorParticipantTableTest, ListStopsAtTheFirstFailure)
{
    /* Each allocation in turn fails: the table then holds a prefix of the
     * list, and one step fails the second entry with the first inserted. */
    const JIXNetioLocator list[3] = {udp(1, 7400), udp(1, 7410), udp(1, 7420)};
    std::set<size_t> prefixes;
    for (jixtest::AllocationFailureSweep sweep("locator list"); sweep.next();) {
        // Empties the table of the previous step's records before the sweep is armed, so each step
        // starts from nothing and the removal itself meets no failure.
        ASSERT_TRUE(PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(
            participant, &a, worker));
        LogCapture log;
        // Notes the worker's area entries before the call. A failing assert must leave them as it
        // found them, or the worker would still hold the table.
        jixtest::AreaEntries held(worker);
        sweep.arm();
        const int ok = PRESLocatorParticipantTable_assertLocatorList(participant, &a, list, 3,
                                                                     nullptr, 0, 1, worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        const std::vector<Row> r = rows();
        if (complete) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(3u, r.size());
            continue;
        }
        if (ok) continue; /* a failure the table absorbed */
        EXPECT_TRUE(log.contains("Failed to assert locator participant")) << sweep.step();
        ASSERT_LT(r.size(), 3u);
        // The entries before the failure stay in the table: a list that fails is not undone, and
        // what remains must be its beginning without gaps.
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(list[i].port, r[i].key.locator.port) << sweep.step();
        }
        prefixes.insert(r.size());
    }
    // Requires at least one step that left exactly one record; without it, stopping in the middle
    // of the list would be untested.
    EXPECT_EQ(1u, prefixes.count(1)) << "no step failed the second entry alone";
}

TEST_F(LocatorParticipantTableTest, OpenIteratorHoldsOffAnotherWorkersAssert)
{
    ASSERT_TRUE(assertOne(a, udp(1, 7400)));
    PRESLocatorPingIterator it;
    ASSERT_TRUE(PRESLocatorParticipantTable_getIterator(participant, &it, worker));
    ASSERT_TRUE(PRESLocatorParticipantTable_getNextLocatorPing(participant, &it));
    // 0 while the other thread is waiting, 1 after a successful assert, -1 after a failed one, so
    // a quick failure is not mistaken for waiting.
    std::atomic<int> done{0};
    REDAWorker *second = REDAWorkerFactory_createWorker(factory, "second");
    ASSERT_NE(nullptr, second);
    // Until the join below the checks must be EXPECT: an ASSERT would return while the thread is
    // still joinable, and destroying it then ends the process.
    std::thread other([&] {
        const JIXNetioLocator l = udp(2, 7400);
        if (PRESLocatorParticipantTable_assertLocator(participant, &b, &l, nullptr, 0, 1,
                                                      second)) {
            done = 1;
        } else {
            done = -1;
        }
    });
    // Gives the other thread ample time to get past the lock if it could. A slow start can make
    // the check pass but cannot make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, done.load()) << "the assert waits for the walk";
    // Reaching the end of the walk does not release the table; returning the iterator does.
    EXPECT_FALSE(PRESLocatorParticipantTable_getNextLocatorPing(participant, &it));
    // Must come before the join: the other thread waits for this iterator, and the join would wait
    // for that thread forever.
    PRESLocatorParticipantTable_returnIterator(participant, &it);
    other.join();
    EXPECT_EQ(1, done.load());
    // After the join, since the thread uses this worker until it ends.
    REDAWorkerFactory_destroyWorker(factory, second);
    EXPECT_EQ(2u, rows().size());
}

TEST_F(LocatorParticipantTableTest, PrintShowsEveryRecordThenHyphens)
{
    const std::string hyphens(64, '-');
    {
        // The table goes two ways: header and rows to the debug log, the closing hyphens to
        // standard output. Both are captured, and an empty table still prints header and hyphens.
        LogCapture log;
        testing::internal::CaptureStdout();
        PRESLocatorParticipantTable_printI(participant, worker);
        EXPECT_EQ(hyphens + "\n", testing::internal::GetCapturedStdout());
        EXPECT_EQ((std::vector<std::string>{
                      "HostId | appId | instanceId | locator | timestamp | status\n"}),
                  log.debugLines());
    }
    ASSERT_TRUE(assertOne(a, udp(1, 7400)));
    ASSERT_TRUE(assertOne(b, udp(2, 7410)));
    // Turns b's record inactive so that both status words are printed; the rows returned already
    // carry the change.
    const std::vector<Row> r = walk([](PRESLocatorPingIterator &it) {
        if (it.key->hostId == 0x20) it.readWriteArea->status = PRES_LOCATOR_PING_STATUS_INACTIVE;
    });
    ASSERT_EQ(2u, r.size());
    std::vector<std::string> want = {"HostId | appId | instanceId | locator | timestamp | status\n"};
    for (const Row &row : r) {
        char text[178];
        ASSERT_TRUE(JIXNetioLocator_toString(&row.key.locator, nullptr, text, sizeof text));
        char line[400];
        // Builds the expected line from the copied row, as the timestamp is not known beforehand.
        // The fraction counts in units of 2^-32 seconds, so 0x80000000 adds 0.5.
        std::snprintf(line, sizeof line, "%d | %d | %d | %s | %lf | %s (%d)\n",
                      static_cast<int>(row.key.hostId), static_cast<int>(row.key.appId),
                      static_cast<int>(row.key.instanceId), text,
                      row.rw.timestamp.sec + row.rw.timestamp.frac / 4294967296.0,
                      row.rw.status == 1 ? "ACTIVE" : "INACTIVE", row.rw.status);
        want.push_back(line);
    }
    // Fixed text checks the expected lines themselves, which would otherwise share an error of the
    // locator formatting with the printed table. Host 0x10 is printed in decimal, as 16.
    EXPECT_NE(std::string::npos, want[1].find("16 | 1 | 1 | udpv4://127.0.0.1:7400 | "));
    EXPECT_NE(std::string::npos, want[2].find("| INACTIVE (2)\n"));
    LogCapture log;
    testing::internal::CaptureStdout();
    PRESLocatorParticipantTable_printI(participant, worker);
    EXPECT_EQ(hyphens + "\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(want, log.debugLines());
}
