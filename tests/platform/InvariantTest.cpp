/* Invariant checks: live in the test build, silent when they hold, and a
 * broken one reports its condition and location, then aborts. */
#include "platform/Invariant.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

/* The death-test child reports on standard error, where gtest looks. */
int toStandardError(const char *text)
{
    return std::fputs(text, stderr);
}

TEST(Invariant, HoldingConditionIsEvaluatedOnceAndPasses)
{
    int evaluations = 0;
    JIX_INVARIANT(++evaluations == 1);
    EXPECT_EQ(evaluations, 1);
}

TEST(InvariantDeathTest, BrokenConditionReportsAndAborts)
{
    int depth = 3;
    EXPECT_DEATH(
        {
            JIXLog_registerOnMessageMethod(toStandardError);
            JIX_INVARIANT(depth < 2);
        },
                 "!assert depth < 2 \\(.*InvariantTest.cpp:[0-9]+\\)");
}

} // namespace
