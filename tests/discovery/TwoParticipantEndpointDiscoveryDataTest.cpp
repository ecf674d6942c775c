/* What two participants' endpoints announce of themselves reaches the
 * other side (TwoParticipantEndpointDiscoveryFixture.h): topic, group
 * and endpoint data, partitions and their changes, the endpoints'
 * policies and properties. */
#include "TwoParticipantEndpointDiscoveryFixture.h"

#include <gtest/gtest.h>

namespace {

/* The exchange without loss, each side capturing what it sends, on sides
 * whose topic, groups and user endpoints describe themselves: a's topic
 * data, publisher group data and partition, writer user data and name;
 * b's the same for its subscriber and reader (the partitions share one
 * name, so the pair still matches). */
class TwoParticipantEndpointDiscoveryDescribed : public TwoParticipantEndpointDiscoveryLossy {
protected:
    void configure(Side *side, int index) override
    {
        TwoParticipantEndpointDiscoveryLossy::configure(side, index);
        side->lossy.dropPercent = 0;
        side->lossy.duplicatePercent = 0;
        side->lossy.reorderPercent = 0;
        const Sent &sent = kSent[index];
        side->topicData = sent.topicData;
        side->groupData = sent.groupData;
        side->partition = sent.partition;
        side->userData = sent.userData;
        side->entityName = sent.entityName;
    }
    struct Sent {
        const char *topicData;
        const char *groupData;
        const char *partition;
        const char *userData;
        const char *entityName;
    };
    static constexpr Sent kSent[2] = {
        {"topic data of A", "group of A", "P1,Q", "user of A", "writer of A"},
        {"topic data of B", "group of B", "P1", "user of B", "reader of B"},
    };
    /* The fields a record keeps (user data, group data, topic data,
     * partition, name, role name), and those a side sent. */
    using Fields =
        std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;
    static Fields fieldsOf(const Side::Described &d)
    {
        return Fields(d.userData, d.groupData, d.topicData, d.partition, d.name, d.roleName);
    }
    static Fields fieldsOf(const Sent &s)
    {
        return Fields(s.userData, s.groupData, s.topicData, s.partition, s.entityName, "");
    }
    /* b's record of the writer guid comes to hold what a sent, with
     * field changed to value; no discovery error on the way. */
    void expectWriterAtB(const MIGRtpsGuid &guid, const char *Sent::*field, const char *value,
                         LogCapture &log)
    {
        Sent expected = kSent[0];
        expected.*field = value;
        Side::Described after;
        auto arrived = [&] {
            after = b->describedRemote(guid, true);
            return after.present && fieldsOf(after) == fieldsOf(expected);
        };
        EXPECT_TRUE(within(patience, arrived)) << after.present << " " << log.text();
        EXPECT_EQ(fieldsOf(expected), fieldsOf(after));
        EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
        a->settleEvents();
        b->settleEvents();
    }

    /* The pair matched (matchPair), the GUIDs of a's writer and b's
     * reader kept. */
    void matchDescribedPair(LogCapture &log)
    {
        ASSERT_NO_FATAL_FAILURE(matchPair(log, &writer, &reader));
        writerGuid = prefixOf(a->participant);
        writerGuid.objectId = kWriterOid;
        readerGuid = prefixOf(b->participant);
        readerGuid.objectId = kReaderOid;
    }
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
    MIGRtpsGuid writerGuid = {0, 0, 0, 0};
    MIGRtpsGuid readerGuid = {0, 0, 0, 0};

    /* The octets of text as tshark prints a bytes field. */
    static std::string hexOf(const std::string &text)
    {
        return jixtest::hex(text.data(), text.size());
    }
};
constexpr TwoParticipantEndpointDiscoveryDescribed::Sent
    TwoParticipantEndpointDiscoveryDescribed::kSent[2];

/* Each field set on one side arrives at the other: the record the other
 * side's service keeps of the writer (of the reader) holds the user data,
 * the group data, the topic data, the partition and the entity name the
 * writer's (reader's) own side gave it, its publisher (subscriber) and
 * its topic. A changed user data of the writer is announced with the rest
 * still in place. tshark decodes every field in both captures' SEDP
 * announcements, without a malformed packet. */
TEST_F(TwoParticipantEndpointDiscoveryDescribed, TopicGroupAndEndpointDataReachTheOtherSide)
{
    SCOPED_TRACE(seeds());
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(matchDescribedPair(log));
    const struct {
        Side *keeper;
        MIGRtpsGuid guid;
        bool writer;
        const Sent &sent;
    } cases[] = {{b, writerGuid, true, kSent[0]}, {a, readerGuid, false, kSent[1]}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.writer ? "the writer at b" : "the reader at a");
        const Side::Described d = c.keeper->describedRemote(c.guid, c.writer);
        ASSERT_TRUE(d.present);
        EXPECT_EQ(fieldsOf(c.sent), fieldsOf(d));
    }

