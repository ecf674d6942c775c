/* A changed local reader's matches judged again, between two real
 * participants over UDPv4 127.0.0.1 (the two-participant fixture): the
 * subscriber's partition or the reader's requested deadline changes, the
 * modify event the change posts runs on the subscribing side's event
 * thread, and the reader's channel of the remote writer is withdrawn
 * (queues given back, statuses down) or registered again with new queues,
 * reliable samples flowing once it is matched. Also, on the single
 * participant linking fixture, a protected pair first matched by a
 * change of its reader. */
#include "CountedMatchCrypto.h"
#include "EndpointTokenExchange.h"
#include "PsServiceMatchModifyLocalFixture.h"
#include "SecurityTestSupport.h"

#include "presentation/ParticipantEvent.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceReaderDelivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace modifylocal;

class ModifyLocalReader : public ModifyLocalFixture {};

/* The readings of the listener that reads its reader's matched status. */
MatchedReadings *g_matchedReadings = nullptr;

void onSubscriptionMatchedReading(PRESPsReaderListener *, PRESPsReader *r, const PRESMatchStatus *s,
                                  REDAWorker *worker)
{
    PRESMatchStatus read = {};
    const int result = PRESPsReader_getSubscriptionMatchStatus(r, &read, 1, worker);
    g_matchedReadings->record(s, result, read);
}

/* The matched listener of a reader whose change withdraws the writer and
 * registers it again runs once the walk has finished its cursors: its
 * read of its own status succeeds and finds the change it was given taken
 * out. */
TEST_F(ModifyLocalReader, AMatchedListenerReadsItsOwnStatusWhenAChangeFlipsThePair)
{
    linkReliablePair();
    MatchedReadings readings;
    g_matchedReadings = &readings;
    PRESPsReaderListener reading = {};
    reading.onSubscriptionMatched = onSubscriptionMatchedReading;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *r) {
        r->listener = &reading;
        r->listenerMask = PRES_STATUS_SUBSCRIPTION_MATCHED;
        /* the link's change, untaken, read by the application */
        r->statuses.subscriptionMatched.totalCountChange = 0;
        r->statuses.subscriptionMatched.currentCountChange = 0;
    });
    LogCapture log;
    setSubscriberPartition("X");
    postReaderChange();
    setSubscriberPartition("");
    postReaderChange();
    sub->withReader(reader, [](PRESPsServiceReaderRW *r) {
        r->listener = nullptr;
        r->listenerMask = 0;
    });
    EXPECT_FALSE(log.contains("!modify")) << log.text();
    std::lock_guard<std::mutex> lock(readings.mutex);
    const std::vector<std::string> expected = {"given -1 read 1 0", "given 1 read 1 0"};
    EXPECT_EQ(expected, readings.calls);
    g_matchedReadings = nullptr;
}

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

/* With security plug-ins a channel withdrawn and registered again goes
 * through the match's security again and keeps the crypto handle its
 * first registration gave it (forgetting it would leak the plug-in's
 * handle and leave the match unprotected). */
TEST_F(ModifyLocalReader, WithSecurityAChannelRegisteredAgainKeepsItsCryptoHandle)
{
    linkReliablePair();
    CountedMatchCrypto crypto;
    crypto.install(sub->participant, PRES_TRUST_SLOT_UNREGISTER_DATAWRITER);
    /* the match as a registration with the plug-in left it */
    int *held = new int(PRES_SECURITY_ENDPOINT_CLASS_WRITER);
    crypto.live.push_back(held);
    REDACursor *c = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
        sub->service->readerWriterMatchCursor[0], &c, nullptr, sub->worker));
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    REDACursor_gotoTopFnc(c);
    ASSERT_TRUE(REDACursor_gotoNextFnc(c));
    auto *rw = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    ASSERT_NE(nullptr, rw);
    rw->remoteCryptoHandle = held;
    rw->cryptoReady = 1;
    REDACursor_finishReadWriteArea(c);
    REDACursor_finish(c);

    LogCapture log;
    setSubscriberPartition("X");
    postReaderChange();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, readerMatch().state);
    setSubscriberPartition("");
    postReaderChange();
    const PRESPsServiceMatchingRW m = readerMatch();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.state) << log.text();
    EXPECT_EQ(static_cast<void *>(held), m.remoteCryptoHandle);
    EXPECT_EQ(1, m.matchReported);
    EXPECT_EQ(2, subscriptionMatched().totalCount);
    EXPECT_FALSE(log.contains("process match security")) << log.text();
    EXPECT_TRUE(crypto.released.empty());
    EXPECT_EQ(1u, crypto.live.size()) << "no second registration";
    crypto.uninstall(sub->participant);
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

/* A match table with room for two pairs: the reader asks for a 5 s
 * deadline, two writers offer 1 s and are matched, a third offers 10 s
 * and has its record, unmatched. The reader then asks for no deadline:
 * the third is compatible now, but the table is full, so the change
 * leaves it out (the count and the matched status stay at two) until one
 * of the two goes, and then it comes in. */
