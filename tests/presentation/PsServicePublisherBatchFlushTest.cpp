/* A publisher's asynchronous publisher settings reach its writers' enabling
 * from the group's creation on, on a real participant and service: a
 * publisher created with asynchronous batching off has its group enabling
 * refuse a batching writer with a finite flush delay (logged "asynchronous
 * flushing is not enabled", the writer stays disabled, and no batch-flush
 * thread starts) while a batching writer without a flush delay is enabled;
 * a publisher created with it on starts its batch-flush thread for such a
 * writer when the group is enabled. Threads: the test's, the participant's
 * and the batch-flush thread. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceImpl.h"

#include "PsServiceEndpointFixture.h"
#include "TwoParticipantFixture.h"
#include "WriterHistoryDriverTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

class PsServicePublisherBatchFlushTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override { setUpServiceWithGroups(); }
    void TearDown() override { tearDownServiceWithGroups(); }
    void adjustTopicType(PRESTypePlugin *type) override { whdtest::useValueType(type); }

    /* A publisher created with asynchronous batching off or on. */
    PRESGroup *publisherWith(bool batchingOff)
    {
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        p.asynchronousPublisher.disableAsynchronousBatch = batchingOff ? 1 : 0;
        return createPublisher(p);
    }

    /* A keyless batching writer of group, made disabled; a flush delay of
     * 100 ms when delayed, else none. */
    PRESLocalEndpoint *batchingWriter(PRESGroup *group, uint32_t oid, bool delayed)
    {
        PRESPsServiceWriterProperty p = *PRESPsServiceWriterProperty_getDefault();
        twoparticipants::keepAll(&p.history, &p.resourceLimits);
        p.batch.enable = 1;
        p.batch.maxSamples = 4;
        p.batch.maxDataBytes = -1;
        p.batch.maxMetaDataBytes = -1;
        p.batch.threadSafeWrite = 1;
        p.batch.maxFlushDelay =
            delayed ? JIXNtpTime{0, JIXNtpTime_fracFromNanosec(100000000)}
                    : JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        return createDisabledWriter(group, oid, p);
    }

    /* The group's record, read under the service's area (NULL when it
     * cannot be read). */
    PRESPsServiceWriterGroupRW *recordOf(PRESGroup *group)
    {
        PRESPsServiceWriterGroupRW *rw = nullptr;
        REDACursor *c = PRESTest_startCursor(service->writerGroupCursor[0], "t", worker);
        if (c == nullptr) return nullptr;
        if (REDACursor_lockTable(c, nullptr) &&
            REDACursor_gotoWeakReference(c, nullptr,
                                         &reinterpret_cast<PRESPsWriterGroup *>(group)->selfWR)) {
            rw = static_cast<PRESPsServiceWriterGroupRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw != nullptr) REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        return rw;
    }
};

TEST_F(PsServicePublisherBatchFlushTest, TheGroupsSettingDecidesAtEnablingWhetherAFlushDelayMayRun)
{
    ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    PRESGroup *off = publisherWith(true);
    PRESGroup *on = publisherWith(false);
    ASSERT_NE(nullptr, off);
    ASSERT_NE(nullptr, on);
    PRESPsServiceWriterGroupRW *offRecord = recordOf(off);
    ASSERT_NE(nullptr, offRecord);
    EXPECT_EQ(1, offRecord->asynchronousPublisher.disableAsynchronousBatch);

    PRESLocalEndpoint *refused = batchingWriter(off, 0x00000103u, true);
    PRESLocalEndpoint *undelayed = batchingWriter(off, 0x00000203u, false);
    PRESLocalEndpoint *delayed = batchingWriter(on, 0x00000303u, true);
    ASSERT_NE(nullptr, refused);
    ASSERT_NE(nullptr, undelayed);
    ASSERT_NE(nullptr, delayed);
    EXPECT_NE(PRES_PS_ENTITY_STATE_ENABLED, refused->state);

    {
        LogCapture log;
        int reason = 0;
        EXPECT_FALSE(PRESPsService_enableGroup(service, &reason, off, worker)) << log.text();
        EXPECT_TRUE(log.contains("asynchronous flushing is not enabled")) << log.text();
    }
    EXPECT_NE(PRES_PS_ENTITY_STATE_ENABLED, refused->state);
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, undelayed->state);
    EXPECT_EQ(nullptr, offRecord->batchFlushThread.generator);

    LogCapture log;
    int reason = 0;
    ASSERT_TRUE(PRESPsService_enableGroup(service, &reason, on, worker)) << log.text();
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, delayed->state);
    PRESPsServiceWriterGroupRW *onRecord = recordOf(on);
    ASSERT_NE(nullptr, onRecord);
    EXPECT_NE(nullptr, onRecord->batchFlushThread.generator);
    EXPECT_EQ(1, PRESEventThread_getReferenceCount(&onRecord->batchFlushThread));

    for (auto [group, writer] : {std::pair{off, refused}, {off, undelayed}, {on, delayed}}) {
        EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, group, writer,
                                                         worker))
            << log.text();
    }
    /* the batch-flush thread stops with its publisher */
    for (PRESGroup *group : {off, on}) {
        EXPECT_TRUE(PRESParticipant_destroyGroup(participant, &reason, group, worker)) << log.text();
    }
}

}  // namespace
