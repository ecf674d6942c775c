/* Removal and unregistration of remote participants on a real participant,
 * and the lease expiry rule with its carries. */
#include "presentation/ParticipantLifecycle.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/RemoteParticipantRemove.h"

#include "RemoteParticipantTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* Records the removals the listener is told of. */
struct RemovalListener {
    PRESLocalParticipantConfigListener listener = {};
    std::vector<std::string> calls; /* "<local host> <mc port> <uc port>" */
    RemovalListener()
    {
        listener.onBeforeRemoteParticipantRemoved =
            reinterpret_cast<PRESServiceUntypedSlot>(removed);
        listener.listenerData = this;
    }
    static void removed(PRESLocalParticipantConfigListener *l, const MIGRtpsGuid *local,
                        const PRESLocatorQosPolicy *multicast, const PRESLocatorQosPolicy *unicast,
                        REDAWorker *)
    {
        static_cast<RemovalListener *>(l->listenerData)
            ->calls.push_back(std::to_string(local->hostId) + " " +
                              std::to_string(multicast->locators[0].port) + " " +
                              std::to_string(unicast->locators[0].port));
    }
};

}  // namespace

class RemoteParticipantRemoveTest : public ParticipantFixture {
protected:
    void start(int32_t purgeKind)
    {
        PRESParticipantProperty property = passiveProperty();
        property.remoteParticipantPurgeKind = purgeKind;
        createParticipant(property);
        PRESParticipantTestSupport_setConfigListener(participant, &removals.listener);
        savedMask = PRESLog_g_instrumentationMask;
        PRESLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
    }
    void TearDown() override
    {
        PRESLog_g_instrumentationMask = savedMask;
        ParticipantFixture::TearDown();
    }
    void add(const Announcement &a)
    {
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                             &peer, &a.property, worker));
    }
    /* -1 unknown, else the record's unregistered flag. */
    int unregisteredFlag()
    {
        REDACursor *c = PRESParticipant_startCursor(participant->remoteParticipantCursorPerWorker,
                                                    0, "remoteParticipant", "test", worker);
        if (c == nullptr) return -2;
        const uint32_t key[3] = {peer.hostId, peer.appId, peer.instanceId};
        PRESRemoteParticipantRW rw = {};
        int flag = -1;
        if (REDACursor_gotoKeyEqual(c, nullptr, key) &&
            REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0)) {
            flag = rw.unregistered;
        }
        REDACursor_finish(c);
        return flag;
    }
    RemovalListener removals;
    MIGRtpsGuid peer = {0x11, 0x22, 0x33, 0x1c1};
    int savedMask = 0;
};

TEST_F(RemoteParticipantRemoveTest, RemovalTellsTheListenerAndReturnsTheBuffers)
{
    start(PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS);
    const std::vector<int32_t> before = remoteBuffersOut(participant);
    Announcement a;
    add(a);
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipant(participant, &reason, &peer, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ((std::vector<std::string>{std::to_string(guid.hostId) + " 9400 9410"}),
              removals.calls);
    EXPECT_EQ(-1, unregisteredFlag());
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(before, remoteBuffersOut(participant));

    LogCapture log;
    EXPECT_EQ(0, PRESParticipant_removeRemoteParticipant(participant, &reason, &peer, worker));
    EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
    EXPECT_TRUE(log.contains("PRESParticipant_removeRemoteParticipant:!goto key remoteParticipant"))
        << log.text();
    EXPECT_EQ(1u, removals.calls.size());

    /* A thread that already holds the table's area may remove. */
    add(a);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, participant->tableEA));
    EXPECT_EQ(1, PRESParticipant_removeRemoteParticipant(participant, &reason, &peer, worker));
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, participant->tableEA));
    EXPECT_EQ(-1, unregisteredFlag());
}

TEST_F(RemoteParticipantRemoveTest, UnregisterMarksAndPurgesOnlyExpiredLeasesWithThePurge)
{
    struct Case {
        const char *what;
        int32_t purgeKind;
        JIXNtpTime lease;
        bool removed;
    };
    const Case cases[] = {
        {"purge, lease run out", PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS, {0, 0}, true},
        {"purge, infinite lease", PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS,
         {0x7FFFFFFF, 0}, false},
        {"purge, lease running", PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS, {1000, 0}, false},
        {"no purge, lease run out", 0, {0, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.purgeKind);
        g_remoteParticipants.securityCalls.clear();
        Announcement a;
        a.property.participantLivelinessLeaseDuration = c.lease;
        add(a);
        EXPECT_EQ(0, unregisteredFlag());
        int reason = 0;
        EXPECT_EQ(1, PRESParticipant_unregisterRemoteParticipant(participant, &reason, &peer,
                                                                 worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_EQ(1, unregisteredFlag());
        EXPECT_EQ(c.removed ? std::vector<std::string>{"remove 17"} : std::vector<std::string>{},
                  g_remoteParticipants.securitySnapshot())
            << "removal with endpoints asked for";
        add(a);
        EXPECT_EQ(0, unregisteredFlag()) << "a new announcement clears the flag";
        destroyParticipant();
    }
    start(0);
    LogCapture log;
    int reason = 0;
    EXPECT_EQ(0, PRESParticipant_unregisterRemoteParticipant(participant, &reason, &peer, worker));
    EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
    EXPECT_TRUE(log.contains("!goto key remoteParticipant")) << log.text();
}

TEST(RemoteParticipantLeaseTest, ExpiryWithCarries)
{
    const uint32_t half = 0x80000000u;
    struct Case {
        JIXNtpTime last, lease, now;
        int expired;
    };
    const Case cases[] = {
        {{10, 0}, {5, 0}, {14, 0xFFFFFFFFu}, 0},
        {{10, 0}, {5, 0}, {15, 0}, 1},           /* at the deadline */
        {{10, half}, {5, half}, {15, 0xFFFFFFFFu}, 0}, /* fractions carry */
        {{10, half}, {5, half}, {16, 0}, 1},
        {{10, 0}, {0x7FFFFFFF, 0}, {0x7FFFFFF0, 0}, 0}, /* never */
        {{0x7FFFFFF0, 0}, {0x10, 0}, {0x7FFFFFFF, 0}, 0}, /* past the largest: infinite */
        {{0x7FFFFFF0, 0}, {0xE, half}, {0x7FFFFFFE, half}, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expired, PRESRemoteParticipant_isLeaseExpired(c.last, c.lease, c.now))
            << c.last.sec << "+" << c.lease.sec << " at " << c.now.sec << "." << c.now.frac;
    }
}
