/* SecurePairFixture: two participants in one process over UDPv4 on
 * 127.0.0.1 (the test transport, which lets a test see every datagram a
 * side sends), each with authentication and access control on and a
 * scripted security suite of its own (PeerSecuritySuite.h), that
 * authenticate each other over the real stateless and volatile-secure
 * channels; a test then makes user endpoints on both sides and announces
 * them to each other as discovery would.
 *
 * The builtin channel forwarder and the token channel are the least the
 * C interface would bring (it has neither yet): generic messages of the
 * C interface's type, the channel's stamp written into them, the
 * plug-in's endpoint GUIDs kept.
 *
 * Threads: the test's, beside each participant's receive and event
 * threads. */
#ifndef TESTS_PRESENTATION_SECUREPAIRFIXTURE_H
#define TESTS_PRESENTATION_SECUREPAIRFIXTURE_H

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/RemoteParticipant.h"
#include "presentation/SecurityChannel.h"
#include "presentation/SecurityChannelEndpoints.h"
#include "presentation/SecurityChannelLocalEndpoints.h"
#include "presentation/TypePluginDefault.h"

#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "BuiltinChannelTestSupport.h"
#include "GenericMessageForwarder.h"
#include "GenericMessageTestSupport.h"
#include "InterParticipantChannelFixture.h"
#include "PeerSecuritySuite.h"
#include "PsServiceLinkReaderFixture.h"
#include "SecurityTestSupport.h"
#include "LossyUdpInstall.h"
#include "support/LossyTransport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace secure_pair {

using builtinchannels::within;

constexpr MIGRtpsGuid kGuidA = {0x7f000031, 0x75, 0x85, 0x1c1};
constexpr MIGRtpsGuid kGuidB = {0x7f000032, 0x76, 0x86, 0x1c1};

/* An announced identity token: its text. The channel's data holder copy
 * of one is a heap copy. */
struct IdentityToken {
    std::string text;
};

/* The builtin channel forwarder for generic messages: messages of the
 * kind's class id (a copy of the source when given; a data holder is a
 * copy of an identity token), stamped and read as GenericMessageForwarder.h
 * does. */
inline void *createSample(void *param)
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

inline void deleteSample(void *param, void *sample)
{
    const auto *call = static_cast<const PRESBuiltinChannelForwarderCall *>(param);
    if (call->kind == PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND) {
        delete static_cast<IdentityToken *>(sample);
        return;
    }
    genericMessage_destroy(sample);
}

inline PRESPsServiceBuiltinChannelForwarder g_forwarder = {
    createSample,           deleteSample,       genericmsg::fromPres,
    genericmsg::returnLoan, genericmsg::toPres, genericmsg::returnLoan};

/* The service's token channel: the endpoint crypto tokens a match makes
 * go out through the security channel, and a parked message is the
 * channel's copy. A match hands its tokens over while its local
 * endpoint's record is open, and the security channel's writer must not
 * be written from there (the writer's write takes the worker's writer
 * cursor the match is using): the channel stamps a copy at once and
 * writes it from the participant's event thread. */
struct TokenChannel {
    PRESPsServiceTokenChannel base;
    struct SendEvent {
        JIXEventGeneratorListener listener;
        TokenChannel *owner;
    } sendEvent = {};
    /* What a send event carries. */
    struct Pending {
        void *message;
        int32_t serviceId;
        MIGRtpsGuid prefix;
    };
    static_assert(sizeof(Pending) <= JIX_EVENT_STORAGE_SIZE, "a send fits an event");
    PRESSecurityChannel *channel = nullptr;
    PRESParticipant *participant = nullptr;
    std::atomic<int> written{0};
    std::atomic<int> live{0};

