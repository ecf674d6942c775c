/* A publisher's or subscriber's new group data or partition and a topic's
 * new topic data, on a real participant and service whose endpoints are
 * enabled by the service's own enabling (the linking tests' fixtures):
 * which endpoints the configuration listener's change slot hears of
 * (each enabled one once, disabled and builtin-topic ones never), which
 * get a modify event (a partition change of a writer or reader matched
 * through discovery), where the partition goes, and that an endpoint the
 * service's own remote tables hold is entered there again with its new
 * announcement. The events are
 * caught by a recording generator in place of the facade's. */
#include "PsServiceLinkReaderFixture.h"
#include "PsServiceLinkWriterFixture.h"
#include "RecordingEventGenerator.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServicePropertyAccess.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/ParticipantEndpoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* The configuration listener of discovery, counting what it is told. */
struct CountingListener {
    PRESLocalEndpointConfigListener base;
    struct Change {
        MIGRtpsGuid guid;
        std::string topicName;
        std::string typeName;
        std::string partition; /* the announced list; "-" when none */
    };
    bool writers = true;
    std::vector<Change> changes;
    int enabled = 0;

    CountingListener()
    {
        base = {};
        base.onAfterLocalEndpointEnabled = onEnabled;
        base.onAfterLocalEndpointPropertyChanged = onChanged;
        base.listenerData = this;
    }
    static void onEnabled(PRESLocalEndpointConfigListener *l, const MIGRtpsGuid *,
                          const PRESLocalEndpointConfigProperty *, REDAWorker *)
    {
        ++static_cast<CountingListener *>(l->listenerData)->enabled;
    }
    static void onChanged(PRESLocalEndpointConfigListener *l, const MIGRtpsGuid *guid,
                          const PRESLocalEndpointConfigProperty *p, REDAWorker *)
    {
        auto *self = static_cast<CountingListener *>(l->listenerData);
        Change c = {*guid, "", "", "-"};
        if (p != nullptr && p->property != nullptr) {
            const PRESPartitionQosPolicy &announced =
                self->writers ? static_cast<const PRESPsServiceWriterProperty *>(p->property)->partition
                              : static_cast<const PRESPsServiceReaderProperty *>(p->property)->partition;
            if (announced.buffer != nullptr) c.partition.assign(announced.buffer, announced.length);
            const char *topic = self->writers
                                    ? static_cast<const PRESPsServiceWriterProperty *>(p->property)->topicName
                                    : static_cast<const PRESPsServiceReaderProperty *>(p->property)->topicName;
            const char *type = self->writers
                                   ? static_cast<const PRESPsServiceWriterProperty *>(p->property)->typeName
                                   : static_cast<const PRESPsServiceReaderProperty *>(p->property)->typeName;
            c.topicName = topic != nullptr ? topic : "";
            c.typeName = type != nullptr ? type : "";
        }
        self->changes.push_back(c);
    }
    std::vector<uint32_t> changedOids() const
    {
        std::vector<uint32_t> out;
        for (const Change &c : changes) out.push_back(c.guid.objectId);
        return out;
    }
};

/* The modify events among the recorded posts: each record's object id. */
std::vector<REDAWeakReference> modifyPosts(const RecordingEventGenerator &g, PRESPsService *s)
{
    std::vector<REDAWeakReference> out;
    for (const auto &post : g.posts) {
        if (post.listener != &s->eventListeners.modifyLocalEndpointInMatchingTable.listener) continue;
        PRESPsServiceEndpointEventStorage e;
        std::memcpy(&e, post.storage.data(), sizeof e);
        EXPECT_EQ(0, post.time.sec);
        EXPECT_EQ(0u, post.time.frac);
        out.push_back(e.record);
    }
    return out;
}

