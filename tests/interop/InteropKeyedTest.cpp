/* Keyed types between our participant and the independent peer
 * (InteropKeyedFixture.h): instances, their key hashes and their
 * lifecycle cross both ways. */
#include "InteropKeyedFixture.h"

#include <gtest/gtest.h>

/* Keyed instances each way: a write, a dispose and an unregister of one
 * instance each side are seen on the other as alive with data, disposed
 * and without writers (no data), under the instance of the key the
 * sample carried. With L our writer's disposals carry the key, which the
 * peer needs to find an instance whose key hash is a digest. */
TEST_P(InteropKeyedTest, InstanceLifecycleCrossesBothWays)
{
    LogCapture log;
    verboseOnRequest();
    keepAll = true;
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    std::vector<std::string> taken;
    bool fromPeer = false;
    for (int attempt = 0; attempt < 10 && !fromPeer; ++attempt) {
        ASSERT_TRUE(peer.send("write 1"));
        fromPeer = eventually(
            [&] {
                takeKeyed(&taken);
                return !taken.empty();
            },
            1000ms);
    }
    ASSERT_TRUE(fromPeer) << peer.text();
    EXPECT_EQ("1 alive valid", taken.front());
    bool toPeer = false;
    for (int attempt = 0; attempt < 10 && !toPeer; ++attempt) {
        const jixtest::KeyedTestSample s = sampleOf(101);
        int32_t reason = 0;
        ASSERT_EQ(
            1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(userWriter), &reason, -1,
                                          nullptr, nullptr, &s, nullptr, worker));
        toPeer =
            !peer.waitFor([](const std::string &l) { return l.compare(0, 10, "keyed 101 ") == 0; },
                          1000ms)
                 .empty();
    }
    ASSERT_TRUE(toPeer) << peer.text();

    /* the peer's instances 7 and 8: the peer sends its writes without a
     * key hash and its dispose and unregister with the key alone, and each
     * names the instance its write made, under the key hash computed apart
     * (the key big-endian, zero-padded or digested), which our lookup
     * finds while the instance lives and whose key our reader gives back */
    const std::string seven = GetParam().seven;
    const std::string eight = GetParam().eight;
    int32_t keyBack = 0;
    ASSERT_TRUE(peer.send("write 7"));
    EXPECT_TRUE(tookFor(&taken, "7 alive valid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(seven, handleTakenWith(taken, "7 alive valid"));
    EXPECT_EQ(seven, lookedUp(7, &keyBack));
    EXPECT_EQ(7, keyBack);
    ASSERT_TRUE(peer.send("dispose 7"));
    EXPECT_TRUE(tookFor(&taken, "- disposed invalid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(seven, handleTakenWith(taken, "- disposed invalid"));
    EXPECT_EQ(seven, lookedUp(7, &keyBack));
    EXPECT_EQ(7, keyBack);
    ASSERT_TRUE(peer.send("write 8"));
    EXPECT_TRUE(tookFor(&taken, "8 alive valid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(eight, handleTakenWith(taken, "8 alive valid"));
    EXPECT_EQ(eight, lookedUp(8, &keyBack));
    EXPECT_EQ(8, keyBack);
    ASSERT_TRUE(peer.send("unregister 8"));
    EXPECT_TRUE(tookFor(&taken, "- nowriters invalid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(eight, handleTakenWith(taken, "- nowriters invalid"));

    /* ours, 107 and 108 */
    PRESPsWriter *w = reinterpret_cast<PRESPsWriter *>(userWriter);
    int32_t reason = 0;
    jixtest::KeyedTestSample s = sampleOf(107);
    ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &s, nullptr, worker));
    EXPECT_TRUE(peerPrinted("107 alive valid")) << peer.text();
    ASSERT_EQ(1, PRESPsWriter_disposeInternal(w, &reason, nullptr, nullptr, &s, nullptr, worker))
        << reason;
    EXPECT_TRUE(peerPrinted("107 disposed invalid")) << peer.text();
    s = sampleOf(108);
    ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &s, nullptr, worker));
    EXPECT_TRUE(peerPrinted("108 alive valid")) << peer.text();
    ASSERT_EQ(1, PRESPsWriter_unregisterInstanceInternal(w, &reason, nullptr, &s, nullptr, nullptr,
                                                         worker))
        << reason;
    /* (an unregister carries the key hash alone, which the peer maps back
     * to its instance only when it is the key itself) */
    if (!GetParam().md5) {
        EXPECT_TRUE(peerPrinted("108 nowriters invalid")) << peer.text();
    }

    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

INSTANTIATE_TEST_SUITE_P(
    Types, InteropKeyedTest,
    ::testing::Values(InteropKeyedCase{"K", false, "00000007000000000000000000000000",
                                       "00000008000000000000000000000000"},
                      InteropKeyedCase{"L", true, "d1224085d314dd62c6023cf9f8aef455",
                                       "1eb20451b512a95ba70fc26fe27a6b13"}),
    [](const ::testing::TestParamInfo<InteropKeyedCase> &info) {
        return std::string(info.param.name);
    });
