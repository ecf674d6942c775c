/* A local topic's QoS, listener and inconsistent-topic status, and the
 * lookups through a topic's reference, on a passive participant whose
 * events this thread fires. */
#include "presentation/ParticipantTopic.h"

#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTestSupport.h"
#include "presentation/ParticipantType.h"
#include "reliability/PassiveFacade.h"

#include "ParticipantFixture.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_notes;

void onTopicHeard(PRESTopicListener *, PRESTopic *, const PRESInconsistentTopicStatus *status,
                  REDAWorker *)
{
    g_notes.push_back("topic " + std::to_string(status->totalCount) + "/" +
                      std::to_string(status->totalCountChange));
}

void onParticipantHeard(PRESParticipantListener *, PRESTopic *, const void *status, REDAWorker *)
{
    const PRESInconsistentTopicStatus *s = static_cast<const PRESInconsistentTopicStatus *>(status);
    g_notes.push_back("participant " + std::to_string(s->totalCount) + "/" +
                      std::to_string(s->totalCountChange));
}

int onTopicDataChange(PRESService *, const REDAWeakReference *, const PRESSequenceOctet *data,
                      REDAWorker *)
{
    g_notes.push_back("notify " + std::string(reinterpret_cast<const char *>(data->octets),
                                              data->length));
    return 1;
}

class ParticipantTopicQosTest : public ParticipantFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};

    void SetUp() override
    {
        ParticipantFixture::SetUp();
        g_notes.clear();
        createParticipant();
        const PRESTypePlugin p = plainPlugin();
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &p, "T", nullptr, worker));
        service.base.notifyOfTopicDataChange =
            reinterpret_cast<PRESServiceUntypedSlot>(onTopicDataChange);
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
        topicListener.onInconsistentTopic = onTopicHeard;
        participantListener.onInconsistentTopic = onParticipantHeard;
    }

    void shutdownLayers() override
    {
        if (participant != nullptr) {
            for (PRESTopic *t : topics) {
                EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
            }
            EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
            EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
        }
        ParticipantFixture::shutdownLayers();
    }

    PRESTopic *create(const char *name, const PRESTopicProperty *property = nullptr,
                      uint32_t kind = PRES_TOPIC_KIND_USER, PRESTopicListener *listener = nullptr,
                      uint32_t mask = 0)
    {
        PRESTopic *t = PRESParticipant_createTopic(participant, nullptr, nullptr, name, "T", kind,
                                                   property, listener, mask, worker);
        if (t != nullptr) topics.push_back(t);
        return t;
    }

    PRESTopic *enabled(const char *name, uint32_t kind = PRES_TOPIC_KIND_USER,
                       PRESTopicListener *listener = nullptr, uint32_t mask = 0)
    {
        PRESTopic *t = create(name, nullptr, kind, listener, mask);
        EXPECT_NE(nullptr, t);
        if (t != nullptr) {
            EXPECT_TRUE(PRESTopic_enable(t, nullptr, worker));
        }
        return t;
    }

    int32_t topicDataBuffersInUse()
    {
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(participant->localTopicTopicDataFastBufferPool, &info);
        return info.inUseCount;
    }

    void fireEvents()
    {
        COMMENDPassiveFacade_fireEvent(reinterpret_cast<COMMENDPassiveFacade *>(participant->facade),
                                       worker);
    }

    static PRESSequenceOctet octets(const char *text)
    {
        PRESSequenceOctet s = {static_cast<uint32_t>(std::strlen(text)),
                               static_cast<uint32_t>(std::strlen(text)),
                               reinterpret_cast<uint8_t *>(const_cast<char *>(text))};
        return s;
    }

    RecordingService service{"pub"};
    PRESTopicListener topicListener = {};
    PRESParticipantListener participantListener = {};
    std::vector<PRESTopic *> topics;
};

