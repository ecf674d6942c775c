/* The message generator through the real netio sender into a capturing
 * transport (GeneratorFixture.h): the headers, the submessages and their
 * forms, the message limits, the info state, and the allocations. */
#include "GeneratorFixture.h"

#include <gtest/gtest.h>

namespace {

/* The plain and the extended header carry the version, the vendor and the
 * prefix octet by octet in network order, whatever order the message's
 * numbers take. */
TEST_F(GeneratorTest, BothHeadersCarryThePrefixInNetworkOrderInEitherMessageOrder)
{
    build(65507, 16);
    const uint8_t prefix[12] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};
    for (int le = 0; le <= 1; ++le) {
        for (const char *magic : {"RTPS", "RTPX"}) {
            SCOPED_TRACE(testing::Message() << magic << (le ? " little-endian" : " big-endian"));
            ASSERT_TRUE(begin(le ? -1 : 0));
            ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, WRITER.objectId, &SN1,
                                                  &SN9, nullptr, nullptr, 7, 1, worker));
            ASSERT_TRUE(magic[3] == 'S' ? MIGGenerator_finishMessage(generator, worker)
                                        : MIGGenerator_finishExtMessage(generator, worker));
            Bytes x(le);
            x.raw(magic).u8(2).u8(1).u8(0x01).u8(0x77);
            for (uint8_t o : prefix) x.u8(o);
            const std::vector<std::string> d = sent();
            ASSERT_EQ(d.size(), 1u);
            ASSERT_GE(d[0].size(), 20u);
            EXPECT_EQ(rtpsHex(d[0].data(), 20), rtpsHex(x.v.data(), x.v.size()));
            clearSent();
        }
    }
}

/* The per-worker message timing: registered and with the instrumentation
 * bit on, beginning and finishing a message stamp the worker's record; a
 * record prints as its two times; with the bit off nothing is stamped;
 * withdrawn, a message with the bit on is still sent. */
