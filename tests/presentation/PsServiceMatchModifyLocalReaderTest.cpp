/* A changed local reader's matches judged again, between two real
 * participants over UDPv4 127.0.0.1 (the two-participant fixture): the
 * subscriber's partition or the reader's requested deadline changes, the
 * modify event the change posts runs on the subscribing side's event
 * thread, and the reader's channel of the remote writer is withdrawn
 * (queues given back, statuses down) or registered again with new queues,
 * reliable samples flowing once it is matched. */
#include "PsServiceMatchModifyLocalFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace modifylocal;

class ModifyLocalReader : public ModifyLocalFixture {};

TEST_F(ModifyLocalReader, APartitionChangeWithdrawsTheWriterAndTheChangeBackRegistersItAgain)
{
    linkReliablePair();
    write(1, 5);
    ASSERT_TRUE(takeWritten());
    EXPECT_EQ(1, readerCalls.created.load());
    EXPECT_EQ(1, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);

    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    setSubscriberPartition("X");
    postReaderChange();
    PRESPsServiceMatchingRW m = readerMatch();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m.state);
    EXPECT_EQ(0u, m.compatible);
    EXPECT_EQ(0u, m.serviceMask);
    EXPECT_EQ(nullptr, m.firstRemoteWriterQueue); /* the queues went back */
    EXPECT_EQ(0, m.firstChannel);
    EXPECT_EQ(0, subscriptionMatched().currentCount);
    EXPECT_EQ(1, subscriptionMatched().totalCount);
    EXPECT_EQ(0, ofReader([](PRESPsServiceReaderRW *r) {
                  return r->statuses.requestedIncompatibleQos.totalCount;
              })); /* partitions are not a QoS refusal */
    EXPECT_EQ(1, readerCalls.deleted.load());
    EXPECT_EQ(0, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_TRUE(log.contains("local 0x80000004 in reliable reader service")) << log.text();
    EXPECT_TRUE(log.contains("reader liveliness change to ACTIVE_DELETED")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();

    /* the same change again: nothing moves, nothing is said */
    log.clear();
    postReaderChange();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, readerMatch().state);
    EXPECT_EQ(1, readerCalls.deleted.load());
    EXPECT_FALSE(log.contains("liveliness change")) << log.text();

    /* undone: registered again with new queues, reported, and reliable
     * samples written from now on all reach the reader in order */
    log.clear();
    setSubscriberPartition("");
    postReaderChange();
    m = readerMatch();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.state);
    EXPECT_EQ(1u, m.compatible);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, m.serviceMask);
    EXPECT_NE(nullptr, m.firstRemoteWriterQueue);
    EXPECT_EQ(1, m.firstChannel);
    EXPECT_EQ(1, m.matchReported);
    EXPECT_EQ(1, m.activePairChannelCount);
    EXPECT_EQ(1, subscriptionMatched().currentCount);
    EXPECT_EQ(2, subscriptionMatched().totalCount);
    EXPECT_EQ(2, readerCalls.created.load());
    EXPECT_EQ(1, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_TRUE(log.contains("reader liveliness change to NEW ACTIVE")) << log.text();
    write(6, 5);
    ASSERT_TRUE(takeThrough(10)) << taken.size();
    EXPECT_EQ((std::vector<uint32_t>{6, 7, 8, 9, 10}), takenAbove(5));
}

TEST_F(ModifyLocalReader, ARequestedDeadlineChangeReArmsTheTimerThenRefusesAndReturnsThePair)
{
    linkReliablePair();
    const int32_t epoch = ofReader([](PRESPsServiceReaderRW *r) { return r->deadlineEpoch; });
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    /* the writer offers no deadline: a reader asking for 1 s refuses it */
    setReaderDeadline(1);
    postReaderChange();
    EXPECT_GT(ofReader([](PRESPsServiceReaderRW *r) { return r->deadlineEpoch; }), epoch);
    EXPECT_EQ(0, ofReader([](PRESPsServiceReaderRW *r) { return r->created.deadlineChanged; }));
    const PRESIncompatibleQosStatus s =
        ofReader([](PRESPsServiceReaderRW *r) { return r->statuses.requestedIncompatibleQos; });
    EXPECT_EQ(1, s.totalCount);
    EXPECT_EQ(4, s.lastPolicyId);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, readerMatch().state);
    EXPECT_EQ(0, subscriptionMatched().currentCount);
    EXPECT_EQ(1, readerCalls.deleted.load());
    EXPECT_TRUE(log.contains("reader liveliness change to ACTIVE_DELETED")) << log.text();

    /* undone */
    log.clear();
    setReaderDeadline(0);
    postReaderChange();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, readerMatch().state);
    EXPECT_EQ(1, subscriptionMatched().currentCount);
    EXPECT_EQ(1, ofReader([](PRESPsServiceReaderRW *r) {
                  return r->statuses.requestedIncompatibleQos.totalCount;
              }));
    EXPECT_TRUE(log.contains("reader liveliness change to NEW ACTIVE")) << log.text();
    write(1, 5);
    ASSERT_TRUE(takeThrough(5)) << taken.size();
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5}), takenAbove(0));
}

TEST_F(ModifyLocalReader, ChangesThatKeepThePairLoseNoReliableSample)
{
    linkReliablePair();
    const PRESPsServiceMatchingRW before = readerMatch();
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    for (int round = 0; round < 10; ++round) {
        write(static_cast<uint32_t>(1 + 4 * round), 4);
        setReaderDeadline(0);
        postReaderChange();
    }
    ASSERT_TRUE(takeWritten()) << taken.size();
    EXPECT_EQ(written, taken);
    const PRESPsServiceMatchingRW after = readerMatch();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, after.state);
    EXPECT_EQ(before.firstRemoteWriterQueue, after.firstRemoteWriterQueue);
    EXPECT_EQ(1, subscriptionMatched().totalCount);
    EXPECT_FALSE(log.contains("remove remote")) << log.text();
    EXPECT_FALSE(log.contains("assert remote")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

TEST_F(ModifyLocalReader, AReaderGoneOrNoLongerEnabledIsASuccessWithNothingDone)
{
    linkReliablePair();
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    const JIXNtpTime now = {1, 0};
    const PRESPsServiceEndpointEventStorage gone = {REDA_WEAK_REFERENCE_INVALID, kReader};
    EXPECT_EQ(1, PRESPsService_modifyLocalReaderInRrwTable(sub->service, &gone, &now, sub->worker));
    EXPECT_TRUE(log.contains("!goto WR pres psReader")) << log.text();
    setSubscriberPartition("X");
    sub->withReader(
        reader, [](PRESPsServiceReaderRW *r) { r->reader.state = PRES_PS_ENTITY_STATE_DESTROYED; });
    const PRESPsServiceEndpointEventStorage event = {reader, kReader};
    EXPECT_EQ(1,
              PRESPsService_modifyLocalReaderInRrwTable(sub->service, &event, &now, sub->worker));
    sub->withReader(
        reader, [](PRESPsServiceReaderRW *r) { r->reader.state = PRES_PS_ENTITY_STATE_ENABLED; });
    EXPECT_TRUE(log.contains("pres psReader already destroyed")) << log.text();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, readerMatch().state);
    setSubscriberPartition("");
}

}  // namespace
