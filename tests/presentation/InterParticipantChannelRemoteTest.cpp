/* The liveliness channel's side of a peer: the remote writer and reader it
 * asserts in its service (ids, topic, type, QoS, the peer's metatraffic
 * locators, the send queue bound), IGNORED taken as success, another
 * refusal stopping with its reason, and the removal of the four remote
 * endpoints that succeeds whatever the service answers. */
#include "presentation/InterParticipantChannel.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "InterParticipantChannelService.h"
#include "ParticipantFixture.h"
#include "PresentationStandIns.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <map>
#include <vector>

namespace {

// Drives the assertion and removal of a remote participant against a ChannelService that records
// what it is handed and answers as told, so the checks read plain vectors. The fixture registers
// that service with a participant under this id and gives the channel's property the same id,
// which is how the channel's calls arrive there. Most tests walk a table of rows over one shared
// channel, peer and service: set the inputs, clear the records, call, compare. Since that state is
// shared, whatever a row does not clear or set is inherited from the row before.
constexpr int32_t kServiceId = 1;

// The channel is a plain struct filled by hand, not one built by its constructor function, and it
// never gets endpoints of its own. Asserting and removing a peer needs only its participant, its
// property and the service found by id.
class InterParticipantChannelRemote : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        createParticipant();
        // The address of the base record is registered, and the service's callbacks cast it back
        // to ChannelService. That works only while rec is the first member there and base the
        // first in rec.
        ASSERT_TRUE(PRESParticipant_assertService(participant, kServiceId, &service.rec.base,
                                                  worker));
        // Clearing comes first, because it would wipe the participant, the property and the event
        // state set below.
        std::memset(&channel, 0, sizeof channel);
        channel.participant = participant;
        channel.property.serviceId = kServiceId;
        channel.property.readerProperty = *PRESPsServiceReaderProperty_getDefault();
        channel.property.writerProperty = *PRESPsServiceWriterProperty_getDefault();
        PRESInterParticipant_initializeEvents(&channel);

        // The peer starts with this library's own vendor id, no identity token and a builtin
        // endpoint mask of 0. The mask has no say for such a peer: the first test still expects
        // both plain endpoints. The two ports differ so that a swap of unicast (7410) and
        // multicast (7400) shows up.
        std::memset(&peer, 0, sizeof peer);
        peer.vendorId = MIG_RTPS_VENDOR_ID;
        peer.metatrafficUnicastLocators.count = 1;
        peer.metatrafficUnicastLocators.locators[0].kind = 1;
        peer.metatrafficUnicastLocators.locators[0].port = 7410;
        peer.metatrafficUnicastLocators.locators[0].address[15] = 1;
        peer.metatrafficMulticastLocators.count = 1;
        peer.metatrafficMulticastLocators.locators[0].kind = 1;
        peer.metatrafficMulticastLocators.locators[0].port = 7400;
        peer.metatrafficMulticastLocators.locators[0].address[12] = 239;
    }
    void TearDown() override
    {
        int reason = 0;
        // Unregisters the service while the participant and the worker still exist; the
        // participant holds a pointer into this fixture's service member until then.
        EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, kServiceId, worker));
        ParticipantFixture::TearDown();
    }

    ChannelService service;
    PRESInterParticipant channel;
    PRESParticipantProperty peer;
    // The object id stays 0 here. The channel takes the first three words as the peer's prefix and
    // puts each endpoint's own object id in the fourth.
    const MIGRtpsGuid prefix = {0x0a000002, 0x22, 0x33, 0};
};