TEST_F(GeneratorTest, MessageTimingIsStampedOnlyWhileRegisteredAndOn)
{
    build(65507, 16);
    auto message = [this] {
        ASSERT_TRUE(begin());
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, WRITER.objectId, &SN1,
                                              &SN9, nullptr, nullptr, 7, 1, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    };
    ASSERT_EQ(MIG_GENERATOR_STAT_PER_WORKER, nullptr);
    ASSERT_TRUE(MIGGeneratorWorkerStat_init(factory));
    auto *stat = static_cast<MIGGeneratorWorkerStat *>(
        REDAWorker_assertObject(worker, MIG_GENERATOR_STAT_PER_WORKER));
    ASSERT_NE(stat, nullptr);

    message(); /* the bit is off */
    EXPECT_EQ(stat->begin.sec | stat->begin.frac, 0u);
    EXPECT_EQ(stat->finish.sec | stat->finish.frac, 0u);

    MIGLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION | 0x100);
    message();
    EXPECT_NE(stat->begin.sec | stat->begin.frac, 0u);
    EXPECT_NE(stat->finish.sec | stat->finish.frac, 0u);
    const MIGGeneratorWorkerStat known = {{0x5e, 0xabcdef}, {0x5f, 1}};
    EXPECT_EQ(printedTiming(MIGGeneratorWorkerStat_toString, known),
              "{0000005e,00ABCDEF}->{0000005f,00000001}\n");

    MIGGeneratorWorkerStat_finalize(factory, worker);
    EXPECT_EQ(MIG_GENERATOR_STAT_PER_WORKER, nullptr);
    message();
    MIGLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION);
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(GeneratorTest, ControlSubmessagesMatchHandMadeBytesInBothOrders)
{
    build(65507, 16);
    MIGRtpsBitmap empty = {{0, 5}, 0, {}};
    MIGRtpsBitmap full = {{0, 5}, 256, {}};
    for (uint32_t &w : full.bits) w = 0x80000001u;
    MIGRtpsBitmap gap = {{0, 3}, 33, {0xF0000000u, 0x80000000u}};
    MIGRtpsFragmentBitmap frag = {{0, 5}, 1, {0x80000000u}};
    const JIXNtpTime ts = {100, 0x80000000u};
    for (int le = 0; le <= 1; ++le) {
        ASSERT_TRUE(begin(le ? -1 : 0));
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0x02, &READER, WRITER.objectId, &SN1,
                                              &SN9, nullptr, nullptr, 7, 1, worker));
        const REDASequenceNumber v1 = {0, 2}, v2 = {0, 3};
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, WRITER.objectId, &SN1,
                                              &SN9, &v1, &v2, 8, 2, worker));
        int size = 0;
        ASSERT_TRUE(MIGGenerator_addAck(generator, &size, 0x02, 0x00000107, &WRITER, &empty,
                                        1, 1, worker));
        EXPECT_EQ(size, 28);
        ASSERT_TRUE(MIGGenerator_addAck(generator, &size, 0, 0x00000107, &WRITER, &full, 2,
                                        1, worker));
        EXPECT_EQ(size, 60);
        ASSERT_TRUE(MIGGenerator_addGap(generator, &size, 0, &READER, WRITER.objectId, &SN1,
                                        &gap, worker));
        EXPECT_EQ(size, 40);
        ASSERT_TRUE(MIGGenerator_addNackFrag(generator, 0, 0x00000107, &WRITER, &SN9, &frag, 3,
                                             worker));
        EXPECT_FALSE(MIGGenerator_addHeartbeat(generator, 0, &READER, WRITER.objectId, &SN1,
                                               &SN9, nullptr, nullptr, 7, 4, worker))
            << "kind 4 writes nothing";
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));

        const uint8_t e = static_cast<uint8_t>(le);
        Bytes x(le);
        x.raw("RTPS").u8(2).u8(1).u8(0x01).u8(0x77).be32(PREFIX[0]).be32(PREFIX[1]).be32(PREFIX[2]);
        x.u8(0x07).u8(0x02 | e).u16(28).be32(0x1c7).be32(0x1c2).sn(0, 1).sn(0, 9).u32(7);
        x.u8(0x19).u8(e).u16(44).be32(0x1c7).be32(0x1c2).sn(0, 1).sn(0, 9).sn(0, 2).sn(0, 3).u32(8);
        /* The ACKNACK goes to another participant: INFO_DST first. */
        x.u8(0x0e).u8(e).u16(12).be32(0x11).be32(0x22).be32(0x33);
        x.u8(0x06).u8(0x02 | e).u16(24).be32(0x107).be32(0x1c2).sn(0, 5).u32(0).u32(1);
        x.u8(0x06).u8(e).u16(56).be32(0x107).be32(0x1c2).sn(0, 5).u32(256);
        for (int i = 0; i < 8; ++i) x.u32(0x80000001u);
        x.u32(2);
        /* The GAP is for all readers again: INFO_DST with a zero prefix. */
        x.u8(0x0e).u8(e).u16(12).be32(0).be32(0).be32(0);
        x.u8(0x08).u8(e).u16(36).be32(0x1c7).be32(0x1c2).sn(0, 1).sn(0, 3).u32(33);
        x.u32(0xF0000000u).u32(0x80000000u);
        x.u8(0x0e).u8(e).u16(12).be32(0x11).be32(0x22).be32(0x33);
        x.u8(0x12).u8(e).u16(32).be32(0x107).be32(0x1c2).sn(0, 9).u32(5).u32(1);
        x.u32(0x80000000u).u32(3);
        const std::vector<std::string> d = sent();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(rtpsHex(d[0].data(), d[0].size()), rtpsHex(x.v.data(), x.v.size())) << le;
        clearSent();
    }
    /* INFO_TS alone is written only on change, with I it is 4 octets. */
    ASSERT_TRUE(begin());
    MIGGeneratorSample sample;
    MIGGeneratorSerializedData data = {1, 4, const_cast<char *>("abcd")};
    MIGGeneratorSample_set(&sample, &SN1, nullptr, nullptr, 0, nullptr, &ts, nullptr, 0x05, 0,
                           0, nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    int size = 0;
    ASSERT_TRUE(MIGGenerator_addData(generator, &size, &READER, 0x1c2, &sample, 0, worker));
    EXPECT_EQ(size, 28);
    ASSERT_TRUE(MIGGenerator_addData(generator, &size, &READER, 0x1c2, &sample, 0, worker));
    MIGGeneratorSample noTime;
    MIGGeneratorSample_set(&noTime, &SN9, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           0x05, 0x1234, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    ASSERT_TRUE(MIGGenerator_addData(generator, &size, &READER, 0x1c2, &noTime, 0, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    Bytes x(1);
    x.raw("RTPS").u8(2).u8(1).u8(0x01).u8(0x77).be32(PREFIX[0]).be32(PREFIX[1]).be32(PREFIX[2]);
    x.u8(0x09).u8(0x01).u16(8).u32(100).u32(0x80000000u);
    Bytes data1(1);
    data1.u8(0x15).u8(0x05).u16(24).be32(0).be32(0x1c2).u16(16).be32(0x1c7).be32(0x1c2);
    x.u8(0x15).u8(0x05).u16(24).u8(0).u8(0).u16(16).be32(0x1c7).be32(0x1c2).sn(0, 1).raw("abcd");
    x.u8(0x15).u8(0x05).u16(24).u8(0).u8(0).u16(16).be32(0x1c7).be32(0x1c2).sn(0, 1).raw("abcd");
    x.u8(0x09).u8(0x03).u16(0);
    x.u8(0x15).u8(0x05).u16(24).u8(0x12).u8(0x34).u16(16).be32(0x1c7).be32(0x1c2).sn(0, 9).raw("abcd");
    const std::vector<std::string> d = sent();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(rtpsHex(d[0].data(), d[0].size()), rtpsHex(x.v.data(), x.v.size()));
}

TEST_F(GeneratorTest, DataFormsFollowTheSampleOrder)
{
    build(65507, 32);
    char payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MIGGeneratorSerializedData data = {1, 8, payload};
    VEXA_Transport_Buffer qos = {8, const_cast<char *>("\x00\x70\x00\x00\x01\x00\x00\x00")};
    VEXA_Transport_Buffer info = {4, const_cast<char *>("INFO")};
    const REDASequenceNumber vsn = {0, 40};
    for (int le = 0; le <= 1; ++le) clearSent();
    for (int le = 0; le <= 1; ++le) {
        MIGGeneratorSample s;
        MIGGeneratorSample_set(&s, &SN9, nullptr, &vsn, 3, nullptr, nullptr, nullptr,
                               static_cast<uint8_t>(0x06 | le), 0x0102, 0, nullptr, &qos,
                               nullptr, nullptr, &info, &data);
        s.batchSampleCount = 4;
        ASSERT_TRUE(begin()); /* the message is little-endian; the sample sets its own */
        ASSERT_TRUE(MIGGenerator_addDataSession(generator, nullptr, &READER, 0x1c2, &s, 0,
                                                worker));
        ASSERT_TRUE(MIGGenerator_addDataBatch(generator, nullptr, &READER, 0x1c2, &s, 0,
                                              worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        Bytes x(le);
        x.raw("RTPS").u8(2).u8(1).u8(0x01).u8(0x77).be32(PREFIX[0]).be32(PREFIX[1]).be32(PREFIX[2]);
        x.u8(0x14).u8(0x06 | le).u16(32 - 4 + 8 + 8).u8(0x01).u8(0x02).u16(24);
        x.be32(0x1c7).be32(0x1c2).sn(0, 9).sn(0, 40);
        x.v.insert(x.v.end(), qos.pointer, qos.pointer + 8);
        x.v.insert(x.v.end(), payload, payload + 8);
        x.u8(0x18).u8(0x06 | le).u16(40 - 4 + 8 + 4 + 8).u16(0x0102).u16(32);
        x.be32(0x1c7).be32(0x1c2).sn(0, 9).sn(0, 40).u32(3).u32(4);
        x.v.insert(x.v.end(), qos.pointer, qos.pointer + 8);
        x.raw("INFO");
        x.v.insert(x.v.end(), payload, payload + 8);
        /* The INFO_TS invalidation is written in the message's order. */
        Bytes ts(1);
        ts.u8(0x09).u8(0x03).u16(0);
        (void)ts;
        const std::vector<std::string> d = sent();
        ASSERT_EQ(d.size(), 1u) << le;
        EXPECT_EQ(rtpsHex(d[0].data(), d[0].size()), rtpsHex(x.v.data(), x.v.size())) << le;
        clearSent();
    }
}

TEST_F(GeneratorTest, DataFragFillsTheRoomAndContinues)
{
    /* 60000 octets of room for fragment data after a 36-octet header: the
     * transport's message size is 20 + 36 + 60000. */
    build(20 + 36 + 60000, 64);
    std::vector<char> sample(100000);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<char>(i * 7);
    MIGGeneratorSerializedData data = {1, 100000, sample.data()};
    MIGGeneratorSample s;
    MIGGeneratorSample_set(&s, &SN1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05, 0,
                           0, nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    ASSERT_TRUE(begin());
    int fragments = 0;
    int size = 0;
    ASSERT_TRUE(MIGGenerator_addDataFrag(generator, &size, &READER, 0x1c2, &s, 98, 1, 1024,
                                         &fragments, 0, 0, worker));
    EXPECT_EQ(fragments, 58);
    EXPECT_EQ(size, 36 + 58 * 1024);
    EXPECT_EQ(sent().size(), 1u) << "a full message is flushed at once";
    int first = 59;
    int rounds = 0;
    while (first <= 98 && rounds++ < 10) {
        ASSERT_TRUE(MIGGenerator_addDataFrag(generator, &size, &READER, 0x1c2, &s, 98 - first + 1,
                                             first, 1024, &fragments, 0, 0, worker));
        first += fragments;
    }
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    const std::vector<std::string> d = sent();
    ASSERT_EQ(d.size(), 2u);
    /* The last fragment holds 100000 - 97 x 1024 = 672 octets: no padding,
     * and nothing past the sample. */
    std::string whole;
    for (const std::string &m : d) {
        const auto *u = reinterpret_cast<const uint8_t *>(m.data() + 20);
        EXPECT_EQ(u[0], 0x16);
        EXPECT_EQ(u[1], 0x01) << "D cleared, no key";
        const uint32_t start = u[24] | (u[25] << 8) | (u[26] << 16) | (u[27] << 24);
        const int count = u[28] | (u[29] << 8);
        EXPECT_EQ(u[30] | (u[31] << 8), 1024);
        EXPECT_EQ(start, whole.empty() ? 1u : 59u);
        whole += m.substr(20 + 36, m.size() - 56);
        EXPECT_EQ(count, whole.empty() ? 0 : start == 1 ? 58 : 40);
    }
    EXPECT_EQ(whole, std::string(sample.begin(), sample.end()));

    /* A sample of 1030 octets in fragments of 1024: the second fragment is 6
     * octets, padded with 2 zero octets (never octets of the data). */
    std::vector<char> odd(1030, 'x');
    MIGGeneratorSerializedData oddData = {1, 1030, odd.data()};
    MIGGeneratorSample o;
    MIGGeneratorSample_set(&o, &SN9, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x07, 0, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, &oddData);
    clearSent();
    ASSERT_TRUE(begin());
    ASSERT_TRUE(MIGGenerator_addDataFrag(generator, &size, &READER, 0x1c2, &o, 1, 2, 1024,
                                         &fragments, 0, 0, worker));
    EXPECT_EQ(size, 36 + 8);
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    const std::vector<std::string> last = sent();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(rtpsHex(last[0].data() + last[0].size() - 8, 8), "787878787878" "0000");
    EXPECT_EQ(static_cast<uint8_t>(last[0][21]), 0x01) << "Q cleared after fragment 1";
}

/* A fragment size that is not a multiple of 4 pads the fragment data of
 * each DATA_FRAG: the padding counts against the message's room as well,
 * so no datagram grows past the transport's message size, and the
 * fragments still rebuild the sample. A PAD first leaves the room asked
 * for fragment data in the first message (which goes out alone when not
 * even one padded fragment fits). */
TEST_F(GeneratorTest, DataFragPaddingStaysWithinTheMessageSize)
{
    constexpr int32_t kLimit = 20 + 36 + 4096;
    build(kLimit, 64);
    MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, "test");
    ASSERT_NE(c, nullptr);
    struct Case {
        int fragmentSize;
        int sampleSize;
        int room; /* octets for fragment data in the first message */
    };
    const Case cases[] = {
        {1001, 5000, 2002}, /* two whole fragments fill the room exactly */
        {1023, 2045, 2047}, /* the short last fragment and its padding */
        {1002, 3006, 3006},
        {1003, 1003, 1003},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.fragmentSize);
        std::vector<char> sample(static_cast<size_t>(k.sampleSize));
        for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<char>(i * 13 + 1);
        MIGGeneratorSerializedData data = {1, k.sampleSize, sample.data()};
        MIGGeneratorSample s;
        MIGGeneratorSample_set(&s, &SN1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05, 0, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, &data);
        const int total = (k.sampleSize + k.fragmentSize - 1) / k.fragmentSize;
        clearSent();
        ASSERT_TRUE(begin());
        int reason = 0;
        ASSERT_TRUE(MIGGeneratorContext_addPad(c, &reason, 0, 4096 - k.room - 4, worker));
        int first = 1;
        for (int rounds = 0; first <= total && rounds < 20; ++rounds) {
            int fragments = 0;
            ASSERT_TRUE(MIGGenerator_addDataFrag(generator, nullptr, &READER, 0x1c2, &s,
                                                 total - first + 1, first, k.fragmentSize,
                                                 &fragments, 0, 0, worker));
            ASSERT_GT(fragments, 0);
            first += fragments;
        }
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        std::string whole;
        for (const std::string &m : sent()) {
            EXPECT_LE(m.size(), static_cast<size_t>(kLimit));
            size_t at = 20;
            const auto *u = reinterpret_cast<const uint8_t *>(m.data());
            if (m.size() >= at + 4 && u[at] == 0x01) at += 4 + (u[at + 2] | (u[at + 3] << 8));
            if (at == m.size()) continue; /* the PAD went out alone */
            ASSERT_GE(m.size(), at + 36);
            ASSERT_EQ(u[at], 0x16);
            const uint32_t start =
                u[at + 24] | (u[at + 25] << 8) | (u[at + 26] << 16) | (u[at + 27] << 24);
            const size_t count = u[at + 28] | (u[at + 29] << 8);
            EXPECT_EQ(start, static_cast<uint32_t>(whole.size() / k.fragmentSize + 1));
            const size_t offset = (start - 1) * static_cast<size_t>(k.fragmentSize);
            const size_t octets = std::min(count * k.fragmentSize, sample.size() - offset);
            EXPECT_EQ(m.size(), at + 36 + ((octets + 3) & ~size_t{3}));
            whole += m.substr(at + 36, octets);
        }
        EXPECT_EQ(whole, std::string(sample.begin(), sample.end()));
    }
}

/* The fragment count of a DATA_FRAG is a 16-bit field: on a transport of
 * large messages, small fragments that would fit more than 65535 of them
 * go out as DATA_FRAGs of at most 65535 each, every one carrying as many
 * fragments as its count says, and the sample is rebuilt whole. */
TEST_F(GeneratorTest, DataFragCountStaysWithinItsField)
{
    build(200000, 64);
    std::vector<char> sample(70000);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<char>(i * 5 + 3);
    MIGGeneratorSerializedData data = {1, 70000, sample.data()};
    MIGGeneratorSample s;
    MIGGeneratorSample_set(&s, &SN1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05, 0, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    ASSERT_TRUE(begin());
    std::vector<int> added;
    for (int first = 1; first <= 70000 && added.size() < 4;) {
        int fragments = 0;
        ASSERT_TRUE(MIGGenerator_addDataFrag(generator, nullptr, &READER, 0x1c2, &s,
                                             70000 - first + 1, first, 1, &fragments, 0, 0,
                                             worker));
        ASSERT_GT(fragments, 0);
        added.push_back(fragments);
        first += fragments;
    }
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    EXPECT_EQ(added, (std::vector<int>{65535, 70000 - 65535}));
    std::string whole;
    for (std::string &m : sent()) {
        for (size_t at = 20; at + 36 <= m.size();) {
            const auto *u = reinterpret_cast<const uint8_t *>(m.data() + at);
            ASSERT_EQ(u[0], 0x16);
            /* The body after the extra flags, the offset and the ids. */
            const size_t length = u[2] | (u[3] << 8);
            const auto bodyLength =
                static_cast<int32_t>((length != 0 ? length : m.size() - at - 4) - 12);
            MIGSubmessageDataFrag f;
            ASSERT_GT(MIGSubmessageDecoder_decodeDataFrag(&f, u[1], 20, &m[at + 16], bodyLength),
                      0);
            EXPECT_EQ(f.fragmentStartingNum, whole.size() + 1);
            const size_t octets = static_cast<size_t>(f.fragmentsInSubmessage) * f.fragmentSize;
            ASSERT_GE(static_cast<size_t>(f.fragmentsLength), octets);
            EXPECT_LT(static_cast<size_t>(f.fragmentsLength), octets + 4) << "padding only";
            whole.append(f.fragments, octets);
            at += 16 + static_cast<size_t>(bodyLength);
        }
    }
    EXPECT_TRUE(whole == std::string(sample.begin(), sample.end())) << whole.size() << " octets";
}

TEST_F(GeneratorTest, GatherLimitPinsTheDatagramCount)
{
    build(65507, 16);
    char payload[32] = {};
    MIGGeneratorSerializedData data = {1, 32, payload};
    MIGGeneratorSample s;
    MIGGeneratorSample_set(&s, &SN1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05, 0, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    ASSERT_TRUE(begin());
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &READER, 0x1c2, &s, 0, worker));
    }
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    /* Each DATA takes two gather buffers (its header stretch and the data)
     * and the limit is 16 with the header in slot 0: 7 per datagram. */
    EXPECT_EQ(sent().size(), 15u);
    EXPECT_EQ(sent().front().size(), 20u + 7u * (24u + 32u));
}

/* A context gives the last destination set's limits again only while the
 * set and what it resolves to are unchanged: a group that gains or loses
 * a destination on a smaller transport, an array of other references and
 * the same array rewritten in place are all seen. */
TEST_F(GeneratorTest, MessageLimitsFollowTheDestinationSetAsItChanges)
{
    build(65507, 16);
    TestTransport &small = makeTransport("small", 1, 32, 300, 1024);
    install(small, "small");
    ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    const JIXNetioLocatorInfo udpInfo = locatorInfo(1, 127, 0, 0, 1, 7401, "udpv4");
    const JIXNetioLocatorInfo smallInfo = locatorInfo(1, 127, 0, 0, 1, 7402, "small");
    const JIXNetioLocatorInfo otherSmallInfo = locatorInfo(1, 127, 0, 0, 1, 7403, "small");
    JIXNetioDestinationGroup *group = JIXNetioSender_createDestinationGroup(sender);
    ASSERT_NE(group, nullptr);
    REDAWeakReference udp = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference smallInGroup = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference smallAlone = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &udp, group,
                                              &udpInfo, worker));
    ASSERT_TRUE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &smallAlone,
                                              nullptr, &otherSmallInfo, worker));
    MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, "test");
    ASSERT_NE(c, nullptr);
    REDAWeakReference array[2] = {destination, smallAlone};
    auto limitOf = [&](JIXNetioDestinationGroup *g, int count) {
        EXPECT_TRUE(MIGGenerator_beginMessage(generator, -1, g, g != nullptr ? nullptr : array,
                                              count, 0, nullptr, worker));
        EXPECT_TRUE(MIGGenerator_finishMessage(generator, worker));
        return c->messageSizeLimit;
    };
    EXPECT_EQ(limitOf(group, 0), 65507);
    EXPECT_EQ(c->gatherLimit, 16);
    EXPECT_EQ(limitOf(group, 0), 65507);
    ASSERT_TRUE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &smallInGroup,
                                              group, &smallInfo, worker));
    EXPECT_EQ(limitOf(group, 0), 300) << "the group gained a smaller transport";
    JIXNetioSender_removeDestination(sender, group, &smallInGroup, worker);
    EXPECT_EQ(limitOf(group, 0), 65507) << "and lost it";
    EXPECT_EQ(limitOf(nullptr, 1), 65507);
    EXPECT_EQ(limitOf(nullptr, 2), 300) << "a longer array";
    EXPECT_EQ(limitOf(nullptr, 1), 65507) << "a shorter one";
    array[0] = smallAlone;
    EXPECT_EQ(limitOf(nullptr, 1), 300) << "the same array rewritten";
    array[0] = destination;
    EXPECT_EQ(limitOf(nullptr, 1), 65507);

    JIXNetioSender_removeDestination(sender, group, &udp, worker);
    JIXNetioSender_removeDestination(sender, nullptr, &smallAlone, worker);
    JIXNetioSender_destroyDestinationGroup(sender, group);
}

