/* Copy-out of local endpoint properties on the fixture's records: the kept
 * QoS and the key word come back, a destroyed endpoint and a handle that is
 * no endpoint are refused. */
#include "presentation/PsServicePropertyAccess.h"

#include "PsServiceTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

class PsServicePropertyAccessTest : public PsServiceFixture {
protected:
    PRESPsWriterGroup *publisher = nullptr;
    PRESPsReaderGroup *subscriber = nullptr;
    PRESPsServiceWriterRW *writer = nullptr;
    PRESPsServiceReaderRW *reader = nullptr;

    void SetUp() override
    {
        PsServiceFixture::SetUp();
        publisher = makeWriterGroup(0x108);
        subscriber = makeReaderGroup(0x109);
        ASSERT_TRUE(publisher && subscriber);
        writer = makeEndpoint<PRESPsServiceWriterRW>(service->writerCursor[0],
                                                     service->writerGroupCursor[0], publisher,
                                                     0x502, PRES_PS_ENTITY_STATE_ENABLED);
        reader = makeEndpoint<PRESPsServiceReaderRW>(service->readerCursor[0],
                                                     service->readerGroupCursor[0], subscriber,
                                                     0x504, PRES_PS_ENTITY_STATE_ENABLED);
        ASSERT_TRUE(writer && reader);
        PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
        w.deadline = {4, 0};
        w.ownershipStrength = 12;
        w.reliability.kind = PRES_RELIABILITY_RELIABLE;
        const PRESPsPresentationQos presentation = {1, 1, 0};
        const REDAWeakReference topic = REDA_WEAK_REFERENCE_INVALID;
        const MIGRtpsGuid own = writer->writer.guid;
        withRecord<PRESPsServiceWriterRW>(
            service->writerCursor[0], writer->writer.selfWR, [&](PRESPsServiceWriterRW *rw) {
                std::memset(&rw->qos, 0, sizeof rw->qos);
                ASSERT_EQ(
                    PRESPsServiceWriterRW_copyFromProperty(
                        nullptr, &rw->qos, &own, &w, &presentation, &topic, nullptr, 0, worker),
                    1);
            });
        PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
        r.minimumSeparation = {0, 0x1000};
        const MIGRtpsGuid readerGuid = reader->reader.guid;
        withRecord<PRESPsServiceReaderRW>(
            service->readerCursor[0], reader->reader.selfWR, [&](PRESPsServiceReaderRW *rw) {
                std::memset(&rw->qos, 0, sizeof rw->qos);
                ASSERT_EQ(PRESPsServiceReaderRW_copyFromProperty(nullptr, &rw->qos, &readerGuid, &r,
                                                                 &presentation, &topic, 0),
                          1);
            });
    }

    void TearDown() override
    {
        if (writer != nullptr) PRESPsServiceWriterQos_finalize(&writer->qos);
        PsServiceFixture::TearDown();
    }
};

}  // namespace

TEST_F(PsServicePropertyAccessTest, CopiesTheKeptQosOfWritersAndReaders)
{
    PRESPsServiceWriterProperty w = {};
    ASSERT_EQ(PRESPsService_getLocalEndpointProperty(service, &w, &writer->writer, worker), 1);
    EXPECT_EQ(w.keyWord, 0x108u);
    EXPECT_EQ(w.deadline.sec, 4);
    EXPECT_EQ(w.ownershipStrength, 12);
    EXPECT_EQ(w.reliability.kind, PRES_RELIABILITY_RELIABLE);
    EXPECT_EQ(w.virtualGuid.objectId, 0x502u);

    PRESPsServiceReaderProperty r = {};
    ASSERT_EQ(PRESPsService_getLocalEndpointProperty(service, &r, &reader->reader, worker), 1);
    EXPECT_EQ(r.keyWord, 0x109u);
    EXPECT_EQ(r.minimumSeparation.frac, 0x1000u);
    EXPECT_EQ(r.reliability.kind, PRES_RELIABILITY_BEST_EFFORT);
}

TEST_F(PsServicePropertyAccessTest, RefusesDestroyedEndpointsAndOtherHandles)
{
    for (int32_t state : {PRES_PS_ENTITY_STATE_DESTROYING, PRES_PS_ENTITY_STATE_DESTROYED}) {
        withRecord<PRESPsServiceWriterRW>(
            service->writerCursor[0], writer->writer.selfWR,
            [state](PRESPsServiceWriterRW *rw) { rw->writer.state = state; });
        PRESPsServiceWriterProperty w = {};
        w.ownershipStrength = -5;
        LogCapture log;
        EXPECT_EQ(PRESPsService_getLocalEndpointProperty(service, &w, &writer->writer, worker), 0);
        EXPECT_TRUE(log.contains("pres psWriter")) << log.text();
        EXPECT_EQ(w.ownershipStrength, -5);
    }
    LogCapture log;
    PRESPsServiceWriterProperty w = {};
    EXPECT_EQ(PRESPsService_getLocalEndpointProperty(service, &w, publisher, worker), 0);
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
}
