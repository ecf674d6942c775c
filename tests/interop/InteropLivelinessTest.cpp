/* Interoperation with the independent peer (InteropDiscoveryFixture.h): writer
 * liveliness and deadlines across. An automatic writer's liveliness stays
 * asserted on the other side while its participant runs, without writes;
 * a writer whose process is killed is found not alive once its lease
 * passes, before its participant's lease; a writer that stops
 * writing misses its deadline on both sides, the reader's requested and
 * the writer's offered. */
#include "InteropDiscoveryFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

JIXNtpTime millis(uint32_t ms)
{
    return {static_cast<int32_t>(ms / 1000), JIXNtpTime_fracFromNanosec((ms % 1000) * 1000000u)};
}

/* The peer's writer offers an automatic lease and a deadline (its reader
 * requests the same); ours offer and request what the test sets. */
class InteropLivelinessTest : public InteropDiscoveryTest {
protected:
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        p->liveliness.kind = 0;
        p->liveliness.leaseDuration = writerLease;
        p->deadline = writerDeadline;
    }
    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        p->liveliness.kind = 0;
        p->liveliness.leaseDuration = readerLease;
        p->deadline = readerDeadline;
    }

    int32_t requestedDeadlineMissed()
    {
        PRESDeadlineMissedStatus s = {};
        EXPECT_EQ(1, PRESPsReader_getRequestedDeadlineMissedStatus(
                         reinterpret_cast<PRESPsReader *>(userReader), &s, 0, worker));
        return s.totalCount;
    }
    int32_t offeredDeadlineMissed()
    {
        PRESDeadlineMissedStatus s = {};
        EXPECT_EQ(1, PRESPsWriter_getOfferedDeadlineMissedStatus(
                         reinterpret_cast<PRESPsWriter *>(userWriter), &s, 0, worker));
        return s.totalCount;
    }
    /* The last "<prefix> ..." line of the peer's, its words after prefix. */
    std::string lastPeerLine(const std::string &prefix)
    {
        std::string found;
        std::istringstream in(peer.text());
        for (std::string l; std::getline(in, l);) {
            if (l.compare(0, prefix.size(), prefix) == 0) found = l.substr(prefix.size());
        }
        return found;
    }
    /* The peer's liveliness lines, one a line. */
    std::string peerLivelinessLines()
    {
        std::string found;
        std::istringstream in(peer.text());
        for (std::string l; std::getline(in, l);) {
            if (l.compare(0, 11, "liveliness ") == 0) found += l + "\n";
        }
        return found;
    }

    JIXNtpTime writerLease = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    JIXNtpTime readerLease = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    JIXNtpTime writerDeadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    JIXNtpTime readerDeadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
};

/* The peer's automatic writer (lease 2 s) stays alive at our reader
 * (lease 3 s) for 4 s without writing, while the peer announces its
 * participant each second (resending its announcement under one sequence
 * number); killed, it is not alive within 8 s, before the peer
 * participant's 10 s lease would remove it (that would leave it neither
 * alive nor not alive). Our writer
 * (no lease) matches neither reader: the pair is the peer's writer and
 * our reader alone. */
TEST_F(InteropLivelinessTest, ThePeersAutomaticWriterStaysAliveAndIsLostWhenKilled)
{
    LogCapture log;
    verboseOnRequest();
    readerLease = millis(3000);
    peerOptions = {"lease=2000"};
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    std::vector<uint32_t> taken;
    bool fromPeer = false;
    ASSERT_NO_FATAL_FAILURE(peerWritesUntil(
        &taken, [](const std::vector<uint32_t> &t) { return !t.empty(); }, &fromPeer));
    ASSERT_TRUE(fromPeer) << peer.text();
    ASSERT_TRUE(eventually([&] { return readerLiveliness().aliveCount == 1; }, 5s));

    /* no writes for 4 s: still alive (the peer asserts it) */
    const auto quiet = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < quiet) {
        const PRESLivelinessChangedStatus s = readerLiveliness();
        ASSERT_EQ(1, s.aliveCount) << "the peer's writer lost while its process runs";
        ASSERT_EQ(0, s.notAliveCount);
        usleep(100000);
    }

    const auto killed = std::chrono::steady_clock::now();
    peer.stop(SIGKILL);
    EXPECT_TRUE(eventually(
        [&] {
            const PRESLivelinessChangedStatus s = readerLiveliness();
            return s.aliveCount == 0 && s.notAliveCount == 1;
        },
        9s))
        << readerLiveliness().aliveCount << " alive, " << readerLiveliness().notAliveCount
        << " not";
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 9s);
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

/* Our automatic writer (lease 2.5 s) stays alive at the peer's reader
 * (lease 3 s) for 4 s without writing: the peer's reader never counts it
 * not alive. (The assembly has no inter-participant channel: what
 * asserts the writer is our participant's announcement each second.) */
TEST_F(InteropLivelinessTest, OurAutomaticWriterStaysAliveAtThePeer)
{
    LogCapture log;
    verboseOnRequest();
    writerLease = millis(2500);
    peerOptions = {"lease=3000"};
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(matchBothWays(&taken));
    ASSERT_FALSE(
        peer.waitFor([](const std::string &l) { return l == "liveliness 2 0"; }, 5s).empty())
        << peer.text();
    usleep(4000000); /* the span the writer is to stay alive, not a wait for an event */
    EXPECT_EQ("2 0", lastPeerLine("liveliness ")) << peerLivelinessLines();
    EXPECT_EQ(std::string::npos, peerLivelinessLines().find(" 1\n")) << peerLivelinessLines();
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

/* Deadlines each way: the writer offers 500 ms, the reader requests
 * 1 s; one sample, then silence: the reader's requested deadline and the
 * writer's offered deadline are missed within 3 s, on both sides. */
TEST_F(InteropLivelinessTest, ASilentWriterMissesItsDeadlineOnBothSides)
{
    LogCapture log;
    verboseOnRequest();
    writerDeadline = millis(500);
    readerDeadline = millis(1000);
    /* the peer offers 500 ms and requests 1 s: two peers' options are one
     * value, so its reader requests what its writer offers, 1 s, and our
     * writer offers 500 ms to it */
    peerOptions = {"deadline=1000"};
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(matchBothWays(&taken));
    const int32_t ours = requestedDeadlineMissed(), offered = offeredDeadlineMissed();
    /* the peer's writer, silent: our reader misses it */
    EXPECT_TRUE(eventually([&] { return requestedDeadlineMissed() > ours; }, 3s))
        << requestedDeadlineMissed();
    /* ours, silent: the peer's reader misses it, and our writer its offer */
    EXPECT_FALSE(peer.waitForPrefix("requested deadline missed", 3s).empty()) << peer.text();
    EXPECT_TRUE(eventually([&] { return offeredDeadlineMissed() > offered; }, 3s))
        << offeredDeadlineMissed();
    EXPECT_FALSE(peer.waitForPrefix("offered deadline missed", 3s).empty()) << peer.text();
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

}  // namespace
