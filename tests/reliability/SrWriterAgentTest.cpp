/* The reliable writer's asynchronous send agent over the service's real
 * tables and the facade's real job dispatcher with a passive token
 * bucket, sending by UDP to 127.0.0.1. Calls made straight to the agent
 * function check the budget to the octet; calls through the dispatcher
 * (on the test's thread, or on a dispatcher thread of its own while two
 * threads schedule jobs) check what a flow-controlled writer puts on the
 * wire. Golden ids, fragment numbers and tshark check the wire. */
#include "reliability/SrWriterAgent.h"
#include "reliability/SrWriterTableFixture.h"
#include "reliability/SrWriterWireSupport.h"

#include "event/JobDispatcher.h"
#include "rtps/RtpsContent.h"

#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kOid = 0x6c2;

REDASequenceNumber sn(uint32_t low) { return REDASequenceNumber{0, low}; }

/* The history the agent asks for samples: serialized payloads of a given
 * size, keyed by sequence number; counts loans and requests. */
class History {
public:
    History()
    {
        REDAInlineList_init(&infos_);
        MIGRtpsWriterInfoList_initFromInlineList(&infoList_, &infos_);
    }
    void add(uint32_t low, size_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<Entry> e(new Entry);
        e->payload.assign(bytes, static_cast<char>('a' + low % 26));
        std::memset(&e->sample, 0, sizeof e->sample);
        e->data.encapsulationId = 1;
        e->data.length = static_cast<int32_t>(bytes);
        e->data.pointer = &e->payload[0];
        e->sample.sn = sn(low);
        e->sample.virtualSn = sn(low);
        e->sample.flags = 0x5; /* little-endian, data */
        e->sample.serializedData = &e->data;
        e->sample.reserved6 = -1;
        samples_[low] = std::move(e);
    }
    /* Wraps the stand-in's listener: samples and the writer-info list
     * come from here, every other slot stays the stand-in's. */
    COMMENDWriterSampleListener listenerOver(const COMMENDWriterSampleListener &base)
    {
        COMMENDWriterSampleListener l = base;
        l.onDataRequest = onDataRequest;
        l.onDataLoanFinish = onDataLoanFinish;
        l.onWriterInfoListRequest = onWriterInfoListRequest;
        current_ = this;
        return l;
    }
    /* Makes onWriterInfoListRequest fail (true) or answer again. */
    void failInfoList(bool fail) { failInfoList_ = fail; }
    /* A history with room for this many lent samples (as a database
     * history whose sample cache holds only loans): a request made while
     * as many are lent is refused; -1 no limit. */
    void setLoanRoom(int room) { loanRoom_ = room; }
    /* What a refusal leaves in *found: 0, or COMMEND_WRITER_SAMPLE_HELD
     * (the sample is kept, only not to be lent now). */
    void setRefusalFound(int32_t value) { refusalFound_ = value; }
    int refused() const { return refused_.load(); }
    int outstanding() const { return outstanding_.load(); }
    int mostOutstanding() const { return mostOutstanding_.load(); }
    int requests() const { return requests_.load(); }

private:
    struct Entry {
        std::string payload;
        MIGGeneratorSerializedData data;
        MIGGeneratorSample sample;
    };
    static int onDataRequest(const COMMENDWriterSampleListener *, MIGGeneratorSample **out,
                             int32_t *found, REDASequenceNumber *, REDASequenceNumber *,
                             REDASequenceNumber *, void *, int32_t, const COMMENDWriterHandle *,
                             const REDASequenceNumber *wanted, int32_t, int32_t *,
                             const JIXNtpTime *, const MIGRtpsGuid *, REDAWorker *)
    {
        History *h = current_;
        ++h->requests_;
        std::lock_guard<std::mutex> lock(h->mutex_);
        const int room = h->loanRoom_.load();
        if (room >= 0 && h->outstanding_.load() >= room) {
            ++h->refused_;
            *found = h->refusalFound_.load();
            return 0;
        }
        auto it = h->samples_.find(wanted->low);
        *found = it != h->samples_.end() ? 1 : 0;
        if (*found) {
            *out = &it->second->sample;
            const int now = ++h->outstanding_;
            if (now > h->mostOutstanding_.load()) h->mostOutstanding_ = now;
        }
        return 1;
    }
    static int onDataLoanFinish(const COMMENDWriterSampleListener *, MIGGeneratorSample *,
                                const COMMENDWriterHandle *, REDAWorker *)
    {
        --current_->outstanding_;
        return 1;
    }
    static int onWriterInfoListRequest(const COMMENDWriterSampleListener *,
                                       const COMMENDWriterHandle *, void **out, int32_t,
                                       REDAWorker *)
    {
        if (current_->failInfoList_.load()) return 0;
        *out = &current_->infoList_;
        return 1;
    }

