/* Routing of remote endpoints to the participant's services and the
 * lookups of entities, with recording services. */
#include "presentation/ParticipantEndpoint.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"

#include "ParticipantFixture.h"
#include "PresentationStandIns.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* A recording service that also answers the routed slots: each records
 * "<slot>(<argument>)" and answers result (the by-topic slot reports
 * removed endpoints). */
struct RoutingService {
    RecordingService rec;
    int result = 1;
    int32_t removed = 0;
    void *entity = nullptr;
    std::vector<std::string> args;
    const void *lastData = nullptr;

    explicit RoutingService(const char *name) : rec(name)
    {
        rec.base.assertRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(assertRemote);
        rec.base.removeRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(removeRemote);
        rec.base.unregisterRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(unregisterRemote);
        rec.base.removeRemoteEndpointsByTopic = reinterpret_cast<PRESServiceUntypedSlot>(byTopic);
        rec.base.unregisterMatchingRemoteEndpoints =
            reinterpret_cast<PRESServiceUntypedSlot>(unregisterMatching);
        rec.base.notifyOfTopicDataChange = reinterpret_cast<PRESServiceUntypedSlot>(notify);
        rec.base.lookupEntity = reinterpret_cast<PRESServiceUntypedSlot>(lookup);
    }
    static RoutingService *of(PRESService *s) { return reinterpret_cast<RoutingService *>(s); }
    static std::string guidText(const MIGRtpsGuid *g)
    {
        return std::to_string(g->hostId) + "." + std::to_string(g->appId) + "." +
               std::to_string(g->instanceId) + "." + std::to_string(g->objectId);
    }
    int note(const std::string &call)
    {
        rec.record(call);
        args.push_back(call);
        return result;
    }
    static int assertRemote(PRESService *s, int *, const void *data, const void *, REDAWorker *)
    {
        of(s)->lastData = data;
        return of(s)->note("assertRemoteEndpoint");
    }
    static int removeRemote(PRESService *s, int *, const MIGRtpsGuid *g, REDAWorker *)
    {
        return of(s)->note("removeRemoteEndpoint(" + guidText(g) + ")");
    }
    static int unregisterRemote(PRESService *s, int *, const MIGRtpsGuid *g, REDAWorker *)
    {
        return of(s)->note("unregisterRemoteEndpoint(" + guidText(g) + ")");
    }
    static int byTopic(PRESService *s, int *, int32_t *count, const REDAWeakReference *,
                       REDAWorker *)
    {
        *count = of(s)->removed;
        return of(s)->note("removeRemoteEndpointsByTopic");
    }
    static int unregisterMatching(PRESService *s, const MIGRtpsGuid *g, REDAWorker *)
    {
        return of(s)->note("unregisterMatching(" + guidText(g) + ")");
    }
    static int notify(PRESService *s, const REDAWeakReference *, const PRESSequenceOctet *,
                      REDAWorker *)
    {
        return of(s)->note("notifyOfTopicDataChange");
    }
    static void *lookup(PRESService *s, int *, const MIGRtpsGuid *g, REDAWorker *)
    {
        of(s)->note("lookupEntity(" + guidText(g) + ")");
        return of(s)->entity;
    }
};
static_assert(offsetof(RoutingService, rec) == 0, "the service record first");

class ParticipantEndpointTest : public ParticipantFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    RoutingService first{"first"}, second{"second"};

    void SetUp() override
    {
        ParticipantFixture::SetUp();
        createParticipant();
        /* second is asserted last, so it is first in the list */
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &first.rec.base, worker));
        ASSERT_TRUE(PRESParticipant_assertService(participant, 2, &second.rec.base, worker));
    }

    void TearDown() override
    {
        for (int32_t id : {1, 2}) {
            int reason = 0;
            EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, id, worker)) << id;
        }
        ParticipantFixture::TearDown();
    }
};

