/* Asynchronous writers paced and ordered by flow controllers: a sample of
 * about 100 KB, cut into fragments of at most one token's octets, goes out
 * at the rate the controller's token bucket gives (tokens added per
 * period, octets per token) and arrives whole: not at once, and not never.
 * A controller whose token settings change while a sample is on its way
 * paces the rest of it at the new rate; an on-demand controller that
 * orders by priority, or by deadline, serves the higher-priority, or the
 * sooner due, writer first.
 * Threads: the test's, both facades' threads, the dispatcher thread. */
#include "PsWriterOnDemandFixture.h"

#include "presentation/FlowController.h"

#include "event/JobDispatcher.h"

#include <chrono>

namespace {

/* About 100 KB. */
constexpr uint32_t kHugePadding = 100000;
using HugeSampleType = PaddedSamples<kHugePadding>;

/* When each reader's sample arrived whole (steady clock). */
std::mutex g_arrivalMutex;
std::map<const void *, std::chrono::steady_clock::time_point> g_arrivedAt;

/* A received sample counts only whole: every octet of its padding right. */
int onWholeHugeSample(const COMMENDReaderSampleListener *l, COMMENDBitmap *,
                      const REDASequenceNumber *, MIGGeneratorSample *sample, int,
                      const JIXNtpTime *, const void *, REDAWorker *)
{
    auto *r = static_cast<Received *>(l->param);
    uint32_t value = 0;
    if (!HugeSampleType::whole(sample, &value)) return 1;
    {
        std::lock_guard<std::mutex> lock(g_arrivalMutex);
        g_arrivedAt.emplace(r, std::chrono::steady_clock::now());
    }
    std::lock_guard<std::mutex> lock(r->mutex);
    if (std::find(r->values.begin(), r->values.end(), value) == r->values.end()) {
        r->values.push_back(value);
    }
    return 1;
}

PRESFlowController *g_slow = nullptr;
int32_t g_slowBytesPerToken = 0;

/* 1024 octets a token, 10 tokens every 100 ms (at most 10 kept): about
 * 100 KB a second, so the sample (98 tokens) takes about ten periods. */
constexpr JIXEventJobDispatcherTokenBucketProperty kSlowBucket = {
    0, 1024, 10, 10, 0, {0, 429496730 /* 100 ms */}};

class PsWriterFlowRate : public OnDemand<PsWriterWrite> {
protected:
    PsWriterFlowRate()
    {
        udpMessageSizeMax = 1024;
        newData = onWholeHugeSample;
        tuneReaderProperty = reassemblingReader;
    }

