/* The best-effort writer service's table, records, writers, remote readers
 * and groups, filter state and statistics, over a passive facade whose
 * transport captures what is sent. */
#include "BeWriterServiceTestSupport.h"
#include "reliability/WeakReferencePadding.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/UpperReferenceBlocks.h"

#include <gtest/gtest.h>

using namespace betest;

namespace {

// Object id given to the writer in most of these tests. Tests that need further ids count up from
// it or pick values well apart, such as 0x200, because a second createWriter with an id still in
// use fails.
constexpr uint32_t kOid = 0x102;

// Gives the suite its own name over the shared fixture. Derived suites below replace
// databaseProperty in their constructors and keep the rest.
class BeWriterServiceTest : public BeWriterFixture {};

// Checks the function table and the limits of a fresh service, then that creation refuses a null
// in each required argument. The third argument is null even in the fixture-like calls, so it is
// not among the cases.
TEST_F(BeWriterServiceTest, TableSlotsAndCreationPreconditions)
{
    const COMMENDWriterService &t = service->table;
    // This slot is expected to be empty, so it is checked on its own and left out of the array of
    // filled slots below.
    EXPECT_EQ(nullptr, t.stateChanged);
    // The slots have different function types; casting them to one pointer type lets a single loop
    // check them.
    const void *filled[] = {
        reinterpret_cast<const void *>(t.createWriter),
        reinterpret_cast<const void *>(t.setWriterProperty),
        reinterpret_cast<const void *>(t.destroyWriter),
        reinterpret_cast<const void *>(t.assertRemoteReader),
        reinterpret_cast<const void *>(t.removeRemoteReader),
        reinterpret_cast<const void *>(t.invalidateRemoteReaderFilter),
        reinterpret_cast<const void *>(t.write),
        reinterpret_cast<const void *>(t.assertLiveliness),
        reinterpret_cast<const void *>(t.shutdown),
        reinterpret_cast<const void *>(t.deleteService),
        reinterpret_cast<const void *>(t.getMatchedDestinations),
        reinterpret_cast<const void *>(t.getLocalWriterStatistics),
        reinterpret_cast<const void *>(t.getMatchedSubscriptionStatistics),
        reinterpret_cast<const void *>(t.getMatchedSubscriptionStatisticsByLocator),
        reinterpret_cast<const void *>(t.setLocalWriterStatistics),
        reinterpret_cast<const void *>(t.setMatchedSubscriptionStatistics),
        reinterpret_cast<const void *>(t.setMatchedSubscriptionStatisticsByLocator)};
    for (const void *slot : filled) EXPECT_NE(nullptr, slot);
    // The limit of 16 destinations is the one CombinedListIsHeldToSixteen runs into with a list of
    // 20 locators.
    EXPECT_EQ(16, service->maxDestinations);
    EXPECT_EQ(64, service->maxReaders);
    for (const char *name :
         {"bew writer", "bew remote reader", "bew group", "bew writer reader group"}) {
        EXPECT_TRUE(REDADatabase_findTable(database, nullptr, name, worker)) << name;
    }

    // Each flag turns one argument of the creation into null.
    struct Case {
        const char *name;
        bool noDatabase, noFacade, noArea, noWorker;
    };
    const Case cases[] = {{"database", true, false, false, false},
                          {"facade", false, true, false, false},
                          {"area", false, false, true, false},
                          {"worker", false, false, false, true}};
    // One argument is null per case and the others are valid, so a case that fails to be refused
    // points straight at the check that did not work.
    for (const Case &c : cases) {
        // A new capture per case keeps the message of an earlier case from satisfying the check of
        // a later one.
        LogCapture log;
        EXPECT_EQ(nullptr, COMMENDBeWriterService_new(c.noDatabase ? nullptr : database,
                                                      c.noFacade ? nullptr : &facade->head, nullptr,
                                                      c.noArea ? nullptr : tableArea,
                                                      c.noWorker ? nullptr : worker))
            << c.name;
        EXPECT_TRUE(log.contains("!precondition")) << c.name;
    }
    // Deleting a null service has to be accepted. There is no result to look at; the test passes
    // by returning from the call.
    COMMENDBeWriterService_delete(nullptr, worker);
}

/* Every allocation of the creation can fail: the result is NULL, nothing
 * leaks (ASan) and the tables made so far stay for shutdown to remove. */
TEST_F(BeWriterServiceTest, CreationFailureSweep)
{
    /* The fixture's service goes first: the worker factory's per-worker
     * slots hold one service's cursors and arrays at a time here. */
    COMMENDBeWriterService_shutdown(&service->table, worker);
    COMMENDBeWriterService_delete(&service->table, worker);
    // The object is gone, so the fixture's pointer is cleared and the sweep below uses its own
    // local pointer instead.
    service = nullptr;
    // Cleanup runs after the shutdown and again at the end of each step, so every creation starts
    // from a database that has finished with the service before it.
    REDADatabase_cleanup(database, nullptr, worker);
    LogCapture quiet;
    // Each step lets a creation run into a failing allocation, and the loop ends when the sweep
    // has no further step.
    for (jixtest::AllocationFailureSweep sweep("service creation"); sweep.next();) {
        // The sweep is armed around the creation alone. The shutdown, delete and cleanup further
        // down run with allocation working normally, so they cannot be what fails.
        sweep.arm();
        COMMENDBeWriterService *other =
            COMMENDBeWriterService_new(database, &facade->head, nullptr, tableArea, worker);
        const bool complete = sweep.disarm();
        // The comparison works both ways: a service returned although an allocation failed is an
        // error, and so is a null result when none failed. The step number tells which allocation
        // was involved.
        EXPECT_EQ(complete, other != nullptr) << sweep.step();
        // A failed creation returns nothing to shut down or delete; whatever it left in the
        // database has to be bearable for the next step, which creates the same tables again.
        if (other != nullptr) {
            COMMENDBeWriterService_shutdown(&other->table, worker);
            COMMENDBeWriterService_delete(&other->table, worker);
        }
        REDADatabase_cleanup(database, nullptr, worker);
    }
}

// Covers three things about createWriter in turn: a duplicate object id is refused, a null
// property gives the default values, and the fragment size is worked out from the message size,
// the overhead and the writer's cap.
TEST_F(BeWriterServiceTest, WriterDefaultsFragmentSizeAndDuplicates)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    {
        // The capture sits in its own block so that it ends before the next writer is created.
        LogCapture log;
        REDAWeakReference again = REDA_WEAK_REFERENCE_INVALID;
        // The id kOid is in use by the writer above, so this has to fail as a broken precondition
        // and not replace or share the existing record.
        EXPECT_FALSE(service->table.createWriter(
            &service->table, &again, kOid, &listeners.sample, nullptr, &listeners.status, nullptr,
            &p, nullptr, nullptr, nullptr, nullptr, nullptr, tableArea, worker));
        EXPECT_TRUE(log.contains("!precondition"));
    }
    /* No property: INFINITE liveliness, lazy GAPs, no fragmentation, 512. */
    const REDAWeakReference plain = createWriter(kOid + 1, nullptr);
    REDACursor *c = nullptr;
    // The cursor is started, placed on the record by its weak reference and finished again. The
    // same variable c is reused for the fragment cases, so every start needs its finish.
    ASSERT_TRUE(
        REDACursorPerWorker_assertAndStartCursorFnc(service->writerCursor[2], &c, nullptr, worker));
    ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &plain));
    const COMMENDLocalWriterRO *ro =
        static_cast<const COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(c));
    EXPECT_EQ(1, ro->sendFilteredGaps);
    EXPECT_EQ(0, ro->fragmentationOn);
    EXPECT_EQ(0, ro->fragmentSize);
    EXPECT_EQ(512, ro->rtpsOverhead);
    // The read-write area is copied into a local structure, whereas the read-only area above is
    // read through the pointer the cursor returned.
    COMMENDBeWriterServiceWriterRW rw;
    ASSERT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0));
    EXPECT_EQ(0x7FFFFFFF, rw.livelinessPeriod.sec);
    // A negative high word marks that there is no first available sample, as nothing has been
    // written.
    EXPECT_EQ(-1, rw.status.first_available_sample_sequence_number.high);
    // ro was obtained through this cursor, so it is not read after the finish, and the record
    // itself goes with the destroyWriter that follows.
    REDACursor_finish(c);
    EXPECT_TRUE(service->table.destroyWriter(&service->table, kOid + 1, worker));
    (void)wr;

    /* Fragment size from the transports' message size (65507 here). */
    struct Case {
        const char *name;
        int32_t overhead;
        bool asynchronous;
        int32_t maxFragment;
        int32_t expected;
    };
    // The size is the message size less the overhead: 65507 - 512 = 64995. With a cap of 64 an
    // asynchronous writer gets the smaller value, 64, while a synchronous one keeps 64995. An
    // overhead of 70000 would make the difference negative, and the result is 0 instead.
    const Case cases[] = {{"above overhead", 512, false, -1, 65507 - 512},
                          {"capped by an asynchronous writer", 512, true, 64, 64},
                          {"cap ignored when synchronous", 512, false, 64, 65507 - 512},
                          {"overhead eats it", 70000, false, -1, 0}};
    // These ids start away from kOid, whose writer still exists while the cases run.
    uint32_t oid = 0x200;
    for (const Case &k : cases) {
        COMMENDBeWriterServiceWriterProperty q = writerProperty();
        q.fragmentationAllowed = 1;
        q.rtpsOverhead = k.overhead;
        q.maxFragmentSize = k.maxFragment;
        q.maxOutstandingJobs = -1;
        JIXEventJobDispatcherTokenBucket *bucket = nullptr;
        // Only the asynchronous case makes a token bucket. Setting it as the flow controller is
        // what separates the second case from the third, which has the same overhead and the same
        // cap.
        if (k.asynchronous) {
            JIXEventJobDispatcherTokenBucketProperty bp = {1, -1, -1, -1, -1, {1, 0}};
            unsigned char key[64] = {1};
            bucket = JIXEventJobDispatcher_assertTokenBucket(
                facade->head.jobDispatcher, nullptr, nullptr, nullptr, nullptr, key, &bp, worker);
            ASSERT_NE(nullptr, bucket);
            q.flowController = bucket;
        }
        // The capture starts after the bucket is made, so what it holds comes from the writer's
        // creation and the lookup.
        LogCapture log;
        const REDAWeakReference w = createWriter(oid, &q);
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerCursor[2], &c,
                                                                nullptr, worker));
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &w)) << k.name;
        EXPECT_EQ(k.expected,
                  static_cast<const COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(c))
                      ->fragmentSize)
            << k.name;
        REDACursor_finish(c);
        // The message has to appear exactly when the size came out as 0; a message for a usable
        // size fails the test as much as a missing one.
        EXPECT_EQ(k.expected == 0, log.contains("fragment size not large enough")) << k.name;
        // The writer goes before the bucket, since its property named the bucket as flow
        // controller.
        EXPECT_TRUE(service->table.destroyWriter(&service->table, oid, worker));
        if (bucket != nullptr) {
            JIXEventJobDispatcher_removeTokenBucket(facade->head.jobDispatcher, bucket, worker);
        }
        ++oid;
    }
    LogCapture log;
    EXPECT_FALSE(service->table.destroyWriter(&service->table, 0x999, worker));
    // The message gives the key in decimal: 0x999 is 9 * 256 + 9 * 16 + 9 = 2457.
    EXPECT_TRUE(log.contains("!goto key 2457"));
}

