/*
 * Checks the CDR stream, the MD5 context and the reserve-once cursor against small stack or vector
 * buffers, mostly filled with a known byte so that an octet the code left alone can be told from
 * one it wrote. A test attaches a stream to its buffer, moves or serializes, then looks at the
 * returned status, the position offset, the alignment origin and the raw octets. Alignment counts
 * from the origin, which an encapsulation header or a narrowed body moves, so many expected
 * offsets follow from it. The cursor tests write one record through the stream's checked calls and
 * through a cursor, and compare the two buffers. A cursor has to be reserved first, and the
 * stream's position follows it at the commit.
 */
#include "cdr/CdrStream.h"
#include "cdr/md5.h"

#include "platform/HeapTestSupport.h"
#include "support/LogCapture.h"
#include "support/Md5Vectors.h"

#include "cdr/CdrTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const void *data, size_t length) { return cdrTestHex(data, length); }

// The stream points into the buffer of the same object, so a copied Fixture would hold a stream
// that still refers to the original's buffer. Use it in place.
struct Fixture {
    char buffer[64];
    JIXCdrStream stream;
    // The length is what the stream is told, while the buffer keeps its 64 octets. A test can thus
    // give the stream 16 octets and still look at octet 16 to see that it was left alone.
    explicit Fixture(int length = 64, char fill = 0x55)
    {
        std::memset(buffer, fill, sizeof buffer);
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, buffer, length);
    }
    int offset() const { return JIXCdrStream_getCurrentPositionOffset(&stream); }
};

TEST(CdrStreamTest, NewInitializesAndAttachResetsParameterFields)
{
    JIXCdrStream *stream = JIXCdrStream_new();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->endian, 1);
    EXPECT_EQ(stream->hostEndian, 1);
    EXPECT_EQ(stream->swapBytes, 0);
    EXPECT_EQ(stream->encapsulationId, 1);
    EXPECT_EQ(stream->zeroPadding, 0);
    EXPECT_EQ(stream->buffer, nullptr);
    // These fields get nonzero values first, because a new stream may hold zeros there already and
    // the reset on attach would not show. swapBytes is set too, as the counterexample that has to
    // survive.
    stream->parameterHeaderChosen = 1;
    stream->useExtendedParameterId = 1;
    stream->omitListEnd = 1;
    stream->swapBytes = 1;
    char buffer[8];
    JIXCdrStream_attachBuffer(stream, buffer, 8);
    EXPECT_EQ(stream->parameterHeaderChosen, 0);
    EXPECT_EQ(stream->useExtendedParameterId, 0);
    EXPECT_EQ(stream->omitListEnd, 0);
    EXPECT_EQ(stream->swapBytes, 1) << "byte order stays on attach";
    EXPECT_EQ(stream->position, buffer);
    EXPECT_EQ(stream->alignmentOrigin, buffer);
    JIXCdrStream_delete(stream);
    JIXCdrStream_delete(nullptr);
}

TEST(CdrStreamTest, NewLogsWhenTheHeapRefuses)
{
    LogCapture capture;
    // The refusal is armed just before the one call under test and disarmed with 0 straight after
    // it, so that later allocations through this heap are not refused.
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(JIXCdrStream_new(), nullptr);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    // The size comes from sizeof, so the expected text stays right when the structure gains or
    // loses fields.
    const std::string expected =
        "JIXCdrStream_new:no space on heap for structure of size " +
        std::to_string(sizeof(JIXCdrStream)) + " bytes\n";
    EXPECT_TRUE(capture.contains(expected)) << capture.text();
}

TEST(CdrStreamTest, AlignmentCountsFromTheOrigin)
{
    Fixture f;
    uint8_t octet = 7;
    // The header fills offsets 0 to 3 and puts the origin at 4. The octet goes to 4, leaving the
    // position at 5, which is 1 past the origin. Aligning to 8 from the origin gives offset 12, so
    // the value ends at 20. Counted from the buffer's start it would sit at 8 and end at 16.
    ASSERT_TRUE(JIXCdrStream_serializeEncapsulationHeader(&f.stream, 1));
    EXPECT_EQ(f.stream.alignmentOrigin, f.buffer + 4);
    EXPECT_EQ(f.stream.savedAlignmentOrigin, f.buffer);
    ASSERT_TRUE(JIXCdrStream_serializeOctet(&f.stream, &octet));
    const uint64_t value = 0x0102030405060708ull;
    ASSERT_TRUE(JIXCdrStream_serializeUnsignedLongLong(&f.stream, &value));
    EXPECT_EQ(f.offset(), 4 + 8 + 8) << "8-byte value at buffer offset 4 + 8";
    /* with zeroPadding 0 the skipped bytes keep their content */
    EXPECT_EQ(f.buffer[5], 0x55);
    EXPECT_EQ(f.buffer[11], 0x55);
}

