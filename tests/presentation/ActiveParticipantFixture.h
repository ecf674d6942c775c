/* ActiveParticipantFixture: the active facade fixture (real active
 * database, event and receive threads over UDPv4) with the two participant
 * areas (tableEA 10, topicSemaphoreEA 40), for the participant tests that
 * need the facade's threads or its job dispatcher.
 * Threads: the test's, beside the facade's. */
#ifndef TESTS_PRESENTATION_ACTIVEPARTICIPANTFIXTURE_H
#define TESTS_PRESENTATION_ACTIVEPARTICIPANTFIXTURE_H

#include "PresentationStandIns.h"
#include "reliability/ActiveFacadeTestSupport.h"

class ActiveParticipantFixture : public ActiveFacadeFixture {
protected:
    void SetUp() override
    {
        ActiveFacadeFixture::SetUp();
        g_remoteParticipants = RemoteParticipantDouble();
        tableEA = REDADatabase_createExclusiveArea(database, 10, worker);
        topicSemaphoreEA = REDADatabase_createExclusiveArea(database, 40, worker);
        installUdp();
    }

    void TearDown() override
    {
        REDADatabase_destroyExclusiveArea(database, tableEA, worker);
        REDADatabase_destroyExclusiveArea(database, topicSemaphoreEA, worker);
        ActiveFacadeFixture::TearDown();
    }

    REDAExclusiveArea *tableEA = nullptr;
    REDAExclusiveArea *topicSemaphoreEA = nullptr;
};

#endif
