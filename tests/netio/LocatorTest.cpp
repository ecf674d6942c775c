/* Tests of locators, alias lists, address filters, destination lists and
 * the network layer's log masks. */
#include "netio/Locator.h"
#include "netio/NetioLog.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using ScopedNetioMasks = ScopedLogMasks<JIXNetioLog_getBitmaps, JIXNetioLog_setBitmaps>;

JIXNetioLocator v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port)
{
    JIXNetioLocator l = {};
    l.kind = JIX_NETIO_LOCATOR_KIND_UDPv4;
    l.address[12] = a;
    l.address[13] = b;
    l.address[14] = c;
    l.address[15] = d;
    l.port = port;
    return l;
}

TEST(NetioLocator, ToStringNeedsRoomForEveryPart)
{
    const JIXNetioLocator widest = v4(255, 255, 255, 255, 65535);
    const std::string full = "udpv4://255.255.255.255:65535";
    for (unsigned size = 0; size <= 40; ++size) {
        char buffer[64];
        std::memset(buffer, 0, sizeof buffer);
        const int ok = JIXNetioLocator_toString(&widest, nullptr, buffer, size);
        EXPECT_EQ(ok, size >= 30 ? 1 : 0) << size;
        if (ok) {
            EXPECT_EQ(buffer, full) << size;
        }
        if (size == 9) {
            EXPECT_STREQ(buffer, "udpv4://") << "prefix before failing";
        }
    }

    char buffer[JIX_NETIO_LOCATOR_STRING_BUFFER_SIZE];
    JIXNetioLocator l = v4(192, 168, 1, 10, 7400);
    ASSERT_TRUE(JIXNetioLocator_toString(&l, nullptr, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "udpv4://192.168.1.10:7400");

    struct Case {
        int32_t kind;
        const char *alias;
        const char *text;
    } cases[] = {
        {3, nullptr, "3://0000:0000:0000:0000:0000:0000:0A00:0001:12"},
        {3, "intra", "intra://0000:0000:0000:0000:0000:0000:0A00:0001:12"},
        {3, "", "3://0000:0000:0000:0000:0000:0000:0A00:0001:12"},
        {0x01000000, "x", "shmem://0000:0000:0000:0000:0000:0000:0A00:0001:12"},
        {2, nullptr, "udpv6://0000:0000:0000:0000:0000:0000:0A00:0001:12"},
        {9, nullptr, "tcp4_wan://0000:0000:0000:0000:0000:0000:0A00:0001:12"},
        {-7, nullptr, "-7://0000:0000:0000:0000:0000:0000:0A00:0001:12"},
    };
    for (const Case &c : cases) {
        JIXNetioLocator other = v4(10, 0, 0, 1, 12);
        other.kind = c.kind;
        ASSERT_TRUE(JIXNetioLocator_toString(&other, c.alias, buffer, sizeof buffer))
            << c.text;
        EXPECT_STREQ(buffer, c.text);
    }
}

/* A locator's port is 32 bits wide: the text shows it unsigned and whole,
 * and a port that does not fit the room left fails the call. */
TEST(NetioLocator, ToStringWritesTheWholeUnsignedPortOrFails)
{
    struct Case {
        uint32_t port;
        unsigned size;
        int ok;
        const char *text; /* when ok */
    } cases[] = {
        {4000000000u, JIX_NETIO_LOCATOR_STRING_BUFFER_SIZE, 1,
         "udpv4://255.255.255.255:4000000000"},
        {0xFFFFFFFFu, JIX_NETIO_LOCATOR_STRING_BUFFER_SIZE, 1,
         "udpv4://255.255.255.255:4294967295"},
        {65535, 30, 1, "udpv4://255.255.255.255:65535"},
        {123456, 30, 0, nullptr},
        {123456, 31, 1, "udpv4://255.255.255.255:123456"},
        {4294967295u, 34, 0, nullptr},
        {4294967295u, 35, 1, "udpv4://255.255.255.255:4294967295"},
    };
    for (const Case &c : cases) {
        const JIXNetioLocator l = v4(255, 255, 255, 255, c.port);
        char buffer[JIX_NETIO_LOCATOR_STRING_BUFFER_SIZE];
        EXPECT_EQ(JIXNetioLocator_toString(&l, nullptr, buffer, c.size), c.ok)
            << c.port << " in " << c.size << ": " << buffer;
        if (c.ok) {
            EXPECT_STREQ(buffer, c.text) << c.port << " in " << c.size;
        }
    }
}

TEST(NetioLocator, OrdersAndEncapsulations)
{
    JIXNetioLocator a = v4(10, 0, 0, 1, 7400);
    JIXNetioLocator b = a;
    const uint16_t ids[] = {1, 2};
    JIXNetioLocator_addEncapsulations(&b, 2, ids, nullptr);
    EXPECT_EQ(JIXNetioLocator_compare(&a, &b), 0);
    EXPECT_EQ(JIXNetioLocator_compareWithEncapsulationODT(&a, &b), -1);
    EXPECT_EQ(JIXNetioLocator_compareWithEncapsulationODT(&b, &a), 1);

    struct Case {
        JIXNetioLocator left, right;
        int expected;
    } cases[] = {
        {v4(10, 0, 0, 1, 1), v4(10, 0, 0, 1, 2), -1},
        {v4(10, 0, 0, 2, 1), v4(10, 0, 0, 1, 9), 1},
        {v4(10, 0, 0, 1, 0xFFFFFFFFu), v4(10, 0, 0, 1, 1), 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(JIXNetioLocator_compare(&c.left, &c.right), c.expected);
        EXPECT_EQ(JIXNetioLocator_compare(&c.right, &c.left), -c.expected);
    }
    JIXNetioLocator negative = a;
    negative.kind = -1;
    EXPECT_EQ(JIXNetioLocator_compare(&negative, &a), -1) << "kind is signed";

    JIXNetioLocator array[2] = {v4(1, 1, 1, 1, 1), b};
    EXPECT_TRUE(JIXNetioLocator_isContainedInArray(&a, 2, array));
    EXPECT_FALSE(JIXNetioLocator_isContainedInArray(&a, 1, array));
    EXPECT_FALSE(JIXNetioLocator_isContainedInArray(&a, 0, array));

    int overflow = 5;
    const uint16_t many[] = {3, 4, 5, 6, 7, 8};
    JIXNetioLocator_addEncapsulations(&b, 6, many, &overflow);
    EXPECT_EQ(overflow, 0);
    EXPECT_EQ(b.encapsulationCount, 8u);
    const uint16_t again[] = {8, 1};
    JIXNetioLocator_addEncapsulations(&b, 2, again, &overflow);
    EXPECT_EQ(overflow, 0) << "present ids never overflow";
    const uint16_t ninth[] = {9};
    JIXNetioLocator_addEncapsulations(&b, 1, ninth, &overflow);
    EXPECT_EQ(overflow, 1);
    EXPECT_EQ(b.encapsulationCount, 8u);
    EXPECT_EQ(b.encapsulations[7], 8);
}

TEST(NetioAliasList, AppendKeeps128CharactersAndWarnsOnTruncation)
{
    struct Case {
        int initialLength;  /* of 'a's; -1 for "udpv4" */
        const char *other;
        int ok;
        const char *tail;   /* expected end of the list */
        int length;
        bool warns;
    } cases[] = {
        {-1, "udpv4", 1, "udpv4,udpv4", 11, false},
        {-1, "", 1, "udpv4,", 6, false},
        {0, "shmem", 1, "shmem", 5, false},
        {0, nullptr, 1, "", 0, false},
        {125, "udpv6", 0, "a,ud", 128, true},
        {127, "x", 0, "a,", 128, true},
        {128, "x", 0, "a", 128, false},
    };
    for (const Case &c : cases) {
        JIXNetioAliasList list;
        std::memset(list, 0, sizeof list);
        if (c.initialLength < 0) {
            std::strcpy(list, "udpv4");
        } else {
            std::memset(list, 'a', static_cast<size_t>(c.initialLength));
        }
        ScopedNetioMasks masks(0xFFFF, 0x3);
        LogCapture log;
        EXPECT_EQ(JIXNetioAliasList_append(list, c.other), c.ok) << c.initialLength;
        EXPECT_EQ(static_cast<int>(std::strlen(list)), c.length) << c.initialLength;
        const std::string text = list;
        EXPECT_EQ(text.substr(text.size() - std::strlen(c.tail)), c.tail);
        EXPECT_EQ(list[128], '\0');
        EXPECT_EQ(log.contains("is too long"), c.warns) << c.initialLength << log.text();
        if (c.warns) {
            EXPECT_TRUE(log.contains("JIXNetioAliasList_append")) << log.text();
        }
    }
}

TEST(NetioAliasList, SplitAndCompareUseTheWholeArray)
{
    JIXNetioAliasList list = {}, first, rest;
    std::memset(first, 'x', sizeof first);
    EXPECT_FALSE(JIXNetioAliasList_split(list, first, rest));
    EXPECT_EQ(first[0], 'x');
    std::strcpy(list, "udpv4,shmem,intra");
    ASSERT_TRUE(JIXNetioAliasList_split(list, first, rest));
    EXPECT_STREQ(first, "udpv4");
    EXPECT_STREQ(rest, "shmem,intra");
    std::strcpy(list, "alone");
    ASSERT_TRUE(JIXNetioAliasList_split(list, first, rest));
    EXPECT_STREQ(first, "alone");
    EXPECT_STREQ(rest, "");

    JIXNetioAliasList a = {}, b = {};
    std::strcpy(a, "udpv4");
    std::strcpy(b, "udpv4");
    EXPECT_EQ(JIXNetioAliasList_compare(a, b), 0);
    b[100] = 1; /* beyond the text, still compared */
    EXPECT_EQ(JIXNetioAliasList_compare(a, b), -1);
    a[0] = static_cast<char>(0xC0);
    EXPECT_EQ(JIXNetioAliasList_compare(a, b), 1) << "octets are unsigned";
}

TEST(NetioAddressFilter, KeepsTheLeadingBits)
{
    uint8_t address[16];
    for (int i = 0; i < 16; ++i) address[i] = static_cast<uint8_t>(0xA0 + i);
    struct Case {
        int lowBits;
        int fullMaskOctets;
        uint8_t partial; /* mask of the octet after them (when any) */
    } cases[] = {{32, 12, 0}, {0, 16, 0}, {128, 0, 0}, {4, 15, 0xF0}, {125, 0, 0xE0}};
    for (const Case &c : cases) {
        JIXNetioAddressFilter f;
        ASSERT_TRUE(JIXNetioAddressFilter_from(&f, address, c.lowBits));
        for (int i = 0; i < 16; ++i) {
            const uint8_t mask = i < c.fullMaskOctets ? 0xFF
                                 : i == c.fullMaskOctets ? c.partial
                                                         : 0;
            EXPECT_EQ(f.mask[i], mask) << c.lowBits << " octet " << i;
            EXPECT_EQ(f.address[i], address[i] & mask) << c.lowBits << " octet " << i;
        }
        EXPECT_TRUE(JIXNetioAddressFilter_contains(&f, address)) << c.lowBits;
    }
    JIXNetioAddressFilter any;
    JIXNetioAddressFilter_from(&any, address, 128);
    uint8_t other[16] = {1};
    EXPECT_TRUE(JIXNetioAddressFilter_contains(&any, other));
    JIXNetioAddressFilter v4net;
    uint8_t zero[16] = {};
    JIXNetioAddressFilter_from(&v4net, zero, 32);
    EXPECT_FALSE(JIXNetioAddressFilter_contains(&v4net, other));
}

/* A destination list in an area of a worker factory of its own. */
class NetioDestinationList : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = REDAWorkerFactory_new(8);
        worker = REDAWorkerFactory_createWorker(factory, "w");
        ea = REDAWorkerFactory_createExclusiveArea(factory, 10);
        ASSERT_TRUE(JIXNetioDestinationList_init(&list, ea));
    }
    void TearDown() override
    {
        JIXNetioDestinationList_finalize(&list);
        REDAWorkerFactory_destroyExclusiveArea(factory, ea);
        REDAWorkerFactory_delete(factory);
    }
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *ea = nullptr;
    JIXNetioDestinationList list = {};
};

