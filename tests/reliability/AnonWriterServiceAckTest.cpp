/* ACKNACK answers of the anonymous writer: the requested samples its
 * history holds, GAPs over what it skips, the byte budget, 32 samples per
 * message, the reply destination and hostile bodies. The listener is
 * called directly with the interpreter's submessage context. */
#include "AnonWriterServiceTestSupport.h"

#include "support/LogCapture.h"
#include "support/PcapWriter.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

using namespace anontest;

class AnonWriterAckTest : public AnonWriterFixture {
protected:
    /* A requests-answering writer of history (announceData clear). */
    REDAWeakReference answering(History &h, int ownEntryports = 0)
    {
        COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
        p.announceData = 0;
        p.broadcastPeriod.sec = 0;
        p.ownEntryports = ownEntryports;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        COMMENDWriterHandle handle = {};
        EXPECT_TRUE(anon->table.createWriter(&anon->table, &wr, kOid, &h.listener, nullptr, nullptr,
                                             &handle, &p, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, tableArea, worker));
        const REDASequenceNumber first = {0, h.samples.empty() ? 1 : h.samples.begin()->first};
        const REDASequenceNumber last = {0, h.samples.empty() ? 0 : h.samples.rbegin()->first};
        EXPECT_TRUE(
            anon->table.stateChanged(&anon->table, &wr, &first, &last, &first, &last, worker));
        return wr;
    }
    /* Delivers one ACKNACK with a unicast (and optional multicast) reply
     * address. */
    void acknack(const REDAWeakReference &writer, std::string body, uint8_t flags = 0x1,
                 const uint8_t *unicast = nullptr, uint32_t unicastPort = 7600,
                 const uint8_t *multicast = nullptr, uint32_t multicastPort = 0)
    {
        deliverAcknack(anon, writer, std::move(body), flags, unicast, unicastPort, multicast,
                       multicastPort, worker);
    }
    /* The DATA numbers of each captured datagram, in order. */
    static std::vector<std::vector<uint32_t>> dataNumbers(const std::vector<Datagram> &d)
    {
        std::vector<std::vector<uint32_t>> out;
        for (const Datagram &g : d) {
            std::vector<uint32_t> n;
            for (const Submessage &m : submessagesOf(g.octets)) {
                if (m.id == SM_DATA) n.push_back(le32(m.body, 16));
            }
            out.push_back(n);
        }
        return out;
    }
};

TEST_F(AnonWriterAckTest, AnswersWithinTheBudgetThirtyTwoSamplesPerMessage)
{
    struct Case {
        const char *name;
        int32_t size;
        uint32_t count;
        std::vector<uint32_t> expected;
        std::vector<int> lentAtReturn; /* 32 held at most: given back per message */
    };
    std::vector<int> messages(32, 32);
    messages.resize(40, 40);
    const Case cases[] = {
        {"40 of 10 octets", 10, 40, range(1, 40), messages},
        {"3000 octets: one per answer", 3000, 3, {1}, {2, 2}},
        {"6000 octets: alone above the budget", 6000, 1, {1}, {1}},
    };
    for (const Case &c : cases) {
        History h;
        for (uint32_t i = 1; i <= c.count; ++i) h.hold(i, c.size);
        const REDAWeakReference w = answering(h);
        takeCaptured();
        acknack(w, acknackBody(1, c.count, range(0, c.count - 1)));
        const std::vector<Datagram> d = takeCaptured();
        std::vector<uint32_t> numbers;
        for (const std::vector<uint32_t> &n : dataNumbers(d)) {
            numbers.insert(numbers.end(), n.begin(), n.end());
        }
        EXPECT_EQ(c.expected, numbers) << c.name;
        EXPECT_EQ(c.lentAtReturn, h.lentAtReturn) << c.name;
        for (const Datagram &g : d) EXPECT_EQ(7600u, g.port) << c.name;
        EXPECT_EQ(h.lent, h.returned) << c.name;
        ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker));
    }
}

/* A history that cannot lend another sample beside the ones the answer
 * holds refuses the request: the answer sends what it has, gives its loans
 * back and asks once more, so every requested sample goes (the reader's
 * next request would otherwise meet the same refusal at the same place).
 * A refusal with nothing held sends nothing, as any failed request. When
 * the history says it keeps the sample and only cannot lend it now, the
 * answer ends before it without a failure: what it gathered and its
 * closing HEARTBEAT go, no GAP (the sample is not gone), nothing logged. */
