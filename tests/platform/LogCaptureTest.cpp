#include "platform/Log.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

void say(const char *word) { JIXLog_printContextAndMsg("t", &JIX_LOG_ANY_s, word); }

/* A helper that hides its own expected noise behind an inner capture must not
 * cost the test's capture what it collected before, nor blind it after. */
TEST(LogCaptureTest, InnerCaptureTakesOnlyItsWindow)
{
    LogCapture outer;
    say("before");
    JIXLog_debug("d-before");
    {
        LogCapture inner;
        EXPECT_TRUE(inner.lines().empty());
        EXPECT_TRUE(inner.debugLines().empty());
        say("during");
        JIXLog_debug("d-during");
        EXPECT_EQ(inner.lines(), Lines{"t:during\n"});
        EXPECT_EQ(inner.debugLines(), Lines{"d-during"});
        EXPECT_EQ(outer.lines(), Lines{"t:before\n"});
        EXPECT_EQ(outer.debugLines(), Lines{"d-before"});
    }
    say("after");
    JIXLog_debug("d-after");
    EXPECT_EQ(outer.lines(), (Lines{"t:before\n", "t:after\n"}));
    EXPECT_EQ(outer.debugLines(), (Lines{"d-before", "d-after"}));
    EXPECT_FALSE(outer.contains("during"));
    outer.clear();
    say("last");
    EXPECT_EQ(outer.lines(), Lines{"t:last\n"});
}

/* The default hooks and the print mask come back only when the last capture
 * goes, so a mask a test set under its own capture survives a helper's. */
TEST(LogCaptureTest, DefaultsComeBackWithTheLastCapture)
{
    const JIXLogOnMessageFunction defaultHook = JIXLog_getDefaultOnMessageMethod();
    const int mask = JIXLog_printMask;
    {
        LogCapture outer;
        JIXLog_printMask = 3;
        {
            LogCapture inner;
        }
        EXPECT_EQ(JIXLog_printMask, 3);
        EXPECT_NE(JIXLog_onMessage, defaultHook);
        EXPECT_NE(JIXLog_onMessageDebug, defaultHook);
        say("x");
        EXPECT_EQ(outer.lines(), Lines{"t:JIX0x2000005:x\n"});
    }
    EXPECT_EQ(JIXLog_printMask, mask);
    EXPECT_EQ(JIXLog_onMessage, defaultHook);
    EXPECT_EQ(JIXLog_onMessageDebug, defaultHook);
}

/* Captures held by owners that end out of order: lines still reach the
 * newest capture alive, and nothing refers to the one gone. */
TEST(LogCaptureTest, OlderCaptureEndingFirst)
{
    const JIXLogOnMessageFunction defaultHook = JIXLog_getDefaultOnMessageMethod();
    auto older = std::make_unique<LogCapture>();
    auto newer = std::make_unique<LogCapture>();
    older.reset();
    say("x");
    EXPECT_EQ(newer->lines(), Lines{"t:x\n"});
    EXPECT_NE(JIXLog_onMessage, defaultHook);
    newer.reset();
    EXPECT_EQ(JIXLog_onMessage, defaultHook);
}

}  // namespace