class ModifyLocalReaderAtTheMaximum : public ModifyLocalFixture {
protected:
    void adjustSides() override { sub->maxMatches = 2; }
    static constexpr uint32_t kWriters[3] = {0x80000403, 0x80000503, 0x80000603};
    bool matchedWith(int i)
    {
        const std::vector<linkwriter::Match> ms = sub->matches();
        return std::any_of(ms.begin(), ms.end(), [&](const linkwriter::Match &m) {
            return m.key.remoteGuid.objectId == kWriters[i] &&
                   m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        });
    }
    void announce(int i, int32_t deadlineSeconds)
    {
        WriterAnnouncement w("A", "U", true, pub->writerPort);
        w.p.deadlineQosPolicy = {deadlineSeconds, 0};
        ASSERT_EQ(1, announceWriter(kWriters[i], w));
        sub->settleEvents();
    }
};
constexpr uint32_t ModifyLocalReaderAtTheMaximum::kWriters[3];

TEST_F(ModifyLocalReaderAtTheMaximum, APairMadeCompatibleByTheChangeWaitsForRoom)
{
    for (uint32_t oid : kWriters) pub->makeWriter(oid, true, 0);
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    reader = sub->makeReader(d);
    setReaderDeadline(5);
    sub->settleEvents();
    /* the third first, while the table has room for its record */
    announce(2, 10);
    announce(0, 1);
    announce(1, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return matchedWith(0) && matchedWith(1); }));
    ASSERT_EQ(3u, sub->matches().size());
    EXPECT_FALSE(matchedWith(2));
    EXPECT_EQ(2, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    LogCapture log;
    setReaderDeadline(0);
    postReaderChange();
    EXPECT_FALSE(matchedWith(2)) << "past the table's room";
    EXPECT_TRUE(matchedWith(0) && matchedWith(1));
    EXPECT_EQ(2, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_EQ(2, subscriptionMatched().currentCount);
    EXPECT_TRUE(log.contains("exceed maximum count 2")) << log.text();
    /* one of the two goes: the third comes in */
    int reason = 0;
    const MIGRtpsGuid gone = pub->guidOf(kWriters[0]);
    ASSERT_EQ(1,
              PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &gone, sub->worker));
    EXPECT_TRUE(eventually([&] { return matchedWith(2) && !matchedWith(0); },
                           std::chrono::milliseconds(5000)))
        << log.text();
    sub->settleEvents();
    EXPECT_TRUE(matchedWith(1));
    EXPECT_EQ(2, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_EQ(2, subscriptionMatched().currentCount);
}

TEST_F(ModifyLocalReader, AFilterKeepingOneChannelOfThreeMovesChannelsWithoutALivelinessChange)
{
    /* the remote writer publishes on three channels, each with a filter */
    char expressions[3][8] = {"x < 10", "x > 50", "x = 5"};
    PRESLocatorFilterChannel channels[3];
    linkReliablePair([](PRESPsServiceRemoteReaderProperty *) {},
                     [&](PRESPsServiceRemoteWriterProperty *p) {
                         linkwriter::fillChannelFilters(&p->locatorFilterQosProperty, channels,
                                                        expressions, 3, "SQL");
                     });
    ASSERT_TRUE(eventually([&] { return sub->matches().size() == 3u; }));
    auto channel = [&](int32_t j) {
        for (const linkwriter::Match &m : sub->matches()) {
            if (m.key.remoteGuid.objectId == PRESPsServiceMatchKey_channelOid(kWriter, j)) {
                return m.rw;
            }
        }
        ADD_FAILURE() << "no channel " << j;
        return PRESPsServiceMatchingRW{};
    };
    for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, channel(j).state);
    EXPECT_EQ(3, channel(0).activePairChannelCount);

    /* the reader's filter now intersects the second channel only */
    static char sql[] = "SQL";
    static char above100[] = "x > 100";
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *r) {
        r->contentFilterProperty.filterClassName = sql;
        r->contentFilterProperty.filterExpression = above100;
    });
    postReaderChange();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, channel(0).state);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, channel(1).state);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, channel(2).state);
    EXPECT_EQ(nullptr, channel(0).firstRemoteWriterQueue);
    /* the pair's marks moved to its registered channel */
    EXPECT_EQ(0, channel(0).firstChannel);
    EXPECT_EQ(1, channel(1).firstChannel);
    EXPECT_EQ(1, channel(1).activePairChannelCount);
    EXPECT_EQ(1, channel(1).matchReported);
    EXPECT_EQ(1, subscriptionMatched().currentCount);
    EXPECT_EQ(1, subscriptionMatched().totalCount);
    EXPECT_EQ(0, readerCalls.deleted.load());
    EXPECT_EQ(1, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_TRUE(log.contains("local 0x80000004 in reliable reader service")) << log.text();
    EXPECT_FALSE(log.contains("liveliness change")) << log.text();

    /* the filter gone: every channel registered again, still one pair */
    log.clear();
    sub->withReader(reader, [&](PRESPsServiceReaderRW *r) {
        std::memset(&r->contentFilterProperty, 0, sizeof r->contentFilterProperty);
    });
    postReaderChange();
    for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, channel(j).state);
    EXPECT_EQ(1, channel(0).firstChannel);
    EXPECT_EQ(0, channel(1).firstChannel);
    EXPECT_EQ(3, channel(0).activePairChannelCount);
    EXPECT_EQ(1, subscriptionMatched().currentCount);
    EXPECT_EQ(1, subscriptionMatched().totalCount);
    EXPECT_EQ(1, readerCalls.created.load());
    EXPECT_FALSE(log.contains("liveliness change")) << log.text();
    /* the writer's first channel delivers */
    write(1, 3);
    ASSERT_TRUE(takeThrough(3)) << taken.size();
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
    /* a record being removed is left alone */
    log.clear();
    const int32_t state = setFirstMatchState(sub->service->readerWriterMatchCursor[0],
                                             PRES_PS_SERVICE_MATCH_STATE_REMOVING, sub->worker);
    EXPECT_EQ(1,
              PRESPsService_modifyLocalReaderInRrwTable(sub->service, &event, &now, sub->worker));
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_REMOVING, readerMatch().state);
    EXPECT_EQ(1u, readerMatch().compatible);
    EXPECT_FALSE(log.contains("remove remote")) << log.text();
    setFirstMatchState(sub->service->readerWriterMatchCursor[0], state, sub->worker);
    setSubscriberPartition("");
}

