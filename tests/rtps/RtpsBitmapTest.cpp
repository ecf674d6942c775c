/*
 * Exercises the sequence-number bitmap: a base, a count of significant bits and 32-bit words in
 * which position p stands for base + p and the lowest position sits in a word's highest bit. Sets
 * are written as strings of digits, passed through one operation, then read back as text, counts
 * or raw words. Many inputs carry ones beyond the bit count, since operations must neither find,
 * count nor move these. A seeded random run also compares the word-wise merge and searches with
 * plain loops over single positions, and further cases sit at carries and at the largest sequence
 * number.
 */
#include "rtps/RtpsBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

/* A set from a string of '0'/'1', position 0 first. */
MIGRtpsBitmap make(REDASequenceNumber base, const std::string &bits)
{
    // Clearing the whole record first matters because the loop sets ones only; zeros and the words
    // past the string come from here. The string may hold at most 256 digits, the capacity of the
    // eight words.
    MIGRtpsBitmap b;
    std::memset(&b, 0, sizeof b);
    b.base = base;
    b.numBits = static_cast<int32_t>(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        // Position 33, for example, lands in word 1 under mask 1u << 30.
        if (bits[i] == '1') b.bits[i / 32] |= 1u << (31 - i % 32);
    }
    return b;
}

// Reads significant positions only, so stray ones past numBits don't show; tests that care about
// them look at the raw words.
std::string text(const MIGRtpsBitmap &b)
{
    std::string out;
    for (int i = 0; i < b.numBits; ++i) {
        out += (b.bits[i / 32] >> (31 - i % 32)) & 1 ? '1' : '0';
    }
    return out;
}

REDASequenceNumber sn(int32_t high, uint32_t low) { return {high, low}; }

TEST(RtpsBitmapTest, WireReadRefusesMoreThan256Bits)
{
    // Consumed is 8 octets of base, 4 of bit count and 4 for each started word: 33 bits need two
    // words, so 12 + 8 = 20. A refused set leaves the cursor where it was.
    const struct {
        uint32_t numBits;
        int ok;
        int consumed;
    } cases[] = {{0, 1, 12}, {1, 1, 16}, {33, 1, 20}, {256, 1, 44},
                 {257, 0, 0}, {0x80000000u, 0, 0}};
    for (const auto &c : cases) {
        uint32_t wire[3 + 8] = {0, 9, c.numBits};
        // Each word carries its own index, so a word read from the wrong offset shows up in the
        // value.
        for (int i = 3; i < 11; ++i) wire[i] = 0xA0000000u + i;
        for (int swap = 0; swap <= 1; ++swap) {
            uint32_t copy[11];
            for (int i = 0; i < 11; ++i) {
                // Swapping the whole message and passing the swap flag must give the same values
                // as the plain message, so one set of expectations serves both passes.
                copy[i] = swap ? __builtin_bswap32(wire[i]) : wire[i];
            }
            char *cursor = reinterpret_cast<char *>(copy);
            MIGRtpsBitmap b;
            // A non-zero start value proves that a refused read resets the count itself.
            b.numBits = 77;
            EXPECT_EQ(MIGRtpsBitmap_deserialize(&b, &cursor, swap), c.ok)
                << c.numBits;
            EXPECT_EQ(cursor - reinterpret_cast<char *>(copy), c.consumed)
                << c.numBits;
            if (!c.ok) {
                EXPECT_EQ(b.numBits, 0) << c.numBits;
                continue;
            }
            EXPECT_EQ(b.base.low, 9u);
            if (c.numBits > 0) {
                // With a count of 1 the word still arrives whole, low bits included. Bits past the
                // count can thus come straight off the wire, which is why the other operations
                // have to ignore them.
                EXPECT_EQ(b.bits[0], 0xA0000003u);
            }
        }
    }
    /* The fragment form starts with a 4-octet base. */
    uint32_t frag[3] = {5, 32, 0x80000000u};
    char *cursor = reinterpret_cast<char *>(frag);
    MIGRtpsFragmentBitmap f;
    ASSERT_TRUE(MIGRtpsFragmentBitmap_deserialize(&f, &cursor, 0));
    EXPECT_EQ(cursor - reinterpret_cast<char *>(frag), 12);
    EXPECT_EQ(f.base.high, 0);
    EXPECT_EQ(f.base.low, 5u);
    EXPECT_EQ(f.numBits, 32);
}

