/* The builtin-topic samples of the discovery handles, read back from real
 * enabled keyed readers whose queues the service made, registered with the
 * manager as the participant, publication and subscription builtin-topic
 * readers with a recording transform: a data sample on every assertion, a
 * disposed sample on removal, an unregistered sample on the last
 * unregistration, each with the key hash (the entity's GUID as four
 * big-endian words), the source GUID and source timestamp the plug-in
 * passed (none: a zero GUID and no timestamp) and the facade's times; no
 * sample for a builtin endpoint; a refused sample logged while the
 * operation goes on; no sample for an endpoint whose assertion failed or
 * was ignored, however often it is asserted again, until it is taken.
 *
 * The presentation side of the endpoints is two recording services that
 * keep the endpoint listener given and accept every assertion, removal and
 * unregistration: what the manager
 * hands them is tested with the real service elsewhere. */
#include "presentation/PsReaderWriter.h"

#include "presentation/PsReaderReadFixture.h"

#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"
#include "discovery/PluginManager.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/RemoteParticipantRemove.h"

#include "PluginManagerTestSupport.h"
#include "presentation/FreshWorkerSweep.h"
#include "reliability/WeakReferencePadding.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using psread::Lent;

/* What the transform was handed, and what it wrote: the sample's key is
 * the entity's object id, its text the topic name (or "participant"). */
struct TransformCall {
    uint32_t kind;
    const void *data;
};
std::vector<TransformCall> g_transforms;

template <uint32_t Kind>
int recordingTransform(void *sample, const void *data, void *)
{
    g_transforms.push_back({Kind, data});
    auto *out = static_cast<jixtest::KeyedTestSample *>(sample);
    std::memset(out, 0, sizeof *out);
    if (Kind == DISC_BUILTIN_TOPIC_KIND_PARTICIPANT) {
        const auto *p = static_cast<const DISCBuiltinTopicParticipantData *>(data);
        out->key = static_cast<int32_t>(p->guid.objectId);
        std::strcpy(out->text, "participant");
    } else if (Kind == DISC_BUILTIN_TOPIC_KIND_PUBLICATION) {
        const auto *w = static_cast<const DISCBuiltinTopicPublicationData *>(data);
        out->key = static_cast<int32_t>(w->guid.objectId);
        std::snprintf(out->text, sizeof out->text, "%s", w->parameter->topic);
    } else {
        const auto *r = static_cast<const DISCBuiltinTopicSubscriptionData *>(data);
        out->key = static_cast<int32_t>(r->guid.objectId);
        std::snprintf(out->text, sizeof out->text, "%s", r->parameter->topic);
    }
    return 1;
}

int acceptEndpoint(PRESService *, int *, const void *, const void *, REDAWorker *) { return 1; }
int acceptRemoval(PRESService *, int *, const MIGRtpsGuid *, REDAWorker *) { return 1; }
int refuseEndpoint(PRESService *, int *failReason, const void *, const void *, REDAWorker *)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    return 0;
}
int ignoreEndpoint(PRESService *, int *failReason, const void *, const void *, REDAWorker *)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_IGNORED;
    return 0;
}
/* As the service refuses an endpoint its permissions do not allow: the
 * endpoint goes into the participant's ignore table, then IGNORED. */
PRESParticipant *g_refusingParticipant = nullptr;
int refuseForPermissions(PRESService *, int *failReason, const void *guid, const void *,
                         REDAWorker *worker)
{
    EXPECT_TRUE(PRESParticipant_assertEntityToIgnoreTable(
        g_refusingParticipant, static_cast<const MIGRtpsGuid *>(guid), worker));
    if (failReason != nullptr) *failReason = PRES_RETCODE_IGNORED;
    return 0;
}

/* An unregistration slot that fails while g_unregistrationsToFail is
 * above 0, counting every call. */
int g_unregistrationsToFail = 0;
int g_unregistrationCalls = 0;
int failingUnregistration(PRESService *, int *failReason, const MIGRtpsGuid *, REDAWorker *)
{
    ++g_unregistrationCalls;
    if (g_unregistrationsToFail > 0) {
        --g_unregistrationsToFail;
        if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
        return 0;
    }
    return 1;
}

/* An endpoint announcement with a body of the plug-in's heap. */
template <typename Data, int (*Init)(Data *, int), void (*Fini)(Data *, int)>
struct EndpointAnnouncement {
    Data data = {};
    EndpointAnnouncement(const MIGRtpsGuid &participant, uint32_t oid, const char *topic)
    {
        EXPECT_EQ(1, Init(&data, 1));
        data.participantGuid = participant;
        data.guid = {participant.hostId, participant.appId, participant.instanceId, oid};
        std::strcpy(data.parameter->topic, topic);
        std::strcpy(data.parameter->typeName, "T");
    }
    ~EndpointAnnouncement() { Fini(&data, 1); }
};
using Publication =
    EndpointAnnouncement<DISCBuiltinTopicPublicationData,
                         DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex,
                         DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex>;
