/* The participant discovery handles on a real presentation participant
 * with recording PDPs and EDPs (whose change and unregistration slots are
 * recorded too): the case table of the assertion's early returns and
 * change detection, unregistration that counts, removal that is final
 * (also for the endpoint records of the participant), and the by-cookie
 * walks that add no disposed samples and return their nodes. */
#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"
#include "discovery/PluginManager.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/RemoteParticipant.h"
#include "presentation/RemoteParticipantRemove.h"
#include "presentation/RemoteParticipantSecurity.h"
#include "presentation/SecurityChannel.h"

#include "PluginManagerTestSupport.h"
#include "reliability/WeakReferencePadding.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

/* As the recorders print a GUID: host and object id. */
std::string hexGuid(const MIGRtpsGuid &g)
{
    char text[64];
    std::snprintf(text, sizeof text, "%x.%x", g.hostId, g.objectId);
    return text;
}

int acceptEndpoint(PRESService *, int *, const void *, const void *, REDAWorker *) { return 1; }

int refuseEndpoint(PRESService *, int *reason, const void *, const void *, REDAWorker *)
{
    if (reason != nullptr) *reason = PRES_RETCODE_ERROR;
    return 0;
}

std::string nameOf(void *property) { return RecordingPlugin_of(property)->name; }

void pdpChanged(const DISCParticipantDiscoveryListener *, DISCParticipantDiscoveryPlugin *,
                const DISCBuiltinTopicParticipantData *data, const DISCParticipantOrigin *,
                void *property, REDAWorker *)
{
    const DISCBuiltinTopicParticipantParameter &b = *data->parameter;
    g_calls.add(nameOf(property) + ".5 " + hexGuid(data->guid) + " mc=" +
                std::to_string(b.metatrafficMulticastLocator.count) +
                " uc=" + std::to_string(b.metatrafficUnicastLocator.count) +
                " default=" + std::to_string(b.defaultUnicastLocator.count));
}

void edpUnregistered(const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *,
                     const MIGRtpsGuid *guid, int32_t accepted, int32_t full,
                     const DISCParticipantOrigin *, void *property, REDAWorker *)
{
    g_calls.add(nameOf(property) + ".5 " + hexGuid(*guid) + " " + std::to_string(accepted) + " " +
                std::to_string(full));
}

const DISCParticipantDiscoveryListener *pdpListener()
{
    static DISCParticipantDiscoveryListener l = [] {
        DISCParticipantDiscoveryListener copy = *RecordingPlugin_pdpListener();
        copy.onAfterRemoteParticipantChanged = pdpChanged;
        return copy;
    }();
    return &l;
}

const DISCEndpointDiscoveryListener *edpListener()
{
    static DISCEndpointDiscoveryListener l = [] {
        DISCEndpointDiscoveryListener copy = *RecordingPlugin_edpListener();
        copy.onBeforeRemoteParticipantUnregistered = edpUnregistered;
        return copy;
    }();
    return &l;
}

using Announcement = ParticipantAnnouncement;

}  // namespace

class PluginManagerHandlesParticipantTest : public PluginManagerFixture {
protected:
    /* Remote participant records the presentation participant removed are
     * finalized by the database's cleanup; that runs here, while the
     * participant they name still exists. */
    void TearDown() override
    {
        destroyManager();
        if (participant != nullptr) {
            for (const MIGRtpsGuid &g : asserted) {
                int reason = 0;
                PRESParticipant_removeRemoteParticipant(participant, &reason, &g, worker);
            }
            REDADatabase_cleanup(database, nullptr, worker);
        }
        PluginManagerFixture::TearDown();
    }
    std::vector<MIGRtpsGuid> asserted;

    /* edpAnswers: the EDPs "e0", "e1", ... registered, each answering
     * slot 4 with its entry. */
    void start(int ignoreOtherDomains = 0, int enableEndpointDiscovery = 1,
               std::vector<int32_t> edpAnswers = {1})
    {
        createParticipant();
        DISCPluginManagerProperty p = ownProperty();
        p.ignoreDefaultDomainAnnouncements = ignoreOtherDomains;
        p.enableEndpointDiscovery = enableEndpointDiscovery;
        ASSERT_NE(nullptr, createManager(p));
        for (const char *name : {"p0", "p1"}) {
            properties.push_back(RecordingPlugin_property(name));
            pdps.push_back(DISCPluginManager_registerParticipantDiscoveryPlugin(
                manager, pdpListener(), &properties.back(), worker));
            ASSERT_NE(nullptr, pdps.back());
        }
        for (size_t i = 0; i < edpAnswers.size(); ++i) {
            const std::string name = "e" + std::to_string(i);
            properties.push_back(RecordingPlugin_property(name.c_str(), 0, edpAnswers[i]));
            ASSERT_NE(nullptr, DISCPluginManager_registerEndpointDiscoveryPlugin(
                                   manager, 0, edpListener(), &properties.back(), worker));
        }
        g_calls.take();
    }

