/* PsServiceParticipantFixture: a real presentation participant (its
 * active facade with database, event and receive threads, the areas of
 * ActiveParticipantFixture; that header's stand-ins are not included, as
 * their reader handle would hide the service's) and a service
 * property filled as the C interface's participant fills it, with every
 * optional pool switched on; tests make the service themselves.
 * Threads: the test's, beside the facade's. */
#ifndef TESTS_PRESENTATION_PSSERVICEPARTICIPANTFIXTURE_H
#define TESTS_PRESENTATION_PSSERVICEPARTICIPANTFIXTURE_H

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTestSupport.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceImpl.h"

#include "reliability/ActiveFacade.h"
#include "reliability/ActiveFacadeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

/* Stops the event thread member of publisher's record (the batch-flush
 * or the topic-query one), when a writer started it, as the publisher's
 * destruction does: its events run no more. */
inline void stopPublisherEventThread(PRESPsService *service, const REDAWeakReference &publisher,
                                     PRESEventThread PRESPsServiceWriterGroupRW::*member,
                                     REDAWorker *worker)
{
    if (service == nullptr) return;
    REDACursor *c = nullptr;
    auto *g = static_cast<PRESPsServiceWriterGroupRW *>(
        PRESTest_openRecord(service->writerGroupCursor[0], &publisher, "g", &c, worker));
    if (g == nullptr) return;
    PRESEventThread *thread = &(g->*member);
    const bool running = thread->generator != nullptr;
    if (running) {
        EXPECT_TRUE(PRESEventThread_shutdown(thread, worker));
    }
    REDACursor_finishReadWriteArea(c);
    REDACursor_finish(c);
    if (!running) return;
    const JIXNtpTime timeout = {10, 0};
    EXPECT_TRUE(PRESEventThread_waitForShutdown(thread, &timeout));
    EXPECT_TRUE(PRESEventThread_finalize(thread, worker));
}

class PsServiceParticipantFixture : public ActiveFacadeFixture {
protected:
    void SetUp() override
    {
        objectsPerWorker = 256; /* the service alone keeps some 45 cursor slots */
        ActiveFacadeFixture::SetUp();
        tableEA = REDADatabase_createExclusiveArea(database, 10, worker);
        topicSemaphoreEA = REDADatabase_createExclusiveArea(database, 40, worker);
        installTransports();
        blockingEA = REDADatabase_createExclusiveArea(database, 40, worker);
        remoteEndpointEA = REDADatabase_createExclusiveArea(database, 40, worker);
        const MIGRtpsGuid guid = participantGuid;
        PRESParticipantProperty pp = PRESParticipantProperty_default();
        /* the facade's shut-down checks every 10 ms instead of every second,
         * so that each test's teardown does not wait whole seconds */
        pp.facadeProperty.shutdownCleanupPeriod = {0, 42949673};
        adjustParticipantProperty(&pp);
        participant = PRESParticipant_new(&guid, configurator, factory, activeDatabase, clock,
                                          clock, tableEA, topicSemaphoreEA, &reports.listener,
                                          nullptr, &pp, nullptr, 0, participantSecurity, nullptr,
                                          nullptr, nullptr, worker);
        ASSERT_NE(nullptr, participant);
        PRESPsServiceProperty_setDefault(&property);
        property.participant = participant;
        property.workerFactory = factory;
        property.database = database;
        property.clock = clock;
        property.tableEA = tableEA;
        property.remoteEndpointEA = remoteEndpointEA;
        property.blockingEA = blockingEA;
        property.publisherGroupDataMaxLength = 16;
        property.subscriberGroupDataMaxLength = 17;
        property.writerUserDataMaxLength = 18;
        property.readerUserDataMaxLength = 19;
        property.topicDataMaxLength = 20;
        property.contentFilterPropertyMaxLength = 100;
        property.writerPropertyListMaxLength = 14;
        property.writerPropertyStringMaxLength = 814;
        property.readerPropertyListMaxLength = 15;
        property.readerPropertyStringMaxLength = 900;
        property.channelSeqMaxLength = 4;
        property.channelFilterExpressionMaxLength = 32;
        property.maxEndpointGroups = 3;
        property.maxEndpointGroupCumulativeCharacters = 40;
        adjustServiceProperty(&property);
    }

    /* A derived fixture's changes to the service's property (after the
     * values above, before the service is made). */
    virtual void adjustServiceProperty(PRESPsServiceProperty *) {}

    /* The participant's transports, installed before it is made: UDPv4
     * unless a fixture puts others in its place. */
    virtual void installTransports() { installUdp(); }
    /* Lets a fixture change the participant's property before it is made. */
    virtual void adjustParticipantProperty(PRESParticipantProperty *) {}
    /* The security state the participant is made with (read only when the
     * property enables authentication; NULL: none). */
    const PRESParticipantSecurity *participantSecurity = nullptr;


    /* Shuts the service down, lets the event thread fire what the service
     * posted before (its handlers drop their events once it is shut down:
     * enabling's link events rerun until then) and deletes it. */
    void shutdownAndDeleteService()
    {
        EXPECT_TRUE(PRESPsService_shutdown(service, nullptr, worker));
        settleEvents();
        stopFacadeThreads();
        PRESPsService_delete(service, worker);
        service = nullptr;
    }

