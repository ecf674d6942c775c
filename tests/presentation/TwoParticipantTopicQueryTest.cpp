/* A topic query answered across two participants over UDPv4 on
 * 127.0.0.1: the subscribing side's late reader enables a topic query,
 * which the test hands to the publishing side as its service-request
 * channel would (PRESPsService_dispatchIncomingTopicQuery with the
 * request's sample information); the publishing side's TRANSIENT_LOCAL
 * writer with topic query dispatch answers from its history on its
 * answer channel, and exactly the stored samples the query's filter
 * takes arrive in the query's own queue (sample information naming the
 * query), beside the live samples in the reader's queue; a disposed
 * request makes the writer forget the query. tshark reads the capture
 * without a malformed packet: the answers are session DATA of the answer
 * channel. */
#include "ServiceRequestTestChannel.h"
#include "TwoParticipantFixture.h"

#include "presentation/ContentFilterType.h"
#include "presentation/FlowController.h"
#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/PsServiceTopicQuery.h"
#include "writer_history/WriterHistoryMemory.h"
#include "ValueAboveFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace twoparticipants;

using valueabove::kFilterClass;

/* Two queries of one reader answered at once: the query's object id,
 * its filter, and the highest value the filter leaves out. */
struct QueryCase {
    uint32_t oid;
    const char *expression;
    uint32_t above;
};
const QueryCase kTwoQueries[] = {{0x700, "x > 5", 5}, {0x800, "x > 15", 15}};

