/* Acknowledgments as they arrive: a remote reader asserted through the
 * service's own operation, and whole RTPS messages from it parsed by the
 * facade's message interpreter, which finds the writer's listener under
 * the reader's GUID and hands over the reception time. The answers go to
 * the reader's UDP locator on 127.0.0.1 and are decoded by tshark. */
#include "reliability/SrWriterAckTestSupport.h"
#include "reliability/SrWriterRemoteReader.h"
#include "reliability/SrWriterRepairTestSupport.h"

#include "reliability/BeWriterService.h"
#include "reliability/ReliableLoopSupport.h"

#include <string>

namespace {

constexpr uint32_t kWriterOid = 0x302;
constexpr uint32_t kReaderOid = 0x107;

/* A big-endian word, as GUID prefixes and entity ids travel. */
void putBig(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

class SrWriterAckNackWireTest : public SrWriterTableFixture {
protected:
    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        std::memset(&transport, 0, sizeof transport);
        transport.plugin = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(udp));
        transport.count = 1;
        transport.encapsulations[0] = 1;
        std::memset(&encapsulation, 0, sizeof encapsulation);
        encapsulation.encapsulationId = 1;
        writer = makeWriter(kWriterOid, [&](COMMENDSrWriterServiceWriterProperty &p) {
            p.transportEncapsulationCount = 1;
            p.transportEncapsulations = &transport;
            p.encapsulationCount = 1;
            p.encapsulations = &encapsulation;
            p.maxBytesPerNackResponse = 5000;
            p.nackSuppressionDuration = JIXNtpTime{1, 0};
        });
        for (uint32_t n = 1; n <= 5; ++n) standIn.addSample(sn(n), std::string(40, 'a' + n));
        setAvailable(writer, 5, 1);
        /* The reader at a sink on the loopback address. */
        const MIGRtpsGuid guid = {0x0d, 0x0e, 0x0f, kReaderOid};
        int32_t existed = -1;
        ASSERT_TRUE(relloop::matchRemoteReader(service, &writer, guid,
                                               static_cast<uint16_t>(sink.port()), worker, 2,
                                               &existed, false, &reader));
        sink.drain(50); /* the preemptive heartbeat */
    }

    /* One message from the reader: header, INFO_DST to this participant,
     * then an ACKNACK with body. */
    std::string messageWith(const std::vector<char> &body, uint8_t flags)
    {
        std::string m = "RTPS";
        m += std::string("\x02\x01\x01\x01", 4);
        for (uint32_t w : {0x0du, 0x0eu, 0x0fu}) putBig(m, w);
        m += std::string("\x0e\x01\x0c\x00", 4);
        for (uint32_t w : {0x0au, 0x0bu, 0x0cu}) putBig(m, w);
        m.push_back(0x06);
        m.push_back(static_cast<char>(flags));
        const uint16_t length = static_cast<uint16_t>(8 + body.size());
        m.push_back(static_cast<char>(length & 0xFF));
        m.push_back(static_cast<char>(length >> 8));
        putBig(m, kReaderOid);
        putBig(m, kWriterOid);
        m.append(body.data(), body.size());
        return m;
    }
    void receive(std::string message, const JIXNtpTime &at)
    {
        MIGInterpreter *interpreter = facade->head.interpreter;
        MIGInterpreterContext *c = MIGInterpreter_getContext(interpreter, worker);
        ASSERT_NE(nullptr, c);
        MIGInterpreter_parseBuffer(interpreter, c, &message[0], static_cast<int>(message.size()),
                                   &at, worker);
    }

    COMMENDBeWriterServiceTransportEncapsulation transport;
    COMMENDWriterEncapsulationInfo encapsulation;
    UdpSink sink;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(SrWriterAckNackWireTest, AcknowledgmentFreesTheHistory)
{
    receive(messageWith(ackBody(sn(6), 0, {}, 1), 0x03), JIXNtpTime{250, 0});
    const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
    EXPECT_TRUE(isSn(r.ackedSn, 6));
    EXPECT_EQ(1u, r.statistics.received_ack_count);
    EXPECT_TRUE(isSn(writerRW(writer).firstUnackedSn, 6));
    /* The publication service was told and let go of what was acknowledged. */
    EXPECT_EQ(1, standIn.count(jixtest::StandInSlot::onFirstUnackedSnChange));
    EXPECT_TRUE(isSn(standIn.firstSn(), 1));
    EXPECT_TRUE(isSn(standIn.lastSn(), 0));
}

TEST_F(SrWriterAckNackWireTest, NackIsRepairedOnTheReceivingThreadAtTheReceptionTime)
{
    /* Everything below 2 acknowledged; 2 and 4 missing; not final. */
    const JIXNtpTime at = {250, 0x1234};
    receive(messageWith(ackBody(sn(2), 3, bitWords(2, 3, {2, 4}), 1), 0x01), at);
    const std::vector<std::string> messages = sink.messages(100);
    /* Sample 1, acknowledged by everyone, is gone from the history. */
    EXPECT_EQ("DATA2 DATA4 HB2-5#2", repairtest::describeAll(messages));
    decodesInTshark(messages, "0x15", "nack_repair");
    const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
    EXPECT_TRUE(isSn(r.ackedSn, 2));
    EXPECT_EQ(1u, r.statistics.received_nack_count);
    EXPECT_EQ(2u, r.statistics.pulled_sample_count);
    /* The repair is stamped with the time the message was received. */
    EXPECT_EQ(0, JIXNtpTime_compare(at, r.lastNackTime));
    /* The same request again at once is suppressed... */
    receive(messageWith(ackBody(sn(2), 3, bitWords(2, 3, {2, 4}), 2), 0x01), at);
    EXPECT_EQ("", repairtest::describeAll(sink.messages(50)));
}

}  // namespace
