/* The reliable reader service's acknowledgments (SrReaderServiceFixture.h):
 * delayed and periodic ACKNACKs, the round trip time, batches, the
 * application acknowledgments and their flush, the counts, and a full
 * queue. */
#include "SrReaderServiceFixture.h"

#include <gtest/gtest.h>

namespace {

TEST_F(SrReaderServiceTest, SimulatedLossDropsEveryEvenNumberAtFiftyPercent)
{
    readerProperty.lossSetting = 50 | 255 << 8 | 0xFFFF << 16;
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    for (int64_t s = 1; s <= 6; ++s) data(s);
    std::vector<int64_t> delivered;
    for (const auto &d : standIn.newData) delivered.push_back(d.sn);
    EXPECT_EQ((std::vector<int64_t>{1, 3, 5}), delivered);
}

TEST_F(SrReaderServiceTest, DelayedAnswersAreOnePerBurstAndSuppressionHoldsAnUnchangedBase)
{
    ASSERT_NO_FATAL_FAILURE(answerOnlyAfterADelay());
    for (int i = 1; i <= 3; ++i) heartbeat(1, 5, i);
    EXPECT_TRUE(acks().empty()) << "nothing before the event fires";
    clock.set(12);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    std::vector<CapturedAck> a = acks();
    ASSERT_EQ(1u, a.size()) << "one answer for the burst";
    EXPECT_EQ(1, a[0].base);

    /* Immediate answers: the same base again within 62.5 ms is held. */
    standIn.delayAnswers = 0;
    clock.set(12, 0x08000000u); /* 31.25 ms later */
    heartbeat(1, 5, 4);
    EXPECT_TRUE(acks().empty()) << "suppressed";
    clock.set(12, 0x20000000u); /* 125 ms later */
    heartbeat(1, 5, 5);
    EXPECT_EQ(1u, acks().size()) << "sent once the suppression time passed";
}

/* A delayed answer that cannot enter the writer's record (another cursor
 * has it open) tries again one second on: it could not clear the writer's
 * pending mark, and with the mark set no later heartbeat of the writer
 * would be answered at all. */
TEST_F(SrReaderServiceTest, ADelayedAnswerThatCannotReachTheWriterIsTriedAgain)
{
    ASSERT_NO_FATAL_FAILURE(answerOnlyAfterADelay());
    heartbeat(1, 5, 1);
    {
        REDACursor *held = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor, &held,
                                                                nullptr, worker));
        const COMMENDSrReaderServiceRemoteWriterKey key = {kReaderOid, writerGuid};
        ASSERT_TRUE(REDACursor_gotoKeyEqual(held, nullptr, &key));
        ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(held, nullptr));
        LogCapture log;
        clock.set(11);
        COMMENDPassiveFacade_fireEvent(facade, worker);
        REDACursor_finishReadWriteArea(held);
        REDACursor_finish(held);
        EXPECT_TRUE(log.contains("!modify srr remoteWriter")) << log.text();
    }
    EXPECT_TRUE(acks().empty());
    clock.set(12);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    std::vector<CapturedAck> a = acks();
    ASSERT_EQ(1u, a.size()) << "answered one second on";
    EXPECT_EQ(1, a[0].base);
    /* The writer's next heartbeat is answered again. */
    clock.set(13);
    heartbeat(1, 6, 2);
    clock.set(14);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    a = acks();
    ASSERT_EQ(1u, a.size()) << "the next heartbeat is answered";
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5, 6}), a[0].missing());
}

TEST_F(SrReaderServiceTest, RoundTripTimeHoldsNacksBackUntilItPasses)
{
    readerProperty.roundTripTime = {1, 0};
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    acks();
    data(4);
    clock.set(100);
    heartbeat(1, 4, 1);
    std::vector<CapturedAck> a = acks();
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), a[0].missing());
    clock.set(100, 0x80000000u); /* 0.5 s later */
    heartbeat(1, 4, 2);
    a = acks();
    ASSERT_EQ(1u, a.size());
    EXPECT_TRUE(a[0].missing().empty()) << "asked for 0.5 s ago";
    clock.set(101, 0x33333333u); /* 1.2 s after the first */
    heartbeat(1, 4, 3);
    a = acks();
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), a[0].missing());
}