class TwoParticipantTopicQuery : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        if (HasFatalFailure()) return;
        const PRESContentFilterTypeFunctions f = valueabove::functions();
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(pub->participant, nullptr,
                                                              kFilterClass, &f, 0, pub->worker));
    }

    /* The best-effort pair on topic "B": a TRANSIENT_LOCAL writer that
     * answers topic queries (its announcement: two channels, the second
     * the answers'), and the reader, matched on both sides (without
     * announceReader, the publishing side does not learn of the reader:
     * announceTheReader does it later). With reliableWriter the writer
     * is reliable, the reader still best effort. */
    void linkPair(bool announceReaderNow = true, bool reliableWriter = false)
    {
        pub->writerDurability = 1;
        pub->writerTopicQueryDispatch = {1, {0, JIXNtpTime_fracFromNanosec(50000000)}, 4};
        writer = pub->makeWriter(kBeWriter, reliableWriter, 1);
        SubscribingSide::LocalReader d;
        d.oid = kBeReader;
        d.reliable = false;
        d.topic = 1;
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        WriterAnnouncement w("B", "U", reliableWriter, pub->writerPort);
        w.p.durabilityQosPolicy.kind = 1;
        w.p.topicQueryPublicationProperty = {1, 1};
        w.p.channelCount = 2;
        ASSERT_EQ(1, announceWriter(kBeWriter, w));
        readerPort = d.port;
        if (announceReaderNow) announceTheReader();
        ASSERT_TRUE(eventually([&] {
            return pub->matches().size() == (announceReaderNow ? 1u : 0u) &&
                   sub->matches().size() == 2u;
        })) << pub->matches().size() << " " << sub->matches().size();
        pub->settleEvents();
        sub->settleEvents();
    }

    /* The reliable pair on topic "A", matched on both sides, with the
     * values 1 to stored written: a TRANSIENT_LOCAL writer that answers
     * samplesPerPeriod samples a period of 50 ms (at two, fifteen answers
     * take eight periods). */
    void linkReliablePair(int32_t samplesPerPeriod, uint32_t stored = 20)
    {
        pub->writerDurability = 1;
        pub->writerTopicQueryDispatch = {
            1, {0, JIXNtpTime_fracFromNanosec(50000000)}, samplesPerPeriod};
        writer = pub->makeWriter(kWriter, true, 0);
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.reliable = true;
        d.topic = 0;
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        WriterAnnouncement w("A", "U", true, pub->writerPort);
        w.p.durabilityQosPolicy.kind = 1;
        w.p.topicQueryPublicationProperty = {1, 1};
        w.p.channelCount = 2;
        ASSERT_EQ(1, announceWriter(kWriter, w));
        ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, d.port)));
        ASSERT_TRUE(eventually([&] {
            return pub->matches().size() == 1u && sub->matches().size() == 2u;
        })) << pub->matches().size()
            << " " << sub->matches().size();
        for (uint32_t v = 1; v <= stored; ++v) writeValue(writer, v);
    }

    void announceTheReader()
    {
        ASSERT_EQ(1, announceReader(kBeReader, ReaderAnnouncement("B", "T", false, readerPort)));
    }

    /* The reader's enabled query "x > 5" of GUID query. */
    PRESTopicQuery *enableQuery(const MIGRtpsGuid &query)
    {
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        selection.filterClassName = const_cast<char *>(kFilterClass);
        selection.filterExpression = const_cast<char *>("x > 5");
        PRESPsReader *h = readerHandle();
        EXPECT_NE(nullptr, h);
        if (h == nullptr) return nullptr;
        PRESTopicQuery *q = PRESPsReader_createTopicQuery(h, &query, &selection, sub->worker);
        EXPECT_NE(nullptr, q);
        if (q != nullptr) {
            EXPECT_TRUE(PRESTopicQuery_enable(q, sub->worker));
        }
        return q;
    }

    /* The reader's enabled queries of kTwoQueries, in its order. */
    void enableQueries(std::vector<PRESTopicQuery *> *queries)
    {
        for (const QueryCase &c : kTwoQueries) {
            PRESTopicQuerySelection selection;
            PRESTopicQuerySelection_initialize(&selection);
            selection.filterClassName = const_cast<char *>(kFilterClass);
            selection.filterExpression = const_cast<char *>(c.expression);
            const MIGRtpsGuid guid = queryGuidOf(c.oid);
            PRESTopicQuery *q =
                PRESPsReader_createTopicQuery(readerHandle(), &guid, &selection, sub->worker);
            ASSERT_NE(nullptr, q);
            ASSERT_TRUE(PRESTopicQuery_enable(q, sub->worker));
            queries->push_back(q);
        }
    }

    MIGRtpsGuid queryGuidOf(uint32_t n) const
    {
        return {sub->participantGuid.hostId, sub->participantGuid.appId,
                sub->participantGuid.instanceId, n};
    }

    /* Reads until count answers of query have arrived (or time runs out). */
    std::vector<uint32_t> awaitAnswers(const MIGRtpsGuid &query, size_t count)
    {
        std::vector<uint32_t> answers, live;
        eventually(
            [&] {
                readAll(&answers, &live, query);
                return answers.size() >= count;
            },
            std::chrono::milliseconds(20000));
        return answers;
    }

    uint32_t readerPort = 0;

    PRESPsReader *readerHandle()
    {
        PRESPsReader *h = nullptr;
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { h = &rw->reader; });
        return h;
    }

    /* The values read so far, in the query's queue and in the reader's
     * own. */
    void readAll(std::vector<uint32_t> *answers, std::vector<uint32_t> *live,
                 const MIGRtpsGuid &query)
    {
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0;
        answers->clear();
        live->clear();
        PRESPsReader *h = readerHandle();
        ASSERT_NE(nullptr, h);
        if (!PRESPsReader_read(h, &reason, &samples, &sampleCount, &infos, &infoCount, -1, 0xffff,
                               0xffff, 0xffff, sub->worker)) {
            return; /* nothing yet */
        }
        for (int32_t i = 0; i < sampleCount; ++i) {
            const auto value = static_cast<uint32_t>(static_cast<psrq::Data *>(samples[i])->a);
            const MIGRtpsGuid &g = infos[i]->topicQueryGuid;
            if (std::memcmp(&g, &query, sizeof g) == 0) {
                answers->push_back(value);
            } else {
                live->push_back(value);
            }
        }
        PRESPsReader_finish(h, samples, sampleCount, infos, infoCount, 0, sub->worker);
        std::sort(answers->begin(), answers->end());
        std::sort(live->begin(), live->end());
    }

    /* The query's request as the subscribing side's service-request
     * writer would deliver it to the publishing side; without
     * withReason the dispatch is given no failure reason. */
    int deliverRequest(const MIGRtpsGuid &query, const char *expression, bool alive,
                       bool withReason = true, uint32_t readerOid = kBeReader)
    {
        PRESPsServiceIncomingTopicQuery q = {};
        PRESTopicQuerySelection_initialize(&q.selection);
        q.selection.filterClassName = const_cast<char *>(kFilterClass);
        q.selection.filterExpression = const_cast<char *>(expression);
        q.topicQueryGuid = query;
        q.readerGuid = sub->guidOf(readerOid);
        q.requestHandle.length = 16;
        q.requestHandle.isValid = 1;
        q.syncSn = 0;
        PRESLoanedSampleInfo info = {};
        const MIGRtpsGuid requester = sub->guidOf(0x00000203); /* the service-request writer */
        valueabove::setPublicationHandle(&info, requester);
        info.instanceState = alive ? PRES_REMOTE_TOPIC_QUERY_INSTANCE_ALIVE : 2;
        info.validData = alive ? 1 : 0;
        int reason = 0;
        return PRESPsService_dispatchIncomingTopicQuery(
            pub->service, withReason ? &reason : nullptr, &q, &info, pub->worker);
    }

    int32_t activeAnswers()
    {
        int32_t n = -1;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            n = REDAInlineList_getSize(&rw->topicQueries.active);
        });
        return n;
    }

    /* The session DATA (0x14) of writer in the publishing side's capture:
     * one "session number,sequence number" line each, in capture order. */
    std::string sessionData(uint32_t writerOid)
    {
        char filter[160];
        std::snprintf(filter, sizeof filter,
                      "-Y 'rtps.sm.id == 0x14 && rtps.sm.wrEntityId == 0x%08x' -T fields -e "
                      "rtps.sm.seqNumber",
                      static_cast<unsigned>(writerOid));
        return tsharkRun(pubPcap, filter);
    }

    /* One query "x > 5" of its own GUID (from n), made, answered in
     * full from the 20 values written, cancelled and deleted. */
    void answerOneQuery(uint32_t n, const LogCapture &log)
    {
        const MIGRtpsGuid guid = queryGuidOf(0x1000 * (n + 1) + 0xc0);
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        selection.filterClassName = const_cast<char *>(kFilterClass);
        selection.filterExpression = const_cast<char *>("x > 5");
        PRESTopicQuery *q =
            PRESPsReader_createTopicQuery(readerHandle(), &guid, &selection, sub->worker);
        ASSERT_NE(nullptr, q);
        ASSERT_TRUE(PRESTopicQuery_enable(q, sub->worker));
        ASSERT_EQ(1, deliverRequest(guid, "x > 5", true)) << log.text();
        std::vector<uint32_t> want;
        for (uint32_t v = 6; v <= 20; ++v) want.push_back(v);
        EXPECT_EQ(want, awaitAnswers(guid, want.size()));
        EXPECT_TRUE(eventually([&] { return activeAnswers() == 0; }));
        ASSERT_EQ(1, deliverRequest(guid, "x > 5", false));
        int reason = 0;
        EXPECT_TRUE(PRESPsReader_deleteTopicQuery(readerHandle(), &reason, q, sub->worker));
    }

    /* The samples of the writer's answer session (its last). */
    int32_t answerSessionSamples()
    {
        int32_t count = -1;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            EXPECT_TRUE(PRESWriterHistoryDriver_getSessionSampleCount(
                rw->historyDriver, nullptr, &count, rw->sessions.count - 1));
        });
        return count;
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(TwoParticipantTopicQuery, LateReaderGetsTheFilteredHistoryInItsQueryQueue)
{
    LogCapture log;
    linkPair();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= 20; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());

    /* the reader's query: its own queue, linked with the answer channel */
    const MIGRtpsGuid query = {sub->participantGuid.hostId, sub->participantGuid.appId,
                               sub->participantGuid.instanceId, 0x1c0 + 0x40};
    PRESTopicQuerySelection selection;
    PRESTopicQuerySelection_initialize(&selection);
    selection.filterClassName = const_cast<char *>(kFilterClass);
    selection.filterExpression = const_cast<char *>("x > 5");
    PRESPsReader *h = readerHandle();
    ASSERT_NE(nullptr, h);
    PRESTopicQuery *q = PRESPsReader_createTopicQuery(h, &query, &selection, sub->worker);
    ASSERT_NE(nullptr, q);
    ASSERT_TRUE(PRESTopicQuery_enable(q, sub->worker)) << log.text();

    ASSERT_EQ(1, deliverRequest(query, "x > 5", true)) << log.text();
    std::vector<uint32_t> want;
    for (uint32_t v = 6; v <= 20; ++v) want.push_back(v);
    std::vector<uint32_t> answers, live;
    EXPECT_TRUE(eventually(
        [&] {
            readAll(&answers, &live, query);
            return answers.size() >= want.size();
        },
        std::chrono::milliseconds(20000)))
        << answers.size() << "\n"
        << log.text();
    EXPECT_EQ(want, answers) << "the stored samples the filter takes, once each";
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(0, rw->statuses.sampleLost.totalCount)
            << "answers numbered 1 to 15 carry the writer's 6 to 20: none is lost";
    });
    EXPECT_TRUE(eventually([&] { return activeAnswers() == 0; }));
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(1, rw->statuses.serviceRequestAccepted.totalCount);
        EXPECT_EQ(1, rw->statuses.serviceRequestAccepted.currentCount);
    });

    /* the request disposed: the writer forgets the query */
    ASSERT_EQ(1, deliverRequest(query, "x > 5", false));
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, rw->statuses.serviceRequestAccepted.currentCount);
        EXPECT_EQ(0, REDAInlineList_getSize(&rw->topicQueries.accepted));
    });
    int reason = 0;
    EXPECT_TRUE(PRESPsReader_deleteTopicQuery(h, &reason, q, sub->worker));
    if (tsharkAvailable()) {
        /* the answers went out on the answer channel as session DATA: session
         * numbers 1 .. 15 carrying the stored samples' numbers 6 .. 20 */
        std::string expected;
        for (int sn = 1; sn <= 15; ++sn) {
            expected += std::to_string(sn) + "," + std::to_string(sn + 5) + "\n";
        }
        EXPECT_EQ(expected, sessionData(kBeWriter + 0x100));
        std::string live;
        for (int sn = 1; sn <= 20; ++sn) live += std::to_string(sn) + "," + std::to_string(sn) + "\n";
        EXPECT_EQ(live, sessionData(kBeWriter)) << "the live samples";
    }
    expectCleanCapture(pubPcap);
}

