/* Generated messages read back: by tshark, through the list views, by the
 * interpreter with its registrar, and over UDP loopback to their listeners
 * (GeneratorFixture.h). */
#include "GeneratorFixture.h"

#include <gtest/gtest.h>

namespace {

// Builds RTPS messages with the generator, takes the captured datagrams back with sent() and
// checks their contents independently of the code that wrote them. A message takes one begin, its
// add calls and one finishMessage on the same worker, and sent() is read after the finish. The
// first two tests build in both byte orders and compare submessage ids, lengths and list entries.
// The last two register listeners on an interpreter before parsing; the callbacks report through
// g_steady and g_tags, which each test resets before the parse it measures. An interpreter is
// dropped before its test ends, because the fixture's shutdown destroys the exclusive area it was
// made with.
TEST_F(GeneratorTest, TsharkDecodesTheStandardSubmessages)
{
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    build(65507, 64);
    char payload[8] = {0, 1, 0, 0, 1, 2, 3, 4}; /* CDR_LE encapsulation + 4 */
    MIGGeneratorSerializedData data = {1, 8, payload};
    MIGGeneratorSample s;
    const JIXNtpTime ts = {1000, 0};
    MIGGeneratorSample_set(&s, &SN1, nullptr, nullptr, 0, nullptr, &ts, nullptr, 0x05, 0, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    // Base 1 with 8 bits, first bit highest: 0xAA is 10101010, so the set names sequence numbers
    // 1, 3, 5 and 7. GAP and ACKNACK both use it.
    MIGRtpsBitmap set = {{0, 1}, 8, {0xAA000000u}};
    MIGRtpsFragmentBitmap frag = {{0, 1}, 2, {0xC0000000u}};
    std::vector<char> big(3000, 'z');
    MIGGeneratorSerializedData bigData = {1, 3000, big.data()};
    MIGGeneratorSample f;
    // No timestamp is passed here, unlike for s. That difference makes the generator put an
    // invalidating INFO_TS before the fragment, which the expected id list counts on.
    MIGGeneratorSample_set(&f, &SN9, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05, 0, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, &bigData);
    // Endianness 0 gives a big-endian message and -1 a little-endian one, so the capture holds the
    // same submessages in both orders.
    for (int le = 0; le <= 1; ++le) {
        ASSERT_TRUE(begin(le ? -1 : 0));
        ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &READER, 0x1c2, &s, 0, worker));
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &SN1, &SN9,
                                              nullptr, nullptr, 3, 1, worker));
        ASSERT_TRUE(MIGGenerator_addGap(generator, nullptr, 0, &READER, 0x1c2, &SN1, &set,
                                        worker));
        ASSERT_TRUE(MIGGenerator_addAck(generator, nullptr, 0, 0x1c7, &WRITER, &set, 4, 1,
                                        worker));
        ASSERT_TRUE(MIGGenerator_addNackFrag(generator, 0, 0x1c7, &WRITER, &SN9, &frag, 5,
                                             worker));
        int fragments = 0;
        // 3000 octets in fragments of 1024 make three, the last holding 952.
        ASSERT_TRUE(MIGGenerator_addDataFrag(generator, nullptr, &READER, 0x1c2, &f, 3, 1, 1024,
                                             &fragments, 0, 0, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    }
    // The process id keeps test programs running at the same time from sharing a capture file.
    const std::string path = ::testing::TempDir() + "rtps_generator_" +
                             std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(pcapWriteDatagrams(path, sent()));
    int status = -1;
    const std::string ids = tsharkRun(path, "-T fields -e rtps.sm.id", &status);
    EXPECT_EQ(status, 0) << ids;
    /* Per datagram: INFO_TS, DATA, HEARTBEAT, GAP, INFO_DST, ACKNACK,
     * NACK_FRAG, INFO_TS invalidating (the fragmented sample has no time),
     * INFO_DST back to all readers, DATA_FRAG. */
    const std::string one = "0x09,0x15,0x07,0x08,0x0e,0x06,0x12,0x09,0x0e,0x16";
    // tshark prints one line per packet with repeated fields joined by commas. Both byte orders
    // must therefore give the same line.
    EXPECT_EQ(ids, one + "\n" + one + "\n") << ids;
    // tshark prints just the packets that match the filter, so any output is a datagram it
    // objected to, and the failure message shows it.
    const std::string bad = tsharkRun(path, "-Y '_ws.malformed || _ws.expert.severity >= 0x00800000'",
                                      &status);
    EXPECT_EQ(bad, "") << bad;
    const std::string fields =
        tsharkRun(path, "-T fields -e rtps.sm.wrEntityId -e rtps.sm.seqNumber -E occurrence=f",
                  &status);
    EXPECT_NE(fields.find("0x000001c2"), std::string::npos) << fields;
    std::remove(path.c_str());
}

