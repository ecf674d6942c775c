/* The fixed-size policy codecs: golden bytes in both byte orders from every
 * alignment, read back, maximum sizes, and writers cut short. */
#include "discovery/DiscBuiltin.h"
#include "discovery/DiscBuiltinImpl.h"

#include "cdr/CdrPrimitive.h"

#include "discovery/DiscTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace {

/* One golden case: a writer of the value, the octets expected after the
 * alignment prefix (appended to b, which already holds the prefix, so
 * padTo pads as the stream does), a reader that checks the value read
 * back, and the maximum size (NULL when the value has none). */
struct GoldenCase {
    const char *name;
    std::function<int(JIXCdrStream *)> write;
    std::function<void(Bytes &)> expect;
    std::function<bool(JIXCdrStream *)> readBack;
    // Takes the alignment the value starts from, 0 to 3 in this test, because the padding in front
    // of the value is part of the size.
    unsigned (*maxSize)(unsigned);
    bool maxIsBound = false; /* the maximum counts padding not written */
};

// The 5 stands for a flag that is set but is not 1: direct communication is expected to go out as
// the octet 1.
const PRESDurabilityQosPolicy kDurability = {2, 5};
// The wire carries 7, 0x80000000, 1, 20, 30, 40 and 50. The other members, 99, 11, 22, 33, 44 and
// 55, are not sent, and as all the values differ, a member sent by mistake or out of order shows
// in the golden bytes.
const PRESDurabilityServiceQosPolicy kDurabilityService = {
    {7, 0x80000000u}, {1, 99, 20}, {11, 30, 22, 33, 40, 44, 50, 55}};
// Both the scope 3 and the ordered flag 5 are expected as 0 on the wire, so this value does not
// survive a round trip; the group value below does.
const PRESPresentationQosPolicy kPresentationHighest = {3, 1, 5};
const PRESPresentationQosPolicy kPresentationGroup = {2, 0, 1};
// The last member, 3, is not part of the reliability codec's octets. The ack kind codec sends it
// on its own, so the two golden cases share this value.
const PRESReliabilityQosPolicy kReliability = {2, {1, 2}, 3};
const PRESLivelinessQosPolicy kLiveliness = {1, {100, 0xFFFFFFFFu}, 9};
// The flag is expected as a single octet 1, although the whole word is 0x12345601. The negative
// depth checks that the sign is carried over.
const PRESTopicQueryPublicationProperty kTopicQuery = {0x12345601, -7};
const PRESProductVersion kVersion = {'5', 1, 2, 'z'};
// This kind does not fit the 16 bits it has on the wire: 0x10002 keeps its low half, 2.
const PRESTypeConsistencyEnforcementQosPolicy kTypeConsistency = {0x10002};
const MIGRtpsGuid kGuid = {0x01020304, 0x05060708, 0x090a0b0c, 0x000001c2};
const uint32_t kObjectId = 0x1c2;
const int32_t kFive = 5;
const int32_t kOne = 1;

