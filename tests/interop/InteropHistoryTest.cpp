/* Interoperation with the independent peer (InteropDiscoveryFixture.h): the
 * history a transient-local late joiner gets. A keep-last writer's late
 * joiner gets only the last depth samples, each way; a keep-last reader
 * of ours that joins a keep-all writer late holds only the last depth of
 * what it got. The side that writes first runs alone until its samples
 * are written, so the other side is a late joiner by construction.
 * Then a keep-last 2 writer's burst over our lossy transport, each way:
 * what the writer replaced before it was repaired is given up, never
 * stalls the reader, and the reader gets the last sample. */
#include "InteropDiscoveryFixture.h"

#include "presentation/TwoParticipantFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

/* Who writes before the other side runs, the depths, and what the late
 * side ends up with. Depth 0 is keep-all. */
struct LateJoinerCase {
    const char *name;
    bool oursFirst;          /* our writer writes 101..110 first, else the peer's 1..10 */
    int32_t ourWriterDepth;  /* our writer's keep-last depth */
    int32_t ourReaderDepth;  /* our reader's keep-last depth */
    int32_t peerDepth;       /* the peer's writer's (and its reader's) keep-last depth */
    std::vector<uint32_t> lateGets;
};

class InteropLateJoinerHistoryTest : public InteropDiscoveryTest,
                                     public ::testing::WithParamInterface<LateJoinerCase> {
protected:
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        setDepth(&p->history, &p->resourceLimits, GetParam().ourWriterDepth);
    }
    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        setDepth(&p->history, &p->resourceLimits, GetParam().ourReaderDepth);
    }
    /* Keep-last depth (keep-all for 0), room for 64 samples either way. */
    static void setDepth(PRESPsHistoryQos *h, PRESPsResourceLimitsQos *limits, int32_t depth)
    {
        *h = depth > 0 ? PRESPsHistoryQos{0, 0, depth} : PRESPsHistoryQos{1, 1, 1};
        *limits = {64, 2048, -1, 1, 4, -1, 2048, 1};
    }

    /* The values our reader holds, read without taking them. */
    std::vector<uint32_t> heldValues()
    {
        std::vector<uint32_t> values;
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, infoCount = 0, reason = 0;
        PRESPsReader *reader = reinterpret_cast<PRESPsReader *>(userReader);
        if (PRESPsReader_readOrTakeI(reader, &reason, &samples, &count, &infos, &infoCount, 0, -1,
                                     -1, -1, -1, -1, -1, nullptr, worker) != 1) {
            return values;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (infos[i]->validData) values.push_back(*static_cast<uint32_t *>(samples[i]));
        }
        if (count > 0) PRESPsReader_finish(reader, samples, count, infos, infoCount, 0, worker);
        return values;
    }
};

