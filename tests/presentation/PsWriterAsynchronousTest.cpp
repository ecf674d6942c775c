/* Asynchronous writers: a writer with a flow controller sends nothing from
 * the writing thread; a job-dispatcher thread of its publisher, shared by
 * the publisher's asynchronous writers, sends its samples as the
 * controller's token bucket lets it, cuts samples larger than a message
 * into fragments, and repairs the fragments a reader reports lost. A
 * written sample, and a batching writer's flushed batch, reach the writer
 * services with the priority and deadline the controller orders by.
 * Reliable writers get their samples lazily where the test must see which
 * thread sends: a lazy writer's forms are made when sent, so the stand-in
 * type's serializations show the sending thread, and since the write's
 * own data are gone by then, each send asks the application by cookie.
 * Threads: the test's, both facades' threads, the dispatcher thread. */
#include "PsWriterOnDemandFixture.h"

#include "presentation/FlowController.h"
#include "presentation/PsWriterBatch.h"

#include "event/JobDispatcher.h"
#include "reliability/CommendLog.h"

#include <chrono>

namespace {

using CommendMasks = ScopedLogMasks<COMMENDLog_getBitmaps, COMMENDLog_setBitmaps>;

/* The controller the fixtures' writers publish through (made in SetUp)
 * and its octets per token as creation keeps them in a writer's record. */
PRESFlowController *g_controller = nullptr;
int32_t g_bytesPerToken = 0;

/* A round-robin controller of the bucket. */
PRESFlowController *makeController(PRESParticipant *participant, const char *name,
                                   const JIXEventJobDispatcherTokenBucketProperty &bucket,
                                   REDAWorker *worker)
{
    PRESFlowControllerProperty p = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
    p.schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
    p.tokenBucket = bucket;
    int reason = 0;
    return PRESParticipant_createFlowController(participant, &reason, name, 0, &p, worker);
}

/* Tokens every 10 ms, each letting an agent send all it needs. */
const JIXEventJobDispatcherTokenBucketProperty kGenerousBucket = {
    0, -1, -1, -1, 0, {0, JIXNtpTime_fracFromNanosec(10000000)}};

template <typename Base>
class Asynchronous : public OnDemand<Base> {
protected:
    using Fixture = OnDemand<Base>;

    void SetUp() override
    {
        Fixture::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        g_controller = makeController(this->participant, "async", bucket, this->worker);
        ASSERT_NE(nullptr, g_controller);
        PRESFlowControllerProperty p;
        ASSERT_TRUE(PRESFlowController_getProperty(g_controller, &p, this->worker));
        g_bytesPerToken = p.tokenBucket.bytesPerToken < 0 ? -1 : p.tokenBucket.bytesPerToken;
    }

    void TearDown() override
    {
        Fixture::TearDown();
        g_controller = nullptr;
    }

    /* Publishes through g_controller, as creation records it. */
    static void throughController(PRESPsServiceWriterRW *rw)
    {
        rw->qos.flowController = g_controller;
        rw->qos.flowControllerSchedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
        rw->qos.flowControllerBytesPerToken = g_bytesPerToken;
    }
    static void eagerAsynchronous(PRESPsServiceWriterRW *rw)
    {
        Base::keepAllWithQuickHeartbeats(rw);
        throughController(rw);
    }
    static void lazyAsynchronous(PRESPsServiceWriterRW *rw)
    {
        Fixture::lazyWriter(rw);
        throughController(rw);
    }

    /* Writes 1 .. count with cookies to each writer in turn. */
    void writeAll(const std::vector<PRESPsWriter *> &writers, uint32_t count)
    {
        for (uint32_t v = 1; v <= count; ++v) {
            for (PRESPsWriter *w : writers) {
                int32_t reason = 0;
                ASSERT_EQ(1, this->writeWithCookie(w, v, &reason)) << v << " " << std::hex << reason;
            }
        }
    }

    /* Each of 1 .. count once, in the written form or the application's
     * answer (kAnswerOffset above). */
    static std::vector<uint32_t> writtenValues(Received &r)
    {
        std::vector<uint32_t> values;
        for (uint32_t v : r.sorted()) values.push_back(v > kAnswerOffset ? v - kAnswerOffset : v);
        std::sort(values.begin(), values.end());
        return values;
    }

    /* The submessage ids writer oid sent, as tshark reads the capture. */
    std::string submessagesOf(const std::string &capture, uint32_t oid)
    {
        char filter[96];
        std::snprintf(filter, sizeof filter, "-Y rtps.sm.wrEntityId==0x%08x -T fields -e rtps.sm.id",
                      oid);
        int status = -1;
        const std::string ids = tsharkRun(capture, filter, &status);
        EXPECT_EQ(0, status);
        return ids;
    }