std::vector<GoldenCase> goldenCases()
{
    std::vector<GoldenCase> c;
    c.push_back({"durability",
                 [](JIXCdrStream *s) {
                     return DISCBuiltin_serializeDurabilityQosPolicy(nullptr, &kDurability, s);
                 },
                 [](Bytes &b) { padTo(b, 4).u32(2); },
                 [](JIXCdrStream *s) {
                     // The 77 must still be there after the read, since direct communication
                     // travels through a codec of its own.
                     PRESDurabilityQosPolicy v = {0, 77};
                     return DISCBuiltin_deserializeDurabilityQosPolicy(nullptr, &v, s) &&
                            v.kind == 2 && v.directCommunication == 77;
                 },
                 DISCBuiltin_getDurabilityQosPolicyMaxSizeSerialized});
    // A single octet needs no alignment, so the expectation has no padding from any start.
    c.push_back({"direct communication from 5",
                 [](JIXCdrStream *s) {
                     return DISCBuiltin_serializeDirectCommunication(nullptr, &kDurability, s);
                 },
                 [](Bytes &b) { b.u8(1); },
                 [](JIXCdrStream *s) {
                     // The mirror of the case above: this reader fills in the flag and must leave
                     // the kind at 9.
                     PRESDurabilityQosPolicy v = {9, 0};
                     return DISCBuiltin_deserializeDirectCommunication(nullptr, &v, s) &&
                            v.kind == 9 && v.directCommunication == 1;
                 },
                 DISCBuiltin_getDirectCommunicationMaxSizeSerialized});
    // Here 5 gives 0, whereas the direct communication flag gives 1 for the same number. The two
    // codecs turn an int into a flag differently, so one cannot stand in for the other.
    c.push_back({"expects virtual heartbeat from 5",
                 [](JIXCdrStream *s) {
                     return DISCBuiltin_serializeExpectsVirtualHB(nullptr, &kFive, s);
                 },
                 [](Bytes &b) { b.u8(0); },
                 [](JIXCdrStream *s) {
                     // Starts from 7 so that the 0 found afterwards must have been stored by the
                     // reader.
                     int32_t v = 7;
                     return DISCBuiltin_deserializeExpectsVirtualHB(nullptr, &v, s) && v == 0;
                 },
                 nullptr});
    c.push_back({"disable acks from 1",
                 [](JIXCdrStream *s) { return DISCBuiltin_serializeDisableAcks(nullptr, &kOne, s); },
                 [](Bytes &b) { b.u8(1); },
                 [](JIXCdrStream *s) {
                     int32_t v = 0;
                     return DISCBuiltin_deserializeDisableAcks(nullptr, &v, s) && v == 1;
                 },
                 nullptr});
    c.push_back({"durability service",
                 [](JIXCdrStream *s) {
                     return DISCBuiltin_serializeDurabilityServiceQosPolicy(
                         nullptr, &kDurabilityService, s);
                 },
                 [](Bytes &b) { padTo(b, 4).u32(7).u32(0x80000000u).u32(1).u32(20).u32(30).u32(40).u32(50); },
                 [](JIXCdrStream *s) {
                     PRESDurabilityServiceQosPolicy v = {};
                     // Refilter is not on the wire. The 4 set here must survive, neither cleared
                     // nor replaced by the 99 of the value that was written; initialSamples must
                     // likewise stay 0.
                     v.history.refilter = 4;
                     return DISCBuiltin_deserializeDurabilityServiceQosPolicy(nullptr, &v, s) &&
                            v.serviceCleanupDelay.sec == 7 &&
                            v.serviceCleanupDelay.frac == 0x80000000u && v.history.kind == 1 &&
                            v.history.refilter == 4 && v.history.depth == 20 &&
                            v.resourceLimits.maxSamples == 30 &&
                            v.resourceLimits.maxInstances == 40 &&
                            v.resourceLimits.maxSamplesPerInstance == 50 &&
                            v.resourceLimits.initialSamples == 0;
                 },
                 DISCBuiltin_getDurabilityServiceQosPolicyMaxSizeSerialized});
    c.push_back({"presentation scope 3 gives 0",
                 [](JIXCdrStream *s) {
                     return DISCBuiltin_serializePresentationQosPolicy(nullptr,
                                                                       &kPresentationHighest, s);
                 },
                 [](Bytes &b) { padTo(b, 4).u32(0).u8(1).u8(0); },
                 [](JIXCdrStream *s) {
                     // All members start at 9, so the zeros checked below come from the wire and
                     // not from the initial value.
                     PRESPresentationQosPolicy v = {9, 9, 9};
                     return DISCBuiltin_deserializePresentationQosPolicy(nullptr, &v, s) &&
                            v.accessScope == 0 && v.coherentAccess == 1 && v.orderedAccess == 0;
                 },
                 DISCBuiltin_getPresentationQosPolicyMaxSizeSerialized});
    c.push_back({"presentation scope 2 kept",
                 [](JIXCdrStream *s) {
                     return DISCBuiltin_serializePresentationQosPolicy(nullptr,
                                                                       &kPresentationGroup, s);
                 },
                 [](Bytes &b) { padTo(b, 4).u32(2).u8(0).u8(1); },
                 [](JIXCdrStream *s) {
                     PRESPresentationQosPolicy v = {};
                     return DISCBuiltin_deserializePresentationQosPolicy(nullptr, &v, s) &&
                            v.accessScope == 2 && v.coherentAccess == 0 && v.orderedAccess == 1;
                 },
                 DISCBuiltin_getPresentationQosPolicyMaxSizeSerialized});
    // The octets are the same in both byte orders, most significant first, which is why the
    // expectation is spelled octet by octet and not as a word.
    c.push_back({"object id 0x1c2",
                 [](JIXCdrStream *s) { return DISCBuiltin_serializeObjectId(nullptr, &kObjectId, s); },
                 [](Bytes &b) { b.u8(0).u8(0).u8(1).u8(0xc2); },
                 [](JIXCdrStream *s) {
                     uint32_t v = 0;
                     return DISCBuiltin_deserializeObjectId(nullptr, &v, s) && v == 0x1c2;
                 },
                 DISCBuiltin_getObjectIdMaxSizeSerialized});
    c.push_back({"type consistency 0x10002 gives 2",
                 [](JIXCdrStream *s) {
                     return DISCBuiltin_serializeTypeConsistencyEnforcementQosPolicy(
                         nullptr, &kTypeConsistency, s);
                 },
                 [](Bytes &b) { padTo(b, 2).u16(2); },
                 [](JIXCdrStream *s) {
                     // Starting from -1, all bits set, shows that the reader replaces the whole
                     // kind: had it stored just the low 16 bits, the high half would remain and
                     // the kind would not be 2.
                     PRESTypeConsistencyEnforcementQosPolicy v = {-1};
                     return DISCBuiltin_deserializeTypeConsistencyEnforcementQosPolicy(nullptr,
                                                                                      &v, s) &&
                            v.kind == 2;
                 },
                 DISCBuiltin_getTypeConsistencyEnforcementQosPolicyMaxSizeSerialized});
    // The padding follows the flag, not the start: from alignment 0 the octet is followed by 3 of
    // padding and the depth, 8 in all, while from alignment 3 the depth comes straight after it, 5
    // in all.
    c.push_back({"topic query publication",
                 [](JIXCdrStream *s) {
                     return DISCBuiltin_serializeTopicQueryPublicationProperty(nullptr,
                                                                               &kTopicQuery, s);
                 },
                 [](Bytes &b) { b.u8(1); padTo(b, 4).u32(static_cast<uint32_t>(-7)); },
                 [](JIXCdrStream *s) {
                     // The reader replaces the low octet of enable and keeps the rest, so
                     // 0x7F7F7F00 becomes 0x7F7F7F01. A caller that wants a plain 0 or 1 must
                     // clear the member before the read.
                     PRESTopicQueryPublicationProperty v = {0x7F7F7F00, 0};
                     return DISCBuiltin_deserializeTopicQueryPublicationProperty(nullptr, &v,
                                                                                 s) &&
                            v.enable == 0x7F7F7F01 && v.sessionDepth == -7;
                 },
                 DISCBuiltin_getTopicQueryPublicationPropertyMaxSizeSerialized});
    c.push_back({"product version",
                 [](JIXCdrStream *s) { return DISCBuiltin_serializeProductVersion(nullptr, &kVersion, s); },
                 [](Bytes &b) { b.u8('5').u8(1).u8(2).u8('z'); },
                 [](JIXCdrStream *s) {
                     PRESProductVersion v = {};
                     return DISCBuiltin_deserializeProductVersion(nullptr, &v, s) &&
                            std::memcmp(&v, &kVersion, 4) == 0;
                 },
                 DISCBuiltin_getProductVersionMaxSizeSerialized});
    // The last argument, true, relaxes the size check for this case to "at least what was
    // written".
    c.push_back({"entity virtual guid",
                 [](JIXCdrStream *s) { return DISCBuiltin_serializeEntityVirtualGuid(nullptr, &kGuid, s); },
                 /* The GUID codec writes its words without aligning. */
                 [](Bytes &b) { b.guid(0x01020304, 0x05060708, 0x090a0b0c, 0x1c2); },
                 [](JIXCdrStream *s) {
                     MIGRtpsGuid v = {};
                     return DISCBuiltin_deserializeEntityVirtualGuid(nullptr, &v, s) &&
                            MIGRtpsGuid_compare(&v, &kGuid) == 0;
                 },
                 DISCBuiltin_getEntityVirtualGuidMaxSizeSerialized, true});
    c.push_back({"reliability",
                 [](JIXCdrStream *s) {
                     return DISCBuiltin_serializeReliabilityQosPolicy(nullptr, &kReliability, s);
                 },
                 [](Bytes &b) { padTo(b, 4).u32(2).u32(1).u32(2); },
                 [](JIXCdrStream *s) {
                     // The ack kind starts at 8 and must stay 8, as these octets carry just the
                     // kind and the blocking time.
                     PRESReliabilityQosPolicy v = {0, {0, 0}, 8};
                     return DISCBuiltin_deserializeReliabilityQosPolicy(nullptr, &v, s) &&
                            v.kind == 2 && v.maxBlockingTime.sec == 1 &&
                            v.maxBlockingTime.frac == 2 && v.acknowledgmentKind == 8;
                 },
                 DISCBuiltin_getReliabilityQosPolicyMaxSizeSerialized});
    c.push_back({"ack kind",
                 [](JIXCdrStream *s) { return DISCBuiltin_serializeAckKind(nullptr, &kReliability, s); },
                 [](Bytes &b) { padTo(b, 4).u32(3); },
                 [](JIXCdrStream *s) {
                     // Starts from zeros: the reader must fill in acknowledgmentKind and leave
                     // kind at 0, although both belong to the same structure.
                     PRESReliabilityQosPolicy v = {};
                     return DISCBuiltin_deserializeAckKind(nullptr, &v, s) &&
                            v.acknowledgmentKind == 3 && v.kind == 0;
                 },
                 nullptr});
    c.push_back({"liveliness",
                 [](JIXCdrStream *s) {
                     return DISCBuiltin_serializeLivelinessQosPolicy(nullptr, &kLiveliness, s);
                 },
                 [](Bytes &b) { padTo(b, 4).u32(1).u32(100).u32(0xFFFFFFFFu); },
                 [](JIXCdrStream *s) {
                     // The 4 must survive the read, since assertionsPerLeaseDuration is not on the
                     // wire; the value written had 9.
                     PRESLivelinessQosPolicy v = {0, {0, 0}, 4};
                     return DISCBuiltin_deserializeLivelinessQosPolicy(nullptr, &v, s) &&
                            v.kind == 1 && v.leaseDuration.sec == 100 &&
                            v.leaseDuration.frac == 0xFFFFFFFFu &&
                            v.assertionsPerLeaseDuration == 4;
                 },
                 DISCBuiltin_getLivelinessQosPolicyMaxSizeSerialized});
    // Seconds are signed: -1 goes out as 0xFFFFFFFF and must come back as -1.
    c.push_back({"deadline",
                 [](JIXCdrStream *s) {
                     const PRESDeadlineQosPolicy v = {{-1, 3}};
                     return DISCBuiltin_serializeDeadlineQosPolicy(nullptr, &v, s);
                 },
                 [](Bytes &b) { padTo(b, 4).u32(0xFFFFFFFFu).u32(3); },
                 [](JIXCdrStream *s) {
                     PRESDeadlineQosPolicy v = {};
                     return DISCBuiltin_deserializeDeadlineQosPolicy(nullptr, &v, s) &&
                            v.period.sec == -1 && v.period.frac == 3;
                 },
                 DISCBuiltin_getDeadlineQosPolicyMaxSizeSerialized});
    c.push_back({"service kind",
                 [](JIXCdrStream *s) {
                     const PRESServiceQosPolicy v = {4};
                     return DISCBuiltin_serializeServiceQosPolicy(nullptr, &v, s);
                 },
                 [](Bytes &b) { padTo(b, 4).u32(4); },
                 [](JIXCdrStream *s) {
                     PRESServiceQosPolicy v = {};
                     return DISCBuiltin_deserializeServiceQosPolicy(nullptr, &v, s) && v.kind == 4;
                 },
                 DISCBuiltin_getServiceQosPolicyMaxSizeSerialized});
    return c;
}

