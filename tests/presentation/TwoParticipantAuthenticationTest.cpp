/* Two participants in one process over UDPv4 on 127.0.0.1, each with
 * authentication and access control on and a scripted security suite of
 * its own (PeerSecuritySuite.h), authenticate each other end to end: the
 * identity tokens each announces reach the other's suite, the handshake
 * (request, reply, final) crosses the real stateless channel, each side
 * authorizes the other (remote-participant state 7) and the participant
 * crypto tokens cross the real volatile-secure channel to the other
 * side's suite. Everything runs on the participants' own receive and
 * event threads and real clocks; the test only starts it and watches.
 *
 * The builtin channel forwarder and the token channel are the least the
 * C interface would bring (it has neither yet): generic messages of the
 * C interface's type, the channel's stamp written into them, the
 * plug-in's endpoint GUIDs kept. */
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/RemoteParticipant.h"
#include "presentation/SecurityChannel.h"
#include "presentation/SecurityChannelEndpoints.h"
#include "presentation/SecurityChannelLocalEndpoints.h"

#include "BuiltinChannelTestSupport.h"
#include "GenericMessageTestSupport.h"
#include "InterParticipantChannelFixture.h"
#include "PeerSecuritySuite.h"
#include "SecurityTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using builtinchannels::within;

constexpr MIGRtpsGuid kGuidA = {0x7f000031, 0x75, 0x85, 0x1c1};
constexpr MIGRtpsGuid kGuidB = {0x7f000032, 0x76, 0x86, 0x1c1};

uint32_t wordAt(const uint8_t *octets)
{
    return static_cast<uint32_t>(octets[0]) << 24 | static_cast<uint32_t>(octets[1]) << 16 |
           static_cast<uint32_t>(octets[2]) << 8 | octets[3];
}

MIGRtpsGuid guidOf(const uint8_t *g)
{
    return {wordAt(g), wordAt(g + 4), wordAt(g + 8), wordAt(g + 12)};
}

bool isZero(const uint8_t *g)
{
    for (int i = 0; i < 16; ++i) {
        if (g[i] != 0) return false;
    }
    return true;
}

int64_t numberOf(const REDASequenceNumber &sn)
{
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(sn.high)) << 32 |
                                sn.low);
}

REDASequenceNumber snOf(int64_t n)
{
    return {static_cast<int32_t>(static_cast<uint64_t>(n) >> 32),
            static_cast<uint32_t>(static_cast<uint64_t>(n))};
}

/* An announced identity token: its text. The channel's data holder copy
 * of one is a heap copy. */
struct IdentityToken {
    std::string text;
};

/* The builtin channel forwarder for generic messages: messages of the
 * kind's class id (a copy of the source when given; a data holder is a
 * copy of an identity token), the channel's stamp written into the
 * identity fields, the source endpoint the identity's writer unless the
 * plug-in named one. */
void *createSample(void *param)
{
    const auto *call = static_cast<const PRESBuiltinChannelForwarderCall *>(param);
    if (call->kind == PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND) {
        return call->source == nullptr
                   ? nullptr
                   : new IdentityToken(*static_cast<const IdentityToken *>(call->source));
    }
    void *m = genericMessage_create(PRESSecurityChannel_serviceClassName(call->kind));
    if (m != nullptr && call->source != nullptr && !genericMessage_copy(m, call->source)) {
        genericMessage_destroy(m);
        return nullptr;
    }
    return m;
}

void deleteSample(void *param, void *sample)
{
    const auto *call = static_cast<const PRESBuiltinChannelForwarderCall *>(param);
    if (call->kind == PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND) {
        delete static_cast<IdentityToken *>(sample);
        return;
    }
    genericMessage_destroy(sample);
}

int fromPres(void *, void **sampleOut, const void *presSample)
{
    const auto *p = static_cast<const PRESParticipantGenericMessage *>(presSample);
    GenericMessageHeader h = genericMessage_header(*sampleOut);
    PRESSecurityChannel_guidToNetworkOrder(h.identity, &p->messageIdentity.sourceGuid);
    h.sequenceNumber = numberOf(p->messageIdentity.sequenceNumber);
    PRESSecurityChannel_guidToNetworkOrder(h.relatedIdentity, &p->relatedMessageIdentity.sourceGuid);
    h.relatedSequenceNumber = numberOf(p->relatedMessageIdentity.sequenceNumber);
    if (isZero(h.sourceEndpoint)) std::memcpy(h.sourceEndpoint, h.identity, 16);
    genericMessage_setHeader(*sampleOut, h);
    return 1;
}

void returnSampleLoan(void *, void *) {}

