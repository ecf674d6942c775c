/* The best-effort reader driven by a scripted writer over UDP on
 * 127.0.0.1: the writer's generator sends DATA, GAP and liveliness
 * HEARTBEAT messages to the reader's entry port, the reader's facade
 * parses them on the test thread, and a copy of every datagram goes to a
 * capture socket, from which tshark checks the wire. */
#include "BeReaderTestSupport.h"

#include "support/PcapWriter.h"

#include <cstdio>

namespace {

class BeReaderUdpTest : public ScriptedWriterFixture<BeReaderFixture> {};

TEST_F(BeReaderUdpTest, AScriptedWriterDrivesTheLossTable)
{
    capture = 1;
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));

    begin();
    addData(1);
    addData(2);
    finish();
    begin();
    addData(5);
    finish();
    EXPECT_EQ((std::vector<int64_t>{1, 2, 5}), delivered());
    EXPECT_EQ((std::vector<std::pair<int64_t, int>>{{5, 2}}), losses()) << "3 and 4 at 5";
    EXPECT_EQ(std::string("\0\1\0\0data", 8), standIn.newData[2].payload);

    begin();
    addData(5); /* the writer repeats itself */
    finish();
    EXPECT_EQ(3u, standIn.newData.size());
    EXPECT_EQ(1, standIn.activeCalls);

    begin();
    addGap(8, 11); /* covers 8 to 10, so 6 and 7 are lost */
    finish();
    EXPECT_EQ((std::vector<std::pair<int64_t, int>>{{5, 2}, {8, 2}}), losses());
    EXPECT_EQ((std::vector<int64_t>{11}), commitsAt());

    begin();
    addHeartbeat(1, 10, 1, 0x04);
    addHeartbeat(1, 10, 1, 0x04); /* the same count again */
    finish();
    EXPECT_EQ(2, standIn.activeCalls);

    const std::vector<std::string> sent = datagrams();
    ASSERT_EQ(5u, sent.size());
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    const TsharkDissection d = tsharkDissect(sent, "ber_udp", "-T fields -e rtps.sm.id");
    ASSERT_TRUE(d.written);
    EXPECT_NE(std::string::npos, d.fields.find("0x15")) << d.fields; /* DATA */
    EXPECT_NE(std::string::npos, d.fields.find("0x08")) << d.fields; /* GAP */
    EXPECT_NE(std::string::npos, d.fields.find("0x07")) << d.fields; /* HEARTBEAT */
    EXPECT_EQ("", d.malformed);
    EXPECT_EQ("", d.errors);
}

}  // namespace