TEST_F(ParticipantTopicQosTest, DefaultPropertyAndReadsIntoTheCallersBuffer)
{
    PRESTopic *plain = create("Plain");
    ASSERT_NE(nullptr, plain);
    uint8_t buffer[16] = {};
    PRESTopicProperty got;
    std::memset(&got, 0x5a, sizeof got);
    got.topicData = {sizeof buffer, 0, buffer};
    ASSERT_TRUE(PRESTopic_getProperty(plain, &got, worker));
    const PRESTopicProperty defaults = PRESTopicProperty_default();
    EXPECT_EQ(0, std::memcmp(&defaults, &got, offsetof(PRESTopicProperty, topicData)));
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, got.deadline.sec);
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, got.lifespan.sec);
    EXPECT_EQ(0, got.latencyBudget.sec);
    EXPECT_EQ(1, got.reliability.kind);
    EXPECT_EQ(1, got.history.depth);
    EXPECT_EQ(0u, got.topicData.length);
    EXPECT_EQ(buffer, got.topicData.octets) << "the caller's header is kept";

    PRESTopicProperty given = PRESTopicProperty_default();
    given.durability.kind = 1;
    given.topicData = octets("abc");
    PRESTopic *withData = create("Data", &given);
    ASSERT_NE(nullptr, withData);
    EXPECT_EQ(1, topicDataBuffersInUse());
    REDAWeakReference wr = *PRESTopic_getSelfWR(withData);
    ASSERT_TRUE(PRESParticipant_getPropertyFromLocalTopic(participant, &got, &wr, worker));
    EXPECT_EQ(1, got.durability.kind);
    ASSERT_EQ(3u, got.topicData.length);
    EXPECT_EQ(0, std::memcmp("abc", buffer, 3));

    PRESTopicProperty noBuffer = PRESTopicProperty_default();
    noBuffer.topicData = {0, 0, nullptr};
    ASSERT_TRUE(PRESTopic_getProperty(withData, &noBuffer, worker));
    EXPECT_EQ(nullptr, noBuffer.topicData.octets) << "no buffer: no topic data";
    EXPECT_EQ(1, noBuffer.durability.kind);

    uint8_t small[2];
    PRESTopicProperty tooSmall = PRESTopicProperty_default();
    tooSmall.topicData = {sizeof small, 0, small};
    LogCapture log;
    EXPECT_FALSE(PRESTopic_getProperty(withData, &tooSmall, worker));
    EXPECT_TRUE(log.contains("!copy sequence for localTopic"));
}

