/* Reliable writer bookkeeping over the service's real tables: the pending
 * lists and their iterator, the acknowledged and announced numbers across
 * a reader's locator records, the links from a locator to its readers and
 * the per-locator serialization of a sample. */
#include "reliability/SrWriterLocator.h"
#include "reliability/SrWriterTableFixture.h"

#include "platform/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kOid = 0x1c2;

// The low word comes first and the high word defaults to 0, the reverse of the struct's own order
// of high then low, so sn(10) builds {0, 10}. Tests that compare small numbers can leave the high
// word out.
REDASequenceNumber sn(uint32_t low, int32_t high = 0) { return REDASequenceNumber{high, low}; }

// Formats a number for failure messages as high then low, so sn(11) prints as (0,11).
std::string str(const REDASequenceNumber &s)
{
    return "(" + std::to_string(s.high) + "," + std::to_string(s.low) + ")";
}

/* ------------------------------------------------------------------------
 * The iterator over plain records */

TEST(SrWriterPendingAckIteratorTest, WalksMulticastThenUnicastOnce)
{
    // The records are plain memory with no table behind them. Zeroed bytes serve as an empty list
    // and an unlinked node, which is the state the append calls below start from.
    COMMENDSrWriterServiceWriterRW writer;
    std::memset(&writer, 0, sizeof writer);
    COMMENDSrWriterServiceRemoteReaderRW readers[4];
    std::memset(readers, 0, sizeof readers);

    struct Case {
        const char *name;
        std::vector<int> multicast, unicast;
    };
    // The numbers are indexes into readers. In the last case multicast {2} and unicast {0, 1, 3}
    // must come out as 2, 0, 1, 3: list order first, then append order within a list, whatever the
    // place in the array.
    const Case cases[] = {
        {"two empty lists", {}, {}},
        {"empty multicast list", {}, {0, 1}},
        {"multicast only", {2, 3}, {}},
        {"both", {2}, {0, 1, 3}},
    };
    for (const Case &c : cases) {
        // Both must be cleared for each case. A reader whose node still points at a list is not
        // appended again, so links left from the previous case would make the appends do nothing.
        std::memset(&writer, 0, sizeof writer);
        std::memset(readers, 0, sizeof readers);
        for (int i : c.multicast) {
            COMMENDSrWriterService_appendToPendingAckList(&writer.multicastPendingAckList,
                                                          &readers[i]);
        }
        for (int i : c.unicast) {
            COMMENDSrWriterService_appendToPendingAckList(&writer.unicastPendingAckList,
                                                          &readers[i]);
        }
        std::vector<int> expected = c.multicast;
        expected.insert(expected.end(), c.unicast.begin(), c.unicast.end());
        // The iterator is set up after the lists are filled, since initialize takes its start from
        // the writer's lists as they stand.
        COMMENDSrWriterServiceRRPendingAckIterator it;
        COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, &writer);
        std::vector<int> seen;
        while (COMMENDSrWriterServiceRemoteReaderRW *r =
                   COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
            // The iterator returns pointers into the readers array, so subtracting its start gives
            // back the index used in the case table.
            seen.push_back(static_cast<int>(r - readers));
            // Stops the loop if damaged links form a cycle. No case links more than four readers,
            // so a correct walk stays well under eight.
            ASSERT_LE(seen.size(), 8u) << c.name;
        }
        EXPECT_EQ(expected, seen) << c.name;
        // A further call after the end must keep returning null instead of starting over or
        // running past the last node.
        EXPECT_EQ(nullptr, COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) << c.name;
    }

    /* A reader in one list is not put in the other, and the iterator
     * survives the reader it returned leaving its list. */
    std::memset(&writer, 0, sizeof writer);
    std::memset(readers, 0, sizeof readers);
    COMMENDSrWriterService_appendToPendingAckList(&writer.multicastPendingAckList, &readers[0]);
    // The second append finds the node already linked and leaves it alone. The sizes therefore
    // read 1 and 0, and the reader is walked once although it was offered to both lists.
    COMMENDSrWriterService_appendToPendingAckList(&writer.unicastPendingAckList, &readers[0]);
    EXPECT_EQ(1, writer.multicastPendingAckList.size);
    EXPECT_EQ(0, writer.unicastPendingAckList.size);
    COMMENDSrWriterService_appendToPendingAckList(&writer.unicastPendingAckList, &readers[1]);
    COMMENDSrWriterService_appendToPendingAckList(&writer.unicastPendingAckList, &readers[2]);
    COMMENDSrWriterServiceRRPendingAckIterator it;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, &writer);
    std::vector<int> seen;
    while (COMMENDSrWriterServiceRemoteReaderRW *r =
               COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
        seen.push_back(static_cast<int>(r - readers));
        // Unlinks the reader just returned while the walk is still going on. This works only if
        // the iterator has already taken the following node before returning, since removal cuts
        // the links of the current one. Reader 2 must still be seen afterwards.
        if (r == &readers[1]) {
            REDAInlineList_removeNodeEA(&writer.unicastPendingAckList, &r->pendingAckNode);
        }
    }
    // The walk saw three readers, but the unicast list held readers 1 and 2 and has lost 1, so its
    // size is 1. The extra parentheses keep the macro from splitting the braced list at its
    // commas.
    EXPECT_EQ((std::vector<int>{0, 1, 2}), seen);
    EXPECT_EQ(1, writer.unicastPendingAckList.size);
}

