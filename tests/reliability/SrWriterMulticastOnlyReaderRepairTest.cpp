/* Repairs of one reader that announced only multicast locators, answered
 * at once on the receiving thread: they go to its multicast locator, as a
 * reader with a unicast locator gets them there. The fixture's multicast
 * locator records name sender destinations on 127.0.0.1, where the sink
 * listens. */
#include "reliability/SrWriterAckTestSupport.h"
#include "reliability/SrWriterRepairTestSupport.h"

namespace {

constexpr uint8_t kNotFinal = COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS;

struct PlaceCase {
    const char *name;
    bool multicast; /* the reader's one locator */
};

class SrWriterMulticastOnlyReaderRepairTest : public SrWriterRepairFixture,
                                              public ::testing::WithParamInterface<PlaceCase> {
protected:
    void SetUp() override
    {
        SrWriterRepairFixture::SetUp();
        history.listener.onFirstUnackedSnChange = repairtest::keepHistory;
    }

    /* The writer as makeWriterAndReader makes it, and reader 0x107 with
     * one locator of the case's kind at sink, designated encapsulation 1.
     * A multicast locator is also the destination of the reader's one
     * multicast repair group, as the reader's assertion makes it. */
    void makeWriterAndCaseReader(uint32_t threshold)
    {
        writer = makeWriter(
            writerOid,
            [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.encapsulationCount = 2;
                p.encapsulations = encapsulations;
                p.maxBytesPerNackResponse = 5000;
                p.rtpsOverhead = 512;
                p.multicastRepairThreshold = static_cast<int32_t>(threshold);
            },
            &history.listener);
        const bool multicast = GetParam().multicast;
        locator = addLocator(writer, writerOid, sink.port(), multicast);
        ReaderSetup setup;
        setup.objectId = 0x107;
        setup.locators = {locator};
        reader = addReader(writer, writerOid, setup);
        onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            std::memset(r.filterSignature, 0xA5, sizeof r.filterSignature);
            if (multicast) {
                r.multicastMaxMessageSize = 65000;
            } else {
                r.unicastDesignatedEncapsulation[0] = 1;
                r.unicastDesignatedEncapsulationIndex[0] = -1;
                r.unicastMaxMessageSize = 65000;
            }
        });
        if (multicast) {
            joinMulticastGroup(
                insertRepairGroup(database, recordArea, writerOid, locator.destination, worker));
        }
    }
    int ack(const std::vector<char> &body)
    {
        const JIXNtpTime now = {clock.sec.load(), clock.frac.load()};
        return deliverAck(service, reader, body, kNotFinal, COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK,
                          0x0201, now, worker);
    }
};

/* The reader alone in its group asks for 3 and 5: below the group's
 * threshold (2, the default) the repair is the reader's own, its reader
 * named, and must reach the reader wherever it listens. */
TEST_P(SrWriterMulticastOnlyReaderRepairTest, RepairOfTheReaderAloneReachesIt)
{
    makeWriterAndCaseReader(2);
    store({1, 2, 3, 4, 5, 6}, 100);
    announce(6);
    onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.firstAvailableSn = sn(1);
        w.firstUnackedSn = sn(1);
        w.pendingAckScanNeeded = 1;
    });
    sink.drain(20);
    clock.set(clock.sec.load() + 1);
    ack(ackBody(sn(3), 4, bitWords(3, 4, {3, 5}), 1));
    EXPECT_EQ("DATA3 DATA5 HB1-6#1", repairtest::describeAll(sink.messages(100)));
    EXPECT_EQ(2u, readerRW(reader).statistics.pulled_sample_count);
    EXPECT_EQ(0, history.lent());
}

/* The same request answered later by the writer's send-data event (a
 * response delay): the lone reader's own request, kept in the reader or,
 * for a reader in a group, in its group, is repaired at its locator. */
TEST_P(SrWriterMulticastOnlyReaderRepairTest, DelayedRepairOfTheReaderAloneReachesIt)
{
    makeWriterAndCaseReader(2);
    store({1, 2, 3, 4, 5, 6}, 100);
    announce(6);
    const auto fillRequest = [&](MIGRtpsBitmap &set) {
        std::memset(&set, 0, sizeof set);
        set.base = sn(3);
        set.numBits = 256;
        for (uint32_t n : {3u, 5u}) {
            const REDASequenceNumber s = sn(n);
            MIGRtpsBitmap_setBit(&set, &s, 1);
        }
    };
    const COMMENDSrWriterServiceRemoteReaderRW before = readerRW(reader);
    if (before.groupCount == 0) {
        onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            fillRequest(r.nackBitmap);
            r.flags |= COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING;
        });
    } else {
        onRecord<COMMENDSrWriterServiceGroupRW>(
            COMMEND_SR_WRITER_TABLE_NAME_GROUP, before.groups[0],
            [&](COMMENDSrWriterServiceGroupRW &g) {
                fillRequest(g.nackBitmap);
                g.firstReader = reader;
                g.flags = COMMEND_SR_WRITER_GROUP_FLAG_RESPONSE_PENDING;
            });
    }
    sink.drain(20);
    ASSERT_NO_FATAL_FAILURE(postSendData());
    clockNow = JIXNtpTime{100, 0};
    fireAt(100);
    EXPECT_EQ("DATA3 DATA5 HB1-6#1", repairtest::describeAll(sink.messages(100)));
    EXPECT_EQ(0, history.lent());
}

INSTANTIATE_TEST_SUITE_P(Readers, SrWriterMulticastOnlyReaderRepairTest,
                         ::testing::Values(PlaceCase{"UnicastOnly", false},
                                           PlaceCase{"MulticastOnly", true}),
                         [](const ::testing::TestParamInfo<PlaceCase> &i) { return i.param.name; });

}  // namespace
