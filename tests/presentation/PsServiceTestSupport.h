/* PsServiceTestSupport: a publication and subscription service over a plain
 * database (table area 10, a publisher area 30, a subscriber area 20 and
 * the remote endpoints' area 40 that guards match records),
 * and the records endpoint creation and matching make: groups with their
 * handle and status condition, endpoints raising their group's endpoint
 * count, writer and reader matches. Records are made through the service's
 * own cursors, with the table locked and the group's area as record area.
 * TearDown removes the tables and checks the database empties.
 * Threads: the test's; tests with threads make workers of their own. */
#ifndef TESTS_PRESENTATION_PSSERVICETESTSUPPORT_H
#define TESTS_PRESENTATION_PSSERVICETESTSUPPORT_H

#include "presentation/CursorTestSupport.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PresentationTypes.h"

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"

#include <gtest/gtest.h>

#include <cstring>

class PsServiceFixture : public ::testing::Test {
protected:
    static constexpr MIGRtpsGuid kPrefix = {1, 2, 3, 0};

    void SetUp() override
    {
        factory = REDAWorkerFactory_new(64);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, databaseArea, nullptr, worker);
        ASSERT_NE(nullptr, database);
        tableEA = REDADatabase_createExclusiveArea(database, 10, worker);
        publisherEA =
            REDADatabase_createExclusiveArea(database, PRES_PS_SERVICE_PUBLISHER_EA_LEVEL, worker);
        subscriberEA =
            REDADatabase_createExclusiveArea(database, PRES_PS_SERVICE_SUBSCRIBER_EA_LEVEL, worker);
        remoteEndpointEA = REDADatabase_createExclusiveArea(database, 40, worker);
        blockingEA = REDADatabase_createExclusiveArea(database, 40, worker);
        ASSERT_NE(nullptr, blockingEA);
        ASSERT_NE(nullptr, tableEA);
        ASSERT_NE(nullptr, remoteEndpointEA);
        ASSERT_NE(nullptr, publisherEA);
        ASSERT_NE(nullptr, subscriberEA);
        PRESPsServiceProperty_setDefault(&property);
        property.workerFactory = factory;
        property.database = database;
        property.tableEA = tableEA;
        property.remoteEndpointEA = remoteEndpointEA;
        property.blockingEA = blockingEA;
        configure(&property);
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
    }

    /* Adjusts the property before the service is made. */
    virtual void configure(PRESPsServiceProperty *) {}

    void TearDown() override
    {
        if (service != nullptr) {
            EXPECT_EQ(PRESPsService_countTables(service), PRESPsService_removeTables(service, worker));
            PRESPsService_delete(service, worker);
        }
        REDADatabase_destroyExclusiveArea(database, tableEA, worker);
        REDADatabase_destroyExclusiveArea(database, remoteEndpointEA, worker);
        REDADatabase_destroyExclusiveArea(database, blockingEA, worker);
        REDADatabase_destroyExclusiveArea(database, publisherEA, worker);
        REDADatabase_destroyExclusiveArea(database, subscriberEA, worker);
        int empty = 0;
        for (int i = 0; i < 6 && !empty; ++i) {
            EXPECT_TRUE(REDADatabase_cleanup(database, &empty, worker));
        }
        EXPECT_EQ(1, empty);
        EXPECT_EQ(1, REDADatabase_delete(database, worker));
        REDAWorkerFactory_destroyExclusiveArea(factory, databaseArea);
        REDAWorkerFactory_delete(factory);
    }

    static MIGRtpsGuid guidOf(uint32_t objectId)
    {
        MIGRtpsGuid g = kPrefix;
        g.objectId = objectId;
        return g;
    }

    /* Asserts a record under a locked table and opens its read-write area.
     * Returns: the area (the cursor in *cursorOut, to finish), or NULL. */
    void *assertRecord(REDACursorPerWorker *perWorker, const void *key, const void *readOnly,
                       REDAExclusiveArea *area, REDAWeakReference *wr, REDACursor **cursorOut)
    {
        REDACursor *c = nullptr;
        *cursorOut = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &c, nullptr, worker)) {
            ADD_FAILURE() << "start";
            return nullptr;
        }
        if (!REDACursor_lockTable(c, nullptr)) {
            ADD_FAILURE() << "lock";
            REDACursor_finish(c);
            return nullptr;
        }
        int existed = 0;
        void *rw =
            REDACursor_assertAndModifyReadWriteArea(c, nullptr, &existed, wr, key, readOnly, area);
        EXPECT_NE(nullptr, rw);
        EXPECT_EQ(0, existed);
        if (rw == nullptr) {
            REDACursor_finish(c);
            return nullptr;
        }
        *cursorOut = c;
        return rw;
    }

    /* Opens the read-write area of wr in the table of perWorker. */
    void *openRecord(REDACursorPerWorker *perWorker, const REDAWeakReference &wr,
                     REDACursor **cursorOut)
    {
        return PRESTest_openRecord(perWorker, &wr, "table", cursorOut, worker);
    }

    /* A group record of table perWorker (area the group's), its handle
     * filled as group creation does. GroupRW: one of the group areas. */
    template <typename GroupRW>
    auto makeGroup(REDACursorPerWorker *perWorker, uint32_t oid, int32_t state,
                   REDAExclusiveArea *area) -> decltype(&static_cast<GroupRW *>(nullptr)->group)
    {
        REDACursor *c = nullptr;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        auto *rw = static_cast<GroupRW *>(assertRecord(perWorker, &oid, nullptr, area, &wr, &c));
        if (rw == nullptr) return nullptr;
        auto &g = rw->group;
        g.state = state;
        g.guid = guidOf(oid);
        EXPECT_EQ(PRES_RETCODE_OK,
                  PRESStatusCondition_initialize(&g.statusCondition, area, worker));
        g.service = service;
        g.selfWR = wr;
        REDACursor_finish(c);
        return &g;
    }

    /* Runs change on the read-write area RW of wr, opened for modification. */
    template <typename RW, typename Change>
    void withRecord(REDACursorPerWorker *perWorker, const REDAWeakReference &wr, Change change)
    {
        REDACursor *c = nullptr;
        RW *rw = static_cast<RW *>(openRecord(perWorker, wr, &c));
        ASSERT_NE(nullptr, rw);
        change(rw);
        REDACursor_finish(c);
    }

    PRESPsWriterGroup *makeWriterGroup(uint32_t oid, int32_t state = PRES_PS_ENTITY_STATE_ENABLED,
                                       REDAExclusiveArea *area = nullptr)
    {
        return makeGroup<PRESPsServiceWriterGroupRW>(service->writerGroupCursor[0], oid, state,
                                                     area != nullptr ? area : publisherEA);
    }

    PRESPsReaderGroup *makeReaderGroup(uint32_t oid, int32_t state = PRES_PS_ENTITY_STATE_ENABLED,
                                       REDAExclusiveArea *area = nullptr)
    {
        return makeGroup<PRESPsServiceReaderGroupRW>(service->readerGroupCursor[0], oid, state,
                                                     area != nullptr ? area : subscriberEA);
    }

    /* Raises (or lowers) the endpoint count of a group record. */
    void countEndpoint(REDACursorPerWorker *groupCursor, const REDAWeakReference &groupWR,
                       int delta)
    {
        REDACursor *c = nullptr;
        auto *count = static_cast<uint32_t *>(openRecord(groupCursor, groupWR, &c));
        ASSERT_NE(nullptr, count);
        *count += static_cast<uint32_t>(delta);
        REDACursor_finish(c);
    }

    static PRESPsWriter &handleOf(PRESPsServiceWriterRW *rw) { return rw->writer; }
    static PRESPsReader &handleOf(PRESPsServiceReaderRW *rw) { return rw->reader; }
    static void initializeStatuses(PRESPsServiceWriterRW *rw)
    {
        PRESPsWriterStatuses_initialize(&rw->statuses);
    }
    static void initializeStatuses(PRESPsServiceReaderRW *) {}
    static PRESPsServiceExtraSpaceKind spaceOf(PRESPsServiceWriterRW *)
    {
        return PRES_PS_SERVICE_SPACE_WRITER;
    }
    static PRESPsServiceExtraSpaceKind spaceOf(PRESPsServiceReaderRW *)
    {
        return PRES_PS_SERVICE_SPACE_READER;
    }

    /* An endpoint record of group in the table of perWorker, in the
     * group's area, raising the group's endpoint count. EndpointRW: the
     * writer's or reader's area; the handle is its first field. */
    template <typename EndpointRW, typename Group>
    EndpointRW *makeEndpoint(REDACursorPerWorker *perWorker, REDACursorPerWorker *groupCursor,
                             Group *group, uint32_t oid, int32_t state)
    {
        const PRESPsServiceEndpointKey key = {group->guid.objectId, oid};
        REDACursor *c = nullptr;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        REDAExclusiveArea *area = group->statusCondition.base.exclusiveArea;
        auto *rw = static_cast<EndpointRW *>(assertRecord(perWorker, &key, nullptr, area, &wr, &c));
        if (rw == nullptr) return nullptr;
        auto &e = handleOf(rw);
        e.state = state;
        e.guid = guidOf(oid);
        EXPECT_EQ(PRES_RETCODE_OK,
                  PRESStatusCondition_initialize(&e.statusCondition, area, worker));
        e.group = group;
        e.service = service;
        e.selfWR = wr;
        /* the creator's space, as creation points the handle at it */
        const int32_t offset = PRESPsService_getUserObjectOffset(service, spaceOf(rw));
        e.userObject = offset >= 0 ? reinterpret_cast<char *>(rw) + offset : nullptr;
        rw->userObject = e.userObject;
        initializeStatuses(rw);
        REDACursor_finish(c);
        countEndpoint(groupCursor, group->selfWR, 1);
        return rw;
    }

    PRESPsWriter *makeWriter(PRESPsWriterGroup *group, uint32_t oid,
                             int32_t state = PRES_PS_ENTITY_STATE_ENABLED)
    {
        PRESPsServiceWriterRW *rw = makeEndpoint<PRESPsServiceWriterRW>(
            service->writerCursor[0], service->writerGroupCursor[0], group, oid, state);
        return rw != nullptr ? &rw->writer : nullptr;
    }

    PRESPsReader *makeReader(PRESPsReaderGroup *group, uint32_t oid,
                             int32_t state = PRES_PS_ENTITY_STATE_ENABLED)
    {
        PRESPsServiceReaderRW *rw = makeEndpoint<PRESPsServiceReaderRW>(
            service->readerCursor[0], service->readerGroupCursor[0], group, oid, state);
        return rw != nullptr ? &rw->reader : nullptr;
    }

    /* A writer-reader match of a local writer with the remote reader. */
    void addWriterMatch(const PRESPsWriter *writer, const MIGRtpsGuid &remoteReader, int32_t state,
                        int32_t compatible)
    {
        const PRESPsServiceMatchKey key = {remoteReader, writer->guid.objectId};
        const PRESPsServiceMatchRO ro = {};
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceMatchRW *>(assertRecord(
            service->writerReaderMatchCursor[0], &key, &ro, remoteEndpointEA, nullptr, &c));
        ASSERT_NE(nullptr, rw);
        rw->state = state;
        rw->compatible = compatible;
        REDACursor_finish(c);
    }

    /* A reader-writer match: remoteKey is the match's key, keptWriter the
     * remote writer record's GUID the match keeps. */
    void addReaderMatch(const PRESPsReader *reader, const MIGRtpsGuid &remoteKey,
                        const MIGRtpsGuid &keptWriter, int32_t state, int32_t compatible,
                        int32_t primary, int32_t exclusion)
    {
        const PRESPsServiceMatchKey key = {remoteKey, reader->guid.objectId};
        PRESPsServiceMatchRO ro = {};
        ro.extraChannel = exclusion;
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceMatchRW *>(assertRecord(
            service->readerWriterMatchCursor[0], &key, &ro, remoteEndpointEA, nullptr, &c));
        ASSERT_NE(nullptr, rw);
        rw->state = state;
        rw->compatible = compatible;
        rw->remoteWriterGuid = keptWriter;
        rw->firstChannel = primary;
        REDACursor_finish(c);
    }

    /* Removes the record of wr from the table of perWorker (the record's
     * memory stays until the database's cleanup). */
    void removeRecord(REDACursorPerWorker *perWorker, const REDAWeakReference &wr)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &c, nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        REDACursor_finish(c);
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *tableEA = nullptr;
    REDAExclusiveArea *remoteEndpointEA = nullptr; /* match records, level 40 */
    REDAExclusiveArea *blockingEA = nullptr;       /* "pres semaphore", level 40 */
    REDAExclusiveArea *publisherEA = nullptr;
    REDAExclusiveArea *subscriberEA = nullptr;
    PRESPsServiceProperty property = {};
    PRESPsService *service = nullptr;
};

#endif
