/* A peer authenticated again while another thread decodes its protected
 * data: the decode works with the crypto handle it copied out of the
 * peer's record, and the handle the replaced session held is released only
 * once no decode uses it. Two real threads, each on its own worker: a
 * receive thread's decode held inside the plug-in, and the handshake that
 * replaces the peer's security record. */
#include "RemoteParticipantHandleUseGate.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kHost = 0x52;

using RemoteParticipantSecurityDecodeThreadsTest = remote_security_test::HeldCallFixture;

TEST_F(RemoteParticipantSecurityDecodeThreadsTest,
       AReplacedSessionsCryptoHandleOutlivesTheDecodeUsingIt)
{
    ASSERT_NO_FATAL_FAILURE(authorizedPeer(kHost));
    ASSERT_NE(nullptr, old.remoteParticipantCryptoHandle);
    holdDecodes();

    REDAWorker *receiver = REDAWorkerFactory_createWorker(factory, "receiver");
    ASSERT_NE(nullptr, receiver);
    int decoded = -1;
    std::thread receive = decodeOnOwnThread(kHost, receiver, &decoded);
    void *used = nullptr;
    ASSERT_TRUE(gate.awaitEntered(&used));
    EXPECT_EQ(old.remoteParticipantCryptoHandle, used);

    ASSERT_NO_FATAL_FAILURE(authenticateAgain(kHost));
    receive.join();

    EXPECT_EQ(1, decoded);
    EXPECT_FALSE(gate.releasedWhileUsed)
        << "the old session's crypto handle went while a decode used it";
    const PRESRemoteParticipantSecurity now = security(peer, 0);
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, now.state);
    EXPECT_NE(old.remoteParticipantCryptoHandle, now.remoteParticipantCryptoHandle);
    EXPECT_EQ(0u, g_suite.live.count(old.remoteParticipantCryptoHandle))
        << "the old handle is released once the decode ended";
    EXPECT_EQ(1u, gate.released.count(old.remoteParticipantCryptoHandle));
    REDAWorkerFactory_destroyWorker(factory, receiver);
    finish();
}

}  // namespace
