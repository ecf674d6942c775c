/* The reliable reader service: lifecycle, statistics, remote writers and
 * their preemptive ACKNACK, received data, GAPs and heartbeats, driven
 * through the service's submessage listener, with every acknowledgment
 * captured on the writer's UDP locator on 127.0.0.1. */
#include "SrReaderTestSupport.h"
#include "WeakReferencePadding.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/PcapWriter.h"
#include "transport/Shmem.h"

#include <cstdio>
#include <functional>

namespace {

/* What the reader queue hands as the application's acknowledgment of
 * samples first to last of writer (the records point into each other:
 * not copied). */
struct WriterAppAck {
    WriterAppAck(const MIGRtpsGuid &writer, uint32_t first, uint32_t last)
    {
        REDAInlineList_init(&list);
        std::memset(&ack, 0, sizeof ack);
        MIGRtpsAppAck_setFromList(&ack, &list);
        std::memset(&interval, 0, sizeof interval);
        interval.first = {0, first};
        interval.last = {0, last};
        std::memset(&entry, 0, sizeof entry);
        MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &writer, nullptr, &interval, 1);
        MIGRtpsAppAck_assertVirtualWriter(&ack, &entry);
    }
    WriterAppAck(const WriterAppAck &) = delete;
    WriterAppAck &operator=(const WriterAppAck &) = delete;

    REDAInlineList list;
    MIGRtpsAppAck ack;
    REDASequenceNumberInterval interval;
    MIGRtpsAppAckPerVirtualWriter entry;
};

class SrReaderServiceTest : public SrReaderFixture {
protected:
    /* The APP_ACKs (0x1c) that reached the writer since the last look. */
    int appAcksSent()
    {
        int n = 0;
        for (const std::string &d : datagrams()) {
            for (size_t at = 20; at + 4 <= d.size();
                 at +=
                 4 + (static_cast<uint8_t>(d[at + 2]) | static_cast<uint8_t>(d[at + 3]) << 8)) {
                if (static_cast<uint8_t>(d[at]) == 0x1c) ++n;
            }
        }
        return n;
    }

    /* A new reader of the writer receives received, then a heartbeat of
     * 1 to firstSn (which reports nothing lost) and one of firstSn alone:
     * that one reports lost samples lost and leads the reader to firstSn.
     * The reader is then destroyed (OUT: *newData, the samples it passed
     * on). */
    void lateHeartbeat(const std::vector<int64_t> &received, int64_t firstSn, int lost,
                       size_t *newData = nullptr)
    {
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        for (int64_t s : received) data(s);
        heartbeat(1, firstSn, 1, 0x02); /* the first heartbeat reports nothing */
        ASSERT_TRUE(standIn.lost.empty());
        heartbeat(firstSn, firstSn, 2, 0x02);
        ASSERT_EQ(1u, standIn.lost.size());
        EXPECT_EQ(lost, standIn.lost[0].lostCount);
        EXPECT_EQ(firstSn, lead());
        if (newData != nullptr) *newData = standIn.newData.size();
        standIn.lost.clear();
        standIn.newData.clear();
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }

    /* A reader that reassembles into a pool of unbounded samples, its
     * writer asserted, and the fragment table of the writer's record in
     * *table. */
    void readerWithAFragmentTable(COMMENDFragmentedSampleTable **table)
    {
        readerProperty.fragmentationSupported = 1;
        readerProperty.fragmentPoolProperty = {2, 8, 4, -1, -1, -1};
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        ASSERT_NO_FATAL_FAILURE(fragmentTableOfWriter(table));
        ASSERT_NE(nullptr, *table);
    }

    /* A reader keeping two partial samples, its writer asserted, holding
     * the first fragments of samples 3 and 4. */
    void partialSamples3And4()
    {
        keepTwoPartialSamples();
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        deliverFragmentOfTen(3, 1);
        deliverFragmentOfTen(4, 1);
    }

    /* Hands subs in order to the writer of a new reader, which is then
     * destroyed again. Returns: the submessages refused, with the lead
     * they left in *leadOut. */
    int64_t refusedOnANewReader(const std::vector<ReaderSub> &subs, int64_t *leadOut)
    {
        *leadOut = 0;
        EXPECT_EQ(1, createReader());
        EXPECT_EQ(1, assertWriter());
        const int64_t before = service->refusedSubmessageCount;
        for (const ReaderSub &s : subs) deliver(s.id, s.flags, s.body, s.octetsToInlineQos);
        const int64_t refused = service->refusedSubmessageCount - before;
        *leadOut = lead();
        EXPECT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
        return refused;
    }