TEST_F(AnonWriterAckTest, ARequestRefusedWhileLoansAreHeldIsAskedAgainAfterSendingThem)
{
    struct Case {
        const char *name;
        int room;
        int32_t refusalFound;
        std::vector<std::vector<uint32_t>> messages;
        bool failureLogged;
        bool heartbeatSent;
    };
    const Case cases[] = {
        {"room for two loans", 2, 0, {{1, 2}, {3, 4}, {5}}, false, true},
        {"room for one loan", 1, 0, {{1}, {2}, {3}, {4}, {5}}, false, true},
        {"no room at all", 0, 0, {}, true, false},
        {"no room, the sample held", 0, COMMEND_WRITER_SAMPLE_HELD, {}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        History h;
        for (uint32_t i = 1; i <= 5; ++i) h.hold(i, 10);
        const REDAWeakReference w = answering(h, 1);
        h.loanRoom = c.room;
        h.refusalFound = c.refusalFound;
        takeCaptured();
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round == 1 ? "first request" : "the request again");
            LogCapture log;
            acknack(w, acknackBody(1, 5, range(0, 4)));
            EXPECT_EQ(c.failureLogged, log.contains("!onDataRequest")) << log.text();
            const std::vector<Datagram> d = takeCaptured();
            int heartbeats = 0, gaps = 0;
            for (const Datagram &g : d) {
                heartbeats += countOf(submessagesOf(g.octets), SM_HEARTBEAT);
                gaps += countOf(submessagesOf(g.octets), SM_GAP);
            }
            EXPECT_EQ(c.heartbeatSent ? 1 : 0, heartbeats);
            EXPECT_EQ(0, gaps);
            std::vector<std::vector<uint32_t>> numbers = dataNumbers(d);
            /* the closing HEARTBEAT's datagram may hold no DATA */
            if (!numbers.empty() && numbers.back().empty()) numbers.pop_back();
            EXPECT_EQ(c.messages, numbers);
            EXPECT_EQ(h.lent, h.returned) << "every loan given back";
        }
        EXPECT_GT(h.refused, 0);
        ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker));
    }
}

/* An answer that fails after it began its message (a sample that fits no
 * message, a refused request) leaves that message unsent; the next answer
 * begins its own, so what goes is one well-formed message holding only
 * what that answer asked for, and nothing of the failed one. */
TEST_F(AnonWriterAckTest, AFailedAnswerLeavesNothingInTheNextOne)
{
    struct Case {
        const char *name;
        int room;
        const char *logged;
    };
    const Case cases[] = {
        {"a sample that fits no message", -1, "!add DATA"},
        {"a refused request", 0, "!onDataRequest"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        History h;
        h.hold(1, c.room < 0 ? 70000 : 10);
        h.hold(2, 10);
        h.hold(3, 10);
        const REDAWeakReference w = answering(h, 1);
        takeCaptured();
        h.loanRoom = c.room;
        {
            LogCapture log;
            acknack(w, acknackBody(1, 1, range(0, 0)));
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        /* (the generator may flush what it had before the DATA it drops) */
        for (const Datagram &g : takeCaptured()) {
            EXPECT_EQ(0, countOf(submessagesOf(g.octets), SM_DATA));
        }
        h.loanRoom = -1;
        acknack(w, acknackBody(2, 2, range(0, 1)));
        const std::vector<Datagram> d = takeCaptured();
        ASSERT_EQ(1u, d.size());
        EXPECT_EQ(std::vector<std::vector<uint32_t>>({{2, 3}}), dataNumbers(d));
        const std::vector<Submessage> sm = submessagesOf(d[0].octets);
        EXPECT_EQ(1, countOf(sm, SM_HEARTBEAT));
        size_t length = 20;
        for (const Submessage &m : sm) length += 4 + m.body.size();
        EXPECT_EQ(d[0].octets.size(), length) << "submessages fill the datagram exactly";
        EXPECT_EQ(h.lent, h.returned);
        ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker));
    }
}

TEST_F(AnonWriterAckTest, GapsOverSkippedNumbersAndNothingBelowTheHistory)
{
    History h;
    for (uint32_t sn : {4u, 5u, 8u, 9u}) h.hold(sn, 10);
    const REDAWeakReference w = answering(h, 1);
    takeCaptured();
    /* 1 to 9 asked: 1 to 3 lie below the history, 6 and 7 are skipped. */
    acknack(w, acknackBody(1, 9, range(0, 8)));
    std::vector<Datagram> d = takeCaptured();
    ASSERT_EQ(1u, d.size());
    const std::vector<Submessage> sm = submessagesOf(d[0].octets);
    std::vector<std::pair<int, uint32_t>> seen;
    for (const Submessage &m : sm) {
        if (m.id == SM_DATA) seen.push_back({SM_DATA, le32(m.body, 16)});
        if (m.id == SM_GAP) {
            seen.push_back({SM_GAP, le32(m.body, 12)});
            EXPECT_EQ(8u, le32(m.body, 20)) << "the list begins behind the gap";
        }
        if (m.id == SM_HEARTBEAT) seen.push_back({SM_HEARTBEAT, le32(m.body, m.body.size() - 4)});
    }
    const std::vector<std::pair<int, uint32_t>> expected = {
        {SM_DATA, 4}, {SM_DATA, 5}, {SM_GAP, 6}, {SM_DATA, 8}, {SM_DATA, 9}, {SM_HEARTBEAT, 1}};
    EXPECT_EQ(expected, seen);

    /* Numbers above the history: only the HEARTBEAT, its count raised. */
    acknack(w, acknackBody(20, 4, range(0, 3)));
    d = takeCaptured();
    ASSERT_EQ(1u, d.size());
    const std::vector<Submessage> hb = submessagesOf(d[0].octets);
    EXPECT_EQ(0, countOf(hb, SM_DATA));
    ASSERT_EQ(1, countOf(hb, SM_HEARTBEAT));
    for (const Submessage &m : hb) {
        if (m.id == SM_HEARTBEAT) {
            EXPECT_EQ(2u, le32(m.body, m.body.size() - 4));
        }
    }
    EXPECT_EQ(h.lent, h.returned);
}