TEST(RtpsBitmapTest, FirstLastAndCounts)
{
    MIGRtpsBitmap empty = make(sn(0, 0), "");
    REDASequenceNumber out;
    // A failed search still writes its output: the first-bit search gives base + numBits, the
    // last-bit search base - 1. For an empty set at 0 that is 0 and -1, the latter borrowing
    // through both halves.
    EXPECT_EQ(MIGRtpsBitmap_getFirstBit(&empty, &out, 1), 0);
    EXPECT_EQ(out.high, 0);
    EXPECT_EQ(out.low, 0u);
    EXPECT_EQ(MIGRtpsBitmap_getLastBit(&empty, &out, 1), 0);
    EXPECT_EQ(out.high, -1);
    EXPECT_EQ(out.low, 0xFFFFFFFFu);

    /* Insignificant bits of the last word are never found. */
    MIGRtpsBitmap b = make(sn(0, 0xFFFFFFF0u),
                           std::string(32, '1') + "1110");
    // Word 1 has four significant bits, 1110; this sets the 28 below them. The only zero is
    // position 35 and the last one is position 34, and the count of ones must stay 35.
    b.bits[1] |= 0x0FFFFFFFu;
    EXPECT_EQ(MIGRtpsBitmap_getFirstBit(&b, &out, 0), 1);
    EXPECT_EQ(out.high, 1) << "base + 35 carries into the high word";
    EXPECT_EQ(out.low, 0x13u);
    EXPECT_EQ(MIGRtpsBitmap_getLastBit(&b, &out, 1), 1);
    EXPECT_EQ(out.low, 0x12u);
    EXPECT_EQ(MIGRtpsBitmap_getSetBitCount(&b, 1), 35);
    EXPECT_EQ(MIGRtpsBitmap_getSetBitCount(&b, 0), 1);
    MIGRtpsBitmap ones = make(sn(0, 0), std::string(40, '1'));
    EXPECT_EQ(MIGRtpsBitmap_getFirstBit(&ones, &out, 0), 0);
    EXPECT_EQ(out.low, 40u);

    MIGRtpsBitmap z = make(sn(0, 10), "0101");
    const REDASequenceNumber at11 = sn(0, 11), at13 = sn(0, 13),
                             at14 = sn(0, 14), at9 = sn(0, 9);
    // The count runs from the base up to and including the given number: 10 and 12 are the zeros,
    // so 11 gives 1 and 13 gives 2. Past the end yields -1, before the base 0.
    EXPECT_EQ(MIGRtpsBitmap_getZeroCount(&z, &at11), 1);
    EXPECT_EQ(MIGRtpsBitmap_getZeroCount(&z, &at13), 2);
    EXPECT_EQ(MIGRtpsBitmap_getZeroCount(&z, &at14), -1);
    EXPECT_EQ(MIGRtpsBitmap_getZeroCount(&z, &at9), 0);
}