/* A createWriter that fails after its own group was made removes it and
 * frees what it copied, so the same object id can be created later. */
TEST_F(BeWriterServiceTest, FailedCreationLeavesNothingBehind)
{
    const COMMENDBeWriterServiceWriterProperty p = writerProperty();
    LogCapture quiet;
    // The sweep is given one object id for all its attempts. A group or writer record left by a
    // failed attempt would therefore get in the way of a later one, as a duplicate id is refused.
    sweepWriterCreation("writer creation", kOid, p);
}

/* A database whose weak references run out, for the records a creation
 * inserts. */
class BeWriterServiceLimitedReferencesTest : public BeWriterServiceTest {
protected:
    // GoogleTest constructs the fixture object before it calls SetUp, so the property is already
    // in place when set-up code runs.
    BeWriterServiceLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }

    /* Whether the writer table has a record of oid. */
    bool writerExists(uint32_t oid)
    {
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerCursor[2], &c,
                                                                nullptr, worker));
        // Without a cursor the answer is true, so that a caller expecting no record fails as well;
        // the expectation above has already reported the cause.
        if (c == nullptr) return true;
        const bool found = REDACursor_gotoKeyEqual(c, nullptr, &oid) != 0;
        // The result is kept in a local so that the cursor is finished on the found and the
        // not-found path alike.
        REDACursor_finish(c);
        return found;
    }
};

/* A creation whose records cannot all get their weak reference (the
 * database ran out of them) leaves no record behind: no own group, no
 * writer, and the same object id is created again once references are
 * there. Each row leaves the references for the records before its one. */
TEST_F(BeWriterServiceLimitedReferencesTest, ACreationOutOfReferencesLeavesNoRecord)
{
    struct Row {
        const char *record; /* the one that gets no reference */
        int32_t left;
    };
    // The own group's record comes first and the writer's second. With 0 references left the group
    // cannot be made; with 1 the group is made, the writer fails, and the group has to be taken
    // back. The second row is thus the one that tests the undoing.
    const Row rows[] = {{"bew group", 0}, {"bew writer", 1}};
    const COMMENDBeWriterServiceWriterProperty p = writerProperty();
    for (const Row &row : rows) {
        {
            // The padding takes up weak references of the database until the number asked for in
            // leave remains.
            WeakReferencePadding padding(database, worker);
            padding.leave(row.left);
            LogCapture log;
            REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
            EXPECT_FALSE(service->table.createWriter(
                &service->table, &wr, kOid, &listeners.sample, nullptr, &listeners.status, nullptr,
                &p, nullptr, nullptr, nullptr, nullptr, nullptr, tableArea, worker))
                << row.record;
            // The message names the record that got no reference, which proves that the creation
            // stopped where the row says and not at some earlier check.
            EXPECT_TRUE(log.contains(std::string("create WR ") + row.record))
                << row.record << ": " << log.text();
            // The references are given back before the same id is tried again, otherwise the
            // creation below would run short as well.
            padding.release();
        }
        REDADatabase_cleanup(database, nullptr, worker);
        // The first row would leave nothing to undo in this count, the second would leave 1 if the
        // own group stayed behind.
        EXPECT_EQ(0, groupCount(kOid)) << row.record;
        EXPECT_FALSE(writerExists(kOid)) << row.record;
        const REDAWeakReference wr = createWriter(kOid, &p);
        // One group is the writer's own, made together with it; it needs no reader.
        EXPECT_EQ(1, groupCount(kOid)) << row.record;
        // Adding a reader shows that the writer made after the failure works: its destination
        // brings the group count from 1 to 2.
        ASSERT_TRUE(addUnicastReader(wr, 1, 7450)) << row.record;
        EXPECT_EQ(2, groupCount(kOid)) << row.record;
        EXPECT_TRUE(service->table.destroyWriter(&service->table, kOid, worker)) << row.record;
        REDADatabase_cleanup(database, nullptr, worker);
    }
    /* The rows are every reference a creation takes: with as many left it
     * completes. */
    WeakReferencePadding padding(database, worker);
    // The array has two rows, so two references are left, one for the group and one for the
    // writer. If a creation came to need a third, this part would fail and the rows would have to
    // grow.
    padding.leave(static_cast<int32_t>(sizeof rows / sizeof rows[0]));
    createWriter(kOid, &p);
    padding.release();
    EXPECT_TRUE(writerExists(kOid));
    EXPECT_TRUE(service->table.destroyWriter(&service->table, kOid, worker));
}