    JIXEventJobDispatcherTokenBucketProperty bucket = kGenerousBucket;
};

/* Captured for tshark by the fixture's own check. */
using PsWriterAsynchronous = Asynchronous<PsWriterWriteCaptured>;

}  // namespace

/* A best-effort, a lazy reliable and an eager reliable asynchronous
 * writer over UDP on 127.0.0.1: every sample arrives (the reliable
 * writers see all acknowledged). The writing thread makes a lazy sample's
 * form once, to size its job, and gives it back; the form each send
 * carries is made later on another thread, from the application's answer
 * (the write's data are gone by then), each answer given back. */
TEST_F(PsWriterAsynchronous, SamplesGoFromTheDispatcherThread)
{
    PRESPsWriter *be = enabledWriter(0x3402u, false, eagerAsynchronous);
    PRESPsWriter *rel = enabledWriter(0x3502u, true, lazyAsynchronous);
    PRESPsWriter *eager = enabledWriter(0x3602u, true, eagerAsynchronous);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_NE(nullptr, eager);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(be, false, &received[0]));
    ASSERT_NO_FATAL_FAILURE(match(rel, true, &received[1]));
    ASSERT_NO_FATAL_FAILURE(match(eager, true, &received[2]));
    settle();
    constexpr uint32_t kSamples = 12;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(writeAll({be, rel, eager}, kSamples));
    /* the eager writers' forms at the add, the lazy writer's job sizes */
    EXPECT_EQ(static_cast<int>(3 * kSamples), g_writerThreadSerializations.load());
    for (Received *r : {&received[0], &received[1], &received[2]}) {
        EXPECT_TRUE(eventually([&] { return r->count() == kSamples; },
                               std::chrono::milliseconds(20000)))
            << r->count() << log.text();
    }
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(rel) == kSamples + 1; },
                           std::chrono::milliseconds(20000)));
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(eager) == kSamples + 1; },
                           std::chrono::milliseconds(20000)));
    EXPECT_EQ(oneTo(kSamples), received[0].sorted());
    EXPECT_EQ(oneTo(kSamples), writtenValues(received[1]));
    EXPECT_EQ(oneTo(kSamples), received[2].sorted());
    EXPECT_EQ(static_cast<int>(3 * kSamples), g_writerThreadSerializations.load())
        << "no send's form is made on the writing thread";
    EXPECT_GE(g_serializations.load() - g_writerThreadSerializations.load(),
              static_cast<int>(kSamples));
    EXPECT_GE(requests(), static_cast<int>(kSamples)) << "each send asks the application";
    EXPECT_EQ(requests(), returns()) << "every answer goes back";
    EXPECT_LE(g_outstandingBuffers.load(), static_cast<int>(2 * kSamples))
        << "only the eager writers' stored forms are out";
}

namespace {

/* The writer services' write slots, wrapped to keep the scheduling
 * record of each sample the publication layer hands them. */
COMMENDWriterService_writeFunction g_bestEffortWrite = nullptr;
COMMENDWriterService_writeFunction g_reliableWrite = nullptr;
std::vector<COMMENDWriterServiceJobSchedulingRecord> g_schedules;
std::vector<COMMENDWriterServiceJobSchedulingRecord> g_reliableSchedules;
JIXNtpTime g_latencyBudget = {0, 0};

int keepSchedule(COMMENDWriterService *service, REDASequenceNumber *unsent,
                 const REDAWeakReference *writer, const REDASequenceNumber *firstAvailable,
                 const REDASequenceNumber *firstAvailableVirtual, MIGGeneratorSample *sample,
                 const JIXNtpTime *now, const JIXNtpTime *jobTime, COMMENDFilterStatus *filter,
                 REDAWorker *worker)
{
    g_schedules.push_back(reinterpret_cast<COMMENDBeWriterServiceSample *>(sample)->schedule);
    return g_bestEffortWrite(service, unsent, writer, firstAvailable, firstAvailableVirtual,
                             sample, now, jobTime, filter, worker);
}

int keepReliableSchedule(COMMENDWriterService *service, REDASequenceNumber *unsent,
                         const REDAWeakReference *writer, const REDASequenceNumber *firstAvailable,
                         const REDASequenceNumber *firstAvailableVirtual,
                         MIGGeneratorSample *sample, const JIXNtpTime *now,
                         const JIXNtpTime *jobTime, COMMENDFilterStatus *filter,
                         REDAWorker *worker)
{
    g_reliableSchedules.push_back(
        reinterpret_cast<COMMENDSrWriterServiceSample *>(sample)->schedule);
    return g_reliableWrite(service, unsent, writer, firstAvailable, firstAvailableVirtual, sample,
                           now, jobTime, filter, worker);
}

/* Wraps both writer services' write slots with the keepers above for its
 * lifetime, the service's own slots restored at its end. */
struct ScheduleCapture {
    explicit ScheduleCapture(PRESPsService *service)
            : bew(service->beWriterService), srw(service->srWriterService)
    {
        g_bestEffortWrite = bew->write;
        bew->write = keepSchedule;
        if (srw != nullptr) {
            g_reliableWrite = srw->write;
            srw->write = keepReliableSchedule;
        }
        g_schedules.clear();
        g_reliableSchedules.clear();
    }
    ~ScheduleCapture()
    {
        bew->write = g_bestEffortWrite;
        if (srw != nullptr) srw->write = g_reliableWrite;
    }
    COMMENDWriterService *bew;
    COMMENDWriterService *srw;
};

/* Nothing sent: no capture to check. */
using PsWriterAsynchronousHandOff = Asynchronous<PsWriterWrite>;

}  // namespace