/* ------------------------------------------------------------------------
 * Over the tables */

class SrWriterBookkeepingTest : public SrWriterTableFixture {
protected:
    // The base fixture runs first because the service and the tables used here come from it. A
    // fatal failure in SetUp makes the test framework skip the test body, so no test runs with an
    // invalid writer reference. The writer then has last available number 10 and first
    // unacknowledged number 4, and the expected values in the tests are worked out from these two.
    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        ASSERT_NE(nullptr, service);
        writer = makeWriter(kOid);
        setAvailable(writer, 10, 4);
    }

    /* Runs updateLowestUnackSn for reader with the writer's and reader's
     * areas open, as the events and the acknowledgment path do. */
    int update(const REDAWeakReference &reader, const REDASequenceNumber &acked, int perLocator,
               REDASequenceNumber *highest, REDASequenceNumber *highestVirtual)
    {
        // Stays -1 if one of the nested callbacks does not run, so a caller that expects 1 fails
        // instead of passing on an update that did not happen.
        int result = -1;
        // The locator cursor is opened before the writer's and reader's areas and released after
        // both have closed, because the update reads the reader's locators through it while it
        // changes the two records.
        REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
                // The two output pointers are handed on as given, and either may be null when the
                // caller does not want that number.
                result = COMMENDSrWriterService_updateLowestUnackSn(
                    highest, highestVirtual, perLocator, &w, lc, r.pendingAckReadOnlyArea, &r,
                    &acked);
            });
        });
        release(lc);
        return result;
    }

    // Sets the numbers of one locator record. The virtual number is put 100 above the announced
    // one, so a result that mixes up the two shows at once: announced 8 goes with virtual 108.
    void setLocatorNumbers(const FixtureLocator &l, uint32_t announced, uint32_t sent)
    {
        onLocator(l, [&](COMMENDWriterServiceLocatorRW &r) {
            r.highestSnAnnounced = sn(announced);
            r.highestVirtualSnAnnounced = sn(announced + 100);
            r.highestSnSent = sn(sent);
        });
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    // Supplies a local port for the locators. Tests that need several locators add 1 or 2 to it to
    // get distinct destinations.
    UdpSink sink;
};

// Checks how an acknowledgment is stored, what highest announced number is reported and when the
// reader leaves the pending list. A reader is covered once its stored number reaches last + 1,
// here 11. With per-locator numbers on, it also becomes covered when the acknowledged number is
// above the sent number of each locator it is tracked through.
TEST_F(SrWriterBookkeepingTest, UpdateLowestUnackSnTable)
{
    /* A reader with two unicast locators (announced 7 and 9, sent 6 and
     * 8), one with a multicast and a unicast locator (multicast announced
     * 5 / sent 5; the unicast one announced 9), one without locators. */
    struct Case {
        const char *name;
        int which; /* 0 two unicast, 1 multicast + unicast, 2 none */
        int perLocator;
        uint32_t acked;
        uint32_t expectAcked;
        uint32_t expectHighest;
        bool expectLeaves; /* leaves the unicast list */
    };
    // With locators that sent 6 and 8, acknowledging 9 lies above both, so the stored number jumps
    // to 11. Acknowledging 8 does not pass the second one and stays 8. For the reader with a
    // multicast locator, 6 is above the 5 sent there and is enough, although its unicast locator
    // sent 8. Without locators there is nothing to compare with, so 5 stays and the writer's last
    // number 10 is reported.
    const Case cases[] = {
        {"beyond last + 1 is clamped", 0, 0, 50, 11, 10, true},
        {"per locator off reports the writer's last", 0, 0, 5, 5, 10, false},
        {"per locator on reports the locators' maximum", 0, 1, 5, 5, 9, false},
        {"covered: past every sent number moves to last + 1", 0, 1, 9, 11, 9, true},
        {"not covered when one locator sent the acked number", 0, 1, 8, 8, 9, false},
        {"multicast locator only: the unicast one is ignored", 1, 1, 6, 11, 5, true},
        {"no locator: never covered", 2, 1, 5, 5, 10, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FixtureLocator u1 = addLocator(writer, kOid, sink.port(), false);
        FixtureLocator u2 = addLocator(writer, kOid, sink.port() + 1, false);
        FixtureLocator m1 = addLocator(writer, kOid, sink.port() + 2, true);
        setLocatorNumbers(u1, 7, 6);
        setLocatorNumbers(u2, 9, 8);
        setLocatorNumbers(m1, 5, 5);
        ReaderSetup setup;
        // The case reference points into the array, so the subtraction yields the case index. It
        // gives each reader an object id of its own, 0x100 for the first case and 0x106 for the
        // last.
        setup.objectId = 0x100 + static_cast<uint32_t>(&c - cases);
        if (c.which == 0) setup.locators = {u1, u2};
        if (c.which == 1) setup.locators = {m1, u2};
        // Keeps the fixture from listing the reader, so that the append below decides which list
        // it is in. A node already linked would make that append do nothing.
        setup.pending = false;
        const REDAWeakReference reader = addReader(writer, kOid, setup);
        /* Listed in the unicast list to see it leave. */
        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
                COMMENDSrWriterService_appendToPendingAckList(&w.unicastPendingAckList, &r);
                // A value other than 0 is needed to see the reset: the count must drop to 0 when
                // the reader leaves the list and stay 3 when it does not.
                r.heartbeatsWithoutProgress = 3;
            });
        });
        // 999 is a value no case expects, so an output that the update leaves unwritten shows up
        // as a mismatch.
        REDASequenceNumber highest = sn(999), highestVirtual = sn(999);
        ASSERT_EQ(1, update(reader, sn(c.acked), c.perLocator, &highest, &highestVirtual));
        // Takes a copy of the record after the update has closed its areas, so the checks below
        // see what was stored.
        const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
        EXPECT_TRUE(REDASequenceNumber_isEqual(sn(c.expectAcked), r.ackedSn)) << str(r.ackedSn);
        EXPECT_TRUE(REDASequenceNumber_isEqual(sn(c.expectHighest), highest)) << str(highest);
        // The number in the reader's statistics must follow the stored acknowledged number, also
        // where that was clamped or moved on to last + 1.
        EXPECT_TRUE(REDASequenceNumber_isEqual(
            r.ackedSn, r.statistics.first_unacknowledged_sample_sequence_number));
        // The node's list pointer tells whether the reader is linked: it is null once the node has
        // been removed.
        const bool listed = r.pendingAckNode.inlineList != nullptr;
        EXPECT_EQ(!c.expectLeaves, listed);
        EXPECT_EQ(c.expectLeaves ? 0 : 3, r.heartbeatsWithoutProgress);
        /* Leave nothing linked for the next case. */
        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &rr) {
                if (rr.pendingAckNode.inlineList != nullptr) {
                    REDAInlineList_removeNodeEA(&w.unicastPendingAckList, &rr.pendingAckNode);
                }
            });
        });
    }
}