TEST(CdrStreamTest, AlignFailsAtTheEndAndAlignExForcesZeroPaddingOnce)
{
    Fixture f(6);
    // From offset 5 the next multiple of 4 is 8, past the 6 octets of the stream. Alignment 1
    // holds at any offset and so succeeds without moving.
    f.stream.position = f.buffer + 5;
    EXPECT_FALSE(JIXCdrStream_align(&f.stream, 4));
    EXPECT_EQ(f.offset(), 5) << "failed alignment leaves the position";
    EXPECT_TRUE(JIXCdrStream_align(&f.stream, 1));

    Fixture g;
    // Going from 1 to 4 skips offsets 1, 2 and 3, which the last argument asks to be zeroed
    // although the stream's zeroPadding is 0. That field has to be 0 again afterwards, or the
    // plain align from 5 to 8 would write zeros too.
    g.stream.position = g.buffer + 1;
    ASSERT_TRUE(JIXCdrStream_align_ex(&g.stream, 4, 1));
    EXPECT_EQ(g.offset(), 4);
    EXPECT_EQ(hex(reinterpret_cast<uint8_t *>(g.buffer) + 1, 3), "000000");
    EXPECT_EQ(g.stream.zeroPadding, 0);
    g.stream.position = g.buffer + 5;
    ASSERT_TRUE(JIXCdrStream_align(&g.stream, 8));
    EXPECT_EQ(g.buffer[5], 0x55) << "plain align leaves padding unwritten";
}

// Looking aligns like a real read but must put the position back where it was, not at the aligned
// offset. From 1 it reads offsets 4 to 7, lowest octet first, and returns to 1.
TEST(CdrStreamTest, LookUnsignedLongRestoresAnUnalignedPosition)
{
    Fixture f;
    const uint8_t bytes[] = {9, 9, 9, 9, 0x78, 0x56, 0x34, 0x12};
    std::memcpy(f.buffer, bytes, sizeof bytes);
    f.stream.position = f.buffer + 1;
    uint32_t value = 0;
    ASSERT_TRUE(JIXCdrStream_lookUnsignedLong(&f.stream, &value));
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(f.offset(), 1);
    // With 7 octets the alignment to 4 would still fit, but the value would end at 8. The failure
    // comes after the alignment step, and the position must return to 1 all the same.
    Fixture g(7);
    g.stream.position = g.buffer + 1;
    EXPECT_FALSE(JIXCdrStream_lookUnsignedLong(&g.stream, &value));
    EXPECT_EQ(g.offset(), 1);
}

TEST(CdrStreamTest, PositionOperationsRespectBufferAndOrigin)
{
    Fixture f(16);
    // The offset equal to the length is a valid position, the one a full buffer has; one more is
    // refused. At the low end the origin is the limit, so with the origin at 4, offset 3 is
    // refused and 4 accepted.
    EXPECT_TRUE(JIXCdrStream_setCurrentPositionOffset(&f.stream, 16));
    EXPECT_FALSE(JIXCdrStream_setCurrentPositionOffset(&f.stream, 17));
    f.stream.alignmentOrigin = f.buffer + 4;
    EXPECT_FALSE(JIXCdrStream_setCurrentPositionOffset(&f.stream, 3));
    EXPECT_TRUE(JIXCdrStream_setCurrentPositionOffset(&f.stream, 4));
    EXPECT_TRUE(JIXCdrStream_incrementCurrentPosition(&f.stream, 12));
    EXPECT_FALSE(JIXCdrStream_incrementCurrentPosition(&f.stream, 1));
    // From offset 16, -17 would land before the buffer at -1, and -13 at 3, inside the buffer but
    // before the origin at 4. The step of -12 lands on the origin itself and is allowed.
    EXPECT_FALSE(JIXCdrStream_incrementCurrentPosition(&f.stream, -17));
    EXPECT_FALSE(JIXCdrStream_incrementCurrentPosition(&f.stream, -13))
        << "not back past the origin";
    EXPECT_EQ(f.offset(), 16);
    EXPECT_TRUE(JIXCdrStream_incrementCurrentPosition(&f.stream, -12));
    // Moving the origin back to the buffer's start opens offsets 0 to 3 again, so the step from 4
    // to 0 now passes.
    f.stream.alignmentOrigin = f.buffer;
    EXPECT_TRUE(JIXCdrStream_incrementCurrentPosition(&f.stream, -4));
    EXPECT_TRUE(JIXCdrStream_incrementCurrentPosition(&f.stream, 0));
    EXPECT_EQ(f.offset(), 0);
    JIXCdrStream_clearAndReset(&f.stream);
    EXPECT_EQ(f.stream.alignmentOrigin, f.buffer);
    EXPECT_EQ(f.buffer[15], 0);
    EXPECT_EQ(f.buffer[16], 0x55) << "only bufferLength bytes cleared";
}