TEST_F(GeneratorTest, ListContentsRoundTripThroughTheirViews)
{
    build(65507, 16);
    /* APP_ACK: two virtual writers, the first with an interval carrying a
     * 5-octet response and one without; L is patched per writer. A
     * virtual-heartbeat list: two writers, one virtual writer each. */
    TwoWriterAppAck content;
    MIGRtpsAppAck &ack = content.ack;
    TwoWriterInfos lists(2);
    MIGRtpsWriterInfoList &infos = lists.infos;
    MIGRtpsVirtualWriterInfo *vw = lists.vw;
    for (int le = 0; le <= 1; ++le) {
        // sent() accumulates, so the first pass's datagram has to go before the second pass can
        // expect exactly one.
        clearSent();
        ASSERT_TRUE(begin(le ? -1 : 0));
        ASSERT_TRUE(MIGGenerator_addAppAck(generator, 0, 0x1c7, &WRITER, &ack, worker));
        ASSERT_TRUE(MIGGenerator_addHeartbeatVirtual(generator, 0, &READER, 0x1c2, &infos, 9,
                                                     worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        std::vector<std::string> d = sent();
        ASSERT_EQ(d.size(), 1u);
        std::string m = d[0];
        /* INFO_DST, APP_ACK, INFO_DST (zero), HEARTBEAT_VIRTUAL. */
        char *p = &m[20 + 16];
        // p is at octet 36: 20 of RTPS header, then an INFO_DST of 4 header octets and a 12-octet
        // prefix. Checking the id first stops a wrong offset from being read as a length.
        ASSERT_EQ(static_cast<uint8_t>(p[0]), 0x1c);
        const int appAckLength = le ? (static_cast<uint8_t>(p[2]) | static_cast<uint8_t>(p[3]) << 8)
                                    : (static_cast<uint8_t>(p[2]) << 8 | static_cast<uint8_t>(p[3]));
        // The 16 are the submessage header, two entity ids and the virtual writer count. Each
        // virtual writer takes 24 (GUID 16, interval count and length 4, cycle 4) and each
        // interval 20, plus the 5-octet response padded to 8. The total is 112, so the length
        // field holds 108.
        EXPECT_EQ(appAckLength + 4, 16 + 24 * 2 + 20 + 8 + 20) << le;
        // The body starts after the 4-octet header and the two entity ids. Those ids are part of
        // appAckLength, hence the 8 taken off below: 108 - 8 = 100 octets for the view.
        char *cursor = p + 12;
        MIGRtpsAppAck view;
        ASSERT_TRUE(MIGRtpsAppAck_setFromBuffer(&view, &cursor, appAckLength - 8,
                                                static_cast<uint8_t>(p[1])));
        MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&view);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->ackCycle, 11u);
        REDASequenceNumberInterval *iv = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
        ASSERT_NE(iv, nullptr);
        EXPECT_EQ(iv->last.low, 4u);
        // Asserted, not just expected, because the next line reads exactly 5 octets through the
        // pointer.
        ASSERT_EQ(iv->userData.length, 5);
        EXPECT_EQ(std::string(iv->userData.pointer, 5), "reply");
        e = MIGRtpsAppAck_getNextVirtualWriter(&view);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->ackCycle, 12u);
        iv = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
        ASSERT_NE(iv, nullptr);
        EXPECT_EQ(iv->userDataValid, 0) << "flag bit 0: no response";
        EXPECT_EQ(MIGRtpsAppAck_getNextVirtualWriter(&view), nullptr);

        // Steps over the whole APP_ACK (4 + 108) and the 16-octet INFO_DST, to octet 36 + 112 + 16
        // = 164 of the message.
        char *h = p + 4 + appAckLength + 16;
        ASSERT_EQ(static_cast<uint8_t>(h[0]), 0x1e) << le;
        // Bit 0 is the byte order, so the expected flags are 0x06 in the big-endian pass and 0x07
        // in the little-endian one.
        EXPECT_EQ(static_cast<uint8_t>(h[1]), 0x06 | le) << "several writers, per-writer GUIDs";
        const int hbLength = le ? (static_cast<uint8_t>(h[2]) | static_cast<uint8_t>(h[3]) << 8)
                                : (static_cast<uint8_t>(h[2]) << 8 | static_cast<uint8_t>(h[3]));
        EXPECT_EQ(hbLength + 4, 16 + 116);
        MIGRtpsWriterInfoList hv;
        const MIGRtpsGuid writer = {1, 2, 3, 0x1c2};
        // With hbLength 128 the view gets 116 octets from h + 12, which ends 4 octets before the
        // end of the 132-octet submessage.
        MIGRtpsWriterInfoList_initFromBuffer(&hv, h + 12, hbLength - 12, static_cast<uint8_t>(h[1]),
                                             &writer);
        REDASequenceNumber last;
        // Looks up the second entry's virtual GUID, so the search has to get past the first writer
        // to find 21.
        ASSERT_TRUE(MIGRtpsWriterInfoList_getLastAvailableVirtualSn(&hv, &last, &vw[1].virtualGuid));
        EXPECT_EQ(last.low, 21u);
        MIGRtpsWriterInfo *first = MIGRtpsWriterInfoList_getFirstWriterInfo(&hv);
        ASSERT_NE(first, nullptr);
        // 0x102 differs from the 0x1c2 of the writer passed in above, which shows that the GUID
        // came from the list entry.
        EXPECT_EQ(first->writerGuid.objectId, 0x102u);
    }
}

