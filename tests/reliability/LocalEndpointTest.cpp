/* Tests of the reader heads and the entry ports: which locators are opened
 * at creation and at renewal, and in which order (through a facade whose
 * slots record their calls). Also the log masks and the per-worker timing
 * record. */
#include "reliability/LocalEndpoint.h"
#include "reliability/CommendLog.h"
#include "reliability/WorkerStat.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>


#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Checks how a local reader opens, renews and closes its entry ports, how it owns its fragment
// pool, and how writer heads compare. The reader calls go through RecordingFacade, whose two slots
// note what was opened and closed, so a test can compare whole sequences of ports. Ports identify
// everything: ipv4() puts one in a locator, add() copies it into the handle's index, and remove()
// reads it back. The remaining tests cover the log masks and the worker record, both of which use
// state shared across the process, so those tests put it back.
JIXNetioLocator ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port)
{
    JIXNetioLocator l;
    std::memset(&l, 0, sizeof l);
    l.kind = 1;
    l.address[12] = a;
    l.address[13] = b;
    l.address[14] = c;
    l.address[15] = d;
    l.port = port;
    return l;
}

/* A facade whose entry-port slots record every call; ports listed in
 * failPorts fail to open. Handles carry the port as their index. */
struct RecordingFacade {
    // Must stay the first member: of() turns a pointer to this head into a pointer to the whole
    // struct, which works only while both start at the same address.
    COMMENDFacade head = {};
    std::vector<JIXNetioLocatorInfo> added;
    std::vector<int32_t> removed; /* the ports of the handles removed */
    std::vector<uint32_t> failPorts;
    std::vector<std::string> events; /* "+port" and "-port" in call order */
    std::function<void()> onRemove;

    static RecordingFacade *of(COMMENDFacade *f) { return reinterpret_cast<RecordingFacade *>(f); }
    static int add(COMMENDFacade *f, REDAWeakReference *out, const JIXNetioLocatorInfo *info,
                   REDAWorker *)
    {
        RecordingFacade *me = of(f);
        // A listed port fails before anything is recorded, so added and events hold successful
        // opens only and the caller's handle is left as it was.
        for (uint32_t p : me->failPorts) {
            if (p == info->locator.port) return 0;
        }
        me->added.push_back(*info);
        me->events.push_back("+" + std::to_string(info->locator.port));
        *out = REDAWeakReference{nullptr, static_cast<int32_t>(info->locator.port), 1};
        return 1;
    }
    static int remove(COMMENDFacade *f, const REDAWeakReference *handle, REDAWorker *)
    {
        RecordingFacade *me = of(f);
        if (me->onRemove) me->onRemove();
        // A handle does not carry its locator, so the port is taken from the index that add()
        // stored there.
        me->removed.push_back(handle->index);
        me->events.push_back("-" + std::to_string(handle->index));
        return 1;
    }
    RecordingFacade()
    {
        head.addEntryport = add;
        head.removeEntryport = remove;
    }
};

