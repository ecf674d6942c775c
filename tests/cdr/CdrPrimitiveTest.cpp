/*
 * Tests the reading, writing, skipping, copying and comparing of primitive values, strings,
 * sequences and records on a CDR stream. Many tests write through the Stream helper, compare the
 * octets with fixed hex or with a wire form built apart from the stream's writers, then rewind and
 * read back. Others load received counts and lengths that would wrap in 32-bit arithmetic and
 * require a refusal. The last two check the byte-reversing paths against a plain reversal. Log
 * captures and armed heap failures carry over from one step to the next, so they are cleared or
 * disarmed in between.
 */
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrimitiveImpl.h"

#include "platform/Heap.h"
#include "platform/HeapTestSupport.h"
#include "support/LogCapture.h"

#include "cdr/CdrTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const void *data, size_t length) { return cdrTestHex(data, length); }

/* A stream over its own buffer; order 0 big endian, 1 little endian. */
struct Stream {
    // s keeps a raw pointer into storage, so storage must not be resized once the constructor has
    // run. The 8 spare octets leave room for a start offset, and the 0x55 fill shows octets that
    // were never written.
    std::vector<char> storage;
    JIXCdrStream s;
    explicit Stream(size_t length = 512, int order = 1, int start = 0)
        : storage(length + 8, 0x55)
    {
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, storage.data() + start,
                                  static_cast<int>(length));
        setOrder(order);
    }
    void setOrder(int order)
    {
        // The swap flag is set together with the order and supposes a little-endian host, where
        // order 0, big endian, is the one that needs reversing.
        s.endian = static_cast<uint8_t>(order);
        s.swapBytes = order == 0;
    }
    void load(const std::vector<uint8_t> &bytes)
    {
        std::memcpy(s.buffer, bytes.data(), bytes.size());
        // The readable length shrinks to the loaded octets, so a read past them fails even though
        // storage is longer. bytes must be no longer than storage.
        s.bufferLength = static_cast<int32_t>(bytes.size());
        rewind();
    }
    const uint8_t *at(int offset) const
    {
        return reinterpret_cast<const uint8_t *>(s.buffer) + offset;
    }
    int offset() const { return JIXCdrStream_getCurrentPositionOffset(&s); }
    // Puts the alignment origin back to the buffer start as well, which suits streams without an
    // encapsulation header. With one, the header has to be read again to move the origin past it.
    void rewind() { s.position = s.buffer; s.alignmentOrigin = s.buffer; }
};

/* Distinct test values for kind: count elements of size bytes each. */
std::vector<uint8_t> valuesFor(int kind, int count)
{
    const int size = JIXCdrPrimitiveType_getSize(kind);
    std::vector<uint8_t> v(static_cast<size_t>(size) * count);
    for (size_t i = 0; i < v.size(); ++i) {
        // Steps of 7 repeat after 256 octets and not before, so neighbouring octets differ and a
        // swapped or misplaced one shows. For kind 3 the octets start 0x45, 0x4C, 0x53.
        v[i] = static_cast<uint8_t>(0x11 * (kind + 1) + 7 * i + 1);
    }
    return v;
}

/* The wire form an independent reader expects: padding from the origin to
 * the kind's alignment, then each value in the stream's order. */
std::vector<uint8_t> expectedWire(int kind, const std::vector<uint8_t> &v,
                                  int offsetFromOrigin, int bigEndian)
{
    const int size = JIXCdrPrimitiveType_getSize(kind);
    const int a = JIXCdrPrimitiveType_getAlignment(kind);
    // The outer remainder turns a full step into none: with alignment 8, offset 3 gives 5, while
    // offset 8 gives 8 % 8 = 0.
    const int pad = (a - offsetFromOrigin % a) % a;
    std::vector<uint8_t> out(static_cast<size_t>(pad), 0);
    for (size_t i = 0; i < v.size(); i += size) {
        for (int b = 0; b < size; ++b) {
            // The values are in host order, taken as little endian, so the big-endian form is the
            // octets of each value from last to first.
            out.push_back(bigEndian ? v[i + size - 1 - b] : v[i + b]);
        }
    }
    return out;
}

TEST(CdrPrimitiveTest, EveryKindRoundTripsInBothOrdersAtEveryOriginOffset)
{
    for (int kind = 0; kind < JIX_CDR_PRIMITIVE_KIND_COUNT; ++kind) {
        for (int order = 0; order <= 1; ++order) {
            for (int header = 0; header <= 1; ++header) {
                for (int k = 0; k < 8; ++k) {
                    const std::string where =
                        "kind " + std::to_string(kind) + " order " +
                        std::to_string(order) + " header " +
                        std::to_string(header) + " offset " +
                        std::to_string(k);
                    /* start the buffer at an odd address too: alignment is
                     * relative to the origin, not to memory */
                    Stream out(256, 1, (k & 1));
                    out.s.zeroPadding = 1;
                    if (header) {
                        // The stream was built little endian, so for order 0 the header call
                        // itself has to switch it. The reading stream below learns its order from
                        // the header in the same way.
                        ASSERT_TRUE(JIXCdrStream_serializeEncapsulationHeader(
                            &out.s, order == 0 ? 0 : 1));
                    } else {
                        out.setOrder(order);
                    }
                    const uint8_t filler = 0xF0;
                    for (int i = 0; i < k; ++i) {
                        ASSERT_TRUE(JIXCdrStream_serializeOctet(&out.s, &filler));
                    }
                    const std::vector<uint8_t> v = valuesFor(kind, 3);
                    const int before = out.offset();
                    ASSERT_TRUE(JIXCdrStream_serializePrimitiveArray(
                        &out.s, v.data(), 3, kind)) << where;
                    // k and not before is the offset that counts, since the origin lies behind the
                    // 4 header octets. With a header, k = 1 and an 8-byte kind, before is 5 and
                    // the padding is 7, so the values start at 12; counted from the buffer start
                    // the padding would be 3.
                    const std::vector<uint8_t> wire =
                        expectedWire(kind, v, k, order == 0);
                    ASSERT_EQ(out.offset() - before,
                              static_cast<int>(wire.size())) << where;
                    EXPECT_EQ(hex(out.at(before), wire.size()),
                              hex(wire.data(), wire.size())) << where;
                    ASSERT_TRUE(JIXCdrStream_serializePrimitiveSequence(
                        &out.s, v.data(), 3, 3, kind)) << where;
                    const int end = out.offset();

                    /* read back on a fresh stream over the same bytes */
                    Stream in(256, 1, 0);
                    std::memcpy(in.s.buffer, out.s.buffer, end);
                    in.s.bufferLength = end;
                    if (header) {
                        ASSERT_TRUE(
                            JIXCdrStream_deserializeEncapsulationHeader(&in.s));
                    } else {
                        in.setOrder(order);
                    }
                    uint8_t octet;
                    for (int i = 0; i < k; ++i) {
                        ASSERT_TRUE(JIXCdrStream_deserializeOctet(&in.s, &octet));
                    }
                    std::vector<uint8_t> back(v.size(), 0);
                    ASSERT_TRUE(JIXCdrStream_deserializePrimitiveArray(
                        &in.s, back.data(), 3, kind)) << where;
                    EXPECT_EQ(back, v) << where;
                    std::vector<uint8_t> seq(v.size(), 0);
                    uint32_t length = 0;
                    ASSERT_TRUE(JIXCdrStream_deserializePrimitiveSequence(
                        &in.s, seq.data(), &length, 3, kind)) << where;
                    EXPECT_EQ(length, 3u) << where;
                    EXPECT_EQ(seq, v) << where;
                    EXPECT_EQ(in.offset(), end) << where;
                }
            }
        }
    }
}

