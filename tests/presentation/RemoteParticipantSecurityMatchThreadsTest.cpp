/* A peer authenticated again while another thread registers a match with
 * one of its endpoints: the registration hands the plug-in the peer's
 * crypto handle and shared secret it copied out of the peer's record, and
 * the replaced session's handles are released only once the registration
 * is done with them. Two real threads, each on its own worker: the match
 * registration held inside the plug-in, and the handshake that replaces
 * the peer's security record. */
#include "InterParticipantChannelService.h"
#include "RemoteParticipantSecuritySupport.h"

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceSecurityForward.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr uint32_t kHost = 0x53;

/* What the held registration saw; guarded by mutex (the releases come
 * from the handshake's thread, the registration from its own). */
struct RegisterGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    void *crypto = nullptr;    /* the peer's crypto handle it was given */
    void *secret = nullptr;    /* the shared secret it was given */
    std::set<void *> released; /* crypto handles and secrets released so far */
    bool releasedWhileUsed = false;
};
RegisterGate *g_gate = nullptr;
char g_endpointToken;

void noteReleased(void *h)
{
    std::lock_guard<std::mutex> lock(g_gate->mutex);
    g_gate->released.insert(h);
    g_gate->changed.notify_all();
}

/* The registration slot: tells it began, then stays in the plug-in until
 * the crypto handle or the secret it was given is released or 2 s passed,
 * and notes whether either was released meanwhile. */
void *heldRegister(PRESParticipant *, void *, void *remoteCrypto, void *secret, int32_t)
{
    RegisterGate &g = *g_gate;
    std::unique_lock<std::mutex> lock(g.mutex);
    g.entered = true;
    g.crypto = remoteCrypto;
    g.secret = secret;
    g.changed.notify_all();
    auto gone = [&] {
        return g.released.count(remoteCrypto) != 0 || g.released.count(secret) != 0;
    };
    g.changed.wait_for(lock, std::chrono::seconds(2), gone);
    g.releasedWhileUsed = gone();
    return &g_endpointToken;
}

class RemoteParticipantSecurityMatchThreadsTest : public SecureParticipantFixture {
protected:
    void TearDown() override
    {
        SecureParticipantFixture::TearDown(); /* its releases still tell the gate */
        g_gate = nullptr;
    }
    RegisterGate gate;
    int token = 0;
};

TEST_F(RemoteParticipantSecurityMatchThreadsTest,
       AReplacedSessionsHandlesOutliveTheMatchRegistrationUsingThem)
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
    remote_security_test::setSlot(&g_suite.table, PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT,
                                  &heldRegister);
    g_suite.table.unregisterParticipant = +[](PRESParticipant *, void *h) {
        const int ok = g_suite.release(h, "crypto");
        noteReleased(h);
        return ok;
    };
    remote_security_test::setSlot(
        &g_suite.table, PRES_TRUST_SLOT_RETURN_SHARED_SECRET_HANDLE,
        +[](PRESParticipant *, void *h) {
            const int ok = g_suite.release(h, "secret");
            noteReleased(h);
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
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(
            gate.changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.entered; }));
        EXPECT_EQ(old.remoteParticipantCryptoHandle, gate.crypto);
        EXPECT_EQ(old.sharedSecretHandle, gate.secret);
    }

    /* The peer restarted and asks again; its new session replaces the old
     * one while the registration is still inside the plug-in. */
    g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    authRequest(kHost, 10);
    ASSERT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 1).state);
    g_suite.replies = {PRES_VALIDATION_RESULT_OK};
    handshake(kHost, 11);
    link.join();

    EXPECT_EQ(1, registered);
    EXPECT_EQ(static_cast<void *>(&g_endpointToken), match.remoteCryptoHandle);
    EXPECT_FALSE(gate.releasedWhileUsed)
        << "the old session's handles went while the match registration used them";
    const PRESRemoteParticipantSecurity now = security(wr, 0);
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, now.state);
    EXPECT_NE(old.remoteParticipantCryptoHandle, now.remoteParticipantCryptoHandle);
    EXPECT_EQ(0u, g_suite.live.count(old.remoteParticipantCryptoHandle))
        << "the old handle is released once the registration ended";
    EXPECT_TRUE(g_suite.badReleases.empty());
    REDAWorkerFactory_destroyWorker(factory, matcher);
    EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
    dropParticipant();
    expectAllReleasedOnce();
}

}  // namespace
