/* A peer on the builtin channels, as a table: which remote endpoints a new
 * or re-announced peer gets in which service (the liveliness pair in the
 * liveliness channel's service, the service request pair in every
 * service), when the locator ping channel takes it (its destinations), an
 * IGNORED service passed over, a peer of another vendor (no service
 * request pair, the liveliness endpoints its mask announces), and the
 * removal from both channels. Two recording services stand in for the
 * publication services; the channels are real records, the ping channel's
 * own service (whose local endpoints it walks for a new peer) a real one
 * that passes the peers' remote endpoints over. */
#include "presentation/InterParticipantChannel.h"
#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/RemoteParticipantRemove.h"
#include "presentation/RemoteParticipantSecurity.h"

#include "platform/Heap.h"

#include "InterParticipantChannelService.h"
#include "ParticipantFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kOwnVendor = MIG_RTPS_VENDOR_ID;

JIXNetioLocator udp(uint32_t port)
{
    return ParticipantFixture_locator(JIX_NETIO_LOCATOR_KIND_UDPv4, port);
}

class ParticipantBuiltinChannels : public ParticipantFixture {
protected:
    ParticipantBuiltinChannels() { objectsPerWorker = 128; /* the service's cursors */ }

    void SetUp() override
    {
        ParticipantFixture::SetUp();
        createParticipant();
        remoteEndpointEA = REDADatabase_createExclusiveArea(database, 40, worker);
        blockingEA = REDADatabase_createExclusiveArea(database, 40, worker);
        PRESPsServiceProperty sp;
        PRESPsServiceProperty_setDefault(&sp);
        sp.participant = participant;
        sp.workerFactory = factory;
        sp.database = database;
        sp.clock = clock;
        sp.tableEA = tableEA;
        sp.remoteEndpointEA = remoteEndpointEA;
        sp.blockingEA = blockingEA;
        pingService = PRESPsService_new(&sp, worker);
        ASSERT_NE(nullptr, pingService);
        /* the peers' remote endpoints are the recording services' concern */
        pingService->base.assertRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(
            +[](PRESService *, int *failReason, const void *, const void *, REDAWorker *) {
                *failReason = PRES_RETCODE_IGNORED;
                return 0;
            });
        pingService->base.removeRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(
            +[](PRESService *, int *failReason, const MIGRtpsGuid *, REDAWorker *) {
                if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
                return 1;
            });
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &first.rec.base, worker));
        ASSERT_TRUE(PRESParticipant_assertService(participant, 2, &second.rec.base, worker));
        /* last: it heads the list, so that the reason of a pair asserted in
         * every service stays the recording services' */
        ASSERT_TRUE(PRESParticipant_assertService(participant, 0, &pingService->base, worker));
        std::memset(&liveliness, 0, sizeof liveliness);
        liveliness.participant = participant;
        liveliness.property.serviceId = 1;
        liveliness.property.readerProperty = *PRESPsServiceReaderProperty_getDefault();
        liveliness.property.writerProperty = *PRESPsServiceWriterProperty_getDefault();
        PRESInterParticipant_initializeEvents(&liveliness);
        std::memset(&ping, 0, sizeof ping);
        ping.participant = participant;
        ping.property.serviceId = 0; /* pingService */
        ASSERT_TRUE(JIXNetioDestinationList_init(&ping.destinationList, participant->tableEA));
        ping.ownLocatorsLock = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
        ASSERT_NE(nullptr, ping.ownLocatorsLock);
        participant->interParticipantChannel = &liveliness;
        participant->locatorPingChannel = &ping;
    }
    void TearDown() override
    {
        participant->interParticipantChannel = nullptr;
        participant->locatorPingChannel = nullptr;
        JIXNetioDestinationList_finalize(&ping.destinationList);
        if (ping.ownLocators != nullptr) JIXOsapiHeap_freeArray(ping.ownLocators);
        JIXOsapiSemaphore_delete(ping.ownLocatorsLock);
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 2, worker));
        EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
        if (pingService != nullptr) {
            EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 0, worker));
            EXPECT_TRUE(PRESPsService_shutdown(pingService, nullptr, worker));
            PRESPsService_delete(pingService, worker);
        }
        REDADatabase_destroyExclusiveArea(database, blockingEA, worker);
        REDADatabase_destroyExclusiveArea(database, remoteEndpointEA, worker);
        ParticipantFixture::TearDown();
    }

    /* The object ids a service was asked to assert, in order. */
    static std::vector<uint32_t> idsOf(const ChannelService &s)
    {
        std::vector<uint32_t> ids;
        for (const MIGRtpsGuid &g : s.asserted) ids.push_back(g.objectId);
        return ids;
    }
    std::vector<JIXNetioLocator> destinations()
    {
        std::vector<JIXNetioLocator> out;
        JIXNetioLocatorInlineListNode *head = nullptr;
        if (!JIXNetioDestinationList_startIteration(&ping.destinationList, &head, worker)) return out;
        for (REDAInlineListNode *n = head != nullptr ? &head->node : nullptr; n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out.push_back(reinterpret_cast<JIXNetioLocatorInlineListNode *>(n)->locator);
        }
        JIXNetioDestinationList_endIteration(&ping.destinationList, worker);
        return out;
    }
    /* Removes the peer of prefix who, announced as p, from the builtin
     * channels. Returns: what the participant returned (1: done). */
    int removeFromChannels(const MIGRtpsGuid &who, const PRESParticipantProperty &p)
    {
        return PRESParticipant_removeRemoteParticipantFromBuiltinChannels(
            participant, &who, &p.metatrafficMulticastLocators, &p.metatrafficUnicastLocators,
            &p.defaultMulticastLocators, &p.defaultUnicastLocators, worker);
    }
    void clear()
    {
        for (ChannelService *s : {&first, &second}) {
            s->asserted.clear();
            s->writers.clear();
            s->readers.clear();
            s->refusals.clear();
        }
    }

    /* A peer of vendor with vendor builtin mask bits, metatraffic unicast
     * port metatraffic and default unicast port user. */
    static PRESParticipantProperty peerOf(uint16_t vendor, uint32_t vendorMask,
                                          uint32_t builtinMask, uint32_t metatraffic,
                                          uint32_t user)
    {
        PRESParticipantProperty p;
        std::memset(&p, 0, sizeof p);
        p.vendorId = vendor;
        p.builtinEndpointMask = builtinMask;
        p.discoverySettings.vendorBuiltinEndpointMask = vendorMask;
        p.participantLivelinessLeaseDuration = {100, 0};
        p.metatrafficUnicastLocators.count = 1;
        p.metatrafficUnicastLocators.locators[0] = udp(metatraffic);
        p.defaultUnicastLocators.count = 1;
        p.defaultUnicastLocators.locators[0] = udp(user);
        return p;
    }

    ChannelService first;
    ChannelService second;
    PRESInterParticipant liveliness;
    PRESLocatorPingChannel ping;
    PRESPsService *pingService = nullptr;
    REDAExclusiveArea *remoteEndpointEA = nullptr;
    REDAExclusiveArea *blockingEA = nullptr;
    const MIGRtpsGuid prefix = {0x0a000009, 0x99, 0x77, 0};
};

