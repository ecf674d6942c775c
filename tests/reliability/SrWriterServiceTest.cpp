/* The reliable writer service's record, tables and lifecycle: creation
 * with its preconditions and an allocation-failure sweep that must leave
 * no table behind, the per-worker cursors and destination arrays, and
 * shut-down's lock order, its failures and its repetition. */
#include "reliability/SrWriterServiceFixture.h"

#include "reliability/CommendLog.h"
#include "reliability/SrWriterRemoteReader.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"

#include <string>

namespace {

// The order matters: the indexes in kShutdownOrder refer to it, and the allocation sweep takes the
// first three names as the tables made before the fourth.
const char *const kTables[5] = {"srw writer", "srw remote reader", "srw group",
                                "srw writer locator table", "srw writer reader locator table"};

/* Shut-down starts and locks in this order: writer, group, writer-reader-
 * locator, remote reader, writer locator (indexes into kTables). */
const int kShutdownOrder[5] = {0, 2, 4, 1, 3};

class SrWriterServiceTest : public SrWriterServiceFixture {
protected:
    // Set in the constructor, which the test framework runs before SetUp. The tests here create
    // the service themselves, with their own arguments and failures.
    SrWriterServiceTest() { withService = false; }

    // Passes its arguments on unchanged, nulls included, so the precondition test can use it too.
    COMMENDSrWriterService *make(REDADatabase *db, COMMENDFacade *f,
                                 const COMMENDSrWriterServiceProperty *p, REDAExclusiveArea *a,
                                 REDAWorker *w)
    {
        return COMMENDSrWriterService_new(db, f, p, a, w);
    }

    void destroy(COMMENDSrWriterService *s)
    {
        // Shut-down comes first because it needs the service record. The clean-up then lets the
        // removed tables go, and only after that is the record deleted.
        COMMENDSrWriterService_shutdown(&s->base, worker);
        REDADatabase_cleanup(database, nullptr, worker);
        COMMENDSrWriterService_delete(&s->base, worker);
    }

    bool tableExists(const char *name)
    {
        // The null second argument means that no reference is wanted, only whether the table is
        // there.
        return REDADatabase_findTable(database, nullptr, name, worker) != 0;
    }

    int tablesLeft()
    {
        int n = 0;
        for (const char *t : kTables) n += tableExists(t) ? 1 : 0;
        return n;
    }

    /* Removes the table named name through a cursor of the test's own. */
    void removeTable(const char *name)
    {
        // The table has to be locked before it can be removed, and the cursor is released before
        // the clean-up. A failed ASSERT leaves only this helper; the calling test goes on.
        REDACursor *c = open(name);
        ASSERT_NE(nullptr, c) << name;
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        ASSERT_TRUE(REDACursor_removeTable(c, nullptr, nullptr));
        release(c);
        REDADatabase_cleanup(database, nullptr, worker);
    }

