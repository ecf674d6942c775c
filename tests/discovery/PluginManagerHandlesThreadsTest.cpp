/* The participant discovery handles under concurrency, on a real active
 * participant: threads with workers of their own assert one remote
 * participant through two PDPs (each with its cookie) while others
 * unregister it, remove it by cookie and assert it again. Whatever the
 * interleaving, the record's asserting count equals its set flags, the
 * cookie nodes in use are exactly those the record names (each still in its
 * cookie's list: a record that goes takes every PDP's node along), the
 * presentation participant knows the peer exactly while the record
 * exists, no area is refused, and every node is back after shutdown. The threads script runs
 * it under ThreadSanitizer. */
#include "discovery/PluginManager.h"

#include "datastruct/RedaLog.h"
#include "presentation/RemoteParticipantRemove.h"

#include "PluginManagerTestSupport.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Announcement = ParticipantAnnouncement;

}  // namespace

class PluginManagerHandlesThreadsTest : public PluginManagerFixture {
protected:
    void TearDown() override
    {
        destroyManager();
        if (participant != nullptr) {
            LogCapture quiet; /* a peer already removed is not found */
            int reason = 0;
            PRESParticipant_removeRemoteParticipant(participant, &reason, &peer, worker);
            REDADatabase_cleanup(database, nullptr, worker);
        }
        PluginManagerFixture::TearDown();
    }

    void start()
    {
        createParticipant();
        DISCPluginManagerProperty p = ownProperty();
        ASSERT_NE(nullptr, createManager(p));
        for (const char *name : {"p0", "p1"}) {
            pdps.push_back(addPdp(name));
            ASSERT_NE(nullptr, pdps.back());
        }
        ASSERT_NE(nullptr, addEdp("e0"));
        for (int i = 0; i < 2; ++i) {
            const DISCCookieValue value = {{static_cast<uint32_t>(10 + i)}};
            ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertCookie(pdps[i], nullptr, &cookies[i],
                                                                     &value, worker));
        }
    }

    bool inPresentation(REDAWorker *w)
    {
        PRESParticipantProperty p = PRESParticipantProperty_default();
        return PRESParticipant_getRemoteParticipantProperty(participant, &p, &peer, w) != 0;
    }

    /* The invariants that hold between operations. */
    void checkRecord(const char *when)
    {
        SCOPED_TRACE(when);
        DISCRemoteParticipantRW rw;
        if (!readParticipant(peer, &rw)) {
            EXPECT_EQ(0, cookieNodesInUse()) << "a node outlived its record";
            EXPECT_FALSE(inPresentation(worker));
            return;
        }
        int flags = 0;
        for (int i = 0; i < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++i) {
            flags += rw.assertedByPdp[i] ? 1 : 0;
        }
        EXPECT_EQ(flags, rw.assertingPdpCount);
        EXPECT_GE(2, flags);
        int named = 0;
        for (int i = 0; i < 2; ++i) {
            if (rw.cookieEntity[i] == nullptr) continue;
            ++named;
            EXPECT_TRUE(cookieLists(i, rw.cookieEntity[i])) << "the record names a node given back";
        }
        EXPECT_EQ(named, cookieNodesInUse()) << "a node outlived its record";
        EXPECT_TRUE(inPresentation(worker));
    }

    /* Whether PDP i's cookie lists node. */
    bool cookieLists(int i, const DISCAssertedEntity *node)
    {
        REDACursor *c = nullptr;
        DISCCookieRW *rw = DISCPluginManager_openCookieRecord(manager, &cookies[i], &c, "test", worker);
        if (rw == nullptr) return false;
        bool found = false;
        REDAInlineList *list = &rw->lists[DISC_BUILTIN_TOPIC_KIND_PARTICIPANT];
        for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            found = found || n == &node->node;
        }
        REDACursor_finishReadWriteArea(c);
        REDACursor_finish(c);
        return found;
    }

    std::vector<DISCParticipantDiscoveryPlugin *> pdps;
    DISCCookieHandle cookies[2] = {};
    const MIGRtpsGuid peer = {0x0a000009, 0x22, 0x33, 0x1c1};
};

TEST_F(PluginManagerHandlesThreadsTest, TwoPdpsAssertWhileOthersUnregisterAndRemoveByCookie)
{
    start();
    ScopedLogMasks<REDALog_getBitmaps, REDALog_setBitmaps> reda{0xFFFF, 0x3};
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> disc{0xFFFF, 0x1};
    LogCapture log;
    constexpr int kRounds = 150;
    std::atomic<int> failures{0};
    /* role 0 and 1: PDP 0 or 1 asserts; role 2: PDP 0 unregisters, then
     * asserts again; role 3: PDP 1 removes by its cookie, then asserts
     * again */
    std::vector<std::thread> threads;
    for (int role = 0; role < 4; ++role) {
        threads.emplace_back([this, role, &failures] {
            const std::string name = "handles" + std::to_string(role);
            REDAWorker *w = REDAWorkerFactory_createWorker(factory, name.c_str());
            const int pdp = role & 1;
            Announcement a(peer);
            auto assertIt = [&] {
                int32_t notAccepted = -1;
                if (!DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                        pdps[pdp], nullptr, &notAccepted, &a.data, nullptr, &cookies[pdp],
                        nullptr, w)) {
                    ++failures;
                }
            };
            for (int i = 0; i < kRounds; ++i) {
                if (role == 2 && !DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                                     pdps[0], nullptr, &peer, nullptr, nullptr, w)) {
                    ++failures;
                }
                if (role == 3 && !DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                                     pdps[1], nullptr, &cookies[1], nullptr, nullptr, w)) {
                    ++failures;
                }
                assertIt();
            }
            REDAWorkerFactory_destroyWorker(factory, w);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    checkRecord("after the threads");

    /* from a known state: one PDP's removal by key takes the other's node */
    Announcement a(peer);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                         pdps[i], nullptr, nullptr, &a.data, nullptr, &cookies[i], nullptr, worker));
    }
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdps[1], nullptr, &peer,
                                                                        nullptr, nullptr, worker));
    checkRecord("removed by key");
    EXPECT_EQ(0, cookieNodesInUse());

    /* both assert, then leave by cookie in turn */
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                         pdps[i], nullptr, nullptr, &a.data, nullptr, &cookies[i], nullptr, worker));
    }
    DISCRemoteParticipantRW rw;
    ASSERT_TRUE(readParticipant(peer, &rw));
    EXPECT_EQ(2, rw.assertingPdpCount);
    checkRecord("asserted by both");
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantsByCookie(
                     pdps[0], nullptr, &cookies[0], nullptr, nullptr, worker));
    checkRecord("unregistered by one");
    ASSERT_TRUE(readParticipant(peer, &rw));
    EXPECT_EQ(1, rw.assertingPdpCount);
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                     pdps[1], nullptr, &cookies[1], nullptr, nullptr, worker));
    checkRecord("removed");
    EXPECT_FALSE(readParticipant(peer, &rw));
    EXPECT_EQ(0, cookieNodesInUse()) << "the other PDP's node went with the record";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeCookie(pdps[i], nullptr, &cookies[i],
                                                                 worker));
    }
}
