/* The seeded lossy UDPv4 wrapper of the test support, alone: its decisions
 * replay under a seed, what it puts on the wire reaches a socket on
 * 127.0.0.1 (dropped, duplicated, reordered and delayed as counted), held
 * datagrams go out before their send resource is destroyed, and its
 * capture reads back in tshark. */
#include "support/LossyTransport.h"

#include "support/LoopbackDatagrams.h"
#include "support/PcapWriter.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using jixtest::LossyCounts;
using jixtest::LossySettings;

/* A receiving socket on 127.0.0.1 and the lossy transport sending to it
 * through one send resource. */
class LossyTransportTest : public ::testing::Test {
protected:
    // The transport closes while rx is still open, so datagrams it sends on the way out still have
    // a bound receiver.
    void TearDown() override
    {
        close();
        // The qualified name is needed because the fixture's own close() hides the system call.
        if (rx >= 0) ::close(rx);
    }

    // Starts a new transport with the given settings but keeps the receiving socket, and so the
    // port, from an earlier call. Call close() before opening again, or the previous plugin is
    // lost. An ASSERT here only returns from open, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void open(const LossySettings &s)
    {
        if (rx < 0) {
            rx = socket(AF_INET, SOCK_DGRAM, 0);
            ASSERT_GE(rx, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            // sin_port stays 0, so the system picks a free port, which getsockname then reads
            // back.
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(0, bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof a));
            socklen_t l = sizeof a;
            ASSERT_EQ(0, getsockname(rx, reinterpret_cast<sockaddr *>(&a), &l));
            port = ntohs(a.sin_port);
        }
        /* No ping: the transport's own ping bypasses the loss. */
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        up.send_ping = 0;
        lossy = jixtest::LossyTransport_new(s, &up);
        ASSERT_NE(nullptr, lossy);
        std::memset(&address, 0, sizeof address);
        // The IPv4 address occupies the last four of the address octets: 127 at 12 and 1 at 15,
        // with 13 and 14 zeroed by the memset, give 127.0.0.1.
        address.network_ordered_value[12] = 127;
        address.network_ordered_value[15] = 1;
        ASSERT_EQ(1, lossy->create_sendresource_srEA(lossy, &resource, &address, port, 0));
        haveResource = true;
    }
    // Destroys the send resource before the plugin it belongs to. Repeated calls do nothing, so a
    // test may close early and TearDown can still call it; haveResource covers a test that
    // destroyed the resource itself.
    void close()
    {
        if (lossy == nullptr) return;
        if (haveResource) lossy->destroy_sendresource_srEA(lossy, &resource);
        haveResource = false;
        lossy->delete_cEA(lossy, nullptr);
        lossy = nullptr;
    }

    /* Sends datagram i: its number in four octets, then filler. */
    void send(uint32_t i, const std::string &extra = std::string())
    {
        std::string octets(reinterpret_cast<const char *>(&i), 4);
        octets += extra;
        // The number is split over two buffers, two octets and then the rest, so each send also
        // exercises gathering. Without filler the second buffer holds the other 2 of the 4 octets.
        const VEXA_Transport_Buffer b[2] = {{2, &octets[0]},
                                            {static_cast<int32_t>(octets.size() - 2), &octets[2]}};
        ASSERT_EQ(1, lossy->send(lossy, &resource, &address, port, 0, b, 2, nullptr));
    }
    /* The numbers received until the socket stays quiet for quietMs. */
    std::vector<uint32_t> drain(int quietMs = 50)
    {
        std::vector<uint32_t> out;
        char buffer[65536];
        pollfd p = {rx, POLLIN, 0};
        // The quiet time starts anew with every datagram, so the loop ends only after a gap of
        // quietMs, not after a fixed total.
        while (poll(&p, 1, quietMs) > 0) {
            const ssize_t n = recv(rx, buffer, sizeof buffer, 0);
            // Anything shorter than the four-octet number is ignored.
            if (n >= 4) {
                uint32_t i = 0;
                std::memcpy(&i, buffer, 4);
                out.push_back(i);
            }
        }
        return out;
    }
    /* Sends 0 .. n-1 in batches the socket buffer takes, draining after
     * each batch; then flushes what is held or delayed. */
    std::vector<uint32_t> run(uint32_t n)
    {
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < n; ++i) {
            send(i);
            // Draining after sends 50, 100 and so on keeps the socket buffer from filling, which
            // would lose datagrams that the transport counts as sent.
            if (i % 50 == 49) {
                const std::vector<uint32_t> part = drain(5);
                got.insert(got.end(), part.begin(), part.end());
            }
        }
        jixtest::LossyTransport_flush(lossy);
        const std::vector<uint32_t> rest = drain();
        got.insert(got.end(), rest.begin(), rest.end());
        return got;
    }

    int rx = -1;
    uint32_t port = 0;
    VEXA_Transport_Plugin *lossy = nullptr;
    VEXA_Transport_Address address;
    VEXA_Transport_SendResource_t resource = {};
    bool haveResource = false;
};

