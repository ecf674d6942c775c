/* Two participants in one process over UDPv4 on 127.0.0.1, each with
 * authentication and access control on and a scripted security suite of
 * its own (SecurePairFixture.h), authenticate each other end to end: the
 * identity tokens each announces reach the other's suite, the handshake
 * (request, reply, final) crosses the real stateless channel, each side
 * authorizes the other (remote-participant state 7) and the participant
 * crypto tokens cross the real volatile-secure channel to the other
 * side's suite. Everything runs on the participants' own receive and
 * event threads and real clocks; the test only starts it and watches. */
#include "SecurePairFixture.h"
#include "XorSubmessageTransform.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpointProtection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace secure_pair;
TEST_F(TwoParticipantAuthenticationTest, BothSidesAuthorizeEachOtherOverTheRealChannels)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    LogCapture log;
    authenticateBoth(log);
    ASSERT_FALSE(HasFatalFailure());
    /* each side's suite was asked once, with the other's announced identity */
    EXPECT_EQ(1u, suiteA.count("pre")) << callsOf(suiteA);
    EXPECT_EQ(1u, suiteB.count("pre")) << callsOf(suiteB);
    /* the handshake's three messages, each from the other side's suite */
    EXPECT_TRUE(suiteB.called("begin request from A")) << callsOf(suiteB);
    EXPECT_TRUE(suiteA.called("process reply from B")) << callsOf(suiteA);
    EXPECT_TRUE(suiteB.called("process final from A")) << callsOf(suiteB);
    EXPECT_EQ(0u, suiteA.count("begin request from B")) << "A began, B replied";
    for (PeerSecuritySuite *s : {&suiteA, &suiteB}) {
        EXPECT_EQ(1u, s->count("verify")) << callsOf(*s);
        EXPECT_EQ(1u, s->count("authorized")) << callsOf(*s);
        EXPECT_TRUE(s->surprises().empty()) << callsOf(*s);
    }
    /* the authorized peers stay; nothing more is sent: a few resend
     * periods later the tokens were set once and the final processed once */
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, stateOf(a, b));
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, stateOf(b, a));
    EXPECT_EQ(1u, suiteA.count("set participant tokens of B")) << callsOf(suiteA);
    EXPECT_EQ(1u, suiteB.count("set participant tokens of A")) << callsOf(suiteB);
    EXPECT_EQ(1u, suiteB.count("process final from A")) << callsOf(suiteB);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("Failed to dispatch")) << log.text();
    EXPECT_FALSE(log.contains("dropped generic message")) << log.text();
    /* the request was resent once a second, not in a burst that fills the
     * peer's stateless reader */
    EXPECT_FALSE(log.contains("!create entry")) << log.text();
}

/* Once both sides are authorized, a protected writer of A and a
 * protected reader of B match with their endpoint crypto tokens: A's
 * writer learns of the reader first and sends its tokens, which B parks
 * (its reader knows no such writer yet) and applies when it learns of the
 * writer; B's reader sends its own, applied at A's match. Only then do
 * samples flow, and B takes them in order. A second token message changes
 * nothing. */