const std::vector<uint32_t> kLivelinessAndRequests = {0x000200C2u, 0x000200C7u, 0x00020082u,
                                                      0x00020087u};
const std::vector<uint32_t> kRequests = {0x00020082u, 0x00020087u};

TEST_F(ParticipantBuiltinChannels, WhatAPeerIsAssertedTo)
{
    struct Case {
        const char *name;
        PRESParticipantProperty peer;
        bool known; /* previous: the first case's peer */
        std::vector<uint32_t> first;
        std::vector<uint32_t> second;
        size_t destinations;
    };
    const PRESParticipantProperty base = peerOf(kOwnVendor, 8, 0xC00, 7410, 7412);
    PRESParticipantProperty userDataOnly = base;
    userDataOnly.userData.length = 3;
    const Case cases[] = {
        {"new peer", base, false, kLivelinessAndRequests, kRequests, 2},
        {"new peer without the ping bit", peerOf(kOwnVendor, 0, 0xC00, 7410, 7412), false,
         kLivelinessAndRequests, kRequests, 0},
        {"user data only", userDataOnly, true, {}, {}, 2},
        {"default locators", peerOf(kOwnVendor, 8, 0xC00, 7410, 7413), true, {}, {}, 2},
        {"metatraffic locators", peerOf(kOwnVendor, 8, 0xC00, 7411, 7412), true,
         kLivelinessAndRequests, kRequests, 2},
        {"foreign peer announcing both", peerOf(0x0101, 8, 0xC00, 7410, 7412), false,
         {0x000200C2u, 0x000200C7u}, {}, 2},
        {"foreign peer announcing neither", peerOf(0x0101, 8, 0x0, 7410, 7412), false, {}, {},
         2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        /* the ping channel as the first case left it */
        PRESLocatorPingChannel_removeRemoteParticipant(
            &ping, &prefix, nullptr, &base.metatrafficUnicastLocators, nullptr,
            &base.defaultUnicastLocators, worker);
        std::vector<JIXNetioLocator> before;
        if (k.known) {
            ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(&ping, &prefix, &base,
                                                                        nullptr, worker));
            before = destinations();
        }
        int reason = PRES_RETCODE_ERROR;
        EXPECT_EQ(1, PRESParticipant_assertRemoteParticipantToBuiltinChannels(
                         participant, &reason, &prefix, &k.peer, k.known ? &base : nullptr, 0,
                         worker));
        EXPECT_EQ(k.first, idsOf(first));
        EXPECT_EQ(k.second, idsOf(second));
        EXPECT_EQ(k.first.empty() && k.second.empty() && k.known ? PRES_RETCODE_ERROR
                                                                 : PRES_RETCODE_OK,
                  reason);
        const std::vector<JIXNetioLocator> after = destinations();
        EXPECT_EQ(k.destinations, after.size());
        if (k.known) {
            /* the ping channel moved exactly when a locator list changed */
            const bool moved =
                before.size() != after.size() ||
                !std::equal(before.begin(), before.end(), after.begin(),
                            [](const JIXNetioLocator &x, const JIXNetioLocator &y) {
                                return JIXNetioLocator_compare(&x, &y) == 0;
                            });
            EXPECT_EQ(std::string(k.name) != "user data only", moved);
        }
        PRESLocatorPingChannel_removeRemoteParticipant(&ping, &prefix, nullptr,
                                                       &k.peer.metatrafficUnicastLocators,
                                                       nullptr, &k.peer.defaultUnicastLocators,
                                                       worker);
    }
}

