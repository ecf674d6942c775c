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
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointProtection.h"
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
#include "XorSubmessageTransform.h"
#include "support/LossyTransport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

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

PRESPsServiceBuiltinChannelForwarder g_forwarder = {createSample,         deleteSample,
                                                    genericmsg::fromPres, genericmsg::returnLoan,
                                                    genericmsg::toPres,   genericmsg::returnLoan};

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
            captured_.push_back(*octets);
        });
    }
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
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        udp = jixtest::LossyTransport_new(jixtest::LossySettings{}, &up);
        ASSERT_NE(nullptr, udp);
        JIXNetioAliasList aliases = {};
        std::strncpy(aliases, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp, aliases,
                                                                zero, worker));
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    }

private:
    mutable std::mutex capturedMutex_;
    std::vector<std::string> captured_;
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
            if (s->openEndpoint != nullptr) {
                EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(s->participant, &reason, s->group,
                                                                 s->openEndpoint, s->worker));
            }
            if (s->openTopic != nullptr) {
                EXPECT_TRUE(
                    PRESParticipant_destroyTopic(s->participant, &reason, s->openTopic, s->worker));
            }
            if (s->endpoint != nullptr) {
                EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(s->participant, &reason, s->group,
                                                                 s->endpoint, s->worker));
            }
            if (s->group != nullptr) {
                EXPECT_TRUE(
                    PRESParticipant_destroyGroup(s->participant, &reason, s->group, s->worker));
            }
            if (s->topic != nullptr) {
                EXPECT_TRUE(
                    PRESParticipant_destroyTopic(s->participant, &reason, s->topic, s->worker));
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
        linkreader::fillAnnouncement(&p, topicName, PRES_PARTICIPANT_GENERIC_MESSAGE_TYPE_NAME, true,
                                     peer->port, {0, 100});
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

namespace {

/* One submessage of a datagram: its id and its contents. */
struct Submessage {
    uint8_t id;
    std::string contents;
};

/* The submessages of an RTPS datagram after its header (none when it is
 * no RTPS message). */
std::vector<Submessage> submessagesOf(const std::string &d)
{
    std::vector<Submessage> out;
    if (d.size() < 20 || d.compare(0, 4, "RTPS") != 0) return out;
    size_t at = 20;
    while (at + 4 <= d.size()) {
        const auto *h = reinterpret_cast<const uint8_t *>(d.data() + at);
        size_t length = (h[1] & 0x01) != 0 ? (h[2] | h[3] << 8) : (h[2] << 8 | h[3]);
        if (length == 0 || at + 4 + length > d.size()) length = d.size() - at - 4;
        out.push_back({h[0], d.substr(at + 4, length)});
        at += 4 + length;
    }
    return out;
}

/* The object id of the entity id at offset at of contents (big-endian
 * on the wire); 0 when contents are shorter. */
uint32_t entityAt(const std::string &contents, size_t at)
{
    if (contents.size() < at + 4) return 0;
    const auto *p = reinterpret_cast<const uint8_t *>(contents.data() + at);
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

/* What a side sent, as the protection test looks at it. */
struct Sent {
    int secureGroups = 0;     /* SEC_PREFIX, SEC_BODY, SEC_POSTFIX in a row */
    int plainFrom = 0;        /* DATA, HEARTBEAT, GAP of writer or ACKNACK of reader in clear */
    bool plainText = false;   /* some datagram holds text */
};

Sent lookAt(const std::vector<std::string> &datagrams, uint32_t writer, uint32_t reader,
            const std::string &text)
{
    constexpr uint8_t kAckNack = 0x06, kHeartbeat = 0x07, kGap = 0x08, kData = 0x15;
    Sent s;
    for (const std::string &d : datagrams) {
        if (d.find(text) != std::string::npos) s.plainText = true;
        const std::vector<Submessage> subs = submessagesOf(d);
        for (size_t i = 0; i < subs.size(); ++i) {
            const Submessage &m = subs[i];
            if (m.id == xor_transform::kSecPrefix && i + 2 < subs.size() &&
                subs[i + 1].id == xor_transform::kSecBody &&
                subs[i + 2].id == xor_transform::kSecPostfix) {
                ++s.secureGroups;
            }
            const bool fromWriter =
                (m.id == kData && entityAt(m.contents, 8) == writer) ||
                ((m.id == kHeartbeat || m.id == kGap) && entityAt(m.contents, 4) == writer);
            const bool fromReader = m.id == kAckNack && entityAt(m.contents, 0) == reader;
            if (fromWriter || fromReader) ++s.plainFrom;
        }
    }
    return s;
}

/* Whether every entity submessage of subs is of a writer peers must read
 * before protection is set up, or of a reader acknowledging one (the
 * participant announcements, the stateless and the volatile-secure
 * messages). */
bool onlyBootstrapEndpoints(const std::vector<Submessage> &subs)
{
    for (const Submessage &m : subs) {
        size_t writerAt = 0;
        switch (m.id) {
        case 0x15: /* DATA */
        case 0x16: /* DATA_FRAG */ writerAt = 8; break;
        case 0x06: /* ACKNACK */
        case 0x07: /* HEARTBEAT */
        case 0x08: /* GAP */
        case 0x12: /* NACK_FRAG */
        case 0x13: /* HEARTBEAT_FRAG */ writerAt = 4; break;
        default: continue;
        }
        const uint32_t writer = entityAt(m.contents, writerAt);
        if (writer != 0x000100c2u && writer != 0x000201c3u && writer != 0xff0202c3u) return false;
    }
    return true;
}

}  // namespace

/* Two authenticated participants whose crypto plug-ins really transform
 * (XorSubmessageTransform.h), with a protected pair (A's writer and B's
 * reader of "Secret", submessage protection in their attributes) and an
 * unprotected pair (of "Open") in the same groups. */
class ProtectedTrafficTest : public TwoParticipantAuthenticationTest {
protected:
    static constexpr uint32_t kOpenWriterOid = 0x80000103;
    static constexpr uint32_t kOpenReaderOid = 0x80000104;
    static constexpr const char *kOpenTopic = "Open";

    void SetUp() override
    {
        xor_transform::install(&suiteA);
        xor_transform::install(&suiteB);
        endpointAttributes = PRES_PS_SERVICE_SECURITY_SUBMESSAGE_PROTECTED;
        TwoParticipantAuthenticationTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        a->captureDatagrams();
        b->captureDatagrams();
    }

    /* Both pairs made and matched, A writes the secrets and the open
     * text, B takes them all; fromA and fromB get what each side sent. */
    void exchange(const LogCapture &log)
    {
        authenticateBothWithUserEndpoints(log);
        ASSERT_FALSE(HasFatalFailure());
        makeEndpoint(a, true, kOpenWriterOid, kOpenTopic, 0, 0, &a->openTopic, &a->openEndpoint);
        ASSERT_FALSE(HasFatalFailure());
        makeEndpoint(b, false, kOpenReaderOid, kOpenTopic, 0, 0, &b->openTopic, &b->openEndpoint);
        ASSERT_FALSE(HasFatalFailure());
        announce<PRESPsServiceRemoteReaderProperty>(a, b, kReaderOid);
        ASSERT_FALSE(HasFatalFailure());
        announce<PRESPsServiceRemoteWriterProperty>(b, a, kWriterOid);
        ASSERT_FALSE(HasFatalFailure());
        announce<PRESPsServiceRemoteReaderProperty>(a, b, kOpenReaderOid, nullptr, nullptr,
                                                    kOpenTopic, 0);
        ASSERT_FALSE(HasFatalFailure());
        announce<PRESPsServiceRemoteWriterProperty>(b, a, kOpenWriterOid, nullptr, nullptr,
                                                    kOpenTopic, 0);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(
            within([&] { return readyMatch(b, a, false) && readyMatch(a, b, true); }, 10000))
            << matchesOf(a, true) << matchesOf(b, false) << callsOf(suiteA) << "\n"
            << callsOf(suiteB) << "\n"
            << log.text();
        for (const std::string &t : secrets) write(a->endpoint, t);
        write(a->openEndpoint, open);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::string> taken;
        std::vector<std::string> takenOpen;
        ASSERT_TRUE(within(
            [&] {
                for (const std::string &t : takeAtB()) taken.push_back(t);
                for (const std::string &t : takeAt(b->openEndpoint)) takenOpen.push_back(t);
                return taken.size() >= secrets.size() && !takenOpen.empty();
            },
            10000))
            << taken.size() << " protected and " << takenOpen.size() << " open taken\n"
            << tallies() << log.text();
        EXPECT_EQ(secrets, taken);
        EXPECT_EQ(std::vector<std::string>{open}, takenOpen);
        /* the acknowledgments have come: what the writers repeat is in too */
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fromA = a->captured();
        fromB = b->captured();
    }

    void write(PRESLocalEndpoint *writer, const std::string &text)
    {
        void *m = genericMessage_create("user");
        ASSERT_NE(nullptr, m);
        ASSERT_TRUE(genericMessage_setText(m, text.c_str()));
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(writer), &reason,
                                                -1, nullptr, nullptr, m, nullptr, a->worker))
            << reason;
        genericMessage_destroy(m);
    }

    std::string tallies() const
    {
        std::string out;
        for (const PeerSecuritySuite *s : {&suiteA, &suiteB}) {
            out += s->name() + ":";
            for (const char *what :
                 {"encoded", "encoded without key", "decoded", "unknown key", "refused",
                  "message encoded", "message encoded without key", "message decoded",
                  "message refused"}) {
                out += std::string(" ") + what + " " + std::to_string(s->tallied(what)) + ",";
            }
            out += "\n";
        }
        return out;
    }

    /* Neither suite refused what it was given nor was surprised. */
    void expectNothingRefused(const LogCapture &log)
    {
        for (PeerSecuritySuite *s : {&suiteA, &suiteB}) {
            EXPECT_EQ(0, s->tallied("refused")) << tallies();
            EXPECT_EQ(0, s->tallied("message refused")) << tallies();
            EXPECT_TRUE(s->surprises().empty()) << callsOf(*s);
        }
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    }

    const std::vector<std::string> secrets = {"secret sample one", "secret sample two",
                                              "secret sample three"};
    const std::string open = "open sample";
    std::vector<std::string> fromA;
    std::vector<std::string> fromB;
};