/* A message goes out through the sender of its begin: a group's own
 * sender (here not the generator's), else the generator's, and each begin
 * chooses again. The other sender cannot resolve the references, so a
 * message sent through the wrong one is not captured. */
TEST_F(GeneratorTest, EachMessageIsSentThroughTheSenderItBeganWith)
{
    build(65507, 16);
    REDAExclusiveArea *otherArea = REDADatabase_createExclusiveArea(database, 11, worker);
    ASSERT_NE(otherArea, nullptr);
    JIXNetioSender *other = JIXNetioSender_new(nullptr, otherArea, database, nullptr,
                                               configurator, nullptr, worker);
    ASSERT_NE(other, nullptr);
    JIXNetioDestinationGroup *group = JIXNetioSender_createDestinationGroup(other);
    ASSERT_NE(group, nullptr);
    const JIXNetioLocatorInfo info = locatorInfo(1, 127, 0, 0, 1, 7401);
    REDAWeakReference inGroup = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(JIXNetioSender_addDestination(other, nullptr, nullptr, nullptr, 0, &inGroup,
                                              group, &info, worker));
    const struct {
        const char *name;
        bool toGroup;
    } cases[] = {
        {"the group of the other sender", true},
        {"then the generator's destination", false},
        {"the group again", true},
        {"the generator's again", false},
        {"and once more the same", false},
    };
    size_t expected = 0;
    for (const auto &k : cases) {
        ASSERT_TRUE(MIGGenerator_beginMessage(generator, -1, k.toGroup ? group : nullptr,
                                              k.toGroup ? nullptr : &destination,
                                              k.toGroup ? 0 : 1, 0, nullptr, worker))
            << k.name;
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &SN1, &SN9, nullptr,
                                              nullptr, 1, 1, worker))
            << k.name;
        EXPECT_TRUE(MIGGenerator_finishMessage(generator, worker)) << k.name;
        EXPECT_EQ(sent().size(), ++expected) << k.name;
    }

    JIXNetioSender_removeDestination(other, group, &inGroup, worker);
    JIXNetioSender_destroyDestinationGroup(other, group);
    EXPECT_TRUE(JIXNetioSender_shutdown(other, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    JIXNetioSender_delete(other, worker);
    REDADatabase_destroyExclusiveArea(database, otherArea, worker);
}

TEST_F(GeneratorTest, LargeSubmessagesEndTheirMessageAndOversizedDataIsDropped)
{
    build(200000, 16);
    std::vector<char> big(70000, 'b');
    MIGGeneratorSerializedData data = {1, 70000, big.data()};
    MIGGeneratorSample s;
    MIGGeneratorSample_set(&s, &SN1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05, 0, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    ASSERT_TRUE(begin());
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &SN1, &SN9, nullptr,
                                          nullptr, 1, 1, worker));
    ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &READER, 0x1c2, &s, 0, worker));
    std::vector<std::string> d = sent();
    ASSERT_EQ(d.size(), 1u) << "sent right after the 70024-octet DATA";
    EXPECT_EQ(d[0].substr(20 + 32, 4), std::string("\x15\x05\x00\x00", 4));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    EXPECT_EQ(sent().size(), 1u) << "nothing was left";

    /* Past the transport's limit even in an empty message: dropped with
     * result 0 and reason 4, logged and counted. */
    std::vector<char> huge(250000, 'h');
    MIGGeneratorSerializedData hugeData = {1, 250000, huge.data()};
    s.serializedData = &hugeData;
    ASSERT_TRUE(begin());
    LogCapture log;
    EXPECT_FALSE(MIGGenerator_addData(generator, nullptr, &READER, 0x1c2, &s, 0, worker));
    EXPECT_EQ(MIGGenerator_getLastReason(generator, worker), MIG_GENERATOR_REASON_TOO_LARGE);
    EXPECT_EQ(MIGGenerator_getDroppedCount(generator, worker), 1);
    EXPECT_TRUE(log.contains("serialize buffer too small")) << log.text();
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    EXPECT_EQ(sent().size(), 1u);

    /* Begin discards unsent content; finish right after begin sends nothing. */
    ASSERT_TRUE(begin());
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &SN1, &SN9, nullptr,
                                          nullptr, 1, 1, worker));
    ASSERT_TRUE(begin());
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    EXPECT_EQ(sent().size(), 1u);
}

