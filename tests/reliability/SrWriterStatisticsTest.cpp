/* Reliable writer send statistics and the GAP to one reader, over the
 * service's real tables; the GAP crosses UDP on 127.0.0.1 and is checked
 * against golden bytes and by tshark. */
#include "reliability/SrWriterTableFixture.h"

#include "reliability/SrWriterGap.h"

#include "support/Hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Checks the counters a reliable writer keeps per kind of send, on its own record, on the remote
// readers' and on the locators'. The counting calls are tried first on bare zeroed blocks, then
// through the service on records the fixture put in its tables. The last two tests send real GAPs:
// sendGap opens the writer and reader areas and lets the service write into the generator's
// message, which the test finishes before it reads the sink. Records live as long as one test, so
// counts add up across its cases unless a case zeroes them.
constexpr uint32_t kOid = 0x2c2;

// The high half stays 0, so this makes only numbers that are not negative; a test that needs a
// negative one spells out both halves.
REDASequenceNumber sn(uint32_t low) { return REDASequenceNumber{0, low}; }

/* The {count, change, bytes, change} group of kind in a block. */
template <typename Statistics>
std::vector<uint64_t> groupOf(const Statistics &s, int kind)
{
    // Points at the count of the group and reads the three fields after it as g[1] to g[3], so
    // each group must stay four adjacent uint64_t in this order. Counting 40 and then 2 octets
    // reads as {2, 2, 42, 42}.
    const uint64_t *g = nullptr;
    switch (kind) {
    case COMMEND_SR_WRITER_SEND_KIND_GAP: g = &s.sent_gap_count; break;
    case COMMEND_SR_WRITER_SEND_KIND_PUSHED: g = &s.pushed_sample_count; break;
    case COMMEND_SR_WRITER_SEND_KIND_FILTERED: g = &s.filtered_sample_count; break;
    case COMMEND_SR_WRITER_SEND_KIND_PULLED: g = &s.pulled_sample_count; break;
    case COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT: g = &s.sent_heartbeat_count; break;
    // An empty vector never equals a group of four, so a kind missing here fails the comparison
    // instead of passing as zeros.
    default: return {};
    }
    return {g[0], g[1], g[2], g[3]};
}

/* Sum of every counter of a block (to see that nothing else moved). */
template <typename Statistics>
uint64_t total(const Statistics &s, size_t counters)
{
    // The walk starts at pushed_sample_count and takes the next counters as one run of uint64_t.
    // The callers pass 30 for writer and reader blocks and 20 for locator blocks; a field moved
    // before the pushed group would drop out of the sum.
    const uint64_t *p = &s.pushed_sample_count;
    uint64_t sum = 0;
    for (size_t i = 0; i < counters; ++i) sum += p[i];
    return sum;
}

TEST(SrWriterCountingTest, EveryKindOnWriterReaderAndLocator)
{
    const int kinds[] = {COMMEND_SR_WRITER_SEND_KIND_GAP, COMMEND_SR_WRITER_SEND_KIND_PUSHED,
                         COMMEND_SR_WRITER_SEND_KIND_FILTERED, COMMEND_SR_WRITER_SEND_KIND_PULLED,
                         COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT};
    for (int kind : kinds) {
        COMMENDWriterProtocolStatistics w;
        COMMENDMatchedSubscriptionStatistics r;
        COMMENDLocatorStatistics l;
        // Blocks on the stack start with arbitrary contents; zeroing them is what lets the sums
        // below be exact.
        std::memset(&w, 0, sizeof w);
        std::memset(&r, 0, sizeof r);
        std::memset(&l, 0, sizeof l);
        COMMENDSrWriterService_countOnWriter(&w, kind, 40);
        // A second call with another size tells the two parts of a group apart: the count rises by
        // one per call, the octets by the size, and both change fields follow along.
        COMMENDSrWriterService_countOnWriter(&w, kind, 2);
        COMMENDSrWriterService_countOnReader(&r, kind, 40);
        COMMENDSrWriterService_countOnLocator(&l, kind, 40);
        const std::vector<uint64_t> twice = {2, 2, 42, 42}, once = {1, 1, 40, 40};
        EXPECT_EQ(twice, groupOf(w, kind)) << kind;
        EXPECT_EQ(once, groupOf(r, kind)) << kind;
        EXPECT_EQ(once, groupOf(l, kind)) << kind;
        // The sum over the block equals the sum of the one group, 88 for two calls and 82 (1 + 1 +
        // 40 + 40) for one, so no other counter in the summed range moved.
        EXPECT_EQ(2u + 2u + 42u + 42u, total(w, 30)) << "only that group moved, kind " << kind;
        EXPECT_EQ(82u, total(r, 30)) << kind;
        EXPECT_EQ(82u, total(l, 20)) << kind;
    }
    /* Not a kind: nothing counted. */
    COMMENDLocatorStatistics l;
    std::memset(&l, 0, sizeof l);
    // 0x20 lies above the known kinds, and 0x3 is two kinds at once (GAP and pushed). The kind is
    // matched as a whole here, unlike in updateLocatorFromRemoteReader, which picks one kind out
    // of a set.
    COMMENDSrWriterService_countOnLocator(&l, 0x20, 5);
    COMMENDSrWriterService_countOnLocator(&l, 0x3, 5);
    EXPECT_EQ(0u, total(l, 20));
}