using Subscription =
    EndpointAnnouncement<DISCBuiltinTopicSubscriptionData,
                         DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex,
                         DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex>;

/* The GUID as the key hash and the handles show it. */
std::vector<uint8_t> bigEndianWords(const MIGRtpsGuid &g)
{
    std::vector<uint8_t> out;
    for (uint32_t w : {g.hostId, g.appId, g.instanceId, g.objectId}) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
    }
    return out;
}
std::vector<uint8_t> octets(const uint8_t *p) { return std::vector<uint8_t>(p, p + 16); }

/* One taken sample as the tests compare it. */
struct Seen {
    std::vector<uint8_t> instance;
    std::vector<uint8_t> source; /* the publication handle */
    int32_t validData;
    int32_t instanceState; /* 1 alive, 2 disposed, 4 no writers */
    int32_t sourceSec;     /* -1 without a timestamp */
    int32_t receptionSec;
    int32_t key;           /* valid data only */
    std::string text;
};

}  // namespace

class PluginManagerBuiltinTopicSampleTest : public psread::ReaderReadFixture {
protected:
    void SetUp() override
    {
        psread::ReaderReadFixture::SetUp();
        g_transforms.clear();
        for (int id = 0; id < 2; ++id) {
            RecordingService &s = services[id].service;
            s.base.assertRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(acceptEndpoint);
            s.base.removeRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(acceptRemoval);
            s.base.unregisterRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(acceptRemoval);
            ASSERT_TRUE(PRESParticipant_assertService(participant, id, &s.base, worker));
        }
        DISCPluginManagerProperty p = DISCPluginManagerProperty_default();
        p.hostId = participant->guid.hostId;
        p.appId = participant->guid.appId;
        p.instanceId = participant->guid.instanceId;
        p.domainId = 0;
        manager = DISCPluginManager_new(participant, database, tableEA, topicSemaphoreEA, &p, worker);
        ASSERT_NE(nullptr, manager);
        properties.reserve(4);
        properties.push_back(RecordingPlugin_property("p0"));
        pdp = DISCPluginManager_registerParticipantDiscoveryPlugin(
            manager, RecordingPlugin_pdpListener(), &properties.back(), worker);
        ASSERT_NE(nullptr, pdp);
        for (uint32_t id : {0u, 1u}) {
            properties.push_back(RecordingPlugin_property(id == 0 ? "e0" : "e1"));
            edps[id] = DISCPluginManager_registerEndpointDiscoveryPlugin(
                manager, id, RecordingPlugin_edpListener(), &properties.back(), worker);
            ASSERT_NE(nullptr, edps[id]);
        }
        const DISCBuiltinTopicTransformFunction transforms[3] = {
            recordingTransform<DISC_BUILTIN_TOPIC_KIND_PARTICIPANT>,
            recordingTransform<DISC_BUILTIN_TOPIC_KIND_PUBLICATION>,
            recordingTransform<DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION>};
        for (uint32_t kind = 0; kind < 3; ++kind) {
            readers[kind] = enabledReader(0x107 + 0x100 * kind);
            ASSERT_NE(nullptr, readers[kind]);
            ASSERT_EQ(1, DISCPluginManager_registerBuiltinTopic(manager, kind, &readers[kind]->reader,
                                                                transforms[kind], worker));
        }
    }

    void TearDown() override
    {
        if (manager != nullptr) {
            EXPECT_TRUE(DISCPluginManager_shutdown(manager, worker));
            EXPECT_TRUE(DISCPluginManager_delete(manager, worker));
            manager = nullptr;
        }
        if (participant != nullptr) {
            LogCapture quiet; /* the peers the tests removed are not found */
            for (const MIGRtpsGuid &g : peers) {
                int reason = 0;
                PRESParticipant_removeRemoteParticipant(participant, &reason, &g, worker);
            }
            REDADatabase_cleanup(database, nullptr, worker);
            int reason = 0;
            for (int id = 0; id < 2; ++id) {
                PRESParticipant_removeService(participant, &reason, id, worker);
            }
        }
        psread::ReaderReadFixture::TearDown();
    }

