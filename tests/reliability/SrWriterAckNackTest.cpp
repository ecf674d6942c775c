/* Tests of the reliable writer's acknowledgment processing: the count
 * filter, malformed bodies, the reader that acknowledges less than before
 * (GAP and final HEARTBEAT on the wire, or the late-joiner event), pure
 * NACKs, activity, the movement of firstUnackedSn with its at/behind
 * counts (also with three readers acknowledging from their own threads),
 * and the kinds a writer answers. */
#include "reliability/ReliableLoopSupport.h"
#include "reliability/SrWriterAckTestSupport.h"

#include "support/Hex.h"
#include "support/LogCapture.h"

#include <thread>

namespace {

constexpr uint32_t kWriter = 0x102;
constexpr uint8_t kFinal =
    COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS | COMMEND_SR_WRITER_ACK_FLAG_FINAL;

/* A final ACKNACK acknowledging everything below lead. */
std::vector<char> ackUpTo(uint32_t lead, int32_t count)
{
    return ackBody(sn(lead), 0, {}, count);
}

class SrWriterAckNackTest : public SrWriterAckFixture {
protected:
    SrWriterAckNackTest() { oid = kWriter; }
    uint64_t acksCounted(const REDAWeakReference &reader)
    {
        return readerRW(reader).statistics.received_ack_count;
    }
    /* Reader 0x107 of wr, acknowledged up to acked, volatile (no
     * late-joiner heartbeats), reached at sink; the writer's next
     * heartbeat count is 0x42 and what went out so far is drained. */
    REDAWeakReference volatileReaderAt(const REDAWeakReference &wr, uint32_t acked, UdpSink &sink)
    {
        const FixtureLocator l = addLocator(wr, oid, sink.port(), false);
        const REDAWeakReference r = readerAt(wr, 0x107, acked, [&](ReaderSetup &s) {
            s.locators = {l};
        });
        onReader(r, [](COMMENDSrWriterServiceRemoteReaderRW &rr) { rr.lateJoinerMode = 2; });
        onWriter(wr, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            w.heartbeatCount = 0x41;
        });
        primeCounts(wr);
        sink.drain(20);
        return r;
    }
};

TEST_F(SrWriterAckNackTest, CountsAreTakenInSerialOrderOnly)
{
    const REDAWeakReference wr = writerWith(10, 1);
    const REDAWeakReference r = readerAt(wr, 0x107, 1);
    primeCounts(wr);
    const struct {
        uint32_t count;
        bool taken;
    } steps[] = {{5, true},           {5, false},          {4, false},
                 {6, true},           {0x7FFFFFFF, true},  {0x7FFFFFFF, false},
                 {0x80000000, true},  {0x80000001, true},  {0x7FFFFFFE, false},
                 {0xFFFFFFFF, true},  {0, true},           {0xFFFFFFFF, false}};
    uint64_t expected = 0;
    for (const auto &step : steps) {
        deliver(r, ackUpTo(1, static_cast<int32_t>(step.count)));
        if (step.taken) ++expected;
        const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
        EXPECT_EQ(expected, rr.statistics.received_ack_count) << std::hex << step.count;
        if (step.taken) {
            EXPECT_EQ(static_cast<int32_t>(step.count), rr.lastAckNackCount);
        }
    }
    /* A pure ACK counts its body (16 octets) and the 12 of the header. */
    EXPECT_EQ(expected * 28, readerRW(r).statistics.received_ack_bytes);
    EXPECT_EQ(expected * 28, writerRW(wr).statistics.received_ack_bytes);
}

TEST_F(SrWriterAckNackTest, ResetAckNackRearmsTheNextCount)
{
    UdpSink sink;
    const REDAWeakReference wr = writerWith(10, 1);
    const FixtureLocator l = addLocator(wr, oid, sink.port(), false);
    const REDAWeakReference r = readerAt(wr, 0x107, 1, [&](ReaderSetup &s) {
        s.locators = {l};
    });
    primeCounts(wr);
    deliver(r, ackUpTo(1, 100));
    deliver(r, ackUpTo(1, 50)); /* stale */
    EXPECT_EQ(1u, acksCounted(r));
    /* Lead zero and no bits: taken whatever its count, which is not kept. */
    deliver(r, ackBody(sn(0), 0, {}, 7));
    EXPECT_EQ(2u, acksCounted(r));
    EXPECT_EQ(100, readerRW(r).lastAckNackCount);
    EXPECT_EQ(1, readerRW(r).acceptNextAckNack);
    /* The next one is taken whatever its count, then the order holds. */
    deliver(r, ackUpTo(1, 3));
    EXPECT_EQ(3u, acksCounted(r));
    EXPECT_EQ(3, readerRW(r).lastAckNackCount);
    deliver(r, ackUpTo(1, 3));
    EXPECT_EQ(3u, acksCounted(r));
}

