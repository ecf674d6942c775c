/* Tests of the common transport helpers: address texts, bit comparison,
 * address lists with ranges, property verification and copy, the log
 * masks. */
#include "transport/Transport.h"
#include "transport/TransportLog.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using ScopedTransportMasks =
    ScopedLogMasks<VEXA_Transport_Log_getBitmaps, VEXA_Transport_Log_setBitmaps>;

// EXPECT is used because ASSERT works only in functions that return void. A failed parse is
// reported and the test goes on with the address as the call left it.
VEXA_Transport_Address parse(const char *text)
{
    VEXA_Transport_Address a;
    EXPECT_TRUE(VEXA_Transport_Address_from_string(&a, text)) << text;
    return a;
}

// 40 is the exact size of the full form: 32 digits, 7 colons and the terminator.
std::string v6(const VEXA_Transport_Address &a)
{
    char text[40];
    EXPECT_TRUE(VEXA_Transport_Address_to_string(&a, text, sizeof text));
    return text;
}

TEST(TransportAddress, TextsRoundTripInTheirFixedForms)
{
    // v4Text shows the last four octets whatever the first twelve hold. fe80::1:a ends in the
    // octets 0, 1, 0 and 10, hence 0.1.0.10.
    struct Case {
        const char *in;
        const char *v6Text;
        const char *v4Text;
    } cases[] = {
        {"10.1.2.3", "0000:0000:0000:0000:0000:0000:0A01:0203", "10.1.2.3"},
        {"192.168.1.2", "0000:0000:0000:0000:0000:0000:C0A8:0102", "192.168.1.2"},
        {"fe80::1:a", "FE80:0000:0000:0000:0000:0000:0001:000A", "0.1.0.10"},
        {"::ffff:1.2.3.4", "0000:0000:0000:0000:0000:FFFF:0102:0304", "1.2.3.4"},
        {"ff02::1", "FF02:0000:0000:0000:0000:0000:0000:0001", "0.0.0.1"},
    };
    for (const Case &c : cases) {
        VEXA_Transport_Address a = parse(c.in);
        EXPECT_EQ(v6(a), c.v6Text) << c.in;
        char text[16];
        ASSERT_TRUE(VEXA_Transport_v4Address_to_string(&a, text, 16)) << c.in;
        EXPECT_STREQ(text, c.v4Text) << c.in;
    }
    VEXA_Transport_Address a = parse("10.1.2.3");
    const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3};
    EXPECT_EQ(std::memcmp(a.network_ordered_value, expected, 16), 0);
    // The first octet of the text becomes the highest byte of the number on any host.
    EXPECT_EQ(VEXA_Transport_Address_to_ipv4_host_byte(&a), 0x0A010203u);

    char small[40] = "untouched";
    EXPECT_FALSE(VEXA_Transport_v4Address_to_string(&a, small, 15));
    EXPECT_FALSE(VEXA_Transport_v6Address_to_string(&a, small, 39));
    EXPECT_STREQ(small, "untouched");
}

TEST(TransportAddress, RejectedTextsLeaveTheAddressZero)
{
    for (const char *bad : {"10.0.0.256", "1.2.3", "fe80:::1", "hello", ""}) {
        VEXA_Transport_Address a;
        // The fill makes sure that the zeros found afterwards were written by the failed call.
        std::memset(&a, 0x5A, sizeof a);
        EXPECT_FALSE(VEXA_Transport_Address_from_string(&a, bad)) << bad;
        VEXA_Transport_Address zero = {};
        EXPECT_EQ(std::memcmp(&a, &zero, sizeof a), 0) << bad;
    }
}

TEST(TransportAddress, FamilyFormatWritesMarkerAndRefusesOtherFamilies)
{
    VEXA_Transport_Address a = parse("10.1.2.3");
    char text[40];
    ASSERT_TRUE(VEXA_Transport_Address_to_string_with_protocol_family_format(
        &a, text, sizeof text, 1));
    EXPECT_STREQ(text, "10.1.2.3");
    LogCapture log;
    // 7 is no known family. Unlike a buffer that is too small, this failure does write to the
    // text: the marker replaces the earlier address.
    EXPECT_FALSE(VEXA_Transport_Address_to_string_with_protocol_family_format(
        &a, text, sizeof text, 7));
    EXPECT_STREQ(text, "<>");
    EXPECT_TRUE(log.contains("family not supported"));
}