// Two readers acknowledge 11, which covers them, and yet both must stay listed: one because its
// pendingAckMode is 0, the other because it is marked regressed even though its mode is 1. The
// same update also carries the locator's heartbeat times over to the reader.
TEST_F(SrWriterBookkeepingTest, UpdateKeepsRegressedAndNonRemovableReadersListedAndTakesSendTimes)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    setLocatorNumbers(u, 10, 10);
    onLocator(u, [](COMMENDWriterServiceLocatorRW &l) {
        l.lastHeartbeatTime = {200, 5};
        l.lastVirtualHeartbeatTime = {150, 0};
    });
    for (int variant = 0; variant < 2; ++variant) {
        ReaderSetup setup;
        setup.objectId = 0x200 + static_cast<uint32_t>(variant);
        setup.locators = {u};
        setup.pendingAckMode = variant == 0 ? 0 : 1;
        const REDAWeakReference reader = addReader(writer, kOid, setup);
        if (variant == 1)
            onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) { r.regressed = 1; });
        onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) {
            // The later of the two times must win. The reader's 210 is kept against the locator's
            // 200, while the virtual time, which the test does not set on the reader, becomes the
            // locator's 150.
            r.lastHeartbeatTime = {210, 0}; /* later than the locator's */
        });
        // The null outputs show that the update can run for its effect on the reader alone.
        ASSERT_EQ(1, update(reader, sn(11), 1, nullptr, nullptr));
        const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
        EXPECT_NE(nullptr, r.pendingAckNode.inlineList) << variant;
        EXPECT_TRUE(REDASequenceNumber_isEqual(sn(11), r.ackedSn)) << variant;
        EXPECT_EQ(210, r.lastHeartbeatTime.sec) << variant;
        EXPECT_EQ(150, r.lastVirtualHeartbeatTime.sec) << variant;
    }
}

