/* The database plug-in: record, initialization, shared connections on a
 * real SQLite data source and on the fake driver, the checkpoint commit
 * event, and the small slots. */
#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryOdbcOperations.h"
#include "writer_history/WriterHistoryOdbcHistory.h"

#include "writer_history/WriterHistoryOdbcTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include <atomic>
#include <chrono>
#include <thread>

using jixtest::OdbcDataSources;
using jixtest::OdbcFake;
using jixtest::OdbcFakeAnswer;
using whodbc::Attributes;
using whodbc::Harness;
using whodbc::Pairs;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

// Polls done until it holds or the scaled bound runs out, and tells which by its result. The
// condition is tested before the clock, so it is evaluated at least once even with a bound of
// zero, and once more after the last sleep. An event that finishes during that sleep therefore
// still counts.
template <typename F>
bool waitFor(F done, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + jixtest::scaled(bound);
    while (!done()) {
        // The deadline is taken from steady_clock, so a change of the system's wall clock can
        // neither shorten nor stretch the wait.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Builds the pairs that make a connection use the fake's function table, passed as text under
// "driver_ptr", instead of a loaded library. Pairs in more are appended after the four fixed ones
// and replace none of them, so a repeated name would be in the list twice.
Pairs fakeAttributes(const Pairs &more = {})
{
    Pairs p = {{"dsn", "fake"},
               {"driver_ptr", OdbcFake::instance().pointerText()},
               {"username", "writer"},
               {"password", "s3cret-Pw"}};
    p.insert(p.end(), more.begin(), more.end());
    return p;
}

TEST(WriterHistoryOdbcPluginTest, RecordHasClassIdTwoAndTheSlotsOfThisBuild)
{
    VEXA_WriterHistory_Plugin *p = nullptr;
    ASSERT_EQ(VEXA_WriterHistory_OdbcPlugin_create(&p), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(p->classId, 2);
    EXPECT_EQ(p->initialize, WriterHistoryOdbcPlugin_initialize);
    EXPECT_EQ(p->destroy, WriterHistoryOdbcPlugin_destroy);
    EXPECT_EQ(p->getCryptoTokens, WriterHistoryOdbcPlugin_getCryptoTokens);
    EXPECT_EQ(p->getSessionSampleCount, WriterHistoryOdbcPlugin_getSessionSampleCount);
    EXPECT_EQ(p->createHistory, WriterHistoryOdbcPlugin_createHistory);
    EXPECT_EQ(p->destroyHistory, WriterHistoryOdbcPlugin_destroyHistory);
    EXPECT_EQ(p->addSample, WriterHistoryOdbcPlugin_addSample);
    EXPECT_EQ(p->findSample, WriterHistoryOdbcPlugin_findSample);
    /* Every slot is filled, the optional ones too. */
    void *slots[VEXA_WRITERHISTORY_PLUGIN_SLOT_COUNT];
    // The copy below starts at createHistory and runs over the members behind it, so it relies on
    // the record ending exactly with the slots. A slot added without raising
    // VEXA_WRITERHISTORY_PLUGIN_SLOT_COUNT stops the build here, instead of leaving the new slot
    // outside the null check.
    static_assert(sizeof slots == sizeof *p - offsetof(VEXA_WriterHistory_Plugin, createHistory),
                  "the slots follow the class id");
    // Copying bytes reads the function pointers as plain words without calling through or casting
    // each differently typed slot.
    std::memcpy(slots, &p->createHistory, sizeof slots);
    for (int i = 0; i < VEXA_WRITERHISTORY_PLUGIN_SLOT_COUNT; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
    // Initialization accepts both null attributes and null thread settings. Without thread
    // settings no event generator is made, and destroy must cope with its absence.
    EXPECT_EQ(p->initialize(p, nullptr, nullptr), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(reinterpret_cast<WriterHistoryOdbcPlugin *>(p)->eventGenerator, nullptr);
    EXPECT_EQ(p->destroy(p), WRITERHISTORY_RETCODE_OK);
    // The cleanup function reports success when it is given no plug-in at all.
    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanup(nullptr, nullptr, 0), 1);
}

TEST(WriterHistoryOdbcPluginTest, EveryFailedAllocationFailsCreationAndInitializationCleanly)
{
    const int made = jixtest::sweepAllocationFailures(
        "database plug-in",
        [] {
            // The pointer starts as a non-null dummy so that a failing create has to overwrite it.
            // Were it null from the start, the comparison below would also pass for a create that
            // leaves its output untouched on failure.
            VEXA_WriterHistory_Plugin *p = reinterpret_cast<VEXA_WriterHistory_Plugin *>(1);
            const int rc = VEXA_WriterHistory_OdbcPlugin_create(&p);
            // Success and a non-null record must go together: OK with null fails the check, and so
            // does an error that leaves the dummy 1 in place.
            EXPECT_EQ(rc == WRITERHISTORY_RETCODE_OK, p != nullptr);
            return p;
        },
        [](VEXA_WriterHistory_Plugin *p) { EXPECT_EQ(p->destroy(p), WRITERHISTORY_RETCODE_OK); });
    // A lower bound on the sweep's result, so that the test cannot pass on a sweep that hardly
    // reached an allocation.
    EXPECT_GT(made, 4);

    /* The event thread's timer, semaphore and generator. */
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    JIXClock *clock = JIXMonotonicClock_new();
    const VEXA_WriterHistory_ThreadSettings threads = {factory, clock};
    LogCapture quiet;
    // This sweep is written out by hand because creation must succeed in each round and only the
    // allocations of initialize are to fail. The armed stretch therefore covers that one call.
    jixtest::AllocationFailureSweep sweep("event thread");
    while (sweep.next()) {
        VEXA_WriterHistory_Plugin *p = nullptr;
        ASSERT_EQ(VEXA_WriterHistory_OdbcPlugin_create(&p), WRITERHISTORY_RETCODE_OK);
        // Arming comes after create; otherwise the first steps would hit creation again and the
        // ASSERT above would end the test.
        sweep.arm();
        const int rc = p->initialize(p, nullptr, &threads);
        // disarm() gives true when the round ran through without an injected failure, which is the
        // one case where initialize has to succeed.
        if (sweep.disarm()) {
            EXPECT_EQ(rc, WRITERHISTORY_RETCODE_OK);
        } else {
            EXPECT_EQ(rc, WRITERHISTORY_RETCODE_ERROR) << sweep.step();
            // A failed initialization must not leave a half-built generator in the record, because
            // the destroy that follows works on this same record.
            EXPECT_EQ(reinterpret_cast<WriterHistoryOdbcPlugin *>(p)->eventGenerator, nullptr);
        }
        EXPECT_EQ(p->destroy(p), WRITERHISTORY_RETCODE_OK);
    }
    // Clock and factory were lent to each plug-in through the thread settings, so they are deleted
    // only after the last plug-in is destroyed.
    JIXMonotonicClock_delete(clock);
    REDAWorkerFactory_delete(factory);
}

TEST(WriterHistoryOdbcPluginTest, TimeoutMustBeAWholeNonNegativeDecimal)
{
    // One value of the "timeout" attribute with the return code, the seconds then found in
    // mutexTimeout, and the complete log text, which is empty when nothing may be logged.
    struct Case {
        const char *value; /* NULL: absent */
        int result;
        int32_t seconds;
        const char *line;
    };
    const Case cases[] = {
        {nullptr, WRITERHISTORY_RETCODE_OK, 10, ""},
        {"0", WRITERHISTORY_RETCODE_OK, 0, ""},
        {"25", WRITERHISTORY_RETCODE_OK, 25, ""},
        {"-1", WRITERHISTORY_RETCODE_ERROR, 10,
         "WriterHistoryOdbcPlugin_initialize:!timeout should be nonnegative\n"},
        {"abc", WRITERHISTORY_RETCODE_ERROR, 10,
         "WriterHistoryOdbcPlugin_initialize:!timeout is not a decimal integer\n"},
        {"10s", WRITERHISTORY_RETCODE_ERROR, 10,
         "WriterHistoryOdbcPlugin_initialize:!timeout is not a decimal integer\n"},
        {"", WRITERHISTORY_RETCODE_ERROR, 10,
         "WriterHistoryOdbcPlugin_initialize:!timeout is not a decimal integer\n"},
        {" 5", WRITERHISTORY_RETCODE_ERROR, 10,
         "WriterHistoryOdbcPlugin_initialize:!timeout is not a decimal integer\n"},
        {"99999999999", WRITERHISTORY_RETCODE_ERROR, 10,
         "WriterHistoryOdbcPlugin_initialize:!timeout is not a decimal integer\n"},
    };
    // The default of 10 seconds has to survive a refused value: "25" yields 25, while "-1" and
    // "abc" return an error and leave 10. "-1" is a decimal number and gets the range message;
    // "99999999999" does not fit in 32 bits and is reported like text that is no number.
    for (const Case &k : cases) {
        VEXA_WriterHistory_Plugin *p = nullptr;
        ASSERT_EQ(VEXA_WriterHistory_OdbcPlugin_create(&p), WRITERHISTORY_RETCODE_OK);
        Pairs pairs;
        // A null value adds no pair at all, which differs from the empty string: the absent
        // attribute is accepted with the default, the empty one is refused.
        if (k.value != nullptr) pairs.push_back({"timeout", k.value});
        Attributes a(pairs);
        LogCapture log;
        EXPECT_EQ(p->initialize(p, a.get(), nullptr), k.result) << (k.value ? k.value : "absent");
        EXPECT_EQ(reinterpret_cast<WriterHistoryOdbcPlugin *>(p)->mutexTimeout.sec, k.seconds);
        // The whole captured text is compared, not a part of it, so a second line or a line on an
        // accepted value fails as well.
        EXPECT_EQ(log.text(), k.line);
        // Destroy also follows the refused initializations, so a record whose initialize failed
        // still has to be destroyed by its owner.
        p->destroy(p);
    }
}

TEST(WriterHistoryOdbcPluginTest, EventTimeIsNowPlusPeriodWithCarryAndInfinity)
{
    // Infinity is the largest pair of seconds and fraction. In the table below, seconds of
    // 0x7FFFFFFF in either operand give this value even though their fraction is 0, so the
    // result's fraction has to be set to all ones as well.
    const JIXNtpTime inf = {0x7FFFFFFF, 0xFFFFFFFF};
    struct Case {
        JIXNtpTime now, period, expected;
    };
    // The fraction counts units of 2^-32 second. In the first row 0xF0000000 + 0x20000000 is
    // 0x110000000: the low 32 bits stay as 0x10000000 and one second is carried, so 5 + 1 + 1
    // gives 7.
    const Case cases[] = {
        {{5, 0xF0000000}, {1, 0x20000000}, {7, 0x10000000}},
        {{5, 0}, {0, 0}, {5, 0}},
        {{5, 1}, {0x7FFFFFFF, 0}, inf},
        {{0x7FFFFFFF, 0}, {1, 0}, inf},
    };
    for (const Case &k : cases) {
        const JIXNtpTime t = WriterHistoryOdbcPlugin_addPeriod(k.now, k.period);
        EXPECT_EQ(t.sec, k.expected.sec);
        EXPECT_EQ(t.frac, k.expected.frac);
    }
}

TEST(WriterHistoryOdbcPluginTest, SmallSlotsAndCryptoTokenLoans)
{
    AllMasks masks;
    Harness harness;
    VEXA_WriterHistory_Plugin *p = harness.base;
    WriterHistoryOdbc h;
    // A zeroed record with no connection is enough here: the slots under test work on fields of
    // the history alone, so no data source is opened.
    std::memset(&h, 0, sizeof h);
    const VEXA_WriterHistory_Statistics in = {3, 9};
    VEXA_WriterHistory_Statistics out = {};
    // The figures make a round trip through the history record. They differ from each other, so
    // exchanged fields would show.
    EXPECT_EQ(p->setStatistics(p, &in, &h), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(p->getStatistics(p, &out, &h), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(out.sampleCount, 3);
    EXPECT_EQ(out.highestSampleCount, 9);
    int32_t count = 0;
    EXPECT_EQ(p->getSessionSampleCount(p, &count, &h, 0), WRITERHISTORY_RETCODE_UNSUPPORTED);
    EXPECT_EQ(p->getSerializationBuffer(p, nullptr, &h, 0, nullptr), WRITERHISTORY_RETCODE_ERROR);
    EXPECT_EQ(p->returnSerializationBuffer(p, nullptr, &h, 0), WRITERHISTORY_RETCODE_ERROR);

    // The buffer comes from the heap functions of the code under test because the last
    // returnCryptoTokens frees it; memory from another allocator, or from the stack, must not be
    // put here.
    ASSERT_NE(JIXOsapiHeap_allocateBufferNotAligned(&h.cryptoTokens, 4), nullptr);
    // Four bytes without a terminator: the length field alone says where the tokens end.
    std::memcpy(h.cryptoTokens, "abcd", 4);
    h.cryptoTokensLength = 4;
    VEXA_WriterHistory_CryptoTokens t = {};
    // Each successful get counts as one loan on the history. Two of them in a row make the later
    // returns distinguishable: the first must keep the buffer, the second must release it and
    // reset pointer and length.
    EXPECT_EQ(p->getCryptoTokens(p, &t, &h), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(p->getCryptoTokens(p, &t, &h), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(t.length, 4);
    EXPECT_EQ(std::memcmp(t.value, "abcd", 4), 0);
    /* Two loans: the first return only counts back. */
    EXPECT_EQ(p->returnCryptoTokens(p, &h, &t), WRITERHISTORY_RETCODE_OK);
    EXPECT_NE(h.cryptoTokens, nullptr);
    EXPECT_EQ(p->returnCryptoTokens(p, &h, &t), WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(h.cryptoTokens, nullptr);
    EXPECT_EQ(h.cryptoTokensLength, 0);

    // From here on the history counts as failed, and both token slots have to refuse before
    // touching any loan.
    h.failed = 1;
    LogCapture log;
    // Any non-null address serves: the refused call must set the value to null, so that a caller
    // who ignores the return code is not left with an old pointer.
    t.value = reinterpret_cast<uint8_t *>(&h);
    EXPECT_EQ(p->getCryptoTokens(p, &t, &h), WRITERHISTORY_RETCODE_ERROR);
    EXPECT_EQ(t.value, nullptr);
    EXPECT_EQ(p->returnCryptoTokens(p, &h, &t), WRITERHISTORY_RETCODE_ERROR);
    EXPECT_TRUE(
        log.contains("Operations on the ODBC writer history are not allowed due to "
                     "previous error"));
}

TEST(WriterHistoryOdbcPluginTest, ConnectionOnSQLiteHasThreeHandlesOrOneWhenCheckpointing)
{
    JIX_SKIP_ON_ODBC_SERVER("expects the SQLite dialect");
    // Declared before the harness and so destroyed after it: the data sources outlast the plug-in
    // that has connections to them.
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("plain");
    Harness harness;
    // A set of extra attributes and whether they make the three connection handles one and the
    // same.
    struct Case {
        const char *name;
        Pairs extra;
        bool oneHandle;
    };
    // With checkpointing, changes stay uncommitted for a while, and a separate handle would not
    // see them; sharing one handle keeps reads and writes in one transaction. The last row shows
    // that a period alone is enough for this, even when the harness runs no event thread.
    const Case cases[] = {
        {"immediate", {}, false},
        {"volume", {{"checkpoint_volume", "5"}}, true},
        {"period without thread", {{"checkpoint_period", "20"}}, true},
    };
    for (const Case &k : cases) {
        Pairs attributes = {{"dsn", dsn}};
        attributes.insert(attributes.end(), k.extra.begin(), k.extra.end());
        WriterHistoryOdbcConnection *c = harness.connect(attributes);
        ASSERT_NE(c, nullptr) << k.name;
        EXPECT_EQ(c->dialect, WRITERHISTORY_ODBC_DIALECT_SQLITE);
        EXPECT_GE(c->version[0], 3);
        EXPECT_EQ(c->driverLoaded, 1);
        EXPECT_EQ(c->immediateCommit, k.oneHandle ? 0 : 1) << k.name;
        // Both autocommit handles are compared with the manual one. In the immediate case each
        // must differ from it; in the checkpoint cases both must be equal to it.
        EXPECT_EQ(c->autocommitConnection == c->manualCommitConnection, k.oneHandle) << k.name;
        EXPECT_EQ(c->autocommitIterationConnection == c->manualCommitConnection, k.oneHandle);
        EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, c, 0, 0), 1);
    }
}

TEST(WriterHistoryOdbcPluginTest, AttributesOfANewConnectionAreChecked)
{
    AllMasks masks;
    Harness harness;
    // The fake is one object shared by all tests, so scripts and records left by an earlier test
    // are dropped before its live handles are counted.
    OdbcFake::instance().reset();
    const std::string ptr = OdbcFake::instance().pointerText();
    // Attributes that must be refused, with a part of the line that explains the refusal.
    struct Case {
        Pairs attributes;
        const char *line;
    };
    // The lengths are the first ones that no longer fit: 512 characters for the DSN, 30 for user
    // name and password. One character less is accepted, as the connection after the loop shows.
    // The two rows about "driver" and a malformed pointer leave out the fake's own pointer, since
    // the driver's source is what they test.
    const Case cases[] = {
        {{{"driver_ptr", ptr}}, "dsn attribute is required"},
        {{{"dsn", std::string(512, 'd')}, {"driver_ptr", ptr}}, "DSN too long"},
        {{{"dsn", "x"}, {"username", std::string(30, 'u')}, {"driver_ptr", ptr}}, "UID too long"},
        {{{"dsn", "x"}, {"password", std::string(30, 'p')}, {"driver_ptr", ptr}},
         "authorization string too long"},
        {{{"dsn", "x"}, {"driver", std::string(255, 'l')}}, "odbc library name too long"},
        {{{"dsn", "x"}, {"driver_ptr", "zz"}}, "!get ODBC driver pointer from property"},
        {{{"dsn", "x"}, {"checkpoint_volume", "0"}, {"driver_ptr", ptr}},
         "checkpoint_volume must be greater than 0"},
        {{{"dsn", "x"}, {"checkpoint_period", "-5"}, {"driver_ptr", ptr}},
         "checkpoint_period must be greater or equal to 0"},
    };
    for (const Case &k : cases) {
        LogCapture log;
        EXPECT_EQ(harness.connect(k.attributes), nullptr) << k.line;
        EXPECT_TRUE(log.contains(k.line)) << k.line << "\n" << log.text();
        // A refusal may come before or after handles were allocated; either way none may remain
        // open.
        EXPECT_EQ(OdbcFake::instance().liveHandles(), 0);
    }
    /* Accepted at the limits. */
    WriterHistoryOdbcConnection *c = harness.connect({{"dsn", std::string(511, 'd')},
                                                      {"username", std::string(29, 'u')},
                                                      {"password", std::string(29, 'p')},
                                                      {"driver_ptr", ptr}});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, c, 0, 0), 1);
}

TEST(WriterHistoryOdbcPluginTest, PasswordReachesConnectOnlyAndIsWipedFromTheRecord)
{
    AllMasks masks;
    Harness harness;
    OdbcFake &fake = OdbcFake::instance();
    fake.reset();
    LogCapture log;
    WriterHistoryOdbcConnection *c = harness.connect(fakeAttributes());
    ASSERT_NE(c, nullptr);
    // One connect for each handle of a connection without checkpointing: regular, autocommit and
    // autocommit iteration. All three need the credentials, so the password can be wiped only
    // after the last of them.
    ASSERT_EQ(fake.connects().size(), 3u);
    for (const jixtest::OdbcFakeConnect &seen : fake.connects()) {
        EXPECT_EQ(seen.user, "writer");
        EXPECT_EQ(seen.password, "s3cret-Pw");
    }
    // The whole array is checked rather than its first byte; writing just a terminator would make
    // the string empty but leave the rest of the password in memory.
    EXPECT_TRUE(JIXOsapiMemory_isZero(c->password, sizeof c->password));
    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, c, 0, 0), 1);
    EXPECT_EQ(fake.liveHandles(), 0);
    /* A table given through "driver_ptr" is not unloaded, and no failure
     * line ever carries the password. */
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
}

TEST(WriterHistoryOdbcPluginTest, EveryFailingOpeningStepLeavesNothingOpenAndNoPassword)
{
    AllMasks masks;
    Harness harness;
    OdbcFake &fake = OdbcFake::instance();
    // A driver function, the number of its calls that go through before one fails, and the text
    // the log must contain for that step.
    struct Case {
        const char *function;
        int skip;
        const char *line;
    };
    // The skip count picks the handle. SQLConnect with 0, 1 and 2 fails on the regular, the
    // autocommit and the autocommit iteration handle in turn, so each row has more open handles to
    // undo than the one before it. The two SQLGetInfo rows fail after all three connects.
    const Case cases[] = {
        {"SQLAllocEnv", 0, "allocate environment handle"},
        {"SQLAllocConnect", 0, "allocate regular connection handle"},
        {"SQLConnect", 0, "connect on regular connection handle"},
        {"SQLSetConnectOption", 0, "turn autocommit off for regular connection handle"},
        {"SQLAllocConnect", 1, "allocate autocommit connection handle"},
        {"SQLConnect", 1, "connect on autocommit connection handle"},
        {"SQLConnect", 2, "connect on autocommit iteration connection handle"},
        {"SQLGetInfo", 0, "SQLGetInfo on DBMS name"},
        {"SQLGetInfo", 1, "DLDRIVEROdbcHelper_getDatabaseVersion"},
    };
    for (const Case &k : cases) {
        fake.reset();
        // The driver's own message quotes the password, as a real driver's might, so that the test
        // can tell text passed on from the driver apart from text written by the plug-in.
        fake.script({k.function, "", k.skip, 1, SQL_ERROR, "08001", 1, "refused s3cret-Pw?"});
        LogCapture log;
        EXPECT_EQ(harness.connect(fakeAttributes()), nullptr) << k.line;
        EXPECT_TRUE(log.contains(k.line)) << k.line << log.text();
        EXPECT_EQ(fake.liveHandles(), 0) << k.line;
        /* Only the driver's own text could hold it; ours never does. */
        std::string text = log.text();
        // Each copy of the driver's message is cut out, 18 being the length of the searched text.
        // The loop ends because every pass removes one occurrence; what is left was written by the
        // code under test.
        for (size_t at; (at = text.find("refused s3cret-Pw?")) != std::string::npos;)
            text.erase(at, 18);
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    }
}

TEST(WriterHistoryOdbcPluginTest, SharedConnectionsAreFoundByDsnAndAreaAndCounted)
{
    OdbcDataSources sources;
    const std::string a = sources.addSqlite("a");
    const std::string b = sources.addSqlite("b");
    Harness harness;
    // A second area, so that two shared requests can agree in the DSN and still differ in the
    // area.
    REDAExclusiveArea *other = REDAWorkerFactory_createExclusiveArea(harness.factory, 10);
    // Five requests against one plug-in. Only c2 repeats both the DSN and the area of an earlier
    // shared one and gets c1 back. c5 asks for the same pair but not for sharing, so it gets a
    // connection of its own.
    WriterHistoryOdbcConnection *c1 = harness.connect({{"dsn", a}}, 1);
    WriterHistoryOdbcConnection *c2 = harness.connect({{"dsn", a}}, 1);
    WriterHistoryOdbcConnection *c3 = harness.connect({{"dsn", a}}, 1, other);
    WriterHistoryOdbcConnection *c4 = harness.connect({{"dsn", b}}, 1);
    WriterHistoryOdbcConnection *c5 = harness.connect({{"dsn", a}}, 0);
    ASSERT_TRUE(c1 && c2 && c3 && c4 && c5);
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(c1->referenceCount, 2);
    EXPECT_NE(c1, c3);
    EXPECT_NE(c1, c4);
    EXPECT_NE(c1, c5);
    // The list holds the shared connections only: c1 (which is also c2), c3 and c4. c5 is not in
    // it, so a later shared request cannot find it.
    EXPECT_EQ(harness.plugin->connectionList->nodeCount, 3);
    EXPECT_EQ(WriterHistoryOdbcPlugin_compareDatabaseConnection(c1, c4), -1);
    EXPECT_EQ(WriterHistoryOdbcPlugin_compareDatabaseConnection(c4, c1), 1);
    // The comparison looks at DSN and area, not at identity: c5 is another object than c1 and
    // still compares equal.
    EXPECT_EQ(WriterHistoryOdbcPlugin_compareDatabaseConnection(c1, c5), 0);
    // Areas of equal DSN are ordered by address. Which of the two lies lower depends on the
    // allocator, so the expected sign is computed instead of fixed.
    const int areaOrder =
        reinterpret_cast<uintptr_t>(harness.area) < reinterpret_cast<uintptr_t>(other) ? -1 : 1;
    EXPECT_EQ(WriterHistoryOdbcPlugin_compareDatabaseConnection(c1, c3), areaOrder);
    // Releasing one of two references only lowers the count, so the node stays in the list. The
    // next release of the same object takes the last reference and the list drops from 3 to 2.
    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, c2, 0, 0), 1);
    EXPECT_EQ(c1->referenceCount, 1);
    EXPECT_EQ(harness.plugin->connectionList->nodeCount, 3);
    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, c1, 0, 0), 1);
    EXPECT_EQ(harness.plugin->connectionList->nodeCount, 2);
    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, c5, 0, 0), 1);
    /* c3 and c4 are released by the plug-in's destruction. */
    harness.base->destroy(harness.base);
    // The record is gone after destroy, so the harness must not keep a pointer to it.
    harness.base = nullptr;
    // The area goes last because c3 was opened with it and lives until the plug-in is destroyed.
    REDAWorkerFactory_destroyExclusiveArea(harness.factory, other);
}