    // Each test gets a fresh fixture object, so changes to the property do not carry over to the
    // next test.
    COMMENDSrWriterServiceProperty property = COMMEND_SR_WRITER_SERVICE_PROPERTY_DEFAULT;
};

TEST_F(SrWriterServiceTest, EachMissingArgumentIsAPrecondition)
{
    // Each row leaves out exactly one argument, so a refusal can be put down to that argument
    // alone.
    struct Case {
        const char *name;
        bool database, facade, property, area, worker;
    } cases[] = {
        {"database", false, true, true, true, true}, {"facade", true, false, true, true, true},
        {"property", true, true, false, true, true}, {"area", true, true, true, false, true},
        {"worker", true, true, true, true, false},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(nullptr, make(c.database ? database : nullptr, c.facade ? &facade->head : nullptr,
                                c.property ? &property : nullptr, c.area ? tableArea : nullptr,
                                c.worker ? worker : nullptr))
            << c.name;
        // The log must name the function as well as the precondition, so a failure reported from
        // some other place would not satisfy the test.
        EXPECT_TRUE(log.contains("COMMENDSrWriterService_new")) << c.name << ": " << log.text();
        EXPECT_TRUE(log.contains("!precondition\n")) << c.name << ": " << log.text();
        // A refused creation must not have made a table first.
        EXPECT_EQ(0, tablesLeft()) << c.name;
    }
}

TEST_F(SrWriterServiceTest, CreationBuildsTablesCursorsArraysPoolAndListeners)
{
    // With 5 destinations the array lengths checked further down are 5, 20 and 5.
    property.maxDestinations = 5;
    property.remoteReaderAllocation.initialCount = 3;
    COMMENDSrWriterService *s = make(database, &facade->head, &property, tableArea, worker);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(5, tablesLeft());
    EXPECT_EQ(database, s->database);
    EXPECT_EQ(&facade->head, s->facade);

    /* The slots of the writer operations built here; the service's own
     * shut-down and delete. */
    EXPECT_EQ(&COMMENDSrWriterService_createWriter, s->base.createWriter);
    EXPECT_EQ(&COMMENDSrWriterService_setWriterProperty, s->base.setWriterProperty);
    EXPECT_EQ(&COMMENDSrWriterService_destroyWriter, s->base.destroyWriter);
    EXPECT_EQ(&COMMENDSrWriterService_assertRemoteReader, s->base.assertRemoteReader);
    EXPECT_EQ(&COMMENDSrWriterService_removeRemoteReader, s->base.removeRemoteReader);
    EXPECT_EQ(&COMMENDSrWriterService_invalidateRemoteReaderFilter,
              s->base.invalidateRemoteReaderFilter);
    EXPECT_EQ(&COMMENDSrWriterService_stateChanged, s->base.stateChanged);
    EXPECT_EQ(&COMMENDSrWriterService_assertLiveliness, s->base.assertLiveliness);
    EXPECT_EQ(&COMMENDSrWriterService_shutdown, s->base.shutdown);
    EXPECT_EQ(&COMMENDSrWriterService_delete, s->base.deleteService);

    /* Listener pairs: {callback, this service}. */
    EXPECT_EQ(s, s->submessageListener.listenerData);
    // The callbacks are only checked for being set; the test does not call them.
    EXPECT_NE(nullptr, s->submessageListener.onSubmessage);
    for (const COMMENDSrWriterServiceEventListener *l :
         {&s->sendHeartbeatListener, &s->sendLateJoinerHeartbeatListener,
          &s->sendHeartbeatVirtualListener, &s->sendDataListener, &s->ackDelayUpdateListener,
          &s->sendWindowListener}) {
        // Each listener leads back to its service, and this must be the service just created.
        EXPECT_EQ(s, l->service);
        EXPECT_NE(nullptr, l->listener.onEvent);
    }

    /* Twelve cursors per worker, each bound to its table. */
    struct {
        REDACursorPerWorker *perWorker;
        const char *table;
    } cursorCases[] = {
        {s->writerCursors[0], kTables[0]},        {s->writerCursors[1], kTables[0]},
        {s->writerCursors[2], kTables[0]},        {s->groupCursor, kTables[2]},
        {s->remoteReaderCursors[0], kTables[1]},  {s->remoteReaderCursors[1], kTables[1]},
        {s->remoteReaderCursors[2], kTables[1]},  {s->remoteReaderCursors[3], kTables[1]},
        {s->writerLocatorCursors[0], kTables[3]}, {s->writerLocatorCursors[1], kTables[3]},
        {s->writerLocatorCursors[2], kTables[3]}, {s->writerReaderLocatorCursor, kTables[4]},
    };
    // All twelve cursors are started before one is finished, because the comparisons below need
    // them to be in use at the same time.
    REDACursor *started[12] = {};
    int i = 0;
    for (const auto &c : cursorCases) {
        ASSERT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(c.perWorker, &started[i], nullptr, worker))
            << c.table;
        // Looks the table up by name and compares the reference octet by octet with the one the
        // cursor holder stores. A holder bound to the wrong table would differ here even though
        // its cursor started.
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(REDADatabase_findTable(database, &table, c.table, worker));
        EXPECT_EQ(0, std::memcmp(&table, &c.perWorker->table, sizeof table)) << c.table;
        ++i;
    }
    // Finished in the reverse of the starting order. After this the pointers are only compared,
    // not used.
    for (int k = 11; k >= 0; --k) REDACursor_finish(started[k]);
    /* An operation and the work it triggers on one worker never share a
     * cursor: the cursors of one table are distinct per worker. */
    EXPECT_NE(started[0], started[1]);
    // The places follow cursorCases: 0 to 2 are writer cursors and 4 to 7 remote reader cursors,
    // so the last pair is the first and the fourth of the latter.
    EXPECT_NE(started[1], started[2]);
    EXPECT_NE(started[4], started[7]);