    int assertPeer(const MIGRtpsGuid &guid, const DISCSourceInfo *source)
    {
        ParticipantAnnouncement a(guid);
        peers.push_back(guid);
        int reason = 0;
        int32_t notAccepted = -1;
        const int ok = DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
            pdp, &reason, &notAccepted, &a.data, source, nullptr, nullptr, worker);
        EXPECT_EQ(0, notAccepted);
        return ok;
    }

    /* Takes everything kind's reader holds. */
    std::vector<Seen> take(uint32_t kind)
    {
        std::vector<Seen> out;
        Lent l = read(readers[kind], 1, 32, -1);
        for (int32_t i = 0; i < l.sampleCount; ++i) {
            const PRESLoanedSampleInfo &info = *l.infos[i];
            Seen s;
            s.instance = octets(info.instanceHandle.value);
            s.source = octets(info.publicationHandle.value);
            s.validData = info.validData;
            s.instanceState = info.instanceState;
            s.sourceSec = info.sourceTimestampSec;
            s.receptionSec = info.receptionTimestampSec;
            s.key = 0;
            if (info.validData) {
                const auto *sample = static_cast<const jixtest::KeyedTestSample *>(l.samples[i]);
                s.key = sample->key;
                s.text = sample->text;
            }
            out.push_back(s);
        }
        finish(readers[kind], l);
        return out;
    }

    /* The instance states of the samples kind's reader holds for one
     * endpoint, with whether each carries data, in the order taken. */
    std::vector<std::pair<int32_t, int32_t>> statesOf(uint32_t kind, const MIGRtpsGuid &guid)
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const Seen &s : take(kind)) {
            if (s.instance == bigEndianWords(guid)) out.emplace_back(s.validData, s.instanceState);
        }
        return out;
    }

    JIXNtpTime now()
    {
        JIXNtpTime t = {0, 0};
        clock->getTime(clock, &t);
        return t;
    }

    DISCPluginManager *manager = nullptr;
    DISCParticipantDiscoveryPlugin *pdp = nullptr;
    DISCEndpointDiscoveryPlugin *edps[2] = {nullptr, nullptr};
    std::vector<RecordingPluginProperty> properties;
    ListenerService services[2];
    PRESPsServiceReaderRW *readers[3] = {nullptr, nullptr, nullptr};
    std::vector<MIGRtpsGuid> peers;

    const MIGRtpsGuid peer = {0x0a000009, 0x22, 0x33, 0x1c1};
    const DISCSourceInfo source = {{0x0a000009, 0x22, 0x33, 0x100c2}, {77, 0x80000000u}};
};

/* The participant builtin topic: data on assertion (the announcement
 * handed to the transform), disposed on removal, and for a second peer
 * reported without source, data then unregistered. */
TEST_F(PluginManagerBuiltinTopicSampleTest, ParticipantSamplesOfTheThreeKinds)
{
    const JIXNtpTime before = now();
    ASSERT_EQ(1, assertPeer(peer, &source));
    const JIXNtpTime after = now();
    ASSERT_EQ(1u, g_transforms.size());
    EXPECT_EQ(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, g_transforms[0].kind);
    std::vector<Seen> seen = take(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(bigEndianWords(peer), seen[0].instance);
    EXPECT_EQ(bigEndianWords(source.sourceGuid), seen[0].source);
    EXPECT_EQ(1, seen[0].validData);
    EXPECT_EQ(1, seen[0].instanceState);
    EXPECT_EQ(77, seen[0].sourceSec);
    EXPECT_LE(before.sec, seen[0].receptionSec);
    EXPECT_GE(after.sec, seen[0].receptionSec);
    EXPECT_EQ(0x1c1, seen[0].key);
    EXPECT_EQ("participant", seen[0].text);

    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdp, nullptr, &peer, &source,
                                                                        nullptr, worker));
    seen = take(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0, seen[0].validData);
    EXPECT_EQ(2, seen[0].instanceState) << "disposed";
    EXPECT_EQ(bigEndianWords(peer), seen[0].instance);
    EXPECT_EQ(1u, g_transforms.size()) << "a disposal carries no data";

    const MIGRtpsGuid second = {0x0a00000a, 0x22, 0x33, 0x1c1};
    ASSERT_EQ(1, assertPeer(second, nullptr));
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(pdp, nullptr, &second,
                                                                            nullptr, nullptr,
                                                                            worker));
    seen = take(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(std::vector<uint8_t>(16, 0), seen[0].source) << "no source: a zero GUID";
    EXPECT_EQ(-1, seen[0].sourceSec) << "no source: no timestamp";
    EXPECT_EQ(1, seen[0].validData);
    EXPECT_EQ(0, seen[1].validData);
    EXPECT_EQ(4, seen[1].instanceState) << "no writers";
    EXPECT_EQ(bigEndianWords(second), seen[1].instance);
}

/* The publication and subscription builtin topics: data on every
 * assertion (a re-assertion adds another), unregistered on the last
 * unregistration, disposed on removal, the source passed each time; a
 * builtin endpoint adds nothing; and the removal of the participant
 * disposes the endpoints it still had. */