/* A change that withdraws the writer from a reader whose topic query
 * holds an answer leaves the reader's conditions over all its queues: its
 * own queue keeps the no-writers notice only, but the alive answer is
 * still read, so a read condition on alive instances stays set and one
 * made after starts set. */
TEST_F(ModifyLocalReader, AWithdrawnWriterLeavesTheConditionsOverTheQueriesAnswers)
{
    linkReliablePair();
    REDAWorker *w = sub->worker;
    PRESPsReader *handle = nullptr;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *r) { handle = &r->reader; });
    ASSERT_NE(nullptr, handle);
    MIGRtpsGuid g = {0x0a0b0c0du, 0x01020304u, 1, 0x000001c1u};
    PRESTopicQuery *q = PRESPsReader_createTopicQuery(handle, &g, nullptr, w);
    ASSERT_NE(nullptr, q);
    ASSERT_TRUE(PRESTopicQuery_enable(q, w));
    /* an answer in the query's queue, the conditions brought up to date
     * as its reception does */
    sub->withReader(reader, [&](PRESPsServiceReaderRW *r) {
        const psrq::Data data = {42, 7};
        const MIGRtpsGuid writers[2] = {g, g};
        const JIXNtpTime now = PRESPsService_externalNow(sub->service);
        int available = 0;
        int32_t rejected = 0, why = 0;
        ASSERT_EQ(1, PRESPsReaderQueue_addSample(
                         static_cast<PRESPsReaderQueue *>(PRESTopicQuery_getQueue(q)), &available,
                         &rejected, &why,
                         [](void *to, const void *from, void *) {
                             *static_cast<psrq::Data *>(to) =
                                 *static_cast<const psrq::Data *>(from);
                             return 1;
                         },
                         &data, nullptr, writers, &now, 0, &now, &now, nullptr, nullptr, nullptr));
        PRESReaderQueueQueryConditionState queryState;
        PRESReadCondition_getQueryConditionState(r, &queryState);
        PRESPsReader_updateConditionStatesEA(r, PRESReadCondition_getReadConditionState(r),
                                             &queryState, w);
    });
    const int32_t alive = PRES_INSTANCE_STATE_ALIVE;
    PRESReadCondition *before = PRESPsReader_createReadCondition(handle, -1, -1, alive, -1, w);
    ASSERT_NE(nullptr, before);
    ASSERT_EQ(1, PRESCondition_get_trigger_value(&before->base, w)) << "the answer";

    setSubscriberPartition("X");
    postReaderChange();
    ASSERT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, readerMatch().state);
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&before->base, w)) << "still readable";
    PRESReadCondition *after = PRESPsReader_createReadCondition(handle, -1, -1, alive, -1, w);
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&after->base, w)) << "starts set";

    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t sampleCount = 0, infoCount = 0, reason = 0;
    ASSERT_TRUE(PRESPsReader_read(handle, &reason, &samples, &sampleCount, &infos, &infoCount, -1,
                                  0xffff, 0xffff, alive, w));
    ASSERT_EQ(1, sampleCount) << "what the conditions tell";
    EXPECT_EQ(42, static_cast<psrq::Data *>(samples[0])->a);
    PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 0, w);
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(handle, before, w));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(handle, after, w));
    int deleteReason = 0;
    ASSERT_TRUE(PRESPsReader_deleteTopicQuery(handle, &deleteReason, q, w));
    setSubscriberPartition("");
}

}  // namespace

namespace {

using namespace modifylocal;

/* Readers protected by their property's security attribute word, on the
 * single-participant linking fixture (the remote writers records of the
 * test), their modify event run directly. */
class ModifyLocalProtectedReader : public linkreader::PsServiceLinkReaderFixture {
protected:
    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        p->securityAttributeMask = 0x04;
    }

    /* The test's protected reader, over the counting match crypto plug-in
     * and the token exchange (installed here): made, and its crypto
     * registered. */
    REDAWeakReference makeProtectedReader(MIGRtpsGuid *readerGuid)
    {
        crypto.install(participant, PRES_TRUST_SLOT_UNREGISTER_DATAWRITER);
        exchange.install(&crypto.forwarder, service, false);
        const REDAWeakReference reader = makeReader(linkreader::LocalReader());
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            *readerGuid = r->reader.guid;
            EXPECT_EQ(1, PRESPsService_registerLocalEndpointCrypto(
                             service, readerGuid->objectId, r->qos.securityAttributeMask,
                             &r->qos.propertyList, &r->cryptoHandle, "test"));
        });
        return reader;
    }

    /* Gives the reader's crypto back and takes the two plug-ins out. */
    void releaseProtectedReader(const REDAWeakReference &reader, const MIGRtpsGuid &readerGuid)
    {
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            EXPECT_EQ(1, PRESPsService_releaseLocalEndpointCrypto(service, readerGuid.objectId,
                                                                  &r->cryptoHandle, "test"));
        });
        exchange.uninstall(service);
        crypto.uninstall(participant);
    }

    CountedMatchCrypto crypto;
    EndpointTokenExchange exchange;
};