TEST(DiscBuiltinPolicy, GoldenBytesBothOrdersEveryAlignment)
{
    // Each case runs eight times, in two byte orders from four alignments.
    for (const GoldenCase &c : goldenCases()) {
        for (int le = 0; le <= 1; ++le) {
            for (int a = 0; a < 4; ++a) {
                SCOPED_TRACE(std::string(c.name) + (le ? " LE" : " BE") + " at " +
                             std::to_string(a));
                // 64 octets hold the longest value here, the 28 of the durability service behind
                // at most 4 octets of prefix and padding.
                TestStream out(64, le, a);
                ASSERT_TRUE(c.write(&out.s));
                Bytes expected(le);
                // The prefix is part of the comparison, so a writer that changed octets in front
                // of its start would be caught as well.
                for (int i = 0; i < a; ++i) expected.u8(0xEE);
                c.expect(expected);
                EXPECT_EQ(rtpsHex(out.written().data(), out.offset()),
                          rtpsHex(expected.v.data(), expected.v.size()));
                // A maximum that counts padding the codec does not write can be larger than the
                // value, so it is checked as an upper bound.
                if (c.maxSize != nullptr && c.maxIsBound) {
                    EXPECT_GE(c.maxSize(static_cast<unsigned>(a)),
                              static_cast<unsigned>(out.offset() - a));
                } else if (c.maxSize != nullptr) {
                    // For the other codecs the size is fixed once the alignment is known, so the
                    // maximum must match the written length exactly. A maximum that is merely
                    // large enough fails here.
                    EXPECT_EQ(c.maxSize(static_cast<unsigned>(a)),
                              static_cast<unsigned>(out.offset() - a));
                }
                /* Read back from the same alignment, the value the exact
                 * length of what was written. */
                TestStream in(expected, le);
                // The input holds the prefix too. Skipping it puts the reader at the writer's
                // alignment, so it passes over the same padding.
                in.s.position += a;
                EXPECT_TRUE(c.readBack(&in.s));
                // The reader must end at the last octet: stopping earlier would leave the next
                // value in a stream to start in the wrong place.
                EXPECT_EQ(in.offset(), expected.size());
                /* One octet short: the writer and the reader fail. */
                TestStream shortOut(out.offset() - 1, le, a);
                EXPECT_FALSE(c.write(&shortOut.s));
                TestStream shortIn(expected, le);
                // The octets stay in memory and just the stated length shrinks, so the reader has
                // to go by bufferLength to fail.
                shortIn.s.bufferLength -= 1;
                shortIn.s.position += a;
                EXPECT_FALSE(c.readBack(&shortIn.s));
            }
        }
    }
}