    /* the writer's user data changed: announced again with the rest */
    typedef int (*ChangeSlot)(PRESService *, int *, PRESLocalEndpoint *, const void *,
                              REDAWorker *);
    auto change = reinterpret_cast<ChangeSlot>(a->service->base.setLocalEndpointProperty);
    PRESPsServiceWriterProperty changed = Side::writerProperty(1);
    changed.unicastLocators.derived = 0;
    changed.unicastLocators.locators.count = 1;
    changed.unicastLocators.locators.locators[0] = linkwriter::socketLocator(a->endpointPort);
    a->userData = "changed user";
    a->describeEndpoint(&changed);
    int reason = 0;
    ASSERT_EQ(1, change(&a->service->base, &reason, writer, &changed, a->worker)) << reason;
    ASSERT_NO_FATAL_FAILURE(expectWriterAtB(writerGuid, &Sent::userData, "changed user", log));

    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    const struct {
        const std::string *path;
        const char *announcer;
        const Sent &sent;
    } captures[] = {{&pcap[0], "0x000003c2", kSent[0]}, {&pcap[1], "0x000004c2", kSent[1]}};
    for (const auto &c : captures) {
        SCOPED_TRACE(c.announcer);
        const std::string decoded =
            fields(*c.path,
                   std::string("rtps.sm.wrEntityId == ") + c.announcer + " && rtps.param.topicData",
                   "-e rtps.param.userData -e rtps.param.groupData -e rtps.param.topicData "
                   "-e rtps.param.partition -e rtps.param.entityName");
        EXPECT_NE(std::string::npos, decoded.find(hexOf(c.sent.userData))) << decoded;
        EXPECT_NE(std::string::npos, decoded.find(hexOf(c.sent.groupData))) << decoded;
        EXPECT_NE(std::string::npos, decoded.find(hexOf(c.sent.topicData))) << decoded;
        EXPECT_NE(std::string::npos, decoded.find(std::string("\t") + c.sent.partition + "\t"))
            << decoded;
        EXPECT_NE(std::string::npos, decoded.find(c.sent.entityName)) << decoded;
    }
    EXPECT_NE(std::string::npos,
              fields(pcap[0], "rtps.sm.wrEntityId == 0x000003c2 && rtps.param.userData",
                     "-e rtps.param.userData")
                  .find(hexOf("changed user")));
    for (const std::string &path : pcap) {
        int status = -1;
        EXPECT_EQ("",
                  tsharkRun(path, "-Y '_ws.malformed || _ws.expert.severity == error'", &status))
            << path;
        EXPECT_EQ(0, status) << path;
    }
}

/* The announcement side of a changed publisher partition: the
 * publisher's record takes a new partition, and the writer's change is
 * announced from the records as a group's change notice announces each
 * of its endpoints (under the service's area, the writer's and the
 * publisher's records open while its discovery property is filled). The
 * other side's record of the writer then keeps the new partition, and
 * the rest it was announced with. */
