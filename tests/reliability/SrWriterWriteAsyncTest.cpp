/* Asynchronous writers' jobs (SrWriterWriteFixture.h): one job per
 * destination handed to the writer's agent, in the order of their
 * samples' send deadlines under an earliest-deadline-first bucket. */
#include "SrWriterWriteFixture.h"

#include <gtest/gtest.h>

namespace {

/* What the recording agent function was handed: each scheduled job's
 * storage, defined-job storage and remaining size. */
struct HandedJob {
    COMMENDSrWriterServiceScheduledJobStorage scheduled;
    COMMENDSrWriterServiceSampleJobStorage defined;
    int32_t remainingSize;
};
std::vector<HandedJob> &handedJobs()
{
    static std::vector<HandedJob> jobs;
    return jobs;
}

/* Agents of the bucket are told apart by their whole key. */
int compareAgentKeys(const void *a, const void *b)
{
    return std::memcmp(a, b, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
}

/* An agent function that records its jobs and drops them. */
int32_t recordJobs(const void *, const void *, const void *, int32_t grantedBytes,
                   REDASkiplist *scheduledJobs, REDAWorker *)
{
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(scheduledJobs); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        auto *job = static_cast<JIXEventJobDispatcherScheduledJob *>(n->userData);
        HandedJob h;
        std::memcpy(&h.scheduled, job->storage, sizeof h.scheduled);
        std::memcpy(&h.defined, job->jobStorage, sizeof h.defined);
        h.remainingSize = job->remainingSize;
        handedJobs().push_back(h);
        job->remainingSize = 0;
    }
    return grantedBytes;
}

class SrWriterWriteAsyncTest : public SrWriterWriteTest {
protected:
    void SetUp() override
    {
        SrWriterWriteTest::SetUp();
        handedJobs().clear();
        /* earliest deadline first: one token a refill, so one agent */
        const int32_t tokens = earliestDeadlineFirst ? 1 : 8;
        JIXEventJobDispatcherTokenBucketProperty bp = {1, 100000, tokens, tokens, -1, {1, 0}};
        unsigned char key[64] = {0x52};
        JIXEventJobDispatcher_priorityCompareFunction compare =
            earliestDeadlineFirst ? COMMENDWriterServiceJobDispatcherDeadlineCompareFnc : nullptr;
        bucket = JIXEventJobDispatcher_assertTokenBucket(
            facade->head.jobDispatcher, compareAgentKeys, compare, compare,
            earliestDeadlineFirst ? deadlineOfSchedule : nullptr, key, &bp, worker);
        ASSERT_NE(nullptr, bucket);
        JIXEventJobDispatcherThreadProperty tp = {1, JIXEventThreadSettings_default()};
        unsigned char threadKey[64] = {0x53};
        thread = JIXEventJobDispatcher_assertThread(facade->head.jobDispatcher, threadKey,
                                                    tableArea, &tp, worker);
        ASSERT_NE(nullptr, thread);
    }
    void shutdownLayers() override
    {
        if (service != nullptr) {
            for (uint32_t o : writers) service->base.destroyWriter(&service->base, o, worker);
        }
        writers.clear();
        /* The writers' locator records gave their agents back. */
        agents.clear();
        JIXEventJobDispatcher *d = facade != nullptr ? facade->head.jobDispatcher : nullptr;
        if (bucket != nullptr) JIXEventJobDispatcher_removeTokenBucket(d, bucket, worker);
        if (thread != nullptr) JIXEventJobDispatcher_removeThread(d, thread, worker);
        bucket = nullptr;
        thread = nullptr;
        SrWriterWriteTest::shutdownLayers();
    }
    REDAWeakReference asyncWriter(
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &more = nullptr)
    {
        return makeWriteWriter(1, 1, [&](COMMENDSrWriterServiceWriterProperty &p) {
            p.tokenBucket = bucket;
            p.asyncPublisherThread = thread;
            p.jobGroupSize = 4;
            p.fragmentationAllowed = 1;
            p.rtpsOverhead = 0;
            if (more) more(p);
        });
    }
    /* A destination on sink served by an agent of its own: one that
     * records its jobs, or (sending) the service's own agent function. */
    FixtureLocator asyncDestination(const REDAWeakReference &w, const UdpSink &sink,
                                    bool sending = false)
    {
        FixtureLocator l = destination(w, sink);
        unsigned char key[64] = {0x54, static_cast<unsigned char>(agents.size())};
        if (sending) COMMENDSrWriterService_makeAgentKey(key, service, &l.record);
        const unsigned char value[8] = {0};
        JIXEventJobDispatcherAgent *a = JIXEventJobDispatcher_assertAgent(
            facade->head.jobDispatcher, bucket, thread,
            sending ? COMMENDSrWriterService_agentFunction : recordJobs, key, value, worker);
        EXPECT_NE(nullptr, a);
        agents.push_back(a);
        onLocator(l, [&](COMMENDWriterServiceLocatorRW &r) { r.agent = a; });
        return l;
    }
    void runAgents()
    {
        ASSERT_TRUE(JIXEventJobDispatcher_addTokens(facade->head.jobDispatcher, bucket, worker));
        ASSERT_TRUE(
            JIXEventJobDispatcher_executeThreadAgents(facade->head.jobDispatcher, thread, worker));
    }
    int definedJobs(const REDAWeakReference &w)
    {
        int32_t found = -1;
        EXPECT_EQ(1, JIXEventJobDispatcher_retrieveJobInfo(
                         facade->head.jobDispatcher, &found, nullptr, nullptr,
                         writerRW(w).sampleJobGroup, 0, 0, worker));
        return found;
    }

