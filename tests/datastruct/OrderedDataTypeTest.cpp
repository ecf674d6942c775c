/*
 * Checks the typed compare, print, text and search functions for keys made of 32-bit words, and
 * the hash functions that turn such keys into bucket numbers. Most tests walk a local table whose
 * rows pair a function with raw words and the exact result, so a new variant usually needs just a
 * new row. Log output is caught by a LogCapture and compared line by line, which makes the message
 * texts part of what is checked. The hash tests at the end compare the reduced and in-place forms
 * with plain remainders, using random words from fixed seeds so that a failing run repeats.
 */
#include "datastruct/Hash.h"
#include "datastruct/OrderedDataType.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Short name for the compare function pointer type, used by the tables here and for the result of
// defineCompareFromSize.
typedef REDAOrderedDataType_compareFunction Compare;

// The results are compared with exactly -1, 0 and 1, so a function that returned a plain
// difference of the words would fail here even with the right sign.
TEST(OrderedDataTypeTest, ComparesReturnExactlyMinusOneZeroOne)
{
    // The same bits are the largest unsigned word and, read as signed, -1. That one value
    // therefore tells the two families apart: against 1 it gives 1 from compareUInt and -1 from
    // compareInt.
    const uint32_t M = 0xFFFFFFFFu;
    const struct {
        const char *name;
        Compare compare;
        // The functions get a bare pointer and no length, so each vector needs as many words as
        // the function in its row reads: nine for compareNineUInt, for instance.
        std::vector<uint32_t> left;
        std::vector<uint32_t> right;
        int expected;
    } cases[] = {
        {"uint max after 1", REDAOrderedDataType_compareUInt, {M}, {1}, 1},
        {"int -1 before 1", REDAOrderedDataType_compareInt, {M}, {1}, -1},
        {"uint equal", REDAOrderedDataType_compareUInt, {7}, {7}, 0},
        {"int equal", REDAOrderedDataType_compareInt, {M}, {M}, 0},
        {"double first word decides", REDAOrderedDataType_compareDoubleUInt,
         {2, 0}, {1, M}, 1},
        {"double second word", REDAOrderedDataType_compareDoubleUInt, {1, 1},
         {1, 2}, -1},
        {"double int signed", REDAOrderedDataType_compareDoubleInt, {1, M},
         {1, 0}, -1},
        {"triple last word", REDAOrderedDataType_compareTripleUInt, {5, 5, 9},
         {5, 5, 8}, 1},
        {"triple int last word", REDAOrderedDataType_compareTripleInt,
         {5, 5, M}, {5, 5, 0}, -1},
        {"quad", REDAOrderedDataType_compareQuadUInt, {1, 0, 0, 0},
         {1, 0, 0, 2}, -1},
        {"quad int", REDAOrderedDataType_compareQuadInt, {0, 0, 0, 0x80000000u},
         {0, 0, 0, 0x7FFFFFFFu}, -1},
        {"five", REDAOrderedDataType_compareFiveUInt, {1, 2, 3, 4, 6},
         {1, 2, 3, 4, 5}, 1},
        {"five int", REDAOrderedDataType_compareFiveInt, {1, 2, 3, 4, M},
         {1, 2, 3, 4, 5}, -1},
        {"six", REDAOrderedDataType_compareSixUInt, {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 4, 5, 6}, 0},
        {"six last", REDAOrderedDataType_compareSixUInt, {1, 2, 3, 4, 5, M},
         {1, 2, 3, 4, 5, 6}, 1},
        {"nine last", REDAOrderedDataType_compareNineUInt,
         {1, 1, 1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1, M}, -1},
        {"nine equal", REDAOrderedDataType_compareNineUInt,
         {9, 8, 7, 6, 5, 4, 3, 2, 1}, {9, 8, 7, 6, 5, 4, 3, 2, 1}, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.compare(c.left.data(), c.right.data()), c.expected)
            << c.name;
        // Swapping the arguments must negate the result. For the rows that expect 0 this runs the
        // comparison of equal keys a second time.
        EXPECT_EQ(c.compare(c.right.data(), c.left.data()), -c.expected)
            << c.name << " (swapped)";
    }
}