    /* A reader that delays its answers to heartbeats by a second (no
     * periodic acknowledgment), its writer asserted, the acknowledgments
     * so far taken away and the clock at 10 s. */
    void answerOnlyAfterADelay()
    {
        standIn.delayAnswers = 1;
        standIn.fireDelay = {1, 0};
        readerProperty.nackPeriod = {0, 0}; /* no periodic acknowledgment */
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        acks();
        clock.set(10);
    }

    /* The fragment table of the reader's remote writer record, in *table
     * (left NULL without a record). */
    void fragmentTableOfWriter(COMMENDFragmentedSampleTable **table)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor, &c,
                                                                nullptr, worker));
        const COMMENDSrReaderServiceRemoteWriterKey key = {kReaderOid, writerGuid};
        if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            *table = static_cast<const COMMENDSrReaderServiceRemoteWriterRO *>(
                         REDACursor_getReadOnlyAreaFnc(c))
                         ->fragmentTable;
        }
        REDACursor_finish(c);
    }

    /* The ten octets a fragmented sample carries in fragments of four. */
    const std::string kTenOctets = "0123456789";

    /* The reader to be made reassembles, keeping at most two partial samples. */
    void keepTwoPartialSamples()
    {
        readerProperty.fragmentationSupported = 1;
        readerProperty.fragmentPoolProperty = {2, 8, 2, 64, -1, -1};
    }

    /* Hands the reader fragment i (from 1) of sample sn, whose ten octets are
     * kTenOctets. */
    void deliverFragmentOfTen(int64_t sn, uint32_t i)
    {
        deliver(0x16, 0x00,
                Body().sn(sn).u32(i).u16(1).u16(4).u32(10).text(kTenOctets.substr(4 * (i - 1), 4)),
                20);
    }
};

/* tshark finds no malformed packet and no expert error in datagrams. */
void expectDecoderAccepts(const std::vector<std::string> &datagrams, const char *name)
{
    if (!tsharkAvailable()) {
        std::printf("tshark is not installed: the decoder check is skipped\n");
        return;
    }
    const TsharkDissection d = tsharkDissect(datagrams, name, "");
    ASSERT_TRUE(d.written);
    EXPECT_EQ("", d.malformed);
    EXPECT_EQ("", d.errors);
}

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

/* DATA_FRAG of fragment 1 of a 10-octet sample in fragments of 4. */
ReaderSub firstOfThreeFragments(int64_t sn)
{
    return ReaderSub{0x16, 0x00, Body().sn(sn).u32(1).u16(1).u16(4).u32(10).text("0123"), 20};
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

}  // namespace

namespace {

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

}  // namespace

