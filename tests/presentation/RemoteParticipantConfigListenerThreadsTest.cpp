/* A peer authorized on a receive thread is told to discovery through the
 * local participant config listener, read without tableEA (the thread
 * holds the peer's record area, above it), while discovery's shutdown
 * clears the listener on another thread. Runs under ThreadSanitizer. */
#include "RemoteParticipantSecuritySupport.h"

#include "presentation/ParticipantEvent.h"
#include "presentation/RemoteParticipantSecurity.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr uint32_t kHost = 0x61;
constexpr int kRounds = 300;

class RemoteParticipantConfigListenerThreadsTest : public SecureParticipantFixture {
protected:
    int token = 0;
};

TEST_F(RemoteParticipantConfigListenerThreadsTest, AuthorizedPeersWhileTheListenerIsCleared)
{
    createSecure(false, true);
    ASSERT_FALSE(HasFatalFailure());
    const REDAWeakReference wr = addRemote(kHost, &token);
    const MIGRtpsGuid who = prefix(kHost);
    const PRESParticipantProperty peer = announcedPeer(&token);
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "discovery");
    ASSERT_NE(nullptr, other);
    std::atomic<bool> started{false};
    std::atomic<int> cleared{0};
    std::thread discovery([&] {
        while (!started.load(std::memory_order_relaxed)) std::this_thread::yield();
        for (int r = 0; r < kRounds; ++r) {
            if (PRESParticipant_setLocalParticipantConfigListener(
                    participant, r % 2 == 0 ? nullptr : &listener, other)) {
                ++cleared;
            }
        }
    });
    int authorized = 0;
    {
        LogCapture quiet;
        for (int r = 0; r < kRounds; ++r) {
            if (r == 1) started.store(true, std::memory_order_relaxed);
            authorized += PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
                participant, &participant->guid, &who, &wr, &peer, 0, 0, worker);
        }
    }
    discovery.join();
    REDAWorkerFactory_destroyWorker(factory, other);
    EXPECT_EQ(kRounds, cleared.load());
    EXPECT_EQ(kRounds, authorized) << "each authorization went through";
    EXPECT_TRUE(PRESParticipant_setLocalParticipantConfigListener(participant, &listener, worker));
}

}  // namespace
