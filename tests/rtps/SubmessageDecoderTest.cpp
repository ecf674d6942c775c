/* The submessage decoders: what the generator's encoders write decodes to
 * what they were given, in both byte orders; hand-made bodies of the wire
 * layouts decode as laid out; every body cut short fails without a read
 * past its end (each body is a heap copy of its exact length, so the
 * address sanitizer sees any over-read); malformed counts fail. */
#include "rtps/SubmessageDecoder.h"

#include "rtps/Generator.h"
#include "rtps/GeneratorImpl.h"
#include "rtps/RtpsContent.h"
#include "rtps/SubmessageDecoderTestSupport.h"

#include "presentation/GeneratorWireFixture.h"
#include "rtps/RtpsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using decodertest::Decoded;
using decodertest::decodeBody;
using decodertest::keepsPromises;

// WRITER has three different non-zero prefix words, so an INFO_DST whose words were swapped or
// left zero fails the guidPrefix checks. READER has a zero prefix and differs in it from WRITER,
// which makes the two usable as separate destinations in one message.
const MIGRtpsGuid READER = {0, 0, 0, 0x000001c7};
const MIGRtpsGuid WRITER = {0x11, 0x22, 0x33, 0x000001c2};

/* One received submessage: id, flags, the body a listener gets and (DATA
 * forms) the offset to the inline QoS counted from that body. */
struct Received {
    // The id picks the decoder, and bit 0 of flags gives the byte order the body was written in.
    // Both are kept beside the body because the body starts after the submessage header and no
    // longer holds them.
    uint8_t id;
    uint8_t flags;
    std::vector<char> body;
    // Stays 0 for ids that isDataForm rejects.
    int32_t octetsToInlineQos;
};

// These four ids carry four more octets before the entity ids than the other entity submessages
// do, which is why split treats them apart.
int isDataForm(uint8_t id) { return id == 0x14 || id == 0x15 || id == 0x16 || id == 0x18; }
// The range test also covers the DATA forms 0x14, 0x15, 0x16 and 0x18, so a caller has to ask
// isDataForm first, as split does. Asked the other way round, a DATA body would start four octets
// early.
int isEntity(uint8_t id)
{
    return id == 0x06 || id == 0x07 || id == 0x08 || (id >= 0x12 && id <= 0x1e && id != 0x10);
}

/* Splits a datagram after its header as the interpreter does. */
std::vector<Received> split(const std::string &d)
{
    std::vector<Received> out;
    // The RTPS message header takes 20 octets; the first submessage follows it.
    size_t p = 20;
    // A submessage header is 4 octets: id, flags and a 16-bit length. Fewer octets left than that
    // end the walk.
    while (p + 4 <= d.size()) {
        const auto *u = reinterpret_cast<const uint8_t *>(d.data() + p);
        // Each submessage states its own byte order in bit 0 of its flags, so the length is read
        // by that bit and not by an order assumed for the datagram.
        const int le = u[1] & 1;
        size_t length = MIGRtpsByteOrder_read16(u + 2, le);
        // A length of 0 means that the submessage runs to the end of the datagram. INFO_TS (0x09)
        // and PAD (0x01) are the exceptions: there 0 is a truly empty body, as for the
        // invalidating timestamp in the DATA test. Without the exception that timestamp would
        // swallow whatever follows it.
        if (length == 0 && u[0] != 0x09 && u[0] != 0x01) length = d.size() - p - 4;
        Received r;
        r.id = u[0];
        r.flags = u[1];
        r.octetsToInlineQos = 0;
        size_t skip = 0;
        if (isDataForm(r.id)) {
            // On the wire the offset counts from the octet after its own field, which is u + 8,
            // while the body starts at u + 16. Subtracting 8 moves the origin: a wire value of 16
            // becomes 8, just behind the 8-octet sequence number that opens a DATA body.
            r.octetsToInlineQos = MIGRtpsByteOrder_read16(u + 6, le) - 8;
            // Two octets of extra flags, two of the inline QoS offset and two 4-octet entity ids.
            skip = 12;
        } else if (isEntity(r.id)) {
            // The reader's and the writer's entity ids, 4 octets each.
            skip = 8;
        }
        // The octets are copied, so a Received stays usable after the datagram it came from is
        // gone. finish relies on this when it clears the sent datagrams.
        r.body.assign(d.data() + p + 4 + skip, d.data() + p + 4 + length);
        out.push_back(r);
        // Uses the length as adjusted above, so a submessage with length 0 that runs to the end
        // also ends the loop.
        p += 4 + length;
    }
    return out;
}

class SubmessageDecoderTest : public GeneratorWireFixture {
protected:
    void SetUp() override
    {
        // Runs once per test, so a test that loops over both byte orders writes both messages with
        // the same generator.
        GeneratorWireFixture::SetUp();
        buildGenerator();
    }
    int begin(int le)
    {
        // The generator takes -1 for little-endian where the decoders take 1, so the tests' flag
        // is translated here and nowhere else.
        return MIGGenerator_beginMessage(generator, le ? -1 : 0, nullptr, &destination, 1, 0,
                                         nullptr, worker);
    }
    /* Finishes the message and returns the submessages of every datagram
     * it took. */
    std::vector<Received> finish()
    {
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and
        // cannot stand in a function that returns one. A failure here lets the caller go on, so
        // callers check the number of submessages before they index.
        EXPECT_TRUE(MIGGenerator_finishMessage(generator, worker));
        std::vector<Received> out;
        // A message may be spread over several datagrams, and each one has its own header to step
        // over. Joining the parts hides from the tests where the generator broke the message.
        for (const std::string &d : sent()) {
            const std::vector<Received> part = split(d);
            out.insert(out.end(), part.begin(), part.end());
        }
        // Without this the little-endian pass would also see the big-endian submessages, and the
        // checks for exactly one submessage of an id would fail.
        clearSent();
        EXPECT_FALSE(out.empty());
        return out;
    }
    /* The submessages of id in rs. */
    static std::vector<const Received *> of(const std::vector<Received> &rs, uint8_t id)
    {
        std::vector<const Received *> out;
        for (const Received &r : rs) {
            if (r.id == id) out.push_back(&r);
        }
        return out;
    }
};

// The decoders take and return signed 32-bit lengths; converting here lets the results be compared
// without mixing signed and unsigned.
int32_t length(const Received *r) { return static_cast<int32_t>(r->body.size()); }

/* Control submessages: every field the encoder was given comes back, and
 * the whole body is consumed. */