TEST(OrderedDataTypeTest, PointerComparesByAddress)
{
    // All the addresses come from one array, because C++ defines the order of pointers with < just
    // within the same array; block[0] lies before block[3].
    char block[4];
    // low and high agree in their first three pointers and differ in the fourth, so the quad
    // comparison has to go through to the last one to find -1 or 1.
    const void *low[4] = {&block[0], &block[1], &block[2], &block[0]};
    const void *high[4] = {&block[0], &block[1], &block[2], &block[3]};
    EXPECT_EQ(REDAOrderedDataType_comparePointer(&low[0], &high[3]), -1);
    EXPECT_EQ(REDAOrderedDataType_comparePointer(&high[3], &low[0]), 1);
    // The two slots lie in different arrays but hold the same address. The result 0 shows that the
    // stored pointers are compared and not the places that store them.
    EXPECT_EQ(REDAOrderedDataType_comparePointer(&low[1], &high[1]), 0);
    EXPECT_EQ(REDAOrderedDataType_compareQuadPointer(low, high), -1);
    EXPECT_EQ(REDAOrderedDataType_compareQuadPointer(high, low), 1);
    EXPECT_EQ(REDAOrderedDataType_compareQuadPointer(low, low), 0);
}

TEST(OrderedDataTypeTest, ToStringNeedsRoomAndSetsLength)
{
    // The words mix short and long texts: 0xFFFFFFFF takes the full ten characters, while 0 is
    // printed as a bare "0" without the 0X prefix.
    const uint32_t words[9] = {31, 0xFFFFFFFFu, 0, 1, 0xABCDEF, 2, 3, 4, 5};
    typedef char *(*ToString)(const void *, REDABuffer *);
    const struct {
        ToString toString;
        // Each word is reckoned at its longest, ten characters plus a comma or the final zero
        // byte, so n words need 11 * n: 11 for one, 44 for four, 99 for nine. One byte less is
        // refused even when the actual text would be much shorter.
        int room;
        const char *text; /* NULL: refused */
        int needed;       /* the length set on success */
    } cases[] = {
        {REDAOrderedDataType_toStringInt, 10, nullptr, 11},
        {REDAOrderedDataType_toStringInt, 11, "0X1F", 11},
        {REDAOrderedDataType_toStringDoubleInt, 21, nullptr, 22},
        {REDAOrderedDataType_toStringDoubleInt, 22, "0X1F,0XFFFFFFFF", 22},
        {REDAOrderedDataType_toStringTripleInt, 32, nullptr, 33},
        {REDAOrderedDataType_toStringTripleInt, 40,
         "0x0000001F,0xFFFFFFFF,0x00000000", 33},
        {REDAOrderedDataType_toStringQuadInt, 43, nullptr, 44},
        {REDAOrderedDataType_toStringQuadInt, 44, "0X1F,0XFFFFFFFF,0,0X1", 44},
        {REDAOrderedDataType_toStringFiveInt, 54, nullptr, 55},
        {REDAOrderedDataType_toStringFiveInt, 55,
         "0X1F,0XFFFFFFFF,0,0X1,0XABCDEF", 55},
        {REDAOrderedDataType_toStringNineInt, 98, nullptr, 99},
        {REDAOrderedDataType_toStringNineInt, 99,
         "0X1F,0XFFFFFFFF,0,0X1,0XABCDEF,0X2,0X3,0X4,0X5", 99},
    };
    for (const auto &c : cases) {
        char text[128];
        // The fill makes a write visible: after a refused call the first byte must still be '#'.
        std::memset(text, '#', sizeof text);
        // length goes in as the room available and comes back as the room needed. The triple row
        // with 40 bytes shows the difference, since it ends with 33.
        REDABuffer buffer = {c.room, text};
        char *result = c.toString(words, &buffer);
        if (c.text == nullptr) {
            EXPECT_EQ(result, nullptr) << c.room;
            EXPECT_EQ(buffer.length, c.room);
            EXPECT_EQ(text[0], '#');
            continue;
        }
        // On success the function returns the caller's own buffer. The assertion stops the test
        // here, so the text is not compared through a wrong pointer.
        ASSERT_EQ(result, text) << c.text;
        EXPECT_STREQ(result, c.text);
        EXPECT_EQ(buffer.length, c.needed) << c.text;
    }
    /* The longest texts fit the stated rooms exactly. */
    const uint32_t big[9] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                             0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                             0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // Nine words of ten characters and eight commas make 98, and the terminating zero byte fills
    // the 99th place.
    char text[99];
    REDABuffer buffer = {99, text};
    ASSERT_NE(REDAOrderedDataType_toStringNineInt(big, &buffer), nullptr);
    EXPECT_EQ(std::strlen(text), 98u);
    EXPECT_EQ(buffer.length, 99);
}

