/* Tests of COMMENDBitmap: the wire bit order, the sliding and folding rules
 * against the plain model on chosen cases, the 256-bit pieces across a wrap
 * of the low word, and a seeded randomized differential run. */
#include "reliability/Bitmap.h"

#include "fuzz/BitmapModel.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using bitmap_model::Model;
using bitmap_model::sn;
using bitmap_model::val;

class BitmapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        pool_ = REDAFastBufferPool_new(4 * bitmap_model::WORD_CAPACITY, 4, &p);
        ASSERT_NE(nullptr, pool_);
        ASSERT_EQ(1, COMMENDBitmap_init(&b_, bitmap_model::WORD_CAPACITY, pool_));
    }
    void TearDown() override
    {
        COMMENDBitmap_finalize(&b_, pool_);
        REDAFastBufferPool_delete(pool_);
    }
    /* Resets both to lead and count and sets the listed offsets. */
    void start(int64_t lead, int count, std::initializer_list<int> set)
    {
        const REDASequenceNumber s = sn(lead);
        COMMENDBitmap_reset(&b_, &s, count);
        m_.reset(lead, count);
        for (int k : set) {
            const REDASequenceNumber q = sn(lead + k);
            ASSERT_EQ(1, COMMENDBitmap_setBit(&b_, &q, 1)) << k;
            m_.bits[static_cast<size_t>(k)] = 1;
        }
    }
    REDAFastBufferPool *pool_ = nullptr;
    COMMENDBitmap b_;
    Model m_;
};

TEST_F(BitmapTest, BitOrderIsMostSignificantFirst)
{
    start(1000, 70, {0, 31, 32, 69});
    EXPECT_EQ(0x80000001u, b_.words[0]);
    EXPECT_EQ(0x80000000u, b_.words[1]);
    EXPECT_EQ(0x04000000u, b_.words[2]); /* bit 69 = word 2, bit 31 - 5 */
    int v = 9;
    REDASequenceNumber past = sn(1070), last = sn(1069), below = sn(999);
    EXPECT_EQ(0, COMMENDBitmap_setBit(&b_, &past, 1));
    EXPECT_EQ(0, COMMENDBitmap_getBit(&b_, &v, &past));
    EXPECT_EQ(9, v);
    EXPECT_EQ(0, COMMENDBitmap_getBit(&b_, &v, &below));
    EXPECT_EQ(1, COMMENDBitmap_getBit(&b_, &v, &last));
    EXPECT_EQ(1, v);
    EXPECT_EQ(1000, val(*COMMENDBitmap_getLead(&b_)));
    EXPECT_EQ(70, COMMENDBitmap_getBitCount(&b_));
}

TEST_F(BitmapTest, InitKeepsWordsAndFailsWithoutBuffer)
{
    /* The words of a reused buffer are not cleared by init; reset clears. */
    b_.words[3] = 0xDEADBEEF;
    COMMENDBitmap_finalize(&b_, pool_);
    ASSERT_EQ(1, COMMENDBitmap_init(&b_, bitmap_model::WORD_CAPACITY, pool_));
    EXPECT_EQ(0xDEADBEEFu, b_.words[3]);
    EXPECT_EQ(-1, b_.rtpsIteratorWord);
    EXPECT_EQ(0, b_.bitCount);
    REDASequenceNumber zero = REDA_SEQUENCE_NUMBER_ZERO;
    COMMENDBitmap_reset(&b_, &zero, 10);
    EXPECT_EQ(0u, b_.words[3]);

    REDAFastBufferPoolProperty p = {{1, 1, 0}, 0, 0, 0};
    REDAFastBufferPool *tiny = REDAFastBufferPool_new(8, 4, &p);
    ASSERT_NE(nullptr, tiny);
    COMMENDBitmap first, second;
    ASSERT_EQ(1, COMMENDBitmap_init(&first, 2, tiny));
    LogCapture log;
    EXPECT_EQ(0, COMMENDBitmap_init(&second, 2, tiny));
    EXPECT_TRUE(log.contains("!init bitmap")) << log.text();
    COMMENDBitmap_finalize(&first, tiny);
    REDAFastBufferPool_delete(tiny);
}