// With default settings the wrapper must be a plain pass-through: the class and name of the
// transport it wraps, and 20 sends giving 20 datagrams in order.
TEST_F(LossyTransportTest, PresentsTheUdpv4ClassAndName)
{
    ASSERT_NO_FATAL_FAILURE(open(LossySettings()));
    EXPECT_EQ(VEXA_TRANSPORT_CLASSID_UDPv4, lossy->property->classid);
    EXPECT_STREQ(jixtest::LossyTransport_base(lossy)->get_class_name_cEA(
                     jixtest::LossyTransport_base(lossy)),
                 lossy->get_class_name_cEA(lossy));
    const std::vector<uint32_t> got = run(20);
    std::vector<uint32_t> all(20);
    for (uint32_t i = 0; i < 20; ++i) all[i] = i;
    EXPECT_EQ(all, got) << "no rate: every datagram once, in order";
    const LossyCounts c = jixtest::LossyTransport_counts(lossy);
    EXPECT_EQ(20u, c.sends);
    EXPECT_EQ(20u, c.onWire);
}

// Runs every rate and seed twice on fresh transports and compares the numbers that arrive, not
// just how many.
TEST_F(LossyTransportTest, LossRatesReplayUnderTheirSeed)
{
    struct Case {
        int percent;
        uint64_t seed;
    };
    for (const Case &k : std::vector<Case>{{10, 1}, {10, 7}, {20, 2}, {20, 8}, {30, 3}, {30, 9}}) {
        LossySettings s;
        s.seed = k.seed;
        s.dropPercent = k.percent;
        const std::string what =
            "drop " + std::to_string(k.percent) + "%, seed " + std::to_string(k.seed);
        std::vector<uint32_t> first;
        LossyCounts counts[2];
        for (int round = 0; round < 2; ++round) {
            ASSERT_NO_FATAL_FAILURE(open(s));
            const std::vector<uint32_t> got = run(1000);
            // The counts live in the transport, so they must be read before close() deletes it.
            counts[round] = jixtest::LossyTransport_counts(lossy);
            close();
            // Every datagram put on the wire must have arrived; a loss outside the wrapper would
            // make the comparison of the two rounds meaningless.
            EXPECT_EQ(counts[round].onWire, got.size()) << what;
            if (round == 0) {
                first = got;
            } else {
                EXPECT_EQ(first, got) << what << ": the same numbers arrive again";
            }
        }
        EXPECT_EQ(counts[0].dropped, counts[1].dropped) << what;
        EXPECT_EQ(1000u, counts[0].dropped + counts[0].onWire) << what;
        // Out of 1000 sends, dropped / 10 is the percentage: 104 dropped gives 10.4. At a rate of
        // 10 the margin of 4.5 accepts 55 to 145 drops.
        const double rate = counts[0].dropped / 10.0;
        EXPECT_NEAR(k.percent, rate, 4.5) << what;
    }
    /* Another seed drops other numbers. */
    std::vector<uint32_t> bySeed[2];
    for (int i = 0; i < 2; ++i) {
        LossySettings s;
        s.seed = 100 + i;
        s.dropPercent = 30;
        ASSERT_NO_FATAL_FAILURE(open(s));
        bySeed[i] = run(200);
        close();
    }
    EXPECT_NE(bySeed[0], bySeed[1]);
}