class SrWriterStatisticsTest : public SrWriterTableFixture {
protected:
    void SetUp() override
    {
        // The base SetUp can return early with no service, and a return there does not stop this
        // function; the assertion does, and gtest then skips the test body.
        SrWriterTableFixture::SetUp();
        ASSERT_NE(nullptr, service);
        writer = makeWriter(kOid);
        // This must come before addLocator, which copies the writer's last available number into
        // the new locator record.
        onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            w.firstAvailableSn = sn(1);
            w.lastAvailableSn = sn(10);
        });
    }
    /* Reader 0x107c7 of the writer, reached through u. */
    REDAWeakReference gapReaderAt(const FixtureLocator &u)
    {
        // Fields not set here keep the ReaderSetup defaults: active, acknowledging and in a
        // pending list. The object id shows up again in the GAP on the wire and in the debug line.
        ReaderSetup setup;
        setup.objectId = 0x000107c7;
        setup.locators = {u};
        return addReader(writer, kOid, setup);
    }
    /* sendGapToRR from the writer to reader through u, at time 100. */
    int sendGap(const REDAWeakReference &reader, const FixtureLocator &u,
                const REDASequenceNumber &start, const REDASequenceNumber *end, int *bytes,
                int *begun)
    {
        // readerRW returns a copy, but its pendingAckKey points at the key held in the table, so
        // this is the GUID the record was added with.
        const MIGRtpsGuid guid = readerRW(reader).pendingAckKey->remoteReaderGuid;
        const JIXNtpTime now = {100, 0};
        const uint32_t oid = kOid;
        // onWriter and onReader return without running the callback when an assertion in them
        // fails; the result then stays -1, and a caller expecting 1 notices.
        int result = -1;
        REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        // The two areas are opened one inside the other and passed by reference, so what the send
        // counts lands in the table records and can be read back with writerRW and readerRW.
        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
                // bytes and begun are left to the caller to set: with begun 0 the call begins a
                // message when it has something to send, with begun 1 it adds to the one already
                // open.
                result = COMMENDSrWriterService_sendGapToRR(
                    service, bytes, begun, &start, end, 1, &u.destination, &oid, &w, &guid,
                    r.pendingAckReadOnlyArea, &r, lc, &now, worker);
            });
        });
        release(lc);
        return result;
    }
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    UdpSink sink;
};