    int assertBy(int pdp, const Announcement &a, int32_t *notAccepted = nullptr,
                 int *reason = nullptr, const DISCCookieHandle *cookie = nullptr)
    {
        int r = 0;
        int32_t n = -1;
        asserted.push_back(a.data.guid);
        const int ok = DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
            pdps[pdp], &r, &n, &a.data, nullptr, cookie, nullptr, worker);
        if (notAccepted != nullptr) *notAccepted = n;
        if (reason != nullptr) *reason = r;
        return ok;
    }

    bool inPresentation(const MIGRtpsGuid &g)
    {
        PRESParticipantProperty p = PRESParticipantProperty_default();
        return PRESParticipant_getRemoteParticipantProperty(participant, &p, &g, worker) != 0;
    }

    /* Only the listener slots of the plug-ins (the manager's own lines
     * are not recorded). */
    std::vector<std::string> calls() { return g_calls.take(); }

    /* Every service's builtin channels answer a remote endpoint with answer. */
    void everyServiceAnswers(int (*answer)(PRESService *, int *, const void *, const void *,
                                           REDAWorker *))
    {
        for (ListenerService &s : services) {
            s.service.base.assertRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(answer);
        }
    }

    /* A property list one longer than the manager's kept copy of an
     * announcement holds. */
    struct TooManyProperties {
        explicit TooManyProperties(const DISCBuiltinTopicParticipantPools &pools)
                : count(static_cast<uint32_t>(pools.propertyListMaxLength) + 1),
                  entries(count, PRESProperty{strings, strings + 2, 1})
        {
        }
        TooManyProperties(const TooManyProperties &) = delete;
        TooManyProperties &operator=(const TooManyProperties &) = delete;
        /* Gives a the list. */
        void give(Announcement *a)
        {
            a->body.PropertyQosPolicy = {count, count, entries.data(), sizeof strings, 4, strings};
        }

        char strings[4] = {'k', 0, 'v', 0};
        const uint32_t count;
        std::vector<PRESProperty> entries;
    };

    MIGRtpsGuid peer = {0x0a000009, 0x22, 0x33, 0x1c1};
    std::vector<DISCParticipantDiscoveryPlugin *> pdps;
};

TEST_F(PluginManagerHandlesParticipantTest, AssertionCaseTable)
{
    start();
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
    DISCRemoteParticipantRW rw;
    const std::string p = hexGuid(peer);

    /* own prefix */
    {
        Announcement own(guid);
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, assertBy(0, own, nullptr, &reason));
        EXPECT_EQ(DISC_FAIL_REASON_BAD_PARAMETER, reason);
        EXPECT_TRUE(log.contains("plugin asserting participant's own entity (ignored)")) << log.text();
        EXPECT_FALSE(readParticipant(guid, &rw));
    }
    /* domain 5 into domain 0, without the ignore flag: recorded, then undone */
    {
        Announcement other(peer, 5);
        LogCapture log;
        int32_t notAccepted = 0;
        EXPECT_EQ(1, assertBy(0, other, &notAccepted));
        EXPECT_EQ(1, notAccepted);
        EXPECT_TRUE(log.contains("plugin discovered/updated remote participant")) << log.text();
        EXPECT_FALSE(readParticipant(peer, &rw));
        EXPECT_FALSE(inPresentation(peer));
        EXPECT_TRUE(calls().empty());
    }
    /* domain -1: accepted; every PDP and the EDP hear of it */
    Announcement a(peer, -1);
    int32_t notAccepted = -1;
    ASSERT_EQ(1, assertBy(0, a, &notAccepted));
    EXPECT_EQ(0, notAccepted);
    ASSERT_TRUE(readParticipant(peer, &rw));
    EXPECT_EQ(1, rw.assertingPdpCount);
    EXPECT_EQ(1, rw.assertedByPdp[0]);
    const int32_t serial = rw.serialNumber;
    EXPECT_TRUE(inPresentation(peer));
    EXPECT_EQ((std::vector<std::string>{"p0.3 " + p, "p1.3 " + p, "e0.4 " + p}), calls());
    /* unchanged again: the serial grows, nobody is told */
    ASSERT_EQ(1, assertBy(0, a));
    ASSERT_TRUE(readParticipant(peer, &rw));
    EXPECT_EQ(serial + 1, rw.serialNumber);
    EXPECT_TRUE(calls().empty());
    /* a second PDP: a change, told again */
    ASSERT_EQ(1, assertBy(1, a));
    ASSERT_TRUE(readParticipant(peer, &rw));
    EXPECT_EQ(2, rw.assertingPdpCount);
    std::vector<std::string> told = calls();
    ASSERT_EQ(3u, told.size());
    EXPECT_EQ("p0.3 " + p, told[0]);
    /* only the multicast list changes: slot 5 with the old lists alone */
    Announcement moved(peer, -1);
    moved.body.metatrafficMulticastLocator.locators[0].port = 7500;
    ASSERT_EQ(1, assertBy(0, moved));
    told = calls();
    ASSERT_EQ(3u, told.size());
    EXPECT_EQ("p0.5 " + p + " mc=1 uc=1 default=0", told[0]);
    EXPECT_EQ("p1.5 " + p + " mc=1 uc=1 default=0", told[1]);
    EXPECT_EQ(0u, told[2].rfind("e0.4 ", 0));
}

/* The channel's forwarder, recording the data holders it makes and frees:
 * the source each copy is made from, and what is given back. */
struct TokenCopies {
    PRESPsServiceBuiltinChannelForwarder table = {};
    std::map<void *, const void *> live; /* copy -> its source */
    int badReturns = 0;
    int copies[16] = {};
    int next = 0;
    static TokenCopies &of(void *param)
    {
        auto *call = static_cast<PRESBuiltinChannelForwarderCall *>(param);
        return *reinterpret_cast<TokenCopies *>(
            const_cast<PRESPsServiceBuiltinChannelForwarder *>(call->forwarder));
    }
    TokenCopies()
    {
        table.createSample = [](void *param) -> void * {
            auto *call = static_cast<PRESBuiltinChannelForwarderCall *>(param);
            TokenCopies &t = of(param);
            if (call->kind != PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND) return nullptr;
            void *copy = &t.copies[t.next++ % 16];
            t.live[copy] = call->source;
            return copy;
        };
        table.deleteSample = [](void *param, void *sample) {
            auto *call = static_cast<PRESBuiltinChannelForwarderCall *>(param);
            TokenCopies &t = of(param);
            if (call->kind != PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND || t.live.erase(sample) != 1) {
                ++t.badReturns;
            }
        };
    }
};

