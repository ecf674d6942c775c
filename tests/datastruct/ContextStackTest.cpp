/*
 * Checks a bounded stack of message entries and the "|"-joined text it renders from them. Pushes
 * and pops alternate with renderings, because the text is cached between calls and has to follow
 * the stack in both directions. The fixture sets up a fresh stack for each test, and its text()
 * helper renders with room to spare. The remaining cases cover the 32-entry capacity, checked
 * removal, search by code, and the two ways a text gets shortened.
 */
#include "datastruct/ContextStack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The formats cover an integer alone, text before an integer, text alone and no argument, so one
// push signature has to serve each shape.
const JIXLogMessageRecord kDomain = {0x2050100, "D%04d"};
const JIXLogMessageRecord kEntity = {0x2050101, "%s(%X)"};
const JIXLogMessageRecord kCreate = {0x2050102, "CREATE %s"};
const JIXLogMessageRecord kEnable = {0x2050103, "ENABLE"};

class ContextStackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RUZUZAContextStack_init(&stack_, 0), 1); }
    void TearDown() override { RUZUZAContextStack_finalize(&stack_); }

    std::string text()
    {
        // The extra room keeps the text uncut. getString returns the full length even when it
        // cuts, so the length check below would fail on a cut text.
        char buffer[RUZUZA_CONTEXT_STACK_CACHE_SIZE + 8];
        int length = RUZUZAContextStack_getString(&stack_, buffer, sizeof buffer);
        EXPECT_EQ(length, static_cast<int>(std::string(buffer).size()));
        return buffer;
    }

    RUZUZAContextStack stack_;
};

TEST_F(ContextStackTest, JoinsEntriesWithArgumentOrderFromTheFirstConversion)
{
    EXPECT_EQ(text(), "");
    ASSERT_EQ(RUZUZAContextStack_push(&stack_, &kDomain, 0, nullptr), 1);
    ASSERT_EQ(RUZUZAContextStack_push(&stack_, &kEntity, 0x1C1, "Participant"), 1);
    EXPECT_EQ(text(), "D0000|Participant(1C1)");
    /* Extended incrementally: the entry pushed after a getString. */
    ASSERT_EQ(RUZUZAContextStack_push(&stack_, &kCreate, 7, "Topic"), 1);
    EXPECT_EQ(text(), "D0000|Participant(1C1)|CREATE Topic");
}

TEST_F(ContextStackTest, PopCutsTheCacheBackToTheNewTop)
{
    RUZUZAContextStack_push(&stack_, &kCreate, 0, "A");
    RUZUZAContextStack_push(&stack_, &kCreate, 0, "B");
    EXPECT_EQ(text(), "CREATE A|CREATE B");
    const RUZUZAContextEntry *popped = RUZUZAContextStack_pop(&stack_);
    ASSERT_NE(popped, nullptr);
    EXPECT_STREQ(popped->textArgument, "B");
    EXPECT_EQ(text(), "CREATE A");
    RUZUZAContextStack_push(&stack_, &kEnable, 0, nullptr);
    EXPECT_EQ(text(), "CREATE A|ENABLE");
    /* Popping an entry that was never formatted leaves the cache right. */
    RUZUZAContextStack_push(&stack_, &kCreate, 0, "C");
    RUZUZAContextStack_pop(&stack_);
    // This pop removes ENABLE, which was formatted, so the cached text has to shrink again.
    RUZUZAContextStack_pop(&stack_);
    EXPECT_EQ(text(), "CREATE A");
    RUZUZAContextStack_pop(&stack_);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(RUZUZAContextStack_pop(&stack_), nullptr);
}

TEST_F(ContextStackTest, ThirtyThirdPushFailsAndLeaveChecksTheTopCode)
{
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(RUZUZAContextStack_push(&stack_, &kDomain, i, nullptr), 1) << i;
    }
    EXPECT_EQ(RUZUZAContextStack_push(&stack_, &kDomain, 32, nullptr), 0);
    EXPECT_EQ(RUZUZAContextStack_getCount(&stack_), 32);
    /* 32 entries of "Dnnnn" joined: 32 * 5 + 31 = 191 characters. */
    EXPECT_EQ(text().size(), 191u);

    // A code that differs from the top entry's removes nothing; a null message, below, skips the
    // comparison.
    EXPECT_EQ(RUZUZAContextStack_leave(&stack_, &kEnable), 0);
    EXPECT_EQ(RUZUZAContextStack_getCount(&stack_), 32);
    EXPECT_EQ(RUZUZAContextStack_leave(&stack_, &kDomain), 1);
    EXPECT_EQ(RUZUZAContextStack_leave(&stack_, nullptr), 1);
    EXPECT_EQ(RUZUZAContextStack_getCount(&stack_), 30);
    // Arguments 0 to 31 went in and two leaves took 31 and 30, so 29 is on top.
    EXPECT_EQ(RUZUZAContextStack_peek(&stack_)->intArgument, 29);
}

TEST_F(ContextStackTest, FindSearchesFromEitherEnd)
{
    RUZUZAContextStack_push(&stack_, &kCreate, 1, "x");
    RUZUZAContextStack_push(&stack_, &kEnable, 2, nullptr);
    RUZUZAContextStack_push(&stack_, &kCreate, 3, "y");
    // A last argument of 1 finds the oldest match, 0 the newest.
    EXPECT_EQ(RUZUZAContextStack_find(&stack_, static_cast<int>(kCreate.code), 1)->intArgument, 1);
    EXPECT_EQ(RUZUZAContextStack_find(&stack_, static_cast<int>(kCreate.code), 0)->intArgument, 3);
    EXPECT_EQ(RUZUZAContextStack_find(&stack_, static_cast<int>(kDomain.code), 0), nullptr);
}

TEST_F(ContextStackTest, CutTextsAndTheCacheBound)
{
    RUZUZAContextStack_push(&stack_, &kCreate, 0, "abcdef"); /* "CREATE abcdef" */
    const struct { int size; const char *expected; } cases[] = {
        {14, "CREATE abcdef"}, /* fits in size - 1 */
        {13, "..REATE abcd"},   /* ".." and the size - 3 before the last two */
        {6, "..bcd"},
        {3, ".."},
        {2, "."},
        {1, ""},
    };
    for (const auto &c : cases) {
        char buffer[32];
        // The fill exposes a missing terminator: the comparison would run on into the X's.
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(RUZUZAContextStack_getString(&stack_, buffer, c.size), 13);
        EXPECT_STREQ(buffer, c.expected) << "size " << c.size;
    }
    // With no buffer the call still measures the text.
    EXPECT_EQ(RUZUZAContextStack_getString(&stack_, nullptr, 0), 13);

    /* Long texts: the cache stops at 255 characters. */
    std::string longText(200, 'q');
    RUZUZAContextStack_push(&stack_, &kCreate, 0, longText.c_str());
    RUZUZAContextStack_push(&stack_, &kCreate, 0, longText.c_str());
    std::string all = text();
    // Uncut, the text would be 13 + 1 + 207 + 1 + 207 = 429 characters. The cache bound drops the
    // end, whereas a small buffer loses the beginning.
    EXPECT_EQ(all.size(), 255u);
    EXPECT_EQ(all.substr(0, 21), "CREATE abcdef|CREATE ");
}

}  // namespace
