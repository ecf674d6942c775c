/* The DATA body reader every reader service uses: the inline read of the
 * common form (a DATA without inline QoS) must give what the reader of
 * every form gives, for bodies long, short and of other forms. */
#include "reliability/ReaderSubmessage.h"

#include "rtps/RtpsWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds synthetic submessage bodies in either byte order and reads each through
// COMMENDReaderDataBody_read and COMMENDReaderDataBody_readAny, expecting the same verdict and, on
// success, the same fields. A table of cases supplies the context: submessage id, flags, offset,
// stated length and whether there is a body at all. The octets are the same 64 in every case of
// one byte order, so a short body is made only by stating a smaller length. A second test pins the
// payload position of a plain DATA to literal values, which agreement between two readers alone
// could not prove.
struct BodyCase {
    const char *name;
    uint32_t submessageId;
    uint8_t flags; /* 0x01 little-endian, 0x02 inline QoS */
    uint16_t octetsToInlineQos;
    int32_t length; /* the submessage length the context states */
    bool bodyNull;
    bool ok; /* what either reader returns */
};

/* A body of 64 octets: sequence number {0x01020304, 0x05060708} in the
 * order of the E flag, then from octet 8 a parameter list of one 4-octet
 * parameter (id 0x0070) and the sentinel, then payload octets. */