bool sameRecord(const REDAWeakReference &a, const REDAWeakReference &b)
{
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

PRESPartitionQosPolicy policyOf(char *text)
{
    return {static_cast<uint32_t>(std::strlen(text) + 1), static_cast<uint32_t>(std::strlen(text)),
            text};
}

class PsServiceGroupChangeWriterTest : public linkwriter::PsServiceLinkWriterFixture {
protected:
    PsServiceGroupChangeWriterTest() { partitionKeySize = 64; }

    void SetUp() override
    {
        PsServiceLinkWriterFixture::SetUp();
        service->localEndpointConfigListener = &listener.base;
    }
    void TearDown() override
    {
        if (service != nullptr) service->localEndpointConfigListener = nullptr;
        PsServiceLinkWriterFixture::TearDown();
    }

    /* Writers 0x80000003 (topic A, matched through discovery),
     * 0x80000103 (A), 0x80000203 (A, disabled) and 0x80000303 (B). */
    void makeWriters()
    {
        makeWriter(0x80000003, true, 0);
        makeWriter(0x80000103, false, 0);
        makeWriter(0x80000203, false, 0);
        makeWriter(0x80000303, true, 1);
        for (size_t i = 0; i < writers.size(); ++i) {
            withWriter(writers[i], [i](PRESPsServiceWriterRW *w) {
                if (i == 0) {
                    w->qos.flags |= PRES_PS_ENDPOINT_FLAG_STATEFUL;
                    w->selfAsserted = 1; /* as creation makes a user writer */
                } else {
                    w->qos.flags &= ~PRES_PS_ENDPOINT_FLAG_STATEFUL;
                }
            });
        }
        withWriter(writers[2], [](PRESPsServiceWriterRW *w) {
            w->writer.state = PRES_PS_ENTITY_STATE_CREATED;
        });
        listener.changes.clear();
        listener.enabled = 0;
    }

    int notifyGroup(const PRESSequenceOctet *data, const PRESPartitionQosPolicy *partition,
                    int changed)
    {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        RecordingEventGeneratorInstalled installed(service->facade, &events);
        const int ok = PRESPsService_notifyOfGroupDataOrPartitionChange(
            service, reinterpret_cast<PRESGroup *>(&group()->group), data, partition, changed,
            worker);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        return ok;
    }

    /* The publisher's partition as text ("" without a record). */
    std::string groupPartition()
    {
        char buffer[64] = {};
        PRESPartitionQosPolicy p = {sizeof buffer, 0, buffer};
        const REDAWeakReference reference = group()->common.partition;
        EXPECT_TRUE(PRESPsService_copyPartitionToProperty(service, &p, &reference, worker));
        return std::string(buffer, p.length);
    }

    /* The partition of the service's remote writer oid of this
     * participant, or "-" when the remote table has none. */
    std::string remotePartition(uint32_t oid)
    {
        PRESPsServiceRemoteWriterPropertyCopy copy;
        std::memset(&copy, 0, sizeof copy);
        char buffer[2 * PRES_PS_SERVICE_PARTITION_KEY_MAX] = {};
        copy.property.partitionQosPolicy = {sizeof buffer, 0, buffer};
        const MIGRtpsGuid guid = guidOf(oid);
        int reason = 0;
        LogCapture quiet;
        if (!PRESPsService_getRemoteWriterProperty(service, &reason, &copy, nullptr, &guid,
                                                   worker)) {
            return "-";
        }
        PRESPsService_returnRemoteWriterProperty(service, &copy, worker);
        return std::string(buffer, copy.property.partitionQosPolicy.length);
    }

    CountingListener listener;
    RecordingEventGenerator events;
};

TEST_F(PsServiceGroupChangeWriterTest, GroupDataAnnouncesEachEnabledWriterOnceWithoutRematch)
{
    makeWriters();
    uint8_t octets[3] = {1, 2, 3};
    const PRESSequenceOctet data = {3, 3, octets};
    LogCapture log;
    ASSERT_EQ(1, notifyGroup(&data, nullptr, 0)) << log.text();
    EXPECT_EQ((std::vector<uint32_t>{0x80000003, 0x80000103, 0x80000303}), listener.changedOids());
    ASSERT_EQ(3u, listener.changes.size());
    EXPECT_EQ("A", listener.changes[0].topicName);
    EXPECT_EQ("B", listener.changes[2].topicName);
    EXPECT_TRUE(modifyPosts(events, service).empty());
    EXPECT_EQ(0, listener.enabled);
    EXPECT_EQ("", groupPartition());
    EXPECT_FALSE(log.contains("!")) << log.text();
}

TEST_F(PsServiceGroupChangeWriterTest, APartitionChangeMovesTheGroupsPartitionAndRematchesOnce)
{
    makeWriters();
    char text[] = "p1,p2";
    const PRESPartitionQosPolicy partition = policyOf(text);
    LogCapture log;
    ASSERT_EQ(1, notifyGroup(nullptr, &partition, 1)) << log.text();
    EXPECT_EQ("p1,p2", groupPartition());
    EXPECT_EQ((std::vector<uint32_t>{0x80000003, 0x80000103, 0x80000303}), listener.changedOids());
    /* only the writer matched through discovery is evaluated again */
    const std::vector<REDAWeakReference> posts = modifyPosts(events, service);
    ASSERT_EQ(1u, posts.size());
    EXPECT_TRUE(sameRecord(writers[0], posts[0]));
    /* and only it is entered in the service's own remote table, with the
     * partition it now announces */
    EXPECT_EQ("p1,p2", remotePartition(0x80000003));
    EXPECT_EQ("-", remotePartition(0x80000103));

    /* back to the default partition: the group's reference goes */
    listener.changes.clear();
    events.posts.clear();
    const PRESPartitionQosPolicy none = {0, 0, nullptr};
    ASSERT_EQ(1, notifyGroup(nullptr, &none, 1)) << log.text();
    EXPECT_TRUE(PRESPsService_isPartitionReferenceAbsent(&group()->common.partition));
    EXPECT_EQ(3u, listener.changes.size());
    EXPECT_EQ(1u, modifyPosts(events, service).size());
    EXPECT_EQ("", remotePartition(0x80000003));
    EXPECT_FALSE(log.contains("!")) << log.text();
}

TEST_F(PsServiceGroupChangeWriterTest, AGroupOfAnotherKindOrWithoutListenerChangesNothing)
{
    makeWriters();
    /* no listener: the modify events still go out */
    service->localEndpointConfigListener = nullptr;
    char text[] = "q";
    const PRESPartitionQosPolicy partition = policyOf(text);
    LogCapture log;
    ASSERT_EQ(1, notifyGroup(nullptr, &partition, 1)) << log.text();
    EXPECT_EQ(1u, modifyPosts(events, service).size());
    EXPECT_EQ("q", groupPartition());
    service->localEndpointConfigListener = &listener.base;

    /* a group handle of neither kind: nothing visited */
    events.posts.clear();
    PRESPsWriterGroup other = group()->group;
    other.guid.objectId = 0x000001c1u;
    EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
    EXPECT_EQ(1, PRESPsService_notifyOfGroupDataOrPartitionChange(
                     service, reinterpret_cast<PRESGroup *>(&other), nullptr, &partition, 1,
                     worker));
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_TRUE(events.posts.empty());
}

TEST_F(PsServiceGroupChangeWriterTest, TopicDataAnnouncesOnlyTheTopicsEnabledWriters)
{
    makeWriters();
    REDAWeakReference topicA = REDA_WEAK_REFERENCE_INVALID;
    withWriter(writers[0], [&](PRESPsServiceWriterRW *w) { topicA = w->enabled.topicType; });
    uint8_t octets[2] = {9, 9};
    const PRESSequenceOctet data = {2, 2, octets};
    LogCapture log;
    EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
    {
        RecordingEventGeneratorInstalled installed(service->facade, &events);
        /* with names: they are announced */
        EXPECT_EQ(1, PRESPsService_notifyOfTopicDataChangeWithStrings(service, &topicA, &data, "T2",
                                                                      "A2", worker));
        ASSERT_EQ((std::vector<uint32_t>{0x80000003, 0x80000103}), listener.changedOids());
        EXPECT_EQ("A2", listener.changes[0].topicName);
        EXPECT_EQ("T2", listener.changes[0].typeName);
        /* through the service's slot, as the participant calls it: the
         * writers' own names */
        listener.changes.clear();
        auto slot = reinterpret_cast<PRESServiceNotifyOfTopicDataChangeFunction>(
            service->base.notifyOfTopicDataChange);
        EXPECT_EQ(1, slot(&service->base, &topicA, &data, worker));
        ASSERT_EQ((std::vector<uint32_t>{0x80000003, 0x80000103}), listener.changedOids());
        EXPECT_EQ("A", listener.changes[1].topicName);
        EXPECT_EQ("T", listener.changes[1].typeName);
    }
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    EXPECT_TRUE(modifyPosts(events, service).empty());
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* The writers of a publisher at the largest partition key size. */
class PsServiceGroupChangeLongPartitionTest : public PsServiceGroupChangeWriterTest {
protected:
    PsServiceGroupChangeLongPartitionTest() { partitionKeySize = PRES_PS_SERVICE_PARTITION_KEY_MAX; }
};

/* The names n0,n1,... and a last one of x, exactly length characters
 * (length above 6). */
std::string namesOfLength(size_t length)
{
    std::string list;
    for (int i = 0; list.size() + 6 < length; ++i) {
        list += (list.empty() ? "n" : ",n") + std::to_string(i);
    }
    list += ",";
    list.resize(length, 'x');
    return list;
}

/* A partition list the publisher takes through its property is one its
 * writers announce: lists of up to one character less than the key size
 * (one name or several) are taken and every enabled writer announces the
 * whole list; a list as long as the key is refused, and the publisher
 * keeps, and its writers announce, nothing new. */
TEST_F(PsServiceGroupChangeLongPartitionTest, EveryListTakenIsAnnouncedWhole)
{
    makeWriters();
    const size_t key = static_cast<size_t>(PRES_PS_SERVICE_PARTITION_KEY_MAX);
    struct Case {
        const char *name;
        std::string list;
        bool taken;
    } cases[] = {
        {"one name, key - 2", std::string(key - 2, 'a'), true},
        {"one name, key - 1", std::string(key - 1, 'b'), true},
        {"one name, key", std::string(key, 'c'), false},
        {"several names, key - 2", namesOfLength(key - 2), true},
        {"several names, key - 1", namesOfLength(key - 1), true},
        {"several names, key", namesOfLength(key), false},
    };
    PRESGroup *publisher = reinterpret_cast<PRESGroup *>(&group()->group);
    std::string current;
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[2 * PRES_PS_SERVICE_PARTITION_KEY_MAX] = {};
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        p.partition = {sizeof out, 0, out};
        ASSERT_EQ(1, PRESPsService_getGroupProperty(&service->base, &p, publisher, worker));
        std::vector<char> text(c.list.begin(), c.list.end());
        text.push_back('\0');
        p.partition = policyOf(text.data());
        listener.changes.clear();
        LogCapture log;
        int reason = 0;
        int set = 0;
        {
            RecordingEventGeneratorInstalled installed(service->facade, &events);
            set = PRESPsService_setGroupProperty(&service->base, &reason, publisher, &p, worker);
        }
        EXPECT_EQ(c.taken ? 1 : 0, set) << log.text();
        if (c.taken) {
            current = c.list;
            EXPECT_EQ((std::vector<uint32_t>{0x80000003, 0x80000103, 0x80000303}),
                      listener.changedOids());
            for (const CountingListener::Change &announced : listener.changes) {
                EXPECT_EQ(current, announced.partition) << announced.guid.objectId;
            }
            /* and the writer matched through discovery is entered in the
             * service's own remote table with the whole list */
            EXPECT_EQ(current, remotePartition(0x80000003));
            EXPECT_FALSE(log.contains("!")) << log.text();
        } else {
            EXPECT_TRUE(listener.changes.empty());
        }
        PRESPsServiceGroupProperty back = *PRESPsServiceGroupProperty_getDefault();
        std::memset(out, 0, sizeof out);
        back.partition = {sizeof out, 0, out};
        ASSERT_EQ(1, PRESPsService_getGroupProperty(&service->base, &back, publisher, worker));
        EXPECT_EQ(current, std::string(out, back.partition.length));
    }
}

class PsServiceGroupChangeReaderTest : public linkreader::PsServiceLinkReaderFixture {
protected:
    PsServiceGroupChangeReaderTest() { partitionKeySize = 64; }

    void SetUp() override
    {
        PsServiceLinkReaderFixture::SetUp();
        listener.writers = false;
        service->localEndpointConfigListener = &listener.base;
    }
    void TearDown() override
    {
        if (service != nullptr) service->localEndpointConfigListener = nullptr;
        PsServiceLinkReaderFixture::TearDown();
    }

    CountingListener listener;
    RecordingEventGenerator events;
};

TEST_F(PsServiceGroupChangeReaderTest, ASubscribersPartitionReachesEveryReaderAndRematchesTheEnabled)
{
    LocalReader matched;
    matched.oid = 0x80000004;
    const REDAWeakReference r1 = makeReader(matched);
    LocalReader second;
    second.oid = 0x80000104;
    const REDAWeakReference r2 = makeReader(second);
    LocalReader disabled;
    disabled.oid = 0x80000204;
    disabled.enable = false;
    makeReader(disabled);
    /* a builtin-topic reader: it takes the subscriber's partition and is
     * judged again as every reader matched through discovery is, but it is
     * never announced */
    LocalReader builtin;
    builtin.oid = 0x8000033c;
    const REDAWeakReference rb = makeReader(builtin);
    for (const REDAWeakReference &r : {r1, r2, rb}) {
        withReader(r, [](PRESPsServiceReaderRW *rw) { rw->qos.flags |= PRES_PS_ENDPOINT_FLAG_STATEFUL; });
    }
    listener.changes.clear();

    char text[] = "east";
    const PRESPartitionQosPolicy partition = policyOf(text);
    LogCapture log;
    EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
    {
        RecordingEventGeneratorInstalled installed(service->facade, &events);
        EXPECT_EQ(1, PRESPsService_notifyOfGroupDataOrPartitionChange(
                         service, reinterpret_cast<PRESGroup *>(subscriberHandle()), nullptr,
                         &partition, 1, worker));
    }
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    EXPECT_EQ((std::vector<uint32_t>{0x80000004, 0x80000104}), listener.changedOids());
    ASSERT_EQ(2u, listener.changes.size());
    EXPECT_EQ("A", listener.changes[0].topicName);
    const std::vector<REDAWeakReference> posts = modifyPosts(events, service);
    ASSERT_EQ(3u, posts.size());
    EXPECT_TRUE(sameRecord(r1, posts[0]));
    EXPECT_TRUE(sameRecord(r2, posts[1]));
    EXPECT_TRUE(sameRecord(rb, posts[2])) << "the builtin-topic reader is judged again too";
    /* each event runs: the builtin-topic reader's finds no match to move */
    for (const auto &post : events.posts) {
        JIXNtpTime t = {0, 0};
        JIXNtpTime snooze = {0, 0};
        EXPECT_EQ(0, post.listener->onEvent(post.listener, &t, &snooze, &t, &t, &t,
                                            post.storage.data(), worker));
    }
    /* the subscriber's partition, which every reader of it matches with */
    REDACursor *c = nullptr;
    auto *g = static_cast<PRESPsServiceReaderGroupRW *>(PRESTest_openRecord(
        service->readerGroupCursor[0], &readerEnds.subscriberWR, "g", &c, worker));
    ASSERT_NE(nullptr, g);
    const REDAWeakReference reference = g->common.partition;
    REDACursor_finish(c);
    char buffer[32] = {};
    PRESPartitionQosPolicy out = {sizeof buffer, 0, buffer};
    EXPECT_TRUE(PRESPsService_copyPartitionToProperty(service, &out, &reference, worker));
    EXPECT_EQ("east", std::string(buffer, out.length));
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* Through the service's setGroupProperty: a new partition list tells the
 * enabled readers once each and evaluates them again, the same list again
 * tells nobody, new group data tells them without a rematch. */
TEST_F(PsServiceGroupChangeReaderTest, SetGroupPropertyNotifiesOnlyWhatChanged)
{
    LocalReader first;
    first.oid = 0x80000004;
    const REDAWeakReference r1 = makeReader(first);
    LocalReader second;
    second.oid = 0x80000104;
    const REDAWeakReference r2 = makeReader(second);
    for (const REDAWeakReference &r : {r1, r2}) {
        withReader(r, [](PRESPsServiceReaderRW *rw) { rw->qos.flags |= PRES_PS_ENDPOINT_FLAG_STATEFUL; });
    }
    listener.changes.clear();
    PRESGroup *subscriber = reinterpret_cast<PRESGroup *>(subscriberHandle());

    /* the subscriber's property as it is, with buffers for everything */
    char name[256] = {};
    char role[256] = {};
    uint8_t data[32] = {};
    char list[64] = {};
    PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
    p.entityName = {name, role};
    p.groupData = {sizeof data, 0, data};
    p.partition = {sizeof list, 0, list};
    ASSERT_EQ(1, PRESPsService_getGroupProperty(&service->base, &p, subscriber, worker));

    auto change = [&](const PRESPsServiceGroupProperty &next) {
        RecordingEventGeneratorInstalled installed(service->facade, &events);
        int reason = 0;
        const int ok = PRESPsService_setGroupProperty(&service->base, &reason, subscriber, &next,
                                                      worker);
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        return ok;
    };
    LogCapture log;
    char east[] = "east";
    PRESPsServiceGroupProperty next = p;
    next.partition = policyOf(east);
    ASSERT_EQ(1, change(next)) << log.text();
    EXPECT_EQ((std::vector<uint32_t>{0x80000004, 0x80000104}), listener.changedOids());
    EXPECT_EQ(2u, modifyPosts(events, service).size());

    listener.changes.clear();
    events.posts.clear();
    char again[] = "east";
    next.partition = policyOf(again);
    ASSERT_EQ(1, change(next)) << log.text();
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_TRUE(modifyPosts(events, service).empty());

    uint8_t octets[2] = {5, 6};
    next.groupData = {2, 2, octets};
    ASSERT_EQ(1, change(next)) << log.text();
    EXPECT_EQ(2u, listener.changes.size());
    EXPECT_TRUE(modifyPosts(events, service).empty());

    PRESPsServiceGroupProperty out = *PRESPsServiceGroupProperty_getDefault();
    out.groupData = {sizeof data, 0, data};
    out.partition = {sizeof list, 0, list};
    ASSERT_EQ(1, PRESPsService_getGroupProperty(&service->base, &out, subscriber, worker));
    EXPECT_EQ("east", std::string(list, out.partition.length));
    EXPECT_EQ(2u, out.groupData.length);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

}  // namespace