TEST_F(AnonWriterAckTest, IgnoredRequestsAndShortBodies)
{
    History h;
    for (uint32_t sn = 1; sn <= 3; ++sn) h.hold(sn, 10);
    const REDAWeakReference w = answering(h);
    takeCaptured();
    const std::string good = acknackBody(1, 3, range(0, 2));
    struct Case {
        const char *name;
        std::string body;
        uint8_t flags;
    };
    const Case cases[] = {
        {"final without bits", acknackBody(4, 0, {}), 0x3},
        {"empty body", "", 0x1},
        {"short of the bit count", good.substr(0, 8), 0x1},
        {"short of the words", good.substr(0, 12), 0x1},
        {"short of the count", good.substr(0, good.size() - 1), 0x1},
        {"bit count above 256", acknackBody(1, 300, {}).substr(0, 12) + std::string(40, '\0'), 0x1},
    };
    for (const Case &c : cases) {
        acknack(w, c.body, c.flags);
        EXPECT_TRUE(takeCaptured().empty()) << c.name;
    }
    {
        ScopedLogMasks<COMMENDLog_getBitmaps, COMMENDLog_setBitmaps> warnings(0xFFFF, 0x3);
        LogCapture log;
        const uint8_t zero[16] = {};
        acknack(w, good, 0x1, zero, 0);
        EXPECT_TRUE(takeCaptured().empty());
        EXPECT_TRUE(log.contains("!valid reply destination")) << log.text();
    }
    EXPECT_EQ(0, h.lent);
    {
        /* A big-endian request is read as well, and no FIXME line is
         * logged for it. */
        LogCapture log;
        std::string be = good;
        for (size_t at = 0; at + 4 <= be.size(); at += 4) {
            std::swap(be[at], be[at + 3]);
            std::swap(be[at + 1], be[at + 2]);
        }
        acknack(w, be, 0x0);
        EXPECT_EQ((std::vector<std::vector<uint32_t>>{{1, 2, 3}}), dataNumbers(takeCaptured()));
        EXPECT_FALSE(log.contains("FIXME")) << log.text();
    }
    /* A writer that announces its data ignores every ACKNACK. */
    History announced;
    announced.hold(1, 10);
    REDAWeakReference a = REDA_WEAK_REFERENCE_INVALID;
    COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
    p.broadcastPeriod.sec = 0;
    COMMENDWriterHandle handle = {};
    ASSERT_TRUE(anon->table.createWriter(&anon->table, &a, kOid + 0x100, &announced.listener,
                                         nullptr, nullptr, &handle, &p, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, tableArea, worker));
    acknack(a, acknackBody(1, 1, {0}));
    EXPECT_TRUE(takeCaptured().empty());
    EXPECT_EQ(0, announced.lent);
}

/* Sets at and past the limits RTPS sets: a base below 1 with bits, or a
 * set past the largest number, is refused and counted and answered with
 * nothing; a set ending at the largest number is read without overflow. */