TEST_F(SrWriterBookkeepingTest, AnnouncedNumbersComeFromMulticastLocatorsElseUnicast)
{
    FixtureLocator u1 = addLocator(writer, kOid, sink.port(), false);
    FixtureLocator u2 = addLocator(writer, kOid, sink.port() + 1, false);
    FixtureLocator m = addLocator(writer, kOid, sink.port() + 2, true);
    // The numbers are chosen so that each rule gives a different result. Reader a has 3 and 8, so
    // the maximum is 8. Reader b has 3 and 6, where the multicast 6 must win because it is
    // multicast; the virtual numbers are 100 higher.
    setLocatorNumbers(u1, 3, 3);
    setLocatorNumbers(u2, 8, 7);
    setLocatorNumbers(m, 6, 6);
    ReaderSetup a;
    a.objectId = 0x301;
    a.locators = {u1, u2};
    ReaderSetup b;
    b.objectId = 0x302;
    b.locators = {u1, m};
    const REDAWeakReference ra = addReader(writer, kOid, a);
    const REDAWeakReference rb = addReader(writer, kOid, b);

    REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
    // A copy of the writer's record is enough, since the calls below read the last numbers from it
    // and write to the locator records through the cursor.
    const COMMENDSrWriterServiceWriterRW w = writerRW(writer);
    struct Case {
        const char *name;
        REDAWeakReference reader;
        int perLocator;
        uint32_t highest, highestVirtual;
    };
    // In the last case both results are 10. Without per-locator numbers the virtual one comes from
    // the writer's own last number too, so the locators' offset of 100 does not appear.
    const Case cases[] = {
        {"unicast maxima", ra, 1, 8, 108},
        {"multicast only", rb, 1, 6, 106},
        {"not per locator: the writer's last", ra, 0, 10, 10},
    };
    for (const Case &c : cases) {
        const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(c.reader);
        // Both start at 0, below any expected result, so a call that returns 1 without setting
        // them fails the comparison.
        REDASequenceNumber h = sn(0), hv = sn(0);
        ASSERT_EQ(1, COMMENDSrWriterService_getHighestSnAnnounced(&h, &hv, c.perLocator, &w, lc,
                                                                  nullptr, &r))
            << c.name;
        EXPECT_TRUE(REDASequenceNumber_isEqual(sn(c.highest), h)) << c.name << " " << str(h);
        EXPECT_TRUE(REDASequenceNumber_isEqual(sn(c.highestVirtual), hv))
            << c.name << " " << str(hv);
    }
    /* Reset sets the records the reader is tracked through to the writer's
     * last numbers, and only those. */
    const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(rb);
    // Reader b is tracked through its multicast locator, so that record goes from 6 to 10 and its
    // virtual number drops from 106 to 10. The unicast record of the same reader must keep its 3.
    ASSERT_EQ(1, COMMENDSrWriterService_resetHighestSnAnnounced(&w, lc, nullptr, &r));
    release(lc);
    const COMMENDWriterServiceLocatorRW lm = locatorRW(m), lu = locatorRW(u1);
    EXPECT_TRUE(REDASequenceNumber_isEqual(sn(10), lm.highestSnAnnounced));
    EXPECT_TRUE(REDASequenceNumber_isEqual(sn(10), lm.highestSnSent));
    EXPECT_TRUE(REDASequenceNumber_isEqual(sn(10), lm.highestVirtualSnAnnounced));
    EXPECT_TRUE(REDASequenceNumber_isEqual(sn(3), lu.highestSnAnnounced));
}

/* Entering the writer for an event starts its cursor on the event's
 * frame; each refused step has its own code, a gone writer is silent, the
 * others log one line under the frame's context, and a refused entry
 * leaves the frame as it found it. */
TEST_F(SrWriterBookkeepingTest, EnteringAWriterForAnEventTellsTheRefusedStepsApart)
{
    const char *const context = "an event";
    LogCapture log;
    ScopedCommendMasks masks(0xFFFF, 0x3);
    {
        // The frame has room for one cursor, which is just what entering a writer takes. The
        // checks below show that this cursor is the one at index 0 and that the writer's read-only
        // and modifiable areas are both filled in.
        REDACursorFrameOf<1> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
        COMMENDSrWriterServiceEventWriter w{};
        ASSERT_EQ(COMMEND_SR_WRITER_EVENT_ACCESS_OK,
                  COMMENDSrWriterService_enterWriterForEvent(service, &writer, frame, &w));
        EXPECT_EQ(kOid, w.writerOid);
        ASSERT_EQ(1, frame.depth());
        EXPECT_EQ(w.cursor, frame.at(0));
        ASSERT_NE(nullptr, w.rw);
        EXPECT_TRUE(REDASequenceNumber_isEqual(sn(10), w.rw->lastAvailableSn));
        EXPECT_NE(nullptr, w.ro);
    }
    {
        /* A reference to no record: the writer was destroyed. */
        const REDAWeakReference gone = REDAWeakReference{writer.manager, 0x0FFFFFF, 3};
        REDACursorFrameOf<1> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
        COMMENDSrWriterServiceEventWriter w{};
        EXPECT_EQ(COMMEND_SR_WRITER_EVENT_ACCESS_GONE,
                  COMMENDSrWriterService_enterWriterForEvent(service, &gone, frame, &w));
        EXPECT_EQ(0, frame.depth());
    }
    // Covers both blocks above: neither the successful entry nor the one to a gone writer may log
    // anything.
    EXPECT_EQ("", log.text());
    {
        /* The frame has no room for the writer's cursor. */
        REDACursorFrameOf<1> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
        // Uses up the single place in the frame, so the start inside the entry is refused. The
        // depth must stay 1 afterwards, because a refused entry may take back its own cursor but
        // not one the caller had started.
        ASSERT_NE(nullptr, frame.start(service->writerCursors[0], "first"));
        COMMENDSrWriterServiceEventWriter w{};
        EXPECT_EQ(COMMEND_SR_WRITER_EVENT_ACCESS_NO_CURSOR,
                  COMMENDSrWriterService_enterWriterForEvent(service, &writer, frame, &w));
        EXPECT_EQ(1, frame.depth());
        ASSERT_EQ(1u, log.lines().size()) << log.text();
        EXPECT_EQ(std::string(context) + ":!start srw writer\n", log.lines()[0]) << log.text();
    }
    // Clears the line from the block above, so the count below applies to the refused modification
    // alone.
    log.clear();
    /* The writer's area is held by another cursor of the worker. */
    onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &) {
        REDACursorFrameOf<1> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
        COMMENDSrWriterServiceEventWriter w{};
        EXPECT_EQ(COMMEND_SR_WRITER_EVENT_ACCESS_MODIFY_FAILED,
                  COMMENDSrWriterService_enterWriterForEvent(service, &writer, frame, &w));
        // The cursor had been started before the modification was refused, so a depth of 0 shows
        // that the entry finished it again.
        EXPECT_EQ(0, frame.depth());
    });
    /* (The table's own line about the held area comes first.) */
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::string(context) + ":!modify srw writer\n", lines.back()) << log.text();
    int writerLines = 0;
    // Counts the lines that name the writer table in the entry's own wording. The entry must add
    // one such line, not one for each level it returns through.
    for (const std::string &l : lines) writerLines += l.find("srw writer") != std::string::npos;
    EXPECT_EQ(1, writerLines) << log.text();
}

