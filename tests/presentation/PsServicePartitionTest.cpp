/* Tests of the service's partition table: creation only with a key size,
 * key order, adding and removing references, the refusal of lists that do
 * not fit the key, copying out, moving a holder between lists, matching
 * under the two switches, and four threads moving holders at once. */
#include "presentation/PsServicePartition.h"

#include "PsServiceTestSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kKeySize = 64;

PRESPartitionQosPolicy policyOf(const char *text)
{
    PRESPartitionQosPolicy p = {0, 0, nullptr};
    if (text == nullptr) return p;
    p.buffer = const_cast<char *>(text);
    p.length = static_cast<uint32_t>(std::strlen(text));
    p.maximum = p.length + 1;
    return p;
}

class PsServicePartitionTest : public PsServiceFixture {
protected:
    void configure(PRESPsServiceProperty *p) override
    {
        p->maxPartitionCumulativeCharacters = kKeySize;
    }

    void TearDown() override
    {
        if (service != nullptr) {
            EXPECT_EQ(0, recordCount());
            EXPECT_EQ(PRESPsService_countTables(service), PRESPsService_removeTables(service, worker));
            PRESPsService_delete(service, worker);
            service = nullptr;
        }
        PsServiceFixture::TearDown();
    }

    int recordCount()
    {
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->partitionCursor[0], &c,
                                                                nullptr, worker));
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }

    /* The count of the record holding text, or -1 when none does. */
    int64_t countOf(const char *text, REDAWorker *w = nullptr)
    {
        if (w == nullptr) w = worker;
        const PRESPartitionQosPolicy p = policyOf(text);
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        if (!PRESPsQosTable_lookupPartition(service, &wr, &p, w)) return -1;
        REDACursor *c = nullptr;
        EXPECT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(service->partitionCursor[0], &c, nullptr, w));
        uint32_t count = 0;
        EXPECT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &count, sizeof count, 0, 0));
        REDACursor_finish(c);
        return count;
    }

    REDAWeakReference add(const char *text)
    {
        const PRESPartitionQosPolicy p = policyOf(text);
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        int reason = 0;
        EXPECT_TRUE(PRESPsQosTable_addPartition(service, &reason, &wr, &p, worker)) << text;
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        return wr;
    }
};

TEST(PsServicePartitionKeyTest, ShorterTextOrdersFirstThenStrcmp)
{
    struct Case {
        const char *left, *right;
        int sign;
    } cases[] = {
        {"b", "aa", -1}, {"aa", "b", 1}, {"ab", "ac", -1}, {"ac", "ab", 1},
        {"", "a", -1},   {"abc", "abc", 0}, {"", "", 0},
    };
    for (const Case &c : cases) {
        char l[kKeySize] = {}, r[kKeySize] = {};
        std::strcpy(l, c.left);
        std::strcpy(r, c.right);
        const int got = PRESPsQosTable_comparePartitionKey(l, r);
        EXPECT_EQ(c.sign, (got > 0) - (got < 0)) << c.left << " vs " << c.right;
    }
}

TEST(PsServicePartitionKeyTest, PrintsTheTextOrNull)
{
    LogCapture log;
    PRESPsQosTable_printPartitionKey("a,b*", nullptr, 0);
    PRESPsQosTable_printPartitionKey(nullptr, nullptr, 0);
    const std::vector<std::string> lines = log.debugLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("a,b*\n", lines[0]);
    EXPECT_EQ("NULL\n", lines[1]);
}