TEST_F(PluginManagerBuiltinTopicSampleTest, EndpointSamplesOfTheThreeKinds)
{
    ASSERT_EQ(1, assertPeer(peer, nullptr));
    take(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT);
    g_transforms.clear();
    Publication writer(peer, 0x102, "Square");
    Subscription reader(peer, 0x207, "Circle");
    Publication builtinWriter(peer, 0xff0003c2, "Builtin");
    Publication kept(peer, 0x302, "Kept");

    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr, &writer.data,
                                                                    &source, nullptr, worker));
    }
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr,
                                                                &builtinWriter.data, &source,
                                                                nullptr, worker));
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteReader(edps[1], nullptr, &reader.data,
                                                                &source, nullptr, worker));
    ASSERT_EQ(3u, g_transforms.size());
    EXPECT_EQ(&writer.data, g_transforms[0].data);
    EXPECT_EQ(&reader.data, g_transforms[2].data);

    std::vector<Seen> seen = take(DISC_BUILTIN_TOPIC_KIND_PUBLICATION);
    ASSERT_EQ(2u, seen.size()) << "one per assertion; none for the builtin writer";
    for (const Seen &s : seen) {
        EXPECT_EQ(bigEndianWords(writer.data.guid), s.instance);
        EXPECT_EQ(bigEndianWords(source.sourceGuid), s.source);
        EXPECT_EQ(77, s.sourceSec);
        EXPECT_EQ(0x102, s.key);
        EXPECT_EQ("Square", s.text);
    }
    seen = take(DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(bigEndianWords(reader.data.guid), seen[0].instance);
    EXPECT_EQ("Circle", seen[0].text);

    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(edps[0], nullptr,
                                                                    &writer.data.guid, &source,
                                                                    worker));
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_removeRemoteReader(edps[1], nullptr, &reader.data.guid,
                                                                nullptr, worker));
    seen = take(DISC_BUILTIN_TOPIC_KIND_PUBLICATION);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0, seen[0].validData);
    EXPECT_EQ(4, seen[0].instanceState) << "unregistered: no writers";
    EXPECT_EQ(bigEndianWords(source.sourceGuid), seen[0].source);
    seen = take(DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0, seen[0].validData);
    EXPECT_EQ(2, seen[0].instanceState) << "disposed";
    EXPECT_EQ(std::vector<uint8_t>(16, 0), seen[0].source);
    EXPECT_EQ(3u, g_transforms.size()) << "neither carries data";

    /* a writer still asserted when its participant goes is disposed */
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr, &kept.data,
                                                                nullptr, nullptr, worker));
    take(DISC_BUILTIN_TOPIC_KIND_PUBLICATION);
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdp, nullptr, &peer, &source,
                                                                        nullptr, worker));
    seen = take(DISC_BUILTIN_TOPIC_KIND_PUBLICATION);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(bigEndianWords(kept.data.guid), seen[0].instance);
    EXPECT_EQ(2, seen[0].instanceState);
    EXPECT_EQ(bigEndianWords(source.sourceGuid), seen[0].source);
}

/* A sample the reader refuses (a disposal into a keyless reader) is
 * logged as "!add sample" and the removal still happens. */
TEST_F(PluginManagerBuiltinTopicSampleTest, RefusedSampleIsLoggedAndTheOperationGoesOn)
{
    ASSERT_EQ(1, assertPeer(peer, nullptr));
    Subscription reader(peer, 0x207, "Circle");
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteReader(edps[1], nullptr, &reader.data,
                                                                nullptr, nullptr, worker));
    /* from here the subscription topic's reader is a keyless one */
    PRESPsServiceReaderRW *keyless = enabledReader(0x404);
    ASSERT_NE(nullptr, keyless);
    manager->_builtinTopicReaders[DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION] = &keyless->reader;
    {
        LogCapture log;
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x1};
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeRemoteReader(edps[1], nullptr,
                                                                    &reader.data.guid, nullptr,
                                                                    worker));
        EXPECT_TRUE(log.contains("!add sample")) << log.text();
    }
    int32_t count = -1;
    DISCParticipantDiscoveryPlugin *asserters[1];
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_getRemoteParticipantAsserters(
                     edps[1], nullptr, asserters, &count, &peer, 1, worker));
    EXPECT_EQ(1, count);
    /* the record is gone: a second removal finds nothing */
    LogCapture quiet;
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeRemoteReader(edps[1], nullptr, &reader.data.guid,
                                                                nullptr, worker));
    EXPECT_FALSE(quiet.contains("!add sample"));
}

/* An endpoint the presentation participant refuses never shows, however
 * often it is asserted again (as an endpoint detector retries a kept
 * announcement): neither alive nor disposed; a known one keeps its record
 * and shows what was last taken. Once taken, the new one shows alive, in
 * one sample. */
TEST_F(PluginManagerBuiltinTopicSampleTest, ARefusedEndpointShowsOnlyOnceTaken)
{
    ASSERT_EQ(1, assertPeer(peer, nullptr));
    Publication known(peer, 0x102, "Known");
    Publication fresh(peer, 0x202, "Fresh");
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr, &known.data,
                                                                &source, nullptr, worker));
    take(DISC_BUILTIN_TOPIC_KIND_PUBLICATION);
    services[0].service.base.assertRemoteEndpoint =
        reinterpret_cast<PRESServiceUntypedSlot>(refuseEndpoint);
    {
        LogCapture log;
        for (int retry = 0; retry < 3; ++retry) {
            EXPECT_EQ(0, DISCEndpointDiscoveryPlugin_assertRemoteWriter(
                             edps[0], nullptr, &fresh.data, &source, nullptr, worker));
        }
        EXPECT_EQ(0, DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr, &known.data,
                                                                    &source, nullptr, worker));
    }
    const std::vector<Seen> seen = take(DISC_BUILTIN_TOPIC_KIND_PUBLICATION);
    EXPECT_TRUE(seen.empty()) << seen.size() << " samples of refused assertions";
    services[0].service.base.assertRemoteEndpoint =
        reinterpret_cast<PRESServiceUntypedSlot>(acceptEndpoint);
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr, &fresh.data,
                                                                &source, nullptr, worker));
    const std::vector<Seen> taken = take(DISC_BUILTIN_TOPIC_KIND_PUBLICATION);
    ASSERT_EQ(1u, taken.size());
    EXPECT_EQ(bigEndianWords(fresh.data.guid), taken[0].instance);
    EXPECT_EQ(bigEndianWords(source.sourceGuid), taken[0].source);
    /* (valid data, instance state): 1 alive */
    EXPECT_EQ(1, taken[0].validData);
    EXPECT_EQ(1, taken[0].instanceState);
    EXPECT_EQ("Fresh", taken[0].text);
}