TEST_F(SrWriterStatisticsTest, WriteStatisticsCountEverywhereAndSkipWhatIsGone)
{
    FixtureLocator u1 = addLocator(writer, kOid, sink.port(), false);
    // The other port gives the second locator a destination of its own; the locator key is made of
    // writer, destination and multicast kind.
    FixtureLocator u2 = addLocator(writer, kOid, sink.port() + 1, false);
    ReaderSetup a;
    a.objectId = 0x601;
    a.locators = {u1};
    ReaderSetup b;
    b.objectId = 0x602;
    b.locators = {u2};
    const REDAWeakReference ra = addReader(writer, kOid, a);
    const REDAWeakReference rb = addReader(writer, kOid, b);
    // The manager is a real one, so the reference is well formed but names a record the table does
    // not hold.
    const REDAWeakReference gone = {ra.manager, 0x0FFFFFF, 9};
    // The missing record stands between two good ones, so u2 is counted only if the loop goes on
    // after the failed lookup.
    const REDAWeakReference locators[3] = {u1.record, gone, u2.record};
    // The missing reader comes first and rb before ra, so the subscription handle checked below
    // must come from rb (0x602), neither from the first entry nor from the reader added first.
    const REDAWeakReference readers[3] = {gone, rb, ra};

    LogCapture log;
    ScopedCommendMasks masks(0xFFFF, 0x3);
    REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
    REDACursor *rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
    onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        // The last argument adds a heartbeat to the write: this call counts one, the next does
        // not. The octets add up to 100 + 50 = 150 pushed, with a single heartbeat of 32.
        COMMENDSrWriterService_updateWriteStatistics(service, &w, 100, lc, 3, locators, rc, 3,
                                                     readers, 1);
        COMMENDSrWriterService_updateWriteStatistics(service, &w, 50, lc, 3, locators, rc, 3,
                                                     readers, 0);
    });
    release(rc);
    release(lc);
    const COMMENDSrWriterServiceWriterRW w = writerRW(writer);
    // The writer counts each write once, not once per locator or reader reached: two calls over
    // two live locators still give 2.
    EXPECT_EQ((std::vector<uint64_t>{2, 2, 150, 150}),
              groupOf(w.statistics, COMMEND_SR_WRITER_SEND_KIND_PUSHED));
    EXPECT_EQ((std::vector<uint64_t>{1, 1, 32, 32}),
              groupOf(w.statistics, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT));
    /* The first reader reached names the subscription. */
    EXPECT_EQ(0x602u, w.statistics.first_unacknowledged_sample_subscription_handle[3]);
    for (const FixtureLocator &l : {u1, u2}) {
        const COMMENDWriterServiceLocatorRW r = locatorRW(l);
        EXPECT_EQ((std::vector<uint64_t>{2, 2, 150, 150}),
                  groupOf(r.statisticsBlock, COMMEND_SR_WRITER_SEND_KIND_PUSHED));
        EXPECT_EQ((std::vector<uint64_t>{1, 1, 32, 32}),
                  groupOf(r.statisticsBlock, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT));
    }
    for (const REDAWeakReference &r : {ra, rb}) {
        const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
        EXPECT_EQ((std::vector<uint64_t>{2, 2, 150, 150}),
                  groupOf(rr.statistics, COMMEND_SR_WRITER_SEND_KIND_PUSHED));
    }
    EXPECT_TRUE(log.contains("!goto WR srw writer locator table")) << log.text();
    EXPECT_TRUE(log.contains("!goto WR srw remote reader")) << log.text();
}

/* What a locator visit of the write statistics saw. */
struct StatisticsVisit {
    int calls = 0;
    // Starts at 99, a count no case reaches, so a visit that never ran cannot be mistaken for one
    // that saw 0.
    uint64_t pushedBefore = 99; /* the locator's pushed count when visited */
    int answer = 1;
};

int noteStatisticsVisit(COMMENDWriterServiceLocatorRW *locator, void *param)
{
    auto *v = static_cast<StatisticsVisit *>(param);
    ++v->calls;
    v->pushedBefore = COMMENDSrWriterService_locatorStatisticsOf(locator)->pushed_sample_count;
    // The answer becomes the result of the statistics call, so a case can make its visit fail with
    // 0.
    return v->answer;
}

