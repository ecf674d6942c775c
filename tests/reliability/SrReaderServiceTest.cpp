/* The reliable reader service (SrReaderServiceFixture.h): lifecycle,
 * statistics, remote writers and their preemptive ACKNACK, received data,
 * GAPs and heartbeats, the start and request depth, and the records'
 * allocation failures and references. */
#include "SrReaderServiceFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST_F(SrReaderServiceTest, ReadersAreCreatedOnceAndDestroyedWithTheirWriters)
{
    ASSERT_EQ(1, createReader());
    {
        LogCapture log;
        EXPECT_EQ(0, createReader()) << "a second record for the same object id";
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    ASSERT_EQ(1, assertWriter());
    COMMENDLocalReaderStatistics stats;
    EXPECT_EQ(1,
              service->head.getLocalReaderStatistics(&service->head, &stats, &readerWR, 0, worker));
    EXPECT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    LogCapture log;
    EXPECT_EQ(0,
              service->head.getLocalReaderStatistics(&service->head, &stats, &readerWR, 0, worker))
        << "a destroyed reader's reference leads nowhere";
    COMMENDMatchedPublicationStatistics m;
    EXPECT_EQ(0, service->head.getMatchedPublicationStatistics(&service->head, &m, &writerGuid,
                                                               &readerWR, 0, worker));
}

/* The reader's protection comes from the property's six security words:
 * the three flags, then the crypto handle from the fourth word on, whole
 * (a 64-bit handle spans two words). */
TEST_F(SrReaderServiceTest, TheReadersProtectionKeepsTheWholeCryptoHandle)
{
    const intptr_t handle =
        sizeof(intptr_t) > 4 ? static_cast<intptr_t>(0x7654321089abcdefLL) : 0x789abcde;
    const int32_t flags[3] = {1, 2, 0};
    std::memcpy(readerProperty.securityInfo, flags, sizeof flags);
    std::memcpy(&readerProperty.securityInfo[3], &handle, sizeof handle);
    ASSERT_EQ(1, createReader());
    REDACursor *cursor = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor, &cursor, nullptr,
                                                            worker));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &kReaderOid));
    const auto *rw = static_cast<const COMMENDSrReaderServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(cursor, nullptr));
    ASSERT_NE(nullptr, rw);
    EXPECT_EQ(1, rw->securityInfo.submessageProtected);
    EXPECT_EQ(2, rw->securityInfo.messageProtected);
    EXPECT_EQ(0, rw->securityInfo.corruptPayload);
    EXPECT_EQ(handle, rw->securityInfo.encodeParam);
    REDACursor_finishReadWriteArea(cursor);
    REDACursor_finish(cursor);
}

TEST_F(SrReaderServiceTest, StatisticsGetClearsInOneStepAndUnknownWritersLeaveTheBuffer)
{
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    data(1);
    data(1); /* a duplicate */
    COMMENDLocalReaderStatistics l;
    ASSERT_EQ(1, service->head.getLocalReaderStatistics(&service->head, &l, &readerWR, 1, worker));
    EXPECT_EQ(1, l.receivedSample.value);
    EXPECT_EQ(1, l.receivedSample.change);
    EXPECT_EQ(1, l.duplicateSample.value);
    EXPECT_EQ(4 + 8 + 16, l.receivedSampleBytes.value) << "the body plus 16";
    ASSERT_EQ(1, service->head.getLocalReaderStatistics(&service->head, &l, &readerWR, 0, worker));
    EXPECT_EQ(1, l.receivedSample.value);
    EXPECT_EQ(0, l.receivedSample.change) << "the first get cleared the change";

    COMMENDMatchedPublicationStatistics set;
    std::memset(&set, 0, sizeof set);
    set.sentAck.value = 7;
    set.lastCommittedSampleSn = {1, 2};
    ASSERT_EQ(1, service->head.setMatchedPublicationStatistics(&service->head, &set, &writerGuid,
                                                               &readerWR, worker));
    COMMENDMatchedPublicationStatistics got;
    ASSERT_EQ(1, service->head.getMatchedPublicationStatistics(&service->head, &got, &writerGuid,
                                                               &readerWR, 0, worker));
    EXPECT_EQ(0, std::memcmp(&set, &got, sizeof set));

    COMMENDMatchedPublicationStatistics untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    const MIGRtpsGuid other = {1, 2, 3, 4};
    EXPECT_EQ(1, service->head.getMatchedPublicationStatistics(&service->head, &untouched, &other,
                                                               &readerWR, 1, worker));
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&untouched);
    for (size_t i = 0; i < sizeof untouched; ++i) ASSERT_EQ(0x5A, bytes[i]) << i;
}

