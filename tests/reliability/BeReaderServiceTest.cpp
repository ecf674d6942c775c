/* The best-effort reader service: readers and remote writers, the
 * statistics slots, and received DATA, batches, fragments, GAPs and
 * liveliness heartbeats driven through the service's submessage listener,
 * checked against what the subscription stand-in was told. */
#include "BeReaderTestSupport.h"
#include "WeakReferencePadding.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <utility>

namespace {

using CommendMasks = ScopedLogMasks<COMMENDLog_getBitmaps, COMMENDLog_setBitmaps>;

class BeReaderServiceTest : public BeReaderFixture {};

const MIGRtpsGuid kOtherWriter = {0x12, 0x21, 0x31, 0x202};

TEST_F(BeReaderServiceTest, ReadersAndWritersKeepTheirRecordsAndSlotsAsOffered)
{
    EXPECT_EQ(nullptr, be->head.sendAppAck) << "slot 13 stays empty";
    ASSERT_EQ(1, createBeReader());
    {
        LogCapture log;
        EXPECT_EQ(0, createBeReader()) << "a second record for the same object id";
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    {
        LogCapture log;
        EXPECT_EQ(0, assertBeWriter(writerGuid, 1, 0x999)) << "no such reader";
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
        EXPECT_EQ(0, beWriter(writerGuid, nullptr, nullptr, nullptr, 0x999));
    }
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    beData(1);
    COMMENDBeReaderServiceRemoteWriterRO ro;
    ASSERT_TRUE(beWriter(writerGuid, nullptr, &ro));
    EXPECT_EQ(nullptr, ro.fragmentTable) << "the reader does not reassemble";
    EXPECT_EQ(0xCD, ro.activityReference[0]);
    EXPECT_EQ(0xAB, ro.remoteWriterReference[0]);

    /* Asserting again changes nothing, statistics included. */
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    COMMENDBeReaderServiceRemoteWriterRW rw = beState();
    EXPECT_EQ(1, rw.matchedPublicationStatistics.receivedSample.value);
    EXPECT_EQ(1, REDASequenceNumber_toInt64(&rw.lastReceivedSn));

    /* Slot 4 reports zero; slot 6 is refused with reason 4. */
    REDASequenceNumber last = {5, 5};
    int reason = 0;
    EXPECT_EQ(1, be->head.getRemoteWriterStatus(&be->head, &reason, &last, kReaderOid, &writerGuid,
                                                worker));
    EXPECT_EQ(0, last.high);
    EXPECT_EQ(0u, last.low);
    EXPECT_EQ(0, be->head.getRemoteWriterStatus(&be->head, &reason, nullptr, kReaderOid,
                                                &writerGuid, worker));
    {
        LogCapture log;
        const REDASequenceNumber sn = {0, 3};
        EXPECT_EQ(0, be->head.setReaderLastReceivedSn(&be->head, &reason, kReaderOid, &writerGuid,
                                                      0, &sn, worker));
        EXPECT_EQ(4, reason);
        EXPECT_TRUE(log.contains("invalid operation")) << log.text();
    }

    /* destroyReader removes this reader's writers and no other reader's. */
    const uint32_t other = kReaderOid + 1;
    ASSERT_EQ(1, createBeReader(other));
    ASSERT_EQ(1, assertBeWriter(kOtherWriter));
    ASSERT_EQ(1, assertBeWriter(writerGuid, 1, other));
    ASSERT_EQ(1, be->head.destroyReader(&be->head, kReaderOid, worker));
    EXPECT_FALSE(beWriter(writerGuid));
    EXPECT_FALSE(beWriter(kOtherWriter));
    EXPECT_TRUE(beWriter(writerGuid, nullptr, nullptr, nullptr, other));
    EXPECT_EQ(1, createBeReader()) << "the object id is free again";

    ASSERT_EQ(1, be->head.removeRemoteWriter(&be->head, other, &writerGuid, worker));
    EXPECT_FALSE(beWriter(writerGuid, nullptr, nullptr, nullptr, other));
    LogCapture log;
    EXPECT_EQ(0, be->head.removeRemoteWriter(&be->head, other, &writerGuid, worker));
    EXPECT_TRUE(log.contains("!goto key")) << log.text();
}

TEST_F(BeReaderServiceTest, AfterShutdownEveryOperationFailsAtItsCursor)
{
    be->head.shutdown(&be->head, worker);
    LogCapture log;
    EXPECT_EQ(0, createBeReader());
    EXPECT_TRUE(log.contains("!start ber reader")) << log.text();
    readers.clear();
    REDADatabase_cleanup(database, nullptr, worker);
    be->head.deleteService(&be->head, worker);
    be = nullptr;
}

TEST_F(BeReaderServiceTest, AWriterOpensAnEntryPortPerLocatorUpToSixteen)
{
    ASSERT_EQ(1, createBeReader());
    COMMENDBeReaderServiceRemoteWriterProperty p;
    std::memset(&p, 0, sizeof p);
    p.locatorCount = COMMEND_ENTRYPORT_COUNT_MAX;
    for (int i = 0; i < COMMEND_ENTRYPORT_COUNT_MAX; ++i) {
        p.locators[i].kind = 1;
        p.locators[i].port = jixtest::allocateUdpPort();
    }
    ASSERT_EQ(1, assertBeWriter(writerGuid, 1, kReaderOid, &p));
    COMMENDBeReaderServiceRemoteWriterRW rw = beState();
    EXPECT_EQ(COMMEND_ENTRYPORT_COUNT_MAX, rw.entryPortCount);
    ASSERT_EQ(1, assertBeWriter(kOtherWriter));
    EXPECT_EQ(0, beState(kOtherWriter).entryPortCount) << "no locators, no ports";
    EXPECT_EQ(1, be->head.removeRemoteWriter(&be->head, kReaderOid, &writerGuid, worker));
}

TEST_F(BeReaderServiceTest, StatisticsGoThroughTheSharedOperations)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    beData(1);
    beData(1);
    beGap(2, 4);
    COMMENDLocalReaderStatistics l;
    ASSERT_EQ(1, be->head.getLocalReaderStatistics(&be->head, &l, &readerWR, 1, worker));
    EXPECT_EQ(1, l.receivedSample.value);
    EXPECT_EQ(4 + 8 + 16, l.receivedSampleBytes.value) << "the whole submessage";
    EXPECT_EQ(1, l.duplicateSample.value);
    EXPECT_EQ(1, l.receivedGap.value);
    EXPECT_EQ(20 + 12, l.receivedGapBytes.value);
    ASSERT_EQ(1, be->head.getLocalReaderStatistics(&be->head, &l, &readerWR, 0, worker));
    EXPECT_EQ(0, l.receivedSample.change) << "the first get cleared the changes";

    COMMENDMatchedPublicationStatistics m;
    ASSERT_EQ(1, be->head.getMatchedPublicationStatistics(&be->head, &m, &writerGuid, &readerWR, 0,
                                                          worker));
    EXPECT_EQ(1, m.receivedSample.value);
    EXPECT_EQ(1, REDASequenceNumber_toInt64(&m.lastCommittedSampleSn));
    m.sentAck.value = 7;
    ASSERT_EQ(
        1, be->head.setMatchedPublicationStatistics(&be->head, &m, &writerGuid, &readerWR, worker));
    COMMENDMatchedPublicationStatistics got;
    ASSERT_EQ(1, be->head.getMatchedPublicationStatistics(&be->head, &got, &writerGuid, &readerWR,
                                                          0, worker));
    EXPECT_EQ(0, std::memcmp(&m, &got, sizeof m));
    std::memset(&l, 0, sizeof l);
    l.rejectedSample.value = 3;
    ASSERT_EQ(1, be->head.setLocalReaderStatistics(&be->head, &l, &readerWR, worker));
    COMMENDLocalReaderStatistics back;
    ASSERT_EQ(1, be->head.getLocalReaderStatistics(&be->head, &back, &readerWR, 0, worker));
    EXPECT_EQ(3, back.rejectedSample.value);
}

/* Counters the owner set at the top of their range go on counting by
 * wrapping, as the writers' unsigned counters do: a DATA of 28 octets
 * counted into totals and changes just below the largest value. */
TEST_F(BeReaderServiceTest, CountersSetAtTheirLimitWrapWhenCounted)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    constexpr int64_t kTop = INT64_MAX;
    const auto wrapped = [](int64_t v, int64_t by) {
        return static_cast<int64_t>(static_cast<uint64_t>(v) + static_cast<uint64_t>(by));
    };
    COMMENDLocalReaderStatistics l = {};
    l.receivedSample = {kTop, kTop};
    l.receivedSampleBytes = {kTop - 3, kTop - 27};
    ASSERT_EQ(1, be->head.setLocalReaderStatistics(&be->head, &l, &readerWR, worker));
    COMMENDMatchedPublicationStatistics m = {};
    m.receivedSample = {kTop, 0};
    m.receivedSampleBytes = {kTop, kTop};
    ASSERT_EQ(
        1, be->head.setMatchedPublicationStatistics(&be->head, &m, &writerGuid, &readerWR, worker));
    beData(1);
    COMMENDLocalReaderStatistics gotLocal;
    ASSERT_EQ(1, be->head.getLocalReaderStatistics(&be->head, &gotLocal, &readerWR, 0, worker));
    COMMENDMatchedPublicationStatistics gotMatched;
    ASSERT_EQ(1, be->head.getMatchedPublicationStatistics(&be->head, &gotMatched, &writerGuid,
                                                          &readerWR, 0, worker));
    const struct {
        const char *name;
        COMMENDStatisticsPair set, got;
        int64_t by;
    } cases[] = {
        {"local sample", l.receivedSample, gotLocal.receivedSample, 1},
        {"local bytes", l.receivedSampleBytes, gotLocal.receivedSampleBytes, 28},
        {"matched sample", m.receivedSample, gotMatched.receivedSample, 1},
        {"matched bytes", m.receivedSampleBytes, gotMatched.receivedSampleBytes, 28},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(wrapped(c.set.value, c.by), c.got.value) << c.name;
        EXPECT_EQ(wrapped(c.set.change, c.by), c.got.change) << c.name;
    }
}

