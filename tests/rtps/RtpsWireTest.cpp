/*
 * Checks the RTPS wire primitives octet by octet, along with sequence number arithmetic and the
 * text forms of GUIDs and key hashes. Stream supplies a bounded CDR stream over a patterned
 * buffer. A round trip writes a value, compares the buffer as hex, calls
 * JIXCdrStream_resetPosition and reads the value back; without the reset the read would start
 * behind what was written. Some fields follow the stream order and others stay in network order,
 * which is why several tests run both orders.
 */
#include "rtps/RtpsWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// s.position points into buffer, so an object must not be copied. A length below 64 makes the
// stream refuse early while the memory behind the limit still exists.
struct Stream {
    char buffer[64];
    JIXCdrStream s;
    explicit Stream(int littleEndian, int length = 64)
    {
        // The pattern marks octets that nothing wrote, which makes skipped padding visible in
        // hex().
        std::memset(buffer, 0x55, sizeof buffer);
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, buffer, length);
        s.endian = static_cast<uint8_t>(littleEndian);
        // Swapping goes with the big-endian choice, so the expected texts hold on a little-endian
        // host.
        s.swapBytes = littleEndian == 0;
    }
    int offset() const { return static_cast<int>(s.position - buffer); }
    std::string hex(int n) const
    {
        std::string out;
        char two[3];
        for (int i = 0; i < n; ++i) {
            // Without the cast a signed char 0x80 would widen to ffffff80, and the three-character
            // buffer would keep "ff".
            std::snprintf(two, sizeof two, "%02x",
                          static_cast<uint8_t>(buffer[i]));
            out += two;
        }
        return out;
    }
};

TEST(RtpsWireTest, GuidIsNetworkOrderInEitherStreamOrder)
{
    const MIGRtpsGuid guid = {0x01020304, 0x05060708, 0x090a0b0c, 0x000001c1};
    for (int le = 0; le <= 1; ++le) {
        Stream st(le);
        ASSERT_TRUE(MIGRtpsGuid_serialize(nullptr, &guid, &st.s)) << le;
        EXPECT_EQ(st.hex(16), "0102030405060708090a0b0c000001c1") << le;
        JIXCdrStream_resetPosition(&st.s);
        MIGRtpsGuid back = {};
        ASSERT_TRUE(MIGRtpsGuid_deserialize(nullptr, &back, &st.s));
        EXPECT_EQ(MIGRtpsGuid_compare(&guid, &back), 0);
    }
    /* Stream order form: the words follow the stream (little-endian). */
    Stream st(1);
    ASSERT_TRUE(MIGRtpsGuid_serializeNativeEndianness(nullptr, &guid, &st.s));
    // Each word is reversed on its own and the order of the words stays: 0x000001c1 becomes
    // c1010000.
    EXPECT_EQ(st.hex(16), "04030201080706050c0b0a09c1010000");
}

TEST(RtpsWireTest, StreamOrderValuesAlignFromTheOrigin)
{
    const REDASequenceNumber sn = {1, 0x02030405};
    const JIXNtpTime t = {-2, 0x80000000u};
    Stream be(0);
    const uint8_t one = 7;
    ASSERT_TRUE(JIXCdrStream_serializeOctet(&be.s, &one));
    ASSERT_TRUE(MIGRtps_serializeSequenceNumber(nullptr, &sn, &be.s));
    ASSERT_TRUE(MIGRtps_serializeJixNtpTime(nullptr, &t, &be.s));
    EXPECT_EQ(be.offset(), 20);
    // The single octet pushes the sequence number to offset 4, and the padding is skipped
    // unwritten, hence 555555. Alignment is to 4, not 8: 1 + 3 + 8 + 8 = 20.
    EXPECT_EQ(be.hex(20), "075555550000000102030405fffffffe80000000");
    Stream le(1);
    ASSERT_TRUE(MIGRtps_serializeSequenceNumber(nullptr, &sn, &le.s));
    EXPECT_EQ(le.hex(8), "0100000005040302");
    JIXCdrStream_resetPosition(&le.s);
    REDASequenceNumber back = {};
    ASSERT_TRUE(MIGRtps_deserializeSequenceNumber(nullptr, &back, &le.s));
    EXPECT_EQ(REDASequenceNumber_compare(&back, &sn), 0);
}