namespace {

TEST_F(SrReaderServiceTest, ReassertingWithOtherLocatorsKeepsTheUnchangedDestinations)
{
    ASSERT_EQ(1, createReader());
    writerProperty.locatorCount = 2;
    writerProperty.locators[1] = writerProperty.locators[0];
    writerProperty.locators[1].port = writerPort + 1;
    ASSERT_EQ(1, assertWriter());
    const REDAWeakReference kept = writerState().destinations[0];
    writerProperty.locators[1].port = writerPort + 2;
    COMMENDLog_setBitmaps(0xFFFF, 0x7);
    LogCapture log;
    ASSERT_EQ(1, assertWriter());
    COMMENDLog_setBitmaps(0xFFFF, 1);
    int deleted = 0, added = 0;
    for (const std::string &line : log.lines()) {
        deleted += line.find("deleted for writer") != std::string::npos;
        added += line.find("added for writer") != std::string::npos;
    }
    EXPECT_EQ(1, deleted) << log.text();
    EXPECT_EQ(1, added) << log.text();
    const COMMENDSrReaderServiceRemoteWriterRW rw = writerState();
    EXPECT_EQ(2, rw.destinationCount);
    EXPECT_EQ(0, REDAWeakReference_compare(&kept, &rw.destinations[0]))
        << "the unchanged locator keeps its destination";
}

/* A writer that announces one locator twice is one destination of the
 * reader, after the first assertion and after updates that announce it
 * once or twice: its preemptive ACKNACK reaches the locator once, and the
 * locator keeps its destination throughout. */
TEST_F(SrReaderServiceTest, ALocatorAnnouncedTwiceIsOneDestination)
{
    ASSERT_EQ(1, createReader());
    writerProperty.locatorCount = 3;
    writerProperty.locators[1] = writerProperty.locators[0];
    writerProperty.locators[2] = writerProperty.locators[0];
    writerProperty.locators[2].encapsulationCount = 1; /* equal but for the encapsulations */
    writerProperty.locators[2].encapsulations[0] = 1;
    ASSERT_EQ(1, assertWriter());
    EXPECT_EQ(1, writerState().destinationCount);
    EXPECT_EQ(1u, acks().size()) << "the preemptive ACKNACK went out once";
    const REDAWeakReference kept = writerState().destinations[0];
    /* Asserted again with the locator once and then twice more. */
    writerProperty.locatorCount = 1;
    ASSERT_EQ(1, assertWriter());
    writerProperty.locatorCount = 2;
    ASSERT_EQ(1, assertWriter());
    const COMMENDSrReaderServiceRemoteWriterRW rw = writerState();
    EXPECT_EQ(1, rw.destinationCount);
    EXPECT_EQ(0, REDAWeakReference_compare(&kept, &rw.destinations[0]));
    ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
}

/* A writer asserted again with the same session locator keeps its session
 * entry port open throughout: the port's receive resource stays the one
 * made by the first assertion, and a datagram waiting on it is received
 * after the second, before one sent later. */
TEST_F(SrReaderServiceTest, ReassertingKeepsTheSessionEntryPortsOpen)
{
    ASSERT_EQ(1, createReader());
    const uint32_t sessionPort = jixtest::allocateUdpPort();
    writerProperty.sessionLocatorCount = 1;
    writerProperty.sessionLocators[0] = writerProperty.locators[0];
    writerProperty.sessionLocators[0].port = sessionPort;
    ASSERT_EQ(1, assertWriter());
    ASSERT_EQ(1, writerState().sessionEntryPortCount);
    JIXNetioReceiver *receiver = facade->head.receiver;
    const uint32_t resourcesMade = receiver->nextReceiveResourceId;

    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(sessionPort));
    auto sendMarked = [&](char mark) {
        char body[100];
        std::memset(body, mark, sizeof body);
        return ::sendto(s, body, sizeof body, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    };
    /* One datagram waits on the session port while the writer is asserted
     * again, one follows (the receive below then never waits for good). */
    ASSERT_EQ(100, sendMarked('s'));
    ASSERT_EQ(1, assertWriter());
    EXPECT_EQ(1, writerState().sessionEntryPortCount);
    EXPECT_EQ(resourcesMade, receiver->nextReceiveResourceId)
        << "the session port's resource was made again";
    ASSERT_EQ(100, sendMarked('t'));
    close(s);
    char first = 0;
    char own[2048];
    VEXA_Transport_Buffer mine = {int32_t(sizeof own), own};
    for (int i = 0; i < 50 && first == 0; ++i) {
        JIXNetioReceivedMessage m;
        REDAWeakReference resource;
        if (JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker) == 1 &&
            m.message.buffer.length == 100) {
            first = m.message.buffer.pointer[0];
        }
        if (resource.manager != nullptr && resource.index != -1) {
            JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
            JIXNetioReceiver_disownResource(receiver, &resource, worker);
        }
    }
    EXPECT_EQ('s', first) << "the datagram waiting on the session port was lost";
    ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
}

}  // namespace