/* A query that arrives before the writer side knows its reader is kept
 * unanswered; the reader's discovery links the pair and the match
 * dispatches it (under linking's own locks). */
TEST_F(TwoParticipantTopicQuery, QueryBeforeItsReaderIsAnsweredOnTheMatch)
{
    LogCapture log;
    linkPair(false);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= 20; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    const MIGRtpsGuid query = queryGuidOf(0x200);
    PRESTopicQuery *q = enableQuery(query);
    ASSERT_NE(nullptr, q);
    ASSERT_EQ(1, deliverRequest(query, "x > 5", true)) << log.text();
    pub->settleEvents();
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, rw->statuses.serviceRequestAccepted.totalCount) << "no reader, no answer";
    });
    ASSERT_NO_FATAL_FAILURE(announceTheReader());
    std::vector<uint32_t> want;
    for (uint32_t v = 6; v <= 20; ++v) want.push_back(v);
    EXPECT_EQ(want, awaitAnswers(query, want.size())) << log.text();
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(1, rw->statuses.serviceRequestAccepted.totalCount);
    });
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    int reason = 0;
    EXPECT_TRUE(PRESPsReader_deleteTopicQuery(readerHandle(), &reason, q, sub->worker));
}

/* A request received twice starts the query twice on the writer, and
 * the query's cancellation ends both answers in progress: none goes on
 * writing for a query the writer no longer holds. */
TEST_F(TwoParticipantTopicQuery, CancellationEndsEveryAnswerOfTheQuery)
{
    LogCapture log;
    linkPair();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= 20; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    const MIGRtpsGuid query = queryGuidOf(0x400);
    ASSERT_EQ(1, deliverRequest(query, "x > 5", true)) << log.text();
    ASSERT_EQ(1, deliverRequest(query, "x > 5", true)) << log.text();
    /* four samples a period of 50 ms, shared by the two answers: both are
     * still in progress here */
    EXPECT_EQ(2, activeAnswers());
    ASSERT_EQ(1, deliverRequest(query, "x > 5", false)) << log.text();
    EXPECT_EQ(0, activeAnswers()) << "an answer of the cancelled query goes on";
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(2, rw->statuses.serviceRequestAccepted.totalCount);
        EXPECT_EQ(0, rw->statuses.serviceRequestAccepted.currentCount);
        EXPECT_EQ(0, REDAInlineList_getSize(&rw->topicQueries.accepted));
    });
}

/* Two queries of one reader answered at once share the writer's answer
 * channel, their samples interleaved by the pass: each answer names its
 * query, and each query's queue takes exactly its own filter's samples,
 * none of the other query's and none lost behind the other's higher
 * numbers. */
/* Topic queries of the reader come and go, one after the other, each
 * answered in full by the best-effort writer: once sent, an answer's copy
 * in the writer's answer session has done its work (nothing acknowledges
 * a best-effort writer's samples), so that session holds nothing between
 * queries, and the queries made later are answered the same. */
TEST_F(TwoParticipantTopicQuery, AnswersSentLeaveNothingInTheBestEffortWritersAnswerSession)
{
    LogCapture log;
    linkPair();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= 20; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t round = 0; round < 6; ++round) {
        SCOPED_TRACE("query " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(answerOneQuery(round, log));
        EXPECT_EQ(0, answerSessionSamples()) << "copies of the answers sent";
    }
}

/* The same for an asynchronous best-effort writer, whose answers go
 * through its flow controller: once the send completes, the copy leaves
 * the answer session. */
TEST_F(TwoParticipantTopicQuery, AnswersSentLeaveNothingInTheAsynchronousWritersAnswerSession)
{
    LogCapture log;
    PRESFlowControllerProperty fp = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
    fp.schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
    fp.tokenBucket = {0, -1, -1, -1, 0, {0, JIXNtpTime_fracFromNanosec(10000000)}};
    int reason = 0;
    PRESFlowController *controller = PRESParticipant_createFlowController(
        pub->participant, &reason, "answers", 0, &fp, pub->worker);
    ASSERT_NE(nullptr, controller) << reason;
    pub->moreWriterProperty = [controller](PRESPsServiceWriterProperty *p) {
        p->flowController = controller;
    };
    linkPair();
    ASSERT_FALSE(HasFatalFailure());
    int32_t asynchronous = 0;
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        asynchronous = rw->historyDriver->property.asynchronousPublishing;
    });
    ASSERT_EQ(1, asynchronous);
    for (uint32_t v = 1; v <= 20; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t round = 0; round < 4; ++round) {
        SCOPED_TRACE("query " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(answerOneQuery(round, log));
        EXPECT_TRUE(eventually([&] { return answerSessionSamples() == 0; }))
            << answerSessionSamples() << " copies of the answers sent";
    }
}

/* The same, as the writer's history keeps its stored samples: each
 * answer sent leaves the stored sample it copied with no more
 * session-sample records than before, so after the first query the
 * history holds the same number of them after every later one. */
TEST_F(TwoParticipantTopicQuery, AStoredSampleAnsweringQueryAfterQueryKeepsItsRecordCount)
{
    LogCapture log;
    linkPair();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= 20; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    const auto recordsHeld = [&] {
        int32_t held = -1;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            auto *h = static_cast<WriterHistoryMemory *>(rw->historyDriver->history);
            REDAFastBufferPoolInfo info;
            REDAFastBufferPool_getInfo(h->sessionSampleInfoPool, &info);
            held = info.inUseCount;
        });
        return held;
    };
    ASSERT_NO_FATAL_FAILURE(answerOneQuery(0, log));
    const int32_t warm = recordsHeld();
    for (uint32_t round = 1; round < 6; ++round) {
        SCOPED_TRACE("query " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(answerOneQuery(round, log));
        EXPECT_EQ(warm, recordsHeld()) << "session-sample records of the stored samples";
    }
}

