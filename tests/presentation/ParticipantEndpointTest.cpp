/* Routing of remote endpoints to the participant's services and the
 * lookups of entities, with recording services. */
#include "presentation/ParticipantEndpoint.h"

#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/RemoteParticipantRemove.h"

#include "platform/Heap.h"

#include "ParticipantFixture.h"
#include "PresentationStandIns.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* A recording service that also answers the routed slots: each records
 * "<slot>(<argument>)" and answers result (the by-topic slot reports
 * removed endpoints). */
struct RoutingService {
    RecordingService rec;
    // The answer of each slot that goes through note and returns its value. Setting it to 0 makes
    // this service fail while its calls are still recorded.
    int result = 1;
    // The number byTopic reports as removed, whether or not the service then answers success.
    int32_t removed = 0;
    // What lookup returns; null stands for an entity this service does not know.
    void *entity = nullptr;
    // The calls of this service alone, so a test can show that the other service was not asked.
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
    // Valid only because rec is the first member, which the static_assert after the struct checks.
    // The participant knows just the address of rec.base.
    static RoutingService *of(PRESService *s) { return reinterpret_cast<RoutingService *>(s); }
    static std::string guidText(const MIGRtpsGuid *g)
    {
        return std::to_string(g->hostId) + "." + std::to_string(g->appId) + "." +
               std::to_string(g->instanceId) + "." + std::to_string(g->objectId);
    }
    // Records and answers in one step: each slot can return the value of note directly, and a call
    // is recorded even when the service is set to fail.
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
        // The count is stored before the result is known, so a failing service reports a number as
        // well. The table in RoutesByServiceIdAndFansOut uses this to show that such a number is
        // not added.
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
        // The answer of note is dropped on purpose of the signature: a lookup tells success by its
        // pointer, so result has no influence here.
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
        // Both services are members of the fixture, so they are taken out of the participant
        // before they and the participant are torn down.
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
    // first saw the two calls made with id 1 and second the one made with id 2, each with the full
    // guid. A call sent to both services would show up as an extra entry.
    EXPECT_EQ((std::vector<std::string>{"assertRemoteEndpoint", "unregisterRemoteEndpoint(7.8.9.258)"}),
              first.args);
    EXPECT_EQ((std::vector<std::string>{"removeRemoteEndpoint(7.8.9.258)"}), second.args);