/* One step of a loss script. */
struct Step {
    char kind;      /* 'D' DATA sn, 'B' batch sn/a/b, 'S' session sn/a, 'G' GAP sn/a/b/word */
    int64_t sn;     /* writer sequence number, or gapStart */
    int64_t a = 0;  /* first virtual number, or the gap list's base */
    uint32_t b = 0; /* offset to the last sample, or the gap list's bits */
    uint32_t word = 0;
};

struct LossCase {
    const char *name;
    std::vector<Step> steps;
    std::vector<int64_t> delivered;
    std::vector<std::pair<int64_t, int>> lost; /* {position, count} */
    std::vector<int64_t> commits;
    int64_t lastReceived;
};

TEST_F(BeReaderServiceTest, LossIsCountedAgainstTheLastVirtualNumber)
{
    const std::vector<LossCase> cases = {
        {"1, 2, 5", {{'D', 1}, {'D', 2}, {'D', 5}}, {1, 2, 5}, {{5, 2}}, {}, 5},
        {"a first DATA", {{'D', 7}}, {7}, {}, {}, 7},
        {"an older DATA", {{'D', 3}, {'D', 2}}, {3}, {}, {}, 3},
        {"GAP 6 to 9 after 5", {{'D', 4}, {'D', 5}, {'G', 6, 10, 0}}, {4, 5}, {}, {10}, 9},
        {"GAP 6 to 9 after 3", {{'D', 3}, {'G', 6, 10, 0}}, {3}, {{6, 2}}, {10}, 9},
        {"a GAP before any sample", {{'G', 6, 10, 0}}, {}, {}, {10}, 9},
        {"a GAP not above the last", {{'D', 5}, {'G', 2, 4, 0}}, {5}, {}, {}, 5},
        {"a GAP list with a hole", {{'D', 3}, {'G', 4, 6, 4, 0xA0000000u}}, {3}, {{4, 1}}, {9}, 8},
        {"batch 2 / 10 / 4, then DATA 16",
         {{'B', 2, 10, 4}, {'D', 16}},
         {2, 16},
         {{16, 1}},
         {},
         16},
        {"a batch writer's GAP reports no loss",
         {{'B', 2, 10, 4}, {'G', 8, 12, 0}},
         {2},
         {},
         {12},
         11},
        /* The GAP numbers batches, the loss counts samples: batch 2's
         * samples are given up, not lost (nor are the 18 numbers between
         * batch number 2 and sample 21); batch 4's ten count again. */
        {"a batch after a batch writer's GAP counts no loss, the next again",
         {{'B', 1, 1, 9}, {'G', 2, 3, 0}, {'B', 3, 21, 9}, {'B', 5, 41, 9}},
         {1, 3, 5},
         {{5, 10}},
         {3},
         5},
        /* One channel's batches of a writer of several channels: the
         * virtual numbers between two of its batches (4, 6 to 8) are the
         * other channels' samples, which this reader never gets; only
         * a missing batch number (3) loses samples, counted as before
         * by the virtual numbers it passes. */
        {"a channel's consecutive batches count no loss for the numbers between",
         {{'B', 1, 1, 2}, {'B', 2, 5, 0}, {'B', 4, 9, 1}, {'B', 5, 12, 0}},
         {1, 2, 4, 5},
         {{4, 3}},
         {},
         5},
        /* A number at or before the last virtual number taken (here a
         * batch's last sample, 14) passes nothing: no loss, never a
         * count wrapped from the negative difference. */
        {"a session number below a batch's last virtual number",
         {{'B', 2, 10, 4}, {'S', 3, 12}},
         {2, 3},
         {},
         {},
         3},
        {"a DATA below a batch's last virtual number",
         {{'B', 2, 10, 4}, {'D', 12}},
         {2, 12},
         {},
         {},
         12},
        {"a DATA at a batch's last virtual number, then one after",
         {{'B', 2, 10, 4}, {'D', 14}, {'D', 16}},
         {2, 14, 16},
         {{16, 1}},
         {},
         16},
        /* A session writer (a channel, or the answers to a topic query)
         * numbers its samples 1, 2, 3 and carries the writer's numbers
         * of the samples it holds: only a missing session number is a
         * lost sample. */
        {"session samples carrying the writer's 6, 8 and 12",
         {{'S', 1, 6}, {'S', 2, 8}, {'S', 3, 12}},
         {1, 2, 3},
         {},
         {},
         3},
        {"a session sample lost between 6 and 12",
         {{'S', 1, 6}, {'S', 3, 12}, {'S', 4, 13}},
         {1, 3, 4},
         {{3, 1}},
         {},
         4},
        /* 2^32 - 1 numbers before gapStart and a clear bit: more than fit. */
        {"a GAP whose lost numbers together pass 32 bits",
         {{'D', 1}, {'G', 0x100000001, 0x100000001, 2, 0x40000000u}},
         {1},
         {{0x100000001, -1}},
         {0x100000003},
         0x100000002},
    };
    for (const LossCase &c : cases) {
        SCOPED_TRACE(c.name);
        standIn.newData.clear();
        standIn.lost.clear();
        standIn.commits.clear();
        ASSERT_EQ(1, createBeReader());
        ASSERT_EQ(1, assertBeWriter(writerGuid));
        for (const Step &s : c.steps) {
            switch (s.kind) {
            case 'D': beData(s.sn); break;
            case 'B': beBatch(s.sn, s.a, s.b, s.b + 1); break;
            case 'S': beDeliver(0x14, 0x04, Body().sn(s.sn).sn(s.a).text("sess"), 16); break;
            case 'G': beGap(s.sn, s.a, static_cast<int>(s.b), s.word); break;
            }
        }
        EXPECT_EQ(c.delivered, delivered());
        EXPECT_EQ(c.lost, losses());
        EXPECT_EQ(c.commits, commitsAt());
        EXPECT_EQ(c.lastReceived, lastReceived());
        ASSERT_EQ(1, be->head.destroyReader(&be->head, kReaderOid, worker));
        readers.clear();
    }
}