TEST(DiscBuiltinPolicy, MaximumSizesFromEachAlignment)
{
    /* Durability service: 28 aligned, 30 from alignment 2 (2 + 8 + 8 + 12). */
    EXPECT_EQ(DISCBuiltin_getDurabilityServiceQosPolicyMaxSizeSerialized(0), 28u);
    EXPECT_EQ(DISCBuiltin_getDurabilityServiceQosPolicyMaxSizeSerialized(2), 30u);
    // The padding up to the next word comes first: history from 1 takes 3 + 8 = 11, and the
    // resource limits from 3 take 1 + 12 = 13.
    EXPECT_EQ(DISCBuiltin_getHistoryQosPolicyMaxSizeSerialized(1), 11u);
    EXPECT_EQ(DISCBuiltin_getResourceLimitsQosPolicyMaxSizeSerialized(3), 13u);
    // The start decides the padding after the flag: 1 + 3 + 4 = 8 from 0, but 1 + 4 = 5 from 3.
    EXPECT_EQ(DISCBuiltin_getTopicQueryPublicationPropertyMaxSizeSerialized(0), 8u);
    EXPECT_EQ(DISCBuiltin_getTopicQueryPublicationPropertyMaxSizeSerialized(3), 5u);
    // Presentation from 1 takes 3 of padding, the 4 of the scope and two flags, 9 in all. Type
    // consistency needs alignment 2 only, so from 3 it takes 1 + 2 = 3.
    EXPECT_EQ(DISCBuiltin_getPresentationQosPolicyMaxSizeSerialized(1), 9u);
    EXPECT_EQ(DISCBuiltin_getTypeConsistencyEnforcementQosPolicyMaxSizeSerialized(3), 3u);
}