/* A written sample reaches the writer service of its kind with the send
 * deadline its flow controller orders the job by: the clock's now at the
 * hand-off plus the writer's latency budget, infinite when the budget is;
 * a writer without a controller gives none. A reliable writer's record
 * carries the same as the best-effort one handed on before it. */
TEST_F(PsWriterAsynchronousHandOff, WrittenSamplesCarryNowPlusTheLatencyBudget)
{
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    struct Row {
        JIXNtpTime budget;
        bool asynchronous;
        bool reliable;
    };
    const Row rows[] = {{{0, 0x80000000u}, true, false}, {{3, 0x40000000u}, true, false},
                        {infinite, true, false},         {{3, 0}, false, false},
                        {{0, 0x80000000u}, true, true},  {infinite, true, true},
                        {{3, 0}, false, true}};
    ASSERT_NE(nullptr, service->srWriterService);
    const ScheduleCapture capture(service);
    JIXClock *clock = nullptr;
    JIXClock *externalClock = nullptr;
    PRESPsWriter_getClocks(service, &clock, &externalClock);
    uint32_t oid = 0x3c02u;
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.budget.sec << (row.reliable ? " reliable" : ""));
        g_latencyBudget = row.budget;
        PRESPsWriter *w =
            enabledWriter(oid, row.reliable, row.asynchronous ? [](PRESPsServiceWriterRW *rw) {
                throughController(rw);
                rw->qos.latencyBudget = g_latencyBudget;
            } : [](PRESPsServiceWriterRW *rw) { rw->qos.latencyBudget = g_latencyBudget; });
        oid += 0x100;
        ASSERT_NE(nullptr, w);
        g_schedules.clear();
        g_reliableSchedules.clear();
        const JIXNtpTime before = PRESPsWriter_readClock(clock);
        ASSERT_EQ(1, write(w, 7));
        const JIXNtpTime after = PRESPsWriter_readClock(clock);
        ASSERT_EQ(1u, g_schedules.size());
        ASSERT_EQ(row.reliable ? 1u : 0u, g_reliableSchedules.size());
        if (row.reliable) {
            EXPECT_EQ(g_schedules[0].priority, g_reliableSchedules[0].priority);
            EXPECT_EQ(0, JIXNtpTime_compare(g_schedules[0].deadline,
                                            g_reliableSchedules[0].deadline));
        }
        const JIXNtpTime deadline =
            (row.reliable ? g_reliableSchedules : g_schedules)[0].deadline;
        if (!row.asynchronous) {
            EXPECT_EQ(0, deadline.sec);
            EXPECT_EQ(0u, deadline.frac);
        } else if (JIXNtpTime_isInfinite(row.budget)) {
            EXPECT_EQ(infinite.sec, deadline.sec);
            EXPECT_EQ(infinite.frac, deadline.frac);
        } else {
            EXPECT_GE(JIXNtpTime_compare(deadline, JIXNtpTime_addSaturating(before, row.budget)),
                      0);
            EXPECT_LE(JIXNtpTime_compare(deadline, JIXNtpTime_addSaturating(after, row.budget)), 0);
        }
    }
}

namespace {

/* Batches of at most four samples that wait for an explicit flush. */
void batchOfFour(PRESPsServiceWriterRW *rw)
{
    rw->qos.batch.enable = 1;
    rw->qos.batch.maxDataBytes = -1;
    rw->qos.batch.maxMetaDataBytes = -1;
    rw->qos.batch.maxSamples = 4;
    rw->qos.batch.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    rw->qos.batch.threadSafeWrite = 1;
    rw->qos.history.kind = 1; /* KEEP_ALL */
    rw->qos.resourceLimits.maxSamples = -1;
}

}  // namespace