TEST_F(SrWriterAckNackTest, SenderOfVersionOneZeroCarriesNoCount)
{
    const REDAWeakReference wr = writerWith(10, 1);
    const REDAWeakReference r = readerAt(wr, 0x107, 1);
    primeCounts(wr);
    const std::vector<char> body = ackBody(sn(1), 0, {}, 0, false);
    for (int i = 0; i < 3; ++i) deliver(r, body, kFinal, COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK, 0x0100);
    EXPECT_EQ(3u, acksCounted(r));
    /* From a later version the same twelve octets lack their count. */
    deliver(r, body);
    EXPECT_EQ(3u, acksCounted(r));
}

/* Without a count the set alone must be whole: the widest set (44 octets)
 * is read, one missing a word or an octet is dropped. Each row acknowledges
 * up to a new lead, so a row read shows in the reader's acknowledged
 * number. */
TEST_F(SrWriterAckNackTest, SenderOfVersionOneZeroMustSendItsWholeSet)
{
    const REDAWeakReference wr = writerWith(10, 1);
    const REDAWeakReference r = readerAt(wr, 0x107, 1);
    primeCounts(wr);
    const auto widest = [](int64_t lead) {
        return ackBody(sn(lead), 256, std::vector<uint32_t>(8, 0u), 0, false);
    };
    ASSERT_EQ(44u, widest(1).size());
    std::vector<char> trailing = widest(8);
    trailing.insert(trailing.end(), 8, '\x7f');
    const std::vector<char> cut = widest(7);
    const struct {
        const char *name;
        std::vector<char> body;
        int64_t acked; /* the reader's acknowledged lead after the row */
    } cases[] = {
        {"256 bits, all given", widest(3), 3},
        {"two words announced, one given", ackBody(sn(5), 64, {0u}, 0, false), 3},
        {"256 bits, the last octet missing", std::vector<char>(cut.begin(), cut.end() - 1), 3},
        {"256 bits and trailing octets", trailing, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        deliver(r, c.body, kFinal, COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK, 0x0100);
        const REDASequenceNumber acked = readerRW(r).ackedSn;
        EXPECT_EQ(c.acked, REDASequenceNumber_toInt64(&acked));
    }
}

TEST_F(SrWriterAckNackTest, MalformedBodiesChangeNothing)
{
    const REDAWeakReference wr = writerWith(10, 2);
    const REDAWeakReference r = readerAt(wr, 0x107, 2, [](ReaderSetup &s) { s.active = false; });
    std::vector<char> twoWordsOneGiven = ackBody(sn(2), 64, {0xFFFFFFFFu}, 9, false);
    std::vector<char> shortCount = ackBody(sn(2), 32, {0x80000000u}, 9, false);
    shortCount.push_back(1);
    shortCount.push_back(0);
    std::vector<char> elevenOctets = ackBody(sn(2), 0, {}, 0, false);
    elevenOctets.pop_back();
    const struct {
        const char *name;
        std::vector<char> body;
    } cases[] = {
        {"empty", {}},
        {"eleven octets", elevenOctets},
        {"257 bits", ackBody(sn(5), 257, std::vector<uint32_t>(9, 0xFFFFFFFFu), 9)},
        {"a word short", twoWordsOneGiven},
        {"count cut short", shortCount},
        {"no count", ackBody(sn(5), 0, {}, 0, false)},
    };
    for (const auto &c : cases) {
        const COMMENDSrWriterServiceRemoteReaderRW before = readerRW(r);
        const COMMENDSrWriterServiceWriterRW writerBefore = writerRW(wr);
        standIn.clearCalls();
        deliver(r, c.body, COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS);
        const COMMENDSrWriterServiceRemoteReaderRW after = readerRW(r);
        const COMMENDSrWriterServiceWriterRW writerAfter = writerRW(wr);
        EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << c.name;
        EXPECT_EQ(0, std::memcmp(&writerBefore, &writerAfter, sizeof writerBefore)) << c.name;
        EXPECT_TRUE(standIn.calls().empty()) << c.name;
    }
}

/* Sets at and past the limits RTPS sets: a base below 1 (but for the empty
 * set of base 0 a reader sends before it knows the writer's numbers) or a
 * set past the largest number is refused and counted, the record as it
 * was; a set ending at the largest number is taken without overflow. */
TEST_F(SrWriterAckNackTest, SetsAtTheLimitsAreRefusedOrTakenWithoutOverflow)
{
    const REDAWeakReference wr = writerWith(10, 2);
    const REDAWeakReference r = readerAt(wr, 0x107, 2);
    const REDASequenceNumber MAX = {0x7FFFFFFF, 0xFFFFFFFFu};
    const REDASequenceNumber MIN = {INT32_MIN, 0};
    const struct {
        const char *name;
        REDASequenceNumber base;
        int32_t numBits;
        int refused;
    } cases[] = {
        {"base INT64_MIN", MIN, 0, 1},
        {"base -1", {-1, 0xFFFFFFFFu}, 8, 1},
        {"base 0 with bits", {0, 0}, 8, 1},
        {"past the largest number", {0x7FFFFFFF, 0xFFFFFFFFu - 99}, 101, 1},
        {"base 0 without bits", {0, 0}, 0, 0},
        {"ending at the largest number", {0x7FFFFFFF, 0xFFFFFFFFu - 256}, 256, 0},
        {"the largest number without bits", MAX, 0, 0},
    };
    int32_t count = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = service->refusedSubmessageCount;
        const COMMENDSrWriterServiceRemoteReaderRW readerBefore = readerRW(r);
        onReader(r, [](COMMENDSrWriterServiceRemoteReaderRW &x) { x.acceptNextAckNack = 1; });
        deliver(r, ackBody(c.base, c.numBits, std::vector<uint32_t>((c.numBits + 31) / 32, 0u),
                           ++count),
                COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS);
        EXPECT_EQ(c.refused, service->refusedSubmessageCount - before);
        if (c.refused) {
            const COMMENDSrWriterServiceRemoteReaderRW after = readerRW(r);
            EXPECT_EQ(readerBefore.lastAckNackCount, after.lastAckNackCount);
            EXPECT_EQ(0, REDASequenceNumber_compare(&readerBefore.ackedSn, &after.ackedSn));
        }
    }
    /* The writer holds 1 to 10: a lead at the largest number acknowledges
     * them all and stops at the next number. */
    EXPECT_TRUE(isSn(readerRW(r).ackedSn, 11));
}

