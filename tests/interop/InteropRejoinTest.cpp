/* Interoperation with the independent peer (InteropDiscoveryFixture.h): a peer
 * that leaves in good order and a new one in its place. The leaving
 * peer's participant and endpoints go from our tables at once (its
 * announcement of leaving, not its lease), our reader counts its writer
 * gone rather than lost, and the peer that comes after (a new GUID) gets
 * our transient-local history again and its samples reach our reader. */
#include "InteropDiscoveryFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class InteropRejoinTest : public InteropDiscoveryTest {
protected:
    InteropRejoinTest()
    {
        keepAll = true;
        ourWriterDurability = 1;
        peerOptions = {"reader-transient-local"};
    }
    PRESMatchStatus writerMatches()
    {
        PRESMatchStatus s = {};
        EXPECT_EQ(1, PRESPsWriter_getPublicationMatchStatus(
                         reinterpret_cast<PRESPsWriter *>(userWriter), &s, 0, worker));
        return s;
    }
    /* The peer's samples of our history, 101 to 103, in their order. */
    std::vector<uint32_t> historyAtThePeer()
    {
        std::vector<uint32_t> got;
        for (uint32_t v : peerSamples()) {
            if (v >= 101 && v <= 103) got.push_back(v);
        }
        return got;
    }
};

TEST_F(InteropRejoinTest, APeerLeavingInGoodOrderGoesAtOnceAndTheNextOneGetsTheHistory)
{
    LogCapture log;
    verboseOnRequest();
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    for (uint32_t v = 101; v <= 103; ++v) ASSERT_NO_FATAL_FAILURE(writeOurs(v));
    const std::vector<uint32_t> history = {101, 102, 103};

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("peer " + std::to_string(round + 1));
        const std::string before = peerPrefix;
        ASSERT_NO_FATAL_FAILURE(startPeer("T"));
        ASSERT_NE(before, peerPrefix);
        EXPECT_FALSE(peer.waitForPrefix("sample 103", 10s).empty()) << peer.text();
        EXPECT_EQ(history, historyAtThePeer()) << peer.text();
        std::vector<uint32_t> taken;
        bool fromPeer = false;
        ASSERT_NO_FATAL_FAILURE(peerWritesUntil(
            &taken,
            [](const std::vector<uint32_t> &t) {
                return std::any_of(t.begin(), t.end(), [](uint32_t v) { return v < 100; });
            },
            &fromPeer));
        EXPECT_TRUE(fromPeer) << peer.text();
        /* the peer's reader among our writer's matches (with our own) */
        const int32_t withPeer = writerMatches().currentCount;
        EXPECT_GE(withPeer, 1);
        const PRESLivelinessChangedStatus alive = readerLiveliness();

        /* the peer ends its participant (end of input) and says so */
        const auto left = std::chrono::steady_clock::now();
        EXPECT_EQ(0, peer.wait(10s));
        EXPECT_TRUE(eventually([&] { return peerEndpointOids().empty(); }, 5s)) << peerOidText();
        EXPECT_LT(std::chrono::steady_clock::now() - left, 5s) << "not its 10 s lease";
        EXPECT_TRUE(eventually([&] { return writerMatches().currentCount == withPeer - 1; }, 5s))
            << writerMatches().currentCount << " of " << withPeer;
        const PRESLivelinessChangedStatus gone = readerLiveliness();
        EXPECT_EQ(alive.aliveCount - 1, gone.aliveCount);
        EXPECT_EQ(alive.notAliveCount, gone.notAliveCount) << "gone, not lost";
    }
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

}  // namespace
