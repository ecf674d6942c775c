/*
 * Checks the text, length and routing of log output, and how masks and hooks behave while other
 * threads are logging. Most tests hold a LogCapture, which collects what the message and debug
 * hooks receive, and compare whole lines. The threaded tests register counting hooks of their own
 * instead, so that a lost or torn line shows up in a counter. Masks and hooks are global, so tests
 * that change them must put them back, and some tests first assert that the defaults are in place.
 */
#include "platform/Log.h"
#include "platform/OsapiLog.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reaches the hook as a separate call, ahead of the line that was cut.
const char kWarning[] = "warning: string too long, truncated to 1024\n";
// A record without a format prints only its context and code, even when the mask asks for text.
const JIXLogMessageRecord kNoFormat = {0x2000099, nullptr};

struct LineCase {
    const char *name;
    int printMask;
    std::string context;
    const JIXLogMessageRecord *record;
    std::string argument;
    // More than one entry when a line is cut, since the warning is a call of its own.
    std::vector<std::string> expected; /* hook calls, in order */
    int result;
};

TEST(LogTest, LinesAreExact)
{
    const std::string ctx = "REDAWorker_enterExclusiveArea";
    const std::string ctx300(300, 'c');
    const std::string fits(1022 - 3, 'b');   /* "x:" + body + "\n" = 1022 */
    const std::string over(fits + "b");
    // Mask bit 1 prints the code, bit 2 the text, and 0 leaves just the context and its colon. The
    // result is the length of the full line: ":!x" and a newline add 4 to the context, and
    // "JIX0x2000007:" adds 13 more, giving 17. A context is cut to 256 characters, so 300 of them
    // with ":y" and a newline give 259. In the last case the line needs 1023 characters, which is
    // returned, but only 1022 are delivered, so the newline is lost.
    const std::vector<LineCase> cases = {
        {"default mask", 2, ctx, &JIX_LOG_ANY_FAILURE_s, "x",
         {ctx + ":!x\n"}, int(ctx.size()) + 4},
        {"code and text", 3, ctx, &JIX_LOG_ANY_FAILURE_s, "x",
         {ctx + ":JIX0x2000007:!x\n"}, int(ctx.size()) + 17},
        {"mask 0", 0, ctx, &JIX_LOG_ANY_FAILURE_s, "x", {ctx + ":"},
         int(ctx.size()) + 1},
        {"code only", 1, "f", &JIX_LOG_NULL_OBJECT, "", {"f:JIX0x2000000:"},
         15},
        {"300-char context", 2, ctx300, &JIX_LOG_ANY_s, "y",
         {std::string(256, 'c') + ":y\n"}, 259},
        {"no format", 3, "f", &kNoFormat, "", {"f:JIX0x2000099:"}, 15},
        {"exactly fills", 2, "x", &JIX_LOG_ANY_s, fits,
         {"x:" + fits + "\n"}, 1022},
        {"one over", 2, "x", &JIX_LOG_ANY_s, over,
         {kWarning, ("x:" + over + "\n").substr(0, 1022)}, 1023},
    };
    for (const LineCase &c : cases) {
        LogCapture capture;
        // Set after the capture begins; the mask from before comes back when the capture ends.
        JIXLog_printMask = c.printMask;
        int result = JIXLog_printContextAndMsg(c.context.c_str(), c.record,
                                               c.argument.c_str());
        EXPECT_EQ(capture.lines(), c.expected) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

TEST(LogTest, NullContextAndPrint)
{
    LogCapture capture;
    // Without a context the separating colon is left out too.
    JIXLog_printContextAndMsg(nullptr, &JIX_LOG_ANY_s, "a");
    JIXLog_printMask = 3;
    // Printing without a context writes the code without its JIX prefix.
    JIXLog_print(&JIX_LOG_ANY_s, "b");
    JIXLog_printMask = 2;
    JIXLog_print(&JIX_LOG_OS_FAILURE_sXs, "open", 2, "No such file");
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "a\n", "0x2000005:b\n",
                  "OS open() failure, error 0X2: No such file\n"}));
}

TEST(LogTest, FatalContext)
{
    LogCapture capture;
    JIXLog_printContextAndFatalMsg("fn", &JIX_LOG_FATAL_EXCEPTION);
    JIXLog_printContextAndFatalMsg(std::string(300, 'z').c_str(),
                                   &JIX_LOG_ANY_s, "q");
    std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[FATAL] fn:fatal exception\n");
    // The 8 characters of "[FATAL] " count against the limit, so 247 of the 300 remain and the two
    // together make 255.
    EXPECT_EQ(lines[1], "[FATAL] " + std::string(247, 'z') + ":q\n");
}

