/* Tests of the writer-history interface: sample order, attribute lookup,
 * the plug-in record's slot layout and the module's log masks. */
#include "writer_history/WriterHistory.h"
#include "writer_history/WriterHistoryLog.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// The high words are compared as signed numbers and the low words only break a tie. Results must
// be exactly -1, 0 or 1, since EXPECT_EQ checks the value and not just its sign.
TEST(WriterHistorySampleCompare, OrdersBySignedHighThenUnsignedLow)
{
    struct Case {
        REDASequenceNumber lhs, rhs;
        int expected;
    };
    // The last row rules out comparing by subtraction: INT32_MIN - INT32_MAX does not fit in 32
    // bits and would wrap to 1, the wrong sign. In the row before it, a signed low word would read
    // 0x80000000 as negative and give -1 instead of 1.
    const Case cases[] = {
        {{0, 0xFFFFFFFFu}, {1, 0}, -1},
        {{-1, 5}, {0, 0}, -1},
        {{0, 0}, {-1, 5}, 1},
        {{7, 9}, {7, 9}, 0},
        {{0, 0x80000000u}, {0, 1}, 1}, /* low word unsigned */
        {{INT32_MIN, 0}, {INT32_MAX, 0}, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, WriterHistorySample_compare(&c.lhs, &c.rhs))
            << c.lhs.high << "," << c.lhs.low << " vs " << c.rhs.high << ","
            << c.rhs.low;
    }
}

TEST(WriterHistoryAttributeSeq, LookupIgnoresCaseAndReportsAbsence)
{
    char n1[] = "DSN", v1[] = "history.db", n2[] = "user", v2[] = "u";
    VEXA_WriterHistory_Attribute attributes[] = {{n1, v1}, {n2, v2}};
    VEXA_WriterHistory_AttributeSeq seq = {2, 2, attributes};
    VEXA_WriterHistory_AttributeSeq empty = {0, 0, nullptr};

    EXPECT_STREQ("history.db",
                 VEXA_WriterHistory_AttributeSeq_get_attribute_value(&seq, "dsn"));
    // Address equality: the lookup returns the element inside the caller's array, not a copy, so
    // the result lives only as long as that array.
    EXPECT_EQ(&attributes[1],
              VEXA_WriterHistory_AttributeSeq_get_attribute(&seq, "USER"));
    EXPECT_EQ(nullptr,
              VEXA_WriterHistory_AttributeSeq_get_attribute_value(&seq, "pwd"));
    // The buffer is null here, so the length has to be checked before an element is read.
    EXPECT_EQ(nullptr,
              VEXA_WriterHistory_AttributeSeq_get_attribute_value(&empty, "dsn"));
}

TEST(WriterHistoryAttributeSeq, CompareByLengthThenNamesThenValues)
{
    char a[] = "a", b[] = "b", x[] = "x", y[] = "y";
    VEXA_WriterHistory_Attribute ax[] = {{a, x}};
    VEXA_WriterHistory_Attribute ay[] = {{a, y}};
    VEXA_WriterHistory_Attribute bx[] = {{b, x}};
    // Repeats the single pair of ax, so the first elements tie and only the length can tell the
    // two sequences apart.
    VEXA_WriterHistory_Attribute two[] = {{a, x}, {a, x}};
    VEXA_WriterHistory_AttributeSeq sAx = {1, 1, ax}, sAy = {1, 1, ay},
                                    sBx = {1, 1, bx}, sTwo = {2, 2, two};
    struct Case {
        const VEXA_WriterHistory_AttributeSeq *lhs, *rhs;
        int expected;
        const char *name;
    };
    // Each unequal pair differs in one respect only (length, name or value), so a failing row
    // names the step of the comparison that broke.
    const Case cases[] = {
        {&sTwo, &sAx, 1, "longer"},   {&sAx, &sTwo, -1, "shorter"},
        {&sAx, &sBx, -1, "name"},     {&sAy, &sAx, 1, "value"},
        {&sAx, &sAx, 0, "equal"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected,
                  VEXA_WriterHistory_AttributeSeq_compare(c.lhs, c.rhs))
            << c.name;
    }
}

