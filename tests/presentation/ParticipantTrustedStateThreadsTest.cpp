/* The participant's trusted state (its serialized announcement) is handed
 * to the security suite by a handshake on a receive thread while the
 * application may change the participant's properties on another thread,
 * which serializes the announcement again. The handshake's thread holds
 * the remote participant's record; the change must not replace the
 * announcement under it. Runs under ThreadSanitizer. */
#include "RemoteParticipantSecuritySupport.h"

#include "presentation/ParticipantLifecycle.h"
#include "presentation/ParticipantProperty.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kHost = 0x61;
/* How long the handshake waits, inside the suite, for the change to end. */
constexpr auto kChangeWindow = std::chrono::milliseconds(300);

/* What the suite's begin-handshake-reply saw, and the change's progress. */
struct HandshakeProbe {
    std::atomic<bool> go{false};      /* the handshake is inside the suite */
    std::atomic<bool> changed{false}; /* the property change returned */
    bool changedDuringHandshake = false;
    std::vector<uint8_t> seen; /* the announcement octets the suite read */
};
HandshakeProbe *g_probe = nullptr;

int32_t probingBegin(PRESParticipant *, void **handshake, void *, const void *, void *, void *,
                     const MIGRtpsGuid *, const REDABuffer *localData)
{
    HandshakeProbe &p = *g_probe;
    g_suite.calls.push_back("begin");
    p.go.store(true);
    const auto until = std::chrono::steady_clock::now() + kChangeWindow;
    while (!p.changed.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    p.changedDuringHandshake = p.changed.load();
    /* the suite reads the announcement it was given, as a real one signs it */
    const auto *octets = reinterpret_cast<const uint8_t *>(localData->pointer);
    p.seen.assign(octets, octets + localData->length);
    if (*handshake == nullptr) *handshake = g_suite.issue("handshake");
    return PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
}

class ParticipantTrustedStateThreadsTest : public SecureParticipantFixture {
protected:
    void SetUp() override
    {
        SecureParticipantFixture::SetUp();
        g_discoveryForwarder.reset();
        g_probe = &probe;
    }
    void shutdownLayers() override
    {
        g_probe = nullptr;
        SecureParticipantFixture::shutdownLayers();
    }

    HandshakeProbe probe;
    int token = 0;
};

TEST_F(ParticipantTrustedStateThreadsTest, APropertyChangeWaitsForTheHandshakeUsingTheAnnouncement)
{
    createSecure(false, true); /* the trusted state is made, not given to the suite */
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(
        participant, &g_discoveryForwarder.forwarder, worker));
    ASSERT_TRUE(
        PRESParticipant_enable(participant, nullptr, nullptr, nullptr, nullptr, nullptr, worker));
    ASSERT_TRUE(PRESParticipant_updateTrustedState(participant, worker));
    const std::vector<uint8_t> before =
        DiscoveryForwarderStandIn::expected(participant->guid, participant->property, 0, 0);
    ASSERT_EQ(before.size(), participant->trustedStateBigEndian.length);

    /* A peer this side replies to (as the first handshake test sets up). */
    g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    g_suite.preHandshakeHandle = false;
    g_suite.preAuthRequest = true;
    const REDAWeakReference wr = addRemote(kHost, &token);
    initial(wr, kHost, 0, &token);
    ASSERT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 0).state);
    remote_security_test::setSlot(&g_suite.table, PRES_TRUST_SLOT_BEGIN_HANDSHAKE_REPLY,
                                  &probingBegin);

    /* The change: new user data, and an announcement that no longer fits
     * the trusted state's buffer. */
    PRESParticipantProperty changedProperty;
    std::memcpy(&changedProperty, &participant->property, sizeof changedProperty);
    uint8_t userData[4] = {1, 2, 3, 4};
    changedProperty.userData = {sizeof userData, sizeof userData, userData};
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "change");
    ASSERT_NE(nullptr, other);
    int reason = PRES_RETCODE_ERROR;
    int changedOk = 0;
    std::thread change([&] {
        while (!probe.go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_discoveryForwarder.extraOctets = 512;
        changedOk = PRESParticipant_setProperty(participant, &reason, &changedProperty, other);
        probe.changed.store(true);
    });
    handshake(kHost, 1);
    change.join();
    REDAWorkerFactory_destroyWorker(factory, other);

    EXPECT_EQ((std::vector<std::string>{"pre", "begin"}), g_suite.calls);
    EXPECT_FALSE(probe.changedDuringHandshake)
        << "the change replaced the announcement while the handshake used it";
    EXPECT_EQ(before, probe.seen) << "the handshake read the announcement it was given";
    /* the change went through once the handshake was done */
    EXPECT_TRUE(changedOk);
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(before.size() + 512, participant->trustedStateBigEndian.length);
    EXPECT_EQ(4u, participant->property.userData.length);
}

}  // namespace