/* The same with a reliable writer: its best-effort reader acknowledges
 * nothing, so each answer is acknowledged as it is written, before the
 * write gives back its loan of the copy. The copy then leaves at that
 * return: between queries the answer session and the history's store
 * hold nothing of the answers, only the 20 stored samples. */
TEST_F(TwoParticipantTopicQuery, AReliableWritersAnswersToABestEffortReaderLeaveOnceSent)
{
    LogCapture log;
    linkPair(true, true);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= 20; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    const auto samplesHeld = [&] {
        int32_t held = -1;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            auto *h = static_cast<WriterHistoryMemory *>(rw->historyDriver->history);
            REDAFastBufferPoolInfo info;
            REDAFastBufferPool_getInfo(h->sessionManager->samplePool, &info);
            held = info.inUseCount;
        });
        return held;
    };
    for (uint32_t round = 0; round < 4; ++round) {
        SCOPED_TRACE("query " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(answerOneQuery(round, log));
        EXPECT_EQ(0, answerSessionSamples()) << "copies of the answers sent";
        EXPECT_EQ(20, samplesHeld()) << "session samples of the writer's history";
    }
}

TEST_F(TwoParticipantTopicQuery, TwoQueriesAtOnceEachGetOnlyTheirOwnAnswers)
{
    LogCapture log;
    linkPair();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= 20; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    const auto &cases = kTwoQueries;
    std::vector<PRESTopicQuery *> queries;
    enableQueries(&queries);
    ASSERT_FALSE(HasFatalFailure());
    /* both start before the first pass: four samples a period, two each */
    for (const auto &c : cases) {
        ASSERT_EQ(1, deliverRequest(queryGuidOf(c.oid), c.expression, true)) << log.text();
    }
    EXPECT_TRUE(eventually([&] { return activeAnswers() == 0; })) << log.text();
    for (const auto &c : cases) {
        std::vector<uint32_t> want;
        for (uint32_t v = c.above + 1; v <= 20; ++v) want.push_back(v);
        std::vector<uint32_t> answers = awaitAnswers(queryGuidOf(c.oid), want.size());
        /* what came late would show here */
        sub->settleEvents();
        std::vector<uint32_t> live;
        readAll(&answers, &live, queryGuidOf(c.oid));
        EXPECT_EQ(want, answers) << c.expression << "\n" << log.text();
    }
    int reason = 0;
    for (PRESTopicQuery *q : queries) {
        EXPECT_TRUE(PRESPsReader_deleteTopicQuery(readerHandle(), &reason, q, sub->worker));
    }
    expectCleanCapture(pubPcap);
}

/* The same two queries answered by a reliable writer while the transport
 * drops, duplicates and reorders datagrams: the repaired answers still
 * name their query, and each query's queue ends with exactly its own. */
class TwoParticipantTopicQueryLossy : public TwoParticipantTopicQuery {
protected:
    void SetUp() override
    {
        useLossyTransport(71);
        TwoParticipantTopicQuery::SetUp();
    }
};

TEST_F(TwoParticipantTopicQueryLossy, RepairedAnswersOfTwoQueriesReachOnlyTheirOwnQueue)
{
    SCOPED_TRACE(lossySeeds());
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(linkReliablePair(4));
    const auto &cases = kTwoQueries;
    std::vector<PRESTopicQuery *> queries;
    enableQueries(&queries);
    ASSERT_FALSE(HasFatalFailure());
    for (const auto &c : cases) {
        ASSERT_EQ(1, deliverRequest(queryGuidOf(c.oid), c.expression, true, true, kReader))
            << log.text();
    }
    for (const auto &c : cases) {
        std::vector<uint32_t> want;
        for (uint32_t v = c.above + 1; v <= 20; ++v) want.push_back(v);
        awaitAnswers(queryGuidOf(c.oid), want.size());
        /* what came late would show here */
        sub->settleEvents();
        std::vector<uint32_t> answers, live;
        readAll(&answers, &live, queryGuidOf(c.oid));
        EXPECT_EQ(want, answers) << c.expression << "\n" << wireCounts() << log.text();
    }
    int reason = 0;
    for (PRESTopicQuery *q : queries) {
        EXPECT_TRUE(PRESPsReader_deleteTopicQuery(readerHandle(), &reason, q, sub->worker));
    }
}

/* The same two queries answered while the writer goes on writing, with
 * loss: each query's queue holds every stored sample its filter takes,
 * once (samples written during the answer may join it, once and passing
 * the filter), and the reader's own queue every sample written, once:
 * answering takes nothing from the live stream and adds nothing to it. */
