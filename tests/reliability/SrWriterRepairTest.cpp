/* Tests of the reliable writer's synchronous repair: what one call sends
 * for a request over a real history (GAPs for what is gone, filtered out
 * or for another reader, the octet budget, a sample too large for the
 * destinations, the loan limit, the heartbeat), the content-filter
 * parameter of the resent samples, and the loans given back on every
 * path. Messages go to a UDP socket on 127.0.0.1. */
#include "reliability/SrWriterAckTestSupport.h"
#include "reliability/SrWriterRepairTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using repairtest::describeAll;

namespace {

// Runs the synchronous repair against a real history and compares what reaches a UDP sink, as
// short text, with the expected answer. The repair tests make a writer and reader, store samples,
// attach tweaks, build a request bitmap and call repair(), which opens the records and returns the
// repair's own result. The order matters: store() also writes the history's range into the
// writer's record, so the writer must exist first, and tweaks take effect only when a sample is
// lent. The listener in front of the history counts loans, so lent() back at 0 shows that no path
// kept one. Tests that loop over cases share one fixture, so each case starts with nextCase() and
// a new writer.
class SrWriterRepairTest : public SrWriterRepairFixture {};

// One row of the table test: the history, the request and the exact answer. Numbers in requested
// but not in stored are the gone ones, and numbers stored but not requested still shape the GAPs.
struct RepairCase {
    const char *name;
    std::vector<uint32_t> stored; /* samples held, 100 octets unless sized */
    std::map<uint32_t, size_t> sizes;
    std::map<uint32_t, repairtest::SampleTweak> tweaks;
    // First number of the request bitmap; the requested numbers must not lie below it, since
    // requestSet sizes the bitmap as last - base + 1.
    uint32_t base;
    std::vector<uint32_t> requested;
    // Upper end of the repair, which may lie below the last stored number. It is also the last
    // number the heartbeat gives: with 1 to 4 stored and highest 2, the answer ends in HB1-2.
    uint32_t highest;
    bool answerOwed;
    std::string expected; /* describeAll of the messages */
    // Octets that one answer may carry, set as maxBytesPerNackResponse. With 5000, one 3000-octet
    // sample fits and a second would make 6000, so only the first goes.
    int32_t budget;
};

// Entity 0x207 differs from the 0x107 that the fixture gives its own reader, so a sample directed
// here is not for the reader under repair.
MIGRtpsGuid otherReader() { return MIGRtpsGuid{0x01, 0x02, 0x03, 0x207}; }

// A sample that the reader's filter rejects: the history lends it with a filter result of dropped,
// so the repair has a loan to give back although it sends no DATA.
repairtest::SampleTweak dropped()
{
    repairtest::SampleTweak t;
    t.filter = 1;
    return t;
}

repairtest::SampleTweak forOther()
{
    repairtest::SampleTweak t;
    t.directedReader = otherReader();
    return t;
}

// Each row is compared as a whole message text, so a wrong GAP bound, an extra submessage or a
// split into two messages (shown as " | ") fails it. The counters are then checked against the
// same text.
TEST_F(SrWriterRepairTest, AnswersFollowTheHistoryTheBudgetAndTheAnnouncedRange)
{
    const RepairCase cases[] = {
        {"all below the first available: heartbeat alone",
         {5, 6, 7},
         {},
         {},
         1,
         {1, 2, 3},
         7,
         true,
         "HB5-7#1",
         5000},
        {"pruned in the middle: one GAP up to the next held",
         {1, 2, 5, 6},
         {},
         {},
         3,
         {3, 4},
         6,
         true,
         "GAP[3,5) HB1-6#1",
         5000},
        {"5 gone, 6 held, 7 and 8 gone before 9",
         {4, 6, 9},
         {},
         {},
         5,
         {5, 6, 7, 8},
         9,
         false,
         "GAP[5,6) DATA6 GAP[7,9)",
         5000},
        {"3000-octet samples under 5000: one per NACK",
         {1, 2, 3},
         {{1, 3000}, {2, 3000}, {3, 3000}},
         {},
         1,
         {1, 2, 3},
         3,
         false,
         "DATA1",
         5000},
        {"a 6000-octet sample still goes, alone",
         {1, 2},
         {{1, 6000}, {2, 100}},
         {},
         1,
         {1, 2},
         2,
         false,
         "DATA1",
         5000},
        {"nothing above the highest announced",
         {1, 2, 3, 4},
         {},
         {},
         1,
         {1, 2, 3, 4},
         2,
         true,
         "DATA1 DATA2 HB1-2#1",
         5000},
        {"filtered out: GAP, not sent",
         {1, 2, 3},
         {},
         {{2, dropped()}},
         1,
         {1, 2, 3},
         3,
         false,
         "DATA1 GAP[2,3) DATA3",
         5000},
        {"for another reader: GAP and its octets off the budget",
         {1, 2, 3},
         {{1, 3000}, {2, 3000}, {3, 3000}},
         {{1, forOther()}},
         1,
         {1, 2, 3},
         3,
         false,
         "GAP[1,2) DATA2 DATA3",
         7000},
        {"a held number not asked for ends the GAP of the gone one before it",
         {1, 3, 4},
         {},
         {},
         2,
         {2, 4},
         4,
         false,
         "GAP[2,3) DATA4",
         5000},
        {"after a sample sent, the GAP of what is gone ends before the next held",
         {1, 3, 5},
         {},
         {},
         1,
         {1, 5},
         5,
         false,
         "DATA1 GAP[2,3) DATA5",
         5000},
        {"nothing requested, answer owed: heartbeat alone",
         {1, 2},
         {},
         {},
         1,
         {},
         2,
         true,
         "HB1-2#1",
         5000},
    };
    // A new object id per case gives each case its own writer record, so heartbeat counts start
    // afresh and each expected text can say #1.
    uint32_t oid = kWriterOid;
    for (const RepairCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the new samples are stored: it empties the history, the tweaks and the
        // sink, so that leftovers do not show up in the next answer.
        nextCase();
        makeWriterAndReader(
            [&](COMMENDSrWriterServiceWriterProperty &p) { p.maxBytesPerNackResponse = c.budget; },
            nullptr, oid++);
        // Samples are stored one by one because each may have its own size. store() refreshes the
        // writer's range each time, so after the last one the record covers the whole history.
        for (uint32_t n : c.stored) {
            auto size = c.sizes.find(n);
            store({n}, size == c.sizes.end() ? 100 : size->second);
        }
        for (const auto &t : c.tweaks) history.tweak(t.first, t.second);
        MIGRtpsBitmap set = requestSet(c.base, c.requested);
        // requestSet leaves one set bit, meaning not requested, when the list is empty. Clearing
        // numBits makes the bitmap truly empty, which is the case the row describes.
        if (c.requested.empty()) set.numBits = 0;
        // Read before the repair so that the check below measures this call alone: one more
        // heartbeat when an answer is owed, none otherwise.
        const int32_t heartbeatsBefore = writerRW(writer).heartbeatCount;
        ASSERT_EQ(1, repair(set, c.highest, c.answerOwed));
        EXPECT_EQ(c.expected, describeAll(sink.messages()));
        EXPECT_EQ(0, history.lent()) << "every loan given back";
        const COMMENDSrWriterServiceWriterRW w = writerRW(writer);
        EXPECT_EQ(heartbeatsBefore + (c.answerOwed ? 1 : 0), w.heartbeatCount);
        const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
        // The repair stamps the reader with the time it was given, here second 100 of the
        // fixture's clock.
        EXPECT_EQ(clockNow.sec, r.lastNackTime.sec);
        // Counts the DATA submessages in the expected text. This works because the letter D occurs
        // once in "DATA" and not at all in "GAP" or "HB"; "DATA1 GAP[2,3) DATA3" gives 2.
        const int sent = static_cast<int>(std::count(c.expected.begin(), c.expected.end(), 'D'));
        EXPECT_EQ(static_cast<uint64_t>(sent), w.statistics.pulled_sample_count);
        EXPECT_EQ(static_cast<uint64_t>(sent), r.statistics.pulled_sample_count);
        // Samples answered with a GAP do not count as resent, so this equals the number of DATA
        // and not the number of requested samples.
        EXPECT_EQ(sent, w.resentSampleCount);
    }
}

// The dropped sample is accounted for on the writer, the reader and the locator. The size of 300
// octets makes the byte counter distinguishable from the sample counter, which is 1.
TEST_F(SrWriterRepairTest, FilteredSampleIsCountedAsFiltered)
{
    makeWriterAndReader();
    store({1, 2}, 300);
    history.tweak(2, dropped());
    ASSERT_EQ(1, repair(requestSet(1, {1, 2}), 2, false));
    EXPECT_EQ("DATA1 GAP[2,3)", describeAll(sink.messages()));
    const COMMENDSrWriterServiceWriterRW w = writerRW(writer);
    EXPECT_EQ(1u, w.statistics.filtered_sample_count);
    EXPECT_EQ(300u, w.statistics.filtered_sample_bytes);
    EXPECT_EQ(1u, readerRW(reader).statistics.filtered_sample_count);
    EXPECT_EQ(1u, locatorRW(locator).statisticsBlock.filtered_sample_count);
    EXPECT_EQ(1u, locatorRW(locator).statisticsBlock.sent_gap_count);
}

/* A repair by multicast answers the whole group, whose readers asked for
 * the merged set and filter for themselves: a sample that the answering
 * reader's filter drops still goes, as a unicast repair sends a GAP. */
TEST_F(SrWriterRepairTest, SampleTheReadersFilterDropsGoesToItsGroupButNotToItAlone)
{
    struct Case {
        bool byMulticast;
        const char *expected;
        uint64_t filtered; /* on the reader */
    } cases[] = {{false, "DATA1 GAP[2,3) DATA3", 1}, {true, "DATA1 DATA2 DATA3", 0}};
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.byMulticast ? "by multicast" : "by unicast");
        nextCase();
        makeWriterAndReader(nullptr, nullptr, oid);
        UdpSink groupSink;
        // The group gets a sink of its own, so the test can tell whether the answer went to the
        // group or to the reader's unicast locator.
        const FixtureLocator group = addLocator(writer, oid, groupSink.port(), true);
        joinMulticastGroup(insertRepairGroup(database, recordArea, oid, group.destination, worker));
        // Advanced only here because the writer, the group's locator and the repair group of one
        // case must all use the same object id.
        ++oid;
        store({1, 2, 3}, 100);
        history.tweak(2, dropped());
        REDAWeakReference list[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
        // Unused places in the destination list must be invalid references; only the first one
        // names the group.
        for (REDAWeakReference &d : list) d = REDA_WEAK_REFERENCE_INVALID;
        list[0] = group.destination;
        ASSERT_EQ(1, repair(requestSet(1, {1, 2, 3}), 3, false, c.byMulticast, list));
        EXPECT_EQ(c.expected, describeAll(c.byMulticast ? groupSink.messages() : sink.messages()));
        EXPECT_EQ(c.filtered, readerRW(reader).statistics.filtered_sample_count);
        EXPECT_EQ(0, history.lent());
    }
}