TEST(DiscBuiltinPolicy, ReliabilityAndLivelinessCutShortStopAfterTheSeconds)
{
    for (int le = 0; le <= 1; ++le) {
        LogCapture log;
        // Eleven octets hold the kind, the seconds and three of the four octets of the fraction,
        // so the writer fails at its third word.
        TestStream s(11, le, 0);
        EXPECT_FALSE(DISCBuiltin_serializeReliabilityQosPolicy(nullptr, &kReliability, &s.s));
        // A failed writer does not go back to its start: the words that fitted stay written and
        // the position stands behind them. A caller that wants to drop the partial value has to
        // restore the position itself.
        EXPECT_EQ(s.offset(), 8) << "kind and seconds written";
        Bytes expected(le);
        expected.u32(2).u32(1);
        EXPECT_EQ(rtpsHex(s.buffer.data(), 8), rtpsHex(expected.v.data(), 8));
        TestStream l(11, le, 0);
        EXPECT_FALSE(DISCBuiltin_serializeLivelinessQosPolicy(nullptr, &kLiveliness, &l.s));
        EXPECT_EQ(l.offset(), 8);
        // The capture was set up before both writes, so this covers the failure of either codec.
        EXPECT_TRUE(log.lines().empty()) << "the fixed-size codecs never log";
    }
}

/* Ends the stream's buffer after length octets and reads on from a. */
void cutAt(TestStream *t, int length, int a)
{
    // The length counts from the start of the buffer, prefix included. It may be smaller than a,
    // in which case reading starts beyond the end; the readers have to cope with that as well.
    t->s.bufferLength = length;
    t->s.position += a;
}

/* Reads a kind-and-time policy through read from kind and time as held,
 * and checks that its member other, which is not on the wire, stays. */
template <typename Policy, int (*read)(void *, Policy *, JIXCdrStream *, int, int),
          JIXNtpTime Policy::*time, int32_t Policy::*other>