/* Makes channel, forwarding through forwarder's table, participant's
 * security channel. Returns: whether the participant took it. */
bool installTokenCopies(PRESParticipant *participant, TokenCopies *forwarder,
                        PRESSecurityChannel *channel)
{
    channel->participant = participant;
    channel->forwarder = &forwarder->table;
    return PRESParticipant_setSecurityChannel(participant, channel) != 0;
}

/* The announced identity token is handed to the presentation record, which
 * keeps the security channel's copy of it: only a token with a class id,
 * the copy made from the announcement's own token and given back with the
 * record. */
TEST_F(PluginManagerHandlesParticipantTest, TheIdentityTokenIsHandedToTheRecord)
{
    start();
    TokenCopies forwarder;
    PRESSecurityChannel channel = {};
    ASSERT_TRUE(installTokenCopies(participant, &forwarder, &channel));
    char classId[] = "DDS:Auth:PKI-DH:1.0";
    DDS_Property_t entry = {};
    struct Case {
        const char *name;
        uint32_t host;
        bool classId;
        bool properties;
        bool copied;
    } const cases[] = {
        {"a token with a class id", 0x0a000011, true, false, true},
        {"properties without a class id", 0x0a000012, false, true, false},
        {"no token", 0x0a000013, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        forwarder.live.clear();
        Announcement a({c.host, 0x22, 0x33, 0x1c1}, -1);
        if (c.classId) a.body.identityToken.class_id = classId;
        if (c.properties) {
            a.body.identityToken.properties.contiguous_buffer = &entry;
            a.body.identityToken.properties.maximum = 1;
            a.body.identityToken.properties.length = 1;
        }
        ASSERT_EQ(1, assertBy(0, a));
        EXPECT_TRUE(inPresentation(a.data.guid));
        ASSERT_EQ(c.copied ? 1u : 0u, forwarder.live.size());
        if (c.copied) {
            EXPECT_EQ(&a.body.identityToken, forwarder.live.begin()->second);
        }
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_removeRemoteParticipant(participant, &reason, &a.data.guid,
                                                            worker));
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_TRUE(forwarder.live.empty()) << "given back with the record";
    }
    EXPECT_EQ(0, forwarder.badReturns);
    ASSERT_TRUE(PRESParticipant_setSecurityChannel(participant, nullptr));
}

TEST_F(PluginManagerHandlesParticipantTest, ForeignDomainWithTheIgnoreFlagReturnsFirst)
{
    start(1);
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
    Announcement other(peer, 5);
    LogCapture log;
    int32_t notAccepted = 0;
    EXPECT_EQ(1, assertBy(0, other, &notAccepted));
    EXPECT_EQ(1, notAccepted);
    EXPECT_TRUE(log.lines().empty()) << log.text();
    DISCRemoteParticipantRW rw;
    EXPECT_FALSE(readParticipant(peer, &rw));
    EXPECT_TRUE(calls().empty());
}

TEST_F(PluginManagerHandlesParticipantTest, UnregistrationCountsRemovalIsFinal)
{
    start();
    Announcement a(peer);
    ASSERT_EQ(1, assertBy(0, a));
    ASSERT_EQ(1, assertBy(1, a));
    calls();
    const std::string p = hexGuid(peer);
    DISCRemoteParticipantRW rw;
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(pdps[0], nullptr, &peer,
                                                                            nullptr, nullptr,
                                                                            worker));
    ASSERT_TRUE(readParticipant(peer, &rw));
    EXPECT_EQ(1, rw.assertingPdpCount);
    EXPECT_EQ((std::vector<std::string>{"e0.5 " + p + " 1 0"}), calls());
    /* unregistering again by the same PDP: a warning, nothing changes */
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(pdps[0], nullptr, &peer,
                                                                            nullptr, nullptr,
                                                                            worker));
    EXPECT_TRUE(readParticipant(peer, &rw));
    EXPECT_TRUE(calls().empty());
    /* the second: fully unregistered */
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(pdps[1], nullptr, &peer,
                                                                            nullptr, nullptr,
                                                                            worker));
    EXPECT_FALSE(readParticipant(peer, &rw));
    EXPECT_EQ((std::vector<std::string>{"e0.5 " + p + " 1 1"}), calls());

    /* removal by one of two asserting PDPs removes it */
    ASSERT_EQ(1, assertBy(0, a));
    ASSERT_EQ(1, assertBy(1, a));
    calls();
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdps[1], nullptr, &peer,
                                                                        nullptr, nullptr, worker));
    EXPECT_FALSE(readParticipant(peer, &rw));
    EXPECT_FALSE(inPresentation(peer));
    /* the EDP first, then the presentation participant's removal tells
     * the PDPs (slot 7) */
    const std::vector<std::string> removal = calls();
    ASSERT_FALSE(removal.empty());
    EXPECT_EQ("e0.6 " + p + " 1 null", removal[0]);
    /* an unknown participant: TRUE */
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdps[1], nullptr, &peer,
                                                                        nullptr, nullptr, worker));
}

/* An EDP that answered that it does not take the participant for now
 * (DISC_EDP_ANSWER_ASK_AGAIN) did not accept it: the unregistration and
 * the removal tell it 0, as they tell an EDP that refused, and the one
 * that accepted it its own answer. */