/* A protected pair that a change of its reader matches first waits,
 * unreported, for the writer's tokens, as a pair matched at its link
 * does: the tokens report it once, and the writer's removal takes that
 * one report back. */
TEST_F(ModifyLocalProtectedReader, APairFirstMatchedByAChangeIsReportedOnceByItsTokens)
{
    MIGRtpsGuid readerGuid = {};
    const REDAWeakReference reader = makeProtectedReader(&readerGuid);
    /* marked incompatible at its link: a record, no match */
    RemoteWriter d;
    d.securityMask = 0x04;
    d.isIncompatible = 1;
    const REDAWeakReference writer = addRemoteWriter(d);
    const MIGRtpsGuid writerGuid = guidOf(d.oid);
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
    ASSERT_EQ(1u, matches(readerGuid.objectId).size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, matches(readerGuid.objectId)[0].rw.state);

    withRemoteWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->isIncompatible = 0; });
    PresMasks masks{0xFFFF, 0xFF};
    const PRESPsServiceEndpointEventStorage event = {reader, readerGuid.objectId};
    const JIXNtpTime now = {1, 0};
    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_modifyLocalReaderInRrwTable(service, &event, &now, worker))
            << log.text();
    }
    std::vector<linkwriter::Match> m = matches(readerGuid.objectId);
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(0, m[0].rw.cryptoReady);
    EXPECT_EQ(0, m[0].rw.matchReported) << "waiting for the writer's tokens";
    EXPECT_EQ(0, subscriptionMatched(reader).totalCount);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);

    const PRESParticipantGenericMessage message =
        EndpointTokenExchange::tokensFrom(writerGuid, readerGuid);
    const PRESLoanedSampleInfo info =
        SecurityTestSupport_infoFrom(message.messageIdentity.sourceGuid);
    int reason = 0;
    EXPECT_EQ(1, PRESPsService_dispatchBuiltinChannelSample(
                     &service->base, &reason, "[ParticipantGenericMessage]",
                     PRES_SECURITY_SERVICE_WRITER_CRYPTO, 0, &message, &info, worker));
    EXPECT_EQ(1, matches(readerGuid.objectId).at(0).rw.matchReported);
    EXPECT_EQ(1, subscriptionMatched(reader).totalCount);
    EXPECT_EQ(1, subscriptionMatched(reader).currentCount);

    ASSERT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &writerGuid, &now, 1, worker));
    EXPECT_EQ(0, subscriptionMatched(reader).currentCount);
    releaseProtectedReader(reader, readerGuid);
}

/* A protected pair that a change of its reader unmatched keeps its
 * channel's security (its remote crypto handle and token message); when
 * the writer's own change then matches the pair again, its records are
 * made anew: the old ones give their security back first, so that the
 * plug-in holds one handle for the pair, the channel one token message,
 * and the writer's removal takes them all back. */
TEST_F(ModifyLocalProtectedReader, APairMatchedAgainByItsWritersChangeKeepsOneCryptoHandle)
{
    MIGRtpsGuid readerGuid = {};
    const REDAWeakReference reader = makeProtectedReader(&readerGuid);
    RemoteWriter d;
    d.securityMask = 0x04;
    const REDAWeakReference writer = addRemoteWriter(d);
    const MIGRtpsGuid writerGuid = guidOf(d.oid);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
    ASSERT_EQ(1u, matches(readerGuid.objectId).size());
    ASSERT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, matches(readerGuid.objectId)[0].rw.state);
    ASSERT_EQ(1u, crypto.live.size());
    ASSERT_EQ(1, exchange.liveSamples);

    /* the reader asks a deadline the writer does not offer: unmatched,
     * its security kept */
    withReader(reader, [](PRESPsServiceReaderRW *r) { r->qos.deadline = {1, 0}; });
    const PRESPsServiceEndpointEventStorage event = {reader, readerGuid.objectId};
    const JIXNtpTime now = {1, 0};
    ASSERT_EQ(1, PRESPsService_modifyLocalReaderInRrwTable(service, &event, &now, worker))
        << log.text();
    ASSERT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, matches(readerGuid.objectId).at(0).rw.state);

    /* the writer comes to offer it */
    withRemoteWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->deadline = {1, 0}; });
    const PRESPsServiceEndpointEventStorage writerEvent = {writer, d.oid};
    ASSERT_EQ(1, PRESPsService_modifyRemoteWriterInRrwTable(service, &writerEvent, &now, worker))
        << log.text();
    const std::vector<linkwriter::Match> m = matches(readerGuid.objectId);
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state) << log.text();
    ASSERT_EQ(1u, crypto.live.size()) << "one handle for the pair";
    EXPECT_EQ(crypto.live[0], m[0].rw.remoteCryptoHandle);
    EXPECT_EQ(1, exchange.liveSamples) << "one token message for the channel";

    ASSERT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &writerGuid, &now, 1, worker));
    EXPECT_TRUE(crypto.live.empty());
    EXPECT_EQ(0, exchange.liveSamples);
    releaseProtectedReader(reader, readerGuid);
}

/* A channel registered again by a change of its reader (the retried
 * link judging its pairs again runs the same change) whose security step
 * could not be made for want of resources fails the change, leaving the
 * channel unmatched with nothing held, so the link event tries it again;
 * once the resources are there the pair is matched. */