TEST_F(SrReaderServiceTest, PreemptiveAcknackOfANewWriterCountsFromTheInitialEpoch)
{
    const struct {
        int64_t lastAvailable; /* -1 unknown */
        int64_t base;
        std::vector<int64_t> missing;
        uint8_t flags;
    } cases[] = {{-1, 0, {}, 0x00}, {10, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0x00}};
    uint32_t oid = kReaderOid;
    size_t mark = 0;
    for (const auto &c : cases) {
        if (c.lastAvailable == 10) mark = all.size();
        readerProperty.initialAckEpoch = 40;
        ASSERT_EQ(1, createReader());
        writerProperty.lastAvailableSn = c.lastAvailable < 0
                                             ? REDASequenceNumber{-1, 0xFFFFFFFFu}
                                             : REDASequenceNumber_fromInt64(c.lastAvailable);
        ASSERT_EQ(1, assertWriter());
        const std::vector<CapturedAck> a = acks();
        ASSERT_EQ(1u, a.size()) << c.lastAvailable;
        EXPECT_EQ(0x06, a[0].id);
        EXPECT_EQ(c.base, a[0].base) << c.lastAvailable;
        EXPECT_EQ(c.missing, a[0].missing()) << c.lastAvailable;
        EXPECT_EQ(c.flags, a[0].flags & 0x02);
        EXPECT_EQ(41, a[0].count) << "the first count follows the initial epoch";
        ASSERT_EQ(1, service->head.destroyReader(&service->head, oid, worker));
    }
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(1u, mark);
    expectDecoderAccepts(all, "srr_preemptive");
}

TEST_F(SrReaderServiceTest, DataMovesTheLeadAndDuplicatesOldAndFarDataAreTold)
{
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    data(2);
    data(3);
    EXPECT_EQ(1, lead());
    ASSERT_EQ(2u, standIn.newData.size());
    EXPECT_EQ(1, standIn.newData[0].nextRelevantSn) << "1 is still missing";
    data(1);
    EXPECT_EQ(4, lead()) << "the run 1 to 3 passes at once";
    EXPECT_EQ(3u, standIn.newData.size());
    EXPECT_EQ("abcd", standIn.newData[2].payload);

    data(2);       /* old: below the lead */
    data(4 + 256); /* beyond the window: not counted */
    COMMENDLocalReaderStatistics l;
    ASSERT_EQ(1, service->head.getLocalReaderStatistics(&service->head, &l, &readerWR, 0, worker));
    EXPECT_EQ(3, l.receivedSample.value);
    EXPECT_EQ(1, l.duplicateSample.value);
    EXPECT_EQ(3u, standIn.newData.size()) << "no listener call for either";
}

/* With the worker timing on and registered, a DATA stamps the receive
 * entry and the hand-off to the reader's owner in the worker's record at
 * the facade's clock; with it off no record is made. */
TEST_F(SrReaderServiceTest, WorkerTimingStampsTheReceiveAndTheHandOff)
{
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    expectWorkerTimingStamped([this](int64_t sn) { data(sn); });
    EXPECT_EQ(2u, standIn.newData.size());
}

/* The writer's record leads to its reader's record by the reference taken
 * at the assertion; once that reference is stale the reader is found by its
 * key, and data is handled just the same. */