    void adjustType(PRESTypePlugin *type) override
    {
        OnDemand<PsWriterWrite>::adjustType(type);
        HugeSampleType::install(type);
    }

    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_arrivalMutex);
            g_arrivedAt.clear();
        }
        OnDemand<PsWriterWrite>::SetUp();
        if (HasFatalFailure()) return;
        PRESFlowControllerProperty p = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
        p.schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
        p.tokenBucket = kSlowBucket;
        int reason = 0;
        g_slow = PRESParticipant_createFlowController(participant, &reason, "slow", 0, &p, worker);
        ASSERT_NE(nullptr, g_slow) << std::hex << reason;
        g_slowBytesPerToken = kSlowBucket.bytesPerToken;
    }

    void TearDown() override
    {
        OnDemand<PsWriterWrite>::TearDown();
        g_slow = nullptr;
    }

    /* *out: a passive controller of schedPolicy named name, whose bucket
     * only a trigger fills, with tokens tokens (-1: as many as needed), a
     * token allowing all a sample needs. */
    void onDemandController(PRESFlowController **out, const char *name, int32_t tokens,
                            int32_t schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN)
    {
        PRESFlowControllerProperty p = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
        p.schedPolicy = schedPolicy;
        p.tokenBucket = {1, -1, tokens, tokens, -1,
                         {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}};
        int reason = 0;
        *out = PRESParticipant_createFlowController(participant, &reason, name, 0, &p, worker);
        ASSERT_NE(nullptr, *out) << std::hex << reason;
    }

    /* Per row, two best-effort writers through controller (on demand, one
     * token a trigger), made by later and first, each write a sample
     * (value + 2 * the row's index), in the row's order: the first trigger
     * lets out first's writer's sample alone, the second the other's. A
     * row's writers use received[2i] (later) and received[2i + 1]. */
    struct ServingOrder {
        uint32_t laterOid, firstOid;
        bool laterWrittenFirst;
        const char *trace;
    };
    void servesInOrder(PRESFlowController *controller, const std::vector<ServingOrder> &rows,
                       void (*later)(PRESPsServiceWriterRW *),
                       void (*first)(PRESPsServiceWriterRW *), uint32_t value,
                       bool quietBeforeTrigger, const char *alone)
    {
        int index = 0;
        for (const ServingOrder &row : rows) {
            SCOPED_TRACE(row.trace);
            PRESPsWriter *laterWriter = enabledWriter(row.laterOid, false, later);
            PRESPsWriter *firstWriter = enabledWriter(row.firstOid, false, first);
            ASSERT_NE(nullptr, laterWriter);
            ASSERT_NE(nullptr, firstWriter);
            Received &laterGot = received[index];
            Received &firstGot = received[index + 1];
            ASSERT_NO_FATAL_FAILURE(match(laterWriter, false, &laterGot));
            ASSERT_NO_FATAL_FAILURE(match(firstWriter, false, &firstGot));
            settle();
            for (PRESPsWriter *w : row.laterWrittenFirst
                                       ? std::vector<PRESPsWriter *>{laterWriter, firstWriter}
                                       : std::vector<PRESPsWriter *>{firstWriter, laterWriter}) {
                ASSERT_EQ(1, write(w, value + static_cast<uint32_t>(index)));
            }
            if (quietBeforeTrigger) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                EXPECT_EQ(0u, laterGot.count() + firstGot.count()) << "nothing before a trigger";
            }
            ASSERT_TRUE(PRESFlowController_triggerFlow(controller, worker));
            EXPECT_TRUE(eventually([&] { return firstGot.count() == 1u; },
                                   std::chrono::milliseconds(10000)));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(0u, laterGot.count()) << alone;
            ASSERT_TRUE(PRESFlowController_triggerFlow(controller, worker));
            EXPECT_TRUE(eventually([&] { return laterGot.count() == 1u; },
                                   std::chrono::milliseconds(10000)));
            index += 2;
        }
    }

    /* KEEP_ALL, quick heartbeats, published through g_slow. */
    static void throughSlowController(PRESPsServiceWriterRW *rw)
    {
        keepAllWithQuickHeartbeats(rw);
        rw->qos.flowController = g_slow;
        rw->qos.flowControllerSchedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
        rw->qos.flowControllerBytesPerToken = g_slowBytesPerToken;
    }

    std::chrono::steady_clock::time_point arrivedAt(Received *r)
    {
        std::lock_guard<std::mutex> lock(g_arrivalMutex);
        auto it = g_arrivedAt.find(r);
        return it == g_arrivedAt.end() ? std::chrono::steady_clock::time_point::max() : it->second;
    }
};

}  // namespace

/* A best-effort and a reliable writer's 100 KB sample through the slow
 * controller: it arrives whole, no sooner than the bucket's pace allows
 * (about a second; well over half of it) and within a generous bound. */
TEST_F(PsWriterFlowRate, AHundredKilobyteSampleArrivesWholeAtTheControllersRate)
{
    struct Row {
        uint32_t oid;
        bool reliable;
    } rows[] = {{0x5102u, false}, {0x5202u, true}};
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reliable ? "reliable" : "best effort");
        PRESPsWriter *w = enabledWriter(row.oid, row.reliable, throughSlowController);
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(match(w, row.reliable, &received[index]));
        settle();
        LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(1, write(w, 7u + static_cast<uint32_t>(index)));
        EXPECT_TRUE(eventually([&] { return received[index].count() == 1u; },
                               std::chrono::milliseconds(20000)))
            << log.text();
        const auto took = arrivedAt(&received[index]) - start;
        EXPECT_GE(took, std::chrono::milliseconds(700)) << "98 tokens at 10 per 100 ms";
        EXPECT_LE(took, std::chrono::milliseconds(10000));
        if (row.reliable) {
            EXPECT_TRUE(eventually([&] { return firstUnacknowledged(w) == 2; },
                                   std::chrono::milliseconds(10000)));
        }
        ++index;
    }
}

/* The controller slowed to 1 token per 100 ms just after the write: the
 * sample, about 98 tokens, would take about ten seconds at the new rate
 * rather than the one second of the old one, so none has arrived after
 * 1.5 s. Made faster again (unlimited tokens), the rest leaves at the
 * next period. */