TEST_F(BitmapTest, ShiftAgreesWithModel)
{
    const struct {
        const char *name;
        int count;
        int64_t delta;
    } cases[] = {
        {"by 33 over 70", 70, 33},       {"by bitCount", 70, 70},
        {"by bitCount - 1", 70, 69},     {"by 1 over 70", 70, 1},
        {"whole words", 96, 64},         {"by 31 over 64", 64, 31},
        {"by 32 over 33", 33, 32},       {"far", 70, 1ll << 40},
        {"by 0", 70, 0},
    };
    for (const auto &c : cases) {
        start(0xFFFFFFFFll - 40, c.count, {});
        for (int k = 0; k < c.count; k += 3) {
            const REDASequenceNumber q = sn(m_.lead + k);
            COMMENDBitmap_setBit(&b_, &q, 1);
            m_.bits[static_cast<size_t>(k)] = 1;
        }
        const REDASequenceNumber to = sn(m_.lead + c.delta);
        EXPECT_EQ(1, COMMENDBitmap_shift(&b_, &to)) << c.name;
        m_.shift(m_.lead + c.delta);
        EXPECT_EQ("", bitmap_model::compare(b_, m_)) << c.name;
    }
    const REDASequenceNumber back = sn(m_.lead - 1);
    EXPECT_EQ(0, COMMENDBitmap_shift(&b_, &back));
    EXPECT_EQ("", bitmap_model::compare(b_, m_));
}

/* Windows whose later words are mostly clear, as a reader receiving in
 * order keeps them: a move within the first word, and moves where a later
 * word, the last partial word or only some middle words hold bits. */
TEST_F(BitmapTest, ShiftOfASparseWindowAgreesWithModel)
{
    const struct {
        const char *name;
        int count;
        std::initializer_list<int> set;
        int64_t delta;
    } cases[] = {
        {"in order", 256, {0}, 1},
        {"a run in the first word", 256, {0, 1, 2, 7}, 3},
        {"first word to its end", 256, {31}, 31},
        {"the last word holds a bit", 256, {0, 255}, 1},
        {"the second word holds a bit", 256, {0, 32}, 1},
        {"one partial word", 20, {0, 5, 19}, 1},
        {"partial last word", 70, {0, 69}, 5},
        {"past the first word", 256, {0, 40, 77}, 33},
        {"middle words only", 256, {100, 130}, 70},
        {"every set word leaves", 256, {3, 40}, 64},
        {"nothing set", 256, {}, 9},
    };
    for (const auto &c : cases) {
        start(0xFFFFFFFFll - 1, c.count, c.set);
        const REDASequenceNumber to = sn(m_.lead + c.delta);
        EXPECT_EQ(1, COMMENDBitmap_shift(&b_, &to)) << c.name;
        m_.shift(m_.lead + c.delta);
        EXPECT_EQ("", bitmap_model::compare(b_, m_)) << c.name;
    }
}

/* The slide to the first clear bit: found in the first word, past it, in
 * a partial window, with every bit set (the window passes its end), and
 * not moving at all. */
TEST_F(BitmapTest, AdvanceToFirstClearAgreesWithModel)
{
    std::vector<int> run40, run256, all20, all256;
    for (int k = 0; k < 40; ++k) run40.push_back(k);
    for (int k = 0; k < 256; ++k) all256.push_back(k);
    for (int k = 0; k < 20; ++k) all20.push_back(k);
    run256 = run40;
    run256.push_back(41);
    run256.push_back(200);
    const struct {
        const char *name;
        int count;
        std::vector<int> set;
    } cases[] = {
        {"in order", 256, {0}},
        {"in order, a later bit kept", 256, {0, 1, 2, 5, 100}},
        {"a run in the first word", 256, {0, 1, 2, 3, 4, 5, 6, 9, 40}},
        {"nothing to move", 256, {1, 2}},
        {"empty window", 0, {}},
        {"one-bit window set", 1, {0}},
        {"partial window", 20, {0, 1, 2}},
        {"partial window all set", 20, all20},
        {"past the first word", 256, run40},
        {"past the first word, later bits kept", 256, run256},
        {"all set", 256, all256},
    };
    for (const auto &c : cases) {
        const REDASequenceNumber lead = sn(0xFFFFFFFFll - 2);
        COMMENDBitmap_reset(&b_, &lead, c.count);
        m_.reset(val(lead), c.count);
        for (int k : c.set) {
            const REDASequenceNumber q = sn(m_.lead + k);
            ASSERT_EQ(1, COMMENDBitmap_setBit(&b_, &q, 1)) << c.name;
            m_.bits[static_cast<size_t>(k)] = 1;
        }
        b_.rtpsIteratorWord = 8; /* kept unless the window passes its end */
        int64_t want;
        m_.firstBit(0, &want);
        const int moves = want > m_.lead ? 1 : 0;
        const bool passesEnd = want >= m_.lead + c.count && c.count > 0;
        m_.shift(want);
        REDASequenceNumber first = sn(-5);
        EXPECT_EQ(moves, COMMENDBitmap_advanceToFirstClear(&b_, &first)) << c.name;
        EXPECT_EQ(want, val(first)) << c.name;
        EXPECT_EQ("", bitmap_model::compare(b_, m_)) << c.name;
        EXPECT_EQ(passesEnd ? -1 : 8, b_.rtpsIteratorWord) << c.name;
    }
}