std::vector<char> bodyOf(uint8_t flags)
{
    std::vector<char> b(64, 0);
    const bool little = (flags & 0x01) != 0;
    const uint8_t snBig[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each 32-bit half is swapped on its own and the high half stays first, so this is not the
    // eight octets reversed.
    const uint8_t snLittle[8] = {4, 3, 2, 1, 8, 7, 6, 5};
    std::memcpy(b.data(), little ? snLittle : snBig, 8);
    const uint8_t paramBig[12] = {0x00, 0x70, 0x00, 0x04, 9, 9, 9, 9, 0x00, 0x01, 0x00, 0x00};
    // Ids and lengths swap as 16-bit fields while the value octets stay put. The list takes 4 + 4
    // + 4 octets, so it ends at octet 20 in both orders.
    const uint8_t paramLittle[12] = {0x70, 0x00, 0x04, 0x00, 9, 9, 9, 9, 0x01, 0x00, 0x00, 0x00};
    std::memcpy(b.data() + 8, little ? paramLittle : paramBig, 12);
    for (size_t i = 20; i < b.size(); ++i) b[i] = static_cast<char>(i);
    return b;
}

void expectSame(const COMMENDReaderDataBody &a, const COMMENDReaderDataBody &b)
{
    EXPECT_EQ(a.batch, b.batch);
    EXPECT_EQ(a.session, b.session);
    EXPECT_STREQ(a.form, b.form);
    EXPECT_EQ(a.sn.high, b.sn.high);
    EXPECT_EQ(a.sn.low, b.sn.low);
    EXPECT_EQ(a.virtualSn.high, b.virtualSn.high);
    EXPECT_EQ(a.virtualSn.low, b.virtualSn.low);
    EXPECT_EQ(a.offsetToLastSample, b.offsetToLastSample);
    EXPECT_EQ(a.sampleCount, b.sampleCount);
    // Pointers are compared by address, which works because both readers are given the same
    // context and so point into the same buffer.
    EXPECT_EQ(a.qos, b.qos);
    EXPECT_EQ(a.qosLength, b.qosLength);
    EXPECT_EQ(a.info, b.info);
    EXPECT_EQ(a.infoLength, b.infoLength);
    EXPECT_EQ(a.payload, b.payload);
    EXPECT_EQ(a.payloadLength, b.payloadLength);
}

TEST(ReaderDataBodyTest, InlineReadOfEveryBodyAgreesWithTheReaderOfEveryForm)
{
    // The lengths sit on the edges: 8 holds just the sequence number and leaves an empty payload,
    // 7 cuts it. With inline QoS the first parameter's value spans octets 12 to 15, so a length of
    // 14 ends inside it.
    const BodyCase cases[] = {
        {"data big-endian", MIG_RTPS_DATA, 0x00, 8, 64, false, true},
        {"data little-endian", MIG_RTPS_DATA, 0x01, 8, 64, false, true},
        {"data offset below the sn", MIG_RTPS_DATA, 0x01, 0, 64, false, true},
        {"data offset past the sn", MIG_RTPS_DATA, 0x01, 20, 64, false, true},
        {"data offset at the end", MIG_RTPS_DATA, 0x01, 64, 64, false, true},
        {"data offset past the end", MIG_RTPS_DATA, 0x01, 65, 64, false, false},
        {"data offset far past the end", MIG_RTPS_DATA, 0x00, 0xFFFF, 64, false, false},
        {"data only the sn", MIG_RTPS_DATA, 0x01, 8, 8, false, true},
        {"data short sn", MIG_RTPS_DATA, 0x01, 8, 7, false, false},
        {"data empty", MIG_RTPS_DATA, 0x01, 8, 0, false, false},
        {"data negative length", MIG_RTPS_DATA, 0x01, 8, -4, false, false},
        {"data no body", MIG_RTPS_DATA, 0x01, 8, 64, true, false},
        {"data with inline qos", MIG_RTPS_DATA, 0x03, 8, 64, false, true},
        {"data with inline qos cut", MIG_RTPS_DATA, 0x03, 8, 14, false, false},
        {"session", MIG_RTPS_DATA_SESSION, 0x01, 16, 64, false, true},
        {"session short", MIG_RTPS_DATA_SESSION, 0x01, 16, 12, false, false},
        {"batch info past the body", MIG_RTPS_DATA_BATCH, 0x01, 24, 64, false, false},
    };
    for (const BodyCase &t : cases) {
        SCOPED_TRACE(t.name);
        // Must outlive both results, whose payload pointers are checked against it below.
        std::vector<char> body = bodyOf(t.flags);
        MIGInterpreterContext c;
        std::memset(&c, 0, sizeof c);
        c.submessageId = t.submessageId;
        c.flags = t.flags;
        c.octetsToInlineQos = t.octetsToInlineQos;
        c.submessageLength = t.length;
        c.body = t.bodyNull ? nullptr : body.data();
        COMMENDReaderDataBody fast, any;
        // The two fill patterns are complements, so a field that neither reader writes differs
        // between the results and fails expectSame instead of passing by chance.
        std::memset(&fast, 0x5A, sizeof fast);
        std::memset(&any, 0xA5, sizeof any);
        const int fastOk = COMMENDReaderDataBody_read(&fast, &c);
        const int anyOk = COMMENDReaderDataBody_readAny(&any, &c);
        EXPECT_EQ(fastOk, t.ok ? 1 : 0);
        EXPECT_EQ(anyOk, fastOk);
        /* A short body leaves only the form defined. */
        if (!fastOk) {
            EXPECT_STREQ(fast.form, any.form);
            continue;
        }
        expectSame(fast, any);
        // One expected value serves both byte orders, so a reader that ignored the E flag would
        // fail here.
        EXPECT_EQ(fast.sn.high, 0x01020304);
        EXPECT_EQ(fast.sn.low, 0x05060708u);
        // The payload must run to the stated length, not to the end of the buffer: for "data only
        // the sn" that is octet 8 with zero octets left.
        EXPECT_EQ(fast.payload + fast.payloadLength, body.data() + t.length);
    }
}

TEST(ReaderDataBodyTest, CommonFormPayloadStartsAtTheInlineQosOffset)
{
    std::vector<char> body = bodyOf(0x01);
    MIGInterpreterContext c;
    std::memset(&c, 0, sizeof c);
    c.submessageId = MIG_RTPS_DATA;
    c.flags = 0x01;
    c.submessageLength = 64;
    c.body = body.data();
    // The payload starts at the larger of 8 and the offset: 4 still gives 8, since the sequence
    // number fills the first eight octets, while 12 gives 12 and leaves 52 octets.
    const struct {
        uint16_t offset;
        int32_t payloadAt;
    } offsets[] = {{0, 8}, {4, 8}, {8, 8}, {12, 12}, {64, 64}};
    for (const auto &o : offsets) {
        SCOPED_TRACE(o.offset);
        c.octetsToInlineQos = o.offset;
        COMMENDReaderDataBody out;
        // Has to be an ASSERT: out is uninitialised, so its fields may be looked at only after a
        // successful read.
        ASSERT_EQ(COMMENDReaderDataBody_read(&out, &c), 1);
        EXPECT_EQ(out.payload, body.data() + o.payloadAt);
        EXPECT_EQ(out.payloadLength, 64 - o.payloadAt);
        EXPECT_EQ(out.qos, nullptr);
        EXPECT_EQ(out.sampleCount, 1u);
        EXPECT_EQ(out.virtualSn.low, out.sn.low);
    }
}

}  // namespace