// Atomic because four parser threads run the callback at once.
std::atomic<int> g_steady{0};
// Both registrations of the threaded test share this callback. The first octet of the peer
// reference tells them apart: 1 is the steady one, and calls with tag 2 are not counted.
int countSteady(MIGInterpreterListener *, const MIGInterpreterContext *c, const JIXNtpTime *,
                const uint8_t *peerReference, REDAWorker *)
{
    if (peerReference[0] == 1 && c->submessageId == 0x07) g_steady.fetch_add(1);
    return 1;
}

TEST_F(GeneratorTest, BuildersParsersAndARegistrarTogether)
{
    /* 8 threads build messages, each on its own worker, through the one
     * generator; then 4 threads parse them while this thread registers and
     * removes a listener. The steady registration gets every HEARTBEAT. */
    build(65507, 16);
    constexpr int kBuilders = 8;
    constexpr int kMessages = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kBuilders; ++t) {
        threads.emplace_back([this, t] {
            const std::string name = "builder" + std::to_string(t);
            // The message being built belongs to the worker's context, so a worker per thread
            // keeps the begin, add and finish calls of different threads from mixing.
            REDAWorker *w = REDAWorkerFactory_createWorker(factory, name.c_str());
            for (int i = 0; i < kMessages; ++i) {
                MIGGenerator_beginMessage(generator, -1, nullptr, &destination, 1, 0, nullptr, w);
                for (int k = 0; k < 3; ++k) {
                    MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &SN1, &SN9, nullptr,
                                              nullptr, i, 1, w);
                }
                MIGGenerator_finishMessage(generator, w);
            }
        });
    }
    for (auto &t : threads) t.join();
    threads.clear();
    const std::vector<std::string> messages = sent();
    // 8 builders times 50 messages is 400 datagrams; a lost or merged message shows up here,
    // before any parsing.
    ASSERT_EQ(messages.size(), static_cast<size_t>(kBuilders * kMessages));

    MIGInterpreter *in = makeInterpreter(nullptr);
    ASSERT_NE(in, nullptr);
    MIGInterpreterListener l = {countSteady, nullptr};
    const uint32_t steadyKey[5] = {PREFIX[0], PREFIX[1], PREFIX[2], 0x1c2, 0x1c7};
    uint8_t ref[64] = {};
    ref[0] = 1;
    ASSERT_TRUE(MIGInterpreter_assertListener(in, steadyKey, &l, ref, worker));
    g_steady = 0;
    std::atomic<int> done{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string name = "parser" + std::to_string(t);
            REDAWorker *w = REDAWorkerFactory_createWorker(factory, name.c_str());
            // Thread t takes messages t, t + 4, t + 8 and so on, so each of the 400 is parsed
            // exactly once.
            for (size_t i = static_cast<size_t>(t); i < messages.size(); i += 4) {
                // The parser is handed a mutable pointer, so each thread works on its own copy and
                // the shared vector is only read.
                std::string m = messages[i];
                MIGInterpreterMessage msg = {{{static_cast<int32_t>(m.size()), &m[0]}, -1},
                                             {0, 0}};
                MIGInterpreter_parse(in, MIGInterpreter_getContext(in, w), &msg, w);
            }
            done.fetch_add(1);
        });
    }
    // Differs from the steady key in prefix and reader id, so adding and removing it must leave
    // the steady entry alone.
    const uint32_t changingKey[5] = {0, 0, 0, 0x1c2, 0x2c7};
    ref[0] = 2;
    // Each pass ends with the listener removed, so the table is back to the steady entry when the
    // parsers finish.
    while (done.load() < 4) {
        ASSERT_TRUE(MIGInterpreter_assertListener(in, changingKey, &l, ref, worker));
        ASSERT_TRUE(MIGInterpreter_removeListener(in, changingKey, worker));
    }
    for (auto &t : threads) t.join();
    // 400 messages of three HEARTBEATs give 1200. Fewer would mean that a table change hid the
    // steady entry from a parser.
    EXPECT_EQ(g_steady.load(), kBuilders * kMessages * 3);
    dropInterpreter(in);
}

