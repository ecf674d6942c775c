/* The simple participant detector's status lines of a participant that
 * arrives or goes, each followed by the time line of the take that
 * brought it, on a real participant, publication service and plug-in
 * manager with announcements sent to the detector's own port. */
#include "SimpleParticipantDiscoveryTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char *kDetectorContext =
    "DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable";

/* Whether the message lines hold a time line of the detector's. */
bool detectorTimeLogged(const LogCapture &log)
{
    for (const std::string &line : log.lines()) {
        if (line.find(kDetectorContext) != std::string::npos &&
            line.find("at {") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

/* A new participant and its disposal: the status line names it, and the
 * detector's time line follows it. */
TEST_F(SimpleParticipantDetectionTest, ArrivalAndDisposalStatusLinesHaveTheirTime)
{
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    const MIGRtpsGuid other = {0x0a0b0c51, 2, 3, 0};
    struct Step {
        const char *status;
        bool alive;
    };
    const Step steps[] = {{"discovered new participant: host=0x0A0B0C51", true},
                          {"discovered disposed participant: host=0x0A0B0C51", false}};
    uint32_t sn = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.status);
        log.clear();
        jixtest::sendToLoopback(
            port, announcementMessage(
                      other, ++sn, s.alive ? announcementOf(other, domain, 7471) : std::string()));
        ASSERT_TRUE(settles(s.alive ? 1 : 0, other, s.alive)) << log.text();
        EXPECT_NE(std::string::npos, debugText(log).find(s.status)) << debugText(log);
        EXPECT_TRUE(detectorTimeLogged(log)) << log.text();
    }
    DISCLog_g_instrumentationMask = saved;
}