TEST_F(TwoParticipantEndpointDiscoveryDescribed, AChangedPartitionIsAnnouncedAgain)
{
    SCOPED_TRACE(seeds());
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(matchDescribedPair(log));
    ASSERT_NO_FATAL_FAILURE(expectWriterAtB(writerGuid, &Sent::partition, kSent[0].partition, log));

    PRESPsService *s = a->service;
    const auto *handle = reinterpret_cast<const PRESPsWriter *>(writer);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(a->worker, nullptr, s->tableEA));
    bool described = false;
    {
        PRESPsServiceEndpointNotice notice;
        notice.guid = handle->guid;
        REDACursor *endpointCursor = nullptr;
        REDACursor *groupCursor = nullptr;
        auto *w = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(s->writerCursor[1], &handle->selfWR,
                                PRES_PS_SERVICE_TABLE_NAME_WRITER, &endpointCursor, a->worker));
        auto *g = w == nullptr
                      ? nullptr
                      : static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
                            s->writerGroupCursor[1], &handle->group->selfWR,
                            PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, &groupCursor, a->worker));
        if (g != nullptr) {
            char names[] = "P1,R2";
            const PRESPartitionQosPolicy changed = {sizeof names, sizeof names - 1, names};
            EXPECT_EQ(1, PRESPsService_copyPartitionFromProperty(s, &g->common.partition, &changed,
                                                                 a->worker));
            const auto *key =
                static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(endpointCursor));
            described = notice.described =
                key != nullptr &&
                PRESPsService_fillWriterDiscoveryProperty(&notice.writerProperty, w, key->groupOid,
                                                          endpointCursor, &g->common, a->worker);
            PRESPsService_completeWriterNotice(&notice, w);
        }
        if (groupCursor != nullptr) REDACursor_finish(groupCursor);
        if (endpointCursor != nullptr) REDACursor_finish(endpointCursor);
        EXPECT_TRUE(described);
        const PRESPartitionQosPolicy &partition = notice.writerProperty.partition;
        EXPECT_EQ("P1,R2", std::string(partition.buffer != nullptr ? partition.buffer : ""));
        if (described) PRESPsService_tellEndpoint(s, notice, true, "test", a->worker);
        PRESPsService_finalizeGroupDiscovery(&notice.writerProperty.partition);
        EXPECT_EQ(nullptr, notice.writerProperty.partition.buffer);
    }
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(a->worker, nullptr, s->tableEA));
    ASSERT_TRUE(described);
    expectWriterAtB(writerGuid, &Sent::partition, "P1,R2", log);
}

/* A publisher's or subscriber's partition changed through the service's
 * group property while a TRANSIENT_LOCAL, KEEP_ALL pair is matched: the
 * other side's record takes the new list from the announcement, and the
 * pair is matched on both sides exactly when the lists match by the
 * rules (plain names equal, a pattern against a plain name, a list of
 * patterns only also in the default partition). A change that unmatches
 * the pair leaves the reader's instance NOT_ALIVE_NO_WRITERS and
 * delivers nothing written meanwhile; the change back brings that in, as
 * a new TRANSIENT_LOCAL match does, each value once and in order. */
TEST_F(TwoParticipantEndpointDiscoveryDescribed, APartitionChangeMovesTheMatchOnBothSides)
{
    SCOPED_TRACE(seeds());
    LogCapture log;
    auto keepAll = [](PRESPsHistoryQos *h, PRESPsResourceLimitsQos *l) {
        h->kind = 1;
        l->maxSamples = -1;
        l->maxInstances = -1;
        l->maxSamplesPerInstance = -1;
    };
    a->adjustWriter = [&](PRESPsServiceWriterProperty *w) {
        w->durability.kind = 1;
        keepAll(&w->history, &w->resourceLimits);
    };
    b->adjustReader = [&](PRESPsServiceReaderProperty *r) {
        r->durability.kind = 1;
        keepAll(&r->history, &r->resourceLimits);
    };
    ASSERT_NO_FATAL_FAILURE(matchDescribedPair(log));
    std::vector<uint32_t> taken;
    std::vector<int32_t> notices;
    auto *r = reinterpret_cast<PRESPsReader *>(reader);
    /* takes what arrives for limit, or until want values were taken */
    auto takeFor = [&](std::chrono::milliseconds limit, size_t want) {
        within(limit, [&] {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t n = 0, ni = 0, why = 0;
            if (!PRESPsReader_take(r, &why, &samples, &n, &infos, &ni, -1, -1, -1, -1, b->worker)) {
                return false;
            }
            for (int32_t i = 0; i < n && i < ni; ++i) {
                if (infos[i]->validData) {
                    taken.push_back(*static_cast<const uint32_t *>(samples[i]));
                } else {
                    notices.push_back(infos[i]->instanceState);
                }
            }
            if (n > 0 || ni > 0) PRESPsReader_finish(r, samples, n, infos, ni, 1, b->worker);
            return want != 0 && taken.size() >= want;
        });
    };
    const struct {
        const char *publisher;
        const char *subscriber;
        bool matched;
    } steps[] = {
        {"Z", "P1", false},   {"P1,Q", "P1", true}, {"P1,Q", "Y*", false}, {"P1,Q", "P?", true},
        {"", "P?", true},     {"", "QQ", false},    {"Q*", "QQ", true},    {"R", "QQ", false},
        {"Q[Q]", "QQ", true}, {"Q*", "", true},     {"R*", "S*", true},    {"a", "A", false},
        {"P1,Q", "P1", true},
    };
    std::string publisherNow = kSent[0].partition;
    std::string subscriberNow = kSent[1].partition;
    bool matchedNow = true;
    uint32_t next = 1;
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.publisher) + " / " + step.subscriber);
        for (const uint32_t value : {next, next + 1}) {
            ASSERT_NO_FATAL_FAILURE(write(a, writer, value));
        }
        next += 2;
        takeFor(matchedNow ? patience : std::chrono::milliseconds(300), matchedNow ? next - 1 : 0);
        const size_t noticesBefore = notices.size();
        for (const bool publisherSide : {true, false}) {
            std::string &now = publisherSide ? publisherNow : subscriberNow;
            const std::string list = publisherSide ? step.publisher : step.subscriber;
            if (now == list) continue;
            now = list;
            ASSERT_NO_FATAL_FAILURE(setPartition(
                publisherSide ? a : b, publisherSide ? a->publisher : b->subscriber, list,
                log));
            /* the other side's record holds the announced list */
            EXPECT_TRUE(within(patience, [&] {
                const Side::Described d = publisherSide ? b->describedRemote(writerGuid, true)
                                                        : a->describedRemote(readerGuid, false);
                return d.present && d.partition == list;
            })) << log.text();
        }
        EXPECT_TRUE(within(patience,
                           [&] {
                               return matchedWith(a, kWriterOid, b, kReaderOid) == step.matched &&
                                      matchedWith(b, kReaderOid, a, kWriterOid) == step.matched;
                           }))
            << matchedWith(a, kWriterOid, b, kReaderOid)
            << matchedWith(b, kReaderOid, a, kWriterOid);
        a->settleEvents();
        b->settleEvents();
        if (matchedNow && !step.matched) {
            takeFor(std::chrono::milliseconds(300), 0);
            EXPECT_EQ(std::vector<int32_t>{PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS},
                      std::vector<int32_t>(notices.begin() + noticesBefore, notices.end()));
        }
        matchedNow = step.matched;
    }
    /* the last step matched: everything written has come, once each */
    ASSERT_TRUE(matchedNow);
    takeFor(patience, next - 1);
    std::vector<uint32_t> written;
    for (uint32_t v = 1; v < next; ++v) written.push_back(v);
    EXPECT_EQ(written, taken);
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
}

