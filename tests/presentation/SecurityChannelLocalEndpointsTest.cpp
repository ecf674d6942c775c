/* The security channels' own endpoints between two participants in one
 * process over UDPv4 on 127.0.0.1: each side makes and enables its
 * stateless and volatile-secure message writers and readers (real groups,
 * endpoints, areas and the C interface's message plug-in), so the security
 * channel finds its writers when it is enabled. Messages the channel
 * stamps and writes cross both channels as generic messages and reach the
 * peer's builtin channel dispatch with the kind their class id gives and
 * the reader's sample information; one whose identity claims another
 * participant is dropped there. Both participants have authentication on
 * (no security plug-ins): the volatile-secure messages flow while the
 * peer's authentication is still in progress, and a handshake from a peer
 * without an identity, where unauthenticated peers are not allowed,
 * removes it, and its channel with it. */
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/RemoteParticipant.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/PsWriterQueries.h"
#include "presentation/SecurityChannel.h"
#include "presentation/SecurityChannelEndpoints.h"
#include "presentation/SecurityChannelLocalEndpoints.h"
#include "presentation/SecurityChannelParticipant.h"

#include "GenericMessageForwarder.h"
#include "GenericMessageTestSupport.h"
#include "BuiltinChannelTestSupport.h"
#include "InterParticipantChannelFixture.h"
#include "SecurityTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using builtinchannels::ChannelSide;
using builtinchannels::within;

constexpr MIGRtpsGuid kGuidA = {0x7f000021, 0x73, 0x83, 0x1c1};
constexpr MIGRtpsGuid kGuidB = {0x7f000022, 0x74, 0x84, 0x1c1};

using genericmsg::guidOf;
using genericmsg::wordAt;

/* The builtin channel forwarder for generic messages, in its least form:
 * a message of the kind's class id, the channel's stamp written into it
 * (the sending endpoint is the writer the identity names), its header
 * handed back to the dispatch. */
void *createSample(void *param)
{
    const auto *call = static_cast<const PRESBuiltinChannelForwarderCall *>(param);
    return genericMessage_create(PRESSecurityChannel_serviceClassName(call->kind));
}

void deleteSample(void *, void *sample) { genericMessage_destroy(sample); }

PRESPsServiceBuiltinChannelForwarder g_forwarder = {
    createSample,          deleteSample,          genericmsg::fromPres,
    genericmsg::returnLoan, genericmsg::toPres, genericmsg::returnLoan};

/* What reached a side's dispatch. */
struct Received {
    std::string channel;
    int32_t kind;
    std::string classId;
    MIGRtpsGuid identity;
    int64_t sequenceNumber;
    uint8_t publicationPrefix[12];
    JIXOsapiHash hash; /* the reader's sample hash */
};

std::mutex g_mutex;
std::vector<std::pair<PRESParticipant *, Received>> g_received;

/* Records, then hands on to the participant's real dispatch. */
int recordAndDispatch(PRESParticipant *participant, int *failReason, const char *channel,
                      int32_t kind, uint64_t value, const void *sample, const void *sampleInfo,
                      REDAWorker *worker)
{
    const GenericMessageHeader h = genericMessage_header(sample);
    const auto *info = static_cast<const PRESLoanedSampleInfo *>(sampleInfo);
    Received r;
    r.channel = channel;
    r.kind = kind;
    r.classId = genericMessage_classId(sample);
    r.identity = guidOf(h.identity);
    r.sequenceNumber = h.sequenceNumber;
    std::memcpy(r.publicationPrefix, info->publicationHandle.value, 12);
    r.hash = info->sampleHash;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_received.emplace_back(participant, r);
    }
    return PRESParticipant_dispatchBuiltinChannelSample(participant, failReason, channel, kind,
                                                        value, sample, sampleInfo, worker);
}

std::vector<Received> receivedBy(PRESParticipant *p)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Received> out;
    for (const auto &e : g_received) {
        if (e.first == p) out.push_back(e.second);
    }
    return out;
}

using SecureSide = ChannelSide;

