/* A user writer and reader enabled on a participant with the plug-in
 * manager and the simple endpoint discovery plug-in: enabling hands the
 * endpoint's discovery property to the manager's local endpoint listener,
 * the manager turns it into the publication or subscription announcement,
 * and the plug-in writes that record into its announcer. The plug-in's
 * enabled slots are wrapped so the test sees the record it received
 * before the real slot writes it. */
#include "DiscAnnouncementTestSupport.h"
#include "DiscoveryAssembly.h"

#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"
#include "discovery/DiscLog.h"

#include "platform/HeapTestSupport.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/WriterHistoryDriver.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef void (*LocalEndpointSlot)(const DISCEndpointDiscoveryListener *,
                                  DISCEndpointDiscoveryPlugin *, const DISCLocalEndpointData *,
                                  int32_t, void *, REDAWorker *);

/* What a wrapped slot received. */
struct Received {
    MIGRtpsGuid endpointGuid;
    MIGRtpsGuid recordGuid;
    MIGRtpsGuid recordParticipant;
    std::string topic;
    std::string typeName;
    uint32_t groupOid;
    int32_t reliabilityKind;
    int32_t typeConsistencyKind = -1; /* subscriptions only */
    PRESPresentationQosPolicy presentation = {}; /* publications only, with the two below */
    MIGRtpsGuid groupVirtualGuid = {};
    std::vector<uint8_t> octets; /* the record as the announcer writes it */
};
std::vector<Received> g_publications;
std::vector<Received> g_subscriptions;
LocalEndpointSlot g_writerEnabled = nullptr;
LocalEndpointSlot g_readerEnabled = nullptr;

template <class Record>
Received receivedOf(const DISCLocalEndpointData *data)
{
    Received r = {};
    r.endpointGuid = data->endpointGuid;
    const auto *record = static_cast<const Record *>(data->property);
    if (record != nullptr && record->parameter != nullptr) {
        r.recordGuid = record->guid;
        r.recordParticipant = record->participantGuid;
        r.topic = record->parameter->topic;
        r.typeName = record->parameter->typeName;
        r.groupOid = record->parameter->groupOid;
        r.reliabilityKind = record->parameter->reliabilityQosPolicy.kind;
    }
    return r;
}

/* The publication plug-in's limits a record is written and read back with. */
std::vector<std::pair<const char *, int32_t>> publicationLimits()
{
    return {{DISC_BUILTIN_USER_DATA_MAX_LENGTH, 256},
            {DISC_BUILTIN_GROUP_DATA_MAX_LENGTH, 64},
            {DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH, 64},
            {DISC_BUILTIN_PARTITION_MAX_LENGTH, 64},
            {DISC_BUILTIN_MAX_PARTITIONS, 4},
            {DISC_BUILTIN_TYPE_CODE_MAX_LENGTH, 1024},
            {DISC_BUILTIN_TYPE_OBJECT_MAX_SERIALIZED_LENGTH, 4096},
            {DISC_BUILTIN_SERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD, 4096},
            {DISC_BUILTIN_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, 65536},
            {DISC_BUILTIN_DESERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD, 32768},
            {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, 4},
            {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, 128},
            {DISC_BUILTIN_LOCATOR_FILTER_SEQ_MAX_LENGTH, 2},
            {DISC_BUILTIN_LOCATOR_FILTER_EXP_MAX_LENGTH, 64}};
}

void writerEnabledSpy(const DISCEndpointDiscoveryListener *l, DISCEndpointDiscoveryPlugin *h,
                      const DISCLocalEndpointData *data, int32_t flag, void *property,
                      REDAWorker *worker)
{
    Received r = receivedOf<DISCBuiltinTopicPublicationData>(data);
    const auto *record = static_cast<const DISCBuiltinTopicPublicationData *>(data->property);
    if (record != nullptr && record->parameter != nullptr) {
        r.presentation = record->parameter->presentationQosPolicy;
        r.groupVirtualGuid = record->parameter->groupVirtualGuid;
        AnnouncementEndpoint<DISCBuiltinTopicPublicationPluginData> e(
            DISCBuiltinTopicPublicationDataPlugin_assert(), publicationLimits());
        if (e.pair != nullptr) r.octets = writeAnnouncement(e.plugin, e.pair, record, 1);
    }
    g_publications.push_back(r);
    g_writerEnabled(l, h, data, flag, property, worker);
}