/* A flushed batch reaches the writer service with the priority its flow
 * controller orders the job by: the highest of its samples' write
 * priorities (a higher one raises the batch's, a lower one sends the
 * batch before it first and starts its own). */
TEST_F(PsWriterAsynchronousHandOff, AFlushedBatchCarriesItsSamplesHighestPriority)
{
    struct Row {
        std::vector<int32_t> written;  /* each write's priority */
        std::vector<int32_t> handedOn; /* each batch's, in hand-off order */
    };
    const Row rows[] = {{{4}, {4}}, {{3, 5}, {5}}, {{6, 6, 2}, {6, 2}}, {{0, 0}, {0}}};
    uint32_t oid = 0x3d02u;
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << "first priority " << row.written[0] << ", "
                                          << row.written.size() << " writes");
        PRESPsWriter *w = enabledWriter(oid, false, [](PRESPsServiceWriterRW *rw) {
            throughController(rw);
            batchOfFour(rw);
        });
        oid += 0x100;
        ASSERT_NE(nullptr, w);
        const ScheduleCapture capture(service);
        uint32_t value = 1;
        for (const int32_t priority : row.written) {
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            params.priority = priority;
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(w, &reason, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                         nullptr, nullptr, &value, nullptr, &params,
                                                         worker))
                << std::hex << reason;
            ++value;
        }
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, worker)) << std::hex << reason;
        std::vector<int32_t> handedOn;
        for (const auto &schedule : g_schedules) handedOn.push_back(schedule.priority);
        EXPECT_EQ(row.handedOn, handedOn);
    }
}

namespace {

/* Samples larger than a message (1024 octets) over UDP, captured; the
 * controller lets 2 tokens of 1024 octets out every 100 ms, so a sample
 * (about two tokens) leaves about every 100 ms. */
template <typename Base>
class LargeAsynchronous : public LargeSamples<Asynchronous<Base>> {
protected:
    LargeAsynchronous() : LargeSamples<Asynchronous<Base>>("async_fragments_")
    {
        this->bucket = {0, 1024, 2, 2, 0, {0, JIXNtpTime_fracFromNanosec(100000000)}};
    }
};

using PsWriterAsynchronousFragments = LargeAsynchronous<PsWriterWrite>;

class PsWriterAsynchronousFragmentsLossy : public LargeAsynchronous<PsWriterWrite> {
protected:
    PsWriterAsynchronousFragmentsLossy()
    {
        lossySettings.seed = 0xf7a6;
        lossySettings.dropPercent = 15;
        lossySettings.duplicatePercent = 5;
        lossySettings.reorderPercent = 10;
        bucket = {0, 1024, 8, 8, 0, {0, JIXNtpTime_fracFromNanosec(20000000)}};
    }
};

}  // namespace

/* A lazy reliable writer's large samples go out only as DATA_FRAGs of at
 * most the controller's 1024 octets a token, paced by the bucket (the 10
 * samples of about two tokens each take well over half a second), and
 * arrive whole; each send's form is made off the writing thread, every
 * answer and buffer goes back. */