TEST_F(PluginManagerHandlesParticipantTest, AnEdpAskedAgainIsToldItDidNotAccept)
{
    start(0, 1, {DISC_EDP_ANSWER_ASK_AGAIN, 1});
    const std::string p = hexGuid(peer);
    Announcement a(peer);
    const struct {
        const char *name;
        bool remove;
        std::vector<std::string> told;
    } cases[] = {
        {"unregistration", false, {"e0.5 " + p + " 0 1", "e1.5 " + p + " 1 1"}},
        {"removal", true, {"e0.6 " + p + " 0 null", "e1.6 " + p + " 1 null"}},
    };
    /* the EDPs' lines of the calls since the last */
    const auto edpCalls = [&] {
        std::vector<std::string> out;
        for (const std::string &line : calls()) {
            if (line.compare(0, 1, "e") == 0) out.push_back(line);
        }
        return out;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(1, assertBy(0, a));
        EXPECT_EQ((std::vector<std::string>{"e0.4 " + p, "e1.4 " + p}), edpCalls());
        const int ok = c.remove ? DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                                      pdps[0], nullptr, &peer, nullptr, nullptr, worker)
                                : DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                                      pdps[0], nullptr, &peer, nullptr, nullptr, worker);
        EXPECT_EQ(1, ok);
        DISCRemoteParticipantRW rw;
        EXPECT_FALSE(readParticipant(peer, &rw));
        EXPECT_EQ(c.told, edpCalls());
    }
}

TEST_F(PluginManagerHandlesParticipantTest, ByCookieReturnsEveryNode)
{
    start();
    DISCCookieHandle cookie = {};
    const DISCCookieValue value = {{3}};
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertCookie(pdps[0], nullptr, &cookie, &value,
                                                             worker));
    {
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
        LogCapture log;
        EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                         pdps[0], nullptr, &cookie, nullptr, nullptr, worker));
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    const MIGRtpsGuid second = {0x0a00000a, 0x22, 0x33, 0x1c1};
    Announcement a(peer), b(second);
    ASSERT_EQ(1, assertBy(0, a, nullptr, nullptr, &cookie));
    ASSERT_EQ(1, assertBy(0, a, nullptr, nullptr, &cookie)); /* one node per participant */
    ASSERT_EQ(1, assertBy(0, b, nullptr, nullptr, &cookie));
    EXPECT_EQ(2, cookieNodesInUse());
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                     pdps[0], nullptr, &cookie, nullptr, nullptr, worker));
    EXPECT_EQ(0, cookieNodesInUse());
    DISCRemoteParticipantRW rw;
    EXPECT_FALSE(readParticipant(peer, &rw));
    EXPECT_FALSE(readParticipant(second, &rw));
    /* unregistration by cookie, and a removal by key releasing the node */
    ASSERT_EQ(1, assertBy(0, a, nullptr, nullptr, &cookie));
    ASSERT_EQ(1, assertBy(1, a));
    ASSERT_EQ(1, assertBy(0, b, nullptr, nullptr, &cookie));
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdps[0], nullptr, &second,
                                                                        nullptr, nullptr, worker));
    EXPECT_EQ(1, cookieNodesInUse());
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantsByCookie(
                     pdps[0], nullptr, &cookie, nullptr, nullptr, worker));
    EXPECT_EQ(0, cookieNodesInUse());
    ASSERT_TRUE(readParticipant(peer, &rw)); /* p1 still asserts it */
    EXPECT_EQ(1, rw.assertingPdpCount);
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeCookie(pdps[0], nullptr, &cookie, worker));
}

TEST_F(PluginManagerHandlesParticipantTest, RemovalTakesTheEndpointRecordsAlong)
{
    start();
    Announcement a(peer);
    ASSERT_EQ(1, assertBy(0, a));
    /* the endpoint records of the participant, as an EDP's assertion
     * leaves them (the recording services accept every endpoint) */
    services[0].service.base.assertRemoteEndpoint =
        reinterpret_cast<PRESServiceUntypedSlot>(acceptEndpoint);
    struct Sample {
        DISCBuiltinTopicPublicationData head = {};
        Sample() { DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(&head, 1); }
        ~Sample() { DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(&head, 1); }
    } sample;
    DISCBuiltinTopicPublicationData &w = sample.head;
    ASSERT_NE(nullptr, w.parameter);
    w.participantGuid = peer;
    w.guid = {peer.hostId, peer.appId, peer.instanceId, 0x102};
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteWriter(&manager->_edpPlugins[0], nullptr,
                                                                &w, nullptr, nullptr, worker));
    REDACursor *c = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(manager->_remoteWriterCursor, &c,
                                                            nullptr, worker));
    EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &w.guid));
    REDACursor_finish(c);
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdps[0], nullptr, &peer,
                                                                        nullptr, nullptr, worker));
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(manager->_remoteWriterCursor, &c,
                                                            nullptr, worker));
    EXPECT_FALSE(REDACursor_gotoKeyEqual(c, nullptr, &w.guid));
    REDACursor_finish(c);
}

/* The manager's ignore removes the record with every PDP's cookie node
 * of it; the cookies' later walks find nothing left. */
TEST_F(PluginManagerHandlesParticipantTest, IgnoreReturnsTheCookieNodesOfTheRecord)
{
    start();
    DISCCookieHandle cookies[2] = {};
    Announcement a(peer);
    for (int i = 0; i < 2; ++i) {
        const DISCCookieValue value = {{static_cast<uint32_t>(20 + i)}};
        ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertCookie(pdps[i], nullptr, &cookies[i],
                                                                 &value, worker));
        ASSERT_EQ(1, assertBy(i, a, nullptr, nullptr, &cookies[i]));
    }
    EXPECT_EQ(2, cookieNodesInUse());
    DISCPluginManager_onBeforeRemoteParticipantIgnored(
        PRESParticipant_getLocalParticipantConfigListener(participant), &peer, worker);
    DISCRemoteParticipantRW rw;
    EXPECT_FALSE(readParticipant(peer, &rw));
    EXPECT_EQ(0, cookieNodesInUse());
    for (int i = 0; i < 2; ++i) {
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
        LogCapture log;
        EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                         pdps[i], nullptr, &cookies[i], nullptr, nullptr, worker));
        EXPECT_TRUE(log.lines().empty()) << "an empty list: " << log.text();
        EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeCookie(pdps[i], nullptr, &cookies[i],
                                                                 worker));
    }
}

