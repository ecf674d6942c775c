/* A peer authenticated again while another thread decodes its protected
 * data: the decode works with the crypto handle it copied out of the
 * peer's record, and the handle the replaced session held is released only
 * once no decode uses it. Two real threads, each on its own worker: a
 * receive thread's decode held inside the plug-in, and the handshake that
 * replaces the peer's security record. */
#include "InterParticipantChannelService.h"
#include "RemoteParticipantHandleUseGate.h"
#include "RemoteParticipantSecuritySupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr uint32_t kHost = 0x52;

/* The held decode's gate (the releases come from the other thread). */
remote_security_test::HandleUseGate *g_gate = nullptr;

/* The decode slot, held while it uses the peer's crypto handle. */
int heldDecode(PRESParticipant *, REDABuffer *out, const REDABuffer *, void *, void *remote)
{
    g_gate->holdWhileUsing(remote);
    out->length = 0;
    return 1;
}

class RemoteParticipantSecurityDecodeThreadsTest : public SecureParticipantFixture {
protected:
    void TearDown() override
    {
        SecureParticipantFixture::TearDown(); /* its releases still tell the gate */
        g_gate = nullptr;
    }
    remote_security_test::HandleUseGate gate;
    int token = 0;
};

TEST_F(RemoteParticipantSecurityDecodeThreadsTest,
       AReplacedSessionsCryptoHandleOutlivesTheDecodeUsingIt)
{
    createSecure(false, false);
    RecordingService service("pub");
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    const REDAWeakReference wr = addRemote(kHost, &token);
    initial(wr, kHost, 0, &token);
    const PRESRemoteParticipantSecurity old = security(wr, 0);
    ASSERT_EQ(PRES_SECURITY_STATE_AUTHORIZED, old.state);
    ASSERT_NE(nullptr, old.remoteParticipantCryptoHandle);

    g_gate = &gate;
    remote_security_test::setSlot(&g_suite.table, PRES_TRUST_SLOT_TRANSFORM_INCOMING_RTPS_MESSAGE,
                                  &heldDecode);
    g_suite.table.unregisterParticipant = +[](PRESParticipant *, void *h) {
        const int ok = g_suite.release(h, "crypto");
        g_gate->noteReleased(h);
        return ok;
    };

    REDAWorker *receiver = REDAWorkerFactory_createWorker(factory, "receiver");
    ASSERT_NE(nullptr, receiver);
    int decoded = -1;
    std::thread receive([&] {
        char in[4] = {1, 2, 3, 4};
        char out[4] = {};
        const REDABuffer encoded = {4, in};
        REDABuffer result = {4, out};
        const MIGRtpsGuid source = prefix(kHost);
        decoded = PRESParticipant_decode(participant, &result, &encoded, 1, &source, receiver);
    });
    void *used = nullptr;
    ASSERT_TRUE(gate.awaitEntered(&used));
    EXPECT_EQ(old.remoteParticipantCryptoHandle, used);

    /* The peer restarted and asks again; its new session replaces the old
     * one while the decode is still inside the plug-in. */
    g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    authRequest(kHost, 10);
    ASSERT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 1).state);
    g_suite.replies = {PRES_VALIDATION_RESULT_OK};
    handshake(kHost, 11);
    receive.join();

    EXPECT_EQ(1, decoded);
    EXPECT_FALSE(gate.releasedWhileUsed)
        << "the old session's crypto handle went while a decode used it";
    const PRESRemoteParticipantSecurity now = security(wr, 0);
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, now.state);
    EXPECT_NE(old.remoteParticipantCryptoHandle, now.remoteParticipantCryptoHandle);
    EXPECT_EQ(0u, g_suite.live.count(old.remoteParticipantCryptoHandle))
        << "the old handle is released once the decode ended";
    EXPECT_EQ(1u, gate.released.count(old.remoteParticipantCryptoHandle));
    EXPECT_TRUE(g_suite.badReleases.empty());
    REDAWorkerFactory_destroyWorker(factory, receiver);
    EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
    dropParticipant();
    expectAllReleasedOnce();
}

}  // namespace