TEST(CdrStreamTest, RoomCheckDoesNotWrapOnHugeCounts)
{
    Fixture f(16);
    // Eight octets are left, so 8 fits and 9 does not.
    f.stream.position = f.buffer + 8;
    EXPECT_TRUE(JIXCdrStream_checkSize(&f.stream, 8));
    EXPECT_FALSE(JIXCdrStream_checkSize(&f.stream, 9));
    // The product is 0x100000004, which cut to 32 bits would be 4 and seem to fit in the 8 octets
    // left. The next one would be cut to 0xFFFFFFF0, or -16 as a signed number. The size therefore
    // has to be compared in 64 bits, and a negative size refused.
    EXPECT_FALSE(JIXCdrStream_checkSize(&f.stream, 0x40000001LL * 4));
    EXPECT_FALSE(JIXCdrStream_checkSize(&f.stream, 0xFFFFFFFFLL * 16));
    EXPECT_FALSE(JIXCdrStream_checkSize(&f.stream, -1));
}

TEST(CdrStreamTest, EncapsulationHeaderSelectsByteOrder)
{
    // The first two octets are the id, high octet first, and the last two the options. Ids 0 and 2
    // select big endian and set swapBytes, 1 and 3 little endian. The last two rows are refused,
    // id 4 and id 0x0100, the latter showing that the high octet counts; their swap and endian
    // columns are the values of a freshly initialized stream.
    struct Case {
        uint8_t bytes[4];
        int ok;
        int swap;
        uint8_t endian;
    } cases[] = {
        {{0x00, 0x01, 0x00, 0x00}, 1, 0, 1},
        {{0x00, 0x00, 0x00, 0x00}, 1, 1, 0},
        {{0x00, 0x02, 0x00, 0x05}, 1, 1, 0},
        {{0x00, 0x03, 0x00, 0x00}, 1, 0, 1},
        {{0x00, 0x04, 0x00, 0x00}, 0, 0, 1},
        {{0x01, 0x00, 0x00, 0x00}, 0, 0, 1},
    };
    for (const Case &c : cases) {
        Fixture f;
        std::memcpy(f.buffer, c.bytes, 4);
        EXPECT_EQ(JIXCdrStream_deserializeEncapsulationHeader(&f.stream), c.ok)
            << hex(c.bytes, 4);
        EXPECT_EQ(f.stream.swapBytes, c.swap) << hex(c.bytes, 4);
        EXPECT_EQ(f.stream.endian, c.endian) << hex(c.bytes, 4);
        if (c.ok) {
            EXPECT_EQ(f.stream.alignmentOrigin, f.buffer + 4);
            EXPECT_EQ(f.stream.encapsulationId, c.bytes[1]);
            // Comparing with the last octet alone is enough, since the third octet is 0 in these
            // rows.
            EXPECT_EQ(f.stream.encapsulationOptions, c.bytes[3]);
        }
    }
    Fixture cut(3);
    EXPECT_FALSE(JIXCdrStream_deserializeEncapsulationHeader(&cut.stream));
}