TEST_F(TwoParticipantAuthenticationTest, ProtectedEndpointsMatchWithTheirTokensAndSamplesFlow)
{
    /* the writer protects its submessages as it announces, and they are
     * really transformed: a reader of a protected writer takes no plain ones */
    xor_transform::install(&suiteA);
    xor_transform::install(&suiteB);
    endpointAttributes = PRES_PS_SERVICE_SECURITY_SUBMESSAGE_PROTECTED;
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    LogCapture log;
    authenticateBothWithUserEndpoints(log);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(1u, suiteA.count("register local endpoint")) << "the writer's own handle";
    EXPECT_EQ(1u, suiteB.count("register local endpoint")) << "the reader's own handle";

    /* A first: its writer registers B's reader and sends its tokens */
    announce<PRESPsServiceRemoteReaderProperty>(a, b, kReaderOid);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(within([&] { return log.contains("remote endpoint not discovered yet."); }, 10000))
        << callsOf(suiteA) << "\n"
        << callsOf(suiteB) << "\n"
        << log.text();
    EXPECT_TRUE(suiteA.called("register remote reader")) << callsOf(suiteA);
    EXPECT_TRUE(suiteA.called("create writer tokens")) << callsOf(suiteA);
    EXPECT_FALSE(suiteB.called("set writer tokens of A")) << "parked, not applied";
    EXPECT_EQ(1, b->tokens.live.load()) << "B keeps the parked copy";

    /* samples of the user type: a message carrying a text */
    const std::vector<std::string> texts = {"sample 1", "sample 2", "sample 3"};
    auto write = [&](const std::string &text) {
        void *m = genericMessage_create("user");
        ASSERT_NE(nullptr, m);
        ASSERT_TRUE(genericMessage_setText(m, text.c_str()));
        int32_t reason = 0;
        EXPECT_EQ(1,
                  PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(a->endpoint), &reason,
                                             -1, nullptr, nullptr, m, nullptr, a->worker))
            << reason;
        genericMessage_destroy(m);
    };

    /* B learns of the writer: the parked tokens are applied at the match,
     * and its reader's tokens go to A */
    announce<PRESPsServiceRemoteWriterProperty>(b, a, kWriterOid);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(within([&] { return suiteB.called("set writer tokens of A"); }, 10000))
        << callsOf(suiteB) << "\n"
        << log.text();
    EXPECT_TRUE(within([&] { return b->tokens.live.load() == 1; }))
        << "the parked copy given back, the reader's own tokens kept by its match: "
        << b->tokens.live.load();
    ASSERT_TRUE(within([&] { return suiteA.called("set reader tokens of B"); }, 10000))
        << callsOf(suiteA) << "\n"
        << callsOf(suiteB) << "\n"
        << log.text();
    /* the writer's match turned active when the reader's tokens came */
    const auto newActive = [&] {
        size_t n = 0;
        for (const std::string &line : log.lines()) {
            n += line.find("liveliness change to NEW") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    EXPECT_TRUE(within([&] {
        return log.contains(
            "PRESPsService_processEndpointCryptoTokens:writer liveliness change to NEW_ACTIVE");
    })) << log.text();
    /* both matches active with their tokens: B's from the parked copy,
     * applied when B linked its reader to A's writer */
    EXPECT_TRUE(within([&] { return readyMatch(b, a, false); }, 10000)) << matchesOf(b, false);
    EXPECT_TRUE(within([&] { return readyMatch(a, b, true); }, 10000)) << matchesOf(a, true);
    for (const std::string &t : texts) write(t);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> taken;
    ASSERT_TRUE(within(
        [&] {
            for (const std::string &t : takeAtB()) taken.push_back(t);
            return taken.size() >= texts.size();
        },
        10000))
        << taken.size() << " taken\n"
        << matchesOf(a, true) << matchesOf(b, false) << callsOf(suiteA) << "\n"
        << callsOf(suiteB) << "\n"
        << log.text();
    EXPECT_EQ(texts, taken);

    /* a second writer token message: applied to the plug-in, the match
     * unchanged, samples still flow */
    const size_t sets = suiteB.count("set writer tokens of A");
    const size_t activations = newActive();
    void *again =
        PRESSecurityChannel_getSample(a->channel, PRES_SECURITY_SERVICE_WRITER_CRYPTO, nullptr);
    ASSERT_NE(nullptr, again);
    MIGRtpsGuid from = a->prefix();
    from.objectId = kWriterOid;
    MIGRtpsGuid to = b->prefix();
    to.objectId = kReaderOid;
    GenericMessageHeader h = genericMessage_header(again);
    PRESSecurityChannel_guidToNetworkOrder(h.sourceEndpoint, &from);
    PRESSecurityChannel_guidToNetworkOrder(h.destinationEndpoint, &to);
    genericMessage_setHeader(again, h);
    ASSERT_TRUE(genericMessage_setText(again, "writer tokens of A"));
    EXPECT_EQ(1, a->tokens.base.write(&a->tokens.base, PRES_SECURITY_SERVICE_WRITER_CRYPTO, &to,
                                      again, a->worker));
    PRESSecurityChannel_returnSample(a->channel, again, PRES_SECURITY_SERVICE_WRITER_CRYPTO);
    ASSERT_TRUE(within([&] { return suiteB.count("set writer tokens of A") > sets; }, 10000))
        << callsOf(suiteB) << "\n"
        << log.text();
    write("sample 4");
    taken.clear();
    ASSERT_TRUE(within(
        [&] {
            for (const std::string &t : takeAtB()) taken.push_back(t);
            return !taken.empty();
        },
        10000))
        << log.text();
    EXPECT_EQ(std::vector<std::string>{"sample 4"}, taken);
    EXPECT_EQ(activations, newActive()) << "no second activation:\n" << log.text();
    EXPECT_TRUE(readyMatch(b, a, false)) << matchesOf(b, false);
    EXPECT_TRUE(readyMatch(a, b, true)) << matchesOf(a, true);
    for (PeerSecuritySuite *s : {&suiteA, &suiteB}) {
        EXPECT_TRUE(s->surprises().empty()) << callsOf(*s);
        EXPECT_EQ(1u, s->count("check match permissions")) << callsOf(*s);
    }
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("Failed to dispatch")) << log.text();
    EXPECT_FALSE(log.contains("key material not yet received")) << log.text();
}

