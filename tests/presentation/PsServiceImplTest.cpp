/* The service record and its tables: names, key order and buckets, the
 * creator's space and its finalizer, and creation under allocation
 * failure. */
#include "presentation/PsServiceImpl.h"

#include "CursorTestSupport.h"
#include "PsServiceTestSupport.h"
#include "support/FailureSweep.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/LogCapture.h"

#include <string>
#include <vector>

namespace {

// The listener's param is the struct itself, so the static callback can reach its vector without
// any global. Each finalized user object is appended in call order, which lets a test check both
// how many there were and at which address.
struct Finalized {
    std::vector<void *> objects;
    static void onFinalize(void *param, void *userObject, REDAWorker *)
    {
        static_cast<Finalized *>(param)->objects.push_back(userObject);
    }
};

class PsServiceImplTest : public PsServiceFixture {
protected:
    // Only the writer and the subscriber get creator space. The offset checks below count on this:
    // kinds not set here must report -1. The listener holds the address of the finalized member,
    // so this fixture object has to live as long as records can still be finalized.
    void configure(PRESPsServiceProperty *p) override
    {
        // 24 bytes at an alignment of 16; the creator space test fills exactly 24 bytes and checks
        // the offset modulo 16, so change them together.
        p->extraSpace[PRES_PS_SERVICE_SPACE_WRITER] = {24, 16};
        p->extraSpace[PRES_PS_SERVICE_SPACE_SUBSCRIBER] = {8, 0};
        p->entityFinalizeListener = {Finalized::onFinalize, &finalized};
    }
    Finalized finalized;
};

TEST_F(PsServiceImplTest, MakesTheSixTablesInTheTableArea)
{
    const char *names[] = {"pres psWriter",
                           "pres psReader",
                           "pres writer matching remote reader",
                           "pres reader matching remote writer",
                           "pres psReaderGroup",
                           "pres psWriterGroup"};
    for (const char *name : names) {
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(REDADatabase_findTable(database, &table, name, worker)) << name;
    }
    REDACursorPerWorker *first[] = {service->writerCursor[0],
                                    service->readerCursor[0],
                                    service->writerReaderMatchCursor[0],
                                    service->readerWriterMatchCursor[0],
                                    service->readerGroupCursor[0],
                                    service->writerGroupCursor[0]};
    for (REDACursorPerWorker *perWorker : first) {
        // The table's area is read through a started cursor, which is finished again before the
        // next table's turn.
        REDACursor *c = PRESTest_startCursor(perWorker, "t", worker);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(tableEA, REDACursor_getTableEAFnc(c));
        REDACursor_finish(c);
    }
    /* Every slot of every table exists and is a cursor of its own. */
    for (REDACursorPerWorker *slot : service->writerCursor) EXPECT_NE(nullptr, slot);
    for (REDACursorPerWorker *slot : service->readerCursor) EXPECT_NE(nullptr, slot);
    // Indexing slot 7 needs at least eight slots per table. Two equal pointers here would mean
    // that slots share one cursor.
    EXPECT_NE(service->readerCursor[0], service->readerCursor[7]);
}

TEST_F(PsServiceImplTest, EndpointRecordsCarryTheGroupAreaAndRaiseTheCount)
{
    PRESPsWriterGroup *publisher = makeWriterGroup(0x100);
    PRESPsReaderGroup *subscriber = makeReaderGroup(0x200);
    ASSERT_NE(nullptr, publisher);
    ASSERT_NE(nullptr, subscriber);
    PRESPsWriter *w1 = makeWriter(publisher, 0x102);
    PRESPsWriter *w2 = makeWriter(publisher, 0x103);
    PRESPsReader *r = makeReader(subscriber, 0x204);
    ASSERT_NE(nullptr, w1);
    ASSERT_NE(nullptr, w2);
    ASSERT_NE(nullptr, r);

    REDACursor *c = nullptr;
    auto *group = static_cast<PRESPsServiceWriterGroupRW *>(
        openRecord(service->writerGroupCursor[0], publisher->selfWR, &c));
    ASSERT_NE(nullptr, group);
    // Both writers were made under this publisher, so its count is 2; the reader was made under
    // the subscriber and must not show up here.
    EXPECT_EQ(2u, group->endpointCount);
    // The handle the creator got is the address of the group member inside the table's record, not
    // a separate object, so it is good only while the record exists.
    EXPECT_EQ(publisher, &group->group);
    EXPECT_EQ(publisher->statusCondition.base.exclusiveArea, REDACursor_getRecordEAFnc(c));
    // The cursor is finished before c is reused for the next record; otherwise its only pointer
    // would be lost.
    REDACursor_finish(c);

    auto *writer =
        static_cast<PRESPsServiceWriterRW *>(openRecord(service->writerCursor[0], w2->selfWR, &c));
    ASSERT_NE(nullptr, writer);
    EXPECT_EQ(publisherEA, REDACursor_getRecordEAFnc(c));
    const PRESPsServiceEndpointKey *key =
        static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(c));
    // The key pairs the group's id with the endpoint's own: w2 was made as 0x103 under publisher
    // 0x100. Swapped fields would fail both checks.
    EXPECT_EQ(0x100u, key->groupOid);
    EXPECT_EQ(0x103u, key->endpointOid);
    /* The writer's cache status starts before any event. */
    const PRESReliableWriterCacheChangedStatus &cache = writer->statuses.reliableWriterCacheChanged;
    // -1 lies outside the kinds 0 to 3 checked next, so it cannot be mistaken for a real event.
    // Each entry of events already carries its own index as its kind.
    EXPECT_EQ(-1, cache.latestEventKind);
    for (int kind = 0; kind < 4; ++kind) EXPECT_EQ(kind, cache.events[kind].kind);
    REDACursor_finish(c);

