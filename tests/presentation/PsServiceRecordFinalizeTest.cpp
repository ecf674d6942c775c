/* The record finalizers of the local endpoint and group tables on a real
 * participant and service: a destroyed writer, reader, publisher or
 * subscriber keeps its pool buffers while a cursor of another thread that
 * started before the destruction may still read its record, and gives
 * them back when the database frees it. (The remote records' finalizers
 * and the service deletion's order are tested with the remote endpoints,
 * PsServiceRemoteEndpointTest.cpp.) */
#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsServiceEndpoint.h"

#include "PsServiceEndpointFixture.h"
#include "RemoteParticipantTestSupport.h"

#include <functional>
#include <vector>

namespace {

// Tests here run on a service that already has one publisher and one subscriber group, which the
// endpoint cases use as parents. The two helpers create an entity whose data, name and role are
// filled in, so that each new entity draws on its pools.
class PsServiceRecordFinalizeTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override { setUpServiceWithGroups(); }
    void TearDown() override { tearDownServiceWithGroups(); }

    // Kind 0x02 makes a writer and any other value a reader. Both property structures start from
    // the defaults and get the same buffers, but only the one that fits the kind is passed on, as
    // an untyped pointer, so the kind and the pointer must agree.
    PRESLocalEndpoint *createEndpoint(PRESGroup *group, uint32_t kind)
    {
        const bool writer = kind == 0x02;
        PRESPsServiceWriterProperty wp = *PRESPsServiceWriterProperty_getDefault();
        PRESPsServiceReaderProperty rp = *PRESPsServiceReaderProperty_getDefault();
        // The three-byte array is given as both the capacity and the length in use, here 3 and 3.
        wp.userData = rp.userData = {sizeof data, sizeof data, data};
        wp.entityName = rp.entityName = {name, role};
        return PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, group, PRESTopic_getSelfWR(topic), &plugin, kind,
            writer ? static_cast<const void *>(&wp) : static_cast<const void *>(&rp), nullptr, 0,
            worker);
    }

    // Kind 0x08 makes a publisher and any other value a subscriber; the kind also picks which of
    // the fixture's two administrators is passed along.
    PRESGroup *createGroup(int32_t kind)
    {
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        p.groupData = {sizeof data, sizeof data, data};
        p.entityName = {name, role};
        return PRESPsService_createGroup(&service->base, nullptr, nullptr, kind, &p, nullptr, 0,
                                         kind == 0x08 ? publisherEA : subscriberEA, worker);
    }

    // The properties point into these members, so they belong to the fixture and outlive each
    // create call.
    uint8_t data[3] = {1, 2, 3};
    char name[8] = "entity";
    char role[8] = "role";
};

TEST_F(PsServiceRecordFinalizeTest, ADestroyedEntitysBuffersStayUntilNoOlderCursorSeesItsRecord)
{
    // One row describes one kind of entity. The pools are pointers to members of the service, so
    // the same loop can read either pool of each row, and make and destroy pass the entity as void
    // * because endpoints and groups have different types.
    struct Case {
        const char *name;
        REDAFastBufferPool *PRESPsService::*dataPool;
        REDAFastBufferPool *PRESPsService::*namePool;
        std::function<void *()> make;
        std::function<int(void *)> destroy;
    };
    // The destroy functions capture this variable by reference, so it is declared before the table
    // and lives as long as it.
    int reason = 0;
    const Case cases[] = {
        {"writer", &PRESPsService::writerUserDataPool, &PRESPsService::publicationNamePool,
         [&] { return static_cast<void *>(createEndpoint(publisher, 0x02)); },
         [&](void *e) {
             // An endpoint is destroyed through the participant, with the group it was created in;
             // the group cases below go straight to the service.
             return PRESParticipant_destroyLocalEndpoint(
                 participant, &reason, publisher, static_cast<PRESLocalEndpoint *>(e), worker);
         }},
        {"reader", &PRESPsService::readerUserDataPool, &PRESPsService::subscriptionNamePool,
         [&] { return static_cast<void *>(createEndpoint(subscriber, 0x04)); },
         [&](void *e) {
             return PRESParticipant_destroyLocalEndpoint(
                 participant, &reason, subscriber, static_cast<PRESLocalEndpoint *>(e), worker);
         }},
        {"publisher", &PRESPsService::publisherGroupDataPool, &PRESPsService::publisherNamePool,
         [&] { return static_cast<void *>(createGroup(0x08)); },
         [&](void *g) {
             return PRESPsService_destroyGroup(&service->base, &reason, static_cast<PRESGroup *>(g),
                                               worker);
         }},
        {"subscriber", &PRESPsService::subscriberGroupDataPool, &PRESPsService::subscriberNamePool,
         [&] { return static_cast<void *>(createGroup(0x09)); },
         [&](void *g) {
             return PRESPsService_destroyGroup(&service->base, &reason, static_cast<PRESGroup *>(g),
                                               worker);
         }},
    };
    /* the older cursors' slots, case by case */
    REDACursorPerWorker *const tables[] = {service->writerCursor[1], service->readerCursor[1],
                                           service->writerGroupCursor[1],
                                           service->readerGroupCursor[1]};
    // The older cursor needs a worker of its own, because cursors are kept per worker and the
    // destruction and cleanup run on the fixture's worker.
    REDAWorker *older = REDAWorkerFactory_createWorker(factory, "older");
    ASSERT_NE(nullptr, older);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        REDAFastBufferPool *dataPool = service->*c.dataPool;
        REDAFastBufferPool *namePool = service->*c.namePool;
        // Expectations are relative to these counts, since buffers may already be in use before
        // the entity exists. This count hides the member array of the same name, which the make
        // functions still use.
        const int32_t data = inUse(dataPool);
        const int32_t names = inUse(namePool);
        void *entity = c.make();
        ASSERT_NE(nullptr, entity) << c.name;
        EXPECT_EQ(data + 1, inUse(dataPool)) << c.name;
        // An entity takes two buffers from its name pool, one for the name and one for the role.
        // Starting from 0 data and 0 name buffers, the counts go to 1 and 2, stay there after the
        // destruction, and return to 0 and 0 once the cursor is finished.
        EXPECT_EQ(names + 2, inUse(namePool)) << c.name;

        REDACursor *cursor = nullptr;
        // The cursor must start before the destruction: it is its earlier start that holds the
        // record back from being freed.
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(tables[i], &cursor, nullptr, older))
            << c.name;
        ASSERT_TRUE(c.destroy(entity)) << c.name;
        // The cleanup gives the database a chance to free the record while the older cursor is
        // still open. Without this call, unchanged counts would prove nothing about the cursor.
        ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
        EXPECT_EQ(data + 1, inUse(dataPool)) << c.name << ": read by the older cursor";
        EXPECT_EQ(names + 2, inUse(namePool)) << c.name;

        REDACursor_finish(cursor);
        // The predicate runs the cleanup itself because the buffers come back only when the
        // database frees the record. It is repeated, as one pass may come too early while another
        // cursor is still open.
        EXPECT_TRUE(eventually([&] {
            REDADatabase_cleanup(database, nullptr, worker);
            return inUse(dataPool) == data && inUse(namePool) == names;
        })) << c.name
            << ": " << inUse(dataPool) << " data and " << inUse(namePool) << " name buffers in use";
    }
    // Each pass of the loop has finished its cursor by now, so the worker no longer has one open.
    REDAWorkerFactory_destroyWorker(factory, older);
}

}  // namespace