TEST_F(NetioDestinationList, CountsReferences)
{
    const JIXNetioLocator a = v4(10, 0, 0, 1, 1), b = v4(10, 0, 0, 2, 1);
    int changed = -1;
    ASSERT_TRUE(JIXNetioDestinationList_assert(&list, &a, 1, &changed, worker));
    EXPECT_EQ(changed, 1);
    ASSERT_TRUE(JIXNetioDestinationList_assert(&list, &a, 1, &changed, worker));
    EXPECT_EQ(changed, 0);
    ASSERT_TRUE(JIXNetioDestinationList_assert(&list, &b, 1, &changed, worker));
    ASSERT_TRUE(JIXNetioDestinationList_remove(&list, &a, 1, 0, &changed, worker));
    EXPECT_EQ(changed, 0);

    JIXNetioLocatorInlineListNode *node = nullptr;
    ASSERT_TRUE(JIXNetioDestinationList_startIteration(&list, &node, worker));
    int seen = 0;
    for (; node != nullptr;
         node = reinterpret_cast<JIXNetioLocatorInlineListNode *>(node->node.next)) {
        ++seen;
        if (JIXNetioLocator_compare(&node->locator, &a) == 0) {
            EXPECT_EQ(node->referenceCount, 1);
        }
    }
    EXPECT_EQ(seen, 2);
    ASSERT_TRUE(JIXNetioDestinationList_endIteration(&list, worker));

    ASSERT_TRUE(JIXNetioDestinationList_assert(&list, &b, 1, nullptr, worker));
    ASSERT_TRUE(JIXNetioDestinationList_remove(&list, &b, 1, 1, &changed, worker));
    EXPECT_EQ(changed, 1) << "removeAll removes at once";
    EXPECT_EQ(list.list.size, 1);
    ASSERT_TRUE(JIXNetioDestinationList_remove(&list, &a, 1, 0, &changed, worker));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(list.list.size, 0);
    EXPECT_EQ(list.list.last, nullptr);
}