/* An endpoint the presentation participant ignores (its topic and type
 * are ignored) never shows: a new one, which no record names, neither
 * alive nor disposed; a known one keeps its record and shows what was last
 * taken, and its removal disposes it. The assertion of an ignored endpoint
 * succeeds. */
TEST_F(PluginManagerBuiltinTopicSampleTest, AnIgnoredEndpointNeverShows)
{
    ASSERT_EQ(1, assertPeer(peer, nullptr));
    Publication known(peer, 0x102, "Known");
    Publication fresh(peer, 0x202, "Fresh");
    Subscription freshReader(peer, 0x307, "Fresh");
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr, &known.data,
                                                                &source, nullptr, worker));
    take(DISC_BUILTIN_TOPIC_KIND_PUBLICATION);
    for (ListenerService &s : services) {
        s.service.base.assertRemoteEndpoint =
            reinterpret_cast<PRESServiceUntypedSlot>(ignoreEndpoint);
    }
    {
        LogCapture log;
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr, &fresh.data,
                                                                    &source, nullptr, worker));
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteReader(
                         edps[1], nullptr, &freshReader.data, &source, nullptr, worker));
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr, &known.data,
                                                                    &source, nullptr, worker));
    }
    EXPECT_TRUE(take(DISC_BUILTIN_TOPIC_KIND_PUBLICATION).empty());
    EXPECT_TRUE(take(DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION).empty());
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_removeRemoteWriter(edps[0], nullptr, &known.data.guid,
                                                                &source, worker));
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 2}}),
              statesOf(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, known.data.guid));
}

/* An endpoint refused for its permissions, which the service puts into
 * the participant's ignore table as it refuses it, never shows either,
 * the first time or later. */
TEST_F(PluginManagerBuiltinTopicSampleTest, AnEndpointRefusedForItsPermissionsNeverShows)
{
    ASSERT_EQ(1, assertPeer(peer, nullptr));
    Subscription refused(peer, 0x407, "Secret");
    g_refusingParticipant = participant;
    services[1].service.base.assertRemoteEndpoint =
        reinterpret_cast<PRESServiceUntypedSlot>(refuseForPermissions);
    {
        LogCapture log;
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteReader(edps[1], nullptr, &refused.data,
                                                                    &source, nullptr, worker));
    }
    EXPECT_TRUE(statesOf(DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, refused.data.guid).empty());
    {
        LogCapture log;
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteReader(edps[1], nullptr, &refused.data,
                                                                    &source, nullptr, worker));
    }
    EXPECT_TRUE(statesOf(DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, refused.data.guid).empty())
        << "an ignored endpoint's data stays out";
}

class PluginManagerBuiltinTopicSampleLimitedReferencesTest
    : public PluginManagerBuiltinTopicSampleTest {
protected:
    PluginManagerBuiltinTopicSampleLimitedReferencesTest()
    {
        databaseProperty = &kJixTestLimitedReferences;
    }
};

/* A writer whose new record gets no weak reference never shows: the
 * record goes again, and no sample was added for it. Once references are
 * there the writer is asserted alive. */
TEST_F(PluginManagerBuiltinTopicSampleLimitedReferencesTest, AWriterWithoutARecordNeverShows)
{
    ASSERT_EQ(1, assertPeer(peer, nullptr));
    Publication writer(peer, 0x102, "Square");
    const std::string refused =
        std::string("!create WR ") + DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS;
    bool reached = false;
    for (int32_t left = 0; !reached; ++left) {
        ASSERT_LT(left, 16) << "the assertion needs a few references only";
        int ok = 0;
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(left);
            LogCapture log;
            ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x1};
            ok = DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr, &writer.data,
                                                                &source, nullptr, worker);
            reached = log.contains(refused);
            padding.release();
        }
        ASSERT_EQ(0, ok) << left;
        EXPECT_TRUE(statesOf(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, writer.data.guid).empty())
            << left << ": an endpoint no record names does not show";
    }
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr, &writer.data,
                                                                &source, nullptr, worker));
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 1}}),
              statesOf(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, writer.data.guid));
}