TEST_F(ModifyLocalProtectedReader, ASecurityStepWantingResourcesFailsTheChange)
{
    MIGRtpsGuid readerGuid = {};
    const REDAWeakReference reader = makeProtectedReader(&readerGuid);
    PRESTrustForwardSlot &registerSlot =
        crypto.forwarder.slots[PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT -
                               PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT];
    const PRESTrustForwardSlot registering = registerSlot;
    const auto getSample = exchange.channel.getSample;
    struct Case {
        const char *name;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"registration not made",
         [&] {
             registerSlot = reinterpret_cast<PRESTrustForwardSlot>(
                 +[](PRESParticipant *, void *, void *, void *, int32_t) -> void * {
                     return nullptr;
                 });
         }},
        {"no token message",
         [&] {
             exchange.channel.getSample = [](PRESPsServiceTokenChannel *, int32_t, const void *,
                                             REDAWorker *) -> void * { return nullptr; };
         }},
    };
    PresMasks masks{0xFFFF, 0xFF};
    const PRESPsServiceEndpointEventStorage event = {reader, readerGuid.objectId};
    const JIXNtpTime now = {1, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        /* marked incompatible at its link: a record, no match */
        RemoteWriter d;
        d.securityMask = 0x04;
        d.isIncompatible = 1;
        const REDAWeakReference writer = addRemoteWriter(d);
        const MIGRtpsGuid writerGuid = guidOf(d.oid);
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
        ASSERT_EQ(1u, matches(readerGuid.objectId).size());
        withRemoteWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->isIncompatible = 0; });
        c.fail();
        {
            LogCapture log;
            EXPECT_EQ(0, PRESPsService_modifyLocalReaderInRrwTable(service, &event, &now, worker))
                << "a failure, for the link event to try again\n"
                << log.text();
            EXPECT_TRUE(log.contains("process match security")) << log.text();
        }
        std::vector<linkwriter::Match> m = matches(readerGuid.objectId);
        ASSERT_EQ(1u, m.size());
        EXPECT_NE(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
        EXPECT_EQ(nullptr, m[0].rw.remoteCryptoHandle);
        EXPECT_EQ(nullptr, m[0].rw.tokenMessage);
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(0, exchange.liveSamples);
        EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
        /* what failed is there again: the change tried again matches it */
        registerSlot = registering;
        exchange.channel.getSample = getSample;
        {
            LogCapture log;
            ASSERT_EQ(1, PRESPsService_modifyLocalReaderInRrwTable(service, &event, &now, worker))
                << log.text();
        }
        m = matches(readerGuid.objectId);
        ASSERT_EQ(1u, m.size());
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
        ASSERT_EQ(1u, crypto.live.size());
        EXPECT_EQ(crypto.live[0], m[0].rw.remoteCryptoHandle);
        EXPECT_EQ(1, exchange.liveSamples) << "the match's token message";
        EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
        ASSERT_EQ(
            1, PRESPsService_removeRemoteWriterInRrwTable(service, &writerGuid, &now, 1, worker));
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(0, exchange.liveSamples);
    }
    releaseProtectedReader(reader, readerGuid);
}

/* The reliable reader service's registration of a remote writer's
 * channel, refused once callsLeft more calls were taken (-1: none). */
int g_srrCallsLeft = -1;
COMMENDReaderService_assertRemoteWriterFunction g_srrAssert = nullptr;
int refusingAssertRemoteWriter(COMMENDReaderService *srr, uint32_t readerOid,
                               const MIGRtpsGuid *writerGuid, const void *ref1, const void *ref2,
                               const void *property, REDAWorker *worker)
{
    if (g_srrCallsLeft == 0) return 0;
    if (g_srrCallsLeft > 0) --g_srrCallsLeft;
    return g_srrAssert(srr, readerOid, writerGuid, ref1, ref2, property, worker);
}

class ModifyLocalLinkedReader : public linkreader::PsServiceLinkReaderFixture {
protected:
    /* Adds the remote writer d marked incompatible, links it (its records
     * made, none matched) and clears the mark, so the reader's next change
     * matches it. Returns: the writer. */
    REDAWeakReference linkUnmatched(RemoteWriter d)
    {
        d.isIncompatible = 1;
        const REDAWeakReference writer = addRemoteWriter(d);
        EXPECT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
        withRemoteWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->isIncompatible = 0; });
        return writer;
    }

    /* Runs the change of event's reader at now with the reliable reader
     * service refusing its registrations once callsLeft were taken.
     * Returns: the change's answer; *logText what it logged. */
    int modifyRefusingAfter(int callsLeft, const PRESPsServiceEndpointEventStorage &event,
                            const JIXNtpTime &now, std::string *logText)
    {
        COMMENDReaderService *srr = service->srReaderService;
        g_srrAssert = srr->assertRemoteWriter;
        g_srrCallsLeft = callsLeft;
        srr->assertRemoteWriter = refusingAssertRemoteWriter;
        LogCapture log;
        const int answer = PRESPsService_modifyLocalReaderInRrwTable(service, &event, &now, worker);
        srr->assertRemoteWriter = g_srrAssert;
        *logText = log.text();
        return answer;
    }
};

/* A change that registers the first channel of a writer of two and fails
 * at the second (as a retried link judging the pairs again may) fails,
 * and the pair it matched is counted and reported at once, as a link
 * failing so leaves it: the change tried again registers the second
 * channel only, and the writer's removal takes the one count back. */