// Follows one group through its life: two readers at the same address join it, a repeated assert
// leaves it alone, and it disappears with the second reader.
TEST_F(BeWriterServiceTest, ReadersSharingALocatorShareAGroup)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator shared = udp(127, 0, 0, 1, 7411);
    ASSERT_TRUE(addUnicastReader(wr, 1, 7411));
    ASSERT_TRUE(addUnicastReader(wr, 2, 7411));
    COMMENDBeWriterServiceGroupRW group;
    ASSERT_TRUE(groupAt(kOid, shared, &group));
    // For a unicast group the reference count goes up by one per reader, and both readers are also
    // cached and in the list.
    EXPECT_EQ(2, group.refcount);
    EXPECT_EQ(2, group.cachedReaderCount);
    EXPECT_EQ(2, group.readerList.size);
    EXPECT_EQ(1, group.designatedEncapsulation);
    // Both readers voted for encapsulation 1, so it has two users in this group.
    EXPECT_EQ(2, group.designatedEncapsulationCount);
    // The two are the writer's own group and the shared one; a group per reader would give 3.
    EXPECT_EQ(2, groupCount(kOid));
    ASSERT_EQ(1u, listeners.newPairs.size()); /* one locator-pair call */
    EXPECT_EQ(7411u, listeners.newPairs[0].port);

    int32_t count = 0;
    JIXNetioLocator out[4];
    // The array has room for 4, but two readers at one address are a single destination, so the
    // count is 1 and not 2.
    ASSERT_TRUE(
        service->table.getMatchedDestinations(&service->table, &count, out, 4, &wr, worker));
    EXPECT_EQ(1, count);
    EXPECT_EQ(0, JIXNetioLocator_compare(&shared, &out[0]));
    /* No room: the count only, the array untouched. */
    JIXNetioLocator untouched;
    // The pattern makes a write into the array visible, which an array of zeroes might hide.
    std::memset(&untouched, 0xAB, sizeof untouched);
    JIXNetioLocator none[1] = {untouched};
    // The count is reset, so that the 1 expected below has to come from this call and not from the
    // one before.
    count = 0;
    ASSERT_TRUE(
        service->table.getMatchedDestinations(&service->table, &count, none, 0, &wr, worker));
    EXPECT_EQ(1, count);
    EXPECT_EQ(0, std::memcmp(&untouched, &none[0], sizeof untouched));

    /* Re-asserting unchanged locators changes no count. */
    int32_t existed = 0;
    // Same guid and same locator as before. The flag starts at 0 and has to come back as 1, the
    // sign that the reader was known.
    const COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(&shared, 1);
    ASSERT_TRUE(assertReader(wr, readerGuid(1), rp, nullptr, &existed));
    EXPECT_EQ(1, existed);
    ASSERT_TRUE(groupAt(kOid, shared, &group));
    EXPECT_EQ(2, group.refcount);
    EXPECT_EQ(2, group.cachedReaderCount);
    EXPECT_EQ(2, group.readerList.size);
    EXPECT_EQ(2, group.designatedEncapsulationCount);

    // The count falls from 2 to 1. The group stays for reader 2, and no deleted pair is reported
    // yet, because the address is still in use.
    EXPECT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(1), worker));
    ASSERT_TRUE(groupAt(kOid, shared, &group));
    EXPECT_EQ(1, group.refcount);
    EXPECT_EQ(1, group.cachedReaderCount);
    EXPECT_TRUE(listeners.deletedPairs.empty());
    // The last user takes the group with it, and this is when the listener hears of the deleted
    // pair. The writer's own group remains, hence a count of 1.
    EXPECT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(2), worker));
    EXPECT_FALSE(groupAt(kOid, shared, &group));
    EXPECT_EQ(1u, listeners.deletedPairs.size());
    EXPECT_EQ(1, groupCount(kOid));
}

/* At most 100000 weak references and 1 at first: blocks of 2, 2, 4, ...
 * slots, so the records of some 60 readers reach block 8, whose indices
 * are negative and sort below the empty reference. */
class BeWriterServiceUpperBlockTest : public BeWriterServiceTest {
protected:
    BeWriterServiceUpperBlockTest() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }

    // Counts the records of the whole table, not those of one writer, which is enough here as a
    // single writer exists. A cursor that cannot be started gives -1, a value no expectation uses.
    int writerReaderGroupCount()
    {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service->writerReaderGroupCursor, &c,
                                                         nullptr, worker)) {
            return -1;
        }
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }
};

// The index of a reader's weak reference is part of what orders the records. A search that took
// the empty reference, index -1, as the lowest possible value would miss readers with lower
// indices and leave their records behind.
TEST_F(BeWriterServiceUpperBlockTest, ReadersOfNegativeIndicesTakeTheirGroupRecordsAlong)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    constexpr uint32_t kReaders = 64; /* the guids of the support */
    // Every reader gets a port of its own, 7700 to 7763, so each has its own group and one
    // writer-reader-group record, 64 in total.
    for (uint32_t n = 0; n < kReaders; ++n) ASSERT_TRUE(addUnicastReader(wr, n, 7700 + n));
    // The head of the free list is the index to be handed out next. Below -1 it has entered the
    // negative range, which shows that the setup reaches the case this test is about.
    ASSERT_LT(database->weakReferenceManager->freeHead, -1) << "the last readers' are in block 8";
    ASSERT_EQ(static_cast<int>(kReaders), writerReaderGroupCount());
    // The last reader was added at the end and so is among those with negative indices. Its one
    // record has to go, leaving 63.
    EXPECT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(kReaders - 1),
                                                  worker));
    EXPECT_EQ(static_cast<int>(kReaders) - 1, writerReaderGroupCount());
    // The remaining 63 readers are not removed one by one; destroying the writer has to find their
    // records, negative indices included.
    EXPECT_TRUE(service->table.destroyWriter(&service->table, kOid, worker));
    EXPECT_EQ(0, writerReaderGroupCount()) << "the writer's go with it";
}

/* The group's first reader lists 1 and 2, the second only 2: 2 wins the
 * vote of the group's records, also when the first reader's reference
 * index is negative. */
