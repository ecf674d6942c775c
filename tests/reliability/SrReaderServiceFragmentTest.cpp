/* The reliable reader service's fragments, bodies and windows
 * (SrReaderServiceFixture.h): truncated bodies, fragmented samples and
 * their NACK_FRAGs, sequence numbers at the limits, and the window's
 * words. */
#include "SrReaderServiceFixture.h"

#include <gtest/gtest.h>

namespace {

TEST_F(SrReaderServiceTest, TruncatedBodiesChangeNothing)
{
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    const struct {
        uint32_t id;
        uint8_t flags;
        Body body;
        uint16_t octetsToInlineQos;
        size_t fixed; /* octets a shorter body cannot do without; 0: all */
    } cases[] = {
        {0x15, 0x04, Body().sn(1).text("abcd"), 8, 8},
        {0x14, 0x04, Body().sn(1).sn(1).text("abcd"), 16, 16},
        {0x18, 0x04, Body().sn(1).sn(1).u32(0).u32(1).u32(4).text("infoabcd"), 24, 32},
        {0x16, 0x04, Body().sn(1).u32(1).u16(1).u16(4).u32(4).text("abcd"), 20, 20},
        {0x08, 0x00, Body().sn(1).sn(3).u32(32).u32(0x80000000u), 0, 0},
        {0x07, 0x00, Body().sn(1).sn(3).u32(9), 0, 0},
        {0x19, 0x00, Body().sn(1).sn(3).sn(1).sn(3).u32(9), 0, 0},
        {0x1b, 0x00, Body().sn(1).sn(3).sn(1).sn(3).u32(9), 0, 0},
        {0x13, 0x00, Body().sn(1).u32(2), 0, 0},
        {0x1e, 0x00, Body().u32(1), 0, 0},
        {0x1d, 0x00, Body().u32(0), 0, 0},
    };
    for (const auto &c : cases) {
        const size_t end = c.fixed != 0 ? c.fixed : c.body.octets.size();
        for (size_t n = 0; n < end; ++n) {
            Body cut;
            cut.octets.assign(c.body.octets.begin(), c.body.octets.begin() + n);
            deliver(c.id, c.flags, cut, c.octetsToInlineQos);
            ASSERT_EQ(1, lead()) << "id " << c.id << " cut at " << n;
            ASSERT_TRUE(standIn.newData.empty()) << "id " << c.id << " cut at " << n;
            ASSERT_TRUE(standIn.commits.empty()) << "id " << c.id << " cut at " << n;
        }
    }
}

TEST_F(SrReaderServiceTest, ThreeFragmentsReportActivityTwiceAndDeliverOnce)
{
    readerProperty.fragmentationSupported = 1;
    readerProperty.fragmentPoolProperty = {2, 8, 4, 64, -1, -1};
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    const std::string sample = "0123456789";
    const int order[3] = {3, 1, 2}; /* out of order */
    for (int i : order) {
        const size_t from = static_cast<size_t>(4 * (i - 1));
        const std::string piece = sample.substr(from, 4);
        deliver(0x16, 0x00,
                Body().sn(1).u32(static_cast<uint32_t>(i)).u16(1).u16(4).u32(10).text(piece), 20);
    }
    EXPECT_EQ(2, standIn.activeCalls);
    ASSERT_EQ(1u, standIn.newData.size());
    EXPECT_EQ(sample, standIn.newData[0].payload);
    EXPECT_EQ(0x04, standIn.newData[0].flags & 0x0C) << "a data sample, not a key";
    EXPECT_EQ(2, standIn.newData[0].nextRelevantSn) << "the first missing number";
    EXPECT_EQ(2, lead());
}

/* Partial samples that a GAP gives up leave the fragment table at once:
 * their fragments are no longer taken, so they would never complete, and
 * while they filled the table an earlier fragmented sample could not be
 * reassembled until the lead passed them, which it could not do without
 * that sample. */
TEST_F(SrReaderServiceTest, PartialSamplesAGapGivesUpMakeRoomForEarlierOnes)
{
    ASSERT_NO_FATAL_FAILURE(partialSamples3And4());
    const std::string &sample = kTenOctets;
    gap(3, 5);
    EXPECT_EQ(1, lead());
    for (uint32_t i = 1; i <= 3; ++i) deliverFragmentOfTen(1, i);
    ASSERT_EQ(1u, standIn.newData.size()) << "sample 1 was reassembled";
    EXPECT_EQ(sample, standIn.newData[0].payload);
    EXPECT_EQ(2, lead());
}

/* A sample that arrives whole while fragments of it wait in the table
 * (a writer that fragments new samples at its flow controller's size and
 * repairs them as one DATA) leaves the table with it: the heartbeat's
 * answer asks for every sample still missing and no fragment of one
 * received, and the table's room goes to the earlier sample the lead
 * waits for. */
TEST_F(SrReaderServiceTest, ASampleReceivedWholeLeavesTheFragmentTable)
{
    ASSERT_NO_FATAL_FAILURE(partialSamples3And4());
    const std::string &sample = kTenOctets;
    data(3);
    data(4);
    ASSERT_EQ(2u, standIn.newData.size());
    acks();
    heartbeat(1, 5, 1);
    const std::vector<CapturedAck> a = acks();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(1u, a.size()) << "an ACKNACK alone";
    EXPECT_EQ(0x06, a[0].id);
    EXPECT_EQ((std::vector<int64_t>{1, 2, 5}), a[0].missing());
    for (uint32_t i = 1; i <= 3; ++i) deliverFragmentOfTen(1, i);
    ASSERT_EQ(3u, standIn.newData.size()) << "sample 1 was reassembled";
    EXPECT_EQ(sample, standIn.newData[2].payload);
    EXPECT_EQ(2, lead());
}

/* A reader with no sample buffer size and no fragment limit: an
 * announced sample size beyond the unlimited bounds is refused before
 * anything is allocated and counted, and fragment data shorter than the
 * sample never completes it. */
TEST_F(SrReaderServiceTest, HostileSampleSizesAndShortFragmentDataAreCountedDrops)
{
    COMMENDFragmentedSampleTable *table = nullptr;
    ASSERT_NO_FATAL_FAILURE(readerWithAFragmentTable(&table));
    deliver(0x16, 0x00, Body().sn(1).u32(1).u16(1).u16(1).u32(0x7FFFFFFFu).text("x"), 20);
    deliver(0x16, 0x00, Body().sn(2).u32(1).u16(2).u16(1).u32(0x7FFFFFFFu).text("xy"), 20);
    EXPECT_EQ(2, table->pool->refusedSampleCount);
    EXPECT_EQ(0, table->sampleCount);

    /* 703 octets in one fragment of 9818, of which 258 arrive. */
    const std::string sample(703, 'p');
    deliver(0x16, 0x00, Body().sn(3).u32(1).u16(1).u16(9818).u32(703).text(sample.substr(0, 258)),
            20);
    EXPECT_TRUE(standIn.newData.empty());
    deliver(0x16, 0x00, Body().sn(3).u32(1).u16(1).u16(9818).u32(703).text(sample), 20);
    ASSERT_EQ(1u, standIn.newData.size());
    EXPECT_EQ(sample, standIn.newData[0].payload);
}

/* A fragment run the table refuses (no fragment, fragment number 0, a run
 * past the sample's last fragment, data short of the fragments it names)
 * is refused before the sample is asserted: no partial sample is left
 * holding a buffer of the whole announced size, and the well-formed
 * fragments of that number still make the sample. */
TEST_F(SrReaderServiceTest, RefusedFragmentRunsLeaveNoPartialSample)
{
    COMMENDFragmentedSampleTable *table = nullptr;
    ASSERT_NO_FATAL_FAILURE(readerWithAFragmentTable(&table));
    /* Sample 1: ten octets in fragments of four, the last two octets. */
    const struct {
        const char *name;
        Body body;
    } runs[] = {
        {"no fragment", Body().sn(1).u32(1).u16(0).u16(4).u32(10)},
        {"fragment number 0", Body().sn(1).u32(0).u16(1).u16(4).u32(10).text("0123")},
        {"a run past the last fragment", Body().sn(1).u32(4).u16(1).u16(4).u32(10).text("0123")},
        {"two fragments in six octets", Body().sn(1).u32(1).u16(2).u16(4).u32(10).text("012345")},
    };
    int64_t refused = 0;
    for (const auto &run : runs) {
        deliver(0x16, 0x00, run.body, 20);
        EXPECT_EQ(++refused, table->pool->refusedFragmentCount) << run.name;
        EXPECT_EQ(0, table->sampleCount) << run.name;
        EXPECT_EQ(nullptr, table->head) << run.name;
    }
    EXPECT_TRUE(standIn.newData.empty());
    for (uint32_t i = 1; i <= 3; ++i) deliverFragmentOfTen(1, i);
    ASSERT_EQ(1u, standIn.newData.size());
    EXPECT_EQ(kTenOctets, standIn.newData[0].payload);
    EXPECT_EQ(refused, table->pool->refusedFragmentCount);
}

/* Sequence numbers at and past the limits RTPS sets: what it forbids is
 * refused and counted before any arithmetic, and so is a sample numbered
 * with the largest number (the lead after it would not fit); numbers next
 * to it are handled without overflow (the sanitizer build aborts on one).
 * Each row runs on a new reader; its submessages go in order. */
TEST_F(SrReaderServiceTest, SequenceNumbersAtTheLimitsAreRefusedOrHandledWithoutOverflow)
{
    constexpr int64_t MAX = INT64_MAX;
    constexpr int64_t MIN = INT64_MIN;
    const struct {
        const char *name;
        std::vector<ReaderSub> subs;
        int refused;
        int64_t lead = 0; /* the lead afterwards; 0: not looked at */
    } cases[] = {
        {"GAP start below 1", {gapSub(0, 5, 0, 0)}, 1},
        {"GAP start INT64_MIN", {gapSub(MIN, 5, 0, 0)}, 1},
        {"GAP list base INT64_MIN", {gapSub(1, MIN, 0, 0)}, 1},
        {"GAP list base 0", {gapSub(1, 0, 8, 0xFF000000u)}, 1},
        {"GAP list past the largest number", {gapSub(1, MAX - 126, 127, 0x80000000u)}, 1},
        {"GAP base 2^63 - 256 and 127 bits", {gapSub(1, MAX - 255, 127, 0x80000000u), dataSub(3)}, 0},
        {"GAP up to the largest number", {gapSub(1, MAX, 0, 0), dataSub(5), heartbeatSub(1, MAX)}, 0},
        {"HEARTBEAT first 0", {heartbeatSub(0, 0)}, 1},
        {"HEARTBEAT first INT64_MIN", {heartbeatSub(MIN, 3)}, 1},
        {"HEARTBEAT last below 0", {heartbeatSub(1, -1)}, 1},
        {"HEARTBEAT last below first - 1", {heartbeatSub(5, 3)}, 1},
        {"HEARTBEAT empty (last = first - 1)", {heartbeatSub(1, 0), heartbeatSub(7, 6, 3)}, 0},
        {"HEARTBEAT up to the largest number", {heartbeatSub(1, MAX), dataSub(1), heartbeatSub(MAX, MAX, 3)}, 0},
        {"HEARTBEAT_FRAG sequence number 0", {heartbeatFragSub(0)}, 1},
        {"HEARTBEAT_FRAG sequence number INT64_MIN", {heartbeatFragSub(MIN)}, 1},
        {"HEARTBEAT_FRAG largest number", {heartbeatFragSub(MAX)}, 0},
        {"DATA sequence number 0", {dataSub(0)}, 1},
        {"DATA sequence number -1", {dataSub(-1)}, 1},
        {"DATA largest number", {dataSub(MAX), heartbeatSub(1, MAX)}, 1},
        {"DATA_FRAG sequence number 0", {fragSub(0)}, 1},
        {"DATA_FRAG sequence number INT64_MIN", {fragSub(MIN)}, 1},
        {"DATA_FRAG largest number", {fragSub(MAX)}, 1},
        {"DATA_BATCH offset 0x7fffffff", {batchSub(1, 1, 0x7FFFFFFFu)}, 1},
        {"DATA_BATCH last sample past the largest", {batchSub(MAX - 3, 1, 4)}, 1},
        {"DATA_BATCH last virtual past the largest", {batchSub(1, MAX - 3, 4)}, 1},
        {"DATA_BATCH virtual number 0", {batchSub(1, 0, 0)}, 1},
        {"DATA_BATCH ending at the largest", {batchSub(MAX - 4, MAX - 4, 4), heartbeatSub(1, MAX)}, 1},
        {"DATA_BATCH ending one below the largest", {batchSub(MAX - 4, MAX - 4, 3), heartbeatSub(1, MAX)}, 0},
        /* With the lead at the largest number: a sample there would carry
         * it past; one below takes the lead to it. */
        {"DATA largest number at the lead", {gapSub(1, MAX, 0, 0), dataSub(MAX), heartbeatSub(1, MAX)}, 1, MAX},
        {"DATA_FRAG largest number at the lead", {gapSub(1, MAX, 0, 0), fragSub(MAX)}, 1, MAX},
        {"DATA_BATCH to the largest at the lead", {gapSub(1, MAX - 4, 0, 0), batchSub(MAX - 4, MAX - 4, 4)}, 1, MAX - 4},
        {"DATA one below the largest at the lead", {gapSub(1, MAX - 1, 0, 0), dataSub(MAX - 1), heartbeatSub(1, MAX)}, 0, MAX},
        /* A partial sample there, for which the heartbeat's answer
         * decides on a NACK_FRAG. */
        {"DATA_FRAG part one below the largest at the lead",
         {gapSub(1, MAX - 1, 0, 0), firstOfThreeFragments(MAX - 1), heartbeatSub(1, MAX)},
         0,
         MAX - 1},
    };
    readerProperty.fragmentationSupported = 1;
    readerProperty.fragmentPoolProperty = {2, 8, 4, 64, -1, -1};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int64_t after = 0;
        EXPECT_EQ(c.refused, refusedOnANewReader(c.subs, &after));
        if (c.lead != 0) {
            EXPECT_EQ(c.lead, after);
        }
    }
}

