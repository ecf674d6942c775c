/* Groups through the recording services and the ignore table: routing by
 * service id, the auto-enable override, destruction through the group's
 * own service, ignored endpoints (known or not yet), the table's bound and
 * the finalizer's unlinking of ignored participants' records. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantGroup.h"

#include "ParticipantFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

/* Slot 7 of a recording service: records the GUID, answers as set. */
struct EndpointRemoval {
    int result = 0;
    int reason = PRES_RETCODE_NOT_FOUND;
    std::vector<MIGRtpsGuid> removed;
};
EndpointRemoval g_removal;

int removeRemoteEndpoint(PRESService *service, int *failReason, const MIGRtpsGuid *guid,
                         REDAWorker *)
{
    RecordingService::of(service)->record("removeRemoteEndpoint");
    g_removal.removed.push_back(*guid);
    if (!g_removal.result) *failReason = g_removal.reason;
    return g_removal.result;
}

class ParticipantGroupTest : public ParticipantFixture {
protected:
    /* Warnings too: a missing service is a warning. */
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};

    void SetUp() override
    {
        ParticipantFixture::SetUp();
        g_removal = EndpointRemoval();
        createParticipant();
        ps.base.removeRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(removeRemoteEndpoint);
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &ps.base, worker));
        ASSERT_TRUE(PRESParticipant_assertService(participant, 2, &other.base, worker));
    }
    void shutdownLayers() override
    {
        int reason = 0;
        if (participant != nullptr) {
            PRESParticipant_removeService(participant, &reason, 1, worker);
            PRESParticipant_removeService(participant, &reason, 2, worker);
        }
        ParticipantFixture::shutdownLayers();
    }

    /* Records of the ignore table, and whether guid has one. */
    int ignoredCount()
    {
        REDACursor *cursor = PRESTest_startCursor(participant->ignoredEntityCursorPerWorker,
                                                  "ignoredEntity", worker);
        if (cursor == nullptr) return -1;
        const int n = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return n;
    }
    bool isRecorded(const MIGRtpsGuid &guid)
    {
        REDACursor *cursor = PRESTest_startCursor(participant->ignoredEntityCursorPerWorker,
                                                  "ignoredEntity", worker);
        if (cursor == nullptr) return false;
        const uint32_t key[4] = {guid.hostId, guid.appId, guid.instanceId, guid.objectId};
        const bool found = REDACursor_gotoKeyEqual(cursor, nullptr, key) != 0;
        REDACursor_finish(cursor);
        return found;
    }

    /* Records the participant prefix {host, 7, 7} in the ignore table and
     * links its record into ignoredEntityList, as the participant-ignoring
     * operation does. Returns: its node, or NULL. */
    REDAInlineListNode *linkIgnoredParticipant(uint32_t host)
    {
        const MIGRtpsGuid prefix = {host, 7, 7, 0};
        if (!PRESParticipant_assertEntityToIgnoreTable(participant, &prefix, worker)) return nullptr;
        REDACursor *cursor = PRESTest_startCursor(participant->ignoredEntityCursorPerWorker,
                                                  "ignoredEntity", worker, true);
        if (cursor == nullptr) return nullptr;
        const uint32_t key[4] = {host, 7, 7, 0};
        PRESIgnoredEntityRW *rw = nullptr;
        if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
            rw = static_cast<PRESIgnoredEntityRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        }
        if (rw != nullptr && REDACursor_getWeakReference(cursor, nullptr, &rw->selfWR)) {
            REDAInlineList_addNodeToBackEA(&participant->ignoredEntityList, &rw->node);
        } else {
            rw = nullptr;
        }
        REDACursor_finish(cursor);
        return rw != nullptr ? &rw->node : nullptr;
    }

    RecordingService ps{"ps"};
    RecordingService other{"other"};
};

}  // namespace

