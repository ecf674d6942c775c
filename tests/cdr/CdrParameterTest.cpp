/*
 * Tests the parameter headers that wrap the members of a CDR parameter list, comparing written
 * octets with fixed hex and reading a mixed list back. Writing a member takes two calls: the
 * header call returns a patch pointer, and the length call, made after the body with the same
 * state and patch, closes the member. Reading takes two as well: the header call narrows the
 * stream to the member's body, and the move to the next header widens it again. Nested members
 * therefore need a state of their own and are closed innermost first.
 */
#include "cdr/CdrParameter.h"
#include "cdr/CdrPrimitive.h"

#include "cdr/CdrTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const void *data, size_t length) { return cdrTestHex(data, length); }

struct Stream {
    char buffer[128];
    JIXCdrStream s;
    explicit Stream(int order = 1, int length = 128)
    {
        // The 0x55 fill makes octets that were never written stand out: where a test expects 00 as
        // padding, an untouched octet would show as 55.
        std::memset(buffer, 0x55, sizeof buffer);
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, buffer, length);
        s.endian = static_cast<uint8_t>(order);
        s.swapBytes = order == 0;
    }
    int offset() const { return static_cast<int>(s.position - buffer); }
    // Checks that buffer, alignmentOrigin, position and the buffer end stay in that order. The
    // ASSERT macros return from this function alone, so the calling test goes on after a failure.
    void invariant() const
    {
        ASSERT_LE(s.buffer, s.alignmentOrigin);
        ASSERT_LE(s.alignmentOrigin, s.position);
        ASSERT_LE(s.position, s.buffer + s.bufferLength);
    }
};

/* Writes one member: header, body of bodyLength octets 0xAB, closing. */
int writeMember(JIXCdrStream *s, int extended, uint32_t id, int mu,
                int bodyLength)
{
    JIXCdrStreamState state;
    char *patch = JIXCdrStream_serializeParameterHeader(s, &state, extended,
                                                        id, mu);
    if (patch == nullptr) return 0;
    const uint8_t octet = 0xAB;
    for (int i = 0; i < bodyLength; ++i) {
        if (!JIXCdrStream_serializeOctet(s, &octet)) return 0;
    }
    return JIXCdrStream_serializeParameterLength(s, &state, extended, patch);
}

TEST(CdrParameterTest, HeadersHaveTheirGoldenBytes)
{
    // A body of 6 is padded to 8, so the short length reads 0800 and two zero octets follow. The
    // mu flag adds 0x4000 to the short id (5 becomes 0x4005, octets 05 40) and 0x40000000 to the
    // 32-bit id. In the extended rows the 16-bit length 8 covers the 32-bit id and length, not the
    // body.
    const struct {
        int extended;
        uint32_t id;
        int mu;
        int body;
        int order;
        const char *wire;
    } cases[] = {
        {0, 5, 0, 6, 1, "05000800" "abababababab" "0000"},
        {0, 5, 1, 6, 1, "05400800" "abababababab" "0000"},
        {0, 5, 0, 6, 0, "00050008" "abababababab" "0000"},
        {1, 5, 0, 8, 1, "017f0800" "05000000" "08000000" "abababababababab"},
        {1, 5, 1, 8, 1, "017f0800" "05000040" "08000000" "abababababababab"},
        {1, 5, 0, 3, 0, "7f010008" "00000005" "00000004" "ababab00"},
        {0, 9, 0, 0, 1, "09000000"},
    };
    for (const auto &c : cases) {
        Stream st(c.order);
        // With zeroPadding off, the 0000 tails show that closing a member writes its own zeros and
        // does not depend on this flag.
        st.s.zeroPadding = 0;
        ASSERT_TRUE(writeMember(&st.s, c.extended, c.id, c.mu, c.body)) << c.wire;
        EXPECT_EQ(hex(st.buffer, st.offset()), c.wire);
        st.invariant();
    }
    /* the list end, big endian */
    Stream end(0);
    // The list end has no body and no closing call, so it is given no state. Id 0x3F02 with the mu
    // flag becomes 0x7F02.
    ASSERT_NE(JIXCdrStream_serializeParameterHeader(&end.s, nullptr, 0, 0x3F02, 1), nullptr);
    EXPECT_EQ(hex(end.buffer, 4), "7f020000");
    EXPECT_EQ(end.s.alignmentOrigin, end.buffer + 4);
    EXPECT_EQ(end.s.savedAlignmentOrigin, end.buffer);
}

