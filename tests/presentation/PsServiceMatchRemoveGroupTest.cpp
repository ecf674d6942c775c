/* The remove event of a remote writer with group access scope, on a
 * passive participant and service whose subscribers keep the virtual
 * writer list their readers' queues made (the reader queue tests'
 * fixture): the writer's derived virtual writers leave the lists of the
 * enabled subscribers above topic scope, and nothing else does. */
#include "PsServiceReaderQueueFixture.h"

#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class PsServiceMatchRemoveGroupTest : public ReaderQueueFixture {
protected:
    PRESPsServiceReaderGroupRW *groupWithList(uint32_t oid, int32_t scope, uint32_t readerOid)
    {
        PRESPsServiceReaderGroupRW *g = makeSubscriber(oid, scope);
        if (g == nullptr) return nullptr;
        g->presentation.accessScope = scope;
        PRESPsServiceReaderRW *rw = makeReader(g, readerOid);
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            EXPECT_NE(nullptr, createQueue(rw, g));
        }
        return g;
    }

    /* Two GROUP-scope subscribers with a reader each: group, enabled, and
     * disabled, no longer enabled. */
    void makeSubscribers()
    {
        group = groupWithList(0x109, PRES_ACCESS_SCOPE_GROUP, 0x80000004);
        disabled = groupWithList(0x209, PRES_ACCESS_SCOPE_GROUP, 0x80000104);
        ASSERT_NE(nullptr, group);
        ASSERT_NE(nullptr, disabled);
        ASSERT_NE(nullptr, group->virtualWriterList);
        ASSERT_NE(nullptr, disabled->virtualWriterList);
        disabled->group.state = PRES_PS_ENTITY_STATE_DESTROYED;
    }

    void TearDown() override
    {
        if (service != nullptr) service->enabled = 0;
        if (disabled != nullptr) disabled->group.state = PRES_PS_ENTITY_STATE_ENABLED;
        ReaderQueueFixture::TearDown();
    }

    PRESPsServiceReaderGroupRW *group = nullptr;
    PRESPsServiceReaderGroupRW *disabled = nullptr;

    int runRemoveMatchingEvent(const MIGRtpsGuid &pattern, uint32_t selector)
    {
        PRESPsServiceRemoveMatchingEventStorage e = {};
        std::memcpy(e.remote, &pattern, sizeof e.remote);
        e.selector = selector;
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &e, sizeof e);
        JIXNtpTime t = {0, 0}, s = {0, 0};
        const JIXNtpTime now = {100, 0}, zero = {0, 0};
        return PRESPsService_onRemoveMatchingRemoteEndpointsListener(
            &service->eventListeners.removeMatchingRemoteEndpoints.listener, &t, &s, &now, &zero,
            &zero, storage, worker);
    }

    int runRemoveEvent(const PRESPsServiceRemoveRemoteEventStorage &e)
    {
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &e, sizeof e);
        JIXNtpTime t = {0, 0}, s = {0, 0};
        const JIXNtpTime now = {100, 0}, zero = {0, 0};
        return PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent(
            &service->eventListeners.removeRemoteEndpointInMatchingTable.listener, &t, &s, &now,
            &zero, &zero, storage, worker);
    }
};

TEST_F(PsServiceMatchRemoveGroupTest, AGroupScopeWritersDerivedWritersLeaveTheSubscribersLists)
{
    makeSubscribers();
    ASSERT_FALSE(HasFatalFailure());

    PRESPsServiceRemoveRemoteEventStorage e = {};
    e.guid = {7, 8, 9, 0x80000002};
    e.objectId = 0x02;
    e.count = 2;
    e.scope = PRES_ACCESS_SCOPE_GROUP;
    MIGRtpsGuid derived[3];
    for (int i = 0; i < 3; ++i) {
        derived[i] = PRESPsService_removedVirtualWriterGuid(&e, i);
        for (PRESPsServiceReaderGroupRW *g : {group, disabled}) {
            ASSERT_TRUE(PRESReaderQueueVirtualWriterList_assertRemoteWriter(g->virtualWriterList,
                                                                            &derived[i]));
        }
    }
    service->enabled = 1; /* the handlers run only for an enabled service */
    {
        LogCapture log;
        EXPECT_EQ(0, runRemoveEvent(e));
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    /* the two derived writers go, the third GUID is not the writer's */
    EXPECT_FALSE(PRESReaderQueueVirtualWriterList_existsRemoteWriter(group->virtualWriterList,
                                                                     &derived[0]));
    EXPECT_FALSE(PRESReaderQueueVirtualWriterList_existsRemoteWriter(group->virtualWriterList,
                                                                     &derived[1]));
    EXPECT_TRUE(PRESReaderQueueVirtualWriterList_existsRemoteWriter(group->virtualWriterList,
                                                                    &derived[2]));
    /* a subscriber no longer enabled keeps its list */
    for (const MIGRtpsGuid &d : derived) {
        EXPECT_TRUE(PRESReaderQueueVirtualWriterList_existsRemoteWriter(disabled->virtualWriterList,
                                                                        &d));
    }
    /* a writer of topic scope leaves every list alone */
    e.scope = PRES_ACCESS_SCOPE_TOPIC;
    e.count = 3;
    EXPECT_EQ(0, runRemoveEvent(e));
    EXPECT_TRUE(PRESReaderQueueVirtualWriterList_existsRemoteWriter(group->virtualWriterList,
                                                                    &derived[2]));
}

/* A whole peer that goes (its lease, its disposal) takes its writers'
 * derived writers out of the lists with its matches; another peer's stay,
 * as does the list of a subscriber no longer enabled. */
TEST_F(PsServiceMatchRemoveGroupTest, APeersGroupScopeWritersLeaveTheSubscribersListsWithThePeer)
{
    makeSubscribers();
    ASSERT_FALSE(HasFatalFailure());
    const MIGRtpsGuid gone[] = {
        {7, 8, 9, 0x80000002}, {7, 8, 9, 0x80000102}, {7, 8, 9, 0x80000202}};
    const MIGRtpsGuid stays[] = {{7, 8, 10, 0x80000002}, {7, 9, 9, 0x80000002}};
    for (PRESPsServiceReaderGroupRW *g : {group, disabled}) {
        for (const MIGRtpsGuid &w : gone) {
            ASSERT_TRUE(
                PRESReaderQueueVirtualWriterList_assertRemoteWriter(g->virtualWriterList, &w));
        }
        for (const MIGRtpsGuid &w : stays) {
            ASSERT_TRUE(
                PRESReaderQueueVirtualWriterList_assertRemoteWriter(g->virtualWriterList, &w));
        }
    }
    service->enabled = 1; /* the handlers run only for an enabled service */
    {
        LogCapture log;
        EXPECT_EQ(0, runRemoveMatchingEvent({7, 8, 9, 0}, 1));
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    for (const MIGRtpsGuid &w : gone) {
        EXPECT_FALSE(
            PRESReaderQueueVirtualWriterList_existsRemoteWriter(group->virtualWriterList, &w))
            << std::hex << w.instanceId << " " << w.objectId;
        EXPECT_TRUE(
            PRESReaderQueueVirtualWriterList_existsRemoteWriter(disabled->virtualWriterList, &w));
    }
    for (const MIGRtpsGuid &w : stays) {
        EXPECT_TRUE(
            PRESReaderQueueVirtualWriterList_existsRemoteWriter(group->virtualWriterList, &w))
            << std::hex << w.appId << " " << w.instanceId;
    }
}

}  // namespace
