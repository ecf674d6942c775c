/* A participant that announces another lease after its first
 * announcement is judged by the lease it announced last: a longer one
 * keeps it while it is silent for less than that lease, a shorter one
 * lets it go once that lease has run out. */
#include "SimpleParticipantDiscoveryTestSupport.h"
#include "PluginManagerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/* The lease the presentation participant holds for prefix's participant
 * (seconds -1 when it holds no record of it). */
JIXNtpTime presentationLease(PRESParticipant *participant, const MIGRtpsGuid &prefix,
                             REDAWorker *worker)
{
    PRESParticipantProperty q = PRESParticipantProperty_default();
    const MIGRtpsGuid g = {prefix.hostId, prefix.appId, prefix.instanceId, 0x1c1};
    if (!PRESParticipant_getRemoteParticipantProperty(participant, &q, &g, worker)) {
        return {-1, 0};
    }
    return q.participantLivelinessLeaseDuration;
}

/* Each participant announces itself with its first lease, then (a
 * modified announcement) with its second, and is silent from then on.
 * All run side by side: within the window, the participants whose last
 * lease is at most 1 s go, the one with the longer last lease stays to
 * its end; every change reaches the presentation participant's record. */
TEST_F(SimpleParticipantDetectionTest, AChangedLeaseIsTheOneThePeerIsJudgedBy)
{
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE;
    LogCapture log;
    /* the participant's max_liveliness_loss_detection_period (1 s), as
     * the participant hands it to its service: the detector's check of
     * the announcers runs at it */
    service->maxLivelinessLossDetectionPeriod = {1, 0};
    ASSERT_NO_FATAL_FAILURE(start(log));
    struct Case {
        const char *what;
        MIGRtpsGuid prefix;
        uint32_t port;
        JIXNtpTime first;
        JIXNtpTime second;
        bool goes; /* within the window, silent after the second */
    };
    const Case cases[] = {
        {"lengthened from 1 s to 20 s stays", {0x0a0b0c81, 2, 3, 0}, 7511, {1, 0}, {20, 0}, false},
        {"shortened from 20 s to 1 s goes", {0x0a0b0c82, 2, 3, 0}, 7512, {20, 0}, {1, 0}, true},
        {"kept at 1 s goes", {0x0a0b0c83, 2, 3, 0}, 7513, {1, 0}, {1, 0}, true},
    };
    const auto announce = [&](const Case &c, uint32_t sn, JIXNtpTime lease) {
        jixtest::sendToLoopback(
            port, announcementMessage(c.prefix, sn,
                                      announcementOf(c.prefix, domain, c.port, MIG_RTPS_VENDOR_ID,
                                                     DISC_SPDP_BUILTIN_ENDPOINTS, lease)));
    };
    for (const Case &c : cases) announce(c, 1, c.first);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(twodiscovery::within(1000, [&] { return hasRemoteAnnouncer(c.prefix); }))
            << log.text();
    }
    ASSERT_EQ(3, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker));
    /* the second through the announcer now asserted */
    for (const Case &c : cases) announce(c, 2, c.second);
    const auto silentSince = jixtest::SteadyClock::now();
    /* The window: 1 s leases run out within it (the lease, the
     * liveliness check's period and the announcement's way), 20 s ones
     * do not. */
    const auto window = std::chrono::milliseconds(5000);
    bool gone[3] = {false, false, false};
    bool heldSecond[3] = {false, false, false};
    while (jixtest::SteadyClock::now() - silentSince < window) {
        for (int i = 0; i < 3; ++i) {
            const JIXNtpTime l = presentationLease(participant, cases[i].prefix, worker);
            if (l.sec == cases[i].second.sec && l.frac == cases[i].second.frac) {
                heldSecond[i] = true;
            }
            if (!gone[i] && (!hasRemoteAnnouncer(cases[i].prefix) || l.sec < 0)) gone[i] = true;
        }
        usleep(20000);
    }
    DISCLog_g_instrumentationMask = saved;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].goes, gone[i]) << log.text();
        EXPECT_TRUE(heldSecond[i]) << "the presentation participant held the second lease";
    }
    EXPECT_EQ(1, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker))
        << "only the lengthened one is left";
    EXPECT_EQ(std::string::npos, log.text().find("different ro area")) << log.text();
}

}  // namespace
