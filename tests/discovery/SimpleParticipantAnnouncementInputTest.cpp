/* Announcements from outside that name no participant one could talk
 * to: the detector sets them aside before the manager hears of them. */
#include "SimpleParticipantDiscoveryTestSupport.h"
#include "PluginManagerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/* The presentation participant's record of prefix's participant. */
bool presentationKnows(PRESParticipant *participant, const MIGRtpsGuid &prefix, REDAWorker *worker)
{
    PRESParticipantProperty q = PRESParticipantProperty_default();
    const MIGRtpsGuid g = {prefix.hostId, prefix.appId, prefix.instanceId, 0x1c1};
    return PRESParticipant_getRemoteParticipantProperty(participant, &q, &g, worker) != 0;
}

/* A participant announcing the unknown GUID prefix (all zeros, which no
 * participant may take) is neither reported nor given an announcer, and
 * the presentation participant keeps no record of it; a participant
 * announcing after it, on the same locator, is accepted as usual. The
 * zero prefix is refused whatever prefix the message came from. */
TEST_F(SimpleParticipantDetectionTest, TheUnknownPrefixIsNoParticipant)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    const MIGRtpsGuid zero = {0, 0, 0, 0};
    const MIGRtpsGuid sender = {0x0a0b0c71, 2, 3, 0};
    const MIGRtpsGuid plain = {0x0a0b0c72, 2, 3, 0};
    struct Case {
        const char *what;
        std::string message;
    };
    const Case cases[] = {
        {"from the zero prefix", announcementMessage(zero, 1, announcementOf(zero, domain, 7451))},
        {"from another prefix",
         announcementMessage(zero, 2, announcementOf(zero, domain, 7451), DISC_SPDP_DETECTOR_OID,
                             DISC_SPDP_ANNOUNCER_OID, &sender)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        jixtest::sendToLoopback(port, c.message);
    }
    jixtest::sendToLoopback(port,
                            announcementMessage(plain, 1, announcementOf(plain, domain, 7451)));
    EXPECT_TRUE(settles(1, plain, true)) << log.text();
    usleep(200000);
    EXPECT_EQ(1, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker));
    EXPECT_FALSE(hasRemoteAnnouncer(zero));
    EXPECT_FALSE(presentationKnows(participant, zero, worker));
    EXPECT_TRUE(presentationKnows(participant, plain, worker));
}

/* An announcement speaks only for the participant that sent it: a peer
 * announcing another participant's GUID through its own announcer, or
 * disposing it, changes nothing here (no report, no announcer, the
 * participant it names kept); the named participant's own announcement
 * and disposal still do. */
TEST_F(SimpleParticipantDetectionTest, AnAnnouncementOfAnotherParticipantsPrefixIsRefused)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    const MIGRtpsGuid named = {0x0a0b0c81, 2, 3, 0};
    const MIGRtpsGuid sender = {0x0a0b0c82, 2, 3, 0};
    const auto fromSender = [&](uint32_t sn, const std::string &payload) {
        return announcementMessage(named, sn, payload, DISC_SPDP_DETECTOR_OID,
                                   DISC_SPDP_ANNOUNCER_OID, &sender);
    };
    /* after a pause: whether the named participant is known (reported,
     * its announcer asserted, held by the presentation participant) */
    const auto expectKnownAfterPause = [&](bool known, const char *when) {
        SCOPED_TRACE(when);
        usleep(300000);
        EXPECT_EQ(known ? 1 : 0,
                  DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker))
            << log.text();
        EXPECT_EQ(known, hasRemoteAnnouncer(named));
        EXPECT_EQ(known, presentationKnows(participant, named, worker));
    };

    jixtest::sendToLoopback(port, fromSender(1, announcementOf(named, domain, 7461)));
    expectKnownAfterPause(false, "announced by another");

    jixtest::sendToLoopback(port,
                            announcementMessage(named, 1, announcementOf(named, domain, 7461)));
    ASSERT_TRUE(settles(1, named, true)) << log.text();

    jixtest::sendToLoopback(port, fromSender(2, std::string()));
    expectKnownAfterPause(true, "disposed by another");

    /* its next announcement, then its own disposal */
    jixtest::sendToLoopback(port,
                            announcementMessage(named, 2, announcementOf(named, domain, 7461)));
    expectKnownAfterPause(true, "announced again by itself");
    jixtest::sendToLoopback(port, announcementMessage(named, 3, std::string()));
    EXPECT_TRUE(settles(0, named, false)) << log.text();
}

}  // namespace