TEST_F(BeWriterServiceUpperBlockTest, AReaderOfANegativeIndexVotesForTheGroupsEncapsulation)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    COMMENDWriterEncapsulationInfo both[2] = {};
    both[0].encapsulationId = 1;
    both[1].encapsulationId = 2;
    p.encapsulationCount = 2;
    p.encapsulations = both;
    // The transport has to offer encapsulation 2 as well as the writer, otherwise a reader that
    // lists just 2 could not be served.
    transportEncapsulation.count = 2;
    transportEncapsulation.encapsulations[1] = 2;
    const REDAWeakReference wr = createWriter(kOid, &p);
    uint32_t n = 0;
    // Readers are added until the next index is below -1. The limit of 62 keeps the two guids used
    // afterwards, n and n + 1, within the 64 there are: at worst 62 and 63.
    while (n < 62 && database->weakReferenceManager->freeHead >= -1) {
        ASSERT_TRUE(addUnicastReader(wr, n, 7700 + n));
        ++n;
    }
    // The loop may also end at its limit; this makes sure it ended because the negative indices
    // were reached.
    ASSERT_LT(database->weakReferenceManager->freeHead, -1);
    JIXNetioLocator l = udp(127, 0, 0, 1, 7499);
    l.encapsulationCount = 2;
    l.encapsulations[0] = 1;
    l.encapsulations[1] = 2;
    ASSERT_TRUE(assertReader(wr, readerGuid(n), readerProperty(&l, 1)));
    COMMENDBeWriterServiceGroupRW group;
    ASSERT_TRUE(groupAt(kOid, l, &group));
    // With one reader listing 1 and 2 each has a vote, and the first listed, 1, is taken.
    EXPECT_EQ(1, group.designatedEncapsulation);
    // Lowering the count to 1 hides the old second entry, so the next reader lists 2 alone at the
    // same address.
    l.encapsulationCount = 1;
    l.encapsulations[0] = 2;
    ASSERT_TRUE(assertReader(wr, readerGuid(n + 1), readerProperty(&l, 1)));
    ASSERT_TRUE(groupAt(kOid, l, &group));
    // Encapsulation 1 now has one vote and 2 has two, so the group changes over. If the first
    // reader's record were missed because of its negative index, its vote for 2 would be absent
    // and the count would not be 2.
    EXPECT_EQ(2, group.designatedEncapsulation);
    EXPECT_EQ(2, group.designatedEncapsulationCount);
}

/* A known reader that gains a destination joins that group as a new user
 * would: counted, cached and listed once, so it gets lazy GAPs and
 * filtering there; asserting the same again changes nothing. */
TEST_F(BeWriterServiceTest, KnownReaderJoiningAGroupIsCachedOnce)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator a = udp(127, 0, 0, 1, 7450);
    const JIXNetioLocator both[2] = {a, udp(127, 0, 0, 1, 7451)};
    ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(&a, 1)));
    // The first round adds port 7451 to a reader known at 7450; the second repeats the same list.
    // Both have to end with the same counts of 1 in both groups, so neither joining nor repeating
    // may count the reader twice.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(both, 2)));
        for (const JIXNetioLocator &l : both) {
            COMMENDBeWriterServiceGroupRW group;
            ASSERT_TRUE(groupAt(kOid, l, &group)) << round;
            EXPECT_EQ(1, group.refcount) << round << " " << l.port;
            EXPECT_EQ(1, group.cachedReaderCount) << round << " " << l.port;
            EXPECT_EQ(1, group.readerList.size) << round << " " << l.port;
            EXPECT_EQ(1, group.designatedEncapsulationCount) << round << " " << l.port;
        }
    }
    /* Dropping the first locator again leaves the second group alone. */
    const JIXNetioLocator second = both[1];
    // The list replaces the previous one: a locator that is no longer in it is given up, and the
    // group at 7450 loses its only reader.
    ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(&second, 1)));
    COMMENDBeWriterServiceGroupRW group;
    EXPECT_FALSE(groupAt(kOid, a, &group));
    ASSERT_TRUE(groupAt(kOid, second, &group));
    EXPECT_EQ(1, group.refcount);
    COMMENDBeWriterServiceRemoteReaderRW reader;
    ASSERT_TRUE(readerAt(kOid, readerGuid(1), &reader));
    // The reader's own record has to shrink along with the groups, from two destinations to one.
    EXPECT_EQ(1, reader.unicastDestinationCount);
}

/* A group's time filter is the smallest of its readers' separations, and
 * follows them as readers come, change and go. */
TEST_F(BeWriterServiceTest, GroupSeparationIsTheSmallest)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator at = udp(127, 0, 0, 1, 7460);
    const JIXNetioLocator other = udp(127, 0, 0, 1, 7461);
    // The fraction is in units of 2^-32 seconds: 0x1999999A / 2^32 is about 0.1 s and 0x051EB852 /
    // 2^32 about 0.02 s. The seconds are 0 in both, so comparing the fractions is enough below.
    const JIXNtpTime ms100 = {0, 0x1999999Au};
    const JIXNtpTime ms20 = {0, 0x051EB852u};
    COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(&at, 1);
    rp.minimumSeparation = ms100;
    ASSERT_TRUE(assertReader(wr, readerGuid(1), rp));
    rp.minimumSeparation = ms20;
    ASSERT_TRUE(assertReader(wr, readerGuid(2), rp));
    // Reader 3 has a different port and so a group of its own. It must not influence the
    // separation at the first address, and its group supplies the unused destination needed at the
    // end.
    ASSERT_TRUE(addUnicastReader(wr, 3, 7461));
    COMMENDBeWriterServiceGroupRW group;
    COMMENDWriterGroupKey key, otherKey;
    ASSERT_TRUE(groupAt(kOid, at, &group, &key));
    EXPECT_EQ(ms20.frac, group.minimumSeparation.frac);
    // The start value differs from every expected result, so a call that succeeds without writing
    // its output is noticed.
    JIXNtpTime out = {1, 1};
    ASSERT_TRUE(
        COMMENDBeWriterService_calculateMinMs(service, &out, kOid, &key.destinationWR, worker));
    EXPECT_EQ(ms20.frac, out.frac);
    /* Reader 2 goes: the group's separation is recomputed. */
    ASSERT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(2), worker));
    ASSERT_TRUE(groupAt(kOid, at, &group));
    // Only reader 1 is left in the group, so the value goes back up from 20 ms to 100 ms; keeping
    // a running minimum would leave it at 20 ms.
    EXPECT_EQ(ms100.frac, group.minimumSeparation.frac);
    /* A destination none of the writer's readers has: INFINITE. */
    ASSERT_TRUE(groupAt(kOid, other, &group, &otherKey));
    // The key was read just before, because the group and its record are gone once its only reader
    // leaves. The calculation then gets a destination without readers.
    ASSERT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(3), worker));
    ASSERT_TRUE(COMMENDBeWriterService_calculateMinMs(service, &out, kOid, &otherKey.destinationWR,
                                                      worker));
    EXPECT_EQ(0x7FFFFFFF, out.sec);
}

// A multicast group counts its readers downwards, so the sign of the reference count tells the two
// kinds apart. Its readers are neither cached nor listed.
TEST_F(BeWriterServiceTest, MulticastReadersCountDown)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator group239 = udp(239, 255, 0, 1, 7500);
    const JIXNetioLocator unicast = udp(127, 0, 0, 1, 7412);
    /* The first reader has only the multicast locator; the second has both
     * and is reached by multicast only. */
    ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(nullptr, 0, &group239)));
    COMMENDBeWriterServiceGroupRW group;
    ASSERT_TRUE(groupAt(kOid, group239, &group));
    // One reader gives -1, the second -2, and the third, which moves over from unicast, -3.
    EXPECT_EQ(-1, group.refcount);
    EXPECT_EQ(0, group.cachedReaderCount);
    EXPECT_EQ(0, group.readerList.size);
    ASSERT_TRUE(assertReader(wr, readerGuid(2), readerProperty(&unicast, 1, &group239)));
    ASSERT_TRUE(groupAt(kOid, group239, &group));
    EXPECT_EQ(-2, group.refcount);
    // The second reader did give a unicast locator, but with a multicast one present no unicast
    // group may be made, or it would be sent the same data twice.
    EXPECT_FALSE(groupAt(kOid, unicast, &group));
    /* A known reader that gains a multicast locator loses its unicast
     * destinations in the same assert. */
    ASSERT_TRUE(assertReader(wr, readerGuid(3), readerProperty(&unicast, 1)));
    ASSERT_TRUE(groupAt(kOid, unicast, &group));
    // Moving to multicast has to undo the unicast side completely: the group goes with its only
    // reader, and the reader's record ends with 0 unicast and 1 multicast destinations.
    ASSERT_TRUE(assertReader(wr, readerGuid(3), readerProperty(&unicast, 1, &group239)));
    EXPECT_FALSE(groupAt(kOid, unicast, &group));
    ASSERT_TRUE(groupAt(kOid, group239, &group));
    EXPECT_EQ(-3, group.refcount);
    COMMENDBeWriterServiceRemoteReaderRW reader;
    ASSERT_TRUE(readerAt(kOid, readerGuid(3), &reader));
    EXPECT_EQ(0, reader.unicastDestinationCount);
    EXPECT_EQ(1, reader.multicastDestinationCount);
}