TEST_F(InterParticipantChannelRemote, AssertsTheWriterThenTheReaderAsListed)
{
    struct Case {
        int32_t readerReliable;
        int32_t maxSamplesPerRemoteWriter;
        int32_t sendQueueSize;
    };
    // The remote writer's send queue follows the reader's limit for one remote writer but stops at
    // 32: 8 stays 8, 100 becomes 32, and the unlimited -1 also becomes 32 instead of being passed
    // on. The reliability flag varies along with it and must affect the remote reader only.
    const Case cases[] = {{1, -1, 32}, {0, 8, 8}, {1, 32, 32}, {0, 100, 32}};
    for (const Case &k : cases) {
        service.asserted.clear();
        service.writers.clear();
        service.readers.clear();
        channel.property.readerReliable = k.readerReliable;
        channel.property.readerProperty.readerResourceLimits.maxSamplesPerRemoteWriter =
            k.maxSamplesPerRemoteWriter;
        int reason = 0;
        ASSERT_TRUE(PRESInterParticipant_assertRemoteParticipant(&channel, &reason, &prefix, &peer,
                                                                 worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        // Fatal on a mismatch, since the next lines index both entries.
        ASSERT_EQ(2u, service.asserted.size());
        // The writer goes first. The recording service sorts properties by the low six bits of the
        // object id: 0xC2 gives 0x02, a writer, and 0xC7 gives 0x07, a reader. A wrong id would
        // therefore also put the property in the wrong vector.
        EXPECT_EQ(0x000200C2u, service.asserted[0].objectId);
        EXPECT_EQ(0x000200C7u, service.asserted[1].objectId);
        for (const MIGRtpsGuid &g : service.asserted) {
            EXPECT_EQ(prefix.hostId, g.hostId);
            EXPECT_EQ(prefix.appId, g.appId);
            EXPECT_EQ(prefix.instanceId, g.instanceId);
        }
        ASSERT_EQ(1u, service.writers.size());
        const PRESPsServiceRemoteWriterProperty &w = service.writers[0];
        EXPECT_STREQ("PRESInterParticipantTopic", w.topic);
        EXPECT_STREQ("PRESInterParticipantParameter", w.typeName);
        // Reliable in every row, even where readerReliable is 0; compare the reader's check below.
        EXPECT_EQ(PRES_RELIABILITY_RELIABLE, w.reliabilityQosPolicy.kind);
        EXPECT_EQ(1, w.durabilityQosPolicy.kind);
        EXPECT_EQ(k.sendQueueSize, w.sendQueueSize) << k.maxSamplesPerRemoteWriter;
        ASSERT_EQ(1, w.unicastLocator.locators.count);
        EXPECT_EQ(7410u, w.unicastLocator.locators.locators[0].port);
        EXPECT_EQ(0x80000000u, w.securityAttributes);
        ASSERT_EQ(1u, service.readers.size());
        const PRESPsServiceRemoteReaderProperty &r = service.readers[0];
        EXPECT_STREQ("PRESInterParticipantTopic", r.topic);
        EXPECT_EQ(k.readerReliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT,
                  r.reliabilityQosPolicy.kind);
        EXPECT_EQ(1, r.durabilityQosPolicy.kind);
        ASSERT_EQ(1, r.unicastLocator.locators.count);
        EXPECT_EQ(7410u, r.unicastLocator.locators.locators[0].port);
        // The remote reader carries the peer's multicast locator besides the unicast one, as the
        // side that samples are sent to.
        ASSERT_EQ(1, r.multicastLocator.count);
        EXPECT_EQ(7400u, r.multicastLocator.locators[0].port);
    }
}

TEST_F(InterParticipantChannelRemote, IgnoredIsSuccessAnotherRefusalStops)
{
    struct Case {
        uint32_t refused;
        int reason;
        int result;
        size_t assertions;
    };
    // The service returns 0 for every refusal, an ignored one included, so the channel has to look
    // at the reason to tell them apart. An ignored writer still leads to the reader's assertion,
    // hence 2 calls; a writer refused with an error ends the work after 1. A reader refused for
    // lack of resources fails at the second call, with the writer already asserted.
    const Case cases[] = {
        {0x000200C2u, PRES_RETCODE_IGNORED, 1, 2},
        {0x000200C7u, PRES_RETCODE_IGNORED, 1, 2},
        {0x000200C2u, PRES_RETCODE_ERROR, 0, 1},
        {0x000200C7u, PRES_RETCODE_OUT_OF_RESOURCES, 0, 2},
    };
    for (const Case &k : cases) {
        service.asserted.clear();
        // Assigning the whole map drops the refusal of the row before, so exactly one endpoint is
        // refused at a time.
        service.refusals = {{k.refused, k.reason}};
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(k.result, PRESInterParticipant_assertRemoteParticipant(&channel, &reason,
                                                                         &prefix, &peer, worker))
            << std::hex << k.refused << " " << k.reason;
        EXPECT_EQ(k.assertions, service.asserted.size());
        // Each assertion overwrites the reason. With the writer ignored, the reader's success
        // leaves OK; with the reader ignored, IGNORED remains although the call returns 1. A
        // caller must therefore judge by the result, not by the reason.
        const int last = service.asserted.back().objectId == k.refused ? k.reason
                                                                       : PRES_RETCODE_OK;
        EXPECT_EQ(last, reason) << "the last assertion's reason";
        EXPECT_EQ(k.result == 0, log.contains("Could not assert remote endpoint"));
    }
}

TEST_F(InterParticipantChannelRemote, RemovalTakesAllFourAndAlwaysSucceeds)
{
    // Nothing was asserted beforehand, and the peer's property is not passed in: removal works
    // from the prefix alone and asks for all four ids whatever the peer had announced.
    for (int answer : {1, 0}) {
        service.removed.clear();
        service.removeResult = answer;
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(1, PRESInterParticipant_removeRemoteParticipant(&channel, &prefix, worker));
        ASSERT_EQ(4u, service.removed.size());
        // Both plain endpoints go before both secure ones, unlike assertion, where each secure
        // endpoint directly follows its plain twin.
        const uint32_t ids[4] = {0x000200C2u, 0x000200C7u, 0xFF0200C2u, 0xFF0200C7u};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ids[i], service.removed[i].objectId);
            EXPECT_EQ(prefix.hostId, service.removed[i].hostId);
        }
        // A refused removal is logged once for each endpoint and the loop goes on, so an answer of
        // 0 gives four lines and an answer of 1 gives none.
        EXPECT_EQ(answer == 0 ? 4 : 0, [&] {
            int n = 0;
            for (const std::string &l : log.lines()) {
                if (l.find("Could not remove remote endpoints") != std::string::npos) ++n;
            }
            return n;
        }()) << answer;
    }
}