/* With the worker timing on and registered, a DATA stamps the receive
 * entry and the hand-off to the reader's owner in the worker's record at
 * the facade's clock; with it off no record is made. */
TEST_F(BeReaderServiceTest, WorkerTimingStampsTheReceiveAndTheHandOff)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    expectWorkerTimingStamped([this](int64_t sn) { beData(sn); });
    EXPECT_EQ((std::vector<int64_t>{1, 2}), delivered());
}

TEST_F(BeReaderServiceTest, ARepeatedSampleIsADuplicateAndShowsTheWriterAlive)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    ASSERT_EQ(1, assertBeWriter(kOtherWriter, 0)) << "without an activity reference";
    beData(2);
    beData(2);
    EXPECT_EQ(1, standIn.activeCalls);
    beData(1);
    EXPECT_EQ(1, standIn.activeCalls) << "an older sample notifies nobody";
    EXPECT_EQ((std::vector<int64_t>{2}), delivered());
    EXPECT_EQ(2, beState().matchedPublicationStatistics.duplicateSample.value);

    beDeliverFrom(kOtherWriter, 0x15, 0x04, Body().sn(1).text("x"), 8);
    beDeliverFrom(kOtherWriter, 0x15, 0x04, Body().sn(1).text("x"), 8);
    EXPECT_EQ(1, standIn.activeCalls) << "no activity listener for that writer";

    standIn.accept = 0;
    beData(3);
    EXPECT_EQ(1, beState().matchedPublicationStatistics.rejectedSample.value);
    EXPECT_EQ(3, lastReceived()) << "a refused sample is still taken";
}