// Uses all four effects at once and checks the wrapper's counts against what the socket received,
// then repeats the seed.
TEST_F(LossyTransportTest, DuplicatesReordersAndDelaysWhatItSends)
{
    LossySettings s;
    s.seed = 42;
    s.dropPercent = 10;
    s.duplicatePercent = 10;
    s.reorderPercent = 10;
    s.delayPercent = 10;
    s.delayMax = std::chrono::microseconds(3000);
    s.holdMax = std::chrono::microseconds(5000);
    ASSERT_NO_FATAL_FAILURE(open(s));
    const uint32_t n = 600;
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < n; ++i) {
        send(i);
        if (i % 50 == 49) {
            const std::vector<uint32_t> part = drain(5);
            got.insert(got.end(), part.begin(), part.end());
        }
    }
    /* No flush: the timer thread sends the delayed and the last held. */
    const auto end = std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(5));
    // Leaves the loop once the wire count balances and the socket has delivered that many. For
    // example, 60 dropped and 55 duplicated of 600 sends must give 600 - 60 + 55 = 595. The scaled
    // deadline stops a failing run from looping forever; the checks below then report it.
    for (;;) {
        const std::vector<uint32_t> part = drain(20);
        got.insert(got.end(), part.begin(), part.end());
        const LossyCounts c = jixtest::LossyTransport_counts(lossy);
        if (c.onWire == c.sends - c.dropped + c.duplicated && got.size() >= c.onWire) break;
        if (std::chrono::steady_clock::now() > end) break;
    }
    const LossyCounts c = jixtest::LossyTransport_counts(lossy);
    const std::string seed = jixtest::LossyTransport_describe(lossy);
    EXPECT_EQ(n, c.sends);
    EXPECT_EQ(c.sends - c.dropped + c.duplicated, c.onWire) << seed << ": nothing left pending";
    EXPECT_EQ(c.onWire, got.size()) << seed;
    // Each effect is set to 10 percent; the bounds accept more than 30 and fewer than 120 of the
    // 600, which is 5 to 20 percent.
    for (uint64_t v : {c.dropped, c.duplicated, c.reordered, c.delayed}) {
        EXPECT_GT(v, n / 20) << seed;
        EXPECT_LT(v, n / 5) << seed;
    }
    std::map<uint32_t, int> seen;
    for (uint32_t i : got) ++seen[i];
    uint64_t twice = 0;
    for (const auto &e : seen) {
        // A number may arrive twice at most, so the numbers seen twice equal the duplicates
        // counted, and the numbers missing equal the drops.
        EXPECT_LE(e.second, 2) << seed << ": number " << e.first;
        if (e.second == 2) ++twice;
    }
    EXPECT_EQ(c.duplicated, twice) << seed;
    EXPECT_EQ(c.dropped, n - seen.size()) << seed;
    size_t inversions = 0;
    // Counts places where a number is smaller than the one just before it: 0 2 1 3 has one. Two
    // late datagrams side by side, as in 0 3 1 2, also make only one, so the bound below asks for
    // just half the reordered count.
    for (size_t i = 1; i < got.size(); ++i) inversions += got[i] < got[i - 1];
    EXPECT_GE(inversions, c.reordered / 2) << seed << ": held and delayed ones arrive late";

    /* The same seed takes the same decisions. */
    close();
    ASSERT_NO_FATAL_FAILURE(open(s));
    // Nothing is drained during this second pass because only the transport's counts are compared;
    // losing datagrams at a full socket buffer does not matter here.
    for (uint32_t i = 0; i < n; ++i) send(i);
    jixtest::LossyTransport_flush(lossy);
    const LossyCounts again = jixtest::LossyTransport_counts(lossy);
    EXPECT_EQ(c.dropped, again.dropped);
    EXPECT_EQ(c.duplicated, again.duplicated);
    EXPECT_EQ(c.reordered, again.reordered);
    EXPECT_EQ(c.delayed, again.delayed);
    drain(5);
}