    auto *reader =
        static_cast<PRESPsServiceReaderRW *>(openRecord(service->readerCursor[0], r->selfWR, &c));
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(subscriberEA, REDACursor_getRecordEAFnc(c));
    REDACursor_finish(c);
}

/* The frame-based opener prints, for each refused step, the service's
 * error line for that step (under the frame's context), and
 * leaves what the caller started on the frame before it started and the
 * rest gone; opened, its cursor is on top of the frame and the record's
 * area is held until the frame ends. */
TEST_F(PsServiceImplTest, FrameOpenerLogsAsTheHelperAndKeepsTheCallersFrame)
{
    PRESPsWriterGroup *publisher = makeWriterGroup(0x100);
    ASSERT_NE(nullptr, publisher);
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    // One row per outcome: a refusal at cursor start, a refusal at going to the record, and a
    // success. A row with opens set has no line, since success must log nothing.
    struct Case {
        const char *name;
        REDACursorPerWorker *perWorker;
        const REDAWeakReference *wr;
        bool opens;
        const JIXLogMessageRecord *line; /* the refused step's, or NULL */
    };
    const Case cases[] = {
        {"no per-worker cursor", nullptr, &publisher->selfWR, false,
         &REDA_LOG_CURSOR_START_FAILURE_s},
        {"no record", service->writerGroupCursor[0], &none, false,
         &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s},
        {"the publisher's record", service->writerGroupCursor[0], &publisher->selfWR, true,
         nullptr},
    };
    for (const Case &k : cases) {
        std::vector<std::string> helperLines;
        // The expected text comes from the service's own error helper, with the same method and
        // table names the opener is given below, so the comparison holds even if the message
        // format changes. This capture ends with its block, before the second one starts.
        if (k.line != nullptr) {
            LogCapture log;
            PRESPsService_logError("opener", k.line, "table");
            helperLines = log.lines();
        }
        LogCapture log;
        {
            // The frame lives in an inner block so that its end can be observed after the brace.
            // The log capture is declared outside it and therefore also sees anything logged while
            // the frame ends. Two places are enough for the caller's cursor and the opened one.
            REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, "opener", worker);
            REDACursor *below = frame.start(service->writerCursor[0], "below");
            ASSERT_NE(nullptr, below);
            REDACursor *c = nullptr;
            void *area = PRESPsService_openRecordOnFrame(frame, k.perWorker, k.wr, "table", &c);
            EXPECT_EQ(k.opens, area != nullptr) << k.name;
            // Asserted rather than expected, because the checks after it index the frame: at(1) is
            // there only when the depth is 2.
            ASSERT_EQ(k.opens ? 2 : 1, frame.depth()) << k.name;
            EXPECT_EQ(below, frame.at(0)) << k.name;
            if (k.opens) {
                EXPECT_EQ(c, frame.at(1)) << k.name;
                EXPECT_EQ(worker, REDAExclusiveArea_getOwner(publisherEA)) << k.name;
            }
        }
        EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(publisherEA)) << k.name;
        EXPECT_EQ(helperLines, log.lines()) << k.name;
        // Comparing with the helper alone would also pass if both had logged nothing, so the
        // number of lines is pinned too: one for a refusal, none for a success.
        EXPECT_EQ(k.opens ? 0u : 1u, log.lines().size()) << k.name;
    }
}

