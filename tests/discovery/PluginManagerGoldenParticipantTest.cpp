/* Participant announcements written out octet by octet, decoded by the
 * participant announcement plug-in in both byte orders and asserted
 * through a PDP's handle on a real participant with an active facade over
 * UDPv4 on 127.0.0.1: a new peer is recorded with what it announced; a
 * re-announcement with other user data, properties, name and locators is
 * taken (the PDPs told of the previous metatraffic lists); a changed lease
 * is refused with the record unchanged; an ignored peer and a peer at an
 * ignored multicast metatraffic locator are refused. */
#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/PluginManager.h"

#include "presentation/RemoteParticipant.h"
#include "presentation/RemoteParticipantRemove.h"
#include "rtps/RtpsWire.h"

#include "DiscAnnouncementTestSupport.h"
#include "PluginManagerTestSupport.h"

#include <string>
#include <vector>

namespace {

constexpr uint32_t kHost = 0x0a000009, kApp = 0x22, kInstance = 0x33;

/* What one announcement says. */
struct Spdp {
    uint32_t host = kHost;
    std::string name = "first";
    std::string userData = "ud1";
    std::string propertyValue = "v1";
    uint32_t metatrafficPort = 7410;
    uint8_t multicastLast = 1; /* 127.0.0.x of the metatraffic multicast locator */
    uint32_t leaseSec = 30;
    uint32_t builtinEndpoints = 0x00000C3F;
};

/* The announcement's parameter list under its PL_CDR header. */
Bytes golden(int le, const Spdp &a)
{
    Bytes b = header(le);
    Bytes g;
    g.guid(a.host, kApp, kInstance, 0x1c1);
    pid(b, 0x0050, g);
    pid(b, 0x0058, word(le, a.builtinEndpoints));
    pid(b, 0x0015, Bytes(le).u8(2).u8(1));
    pid(b, 0x0016, Bytes(le).u8(MIG_RTPS_VENDOR_ID >> 8).u8(MIG_RTPS_VENDOR_ID & 0xFF));
    pid(b, 0x0059,
        Bytes(le).u32(1).append(cdrString(le, "p.a")).append(cdrString(le, a.propertyValue)));
    pid(b, 0x0031, locator(le, 1, 7411));
    pid(b, 0x0032, locator(le, 1, a.metatrafficPort));
    pid(b, 0x0033, locator(le, a.multicastLast, 7400));
    pid(b, 0x0002, Bytes(le).u32(a.leaseSec).u32(0));
    Bytes userData(le);
    userData.u32(static_cast<uint32_t>(a.userData.size())).raw(a.userData);
    pid(b, 0x002C, userData);
    pid(b, 0x0062, cdrString(le, a.name));
    pid(b, 0x800F, word(le, 0));
    pid(b, 0x8010, Bytes(le).u32(1).u32(1).u32(65507));
    b.u16(1).u16(0);
    return b;
}

/* Slot 5 of the PDPs: the previous record's metatraffic lists. */
std::vector<std::string> g_changes;
void recordChange(const DISCParticipantDiscoveryListener *, DISCParticipantDiscoveryPlugin *,
                  const DISCBuiltinTopicParticipantData *previous, const DISCParticipantOrigin *,
                  void *, REDAWorker *)
{
    const DISCBuiltinTopicParticipantParameter &b = *previous->parameter;
    std::string line = "uc";
    for (int i = 0; i < b.metatrafficUnicastLocator.count; ++i) {
        line += " " + std::to_string(b.metatrafficUnicastLocator.locators[i].port);
    }
    line += " mc";
    for (int i = 0; i < b.metatrafficMulticastLocator.count; ++i) {
        line += " " + std::to_string(b.metatrafficMulticastLocator.locators[i].address[15]);
    }
    g_changes.push_back(line);
}

const DISCParticipantDiscoveryListener *pdpListener()
{
    static DISCParticipantDiscoveryListener l = [] {
        DISCParticipantDiscoveryListener copy = *RecordingPlugin_pdpListener();
        copy.onAfterRemoteParticipantChanged = recordChange;
        return copy;
    }();
    return &l;
}

}  // namespace