TEST(CdrStreamTest, EncapsulationHeaderIsWrittenBigEndian)
{
    for (uint16_t id = 0; id <= 3; ++id) {
        Fixture f;
        // The options have to be set before the header is written, because the header carries
        // them. 0x0102 has two different octets, so a header written in the stream's own order
        // would show 2, 1 instead of 1, 2.
        f.stream.encapsulationOptions = 0x0102;
        ASSERT_TRUE(JIXCdrStream_serializeEncapsulationHeader(&f.stream, id));
        const uint8_t expected[4] = {0, static_cast<uint8_t>(id), 1, 2};
        EXPECT_EQ(std::memcmp(f.buffer, expected, 4), 0) << id;
        EXPECT_EQ(f.stream.swapBytes, (id == 0 || id == 2) ? 1 : 0) << id;
        const uint32_t value = 0x01020304;
        ASSERT_TRUE(JIXCdrStream_serializeUnsignedLong(&f.stream, &value));
        // The body, unlike the header, follows the chosen order: 0x01020304 starts with 0x01 for
        // ids 0 and 2 and with 0x04 for ids 1 and 3.
        EXPECT_EQ(static_cast<uint8_t>(f.buffer[4]),
                  (id == 0 || id == 2) ? 0x01 : 0x04)
            << id;
    }
    Fixture bad;
    // An unknown id has to be refused before anything is consumed, so the position stays at 0.
    EXPECT_FALSE(JIXCdrStream_serializeEncapsulationHeader(&bad.stream, 4));
    EXPECT_EQ(bad.offset(), 0);
    // Id 1 is the little-endian one, so this and the swap values expected throughout hold for a
    // little-endian host.
    EXPECT_EQ(JIXCdrEncapsulation_getNativeCdrEncapsulationId(), 1);
}

TEST(CdrStreamTest, SkippedHeaderAndNarrowedBodyMoveOnlyTheFrame)
{
    /* Skipping passes the 4 header octets from the 4-aligned position,
     * keeps the byte order and moves the origin behind them. */
    Fixture f;
    f.buffer[0] = 0x00;
    f.buffer[1] = 0x00; /* a CDR_BE header: not read, so no swap */
    // Starting at 1 makes the skip align first: 1 goes to 4, and the four header octets take it to
    // 8, where the new origin lies.
    f.stream.position += 1;
    ASSERT_EQ(JIXCdrStream_skipEncapsulationHeader(&f.stream), 1);
    EXPECT_EQ(f.offset(), 8);
    EXPECT_EQ(f.stream.swapBytes, 0);
    EXPECT_EQ(f.stream.alignmentOrigin, f.buffer + 8);
    EXPECT_EQ(f.stream.savedAlignmentOrigin, f.buffer);
    Fixture cut(6);
    // The header would need offsets 4 to 7 of a 6-octet stream. The refused skip must leave the
    // origin at the buffer's start.
    cut.stream.position += 4;
    EXPECT_EQ(JIXCdrStream_skipEncapsulationHeader(&cut.stream), 0);
    EXPECT_EQ(cut.stream.alignmentOrigin, cut.buffer);

    /* A narrowed body is all the stream sees, aligned from its start; the
     * outer frame comes back with or without its origin. */
    for (int restoreOrigin : {0, 1}) {
        Fixture g;
        // The body covers outer offsets 12 to 17. The octet goes to 12, the long then aligns to
        // body offset 4, outer offset 16, and would need to end at 20, so it is refused.
        g.stream.position += 12;
        JIXCdrStreamState outer;
        JIXCdrStream_narrowToBody(&g.stream, &outer, 6);
        EXPECT_EQ(g.stream.buffer, g.buffer + 12);
        EXPECT_EQ(JIXCdrStream_getRemainder(&g.stream), 6);
        uint32_t value = 7;
        uint8_t octet = 1;
        ASSERT_EQ(JIXCdrStream_serializeOctet(&g.stream, &octet), 1);
        ASSERT_EQ(JIXCdrStream_serializeUnsignedLong(&g.stream, &value), 0)
            << "a long at body offset 4 ends past the 6 octets";
        // Restoring brings back the buffer and its length but does not rewind the position, which
        // stays where the body's work left it. Without restoreOrigin the origin also stays at the
        // body's start, offset 12.
        JIXCdrStream_restoreFromBody(&g.stream, &outer, restoreOrigin);
        EXPECT_EQ(g.stream.buffer, g.buffer);
        EXPECT_EQ(g.stream.bufferLength, 64);
        EXPECT_EQ(g.stream.alignmentOrigin, restoreOrigin ? g.buffer : g.buffer + 12);
        /* the refused long still aligned to body offset 4 */
        EXPECT_EQ(g.offset(), 16);
    }
}