TEST(TransportAddress, MulticastTest)
{
    struct Case {
        const char *text;
        int multicast;
    } cases[] = {{"239.255.0.1", 1},      {"224.0.0.0", 1},       {"10.0.0.1", 0},
                 {"ff02::1", 1},          {"fe80::1", 0},         {"::ffff:239.0.0.1", 0},
                 {"223.255.255.255", 0},  {"239.255.255.255", 1}, {"240.0.0.0", 0},
                 {"0.0.0.0", 0},          {"255.255.255.255", 0}, {"::224.0.0.1", 1},
                 {"ff00::", 1},           {"::", 0},              {"fe00::e000:1", 0},
                 {"7f00::e000:1", 0},     {"::e:e000:1", 0},      {"::1:0:0:e000:1", 0}};
    for (const Case &c : cases) {
        VEXA_Transport_Address a = parse(c.text);
        EXPECT_EQ(VEXA_Transport_Address_is_multicast(&a), c.multicast) << c.text;
    }
    /* A group address of the IPv4 form stops being one when any octet of the
     * twelve before it is set, whichever: each is tested, with each bit. */
    for (int at = 0; at < 12; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            // Parsed afresh each round so that exactly one bit is set before the IPv4 part. A
            // single bit never makes the first octet 0xFF, so the IPv6 rule can't apply either.
            VEXA_Transport_Address a = parse("239.1.2.3");
            a.network_ordered_value[at] = static_cast<uint8_t>(1u << bit);
            EXPECT_EQ(VEXA_Transport_Address_is_multicast(&a), 0) << at << "/" << bit;
        }
    }
    /* Every first octet of the IPv4 form, and every first octet of an IPv6
     * address: only 224-239, and only 0xFF. */
    for (int first = 0; first < 256; ++first) {
        VEXA_Transport_Address a = parse("0.9.9.9");
        a.network_ordered_value[12] = static_cast<uint8_t>(first);
        EXPECT_EQ(VEXA_Transport_Address_is_multicast(&a), first >= 224 && first <= 239)
            << first;
        // The second octet of 2001::9 is 1, so the address stays outside the IPv4 form even when
        // the first octet becomes 0.
        VEXA_Transport_Address b = parse("2001::9");
        b.network_ordered_value[0] = static_cast<uint8_t>(first);
        EXPECT_EQ(VEXA_Transport_Address_is_multicast(&b), first == 0xFF ? 1 : 0) << first;
    }
}

TEST(TransportAddress, BitsAreEqualCountsFromTheLastOctet)
{
    // 3 and 131 differ only in the top bit of the last octet, the eighth from the end. Up to 7
    // bits the addresses are equal, from 8 on they are not. A count of 0 or less compares nothing
    // and gives equal.
    VEXA_Transport_Address a = parse("10.1.2.3");
    VEXA_Transport_Address b = parse("10.1.2.131");
    for (int bits = -1; bits <= 7; ++bits) {
        EXPECT_TRUE(VEXA_Transport_Address_bits_are_equal(&a, &b, bits)) << bits;
    }
    for (int bits : {8, 9, 32, 128}) {
        EXPECT_FALSE(VEXA_Transport_Address_bits_are_equal(&a, &b, bits)) << bits;
    }
    /* A difference in the high octets only shows with enough bits. */
    VEXA_Transport_Address c = parse("11.1.2.3");
    // 10 and 11 differ in the lowest bit of octet 12. The three octets after it take 24 bits, so
    // the difference is bit 25.
    EXPECT_TRUE(VEXA_Transport_Address_bits_are_equal(&a, &c, 24));
    EXPECT_TRUE(VEXA_Transport_Address_bits_are_equal(&a, &c, 24 + 0));
    EXPECT_FALSE(VEXA_Transport_Address_bits_are_equal(&a, &c, 25));
    EXPECT_FALSE(VEXA_Transport_Address_bits_are_equal(&a, &c, 32));
    EXPECT_TRUE(VEXA_Transport_Address_bits_are_equal(&a, &a, 128));
}

/* Every list, its count (-1 refused), the message of a refusal, and some
 * of its indices. */
