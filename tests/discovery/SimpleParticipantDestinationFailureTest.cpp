/* The announcement destinations the application's peers add, on a real
 * participant, publication service and plug-in manager, when the
 * destination list cannot grow part way through a peer's locators: a
 * failed add leaves the list as it found it. */
#include "SimpleParticipantDiscoveryTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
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

/* A discovered participant's locators with each allocation in turn
 * failing while they are added: one it shares with an earlier peer comes
 * after those that make the list grow. Whatever the add counted, the
 * participant's removal takes back only that: the earlier peer keeps its
 * references, and nothing of the removed one stays. */
TEST_F(SimpleParticipantDiscoveryTest, ARemovedPeerTakesBackOnlyWhatItsAddCounted)
{
    plugin = create();
    ASSERT_NE(nullptr, plugin);
    const JIXNetioLocator shared = loopbackAt(2, 7420);
    const auto announced = [](uint32_t host, const std::vector<JIXNetioLocator> &unicast) {
        auto *a =
            new std::pair<DISCBuiltinTopicParticipantParameter, DISCBuiltinTopicParticipantData>();
        for (const JIXNetioLocator &l : unicast) {
            PRESLocatorQosPolicy &u = a->first.metatrafficUnicastLocator;
            u.locators[u.count++] = l;
        }
        a->second.guid = {host, 2, 3, 0x1c1};
        a->second.parameter = &a->first;
        return std::unique_ptr<
            std::pair<DISCBuiltinTopicParticipantParameter, DISCBuiltinTopicParticipantData>>(a);
    };
    const auto earlier = announced(0x71, {loopbackAt(3, 7420), shared});
    /* New locators first, more than the list's nodes hold, the shared one
     * last. */
    std::vector<JIXNetioLocator> list;
    for (uint8_t i = 0; i < 12; ++i) list.push_back(loopbackAt(static_cast<uint8_t>(20 + i), 7422));
    list.push_back(shared);
    const auto later = announced(0x72, list);
    plugin->listener.onAfterRemoteParticipantEnabled(&plugin->listener, plugin->handle,
                                                     &earlier->second, nullptr, nullptr, worker);
    int32_t total = 0;
    ASSERT_EQ(1, references(shared, &total));
    ASSERT_EQ(2, total);
    for (jixtest::AllocationFailureSweep sweep("discovered peer add", 1000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        {
            LogCapture quiet;
            sweep.arm();
            plugin->listener.onAfterRemoteParticipantEnabled(
                &plugin->listener, plugin->handle, &later->second, nullptr, nullptr, worker);
            sweep.disarm();
        }
        const PRESLocatorQosPolicy none = {};
        plugin->listener.onBeforeRemoteParticipantRemoved(
            &plugin->listener, plugin->handle, &later->second.guid, &none,
            &later->first.metatrafficUnicastLocator, nullptr, worker);
        EXPECT_EQ(1, references(shared, &total)) << "step " << sweep.step();
        EXPECT_EQ(1, references(loopbackAt(3, 7420), &total)) << "step " << sweep.step();
        EXPECT_EQ(2, total) << "step " << sweep.step() << ": the removed peer's locators stay";
    }
}

}  // namespace