/* An all-or-nothing assertion made with each allocation in turn failing
 * (the node pool growing part way through the locators, one of them held
 * already and one given twice): a failed call leaves the list as it found
 * it, a complete one counts each locator as often as it is given. */
TEST_F(NetioDestinationList, AWholeAssertionThatFailsCountsNothing)
{
    const JIXNetioLocator held = v4(10, 0, 0, 1, 1), twice = v4(10, 0, 0, 2, 1);
    ASSERT_TRUE(JIXNetioDestinationList_assert(&list, &held, 1, nullptr, worker));
    std::vector<JIXNetioLocator> given = {held, twice, twice};
    for (uint8_t i = 3; i < 12; ++i) given.push_back(v4(10, 0, 0, i, 1));
    const auto counts = [&]() {
        std::vector<std::pair<uint8_t, int32_t>> n;
        JIXNetioLocatorInlineListNode *node = nullptr;
        EXPECT_TRUE(JIXNetioDestinationList_startIteration(&list, &node, worker));
        for (; node != nullptr;
             node = reinterpret_cast<JIXNetioLocatorInlineListNode *>(node->node.next)) {
            n.emplace_back(node->locator.address[15], node->referenceCount);
        }
        EXPECT_TRUE(JIXNetioDestinationList_endIteration(&list, worker));
        std::sort(n.begin(), n.end()); /* new nodes go first */
        return n;
    };
    const std::vector<std::pair<uint8_t, int32_t>> before = {{1, 1}};
    std::vector<std::pair<uint8_t, int32_t>> after = {{1, 2}, {2, 2}};
    for (uint8_t i = 3; i < 12; ++i) after.emplace_back(i, 1);
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("whole assertion", 1000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        int changed = -1;
        int ok = 0;
        {
            LogCapture quiet;
            sweep.arm();
            ok = JIXNetioDestinationList_assertWhole(
                &list, given.data(), static_cast<int>(given.size()), &changed, worker);
            sweep.disarm();
        }
        if (ok) {
            EXPECT_EQ(1, changed);
            EXPECT_EQ(after, counts()) << "step " << sweep.step();
            continue;
        }
        ++failures;
        EXPECT_EQ(0, changed) << "step " << sweep.step();
        EXPECT_EQ(before, counts()) << "step " << sweep.step();
    }
    EXPECT_GT(failures, 0);
    int changed = -1;
    ASSERT_TRUE(JIXNetioDestinationList_assertWhole(&list, &held, 1, &changed, worker));
    EXPECT_EQ(0, changed) << "a locator held already changes nothing";
}