/* A participant of another domain, which is never handed to the
 * presentation participant, shows its announcement in its builtin topic and
 * is disposed again: no removal or lease would reach it, and its
 * builtin-topic instance would stay alive for good. A participant the
 * presentation participant refuses, one the user ignores, one at a locator
 * the user removed, one it has no room for, never shows, however often it
 * announces itself: neither alive nor disposed. Once taken, it shows alive
 * in one sample; the participant accepted beside them stays alive. */
TEST_F(PluginManagerBuiltinTopicSampleTest, AParticipantRefusedWithoutARecordNeverShows)
{
    enum class Refusal { ForeignDomain, IgnoredByUser, IgnoredLocator, NoRoom };
    ASSERT_EQ(1, assertPeer(peer, &source));
    take(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT);
    uint32_t host = 0x0a000040;
    for (Refusal refusal :
         {Refusal::ForeignDomain, Refusal::IgnoredByUser, Refusal::IgnoredLocator, Refusal::NoRoom}) {
        SCOPED_TRACE(refusal == Refusal::ForeignDomain    ? "foreign domain"
                     : refusal == Refusal::IgnoredByUser  ? "ignored by the user"
                     : refusal == Refusal::IgnoredLocator ? "ignored locator"
                                                          : "no room");
        const MIGRtpsGuid remote = {++host, 0x22, 0x33, 0x1c1};
        ParticipantAnnouncement a(remote, refusal == Refusal::ForeignDomain ? 5 : 0);
        peers.push_back(remote);
        /* a multicast locator of its own, so that ignoring it removes no
         * other participant */
        a.body.metatrafficMulticastLocator.locators[0].address[15] = 9;
        const JIXNetioLocator locator = a.body.metatrafficMulticastLocator.locators[0];
        const int32_t maximal = participant->property.remoteParticipantTable.maximal;
        if (refusal == Refusal::IgnoredByUser) {
            ASSERT_TRUE(PRESParticipant_ignoreRemoteParticipant(participant, &remote, worker));
        } else if (refusal == Refusal::IgnoredLocator) {
            MIGRtpsGuid removed = {0, 0, 0, 0};
            ASSERT_TRUE(PRESParticipant_removeRemoteParticipantFromLocator(participant, &locator,
                                                                           &removed, worker));
        } else if (refusal == Refusal::NoRoom) {
            participant->property.remoteParticipantTable.maximal = 1;
        }
        /* as the peer announces itself again and again */
        for (int announcement = 0; announcement < 3; ++announcement) {
            int reason = 0;
            int32_t notAccepted = -1;
            int ok = -1;
            {
                LogCapture log;
                ok = DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                    pdp, &reason, &notAccepted, &a.data, &source, nullptr, nullptr, worker);
            }
            EXPECT_EQ(refusal == Refusal::NoRoom ? 0 : 1, ok);
            EXPECT_EQ(refusal == Refusal::NoRoom ? 0 : 1, notAccepted);
            /* (valid data, instance state): 1 alive, 2 disposed */
            const std::vector<std::pair<int32_t, int32_t>> expected =
                refusal == Refusal::ForeignDomain
                    ? std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {0, 2}}
                    : std::vector<std::pair<int32_t, int32_t>>{};
            EXPECT_EQ(expected, statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, remote))
                << "announcement " << announcement;
        }
        participant->property.remoteParticipantTable.maximal = maximal;
        if (refusal == Refusal::IgnoredLocator) {
            ASSERT_TRUE(PRESParticipant_unignoreLocator(participant, &locator, worker));
        }
        if (refusal == Refusal::IgnoredLocator || refusal == Refusal::NoRoom) {
            /* taken now: alive, once */
            int32_t notAccepted = -1;
            ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                             pdp, nullptr, &notAccepted, &a.data, &source, nullptr, nullptr,
                             worker));
            EXPECT_EQ(0, notAccepted);
            EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 1}}),
                      statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, remote));
        }
    }
    /* the accepted one is untouched, and announces itself alive again */
    ASSERT_EQ(1, assertPeer(peer, &source));
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 1}}),
              statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, peer));
}

/* A known participant whose announcement the presentation participant
 * refuses (another product version, which it cannot take for a
 * participant it holds) keeps showing the announcement last taken: the
 * refused one adds no sample, however often it comes. The next one taken
 * shows. */
TEST_F(PluginManagerBuiltinTopicSampleTest, AKnownParticipantRefusedKeepsShowingWhatWasTaken)
{
    ASSERT_EQ(1, assertPeer(peer, &source));
    take(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT);
    ParticipantAnnouncement changed(peer);
    changed.body.ProductVersion.major = 7;
    for (int announcement = 0; announcement < 3; ++announcement) {
        LogCapture log;
        EXPECT_EQ(0, DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                         pdp, nullptr, nullptr, &changed.data, &source, nullptr, nullptr, worker));
    }
    EXPECT_TRUE(statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, peer).empty())
        << "a refused announcement shows";
    ASSERT_EQ(1, assertPeer(peer, &source));
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 1}}),
              statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, peer));
}