/* A known reader that drops its multicast locator is reached again at the
 * unicast locators it kept: their groups are made as for a new user, with
 * the reader counted, cached and listed, its writer-reader-group record
 * and an encapsulation the destination serves; a sample then goes there. */
TEST_F(BeWriterServiceTest, ReaderDroppingItsMulticastLocatorIsReachedByUnicast)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator group239 = udp(239, 255, 0, 1, 7510);
    const JIXNetioLocator unicast = udp(127, 0, 0, 1, 7511);
    ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(&unicast, 1, &group239)));
    COMMENDBeWriterServiceGroupRW group;
    EXPECT_FALSE(groupAt(kOid, unicast, &group));
    {
        /* Asserted again as it is: its unicast destinations, which have no
         * group, go without an error. */
        LogCapture log;
        ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(&unicast, 1, &group239)));
        EXPECT_FALSE(log.contains("group not found")) << log.text();
        EXPECT_FALSE(groupAt(kOid, unicast, &group));
    }
    // The listener's counter is cleared, so the check for 0 below covers the next assert alone.
    listeners.unreachable = 0;
    // The unicast locator was in the earlier list without having a group. It is thus not new to
    // the reader, yet its group has to be made now that the multicast locator is gone.
    ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(&unicast, 1)));
    EXPECT_FALSE(groupAt(kOid, group239, &group));
    ASSERT_TRUE(groupAt(kOid, unicast, &group));
    EXPECT_EQ(0, listeners.unreachable);
    EXPECT_EQ(1, group.refcount);
    EXPECT_EQ(1, group.cachedReaderCount);
    EXPECT_EQ(1, group.readerList.size);
    EXPECT_EQ(1, group.designatedEncapsulation);
    COMMENDBeWriterServiceRemoteReaderRW reader;
    ASSERT_TRUE(readerAt(kOid, readerGuid(1), &reader));
    // The reader's record holds an encapsulation per destination. It has to be chosen at this
    // point, since the destination was not in use before.
    EXPECT_EQ(1, reader.designatedEncapsulations[0]);

    // Anything captured so far is thrown away, so the datagrams read after the write belong to
    // this sample.
    takeCaptured();
    TestSample s(1);
    ASSERT_TRUE(write(wr, s));
    const std::vector<Datagram> sent = takeCaptured();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(unicast.port, sent[0].port);
    /* The reader goes with everything it had, its registrations too. */
    ASSERT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(1), worker));
    EXPECT_FALSE(groupAt(kOid, unicast, &group));
    // Both addresses were registered with the sender in the course of the test, and neither may be
    // left behind.
    EXPECT_FALSE(senderHoldsDestinations());
}

// Follows the four cache slots of a group as five readers with filters join and some lose their
// filter index. A reader that wants part A takes slot 0, and a slot that becomes free is filled
// from the end.
TEST_F(BeWriterServiceTest, CacheOrderPartAAndFilterState)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator at = udp(127, 0, 0, 1, 7413);
    // Entry 0 is unused, so that the index equals the reader's number.
    REDAWeakReference r[6];
    for (uint32_t n = 1; n <= 5; ++n) {
        COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(&at, 1);
        rp.filterIndex = static_cast<int32_t>(n);
        rp.inlineQosPartA = n == 3 ? 1 : 0;
        // The slots develop as 1; then 1, 2; then 3, 1, 2 when the part-A reader joins; then 3, 1,
        // 2, 4. Reader 5 finds them full.
        ASSERT_TRUE(assertReader(wr, readerGuid(n), rp, &r[n]));
    }
    COMMENDBeWriterServiceGroupRW group;
    ASSERT_TRUE(groupAt(kOid, at, &group));
    /* Reader 3 wants part A: slot 0, the earlier ones moved up; the fifth
     * reader is listed but not cached. */
    EXPECT_EQ(0, REDAWeakReference_compare(&group.cachedReaders[0], &r[3]));
    EXPECT_EQ(0, REDAWeakReference_compare(&group.cachedReaders[1], &r[1]));
    EXPECT_EQ(0, REDAWeakReference_compare(&group.cachedReaders[2], &r[2]));
    EXPECT_EQ(0, REDAWeakReference_compare(&group.cachedReaders[3], &r[4]));
    EXPECT_EQ(4, group.cachedReaderCount);
    EXPECT_EQ(5, group.readerList.size);
    EXPECT_EQ(1, group.inlineQosPartA);
    // Five readers have a filter index but the count is 4, because it covers the cached readers
    // and reader 5 is not one of them.
    EXPECT_EQ(4, group.contentFilterOn);

    /* Reader 1 (slot 1) leaves the cache: the last valid slot moves in. The
     * part-A count stays: the leaving reader does not want part A. */
    ASSERT_TRUE(
        service->table.invalidateRemoteReaderFilter(&service->table, kOid, guidPtr(1), worker));
    ASSERT_TRUE(groupAt(kOid, at, &group));
    // The slots were 3, 1, 2, 4. Reader 4 is moved from the last slot into slot 1, giving 3, 4, 2,
    // so the used slots stay without a gap.
    EXPECT_EQ(0, REDAWeakReference_compare(&group.cachedReaders[1], &r[4]));
    EXPECT_EQ(3, group.cachedReaderCount);
    EXPECT_EQ(1, group.inlineQosPartA);
    EXPECT_EQ(3, group.contentFilterOn);
    // Losing the filter is not leaving: all five readers remain users of the group, and just the
    // cache gets smaller.
    EXPECT_EQ(5, group.refcount);
    COMMENDBeWriterServiceRemoteReaderRW reader;
    ASSERT_TRUE(readerAt(kOid, readerGuid(1), &reader));
    EXPECT_EQ(COMMEND_BEW_FILTER_INDEX_NONE, reader.filterIndex);
    /* Reader 3 (part A, slot 0) leaves: the count goes with it. */
    ASSERT_TRUE(
        service->table.invalidateRemoteReaderFilter(&service->table, kOid, guidPtr(3), worker));
    ASSERT_TRUE(groupAt(kOid, at, &group));
    EXPECT_EQ(0, group.inlineQosPartA);
    // Slot 0 is refilled from the end as well, which leaves readers 2 and 4 and a count of 2.
    EXPECT_EQ(2, group.cachedReaderCount);
    /* An uncached reader changes nothing; an unknown one fails. */
    ASSERT_TRUE(
        service->table.invalidateRemoteReaderFilter(&service->table, kOid, guidPtr(5), worker));
    // A second copy is read and compared with the one taken before the call, as the record in the
    // table may change under the first.
    COMMENDBeWriterServiceGroupRW same;
    ASSERT_TRUE(groupAt(kOid, at, &same));
    EXPECT_EQ(group.cachedReaderCount, same.cachedReaderCount);
    EXPECT_EQ(group.contentFilterOn, same.contentFilterOn);
    LogCapture log;
    EXPECT_FALSE(
        service->table.invalidateRemoteReaderFilter(&service->table, kOid, guidPtr(9), worker));
    EXPECT_TRUE(log.contains("!goto key"));
    /* A reader without destinations still loses its index. */
    COMMENDWriterServiceRemoteReaderProperty none = readerProperty(nullptr, 0);
    none.filterIndex = 4;
    ASSERT_TRUE(assertReader(wr, readerGuid(7), none));
    ASSERT_TRUE(
        service->table.invalidateRemoteReaderFilter(&service->table, kOid, guidPtr(7), worker));
    ASSERT_TRUE(readerAt(kOid, readerGuid(7), &reader));
    EXPECT_EQ(COMMEND_BEW_FILTER_INDEX_NONE, reader.filterIndex);
}