/* The protected pair's submessages leave only as SEC_PREFIX / SEC_BODY /
 * SEC_POSTFIX: the text of A's samples is in no datagram A sends, none of
 * the writer's DATA, HEARTBEAT or GAP and none of B's reader's ACKNACKs
 * goes in clear, and B takes the plain samples in order. The unprotected
 * pair stays in clear and its sample flows too. */
TEST_F(ProtectedTrafficTest, ProtectedSubmessagesLeaveOnlyTransformedAndArriveWhole)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    LogCapture log;
    exchange(log);
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string &t : secrets) {
        EXPECT_FALSE(lookAt(fromA, kWriterOid, 0, t).plainText) << "\"" << t << "\" left A in clear";
    }
    const Sent writerSide = lookAt(fromA, kWriterOid, 0, secrets[0]);
    EXPECT_GT(writerSide.secureGroups, 0) << fromA.size() << " datagrams from A";
    EXPECT_EQ(0, writerSide.plainFrom) << "submessages of the protected writer in clear";
    const Sent readerSide = lookAt(fromB, 0, kReaderOid, secrets[0]);
    EXPECT_GT(readerSide.secureGroups, 0) << fromB.size() << " datagrams from B";
    EXPECT_EQ(0, readerSide.plainFrom) << "ACKNACKs of the protected reader in clear";
    const Sent openSide = lookAt(fromA, kOpenWriterOid, 0, open);
    EXPECT_TRUE(openSide.plainText);
    EXPECT_GT(openSide.plainFrom, 0);
    EXPECT_GT(suiteA.tallied("encoded"), 0) << tallies();
    EXPECT_GT(suiteB.tallied("decoded"), 0) << tallies();
    EXPECT_GT(suiteB.tallied("encoded"), 0) << "the reader's acknowledgments\n" << tallies();
    EXPECT_GT(suiteA.tallied("decoded"), 0) << tallies();
    EXPECT_EQ(0, suiteA.tallied("message encoded")) << "no whole message protected";
    expectNothingRefused(log);
}