TEST(OrderedDataTypeTest, PrintsOneLineThroughTheDebugPrinter)
{
    // The expected lines fix the layout: three spaces for each indent step, then the description
    // with a colon and a space unless it is null. From three words on, the first word is printed
    // in lower case and the separator gains a space.
    const uint32_t words[9] = {0xab, 0xcd, 1, 2, 3, 4, 5, 6, 7};
    const struct {
        REDAOrderedDataType_printFunction print;
        const char *description;
        int indent;
        const char *line;
    } cases[] = {
        {REDAOrderedDataType_printInt, "key", 0, "key: 0XAB\n"},
        {REDAOrderedDataType_printInt, nullptr, 1, "   0XAB\n"},
        {REDAOrderedDataType_printDoubleInt, nullptr, 0, "0XAB,0XCD\n"},
        {REDAOrderedDataType_printTripleInt, "g", 2,
         "      g: 0xab, 0XCD, 0X1\n"},
        {REDAOrderedDataType_printQuadInt, nullptr, 0,
         "0xab, 0XCD, 0X1, 0X2\n"},
        {REDAOrderedDataType_printFiveInt, nullptr, 0,
         "0xab, 0XCD, 0X1, 0X2, 0X3\n"},
        {REDAOrderedDataType_printNineInt, nullptr, 0,
         "0xab, 0XCD, 0X1, 0X2, 0X3, 0X4, 0X5, 0X6, 0X7\n"},
    };
    for (const auto &c : cases) {
        // A new capture for each row keeps the lines of earlier rows out of the comparison, so
        // exactly one line is expected.
        LogCapture capture;
        c.print(words, c.description, c.indent);
        EXPECT_EQ(capture.debugLines(), std::vector<std::string>{c.line});
    }

    LogCapture capture;
    uint32_t pair[2] = {0x11, 0x22};
    void *pointer = nullptr;
    // The pointer is built from known words and is not followed; just its own bytes are printed.
    // With 8-byte pointers both words are copied, with 4-byte ones just 0x11, and the second
    // number is then 0.
    std::memcpy(&pointer, pair, sizeof pointer);
    REDAOrderedDataType_printPointer(&pointer, "p", 0);
    EXPECT_EQ(capture.debugLines(),
              std::vector<std::string>{sizeof(void *) == 8 ? "p: 0X11,0X22\n"
                                                           : "p: 0X11,0\n"});
}