/* A HEARTBEAT of an unknown kind fails without a reason: the worker's last
 * reason is then 0, not what an earlier failure left, and nothing is
 * written. */
TEST_F(GeneratorTest, AnUnknownHeartbeatKindLeavesNoReason)
{
    build(65507, 16);
    std::vector<char> huge(70000, 'h');
    MIGGeneratorSerializedData hugeData = {1, 70000, huge.data()};
    MIGGeneratorSample s;
    MIGGeneratorSample_set(&s, &SN1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05, 0, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, &hugeData);
    const MIGRtpsGuid otherReader = {0x11, 0x22, 0x33, 0x1c7};
    for (int kind : {0, 4, -1}) {
        SCOPED_TRACE(kind);
        clearSent();
        ASSERT_TRUE(begin());
        EXPECT_FALSE(MIGGenerator_addData(generator, nullptr, &READER, 0x1c2, &s, 0, worker));
        ASSERT_EQ(MIGGenerator_getLastReason(generator, worker), MIG_GENERATOR_REASON_TOO_LARGE);
        EXPECT_FALSE(MIGGenerator_addHeartbeat(generator, 0, &otherReader, 0x1c2, &SN1, &SN9,
                                               nullptr, nullptr, 1, kind, worker));
        EXPECT_EQ(MIGGenerator_getLastReason(generator, worker), 0);
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        EXPECT_TRUE(sent().empty()) << "not even an INFO_DST";
    }
}