TEST(CdrPrimitiveTest, StringsAndWideStringsRoundTripInBothOrders)
{
    // 0x1F600 needs more than 16 bits, so a wide character cut to two octets would show. The final
    // 0 counts towards the length of 4.
    const uint32_t wide[] = {0x41, 0x1F600, 0x42, 0};
    for (int order = 0; order <= 1; ++order) {
        for (int k = 0; k < 8; ++k) {
            Stream out(256, order);
            const uint8_t filler = 1;
            for (int i = 0; i < k; ++i) JIXCdrStream_serializeOctet(&out.s, &filler);
            ASSERT_TRUE(JIXCdrStream_serializeString(&out.s, "hello", 6));
            ASSERT_TRUE(JIXCdrStream_serializeWstring(&out.s, wide, 4));
            ASSERT_TRUE(JIXCdrStream_serializeString(&out.s, nullptr, 1));
            const int end = out.offset();
            out.rewind();
            for (int i = 0; i < k; ++i) JIXCdrStream_deserializeOctet(&out.s, const_cast<uint8_t *>(&filler));
            char text[8];
            uint32_t wideBack[4] = {9, 9, 9, 9};
            // The string without a pointer was written as an empty one; the preset x proves that
            // reading it back still stores a NUL.
            char empty[2] = {'x', 'x'};
            ASSERT_TRUE(JIXCdrStream_deserializeString(&out.s, text, 8));
            EXPECT_STREQ(text, "hello");
            ASSERT_TRUE(JIXCdrStream_deserializeWstring(&out.s, wideBack, 4));
            EXPECT_EQ(std::memcmp(wideBack, wide, sizeof wide), 0);
            ASSERT_TRUE(JIXCdrStream_deserializeString(&out.s, empty, 2));
            EXPECT_EQ(empty[0], 0);
            EXPECT_EQ(out.offset(), end) << "order " << order << " k " << k;
        }
    }
}

// The plain numbers given last to the array calls are kinds: here 3 goes with int16_t, 6 with a
// uint32, 10 with double and 11 with a 16-octet value.
TEST(CdrPrimitiveTest, GoldenBytes)
{
    /* 3 shorts at origin offset 1 with zero padding: one zero octet, then 6 */
    {
        Stream st(16);
        st.s.zeroPadding = 1;
        // Moves past one octet without writing it. The shorts need an even offset, so octet 1 is
        // padding and the values end at 2 + 6 = 8.
        st.s.position += 1;
        const int16_t v[3] = {1, 2, 3};
        ASSERT_TRUE(JIXCdrStream_serializePrimitiveArray(&st.s, v, 3, 3));
        EXPECT_EQ(hex(st.at(1), 7), "00010002000300");
        EXPECT_EQ(st.offset(), 8);
        st.rewind();
        ASSERT_TRUE(JIXCdrStream_serializePrimitiveArray(&st.s, v, 3, 3));
        EXPECT_EQ(st.offset(), 6) << "no padding at offset 0";
    }
    /* long double at origin offset 4 aligns to 8, reversed as one unit */
    {
        Stream st(64, 0);
        st.s.zeroPadding = 1;
        st.s.position += 4;
        uint8_t ld[16];
        for (int i = 0; i < 16; ++i) ld[i] = static_cast<uint8_t>(i);
        // The value starts at 8 and ends at 24; with an alignment of 16 it would end at 32.
        // Reversing two 8-octet halves apart would give 07 as the first octet instead of 0f.
        ASSERT_TRUE(JIXCdrStream_serializePrimitiveArray(&st.s, ld, 1, 11));
        EXPECT_EQ(st.offset(), 24);
        EXPECT_EQ(hex(st.at(8), 16), "0f0e0d0c0b0a09080706050403020100");
    }
    /* double on a big-endian stream reverses each 8-byte value */
    {
        Stream st(32, 0);
        const double d = 1.0;
        ASSERT_TRUE(JIXCdrStream_serializePrimitiveArray(&st.s, &d, 1, 10));
        EXPECT_EQ(hex(st.at(0), 8), "3ff0000000000000");
        double fast = 0;
        st.rewind();
        JIXCdrStream_deserializeDoubleFast(&st.s, &fast);
        EXPECT_EQ(fast, 1.0);
    }
    /* strings */
    {
        Stream st(32);
        ASSERT_TRUE(JIXCdrStream_serializeString(&st.s, nullptr, 0));
        EXPECT_EQ(hex(st.at(0), 4), "00000000");
        const int before = st.offset();
        // abc needs 4 octets with its NUL, so a bound of 3 refuses it. The position may not move
        // on failure, or the next string would not start at 4.
        EXPECT_FALSE(JIXCdrStream_serializeString(&st.s, "abc", 3));
        EXPECT_EQ(st.offset(), before);
        ASSERT_TRUE(JIXCdrStream_serializeString(&st.s, "abc", 4));
        EXPECT_EQ(hex(st.at(4), 8), "0400000061626300");
    }
    /* a big-endian uint32 copied to a little-endian stream */
    {
        Stream src(8, 0);
        Stream dst(8, 1);
        src.load({0, 0, 0, 1});
        // The value is read in the source's order and written in the destination's, so the octets
        // 00000001 come out as 01000000.
        ASSERT_TRUE(JIXCdrStream_serializePrimitiveArrayFromStream(&dst.s, &src.s, 1, 6));
        EXPECT_EQ(hex(dst.at(0), 4), "01000000");
        EXPECT_EQ(src.offset(), 4);
    }
    /* booleans in two-byte slots */
    {
        Stream st(8);
        const uint16_t slots[3] = {1, 0, 1};
        st.s.position += 1;
        // Each two-octet slot becomes one octet on the wire and needs no alignment, so three
        // values from offset 1 end at 4.
        ASSERT_TRUE(JIXCdrStream_serializeVariableSizedBooleanArray(&st.s, slots, 3, 2));
        EXPECT_EQ(hex(st.at(1), 3), "010001");
        EXPECT_EQ(st.offset(), 4);
        st.s.position = st.s.buffer + 1;
        // Preset to 0xFFFF so that a read which stores one octet of a slot, and not both, is
        // caught.
        uint16_t back[3] = {0xFFFF, 0xFFFF, 0xFFFF};
        ASSERT_TRUE(JIXCdrStream_deserializeVariableSizedBooleanArray(&st.s, back, 3, 2));
        EXPECT_EQ(back[0], 1);
        EXPECT_EQ(back[1], 0);
        EXPECT_EQ(back[2], 1);
        EXPECT_FALSE(JIXCdrStream_serializeVariableSizedBooleanArray(&st.s, slots, 1, 3));
    }
}

