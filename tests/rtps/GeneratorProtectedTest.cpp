/* Protected submessages and messages: the generator sends them only
 * transformed by its encode hook, within the message size, their checksum
 * verified on the decoded message (GeneratorFixture.h). */
#include "GeneratorFixture.h"

#include <gtest/gtest.h>

namespace {

struct Wrapper {
    MIGGeneratorEncodeHook hook;
    int wrapSubmessages = 1; /* 0: hand back length 0 (left plain) */
    int wrapMessage = 1;
    int submessageCalls = 0;
    int messageCalls = 0;
};

/* Protects a submessage as "SEC!" + its octets, a message as "MSG!" + its
 * octets (or leaves either plain with length 0). */
int wrapEncode(MIGGeneratorEncodeHook *hook, REDABuffer *out,
               const VEXA_Transport_Buffer *list, int count, uint32_t entityId, intptr_t,
               const MIGRtpsGuid *, REDAWorker *)
{
    Wrapper *w = reinterpret_cast<Wrapper *>(hook);
    const int wrap = entityId != 0 ? w->wrapSubmessages : w->wrapMessage;
    ++(entityId != 0 ? w->submessageCalls : w->messageCalls);
    if (!wrap) {
        out->length = 0;
        return 1;
    }
    char *p = out->pointer;
    std::memcpy(p, entityId != 0 ? "SEC!" : "MSG!", 4);
    p += 4;
    for (int i = 0; i < count; ++i) {
        std::memcpy(p, list[i].pointer, static_cast<size_t>(list[i].length));
        p += list[i].length;
    }
    out->length = static_cast<int32_t>(p - out->pointer);
    return 1;
}

TEST_F(GeneratorTest, ProtectedSubmessagesAndMessagesGoOutOnlyTransformed)
{
    Wrapper wrapper;
    wrapper.hook.encode = wrapEncode;
    MIGGeneratorProperty p = MIG_GENERATOR_PROPERTY_DEFAULT;
    p.submessageTransform = 1;
    p.messageTransform = 1;
    p.encodeHook = &wrapper.hook;
    build(65507, 16, &p);
    const std::string header = std::string("RTPS\x02\x01\x01\x77", 8) +
                               std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
    const std::string extHeader = "RTPX" + header.substr(4);
    Bytes hb(1);
    hb.u8(0x07).u8(0x01).u16(28).be32(0x1c7).be32(0x1c2).sn(0, 1).sn(0, 9).u32(1);
    const std::string plain(hb.v.begin(), hb.v.end());
    const struct {
        const char *name;
        int submessageProtected, messageProtected, wrapSub, wrapMsg;
        std::string expected;
        int extended; /* finished with the "RTPX" header */
    } cases[] = {
        {"submessage wrapped", 1, 0, 1, 1, header + "SEC!" + plain, 0},
        {"submessage left plain", 1, 0, 0, 1, header + plain, 0},
        {"message wrapped", 0, 1, 1, 1, "MSG!" + header + plain, 0},
        {"message left plain", 0, 1, 1, 0, header + plain, 0},
        {"both", 1, 1, 1, 1, "MSG!" + header + "SEC!" + plain, 0},
        {"submessage wrapped, extended", 1, 0, 1, 1, extHeader + "SEC!" + plain, 1},
        {"message wrapped, extended", 0, 1, 1, 1, "MSG!" + extHeader + plain, 1},
        {"both, extended", 1, 1, 1, 1, "MSG!" + extHeader + "SEC!" + plain, 1},
        {"submessage wrapped again", 1, 0, 1, 1, header + "SEC!" + plain, 0},
    };
    for (const auto &c : cases) {
        clearSent();
        wrapper.wrapSubmessages = c.wrapSub;
        wrapper.wrapMessage = c.wrapMsg;
        const MIGGeneratorProtection protection = {c.submessageProtected, c.messageProtected, 0, 0};
        ASSERT_TRUE(begin(-1, &protection)) << c.name;
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &SN1, &SN9, nullptr,
                                              nullptr, 1, 1, worker))
            << c.name;
        ASSERT_TRUE(c.extended ? MIGGenerator_finishExtMessage(generator, worker)
                               : MIGGenerator_finishMessage(generator, worker))
            << c.name;
        const std::vector<std::string> d = sent();
        ASSERT_EQ(d.size(), 1u) << c.name;
        EXPECT_EQ(rtpsHex(d[0].data(), d[0].size()), rtpsHex(c.expected.data(), c.expected.size()))
            << c.name;
    }

    /* A DATA of three inline QoS buffers and its data spans 5 gather
     * buffers: refused with the error, no retry, nothing sent plain. */
    clearSent();
    char payload[4] = {1, 2, 3, 4};
    MIGGeneratorSerializedData data = {1, 4, payload};
    VEXA_Transport_Buffer a = {4, const_cast<char *>("AAAA")};
    VEXA_Transport_Buffer b = {4, const_cast<char *>("BBBB")};
    VEXA_Transport_Buffer q = {4, const_cast<char *>("QQQQ")};
    MIGGeneratorSample s;
    MIGGeneratorSample_set(&s, &SN1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x07, 0, 0,
                           nullptr, &q, &b, &a, nullptr, &data);
    s.partAEnabled = 1;
    const MIGGeneratorProtection protection = {1, 0, 0, 0};
    ASSERT_TRUE(begin(-1, &protection));
    const int calls = wrapper.submessageCalls;
    LogCapture log;
    EXPECT_FALSE(MIGGenerator_addData(generator, nullptr, &READER, 0x1c2, &s, 0, worker));
    EXPECT_TRUE(log.contains("too many buffers in submessage")) << log.text();
    EXPECT_EQ(wrapper.submessageCalls, calls);
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    EXPECT_TRUE(sent().empty()) << "the refused DATA never leaves in plain form";
}