/* A secure-capable peer (authentication on, an identity token announced)
 * gets the peer's stateless reader at once and, once trusted, its
 * volatile-secure pair before the other channels (the handshake's replies
 * and the crypto tokens have somewhere to go), then the liveliness
 * channel with its secure pair and the service request pair with its
 * secure twin; a pending one nothing else yet. Without a token: none of
 * the secure endpoints; a token without authentication brings only the
 * liveliness channel's secure pair. */
TEST_F(ParticipantBuiltinChannels, ASecureCapablePeerGetsTheSecurityChannels)
{
    const std::vector<uint32_t> stateless = {0x000201C4u};
    const std::vector<uint32_t> secure = {0x000201C4u, 0xFF0202C3u, 0xFF0202C4u};
    const std::vector<uint32_t> tokenLiveliness = {0x000200C2u, 0xFF0200C2u, 0x000200C7u,
                                                   0xFF0200C7u};
    const std::vector<uint32_t> secureRequests = {0x00020082u, 0x00020087u, 0xFF020082u,
                                                  0xFF020087u};
    const auto then = [](std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char *name;
        bool authentication;
        bool token;
        int pending;
        bool known; /* re-announced with moved metatraffic locators */
        std::vector<uint32_t> first;
        std::vector<uint32_t> second;
    };
    const Case cases[] = {
        {"authentication off", false, true, 0, false, then(tokenLiveliness, kRequests),
         kRequests},
        {"no identity token", true, false, 0, false, kLivelinessAndRequests, kRequests},
        {"pending", true, true, 1, false, stateless, stateless},
        {"trusted", true, true, 0, false, then(then(secure, tokenLiveliness), secureRequests),
         then(secure, secureRequests)},
        {"known, pending", true, true, 1, true, stateless, stateless},
        {"known, trusted", true, true, 0, true, then(then(secure, tokenLiveliness), secureRequests),
         then(secure, secureRequests)},
    };
    const PRESParticipantProperty base = peerOf(kOwnVendor, 0, 0xC00, 7410, 7412);
    int token = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        participant->property.securityEnabled = k.authentication ? 1 : 0;
        PRESParticipantProperty peer = k.known ? peerOf(kOwnVendor, 0, 0xC00, 7411, 7412) : base;
        peer.identityToken = k.token ? &token : nullptr;
        int reason = PRES_RETCODE_ERROR;
        EXPECT_EQ(1, PRESParticipant_assertRemoteParticipantToBuiltinChannels(
                         participant, &reason, &prefix, &peer, k.known ? &base : nullptr,
                         k.pending, worker));
        EXPECT_EQ(k.first, idsOf(first));
        EXPECT_EQ(k.second, idsOf(second));
    }
    participant->property.securityEnabled = 0;
}