TEST_F(SubmessageDecoderTest, ControlSubmessagesRoundTripInBothOrders)
{
    // A set without bits, so no bitmap words are needed and only the base and the bit count carry
    // information.
    MIGRtpsBitmap empty = {{0, 5}, 0, {}};
    // 256 bits is the largest set accepted; the malformed bodies further down show 257 refused.
    MIGRtpsBitmap full = {{0, 5}, 256, {}};
    // Makes the eight words differ from one another: 0x80000001, 0x80000000, 0x80000003 and so on.
    // Words that came back in the wrong order would not compare equal.
    for (int i = 0; i < 8; ++i) full.bits[i] = 0x80000001u ^ static_cast<uint32_t>(i);
    // 33 bits need a second word for a single bit, which catches a word count rounded down. The
    // base lies 16 below the wrap of its low half, and its halves differ, so exchanged halves show
    // up.
    MIGRtpsBitmap odd = {{2, 0xFFFFFFF0u}, 33, {0xF0000000u, 0x80000000u}};
    // 40 bits fill one word and the top 8 bits of the second, here 0xAB; the bits past the
    // fortieth are zero.
    MIGRtpsFragmentBitmap frag = {{0, 77}, 40, {0x12345678u, 0xAB000000u}};
    const REDASequenceNumber first = {0, 1}, last = {3, 9}, vfirst = {0, 2}, vlast = {1, 3};
    // The largest positive high half and a low half with its top bit set, to show that neither is
    // mangled by a wrong signedness.
    const REDASequenceNumber fragSn = {0x7FFFFFFF, 0xFFFFFFFEu};
    for (int le = 0; le <= 1; ++le) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        ASSERT_TRUE(begin(le));
        int size = 0;
        // The number before worker selects the form: 1 yields id 0x06, 2 yields 0x17 and 3 yields
        // 0x1a. The number before that is the count, different in each call so that a body can be
        // matched to its call; the -2 below shows that the count is signed.
        ASSERT_TRUE(MIGGenerator_addAck(generator, &size, 0x02, 0x107, &WRITER, &empty, 1, 1,
                                        worker));
        ASSERT_TRUE(MIGGenerator_addAck(generator, &size, 0, 0x107, &WRITER, &full, -2, 2,
                                        worker));
        ASSERT_TRUE(MIGGenerator_addAck(generator, &size, 0, 0x107, &WRITER, &odd, 3, 3,
                                        worker));
        ASSERT_TRUE(MIGGenerator_addNackFrag(generator, 0, 0x107, &WRITER, &fragSn, &frag, 4,
                                             worker));
        // The last number selects the form here too: 1, 2 and 3 yield ids 0x07, 0x19 and 0x1b. The
        // plain form gets null for the virtual range because it does not carry one.
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0x02, &READER, WRITER.objectId, &first,
                                              &last, nullptr, nullptr, 5, 1, worker));
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, WRITER.objectId, &first,
                                              &last, &vfirst, &vlast, 6, 2, worker));
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, WRITER.objectId, &first,
                                              &last, &vfirst, &vlast, 7, 3, worker));
        ASSERT_TRUE(MIGGenerator_addHeartbeatFrag(generator, 0, &READER, WRITER.objectId,
                                                  &fragSn, 0xFEDCBA98u, 8, worker));
        ASSERT_TRUE(MIGGenerator_addGap(generator, &size, 0, &READER, WRITER.objectId, &last,
                                        &odd, worker));
        const std::vector<Received> rs = finish();

        const auto acks = of(rs, 0x06);
        ASSERT_EQ(acks.size(), 1u);
        MIGSubmessageAckNack a;
        // A result equal to the body's length means that nothing was left over. A decoder that
        // skipped a trailing field would return less, even if the fields compared below were
        // right.
        ASSERT_EQ(MIGSubmessageDecoder_decodeAckNack(&a, acks[0]->body.data(), length(acks[0]), le),
                  length(acks[0]));
        EXPECT_TRUE(MIGRtpsBitmap_equals(&a.readerSnState, &empty));
        EXPECT_EQ(a.count, 1);
        const auto batch = of(rs, 0x17);
        ASSERT_EQ(batch.size(), 1u);
        ASSERT_EQ(MIGSubmessageDecoder_decodeAckNack(&a, batch[0]->body.data(), length(batch[0]), le),
                  length(batch[0]));
        EXPECT_TRUE(MIGRtpsBitmap_equals(&a.readerSnState, &full));
        // Compares the eight words one for one, in addition to the bitmap's own notion of
        // equality.
        EXPECT_EQ(0, std::memcmp(a.readerSnState.bits, full.bits, sizeof full.bits));
        EXPECT_EQ(a.count, -2);
        const auto session = of(rs, 0x1a);
        ASSERT_EQ(session.size(), 1u);
        ASSERT_EQ(MIGSubmessageDecoder_decodeAckNack(&a, session[0]->body.data(),
                                                     length(session[0]), le),
                  length(session[0]));
        EXPECT_TRUE(MIGRtpsBitmap_equals(&a.readerSnState, &odd));
        EXPECT_EQ(a.readerSnState.base.high, 2);
        EXPECT_EQ(a.readerSnState.base.low, 0xFFFFFFF0u);
        EXPECT_EQ(a.count, 3);

        const auto nacks = of(rs, 0x12);
        ASSERT_EQ(nacks.size(), 1u);
        MIGSubmessageNackFrag n;
        ASSERT_EQ(MIGSubmessageDecoder_decodeNackFrag(&n, nacks[0]->body.data(), length(nacks[0]), le),
                  length(nacks[0]));
        EXPECT_EQ(n.writerSn.high, fragSn.high);
        EXPECT_EQ(n.writerSn.low, fragSn.low);
        EXPECT_TRUE(MIGRtpsBitmap_equals(&n.fragmentNumberState, &frag));
        EXPECT_EQ(n.count, 4);

        // What one heartbeat form should decode to. The decoder is not given the id, so
        // withVirtual tells it whether a virtual range is present.
        struct HeartbeatCase {
            uint8_t id;
            int withVirtual;
            REDASequenceNumber vfirst, vlast;
            int32_t count;
        };
        // The plain heartbeat 0x07 has no virtual range on the wire, and the decoder then reports
        // the real one in its place. That is why its row expects first and last, while the other
        // two expect vfirst and vlast.
        const HeartbeatCase heartbeats[] = {
            {0x07, 0, first, last, 5}, {0x19, 1, vfirst, vlast, 6}, {0x1b, 1, vfirst, vlast, 7}};
        for (const HeartbeatCase &hc : heartbeats) {
            SCOPED_TRACE(hc.id);
            const auto hs = of(rs, hc.id);
            ASSERT_EQ(hs.size(), 1u);
            MIGSubmessageHeartbeat h;
            ASSERT_EQ(MIGSubmessageDecoder_decodeHeartbeat(&h, hs[0]->body.data(), length(hs[0]),
                                                           le, hc.withVirtual),
                      length(hs[0]));
            EXPECT_EQ(h.firstSn.low, first.low);
            EXPECT_EQ(h.lastSn.high, last.high);
            EXPECT_EQ(h.lastSn.low, last.low);
            EXPECT_EQ(h.firstVirtualSn.low, hc.vfirst.low);
            EXPECT_EQ(h.lastVirtualSn.high, hc.vlast.high);
            EXPECT_EQ(h.lastVirtualSn.low, hc.vlast.low);
            EXPECT_EQ(h.count, hc.count);
        }

        const auto hf = of(rs, 0x13);
        ASSERT_EQ(hf.size(), 1u);
        MIGSubmessageHeartbeatFrag f;
        ASSERT_EQ(MIGSubmessageDecoder_decodeHeartbeatFrag(&f, hf[0]->body.data(), length(hf[0]), le),
                  length(hf[0]));
        EXPECT_EQ(f.writerSn.low, fragSn.low);
        // A fragment number above 2^31, so a signed reading would show.
        EXPECT_EQ(f.lastFragmentNum, 0xFEDCBA98u);
        EXPECT_EQ(f.count, 8);

        const auto gaps = of(rs, 0x08);
        ASSERT_EQ(gaps.size(), 1u);
        MIGSubmessageGap g;
        ASSERT_EQ(MIGSubmessageDecoder_decodeGap(&g, gaps[0]->body.data(), length(gaps[0]), le),
                  length(gaps[0]));
        EXPECT_EQ(g.gapStart.high, last.high);
        EXPECT_EQ(g.gapStart.low, last.low);
        EXPECT_TRUE(MIGRtpsBitmap_equals(&g.gapList, &odd));

        /* The ACKNACKs went to another participant: INFO_DST named it. */
        const auto dsts = of(rs, 0x0e);
        // Only presence is asserted, since the message names more than one destination. The first
        // INFO_DST has to be the one for WRITER, because the ACKNACKs were added first.
        ASSERT_FALSE(dsts.empty());
        MIGSubmessageInfoDestination dst;
        // The call takes no byte order: GUID prefixes travel in network order, so the same three
        // words must come out in both passes. They make up the 12 octets consumed.
        ASSERT_EQ(MIGSubmessageDecoder_decodeInfoDestination(&dst, dsts[0]->body.data(),
                                                             length(dsts[0])),
                  12);
        EXPECT_EQ(dst.guidPrefix[0], WRITER.hostId);
        EXPECT_EQ(dst.guidPrefix[1], WRITER.appId);
        EXPECT_EQ(dst.guidPrefix[2], WRITER.instanceId);
    }
}