TEST_F(ParticipantTopicQosTest, SetPropertyKeepsImmutableMembersOfAnEnabledTopic)
{
    PRESTopic *t = create("A");
    ASSERT_NE(nullptr, t);
    PRESTopicProperty p = PRESTopicProperty_default();
    p.durability.kind = 2;
    p.topicData = octets("one");
    int reason = 0;
    ASSERT_TRUE(PRESTopic_setProperty(t, &reason, &p, worker)) << "created: every member";
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_TRUE(g_notes.empty()) << "a created topic's data change is not told";
    ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));

    struct Case {
        const char *name;
        void (*change)(PRESTopicProperty &);
        bool accepted;
    };
    const Case cases[] = {
        {"durability", [](PRESTopicProperty &q) { q.durability.kind = 3; }, false},
        {"reliability", [](PRESTopicProperty &q) { q.reliability.kind = 2; }, false},
        {"history depth", [](PRESTopicProperty &q) { q.history.depth = 9; }, false},
        {"durability service", [](PRESTopicProperty &q) { q.durabilityService.history.depth = 4; },
         false},
        {"vendor specific", [](PRESTopicProperty &q) { q.vendorSpecificEntity = 1; }, false},
        {"deadline", [](PRESTopicProperty &q) { q.deadline = {5, 0}; }, true},
        {"latency budget", [](PRESTopicProperty &q) { q.latencyBudget = {0, 7}; }, true},
        {"transport priority", [](PRESTopicProperty &q) { q.transportPriority = 12; }, true},
        {"lifespan", [](PRESTopicProperty &q) { q.lifespan = {30, 0}; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESTopicProperty before = PRESTopicProperty_default();
        before.topicData = {0, 0, nullptr};
        ASSERT_TRUE(PRESTopic_getProperty(t, &before, worker));
        PRESTopicProperty change = before;
        change.topicData = octets("one");
        c.change(change);
        reason = 0;
        EXPECT_EQ(c.accepted ? 1 : 0, PRESTopic_setProperty(t, &reason, &change, worker));
        EXPECT_EQ(c.accepted ? PRES_RETCODE_OK : PRES_RETCODE_IMMUTABLE_POLICY, reason);
        PRESTopicProperty after = PRESTopicProperty_default();
        after.topicData = {0, 0, nullptr};
        ASSERT_TRUE(PRESTopic_getProperty(t, &after, worker));
        const PRESTopicProperty &expected = c.accepted ? change : before;
        EXPECT_EQ(0, std::memcmp(&expected, &after, offsetof(PRESTopicProperty, topicData)));
    }
    EXPECT_TRUE(g_notes.empty()) << "topic data unchanged throughout";

    /* Changed topic data of the enabled topic is told; length 0 gives the
     * buffer back to the pool. */
    PRESTopicProperty q = PRESTopicProperty_default();
    q.topicData = {0, 0, nullptr};
    ASSERT_TRUE(PRESTopic_getProperty(t, &q, worker));
    q.topicData = octets("two!");
    ASSERT_TRUE(PRESTopic_setProperty(t, nullptr, &q, worker));
    EXPECT_EQ(std::vector<std::string>{"notify two!"}, g_notes);
    EXPECT_EQ(1, topicDataBuffersInUse());
    q.topicData = {0, 0, nullptr};
    ASSERT_TRUE(PRESTopic_setProperty(t, nullptr, &q, worker));
    EXPECT_EQ(0, topicDataBuffersInUse());
    EXPECT_EQ(2u, g_notes.size());
    EXPECT_EQ("notify ", g_notes.back());
}

TEST_F(ParticipantTopicQosTest, InconsistentCountsAndTheirStatus)
{
    PRESTopic *created = create("Created");
    PRESTopic *t = enabled("A");
    ASSERT_TRUE(created != nullptr && t != nullptr);
    REDAWeakReference wr = *PRESTopic_getSelfWR(t);
    REDAWeakReference createdWR = *PRESTopic_getSelfWR(created);
    EXPECT_FALSE(PRESParticipant_incrementInconsistentTopicCount(participant, &createdWR, worker));
    EXPECT_EQ(0u, PRESTopic_getStatusChanges(t, worker));

    ASSERT_TRUE(PRESParticipant_incrementInconsistentTopicCount(participant, &wr, worker));
    ASSERT_TRUE(PRESParticipant_incrementInconsistentTopicCount(participant, &wr, worker));
    EXPECT_EQ(PRES_STATUS_INCONSISTENT_TOPIC, PRESTopic_getStatusChanges(t, worker));
    EXPECT_EQ(1, t->statusCondition.base.triggerValue) << "no listener: the condition is set";

    PRESInconsistentTopicStatus s = {};
    ASSERT_TRUE(PRESTopic_getInconsistentTopicStatus(t, &s, 0, worker));
    EXPECT_EQ(2, s.totalCount);
    EXPECT_EQ(2, s.totalCountChange);
    ASSERT_TRUE(PRESTopic_getInconsistentTopicStatus(t, &s, 1, worker));
    EXPECT_EQ(2, s.totalCountChange) << "read before the clear";
    ASSERT_TRUE(PRESTopic_getInconsistentTopicStatus(t, &s, 0, worker));
    EXPECT_EQ(2, s.totalCount);
    EXPECT_EQ(0, s.totalCountChange);
    EXPECT_EQ(0, t->statusCondition.base.triggerValue) << "cleared with the change";
    EXPECT_EQ(0u, PRESTopic_getStatusChanges(t, worker));

    const PRESInconsistentTopicStatus set = {7, 3};
    EXPECT_TRUE(PRESTopic_setInconsistentTopicStatus(t, nullptr, &set, worker));
    ASSERT_TRUE(PRESTopic_getInconsistentTopicStatus(t, &s, 0, worker));
    EXPECT_EQ(7, s.totalCount);
    EXPECT_EQ(3, s.totalCountChange);
    LogCapture log;
    EXPECT_FALSE(PRESTopic_setInconsistentTopicStatus(created, nullptr, &set, worker));
    EXPECT_TRUE(log.contains("localTopic not enabled"));
}

TEST_F(ParticipantTopicQosTest, ListenersHearThroughTheEventOrInTheCaller)
{
    PRESParticipantTestSupport_setState(participant, PRES_PARTICIPANT_STATE_ENABLED);
    ASSERT_TRUE(PRESParticipant_setListener(participant, &participantListener, 0x1, worker));
    fireEvents();
    PRESTopic *own = enabled("Own", PRES_TOPIC_KIND_USER, &topicListener, 0x1);
    PRESTopic *other = enabled("Other");
    PRESTopic *builtin = enabled("Builtin", PRES_TOPIC_KIND_BUILTIN_STANDARD);
    ASSERT_TRUE(own != nullptr && other != nullptr && builtin != nullptr);
    for (PRESTopic *t : {own, other, builtin}) {
        ASSERT_TRUE(PRESParticipant_incrementInconsistentTopicCount(participant,
                                                                    PRESTopic_getSelfWR(t), worker));
    }
    EXPECT_TRUE(g_notes.empty()) << "posted, not called";
    EXPECT_EQ(1, builtin->statusCondition.base.triggerValue) << "builtin: only the condition";
    fireEvents();
    EXPECT_EQ((std::vector<std::string>{"topic 1/1", "participant 1/1"}), g_notes);
    EXPECT_EQ(0u, PRESTopic_getStatusChanges(own, worker));
    EXPECT_EQ(PRES_STATUS_INCONSISTENT_TOPIC, PRESTopic_getStatusChanges(builtin, worker));

    /* setListener with changes pending delivers them through the event. */
    g_notes.clear();
    ASSERT_TRUE(PRESTopic_setListener(builtin, nullptr, &topicListener, 0x1, worker));
    EXPECT_EQ(&topicListener, PRESTopic_getListener(builtin, worker));
    fireEvents();
    EXPECT_EQ(std::vector<std::string>{"topic 1/1"}, g_notes);

    /* callListener runs the delivery here and now. */
    g_notes.clear();
    const PRESInconsistentTopicStatus pending = {4, 2};
    ASSERT_TRUE(PRESTopic_setInconsistentTopicStatus(other, nullptr, &pending, worker));
    EXPECT_TRUE(PRESTopic_callListener(other, nullptr, 0x2, worker));
    EXPECT_TRUE(g_notes.empty()) << "no bit 0x1: nothing";
    EXPECT_TRUE(PRESTopic_callListener(other, nullptr, 0x1, worker));
    EXPECT_EQ(std::vector<std::string>{"participant 4/2"}, g_notes);

    PRESTopic *created = create("Created");
    ASSERT_NE(nullptr, created);
    LogCapture log;
    EXPECT_FALSE(PRESTopic_callListener(created, nullptr, 0x1, worker));
    EXPECT_TRUE(log.contains("localTopic already destroyed"));
    PRESParticipantTestSupport_setState(participant, PRES_PARTICIPANT_STATE_CREATED);
}

TEST_F(ParticipantTopicQosTest, LookupsThroughTheTopicsReference)
{
    PRESTopic *t = enabled("Lookup");
    ASSERT_NE(nullptr, t);
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupLocalTopicWR(participant, &wr, "Lookup", worker));
    EXPECT_EQ(0, REDAWeakReference_compare(&wr, PRESTopic_getSelfWR(t)));
    EXPECT_STREQ("Lookup", PRESTopic_getTopicNameFromWR(&wr, participant, worker));

    PRESLocalTypeRO ro;
    ASSERT_TRUE(PRESTopic_getLocalTypeRO(&wr, &ro, participant, worker));
    EXPECT_EQ(PRES_TYPEPLUGIN_KIND_C, ro.typePlugin.kindAndVersion.kind);
    int32_t filter = 7;
    ASSERT_TRUE(PRESTopic_typeRequiresFilterOnSerialized(&wr, &filter, participant, worker));
    EXPECT_EQ(ro.requiresFilterOnSerialized, filter);
    REDAWeakReference typeObject = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESTopic_getTypeObjectWR(&wr, &typeObject, participant, worker));
    EXPECT_EQ(0, REDAWeakReference_compare(&ro.typeObjectWR, &typeObject));

    DDS_InstanceHandle_t handle;
    std::memset(&handle, 0, sizeof handle);
    PRESTopic_getInstanceHandle(t, &handle);
    MIGRtpsGuid g;
    PRESTopic_getGuid(t, &g);
    const uint8_t expected[16] = {0x01, 0x02, 0x03, 0x04, 0x0a, 0x0b, 0x0c, 0x0d, 0, 0, 0, 0x11,
                                  static_cast<uint8_t>(g.objectId >> 24),
                                  static_cast<uint8_t>(g.objectId >> 16),
                                  static_cast<uint8_t>(g.objectId >> 8),
                                  static_cast<uint8_t>(g.objectId)};
    EXPECT_EQ(0, std::memcmp(expected, handle.keyHash, 16));
    EXPECT_EQ(16, handle.length);
    EXPECT_EQ(1, handle.isValid);

    REDAWeakReference none = *PRESTopic_getSelfWR(t);
    EXPECT_FALSE(PRESParticipant_lookupLocalTopicWR(participant, &none, "Missing", worker));
    EXPECT_EQ(nullptr, none.manager);
    EXPECT_EQ(-1, none.index);
    EXPECT_EQ(0, none.epoch);

    /* A destroyed topic's reference reaches nothing. */
    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
    topics.clear();
    LogCapture log;
    EXPECT_EQ(nullptr, PRESTopic_getTopicNameFromWR(&wr, participant, worker));
    EXPECT_FALSE(PRESTopic_getLocalTypeRO(&wr, &ro, participant, worker));
    EXPECT_FALSE(PRESParticipant_getPropertyFromLocalTopic(participant, nullptr, &wr, worker));
}