TEST(CdrPrimitiveTest, SequenceBoundsLogOnWriteAndReportOnRead)
{
    LogCapture capture;
    Stream st(64);
    const int32_t v[5] = {1, 2, 3, 4, 5};
    // A refused sequence leaves the position at 0, so no stray count stands ahead of the next
    // write.
    EXPECT_FALSE(JIXCdrStream_serializePrimitiveSequence(&st.s, v, 5, 4, 5));
    EXPECT_EQ(st.offset(), 0) << "nothing written";
    EXPECT_TRUE(capture.contains(
        "JIXCdrStream_serializePrimitiveSequence:sequence length (5) exceeds "
        "maximum (4)\n"))
        << capture.text();
    ASSERT_TRUE(JIXCdrStream_serializePrimitiveSequence(&st.s, v, 5, 5, 5));
    st.rewind();
    int32_t back[5];
    uint32_t length = 0;
    // The read fails for a capacity of 4 but still hands out the received length 5, from which a
    // caller can tell how much room was needed.
    EXPECT_FALSE(JIXCdrStream_deserializePrimitiveSequence(&st.s, back, &length, 4, 5));
    EXPECT_EQ(length, 5u);

    // Cleared before each further case, so that a match comes from the latest call and not from an
    // earlier message.
    capture.clear();
    const uint32_t wide[] = {1, 2, 3, 0};
    // The terminator is counted, giving 4 against 3. The message carries the name of the primitive
    // sequence writer, through which the wide string goes.
    EXPECT_FALSE(JIXCdrStream_serializeWstring(&st.s, wide, 3));
    EXPECT_TRUE(capture.contains(
        "JIXCdrStream_serializePrimitiveSequence:sequence length (4) exceeds "
        "maximum (3)\n"));
    capture.clear();
    const uint16_t b[2] = {1, 1};
    EXPECT_FALSE(JIXCdrStream_serializeVariableSizedBooleanSequence(&st.s, b, 2, 1, 2));
    EXPECT_TRUE(capture.contains(
        "JIXCdrStream_serializeVariableSizeBooleanSequence:sequence length (2) "
        "exceeds maximum (1)\n"));
    capture.clear();
    EXPECT_FALSE(JIXCdrStream_serializePrimitiveSequenceFast(&st.s, v, 2, 1, 5));
    EXPECT_TRUE(capture.contains("JIXCdrStream_serializePrimitiveSequenceFast:"));
}