TEST(CdrParameterTest, BodiesAlignFromTheirFirstOctet)
{
    Stream st(1);
    const uint8_t octet = 1;
    // The 4 header octets move the origin to 4 and the octet goes there, so the parameter header
    // is aligned from 5 to 8 and its body starts at 12. Measured from the buffer start, the 8-byte
    // value would be pushed on to 16.
    ASSERT_TRUE(JIXCdrStream_serializeEncapsulationHeader(&st.s, 3));
    ASSERT_TRUE(JIXCdrStream_serializeOctet(&st.s, &octet));
    JIXCdrStreamState state;
    char *patch = JIXCdrStream_serializeParameterHeader(&st.s, &state, 0, 1, 0);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(st.offset(), 12) << "header at origin offset 4, body after it";
    const uint64_t wide = 0x1122334455667788ull;
    ASSERT_TRUE(JIXCdrStream_serializeUnsignedLongLong(&st.s, &wide));
    EXPECT_EQ(st.offset(), 20) << "8-byte value at the body's first octet";
    ASSERT_TRUE(JIXCdrStream_serializeParameterLength(&st.s, &state, 0, patch));
    EXPECT_EQ(st.s.buffer, st.buffer);
    EXPECT_EQ(st.s.bufferLength, 128);
    EXPECT_EQ(hex(st.buffer + 8, 4), "01000800");
    st.invariant();
}

TEST(CdrParameterTest, ShortBodyPastSixtyFiveKFails)
{
    std::vector<char> big(70000);
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, big.data(), static_cast<int>(big.size()));
    JIXCdrStreamState state;
    char *patch = JIXCdrStream_serializeParameterHeader(&s, &state, 0, 1, 0);
    ASSERT_NE(patch, nullptr);
    // Moving the position takes the place of writing 65536 octets, one more than a 16-bit length
    // can hold.
    s.position += 65536;
    EXPECT_FALSE(JIXCdrStream_serializeParameterLength(&s, &state, 0, patch));
    // Attaching again starts from the front; going on from 65540, the second body would not fit in
    // 70000 octets.
    JIXCdrStream_attachBuffer(&s, big.data(), static_cast<int>(big.size()));
    patch = JIXCdrStream_serializeParameterHeader(&s, &state, 1, 1, 0);
    s.position += 65536;
    EXPECT_TRUE(JIXCdrStream_serializeParameterLength(&s, &state, 1, patch));
    uint32_t length = 0;
    std::memcpy(&length, patch, 4);
    EXPECT_EQ(length, 65536u);
}

