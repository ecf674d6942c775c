/* PsServiceGroupFixture: a PsServiceParticipantFixture whose service is
 * made by SetUp (partitions of up to 64 characters) with an area for the
 * groups the test creates; TearDown gives every group record back before
 * the service goes. Threads: the test's, beside the facade's. */
#ifndef TESTS_PRESENTATION_PSSERVICEGROUPFIXTURE_H
#define TESTS_PRESENTATION_PSSERVICEGROUPFIXTURE_H

#include "PsServiceParticipantFixture.h"

class PsServiceGroupFixture : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        groupEA = REDADatabase_createExclusiveArea(database, 30, worker);
        property.maxPartitionCumulativeCharacters = 64;
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
    }

    void TearDown() override
    {
        releaseGroupRecords();
        REDADatabase_destroyExclusiveArea(database, groupEA, worker);
        PsServiceParticipantFixture::TearDown();
    }

    REDAExclusiveArea *groupEA = nullptr;
};

#endif