/* The inline slide of a reader receiving in order against the full one:
 * the windows it takes itself (a full first word, nothing past it) and
 * the ones it hands over (a bound past the first word with or without a
 * set bit there, a first word with no clear bit, a partial or empty
 * window). Both must leave every field and word the same. */
TEST_F(BitmapTest, AdvanceInFirstWordAgreesWithAdvanceToFirstClear)
{
    std::vector<int> first31, first32, run40;
    for (int k = 0; k < 31; ++k) first31.push_back(k);
    for (int k = 0; k < 32; ++k) first32.push_back(k);
    for (int k = 0; k < 40; ++k) run40.push_back(k);
    const struct {
        const char *name;
        int count;
        std::vector<int> set;
        int raisedBound; /* >= 0: a bit of that word set, then cleared */
    } cases[] = {
        {"in order", 256, {0}, -1},
        {"nothing set", 256, {}, -1},
        {"nothing to move", 256, {1, 2}, -1},
        {"a run in the first word", 256, {0, 1, 2, 3, 4, 5, 6, 9}, -1},
        {"last bit of the first word clear", 256, first31, -1},
        {"exactly one word", 32, {0, 1, 2, 3, 4}, -1},
        {"first word full", 256, first32, -1},
        {"past the first word", 256, run40, -1},
        {"a later bit kept", 256, {0, 1, 100}, -1},
        {"a bound past clear words", 256, {0, 1}, 3},
        {"partial window", 20, {0, 1, 2}, -1},
        {"empty window", 0, {}, -1},
    };
    COMMENDBitmap other;
    ASSERT_EQ(1, COMMENDBitmap_init(&other, bitmap_model::WORD_CAPACITY, pool_));
    for (const auto &c : cases) {
        /* Just below the wrap of the low word: a move carries. */
        const REDASequenceNumber lead = sn(0xFFFFFFFFll - 2);
        for (COMMENDBitmap *b : {&b_, &other}) {
            COMMENDBitmap_reset(b, &lead, c.count);
            for (int k : c.set) {
                const REDASequenceNumber q = sn(val(lead) + k);
                ASSERT_EQ(1, COMMENDBitmap_setBit(b, &q, 1)) << c.name;
            }
            if (c.raisedBound >= 0) {
                const REDASequenceNumber q = sn(val(lead) + 32 * c.raisedBound + 7);
                ASSERT_EQ(1, COMMENDBitmap_setBit(b, &q, 1)) << c.name;
                ASSERT_EQ(1, COMMENDBitmap_setBit(b, &q, 0)) << c.name;
            }
            b->rtpsIteratorWord = 8;
        }
        REDASequenceNumber gotFirst = sn(-5), wantFirst = sn(-7);
        const int got = jix_bitmap::advanceInFirstWord(&b_, &gotFirst);
        const int want = COMMENDBitmap_advanceToFirstClear(&other, &wantFirst);
        EXPECT_EQ(want, got) << c.name;
        EXPECT_EQ(val(wantFirst), val(gotFirst)) << c.name;
        EXPECT_EQ(val(other.lead), val(b_.lead)) << c.name;
        EXPECT_EQ(other.bitCount, b_.bitCount) << c.name;
        EXPECT_EQ(other.lastSetWord, b_.lastSetWord) << c.name;
        EXPECT_EQ(other.rtpsIteratorWord, b_.rtpsIteratorWord) << c.name;
        for (int w = 0; w < bitmap_model::WORD_CAPACITY; ++w) {
            EXPECT_EQ(other.words[w], b_.words[w]) << c.name << " word " << w;
        }
    }
    COMMENDBitmap_finalize(&other, pool_);
}