namespace {

/* A PDP that removes the participant it is told of, once. */
bool g_removeOnEnabled = false;

void pdpRemovesOnEnabled(const DISCParticipantDiscoveryListener *l,
                         DISCParticipantDiscoveryPlugin *h,
                         const DISCBuiltinTopicParticipantData *data,
                         const DISCParticipantOrigin *origin, void *property, REDAWorker *worker)
{
    RecordingPlugin_pdpListener()->onAfterRemoteParticipantEnabled(l, h, data, origin, property,
                                                                   worker);
    if (!g_removeOnEnabled) return;
    g_removeOnEnabled = false;
    DISCParticipantDiscoveryPlugin_removeRemoteParticipant(h, nullptr, &data->guid, nullptr,
                                                           nullptr, worker);
}

}  // namespace

/* A participant that a PDP's listener removes while the assertion tells
 * the PDPs of it stays removed: the EDPs are not told of it afterwards and
 * no cookie node is left naming it. */
TEST_F(PluginManagerHandlesParticipantTest, ParticipantRemovedByAListenerDuringTheAssertion)
{
    start();
    static DISCParticipantDiscoveryListener remover = [] {
        DISCParticipantDiscoveryListener copy = *pdpListener();
        copy.onAfterRemoteParticipantEnabled = pdpRemovesOnEnabled;
        return copy;
    }();
    pdps[0]->_listener = &remover;
    DISCCookieHandle cookie = {};
    const DISCCookieValue value = {{4}};
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertCookie(pdps[1], nullptr, &cookie, &value,
                                                             worker));
    const std::string p = hexGuid(peer);
    Announcement a(peer);
    g_removeOnEnabled = true;
    EXPECT_EQ(1, assertBy(1, a, nullptr, nullptr, &cookie));
    DISCRemoteParticipantRW rw;
    EXPECT_FALSE(readParticipant(peer, &rw));
    EXPECT_FALSE(inPresentation(peer));
    for (const std::string &c : calls()) EXPECT_NE("e0.4 " + p, c);
    EXPECT_EQ(0, cookieNodesInUse());
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeCookie(pdps[1], nullptr, &cookie, worker));
}

/* A participant the presentation participant refuses (its table of
 * remote participants is full) leaves no record behind: once there is
 * room, its next announcement is a new participant whose endpoints are
 * discovered, and its unregistration finds it. */
TEST_F(PluginManagerHandlesParticipantTest, AParticipantRefusedForWantOfRoomIsNewWhenItFits)
{
    start();
    participant->property.remoteParticipantTable.maximal = 1;
    const MIGRtpsGuid second = {0x0a00000a, 0x22, 0x33, 0x1c1};
    const std::string s = hexGuid(second);
    Announcement a(peer), b(second);
    ASSERT_EQ(1, assertBy(0, a));
    {
        LogCapture log;
        EXPECT_EQ(0, assertBy(0, b));
        EXPECT_TRUE(log.contains("exceed maximum count")) << log.text();
    }
    DISCRemoteParticipantRW rw;
    EXPECT_FALSE(readParticipant(second, &rw));
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdps[0], nullptr, &peer,
                                                                        nullptr, nullptr, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    calls();
    ASSERT_EQ(1, assertBy(0, b));
    ASSERT_TRUE(readParticipant(second, &rw));
    EXPECT_EQ(1, rw.endpointDiscoveryEnabled);
    const std::vector<std::string> told = calls();
    EXPECT_TRUE(std::find(told.begin(), told.end(), "e0.4 " + s) != told.end())
        << "the endpoint discovery plug-in was not told of it";
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                     pdps[0], nullptr, &second, nullptr, nullptr, worker));
    EXPECT_FALSE(readParticipant(second, &rw));
}

/* A participant the presentation participant keeps though it refused the
 * assertion that made the manager's record leaves that record ready for
 * its next accepted announcement, which tells the PDPs and the endpoint
 * discovery plug-in as for a new participant: when its builtin channels
 * failed after its record was made (the services refused the service
 * request endpoints of a peer of this vendor), and when the presentation
 * participant still held it from an earlier life (unregistered here) with
 * another product version, until that record went. */