bool samePrefix(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

class SecurityChannelLocalEndpointsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_received.clear();
        }
        plugin = genericMessage_newPlugin();
        ASSERT_NE(nullptr, plugin);
        a = new SecureSide(kGuidA);
        b = new SecureSide(kGuidB);
        for (SecureSide *s : {a, b}) {
            s->builtinChannelForwarder = &g_forwarder;
            s->up();
            ASSERT_FALSE(HasFatalFailure());
        }
        /* each side knows the other (without authentication: the
         * handshake is not what this test is about) */
        ASSERT_EQ(1, a->learnOf(*b, &announcementOfB));
        ASSERT_EQ(1, b->learnOf(*a, &announcementOfA));
    }

    /* Makes and enables side s's endpoints; asserts the peer's security
     * endpoints on s. */
    void makeEndpoints(SecureSide *s, SecureSide *peer, Announcement *peerAnnouncement,
                       PRESSecurityChannelLocalEndpoints **out)
    {
        const auto property = genericmsg::localEndpointsProperty(plugin);
        /* the endpoints exist only for a participant with authentication;
         * it stays on (no security plug-ins) */
        s->participant->property.securityEnabled = 1;
        *out = PRESSecurityChannelLocalEndpoints_new(s->participant, s->subscriberEA,
                                                     s->publisherEA, &property, s->worker);
        ASSERT_NE(nullptr, *out);
        (*out)->dispatch = recordAndDispatch;
        ASSERT_EQ(1, PRESSecurityChannelLocalEndpoints_enable(*out, s->worker));
        const MIGRtpsGuid prefix = peer->prefix();
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_assertKeyExchangeEndpoints(s->participant, &reason, &prefix,
                                                                &peerAnnouncement->property,
                                                                s->worker));
        ASSERT_EQ(1, PRESParticipant_assertAuthenticationEndpoints(
                         s->participant, &reason, &prefix, &peerAnnouncement->property,
                         s->worker));
    }

    /* Both sides' endpoints, each knowing the other's and its
     * volatile-secure endpoints linked to the other's, and A's channel
     * enabled on A's writers. */
    void connect()
    {
        makeEndpoints(a, b, &announcementOfB, &endpointsA);
        ASSERT_FALSE(HasFatalFailure());
        makeEndpoints(b, a, &announcementOfA, &endpointsB);
        ASSERT_FALSE(HasFatalFailure());
        const PRESSecurityChannelProperty property = {0, {nullptr, nullptr, nullptr}};
        channel = PRESSecurityChannel_new(a->participant, &property, a->worker);
        ASSERT_NE(nullptr, channel);
        ASSERT_EQ(1, PRESSecurityChannel_enable(channel, a->worker));
        /* A peer's endpoints are linked to the local ones on the event
         * thread after their assertion, and a volatile-secure message
         * written before its reader is linked is not for that reader (nor
         * repaired to it later): the tests write once both sides are. */
        ASSERT_TRUE(
            within([&] { return linked(a, endpointsA, b) && linked(b, endpointsB, a); }, 10000))
            << "the volatile-secure endpoints were not linked";
    }

    /* 1 when s's volatile-secure writer has an established match with
     * peer's reader and s's reader one with peer's writer. */
    bool linked(SecureSide *s, PRESSecurityChannelLocalEndpoints *e, SecureSide *peer)
    {
        const int32_t channel = PRES_SECURITY_CHANNEL_VOLATILE_SECURE;
        return matches(e->writers[channel], peer, PRES_VOLATILE_SECURE_MESSAGE_READER_OID,
                       PRESPsWriter_beginGetMatchingPsReaders, PRESPsWriter_getNextMatchingPsReader,
                       PRESPsWriter_endGetMatchingPsReaders, s->worker) &&
               matches(e->readers[channel], peer, PRES_VOLATILE_SECURE_MESSAGE_WRITER_OID,
                       PRESPsReader_beginGetMatchingPsWriters, PRESPsReader_getNextMatchingPsWriter,
                       PRESPsReader_endGetMatchingPsWriters, s->worker);
    }

    /* 1 when endpoint's walk over its established matches reports peer's
     * endpoint oid. */
    template <typename Endpoint, typename Begin, typename Next, typename End>
    static bool matches(Endpoint *endpoint, SecureSide *peer, uint32_t oid, Begin begin, Next next,
                        End end, REDAWorker *worker)
    {
        MIGRtpsGuid remote = peer->prefix();
        remote.objectId = oid;
        uint8_t octets[16];
        PRESSecurityChannel_guidToNetworkOrder(octets, &remote);
        PRESPsMatchIterator *it = nullptr;
        if (!begin(endpoint, &it, nullptr, worker) || it == nullptr) return false;
        bool found = false;
        int reason = 0;
        PRESInstanceHandle h = {};
        while (!found && next(endpoint, &reason, it, &h, worker)) {
            found = h.length == 16 && std::memcmp(h.keyHash, octets, 16) == 0;
        }
        end(endpoint, it, worker);
        return found;
    }

    /* s's record of peer as in the middle of a handshake: pending, no
     * identity yet, and s accepting peers without one (the test's
     * handshakes carry none, and would otherwise remove peer). */
    void authenticating(SecureSide *s, SecureSide *peer)
    {
        s->participant->security.unauthenticatedParticipantsAllowed = 1;
        SecurityTestSupport_changeRemoteParticipant(
            s->participant, peer->prefix(), s->worker, [](PRESRemoteParticipantRW *rw) {
                rw->primarySecurity.state = PRES_SECURITY_STATE_HANDSHAKE_PENDING;
            });
    }

    /* A message of serviceId stamped by A's channel and written to B; a
     * forged one claims a third participant. */
    void sendToB(int32_t serviceId, bool forged, const LogCapture &log)
    {
        const MIGRtpsGuid prefixB = b->prefix();
        void *m = PRESSecurityChannel_getSample(channel, serviceId, nullptr);
        ASSERT_NE(nullptr, m);
        ASSERT_TRUE(PRESSecurityChannel_generateSampleMetaData(channel, serviceId, m, nullptr));
        if (forged) {
            GenericMessageHeader h = genericMessage_header(m);
            const MIGRtpsGuid other = {0x7f000099, 0x99, 0x99,
                                       PRES_VOLATILE_SECURE_MESSAGE_WRITER_OID};
            PRESSecurityChannel_guidToNetworkOrder(h.identity, &other);
            std::memcpy(h.sourceEndpoint, h.identity, 16);
            genericMessage_setHeader(m, h);
        }
        EXPECT_TRUE(PRESSecurityChannel_writeMessage(channel, serviceId, &prefixB, m, a->worker))
            << log.text();
        PRESSecurityChannel_returnSample(channel, m, serviceId);
    }

    /* What reached B's dispatch of kind. */
    std::vector<Received> ofKind(int32_t kind) const
    {
        std::vector<Received> out;
        for (const Received &r : receivedBy(b->participant)) {
            if (r.kind == kind) out.push_back(r);
        }
        return out;
    }

    bool knows(SecureSide *s, SecureSide *peer)
    {
        PRESParticipantProperty property = PRESParticipantProperty_default();
        const MIGRtpsGuid prefix = peer->prefix();
        return PRESParticipant_getRemoteParticipantProperty(s->participant, &property, &prefix,
                                                            s->worker) == 1;
    }

    /* A's participant record made (authentication on) and enabled, with
     * its endpoints: its channel attached to A. */
    void enableRecord()
    {
        void *const context[3] = {nullptr, nullptr, nullptr};
        a->participant->property.securityEnabled = 1;
        ASSERT_EQ(1, PRESSecurityChannelParticipantRecord_initialize(&record, a->participant, 0,
                                                                     context, a->worker));
        const auto property = genericmsg::localEndpointsProperty(plugin);
        ASSERT_EQ(1, PRESSecurityChannelParticipantRecord_createEndpoints(
                         &record, a->subscriberEA, a->publisherEA, &property, a->worker));
        ASSERT_EQ(1, PRESSecurityChannelParticipantRecord_enable(&record, a->worker));
    }

    void TearDown() override
    {
        if (channel != nullptr) {
            PRESParticipant_setSecurityChannel(a->participant, nullptr);
            PRESSecurityChannel_shutdown(channel);
        }
        const auto down = [this](SecureSide *s, PRESSecurityChannelLocalEndpoints *e) {
            s->down([this, s, e] {
                if (e != nullptr) PRESSecurityChannelLocalEndpoints_shutdown(e, s->worker);
                if (s == a && record.participant != nullptr) {
                    PRESSecurityChannelParticipantRecord_shutdown(&record, s->worker);
                }
            }, [e] { PRESSecurityChannelLocalEndpoints_delete(e); });
        };
        if (b != nullptr) down(b, endpointsB);
        if (a != nullptr) down(a, endpointsA);
        /* the participant is gone: the record goes after it */
        PRESSecurityChannelParticipantRecord_finalize(&record, nullptr);
        PRESSecurityChannel_delete(channel);
        delete b;
        delete a;
        genericMessage_deletePlugin(plugin);
    }

    PRESTypePlugin *plugin = nullptr;
    SecureSide *a = nullptr;
    SecureSide *b = nullptr;
    Announcement announcementOfA;
    Announcement announcementOfB;
    PRESSecurityChannelLocalEndpoints *endpointsA = nullptr;
    PRESSecurityChannelLocalEndpoints *endpointsB = nullptr;
    PRESSecurityChannel *channel = nullptr;
    PRESSecurityChannelParticipantRecord record = {};
};