void readerEnabledSpy(const DISCEndpointDiscoveryListener *l, DISCEndpointDiscoveryPlugin *h,
                      const DISCLocalEndpointData *data, int32_t flag, void *property,
                      REDAWorker *worker)
{
    Received r = receivedOf<DISCBuiltinTopicSubscriptionData>(data);
    const auto *record = static_cast<const DISCBuiltinTopicSubscriptionData *>(data->property);
    if (record != nullptr && record->parameter != nullptr) {
        r.typeConsistencyKind = record->parameter->typeConsistency.kind;
    }
    g_subscriptions.push_back(r);
    g_readerEnabled(l, h, data, flag, property, worker);
}

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}

}  // namespace

class LocalEndpointAnnouncementTest : public DiscoveryAssembly {
protected:
    void SetUp() override
    {
        g_publications.clear();
        g_subscriptions.clear();
        DiscoveryAssembly::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(nullptr, createSedp(sedpProperty()));
        ASSERT_NO_FATAL_FAILURE(makeTopicAndGroups());
        DISCEndpointDiscoveryListener &l = sedp->_listener;
        g_writerEnabled = l.onAfterLocalWriterEnabled;
        g_readerEnabled = l.onAfterLocalReaderEnabled;
        l.onAfterLocalWriterEnabled = writerEnabledSpy;
        l.onAfterLocalReaderEnabled = readerEnabledSpy;
    }

    /* The history of the user writer serializes through these. */
    void adjustTopicType(PRESTypePlugin *type) override { useValueType(type); }

    PRESLocalEndpoint *create(PRESGroup *group, uint32_t oid, const void *endpointProperty)
    {
        return PRESPsService_createLocalEndpoint(&service->base, nullptr, nullptr, group,
                                                 PRESTopic_getSelfWR(topic), &plugin, oid,
                                                 endpointProperty, nullptr, 0, worker);
    }
};

TEST_F(LocalEndpointAnnouncementTest, EnabledUserEndpointsAreWrittenAsTheirAnnouncements)
{
    const DISCEndpointDiscoveryListener &l = sedp->_listener;
    {
        LogCapture log;
        l.onAfterLocalParticipantEnabled(&l, sedp->_handle, nullptr, nullptr, worker);
        ASSERT_FALSE(log.contains("!")) << log.text();
    }
    /* the groups first, so each endpoint is enabled on its own below */
    ASSERT_NO_FATAL_FAILURE(enableTopicAndGroups());
    PRESPsServiceReaderProperty readerProperty = *PRESPsServiceReaderProperty_getDefault();
    /* the C interface's default (the presentation one is refused by the
     * virtual writer list) */
    readerProperty.readerResourceLimits.maxRemoteWritersPerSample = 5;
    /* the C interface's default too: the announcement carries it to the
     * remote writers, which judge the types under it */
    readerProperty.typeConsistency.kind = 1;
    PRESLocalEndpoint *writer = create(publisher, 0x1003u, nullptr);
    PRESLocalEndpoint *reader = create(subscriber, 0x1004u, &readerProperty);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, reader);

    const int64_t publications = lastSn(sedp->_publicationAnnouncer);
    const int64_t subscriptions = lastSn(sedp->_subscriptionAnnouncer);
    ASSERT_GE(publications, 0);
    ASSERT_GE(subscriptions, 0);
    {
        LogCapture log;
        EXPECT_EQ(1, enableEndpoint(writer));
        EXPECT_EQ(publications + 1, lastSn(sedp->_publicationAnnouncer));
        EXPECT_EQ(subscriptions, lastSn(sedp->_subscriptionAnnouncer));
        EXPECT_EQ(1, enableEndpoint(reader));
        EXPECT_EQ(subscriptions + 1, lastSn(sedp->_subscriptionAnnouncer));
        EXPECT_EQ(publications + 1, lastSn(sedp->_publicationAnnouncer));
        EXPECT_FALSE(log.contains("!")) << log.text();
        EXPECT_FALSE(log.contains("configuration listener is not built")) << log.text();
    }
    /* enabling again announces nothing more */
    EXPECT_EQ(1, enableEndpoint(writer));
    EXPECT_EQ(publications + 1, lastSn(sedp->_publicationAnnouncer));

    const MIGRtpsGuid me = participant->guid;
    const MIGRtpsGuid participantKey = {me.hostId, me.appId, me.instanceId, 0x1c1};
    struct Case {
        const char *name;
        std::vector<Received> *received;
        const MIGRtpsGuid guid;
        uint32_t groupOid;
    } const cases[] = {
        {"writer", &g_publications, reinterpret_cast<const PRESPsWriter *>(writer)->guid,
         publisher->guid.objectId},
        {"reader", &g_subscriptions, reinterpret_cast<const PRESPsReader *>(reader)->guid,
         subscriber->guid.objectId},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(1u, c.received->size());
        const Received &r = c.received->front();
        EXPECT_TRUE(sameGuid(c.guid, r.endpointGuid));
        EXPECT_TRUE(sameGuid(c.guid, r.recordGuid));
        EXPECT_TRUE(sameGuid(participantKey, r.recordParticipant));
        EXPECT_EQ("A", r.topic);
        EXPECT_EQ("T", r.typeName);
        EXPECT_EQ(c.groupOid, r.groupOid);
        EXPECT_NE(0, r.reliabilityKind);
    }
    EXPECT_EQ(1, g_subscriptions.front().typeConsistencyKind)
        << "the reader's own type consistency kind is announced";
}

