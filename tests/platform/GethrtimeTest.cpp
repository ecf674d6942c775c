/*
 * Feeds made-up cpuinfo files to the clock rate reader and checks that the high resolution time
 * advances in whole microseconds.
 */
#include "platform/Gethrtime.h"
#include "platform/GethrtimeTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

TEST(GethrtimeTest, ReadsTheFirstNonZeroRate)
{
    char path[] = "/tmp/jix_cpuinfo_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // A rate is cut to an integer and 0 is passed over, so 0.500 is skipped and 1795.5 gives 1795.
    // 1000 is the fallback and comes with the log line.
    const struct { const char *content; int rate; } cases[] = {
        {"processor\t: 0\ncpu MHz\t\t: 2400.118\ncpu MHz\t\t: 3000.000\n", 2400},
        {"cpu MHz\t\t: 0.500\nbogomips : 12\ncpu MHz : 1795.5\n", 1795},
        {"cpu MHz without colon\ncpu MHz: 800\n", 800},
        {" cpu MHz : 900\n", 1000},
        {"model name : x\n", 1000},
    };
    for (const auto &c : cases) {
        // The temporary stream truncates the file and closes it at the end of the statement, so
        // the content is written out before the reader opens it.
        std::ofstream(path) << c.content;
        LogCapture capture;
        EXPECT_EQ(JIXOsapiGethrtimeTestSupport_readRate(path), c.rate) << c.content;
        EXPECT_EQ(capture.text(), c.rate == 1000
                                      ? "JIXOsapiUtility_gethrtime:unable to calibrate real-time clock\n"
                                      : "")
            << c.content;
    }
    unlink(path);
    LogCapture capture;
    EXPECT_EQ(JIXOsapiGethrtimeTestSupport_readRate("/nonexistent/cpuinfo"), 1000);
    EXPECT_TRUE(capture.contains("unable to calibrate real-time clock"));
}

TEST(GethrtimeTest, AdvancesInMicrosecondSteps)
{
    LogCapture capture; /* a machine without the rate logs once */
    int64_t first = JIXOsapiUtility_gethrtime();
    usleep(2000);
    int64_t second = JIXOsapiUtility_gethrtime();
    EXPECT_GT(second, first);
    // The time is in nanoseconds, so whole microseconds are multiples of 1000.
    EXPECT_EQ(first % 1000, 0);
    EXPECT_EQ(second % 1000, 0);
}

}  // namespace
