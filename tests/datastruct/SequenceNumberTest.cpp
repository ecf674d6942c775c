/*
 * Checks a sequence number made of a signed high word and an unsigned low word that together act
 * as one 64-bit value. The table-driven tests build operands with sn(), run the C functions on
 * them and compare both result words; the arithmetic test also checks the answers against plain
 * int64 subtraction. The last test captures the debug log to pin the printed text.
 */
#include "datastruct/SequenceNumber.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Sn {
    int32_t high;
    uint32_t low;
};

REDASequenceNumber sn(Sn v) { return REDASequenceNumber{v.high, v.low}; }

TEST(SequenceNumberTest, OrderIsSignedHighThenUnsignedLow)
{
    struct Case { Sn left, right; int expected; };
    // The last row holds only if the low word is compared unsigned: as signed numbers 0x80000000
    // would be below 0x7FFFFFFF.
    const Case cases[] = {
        {{0, 1}, {0, 1}, 0},
        {{0, 1}, {0, 2}, -1},
        {{0, 0xFFFFFFFF}, {1, 0}, -1},
        {{-1, 0xFFFFFFFF}, {0, 0}, -1},
        {{INT32_MIN, 0}, {INT32_MAX, 0xFFFFFFFF}, -1},
        {{0, 0x80000000}, {0, 0x7FFFFFFF}, 1},
    };
    for (const Case &c : cases) {
        REDASequenceNumber l = sn(c.left), r = sn(c.right);
        EXPECT_EQ(REDASequenceNumber_compare(&l, &r), c.expected)
            << c.left.high << "," << c.left.low;
        EXPECT_EQ(REDASequenceNumber_compare(&r, &l), -c.expected);
        EXPECT_EQ(REDASequenceNumber_compareFnc(&l, &r), c.expected);
    }
}

TEST(SequenceNumberTest, SuccessorAndPredecessorCarry)
{
    struct Case { Sn value, next; };
    // A low word of 0xFFFFFFFF carries into the high word, so {-1, 0xFFFFFFFF} steps to {0, 0}.
    // The largest value wraps to the smallest, and the decrement must undo that too.
    const Case cases[] = {
        {{0, 0}, {0, 1}},
        {{0, 0xFFFFFFFF}, {1, 0}},
        {{-1, 0xFFFFFFFF}, {0, 0}},
        {{INT32_MAX, 0xFFFFFFFF}, {INT32_MIN, 0}},
    };
    for (const Case &c : cases) {
        REDASequenceNumber v = sn(c.value);
        REDASequenceNumber_plusplus(&v);
        EXPECT_EQ(v.high, c.next.high) << c.value.high << "," << c.value.low;
        EXPECT_EQ(v.low, c.next.low);
        REDASequenceNumber_minusminus(&v);
        EXPECT_EQ(v.high, c.value.high);
        EXPECT_EQ(v.low, c.value.low);
    }
}

TEST(SequenceNumberTest, ArithmeticOnTheWholeValue)
{
    struct Case { Sn left, right, sum, difference; };
    const Case cases[] = {
        {{0, 5}, {0, 3}, {0, 8}, {0, 2}},
        {{0, 0xFFFFFFFF}, {0, 1}, {1, 0}, {0, 0xFFFFFFFE}},
        {{1, 0}, {0, 1}, {1, 1}, {0, 0xFFFFFFFF}},
        {{0, 1}, {0, 2}, {0, 3}, {-1, 0xFFFFFFFF}},
    };
    for (const Case &c : cases) {
        REDASequenceNumber l = sn(c.left), r = sn(c.right), out;
        REDASequenceNumber_add(&out, &l, &r);
        EXPECT_EQ(out.high, c.sum.high);
        EXPECT_EQ(out.low, c.sum.low);
        REDASequenceNumber_subtract(&out, &l, &r);
        EXPECT_EQ(out.high, c.difference.high);
        EXPECT_EQ(out.low, c.difference.low);
        // By now out holds the difference, since the subtraction overwrote the sum.
        EXPECT_EQ(REDASequenceNumber_toInt64(&out),
                  REDASequenceNumber_toInt64(&l) - REDASequenceNumber_toInt64(&r));
        REDASequenceNumber back = REDASequenceNumber_fromInt64(REDASequenceNumber_toInt64(&l));
        EXPECT_EQ(REDASequenceNumber_compare(&back, &l), 0);
    }
    REDASequenceNumber a = {0, 7};
    REDASequenceNumber_add(&a, &a, &a);
    EXPECT_EQ(a.low, 14u) << "answer may be an operand";
}

TEST(SequenceNumberTest, PrintText)
{
    LogCapture capture;
    REDASequenceNumber v = {1, 0xABCDEF};
    REDASequenceNumber_print(&v, "writer sn", 2);
    // With a null description the label and its colon are left out, and indent 0 drops the leading
    // spaces.
    REDASequenceNumber_print(&v, nullptr, 0);
    EXPECT_EQ(capture.debugLines(),
              (std::vector<std::string>{"      writer sn: (0X00000001,00ABCDEF)\n",
                                        "(0X00000001,00ABCDEF)\n"}));
}

}  // namespace