TEST_F(ParticipantTopicQosTest, AllocationFailureSweepOverCreationWithTopicData)
{
    PRESTopicProperty given = PRESTopicProperty_default();
    given.topicData = octets("payload");
    for (jixtest::AllocationFailureSweep sweep("createTopic with topic data"); sweep.next();) {
        LogCapture log;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        PRESTopic *t = PRESParticipant_createTopic(participant, nullptr, nullptr, "Swept", "T",
                                                   PRES_TOPIC_KIND_USER, &given, nullptr, 0,
                                                   worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (t != nullptr) {
            EXPECT_TRUE(complete) << sweep.step();
            EXPECT_EQ(1, topicDataBuffersInUse()) << sweep.step();
            EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
        } else {
            /* the record's memory (and so its buffer) goes when the table
             * reclaims it; a failed creation gave the buffer back */
            EXPECT_EQ(0, topicDataBuffersInUse()) << sweep.step();
        }
        EXPECT_EQ(-1, stringCount("Swept")) << sweep.step();
    }
    int fail = 0;
    EXPECT_TRUE(PRESParticipant_unregisterType(participant, &fail, "T", worker))
        << "the type's topic count is back to 0";
}

}  // namespace

/* Topic data the pool's buffers cannot hold refuse the whole change: no
 * other member is taken, no buffer is kept and nobody is told; the same
 * change with data that fit is taken. A created topic's change once took
 * every member before the data failed, and kept an empty buffer. */