TEST_F(PsWriterAsynchronousFragments, LargeSamplesGoInFragmentsAtTheBucketsPace)
{
    PRESPsWriter *rel = matchedLazyWriter(0x3802u, true, lazyAsynchronous);
    ASSERT_NE(nullptr, rel);
    constexpr uint32_t kSamples = 10;
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(writeAll({rel}, kSamples));
    EXPECT_TRUE(eventually([&] { return received[0].count() == kSamples; },
                           std::chrono::milliseconds(30000)))
        << received[0].count() << log.text();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(500))
        << "10 samples of two tokens at 2 tokens per 100 ms";
    EXPECT_EQ(oneTo(kSamples), writtenValues(received[0]));
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(rel) == kSamples + 1; },
                           std::chrono::milliseconds(20000)));
    EXPECT_EQ(static_cast<int>(kSamples), g_writerThreadSerializations.load())
        << "only the job sizes";
    EXPECT_GE(g_serializations.load() - g_writerThreadSerializations.load(),
              static_cast<int>(kSamples));
    EXPECT_EQ(requests(), returns());
    EXPECT_EQ(0, g_outstandingBuffers.load());
    if (!tsharkAvailable()) return;
    const std::string ids = submessagesOf(capture, 0x3802u);
    EXPECT_NE(std::string::npos, ids.find("0x16")) << ids; /* DATA_FRAG */
    EXPECT_EQ(std::string::npos, ids.find("0x15")) << ids; /* no DATA */
    int status = -1;
    const std::string sizes =
        tsharkRun(capture, "-Y rtps.sm.id==0x16 -T fields -e rtps.data_frag.size", &status);
    EXPECT_FALSE(sizes.empty());
    for (size_t at = 0; at < sizes.size();) {
        const size_t end = sizes.find_first_of(",\n", at);
        const std::string one = sizes.substr(at, end == std::string::npos ? end : end - at);
        if (!one.empty()) {
            EXPECT_LE(std::stoi(one), 1024) << sizes;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    EXPECT_EQ("", tsharkRun(capture, "-Y _ws.malformed", &status));
}

/* Best-effort writers' large samples on the same slow bucket, an eager
 * and a lazy one, each keeping all its samples: the jobs queue up behind
 * the bucket, yet every sample arrives whole, for no sample leaves the
 * history before its job is sent. The lazy writer's fragments are cut
 * from a form made when sent, off the writing thread, from the
 * application's answer; every answer and every such form goes back. */
TEST_F(PsWriterAsynchronousFragments, BestEffortLargeSamplesAllArriveWhileJobsQueue)
{
    PRESPsWriter *eager = enabledWriter(0x3a02u, false, eagerAsynchronous);
    PRESPsWriter *lazy = enabledWriter(0x3b02u, false, lazyAsynchronous);
    ASSERT_NE(nullptr, eager);
    ASSERT_NE(nullptr, lazy);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(eager, false, &received[0]));
    ASSERT_NO_FATAL_FAILURE(match(lazy, false, &received[1]));
    settle();
    constexpr uint32_t kSamples = 10;
    LogCapture log;
    const int writerThreadBefore = g_writerThreadSerializations.load();
    ASSERT_NO_FATAL_FAILURE(writeAll({eager, lazy}, kSamples));
    for (Received *r : {&received[0], &received[1]}) {
        EXPECT_TRUE(eventually([&] { return r->count() == kSamples; },
                               std::chrono::milliseconds(30000)))
            << r->count() << log.text();
    }
    EXPECT_EQ(oneTo(kSamples), received[0].sorted());
    EXPECT_EQ(oneTo(kSamples), writtenValues(received[1]));
    EXPECT_FALSE(log.contains("addDataFrag")) << log.text();
    const int onWritingThread = g_writerThreadSerializations.load() - writerThreadBefore;
    EXPECT_GE(g_serializations.load() - onWritingThread, static_cast<int>(kSamples))
        << "the lazy writer's sent forms are made off the writing thread";
    EXPECT_GE(requests(), static_cast<int>(kSamples)) << "each send asks the application";
    EXPECT_TRUE(eventually([&] { return requests() == returns(); },
                           std::chrono::milliseconds(5000)))
        << requests() << " " << returns();
    EXPECT_TRUE(eventually([&] { return g_outstandingBuffers.load() <= static_cast<int>(kSamples); },
                           std::chrono::milliseconds(5000)))
        << g_outstandingBuffers.load() << ": only the eager writer's stored forms are out";
    if (!tsharkAvailable()) return;
    for (uint32_t oid : {0x3a02u, 0x3b02u}) {
        const std::string ids = submessagesOf(capture, oid);
        EXPECT_NE(std::string::npos, ids.find("0x16")) << std::hex << oid << ids;
        EXPECT_EQ(std::string::npos, ids.find("0x15")) << std::hex << oid << ids;
    }
    int status = -1;
    EXPECT_EQ("", tsharkRun(capture, "-Y _ws.malformed", &status));
}

/* Writers destroyed while their large samples still wait in the slow
 * bucket's jobs (10 samples of two tokens each at 2 tokens per 100 ms):
 * the destruction ends at once, the bucket's later turns find no job of
 * theirs, every application answer and every buffer goes back, and the
 * dispatcher goes on serving a writer that stays. */
TEST_F(PsWriterAsynchronousFragments, WritersDestroyedWithJobsQueuedGiveEverythingBack)
{
    struct Case {
        uint32_t oid;
        bool reliable;
        void (*adjust)(PRESPsServiceWriterRW *);
    } cases[] = {{0x3c02u, true, lazyAsynchronous},
                 {0x3d02u, true, eagerAsynchronous},
                 {0x3e02u, false, lazyAsynchronous}};
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    constexpr uint32_t kSamples = 10;
    LogCapture log;
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.oid));
        PRESPsWriter *w = enabledWriter(c.oid, c.reliable, c.adjust);
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(match(w, c.reliable, &received[index]));
        settle();
        ASSERT_NO_FATAL_FAILURE(writeAll({w}, kSamples));
        const auto start = std::chrono::steady_clock::now();
        int reason = 0;
        ASSERT_EQ(1, destroyThroughService(w, &reason)) << std::hex << reason << log.text();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
        /* the bucket's turns for what the jobs held */
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_LT(received[index].count(), kSamples) << "the jobs were still queued";
        EXPECT_TRUE(eventually([&] { return requests() == returns(); },
                               std::chrono::milliseconds(5000)))
            << requests() << " " << returns();
        EXPECT_EQ(0, g_outstandingBuffers.load()) << log.text();
        ++index;
    }
    /* a writer made afterwards is served by the same controller */
    PRESPsWriter *stays = enabledWriter(0x4002u, true, lazyAsynchronous);
    ASSERT_NE(nullptr, stays);
    ASSERT_NO_FATAL_FAILURE(match(stays, true, &received[index]));
    settle();
    ASSERT_NO_FATAL_FAILURE(writeAll({stays}, 3));
    EXPECT_TRUE(eventually([&] { return received[index].count() == 3u; },
                           std::chrono::milliseconds(20000)))
        << received[index].count() << log.text();
}