TEST_F(TwoParticipantTopicQueryLossy, AnswersWhileTheLiveStreamGoesOnLeaveItWhole)
{
    SCOPED_TRACE(lossySeeds());
    LogCapture log;
    constexpr uint32_t kStored = 20;
    constexpr uint32_t kWritten = 40;
    ASSERT_NO_FATAL_FAILURE(linkReliablePair(4, kStored));
    std::vector<PRESTopicQuery *> queries;
    enableQueries(&queries);
    ASSERT_FALSE(HasFatalFailure());
    for (const auto &c : kTwoQueries) {
        ASSERT_EQ(1, deliverRequest(queryGuidOf(c.oid), c.expression, true, true, kReader))
            << log.text();
    }
    for (uint32_t v = kStored + 1; v <= kWritten; ++v) {
        writeValue(writer, v);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint32_t> all;
    for (uint32_t v = 1; v <= kWritten; ++v) all.push_back(v);
    /* Each query's answers, and what the reader's own queue holds (what
     * neither query's queue holds), each sorted. */
    std::vector<uint32_t> answers[2], own;
    const auto readBoth = [&] {
        std::vector<uint32_t> rest;
        readAll(&answers[0], &rest, queryGuidOf(kTwoQueries[0].oid));
        readAll(&answers[1], &own, queryGuidOf(kTwoQueries[1].oid));
        for (uint32_t v : answers[0]) {
            const auto at = std::find(own.begin(), own.end(), v);
            if (at != own.end()) own.erase(at);
        }
    };
    const auto storedAnswered = [&](int i) {
        return static_cast<uint32_t>(std::count_if(answers[i].begin(), answers[i].end(),
                                                   [&](uint32_t v) { return v <= kStored; }));
    };
    EXPECT_TRUE(eventually(
        [&] {
            readBoth();
            return own.size() >= all.size() &&
                   storedAnswered(0) >= kStored - kTwoQueries[0].above &&
                   storedAnswered(1) >= kStored - kTwoQueries[1].above;
        },
        std::chrono::milliseconds(30000)))
        << wireCounts() << log.text();
    EXPECT_TRUE(eventually([&] { return activeAnswers() == 0; }));
    sub->settleEvents();
    readBoth();
    EXPECT_EQ(all, own) << "the reader's own queue";
    for (int i = 0; i < 2; ++i) {
        const QueryCase &c = kTwoQueries[i];
        SCOPED_TRACE(c.expression);
        std::vector<uint32_t> stored;
        for (uint32_t v : answers[i]) {
            EXPECT_GT(v, c.above) << "an answer the filter does not take";
            if (v <= kStored) stored.push_back(v);
        }
        EXPECT_TRUE(std::adjacent_find(answers[i].begin(), answers[i].end()) == answers[i].end())
            << "an answer twice";
        std::vector<uint32_t> want;
        for (uint32_t v = c.above + 1; v <= kStored; ++v) want.push_back(v);
        EXPECT_EQ(want, stored);
    }
    int reason = 0;
    for (PRESTopicQuery *q : queries) {
        EXPECT_TRUE(PRESPsReader_deleteTopicQuery(readerHandle(), &reason, q, sub->worker));
    }
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A writer that cannot start the query (its filter does not compile)
 * fails the reception, whether or not the caller asks for the reason. */
TEST_F(TwoParticipantTopicQuery, AWriterThatCannotStartTheQueryFailsTheReception)
{
    linkPair();
    ASSERT_FALSE(HasFatalFailure());
    LogCapture log;
    const struct {
        const char *name;
        uint32_t oid;
        bool withReason;
    } cases[] = {{"with a reason", 0x500, true}, {"without a reason", 0x600, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(0, deliverRequest(queryGuidOf(c.oid), "x < 5", true, c.withReason)) << c.name;
    }
    EXPECT_TRUE(log.contains("dispatch topic query to writer")) << log.text();
    EXPECT_EQ(0, activeAnswers());
}

/* A request received again under a query GUID already held, with another
 * filter, changes nothing of the stored query: it is answered again with
 * the stored filter, the one a later match of its reader would answer
 * with, not with the filter of the repeated request. */
TEST_F(TwoParticipantTopicQuery, ARepeatedRequestIsAnsweredWithTheStoredSelection)
{
    LogCapture log;
    linkPair();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= 20; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    const MIGRtpsGuid query = queryGuidOf(0xa00);
    const auto answersWritten = [&] {
        int64_t n = -1;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            n = REDASequenceNumber_toInt64(&rw->write.highestSn[rw->sessions.count - 1]);
        });
        return n;
    };
    ASSERT_EQ(1, deliverRequest(query, "x > 5", true)) << log.text();
    EXPECT_TRUE(eventually([&] { return activeAnswers() == 0; }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(15, answersWritten()) << "values 6 to 20";
    ASSERT_EQ(1, deliverRequest(query, "x > 15", true)) << log.text();
    EXPECT_TRUE(eventually([&] { return activeAnswers() == 0; }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(30, answersWritten()) << "values 6 to 20 again, by the stored \"x > 5\"";
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(2, rw->statuses.serviceRequestAccepted.totalCount);
        EXPECT_EQ(1, rw->statuses.serviceRequestAccepted.currentCount);
    });
}

/* A reliable reader that the publishing side loses while the reliable
 * writer is half-way through its answer: the answer does not outlive its
 * reader. The writer ends it (nothing is left to send it to), and its
 * answer session gives back every copy it held for that reader, so
 * neither the pass nor the copies wait for acknowledgements that can no
 * longer come. */
TEST_F(TwoParticipantTopicQuery, AnAnswerEndsWithTheReaderThatLeavesMidAnswer)
{
    LogCapture log;
    /* one answer a period, 55 in all: the reader leaves well before the
     * last even on a loaded machine */
    ASSERT_NO_FATAL_FAILURE(linkReliablePair(1, 60));
    const MIGRtpsGuid query = queryGuidOf(0x900);
    PRESTopicQuery *q = enableQuery(query);
    ASSERT_NE(nullptr, q);
    ASSERT_EQ(1, deliverRequest(query, "x > 5", true, true, kReader)) << log.text();
    /* the first answers are in: the answer is under way */
    const std::vector<uint32_t> first = awaitAnswers(query, 1);
    ASSERT_FALSE(first.empty()) << log.text();
    ASSERT_LT(first.size(), 55u) << "the answer ended before the reader could leave";
    ASSERT_EQ(1, activeAnswers());

    int reason = 0;
    const MIGRtpsGuid remoteReader = sub->guidOf(kReader);
    ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &remoteReader,
                                                    pub->worker))
        << log.text();
    ASSERT_TRUE(eventually([&] { return pub->matches().empty(); }));
    EXPECT_TRUE(eventually([&] { return activeAnswers() == 0; }, std::chrono::milliseconds(20000)))
        << activeAnswers() << " answers still under way\n"
        << log.text();
    EXPECT_TRUE(
        eventually([&] { return answerSessionSamples() == 0; }, std::chrono::milliseconds(20000)))
        << answerSessionSamples() << " copies held for a reader gone";
    EXPECT_TRUE(PRESPsReader_deleteTopicQuery(readerHandle(), &reason, q, sub->worker));
}

/* The reliable reader deletes its query while the reliable writer is
 * half-way through the answer, before the writer hears of it: the rest of
 * the answer reaches a reader without a queue for it. The reader still
 * acknowledges it, so the writer's answer ends and its answer session
 * empties, and a query made afterwards gets its whole answer, no sample
 * of the deleted query's among it. */
TEST_F(TwoParticipantTopicQuery, AQueryDeletedMidAnswerLeavesTheChannelToTheNextQuery)
{
    LogCapture log;
    /* one answer a period: the query goes well before the fifteenth */
    ASSERT_NO_FATAL_FAILURE(linkReliablePair(1));
    const MIGRtpsGuid gone = queryGuidOf(0xa00);
    PRESTopicQuery *q = enableQuery(gone);
    ASSERT_NE(nullptr, q);
    ASSERT_EQ(1, deliverRequest(gone, "x > 5", true, true, kReader)) << log.text();
    const std::vector<uint32_t> first = awaitAnswers(gone, 1);
    ASSERT_FALSE(first.empty()) << log.text();
    ASSERT_LT(first.size(), 15u) << "the answer ended before the query was deleted";
    int reason = 0;
    ASSERT_TRUE(PRESPsReader_deleteTopicQuery(readerHandle(), &reason, q, sub->worker));

    EXPECT_TRUE(eventually([&] { return activeAnswers() == 0; }, std::chrono::milliseconds(20000)))
        << activeAnswers() << " answers still under way\n"
        << wireCounts() << log.text();
    EXPECT_TRUE(
        eventually([&] { return answerSessionSamples() == 0; }, std::chrono::milliseconds(20000)))
        << answerSessionSamples() << " answers not acknowledged\n"
        << wireCounts();

    const MIGRtpsGuid next = queryGuidOf(0xb00);
    PRESTopicQuerySelection selection;
    PRESTopicQuerySelection_initialize(&selection);
    selection.filterClassName = const_cast<char *>(kFilterClass);
    selection.filterExpression = const_cast<char *>("x > 15");
    PRESTopicQuery *q2 = PRESPsReader_createTopicQuery(readerHandle(), &next, &selection,
                                                       sub->worker);
    ASSERT_NE(nullptr, q2);
    ASSERT_TRUE(PRESTopicQuery_enable(q2, sub->worker));
    ASSERT_EQ(1, deliverRequest(next, "x > 15", true, true, kReader)) << log.text();
    const std::vector<uint32_t> want = {16, 17, 18, 19, 20};
    EXPECT_EQ(want, awaitAnswers(next, want.size())) << wireCounts() << log.text();
    sub->settleEvents();
    std::vector<uint32_t> answers, live;
    readAll(&answers, &live, next);
    EXPECT_EQ(want, answers) << "what came late";
    EXPECT_TRUE(PRESPsReader_deleteTopicQuery(readerHandle(), &reason, q2, sub->worker));
}

/* The value whose stored sample the writer's filter cannot read back
 * (0: every one reads), and the writer's own way of reading. */
uint32_t g_unreadableValue = 0;
PRESTypePluginDeserializeFunction g_writerDeserialize = nullptr;

int deserializeUnlessUnreadable(PRESTypePluginEndpointData data, void **sample, int *drop,
                                JIXCdrStream *s, int withEncapsulation, int withSample, void *qos)
{
    if (!g_writerDeserialize(data, sample, drop, s, withEncapsulation, withSample, qos)) return 0;
    return !withSample || *static_cast<const uint32_t *>(*sample) != g_unreadableValue;
}

/* A stored sample the writer's filter cannot judge is passed over, and
 * the answer goes on with the samples after it, wherever it falls: the
 * first sample the answer would hold (1, the first stored), one in the
 * middle of a period's turn (8; four samples a period, 6 to 9 in the
 * first) or the one a turn stops before (10). None ends the answer
 * early. */
TEST_F(TwoParticipantTopicQuery, ASampleTheFilterCannotJudgeIsPassedAndTheAnswerGoesOn)
{
    linkPair();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= 20; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    PRESTypePlugin *type = nullptr;
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        type = const_cast<PRESTypePlugin *>(rw->historyDriver->typePlugin);
    });
    ASSERT_NE(nullptr, type);
    g_writerDeserialize = type->deserializeFnc;
    type->deserializeFnc = deserializeUnlessUnreadable;
    const struct {
        const char *where;
        uint32_t unreadable;
        uint32_t oid;
    } cases[] = {{"the first stored", 1, 0xb80},
                 {"within a turn", 8, 0xc00},
                 {"where a turn stops", 10, 0xd00}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        LogCapture log;
        g_unreadableValue = c.unreadable;
        const MIGRtpsGuid query = queryGuidOf(c.oid);
        PRESTopicQuery *q = enableQuery(query);
        ASSERT_NE(nullptr, q);
        ASSERT_EQ(1, deliverRequest(query, "x > 5", true)) << log.text();
        std::vector<uint32_t> want;
        for (uint32_t v = 6; v <= 20; ++v) {
            if (v != c.unreadable) want.push_back(v);
        }
        EXPECT_TRUE(eventually([&] { return activeAnswers() == 0; }));
        EXPECT_EQ(want, awaitAnswers(query, want.size())) << log.text();
        EXPECT_TRUE(log.contains("evaluate filter")) << log.text();
        ASSERT_EQ(1, deliverRequest(query, "x > 5", false));
        int reason = 0;
        EXPECT_TRUE(PRESPsReader_deleteTopicQuery(readerHandle(), &reason, q, sub->worker));
    }
    type->deserializeFnc = g_writerDeserialize;
    g_unreadableValue = 0;
}