TEST_F(ParticipantTopicQosTest, TopicDataTooLongRefuseTheWholeChange)
{
    PRESTopic *t = create("A");
    ASSERT_NE(nullptr, t);
    static uint8_t tooLong[257]; /* the pool's buffers take 256 */
    for (const bool enable : {false, true}) {
        SCOPED_TRACE(enable ? "enabled" : "created");
        if (enable) {
            ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
        }
        PRESTopicProperty before = PRESTopicProperty_default();
        before.topicData = {0, 0, nullptr};
        ASSERT_TRUE(PRESTopic_getProperty(t, &before, worker));
        const int32_t buffers = topicDataBuffersInUse();
        PRESTopicProperty change = before;
        change.deadline = {enable ? 7 : 5, 0};
        change.lifespan = {9, 0};
        if (!enable) change.durability.kind = 2;
        change.topicData = {sizeof tooLong, sizeof tooLong, tooLong};
        int reason = 0;
        {
            LogCapture log;
            EXPECT_FALSE(PRESTopic_setProperty(t, &reason, &change, worker));
            EXPECT_TRUE(log.contains("!copy sequence for localTopic")) << log.text();
        }
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        PRESTopicProperty after = PRESTopicProperty_default();
        after.topicData = {0, 0, nullptr};
        ASSERT_TRUE(PRESTopic_getProperty(t, &after, worker));
        EXPECT_EQ(0, std::memcmp(&before, &after, offsetof(PRESTopicProperty, topicData)));
        EXPECT_EQ(before.topicData.length, after.topicData.length);
        EXPECT_EQ(buffers, topicDataBuffersInUse());
        EXPECT_TRUE(g_notes.empty());

        change.topicData = octets(enable ? "fits too" : "fits");
        ASSERT_TRUE(PRESTopic_setProperty(t, &reason, &change, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        ASSERT_TRUE(PRESTopic_getProperty(t, &after, worker));
        EXPECT_EQ(0, std::memcmp(&change, &after, offsetof(PRESTopicProperty, topicData)));
        EXPECT_EQ(1, topicDataBuffersInUse());
        if (!enable) {
            EXPECT_TRUE(g_notes.empty()) << "a created topic's data change is not told";
        } else {
            EXPECT_EQ(std::vector<std::string>{"notify fits too"}, g_notes);
        }
    }
}