int readKindAndTime(JIXCdrStream *s, int32_t *kind, JIXNtpTime *t)
{
    // The value is built from what the caller holds, so a field the reader does not reach goes
    // back unchanged and a partial read can be told from a full one.
    Policy v = {};
    v.kind = *kind;
    v.*time = *t;
    v.*other = 77;
    // A call through a function pointer gets no default arguments, so the last two, left out in
    // the golden cases, are given here.
    const int ok = read(nullptr, &v, s, 0, 1);
    EXPECT_EQ(v.*other, 77) << "not read here";
    *kind = v.kind;
    *t = v.*time;
    // The fields were copied back whatever the result, so the caller can also compare them after a
    // failure.
    return ok;
}

/* The readers of a time, alone or after a kind word, read what the stream's
 * word reads one after the other would: the same result, position and
 * fields (a partial read included), from every alignment, with every
 * length of buffer from empty to the whole value, in both byte orders. */
TEST(DiscBuiltinPolicy, TimeReadersMatchTheirWordByWordSteps)
{
    struct Reader {
        const char *name;
        // Says whether a kind word precedes the time. It decides both the octets put into the
        // buffer and the steps the reader is compared with.
        int withKind;
        int (*read)(JIXCdrStream *, int32_t *kind, JIXNtpTime *time);
    };
    const Reader readers[] = {
        {"deadline", 0,
         [](JIXCdrStream *s, int32_t *, JIXNtpTime *t) {
             // Starts from the caller's time, so a part that is not read is handed back as it was.
             // The kind is ignored and keeps its starting value, matching the comparison, which
             // skips it too.
             PRESDeadlineQosPolicy v = {*t};
             const int ok = DISCBuiltin_deserializeDeadlineQosPolicy(nullptr, &v, s, 0, 1);
             *t = v.period;
             return ok;
         }},
        {"latency budget", 0,
         [](JIXCdrStream *s, int32_t *, JIXNtpTime *t) {
             PRESLatencyBudgetQosPolicy v = {*t};
             const int ok = DISCBuiltin_deserializeLatencyBudgetQosPolicy(nullptr, &v, s, 0, 1);
             *t = v.duration;
             return ok;
         }},
        {"reliability", 1,
         readKindAndTime<PRESReliabilityQosPolicy, DISCBuiltin_deserializeReliabilityQosPolicy,
                         &PRESReliabilityQosPolicy::maxBlockingTime,
                         &PRESReliabilityQosPolicy::acknowledgmentKind>},
        {"liveliness", 1,
         readKindAndTime<PRESLivelinessQosPolicy, DISCBuiltin_deserializeLivelinessQosPolicy,
                         &PRESLivelinessQosPolicy::leaseDuration,
                         &PRESLivelinessQosPolicy::assertionsPerLeaseDuration>},
    };
    for (const Reader &r : readers) {
        for (int le = 0; le <= 1; ++le) {
            for (int a = 0; a < 4; ++a) {
                // One buffer serves all lengths: the prefix, the padding to a word, the kind if
                // there is one, and the two words of the time.
                Bytes b(le);
                for (int i = 0; i < a; ++i) b.u8(0xEE);
                padTo(b, 4);
                if (r.withKind) b.u32(0x01020304u);
                b.u32(0x7FFFFFF0u).u32(0x89ABCDEFu);
                // Both ends are included. For reliability from alignment 1 the whole is 4 + 12 =
                // 16 octets, which makes 17 lengths from 0 to 16.
                for (int length = 0; length <= static_cast<int>(b.size()); ++length) {
                    SCOPED_TRACE(std::string(r.name) + (le ? " LE" : " BE") + " at " +
                                 std::to_string(a) + " length " + std::to_string(length));
                    TestStream got(b, le);
                    cutAt(&got, length, a);
                    TestStream want(b, le);
                    cutAt(&want, length, a);
                    // Both sides start from the same odd values, so a field left alone compares
                    // equal and one stored too early does not.
                    int32_t kind = -5;
                    JIXNtpTime time = {-6, 6};
                    const int ok = r.read(&got.s, &kind, &time);
                    int32_t wantKind = -5;
                    JIXNtpTime wantTime = {-6, 6};
                    // The chain stops at the first word that does not fit, and later fields keep
                    // their starting values. With reliability from alignment 0 and 11 octets, the
                    // kind and the seconds are read and the fraction stays 6.
                    const int wantOk =
                        (!r.withKind || JIXCdrStream_deserializeLong(&want.s, &wantKind)) &&
                        JIXCdrStream_deserializeLong(&want.s, &wantTime.sec) &&
                        JIXCdrStream_deserializeUnsignedLong(&want.s, &wantTime.frac);
                    // The chain yields exactly 0 or 1, so the reader must return 1 for success and
                    // not just a value other than 0.
                    EXPECT_EQ(ok, wantOk);
                    EXPECT_EQ(got.offset(), want.offset());
                    EXPECT_EQ(kind, wantKind);
                    EXPECT_EQ(time.sec, wantTime.sec);
                    EXPECT_EQ(time.frac, wantTime.frac);
                    // Comparing the two sides alone would also pass if both failed in the same
                    // way, so at full length the result is checked against the values put in.
                    if (length == static_cast<int>(b.size())) {
                        EXPECT_TRUE(ok);
                        EXPECT_EQ(time.sec, 0x7FFFFFF0);
                        EXPECT_EQ(time.frac, 0x89ABCDEFu);
                    }
                }
            }
        }
    }
}