TEST(RtpsWireTest, ReadersAndWritersRefuseWhatDoesNotFit)
{
    /* A sequence number with room for its first word only: 0, the first
     * word consumed. */
    Stream st(1, 6);
    REDASequenceNumber sn = {1, 2};
    EXPECT_FALSE(MIGRtps_serializeSequenceNumber(nullptr, &sn, &st.s));
    // Nothing is rolled back: the position stays behind the first word, so a caller that wants to
    // try again must restore it.
    EXPECT_EQ(st.offset(), 4);
    Stream three(1, 3);
    MIGRtpsGuid guid = {};
    EXPECT_FALSE(MIGRtpsGuid_deserialize(nullptr, &guid, &three.s));
    MIGRtpsStatusInfo info = 0;
    EXPECT_FALSE(MIGRtpsStatusInfo_deserialize(nullptr, &info, &three.s));
    // 15 and 16 octets lie on either side of the limit: the skip needs the whole GUID.
    Stream fifteen(1, 15);
    EXPECT_FALSE(MIGRtpsGuid_skip(nullptr, &fifteen.s));
    Stream sixteen(1, 16);
    EXPECT_TRUE(MIGRtpsGuid_skip(nullptr, &sixteen.s));
    EXPECT_EQ(sixteen.offset(), 16);
}

TEST(RtpsWireTest, SmallFieldsAndSizes)
{
    Stream st(1);
    const uint16_t version = 0x0201;
    ASSERT_TRUE(MIGRtps_serialize2Octets(nullptr, &version, &st.s));
    const int32_t yes = 1;
    const int32_t two = 2;
    ASSERT_TRUE(MIGRtps_serializeJixBool(nullptr, &yes, &st.s));
    ASSERT_TRUE(MIGRtps_serializeJixBool(nullptr, &two, &st.s));
    // Plants an octet behind the four written so far. The writer turned the value 2 into 0 above,
    // so a raw 2 has to be stored by hand to test the reader.
    st.buffer[4] = 2;
    // The 16-bit value goes out high octet first even on this little-endian stream.
    EXPECT_EQ(st.hex(4), "02010100");
    JIXCdrStream_resetPosition(&st.s);
    uint16_t v = 0;
    // -1 is neither truth value, so a 0 below shows that the reader stored it.
    int32_t b1 = -1, b2 = -1, b3 = -1;
    ASSERT_TRUE(MIGRtps_deserialize2Octets(nullptr, &v, &st.s));
    ASSERT_TRUE(MIGRtps_deserializeJixBool(nullptr, &b1, &st.s));
    ASSERT_TRUE(MIGRtps_deserializeJixBool(nullptr, &b2, &st.s));
    ASSERT_TRUE(MIGRtps_deserializeJixBool(nullptr, &b3, &st.s));
    EXPECT_EQ(v, 0x0201);
    EXPECT_EQ(b1, 1);
    EXPECT_EQ(b2, 0);
    EXPECT_EQ(b3, 0) << "an octet 2 reads as false";

    // The argument is the offset at which the value would start, and padding to a multiple of 4 is
    // counted. A GUID from 1 takes 3 + 16 = 19, from 4 just 16; a sequence number from 6 takes 2 +
    // 8 = 10.
    EXPECT_EQ(MIGRtpsGuid_getMaxSizeSerialized(1), 19u);
    EXPECT_EQ(MIGRtpsGuid_getMaxSizeSerialized(4), 16u);
    EXPECT_EQ(MIGRtps_getSequenceNumberMaxSizeSerialized(6), 10u);
    EXPECT_EQ(MIGRtps_get2OctetsMaxSizeSerialized(), 2u);
    EXPECT_EQ(MIGRtps_getJixBoolMaxSizeSerialized(), 1u);
}