TEST_F(SecurityChannelLocalEndpointsTest, TheEndpointsAreTheChannelsAndItFindsItsWriters)
{
    makeEndpoints(a, b, &announcementOfB, &endpointsA);
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t writers[2] = {PRES_STATELESS_MESSAGE_WRITER_OID,
                                 PRES_VOLATILE_SECURE_MESSAGE_WRITER_OID};
    const uint32_t readers[2] = {PRES_STATELESS_MESSAGE_READER_OID,
                                 PRES_VOLATILE_SECURE_MESSAGE_READER_OID};
    for (int i = 0; i < 2; ++i) {
        const auto *w = reinterpret_cast<PRESLocalEndpoint *>(endpointsA->writers[i]);
        const auto *r = reinterpret_cast<PRESLocalEndpoint *>(endpointsA->readers[i]);
        EXPECT_EQ(writers[i], w->guid.objectId);
        EXPECT_EQ(readers[i], r->guid.objectId);
        EXPECT_TRUE(samePrefix(a->prefix(), w->guid));
    }
    const PRESSecurityChannelProperty property = {0, {nullptr, nullptr, nullptr}};
    channel = PRESSecurityChannel_new(a->participant, &property, a->worker);
    ASSERT_NE(nullptr, channel);
    LogCapture log;
    ASSERT_EQ(1, PRESSecurityChannel_enable(channel, a->worker)) << log.text();
    EXPECT_EQ(endpointsA->writers[PRES_SECURITY_CHANNEL_STATELESS], channel->statelessWriter);
    EXPECT_EQ(endpointsA->writers[PRES_SECURITY_CHANNEL_VOLATILE_SECURE],
              channel->volatileSecureWriter);
    EXPECT_EQ(channel, PRESParticipant_getSecurityChannel(a->participant));
}