TEST_F(SrWriterBookkeepingTest, GoneLocatorIsSkippedAndLogged)
{
    FixtureLocator u1 = addLocator(writer, kOid, sink.port(), false);
    setLocatorNumbers(u1, 7, 7);
    ReaderSetup setup;
    setup.locators = {u1};
    const REDAWeakReference reader = addReader(writer, kOid, setup);
    /* A second locator reference that resolves to nothing. */
    onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) {
        // Written straight into the reader's record, because the fixture links readers to locators
        // that exist. Raising the count to 2 is what makes the update visit the second reference.
        r.unicastLocators[1] = REDAWeakReference{r.unicastLocators[0].manager, 0x0FFFFFF, 3};
        r.unicastLocatorCount = 2;
    });
    LogCapture log;
    ScopedCommendMasks masks(0xFFFF, 0x3);
    REDASequenceNumber h = sn(0);
    // The missing locator must not fail the whole update: the result is still 1 and the highest
    // announced number is 7, taken from the locator that remains.
    EXPECT_EQ(1, update(reader, sn(5), 1, &h, nullptr));
    EXPECT_TRUE(REDASequenceNumber_isEqual(sn(7), h));
    EXPECT_TRUE(log.contains("!goto WR srw writer locator table")) << log.text();
}

// A locator keeps its readers in two places: an array with room for four references and a linked
// list that holds them without that limit. The test adds five readers and checks the order in
// both, along with the counts of readers that want inline QoS or a filter.
TEST_F(SrWriterBookkeepingTest, FifthReaderOfALocatorIsListedButNotCached)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    std::vector<REDAWeakReference> readers;
    for (uint32_t i = 0; i < 5; ++i) {
        ReaderSetup setup;
        setup.objectId = 0x400 + i;
        setup.locators = {u};
        setup.expectsInlineQos = i == 2; /* goes to the front */
        setup.filterIndex = i == 4 ? 7 : COMMEND_SR_WRITER_NO_FILTER_INDEX;
        readers.push_back(addReader(writer, kOid, setup));
    }
    const COMMENDWriterServiceLocatorRW l = locatorRW(u);
    ASSERT_EQ(4, l.remoteReaderCount);
    EXPECT_EQ(1, l.inlineQosReaderCount);
    EXPECT_EQ(1, l.filteredReaderCount) << "the fifth reader's filter is counted though not cached";
    // Readers 0 and 1 are appended, reader 2 goes in front of them because it expects inline QoS,
    // and reader 3 follows at the end, which gives 2, 0, 1, 3. Reader 4 finds the array full.
    const REDAWeakReference expected[4] = {readers[2], readers[0], readers[1], readers[3]};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(0, REDAWeakReference_compare(&expected[i], &l.remoteReaderWR[i])) << i;
    }
    ASSERT_EQ(5, l.remoteReaderList.size);
    int i = 0;
    // The linked list keeps the order of arrival, 0 to 4, and is not reordered for inline QoS. The
    // walk starts from a copy of the record, which works because the nodes live outside it and the
    // last one ends in null.
    for (REDAInlineListNode *n = l.remoteReaderList.sentinel.next; n != nullptr; n = n->next, ++i) {
        // The cast relies on the list node being at the start of the reader node. Moving it inside
        // that type would make the reference be read from the wrong place.
        const auto *node = reinterpret_cast<const COMMENDWriterServiceLocatorReaderNode *>(n);
        EXPECT_EQ(0, REDAWeakReference_compare(&readers[i], &node->reader)) << i;
    }
    /* The nodes go back to the service's pool when the test removes the
     * record (the service's own removal of readers is not part of this). */
    onLocator(u, [&](COMMENDWriterServiceLocatorRW &rw) {
        while (REDAInlineListNode *n = REDAInlineList_getFirst(&rw.remoteReaderList)) {
            REDAInlineList_removeNodeEA(&rw.remoteReaderList, n);
            REDAFastBufferPool_returnBuffer(service->weakReferencePool, n);
        }
    });
}