struct ListCase {
    const char *list;
    // 0 is a valid count for a list without addresses, and the call then returns 1. Only -1 goes
    // with a return of 0.
    int count;
    // NULL means that counting must log nothing at all.
    const char *message;
    /* {index, text}; a NULL text: the lookup fails. */
    std::vector<std::pair<uint32_t, const char *>> lookups;
};

// In the first case the single address takes index 0 and the range 1 to 3, so index 2 is the
// range's second address, 10.0.0.6. IPv6 ranges are stricter than IPv4 ones: equal bounds are
// refused, and so are bounds that spell the same prefix differently, as fe80:: and fe80:0::. A
// looked-up IPv6 address keeps the prefix as written and pads its last group to four digits.
const ListCase LIST_CASES[] = {
    {"10.0.0.1, [10.0.0.5,10.0.0.7], 10.0.0.20", 5, nullptr,
     {{0, "10.0.0.1"}, {2, "10.0.0.6"}, {4, "10.0.0.20"}, {5, nullptr}}},
    {"[fe80::1:a, fe80::1:c]", 3, nullptr,
     {{0, "fe80::1:000a"}, {1, "fe80::1:000b"}, {2, "fe80::1:000c"}, {3, nullptr}}},
    {"", 0, nullptr, {{0, nullptr}}},
    {"  239.255.0.1  ", 1, nullptr, {{0, "239.255.0.1"}, {1, nullptr}}},
    {"[10.0.0.9,10.0.0.9]", 1, nullptr, {{0, "10.0.0.9"}, {1, nullptr}}},
    {"[fe80::1:c, fe80::1:a]", -1, "The addresses must be in the ipv4 or ipv6 format",
     {{0, nullptr}}},
    {"[fe80::1:a, fe80::1:a]", -1, "The addresses must be in the ipv4 or ipv6 format",
     {{0, nullptr}}},
    {"[fe80::1:a, fe80:0::1:c]", -1, "The addresses must be in the ipv4 or ipv6 format",
     {{0, nullptr}}},
    /* A reversed IPv4 range is refused, not counted as about 2^32. */
    {"[10.0.0.7, 10.0.0.5]", -1, "The addresses must be in the ipv4 or ipv6 format",
     {{0, nullptr}}},
    /* 2 x (209 x 2^24 + 1) addresses: more than a count can hold. */
    {"[1.0.0.7,210.0.0.7], [1.0.0.7,210.0.0.7]", -1, "more than 2147483647 addresses",
     {{0, "1.0.0.7"}}},
    /* The whole IPv4 space: 2^32 addresses, which no 32-bit count holds. */
    {"[0.0.0.0,255.255.255.255]", -1, "more than 2147483647 addresses",
     {{0, "0.0.0.0"}, {0x01020304u, "1.2.3.4"}, {0xFFFFFFFFu, "255.255.255.255"}}},
    {"[10.0.0.1, fe80::1]", -1, "the strings must be in the ipv4 or ipv6 format",
     {{0, nullptr}}},
    {"[10.0.0.1, 10.0.0.3", -1, "expected ]", {{0, nullptr}}},
    {"10.0.0.1, [10.0.0.1", -1, "expected ]", {{0, "10.0.0.1"}, {1, nullptr}}},
    {"10.0.0.256", -1, "the addresses must be in the ipv4 or ipv6 format", {{0, "10.0.0.256"}}},
    {"10.0.0.1,,10.0.0.2", -1, "the addresses must be in the ipv4 or ipv6 format",
     {{0, "10.0.0.1"}}},
};

TEST(TransportAddressList, CountsAndLooksUpEveryCase)
{
    for (const ListCase &c : LIST_CASES) {
        LogCapture log;
        // A value that no case expects, so a call that leaves the count unwritten is noticed.
        int32_t count = 77;
        EXPECT_EQ(VEXA_Transport_get_number_of_addresses_in_string(c.list, &count),
                  c.count >= 0 ? 1 : 0)
            << c.list;
        EXPECT_EQ(count, c.count) << c.list;
        // The messages are checked before the lookups run, so nothing a lookup logs can affect the
        // result.
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << c.list << ": " << log.text();
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.list << ": " << log.text();
        }
        for (const auto &entry : c.lookups) {
            const struct {
                uint32_t index;
                const char *text;
            } lookup = {entry.first, entry.second};
            char buffer[VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE] = "";
            const int ok = VEXA_Transport_get_address(c.list, lookup.index, buffer);
            if (lookup.text == nullptr) {
                EXPECT_FALSE(ok) << c.list << " [" << lookup.index << "]";
            } else {
                EXPECT_TRUE(ok) << c.list << " [" << lookup.index << "]";
                EXPECT_STREQ(buffer, lookup.text) << c.list << " [" << lookup.index << "]";
            }
        }
    }
}