TEST_F(ParticipantGroupTest, CreateRoutesByServiceIdAndReportsTheParticipantsAutoEnable)
{
    participant->property.entityFactoryAutoenable = 0;
    int32_t autoEnable = -5;
    int reason = 0;
    PRESGroup *publisher =
        PRESParticipant_createGroup(participant, &reason, &autoEnable, 2, PRES_GROUP_KIND_PUBLISHER,
                                    nullptr, nullptr, 0, nullptr, worker);
    ASSERT_NE(nullptr, publisher);
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(0, autoEnable) << "the participant's setting, not the service's 77";
    EXPECT_EQ(PRES_GROUP_KIND_PUBLISHER, other.lastGroupKind);
    EXPECT_TRUE(ps.calls.empty());

    participant->property.entityFactoryAutoenable = 1;
    PRESGroup *subscriber = PRESParticipant_createGroup(
        participant, &reason, nullptr, 1, PRES_GROUP_KIND_SUBSCRIBER, nullptr, nullptr, 0,
        nullptr, worker);
    ASSERT_NE(nullptr, subscriber);
    EXPECT_EQ(PRES_GROUP_KIND_SUBSCRIBER, ps.lastGroupKind);

    /* The service's refusal: its reason, autoEnable untouched. */
    other.failCreateGroup = 1;
    autoEnable = -5;
    EXPECT_EQ(nullptr, PRESParticipant_createGroup(participant, &reason, &autoEnable, 2, 0x48,
                                                   nullptr, nullptr, 0, nullptr, worker));
    EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
    EXPECT_EQ(-5, autoEnable);

    {
        LogCapture log;
        EXPECT_EQ(nullptr, PRESParticipant_createGroup(participant, &reason, &autoEnable, 9, 0x08,
                                                       nullptr, nullptr, 0, nullptr, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("no service with ID 9"));
    }

    /* Destroy goes to the group's own service whatever participant is
     * passed; its refusal is the result. */
    ps.destroyGroupResult = 0;
    EXPECT_FALSE(PRESParticipant_destroyGroup(nullptr, &reason, subscriber, worker));
    EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
    ps.destroyGroupResult = 1;
    EXPECT_TRUE(PRESParticipant_destroyGroup(participant, &reason, subscriber, worker));
    EXPECT_TRUE(PRESParticipant_destroyGroup(participant, &reason, publisher, worker));
    EXPECT_EQ((std::vector<std::string>{"createGroup", "destroyGroup", "destroyGroup"}), ps.calls);
    EXPECT_EQ(0, ps.groupsAlive);
    EXPECT_EQ(0, other.groupsAlive);
}

TEST_F(ParticipantGroupTest, IgnoredEndpointStaysRecordedWhetherKnownOrNot)
{
    const MIGRtpsGuid unknown = {0xA, 0xB, 0xC, 0x102};
    const MIGRtpsGuid known = {0xA, 0xB, 0xC, 0x203};
    /* Not discovered yet: the service does not know it. */
    EXPECT_TRUE(PRESParticipant_ignoreRemoteEndpoint(participant, 1, &unknown, worker));
    EXPECT_TRUE(isRecorded(unknown));
    ASSERT_EQ(1u, g_removal.removed.size());
    EXPECT_EQ(0, std::memcmp(&unknown, &g_removal.removed[0], sizeof unknown));

    g_removal.result = 1;
    EXPECT_TRUE(PRESParticipant_ignoreRemoteEndpoint(participant, 1, &known, worker));
    EXPECT_TRUE(PRESParticipant_ignoreRemoteEndpoint(participant, 1, &known, worker));
    EXPECT_EQ(2, ignoredCount()) << "ignoring twice leaves one record";

    /* A removal that fails otherwise fails the ignore; the record stays. */
    const MIGRtpsGuid failing = {0xA, 0xB, 0xD, 0x102};
    g_removal.result = 0;
    g_removal.reason = PRES_RETCODE_ERROR;
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_ignoreRemoteEndpoint(participant, 1, &failing, worker));
        EXPECT_TRUE(log.contains("!remove remote endpoint"));
        EXPECT_FALSE(PRESParticipant_ignoreRemoteEndpoint(participant, 5, &failing, worker));
        EXPECT_TRUE(log.contains("no service with ID 5"));
    }
    EXPECT_TRUE(isRecorded(failing));
    EXPECT_EQ(3, ignoredCount());
    /* The publication service's own ignore writes the table alone. */
    const MIGRtpsGuid direct = {0xE, 0, 0, 0};
    EXPECT_TRUE(PRESParticipant_assertEntityToIgnoreTable(participant, &direct, worker));
    EXPECT_TRUE(isRecorded(direct));
}