/* An unregistration the presentation participant fails leaves the
 * endpoint asserted here, as it still is there, and unregistered in
 * neither builtin topic: the next unregistration (an endpoint detector's
 * retry of the kept one) unregisters it there and shows it unregistered,
 * once, and the record goes. */
TEST_F(PluginManagerBuiltinTopicSampleTest, AFailedUnregistrationIsDoneByTheNextOne)
{
    ASSERT_EQ(1, assertPeer(peer, nullptr));
    Publication writer(peer, 0x102, "Square");
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[0], nullptr, &writer.data,
                                                                &source, nullptr, worker));
    take(DISC_BUILTIN_TOPIC_KIND_PUBLICATION);
    services[0].service.base.unregisterRemoteEndpoint =
        reinterpret_cast<PRESServiceUntypedSlot>(failingUnregistration);
    g_unregistrationCalls = 0;
    g_unregistrationsToFail = 1;
    {
        LogCapture log;
        EXPECT_EQ(0, DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(
                         edps[0], nullptr, &writer.data.guid, &source, worker));
    }
    EXPECT_EQ(1, g_unregistrationCalls);
    EXPECT_TRUE(statesOf(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, writer.data.guid).empty())
        << "shown unregistered though the presentation participant still has it";
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(edps[0], nullptr,
                                                                    &writer.data.guid, &source,
                                                                    worker));
    EXPECT_EQ(2, g_unregistrationCalls) << "the second unregistration never reached it";
    /* (valid data, instance state): 4 no writers */
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 4}}),
              statesOf(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, writer.data.guid));
    {
        LogCapture log;
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xFFFF};
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(
                         edps[0], nullptr, &writer.data.guid, &source, worker));
        EXPECT_TRUE(log.contains("remote endpoint not known by plugin")) << "the record stays";
    }
    EXPECT_EQ(2, g_unregistrationCalls);
}

namespace {
int refuseMatchingRemoval(PRESService *, const MIGRtpsGuid *, int32_t, REDAWorker *) { return 0; }

/* Whether the calls hold one of an EDP's slot (".4 ", ".6 "). */
bool anyEdpSlot(const std::vector<std::string> &calls, const char *slot)
{
    for (const std::string &c : calls) {
        if ((c.rfind("e0", 0) == 0 || c.rfind("e1", 0) == 0) && c.find(slot) == 2) return true;
    }
    return false;
}
}  // namespace

/* A removal the presentation participant refuses for the peer's endpoints
 * keeps the peer there, so it keeps showing alive here and stays asserted
 * by the plug-in: what comes next for it finds it as before the refusal.
 * An unchanged announcement of it asks the endpoint plug-ins again (they
 * were told it was going), its unregistration (as the purge of a kept
 * peer brings) shows it unregistered and takes the record, and a removal
 * that goes through shows it disposed once. */
TEST_F(PluginManagerBuiltinTopicSampleTest, ARefusedRemovalKeepsThePeerAsItWas)
{
    enum class Next { Announcement, Unregistration, Removal };
    uint32_t host = 0x0a000060;
    for (Next next : {Next::Announcement, Next::Unregistration, Next::Removal}) {
        SCOPED_TRACE(next == Next::Announcement     ? "announcement"
                     : next == Next::Unregistration ? "unregistration"
                                                    : "removal");
        const MIGRtpsGuid kept = {++host, 0x22, 0x33, 0x1c1};
        ASSERT_EQ(1, assertPeer(kept, &source));
        statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, kept);
        g_calls.take();
        auto &slot = services[0].service.base.removeMatchingRemoteEndpoints;
        const auto removal = slot;
        slot = refuseMatchingRemoval;
        {
            LogCapture log;
            EXPECT_EQ(0, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                             pdp, nullptr, &kept, &source, nullptr, worker));
            EXPECT_TRUE(log.contains("!remove remote endpoints of remote participant"))
                << log.text();
        }
        slot = removal;
        EXPECT_TRUE(statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, kept).empty())
            << "shown disposed though the presentation participant keeps it";
        EXPECT_TRUE(anyEdpSlot(g_calls.take(), ".6 ")) << "the endpoint plug-ins were told";
        if (next == Next::Announcement) {
            ASSERT_EQ(1, assertPeer(kept, &source));
            EXPECT_TRUE(anyEdpSlot(g_calls.take(), ".4 "))
                << "the endpoint plug-ins never hear of the kept peer again";
            EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 1}}),
                      statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, kept));
            continue;
        }
        int ok = 0;
        {
            LogCapture log;
            ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xFFFF};
            ok = next == Next::Unregistration
                     ? DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                           pdp, nullptr, &kept, &source, nullptr, worker)
                     : DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                           pdp, nullptr, &kept, &source, nullptr, worker);
            EXPECT_FALSE(log.contains("remote participant not previously asserted")) << log.text();
        }
        EXPECT_EQ(1, ok);
        /* (valid data, instance state): 2 disposed, 4 no writers */
        EXPECT_EQ(
            (std::vector<std::pair<int32_t, int32_t>>{{0, next == Next::Unregistration ? 4 : 2}}),
            statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, kept));
        {
            LogCapture log;
            ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xFFFF};
            EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                             pdp, nullptr, &kept, &source, nullptr, worker));
            EXPECT_TRUE(log.contains("remote participant not previously asserted by plugin"))
                << "the record stays: " << log.text();
        }
    }
}