TEST(TransportAddressList, RangeSizeWritesOnlyIndicesInsideTheRange)
{
    char buffer[VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE] = "none";
    uint32_t count = 0;
    // The range starts at list index 3 and index 2 is wanted. 250 to 255 gives 6 addresses and 0
    // to 4 gives 5, so the count is 11 and the range covers indices 3 to 13. The count is
    // delivered even when the wanted index lies outside.
    ASSERT_TRUE(VEXA_Transport_get_range_size("10.0.0.250", "10.0.1.4", 3, 2,
                                              buffer, &count));
    EXPECT_EQ(count, 11u);
    EXPECT_STREQ(buffer, "none"); /* index 2 precedes the range */
    // Index 9 is 6 places into the range: 250 + 6 = 256, which is 10.0.1.0.
    ASSERT_TRUE(VEXA_Transport_get_range_size("10.0.0.250", "10.0.1.4", 3, 9,
                                              buffer, &count));
    EXPECT_STREQ(buffer, "10.0.1.0"); /* carries into the third octet */
    // Reversed bounds return 0 and set the count to 0xFFFFFFFF.
    EXPECT_FALSE(VEXA_Transport_get_range_size("10.0.1.4", "10.0.0.250", 0, 0,
                                               buffer, &count));
    EXPECT_EQ(count, 0xFFFFFFFFu);
    /* The whole IPv4 space is one address more than a count holds. */
    LogCapture log;
    // The buffer may be NULL when only the count is wanted.
    EXPECT_FALSE(VEXA_Transport_get_range_size("0.0.0.0", "255.255.255.255", 0, 0,
                                               nullptr, &count));
    EXPECT_EQ(count, 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("more than 4294967295 addresses")) << log.text();
    // One address fewer than the whole space gives 2^32 - 1, the same number that marks a refusal.
    // Callers must therefore go by the return value and not by the count.
    ASSERT_TRUE(VEXA_Transport_get_range_size("0.0.0.1", "255.255.255.255", 0, 0,
                                              nullptr, &count));
    EXPECT_EQ(count, 0xFFFFFFFFu) << "a range's size of 2^32 - 1 still counts";
}

VEXA_Transport_Property validProperty()
{
    // The zero initialisation matters: the interface lists not set by a test must be NULL with
    // length 0 when the property is copied.
    VEXA_Transport_Property p = {};
    p.classid = 1;
    p.address_bit_count = 32;
    p.gather_send_buffer_count_max = 16;
    p.message_size_max = 65507;
    return p;
}