/* A protected submessage asked of a context that cannot transform it is
 * refused at the begin, logged, and nothing leaves in clear: a context
 * made without transform buffers (none asked, or asked with no hook set
 * when the context was made) and one whose hook was taken away since.
 * A plain message on the same context still goes out. */
TEST_F(GeneratorTest, AProtectedSubmessageIsRefusedWhereItCannotBeTransformed)
{
    Wrapper wrapper;
    wrapper.hook.encode = wrapEncode;
    MIGGeneratorEncodeHook noOperation = {};
    const struct {
        const char *name;
        int submessageTransform;
        MIGGeneratorEncodeHook *hookAtCreation; /* the context's first use */
        MIGGeneratorEncodeHook *hookAtBegin;
    } cases[] = {
        {"no transform asked", 0, &wrapper.hook, &wrapper.hook},
        {"transform asked without a hook", 1, nullptr, &wrapper.hook},
        {"hook without an operation", 1, &noOperation, &noOperation},
        {"hook taken away since", 1, &wrapper.hook, nullptr},
    };
    const MIGGeneratorProtection protection = {1, 0, 0, 0};
    build(65507, 16);
    MIGGenerator *const fixtures = generator;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        /* a generator of the case's property on the fixture's sender */
        MIGGeneratorProperty p = MIG_GENERATOR_PROPERTY_DEFAULT;
        p.submessageTransform = c.submessageTransform;
        p.encodeHook = c.hookAtCreation;
        generator = MIGGenerator_new(PREFIX[0], PREFIX[1], PREFIX[2], sender, &p, clock, factory);
        ASSERT_NE(nullptr, generator);
        ASSERT_TRUE(begin()) << "the worker's context is made";
        p.encodeHook = c.hookAtBegin;
        MIGGenerator_setProperty(generator, &p);
        clearSent();
        const int calls = wrapper.submessageCalls;
        {
            LogCapture log;
            EXPECT_FALSE(begin(-1, &protection));
            EXPECT_TRUE(log.contains("protected submessage without its transform")) << log.text();
        }
        MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &SN1, &SN9, nullptr, nullptr, 1, 1,
                                  worker);
        MIGGenerator_finishMessage(generator, worker);
        EXPECT_TRUE(sent().empty()) << "a protected HEARTBEAT left in clear";
        EXPECT_EQ(calls, wrapper.submessageCalls);
        ASSERT_TRUE(begin());
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &SN1, &SN9, nullptr,
                                              nullptr, 1, 1, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        EXPECT_EQ(1u, sent().size()) << "a plain message still goes";
        MIGGenerator_delete(generator, worker);
        generator = fixtures;
    }
}