/* A cached reader whose writer-side filter comes or goes in a later
 * assert of the same destinations is counted in the group's
 * contentFilterOn as it now is, so the group keeps filtering for its other
 * readers after it leaves. */
TEST_F(BeWriterServiceTest, KnownReaderFilterChangeKeepsTheGroupCount)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator at = udp(127, 0, 0, 1, 7417);
    ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(&at, 1)));
    // Reader 2 keeps its filter throughout and always accounts for 1 of the group's count. The
    // rest comes from reader 1, which begins without one.
    COMMENDWriterServiceRemoteReaderProperty filtered = readerProperty(&at, 1);
    filtered.filterIndex = 5;
    ASSERT_TRUE(assertReader(wr, readerGuid(2), filtered));
    struct Step {
        const char *name;
        int32_t filterIndex; /* reader 1's in its next assert */
        int32_t contentFilterOn;
    };
    // Each step starts from the state the previous one left. The count is 2 while reader 1 has a
    // filter and 1 while it has none; changing the index from 3 to 4, or keeping it, must not
    // count the reader a second time.
    const Step steps[] = {
        {"gains a filter", 3, 2},
        {"another index", 4, 2},
        {"keeps its index", COMMEND_BEW_FILTER_INDEX_KEEP, 2},
        {"drops its filter", COMMEND_BEW_FILTER_INDEX_NONE, 1},
        {"gains one again", 3, 2},
    };
    COMMENDBeWriterServiceGroupRW group;
    for (const Step &s : steps) {
        COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(&at, 1);
        rp.filterIndex = s.filterIndex;
        ASSERT_TRUE(assertReader(wr, readerGuid(1), rp)) << s.name;
        ASSERT_TRUE(groupAt(kOid, at, &group)) << s.name;
        // The reader stays in its cache slot whether its filter comes or goes; only the filter
        // count moves.
        EXPECT_EQ(2, group.cachedReaderCount) << s.name;
        EXPECT_EQ(s.contentFilterOn, group.contentFilterOn) << s.name;
    }
    /* Reader 1 goes with its filter: reader 2's stays counted. */
    ASSERT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(1), worker));
    ASSERT_TRUE(groupAt(kOid, at, &group));
    EXPECT_EQ(1, group.cachedReaderCount);
    EXPECT_EQ(1, group.contentFilterOn);
}

/* The slot moves of freeFilterIndex on a group record alone. */
TEST(BeWriterFilterIndexTest, LastValidSlotMovesIntoTheFreedOne)
{
    REDAWeakReference r[4];
    // Four references that differ in their index alone. The manager address is made up and
    // non-null, which sets them apart from the empty reference; they serve for comparison and must
    // not be resolved.
    for (int i = 0; i < 4; ++i) {
        r[i] = REDA_WEAK_REFERENCE_INVALID;
        r[i].manager = reinterpret_cast<REDAWeakReferenceManager *>(0x1000);
        r[i].index = i;
    }
    struct Case {
        const char *name;
        int cached;
        int leaving;
        int32_t partAFlag;
        int expectSlots[4]; /* indices into r, -1 for a cleared slot */
        int expectPartA;
    };
    // In the first row the slots are 0, 1, 2 and slot 0 is freed: the last, 2, moves there and its
    // old slot is cleared, giving 2, 1. In the second the leaving slot is itself the last, so it
    // is just cleared. Reader 3 of the last row is in no slot, and nothing moves.
    const Case cases[] = {
        {"slot 0 of three", 3, 0, 0, {2, 1, -1, -1}, 1},
        {"last of three", 3, 2, 0, {0, 1, -1, -1}, 1},
        {"part-A reader leaves", 3, 0, 1, {2, 1, -1, -1}, 0},
        {"not cached", 2, 3, 0, {0, 1, -1, -1}, 1},
    };
    for (const Case &c : cases) {
        COMMENDBeWriterServiceGroupRW group;
        std::memset(&group, 0, sizeof group);
        for (int i = 0; i < 4; ++i) {
            group.cachedReaders[i] =
                i < c.cached ? r[i] : REDAWeakReference(REDA_WEAK_REFERENCE_INVALID);
        }
        // The cached count has to agree with the slots filled above, as it tells which slot is the
        // last valid one.
        group.cachedReaderCount = c.cached;
        group.inlineQosPartA = 1;
        group.contentFilterOn = 1;
        COMMENDBeWriterServiceRemoteReaderRW reader;
        std::memset(&reader, 0, sizeof reader);
        // Without a filter index the reader was never part of contentFilterOn, so that count has
        // to stay at 1 in every row.
        reader.filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
        // The result is 1 for the reader that is not cached as well; finding nothing to free is no
        // failure.
        EXPECT_EQ(
            1, COMMENDBeWriterService_freeFilterIndex(&group, &reader, c.partAFlag, &r[c.leaving]));
        for (int i = 0; i < 4; ++i) {
            if (c.expectSlots[i] < 0) {
                EXPECT_EQ(-1, group.cachedReaders[i].index) << c.name << " slot " << i;
            } else {
                EXPECT_EQ(0,
                          REDAWeakReference_compare(&group.cachedReaders[i], &r[c.expectSlots[i]]))
                    << c.name << " slot " << i;
            }
        }
        // The part-A count falls only when the leaving reader's flag is set, in the third row,
        // although the first row frees the same slot.
        EXPECT_EQ(c.expectPartA, group.inlineQosPartA) << c.name;
        EXPECT_EQ(1, group.contentFilterOn) << c.name; /* no filter index */
    }
}

// Treats the two ways a locator can be of no use: no transport reaches it, or no common
// encapsulation exists. The first drops the destination, the second keeps it without a vote.
TEST_F(BeWriterServiceTest, UnreachableLocatorsAndEncapsulations)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    /* Kind 2 has no transport here: left out, reported once per list. */
    JIXNetioLocator list[3] = {udp(127, 0, 0, 1, 7414), udp(127, 0, 0, 1, 7415),
                               udp(127, 0, 0, 1, 7416)};
    list[0].kind = 2;
    list[1].kind = 2;
    {
        LogCapture log;
        ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(list, 3)));
        int reports = 0;
        for (const std::string &line : log.lines()) {
            // The comparison gives 0 or 1, so the sum is the number of lines with the message.
            reports += line.find("non-addressable locator") != std::string::npos;
        }
        EXPECT_EQ(1, reports);
        // The log has one line for the whole list, but the listener is called for each of the two
        // locators that were left out.
        EXPECT_EQ(2, listeners.unreachable);
    }
    COMMENDBeWriterServiceRemoteReaderRW reader;
    ASSERT_TRUE(readerAt(kOid, readerGuid(1), &reader));
    EXPECT_EQ(1, reader.unicastDestinationCount);
    EXPECT_EQ(1, reader.designatedEncapsulations[0]); /* no id on the locator: 1 */
    /* A reader whose locator lists only an encapsulation the writer cannot
     * serve stays in the group with 0xFFFF and is reported. */
    JIXNetioLocator other = udp(127, 0, 0, 1, 7416);
    other.encapsulationCount = 1;
    other.encapsulations[0] = 9;
    listeners.unreachable = 0;
    ASSERT_TRUE(assertReader(wr, readerGuid(2), readerProperty(&other, 1)));
    ASSERT_TRUE(readerAt(kOid, readerGuid(2), &reader));
    EXPECT_EQ(COMMEND_BEW_ENCAPSULATION_NONE, reader.designatedEncapsulations[0]);
    EXPECT_EQ(1, listeners.unreachable);
    COMMENDBeWriterServiceGroupRW group;
    ASSERT_TRUE(groupAt(kOid, list[2], &group));
    // Two readers use the group but one of them was counted for the encapsulation. These counts
    // differ on purpose, and a removal has to respect that.
    EXPECT_EQ(2, group.refcount);
    EXPECT_EQ(1, group.designatedEncapsulationCount);
    /* The listener's failure fails the assert. */
    listeners.unreachableResult = 0;
    EXPECT_FALSE(assertReader(wr, readerGuid(3), readerProperty(list, 1)));
    listeners.unreachableResult = 1;
}

