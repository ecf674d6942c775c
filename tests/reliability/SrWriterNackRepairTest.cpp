/* Tests of NACKs answered at once on the receiving thread (a writer with
 * neither a response delay nor a flow controller): what an ACKNACK puts
 * on the wire through the synchronous repair, what it leaves of the
 * request in the reader and in its multicast repair groups. */
#include "reliability/SrWriterAckTestSupport.h"
#include "reliability/SrWriterRepairTestSupport.h"

namespace {

constexpr uint8_t kNotFinal = COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS;
constexpr uint8_t kFinal =
    COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS | COMMEND_SR_WRITER_ACK_FLAG_FINAL;
constexpr uint8_t kPureNack = kFinal | COMMEND_SR_WRITER_ACK_FLAG_PURE_NACK;

class SrWriterNackRepairTest : public SrWriterRepairFixture {
protected:
    void SetUp() override
    {
        SrWriterRepairFixture::SetUp();
        history.listener.onFirstUnackedSnChange = repairtest::keepHistory;
    }

    int ack(const std::vector<char> &body, uint8_t flags)
    {
        const JIXNtpTime now = {clock.sec.load(), clock.frac.load()};
        return deliverAck(service, reader, body, flags, COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK,
                          0x0201, now, worker);
    }
    std::vector<char> nack(uint32_t base, int32_t bits, const std::vector<uint32_t> &missing)
    {
        return ackBody(sn(base), bits, bitWords(base, bits, missing), ++count);
    }
    /* The history is announced and sent to the reader's locator, and the
     * writer recounts its readers at the first acknowledgment. */
    void announce(uint32_t last)
    {
        onLocator(locator, [&](COMMENDWriterServiceLocatorRW &l) {
            l.highestSnAnnounced = sn(last);
            l.highestVirtualSnAnnounced = sn(last);
            l.highestSnSent = sn(last);
        });
        onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            w.firstAvailableSn = sn(1);
            w.firstUnackedSn = sn(1);
            w.pendingAckScanNeeded = 1;
        });
    }
    /* The reader joins a multicast repair group of the writer whose
     * destination is groupSink. Returns: the group's record. */
    REDAWeakReference joinARepairGroupSentTo(UdpSink &groupSink)
    {
        const FixtureLocator group = addLocator(writer, writerOid, groupSink.port(), true);
        const REDAWeakReference groupWR =
            insertRepairGroup(database, recordArea, writerOid, group.destination, worker);
        joinMulticastGroup(groupWR);
        return groupWR;
    }
    int32_t count = 0;
};

TEST_F(SrWriterNackRepairTest, AnswersAtOnceAndEmptiesTheRequest)
{
    /* Each case: the ACKNACK, then what goes on the wire. */
    const struct {
        const char *name;
        uint32_t base;
        int32_t bits;
        std::vector<uint32_t> missing;
        uint8_t flags;
        const char *answer;
    } cases[] = {
        {"two samples asked", 4, 8, {4, 6}, kNotFinal, "DATA4 DATA6 HB4-10#2"},
        {"a pure NACK owes no heartbeat", 5, 8, {5, 7}, kPureNack, "DATA5 DATA7"},
        /* Going back: the preemptive answer first, then the repair of
         * what is gone from the history, a heartbeat alone. */
        {"a reader going back", 2, 4, {2, 3}, kNotFinal, "GAP[2,4) HB4-10#3F | HB4-10#4"},
        {"nothing asked, not final", 4, 0, {}, kNotFinal, "HB4-10#5"},
        {"asked beyond the history, pure", 11, 8, {12}, kPureNack, ""},
    };
    makeWriterAndReader();
    store({4, 5, 6, 7, 8, 9, 10}, 100);
    announce(10);
    onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.heartbeatCount = 1;
    });
    onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) { r.ackedSn = sn(2); });
    sink.drain(20);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(clock.sec.load() + 1);
        ack(nack(c.base, c.bits, c.missing), c.flags);
        EXPECT_EQ(c.answer, repairtest::describeAll(sink.messages(50)));
        const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
        EXPECT_EQ(0u, r.flags & COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING);
        /* The reader's own set is empty again, based at what it acknowledged. */
        EXPECT_EQ(0, REDASequenceNumber_compare(&r.nackBitmap.base, &r.ackedSn));
        REDASequenceNumber first;
        EXPECT_EQ(0, MIGRtpsBitmap_getFirstBit(&r.nackBitmap, &first, 1));
        if (c.answer[0] != '\0') {
            EXPECT_EQ(clock.sec.load(), r.lastNackTime.sec);
        }
        EXPECT_EQ(0, history.lent());
    }
}

/* The samples last announced to the reader's locator (up to 5) are gone
 * from the history (first available 8): the heartbeats of the answers
 * still end just below the first available number, never lower. */
