/* The "remoteParticipant" record: copies between the announced property and
 * the record's areas on a real participant's table and pools, the compare
 * and print callbacks, the finalizer, and the two reads of a known peer. */
#include "presentation/CursorTestSupport.h"
#include "presentation/RemoteParticipantRecord.h"

#include "ParticipantFixture.h"
#include "RemoteParticipantTestSupport.h"
#include "support/LogCapture.h"
#include "PresentationStandIns.h"

#include "presentation/ParticipantSecurity.h"
#include "presentation/SecurityChannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>


class RemoteParticipantRecordTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        PRESParticipantProperty property = passiveProperty();
        property.participantPropertyListMaxLength = 3;
        property.participantPropertyStringMaxLength = 64;
        createParticipant(property);
        /* Warnings and local status lines are part of what is checked. */
        savedMask = PRESLog_g_instrumentationMask;
        PRESLog_g_instrumentationMask |= JIX_LOG_BIT_WARN | JIX_LOG_BIT_LOCAL;
    }
    void TearDown() override
    {
        PRESLog_g_instrumentationMask = savedMask;
        ParticipantFixture::TearDown();
    }
    int savedMask = 0;

    /* Asserts the record of key from announced the way an assertion does:
     * read-only image first, then the read-write copy. */
    void put(const uint32_t (&key)[3], const PRESParticipantProperty &announced)
    {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker, true);
        ASSERT_NE(nullptr, c);
        PRESRemoteParticipantRW *rw = nullptr;
        if (REDACursor_gotoKeyEqual(c, nullptr, key)) {
            rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        } else {
            PRESRemoteParticipantRO ro = {};
            EXPECT_TRUE(PRESParticipant_copyImmutableRemoteParticipantPropertyToRo(
                participant, &ro, &announced));
            int existed = 0;
            rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
                c, nullptr, &existed, nullptr, key, &ro, participant->tableEA));
            if (rw != nullptr) std::memset(rw, 0, sizeof *rw);
        }
        ASSERT_NE(nullptr, rw);
        PRESParticipant_copyMutableRemoteParticipantPropertyToRW(participant, rw, &announced);
        REDACursor_finishReadWriteArea(c);
        REDACursor_finish(c);
    }

    void remove(const uint32_t (&key)[3])
    {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker, true);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, key));
        EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        REDACursor_finish(c);
        ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker)); /* runs the finalizer */
    }

    std::vector<int32_t> buffersOut() { return remoteBuffersOut(participant); }

    MIGRtpsGuid guidOf(const uint32_t (&key)[3]) { return {key[0], key[1], key[2], 0x1c1}; }
};

