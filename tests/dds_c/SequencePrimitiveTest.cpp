/* The primitive instances: packed slots of the element width, zero new
 * slots, bitwise copies (negative zero, NaN payloads, every Boolean octet,
 * the 16 octets of a long double), and the allocation failure report. */
#include "dds_c/infrastructure/DdsSequence.h"

#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PrimitiveSequenceTest, SlotsArePackedAtTheElementWidth)
{
    struct Row {
        const char *name;
        size_t width;
        size_t stride;
    };
#define ROW(SEQ, T)                                                                   \
    [] {                                                                              \
        SEQ s = {};                                                                   \
        SEQ##_set_length(&s, 2);                                                      \
        const size_t stride = static_cast<size_t>(                                    \
            reinterpret_cast<char *>(SEQ##_get_reference(&s, 1)) -                    \
            reinterpret_cast<char *>(SEQ##_get_reference(&s, 0)));                    \
        SEQ##_finalize(&s);                                                           \
        return Row{#SEQ, sizeof(T), stride};                                          \
    }(),
    const Row rows[] = {DDS_SEQUENCE_PRIMITIVE_INSTANCES(ROW)};
#undef ROW
    const size_t widths[] = {1, 1, 4, 1, 2, 2, 4, 4, 8, 8, 4, 8, 16};
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), 13u);
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(rows[i].width, widths[i]) << rows[i].name;
        EXPECT_EQ(rows[i].stride, widths[i]) << rows[i].name;
    }
}

/* The bit patterns of the floating rows, read back after each step. */
uint64_t bitsOf(const double *v)
{
    uint64_t bits;
    std::memcpy(&bits, v, 8);
    return bits;
}

TEST(PrimitiveSequenceTest, FloatingValuesAreCopiedBitForBit)
{
    const uint64_t patterns[] = {0x8000000000000000ull /* -0 */, 0x7ff8000000000123ull,
                                 0xfff0000000000001ull /* signalling NaN */, 0x3ff0000000000000ull};
    double values[4];
    std::memcpy(values, patterns, sizeof(values)); /* never through a register */

    DDS_DoubleSeq a = {};
    ASSERT_TRUE(DDS_DoubleSeq_from_array(&a, values, 4));
    ASSERT_TRUE(DDS_DoubleSeq_set_maximum(&a, 9)); /* through a new block */
    DDS_DoubleSeq b = {};
    ASSERT_NE(DDS_DoubleSeq_copy(&b, &a), nullptr);
    double out[4] = {};
    ASSERT_TRUE(DDS_DoubleSeq_to_array(&b, out, 4));
    double through[4] = {};
    double *pointers[4] = {&through[3], &through[2], &through[1], &through[0]};
    DDS_DoubleSeq c = {};
    ASSERT_TRUE(DDS_DoubleSeq_loan_discontiguous(&c, pointers, 0, 4));
    ASSERT_TRUE(DDS_DoubleSeq_copy_no_alloc(&c, &b));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bitsOf(DDS_DoubleSeq_get_reference(&b, i)), patterns[i]) << i;
        EXPECT_EQ(bitsOf(DDS_DoubleSeq_get_reference(&c, i)), patterns[i]) << i;
        EXPECT_EQ(bitsOf(&out[i]), patterns[i]) << i;
        if (i == 2) continue; /* a value returned in an x87 register (i386) is quieted */
        const double got = DDS_DoubleSeq_get(&b, i);
        EXPECT_EQ(bitsOf(&got), patterns[i]) << i;
    }
    DDS_DoubleSeq_unloan(&c);

    const uint32_t floatPatterns[] = {0x80000000u, 0x7fc00042u};
    float floats[2];
    std::memcpy(floats, floatPatterns, sizeof(floats));
    DDS_FloatSeq f = {};
    ASSERT_TRUE(DDS_FloatSeq_from_array(&f, floats, 2));
    DDS_FloatSeq g = {};
    ASSERT_NE(DDS_FloatSeq_copy(&g, &f), nullptr);
    EXPECT_EQ(std::memcmp(DDS_FloatSeq_get_contiguous_buffer(&g), floatPatterns, 8), 0);

    DDS_LongDouble wide;
    for (int i = 0; i < 16; ++i) wide.bytes[i] = static_cast<uint8_t>(0xF0 + i);
    DDS_LongDoubleSeq l = {};
    ASSERT_TRUE(DDS_LongDoubleSeq_from_array(&l, &wide, 1));
    ASSERT_TRUE(DDS_LongDoubleSeq_set_maximum(&l, 3));
    DDS_LongDouble back = DDS_LongDoubleSeq_get(&l, 0);
    EXPECT_EQ(std::memcmp(back.bytes, wide.bytes, 16), 0);
    DDS_LongDouble zero = {};
    ASSERT_TRUE(DDS_LongDoubleSeq_set_length(&l, 3));
    EXPECT_EQ(std::memcmp(DDS_LongDoubleSeq_get_reference(&l, 2), &zero, 16), 0) << "new slot";

    DDS_DoubleSeq_finalize(&a);
    DDS_DoubleSeq_finalize(&b);
    DDS_FloatSeq_finalize(&f);
    DDS_FloatSeq_finalize(&g);
    DDS_LongDoubleSeq_finalize(&l);
}