TEST_F(SrReaderServiceTest, AStaleReaderReferenceFallsBackToTheReadersKey)
{
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    data(1);
    ASSERT_EQ(2, lead());
    REDACursor *writers = nullptr, *readers = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor, &writers,
                                                            nullptr, worker));
    const COMMENDSrReaderServiceRemoteWriterKey key = {kReaderOid, writerGuid};
    ASSERT_TRUE(REDACursor_gotoKeyEqual(writers, nullptr, &key));
    auto *ro =
        static_cast<COMMENDSrReaderServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor, &readers,
                                                            nullptr, worker));
    ASSERT_TRUE(REDACursor_gotoWeakReference(readers, nullptr, &ro->readerRecord));
    EXPECT_EQ(kReaderOid, *static_cast<const uint32_t *>(REDACursor_getKeyFnc(readers)));
    REDACursor_finish(readers);
    ro->readerRecord = REDA_WEAK_REFERENCE_INVALID;
    REDACursor_finish(writers);
    data(2);
    data(3);
    EXPECT_EQ(4, lead());
    ASSERT_EQ(3u, standIn.newData.size());
    EXPECT_EQ(4, standIn.newData[2].nextRelevantSn);
    COMMENDLocalReaderStatistics l;
    ASSERT_EQ(1, service->head.getLocalReaderStatistics(&service->head, &l, &readerWR, 0, worker));
    EXPECT_EQ(3, l.receivedSample.value);
}

TEST_F(SrReaderServiceTest, GapsCommitAndLateHeartbeatsReportLosses)
{
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    for (int64_t s = 1; s <= 4; ++s) data(s);
    ASSERT_EQ(5, lead());
    gap(5, 9);
    EXPECT_EQ(9, lead());
    ASSERT_EQ(1u, standIn.commits.size()) << "one commit for the GAP";
    EXPECT_EQ(9, standIn.commits[0].lead);

    heartbeat(9, 9, 1); /* the first heartbeat: no loss reported */
    EXPECT_TRUE(standIn.lost.empty());
    EXPECT_EQ(1, standIn.firstHeartbeats);
    /* The writer gave up 9 to 13: five samples lost. */
    heartbeat(14, 20, 2);
    ASSERT_EQ(1u, standIn.lost.size());
    EXPECT_EQ(5, standIn.lost[0].lostCount);
    EXPECT_GE(lead(), 14);
}

/* A heartbeat whose first number passed the lead gives up only what never
 * arrived: samples received out of order below that first number were
 * delivered and are not also reported lost. Numbers past the received
 * set's window (256 numbers from the lead) could not arrive and are. */
TEST_F(SrReaderServiceTest, ALateHeartbeatReportsOnlyTheSamplesThatNeverArrivedAsLost)
{
    const struct {
        std::vector<int64_t> received;
        int64_t firstSn;
        int lost;
    } cases[] = {{{1, 3, 4}, 5, 1},
                 {{1}, 6, 4},
                 {{2, 4}, 5, 2},
                 {{1, 3}, 302, 299},
                 {{1, 3, 257}, 302, 298}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.firstSn);
        size_t newData = 0;
        ASSERT_NO_FATAL_FAILURE(lateHeartbeat(c.received, c.firstSn, c.lost, &newData));
        EXPECT_EQ(c.received.size(), newData);
    }
}

/* A writer's numbers the reader took in an earlier match (takenThroughSn)
 * are not lost to it when a heartbeat passes them: only the numbers after
 * them that never arrived are, in the window and past it. */
TEST_F(SrReaderServiceTest, ALateHeartbeatDoesNotCountWhatTheReaderTookInAnEarlierMatchAsLost)
{
    const struct {
        int64_t taken;
        std::vector<int64_t> received;
        int64_t firstSn;
        int lost;
    } cases[] = {{0, {}, 15, 14}, {10, {}, 15, 4}, {10, {12}, 15, 3},      {10, {2, 5, 11}, 15, 3},
                 {20, {}, 15, 0}, {14, {}, 15, 0}, {10, {1, 2, 3}, 15, 4}, {280, {1}, 302, 21}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.taken) + " " + std::to_string(c.firstSn));
        writerProperty.takenThroughSn = REDASequenceNumber_fromInt64(c.taken);
        ASSERT_NO_FATAL_FAILURE(lateHeartbeat(c.received, c.firstSn, c.lost));
    }
    writerProperty.takenThroughSn = {0, 0};
}