/* Participants that protect their whole messages. */
class RtpsProtectedTrafficTest : public ProtectedTrafficTest {
protected:
    void SetUp() override
    {
        protectRtps = true;
        ProtectedTrafficTest::SetUp();
    }
};

/* With whole-message protection as well, every datagram either side sends
 * is an SRTPS_PREFIX message, but for those of the endpoints a peer must
 * read before protection is set up (the participant announcements, the
 * stateless and the volatile-secure messages): no text of either pair is
 * in any datagram, the protected pair's submessages are protected inside
 * the message, and both pairs' samples arrive. */
TEST_F(RtpsProtectedTrafficTest, WholeMessagesLeaveOnlyTransformedButForTheBootstrapEndpoints)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    LogCapture log;
    exchange(log);
    ASSERT_FALSE(HasFatalFailure());
    for (const std::vector<std::string> *sent : {&fromA, &fromB}) {
        int protectedWhole = 0;
        for (const std::string &d : *sent) {
            for (const std::string &t : secrets) EXPECT_EQ(std::string::npos, d.find(t));
            EXPECT_EQ(std::string::npos, d.find(open)) << "the open sample in clear";
            const std::vector<Submessage> subs = submessagesOf(d);
            if (!subs.empty() && subs[0].id == xor_transform::kSrtpsPrefix) {
                ++protectedWhole;
                continue;
            }
            EXPECT_TRUE(onlyBootstrapEndpoints(subs)) << "a plain message of other endpoints";
        }
        EXPECT_GT(protectedWhole, 0) << sent->size() << " datagrams";
    }
    EXPECT_GT(suiteA.tallied("message encoded"), 0) << tallies();
    EXPECT_GT(suiteB.tallied("message decoded"), 0) << tallies();
    EXPECT_GT(suiteB.tallied("message encoded"), 0) << tallies();
    EXPECT_GT(suiteA.tallied("message decoded"), 0) << tallies();
    EXPECT_GT(suiteB.tallied("decoded"), 0) << "submessages protected inside\n" << tallies();
    expectNothingRefused(log);
}