    /* Joins the facade's threads, as the participant's shutdown does before
     * anything it holds is deleted: the reliability services keep periodic
     * events (heartbeats, repairs) whose listeners live in the services, and
     * none of them may fire once a service is freed. The participant's
     * deletion leaves a facade that is already shut down alone. */
    void stopFacadeThreads()
    {
        if (participant == nullptr || participant->property.isPassive) return;
        auto *facade = reinterpret_cast<COMMENDActiveFacade *>(participant->facade);
        if (facade == nullptr || __atomic_load_n(&facade->state, __ATOMIC_ACQUIRE) ==
                                     COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN) {
            return;
        }
        EXPECT_TRUE(COMMENDActiveFacade_preShutdownWakeup(facade, worker));
        EXPECT_TRUE(COMMENDActiveFacade_shutdown(facade, worker));
    }

    /* Returns once the facade's event thread fired a marker posted due 50 ms
     * from now: events fire in time order, so every event due before it has
     * run (an event rescheduled by its handler runs again at its new time). */
    void settleEvents()
    {
        struct Marker {
            JIXEventGeneratorListener base;
            mutable std::atomic<int> fired{0};
            static int onEvent(const JIXEventGeneratorListener *l, JIXNtpTime *, JIXNtpTime *,
                               const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                               const void *, REDAWorker *)
            {
                reinterpret_cast<const Marker *>(l)->fired.store(1);
                return 0;
            }
        };
        static_assert(offsetof(Marker, base) == 0, "the listener heads the marker");
        Marker marker;
        marker.base.onEvent = Marker::onEvent;
        JIXNtpTime due = {0, 0};
        ASSERT_TRUE(clock->getTime(clock, &due));
        due = JIXNtpTime_addSaturating(due, JIXNtpTime{0, JIXNtpTime_fracFromNanosec(50000000)});
        const unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        const JIXNtpTime snooze = {0, 0};
        JIXEventGenerator *generator = participant->facade->eventGenerator;
        ASSERT_TRUE(generator->postEvent(generator, &due, &snooze, &marker.base, storage, 0));
        ASSERT_TRUE(eventually([&] { return marker.fired.load() != 0; }));
    }

    void TearDown() override
    {
        if (service != nullptr) {
            EXPECT_TRUE(PRESPsService_shutdown(service, nullptr, worker));
            settleEvents();
            stopFacadeThreads();
            PRESPsService_delete(service, worker);
            service = nullptr;
        }
        if (participant != nullptr) {
            participant->property.securityEnabled = 0;
            EXPECT_EQ(PRES_TABLE_COUNT, PRESParticipantTestSupport_removeTables(participant, worker));
            int reason = 0;
            EXPECT_TRUE(PRESParticipant_delete(participant, &reason, worker));
        }
        REDADatabase_destroyExclusiveArea(database, blockingEA, worker);
        REDADatabase_destroyExclusiveArea(database, remoteEndpointEA, worker);
        REDADatabase_destroyExclusiveArea(database, tableEA, worker);
        REDADatabase_destroyExclusiveArea(database, topicSemaphoreEA, worker);
        ActiveFacadeFixture::TearDown();
    }

    bool hasTable(const char *name)
    {
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        return REDADatabase_findTable(database, &table, name, worker) != 0;
    }

    /* Opens every record of the table of slot, hands its read-write area
     * to release, then removes the record. */
    template <typename Release>
    void removeRecords(REDACursorPerWorker *slot, Release release)
    {
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            void *rw = REDACursor_modifyReadWriteArea(c, nullptr);
            ASSERT_NE(nullptr, rw);
            release(rw);
            REDACursor_finishReadWriteArea(c);
            EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        }
        REDACursor_finish(c);
    }

    /* Gives back every publisher and subscriber record of the service. */
    void releaseGroupRecords()
    {
        if (service == nullptr) return;
        removeRecords(service->writerGroupCursor[0], [&](void *rw) {
            PRESPsService_releaseWriterGroupRW(
                service, static_cast<PRESPsServiceWriterGroupRW *>(rw), worker);
        });
        removeRecords(service->readerGroupCursor[0], [&](void *rw) {
            PRESPsService_releaseReaderGroupRW(
                service, static_cast<PRESPsServiceReaderGroupRW *>(rw), worker);
        });
    }

    /* Removes the record of wr from the table of slot. */
    void removeRecord(REDACursorPerWorker *slot, const REDAWeakReference &wr)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        REDACursor_finish(c);
    }

    /* The number of records of the table of slot, or -1. */
    int recordCount(REDACursorPerWorker *slot)
    {
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        if (c == nullptr) return -1;
        int count = 0;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) ++count;
        REDACursor_finish(c);
        return count;
    }

    REDAExclusiveArea *tableEA = nullptr;
    REDAExclusiveArea *topicSemaphoreEA = nullptr;
    PRESParticipant *participant = nullptr;
    REDAExclusiveArea *blockingEA = nullptr;
    REDAExclusiveArea *remoteEndpointEA = nullptr;
    PRESPsServiceProperty property = {};
    PRESPsService *service = nullptr;
    /* The participant's GUID, read by SetUp: a fixture standing for one of
     * several participants in the process gives each its own prefix. */
    MIGRtpsGuid participantGuid = {0x7f000001, 0x51, 0x61, 0x1c1};
};

#endif