/* A reader without fragment support passes the sample a HEARTBEAT_FRAG
 * announces, as one it never gets: below the largest number the lead goes
 * past it; the largest number itself, which the lead cannot pass, is
 * refused as its DATA_FRAG is. */
TEST_F(SrReaderServiceTest, WithoutFragmentSupportAFragmentHeartbeatMovesTheLeadUpToTheLargest)
{
    constexpr int64_t MAX = INT64_MAX;
    const struct {
        const char *name;
        std::vector<ReaderSub> subs;
        int refused;
        int64_t lead;
    } cases[] = {
        {"one below the largest at the lead",
         {gapSub(1, MAX - 1, 0, 0), heartbeatFragSub(MAX - 1)},
         0,
         MAX},
        {"the largest at the lead", {gapSub(1, MAX, 0, 0), heartbeatFragSub(MAX)}, 1, MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int64_t after = 0;
        EXPECT_EQ(c.refused, refusedOnANewReader(c.subs, &after));
        EXPECT_EQ(c.lead, after);
    }
}

/* Where reception starts, set by the caller or placed by the next
 * heartbeat from a setting, stays at or below the largest number: a start
 * after it is refused, and a placement past it is held there. */
TEST_F(SrReaderServiceTest, StartsNextToTheLargestNumberStayWithinIt)
{
    constexpr int64_t MAX = INT64_MAX;
    const REDASequenceNumber largest = MIG_RTPS_SEQUENCE_NUMBER_MAX;
    writerProperty.lastReceivedSn = largest;
    ASSERT_EQ(1, createReader());
    EXPECT_EQ(0, assertWriter()) << "no number to start at";
    writerProperty.lastReceivedSn = {-1, 0xFFFFFFFFu};
    ASSERT_EQ(1, assertWriter());
    int reason = -1;
    EXPECT_EQ(0, service->head.setReaderLastReceivedSn(&service->head, &reason, kReaderOid,
                                                       &writerGuid, 0, &largest, worker));
    EXPECT_EQ(COMMEND_READER_FAIL_REASON_REFUSED, reason);
    EXPECT_EQ(1, lead());
    const struct {
        int kind;
        REDASequenceNumber sn;
    } placements[] = {{1, {0, 5}}, {-1, {0, 0}}};
    for (const auto &p : placements) {
        SCOPED_TRACE(p.kind);
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        ASSERT_EQ(1, service->head.setReaderLastReceivedSn(&service->head, &reason, kReaderOid,
                                                           &writerGuid, p.kind, &p.sn, worker));
        heartbeat(1, MAX, 2);
        EXPECT_EQ(MAX, lead());
        data(MAX - 1);
        EXPECT_EQ(MAX, lead()) << "behind the lead";
    }
}

TEST_F(SrReaderServiceTest, NackFragAsksForTheMissingFragmentsBasedOneUp)
{
    readerProperty.fragmentationSupported = 1;
    readerProperty.fragmentPoolProperty = {2, 8, 4, 64, -1, -1};
    const struct {
        int fromZero;
        int64_t base;
    } cases[] = {{0, 2}, {1, 1}};
    for (const auto &c : cases) {
        writerProperty.fragmentNumbersFromZero = c.fromZero;
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        acks();
        /* Fragment 1 of 3 of sample 1 arrived; the heartbeat starts at 1. */
        deliver(0x16, 0x00, Body().sn(1).u32(1).u16(1).u16(4).u32(10).text("0123"), 20);
        heartbeat(1, 1, 1);
        const std::vector<CapturedAck> a = acks();
        ASSERT_EQ(1u, a.size()) << "only a NACK_FRAG for the heartbeat's first sample";
        EXPECT_EQ(0x12, a[0].id);
        EXPECT_EQ(1, a[0].writerSn);
        EXPECT_EQ(c.base, a[0].base) << c.fromZero;
        EXPECT_EQ(1, a[0].count) << "NACK_FRAG counts from the initial epoch too";
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

/* A restart is held to the reader's window words, for a small window and
 * for the largest one, whose 2^26 words hold more bits than an int counts. */
TEST_F(SrReaderServiceTest, ASmallWindowRestartsWithinItsWords)
{
    const struct {
        int32_t window;
        int32_t words;
        int32_t bits;
    } cases[] = {{33, 2, 64}, {0x7FFFFFFF, 0x4000000, 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.window);
        readerProperty.receiveWindowSize = c.window;
        readerProperty.initialRemoteWriters = 0;
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        EXPECT_EQ(c.words, writerState().dataReceived.wordCapacity) << "ceil(window / 32)";
        int reason = -1;
        const REDASequenceNumber five = {0, 5};
        ASSERT_EQ(1, service->head.setReaderLastReceivedSn(&service->head, &reason, kReaderOid,
                                                           &writerGuid, 0, &five, worker));
        const COMMENDSrReaderServiceRemoteWriterRW rw = writerState();
        EXPECT_EQ(6, REDASequenceNumber_toInt64(&rw.dataReceived.lead));
        EXPECT_EQ(c.bits, rw.dataReceived.bitCount) << "the 256-bit restart within the words";
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

/* The received-set words follow the window up to the largest window a
 * reader property may carry, whose 31 extra bits for the rounding must not
 * wrap the signed size. */
TEST_F(SrReaderServiceTest, TheWindowWordsAreTheWindowRoundedUpToWholeWords)
{
    const struct {
        int32_t window;
        int32_t words;
    } cases[] = {{1, 1}, {32, 1}, {33, 2}, {0x7FFFFFE0, 0x3FFFFFF}, {0x7FFFFFFF, 0x4000000}};
    for (const auto &c : cases) {
        readerProperty.receiveWindowSize = c.window;
        readerProperty.initialRemoteWriters = 0;
        ASSERT_EQ(1, createReader()) << "window " << c.window;
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor, &cursor,
                                                                nullptr, worker));
        ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &kReaderOid));
        const auto *rw = static_cast<const COMMENDSrReaderServiceReaderRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        ASSERT_NE(nullptr, rw);
        EXPECT_EQ(c.window, rw->receiveWindowSize);
        EXPECT_EQ(c.words, rw->receiveWindowWords) << "window " << c.window;
        REDACursor_finishReadWriteArea(cursor);
        REDACursor_finish(cursor);
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

TEST_F(SrReaderServiceTest, FragmentHeartbeatsVirtualHeartbeatsAndConfirmations)
{
    readerProperty.fragmentationSupported = 1;
    readerProperty.fragmentPoolProperty = {2, 8, 4, 64, -1, -1};
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    acks();
    deliver(0x16, 0x00, Body().sn(1).u32(2).u16(1).u16(4).u32(12).text("4567"), 20);
    /* A HEARTBEAT_FRAG that stops before its count is dropped unanswered. */
    deliver(0x13, 0x00, Body().sn(1).u32(2));
    EXPECT_TRUE(acks().empty()) << "no NACK_FRAG for a body without its count";
    /* The writer has sent fragments up to 2: only fragment 1 is asked for. */
    deliver(0x13, 0x00, Body().sn(1).u32(2).u32(1));
    std::vector<CapturedAck> a = acks();
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(0x12, a[0].id);
    EXPECT_EQ(1, a[0].base);
    EXPECT_EQ(2, a[0].numBits);
    EXPECT_EQ((std::vector<int64_t>{1}), a[0].missing());

    /* HEARTBEAT_VIRTUAL: its count after the writer information filters.
     * The information here: one virtual GUID, one writer, no entries. */
    const auto virtualHeartbeat = [](uint32_t count) {
        return Body().u32(1).u32(2).u32(3).u32(0x000107c2u).u32(0).u32(count);
    };
    const uint32_t counts[] = {4, 4, 3, 5};
    const int expected[] = {1, 1, 1, 2};
    for (int i = 0; i < 4; ++i) {
        deliver(0x1e, 0x00, virtualHeartbeat(counts[i]));
        EXPECT_EQ(expected[i], standIn.hbVirtuals) << i;
    }
    /* Information that does not fit in the body is dropped whatever its
     * count: entries announced past the end, or no room for the count. */
    const Body unfit[] = {
        Body().u32(1).u32(2).u32(3).u32(0x000107c2u).u32(1).u32(9),
        Body().u32(1).u32(2).u32(3).u32(0x000107c2u).u32(0),
        Body().u32(0).u32(9),
    };
    for (const Body &b : unfit) {
        deliver(0x1e, 0x00, b);
        EXPECT_EQ(2, standIn.hbVirtuals) << b.octets.size() << " octets";
    }
    deliver(0x1d, 0x00, Body().u32(0));
    EXPECT_EQ(1, standIn.appAckConfs);
    /* A confirmation announcing writers its body does not hold (20 octets
     * each) is dropped. */
    deliver(0x1d, 0x00, Body().u32(1).u32(1).u32(2).u32(3).u32(4));
    EXPECT_EQ(1, standIn.appAckConfs) << "16 of the writer's 20 octets";

    int reason = -1;
    REDASequenceNumber last;
    heartbeat(1, 6, 1, 0x02);
    ASSERT_EQ(1, service->head.getRemoteWriterStatus(&service->head, &reason, &last, kReaderOid,
                                                     &writerGuid, worker));
    EXPECT_EQ(6u, last.low);
    EXPECT_EQ(0, reason);
}

}  // namespace