TEST_F(SrWriterAckNackTest, LeadBeyondTheHistoryStopsAtTheNextNumber)
{
    const REDAWeakReference wr = writerWith(10, 1);
    const REDAWeakReference r = readerAt(wr, 0x107, 1);
    primeCounts(wr);
    deliver(r, ackUpTo(50, 1));
    EXPECT_TRUE(isSn(readerRW(r).ackedSn, 11));
    EXPECT_TRUE(isSn(writerRW(wr).firstUnackedSn, 11));
}

TEST_F(SrWriterAckNackTest, VolatileReaderGoingBackGetsGapAndFinalHeartbeatInOneMessage)
{
    /* firstUnackedSn below and above the reader's ackedSn: the GAP ends at
     * the larger of the two. */
    const struct {
        uint32_t firstUnacked;
        const char *gap;
    } cases[] = {
        {4, "0801" "1c00" "00000107" "00000102" "00000000" "03000000" "00000000" "07000000"
            "00000000"},
        {9, "0801" "1c00" "00000107" "00000102" "00000000" "03000000" "00000000" "09000000"
            "00000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.firstUnacked);
        UdpSink sink;
        const REDAWeakReference wr = writerWith(10, c.firstUnacked);
        const REDAWeakReference r = volatileReaderAt(wr, 7, sink);
        deliver(r, ackUpTo(3, 1));
        const std::vector<std::string> messages = sink.messages();
        ASSERT_EQ(1u, messages.size());
        const std::string writerId = jixtest::hex("\0\0\x01", 3) + jixtest::hex(&oid, 1);
        std::string gap = c.gap;
        gap.replace(16, 8, writerId);
        EXPECT_EQ(std::vector<std::string>{gap}, submessagesOf(messages[0], 0x08));
        /* Final, first 1, last the highest announced (10), count 0x42. */
        EXPECT_EQ(std::vector<std::string>{"0703" "1c00" "00000107" + writerId + "00000000"
                                           "01000000" "00000000" "0a000000" "42000000"},
                  submessagesOf(messages[0], 0x07));
        decodesInTshark(messages, "0x08", "volatile_regression");
        const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
        EXPECT_TRUE(isSn(rr.ackedSn, 3));
        EXPECT_EQ(0, rr.catchingUp);
        EXPECT_EQ(1u, rr.statistics.sent_gap_count);
        EXPECT_EQ(1u, rr.statistics.sent_heartbeat_count);
        EXPECT_EQ(32u, rr.statistics.sent_heartbeat_bytes);
        EXPECT_EQ(0x42, writerRW(wr).heartbeatCount);
        ++oid;
    }
}

/* A reader newly matched with a volatile writer that already wrote 1..10
 * opens with a reset ACKNACK (lead 0). Numbering starts at 1, so what the
 * GAP may skip starts there: the reader entitled from 11 on hears that
 * 1..10 are gone; the reader entitled from 1 on has nothing to skip and
 * gets the final HEARTBEAT alone. A GAP from 0 would be refused by the
 * reader as malformed. */
TEST_F(SrWriterAckNackTest, NewVolatileReaderNeverGetsAGapFromZero)
{
    const struct {
        uint32_t firstUnacked;
        uint32_t acked;
        const char *gap; /* "" for none */
    } cases[] = {
        {11, 11,
         "0801" "1c00" "00000107" "00000102" "00000000" "01000000" "00000000" "0b000000"
         "00000000"},
        {1, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.acked);
        UdpSink sink;
        const REDAWeakReference wr = writerWith(10, c.firstUnacked);
        const REDAWeakReference r = volatileReaderAt(wr, c.acked, sink);
        deliver(r, ackBody(sn(0), 0, {}, 1));
        const std::vector<std::string> messages = sink.messages();
        ASSERT_EQ(1u, messages.size());
        const std::string writerId = jixtest::hex("\0\0\x01", 3) + jixtest::hex(&oid, 1);
        std::vector<std::string> gaps;
        if (*c.gap != '\0') {
            std::string gap = c.gap;
            gap.replace(16, 8, writerId);
            gaps.push_back(gap);
        }
        EXPECT_EQ(gaps, submessagesOf(messages[0], 0x08));
        /* The answer's final HEARTBEAT goes either way: 1..10, count 0x42. */
        EXPECT_EQ(std::vector<std::string>{"0703" "1c00" "00000107" + writerId + "00000000"
                                           "01000000" "00000000" "0a000000" "42000000"},
                  submessagesOf(messages[0], 0x07));
        decodesInTshark(messages, gaps.empty() ? "0x07" : "0x08", "volatile_reset");
        const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
        EXPECT_EQ(gaps.size(), rr.statistics.sent_gap_count);
        EXPECT_EQ(gaps.size(), writerRW(wr).statistics.sent_gap_count);
        EXPECT_EQ(1u, rr.statistics.sent_heartbeat_count);
        ++oid;
    }
}

/* The same through the writer's own matching: a volatile reader matched
 * after 1..10 were all acknowledged starts at 11 and, on its reset
 * ACKNACK, is told from 1 that 1..10 are gone. */
TEST_F(SrWriterAckNackTest, VolatileReaderMatchedAfterTheWritesIsToldToSkipFromOne)
{
    UdpSink sink;
    REDAWeakReference wr = writerWith(10, 11);
    REDAWeakReference r = REDA_WEAK_REFERENCE_INVALID;
    const MIGRtpsGuid reader = {1, 2, 3, 0x107};
    ASSERT_TRUE(relloop::matchRemoteReader(service, &wr, reader, sink.port(), worker, 0, nullptr,
                                           false, &r));
    EXPECT_TRUE(isSn(readerRW(r).ackedSn, 11));
    primeCounts(wr);
    sink.drain(100); /* the match's heartbeat */
    deliver(r, ackBody(sn(0), 0, {}, 1));
    const std::vector<std::string> messages = sink.messages();
    ASSERT_EQ(1u, messages.size());
    const std::vector<std::string> gaps = submessagesOf(messages[0], 0x08);
    ASSERT_EQ(1u, gaps.size());
    /* gapStart (0, 1), set base (0, 11), no bits. */
    EXPECT_EQ("0000000001000000" "000000000b000000" "00000000", gaps[0].substr(24));
    decodesInTshark(messages, "0x08", "volatile_matched");
}

TEST_F(SrWriterAckNackTest, LateJoinerGoingBackGetsOneLateJoinerEvent)
{
    UdpSink sink;
    const REDAWeakReference wr = writerWith(10, 4, [](COMMENDSrWriterServiceWriterProperty &p) {
        p.lateJoinerHeartbeatPeriod = JIXNtpTime{0, 0x20000000u};
    });
    const FixtureLocator l = addLocator(wr, oid, sink.port(), false);
    /* A late joiner with positive acknowledgments, its target still ahead. */
    const REDAWeakReference r = readerAt(wr, 0x107, 7, [&](ReaderSetup &s) {
        s.locators = {l};
        s.targetSn = sn(10);
    });
    onReader(r, [](COMMENDSrWriterServiceRemoteReaderRW &rr) { rr.lateJoinerMode = 1; });
    primeCounts(wr);
    sink.drain(20);
    const size_t before = pendingOf(service->sendLateJoinerHeartbeatListener).size();
    deliver(r, ackUpTo(2, 1));
    deliver(r, ackUpTo(1, 2));
    const std::vector<JIXEventGeneratorEvent> events =
        pendingOf(service->sendLateJoinerHeartbeatListener);
    ASSERT_EQ(before + 1, events.size());
    const JIXNtpTime expected = {100, 0x20000000u};
    EXPECT_EQ(0, JIXNtpTime_compare(expected, events[0].time));
    EXPECT_TRUE(sink.messages(20).empty());
    const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
    EXPECT_EQ(1, rr.catchingUp);
    EXPECT_EQ(0, rr.caughtUp);
    EXPECT_EQ(1, rr.regressed);
    EXPECT_EQ(1, writerRW(wr).lateJoinerHeartbeatEventPosted);
}

TEST_F(SrWriterAckNackTest, PureNackMovesNothingAndActivatesNobody)
{
    delay = true;
    const REDAWeakReference wr = writerWith(10, 3);
    const REDAWeakReference active = readerAt(wr, 0x107, 3);
    const REDAWeakReference idle = readerAt(wr, 0x207, 3, [](ReaderSetup &s) {
        s.active = false;
    });
    primeCounts(wr);
    const COMMENDSrWriterServiceWriterRW before = writerRW(wr);
    deliver(idle, ackBody(sn(6), 8, bitWords(6, 8, {6, 7}), 1),
            COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS | COMMEND_SR_WRITER_ACK_FLAG_PURE_NACK);
    const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(idle);
    EXPECT_TRUE(isSn(rr.ackedSn, 3));
    EXPECT_EQ(0u, rr.flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE);
    EXPECT_EQ(0, standIn.count(jixtest::StandInSlot::onRemoteReaderActive));
    const COMMENDSrWriterServiceWriterRW after = writerRW(wr);
    EXPECT_EQ(before.activeReaderCount, after.activeReaderCount);
    EXPECT_EQ(before.readersAtFirstUnacked, after.readersAtFirstUnacked);
    EXPECT_TRUE(isSn(after.firstUnackedSn, 3));
    /* The request itself is scheduled. */
    EXPECT_EQ(1u, rr.statistics.received_nack_count);
    EXPECT_EQ(1u, pendingOf(service->sendDataListener).size());
    (void)active;
}

TEST_F(SrWriterAckNackTest, ReaderWithoutProgressStaysInactiveButIsStillRepaired)
{
    delay = true;
    const REDAWeakReference wr = writerWith(10, 4, [](COMMENDSrWriterServiceWriterProperty &p) {
        p.inactivateNonprogressingReaders = 1;
    });
    const REDAWeakReference r = readerAt(wr, 0x107, 4, [](ReaderSetup &s) { s.active = false; });
    onReader(r, [](COMMENDSrWriterServiceRemoteReaderRW &rr) { rr.heartbeatsWithoutProgress = 3; });
    primeCounts(wr);
    /* The same lead while samples are missing: no progress. Every reader
     * is inactive, yet the NACK is counted and its repair scheduled. */
    deliver(r, ackBody(sn(4), 2, bitWords(4, 2, {4, 5}), 1), COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS);
    COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
    EXPECT_EQ(3, rr.heartbeatsWithoutProgress);
    EXPECT_EQ(0u, rr.flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE);
    EXPECT_EQ(0, writerRW(wr).activeReaderCount);
    EXPECT_EQ(1u, rr.statistics.received_nack_count);
    EXPECT_EQ(1u, pendingOf(service->sendDataListener).size());
    EXPECT_NE(0u, rr.flags & COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING);
    /* Progress makes it active again and tells the publication service. */
    deliver(r, ackBody(sn(6), 2, bitWords(6, 2, {6}), 2), COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS);
    rr = readerRW(r);
    EXPECT_EQ(0, rr.heartbeatsWithoutProgress);
    EXPECT_NE(0u, rr.flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE);
    EXPECT_EQ(1, standIn.count(jixtest::StandInSlot::onRemoteReaderActive));
    const COMMENDSrWriterServiceWriterRW w = writerRW(wr);
    EXPECT_EQ(1, w.activeReaderCount);
    EXPECT_EQ(0, w.inactiveReaderCount);
    EXPECT_EQ(forcedRecount(wr), std::make_pair(w.readersAtFirstUnacked, w.readersBehindFirstUnacked));
    EXPECT_TRUE(isSn(w.firstUnackedSn, 6));
}

/* A reader that acknowledges everything there is leaves its pending list,
 * and the counts no longer hold it: whether it was inactive (made active
 * by the acknowledgment) or behind a firstUnackedSn that the late-joiner
 * rule put above it. When the next sample lists it again, its
 * acknowledgment of that sample moves firstUnackedSn on. */
TEST_F(SrWriterAckNackTest, ReaderLeavingItsListAtFirstUnackedIsCountedNowhere)
{
    const struct {
        const char *name;
        bool active;
    } cases[] = {{"inactive reader", false}, {"active reader behind", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        oid = c.active ? 0x202 : 0x102;
        const REDAWeakReference wr = writerWith(10, 11);
        const REDAWeakReference r =
            readerAt(wr, 0x107, 5, [&](ReaderSetup &s) { s.active = c.active; });
        primeCounts(wr);
        deliver(r, ackUpTo(11, 1));
        COMMENDSrWriterServiceWriterRW w = writerRW(wr);
        EXPECT_EQ(nullptr, readerRW(r).pendingAckNode.inlineList);
        EXPECT_EQ(std::make_pair(0, 0),
                  std::make_pair(w.readersAtFirstUnacked, w.readersBehindFirstUnacked));
        /* Sample 11 is written and the reader listed for it again. */
        setAvailable(wr, 11, 11);
        COMMENDSrWriterServiceRemoteReaderRW *area = nullptr;
        onReader(r, [&](COMMENDSrWriterServiceRemoteReaderRW &rr) { area = &rr; });
        onWriter(wr, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &ww) {
            EXPECT_EQ(1, COMMENDSrWriterService_addRRToUnicastPendingAckList(&ww, nullptr, nullptr,
                                                                             nullptr, area, 0, 0));
        });
        deliver(r, ackUpTo(12, 2));
        w = writerRW(wr);
        EXPECT_TRUE(isSn(w.firstUnackedSn, 12)) << w.firstUnackedSn.low;
        EXPECT_EQ(forcedRecount(wr),
                  std::make_pair(w.readersAtFirstUnacked, w.readersBehindFirstUnacked));
    }
}

TEST_F(SrWriterAckNackTest, FirstUnackedFollowsTheSlowestReaderAndIsReportedOnce)
{
    const REDAWeakReference wr = writerWith(10, 3);
    const REDAWeakReference a = readerAt(wr, 0x107, 3);
    const REDAWeakReference b = readerAt(wr, 0x207, 5);
    const REDAWeakReference c = readerAt(wr, 0x307, 7);
    primeCounts(wr);
    const struct {
        REDAWeakReference reader;
        uint32_t lead;
        uint32_t firstUnacked; /* after */
        size_t reports;        /* flag-0 reports so far */
    } steps[] = {{a, 4, 4, 1}, {a, 6, 5, 2}, {b, 6, 6, 3}, {c, 11, 6, 3},
                 {b, 11, 6, 3}, {a, 11, 11, 4}};
    int32_t count = 1;
    for (const auto &s : steps) {
        deliver(s.reader, ackUpTo(s.lead, count++));
        const COMMENDSrWriterServiceWriterRW w = writerRW(wr);
        EXPECT_TRUE(isSn(w.firstUnackedSn, s.firstUnacked))
            << "after lead " << s.lead << ": " << w.firstUnackedSn.low;
        EXPECT_EQ(forcedRecount(wr),
                  std::make_pair(w.readersAtFirstUnacked, w.readersBehindFirstUnacked));
        size_t flagZero = 0;
        for (const FirstUnackedReport &r : reports()) {
            if (r.flag == 0) ++flagZero;
        }
        EXPECT_EQ(s.reports, flagZero) << "after lead " << s.lead;
        EXPECT_TRUE(isSn(reports().back().sn, s.firstUnacked));
    }
    /* The history let go of what everyone acknowledged. */
    EXPECT_TRUE(isSn(writerRW(wr).statistics.first_unacknowledged_sample_sequence_number, 11));
}

TEST_F(SrWriterAckNackTest, LateJoinerTargetHoldsFirstUnackedBelowACaughtUpReader)
{
    const REDAWeakReference wr = writerWith(10, 2);
    const REDAWeakReference late = readerAt(wr, 0x107, 2, [](ReaderSetup &s) {
        s.caughtUp = 0;
        s.targetSn = sn(6);
    });
    readerAt(wr, 0x207, 8);
    primeCounts(wr);
    deliver(late, ackUpTo(3, 1));
    const COMMENDSrWriterServiceWriterRW w = writerRW(wr);
    EXPECT_TRUE(isSn(w.firstUnackedSn, 6));
    EXPECT_EQ(1, w.readersBehindFirstUnacked);
    EXPECT_EQ(0, w.readersAtFirstUnacked);
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(0, reports().back().flag);
    EXPECT_EQ(0x107u, reports().back().guidObjectId);
    /* Passing its target makes it caught up. */
    deliver(late, ackUpTo(7, 2));
    EXPECT_EQ(1, readerRW(late).caughtUp);
    const REDASequenceNumber target = readerRW(late).targetSn;
    EXPECT_EQ(0, REDASequenceNumber_compare(&target, &COMMEND_SR_WRITER_SN_UNSET));
}

/* A late joiner that asks again for samples it acknowledged, with a pure
 * NACK, acknowledges nothing by it: it still lacks what it had not
 * acknowledged, so when the reader that held firstUnackedSn moves on,
 * firstUnackedSn stops at that late joiner and not at the caught-up
 * reader ahead of it, and moves on once the late joiner acknowledged. */
TEST_F(SrWriterAckNackTest, PureNackGoingBackKeepsTheReaderHoldingFirstUnacked)
{
    delay = true; /* the repair is scheduled, not sent */
    const REDAWeakReference wr = writerWith(20, 17);
    const REDAWeakReference holder = readerAt(wr, 0x307, 17);
    const REDAWeakReference late = readerAt(wr, 0x107, 19);
    onReader(late, [](COMMENDSrWriterServiceRemoteReaderRW &rr) { rr.lateJoinerMode = 1; });
    readerAt(wr, 0x207, 20);
    primeCounts(wr);
    deliver(late, ackBody(sn(15), 4, bitWords(15, 4, {15, 16}), 1),
            COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS | COMMEND_SR_WRITER_ACK_FLAG_PURE_NACK);
    EXPECT_EQ(1u, pendingOf(service->sendDataListener).size());
    EXPECT_EQ(1, readerRW(late).catchingUp);
    deliver(holder, ackUpTo(21, 1));
    COMMENDSrWriterServiceWriterRW w = writerRW(wr);
    EXPECT_TRUE(isSn(readerRW(late).ackedSn, 19));
    EXPECT_TRUE(isSn(w.firstUnackedSn, 19)) << w.firstUnackedSn.low;
    ASSERT_FALSE(reports().empty());
    EXPECT_TRUE(isSn(reports().back().sn, 19)) << reports().back().sn.low;
    EXPECT_EQ(forcedRecount(wr),
              std::make_pair(w.readersAtFirstUnacked, w.readersBehindFirstUnacked));
    /* Its acknowledgment lets firstUnackedSn go on to the next reader. */
    deliver(late, ackUpTo(21, 2));
    w = writerRW(wr);
    EXPECT_TRUE(isSn(w.firstUnackedSn, 20)) << w.firstUnackedSn.low;
    EXPECT_EQ(forcedRecount(wr),
              std::make_pair(w.readersAtFirstUnacked, w.readersBehindFirstUnacked));
}

/* A reader without positive acknowledgments never acknowledges, so it
 * never holds firstUnackedSn: with one such reader matched beside a late
 * joiner and a caught-up reader, firstUnackedSn follows the late joiner's
 * target and then its acknowledgment exactly as without it. */
TEST_F(SrWriterAckNackTest, ReaderWithoutPositiveAcksNeverHoldsTheLateJoinerRule)
{
    const bool withNonAcking[] = {false, true};
    for (const bool nonAcking : withNonAcking) {
        SCOPED_TRACE(nonAcking ? "with a reader without positive acks" : "acking readers only");
        const REDAWeakReference wr = writerWith(10, 2);
        const REDAWeakReference late = readerAt(wr, 0x107, 2, [](ReaderSetup &s) {
            s.caughtUp = 0;
            s.targetSn = sn(6);
        });
        readerAt(wr, 0x207, 8);
        if (nonAcking) readerAt(wr, 0x307, 3, [](ReaderSetup &s) { s.positiveAcks = false; });
        primeCounts(wr);
        const struct {
            uint32_t lead;
            uint32_t firstUnacked; /* after */
        } steps[] = {{3, 6}, {7, 7}, {9, 8}};
        int32_t count = 1;
        for (const auto &s : steps) {
            deliver(late, ackUpTo(s.lead, count++));
            const COMMENDSrWriterServiceWriterRW w = writerRW(wr);
            EXPECT_TRUE(isSn(w.firstUnackedSn, s.firstUnacked))
                << "after lead " << s.lead << ": " << w.firstUnackedSn.low;
            EXPECT_EQ(forcedRecount(wr),
                      std::make_pair(w.readersAtFirstUnacked, w.readersBehindFirstUnacked))
                << "after lead " << s.lead;
        }
        ++oid;
    }
}

/* The same for a reader without positive acknowledgments that a sample
 * to a unicast destination lists again: a multicast reader of a writer
 * that also reaches it on its unicast locator (an asynchronous writer
 * does). Once the acknowledging reader acknowledged everything,
 * firstUnackedSn moves past the history. */
TEST_F(SrWriterAckNackTest, ReaderWithoutPositiveAcksListedForASampleNeverHoldsFirstUnacked)
{
    UdpSink sink;
    const REDAWeakReference wr = writerWith(10, 4);
    const FixtureLocator u = addLocator(wr, oid, sink.port(), false);
    const FixtureLocator m = addLocator(wr, oid, sink.port() + 1, true);
    const REDAWeakReference acking = readerAt(wr, 0x107, 4, [&](ReaderSetup &s) {
        s.locators = {u};
        s.pending = false;
    });
    readerAt(wr, 0x207, 4, [&](ReaderSetup &s) {
        s.positiveAcks = false;
        s.locators = {m, u};
    });
    primeCounts(wr);
    /* The write path lists the readers of the unicast locator. */
    const COMMENDWriterServiceLocatorRW ul = locatorRW(u);
    REDACursor *rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
    onWriter(wr, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        EXPECT_EQ(1, COMMENDSrWriterService_addRRToUnicastPendingAckList(&w, &ul, nullptr, rc,
                                                                         nullptr, 1, 1));
    });
    release(rc);
    COMMENDSrWriterServiceWriterRW w = writerRW(wr);
    EXPECT_EQ(forcedRecount(wr),
              std::make_pair(w.readersAtFirstUnacked, w.readersBehindFirstUnacked));
    deliver(acking, ackUpTo(11, 1));
    w = writerRW(wr);
    EXPECT_TRUE(isSn(w.firstUnackedSn, 11)) << w.firstUnackedSn.low;
    EXPECT_EQ(forcedRecount(wr),
              std::make_pair(w.readersAtFirstUnacked, w.readersBehindFirstUnacked));
}