/* The service-request channel between the two sides, as the C interface
 * makes it: the subscribing side's builtin service-request writer
 * (0x00020082) announces each enabled topic query from the service's
 * topic-query listener, the publishing side's builtin service-request
 * reader (0x00020087, in a group whose area is the participant's table
 * area) hands every request to the participant's builtin channel
 * dispatch; each side learns of the other's endpoint with its locator. */
class TwoParticipantTopicQueryWire : public TwoParticipantTopicQuery {
protected:
    void TearDown() override
    {
        closeRequestChannel();
        TwoParticipantTopicQuery::TearDown();
    }

    static PRESTopic *requestTopic(PRESParticipant *participant, REDAWorker *worker)
    {
        PRESTypePlugin type = servicerequest::RequestType::plugin(
            linkwriter::attachParticipant, linkwriter::detachParticipant,
            linkwriter::attachEndpoint, linkwriter::detachEndpoint);
        EXPECT_TRUE(PRESParticipant_registerType(participant, nullptr, &type,
                                                 PRES_SERVICE_REQUEST_TYPE_NAME, nullptr, worker));
        PRESTopic *t = PRESParticipant_createTopic(participant, nullptr, nullptr,
                                                   PRES_SERVICE_REQUEST_TOPIC_NAME,
                                                   PRES_SERVICE_REQUEST_TYPE_NAME,
                                                   PRES_TOPIC_KIND_BUILTIN, nullptr, nullptr, 0,
                                                   worker);
        EXPECT_NE(nullptr, t);
        if (t != nullptr) {
            EXPECT_TRUE(PRESTopic_enable(t, nullptr, worker));
        }
        return t;
    }