/* Two sides whose user writer and reader set QoS policies and properties
 * away from their defaults: durations with fractions, a durability
 * service, a property list of which one entry is to be propagated, the
 * groups' coherent and ordered topic-scope presentation. */
class TwoParticipantEndpointDiscoveryQos : public TwoParticipantEndpointDiscovery {
protected:
    void configure(Side *side, int index) override
    {
        side->groupPresentation = PRESPsPresentationQos{PRES_ACCESS_SCOPE_TOPIC, 1, 1};
        if (index == 0) {
            side->adjustWriter = [this](PRESPsServiceWriterProperty *w) {
                w->propertyList = properties;
                w->durability.kind = 1;
                w->durabilityService.cleanupDelay = {4, 0x40000000u};
                w->durabilityService.history = {1, 0, 9};
                w->durabilityService.resourceLimits.maxSamples = 20;
                w->durabilityService.resourceLimits.maxInstances = 30;
                w->durabilityService.resourceLimits.maxSamplesPerInstance = 5;
                w->deadline = {2, 0x80000001u};
                w->lifespan = {9, 1};
                w->reliability.maxBlockingTime = {1, 0x40000000u};
                w->ownershipStrength = 42;
                w->destinationOrder.kind = 1;
            };
        } else {
            side->adjustReader = [this](PRESPsServiceReaderProperty *r) {
                r->propertyList = properties;
                r->latencyBudget = {0, 0x12345678u};
                r->deadline = {3, 0x00000010u};
            };
        }
    }
    char name0[16] = "app.shared";
    char value0[8] = "yes";
    char name1[16] = "app.local";
    char value1[8] = "no";
    PRESProperty entries[2] = {{name0, value0, 1}, {name1, value1, 0}};
    PRESPropertyQosPolicy properties = {2, 2, entries, 0, 0, nullptr};

    /* The caller's buffers of a copy of the remote endpoint's data. */
    struct CopyBuffers {
        char topic[PRES_PS_SERVICE_REMOTE_NAME_SIZE] = {};
        char type[PRES_PS_SERVICE_REMOTE_NAME_SIZE] = {};
        PRESProperty entries[4] = {};
        char strings[128] = {};
        template <class Copy>
        void bind(Copy *copy)
        {
            std::memset(copy, 0, sizeof *copy);
            copy->topicName = topic;
            copy->typeName = type;
            copy->property.propertyQosPolicy = {4, 0, entries, sizeof strings, 0, strings};
        }
    };
    /* The names, values and flags of a property list, one per line. */
    static std::string textOf(const PRESPropertyQosPolicy &list)
    {
        std::string text;
        for (uint32_t i = 0; i < list.length; ++i) {
            text += std::string(list.entries[i].name) + "=" + list.entries[i].value +
                    (list.entries[i].propagate ? " propagated\n" : "\n");
        }
        return text;
    }
};