/* Counts rows of table through its own connection (autocommit). */
int countRows(WriterHistoryOdbcConnection *c, const char *table)
{
    SQLHSTMT s = nullptr;
    if (!SQL_SUCCEEDED(c->driver.SQLAllocStmt(c->autocommitConnection, &s))) return -1;
    const std::string text = std::string("SELECT COUNT(*) FROM ") + table;
    // n and result are separate so that -1 is returned unless every step succeeded. As -1 equals
    // none of the counts the tests expect, a poll that meets a temporary error simply tries again.
    SQLINTEGER n = -1;
    int result = -1;
    if (SQL_SUCCEEDED(c->driver.SQLExecDirect(s, (SQLCHAR *)text.c_str(), SQL_NTS)) &&
        SQL_SUCCEEDED(c->driver.SQLBindCol(s, 1, SQL_C_SLONG, &n, 0, nullptr)) &&
        SQL_SUCCEEDED(c->driver.SQLFetch(s)))
        result = n;
    // Dropping the statement also closes its cursor, on the failing paths too. A cursor left open
    // could hold a read lock on the database and block the writer's commit.
    c->driver.SQLFreeStmt(s, SQL_DROP);
    return result;
}

// Runs one statement without reading a result and returns 1 or 0. The caller chooses the handle,
// and with it whether the change is committed at once or stays in an open transaction.
int exec(WriterHistoryOdbcConnection *c, SQLHDBC dbc, const char *text)
{
    SQLHSTMT s = nullptr;
    if (!SQL_SUCCEEDED(c->driver.SQLAllocStmt(dbc, &s))) return 0;
    const int ok = SQL_SUCCEEDED(c->driver.SQLExecDirect(s, (SQLCHAR *)text, SQL_NTS));
    c->driver.SQLFreeStmt(s, SQL_DROP);
    return ok;
}