TEST(CdrStreamTest, AppendCopiesFromTheSourceStart)
{
    Fixture src;
    Fixture dst(8);
    const uint32_t a = 0xAABBCCDD;
    ASSERT_TRUE(JIXCdrStream_serializeUnsignedLong(&src.stream, &a));
    ASSERT_TRUE(JIXCdrStream_serializeUnsignedLong(&src.stream, &a));
    // An odd start shows that append copies octets without aligning: 4 octets from offset 1 end at
    // 5.
    dst.stream.position = dst.buffer + 1;
    EXPECT_TRUE(JIXCdrStream_append(&dst.stream, &src.stream, 4));
    EXPECT_EQ(dst.offset(), 5);
    // The source has written 8 octets and the target has 3 left. From offset 0 the same call fits
    // exactly, which also shows that the written part is copied and not the source's whole
    // 64-octet buffer.
    EXPECT_FALSE(JIXCdrStream_appendFull(&dst.stream, &src.stream));
    EXPECT_FALSE(JIXCdrStream_append(&dst.stream, &src.stream, -1));
    dst.stream.position = dst.buffer;
    EXPECT_TRUE(JIXCdrStream_appendFull(&dst.stream, &src.stream));
    EXPECT_EQ(std::memcmp(dst.buffer, src.buffer, 8), 0);
}

TEST(CdrStreamTest, PrintShowsTheWrittenBytes)
{
    LogCapture capture;
    Fixture f;
    const uint16_t v = 0xAB01;
    ASSERT_TRUE(JIXCdrStream_serializeUnsignedShort(&f.stream, &v));
    JIXCdrStream_print(&f.stream);
    std::string all;
    // The output is joined before comparing, so the test does not depend on how the print is split
    // into log messages. 0xAB01 is stored as 01 ab, the order in memory.
    for (const std::string &s : capture.debugLines()) all += s;
    EXPECT_EQ(all, "0x01ab");
}

/* RFC 1321, appendix A.5, digested as stream content. */
TEST(CdrStreamTest, Md5OfStreamContentMatchesTheRfcSuite)
{
    for (const auto &c : jixtest::kMd5Suite) {
        // The 8 extra octets of 'z' lie behind the position and must not enter the digest. They
        // also keep the buffer non-empty when the text is empty.
        std::vector<char> buffer(strlen(c.text) + 8, 'z');
        JIXCdrStream stream;
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, buffer.data(),
                                  static_cast<int>(buffer.size()));
        const size_t n = strlen(c.text);
        std::memcpy(buffer.data(), c.text, n);
        stream.position += n;
        uint8_t digest[16];
        JIXCdrStream_computeMD5(&stream, digest);
        EXPECT_EQ(hex(digest, 16), c.digest) << c.text;

        JIXCdrMD5Context context;
        JIXCdrMD5_init(&context);
        // Feeding one octet at a time must give the same digest as the whole text at once, so the
        // context has to carry partial blocks from call to call. The lengths 0 and -1 after it
        // have to add nothing.
        for (size_t i = 0; i < n; ++i) JIXCdrMD5_append(&context, c.text + i, 1);
        JIXCdrMD5_append(&context, "x", 0);
        JIXCdrMD5_append(&context, "x", -1);
        JIXCdrMD5_finish(&context, digest);
        EXPECT_EQ(hex(digest, 16), c.digest) << "steps: " << c.text;
    }
}

/* Regression: the key-hash stream zeroes its padding, so two buffers that
 * held different stale bytes give the same digest for the same key. */