TEST_F(BeReaderServiceTest, LivelinessHeartbeatsNeedANewerCount)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    struct Beat {
        uint32_t id;
        uint8_t flags;
        int32_t count;
        uint16_t version;
        int active; /* calls after it */
    };
    const Beat beats[] = {
        {0x07, 0x04, 1, 0x0201, 1},
        {0x07, 0x04, 1, 0x0201, 1} /* same count */,
        {0x07, 0x04, 0, 0x0201, 1} /* lower */,
        {0x07, 0x00, 5, 0x0201, 1} /* no L flag */,
        {0x07, 0x04, 2, 0x0201, 2},
        {0x1b, 0x04, 3, 0x0201, 3} /* session form */,
        {0x07, 0x04, 3, 0x0100, 4} /* 1.0: no count read */,
    };
    for (const Beat &b : beats) {
        Body body = Body().sn(1).sn(2);
        if (b.id != 0x07) body.sn(1).sn(2);
        body.u32(static_cast<uint32_t>(b.count));
        beDeliver(b.id, b.flags, body, 0, b.version);
        EXPECT_EQ(b.active, standIn.activeCalls) << "count " << b.count;
    }
    EXPECT_EQ(0, beState().batchingSeen);
    beDeliver(0x19, 0x00, Body().sn(1).sn(2).sn(1).sn(2).u32(9));
    EXPECT_EQ(1, beState().batchingSeen) << "a HEARTBEAT_BATCH marks a batch writer";
    EXPECT_EQ(4, standIn.activeCalls);
    EXPECT_EQ(0, beState().matchedPublicationStatistics.receivedHeartbeat.value);
}