COMMENDReaderServiceReaderProperty readerProperty()
{
    COMMENDReaderServiceReaderProperty p;
    // Zeroing leaves the locator counts at 0 and the flags off, so a test sets just the fields it
    // is about. It also ends the alias text with a zero octet.
    std::memset(&p, 0, sizeof p);
    std::strncpy(p.aliasList, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
    return p;
}

TEST(LocalEndpointTest, InitOpensUnicastThenMulticastAddressesOnly)
{
    RecordingFacade f;
    COMMENDReaderServiceReaderProperty p = readerProperty();
    p.unicastLocators[0] = ipv4(127, 0, 0, 1, 7400);
    p.unicastLocators[1] = ipv4(127, 0, 0, 1, 7401);
    p.unicastLocatorCount = 2;
    p.multicastLocators[0] = ipv4(239, 255, 0, 1, 7500);
    p.multicastLocators[1] = ipv4(10, 0, 0, 1, 7501);
    p.multicastLocators[2] = ipv4(224, 0, 0, 9, 7502);
    // An IPv6 multicast address is recognised by its first octet, 0xFF. IPv4 addresses keep theirs
    // in the last four octets, so the kind set below decides which octet is looked at.
    p.multicastLocators[3].address[0] = 0xFF; /* IPv6 multicast */
    p.multicastLocators[3].port = 7503;
    p.multicastLocators[3].kind = 2;
    p.multicastLocatorCount = 4;
    p.lossSetting = 0x00050A14;
    p.timestampFirstFragOnly = 1;
    p.unicastLocators[0].encapsulationCount = 2; /* not passed on */

    COMMENDLocalReaderRW rw;
    ASSERT_EQ(1, COMMENDLocalReaderRW_init(&rw, &f.head, &p, nullptr));
    EXPECT_EQ(0x00050A14, rw.lossSetting);
    EXPECT_EQ(1, rw.timestampFirstFragOnly);
    EXPECT_EQ(2, rw.unicastEntryPortCount);
    EXPECT_EQ(3, rw.multicastEntryPortCount);
    const uint32_t order[] = {7400, 7401, 7500, 7502, 7503};
    // Fatal on purpose, as the loop below indexes five entries.
    ASSERT_EQ(5u, f.added.size());
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(order[i], f.added[i].locator.port) << i;
        EXPECT_STREQ("builtin.udpv4", f.added[i].aliasList) << i;
        EXPECT_EQ(0u, f.added[i].locator.encapsulationCount) << i;
    }

    /* Renewal with the same multicast list hands every locator over (no
     * address filter) and closes the old ports only after. */
    COMMENDReaderServiceReaderProperty change = p;
    // -1 leaves the unicast ports alone: none of them appears among the events, and their count
    // stays at 2. The multicast list is renewed in full.
    change.unicastLocatorCount = -1;
    f.added.clear();
    f.events.clear();
    ASSERT_EQ(1, COMMENDLocalReaderRW_updateEntryports(&rw, &f.head, &change, nullptr));
    /* Every port of the new set opens before any of the old set closes, so
     * a port in both (the receiver counts users) is never closed. */
    EXPECT_EQ((std::vector<std::string>{"+7500", "+7501", "+7502", "+7503", "-7500", "-7502",
                                        "-7503"}),
              f.events);
    ASSERT_EQ(4u, f.added.size());
    EXPECT_EQ(7501u, f.added[1].locator.port);
    EXPECT_EQ(4, rw.multicastEntryPortCount);
    EXPECT_EQ(2, rw.unicastEntryPortCount);
    EXPECT_EQ((std::vector<int32_t>{7500, 7502, 7503}), f.removed);

    f.removed.clear();
    COMMENDLocalReaderRW_finalize(&rw, &f.head, nullptr);
    // Finalize closes unicast ports before multicast ones and works from the renewed handles, so
    // 7501 is among them.
    EXPECT_EQ((std::vector<int32_t>{7400, 7401, 7500, 7501, 7502, 7503}), f.removed);
}

