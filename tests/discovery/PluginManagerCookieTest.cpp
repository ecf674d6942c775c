/* Cookies of the plug-in manager: records per (handle, value), nodes per
 * asserted entity, the three ways a cookie's nodes go back (removal
 * through the handle, by value, and the table's removal at shutdown), and
 * the participant records' references to the nodes. */
#include "PluginManagerTestSupport.h"

#include "datastruct/RedaLog.h"
#include "datastruct/Worker.h"
#include "presentation/PresentationTypes.h"

#include <algorithm>
#include <functional>
#include <thread>

class PluginManagerCookieTest : public PluginManagerFixture {
protected:
    void SetUp() override
    {
        PluginManagerFixture::SetUp();
        createParticipant();
        ASSERT_NE(nullptr, createManager(DISCPluginManagerProperty_default()));
        pdp = addPdp("p0");
        other = addPdp("p1");
        edp = addEdp("e0");
        ASSERT_NE(nullptr, pdp);
        ASSERT_NE(nullptr, other);
        ASSERT_NE(nullptr, edp);
    }

    DISCCookieHandle assertCookie(const void *plugin, uint32_t word)
    {
        DISCCookieHandle handle = {};
        const DISCCookieValue value = {{word, 7, 7, 7, 7, 7, 7, 7}};
        int reason = 0;
        EXPECT_TRUE(
            DISCPluginManager_assertCookie(manager, &reason, &handle, 0, plugin, &value, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason) << "the reason is not reset on success";
        return handle;
    }

    DISCAssertedEntity *add(const void *plugin, const DISCCookieHandle &handle, uint32_t kind,
                            const REDAWeakReference &entity)
    {
        DISCAssertedEntity *node = nullptr;
        EXPECT_TRUE(DISCPluginManager_addToCookie(manager, nullptr, &node, 1, plugin, &handle,
                                                  kind, &entity, worker));
        return node;
    }

    /* Records in "DISC_Cookies". */
    int cookieRecords()
    {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(manager->_cookieCursors[0], &cursor,
                                                         nullptr, worker)) {
            return -1;
        }
        const int n = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return n;
    }

    int32_t count(const DISCCookieHandle &handle)
    {
        return DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, pdp, &handle,
                                                              worker);
    }

    DISCParticipantDiscoveryPlugin *pdp = nullptr;
    DISCParticipantDiscoveryPlugin *other = nullptr;
    DISCEndpointDiscoveryPlugin *edp = nullptr;
    const MIGRtpsGuid remoteA = {0x11, 0x12, 0x13, 0x1c1};
    const MIGRtpsGuid remoteB = {0x21, 0x22, 0x23, 0x1c1};
};

TEST_F(PluginManagerCookieTest, RecordsAreKeyedByHandleAndValue)
{
    const DISCCookieHandle first = assertCookie(pdp, 5);
    const DISCCookieHandle again = assertCookie(pdp, 5);
    EXPECT_EQ(pdp, first._plugin);
    EXPECT_EQ(0, REDAWeakReference_compare(&first._cookieRecord, &again._cookieRecord))
        << "asserting a value twice gives the same record";
    const DISCCookieHandle otherPlugin = assertCookie(other, 5);
    const DISCCookieHandle endpointPlugin = assertCookie(edp, 5);
    const DISCCookieHandle otherValue = assertCookie(pdp, 6);
    for (const DISCCookieHandle *h : {&otherPlugin, &endpointPlugin, &otherValue}) {
        EXPECT_NE(0, REDAWeakReference_compare(&first._cookieRecord, &h->_cookieRecord));
    }
    EXPECT_EQ(4, cookieRecords());
}

TEST_F(PluginManagerCookieTest, CountReadsTheParticipantsList)
{
    const DISCCookieHandle cookie = assertCookie(pdp, 1);
    const REDAWeakReference a = placeParticipant(remoteA, {0});
    const REDAWeakReference b = placeParticipant(remoteB, {0});
    DISCAssertedEntity *first = add(pdp, cookie, DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, a);
    DISCAssertedEntity *second = add(pdp, cookie, DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, b);
    const REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    add(pdp, cookie, DISC_BUILTIN_TOPIC_KIND_PUBLICATION, writer);
    EXPECT_EQ(2, count(cookie));
    EXPECT_EQ(3, cookieNodesInUse());
    ASSERT_NE(nullptr, second);
    /* Linked at the front: the second node leads, the first follows. */
    EXPECT_EQ(&first->node, REDAInlineListNode_getNext(&second->node));
    EXPECT_EQ(0, REDAWeakReference_compare(&b, &second->entity));

    /* Another plug-in's handle is refused and nothing changes. */
    LogCapture log;
    DISCAssertedEntity *node = reinterpret_cast<DISCAssertedEntity *>(0x1);
    EXPECT_FALSE(DISCPluginManager_addToCookie(manager, nullptr, &node, 0, other, &cookie,
                                               DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, &a, worker));
    EXPECT_EQ(nullptr, node);
    EXPECT_EQ(-1, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, other, &cookie,
                                                                 worker));
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(2, std::count_if(lines.begin(), lines.end(), [](const std::string &s) {
                  return s.find("bad parameter cookieHandle->_plugin") != std::string::npos;
              })) << log.text();
    EXPECT_EQ(2, count(cookie));
    EXPECT_EQ(3, cookieNodesInUse());
}