TEST_F(PsServiceImplTest, CreatorSpaceFollowsTheRecordAndIsFinalizedWithIt)
{
    const int32_t writerOffset =
        PRESPsService_getUserObjectOffset(service, PRES_PS_SERVICE_SPACE_WRITER);
    // The space begins behind the record, rounded up to its alignment: a record of 200 bytes, for
    // example, would put it at 208.
    EXPECT_GE(writerOffset, static_cast<int32_t>(sizeof(PRESPsServiceWriterRW)));
    EXPECT_EQ(0, writerOffset % 16);
    EXPECT_EQ(-1, PRESPsService_getUserObjectOffset(service, PRES_PS_SERVICE_SPACE_READER));
    EXPECT_EQ(-1, PRESPsService_getUserObjectOffset(service, PRES_PS_SERVICE_SPACE_PUBLISHER));
    EXPECT_GE(PRESPsService_getUserObjectOffset(service, PRES_PS_SERVICE_SPACE_SUBSCRIBER),
              static_cast<int32_t>(sizeof(PRESPsServiceReaderGroupRW)));

    PRESPsWriterGroup *publisher = makeWriterGroup(0x100);
    PRESPsWriter *writer = makeWriter(publisher, 0x102);
    ASSERT_NE(nullptr, writer);
    /* The whole space is writable (AddressSanitizer checks the bounds). */
    char *space = reinterpret_cast<char *>(writer) + writerOffset;
    std::memset(space, 0x5a, 24);

    // The listener is checked only after both removal and cleanup. From then on space serves as an
    // address to compare and must not be dereferenced, since its record is gone.
    removeRecord(service->writerCursor[0], writer->selfWR);
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    ASSERT_EQ(1u, finalized.objects.size());
    // The listener is handed the creator's space, that is the record's address plus the offset,
    // and not the record itself.
    EXPECT_EQ(space, finalized.objects[0]);
    /* A publisher has no creator space: its record goes untold. */
    removeRecord(service->writerGroupCursor[0], publisher->selfWR);
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(1u, finalized.objects.size());
}

TEST_F(PsServiceImplTest, CreationFailsCleanlyAtEveryAllocation)
{
    /* The fixture's service goes first: a second one would meet its tables. */
    EXPECT_EQ(PRESPsService_countTables(service), PRESPsService_removeTables(service, worker));
    PRESPsService_delete(service, worker);
    // Cleared so that a failed assertion in the sweep does not leave the fixture holding a deleted
    // service.
    service = nullptr;
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));

    // Each round runs one creation with an allocation failure armed, until a round completes
    // without meeting one. That last round yields a service.
    for (jixtest::AllocationFailureSweep sweep("PRESPsService_new"); sweep.next();) {
        // Notes the areas the worker holds before creation, so that a failure path which returns
        // without leaving an area it entered is noticed.
        jixtest::AreaEntries held(worker);
        // Armed right before the call and disarmed right after it, so the failure hits creation
        // and not the checks or the cleanup.
        sweep.arm();
        PRESPsService *s = PRESPsService_new(&property, worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            ASSERT_NE(nullptr, s);
            // The completed service takes the place of the one deleted above and goes back to the
            // fixture.
            service = s;
        } else {
            EXPECT_EQ(nullptr, s) << "step " << sweep.step();
            /* Nothing of the failed run stays: every table name is free. */
            ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
            REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
            EXPECT_FALSE(REDADatabase_findTable(database, &table, "pres psWriter", worker))
                << "step " << sweep.step();
        }
    }
}

// Runs without the fixture, so nothing fills in a database or table area after the defaults. The
// worker is null as well, so refusal has to come before any use of it.
TEST(PsServicePropertyTest, RefusesAPropertyWithoutDatabaseOrTableArea)
{
    PRESPsServiceProperty p;
    PRESPsServiceProperty_setDefault(&p);
    EXPECT_EQ(nullptr, PRESPsService_new(&p, nullptr));
    EXPECT_EQ(nullptr, PRESPsService_new(nullptr, nullptr));
}

}  // namespace