TEST(NetioWorkerStat, GetAnswersFromRegistrationWorkerAndMasks)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "w");
    struct Case {
        bool registered;
        bool withWorker;
        int instrumentation;
        int submodule;
        bool expectRecord; /* and *wanted 1; otherwise NULL with *wanted 0 */
    } cases[] = {
        {false, true, 0x101, JIX_NETIO_SUBMODULE_MASK_SENDER, false},
        {false, false, 0x101, JIX_NETIO_SUBMODULE_MASK_RECEIVER, false},
        {true, true, 0x101, JIX_NETIO_SUBMODULE_MASK_SENDER, true},
        {true, true, 0x101, JIX_NETIO_SUBMODULE_MASK_RECEIVER, true},
        {true, false, 0x101, JIX_NETIO_SUBMODULE_MASK_SENDER, false},
        {true, true, 0x001, JIX_NETIO_SUBMODULE_MASK_SENDER, false},
        {true, true, 0x101, JIX_NETIO_SUBMODULE_MASK_COMMON, false},
    };
    for (const Case &c : cases) {
        if (c.registered) {
            ASSERT_TRUE(JIXNetioWorkerStat_init(factory));
        }
        REDAObjectPerWorker *registration = JIX_NETIO_STAT_PER_WORKER;
        {
            ScopedNetioMasks on(JIX_NETIO_SUBMODULE_MASK_SENDER | JIX_NETIO_SUBMODULE_MASK_RECEIVER,
                                c.instrumentation);
            int wanted = 7;
            JIXNetioWorkerStat *stat =
                JIXNetioWorkerStat_get(c.withWorker ? worker : nullptr, c.submodule, &wanted);
            EXPECT_EQ(stat != nullptr, c.expectRecord) << c.registered << c.submodule;
            EXPECT_EQ(wanted, c.expectRecord ? 1 : 0) << c.registered << c.submodule;
            if (c.expectRecord) {
                EXPECT_EQ(stat, REDAWorker_assertObject(worker, registration));
            }
        }
        if (c.registered) JIXNetioWorkerStat_finalize(factory, worker);
        ASSERT_EQ(JIX_NETIO_STAT_PER_WORKER, nullptr);
    }
    REDAWorkerFactory_delete(factory);
}

TEST(NetioLog, SetVerbosityShiftsModulo32)
{
    ScopedNetioMasks restore;
    struct Case {
        int verbosity;
        uint32_t mask;
    } cases[] = {{-1, 0}, {0, 1}, {4, 0x1F}, {30, 0x7FFFFFFF}, {31, 0}, {32, 1}};
    for (const Case &c : cases) {
        JIXNetioLog_setVerbosity(0x40, c.verbosity);
        int sub = 0, instr = 0;
        JIXNetioLog_getBitmaps(&sub, &instr);
        EXPECT_EQ(sub, 0x40);
        EXPECT_EQ(static_cast<uint32_t>(instr), c.mask) << c.verbosity;
    }
}

}  // namespace