TEST_F(BeReaderServiceTest, SimulatedLossDropsByPercentageBoundAndDuration)
{
    struct LossSetting {
        const char *name;
        uint32_t percentage, duration, bound;
        int random;
        std::vector<int64_t> delivered; /* of 1 to 12 */
    };
    const std::vector<LossSetting> settings = {
        {"periodic 25 %", 25, 255, 0xFFFF, 0, {1, 2, 3, 5, 6, 7, 9, 10, 11}},
        {"periodic 30 %", 30, 255, 0xFFFF, 0, {1, 2, 4, 5, 7, 8, 10, 11}},
        {"random 100 % up to 5", 100, 255, 5, 1, {6, 7, 8, 9, 10, 11, 12}},
        {"a zero bound disables it", 100, 255, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const LossSetting &s : settings) {
        SCOPED_TRACE(s.name);
        standIn.newData.clear();
        readerProperty.lossSetting =
            static_cast<int32_t>(s.percentage | s.duration << 8 | s.bound << 16);
        readerProperty.lossRandom = s.random;
        ASSERT_EQ(1, createBeReader());
        ASSERT_EQ(1, assertBeWriter(writerGuid));
        for (int64_t sn = 1; sn <= 12; ++sn) beData(sn);
        EXPECT_EQ(s.delivered, delivered());
        ASSERT_EQ(1, be->head.destroyReader(&be->head, kReaderOid, worker));
        readers.clear();
    }

    /* A duration of 2 s counts from the first DATA seen. */
    standIn.newData.clear();
    readerProperty.lossSetting = static_cast<int32_t>(100u | 2u << 8 | 0xFFFFu << 16);
    readerProperty.lossRandom = 0;
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    clock.set(10, 0x80000000u);
    beData(1);
    clock.set(12, 0x40000000u); /* 1.75 s later: still within */
    beData(2);
    clock.set(12, 0x80000000u); /* 2 s later: over */
    beData(3);
    EXPECT_EQ((std::vector<int64_t>{3}), delivered());
    EXPECT_EQ(10, beState().lossStartTime.sec);
}

class BeReaderFragmentTest : public BeReaderFixture {
protected:
    void SetUp() override
    {
        BeReaderFixture::SetUp();
        readerProperty.fragmentationSupported = 1;
        readerProperty.fragmentPoolProperty = {2, 16, 2, 64, -1, -1};
    }
};

TEST_F(BeReaderFragmentTest, FragmentsInAnyOrderAreDeliveredOnceInTheDataLayout)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    COMMENDBeReaderServiceRemoteWriterRO ro;
    ASSERT_TRUE(beWriter(writerGuid, nullptr, &ro));
    EXPECT_NE(nullptr, ro.fragmentTable);

    beFrag(1, 3, 1, 10, 25, 0x04); /* the short last fragment */
    beFrag(1, 1, 1, 10, 25, 0x04);
    EXPECT_TRUE(delivered().empty());
    beFrag(1, 2, 1, 10, 25, 0x04);
    ASSERT_EQ((std::vector<int64_t>{1}), delivered());
    const SubscriptionStandIn::NewData &d = standIn.newData[0];
    EXPECT_EQ(fragPayload(25), d.payload);
    EXPECT_EQ(0x08, d.flags & 0x0C) << "a key fragment becomes a key DATA";
    const std::string guidField("\x00\x00\x00\x11\x00\x00\x00\x20\x00\x00\x00\x30\0\0\0\0", 16);
    EXPECT_EQ(guidField, d.keyHash) << "source prefix in network order, zero entity id";
    beFrag(1, 1, 1, 10, 25, 0x04);
    EXPECT_EQ(1u, standIn.newData.size()) << "fragments of a sample already taken";
    EXPECT_EQ(1, standIn.activeCalls);

    beFrag(2, 1, 2, 10, 20, 0x00); /* two fragments in one submessage */
    ASSERT_EQ(2u, standIn.newData.size());
    EXPECT_EQ(0x04, standIn.newData[1].flags & 0x0C);
    EXPECT_TRUE(losses().empty());
}

TEST_F(BeReaderFragmentTest, AnOlderPartialSampleIsLostWhenAFirstDataArrives)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    beFrag(3, 1, 1, 10, 30);
    beData(5);
    EXPECT_EQ((std::vector<int64_t>{5}), delivered());
    EXPECT_EQ((std::vector<std::pair<int64_t, int>>{{5, 2}}), losses());
    beFrag(3, 2, 2, 10, 30);
    EXPECT_EQ((std::vector<int64_t>{5}), delivered()) << "the partial sample was dropped";
}

TEST_F(BeReaderFragmentTest, AFullTableEvictsItsOldestAndRefusesOlderSamples)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    beFrag(5, 1, 1, 10, 30);
    beFrag(6, 1, 1, 10, 30);
    {
        CommendMasks all;
        LogCapture log;
        beFrag(3, 1, 1, 10, 30);
        EXPECT_TRUE(log.contains("old sample")) << log.text();
    }
    EXPECT_TRUE(losses().empty());
    beFrag(7, 1, 1, 10, 30); /* evicts 5 */
    EXPECT_EQ((std::vector<std::pair<int64_t, int>>{{6, 1}}), losses());
    EXPECT_EQ(5, lastReceived());
    beFrag(8, 1, 1, 10, 30); /* evicts 6 */
    EXPECT_EQ((std::vector<std::pair<int64_t, int>>{{6, 1}, {7, 1}}), losses());
    beFrag(8, 2, 2, 10, 30);
    EXPECT_EQ((std::vector<int64_t>{8}), delivered());
    EXPECT_EQ((std::vector<std::pair<int64_t, int>>{{6, 1}, {7, 1}, {8, 1}}), losses())
        << "7 is still partial when 8 completes";
}