namespace {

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

namespace {

TEST_F(SrReaderServiceTest, RedundantLoopbackLocatorsAreLeftOutBesideSharedMemory)
{
    COMMENDSrReaderServiceReaderRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.common.ignoreLoopbackDestinations = 1;
    COMMENDSrReaderServiceRemoteWriterProperty p = writerProperty;
    p.locatorCount = 2;
    p.locators[1] = p.locators[0];
    p.locators[0].kind = VEXA_TRANSPORT_CLASSID_SHMEM;
    /* The UDPv4 locator carries an address of this host's interfaces. */
    VEXA_Transport_Interface interfaces[32];
    int32_t more = 0, count = 0;
    ASSERT_TRUE(udp->get_receive_interfaces_cEA(udp, &more, &count, interfaces, 32));
    ASSERT_GT(count, 0);
    std::memcpy(p.locators[1].address, interfaces[0].address.network_ordered_value, 16);
    const struct {
        const char *aliases;
        int ignore;
        int incompatible;
        int expected;
    } cases[] = {
        {"", 1, 0, 1}, {"shmem,udpv4", 1, 0, 1}, {"udpv4", 1, 0, 2}, {"", 0, 0, 2}, {"", 1, 1, 2}};
    for (const auto &c : cases) {
        std::strncpy(ro.aliasList, c.aliases, sizeof ro.aliasList - 1);
        ro.common.ignoreLoopbackDestinations = c.ignore;
        p.sharedMemoryIncompatible = c.incompatible;
        JIXNetioLocator out[COMMEND_ENTRYPORT_COUNT_MAX];
        int n = -1;
        ASSERT_EQ(1, COMMENDSrReaderService_getRemoteWriterCandidateLocatorsFromProperty(
                         service, &n, out, &ro, &p, worker));
        EXPECT_EQ(c.expected, n) << "aliases \"" << c.aliases << "\" ignore " << c.ignore
                                 << " incompatible " << c.incompatible;
    }
}

}  // namespace

namespace {

/* A same-host writer reached through shared memory keeps no UDP locator of
 * this host, be it the loopback address (which the plug-in's receive
 * interfaces leave out beside another interface) or an interface address,
 * and shared memory is known by the configurator's kind, also under the
 * 5.1 kinds (shared memory 2); otherwise every ACKNACK went out twice. */
TEST_F(SrReaderServiceTest, SharedMemoryWritersLoseEveryLocalUdpLocatorWhateverTheKinds)
{
    VEXA_Transport_Interface interfaces[32];
    int32_t more = 0, interfaceCount = 0;
    ASSERT_TRUE(udp->get_receive_interfaces_cEA(udp, &more, &interfaceCount, interfaces, 32));
    ASSERT_GT(interfaceCount, 0);
    const uint8_t *own = interfaces[0].address.network_ordered_value;
    uint8_t loopback[16] = {};
    loopback[12] = 127;
    loopback[15] = 1;
    uint8_t remote[16] = {};
    remote[12] = 198;
    remote[13] = 51;
    remote[14] = 100;
    remote[15] = 7;
    const struct {
        int kinds510;
        int32_t shmemKind;
        const uint8_t *udpAddress;
        int expected;
    } cases[] = {
        {0, VEXA_TRANSPORT_CLASSID_SHMEM, loopback, 1},
        {0, VEXA_TRANSPORT_CLASSID_SHMEM, own, 1},
        {0, VEXA_TRANSPORT_CLASSID_SHMEM, remote, 2},
        {1, VEXA_TRANSPORT_CLASSID_SHMEM_510, loopback, 1},
        {1, VEXA_TRANSPORT_CLASSID_SHMEM_510, own, 1},
        /* Under the 5.1 kinds the newer shared-memory kind is no shared
         * memory: nothing is left out. */
        {1, VEXA_TRANSPORT_CLASSID_SHMEM, loopback, 2},
    };
    JIXNetioConfiguratorProperty saved;
    JIXNetioConfigurator_getProperty(configurator, &saved, worker);
    COMMENDSrReaderServiceReaderRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.common.ignoreLoopbackDestinations = 1;
    for (const auto &c : cases) {
        JIXNetioConfiguratorProperty property = saved;
        property.use510CompatibleLocatorKinds = c.kinds510;
        ASSERT_EQ(1, JIXNetioConfigurator_setProperty(configurator, &property, worker));
        COMMENDSrReaderServiceRemoteWriterProperty p = writerProperty;
        p.locatorCount = 2;
        p.locators[1] = p.locators[0];
        p.locators[0].kind = c.shmemKind;
        std::memcpy(p.locators[1].address, c.udpAddress, 16);
        JIXNetioLocator out[COMMEND_ENTRYPORT_COUNT_MAX];
        int n = -1;
        ASSERT_EQ(1, COMMENDSrReaderService_getRemoteWriterCandidateLocatorsFromProperty(
                         service, &n, out, &ro, &p, worker));
        EXPECT_EQ(c.expected, n) << "5.1 kinds " << c.kinds510 << " shared memory kind "
                                 << c.shmemKind << " UDP address " << int(c.udpAddress[12]) << "."
                                 << int(c.udpAddress[15]);
        if (n >= 1) {
            EXPECT_EQ(c.shmemKind, out[0].kind);
        }
    }
    ASSERT_EQ(1, JIXNetioConfigurator_setProperty(configurator, &saved, worker));
}

}  // namespace

namespace {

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

namespace {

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

}  // namespace

namespace {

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
