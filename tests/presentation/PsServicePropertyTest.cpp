/* The writer property form: its default through a record and back, the
 * immutable members of modification, copy-out into caller buffers, the
 * virtual GUID rule, the liveliness assertion period and the table
 * compare and print functions. */
#include "presentation/PsServiceProperty.h"

#include "presentation/PresentationLog.h"
#include "presentation/PresentationTypes.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceImpl.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The GUID handed in as the endpoint's own in each creation and modification below. A record falls
// back on it when neither the property nor the caller names a virtual GUID, so round-trip tests
// expect these octets in virtualGuid.
constexpr MIGRtpsGuid kOwnGuid = {0x01010101, 0x02020202, 0x03030303, 0x00000102};

/* A record's kept QoS with the buffers its creator gives it. */
template <typename Qos>
struct RecordBuffers {
    // After construction qos holds pointers into the arrays below, so a copy of the whole object
    // would still point at the first one's buffers. The tests copy just qos, for a byte
    // comparison, and create records in place.
    Qos qos;
    uint8_t userData[32];
    PRESProperty properties[4];
    char propertyStrings[128];
    char name[256];
    char roleName[256];

    RecordBuffers()
    {
        // Must come before the assignments below, which it would otherwise wipe out. It also
        // leaves members not set here at zero, such as the encapsulation array, which starts as a
        // null pointer with no room and has to be allocated by the copy.
        std::memset(this, 0, sizeof *this);
        qos.userData.maximum = sizeof userData;
        qos.userData.octets = userData;
        qos.propertyList.maximum = 4;
        qos.propertyList.entries = properties;
        // One block of 128 characters takes the strings of up to four properties together, so a
        // property list can be refused for its strings while its entry count still fits.
        qos.propertyList.stringCapacity = sizeof propertyStrings;
        qos.propertyList.stringSpace = propertyStrings;
        qos.entityName.name = name;
        qos.entityName.roleName = roleName;
    }
};

// Writer records need a destructor because the copy allocates the encapsulation array on the heap;
// finalize gives it back. The other buffers are members of the base, which is still alive while
// this destructor runs.
struct WriterRecord : RecordBuffers<PRESPsServiceWriterQos> {
    ~WriterRecord() { PRESPsServiceWriterQos_finalize(&qos); }

    // Copies property into the record as at creation and returns the copy's result, 1 for done and
    // 0 for refused. A null property stands for the default one. It may be called again on a
    // record already filled, which two encapsulation tests rely on.
    int create(const PRESPsServiceWriterProperty *property,
               const MIGRtpsGuid *givenVirtualGuid = nullptr)
    {
        const PRESPsPresentationQos presentation = {1, 0, 0};
        const REDAWeakReference topic = {};
        // The 0 before the last argument selects creation mode; modify passes 1 there. Creation
        // hands over the presentation, the topic and the given virtual GUID, and asks for no fail
        // reason.
        return PRESPsServiceWriterRW_copyFromProperty(nullptr, &qos, &kOwnGuid, property,
                                                      &presentation, &topic, givenVirtualGuid,
                                                      0, nullptr);
    }
    // Copies property over an existing record in modification mode. Presentation, topic and given
    // virtual GUID are null here, as they are settled at creation. failReason may be null when the
    // caller wants just the result.
    int modify(const PRESPsServiceWriterProperty *property, int *failReason)
    {
        return PRESPsServiceWriterRW_copyFromProperty(failReason, &qos, &kOwnGuid, property,
                                                      nullptr, nullptr, nullptr, 1, nullptr);
    }
};

// Returns the shared default by value, so a test can change members without touching the one other
// tests read. The copy is shallow: pointer members are still the default's until a test replaces
// them.
PRESPsServiceWriterProperty defaultWriter()
{
    return *PRESPsServiceWriterProperty_getDefault();
}

/* Lets the service's warnings through while it lives. */
struct ReaderRecord : RecordBuffers<PRESPsServiceReaderQos> {
    // The access scope is a parameter here, unlike in the writer's record, because the reader's
    // derived virtual-writer flag depends on it.
    int create(const PRESPsServiceReaderProperty *property, int32_t accessScope = 1)
    {
        const PRESPsPresentationQos presentation = {accessScope, 0, 0};
        const REDAWeakReference topic = {};
        return PRESPsServiceReaderRW_copyFromProperty(nullptr, &qos, &kOwnGuid, property,
                                                      &presentation, &topic, 0);
    }
    int modify(const PRESPsServiceReaderProperty *property, int *failReason)
    {
        return PRESPsServiceReaderRW_copyFromProperty(failReason, &qos, &kOwnGuid, property,
                                                      nullptr, nullptr, 1);
    }
};

PRESPsServiceReaderProperty defaultReader()
{
    return *PRESPsServiceReaderProperty_getDefault();
}

// The refusal tests look for the service's warning text in the captured log, so the warning bit
// has to be on while modify runs. The destructor puts the earlier mask back, also when an ASSERT
// leaves the test early.
struct WarningsOn {
    // Initialised before the constructor body sets the warning bit, so it holds the mask as it was
    // and not the changed one.
    int saved = PRESLog_g_instrumentationMask;
    WarningsOn() { PRESLog_g_instrumentationMask |= JIX_LOG_BIT_WARN; }
    ~WarningsOn() { PRESLog_g_instrumentationMask = saved; }
};

// Compares raw octets, padding and pointer values included. Structs compared this way should
// therefore start from zeroed memory or from a copy, and equal pointers say nothing about whether
// the memory behind them changed.
bool sameBytes(const void *a, const void *b, size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

} // namespace