TEST(RtpsWireTest, Ipv4AddressRoundTripsInEitherStreamOrder)
{
    /* A big-endian stream used to get the little-endian octets from the
     * writer while its reader took them in stream order: 192.168.1.2 came
     * back as 2.1.168.192. */
    VEXA_Transport_Address address = {};
    const uint8_t ip[4] = {192, 168, 1, 2};
    std::memcpy(address.network_ordered_value + 12, ip, 4);
    // The address travels as one 32-bit word in stream order, so its octets are reversed in the
    // little-endian case.
    const char *wire[2] = {"c0a80102", "0201a8c0"};
    for (int le = 0; le <= 1; ++le) {
        Stream st(le);
        ASSERT_TRUE(MIGRtps_serializeIpv4Address(nullptr, &address, &st.s));
        EXPECT_EQ(st.hex(4), wire[le]) << le;
        JIXCdrStream_resetPosition(&st.s);
        VEXA_Transport_Address back;
        // Presetting 0xFF lets the comparison of the whole address show that the reader also
        // clears the 12 octets ahead of the IPv4 part, which are not on the wire.
        std::memset(&back, 0xFF, sizeof back);
        ASSERT_TRUE(MIGRtps_deserializeIpv4Address(nullptr, &back, &st.s));
        EXPECT_EQ(std::memcmp(&back, &address, sizeof back), 0) << le;
    }
    Stream short3(1, 3);
    EXPECT_FALSE(MIGRtps_serializeIpv4Address(nullptr, &address, &short3.s));
}

TEST(RtpsWireTest, LocatorsInWireOrder)
{
    JIXNetioLocator locator;
    std::memset(&locator, 0, sizeof locator);
    locator.kind = 1;
    locator.port = 7411;
    for (int i = 0; i < 16; ++i) locator.address[i] = static_cast<uint8_t>(i);
    Stream be(0);
    ASSERT_TRUE(MIGRtps_serializeIpv6Locator(nullptr, &locator, &be.s));
    // Kind, port and address take 4 + 4 + 16 = 24 octets; port 7411 is 0x1cf3.
    EXPECT_EQ(be.hex(24), "0000000100001cf3000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(be.offset(), 24) << "no encapsulations: nothing after the address";
    ASSERT_TRUE(MIGRtps_serializeIpv6LocatorWithEncapsulations(nullptr, &locator,
                                                               &be.s));
    // Without ids the longer form also takes 24 octets, with not even a zero count, so the
    // position goes from 24 to 48.
    EXPECT_EQ(be.offset(), 48);

    locator.encapsulationCount = 2;
    locator.encapsulations[0] = 0x0001;
    locator.encapsulations[1] = 0x0003;
    Stream le(1);
    ASSERT_TRUE(MIGRtps_serializeIpv6LocatorWithEncapsulations(nullptr, &locator,
                                                               &le.s));
    // 24 for the locator, 4 for the count and 2 x 2 for the ids.
    EXPECT_EQ(le.offset(), 32);
    JIXCdrStream_resetPosition(&le.s);
    JIXNetioLocator back;
    std::memset(&back, 0xFF, sizeof back);
    ASSERT_TRUE(MIGRtps_deserializeIpv6LocatorWithEncapsulations(nullptr, &back,
                                                                 &le.s));
    EXPECT_EQ(back.kind, 1);
    EXPECT_EQ(back.port, 7411u);
    EXPECT_EQ(back.encapsulationCount, 2u);
    EXPECT_EQ(back.encapsulations[1], 3);

    /* More than 8 ids are refused and never recorded. */
    le.buffer[24] = 9;
    // Offset 24, just behind the address, is the low octet of the count, so the reader now finds 9
    // ids announced.
    JIXCdrStream_resetPosition(&le.s);
    EXPECT_FALSE(MIGRtps_deserializeIpv6LocatorWithEncapsulations(nullptr, &back,
                                                                  &le.s));
    // back held 2 from the read before, so 0 shows that a refusal resets the count and leaves no
    // old ids to be used.
    EXPECT_EQ(back.encapsulationCount, 0u);

    Stream cut(1, 23);
    EXPECT_FALSE(MIGRtps_deserializeIpv6Locator(nullptr, &back, &cut.s));
    EXPECT_FALSE(MIGRtps_skipIpv6Locator(nullptr, &cut.s));
    Stream whole(1, 24);
    EXPECT_TRUE(MIGRtps_skipIpv6Locator(nullptr, &whole.s));
    EXPECT_EQ(whole.offset(), 24);
    // This bound allows for the full 8 ids: 24 + 4 + 8 x 2 = 44. The plain form from offset 2
    // needs 2 + 24 = 26.
    EXPECT_EQ(MIGRtps_getIpv6LocatorMaxSizeSerializedWithEncapsulations(0), 44u);
    EXPECT_EQ(MIGRtps_getIpv6LocatorMaxSizeSerialized(2), 26u);
}

TEST(RtpsWireTest, DistanceSaturates)
{
    // The distance is the absolute difference of the values high x 2^32 + low, capped at
    // 0x7FFFFFFF. {1, 1} and {0, 0xFFFFFFFF} differ by 2 across the low word. A true distance of
    // 0x7FFFFFFF looks the same as a capped one. The last pair is 2^64 - 1 apart, more than a
    // signed 64-bit difference can hold.
    const struct {
        REDASequenceNumber a, b;
        int32_t distance;
    } cases[] = {
        {{0, 0}, {1, 0}, 0x7FFFFFFF},
        {{0, 5}, {0, 2}, 3},
        {{0, 2}, {0, 5}, 3},
        {{0, 0x7FFFFFFF}, {0, 0}, 0x7FFFFFFF},
        {{0, 0x7FFFFFFE}, {0, 0}, 0x7FFFFFFE},
        {{1, 1}, {0, 0xFFFFFFFF}, 2},
        {{INT32_MIN, 0}, {INT32_MAX, 0xFFFFFFFF}, 0x7FFFFFFF},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MIGRtpsSequenceNumber_getDistance(&c.a, &c.b), c.distance)
            << c.a.high << ":" << c.a.low << " - " << c.b.high << ":"
            << c.b.low;
    }
}