    /* no such service: a warning, ERROR, no service asked */
    first.args.clear();
    second.args.clear();
    for (int op = 0; op < 3; ++op) {
        LogCapture log;
        // Fresh for each operation, so an ERROR left by the one before cannot satisfy the check.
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
    // With second answering 1 again the AND of both results is true, so the failure before came
    // from second alone.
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
    // second is asked before first. Row one adds 3 and then 2, giving 5. In row two second fails
    // at once: its 3 is not added, and neither is first's 2 although first succeeds, giving 0. In
    // row three second adds 3, then first fails and its 2 is left out, giving 3.
    for (const auto &c : byTopic) {
        first.result = c.firstResult;
        second.result = c.secondResult;
        first.removed = c.firstRemoved;
        second.removed = c.secondRemoved;
        // Starts at -1 so that the expected 0 of the failing row must have been written by the
        // call.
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
    // A registered type alone does not count as a topic.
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
    // The low bits keep a topic kind while the rest names no topic that was created. The kind
    // decides the path: the participant answers null from its own records and does not ask the
    // services.
    noTopic.objectId = 0x7700 | PRES_TOPIC_KIND_INTERNAL;
    EXPECT_EQ(nullptr, PRESParticipant_lookupEntity(participant, nullptr, &noTopic, worker));
    EXPECT_TRUE(first.args.empty() && second.args.empty()) << "topic kinds ask no service";
    int entity = 0;
    first.entity = &entity;
    MIGRtpsGuid writer = g;
    // The low byte 0x02 is not a topic kind, so this lookup goes to the services. second holds no
    // entity and answers null, after which first is asked and its entity is returned.
    writer.objectId = 0x100 | 0x02;
    EXPECT_EQ(&entity, PRESParticipant_lookupEntity(participant, nullptr, &writer, worker));
    EXPECT_EQ(1u, second.args.size()) << "second asked first, answered nothing";

    // The participant's own guid is not contained in it, the guid of its topic is, and the same
    // guid with another hostId is not.
    EXPECT_FALSE(PRESParticipant_containsEntity(participant, &guid)) << "itself";
    EXPECT_TRUE(PRESParticipant_containsEntity(participant, &g));
    MIGRtpsGuid other = g;
    other.hostId += 1;
    EXPECT_FALSE(PRESParticipant_containsEntity(participant, &other));
    EXPECT_EQ(0u, PRESParticipant_getStatusChanges(participant, worker));
    EXPECT_FALSE(PRESParticipant_isEndpointIgnored(participant, &other, worker));

    const PRESTypePlugin *found = PRESParticipant_getTypePluginFromTopic(participant, topic, worker);
    ASSERT_NE(nullptr, found);
    // Compares a callback rather than the address of the plug-in, so the check holds whether or
    // not registration made a copy.
    EXPECT_EQ(plugin.onParticipantAttached, found->onParticipantAttached);
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(topic, PRESParticipant_lookupTopicOrLocalTopicWR(participant, &wr, "A", worker));
    // The lookup hands out the topic and also fills wr, which must refer to the same record as the
    // topic's own reference.
    EXPECT_EQ(0, REDAWeakReference_compare(&wr, PRESTopic_getSelfWR(topic)));
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopicOrLocalTopicWR(participant, &wr, "B", worker));

    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, topic, worker));
    {
        LogCapture log;
        EXPECT_EQ(nullptr, PRESParticipant_getTypePluginFromTopic(participant, topic, worker));
        EXPECT_TRUE(log.contains("invalid topic"));
    }
    // Comes last: the type can go once the topic that used it has been destroyed.
    EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
}

/* The local-endpoint slots of a routing service: record their arguments;
 * create makes a PRESLocalEndpoint of the service on the heap. */
struct EndpointCalls {
    // One text for each create or destroy, prefixed with the name of the service that was asked.
    std::vector<std::string> calls;
    // Kept by value, so the comparison after the call does not depend on the pointer the slot was
    // given.
    REDAWeakReference topicWR = REDA_WEAK_REFERENCE_INVALID;
    const PRESTypePlugin *plugin = nullptr;
    // 0 makes destroyEndpoint refuse and leave the endpoint alive.
    int destroyResult = 1;
} g_endpointCalls;

PRESLocalEndpoint *createEndpoint(PRESService *s, int *, int32_t *out, PRESGroup *group,
                                  const REDAWeakReference *topicWR, const PRESTypePlugin *plugin,
                                  uint32_t objectId, const void *property, const void *listener,
                                  uint32_t mask, REDAWorker *)
{
    // property and listener are read as C strings, so a test has to pass text for both. " own
    // group" is added when the group belongs to the service being asked. A call with object id
    // 0x102, mask 0x4, "qos" and "listener" on first gives "first.create 258 4 qos listener own
    // group".
    g_endpointCalls.calls.push_back(
        RoutingService::of(s)->rec.name + ".create " + std::to_string(objectId) + " " +
        std::to_string(mask) + " " + static_cast<const char *>(property) + " " +
        static_cast<const char *>(listener) + (group->service == s ? " own group" : ""));
    g_endpointCalls.topicWR = *topicWR;
    g_endpointCalls.plugin = plugin;
    *out = 5;
    PRESLocalEndpoint *e = nullptr;
    if (JIXOsapiHeap_allocateStructure(&e, PRESLocalEndpoint) == nullptr) return nullptr;
    // This is the field that later leads the destroy call to the right service, whatever group the
    // caller names.
    e->service = s;
    return e;
}