TEST(PrimitiveSequenceTest, EveryBooleanOctetIsKept)
{
    DDS_Boolean octets[256];
    for (int i = 0; i < 256; ++i) octets[i] = static_cast<DDS_Boolean>(i);
    DDS_BooleanSeq a = {};
    ASSERT_TRUE(DDS_BooleanSeq_from_array(&a, octets, 256));
    DDS_BooleanSeq b = {};
    ASSERT_NE(DDS_BooleanSeq_copy(&b, &a), nullptr);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(DDS_BooleanSeq_get(&b, i), i);
    DDS_BooleanSeq_finalize(&a);
    DDS_BooleanSeq_finalize(&b);
}

TEST(PrimitiveSequenceTest, FillingThroughThePackedBufferAsOtherLayersDo)
{
    DDS_LongSeq s = {};
    const DDS_Long n = 6;
    if (DDS_LongSeq_get_maximum(&s) < n) {
        ASSERT_TRUE(DDS_LongSeq_ensure_length(&s, n, n));
    }
    DDS_Long *buffer = DDS_LongSeq_get_contiguous_bufferI(&s);
    for (DDS_Long i = 0; i < n; ++i) buffer[i] = -i;
    ASSERT_TRUE(DDS_LongSeq_set_length(&s, n));
    for (DDS_Long i = 0; i < n; ++i) EXPECT_EQ(DDS_LongSeq_get(&s, i), -i);
    DDS_LongSeq_finalize(&s);
}

TEST(PrimitiveSequenceTest, AFailedAllocationKeepsTheOldBuffer)
{
    DDS_Long values[3] = {1, 2, 3};
    DDS_LongSeq s = {};
    ASSERT_TRUE(DDS_LongSeq_from_array(&s, values, 3));
    DDS_Long *buffer = DDS_LongSeq_get_contiguous_buffer(&s);
    LogCapture log;
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_FALSE(DDS_LongSeq_set_maximum(&s, 1000));
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_TRUE(log.contains("DDS_LongSeq_set_maximum:!malloc 4000 bytes\n")) << log.text();
    EXPECT_EQ(DDS_LongSeq_get_contiguous_buffer(&s), buffer);
    EXPECT_EQ(DDS_LongSeq_get_maximum(&s), 3);
    EXPECT_EQ(DDS_LongSeq_get_length(&s), 3);
    EXPECT_EQ(DDS_LongSeq_get(&s, 2), 3);

    /* a failed growth through the length reports each step */
    log.clear();
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_FALSE(DDS_LongSeq_set_length(&s, 10));
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_TRUE(log.contains("DDS_LongSeq_set_maximum:!malloc 40 bytes\n"));
    EXPECT_TRUE(log.contains("DDS_LongSeq_ensure_length:available space 3 < 10\n"));
    EXPECT_EQ(DDS_LongSeq_get_maximum(&s), 3);
    DDS_LongSeq_finalize(&s);
}

}  // namespace