TEST(WriterHistoryOdbcPluginTest, CheckpointPeriodCommitsAndReleaseEndsTheEvent)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("checkpoint");
    // The argument asks the harness for an event thread, which the periodic commit below depends
    // on.
    Harness harness(true);
    WriterHistoryOdbcConnection *reader = harness.connect({{"dsn", dsn}});
    ASSERT_NE(reader, nullptr);
    // Created through the autocommit handle, so the table exists for the second connection without
    // a commit.
    ASSERT_TRUE(exec(reader, reader->autocommitConnection, "CREATE TABLE T (v INT)"));

    /* A long period first: the row stays invisible to the other connection
     * until the event commits. */
    WriterHistoryOdbcConnection *writer =
        harness.connect({{"dsn", dsn}, {"checkpoint_period", "10"}});
    ASSERT_NE(writer, nullptr);
    // Opening with a period posts the event already; the token's state says that a pending event
    // owns it.
    EXPECT_EQ(*writer->eventToken, WRITERHISTORY_ODBC_TOKEN_POSTED);
    // The commit event has to enter this area before it commits. Holding it from the insert to the
    // first count keeps the event out, which makes the expected count of 0 certain rather than a
    // matter of timing.
    REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
    ASSERT_TRUE(exec(writer, writer->manualCommitConnection, "INSERT INTO T VALUES (1)"));
    // The insert went straight to the driver, past the plug-in's bookkeeping. Without this mark
    // the event would have no sign that there is something to commit.
    writer->pendingChanges = 1;
    const int seenAtOnce = countRows(reader, "T");
    REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    EXPECT_EQ(seenAtOnce, 0);
    EXPECT_TRUE(
        waitFor([&] { return countRows(reader, "T") == 1; }, std::chrono::milliseconds(2000)));
    // A second wait is needed because the row becomes visible with the database's commit, while
    // the counter is reset by the event afterwards. Reading it right after the first wait could
    // still find 1.
    EXPECT_TRUE(waitFor(
        [&] {
            /* The count is guarded by the connection's area. */
            REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
            const bool committed = writer->pendingChanges == 0;
            REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
            return committed;
        },
        std::chrono::milliseconds(2000)));

    /* Release: the token goes idle and the event returns it without being
     * scheduled again; the token pool ends where it started. */
    REDAFastBufferPoolInfo before;
    // Taken while both connections are open, so the figure includes the tokens of reader and
    // writer.
    REDAFastBufferPool_getInfo(harness.plugin->eventTokenPool, &before);
    // The release is done inside the area because the event thread may be working on the same
    // connection.
    REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, writer, 0, 0), 1);
    REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    // The token comes back when the event next runs, not with the release itself, hence the wait.
    // Exactly one less is expected since the reader still holds its token; the reader is therefore
    // released only after this check.
    EXPECT_TRUE(waitFor(
        [&] {
            REDAFastBufferPoolInfo now;
            REDAFastBufferPool_getInfo(harness.plugin->eventTokenPool, &now);
            return now.inUseCount == before.inUseCount - 1;
        },
        std::chrono::milliseconds(2000)));
    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, reader, 0, 0), 1);
}