/* Without a key size the service has no partition table and no cursors. */
TEST_F(PsServiceFixture, NoPartitionTableWithoutKeySize)
{
    EXPECT_EQ(nullptr, service->partitionCursor[0]);
    EXPECT_EQ(nullptr, service->partitionCursor[1]);
    EXPECT_FALSE(REDADatabase_findTable(database, nullptr, PRES_PS_SERVICE_TABLE_NAME_PARTITION, worker));
    const PRESPartitionQosPolicy p = policyOf("a");
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    int reason = 0;
    LogCapture log;
    EXPECT_FALSE(PRESPsQosTable_addPartition(service, &reason, &wr, &p, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_FALSE(PRESPsQosTable_lookupPartition(service, &wr, &p, worker));
}

TEST_F(PsServicePartitionTest, TableAndBothCursorsExist)
{
    EXPECT_TRUE(REDADatabase_findTable(database, nullptr, PRES_PS_SERVICE_TABLE_NAME_PARTITION, worker));
    EXPECT_NE(nullptr, service->partitionCursor[0]);
    EXPECT_NE(nullptr, service->partitionCursor[1]);
    EXPECT_EQ(kKeySize, service->maxPartitionCumulativeCharacters);
    EXPECT_EQ(0, recordCount());
}

TEST_F(PsServicePartitionTest, AddCountsHoldersAndRemoveDropsTheRecordAtZero)
{
    const REDAWeakReference first = add("a,b");
    const REDAWeakReference second = add("a,b");
    EXPECT_EQ(first.index, second.index);
    EXPECT_EQ(2, countOf("a,b"));
    EXPECT_TRUE(PRESPsQosTable_incrementPartitionReferenceCount(service, &first, worker));
    EXPECT_EQ(3, countOf("a,b"));
    const REDAWeakReference other = add("b,a");
    EXPECT_EQ(1, countOf("b,a"));
    EXPECT_EQ(2, recordCount());

    for (int expected = 2; expected >= 0; --expected) {
        EXPECT_TRUE(PRESPsQosTable_removePartition(service, &first, worker));
        EXPECT_EQ(expected == 0 ? -1 : expected, countOf("a,b"));
    }
    LogCapture log;
    EXPECT_FALSE(PRESPsQosTable_removePartition(service, &first, worker));
    EXPECT_FALSE(PRESPsQosTable_incrementPartitionReferenceCount(service, &first, worker));
    EXPECT_TRUE(log.contains("pres partition")) << log.text();
    EXPECT_TRUE(PRESPsQosTable_removePartition(service, &other, worker));
}

/* A list of key-size characters (or more) has no room for its terminator
 * in the key and is refused; one character less is kept. */
TEST_F(PsServicePartitionTest, ListWithoutRoomForItsTerminatorIsRefused)
{
    const std::string fits(kKeySize - 1, 'x');
    const std::string exact(kKeySize, 'x');
    const std::string longer(kKeySize + 5, 'x');
    LogCapture log;
    for (const std::string *text : {&exact, &longer}) {
        const PRESPartitionQosPolicy p = policyOf(text->c_str());
        int reason = 0;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_FALSE(PRESPsQosTable_addPartition(service, &reason, &wr, &p, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_FALSE(PRESPsQosTable_lookupPartition(service, &wr, &p, worker));
        EXPECT_EQ(0, recordCount());
    }
    const REDAWeakReference wr = add(fits.c_str());
    EXPECT_EQ(1, countOf(fits.c_str()));
    EXPECT_TRUE(PRESPsQosTable_removePartition(service, &wr, worker));
}

/* A caller's buffer larger than the key (as an inline-QoS buffer is) is
 * never the key: what lies after the list in it does not make a second
 * record, and the stored list reads back exactly. */
TEST_F(PsServicePartitionTest, LargeCallerBufferIsCopiedIntoAZeroFilledKey)
{
    char big1[256], big2[256];
    std::memset(big1, 'G', sizeof big1);
    std::memset(big2, 'H', sizeof big2);
    std::memcpy(big1, "red,green", 9);
    std::memcpy(big2, "red,green", 9);
    PRESPartitionQosPolicy p1 = {sizeof big1, 9, big1};
    PRESPartitionQosPolicy p2 = {sizeof big2, 9, big2};
    REDAWeakReference w1 = REDA_WEAK_REFERENCE_INVALID, w2 = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESPsQosTable_addPartition(service, nullptr, &w1, &p1, worker));
    ASSERT_TRUE(PRESPsQosTable_addPartition(service, nullptr, &w2, &p2, worker));
    EXPECT_EQ(1, recordCount());
    EXPECT_EQ(2, countOf("red,green"));

    char out[256];
    std::memset(out, 'Z', sizeof out);
    PRESPartitionQosPolicy copy = {sizeof out, 0, out};
    ASSERT_TRUE(PRESPsQosTable_copyPartitionString(service, &copy, &w1, worker));
    EXPECT_EQ(9u, copy.length);
    EXPECT_STREQ("red,green", out);
    EXPECT_TRUE(PRESPsQosTable_removePartition(service, &w1, worker));
    EXPECT_TRUE(PRESPsQosTable_removePartition(service, &w2, worker));
}

/* Copying out needs length + 1 below the maximum; a failure leaves the
 * policy as it was. Without a record the property gets length 0. */
TEST_F(PsServicePartitionTest, CopyOutNeedsRoomBeyondTheTerminator)
{
    const REDAWeakReference wr = add("abc");
    struct Case {
        uint32_t maximum;
        bool copied;
    } cases[] = {{3, false}, {4, false}, {5, true}, {64, true}};
    for (const Case &c : cases) {
        char out[64];
        std::memset(out, 'Z', sizeof out);
        PRESPartitionQosPolicy p = {c.maximum, 77, out};
        LogCapture log;
        EXPECT_EQ(c.copied ? 1 : 0, PRESPsQosTable_copyPartitionString(service, &p, &wr, worker))
            << c.maximum;
        if (c.copied) {
            EXPECT_EQ(3u, p.length);
            EXPECT_STREQ("abc", out);
        } else {
            EXPECT_EQ(77u, p.length);
            EXPECT_EQ('Z', out[0]);
            EXPECT_TRUE(log.contains("partition sequence not large enough to be copied"));
        }
        EXPECT_EQ(c.copied ? 1 : 0, PRESPsService_copyPartitionToProperty(service, &p, &wr, worker));
    }
    char out[8] = "zzz";
    PRESPartitionQosPolicy p = {sizeof out, 5, out};
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_TRUE(PRESPsService_copyPartitionToProperty(service, &p, &none, worker));
    EXPECT_EQ(0u, p.length);
    EXPECT_TRUE(PRESPsQosTable_removePartition(service, &wr, worker));
}

/* Moving a holder between lists, step by step, with a second holder
 * sharing the lists so that counts show each reference taken or dropped. */
TEST_F(PsServicePartitionTest, HolderMovesBetweenLists)
{
    const REDAWeakReference other = add("a");
    REDAWeakReference holder = REDA_WEAK_REFERENCE_INVALID;
    struct Step {
        const char *list; /* NULL: no partition given */
        int result;
        int64_t countA, countB; /* -1: no record */
        bool absent;            /* the holder has no record afterwards */
    } steps[] = {
        {"", 1, 1, -1, true},    /* no record, empty list: stays without */
        {nullptr, 1, 1, -1, true},
        {"a", 1, 2, -1, false},  /* no record: added */
        {"a", 1, 2, -1, false},  /* the same list: nothing changes */
        {"b", 1, 1, 1, false},   /* added, then the old one removed */
        {"", 1, 1, -1, true},    /* empty: removed */
        {"b", 1, 1, 1, false},
    };
    for (const Step &s : steps) {
        const PRESPartitionQosPolicy p = policyOf(s.list);
        EXPECT_EQ(s.result, PRESPsService_copyPartitionFromProperty(service, &holder, &p, worker))
            << (s.list ? s.list : "NULL");
        EXPECT_EQ(s.countA, countOf("a"));
        EXPECT_EQ(s.countB, countOf("b"));
        EXPECT_EQ(s.absent, PRESPsService_isPartitionReferenceAbsent(&holder));
    }
    /* Too long for the key: refused, the holder keeps its list. */
    const std::string exact(kKeySize, 'q');
    const PRESPartitionQosPolicy tooLong = policyOf(exact.c_str());
    const REDAWeakReference before = holder;
    EXPECT_EQ(0, PRESPsService_copyPartitionFromProperty(service, &holder, &tooLong, worker));
    EXPECT_EQ(before.index, holder.index);
    EXPECT_EQ(1, countOf("b"));

    const PRESPartitionQosPolicy empty = policyOf("");
    EXPECT_TRUE(PRESPsService_copyPartitionFromProperty(service, &holder, &empty, worker));
    EXPECT_TRUE(PRESPsQosTable_removePartition(service, &other, worker));
}

/* Matching of two sides (NULL: no record) under the four settings of
 * all-partitions-match-default (D) and no-pattern-default (P). */
TEST_F(PsServicePartitionTest, MatchingUnderBothSwitches)
{
    struct Case {
        const char *a, *b;
        int plain, withD, withP, withDP; /* expected: neither, D, P, D and P */
    } cases
        [] =
            {
                {"x", "x", 1, 1, 1, 1},
                {"x", "y", 0, 0, 0, 0},
                {"x,y", "z,y", 1, 1, 1, 1},
                {"X", "x", 0, 0, 0, 0},    /* case-sensitive */
                {"x*", "xyz", 1, 1, 1, 1}, /* pattern against a name */
                {"xyz", "x?z", 1, 1, 1, 1},
                {"x*", "x*", 1, 1, 0, 0}, /* two patterns: only as the default */
                {"a*", "b*", 1, 1, 0, 0},
                {"a*", "", 1, 1, 0, 1}, /* patterns only hold the default */
                {"", "a*", 1, 1, 0, 1},
                {"a*", "b", 0, 1, 0, 0}, /* B in no default: D lets patterns A match */
                {"b", "a*", 0, 1, 0, 0},
                {"a*", nullptr, 1, 1, 0, 1}, /* no record: the default partition */
                {nullptr, nullptr, 1, 1, 1, 1},
                {nullptr, "x", 0, 1, 0, 1}, /* D: a side without a record matches all */
                {"", "x", 0, 1, 0, 1},      /* D: the default matches every list */
                {"x,", "y", 0, 1, 0, 1},    /* the empty name last, as first below */
                {",x", "y", 0, 1, 0, 1},    /* the empty name with D matches every list */
                {",x", "", 1, 1, 1, 1},     /* the empty name in both lists */
                {"", "", 1, 1, 1, 1},
            };
    for (const Case &c : cases) {
        REDAWeakReference a = REDA_WEAK_REFERENCE_INVALID, b = REDA_WEAK_REFERENCE_INVALID;
        if (c.a != nullptr) a = add(c.a);
        if (c.b != nullptr) b = add(c.b);
        const int expected[4] = {c.plain, c.withD, c.withP, c.withDP};
        for (int settings = 0; settings < 4; ++settings) {
            service->allPartitionsMatchDefault = settings & 1;
            service->noPatternDefault = (settings >> 1) & 1;
            EXPECT_EQ(expected[settings],
                      PRESPsQosTable_hasMatchingStringElement(service, &a, &b, ',', worker))
                << "A " << (c.a ? c.a : "NULL") << " B " << (c.b ? c.b : "NULL") << " D "
                << (settings & 1) << " P " << (settings >> 1);
        }
        if (c.a != nullptr) {
            EXPECT_TRUE(PRESPsQosTable_removePartition(service, &a, worker));
        }
        if (c.b != nullptr) {
            EXPECT_TRUE(PRESPsQosTable_removePartition(service, &b, worker));
        }
    }
}

/* The empty name (the default partition) among a list's names: its place
 * in the list does not matter. Each row is the same names with the empty
 * one last ("x,", as names {"x", ""} are joined) and first (",x"), matched
 * against B (NULL: no record) under the four settings, as in the table
 * above. */
TEST_F(PsServicePartitionTest, TheEmptyNameCountsWhereverItStandsInTheList)
{
    struct Case {
        const char *last, *first, *b;
        int plain, withD, withP, withDP;
    } cases[] = {
        {"x,", ",x", nullptr, 1, 1, 1, 1}, /* the default partition */
        {"x,", ",x", "", 1, 1, 1, 1},
        {"x,", ",x", "y", 0, 1, 0, 1}, /* D: the empty name matches all */
        {"x,", ",x", "x", 1, 1, 1, 1},
        {"x,y,", ",x,y", nullptr, 1, 1, 1, 1},
        {"x*,", ",x*", nullptr, 1, 1, 1, 1}, /* not patterns only: P changes nothing */
        {"x*,", ",x*", "y", 0, 1, 0, 1},
        {"x*,", ",x*", "a*", 1, 1, 0, 1},
        {"x*,", ",x*", "xy", 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        for (const char *a : {c.last, c.first}) {
            const REDAWeakReference wa = add(a);
            REDAWeakReference wb = REDA_WEAK_REFERENCE_INVALID;
            if (c.b != nullptr) wb = add(c.b);
            const int expected[4] = {c.plain, c.withD, c.withP, c.withDP};
            for (int settings = 0; settings < 4; ++settings) {
                service->allPartitionsMatchDefault = settings & 1;
                service->noPatternDefault = (settings >> 1) & 1;
                EXPECT_EQ(expected[settings],
                          PRESPsQosTable_hasMatchingStringElement(service, &wa, &wb, ',', worker))
                    << "A " << a << " B " << (c.b ? c.b : "NULL") << " D " << (settings & 1)
                    << " P " << (settings >> 1);
                EXPECT_EQ(expected[settings],
                          PRESPsQosTable_hasMatchingStringElement(service, &wb, &wa, ',', worker))
                    << "B " << (c.b ? c.b : "NULL") << " A " << a << " D " << (settings & 1)
                    << " P " << (settings >> 1);
            }
            EXPECT_TRUE(PRESPsQosTable_removePartition(service, &wa, worker));
            if (c.b != nullptr) {
                EXPECT_TRUE(PRESPsQosTable_removePartition(service, &wb, worker));
            }
        }
    }
}

/* A single quote is a character of a partition name like any other, at
 * the start of a list and at the end of a name too: "x'" is not "x". */
TEST_F(PsServicePartitionTest, QuotesArePartOfTheNames)
{
    struct Case {
        const char *a, *b;
        int match;
    } cases[] = {
        {"x'", "x", 0},      {"'x", "x", 0},        {"x'", "x'", 1},  {"'x", "'x", 1},
        {"a,b'", "b", 0},    {"a,b'", "c,b'", 1},   {"'", "'", 1},    {"''", "'", 0},
        {"'a','b'", "a", 0}, {"'a','b'", "'b'", 1}, {"x*'", "xy", 0}, {"x*'", "xy'", 1},
        {"'x*", "xy", 0},    {"'x*", "'xy", 1},     {"x',", "x'", 1}, {"q", "'q'", 0},
    };
    for (const Case &c : cases) {
        const REDAWeakReference a = add(c.a);
        const REDAWeakReference b = add(c.b);
        for (int noPattern = 0; noPattern < 2; ++noPattern) {
            service->allPartitionsMatchDefault = 0;
            service->noPatternDefault = noPattern;
            EXPECT_EQ(c.match,
                      PRESPsQosTable_hasMatchingStringElement(service, &a, &b, ',', worker))
                << "A " << c.a << " B " << c.b << " P " << noPattern;
            EXPECT_EQ(c.match,
                      PRESPsQosTable_hasMatchingStringElement(service, &b, &a, ',', worker))
                << "B " << c.b << " A " << c.a << " P " << noPattern;
        }
        EXPECT_TRUE(PRESPsQosTable_removePartition(service, &a, worker));
        EXPECT_TRUE(PRESPsQosTable_removePartition(service, &b, worker));
    }
    /* The longest list, all names of one quote (each one doubled). */
    std::string quotes = "'";
    while (quotes.size() + 2 < static_cast<size_t>(kKeySize)) quotes += ",'";
    const REDAWeakReference a = add(quotes.c_str());
    const REDAWeakReference b = add("'");
    const REDAWeakReference c = add("''");
    EXPECT_EQ(1, PRESPsQosTable_hasMatchingStringElement(service, &a, &b, ',', worker));
    EXPECT_EQ(0, PRESPsQosTable_hasMatchingStringElement(service, &a, &c, ',', worker));
    for (const REDAWeakReference *r : {&a, &b, &c}) {
        EXPECT_TRUE(PRESPsQosTable_removePartition(service, r, worker));
    }
}

/* Every allocation of a service with a partition table failing in turn:
 * NULL, a logged line, and no table left behind (leaks: LeakSanitizer). */
TEST_F(PsServicePartitionTest, CreationFailuresLeaveNoTable)
{
    EXPECT_EQ(PRESPsService_countTables(service), PRESPsService_removeTables(service, worker));
    PRESPsService_delete(service, worker);
    service = nullptr;
    const int allocations = jixtest::sweepAllocationFailures(
        "PRESPsService_new with partitions",
        [&]() -> PRESPsService * {
            PRESPsService *made = PRESPsService_new(&property, worker);
            if (made == nullptr) {
                int empty = 0;
                EXPECT_TRUE(REDADatabase_cleanup(database, &empty, worker));
                EXPECT_FALSE(REDADatabase_findTable(database, nullptr,
                                                    PRES_PS_SERVICE_TABLE_NAME_PARTITION, worker));
                EXPECT_FALSE(REDADatabase_findTable(database, nullptr,
                                                    PRES_PS_SERVICE_TABLE_NAME_WRITER, worker));
            }
            return made;
        },
        [&](PRESPsService *made) {
            EXPECT_NE(nullptr, made->partitionCursor[1]);
            EXPECT_EQ(PRESPsService_countTables(made), PRESPsService_removeTables(made, worker));
            PRESPsService_delete(made, worker);
        },
        jixtest::FailureLog::Required);
    EXPECT_GT(allocations, 0);
}

/* A reference whose record is gone: logged, no match. */
TEST_F(PsServicePartitionTest, StaleReferenceDoesNotMatch)
{
    const REDAWeakReference stale = add("x");
    const REDAWeakReference live = add("x*");
    EXPECT_TRUE(PRESPsQosTable_removePartition(service, &stale, worker));
    LogCapture log;
    EXPECT_EQ(0, PRESPsQosTable_hasMatchingStringElement(service, &live, &stale, ',', worker));
    EXPECT_TRUE(log.contains("pres partition")) << log.text();
    EXPECT_TRUE(PRESPsQosTable_removePartition(service, &live, worker));
}

/* Every allocation of moving a holder between lists failing in turn, on a
 * worker that has not used the table yet (its cursor is made then) and
 * with the table's first records taken ("a" and "b", so a new list grows
 * it): a run is complete (a lookup that fails takes the path of a list
 * not held), or fails logged and leaves the holder's reference, every
 * count and the records as they were, and the same move on that worker
 * then succeeds; the worker's areas are left as they were. */
TEST_F(PsServicePartitionTest, AFailedMoveLeavesTheHolderAndEveryCountAsTheyWere)
{
    struct Case {
        const char *what;
        const char *from; /* NULL: the holder has no list */
        const char *to;   /* NULL: no list */
    } cases[] = {
        {"no list to a new one", nullptr, "c"},
        {"to a new list", "a", "c"},
        {"to a held list", "a", "b"},
        {"to no list", "b", nullptr},
    };
    const REDAWeakReference a = add("a");
    const REDAWeakReference b = add("b");
    for (const Case &c : cases) {
        const PRESPartitionQosPolicy to = policyOf(c.to);
        for (jixtest::AllocationFailureSweep sweep(c.what, 1000); sweep.next();) {
            REDAWeakReference holder = REDA_WEAK_REFERENCE_INVALID;
            if (c.from != nullptr) holder = add(c.from);
            const int64_t before[3] = {countOf("a"), countOf("b"), countOf("c")};
            const int records = recordCount();
            REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "swept");
            ASSERT_NE(nullptr, fresh);
            REDAWeakReference wr = holder;
            int moved = 0;
            bool complete = false;
            {
                LogCapture log;
                jixtest::AreaEntries held(fresh);
                sweep.arm();
                moved = PRESPsService_copyPartitionFromProperty(service, &wr, &to, fresh);
                complete = sweep.disarm();
                EXPECT_TRUE(held.unchanged()) << c.what << " step " << sweep.step();
                EXPECT_TRUE(moved == 1 || !complete) << c.what << " step " << sweep.step();
                if (moved == 0) {
                    EXPECT_FALSE(log.lines().empty()) << c.what << " step " << sweep.step();
                    EXPECT_EQ(0, REDAWeakReference_compare(&holder, &wr))
                        << c.what << " step " << sweep.step();
                    const int64_t after[3] = {countOf("a"), countOf("b"), countOf("c")};
                    for (int i = 0; i < 3; ++i) {
                        EXPECT_EQ(before[i], after[i])
                            << c.what << " step " << sweep.step() << " list " << i;
                    }
                    EXPECT_EQ(records, recordCount()) << c.what << " step " << sweep.step();
                    moved = PRESPsService_copyPartitionFromProperty(service, &wr, &to, fresh);
                }
            }
            EXPECT_EQ(1, moved) << c.what << " step " << sweep.step();
            EXPECT_EQ(c.to == nullptr, PRESPsService_isPartitionReferenceAbsent(&wr)) << c.what;
            const char *const names[3] = {"a", "b", "c"};
            for (int i = 0; i < 3; ++i) {
                int64_t expected = before[i];
                if (c.to != nullptr && std::strcmp(names[i], c.to) == 0) {
                    expected = expected < 0 ? 1 : expected + 1;
                }
                if (c.from != nullptr && std::strcmp(names[i], c.from) == 0) --expected;
                EXPECT_EQ(expected, countOf(names[i])) << c.what << " list " << names[i];
            }
            if (!PRESPsService_isPartitionReferenceAbsent(&wr)) {
                EXPECT_TRUE(PRESPsQosTable_removePartition(service, &wr, worker)) << c.what;
            }
            REDAWorkerFactory_destroyWorker(factory, fresh);
        }
    }
    EXPECT_TRUE(PRESPsQosTable_removePartition(service, &a, worker));
    EXPECT_TRUE(PRESPsQosTable_removePartition(service, &b, worker));
}

/* Four threads, each with its own holders, move them between lists that
 * the threads share; the counts then equal the holders per list, and
 * emptying every holder empties the table. */
TEST_F(PsServicePartitionTest, FourThreadsMovingHoldersKeepEveryCount)
{
    const char *const lists[] = {"", "a", "b", "a,b", "c*", "b,a", "d"};
    constexpr int kLists = sizeof lists / sizeof lists[0];
    constexpr int kThreads = 4, kHolders = 8, kSteps = 600;
    struct Holder {
        REDAWeakReference wr;
        int list;
    };
    std::vector<std::vector<Holder>> holders(kThreads);
    std::vector<REDAWorker *> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(REDAWorkerFactory_createWorker(factory, "partition"));
        holders[t].assign(kHolders, {REDA_WEAK_REFERENCE_INVALID, 0});
    }
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1234u + static_cast<unsigned>(t));
            for (int step = 0; step < kSteps; ++step) {
                Holder &h = holders[t][random() % kHolders];
                const int next = static_cast<int>(random() % kLists);
                const PRESPartitionQosPolicy p = policyOf(lists[next]);
                if (PRESPsService_copyPartitionFromProperty(service, &h.wr, &p, workers[t])) {
                    h.list = next;
                } else {
                    ++failures[t];
                }
                if (step % 7 == 0) {
                    REDAWeakReference other = holders[t][random() % kHolders].wr;
                    PRESPsQosTable_hasMatchingStringElement(service, &h.wr, &other, ',',
                                                            workers[t]);
                }
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << t;

    std::map<int, int64_t> model;
    for (const auto &own : holders) {
        for (const Holder &h : own) {
            if (h.list != 0) ++model[h.list];
        }
    }
    for (int i = 1; i < kLists; ++i) {
        EXPECT_EQ(model.count(i) ? model[i] : -1, countOf(lists[i])) << lists[i];
    }
    EXPECT_EQ(-1, countOf(""));
    EXPECT_EQ(static_cast<int>(model.size()), recordCount());

    /* Empty every holder from its own thread again. */
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const PRESPartitionQosPolicy empty = policyOf("");
            for (Holder &h : holders[t]) {
                if (!PRESPsService_copyPartitionFromProperty(service, &h.wr, &empty, workers[t]))
                    ++failures[t];
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << t;
    EXPECT_EQ(0, recordCount());
    for (REDAWorker *w : workers) REDAWorkerFactory_destroyWorker(factory, w);
}

}  // namespace