TEST_F(BitmapTest, MergeAgreesWithModel)
{
    const struct {
        const char *name;
        int64_t baseOffset; /* from the lead */
        int numBits;
    } cases[] = {
        {"starts below lead", -40, 100}, {"ends past window", 50, 256},
        {"both", -10, 256},              {"inside", 3, 33},
        {"ends just before", -64, 64},   {"starts at end", 70, 10},
        {"empty", 0, 0},                 {"last bit only", 69, 1},
    };
    for (const auto &c : cases) {
        start(0xFFFFFFFFll - 20, 70, {5});
        MIGRtpsBitmap w;
        std::memset(&w, 0, sizeof w);
        w.base = sn(m_.lead + c.baseOffset);
        w.numBits = c.numBits;
        for (int i = 0; i < 8; ++i) w.bits[i] = 0xA5A5F00Fu ^ (0x11111111u * i);
        COMMENDBitmap_merge(&b_, &w);
        m_.merge(w);
        EXPECT_EQ("", bitmap_model::compare(b_, m_)) << c.name;
        EXPECT_EQ(1, b_.words[0] >> 26 & 1) << c.name; /* bit 5 kept */
    }
}

/* The word-at-a-time merge against the model's bit-by-bit one: every wire
 * placement from below the lead to past the end, over windows that end
 * inside and at a word, wire lengths around a word, seeded bits (also past
 * numBits, which must not leak in). */
TEST_F(BitmapTest, MergeByWordsAgreesWithTheModelAtEveryPlacement)
{
    const int counts[] = {1, 31, 32, 33, 70, 256, 257, 1000, 32 * bitmap_model::WORD_CAPACITY};
    const int lengths[] = {1, 5, 31, 32, 33, 64, 200, 255, 256};
    std::mt19937 rng(51);
    for (int count : counts) {
        for (int length : lengths) {
            for (int at = -length - 2; at <= count + 2; at += 1 + (count > 300) * 7) {
                start(0xFFFFFFFFll - 300, count, {0, count - 1});
                MIGRtpsBitmap w;
                w.base = sn(m_.lead + at);
                w.numBits = length;
                for (uint32_t &word : w.bits) word = static_cast<uint32_t>(rng()) & rng();
                COMMENDBitmap_merge(&b_, &w);
                m_.merge(w);
                ASSERT_EQ("", bitmap_model::compare(b_, m_))
                    << "count " << count << " length " << length << " at " << at;
            }
        }
    }
}

/* The scan by 256-bit blocks and 64-bit words against the model's
 * bit-by-bit search: one match at each place of windows around the block
 * and word sizes (a tail of one word, of two, a block and one word more). */
TEST_F(BitmapTest, FirstBitScanAgreesWithTheModelAtEveryPlace)
{
    const int counts[] = {1,   32,  63,  64,   65,  96, 127, 256,
                          257, 300, 320, 1024, 32 * bitmap_model::WORD_CAPACITY};
    for (int count : counts) {
        for (int value = 0; value <= 1; ++value) {
            for (int k = -1; k < count; ++k) {
                start(0x7FFFFFFFll - 5, count, {});
                for (int i = 0; i < count; ++i) {
                    const bool set = value ? i == k : i != k;
                    if (!set) continue;
                    const REDASequenceNumber q = sn(m_.lead + i);
                    COMMENDBitmap_setBit(&b_, &q, 1);
                    m_.bits[static_cast<size_t>(i)] = 1;
                }
                REDASequenceNumber got;
                int64_t want = 0;
                const int found = COMMENDBitmap_getFirstBit(&b_, &got, value);
                ASSERT_EQ(m_.firstBit(value, &want), found)
                    << "count " << count << " value " << value << " at " << k;
                ASSERT_EQ(want, val(got)) << "count " << count << " value " << value << " at " << k;
            }
        }
    }
}

TEST_F(BitmapTest, FirstBitAndZeroCount)
{
    start(10, 70, {40, 69});
    REDASequenceNumber q;
    EXPECT_EQ(1, COMMENDBitmap_getFirstBit(&b_, &q, 1));
    EXPECT_EQ(50, val(q));
    EXPECT_EQ(1, COMMENDBitmap_getFirstBit(&b_, &q, 0));
    EXPECT_EQ(10, val(q));
    const REDASequenceNumber far = sn(1000), at = sn(50), below = sn(9);
    EXPECT_EQ(68, COMMENDBitmap_getZeroCount(&b_, &far));
    EXPECT_EQ(40, COMMENDBitmap_getZeroCount(&b_, &at));
    EXPECT_EQ(0, COMMENDBitmap_getZeroCount(&b_, &below));

    /* A full window has no clear bit: the tail past bitCount is not one. */
    start(10, 70, {});
    for (int k = 0; k < 70; ++k) {
        const REDASequenceNumber s = sn(10 + k);
        COMMENDBitmap_setBit(&b_, &s, 1);
    }
    EXPECT_EQ(0, COMMENDBitmap_getFirstBit(&b_, &q, 0));
    EXPECT_EQ(80, val(q));
    start(10, 0, {});
    EXPECT_EQ(0, COMMENDBitmap_getFirstBit(&b_, &q, 1));
    EXPECT_EQ(10, val(q));
    EXPECT_EQ(0, COMMENDBitmap_getZeroCount(&b_, &far));
}