int destroyEndpoint(PRESService *s, int *failReason, PRESGroup *, PRESLocalEndpoint *e,
                    REDAWorker *)
{
    g_endpointCalls.calls.push_back(RoutingService::of(s)->rec.name + ".destroy");
    // The refusal returns before the free, so the same endpoint can be destroyed again later. Once
    // the call succeeds the pointer is dead.
    if (!g_endpointCalls.destroyResult) {
        *failReason = PRES_RETCODE_PRECONDITION_NOT_MET;
        return 0;
    }
    JIXOsapiHeap_freeStructure(e);
    return 1;
}

TEST_F(ParticipantEndpointTest, LocalEndpointsGoThroughTheirService)
{
    // The record is global and would otherwise carry calls over from an earlier run in the same
    // process.
    g_endpointCalls = EndpointCalls();
    // Both services get the slots although first alone should be used: a wrongly routed call would
    // then be recorded with the prefix "second.".
    for (RoutingService *r : {&first, &second}) {
        r->rec.base.createLocalEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(createEndpoint);
        r->rec.base.destroyLocalEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(destroyEndpoint);
    }
    const PRESTypePlugin plugin = plainPlugin();
    ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &plugin, "T", nullptr, worker));
    PRESTopic *topic = PRESParticipant_createTopic(participant, nullptr, nullptr, "A", "T",
                                                   PRES_TOPIC_KIND_USER, nullptr, nullptr, 0,
                                                   worker);
    ASSERT_NE(nullptr, topic);
    // Service id 1 binds the group to first, and through the group the endpoint created below goes
    // to first as well.
    PRESGroup *publisher = PRESParticipant_createGroup(participant, nullptr, nullptr, 1,
                                                       PRES_GROUP_KIND_PUBLISHER, nullptr, nullptr,
                                                       0, nullptr, worker);
    ASSERT_NE(nullptr, publisher);

    int reason = 0;
    int32_t out = 0;
    PRESLocalEndpoint *writer = PRESParticipant_createLocalEndpoint(
        participant, &reason, &out, publisher, topic, 0x102, "qos", "listener", 0x4, worker);
    ASSERT_NE(nullptr, writer);
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    // createEndpoint writes 5, which shows that the out pointer of the caller reaches the service.
    EXPECT_EQ(5, out);
    EXPECT_EQ(std::vector<std::string>{"first.create 258 4 qos listener own group"},
              g_endpointCalls.calls);
    EXPECT_EQ(0, REDAWeakReference_compare(&g_endpointCalls.topicWR, PRESTopic_getSelfWR(topic)));
    // The service receives the plug-in of the topic's type, looked up by the participant; the
    // caller of createLocalEndpoint never names it.
    EXPECT_EQ(PRESParticipant_getTypePluginFromTopic(participant, topic, worker),
              g_endpointCalls.plugin);

    /* destroy goes to the endpoint's own service, whatever group is given */
    g_endpointCalls.destroyResult = 0;
    reason = 0;
    // A null group is enough to reach first, because the endpoint's own service field is what
    // counts. The service's reason comes back unchanged.
    EXPECT_FALSE(PRESParticipant_destroyLocalEndpoint(participant, &reason, nullptr, writer, worker));
    EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
    g_endpointCalls.destroyResult = 1;
    // The second attempt frees the endpoint, and the reason turns from PRECONDITION_NOT_MET to OK,
    // so a successful call resets it.
    EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, publisher, writer, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ((std::vector<std::string>{"first.create 258 4 qos listener own group",
                                        "first.destroy", "first.destroy"}),
              g_endpointCalls.calls);

    /* a topic whose record is gone has no type plug-in: the service is
     * not asked */
    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, topic, worker));
    {
        LogCapture log;
        EXPECT_EQ(nullptr, PRESParticipant_createLocalEndpoint(participant, &reason, &out, publisher,
                                                               topic, 0x102, "qos", "listener", 0,
                                                               worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("!get type plug-in"));
    }
    // One create and two destroys: the creation that failed for want of a type plug-in added no
    // fourth call.
    EXPECT_EQ(3u, g_endpointCalls.calls.size());
    EXPECT_TRUE(PRESParticipant_destroyGroup(participant, nullptr, publisher, worker));
    EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
}