// Callers reach the methods through fixed positions in the record, so a slot added, dropped or
// moved shifts the ones after it. The checks at 1, 17, 33, 37, 39, 55 and 56 narrow down where a
// shift begins.
TEST(WriterHistoryPlugin, SlotsFollowTheClassIdInTableOrder)
{
    using P = VEXA_WriterHistory_Plugin;
    const size_t first = offsetof(P, createHistory);
    // Not an exact offset, because padding may follow the 32-bit class id. With 8-byte pointers
    // the first slot is at 8, which puts slot 17 at 8 + 17 * 8 = 144.
    EXPECT_GE(first, sizeof(int32_t));
    EXPECT_EQ(first + 1 * sizeof(void *), offsetof(P, destroyHistory));
    EXPECT_EQ(first + 17 * sizeof(void *), offsetof(P, beginCoherentChanges));
    EXPECT_EQ(first + 33 * sizeof(void *), offsetof(P, initialize));
    EXPECT_EQ(first + 37 * sizeof(void *), offsetof(P, getBatchInProgress));
    EXPECT_EQ(first + 39 * sizeof(void *),
              offsetof(P, getLastAvailableVirtualSn));
    EXPECT_EQ(first + 55 * sizeof(void *), offsetof(P, getCryptoTokens));
    EXPECT_EQ(first + 56 * sizeof(void *), offsetof(P, returnCryptoTokens));
    // Slot 56 is the last one: nothing, not even padding, may follow it.
    EXPECT_EQ(first + 57 * sizeof(void *), sizeof(P));
    EXPECT_EQ(16 * sizeof(void *), sizeof(VEXA_WriterHistory_Listener));
}

// The masks belong to the module and not to an object, so a value set by one test would otherwise
// still hold in the next. Saving and restoring them keeps the tests independent of their order.
class WriterHistoryLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VEXA_WriterHistory_Log_get_bitmaps(&savedSub_, &savedInstr_);
    }
    void TearDown() override
    {
        VEXA_WriterHistory_Log_set_bitmaps(savedSub_, savedInstr_);
    }
    int savedSub_ = 0;
    int savedInstr_ = 0;
};

// For verbosity v >= 0 the expected mask is (1 << ((v + 1) % 32)) - 1. So 4 gives 32 - 1 = 31, 31
// shifts by 0 and gives 0, and 32 shifts by 1 and gives 1. Negative values are a case of their
// own: by the formula -7 would shift by 26 and not give 0.
TEST_F(WriterHistoryLogTest, VerbosityGivesTheLevelMaskWithShiftModulo32)
{
    struct Case {
        int verbosity;
        int expected;
    };
    const Case cases[] = {{-1, 0}, {-7, 0}, {0, 1},          {4, 31},
                          {30, 0x7FFFFFFF}, {31, 0}, {32, 1}};
    for (const Case &c : cases) {
        VEXA_WriterHistory_Log_set_verbosity(0x2000, c.verbosity);
        int sub = 0, instr = 0;
        VEXA_WriterHistory_Log_get_bitmaps(&sub, &instr);
        EXPECT_EQ(0x2000, sub) << c.verbosity;
        EXPECT_EQ(c.expected, instr) << c.verbosity;
    }
}

TEST_F(WriterHistoryLogTest, InMemoryValuePrintsUnderEitherLowerBit)
{
    struct Case {
        int submoduleMask;
        bool printed;
    };
    // A message needs one bit in common with the submodule mask, not all of them: 0x1000 or 0x2000
    // alone is enough for the memory submodule, while 0x4000 shares none.
    const Case cases[] = {{0x1000, true}, {0x2000, true}, {0x4000, false},
                          {0, false}};
    for (const Case &c : cases) {
        // Made anew for each row, so text captured in an earlier row cannot satisfy a later one.
        LogCapture capture;
        VEXA_WriterHistory_Log_set_bitmaps(c.submoduleMask,
                                           JIX_LOG_BIT_EXCEPTION);
        WriterHistoryLog_log(JIX_LOG_BIT_EXCEPTION,
                             WRITERHISTORY_SUBMODULE_MASK_MEMORY,
                             &WRITERHISTORY_LOG_MEMORY_LOANED_ENTRY);
        EXPECT_EQ(c.printed, capture.contains("loaned entry"))
            << std::hex << c.submoduleMask;
    }
    LogCapture capture;
    // With 0xFFFF the submodule check passes, so only the missing warning level can hold the
    // message back.
    VEXA_WriterHistory_Log_set_bitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION);
    WriterHistoryLog_log(JIX_LOG_BIT_WARN, WRITERHISTORY_SUBMODULE_MASK_MEMORY,
                         &WRITERHISTORY_LOG_FULL);
    EXPECT_FALSE(capture.contains("writer history full")) << "level bit";
}

}  // namespace