/* A reader that could not use a group's encapsulation was not counted for
 * it, so its leaving, by removal or by dropping the locator, leaves the
 * encapsulation to the reader that uses it: samples still go there. */
TEST_F(BeWriterServiceTest, LeavingReaderThatWasNotCountedKeepsTheEncapsulation)
{
    struct Case {
        const char *name;
        bool removeReader; /* else it drops the locator */
    };
    const Case cases[] = {{"removed", true}, {"drops the locator", false}};
    uint32_t oid = kOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        COMMENDBeWriterServiceWriterProperty p = writerProperty();
        // The id is raised before each use, giving 0x103 and 0x104 and with them the ports 7521
        // and 7522, so the cases do not share a writer or a group.
        const REDAWeakReference wr = createWriter(++oid, &p);
        const JIXNetioLocator at = udp(127, 0, 0, 1, static_cast<uint16_t>(7520 + oid - kOid));
        const JIXNetioLocator elsewhere = udp(127, 0, 0, 1, 7530);
        ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(&at, 1)));
        // The first entry is the address of reader 1 with an encapsulation that cannot be served.
        // The second gives reader 2 a place to stay when it drops the first.
        JIXNetioLocator other[2] = {at, elsewhere};
        other[0].encapsulationCount = 1;
        other[0].encapsulations[0] = 9; /* the writer has no such encapsulation */
        ASSERT_TRUE(assertReader(wr, readerGuid(2), readerProperty(other, 2)));
        if (c.removeReader) {
            ASSERT_TRUE(
                service->table.removeRemoteReader(&service->table, oid, guidPtr(2), worker));
        } else {
            ASSERT_TRUE(assertReader(wr, readerGuid(2), readerProperty(&elsewhere, 1)));
        }
        COMMENDBeWriterServiceGroupRW group;
        ASSERT_TRUE(groupAt(oid, at, &group));
        EXPECT_EQ(1, group.refcount);
        EXPECT_EQ(1, group.designatedEncapsulation);
        // The count was 1 before reader 2 left and has to be 1 after. Subtracting for a reader
        // that never counted would bring it to 0 and leave the group without an encapsulation.
        EXPECT_EQ(1, group.designatedEncapsulationCount);
        takeCaptured();
        TestSample s(1);
        ASSERT_TRUE(write(wr, s));
        // In the second case reader 2 still listens elsewhere and may get the sample too, so the
        // datagrams are counted by port and not in total.
        int atPort = 0;
        for (const Datagram &d : takeCaptured()) atPort += d.port == at.port;
        EXPECT_EQ(1, atPort);
    }
}

/* More than 16 entries in the combined list: the first 16 are kept, with
 * a warning, and nothing is written past the lists. */
TEST_F(BeWriterServiceTest, CombinedListIsHeldToSixteen)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    std::vector<JIXNetioLocator> many;
    for (uint32_t i = 0; i < 20; ++i) many.push_back(udp(127, 0, 0, 1, 7600 + i));
    COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(nullptr, 0);
    // The list is set directly on the property and points into the vector, which has to live until
    // the assert has returned.
    rp.locators = many.data();
    rp.locatorCount = 20;
    // The second mask is widened for this one assert so that the warning is logged, and set back
    // straight afterwards.
    COMMENDLog_setBitmaps(0xFFFF, 0x3);
    LogCapture log;
    ASSERT_TRUE(assertReader(wr, readerGuid(1), rp));
    COMMENDLog_setBitmaps(0xFFFF, 0x1);
    EXPECT_TRUE(log.contains("more than 16 locators"));
    COMMENDBeWriterServiceRemoteReaderRW reader;
    ASSERT_TRUE(readerAt(kOid, readerGuid(1), &reader));
    EXPECT_EQ(16, reader.unicastDestinationCount);
    // Sixteen destinations with a group each, and the writer's own group. The last four ports,
    // 7616 to 7619, get none.
    EXPECT_EQ(17, groupCount(kOid));
}