// Destroying a send resource must first send everything still waiting for it, whether delayed or
// held.
TEST_F(LossyTransportTest, PendingDatagramsLeaveBeforeTheirResourceGoes)
{
    LossySettings s;
    s.delayPercent = 50;
    s.reorderPercent = 100; /* every other one held, none ever released by a later one */
    // The limits of 60 s lie far beyond the test's short drains, so it is the destruction, not a
    // timer, that is meant to release the datagrams.
    s.delayMax = std::chrono::microseconds(60 * 1000 * 1000);
    s.holdMax = std::chrono::microseconds(60 * 1000 * 1000);
    ASSERT_NO_FATAL_FAILURE(open(s));
    for (uint32_t i = 0; i < 10; ++i) send(i);
    EXPECT_TRUE(drain(20).empty()) << "all wait";
    lossy->destroy_sendresource_srEA(lossy, &resource);
    // Tells close() that the resource is already gone, so it is not destroyed a second time.
    haveResource = false;
    std::vector<uint32_t> got = drain();
    // Only completeness matters, so the release order is sorted away before comparing with 0 to 9.
    std::sort(got.begin(), got.end());
    std::vector<uint32_t> all(10);
    for (uint32_t i = 0; i < 10; ++i) all[i] = i;
    EXPECT_EQ(all, got);
    // The counts can still be read because the plugin itself lives on until close().
    EXPECT_EQ(10u, jixtest::LossyTransport_counts(lossy).onWire);
}

TEST_F(LossyTransportTest, CaptureReadsBackInTshark)
{
    // The process id in the name keeps test processes running side by side from writing to the
    // same capture.
    const std::string path = ::testing::TempDir() + "lossy_" + std::to_string(getpid()) + ".pcap";
    LossySettings s;
    s.seed = 5;
    s.dropPercent = 20;
    s.duplicatePercent = 20;
    s.reorderPercent = 20;
    s.pcapPath = path;
    ASSERT_NO_FATAL_FAILURE(open(s));
    /* Each datagram an RTPS message: the header, then an INFO_TS. */
    for (uint32_t i = 0; i < 40; ++i) {
        // The lengths are given explicitly because the data contains NUL octets, at which a string
        // built from the literal alone would end.
        std::string m = std::string("RTPS\x02\x01\x01\x77", 8);
        m += std::string("\0\0\0\x11\0\0\0\x22\0\0\0\x33", 12);
        // The last two octets are the submessage length, 8 in little-endian order, and must match
        // the 4 + 4 octets appended next; otherwise tshark would report the message as malformed.
        m += std::string("\x09\x01\x08\x00", 4);
        m.append(reinterpret_cast<const char *>(&i), 4);
        m += std::string(4, '\0');
        const VEXA_Transport_Buffer b = {static_cast<int32_t>(m.size()), &m[0]};
        ASSERT_EQ(1, lossy->send(lossy, &resource, &address, port, 0, &b, 1, nullptr));
    }
    jixtest::LossyTransport_flush(lossy);
    // Read before close(), which deletes the transport, and after the flush, so that held
    // datagrams are included.
    const LossyCounts c = jixtest::LossyTransport_counts(lossy);
    drain(5);
    close(); /* closes the capture */
    if (!tsharkAvailable()) {
        std::remove(path.c_str());
        GTEST_SKIP() << "tshark is not installed";
    }
    int status = -1;
    const std::string ports = tsharkRun(path, "-Y rtps -T fields -e udp.dstport", &status);
    EXPECT_EQ(0, status);
    size_t frames = 0;
    // Each RTPS frame prints its destination port, so occurrences of the port are frames.
    // Duplicates count separately and drops not at all, which is why the total is compared with
    // onWire and not with 40.
    for (size_t at = 0; (at = ports.find(std::to_string(port), at)) != std::string::npos; ++at) {
        ++frames;
    }
    EXPECT_EQ(c.onWire, frames) << ports;
    // These filters print only matching frames, so empty output means that tshark found no
    // malformed frame and, below, no error.
    EXPECT_EQ("", tsharkRun(path, "-Y _ws.malformed", &status));
    EXPECT_EQ("", tsharkRun(path, "-Y _ws.expert.severity==error", &status));
    std::remove(path.c_str());
}

}  // namespace