/* A writer's announcement names its publisher's presentation and, under
 * GROUP access scope, the publisher's group virtual GUID (PID 0x800D on
 * the wire): a reader knows the writer for one of the group's from the
 * match on, before a sample of it arrives. A TOPIC-scope writer's carries
 * no group virtual GUID. */
TEST_F(LocalEndpointAnnouncementTest, AWritersAnnouncementCarriesItsPublishersGroupVirtualGuid)
{
    const DISCEndpointDiscoveryListener &l = sedp->_listener;
    l.onAfterLocalParticipantEnabled(&l, sedp->_handle, nullptr, nullptr, worker);
    ASSERT_NO_FATAL_FAILURE(enableTopicAndGroups());
    typedef int (*EnableGroupSlot)(PRESService *, int *, PRESGroup *, REDAWorker *);
    auto enableGroup = reinterpret_cast<EnableGroupSlot>(service->base.enableGroup);
    struct Case {
        const char *name;
        int32_t accessScope;
        bool groupGuid;
    } const cases[] = {
        {"GROUP", PRES_ACCESS_SCOPE_GROUP, true},
        {"TOPIC", PRES_ACCESS_SCOPE_TOPIC, false},
    };
    uint32_t oid = 0x2003u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_publications.clear();
        PRESPsServiceGroupProperty gp = *PRESPsServiceGroupProperty_getDefault();
        gp.presentation = {c.accessScope, 0, 1};
        PRESGroup *group = PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x08, &gp,
                                                     nullptr, 0, publisherEA, worker);
        ASSERT_NE(nullptr, group);
        int reason = 0;
        ASSERT_EQ(1, enableGroup(&service->base, &reason, group, worker)) << reason;
        MIGRtpsGuid groupGuid = {};
        {
            REDACursor *cursor = nullptr;
            const auto *g = static_cast<const PRESPsServiceWriterGroupRW *>(
                PRESTest_openRecord(service->writerGroupCursor[0],
                                    &reinterpret_cast<PRESPsWriterGroup *>(group)->selfWR,
                                    "pres psWriterGroup", &cursor, worker));
            ASSERT_NE(nullptr, g);
            groupGuid = g->virtualGuid;
            REDACursor_finish(cursor);
        }
        ASSERT_FALSE(sameGuid(MIGRtpsGuid{}, groupGuid));
        PRESLocalEndpoint *writer = create(group, oid, nullptr);
        oid += 0x100u;
        ASSERT_NE(nullptr, writer);
        ASSERT_EQ(1, enableEndpoint(writer));
        ASSERT_EQ(1u, g_publications.size());
        const Received &r = g_publications.front();
        EXPECT_EQ(c.accessScope, r.presentation.accessScope);
        EXPECT_EQ(1, r.presentation.orderedAccess);
        EXPECT_TRUE(sameGuid(c.groupGuid ? groupGuid : MIGRtpsGuid{}, r.groupVirtualGuid));
        /* on the wire: 0x800D with the group's GUID, or no 0x800D at all */
        ASSERT_FALSE(r.octets.empty());
        const std::vector<uint32_t> ids = idsOf(r.octets, 1);
        EXPECT_EQ(c.groupGuid ? 1 : 0, std::count(ids.begin(), ids.end(), 0x800Du));
        AnnouncementEndpoint<DISCBuiltinTopicPublicationPluginData> e(
            DISCBuiltinTopicPublicationDataPlugin_assert(), publicationLimits());
        ASSERT_NE(nullptr, e.pair);
        void *handle = nullptr;
        auto *back =
            static_cast<DISCBuiltinTopicPublicationData *>(e.plugin->getSampleFnc(e.pair, &handle));
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(1, readAnnouncement(e.plugin, e.pair, back, r.octets, 1));
        EXPECT_EQ(c.accessScope, back->parameter->presentationQosPolicy.accessScope);
        EXPECT_TRUE(
            sameGuid(c.groupGuid ? groupGuid : MIGRtpsGuid{}, back->parameter->groupVirtualGuid));
        e.plugin->returnSampleFnc(e.pair, back, handle);
        /* the own participant's record of the writer has the same */
        PRESPsServiceRemoteWriterPropertyCopy own;
        std::memset(&own, 0, sizeof own);
        const MIGRtpsGuid writerGuid = reinterpret_cast<const PRESPsWriter *>(writer)->guid;
        ASSERT_EQ(1, PRESPsService_getRemoteWriterProperty(service, &reason, &own, nullptr,
                                                           &writerGuid, worker))
            << reason;
        EXPECT_EQ(c.accessScope, own.property.presentationQosPolicy.accessScope);
        EXPECT_TRUE(
            sameGuid(c.groupGuid ? groupGuid : MIGRtpsGuid{}, own.property.groupVirtualGuid));
        PRESPsService_returnRemoteWriterProperty(service, &own, worker);
    }
}