    static History *current_;
    std::mutex mutex_;
    std::map<uint32_t, std::unique_ptr<Entry>> samples_;
    std::atomic<int> outstanding_{0};
    std::atomic<int> mostOutstanding_{0};
    std::atomic<int> requests_{0};
    std::atomic<bool> failInfoList_{false};
    std::atomic<int> loanRoom_{-1};
    std::atomic<int> refused_{0};
    std::atomic<int32_t> refusalFound_{0};
    REDAInlineList infos_;
    MIGRtpsWriterInfoList infoList_;
};
History *History::current_ = nullptr;

/* A data submessage as sent: id, reader, SN and, for DATA_FRAG, the
 * fragments. */
struct WireData {
    int id;
    uint32_t readerId;
    uint32_t snLow;
    uint32_t firstFragment; /* DATA_FRAG */
    uint32_t fragments;     /* DATA_FRAG */
    size_t message;
};

std::vector<WireData> dataOf(const std::vector<std::string> &messages)
{
    std::vector<WireData> out;
    for (const jixtest::WireSubmessage &s : jixtest::wireSubmessages(messages)) {
        if (s.id != 0x15 && s.id != 0x16 && s.id != 0x14 && s.id != 0x18) continue;
        const std::string &m = messages[s.message];
        const bool little = (s.flags & 1) != 0;
        WireData d = {s.id,
                      jixtest::wireU32(m, s.at + 8, false),
                      jixtest::wireU32(m, s.at + 20, little),
                      0,
                      0,
                      s.message};
        if (s.id == 0x16) {
            d.firstFragment = jixtest::wireU32(m, s.at + 24, little);
            const uint32_t word = jixtest::wireU32(m, s.at + 28, little);
            d.fragments = little ? (word & 0xFFFFu) : (word >> 16);
        }
        out.push_back(d);
    }
    return out;
}