TEST_F(SrWriterStatisticsTest, AVisitRunsOnTheNamedLocatorBeforeItsCountsOrTellsItWasNotReached)
{
    FixtureLocator u1 = addLocator(writer, kOid, sink.port(), false);
    FixtureLocator u2 = addLocator(writer, kOid, sink.port() + 1, false);
    const REDAWeakReference gone = {u1.record.manager, 0x0FFFFFF, 9};
    struct Case {
        const char *name;
        // Index into the array of three locators: 2 names the missing one, and 3 is the first
        // index past the end.
        int visitIndex;
        int answer;
        // 1 when the visit succeeded, 0 when it failed and -1 when the named locator was not
        // reached.
        int result;
        int calls;
    };
    const Case cases[] = {
        {"visited", 1, 1, 1, 1},
        {"visit fails, counts go on", 1, 0, 0, 1},
        {"named locator gone", 2, 1, -1, 0},
        {"index past the locators", 3, 1, -1, 0},
    };
    LogCapture log;
    ScopedCommendMasks masks(0xFFFF, 0x3);
    // The locators keep their counts from case to case, so this holds the total expected after
    // each one. The second case, for example, must see 1 during its visit and leave 2.
    uint64_t pushed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const REDAWeakReference locators[3] = {u1.record, u2.record, gone};
        REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        REDACursor *rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        StatisticsVisit visit;
        visit.answer = c.answer;
        // 7 is none of the results the call gives, so it shows up if the callback did not run.
        int result = 7;
        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            result = COMMENDSrWriterService_updateWriteStatisticsVisiting(
                service, &w, 10, lc, 3, locators, rc, 0, nullptr, 0, c.visitIndex,
                noteStatisticsVisit, &visit);
        });
        release(rc);
        release(lc);
        ++pushed;
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.calls, visit.calls);
        // Without a visit pushedBefore still holds its start value, so there is nothing to
        // compare.
        if (c.calls == 1) {
            EXPECT_EQ(pushed - 1, visit.pushedBefore);
        }
        // Both live locators are counted in each case, also when the visit failed or its locator
        // was missing.
        for (const FixtureLocator &l : {u1, u2}) {
            EXPECT_EQ(pushed, locatorRW(l).statisticsBlock.pushed_sample_count);
        }
    }
    /* Without a visit: 1. */
    REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
    int result = 7;
    // No readers, so the reader cursor may be null as well; one locator and a null visit remain.
    onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        result = COMMENDSrWriterService_updateWriteStatisticsVisiting(
            service, &w, 10, lc, 1, &u1.record, nullptr, 0, nullptr, 0, 0, nullptr, nullptr);
    });
    release(lc);
    EXPECT_EQ(1, result);
}

TEST_F(SrWriterStatisticsTest, ReaderCountsFromALocatorTouchOnlyItsCachedReaders)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    std::vector<REDAWeakReference> readers;
    // One reader more than the locator record is expected to cache, so the last one tells whether
    // only cached readers are counted.
    for (uint32_t i = 0; i < 5; ++i) {
        ReaderSetup setup;
        setup.objectId = 0x700 + i;
        setup.locators = {u};
        readers.push_back(addReader(writer, kOid, setup));
    }
    struct Case {
        int kind;
        bool counts;
    };
    // Filtered sends are not counted on readers by this path, yet the call still returns 1.
    const Case cases[] = {{COMMEND_SR_WRITER_SEND_KIND_PUSHED, true},
                          {COMMEND_SR_WRITER_SEND_KIND_PULLED, true},
                          {COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT, true},
                          {COMMEND_SR_WRITER_SEND_KIND_GAP, true},
                          {COMMEND_SR_WRITER_SEND_KIND_FILTERED, false}};
    REDACursor *rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
    for (const Case &c : cases) {
        // The call takes its readers from this copy of the locator record. Counts stay on the
        // readers between cases, but each case looks only at the group of its own kind, so no
        // reset is needed.
        const COMMENDWriterServiceLocatorRW l = locatorRW(u);
        EXPECT_EQ(1, COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
                         service, &l, c.kind, 24, rc, worker))
            << c.kind;
        for (size_t i = 0; i < readers.size(); ++i) {
            const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(readers[i]);
            const bool expected = c.counts && i < 4;
            const std::vector<uint64_t> one = {1, 1, 24, 24}, none = {0, 0, 0, 0};
            EXPECT_EQ(expected ? one : none, groupOf(r.statistics, c.kind))
                << "kind " << c.kind << " reader " << i;
        }
    }
    /* A cached reader that is gone is passed over with a warning: the
     * ones before and after it are counted and the call succeeds. */
    COMMENDWriterServiceLocatorRW l = locatorRW(u);
    // Only the copy is changed; the record in the table keeps its good reference to reader 1.
    l.remoteReaderWR[1] = REDAWeakReference{l.remoteReaderWR[1].manager, 0x0FFFFFF, 1};
    LogCapture log;
    ScopedCommendMasks masks(0xFFFF, 0x3);
    EXPECT_EQ(1, COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
                     service, &l, COMMEND_SR_WRITER_SEND_KIND_GAP, 8, rc, worker));
    release(rc);
    // Each cached reader had one GAP from the loop above. This call adds a second to readers 0, 2
    // and 3, while reader 1 stays at 1.
    EXPECT_EQ(2u, readerRW(readers[0]).statistics.sent_gap_count);
    EXPECT_EQ(1u, readerRW(readers[1]).statistics.sent_gap_count);
    EXPECT_EQ(2u, readerRW(readers[2]).statistics.sent_gap_count);
    EXPECT_EQ(2u, readerRW(readers[3]).statistics.sent_gap_count);
    EXPECT_TRUE(log.contains("!goto WR srw remote reader")) << log.text();
}