// Pins the default values one by one, so a changed default shows up here by name rather than as a
// byte difference in the round-trip test.
TEST(PsServiceWriterProperty, DefaultMembersAreTheDocumentedOnes)
{
    const PRESPsServiceWriterProperty &p = *PRESPsServiceWriterProperty_getDefault();
    EXPECT_EQ(p.reliability.kind, PRES_RELIABILITY_BEST_EFFORT);
    EXPECT_EQ(p.unicastLocators.derived, 1);
    EXPECT_EQ(p.unicastLocators.locators.count, 0);
    // The list is empty, yet entry 15 has kind -1: unused entries carry a marker instead of zero.
    // That is why the round-trip tests must restore the entries before comparing whole properties.
    EXPECT_EQ(p.unicastLocators.locators.locators[15].kind, -1);
    EXPECT_EQ(p.liveliness.leaseDuration.sec, JIX_NTP_TIME_SEC_INFINITE);
    EXPECT_EQ(p.liveliness.assertionsPerLeaseDuration, 3);
    // NTP fractions count in units of 1/2^32 s, rounded down: 0.1 s is 429496729.6 units, stored
    // as 429496729, which is 0x19999999.
    EXPECT_EQ(p.destinationOrder.sourceTimestampTolerance.frac, 0x19999999u);
    EXPECT_EQ(p.protocolVersion, 0x0201);
    EXPECT_EQ(p.productVersion.release, '0');
    EXPECT_EQ(p.securityAttributeMask, 0x80000000u);
    EXPECT_EQ(p.flags, PRES_PS_ENDPOINT_FLAG_STATEFUL);
    // The limits are compared as a plain run of 32-bit integers, so this array depends on the
    // order of the struct's members. Reordering or inserting a member there means changing the
    // array too.
    const int32_t limits[8] = {1, 4, -1, 1, 4, -1, 4, 1};
    EXPECT_TRUE(sameBytes(&p.resourceLimits, limits, sizeof limits));
    const int32_t writerLimits[17] = {1, 4, -1, 128, 32, 8, -1, -1, 0, 0, 0, 1, -1, -1, -1, 1, -1};
    EXPECT_TRUE(sameBytes(&p.writerResourceLimits, writerLimits, sizeof writerLimits));
    const int32_t serviceLimits[8] = {2, -1, -1, 2, -1, -1, -1, 1};
    EXPECT_TRUE(sameBytes(&p.durabilityService.resourceLimits, serviceLimits,
                          sizeof serviceLimits));
    EXPECT_EQ(p.serviceWords[0], 0);
    EXPECT_EQ(p.serviceWords[1], 1);
    EXPECT_EQ(p.serviceWords[2], -1);
    EXPECT_EQ(p.batch.maxSamples, 1024);
    EXPECT_EQ(p.topicQueryDispatch.publicationPeriod.sec, 1);
    EXPECT_EQ(p.topicQueryDispatch.samplesPerPeriod, -1);
    const PRESPsReliableWriterSettings &r = p.protocol.reliable;
    EXPECT_EQ(r.heartbeatsPerMaxSamples, 1);
    EXPECT_EQ(r.maxBytesPerNackResponse, 9216);
    EXPECT_EQ(r.pushOnWrite, 1);
    EXPECT_EQ(r.minKeepDuration.frac, 4294967u); /* 1 ms */
    EXPECT_EQ(r.maxKeepDuration.sec, 1);
    EXPECT_EQ(r.sampleMinimumSeparation.frac, 429496u); /* 100 us */
    EXPECT_EQ(r.keepDurationIncreaseFactor, 150);
    EXPECT_EQ(r.keepDurationDecreaseFactor, 95);
    EXPECT_EQ(r.minSendWindowSize, -1);
    EXPECT_EQ(r.sendWindowUpdatePeriod.sec, 1);
    EXPECT_EQ(r.sendWindowIncreaseFactor, 105);
    EXPECT_EQ(r.sendWindowDecreaseFactor, 50);
    EXPECT_EQ(r.multicastResendThreshold, 2);
    EXPECT_EQ(r.propagateAppAckWithNoResponse, 1);
}