class SrWriterAgentTest : public SrWriterTableFixture {
protected:
    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        ASSERT_NE(nullptr, service);
        dispatcher = facade->head.jobDispatcher;
        listener = history.listenerOver(standIn.sampleListener);
    }
    void shutdownLayers() override
    {
        if (service != nullptr) dropWriters();
        if (bucket != nullptr) JIXEventJobDispatcher_removeTokenBucket(dispatcher, bucket, worker);
        if (thread != nullptr) JIXEventJobDispatcher_removeThread(dispatcher, thread, worker);
        agent = nullptr;
        bucket = nullptr;
        thread = nullptr;
        SrWriterTableFixture::shutdownLayers();
    }

    /* Destroys the writers made so far; each removes its locator
     * records' agents, so agent goes with them. */
    void dropWriters()
    {
        for (uint32_t oid : writers) service->base.destroyWriter(&service->base, oid, worker);
        writers.clear();
        agent = nullptr;
    }

    /* A passive bucket granting bytesPerRefill at each refill and a
     * dispatcher thread (ownThread: a real one) that enters the writer's
     * record area before it runs agents. */
    void makeFlow(int32_t bytesPerRefill, bool ownThread = false)
    {
        JIXEventJobDispatcherTokenBucketProperty bp = {1, bytesPerRefill, 1, 1, -1, {1, 0}};
        unsigned char key[64] = {0x52};
        bucket = JIXEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, nullptr, nullptr,
                                                         nullptr, key, &bp, worker);
        ASSERT_NE(nullptr, bucket);
        JIXEventJobDispatcherThreadProperty tp = {ownThread ? 0 : 1,
                                                  JIXEventThreadSettings_default()};
        unsigned char threadKey[64] = {0x53};
        thread = JIXEventJobDispatcher_assertThread(dispatcher, threadKey, recordArea, &tp, worker);
        ASSERT_NE(nullptr, thread);
    }

    /* The asynchronous writer, samples 1..available, one encapsulation
     * (id 1), fragments of fragmentSize (0: none); a unicast destination
     * with its agent (owned by the record, removed when the writer is
     * destroyed) and one reader there. */
    void makeWriterAt(
        uint32_t available, int32_t fragmentSize,
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &tweak = nullptr)
    {
        static const COMMENDWriterEncapsulationInfo encapsulations[1] = {{1, 0, 0, {0, 0}}};
        writer = makeWriter(
            kOid,
            [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.tokenBucket = bucket;
                p.asyncPublisherThread = thread;
                p.jobGroupSize = -1;
                p.encapsulationCount = 1;
                p.encapsulations = encapsulations;
                if (tweak) tweak(p);
            },
            &listener);
        ASSERT_TRUE(writer.manager != nullptr);
        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &ro, COMMENDSrWriterServiceWriterRW &) {
            ro.fragmentSize = fragmentSize;
        });
        setAvailable(writer, available, 1);
        locator = addLocator(writer, kOid, sink.port(), false);
        onLocator(locator, [&](COMMENDWriterServiceLocatorRW &l) {
            l.designatedEncapsulation = 1;
            l.designatedEncapsulationCount = 1;
            l.designatedEncapsulationIndex = 0;
            l.highestSnAnnounced = sn(0);
            l.highestSnSent = sn(0);
        });
        unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
        COMMENDSrWriterService_makeAgentKey(key, service, &locator.record);
        const uint64_t value = 0;
        agent = JIXEventJobDispatcher_assertAgent(
            dispatcher, bucket, thread, COMMENDSrWriterService_agentFunction, key, &value, worker);
        ASSERT_NE(nullptr, agent);
        onLocator(locator, [&](COMMENDWriterServiceLocatorRW &l) { l.agent = agent; });
        ReaderSetup setup;
        setup.objectId = 0x1c7;
        setup.locators = {locator};
        setup.pending = false;
        reader = addReader(writer, kOid, setup);
        sink.drain(20);
    }

    /* Defines and schedules one job; remaining (NULL: the job's size). */
    void schedule(int32_t kind, const void *definedStorage, int32_t size,
                  const COMMENDSrWriterServiceScheduledJobStorage &scheduled)
    {
        const COMMENDSrWriterServiceWriterRW rw = writerRW(writer);
        JIXEventJobDispatcherGroup *group = kind == 0   ? rw.sampleJobGroup
                                            : kind == 1 ? rw.repairSampleJobGroup
                                                        : rw.repairFragmentJobGroup;
        unsigned char storage[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE] = {};
        std::memcpy(storage, definedStorage,
                    kind == 2 ? sizeof(COMMENDSrWriterServiceFragmentJobStorage)
                              : sizeof(COMMENDSrWriterServiceSampleJobStorage));
        int32_t result = -1;
        JIXEventJobDispatcherDefinedJob *job = JIXEventJobDispatcher_defineJob(
            dispatcher, &result, group, size, nullptr, storage, worker);
        ASSERT_NE(nullptr, job);
        unsigned char sched[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE] = {};
        std::memcpy(sched, &scheduled, sizeof scheduled);
        JIXEventJobDispatcher_scheduleJob(dispatcher, &result, agent, job, nullptr, 0, &size, sched,
                                          worker);
        ASSERT_EQ(JIX_EVENT_JOB_RESULT_OK, result);
        ASSERT_TRUE(JIXEventJobDispatcher_finalizeJob(dispatcher, job, worker));
    }
    void newSample(uint32_t low, int32_t size, bool fragmented = false, uint32_t piggyback = 0,
                   uint32_t virtualHb = 0)
    {
        const COMMENDSrWriterServiceSampleJobStorage s = {sn(low), piggyback, virtualHb};
        COMMENDSrWriterServiceScheduledJobStorage d = {REDA_WEAK_REFERENCE_INVALID,
                                                       fragmented ? 1u : 0u, 0, 0};
        schedule(0, &s, size, d);
    }

    /* Calls the agent function straight on the agent's jobs, as a
     * dispatcher thread would (the test's thread, nothing else running). */
    int32_t callAgent(int32_t budget)
    {
        unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
        COMMENDSrWriterService_makeAgentKey(key, service, &locator.record);
        return COMMENDSrWriterService_agentFunction(nullptr, nullptr, key, budget,
                                                    agent->scheduledJobs, worker);
    }
    /* callAgent from a frame well below this one: what the call leaves on
     * its stack stays as it was while a later call made from here runs. */
    __attribute__((noinline)) int32_t callAgentFromDeeperFrame(int32_t budget)
    {
        volatile char pad[64 * 1024];
        pad[0] = 0;
        pad[sizeof pad - 1] = 0;
        const int32_t left = callAgent(budget);
        return left + pad[0];
    }
    /* The remaining sizes of the agent's jobs, in queue order. */
    std::vector<int32_t> remaining()
    {
        std::vector<int32_t> out;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(agent->scheduledJobs); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            out.push_back(
                static_cast<JIXEventJobDispatcherScheduledJob *>(n->userData)->remainingSize);
        }
        return out;
    }
    void refillAndRun()
    {
        ASSERT_TRUE(JIXEventJobDispatcher_addTokens(dispatcher, bucket, worker));
        ASSERT_TRUE(JIXEventJobDispatcher_executeThreadAgents(dispatcher, thread, worker));
    }

    JIXEventJobDispatcher *dispatcher = nullptr;
    JIXEventJobDispatcherTokenBucket *bucket = nullptr;
    JIXEventJobDispatcherThread *thread = nullptr;
    JIXEventJobDispatcherAgent *agent = nullptr;
    History history;
    COMMENDWriterSampleListener listener;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    FixtureLocator locator;
    UdpSink sink;
    std::vector<std::string> wire; /* for tshark */
};