TEST_F(AnonWriterAckTest, SetsAtTheLimitsAreRefusedAndCounted)
{
    History h;
    for (uint32_t sn = 1; sn <= 3; ++sn) h.hold(sn, 10);
    const REDAWeakReference w = answering(h);
    takeCaptured();
    auto body = [](int32_t high, uint32_t low, uint32_t numBits) {
        std::string b = acknackBody(low, numBits, {});
        for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>(high >> (8 * i));
        return b;
    };
    const struct {
        const char *name;
        std::string body;
        int refused;
    } cases[] = {
        {"base INT64_MIN", body(INT32_MIN, 0, 8), 1},
        {"base 0 with bits", body(0, 0, 8), 1},
        {"past the largest number", body(0x7FFFFFFF, 0xFFFFFFFFu - 9, 11), 1},
        {"ending at the largest number", body(0x7FFFFFFF, 0xFFFFFFFFu - 32, 32), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = anon->refusedSubmessageCount;
        acknack(w, c.body);
        EXPECT_EQ(c.refused, anon->refusedSubmessageCount - before);
        EXPECT_TRUE(dataNumbers(takeCaptured()).empty() || !c.refused);
    }
    EXPECT_EQ(0, h.lent);
}

TEST_F(AnonWriterAckTest, ReplyGoesToMulticastFirstAndItsKindFollowsTheAddress)
{
    History h;
    h.hold(1, 10);
    const REDAWeakReference w = answering(h);
    takeCaptured();
    const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1};
    const uint8_t group[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 239, 255, 0, 9};
    acknack(w, acknackBody(1, 1, {0}), 0x1, loopback, 7600, group, 7700);
    std::vector<Datagram> d = takeCaptured();
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ(0xEFFF0009u, d[0].address);
    EXPECT_EQ(7700u, d[0].port);

    /* An IPv6 address asks for a UDPv6 destination: with only the IPv4
     * transport installed the answer is dropped with a warning (it went to
     * the IPv4 transport before); with a UDPv6 transport it goes there. */
    {
        ScopedLogMasks<COMMENDLog_getBitmaps, COMMENDLog_setBitmaps> warnings(0xFFFF, 0x3);
        LogCapture log;
        const uint8_t v6[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        acknack(w, acknackBody(1, 1, {0}), 0x1, v6, 7600);
        EXPECT_TRUE(takeCaptured().empty());
        EXPECT_TRUE(log.contains("!create unicast destination")) << log.text();
        EXPECT_FALSE(log.contains("FIXME")) << log.text();
    }
    VEXA_Transport_Plugin *mock6 = VEXA_Transport_Trace_new();
    mock6->send = captureSend;
    TestTransport &t6 = makeTransport("udpv6", 2, 128, messageSizeMax, 16, mock6);
    t6.plugin->create_sendresource_srEA = captureCreate;
    t6.plugin->destroy_sendresource_srEA = captureDestroy;
    t6.plugin->share_sendresource_srEA = captureShare;
    t6.plugin->send = captureSend;
    install(t6, "udpv6");
    ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    const uint8_t v6[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xc0, 0, 0, 2};
    acknack(w, acknackBody(1, 1, {0}), 0x1, v6, 7601);
    d = takeCaptured();
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ(0xC0000002u, d[0].address);
    EXPECT_EQ(7601u, d[0].port);
    extraMocks.push_back(mock6);
    EXPECT_EQ(h.lent, h.returned);
}

TEST_F(AnonWriterAckTest, CapturedDatagramsPassTshark)
{
    if (!tsharkAvailable()) {
        GTEST_SKIP() << "tshark is not installed: the decoder check is skipped";
    }
    History h;
    for (uint32_t sn : {1u, 2u, 5u, 6u}) h.hold(sn, 24);
    const REDAWeakReference w = answering(h, 1);
    ASSERT_TRUE(assertAnon(w, readerGuid(4), {udp(127, 0, 0, 1, 7610)}));
    takeCaptured();
    acknack(w, acknackBody(1, 6, range(0, 5)));
    AnonSample s(7, 40);
    s.s.base.directedReader = readerGuid(4);
    ASSERT_TRUE(write(w, s));
    std::vector<std::string> datagrams;
    for (const Datagram &g : takeCaptured()) datagrams.push_back(g.octets);
    ASSERT_EQ(2u, datagrams.size());
    {
        /* The inline-QoS sentinel {1, 1} the writer places. */
        AnonSample q(8, 16);
        q.s.base.directedReader = readerGuid(4);
        q.s.base.flags = 0x07;
        q.s.base.inlineQos.pointer = q.qos;
        q.s.base.inlineQos.length = 0;
        q.s.inlineQosBufferSize = sizeof q.qos;
        ASSERT_TRUE(write(w, q));
        EXPECT_EQ(4, q.s.base.inlineQos.length);
        for (const Datagram &g : takeCaptured()) datagrams.push_back(g.octets);
    }
    const TsharkDissection d = tsharkDissect(datagrams, "anon_writer", "-T fields -e rtps.sm.id");
    ASSERT_TRUE(d.written);
    EXPECT_EQ(0, d.status);
    EXPECT_NE(std::string::npos, d.fields.find("0x15")) << d.fields; /* DATA */
    EXPECT_NE(std::string::npos, d.fields.find("0x08")) << d.fields; /* GAP */
    EXPECT_NE(std::string::npos, d.fields.find("0x07")) << d.fields; /* HEARTBEAT */
    EXPECT_EQ("", d.malformed);
    EXPECT_EQ("", d.errors);
}

}  // namespace