// Sample 3 has 20000 octets and the destination takes messages of at most 8000. The repair still
// succeeds: what comes before sample 3 is sent, and the heartbeat still announces 1 to 4.
TEST_F(SrWriterRepairTest, SampleLargerThanTheDestinationsEndsTheRepairBeforeIt)
{
    makeWriterAndReader();
    store({1, 4}, 100);
    // Stored in a separate call only to have its own size; it lies between 1 and 4 in the history.
    store({3}, 20000);
    onReader(reader,
             [](COMMENDSrWriterServiceRemoteReaderRW &r) { r.unicastMaxMessageSize = 8000; });
    LogCapture log;
    ASSERT_EQ(1, repair(requestSet(1, {1, 2, 3, 4}), 4, true));
    /* 2 is gone: its GAP stops before 3, which is left unsent with 4. */
    EXPECT_EQ("DATA1 GAP[2,3) HB1-4#1", describeAll(sink.messages()));
    // Sample 3 would also exceed the 5000-octet budget after sample 1. The logged lines show that
    // the message size ended the repair and not the budget.
    EXPECT_TRUE(log.contains("fragment data. Not supported by this writer.")) << log.text();
    EXPECT_TRUE(log.contains("write resend. Reliable large data requires asynchronous writer."));
    EXPECT_EQ(0, history.lent());
}