TEST_F(ParticipantBuiltinChannels, ServiceRequestPairIsAsListed)
{
    const PRESParticipantProperty peer = peerOf(kOwnVendor, 0, 0xC00, 7410, 7412);
    int reason = PRES_RETCODE_ERROR;
    ASSERT_EQ(1, PRESParticipant_assertServiceRequestEndpoints(participant, &reason, &prefix,
                                                               &peer, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    for (ChannelService *s : {&first, &second}) {
        ASSERT_EQ(1u, s->writers.size());
        ASSERT_EQ(1u, s->readers.size());
        const PRESPsServiceRemoteWriterProperty &w = s->writers[0];
        const PRESPsServiceRemoteReaderProperty &r = s->readers[0];
        EXPECT_STREQ("PRESServiceRequest", w.topic);
        EXPECT_STREQ("DDS_ServiceRequest", w.typeName);
        EXPECT_STREQ("PRESServiceRequest", r.topic);
        EXPECT_EQ(PRES_RELIABILITY_RELIABLE, w.reliabilityQosPolicy.kind);
        EXPECT_EQ(PRES_RELIABILITY_RELIABLE, r.reliabilityQosPolicy.kind);
        EXPECT_EQ(1, w.durabilityQosPolicy.kind);
        EXPECT_EQ(1, r.durabilityQosPolicy.kind);
        EXPECT_EQ(PRES_ACCESS_SCOPE_TOPIC, w.presentationQosPolicy.accessScope);
        EXPECT_EQ(0, w.presentationQosPolicy.coherentAccess);
        EXPECT_EQ(PRES_ACCESS_SCOPE_TOPIC, r.presentationQosPolicy.accessScope);
        EXPECT_EQ(0x80000000u, w.securityAttributes);
        EXPECT_EQ(1, w.unicastLocator.locators.count);
        EXPECT_EQ(7410u, w.unicastLocator.locators.locators[0].port);
        EXPECT_EQ(7410u, r.unicastLocator.locators.locators[0].port);
        EXPECT_EQ(0, r.multicastLocator.count);
        /* a discovered endpoint's defaults, not zeros */
        EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, w.deadlineQosPolicy.sec);
        EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, r.livelinessQosPolicy.leaseDuration.sec);
    }
}