TEST_F(SrWriterBookkeepingTest, AddRemoteReaderToLocatorFailures)
{
    ReaderSetup setup;
    setup.locators = {};
    const REDAWeakReference reader = addReader(writer, kOid, setup);
    const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
    LogCapture log;
    REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
    // An invalid reference makes the step to the locator's record fail, so the call must return 0
    // and log that step.
    const REDAWeakReference gone = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(0, COMMENDSrWriterService_addRemoteReaderToLocator(
                     service, &reader, r.pendingAckReadOnlyArea, &r, &gone, lc));
    release(lc);
    EXPECT_TRUE(log.contains("!goto WR locator")) << log.text();
}

TEST_F(SrWriterBookkeepingTest, AReaderThatGetsNoNodeLeavesTheLocatorAsItWas)
{
    /* A fifth reader (not cached) and a second one (cached), each with a
     * filter; the node pool is empty and cannot grow. */
    struct Case {
        const char *name;
        uint32_t readersBefore;
    };
    const Case cases[] = {{"not cached", 4}, {"cached", 1}};
    uint32_t objectId = 0x500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UdpSink destination;
        FixtureLocator u = addLocator(writer, kOid, destination.port(), false);
        for (uint32_t i = 0; i < c.readersBefore; ++i) {
            ReaderSetup setup;
            setup.objectId = ++objectId;
            setup.locators = {u};
            addReader(writer, kOid, setup);
        }
        ReaderSetup setup;
        setup.objectId = ++objectId;
        // No locators, so the fixture does not link the reader itself. The call under test then
        // does it, with the node pool already empty.
        setup.locators = {};
        // Inline QoS and a filter are both set so that a count raised before the node is obtained,
        // and not lowered again, would show in the comparison below.
        setup.expectsInlineQos = true;
        setup.filterIndex = 7;
        const REDAWeakReference reader = addReader(writer, kOid, setup);
        const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
        const COMMENDWriterServiceLocatorRW before = locatorRW(u);

        std::vector<void *> taken;
        // Makes the next allocation fail. The loop takes buffers until the pool would have to
        // grow, gets null at that point and so leaves the pool empty.
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        while (void *b = REDAFastBufferPool_getBuffer(service->weakReferencePool)) {
            taken.push_back(b);
        }
        LogCapture log;
        // Armed again for the call itself, since the loop above ended on a failed allocation.
        // Without it the pool could grow during the call and hand out a node.
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        EXPECT_EQ(0, COMMENDSrWriterService_addRemoteReaderToLocator(
                         service, &reader, r.pendingAckReadOnlyArea, &r, &u.record, lc));
        // Switched off right after the call, so that the release and the reads that follow are not
        // hit by a failing allocation.
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        release(lc);
        // The drained buffers go back before the next case, whose readers need nodes from the same
        // pool.
        for (void *b : taken) REDAFastBufferPool_returnBuffer(service->weakReferencePool, b);
        EXPECT_TRUE(log.contains("!get weak reference node")) << log.text();

        /* Nothing of the reader is left at the locator: removing it would
         * find nothing to lower. */
        const COMMENDWriterServiceLocatorRW after = locatorRW(u);
        EXPECT_EQ(before.filteredReaderCount, after.filteredReaderCount);
        EXPECT_EQ(before.remoteReaderCount, after.remoteReaderCount);
        EXPECT_EQ(before.inlineQosReaderCount, after.inlineQosReaderCount);
        EXPECT_EQ(before.remoteReaderList.size, after.remoteReaderList.size);
        onLocator(u, [&](COMMENDWriterServiceLocatorRW &rw) {
            EXPECT_FALSE(COMMENDSrWriterService_locatorListsReader(&rw, reader));
            // Returns the nodes of the readers added before the failing call, four in the first
            // case and one in the second.
            while (REDAInlineListNode *n = REDAInlineList_getFirst(&rw.remoteReaderList)) {
                REDAInlineList_removeNodeEA(&rw.remoteReaderList, n);
                REDAFastBufferPool_returnBuffer(service->weakReferencePool, n);
            }
        });
    }
}

