/* The generator's message checksum and its corruption hook, through the
 * real netio sender into a capturing transport (GeneratorFixture.h). */
#include "GeneratorFixture.h"

#include <gtest/gtest.h>

namespace {

// Checks the checksum a generator puts in its messages and the deliberate damage it can be told to
// do. Each test begins a message, adds submessages, finishes it and reads the captured octets back
// through sent(). The checksum is recomputed over a copy whose stored CRC word, at offset 28, is
// zeroed, since that is how the sender computed it. The first two tests also feed the octets to a
// checking interpreter, while the last two cover payload inversion and a checksum made wrong for a
// limited time.
TEST_F(GeneratorTest, CrcIsComputedOverTheWholeMessageAndVerifiedOnReceipt)
{
    ASSERT_NO_FATAL_FAILURE(buildWithCrc(65507));
    ASSERT_TRUE(begin());
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &READER, 0x1c2, &SN1, &SN9, nullptr,
                                          nullptr, 1, 1, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    std::vector<std::string> d = sent();
    ASSERT_EQ(d.size(), 1u);
    std::string m = d[0];
    // RTPS header 20, CRC submessage 12 and HEARTBEAT 32 make 64 octets, which is the 0x40 in the
    // length word expected below.
    ASSERT_EQ(m.size(), 20u + 12u + 32u);
    // Id 0x80, flags 0x01 for little-endian, then a body length of 8: the message length word at
    // offset 24 and the CRC word at 28.
    EXPECT_EQ(rtpsHex(m.data() + 20, 8), "80010800" "40000000");
    uint32_t stored;
    std::memcpy(&stored, m.data() + 28, 4);
    std::string zeroed = m;
    std::memset(&zeroed[28], 0, 4);
    EXPECT_EQ(stored, JIXOsapiUtility_crc32(zeroed.data(), static_cast<unsigned>(zeroed.size()), 0));

    /* The interpreter accepts it with checkCrc, and counts a flipped octet. */
    const MIGInterpreterProperty ip = crcChecking();
    MIGInterpreter *in = countingInterpreter(&ip);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(countParsed(in, m), 1);
    // The last octet lies in the HEARTBEAT, outside the CRC submessage, so the stored checksum
    // stays as sent and only the covered content changes.
    m[m.size() - 1] ^= 1;
    EXPECT_EQ(countParsed(in, m), 0);
    EXPECT_EQ(corruptedTotal(in), 1);
    dropInterpreter(in);
}

/* A DATA past 64 KiB sends its message at once: the CRC submessage's
 * length and CRC words are then in the message's order (little-endian, as
 * its flags say) whatever the order of the sample, and the interpreter
 * that checks CRCs takes the DATA. */
TEST_F(GeneratorTest, CrcOfAMessageEndedByALargeDataIsInTheMessageOrder)
{
    ASSERT_NO_FATAL_FAILURE(buildWithCrc(200000));
    const MIGInterpreterProperty ip = crcChecking();
    MIGInterpreter *in = countingInterpreter(&ip);
    ASSERT_NE(in, nullptr);
    std::vector<char> big(70000, 'b');
    MIGGeneratorSerializedData data = {1, 70000, big.data()};
    // Bit 0 of the flags is the sample's byte order: 0x05 has it set and 0x04 has it clear. The
    // CRC submessage must look the same in both rounds.
    for (const uint8_t flags : {uint8_t{0x05}, uint8_t{0x04}}) {
        SCOPED_TRACE(static_cast<int>(flags));
        MIGGeneratorSample s;
        MIGGeneratorSample_set(&s, &SN1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, flags, 0,
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, &data);
        clearSent();
        ASSERT_TRUE(begin());
        ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &READER, 0x1c2, &s, 0, worker));
        // Read before finishMessage on purpose, to show that addData alone sent the message.
        std::vector<std::string> d = sent();
        ASSERT_EQ(d.size(), 1u) << "sent as soon as it was added";
        std::string m = d[0];
        ASSERT_EQ(m.size(), 20u + 12u + 24u + 70000u);
        const auto *u = reinterpret_cast<const uint8_t *>(m.data());
        EXPECT_EQ(rtpsHex(m.data() + 20, 4), "80010800");
        // Assembled octet by octet, so the check holds on a host of either byte order. The total
        // of 70056 is 0x111A8, sent as A8 11 01 00.
        const uint32_t covered = u[24] | (u[25] << 8) | (u[26] << 16) | (u[27] << 24);
        EXPECT_EQ(covered, m.size());
        // The top octet is widened to unsigned first, because shifting a value of 0x80 or more by
        // 24 would not fit a signed int.
        const uint32_t stored =
            u[28] | (u[29] << 8) | (u[30] << 16) | (static_cast<uint32_t>(u[31]) << 24);
        std::string zeroed = m;
        std::memset(&zeroed[28], 0, 4);
        EXPECT_EQ(stored,
                  JIXOsapiUtility_crc32(zeroed.data(), static_cast<unsigned>(zeroed.size()), 0));
        EXPECT_EQ(countParsed(in, m), 1);
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    }
    // One interpreter served both rounds, so this total covers both messages.
    EXPECT_EQ(corruptedTotal(in), 0);
    dropInterpreter(in);
}