TEST_F(ParticipantEndpointTest, RoutesByServiceIdAndFansOut)
{
    const MIGRtpsGuid remote = {7, 8, 9, 0x102};
    int reason = 0;
    int data = 0;
    EXPECT_TRUE(PRESParticipant_assertRemoteEndpoint(participant, &reason, 1, &data, nullptr,
                                                     worker));
    EXPECT_EQ(&data, first.lastData);
    EXPECT_TRUE(PRESParticipant_removeRemoteEndpoint(participant, &reason, 2, &remote, worker));
    EXPECT_TRUE(PRESParticipant_unregisterRemoteEndpoint(participant, &reason, 1, &remote, worker));
    EXPECT_EQ((std::vector<std::string>{"assertRemoteEndpoint", "unregisterRemoteEndpoint(7.8.9.258)"}),
              first.args);
    EXPECT_EQ((std::vector<std::string>{"removeRemoteEndpoint(7.8.9.258)"}), second.args);

    /* no such service: a warning, ERROR, no service asked */
    first.args.clear();
    second.args.clear();
    for (int op = 0; op < 3; ++op) {
        LogCapture log;
        int r = 0;
        const int ok = op == 0   ? PRESParticipant_assertRemoteEndpoint(participant, &r, 7, &data,
                                                                        nullptr, worker)
                       : op == 1 ? PRESParticipant_removeRemoteEndpoint(participant, &r, 7, &remote,
                                                                        worker)
                                 : PRESParticipant_unregisterRemoteEndpoint(participant, &r, 7,
                                                                            &remote, worker);
        EXPECT_FALSE(ok) << op;
        EXPECT_EQ(PRES_RETCODE_ERROR, r) << op;
        EXPECT_TRUE(log.contains("no service with ID 7")) << op;
    }
    EXPECT_TRUE(first.args.empty());

    /* fan-outs: every service, the AND of the results */
    second.result = 0;
    EXPECT_FALSE(PRESParticipant_unregisterRemoteEndpointsOfRemoteParticipant(participant, &remote,
                                                                              worker));
    EXPECT_EQ((std::vector<std::string>{"unregisterMatching(7.8.9.0)"}), first.args);
    EXPECT_EQ((std::vector<std::string>{"unregisterMatching(7.8.9.0)"}), second.args);
    EXPECT_FALSE(PRESTopic_notifyServicesOfTopicDataChange(participant, nullptr, nullptr, worker));
    EXPECT_EQ("notifyOfTopicDataChange", first.args.back()) << "called after second failed";
    second.result = 1;
    EXPECT_TRUE(PRESTopic_notifyServicesOfTopicDataChange(participant, nullptr, nullptr, worker));

    /* by topic: counts add up only while no earlier service failed */
    const struct {
        int firstResult, secondResult;
        int32_t firstRemoved, secondRemoved;
        int ok;
        int32_t count;
    } byTopic[] = {
        {1, 1, 2, 3, 1, 5},
        {1, 0, 2, 3, 0, 0}, /* second is asked first and fails */
        {0, 1, 2, 3, 0, 3},
    };
    for (const auto &c : byTopic) {
        first.result = c.firstResult;
        second.result = c.secondResult;
        first.removed = c.firstRemoved;
        second.removed = c.secondRemoved;
        int32_t count = -1;
        EXPECT_EQ(c.ok, PRESParticipant_removeRemoteEndpointsByTopic(participant, &reason, &count,
                                                                     nullptr, worker))
            << c.firstResult << c.secondResult;
        EXPECT_EQ(c.count, count) << c.firstResult << c.secondResult;
    }
}

TEST_F(ParticipantEndpointTest, LookupsAndContainment)
{
    const PRESTypePlugin plugin = plainPlugin();
    ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &plugin, "T", nullptr, worker));
    EXPECT_FALSE(PRESParticipant_hasTopic(participant, worker));
    PRESTopic *topic = PRESParticipant_createTopic(participant, nullptr, nullptr, "A", "T",
                                                   PRES_TOPIC_KIND_USER, nullptr, nullptr, 0,
                                                   worker);
    ASSERT_NE(nullptr, topic);
    EXPECT_TRUE(PRESParticipant_hasTopic(participant, worker));
    MIGRtpsGuid g;
    PRESTopic_getGuid(topic, &g);
    EXPECT_EQ(topic, PRESParticipant_lookupEntity(participant, nullptr, &g, worker));
    MIGRtpsGuid noTopic = g;
    noTopic.objectId = 0x7700 | PRES_TOPIC_KIND_INTERNAL;
    EXPECT_EQ(nullptr, PRESParticipant_lookupEntity(participant, nullptr, &noTopic, worker));
    EXPECT_TRUE(first.args.empty() && second.args.empty()) << "topic kinds ask no service";
    int entity = 0;
    first.entity = &entity;
    MIGRtpsGuid writer = g;
    writer.objectId = 0x100 | 0x02;
    EXPECT_EQ(&entity, PRESParticipant_lookupEntity(participant, nullptr, &writer, worker));
    EXPECT_EQ(1u, second.args.size()) << "second asked first, answered nothing";

    EXPECT_FALSE(PRESParticipant_containsEntity(participant, &guid)) << "itself";
    EXPECT_TRUE(PRESParticipant_containsEntity(participant, &g));
    MIGRtpsGuid other = g;
    other.hostId += 1;
    EXPECT_FALSE(PRESParticipant_containsEntity(participant, &other));
    EXPECT_EQ(0u, PRESParticipant_getStatusChanges(participant, worker));
    EXPECT_FALSE(PRESParticipant_isEndpointIgnored(participant, &other, worker));

    const PRESTypePlugin *found = PRESParticipant_getTypePluginFromTopic(participant, topic, worker);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(plugin.onParticipantAttached, found->onParticipantAttached);
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(topic, PRESParticipant_lookupTopicOrLocalTopicWR(participant, &wr, "A", worker));
    EXPECT_EQ(0, REDAWeakReference_compare(&wr, PRESTopic_getSelfWR(topic)));
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopicOrLocalTopicWR(participant, &wr, "B", worker));

    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, topic, worker));
    {
        LogCapture log;
        EXPECT_EQ(nullptr, PRESParticipant_getTypePluginFromTopic(participant, topic, worker));
        EXPECT_TRUE(log.contains("invalid topic"));
    }
    EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
}

}  // namespace