TEST_F(SecurityChannelLocalEndpointsTest, TheParticipantsRecordEnablesItsEndpointsBeforeItsChannel)
{
    void *const context[3] = {nullptr, nullptr, nullptr};
    a->participant->property.securityEnabled = 1;
    ASSERT_EQ(1, PRESSecurityChannelParticipantRecord_initialize(&record, a->participant, 0,
                                                                 context, a->worker));
    ASSERT_NE(nullptr, record.channel);
    const auto property = genericmsg::localEndpointsProperty(plugin);
    ASSERT_EQ(1, PRESSecurityChannelParticipantRecord_createEndpoints(
                     &record, a->subscriberEA, a->publisherEA, &property, a->worker));
    ASSERT_NE(nullptr, record.endpoints);
    LogCapture log;
    ASSERT_EQ(1, PRESSecurityChannelParticipantRecord_enable(&record, a->worker)) << log.text();
    EXPECT_EQ(record.endpoints->writers[PRES_SECURITY_CHANNEL_STATELESS],
              record.channel->statelessWriter);
    EXPECT_EQ(record.endpoints->writers[PRES_SECURITY_CHANNEL_VOLATILE_SECURE],
              record.channel->volatileSecureWriter);
    EXPECT_EQ(record.channel, PRESParticipant_getSecurityChannel(a->participant));
    /* without authentication the record has no channel and makes nothing */
    PRESSecurityChannelParticipantRecord plain;
    ASSERT_EQ(1, PRESSecurityChannelParticipantRecord_initialize(&plain, b->participant, 0,
                                                                 context, b->worker));
    EXPECT_EQ(1, PRESSecurityChannelParticipantRecord_createEndpoints(
                     &plain, b->subscriberEA, b->publisherEA, &property, b->worker));
    EXPECT_EQ(nullptr, plain.endpoints);
    PRESSecurityChannelParticipantRecord_finalize(&plain, b->worker);
}