/* The list contents: APP_ACK with a response and without, its
 * confirmation, HEARTBEAT_VIRTUAL of two writers. */
TEST_F(SubmessageDecoderTest, ListContentsRoundTripAndTheirViewsReadTheDecodedStretch)
{
    // The references below lead into content and lists, so both objects have to live through the
    // two passes. Both passes send the same lists, and the expected values do not depend on the
    // byte order.
    TwoWriterAppAck content;
    MIGRtpsAppAck &ack = content.ack;
    TwoWriterInfos lists(3);
    MIGRtpsWriterInfoList &infos = lists.infos;
    const MIGRtpsVirtualWriterInfo *vw = lists.vw;

    for (int le = 0; le <= 1; ++le) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        ASSERT_TRUE(begin(le));
        ASSERT_TRUE(MIGGenerator_addAppAck(generator, 0, 0x1c7, &WRITER, &ack, worker));
        ASSERT_TRUE(MIGGenerator_addAppAckConf(generator, 0, &READER, 0x1c2, &ack, worker));
        ASSERT_TRUE(MIGGenerator_addHeartbeatVirtual(generator, 0, &READER, 0x1c2, &infos, 9,
                                                     worker));
        const std::vector<Received> rs = finish();

        const auto acks = of(rs, 0x1c);
        ASSERT_EQ(acks.size(), 1u);
        MIGSubmessageAppAck d;
        ASSERT_EQ(MIGSubmessageDecoder_decodeAppAck(&d, acks[0]->body.data(), length(acks[0]), le),
                  length(acks[0]));
        EXPECT_EQ(d.virtualWriterCount, 2u);
        // The list starts after the 4-octet count of virtual writers, and the decoder hands out
        // the rest of the body as one stretch.
        EXPECT_EQ(d.entriesLength, length(acks[0]) - 4);
        /* The view over the decoded body reads the same entries. */
        char *cursor = const_cast<char *>(acks[0]->body.data());
        MIGRtpsAppAck view;
        // The view gets the whole body, count included, and the flags octet instead of le. It
        // reads the list independently of the decoder, so agreement on the first cycle, 11, shows
        // that both see the same layout.
        ASSERT_TRUE(MIGRtpsAppAck_setFromBuffer(&view, &cursor, length(acks[0]), acks[0]->flags));
        MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&view);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->ackCycle, 11u);

        const auto confs = of(rs, 0x1d);
        ASSERT_EQ(confs.size(), 1u);
        // The confirmation is decoded into the same struct type as the APP_ACK, but its entries
        // have a different layout.
        ASSERT_EQ(MIGSubmessageDecoder_decodeAppAckConf(&d, confs[0]->body.data(),
                                                        length(confs[0]), le),
                  length(confs[0]));
        EXPECT_EQ(d.virtualWriterCount, 2u);
        // Two entries of 20 octets: a 16-octet virtual GUID and a 4-octet cycle.
        EXPECT_EQ(d.entriesLength, 40);
        // The entity id is the fourth word of the GUID, at offset 12. GUIDs are in network order
        // whatever the flag says, so it is read big-endian in both passes.
        EXPECT_EQ(MIGRtpsByteOrder_readBE32(d.entries + 12), 1u) << "first virtual GUID's entity";
        // The second entry starts at 20 and its cycle follows 16 octets of GUID, hence offset 36.
        // Unlike the GUID, the cycle follows the submessage's byte order.
        EXPECT_EQ(MIGRtpsByteOrder_read32(d.entries + 36, le), 12u) << "second cycle";

        const auto hv = of(rs, 0x1e);
        ASSERT_EQ(hv.size(), 1u);
        MIGSubmessageHeartbeatVirtual h;
        // Takes the full flags and not just the byte order, because other flag bits decide how the
        // content is laid out, for example whether several writers are listed.
        ASSERT_EQ(MIGSubmessageDecoder_decodeHeartbeatVirtual(&h, hv[0]->body.data(),
                                                              length(hv[0]), hv[0]->flags),
                  length(hv[0]));
        EXPECT_EQ(h.writerCount, 2u);
        EXPECT_EQ(h.count, 9);
        EXPECT_EQ(h.contentLength, length(hv[0]) - 4);
        MIGRtpsWriterInfoList viewList;
        const MIGRtpsGuid writer = {1, 2, 3, 0x1c2};
        MIGRtpsWriterInfoList_initFromBuffer(&viewList, const_cast<char *>(h.content),
                                             h.contentLength, hv[0]->flags, &writer);
        REDASequenceNumber lastSn;
        // Looks the third virtual GUID up in the view over the decoded content. Finding its last
        // number, 22, takes a walk past the entries before it, so wrong content bounds would show
        // here.
        ASSERT_TRUE(MIGRtpsWriterInfoList_getLastAvailableVirtualSn(&viewList, &lastSn,
                                                                    &vw[2].virtualGuid));
        EXPECT_EQ(lastSn.low, 22u);
    }
}