/* B first learns of A's writer announced in a partition its reader is
 * not in: the pair's record stays unmatched. A's writer,
 * told of B's reader, sends its tokens; B keeps them for the pair, whose
 * security step is still to come. A's writer announced again in the
 * default partition matches at B with those tokens, B's reader sends its own, and samples
 * flow: A's writer sent its tokens once. */
TEST_F(TwoParticipantAuthenticationTest, TokensForAPairNotYetCompatibleWaitForItsReannouncement)
{
    /* the writer protects its submessages as it announces, and they are
     * really transformed: a reader of a protected writer takes no plain ones */
    xor_transform::install(&suiteA);
    xor_transform::install(&suiteB);
    endpointAttributes = PRES_PS_SERVICE_SECURITY_SUBMESSAGE_PROTECTED;
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    LogCapture log;
    authenticateBothWithUserEndpoints(log);
    ASSERT_FALSE(HasFatalFailure());
    announce<PRESPsServiceRemoteWriterProperty>(b, a, kWriterOid, "elsewhere");
    ASSERT_FALSE(HasFatalFailure());
    announce<PRESPsServiceRemoteReaderProperty>(a, b, kReaderOid);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(within([&] { return suiteA.called("create writer tokens"); }, 10000))
        << callsOf(suiteA) << "\n"
        << log.text();
    ASSERT_TRUE(within([&] { return log.contains("received datawriter crypto tokens"); }, 10000))
        << callsOf(suiteB) << "\n"
        << log.text();
    EXPECT_TRUE(within([&] { return b->tokens.live.load() == 1; }))
        << "B keeps the tokens for the pair: " << b->tokens.live.load() << "\n"
        << matchesOf(b, false) << log.text();
    EXPECT_FALSE(suiteB.called("set writer tokens of A")) << callsOf(suiteB);
    announce<PRESPsServiceRemoteWriterProperty>(b, a, kWriterOid);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(within([&] { return suiteB.called("set writer tokens of A"); }, 10000))
        << callsOf(suiteB) << "\n"
        << log.text();
    EXPECT_TRUE(within([&] { return readyMatch(b, a, false); }, 10000)) << matchesOf(b, false);
    EXPECT_TRUE(within([&] { return readyMatch(a, b, true); }, 10000)) << matchesOf(a, true);
    void *m = genericMessage_create("user");
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(genericMessage_setText(m, "after the change"));
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(a->endpoint), &reason,
                                            -1, nullptr, nullptr, m, nullptr, a->worker))
        << reason;
    genericMessage_destroy(m);
    std::vector<std::string> taken;
    EXPECT_TRUE(within(
        [&] {
            for (const std::string &t : takeAtB()) taken.push_back(t);
            return !taken.empty();
        },
        10000))
        << matchesOf(a, true) << matchesOf(b, false) << log.text();
    EXPECT_EQ(std::vector<std::string>{"after the change"}, taken);
    EXPECT_EQ(1u, suiteA.count("create writer tokens")) << callsOf(suiteA);
    for (PeerSecuritySuite *s : {&suiteA, &suiteB}) {
        EXPECT_TRUE(s->surprises().empty()) << callsOf(*s);
    }
}

