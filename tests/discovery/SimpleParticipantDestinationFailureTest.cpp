/* The announcement destinations the application's peers add, on a real
 * participant, publication service and plug-in manager, when the
 * destination list cannot grow part way through a peer's locators: a
 * failed add leaves the list as it found it. */
#include "SimpleParticipantDiscoveryTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/* A peer's locators added with each allocation in turn failing: one that
 * fails counts none of them, neither the new ones nor the one the list
 * held already, so no peer the application was told was not added is
 * announced to, and a locator it shares with another peer does not
 * outlive that peer. The complete add counts each once more. */
TEST_F(SimpleParticipantDiscoveryTest, AFailedPeerAddCountsNoneOfItsLocators)
{
    const JIXNetioLocator known = loopbackAt(1, 7410);
    plugin = create({known});
    ASSERT_NE(nullptr, plugin);
    /* More new locators than the list's first nodes hold: adding them
     * makes its pool grow part way through. */
    std::vector<JIXNetioLocator> peer = {known};
    for (uint8_t i = 0; i < 12; ++i) peer.push_back(loopbackAt(static_cast<uint8_t>(10 + i), 7412));
    const auto counted = [&]() {
        std::vector<int32_t> n;
        int32_t total = 0;
        for (const JIXNetioLocator &l : peer) n.push_back(references(l, &total));
        n.push_back(total);
        return n;
    };
    std::vector<int32_t> before(peer.size(), 0);
    before[0] = 1;
    before.push_back(1);
    std::vector<int32_t> after(peer.size(), 1);
    after[0] = 2;
    after.push_back(static_cast<int32_t>(peer.size()));
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("peer add", 1000, jixtest::SweptThreads::Calling);
         sweep.next();) {
        int ok = 0;
        {
            LogCapture quiet;
            sweep.arm();
            ok = DISCSimpleParticipantDiscoveryPlugin_assertDestinations(
                plugin, peer.data(), static_cast<int32_t>(peer.size()), worker);
            sweep.disarm();
        }
        if (ok) {
            EXPECT_EQ(after, counted()) << "step " << sweep.step();
            continue;
        }
        ++failures;
        EXPECT_EQ(before, counted()) << "step " << sweep.step() << ": a failed add counted";
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