TEST_F(BitmapTest, PiecesOf600BitsCarryAcrossTheLowWord)
{
    const int64_t lead = 0xFFFFFFFFll + 1 - 100; /* 100 below the wrap */
    start(lead, 600, {0, 255, 256, 511, 512, 599});
    const struct { int64_t base; int bits; } want[] = {
        {lead, 256}, {lead + 256, 256}, {lead + 512, 88}};
    MIGRtpsBitmap w;
    ASSERT_EQ(1, COMMENDBitmap_getFirstRtpsBitmap(&b_, &w));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(want[i].base, val(w.base)) << i;
        EXPECT_EQ(want[i].bits, w.numBits) << i;
        EXPECT_EQ("", bitmap_model::compareWire(
                          w, m_.wire(256 * i, want[i].bits))) << i;
        EXPECT_EQ(i == 2 ? 0 : 1, COMMENDBitmap_getNextRtpsBitmap(&b_, &w)) << i;
    }
    EXPECT_EQ(1, w.base.high); /* the second and third bases carried */

    MIGRtpsBitmap c;
    COMMENDBitmap_copyToRtps(&b_, &c, 300);
    EXPECT_EQ(256, c.numBits);
    EXPECT_EQ("", bitmap_model::compareWire(c, m_.wire(0, 256)));
    start(lead, 40, {39});
    COMMENDBitmap_copyToRtps(&b_, &c, 100);
    EXPECT_EQ("", bitmap_model::compareWire(c, m_.wire(0, 100)));
    COMMENDBitmap_copyToRtps(&b_, &c, -3);
    EXPECT_EQ(0, c.numBits);
}

/* The largest window a reader may have, 2^31 - 1 bits in 2^26 words: its
 * reset and its slides count the bits and words without overflowing the
 * signed sizes, and keep the bits where they belong. */
TEST(BitmapLargestWindowTest, ResetAndSlidesKeepTheWindow)
{
    const int words = 1 << 26;
    const int bits = 0x7FFFFFFF;
    REDAFastBufferPoolProperty p = {{1, 1, 0}, 0, 0, 0};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(4 * words, 4, &p);
    ASSERT_NE(nullptr, pool);
    COMMENDBitmap b;
    ASSERT_EQ(1, COMMENDBitmap_init(&b, words, pool));
    const REDASequenceNumber lead = sn(1);
    COMMENDBitmap_reset(&b, &lead, bits);
    EXPECT_EQ(bits, COMMENDBitmap_getBitCount(&b));
    for (int64_t k : {1, 2, 40}) {
        const REDASequenceNumber q = sn(k);
        EXPECT_EQ(1, COMMENDBitmap_setBit(&b, &q, 1)) << k;
    }
    REDASequenceNumber first;
    EXPECT_EQ(1, COMMENDBitmap_advanceToFirstClear(&b, &first));
    EXPECT_EQ(3, val(first)) << "the slide within the first word";
    const REDASequenceNumber further = sn(36);
    EXPECT_EQ(1, COMMENDBitmap_shift(&b, &further)) << "the slide of the words";
    int v = 0;
    const REDASequenceNumber set = sn(40);
    EXPECT_EQ(1, COMMENDBitmap_getBit(&b, &v, &set));
    EXPECT_EQ(1, v);
    EXPECT_EQ(bits, COMMENDBitmap_getBitCount(&b));
    COMMENDBitmap_finalize(&b, pool);
    REDAFastBufferPool_delete(pool);
}

TEST(BitmapRandomTest, AgreesWithModelOnRandomScripts)
{
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    for (int run = 0; run < 300; ++run) {
        std::vector<uint8_t> script(400);
        for (auto &byte : script) byte = static_cast<uint8_t>(rng());
        /* Start each script with a reset to a non-empty window. */
        script[0] = 0;
        const std::string error =
            bitmap_model::runScript(script.data(), script.size());
        ASSERT_EQ("", error) << "seed " << seed << " run " << run;
    }
}

}  // namespace