TEST_F(SrWriterStatisticsTest, LocatorCountsFollowTheReadersLocatorsAndTheFirstKindSet)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    // The multicast flag only marks the record's key; its destination is a loopback address like
    // that of u.
    FixtureLocator m = addLocator(writer, kOid, sink.port() + 1, true);
    ReaderSetup unicastOnly;
    unicastOnly.objectId = 0x801;
    unicastOnly.locators = {u};
    ReaderSetup both;
    both.objectId = 0x802;
    // With both kinds of locator, only the multicast one is expected to be counted.
    both.locators = {u, m};
    const REDAWeakReference ru = addReader(writer, kOid, unicastOnly);
    const REDAWeakReference rb = addReader(writer, kOid, both);
    struct Case {
        const char *name;
        REDAWeakReference reader;
        // A set of kind bits of which one is counted, tried in the order pushed, pulled,
        // heartbeat, GAP, filtered. 0x11, for instance, holds heartbeat and GAP and counts as
        // heartbeat, 0x10.
        int kind;
        int counted; /* the kind counted */
        bool onUnicast, onMulticast;
    };
    const Case cases[] = {
        {"unicast reader, GAP", ru, 0x1, 0x1, true, false},
        {"multicast locator only, GAP", rb, 0x1, 0x1, false, true},
        {"filtered on unicast", ru, 0x4, 0x4, true, false},
        {"filtered on multicast", rb, 0x4, 0x4, false, true},
        {"pushed wins over all", ru, 0x1F, 0x2, true, false},
        {"pulled before heartbeat", ru, 0x18, 0x8, true, false},
        {"heartbeat before GAP", rb, 0x11, 0x10, false, true},
        {"GAP before filtered", ru, 0x5, 0x1, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both locators are shared by all cases; without zeroing them the totals below would carry
        // over what earlier cases counted.
        onLocator(u, [](COMMENDWriterServiceLocatorRW &l) {
            std::memset(&l.statisticsBlock, 0, sizeof l.statisticsBlock);
        });
        onLocator(m, [](COMMENDWriterServiceLocatorRW &l) {
            std::memset(&l.statisticsBlock, 0, sizeof l.statisticsBlock);
        });
        const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(c.reader);
        /* Without a cursor: the service's own is started and finished. */
        ASSERT_EQ(1, COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
                         service, r.pendingAckReadOnlyArea, &r, c.kind, 16, nullptr, worker));
        const std::vector<uint64_t> one = {1, 1, 16, 16}, none = {0, 0, 0, 0};
        const COMMENDWriterServiceLocatorRW lu = locatorRW(u), lm = locatorRW(m);
        EXPECT_EQ(c.onUnicast ? one : none, groupOf(lu.statisticsBlock, c.counted));
        EXPECT_EQ(c.onMulticast ? one : none, groupOf(lm.statisticsBlock, c.counted));
        // 34 is 1 + 1 + 16 + 16, one group counted once. For a set such as 0x1F this also shows
        // that the other kinds in it were left alone.
        EXPECT_EQ(c.onUnicast ? 34u : 0u, total(lu.statisticsBlock, 20));
        EXPECT_EQ(c.onMulticast ? 34u : 0u, total(lm.statisticsBlock, 20));
    }
}

/* The submessages of an RTPS message (after its 20-octet header):
 * {id, offset}. */
