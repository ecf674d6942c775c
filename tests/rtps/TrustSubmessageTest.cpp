/*
 * Checks the writers and readers of the trust submessages on plain byte arrays, with no sockets or
 * cryptography. Writers append to a REDABuffer whose length grows with each call, and hand back a
 * slot for content to be filled in later. Readers return the octets consumed, or 0 on refusal, and
 * point a slot into the input.
 */
#include "rtps/TrustSubmessage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TrustSubmessageTest, WritersRoundUpAndHandOutSlots)
{
    char storage[64];
    std::memset(storage, 0xCC, sizeof storage);
    REDABuffer out = {0, storage};
    REDABuffer slot = {};
    const uint8_t first[4] = {1, 2, 3, 4};
    const uint8_t second[4] = {5, 6, 7, 8};
    // The 13 octets asked for round up to 16, so the length field is 8 + 16 = 24 and the total is
    // 4 + 24 = 28.
    MIGRtpsTrustSubmessage_serializePrefix(&out, &slot, first, second, 13,
                                           false);
    const uint8_t prefix[] = {0x31, 0x01, 24, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(storage, prefix, sizeof prefix), 0);
    EXPECT_EQ(slot.length, 16);
    EXPECT_EQ(slot.pointer, storage + 12);
    EXPECT_EQ(out.length, 28);

    // The body starts at offset 28, where the prefix ended; an empty one still takes its 4-octet
    // header, and its slot points just past it.
    MIGRtpsTrustSubmessage_serializeBody(&out, &slot, 0);
    EXPECT_EQ(out.length, 32);
    EXPECT_EQ(slot.length, 0);
    EXPECT_EQ(slot.pointer, storage + 32);
    const uint8_t body[] = {0x30, 0x01, 0, 0};
    EXPECT_EQ(std::memcmp(storage + 28, body, 4), 0);

    // A null slot is accepted; 5 rounds up to 8, so the buffer grows by 4 + 8, from 32 to 44.
    MIGRtpsTrustSubmessage_serializePostfix(&out, nullptr, 5, true);
    const uint8_t postfix[] = {0x34, 0x01, 8, 0};
    EXPECT_EQ(std::memcmp(storage + 32, postfix, 4), 0);
    EXPECT_EQ(out.length, 44);
}

TEST(TrustSubmessageTest, ReadersCheckIdAndLength)
{
    // Refusal rows aim at one fault each: length 12 needs 4 + 12 = 16 octets but gets 15, while
    // length 7 fits its input yet cannot hold the prefix's 8 fixed octets.
    const struct {
        const char *name;
        uint8_t bytes[16];
        int inputLength;
        int kind; /* 0 prefix, 1 srtps prefix, 2 body, 3 postfix */
        int result;
    } cases[] = {
        {"prefix L 8", {0x31, 1, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 12, 0, 12},
        {"prefix L 7", {0x31, 1, 7, 0, 1, 2, 3, 4, 5, 6, 7}, 16, 0, 0},
        {"prefix past input", {0x31, 1, 12, 0}, 15, 0, 0},
        {"srtps refuses 0x31", {0x31, 1, 8, 0}, 16, 1, 0},
        {"srtps prefix", {0x33, 0, 0, 8}, 12, 1, 12},
        {"big-endian body", {0x30, 0, 0, 12}, 16, 2, 16},
        {"body refuses prefix", {0x31, 1, 0, 0}, 16, 2, 0},
        {"postfix", {0x32, 1, 0, 0}, 4, 3, 4},
        {"header cut", {0x32, 1}, 3, 3, 0},
    };
    for (const auto &c : cases) {
        char copy[16];
        std::memcpy(copy, c.bytes, 16);
        const REDABuffer in = {c.inputLength, copy};
        // Starts with a null pointer so that a refusal can be seen to leave it unset.
        REDABuffer slot = {-1, nullptr};
        uint8_t words[8] = {};
        int r = 0;
        switch (c.kind) {
        case 0:
        case 1:
            r = MIGRtpsTrustSubmessage_deserializePrefix(words, &slot, &in,
                                                         c.kind == 1);
            break;
        case 2:
            r = MIGRtpsTrustSubmessage_deserializeBody(&slot, &in);
            break;
        default:
            r = MIGRtpsTrustSubmessage_deserializePostfix(&slot, &in, false);
        }
        EXPECT_EQ(r, c.result) << c.name;
        if (r == 0) {
            EXPECT_EQ(slot.pointer, nullptr) << c.name;
            continue;
        }
        // Content follows the 4-octet header, plus 8 fixed octets in the prefix kinds; the
        // big-endian body gives 16 - 4 = 12.
        const int prefix = c.kind <= 1 ? 12 : 4;
        EXPECT_EQ(slot.pointer, copy + prefix) << c.name;
        EXPECT_EQ(slot.length, r - prefix) << c.name;
        if (c.kind == 0) {
            EXPECT_EQ(words[7], 8) << c.name;
        }
    }
}

TEST(TrustSubmessageTest, InfoSrcRepeatsTheHeader)
{
    const uint8_t header[20] = {'R', 'T', 'P', 'S', 2, 1, 1, 0x77,
                                1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t infoSrc[24];
    std::memset(infoSrc, 0xAB, sizeof infoSrc);
    EXPECT_EQ(MIGRtpsTrustSubmessage_serializeInfoSrcFromRtpsBuffer(infoSrc,
                                                                    header),
              24);
    EXPECT_EQ(infoSrc[0], 0x0c);
    EXPECT_EQ(infoSrc[2], 20);
    EXPECT_EQ(infoSrc[4], 0xAB) << "the unused word is left as it was";
    EXPECT_EQ(MIGRtpsTrustSubmessage_validateInfoSrc(infoSrc, header), 1);
    uint8_t other[20];
    std::memcpy(other, header, 20);
    // Changes only the last header octet, so a comparison that stops early would wrongly accept
    // it.
    other[19] ^= 1;
    EXPECT_EQ(MIGRtpsTrustSubmessage_validateInfoSrc(infoSrc, other), 0);
}

}  // namespace