/* A connection opened on the record of one released a moment before, whose commit event still
 * waits for its time, posts an event of its own: the waiting one still ends itself and gives
 * its token back, and the token pool ends where it started. */
TEST(WriterHistoryOdbcPluginTest, AReopenedConnectionRecordLeavesTheWaitingEventItsToken)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("reopened");
    Harness harness(true);
    REDAFastBufferPoolInfo before;
    // Read before anything is opened, so the pool must come back to this very figure and not to
    // one less.
    REDAFastBufferPool_getInfo(harness.plugin->eventTokenPool, &before);
    // The period is long enough for the first connection's event to be still waiting when the
    // second connection is opened on the same record.
    const Pairs attributes = {{"dsn", dsn}, {"checkpoint_period", "1000"}};
    WriterHistoryOdbcConnection *first = harness.connect(attributes);
    ASSERT_NE(first, nullptr);
    REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, first, 0, 0), 1);
    REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    WriterHistoryOdbcConnection *second = harness.connect(attributes);
    ASSERT_NE(second, nullptr);
    // The case under test arises only when the record is reused. With a different record the rest
    // would pass without proving anything, so the test stops here.
    ASSERT_EQ(second, first) << "the connection pool hands the released record out again";
    REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, second, 0, 0), 1);
    REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    // Both events have to end and give back a token each. If the reopened record took over or
    // overwrote the first event's token, one of the two would be missing and the count would stay
    // above the start.
    EXPECT_TRUE(waitFor(
        [&] {
            REDAFastBufferPoolInfo now;
            REDAFastBufferPool_getInfo(harness.plugin->eventTokenPool, &now);
            return now.inUseCount == before.inUseCount;
        },
        std::chrono::milliseconds(4000)))
        << "a token of the two released connections was never given back";
}