TEST(CdrStreamTest, KeyHashDigestDoesNotDependOnStaleBytes)
{
    std::string digests[2];
    const char fills[2] = {0x00, static_cast<char>(0xEE)};
    for (int k = 0; k < 2; ++k) {
        char buffer[32];
        std::memset(buffer, fills[k], sizeof buffer);
        JIXCdrStream stream;
        JIXCdrStream_initKeyHashStream(&stream, buffer, sizeof buffer);
        EXPECT_EQ(stream.parameterHeaderChosen, 1);
        EXPECT_EQ(stream.useExtendedParameterId, 0);
        // Counted from the buffer's start, the short goes to 2 and the 8-byte value to 8, leaving
        // gaps at 1 and at 4 to 7. Left unwritten, those gaps would hold 0x00 in one run and 0xEE
        // in the other, and the digests would differ.
        const uint8_t octet = 1;
        const uint64_t wide = 2;
        const int16_t s = 3;
        ASSERT_TRUE(JIXCdrStream_serializeOctet(&stream, &octet));
        ASSERT_TRUE(JIXCdrStream_serializeShort(&stream, &s));
        ASSERT_TRUE(JIXCdrStream_serializeUnsignedLongLong(&stream, &wide));
        uint8_t digest[16];
        JIXCdrStream_computeMD5(&stream, digest);
        digests[k] = hex(digest, 16);
    }
    EXPECT_EQ(digests[0], digests[1]);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Reserve-once cursor */

namespace {

/* One record of every single-value width, written member by member. */
struct Members {
    // The octet is written four times, in front of the short, the unsigned short and the long
    // double and at the end, to push the wider values off their alignment and force padding. The
    // integer values have unequal octets, so a wrong byte order changes the buffer.
    uint8_t octet = 0xA1;
    int16_t shortValue = -2;
    uint16_t ushortValue = 0xB2C3;
    int32_t longValue = -0x1234567;
    uint32_t ulongValue = 0xD4E5F607u;
    float floatValue = 1.5f;
    int64_t longLong = -0x123456789ABCDEFll;
    uint64_t ulongLong = 0xFEDCBA9876543210ull;
    double doubleValue = -2.25;
    unsigned char longDouble[16] = {1, 2, 3, 4, 5, 6, 7, 8,
                                    9, 10, 11, 12, 13, 14, 15, 16};
};

/* The record's most octets from any alignment: values and worst padding. */
constexpr uint32_t kMembersMax = 1 + (1 + 2) + 1 + (1 + 2) + (3 + 4) + 4 + 4 +
                                 (7 + 8) + 8 + 8 + 1 + (7 + 16) + 1;

/* A stream over 128 octets, room for the record at any start. */
struct WideFixture {
    // The largest start is a 4-octet header plus 7 lead octets. With the 79 octets of kMembersMax
    // that makes 90, well inside 128.
    char buffer[128];
    JIXCdrStream stream;
    WideFixture()
    {
        std::memset(buffer, 0x55, sizeof buffer);
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, buffer, sizeof buffer);
    }
    int offset() const { return JIXCdrStream_getCurrentPositionOffset(&stream); }
};

// Each call checks for room itself, and the chain stops at the first refusal. The order of the
// members has to stay the same here, in writeByCursor and in readByCursor, since the octets carry
// no tags.
int writeByStream(JIXCdrStream *s, const Members &m)
{
    return JIXCdrStream_serializeOctet(s, &m.octet) &&
           JIXCdrStream_serializeShort(s, &m.shortValue) &&
           JIXCdrStream_serializeOctet(s, &m.octet) &&
           JIXCdrStream_serializeUnsignedShort(s, &m.ushortValue) &&
           JIXCdrStream_serializeLong(s, &m.longValue) &&
           JIXCdrStream_serializeUnsignedLong(s, &m.ulongValue) &&
           JIXCdrStream_serializeFloat(s, &m.floatValue) &&
           JIXCdrStream_serializeLongLong(s, &m.longLong) &&
           JIXCdrStream_serializeUnsignedLongLong(s, &m.ulongLong) &&
           JIXCdrStream_serializeDouble(s, &m.doubleValue) &&
           JIXCdrStream_serializeOctet(s, &m.octet) &&
           JIXCdrStream_serializeLongDouble(s, m.longDouble) &&
           JIXCdrStream_serializeOctet(s, &m.octet);
}

// No call here reports a lack of room; the single check is the reservation. The caller must have
// reserved enough for the values and their worst padding.
void writeByCursor(JIXCdrCursor *c, const Members &m)
{
    JIXCdrCursor_serializeOctet(c, &m.octet);
    JIXCdrCursor_serializeShort(c, &m.shortValue);
    JIXCdrCursor_serializeOctet(c, &m.octet);
    JIXCdrCursor_serializeUnsignedShort(c, &m.ushortValue);
    JIXCdrCursor_serializeLong(c, &m.longValue);
    JIXCdrCursor_serializeUnsignedLong(c, &m.ulongValue);
    JIXCdrCursor_serializeFloat(c, &m.floatValue);
    JIXCdrCursor_serializeLongLong(c, &m.longLong);
    JIXCdrCursor_serializeUnsignedLongLong(c, &m.ulongLong);
    JIXCdrCursor_serializeDouble(c, &m.doubleValue);
    JIXCdrCursor_serializeOctet(c, &m.octet);
    JIXCdrCursor_serializeLongDouble(c, m.longDouble);
    JIXCdrCursor_serializeOctet(c, &m.octet);
}

void readByCursor(JIXCdrCursor *c, Members *m)
{
    // The four octet reads store into the same member, so the last one is what remains for the
    // comparison.
    JIXCdrCursor_deserializeOctet(c, &m->octet);
    JIXCdrCursor_deserializeShort(c, &m->shortValue);
    JIXCdrCursor_deserializeOctet(c, &m->octet);
    JIXCdrCursor_deserializeUnsignedShort(c, &m->ushortValue);
    JIXCdrCursor_deserializeLong(c, &m->longValue);
    JIXCdrCursor_deserializeUnsignedLong(c, &m->ulongValue);
    JIXCdrCursor_deserializeFloat(c, &m->floatValue);
    JIXCdrCursor_deserializeLongLong(c, &m->longLong);
    JIXCdrCursor_deserializeUnsignedLongLong(c, &m->ulongLong);
    JIXCdrCursor_deserializeDouble(c, &m->doubleValue);
    JIXCdrCursor_deserializeOctet(c, &m->octet);
    JIXCdrCursor_deserializeLongDouble(c, m->longDouble);
    JIXCdrCursor_deserializeOctet(c, &m->octet);
}

// Members are compared one by one because a memcmp of the whole structure would also compare the
// padding between them, whose content is not defined.
bool sameMembers(const Members &a, const Members &b)
{
    return a.octet == b.octet && a.shortValue == b.shortValue &&
           a.ushortValue == b.ushortValue && a.longValue == b.longValue &&
           a.ulongValue == b.ulongValue && a.floatValue == b.floatValue &&
           a.longLong == b.longLong && a.ulongLong == b.ulongLong &&
           a.doubleValue == b.doubleValue &&
           std::memcmp(a.longDouble, b.longDouble, 16) == 0;
}

/* A stream with an encapsulation header or not (origin at 4 or 0) and lead
 * octets before the record, so every start alignment is seen. */
void prepare(WideFixture *f, int header, int swap, int zeroPadding, int lead)
{
    // Set before anything is written, so that the stream and the cursor reserved from it later
    // both follow it.
    f->stream.zeroPadding = zeroPadding;
    if (header) {
        ASSERT_TRUE(JIXCdrStream_serializeEncapsulationHeader(
            &f->stream, swap ? JIX_CDR_ENCAPSULATION_ID_CDR_BE
                             : JIX_CDR_ENCAPSULATION_ID_CDR_LE));
    } else {
        // Without a header nothing sets the byte order, so both fields are set by hand and have to
        // agree.
        f->stream.swapBytes = swap;
        f->stream.endian = swap ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
    }
    const uint8_t filler = 0xF0;
    for (int i = 0; i < lead; ++i) {
        ASSERT_TRUE(JIXCdrStream_serializeOctet(&f->stream, &filler));
    }
}

}  // namespace