// The writer holds at most 32 loans at a time. With 40 samples the first message carries 1 to 32,
// its loans come back, and the second carries 33 to 40.
TEST_F(SrWriterRepairTest, FullLoanListSendsTheMessageBeforeBorrowingMore)
{
    // The 40 samples hold 1600 octets in all, far below this budget, so the split into two
    // messages can only come from the loan limit.
    makeWriterAndReader(
        [](COMMENDSrWriterServiceWriterProperty &p) { p.maxBytesPerNackResponse = 1000000; });
    std::vector<uint32_t> all;
    for (uint32_t n = 1; n <= 40; ++n) all.push_back(n);
    store(all, 40);
    ASSERT_EQ(1, repair(requestSet(1, all), 40, true));
    const std::vector<std::string> messages = sink.messages();
    ASSERT_EQ(2u, messages.size());
    std::string first;
    for (uint32_t n = 1; n <= 32; ++n) first += (n > 1 ? " DATA" : "DATA") + std::to_string(n);
    EXPECT_EQ(first, repairtest::describe(messages[0]));
    // The heartbeat goes only with the last message, after the final sample, and its range covers
    // both messages.
    EXPECT_EQ("DATA33 DATA34 DATA35 DATA36 DATA37 DATA38 DATA39 DATA40 HB1-40#1",
              repairtest::describe(messages[1]));
    // A peak of exactly 32 shows that the first message's loans were returned before sample 33 was
    // borrowed; otherwise the peak would be higher.
    EXPECT_EQ(32, history.maxLent());
    EXPECT_EQ(0, history.lent());
}