TEST_F(PluginManagerHandlesParticipantTest, AParticipantKeptThroughARefusedAssertionIsToldOfLater)
{
    enum class Refusal { BuiltinChannels, EarlierLife };
    start();
    uint32_t host = 0x0a000020;
    for (Refusal refusal : {Refusal::BuiltinChannels, Refusal::EarlierLife}) {
        SCOPED_TRACE(refusal == Refusal::BuiltinChannels ? "builtin channels" : "earlier life");
        const MIGRtpsGuid remote = {++host, 0x22, 0x33, 0x1c1};
        const std::string p = hexGuid(remote);
        Announcement a(remote);
        if (refusal == Refusal::BuiltinChannels) {
            a.body.vendorId = MIG_RTPS_VENDOR_ID;
            everyServiceAnswers(refuseEndpoint);
            LogCapture log;
            EXPECT_EQ(0, assertBy(0, a));
            EXPECT_TRUE(log.contains("to service request channel")) << log.text();
            everyServiceAnswers(acceptEndpoint);
        } else {
            ASSERT_EQ(1, assertBy(0, a));
            ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                             pdps[0], nullptr, &remote, nullptr, nullptr, worker));
            a.body.ProductVersion.major = 7;
            {
                LogCapture log;
                EXPECT_EQ(0, assertBy(0, a));
                EXPECT_TRUE(log.contains("due to different ro area")) << log.text();
            }
            ASSERT_TRUE(
                PRESParticipant_removeRemoteParticipant(participant, nullptr, &remote, worker));
        }
        EXPECT_TRUE(inPresentation(remote) == (refusal == Refusal::BuiltinChannels));
        DISCRemoteParticipantRW rw;
        ASSERT_TRUE(readParticipant(remote, &rw));
        EXPECT_EQ(0, rw.assertingPdpCount);
        calls();
        ASSERT_EQ(1, assertBy(0, a));
        ASSERT_TRUE(readParticipant(remote, &rw));
        EXPECT_EQ(1, rw.endpointDiscoveryEnabled);
        EXPECT_EQ(1, rw.assertingPdpCount);
        EXPECT_EQ(manager->_serialNumber, rw.serialNumber - 1) << "a serial number of its own";
        const std::vector<std::string> told = calls();
        /* slot 3, or slot 5 with no previous locators where the earlier
         * life's record went */
        EXPECT_TRUE(std::any_of(told.begin(), told.end(),
                                [&](const std::string &c) {
                                    return c == "p0.3 " + p ||
                                           c.rfind("p0.5 " + p + " mc=0 uc=0", 0) == 0;
                                }))
            << "the PDPs were not told of the participant: " << ::testing::PrintToString(told);
        EXPECT_TRUE(std::find(told.begin(), told.end(), "e0.4 " + p) != told.end())
            << "the endpoint discovery plug-in was not told of it";
        EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                         pdps[0], nullptr, &remote, nullptr, nullptr, worker));
        EXPECT_FALSE(inPresentation(remote));
    }
}

/* An announcement that moves a known participant's metatraffic locators
 * and that the presentation participant takes, though the assertion then
 * fails (the manager cannot keep a copy of it: more properties than the
 * copy holds, which it keeps with endpoint discovery off; or the builtin
 * channels refuse the moved peer), has the PDPs
 * told of the move at once (slot 5, from the previous lists): the next
 * announcement finds the locators unchanged and tells them nothing. */
TEST_F(PluginManagerHandlesParticipantTest, LocatorsTheAssertionTookAreToldThoughItFails)
{
    enum class Failure { Copy, BuiltinChannels };
    start(0, 0); /* the manager keeps a copy only with endpoint discovery off */
    TooManyProperties tooMany(manager->_participantDataPools);
    uint32_t host = 0x0a000030;
    for (Failure failure : {Failure::Copy, Failure::BuiltinChannels}) {
        SCOPED_TRACE(failure == Failure::Copy ? "copy" : "builtin channels");
        const MIGRtpsGuid remote = {++host, 0x22, 0x33, 0x1c1};
        const std::string p = hexGuid(remote);
        Announcement first(remote), moved(remote);
        for (Announcement *a : {&first, &moved}) {
            a->body.vendorId = failure == Failure::BuiltinChannels ? MIG_RTPS_VENDOR_ID : 0;
        }
        moved.body.metatrafficUnicastLocator.locators[0].port = 7420;
        everyServiceAnswers(acceptEndpoint);
        ASSERT_EQ(1, assertBy(0, first));
        calls();
        Announcement failing = moved;
        failing.data.parameter = &failing.body;
        if (failure == Failure::Copy) {
            tooMany.give(&failing);
        } else {
            everyServiceAnswers(refuseEndpoint);
        }
        {
            ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x1};
            LogCapture log;
            EXPECT_EQ(0, assertBy(0, failing));
            EXPECT_TRUE(log.contains(failure == Failure::Copy ? "!copy participant data"
                                                              : "to service request channel"))
                << log.text();
        }
        PRESParticipantProperty held = PRESParticipantProperty_default();
        ASSERT_TRUE(
            PRESParticipant_getRemoteParticipantProperty(participant, &held, &remote, worker));
        ASSERT_EQ(7420u, held.metatrafficUnicastLocators.locators[0].port)
            << "the presentation participant took the move";
        const std::vector<std::string> told = calls();
        for (const char *pdp : {"p0", "p1"}) {
            EXPECT_TRUE(std::find(told.begin(), told.end(),
                                  std::string(pdp) + ".5 " + p + " mc=1 uc=1 default=0") !=
                        told.end())
                << pdp << " was not told of the move: " << ::testing::PrintToString(told);
        }
        everyServiceAnswers(acceptEndpoint);
        ASSERT_EQ(1, assertBy(0, moved));
        const std::vector<std::string> later = calls();
        EXPECT_TRUE(
            std::none_of(later.begin(), later.end(),
                         [](const std::string &c) { return c.find(".5 ") != std::string::npos; }))
            << "told of the move twice: " << ::testing::PrintToString(later);
        EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                         pdps[0], nullptr, &remote, nullptr, nullptr, worker));
    }
}

/* A new participant the presentation participant keeps though the
 * assertion fails (its builtin channels refuse it; or, with endpoint
 * discovery off, the manager cannot keep a copy of its announcement) is
 * told to the PDPs at once (slot 3), and they count as told of it: its
 * removal, which tells them it went, takes nothing they never took, and
 * its next accepted announcement still starts endpoint discovery. */