/* Over the seeded lossy transport, the reliable writer's lost fragments
 * are asked for again with NACK_FRAG and sent again (the writer schedules
 * fragment repair jobs): every sample arrives whole, the writer sees all
 * acknowledged, each repair's form comes from the application's answer
 * to the sample's cookie, every answer and buffer goes back. */
TEST_F(PsWriterAsynchronousFragmentsLossy, LostFragmentsAreRepairedOnNackFrag)
{
    PRESPsWriter *rel = matchedLazyWriter(0x3902u, true, lazyAsynchronous);
    ASSERT_NE(nullptr, rel);
    constexpr uint32_t kSamples = 20;
    const std::string replay = jixtest::LossyTransport_describe(udp);
    LogCapture log;
    CommendMasks masks{COMMEND_SUBMODULE_MASK_RELIABLE_WRITER,
                       JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN | JIX_LOG_BIT_PERIODIC};
    ASSERT_NO_FATAL_FAILURE(writeAll({rel}, kSamples));
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(rel) == kSamples + 1; },
                           std::chrono::milliseconds(40000)))
        << firstUnacknowledged(rel) << " " << replay;
    EXPECT_TRUE(eventually([&] { return received[0].count() == kSamples; },
                           std::chrono::milliseconds(10000)))
        << received[0].count() << " " << replay;
    EXPECT_EQ(oneTo(kSamples), writtenValues(received[0])) << replay;
    EXPECT_GT(jixtest::LossyTransport_counts(udp).dropped, 0u) << replay;
    int fragmentRepairs = 0;
    for (const std::string &line : log.debugLines()) {
        if (line.find("schedules repair job for sn") != std::string::npos &&
            line.find("fragments") != std::string::npos) {
            ++fragmentRepairs;
        }
    }
    EXPECT_GT(fragmentRepairs, 0) << replay;
    EXPECT_GT(requests(), static_cast<int>(kSamples)) << "repairs ask the application again";
    EXPECT_EQ(requests(), returns());
    EXPECT_EQ(static_cast<int>(kSamples), g_writerThreadSerializations.load())
        << "only the job sizes: no send's form is made on the writing thread";
    EXPECT_EQ(0, g_outstandingBuffers.load());
}

/* Over the lossy transport, one of two reliable readers of a writer whose
 * fragments and repairs wait in the bucket's jobs is removed from the
 * writer service mid-stream, as its lease expiry removes it: the jobs that
 * named it find it gone, the other reader still gets every sample whole,
 * the writer sees it acknowledge all of them, and every application
 * answer and buffer goes back. */
TEST_F(PsWriterAsynchronousFragmentsLossy, AReaderRemovedWhileItsRepairsQueueLeavesTheOtherServed)
{
    PRESPsWriter *rel = matchedLazyWriter(0x4102u, true, lazyAsynchronous);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(match(rel, true, &received[1]));
    settle();
    constexpr uint32_t kSamples = 20;
    const std::string replay = jixtest::LossyTransport_describe(udp);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(writeAll({rel}, kSamples));
    ASSERT_TRUE(eventually([&] { return received[0].count() >= 3u; },
                           std::chrono::milliseconds(20000)))
        << received[0].count() << " " << replay;
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        COMMENDWriterService *sr = service->srWriterService;
        const MIGRtpsGuid gone = {kReaderHost, 0x20, 0x30, readers[0].oid};
        EXPECT_EQ(1, sr->removeRemoteReader(sr, rel->guid.objectId, &gone, worker));
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    }
    EXPECT_TRUE(eventually([&] { return received[1].count() == kSamples; },
                           std::chrono::milliseconds(40000)))
        << received[1].count() << " " << replay;
    EXPECT_EQ(oneTo(kSamples), writtenValues(received[1])) << replay;
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(rel) == kSamples + 1; },
                           std::chrono::milliseconds(40000)))
        << firstUnacknowledged(rel) << " " << replay;
    EXPECT_TRUE(eventually([&] { return requests() == returns(); },
                           std::chrono::milliseconds(5000)))
        << requests() << " " << returns();
    EXPECT_EQ(0, g_outstandingBuffers.load());
}