TEST(OrderedDataTypeTest, DefineChecksAndCompareFromSize)
{
    LogCapture capture;
    REDAOrderedDataType type = {};
    EXPECT_EQ(REDAOrderedDataType_define(&type, 12, 4,
                                         REDAOrderedDataType_compareTripleUInt,
                                         REDAOrderedDataType_printTripleInt),
              1);
    EXPECT_EQ(type.size, 12);
    EXPECT_EQ(type.alignment, 4);
    EXPECT_EQ(type.compare, REDAOrderedDataType_compareTripleUInt);
    EXPECT_EQ(type.print, REDAOrderedDataType_printTripleInt);
    // A size of 0 and null functions are accepted; a negative size and a null type are what the
    // calls below have refused.
    EXPECT_EQ(REDAOrderedDataType_define(&type, 0, 1, nullptr, nullptr), 1);
    EXPECT_EQ(capture.lines().size(), 0u);

    // The odd values 3 and 3 would show a write by the refused call; the size is checked again
    // after it.
    REDAOrderedDataType untouched = {3, 3, nullptr, nullptr};
    EXPECT_EQ(REDAOrderedDataType_define(&untouched, -1, 8, nullptr, nullptr),
              0);
    EXPECT_EQ(REDAOrderedDataType_define(nullptr, 4, 4, nullptr, nullptr), 0);
    EXPECT_EQ(untouched.size, 3);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "REDAOrderedDataType_define:!precondition: size < 0\n",
                  "REDAOrderedDataType_define:!precondition: dataType == "
                  "((void *)0)\n"}));

    // The size is in bytes and picks the unsigned comparison with size / 4 words, so 24 bytes give
    // compareSixUInt.
    const struct { int size; Compare compare; } sizes[] = {
        {4, REDAOrderedDataType_compareUInt},
        {8, REDAOrderedDataType_compareDoubleUInt},
        {12, REDAOrderedDataType_compareTripleUInt},
        {16, REDAOrderedDataType_compareQuadUInt},
        {20, REDAOrderedDataType_compareFiveUInt},
        {24, REDAOrderedDataType_compareSixUInt},
    };
    for (const auto &s : sizes)
        EXPECT_EQ(REDAOrderedDataType_defineCompareFromSize(s.size), s.compare)
            << s.size;

    capture.clear();
    Compare unsupported = REDAOrderedDataType_defineCompareFromSize(28);
    EXPECT_EQ(unsupported, REDAOrderedDataType_compareUnsupported);
    // The keys differ in their first word, so the 0 in both directions comes from the unsupported
    // size and not from equal data.
    const uint32_t a[7] = {1}, b[7] = {2};
    EXPECT_EQ(unsupported(a, b), 0);
    EXPECT_EQ(unsupported(b, a), 0);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "REDAOrderedDataType_defineCompareFromSize:!create "
                  "unsupported size\n",
                  "REDAOrderedDataType_compareUnsupported:NULL "
                  "REDAOrderedDataType_compare - unsupported size\n",
                  "REDAOrderedDataType_compareUnsupported:NULL "
                  "REDAOrderedDataType_compare - unsupported size\n"}));
}

TEST(OrderedDataTypeTest, BinarySearch)
{
    const uint32_t sorted[5] = {2, 4, 6, 8, 10};
    // The rows cover a hit at both ends and in the middle, misses below, between and above the
    // values, and counts of 0 and below. With count 1 the key 4 is not found although it stands at
    // index 1, so the search stays within the count.
    const struct { uint32_t key; int count; int index; } cases[] = {
        {2, 5, 0}, {6, 5, 2}, {10, 5, 4}, {5, 5, -1}, {11, 5, -1},
        {1, 5, -1}, {2, 0, -1}, {2, -3, -1}, {2, 1, 0}, {4, 1, -1},
    };
    for (const auto &c : cases) {
        const void *found = REDAOrderedDataType_binarySearch(
            &c.key, sorted, c.count, sizeof sorted[0],
            REDAOrderedDataType_compareUInt);
        // The search returns the address of the element inside the caller's array, so addresses
        // are compared and not values.
        const void *expected = c.index < 0 ? nullptr : &sorted[c.index];
        EXPECT_EQ(found, expected) << c.key << "/" << c.count;
    }
    const uint32_t key = 2;
    EXPECT_EQ(REDAOrderedDataType_binarySearch(nullptr, sorted, 5, 4,
                                               REDAOrderedDataType_compareUInt),
              nullptr);
    EXPECT_EQ(REDAOrderedDataType_binarySearch(&key, nullptr, 5, 4,
                                               REDAOrderedDataType_compareUInt),
              nullptr);
}

TEST(HashTest, WordSumsInUnsignedArithmetic)
{
    // The sum wraps as unsigned, is read as signed, and the bucket is the absolute value of its
    // remainder. Four times MAX wraps to -4, whose remainder by 10 is -4, so the bucket is 4.
    const int32_t MIN = INT32_MIN, MAX = INT32_MAX;
    const struct {
        REDAHashFunction hash;
        std::vector<int32_t> key;
        int buckets;
        int bucket;
    } cases[] = {
        {REDAHash_hashSimpleInt, {-7}, 4, 3},
        {REDAHash_hashSimpleInt, {7}, 4, 3},
        {REDAHash_hashSimpleInt, {4}, 4, 0},
        {REDAHash_hashSimpleInt, {-4}, 4, 0},
        {REDAHash_hashSimpleInt, {MIN}, 7, 2},  /* -2147483648 % 7 = -2 */
        {REDAHash_hashSimpleDoubleInt, {MAX, 1}, 7, 2}, /* wraps to MIN */
        {REDAHash_hashSimpleTripleInt, {1, 2, 3}, 5, 1},
        {REDAHash_hashSimpleQuadInt, {MAX, MAX, MAX, MAX}, 10, 4}, /* -4 */
        {REDAHash_hashSimpleFiveInt, {1, 1, 1, 1, -10}, 4, 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.hash(c.key.data(), c.buckets), c.bucket)
            << c.key[0] << " words " << c.key.size();
        // The word count is looked up from the function pointer alone; a null pointer gives 0.
        EXPECT_EQ(REDAHash_getSimpleHashWordCount(c.hash),
                  static_cast<int>(c.key.size()));
    }
    EXPECT_EQ(REDAHash_getSimpleHashWordCount(nullptr), 0);
}

