/* Endpoint discovery between two participants in one process over the
 * seeded lossy transport (TwoParticipantEndpointDiscoveryFixture.h): the
 * exchange survives loss and its captures decode, and many endpoints are
 * discovered, matched and forgotten once each. */
#include "TwoParticipantEndpointDiscoveryFixture.h"

#include <gtest/gtest.h>

namespace {

TEST_F(TwoParticipantEndpointDiscoveryLossy, TheExchangeSurvivesLossAndDecodes)
{
    SCOPED_TRACE(seeds());
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(exchangeOneSample(0x10551055u, log));
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
    a->settleEvents();
    b->settleEvents();

    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    const std::string &pub = pcap[0]; /* a: the writer's side */
    const std::string &sub = pcap[1]; /* b: the reader's side */
    /* each side's announcement: topic, type, the endpoint's GUID */
    struct Announced {
        const std::string *path;
        const char *announcer;
        const char *host;
        const char *entity;
    } const announcements[] = {
        {&pub, "0x000003c2", "0x7f000011", "0x80000003"},
        {&sub, "0x000004c2", "0x7f000012", "0x80000004"},
    };
    for (const Announced &e : announcements) {
        const std::string decoded =
            fields(*e.path, std::string("rtps.sm.wrEntityId == ") + e.announcer +
                                " && rtps.param.topicName",
                   "-e rtps.param.topicName -e rtps.param.typeName -e rtps.param.guid.hostId "
                   "-e rtps.param.guid.entityId");
        EXPECT_NE(std::string::npos, decoded.find("A\tT\t")) << decoded;
        EXPECT_NE(std::string::npos, decoded.find(e.host)) << decoded;
        EXPECT_NE(std::string::npos, decoded.find(e.entity)) << decoded;
    }
    struct Expected {
        const std::string *path;
        const char *filter;
    } const expected[] = {
        /* SEDP heartbeats and the other side's acknowledgments */
        {&pub, "rtps.sm.id == 0x07 && rtps.sm.wrEntityId == 0x000003c2"},
        {&sub, "rtps.sm.id == 0x06 && rtps.sm.wrEntityId == 0x000003c2 && "
               "rtps.sm.rdEntityId == 0x000003c7"},
        {&sub, "rtps.sm.id == 0x07 && rtps.sm.wrEntityId == 0x000004c2"},
        {&pub, "rtps.sm.id == 0x06 && rtps.sm.wrEntityId == 0x000004c2 && "
               "rtps.sm.rdEntityId == 0x000004c7"},
        /* the user pair: DATA from the writer, heartbeats, acknowledgments */
        {&pub, "rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x80000003"},
        {&pub, "rtps.sm.id == 0x07 && rtps.sm.wrEntityId == 0x80000003"},
        {&sub, "rtps.sm.id == 0x06 && rtps.sm.wrEntityId == 0x80000003 && "
               "rtps.sm.rdEntityId == 0x80000004"},
    };
    /* Under loss a row may still be missing when the sample is taken (an
     * acknowledgment dropped, its heartbeat not yet repeated): a reliable
     * writer heartbeats until it is acknowledged, so each row comes. */
    for (const Expected &e : expected) {
        EXPECT_TRUE(within(patience, [&] {
            return !fields(*e.path, e.filter, "-e frame.number").empty();
        })) << e.filter;
    }
    for (const std::string &path : pcap) {
        int status = -1;
        EXPECT_EQ("", tsharkRun(path, "-Y '_ws.malformed || _ws.expert.severity == error'",
                                &status))
            << path;
        EXPECT_EQ(0, status) << path;
    }
}

}  // namespace

/* Fifty reliable writers of a and fifty readers of b, each announced
 * with the TypeObject of a structure of fifty members, over the seeded
 * lossy transport: every one is discovered on the other side and each
 * writer matched with each reader; then every other one is deleted and
 * twenty-five more are made, and the other side's records come to hold
 * exactly the endpoints that live, the matches with them and no more.
 * The builtin endpoints' defaults hold as many announcements as there
 * are endpoints. The times taken are printed (the announcers heartbeat
 * every three seconds). */