TEST_F(SecurityChannelLocalEndpointsTest, AParticipantWithoutAuthenticationMakesNone)
{
    const auto property = genericmsg::localEndpointsProperty(plugin);
    LogCapture log;
    EXPECT_EQ(nullptr, PRESSecurityChannelLocalEndpoints_new(a->participant, a->subscriberEA,
                                                             a->publisherEA, &property, a->worker));
    EXPECT_TRUE(log.contains("!authentication enabled")) << log.text();
}

TEST_F(SecurityChannelLocalEndpointsTest, MessagesCrossBothChannelsToThePeersDispatch)
{
    connect();
    ASSERT_FALSE(HasFatalFailure());
    authenticating(b, a);
    ASSERT_FALSE(HasFatalFailure());
    const MIGRtpsGuid prefixA = a->prefix();

    LogCapture log;
    auto send = [&](int32_t serviceId, bool forged) { sendToB(serviceId, forged, log); };
    /* the event thread dispatches after the reader's listener posted */
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };

    /* a handshake on the best-effort stateless channel: sent again until
     * one arrives */
    ASSERT_TRUE(within(
        [&] {
            send(1, false);
            return !ofKind(1).empty();
        },
        10000))
        << "no handshake arrived over the stateless channel\n" << log.text();
    /* participant tokens on the reliable volatile-secure channel: the first
     * is kept and resent until acknowledged */
    send(3, false);
    send(3, false);
    ASSERT_TRUE(within([&] { return ofKind(3).size() >= 2; }, 10000))
        << "no tokens arrived over the volatile-secure channel\n" << log.text();
    send(3, true);
    ASSERT_TRUE(within([&] { return ofKind(3).size() >= 3; }, 10000)) << log.text();

    for (const Received &r : receivedBy(b->participant)) {
        EXPECT_EQ(PRES_PARTICIPANT_GENERIC_MESSAGE_CHANNEL_TOPIC_NAME, r.channel);
    }
    /* Both readers' information names A's writer: the reliable one from
     * its match, the stateless one from the message (its only match is
     * the zero-prefix record that hears every participant). */
    std::vector<Received> both = ofKind(1);
    for (const Received &r : ofKind(3)) both.push_back(r);
    for (const Received &r : both) {
        const uint8_t *p = r.publicationPrefix;
        const MIGRtpsGuid writer = {wordAt(p), wordAt(p + 4), wordAt(p + 8), 0};
        EXPECT_TRUE(samePrefix(prefixA, writer)) << "the sample info names A's writer";
    }
    int64_t last = 0;
    for (const Received &r : ofKind(1)) {
        EXPECT_EQ("dds.sec.auth", r.classId) << "the kind read from the class id";
        EXPECT_TRUE(samePrefix(prefixA, r.identity));
        EXPECT_EQ(PRES_STATELESS_MESSAGE_WRITER_OID, r.identity.objectId);
        EXPECT_GT(r.sequenceNumber, last) << "numbers rise per writer";
        last = r.sequenceNumber;
    }
    const std::vector<Received> tokens = ofKind(3);
    ASSERT_EQ(3u, tokens.size());
    last = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Received &r = tokens[i];
        SCOPED_TRACE(i);
        EXPECT_EQ("dds.sec.participant_crypto_tokens", r.classId);
        EXPECT_EQ(PRES_VOLATILE_SECURE_MESSAGE_WRITER_OID, r.identity.objectId);
        EXPECT_EQ(i < 2, samePrefix(prefixA, r.identity));
        EXPECT_GT(r.sequenceNumber, last) << "numbers rise per writer";
        last = r.sequenceNumber;
    }
    EXPECT_EQ(1, tokens[0].sequenceNumber) << "the volatile-secure writer's first";
    /* the real dispatch took the two genuine tokens to the participant's
     * token handling (which refuses them: A was never authenticated) and
     * dropped the forged one before it */
    auto handled = [&] {
        int n = 0;
        for (const std::string &line : log.lines()) {
            n += line.find("received crypto tokens from unregistered participant") !=
                         std::string::npos
                     ? 1
                     : 0;
        }
        return n;
    };
    EXPECT_TRUE(within([&] { return handled() >= 2; })) << log.text();
    settle();
    EXPECT_EQ(2, handled()) << log.text();
    EXPECT_TRUE(receivedBy(a->participant).empty()) << "everything went to B";
    EXPECT_FALSE(log.contains("Failed to dispatch")) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_TRUE(knows(b, a)) << "a peer in the middle of its handshake stays";
}