std::vector<std::pair<int, size_t>> submessages(const std::string &m)
{
    std::vector<std::pair<int, size_t>> out;
    size_t at = 20;
    // A submessage header takes 4 octets; a shorter tail ends the walk. Each round moves on by at
    // least 4, so the loop ends on any input.
    while (at + 4 <= m.size()) {
        const uint8_t id = static_cast<uint8_t>(m[at]);
        const uint8_t flags = static_cast<uint8_t>(m[at + 1]);
        // Bit 0 of the flags gives the byte order of the length: 1c 00 with the bit set is 28, so
        // the next submessage starts 32 octets on. The casts to uint8_t keep octets from 0x80 up
        // from being sign-extended where char is signed.
        uint16_t length = (flags & 1)
                              ? static_cast<uint16_t>(static_cast<uint8_t>(m[at + 2]) |
                                                      (static_cast<uint8_t>(m[at + 3]) << 8))
                              : static_cast<uint16_t>((static_cast<uint8_t>(m[at + 2]) << 8) |
                                                      static_cast<uint8_t>(m[at + 3]));
        out.emplace_back(id, at);
        at += 4 + length;
    }
    return out;
}

/* The one message sink receives (kept in *message when given) and the
 * hex of its last GAP submessage (32 octets); "" with a failure when there
 * is not exactly one message or it holds no whole GAP. */
std::string gapOfTheOneMessage(UdpSink &sink, std::string *message = nullptr)
{
    const std::vector<std::string> received = sink.messages(500);
    // The ASSERT macros need a void function, so a failure is recorded with EXPECT and the
    // function then returns "" itself.
    EXPECT_EQ(1u, received.size());
    if (received.size() != 1) return "";
    const std::string &m = received[0];
    if (message != nullptr) *message = m;
    // 0 can stand for no GAP, since submessage offsets start at 20.
    size_t gapAt = 0;
    for (const auto &s : submessages(m)) {
        if (s.first == 0x08) gapAt = s.second;
    }
    EXPECT_NE(0u, gapAt) << jixtest::hex(m.data(), m.size());
    EXPECT_LE(gapAt + 32, m.size());
    // The expectations above do not stop the function; this check keeps the 32 octets from being
    // read past the end of the message.
    if (gapAt == 0 || gapAt + 32 > m.size()) return "";
    return jixtest::hex(m.data() + gapAt, 32);
}

TEST_F(SrWriterStatisticsTest, GapForAnEmptyRangeSendsNothingAndOneRangeSendsOneGap)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    const REDAWeakReference reader = gapReaderAt(u);
    auto send = [&](const REDASequenceNumber &start, const REDASequenceNumber *end, int *bytes,
                    int *begun) { return sendGap(reader, u, start, end, bytes, begun); };

    /* [5, 5): nothing, no message begun. */
    int bytes = -1, begun = 0;
    const REDASequenceNumber five = sn(5), nine = sn(9);
    // bytes and begun must keep the values they came in with, -1 and 0, which shows that the call
    // left the message state alone.
    EXPECT_EQ(1, send(five, &five, &bytes, &begun));
    EXPECT_EQ(0, begun);
    EXPECT_EQ(-1, bytes);

    /* [5, 9): one GAP of 32 octets based at 9, in a message the caller
     * finishes. */
    LogCapture log;
    // Wider than the 0x3 of the other tests, because the debug line of the send is looked for
    // below.
    ScopedCommendMasks masks(0xFFFF, 0x1F);
    ASSERT_EQ(1, send(five, &nine, &bytes, &begun));
    EXPECT_EQ(1, begun);
    EXPECT_EQ(32, bytes);
    // The send leaves the message open; the datagram goes out when it is finished, so the sink is
    // read only after this.
    ASSERT_TRUE(MIGGenerator_finishMessage(facade->head.generator, worker));
    bool printed = false;
    for (const std::string &line : log.debugLines()) {
        if (line.find("COMMENDSrWriterService_sendGapToRR:[100,0] writer oid 0x2c2 sends GAP "
                      "for sn [(0000000000,00000005)-(0000000000,00000009)) to reader 0x107c7") !=
            std::string::npos) {
            printed = true;
        }
    }
    EXPECT_TRUE(printed) << "debug line";

    std::string m;
    /* id, flags (little-endian), length 28; reader and writer entity ids
     * (big-endian on the wire); start (0, 5); set base (0, 9), 0 bits. */
    const std::string golden =
        "08011c00"
        "000107c7"
        "000002c2"
        "0000000005000000"
        "0000000009000000"
        "00000000";
    // Start 5 with set base 9 and no bits declares 5 to 8 irrelevant, the end being exclusive. An
    // assertion is used because m is needed again for tshark.
    ASSERT_EQ(golden, gapOfTheOneMessage(sink, &m));

    /* Counted on the writer, the reader and its locator. */
    const std::vector<uint64_t> one = {1, 1, 32, 32};
    // The 32 octets counted are those of the GAP submessage, not of the whole message with its
    // RTPS header.
    EXPECT_EQ(one, groupOf(writerRW(writer).statistics, COMMEND_SR_WRITER_SEND_KIND_GAP));
    EXPECT_EQ(one, groupOf(readerRW(reader).statistics, COMMEND_SR_WRITER_SEND_KIND_GAP));
    EXPECT_EQ(one, groupOf(locatorRW(u).statisticsBlock, COMMEND_SR_WRITER_SEND_KIND_GAP));

    /* A second GAP in a message already begun adds to it. */
    const REDASequenceNumber two = sn(2), three = sn(3);
    ASSERT_TRUE(MIGGenerator_beginMessage(facade->head.generator, -1, nullptr, &u.destination, 1, 0,
                                          nullptr, worker));
    // Tells the call that a message is already open, so that it does not begin another; both GAPs
    // must then arrive in one datagram.
    begun = 1;
    ASSERT_EQ(1, send(two, &three, &bytes, &begun));
    ASSERT_EQ(1, send(five, nullptr, &bytes, &begun)); /* no end: based at the start */
    ASSERT_TRUE(MIGGenerator_finishMessage(facade->head.generator, worker));
    const std::vector<std::string> second = sink.messages(500);
    ASSERT_EQ(1u, second.size());
    int gaps = 0;
    for (const auto &s : submessages(second[0])) gaps += s.first == 0x08;
    EXPECT_EQ(2, gaps);

    // The decoder check comes last, so that a machine without tshark has still run every other
    // check before the test is marked as skipped.
    if (!decodesInTshark({m, second[0]}, "0x08", "srw_gap")) {
        GTEST_SKIP() << "tshark is not installed: the decoder check is skipped";
    }
}