class TwoParticipantManyEndpointsLossy : public TwoParticipantEndpointDiscoveryLossy {
protected:
    /* a lost announcement waits for the announcer's next heartbeat, three
     * seconds away, and its repair may be lost again */
    void SetUp() override
    {
        TwoParticipantEndpointDiscoveryLossy::SetUp();
        patience = std::chrono::milliseconds(60000);
    }
    void configure(Side *side, int index) override
    {
        TwoParticipantEndpointDiscoveryLossy::configure(side, index);
        TcTestPtr tc(tcTestNew(JIX_CDR_TK_STRUCT, "geo::Wide"));
        for (int i = 0; i < 50; ++i) {
            const std::string name = "member_" + std::to_string(i);
            tcTestAddMember(tc.get(), name.c_str(), &JIXCdr_g_tc_long, 0);
        }
        side->typeCode = std::move(tc);
    }
    static uint32_t writerOid(int i)
    {
        return ((0x800000u + static_cast<uint32_t>(i)) << 8) | 0x03u;
    }
    static uint32_t readerOid(int i)
    {
        return ((0x800000u + static_cast<uint32_t>(i)) << 8) | 0x04u;
    }
    /* The user endpoints of owner's that side holds records of. */
    static size_t userRemotesOf(Side *side, const Side *owner)
    {
        const MIGRtpsGuid p = prefixOf(owner->participant);
        size_t n = 0;
        for (const MIGRtpsGuid &g : side->remoteEndpoints()) {
            n += std::memcmp(&g, &p, 12) == 0 && (g.objectId & 0xc0u) == 0;
        }
        return n;
    }
    /* Each local endpoint of oids on side has count matches, all active. */
    static bool allMatched(Side *side, const std::vector<uint32_t> &oids, size_t count)
    {
        for (uint32_t oid : oids) {
            const std::vector<Match> m = side->matchesOf(oid);
            if (m.size() != count) return false;
            for (const Match &x : m) {
                if (x.rw.state != PRES_PS_SERVICE_MATCH_STATE_ACTIVE) return false;
            }
        }
        return true;
    }
};

TEST_F(TwoParticipantManyEndpointsLossy, EveryEndpointIsDiscoveredMatchedAndForgottenOnce)
{
    SCOPED_TRACE(seeds());
    constexpr int kCount = 50;
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    std::vector<PRESLocalEndpoint *> writers, readers;
    for (int i = 0; i < kCount; ++i) {
        writers.push_back(a->makeEndpoint(writerOid(i)));
        readers.push_back(b->makeEndpoint(readerOid(i)));
        ASSERT_NE(nullptr, writers.back());
        ASSERT_NE(nullptr, readers.back());
    }
    const MIGRtpsGuid pa = prefixOf(a->participant);
    const MIGRtpsGuid pb = prefixOf(b->participant);
    /* the endpoints of index i below end that live, every other one
     * below from deleted */
    auto expected = [&](int end, int from) {
        std::vector<uint32_t> w, r;
        for (int i = 0; i < end; ++i) {
            if (i < from && i % 2 == 0) continue;
            w.push_back(writerOid(i));
            r.push_back(readerOid(i));
        }
        return std::make_pair(w, r);
    };
    auto heldExactly = [&](const std::vector<uint32_t> &w, const std::vector<uint32_t> &r) {
        if (userRemotesOf(b, a) != w.size() || userRemotesOf(a, b) != r.size()) return false;
        for (uint32_t oid : w) {
            if (!b->hasRemote(pa, oid)) return false;
        }
        for (uint32_t oid : r) {
            if (!a->hasRemote(pb, oid)) return false;
        }
        return allMatched(a, w, r.size()) && allMatched(b, r, w.size());
    };
    auto live = expected(kCount, 0);
    EXPECT_TRUE(within(patience, [&] { return heldExactly(live.first, live.second); }))
        << userRemotesOf(b, a) << " writers at b, " << userRemotesOf(a, b) << " readers at a; "
        << log.text();
    std::printf("%d writers and readers discovered and matched under loss in %lld ms\n", kCount,
                static_cast<long long>(elapsed()));
    for (int i = 0; i < kCount; i += 2) {
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher,
                                                          writers[i], a->worker))
            << reason;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(b->participant, &reason, b->subscriber,
                                                          readers[i], b->worker))
            << reason;
    }
    for (int i = kCount; i < kCount + kCount / 2; ++i) {
        ASSERT_NE(nullptr, a->makeEndpoint(writerOid(i)));
        ASSERT_NE(nullptr, b->makeEndpoint(readerOid(i)));
    }
    live = expected(kCount + kCount / 2, kCount);
    EXPECT_TRUE(within(patience, [&] { return heldExactly(live.first, live.second); }))
        << userRemotesOf(b, a) << " writers at b, " << userRemotesOf(a, b) << " readers at a; "
        << log.text();
    std::printf("half deleted and %d more made, all settled after %lld ms\n", kCount / 2,
                static_cast<long long>(elapsed()));
    a->settleEvents();
    b->settleEvents();
    EXPECT_TRUE(heldExactly(live.first, live.second));
    EXPECT_FALSE(log.contains("!")) << log.text();
}