TEST_F(SrWriterAgentTest, LargeSampleSpreadsOverGrantsWithContinuousFragmentsNeverPastTheGrant)
{
    makeFlow(10000);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(4, 4000));
    history.add(4, 100000);
    newSample(4, 100000, true, 1);
    uint32_t expectedNext = 1, granted = 0, sentOctets = 0;
    for (int call = 1; call <= 10; ++call) {
        refillAndRun();
        granted += 10000;
        const std::vector<std::string> m = sink.messages(call == 10 ? 500 : 300);
        for (const WireData &d : dataOf(m)) {
            ASSERT_EQ(0x16, d.id) << "call " << call;
            EXPECT_EQ(expectedNext, d.firstFragment) << "call " << call;
            expectedNext += d.fragments;
            sentOctets += 4000 * d.fragments;
        }
        EXPECT_LE(sentOctets, granted) << "call " << call;
        /* Announced and heartbeated only with the last fragments. */
        const COMMENDWriterServiceLocatorRW l = locatorRW(locator);
        EXPECT_EQ(call == 10 ? 4u : 0u, l.highestSnAnnounced.low) << "call " << call;
        EXPECT_EQ(call == 10 ? 1u : 0u, jixtest::wireSubmessagesOf(m, 0x07).size())
            << "call " << call;
        wire.insert(wire.end(), m.begin(), m.end());
    }
    EXPECT_EQ(26u, expectedNext); /* fragments 1 to 25 */
    EXPECT_EQ(100000u, sentOctets);
    EXPECT_EQ(0, history.outstanding());
    /* Fragments are not counted as pushed samples. */
    EXPECT_EQ(0u, writerRW(writer).statistics.pushed_sample_count);
    if (!decodesInTshark(wire, "0x16", "srw_agent_frag")) {
        GTEST_SKIP() << "tshark is not installed: the decoder check is skipped";
    }
}

TEST_F(SrWriterAgentTest, BudgetCases)
{
    struct Case {
        const char *name;
        int32_t fragmentSize;
        std::vector<int32_t> sizes; /* jobs, all fragmented when fragmentSize > 0 */
        int32_t budget;
        int32_t returned;
        std::vector<int32_t> remainingAfter;
        size_t dataSent;
    };
    const Case cases[] = {
        {"below one fragment: credit grows, nothing sent", 1000, {5000}, 600, 0, {4400}, 0},
        {"exact fit goes whole and ends the call", 0, {100, 100}, 100, 0, {0, 100}, 1},
        {"two fit, budget left returned", 0, {100, 100}, 1000, 800, {0, 0}, 2},
        {"too large, not fragmented: nothing sent", 0, {700}, 500, 0, {200}, 0},
    };
    makeFlow(1000);
    uint32_t low = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (agent != nullptr) dropWriters(); /* a fresh writer per case */
        ASSERT_NO_FATAL_FAILURE(makeWriterAt(200, c.fragmentSize));
        for (int32_t size : c.sizes) {
            history.add(++low, static_cast<size_t>(size));
            newSample(low, size, c.fragmentSize > 0);
        }
        EXPECT_EQ(c.returned, callAgent(c.budget));
        EXPECT_EQ(c.remainingAfter, remaining());
        EXPECT_EQ(c.dataSent, dataOf(sink.messages(200)).size());
        EXPECT_EQ(0, history.outstanding());
    }
}

TEST_F(SrWriterAgentTest, ThirtyThreeSamplesInOneGrantFlushAfterThirtyTwoWithoutAHeartbeat)
{
    makeFlow(100000);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(40, 0));
    for (uint32_t i = 1; i <= 33; ++i) {
        history.add(i, 50);
        newSample(i, 50);
    }
    refillAndRun();
    /* The transport's gather limit ends messages earlier too; the agent's
     * flush after 32 loans puts the 33rd sample in a message of its own,
     * and never more than 32 samples are on loan. */
    const std::vector<std::string> m = sink.messages(500);
    const std::vector<WireData> d = dataOf(m);
    ASSERT_EQ(33u, d.size());
    for (size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(i + 1, d[i].snLow);
        EXPECT_EQ(0u, d[i].readerId);
    }
    EXPECT_NE(d[31].message, d[32].message);
    EXPECT_EQ(1u, dataOf({m.back()}).size());
    EXPECT_EQ(32, history.mostOutstanding());
    const COMMENDSrWriterServiceWriterRW rw = writerRW(writer);
    EXPECT_EQ(0u, rw.statistics.sent_heartbeat_count);
    EXPECT_EQ(0u, locatorRW(locator).statisticsBlock.sent_heartbeat_count);
    EXPECT_EQ(0u, readerRW(reader).statistics.sent_heartbeat_count);
    EXPECT_EQ(33u, rw.statistics.pushed_sample_count);
    EXPECT_EQ(33u, locatorRW(locator).statisticsBlock.pushed_sample_count);
    EXPECT_EQ(33u, locatorRW(locator).highestSnAnnounced.low);
    EXPECT_EQ(0, history.outstanding());
    EXPECT_EQ(33, history.requests());
    if (!decodesInTshark(m, "0x15", "srw_agent_data")) {
        GTEST_SKIP() << "tshark is not installed: the decoder check is skipped";
    }
}

/* A history that cannot lend another sample beside the ones the call holds
 * refuses the request: the call sends what it has gathered, gives its loans
 * back and asks once more, so every job of the grant goes and none is
 * marked done unsent. A refusal with nothing held stops the call as any
 * failed request does, the job left for a later call; when the history
 * says it keeps the sample and only cannot lend it now, that stop is no
 * failure and logs none. */