/* Sequence numbers start at 1: a range asked from below (the lead 0 of a
 * reset ACKNACK, or a negative one from a faulty peer) is cut to start at
 * 1, and one with nothing left from 1 on sends nothing at all. */
TEST_F(SrWriterStatisticsTest, GapNeverStartsBelowOne)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    const REDAWeakReference reader = gapReaderAt(u);
    // The high half carries the sign, so this is below 0 whatever the low half holds.
    const REDASequenceNumber negative = {-1, 7};
    const struct {
        const char *name;
        REDASequenceNumber start;
        // When false, a null end is passed and the end field of the case is ignored.
        bool hasEnd;
        REDASequenceNumber end;
        const char *startAndBase; /* "" when nothing is sent */
    } cases[] = {
        {"[0, 1)", sn(0), true, sn(1), ""},
        {"[0, 0)", sn(0), true, sn(0), ""},
        {"0 alone", sn(0), false, sn(0), ""},
        {"[0, 11)", sn(0), true, sn(11), "0000000001000000" "000000000b000000"},
        {"[negative, 4)", negative, true, sn(4), "0000000001000000" "0000000004000000"},
    };
    // All cases share one reader and one sink. The reader's count therefore ends at 2, for the two
    // cases that send, and a stray datagram from a silent case would turn up in a later read.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set afresh for each case, so that each GAP begins a message of its own.
        int bytes = -1, begun = 0;
        ASSERT_EQ(1, sendGap(reader, u, c.start, c.hasEnd ? &c.end : nullptr, &bytes, &begun));
        const std::string expected = c.startAndBase;
        if (expected.empty()) {
            EXPECT_EQ(0, begun);
            EXPECT_EQ(-1, bytes);
            // No message was begun, so there is none to finish or to wait for.
            continue;
        }
        ASSERT_EQ(1, begun);
        ASSERT_TRUE(MIGGenerator_finishMessage(facade->head.generator, worker));
        // The adjacent literals join first, then the expected start and base are put in. For [0,
        // 11) these are 1 and 11 (0b), each as a high half of 0 followed by a little-endian low
        // half.
        EXPECT_EQ("08011c00" "000107c7" "000002c2" + expected + "00000000",
                  gapOfTheOneMessage(sink));
    }
    /* Only the two GAPs sent are counted. */
    EXPECT_EQ(2u, readerRW(reader).statistics.sent_gap_count);
    /* Nothing else went out. */
    EXPECT_TRUE(sink.messages(200).empty());
}

}  // namespace