TEST_F(PsWriterFlowRate, ChangedTokenSettingsPaceTheRestOfASample)
{
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    PRESPsWriter *w = enabledWriter(0x5302u, false, throughSlowController);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(match(w, false, &received[0]));
    settle();
    PRESFlowControllerProperty p;
    ASSERT_TRUE(PRESFlowController_getProperty(g_slow, &p, worker));
    p.tokenBucket.tokensAddedPerPeriod = 1;
    p.tokenBucket.maxTokens = 1;
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(1, write(w, 9u));
    ASSERT_TRUE(PRESFlowController_setProperty(g_slow, &p, worker));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(0u, received[0].count()) << "1 token per 100 ms: 98 tokens take about 10 s";
    p.tokenBucket.tokensAddedPerPeriod = -1;
    p.tokenBucket.maxTokens = -1;
    ASSERT_TRUE(PRESFlowController_setProperty(g_slow, &p, worker));
    EXPECT_TRUE(eventually([&] { return received[0].count() == 1u; },
                           std::chrono::milliseconds(20000)))
        << log.text();
    EXPECT_LE(arrivedAt(&received[0]) - start, std::chrono::milliseconds(7000))
        << "unlimited tokens let the rest out at the next period";
}

/* A reliable writer's waits for acknowledgments and for asynchronous
 * publication, made just after the 100 KB sample is written, end OK only
 * once the sample has arrived whole (no sooner than the bucket's pace)
 * and been acknowledged. */
TEST_F(PsWriterFlowRate, WaitsEndOnlyOnceTheSlowSampleIsSentAndAcknowledged)
{
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    struct Row {
        uint32_t oid;
        bool asynchPub;
    } rows[] = {{0x5402u, false}, {0x5502u, true}};
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.asynchPub ? "asynchronous publication" : "acknowledgments");
        PRESPsWriter *w = enabledWriter(row.oid, true, throughSlowController);
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(match(w, true, &received[index]));
        settle();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(1, write(w, 11u + static_cast<uint32_t>(index)));
        const JIXNtpTime timeout = {20, 0};
        const int rc = row.asynchPub ? PRESPsWriter_waitForAsynchPub(w, &timeout, worker)
                                     : PRESPsWriter_waitForAcknowledgments(w, &timeout, worker);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(PRES_RETCODE_OK, rc);
        EXPECT_EQ(1u, received[index].count()) << "the wait ended before the sample arrived";
        EXPECT_EQ(2, firstUnacknowledged(w));
        EXPECT_GE(waited, std::chrono::milliseconds(700));
        ++index;
    }
}

namespace {

PRESFlowController *g_ordered = nullptr;

/* A best-effort writer through g_ordered. */
template <int32_t Priority>
void throughOrderedController(PRESPsServiceWriterRW *rw)
{
    rw->qos.flowController = g_ordered;
    rw->qos.flowControllerSchedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_HPF;
    rw->qos.flowControllerBytesPerToken = -1;
    rw->qos.publishPriority = Priority;
}

}  // namespace

/* An on-demand controller that orders by highest priority and lets one
 * agent send all it needs per trigger: of a writer of priority 5 and one
 * of priority 7, each with a sample waiting (either written first), the
 * first trigger lets the priority-7 sample out alone, the second the
 * other. */
TEST_F(PsWriterFlowRate, AnOnDemandPriorityControllerServesTheHigherPriorityFirst)
{
    ASSERT_NO_FATAL_FAILURE(
        onDemandController(&g_ordered, "ordered", 1, PRES_FLOW_CONTROLLER_SCHED_POLICY_HPF));
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    servesInOrder(g_ordered,
                  {{0x5602u, 0x5702u, true, "lower written first"},
                   {0x5802u, 0x5902u, false, "higher written first"}},
                  throughOrderedController<5>, throughOrderedController<7>, 21u, true,
                  "one token: the priority-7 writer's sample alone");
    g_ordered = nullptr;
}

namespace {

/* A best-effort writer through g_ordered whose samples are due Budget
 * seconds after they are written. */
template <int32_t Budget>
void throughDeadlineController(PRESPsServiceWriterRW *rw)
{
    rw->qos.flowController = g_ordered;
    rw->qos.flowControllerSchedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF;
    rw->qos.flowControllerBytesPerToken = -1;
    rw->qos.latencyBudget = {Budget, 0};
}

}  // namespace

/* The same on-demand controller ordering by earliest deadline: of a
 * writer whose samples are due in 10 s and one whose samples are due at
 * once, the first trigger lets out the sample due first, whichever was
 * written first. */