TEST(LocalEndpointTest, NoEntryPortsAndFailures)
{
    RecordingFacade f;
    COMMENDReaderServiceReaderProperty p = readerProperty();
    p.unicastLocators[0] = ipv4(127, 0, 0, 1, 7400);
    p.unicastLocatorCount = 1;
    // The locator is still listed, but the flag keeps init from opening it. Init succeeds all the
    // same, and finalize then has nothing to close.
    p.noEntryPorts = 1;
    COMMENDLocalReaderRW rw;
    ASSERT_EQ(1, COMMENDLocalReaderRW_init(&rw, &f.head, &p, nullptr));
    EXPECT_EQ(0, rw.unicastEntryPortCount);
    COMMENDLocalReaderRW_finalize(&rw, &f.head, nullptr);
    EXPECT_TRUE(f.added.empty());
    EXPECT_TRUE(f.removed.empty());

    /* A failing unicast port fails the init, keeping the ports opened. */
    p.noEntryPorts = 0;
    p.unicastLocators[1] = ipv4(127, 0, 0, 1, 7401);
    p.unicastLocators[2] = ipv4(127, 0, 0, 1, 7402);
    p.unicastLocatorCount = 3;
    f.failPorts = {7401};
    {
        LogCapture log;
        EXPECT_EQ(0, COMMENDLocalReaderRW_init(&rw, &f.head, &p, nullptr));
        EXPECT_TRUE(log.contains("!create unicast entryPort")) << log.text();
    }
    // 7402 could have been opened, so a count of 1 shows that init stopped at the failing 7401.
    EXPECT_EQ(1, rw.unicastEntryPortCount);

    /* A renewal goes on after a failed locator; the count is what opened. */
    f.added.clear();
    REDAWeakReference handles[COMMEND_ENTRYPORT_COUNT_MAX];
    int32_t count = 0;
    {
        LogCapture log;
        // The count goes in as the number of old handles and comes out as the number of new ones.
        // It is 0 here, so there is nothing to close.
        ASSERT_EQ(1, COMMENDFacade_updateEntryPorts(&f.head, handles, &count, p.unicastLocators, 3,
                                                    p.aliasList, nullptr));
        EXPECT_TRUE(log.contains("!create entryport")) << log.text();
    }
    EXPECT_EQ(2, count);
    EXPECT_EQ(7400, handles[0].index);
    // Handles are packed: 7401 failed, so 7402 takes the second place and not the third. Places
    // after the last handle get index -1.
    EXPECT_EQ(7402, handles[1].index);
    EXPECT_EQ(-1, handles[2].index);

    /* More than 16 locators: 16 are opened, the rest logged. */
    JIXNetioLocator many[20];
    for (int i = 0; i < 20; ++i) many[i] = ipv4(127, 0, 0, 1, 8000 + i);
    f.failPorts.clear();
    {
        LogCapture log;
        ASSERT_EQ(1, COMMENDFacade_updateEntryPorts(&f.head, handles, &count, many, 20,
                                                    p.aliasList, nullptr));
        EXPECT_TRUE(log.contains("4 locators left out")) << log.text();
    }
    EXPECT_EQ(16, count);
    // The first 16 locators are taken in list order, so the last port opened is 8000 + 15.
    EXPECT_EQ(8015, handles[15].index);
}

TEST(LocalEndpointTest, ReadOnlyHeadOwnsTheFragmentPool)
{
    COMMENDReaderServiceReaderProperty p = readerProperty();
    p.fragmentationSupported = 1;
    // Starts with 2 samples and allows 4, with 2 per table and 100 fragments each. The two -1
    // values leave the buffer sizes open.
    p.fragmentPoolProperty = {2, 4, 2, 100, -1, -1};
    p.extraSetting = 42;
    p.use43LargeDataFormat = 1;
    COMMENDLocalReaderRO ro;
    ASSERT_EQ(1, COMMENDLocalReaderRO_init(&ro, nullptr, &p, nullptr, nullptr));
    ASSERT_NE(nullptr, ro.fragmentPool);
    EXPECT_EQ(42, ro.extraSetting);
    EXPECT_EQ(1, ro.use43LargeDataFormat);
    COMMENDLocalReaderRO_finalize(&ro, nullptr, nullptr);
    // Finalize clears the pointer as well as deleting the pool, so the head keeps no reference to
    // freed memory.
    EXPECT_EQ(nullptr, ro.fragmentPool);

    p.fragmentPoolProperty.initialSamples = 0; /* a pool cannot start empty */
    LogCapture log;
    EXPECT_EQ(0, COMMENDLocalReaderRO_init(&ro, nullptr, &p, nullptr, nullptr));
    EXPECT_TRUE(log.contains("!create fstResourcePool")) << log.text();
}

/* ------------------------------------------------------------------------
 * Log masks and per-worker timing. */

TEST(CommendLogTest, MasksAndVerbosity)
{
    int sub = 0, instr = 0;
    COMMENDLog_getBitmaps(&sub, &instr);
    // These are the values before anything has set the masks. They are shared by the process, so a
    // test that changes them has to restore them, as this one does at its end.
    EXPECT_EQ(0xFFFF, sub);
    EXPECT_EQ(0x1, instr);
    // Verbosity v sets the lowest v + 1 bits: 3 gives 0xF and 29 gives 30 bits. Any negative value
    // gives 0. From 31 on, all 32 bits are set, which reads as -1; shifting a 32-bit value by 32
    // or more is undefined in C++, so these values need a case of their own.
    const struct { int verbosity; int mask; } cases[] = {
        {-1, 0}, {-30, 0}, {0, 0x1}, {3, 0xF}, {4, 0x1F}, {29, 0x3FFFFFFF},
        {30, 0x7FFFFFFF}, {31, -1}, {1000, -1}};
    for (const auto &c : cases) {
        COMMENDLog_setVerbosity(0x40, c.verbosity);
        COMMENDLog_getBitmaps(&sub, &instr);
        EXPECT_EQ(0x40, sub) << c.verbosity;
        EXPECT_EQ(c.mask, instr) << c.verbosity;
    }
    COMMENDLog_setBitmaps(0xFFFF, 0x1);
    // A null pointer is accepted for a mask the caller does not want.
    COMMENDLog_getBitmaps(nullptr, &instr);
    EXPECT_EQ(0x1, instr);
}

