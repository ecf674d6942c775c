/* The reliable reader driven by a scripted writer: a second passive
 * facade's message generator sends DATA and HEARTBEAT over UDP on
 * 127.0.0.1 to the reader's entry port; the reader's facade receives and
 * parses each message on the test thread, and its ACKNACKs arrive on the
 * writer's locator, where tshark checks them. */
#include "SrReaderTestSupport.h"

#include "support/PcapWriter.h"

#include <cstdio>

namespace {

class SrReaderUdpTest : public SrReaderFixture {
protected:
    void SetUp() override
    {
        SrReaderFixture::SetUp();
        readerPort = jixtest::freeUdpPort();
        readerProperty.unicastLocators[0].kind = 1;
        readerProperty.unicastLocators[0].port = readerPort;
        readerProperty.unicastLocatorCount = 1;
        COMMENDPassiveFacadeProperty p = COMMENDPassiveFacadeProperty_default();
        p.hostId = writerGuid.hostId;
        p.appId = writerGuid.appId;
        p.instanceId = writerGuid.instanceId;
        scripted = COMMENDPassiveFacade_new(factory, database, facadeArea, &clock.clock,
                                            &clock.clock, &p, configurator, worker);
        ASSERT_NE(nullptr, scripted);
        const JIXNetioLocatorInfo info = locatorInfo(1, 127, 0, 0, 1, readerPort);
        ASSERT_TRUE(JIXNetioSender_addDestination(scripted->head.sender, nullptr, nullptr, nullptr,
                                                  0, &toReader, nullptr, &info, worker));
    }
    void shutdownLayers() override
    {
        if (scripted != nullptr) {
            JIXNetioSender_removeDestination(scripted->head.sender, nullptr, &toReader, worker);
            COMMENDPassiveFacade_delete(scripted, worker);
            scripted = nullptr;
        }
        SrReaderFixture::shutdownLayers();
    }

    /* One message of the scripted writer: DATA for each of sns, then a
     * HEARTBEAT first..last with count. */
    void send(const std::vector<int64_t> &sns, int64_t first, int64_t last, int32_t count)
    {
        MIGGenerator *g = scripted->head.generator;
        const MIGRtpsGuid reader = {0x10, 0x20, 0x30, kReaderOid};
        ASSERT_TRUE(MIGGenerator_beginMessage(g, -1, nullptr, &toReader, 1, 0, nullptr, worker));
        char payload[8] = {0, 1, 0, 0, 'd', 'a', 't', 'a'};
        MIGGeneratorSerializedData data = {1, 8, payload};
        for (int64_t s : sns) {
            MIGGeneratorSample sample;
            std::memset(&sample, 0, sizeof sample);
            sample.sn = REDASequenceNumber_fromInt64(s);
            sample.virtualSn = sample.sn;
            sample.flags = 0x05;
            sample.serializedData = &data;
            ASSERT_TRUE(
                MIGGenerator_addData(g, nullptr, &reader, writerGuid.objectId, &sample, 0, worker));
        }
        const REDASequenceNumber f = REDASequenceNumber_fromInt64(first);
        const REDASequenceNumber l = REDASequenceNumber_fromInt64(last);
        ASSERT_TRUE(MIGGenerator_addHeartbeat(g, 0, &reader, writerGuid.objectId, &f, &l, &f, &l,
                                              count, 1, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(g, worker));
        ASSERT_EQ(1, COMMENDPassiveFacade_processMessage(facade, &buffer, worker));
    }

    uint32_t readerPort = 0;
    COMMENDPassiveFacade *scripted = nullptr;
    REDAWeakReference toReader = REDA_WEAK_REFERENCE_INVALID;
    char octets[65536];
    VEXA_Transport_Buffer buffer = {int32_t(sizeof octets), octets};
};

TEST_F(SrReaderUdpTest, AScriptedWriterIsAcknowledgedAndAskedForWhatIsMissing)
{
    ASSERT_EQ(1, createReader());
    ASSERT_EQ(1, assertWriter());
    std::vector<CapturedAck> a = acks();
    ASSERT_EQ(1u, a.size()) << "the preemptive ACKNACK, base 0 without bits";
    EXPECT_EQ(0, a[0].base);
    EXPECT_EQ(0, a[0].numBits);

    send({1, 2, 3}, 1, 3, 1);
    ASSERT_EQ(3u, standIn.newData.size());
    EXPECT_EQ(std::string("\0\1\0\0data", 8), standIn.newData[0].payload);
    EXPECT_EQ(4, lead());
    a = acks();
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(0x02, a[0].flags & 0x02) << "nothing missing: final";
    EXPECT_EQ(4, a[0].base);

    send({5, 7}, 1, 7, 2);
    EXPECT_EQ(4, lead());
    a = acks();
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(4, a[0].base);
    EXPECT_EQ((std::vector<int64_t>{4, 6}), a[0].missing());
    EXPECT_EQ(a[0].count, readerProperty.initialAckEpoch + 3);

    ASSERT_EQ(3u, all.size());
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = ::testing::TempDir() + "srr_udp_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(pcapWriteDatagrams(path, all));
    int status = -1;
    EXPECT_EQ("0x0e,0x06\n0x0e,0x06\n0x0e,0x06\n",
              tsharkRun(path, "-T fields -e rtps.sm.id", &status));
    EXPECT_EQ("", tsharkRun(path, "-Y _ws.malformed", &status));
    EXPECT_EQ("", tsharkRun(path, "-Y _ws.expert.severity==error", &status));
    std::remove(path.c_str());
}

}  // namespace
