/* Tests of the acknowledgment senders through the real message generator
 * and netio sender into a capturing transport; the datagrams handed to the
 * transport are then carried over a real UDP socket pair on 127.0.0.1 and
 * decoded by tshark when it is installed. */
#include "reliability/AckSender.h"
#include "reliability/CommendLog.h"

#include "netio/CapturingSenderFixture.h"
#include "rtps/RtpsContent.h"
#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"
#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fixture that runs the acknowledgment senders on a facade holding just a generator and a sender,
// so whatever they emit ends up in the capturing transport and is read back through sent().
class AckSenderTest : public CapturingSenderFixture {
protected:
    void SetUp() override
    {
        NetioFixture::SetUp();
        buildSender();
        // The generator is built over the sender, so buildSender() has to come first.
        facade.generator = MIGGenerator_new(1, 2, 3, sender, nullptr, clock, factory);
        ASSERT_NE(facade.generator, nullptr);
        facade.sender = sender;
    }
    void shutdownLayers() override
    {
        // Goes before the base class takes down the layers the generator was built on. The null
        // check covers a SetUp that stopped early, and clearing the pointer keeps a repeated call
        // from deleting twice.
        if (facade.generator != nullptr) MIGGenerator_delete(facade.generator, worker);
        facade.generator = nullptr;
        CapturingSenderFixture::shutdownLayers();
    }
    int sendAck(int *size, int destinations, int bits)
    {
        MIGRtpsBitmap state;
        std::memset(&state, 0, sizeof state);
        state.base = {0, 5};
        state.numBits = bits;
        // Bitmaps count from the most significant bit, so this marks the base itself, sequence
        // number 5; the other bits stay zero whatever the width.
        if (bits > 0) state.bits[0] = 0x80000000u;
        return COMMENDFacade_sendAck(&facade, size, &destination, destinations, 0, 0x2, 0x107,
                                     &writer, &state, 3, 1, nullptr, worker);
    }

    COMMENDFacade facade = {};
    const MIGRtpsGuid writer = {0x0A0B0C0D, 0x11, 0x22, 0x102};
};

/* The submessage ids of an RTPS datagram (after its 20-octet header). */
std::vector<int> submessageIds(const std::string &d)
{
    std::vector<int> ids;
    size_t at = 20;
    // Each step needs a whole 4-octet submessage header: id, flags, two length octets. Bit 0 of
    // the flags gives the byte order of the length, which excludes those 4 octets. With a 12-octet
    // body at 20, the next header is at 36.
    while (at + 4 <= d.size()) {
        const uint8_t id = static_cast<uint8_t>(d[at]);
        const int little = d[at + 1] & 1;
        const uint8_t lo = static_cast<uint8_t>(d[at + 2]), hi = static_cast<uint8_t>(d[at + 3]);
        const size_t length = little ? (lo | hi << 8) : (hi | lo << 8);
        ids.push_back(id);
        at += 4 + length;
    }
    return ids;
}

TEST_F(AckSenderTest, SendsInfoDestinationAndAcknackSizedByTheBitmap)
{
    // The bitmap travels in whole 32-bit words after 28 fixed octets: 33 bits take two words, 28 +
    // 8 = 36, and 256 bits take eight, 28 + 32 = 60.
    const struct { int bits; int size; } cases[] = {{0, 28}, {33, 36}, {256, 60}};
    for (const auto &c : cases) {
        int size = -1;
        ASSERT_EQ(1, sendAck(&size, 1, c.bits)) << c.bits;
        EXPECT_EQ(c.size, size) << c.bits;
    }
    const std::vector<std::string> datagrams = sent();
    ASSERT_EQ(3u, datagrams.size());
    for (const auto &d : datagrams) {
        EXPECT_EQ("RTPS", d.substr(0, 4));
        EXPECT_EQ((std::vector<int>{0x0e, 0x06}), submessageIds(d));
    }
    // The reported size covers the ACKNACK alone; the datagram adds the 20-octet RTPS header and
    // the 16-octet INFO_DST.
    EXPECT_EQ(20u + 16u + 28u, datagrams[0].size());
    EXPECT_EQ(20u + 16u + 36u, datagrams[1].size());

    const std::vector<std::string> received = jixtest::overLoopback(datagrams);
    ASSERT_EQ(datagrams, received);
    if (!tsharkAvailable()) {
        GTEST_SKIP() << "tshark is not installed: the decoder check is skipped";
    }
    const TsharkDissection d = tsharkDissect(received, "commend_ack", "-T fields -e rtps.sm.id");
    ASSERT_TRUE(d.written);
    EXPECT_EQ(0, d.status);
    EXPECT_EQ("0x0e,0x06\n0x0e,0x06\n0x0e,0x06\n", d.fields) << d.fields;
    EXPECT_EQ("", d.malformed);
    EXPECT_EQ("", d.errors);
}

TEST_F(AckSenderTest, NoDestinationsSendsNothingAndSucceeds)
{
    int size = 77;
    int sub = 0, instr = 0;
    // The log masks outlive the test, so they are saved here and restored below. The checks in
    // between are EXPECTs because a failing ASSERT would return before the restore.
    COMMENDLog_getBitmaps(&sub, &instr);
    COMMENDLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
    {
        LogCapture log;
        EXPECT_EQ(1, sendAck(&size, 0, 8));
        EXPECT_EQ(1, sendAck(&size, -1, 8));
        MIGRtpsAppAck ack;
        std::memset(&ack, 0, sizeof ack);
        EXPECT_EQ(1, COMMENDFacade_sendAppAck(&facade, nullptr, &destination, 0, 0, 0, 0x107,
                                              &writer, &ack, nullptr, worker));
        EXPECT_EQ(3u, log.lines().size()) << log.text();
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    COMMENDLog_setBitmaps(sub, instr);
    // Still the initial value: a call without destinations leaves the size output unwritten.
    EXPECT_EQ(77, size);
    EXPECT_TRUE(sent().empty());
}

TEST_F(AckSenderTest, AFailedAddIsReportedAndNothingIsSent)
{
    /* Kind 7 is no acknowledgment kind: the generator refuses it. */
    MIGRtpsBitmap state;
    std::memset(&state, 0, sizeof state);
    state.base = {0, 1};
    LogCapture log;
    int size = 5;
    // Called directly because sendAck() fixes the kind at 1.
    EXPECT_EQ(0, COMMENDFacade_sendAck(&facade, &size, &destination, 1, 0, 0, 0x107, &writer,
                                       &state, 1, 7, nullptr, worker));
    EXPECT_TRUE(log.contains("!add ACK to MIG")) << log.text();
    EXPECT_EQ(5, size);
    EXPECT_TRUE(sent().empty());
}

}  // namespace