// Trailing ones are dropped in whole octets, so the new length may keep some of them. With 10
// zeros followed by 86 ones the run starts at 10 and the cut falls at 16; a run of 7 ones is too
// short to drop anything.
TEST(RtpsBitmapTest, CompressTrailingOnesAtOctetSteps)
{
    const struct {
        std::string bits;
        int expected;
    } cases[] = {
        {std::string(31, '1') + "0" + std::string(8, '1'), 32},
        {std::string(32, '0') + std::string(8, '0') + std::string(24, '1'),
         40},
        {std::string(32, '0') + std::string(16, '0') + std::string(16, '1'),
         48},
        {std::string(32, '0') + std::string(24, '0') + std::string(8, '1'),
         56},
        {std::string(32, '0') + std::string(25, '0') + std::string(7, '1'),
         64},
        {std::string(64, '1'), 0},
        {std::string(10, '0') + std::string(22, '1') + std::string(64, '1'),
         16},
        {"1101", 4},
        {"", 0},
    };
    for (const auto &c : cases) {
        MIGRtpsBitmap b = make(sn(0, 1), c.bits);
        MIGRtpsBitmap_compressTrailingOnes(&b);
        EXPECT_EQ(b.numBits, c.expected) << c.bits;
    }
}

// Zeros sit at positions 0 and 40. The cut falls just after the requested zero, counted from the
// given number: from position 33 the first zero is 40, leaving 41 bits. Asking for no zeros cuts
// right before the starting number.
TEST(RtpsBitmapTest, TruncationsNeverLengthen)
{
    std::string bits(64, '1');
    bits[0] = '0';
    bits[40] = '0';
    const struct {
        REDASequenceNumber from;
        int zeros;
        int expected;
    } cases[] = {
        {sn(0, 100 + 33), 1, 41}, /* the edge case from position 33 */
        {sn(0, 100 + 33), 2, 64}, /* one zero left: unchanged */
        {sn(0, 100), 2, 41},
        {sn(0, 50), 1, 1},        /* from below base counts from 0 */
        {sn(0, 100 + 5), 0, 5},
        {sn(0, 100 + 64), 1, 64}, /* from past the end: unchanged */
    };
    for (const auto &c : cases) {
        MIGRtpsBitmap b = make(sn(0, 100), bits);
        MIGRtpsBitmap_truncateToZeroCount(&b, &c.from, c.zeros);
        EXPECT_EQ(b.numBits, c.expected) << c.from.low << "/" << c.zeros;
    }
    MIGRtpsBitmap b = make(sn(0, 100), bits);
    REDASequenceNumber last = sn(0, 120);
    MIGRtpsBitmap_truncate(&b, &last);
    // The last number is kept, so 100 to 120 makes 21 positions. The following calls work on this
    // shortened set: a later number must not bring the length back to 64, and one below the base
    // empties it.
    EXPECT_EQ(b.numBits, 21);
    last = sn(0, 500);
    MIGRtpsBitmap_truncate(&b, &last);
    EXPECT_EQ(b.numBits, 21);
    last = sn(0, 99);
    MIGRtpsBitmap_truncate(&b, &last);
    EXPECT_EQ(b.numBits, 0);
}

TEST(RtpsBitmapTest, ShiftMovesTowardZero)
{
    MIGRtpsBitmap b = make(sn(0, 10), "0000011111");
    const REDASequenceNumber five = sn(0, 15);
    // The base moves to the given number while numBits stays 10: the first five positions fall out
    // and zeros enter at the end.
    ASSERT_TRUE(MIGRtpsBitmap_shift(&b, &five));
    EXPECT_EQ(b.numBits, 10);
    EXPECT_EQ(text(b), "1111100000");
    const REDASequenceNumber back = sn(0, 14);
    // A base can't move backwards; the refused call leaves it at 15.
    EXPECT_FALSE(MIGRtpsBitmap_shift(&b, &back));
    EXPECT_EQ(b.base.low, 15u);

    /* Across words, with the old partial word's insignificant bits as 0. */
    std::string bits(70, '0');
    bits[33] = bits[69] = '1';
    MIGRtpsBitmap w = make(sn(0, 0), bits);
    // Word 2 has six significant bits (64 to 69), and the 26 below them are set here. Shifted by
    // 33 they would appear from position 37 on if they weren't masked first, which the check on
    // the low 27 bits of word 1 would catch.
    w.bits[2] |= 0x03FFFFFFu;
    const REDASequenceNumber by33 = sn(0, 33);
    ASSERT_TRUE(MIGRtpsBitmap_shift(&w, &by33));
    std::string expected(70, '0');
    expected[0] = expected[36] = '1';
    EXPECT_EQ(text(w), expected);
    EXPECT_EQ(w.bits[1] & 0x07FFFFFFu, 0u);
    // The distance is far beyond the 70 positions, so nothing survives the shift.
    const REDASequenceNumber far = sn(1, 0);
    ASSERT_TRUE(MIGRtpsBitmap_shift(&w, &far));
    EXPECT_EQ(text(w), std::string(70, '0'));
}