/* The bucket by a reduction of the count is the remainder a division gives,
 * for the counts at the edges of the multiplier (1, powers of two and their
 * neighbours, the largest) and the values at the edges of 32 bits. */
TEST(HashTest, ReductionIsTheRemainder)
{
    const uint32_t counts[] = {1u, 2u, 3u, 4u, 5u, 7u, 10u, 17u, 1000u, 1023u, 1024u,
                               1025u, 65535u, 65537u, 1000003u, 0x7FFFFFFEu, 0x7FFFFFFFu};
    std::vector<uint32_t> values = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u,
                                    0xFFFFFFFEu, 0xFFFFFFFFu};
    // The fixed seed gives the same values in each run.
    std::mt19937 random(5);
    for (int i = 0; i < 200; ++i) values.push_back(static_cast<uint32_t>(random()));
    for (uint32_t count : counts) {
        const REDAHashReduction reduction = REDAHash_getReduction(static_cast<int>(count));
        // Multiples of the count and their neighbours are where the quotient steps, so an inexact
        // multiplier shows there first. For the largest counts count * k wraps, which does no
        // harm: the expected value is computed from the wrapped v.
        std::vector<uint32_t> near = values;
        for (uint32_t k = 1; k <= 3; ++k) {
            near.push_back(count * k - 1u);
            near.push_back(count * k);
            near.push_back(count * k + 1u);
        }
        for (uint32_t v : near) {
            ASSERT_EQ(REDAHash_reduce(v, reduction), v % count) << v << " by " << count;
        }
    }
    // Counts of 0 and below have no remainder; their reduction sends each value to bucket 0
    // instead of dividing.
    EXPECT_EQ(REDAHash_reduce(12345u, REDAHash_getReduction(0)), 0u);
    EXPECT_EQ(REDAHash_reduce(12345u, REDAHash_getReduction(-3)), 0u);
}

/* The in-place bucket of a key of 1 to 5 words is the absolute value of
 * the signed remainder of the words' wrapping sum, as a reference computes
 * it in 64-bit arithmetic, with and without the count's reduction. */
TEST(HashTest, BucketOfWordsIsTheSignedRemainder)
{
    const int counts[] = {4, 7, 16, 1000, 1024, 4093, INT32_MAX};
    std::mt19937 random(9);
    for (int words = 1; words <= 5; ++words) {
        for (int count : counts) {
            const REDAHashReduction reduction = REDAHash_getReduction(count);
            for (int i = 0; i < 300; ++i) {
                uint32_t key[5];
                // Round 0 clears all words and then sets the first to 0x80000000, so the sum is
                // the smallest signed value for each key length from 1 to 5. Later rounds take
                // random words.
                for (uint32_t &w : key) w = i == 0 ? 0u : static_cast<uint32_t>(random());
                if (i == 0) key[0] = 0x80000000u; /* the smallest signed sum */
                // The sum is unsigned because its overflow is defined to wrap, while a signed
                // overflow would be undefined.
                uint32_t sum = 0;
                for (int w = 0; w < words; ++w) sum += key[w];
                const int64_t signedSum = static_cast<int32_t>(sum);
                // With 64 bits neither the remainder nor its negation can overflow. The sum
                // -2147483648 by INT32_MAX leaves -1, so bucket 1 is expected.
                const int64_t remainder = signedSum % count;
                const int expected = static_cast<int>(remainder < 0 ? -remainder : remainder);
                ASSERT_EQ(REDAHash_bucketOfWords(key, words, count), expected)
                    << words << " words by " << count;
                ASSERT_EQ(REDAHash_bucketOfWordsReduced(key, words, reduction), expected)
                    << words << " words by " << count;
            }
        }
    }
}

}  // namespace