/* Enabling a writer or a reader swept over the allocations it makes: an
 * enable that succeeds and tells the endpoint discovery plug-in of the
 * endpoint hands it the endpoint's announcement, whichever allocation
 * failed. The endpoint is enabled by then and its enable cannot fail any
 * more, so an announcement the manager could not make would never be
 * written and peers would never learn of the endpoint. */
TEST_F(LocalEndpointAnnouncementTest, AnEnableThatTellsThePluginAlwaysHandsItTheAnnouncement)
{
    const DISCEndpointDiscoveryListener &l = sedp->_listener;
    l.onAfterLocalParticipantEnabled(&l, sedp->_handle, nullptr, nullptr, worker);
    ASSERT_NO_FATAL_FAILURE(enableTopicAndGroups());
    PRESPsServiceReaderProperty readerProperty = *PRESPsServiceReaderProperty_getDefault();
    readerProperty.readerResourceLimits.maxRemoteWritersPerSample = 5;
    readerProperty.typeConsistency.kind = 1;
    struct Case {
        const char *name;
        bool writer;
    } const cases[] = {{"writer", true}, {"reader", false}};
    uint32_t instance = 0x30u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Received> *received = c.writer ? &g_publications : &g_subscriptions;
        int told = 0;
        bool swept = false;
        for (int n = 1; n < 2000 && !swept; ++n) {
            SCOPED_TRACE(n);
            const uint32_t oid = (instance++ << 8) | (c.writer ? 0x03u : 0x04u);
            PRESLocalEndpoint *e = c.writer ? create(publisher, oid, nullptr)
                                            : create(subscriber, oid, &readerProperty);
            ASSERT_NE(nullptr, e);
            received->clear();
            int ok = 0;
            {
                LogCapture quiet;
                JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(n);
                ok = enableEndpoint(e);
                swept = JIXOsapiHeapTestSupport_failurePending() != 0;
                JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
            }
            if (!ok || received->empty()) continue;
            ++told;
            const Received &r = received->front();
            EXPECT_EQ("A", r.topic)
                << "the plug-in was told of the endpoint without its announcement";
            const MIGRtpsGuid guid = c.writer ? reinterpret_cast<const PRESPsWriter *>(e)->guid
                                              : reinterpret_cast<const PRESPsReader *>(e)->guid;
            EXPECT_TRUE(sameGuid(guid, r.recordGuid));
        }
        EXPECT_TRUE(swept) << "the sweep did not reach an enable that succeeds";
        EXPECT_GT(told, 1);
    }
}