TEST(TransportProperty, VerificationRunsEveryCheck)
{
    // The cases mark the limits: classid 0 or more, gather count at least 3, address bits 0 to
    // 128. The checks don't stop at the first failure, so {-1, 2, 129} logs three messages.
    struct Case {
        int32_t classid;
        int32_t gather;
        int32_t bits;
        int ok;
        int messages;
    } cases[] = {
        {1, 3, 128, 1, 0},  {1, 2, 32, 0, 1},  {1, 3, 129, 0, 1},
        {1, 3, -1, 0, 1},   {-1, 3, 32, 0, 1}, {-1, 2, 129, 0, 3},
        {0, -5, 0, 0, 1},
    };
    // Set before the loop and kept to the end of the test, because the number of messages depends
    // on the masks.
    ScopedTransportMasks masks(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
    for (const Case &c : cases) {
        VEXA_Transport_Property p = validProperty();
        p.classid = c.classid;
        p.gather_send_buffer_count_max = c.gather;
        p.address_bit_count = c.bits;
        // A new capture for each case, so that its line count covers this case alone.
        LogCapture log;
        EXPECT_EQ(VEXA_Transport_Property_verify(&p), c.ok)
            << c.classid << " " << c.gather << " " << c.bits;
        EXPECT_EQ(static_cast<int>(log.lines().size()), c.messages)
            << c.classid << " " << c.gather << " " << c.bits << ": " << log.text();
    }
    LogCapture log;
    VEXA_Transport_Property p = validProperty();
    p.gather_send_buffer_count_max = 2;
    VEXA_Transport_Property_verify(&p);
    EXPECT_TRUE(log.contains(
        "VEXA_Transport_Property_verify: gather_send_buffer_count_max 2 < min 3"))
        << log.text();
}

TEST(TransportProperty, CopyIsDeepAndFinalizeIsRepeatable)
{
    // Writable arrays, as the lists take char pointers. b is used in two lists, and the copy needs
    // its own string for it.
    char a[] = "eth0", b[] = "lo";
    char *allow[] = {a, b};
    char *denyMc[] = {b};
    int participant = 0;
    VEXA_Transport_Property source = validProperty();
    source.allow_interfaces_list = allow;
    source.allow_interfaces_list_length = 2;
    source.deny_multicast_interfaces_list = denyMc;
    source.deny_multicast_interfaces_list_length = 1;
    source.domain_participant_ptr = &participant;

    // Left uninitialised on purpose of the check: the copy has to set every field that is read
    // below, including the NULL list.
    VEXA_Transport_Property copy;
    ASSERT_TRUE(VEXA_Transport_Property_copy(&copy, &source));
    ASSERT_NE(copy.allow_interfaces_list, allow);
    EXPECT_STREQ(copy.allow_interfaces_list[1], "lo");
    EXPECT_NE(copy.allow_interfaces_list[1], b);
    EXPECT_EQ(copy.deny_interfaces_list, nullptr);
    EXPECT_STREQ(copy.deny_multicast_interfaces_list[0], "lo");
    // The participant is copied as a bare pointer. Only the lists and their strings are
    // duplicated.
    EXPECT_EQ(copy.domain_participant_ptr, &participant);
    EXPECT_EQ(copy.message_size_max, 65507);

    // finalize releases the lists and sets them to NULL with length 0, which is why a second call
    // does no harm. It leaves the participant pointer alone. Only a copy may be passed here, since
    // the lists of source are arrays on the stack.
    VEXA_Transport_Property_finalize(&copy);
    EXPECT_EQ(copy.allow_interfaces_list, nullptr);
    EXPECT_EQ(copy.allow_interfaces_list_length, 0);
    EXPECT_EQ(copy.domain_participant_ptr, &participant);
    VEXA_Transport_Property_finalize(&copy);

    /* A NULL string stops the copy; what was copied is released by finalize. */
    char *holes[] = {a, nullptr};
    // The first entry is valid, so the copy meets the NULL only after it has begun this list.
    source.deny_interfaces_list = holes;
    source.deny_interfaces_list_length = 2;
    LogCapture log;
    EXPECT_FALSE(VEXA_Transport_Property_copy(&copy, &source));
    EXPECT_TRUE(log.contains("!create copy property failed"));
    VEXA_Transport_Property_finalize(&copy);
}

TEST(TransportProperty, CommonNamesEndWithAnEmptyName)
{
    const char *const *names = VEXA_Transport_Property_get_common_properties();
    int n = 0;
    while (names[n][0] != '\0') ++n;
    // The empty name that ends the array is not counted, so the last real name has index 22.
    // Adding a name changes this number and perhaps the index below.
    EXPECT_EQ(n, 23);
    EXPECT_STREQ(names[0], "parent.classid");
    EXPECT_STREQ(names[22], "prefix");
}

TEST(TransportLog, SetVerbosityNeverShiftsBy32)
{
    // setVerbosity changes masks shared by the whole process, so they are held by a scoped object
    // that outlives the loop.
    ScopedTransportMasks restore;
    struct Case {
        // Verbosity v sets the lowest v + 1 bits: 1 gives 3. For 31 that is all 32 bits, which
        // can't be made by shifting a 32-bit value by 32, as C++ leaves such a shift undefined. -1
        // gives an empty mask.
        int verbosity;
        uint32_t mask;
    } cases[] = {{-1, 0}, {0, 1}, {1, 3}, {30, 0x7FFFFFFF}, {31, 0xFFFFFFFF}};
    for (const Case &c : cases) {
        VEXA_Transport_Log_setVerbosity(0x20, c.verbosity);
        int sub = 0, instr = 0;
        VEXA_Transport_Log_getBitmaps(&sub, &instr);
        EXPECT_EQ(sub, 0x20);
        // The cast is needed for the last case, where all bits set read as -1 in an int.
        EXPECT_EQ(static_cast<uint32_t>(instr), c.mask) << c.verbosity;
    }
}

TEST(TransportStat, GetAnswersFromRegistrationWorkerAndMasks)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "w");
    // A record needs four things at once: the registration, a worker, bit 0x100 in the
    // instrumentation mask and the submodule's bit in the submodule mask. The third case has them
    // all, and each of the others lacks at least one.
    struct Case {
        bool registered;
        bool withWorker;
        int instrumentation;
        int submodule;
        bool expectRecord; /* and *wanted 1; otherwise NULL with *wanted 0 */
    } cases[] = {
        {false, true, 0x101, 0x20, false}, {false, false, 0x101, 0x20, false},
        {true, true, 0x101, 0x20, true},   {true, false, 0x101, 0x20, false},
        {true, true, 0x001, 0x20, false},  {true, true, 0x101, 0x40, false},
    };
    for (const Case &c : cases) {
        REDAObjectPerWorker *registration = nullptr;
        if (c.registered) {
            ASSERT_TRUE(VEXA_Transport_WorkerStat_init(factory));
            // init publishes the registration in a global. The local copy is what finalize and
            // assertObject are given later.
            registration = VEXA_TRANSPORT_STAT_PER_WORKER;
        }
        {
            ScopedTransportMasks on(0x20, c.instrumentation);
            // 7 is neither expected answer, so the call has to write the flag in both outcomes.
            int wanted = 7;
            VEXA_Transport_WorkerStat *stat =
                VEXA_Transport_WorkerStat_get(c.withWorker ? worker : nullptr, c.submodule,
                                              &wanted);
            EXPECT_EQ(stat != nullptr, c.expectRecord) << c.registered << c.withWorker;
            EXPECT_EQ(wanted, c.expectRecord ? 1 : 0) << c.registered << c.withWorker;
            if (c.expectRecord) {
                // The record is the worker's own object for this registration, not a separate one
                // made by the call.
                EXPECT_EQ(stat, REDAWorker_assertObject(worker, registration));
            }
        }
        if (c.registered) VEXA_Transport_WorkerStat_finalize(factory, registration);
        // finalize must have cleared the global, or a later round without registration would start
        // with a stale one.
        ASSERT_EQ(VEXA_TRANSPORT_STAT_PER_WORKER, nullptr);
    }
    // The factory goes last, once no registration made with it remains.
    REDAWorkerFactory_delete(factory);
}