TEST_F(PluginManagerHandlesParticipantTest, ANewParticipantKeptThroughAFailedAssertionIsToldAtOnce)
{
    enum class Failure { BuiltinChannels, Copy };
    start(0, 0);
    TooManyProperties tooMany(manager->_participantDataPools);
    uint32_t host = 0x0a000040;
    for (Failure failure : {Failure::BuiltinChannels, Failure::Copy}) {
        SCOPED_TRACE(failure == Failure::Copy ? "copy" : "builtin channels");
        const MIGRtpsGuid remote = {++host, 0x22, 0x33, 0x1c1};
        const std::string p = hexGuid(remote);
        Announcement a(remote), failing(remote);
        failing.data.parameter = &failing.body;
        if (failure == Failure::BuiltinChannels) {
            a.body.vendorId = failing.body.vendorId = MIG_RTPS_VENDOR_ID;
            everyServiceAnswers(refuseEndpoint);
        } else {
            tooMany.give(&failing);
        }
        calls();
        {
            ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x1};
            LogCapture log;
            EXPECT_EQ(0, assertBy(0, failing));
            EXPECT_TRUE(log.contains(failure == Failure::Copy ? "!copy participant data"
                                                              : "to service request channel"))
                << log.text();
        }
        everyServiceAnswers(acceptEndpoint);
        ASSERT_TRUE(inPresentation(remote));
        const std::vector<std::string> told = calls();
        for (int i = 0; i < 2; ++i) {
            const std::string pdp = "p" + std::to_string(i);
            EXPECT_TRUE(std::find(told.begin(), told.end(), pdp + ".3 " + p) != told.end())
                << pdp
                << " was not told of the kept participant: " << ::testing::PrintToString(told);
            EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_wasToldOfRemoteParticipant(pdps[i], &remote,
                                                                                   worker));
        }
        DISCRemoteParticipantRW rw;
        ASSERT_TRUE(readParticipant(remote, &rw));
        EXPECT_EQ(0, rw.assertingPdpCount);
        ASSERT_EQ(1, assertBy(0, a));
        ASSERT_TRUE(readParticipant(remote, &rw));
        EXPECT_EQ(1, rw.assertingPdpCount);
        ASSERT_TRUE(DISCPluginManager_resumeEndpointDiscovery(manager, &remote, worker));
        const std::vector<std::string> later = calls();
        EXPECT_TRUE(std::find(later.begin(), later.end(), "e0.4 " + p) != later.end())
            << "the endpoint discovery plug-in was not told of it: "
            << ::testing::PrintToString(later);
        EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                         pdps[0], nullptr, &remote, nullptr, nullptr, worker));
        EXPECT_FALSE(inPresentation(remote));
    }
}

/* With endpoint discovery off, an assertion whose announcement the record
 * cannot keep (more properties than the kept copy holds, which the
 * presentation participant takes as many as fit of) leaves the PDP
 * uncounted: its next announcement that fits is a change the PDPs are told
 * of, for a new record as for a PDP asserting a known participant the
 * first time, and a removal after the failure still takes the participant
 * out of the presentation participant. */
TEST_F(PluginManagerHandlesParticipantTest, AnAssertionWhoseCopyFailsLeavesThePdpUncounted)
{
    start(0, 0);
    const std::string p = hexGuid(peer);
    TooManyProperties tooMany(manager->_participantDataPools);
    auto crowd = [&](Announcement *a) { tooMany.give(a); };
    auto failsToCopy = [&](int pdp, Announcement &a) {
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x1};
        LogCapture log;
        EXPECT_EQ(0, assertBy(pdp, a));
        EXPECT_TRUE(log.contains("!copy participant data")) << log.text();
    };
    auto told = [&](const std::string &what) {
        const std::vector<std::string> c = calls();
        return std::find(c.begin(), c.end(), what) != c.end();
    };
    Announcement crowded(peer), fits(peer);
    crowd(&crowded);
    DISCRemoteParticipantRW rw;

    /* a new record */
    failsToCopy(0, crowded);
    EXPECT_TRUE(inPresentation(peer));
    ASSERT_TRUE(readParticipant(peer, &rw));
    EXPECT_EQ(0, rw.assertingPdpCount);
    EXPECT_EQ(0, rw.assertedByPdp[0]);
    calls();
    ASSERT_EQ(1, assertBy(0, fits));
    EXPECT_TRUE(told("p0.3 " + p)) << "the PDPs were not told of the participant";
    ASSERT_TRUE(readParticipant(peer, &rw));
    EXPECT_EQ(1, rw.assertingPdpCount);
    ASSERT_NE(nullptr, rw.participantData.parameter);
    EXPECT_EQ(
        0, DISCBuiltinTopicParticipantDataPluginSupport_compare(&rw.participantData, &fits.data));

    /* a second PDP's first assertion of the known participant */
    failsToCopy(1, crowded);
    ASSERT_TRUE(readParticipant(peer, &rw));
    EXPECT_EQ(1, rw.assertingPdpCount);
    EXPECT_EQ(0, rw.assertedByPdp[1]);
    calls();
    ASSERT_EQ(1, assertBy(1, fits));
    EXPECT_TRUE(told("p1.3 " + p)) << "the second PDP's assertion was no change";
    ASSERT_TRUE(readParticipant(peer, &rw));
    EXPECT_EQ(2, rw.assertingPdpCount);
    ASSERT_TRUE(DISCPluginManager_resumeEndpointDiscovery(manager, &peer, worker));
    EXPECT_TRUE(told("e0.4 " + p)) << "resumption did not reach the endpoint discovery plug-in";

    /* a removal after a failed first assertion */
    const MIGRtpsGuid second = {0x0a00000a, 0x22, 0x33, 0x1c1};
    Announcement crowdedSecond(second);
    crowd(&crowdedSecond);
    failsToCopy(0, crowdedSecond);
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdps[0], nullptr, &second,
                                                                        nullptr, nullptr, worker));
    EXPECT_FALSE(readParticipant(second, &rw));
    EXPECT_FALSE(inPresentation(second));
}

class PluginManagerHandlesParticipantLimitedReferencesTest
        : public PluginManagerHandlesParticipantTest {
protected:
    PluginManagerHandlesParticipantLimitedReferencesTest()
    {
        databaseProperty = &kJixTestLimitedReferences;
    }
};

