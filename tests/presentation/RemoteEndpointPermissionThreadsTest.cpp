/* The permission check of a discovered remote endpoint while its peer
 * authenticates again or goes: the check hands the plug-in the permissions
 * handle it copied out of the peer's record, and that handle is released
 * only once the check is done with it. Two real threads, each on its own
 * worker: the check held inside the plug-in, and the handshake that
 * replaces the peer's security record or the removal of the peer. */
#include "RemoteParticipantHandleUseGate.h"

#include "presentation/RemoteEndpointPermission.h"
#include "presentation/RemoteParticipantRemove.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kHost = 0x55;

using remote_security_test::g_heldGate;

/* The check-remote-datawriter slot, held while it uses the peer's
 * permissions handle; accepts. */
int heldCheck(PRESParticipant *, void *permissions, const MIGRtpsGuid *, const void *)
{
    g_heldGate->holdWhileUsing(permissions);
    return 1;
}

enum class Meanwhile { AUTHENTICATED_AGAIN, REMOVED };

class RemoteEndpointPermissionThreadsTest : public remote_security_test::HeldCallFixture,
                                            public ::testing::WithParamInterface<Meanwhile> {};

TEST_P(RemoteEndpointPermissionThreadsTest, APeersPermissionsHandleOutlivesTheCheckUsingIt)
{
    ASSERT_NO_FATAL_FAILURE(authorizedPeer(kHost));
    ASSERT_NE(nullptr, old.remotePermissionsHandle);

    remote_security_test::setSlot(&g_suite.table, PRES_TRUST_SLOT_CHECK_REMOTE_DATAWRITER,
                                  &heldCheck);
    g_suite.table.returnPermissionsHandle = +[](PRESParticipant *, void *h) {
        const int ok = g_suite.release(h, "permissions");
        g_heldGate->noteReleased(h);
        return ok;
    };

    REDAWorker *discovery = REDAWorkerFactory_createWorker(factory, "discovery");
    ASSERT_NE(nullptr, discovery);
    int accepted = -1;
    std::thread check([&] {
        MIGRtpsGuid writer = prefix(kHost);
        writer.objectId = 0x00000102u; /* a user writer of the peer */
        const int property = 0;
        accepted = PRESParticipant_checkRemoteEndpoint(participant, &writer, &property, discovery);
    });
    void *used = nullptr;
    ASSERT_TRUE(gate.awaitEntered(&used));
    EXPECT_EQ(old.remotePermissionsHandle, used);

    if (GetParam() == Meanwhile::AUTHENTICATED_AGAIN) {
        /* The peer restarted and asks again; its new session replaces the
         * old one while the check is still inside the plug-in. */
        ASSERT_NO_FATAL_FAILURE(authenticateAgain(kHost));
        const PRESRemoteParticipantSecurity now = security(peer, 0);
        EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, now.state);
        EXPECT_NE(old.remotePermissionsHandle, now.remotePermissionsHandle);
    } else {
        const MIGRtpsGuid guid = prefix(kHost);
        EXPECT_EQ(1, PRESParticipant_removeRemoteParticipant(participant, nullptr, &guid, worker));
        /* the record's finalizer runs */
        ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    }
    check.join();

    EXPECT_EQ(1, accepted);
    EXPECT_FALSE(gate.releasedWhileUsed)
        << "the peer's permissions handle went while the check used it";
    EXPECT_EQ(0u, g_suite.live.count(old.remotePermissionsHandle))
        << "the old handle is released once the check ended";
    REDAWorkerFactory_destroyWorker(factory, discovery);
    finish();
}

INSTANTIATE_TEST_SUITE_P(WhileTheCheckRuns, RemoteEndpointPermissionThreadsTest,
                         ::testing::Values(Meanwhile::AUTHENTICATED_AGAIN, Meanwhile::REMOVED),
                         [](const ::testing::TestParamInfo<Meanwhile> &info) {
                             return std::string(info.param == Meanwhile::AUTHENTICATED_AGAIN
                                                    ? "AuthenticatedAgain"
                                                    : "Removed");
                         });

}  // namespace