/* The stateless channel is not protected: anyone can write to it in any
 * participant's name. Crypto tokens written there (participant or endpoint
 * ones) never reach the dispatch, while the handshakes written beside them
 * do; the same tokens over the volatile-secure channel still do. */
TEST_F(SecurityChannelLocalEndpointsTest, TokensOverTheStatelessChannelAreDropped)
{
    connect();
    ASSERT_FALSE(HasFatalFailure());
    authenticating(b, a);
    ASSERT_FALSE(HasFatalFailure());
    LogCapture log;
    MIGRtpsGuid destination = b->prefix();
    destination.objectId = PRES_STATELESS_MESSAGE_READER_OID;
    uint8_t octets[16];
    PRESSecurityChannel_guidToNetworkOrder(octets, &destination);
    PRESPsWriter *stateless = endpointsA->writers[PRES_SECURITY_CHANNEL_STATELESS];
    /* a message of serviceId written by A's stateless writer */
    auto overStateless = [&](int32_t serviceId) {
        void *m = PRESSecurityChannel_getSample(channel, serviceId, nullptr);
        ASSERT_NE(nullptr, m);
        ASSERT_TRUE(PRESSecurityChannel_generateSampleMetaData(channel, serviceId, m, nullptr));
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        int32_t reason = PRES_RETCODE_ERROR;
        EXPECT_TRUE(PRESPsWriter_writeInternal(stateless, &reason, -1, octets, nullptr, m, &params,
                                               a->worker))
            << log.text();
        PRESSecurityChannel_returnSample(channel, m, serviceId);
    };
    /* best effort: each round's tokens go just before a handshake */
    ASSERT_TRUE(within(
        [&] {
            for (int32_t tokens : {3, 4, 5}) overStateless(tokens);
            overStateless(1);
            return ofKind(1).size() >= 3;
        },
        10000))
        << "no handshake arrived over the stateless channel\n" << log.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int32_t tokens : {3, 4, 5}) {
        SCOPED_TRACE(tokens);
        EXPECT_TRUE(ofKind(tokens).empty()) << "tokens from the stateless channel dispatched";
    }
    EXPECT_FALSE(log.contains("received crypto tokens from unregistered participant"))
        << log.text();
    sendToB(3, false, log);
    EXPECT_TRUE(within([&] { return ofKind(3).size() == 1; }, 10000))
        << "tokens over the volatile-secure channel\n" << log.text();
}

/* The readers compute each message's hash: a message written again (a
 * handshake's resend, the same octets) has the hash it had, another
 * message another one, so that the handshake knows a resend. */
TEST_F(SecurityChannelLocalEndpointsTest, AMessageSentAgainHasTheSameHash)
{
    connect();
    ASSERT_FALSE(HasFatalFailure());
    authenticating(b, a);
    ASSERT_FALSE(HasFatalFailure());
    const MIGRtpsGuid prefixB = b->prefix();
    LogCapture log;
    void *m = PRESSecurityChannel_getSample(channel, 1, nullptr);
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(PRESSecurityChannel_generateSampleMetaData(channel, 1, m, nullptr));
    /* best effort: written until two copies arrived */
    EXPECT_TRUE(within(
        [&] {
            PRESSecurityChannel_writeMessage(channel, 1, &prefixB, m, a->worker);
            return ofKind(1).size() >= 2;
        },
        10000))
        << log.text();
    PRESSecurityChannel_returnSample(channel, m, 1);
    const size_t copies = ofKind(1).size();
    ASSERT_GE(copies, 2u);
    sendToB(1, false, log);
    ASSERT_TRUE(within([&] { return ofKind(1).size() > copies; }, 10000)) << log.text();
    const std::vector<Received> received = ofKind(1);
    const JIXOsapiHash &first = received[0].hash;
    EXPECT_TRUE(first.kind != 0 || first.length != 0) << "the reader computed the hash";
    for (size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(i);
        const bool sameMessage = received[i].sequenceNumber == received[0].sequenceNumber;
        EXPECT_EQ(sameMessage, std::memcmp(received[i].hash.value, first.value,
                                           sizeof first.value) == 0)
            << "the same octets, the same hash; another message, another";
    }
}