/* What the writer set arrives whole in the data the reader's side copies
 * out of its record of the writer (and the reader's at the writer's
 * side): the property to propagate (and not the other), the durability
 * service, the presentation, and every duration with its fraction. */
TEST_F(TwoParticipantEndpointDiscoveryQos, TheEndpointsPoliciesAndPropertiesReachTheOtherSide)
{
    LogCapture log;
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
    ASSERT_NO_FATAL_FAILURE(matchPair(log, &writer, &reader));
    MIGRtpsGuid writerGuid = prefixOf(a->participant);
    writerGuid.objectId = kWriterOid;
    MIGRtpsGuid readerGuid = prefixOf(b->participant);
    readerGuid.objectId = kReaderOid;

    CopyBuffers wb;
    PRESPsServiceRemoteWriterPropertyCopy w;
    wb.bind(&w);
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_getRemoteWriterProperty(b->service, &reason, &w, nullptr,
                                                       &writerGuid, b->worker))
        << reason;
    const PRESPsServiceRemoteWriterProperty &wp = w.property;
    EXPECT_EQ("app.shared=yes propagated\n", textOf(wp.propertyQosPolicy));
    EXPECT_EQ(1, wp.durabilityQosPolicy.kind);
    const PRESDurabilityServiceQosPolicy &ds = wp.durabilityServiceQosPolicy;
    EXPECT_EQ(4, ds.serviceCleanupDelay.sec);
    EXPECT_EQ(0x40000000u, ds.serviceCleanupDelay.frac);
    EXPECT_EQ(1, ds.history.kind);
    EXPECT_EQ(9, ds.history.depth);
    EXPECT_EQ(20, ds.resourceLimits.maxSamples);
    EXPECT_EQ(30, ds.resourceLimits.maxInstances);
    EXPECT_EQ(5, ds.resourceLimits.maxSamplesPerInstance);
    EXPECT_EQ(2, wp.deadlineQosPolicy.sec);
    EXPECT_EQ(0x80000001u, wp.deadlineQosPolicy.frac);
    EXPECT_EQ(9, wp.lifespanQosPolicy.sec);
    EXPECT_EQ(1u, wp.lifespanQosPolicy.frac);
    EXPECT_EQ(1, wp.reliabilityQosPolicy.maxBlockingTime.sec);
    EXPECT_EQ(0x40000000u, wp.reliabilityQosPolicy.maxBlockingTime.frac);
    EXPECT_EQ(42, wp.strength);
    EXPECT_EQ(1, wp.destinationOrderQosPolicy.kind);
    EXPECT_EQ(PRES_ACCESS_SCOPE_TOPIC, wp.presentationQosPolicy.accessScope);
    EXPECT_EQ(1, wp.presentationQosPolicy.coherentAccess);
    EXPECT_EQ(1, wp.presentationQosPolicy.orderedAccess);
    PRESPsService_returnRemoteWriterProperty(b->service, &w, b->worker);

    CopyBuffers rb;
    PRESPsServiceRemoteReaderPropertyCopy r;
    rb.bind(&r);
    ASSERT_EQ(1, PRESPsService_getRemoteReaderProperty(a->service, &reason, &r, nullptr,
                                                       &readerGuid, a->worker))
        << reason;
    const PRESPsServiceRemoteReaderProperty &rp = r.property;
    EXPECT_EQ("app.shared=yes propagated\n", textOf(rp.propertyQosPolicy));
    EXPECT_EQ(0, rp.latencyBudgetQosPolicy.sec);
    EXPECT_EQ(0x12345678u, rp.latencyBudgetQosPolicy.frac);
    EXPECT_EQ(3, rp.deadlineQosPolicy.sec);
    EXPECT_EQ(0x10u, rp.deadlineQosPolicy.frac);
    EXPECT_EQ(PRES_ACCESS_SCOPE_TOPIC, rp.presentationQosPolicy.accessScope);
    EXPECT_EQ(1, rp.presentationQosPolicy.coherentAccess);
    EXPECT_EQ(1, rp.presentationQosPolicy.orderedAccess);
    PRESPsService_returnRemoteReaderProperty(a->service, &r, a->worker);
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
}

}  // namespace