/* A participant whose new record gets no weak reference leaves no record
 * behind: its next announcement, once references are there, is a new
 * participant whose endpoints are discovered, not a known one that was
 * never filled (endpoint discovery off, asserted by no PDP). */
TEST_F(PluginManagerHandlesParticipantLimitedReferencesTest, ARecordWithoutReferenceIsNotKept)
{
    start();
    const std::string p = hexGuid(peer);
    Announcement a(peer);
    DISCRemoteParticipantRW rw;
    {
        WeakReferencePadding padding(database, worker);
        padding.leave(0);
        {
            LogCapture log;
            EXPECT_EQ(0, assertBy(0, a));
        }
        EXPECT_FALSE(readParticipant(peer, &rw)) << "the unfilled record stayed";
        EXPECT_FALSE(inPresentation(peer));
        EXPECT_TRUE(calls().empty());
        padding.release();
    }
    ASSERT_EQ(1, assertBy(0, a));
    ASSERT_TRUE(readParticipant(peer, &rw));
    EXPECT_EQ(1, rw.endpointDiscoveryEnabled);
    EXPECT_EQ(1, rw.assertingPdpCount);
    EXPECT_EQ(1, rw.assertedByPdp[0]);
    EXPECT_EQ(manager->_serialNumber, rw.serialNumber);
    const std::vector<std::string> told = calls();
    EXPECT_TRUE(std::find(told.begin(), told.end(), "p0.3 " + p) != told.end())
        << "the PDPs were not told of a new participant";
    EXPECT_TRUE(std::find(told.begin(), told.end(), "e0.4 " + p) != told.end())
        << "the endpoint discovery plug-in was not told of it";
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                     pdps[0], nullptr, &peer, nullptr, nullptr, worker));
    EXPECT_FALSE(readParticipant(peer, &rw));
}

/* A peer announced with an identity token to a participant that
 * authenticates: recorded pending authentication, its PDPs told, its EDP
 * not. Its handshake then authorizes it, but the last step, joining the
 * builtin channels, fails (every service refuses the channel endpoints),
 * so discovery hears no notice of it. The peer's next announcement, the
 * same, has the presentation participant join it to the channels; its EDP
 * is told of it then, and its record is no longer pending. */
TEST_F(PluginManagerHandlesParticipantTest, APeerWhoseHandshakeEndedWithoutNoticeIsToldOnItsNextAnnouncement)
{
    start();
    TokenCopies forwarder;
    PRESSecurityChannel channel = {};
    ASSERT_TRUE(installTokenCopies(participant, &forwarder, &channel));
    participant->property.securityEnabled = 1;
    participant->security.unauthenticatedParticipantsAllowed = 0;
    char classId[] = "DDS:Auth:PKI-DH:1.0";
    const MIGRtpsGuid remote = {0x0a000031, 0x22, 0x33, 0x1c1};
    const std::string p = hexGuid(remote);
    Announcement a(remote, -1);
    a.body.vendorId = MIG_RTPS_VENDOR_ID;
    a.body.identityToken.class_id = classId;
    {
        LogCapture quiet; /* no handshake message to be had here */
        ASSERT_EQ(1, assertBy(0, a));
    }
    DISCRemoteParticipantRW rw;
    ASSERT_TRUE(readParticipant(remote, &rw));
    EXPECT_EQ(1, rw.pendingAuthentication);
    std::vector<std::string> told = calls();
    EXPECT_TRUE(std::find(told.begin(), told.end(), "p0.3 " + p) != told.end())
        << ::testing::PrintToString(told);
    EXPECT_TRUE(std::find(told.begin(), told.end(), "e0.4 " + p) == told.end())
        << ::testing::PrintToString(told);
    /* the handshake's authorization, as it leaves the record */
    REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            participant->remoteParticipantCursorPerWorker, &c, nullptr, worker));
        const uint32_t key[3] = {remote.hostId, remote.appId, remote.instanceId};
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, key));
        auto *record =
            static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, record);
        record->primarySecurity.state = PRES_SECURITY_STATE_AUTHORIZED;
        self = record->primarySecurity.recordReference;
        REDACursor_finishReadWriteArea(c);
        REDACursor_finish(c);
    }
    PRESParticipantProperty property = PRESParticipantProperty_default();
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(participant, &property, &remote,
                                                             worker));
    everyServiceAnswers(refuseEndpoint);
    {
        LogCapture log;
        EXPECT_EQ(0, PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
                         participant, &participant->guid, &remote, &self, &property, 0, 0, worker));
        EXPECT_TRUE(log.contains("assert remote participant to builtin channels")) << log.text();
    }
    everyServiceAnswers(acceptEndpoint);
    ASSERT_TRUE(readParticipant(remote, &rw));
    EXPECT_EQ(1, rw.pendingAuthentication) << "no notice reached discovery";
    calls();
    ASSERT_EQ(1, assertBy(0, a));
    ASSERT_TRUE(readParticipant(remote, &rw));
    EXPECT_EQ(0, rw.pendingAuthentication);
    told = calls();
    EXPECT_TRUE(std::find(told.begin(), told.end(), "e0.4 " + p) != told.end())
        << "the endpoint discovery plug-in was not told of it: " << ::testing::PrintToString(told);
    /* once told, the same announcement tells nobody */
    ASSERT_EQ(1, assertBy(0, a));
    EXPECT_TRUE(calls().empty());
    participant->property.securityEnabled = 0;
    ASSERT_TRUE(
        PRESParticipant_removeRemoteParticipant(participant, nullptr, &remote, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    ASSERT_TRUE(PRESParticipant_setSecurityChannel(participant, nullptr));
}