TEST_F(BeReaderFragmentTest, EvictingAPartialSampleAlreadyPassedNeverMovesBack)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    beFrag(4, 1, 1, 10, 30);
    beFrag(7, 1, 1, 10, 30);
    for (int64_t sn = 3; sn <= 6; ++sn) beData(sn); /* no gap: 4 stays partial */
    EXPECT_EQ(6, lastReceived());
    beFrag(8, 1, 1, 10, 30); /* the full table evicts 4, below the position */
    EXPECT_TRUE(losses().empty()) << "no loss is made up for a sample already passed";
    EXPECT_EQ(6, lastReceived());
    beData(5);
    EXPECT_EQ((std::vector<int64_t>{3, 4, 5, 6}), delivered()) << "5 stays a duplicate";
}

/* A partial sample its writer has passed (a GAP covering it, before or
 * after a first sample, or a DATA of its number) can never be delivered:
 * its record and buffer go back to the reader's pool at once, so the
 * pool of one partial sample still lets another writer of the reader
 * reassemble, and nothing is reported lost for it. */
TEST_F(BeReaderFragmentTest, PartialSamplesTheirWriterPassedGiveTheirRoomBack)
{
    readerProperty.fragmentPoolProperty = {1, 1, 1, 64, -1, -1};
    const MIGRtpsGuid other = {0x11, 0x20, 0x30, 0x202};
    const struct {
        const char *name;
        std::vector<ReaderSub> after; /* after fragment 1 of 3 of sample 5 */
        std::vector<std::pair<int64_t, int>> lost;
    } cases[] = {
        {"a GAP before any sample", {gapSub(1, 6, 0, 0)}, {}},
        {"a GAP from it after sample 4", {dataSub(4), gapSub(5, 6, 0, 0)}, {}},
        {"a GAP list over it", {dataSub(4), gapSub(4, 5, 2, 0xC0000000u)}, {}},
        {"a DATA of its number", {dataSub(4), dataSub(5)}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(1, createBeReader());
        ASSERT_EQ(1, assertBeWriter(writerGuid));
        ASSERT_EQ(1, assertBeWriter(other));
        COMMENDBeReaderServiceRemoteWriterRO ro;
        ASSERT_TRUE(beWriter(writerGuid, nullptr, &ro));
        ASSERT_NE(nullptr, ro.fragmentTable);
        standIn.newData.clear();
        standIn.lost.clear();
        beFrag(5, 1, 1, 10, 30);
        for (const ReaderSub &s : c.after) beDeliver(s.id, s.flags, s.body, s.octetsToInlineQos);
        EXPECT_EQ(0, ro.fragmentTable->sampleCount) << "the passed sample is held";
        EXPECT_EQ(c.lost, losses());
        const size_t before = standIn.newData.size();
        beFragFrom(other, 1, 1, 3, 10, 30);
        ASSERT_EQ(before + 1, standIn.newData.size()) << "the other writer's sample";
        EXPECT_EQ(fragPayload(30), standIn.newData.back().payload);
        beFrag(5, 2, 2, 10, 30);
        EXPECT_EQ(before + 1, standIn.newData.size()) << "the passed sample is never delivered";
        ASSERT_EQ(1, be->head.destroyReader(&be->head, kReaderOid, worker));
        readers.clear();
    }
}

/* A fragment run the table refuses (no fragment, fragment number 0, a run
 * past the sample's last fragment, data short of the fragments it names)
 * is refused before the sample is admitted: a full table evicts none of
 * its partial samples for it, reports no loss and allocates nothing. */
TEST_F(BeReaderFragmentTest, RefusedFragmentRunsEvictNoPartialSample)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    COMMENDBeReaderServiceRemoteWriterRO ro;
    ASSERT_TRUE(beWriter(writerGuid, nullptr, &ro));
    ASSERT_NE(nullptr, ro.fragmentTable);
    beFrag(5, 1, 1, 10, 30);
    beFrag(6, 1, 1, 10, 30);
    ASSERT_EQ(2, ro.fragmentTable->sampleCount) << "the table is full";
    const std::string ten(10, 'r');
    /* Sample 7: 25 octets in fragments of ten, the last five. */
    const struct {
        const char *name;
        Body body;
    } runs[] = {
        {"no fragment", Body().sn(7).u32(1).u16(0).u16(10).u32(25)},
        {"fragment number 0", Body().sn(7).u32(0).u16(1).u16(10).u32(25).text(ten)},
        {"a run past the last fragment", Body().sn(7).u32(4).u16(1).u16(10).u32(25).text(ten)},
        {"two fragments in 15 octets",
         Body().sn(7).u32(1).u16(2).u16(10).u32(25).text(ten + "rrrrr")},
    };
    int64_t refused = ro.fragmentTable->pool->refusedFragmentCount;
    for (const auto &run : runs) {
        beDeliver(0x16, 0x00, run.body, 16);
        EXPECT_EQ(++refused, ro.fragmentTable->pool->refusedFragmentCount) << run.name;
        EXPECT_EQ(2, ro.fragmentTable->sampleCount) << run.name;
        EXPECT_TRUE(losses().empty()) << run.name;
    }
    beFrag(5, 2, 2, 10, 30);
    beFrag(6, 2, 2, 10, 30);
    EXPECT_EQ((std::vector<int64_t>{5, 6}), delivered()) << "both partial samples were kept";
    EXPECT_TRUE(losses().empty());
}