TEST(CdrParameterTest, ReadingWalksAListWithNestingAndSkips)
{
    /* outer list: member 1 (short) holding a nested list with member 7 and
     * the end; an ignored 0x3F03; extended member 0x0ABCDEF with a long
     * header; the list end */
    Stream st(1);
    // The outer header is at 0, the nested header at 4, its 3 octets are padded up to 12 and the
    // nested end follows, so the outer body has 12 octets and the ignored member starts at 16. The
    // extended member takes 24 to 42, padding goes to 44 and the list ends at 48.
    JIXCdrStreamState outer;
    char *patch = JIXCdrStream_serializeParameterHeader(&st.s, &outer, 0, 1, 1);
    ASSERT_NE(patch, nullptr);
    ASSERT_TRUE(writeMember(&st.s, 0, 7, 0, 3));
    ASSERT_NE(JIXCdrStream_serializeParameterHeader(&st.s, nullptr, 0, 0x3F02, 1), nullptr);
    ASSERT_TRUE(JIXCdrStream_serializeParameterLength(&st.s, &outer, 0, patch));
    const uint8_t ignore[8] = {0x03, 0x3F, 0x04, 0x00, 1, 2, 3, 4};
    std::memcpy(st.s.position, ignore, 8);
    st.s.position += 8;
    /* extended header with a 16-bit length of 12: 4 extra octets skipped */
    const uint8_t ext[] = {0x01, 0x3F, 0x0C, 0x00, 0xEF, 0xCD, 0xAB, 0x70,
                           0x02, 0x00, 0x00, 0x00, 9, 9, 9, 9, 0x34, 0x12};
    // The id word reads 0x70ABCDEF and must yield 0x0ABCDEF (11259375) with mu set; bits 28 to 30
    // may not leak into the id. The four 9s are the extra octets between header and body.
    std::memcpy(st.s.position, ext, sizeof ext);
    st.s.position += sizeof ext;
    st.s.position += 2; /* padding */
    ASSERT_NE(JIXCdrStream_serializeParameterHeader(&st.s, nullptr, 0, 0x3F02, 1), nullptr);
    const int end = st.offset();

    JIXCdrStream in;
    JIXCdrStream_init(&in);
    JIXCdrStream_attachBuffer(&in, st.buffer, end);
    std::vector<std::string> seen;
    int guard = 0;
    while (JIXCdrStream_getRemainder(&in) > 0 && ++guard < 20) {
        JIXCdrStreamState state;
        uint32_t id = 0, length = 0;
        int extended = -1, mu = -1;
        ASSERT_TRUE(JIXCdrStream_deserializeParameterHeader(&in, &state, &id, &length, &extended, &mu));
        seen.push_back(std::to_string(id) + "/" + std::to_string(length) + "/" +
                       std::to_string(extended) + "/" + std::to_string(mu));
        if (id == 1) {
            /* nested walk inside the narrowed body */
            JIXCdrStreamState inner;
            uint32_t nid = 0, nlength = 0;
            int nextended = 0;
            ASSERT_TRUE(JIXCdrStream_deserializeParameterHeader(&in, &inner, &nid, &nlength, &nextended, nullptr));
            EXPECT_EQ(nid, 7u);
            EXPECT_EQ(nlength, 4u);
            uint8_t octet = 0;
            ASSERT_TRUE(JIXCdrStream_deserializeOctet(&in, &octet));
            EXPECT_EQ(octet, 0xAB);
            // One of the four body octets has been read; the move is still given the full length
            // and skips the other three itself.
            ASSERT_TRUE(JIXCdrStream_moveToNextParameterHeader(&in, &inner, nlength));
            ASSERT_TRUE(JIXCdrStream_deserializeParameterHeader(&in, &inner, &nid, &nlength, &nextended, nullptr));
            EXPECT_EQ(nid, 0x3F02u);
            ASSERT_TRUE(JIXCdrStream_moveToNextParameterHeader(&in, &inner, nlength));
            EXPECT_EQ(JIXCdrStream_getRemainder(&in), 0) << "nested body used up";
        }
        if (id == 0x0ABCDEF) {
            uint16_t v = 0;
            ASSERT_TRUE(JIXCdrStream_deserializeUnsignedShort(&in, &v));
            EXPECT_EQ(v, 0x1234);
        }
        // Restores the outer bounds and lines up the next header, from 42 to 44 after the extended
        // member. It has to come before the break, or the final offset would be taken inside the
        // last member's narrowed bounds.
        ASSERT_TRUE(JIXCdrStream_moveToNextParameterHeader(&in, &state, length));
        ASSERT_LE(in.buffer, in.alignmentOrigin);
        ASSERT_LE(in.position, in.buffer + in.bufferLength);
        // An extended member may carry 0x3F02 as its own id, so the short form is required too.
        if (id == 0x3F02 && !extended) break;
    }
    const std::vector<std::string> expected = {
        "1/12/0/1", "16131/4/0/0", "11259375/2/1/1", "16130/0/0/1"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(JIXCdrStream_getCurrentPositionOffset(&in), end);
}

TEST(CdrParameterTest, MalformedHeadersFail)
{
    // Row two leaves too little for the 32-bit id and length, which take 8. Row three's 0xFFFFFFFF
    // would wrap if added to an offset in 32 bits. Row four claims 16, 8 of them extra, with 4
    // octets left.
    const struct {
        std::vector<uint8_t> bytes;
        const char *why;
    } cases[] = {
        {{0x05, 0x00, 0x08, 0x00, 1, 2, 3, 4}, "body past the end"},
        {{0x01, 0x3F, 0x04, 0x00, 5, 0, 0, 0, 0, 0, 0, 0}, "extended length below 8"},
        {{0x01, 0x3F, 0x08, 0x00, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "extended body past the end"},
        {{0x01, 0x3F, 0x10, 0x00, 5, 0, 0, 0, 0, 0, 0, 0}, "extended extra past the end"},
        {{0x05, 0x00}, "cut short"},
        {{0x01, 0x3F, 0x08, 0x00, 5, 0}, "extended cut short"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        JIXCdrStream in;
        JIXCdrStream_init(&in);
        JIXCdrStream_attachBuffer(&in, reinterpret_cast<char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
        JIXCdrStreamState state;
        uint32_t id, length;
        int extended;
        EXPECT_FALSE(JIXCdrStream_deserializeParameterHeader(&in, &state, &id, &length, &extended, nullptr)) << c.why;
        // A failed header read is not followed by a closing move, so it may not leave the bounds
        // narrowed; the position may have advanced within them.
        EXPECT_EQ(in.buffer, reinterpret_cast<char *>(bytes.data())) << c.why << ": not narrowed";
        EXPECT_LE(in.position, in.buffer + in.bufferLength) << c.why;
    }
    /* moving past more than the body refuses */
    uint8_t ok[8] = {0x05, 0x00, 0x04, 0x00, 1, 2, 3, 4};
    JIXCdrStream in;
    JIXCdrStream_init(&in);
    JIXCdrStream_attachBuffer(&in, reinterpret_cast<char *>(ok), 8);
    JIXCdrStreamState state;
    uint32_t id, length;
    int extended;
    ASSERT_TRUE(JIXCdrStream_deserializeParameterHeader(&in, &state, &id, &length, &extended, nullptr));
    // The refused move leaves the state usable: the same call with the true length 4 then
    // succeeds.
    EXPECT_FALSE(JIXCdrStream_moveToNextParameterHeader(&in, &state, 5));
    EXPECT_TRUE(JIXCdrStream_moveToNextParameterHeader(&in, &state, 4));
    EXPECT_EQ(JIXCdrStream_getRemainder(&in), 0);
}

}  // namespace