TEST_F(RemoteParticipantRecordTest, RecordKeepsTheAnnouncementAndGivesItBack)
{
    const uint32_t key[3] = {0x11, 0x22, 0x33};
    Announcement a;
    const std::vector<int32_t> before = buffersOut();
    put(key, a.property);
    EXPECT_EQ((std::vector<int32_t>{before[0] + 1, before[1] + 1, before[2] + 1, before[3] + 2}),
              buffersOut())
        << "transport info, user data, property list and both names from the pools";

    Receiver r;
    const MIGRtpsGuid remote = guidOf(key);
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(participant, &r.property, &remote,
                                                             worker));
    const PRESParticipantProperty &got = r.property;
    EXPECT_EQ(0x0201, got.protocolVersion);
    EXPECT_EQ(0x0101, got.vendorId);
    EXPECT_EQ(2, got.managerKeyCount);
    EXPECT_EQ(0xBu, got.managerKeys[1]);
    EXPECT_EQ(100, got.participantLivelinessLeaseDuration.sec);
    EXPECT_EQ(6, got.productVersion.major);
    EXPECT_EQ(0x3Fu, got.builtinEndpointMask);
    EXPECT_EQ(8u, got.discoverySettings.vendorBuiltinEndpointMask);
    EXPECT_EQ(0, PRESTransportInfoSeq_compare(&got.transportInfo, &a.property.transportInfo));
    EXPECT_EQ(r.transports, got.transportInfo.elements) << "deep: into the caller's buffer";
    EXPECT_EQ(0, PRESSequenceOctet_compare(&got.userData, &a.property.userData));
    EXPECT_EQ(0, PRESPropertyQosPolicy_compare(&got.propertyList, &a.property.propertyList));
    EXPECT_STREQ("peer", got.participantName.name);
    EXPECT_STREQ("role", got.participantName.roleName);
    EXPECT_TRUE(sameLocators(a.property.metatrafficUnicastLocators, got.metatrafficUnicastLocators));
    EXPECT_TRUE(
        sameLocators(a.property.metatrafficMulticastLocators, got.metatrafficMulticastLocators));
    EXPECT_TRUE(sameLocators(a.property.defaultUnicastLocators, got.defaultUnicastLocators));
    EXPECT_TRUE(sameLocators(a.property.defaultMulticastLocators, got.defaultMulticastLocators));

    /* The record's own order of the lists, and the shallow copy lends. */
    REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                         "remoteParticipant", worker);
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, key));
    const auto *ro = static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(c));
    const auto *rw =
        static_cast<const PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    ASSERT_NE(nullptr, ro);
    ASSERT_NE(nullptr, rw);
    EXPECT_EQ(3, rw->defaultUnicastLocators.count);
    EXPECT_EQ(2, rw->metatrafficMulticastLocators.count);
    EXPECT_EQ(nullptr, ro->identityTokenSample);
    PRESParticipantProperty lent = PRESParticipantProperty_default();
    EXPECT_TRUE(PRESParticipant_copyRoToImmutableRemoteParticipantProperty(&lent, ro));
    EXPECT_TRUE(PRESParticipant_copyRwToMutableRemoteParticipantProperty(&lent, rw));
    EXPECT_EQ(ro->transportInfo.elements, lent.transportInfo.elements);
    EXPECT_EQ(rw->userData.octets, lent.userData.octets);
    EXPECT_EQ(rw->participantName.name, lent.participantName.name);
    EXPECT_EQ(4, lent.defaultMulticastLocators.count);
    REDACursor_finishReadWriteArea(c);
    REDACursor_finish(c);

    remove(key);
    EXPECT_EQ(before, buffersOut()) << "the finalizer returns every buffer";
}

TEST_F(RemoteParticipantRecordTest, UpdatesTakeAndReturnBuffers)
{
    const uint32_t key[3] = {0x11, 0x22, 0x34};
    Announcement a;
    const std::vector<int32_t> before = buffersOut();
    put(key, a.property);

    /* Nothing of the optional parts: their buffers go back. */
    Announcement bare;
    bare.property.userData.length = 0;
    bare.property.propertyList.length = 0;
    bare.property.participantName = {nullptr, nullptr};
    put(key, bare.property);
    EXPECT_EQ((std::vector<int32_t>{before[0] + 1, before[1], before[2], before[3]}), buffersOut())
        << "the read-only transport info stays; the rest is returned";
    Receiver r;
    const MIGRtpsGuid remote = guidOf(key);
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(participant, &r.property, &remote,
                                                             worker));
    EXPECT_EQ(0u, r.property.userData.length);
    EXPECT_STREQ("", r.property.participantName.name) << "no name: an empty string";

    /* More properties than the participant keeps: the first three, one
     * warning; a name without a role takes one name buffer. */
    Announcement many;
    many.setProperties(4);
    many.property.participantName.roleName = nullptr;
    LogCapture log;
    put(key, many.property);
    int warnings = 0;
    for (const std::string &line : log.lines()) {
        warnings += line.find("!resources to store all the properties") != std::string::npos;
    }
    EXPECT_EQ(1, warnings) << log.text();
    EXPECT_EQ((std::vector<int32_t>{before[0] + 1, before[1] + 1, before[2] + 1, before[3] + 1}),
              buffersOut());
    Receiver again;
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(participant, &again.property, &remote,
                                                             worker));
    ASSERT_EQ(3u, again.property.propertyList.length);
    EXPECT_STREQ("k2", again.property.propertyList.entries[2].name);
    remove(key);
    EXPECT_EQ(before, buffersOut());
}