std::vector<int> g_tags;
int recordTag(MIGInterpreterListener *, const MIGInterpreterContext *, const JIXNtpTime *,
              const uint8_t *peerReference, REDAWorker *)
{
    g_tags.push_back(peerReference[0]);
    return 1;
}

TEST_F(GeneratorTest, GeneratedMessagesOverUdpLoopbackReachTheirListeners)
{
    // An ASSERT inside build returns from the helper alone; this wrapper ends the test too, before
    // a NULL generator is used.
    ASSERT_NO_FATAL_FAILURE(buildWithCrc(65507));
    const MIGInterpreterProperty ip = crcChecking();
    MIGInterpreter *in = makeInterpreter(&ip);
    ASSERT_NE(in, nullptr);
    MIGInterpreterListener l = {recordTag, nullptr};
    // Tags 1 and 2 are two readers of writer 0x1c2 under the generator's exact prefix. Tag 3 is
    // registered with a zero prefix, for a writer that has no exact entry.
    const struct {
        uint32_t key[5];
        int tag;
    } registrations[] = {
        {{PREFIX[0], PREFIX[1], PREFIX[2], 0x1c2, 0x100}, 1},
        {{PREFIX[0], PREFIX[1], PREFIX[2], 0x1c2, 0x200}, 2},
        {{0, 0, 0, 0x3c2, 0x300}, 3},
    };
    for (const auto &r : registrations) {
        uint8_t ref[64] = {};
        ref[0] = static_cast<uint8_t>(r.tag);
        ASSERT_TRUE(MIGInterpreter_assertListener(in, r.key, &l, ref, worker));
    }
    char payload[4] = {0, 1, 0, 0};
    MIGGeneratorSerializedData data = {1, 4, payload};
    MIGGeneratorSample s;
    MIGGeneratorSample_set(&s, &SN1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05, 0, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    // An all-zero destination names no reader, so it addresses every reader of the writer. {9, 9,
    // 9} is the prefix makeInterpreter gives, and {7, 7, 7} is some other participant.
    const MIGRtpsGuid all = {0, 0, 0, 0};
    const MIGRtpsGuid fallback = {0, 0, 0, 0x300};
    const MIGRtpsGuid elsewhere = {7, 7, 7, 0x100};
    const MIGRtpsGuid here = {9, 9, 9, 0x200};
    ASSERT_TRUE(begin());
    ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &all, 0x1c2, &s, 0, worker));
    ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &fallback, 0x3c2, &s, 0, worker));
    ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &elsewhere, 0x1c2, &s, 0, worker));
    ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &here, 0x1c2, &s, 0, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    const std::vector<std::string> received = jixtest::overLoopback(sent());
    ASSERT_EQ(received.size(), 1u);
    g_tags.clear();
    std::string m = received[0];
    MIGInterpreterMessage msg = {{{static_cast<int32_t>(m.size()), &m[0]}, -1}, {0, 0}};
    MIGInterpreter_parse(in, MIGInterpreter_getContext(in, worker), &msg, worker);
    // The first DATA reaches tags 1 and 2, the second tag 3. The third is for prefix {7, 7, 7} and
    // reaches nobody, though reader 0x100 is registered; the fourth names reader 0x200 alone.
    EXPECT_EQ(g_tags, (std::vector<int>{1, 2, 3, 2}))
        << "fan-out, zero-prefix fallback, gated by INFO_DST, then ours";

    /* One corrupted octet: dropped and counted; reset clears the recent
     * count only. */
    m[m.size() - 1] ^= 0x40;
    g_tags.clear();
    // msg still points into m, so this parse sees the flipped octet.
    MIGInterpreter_parse(in, MIGInterpreter_getContext(in, worker), &msg, worker);
    EXPECT_TRUE(g_tags.empty());
    MIGInterpreterStat st;
    MIGInterpreter_getStat(in, &st, 1, worker);
    EXPECT_EQ(st.corruptedSinceReset, 1);
    // The four DATA of the intact message, including the one no listener got; the corrupted copy
    // adds none.
    EXPECT_EQ(st.received[0x15], 4u);
    MIGInterpreter_getStat(in, &st, 0, worker);
    EXPECT_EQ(st.corruptedSinceReset, 0);
    EXPECT_EQ(st.corruptedTotal, 1);

    /* The loopback-received datagram decodes in tshark; the CRC
     * submessage (0x80) is this implementation's own and is named only. */
    if (tsharkAvailable()) {
        const std::string path = ::testing::TempDir() + "rtps_loopback_" +
                                 std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(pcapWriteDatagrams(path, received));
        int status = -1;
        const std::string ids = tsharkRun(path, "-T fields -e rtps.sm.id", &status);
        EXPECT_EQ(status, 0);
        // The CRC submessage leads. The first two DATA have a zero destination prefix and need no
        // INFO_DST, while the last two each follow one.
        EXPECT_EQ(ids, "0x80,0x15,0x15,0x0e,0x15,0x0e,0x15\n") << ids;
        const std::string bad = tsharkRun(path, "-Y _ws.malformed", &status);
        EXPECT_EQ(bad, "") << bad;
        std::remove(path.c_str());
    }
    dropInterpreter(in);
}

}  // namespace
