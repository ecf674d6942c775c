/* A peer authenticated again while another thread registers a match with
 * one of its endpoints: the registration hands the plug-in the peer's
 * crypto handle and shared secret it copied out of the peer's record, and
 * the replaced session's handles are released only once the registration
 * is done with them. Two real threads, each on its own worker: the match
 * registration held inside the plug-in, and the handshake that replaces
 * the peer's security record. */
#include "RemoteParticipantHandleUseGate.h"

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceSecurityForward.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kHost = 0x53;

using remote_security_test::g_heldGate;
char g_endpointToken;

/* The registration slot, held while it uses the peer's crypto handle and
 * shared secret. */
void *heldRegister(PRESParticipant *, void *, void *remoteCrypto, void *secret, int32_t)
{
    g_heldGate->holdWhileUsing(remoteCrypto, secret);
    return &g_endpointToken;
}

using RemoteParticipantSecurityMatchThreadsTest = remote_security_test::HeldCallFixture;

TEST_F(RemoteParticipantSecurityMatchThreadsTest,
       AReplacedSessionsHandlesOutliveTheMatchRegistrationUsingThem)
{
    ASSERT_NO_FATAL_FAILURE(authorizedPeer(kHost));
    ASSERT_NE(nullptr, old.remoteParticipantCryptoHandle);

    remote_security_test::setSlot(&g_suite.table, PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT,
                                  &heldRegister);
    g_suite.table.unregisterParticipant = &remote_security_test::releaseCryptoTold;
    remote_security_test::setSlot(
        &g_suite.table, PRES_TRUST_SLOT_RETURN_SHARED_SECRET_HANDLE,
        +[](PRESParticipant *, void *h) {
            const int ok = g_suite.release(h, "secret");
            g_heldGate->noteReleased(h);
            return ok;
        });

    REDAWorker *matcher = REDAWorkerFactory_createWorker(factory, "matcher");
    ASSERT_NE(nullptr, matcher);
    int registered = -1;
    PRESPsServiceMatchingRW match{};
    char localCrypto = 0;
    std::thread link([&] {
        PRESPsServiceLocalEndpointSecurity local{};
        local.cryptoHandle = &localCrypto;
        MIGRtpsGuid remote = prefix(kHost);
        remote.objectId = 0x00000107u; /* a user reader of the peer */
        registered = PRESParticipant_processMatchedRemoteEndpointSecurity(
            participant, &match, 0x00000102u, &remote, &local, 0, matcher, nullptr);
    });
    void *used = nullptr;
    ASSERT_TRUE(gate.awaitEntered(&used));
    EXPECT_EQ(old.remoteParticipantCryptoHandle, used);
    EXPECT_EQ(old.sharedSecretHandle, gate.alsoHandle);

    /* The peer restarted and asks again; its new session replaces the old
     * one while the registration is still inside the plug-in. */
    ASSERT_NO_FATAL_FAILURE(authenticateAgain(kHost));
    link.join();

    EXPECT_EQ(1, registered);
    EXPECT_EQ(static_cast<void *>(&g_endpointToken), match.remoteCryptoHandle);
    EXPECT_FALSE(gate.releasedWhileUsed)
        << "the old session's handles went while the match registration used them";
    const PRESRemoteParticipantSecurity now = security(peer, 0);
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, now.state);
    EXPECT_NE(old.remoteParticipantCryptoHandle, now.remoteParticipantCryptoHandle);
    EXPECT_EQ(0u, g_suite.live.count(old.remoteParticipantCryptoHandle))
        << "the old handle is released once the registration ended";
    REDAWorkerFactory_destroyWorker(factory, matcher);
    finish();
}

}  // namespace