TEST_F(ModifyLocalLinkedReader, AChangeFailingAtALaterChannelCountsThePairItMatched)
{
    const REDAWeakReference reader = makeReader(linkreader::LocalReader());
    MIGRtpsGuid readerGuid = {};
    withReader(reader, [&](PRESPsServiceReaderRW *r) { readerGuid = r->reader.guid; });
    /* marked incompatible at its link: two records, no match */
    RemoteWriter d;
    d.channels = 2;
    linkUnmatched(d);
    const MIGRtpsGuid writerGuid = guidOf(d.oid);
    ASSERT_EQ(2u, matches(readerGuid.objectId).size());

    const PRESPsServiceEndpointEventStorage event = {reader, readerGuid.objectId};
    const JIXNtpTime now = {1, 0};
    std::string logText;
    EXPECT_EQ(0, modifyRefusingAfter(1, event, now, &logText));
    EXPECT_NE(std::string::npos, logText.find("srr->assertRemoteWriter")) << logText;
    std::vector<linkwriter::Match> m = matches(readerGuid.objectId);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(1, m[0].rw.firstChannel);
    EXPECT_EQ(1, m[0].rw.matchReported);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m[1].rw.state);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_EQ(1, subscriptionMatched(reader).currentCount);

    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_modifyLocalReaderInRrwTable(service, &event, &now, worker))
            << log.text();
    }
    m = matches(readerGuid.objectId);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[1].rw.state);
    EXPECT_EQ(1, m[0].rw.firstChannel);
    EXPECT_EQ(2, m[0].rw.activePairChannelCount);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_EQ(1, subscriptionMatched(reader).currentCount);
    EXPECT_EQ(1, subscriptionMatched(reader).totalCount);

    ASSERT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &writerGuid, &now, 1, worker));
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_EQ(0, subscriptionMatched(reader).currentCount);
}

/* A channel registered again while its pair's other channel is judged not
 * alive: a MANUAL_BY_TOPIC writer of two channels (lease 1 s) whose first
 * channel alone was matched (the second's registration refused once), then
 * silent past its lease, so the reader counts it not alive. A change that
 * registers the second channel finds the writer still silent: the channel
 * and its queue start inactive, as the pair is, and are not counted among
 * the writer's active channels. Left active, the next check found that
 * channel lapsed and reported the pair's loss a second time (not alive
 * count 2 for one writer), and the writer heard again on its first
 * channel was never reported alive (the pair already counted one active
 * channel). Both channels active again once it is heard. */
TEST_F(ModifyLocalLinkedReader, AChannelRegisteredAgainWhileItsWriterIsNotAliveStartsInactive)
{
    /* the check runs only for an enabled service */
    const linkreader::ServiceEnabledScope enabled(service);
    const REDAWeakReference reader = makeReader(linkreader::LocalReader());
    MIGRtpsGuid readerGuid = {};
    withReader(reader, [&](PRESPsServiceReaderRW *r) { readerGuid = r->reader.guid; });
    RemoteWriter d;
    d.channels = 2;
    d.livelinessKind = 2; /* MANUAL_BY_TOPIC */
    d.lease = {1, 0};
    const REDAWeakReference writer = linkUnmatched(d);
    withRemoteWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) {
        rw->lastReceptionTime = {100, 0};
    });
    const PRESPsServiceEndpointEventStorage event = {reader, readerGuid.objectId};
    const JIXNtpTime now = {1, 0};
    std::string logText;
    EXPECT_EQ(0, modifyRefusingAfter(1, event, now, &logText)) << logText;
    const auto states = [&] {
        std::vector<int32_t> out;
        for (const linkwriter::Match &m : matches(readerGuid.objectId)) out.push_back(m.rw.state);
        return out;
    };
    const auto liveliness = [&] {
        PRESLivelinessChangedStatus s = {};
        withReader(reader, [&](PRESPsServiceReaderRW *r) { s = r->statuses.livelinessChanged; });
        return s;
    };
    const int32_t A = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
    const int32_t I = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    const int32_t U = PRES_PS_SERVICE_MATCH_STATE_UNMATCHED;
    ASSERT_EQ((std::vector<int32_t>{A, U}), states());

    /* at 101.5 s the writer is past its lease */
    {
        LogCapture log;
        ASSERT_EQ(1, checkReaderLiveliness({101, 0x80000000u})) << log.text();
    }
    ASSERT_EQ((std::vector<int32_t>{I, U}), states());
    EXPECT_EQ(0, liveliness().aliveCount);
    EXPECT_EQ(1, liveliness().notAliveCount);

    /* the second channel registered while the writer is still silent */
    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_modifyLocalReaderInRrwTable(service, &event, &now, worker))
            << log.text();
    }
    EXPECT_EQ((std::vector<int32_t>{I, I}), states()) << "the new channel starts as its pair is";
    std::vector<linkwriter::Match> m = matches(readerGuid.objectId);
    ASSERT_EQ(2u, m.size());
    const auto *rwq =
        static_cast<const PRESPsReaderQueueRemoteWriterQueue *>(m[1].rw.firstRemoteWriterQueue);
    ASSERT_NE(nullptr, rwq);
    EXPECT_EQ(0, rwq->active) << "its queue counts the writer not alive";
    EXPECT_EQ(0, m[0].rw.activePairChannelCount);
    withRemoteWriter(writer,
                     [](PRESPsServiceRemoteWriterRW *rw) { EXPECT_EQ(0, rw->activeChannelCount); });

    /* still silent at 102.5 s: the pair's loss is not reported again */
    {
        LogCapture log;
        ASSERT_EQ(1, checkReaderLiveliness({102, 0x80000000u})) << log.text();
    }
    EXPECT_EQ(0, liveliness().aliveCount);
    EXPECT_EQ(1, liveliness().notAliveCount) << "one writer counted not alive twice";

    /* heard again: both channels active, the writer alive once */
    withRemoteWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) {
        rw->lastReceptionTime = {103, 0};
    });
    {
        LogCapture log;
        ASSERT_EQ(1, checkReaderLiveliness({103, 0x80000000u})) << log.text();
    }
    EXPECT_EQ((std::vector<int32_t>{A, A}), states());
    EXPECT_EQ(1, liveliness().aliveCount) << "the writer heard again is reported alive";
    EXPECT_EQ(0, liveliness().notAliveCount);
    m = matches(readerGuid.objectId);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(2, m[0].rw.activePairChannelCount);
    rwq = static_cast<const PRESPsReaderQueueRemoteWriterQueue *>(m[1].rw.firstRemoteWriterQueue);
    ASSERT_NE(nullptr, rwq);
    EXPECT_EQ(1, rwq->active);
    withRemoteWriter(writer,
                     [](PRESPsServiceRemoteWriterRW *rw) { EXPECT_EQ(2, rw->activeChannelCount); });
}