    /* Destination arrays of N, 4N and N entries, all the invalid reference. */
    EXPECT_EQ(5, s->maxDestinations);
    // Kept beside the plain limit as 4 * 5.
    EXPECT_EQ(20, s->maxDestinationsTimesFour);
    const int lengths[3] = {5, 20, 5};
    for (int a = 0; a < 3; ++a) {
        // The service holds a per-worker handle, and asserting it yields the array that belongs to
        // this worker.
        auto *array = static_cast<REDAWeakReference *>(
            REDAWorker_assertObject(worker, s->destinationArrays[a]));
        ASSERT_NE(nullptr, array) << a;
        for (int e = 0; e < lengths[a]; ++e) {
            // The invalid reference is not all zero bits, since its index is -1. An array that was
            // merely zeroed would fail here.
            EXPECT_EQ(nullptr, array[e].manager) << a << "/" << e;
            EXPECT_EQ(-1, array[e].index) << a << "/" << e;
            EXPECT_EQ(0, array[e].epoch) << a << "/" << e;
        }
    }
    // The first and third arrays have the same length but must be separate memory, or filling one
    // would overwrite the other.
    EXPECT_NE(REDAWorker_assertObject(worker, s->destinationArrays[0]),
              REDAWorker_assertObject(worker, s->destinationArrays[2]));

    /* The weak-reference pool: 48-octet nodes, taken from any worker. */
    ASSERT_NE(nullptr, s->weakReferencePool);
    EXPECT_EQ(48, REDAFastBufferPool_getBufferSize(s->weakReferencePool));
    destroy(s);
    EXPECT_EQ(0, tablesLeft());
}