/* Where unauthenticated peers are not allowed, a handshake from a peer
 * that has no identity removes it (here A, learned before B's
 * authentication was on): its volatile-secure messages reach nothing
 * after that, while A still knows B. */
TEST_F(SecurityChannelLocalEndpointsTest, AHandshakeFromAPeerWithoutIdentityRemovesIt)
{
    connect();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(0, b->participant->security.unauthenticatedParticipantsAllowed);
    ASSERT_TRUE(knows(b, a));
    LogCapture log;
    ASSERT_TRUE(within(
        [&] {
            sendToB(1, false, log);
            return !knows(b, a);
        },
        10000))
        << log.text();
    EXPECT_FALSE(ofKind(1).empty()) << "the handshake reached B's dispatch";
    EXPECT_TRUE(log.contains("does not accept unauthenticated participants")) << log.text();
    sendToB(3, false, log);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(ofKind(3).empty()) << "a removed peer's channel delivers nothing";
    EXPECT_TRUE(knows(a, b)) << "A keeps B";
}

/* Shut down, the endpoints dispatch nothing more: a receive event still
 * pending leaves what the reader holds. */
TEST_F(SecurityChannelLocalEndpointsTest, AReceiveEventAfterShutdownDispatchesNothing)
{
    connect();
    ASSERT_FALSE(HasFatalFailure());
    const MIGRtpsGuid prefixB = b->prefix();
    /* B's events are closed before anything arrives */
    __atomic_store_n(&endpointsB->open, 0, __ATOMIC_RELEASE);
    void *m = PRESSecurityChannel_getSample(channel, 3, nullptr);
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(PRESSecurityChannel_generateSampleMetaData(channel, 3, m, nullptr));
    ASSERT_TRUE(PRESSecurityChannel_writeMessage(channel, 3, &prefixB, m, a->worker));
    PRESSecurityChannel_returnSample(channel, m, 3);
    /* the message reached B's reader (B acknowledged it), and the receive
     * event its arrival posted ran on B's event thread while closed: an
     * event of B's, run by hand, opened again, takes it */
    PRESPsWriter *writer = endpointsA->writers[PRES_SECURITY_CHANNEL_VOLATILE_SECURE];
    int32_t unacked = -1;
    ASSERT_TRUE(within(
        [&] {
            return PRESPsWriter_getUnackedCount(writer, nullptr, &unacked, a->worker) == 1 &&
                   unacked == 0;
        },
        10000))
        << "B did not acknowledge the message";
    b->waitForEvents();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(receivedBy(b->participant).empty()) << "nothing dispatched while closed";
    int32_t index = PRES_SECURITY_CHANNEL_VOLATILE_SECURE;
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &index, sizeof index);
    JIXNtpTime t = {0, 0};
    EXPECT_EQ(0, PRESSecurityChannelLocalEndpoints_onReceiveEvent(
                     &endpointsB->receiveEvent.listener, &t, &t, &t, &t, &t, storage, b->worker));
    EXPECT_TRUE(receivedBy(b->participant).empty());
    __atomic_store_n(&endpointsB->open, 1, __ATOMIC_RELEASE);
    EXPECT_TRUE(within([&] {
        PRESSecurityChannelLocalEndpoints_onReceiveEvent(&endpointsB->receiveEvent.listener, &t,
                                                         &t, &t, &t, &t, storage, b->worker);
        return receivedBy(b->participant).size() == 1;
    }, 10000));
}

/* Shutting the participant's record down destroys the channel's writers
 * while the participant's threads still run (its resends and the receive
 * threads' handshakes write through the channel it names): the channel is
 * detached first, so such a write fails (logged) and touches no writer. */