TEST_F(SrWriterAgentTest, ARequestRefusedWhileLoansAreHeldIsAskedAgainAfterSendingThem)
{
    struct Case {
        const char *name;
        int room;
        int32_t refusalFound;
        int32_t returned;
        std::vector<uint32_t> sent;
        std::vector<int32_t> remainingAfter;
        bool failureLogged;
    };
    const Case cases[] = {
        {"room for two loans", 2, 0, 100000 - 250, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, false},
        {"room for one loan", 1, 0, 100000 - 250, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, false},
        {"no room at all", 0, 0, 100000, {}, {50, 50, 50, 50, 50}, true},
        {"no room, the sample held",
         0,
         COMMEND_WRITER_SAMPLE_HELD,
         100000,
         {},
         {50, 50, 50, 50, 50},
         false},
    };
    makeFlow(100000);
    uint32_t low = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (agent != nullptr) dropWriters();
        ASSERT_NO_FATAL_FAILURE(makeWriterAt(200, 0));
        const uint32_t first = low + 1;
        for (int i = 0; i < 5; ++i) {
            history.add(++low, 50);
            newSample(low, 50);
        }
        history.setLoanRoom(c.room);
        history.setRefusalFound(c.refusalFound);
        const int refusedBefore = history.refused();
        {
            LogCapture log;
            EXPECT_EQ(c.returned, callAgent(100000));
            EXPECT_EQ(c.failureLogged, log.contains("!request data")) << log.text();
        }
        history.setLoanRoom(-1);
        history.setRefusalFound(0);
        std::vector<uint32_t> sent;
        for (const WireData &d : dataOf(sink.messages(200))) sent.push_back(d.snLow - first + 1);
        EXPECT_EQ(c.sent, sent);
        EXPECT_EQ(c.remainingAfter, remaining());
        EXPECT_GT(history.refused(), refusedBefore);
        EXPECT_EQ(0, history.outstanding()) << "every loan given back";
        /* announced only what went out */
        EXPECT_EQ(c.sent.empty() ? 0u : first - 1 + c.sent.back(),
                  locatorRW(locator).highestSnAnnounced.low);
        /* what the call left goes with the next, once the history has room */
        if (c.sent.size() < 5u) {
            callAgent(100000);
            sent.clear();
            for (const WireData &d : dataOf(sink.messages(200)))
                sent.push_back(d.snLow - first + 1);
            EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5}), sent);
            EXPECT_EQ(0, history.outstanding());
        }
    }
}

TEST_F(SrWriterAgentTest, FragmentRepairRaisesNextFragmentAndTheLastFittingRepairPiggybacks)
{
    makeFlow(100000);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(4, 1000));
    history.add(2, 8000);
    const COMMENDSrWriterServiceFragmentJobStorage f = {sn(2), 3, 5};
    const COMMENDSrWriterServiceScheduledJobStorage s = {reader, 2, 0, 0};
    schedule(2, &f, 3 * 1000, s);
    const int32_t count0 = writerRW(writer).heartbeatCount;
    EXPECT_EQ(100000 - 3000, callAgent(100000));
    const std::vector<std::string> m = sink.messages(500);
    const std::vector<WireData> d = dataOf(m);
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ(0x16, d[0].id);
    EXPECT_EQ(4u, d[0].firstFragment);
    EXPECT_EQ(3u, d[0].fragments);
    EXPECT_EQ(0x1c7u, d[0].readerId); /* to the repaired reader alone */
    EXPECT_EQ(1u, jixtest::wireSubmessagesOf(m, 0x07).size());
    EXPECT_EQ(count0 + 1, writerRW(writer).heartbeatCount);
    EXPECT_EQ(1u, writerRW(writer).statistics.sent_heartbeat_count);
    /* A repair is neither announced nor pushed. */
    EXPECT_EQ(0u, locatorRW(locator).highestSnAnnounced.low);
    EXPECT_EQ(0u, writerRW(writer).statistics.pushed_sample_count);
    if (!decodesInTshark(m, "0x07", "srw_agent_repair")) {
        GTEST_SKIP() << "tshark is not installed: the decoder check is skipped";
    }
}

/* A repair's piggybacked HEARTBEAT announces a well-formed range also when
 * the history moved on past all that was announced at the destination: its
 * last number is never below the first available one less one. */
TEST_F(SrWriterAgentTest, PiggybackedHeartbeatRangeStaysWellFormedWhenTheHistoryMovedOn)
{
    makeFlow(100000);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(6, 0));
    /* Samples 1 to 3 are gone, none was announced here. */
    onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.firstAvailableSn = sn(4);
        w.firstAvailableVirtualSn = sn(4);
    });
    history.add(5, 40);
    const COMMENDSrWriterServiceSampleJobStorage repair = {sn(5), 0, 0};
    schedule(1, &repair, 40, {reader, 0, 0, 0});
    callAgent(100000);
    const std::vector<std::string> m = sink.messages(500);
    ASSERT_EQ(1u, dataOf(m).size());
    const std::vector<jixtest::WireSubmessage> hb = jixtest::wireSubmessagesOf(m, 0x07);
    ASSERT_EQ(1u, hb.size());
    const std::string &message = m[hb[0].message];
    EXPECT_EQ(4u, jixtest::wireU32(message, hb[0].at + 16, true)) << "first";
    EXPECT_EQ(3u, jixtest::wireU32(message, hb[0].at + 24, true)) << "last";
}