TEST_F(PsWriterFlowRate, AnOnDemandDeadlineControllerServesTheEarliestDeadlineFirst)
{
    ASSERT_NO_FATAL_FAILURE(
        onDemandController(&g_ordered, "deadline", 1, PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF));
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    servesInOrder(g_ordered,
                  {{0x5a02u, 0x5b02u, true, "later deadline written first"},
                   {0x5c02u, 0x5d02u, false, "sooner written first"}},
                  throughDeadlineController<10>, throughDeadlineController<0>, 31u, false,
                  "one token: the sample due first alone");
    g_ordered = nullptr;
}

namespace {

PRESFlowController *g_shared = nullptr;

/* A best-effort writer through g_shared, in fragments of one token. */
void throughSharedController(PRESPsServiceWriterRW *rw)
{
    rw->qos.flowController = g_shared;
    rw->qos.flowControllerSchedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
    rw->qos.flowControllerBytesPerToken = 1024;
}

}  // namespace

/* Two writers share an on-demand round-robin controller whose trigger
 * adds one token of 1024 octets: each with a sample of about 98 tokens
 * waiting, they take the tokens in turn, so after 150 triggers neither
 * sample is whole (about 75 tokens each) and after 150 more both are. The
 * writer walked first took every token for as long as its sample needed
 * one: it was whole after about 98 triggers while the other had none. */
TEST_F(PsWriterFlowRate, WritersSharingARoundRobinControllerTakeItsTokensInTurn)
{
    PRESFlowControllerProperty p = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
    p.schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
    p.tokenBucket = {1, 1024, -1, 1, -1, {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}};
    int reason = 0;
    g_shared = PRESParticipant_createFlowController(participant, &reason, "shared", 0, &p, worker);
    ASSERT_NE(nullptr, g_shared) << std::hex << reason;
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    PRESPsWriter *first = enabledWriter(0x6002u, false, throughSharedController);
    PRESPsWriter *second = enabledWriter(0x6102u, false, throughSharedController);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_NO_FATAL_FAILURE(match(first, false, &received[0]));
    ASSERT_NO_FATAL_FAILURE(match(second, false, &received[1]));
    settle();
    ASSERT_EQ(1, write(first, 41u));
    ASSERT_EQ(1, write(second, 42u));
    auto trigger = [&](int times) {
        for (int i = 0; i < times; ++i) {
            ASSERT_TRUE(PRESFlowController_triggerFlow(g_shared, worker)) << "trigger " << i;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    ASSERT_NO_FATAL_FAILURE(trigger(150));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(0u, received[0].count()) << "about 75 of its 98 tokens";
    EXPECT_EQ(0u, received[1].count()) << "about 75 of its 98 tokens";
    ASSERT_NO_FATAL_FAILURE(trigger(150));
    EXPECT_TRUE(eventually([&] { return received[0].count() == 1u && received[1].count() == 1u; },
                           std::chrono::milliseconds(20000)))
        << received[0].count() << " and " << received[1].count();
    g_shared = nullptr;
}

/* A controller whose writers are gone can be destroyed at once: a
 * best-effort and a reliable writer, each matched (so each has its send
 * agent in the controller's bucket) and with a sample still waiting for
 * tokens, are destroyed, and the controller's destruction that follows
 * right away succeeds: no agent is left in its bucket. While the writers
 * stay, destruction is refused. */
TEST_F(PsWriterFlowRate, AControllerIsDestroyedRightAfterItsWriters)
{
    ASSERT_NO_FATAL_FAILURE(onDemandController(&g_slow, "held", 1));
    g_slowBytesPerToken = -1;
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    PRESPsWriter *be = enabledWriter(0x5e02u, false, throughSlowController);
    PRESPsWriter *rel = enabledWriter(0x5f02u, true, throughSlowController);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(match(be, false, &received[0]));
    ASSERT_NO_FATAL_FAILURE(match(rel, true, &received[1]));
    settle();
    ASSERT_EQ(1, write(be, 41u));
    ASSERT_EQ(1, write(rel, 42u));
    int reason = 0;
    LogCapture log;
    EXPECT_EQ(0, PRESParticipant_destroyFlowController(participant, &reason, g_slow, worker));
    EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason) << log.text();
    ASSERT_EQ(1, destroyThroughService(be, &reason)) << std::hex << reason;
    ASSERT_EQ(1, destroyThroughService(rel, &reason)) << std::hex << reason;
    EXPECT_EQ(1, PRESParticipant_destroyFlowController(participant, &reason, g_slow, worker))
        << std::hex << reason << log.text();
    g_slow = nullptr;
}

/* A wait for the asynchronous publication of a writer that no reader
 * matches has nothing to wait for: its samples are sent nowhere, so the
 * wait ends OK at once, best-effort or reliable, even through an
 * on-demand controller never triggered. */
TEST_F(PsWriterFlowRate, AWaitForPublicationOfAnUnmatchedWriterEndsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(onDemandController(&g_slow, "idle", 1));
    g_slowBytesPerToken = -1;
    struct Row {
        uint32_t oid;
        bool reliable;
    } rows[] = {{0x6002u, false}, {0x6102u, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reliable ? "reliable" : "best effort");
        PRESPsWriter *w = enabledWriter(row.oid, row.reliable, throughSlowController);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, write(w, 51u));
        const JIXNtpTime timeout = {20, 0};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_waitForAsynchPub(w, &timeout, worker));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10000));
    }
}

