/* A peer's builtin security endpoints as two recording services learn
 * them: the key-exchange pair and the authentication reader with the
 * fields these channels fix (entity ids, topic, type, reliability,
 * durability, access scope, security attributes, locators copied whole),
 * and a refusal that stops the walk with its reason. */
#include "presentation/ParticipantImpl.h"
#include "presentation/SecurityChannelEndpoints.h"

#include "InterParticipantChannelService.h"
#include "ParticipantFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Registers two recording services with one participant, asserts a peer's security endpoints
// through it, and compares what each service was handed. The tests pass a GUID prefix and a filled
// peer property to the assert calls, then read the recorded ids, writers and readers from both
// services. SetUp must run before any of this, because it creates the participant, registers the
// services and fills the peer's locators. The last test makes the services refuse an id, to show
// which return codes end the walk and which let it go on.
class SecurityChannelEndpointsTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        createParticipant();
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &first.rec.base, worker));
        ASSERT_TRUE(PRESParticipant_assertService(participant, 2, &second.rec.base, worker));
        // Zeroed first, so whatever is not set below, such as the default multicast locators, is
        // empty rather than indeterminate.
        std::memset(&peer, 0, sizeof peer);
        peer.vendorId = MIG_RTPS_VENDOR_ID;
        peer.metatrafficUnicastLocators = ParticipantFixture_locatorList({7410, 7411});
        peer.metatrafficMulticastLocators = ParticipantFixture_locatorList({7400});
        peer.defaultUnicastLocators = ParticipantFixture_locatorList({7412});
    }
    // The services are members of this fixture and were registered by address, so they are
    // removed, last one first, before the base fixture is torn down.
    void TearDown() override
    {
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 2, worker));
        EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
        ParticipantFixture::TearDown();
    }
    // Keeps the order in which the ids were recorded, so comparing the result with a list checks
    // order and count as well as values.
    static std::vector<uint32_t> idsOf(const ChannelService &s)
    {
        std::vector<uint32_t> ids;
        for (const MIGRtpsGuid &g : s.asserted) ids.push_back(g.objectId);
        return ids;
    }
    void expectReader(const PRESPsServiceRemoteReaderProperty &r, const char *topic,
                      int32_t reliability, uint32_t attributes)
    {
        EXPECT_STREQ(topic, r.topic);
        EXPECT_STREQ("ParticipantGenericMessage", r.typeName);
        EXPECT_EQ(reliability, r.reliabilityQosPolicy.kind);
        EXPECT_EQ(0, r.durabilityQosPolicy.kind) << "volatile";
        EXPECT_EQ(PRES_ACCESS_SCOPE_TOPIC, r.presentationQosPolicy.accessScope);
        EXPECT_EQ(attributes, r.securityAttributes);
        // The metatraffic and default lists use different ports on purpose: a reader given the
        // default list would carry 7412 instead of 7410 and 7411, and the comparison would not be
        // 0.
        EXPECT_EQ(0, PRESLocatorQosPolicy_compare(&peer.metatrafficUnicastLocators,
                                                  &r.unicastLocator.locators));
        EXPECT_EQ(0, PRESLocatorQosPolicy_compare(&peer.metatrafficMulticastLocators,
                                                  &r.multicastLocator));
        EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, r.livelinessQosPolicy.leaseDuration.sec)
            << "a discovered endpoint's defaults";
    }

    ChannelService first;
    ChannelService second;
    PRESParticipantProperty peer;
    // The object id is 0 here, so the ids the services record must be supplied by the assert calls
    // themselves.
    const MIGRtpsGuid prefix = {0x0a000009, 0x99, 0x77, 0};
};