TEST_F(SrWriterAgentTest, NewSampleAfterARepairGoesToEveryReaderAgain)
{
    makeFlow(100000);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(6, 0));
    history.add(3, 40);
    history.add(6, 40);
    const COMMENDSrWriterServiceSampleJobStorage repair = {sn(3), 0, 0};
    schedule(1, &repair, 40, {reader, 0, 0, 0});
    newSample(6, 40);
    callAgent(100000);
    const std::vector<std::string> m = sink.messages(500);
    const std::vector<WireData> d = dataOf(m);
    ASSERT_EQ(2u, d.size());
    EXPECT_EQ(3u, d[0].snLow);
    EXPECT_EQ(0x1c7u, d[0].readerId);
    EXPECT_EQ(6u, d[1].snLow);
    EXPECT_EQ(0u, d[1].readerId);
    /* The repair was not the last job: no piggyback HEARTBEAT. */
    EXPECT_TRUE(jixtest::wireSubmessagesOf(m, 0x07).empty());
    EXPECT_EQ(1u, writerRW(writer).statistics.pulled_sample_count);
    EXPECT_EQ(1u, writerRW(writer).statistics.pushed_sample_count);
    EXPECT_EQ(1u, readerRW(reader).statistics.pulled_sample_count);
}

TEST_F(SrWriterAgentTest, LazyGapAnnouncementAndPendingListComeWithTheWholeSend)
{
    makeFlow(100000);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(9, 0));
    onLocator(locator, [](COMMENDWriterServiceLocatorRW &l) { l.highestSnAnnounced = sn(5); });
    history.add(9, 64);
    newSample(9, 64, false, 1);
    callAgent(100000);
    const std::vector<std::string> m = sink.messages(500);
    const std::vector<jixtest::WireGap> gaps = jixtest::wireGaps(m);
    ASSERT_EQ(1u, gaps.size());
    EXPECT_EQ(6u, gaps[0].startLow);
    EXPECT_EQ(9u, gaps[0].baseLow);
    const std::vector<WireData> d = dataOf(m);
    ASSERT_EQ(1u, d.size());
    EXPECT_LT(gaps[0].message, d[0].message); /* the GAP's message went first */
    const std::vector<jixtest::WireSubmessage> hb = jixtest::wireSubmessagesOf(m, 0x07);
    ASSERT_EQ(1u, hb.size());
    /* The piggyback HEARTBEAT announces up to the locator's new number. */
    EXPECT_EQ(9u, jixtest::wireU32(m[hb[0].message], hb[0].at + 24, true));
    const COMMENDWriterServiceLocatorRW l = locatorRW(locator);
    EXPECT_EQ(9u, l.highestSnAnnounced.low);
    EXPECT_EQ(9u, l.highestSnSent.low);
    EXPECT_EQ(100, l.lastHeartbeatTime.sec);
    const COMMENDSrWriterServiceWriterRW rw = writerRW(writer);
    EXPECT_EQ(1, REDAInlineList_getSize(&rw.unicastPendingAckList));
    EXPECT_EQ(1u, rw.statistics.sent_gap_count);
    wire.insert(wire.end(), m.begin(), m.end());
    if (!decodesInTshark(wire, "0x08", "srw_agent_gap")) {
        GTEST_SKIP() << "tshark is not installed: the decoder check is skipped";
    }
}

TEST_F(SrWriterAgentTest, VirtualHeartbeatOnlyWhereReadersTakeThemAndGoneReadersArePassedOver)
{
    makeFlow(100000);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(8, 0));
    struct Case {
        const char *name;
        int32_t virtualReaders;
        bool goneCachedReader;
        size_t virtualHeartbeats;
    };
    const Case cases[] = {
        {"no reader takes them", 0, false, 0},
        {"one reader takes them", 1, false, 1},
        {"a cached reader is gone", 1, true, 1},
    };
    uint32_t low = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        onLocator(locator, [&](COMMENDWriterServiceLocatorRW &l) {
            l.virtualHeartbeatReaderCount = c.virtualReaders;
            if (c.goneCachedReader) {
                l.remoteReaderWR[1] = REDAWeakReference{l.remoteReaderWR[0].manager, 0x0FFFFFF, 4};
                l.remoteReaderCount = 2;
            }
        });
        clock.set(200 + static_cast<int32_t>(low), 0);
        const int32_t count0 = writerRW(writer).virtualHeartbeatCount;
        history.add(++low, 30);
        newSample(low, 30, false, 1, 1);
        callAgent(100000);
        const std::vector<std::string> m = sink.messages(300);
        EXPECT_EQ(1u, dataOf(m).size());
        EXPECT_EQ(1u, jixtest::wireSubmessagesOf(m, 0x07).size());
        EXPECT_EQ(c.virtualHeartbeats, jixtest::wireSubmessagesOf(m, 0x1e).size());
        EXPECT_EQ(count0 + static_cast<int32_t>(c.virtualHeartbeats),
                  writerRW(writer).virtualHeartbeatCount);
        const JIXNtpTime readerTime = readerRW(reader).lastVirtualHeartbeatTime;
        EXPECT_EQ(c.virtualHeartbeats ? 200 + static_cast<int32_t>(low) - 1 : 0, readerTime.sec);
        EXPECT_EQ(c.virtualHeartbeats ? readerTime.sec : 0,
                  locatorRW(locator).lastVirtualHeartbeatTime.sec);
        /* Counted once more on the reader that is there. */
        EXPECT_EQ(low, readerRW(reader).statistics.pushed_sample_count);
    }
}