TEST(CdrPrimitiveTest, StringEdgeCases)
{
    Stream st(32);
    st.load({0, 0, 0, 0});
    char text[4] = {'x'};
    EXPECT_TRUE(JIXCdrStream_deserializeString(&st.s, text, 4));
    EXPECT_EQ(text[0], 0);
    st.rewind();
    EXPECT_FALSE(JIXCdrStream_skipString(&st.s, 10)) << "skip refuses length 0";
    st.rewind();
    uint32_t length = 9;
    EXPECT_TRUE(JIXCdrStream_skipStringAndGetLength(&st.s, 10, &length));
    EXPECT_EQ(length, 0u);

    /* a string that arrives without its NUL is cut by one */
    st.load({3, 0, 0, 0, 'a', 'b', 'c'});
    st.rewind();
    // The length 3 should cover a NUL as the third octet. Since c is there instead, it gives way
    // to the terminator and ab remains; the read still succeeds.
    ASSERT_TRUE(JIXCdrStream_deserializeString(&st.s, text, 4));
    EXPECT_STREQ(text, "ab");
    st.rewind();
    EXPECT_FALSE(JIXCdrStream_deserializeString(&st.s, text, 2)) << "over capacity";
    st.rewind();
    EXPECT_FALSE(JIXCdrStream_skipString(&st.s, 2));
    st.rewind();
    EXPECT_TRUE(JIXCdrStream_skipString(&st.s, 3));
    EXPECT_EQ(st.offset(), 7);

    // Empty means length 0, or length 1 holding a NUL. Length 2 with two NULs is not empty,
    // although a C string function would take it so, and data that is cut short gives 0 as well.
    const struct {
        std::vector<uint8_t> bytes;
        int zero;
    } zeros[] = {
        {{0, 0, 0, 0}, 1},
        {{1, 0, 0, 0, 0}, 1},
        {{1, 0, 0, 0, 'a'}, 0},
        {{2, 0, 0, 0, 0, 0}, 0},
        {{1, 0, 0, 0}, 0},
        {{0, 0}, 0},
    };
    for (const auto &c : zeros) {
        Stream z(16);
        z.load(c.bytes);
        EXPECT_EQ(JIXCdrStream_equalZeroString(&z.s), c.zero) << hex(c.bytes.data(), c.bytes.size());
        // The position comes back also when the data ends early, so an ordinary read can follow
        // the look.
        EXPECT_EQ(z.offset(), 0);
    }
    Stream wz(16);
    wz.load({1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(JIXCdrStream_equalZeroWstring(&wz.s), 1);
    wz.load({1, 0, 0, 0, 5, 0, 0, 0});
    EXPECT_EQ(JIXCdrStream_equalZeroWstring(&wz.s), 0);
}

/* The empty-string looks of a stream that zero-fills its padding: the
 * octets between an unaligned position and the length are not the look's to
 * write, so they stay as they are and the position comes back. */
TEST(CdrPrimitiveTest, EmptyStringLooksWriteNothing)
{
    const struct {
        const char *name;
        int (*look)(JIXCdrStream *);
        std::vector<uint8_t> bytes;
        int zero;
    } cases[] = {
        {"string, length 0", JIXCdrStream_equalZeroString, {0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0, 0}, 1},
        {"string, length 1",
         JIXCdrStream_equalZeroString,
         {0xAA, 0xAA, 0xAA, 0xAA, 1, 0, 0, 0, 0},
         1},
        {"wide string, count 1",
         JIXCdrStream_equalZeroWstring,
         {0xAA, 0xAA, 0xAA, 0xAA, 1, 0, 0, 0, 0, 0, 0, 0},
         1},
        {"wide string, count 1, not zero",
         JIXCdrStream_equalZeroWstring,
         {0xAA, 0xAA, 0xAA, 0xAA, 1, 0, 0, 0, 7, 0, 0, 0},
         0},
    };
    for (const auto &c : cases) {
        Stream st(16);
        st.load(c.bytes);
        st.s.zeroPadding = 1;
        // load rewinds the stream, so the start at 1 has to be set after it. The origin stays at
        // 0, which makes octets 1 to 3 the padding and puts the length at 4.
        st.s.position = st.s.buffer + 1;
        EXPECT_EQ(c.look(&st.s), c.zero) << c.name;
        EXPECT_EQ(st.offset(), 1) << c.name;
        EXPECT_EQ(hex(st.at(0), c.bytes.size()), hex(c.bytes.data(), c.bytes.size()))
            << c.name << ": the padding ahead was written";
    }
}

/* The stream-to-stream comparisons of two streams that zero-fill their
 * padding: the octets between an unaligned position and the length, and
 * between the length and elements aligned to 8, are only looked at, so
 * both buffers stay as they are. A sequence or string comparison brings
 * both positions back; an array comparison, like the look for an all-zero
 * array made in each stream, leaves them at the aligned start of the
 * arrays. */
TEST(CdrPrimitiveTest, StreamComparisonsWriteNothing)
{
    using Compare = int (*)(JIXCdrStream *, JIXCdrStream *);
    /* One long long after a length at 8, the padding before both unaligned
     * from a start at 5. */
    const std::vector<uint8_t> sequence = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                           1,    0,    0,    0,    0xAA, 0xAA, 0xAA, 0xAA,
                                           1,    2,    3,    4,    5,    6,    7,    8};
    const struct {
        const char *name;
        Compare compare;
        int start;
        std::vector<uint8_t> bytes;
        int equal;
        int end;
    } cases[] = {
        {"string",
         [](JIXCdrStream *a, JIXCdrStream *b) {
             return JIXCdrStream_equalStringFromStream(a, b, 5);
         },
         1,
         {0xAA, 0xAA, 0xAA, 0xAA, 2, 0, 0, 0, 'x', 0},
         1,
         1},
        {"wide string",
         [](JIXCdrStream *a, JIXCdrStream *b) {
             return JIXCdrStream_equalWstringFromStream(a, b, 5);
         },
         1,
         {0xAA, 0xAA, 0xAA, 0xAA, 1, 0, 0, 0, 0x78, 0, 0, 0},
         1,
         1},
        {"sequence of long long",
         [](JIXCdrStream *a, JIXCdrStream *b) {
             return JIXCdrStream_equalPrimitiveSequenceFromStream(a, b, nullptr, 3,
                                                                  JIX_CDR_PRIMITIVE_LONG_LONG);
         },
         5, sequence, 1, 5},
        {"sequence over its bound",
         [](JIXCdrStream *a, JIXCdrStream *b) {
             // One element against a bound of 0 gives unequal, even though both streams hold the
             // same octets.
             return JIXCdrStream_equalPrimitiveSequenceFromStream(a, b, nullptr, 0,
                                                                  JIX_CDR_PRIMITIVE_LONG_LONG);
         },
         5, sequence, 0, 5},
        {"array of long long",
         [](JIXCdrStream *a, JIXCdrStream *b) {
             // Taken as an array from the aligned offset 8, the length and its padding count as
             // the first long long and octets 16 to 23 as the second.
             return JIXCdrStream_equalPrimitiveArrayFromStream(a, b, 2,
                                                               JIX_CDR_PRIMITIVE_LONG_LONG);
         },
         5, sequence, 1, 8},
        {"all-zero array of long long in each",
         [](JIXCdrStream *a, JIXCdrStream *b) {
             // Both looks run before their results are joined. With a direct && the second stream
             // would stay unaligned whenever the first was not zero, and the end offset is checked
             // for both.
             const int zeroA =
                 JIXCdrStream_equalZeroPrimitiveArray(a, 1, JIX_CDR_PRIMITIVE_LONG_LONG);
             const int zeroB =
                 JIXCdrStream_equalZeroPrimitiveArray(b, 1, JIX_CDR_PRIMITIVE_LONG_LONG);
             return zeroA && zeroB ? 1 : 0;
         },
         5,
         {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0},
         1,
         8},
    };
    for (const auto &c : cases) {
        Stream a(32);
        Stream b(32);
        a.load(c.bytes);
        b.load(c.bytes);
        a.s.zeroPadding = 1;
        b.s.zeroPadding = 1;
        a.s.position = a.s.buffer + c.start;
        b.s.position = b.s.buffer + c.start;
        EXPECT_EQ(c.compare(&a.s, &b.s), c.equal) << c.name;
        EXPECT_EQ(a.offset(), c.end) << c.name;
        EXPECT_EQ(b.offset(), c.end) << c.name;
        EXPECT_EQ(hex(a.at(0), c.bytes.size()), hex(c.bytes.data(), c.bytes.size()))
            << c.name << ": the first stream's padding was written";
        EXPECT_EQ(hex(b.at(0), c.bytes.size()), hex(c.bytes.data(), c.bytes.size()))
            << c.name << ": the second stream's padding was written";
    }
}

TEST(CdrPrimitiveTest, PointerArraysStopAtANullPointer)
{
    Stream st(64);
    const int32_t a = 1, b = 2, c = 3;
    const void *pointers[4] = {&a, &b, nullptr, &c};
    // a and b go out as 4 octets each, then the null pointer ends the call. c behind it is not
    // written, and the two values are not taken back.
    EXPECT_FALSE(JIXCdrStream_serializePrimitivePointerArray(&st.s, pointers, 4, 5));
    EXPECT_EQ(st.offset(), 8) << "two elements written";
    st.rewind();
    const void *good[3] = {&a, &b, &c};
    ASSERT_TRUE(JIXCdrStream_serializePrimitivePointerSequence(&st.s, good, 3, 3, 5));
    st.rewind();
    int32_t x = 0, y = 0, z = 0;
    void *out[3] = {&x, &y, &z};
    uint32_t length = 0;
    ASSERT_TRUE(JIXCdrStream_deserializePrimitivePointerSequence(&st.s, out, &length, 3, 5));
    // 1 + 20 + 300: each value has its own decimal place, so a swapped pair would change the sum.
    EXPECT_EQ(x + 10 * y + 100 * z, 321);

    /* string pointer array with a NULL third pointer */
    const char *s1 = "a";
    const char *s2 = "b";
    const char *const *slots[3] = {&s1, &s2, nullptr};
    st.rewind();
    EXPECT_FALSE(JIXCdrStream_serializeStringPointerArray(&st.s, slots, 3, 4, 0));
    // The first length and a with its NUL end at 6, padding brings the second length to 8, and the
    // second string ends at 14.
    EXPECT_EQ(st.offset(), 4 + 2 + 2 + 4 + 2);
}

TEST(CdrPrimitiveTest, StreamCopiesAndComparisonsHandleByteOrder)
{
    const uint16_t v[3] = {0x0102, 0x0304, 0x0506};
    Stream big(32, 0);
    Stream little(32, 1);
    ASSERT_TRUE(JIXCdrStream_serializePrimitiveSequence(&big.s, v, 3, 3, 4));
    ASSERT_TRUE(JIXCdrStream_serializePrimitiveSequence(&little.s, v, 3, 3, 4));
    // Makes sure the two forms differ, so the equality below has to come from handling the order
    // and not from equal octets.
    EXPECT_NE(hex(big.at(4), 6), hex(little.at(4), 6));
    big.rewind();
    little.rewind();
    uint32_t length = 0;
    EXPECT_TRUE(JIXCdrStream_equalPrimitiveSequenceFromStream(&big.s, &little.s, &length, 3, 4));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(big.offset(), 0) << "positions return";
    EXPECT_FALSE(JIXCdrStream_equalPrimitiveSequenceFromStream(&big.s, &little.s, nullptr, 2, 4));

    Stream copy(32, 1);
    // big needs no rewind here, since the comparisons gave its position back. The copy then
    // consumes it, hence the rewind before the next one.
    ASSERT_TRUE(JIXCdrStream_serializePrimitiveSequenceFromStream(&copy.s, &big.s, &length, 3, 4));
    EXPECT_EQ(hex(copy.at(0), 10), hex(little.at(0), 10));
    Stream over(32, 1);
    big.rewind();
    EXPECT_FALSE(JIXCdrStream_serializePrimitiveSequenceFromStream(&over.s, &big.s, &length, 2, 4));

    /* a changed value compares unequal */
    little.rewind();
    big.rewind();
    // Octet 8 is the low half of the third value, after 4 length octets and two values of 2:
    // 0x0506 becomes 0x0507.
    reinterpret_cast<uint8_t *>(little.s.buffer)[8] ^= 1;
    EXPECT_FALSE(JIXCdrStream_equalPrimitiveSequenceFromStream(&big.s, &little.s, nullptr, 3, 4));

    /* strings between streams */
    Stream s1(32, 0), s2(32, 1), s3(32, 1);
    ASSERT_TRUE(JIXCdrStream_serializeString(&s1.s, "same", 5));
    ASSERT_TRUE(JIXCdrStream_serializeString(&s2.s, "same", 5));
    s1.rewind();
    s2.rewind();
    EXPECT_TRUE(JIXCdrStream_equalStringFromStream(&s1.s, &s2.s, 5));
    // The length changes its order while the characters, being single octets, go through as they
    // are; 4 + 5 gives the 9 octets compared.
    ASSERT_TRUE(JIXCdrStream_serializeStringFromStream(&s3.s, &s1.s, 5));
    EXPECT_EQ(hex(s3.at(0), 9), hex(s2.at(0), 9));

    /* zero arrays */
    Stream zero(16);
    zero.load({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    zero.s.position += 1;
    // From 1 the alignment leads to 4, and two longs fill the rest up to 12. A third would need
    // 16, so it is refused although the octets present are all zero.
    EXPECT_TRUE(JIXCdrStream_equalZeroPrimitiveArray(&zero.s, 2, 5));
    EXPECT_EQ(zero.offset(), 4) << "stays at the aligned start";
    EXPECT_FALSE(JIXCdrStream_equalZeroPrimitiveArray(&zero.s, 3, 5));
}

// On the wire a takes 2 octets, 2 go to padding and b takes 4, so a record that starts at a
// multiple of 4 fills 8.
struct Record {
    int16_t a;
    int32_t b;
};

// Callback for the record functions, which pass the sample untyped. The writer, the reader and the
// skipper must take the fields in the same order, and && stops at the first field that fails.
int serializeRecord(void *, const void *sample, JIXCdrStream *stream, int,
                    uint16_t, int, void *)
{
    const Record *r = static_cast<const Record *>(sample);
    return JIXCdrStream_serializeShort(stream, &r->a) &&
           JIXCdrStream_serializeLong(stream, &r->b);
}

int deserializeRecord(void *, void *sample, JIXCdrStream *stream, int, int,
                      void *)
{
    Record *r = static_cast<Record *>(sample);
    return JIXCdrStream_deserializeShort(stream, &r->a) &&
           JIXCdrStream_deserializeLong(stream, &r->b);
}

int skipRecord(void *counter, JIXCdrStream *stream, int, int, void *)
{
    ++*static_cast<int *>(counter);
    // Skips by the kinds the fields were written with, so the padding between them is passed over
    // by the same alignment rule. The counter arrives through the first argument, for which the
    // tests hand in calls.
    return JIXCdrStream_skipPrimitiveArray(stream, 1, 3) &&
           JIXCdrStream_skipPrimitiveArray(stream, 1, 5);
}

/* Consumes nothing: a type with no members. */
int skipNothing(void *counter, JIXCdrStream *, int, int, void *)
{
    ++*static_cast<int *>(counter);
    return 1;
}

TEST(CdrPrimitiveTest, RecordSequencesRoundTripAndSkip)
{
    const Record in[3] = {{1, 10}, {2, 20}, {3, 30}};
    for (int order = 0; order <= 1; ++order) {
        Stream st(64, order);
        ASSERT_TRUE(JIXCdrStream_serializeNonPrimitiveSequence(
            &st.s, in, 3, 3, sizeof(Record), serializeRecord, 0, 1, 1, nullptr,
            nullptr));
        const int end = st.offset();
        EXPECT_EQ(end, 4 + 8 * 3);
        st.rewind();
        Record out[3] = {};
        uint32_t length = 0;
        ASSERT_TRUE(JIXCdrStream_deserializeNonPrimitiveSequence(
            &st.s, out, &length, 3, sizeof(Record), deserializeRecord, 0, 1,
            nullptr, nullptr));
        EXPECT_EQ(out[2].b, 30);
        EXPECT_EQ(out[1].a, 2);
        st.rewind();
        int calls = 0;
        ASSERT_TRUE(JIXCdrStream_skipNonPrimitiveSequence(
            &st.s, &length, 0, skipRecord, 0, 1, &calls, nullptr));
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(st.offset(), end);
    }
    Stream st(64);
    const Record *pointers[3] = {&in[0], nullptr, &in[2]};
    // An array has no length in front, so the 8 octets are the first record alone; the null second
    // pointer stops the call.
    EXPECT_FALSE(JIXCdrStream_serializeNonPrimitivePointerArray(
        &st.s, reinterpret_cast<const void *const *>(pointers), 3, 0,
        serializeRecord, 0, 1, 1, nullptr, nullptr));
    EXPECT_EQ(st.offset(), 8);
}

TEST(CdrPrimitiveTest, CorbaWideCharactersWidenAndNarrow)
{
    Stream st(64, 0);
    const uint16_t narrow[3] = {0x41, 0x1234, 0xFFFF};
    // Two-octet characters go out as four octets each, with the upper half zero: 0x1234 becomes
    // 00001234 in big endian.
    ASSERT_TRUE(JIXCdrStream_serializeCORBAWCharSequence(&st.s, narrow, 3, 3, 4));
    EXPECT_EQ(hex(st.at(0), 16), "00000003000000410000123400" "00ffff");
    st.rewind();
    uint16_t back[3] = {};
    uint32_t length = 0;
    ASSERT_TRUE(JIXCdrStream_deserializeCORBAWCharSequence(&st.s, back, &length, 3, 4));
    EXPECT_EQ(std::memcmp(back, narrow, sizeof narrow), 0);
    st.rewind();
    const uint32_t wide[2] = {0x10FFFF, 0x20};
    ASSERT_TRUE(JIXCdrStream_serializeCORBAWCharArray(&st.s, wide, 2, 6));
    EXPECT_EQ(hex(st.at(0), 8), "0010ffff00000020");
    st.rewind();
    uint16_t one = 0;
    // Reading a wide value into a two-octet character keeps its low half without an error:
    // 0x10FFFF becomes 0xFFFF.
    ASSERT_TRUE(JIXCdrStream_deserializeCORBAWChar(&st.s, &one, 4));
    EXPECT_EQ(one, 0xFFFF) << "low 16 bits";
    const uint16_t text[] = {'h', 'i', 0};
    EXPECT_EQ(JIXCdrType_getCORBAWstringLength(text, 4), 2u);
    uint32_t pair[2] = {1, 2};
    JIXCdrStream_doubleToCrossEndian(pair);
    EXPECT_EQ(pair[0], 2u);
    EXPECT_EQ(pair[1], 1u);
}

TEST(CdrPrimitiveTest, StringArraysAndSequencesAllocateAndSkip)
{
    for (int wide = 0; wide <= 1; ++wide) {
        // wide serves as the byte order too, so narrow strings go through a big-endian stream and
        // wide ones through a little-endian one.
        Stream st(256, wide);
        const uint32_t w1[] = {'x', 'y', 0};
        const uint32_t w2[] = {0};
        const void *entries[2];
        if (wide) {
            entries[0] = w1;
            entries[1] = w2;
        } else {
            entries[0] = "xy";
            entries[1] = "";
        }
        ASSERT_TRUE(JIXCdrStream_serializeStringSequence(&st.s, entries, 2, 2, 3, wide));
        const int end = st.offset();
        st.rewind();
        // The null pointers together with the last argument 1 ask the read to allocate. The
        // strings then belong to the caller, who frees wide ones as arrays and narrow ones as
        // strings.
        void *back[2] = {nullptr, nullptr};
        uint32_t length = 0;
        ASSERT_TRUE(JIXCdrStream_deserializeStringSequenceEx(&st.s, back, &length, 2, 3, wide, 1));
        EXPECT_EQ(length, 2u);
        if (wide) {
            EXPECT_EQ(std::memcmp(back[0], w1, sizeof w1), 0);
            EXPECT_EQ(static_cast<uint32_t *>(back[1])[0], 0u);
            JIXOsapiHeap_freeArray(static_cast<uint32_t *>(back[0]));
            JIXOsapiHeap_freeArray(static_cast<uint32_t *>(back[1]));
        } else {
            EXPECT_STREQ(static_cast<char *>(back[0]), "xy");
            EXPECT_STREQ(static_cast<char *>(back[1]), "");
            JIXOsapiHeap_freeString(static_cast<char *>(back[0]));
            JIXOsapiHeap_freeString(static_cast<char *>(back[1]));
        }
        st.rewind();
        int32_t total = 0;
        ASSERT_TRUE(JIXCdrStream_skipStringSequenceAndGetLength(&st.s, &length, 3, wide, &total));
        // The total is in octets, with terminators included and the length fields and padding left
        // out: 3 and 1 characters, times 4 for wide ones.
        EXPECT_EQ(total, wide ? 12 + 4 : 3 + 1);
        EXPECT_EQ(st.offset(), end);
        st.rewind();
        ASSERT_TRUE(JIXCdrStream_skipStringSequence(&st.s, &length, 3, wide));
        EXPECT_EQ(st.offset(), end);
    }
    LogCapture capture;
    Stream st(64);
    const char *entries[2] = {"a", "b"};
    EXPECT_FALSE(JIXCdrStream_serializeStringSequence(&st.s, entries, 2, 1, 4, 0));
    EXPECT_TRUE(capture.contains("JIXCdrStream_serializeStringSequence:sequence length (2) exceeds maximum (1)\n"));
    EXPECT_FALSE(JIXCdrStream_serializeStringPointerSequence(&st.s, nullptr, 1, 4, 4, 0));
}

/* ------------------------------------------------------------------------
 * Regressions for received counts and lengths */

TEST(CdrPrimitiveTest, HugeReceivedCountsFailWithoutWrapping)
{
    // In 32 bits, 0x40000001 * 4, 0x20000001 * 8 and 0x10000001 * 16 wrap to 4, 8 and 16, which
    // would seem to fit in the 36 octets left after the count. 0x80000000 * 2 even wraps to 0.
    const uint32_t counts[] = {0x40000001u, 0x20000001u, 0x10000001u,
                               0xFFFFFFFFu, 0x80000000u};
    for (uint32_t count : counts) {
        for (int kind = 0; kind < JIX_CDR_PRIMITIVE_KIND_COUNT; ++kind) {
            Stream st(64);
            std::vector<uint8_t> wire = {static_cast<uint8_t>(count),
                                         static_cast<uint8_t>(count >> 8),
                                         static_cast<uint8_t>(count >> 16),
                                         static_cast<uint8_t>(count >> 24)};
            wire.resize(40, 0);
            st.load(wire);
            uint8_t sink[64];
            uint32_t length = 0;
            // The bound lets any count through, so the refusal has to come from the octets left in
            // the stream. The received count is handed out all the same.
            EXPECT_FALSE(JIXCdrStream_deserializePrimitiveSequence(
                &st.s, sink, &length, 0xFFFFFFFFu, kind))
                << std::hex << count << " kind " << kind;
            EXPECT_EQ(length, count);
            st.rewind();
            EXPECT_FALSE(JIXCdrStream_skipPrimitiveSequence(&st.s, &length, kind));
            st.rewind();
            EXPECT_FALSE(JIXCdrStream_deserializePrimitiveSequenceFast(
                &st.s, sink, &length, 0xFFFFFFFFu, kind));
            st.rewind();
            EXPECT_LE(st.offset(), 40);
            Stream dst(64);
            EXPECT_FALSE(JIXCdrStream_serializePrimitiveSequenceFromStream(
                &dst.s, &st.s, &length, 0xFFFFFFFFu, kind));
        }
        Stream st(64);
        st.load({static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                 static_cast<uint8_t>(count >> 16),
                 static_cast<uint8_t>(count >> 24), 0, 0, 0, 0});
        // As an int, 0x80000000 and 0xFFFFFFFF arrive here as negative counts and have to be
        // refused as well.
        EXPECT_FALSE(JIXCdrStream_skipPrimitiveArray(&st.s, static_cast<int>(count), 5));
        uint16_t slots[4];
        uint32_t length = 0;
        EXPECT_FALSE(JIXCdrStream_deserializeVariableSizedBooleanSequence(
            &st.s, slots, &length, 0xFFFFFFFFu, 2));
        st.rewind();
        EXPECT_FALSE(JIXCdrStream_deserializeCORBAWCharSequence(&st.s, slots, &length, 0xFFFFFFFFu, 4));
    }
}

TEST(CdrPrimitiveTest, HugeStringLengthsFailBeforeAnyAllocation)
{
    // Adding 1 to 0xFFFFFFFF gives 0, and 0x40000001 wide characters come to 4 octets in 32 bits.
    // 9 wraps nowhere but still exceeds the 4 octets that follow the length.
    const uint32_t lengths[] = {0xFFFFFFFFu, 0x40000001u, 0x80000000u, 9u};
    for (uint32_t n : lengths) {
        Stream st(16);
        st.load({static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24),
                 'a', 'b', 'c', 0});
        char *text = nullptr;
        // Allocated before the failure is armed, otherwise this call would use it up.
        JIXOsapiHeap_allocateString(&text, 3);
        std::strcpy(text, "old");
        /* arm a failure on the next allocation: if the code allocated, it
         * would be consumed */
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        EXPECT_FALSE(JIXCdrStream_deserializeStringEx(&st.s, &text, 0xFFFFFFFFu, 1)) << n;
        EXPECT_TRUE(JIXOsapiHeapTestSupport_failurePending()) << "allocated for " << n;
        EXPECT_STREQ(text, "old") << "old string kept";
        uint32_t *wide = nullptr;
        st.rewind();
        EXPECT_FALSE(JIXCdrStream_deserializeWstringEx(&st.s, &wide, 0xFFFFFFFFu, 1)) << n;
        EXPECT_TRUE(JIXOsapiHeapTestSupport_failurePending()) << "allocated wide for " << n;
        // Disarmed here, or the allocateString call of the next round would fail.
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        EXPECT_EQ(wide, nullptr);
        JIXOsapiHeap_freeString(text);
    }
    /* a length within the buffer but above the capacity fails too */
    Stream st(16);
    st.load({4, 0, 0, 0, 'a', 'b', 'c', 0});
    char *text = nullptr;
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    // The 4 octets are all there, but the capacity of 3 refuses them before any allocation. With a
    // capacity of 4 the read below allocates, and the caller frees the string.
    EXPECT_FALSE(JIXCdrStream_deserializeStringEx(&st.s, &text, 3, 1));
    EXPECT_TRUE(JIXOsapiHeapTestSupport_failurePending());
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    st.rewind();
    ASSERT_TRUE(JIXCdrStream_deserializeStringEx(&st.s, &text, 4, 1));
    EXPECT_STREQ(text, "abc");
    JIXOsapiHeap_freeString(text);
}

TEST(CdrPrimitiveTest, UnboundedSkipsOfHugeLengthsEndAtOnce)
{
    Stream st(16);
    st.load({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    int calls = 0;
    uint32_t length = 0;
    // A member that takes no octets never runs into the end of the buffer, so a loop over the
    // count would make over four billion calls. The count is refused up front, as calls staying at
    // 0 shows.
    EXPECT_FALSE(JIXCdrStream_skipNonPrimitiveSequence(&st.s, &length, 0, skipNothing, 0, 1, &calls, nullptr));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(length, 0xFFFFFFFFu);
    st.rewind();
    EXPECT_FALSE(JIXCdrStream_skipStringSequence(&st.s, &length, 100, 0));
    st.rewind();
    EXPECT_FALSE(JIXCdrStream_skipStringSequence(&st.s, &length, 100, 1));
    st.rewind();
    int32_t total = -1;
    EXPECT_FALSE(JIXCdrStream_skipStringSequenceAndGetLength(&st.s, &length, 100, 0, &total));
    /* a small count of empty members is still skipped */
    st.load({3, 0, 0, 0, 0, 0, 0, 0});
    calls = 0;
    // Empty members are legal, so the limit on the count must let small ones through: 3 passes
    // here with 4 octets left.
    EXPECT_TRUE(JIXCdrStream_skipNonPrimitiveSequence(&st.s, &length, 0, skipNothing, 0, 1, &calls, nullptr));
    EXPECT_EQ(calls, 3);
}

}  // namespace

/* Every byte-reversing path against a plain reversal of each value: value
 * sizes 2, 4, 8 and 16, 0 to 67 values, source and destination at every
 * misalignment 0 to 3. Both areas are exactly as long as the copy, so a
 * vector load or store past either end is reported by AddressSanitizer;
 * the destination octets before the copy must stay as they were. */
TEST(CdrPrimitiveTest, ByteShufflePathsMatchThePlainReversal)
{
    using namespace jix_cdr_detail;
    struct Path {
        int id;
        const char *name;
    };
    // Id -1 stands for copySwapped, which picks a path itself; the other paths are forced by their
    // id.
    const Path paths[] = {{JIX_CDR_SWAP_PATH_SCALAR, "scalar"},
                          {JIX_CDR_SWAP_PATH_SSSE3, "ssse3"},
                          {JIX_CDR_SWAP_PATH_AVX2, "avx2"},
                          {-1, "best (copySwapped)"}};
    ASSERT_TRUE(swapPathAvailable(JIX_CDR_SWAP_PATH_SCALAR));
    int pathsRun = 0;
    for (const Path &path : paths) {
        // Running a path whose instructions the processor lacks would end the program, so such a
        // path is left out.
        if (path.id >= 0 && !swapPathAvailable(path.id)) continue;
        ++pathsRun;
        for (int size : {2, 4, 8, 16}) {
            // 67 goes past several full vectors and leaves a tail: 16 two-octet values fill a
            // 32-octet vector, and 67 = 4 * 16 + 3. Count 0 may come with null pointers, since
            // data() of an empty vector may return one.
            for (uint32_t count = 0; count <= 67; ++count) {
                for (int srcMis = 0; srcMis < 4; ++srcMis) {
                    for (int dstMis = 0; dstMis < 4; ++dstMis) {
                        const size_t bytes = static_cast<size_t>(count) * size;
                        std::vector<uint8_t> src(srcMis + bytes);
                        std::vector<uint8_t> dst(dstMis + bytes, 0xEE);
                        for (size_t i = 0; i < src.size(); ++i) {
                            src[i] = static_cast<uint8_t>(i * 37 + 11);
                        }
                        std::vector<uint8_t> want(dst);
                        for (size_t v = 0; v < count; ++v) {
                            for (int b = 0; b < size; ++b) {
                                // With size 4, octet 0 comes from octet 3 of the same value and
                                // octet 1 from octet 2. The octets before dstMis keep the 0xEE
                                // copied from dst.
                                want[dstMis + v * size + b] =
                                    src[srcMis + v * size + (size - 1 - b)];
                            }
                        }
                        if (path.id < 0) {
                            copySwapped(dst.data() + dstMis,
                                        src.data() + srcMis, count, size);
                        } else {
                            copySwappedWith(path.id, dst.data() + dstMis,
                                            src.data() + srcMis, count, size);
                        }
                        ASSERT_EQ(dst, want)
                            << path.name << " size " << size << " count "
                            << count << " misalignment " << srcMis << "/"
                            << dstMis;
                    }
                }
            }
        }
    }
    EXPECT_GE(pathsRun, 2) << "the scalar loop and the dispatch at least";
}

/* The public array operations take the vector path for long arrays: the
 * wire bytes of a swapped 4 KB array are each value reversed. */
TEST(CdrPrimitiveTest, LongSwappedArraysRoundTripThroughTheStream)
{
    for (int kind : {JIX_CDR_PRIMITIVE_SHORT, JIX_CDR_PRIMITIVE_LONG,
                     JIX_CDR_PRIMITIVE_DOUBLE, JIX_CDR_PRIMITIVE_LONG_DOUBLE}) {
        const int size = JIXCdrPrimitiveType_getSize(kind);
        // The 3 extra values leave a tail after the whole vectors: the count is 2051 for 2-octet
        // values and 259 for 16-octet ones.
        const int count = 4096 / size + 3;
        const std::vector<uint8_t> v = valuesFor(kind, count);
        Stream out(v.size() + 8, 0);
        ASSERT_TRUE(JIXCdrStream_serializePrimitiveArray(
            &out.s, v.data(), static_cast<uint32_t>(count), kind))
            << "kind " << kind;
        const std::vector<uint8_t> wire = expectedWire(kind, v, 0, 1);
        ASSERT_EQ(out.offset(), static_cast<int>(wire.size()));
        EXPECT_EQ(hex(out.at(0), wire.size()), hex(wire.data(), wire.size()))
            << "kind " << kind;
        std::vector<uint8_t> back(v.size(), 0);
        out.rewind();
        ASSERT_TRUE(JIXCdrStream_deserializePrimitiveArray(
            &out.s, back.data(), static_cast<uint32_t>(count), kind));
        EXPECT_EQ(back, v) << "kind " << kind;
    }
}