TEST_F(SecurityChannelEndpointsTest, KeyExchangePairIsReliableWithAttributesFour)
{
    // Starts as an error, so the later check for OK passes only if the call wrote the reason.
    int reason = PRES_RETCODE_ERROR;
    ASSERT_EQ(1, PRESParticipant_assertKeyExchangeEndpoints(participant, &reason, &prefix, &peer,
                                                            worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    for (ChannelService *s : {&first, &second}) {
        // The writer (ending c3) must come before the reader (ending c4), in both services.
        EXPECT_EQ(std::vector<uint32_t>({0xff0202c3u, 0xff0202c4u}), idsOf(*s));
        for (const MIGRtpsGuid &g : s->asserted) {
            EXPECT_EQ(prefix.hostId, g.hostId);
            EXPECT_EQ(prefix.appId, g.appId);
            EXPECT_EQ(prefix.instanceId, g.instanceId);
        }
        // These sizes are asserted, not just expected, because the code below indexes element 0 of
        // each list.
        ASSERT_EQ(1u, s->writers.size());
        ASSERT_EQ(1u, s->readers.size());
        const PRESPsServiceRemoteWriterProperty &w = s->writers[0];
        EXPECT_STREQ("DCPSParticipantVolatileMessageSecure", w.topic);
        EXPECT_STREQ("ParticipantGenericMessage", w.typeName);
        EXPECT_EQ(PRES_RELIABILITY_RELIABLE, w.reliabilityQosPolicy.kind);
        EXPECT_EQ(0, w.durabilityQosPolicy.kind);
        EXPECT_EQ(PRES_ACCESS_SCOPE_TOPIC, w.presentationQosPolicy.accessScope);
        EXPECT_EQ(4u, w.securityAttributes);
        EXPECT_EQ(0, w.unicastLocator.locators.count) << "the writer is given no locators";
        expectReader(s->readers[0], "DCPSParticipantVolatileMessageSecure",
                     PRES_RELIABILITY_RELIABLE, 4u);
    }
}

TEST_F(SecurityChannelEndpointsTest, AuthenticationHasOnlyABestEffortReader)
{
    int reason = PRES_RETCODE_ERROR;
    ASSERT_EQ(1, PRESParticipant_assertAuthenticationEndpoints(participant, &reason, &prefix,
                                                               &peer, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    for (ChannelService *s : {&first, &second}) {
        EXPECT_EQ(std::vector<uint32_t>({0x000201c4u}), idsOf(*s));
        EXPECT_TRUE(s->writers.empty());
        ASSERT_EQ(1u, s->readers.size());
        expectReader(s->readers[0], "DCPSParticipantStatelessMessage",
                     PRES_RELIABILITY_BEST_EFFORT, 0x80000000u);
    }
}

TEST_F(SecurityChannelEndpointsTest, ARefusalStopsWithItsReason)
{
    /* both refuse: only the service walked first is asked */
    first.refusals[0xff0202c4u] = PRES_RETCODE_OUT_OF_RESOURCES;
    // The refused id is the second of the pair, so the walk gets past one endpoint before it is
    // stopped.
    second.refusals[0xff0202c4u] = PRES_RETCODE_OUT_OF_RESOURCES;
    int reason = PRES_RETCODE_OK;
    EXPECT_EQ(0, PRESParticipant_assertKeyExchangeEndpoints(participant, &reason, &prefix, &peer,
                                                            worker));
    EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
    const std::vector<uint32_t> pair = {0xff0202c3u, 0xff0202c4u};
    // Either service may be walked first. The refused id is recorded too, so the one asked holds
    // both ids and the other none.
    EXPECT_TRUE((idsOf(first) == pair && second.asserted.empty()) ||
                (idsOf(second) == pair && first.asserted.empty()))
        << "the walk stops at the refusal";
    /* an ignored endpoint is passed over */
    for (ChannelService *s : {&first, &second}) {
        // Without this the pair recorded above would stay in front of the single id expected
        // below, and the old refusals would remain set.
        s->asserted.clear();
        s->refusals.clear();
    }
    // Only one service ignores the endpoint. The call must still return 1 and the id must show up
    // in both, whichever is walked first.
    first.refusals[0x000201c4u] = PRES_RETCODE_IGNORED;
    EXPECT_EQ(1, PRESParticipant_assertAuthenticationEndpoints(participant, &reason, &prefix,
                                                               &peer, worker));
    EXPECT_EQ(std::vector<uint32_t>({0x000201c4u}), idsOf(first));
    EXPECT_EQ(std::vector<uint32_t>({0x000201c4u}), idsOf(second));
}

}  // namespace