/* B's reader learns of A's writer, whose lease (by topic, 300 ms) lapses
 * before A's writer hears of B's reader: the pair at B turns inactive,
 * its tokens not come yet. A's writer then sends its tokens, which B
 * applies to the inactive pair; A's sample brings the pair back, and it
 * must be delivered, the pair ready and reported: A sent its tokens once. */
TEST_F(TwoParticipantAuthenticationTest, TokensForAnInactivePairMakeItReadyWhenItTurnsActive)
{
    /* the writer protects its submessages as it announces, and they are
     * really transformed: a reader of a protected writer takes no plain ones */
    xor_transform::install(&suiteA);
    xor_transform::install(&suiteB);
    endpointAttributes = PRES_PS_SERVICE_SECURITY_SUBMESSAGE_PROTECTED;
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    LogCapture log;
    authenticateBoth(log);
    ASSERT_FALSE(HasFatalFailure());
    makeUserEndpoint(a, true, kWriterOid);
    ASSERT_FALSE(HasFatalFailure());
    const PRESPsLivelinessQos requested = {0, {1, 0}, 3};
    makeUserEndpoint(b, false, kReaderOid, &requested);
    ASSERT_FALSE(HasFatalFailure());
    const PRESLivelinessQosPolicy offered = {2, {0, 0x4ccccccdu}, 3}; /* by topic, 0.3 s */
    announce<PRESPsServiceRemoteWriterProperty>(b, a, kWriterOid, nullptr, &offered);
    ASSERT_FALSE(HasFatalFailure());
    auto stateAtB = [&] {
        const std::vector<linkwriter::Match> m =
            linkwriter::readMatches(b->service->readerWriterMatchCursor[0], b->worker, kReaderOid);
        return m.size() == 1 ? m[0].rw.state : -1;
    };
    ASSERT_TRUE(within([&] { return stateAtB() == PRES_PS_SERVICE_MATCH_STATE_INACTIVE; }, 10000))
        << matchesOf(b, false) << log.text();
    announce<PRESPsServiceRemoteReaderProperty>(a, b, kReaderOid);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(within([&] { return suiteB.called("set writer tokens of A"); }, 10000))
        << callsOf(suiteB) << "\n"
        << log.text();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_INACTIVE, stateAtB()) << matchesOf(b, false);
    EXPECT_TRUE(within([&] { return readyMatch(a, b, true); }, 10000)) << matchesOf(a, true);
    void *m = genericMessage_create("user");
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(genericMessage_setText(m, "after the lapse"));
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(a->endpoint), &reason,
                                            -1, nullptr, nullptr, m, nullptr, a->worker))
        << reason;
    genericMessage_destroy(m);
    std::vector<std::string> taken;
    EXPECT_TRUE(within(
        [&] {
            for (const std::string &t : takeAtB()) taken.push_back(t);
            return !taken.empty();
        },
        10000))
        << matchesOf(a, true) << matchesOf(b, false) << log.text();
    EXPECT_EQ(std::vector<std::string>{"after the lapse"}, taken);
    EXPECT_FALSE(log.contains("key material not yet received")) << log.text();
    const std::vector<linkwriter::Match> atB =
        linkwriter::readMatches(b->service->readerWriterMatchCursor[0], b->worker, kReaderOid);
    ASSERT_EQ(1u, atB.size());
    EXPECT_EQ(1, atB[0].rw.cryptoReady);
    EXPECT_EQ(1, atB[0].rw.matchReported);
    /* B's reader counts A's writer once, alive or not (its lease may
     * lapse again since the sample) */
    auto *reader = reinterpret_cast<PRESPsReader *>(b->endpoint);
    PRESMatchStatus matched = {};
    ASSERT_TRUE(PRESPsReader_getSubscriptionMatchStatus(reader, &matched, 0, b->worker));
    EXPECT_EQ(1, matched.totalCount);
    EXPECT_EQ(1, matched.currentCount);
    PRESLivelinessChangedStatus liveliness = {};
    ASSERT_TRUE(PRESPsReader_getLivelinessChangedStatus(reader, &liveliness, 0, b->worker));
    EXPECT_EQ(1, liveliness.aliveCount + liveliness.notAliveCount)
        << liveliness.aliveCount << " alive, " << liveliness.notAliveCount << " not alive";
    EXPECT_EQ(1u, suiteA.count("create writer tokens")) << callsOf(suiteA);
    for (PeerSecuritySuite *s : {&suiteA, &suiteB}) {
        EXPECT_TRUE(s->surprises().empty()) << callsOf(*s);
    }
}