TEST(RtpsBitmapTest, MergeOnlySetsAndFillStaysInTheWindow)
{
    MIGRtpsBitmap dst = make(sn(0, 100), "1000000001");
    MIGRtpsBitmap src = make(sn(0, 105), "0101010101");
    ASSERT_TRUE(MIGRtpsBitmap_merge(&dst, &src));
    // The source has ones at 106, 108, 110, 112 and 114. Only the first two lie in the target
    // window 100 to 109, giving positions 6 and 8 besides the existing 0 and 9.
    EXPECT_EQ(text(dst), "1000001011");
    MIGRtpsBitmap before = make(sn(0, 200), "1111");
    MIGRtpsBitmap zero = make(sn(0, 200), "0000");
    MIGRtpsBitmap_merge(&before, &zero);
    EXPECT_EQ(text(before), "1111") << "merge never clears";

    MIGRtpsBitmap f = make(sn(0, 0), std::string(100, '0'));
    const REDASequenceNumber first = sn(0, 10), last = sn(0, 500);
    ASSERT_TRUE(MIGRtpsBitmap_fill(&f, &first, &last, 1));
    // The range is clipped to the window: 10 to 99 is 90 positions. A range whose first number
    // lies after its last is refused.
    EXPECT_EQ(MIGRtpsBitmap_getSetBitCount(&f, 1), 90);
    EXPECT_EQ(f.bits[3] & 0x0FFFFFFFu, 0u) << "no bit past numBits";
    EXPECT_FALSE(MIGRtpsBitmap_fill(&f, &last, &first, 0));

    // The value 7 is neither bit state, so it shows that a refused read leaves the output alone
    // and that the later successful read really writes 0.
    uint32_t bit = 7;
    const REDASequenceNumber out = sn(0, 100);
    EXPECT_FALSE(MIGRtpsBitmap_getBit(&f, &bit, &out));
    EXPECT_EQ(bit, 7u);
    EXPECT_FALSE(MIGRtpsBitmap_setBit(&f, &out, 1));
    const REDASequenceNumber in = sn(0, 99);
    ASSERT_TRUE(MIGRtpsBitmap_setBit(&f, &in, 0));
    ASSERT_TRUE(MIGRtpsBitmap_getBit(&f, &bit, &in));
    EXPECT_EQ(bit, 0u);
}

/* The bit-by-bit forms the word-at-a-time merge and searches replaced,
 * kept here as their reference. */
int64_t toValue(const REDASequenceNumber &s) { return REDASequenceNumber_toInt64(&s); }

int bitAt(const MIGRtpsBitmap &b, int p) { return (b.bits[p / 32] >> (31 - p % 32)) & 1u; }

// Works on 64-bit values so that bases on either side of a 32-bit carry compare correctly; source
// positions outside the target window are skipped.
void mergeByBits(MIGRtpsBitmap *dst, const MIGRtpsBitmap &src)
{
    for (int p = 0; p < src.numBits; ++p) {
        const int64_t d = toValue(src.base) + p - toValue(dst->base);
        if (d >= 0 && d < dst->numBits && bitAt(src, p)) {
            dst->bits[d / 32] |= 0x80000000u >> (d % 32);
        }
    }
}

