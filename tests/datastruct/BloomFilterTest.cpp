/*
 * Exercises resizable bit vectors and Bloom filters that hash keys through a callback. The filter
 * tests share one deterministic hash definition, so their answers repeat from run to run. Where
 * log lines matter, the filter's submodule is switched on for a scope while a capture collects the
 * output. Changes of size, unions and copies are judged by the bits or answers seen afterwards,
 * and creation is repeated under injected allocation failures.
 */
#include "datastruct/BloomFilter.h"
#include "datastruct/BitVector.h"

#include "datastruct/RedaLog.h"
#include "platform/HeapTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

/* Four hashes from a simple word mix of the key: deterministic and spread. */
void mixHashes(uint32_t *hashes, int count, const void *key, int length)
{
    uint32_t h = 2166136261u;
    const unsigned char *bytes = static_cast<const unsigned char *>(key);
    for (int i = 0; i < length; ++i) h = (h ^ bytes[i]) * 16777619u;
    // h carries over from round to round, so each hash depends on the one before, and a smaller
    // count yields a prefix of the same series. Unsigned overflow wraps, which keeps the result
    // well defined.
    for (int i = 0; i < count; ++i) {
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        hashes[i] = h;
    }
}

// Filters are given the address of this object; static storage keeps it valid for as long as they
// live.
const REDABloomFilterHashDefinition kMix = {nullptr, mixHashes};

/* The bloom filter's submodule bit lies above the default mask 0xFFFF:
 * turn it on for the tests that read its lines. */
class BloomLogs {
public:
    BloomLogs() : saved_(REDALog_g_submoduleMask)
    {
        REDALog_g_submoduleMask |= REDA_SUBMODULE_MASK_BLOOM_FILTER;
    }
    // Runs on an early return from a failed ASSERT too, so a changed mask does not leak into later
    // tests.
    ~BloomLogs() { REDALog_g_submoduleMask = saved_; }

private:
    int saved_;
};

TEST(BitVectorTest, SizesAndBits)
{
    REDABitVector *v = REDABitVector_new(9);
    ASSERT_NE(v, nullptr);
    // 9 bits need (9 + 7) / 8 = 2 bytes.
    EXPECT_EQ(v->length, 2);
    EXPECT_EQ(REDABitVector_size(v), 9);
    REDABitVector_setBit(v, 8);
    // Bit 8 is the lowest bit of the second byte: 8 / 8 = 1 and 8 % 8 = 0.
    EXPECT_EQ(v->bytes[1], 1);
    EXPECT_EQ(REDABitVector_getBit(v, 8), 1);
    REDABitVector_clearBit(v, 8);
    EXPECT_EQ(v->bytes[1], 0);

    /* Growing keeps the old bits and zeroes the new ones. */
    REDABitVector_setBit(v, 3);
    ASSERT_TRUE(REDABitVector_resize(v, 100));
    EXPECT_EQ(v->length, 13);
    EXPECT_EQ(REDABitVector_getBit(v, 3), 1);
    for (uint32_t i = 9; i < 100; ++i) ASSERT_EQ(REDABitVector_getBit(v, i), 0);
    REDABitVector_delete(v);

    /* Bits a shrink or REDABitVector_one left past the size in the last
     * byte do not come back as set bits when the vector grows again. */
    const struct { const char *what; int from; int to; bool setAll; } cases[] = {
        {"shrink within a byte, then grow", 9, 16, false},
        {"shrink, then grow into new bytes", 3, 40, false},
        {"all ones, then grow within the byte", 5, 8, true},
        {"all ones, then grow into new bytes", 13, 33, true},
    };
    // In the first case 16 set bits shrink to 9, which can leave bits 9 to 15 set in the second
    // byte; after growing back to 16 they must read 0. In the third, filling a 5-bit vector can
    // set bits 5 to 7 of its only byte.
    for (const auto &c : cases) {
        REDABitVector *w = REDABitVector_new(16);
        ASSERT_NE(w, nullptr);
        if (c.setAll) {
            ASSERT_TRUE(REDABitVector_resize(w, c.from));
            REDABitVector_one(w);
        } else {
            for (uint32_t i = 0; i < 16; ++i) REDABitVector_setBit(w, i);
            ASSERT_TRUE(REDABitVector_resize(w, c.from));
        }
        ASSERT_TRUE(REDABitVector_resize(w, c.to)) << c.what;
        for (uint32_t i = 0; i < static_cast<uint32_t>(c.to); ++i) {
            // Bits below the smaller size keep their 1; those gained by growing must be 0.
            EXPECT_EQ(REDABitVector_getBit(w, i), i < static_cast<uint32_t>(c.from) ? 1 : 0)
                << c.what << " bit " << i;
        }
        REDABitVector_delete(w);
    }
}