// Runs the group iterator in its modes over one writer with the unicast ports 7430 and 7431 for
// reader 1, multicast port 7501 for reader 2 and unicast port 7432 for reader 3.
TEST_F(BeWriterServiceTest, GroupIteratorModes)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator two[2] = {udp(127, 0, 0, 1, 7430), udp(127, 0, 0, 1, 7431)};
    const JIXNetioLocator mc = udp(239, 255, 0, 2, 7501);
    const JIXNetioLocator third = udp(127, 0, 0, 1, 7432);
    ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(two, 2)));
    ASSERT_TRUE(assertReader(wr, readerGuid(2), readerProperty(nullptr, 0, &mc)));
    REDAWeakReference third3 = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(assertReader(wr, readerGuid(3), readerProperty(&third, 1), &third3));

    // Both cursors stay open across the walks, as the iterator moves them itself and the current
    // group is read from the groups cursor. They are finished at the end.
    REDACursor *groups = nullptr;
    REDACursor *readers = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->groupCursor[0], &groups,
                                                            nullptr, worker));
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor[0], &readers,
                                                            nullptr, worker));
    // Runs the iterator to its end and collects the port of each group it stops at, so that a mode
    // can be checked as a plain list of numbers.
    auto walk = [&](int32_t mode, const MIGRtpsGuid *guid, const REDAInlineList *l1,
                    const REDAInlineList *l2) {
        std::vector<uint32_t> ports;
        // This mode goes on from where the cursor stands, so the caller has to place it: on the
        // writer's own group first, then one further, as the own group has no destination to send
        // to.
        if (mode == COMMEND_WRITER_ITERATOR_MODE_ALL) {
            COMMENDWriterGroupKey own = {kOid, -1, REDA_WEAK_REFERENCE_INVALID, 0};
            EXPECT_TRUE(REDACursor_gotoKeyEqual(groups, nullptr, &own));
            EXPECT_TRUE(REDACursor_gotoNextFnc(groups));
        }
        COMMENDBeWriterServiceGroupIterator it;
        const uint32_t oid = kOid;
        EXPECT_TRUE(COMMENDBeWriterServiceGroupIterator_initialize(&it, mode, guid, groups, readers,
                                                                   &oid, l1, l2));
        // The limit ends the walk if the iterator never reports its end; the list would then be
        // too long and the comparison fails.
        for (int guard = 0; guard < 20; ++guard) {
            int32_t exhausted = 0;
            EXPECT_TRUE(COMMENDBeWriterServiceGroupIterator_next(&it, &exhausted));
            if (exhausted) break;
            const COMMENDWriterGroupKey *k =
                static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(groups));
            JIXNetioLocator l;
            // The group's key holds a weak reference to the destination, and the sender turns it
            // back into a locator.
            EXPECT_TRUE(JIXNetioSender_getLocatorFromWR(facade->head.sender, &l, &k->destinationWR,
                                                        worker));
            ports.push_back(l.port);
        }
        return ports;
    };
    struct Case {
        const char *name;
        int32_t mode;
        MIGRtpsGuid guid;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"one reader: its unicast groups, then multicast",
         COMMEND_WRITER_ITERATOR_MODE_ONE_READER,
         readerGuid(1),
         {7430, 7431, 7501}},
        {"unknown reader: multicast only",
         COMMEND_WRITER_ITERATOR_MODE_ONE_READER,
         readerGuid(9),
         {7501}},
        {"multicast reader: multicast only",
         COMMEND_WRITER_ITERATOR_MODE_ONE_READER,
         readerGuid(2),
         {7501}},
        {"all groups in key order", COMMEND_WRITER_ITERATOR_MODE_ALL, readerGuid(0), {}},
        {"multicast groups", COMMEND_WRITER_ITERATOR_MODE_MULTICAST, readerGuid(0), {7501}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> ports = walk(c.mode, &c.guid, nullptr, nullptr);
        // The key order depends on the destination references, not on the ports, so here the
        // number of groups is checked: 7430, 7431, 7432 and 7501 make 4, without the own group.
        if (c.mode == COMMEND_WRITER_ITERATOR_MODE_ALL) {
            EXPECT_EQ(4u, ports.size()) << c.name;
        } else {
            EXPECT_EQ(c.expected, ports) << c.name;
        }
    }
    /* Listed readers: multicast groups, then the listed readers' unicast groups;
     * skipped nodes and multicast readers give none. */
    COMMENDBeWriterServiceDirectedReaderNode nodes[3];
    std::memset(nodes, 0, sizeof nodes);
    REDAWeakReference r1 = REDA_WEAK_REFERENCE_INVALID;
    COMMENDBeWriterServiceRemoteReaderRW ignored;
    ASSERT_TRUE(readerAt(kOid, readerGuid(1), &ignored, &r1));
    // Reader 1 appears twice: skipped in the first list and active in the second. Its groups must
    // therefore come from the second list, after those of reader 3.
    nodes[0].reader = r1;
    nodes[0].skip = 1;
    nodes[1].reader = third3;
    nodes[2].reader = r1;
    REDAInlineList l1;
    REDAInlineList l2;
    REDAInlineList_init(&l1);
    REDAInlineList_init(&l2);
    // The lists link the nodes themselves, so the array has to outlive both walks.
    REDAInlineList_addNodeToBackEA(&l1, &nodes[0].node);
    REDAInlineList_addNodeToBackEA(&l1, &nodes[1].node);
    REDAInlineList_addNodeToBackEA(&l2, &nodes[2].node);
    // Multicast 7501 comes first, then 7432 from the first list, whose skipped node gives nothing,
    // then 7430 and 7431 from the second.
    EXPECT_EQ((std::vector<uint32_t>{7501, 7432, 7430, 7431}),
              walk(COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS, nullptr, &l1, &l2));
    // A null first list is accepted and counts as empty.
    EXPECT_EQ((std::vector<uint32_t>{7501, 7430, 7431}),
              walk(COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS, nullptr, nullptr, &l2));
    REDACursor_finish(readers);
    REDACursor_finish(groups);
}

// The writer is destroyed while its readers are still there, so destroyWriter has to remove them,
// their groups and their registrations with the sender by itself.
TEST_F(BeWriterServiceTest, DestroyWriterReleasesEverything)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(addUnicastReader(wr, n, 7440 + n));
    const JIXNetioLocator mc = udp(239, 255, 0, 3, 7502);
    ASSERT_TRUE(assertReader(wr, readerGuid(4), readerProperty(nullptr, 0, &mc)));
    // Three unicast groups at 7441 to 7443, one multicast group and the writer's own make 5.
    EXPECT_EQ(5, groupCount(kOid));
    EXPECT_TRUE(service->table.destroyWriter(&service->table, kOid, worker));
    EXPECT_EQ(0, groupCount(kOid));
    EXPECT_FALSE(senderHoldsDestinations());
    /* The object id can be used again. */
    createWriter(kOid, &p);
}

// Checks what the comparison of group records leaves out, and the order and content of the debug
// print.
TEST_F(BeWriterServiceTest, PrintsAndCompares)
{
    COMMENDBeWriterServiceGroupRW g;
    std::memset(&g, 0, sizeof g);
    g.refcount = -2;
    COMMENDBeWriterServiceGroupRW h = g;
    h.status.pushed_sample_count = 9; /* the status record is not compared */
    EXPECT_EQ(0, COMMENDBeWriterServiceGroupRW_compare(&g, &h));
    h.refcount = -1;
    // The records now differ in the reference count, -1 against -2, and the larger one as first
    // argument gives 1.
    EXPECT_EQ(1, COMMENDBeWriterServiceGroupRW_compare(&h, &g));
    COMMENDBeWriterServiceRemoteReaderRW r;
    std::memset(&r, 0, sizeof r);
    // Zeroed references are not the empty reference, whose index is -1, so each slot is set
    // explicitly before one is made valid.
    for (int i = 0; i < 16; ++i) {
        r.unicastDestinations[i] = REDA_WEAK_REFERENCE_INVALID;
        r.unicastGroups[i] = REDA_WEAK_REFERENCE_INVALID;
        r.multicastDestinations[i] = REDA_WEAK_REFERENCE_INVALID;
        r.multicastGroups[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    r.unicastGroups[3].manager = reinterpret_cast<REDAWeakReferenceManager *>(0x10);
    r.unicastGroups[3].index = 5;
    std::vector<std::string> debug;
    {
        LogCapture log;
        COMMENDBeWriterServiceGroupRW_print(&g, nullptr, 0);
        COMMENDBeWriterServiceRemoteReaderRW_print(&r, nullptr, 0);
        // The lines are copied out before the block ends and the capture with it.
        debug = log.debugLines();
    }
    std::string all;
    for (const std::string &d : debug) all += d;
    EXPECT_NE(std::string::npos, all.find("Refcount: -2"));
    const size_t mcDest = all.find("MULTICAST DEST\n");
    const size_t mcGroups = all.find("MULTICAST GROUPS\n");
    const size_t ucGroups = all.find("UNICAST GROUPS\n");
    const size_t ucDest = all.find("UNICAST DEST\n");
    // The last heading needs its own check: npos is the largest value, so a missing last heading
    // would still pass the comparisons, while any other missing heading fails one of them.
    ASSERT_NE(std::string::npos, ucDest);
    EXPECT_LT(mcDest, mcGroups);
    EXPECT_LT(mcGroups, ucGroups);
    EXPECT_LT(ucGroups, ucDest);
    /* Only the one valid entry is printed between its heading and the next. */
    EXPECT_NE(std::string::npos, all.substr(ucGroups, ucDest - ucGroups).find("-"));
    EXPECT_EQ(std::string::npos, all.substr(mcDest, ucGroups - mcDest).find("-"));
}

// After a shutdown the four tables must no longer be found under the names that
// TableSlotsAndCreationPreconditions looks up in a fresh service.
TEST_F(BeWriterServiceTest, ShutdownRemovesTheTables)
{
    COMMENDBeWriterService_shutdown(&service->table, worker);
    for (const char *name :
         {"bew writer", "bew remote reader", "bew group", "bew writer reader group"}) {
        // A cleanup is run before each lookup, so the lookup sees the database after the removed
        // tables have been dealt with.
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_FALSE(REDADatabase_findTable(database, nullptr, name, worker)) << name;
    }
}

}  // namespace