/* DATA forms and the INFO submessages the generator adds before them. */
TEST_F(SubmessageDecoderTest, DataFormsAndInfoSubmessagesRoundTripInBothOrders)
{
    for (int le = 0; le <= 1; ++le) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        /* A parameter list of one 4-octet parameter and the sentinel, in
         * the sample's order. */
        Bytes qos(le);
        // Twelve octets: id and length (2 + 2), the value (4), then the sentinel, id 1 with length
        // 0. The decoded QoS is later compared octet for octet, so the sentinel has to be part of
        // the reported stretch.
        qos.u16(0x0070).u16(4).u32(0xCAFEF00Du).u16(1).u16(0);
        const VEXA_Transport_Buffer qosBuffer = {qos.size(), qos.data()};
        char payload[] = "payload-octets";
        // The length is 14 although the array has 15 elements; the terminating NUL is not part of
        // the sample.
        MIGGeneratorSerializedData data = {1, 14, payload};
        const REDASequenceNumber sn = {1, 2}, vsn = {0, 40};
        const JIXNtpTime ts = {1234, 0x40000000u};
        const uint8_t e = static_cast<uint8_t>(le);
        MIGGeneratorSample s;
        // In the flags, 0x02 announces inline QoS and 0x04 data, and e adds the byte order. The
        // batch below leaves out 0x02 and gets no QoS buffer, so flags and content agree in both
        // samples.
        ASSERT_TRUE(MIGGeneratorSample_set(&s, &sn, nullptr, &vsn, 0, nullptr, &ts, nullptr,
                                           static_cast<uint8_t>(0x06 | e), 0, 0, nullptr,
                                           &qosBuffer, nullptr, nullptr, nullptr, &data));
        Bytes info(le);
        info.u32(4).u32(0x22222222u); /* its length word, then one word */
        const VEXA_Transport_Buffer infoBuffer = {info.size(), info.data()};
        MIGGeneratorSample batch;
        ASSERT_TRUE(MIGGeneratorSample_set(&batch, &sn, nullptr, &vsn, 3, nullptr, &ts, nullptr,
                                           static_cast<uint8_t>(0x04 | e), 0, 0, nullptr,
                                           nullptr, nullptr, nullptr, &infoBuffer, &data));
        // Four samples whose last lies 3 after the first, the offset given to the set call above.
        // The decoder reports the two numbers separately.
        batch.batchSampleCount = 4;
        ASSERT_TRUE(begin(le));
        int size = 0;
        ASSERT_TRUE(MIGGenerator_addData(generator, &size, &READER, 0x1c2, &s, 0, worker));
        ASSERT_TRUE(MIGGenerator_addDataSession(generator, &size, &READER, 0x1c2, &s, 0, worker));
        ASSERT_TRUE(MIGGenerator_addDataBatch(generator, &size, &READER, 0x1c2, &batch, 0, worker));
        int fragments = 0;
        // 14 octets in fragments of 8 make two fragments, the second with 6 octets. Both go into
        // one submessage, beginning at fragment 1.
        ASSERT_TRUE(MIGGenerator_addDataFrag(generator, &size, &READER, 0x1c2, &s, 2, 1, 8,
                                             &fragments, 1, 0, worker));
        ASSERT_EQ(fragments, 2);
        // The source and reply submessages are added through the context of the message that is
        // being built, so this has to come after begin and before finish.
        MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, "test");
        ASSERT_NE(c, nullptr);
        int reason = 0;
        // An IPv4 address sits in the last four of the 16 octets. Here they make 0x7f000001, and
        // the group below makes 0xef000007.
        uint8_t address[16] = {};
        address[12] = 127;
        address[15] = 1;
        uint8_t group[16] = {};
        group[12] = 239;
        group[15] = 7;
        const uint32_t other[3] = {0x44, 0x55, 0x66};
        ASSERT_TRUE(MIGGeneratorContext_addInfoSource(c, &reason, 0, address, 0x0203, 0x0177,
                                                      other, worker));
        ASSERT_TRUE(MIGGeneratorContext_addInfoReply(c, &reason, 0x02, address, 7410, group,
                                                     7411, worker));
        // Flag 0x02 marks the timestamp as invalid, and then the submessage has an empty body
        // although ts is passed.
        ASSERT_TRUE(MIGGeneratorContext_addInfoTimestamp(c, &size, &reason, 0x02, &ts, worker));
        const std::vector<Received> rs = finish();

        const auto timestamps = of(rs, 0x09);
        ASSERT_EQ(timestamps.size(), 2u) << "one before the data, one invalidating";
        MIGSubmessageInfoTimestamp t;
        ASSERT_EQ(MIGSubmessageDecoder_decodeInfoTimestamp(&t, timestamps[0]->body.data(),
                                                           length(timestamps[0]),
                                                           timestamps[0]->flags),
                  8);
        EXPECT_EQ(t.valid, 1);
        EXPECT_EQ(t.timestamp.sec, ts.sec);
        EXPECT_EQ(t.timestamp.frac, ts.frac);
        // Zero is a success here: the flag says that no timestamp follows, so nothing is consumed.
        // Since t still holds valid = 1 from the decode before, the check below also shows that
        // the decoder clears it.
        EXPECT_EQ(MIGSubmessageDecoder_decodeInfoTimestamp(&t, timestamps[1]->body.data(),
                                                           length(timestamps[1]),
                                                           timestamps[1]->flags),
                  0);
        EXPECT_EQ(t.valid, 0);

        struct DataCase {
            uint8_t id;
            REDASequenceNumber virtualSn;
            int withQos;
        };
        // Plain DATA (0x15) has no virtual sequence number of its own, so the decoder repeats the
        // writer's, low half 2. The other two forms carry 40. The batch was built without inline
        // QoS.
        const DataCase forms[] = {{0x15, sn, 1}, {0x14, vsn, 1}, {0x18, vsn, 0}};
        for (const DataCase &dc : forms) {
            SCOPED_TRACE(dc.id);
            const auto ds = of(rs, dc.id);
            ASSERT_EQ(ds.size(), 1u);
            MIGSubmessageData d;
            // The id is passed along because the three forms share this decoder but differ in
            // their fixed fields. The payload runs to the end of the body, so success consumes all
            // of it.
            ASSERT_EQ(MIGSubmessageDecoder_decodeData(&d, dc.id, ds[0]->flags,
                                                      ds[0]->octetsToInlineQos,
                                                      ds[0]->body.data(), length(ds[0])),
                      length(ds[0]));
            EXPECT_EQ(d.writerSn.high, sn.high);
            EXPECT_EQ(d.writerSn.low, sn.low);
            EXPECT_EQ(d.virtualSn.low, dc.virtualSn.low);
            if (dc.withQos) {
                ASSERT_NE(d.inlineQos, nullptr);
                // Both strings are built with explicit lengths, since the list contains zero
                // octets that would end a C string.
                EXPECT_EQ(std::string(d.inlineQos, d.inlineQosLength),
                          std::string(qos.data(), qos.size()));
            } else {
                EXPECT_EQ(d.inlineQos, nullptr);
            }
            if (dc.id == 0x18) {
                EXPECT_EQ(d.offsetToLastSample, 3u);
                EXPECT_EQ(d.sampleCount, 4u);
                // The generator was given 8 octets, but the leading length word is not counted and
                // not handed out; sampleInfo points at the word after it.
                ASSERT_EQ(d.sampleInfoLength, 4);
                EXPECT_EQ(MIGRtpsByteOrder_read32(d.sampleInfo, le), 0x22222222u);
            } else {
                EXPECT_EQ(d.sampleCount, 1u);
                EXPECT_EQ(d.sampleInfo, nullptr);
            }
            // All three forms report exactly 14 octets, whereas the fragment stretch checked below
            // includes two octets of padding.
            EXPECT_EQ(std::string(d.payload, d.payloadLength), "payload-octets");
        }
        const auto frags = of(rs, 0x16);
        ASSERT_EQ(frags.size(), 1u);
        MIGSubmessageDataFrag f;
        ASSERT_EQ(MIGSubmessageDecoder_decodeDataFrag(&f, frags[0]->flags, frags[0]->octetsToInlineQos,
                                                      frags[0]->body.data(), length(frags[0])),
                  length(frags[0]));
        EXPECT_EQ(f.writerSn.low, sn.low);
        EXPECT_EQ(f.fragmentStartingNum, 1u);
        EXPECT_EQ(f.fragmentsInSubmessage, 2u);
        EXPECT_EQ(f.fragmentSize, 8u);
        // The size of the whole sample, not of what this submessage holds. Here 16 fragment octets
        // against a sample of 14 tell a reader that the last two are padding.
        EXPECT_EQ(f.sampleSize, 14u);
        ASSERT_NE(f.inlineQos, nullptr);
        EXPECT_EQ(f.inlineQosLength, qos.size());
        EXPECT_EQ(std::string(f.fragments, f.fragmentsLength), std::string("payload-octets\0\0", 16))
            << "both fragments, padded to 4";

        const auto srcs = of(rs, 0x0c);
        ASSERT_EQ(srcs.size(), 1u);
        MIGSubmessageInfoSource src;
        // The 20 octets are an IPv4 address (4), version and vendor id (2 each) and the GUID
        // prefix (12).
        ASSERT_EQ(MIGSubmessageDecoder_decodeInfoSource(&src, srcs[0]->body.data(),
                                                        length(srcs[0]), le),
                  20);
        EXPECT_EQ(src.ipv4Address, 0x7f000001u);
        EXPECT_EQ(src.version, 0x0203);
        EXPECT_EQ(src.vendorId, 0x0177);
        EXPECT_EQ(src.guidPrefix[2], 0x66u);

        const auto replies = of(rs, 0x0d);
        ASSERT_EQ(replies.size(), 1u);
        MIGSubmessageInfoReplyIp4 r;
        // Two pairs of a 4-octet address and a 4-octet port. The second pair is read only because
        // flag 0x02, given when the submessage was added, announces it.
        ASSERT_EQ(MIGSubmessageDecoder_decodeInfoReplyIp4(&r, replies[0]->body.data(),
                                                          length(replies[0]), replies[0]->flags),
                  16);
        EXPECT_EQ(r.unicastAddress, 0x7f000001u);
        EXPECT_EQ(r.unicastPort, 7410u);
        EXPECT_EQ(r.hasMulticast, 1);
        EXPECT_EQ(r.multicastAddress, 0xef000007u);
        EXPECT_EQ(r.multicastPort, 7411u);
    }
}