/* The longest name creation keeps is the longest the announcement carries:
 * a writer or reader named (or role-named) with 255 characters is created
 * and announced, the writer's announcement carrying the name on the wire
 * (PID 0x0062); one with 256 characters is refused at creation, leaving
 * nothing registered (the same object id is then free for an endpoint
 * with a short name), so no endpoint lives that its announcement could
 * not describe. */
TEST_F(LocalEndpointAnnouncementTest, ANameTheAnnouncementCannotCarryIsRefusedAtCreation)
{
    const DISCEndpointDiscoveryListener &l = sedp->_listener;
    l.onAfterLocalParticipantEnabled(&l, sedp->_handle, nullptr, nullptr, worker);
    ASSERT_NO_FATAL_FAILURE(enableTopicAndGroups());
    struct Case {
        const char *name;
        bool writer;
        bool role; /* the role name, else the name */
        size_t length;
        bool created;
    } const cases[] = {
        {"writer name 255", true, false, 255, true},  {"writer name 256", true, false, 256, false},
        {"writer role 255", true, true, 255, true},   {"writer role 256", true, true, 256, false},
        {"reader name 255", false, false, 255, true}, {"reader name 256", false, false, 256, false},
        {"reader role 255", false, true, 255, true},  {"reader role 256", false, true, 256, false},
    };
    uint32_t instance = 0x50u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(c.length, 'n');
        PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
        PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
        r.readerResourceLimits.maxRemoteWritersPerSample = 5;
        r.typeConsistency.kind = 1;
        PRESEntityNameQosPolicy &name = c.writer ? w.entityName : r.entityName;
        (c.role ? name.roleName : name.name) = &text[0];
        const uint32_t oid = (instance++ << 8) | (c.writer ? 0x03u : 0x04u);
        PRESGroup *group = c.writer ? publisher : subscriber;
        PRESPsWriter *announcer =
            c.writer ? sedp->_publicationAnnouncer : sedp->_subscriptionAnnouncer;
        g_publications.clear();
        const int64_t before = lastSn(announcer);
        LogCapture log;
        PRESLocalEndpoint *e = create(group, oid, c.writer ? static_cast<const void *>(&w) : &r);
        if (!c.created) {
            EXPECT_EQ(nullptr, e);
            EXPECT_TRUE(log.contains(c.writer ? "copyPublicationName" : "copySubscriptionName"))
                << log.text();
            /* nothing of it stays: its object id takes an unnamed one */
            name = {nullptr, nullptr};
            PRESLocalEndpoint *again =
                create(group, oid, c.writer ? static_cast<const void *>(&w) : &r);
            ASSERT_NE(nullptr, again) << log.text();
            int reason = 0;
            EXPECT_EQ(1, PRESParticipant_destroyLocalEndpoint(participant, &reason, group, again,
                                                              worker));
            EXPECT_EQ(before, lastSn(announcer)) << "nothing was announced";
            continue;
        }
        ASSERT_NE(nullptr, e) << log.text();
        EXPECT_EQ(1, enableEndpoint(e));
        EXPECT_EQ(before + 1, lastSn(announcer)) << log.text();
        EXPECT_FALSE(log.contains("!")) << log.text();
        if (c.writer) {
            ASSERT_EQ(1u, g_publications.size());
            const std::vector<uint8_t> &octets = g_publications.front().octets;
            ASSERT_FALSE(octets.empty()) << "the announcement could not be written";
            const std::vector<uint32_t> ids = idsOf(octets, 1);
            EXPECT_EQ(1, std::count(ids.begin(), ids.end(), c.role ? 0x800Au : 0x0062u));
        }
    }
}
