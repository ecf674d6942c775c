/* The reliable reader driven by a scripted writer: a second passive
 * facade's message generator sends DATA and HEARTBEAT over UDP on
 * 127.0.0.1 to the reader's entry port; the reader's facade receives and
 * parses each message on the test thread, and its ACKNACKs arrive on the
 * writer's locator, where tshark checks them. */
#include "SrReaderTestSupport.h"

#include "support/PcapWriter.h"

#include <cstdio>

namespace {

class SrReaderUdpTest : public ScriptedWriterFixture<SrReaderFixture> {
protected:
    /* One message of the scripted writer: DATA for each of sns, then a
     * HEARTBEAT first..last with count. */
    void send(const std::vector<int64_t> &sns, int64_t first, int64_t last, int32_t count)
    {
        begin();
        for (int64_t s : sns) addData(s);
        addHeartbeat(first, last, count);
        finish();
    }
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
    const TsharkDissection d = tsharkDissect(all, "srr_udp", "-T fields -e rtps.sm.id");
    ASSERT_TRUE(d.written);
    EXPECT_EQ("0x0e,0x06\n0x0e,0x06\n0x0e,0x06\n", d.fields);
    EXPECT_EQ("", d.malformed);
    EXPECT_EQ("", d.errors);
}

}  // namespace