TEST(TransportStat, RegistrationMakesOneRecordPerWorker)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "w");
    ASSERT_TRUE(VEXA_Transport_WorkerStat_init(factory));
    REDAObjectPerWorker *registration = VEXA_TRANSPORT_STAT_PER_WORKER;
    ASSERT_NE(registration, nullptr);
    {
        ScopedTransportMasks on(0xFFFF, 0x101);
        int wanted = 0;
        VEXA_Transport_WorkerStat *stat =
            VEXA_Transport_WorkerStat_get(worker, 0x20, &wanted);
        EXPECT_EQ(wanted, 1);
        ASSERT_NE(stat, nullptr);
        // The second call must find the record the first one returned, since counts would be
        // spread over several records otherwise.
        EXPECT_EQ(stat, VEXA_Transport_WorkerStat_get(worker, 0x20, &wanted));
    }
    // The scoped masks have ended here while the registration still stands, so the masks alone
    // make the answer NULL. Starting from 1 shows that the flag is cleared.
    int wanted = 1;
    EXPECT_EQ(VEXA_Transport_WorkerStat_get(worker, 0x20, &wanted), nullptr);
    EXPECT_EQ(wanted, 0);
    LogCapture log;
    // A NULL factory is refused with a message. The registration is then finalized properly by the
    // next call, before its factory is deleted.
    VEXA_Transport_WorkerStat_finalize(nullptr, registration);
    EXPECT_TRUE(log.contains("!precondition: manager == NULL"));
    VEXA_Transport_WorkerStat_finalize(factory, registration);
    EXPECT_EQ(VEXA_TRANSPORT_STAT_PER_WORKER, nullptr);
    REDAWorkerFactory_delete(factory);
}

}  // namespace