TEST_F(ParticipantBuiltinChannels, IgnoredIsPassedOverAnotherRefusalStops)
{
    const PRESParticipantProperty peer = peerOf(kOwnVendor, 0, 0xC00, 7410, 7412);
    first.refusals[0x00020082u] = PRES_RETCODE_IGNORED;
    int reason = PRES_RETCODE_ERROR;
    EXPECT_EQ(1, PRESParticipant_assertRemoteParticipantToBuiltinChannels(
                     participant, &reason, &prefix, &peer, nullptr, 0, worker));
    EXPECT_EQ(kLivelinessAndRequests, idsOf(first)) << "the reader after the ignored writer";
    EXPECT_EQ(kRequests, idsOf(second));

    clear();
    second.refusals[0x00020082u] = PRES_RETCODE_ERROR;
    LogCapture log;
    reason = PRES_RETCODE_OK;
    EXPECT_EQ(0, PRESParticipant_assertRemoteParticipantToBuiltinChannels(
                     participant, &reason, &prefix, &peer, nullptr, 0, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_EQ(std::vector<uint32_t>({0x00020082u}), idsOf(second)) << "stops at the refusal";
    EXPECT_TRUE(log.contains("Failed to assert remote participant a000009 99 77 to service "
                             "request channel"))
        << log.text();
}

/* A secure-capable peer (authentication on, an identity token announced)
 * first gets its authentication reader, then, unless pending, its key
 * exchange pair; the liveliness channel gives it the secure liveliness
 * pair and the service request step the secure service request pair with
 * the word 4 on the secure topic. A pending peer stops after the
 * authentication reader, with no reason of its own. A token without
 * authentication is no secure-capable peer, though the liveliness channel
 * still gives it the secure pair. */
TEST_F(ParticipantBuiltinChannels, ASecureCapablePeerGetsTheSecureChannelsInOrder)
{
    const uint32_t kAuthentication = 0x000201C4u;
    const std::vector<uint32_t> kKeyExchange = {0xFF0202C3u, 0xFF0202C4u};
    const std::vector<uint32_t> kSecureLiveliness = {0x000200C2u, 0xFF0200C2u, 0x000200C7u,
                                                     0xFF0200C7u};
    const std::vector<uint32_t> kSecureRequests = {0x00020082u, 0x00020087u, 0xFF020082u,
                                                   0xFF020087u};
    auto join = [](std::initializer_list<std::vector<uint32_t>> parts) {
        std::vector<uint32_t> out;
        for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    int token = 0; /* any non-NULL token stands for an announced one */
    PRESParticipantProperty secure = peerOf(kOwnVendor, 0, 0xC00, 7410, 7412);
    secure.identityToken = &token;
    PRESParticipantProperty moved = secure;
    moved.metatrafficUnicastLocators.locators[0] = udp(7411);
    PRESParticipantProperty defaultsMoved = secure;
    defaultsMoved.defaultUnicastLocators.locators[0] = udp(7413);
    PRESParticipantProperty plain = secure;
    plain.identityToken = nullptr;
    struct Case {
        const char *name;
        int32_t authentication;
        const PRESParticipantProperty *peer;
        bool known; /* previous: the secure peer */
        int pending;
        std::vector<uint32_t> first;
        std::vector<uint32_t> second;
        int reason;
    };
    const Case cases[] = {
        {"new, trusted", 1, &secure, false, 0,
         join({{kAuthentication}, kKeyExchange, kSecureLiveliness, kSecureRequests}),
         join({{kAuthentication}, kKeyExchange, kSecureRequests}), PRES_RETCODE_OK},
        {"new, pending", 1, &secure, false, 1, {kAuthentication}, {kAuthentication},
         PRES_RETCODE_ERROR},
        {"new, no token", 1, &plain, false, 0, kLivelinessAndRequests, kRequests,
         PRES_RETCODE_OK},
        {"new, token without authentication", 0, &secure, false, 0,
         join({kSecureLiveliness, kRequests}), kRequests, PRES_RETCODE_OK},
        {"metatraffic moved, trusted", 1, &moved, true, 0,
         join({{kAuthentication}, kKeyExchange, kSecureLiveliness, kSecureRequests}),
         join({{kAuthentication}, kKeyExchange, kSecureRequests}), PRES_RETCODE_OK},
        {"metatraffic moved, pending", 1, &moved, true, 1, {kAuthentication}, {kAuthentication},
         PRES_RETCODE_ERROR},
        {"default locators moved", 1, &defaultsMoved, true, 0, {}, {}, PRES_RETCODE_ERROR},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        participant->property.securityEnabled = k.authentication;
        int reason = -1;
        EXPECT_EQ(1, PRESParticipant_assertRemoteParticipantToBuiltinChannels(
                         participant, &reason, &prefix, k.peer, k.known ? &secure : nullptr,
                         k.pending, worker));
        EXPECT_EQ(k.first, idsOf(first));
        EXPECT_EQ(k.second, idsOf(second));
        EXPECT_EQ(k.reason, reason);
    }
    /* The secure service request pair as listed, in both services. */
    for (ChannelService *s : {&first, &second}) s->writers.clear(), s->readers.clear();
    participant->property.securityEnabled = 1;
    int reason = PRES_RETCODE_ERROR;
    ASSERT_EQ(1, PRESParticipant_assertServiceRequestEndpoints(participant, &reason, &prefix,
                                                               &secure, worker));
    for (ChannelService *s : {&first, &second}) {
        ASSERT_EQ(2u, s->writers.size());
        ASSERT_EQ(2u, s->readers.size());
        EXPECT_STREQ("PRESServiceRequest", s->writers[0].topic);
        EXPECT_EQ(0x80000000u, s->writers[0].securityAttributes);
        EXPECT_EQ(0x80000000u, s->readers[0].securityAttributes);
        EXPECT_STREQ("PRESServiceRequestSecure", s->writers[1].topic);
        EXPECT_STREQ("PRESServiceRequestSecure", s->readers[1].topic);
        EXPECT_STREQ("DDS_ServiceRequest", s->readers[1].typeName);
        EXPECT_EQ(4u, s->writers[1].securityAttributes);
        EXPECT_EQ(4u, s->readers[1].securityAttributes);
        EXPECT_EQ(PRES_RELIABILITY_RELIABLE, s->readers[1].reliabilityQosPolicy.kind);
        EXPECT_EQ(1, s->writers[1].durabilityQosPolicy.kind);
        EXPECT_EQ(PRES_ACCESS_SCOPE_TOPIC, s->readers[1].presentationQosPolicy.accessScope);
        EXPECT_EQ(7410u, s->writers[1].unicastLocator.locators.locators[0].port);
    }
    /* The secure pair's refusal is the step's answer and reason. */
    clear();
    second.refusals[0xFF020087u] = PRES_RETCODE_OUT_OF_RESOURCES;
    reason = PRES_RETCODE_OK;
    EXPECT_EQ(0, PRESParticipant_assertServiceRequestEndpoints(participant, &reason, &prefix,
                                                               &secure, worker));
    EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
    participant->property.securityEnabled = 0;
}

/* A new peer whose builtin channels fail (a refusal before or after the
 * ping channel took it) is kept; its next announcement, the same one,
 * asserts it on every channel as a new peer, and the ping channel counts
 * its locators once: its removal leaves no destination behind. An
 * announcement after that asserts nothing again. */
TEST_F(ParticipantBuiltinChannels, APeerWhoseChannelsFailedIsAssertedOnThemAtItsNextAnnouncement)
{
    struct Case {
        const char *name;
        uint32_t refused; /* in the first service */
        uint32_t instanceId;
    };
    const Case cases[] = {
        {"liveliness writer refused", 0x000200C2u, 0x81},
        {"service request writer refused", 0x00020082u, 0x82},
    };
    const PRESParticipantProperty peer = peerOf(kOwnVendor, 8, 0xC00, 7410, 7412);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const MIGRtpsGuid who = {prefix.hostId, prefix.appId, k.instanceId, 0};
        clear();
        first.refusals[k.refused] = PRES_RETCODE_OUT_OF_RESOURCES;
        int reason = PRES_RETCODE_OK;
        {
            LogCapture quiet;
            EXPECT_EQ(0, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who,
                                                                 &peer, worker));
        }
        EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
        EXPECT_TRUE(destinations().empty()) << "the ping channel holds nothing of a failed peer";

        clear();
        EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who,
                                                             &peer, worker));
        EXPECT_EQ(kLivelinessAndRequests, idsOf(first));
        EXPECT_EQ(kRequests, idsOf(second));
        EXPECT_EQ(2u, destinations().size());

        clear();
        EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who,
                                                             &peer, worker));
        EXPECT_TRUE(first.asserted.empty()) << "joined: nothing is asserted again";
        EXPECT_TRUE(second.asserted.empty());

        LogCapture quiet;
        EXPECT_EQ(1, removeFromChannels(who, peer));
        EXPECT_TRUE(destinations().empty()) << "its locators were counted once";
    }
}

