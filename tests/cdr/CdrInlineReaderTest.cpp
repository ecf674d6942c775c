/* The inline readers of lengths, octet sequences and packed strings against
 * the stream steps they stand for: the same result, position, reported
 * length, stored octets (the whole destination, so an octet written past
 * the value shows) and buffer (zero padding writes into it), from every
 * alignment, with every length of buffer, in both byte orders, with and
 * without zero padding. Buffers and destinations are heap blocks of exactly
 * their size, so a read or write past either is caught by the sanitizer. */
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrimitiveString.h"

#include "cdr/CdrTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

/* A stream reading the first length octets of bytes (a heap block of
 * exactly that size), positioned alignment octets after its origin. */
struct Reading {
    std::unique_ptr<char[]> storage;
    int length;
    JIXCdrStream s;
    Reading(const std::vector<char> &bytes, int length, int alignment, int le, int zeroPadding)
        : storage(new char[length > 0 ? length : 1]), length(length)
    {
        if (length > 0) std::memcpy(storage.get(), bytes.data(), static_cast<size_t>(length));
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, storage.get(), length);
        s.endian = le ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
        s.swapBytes = s.endian != s.hostEndian;
        s.zeroPadding = zeroPadding;
        s.position += alignment;
    }
    long offset() const { return static_cast<long>(s.position - s.buffer); }
    std::string octets() const { return cdrTestHex(storage.get(), static_cast<size_t>(length)); }
};

/* A destination of exactly size octets, filled with a pattern. */
struct Destination {
    std::unique_ptr<char[]> octets;
    size_t size;
    explicit Destination(size_t size) : octets(new char[size > 0 ? size : 1]), size(size)
    {
        std::memset(octets.get(), 0xA5, size > 0 ? size : 1);
    }
    std::string hex() const { return cdrTestHex(octets.get(), size); }
};

/* alignment octets 0xEE, padding 0x77 (not zero, so zero-filling shows),
 * the word in the order, then body and eight trailing octets. */
std::vector<char> encoded(int alignment, int le, uint32_t word, const std::vector<char> &body)
{
    std::vector<char> b(static_cast<size_t>(alignment), static_cast<char>(0xEE));
    while (b.size() % 4 != 0) b.push_back(0x77);
    for (int i = 0; i < 4; ++i) {
        const int shift = le ? 8 * i : 8 * (3 - i);
        b.push_back(static_cast<char>((word >> shift) & 0xFF));
    }
    b.insert(b.end(), body.begin(), body.end());
    b.insert(b.end(), 8, static_cast<char>(0x5A));
    return b;
}

/* Octets that are never zero but hold the values around the word scan's
 * edges (1, 0x7F, 0x80, 0xFF). */
std::vector<char> text(size_t n)
{
    static const unsigned char kPattern[8] = {0x41, 0x80, 0x01, 0xFF, 0x7F, 0x81, 0x02, 0xFE};
    std::vector<char> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<char>(kPattern[i % 8]);
    return t;
}

std::string where(int le, int zeroPadding, int alignment, int length)
{
    return std::string(le ? "LE" : "BE") + (zeroPadding ? " zero-padded" : "") + " at " +
           std::to_string(alignment) + " length " + std::to_string(length);
}

template <typename Check>
void everyCut(const std::vector<char> &body, uint32_t word, Check check)
{
    for (int le = 0; le <= 1; ++le) {
        for (int zeroPadding = 0; zeroPadding <= 1; ++zeroPadding) {
            for (int a = 0; a < 4; ++a) {
                const std::vector<char> bytes = encoded(a, le, word, body);
                for (int length = a; length <= static_cast<int>(bytes.size()); ++length) {
                    SCOPED_TRACE(where(le, zeroPadding, a, length));
                    Reading got(bytes, length, a, le, zeroPadding);
                    Reading want(bytes, length, a, le, zeroPadding);
                    check(&got, &want, length == static_cast<int>(bytes.size()));
                }
            }
        }
    }
}

TEST(CdrInlineReaderTest, LengthWordReadsAsTheStreamsWordReader)
{
    everyCut({}, 0x01020304u, [](Reading *got, Reading *want, bool whole) {
        uint32_t a = 7;
        uint32_t b = 7;
        const int ok = JIXCdrStream_deserializeUnsignedLongI(&got->s, &a);
        EXPECT_EQ(ok, JIXCdrStream_deserializeUnsignedLong(&want->s, &b));
        EXPECT_EQ(a, b);
        EXPECT_EQ(got->offset(), want->offset());
        EXPECT_EQ(got->octets(), want->octets());
        if (whole) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(a, 0x01020304u);
        }
    });
}