/* Every body the encoders write, cut at every length: below the fixed
 * fields (and inline QoS, sample information) it fails; from there on
 * only the payload shortens. Every result keeps the decoder's promises. */
TEST_F(SubmessageDecoderTest, EveryTruncationOfEveryEncodedBodyFailsWithoutReadingPastIt)
{
    MIGRtpsBitmap odd = {{0, 3}, 33, {0xF0000000u, 0x80000000u}};
    MIGRtpsFragmentBitmap frag = {{0, 5}, 1, {0x80000000u}};
    const REDASequenceNumber first = {0, 1}, last = {0, 9};
    TwoWriterAppAck content;
    MIGRtpsAppAck &ack = content.ack;
    TwoWriterInfos lists(3);
    MIGRtpsWriterInfoList &infos = lists.infos;
    Bytes qos(1);
    qos.u16(0x0070).u16(4).u32(1).u16(1).u16(0);
    const VEXA_Transport_Buffer qosBuffer = {qos.size(), qos.data()};
    char payload[] = "0123456789";
    MIGGeneratorSerializedData data = {1, 10, payload};
    const JIXNtpTime ts = {5, 6};
    MIGGeneratorSample s;
    ASSERT_TRUE(MIGGeneratorSample_set(&s, &last, nullptr, &first, 0, nullptr, &ts, nullptr,
                                       0x07, 0, 0, nullptr, &qosBuffer, nullptr, nullptr, nullptr,
                                       &data));
    Bytes info(1);
    info.u32(4).u32(0xABCDEF01u);
    const VEXA_Transport_Buffer infoBuffer = {info.size(), info.data()};
    MIGGeneratorSample batch;
    // Unlike the batch of the test before, this one has inline QoS and sample information
    // together, so the cuts fall into each of the variable parts.
    ASSERT_TRUE(MIGGeneratorSample_set(&batch, &last, nullptr, &first, 1, nullptr, &ts, nullptr,
                                       0x07, 0, 0, nullptr, &qosBuffer, nullptr, nullptr,
                                       &infoBuffer, &data));

    ASSERT_TRUE(begin(1));
    int size = 0;
    ASSERT_TRUE(MIGGenerator_addAck(generator, &size, 0, 0x107, &WRITER, &odd, 1, 1, worker));
    ASSERT_TRUE(MIGGenerator_addNackFrag(generator, 0, 0x107, &WRITER, &last, &frag, 2, worker));
    ASSERT_TRUE(MIGGenerator_addAppAck(generator, 0, 0x107, &WRITER, &ack, worker));
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &first, &last, nullptr,
                                          nullptr, 3, 1, worker));
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &first, &last, &first,
                                          &last, 3, 2, worker));
    ASSERT_TRUE(MIGGenerator_addHeartbeatFrag(generator, 0, &READER, 0x1c2, &last, 4, 5, worker));
    ASSERT_TRUE(MIGGenerator_addHeartbeatVirtual(generator, 0, &READER, 0x1c2, &infos, 6,
                                                 worker));
    ASSERT_TRUE(MIGGenerator_addGap(generator, &size, 0, &READER, 0x1c2, &first, &odd, worker));
    ASSERT_TRUE(MIGGenerator_addAppAckConf(generator, 0, &READER, 0x1c2, &ack, worker));
    ASSERT_TRUE(MIGGenerator_addData(generator, &size, &READER, 0x1c2, &s, 0, worker));
    ASSERT_TRUE(MIGGenerator_addDataSession(generator, &size, &READER, 0x1c2, &s, 0, worker));
    ASSERT_TRUE(MIGGenerator_addDataBatch(generator, &size, &READER, 0x1c2, &batch, 0, worker));
    int fragments = 0;
    ASSERT_TRUE(MIGGenerator_addDataFrag(generator, &size, &READER, 0x1c2, &s, 1, 1, 10,
                                         &fragments, 1, 0, worker));
    const std::vector<Received> rs = finish();

    /* The ids met; each must have been decoded and cut. */
    std::vector<int> met;
    for (const Received &r : rs) {
        SCOPED_TRACE(testing::Message() << "id " << static_cast<int>(r.id));
        // The uncut body is decoded first, as the yardstick for its cuts. Its tail is the payload
        // part at the end whose length is not announced by any field.
        const Decoded whole = decodeBody(r.id, r.flags, r.octetsToInlineQos, r.body.data(),
                                         length(&r));
        ASSERT_TRUE(whole.known);
        ASSERT_GE(whole.consumed, 0);
        met.push_back(r.id);
        // The shortest length that still decodes. For the DATA body it is 20: 8 octets of sequence
        // number and 12 of inline QoS. Cuts of 0 to 19 octets fail; from 20 on the payload is
        // merely shorter.
        const int32_t minimum = whole.consumed - whole.tail;
        // Runs up to and including the full length, so the uncut body passes through the same
        // checks as its cuts.
        for (int32_t n = 0; n <= length(&r); ++n) {
            /* An exact heap copy: a read past n is an over-read. */
            std::vector<char> cut(r.body.begin(), r.body.begin() + n);
            // An empty body is passed as a null pointer, so each decoder has to check the length
            // before it touches the data.
            const Decoded d = decodeBody(r.id, r.flags, r.octetsToInlineQos,
                                         n == 0 ? nullptr : cut.data(), n);
            ASSERT_TRUE(keepsPromises(d, cut.data(), n)) << n;
            if (n < minimum) {
                EXPECT_EQ(d.consumed, MIG_SUBMESSAGE_DECODE_SHORT) << n;
            } else {
                // With a payload tail, all n octets are consumed however short the payload
                // becomes. Without one, the result stays at the fixed size.
                EXPECT_EQ(d.consumed, whole.tail == 0 ? minimum : n) << n;
            }
        }
    }
    // Guards against passing for nothing: if the generator left out a form, the loop above would
    // simply not test it.
    const std::vector<int> expected = {0x06, 0x12, 0x1c, 0x09, 0x07, 0x19, 0x13, 0x1e,
                                       0x08, 0x1d, 0x15, 0x14, 0x18, 0x16};
    for (int id : expected) {
        EXPECT_NE(std::find(met.begin(), met.end(), id), met.end()) << "id " << id;
    }
}