TEST_F(SrReaderServiceTest, ThePeriodicAcknowledgmentStopsOnceInitialDataArrived)
{
    readerProperty.nackPeriod = {1, 0};
    writerProperty.lastAvailableSn = {0, 2};
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    EXPECT_EQ(1u, acks().size()) << "the preemptive ACKNACK";
    heartbeat(1, 2, 1, 0x02);
    EXPECT_EQ(1u, acks().size()) << "the heartbeat's own answer";
    clock.set(5);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    EXPECT_EQ(1u, acks().size()) << "still waiting: asked again";
    data(1);
    data(2);
    data(3); /* past what the first heartbeat announced */
    clock.set(10);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    clock.set(15);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    EXPECT_TRUE(acks().empty()) << "the event stopped";
}

/* A periodic acknowledgment that cannot enter the reader's record
 * (another cursor has it open) tries again one second on: it could not
 * clear the reader's scheduled mark, and with the mark set no assertion
 * of a writer would post the event again. */
TEST_F(SrReaderServiceTest, APeriodicAcknowledgmentThatCannotReachTheReaderIsTriedAgain)
{
    readerProperty.nackPeriod = {1, 0};
    writerProperty.lastAvailableSn = {0, 2};
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    heartbeat(1, 2, 1, 0x02);
    acks();
    {
        REDACursor *held = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor, &held,
                                                                nullptr, worker));
        ASSERT_TRUE(REDACursor_gotoWeakReference(held, nullptr, &readerWR));
        ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(held, nullptr));
        LogCapture log;
        clock.set(5);
        COMMENDPassiveFacade_fireEvent(facade, worker);
        REDACursor_finishReadWriteArea(held);
        REDACursor_finish(held);
        EXPECT_TRUE(log.contains("!get srr reader")) << log.text();
    }
    EXPECT_TRUE(acks().empty());
    clock.set(6);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    EXPECT_EQ(1u, acks().size()) << "asked one second on";
    clock.set(8);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    EXPECT_EQ(1u, acks().size()) << "and again one period on";
}

TEST_F(SrReaderServiceTest, BatchWorkedExample)
{
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    COMMENDSrReaderServiceRemoteWriterRW rw;
    std::memset(&rw, 0, sizeof rw);
    REDAFastBufferPoolProperty bp;
    std::memset(&bp, 0, sizeof bp);
    bp.growth = {4, -1, -1};
    rw.batchInfoPool = REDAFastBufferPool_new(sizeof(COMMENDSrReaderServiceBatchInfo), 4, &bp);
    ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&rw.batchInfoListDescription, 8, 32));
    ASSERT_TRUE(REDASkiplist_init(&rw.batchInfoList, &rw.batchInfoListDescription,
                                  COMMENDSrReaderServiceBatchInfo_compare, nullptr, 0, 0));
    const COMMENDSrReaderServiceBatchInfo b3 = {{0, 3}, {0, 10}, 4, 5};
    const COMMENDSrReaderServiceBatchInfo b4 = {{0, 4}, {0, 15}, 2, 3};
    ASSERT_EQ(1, COMMENDSrReaderService_assertBatchInfo(&rw, &b3));
    ASSERT_EQ(1, COMMENDSrReaderService_assertBatchInfo(&rw, &b4));
    REDASequenceNumber leadVirtual = {0, 10};
    EXPECT_EQ(0, COMMENDSrReaderService_getVirtualReservedCount(&rw, &leadVirtual, nullptr));
    const REDASequenceNumber two = {0, 2}, five = {0, 5};
    COMMENDSrReaderService_removeBatchInfo(&rw, &leadVirtual, &two);
    EXPECT_EQ(2, rw.batchInfoList.nodeCount) << "both lie above lead 2";
    COMMENDSrReaderService_removeBatchInfo(&rw, &leadVirtual, &five);
    EXPECT_EQ(0, rw.batchInfoList.nodeCount);
    EXPECT_EQ(18u, leadVirtual.low);
    COMMENDSrReaderService_removeBatchInfo(&rw, &leadVirtual, &five); /* empty: no change */
    EXPECT_EQ(18u, leadVirtual.low);
    REDASkiplist_finalize(&rw.batchInfoList);
    REDASkiplist_deleteDefaultAllocator(&rw.batchInfoListDescription);
    REDAFastBufferPool_delete(rw.batchInfoPool);
}