TEST_F(InterParticipantChannelRemote, AForeignPeerGetsOnlyTheEndpointsItAnnounces)
{
    struct Case {
        uint32_t builtinEndpointMask;
        std::vector<uint32_t> asserted;
    };
    // For another vendor's peer, bit 0x400 stands for the writer and 0x800 for the reader; 0xC00
    // is both, still writer first.
    const Case cases[] = {{0x0, {}},
                          {0x400, {0x000200C2u}},
                          {0x800, {0x000200C7u}},
                          {0xC00, {0x000200C2u, 0x000200C7u}}};
    peer.vendorId = 0x0101;
    for (const Case &k : cases) {
        service.asserted.clear();
        peer.builtinEndpointMask = k.builtinEndpointMask;
        // Starts as an error so that the row with mask 0, where the service is never called,
        // proves that the function itself sets OK.
        int reason = PRES_RETCODE_ERROR;
        EXPECT_TRUE(PRESInterParticipant_assertRemoteParticipant(&channel, &reason, &prefix, &peer,
                                                                 worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason) << k.builtinEndpointMask;
        std::vector<uint32_t> ids;
        for (const MIGRtpsGuid &g : service.asserted) ids.push_back(g.objectId);
        EXPECT_EQ(k.asserted, ids) << k.builtinEndpointMask;
    }
}

/* A peer that announced an identity token also gets the secure pair, each
 * secure endpoint after its plain twin, on the secure topic; only when
 * this participant protects liveliness do the secure ones carry the word
 * 4, the plain ones never. Another vendor's peer gets each only with its
 * announced bit (secure writer 0x100000, secure reader 0x200000). */
TEST_F(InterParticipantChannelRemote, ASecurePeerGetsTheSecurePairProtectedOnlyWhenLivelinessIs)
{
    // The attribute word of an endpoint without protection; it is not 0, so a forgotten field
    // would not pass for it.
    constexpr uint32_t kNone = 0x80000000u;
    struct Asserted {
        uint32_t oid;
        // Held as a string, so that rows compare by the topic's text and not by pointer.
        std::string topic;
        uint32_t attributes;
        bool operator==(const Asserted &o) const
        {
            return oid == o.oid && topic == o.topic && attributes == o.attributes;
        }
    };
    const std::string plain = "PRESInterParticipantTopic";
    const std::string secure = "PRESInterParticipantTopicSecure";
    struct Case {
        const char *name;
        bool token;
        int32_t protectedLiveliness;
        uint16_t vendor;
        uint32_t builtinEndpointMask;
        std::vector<Asserted> asserted;
    };
    const uint16_t own = MIG_RTPS_VENDOR_ID;
    // Protected liveliness alone adds nothing: the first row has no token and gets the plain pair.
    // The masks combine single bits: 0x100400 is the secure and the plain writer, 0x200000 the
    // secure reader without its twin. 0x300C00 announces all four, yet without a token the secure
    // two are left out.
    const Case cases[] = {
        {"no token", false, 1, own, 0, {{0x000200C2u, plain, kNone}, {0x000200C7u, plain, kNone}}},
        {"token, liveliness not protected", true, 0, own, 0,
         {{0x000200C2u, plain, kNone},
          {0xFF0200C2u, secure, kNone},
          {0x000200C7u, plain, kNone},
          {0xFF0200C7u, secure, kNone}}},
        {"token, liveliness protected", true, 1, own, 0,
         {{0x000200C2u, plain, kNone},
          {0xFF0200C2u, secure, 4},
          {0x000200C7u, plain, kNone},
          {0xFF0200C7u, secure, 4}}},
        {"foreign, writers announced", true, 1, 0x0101, 0x100400,
         {{0x000200C2u, plain, kNone}, {0xFF0200C2u, secure, 4}}},
        {"foreign, secure reader only", true, 1, 0x0101, 0x200000,
         {{0xFF0200C7u, secure, 4}}},
        {"foreign without a token", false, 1, 0x0101, 0x300C00,
         {{0x000200C2u, plain, kNone}, {0x000200C7u, plain, kNone}}},
    };
    int token = 0; /* any non-NULL token stands for an announced one */
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        service.asserted.clear();
        service.writers.clear();
        service.readers.clear();
        participant->security.livelinessProtected = k.protectedLiveliness;
        peer.identityToken = k.token ? &token : nullptr;
        peer.vendorId = k.vendor;
        peer.builtinEndpointMask = k.builtinEndpointMask;
        int reason = PRES_RETCODE_ERROR;
        ASSERT_TRUE(PRESInterParticipant_assertRemoteParticipant(&channel, &reason, &prefix, &peer,
                                                                 worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        // The service keeps GUIDs in one list but properties in two. Walking the GUIDs with one
        // index for writers and one for readers joins them again in call order, which the final
        // comparison checks too.
        std::vector<Asserted> got;
        size_t w = 0, r = 0;
        for (const MIGRtpsGuid &g : service.asserted) {
            EXPECT_EQ(prefix.hostId, g.hostId);
            // The low byte is the same for both twins: 0x000200C2 and 0xFF0200C2 each give 0xC2.
            const bool writer = (g.objectId & 0xFFu) == 0xC2u;
            if (writer) {
                ASSERT_LT(w, service.writers.size());
                const PRESPsServiceRemoteWriterProperty &p = service.writers[w++];
                got.push_back({g.objectId, p.topic, p.securityAttributes});
            } else {
                ASSERT_LT(r, service.readers.size());
                const PRESPsServiceRemoteReaderProperty &p = service.readers[r++];
                got.push_back({g.objectId, p.topic, p.securityAttributes});
                ASSERT_EQ(1, p.multicastLocator.count) << "metatraffic multicast on both readers";
            }
        }
        EXPECT_EQ(k.asserted, got);
    }
    // The last row leaves protection on; teardown runs with it off.
    participant->security.livelinessProtected = 0;
}

}  // namespace