/* Bodies laid out by hand as the wire layouts give them, and bodies whose
 * own counts or lengths announce more than they hold. */
TEST_F(SubmessageDecoderTest, HandMadeBodiesDecodeAsLaidOutAndLyingCountsFail)
{
    for (int le = 0; le <= 1; ++le) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        const uint8_t e = static_cast<uint8_t>(le);
        MIGSubmessageAckNack a;
        Bytes ack(le);
        // Twenty octets: base (8), bit count, one bitmap word and the count (4 each). Bits count
        // from the most significant one, so 0xA0000000 over 3 bits marks 10 and 12 but not 11.
        ack.sn(0, 10).u32(3).u32(0xA0000000u).u32(42);
        ASSERT_EQ(MIGSubmessageDecoder_decodeAckNack(&a, ack.data(), ack.size(), le), 20);
        EXPECT_EQ(a.readerSnState.base.low, 10u);
        EXPECT_EQ(a.readerSnState.numBits, 3);
        EXPECT_EQ(a.readerSnState.bits[0], 0xA0000000u);
        EXPECT_EQ(a.count, 42);

        Bytes hb(le);
        hb.sn(0, 1).sn(0, 2).u32(7).u32(0xEEEEEEEEu); /* a later field the reader ignores */
        MIGSubmessageHeartbeat h;
        EXPECT_EQ(MIGSubmessageDecoder_decodeHeartbeat(&h, hb.data(), hb.size(), le, 0), 20)
            << "appended octets are left unconsumed";

        struct Malformed {
            const char *what;
            uint8_t id;
            uint8_t flags;
            int32_t octetsToInlineQos;
            Bytes body;
        };
        std::vector<Malformed> cases;
        // 36 octets are the nine words that 257 bits need, so the body is long enough and only the
        // limit of 256 bits can refuse it. The set of 300 bits below likewise has its ten words.
        cases.push_back({"257-bit set", 0x06, e, 0, Bytes(le).sn(0, 1).u32(257).zeros(36).u32(1)});
        // Taken as signed the count is negative and slips past a plain upper limit; with the top
        // bit lost it would look like a valid 32.
        cases.push_back({"bit count with the top bit", 0x08, e, 0,
                         Bytes(le).sn(0, 1).sn(0, 1).u32(0x80000020u).zeros(8)});
        cases.push_back({"fragment set of 300 bits", 0x12, e, 0,
                         Bytes(le).sn(0, 1).u32(1).u32(300).zeros(40)});
        cases.push_back({"inline QoS offset past the body", 0x15, e, 100,
                         Bytes(le).sn(0, 1).raw("data")});
        // The one parameter ends exactly at the end of the body, so a walk that looks for the next
        // header would read past it.
        cases.push_back({"inline QoS without its sentinel", 0x15, static_cast<uint8_t>(e | 0x02), 8,
                         Bytes(le).sn(0, 1).u16(0x70).u16(4).u32(0)});
        // The 20 octets of fixed fields are complete, and the parameter header at offset 20
        // announces 200 octets where none are left.
        cases.push_back({"parameter longer than the body", 0x16, static_cast<uint8_t>(e | 0x02), 20,
                         Bytes(le).sn(0, 1).u32(1).u16(1).u16(4).u32(4).u16(0x70).u16(200)});
        // The length word lies behind 24 octets of fixed fields. Added in 32 bits, 28 + 0xFFFFFFF0
        // wraps to 12, which looks like a position inside the body; the comparison must be made
        // against the octets that remain.
        cases.push_back({"sample information past the body", 0x18, e, 24,
                         Bytes(le).sn(0, 1).sn(0, 1).u32(0).u32(1).u32(0xFFFFFFF0u).zeros(8)});
        cases.push_back({"APP_ACK of 2^32 - 1 writers", 0x1c, e, 0,
                         Bytes(le).u32(0xFFFFFFFFu).zeros(24)});
        cases.push_back({"APP_ACK part past the body", 0x1c, e, 0,
                         Bytes(le).u32(1).guid(1, 2, 3, 4).u16(1).u16(400).zeros(24)});
        // The part is 24 octets: one interval of 20 and the cycle. The 64 response octets do exist
        // in the body, but outside the part, so checking against the body's end alone would accept
        // them.
        cases.push_back({"APP_ACK response past its part", 0x1c, e, 0,
                         Bytes(le).u32(1).guid(1, 2, 3, 4).u16(1).u16(24).sn(0, 1).sn(0, 2)
                             .u8(0).u8(0).u16(64).u32(9).zeros(64)});
        // The part length of 20 covers the interval alone. The four octets that follow would do as
        // a cycle but lie beyond the part.
        cases.push_back({"APP_ACK part without its cycle", 0x1c, e, 0,
                         Bytes(le).u32(1).guid(1, 2, 3, 4).u16(1).u16(20).sn(0, 1).sn(0, 2)
                             .u8(0).u8(1).u16(0).u32(9)});
        // At 20 octets an entry, 2^31 entries come to a multiple of 2^32, so a product kept in 32
        // bits would be 0 and seem to fit.
        cases.push_back({"APP_ACK_CONF of 2^31 writers", 0x1d, e, 0,
                         Bytes(le).u32(0x80000000u).zeros(40)});
        cases.push_back({"virtual heartbeat of 2^32 - 1 writers", 0x1e,
                         static_cast<uint8_t>(e | MIG_RTPS_HBV_FLAG_SEVERAL_WRITERS), 0,
                         Bytes(le).guid(1, 2, 3, 4).u32(0xFFFFFFFFu).be32(0x102).u32(0).u32(1)});
        cases.push_back({"virtual heartbeat entries past the body", 0x1e,
                         static_cast<uint8_t>(e | MIG_RTPS_HBV_FLAG_PER_VIRTUAL_GUID), 0,
                         Bytes(le).u32(0x08000000u).zeros(48).u32(1)});
        cases.push_back({"INFO_REPLY of 2^32 - 1 locators", 0x0f, e, 0,
                         Bytes(le).u32(0xFFFFFFFFu).zeros(48)});
        // The unicast list is complete with 28 octets; flag 0x02 then promises a second list, of
        // which not even the count is there.
        cases.push_back({"INFO_REPLY multicast list missing", 0x0f, static_cast<uint8_t>(e | 0x02), 0,
                         Bytes(le).u32(1).u32(1).u32(7400).zeros(16)});
        cases.push_back({"INFO_REPLY_IP4 multicast part missing", 0x0d,
                         static_cast<uint8_t>(e | 0x02), 0, Bytes(le).u32(0x7f000001).u32(7400)});
        for (Malformed &m : cases) {
            std::vector<char> exact(m.body.v.begin(), m.body.v.end());
            const Decoded d = decodeBody(m.id, m.flags, m.octetsToInlineQos, exact.data(),
                                         static_cast<int32_t>(exact.size()));
            // Shows that the id was recognised, so the failure below comes from the body and not
            // from an id without a decoder.
            EXPECT_TRUE(d.known) << m.what;
            EXPECT_EQ(d.consumed, MIG_SUBMESSAGE_DECODE_SHORT) << m.what;
        }

        /* INFO_REPLY as peers send it: the first locator of each list. */
        Bytes reply(le);
        // A locator is 24 octets: kind, port and a 16-octet address. The reply has two of them,
        // then a multicast list of one. The decoder reports how many there are but points only at
        // the first of each list.
        reply.u32(2).u32(1).u32(7400).zeros(12).u8(127).u8(0).u8(0).u8(1);
        reply.u32(1).u32(7401).zeros(16);
        reply.u32(1).u32(1).u32(7402).zeros(12).u8(239).u8(1).u8(1).u8(1);
        MIGSubmessageInfoReply ir;
        ASSERT_EQ(MIGSubmessageDecoder_decodeInfoReply(&ir, reply.data(), reply.size(),
                                                       static_cast<uint8_t>(e | 0x02)),
                  reply.size());
        EXPECT_EQ(ir.unicastCount, 2u);
        EXPECT_EQ(ir.multicastCount, 1u);
        uint32_t kind = 0, port = 0;
        uint8_t address[16];
        MIGSubmessageDecoder_readLocator(ir.unicastFirst, le, &kind, &port, address);
        EXPECT_EQ(kind, 1u);
        EXPECT_EQ(port, 7400u);
        EXPECT_EQ(address[12], 127);
        MIGSubmessageDecoder_readLocator(ir.multicastFirst, le, &kind, &port, address);
        EXPECT_EQ(port, 7402u);
        EXPECT_EQ(address[12], 239);
    }
}