    void openRequestChannel()
    {
        LogCapture log;
        int reason = 0;
        /* the builtin groups and the dispatch reach the services as the
         * participants' service 0 */
        ASSERT_EQ(1, PRESParticipant_assertService(sub->participant, 0, &sub->service->base,
                                                   sub->worker));
        ASSERT_EQ(1, PRESParticipant_assertService(pub->participant, 0, &pub->service->base,
                                                   pub->worker));
        servicesAsserted = true;
        /* the asking side's writer */
        subTopic = requestTopic(sub->participant, sub->worker);
        ASSERT_NE(nullptr, subTopic);
        writerGroup = PRESParticipant_createBuiltinGroup(sub->participant, 0, 0xC8,
                                                         sub->backWriters.groupEA, sub->worker);
        ASSERT_NE(nullptr, writerGroup);
        ASSERT_TRUE(PRESParticipant_enableBuiltinGroup(sub->participant, 0, writerGroup, sub->worker));
        PRESPsServiceWriterProperty wp = linkwriter::WriterEndpoints::writerPropertyOf(true);
        wp.durability.kind = 1;
        keepAll(&wp.history, &wp.resourceLimits);
        requestWriter = PRESParticipant_createLocalEndpoint(
            sub->participant, &reason, nullptr, writerGroup, subTopic,
            PRES_SERVICE_REQUEST_WRITER_OID, &wp, nullptr, 0, sub->worker);
        ASSERT_NE(nullptr, requestWriter);
        ASSERT_TRUE(PRESParticipant_enableBuiltinEndpoint(sub->participant, 0, requestWriter,
                                                          sub->worker))
            << log.text();
        /* the answering side's reader */
        pubTopic = requestTopic(pub->participant, pub->worker);
        ASSERT_NE(nullptr, pubTopic);
        readerGroup = PRESParticipant_createBuiltinGroup(pub->participant, 0, 0xC9,
                                                         pub->participant->tableEA, pub->worker);
        ASSERT_NE(nullptr, readerGroup);
        ASSERT_TRUE(PRESParticipant_enableBuiltinGroup(pub->participant, 0, readerGroup, pub->worker));
        PRESPsServiceReaderProperty rp = *PRESPsServiceReaderProperty_getDefault();
        rp.reliability.kind = PRES_RELIABILITY_RELIABLE;
        rp.durability.kind = 1;
        keepAll(&rp.history, &rp.resourceLimits);
        rp.groupNotNotified = 1; /* data available to the reader's own listener */
        requestReaderPort = jixtest::allocateUdpPort();
        rp.unicastLocators.locators.count = 1;
        rp.unicastLocators.locators.locators[0] = linkwriter::socketLocator(requestReaderPort);
        listener.participant = pub->participant;
        requestReader = PRESParticipant_createLocalEndpoint(
            pub->participant, &reason, nullptr, readerGroup, pubTopic,
            PRES_SERVICE_REQUEST_READER_OID, &rp, &listener.base, PRES_STATUS_DATA_AVAILABLE,
            pub->worker);
        ASSERT_NE(nullptr, requestReader);
        pub->service->builtinChannelForwarder = &forwarder.base;
        ASSERT_TRUE(PRESParticipant_enableBuiltinEndpoint(pub->participant, 0, requestReader,
                                                          pub->worker))
            << log.text();
        /* each learns of the other's endpoint where it listens */
        WriterAnnouncement w(PRES_SERVICE_REQUEST_TOPIC_NAME, PRES_SERVICE_REQUEST_TYPE_NAME, true,
                             sub->writerPort);
        w.p.durabilityQosPolicy.kind = 1;
        w.p.presentationQosPolicy.accessScope = 0; /* the builtin groups' */
        w.p.topic = PRES_SERVICE_REQUEST_TOPIC_NAME; /* longer than the announcement's room */
        w.p.typeName = PRES_SERVICE_REQUEST_TYPE_NAME;
        ASSERT_EQ(1, announce(pub->service, pub->worker, sub->guidOf(PRES_SERVICE_REQUEST_WRITER_OID),
                              w.p));
        ReaderAnnouncement r(PRES_SERVICE_REQUEST_TOPIC_NAME, PRES_SERVICE_REQUEST_TYPE_NAME, true,
                             requestReaderPort);
        r.p.durabilityQosPolicy.kind = 1;
        r.p.presentationQosPolicy.accessScope = 0; /* the builtin groups' */
        r.p.topic = PRES_SERVICE_REQUEST_TOPIC_NAME;
        r.p.typeName = PRES_SERVICE_REQUEST_TYPE_NAME;
        ASSERT_EQ(1, announce(sub->service, sub->worker, pub->guidOf(PRES_SERVICE_REQUEST_READER_OID),
                              r.p));
        /* the topic-query listener: the query's announcement */
        sub->service->topicQueryListener.onEnabled = announceQuery;
        sub->service->topicQueryListener.onFinalize = withdrawQuery;
        sub->service->topicQueryListener.param = this;
    }

    void closeRequestChannel()
    {
        LogCapture log;
        int reason = 0;
        if (sub != nullptr) {
            sub->service->topicQueryListener.onEnabled = nullptr;
            sub->service->topicQueryListener.onFinalize = nullptr;
            sub->service->topicQueryListener.param = nullptr;
        }
        if (pub != nullptr && requestReader != nullptr) {
            EXPECT_TRUE(PRESParticipant_setBuiltinEndpointListener(pub->participant, 0,
                                                                   requestReader, nullptr, 0,
                                                                   pub->worker));
            EXPECT_TRUE(PRESParticipant_destroyBuiltinEndpoint(pub->participant, 0, readerGroup,
                                                               requestReader, pub->worker))
                << log.text();
            requestReader = nullptr;
        }
        if (sub != nullptr && requestWriter != nullptr) {
            EXPECT_TRUE(PRESParticipant_destroyBuiltinEndpoint(sub->participant, 0, writerGroup,
                                                               requestWriter, sub->worker))
                << log.text();
            requestWriter = nullptr;
        }
        if (pub != nullptr && readerGroup != nullptr) {
            EXPECT_TRUE(PRESParticipant_destroyGroup(pub->participant, &reason, readerGroup,
                                                     pub->worker))
                << log.text();
            readerGroup = nullptr;
        }
        if (sub != nullptr && writerGroup != nullptr) {
            EXPECT_TRUE(PRESParticipant_destroyGroup(sub->participant, &reason, writerGroup,
                                                     sub->worker))
                << log.text();
            writerGroup = nullptr;
        }
        for (auto [participant, topic, worker] :
             {std::tuple{sub != nullptr ? sub->participant : nullptr, subTopic,
                         sub != nullptr ? sub->worker : nullptr},
              std::tuple{pub != nullptr ? pub->participant : nullptr, pubTopic,
                         pub != nullptr ? pub->worker : nullptr}}) {
            if (participant != nullptr && topic != nullptr) {
                EXPECT_TRUE(PRESParticipant_destroyTopic(participant, &reason, topic, worker))
                    << log.text();
            }
        }
        subTopic = pubTopic = nullptr;
        if (pub != nullptr) pub->service->builtinChannelForwarder = nullptr;
        if (servicesAsserted) {
            /* the fixture's own groups are records it made in the tables,
             * which the services do not destroy: the registrations go
             * regardless */
            for (auto [participant, service, worker] :
                 {std::tuple{sub->participant, sub->service, sub->worker},
                  std::tuple{pub->participant, pub->service, pub->worker}}) {
                const auto hasGroup = service->base.hasGroup;
                service->base.hasGroup = nullptr;
                EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 0, worker))
                    << reason;
                service->base.hasGroup = hasGroup;
            }
            servicesAsserted = false;
        }
    }

    /* The C interface's callback: the enabled query (its user object) as
     * a service request of the topic-query service on the request writer:
     * instance the query's GUID, body its selection, the reader's
     * property change epoch, topic name and GUID. */
    static int announceQuery(void *param, void *userObject, REDAWorker *worker)
    {
        auto *me = static_cast<TwoParticipantTopicQueryWire *>(param);
        auto *q = static_cast<PRESTopicQuery *>(userObject);
        if (q == nullptr || me->requestWriter == nullptr) return 0;
        servicerequest::Request request;
        std::memset(&request, 0, sizeof request);
        request.serviceId = servicerequest::kTopicQueryServiceId;
        servicerequest::guidToOctets(*PRESTopicQuery_getGuid(q), request.instanceId);
        const std::vector<uint8_t> body = servicerequest::encodeTopicQueryBody(
            *PRESTopicQuery_getSelection(q), 0, "B", me->sub->guidOf(kBeReader));
        if (body.size() > servicerequest::kBodyMax) return 0;
        std::memcpy(request.body, body.data(), body.size());
        request.bodyLength = static_cast<uint32_t>(body.size());
        int32_t reason = 0;
        const int ok = PRESPsWriter_writeInternal(static_cast<PRESPsWriter *>(me->requestWriter),
                                                  &reason, -1, nullptr, nullptr, &request, nullptr,
                                                  worker);
        if (ok) ++me->announced;
        return ok;
    }

    /* The C interface's finalization of a deleted query: its request
     * instance is disposed, which cancels it at the writers. */
    static void withdrawQuery(void *param, void *userObject, PRESPsReader *, REDAWorker *worker)
    {
        auto *me = static_cast<TwoParticipantTopicQueryWire *>(param);
        auto *q = static_cast<PRESTopicQuery *>(userObject);
        if (q == nullptr || me->requestWriter == nullptr) return;
        servicerequest::Request key;
        std::memset(&key, 0, sizeof key);
        key.serviceId = servicerequest::kTopicQueryServiceId;
        servicerequest::guidToOctets(*PRESTopicQuery_getGuid(q), key.instanceId);
        int32_t reason = 0;
        if (PRESPsWriter_disposeInternal(static_cast<PRESPsWriter *>(me->requestWriter), &reason,
                                         nullptr, nullptr, &key, nullptr, worker)) {
            ++me->withdrawn;
        }
    }

    /* The reader's query "x > 5" of GUID query, announced when enabled. */
    PRESTopicQuery *enableAnnouncedQuery(const MIGRtpsGuid &query)
    {
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        selection.filterClassName = const_cast<char *>(kFilterClass);
        selection.filterExpression = const_cast<char *>("x > 5");
        PRESTopicQuery *q = PRESPsReader_createTopicQuery(readerHandle(), &query, &selection,
                                                          sub->worker);
        EXPECT_NE(nullptr, q);
        if (q == nullptr) return nullptr;
        PRESTopicQuery_setUserObject(q, q);
        EXPECT_TRUE(PRESTopicQuery_enable(q, sub->worker));
        return q;
    }

    bool servicesAsserted = false;
    PRESTopic *subTopic = nullptr;
    PRESTopic *pubTopic = nullptr;
    PRESGroup *writerGroup = nullptr;
    PRESGroup *readerGroup = nullptr;
    void *requestWriter = nullptr;
    void *requestReader = nullptr;
    uint32_t requestReaderPort = 0;
    servicerequest::Forwarder forwarder;
    servicerequest::ReaderListener listener;
    std::atomic<int> announced{0};
    std::atomic<int> withdrawn{0};
};