/* An APP_ACK larger than the encoding buffer (8192 octets by default) but
 * within the message's room still goes out whole when it is a view of a
 * body in the message's order: the same octets the copy into a larger
 * buffer makes, and the writer reads every interval and response back. */
TEST_F(GeneratorTest, AnAppAckBeyondTheEncodingBufferGoesOutWhole)
{
    build(65507, 16);
    MIGGeneratorProperty roomy = MIG_GENERATOR_PROPERTY_DEFAULT;
    roomy.minBufferSize = 65536;
    MIGGenerator *copying = MIGGenerator_new(PREFIX[0], PREFIX[1], PREFIX[2], sender, &roomy,
                                             clock, factory);
    ASSERT_NE(copying, nullptr);
    struct Deleter {
        MIGGenerator *g;
        REDAWorker *w;
        ~Deleter() { MIGGenerator_delete(g, w); }
    } deleter{copying, worker};
    const struct {
        int writers, intervals;
    } cases[] = {{1, 100}, {1, 290}, {1, 291}, {1, 400}, {1, 580}, {2, 200}, {3, 190}};
    for (const auto &c : cases) {
        const std::string name =
            std::to_string(c.writers) + " x " + std::to_string(c.intervals) + " intervals";
        Bytes body = appAckBody(1, c.writers, c.intervals);
        const int bodyLength = static_cast<int>(body.v.size());
        std::vector<std::string> out[2];
        MIGGenerator *generators[2] = {copying, generator};
        for (int g = 0; g < 2; ++g) {
            clearSent();
            MIGRtpsAppAck view;
            char *cursor = reinterpret_cast<char *>(body.v.data());
            ASSERT_TRUE(MIGRtpsAppAck_setFromBuffer(&view, &cursor, bodyLength, 0x01)) << name;
            ASSERT_TRUE(MIGGenerator_beginMessage(generators[g], -1, nullptr, &destination, 1, 0,
                                                  nullptr, worker));
            ASSERT_TRUE(MIGGenerator_addAppAck(generators[g], 0, 0x1c7, &WRITER, &view, worker))
                << name << (g == 0 ? ", copied" : ", by reference");
            ASSERT_TRUE(MIGGenerator_finishMessage(generators[g], worker)) << name;
            out[g] = sent();
        }
        ASSERT_EQ(out[0].size(), 1u) << name;
        ASSERT_EQ(out[1].size(), 1u) << name << ": one datagram, no INFO_DST alone before it";
        EXPECT_EQ(out[1][0].size(), 20u + 16u + 12u + static_cast<size_t>(bodyLength)) << name;
        EXPECT_TRUE(out[0][0] == out[1][0]) << name << ": the octets differ from the copy's";
        const std::string &m = out[1][0];
        ASSERT_EQ(static_cast<uint8_t>(m[20]), 0x0e) << name;
        ASSERT_EQ(static_cast<uint8_t>(m[36]), 0x1c) << name;
        EXPECT_EQ(m.substr(48), std::string(body.v.begin(), body.v.end())) << name;

        /* Read back as the writer reads it. */
        std::string copy = m;
        char *at = &copy[48];
        MIGRtpsAppAck read;
        const int length = (static_cast<uint8_t>(m[38]) | static_cast<uint8_t>(m[39]) << 8) - 8;
        ASSERT_TRUE(MIGRtpsAppAck_setFromBuffer(&read, &at, length, static_cast<uint8_t>(m[37])))
            << name;
        int writers = 0;
        for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&read);
             e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(&read)) {
            ++writers;
            EXPECT_EQ(e->virtualGuid.objectId, static_cast<uint32_t>(writers)) << name;
            EXPECT_EQ(e->ackCycle, 5u) << name;
            int n = 0;
            for (REDASequenceNumberInterval *iv = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
                 iv != nullptr; iv = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e), ++n) {
                char text[8];
                std::snprintf(text, sizeof text, "ack%03d", n % 1000);
                EXPECT_EQ(iv->first.low, static_cast<uint32_t>(2 * n + 1)) << name;
                ASSERT_TRUE(iv->userDataValid) << name << " #" << n;
                EXPECT_EQ(std::string(iv->userData.pointer, static_cast<size_t>(iv->userData.length)),
                          std::string(text)) << name << " #" << n;
            }
            EXPECT_EQ(n, c.intervals) << name;
        }
        EXPECT_EQ(writers, c.writers) << name;
    }
}

/* What still cannot be encoded is refused, reported, and leaves nothing
 * behind: past the message's room, a body in the other byte order (its
 * octets would have to be turned), and the in-memory form (no body to
 * point at). The next message is the plain INFO_DST and ACKNACK. */