    TokenChannel()
    {
        sendEvent.owner = this;
        sendEvent.listener.onEvent =
            [](const JIXEventGeneratorListener *l, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
               const JIXNtpTime *, const JIXNtpTime *, const void *storage, REDAWorker *worker) {
                TokenChannel *t = reinterpret_cast<const SendEvent *>(l)->owner;
                Pending pending;
                std::memcpy(&pending, storage, sizeof pending);
                if (PRESSecurityChannel_write(t->channel, pending.serviceId, &pending.prefix,
                                              pending.message, worker)) {
                    t->written.fetch_add(1);
                }
                t->release(pending.message);
                return 0;
            };
        base.getSample = [](PRESPsServiceTokenChannel *self, int32_t serviceId, const void *message,
                            REDAWorker *) {
            return reinterpret_cast<TokenChannel *>(self)->take(serviceId, message);
        };
        base.returnSample = [](PRESPsServiceTokenChannel *self, void *sample, REDAWorker *) {
            return reinterpret_cast<TokenChannel *>(self)->release(sample);
        };
        base.write = [](PRESPsServiceTokenChannel *self, int32_t serviceId,
                        const MIGRtpsGuid *remoteGuid, void *message, REDAWorker *) {
            auto *t = reinterpret_cast<TokenChannel *>(self);
            Pending pending = {t->take(serviceId, message),
                               serviceId,
                               {remoteGuid->hostId, remoteGuid->appId, remoteGuid->instanceId, 0}};
            if (pending.message == nullptr) return 0;
            if (!PRESSecurityChannel_generateSampleMetaData(t->channel, serviceId, pending.message,
                                                            nullptr)) {
                t->release(pending.message);
                return 0;
            }
            COMMENDFacade *facade = PRESParticipant_getFacade(t->participant);
            JIXEventGenerator *generator = facade->eventGenerator;
            JIXNtpTime now = {0, 0};
            facade->clock->getTime(facade->clock, &now);
            const JIXNtpTime snooze = {0, 0};
            unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
            std::memcpy(storage, &pending, sizeof pending);
            /* keyed by the copy: every send its own event */
            if (!generator->postEvent(generator, &now, &snooze, &t->sendEvent.listener, storage,
                                      static_cast<int>(sizeof pending.message))) {
                t->release(pending.message);
                return 0;
            }
            return 1;
        };
    }
    void *take(int32_t serviceId, const void *message)
    {
        void *m = PRESSecurityChannel_getSample(channel, serviceId, message);
        if (m != nullptr) live.fetch_add(1);
        return m;
    }
    int release(void *sample)
    {
        live.fetch_sub(1);
        return PRESSecurityChannel_returnSample(channel, sample,
                                                PRES_SECURITY_SERVICE_WRITER_CRYPTO);
    }
};
static_assert(offsetof(TokenChannel, base) == 0, "the channel record is the base");