TEST_F(TwoParticipantTopicQueryWire, QueryTravelsAsAServiceRequestAndIsAnswered)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(openRequestChannel());
    /* the request pair matched on both sides */
    ASSERT_TRUE(eventually([&] {
        return sub->backWriters.matches().size() == 1u && pub->backReaders.matches().size() == 1u;
    })) << sub->backWriters.matches().size() << " " << pub->backReaders.matches().size() << "\n"
        << log.text();
    for (const auto &m : sub->backWriters.matches()) {
        EXPECT_EQ(1u, m.rw.compatible) << "state " << m.rw.state << " oid " << std::hex
                                       << m.key.localOid;
    }
    linkPair();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= 20; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());

    const MIGRtpsGuid query = queryGuidOf(0x300);
    PRESTopicQuery *q = enableAnnouncedQuery(query);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(1, announced.load()) << "enabling announced the query";
    std::vector<uint32_t> want;
    for (uint32_t v = 6; v <= 20; ++v) want.push_back(v);
    EXPECT_EQ(want, awaitAnswers(query, want.size())) << log.text();
    EXPECT_EQ(1, listener.dispatched.load()) << "one request reached the dispatch\n" << log.text();
    EXPECT_EQ(0, listener.failed.load());
    EXPECT_EQ(0, forwarder.lent.load()) << "every lent form went back";
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(1, rw->statuses.serviceRequestAccepted.totalCount);
        EXPECT_EQ(1, rw->statuses.serviceRequestAccepted.currentCount);
    });
    /* the answering side keeps the query as it arrived */
    PRESTopicQuerySelection stored;
    MIGRtpsGuid storedReader = {};
    REDACursor *c = nullptr;
    ASSERT_EQ(1, PRESPsService_lookupRemoteTopicQuery(pub->service, &stored, &storedReader, &c,
                                                      &query, pub->worker));
    EXPECT_STREQ("x > 5", stored.filterExpression);
    EXPECT_STREQ(kFilterClass, stored.filterClassName);
    const MIGRtpsGuid beReader = sub->guidOf(kBeReader);
    EXPECT_EQ(0, std::memcmp(&storedReader, &beReader, sizeof storedReader));
    REDACursor_finish(c);

    /* deleting the query disposes its request: the writer forgets it */
    int reason = 0;
    EXPECT_TRUE(PRESPsReader_deleteTopicQuery(readerHandle(), &reason, q, sub->worker));
    EXPECT_EQ(1, withdrawn.load());
    EXPECT_TRUE(eventually([&] {
        int32_t current = -1;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            current = rw->statuses.serviceRequestAccepted.currentCount;
        });
        return current == 0;
    })) << log.text();
    /* the count drops inside the disposal's dispatch, which the listener
     * counts only once it has returned */
    EXPECT_TRUE(eventually([&] { return listener.dispatched.load() == 2; }))
        << listener.dispatched.load() << "\n" << log.text();
    EXPECT_EQ(1, listener.notAlive.load()) << "the disposal reached the dispatch";
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, REDAInlineList_getSize(&rw->topicQueries.accepted));
    });
    EXPECT_EQ(0, PRESPsService_lookupRemoteTopicQuery(pub->service, nullptr, nullptr, &c, &query,
                                                      pub->worker))
        << "the stored query went";
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    if (tsharkAvailable()) {
        /* the request went out as DATA of the request writer to the request
         * reader, the answers as session DATA of the answer channel */
        char filter[160];
        std::snprintf(filter, sizeof filter,
                      "-Y 'rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x%08x' -T fields -e "
                      "rtps.sm.seqNumber",
                      static_cast<unsigned>(PRES_SERVICE_REQUEST_WRITER_OID));
        EXPECT_FALSE(tsharkRun(subPcap, filter).empty()) << "the service request on the wire";
        std::string expected;
        for (int sn = 1; sn <= 15; ++sn) {
            expected += std::to_string(sn) + "," + std::to_string(sn + 5) + "\n";
        }
        EXPECT_EQ(expected, sessionData(kBeWriter + 0x100));
    }
    expectCleanCapture(subPcap);
    expectCleanCapture(pubPcap);
}

}  // namespace
