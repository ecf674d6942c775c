/* The participant detector with the manager verifying announcement
 * signatures, as it does with authentication on: announcements of a peer
 * the participant does not know yet arrive over UDPv4 on 127.0.0.1 and go
 * through the participant's signature check, which leaves a peer it has
 * no record of to its assertion, so the peer is reported and gets its
 * announcer, and its disposal takes it away again. */
#include "SimpleParticipantDiscoveryTestSupport.h"

namespace {

TEST_F(SimpleParticipantDetectionTest, WithSignatureVerificationOnAPeerIsStillDiscovered)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    manager->_verifyParticipantDiscoverySampleSignature = 1;

    const MIGRtpsGuid &other = other_;
    jixtest::sendToLoopback(port,
                            announcementMessage(other, 1, announcementOf(other, domain, 7411)));
    EXPECT_TRUE(settles(1, other, true)) << log.text();
    EXPECT_FALSE(log.contains("!verify remote participant discovery sample signature"))
        << log.text();

    jixtest::sendToLoopback(port, announcementMessage(other, 2, std::string()));
    EXPECT_TRUE(settles(0, other, false)) << log.text();
    manager->_verifyParticipantDiscoverySampleSignature = 0;
}

}  // namespace