/* A peer whose builtin channels failed (the ping channel gave its
 * locators back) and that is then authenticated again joins the channels
 * as a new one: the re-authentication gives back no ping reference a
 * second time (another peer's reference to a locator they share stays),
 * the ping channel counts the peer once, and its next announcement, the
 * same one, asserts nothing again. */
TEST_F(ParticipantBuiltinChannels, APeerWhoseChannelsFailedIsJoinedOnceByItsNextAuthentication)
{
    const JIXNetioLocator shared = udp(7400);
    PRESParticipantProperty peer = peerOf(kOwnVendor, 8, 0xC00, 7410, 7412);
    peer.metatrafficMulticastLocators.count = 1;
    peer.metatrafficMulticastLocators.locators[0] = shared;
    PRESParticipantProperty other = peerOf(kOwnVendor, 8, 0xC00, 7420, 7422);
    other.metatrafficMulticastLocators = peer.metatrafficMulticastLocators;
    const MIGRtpsGuid who = {prefix.hostId, prefix.appId, 0x83, 0};
    const MIGRtpsGuid otherWho = {prefix.hostId, prefix.appId, 0x84, 0};
    auto has = [this](const JIXNetioLocator &l) {
        for (const JIXNetioLocator &d : destinations()) {
            if (std::memcmp(&d, &l, sizeof l) == 0) return true;
        }
        return false;
    };
    int reason = PRES_RETCODE_OK;
    clear();
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &other, &otherWho,
                                                         &other, worker));
    ASSERT_EQ(3u, destinations().size());

    clear();
    first.refusals[0x00020082u] = PRES_RETCODE_OUT_OF_RESOURCES;
    {
        LogCapture quiet;
        ASSERT_EQ(0, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who,
                                                             &peer, worker));
    }
    ASSERT_EQ(3u, destinations().size()) << "the failed peer holds no ping reference";

    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker);
        ASSERT_NE(nullptr, c);
        const uint32_t key[3] = {who.hostId, who.appId, who.instanceId};
        const bool found = REDACursor_gotoKeyEqual(c, nullptr, key) &&
                           REDACursor_getWeakReference(c, nullptr, &record);
        REDACursor_finish(c);
        ASSERT_TRUE(found);
    }
    clear();
    {
        LogCapture log;
        EXPECT_EQ(1, PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
                         participant, &participant->guid, &who, &record, &peer, 0, 1, worker))
            << log.text();
    }
    EXPECT_EQ(kLivelinessAndRequests, idsOf(first)) << "joined as a new peer";
    EXPECT_EQ(5u, destinations().size());
    EXPECT_TRUE(has(shared));

    clear();
    EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who, &peer,
                                                         worker));
    EXPECT_TRUE(first.asserted.empty()) << "joined: nothing is asserted again";
    EXPECT_TRUE(second.asserted.empty());

    LogCapture quiet;
    EXPECT_EQ(1, removeFromChannels(who, peer));
    EXPECT_EQ(3u, destinations().size()) << "the peer's locators were counted once";
    EXPECT_TRUE(has(shared)) << "the other peer's reference to the shared locator stays";
    EXPECT_EQ(1, removeFromChannels(otherWho, other));
    EXPECT_TRUE(destinations().empty());
}

TEST_F(ParticipantBuiltinChannels, RemovalLeavesBothChannels)
{
    const PRESParticipantProperty peer = peerOf(kOwnVendor, 8, 0xC00, 7410, 7412);
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipantToBuiltinChannels(
                     participant, nullptr, &prefix, &peer, nullptr, 0, worker));
    ASSERT_EQ(2u, destinations().size());
    {
        LogCapture quiet;
        EXPECT_EQ(1, removeFromChannels(prefix, peer));
    }
    std::vector<uint32_t> removed;
    for (const MIGRtpsGuid &g : first.removed) removed.push_back(g.objectId);
    EXPECT_EQ(std::vector<uint32_t>({0x000200C2u, 0x000200C7u, 0xFF0200C2u, 0xFF0200C7u}),
              removed);
    EXPECT_TRUE(second.removed.empty());
    EXPECT_TRUE(destinations().empty());
}