/* Access control is asked of every discovered user endpoint of an
 * authorized peer before the service records it: the one it refuses is
 * ignored (no record, no match, no crypto registration), the one it
 * allows is accepted. */
TEST_F(TwoParticipantAuthenticationTest, AccessControlDecidesWhichRemoteEndpointsAreAccepted)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    LogCapture log;
    authenticateBothWithUserEndpoints(log);
    ASSERT_FALSE(HasFatalFailure());

    /* A's access control refuses B's reader */
    suiteA.refuseRemoteEndpoints(true);
    const size_t registered = suiteA.count("register remote reader"); /* the builtin ones */
    PRESPsServiceRemoteReaderProperty reader;
    linkreader::fillAnnouncement(&reader, kTopic, PRES_PARTICIPANT_GENERIC_MESSAGE_TYPE_NAME, true,
                                 b->port, {0, 100});
    reader.securityAttributes = kProtection;
    reader.groupOid = 0x80000009;
    MIGRtpsGuid readerGuid = b->prefix();
    readerGuid.objectId = kReaderOid;
    int reason = 0;
    EXPECT_EQ(0, PRESPsService_assertRemoteEndpointEx(a->service, &reason, &readerGuid, &reader, 0,
                                                      a->worker));
    EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
    EXPECT_EQ(1u, suiteA.count("check remote reader")) << callsOf(suiteA);
    EXPECT_TRUE(matchesOf(a, true).empty()) << matchesOf(a, true);
    EXPECT_EQ(registered, suiteA.count("register remote reader")) << callsOf(suiteA);

    /* B's allows A's writer */
    announce<PRESPsServiceRemoteWriterProperty>(b, a, kWriterOid);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(1u, suiteB.count("check remote writer")) << callsOf(suiteB);
    EXPECT_TRUE(within([&] { return suiteB.called("register remote writer"); }, 10000))
        << callsOf(suiteB);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(matchesOf(a, true).empty()) << "the refused reader never matched\n"
                                            << matchesOf(a, true);
    for (PeerSecuritySuite *s : {&suiteA, &suiteB}) {
        EXPECT_TRUE(s->surprises().empty()) << callsOf(*s);
    }
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

}  // namespace