// Each encapsulation needs a message of its own because the serialized payload differs. The
// heartbeat is still one announcement, so both messages carry count 1 and the writer's counter
// moves only once.
TEST_F(SrWriterRepairTest, DestinationsOfTwoEncapsulationsGetAMessageEachAndOneHeartbeatCount)
{
    makeWriterAndReader();
    UdpSink second;
    const FixtureLocator other = addLocator(writer, kWriterOid, second.port(), false);
    onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
        r.unicastLocators[1] = other.record;
        r.unicastDestinations[1] = other.destination;
        r.unicastLocatorCount = 2;
        r.unicastDesignatedEncapsulation[1] = 2;
        // Index 0 belongs to form 1 in the writer's list while this destination uses form 2. The
        // repair must find the mismatch and store index 1, which is checked at the end.
        r.unicastDesignatedEncapsulationIndex[1] = 0; /* a stale cache, corrected */
    });
    store({1, 2}, 64);
    repairtest::SampleTweak forms;
    // Gives both samples a payload in form 2 as well, which the second destination needs.
    forms.twoForms = true;
    history.tweak(1, forms);
    history.tweak(2, forms);
    ASSERT_EQ(1, repair(requestSet(1, {1, 2}), 2, true));
    EXPECT_EQ("DATA1 DATA2 HB1-2#1", describeAll(sink.messages()));
    EXPECT_EQ("DATA1 DATA2 HB1-2#1", describeAll(second.messages()));
    EXPECT_EQ(1, readerRW(reader).unicastDesignatedEncapsulationIndex[1]);
    EXPECT_EQ(1, writerRW(writer).heartbeatCount);
}