/* A peer authenticated again gives back the ping references it holds
 * before it joins the channels anew; one whose channels failed at its
 * last authentication holds none, and gives back none at the next: the
 * references of another peer at the same locators stay. Its next
 * announcement after such a failure joins it to the channels again. */
TEST_F(ParticipantBuiltinChannels, AReauthenticationGivesBackOnlyThePingReferencesThePeerHolds)
{
    const PRESParticipantProperty peer = peerOf(kOwnVendor, 8, 0xC00, 7410, 7412);
    const MIGRtpsGuid sharer = {prefix.hostId, prefix.appId, 0x91, 0};
    const MIGRtpsGuid who = {prefix.hostId, prefix.appId, 0x92, 0};
    int reason = PRES_RETCODE_OK;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &sharer,
                                                         &peer, worker));
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who, &peer,
                                                         worker));
    /* the reference count of each destination */
    auto references = [&] {
        std::vector<int32_t> out;
        JIXNetioLocatorInlineListNode *head = nullptr;
        if (!JIXNetioDestinationList_startIteration(&ping.destinationList, &head, worker)) {
            return out;
        }
        for (REDAInlineListNode *n = head != nullptr ? &head->node : nullptr; n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out.push_back(reinterpret_cast<JIXNetioLocatorInlineListNode *>(n)->referenceCount);
        }
        JIXNetioDestinationList_endIteration(&ping.destinationList, worker);
        return out;
    };
    ASSERT_EQ((std::vector<int32_t>{2, 2}), references());
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker);
        ASSERT_NE(nullptr, c);
        const uint32_t key[3] = {who.hostId, who.appId, who.instanceId};
        EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, key));
        EXPECT_TRUE(REDACursor_getWeakReference(c, nullptr, &record));
        REDACursor_finish(c);
    }
    auto reauthenticate = [&] {
        return PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
            participant, &participant->guid, &who, &record, &peer, 0, 1, worker);
    };

    /* a refusal fails the authentication's channels: the peer's references go */
    clear();
    first.refusals[0x00020082u] = PRES_RETCODE_OUT_OF_RESOURCES;
    {
        LogCapture quiet;
        EXPECT_EQ(0, reauthenticate());
    }
    EXPECT_EQ((std::vector<int32_t>{1, 1}), references()) << "the other peer's stay";

    /* the next authentication gives back none and joins it again */
    clear();
    EXPECT_EQ(1, reauthenticate());
    EXPECT_EQ(kLivelinessAndRequests, idsOf(first));
    EXPECT_EQ((std::vector<int32_t>{2, 2}), references());

    /* a failure again; then its next announcement joins it */
    clear();
    first.refusals[0x00020082u] = PRES_RETCODE_OUT_OF_RESOURCES;
    {
        LogCapture quiet;
        EXPECT_EQ(0, reauthenticate());
    }
    clear();
    EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who, &peer,
                                                         worker));
    EXPECT_EQ(kLivelinessAndRequests, idsOf(first)) << "joined at its next announcement";
    EXPECT_EQ((std::vector<int32_t>{2, 2}), references());
    clear();
    EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who, &peer,
                                                         worker));
    EXPECT_TRUE(first.asserted.empty()) << "joined: nothing is asserted again";
    EXPECT_EQ((std::vector<int32_t>{2, 2}), references());

    LogCapture quiet;
    for (const MIGRtpsGuid *g : {&who, &sharer}) {
        EXPECT_EQ(1, removeFromChannels(*g, peer));
    }
    EXPECT_TRUE(references().empty()) << "each peer's references were counted once";
}

}  // namespace