TEST_F(SrWriterServiceTest, EveryAllocationFailureOfCreationLeavesNothingBehind)
{
    // Records that the fourth table was seen to fail. Without it, the checks inside that branch
    // could be skipped and the test would still pass.
    bool sawFourthTable = false;
    int steps = 0;
    // Repeats the creation with an allocation failing at a later point each time, until one run
    // completes without a failure. That last run must succeed.
    for (jixtest::AllocationFailureSweep sweep("COMMENDSrWriterService_new"); sweep.next();) {
        LogCapture log;
        // Notes what the worker holds before creation. The comparison after it applies to failed
        // and successful runs alike, so creation may not leave an area entered on either path.
        jixtest::AreaEntries held(worker);
        // Only the creation runs between arm and disarm, so allocations made by the test itself
        // are not the ones that fail.
        sweep.arm();
        COMMENDSrWriterService *s = make(database, &facade->head, &property, tableArea, worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "allocation " << sweep.step() << ": " << held.now();
        ++steps;
        if (complete) {
            ASSERT_NE(nullptr, s) << sweep.step();
            // The successful service is taken down as well, so the sweep ends with no tables in
            // the database.
            destroy(s);
            continue;
        }
        EXPECT_EQ(nullptr, s) << "allocation " << sweep.step();
        // A service that appears in spite of the failure has already been reported above. It is
        // still destroyed so that its tables do not disturb the steps that follow.
        if (s != nullptr) destroy(s);
        EXPECT_EQ(0, tablesLeft()) << "allocation " << sweep.step() << ": " << log.text();
        // The message shows how far creation got. Earlier tables exist at that point and have to
        // be rolled back, not just left unmade.
        if (log.contains("!create table srw writer locator table")) {
            /* The fourth table failed: the three made before are gone. */
            sawFourthTable = true;
            for (int t = 0; t < 3; ++t) EXPECT_FALSE(tableExists(kTables[t])) << kTables[t];
        }
    }
    EXPECT_TRUE(sawFourthTable) << "no step failed the fourth table";
    // Guards against a sweep that ends early and so tries hardly any failure points.
    EXPECT_GT(steps, 10);
}

TEST_F(SrWriterServiceTest, ShutdownStartsInItsOrderAndStopsAtTheFirstMissingTable)
{
    /* Two tables gone before shut-down: the one earlier in the order is
     * the one logged, and no other table is removed. Adjacent pairs show
     * the whole order. */
    for (int k = 0; k + 1 < 5; ++k) {
        COMMENDSrWriterService *s = make(database, &facade->head, &property, tableArea, worker);
        ASSERT_NE(nullptr, s);
        const char *first = kTables[kShutdownOrder[k]];
        const char *second = kTables[kShutdownOrder[k + 1]];
        // The later table is removed first, so the logged name cannot simply follow the order of
        // removal.
        removeTable(second);
        removeTable(first);
        {
            LogCapture log;
            COMMENDSrWriterService_shutdown(&s->base, worker);
            // The newline is part of the match because "srw writer" also begins the names of two
            // other tables.
            EXPECT_TRUE(log.contains(std::string("!start ") + first + "\n"))
                << k << ": " << log.text();
            EXPECT_FALSE(log.contains(std::string("!start ") + second + "\n")) << k;
            // A single line means that shut-down stopped at the first table it could not start.
            EXPECT_EQ(1u, log.lines().size()) << k << ": " << log.text();
        }
        // Five tables less the two removed above. Shut-down removes none unless it could start and
        // lock them all.
        EXPECT_EQ(3, tablesLeft()) << k;
        // The remaining tables are removed by hand, because the next round creates tables with the
        // same names in the same database.
        for (const char *t : kTables) {
            if (tableExists(t)) removeTable(t);
        }
        COMMENDSrWriterService_delete(&s->base, worker);
    }
}

TEST_F(SrWriterServiceTest, ShutdownLogsTheWriterLocatorTableWhenOnlyItIsMissing)
{
    COMMENDSrWriterService *s = make(database, &facade->head, &property, tableArea, worker);
    ASSERT_NE(nullptr, s);
    // This table is the last in the order, so shut-down gets through the other four before it
    // fails.
    removeTable("srw writer locator table");
    {
        LogCapture log;
        COMMENDSrWriterService_shutdown(&s->base, worker);
        EXPECT_TRUE(log.contains("!start srw writer locator table\n")) << log.text();
        EXPECT_EQ(1u, log.lines().size()) << log.text();
    }
    /* Started last: the four before it were locked, none removed. */
    EXPECT_EQ(4, tablesLeft());
    // The failed shut-down left these tables in place, so the test clears them before it deletes
    // the service.
    for (const char *t : kTables) {
        if (tableExists(t)) removeTable(t);
    }
    COMMENDSrWriterService_delete(&s->base, worker);
}

TEST_F(SrWriterServiceTest, SecondShutdownLogsAndChangesNothingAndNullsAreIgnored)
{
    COMMENDSrWriterService *s = make(database, &facade->head, &property, tableArea, worker);
    ASSERT_NE(nullptr, s);
    {
        LogCapture log;
        COMMENDSrWriterService_shutdown(&s->base, worker);
        EXPECT_EQ("", log.text());
    }
    // The removed tables are let go here, before the test counts what is left.
    REDADatabase_cleanup(database, nullptr, worker);
    EXPECT_EQ(0, tablesLeft());
    std::vector<unsigned char> before(sizeof *s);
    // An octet copy of the whole record, so a change to any field during the second shut-down
    // would show.
    std::memcpy(before.data(), s, sizeof *s);
    {
        LogCapture log;
        COMMENDSrWriterService_shutdown(&s->base, worker);
        // The second call fails at the first table in the order, which is already gone, and goes
        // no further: hence the single line.
        EXPECT_TRUE(log.contains("!start srw writer\n")) << log.text();
        EXPECT_EQ(1u, log.lines().size()) << log.text();
    }
    EXPECT_EQ(0, std::memcmp(before.data(), s, sizeof *s));
    REDADatabase_cleanup(database, nullptr, worker);
    // Deleting is a step of its own and still has to follow, however often shut-down was called.
    COMMENDSrWriterService_delete(&s->base, worker);

    /* A service without database shuts down to nothing; delete of none
     * does nothing. */
    COMMENDSrWriterService empty;
    std::memset(&empty, 0, sizeof empty);
    // One capture covers both calls, so neither the empty service nor the null one may log.
    LogCapture log;
    COMMENDSrWriterService_shutdown(&empty.base, worker);
    COMMENDSrWriterService_delete(nullptr, worker);
    EXPECT_EQ("", log.text());
}

}  // namespace