namespace {

/* Enabling asynchronous writers without a subscription side. */
class PsWriterAsynchronousEnable : public Asynchronous<PsWriterWrite> {
protected:
    JIXEventJobDispatcherThread *threadOf(PRESPsWriter *writer)
    {
        JIXEventJobDispatcherThread *t = nullptr;
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) { t = rw->enabled.asynchronousThread; });
        return t;
    }
    /* The facade dispatcher's threads, read under its mutex. */
    size_t dispatcherThreads()
    {
        JIXEventJobDispatcher *d = PRESParticipant_getFacade(participant)->jobDispatcher;
        EXPECT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_OK, JIXOsapiSemaphore_take(d->mutex, nullptr));
        const size_t n = static_cast<size_t>(REDAInlineList_getSize(&d->threads));
        JIXOsapiSemaphore_give(d->mutex);
        return n;
    }
    int32_t referencesOf(JIXEventJobDispatcherThread *t)
    {
        JIXEventJobDispatcher *d = PRESParticipant_getFacade(participant)->jobDispatcher;
        EXPECT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_OK, JIXOsapiSemaphore_take(d->mutex, nullptr));
        const int32_t n = t->referenceCount;
        JIXOsapiSemaphore_give(d->mutex);
        return n;
    }
    PRESPsAsynchronousPublisherQos publisherQos = {};
};

}  // namespace

/* A publisher that disables asynchronous writing refuses its writers with
 * a controller (logged, no thread made, the writer stays disabled); a
 * writer without one still enables. */
TEST_F(PsWriterAsynchronousEnable, APublisherWithoutAsynchronousWritingRefusesTheWriter)
{
    publisherQos.disableAsynchronousWrite = 1;
    asynchronousPublisher = &publisherQos;
    const size_t before = dispatcherThreads();
    const REDAWeakReference w = makeWriter(0x3a02u, true, 0, throughController);
    LogCapture log;
    EXPECT_EQ(0, enable(w));
    EXPECT_TRUE(log.contains("!create disabled asynchPubThread")) << log.text();
    withWriter(w, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(nullptr, rw->enabled.asynchronousThread);
        EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, rw->writer.state);
    });
    EXPECT_EQ(before, dispatcherThreads());
    PRESPsWriter *synchronous = enabledWriter(0x3b02u, true);
    EXPECT_NE(nullptr, synchronous);
}

/* Two asynchronous writers of one publisher share one dispatcher thread,
 * made with the publisher's asynchronous-write thread settings: two
 * references, one after the first writer's destruction, none (the thread
 * gone, waited for outside the table area the thread's end enters) after
 * the second's. */
TEST_F(PsWriterAsynchronousEnable, APublishersWritersShareOneThreadUntilTheLastGoes)
{
    publisherQos.thread.priority = -9999999;
    publisherQos.thread.stackSize = 256 * 1024;
    publisherQos.thread.mask = 0x12;
    asynchronousPublisher = &publisherQos;
    const size_t before = dispatcherThreads();
    PRESPsWriter *first = enabledWriter(0x3c02u, true, throughController);
    PRESPsWriter *second = enabledWriter(0x3d02u, false, throughController);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    JIXEventJobDispatcherThread *thread = threadOf(first);
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(thread, threadOf(second));
    EXPECT_EQ(before + 1, dispatcherThreads());
    EXPECT_EQ(2, referencesOf(thread));
    EXPECT_EQ(256 * 1024, thread->property.settings.stackSize);
    EXPECT_EQ(0, thread->property.noOwnThread);
    ASSERT_EQ(1, destroyThroughService(first));
    /* each reference goes on the event thread */
    EXPECT_TRUE(eventually([&] { return referencesOf(thread) == 1; }));
    EXPECT_EQ(before + 1, dispatcherThreads());
    ASSERT_EQ(1, destroyThroughService(second));
    EXPECT_TRUE(eventually([&] { return dispatcherThreads() == before; }))
        << "the last writer takes the thread with it";
}

/* Creation keeps the controller's octets per token in the writer's record
 * (the fragment limit enabling hands on): as set, -1 for "a token allows
 * all needed", 0 without a controller. */