/* An APP_ACK interval whose flags octet says it has no response carries no
 * response octets, whatever its length field holds: the decoder takes the
 * body the view reads, interval for interval, and still refuses a part
 * that lacks the octets an interval with a response announces. */
TEST(SubmessageDecoderAppAck, AnIntervalWithoutResponseTakesNoResponseOctets)
{
    for (int le = 0; le <= 1; ++le) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        /* Two intervals: 1-4 flagged without response but a length field of
         * 64, then 6-6 with the 5-octet response "reply" (padded to 8). */
        Bytes body(le);
        // The part length adds up the first interval (20, no response), the second (20 and the
        // padded 8) and the cycle (4), 52 in all. The whole body is 4 + 16 + 4 + 52 = 76 octets.
        body.u32(1).guid(7, 7, 7, 1).u16(2).u16(20 + 28 + 4);
        body.sn(0, 1).sn(0, 4).u8(0).u8(1).u16(64);
        body.sn(0, 6).sn(0, 6).u8(0).u8(0).u16(5).raw("reply").zeros(3);
        body.u32(11);
        std::vector<char> exact(body.v.begin(), body.v.end());
        const int32_t size = static_cast<int32_t>(exact.size());
        MIGSubmessageAppAck d;
        ASSERT_EQ(MIGSubmessageDecoder_decodeAppAck(&d, exact.data(), size, le), size);
        EXPECT_EQ(d.virtualWriterCount, 1u);

        MIGRtpsAppAck view;
        char *cursor = exact.data();
        // The view expects a flags octet; le serves as one because the byte order is its bit 0.
        ASSERT_TRUE(MIGRtpsAppAck_setFromBuffer(&view, &cursor, size, static_cast<uint8_t>(le)));
        MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&view);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->ackCycle, 11u);
        REDASequenceNumberInterval *iv = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
        ASSERT_NE(iv, nullptr);
        EXPECT_EQ(iv->last.low, 4u);
        EXPECT_EQ(iv->userDataValid, 0);
        // The position is kept in e, so the first interval has to be fetched before the next.
        // Arriving at 6 shows that the view did not skip 64 octets for the first interval.
        iv = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e);
        ASSERT_NE(iv, nullptr);
        EXPECT_EQ(iv->first.low, 6u);
        ASSERT_EQ(iv->userData.length, 5);
        EXPECT_EQ(std::string(iv->userData.pointer, 5), "reply");

        /* With the first interval's response flag clear, its 64 octets
         * would run past the part. */
        exact[4 + 16 + 4 + 17] = 0;
        EXPECT_EQ(MIGSubmessageDecoder_decodeAppAck(&d, exact.data(), size, le),
                  MIG_SUBMESSAGE_DECODE_SHORT);
    }
}

/* Both INFO_REPLY forms in both byte orders: a whole body decodes to its
 * locators (octets appended after the lists are left unconsumed), and at
 * every shorter length, each an exact heap copy, the decoder fails and
 * reports what the list that ran short needs. The generator writes only
 * the IPv4 reply form, so these bodies are laid out by hand. */