TEST(WriterHistoryOdbcPluginTest, FailedCheckpointCommitIsLoggedAndMarksTheConnectionFailed)
{
    AllMasks masks;
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("failing");
    // The fake is put in front of the real driver: calls reach SQLite unless a scripted answer
    // takes their place. That allows a real connection with one chosen commit failing.
    DLDRIVEROdbc real;
    ASSERT_EQ(DLDRIVEROdbc_load(&real, "libodbc.so"), 1);
    OdbcFake &fake = OdbcFake::instance();
    fake.reset(&real);
    {
        Harness harness(true);
        WriterHistoryOdbcConnection *c = harness.connect(
            {{"dsn", dsn}, {"driver_ptr", fake.pointerText()}, {"checkpoint_period", "5"}});
        ASSERT_NE(c, nullptr);
        // A history with nothing but its connection set. Its own failed flag stays 0, so the later
        // refusal can only come from the connection's flag.
        WriterHistoryOdbc h;
        std::memset(&h, 0, sizeof h);
        h.connection = c;
        EXPECT_EQ(WriterHistoryOdbc_checkAllowed(&h), 1);
        LogCapture log;
        // Scripted after the opening, and for a commit only, so that the failure is met by the
        // checkpoint event and not by the connect steps.
        fake.script({"SQLTransact", "commit", 0, 1, SQL_ERROR, "40001", 0, "serialization"});
        EXPECT_TRUE(waitFor(
            [&] {
                // The flag is written by the event thread under this area; reading it without
                // entering would be a data race.
                REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
                const bool failed = c->failed != 0;
                REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
                return failed;
            },
            std::chrono::milliseconds(2000)));
        EXPECT_TRUE(log.contains("commit transaction - ODBC: error: 40001 0 serialization"))
            << log.text();
        EXPECT_TRUE(log.contains("checkpoint commit failed")) << log.text();
        // Cleared so that the next check sees only what checkAllowed logs itself.
        log.clear();
        EXPECT_EQ(WriterHistoryOdbc_checkAllowed(&h), 0);
        EXPECT_TRUE(log.contains("not allowed due to previous error"));
        REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
        EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, c, 0, 0), 1);
        REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    }
    // Checked outside the block: the harness is destroyed by then, and the real driver must still
    // be loaded while it closes its handles. The unload comes last for the same reason.
    EXPECT_EQ(fake.liveHandles(), 0);
    fake.reset();
    DLDRIVEROdbc_unload(&real);
}