/* The announcement's locator reader reads what the wire codec's reader
 * does: the same result, position and every octet of the locator (a
 * partial read included), from every alignment, with every length of
 * buffer from empty to the whole value, in both byte orders. */
TEST(DiscBuiltinPolicy, LocatorReaderMatchesTheWireCodec)
{
    for (int le = 0; le <= 1; ++le) {
        for (int a = 0; a < 4; ++a) {
            Bytes b(le);
            for (int i = 0; i < a; ++i) b.u8(0xEE);
            padTo(b, 4);
            b.u32(0x01000002u).u32(7411u);
            // Sixteen different octets, 0xA0 to 0xAF, so an address that is shifted or reversed
            // shows.
            for (int i = 0; i < 16; ++i) b.u8(static_cast<uint8_t>(0xA0 + i));
            for (int length = 0; length <= static_cast<int>(b.size()); ++length) {
                SCOPED_TRACE(std::string(le ? "LE" : "BE") + " at " + std::to_string(a) +
                             " length " + std::to_string(length));
                TestStream got(b, le);
                cutAt(&got, length, a);
                TestStream want(b, le);
                cutAt(&want, length, a);
                JIXNetioLocator gotLocator;
                JIXNetioLocator wantLocator;
                // Both locators get the same fill because the comparison below covers the whole
                // structure, including octets that neither reader may have stored. Without it,
                // leftover memory could make equal reads look different.
                std::memset(&gotLocator, 0x5A, sizeof gotLocator);
                std::memset(&wantLocator, 0x5A, sizeof wantLocator);
                const int ok = MIGRtps_deserializeIpv6LocatorI(&got.s, &gotLocator);
                EXPECT_EQ(ok, MIGRtps_deserializeIpv6Locator(nullptr, &wantLocator, &want.s));
                EXPECT_EQ(got.offset(), want.offset());
                EXPECT_EQ(std::memcmp(&gotLocator, &wantLocator, sizeof gotLocator), 0);
                // Fixes the result at full length to the known words and the first and last octets
                // of the address, so agreement between the two readers is not the sole evidence.
                if (length == static_cast<int>(b.size())) {
                    EXPECT_TRUE(ok);
                    EXPECT_EQ(gotLocator.kind, 0x01000002);
                    EXPECT_EQ(gotLocator.port, 7411u);
                    EXPECT_EQ(gotLocator.address[0], 0xA0);
                    EXPECT_EQ(gotLocator.address[15], 0xAF);
                }
            }
        }
    }
}

