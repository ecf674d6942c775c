/* ParticipantFixture: a passive participant over a plain database, a
 * configurator with an intra-process transport and the two participant
 * areas (tableEA 10, topicSemaphoreEA 40), for the tests of the
 * participant's operations. The participant's tables are removed (as
 * shutdown does) before it is deleted, so the database empties.
 * Threads: the test's; the threads test adds workers of its own. */
#ifndef TESTS_PRESENTATION_PARTICIPANTFIXTURE_H
#define TESTS_PRESENTATION_PARTICIPANTFIXTURE_H

#include "presentation/CursorTestSupport.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantTestSupport.h"
#include "presentation/TypePlugin.h"

#include "PresentationStandIns.h"
#include "netio/NetioTestSupport.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <initializer_list>

/* A UDPv4-style locator of kind on 127.0.0.1:port. */
inline JIXNetioLocator ParticipantFixture_locator(int32_t kind, uint32_t port)
{
    JIXNetioLocator l = {};
    l.kind = kind;
    l.address[12] = 127;
    l.address[15] = 1;
    l.port = port;
    return l;
}
/* A list of kind-1 loopback locators, one per port. */
inline PRESLocatorQosPolicy ParticipantFixture_locatorList(std::initializer_list<uint32_t> ports)
{
    PRESLocatorQosPolicy list = {};
    for (uint32_t port : ports) list.locators[list.count++] = ParticipantFixture_locator(1, port);
    return list;
}

/* A type plug-in that attaches with a fixed participant data and detaches
 * doing nothing, for tests that only need a registered type. */
inline PRESTypePluginParticipantData ParticipantFixture_attach(
    void *, const PRESTypePluginParticipantInfo *, int, void *, const JIXCdrTypeCode *)
{
    static int data;
    return &data;
}
inline void ParticipantFixture_detach(PRESTypePluginParticipantData) {}

class ParticipantFixture : public NetioFixture {
protected:
    static constexpr int32_t kIntraClass = 3;

    void SetUp() override
    {
        NetioFixture::SetUp();
        g_remoteParticipants = RemoteParticipantDouble();
        clock = JIXMonotonicClock_new();
        TestTransport &t = makeTransport("intra", kIntraClass, 0, 9216, 1024);
        install(t);
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
        tableEA = REDADatabase_createExclusiveArea(database, 10, worker);
        topicSemaphoreEA = REDADatabase_createExclusiveArea(database, 40, worker);
        ASSERT_NE(nullptr, tableEA);
        ASSERT_NE(nullptr, topicSemaphoreEA);
    }

    void shutdownLayers() override
    {
        destroyParticipant();
        REDADatabase_destroyExclusiveArea(database, tableEA, worker);
        REDADatabase_destroyExclusiveArea(database, topicSemaphoreEA, worker);
        NetioFixture::shutdownLayers();
        JIXMonotonicClock_delete(clock);
        clock = nullptr;
    }

    /* A passive property with the test's ids. */
    static PRESParticipantProperty passiveProperty()
    {
        PRESParticipantProperty p = PRESParticipantProperty_default();
        p.isPassive = 1;
        return p;
    }

    /* finalizeListener (or NULL): told of each entity's user object as
     * its record is reclaimed. */
    PRESParticipant *create(const PRESParticipantProperty &property,
                            const PRESEntityFinalizeListener *finalizeListener = nullptr)
    {
        return PRESParticipant_new(&guid, configurator, factory, database, clock, clock, tableEA,
                                   topicSemaphoreEA, nullptr, finalizeListener, &property, nullptr,
                                   0, nullptr, nullptr, nullptr, nullptr, worker);
    }

    void createParticipant(const PRESParticipantProperty &property = passiveProperty())
    {
        participant = create(property);
        ASSERT_NE(nullptr, participant);
    }

    void destroyParticipant()
    {
        if (participant == nullptr) return;
        EXPECT_EQ(PRES_TABLE_COUNT, PRESParticipantTestSupport_removeTables(participant, worker));
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_delete(participant, &reason, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        participant = nullptr;
    }

    static PRESTypePlugin plainPlugin()
    {
        PRESTypePlugin p;
        PRESTypePlugin_initialize(&p, PRES_TYPEPLUGIN_KIND_C);
        p.onParticipantAttached = ParticipantFixture_attach;
        p.onParticipantDetached = ParticipantFixture_detach;
        return p;
    }

    /* The count of name in "string", or -1 when it has no record. */
    int stringCount(const char *name)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        if (!PRESParticipant_lookupStringWeakReference(participant, &wr, name, worker)) return -1;
        REDACursor *c = PRESTest_startCursor(participant->stringCursorPerWorker, "string", worker);
        PRESStringRW rw = {-2};
        if (c != nullptr && REDACursor_gotoWeakReference(c, nullptr, &wr)) {
            REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0);
        }
        if (c != nullptr) REDACursor_finish(c);
        return rw.referenceCount;
    }

    MIGRtpsGuid guid = {0x01020304, 0x0a0b0c0d, 0x11, 0x1c1};
    JIXClock *clock = nullptr;
    REDAExclusiveArea *tableEA = nullptr;
    REDAExclusiveArea *topicSemaphoreEA = nullptr;
    PRESParticipant *participant = nullptr;
};

#endif