/* A protected APP_ACK entered by reference reaches the transform whole:
 * its head from the encoding buffer, its parts from the caller's body. */
/* Protected submessages are larger than their plain form: what goes out
 * (the header, the submessages left plain and the protected ones) stays
 * within the transport's message size, and every submessage is sent once.
 * 27 protected HEARTBEATs of 36 octets take 972 octets, which with the
 * header would pass a limit of 980; the INFO_DST of a reader's prefix
 * stays plain. */
TEST_F(GeneratorTest, ProtectedMessagesStayWithinTheMessageSize)
{
    Wrapper wrapper;
    wrapper.hook.encode = wrapEncode;
    wrapper.wrapMessage = 0;
    MIGGeneratorProperty p = MIG_GENERATOR_PROPERTY_DEFAULT;
    p.submessageTransform = 1;
    p.encodeHook = &wrapper.hook;
    constexpr int32_t kLimit = 980;
    build(kLimit, 64, &p);
    const MIGRtpsGuid remote = {0x21, 0x22, 0x23, 0x1c7};
    const MIGRtpsGuid *readers[] = {&READER, &remote};
    const MIGGeneratorProtection protection = {1, 0, 0, 0};
    for (const MIGRtpsGuid *reader : readers) {
        SCOPED_TRACE(reader->hostId);
        clearSent();
        ASSERT_TRUE(begin(-1, &protection));
        constexpr int kHeartbeats = 60;
        for (int i = 0; i < kHeartbeats; ++i) {
            ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, reader, 0x1c2, &SN1, &SN9, nullptr,
                                                  nullptr, i, 1, worker))
                << i;
        }
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        int heartbeats = 0;
        for (const std::string &m : sent()) {
            EXPECT_LE(m.size(), static_cast<size_t>(kLimit));
            for (size_t at = m.find("SEC!\x07"); at != std::string::npos;
                 at = m.find("SEC!\x07", at + 1)) {
                ++heartbeats;
            }
        }
        EXPECT_EQ(heartbeats, kHeartbeats);
    }
}

/* Protects a whole message as a header, an SRTPS_PREFIX, a SEC_BODY of
 * the plain message and an SRTPS_POSTFIX. */
int srtpsEncode(MIGGeneratorEncodeHook *, REDABuffer *out, const VEXA_Transport_Buffer *list,
                int count, uint32_t entityId, intptr_t, const MIGRtpsGuid *, REDAWorker *)
{
    if (entityId != 0) {
        out->length = 0;
        return 1;
    }
    std::string plain;
    for (int i = 0; i < count; ++i) plain.append(list[i].pointer, list[i].length);
    Bytes x(1);
    x.v.insert(x.v.end(), plain.begin(), plain.begin() + 20);
    x.u8(0x33).u8(0x01).u16(8).u32(0).u32(0);
    x.u8(0x30).u8(0x01).u16(static_cast<uint32_t>(plain.size()));
    x.raw(plain);
    x.u8(0x34).u8(0x01).u16(0);
    std::memcpy(out->pointer, x.data(), x.v.size());
    out->length = x.size();
    return 1;
}