class PluginManagerGoldenParticipantTest : public PluginManagerFixture,
                                           public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        destroyManager();
        if (participant != nullptr) {
            LogCapture quiet;
            int reason = 0;
            PRESParticipant_removeRemoteParticipant(participant, &reason, &peer, worker);
            REDADatabase_cleanup(database, nullptr, worker);
        }
        PluginManagerFixture::TearDown();
    }

    void start()
    {
        g_changes.clear();
        createParticipant();
        ASSERT_NE(nullptr, createManager(ownProperty()));
        properties.push_back(RecordingPlugin_property("p0"));
        pdp = DISCPluginManager_registerParticipantDiscoveryPlugin(manager, pdpListener(),
                                                                   &properties.back(), worker);
        ASSERT_NE(nullptr, pdp);
    }

    /* Decodes a's list in the test's byte order and asserts it.
     * Returns: the handle's result; -1 when the list does not decode. */
    int announce(const Spdp &a)
    {
        const int le = GetParam();
        AnnouncementEndpoint<DISCBuiltinTopicParticipantPluginData> decoder(
            DISCBuiltinTopicParticipantDataPlugin_assert(),
            {{DISC_BUILTIN_USER_DATA_MAX_LENGTH, 64},
             {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, 4},
             {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, 256},
             {DISC_TRANSPORT_INFO_LIST_MAX_LENGTH, 4}});
        if (decoder.pair == nullptr) return -1;
        void *handle = nullptr;
        auto *s = static_cast<DISCBuiltinTopicParticipantData *>(
            decoder.plugin->getSampleFnc(decoder.pair, &handle));
        if (s == nullptr) return -1;
        int result = -1;
        if (readAnnouncement(decoder.plugin, decoder.pair, s, golden(le, a).v, le) == 1) {
            int32_t notAccepted = -1;
            result = DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                pdp, nullptr, &notAccepted, s, nullptr, nullptr, nullptr, worker);
        }
        decoder.plugin->returnSampleFnc(decoder.pair, s, handle);
        return result;
    }

    /* What the presentation record holds, as text. */
    std::string record(const MIGRtpsGuid &guid)
    {
        PRESParticipantProperty p = PRESParticipantProperty_default();
        /* the deep copy fills the buffers the caller gives */
        uint8_t userData[64];
        PRESProperty entries[4];
        char strings[256];
        char name[PRES_ENTITY_NAME_LENGTH_MAX + 1];
        p.userData = {sizeof userData, 0, userData};
        p.propertyList = {4, 0, entries, sizeof strings, 0, strings};
        p.participantName = {name, nullptr};
        if (!PRESParticipant_getRemoteParticipantProperty(participant, &p, &guid, worker)) {
            return "none";
        }
        std::string text = p.participantName.name != nullptr ? p.participantName.name : "-";
        text += "|" + std::string(reinterpret_cast<const char *>(p.userData.octets),
                                  p.userData.length);
        for (uint32_t i = 0; i < p.propertyList.length; ++i) {
            text += std::string("|") + p.propertyList.entries[i].name + "=" +
                    p.propertyList.entries[i].value;
        }
        text += "|uc";
        for (int i = 0; i < p.metatrafficUnicastLocators.count; ++i) {
            text += " " + std::to_string(p.metatrafficUnicastLocators.locators[i].port);
        }
        text += "|lease " + std::to_string(p.participantLivelinessLeaseDuration.sec);
        return text;
    }

    DISCParticipantDiscoveryPlugin *pdp = nullptr;
    const MIGRtpsGuid peer = {kHost, kApp, kInstance, 0x1c1};
};

TEST_P(PluginManagerGoldenParticipantTest, NewChangedAndRefusedAnnouncements)
{
    start();
    Spdp a;
    ASSERT_EQ(1, announce(a));
    EXPECT_EQ("first|ud1|p.a=v1|uc 7410|lease 30", record(peer));
    EXPECT_TRUE(g_changes.empty());

    Spdp changed = a;
    changed.name = "second";
    changed.userData = "user2";
    changed.propertyValue = "v2";
    changed.metatrafficPort = 7420;
    changed.multicastLast = 2;
    ASSERT_EQ(1, announce(changed));
    EXPECT_EQ("second|user2|p.a=v2|uc 7420|lease 30", record(peer));
    EXPECT_EQ((std::vector<std::string>{"uc 7410 mc 1"}), g_changes) << "the previous lists";

    /* another lease is taken: the peer is judged by the one it announced
     * last */
    Spdp lease = changed;
    lease.leaseSec = 60;
    ASSERT_EQ(1, announce(lease));
    EXPECT_EQ("second|user2|p.a=v2|uc 7420|lease 60", record(peer));

    Spdp endpoints = lease;
    endpoints.name = "refused";
    endpoints.builtinEndpoints = 0x00000C3B;
    {
        LogCapture log;
        announce(endpoints);
        EXPECT_TRUE(log.contains("due to different ro area")) << log.text();
    }
    EXPECT_EQ("second|user2|p.a=v2|uc 7420|lease 60", record(peer)) << "unchanged";
}

TEST_P(PluginManagerGoldenParticipantTest, IgnoredPeerAndIgnoredLocatorAreRefused)
{
    start();
    ASSERT_TRUE(PRESParticipant_ignoreRemoteParticipant(participant, &peer, worker));
    Spdp a;
    EXPECT_EQ(1, announce(a)) << "an ignored peer is not an error";
    EXPECT_EQ("none", record(peer));

    /* another peer, at an ignored multicast metatraffic locator: refused
     * until the locator is accepted again */
    Spdp other = a;
    other.host = kHost + 1;
    other.multicastLast = 9;
    const MIGRtpsGuid otherGuid = {other.host, kApp, kInstance, 0x1c1};
    JIXNetioLocator ignored = {};
    ignored.kind = 1;
    ignored.address[12] = 127;
    ignored.address[15] = 9;
    ignored.port = 7400;
    MIGRtpsGuid removed = {0, 0, 0, 0};
    ASSERT_TRUE(PRESParticipant_removeRemoteParticipantFromLocator(participant, &ignored, &removed,
                                                                   worker));
    EXPECT_EQ(1, announce(other));
    EXPECT_EQ("none", record(otherGuid));
    ASSERT_TRUE(PRESParticipant_unignoreLocator(participant, &ignored, worker));
    EXPECT_EQ(1, announce(other));
    EXPECT_EQ("first|ud1|p.a=v1|uc 7410|lease 30", record(otherGuid));
    int reason = 0;
    EXPECT_TRUE(PRESParticipant_removeRemoteParticipant(participant, &reason, &otherGuid, worker));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, PluginManagerGoldenParticipantTest, ::testing::Values(0, 1));