TEST_F(RemoteParticipantRecordTest, ReadsOfUnknownAndNamedPeers)
{
    const uint32_t key[3] = {0x11, 0x22, 0x35};
    const MIGRtpsGuid remote = guidOf(key);
    Receiver r;
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_getRemoteParticipantProperty(participant, &r.property,
                                                                  &remote, worker));
        EXPECT_TRUE(log.contains("PRESParticipant_getRemoteParticipantProperty:!goto key "
                                 "remoteParticipant"))
            << log.text();
    }
    char text[8] = "x";
    REDABuffer buffer = {sizeof text, text};
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_getRemoteParticipantName(participant, &buffer, &remote,
                                                              worker));
        EXPECT_TRUE(log.lines().empty()) << "an unknown peer is not logged: " << log.text();
    }
    Announcement a;
    std::strcpy(a.name, "a-rather-long-name");
    put(key, a.property);
    struct Case {
        int32_t size;
        const char *expected;
        bool truncated;
    };
    const Case cases[] = {{8, "a-rathe", true}, {1, "", true}, {19, "a-rather-long-name", false}};
    for (const Case &c : cases) {
        char out[32];
        std::memset(out, '#', sizeof out);
        REDABuffer b = {c.size, out};
        LogCapture log;
        EXPECT_TRUE(PRESParticipant_getRemoteParticipantName(participant, &b, &remote, worker));
        EXPECT_STREQ(c.expected, out) << c.size;
        EXPECT_EQ(c.truncated, log.contains("remote participant name truncated in log message"))
            << c.size << ": " << log.text();
    }
    remove(key);
}

/* The announced identity token reaches the record as the channel's copy
 * of it (a data holder sample) only with a channel attached and a token
 * announced; the shallow read lends that sample; a re-announcement's
 * image and the removed record each give theirs back once. */
TEST_F(RemoteParticipantRecordTest, TheIdentityTokenIsKeptAsTheChannelsCopy)
{
    struct Case {
        const char *what;
        bool channel;
        bool token;
        int getSampleResult;
        bool kept;
        bool failureLogged;
    };
    const Case cases[] = {
        {"no channel attached", false, true, 1, false, false},
        {"no token announced", true, false, 1, false, false},
        {"token and channel", true, true, 1, true, false},
        {"the channel has no sample", true, true, 0, false, true},
    };
    int channelObject = 0;
    int announcedToken = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        g_remoteParticipants = RemoteParticipantDouble();
        g_remoteParticipants.getSampleResult = k.getSampleResult;
        ASSERT_TRUE(PRESParticipant_setSecurityChannel(participant, k.channel ? &channelObject
                                                                              : nullptr));
        const uint32_t key[3] = {0x51, 0x52, 0x53};
        Announcement a;
        a.property.identityToken = k.token ? &announcedToken : nullptr;
        LogCapture log;
        put(key, a.property);
        EXPECT_EQ(k.failureLogged, log.contains("!copy identity token sample")) << log.text();

        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, key));
        const auto *ro =
            static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(c));
        ASSERT_NE(nullptr, ro);
        void *const sample = ro->identityTokenSample;
        PRESParticipantProperty lent = PRESParticipantProperty_default();
        EXPECT_TRUE(PRESParticipant_copyRoToImmutableRemoteParticipantProperty(&lent, ro));
        EXPECT_EQ(sample, lent.identityToken);
        REDACursor_finish(c);
        EXPECT_EQ(k.kept, sample != nullptr);
        if (k.kept) {
            std::lock_guard<std::mutex> lock(g_remoteParticipants.callsMutex);
            ASSERT_EQ(1u, g_remoteParticipants.liveSamples.size());
            EXPECT_EQ(PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND,
                      g_remoteParticipants.liveSamples.at(sample));
        }

        /* A re-announcement's image takes a copy and, not kept, returns it. */
        PRESRemoteParticipantRO image = {};
        EXPECT_TRUE(
            PRESParticipant_copyImmutableRemoteParticipantPropertyToRo(participant, &image, &a.property));
        EXPECT_EQ(k.kept, image.identityTokenSample != nullptr);
        PRESParticipant_finalizeRemoteParticipantRO(participant, &image);
        EXPECT_EQ(nullptr, image.identityTokenSample);

        remove(key);
        std::lock_guard<std::mutex> lock(g_remoteParticipants.callsMutex);
        EXPECT_TRUE(g_remoteParticipants.liveSamples.empty()) << "every copy given back";
        EXPECT_EQ(0, g_remoteParticipants.badReturns) << "each once, as a data holder";
    }
    ASSERT_TRUE(PRESParticipant_setSecurityChannel(participant, nullptr));
}