TEST_F(GeneratorTest, AnAppAckThatCannotBeEncodedIsRefusedAndLeavesNothing)
{
    build(8000, 16);
    Bytes beyondRoom = appAckBody(1, 1, 300);  /* 8440 octets: past 8000 */
    Bytes otherOrder = appAckBody(0, 1, 300);  /* big-endian, message little */
    const struct {
        const char *name;
        Bytes *body;
        uint8_t flags;
    } cases[] = {{"past the message's room", &beyondRoom, 0x01},
                 {"in the other byte order", &otherOrder, 0x00}};
    MIGRtpsBitmap set;
    std::memset(&set, 0, sizeof set);
    set.base = SN1;
    for (const auto &c : cases) {
        clearSent();
        MIGRtpsAppAck view;
        char *cursor = reinterpret_cast<char *>(c.body->v.data());
        ASSERT_TRUE(MIGRtpsAppAck_setFromBuffer(&view, &cursor, static_cast<int>(c.body->v.size()),
                                                c.flags));
        ASSERT_TRUE(begin(-1));
        EXPECT_FALSE(MIGGenerator_addAppAck(generator, 0, 0x1c7, &WRITER, &view, worker)) << c.name;
        EXPECT_EQ(MIGGenerator_getLastReason(generator, worker), 2) << c.name;
        ASSERT_TRUE(begin(-1));
        ASSERT_TRUE(MIGGenerator_addAck(generator, nullptr, 0, 0x1c7, &WRITER, &set, 1, 1, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        const std::vector<std::string> d = sent();
        ASSERT_FALSE(d.empty()) << c.name;
        EXPECT_EQ(d.back().size(), 20u + 16u + 28u) << c.name << ": only INFO_DST and ACKNACK";
        EXPECT_EQ(submessages(d.back()).size(), 2u) << c.name;
    }

    /* The in-memory form: 200 virtual writers of one interval with a
     * 6-octet response each, 10416 octets copied. */
    REDAInlineList list;
    REDAInlineList_init(&list);
    MIGRtpsAppAck inMemory;
    MIGRtpsAppAck_setFromList(&inMemory, &list);
    REDASequenceNumberInterval interval;
    std::memset(&interval, 0, sizeof interval);
    interval.first = SN1;
    interval.last = SN9;
    interval.userData = {6, const_cast<char *>("ack001")};
    interval.userDataValid = 1;
    std::vector<MIGRtpsAppAckPerVirtualWriter> entries(200);
    for (size_t i = 0; i < entries.size(); ++i) {
        const MIGRtpsGuid g = {7, 7, 7, static_cast<uint32_t>(i + 1)};
        MIGRtpsAppAckPerVirtualWriter_initialize(&entries[i], &g, nullptr, &interval, 1);
        MIGRtpsAppAck_assertVirtualWriter(&inMemory, &entries[i]);
    }
    clearSent();
    ASSERT_TRUE(begin(-1));
    EXPECT_FALSE(MIGGenerator_addAppAck(generator, 0, 0x1c7, &WRITER, &inMemory, worker));
    EXPECT_EQ(MIGGenerator_getLastReason(generator, worker), 2);
    ASSERT_TRUE(begin(-1));
    ASSERT_TRUE(MIGGenerator_addAck(generator, nullptr, 0, 0x1c7, &WRITER, &set, 1, 1, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    const std::vector<std::string> d = sent();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back().size(), 20u + 16u + 28u);
}
/* The data entries' inline INFO_TS of a valid time writes what the
 * encoder writes and leaves the context as the encoder leaves it, in both
 * message orders and whatever order the last submessage left; at every
 * edge of the room it either does so or changes nothing, and then the
 * encoder's own rule decides. */
TEST_F(GeneratorTest, InlineInfoTimestampIsTheEncodersInThePlainCase)
{
    build(65507, 16);
    MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, "test");
    ASSERT_NE(c, nullptr);
    struct Case {
        const char *name;
        int le;          /* message order */
        int swap;        /* -1: as the message's order leaves it */
        int roomLeft;    /* octets the message size allows past the write */
        int bufferLeft;  /* -1: the buffer as it is */
        int gatherFull;  /* the gather list at its limit */
        int protectedFull;
        bool plain;      /* the inline form writes it */
        bool encoderWrites;
    };
    const Case cases[] = {
        {"big-endian", 0, -1, 1000, -1, 0, 0, true, true},
        {"little-endian", 1, -1, 1000, -1, 0, 0, true, true},
        {"order left reversed", 1, 1, 1000, -1, 0, 0, true, true},
        {"room exactly", 0, -1, 12, -1, 0, 0, true, true},
        {"room one short", 1, -1, 11, -1, 0, 0, false, false},
        {"buffer exactly", 1, -1, 1000, 12, 0, 0, true, true},
        {"buffer one short", 0, -1, 1000, 11, 0, 0, false, false},
        {"gather list full", 1, -1, 1000, -1, 1, 0, false, false},
        {"protected list full", 0, -1, 1000, -1, 0, 1, false, false},
    };
    const JIXNtpTime ts = {0x01020304, 0xa0b0c0d0u};
    std::vector<char> bufferBefore;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(begin(k.le ? -1 : 0));
        /* One submessage first, so the INFO_TS is not the first. */
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0x02, &READER, WRITER.objectId, &SN1,
                                              &SN9, nullptr, nullptr, 7, 1, worker));
        MIGGeneratorContext original;
        std::memcpy(static_cast<void *>(&original), c, sizeof original);
        if (k.swap >= 0) c->swap = k.swap;
        c->messageSizeLimit = c->messageLength + k.roomLeft;
        if (k.bufferLeft >= 0) {
            c->bufferSize = static_cast<int32_t>(c->write - c->buffer) + k.bufferLeft;
        }
        if (k.gatherFull) c->gatherLimit = c->gatherIndex;
        if (k.protectedFull) c->protectedCount = c->gatherLimit;
        const size_t used = static_cast<size_t>(c->write - c->buffer);
        MIGGeneratorContext before;
        std::memcpy(static_cast<void *>(&before), c, sizeof before);
        const VEXA_Transport_Buffer gatherBefore = c->gather[c->gatherIndex];
        bufferBefore.assign(c->buffer, c->buffer + used + 12);

        const int plain = MIGGeneratorContext_addPlainInfoTimestampI(c, &ts);
        EXPECT_EQ(k.plain, plain != 0);
        MIGGeneratorContext inlineAfter;
        std::memcpy(static_cast<void *>(&inlineAfter), c, sizeof inlineAfter);
        const VEXA_Transport_Buffer gatherInline = c->gather[before.gatherIndex];
        const std::string inlineOctets(c->buffer, used + 12);
        if (!plain) {
            EXPECT_EQ(0, std::memcmp(&before, c, sizeof before)) << "the context is unchanged";
            EXPECT_EQ(gatherBefore.length, c->gather[c->gatherIndex].length);
            EXPECT_EQ(0, std::memcmp(bufferBefore.data(), c->buffer, used + 12));
        }

        /* The encoder from the same state. */
        std::memcpy(static_cast<void *>(c), &before, sizeof before);
        c->gather[c->gatherIndex] = gatherBefore;
        std::memcpy(c->buffer, bufferBefore.data(), bufferBefore.size());
        int reason = 0;
        const int encoded =
            MIGGeneratorContext_addInfoTimestamp(c, nullptr, &reason, 0, &ts, worker);
        EXPECT_EQ(k.encoderWrites, encoded != 0);
        if (plain && encoded) {
            EXPECT_EQ(0, std::memcmp(&inlineAfter, c, sizeof inlineAfter)) << "the same state";
            EXPECT_EQ(gatherInline.length, c->gather[before.gatherIndex].length);
            EXPECT_EQ(gatherInline.pointer, c->gather[before.gatherIndex].pointer);
            EXPECT_EQ(inlineOctets, std::string(c->buffer, used + 12)) << "the same octets";
            Bytes x(k.swap >= 0 ? !k.swap : k.le);
            x.u8(0x09).u8(static_cast<uint8_t>(k.le)).u16(8).u32(ts.sec).u32(ts.frac);
            EXPECT_EQ(rtpsHex(x.data(), x.size()), rtpsHex(inlineOctets.data() + used, 12));
        }
        if (!encoded) {
            EXPECT_EQ(2, reason) << "refused for room";
        }
        std::memcpy(static_cast<void *>(c), &original, sizeof original);
        c->gather[c->gatherIndex] = gatherBefore;
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    }
}