/* The late side gets exactly the last depth samples, in order, once. */
TEST_P(InteropLateJoinerHistoryTest, ALateJoinerGetsTheLastDepthSamples)
{
    const LateJoinerCase &c = GetParam();
    LogCapture log;
    verboseOnRequest();
    ourWriterDurability = ourReaderDurability = 1;
    peerOptions = {"writer-transient-local", "reader-transient-local"};
    if (c.peerDepth > 0) peerOptions.push_back("keep-last=" + std::to_string(c.peerDepth));
    if (c.oursFirst) {
        ASSERT_NO_FATAL_FAILURE(enableParticipant());
        ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
        for (uint32_t v = 101; v <= 110; ++v) ASSERT_NO_FATAL_FAILURE(writeOurs(v));
        ASSERT_NO_FATAL_FAILURE(startPeer("T"));
        const std::string last = "sample " + std::to_string(c.lateGets.back());
        EXPECT_FALSE(peer.waitForPrefix(last, 10s).empty()) << peer.text();
        /* the peer's reader matched ours before the wait ended: anything
         * beyond the history would have come with it */
        ASSERT_FALSE(peer.waitFor([](const std::string &l) { return l == "publication matched 2"; },
                                  5s)
                         .empty())
            << peer.text();
        usleep(300000);
        std::vector<uint32_t> got;
        for (uint32_t v : peerSamples()) {
            if (v > 100) got.push_back(v);
        }
        EXPECT_EQ(c.lateGets, got) << peer.text();
    } else {
        ASSERT_NO_FATAL_FAILURE(startPeer("T"));
        ASSERT_TRUE(peer.send("burst 1 10"));
        ASSERT_FALSE(peer.waitForPrefix("burst written 10", 5s).empty()) << peer.text();
        ASSERT_NO_FATAL_FAILURE(enableParticipant());
        ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
        /* held, not taken: a keep-last reader keeps what it holds to its
         * depth, whenever we look */
        std::vector<uint32_t> held;
        eventually(
            [&] {
                held = heldValues();
                return !held.empty() && held.back() == 10;
            },
            10s);
        usleep(300000);
        EXPECT_EQ(c.lateGets, heldValues()) << peer.text();
    }
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

INSTANTIATE_TEST_SUITE_P(
    Depths, InteropLateJoinerHistoryTest,
    ::testing::Values(
        LateJoinerCase{"OurKeepLast3WriterToTheLatePeer", true, 3, 0, 0, {108, 109, 110}},
        LateJoinerCase{"OurKeepAllWriterToTheLatePeer",
                       true,
                       0,
                       0,
                       0,
                       {101, 102, 103, 104, 105, 106, 107, 108, 109, 110}},
        LateJoinerCase{"ThePeersKeepLast3WriterToOurLateReader", false, 0, 0, 3, {8, 9, 10}},
        LateJoinerCase{"ThePeersKeepAllWriterToOurLateKeepLast2Reader", false, 0, 2, 0, {9, 10}},
        LateJoinerCase{"ThePeersKeepLast4WriterToOurLateKeepLast2Reader", false, 0, 2, 4, {9, 10}}),
    [](const ::testing::TestParamInfo<LateJoinerCase> &i) { return std::string(i.param.name); });

/* A reliable keep-last 2 writer on each side (the readers keep all),
 * over our lossy transport (its seed in the failure text). */
class InteropKeepLastLossyTest : public InteropDiscoveryTest {
protected:
    InteropKeepLastLossyTest() { peerOptions = {"keep-last=2"}; }
    void installTransports() override
    {
        lossy.seed = 132;
        lossy.dropPercent = 15;
        lossy.duplicatePercent = 5;
        lossy.reorderPercent = 10;
        twoparticipants::installLossyUdp(configurator, &udp, lossy, worker);
    }
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        p->history = {0, 0, 2};
        p->resourceLimits = {64, 2048, -1, 1, 4, -1, 2048, 1};
    }
    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        p->history = {1, 1, 1};
        p->resourceLimits = {64, 2048, -1, 1, 4, -1, 2048, 1};
    }
    /* Strictly increasing values of [from, from + count) ending with the
     * last one: what a keep-last reader may get of a burst. */
    static std::string faultsOf(const std::vector<uint32_t> &got, uint32_t from, uint32_t count)
    {
        std::string faults;
        uint32_t previous = 0;
        bool first = true;
        for (uint32_t v : got) {
            if (v < from || v >= from + count) continue;
            if (!first && v <= previous) faults += std::to_string(v) + " after " +
                                                   std::to_string(previous) + "; ";
            previous = v;
            first = false;
        }
        if (first || previous != from + count - 1) faults += "the last never came";
        return faults;
    }
    jixtest::LossySettings lossy;
};

/* 300 samples in a burst each way: each reader gets an increasing run of
 * them ending with the last, and once that came nothing more of the burst
 * follows. */
TEST_F(InteropKeepLastLossyTest, AKeepLastBurstAcrossLossEndsWithItsLastSampleEachWay)
{
    LogCapture log;
    verboseOnRequest();
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(matchBothWays(&taken));
    const uint32_t n = 300;

    /* the peer's */
    taken.clear();
    ASSERT_TRUE(peer.send("burst 1000 " + std::to_string(n)));
    eventually(
        [&] {
            takeArrived(&taken);
            return std::find(taken.begin(), taken.end(), 1000 + n - 1) != taken.end();
        },
        20s);
    usleep(500000);
    takeArrived(&taken);
    EXPECT_EQ("", faultsOf(taken, 1000, n)) << jixtest::LossyTransport_describe(udp);

    /* ours */
    for (uint32_t v = 0; v < n; ++v) ASSERT_NO_FATAL_FAILURE(writeOurs(2000 + v));
    EXPECT_FALSE(
        peer.waitFor(
                [&](const std::string &l) { return l == "sample " + std::to_string(2000 + n - 1); },
                20s)
            .empty())
        << jixtest::LossyTransport_describe(udp);
    usleep(500000);
    EXPECT_EQ("", faultsOf(peerSamples(), 2000, n)) << jixtest::LossyTransport_describe(udp);
    EXPECT_GT(jixtest::LossyTransport_counts(udp).dropped, 0u);
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_EQ(0, endCaptureDecoded());
}

}  // namespace