    /* Set before SetUp: the bucket orders agents and jobs by the jobs'
     * deadlines, as an earliest-deadline-first flow controller does. */
    bool earliestDeadlineFirst = false;
    JIXEventJobDispatcherTokenBucket *bucket = nullptr;
    JIXEventJobDispatcherThread *thread = nullptr;
    std::vector<JIXEventJobDispatcherAgent *> agents;
};

class SrWriterWriteDeadlineTest : public SrWriterWriteAsyncTest {
protected:
    SrWriterWriteDeadlineTest() { earliestDeadlineFirst = true; }
};

TEST_F(SrWriterWriteAsyncTest, HandsOneJobPerDestinationToItsAgent)
{
    UdpSink whole;
    UdpSink small;
    const REDAWeakReference w = asyncWriter();
    const FixtureLocator lw = asyncDestination(w, whole);
    const FixtureLocator ls = asyncDestination(w, small);
    reader(w, lw, 0x107);
    reader(w, ls, 0x207);
    onLocator(ls, [](COMMENDWriterServiceLocatorRW &r) { r.destinationMessageSizeMax = 8; });
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample));
    EXPECT_EQ(std::vector<std::string>(), startedServiceCursors());
    /* Nothing goes out on the writing thread. */
    EXPECT_TRUE(whole.messages(waitMs()).empty());
    EXPECT_TRUE(small.messages(waitMs()).empty());
    EXPECT_EQ(1u, locatorRW(lw).highestSnSent.low);
    EXPECT_EQ(1u, locatorRW(ls).highestSnSent.low);
    EXPECT_EQ(0, writerRW(w).pushedSampleCount);
    EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
    runAgents();
    ASSERT_EQ(2u, handedJobs().size());
    int fragmenting = 0;
    for (const HandedJob &h : handedJobs()) {
        EXPECT_EQ(1u, h.defined.sn.low);
        EXPECT_EQ(1u, h.defined.piggybackHeartbeat);
        EXPECT_EQ(0u, h.defined.virtualHeartbeat);
        EXPECT_EQ(static_cast<int32_t>(sample.payload[0].size()), h.remainingSize);
        EXPECT_EQ(0u, h.scheduled.fragmentCredit);
        EXPECT_EQ(0, h.scheduled.encapsulationIndex);
        EXPECT_EQ(-1, h.scheduled.remoteReader.index);
        fragmenting += h.scheduled.nextFragment == 1u;
        EXPECT_LE(h.scheduled.nextFragment, 1u);
    }
    EXPECT_EQ(1, fragmenting);
    /* The piggyback goes with the job: write sent no HEARTBEAT itself. */
    EXPECT_EQ(0u, writerRW(w).statistics.sent_heartbeat_count);
}

TEST_F(SrWriterWriteAsyncTest, TheAgentPutsTheHandedSampleOnTheWire)
{
    UdpSink sink;
    const REDAWeakReference w = asyncWriter();
    const FixtureLocator l = asyncDestination(w, sink, true);
    reader(w, l, 0x107);
    standIn.addSample(REDASequenceNumber{0, 1}, std::string("\x00\x01\x00\x00", 4) + "async 1");
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample));
    EXPECT_TRUE(sink.messages(waitMs()).empty());
    runAgents();
    const std::vector<std::string> got = sink.messages(waitMs());
    ASSERT_EQ(1u, got.size());
    const std::vector<Submessage> subs = submessagesOf(got[0]);
    const Submessage *data = find(subs, SM_DATA);
    ASSERT_NE(nullptr, data);
    /* sn 1, in the byte order of the history's sample */
    EXPECT_EQ(1u, (data->flags & 0x1) ? le32(data->body, 16) : be32(data->body, 16));
    /* The piggyback decided by write goes with the job. */
    EXPECT_EQ(1, countOf(subs, SM_HEARTBEAT));
    decodesInTshark(got, "0x15", "srw_write_async_agent");
}