/* Two reliable writers stream from threads of their own to two readers
 * while the test's thread makes 20 changes that move only the first
 * reader's pairs: the second reader, whose pairs stay matched
 * throughout, takes every value of both writers once and in each
 * writer's order. The first reader's pair was linked before. */
class StreamingThreads : public ModifyLocalFixture {
protected:
    static constexpr uint32_t kSecondWriter = 0x80000403;
    static constexpr uint32_t kSecondReader = 0x80000404;
    static constexpr int kPerWriter = 25; /* both within the readers' 64 kept samples */

    template <typename Change>
    void streamWhile(Change change)
    {
        secondWriter = pub->makeWriter(kSecondWriter, true, 0);
        SubscribingSide::LocalReader d;
        d.oid = kSecondReader;
        d.port = jixtest::allocateUdpPort();
        secondReader = sub->makeReader(d);
        ASSERT_EQ(1, announceWriter(kSecondWriter,
                                    WriterAnnouncement("A", "U", true, pub->writerPort)));
        ASSERT_EQ(1, announceReader(kSecondReader, ReaderAnnouncement("A", "T", true, d.port)));
        /* the publishing side's matches are waited for through the writers'
         * statuses, read under their records' area: linking a second reader
         * of a writer links its match into the writer's list of unfiltered
         * matches, writing into the first reader's match record in place */
        ASSERT_TRUE(eventually([&] {
            return pub->publicationMatched(writer).currentCount == 2 &&
                   pub->publicationMatched(secondWriter).currentCount == 2 &&
                   sub->matches().size() == 4u;
        }));
        pub->settleEvents();
        sub->settleEvents();

        struct Writing {
            PRESPsWriter *handle;
            uint32_t first;
            REDAWorker *worker;
            int failures = 0;
        };
        PRESPsWriter *firstHandle = writerHandle(writer);
        PRESPsWriter *secondHandle = writerHandle(secondWriter);
        ASSERT_NE(nullptr, firstHandle);
        ASSERT_NE(nullptr, secondHandle);
        std::vector<Writing> writing = {{firstHandle, 1000, pub->newWorker("w1")},
                                        {secondHandle, 2000, pub->newWorker("w2")}};
        std::vector<std::thread> threads;
        for (Writing &w : writing) {
            ASSERT_NE(nullptr, w.worker);
            threads.emplace_back([&w] {
                for (int i = 0; i < kPerWriter; ++i) {
                    uint32_t value = w.first + static_cast<uint32_t>(i);
                    int32_t reason = 0;
                    if (PRESPsWriter_writeInternal(w.handle, &reason, -1, nullptr, nullptr, &value,
                                                   nullptr, w.worker) != 1) {
                        ++w.failures;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                }
            });
        }
        for (int round = 0; round < 20; ++round) change(round);
        for (std::thread &t : threads) t.join();
        for (Writing &w : writing) {
            EXPECT_EQ(0, w.failures) << "from " << w.first;
            pub->destroyWorker(w.worker);
        }
        /* the staying reader: every value once, each writer's in order */
        std::vector<uint32_t> got;
        EXPECT_TRUE(takeFrom(
            secondReader, &got, [&] { return got.size() >= 2u * kPerWriter; },
            std::chrono::milliseconds(20000)))
            << got.size();
        for (const uint32_t first : {1000u, 2000u}) {
            std::vector<uint32_t> ofWriter, expected;
            for (uint32_t v : got) {
                if (v / 1000 == first / 1000) ofWriter.push_back(v);
            }
            for (int i = 0; i < kPerWriter; ++i) {
                expected.push_back(first + static_cast<uint32_t>(i));
            }
            EXPECT_EQ(expected, ofWriter) << "from " << first;
        }
    }

    /* The first reader takes what the first writer writes now. */
    void firstReaderTakesWhatIsWrittenNow()
    {
        write(5000, 3);
        EXPECT_TRUE(takeThrough(5002)) << taken.size();
        EXPECT_EQ((std::vector<uint32_t>{5000, 5001, 5002}), takenAbove(4999));
    }

    REDAWeakReference secondWriter = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference secondReader = REDA_WEAK_REFERENCE_INVALID;
};

/* The changes: the first reader's requested deadline back and forth,
 * each posted as its modify event, run on the subscribing side's event
 * thread among the receive threads' deliveries. The first reader is
 * matched again at the end and takes what is written then. */
class ModifyLocalReaderThreads : public StreamingThreads {};

TEST_F(ModifyLocalReaderThreads, ModifyEventsAmongStreamingWritersLoseNothingOfAStayingPair)
{
    linkReliablePair();
    streamWhile([&](int round) {
        setReaderDeadline(round % 2 == 0 ? 1 : 0);
        postReaderChange();
    });
    /* the changing reader ends matched with both writers */
    EXPECT_EQ(2, subscriptionMatched().currentCount);
    firstReaderTakesWhatIsWrittenNow();
}

/* The activity walk copies the reader's match, and then the remote
 * writer's record, without their areas, checked by the modification
 * epoch, while the subscribing side's event thread withdraws the reader's
 * channel (partition "X") and registers it again (partition back), both
 * records open: every copy holds the channel wholly matched or wholly
 * withdrawn, the writer's active channels one or none, and every field
 * the change stores is an atomic word (run under ThreadSanitizer, which
 * checks the copies against the stores). */
class ModifyLocalReaderCopyThreads : public StreamingThreads {
protected:
    /* The active channel counts of the remote writer kWriter's records
     * (one), each copied as the activity walk copies it. */
    std::vector<int32_t> copyRemoteWriters(REDAWorker *w)
    {
        std::vector<int32_t> counts;
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(sub->service->remoteWriterCursor[0],
                                                                &c, nullptr, w));
        if (c == nullptr) return counts;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            const auto *guid = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(c));
            if (guid->objectId != kWriter) continue;
            PRESPsServiceRemoteWriterRW rw;
            EXPECT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0));
            counts.push_back(rw.activeChannelCount);
        }
        REDACursor_finish(c);
        return counts;
    }
};