TEST_F(ParticipantGroupTest, FullIgnoreTableRefusesEvenARecordedGuid)
{
    participant->property.ignoredEntityTable.maximal = 2;
    const MIGRtpsGuid a = {1, 2, 3, 0x102}, b = {1, 2, 3, 0x103}, c = {1, 2, 3, 0x104};
    EXPECT_TRUE(PRESParticipant_ignoreRemoteEndpoint(participant, 1, &a, worker));
    EXPECT_TRUE(PRESParticipant_ignoreRemoteEndpoint(participant, 1, &b, worker));
    LogCapture log;
    EXPECT_FALSE(PRESParticipant_ignoreRemoteEndpoint(participant, 1, &c, worker));
    EXPECT_FALSE(PRESParticipant_ignoreRemoteEndpoint(participant, 1, &a, worker));
    EXPECT_FALSE(PRESParticipant_assertEntityToIgnoreTable(participant, &b, worker));
    EXPECT_TRUE(log.contains("!assert ignoredEntity"));
    EXPECT_TRUE(log.contains("!assert entity to ignore table"));
    EXPECT_EQ(2, ignoredCount());
    EXPECT_FALSE(isRecorded(c));
    EXPECT_EQ(2u, g_removal.removed.size()) << "a refused ignore removes nothing";
}