int toPres(void *, void **presSampleOut, const void *sample)
{
    const GenericMessageHeader h = genericMessage_header(sample);
    auto *p = static_cast<PRESParticipantGenericMessage *>(*presSampleOut);
    p->messageIdentity.sourceGuid = guidOf(h.identity);
    p->messageIdentity.sequenceNumber = snOf(h.sequenceNumber);
    p->relatedMessageIdentity.sourceGuid = guidOf(h.relatedIdentity);
    p->relatedMessageIdentity.sequenceNumber = snOf(h.relatedSequenceNumber);
    p->sourceEndpointGuid = guidOf(h.sourceEndpoint);
    p->destinationEndpointGuid = guidOf(h.destinationEndpoint);
    return 1;
}

void returnPresSampleLoan(void *, void *) {}

PRESPsServiceBuiltinChannelForwarder g_forwarder = {createSample,     deleteSample, fromPres,
                                                    returnSampleLoan, toPres,
                                                    returnPresSampleLoan};

/* One participant with authentication on through its own suite. */
class SecureSide : public builtinchannels::ChannelSide {
public:
    SecureSide(const MIGRtpsGuid &guid, PeerSecuritySuite *suite, const char *identity)
        : ChannelSide(guid), suite(suite)
    {
        identityToken.text = identity;
        security.forwarder = suite->forwarder();
        security.cryptoHandle = &ownHandles[0];
        security.identityHandle = &ownHandles[1];
        security.permissionsHandle = &ownHandles[2];
        participantSecurity = &security;
        builtinChannelForwarder = &g_forwarder;
    }

    /* This side's announcement as the other side receives it: its
     * metatraffic locator and its identity token. */
    void describeSecure(Announcement *a) const
    {
        describe(a);
        a->property.identityToken = &identityToken;
    }

    PeerSecuritySuite *suite;
    IdentityToken identityToken;
    PRESSecurityChannelLocalEndpoints *endpoints = nullptr;
    PRESSecurityChannel *channel = nullptr;
    Announcement announcement;

protected:
    void adjustParticipantProperty(PRESParticipantProperty *p) override { p->securityEnabled = 1; }

private:
    PRESParticipantSecurity security = {};
    char ownHandles[3] = {};
};

class TwoParticipantAuthenticationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = genericMessage_newPlugin();
        ASSERT_NE(nullptr, plugin);
        a = new SecureSide(kGuidA, &suiteA, "identity of A");
        b = new SecureSide(kGuidB, &suiteB, "identity of B");
        for (SecureSide *s : {a, b}) {
            s->up();
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(PRESParticipant_isAuthenticationEnabled(s->participant));
            makeChannel(s);
            ASSERT_FALSE(HasFatalFailure());
        }
    }

    /* Makes and enables s's security endpoints and its channel. */
    void makeChannel(SecureSide *s)
    {
        const PRESInterParticipantProperty settings = builtinchannels::livelinessChannelProperty();
        PRESSecurityChannelLocalEndpointsProperty p;
        p.serviceId = 0;
        p.typePlugin = plugin;
        p.kindOf = genericMessage_kindOf;
        p.writerProperty = settings.writerProperty;
        p.readerProperty = settings.readerProperty;
        s->endpoints = PRESSecurityChannelLocalEndpoints_new(s->participant, s->subscriberEA,
                                                             s->publisherEA, &p, s->worker);
        ASSERT_NE(nullptr, s->endpoints);
        ASSERT_EQ(1, PRESSecurityChannelLocalEndpoints_enable(s->endpoints, s->worker));
        const PRESSecurityChannelProperty property = {0, {nullptr, nullptr, nullptr}};
        s->channel = PRESSecurityChannel_new(s->participant, &property, s->worker);
        ASSERT_NE(nullptr, s->channel);
        ASSERT_EQ(1, PRESSecurityChannel_enable(s->channel, s->worker));
    }

    /* s learns of peer as discovery would tell it: the participant with
     * its identity token (the participant asserts the peer's security
     * endpoints itself: the stateless ones now, the volatile-secure ones
     * once the peer is authorized). */
    void learn(SecureSide *s, SecureSide *peer)
    {
        Announcement &an = peer->announcement;
        peer->describeSecure(&an);
        const MIGRtpsGuid prefix = peer->prefix();
        int reason = 0;
        LogCapture log;
        /* known, its authentication under way */
        ASSERT_EQ(0, PRESParticipant_assertRemoteParticipant(s->participant, &reason, &an.property,
                                                             &prefix, &an.property, s->worker))
            << log.text();
        ASSERT_EQ(PRES_RETCODE_AUTHENTICATION_PENDING, reason) << log.text();
        EXPECT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, stateOf(s, peer));
    }

    /* The state of s's primary record of peer (-1: no record). */
    int32_t stateOf(SecureSide *s, SecureSide *peer)
    {
        int32_t state = -1;
        const MIGRtpsGuid prefix = peer->prefix();
        REDACursor *c = PRESParticipant_startCursor(s->participant->remoteParticipantCursorPerWorker,
                                                    0, "remoteParticipant", "test", s->worker);
        if (c == nullptr) return state;
        const uint32_t key[3] = {prefix.hostId, prefix.appId, prefix.instanceId};
        if (REDACursor_gotoKeyEqual(c, nullptr, key)) {
            PRESRemoteParticipantSecurity copy;
            if (REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy,
                                             offsetof(PRESRemoteParticipantRW, primarySecurity),
                                             0)) {
                state = copy.state;
            }
        }
        REDACursor_finish(c);
        return state;
    }

    void TearDown() override
    {
        /* the peers go first, their records' messages back through the
         * channels, so that no resend is pending once the channels'
         * writers are gone */
        for (auto [s, peer] : {std::pair<SecureSide *, SecureSide *>{a, b}, {b, a}}) {
            if (s == nullptr || peer == nullptr || s->participant == nullptr) continue;
            const MIGRtpsGuid prefix = peer->prefix();
            if (stateOf(s, peer) != -1) {
                EXPECT_TRUE(PRESParticipant_removeRemoteParticipantWithEndpoints(
                    s->participant, nullptr, &prefix, s->worker));
            }
        }
        for (SecureSide *s : {b, a}) {
            if (s == nullptr) continue;
            s->down([s] {
                if (s->endpoints != nullptr) {
                    PRESSecurityChannelLocalEndpoints_shutdown(s->endpoints, s->worker);
                }
            }, [s] { PRESSecurityChannelLocalEndpoints_delete(s->endpoints); });
        }
        /* the participants gave their records' messages back through their
         * channels: the channels go after them */
        for (SecureSide *s : {b, a}) {
            if (s == nullptr) continue;
            PRESSecurityChannel_delete(s->channel);
        }
        delete b;
        delete a;
        genericMessage_deletePlugin(plugin);
        for (PeerSecuritySuite *s : {&suiteA, &suiteB}) {
            const std::vector<std::string> bad = s->badReleases();
            EXPECT_TRUE(bad.empty()) << s->name() << ": first bad release " << bad[0];
            const std::vector<std::string> out = s->live();
            EXPECT_TRUE(out.empty()) << s->name() << ": " << out.size() << " handles out, first "
                                     << (out.empty() ? "" : out[0]);
        }
    }

    static std::string callsOf(const PeerSecuritySuite &s)
    {
        std::string out = s.name() + ":";
        for (const std::string &c : s.calls()) out += "\n  " + c;
        for (const std::string &c : s.surprises()) out += "\n  surprise: " + c;
        return out;
    }

    PeerSecuritySuite suiteA{"A", true};
    PeerSecuritySuite suiteB{"B", false};
    PRESTypePlugin *plugin = nullptr;
    SecureSide *a = nullptr;
    SecureSide *b = nullptr;
};

TEST_F(TwoParticipantAuthenticationTest, BothSidesAuthorizeEachOtherOverTheRealChannels)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    LogCapture log;
    learn(a, b);
    ASSERT_FALSE(HasFatalFailure());
    learn(b, a);
    ASSERT_FALSE(HasFatalFailure());
    /* each side's suite saw the other's announced identity */
    EXPECT_EQ(1u, suiteA.count("pre")) << callsOf(suiteA);
    EXPECT_EQ(1u, suiteB.count("pre")) << callsOf(suiteB);

    ASSERT_TRUE(within(
        [&] {
            return stateOf(a, b) == PRES_SECURITY_STATE_AUTHORIZED &&
                   stateOf(b, a) == PRES_SECURITY_STATE_AUTHORIZED;
        },
        20000))
        << "A of B " << stateOf(a, b) << ", B of A " << stateOf(b, a) << "\n"
        << callsOf(suiteA) << "\n" << callsOf(suiteB) << "\n" << log.text();
    /* the participant tokens crossed the volatile-secure channel */
    ASSERT_TRUE(within(
        [&] {
            return suiteA.called("set participant tokens of B") &&
                   suiteB.called("set participant tokens of A");
        },
        20000))
        << callsOf(suiteA) << "\n" << callsOf(suiteB) << "\n" << log.text();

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

}  // namespace