TEST(BitVectorTest, BadSizesFailWithTheirLines)
{
    LogCapture capture;
    EXPECT_EQ(REDABitVector_new(0), nullptr);
    EXPECT_EQ(REDABitVector_new(-5), nullptr);
    // -5 is reported as too large, not too small, which matches its unsigned 32-bit reading,
    // 4294967291. The detail lines come from initialize, and the general ones checked next come
    // from new.
    EXPECT_EQ(capture.debugLines(),
              (std::vector<std::string>{
                  "REDABitVector_initialize: size too small (allowed: 1, specified: 0)\n",
                  "REDABitVector_initialize: size too large (allowed: 2147483647, "
                  "specified: -5)\n"}));
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"REDABitVector_new:!init REDABitVector\n",
                                        "REDABitVector_new:!init REDABitVector\n"}));
}

TEST(BitVectorTest, CompareOrAndCopy)
{
    REDABitVector *a = REDABitVector_new(16);
    REDABitVector *b = REDABitVector_new(16);
    REDABitVector *c = REDABitVector_new(24);
    EXPECT_EQ(REDABitVector_compare(a, a), 0);
    EXPECT_EQ(REDABitVector_compare(a, b), 0);
    // With different sizes the result is the difference in bits, 16 - 24 = -8, whatever the
    // contents.
    EXPECT_EQ(REDABitVector_compare(a, c), -8);
    EXPECT_EQ(REDABitVector_compare(c, a), 8);
    b->bytes[1] = 0x80;
    // Sizes are equal here, so the bytes decide. 0x80 must rank above 0, which holds only if bytes
    // compare as unsigned.
    EXPECT_EQ(REDABitVector_compare(a, b), -1);
    EXPECT_EQ(REDABitVector_compare(b, a), 1);
    EXPECT_FALSE(REDABitVector_equals(a, b));

    /* or/and run over the shorter length: a longer c is not overrun. */
    c->bytes[2] = 0xFF;
    REDABitVector_or(a, c);
    REDABitVector_or(c, b);
    EXPECT_EQ(c->bytes[1], 0x80);
    // Once a is all ones, and-ing b into it must leave exactly the bits of b.
    REDABitVector_one(a);
    REDABitVector_and(a, b);
    EXPECT_TRUE(REDABitVector_equals(a, b));

    // The copy must also take over the size: a grows from 2 bytes to 3.
    ASSERT_TRUE(REDABitVector_copy(a, c));
    EXPECT_TRUE(REDABitVector_equals(a, c));
    EXPECT_EQ(a->length, 3);
    REDABitVector_delete(a);
    REDABitVector_delete(b);
    REDABitVector_delete(c);
}

TEST(BloomFilterTest, AddQueryEmptyFill)
{
    REDABloomFilter *f = REDABloomFilter_new(1024, 4, &kMix);
    ASSERT_NE(f, nullptr);
    const char key[] = "topic/a";
    EXPECT_EQ(REDABloomFilter_query(f, key, 7), 0);
    REDABloomFilter_add(f, key, 7);
    EXPECT_EQ(REDABloomFilter_query(f, key, 7), 1);
    EXPECT_EQ(f->elementCount, 1u);
    REDABloomFilter_empty(f);
    EXPECT_EQ(REDABloomFilter_query(f, key, 7), 0);
    EXPECT_EQ(f->elementCount, 0u);
    REDABloomFilter_fill(f);
    // This key was never added; it is found because every bit is set.
    EXPECT_EQ(REDABloomFilter_query(f, "other", 5), 1);
    EXPECT_EQ(f->elementCount, 1024u);
    // The usual estimate is (1 - e^(-kn/m))^k. Here k is 4 and both n and m are 1024, so the
    // exponent is -4 and the result about 0.929.
    EXPECT_DOUBLE_EQ(REDABloomFilter_falsePositiveProbabilty(f),
                     std::pow(1.0 - std::exp(-4.0), 4.0));
    REDABloomFilter_delete(f);

    REDABloomFilter *none = REDABloomFilter_new(8, 0, &kMix);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->hashes, nullptr);
    // With no hashes there is no bit to find unset, so any key counts as present.
    EXPECT_EQ(REDABloomFilter_query(none, key, 7), 1);
    REDABloomFilter_delete(none);
}