TEST_F(SrWriterAgentTest, JobsWhoseReaderOrSampleIsGoneAreDroppedAndTheNextOneStillGoes)
{
    struct Case {
        const char *name;
        bool repair;
        bool readerGone;
        bool readerNotInUse;
        bool sampleInHistory;
    };
    const Case cases[] = {
        {"repair of a reader gone", true, true, false, true},
        {"repair of a reader not in use", true, false, true, true},
        {"new sample gone from the history", false, false, false, false},
    };
    makeFlow(1000);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(20, 0));
    uint32_t low = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t dropped = ++low, following = ++low;
        if (c.sampleInHistory) history.add(dropped, 30);
        history.add(following, 30);
        onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            if (c.readerNotInUse) {
                r.flags &= ~COMMEND_SR_WRITER_READER_FLAG_IN_USE;
            } else {
                r.flags |= COMMEND_SR_WRITER_READER_FLAG_IN_USE;
            }
        });
        if (c.repair) {
            const COMMENDSrWriterServiceSampleJobStorage s = {sn(dropped), 0, 0};
            const REDAWeakReference target =
                c.readerGone ? REDAWeakReference{reader.manager, 0x0FFFFFF, 2} : reader;
            schedule(1, &s, 30, {target, 0, 0, 0});
        } else {
            newSample(dropped, 30);
        }
        newSample(following, 30);
        /* The dropped job costs nothing. */
        EXPECT_EQ(1000 - 30, callAgent(1000));
        const std::vector<WireData> d = dataOf(sink.messages(300));
        ASSERT_EQ(1u, d.size());
        EXPECT_EQ(following, d[0].snLow);
        EXPECT_EQ(0, history.outstanding());
        for (int32_t r : remaining()) EXPECT_EQ(0, r);
    }
}

TEST_F(SrWriterAgentTest, WriterWithoutListenersDropsEveryJobAndReturnsTheBudget)
{
    makeFlow(1000);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(4, 0));
    for (uint32_t i = 1; i <= 3; ++i) {
        history.add(i, 10);
        newSample(i, 10);
    }
    onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.activityListener = nullptr;
    });
    EXPECT_EQ(5000, callAgent(5000));
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0}), remaining());
    EXPECT_TRUE(sink.messages(100).empty());
    EXPECT_EQ(0, history.requests());
    onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.activityListener = &standIn.activityListener;
    });
}

/* A call that stops after it gathered DATA has already marked those jobs
 * done and announced their numbers: it sends what it gathered before it
 * gives its loans back, so no reader is left to ask for a repair of
 * samples that never went out (a best-effort reader could not). */
TEST_F(SrWriterAgentTest, AStoppedCallSendsWhatItGatheredAndALaterCallThatBeginsNoMessageNothing)
{
    makeFlow(100000);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(4, 0));
    onLocator(locator, [](COMMENDWriterServiceLocatorRW &l) { l.virtualHeartbeatReaderCount = 1; });
    history.add(1, 40);
    history.add(2, 40);
    history.add(3, 40);
    newSample(1, 40);
    newSample(2, 40, false, 0, 1);
    newSample(3, 40);
    /* Samples 1 and 2 are gathered, then sample 2's virtual heartbeat
     * stops the call: both DATA go out without it, sample 3 stays queued,
     * every loan is given back. */
    history.failInfoList(true);
    EXPECT_EQ(100000 - 80, callAgentFromDeeperFrame(100000));
    history.failInfoList(false);
    {
        const std::vector<std::string> m = sink.messages(200);
        const std::vector<WireData> d = dataOf(m);
        ASSERT_EQ(2u, d.size());
        EXPECT_EQ(1u, d[0].snLow);
        EXPECT_EQ(2u, d[1].snLow);
        EXPECT_TRUE(jixtest::wireSubmessagesOf(m, 0x1e).empty());
    }
    EXPECT_EQ((std::vector<int32_t>{0, 0, 40}), remaining());
    EXPECT_EQ(2u, locatorRW(locator).highestSnAnnounced.low);
    EXPECT_EQ(0, history.outstanding());
    /* A writer being destroyed: every job is dropped, no message begun,
     * so nothing may go out (nothing of the stopped call is left to). */
    onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.activityListener = nullptr;
    });
    EXPECT_EQ(100000, callAgent(100000));
    EXPECT_TRUE(dataOf(sink.messages(200)).empty());
    onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.activityListener = &standIn.activityListener;
    });
    /* The next call that begins sends its own sample alone. */
    history.add(4, 40);
    newSample(4, 40);
    callAgent(100000);
    const std::vector<WireData> d = dataOf(sink.messages(200));
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ(4u, d[0].snLow);
    EXPECT_EQ(0, history.outstanding());
}