TEST_F(GeneratorTest, CorruptionHookNeverTouchesTheCallersPayload)
{
    build(65507, 16);
    char payload[4] = {'a', 'b', 'c', 'd'};
    MIGGeneratorSerializedData data = {1, 4, payload};
    // The number picks the octet to invert: 10 mod 4 is 2, so 'c' (0x63) goes out as 0x9C.
    const REDASequenceNumber sn10 = {0, 10};
    MIGGeneratorSample s;
    MIGGeneratorSample_set(&s, &sn10, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05, 0, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    MIGGeneratorProtection protection = {0, 0, 1, 0};
    const MIGRtpsGuid all = {0, 0, 0, 0};
    // Watched at the moment of sending, because a flip that was undone afterwards would escape the
    // final look at payload[2].
    g_watch = &payload[2];
    ASSERT_TRUE(begin(-1, &protection));
    ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &all, 0x1c2, &s, 0, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    std::vector<std::string> d = sent();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].substr(d[0].size() - 4), std::string("ab") + static_cast<char>(~'c') + "d")
        << "octet 10 mod 4 inverted on the wire";
    EXPECT_EQ(g_watchedAtSend, 'c') << "the caller's payload is never flipped";
    EXPECT_EQ(payload[2], 'c');

    /* Empty data (no divide by zero) and a directed DATA are untouched. */
    MIGGeneratorSerializedData none = {1, 0, payload};
    // The same sample is reused with its data pointer swapped, so one message carries an empty
    // DATA to all readers and then a full DATA directed at READER.
    s.serializedData = &none;
    ASSERT_TRUE(begin(-1, &protection));
    ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &all, 0x1c2, &s, 0, worker));
    s.serializedData = &data;
    ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &READER, 0x1c2, &s, 0, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    d = sent();
    // The captures were not cleared, so d[0] is still the earlier message. The tail of d[1] is the
    // payload of the directed DATA, added last.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].substr(d[1].size() - 4), "abcd");
}

// base must stay the first member, because manualTime casts the JIXClock pointer back to the whole
// struct.
struct ManualClock {
    JIXClock base;
    JIXNtpTime now;
};
int manualTime(JIXClock *clock, JIXNtpTime *now)
{
    *now = reinterpret_cast<ManualClock *>(clock)->now;
    return 1;
}

// The generator gets a clock the test sets by hand. The expected results put the end of the window
// between {106, 4} and {106, 5}, six seconds after the {100, 5} at which each message begins,
// although corruptionDuration is 5.
TEST_F(GeneratorTest, CorruptionWindowClosesAfterItsDuration)
{
    build(65507, 16);
    ManualClock manual = {{manualTime, nullptr, nullptr, nullptr}, {100, 0}};
    MIGGeneratorProperty p = MIG_GENERATOR_PROPERTY_DEFAULT;
    p.computeCrc = 1;
    p.corruptionDuration = 5;
    // A separate generator on the fixture's sender, so sent() still captures its messages. It
    // holds the address of manual.base and is deleted before manual goes out of scope.
    MIGGenerator *g = MIGGenerator_new(PREFIX[0], PREFIX[1], PREFIX[2], sender, &p,
                                       &manual.base, factory);
    ASSERT_NE(g, nullptr);
    /* Seconds at each finish, and whether that message's CRC is off. */
    const struct {
        int32_t sec;
        uint32_t frac;
        int off;
    } steps[] = {{100, 0, 1}, {105, 0, 1}, {106, 0, 1}, {106, 4, 1}, {106, 5, 0}, {200, 0, 0}};
    for (const auto &step : steps) {
        clearSent();
        // The clock is set back for every step, so all messages begin at the same time and differ
        // only in when they are finished.
        manual.now = {100, 5};
        ASSERT_TRUE(MIGGenerator_beginMessage(g, -1, nullptr, &destination, 1, 0, nullptr,
                                              worker));
        ASSERT_TRUE(MIGGenerator_addHeartbeat(g, 0, &READER, 0x1c2, &SN1, &SN9, nullptr, nullptr,
                                              1, 1, worker));
        manual.now = {step.sec, step.frac};
        ASSERT_TRUE(MIGGenerator_finishMessage(g, worker));
        std::vector<std::string> d = sent();
        ASSERT_EQ(d.size(), 1u);
        std::string m = d[0];
        uint32_t stored;
        std::memcpy(&stored, &m[28], 4);
        std::memset(&m[28], 0, 4);
        const uint32_t crc = JIXOsapiUtility_crc32(m.data(), static_cast<unsigned>(m.size()), 0);
        // A damaged checksum is the right one plus 1, so off serves both as the flag and as the
        // expected difference.
        EXPECT_EQ(stored, crc + static_cast<uint32_t>(step.off)) << step.sec << "." << step.frac;
    }
    MIGGenerator_delete(g, worker);
}

}  // namespace