TEST(LogTest, LocationContext)
{
    // Both names are longer than their limits and end in three dots once cut: the file keeps 117 +
    // 3 = 120 characters, the function 77 + 3 = 80.
    const std::string longFile(130, 'f');
    const std::string longFunction(90, 'g');
    // Each mask bit adds one part: 4 the module taken from the id, 8 the file, 16 the function, 32
    // the line number, and 2 the message text. Slashes join only the parts present, and the colon
    // before the text stays even when there are none.
    struct Case {
        int mask;
        const char *file;
        const char *function;
        std::string expected;
    } cases[] = {
        {2 | 4, "a.cpp", "fn", "Mx0B:x\n"},
        {2 | 4 | 8, "a.cpp", "fn", "Mx0B/a.cpp:x\n"},
        {2 | 4 | 16, "a.cpp", "fn", "Mx0B/fn:x\n"},
        {2 | 4 | 8 | 16 | 32, "a.cpp", "fn", "Mx0B/a.cpp/fn:42:x\n"},
        {2 | 8 | 16, longFile.c_str(), longFunction.c_str(),
         std::string(117, 'f') + ".../" + std::string(77, 'g') + "...:x\n"},
        {2 | 32, "a.cpp", "fn", ":42:x\n"},
        {2, "a.cpp", "fn", ":x\n"},
    };
    for (const Case &c : cases) {
        LogCapture capture;
        JIXLog_printMask = c.mask;
        JIXLog_printLocationContextAndMsg(0x020B1000u, c.file, c.function, 42,
                                          &JIX_LOG_ANY_s, "x");
        EXPECT_EQ(capture.lines(), std::vector<std::string>{c.expected})
            << "mask " << c.mask;
    }
}

TEST(LogTest, DebugTextIsCutWithWarning)
{
    LogCapture capture;
    const std::string text(2000, 'd');
    // The result is the uncut length, 2000, although 1022 characters are delivered.
    EXPECT_EQ(JIXLog_debug("%s", text.c_str()), 2000);
    EXPECT_EQ(JIXLog_debug("%d", 7), 1);
    EXPECT_EQ(capture.debugLines(),
              (std::vector<std::string>{kWarning, std::string(1022, 'd'), "7"}));
    // The truncation warning for debug text goes to the debug hook as well, so the message hook
    // sees nothing.
    EXPECT_TRUE(capture.lines().empty());
}

// Two separate functions, so that the tests can tell by address which hook is installed.
int hookF(const char *) { return 0; }
int hookG(const char *) { return 0; }

TEST(LogTest, HookRegistrationRules)
{
    JIXLogOnMessageFunction def = JIXLog_getDefaultOnMessageMethod();
    // Holds only if earlier tests have removed their captures and hooks.
    ASSERT_EQ(JIXLog_onMessage, def);
    ASSERT_EQ(JIXLog_onMessageDebug, def);
    // With no debug hook of its own registered, debug output follows the message hook, both when
    // it is set and when it is cleared.
    JIXLog_registerOnMessageMethod(hookF);
    EXPECT_EQ(JIXLog_onMessage, hookF);
    EXPECT_EQ(JIXLog_onMessageDebug, hookF);
    JIXLog_registerOnMessageMethod(nullptr);
    EXPECT_EQ(JIXLog_onMessage, def);
    EXPECT_EQ(JIXLog_onMessageDebug, def);
    JIXLog_registerOnDebugMessageMethod(hookG);
    // Once a debug hook is registered, changing the message hook leaves it alone.
    JIXLog_registerOnMessageMethod(hookF);
    EXPECT_EQ(JIXLog_onMessage, hookF);
    EXPECT_EQ(JIXLog_onMessageDebug, hookG);
    JIXLog_registerOnDebugMessageMethod(nullptr);
    JIXLog_registerOnMessageMethod(nullptr);
    EXPECT_EQ(JIXLog_onMessageDebug, def);
    EXPECT_EQ(JIXLog_onAssert(), -1);
}

/* Hooks for the threads test: each counts the lines it receives and those
 * that are not one of the two forms the alternating print mask allows. */
std::atomic<int> g_linesA{0}, g_linesB{0}, g_malformed{0};
// The two forms match print masks 2 and 3. A null text is turned into an empty string and so
// counts as malformed.
int checkLine(const char *text)
{
    const std::string line = text != nullptr ? text : "";
    if (line != "t:!x\n" && line != "t:JIX0x2000007:!x\n") ++g_malformed;
    return 0;
}
int countA(const char *text)
{
    ++g_linesA;
    return checkLine(text);
}
int countB(const char *text)
{
    ++g_linesB;
    return checkLine(text);
}