TEST(CdrStreamTest, CursorWritesAndReadsTheStreamsOctets)
{
    const Members m;
    for (int header = 0; header <= 1; ++header) {
        for (int swap = 0; swap <= 1; ++swap) {
            for (int zeroPadding = 0; zeroPadding <= 1; ++zeroPadding) {
                // Leads 0 to 7 cover each remainder modulo 8, the widest alignment kMembersMax
                // allows for.
                for (int lead = 0; lead < 8; ++lead) {
                    const std::string where =
                        "header " + std::to_string(header) + " swap " +
                        std::to_string(swap) + " zeroPadding " +
                        std::to_string(zeroPadding) + " lead " +
                        std::to_string(lead);
                    // Two buffers prepared alike let the whole 128 octets be compared later. That
                    // covers the values, the padding, which must keep its 0x55 when zeroPadding is
                    // 0, and the octets after the record.
                    WideFixture byStream;
                    WideFixture byCursor;
                    prepare(&byStream, header, swap, zeroPadding, lead);
                    prepare(&byCursor, header, swap, zeroPadding, lead);
                    ASSERT_TRUE(writeByStream(&byStream.stream, m)) << where;

                    JIXCdrCursor c;
                    ASSERT_TRUE(JIXCdrStream_reserveCursor(
                        &byCursor.stream, &c, kMembersMax)) << where;
                    writeByCursor(&c, m);
                    // The reservation is for the worst case, so some of it may be left. With lead
                    // 0 the record takes 73 of the 79 octets and 6 remain.
                    EXPECT_GE(JIXCdrCursor_getRemainder(&c), 0) << where;
                    /* nothing reaches the stream before the commit */
                    EXPECT_EQ(byCursor.offset(), (header ? 4 : 0) + lead)
                        << where;
                    // The commit moves the stream to where the cursor stopped, not to the end of
                    // the reservation; otherwise the offsets would differ whenever octets are
                    // left.
                    JIXCdrStream_commitCursor(&byCursor.stream, &c);
                    ASSERT_EQ(byCursor.offset(), byStream.offset()) << where;
                    EXPECT_EQ(hex(byCursor.buffer, sizeof byCursor.buffer),
                              hex(byStream.buffer, sizeof byStream.buffer))
                        << where;

                    /* read back through a cursor from the record's start */
                    const int start = (header ? 4 : 0) + lead;
                    const int size = byStream.offset() - start;
                    // The cursor starts at the stream's position, so the stream is set back first.
                    // The start matters for alignment too: reading has to skip the same padding as
                    // writing did, which is why the exact size leaves a remainder of 0.
                    byCursor.stream.position = byCursor.buffer + start;
                    ASSERT_TRUE(JIXCdrStream_reserveCursor(
                        &byCursor.stream, &c, static_cast<uint32_t>(size)))
                        << where;
                    Members back;
                    // The default member values equal those of m, so without this a member that
                    // was not read would still compare equal.
                    std::memset(static_cast<void *>(&back), 0, sizeof back); /* trivially copyable */
                    readByCursor(&c, &back);
                    EXPECT_EQ(JIXCdrCursor_getRemainder(&c), 0) << where;
                    JIXCdrStream_commitCursor(&byCursor.stream, &c);
                    EXPECT_EQ(byCursor.offset(), byStream.offset()) << where;
                    EXPECT_TRUE(sameMembers(back, m)) << where;
                }
            }
        }
    }
}