namespace {

/* A known peer that moved its metatraffic locators, and whose liveliness
 * or service request endpoints could not follow them (the service refused
 * one), has them follow at its next announcement, the same one: the
 * record already holds the new locators, so that announcement changes
 * nothing, yet the endpoints still point at the old ones. The ping
 * channel, which followed, is not moved a second time. */
TEST_F(ParticipantBuiltinChannels, AKnownPeerWhoseEndpointsMissedItsNewMetatrafficFollowsNext)
{
    struct Case {
        const char *name;
        uint32_t refused; /* in the first service */
        uint32_t instanceId;
    };
    const Case cases[] = {
        {"liveliness writer refused", 0x000200C2u, 0xA1},
        {"service request writer refused", 0x00020082u, 0xA2},
    };
    const PRESParticipantProperty before = peerOf(kOwnVendor, 8, 0xC00, 7410, 7412);
    const PRESParticipantProperty moved = peerOf(kOwnVendor, 8, 0xC00, 7411, 7412);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const MIGRtpsGuid who = {prefix.hostId, prefix.appId, k.instanceId, 0};
        int reason = PRES_RETCODE_ERROR;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &before, &who,
                                                             &before, worker));
        clear();
        first.refusals[k.refused] = PRES_RETCODE_OUT_OF_RESOURCES;
        {
            LogCapture quiet;
            EXPECT_EQ(0, PRESParticipant_assertRemoteParticipant(participant, &reason, &moved, &who,
                                                                 &moved, worker));
        }
        EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
        const std::vector<JIXNetioLocator> pinged = destinations();

        clear();
        EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &moved, &who,
                                                             &moved, worker));
        EXPECT_EQ(kLivelinessAndRequests, idsOf(first)) << "the endpoints follow now";
        EXPECT_EQ(kRequests, idsOf(second));
        for (const PRESPsServiceRemoteWriterProperty &w : first.writers) {
            ASSERT_EQ(1, w.unicastLocator.locators.count);
            EXPECT_EQ(7411u, w.unicastLocator.locators.locators[0].port);
        }
        EXPECT_EQ(pinged.size(), destinations().size()) << "the ping channel is not moved again";

        clear();
        EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &moved, &who,
                                                             &moved, worker));
        EXPECT_TRUE(first.asserted.empty()) << "followed: nothing is asserted again";

        LogCapture quiet;
        EXPECT_EQ(1, removeFromChannels(who, moved));
        EXPECT_TRUE(destinations().empty()) << "its locators were counted once";
    }
}

}  // namespace

namespace {

/* Whether the locator ping channel pings a peer is settled by its first
 * announcement, which its record keeps: a re-announcement that sets or
 * clears the ping bit of its vendor builtin mask while moving its
 * locators neither takes another peer's references to locators the two
 * share nor leaves references behind when the peer goes. */
TEST_F(ParticipantBuiltinChannels, APingBitChangedByAReannouncementKeepsThePingCountsRight)
{
    struct Case {
        const char *name;
        uint32_t firstMask;
        uint32_t laterMask;
        uint32_t instanceId;
    };
    const Case cases[] = {
        {"ping bit set later", 0, 8, 0xB1},
        {"ping bit cleared later", 8, 0, 0xB2},
    };
    const PRESParticipantProperty shared = peerOf(kOwnVendor, 8, 0xC00, 7410, 7412);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        /* a peer at the same locators, pinged there from the start */
        const MIGRtpsGuid sharer = {prefix.hostId, prefix.appId, k.instanceId + 0x10, 0};
        int reason = PRES_RETCODE_ERROR;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &shared, &sharer,
                                                             &shared, worker));
        ASSERT_EQ(2u, destinations().size());
        const MIGRtpsGuid who = {prefix.hostId, prefix.appId, k.instanceId, 0};
        const PRESParticipantProperty first = peerOf(kOwnVendor, k.firstMask, 0xC00, 7410, 7412);
        const PRESParticipantProperty later = peerOf(kOwnVendor, k.laterMask, 0xC00, 7411, 7413);
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &first, &who,
                                                             &first, worker));
        EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &later, &who,
                                                             &later, worker));
        {
            LogCapture quiet;
            EXPECT_EQ(1,
                      PRESParticipant_removeRemoteParticipant(participant, &reason, &who, worker));
        }
        /* only the sharer's two locators, each counted once */
        std::vector<std::pair<uint32_t, int32_t>> left;
        JIXNetioLocatorInlineListNode *head = nullptr;
        ASSERT_TRUE(JIXNetioDestinationList_startIteration(&ping.destinationList, &head, worker));
        for (REDAInlineListNode *n = head != nullptr ? &head->node : nullptr; n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            const auto *d = reinterpret_cast<JIXNetioLocatorInlineListNode *>(n);
            left.emplace_back(d->locator.port, d->referenceCount);
        }
        JIXNetioDestinationList_endIteration(&ping.destinationList, worker);
        std::sort(left.begin(), left.end());
        EXPECT_EQ((std::vector<std::pair<uint32_t, int32_t>>{{7410, 1}, {7412, 1}}), left);
        LogCapture quiet;
        EXPECT_EQ(1,
                  PRESParticipant_removeRemoteParticipant(participant, &reason, &sharer, worker));
        /* what is left would otherwise be pinged for nobody */
        const std::vector<JIXNetioLocator> rest = destinations();
        EXPECT_TRUE(rest.empty()) << rest.size() << " destinations left";
        for (const JIXNetioLocator &l : rest) {
            PRESLocatorPingChannel_removeDestinations(&ping, &l, 1, worker);
        }
    }
}

}  // namespace