/* Threads log while another swaps the message hook and the print mask: every
 * line reaches exactly one hook, whole, in one of the two forms. */
TEST(LogTest, ThreadsLogWhileTheHookAndTheMaskChange)
{
    constexpr int kThreads = 3;
    constexpr int kLines = 2000;
    // The logging threads read the mask while it changes, so this test loads and stores it
    // atomically.
    const int savedMask = __atomic_load_n(&JIXLog_printMask, __ATOMIC_RELAXED);
    // Installed before the threads start, or early lines would go to the default hook and be
    // missing from the total.
    JIXLog_registerOnMessageMethod(countA);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        loggers.emplace_back([&] {
            for (int i = 0; i < kLines; ++i)
                JIXLog_printContextAndMsg("t", &JIX_LOG_ANY_FAILURE_s, "x");
            // Runs after the thread's last line, so the swapping loop ends only when all lines
            // have been logged.
            --running;
        });
    }
    for (int flip = 0; running.load() > 0; ++flip) {
        // The hook alternates every pass and the mask is 3 on every third, so six passes cover all
        // four pairs of hook and mask. Both masks include bit 2, so the text is always printed.
        JIXLog_registerOnMessageMethod(flip % 2 ? countA : countB);
        __atomic_store_n(&JIXLog_printMask, flip % 3 ? 2 : 3, __ATOMIC_RELAXED);
        std::this_thread::yield();
    }
    for (std::thread &t : loggers) t.join();
    // Done after the joins, so no logging thread can still reach the default hook.
    JIXLog_registerOnMessageMethod(nullptr);
    __atomic_store_n(&JIXLog_printMask, savedMask, __ATOMIC_RELAXED);
    // The two counters must add up to 3 * 2000 = 6000; how the lines split between them depends on
    // timing.
    EXPECT_EQ(kThreads * kLines, g_linesA.load() + g_linesB.load());
    EXPECT_EQ(0, g_malformed.load());
}

/* A module's masks read as plain ints at every log call while another
 * thread sets them through the module's operations and the int-like
 * assignments: no line is lost or torn while the gate stays open, and the
 * reads and writes race with nothing (the threads script runs this under
 * ThreadSanitizer). */
std::atomic<int> g_maskLines{0};
int countMaskLine(const char *text)
{
    if (std::string(text) != "operator():x\n") ++g_malformed; /* the lambda logs */
    ++g_maskLines;
    return 0;
}

TEST(LogTest, ThreadsLogWhileAModuleMaskChanges)
{
    constexpr int kThreads = 3;
    constexpr int kLines = 2000;
    int savedSub, savedInstr;
    JIXOsapiLog_getBitmaps(&savedSub, &savedInstr);
    // The malformed counter is shared with the test above, so only its growth is checked here.
    const int malformedBefore = g_malformed.load();
    g_maskLines = 0;
    JIXLog_registerOnMessageMethod(countMaskLine);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        loggers.emplace_back([&] {
            for (int i = 0; i < kLines; ++i)
                JIXOsapiLog_exception(JIX_OSAPI_SUBMODULE_MASK_MEMORY, &JIX_LOG_ANY_s, "x");
            --running;
        });
    }
    /* the exception bit and the memory submodule stay set throughout */
    for (int flip = 0; running.load() > 0; ++flip) {
        // Four passes cover the set function and three kinds of assignment. Bit 0x10000 lies
        // outside 0xFFFF, so switching it never closes the gate for the memory submodule, and both
        // instrumentation values keep bit 1.
        switch (flip % 4) {
        case 0: JIXOsapiLog_setBitmaps(0xFFFF, 0x3); break;
        case 1: JIXOsapiLog_g_instrumentationMask = 0x1; break;
        case 2: JIXOsapiLog_g_submoduleMask |= 0x10000; break;
        default: JIXOsapiLog_g_submoduleMask &= ~0x10000; break;
        }
        std::this_thread::yield();
    }
    for (std::thread &t : loggers) t.join();
    JIXLog_registerOnMessageMethod(nullptr);
    EXPECT_EQ(kThreads * kLines, g_maskLines.load());
    EXPECT_EQ(malformedBefore, g_malformed.load());

    /* the assignments and reads act on the value as on an int */
    JIXOsapiLog_g_submoduleMask = 0x5;
    // 0x5 | 0x8 is 0xD, and flipping bit 0x1 leaves 0xC.
    JIXOsapiLog_g_submoduleMask |= 0x8;
    JIXOsapiLog_g_submoduleMask ^= 0x1;
    const int read = JIXOsapiLog_g_submoduleMask;
    EXPECT_EQ(0xC, read);
    int sub = 0;
    // A null pointer can be passed for the mask that is not wanted.
    JIXOsapiLog_getBitmaps(&sub, nullptr);
    EXPECT_EQ(0xC, sub);
    JIXOsapiLog_setBitmaps(savedSub, savedInstr);
}