/* A best-effort writer's sample waits in an on-demand controller for its
 * one reader, and the reader goes (as its lease expiry removes it): the
 * sample will be sent nowhere, and a wait for the writer's asynchronous
 * publication ends OK well before its timeout instead of waiting for a
 * trigger that sends nothing. */
TEST_F(PsWriterFlowRate, AWaitForPublicationEndsWhenTheOnlyReaderGoes)
{
    ASSERT_NO_FATAL_FAILURE(onDemandController(&g_slow, "stuck", 1));
    g_slowBytesPerToken = -1;
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    struct Row {
        uint32_t oid;
        bool reliable;
    } rows[] = {{0x6202u, false}, {0x6302u, true}};
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reliable ? "reliable" : "best effort");
        PRESPsWriter *w = enabledWriter(row.oid, row.reliable, throughSlowController);
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(match(w, row.reliable, &received[index]));
        settle();
        ASSERT_EQ(1, write(w, 61u));
        const JIXNtpTime shortWait = {0, JIXNtpTime_fracFromNanosec(200000000)};
        EXPECT_EQ(PRES_RETCODE_TIMEOUT, PRESPsWriter_waitForAsynchPub(w, &shortWait, worker));
        {
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
            COMMENDWriterService *ws =
                row.reliable ? service->srWriterService : service->beWriterService;
            const MIGRtpsGuid gone = {kReaderHost, 0x20, 0x30, readers[index].oid};
            EXPECT_EQ(1, ws->removeRemoteReader(ws, w->guid.objectId, &gone, worker));
            ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        }
        const JIXNtpTime timeout = {20, 0};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_waitForAsynchPub(w, &timeout, worker));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10000));
        EXPECT_EQ(0u, received[index].count());
        ++index;
    }
}

/* A best-effort writer keeping only its last sample writes five while an
 * on-demand controller holds them: the history replaces the older ones
 * before their jobs run, one trigger lets out what is left (the last
 * sample arrives, no replaced one after it), and a wait for the writer's
 * asynchronous publication made after the trigger ends OK rather than
 * waiting for the replaced samples' jobs. */
TEST_F(PsWriterFlowRate, ReplacedSamplesDoNotHoldUpTheWaitForPublication)
{
    ASSERT_NO_FATAL_FAILURE(onDemandController(&g_slow, "last", -1));
    g_slowBytesPerToken = -1;
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    PRESPsWriter *w = enabledWriter(0x6402u, false, [](PRESPsServiceWriterRW *rw) {
        throughSlowController(rw);
        rw->qos.history.kind = 0;
        rw->qos.history.depth = 1;
    });
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(match(w, false, &received[0]));
    settle();
    LogCapture log;
    for (uint32_t v = 71; v <= 75; ++v) ASSERT_EQ(1, write(w, v)) << v;
    const JIXNtpTime shortWait = {0, JIXNtpTime_fracFromNanosec(200000000)};
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, PRESPsWriter_waitForAsynchPub(w, &shortWait, worker));
    ASSERT_TRUE(PRESFlowController_triggerFlow(g_slow, worker));
    const JIXNtpTime timeout = {20, 0};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_waitForAsynchPub(w, &timeout, worker)) << log.text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10000));
    EXPECT_TRUE(eventually([&] { return received[0].count() >= 1u; },
                           std::chrono::milliseconds(5000)));
    const std::vector<uint32_t> got = received[0].sorted();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(75u, got.back()) << "the last sample arrives";
}