// Sends a property through both halves of an endpoint, the read-only area and the record, and
// expects the two copy-outs together to rebuild it octet for octet.
TEST(PsServiceWriterProperty, DefaultThroughARecordAndBackIsTheDefault)
{
    /* NULL and the default are the same creation; a reliable default also
     * brings its protocol settings back, which a best-effort record does
     * not keep (the caller's stay). */
    const struct {
        const char *name;
        bool passNull;
        int32_t reliabilityKind;
    } cases[] = {{"NULL property", true, 1}, {"default", false, 1}, {"reliable", false, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsServiceWriterProperty def = defaultWriter();
        def.reliability.kind = c.reliabilityKind;
        WriterRecord record;
        PRESPsServiceEndpointRO ro;
        ASSERT_EQ(PRESPsServiceWriterRO_copyFromProperty(nullptr, &ro, c.passNull ? nullptr : &def),
                  1);
        ASSERT_EQ(record.create(c.passNull ? nullptr : &def), 1);
        EXPECT_EQ(record.qos.reliable, c.reliabilityKind == 2 ? 1 : 0);
        // The default lease is infinite, and an infinite lease gives an infinite period instead of
        // being divided by the three assertions.
        EXPECT_EQ(record.qos.livelinessAssertionPeriod.sec, JIX_NTP_TIME_SEC_INFINITE);

        PRESPsServiceWriterProperty out;
        // Starting from zero makes a member that neither copy-out writes differ from the default
        // in the final comparison, unless its default is zero as well.
        std::memset(&out, 0, sizeof out);
        // A best-effort record does not bring protocol settings back, so they are filled in
        // beforehand; with the reliable case they stay zero and must come from the record.
        if (c.reliabilityKind != 2) out.protocol = def.protocol;
        ASSERT_EQ(PRESPsServiceWriterRO_copyToProperty(&ro, &out), 1);
        ASSERT_EQ(PRESPsServiceWriterRW_copyToProperty(&record.qos, &out), 1);
        /* The own GUID stands for the zero virtual GUID. */
        EXPECT_TRUE(sameBytes(&out.virtualGuid, &kOwnGuid, sizeof kOwnGuid));
        // The known differences are checked first and then set back, so that the byte comparison
        // at the end can cover the whole struct without exceptions.
        out.virtualGuid = def.virtualGuid;
        /* The maximum sample count reported back is the record's. */
        EXPECT_EQ(out.maxSamplesCopy, def.resourceLimits.maxSamples);
        out.maxSamplesCopy = def.maxSamplesCopy;
        /* Locator entries past the count are not part of the list. */
        std::memcpy(out.unicastLocators.locators.locators, def.unicastLocators.locators.locators,
                    sizeof def.unicastLocators.locators.locators);
        // Covers members not named in this test, so a new property member that is not carried
        // through the record or the read-only area fails here once its default is not zero.
        EXPECT_TRUE(sameBytes(&out, &def, sizeof out));
    }
}

// The record keeps a yes or no instead of the kind, so copy-out has to rebuild it: reliable
// becomes 2 and the rest becomes 1. Kinds 3 and 0 are accepted at creation but come back as 1.
TEST(PsServiceWriterProperty, ReliableIsKindTwoOnly)
{
    const struct {
        int32_t kind;
        int32_t reliable;
        int32_t kindOut;
    } cases[] = {{1, 0, 1}, {2, 1, 2}, {3, 0, 1}, {0, 0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        PRESPsServiceWriterProperty p = defaultWriter();
        p.reliability.kind = c.kind;
        WriterRecord record;
        ASSERT_EQ(record.create(&p), 1);
        EXPECT_EQ(record.qos.reliable, c.reliable);
        PRESPsServiceWriterProperty out = defaultWriter();
        ASSERT_EQ(PRESPsServiceWriterRW_copyToProperty(&record.qos, &out), 1);
        EXPECT_EQ(out.reliability.kind, c.kindOut);
    }
}

// A GUID of four zero words means not set. The first one set wins: with 9,9,9 in the property and
// 7,7,7 given, the record takes 9,9,9; with zero in the property it takes 7,7,7, and with nothing
// given it takes kOwnGuid.
TEST(PsServiceWriterProperty, VirtualGuidIsThePropertysThenTheGivenThenTheOwn)
{
    const MIGRtpsGuid zero = {0, 0, 0, 0};
    const MIGRtpsGuid mine = {9, 9, 9, 0x202};
    const MIGRtpsGuid given = {7, 7, 7, 0x302};
    const struct {
        MIGRtpsGuid property;
        const MIGRtpsGuid *given;
        MIGRtpsGuid expected;
    } cases[] = {
        {mine, &given, mine}, {zero, &given, given}, {zero, nullptr, kOwnGuid}, {mine, nullptr, mine}};
    for (const auto &c : cases) {
        PRESPsServiceWriterProperty p = defaultWriter();
        p.virtualGuid = c.property;
        WriterRecord record;
        ASSERT_EQ(record.create(&p, c.given), 1);
        EXPECT_TRUE(sameBytes(&record.qos.virtualGuid, &c.expected, sizeof c.expected));
    }
}

// The lease is turned into a count of 1/65536 s, divided as an integer and turned back. For 10 s
// and 3 assertions: 655360 / 3 = 218453 = 0x35555, so 3 s and a fraction of 0x5555 in the upper
// half, 0x55550000. The lower 16 fraction bits of the result are therefore zero unless the lease
// is infinite.
TEST(PsServiceWriterProperty, AssertionPeriodIsTheLeaseDividedIn16Dot16)
{
    // The row of 100000 s needs 6553600000 as its intermediate value, more than 32 bits hold. The
    // row with 0x0000ffff has nothing in the upper half of its fraction, so its period is zero
    // although the lease is not.
    const struct {
        JIXNtpTime lease;
        int32_t assertions;
        JIXNtpTime period;
    } cases[] = {
        {{10, 0}, 3, {3, 0x55550000u}},
        {{1, 0}, 4, {0, 0x40000000u}},
        {{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE},
         3,
         {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}},
        /* Past 65535 s: a 32-bit shift would lose the seconds. */
        {{100000, 0}, 3, {33333, 0x55550000u}},
        /* The lease fraction's upper 16 bits count; the lower ones do not. */
        {{1, 0x80000000u}, 3, {0, 0x80000000u}},
        {{0, 0x0000ffffu}, 1, {0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lease.sec);
        const JIXNtpTime period =
            PRESPsService_getLivelinessAssertionPeriod(&c.lease, c.assertions);
        EXPECT_EQ(period.sec, c.period.sec);
        EXPECT_EQ(period.frac, c.period.frac);
    }
    /* The record keeps the period of its liveliness. */
    PRESPsServiceWriterProperty p = defaultWriter();
    // The assertion count stays at the default of 3, so the record must show the same 3 s and
    // 0x55550000 as the first row above.
    p.liveliness.leaseDuration = {10, 0};
    WriterRecord record;
    ASSERT_EQ(record.create(&p), 1);
    EXPECT_EQ(record.qos.livelinessAssertionPeriod.sec, 3);
    EXPECT_EQ(record.qos.livelinessAssertionPeriod.frac, 0x55550000u);
}

TEST(PsServiceWriterProperty, ModifyChangesMutableMembers)
{
    PRESPsServiceWriterProperty p = defaultWriter();
    // The record has to be reliable for the heartbeat check further down, because a best-effort
    // one does not keep the protocol settings.
    p.reliability.kind = PRES_RELIABILITY_RELIABLE;
    p.ownershipStrength = 5;
    WriterRecord record;
    ASSERT_EQ(record.create(&p), 1);

    p.deadline = {2, 0x80000000u};
    p.ownershipStrength = 9;
    const uint8_t data[3] = {1, 2, 3};
    // The members are maximum, length and octets, in that order; the same order is used wherever
    // this file sets user data.
    p.userData = {3, 3, const_cast<uint8_t *>(data)};
    p.protocol.reliable.heartbeatPeriod = {0, 0x40000000u};
    int failReason = 0;
    ASSERT_EQ(record.modify(&p, &failReason), 1);
    EXPECT_EQ(failReason, 0);
    EXPECT_EQ(record.qos.deadline.sec, 2);
    EXPECT_EQ(record.qos.deadline.frac, 0x80000000u);
    EXPECT_EQ(record.qos.ownershipStrength, 9);
    // A modification moves the strength it replaces into previousOwnershipStrength: 5 from
    // creation, once 9 is stored.
    EXPECT_EQ(record.qos.previousOwnershipStrength, 5);
    ASSERT_EQ(record.qos.userData.length, 3u);
    // Read from the buffer the creator gave and not through qos, which shows that the octets were
    // copied into that buffer and the caller's array was not just pointed to.
    EXPECT_EQ(record.userData[2], 3);
    EXPECT_EQ(record.qos.reliableSettings.heartbeatPeriod.frac, 0x40000000u);

    /* A zero virtual GUID in the property does not count as a change. */
    p.virtualGuid = {0, 0, 0, 0};
    // Creation replaced the zero GUID by kOwnGuid, so a plain comparison of property and record
    // would see a difference here. Without this exception, a caller repeating its own unchanged
    // property would be refused.
    EXPECT_EQ(record.modify(&p, &failReason), 1);
}

// Each entry changes one member that is fixed at creation. Modification has to compare such
// members before it stores anything, since the mutable deadline changed in the same call must not
// get through either.
TEST(PsServiceWriterProperty, ModifyOfAnImmutableMemberFailsWithTheRecordUntouched)
{
    const std::vector<std::pair<const char *, std::function<void(PRESPsServiceWriterProperty &)>>>
        changes = {
            {"history depth", [](PRESPsServiceWriterProperty &p) { p.history.depth = 7; }},
            {"propagate app ack",
             [](PRESPsServiceWriterProperty &p) {
                 // This member sits among reliable settings that can otherwise change, such as the
                 // heartbeat period, so the group cannot be treated as mutable as a whole.
                 p.protocol.reliable.propagateAppAckWithNoResponse = 0;
             }},
            {"reliability kind",
             [](PRESPsServiceWriterProperty &p) { p.reliability.kind = PRES_RELIABILITY_BEST_EFFORT; }},
            {"lease", [](PRESPsServiceWriterProperty &p) { p.liveliness.leaseDuration = {4, 0}; }},
            {"max samples", [](PRESPsServiceWriterProperty &p) { p.resourceLimits.maxSamples = 9; }},
            {"service word", [](PRESPsServiceWriterProperty &p) { p.serviceWords[2] = 3; }},
            {"virtual guid",
             [](PRESPsServiceWriterProperty &p) { p.virtualGuid = {5, 5, 5, 0x402}; }},
            {"transport alias", [](PRESPsServiceWriterProperty &p) { p.transportAliases[128] = 'x'; }},
            {"entity name",
             [](PRESPsServiceWriterProperty &p) {
                 // Static, because the property keeps just the pointer and the array must outlive
                 // this lambda until modify reads it.
                 static char other[] = "other";
                 p.entityName.name = other;
             }},
            {"encapsulations",
             [](PRESPsServiceWriterProperty &p) {
                 // Same count as at creation, and the second id is 3 instead of 2, so the contents
                 // of the list must be compared and not merely its length.
                 static uint16_t ids[2] = {1, 3};
                 p.encapsulations = {2, 2, ids};
             }},
        };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.first);
        PRESPsServiceWriterProperty p = defaultWriter();
        p.reliability.kind = PRES_RELIABILITY_RELIABLE;
        char name[] = "writer";
        p.entityName.name = name;
        uint16_t ids[2] = {1, 2};
        p.encapsulations = {2, 2, ids};
        WriterRecord record;
        ASSERT_EQ(record.create(&p), 1);
        // A shallow copy: it catches changed members, lengths and pointers, but not octets
        // rewritten inside the buffers. Those are covered by RefusedModifyKeepsTheRecordsBuffers.
        // It does not own the encapsulation array, which the record still releases.
        PRESPsServiceWriterQos before = record.qos;

        p.deadline = {1, 0}; /* mutable, changed together with the immutable one */
        change.second(p);
        LogCapture log;
        WarningsOn warnings;
        int failReason = 0;
        EXPECT_EQ(record.modify(&p, &failReason), 0);
        EXPECT_EQ(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
        EXPECT_TRUE(sameBytes(&before, &record.qos, sizeof before));
        EXPECT_TRUE(log.contains("pres psWriter")) << log.text();
    }
}

// Copy-out succeeds even when a buffer has no room; the caller learns of a skipped member from its
// unchanged length or count, not from the result.
TEST(PsServiceWriterProperty, CopyOutFillsOnlyCallerBuffersBigEnough)
{
    PRESPsServiceWriterProperty p = defaultWriter();
    const uint8_t data[4] = {4, 3, 2, 1};
    p.userData = {4, 4, const_cast<uint8_t *>(data)};
    uint16_t ids[3] = {1, 2, 6};
    p.encapsulations = {3, 3, ids};
    char name[] = "pub";
    p.entityName.name = name;
    WriterRecord record;
    ASSERT_EQ(record.create(&p), 1);
    EXPECT_EQ(record.qos.encapsulations.count, 3);

    /* Buffers too small or absent: left as the caller had them. */
    PRESPsServiceWriterProperty out = defaultWriter();
    uint8_t small[2] = {0xee, 0xee};
    // The stated maximum decides, not the real size of the array: it is 0 here, so the octets stay
    // at 0xee.
    out.userData = {0, 0, small};
    uint16_t fewIds[2] = {0xeeee, 0xeeee};
    // Encapsulations are given as count, maximum and entries, so the count comes first, unlike
    // user data. Room for two ids is not enough for the record's three, and no partial list is
    // written.
    out.encapsulations = {0, 2, fewIds};
    ASSERT_EQ(PRESPsServiceWriterRW_copyToProperty(&record.qos, &out), 1);
    EXPECT_EQ(out.userData.length, 0u);
    EXPECT_EQ(small[0], 0xee);
    EXPECT_EQ(out.encapsulations.count, 0);
    EXPECT_EQ(fewIds[0], 0xeeee);
    EXPECT_EQ(out.entityName.name, nullptr);

    /* Big enough: filled. */
    uint8_t room[8] = {};
    out.userData = {8, 0, room};
    uint16_t roomIds[4] = {};
    out.encapsulations = {0, 4, roomIds};
    // No size for the name is set in the property, so the buffer is made as large as the record's
    // own, 256 characters.
    char nameRoom[256] = {};
    out.entityName.name = nameRoom;
    ASSERT_EQ(PRESPsServiceWriterRW_copyToProperty(&record.qos, &out), 1);
    EXPECT_EQ(out.userData.length, 4u);
    EXPECT_EQ(room[3], 1);
    EXPECT_EQ(out.encapsulations.count, 3);
    EXPECT_EQ(roomIds[2], 6);
    EXPECT_STREQ(nameRoom, "pub");
}

// Deep copies into the creator's buffers fail instead of truncating: 64 octets do not fit in 32,
// and the copy reports 0 and logs it.
TEST(PsServiceWriterProperty, CreationFailsWhenADeepCopyDoesNotFit)
{
    PRESPsServiceWriterProperty p = defaultWriter();
    uint8_t data[64] = {};
    p.userData = {64, 64, data}; /* the record has 32 octets */
    WriterRecord record;
    LogCapture log;
    EXPECT_EQ(record.create(&p), 0);
    EXPECT_TRUE(log.contains("copySequenceOctet")) << log.text();

    /* In modify mode the same failure leaves the record as it was. */
    WriterRecord modified;
    ASSERT_EQ(modified.create(nullptr), 1);
    PRESPsServiceWriterProperty change = defaultWriter();
    change.deadline = {3, 0};
    // User data is mutable, so this change is not refused as immutable; it fails just for lack of
    // room. The new deadline, which would be fine by itself, must not be stored either.
    change.userData = {64, 64, data};
    PRESPsServiceWriterQos before = modified.qos;
    // A null failReason is accepted, also when the modification fails.
    EXPECT_EQ(modified.modify(&change, nullptr), 0);
    EXPECT_TRUE(sameBytes(&before, &modified.qos, sizeof before));
}

namespace {

/* Creates record with four octets of user data and one property, then
 * modifies it with two new octets and two properties whose strings do
 * not fit the record's 128 octets: the modification fails, and the user
 * data and property the record kept still read as they were. */
template <typename Record, typename Property>
void expectRefusedDeepCopyKeepsTheBuffers(Property p)
{
    // The record must deep-copy these octets and strings; the checks at the end read the record's
    // copies, not these locals.
    uint8_t oldData[4] = {1, 2, 3, 4};
    char oldName[] = "kept.name";
    char oldValue[] = "kept value";
    PRESProperty oldEntry = {oldName, oldValue, 0};
    p.userData = {4, 4, oldData};
    p.propertyList = {1, 1, &oldEntry, 0, 0, nullptr};
    Record record;
    ASSERT_EQ(record.create(&p), 1);

    uint8_t newData[2] = {9, 9};
    char newName[] = "new.name";
    char newValue[] = "x";
    // 200 characters exceed the 128 of the string space on their own. Two entries still fit in
    // four and two octets in 32, so the strings are the single reason for the failure.
    std::string longValue(200, 'v');
    // The first new entry would fit alone. A copy that stored entry by entry before measuring the
    // total would leave new.name in the record, which the checks on the kept entry would catch.
    PRESProperty newEntries[2] = {{newName, newValue, 1}, {newName, &longValue[0], 1}};
    p.userData = {2, 2, newData};
    p.propertyList = {2, 2, newEntries, 0, 0, nullptr};
    p.deadline = {3, 0};
    LogCapture log;
    int failReason = 0;
    EXPECT_EQ(record.modify(&p, &failReason), 0);
    EXPECT_TRUE(log.contains("copyPropertyPolicy")) << log.text();
    EXPECT_NE(record.qos.deadline.sec, 3);
    // The two new octets would have fitted, so a length of 2 here would mean the user data was
    // written before the property list was found not to fit. All sizes have to be checked before
    // the first write.
    ASSERT_EQ(record.qos.userData.length, 4u);
    const uint8_t kept[4] = {1, 2, 3, 4};
    EXPECT_TRUE(sameBytes(record.qos.userData.octets, kept, sizeof kept));
    ASSERT_EQ(record.qos.propertyList.length, 1u);
    EXPECT_STREQ(record.qos.propertyList.entries[0].name, "kept.name");
    EXPECT_STREQ(record.qos.propertyList.entries[0].value, "kept value");
    EXPECT_EQ(record.qos.propertyList.entries[0].propagate, 0);
}

} // namespace

TEST(PsServiceWriterProperty, RefusedModifyKeepsTheRecordsBuffers)
{
    {
        SCOPED_TRACE("writer");
        expectRefusedDeepCopyKeepsTheBuffers<WriterRecord>(defaultWriter());
    }
    {
        SCOPED_TRACE("reader");
        expectRefusedDeepCopyKeepsTheBuffers<ReaderRecord>(defaultReader());
    }
}

// Repeats the creation while the sweep makes allocations fail. When disarm() returns true the
// creation must succeed; otherwise it must return 0 and leave no half-made array in the record.
TEST(PsServiceWriterProperty, EncapsulationArrayGrowsThroughTheHeap)
{
    PRESPsServiceWriterProperty p = defaultWriter();
    uint16_t ids[3] = {1, 2, 6};
    p.encapsulations = {3, 3, ids};
    for (jixtest::AllocationFailureSweep sweep("writer encapsulations"); sweep.next();) {
        WriterRecord record;
        LogCapture log;
        // Armed right before the call and disarmed right after it, so that the allocations of the
        // log capture and of the test's own checks do not count as steps.
        sweep.arm();
        const int made = record.create(&p);
        if (sweep.disarm()) {
            ASSERT_EQ(made, 1);
            ASSERT_NE(record.qos.encapsulations.entries, nullptr);
            EXPECT_EQ(record.qos.encapsulations.maximum, 3);
            EXPECT_EQ(record.qos.encapsulations.entries[2], 6);
            /* A smaller list reuses the array. */
            uint16_t *const array = record.qos.encapsulations.entries;
            p.encapsulations.count = 1;
            ASSERT_EQ(record.create(&p), 1);
            // Creation again on the same record, now with one id: the array with room for three is
            // kept, so a pointer taken earlier stays valid. Allocating anew without releasing the
            // old array would leak it.
            EXPECT_EQ(record.qos.encapsulations.entries, array);
            EXPECT_EQ(record.qos.encapsulations.count, 1);
            // The property lives outside the loop, so the count is put back for a possible further
            // pass.
            p.encapsulations.count = 3;
        } else {
            EXPECT_EQ(made, 0) << "step " << sweep.step();
            EXPECT_EQ(record.qos.encapsulations.entries, nullptr);
            EXPECT_TRUE(log.contains("copy encapsulations")) << log.text();
        }
    }
}

/* A disabled writer's change copies in creation mode over what its record
 * holds: one whose encapsulation array cannot grow fails with the record
 * as it was, its new history depth not stored. */
TEST(PsServiceWriterProperty, ACopyWhoseEncapsulationsCannotGrowKeepsTheRecord)
{
    PRESPsServiceWriterProperty p = defaultWriter();
    uint16_t ids[3] = {1, 2, 6};
    p.encapsulations = {1, 1, ids};
    // Shares the ids array with p. Raising just the count to 3 below is enough, as the array has
    // three ids although the stated maximum stays 1.
    PRESPsServiceWriterProperty grown = p;
    grown.history.depth = 6;
    grown.deadline = {3, 0};
    grown.encapsulations.count = 3;
    for (jixtest::AllocationFailureSweep sweep("grown writer encapsulations"); sweep.next();) {
        WriterRecord record;
        ASSERT_EQ(record.create(&p), 1);
        // Includes the pointer to the encapsulation array, so the comparison after a failure also
        // shows that the old one-id array was neither released and cleared nor replaced.
        const PRESPsServiceWriterQos before = record.qos;
        LogCapture log;
        // Armed after the first creation, whose own allocation must succeed to give the record
        // something to keep.
        sweep.arm();
        const int made = record.create(&grown);
        if (sweep.disarm()) {
            ASSERT_EQ(made, 1);
            EXPECT_EQ(record.qos.history.depth, 6);
            EXPECT_EQ(record.qos.encapsulations.count, 3);
            EXPECT_EQ(record.qos.encapsulations.entries[2], 6);
        } else {
            EXPECT_EQ(made, 0) << "step " << sweep.step();
            EXPECT_TRUE(log.contains("copy encapsulations")) << log.text();
            EXPECT_TRUE(sameBytes(&before, &record.qos, sizeof before));
            EXPECT_EQ(record.qos.history.depth, 1);
        }
    }
}

// The paired object id and the second duration are kept in the three cases. The broadcast period
// and the third value are stored only when neither bit 4 nor bit 5 is set; with either one they
// read as zero in the record.
TEST(PsServiceWriterProperty, StatelessWriterKeepsItsSettings)
{
    const struct {
        uint32_t flags;
        int32_t broadcastKept;
    } cases[] = {{PRES_PS_ENDPOINT_FLAG_STATELESS, 1},
                 {PRES_PS_ENDPOINT_FLAG_STATELESS | PRES_PS_ENDPOINT_FLAG_STATELESS_BIT4, 0},
                 {PRES_PS_ENDPOINT_FLAG_STATELESS | PRES_PS_ENDPOINT_FLAG_STATELESS_BIT5, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        PRESPsServiceWriterProperty p = defaultWriter();
        p.flags = c.flags;
        // In order: paired object id, broadcast period, second duration and third value. The
        // distinct numbers 5, 6 and 7 would reveal members swapped by the copy.
        p.protocol.stateless = {0x1c2, {5, 0}, {6, 0}, 7};
        WriterRecord record;
        ASSERT_EQ(record.create(&p), 1);
        EXPECT_EQ(record.qos.stateless.pairedObjectId, 0x1c2u);
        EXPECT_EQ(record.qos.stateless.secondDuration.sec, 6);
        EXPECT_EQ(record.qos.stateless.broadcastPeriod.sec, c.broadcastKept ? 5 : 0);
        EXPECT_EQ(record.qos.stateless.thirdValue, c.broadcastKept ? 7 : 0);
        EXPECT_EQ(record.qos.statelessBit4, (c.flags & PRES_PS_ENDPOINT_FLAG_STATELESS_BIT4) ? 1 : 0);
        /* The paired object id is immutable. */
        p.protocol.stateless.pairedObjectId = 0x2c2;
        int failReason = 0;
        EXPECT_EQ(record.modify(&p, &failReason), 0);
        EXPECT_EQ(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
    }
}

// The reader's counterpart of the writer's round trip, for a best-effort and a reliable default.
TEST(PsServiceReaderProperty, DefaultThroughARecordAndBackIsTheDefault)
{
    for (int32_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        PRESPsServiceReaderProperty def = defaultReader();
        EXPECT_EQ(def.securityAttributeMask, 0x80000000u) << "none available, as for writers";
        def.reliability.kind = kind;
        ReaderRecord record;
        PRESPsServiceEndpointRO ro;
        ASSERT_EQ(PRESPsServiceReaderRO_copyFromProperty(nullptr, &ro, &def), 1);
        // Created with the default's own access scope, because the final comparison covers the
        // presentation too and another scope would make it differ.
        ASSERT_EQ(record.create(&def, def.presentation.accessScope), 1);
        PRESPsServiceReaderProperty out;
        std::memset(&out, 0, sizeof out);
        out.reliableSettings = def.reliableSettings; /* not kept by best effort */
        ASSERT_EQ(PRESPsServiceReaderRO_copyToProperty(&ro, &out), 1);
        ASSERT_EQ(PRESPsServiceReaderRW_copyToProperty(&record.qos, &out), 1);
        EXPECT_TRUE(sameBytes(&out.virtualGuid, &kOwnGuid, sizeof kOwnGuid));
        out.virtualGuid = def.virtualGuid;
        // This flag is worked out from other settings and not stored from the property; the
        // default settings give 0.
        EXPECT_EQ(out.virtualWriter, 0);
        std::memcpy(out.unicastLocators.locators.locators, def.unicastLocators.locators.locators,
                    sizeof def.unicastLocators.locators.locators);
        std::memcpy(out.multicastLocators.locators, def.multicastLocators.locators,
                    sizeof def.multicastLocators.locators);
        EXPECT_TRUE(sameBytes(&out, &def, sizeof out));
    }
}

// The flag is set by an acknowledgment kind other than 0 or by a wait longer than zero, whatever
// the scope. A wait of -1 s means unset and counts just for the group and highest-offered scopes:
// the same unset data wait gives 0 with topic scope and 1 with highest offered.
TEST(PsServiceReaderProperty, VirtualWriterFlagIsDerived)
{
    const JIXNtpTime unset = {-1, 0};
    const JIXNtpTime zero = {0, 0};
    // Less than a microsecond, with zero seconds, so the fraction has to be looked at as well as
    // the seconds.
    const JIXNtpTime some = {0, 0x1000};
    const struct {
        const char *name;
        int32_t reliabilityKind;
        int32_t acknowledgmentKind;
        JIXNtpTime dataWait;
        JIXNtpTime endpointWait;
        int32_t accessScope;
        int32_t flag;
    } cases[] = {
        {"protocol acks, zero waits", 2, 0, zero, zero, PRES_ACCESS_SCOPE_GROUP, 0},
        {"best effort with application acks", 1, 1, zero, zero, PRES_ACCESS_SCOPE_TOPIC, 1},
        {"data wait set", 2, 0, some, zero, PRES_ACCESS_SCOPE_INSTANCE, 1},
        {"endpoint wait set", 2, 0, zero, some, PRES_ACCESS_SCOPE_TOPIC, 1},
        {"unset wait, topic scope", 2, 0, unset, zero, PRES_ACCESS_SCOPE_TOPIC, 0},
        {"unset wait, group scope", 2, 0, zero, unset, PRES_ACCESS_SCOPE_GROUP, 1},
        {"unset wait, highest offered", 2, 0, unset, unset, PRES_ACCESS_SCOPE_HIGHEST_OFFERED, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsServiceReaderProperty p = defaultReader();
        p.reliability.kind = c.reliabilityKind;
        p.reliability.acknowledgmentKind = c.acknowledgmentKind;
        p.availability.maxDataAvailabilityWaitingTime = c.dataWait;
        p.availability.maxEndpointAvailabilityWaitingTime = c.endpointWait;
        ReaderRecord record;
        ASSERT_EQ(record.create(&p, c.accessScope), 1);
        PRESPsServiceReaderProperty out = defaultReader();
        // The flag is read through copy-out, where callers see it, and must overwrite what the
        // default property had there.
        ASSERT_EQ(PRESPsServiceReaderRW_copyToProperty(&record.qos, &out), 1);
        EXPECT_EQ(out.virtualWriter, c.flag);
    }
}

TEST(PsServiceReaderProperty, ModifyChangesOnlySharedMembersAndReliableSettings)
{
    PRESPsServiceReaderProperty p = defaultReader();
    p.reliability.kind = PRES_RELIABILITY_RELIABLE;
    ReaderRecord record;
    ASSERT_EQ(record.create(&p), 1);

    p.deadline = {4, 0};
    p.minimumSeparation = {0, 0x20000000u};
    p.reliableSettings.nackPeriod = {2, 0};
    // Can change after creation, so it must be in the record after the modification and not stay
    // at the default of 0x80000000.
    p.securityAttributeMask = 0x14; /* shared, as the writer's */
    int failReason = 0;
    ASSERT_EQ(record.modify(&p, &failReason), 1);
    EXPECT_EQ(record.qos.securityAttributeMask, 0x14u);
    EXPECT_EQ(record.qos.deadline.sec, 4);
    EXPECT_EQ(record.qos.minimumSeparation.frac, 0x20000000u);
    EXPECT_EQ(record.qos.reliableSettings.nackPeriod.sec, 2);

    const std::vector<std::pair<const char *, std::function<void(PRESPsServiceReaderProperty &)>>>
        changes = {
            {"history depth", [](PRESPsServiceReaderProperty &p) { p.history.depth = 3; }},
            {"multicast locators",
             [](PRESPsServiceReaderProperty &p) { p.multicastLocators.count = 1; }},
            {"availability",
             [](PRESPsServiceReaderProperty &p) {
                 p.availability.maxDataAvailabilityWaitingTime = {1, 0};
             }},
            {"max remote writers",
             [](PRESPsServiceReaderProperty &p) { p.readerResourceLimits.maxRemoteWriters = 3; }},
            {"expects inline qos", [](PRESPsServiceReaderProperty &p) { p.expectsInlineQos = 1; }},
        };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.first);
        // p now matches the record, so the copy differs from it just by the deadline and the one
        // immutable member. If p were not kept in step, a refusal could come from something else.
        PRESPsServiceReaderProperty changed = p;
        changed.deadline = {9, 0};
        change.second(changed);
        const PRESPsServiceReaderQos before = record.qos;
        LogCapture log;
        WarningsOn warnings;
        // Cleared, because the variable is shared by the passes and would otherwise still hold the
        // reason from the one before.
        failReason = 0;
        EXPECT_EQ(record.modify(&changed, &failReason), 0);
        EXPECT_EQ(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
        EXPECT_TRUE(sameBytes(&before, &record.qos, sizeof before));
        EXPECT_TRUE(log.contains("pres psReader")) << log.text();
    }
}

TEST(PsServiceTableFunctions, CompareOrders)
{
    /* Read-only area: octets unsigned, the first difference decides. */
    const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 0x80};
    const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 0x01};
    const uint8_t c[8] = {1, 3, 0, 0, 0, 0, 0, 0};
    EXPECT_GT(PRESPsServiceWriterRO_compare(a, b), 0);
    EXPECT_LT(PRESPsServiceWriterRO_compare(b, a), 0);
    EXPECT_LT(PRESPsServiceWriterRO_compare(a, c), 0);
    EXPECT_EQ(PRESPsServiceWriterRO_compare(a, a), 0);

    /* Filtered key: words 0-1, then 3, then 4, then 2, unsigned. */
    const struct {
        uint32_t left[5];
        uint32_t right[5];
        int sign;
    } keys[] = {
        {{1, 0, 9, 9, 9}, {2, 0, 0, 0, 0}, -1},
        {{1, 1, 9, 9, 9}, {1, 2, 0, 0, 0}, -1},
        {{1, 1, 0, 2, 0}, {1, 1, 9, 1, 9}, 1},
        {{1, 1, 0, 1, 2}, {1, 1, 9, 1, 1}, 1},
        {{1, 1, 1, 1, 1}, {1, 1, 2, 1, 1}, -1},
        {{1, 1, 0, 0x80000000u, 0}, {1, 1, 0, 1, 0}, 1},
        {{4, 5, 6, 7, 8}, {4, 5, 6, 7, 8}, 0},
    };
    for (const auto &k : keys) {
        const int order = PRESPsServiceFilteredKey_compare(k.left, k.right);
        // Reduced to -1, 0 or 1, since a compare function promises a sign and not a particular
        // number.
        EXPECT_EQ((order > 0) - (order < 0), k.sign);
    }
}

TEST(PsServiceTableFunctions, FilteredAreasCompareByReferencesAndOctets)
{
    /* Read-only: the remote reader's reference decides before the match's. */
    REDAWeakReferenceManager *m = reinterpret_cast<REDAWeakReferenceManager *>(0x1000);
    // In the first row the first references, 1 and 2, give the order although the second ones, 9
    // and 0, point the other way. In the second row the first references are equal, so 3 against 2
    // decides.
    const struct {
        PRESPsServiceFilteredRO left;
        PRESPsServiceFilteredRO right;
        int sign;
    } ros[] = {
        {{{m, 1, 0}, {m, 9, 0}}, {{m, 2, 0}, {m, 0, 0}}, -1},
        {{{m, 1, 0}, {m, 3, 0}}, {{m, 1, 0}, {m, 2, 0}}, 1},
        {{{m, 1, 0}, {m, 2, 5}}, {{m, 1, 0}, {m, 2, 5}}, 0},
    };
    for (const auto &k : ros) {
        const int order = PRESPsServiceFilteredRO_compare(&k.left, &k.right);
        EXPECT_EQ((order > 0) - (order < 0), k.sign);
        // Swapping the arguments must flip the sign; a sorted table would lose entries if both
        // orders claimed to be smaller.
        const int reverse = PRESPsServiceFilteredRO_compare(&k.right, &k.left);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -k.sign);
    }
    /* Read-write and type-writer areas: every octet, unsigned, the first
     * difference deciding, the last one included. */
    PRESPsServiceFilteredRW a;
    std::memset(&a, 0, sizeof a);
    PRESPsServiceFilteredRW b = a;
    EXPECT_EQ(0, PRESPsServiceFilteredRW_compare(&a, &b));
    // The last octet alone differs, which catches a compare that stops short of the full size. The
    // value 0x80 also catches signed octets, which would make b the smaller one.
    reinterpret_cast<uint8_t *>(&b)[sizeof b - 1] = 0x80;
    EXPECT_LT(PRESPsServiceFilteredRW_compare(&a, &b), 0);
    // a now leads at the first octet while b still leads at the last, so the result must turn
    // positive.
    reinterpret_cast<uint8_t *>(&a)[0] = 1;
    EXPECT_GT(PRESPsServiceFilteredRW_compare(&a, &b), 0);
    PRESPsServiceFilteredTypeWriterRO t;
    std::memset(&t, 0, sizeof t);
    PRESPsServiceFilteredTypeWriterRO u = t;
    EXPECT_EQ(0, PRESPsServiceFilteredTypeWriterRO_compare(&t, &u));
    reinterpret_cast<uint8_t *>(&u)[sizeof u - 1] = 0xff;
    EXPECT_LT(PRESPsServiceFilteredTypeWriterRO_compare(&t, &u), 0);
    EXPECT_GT(PRESPsServiceFilteredTypeWriterRO_compare(&u, &t), 0);
}

// For an existing area the print writes the label and a colon with no line end, so the next print
// continues on the same line. A null area prints NULL and ends the line, and a null label leaves
// out the label and its colon.
TEST(PsServiceTableFunctions, ReadOnlyPrintShowsOnlyTheLabel)
{
    LogCapture log;
    const PRESPsServiceEndpointRO ro = {0x0201, 1, {0, 0, '0', 0}};
    PRESPsServiceWriterRO_print(&ro, "ro", 0);
    PRESPsServiceWriterRO_print(nullptr, "none", 0);
    PRESPsServiceWriterRO_print(nullptr, nullptr, 0);
    std::string all;
    for (const std::string &line : log.debugLines()) all += line;
    EXPECT_EQ(all, "ro: none: NULL\nNULL\n");
}

// Ids are printed as unsigned hex without leading zeros, and counts and the epoch in decimal. A
// null area gives NULL after the label for the group and read-write prints.
TEST(PsServiceTableFunctions, PrintTextsAreExact)
{
    PRESPsServiceWriterGroupRW publisher;
    std::memset(&publisher, 0, sizeof publisher);
    // The top bit is set, so printing the id as a signed number would show up in the text.
    publisher.group.guid.objectId = 0x80000108;
    publisher.endpointCount = 3;
    PRESPsServiceReaderGroupRW subscriber;
    std::memset(&subscriber, 0, sizeof subscriber);
    subscriber.group.guid.objectId = 0x109;
    PRESPsServiceWriterRW writer;
    std::memset(&writer, 0, sizeof writer);
    writer.writer.guid.objectId = 0xabc02;
    PRESPsServiceReaderRW reader;
    std::memset(&reader, 0, sizeof reader);
    reader.reader.guid.objectId = 0xabc04;
    // Larger than 4294967295, so a print that narrowed the epoch to 32 bits would show 705032704
    // instead.
    reader.propertyChangeEpoch = 5000000000LL; /* past 32 bits */

    // The last two rows pass the writer area as some non-null pointer, since nothing of it appears
    // in their text. The reader's read-only print gives just the label, and the filtered one
    // prints nothing, not even that.
    const struct {
        std::function<void()> print;
        const char *text;
    } cases[] = {
        {[&] { PRESPsServiceWriterGroupRW_print(&publisher, "pub", 0); },
         "pub: group id 80000108 number of endpoints 3\n"},
        {[&] { PRESPsServiceReaderGroupRW_print(&subscriber, nullptr, 0); },
         "group id 109 number of endpoints 0\n"},
        {[&] { PRESPsServiceReaderGroupRW_print(nullptr, "sub", 0); }, "sub: NULL\n"},
        {[&] { PRESPsServiceWriterRW_print(&writer, "w", 0); }, "w: guid abc02\n"},
        {[&] { PRESPsServiceWriterRW_print(nullptr, nullptr, 0); }, "NULL\n"},
        {[&] { PRESPsServiceReaderRW_print(&reader, "r", 0); },
         "r: guid abc04\nproperty change epoch 5000000000\n"},
        {[&] { PRESPsServiceReaderRW_print(nullptr, "r", 0); }, "r: NULL\n"},
        {[&] { PRESPsServiceReaderRO_print(&writer, "r", 0); }, "r: "},
        {[&] { PRESPsServiceFilteredRO_print(&writer, "f", 0); }, ""},
    };
    for (const auto &c : cases) {
        // A new capture for each row, so the text collected belongs to one print call.
        LogCapture log;
        c.print();
        std::string all;
        for (const std::string &line : log.debugLines()) all += line;
        EXPECT_EQ(all, c.text);
    }

    /* Group areas compare whole, octet by octet. */
    PRESPsServiceWriterGroupRW other = publisher;
    EXPECT_EQ(PRESPsServiceWriterGroupRW_compare(&publisher, &other), 0);
    // One changed count, 4 instead of 3, must be enough to make the areas unequal; a compare that
    // looked at the GUID alone would miss it.
    other.endpointCount = 4;
    EXPECT_NE(PRESPsServiceWriterGroupRW_compare(&publisher, &other), 0);
    PRESPsServiceReaderGroupRW otherSubscriber = subscriber;
    otherSubscriber.group.guid.objectId = 0x209;
    EXPECT_NE(PRESPsServiceReaderGroupRW_compare(&subscriber, &otherSubscriber), 0);
}