/* A commit event that cannot enter the connection's area (its worker already holds a higher
 * one) ends for good; its token goes back to the pool with the connection's release, as the
 * token of an event that found it idle does. */
TEST(WriterHistoryOdbcPluginTest, ACommitEventThatCannotEnterTheAreaEndsWithItsTokenGivenBack)
{
    AllMasks masks;
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("unentered");
    Harness harness; /* no event thread: the test runs the one event itself */
    WriterHistoryOdbcConnection *c = harness.connect({{"dsn", dsn}});
    ASSERT_NE(c, nullptr);
    // The connection has its token although no period was given, so this count includes it and the
    // release must lower it by one.
    REDAFastBufferPoolInfo before;
    REDAFastBufferPool_getInfo(harness.plugin->eventTokenPool, &before);
    /* As the posting leaves it: the pending event owns the token. */
    WriterHistoryOdbc_setToken(c->eventToken, WRITERHISTORY_ODBC_TOKEN_POSTED);
    // The event's storage holds four pointers: connection, token, plug-in and area. It is aligned
    // for them and filled by copying. The order has to match what the event function reads, so a
    // change there must be repeated here.
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    void *words[4] = {c, c->eventToken, harness.plugin, harness.area};
    std::memcpy(storage, words, sizeof words);

    REDAExclusiveArea *higher = REDAWorkerFactory_createExclusiveArea(harness.factory, 20);
    ASSERT_NE(higher, nullptr);
    // Areas must be entered in rising order. With this one held, the worker is refused the
    // connection's area, which is how the event's enter is made to fail.
    ASSERT_EQ(REDAWorker_enterExclusiveArea(harness.worker, nullptr, higher), 1);
    JIXNtpTime newTime = {0, 0};
    JIXNtpTime newSnooze = {0, 0};
    const JIXNtpTime now = {1, 0};
    {
        LogCapture log;
        // The result 0 means that the event is not to be scheduled again. Nobody will run it later
        // to return the token, so it has to leave the token in a state from which the release can
        // do so.
        EXPECT_EQ(HistoryOdbcPlugin_onCommitTransactionEvent(&harness.plugin->commitListener,
                                                             &newTime, &newSnooze, &now, &now, &now,
                                                             storage, harness.worker),
                  0);
        EXPECT_TRUE(log.contains("enter EA")) << log.text();
    }
    // Left before the release, so that the worker no longer holds the area that stood in the
    // event's way.
    REDAWorker_leaveExclusiveArea(harness.worker, nullptr, higher);
    REDAWorkerFactory_destroyExclusiveArea(harness.factory, higher);

    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, c, 0, 0), 1);
    REDAFastBufferPoolInfo after;
    REDAFastBufferPool_getInfo(harness.plugin->eventTokenPool, &after);
    // No waiting here: without an event thread the release itself must have returned the token. If
    // it still took the event for pending, it would leave the token to it and the count would not
    // fall.
    EXPECT_EQ(after.inUseCount, before.inUseCount - 1)
        << "the ended event's token was kept from the pool";
}