TEST_F(SrWriterAckNackTest, ReaderProgressIsReportedWhenAsked)
{
    const REDAWeakReference wr = writerWith(10, 3);
    const REDAWeakReference a = readerAt(wr, 0x107, 3);
    readerAt(wr, 0x207, 3);
    {
        REDACursor *cr = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        ASSERT_TRUE(REDACursor_gotoWeakReference(cr, nullptr, &a));
        static_cast<COMMENDSrWriterServiceRemoteReaderRO *>(REDACursor_getReadOnlyAreaFnc(cr))
            ->reportAcknowledgments = 1;
        release(cr);
    }
    primeCounts(wr);
    deliver(a, ackUpTo(5, 1));
    ASSERT_EQ(1u, reports().size());
    EXPECT_EQ(1, reports()[0].flag);
    EXPECT_TRUE(isSn(reports()[0].sn, 5));
    EXPECT_EQ(0x107u, reports()[0].guidObjectId);
    EXPECT_TRUE(isSn(writerRW(wr).firstUnackedSn, 3));
}

TEST_F(SrWriterAckNackTest, BatchAndSessionAcknowledgmentsNeedTheirWriterMode)
{
    const struct {
        uint32_t id;
        bool batching;
        bool sessions;
        bool processed;
    } cases[] = {
        {COMMEND_SR_WRITER_SUBMESSAGE_ACK_BATCH, false, false, false},
        {COMMEND_SR_WRITER_SUBMESSAGE_ACK_SESSION, false, false, false},
        {COMMEND_SR_WRITER_SUBMESSAGE_ACK_SESSION, true, false, false},
        {COMMEND_SR_WRITER_SUBMESSAGE_ACK_BATCH, true, false, true},
        {COMMEND_SR_WRITER_SUBMESSAGE_ACK_SESSION, false, true, true},
        {COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK, true, true, true},
        {0x07, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const REDAWeakReference wr = writerWith(10, 1);
        onWriter(wr, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            w.batchingEnabled = c.batching;
            w.sessionsEnabled = c.sessions;
        });
        const REDAWeakReference r = readerAt(wr, 0x107, 1);
        primeCounts(wr);
        LogCapture log;
        {
            ScopedCommendMasks masks(0xFFFF, 0x3);
            deliver(r, ackUpTo(1, 1), kFinal, c.id);
        }
        EXPECT_EQ(c.processed ? 1u : 0u, acksCounted(r));
        EXPECT_TRUE(log.lines().empty()) << log.text();
        ++oid;
    }
}