// The reader's only destination has no usable form, so nothing is sent at all, not even the
// heartbeat that is owed. The repair still returns 1: a skipped destination is not a failed
// repair.
TEST_F(SrWriterRepairTest, InvalidAndUnsupportedEncapsulationsAreSkipped)
{
    struct Case {
        uint16_t encapsulation;
        const char *line;
    } cases[] = {{COMMEND_SR_WRITER_NO_ENCAPSULATION, "invalid designated encapsulation"},
                 {7, "write with unsupported encapsulation id"}};
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        nextCase();
        // Admits local messages besides exceptions, so that the expected line can reach the
        // capture.
        ScopedCommendMasks masks(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_LOCAL);
        makeWriterAndReader(nullptr, nullptr, oid++);
        onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            r.unicastDesignatedEncapsulation[0] = c.encapsulation;
        });
        store({1}, 64);
        LogCapture log;
        EXPECT_EQ(1, repair(requestSet(1, {1}), 1, true));
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_TRUE(sink.messages().empty());
        EXPECT_EQ(0, history.lent());
    }
}

// The repair edits the sample's inline QoS in place. For a passing reader it fills in the result
// and that reader's signature; with no filter result it puts the sentinel where the parameter
// began, so the parameter is no longer part of the list.
TEST_F(SrWriterRepairTest, ContentFilterParameterIsWrittenForAPassingReaderAndCutOtherwise)
{
    /* The inline QoS a filtering write leaves: PID_CONTENT_FILTER_INFO
     * (id, length 28, one result word, one signature) and the sentinel,
     * big-endian like the sample. */
    std::string qos = std::string("\x00\x55\x00\x1c", 4) + std::string("\x00\x00\x00\x01", 4) +
                      std::string("\x00\x00\x00\x00", 4) + std::string("\x00\x00\x00\x01", 4) +
                      std::string(16, '\x11') + std::string("\x00\x01\x00\x00", 4);
    struct Case {
        int filter;
        uint16_t firstId; /* at the parameter's place afterwards */
        size_t sentQos;   /* inline QoS octets in the DATA */
        bool qosFlag;     /* the DATA's Q flag */
    } cases[] = {{2, 0x0055, 36, true}, {0, 0x0001, 4, false}};
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        nextCase();
        makeWriterAndReader(nullptr, nullptr, oid++);
        store({1}, 64);
        repairtest::SampleTweak t;
        t.filter = c.filter;
        t.inlineQos = qos;
        // The signature follows the 4-octet header, the result count, the result word and the
        // signature count, so it starts at 4 + 4 + 4 + 4 = 16.
        t.signatureOffset = 16;
        history.tweak(1, t);
        ASSERT_EQ(1, repair(requestSet(1, {1}), 1, false));
        const std::string body = repairtest::firstDataBody(sink.messages());
        ASSERT_FALSE(body.empty());
        /* Flags of the DATA are in the message; the body after the
         * 20-octet fixed part starts with the inline QoS when present. */
        const std::string after = body.substr(20);
        if (c.qosFlag) {
            ASSERT_GE(after.size(), c.sentQos);
            // The offsets follow the layout built above: id at 0, length at 2, result count at 4,
            // result word at 8, signature count at 12, signature at 16, sentinel at 32. The
            // parameter is big-endian, so the low octets of id and length are at 1 and 3.
            EXPECT_EQ(0x55, static_cast<uint8_t>(after[1]));
            EXPECT_EQ(28, static_cast<uint8_t>(after[3]));
            // The result word was stored as zero, so the set top bit was written by the repair and
            // marks the first filter as passed.
            EXPECT_EQ(0x80, static_cast<uint8_t>(after[8]));
            // The fixture fills the reader's filter signature with 0xA5 while the stored one holds
            // 0x11, so this shows that the signature was replaced.
            EXPECT_EQ(std::string(16, '\xA5'), after.substr(16, 16)) << "the reader's signature";
            EXPECT_EQ(std::string("\x00\x01", 2), after.substr(32, 2)) << "the sentinel";
        }
        // Reads the buffer that was lent, not a copy from the message, so it shows what the repair
        // left in the history.
        const std::string kept = history.inlineQosOf(1);
        EXPECT_EQ(c.firstId, static_cast<uint16_t>(static_cast<uint8_t>(kept[0]) << 8 |
                                                   static_cast<uint8_t>(kept[1])));
        EXPECT_EQ(0, history.lent());
    }
}