TEST(IgnoredEntityFinalizerTest, UnlinksFirstMiddleAndLastNodes)
{
    struct Case {
        const char *name;
        std::vector<int> finalizeOrder; /* indices of the three records */
    } cases[] = {
        {"first", {0}}, {"middle", {1}}, {"last", {2}}, {"last, then all", {2, 1, 0}},
        {"first, then last", {0, 2}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        PRESParticipant p;
        std::memset(&p, 0, sizeof p);
        REDAInlineList_init(&p.ignoredEntityList);
        PRESIgnoredEntityRW rw[3];
        std::memset(rw, 0, sizeof rw);
        for (PRESIgnoredEntityRW &r : rw) {
            r.selfWR.index = 5;
            REDAInlineList_addNodeToBackEA(&p.ignoredEntityList, &r.node);
        }
        std::vector<int> linked = {0, 1, 2};
        for (int i : k.finalizeOrder) {
            PRESParticipant_finalizeIgnoredEntityRecord(&p, nullptr, nullptr, &rw[i], nullptr);
            EXPECT_EQ(nullptr, rw[i].node.inlineList);
            EXPECT_EQ(nullptr, rw[i].node.next);
            EXPECT_EQ(nullptr, rw[i].node.prev);
            EXPECT_EQ(-1, rw[i].selfWR.index);
            linked.erase(std::find(linked.begin(), linked.end(), i));
            /* The list as it should be: size, order both ways, last. */
            ASSERT_EQ(static_cast<int32_t>(linked.size()), p.ignoredEntityList.size);
            REDAInlineListNode *n = REDAInlineList_getFirst(&p.ignoredEntityList);
            REDAInlineListNode *prev = &p.ignoredEntityList.sentinel;
            for (int j : linked) {
                ASSERT_EQ(&rw[j].node, n);
                EXPECT_EQ(prev, n->prev);
                prev = n;
                n = n->next;
            }
            EXPECT_EQ(nullptr, n);
            EXPECT_EQ(linked.empty() ? nullptr : &rw[linked.back()].node,
                      REDAInlineList_getLast(&p.ignoredEntityList));
        }
    }
    /* An endpoint's record is in no list: only its reference is unset. */
    PRESParticipant p;
    std::memset(&p, 0, sizeof p);
    REDAInlineList_init(&p.ignoredEntityList);
    PRESIgnoredEntityRW endpoint;
    std::memset(&endpoint, 0, sizeof endpoint);
    PRESParticipant_finalizeIgnoredEntityRecord(&p, nullptr, nullptr, &endpoint, nullptr);
    EXPECT_EQ(0, p.ignoredEntityList.size);
    EXPECT_EQ(-1, endpoint.selfWR.index);
}

TEST_F(ParticipantGroupTest, RemovedParticipantRecordsLeaveTheListWhenReclaimed)
{
    /* Three ignored participants' records linked in insertion order, as
     * the participant-ignoring operation links them. */
    std::vector<REDAInlineListNode *> nodes;
    for (uint32_t host : {1u, 2u, 3u}) {
        nodes.push_back(linkIgnoredParticipant(host));
        ASSERT_NE(nullptr, nodes.back());
    }
    const MIGRtpsGuid endpoint = {9, 9, 9, 0x102};
    ASSERT_TRUE(PRESParticipant_ignoreRemoteEndpoint(participant, 1, &endpoint, worker));
    ASSERT_EQ(3, participant->ignoredEntityList.size);

    /* The middle, then the last, then the first record go; the database
     * reclaims each (its finalizer runs then). */
    const struct {
        uint32_t host;
        int32_t size;
        REDAInlineListNode *first;
        REDAInlineListNode *last;
    } steps[] = {{2, 2, nodes[0], nodes[2]}, {3, 1, nodes[0], nodes[0]}, {1, 0, nullptr, nullptr}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.host);
        REDACursor *cursor = PRESTest_startCursor(participant->ignoredEntityCursorPerWorker,
                                                  "ignoredEntity", worker, true);
        ASSERT_NE(nullptr, cursor);
        const uint32_t key[4] = {step.host, 7, 7, 0};
        ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, key));
        ASSERT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
        REDACursor_finish(cursor);
        int empty = 0;
        ASSERT_TRUE(REDADatabase_cleanup(database, &empty, worker));
        EXPECT_EQ(step.size, participant->ignoredEntityList.size);
        EXPECT_EQ(step.first, REDAInlineList_getFirst(&participant->ignoredEntityList));
        EXPECT_EQ(step.last, REDAInlineList_getLast(&participant->ignoredEntityList));
        if (step.first != nullptr) {
            EXPECT_EQ(&participant->ignoredEntityList.sentinel, step.first->prev);
        }
        if (step.last != nullptr) {
            EXPECT_EQ(nullptr, step.last->next);
        }
    }
    EXPECT_TRUE(isRecorded(endpoint));
}

TEST_F(ParticipantGroupTest, RecordsReclaimedAfterTheParticipantIsDeletedLeaveItAlone)
{
    /* Ignored participants' records still linked when the participant
     * goes. */
    for (uint32_t host : {1u, 2u}) ASSERT_NE(nullptr, linkIgnoredParticipant(host));
    ASSERT_EQ(2, participant->ignoredEntityList.size);
    /* A cursor of somebody else's keeps the removed records from being
     * reclaimed until after the participant is deleted. */
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(REDADatabase_findTable(database, &table, "ignoredEntity", worker));
    REDACursor reader;
    std::memset(&reader, 0, sizeof reader);
    ASSERT_TRUE(REDADatabase_bindCursor(database, &reader, &table, worker));
    ASSERT_TRUE(REDACursor_startFnc(&reader, nullptr));
    int reason = 0;
    PRESParticipant_removeService(participant, &reason, 1, worker);
    PRESParticipant_removeService(participant, &reason, 2, worker);
    ASSERT_EQ(PRES_TABLE_COUNT, PRESParticipantTestSupport_removeTables(participant, worker));
    ASSERT_TRUE(PRESParticipant_delete(participant, &reason, worker));
    participant = nullptr;
    REDACursor_finish(&reader);
    REDACursor_unbind(&reader, worker);
    /* Reclaiming them now must not reach the freed participant's list
     * (AddressSanitizer). */
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
}