TEST_F(SrWriterBookkeepingTest, AddRRToUnicastPendingAckList)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    FixtureLocator m = addLocator(writer, kOid, sink.port() + 1, true);
    // The two numbers differ on purpose: the announced 6 is what a reader's acknowledged number
    // can be set to, while the sent 9 is what ends up in pendingAckSn.
    setLocatorNumbers(u, 6, 9);
    /* Acked numbers against firstUnackedSn 4: behind, at, above; one
     * inactive; one already listed; one multicast. */
    struct ReaderCase {
        uint32_t objectId;
        uint32_t acked;
        bool active;
        bool multicast;
    };
    const ReaderCase setups[] = {{0x501, 2, true, false},
                          {0x502, 4, true, false},
                          {0x503, 8, true, false},
                          {0x504, 1, false, false},
                          {0x505, 3, true, true}};
    std::vector<REDAWeakReference> readers;
    for (const ReaderCase &s : setups) {
        ReaderSetup setup;
        setup.objectId = s.objectId;
        setup.ackedSn = sn(s.acked);
        setup.active = s.active;
        setup.locators = {s.multicast ? m : u};
        setup.pending = s.multicast; /* multicast readers are listed at assertion */
        readers.push_back(addReader(writer, kOid, setup));
    }
    // Clears what adding the readers may have left in the counts, so that the values checked below
    // come from the calls in this test.
    onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.readersAtFirstUnacked = 0;
        w.readersBehindFirstUnacked = 0;
    });

    /* One reader, with a previous announced number: the reader above it
     * takes the locator's highestSnAnnounced. */
    const REDASequenceNumber previous = sn(5);
    const COMMENDWriterServiceLocatorRW ul = locatorRW(u);
    onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        onReader(readers[2], [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            // The reader has acknowledged 8, above the previous number 5, so its number is set
            // back to the locator's announced 6. As 6 is also above the first unacknowledged
            // number 4, the reader is listed but raises neither count.
            EXPECT_EQ(1, COMMENDSrWriterService_addRRToUnicastPendingAckList(&w, &ul, &previous,
                                                                             nullptr, &r, 0, 0));
            EXPECT_TRUE(REDASequenceNumber_isEqual(sn(6), r.ackedSn)) << str(r.ackedSn);
            EXPECT_EQ(&w.unicastPendingAckList, r.pendingAckNode.inlineList);
            /* Already listed: nothing changes, not even the counts. */
            EXPECT_EQ(1, COMMENDSrWriterService_addRRToUnicastPendingAckList(&w, &ul, &previous,
                                                                             nullptr, &r, 0, 0));
        });
        EXPECT_EQ(0, w.readersAtFirstUnacked);
        EXPECT_EQ(0, w.readersBehindFirstUnacked);
        EXPECT_EQ(1, w.unicastPendingAckList.size);
    });

    /* Every reader of the locator: flags and the sent number recorded on
     * each, the not yet listed ones appended and counted. */
    REDACursor *rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
    onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        // With no single reader named, the readers are taken from the locator and reached through
        // the cursor. One of the four is already listed, so three are appended: acknowledged 2
        // counts as behind 4, acknowledged 4 as at it, and the inactive one with 1 is listed
        // without being counted.
        EXPECT_EQ(1, COMMENDSrWriterService_addRRToUnicastPendingAckList(&w, &ul, nullptr, rc,
                                                                         nullptr, 0, 7));
        EXPECT_EQ(4, w.unicastPendingAckList.size);
        EXPECT_EQ(1, w.readersBehindFirstUnacked) << "acked 2; the inactive reader is not counted";
        EXPECT_EQ(1, w.readersAtFirstUnacked);
        /* A multicast reader named alone stays in the multicast list and is
         * counted. */
        onReader(readers[4], [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            // No locator is passed, since the reader is given directly. Its acknowledged 3 is
            // below 4, which takes the behind count from 1 to 2, and its node stays in the list it
            // was in.
            EXPECT_EQ(1, COMMENDSrWriterService_addRRToUnicastPendingAckList(&w, nullptr, nullptr,
                                                                             nullptr, &r, 1, 1));
            EXPECT_EQ(&w.multicastPendingAckList, r.pendingAckNode.inlineList);
        });
        EXPECT_EQ(2, w.readersBehindFirstUnacked);
    });
    release(rc);
    // Covers the four unicast readers. The flags 0 and 7 and the sent number 9 must also be on the
    // reader that was listed before the call and on the inactive one.
    for (int i = 0; i < 4; ++i) {
        const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(readers[static_cast<size_t>(i)]);
        EXPECT_EQ(0, r.needsHeartbeat) << i;
        EXPECT_EQ(7, r.pendingAckSecondFlag) << i;
        EXPECT_TRUE(REDASequenceNumber_isEqual(sn(9), r.pendingAckSn)) << i;
    }
}

/* A listener that serializes on demand into a buffer of its own. */
struct SerializingListener {
    // Must stay the first member: self() turns a pointer to it back into a pointer to the whole
    // object, which holds only while both share one address.
    COMMENDWriterSampleListener listener;
    int serialized = 0;
    int returned = 0;
    bool fail = false;
    std::vector<uint16_t> ids;
    // Seven characters and a terminating null. The length reported below is 7, so the terminator
    // is not part of the data.
    char buffer[8] = "payload";

