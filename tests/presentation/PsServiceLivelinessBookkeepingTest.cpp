/* The service's reader lease minimum follows its readers' whole life on a
 * real participant and service: enabling puts each reader's lease in
 * (the shortest wins at once), a property change that keeps the lease
 * leaves it, and destroying the reader that held the minimum has the
 * recompute event (on the participant's event thread) find the next
 * shortest among the readers left. */
#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsServiceActivity.h"
#include "presentation/PsServiceEndpoint.h"

#include "PsServiceEndpointFixture.h"
#include "TwoParticipantFixture.h"
#include "WriterHistoryDriverTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

class PsServiceLivelinessBookkeepingTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override { setUpServiceWithGroups(); }
    void TearDown() override { tearDownServiceWithGroups(); }
    void adjustTopicType(PRESTypePlugin *type) override { whdtest::useValueType(type); }

    PRESPsServiceReaderProperty readerProperty(int32_t leaseSeconds)
    {
        PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
        p.readerResourceLimits.maxRemoteWritersPerSample = 5;
        twoparticipants::keepAll(&p.history, &p.resourceLimits);
        p.liveliness.leaseDuration = {leaseSeconds, 0};
        return p;
    }
    PRESLocalEndpoint *reader(uint32_t oid, int32_t leaseSeconds)
    {
        const PRESPsServiceReaderProperty p = readerProperty(leaseSeconds);
        return PRESPsService_createLocalEndpoint(&service->base, nullptr, nullptr, subscriber,
                                                 PRESTopic_getSelfWR(topic), &plugin, oid, &p,
                                                 nullptr, 0, worker);
    }
    /* The service's reader lease minimum, read under its area. */
    JIXNtpTime minimum()
    {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        const JIXNtpTime v = service->livelinessDuration[PRES_PS_SERVICE_MIN_READER_LEASE];
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        return v;
    }
    bool minimumIs(int32_t seconds)
    {
        return JIXNtpTime_compare(minimum(), JIXNtpTime{seconds, 0}) == 0;
    }
};

TEST_F(PsServiceLivelinessBookkeepingTest, TheReaderLeaseMinimumFollowsEnablingChangesAndDestruction)
{
    ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    EXPECT_TRUE(JIXNtpTime_isInfinite(minimum()));
    PRESLocalEndpoint *eight = reader(0x00000104, 8);
    PRESLocalEndpoint *five = reader(0x00000204, 5);
    ASSERT_NE(nullptr, eight);
    ASSERT_NE(nullptr, five);
    int reason = 0;
    LogCapture log;
    ASSERT_TRUE(PRESPsService_enableAllEntities(service, &reason, worker)) << log.text();
    ASSERT_EQ(PRES_PS_ENTITY_STATE_ENABLED, five->state);
    EXPECT_TRUE(minimumIs(5)) << minimum().sec;

    /* a change that keeps the lease (liveliness cannot change once
     * enabled) leaves the minimum */
    PRESPsServiceReaderProperty same = readerProperty(5);
    EXPECT_TRUE(PRESPsService_setLocalEndpointProperty(service, &reason, five, &same, worker))
        << log.text();
    EXPECT_TRUE(minimumIs(5)) << minimum().sec;

    /* the reader holding the minimum goes: the event thread finds 8 s */
    ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber, five, worker))
        << log.text();
    EXPECT_TRUE(eventually([&] { return minimumIs(8); })) << minimum().sec;
    /* and after the last one, none is left */
    ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber, eight, worker))
        << log.text();
    EXPECT_TRUE(eventually([&] { return JIXNtpTime_isInfinite(minimum()); })) << minimum().sec;
}

}  // namespace