TEST(WorkerStatTest, PerWorkerRecordAndPrint)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "w");
    ASSERT_EQ(1, COMMENDWorkerStat_init(factory));
    auto *stat = static_cast<COMMENDWorkerStat *>(
        REDAWorker_assertObject(worker, COMMEND_STAT_PER_WORKER));
    ASSERT_NE(nullptr, stat);
    EXPECT_EQ(0, stat->timeSent.sec);
    // The first request creates the worker's record and later ones return the same, so times kept
    // in it persist between calls.
    EXPECT_EQ(stat, REDAWorker_assertObject(worker, COMMEND_STAT_PER_WORKER));
    stat->timeSent = {5, 6};
    {
        LogCapture log;
        COMMENDWorkerStat_print(stat, "w", 0);
        std::string all;
        // The print may be spread over several debug lines, so they are joined before searching.
        for (const auto &l : log.debugLines()) all += l;
        EXPECT_NE(std::string::npos, all.find("w:")) << all;
        EXPECT_NE(std::string::npos, all.find("timeSent")) << all;
        EXPECT_NE(std::string::npos, all.find("receive")) << all;
    }
    {
        LogCapture log;
        // Without a factory the call must log and change nothing: the proper finalize below still
        // needs the record and its key.
        COMMENDWorkerStat_finalize(nullptr, worker);
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    // The order matters: the record is finalized while its worker and factory exist, then the
    // worker is destroyed, and the factory goes last. The shared key is null afterwards, ready for
    // another init.
    COMMENDWorkerStat_finalize(factory, worker);
    EXPECT_EQ(nullptr, COMMEND_STAT_PER_WORKER);
    REDAWorkerFactory_destroyWorker(factory, worker);
    REDAWorkerFactory_delete(factory);
}

}  // namespace

/* The writer head compares as raw octets over the whole record: the first
 * differing octet decides, wherever it lies (first field, the alias text,
 * the last field). */
TEST(LocalEndpointTest, WriterHeadComparesAsOctets)
{
    COMMENDLocalWriterRO base;
    // The comparison covers the whole record, so octets between fields count too. Zeroing the
    // memory gives them a known value, which setting the fields one by one would not.
    std::memset(&base, 0, sizeof base);
    base.rtpsOverhead = 512;
    struct Case {
        const char *name;
        std::function<void(COMMENDLocalWriterRO *)> change;
        int expected;
    };
    // The changes go from 0 to a higher value, which orders the same under either byte order.
    // Comparing octets is not comparing numbers: on a little-endian machine 256 is stored as 00 01
    // and sorts below 1, stored as 01 00.
    const Case cases[] = {
        {"same", [](COMMENDLocalWriterRO *) {}, 0},
        {"first field higher", [](COMMENDLocalWriterRO *h) { h->restrictWriterFilters = 1; }, 1},
        {"alias text higher", [](COMMENDLocalWriterRO *h) { h->transportAliases[0] = 'u'; }, 1},
        {"last field higher", [](COMMENDLocalWriterRO *h) { h->channelIndex = 1; }, 1},
    };
    for (const Case &c : cases) {
        COMMENDLocalWriterRO other = base;
        c.change(&other);
        EXPECT_EQ(c.expected, COMMENDLocalWriterRO_compare(&other, &base)) << c.name;
        // Swapping the arguments must flip the sign. The result is exactly 1, 0 or -1, which is
        // stricter than memcmp, where just the sign is defined.
        EXPECT_EQ(-c.expected, COMMENDLocalWriterRO_compare(&base, &other)) << c.name;
    }
    LogCapture capture;
    COMMENDLocalWriterRO_print(&base, "writer", 1);
    EXPECT_EQ("", capture.text());
}
