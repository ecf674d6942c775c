/* The discovery milestone on set-ups of its own: two participants in one
 * process find each other and their endpoints and exchange a sample each
 * way (DiscoveryMilestoneSupport.h), lease 2 s, assert period 0.5 s,
 * initial periods 0.1-0.2 s, detection 1 s.
 * - Shared memory only: both sides' one transport is the shared-memory
 *   one, no UDP installed; every locator they learn of each other is a
 *   shared-memory one.
 */
#include "DiscoveryMilestoneSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using milestone::ShmemSide;
using milestone::Side;

/* Two sides of kind S, up with each other as peers (or with multicast
 * as the one peer of both); down in the fixture's TearDown. */
class DiscoveryMilestone : public twodiscovery::TwoParticipantDiscoveryFixture {
protected:
    void SetUp() override {}
    template <class S>
    void upBoth(uint32_t portA, uint32_t portB, const JIXNetioLocator *multicast = nullptr)
    {
        a = new S({0x7f0000a1, 0x71, 0x81, 0x1c1});
        b = new S({0x7f0000b2, 0x72, 0x82, 0x1c1});
        for (Side *s : {a, b}) {
            s->withEndpointDiscovery = true;
            if (multicast != nullptr) s->multicast = *multicast;
        }
        a->up(portA, portB);
        ASSERT_FALSE(HasFatalFailure());
        b->up(portB, portA);
        ASSERT_FALSE(HasFatalFailure());
    }
};

TEST_F(DiscoveryMilestone, SharedMemoryOnly)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(
        upBoth<ShmemSide>(jixtest::allocateUdpPort(), jixtest::allocateUdpPort()));
    for (Side *s : {a, b}) {
        auto *side = static_cast<ShmemSide *>(s);
        ASSERT_NE(nullptr, side->transportOf(VEXA_TRANSPORT_CLASSID_SHMEM));
        ASSERT_EQ(nullptr, side->transportOf(1)) << "no UDPv4";
    }
    ASSERT_NO_FATAL_FAILURE(milestone::meetAndExchange(a, b, log));
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        PRESLocatorQosPolicy unicast = {};
        ASSERT_TRUE(self->knows(prefixOf(other), &unicast));
        ASSERT_EQ(1, unicast.count);
        EXPECT_EQ(VEXA_TRANSPORT_CLASSID_SHMEM, unicast.locators[0].kind);
        EXPECT_EQ(0, std::memcmp(&unicast.locators[0], &other->own, sizeof other->own));
        /* the peer's reference and the discovered participant's */
        EXPECT_EQ(2, self->destinationReferences(other->own));
    }
}

}  // namespace