TEST_F(SrWriterAckNackTest, ReaderRemovedOrUnusedIsIgnored)
{
    const REDAWeakReference wr = writerWith(10, 1);
    const REDAWeakReference r = readerAt(wr, 0x107, 1);
    primeCounts(wr);
    onReader(r, [](COMMENDSrWriterServiceRemoteReaderRW &rr) {
        rr.flags &= ~COMMEND_SR_WRITER_READER_FLAG_IN_USE;
    });
    deliver(r, ackUpTo(5, 1));
    EXPECT_EQ(0u, acksCounted(r));
    EXPECT_TRUE(isSn(readerRW(r).ackedSn, 1));
    /* A reference to a removed record logs a warning and ends. */
    REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &r));
    ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
    release(c);
    LogCapture log;
    {
        ScopedCommendMasks masks(0xFFFF, 0x3);
        EXPECT_EQ(0, deliver(r, ackUpTo(5, 2)));
    }
    EXPECT_TRUE(log.contains("goto WR srw remote reader")) << log.text();
}

/* Three readers acknowledge bursts from their own threads (and workers);
 * after each burst the incremental counts equal a recount. */
TEST_F(SrWriterAckNackTest, ConcurrentAcknowledgmentsKeepTheCountsExact)
{
    constexpr uint32_t kLast = 400;
    const REDAWeakReference wr = writerWith(kLast, 1);
    std::vector<REDAWeakReference> readers;
    for (uint32_t i = 0; i < 3; ++i) readers.push_back(readerAt(wr, 0x107 + 0x100 * i, 1));
    primeCounts(wr);
    std::vector<REDAWorker *> workers;
    for (int i = 0; i < 3; ++i) {
        workers.push_back(REDAWorkerFactory_createWorker(factory, ("ack" + std::to_string(i)).c_str()));
        ASSERT_NE(nullptr, workers.back());
    }
    uint32_t lead[3] = {1, 1, 1};
    int32_t count[3] = {1, 1, 1};
    /* Each reader advances by its own stride, sometimes repeating. */
    const uint32_t stride[3] = {1, 3, 7};
    for (int burst = 0; burst < 40; ++burst) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([&, i] {
                for (int k = 0; k < 5; ++k) {
                    const uint32_t step = (burst + k) % 4 == 0 ? 0 : stride[i];
                    lead[i] = std::min(kLast + 1, lead[i] + step);
                    deliver(readers[i], ackUpTo(lead[i], count[i]++), kFinal,
                            COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK, 0x0201, workers[i]);
                }
            });
        }
        for (std::thread &t : threads) t.join();
        const COMMENDSrWriterServiceWriterRW w = writerRW(wr);
        ASSERT_EQ(forcedRecount(wr),
                  std::make_pair(w.readersAtFirstUnacked, w.readersBehindFirstUnacked))
            << "burst " << burst;
        const uint32_t slowest = std::min(lead[0], std::min(lead[1], lead[2]));
        ASSERT_TRUE(isSn(w.firstUnackedSn, slowest))
            << "burst " << burst << ": " << w.firstUnackedSn.low;
    }
    for (REDAWorker *w : workers) REDAWorkerFactory_destroyWorker(factory, w);
}

}  // namespace