// Sample 1 is serialized on request, sample 2 fails to serialize and sample 3 is already
// serialized. A failure costs only its own sample: it becomes a GAP and the repair goes on to 3.
TEST_F(SrWriterRepairTest, SampleSerializedOnDemandIsSerializedOnceAndItsBufferReturned)
{
    // Kept in the test body because the property only points to it, and that pointer must stay
    // valid after the lambda returns.
    COMMENDWriterEncapsulationInfo onDemand[2];
    makeWriterAndReader([&](COMMENDSrWriterServiceWriterProperty &p) {
        std::memcpy(onDemand, encapsulations, sizeof onDemand);
        onDemand[0].serializeOnDemand = 1;
        p.encapsulations = onDemand;
    });
    store({1, 2, 3}, 64);
    repairtest::SampleTweak t;
    t.onDemand = true;
    history.tweak(1, t);
    repairtest::SampleTweak failing = t;
    failing.serializeFails = true;
    history.tweak(2, failing);
    LogCapture log;
    ScopedCommendMasks masks(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
    ASSERT_EQ(1, repair(requestSet(1, {1, 2, 3}), 3, false));
    /* 2 cannot be serialized: a GAP for it alone. */
    EXPECT_EQ("DATA1 GAP[2,3) DATA3", describeAll(sink.messages()));
    // Counts attempts for 1 and 2, the failing one included. Only sample 1 obtained a buffer, so
    // only one is returned.
    EXPECT_EQ(2, history.serialized());
    EXPECT_EQ(1, history.returnedBuffers());
    EXPECT_TRUE(log.contains("serialize sample"));
    EXPECT_EQ(0, history.lent());
}

// Uses the history of the GAP case in the table, with a heartbeat added, so that an independent
// decoder also reads a message with GAPs on both sides of a DATA. The text has no " | ", so
// everything is in one message.
TEST_F(SrWriterRepairTest, RepairDecodesInTshark)
{
    makeWriterAndReader();
    store({4, 6, 9}, 200);
    ASSERT_EQ(1, repair(requestSet(5, {5, 6, 7, 8}), 9, true));
    const std::vector<std::string> messages = sink.messages();
    EXPECT_EQ("GAP[5,6) DATA6 GAP[7,9) HB4-9#1", describeAll(messages));
    decodesInTshark(messages, "0x08", "sr_repair");
}

}  // namespace

/* The history in front of the stand-in passes on the slots it does not
 * watch with the stand-in's own record, so the stand-in acts on them as
 * when the writer calls it directly (the history lets go of what is
 * acknowledged, reports its range, notes the window and keep duration). */