/* The position of the first (last) bit equal to v, or -1. */
int firstByBits(const MIGRtpsBitmap &b, int v, bool last)
{
    int found = -1;
    for (int p = 0; p < b.numBits; ++p) {
        if (bitAt(b, p) != v) continue;
        found = p;
        if (!last) break;
    }
    return found;
}

TEST(RtpsBitmapTest, MergeAndSearchesByWordsAgreeWithTheBitByBitForms)
{
    std::mt19937 rng(51);
    for (int run = 0; run < 4000; ++run) {
        MIGRtpsBitmap dst, src;
        std::memset(&dst, 0, sizeof dst);
        std::memset(&src, 0, sizeof src);
        // Bases lie within 200 of 2^32, so many windows cross the carry between low and high word.
        // The source base is up to 260 away on either side, enough for 256-bit windows to miss
        // each other entirely as well as overlap.
        const int64_t base = 0xFFFFFFFFll - 200 + static_cast<int64_t>(rng() % 400);
        dst.base = REDASequenceNumber_fromInt64(base);
        dst.numBits = static_cast<int32_t>(rng() % 257);
        src.base = REDASequenceNumber_fromInt64(base - 260 + static_cast<int64_t>(rng() % 520));
        src.numBits = static_cast<int32_t>(rng() % 257);
        for (int w = 0; w < 8; ++w) {
            /* within dst's numBits only, as the record keeps it */
            const int r = dst.numBits - 32 * w;
            // The two outer branches keep the shift count within 1 to 31, as shifting a 32-bit
            // value by 32 or more is undefined. With 40 bits, word 0 gets a full mask, word 1 gets
            // 0xFF000000 and the rest 0.
            const uint32_t mask = r >= 32 ? 0xFFFFFFFFu : r <= 0 ? 0u : ~(0xFFFFFFFFu >> r);
            // ANDing two draws makes the target sparse and ORing makes the source dense, so a
            // merge has much to add. The source isn't masked: its ones past numBits must not reach
            // the target.
            dst.bits[w] = static_cast<uint32_t>(rng()) & rng() & mask;
            src.bits[w] = run % 3 == 0 ? ~0u : static_cast<uint32_t>(rng()) | rng();
        }
        MIGRtpsBitmap want = dst;
        mergeByBits(&want, src);
        ASSERT_TRUE(MIGRtpsBitmap_merge(&dst, &src));
        for (int w = 0; w < 8; ++w) ASSERT_EQ(want.bits[w], dst.bits[w]) << "run " << run << " word " << w;
        for (int v = 0; v <= 1; ++v) {
            REDASequenceNumber out;
            const int first = firstByBits(dst, v, false);
            ASSERT_EQ(first >= 0, MIGRtpsBitmap_getFirstBit(&dst, &out, v) == 1) << "run " << run;
            // Checks the output left by the search one line up, including the not-found value base
            // + numBits.
            ASSERT_EQ(base + (first >= 0 ? first : dst.numBits), toValue(out)) << "run " << run;
            const int last = firstByBits(dst, v, true);
            ASSERT_EQ(last >= 0, MIGRtpsBitmap_getLastBit(&dst, &out, v) == 1) << "run " << run;
            ASSERT_EQ(base + (last >= 0 ? last : -1), toValue(out)) << "run " << run;
        }
    }
}

/* The sets a peer may send, and the bit operations on windows that end at
 * (or would reach past) the largest sequence number: they stop there
 * without overflow (the sanitizer build aborts on one). */