namespace {

/* A commit that leaves the area the event entered before it commits, so that the event's
 * own leave then fails (the worker no longer holds the area). */
struct AreaLeavingCommit {
    // The members are static because the driver table holds plain function pointers, which carry
    // no context of their own.
    static REDAWorker *worker;
    static REDAExclusiveArea *area;
    static SQLRETURN (*commit)(SQLHENV, SQLHDBC, SQLUSMALLINT);
    static SQLRETURN run(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT completion)
    {
        REDAWorker_leaveExclusiveArea(worker, nullptr, area);
        // The real commit's result is passed on, so the event sees a successful pass and fails
        // only when it leaves the area.
        return commit(env, dbc, completion);
    }
};
REDAWorker *AreaLeavingCommit::worker = nullptr;
REDAExclusiveArea *AreaLeavingCommit::area = nullptr;
SQLRETURN (*AreaLeavingCommit::commit)(SQLHENV, SQLHDBC, SQLUSMALLINT) = nullptr;

}  // namespace

/* A commit event whose pass went well but which cannot leave the connection's area ends for
 * good; its token goes back to the pool with the connection's release, as the token of an
 * event that could not enter the area does. */
TEST(WriterHistoryOdbcPluginTest, ACommitEventThatCannotLeaveTheAreaEndsWithItsTokenGivenBack)
{
    AllMasks masks;
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("unleft");
    Harness harness; /* no event thread: the test runs the one event itself */
    WriterHistoryOdbcConnection *c = harness.connect({{"dsn", dsn}});
    // Opened with the unchanged driver table; the commit is exchanged only afterwards, so the
    // opening is not affected.
    ASSERT_NE(c, nullptr);
    REDAFastBufferPoolInfo before;
    REDAFastBufferPool_getInfo(harness.plugin->eventTokenPool, &before);
    WriterHistoryOdbc_setToken(c->eventToken, WRITERHISTORY_ODBC_TOKEN_POSTED);
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    void *words[4] = {c, c->eventToken, harness.plugin, harness.area};
    std::memcpy(storage, words, sizeof words);

    AreaLeavingCommit::worker = harness.worker;
    AreaLeavingCommit::area = harness.area;
    AreaLeavingCommit::commit = c->driver.SQLTransact;
    // The original function is saved first, because run calls it. The exchange touches this
    // connection's own table alone.
    c->driver.SQLTransact = AreaLeavingCommit::run;
    JIXNtpTime newTime = {0, 0};
    JIXNtpTime newSnooze = {0, 0};
    const JIXNtpTime now = {1, 0};
    {
        LogCapture log;
        EXPECT_EQ(HistoryOdbcPlugin_onCommitTransactionEvent(&harness.plugin->commitListener,
                                                             &newTime, &newSnooze, &now, &now, &now,
                                                             storage, harness.worker),
                  0);
        EXPECT_TRUE(log.contains("leave EA")) << log.text();
    }
    // Put back before the release: a commit made there through run would try to leave an area that
    // is no longer held.
    c->driver.SQLTransact = AreaLeavingCommit::commit;
    // The worker must hold nothing after the event returns, which confirms that the area was left
    // by the commit and not entered again.
    EXPECT_EQ(REDAExclusiveArea_getOwner(harness.area), nullptr);

    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, c, 0, 0), 1);
    REDAFastBufferPoolInfo after;
    REDAFastBufferPool_getInfo(harness.plugin->eventTokenPool, &after);
    EXPECT_EQ(after.inUseCount, before.inUseCount - 1)
        << "the ended event's token was kept from the pool";
}

TEST(WriterHistoryOdbcPluginTest, EightThreadsOpenAndReleaseSharedAndOwnConnections)
{
    OdbcDataSources sources;
    std::string dsns[4];
    // Four data sources for eight threads: threads t and t + 4 work on the same one.
    for (int i = 0; i < 4; ++i) dsns[i] = sources.addSqlite("mt" + std::to_string(i));
    Harness harness(true);
    /* One area per DSN, shared by two threads each: shared connections of
     * one DSN and area are found again; own ones are new each time. */
    REDAExclusiveArea *areas[4];
    for (auto &a : areas) a = REDAWorkerFactory_createExclusiveArea(harness.factory, 20);
    constexpr int ROUNDS = 12;
    // Counted with atomics and checked after the join, so the threads themselves report nothing to
    // the test framework.
    std::atomic<int> failures{0};
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Areas are entered on behalf of a worker, so each thread needs one of its own.
            REDAWorker *w = REDAWorkerFactory_createWorker(harness.factory, "mt");
            const int d = t % 4;
            for (int r = 0; r < ROUNDS; ++r) {
                // Rounds alternate between shared and own connections. Threads of one DSN differ
                // by 4 and so have the same parity: in round 0, threads 1 and 5 both ask for a
                // shared one.
                const int shared = (r + t) % 2;
                // Opening and release both happen inside the area, so the two threads of a DSN
                // take turns. Threads of different DSNs run at the same time and contend for the
                // plug-in's list and pools.
                REDAWorker_enterExclusiveArea(w, nullptr, areas[d]);
                Pairs attributes = {{"dsn", dsns[d]}};
                // Rounds 0, 3, 6 and 9 also post a commit event, which mixes the event thread's
                // token handling into the load.
                if (r % 3 == 0) attributes.push_back({"checkpoint_period", "3"});
                Attributes a(attributes);
                WriterHistoryOdbcConnection *c = WriterHistoryOdbcPlugin_assertDatabaseConnection(
                    harness.plugin, a.get(), areas[d], shared);
                if (c == nullptr) {
                    ++failures;
                } else {
                    ++opened;
                    if (!WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, c, 0, 0))
                        ++failures;
                }
                REDAWorker_leaveExclusiveArea(w, nullptr, areas[d]);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads times 12 rounds is 96 openings; a thread that stopped early would show here even
    // with no failure counted.
    EXPECT_EQ(opened.load(), 8 * ROUNDS);
    EXPECT_EQ(harness.plugin->connectionList->nodeCount, 0);
    REDAFastBufferPoolInfo info;
    REDAFastBufferPool_getInfo(harness.plugin->connectionPool, &info);
    // The empty list covers shared connections only. The pool counts own ones too, so a lost
    // record of either kind is found.
    EXPECT_EQ(info.inUseCount, 0);
    harness.base->destroy(harness.base);
    harness.base = nullptr;
    // Destroyed after the plug-in, since a commit event that is still waiting keeps a pointer to
    // its connection's area.
    for (auto &a : areas) REDAWorkerFactory_destroyExclusiveArea(harness.factory, a);
}

}  // namespace