TEST_F(SrWriterWriteAsyncTest, RejectingReadersGetNoJobAndTheirCounts)
{
    COMMENDFilterStatus filter;
    ASSERT_EQ(1, COMMENDFilterStatus_init(&filter, 8));
    filter.state &= ~0x3u;
    filter.status |= 0x2u; /* index 0 passes, index 1 rejects */
    UdpSink passing;
    UdpSink rejecting;
    const REDAWeakReference w = asyncWriter();
    const FixtureLocator lp = asyncDestination(w, passing);
    const FixtureLocator lr = asyncDestination(w, rejecting);
    reader(w, lp, 0x107, 0);
    const REDAWeakReference rr = reader(w, lr, 0x207, 1);
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample, &filter));
    EXPECT_EQ(1u, locatorRW(lp).highestSnSent.low);
    EXPECT_EQ(0u, locatorRW(lr).highestSnSent.low);
    EXPECT_EQ(1u, readerRW(rr).statistics.filtered_sample_count);
    /* An asynchronous writer leaves the inline QoS to the agent. */
    EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
    runAgents();
    EXPECT_EQ(1u, handedJobs().size());
    COMMENDFilterStatus_finalize(&filter);
}

TEST_F(SrWriterWriteAsyncTest, AJobDefinedBeforeAFailureIsFinalized)
{
    ScopedCommendMasks masks(0xFFFF, 0x3);
    UdpSink sink;
    const REDAWeakReference w =
        asyncWriter([](COMMENDSrWriterServiceWriterProperty &p) { p.fragmentationAllowed = 0; });
    const FixtureLocator l = asyncDestination(w, sink);
    onLocator(l, [](COMMENDWriterServiceLocatorRW &r) { r.destinationMessageSizeMax = 8; });
    reader(w, l, 0x107);
    TestSample sample(1);
    const std::string qosBefore = sample.qos;
    LogCapture log;
    EXPECT_EQ(0, write(w, sample));
    EXPECT_TRUE(log.contains("fragment data. Not supported by this writer.")) << log.text();
    EXPECT_EQ(0, definedJobs(w));
    EXPECT_EQ(qosBefore, sample.qos);
    EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
    /* The writer goes on: a sample that fits is handed off. */
    onLocator(l, [](COMMENDWriterServiceLocatorRW &r) { r.destinationMessageSizeMax = 65000; });
    TestSample next(2);
    EXPECT_EQ(1, write(w, next));
    runAgents();
    EXPECT_EQ(1u, handedJobs().size());
}

TEST_F(SrWriterWriteAsyncTest, AFullJobGroupFailsTheWriteWithItsWarning)
{
    ScopedCommendMasks masks(0xFFFF, 0x3);
    UdpSink sink;
    const REDAWeakReference w =
        asyncWriter([](COMMENDSrWriterServiceWriterProperty &p) { p.jobGroupSize = 1; });
    const FixtureLocator l = asyncDestination(w, sink);
    reader(w, l, 0x107);
    TestSample first(1);
    ASSERT_EQ(1, write(w, first));
    LogCapture log;
    TestSample second(2);
    EXPECT_EQ(0, write(w, second));
    EXPECT_TRUE(
        log.contains("define new job. Increase outstanding_asynchronous_sample_allocation."))
        << log.text();
    EXPECT_EQ(1u, locatorRW(l).highestSnSent.low);
    runAgents();
    ASSERT_EQ(1u, handedJobs().size());
    EXPECT_EQ(1u, handedJobs()[0].defined.sn.low);
}

/* Under an earliest-deadline-first bucket the writer whose sample's send
 * deadline comes first is served first, whatever the samples' numbers or
 * the order they were written in: each job is ordered by the deadline in
 * the scheduling record of the publication layer's sample. */
TEST_F(SrWriterWriteDeadlineTest, TheEarliestSendDeadlineIsServedFirst)
{
    uint32_t next = kOid;
    uint32_t sn = 1;
    for (const DeadlineOrderRow &row : kDeadlineOrderRows) {
        SCOPED_TRACE(row.firstDeadline);
        handedJobs().clear();
        UdpSink sinks[2];
        REDAWeakReference w[2];
        for (int i = 0; i < 2; ++i) {
            oid = next;
            next += 0x100;
            w[i] = asyncWriter();
            reader(w[i], asyncDestination(w[i], sinks[i]), oid + 0x7);
        }
        /* the first sample has the lower number, so an order taken from
         * the sample's descriptor instead of its record serves it first */
        TestSample a(sn);
        TestSample b(sn + 4);
        a.s.schedule.deadline = {row.firstDeadline, 0};
        b.s.schedule.deadline = {row.secondDeadline, 0};
        ASSERT_EQ(1, write(w[0], a));
        ASSERT_EQ(1, write(w[1], b));
        std::vector<uint32_t> served; /* one agent per refill */
        for (int refills = 0; refills < 2; ++refills) {
            ASSERT_NO_FATAL_FAILURE(runAgents());
            for (const HandedJob &h : handedJobs()) {
                if (served.empty() || served.back() != h.defined.sn.low) {
                    served.push_back(h.defined.sn.low);
                }
            }
            handedJobs().clear();
        }
        EXPECT_EQ(row.secondServedFirst ? (std::vector<uint32_t>{sn + 4, sn})
                                        : (std::vector<uint32_t>{sn, sn + 4}),
                  served);
        sn += 10;
    }
}

}  // namespace