TEST(CdrInlineReaderTest, OctetSequenceReadsAsTheStreamsSequenceReader)
{
    const uint32_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 40};
    for (uint32_t n : lengths) {
        const uint32_t maxima[] = {n > 0 ? n - 1 : 0, n, n + 5};
        for (uint32_t maximum : maxima) {
            SCOPED_TRACE("length " + std::to_string(n) + " maximum " + std::to_string(maximum));
            everyCut(text(n), n, [&](Reading *got, Reading *want, bool whole) {
                Destination a(maximum);
                Destination b(maximum);
                uint32_t gotLength = 9999;
                uint32_t wantLength = 9999;
                const int ok = JIXCdrStream_deserializeOctetSequenceI(
                    &got->s, reinterpret_cast<uint8_t *>(a.octets.get()), &gotLength, maximum);
                EXPECT_EQ(ok, JIXCdrStream_deserializePrimitiveSequence(
                                  &want->s, b.octets.get(), &wantLength, maximum,
                                  JIX_CDR_PRIMITIVE_OCTET));
                EXPECT_EQ(gotLength, wantLength);
                EXPECT_EQ(got->offset(), want->offset());
                EXPECT_EQ(a.hex(), b.hex());
                EXPECT_EQ(got->octets(), want->octets());
                if (whole) {
                    EXPECT_EQ(ok, n <= maximum ? 1 : 0);
                }
            });
        }
    }
}

/* The packed-string reader stores what the stream's string reader stores
 * and counts what strlen counts of it: every length the word scan treats
 * apart (under 8, 8 to 16, to 64, past 64), a NUL nowhere, first, inside
 * or last before the terminator's place, a terminator's place that is not
 * zero, rooms of 0, one short, exact and larger, and no destination. */
TEST(CdrInlineReaderTest, PackedStringReadsAsTheStreamsStringReaderAndStrlen)
{
    const uint32_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 63, 64, 65, 100};
    for (uint32_t n : lengths) {
        /* -1: no NUL; n - 1 leaves the terminator's place as sent. */
        std::vector<long> nuls = {-1};
        if (n >= 1) nuls.push_back(0);
        if (n >= 3) nuls.push_back(n / 2);
        if (n >= 2) nuls.push_back(static_cast<long>(n) - 2);
        for (long nul : nuls) {
            for (int terminated = 0; terminated <= 1; ++terminated) {
                std::vector<char> body = text(n);
                if (nul >= 0) body[static_cast<size_t>(nul)] = 0;
                if (terminated && n > 0) body[n - 1] = 0;
                const uint64_t rooms[] = {0, n > 0 ? n - 1 : 0, n, n + 9ull};
                for (uint64_t room : rooms) {
                    SCOPED_TRACE("length " + std::to_string(n) + " NUL at " + std::to_string(nul) +
                                 (terminated ? " terminated" : "") + " room " +
                                 std::to_string(room));
                    everyCut(body, n, [&](Reading *got, Reading *want, bool whole) {
                        Destination a(room);
                        Destination b(room);
                        uint32_t counted = 9999;
                        const int ok =
                            JIXCdrStream_readStringCountedI(&got->s, a.octets.get(), room, &counted);
                        const int wantOk =
                            JIXCdrStream_readStringInto(&want->s, b.octets.get(), room);
                        EXPECT_EQ(ok, wantOk);
                        EXPECT_EQ(got->offset(), want->offset());
                        EXPECT_EQ(a.hex(), b.hex());
                        EXPECT_EQ(got->octets(), want->octets());
                        if (wantOk) {
                            EXPECT_EQ(counted, std::strlen(b.octets.get()));
                        } else {
                            EXPECT_EQ(counted, 9999u) << "left alone on a refusal";
                        }
                        if (whole) {
                            EXPECT_EQ(ok, n == 0 || n <= room ? 1 : 0);
                        }
                    });
                }
            }
        }
    }
    for (int zeroPadding = 0; zeroPadding <= 1; ++zeroPadding) {
        const std::vector<char> bytes = encoded(1, 1, 3, {'a', 'b', 0});
        Reading got(bytes, static_cast<int>(bytes.size()), 1, 1, zeroPadding);
        Reading want(bytes, static_cast<int>(bytes.size()), 1, 1, zeroPadding);
        uint32_t counted = 9999;
        EXPECT_EQ(JIXCdrStream_readStringCountedI(&got.s, nullptr, 16, &counted),
                  JIXCdrStream_readStringInto(&want.s, nullptr, 16));
        EXPECT_EQ(got.offset(), want.offset()) << "no destination";
        EXPECT_EQ(counted, 9999u);
    }
}

}  // namespace