TEST_F(SrWriterNackRepairTest, AnswerHeartbeatsEndNoLowerThanBelowTheFirstAvailable)
{
    const struct {
        const char *name;
        uint32_t base;
        std::vector<uint32_t> missing;
        const char *answer;
    } cases[] = {
        {"samples asked are gone", 4, {4, 5}, "HB8-7#2"},
        {"a reader going back", 2, {2, 3}, "GAP[2,4) HB8-7#3F | HB8-7#4"},
    };
    makeWriterAndReader();
    store({8, 9, 10}, 100);
    onLocator(locator, [&](COMMENDWriterServiceLocatorRW &l) {
        l.highestSnAnnounced = sn(5);
        l.highestVirtualSnAnnounced = sn(5);
        l.highestSnSent = sn(5);
    });
    onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.heartbeatCount = 1;
        w.firstUnackedSn = sn(4);
        w.pendingAckScanNeeded = 1;
    });
    sink.drain(20);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) { r.ackedSn = sn(4); });
        clock.set(clock.sec.load() + 1);
        ack(nack(c.base, 4, c.missing), kNotFinal);
        EXPECT_EQ(c.answer, repairtest::describeAll(sink.messages(50)));
    }
}

TEST_F(SrWriterNackRepairTest, GroupThatReachedItsThresholdIsRepairedByMulticast)
{
    makeWriterAndReader([](COMMENDSrWriterServiceWriterProperty &p) {
        p.multicastRepairThreshold = 1;
    });
    store({1, 2, 3, 4, 5, 6}, 100);
    announce(6);
    UdpSink groupSink;
    const REDAWeakReference groupWR = joinARepairGroupSentTo(groupSink);
    sink.drain(20);
    clock.set(107, 0);
    ack(nack(3, 4, {3, 5}), kNotFinal);
    /* To the group's destination, for every reader of it; none by unicast. */
    EXPECT_EQ("DATA3 DATA5 HB1-6#1", repairtest::describeAll(groupSink.messages(50)));
    EXPECT_EQ("", repairtest::describeAll(sink.messages(20)));
    COMMENDSrWriterServiceGroupRW g;
    onRecord<COMMENDSrWriterServiceGroupRW>(COMMEND_SR_WRITER_TABLE_NAME_GROUP, groupWR,
                                            [&](COMMENDSrWriterServiceGroupRW &a) { g = a; });
    EXPECT_EQ(0, g.flags);
    EXPECT_EQ(-1, g.firstReader.index);
    EXPECT_EQ(107, g.lastRepairTime.sec);
    REDASequenceNumber first;
    EXPECT_EQ(0, MIGRtpsBitmap_getFirstBit(&g.nackBitmap, &first, 1));
    EXPECT_EQ(0, history.lent());
}

/* A repair by multicast reaches every reader of the group, also those
 * that asked for nothing (yet): its GAPs cover only the numbers the
 * history no longer holds, never a held sample between them and the next
 * one sent, which such a reader may still be missing. */
TEST_F(SrWriterNackRepairTest, MulticastGapCoversNoHeldSampleTheRequestSkips)
{
    makeWriterAndReader(
        [](COMMENDSrWriterServiceWriterProperty &p) { p.multicastRepairThreshold = 1; });
    store({1, 2, 4, 5, 6}, 100);
    announce(6);
    UdpSink groupSink;
    joinARepairGroupSentTo(groupSink);
    sink.drain(20);
    clock.set(107, 0);
    /* 3 is gone, 4 held and not asked for by this reader, 5 asked for. */
    ack(nack(3, 4, {3, 5}), kNotFinal);
    EXPECT_EQ("GAP[3,4) DATA5 HB1-6#1", repairtest::describeAll(groupSink.messages(50)));
    EXPECT_EQ(0, history.lent());
}

/* A reader may reach more multicast repair groups than one message takes
 * destinations (maxDestinations, the length of the per-worker destination
 * list): the repair goes to all of them, in as many messages as needed. */
TEST_F(SrWriterNackRepairTest, MulticastRepairToMoreGroupsThanAMessageTakesGoesToEach)
{
    makeWriterAndReader(
        [](COMMENDSrWriterServiceWriterProperty &p) { p.multicastRepairThreshold = 1; });
    store({1, 2, 3, 4, 5, 6}, 100);
    announce(6);
    UdpSink sinks[3];
    REDAWeakReference groups[3];
    for (int i = 0; i < 3; ++i) {
        const FixtureLocator l = addLocator(writer, writerOid, sinks[i].port(), true);
        groups[i] = insertRepairGroup(database, recordArea, writerOid, l.destination, worker);
    }
    onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
        for (int i = 0; i < 3; ++i) {
            r.groups[i] = groups[i];
            r.multicastDesignatedEncapsulation[i] = 1;
            r.multicastDesignatedEncapsulationIndex[i] = -1;
        }
        r.groupCount = 3;
        r.multicastMaxMessageSize = 65000;
    });
    sink.drain(20);
    /* A worker whose destination list is made for two destinations. */
    const int32_t saved = service->maxDestinations;
    service->maxDestinations = 2;
    REDAWorker *small = REDAWorkerFactory_createWorker(factory, "two destinations");
    ASSERT_NE(nullptr, small);
    clock.set(107, 0);
    const JIXNtpTime now = {clock.sec.load(), clock.frac.load()};
    deliverAck(service, reader, nack(3, 4, {3, 5}), kNotFinal, COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK,
               0x0201, now, small);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ("DATA3 DATA5 HB1-6#1", repairtest::describeAll(sinks[i].messages(50)));
    }
    EXPECT_EQ("", repairtest::describeAll(sink.messages(20)));
    EXPECT_EQ(0, history.lent());
    REDAWorkerFactory_destroyWorker(factory, small);
    service->maxDestinations = saved;
}

}  // namespace