TEST_F(GeneratorTest, InfoSourceReplyPadAndGapWithDestination)
{
    build(65507, 16);
    ASSERT_TRUE(begin(0));
    MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, "test");
    ASSERT_NE(c, nullptr);
    int reason = 0;
    uint8_t address[16] = {};
    address[12] = 127;
    address[15] = 1;
    const uint32_t other[3] = {0x44, 0x55, 0x66};
    ASSERT_TRUE(MIGGeneratorContext_addInfoSource(c, &reason, 0, address, 0x0201, 0x0177,
                                                  other, worker));
    EXPECT_TRUE(MIGGeneratorContext_addInfoSource(c, &reason, 0, address, 0x0201, 0x0177,
                                                  other, worker))
        << "the same source state writes nothing";
    uint8_t group[16] = {};
    group[12] = 239;
    group[15] = 7;
    ASSERT_TRUE(MIGGeneratorContext_addInfoReply(c, &reason, 0x02, address, 7410, group, 7411,
                                                 worker));
    uint8_t ipv6[16] = {0xfe, 0x80};
    EXPECT_FALSE(MIGGeneratorContext_addInfoReply(c, &reason, 0, ipv6, 1, group, 0, worker));
    ASSERT_TRUE(MIGGeneratorContext_addPad(c, &reason, 0, 4, worker));
    const MIGRtpsBitmap gap = {{0, 3}, 1, {0x80000000u}};
    ASSERT_TRUE(MIGGeneratorContext_addGapWithDestination(c, &reason, 0, other, 0x1c7, 0x1c2,
                                                          &SN1, &gap, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    Bytes x(0);
    x.raw("RTPS").u8(2).u8(1).u8(0x01).u8(0x77).be32(PREFIX[0]).be32(PREFIX[1]).be32(PREFIX[2]);
    x.u8(0x0c).u8(0).u16(20).u32(0x7f000001).u8(2).u8(1).u8(0x01).u8(0x77);
    x.be32(0x44).be32(0x55).be32(0x66);
    x.u8(0x0d).u8(0x02).u16(16).u32(0x7f000001).u32(7410).u32(0xef000007).u32(7411);
    x.u8(0x01).u8(0).u16(4).u32(0);
    x.u8(0x0e).u8(0).u16(12).be32(0x44).be32(0x55).be32(0x66);
    x.u8(0x08).u8(0).u16(32).be32(0x1c7).be32(0x1c2).sn(0, 1).sn(0, 3).u32(1).u32(0x80000000u);
    const std::vector<std::string> d = sent();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(rtpsHex(d[0].data(), d[0].size()), rtpsHex(x.v.data(), x.v.size()));
}

/* The reply state the generator keeps is the one a receiver holds after
 * each INFO_REPLY_IP4: a reply to another address replaces it, so going
 * back to the first address is written again, and a repeat of the
 * address now in place is not. */
TEST_F(GeneratorTest, InfoReplyStateFollowsTheLastReplyWritten)
{
    build(65507, 16);
    ASSERT_TRUE(begin(0));
    MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, "test");
    ASSERT_NE(c, nullptr);
    int reason = 0;
    uint8_t first[16] = {};
    first[12] = 10;
    first[15] = 1;
    uint8_t second[16] = {};
    second[12] = 10;
    second[15] = 2;
    const uint8_t none[16] = {};
    const struct {
        const uint8_t *address;
        uint32_t port;
    } steps[] = {{first, 7410}, {second, 7420}, {first, 7410}, {first, 7410}};
    for (const auto &s : steps) {
        ASSERT_TRUE(
            MIGGeneratorContext_addInfoReply(c, &reason, 0, s.address, s.port, none, 0, worker));
    }
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    const std::vector<std::string> d = sent();
    ASSERT_EQ(d.size(), 1u);
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        Bytes x(0);
        x.u8(0x0d).u8(0).u16(8).u32(0x0a000000u | steps[i].address[15]).u32(steps[i].port);
        expected.push_back(rtpsHex(x.v.data(), x.v.size()));
    }
    EXPECT_EQ(submessages(d[0]), expected)
        << "the return to the first address is written, its repeat is not";
}

TEST_F(GeneratorTest, SteadyStateAllocatesNothing)
{
    build(65507, 16);
    MIGInterpreter *in = makeInterpreter(nullptr);
    ASSERT_NE(in, nullptr);
    MIGInterpreterListener l = {countSubmessage, nullptr};
    const uint32_t key[5] = {PREFIX[0], PREFIX[1], PREFIX[2], 0x1c2, 0};
    const uint8_t ref[64] = {};
    ASSERT_TRUE(MIGInterpreter_assertListener(in, key, &l, ref, worker));
    char payload[32] = {};
    MIGGeneratorSerializedData data = {1, 32, payload};
    MIGGeneratorSample s;
    MIGGeneratorSample_set(&s, &SN1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05, 0, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    const MIGRtpsGuid all = {0, 0, 0, 0};
    std::string m;
    for (int round = 0; round < 2; ++round) {
        clearSent();
        if (round == 1) JIXOsapiHeapTestSupport_failNthAllocation(1);
        ASSERT_TRUE(begin());
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &all, 0x1c2, &s, 0, worker));
        }
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        if (round == 0) m = sent()[0];
        MIGInterpreterMessage msg = {{{static_cast<int32_t>(m.size()), &m[0]}, -1}, {0, 0}};
        MIGInterpreter_parse(in, MIGInterpreter_getContext(in, worker), &msg, worker);
        if (round == 1) {
            EXPECT_EQ(JIXOsapiHeapTestSupport_failurePending(), 1)
                << "the core heap was used after the warm-up";
            JIXOsapiHeapTestSupport_failNthAllocation(0);
        }
    }
    dropInterpreter(in);
}

TEST_F(GeneratorTest, ConstructorsFailCleanlyAtEveryAllocation)
{
    build(65507, 16);
    /* Each step makes the nth allocation fail: NULL (or no context), and
     * AddressSanitizer finds nothing left behind. */
    int n = 1;
    for (; n < 40; ++n) {
        LogCapture quiet;
        JIXOsapiHeapTestSupport_failNthAllocation(n);
        MIGGenerator *g = MIGGenerator_new(1, 2, 3, sender, nullptr, clock, factory);
        int ok = g != nullptr && MIGGenerator_beginMessage(g, -1, nullptr, &destination, 1, 0,
                                                           nullptr, worker);
        const int pending = JIXOsapiHeapTestSupport_failurePending();
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        if (g != nullptr) MIGGenerator_delete(g, worker);
        if (pending) {
            EXPECT_TRUE(ok);
            break;
        }
        EXPECT_FALSE(ok) << n;
    }
    EXPECT_LT(n, 40);
    REDAExclusiveArea *area = REDADatabase_createExclusiveArea(database, 30, worker);
    for (n = 1; n < 60; ++n) {
        LogCapture quiet;
        JIXOsapiHeapTestSupport_failNthAllocation(n);
        MIGInterpreter *in = MIGInterpreter_new(database, area, 9, 9, 9, nullptr, nullptr, clock,
                                                worker);
        MIGInterpreterContext *c = in != nullptr ? MIGInterpreter_getContext(in, worker) : nullptr;
        const int pending = JIXOsapiHeapTestSupport_failurePending();
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        if (in != nullptr) {
            ASSERT_TRUE(MIGInterpreter_shutdown(in, worker));
            REDADatabase_cleanup(database, nullptr, worker);
            ASSERT_TRUE(MIGInterpreter_delete(in, worker)) << n;
        }
        REDADatabase_cleanup(database, nullptr, worker);
        if (pending) {
            EXPECT_NE(c, nullptr);
            break;
        }
    }
    EXPECT_LT(n, 60);
    REDADatabase_destroyExclusiveArea(database, area, worker);
}