TEST_F(SrWriterRepairTest, SlotsTheHistoryDoesNotWatchReachTheStandIn)
{
    for (uint32_t n = 1; n <= 5; ++n) standIn.addSample(sn(n), std::string(10, 'a'));
    // Forgets the calls made so far, so that the check at the end can demand exactly one call per
    // slot.
    standIn.clearCalls();
    const COMMENDWriterSampleListener *l = &history.listener;
    // The value 7 has no meaning of its own; it is looked for in the recorded calls to show that
    // the handle was passed on unchanged.
    const COMMENDWriterHandle h = jixtest::PublicationStandIn::handle(7);
    // The first unacknowledged number is 4, so 1 to 3 are acknowledged and must leave the history,
    // and 4 becomes its first number.
    const REDASequenceNumber four = sn(4);
    REDASequenceNumber virtualSn = {0, 0};
    EXPECT_EQ(1, l->onFirstUnackedSnChange(l, &virtualSn, &h, nullptr, 0, &four, worker));
    EXPECT_EQ(4u, standIn.firstSn().low) << "what was acknowledged left the history";
    EXPECT_EQ(4u, virtualSn.low);
    REDASequenceNumber first = {0, 0};
    REDASequenceNumber firstVirtual = {0, 0};
    EXPECT_EQ(1, l->onQueueUpdate(l, &first, &firstVirtual, &h, worker));
    EXPECT_EQ(4u, first.low);
    int32_t perHeartbeat = 0;
    EXPECT_EQ(1, l->onSendWindowChange(l, &h, &perHeartbeat, 17, worker));
    EXPECT_EQ(17, standIn.sendWindow());
    const JIXNtpTime keep = {3, 0};
    EXPECT_EQ(1, l->onKeepDurationChange(l, &h, &keep, &clockNow, worker));
    EXPECT_EQ(3, standIn.keepDuration().sec);
    REDASequenceNumber completed = sn(2);
    EXPECT_EQ(1, l->onBeAsynchPubCompleted(l, &h, &completed, 0, worker));
    REDASequenceNumber delaySn = {0, 0};
    JIXNtpTime delayTime = {0, 0};
    JIXNtpTime current = {5, 0};
    EXPECT_EQ(
        1, l->onFirstNonElapsedSnUpdate(l, &h, &delaySn, &delayTime, &current, &clockNow, worker));
    EXPECT_EQ(5, standIn.keepDuration().sec);
    const MIGRtpsGuid guid = otherReader();
    const JIXNetioLocator where = {};
    EXPECT_EQ(1, l->onDestinationUnreachable(l, &h, &guid, &where, worker));
    // Starts out non-null, so a null afterwards proves that the callee wrote the output.
    void *infoList = &completed;
    EXPECT_EQ(1, l->onWriterInfoListRequest(l, &h, &infoList, 0, worker));
    EXPECT_EQ(nullptr, infoList);
    using jixtest::StandInSlot;
    for (StandInSlot slot :
         {StandInSlot::onFirstUnackedSnChange, StandInSlot::onQueueUpdate,
          StandInSlot::onSendWindowChange, StandInSlot::onKeepDurationChange,
          StandInSlot::onBeAsynchPubCompleted, StandInSlot::onFirstNonElapsedSnUpdate,
          StandInSlot::onDestinationUnreachable, StandInSlot::onWriterInfoListRequest}) {
        EXPECT_EQ(1, standIn.count(slot)) << static_cast<int>(slot);
    }
    // Checks every recorded call, not only the last, so a slot that passed a different handle
    // would be found.
    for (const jixtest::StandInCall &c : standIn.calls()) EXPECT_EQ(7, c.handleWord);
}

/* A history that cannot lend another sample while the repair holds the loans of the ones
 * before it (its cache full of them) refuses the request: the repair sends what it has, gives
 * its loans back and asks once more, so every requested sample still goes. A refusal with no
 * loan held ends the repair as any failed request does, nothing left lent. */
TEST_F(SrWriterRepairTest, ARequestRefusedWhileLoansAreHeldIsAskedAgainAfterSendingThem)
{
    struct Case {
        const char *name;
        int refuseAtLent;
        int result;
        const char *expected;
    } cases[] = {
        {"room for three loans", 3, 1, "DATA1 DATA2 DATA3 | DATA4 DATA5 DATA6"},
        {"room for one loan", 1, 1, "DATA1 | DATA2 | DATA3 | DATA4 | DATA5 | DATA6"},
        {"no room at all", 0, 0, ""},
    };
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextCase();
        makeWriterAndReader(nullptr, nullptr, oid++);
        // The 600 octets fit the 5000-octet budget, so any split into several messages comes from
        // the refusals.
        store({1, 2, 3, 4, 5, 6}, 100);
        // With room for three, samples 1 to 3 are lent and the request for 4 is refused. The
        // repair sends 1 to 3, gives them back and asks for 4 again, which now succeeds. With no
        // room, the first request fails while nothing is held, so there is nothing to free and the
        // result is 0.
        history.refuseAtLent = c.refuseAtLent;
        LogCapture log;
        EXPECT_EQ(c.result, repair(requestSet(1, {1, 2, 3, 4, 5, 6}), 6, false)) << log.text();
        EXPECT_EQ(c.expected, describeAll(sink.messages()));
        EXPECT_EQ(0, history.lent()) << "every loan given back";
        // Makes sure that the refusal really took place; without it the case would not exercise
        // the second request.
        EXPECT_GT(history.refused(), 0);
        // The limit is not among the things that reset() clears, so it is lifted here.
        history.refuseAtLent = -1;
    }
}