    static SerializingListener *self(const COMMENDWriterSampleListener *l)
    {
        return reinterpret_cast<SerializingListener *>(
            const_cast<COMMENDWriterSampleListener *>(l));
    }
    SerializingListener()
    {
        std::memset(&listener, 0, sizeof listener);
        // The lambda captures nothing, which is what lets it be stored as a plain function
        // pointer. The object's state is reached through the listener pointer instead.
        listener.onSerializeSample = [](const COMMENDWriterSampleListener *l,
                                        const COMMENDWriterHandle *, MIGGeneratorSample *s,
                                        uint16_t id, REDAWorker *) -> int {
            SerializingListener *me = self(l);
            ++me->serialized;
            me->ids.push_back(id);
            // The request is counted and its id recorded before the failure is returned, and the
            // sample's entry is left untouched.
            if (me->fail) return 0;
            // Three is the number of entries in the test's data array. The entry is found by its
            // id, not by the index held in the locator.
            for (int i = 0; i < 3; ++i) {
                if (s->serializedData[i].encapsulationId == id) {
                    s->serializedData[i].pointer = me->buffer;
                    s->serializedData[i].length = 7;
                }
            }
            return 1;
        };
        listener.onReturnSerializationBuffer = [](const COMMENDWriterSampleListener *l,
                                                  const COMMENDWriterHandle *, MIGGeneratorSample *,
                                                  uint16_t, REDAWorker *) -> int {
            ++self(l)->returned;
            return 0; /* a failing return still clears the entry */
        };
    }
};

TEST(SrWriterSerializationTest, DesignatedEncapsulationIsFoundAndSerializedOnDemand)
{
    COMMENDWriterEncapsulationInfo encapsulations[3] = {};
    encapsulations[0].encapsulationId = 0x0001;
    encapsulations[1].encapsulationId = 0x0007;
    encapsulations[1].serializeOnDemand = 1;
    encapsulations[2].encapsulationId = 0x0009;
    COMMENDSrWriterServiceWriterRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.encapsulationCount = 3;
    ro.encapsulations = encapsulations;
    SerializingListener l;
    COMMENDSrWriterServiceWriterRW rw;
    std::memset(&rw, 0, sizeof rw);
    rw.sampleListener = &l.listener;
    COMMENDWriterServiceLocatorRW locator;
    std::memset(&locator, 0, sizeof locator);
    locator.designatedEncapsulation = 0x0007;
    // The id 0x0007 sits at index 1, so an index of 2 would pick the entry of 0x0009. The lookup
    // must go by the id and correct the index.
    locator.designatedEncapsulationIndex = 2; /* stale */

    MIGGeneratorSerializedData data[3] = {};
    char history[] = "x";
    for (int i = 0; i < 3; ++i) data[i].encapsulationId = encapsulations[i].encapsulationId;
    // Entry 0 has data from the start and its encapsulation is not on demand. It serves to show
    // that returning buffers leaves such an entry alone.
    data[0].pointer = history;
    data[0].length = 1;
    MIGGeneratorSample sample;
    std::memset(&sample, 0, sizeof sample);
    sample.serializedData = data;

    /* Not made on demand: the index is refreshed, nothing serialized. */
    EXPECT_EQ(
        1, COMMENDSrWriterService_getLocatorSerializedData(&sample, &locator, &ro, &rw, nullptr));
    EXPECT_EQ(1, locator.designatedEncapsulationIndex);
    EXPECT_EQ(0, l.serialized);

    // With this flag set, the same call goes on to ask the listener for the designated
    // encapsulation, whose entry has no data yet.
    sample.flags = 0x4;
    EXPECT_EQ(
        1, COMMENDSrWriterService_getLocatorSerializedData(&sample, &locator, &ro, &rw, nullptr));
    EXPECT_EQ(1, l.serialized);
    EXPECT_EQ(std::vector<uint16_t>{0x0007}, l.ids);
    EXPECT_EQ(l.buffer, data[1].pointer);
    /* Already there: not asked again. */
    EXPECT_EQ(
        1, COMMENDSrWriterService_getLocatorSerializedData(&sample, &locator, &ro, &rw, nullptr));
    EXPECT_EQ(1, l.serialized);

    /* The on-demand buffer goes back (the failing return is logged); the
     * history's own buffer stays. */
    LogCapture log;
    // Just one buffer is returned, the one for the on-demand entry. That entry is cleared even
    // though the listener reports failure, so a later call finds it empty and asks again.
    COMMENDSrWriterService_returnLocatorsSerializedData(&sample, &ro, &rw, nullptr);
    EXPECT_EQ(1, l.returned);
    EXPECT_EQ(nullptr, data[1].pointer);
    EXPECT_EQ(0, data[1].length);
    EXPECT_EQ(history, data[0].pointer);
    EXPECT_TRUE(log.contains("!return serialization buffer")) << log.text();

    /* A failing serialization is a warning and 0. */
    l.fail = true;
    ScopedCommendMasks masks(0xFFFF, 0x3);
    EXPECT_EQ(
        0, COMMENDSrWriterService_getLocatorSerializedData(&sample, &locator, &ro, &rw, nullptr));
    EXPECT_TRUE(log.contains("!serialize sample")) << log.text();
}

}  // namespace