TEST_F(ModifyLocalReaderCopyThreads, ACopiedMatchSeesEachChangeOfItsReaderWhole)
{
    linkReliablePair();
    std::atomic<bool> changing(true), walking(true);
    std::atomic<int> copies(0), writerCopies(0), torn(0);
    std::thread activity([&]() {
        REDAWorker *w = sub->newWorker("activity");
        while (changing.load()) {
            for (const linkwriter::Match &m :
                 linkwriter::readMatches(sub->service->readerWriterMatchCursor[0], w)) {
                ++copies;
                const bool matched = m.rw.compatible == 1 &&
                                     m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE &&
                                     m.rw.serviceMask == PRES_PS_SERVICE_MATCH_RELIABLE;
                const bool withdrawn = m.rw.compatible == 0 &&
                                       m.rw.state == PRES_PS_SERVICE_MATCH_STATE_UNMATCHED &&
                                       m.rw.serviceMask == 0;
                if (!matched && !withdrawn) ++torn;
            }
            for (const int32_t count : copyRemoteWriters(w)) {
                ++writerCopies;
                if (count != 0 && count != 1) ++torn;
            }
        }
        walking = false;
        sub->destroyWorker(w);
    });
    /* the walk is copying before the changes begin */
    while (walking.load() && copies.load() == 0) std::this_thread::yield();
    for (int round = 0; round < 20; ++round) {
        setSubscriberPartition(round % 2 == 0 ? "X" : "");
        postReaderChange();
    }
    changing = false;
    activity.join();
    EXPECT_GT(copies.load(), 0);
    EXPECT_GT(writerCopies.load(), 0);
    EXPECT_EQ(0, torn.load());
    /* matched again at the end */
    const PRESPsServiceMatchingRW m = readerMatch();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.state);
    EXPECT_EQ(1u, m.compatible);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, m.serviceMask);
    EXPECT_EQ(1, subscriptionMatched().currentCount);
    firstReaderTakesWhatIsWrittenNow();
}

/* The changes come from the other side: the first reader announces
 * itself to the publishing side again with its requested deadline
 * alternating (each announcement of a known reader posts its modify
 * event there, run on the publishing side's event thread among the
 * writers' sends). Each writer's pair with the first reader goes and
 * comes back ten times, the second reader's pairs stay. */
class ModifyRemoteReaderThreads : public StreamingThreads {};

TEST_F(ModifyRemoteReaderThreads, RemoteReaderChangesAmongStreamingWritersLoseNothingOfAStayingPair)
{
    ReaderAnnouncement first("A", "T", true, 0);
    linkReliablePair([&](PRESPsServiceRemoteReaderProperty *p) {
        first.p.unicastLocator = p->unicastLocator;
    });
    int announced = 0;
    streamWhile([&](int round) {
        first.p.deadlineQosPolicy = secondsOrInfinite(round % 2 == 0 ? 1 : 0);
        announced += announceReader(kReader, first);
        pub->settleEvents();
    });
    EXPECT_EQ(20, announced);
    for (const REDAWeakReference &w : {writer, secondWriter}) {
        EXPECT_TRUE(eventually([&] { return pub->publicationMatched(w).currentCount == 2; }));
        EXPECT_EQ(12, pub->publicationMatched(w).totalCount);
    }
    EXPECT_EQ(2, sub->subscriptionMatched(secondReader).totalCount);
    EXPECT_EQ(2, sub->subscriptionMatched(secondReader).currentCount);
    firstReaderTakesWhatIsWrittenNow();
}

}  // namespace