TEST(DiscBuiltinPolicy, CompareAndCopy)
{
    PRESServiceQosPolicy a = {5};
    PRESServiceQosPolicy b = {2};
    // The result is the difference of the kinds, 5 - 2 = 3, not just a sign.
    EXPECT_EQ(DISCBuiltin_compareServiceQosPolicy(&a, &b), 3);
    // The destination comes first, so b takes the 5 of a and the comparison that follows gives 0.
    EXPECT_TRUE(DISCBuiltin_copyServiceQosPolicy(&b, &a));
    EXPECT_EQ(DISCBuiltin_compareServiceQosPolicy(&a, &b), 0);

    /* Type consistency compares unsigned: -1 is the largest kind. */
    PRESTypeConsistencyEnforcementQosPolicy l = {-1};
    PRESTypeConsistencyEnforcementQosPolicy r = {1};
    // Unlike the service kinds, these compare to 1, 0 or -1 and not to a difference. As signed
    // numbers -1 would come before 1 and the sign here would be the opposite.
    EXPECT_EQ(DISCBuiltin_compareTypeConsistencyEnforcementQosPolicy(&l, &r), 1);
    EXPECT_EQ(DISCBuiltin_compareTypeConsistencyEnforcementQosPolicy(&r, &l), -1);
    EXPECT_EQ(DISCBuiltin_compareTypeConsistencyEnforcementQosPolicy(&r, &r), 0);

    PRESTopicQueryPublicationProperty t1 = {1, 10};
    PRESTopicQueryPublicationProperty t2 = {1, 4};
    PRESTopicQueryPublicationProperty t3 = {0, 40};
    // With equal enable words the depths decide: 10 - 4 = 6.
    EXPECT_EQ(DISCBuiltin_compareTopicQueryPublicationProperty(&t1, &t2), 6);
    // The enable words differ, so their difference, 1 - 0, is the result and the depths are not
    // looked at; those would have given 10 - 40 = -30.
    EXPECT_EQ(DISCBuiltin_compareTopicQueryPublicationProperty(&t1, &t3), 1);

    PRESProductVersion v = {};
    EXPECT_TRUE(DISCBuiltin_copyProductVersion(&v, &kVersion));
    EXPECT_EQ(std::memcmp(&v, &kVersion, 4), 0);
}

/* Announced words may take any value: a difference that does not fit
 * 32 bits wraps instead of overflowing, so values that differ never
 * compare equal. */
TEST(DiscBuiltinPolicy, DifferencesOfExtremeWordsWrap)
{
    struct Case {
        const char *name;
        int32_t left;
        int32_t right;
        int expected;
    };
    // The first two differences do not fit: INT32_MAX + 1 becomes INT32_MIN, and INT32_MIN - 1
    // becomes INT32_MAX. The sign is then the reverse of the real order, so for words this far
    // apart the result tells that they differ but not which is larger. The third, -1 - INT32_MIN,
    // just fits.
    const Case cases[] = {
        {"largest minus -1", INT32_MAX, -1, INT32_MIN},
        {"smallest minus 1", INT32_MIN, 1, INT32_MAX},
        {"-1 minus smallest", -1, INT32_MIN, INT32_MAX},
        {"ordinary", 10, 4, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESServiceQosPolicy sl = {c.left};
        const PRESServiceQosPolicy sr = {c.right};
        EXPECT_EQ(DISCBuiltin_compareServiceQosPolicy(&sl, &sr), c.expected);
        // Equal depths leave the result to the enable words, which are compared as whole words
        // here and not as flags.
        const PRESTopicQueryPublicationProperty el = {c.left, 0};
        const PRESTopicQueryPublicationProperty er = {c.right, 0};
        EXPECT_EQ(DISCBuiltin_compareTopicQueryPublicationProperty(&el, &er), c.expected);
        // Equal enable words let the comparison reach the depths, so the second difference is
        // checked for wrapping too.
        const PRESTopicQueryPublicationProperty dl = {1, c.left};
        const PRESTopicQueryPublicationProperty dr = {1, c.right};
        EXPECT_EQ(DISCBuiltin_compareTopicQueryPublicationProperty(&dl, &dr), c.expected);
    }
}

TEST(DiscBuiltinPolicy, PrintLabels)
{
    // Must exist before the first print, as the lines are read back from it below.
    LogCapture log;
    DISCBuiltin_printReliabilityQosPolicy(&kReliability, "reliability", 0);
    DISCBuiltin_printDurabilityServiceQosPolicy(&kDurabilityService, "ds", 0);
    DISCBuiltin_printDurabilityQosPolicy(&kDurability, "durability", 0);
    DISCBuiltin_printObjectId(&kObjectId, "oid", 1);
    DISCBuiltin_printProductVersion(&kVersion, "pv", 0);
    std::string text;
    // The lines are joined before the search, so a label is found wherever it falls in the output.
    // The order of the labels is not checked.
    for (const std::string &l : log.debugLines()) text += l;
    // The texts also fix how values are shown: the direct communication of 5 prints as TRUE, the
    // object id 0x1c2 in hexadecimal without leading zeros and with its line end, and the first
    // and last parts of the version as quoted characters.
    for (const char *label :
         {"reliability:", "kind: ", "maxBlockingTime: ", "acknowledgment_kind: 3",
          "serviceCleanupDelay: ", "history:", "depth: 20", "resourceLimits:",
          "maxSamplesPerInstance: 50", "direct_communication: TRUE", "oid: 1c2\n",
          "major: '5'", "revision: 'z'"}) {
        EXPECT_NE(text.find(label), std::string::npos) << label << " in\n" << text;
    }
}

}  // namespace