TEST(BloomFilterTest, ScalingKeepsEveryAnswer)
{
    REDABloomFilter *f = REDABloomFilter_new(16, 4, &kMix);
    ASSERT_NE(f, nullptr);
    bool before[200];
    for (int i = 0; i < 3; ++i) REDABloomFilter_add(f, &i, sizeof i);
    // Records false positives as well as the three added keys. With so few bits some are likely,
    // and scaling may neither lose nor gain an answer.
    for (int i = 0; i < 200; ++i) before[i] = REDABloomFilter_query(f, &i, sizeof i);
    ASSERT_TRUE(REDABloomFilter_scale(f, 3));
    EXPECT_EQ(REDABloomFilter_size(f), 48);
    EXPECT_EQ(f->elementCount, 3u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(REDABloomFilter_query(f, &i, sizeof i), before[i]) << i;
    }
    // A factor of 0 is accepted and leaves the size alone.
    EXPECT_TRUE(REDABloomFilter_scale(f, 0));
    EXPECT_EQ(REDABloomFilter_size(f), 48);
    BloomLogs logs;
    LogCapture capture;
    // The smallest factor that overflows: 2147483647 / 48 + 1 = 44739243, and 48 times that is
    // 2147483664. The failed call must keep the old size.
    EXPECT_FALSE(REDABloomFilter_scale(f, 0x7FFFFFFFu / 48 + 1));
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{
                  "REDABloomFilter_scale:scale factor causes the new size to be "
                  "bigger than maximum allowed\n"});
    EXPECT_EQ(REDABloomFilter_size(f), 48);
    REDABloomFilter_delete(f);
}

TEST(BloomFilterTest, UnionCopyCompare)
{
    REDABloomFilter *a = REDABloomFilter_new(64, 3, &kMix);
    REDABloomFilter *b = REDABloomFilter_new(64, 4, &kMix);
    REDABloomFilter *c = REDABloomFilter_new(64, 4, &kMix);
    REDABloomFilter *d = REDABloomFilter_new(128, 4, &kMix);
    {
        BloomLogs logs;
        LogCapture capture;
        EXPECT_EQ(REDABloomFilter_union(a, b), nullptr);
        // b and d agree on four hashes, so only their sizes can cause the refusal.
        EXPECT_EQ(REDABloomFilter_union(b, d), nullptr);
        EXPECT_EQ(capture.debugLines(),
                  (std::vector<std::string>{
                      "REDABloomFilter_union: hash count mismatch (3 != 4)\n",
                      "REDABloomFilter_union: size mismatch (64 != 128)\n"}));
    }
    b->elementCount = 0xFFFFFFF0u;
    c->elementCount = 0x20u;
    REDABloomFilter_add(c, "k", 1);
    // The result is the first filter itself, changed in place. The add raised c's count to 0x21,
    // and 0xFFFFFFF0 + 0x21 would wrap to 0x11 in 32 bits, so the sum must stop at the maximum.
    EXPECT_EQ(REDABloomFilter_union(b, c), b);
    EXPECT_EQ(b->elementCount, 0xFFFFFFFFu);
    EXPECT_EQ(REDABloomFilter_query(b, "k", 1), 1);

    /* Large counts compare with the right sign. */
    a->elementCount = 0;
    // 0 - 0xFFFFFFFF wraps to 1, so a plain subtraction would give the wrong sign.
    EXPECT_LT(REDABloomFilter_compare(a, b), 0);
    EXPECT_GT(REDABloomFilter_compare(b, a), 0);
    ASSERT_TRUE(REDABloomFilter_copy(a, d));
    EXPECT_EQ(a->hashCount, 4);
    EXPECT_TRUE(REDABloomFilter_equals(a, d));
    REDABloomFilter_add(a, "x", 1);
    // The add to a must not show up in d, so the copy needs bits of its own.
    EXPECT_FALSE(REDABloomFilter_equals(a, d));
    for (REDABloomFilter *f : {a, b, c, d}) REDABloomFilter_delete(f);
}

TEST(BloomFilterTest, CreationFailsCleanlyAtEveryAllocation)
{
    BloomLogs logs;
    LogCapture capture;
    for (jixtest::AllocationFailureSweep sweep("bloom filter", 10); sweep.next();) {
        // Only creation runs while armed, so the injected failure cannot hit the test's own
        // allocations.
        sweep.arm();
        REDABloomFilter *f = REDABloomFilter_new(256, 4, &kMix);
        if (sweep.disarm()) {
            EXPECT_NE(f, nullptr);
        } else {
            EXPECT_EQ(f, nullptr) << "allocation " << sweep.step();
        }
        // Also reached with a null filter after a failed creation, so the delete has to accept
        // null.
        REDABloomFilter_delete(f);
    }
    EXPECT_TRUE(capture.contains("REDABloomFilter_new:!init REDABloomFilter\n"));
}

TEST(BloomFilterTest, Md5Helper)
{
    unsigned char digest[16];
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(i);
    uint32_t hashes[4];
    REDABlooFilterHashDefinitionHelper_getHashesFromMd5(hashes, digest);
    uint32_t expected;
    // Four 32-bit hashes use up the 16 digest bytes, so the last one covers bytes 12 to 15.
    // Copying them keeps the host's byte order, and since all bytes differ, a wrong offset would
    // show.
    std::memcpy(&expected, digest + 12, 4);
    EXPECT_EQ(hashes[3], expected);
}

}  // namespace