/* A reader with no sample buffer size and no fragment limit: an
 * announced sample size beyond the unlimited bounds is refused before
 * anything is allocated and counted, and fragment data shorter than the
 * sample never completes it. */
TEST_F(BeReaderFragmentTest, HostileSampleSizesAndShortDataAreCountedDrops)
{
    readerProperty.fragmentPoolProperty = {2, 8, 4, -1, -1, -1};
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    COMMENDBeReaderServiceRemoteWriterRO ro;
    ASSERT_TRUE(beWriter(writerGuid, nullptr, &ro));
    ASSERT_NE(nullptr, ro.fragmentTable);
    const COMMENDFragmentedSampleTableResourcePool *pool = ro.fragmentTable->pool;

    beFrag(1, 1, 1, 1, 0x7FFFFFFFu); /* 2 GiB in fragments of one octet */
    beFrag(2, 1, 2, 1, 0x7FFFFFFFu);
    EXPECT_EQ(2, pool->refusedSampleCount);
    EXPECT_EQ(0, ro.fragmentTable->sampleCount);

    /* 703 octets in one fragment of 9818, of which 258 arrive. */
    Body b;
    b.sn(3).u32(1).u16(1).u16(9818).u32(703);
    b.octets.insert(b.octets.end(), 258, 'q');
    beDeliver(0x16, 0x00, b, 16);
    EXPECT_TRUE(delivered().empty());
    beFrag(3, 1, 1, 9818, 703);
    ASSERT_EQ((std::vector<int64_t>{3}), delivered());
    EXPECT_EQ(fragPayload(703), standIn.newData[0].payload);
}

/* Sequence numbers at and past the limits RTPS sets: what it forbids is
 * refused and counted before any arithmetic; numbers next to the largest
 * one are handled without overflow (the sanitizer build aborts on one).
 * Each row runs on a new reader; its submessages go in order. */
TEST_F(BeReaderFragmentTest, SequenceNumbersAtTheLimitsAreRefusedOrHandledWithoutOverflow)
{
    constexpr int64_t MAX = INT64_MAX;
    constexpr int64_t MIN = INT64_MIN;
    const struct {
        const char *name;
        std::vector<ReaderSub> subs;
        int refused;
    } cases[] = {
        {"GAP start below 1", {gapSub(0, 5, 0, 0)}, 1},
        {"GAP start INT64_MIN", {gapSub(MIN, 5, 0, 0)}, 1},
        {"GAP list base INT64_MIN", {gapSub(1, MIN, 0, 0)}, 1},
        {"GAP list past the largest number",
         {dataSub(1), gapSub(1, MAX - 126, 127, 0x80000000u)},
         1},
        {"GAP base 2^63 - 256 and 127 bits",
         {dataSub(1), gapSub(1, MAX - 255, 127, 0x80000000u)},
         0},
        {"GAP up to the largest number", {dataSub(1), gapSub(2, MAX, 0, 0), dataSub(MAX)}, 0},
        {"DATA sequence number 0", {dataSub(0)}, 1},
        {"DATA sequence number INT64_MIN", {dataSub(MIN)}, 1},
        {"DATA largest number after 1", {dataSub(1), dataSub(MAX)}, 0},
        {"DATA_FRAG sequence number 0", {fragSub(0)}, 1},
        {"DATA_FRAG largest number after 1", {dataSub(1), fragSub(MAX)}, 0},
        {"DATA_BATCH offset 0x7fffffff", {batchSub(1, 1, 0x7FFFFFFFu)}, 1},
        {"DATA_BATCH last virtual past the largest", {batchSub(1, MAX - 3, 4)}, 1},
        {"DATA_BATCH ending at the largest", {dataSub(1), batchSub(MAX - 4, MAX - 4, 4)}, 0},
        {"DATA after a batch whose last virtual number is the largest",
         {batchSub(1, MAX - 4, 4), dataSub(2)},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(1, createBeReader());
        ASSERT_EQ(1, assertBeWriter(writerGuid));
        const int64_t before = be->refusedSubmessageCount;
        for (const ReaderSub &s : c.subs) beDeliver(s.id, s.flags, s.body, s.octetsToInlineQos);
        EXPECT_EQ(c.refused, be->refusedSubmessageCount - before);
        ASSERT_EQ(1, be->head.destroyReader(&be->head, kReaderOid, worker));
        readers.clear();
    }
}

TEST_F(BeReaderServiceTest, AReaderWithoutFragmentSupportSkipsFragmentedSamples)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    beData(1);
    {
        CommendMasks all;
        LogCapture log;
        beFrag(4, 1, 1, 10, 30);
        EXPECT_TRUE(log.contains("support fragments. Message dropped.")) << log.text();
    }
    EXPECT_EQ((std::vector<std::pair<int64_t, int>>{{4, 2}}), losses());
    EXPECT_EQ(4, lastReceived());
    beData(5);
    EXPECT_EQ((std::vector<int64_t>{1, 5}), delivered());
    EXPECT_EQ(1u, losses().size()) << "5 follows the skipped 4";
}