/* A writer asserted again between the two heartbeats (announced again, as
 * the new incarnation of a restarted participant with the same GUID is,
 * whose counts start over) has its next heartbeat taken whatever its
 * count. */
TEST_F(SrReaderServiceTest, HeartbeatCountFilter)
{
    const struct {
        int64_t firstLast; /* lastSn of the first heartbeat, 0 re-arms */
        int32_t firstCount;
        int32_t secondCount;
        bool reasserted;
        bool secondProcessed;
    } cases[] = {{5, 5, 5, false, false}, {5, 5, 4, false, false}, {5, 5, 6, false, true},
                 {0, 5, 5, false, true},  {5, 5, 5, true, true},   {5, 300, 1, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstLast << ", " << c.firstCount << ", "
                                        << c.secondCount << ", " << c.reasserted);
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        heartbeat(1, c.firstLast, c.firstCount, 0x02);
        if (c.reasserted) {
            ASSERT_EQ(1, assertWriter());
        }
        const int64_t before = writerState().matchedPublicationStatistics.lastAvailableSampleSn.low;
        heartbeat(1, 40, c.secondCount, 0x02);
        const int64_t after = writerState().matchedPublicationStatistics.lastAvailableSampleSn.low;
        EXPECT_EQ(c.secondProcessed, after == 40) << before;
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

TEST_F(SrReaderServiceTest, ARejectedSampleIsAskedForAgain)
{
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    acks();
    standIn.rejectOnce = {2};
    data(1);
    data(2);
    EXPECT_EQ(2, lead()) << "2 stays missing";
    heartbeat(1, 3, 1);
    std::vector<CapturedAck> a = acks();
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(2, a[0].base);
    EXPECT_EQ((std::vector<int64_t>{2, 3}), a[0].missing());
    data(2);
    EXPECT_EQ(3, lead());
    COMMENDLocalReaderStatistics l;
    ASSERT_EQ(1, service->head.getLocalReaderStatistics(&service->head, &l, &readerWR, 0, worker));
    EXPECT_EQ(1, l.rejectedSample.value);
}

/* A peer of version 1.0 sends its heartbeats without a count: the plain
 * and the batch form are read from their fixed fields alone and answered;
 * a body short of those fields is not. */
TEST_F(SrReaderServiceTest, HeartbeatsWithoutACountFromAnOldPeerAreAnswered)
{
    const struct {
        const char *name;
        uint32_t id;
        Body body;
        size_t answers;
    } cases[] = {
        {"HEARTBEAT", 0x07, Body().sn(1).sn(3), 1},
        {"HEARTBEAT_BATCH", 0x19, Body().sn(1).sn(3).sn(1).sn(3), 1},
        {"HEARTBEAT short of its last number", 0x07, Body().sn(1).u32(0), 0},
        {"HEARTBEAT_BATCH short of its last virtual number", 0x19, Body().sn(1).sn(3).sn(1), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        acks();
        deliver(c.id, 0x00, c.body, 0, 0x0100);
        const std::vector<CapturedAck> a = acks();
        ASSERT_EQ(c.answers, a.size());
        if (c.answers != 0) {
            EXPECT_EQ(1, a[0].base);
            EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), a[0].missing());
        }
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

TEST_F(SrReaderServiceTest, AWideWindowSendsItsPiecesWithTheirFlags)
{
    readerProperty.receiveWindowSize = 600;
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    acks();
    /* Missing numbers in the first and the third piece only. */
    for (int64_t s = 2; s <= 600; ++s) {
        if (s != 520) data(s);
    }
    heartbeat(1, 600, 1);
    std::vector<CapturedAck> a = acks();
    ASSERT_EQ(2u, a.size());
    EXPECT_EQ(0x00, a[0].flags & 0x06);
    EXPECT_EQ(1, a[0].base);
    EXPECT_EQ(0x04, a[1].flags & 0x06);
    EXPECT_EQ(513, a[1].base);

    /* Missing numbers in the first piece only: one ACKNACK, the others
     * logged as not sent. */
    data(520);
    clock.set(1); /* past the suppression of an unchanged base */
    COMMENDLog_setBitmaps(0xFFFF, 0x1F);
    LogCapture log;
    heartbeat(1, 600, 2);
    COMMENDLog_setBitmaps(0xFFFF, 1);
    a = acks();
    ASSERT_EQ(1u, a.size());
    EXPECT_TRUE(log.contains("*DID NOT* send this ACKNACK")) << log.text();
}

/* A wide window whose lead lies within one piece of the largest number:
 * the numbers past it do not exist, so the ACKNACK of the first piece is
 * the only one, whatever the free count. */
TEST_F(SrReaderServiceTest, AWideWindowNextToTheLargestNumberAsksOnlyWithinIt)
{
    constexpr int64_t MAX = INT64_MAX;
    readerProperty.receiveWindowSize = 600;
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    gap(1, MAX - 10);
    ASSERT_EQ(MAX - 10, lead());
    acks();
    heartbeat(MAX - 10, MAX - 1, 1);
    const std::vector<CapturedAck> a = acks();
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(MAX - 10, a[0].base);
    std::vector<int64_t> missing;
    for (int64_t s = MAX - 10; s < MAX; ++s) missing.push_back(s);
    EXPECT_EQ(missing, a[0].missing());
}

TEST_F(SrReaderServiceTest, LivelinessAndFinalHeartbeatsWithNothingMissingSendNothing)
{
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    acks();
    heartbeat(1, 9, 1, 0x04); /* liveliness */
    EXPECT_EQ(1, standIn.activeCalls);
    EXPECT_EQ(0, standIn.firstHeartbeats) << "liveliness changes no state";
    EXPECT_EQ(0, writerState().firstHeartbeatSeen);
    data(1);
    heartbeat(1, 1, 2, 0x02);
    EXPECT_TRUE(acks().empty());
}

TEST_F(SrReaderServiceTest, SettingTheStartIsRefusedOnceASampleWasReserved)
{
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    int reason = -1;
    const REDASequenceNumber ten = {0, 10};
    ASSERT_EQ(1, service->head.setReaderLastReceivedSn(&service->head, &reason, kReaderOid,
                                                       &writerGuid, 0, &ten, worker));
    EXPECT_EQ(0, reason);
    EXPECT_EQ(11, lead());
    data(11);
    LogCapture log;
    const REDASequenceNumber twenty = {0, 20};
    EXPECT_EQ(0, service->head.setReaderLastReceivedSn(&service->head, &reason, kReaderOid,
                                                       &writerGuid, 0, &twenty, worker));
    EXPECT_EQ(3, reason);
    EXPECT_EQ(12, lead()) << "nothing changed";
    REDASequenceNumber last;
    ASSERT_EQ(1, service->head.getRemoteWriterStatus(&service->head, &reason, &last, kReaderOid,
                                                     &writerGuid, worker));
    EXPECT_EQ(-1, last.high) << "unknown before the first heartbeat";
}

TEST_F(SrReaderServiceTest, RequestDepthPlacesTheLeadAtTheFirstHeartbeat)
{
    readerProperty.requestDepth = 3;
    writerProperty.requestDepthApplies = 1;
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    data(1); /* counted, not delivered while the sync is pending */
    EXPECT_TRUE(standIn.newData.empty());
    heartbeat(1, 10, 1);
    EXPECT_EQ(8, lead()) << "the three newest: 8 to 10";
    data(8);
    ASSERT_EQ(1u, standIn.newData.size());
    EXPECT_EQ(8, standIn.newData[0].sn);
}

TEST_F(SrReaderServiceTest, DestroyingAReaderRemovesEveryWriterAndItsListener)
{
    ASSERT_EQ(1, createReader());
    MIGRtpsGuid guids[3] = {
        {0x11, 0x20, 0x30, 0x102}, {0x11, 0x20, 0x30, 0x202}, {0x12, 0x20, 0x30, 0x102}};
    uint8_t reference[32] = {};
    for (const MIGRtpsGuid &g : guids) {
        ASSERT_EQ(1, service->head.assertRemoteWriter(&service->head, kReaderOid, &g, reference,
                                                      reference, &writerProperty, worker));
    }
    ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    for (const MIGRtpsGuid &g : guids) {
        const uint32_t key[5] = {g.hostId, g.appId, g.instanceId, g.objectId, kReaderOid};
        LogCapture log;
        EXPECT_EQ(0, MIGInterpreter_removeListener(facade->head.interpreter, key, worker))
            << "already removed";
    }
    int reason = 0;
    REDASequenceNumber last;
    LogCapture log;
    EXPECT_EQ(0, service->head.getRemoteWriterStatus(&service->head, &reason, &last, kReaderOid,
                                                     &guids[0], worker));
}

TEST_F(SrReaderServiceTest, AllocationFailuresInCreationLeaveNothingBehind)
{
    readerProperty.fragmentationSupported = 1;
    readerProperty.fragmentPoolProperty = {2, 8, 4, 64, -1, -1};
    readerProperty.roundTripTime = {1, 0};
    int steps = 0;
    for (jixtest::AllocationFailureSweep sweep("reader and writer"); sweep.next();) {
        ++steps;
        LogCapture quiet;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        const int created = createReader();
        const int asserted = created ? assertWriter() : 0;
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            EXPECT_EQ(1, created);
            EXPECT_EQ(1, asserted);
            data(1);
            EXPECT_EQ(2, lead());
        }
        /* A failed creation may leave its record: destroyReader takes it. */
        service->head.destroyReader(&service->head, kReaderOid, worker);
        REDADatabase_cleanup(database, nullptr, worker);
        acks();
    }
    EXPECT_GT(steps, 10) << "every allocation of the two creations was failed once";
}

class SrReaderLimitedReferencesTest : public SrReaderServiceTest {
protected:
    SrReaderLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

/* A reader record inserted without a weak reference for its owner (the
 * database ran out of them) fails the creation and stays, owning its
 * fragment pool, for destroyReader, which frees the pool once; the object
 * id is then free for a reader made anew. */
TEST_F(SrReaderLimitedReferencesTest, AReaderRecordWithoutReferenceIsDestroyedOnce)
{
    readerProperty.fragmentationSupported = 1;
    readerProperty.fragmentPoolProperty = {2, 8, 4, 64, -1, -1};
    WeakReferencePadding padding(database, worker);
    padding.leave(0);
    {
        LogCapture log;
        EXPECT_EQ(0, createReader()) << log.text();
    }
    padding.release();
    EXPECT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    data(1);
    EXPECT_EQ(2, lead()) << "the new reader receives";
}

/* A remote-writer record, or the send resource of its destination,
 * inserted without a weak reference (the database ran out of them) is not
 * left holding what the failed assertion gives back: the assertion fails,
 * and the writer asserted again once references are there is made whole,
 * its fragmented samples reassembled. */
TEST_F(SrReaderLimitedReferencesTest, AWriterRecordWithoutReferenceIsNotLeftMatched)
{
    readerProperty.fragmentationSupported = 1;
    readerProperty.fragmentPoolProperty = {2, 8, 4, 64, -1, -1};
    const struct {
        int32_t left;
        const char *without;
    } cases[] = {{0, "the destination's send resource"}, {2, "the writer's record"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.without);
        ASSERT_EQ(1, createReader());
        WeakReferencePadding padding(database, worker);
        padding.leave(c.left);
        {
            LogCapture log;
            EXPECT_EQ(0, assertWriter()) << log.text();
        }
        padding.release();
        ASSERT_EQ(1, assertWriter());
        const std::string sample = "01234567";
        for (uint32_t i = 1; i <= 2; ++i) {
            deliver(0x16, 0x00,
                    Body().sn(1).u32(i).u16(1).u16(4).u32(8).text(sample.substr(4 * (i - 1), 4)),
                    20);
        }
        ASSERT_EQ(1u, standIn.newData.size());
        EXPECT_EQ(sample, standIn.newData[0].payload);
        EXPECT_EQ(2, lead());
        standIn.newData.clear();
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }
}

}  // namespace