TEST_F(PsWriterAsynchronousEnable, CreationKeepsTheControllersOctetsPerToken)
{
    struct Row {
        const char *controller; /* NULL: none */
        int32_t bytesPerToken;
        int32_t kept;
    };
    const Row rows[] = {{"octets4096", 4096, 4096}, {"octetsAll", -1, -1}, {nullptr, 0, 0}};
    for (const Row &row : rows) {
        PRESFlowController *c = nullptr;
        if (row.controller != nullptr) {
            JIXEventJobDispatcherTokenBucketProperty b = kGenerousBucket;
            b.bytesPerToken = row.bytesPerToken;
            c = makeController(participant, row.controller, b, worker);
            ASSERT_NE(nullptr, c) << row.controller;
        }
        PRESPsServiceWriterProperty p = *PRESPsServiceWriterProperty_getDefault();
        p.flowController = c;
        PRESPsServiceWriterQos q;
        std::memset(&q, 0, sizeof q);
        q.flowControllerBytesPerToken = 12345; /* whatever was there */
        const MIGRtpsGuid guid = participantGuid(0x3e02u);
        const PRESPsPresentationQos presentation = {};
        ASSERT_TRUE(PRESPsServiceWriterRW_copyFromProperty(nullptr, &q, &guid, &p, &presentation,
                                                           PRESTopic_getSelfWR(topic), nullptr, 0,
                                                           worker));
        EXPECT_EQ(row.kept, q.flowControllerBytesPerToken) << row.bytesPerToken;
        EXPECT_EQ(c, q.flowController);
        PRESPsServiceWriterQos_finalize(&q);
    }
}

namespace {

/* Asynchronous writers through an on-demand controller: nothing is sent
 * until the test triggers the flow, and then one token lets everything
 * go. */
class PsWriterAsynchronousOnDemand : public Asynchronous<PsWriterWrite> {
protected:
    PsWriterAsynchronousOnDemand()
    {
        bucket = {1, -1, 1, 1, -1, {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}};
    }
};

}  // namespace

/* A best-effort asynchronous writer's wait for asynchronous publication,
 * alone and through its publisher, lasts while its samples wait for the
 * controller: it times out with nothing sent, and a wait under way ends
 * OK once the triggered flow has sent them. */
TEST_F(PsWriterAsynchronousOnDemand, ABestEffortWriterWaitsUntilItsSamplesAreSent)
{
    PRESPsWriter *be = enabledWriter(0x3402u, false, eagerAsynchronous);
    ASSERT_NE(nullptr, be);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(be, false, &received[0]));
    settle();
    ASSERT_NO_FATAL_FAILURE(writeAll({be}, 2));
    const JIXNtpTime shortWait = {0, JIXNtpTime_fracFromNanosec(200000000)};
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, PRESPsWriter_waitForAsynchPub(be, &shortWait, worker));
    PRESPsWriterGroup *group = nullptr;
    withWriter(be->selfWR, [&](PRESPsServiceWriterRW *rw) {
        group = rw->write.groupRecord != nullptr ? &rw->write.groupRecord->group : nullptr;
    });
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, PRESPsWriterGroup_waitForAsynchPub(group, &shortWait, worker));
    EXPECT_EQ(0u, received[0].count());

    std::atomic<int> result{-1};
    std::thread waiter([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "waiter");
        const JIXNtpTime longWait = {20, 0};
        result = PRESPsWriter_waitForAsynchPub(be, &longWait, w);
        REDAWorkerFactory_destroyWorker(factory, w);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(-1, result.load());
    ASSERT_TRUE(PRESFlowController_triggerFlow(g_controller, worker));
    waiter.join();
    EXPECT_EQ(PRES_RETCODE_OK, result.load());
    EXPECT_TRUE(eventually([&] { return received[0].count() == 2; }));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriterGroup_waitForAsynchPub(group, &shortWait, worker));
}

/* A thread waiting (20 s) for the asynchronous publication of samples an
 * on-demand controller holds, and the writer destroyed meanwhile: the
 * destruction does not wait for the waiter, and the wait ends at once
 * rather than at its timeout, without reporting the samples sent. */
TEST_F(PsWriterAsynchronousOnDemand, AWaitForPublicationEndsWhenItsWriterIsDestroyed)
{
    PRESPsWriter *be = enabledWriter(0x3502u, false, eagerAsynchronous);
    ASSERT_NE(nullptr, be);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(be, false, &received[0]));
    settle();
    ASSERT_NO_FATAL_FAILURE(writeAll({be}, 2));
    LogCapture log;
    std::atomic<int> result{-1};
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "waiter");
        const JIXNtpTime longWait = {20, 0};
        started = true;
        result = PRESPsWriter_waitForAsynchPub(be, &longWait, w);
        REDAWorkerFactory_destroyWorker(factory, w);
    });
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(-1, result.load()) << "the controller holds the samples";
    const auto start = std::chrono::steady_clock::now();
    int reason = 0;
    ASSERT_EQ(1, destroyThroughService(be, &reason)) << std::hex << reason << log.text();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_NE(PRES_RETCODE_OK, result.load());
    EXPECT_NE(PRES_RETCODE_TIMEOUT, result.load());
    EXPECT_EQ(0u, received[0].count());
}