/* The last unregistration of a peer runs on a worker new to the tables,
 * with each of its allocations failing in turn (among them the
 * presentation participant's cursor start of its unregistration). One that
 * fails shows the peer as it was, alive, and the next unregistration
 * shows it unregistered, once; one that goes through shows it unregistered
 * at most once (a sample the reader could not take is logged and the
 * unregistration goes on). */
TEST_F(PluginManagerBuiltinTopicSampleTest, AFailedLastUnregistrationShowsNothingUntilItIsDone)
{
    const MIGRtpsGuid gone = {0x0a000070, 0x22, 0x33, 0x1c1};
    ASSERT_EQ(1, assertPeer(gone, &source));
    statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, gone);
    int failedAnswers = 0;
    /* (valid data, instance state): 4 no writers */
    const std::vector<std::pair<int32_t, int32_t>> unregisteredOnce = {{0, 4}};
    for (jixtest::AllocationFailureSweep sweep("remote participant unregistration", 2000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                pdp, nullptr, &gone, &source, nullptr, fresh);
        });
        ASSERT_TRUE(run.made);
        SCOPED_TRACE(::testing::Message()
                     << "step " << sweep.step() << " (" << (run.complete ? "complete" : "failed")
                     << ", answered " << run.answer << ")");
        const auto shown = statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, gone);
        if (run.answer == 0) {
            ++failedAnswers;
            EXPECT_TRUE(shown.empty()) << "shown unregistered though the unregistration failed";
            LogCapture log;
            EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                             pdp, nullptr, &gone, &source, nullptr, worker));
            EXPECT_EQ(unregisteredOnce, statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, gone))
                << "the next unregistration does not show it: " << log.text();
        } else {
            EXPECT_TRUE(shown.empty() || shown == unregisteredOnce) << shown.size();
        }
        if (!run.complete) {
            /* the unregistered peer goes, and comes back for the next step */
            LogCapture quiet;
            int reason = 0;
            PRESParticipant_removeRemoteParticipant(participant, &reason, &gone, worker);
            ASSERT_EQ(1, assertPeer(gone, &source));
            statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, gone);
        }
    }
    EXPECT_GT(failedAnswers, 0) << "no failed unregistration";
}

/* The removal of a peer runs on a worker new to the tables, with each of
 * its allocations failing in turn (among them the presentation
 * participant's cursor start of its removal of the participant, once its
 * endpoints have gone). Whatever a failed run did, the removal that comes
 * next takes the peer, and the two together show it disposed once; one
 * that goes through shows it disposed at most once (a sample the reader
 * could not take is logged and the removal goes on). */
TEST_F(PluginManagerBuiltinTopicSampleTest, AFailedRemovalAndTheNextShowThePeerDisposedOnce)
{
    const MIGRtpsGuid gone = {0x0a000080, 0x22, 0x33, 0x1c1};
    ASSERT_EQ(1, assertPeer(gone, &source));
    statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, gone);
    int keptRuns = 0;
    /* (valid data, instance state): 2 disposed */
    const std::vector<std::pair<int32_t, int32_t>> disposedOnce = {{0, 2}};
    for (jixtest::AllocationFailureSweep sweep("remote participant removal", 2000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdp, nullptr, &gone,
                                                                          &source, nullptr, fresh);
        });
        ASSERT_TRUE(run.made);
        SCOPED_TRACE(::testing::Message()
                     << "step " << sweep.step() << " (" << (run.complete ? "complete" : "failed")
                     << ", answered " << run.answer << ")");
        auto shown = statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, gone);
        if (run.answer == 0) {
            PRESParticipantProperty p = PRESParticipantProperty_default();
            if (PRESParticipant_getRemoteParticipantProperty(participant, &p, &gone, worker)) {
                ++keptRuns;
            }
            LogCapture log;
            EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                             pdp, nullptr, &gone, &source, nullptr, worker));
            const auto next = statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, gone);
            shown.insert(shown.end(), next.begin(), next.end());
            EXPECT_EQ(disposedOnce, shown) << "the failed removal and the next show it disposed "
                                           << shown.size() << " time(s): " << log.text();
        } else {
            EXPECT_TRUE(shown.empty() || shown == disposedOnce) << shown.size();
        }
        if (!run.complete) {
            /* the peer comes back for the next step */
            LogCapture quiet;
            int reason = 0;
            PRESParticipant_removeRemoteParticipant(participant, &reason, &gone, worker);
            ASSERT_EQ(1, assertPeer(gone, &source));
            statesOf(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, gone);
        }
    }
    EXPECT_GT(keptRuns, 0) << "no failed removal kept the peer";
}