/* A record still holding a token sample when the channel is gone cannot
 * give it back: that is said, not passed over. */
TEST_F(RemoteParticipantRecordTest, ATokenSampleWithoutItsChannelIsReported)
{
    g_remoteParticipants = RemoteParticipantDouble();
    int channelObject = 0;
    int announcedToken = 0;
    ASSERT_TRUE(PRESParticipant_setSecurityChannel(participant, &channelObject));
    PRESRemoteParticipantRO image = {};
    Announcement a;
    a.property.identityToken = &announcedToken;
    EXPECT_TRUE(
        PRESParticipant_copyImmutableRemoteParticipantPropertyToRo(participant, &image, &a.property));
    ASSERT_NE(nullptr, image.identityTokenSample);
    ASSERT_TRUE(PRESParticipant_setSecurityChannel(participant, nullptr));
    LogCapture log;
    PRESParticipant_finalizeRemoteParticipantRO(participant, &image);
    EXPECT_TRUE(log.contains("security channel for the identity token sample")) << log.text();
    EXPECT_EQ(nullptr, image.identityTokenSample);
}

TEST(RemoteParticipantRecordCompareTest, ReadOnlyAreasCompareTheImmutableFieldsOnly)
{
    PRESTransportInfo one[1] = {{1, 65507}};
    PRESTransportInfo other[1] = {{1, 9000}};
    PRESRemoteParticipantRO base = {};
    base.protocolVersion = 0x0201;
    base.managerKeyCount = 2;
    base.managerKeys[0] = 1;
    base.managerKeys[1] = 2;
    base.leaseDuration = {100, 0};
    base.transportInfo = {1, 1, one};
    struct Case {
        const char *what;
        void (*change)(PRESRemoteParticipantRO &, PRESTransportInfo *);
        bool equal;
    };
    const Case cases[] = {
        {"vendor builtin endpoint mask", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.vendorBuiltinEndpointMask = 8; }, true},
        {"shared memory flag", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.sharedMemoryCompatibility = 1; }, true},
        {"identity token", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.identityTokenSample = &r; }, true},
        {"signed sample", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.discoverySampleSigned = 5; }, true},
        {"a third manager key on the right", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.managerKeyCount = 3; r.managerKeys[2] = 9; }, true},
        {"lease duration", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.leaseDuration.frac = 1; }, false},
        {"second manager key", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.managerKeys[1] = 3; }, false},
        {"product version", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.productVersion.minor = 1; }, false},
        {"builtin endpoint mask", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.builtinEndpointMask = 1; }, false},
        {"message_size_max", [](PRESRemoteParticipantRO &r, PRESTransportInfo *t) {
             r.transportInfo.elements = t; }, false},
        {"transport count", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.transportInfo.length = 0; }, false},
        {"service kind", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.serviceKind = 2; }, false},
        {"vendor id", [](PRESRemoteParticipantRO &r, PRESTransportInfo *) {
             r.vendorId = 0x0102; }, false},
    };
    for (const Case &c : cases) {
        PRESRemoteParticipantRO right = base;
        c.change(right, other);
        EXPECT_EQ(c.equal, PRESParticipant_compareRemoteParticipantRO(&base, &right) == 0)
            << c.what;
        if (!c.equal) {
            EXPECT_EQ(-PRESParticipant_compareRemoteParticipantRO(&base, &right),
                      PRESParticipant_compareRemoteParticipantRO(&right, &base))
                << c.what << ": an order, not just a difference";
        }
    }
    PRESRemoteParticipantRO three = base;
    three.managerKeyCount = 3;
    three.managerKeys[2] = 9;
    EXPECT_NE(0, PRESParticipant_compareRemoteParticipantRO(&three, &base))
        << "the left area's count decides";
}