TEST_F(SrWriterAgentTest, SampleKindFollowsBatchingAndSessions)
{
    struct Case {
        const char *name;
        int32_t batching, sessions;
        int dataId;
        int heartbeatId; /* HEARTBEAT, HEARTBEAT_BATCH, HEARTBEAT_SESSION */
    };
    const Case cases[] = {
        {"plain", 0, 0, 0x15, 0x07},
        {"batch", 1, 0, 0x18, 0x19},
        {"session", 0, 1, 0x14, 0x1b},
    };
    makeFlow(1000);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(10, 0));
    uint32_t low = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            w.batchingEnabled = c.batching;
            w.sessionsEnabled = c.sessions;
        });
        history.add(++low, 20);
        newSample(low, 20, false, 1);
        callAgent(1000);
        const std::vector<std::string> m = sink.messages(300);
        const std::vector<WireData> d = dataOf(m);
        ASSERT_EQ(1u, d.size());
        EXPECT_EQ(c.dataId, d[0].id);
        EXPECT_EQ(1u, jixtest::wireSubmessagesOf(m, c.heartbeatId).size());
    }
}

/* Two threads define and schedule jobs while a dispatcher thread of its
 * own sends them; the test's thread refills the bucket. Every sample
 * arrives once, the octets never pass what was granted, no loan stays. */
TEST_F(SrWriterAgentTest, TwoThreadsScheduleWhileTheDispatcherThreadSends)
{
    makeFlow(2000, true);
    ASSERT_NO_FATAL_FAILURE(makeWriterAt(400, 0));
    constexpr uint32_t kPerThread = 60;
    for (uint32_t i = 1; i <= 2 * kPerThread; ++i) history.add(i, 100);
    const COMMENDSrWriterServiceWriterRW rw = writerRW(writer);
    std::atomic<bool> failed{false};
    auto producer = [&](uint32_t first) {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "prod");
        for (uint32_t i = first; i < first + kPerThread; ++i) {
            /* The write path holds the writer's area while it schedules. */
            REDAWorker_enterExclusiveArea(w, nullptr, recordArea);
            COMMENDSrWriterServiceSampleJobStorage s = {sn(i), 0, 0};
            unsigned char storage[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE] = {};
            std::memcpy(storage, &s, sizeof s);
            int32_t result = -1;
            int32_t size = 100;
            JIXEventJobDispatcherDefinedJob *job = JIXEventJobDispatcher_defineJob(
                dispatcher, &result, rw.sampleJobGroup, size, nullptr, storage, w);
            if (job == nullptr) {
                failed = true;
            } else {
                unsigned char sched[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE] = {};
                JIXEventJobDispatcher_scheduleJob(dispatcher, &result, agent, job, nullptr, 0,
                                                  &size, sched, w);
                if (result != JIX_EVENT_JOB_RESULT_OK) failed = true;
                JIXEventJobDispatcher_finalizeJob(dispatcher, job, w);
            }
            REDAWorker_leaveExclusiveArea(w, nullptr, recordArea);
        }
        REDAWorkerFactory_destroyWorker(factory, w);
    };
    std::thread a(producer, 1), b(producer, 1 + kPerThread);
    std::vector<std::string> received;
    int refills = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(20));
    size_t dataCount = 0;
    while (dataCount < 2 * kPerThread && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(JIXEventJobDispatcher_addTokens(dispatcher, bucket, worker));
        ++refills;
        for (std::string &d : sink.messages(5)) received.push_back(std::move(d));
        dataCount = dataOf(received).size();
        if (refills == 200) {
            a.join();
            b.join();
        }
    }
    if (refills < 200) {
        a.join();
        b.join();
    }
    EXPECT_FALSE(failed);
    const std::vector<WireData> d = dataOf(received);
    ASSERT_EQ(2 * kPerThread, d.size());
    std::vector<bool> seen(2 * kPerThread + 1, false);
    for (const WireData &x : d) {
        ASSERT_LE(x.snLow, 2 * kPerThread);
        EXPECT_FALSE(seen[x.snLow]) << x.snLow;
        seen[x.snLow] = true;
    }
    /* 100 sample octets a job, at most 2000 granted a refill. */
    EXPECT_LE(100u * d.size(), 2000u * static_cast<unsigned>(refills));
    const auto until = std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(5));
    while (history.outstanding() != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(0, history.outstanding());
}

}  // namespace