/* The reservation handed over with a batch is every sample up to its last
 * that has not arrived, its own included, also when it follows a batch
 * recorded past the lead. Batch 1 holds samples 1 and 2, batch 2 (lost)
 * 3 to 5, batch 3 6 to 9; batch 4 holds one sample, right after batch 3
 * or after two virtual numbers the writer skipped. */
TEST_F(SrReaderServiceTest, ABatchFollowingARecordedBatchReservesItsOwnSamplesToo)
{
    const struct {
        int64_t fourthVirtual;
    } cases[] = {{10}, {12}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fourthVirtual);
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        const ReaderSub batches[] = {batchSub(1, 1, 1), batchSub(3, 6, 3),
                                     batchSub(4, c.fourthVirtual, 0), batchSub(2, 3, 2)};
        for (const ReaderSub &b : batches) deliver(b.id, b.flags, b.body, b.octetsToInlineQos);
        ASSERT_EQ(4u, standIn.newData.size());
        EXPECT_EQ(2, standIn.newData[0].reservedCount);
        EXPECT_EQ(7, standIn.newData[1].reservedCount) << "batch 2's three and its own four";
        EXPECT_EQ(4, standIn.newData[2].reservedCount) << "batch 2's three and its own one";
        EXPECT_EQ(-1, standIn.newData[3].reservedCount) << "reserved with batch 3";
        EXPECT_EQ(5, lead());
        standIn.newData.clear();
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

/* A batch that arrives before the first batch and before any heartbeat
 * reserves the samples from virtual number 1 (the lead's first sample)
 * up to its last: as many as a plain DATA at the same distance from the
 * lead would, none for a virtual number 0 that no writer sends. */
TEST_F(SrReaderServiceTest, ABatchPastALostFirstBatchReservesFromTheFirstSample)
{
    const struct {
        const char *name;
        int64_t sn, firstVirtual;
        uint32_t offset;
        int reserved;
    } cases[] = {
        {"batch 1 of one sample lost", 2, 2, 0, 2},
        {"batch 1 of two samples lost", 2, 3, 1, 4},
        {"batches 1 and 2 lost", 3, 4, 2, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        const ReaderSub b = batchSub(c.sn, c.firstVirtual, c.offset);
        deliver(b.id, b.flags, b.body, b.octetsToInlineQos);
        ASSERT_EQ(1u, standIn.newData.size());
        EXPECT_EQ(c.reserved, standIn.newData[0].reservedCount);
        EXPECT_EQ(1, lead()) << "the first batch is still missing";
        standIn.newData.clear();
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

/* A window wider than 256 keeps a record of every batch received past
 * its lead: with batch 1 lost and batches 2 to 300 of one sample each
 * received, each of them reserves what batch 2 did (the samples before
 * it and its own), and batch 1's arrival moves the lead past all of
 * them. */
TEST_F(SrReaderServiceTest, AWideWindowRecordsEveryBatchPastItsLead)
{
    readerProperty.receiveWindowSize = 600;
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    LogCapture log;
    for (int64_t sn = 2; sn <= 300; ++sn) {
        const ReaderSub b = batchSub(sn, sn, 0);
        deliver(b.id, b.flags, b.body, b.octetsToInlineQos);
    }
    ASSERT_EQ(299u, standIn.newData.size());
    const int reserved = standIn.newData[0].reservedCount;
    EXPECT_GT(reserved, 1);
    int wrong = 0;
    for (const auto &d : standIn.newData) wrong += d.reservedCount != reserved ? 1 : 0;
    EXPECT_EQ(0, wrong) << "batches whose reservation differs from batch 2's";
    const ReaderSub first = batchSub(1, 1, 0);
    deliver(first.id, first.flags, first.body, first.octetsToInlineQos);
    EXPECT_EQ(300u, standIn.newData.size());
    EXPECT_EQ(301, lead());
    EXPECT_FALSE(log.contains("batch info")) << log.text();
}

/* A batch writer's heartbeat that gives up batches reports the samples of
 * those that never arrived, counted by virtual numbers: batch 1 holds
 * samples 1 and 2, batch 2 (lost) 3 to 5, batch 3 6 to 9 and batch 4
 * (lost) sample 10. Batch 3, received past the lead, is not lost, whether
 * the heartbeat gives up the numbers below it or starts at it. */
TEST_F(SrReaderServiceTest, ABatchWritersHeartbeatReportsOnlyTheBatchesThatNeverArrived)
{
    const auto batchHeartbeat = [](int64_t first, int64_t last, int64_t firstVirtual,
                                   int64_t lastVirtual, uint32_t count) {
        return ReaderSub{0x19, 0x02,
                         Body().sn(first).sn(last).sn(firstVirtual).sn(lastVirtual).u32(count), 0};
    };
    const struct {
        std::vector<ReaderSub> heartbeats;
        std::vector<int> lost;
    } cases[] = {
        {{batchHeartbeat(4, 4, 10, 10, 2)}, {3}},
        {{batchHeartbeat(3, 3, 6, 9, 2), batchHeartbeat(5, 5, 11, 11, 3)}, {3, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.heartbeats.size());
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        const ReaderSub received[] = {batchSub(1, 1, 1), batchSub(3, 6, 3),
                                      batchHeartbeat(1, 3, 1, 9, 1)};
        for (const ReaderSub &b : received) deliver(b.id, b.flags, b.body, b.octetsToInlineQos);
        ASSERT_TRUE(standIn.lost.empty()) << "the first heartbeat reports nothing";
        for (const ReaderSub &h : c.heartbeats) deliver(h.id, h.flags, h.body);
        std::vector<int> lost;
        for (const auto &l : standIn.lost) lost.push_back(l.lostCount);
        EXPECT_EQ(c.lost, lost);
        EXPECT_EQ(2u, standIn.newData.size());
        standIn.lost.clear();
        standIn.newData.clear();
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

TEST_F(SrReaderServiceTest, AppAcksNeedVirtualWritersAndTheFlushStopsWithoutWriters)
{
    readerProperty.acknowledgmentKind = 1;
    readerProperty.appAckPeriod = {1, 0};
    ASSERT_EQ(1, createReader());
    MIGRtpsAppAck none;
    std::memset(&none, 0, sizeof none);
    int reason = -1;
    /* No writer yet: a writer that is not matched fails. */
    EXPECT_EQ(0, service->head.sendAppAck(&service->head, &reason, &readerWR, &writerGuid, &none,
                                          worker));
    ASSERT_EQ(1, assertWriter());
    acks();
    EXPECT_EQ(1, service->head.sendAppAck(&service->head, &reason, &readerWR, &writerGuid, &none,
                                          worker));
    EXPECT_EQ(0, reason);
    EXPECT_TRUE(datagrams().empty()) << "no virtual writers: nothing sent";
    clock.set(2);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    EXPECT_EQ(1, standIn.appAckRequests);
    ASSERT_EQ(1, service->head.removeRemoteWriter(&service->head, kReaderOid, &writerGuid, worker));
    clock.set(4);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    clock.set(6);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    EXPECT_EQ(1, standIn.appAckRequests) << "the flush stopped without writers";
}

/* A flush that could serve none of the reader's writers, here because
 * the reader queue refused the acknowledgment state once, comes back one
 * period on: the flush is what repeats an APP_ACK lost on the way, and
 * nothing posts it again while the writer stays matched, so the writer
 * would otherwise keep the samples the application acknowledged. */
TEST_F(SrReaderServiceTest, AFlushThatServesNoWriterIsTriedAgainOnePeriodOn)
{
    readerProperty.acknowledgmentKind = 1;
    readerProperty.appAckPeriod = {1, 0};
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    acks();
    /* The application acknowledged sample 1 to 3 of the writer. */
    WriterAppAck acknowledged(writerGuid, 1, 3);
    standIn.appAck = &acknowledged.ack;
    standIn.appAckRefusals = 1;
    {
        LogCapture log;
        clock.set(2);
        COMMENDPassiveFacade_fireEvent(facade, worker);
        EXPECT_TRUE(log.contains("request app ack")) << log.text();
    }
    EXPECT_EQ(1, standIn.appAckRequests);
    EXPECT_EQ(0, appAcksSent());
    clock.set(3);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    EXPECT_EQ(2, standIn.appAckRequests) << "the flush came back one period on";
    EXPECT_EQ(1, appAcksSent()) << "the acknowledgment reached the writer";
    clock.set(4);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    EXPECT_EQ(1, appAcksSent()) << "and is repeated every period";
    standIn.appAck = nullptr;
}

/* A flush that cannot enter the reader's record tries again one second
 * on (it could not clear appAckEventScheduled, and with it set no writer's
 * assertion posts the flush again); one that finds a writer's record
 * refused goes on one period on, as for a writer it could not serve. */
TEST_F(SrReaderServiceTest, AFlushThatCannotEnterARecordGoesOn)
{
    struct Case {
        const char *name;
        bool holdReader; /* else the remote writer's record is held */
        const char *logged;
        int32_t nextIn; /* seconds to the flush that reaches the writer */
    };
    const Case cases[] = {
        {"the reader's record is held", true, "!get srr reader", 1},
        {"the writer's record is held", false, "!modify srr remoteWriter", 2},
    };
    readerProperty.acknowledgmentKind = 1;
    readerProperty.appAckPeriod = {2, 0};
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    acks();
    WriterAppAck acknowledged(writerGuid, 1, 3);
    standIn.appAck = &acknowledged.ack;
    int32_t at = 2; /* the first flush */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        REDACursor *held = nullptr;
        if (c.holdReader) {
            ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor, &held,
                                                                    nullptr, worker));
            ASSERT_TRUE(REDACursor_gotoWeakReference(held, nullptr, &readerWR));
        } else {
            ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor,
                                                                    &held, nullptr, worker));
            const COMMENDSrReaderServiceRemoteWriterKey key = {kReaderOid, writerGuid};
            ASSERT_TRUE(REDACursor_gotoKeyEqual(held, nullptr, &key));
        }
        ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(held, nullptr));
        const int requests = standIn.appAckRequests;
        {
            LogCapture log;
            clock.set(at);
            COMMENDPassiveFacade_fireEvent(facade, worker);
            REDACursor_finishReadWriteArea(held);
            REDACursor_finish(held);
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        EXPECT_EQ(requests, standIn.appAckRequests);
        EXPECT_EQ(0, appAcksSent());
        clock.set(at += c.nextIn);
        COMMENDPassiveFacade_fireEvent(facade, worker);
        EXPECT_EQ(requests + 1, standIn.appAckRequests) << "the flush came back";
        EXPECT_EQ(1, appAcksSent()) << "the acknowledgment reached the writer";
        at += 2;
    }
    standIn.appAck = nullptr;
}
/* The ACKNACK and NACK_FRAG counts are wire counters that start at the
 * initial epoch, wherever it lies, and wrap from 0x7fffffff to
 * 0x80000000: each way of sending one raises its count past the largest
 * (the sanitizer build aborts on a signed overflow). Each row runs on a
 * new reader whose epoch leaves its last answer at the wrap. */
TEST_F(SrReaderServiceTest, AcknowledgmentCountsWrapPastTheLargestCount)
{
    readerProperty.nackPeriod = {1, 0};
    readerProperty.fragmentationSupported = 1;
    readerProperty.fragmentPoolProperty = {2, 8, 4, 64, -1, -1};
    const struct {
        const char *name;
        int32_t epoch;
        int preemptive;
        int64_t lastAvailable; /* -1 unknown */
        std::function<void()> run;
        int id; /* of the last answer */
    } cases[] = {
        {"preemptive ACKNACK", 0x7FFFFFFF, 1, -1, [] {}, 0x06},
        {"ACKNACK for a heartbeat", 0x7FFFFFFF, 0, -1, [&] { heartbeat(1, 2, 1); }, 0x06},
        {"final ACK for a heartbeat", 0x7FFFFFFF, 0, -1,
         [&] {
             data(1);
             heartbeat(1, 1, 1);
         },
         0x06},
        {"periodic acknowledgment", 0x7FFFFFFE, 1, 10,
         [&] {
             clock.set(clock.sec + 2);
             COMMENDPassiveFacade_fireEvent(facade, worker);
         },
         0x06},
        {"NACK_FRAG", 0x7FFFFFFF, 0, -1,
         [&] {
             const ReaderSub f = firstOfThreeFragments(1);
             deliver(f.id, f.flags, f.body, f.octetsToInlineQos);
             heartbeat(1, 1, 1);
         },
         0x12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        readerProperty.initialAckEpoch = c.epoch;
        readerProperty.disablePreemptiveNack = !c.preemptive;
        writerProperty.lastAvailableSn = c.lastAvailable < 0
                                             ? REDASequenceNumber{-1, 0xFFFFFFFFu}
                                             : REDASequenceNumber_fromInt64(c.lastAvailable);
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        c.run();
        const std::vector<CapturedAck> a = acks();
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(c.id, a.back().id);
        EXPECT_EQ(INT32_MIN, a.back().count) << "0x7fffffff + 1 as the wire counts";
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

TEST_F(SrReaderServiceTest, ThePeriodicAcknowledgmentRestartsWithANewAssertion)
{
    readerProperty.nackPeriod = {1, 0};
    writerProperty.lastAvailableSn = {0, 1};
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    acks();
    data(1);
    heartbeat(1, 1, 1, 0x02); /* the initial data is all there */
    acks();
    clock.set(3);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    clock.set(6);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    EXPECT_TRUE(acks().empty()) << "stopped";
    writerProperty.lastAvailableSn = {0, 4};
    ASSERT_EQ(1, assertWriter()); /* an update: a new preemptive ACKNACK */
    EXPECT_EQ(1u, acks().size());
    clock.set(9);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    EXPECT_EQ(1u, acks().size()) << "posted again and asking";
}

/* Before a writer's first heartbeat the periodic acknowledgment asks for
 * nothing, and it acknowledges nothing the reader lacks either: its base
 * stays at the lead while the writer announced more than was received,
 * so the writer does not take samples the reader never had as
 * acknowledged. */
TEST_F(SrReaderServiceTest, ThePeriodicAcknowledgmentBeforeAHeartbeatAcknowledgesOnlyWhatArrived)
{
    readerProperty.nackPeriod = {1, 0};
    const struct {
        int64_t lastAvailable;
        std::vector<int64_t> received;
        int64_t base;
    } cases[] = {{10, {}, 1}, {10, {1, 2}, 3}, {4, {1, 3}, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lastAvailable);
        writerProperty.lastAvailableSn = REDASequenceNumber_fromInt64(c.lastAvailable);
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        for (int64_t s : c.received) data(s);
        /* A new assertion: the first heartbeat is unknown again. */
        ASSERT_EQ(1, assertWriter());
        acks();
        clock.set(clock.sec + 2);
        COMMENDPassiveFacade_fireEvent(facade, worker);
        const std::vector<CapturedAck> a = acks();
        ASSERT_EQ(1u, a.size());
        EXPECT_EQ(c.base, a[0].base);
        EXPECT_EQ(0, a[0].numBits);
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

TEST_F(SrReaderServiceTest, AFullQueueAsksOnlyForWhatWasReserved)
{
    const struct {
        uint32_t freeCount;
        std::vector<int64_t> received;
        std::vector<int64_t> asked;
    } cases[] = {{0, {3}, {1, 2}}, {1, {3}, {1, 2, 4}}, {100, {3}, {1, 2, 4, 5}}, {0, {}, {}}};
    for (const auto &c : cases) {
        standIn.freeCount = c.freeCount;
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        acks();
        for (int64_t s : c.received) data(s);
        heartbeat(1, 5, 1);
        const std::vector<CapturedAck> a = acks();
        ASSERT_EQ(1u, a.size()) << c.freeCount;
        EXPECT_EQ(c.asked, a[0].missing()) << c.freeCount;
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

}  // namespace