TEST_F(ParticipantEndpointTest, ParticipantInstanceHandleIsItsGuid)
{
    DDS_InstanceHandle_t handle;
    // Filled with a pattern first, so each byte compared below must have been written by the call
    // and cannot match by chance of a zeroed structure.
    std::memset(&handle, 0xee, sizeof handle);
    PRESParticipant_getInstanceHandle(participant, &handle);
    // The four guid fields in order, each with its most significant byte first: the last one,
    // 0x1c1, becomes 00 00 01 c1. Four fields of four bytes make the length 16.
    const uint8_t expected[16] = {0x01, 0x02, 0x03, 0x04, 0x0a, 0x0b, 0x0c, 0x0d,
                                  0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x01, 0xc1};
    EXPECT_EQ(0, std::memcmp(expected, handle.keyHash, sizeof expected));
    EXPECT_EQ(16, handle.length);
    EXPECT_EQ(1, handle.isValid);
}

/* The ignore check of a participant that ignored nothing answers without
 * the table; each way of putting a record into the table makes the check
 * look at it from then on. One fresh participant per way. */
class ParticipantEndpointIgnoreTest : public ParticipantEndpointTest,
                                      public ::testing::WithParamInterface<int> {};

TEST_P(ParticipantEndpointIgnoreTest, EveryWayOfIgnoringIsSeenByTheCheck)
{
    const MIGRtpsGuid endpoint = {7, 8, 9, 0x102};
    // sibling shares the prefix of endpoint and differs in object id; stranger has the same object
    // id under another hostId. Between them they show whether a whole participant or a single
    // endpoint is ignored, and that the prefix counts.
    const MIGRtpsGuid sibling = {7, 8, 9, 0x202};
    const MIGRtpsGuid prefix = {7, 8, 9, 0};
    const MIGRtpsGuid stranger = {70, 8, 9, 0x102};
    // Asked before anything is ignored, so each later answer of 1 also shows that the earlier
    // quick answer of 0 was not kept.
    for (const MIGRtpsGuid &g : {endpoint, sibling, stranger}) {
        EXPECT_EQ(0, PRESParticipant_isEndpointIgnored(participant, &g, worker));
    }
    switch (GetParam()) {
    case 0:
        ASSERT_TRUE(PRESParticipant_assertEntityToIgnoreTable(participant, &endpoint, worker));
        break;
    case 1:
        ASSERT_TRUE(PRESParticipant_ignoreRemoteEndpoint(participant, 1, &endpoint, worker));
        break;
    default:
        ASSERT_TRUE(PRESParticipant_ignoreRemoteParticipant(participant, &prefix, worker));
        break;
    }
    // Only ignoring by prefix covers the sibling. The other two ways name one endpoint, so for
    // them the sibling still answers 0.
    const bool wholeParticipant = GetParam() == 2;
    EXPECT_EQ(1, PRESParticipant_isEndpointIgnored(participant, &endpoint, worker));
    EXPECT_EQ(wholeParticipant ? 1 : 0,
              PRESParticipant_isEndpointIgnored(participant, &sibling, worker));
    EXPECT_EQ(0, PRESParticipant_isEndpointIgnored(participant, &stranger, worker));
}

std::string ignoreWayName(const ::testing::TestParamInfo<int> &info)
{
    // Indexed by the parameter, so the order has to match the cases of the switch above, and a new
    // value in the instantiation needs a name here.
    static const char *const names[] = {"TableAssert", "Endpoint", "Participant"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Ways, ParticipantEndpointIgnoreTest, ::testing::Values(0, 1, 2),
                         ignoreWayName);

}  // namespace