TEST(CdrStreamTest, CursorReservationFailsWithoutRoomAndChangesNothing)
{
    Fixture f(20);
    const uint8_t octet = 1;
    ASSERT_TRUE(JIXCdrStream_serializeOctet(&f.stream, &octet));
    JIXCdrCursor c;
    // A fill other than zero makes a partly initialized cursor visible after the refused
    // reservation.
    std::memset(&c, 0x77, sizeof c);
    const JIXCdrCursor untouched = c;
    // One octet of the 20 is used, so 19 remain and 20 must be refused.
    EXPECT_FALSE(JIXCdrStream_reserveCursor(&f.stream, &c, 20));
    EXPECT_EQ(std::memcmp(&c, &untouched, sizeof c), 0);
    EXPECT_EQ(f.offset(), 1);

    /* exactly the remainder fits; writing all of it ends at the buffer's end */
    ASSERT_TRUE(JIXCdrStream_reserveCursor(&f.stream, &c, 19));
    EXPECT_EQ(JIXCdrCursor_getRemainder(&c), 19);
    const uint64_t value = 5;
    JIXCdrCursor_serializeUnsignedLongLong(&c, &value); /* 7 padding + 8 */
    const uint32_t last = 9;
    // The 8-byte value aligned from 1 to 8 and ended at 16, so this one fills 16 to 19 without
    // padding: 7 + 8 + 4 makes the 19 reserved octets.
    JIXCdrCursor_serializeUnsignedLong(&c, &last);
    EXPECT_EQ(JIXCdrCursor_getRemainder(&c), 0);
    JIXCdrStream_commitCursor(&f.stream, &c);
    EXPECT_EQ(f.offset(), 20);
    EXPECT_EQ(JIXCdrStream_getRemainder(&f.stream), 0);
}

namespace {

/* The death-test child reports on standard error, where gtest looks. */
int toStandardError(const char *text) { return std::fputs(text, stderr); }

}  // namespace

TEST(CdrStreamDeathTest, CursorPastItsReservationIsCaughtInDebugBuilds)
{
#ifdef JIX_INVARIANTS
    // The statement below runs in the death test's child process, so the log method it registers
    // does not replace the one in the parent.
    Fixture f;
    EXPECT_DEATH(
        {
            JIXLog_registerOnMessageMethod(toStandardError);
            JIXCdrCursor c;
            if (JIXCdrStream_reserveCursor(&f.stream, &c, 6)) {
                // The first value takes offsets 0 to 3 of the 6 reserved, and the second would end
                // at 8. The stream itself has 64 octets, so it is the cursor's own limit that is
                // hit. A refused reservation would leave the statement without dying, and the test
                // would fail.
                const uint32_t v = 1;
                JIXCdrCursor_serializeUnsignedLong(&c, &v);
                JIXCdrCursor_serializeUnsignedLong(&c, &v);
            }
        },
        "!assert offset \\+ N <= c->limit");
#else
    // Reported as skipped rather than passed, so a build without JIX_INVARIANTS does not seem to
    // have tested the limit.
    GTEST_SKIP() << "invariant checks are compiled out";
#endif
}
