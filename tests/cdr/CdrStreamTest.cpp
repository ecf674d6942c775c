#include "cdr/CdrStream.h"
#include "cdr/md5.h"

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

struct Fixture {
    char buffer[64];
    JIXCdrStream stream;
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
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(JIXCdrStream_new(), nullptr);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    const std::string expected =
        "JIXCdrStream_new:no space on heap for structure of size " +
        std::to_string(sizeof(JIXCdrStream)) + " bytes\n";
    EXPECT_TRUE(capture.contains(expected)) << capture.text();
}

TEST(CdrStreamTest, AlignmentCountsFromTheOrigin)
{
    Fixture f;
    uint8_t octet = 7;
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
    f.stream.position = f.buffer + 5;
    EXPECT_FALSE(JIXCdrStream_align(&f.stream, 4));
    EXPECT_EQ(f.offset(), 5) << "failed alignment leaves the position";
    EXPECT_TRUE(JIXCdrStream_align(&f.stream, 1));

    Fixture g;
    g.stream.position = g.buffer + 1;
    ASSERT_TRUE(JIXCdrStream_align_ex(&g.stream, 4, 1));
    EXPECT_EQ(g.offset(), 4);
    EXPECT_EQ(hex(reinterpret_cast<uint8_t *>(g.buffer) + 1, 3), "000000");
    EXPECT_EQ(g.stream.zeroPadding, 0);
    g.stream.position = g.buffer + 5;
    ASSERT_TRUE(JIXCdrStream_align(&g.stream, 8));
    EXPECT_EQ(g.buffer[5], 0x55) << "plain align leaves padding unwritten";
}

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
    Fixture g(7);
    g.stream.position = g.buffer + 1;
    EXPECT_FALSE(JIXCdrStream_lookUnsignedLong(&g.stream, &value));
    EXPECT_EQ(g.offset(), 1);
}

TEST(CdrStreamTest, PositionOperationsRespectBufferAndOrigin)
{
    Fixture f(16);
    EXPECT_TRUE(JIXCdrStream_setCurrentPositionOffset(&f.stream, 16));
    EXPECT_FALSE(JIXCdrStream_setCurrentPositionOffset(&f.stream, 17));
    f.stream.alignmentOrigin = f.buffer + 4;
    EXPECT_FALSE(JIXCdrStream_setCurrentPositionOffset(&f.stream, 3));
    EXPECT_TRUE(JIXCdrStream_setCurrentPositionOffset(&f.stream, 4));
    EXPECT_TRUE(JIXCdrStream_incrementCurrentPosition(&f.stream, 12));
    EXPECT_FALSE(JIXCdrStream_incrementCurrentPosition(&f.stream, 1));
    EXPECT_FALSE(JIXCdrStream_incrementCurrentPosition(&f.stream, -17));
    EXPECT_FALSE(JIXCdrStream_incrementCurrentPosition(&f.stream, -13))
        << "not back past the origin";
    EXPECT_EQ(f.offset(), 16);
    EXPECT_TRUE(JIXCdrStream_incrementCurrentPosition(&f.stream, -12));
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
    f.stream.position = f.buffer + 8;
    EXPECT_TRUE(JIXCdrStream_checkSize(&f.stream, 8));
    EXPECT_FALSE(JIXCdrStream_checkSize(&f.stream, 9));
    EXPECT_FALSE(JIXCdrStream_checkSize(&f.stream, 0x40000001LL * 4));
    EXPECT_FALSE(JIXCdrStream_checkSize(&f.stream, 0xFFFFFFFFLL * 16));
    EXPECT_FALSE(JIXCdrStream_checkSize(&f.stream, -1));
}

TEST(CdrStreamTest, EncapsulationHeaderSelectsByteOrder)
{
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
        f.stream.encapsulationOptions = 0x0102;
        ASSERT_TRUE(JIXCdrStream_serializeEncapsulationHeader(&f.stream, id));
        const uint8_t expected[4] = {0, static_cast<uint8_t>(id), 1, 2};
        EXPECT_EQ(std::memcmp(f.buffer, expected, 4), 0) << id;
        EXPECT_EQ(f.stream.swapBytes, (id == 0 || id == 2) ? 1 : 0) << id;
        const uint32_t value = 0x01020304;
        ASSERT_TRUE(JIXCdrStream_serializeUnsignedLong(&f.stream, &value));
        EXPECT_EQ(static_cast<uint8_t>(f.buffer[4]),
                  (id == 0 || id == 2) ? 0x01 : 0x04)
            << id;
    }
    Fixture bad;
    EXPECT_FALSE(JIXCdrStream_serializeEncapsulationHeader(&bad.stream, 4));
    EXPECT_EQ(bad.offset(), 0);
    EXPECT_EQ(JIXCdrEncapsulation_getNativeCdrEncapsulationId(), 1);
}

TEST(CdrStreamTest, SkippedHeaderAndNarrowedBodyMoveOnlyTheFrame)
{
    /* Skipping passes the 4 header octets from the 4-aligned position,
     * keeps the byte order and moves the origin behind them. */
    Fixture f;
    f.buffer[0] = 0x00;
    f.buffer[1] = 0x00; /* a CDR_BE header: not read, so no swap */
    f.stream.position += 1;
    ASSERT_EQ(JIXCdrStream_skipEncapsulationHeader(&f.stream), 1);
    EXPECT_EQ(f.offset(), 8);
    EXPECT_EQ(f.stream.swapBytes, 0);
    EXPECT_EQ(f.stream.alignmentOrigin, f.buffer + 8);
    EXPECT_EQ(f.stream.savedAlignmentOrigin, f.buffer);
    Fixture cut(6);
    cut.stream.position += 4;
    EXPECT_EQ(JIXCdrStream_skipEncapsulationHeader(&cut.stream), 0);
    EXPECT_EQ(cut.stream.alignmentOrigin, cut.buffer);

    /* A narrowed body is all the stream sees, aligned from its start; the
     * outer frame comes back with or without its origin. */
    for (int restoreOrigin : {0, 1}) {
        Fixture g;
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
    dst.stream.position = dst.buffer + 1;
    EXPECT_TRUE(JIXCdrStream_append(&dst.stream, &src.stream, 4));
    EXPECT_EQ(dst.offset(), 5);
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
    for (const std::string &s : capture.debugLines()) all += s;
    EXPECT_EQ(all, "0x01ab");
}

/* RFC 1321, appendix A.5, digested as stream content. */
TEST(CdrStreamTest, Md5OfStreamContentMatchesTheRfcSuite)
{
    const struct { const char *text; const char *digest; } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678"
         "901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : suite) {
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
