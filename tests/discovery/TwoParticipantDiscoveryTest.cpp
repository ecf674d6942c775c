/* Two participants in one process discovering each other through simple
 * participant discovery alone (each with the other as its one peer on
 * 127.0.0.1): both find the other (the presentation participant's remote
 * participant table with the announced locators, the plug-in manager's
 * table, the remote announcer, the destinations); a deleted participant
 * is gone at the other side within 1 s with its locators. */
#include "TwoParticipantDiscoveryFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using twodiscovery::within;

class TwoParticipantDiscoveryTest : public twodiscovery::TwoParticipantDiscoveryFixture {};

/* Each finds the other: the remote participant with its metatraffic
 * locator in the presentation participant, one participant in the
 * manager under the plug-in's cookie, the other's announcer asserted,
 * and the other's locator among the destinations (the peer's reference
 * and the discovered participant's). */
TEST_F(TwoParticipantDiscoveryTest, EachFindsTheOther)
{
    LogCapture log;
    a->enable();
    b->enable();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bothFound(1500)) << log.text();
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        PRESLocatorQosPolicy unicast = {};
        ASSERT_TRUE(self->knows(prefixOf(other), &unicast));
        ASSERT_EQ(1, unicast.count);
        EXPECT_EQ(0, std::memcmp(&unicast.locators[0], &other->own, sizeof other->own));
        EXPECT_TRUE(self->hasRemoteAnnouncer(prefixOf(other)));
        EXPECT_EQ(2, self->destinationReferences(other->own));
    }
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("!EA")) << log.text();
}

/* A deleted participant disposes its announcement: the other side drops
 * it within 1 s, with its announcer, and its locator keeps only the
 * configured peer's reference. */
TEST_F(TwoParticipantDiscoveryTest, ADeletedParticipantIsGoneWithinASecond)
{
    LogCapture log;
    a->enable();
    b->enable();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bothFound(1500)) << log.text();
    const MIGRtpsGuid gone = prefixOf(b);
    b->deleteParticipant();
    EXPECT_TRUE(within(1000, [&] {
        return !a->knows(gone) && a->discovered() == 0 && !a->hasRemoteAnnouncer(gone);
    })) << log.text();
    EXPECT_EQ(1, a->destinationReferences(b->own)) << "the configured peer stays";
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
}

}  // namespace