TEST(WriterHistoryOdbcPluginTest, ReleaseClosesARegularConnectionLeftInATransaction)
{
    JIX_SKIP_ON_ODBC_SERVER("reads SQLite's own transaction rule");
    /* Without checkpointing every change is committed at once; a read on
     * the regular connection (as the reader manager's sn lookup is) or a
     * change of a failed operation still opens a transaction there, and
     * the driver refuses to disconnect inside one. With checkpointing the
     * release commits, and a commit that fails leaves the transaction. */
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("opentx");
    DLDRIVEROdbc real{};
    ASSERT_EQ(DLDRIVEROdbc_load(&real, "libodbc.so"), 1);
    OdbcFake &fake = OdbcFake::instance();
    /* Runs text on dbc, leaving no cursor; the first column's value goes to
     * *value when given. */
    const auto run = [](WriterHistoryOdbcConnection *c, SQLHDBC dbc, const char *text,
                        SQLINTEGER *value = nullptr) {
        SQLHSTMT s = nullptr;
        // The steps are chained so that the first failure skips the others, while the statement is
        // closed and dropped in any case. A cursor left open would itself get in the way of the
        // release being tested.
        bool ok = SQL_SUCCEEDED(c->driver.SQLAllocStmt(dbc, &s)) &&
                  SQL_SUCCEEDED(c->driver.SQLExecDirect(s, (SQLCHAR *)text, SQL_NTS));
        if (ok && value != nullptr)
            ok = SQL_SUCCEEDED(c->driver.SQLBindCol(s, 1, SQL_C_SLONG, value, 0, nullptr)) &&
                 SQL_SUCCEEDED(c->driver.SQLFetch(s));
        c->driver.SQLFreeStmt(s, SQL_CLOSE);
        c->driver.SQLFreeStmt(s, SQL_DROP);
        return ok;
    };
    enum On { AUTOCOMMIT, REGULAR };
    struct Case {
        const char *name;
        const char *volume;    /* checkpoint_volume */
        On on;                 /* where statement runs */
        const char *statement; /* a count of t when it starts with SELECT on AUTOCOMMIT */
        bool commitFails;      /* the release's commit is refused */
    };
    // The rows build on one another, since they use the same data source. The first creates the
    // table; the next three leave a transaction open on the regular handle; the last counts the
    // rows. Its result of 0 proves that neither insert was kept: both were rolled back.
    const Case cases[] = {
        {"table", "1", AUTOCOMMIT, "CREATE TABLE t (x INT)", false},
        {"read left open", "1", REGULAR, "SELECT COUNT(*) FROM t", false},
        {"write left open", "1", REGULAR, "INSERT INTO t VALUES (1)", false},
        {"failed checkpoint commit", "10", REGULAR, "INSERT INTO t VALUES (2)", true},
        {"nothing kept", "1", AUTOCOMMIT, "SELECT COUNT(*) FROM t", false},
    };
    for (const Case &k : cases) {
        // The fake is reset for each row, which drops a scripted failure of the row before and
        // keeps calls going to the real driver.
        fake.reset(&real);
        Harness harness;
        WriterHistoryOdbcConnection *c = harness.connect(
            {{"dsn", dsn}, {"driver_ptr", fake.pointerText()}, {"checkpoint_volume", k.volume}});
        ASSERT_NE(c, nullptr) << k.name;
        SQLINTEGER rows = -1;
        // True only for the last row. The other SELECT runs on the regular handle, and there the
        // transaction it opens matters, not its value.
        const bool count = k.on == AUTOCOMMIT && std::strncmp(k.statement, "SELECT", 6) == 0;
        ASSERT_TRUE(run(c, k.on == REGULAR ? c->manualCommitConnection : c->autocommitConnection,
                        k.statement, count ? &rows : nullptr))
            << k.name;
        if (count) {
            EXPECT_EQ(rows, 0) << k.name;
        }
        // Scripted after the statement has run, so that the first commit it can meet is the one
        // made by the release.
        if (k.commitFails)
            fake.script({"SQLTransact", "commit", 0, 1, SQL_ERROR, "08S01", 0, "lost"});
        LogCapture log;
        // A refused commit is reported as 0, yet the connection is still closed completely. The
        // missing "disconnect" line shows that the open transaction was ended before the
        // disconnect was tried.
        EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(harness.plugin, c, 0, 0),
                  k.commitFails ? 0 : 1)
            << k.name;
        if (k.commitFails) {
            EXPECT_TRUE(log.contains("commit transaction - ODBC: error: 08S01")) << log.text();
            EXPECT_FALSE(log.contains("disconnect")) << log.text();
        } else {
            EXPECT_EQ(log.text(), "") << k.name;
        }
        // Checked while the harness still exists, so the handles must have been closed by the
        // release and not by the plug-in's destruction.
        EXPECT_EQ(fake.liveHandles(), 0) << k.name;
    }
    // The fake lets go of the real driver's table before that driver is unloaded; otherwise it
    // would keep pointers into a library that is gone.
    fake.reset();
    DLDRIVEROdbc_unload(&real);
}