/* One participant with authentication on through its own suite. */
class SecureSide : public builtinchannels::ChannelSide {
public:
    /* protectRtps: the participant protects its whole messages. */
    SecureSide(const MIGRtpsGuid &guid, PeerSecuritySuite *suite, const char *identity,
               bool protectRtps = false)
            : ChannelSide(guid), suite(suite)
    {
        security.flag3 = protectRtps ? 1 : 0;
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
    TokenChannel tokens;
    /* The user endpoints: the topic, a group and one endpoint; and the
     * endpoint of an unprotected pair in the same group, with its topic
     * (NULL: none). */
    PRESTopic *topic = nullptr;
    PRESGroup *group = nullptr;
    PRESLocalEndpoint *endpoint = nullptr;
    PRESTopic *openTopic = nullptr;
    PRESLocalEndpoint *openEndpoint = nullptr;
    PRESSecurityChannelLocalEndpoints *endpoints = nullptr;
    PRESSecurityChannel *channel = nullptr;
    Announcement announcement;

    /* Keeps a copy of every datagram this side's transport sends from now
     * on, as it goes on the wire. */
    void captureDatagrams()
    {
        jixtest::LossyTransport_setRewrite(udp, [this](std::string *octets) {
            std::lock_guard<std::mutex> lock(capturedMutex_);
            if (forge_) forge_(octets);
            captured_.push_back(*octets);
        });
    }
    /* Has every datagram this side sends from now on go through forge
     * first (as an attacker on the path would), then the capture. */
    void forgeDatagrams(std::function<void(std::string *)> forge)
    {
        std::lock_guard<std::mutex> lock(capturedMutex_);
        forge_ = std::move(forge);
    }
    /* Loses percent of the datagrams this side sends from now on. */
    void loseDatagrams(int percent) { jixtest::LossyTransport_setDropPercent(udp, percent); }
    std::vector<std::string> captured() const
    {
        std::lock_guard<std::mutex> lock(capturedMutex_);
        return captured_;
    }

protected:
    void adjustParticipantProperty(PRESParticipantProperty *p) override { p->securityEnabled = 1; }
    /* UDPv4 through the test transport, which lets a test see what is
     * sent (and loses nothing). */
    void installTransports() override
    {
        twoparticipants::installLossyUdp(configurator, &udp, jixtest::LossySettings{}, worker);
    }

private:
    mutable std::mutex capturedMutex_;
    std::vector<std::string> captured_;
    std::function<void(std::string *)> forge_;
    PRESParticipantSecurity security = {};
    char ownHandles[3] = {};
};

class TwoParticipantAuthenticationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = genericMessage_newPlugin();
        ASSERT_NE(nullptr, plugin);
        a = new SecureSide(kGuidA, &suiteA, "identity of A", protectRtps);
        b = new SecureSide(kGuidB, &suiteB, "identity of B", protectRtps);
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
        const auto p = genericmsg::localEndpointsProperty(plugin);
        s->endpoints = PRESSecurityChannelLocalEndpoints_new(s->participant, s->subscriberEA,
                                                             s->publisherEA, &p, s->worker);
        ASSERT_NE(nullptr, s->endpoints);
        ASSERT_EQ(1, PRESSecurityChannelLocalEndpoints_enable(s->endpoints, s->worker));
        const PRESSecurityChannelProperty property = {0, {nullptr, nullptr, nullptr}};
        s->channel = PRESSecurityChannel_new(s->participant, &property, s->worker);
        ASSERT_NE(nullptr, s->channel);
        ASSERT_EQ(1, PRESSecurityChannel_enable(s->channel, s->worker));
        s->tokens.channel = s->channel;
        s->tokens.participant = s->participant;
        s->service->tokenChannel = &s->tokens.base;
    }

    /* s learns of peer as discovery would tell it: the participant with
     * its identity token (the participant asserts the peer's security
     * endpoints itself: the stateless ones now, the volatile-secure ones
     * once the peer is authorized). */
    void learn(SecureSide *s, SecureSide *peer, const LogCapture &log)
    {
        Announcement &an = peer->announcement;
        peer->describeSecure(&an);
        const MIGRtpsGuid prefix = peer->prefix();
        int reason = 0;
        /* known, its authentication under way */
        ASSERT_EQ(0, PRESParticipant_assertRemoteParticipant(s->participant, &reason, &an.property,
                                                             &prefix, &an.property, s->worker))
            << log.text();
        ASSERT_EQ(PRES_RETCODE_AUTHENTICATION_PENDING, reason) << log.text();
        EXPECT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, stateOf(s, peer));
    }

    /* The state of s's primary record of peer (-1: no record), read in
     * the record's area as the handshake writes it. */
    int32_t stateOf(SecureSide *s, SecureSide *peer)
    {
        int32_t state = -1;
        const MIGRtpsGuid prefix = peer->prefix();
        REDACursor *c = PRESTest_startCursor(s->participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", s->worker);
        if (c == nullptr) return state;
        const uint32_t key[3] = {prefix.hostId, prefix.appId, prefix.instanceId};
        if (REDACursor_gotoKeyEqual(c, nullptr, key)) {
            const auto *rw =
                static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw != nullptr) {
                state = rw->primarySecurity.state;
                REDACursor_finishReadWriteArea(c);
            }
        }
        REDACursor_finish(c);
        return state;
    }

    void TearDown() override
    {
        /* the user endpoints go as a destruction takes them: their matches
         * with their security, their own crypto handles */
        for (SecureSide *s : {b, a}) {
            if (s == nullptr || s->participant == nullptr) continue;
            int reason = 0;
            for (PRESLocalEndpoint *e : {s->openEndpoint, s->endpoint}) {
                if (e == nullptr) continue;
                EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(s->participant, &reason, s->group,
                                                                 e, s->worker));
            }
            if (s->group != nullptr) {
                EXPECT_TRUE(
                    PRESParticipant_destroyGroup(s->participant, &reason, s->group, s->worker));
            }
            for (PRESTopic *t : {s->openTopic, s->topic}) {
                if (t == nullptr) continue;
                EXPECT_TRUE(PRESParticipant_destroyTopic(s->participant, &reason, t, s->worker));
            }
        }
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
            s->down(
                [s] {
                    if (s->endpoints != nullptr) {
                        PRESSecurityChannelLocalEndpoints_shutdown(s->endpoints, s->worker);
                    }
                },
                [s] { PRESSecurityChannelLocalEndpoints_delete(s->endpoints); });
        }
        /* the participants gave their records' messages back through their
         * channels: the channels go after them */
        for (SecureSide *s : {b, a}) {
            if (s == nullptr) continue;
            PRESSecurityChannel_delete(s->channel);
        }
        for (SecureSide *s : {b, a}) {
            if (s != nullptr) {
                EXPECT_EQ(0, s->tokens.live.load()) << "token messages given back";
            }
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

    /* Both sides learn of each other and wait until each authorized the
     * other and took its participant tokens. */
    void authenticateBoth(const LogCapture &log)
    {
        learn(a, b, log);
        ASSERT_FALSE(HasFatalFailure());
        learn(b, a, log);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(within(
            [&] {
                return stateOf(a, b) == PRES_SECURITY_STATE_AUTHORIZED &&
                       stateOf(b, a) == PRES_SECURITY_STATE_AUTHORIZED;
            },
            20000))
            << "A of B " << stateOf(a, b) << ", B of A " << stateOf(b, a) << "\n"
            << callsOf(suiteA) << "\n"
            << callsOf(suiteB) << "\n"
            << log.text();
        /* the participant tokens crossed the volatile-secure channel */
        ASSERT_TRUE(within(
            [&] {
                return suiteA.called("set participant tokens of B") &&
                       suiteB.called("set participant tokens of A");
            },
            20000))
            << callsOf(suiteA) << "\n"
            << callsOf(suiteB) << "\n"
            << log.text();
    }

    /* Both sides authorized, then A's protected writer and B's protected
     * reader made. */
    void authenticateBothWithUserEndpoints(const LogCapture &log)
    {
        authenticateBoth(log);
        ASSERT_FALSE(HasFatalFailure());
        makeUserEndpoint(a, true, kWriterOid);
        ASSERT_FALSE(HasFatalFailure());
        makeUserEndpoint(b, false, kReaderOid);
        ASSERT_FALSE(HasFatalFailure());
    }

    /* The protected user endpoint of s: a reliable writer (publisher) or
     * reader (subscriber) oid of topic "Secret", of the message type,
     * submessage protection and the match permission check asked (and
     * the submessages protected when endpointAttributes say so), in a
     * group of its own. */
    void makeUserEndpoint(SecureSide *s, bool writer, uint32_t oid,
                          const PRESPsLivelinessQos *readerLiveliness = nullptr)
    {
        int reason = 0;
        PRESPsServiceGroupProperty g = *PRESPsServiceGroupProperty_getDefault();
        g.serviceId = 0;
        g.presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
        g.autoenableCreatedEntities = 0;
        s->group = PRESParticipant_createGroup(
            s->participant, &reason, nullptr, 0,
            writer ? PRES_GROUP_KIND_PUBLISHER : PRES_GROUP_KIND_SUBSCRIBER, &g, nullptr, 0,
            writer ? s->publisherEA : s->subscriberEA, s->worker);
        ASSERT_NE(nullptr, s->group);
        ASSERT_TRUE(PRESParticipant_enableBuiltinGroup(s->participant, 0, s->group, s->worker));
        makeEndpoint(s, writer, oid, kTopic, kProtection, endpointAttributes, &s->topic,
                     &s->endpoint, readerLiveliness);
    }

    /* An endpoint of s in its group (as makeUserEndpoint describes), of
     * topicName, announcing mask and protected by attributes (the first
     * word of its security attributes); its topic and endpoint are stored
     * into *topicOut and *endpointOut. */
    void makeEndpoint(SecureSide *s, bool writer, uint32_t oid, const char *topicName,
                      uint32_t mask, uint32_t attributes, PRESTopic **topicOut,
                      PRESLocalEndpoint **endpointOut,
                      const PRESPsLivelinessQos *readerLiveliness = nullptr)
    {
        int reason = 0;
        const PRESTopicProperty topicProperty = PRESTopicProperty_default();
        *topicOut = PRESParticipant_createTopic(
            s->participant, &reason, nullptr, topicName, PRES_PARTICIPANT_GENERIC_MESSAGE_TYPE_NAME,
            PRES_TOPIC_KIND_USER, &topicProperty, nullptr, 0, s->worker);
        ASSERT_NE(nullptr, *topicOut);
        ASSERT_TRUE(PRESTopic_enable(*topicOut, &reason, s->worker));
        const PRESInterParticipantProperty settings = builtinchannels::livelinessChannelProperty();
        if (writer) {
            PRESPsServiceWriterProperty w = settings.writerProperty;
            w.reliability.kind = PRES_RELIABILITY_RELIABLE;
            w.history.depth = 16;
            w.resourceLimits.maxSamples = 32;
            w.resourceLimits.maxSamplesPerInstance = 32;
            w.securityAttributeMask = mask;
            w.securityAttributes.words[0] = attributes;
            /* the message type has no bound: samples up to 4096 octets come
             * from the writer's pools, longer ones from the heap, as the
             * security channel's writers do (pools sized by the type's
             * bound cannot be had on a 32-bit host) */
            char strings[sizeof PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE + 8] =
                PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE;
            const size_t nameLength = std::strlen(strings);
            std::memcpy(strings + nameLength + 1, "4096", 5);
            PRESProperty poolSize = {strings, strings + nameLength + 1, 0};
            w.propertyList.maximum = 1;
            w.propertyList.length = 1;
            w.propertyList.entries = &poolSize;
            w.propertyList.stringCapacity = sizeof strings;
            w.propertyList.stringUsed = static_cast<uint32_t>(nameLength + 6);
            w.propertyList.stringSpace = strings;
            /* no durable history: no virtual heartbeats */
            w.protocol.reliable.virtualHeartbeatPeriod = {JIX_NTP_TIME_SEC_INFINITE,
                                                          JIX_NTP_TIME_FRAC_INFINITE};
            w.protocol.reliable.samplesPerVirtualHeartbeat = -1;
            *endpointOut =
                PRESParticipant_createLocalEndpoint(s->participant, &reason, nullptr, s->group,
                                                    *topicOut, oid, &w, nullptr, 0, s->worker);
        } else {
            PRESPsServiceReaderProperty r = settings.readerProperty;
            r.reliability.kind = PRES_RELIABILITY_RELIABLE;
            r.history.depth = 16;
            r.resourceLimits.maxSamples = 32;
            r.resourceLimits.maxSamplesPerInstance = 32;
            r.securityAttributeMask = mask;
            r.securityAttributes.words[0] = attributes;
            r.readerResourceLimits.dynamicallyAllocateFragmentedSamples = 1;
            r.presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0}; /* the group's */
            r.readerResourceLimits.maxRemoteWritersPerSample = 5;
            if (readerLiveliness != nullptr) r.liveliness = *readerLiveliness;
            *endpointOut =
                PRESParticipant_createLocalEndpoint(s->participant, &reason, nullptr, s->group,
                                                    *topicOut, oid, &r, nullptr, 0, s->worker);
        }
        ASSERT_NE(nullptr, *endpointOut) << reason;
        ASSERT_TRUE(
            PRESParticipant_enableBuiltinEndpoint(s->participant, 0, *endpointOut, s->worker));
    }

    /* s's service learns of the peer's user endpoint as discovery would
     * announce it: protected, reliable, at the peer's port. */
    template <typename Property>
    void announce(SecureSide *s, SecureSide *peer, uint32_t oid, const char *partition = nullptr,
                  const PRESLivelinessQosPolicy *liveliness = nullptr,
                  const char *topicName = kTopic, uint32_t attributes = kProtection)
    {
        Property p;
        linkreader::fillAnnouncement(&p, topicName, PRES_PARTICIPANT_GENERIC_MESSAGE_TYPE_NAME,
                                     true, peer->port, {0, 100});
        char partitions[16] = {};
        if (partition != nullptr) {
            std::snprintf(partitions, sizeof partitions, "%s", partition);
            p.partitionQosPolicy = {sizeof partitions,
                                    static_cast<uint32_t>(std::strlen(partitions)), partitions};
        }
        if (liveliness != nullptr) p.livelinessQosPolicy = *liveliness;
        p.securityAttributes = attributes;
        if constexpr (std::is_same<Property, PRESPsServiceRemoteWriterProperty>::value) {
            p.groupOid = 0x80000008;
            p.sendQueueSize = 32;
            p.lifespanQosPolicy = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        } else {
            p.groupOid = 0x80000009;
        }
        MIGRtpsGuid guid = peer->prefix();
        guid.objectId = oid;
        int reason = 0;
        ASSERT_EQ(
            1, PRESPsService_assertRemoteEndpointEx(s->service, &reason, &guid, &p, 1, s->worker))
            << reason;
    }

    /* Takes what B's reader holds; the texts in order. */
    std::vector<std::string> takeAtB() { return takeAt(b->endpoint); }
    /* The same of one of B's readers. */
    std::vector<std::string> takeAt(PRESLocalEndpoint *endpoint)
    {
        std::vector<std::string> out;
        auto *reader = reinterpret_cast<PRESPsReader *>(endpoint);
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0;
        int32_t infoCount = 0;
        int32_t reason = 0;
        if (PRESPsReader_take(reader, &reason, &samples, &sampleCount, &infos, &infoCount, -1,
                              0xffff, 0xffff, 0xffff, b->worker) != 1) {
            return out;
        }
        for (int32_t i = 0; i < sampleCount; ++i) {
            if (infos[i]->validData) out.push_back(genericMessage_text(samples[i]));
        }
        PRESPsReader_finish(reader, samples, sampleCount, infos, infoCount, 1, b->worker);
        return out;
    }

    /* The match records of s's user endpoint, for a failure's message. */
    static std::string matchesOf(SecureSide *s, bool writer)
    {
        std::string out;
        for (const linkwriter::Match &m :
             linkwriter::readMatches(writer ? s->service->writerReaderMatchCursor[0]
                                            : s->service->readerWriterMatchCursor[0],
                                     s->worker, writer ? kWriterOid : kReaderOid)) {
            out += "match of " + std::to_string(m.key.remoteGuid.objectId) + ": state " +
                   std::to_string(m.rw.state) + " compatible " + std::to_string(m.rw.compatible) +
                   " crypto " + (m.rw.remoteCryptoHandle != nullptr ? "yes" : "no") + " ready " +
                   std::to_string(m.rw.cryptoReady) + "\n";
        }
        return out;
    }

    /* 1 when s's user endpoint has exactly one match, with the peer's
     * endpoint, active, holding the peer's crypto handle, its tokens
     * applied and the match reported. */
    static bool readyMatch(SecureSide *s, SecureSide *peer, bool writer)
    {
        const std::vector<linkwriter::Match> matches =
            linkwriter::readMatches(writer ? s->service->writerReaderMatchCursor[0]
                                           : s->service->readerWriterMatchCursor[0],
                                    s->worker, writer ? kWriterOid : kReaderOid);
        if (matches.size() != 1) return false;
        const linkwriter::Match &m = matches[0];
        const MIGRtpsGuid p = peer->prefix();
        return m.key.remoteGuid.hostId == p.hostId && m.key.remoteGuid.appId == p.appId &&
               m.key.remoteGuid.instanceId == p.instanceId &&
               m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE &&
               m.rw.remoteCryptoHandle != nullptr && m.rw.cryptoReady == 1 &&
               m.rw.matchReported == 1;
    }

    static constexpr const char *kTopic = "Secret";
    static constexpr uint32_t kProtection = 0x05; /* permissions, submessage protection */
    static constexpr uint32_t kWriterOid = 0x80000003;
    static constexpr uint32_t kReaderOid = 0x80000004;
    /* The first word of the user endpoints' security attributes: 0, or
     * submessage protection (set before they are made). */
    uint32_t endpointAttributes = 0;
    /* Whether both participants protect their whole messages (set before
     * SetUp). */
    bool protectRtps = false;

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

}  // namespace secure_pair

#endif