TEST(RtpsBitmapTest, ValidSetsAndWindowsAtTheLargestNumber)
{
    const REDASequenceNumber MAX = sn(0x7FFFFFFF, 0xFFFFFFFFu);
    // A general set needs a base of at least 1, 0 to 256 bits, and base + numBits no larger than
    // the largest number. The acknowledgement form also accepts base 0, but only without bits.
    const struct {
        const char *name;
        REDASequenceNumber base;
        int32_t numBits;
        int valid, validAck;
    } sets[] = {
        {"base 1", sn(0, 1), 256, 1, 1},
        {"base 0 without bits", sn(0, 0), 0, 0, 1},
        {"base 0 with bits", sn(0, 0), 1, 0, 0},
        {"base -1", sn(-1, 0xFFFFFFFFu), 0, 0, 0},
        {"base INT64_MIN", sn(INT32_MIN, 0), 8, 0, 0},
        {"base + numBits at the largest", sn(0x7FFFFFFF, 0xFFFFFFFFu - 256), 256, 1, 1},
        {"base + numBits past the largest", sn(0x7FFFFFFF, 0xFFFFFFFFu - 255), 256, 0, 0},
        {"the largest without bits", MAX, 0, 1, 1},
        {"the largest with one bit", MAX, 1, 0, 0},
        {"257 bits", sn(0, 1), 257, 0, 0},
        {"negative bit count", sn(0, 1), -1, 0, 0},
    };
    for (const auto &c : sets) {
        MIGRtpsBitmap b;
        std::memset(&b, 0, sizeof b);
        b.base = c.base;
        b.numBits = c.numBits;
        EXPECT_EQ(c.valid, MIGRtpsBitmap_isValidSet(&b)) << c.name;
        EXPECT_EQ(c.validAck, MIGRtpsBitmap_isValidAckSet(&b)) << c.name;
    }

    /* A 256-bit window from 2^63 - 129 holds only 129 numbers. */
    MIGRtpsBitmap window = make(sn(0x7FFFFFFF, 0xFFFFFFFFu - 128), std::string(256, '0'));
    const REDASequenceNumber from = sn(0x7FFFFFFF, 0xFFFFFFFFu - 10);
    ASSERT_TRUE(MIGRtpsBitmap_fill(&window, &from, &MAX, 1));
    // From the largest number minus 10 up to the largest, both included, makes 11.
    EXPECT_EQ(11, MIGRtpsBitmap_getSetBitCount(&window, 1));
    MIGRtpsBitmap src = make(sn(0x7FFFFFFF, 0xFFFFFFFFu - 200), std::string(256, '1'));
    MIGRtpsBitmap dst = make(sn(0x7FFFFFFF, 0xFFFFFFFFu - 128), std::string(256, '0'));
    ASSERT_TRUE(MIGRtpsBitmap_merge(&dst, &src));
    EXPECT_EQ(129, MIGRtpsBitmap_getSetBitCount(&dst, 1)) << "up to the largest number only";
}

TEST(RtpsBitmapTest, CopyEqualsInvert)
{
    MIGRtpsBitmap src = make(sn(0, 1), "101");
    // Ones at positions 8 to 15, beyond the three significant bits. Copying into a wider 40-bit
    // set would make them significant, so the copy has to clear them.
    src.bits[0] |= 0x00FF0000u;
    MIGRtpsBitmap dst;
    // Filled with non-zero bytes so that the zero in word 1 must come from the copy.
    std::memset(&dst, 0xEE, sizeof dst);
    MIGRtpsBitmap_copy(&dst, &src, 40);
    EXPECT_EQ(dst.numBits, 40);
    EXPECT_EQ(dst.bits[0], 0xA0000000u);
    EXPECT_EQ(dst.bits[1], 0u);
    MIGRtpsBitmap a = make(sn(0, 1), "101");
    EXPECT_TRUE(MIGRtpsBitmap_equals(&a, &src)) << "insignificant bits ignored";
    MIGRtpsBitmap c = make(sn(0, 1), "100");
    EXPECT_FALSE(MIGRtpsBitmap_equals(&a, &c));
    MIGRtpsBitmap_invert(&c);
    EXPECT_EQ(text(c), "011");
}

}  // namespace