TEST(SubmessageDecoderInfoReply, EveryCutOfEitherFormFailsAndSaysWhatItsListNeeds)
{
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    const uint8_t group[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09};
    for (int le = 0; le <= 1; ++le) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        const uint8_t e = static_cast<uint8_t>(le);
        /* A 128-bit number in the body's order: reversed when little. */
        auto address = [le](Bytes &b, const uint8_t a[16]) -> Bytes & {
            for (int i = 0; i < 16; ++i) b.u8(a[le ? 15 - i : i]);
            return b;
        };
        // A locator's address is a plain octet array and is written in the same order in both
        // passes; only kind and port follow the byte order.
        auto locator = [](Bytes &b, uint32_t kind, uint32_t port, const uint8_t a[16]) -> Bytes & {
            b.u32(kind).u32(port);
            for (int i = 0; i < 16; ++i) b.u8(a[i]);
            return b;
        };

        // One reply layout with its expected results. A port of 0 stands for a list without
        // locators and a size of 0 for a list that the flags do not announce.
        struct Form {
            const char *what;
            int own; /* this implementation's own form */
            uint8_t flags;
            Bytes body;
            int32_t unicastSize, multicastSize; /* what each whole list needs */
            uint32_t unicastPort, multicastPort;
        };
        std::vector<Form> forms;
        {
            Bytes b(le);
            // The calls nest, so the inner locator is written first. The list needs 4 + 2 * 24 =
            // 52 octets.
            locator(locator(b.u32(2), 2, 7400, v6), 1, 7401, group);
            forms.push_back({"two unicast locators", 0, e, b, 52, 0, 7400, 0});
        }
        {
            Bytes b(le);
            locator(b.u32(1), 2, 7410, v6);
            locator(b.u32(1), 2, 7411, group);
            forms.push_back({"unicast and multicast lists", 0, static_cast<uint8_t>(e | 0x02), b,
                             28, 28, 7410, 7411});
        }
        {
            Bytes b(le);
            // An empty list still needs the 4 octets of its count, and the multicast list begins
            // right after them.
            locator(b.u32(0).u32(1), 2, 7421, group);
            forms.push_back({"empty unicast list, one multicast", 0,
                             static_cast<uint8_t>(e | 0x02), b, 4, 28, 0, 7421});
        }
        {
            Bytes b(le);
            // Address (16), port (4) and 12 further octets make 32.
            address(b, v6).u32(7430).zeros(12);
            forms.push_back({"own form", 1, e, b, 32, 0, 7430, 0});
        }
        {
            Bytes b(le);
            // Both addresses and ports come first and the 24 remaining octets last, 64 in all, of
            // which each of the two halves is reported as 32.
            address(address(b, v6).u32(7440), group).u32(7441).zeros(24);
            forms.push_back({"own form with multicast", 1, static_cast<uint8_t>(e | 0x02), b, 32,
                             32, 7440, 7441});
        }

        for (Form &f : forms) {
            SCOPED_TRACE(f.what);
            const int32_t full = f.body.size();
            // Checks the table itself: the cut loop below derives its expected values from these
            // sizes.
            ASSERT_EQ(full, f.unicastSize + f.multicastSize);
            /* The whole body with four octets appended. */
            std::vector<char> longer(f.body.v.begin(), f.body.v.end());
            // Non-zero filler, so that octets wrongly taken from behind the lists would be
            // noticed.
            longer.insert(longer.end(), 4, '\x55');
            const int32_t longerLength = static_cast<int32_t>(longer.size());
            if (f.own) {
                MIGSubmessageInfoReplyAddresses r;
                ASSERT_EQ(MIGSubmessageDecoder_decodeInfoReplyAddresses(&r, longer.data(),
                                                                        longerLength, f.flags),
                          full);
                EXPECT_EQ(std::memcmp(r.unicastAddress, v6, 16), 0);
                EXPECT_EQ(r.unicastPort, f.unicastPort);
                EXPECT_EQ(r.hasMulticast, f.multicastSize != 0);
                // Without multicast the decoder has to fill in zeros for address and port, because
                // r starts out uninitialised.
                const uint8_t none[16] = {};
                EXPECT_EQ(std::memcmp(r.multicastAddress, f.multicastSize ? group : none, 16), 0);
                EXPECT_EQ(r.multicastPort, f.multicastPort);
            } else {
                MIGSubmessageInfoReply r;
                ASSERT_EQ(MIGSubmessageDecoder_decodeInfoReply(&r, longer.data(), longerLength,
                                                               f.flags),
                          full);
                EXPECT_EQ(r.unicastSize, f.unicastSize);
                EXPECT_EQ(r.multicastSize, f.multicastSize);
                uint32_t kind = 0, port = 0;
                uint8_t a[16];
                if (f.unicastPort != 0) {
                    ASSERT_NE(r.unicastFirst, nullptr);
                    MIGSubmessageDecoder_readLocator(r.unicastFirst, le, &kind, &port, a);
                    EXPECT_EQ(kind, 2u);
                    EXPECT_EQ(port, f.unicastPort);
                    EXPECT_EQ(std::memcmp(a, v6, 16), 0);
                } else {
                    EXPECT_EQ(r.unicastFirst, nullptr);
                }
                if (f.multicastPort != 0) {
                    ASSERT_NE(r.multicastFirst, nullptr);
                    MIGSubmessageDecoder_readLocator(r.multicastFirst, le, &kind, &port, a);
                    EXPECT_EQ(port, f.multicastPort);
                    EXPECT_EQ(std::memcmp(a, group, 16), 0);
                } else {
                    EXPECT_EQ(r.multicastFirst, nullptr);
                }
            }

            for (int32_t n = 0; n < full; ++n) {
                std::vector<char> cut(f.body.v.begin(), f.body.v.begin() + n);
                const char *body = n == 0 ? nullptr : cut.data();
                int32_t unicastSize = 0, multicastSize = 0;
                int32_t result = 0;
                if (f.own) {
                    MIGSubmessageInfoReplyAddresses r;
                    // r is not initialised here, so the sizes read after a failed decode are
                    // meaningful only because the decoder sets them even when it fails.
                    result = MIGSubmessageDecoder_decodeInfoReplyAddresses(&r, body, n, f.flags);
                    unicastSize = r.unicastSize;
                    multicastSize = r.multicastSize;
                } else {
                    MIGSubmessageInfoReply r;
                    result = MIGSubmessageDecoder_decodeInfoReply(&r, body, n, f.flags);
                    unicastSize = r.unicastSize;
                    multicastSize = r.multicastSize;
                }
                EXPECT_EQ(result, MIG_SUBMESSAGE_DECODE_SHORT) << n;
                // This form has no counts, so its needs follow from the flags alone and are known
                // even for an empty body.
                if (f.own) {
                    EXPECT_EQ(unicastSize, 32) << n;
                    EXPECT_EQ(multicastSize, f.multicastSize) << n;
                    continue;
                }
                /* A count that is itself cut needs its 4 octets. */
                EXPECT_EQ(unicastSize, n < 4 ? 4 : f.unicastSize) << n;
                const int32_t afterUnicast = n - f.unicastSize;
                // The multicast need is known only once the unicast list is whole. With a unicast
                // list of 28 octets, a cut at 27 reports 0, cuts at 28 to 31 report 4 for the
                // count, and from 32 on the full 28.
                const int32_t expected =
                    afterUnicast < 0 ? 0 : afterUnicast < 4 ? 4 : f.multicastSize;
                EXPECT_EQ(multicastSize, expected) << n;
            }
        }

        /* A count whose list could not fit any body saturates. */
        Bytes huge(le);
        // The list would need 4 + 24 * (2^32 - 1) octets, far beyond a signed 32-bit size. The
        // decoder reports the largest such value instead of a wrapped one that could look
        // reachable.
        huge.u32(0xFFFFFFFFu).zeros(24);
        MIGSubmessageInfoReply r;
        EXPECT_EQ(MIGSubmessageDecoder_decodeInfoReply(&r, huge.data(), huge.size(), e),
                  MIG_SUBMESSAGE_DECODE_SHORT);
        EXPECT_EQ(r.unicastSize, INT32_MAX);
        EXPECT_EQ(r.unicastFirst, nullptr);
    }
}

TEST(RtpsByteOrder, ReadsEachOrderAndNetworkOrderWhateverTheFlag)
{
    // Eight different octets, so that each possible order gives a different number.
    const uint8_t octets[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(MIGRtpsByteOrder_read32(octets, 1), 0x04030201u);
    EXPECT_EQ(MIGRtpsByteOrder_read32(octets, 0), 0x01020304u);
    EXPECT_EQ(MIGRtpsByteOrder_read16(octets, 1), 0x0201u);
    EXPECT_EQ(MIGRtpsByteOrder_read16(octets, 0), 0x0102u);
    // The network-order readers take no flag at all, which is what GUIDs need inside a
    // little-endian submessage.
    EXPECT_EQ(MIGRtpsByteOrder_readBE32(octets), 0x01020304u);
    EXPECT_EQ(MIGRtpsByteOrder_readBE16(octets + 2), 0x0304u);
    // A sequence number is two 32-bit words, high before low, and each is swapped by itself.
    // Swapping all 8 octets as one number would exchange the halves.
    const REDASequenceNumber little = MIGRtpsByteOrder_readSn(octets, 1);
    EXPECT_EQ(little.high, 0x04030201);
    EXPECT_EQ(little.low, 0x08070605u);
    // Only bit 0 decides: 0x03 is little-endian and 0x02 is not, whatever other flags are set.
    EXPECT_EQ(MIGRtpsByteOrder_isLittleEndian(0x03), 1);
    EXPECT_EQ(MIGRtpsByteOrder_isLittleEndian(0x02), 0);
    // Holds on a host of either order, since exactly one of the two wire orders is the host's own.
    EXPECT_NE(MIGRtpsByteOrder_needsSwap(1), MIGRtpsByteOrder_needsSwap(0));

    /* Writing lays the octets out as reading expects them. */
    uint8_t written[12] = {};
    // The same number is written in both orders side by side, so the expected octets show the
    // reversal directly; the third word is written in network order without a flag.
    MIGRtpsByteOrder_write32(written, 0x01020304u, 1);
    MIGRtpsByteOrder_write32(written + 4, 0x01020304u, 0);
    MIGRtpsByteOrder_writeBE32(written + 8, 0x0a0b0c0du);
    const uint8_t expected[12] = {0x04, 0x03, 0x02, 0x01, 0x01, 0x02,
                                  0x03, 0x04, 0x0a, 0x0b, 0x0c, 0x0d};
    EXPECT_EQ(std::memcmp(written, expected, 12), 0);
}

}  // namespace
