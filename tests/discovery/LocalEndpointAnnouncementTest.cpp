/* A user writer and reader enabled on a participant with the plug-in
 * manager and the simple endpoint discovery plug-in: enabling hands the
 * endpoint's discovery property to the manager's local endpoint listener,
 * the manager turns it into the publication or subscription announcement,
 * and the plug-in writes that record into its announcer. The plug-in's
 * enabled slots are wrapped so the test sees the record it received
 * before the real slot writes it. */
#include "DiscoveryAssembly.h"

#include "discovery/DiscLog.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/WriterHistoryDriver.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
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

void writerEnabledSpy(const DISCEndpointDiscoveryListener *l, DISCEndpointDiscoveryPlugin *h,
                      const DISCLocalEndpointData *data, int32_t flag, void *property,
                      REDAWorker *worker)
{
    g_publications.push_back(receivedOf<DISCBuiltinTopicPublicationData>(data));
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
