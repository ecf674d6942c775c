/* Local writers and readers as the participant sees them: both begin
 * with its local endpoint head. */
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceEndpoint.h"

#include "PsServiceEndpointFixture.h"
#include "TwoParticipantFixture.h"
#include "support/LogCapture.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

/* ------------------------------------------------------------------------
 * One participant */

class PsServiceLocalEndpointDestroyTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override { setUpServiceWithGroups(); }
    void TearDown() override { tearDownServiceWithGroups(); }

    PRESLocalEndpoint *create(uint32_t oid)
    {
        const bool writer = (oid & 0x3f) == 2 || (oid & 0x3f) == 3;
        return PRESPsService_createLocalEndpoint(&service->base, nullptr, nullptr,
                                                 writer ? publisher : subscriber,
                                                 PRESTopic_getSelfWR(topic), &plugin, oid, nullptr,
                                                 nullptr, 0, worker);
    }

    int32_t topicEndpoints() const
    {
        const auto *rw = reinterpret_cast<const PRESLocalTopicRW *>(
            reinterpret_cast<const char *>(topic) - offsetof(PRESLocalTopicRW, topicRecord));
        return rw->localEndpointCount;
    }

    template <typename RW>
    uint32_t endpointCountOf(REDACursorPerWorker *slot, const REDAWeakReference &group)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<RW *>(
            PRESPsService_openRecord(slot, &group, "g", "test", &c, worker));
        const uint32_t n = rw != nullptr ? rw->endpointCount : 0xffffffffu;
        if (c != nullptr) REDACursor_finish(c);
        return n;
    }
    uint32_t writersInPublisher()
    {
        return endpointCountOf<PRESPsServiceWriterGroupRW>(
            service->writerGroupCursor[0], reinterpret_cast<PRESPsWriterGroup *>(publisher)->selfWR);
    }
    uint32_t readersInSubscriber()
    {
        return endpointCountOf<PRESPsServiceReaderGroupRW>(
            service->readerGroupCursor[0],
            reinterpret_cast<PRESPsReaderGroup *>(subscriber)->selfWR);
    }
};

/* The participant sees both kinds through its local endpoint head: a
 * writer's head once named its selfWR as the service. */
TEST_F(PsServiceLocalEndpointDestroyTest, WritersAndReadersBeginWithTheParticipantsHead)
{
    PRESLocalEndpoint *writer = create(0x02);
    PRESLocalEndpoint *reader = create(0x04);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, reader);
    for (PRESLocalEndpoint *e : {writer, reader}) {
        EXPECT_EQ(&service->base, e->service);
        EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, e->state);
        EXPECT_EQ(participant->guid.hostId, e->guid.hostId);
    }
    EXPECT_EQ(participant, writer->participant);
    EXPECT_EQ(&reinterpret_cast<PRESPsWriter *>(writer)->statusCondition, &writer->statusCondition);
}

}  // namespace