TEST_F(BeReaderServiceTest, ShortBodiesAreDroppedBeforeAnythingChanges)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    beData(1);
    struct Short {
        const char *name;
        uint32_t id;
        uint8_t flags;
        Body body;
        uint16_t octetsToInlineQos;
    };
    const std::vector<Short> bodies = {
        {"DATA without a whole sequence number", 0x15, 0x04, Body().u32(0), 0},
        {"DATA whose inline QoS points past the end", 0x15, 0x06, Body().sn(2), 40},
        {"DATA with an unterminated parameter list", 0x15, 0x06,
         Body().sn(2).u16(0x0070).u16(8).u32(1), 8},
        {"DATA_SESSION without its virtual number", 0x14, 0x04, Body().sn(2).u32(0), 0},
        {"DATA_BATCH without its sample count", 0x18, 0x00, Body().sn(2).sn(10).u32(4), 0},
        {"DATA_BATCH sample information past the end", 0x18, 0x00,
         Body().sn(2).sn(10).u32(4).u32(5).u32(64).text("info"), 24},
        {"DATA_FRAG without the sample size", 0x16, 0x00, Body().sn(2).u32(1).u16(1).u16(10), 0},
        {"DATA_FRAG with fewer octets than its fragments", 0x16, 0x00,
         Body().sn(2).u32(1).u16(2).u16(10).u32(100).text("short"), 16},
        {"GAP without the list's bit count", 0x08, 0x00, Body().sn(2).sn(3), 0},
        {"GAP list of 300 bits", 0x08, 0x00, Body().sn(2).sn(3).u32(300).u32(0), 0},
        {"GAP list missing its second word", 0x08, 0x00, Body().sn(2).sn(3).u32(64).u32(0), 0},
        {"HEARTBEAT without its count", 0x07, 0x04, Body().sn(1).sn(2), 0},
    };
    const COMMENDBeReaderServiceRemoteWriterRW before = beState();
    for (const Short &s : bodies) {
        SCOPED_TRACE(s.name);
        CommendMasks all;
        LogCapture log;
        beDeliver(s.id, s.flags, s.body, s.octetsToInlineQos);
        EXPECT_TRUE(log.contains("too short")) << log.text();
    }
    const COMMENDBeReaderServiceRemoteWriterRW after = beState();
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "no state and no count changed";
    EXPECT_EQ(1u, standIn.newData.size());
    EXPECT_TRUE(losses().empty());
    EXPECT_EQ(0, standIn.activeCalls);
}

}  // namespace

namespace {

class BeReaderLimitedReferencesTest : public BeReaderFragmentTest {
protected:
    BeReaderLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

/* A reader record inserted without a weak reference for its owner (the
 * database ran out of them) fails the creation and stays, owning its
 * fragment pool, for destroyReader, which frees the pool once; the object
 * id is then free for a reader made anew. */
TEST_F(BeReaderLimitedReferencesTest, AReaderRecordWithoutReferenceIsDestroyedOnce)
{
    WeakReferencePadding padding(database, worker);
    padding.leave(0);
    {
        LogCapture log;
        EXPECT_EQ(0, createBeReader()) << log.text();
    }
    padding.release();
    EXPECT_EQ(1, be->head.destroyReader(&be->head, kReaderOid, worker));
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    beFrag(1, 1, 2, 2, 4);
    EXPECT_EQ(std::vector<int64_t>({1}), delivered()) << "the new reader reassembles";
}

/* A remote-writer record inserted without the weak reference its
 * listener is registered with is not left matched: the assertion fails,
 * and the writer asserted again once references are there is matched
 * whole, its samples delivered. */
TEST_F(BeReaderLimitedReferencesTest, AWriterRecordWithoutReferenceIsNotLeftMatched)
{
    ASSERT_EQ(1, createBeReader());
    WeakReferencePadding padding(database, worker);
    padding.leave(0);
    {
        LogCapture log;
        EXPECT_EQ(0, assertBeWriter(writerGuid)) << log.text();
    }
    padding.release();
    EXPECT_FALSE(beWriter(writerGuid)) << "no record of the failed assertion";
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    beData(1);
    beFrag(2, 1, 2, 2, 4);
    EXPECT_EQ(std::vector<int64_t>({1, 2}), delivered());
}

}  // namespace