TEST(RemoteParticipantRecordCompareTest, ReadWriteAreasCompareStampsNamesPropertiesAndUserData)
{
    char name[256] = "a";
    uint8_t octets[2] = {1, 2};
    PRESRemoteParticipantRW base = {};
    base.participantName = {name, nullptr};
    base.userData = {2, 2, octets};
    PRESRemoteParticipantRW right = base;
    right.metatrafficUnicastLocators.count = 3;
    right.primarySecurity.state = PRES_SECURITY_STATE_AUTHORIZED;
    right.primarySecurity.remoteParticipantCryptoHandle = &right;
    EXPECT_EQ(0, PRESParticipant_compareRemoteParticipantRW(&base, &right))
        << "locators and security state do not take part";
    right = base;
    right.autoLivelinessTs = {-1, 0};
    EXPECT_GT(PRESParticipant_compareRemoteParticipantRW(&base, &right), 0) << "seconds signed";
    right = base;
    right.secureAutoLivelinessTs = {0, 0x80000000u};
    EXPECT_LT(PRESParticipant_compareRemoteParticipantRW(&base, &right), 0) << "fraction unsigned";
    right = base;
    right.unregistered = 1;
    EXPECT_LT(PRESParticipant_compareRemoteParticipantRW(&base, &right), 0);
    right = base;
    right.userData.length = 1;
    EXPECT_NE(0, PRESParticipant_compareRemoteParticipantRW(&base, &right));
    right = base;
    right.participantName.name = nullptr;
    EXPECT_GT(PRESParticipant_compareRemoteParticipantRW(&base, &right), 0);
}

TEST(RemoteParticipantRecordPrintTest, KeyAndStampsPrintInTheirFormats)
{
    LogCapture log;
    const uint32_t key[3] = {0x1a, 0x2b, 0x3c};
    PRESParticipant_printRemoteParticipantKey(key, "peer", 0);
    PRESParticipant_printRemoteParticipantKey(key, nullptr, 0);
    PRESRemoteParticipantRW rw = {};
    rw.manualLivelinessTs = {1, 2};
    rw.autoLivelinessTs = {0x10, 0xABCDEF};
    rw.secureManualLivelinessTs = {-1, 0};
    rw.secureAutoLivelinessTs = {0, 0xFFFFFFFFu};
    PRESParticipant_printRemoteParticipantRW(&rw, "ignored", 0);
    std::string all;
    for (const std::string &s : log.debugLines()) all += s;
    EXPECT_NE(std::string::npos, all.find("peer: hostId = 1a appId = 2b instanceId = 3c\n")) << all;
    EXPECT_NE(std::string::npos, all.find("\nhostId = 1a appId = 2b instanceId = 3c\n")) << all;
    EXPECT_NE(std::string::npos, all.find("manualLivelinessTs = (0X00000001, 00000002)\n")) << all;
    EXPECT_NE(std::string::npos, all.find("autoLivelinessTs = (0X00000010x, 00ABCDEF)\n")) << all;
    EXPECT_NE(std::string::npos, all.find("secureManualLivelinessTs = (0XFFFFFFFF, 00000000)\n"))
        << all;
    EXPECT_NE(std::string::npos, all.find("secureAutoLivelinessTs = (0000000000x, FFFFFFFF)\n"))
        << all;
}