TEST(RtpsWireTest, SequenceNumberAndHeartbeatRanges)
{
    const REDASequenceNumber MAX = MIG_RTPS_SEQUENCE_NUMBER_MAX;
    // first must be at least 1. A range also needs last >= 0 and last >= first - 1, where equality
    // means an empty range. {1, 0} with {0, 0xFFFFFFFF} passes because 2^32 - 1 is one below 2^32.
    const struct {
        REDASequenceNumber first, last;
        int firstValid, range;
    } cases[] = {
        {{0, 1}, {0, 0}, 1, 1},          /* nothing announced */
        {{0, 1}, {0, 1}, 1, 1},
        {{0, 7}, {0, 6}, 1, 1},          /* last = first - 1 */
        {{0, 7}, {0, 5}, 1, 0},          /* last below first - 1 */
        {{0, 0}, {0, 0}, 0, 0},          /* first below 1 */
        {{-1, 0xFFFFFFFFu}, {0, 3}, 0, 0},
        {{INT32_MIN, 0}, {0, 3}, 0, 0},
        {{0, 1}, {-1, 0xFFFFFFFFu}, 1, 0}, /* last below 0 */
        {{0, 1}, MAX, 1, 1},
        {MAX, MAX, 1, 1},
        {{1, 0}, {0, 0xFFFFFFFFu}, 1, 1}, /* across the low word */
    };
    for (const auto &c : cases) {
        // Comparing with the table's 0 or 1 is stricter than a truth test: another nonzero result
        // would fail.
        EXPECT_EQ(c.firstValid, MIGRtpsSequenceNumber_isValid(&c.first))
            << c.first.high << ":" << c.first.low;
        EXPECT_EQ(c.range, MIGRtps_isValidHeartbeatRange(&c.first, &c.last))
            << c.first.high << ":" << c.first.low << " .. " << c.last.high << ":" << c.last.low;
    }
    const REDASequenceNumber below = {0x7FFFFFFF, 0xFFFFFFF0u};
    // 0xFFFFFFF0 + 15 = 0xFFFFFFFF still fits; 16 would carry into the high word, which is already
    // at its maximum.
    EXPECT_TRUE(MIGRtpsSequenceNumber_hasRoomFor(&below, 15));
    EXPECT_FALSE(MIGRtpsSequenceNumber_hasRoomFor(&below, 16));
    EXPECT_TRUE(MIGRtpsSequenceNumber_hasRoomFor(&MAX, 0));
    const REDASequenceNumber negative = {-1, 0};
    // A negative number is refused even when nothing is added to it.
    EXPECT_FALSE(MIGRtpsSequenceNumber_hasRoomFor(&negative, 0));
}