TEST_F(SecurityChannelLocalEndpointsTest, AfterTheRecordsShutdownNoWriteReachesItsWriters)
{
    enableRecord();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(record.channel, PRESParticipant_getSecurityChannel(a->participant));
    const MIGRtpsGuid prefixB = b->prefix();
    void *m = PRESSecurityChannel_getSample(record.channel, PRES_SECURITY_SERVICE_AUTH_HANDSHAKE,
                                            nullptr);
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(PRESSecurityChannel_generateSampleMetaData(
        record.channel, PRES_SECURITY_SERVICE_AUTH_HANDSHAKE, m, nullptr));

    ASSERT_EQ(1, PRESSecurityChannelParticipantRecord_shutdown(&record, a->worker));
    EXPECT_EQ(nullptr, PRESParticipant_getSecurityChannel(a->participant))
        << "the participant still names a channel whose writers are gone";
    {
        /* what a resend or a handshake reply does after it */
        LogCapture log;
        EXPECT_EQ(0, PRESSecurityChannel_write(PRESParticipant_getSecurityChannel(a->participant),
                                               PRES_SECURITY_SERVICE_AUTH_HANDSHAKE, &prefixB, m,
                                               a->worker));
        EXPECT_TRUE(log.contains("security channel")) << log.text();
    }
    PRESSecurityChannel_returnSample(record.channel, m, PRES_SECURITY_SERVICE_AUTH_HANDSHAKE);
}

/* A write already inside the channel when the participant's record shuts
 * it down: a handshake reply of a receive thread that took the writer just
 * before the shutdown. The write is held at the writer's door (the
 * channel's write function) until the shutdown has had time to run; the
 * shutdown must wait for it, since the record destroys the writers right
 * after the channel, and the write must then still find its writer. */
std::mutex g_gateMutex;
std::condition_variable g_gate;
bool g_inside = false;     /* the write is at the writer's door */
bool g_open = false;       /* it may go on */
bool g_shutDown = false;   /* the record's shutdown has returned */
bool g_writerGone = false; /* the write would have reached a destroyed writer */

int gatedWrite(PRESPsWriter *writer, int32_t *failReason, int32_t session,
               const uint8_t *destination, const PRESOriginalWriterInfo *original, const void *data,
               PRESWriteParams *params, REDAWorker *worker)
{
    std::unique_lock<std::mutex> lock(g_gateMutex);
    g_inside = true;
    g_gate.notify_all();
    g_gate.wait(lock, [] { return g_open; });
    if (g_shutDown) {
        /* its writer was destroyed meanwhile: not touched */
        g_writerGone = true;
        return 0;
    }
    lock.unlock();
    return PRESPsWriter_writeInternal(writer, failReason, session, destination, original, data,
                                      params, worker);
}

TEST_F(SecurityChannelLocalEndpointsTest, TheRecordsShutdownWaitsForAWriteInsideTheChannel)
{
    enableRecord();
    ASSERT_FALSE(HasFatalFailure());
    PRESSecurityChannel *c = record.channel;
    const int32_t serviceId = PRES_SECURITY_SERVICE_AUTH_HANDSHAKE;
    void *m = PRESSecurityChannel_getSample(c, serviceId, nullptr);
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(PRESSecurityChannel_generateSampleMetaData(c, serviceId, m, nullptr));
    g_inside = g_open = g_shutDown = g_writerGone = false;
    c->writeFunction = gatedWrite;

    const MIGRtpsGuid prefixB = b->prefix();
    std::atomic<int> written{-1};
    std::thread writing([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(a->factory, "replying");
        written = PRESSecurityChannel_write(PRESParticipant_getSecurityChannel(a->participant),
                                            serviceId, &prefixB, m, w);
        REDAWorkerFactory_destroyWorker(a->factory, w);
    });
    {
        std::unique_lock<std::mutex> lock(g_gateMutex);
        ASSERT_TRUE(g_gate.wait_for(lock, std::chrono::seconds(10), [] { return g_inside; }));
    }
    /* the main thread leaves its worker to the shutdown meanwhile */
    std::atomic<int> shutDown{-1};
    std::thread shutting([&] {
        shutDown = PRESSecurityChannelParticipantRecord_shutdown(&record, a->worker);
        std::lock_guard<std::mutex> lock(g_gateMutex);
        g_shutDown = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        EXPECT_FALSE(g_shutDown) << "the shutdown did not wait for the write inside the channel";
        g_open = true;
        g_gate.notify_all();
    }
    writing.join();
    shutting.join();
    EXPECT_FALSE(g_writerGone) << "the write reached its writer after the shutdown destroyed it";
    EXPECT_EQ(1, written.load());
    EXPECT_EQ(1, shutDown.load());
    EXPECT_EQ(nullptr, PRESParticipant_getSecurityChannel(a->participant));
    PRESSecurityChannel_returnSample(c, m, serviceId);
}

}  // namespace