/* A thread waits for the asynchronous publication of a publisher whose
 * two writers each hold a sample in an on-demand controller; one writer
 * is destroyed meanwhile and the controller then triggered: the other
 * writer's sample goes out and the publisher's wait ends OK soon after,
 * rather than at its timeout waiting for the writer that is gone. */
TEST_F(PsWriterFlowRate, APublisherWaitEndsWhenOneOfItsWritersIsDestroyed)
{
    ASSERT_NO_FATAL_FAILURE(onDemandController(&g_slow, "pair", -1));
    g_slowBytesPerToken = -1;
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    PRESPsWriter *gone = enabledWriter(0x6502u, false, throughSlowController);
    PRESPsWriter *stays = enabledWriter(0x6602u, false, throughSlowController);
    ASSERT_NE(nullptr, gone);
    ASSERT_NE(nullptr, stays);
    ASSERT_NO_FATAL_FAILURE(match(gone, false, &received[0]));
    ASSERT_NO_FATAL_FAILURE(match(stays, false, &received[1]));
    settle();
    ASSERT_EQ(1, write(gone, 81u));
    ASSERT_EQ(1, write(stays, 82u));
    PRESPsWriterGroup *group = nullptr;
    withWriter(stays->selfWR, [&](PRESPsServiceWriterRW *rw) {
        group = rw->write.groupRecord != nullptr ? &rw->write.groupRecord->group : nullptr;
    });
    ASSERT_NE(nullptr, group);
    int reason = 0;
    LogCapture log;
    std::atomic<int> result{-1};
    std::atomic<bool> started{false};
    std::chrono::steady_clock::time_point ended;
    std::thread waiter([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "waiter");
        const JIXNtpTime longWait = {20, 0};
        started = true;
        result = PRESPsWriterGroup_waitForAsynchPub(group, &longWait, w);
        ended = std::chrono::steady_clock::now();
        REDAWorkerFactory_destroyWorker(factory, w);
    });
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(-1, result.load()) << "the controller holds both samples";
    ASSERT_EQ(1, destroyThroughService(gone, &reason)) << std::hex << reason;
    const auto triggered = std::chrono::steady_clock::now();
    ASSERT_TRUE(PRESFlowController_triggerFlow(g_slow, worker));
    waiter.join();
    EXPECT_EQ(PRES_RETCODE_OK, result.load()) << log.text();
    EXPECT_LT(ended - triggered, std::chrono::milliseconds(5000));
    EXPECT_TRUE(eventually([&] { return received[1].count() == 1u; }));
}

namespace {

/* The writers' datagrams of at most 1024 octets through the seeded lossy
 * transport. */
class PsWriterFlowRateLossy : public PsWriterFlowRate {
protected:
    PsWriterFlowRateLossy()
    {
        lossy = true;
        lossySettings.seed = 0x100b;
        lossySettings.dropPercent = 10;
        lossySettings.duplicatePercent = 5;
        lossySettings.reorderPercent = 10;
    }
};

}  // namespace

/* Over the lossy transport, a reliable writer's three 100 KB samples
 * through a controller of 40 tokens of 1024 octets every 20 ms: the lost
 * fragments are asked for again and sent again through the same bucket,
 * every sample arrives whole and the writer sees all acknowledged. */
TEST_F(PsWriterFlowRateLossy, LargeSamplesArriveWholeOverLossThroughTheBucket)
{
    PRESFlowControllerProperty p;
    ASSERT_TRUE(PRESFlowController_getProperty(g_slow, &p, worker));
    p.tokenBucket.maxTokens = 40;
    p.tokenBucket.tokensAddedPerPeriod = 40;
    p.tokenBucket.period = {0, JIXNtpTime_fracFromNanosec(20000000)};
    ASSERT_TRUE(PRESFlowController_setProperty(g_slow, &p, worker));
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    PRESPsWriter *w = enabledWriter(0x6702u, true, throughSlowController);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(match(w, true, &received[0]));
    settle();
    const std::string replay = jixtest::LossyTransport_describe(udp);
    for (uint32_t v = 91; v <= 93; ++v) ASSERT_EQ(1, write(w, v)) << v;
    EXPECT_TRUE(eventually([&] { return received[0].count() == 3u; },
                           std::chrono::milliseconds(40000)))
        << received[0].count() << " " << replay;
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(w) == 4; },
                           std::chrono::milliseconds(20000)))
        << firstUnacknowledged(w) << " " << replay;
    EXPECT_GT(jixtest::LossyTransport_counts(udp).dropped, 0u) << replay;
}