TEST(RtpsWireTest, Base32AndKeyHashText)
{
    char seven[8] = {};
    MIGRtps_uintToBase32(seven, 31);
    EXPECT_STREQ(seven, "000000V");
    MIGRtps_uintToBase32(seven, 0xFFFFFFFFu);
    // Seven digits of 5 bits could hold 35 bits. The first carries just the top 2 of the 32, so it
    // ends at 3.
    EXPECT_STREQ(seven, "3VVVVVV");
    // Four words of 7 digits and the terminator make 4 x 7 + 1 = 29. The last word, 32, becomes
    // 0000010.
    char guidText[29] = {};
    const MIGRtpsGuid guid = {1, 2, 3, 32};
    MIGRtpsGuid_toBase32(&guid, guidText);
    EXPECT_STREQ(guidText, "0000001000000200000030000010");

    MIGRtpsKeyHash key = {};
    key.length = 16;
    for (int i = 0; i < 16; ++i) key.value[i] = static_cast<uint8_t>(i * 17);
    char text[64];
    // The text is "(16)" and 32 hex digits, 36 characters, and the terminator needs one more. A
    // length of 36 is refused and left unchanged; 37 is the least that works.
    REDABuffer small = {36, text};
    EXPECT_EQ(MIGRtpsKeyHash_toString(&key, &small), nullptr);
    EXPECT_EQ(small.length, 36);
    REDABuffer buffer = {37, text};
    ASSERT_NE(MIGRtpsKeyHash_toString(&key, &buffer), nullptr);
    EXPECT_STREQ(text, "(16)00112233445566778899aabbccddeeff");
    EXPECT_EQ(buffer.length, 37);
}

TEST(RtpsWireTest, ParameterSkipEndsJustPastTheSentinel)
{
    /* {id, length, body} in big-endian: 0x0070 len 4, 0x0071 len 0, the
     * sentinel, then a trailing octet the skip must not pass. */
    const uint8_t list[] = {0x00, 0x70, 0x00, 0x04, 1, 2, 3, 4,
                            0x00, 0x71, 0x00, 0x00, 0x00, 0x01,
                            0x00, 0x00, 0xEE};
    // 17 leaves one octet behind the sentinel and 16 ends with it. 15 cuts the sentinel's header,
    // 12 stops before it, and 3 is shorter than a single 4-octet header. The end of -1 is not
    // compared.
    const struct {
        int length;
        int ok;
        int end;
    } cases[] = {
        {17, 1, 16}, {16, 1, 16}, {15, 0, -1}, {12, 0, -1}, {3, 0, -1},
    };
    for (const auto &c : cases) {
        char copy[sizeof list];
        std::memcpy(copy, list, sizeof list);
        char *cursor = copy;
        EXPECT_EQ(MIGRtpsParameterSequence_skip(&cursor, 1, c.length), c.ok)
            << c.length;
        if (c.ok) {
            EXPECT_EQ(cursor - copy, c.end) << c.length;
        }
        // After a refusal the exact cursor is left open; it just must not have passed the length.
        EXPECT_LE(cursor - copy, c.length) << c.length;
    }
    /* Host order (little-endian) reads the same list swapped. */
    const uint8_t le[] = {0x70, 0x00, 0x02, 0x00, 9, 9, 0x01, 0x00, 0, 0};
    char copy[sizeof le];
    std::memcpy(copy, le, sizeof le);
    char *cursor = copy;
    // The body length 2 is used as it stands, without rounding up to 4: the next header is read at
    // 4 + 2 = 6 and the skip ends at 6 + 4 = 10.
    EXPECT_EQ(MIGRtpsParameterSequence_skip(&cursor, 0, sizeof le), 1);
    EXPECT_EQ(cursor - copy, 10);
}

}  // namespace