TEST_F(GeneratorTest, MoreSubmessagesInBothOrdersAndContinuations)
{
    build(65507, 16);
    char payload[6] = {'p', 'a', 'y', 'l', 'o', 'd'};
    MIGGeneratorSerializedData data = {1, 6, payload};
    VEXA_Transport_Buffer qos = {4, const_cast<char *>("\x01\x00\x00\x00")};
    REDAInlineList list;
    REDAInlineList_init(&list);
    MIGRtpsAppAck conf;
    MIGRtpsAppAck_setFromList(&conf, &list);
    const MIGRtpsGuid v1 = {7, 7, 7, 1};
    MIGRtpsAppAckPerVirtualWriter e;
    MIGRtpsAppAckPerVirtualWriter_initialize(&e, &v1, nullptr, nullptr, 5);
    MIGRtpsAppAck_assertVirtualWriter(&conf, &e);
    for (int le = 0; le <= 1; ++le) {
        clearSent();
        MIGGeneratorSample s;
        MIGGeneratorSample_set(&s, &SN9, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                               static_cast<uint8_t>(0x0e | le), 0xABCD, 0, nullptr, &qos,
                               nullptr, nullptr, nullptr, &data);
        ASSERT_TRUE(begin(le ? -1 : 0));
        ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &READER, 0x1c2, &s, 0, worker));
        int fragments = 0;
        ASSERT_TRUE(MIGGenerator_addDataFrag(generator, nullptr, &READER, 0x1c2, &s, 2, 1, 4,
                                             &fragments, 0, 0, worker));
        EXPECT_EQ(fragments, 2);
        ASSERT_TRUE(MIGGenerator_addHeartbeatFrag(generator, 0, &READER, 0x1c2, &SN9, 2, 6,
                                                  worker));
        ASSERT_TRUE(MIGGenerator_addAppAckConf(generator, 0, &READER, 0x1c2, &conf, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        const uint8_t e8 = static_cast<uint8_t>(le);
        Bytes x(le);
        x.raw("RTPS").u8(2).u8(1).u8(0x01).u8(0x77).be32(PREFIX[0]).be32(PREFIX[1]).be32(PREFIX[2]);
        x.u8(0x15).u8(0x0e | e8).u16(24 + 4 + 6 - 4).u8(0xAB).u8(0xCD).u16(16);
        x.be32(0x1c7).be32(0x1c2).sn(0, 9).raw(std::string("\x01\x00\x00\x00", 4));
        x.raw("paylod");
        /* DATA_FRAG: K becomes 0x04 (D cleared), Q kept on fragment 1, the
         * 6 data octets padded with 2 zeros. */
        x.u8(0x16).u8(0x06 | e8).u16(36 + 4 + 8 - 4).u8(0xAB).u8(0xCD).u16(28);
        x.be32(0x1c7).be32(0x1c2).sn(0, 9).u32(1).u16(2).u16(4).u32(6);
        x.raw(std::string("\x01\x00\x00\x00", 4)).raw("paylod").zeros(2);
        x.u8(0x13).u8(e8).u16(24).be32(0x1c7).be32(0x1c2).sn(0, 9).u32(2).u32(6);
        x.u8(0x1d).u8(e8).u16(32).be32(0x1c7).be32(0x1c2).u32(1).guid(7, 7, 7, 1).u32(5);
        const std::vector<std::string> d = sent();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(rtpsHex(d[0].data(), d[0].size()), rtpsHex(x.v.data(), x.v.size())) << le;
    }
}

TEST_F(GeneratorTest, BeginningAgainDiscardsWhatWasAddedAndTheStateItSet)
{
    build(65507, 16);
    std::vector<char> payload(16, 'p');
    MIGGeneratorSerializedData data = {1, 16, payload.data()};
    const MIGGeneratorSample s = timedSample(&SN9, {7, 8}, &data);
    const MIGRtpsGuid reader = {4, 4, 4, 0x1c7};
    /* What one message of the DATA looks like from a fresh context, in
     * each byte order: INFO_TS, INFO_DST, DATA. */
    auto one = [&](int endianness) {
        EXPECT_TRUE(begin(endianness));
        EXPECT_TRUE(MIGGenerator_addData(generator, nullptr, &reader, 0x1c2, &s, 0, worker));
        EXPECT_TRUE(MIGGenerator_finishMessage(generator, worker));
    };
    one(-1);
    one(0);
    ASSERT_EQ(sent().size(), 2u);
    const std::string little = sent()[0];
    const std::string big = sent()[1];
    ASSERT_EQ(submessages(little).size(), 3u);
    ASSERT_NE(little, big);
    const uint32_t source[3] = {0x44, 0x55, 0x66};
    uint8_t address[16] = {};
    address[12] = 127;
    address[15] = 1;
    const REDASequenceNumber last = {0, 12};
    struct Case {
        const char *name;
        int firstEndianness;
        std::function<void()> add; /* into the message begun first */
        bool finish;               /* send it before beginning again */
    } cases[] = {
        {"the same DATA", -1,
         [&] { MIGGenerator_addData(generator, nullptr, &reader, 0x1c2, &s, 0, worker); }, false},
        {"a HEARTBEAT", -1,
         [&] {
             MIGGenerator_addHeartbeat(generator, 0, &reader, 0x1c2, &SN1, &last, &SN1, &last, 3, 1,
                                       worker);
         },
         false},
        {"an INFO_SRC", -1,
         [&] {
             MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, "test");
             int reason = 0;
             MIGGeneratorContext_addInfoSource(c, &reason, 0, address, 0x0201, 0x0177, source,
                                               worker);
         },
         false},
        {"nothing", -1, [] {}, false},
        {"a sent DATA in the other order", 0,
         [&] { MIGGenerator_addData(generator, nullptr, &reader, 0x1c2, &s, 0, worker); }, true},
    };
    for (const Case &k : cases) {
        for (int endianness : {-1, 0}) {
            clearSent();
            ASSERT_TRUE(begin(k.firstEndianness)) << k.name;
            k.add();
            if (k.finish) {
                ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker)) << k.name;
            }
            clearSent();
            one(endianness);
            const std::vector<std::string> d = sent();
            ASSERT_EQ(d.size(), 1u) << k.name << ": only the message begun last goes out";
            EXPECT_EQ(rtpsHex(d[0].data(), d[0].size()),
                      rtpsHex((endianness == -1 ? little : big).data(), little.size()))
                << k.name << ", then " << (endianness == -1 ? "little" : "big") << "-endian";
        }
    }
}

TEST_F(GeneratorTest, ContinuationRepeatsTheInfoState)
{
    /* Room for exactly: header 20 + INFO_TS 12 + INFO_DST 16 + DATA 24+40. */
    build(20 + 12 + 16 + 64, 16);
    std::vector<char> payload(40, 'x');
    MIGGeneratorSerializedData data = {1, 40, payload.data()};
    const MIGGeneratorSample s = timedSample(&SN1, {5, 6}, &data);
    const MIGRtpsGuid reader = {4, 4, 4, 0x1c7};
    ASSERT_TRUE(begin());
    ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &reader, 0x1c2, &s, 0, worker));
    EXPECT_TRUE(sent().empty()) << "exactly the room left: added";
    ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &reader, 0x1c2, &s, 0, worker))
        << "no room left in the first message: flush and retry";
    EXPECT_EQ(sent().size(), 1u);
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    const std::vector<std::string> d = sent();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].size(), 20u + 12u + 16u + 64u);
    /* The continuation starts again with INFO_TS and INFO_DST. */
    EXPECT_EQ(static_cast<uint8_t>(d[1][20]), 0x09);
    EXPECT_EQ(static_cast<uint8_t>(d[1][32]), 0x0e);
    EXPECT_EQ(static_cast<uint8_t>(d[1][48]), 0x15);
}

}  // namespace