TEST_F(PluginManagerCookieTest, EveryRemovalReturnsEachNodeOnceAndClearsTheParticipantRecords)
{
    struct Case {
        const char *name;
        std::function<int(const DISCCookieHandle &)> remove;
    };
    const Case cases[] = {
        {"through the handle",
         [this](const DISCCookieHandle &h) {
             return DISCPluginManager_removeCookie(manager, nullptr, 0, pdp, &h, worker);
         }},
        {"by value",
         [this](const DISCCookieHandle &) {
             const DISCCookieValue value = {{1, 7, 7, 7, 7, 7, 7, 7}};
             return DISCPluginManager_removeCookieByValue(manager, nullptr, 1, pdp, &value,
                                                          worker);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DISCCookieHandle cookie = assertCookie(pdp, 1);
        const REDAWeakReference a = placeParticipant(remoteA, {0});
        DISCAssertedEntity *node = add(pdp, cookie, DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, a);
        /* The handle records the node in the participant's record. */
        {
            REDACursor *cursor = nullptr;
            ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
                manager->_remoteParticipantCursors[0], &cursor, nullptr, worker));
            ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &a));
            auto *rw = static_cast<DISCRemoteParticipantRW *>(
                REDACursor_modifyReadWriteArea(cursor, nullptr));
            ASSERT_NE(nullptr, rw);
            rw->cookieEntity[pdp->_index] = node;
            REDACursor_finishReadWriteArea(cursor);
            REDACursor_finish(cursor);
        }
        const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
        add(pdp, cookie, DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, none);
        add(pdp, cookie, DISC_BUILTIN_TOPIC_KIND_TOPIC, none);
        ASSERT_EQ(3, cookieNodesInUse());

        EXPECT_TRUE(c.remove(cookie));
        EXPECT_EQ(0, cookieNodesInUse()) << "each node went back exactly once";
        EXPECT_EQ(0, cookieRecords());
        DISCRemoteParticipantRW rw = {};
        ASSERT_TRUE(readParticipant(remoteA, &rw));
        EXPECT_EQ(nullptr, rw.cookieEntity[pdp->_index]) << "no record names a returned node";
        /* A second removal finds nothing and succeeds. */
        EXPECT_TRUE(c.remove(cookie));
        EXPECT_EQ(0, cookieNodesInUse());
    }
    /* A pair never asserted. */
    const DISCCookieValue never = {{99}};
    EXPECT_TRUE(DISCPluginManager_removeCookieByValue(manager, nullptr, 0, other, &never, worker));
}

TEST_F(PluginManagerCookieTest, ShutdownReturnsTheNodesOfTheCookiesLeft)
{
    for (const void *plugin : {static_cast<const void *>(pdp), static_cast<const void *>(edp)}) {
        const DISCCookieHandle cookie = assertCookie(plugin, 3);
        const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
        for (uint32_t kind = 0; kind < 4; ++kind) add(plugin, cookie, kind, none);
    }
    EXPECT_EQ(8, cookieNodesInUse());
    /* destroyManager (in TearDown) checks the pool is empty after shutdown. */
}

TEST_F(PluginManagerCookieTest, ConcurrentWorkersAddAndRemoveWithoutAreaFailures)
{
    ScopedLogMasks<REDALog_getBitmaps, REDALog_setBitmaps> reda{0xFFFF, 0x3};
    LogCapture log;
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            std::string name = "cookie" + std::to_string(t);
            REDAWorker *w = REDAWorkerFactory_createWorker(factory, name.c_str());
            for (int i = 0; i < kRounds; ++i) {
                DISCCookieHandle handle = {};
                const DISCCookieValue value = {{static_cast<uint32_t>(t), 1}};
                const void *plugin = (i & 1) ? static_cast<const void *>(pdp)
                                             : static_cast<const void *>(edp);
                EXPECT_TRUE(DISCPluginManager_assertCookie(manager, nullptr, &handle, t & 1,
                                                           plugin, &value, w));
                const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
                EXPECT_TRUE(DISCPluginManager_addToCookie(manager, nullptr, nullptr, t & 1,
                                                          plugin, &handle, i % 4, &none, w));
                if (i % 3 == 0) {
                    EXPECT_TRUE(DISCPluginManager_removeCookie(manager, nullptr, 0, plugin,
                                                               &handle, w));
                } else if (i % 3 == 1) {
                    EXPECT_TRUE(DISCPluginManager_removeCookieByValue(manager, nullptr, 1, plugin,
                                                                      &value, w));
                }
            }
            REDAWorkerFactory_destroyWorker(factory, w);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    for (int t = 0; t < kThreads; ++t) {
        const DISCCookieValue value = {{static_cast<uint32_t>(t), 1}};
        for (const void *plugin : {static_cast<const void *>(pdp), static_cast<const void *>(edp)}) {
            EXPECT_TRUE(
                DISCPluginManager_removeCookieByValue(manager, nullptr, 0, plugin, &value, worker));
        }
    }
    EXPECT_EQ(0, cookieNodesInUse());
    EXPECT_EQ(0, cookieRecords());
}
