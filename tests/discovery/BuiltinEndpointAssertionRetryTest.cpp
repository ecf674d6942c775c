/* A peer whose builtin announcers or detectors could not be asserted for
 * want of memory when it was discovered: endpoint discovery with it is
 * tried again with its next participant announcement. Two participants in
 * one process (the two-participant fixture: simple participant and
 * endpoint discovery on UDPv4 127.0.0.1). On one side the service's
 * assertion slot is wrapped: the assertion of one builtin endpoint of the
 * other side runs with the first allocation of its thread failing (the
 * receive thread of the participant detector), so the endpoint discovery
 * plug-in cannot assert it and does not accept the peer. */
#include "FailingAssertionSlot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using twodiscovery::prefixOf;
using twodiscovery::Side;
using twodiscovery::within;

constexpr uint32_t kWriterOid = 0x80000003u;
constexpr uint32_t kReaderOid = 0x80000004u;

/* b's assertion slot, failing a's builtin endpoint of the parameter once. */
twodiscovery::FailingAssertion g_builtin;

class BuiltinEndpointAssertionRetry : public twodiscovery::TwoParticipantDiscoveryFixture,
                                      public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        withEndpointDiscovery = true;
        TwoParticipantDiscoveryFixture::SetUp();
        if (HasFatalFailure()) return;
        MIGRtpsGuid target = prefixOf(a);
        target.objectId = GetParam();
        twodiscovery::wrapAssertion<&g_builtin>(b, target, 1);
    }
};

/* The builtin endpoint of a that b fails to assert once, as it discovers
 * a: the next participant announcement of a, unchanged, has b assert it,
 * and a's writer and b's reader, made afterwards, are matched both ways. */
TEST_P(BuiltinEndpointAssertionRetry, ThePeersNextAnnouncementHasItsBuiltinEndpointsAsserted)
{
    LogCapture log;
    a->enable();
    b->enable();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bothFound(5000)) << log.text();
    ASSERT_TRUE(within(5000, [&] { return g_builtin.failed.load() == 1; }))
        << "the injected failure was not reached (" << g_builtin.asserted.load()
        << " assertions succeeded)\n"
        << log.text();
    EXPECT_TRUE(within(10000, [&] { return g_builtin.asserted.load() >= 1; }))
        << "never asserted again\n"
        << log.text();
    ASSERT_NE(nullptr, b->makeEndpoint(kReaderOid));
    ASSERT_NE(nullptr, a->makeEndpoint(kWriterOid));
    EXPECT_TRUE(within(10000, [&] {
        return b->matchedWith(kReaderOid, prefixOf(a), kWriterOid) &&
               a->matchedWith(kWriterOid, prefixOf(b), kReaderOid);
    })) << log.text();
}

/* The first builtin reader and the first builtin writer of the peer: on
 * the receive thread only the first assertion of each kind allocates, so
 * only theirs can be refused by the failure. The subscription detector is
 * asserted first, so the peer gets none of its builtin endpoints; the
 * subscription announcer comes after both detectors, which stay. */
INSTANTIATE_TEST_SUITE_P(FirstOfEachKind, BuiltinEndpointAssertionRetry,
                         ::testing::Values(DISC_SEDP_SUBSCRIPTION_DETECTOR_OID,
                                           DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             return std::string(info.param == DISC_SEDP_SUBSCRIPTION_DETECTOR_OID
                                                    ? "SubscriptionDetector"
                                                    : "SubscriptionAnnouncer");
                         });

}  // namespace