std::vector<int> g_levels;
void recordLevel(int level) { g_levels.push_back(level); }

int g_evaluated = 0;
// Counts how often a log call evaluates its argument, which shows whether a closed gate skips that
// work.
const char *countedArgument()
{
    ++g_evaluated;
    return "arg";
}

TEST(LogTest, MasksGateBeforeArgumentsAreEvaluated)
{
    int savedSub, savedInstr;
    JIXOsapiLog_getBitmaps(&savedSub, &savedInstr);
    // The defaults are exceptions only, for all of the low 16 submodule bits. A test that failed
    // to restore the masks would show up here.
    EXPECT_EQ(savedInstr, 1);
    EXPECT_EQ(savedSub, 0xFFFF);
    LogCapture capture;
    JIXLog_registerSetLogLevelMethod(recordLevel);
    g_levels.clear();
    g_evaluated = 0;

    // The submodule is enabled but warnings are not, so the argument is not evaluated.
    JIXOsapiLog_warn(JIX_OSAPI_SUBMODULE_MASK_MEMORY, &JIX_LOG_ANY_s,
                     countedArgument());
    EXPECT_EQ(g_evaluated, 0);
    JIXOsapiLog_exception(JIX_OSAPI_SUBMODULE_MASK_MEMORY, &JIX_LOG_ANY_s,
                          countedArgument());
    EXPECT_EQ(g_evaluated, 1);
    // Now warnings are on, but only for the socket submodule: the memory warning is stopped and
    // the socket one passes, taking the count from 1 to 2.
    JIXOsapiLog_setBitmaps(JIX_OSAPI_SUBMODULE_MASK_SOCKET, 3);
    JIXOsapiLog_warn(JIX_OSAPI_SUBMODULE_MASK_MEMORY, &JIX_LOG_ANY_s,
                     countedArgument());
    JIXOsapiLog_warn(JIX_OSAPI_SUBMODULE_MASK_SOCKET, &JIX_LOG_ANY_s,
                     countedArgument());
    EXPECT_EQ(g_evaluated, 2);
    // The level hook is called only for the two calls that pass: 1 for the exception, 2 for the
    // warning.
    EXPECT_EQ(g_levels, (std::vector<int>{1, 2}));
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "TestBody:arg\n", "TestBody:arg\n"}));

    JIXLog_registerSetLogLevelMethod(nullptr);
    JIXOsapiLog_setBitmaps(savedSub, savedInstr);
}

TEST(LogTest, VerbosityMasks)
{
    // Verbosity n sets the lowest n + 1 bits: 4 gives five bits, 0x1F, and 30 gives 31 bits, all
    // but the sign bit of an int. -1 turns everything off.
    const struct { int verbosity; int mask; } cases[] = {
        {-1, 0}, {0, 0x1}, {1, 0x3}, {2, 0x7}, {4, 0x1F}, {30, 0x7FFFFFFF}};
    int savedSub, savedInstr;
    JIXOsapiLog_getBitmaps(&savedSub, &savedInstr);
    for (const auto &c : cases) {
        JIXOsapiLog_setVerbosity(0x12, c.verbosity);
        int sub = 0, instr = 0;
        JIXOsapiLog_getBitmaps(&sub, &instr);
        // The submodule mask is stored as given; verbosity affects only the instrumentation mask.
        EXPECT_EQ(sub, 0x12);
        EXPECT_EQ(instr, c.mask) << "verbosity " << c.verbosity;
    }
    JIXOsapiLog_setBitmaps(savedSub, savedInstr);
}

TEST(LogTest, RecordCodesFollowTheFormula)
{
    // These codes appear in printed lines, such as JIX0x2000000 in LinesAreExact, so a record
    // whose code changes also changes the log output.
    EXPECT_EQ(JIX_LOG_NULL_OBJECT.code, 0x2000000u);
    EXPECT_EQ(JIX_LOG_OS_FAILURE_sXs.code, 0x200001Eu);
    EXPECT_EQ(JIX_LOG_UNEXPECTED_PROPERTY_ssss.code, 0x2000030u);
    EXPECT_STREQ(JIX_LOG_BAD_STRING_FORMAT_ss.format,
                 "%s format is unrecognized, string value = \"%s\"\n");
}

}  // namespace