/* Takes the plain message back out of the SEC_BODY srtpsEncode wrote. */
int srtpsDecode(MIGInterpreterDecodeHook *, REDABuffer *out, const REDABuffer *in, int wholeMessage,
                const uint32_t *, REDAWorker *)
{
    if (!wholeMessage || in->length < 36) return 0;
    const auto *u = reinterpret_cast<const uint8_t *>(in->pointer);
    const int length = u[34] | (u[35] << 8);
    if (u[32] != 0x30 || 36 + length > in->length) return 0;
    std::memcpy(out->pointer, in->pointer + 36, static_cast<size_t>(length));
    out->length = length;
    return 1;
}

/* With CRCs on both sides, a message protected whole carries its CRC
 * submessage inside: the receiver verifies it against the decoded message,
 * takes the message, and still drops one whose decoded octets changed. */
TEST_F(GeneratorTest, CrcInsideAProtectedMessageIsVerifiedOnTheDecodedMessage)
{
    MIGGeneratorEncodeHook encodeHook = {srtpsEncode, nullptr};
    MIGGeneratorProperty p = MIG_GENERATOR_PROPERTY_DEFAULT;
    p.computeCrc = 1;
    p.messageTransform = 1;
    p.encodeHook = &encodeHook;
    build(65507, 16, &p);
    const MIGGeneratorProtection protection = {0, 1, 0, 0};
    ASSERT_TRUE(begin(-1, &protection));
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &SN1, &SN9, nullptr,
                                          nullptr, 1, 1, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    const std::vector<std::string> d = sent();
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(static_cast<uint8_t>(d[0][20]), 0x33) << "sent protected whole";

    MIGInterpreterDecodeHook decodeHook = {srtpsDecode, nullptr};
    MIGInterpreterProperty ip = crcChecking();
    ip.decodeBuffers = 1;
    ip.decodeHook = &decodeHook;
    MIGInterpreter *in = countingInterpreter(&ip);
    ASSERT_NE(in, nullptr);
    std::string m = d[0];
    EXPECT_EQ(countParsed(in, m), 1);
    EXPECT_EQ(corruptedTotal(in), 0);
    m[m.size() - 8] ^= 1; /* the HEARTBEAT's count, inside the body */
    EXPECT_EQ(countParsed(in, m), 0);
    EXPECT_EQ(corruptedTotal(in), 1);
    dropInterpreter(in);
}

TEST_F(GeneratorTest, AProtectedAppAckByReferenceIsTransformedWhole)
{
    Wrapper wrapper;
    wrapper.hook.encode = wrapEncode;
    MIGGeneratorProperty p = MIG_GENERATOR_PROPERTY_DEFAULT;
    p.submessageTransform = 1;
    p.encodeHook = &wrapper.hook;
    build(65507, 16, &p);
    Bytes body = appAckBody(1, 1, 400);
    MIGRtpsAppAck view;
    char *cursor = reinterpret_cast<char *>(body.v.data());
    ASSERT_TRUE(MIGRtpsAppAck_setFromBuffer(&view, &cursor, static_cast<int>(body.v.size()), 0x01));
    const MIGGeneratorProtection protection = {1, 0, 0, 0};
    ASSERT_TRUE(begin(-1, &protection));
    ASSERT_TRUE(MIGGenerator_addAppAck(generator, 0, 0x1c7, &WRITER, &view, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    const std::vector<std::string> d = sent();
    ASSERT_EQ(d.size(), 1u);
    Bytes head(1);
    head.u8(0x1c).u8(0x01).u16(static_cast<uint32_t>(8 + body.v.size())).be32(0x1c7).be32(0x1c2);
    const std::string plain = std::string(head.v.begin(), head.v.end()) +
                              std::string(body.v.begin(), body.v.end());
    EXPECT_NE(d[0].find("SEC!" + plain), std::string::npos) << "the APP_ACK was not wrapped whole";
}

}  // namespace
