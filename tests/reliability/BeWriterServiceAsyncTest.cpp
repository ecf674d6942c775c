/* Asynchronous best-effort writers: jobs on the facade's job dispatcher,
 * a passive token bucket whose refills the test makes, agent functions on
 * a real dispatcher thread (or, where the order matters, on the test's
 * thread through a thread without its own), the completion reports and
 * the loans. */
#include "BeWriterServiceTestSupport.h"

#include "event/JobDispatcher.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

using namespace betest;

namespace {

constexpr uint32_t kOid = 0x2c2;

class BeWriterAsyncTest : public BeWriterFixture {
protected:
    void SetUp() override
    {
        messageSizeMax = 5000; /* fragments of 1000 with an overhead of 4000 */
        BeWriterFixture::SetUp();
    }
    void shutdownLayers() override
    {
        if (service != nullptr) {
            for (uint32_t oid : writers) service->table.destroyWriter(&service->table, oid, worker);
        }
        if (bucket != nullptr) {
            JIXEventJobDispatcher_removeTokenBucket(facade->head.jobDispatcher, bucket, worker);
        }
        if (thread != nullptr) {
            JIXEventJobDispatcher_removeThread(facade->head.jobDispatcher, thread, worker);
        }
        bucket = nullptr;
        thread = nullptr;
        BeWriterFixture::shutdownLayers();
    }
    /* A passive bucket granting bytesPerRefill at each refill (ordered by
     * the jobs' deadlines with earliestDeadlineFirst, as such a flow
     * controller orders them, else round robin), and a dispatcher thread
     * (ownThread: a real one) that enters the tables' area before it runs
     * agents. */
    void makeFlow(int32_t bytesPerRefill, bool ownThread, bool earliestDeadlineFirst = false)
    {
        JIXEventJobDispatcherTokenBucketProperty bp = {1, bytesPerRefill, 1, 1, -1, {1, 0}};
        unsigned char key[64] = {0x42};
        JIXEventJobDispatcher_priorityCompareFunction compare =
            earliestDeadlineFirst ? COMMENDWriterServiceJobDispatcherDeadlineCompareFnc : nullptr;
        JIXEventJobDispatcher_priorityAttributeFunction copy =
            earliestDeadlineFirst ? deadlineOfSchedule : nullptr;
        bucket = JIXEventJobDispatcher_assertTokenBucket(facade->head.jobDispatcher, nullptr,
                                                         compare, compare, copy, key, &bp, worker);
        ASSERT_NE(nullptr, bucket);
        JIXEventJobDispatcherThreadProperty tp = {ownThread ? 0 : 1,
                                                  JIXEventThreadSettings_default()};
        unsigned char threadKey[64] = {0x43};
        thread = JIXEventJobDispatcher_assertThread(facade->head.jobDispatcher, threadKey,
                                                    tableArea, &tp, worker);
        ASSERT_NE(nullptr, thread);
    }
    REDAWeakReference asyncWriter(uint32_t oid)
    {
        COMMENDBeWriterServiceWriterProperty p = writerProperty();
        p.flowController = bucket;
        p.dispatcherThread = thread;
        p.fragmentationAllowed = 1;
        p.rtpsOverhead = 4000;
        p.maxOutstandingJobs = -1;
        writers.push_back(oid);
        return createWriter(oid, &p);
    }
    void refill()
    {
        ASSERT_TRUE(JIXEventJobDispatcher_addTokens(facade->head.jobDispatcher, bucket, worker));
    }
    void runManual()
    {
        ASSERT_TRUE(
            JIXEventJobDispatcher_executeThreadAgents(facade->head.jobDispatcher, thread, worker));
    }
    /* Waits until at least n datagrams were captured. */
    std::vector<Datagram> waitFor(size_t n)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(5));
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(captureMutex());
                if (captured().size() >= n) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return takeCaptured();
    }
    int writeAsync(const REDAWeakReference &wr, TestSample &s, REDASequenceNumber *unsent)
    {
        const JIXNtpTime now = {100, 0};
        const JIXNtpTime timeout = {0, 0};
        return service->table.write(&service->table, unsent, &wr, nullptr, nullptr, s.base(), &now,
                                    &timeout, nullptr, worker);
    }
    /* Writes samples 1 to count, of 8 octets each, on wr: kept in samples
     * and in the history listener. A fatal failure when a write fails. */
    void writeRun(const REDAWeakReference &wr, uint32_t count,
                  std::vector<std::unique_ptr<TestSample>> &samples)
    {
        REDASequenceNumber unsent = {0, 0};
        for (uint32_t sn = 1; sn <= count; ++sn) {
            samples.emplace_back(new TestSample(sn, 8));
            listeners.history.push_back(samples.back()->base());
            ASSERT_TRUE(writeAsync(wr, *samples.back(), &unsent)) << sn;
        }
    }
    /* Matches reader 1 at at, which the writer serves, and reader 2 at the
     * same locator listing only an encapsulation the writer lacks: once
     * reader 1 goes, their group has no designated encapsulation. */
    void matchServableAndUnservable(const REDAWeakReference &wr, const JIXNetioLocator &at)
    {
        ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(&at, 1)));
        JIXNetioLocator other = at;
        other.encapsulationCount = 1;
        other.encapsulations[0] = 9;
        ASSERT_TRUE(assertReader(wr, readerGuid(2), readerProperty(&other, 1)));
    }
    /* The DATA_FRAG runs of datagrams, in order: {first fragment, count}. */
    static std::vector<std::pair<uint32_t, uint32_t>> fragmentRuns(const std::vector<Datagram> &ds)
    {
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        for (const Datagram &d : ds) {
            for (const Submessage &sm : submessagesOf(d.octets)) {
                if (sm.id == SM_DATA_FRAG) runs.push_back({le32(sm.body, 20), le32(sm.body, 24) & 0xFFFF});
            }
        }
        return runs;
    }
    COMMENDBeWriterServiceWriterRW writerArea(const REDAWeakReference &wr)
    {
        COMMENDBeWriterServiceWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerCursor[1], &c,
                                                                nullptr, worker));
        EXPECT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0));
        REDACursor_finish(c);
        return rw;
    }

    JIXEventJobDispatcherTokenBucket *bucket = nullptr;
    JIXEventJobDispatcherThread *thread = nullptr;
    std::vector<uint32_t> writers;
};

/* 10000 octets in fragments of 1000, 2500 octets per refill: the whole
 * fragments of each call's budget and of the octets carried from the call
 * before (2, then 3 with the 500 carried, 2, and the call whose budget
 * covers the rest sends the 3 left); not counted as pushed; then the
 * completion is reported. Real dispatcher thread. */
TEST_F(BeWriterAsyncTest, FragmentsWithinTheBudget)
{
    makeFlow(2500, true);
    const REDAWeakReference wr = asyncWriter(kOid);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8600));
    TestSample s(1, 10000);
    listeners.history.push_back(s.base());
    REDASequenceNumber unsent = {0, 0};
    ASSERT_TRUE(writeAsync(wr, s, &unsent));
    EXPECT_EQ(0u, unsent.low); /* a job is pending */
    EXPECT_TRUE(takeCaptured().empty());
    /* One message per call (four fragments of 1000 fit a message). */
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (int call = 0; call < 4; ++call) {
        refill();
        for (const Datagram &d : waitFor(1)) {
            const auto runs = fragmentRuns({d});
            if (runs.empty()) {
                ranges.push_back({0, 0});
                continue;
            }
            ranges.push_back({runs.front().first, runs.back().first + runs.back().second - 1});
        }
    }
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {3, 5}, {6, 7}, {8, 10}}),
              ranges);
    /* The job ends with the fourth call. It is the group's only job, so
     * nothing of the writer is pending any more: its completion reports
     * SN 1 and all before it. Wait for that before the sample leaves
     * scope. */
    const auto deadline =
        std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(5));
    auto reported = [&]() {
        std::lock_guard<std::mutex> lock(listeners.mutex);
        return !listeners.completed.empty();
    };
    while (!reported() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(REDASequenceNumber_isZero(writerArea(wr).deferredCompletedSn));
    COMMENDWriterProtocolStatistics stats;
    ASSERT_TRUE(service->table.getLocalWriterStatistics(&service->table, &stats, &wr, 0, worker));
    EXPECT_EQ(0u, stats.pushed_sample_count); /* fragmented: not counted */
    std::lock_guard<std::mutex> lock(listeners.mutex);
    ASSERT_EQ(1u, listeners.completed.size());
    EXPECT_EQ(1u, listeners.completed[0].first.low);
    EXPECT_EQ(1, listeners.completed[0].second);
    EXPECT_EQ(listeners.requests, listeners.loansReturned);
}

/* Whatever a refill grants, below one fragment or between two whole
 * numbers of them, no call sends more than its budget and what the calls
 * before left below a fragment, the fragments sent never run ahead of the
 * octets granted, and every fragment goes once, in order, in as many calls
 * as the grants take: 10000 octets in fragments of 1000. */
TEST_F(BeWriterAsyncTest, FragmentsNeverRunAheadOfTheGrants)
{
    constexpr int32_t kFragment = 1000;
    constexpr int32_t kLength = 10000;
    const int32_t budgets[] = {400, 1500, 2500};
    uint16_t port = 8690;
    for (const int32_t budget : budgets) {
        SCOPED_TRACE(budget);
        makeFlow(budget, false);
        const uint32_t oid = kOid + static_cast<uint32_t>(budget);
        const REDAWeakReference wr = asyncWriter(oid);
        ASSERT_TRUE(addUnicastReader(wr, 1, port++));
        TestSample s(1, kLength);
        listeners.history.clear();
        listeners.history.push_back(s.base());
        REDASequenceNumber unsent = {0, 0};
        ASSERT_TRUE(writeAsync(wr, s, &unsent));
        const int calls = (kLength + budget - 1) / budget;
        uint32_t next = 1;
        int64_t granted = 0;
        int64_t sent = 0;
        for (int call = 1; call <= calls; ++call) {
            refill();
            runManual();
            granted += budget;
            int64_t thisCall = 0;
            for (const auto &run : fragmentRuns(takeCaptured())) {
                EXPECT_EQ(next, run.first) << "call " << call;
                next = run.first + run.second;
                thisCall += static_cast<int64_t>(run.second) * kFragment;
            }
            sent += thisCall;
            EXPECT_LT(thisCall, budget + kFragment) << "call " << call;
            EXPECT_LE(sent, granted) << "call " << call;
        }
        EXPECT_EQ(static_cast<uint32_t>(kLength / kFragment) + 1, next);
        {
            std::lock_guard<std::mutex> lock(listeners.mutex);
            EXPECT_EQ(1u, listeners.completed.size());
            EXPECT_EQ(listeners.requests, listeners.loansReturned);
            listeners.completed.clear();
        }
        ASSERT_TRUE(service->table.destroyWriter(&service->table, oid, worker));
        writers.pop_back();
        ASSERT_TRUE(
            JIXEventJobDispatcher_removeTokenBucket(facade->head.jobDispatcher, bucket, worker));
        ASSERT_TRUE(JIXEventJobDispatcher_removeThread(facade->head.jobDispatcher, thread, worker));
        bucket = nullptr;
        thread = nullptr;
    }
}

/* A budget of more whole fragments than one message holds sends them all
 * in that call, in as many messages as it takes: 10000 octets in fragments
 * of 1000, four to a message, 6000 octets per refill send fragments 1-6,
 * then the call whose budget covers the rest sends 7-10. */
TEST_F(BeWriterAsyncTest, ABudgetBeyondOneMessageSendsAllItsFragments)
{
    makeFlow(6000, false);
    const REDAWeakReference wr = asyncWriter(kOid);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8675));
    TestSample s(1, 10000);
    listeners.history.push_back(s.base());
    REDASequenceNumber unsent = {0, 0};
    ASSERT_TRUE(writeAsync(wr, s, &unsent));
    std::vector<std::pair<uint32_t, uint32_t>> ranges; /* per call */
    for (int call = 0; call < 2; ++call) {
        refill();
        runManual();
        const auto runs = fragmentRuns(takeCaptured());
        ASSERT_FALSE(runs.empty()) << "call " << call;
        ranges.push_back({runs.front().first, runs.back().first + runs.back().second - 1});
    }
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 6}, {7, 10}}), ranges);
    std::lock_guard<std::mutex> lock(listeners.mutex);
    EXPECT_EQ(1u, listeners.completed.size());
    EXPECT_EQ(listeners.requests, listeners.loansReturned);
}

/* A budget of more whole fragments than the sample has left (its form got
 * shorter between calls: 4 fragments of 1000 instead of 10) sends what is
 * left, each fragment once, without asking for fragments past the last;
 * the job then ends. 3000 octets per refill. */
TEST_F(BeWriterAsyncTest, ABudgetBeyondTheLastFragmentSendsWhatIsLeft)
{
    makeFlow(3000, false);
    const REDAWeakReference wr = asyncWriter(kOid);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8676));
    TestSample s(1, 10000);
    listeners.history.push_back(s.base());
    REDASequenceNumber unsent = {0, 0};
    ASSERT_TRUE(writeAsync(wr, s, &unsent));
    LogCapture log;
    std::vector<uint32_t> fragments;
    for (int call = 0; call < 4; ++call) {
        refill();
        runManual();
        if (call == 0) s.data.length = 4000;
        for (const auto &run : fragmentRuns(takeCaptured())) {
            for (uint32_t f = run.first; f < run.first + run.second; ++f) fragments.push_back(f);
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), fragments);
    EXPECT_FALSE(log.contains("addDataFrag")) << log.text();
    std::lock_guard<std::mutex> lock(listeners.mutex);
    EXPECT_EQ(1u, listeners.completed.size());
    EXPECT_EQ(listeners.requests, listeners.loansReturned);
}

/* A sample of more fragments than 16 bits count goes out over the calls
 * whole: every fragment once and in order, the job then ends. Fragments
 * of 8 octets, 500 per call. */
TEST_F(BeWriterAsyncTest, FragmentNumbersGoOnPastSixteenBits)
{
    makeFlow(4000, false);
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    p.flowController = bucket;
    p.dispatcherThread = thread;
    p.fragmentationAllowed = 1;
    p.rtpsOverhead = 4000;
    p.maxFragmentSize = 8;
    p.maxOutstandingJobs = -1;
    writers.push_back(kOid);
    const REDAWeakReference wr = createWriter(kOid, &p);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8670));
    constexpr uint32_t kFragments = 40000;
    TestSample s(1, 8 * kFragments);
    listeners.history.push_back(s.base());
    REDASequenceNumber unsent = {0, 0};
    ASSERT_TRUE(writeAsync(wr, s, &unsent));
    uint32_t next = 1; /* the fragment the next DATA_FRAG must start at */
    bool inOrder = true;
    for (int call = 0; call < 200 && next <= kFragments; ++call) {
        LogCapture quiet;
        refill();
        runManual();
        for (const auto &run : fragmentRuns(takeCaptured())) {
            inOrder = inOrder && run.first == next;
            next += run.second;
        }
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(kFragments + 1, next);
    std::lock_guard<std::mutex> lock(listeners.mutex);
    EXPECT_EQ(1u, listeners.completed.size());
    EXPECT_EQ(listeners.requests, listeners.loansReturned);
}

/* Jobs for SN 10 and SN 12 of a group that last got SN 9: SN 10, then
 * the GAP [11, 12) in a message of its own, then SN 12. */
TEST_F(BeWriterAsyncTest, LazyGapRestartsTheMessage)
{
    makeFlow(1 << 20, false);
    const REDAWeakReference wr = asyncWriter(kOid);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8610));
    TestSample s9(9), s10(10), s12(12);
    listeners.history = {s9.base(), s10.base(), s12.base()};
    REDASequenceNumber unsent = {0, 0};
    ASSERT_TRUE(writeAsync(wr, s9, &unsent));
    refill();
    runManual();
    takeCaptured();
    ASSERT_TRUE(writeAsync(wr, s10, &unsent));
    ASSERT_TRUE(writeAsync(wr, s12, &unsent));
    refill();
    runManual();
    std::vector<std::string> shape;
    for (const Datagram &d : takeCaptured()) {
        std::string line;
        for (const Submessage &sm : submessagesOf(d.octets)) {
            if (sm.id == SM_DATA) line += "DATA " + std::to_string(le32(sm.body, 16)) + ";";
            if (sm.id == SM_GAP) {
                line += "GAP " + std::to_string(le32(sm.body, 12)) + "-" +
                        std::to_string(le32(sm.body, 20)) + ";";
            }
        }
        shape.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"DATA 10;", "GAP 11-12;", "DATA 12;"}), shape);
}

/* The completion arithmetic with jobs for SN 18 and SN 20 pending: a
 * completion reports only below the oldest pending job, never below the
 * newest, because the samples of the jobs between are not sent yet and
 * would leave the history unsent. So the job of SN 15 reports 17 with
 * flag 1 at once; the job of SN 20 is deferred; a pruned job's report
 * goes through the event. When the dispatcher ends both jobs, the oldest
 * reports itself and all before it, and the last one, the group's only
 * job, reports the deferred SN and all before it. */
TEST_F(BeWriterAsyncTest, CompletionReportsBelowTheOldestPendingJob)
{
    makeFlow(1 << 20, false);
    const REDAWeakReference wr = asyncWriter(kOid);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8620));
    TestSample s18(18);
    TestSample s20(20);
    listeners.history = {s18.base(), s20.base()};
    REDASequenceNumber unsent = {0, 0};
    ASSERT_TRUE(writeAsync(wr, s18, &unsent)); /* pending: no refill */
    ASSERT_TRUE(writeAsync(wr, s20, &unsent));
    const COMMENDBeWriterServiceWriterRW rw = writerArea(wr);
    unsigned char key[64] = {};
    std::memcpy(key, &wr, sizeof wr);
    std::memcpy(key + sizeof wr, &service, sizeof service);
    auto notify = [&](uint32_t sn, int32_t kind) {
        unsigned char storage[64] = {};
        const REDASequenceNumber n = {0, sn};
        std::memcpy(storage, &n, sizeof n);
        int reason = 0;
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, &reason, tableArea));
        COMMENDBeWriterService_asynchPubComplete(rw.jobGroup, key, storage, kind, worker);
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, &reason, tableArea));
    };
    notify(15, JIX_EVENT_JOB_NOTIFY_COMPLETED);
    {
        std::lock_guard<std::mutex> lock(listeners.mutex);
        ASSERT_EQ(1u, listeners.completed.size());
        EXPECT_EQ(17u, listeners.completed[0].first.low);
        EXPECT_EQ(1, listeners.completed[0].second);
    }
    notify(20, JIX_EVENT_JOB_NOTIFY_COMPLETED);
    EXPECT_EQ(1u, listeners.completed.size());
    EXPECT_EQ(20u, writerArea(wr).deferredCompletedSn.low);
    notify(12, JIX_EVENT_JOB_NOTIFY_PRUNED);
    EXPECT_EQ(1u, listeners.completed.size()); /* through the event */
    EXPECT_EQ(17u, writerArea(wr).completedSnToReport.low);
    ASSERT_TRUE(COMMENDPassiveFacade_fireEvent(facade, worker));
    {
        std::lock_guard<std::mutex> lock(listeners.mutex);
        ASSERT_EQ(2u, listeners.completed.size());
        EXPECT_EQ(17u, listeners.completed[1].first.low);
        EXPECT_EQ(1, listeners.completed[1].second);
    }
    refill();
    runManual();
    std::vector<std::pair<uint32_t, int32_t>> reports;
    {
        std::lock_guard<std::mutex> lock(listeners.mutex);
        for (const auto &c : listeners.completed) reports.push_back({c.first.low, c.second});
    }
    EXPECT_EQ((std::vector<std::pair<uint32_t, int32_t>>{{17, 1}, {17, 1}, {18, 1}, {20, 1}}),
              reports);
    EXPECT_TRUE(REDASequenceNumber_isZero(writerArea(wr).deferredCompletedSn));
}

/* Under an earliest-deadline-first bucket the writer whose sample's send
 * deadline comes first is served first, whatever the samples' numbers or
 * the order they were written in: each job is ordered by the deadline in
 * the scheduling record of the publication layer's sample. */
TEST_F(BeWriterAsyncTest, EarliestDeadlineFirstServesTheEarliestSendDeadline)
{
    makeFlow(1 << 20, false, true);
    uint32_t oid = kOid;
    uint32_t sn = 1;
    uint32_t firstPort = 8640;
    for (const DeadlineOrderRow &row : kDeadlineOrderRows) {
        SCOPED_TRACE(row.firstDeadline);
        const uint32_t secondPort = firstPort + 1;
        const REDAWeakReference first = asyncWriter(oid);
        const REDAWeakReference second = asyncWriter(oid + 0x100);
        oid += 0x1000;
        ASSERT_TRUE(addUnicastReader(first, 1, firstPort));
        ASSERT_TRUE(addUnicastReader(second, 2, secondPort));
        /* the first sample has the lower number, so an order taken from
         * the sample's descriptor instead of its record serves it first */
        TestSample a(sn);
        TestSample b(sn + 4);
        sn += 10;
        a.s.schedule.deadline = {row.firstDeadline, 0};
        b.s.schedule.deadline = {row.secondDeadline, 0};
        {
            std::lock_guard<std::mutex> lock(listeners.mutex);
            listeners.history = {a.base(), b.base()};
        }
        REDASequenceNumber unsent = {0, 0};
        ASSERT_TRUE(writeAsync(first, a, &unsent));
        ASSERT_TRUE(writeAsync(second, b, &unsent));
        EXPECT_TRUE(takeCaptured().empty()) << "nothing before the refill";
        std::vector<uint32_t> ports; /* one token: one agent per refill */
        for (int refills = 0; refills < 2; ++refills) {
            refill();
            runManual();
            for (const Datagram &d : takeCaptured()) {
                if (ports.empty() || ports.back() != d.port) ports.push_back(d.port);
            }
        }
        EXPECT_EQ(row.secondServedFirst ? (std::vector<uint32_t>{secondPort, firstPort})
                                        : (std::vector<uint32_t>{firstPort, secondPort}),
                  ports);
        firstPort += 10;
        std::lock_guard<std::mutex> lock(listeners.mutex);
        listeners.history.clear();
    }
}

/* The forms of samples got lazily (no buffer until asked): the stand-in
 * listener makes them from payloads it holds by sample. */
std::map<const MIGGeneratorSample *, std::string> g_lazyForms;

int makeLazyForm(const COMMENDWriterSampleListener *l, const COMMENDWriterHandle *,
                 MIGGeneratorSample *sample, uint16_t, REDAWorker *)
{
    std::lock_guard<std::mutex> g(Listeners::ofSample(l)->mutex);
    auto it = g_lazyForms.find(sample);
    if (it == g_lazyForms.end()) return 0;
    sample->serializedData[0].length = static_cast<int32_t>(it->second.size());
    sample->serializedData[0].pointer = &it->second[0];
    ++Listeners::ofSample(l)->serialized;
    return 1;
}

/* A writer serializing on demand: the agent makes each lazily got form
 * before it adds the sample (a fragmented one and a whole one), and gives
 * each form back with the loan; a form that cannot be made drops its
 * sample, the loan given back. */
TEST_F(BeWriterAsyncTest, LazyFormsAreMadeWhenSentAndGivenBack)
{
    makeFlow(1 << 20, false);
    encapsulation.serializeOnDemand = 1;
    listeners.sample.onSerializeSample = makeLazyForm;
    const REDAWeakReference wr = asyncWriter(kOid);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8660));
    TestSample fragmented(1, 3000);
    TestSample whole(2, 16);
    TestSample unmade(3, 16);
    g_lazyForms.clear();
    for (TestSample *s : {&fragmented, &whole}) {
        g_lazyForms[s->base()] = s->payload;
    }
    REDASequenceNumber unsent = {0, 0};
    for (TestSample *s : {&fragmented, &whole, &unmade}) {
        s->data.pointer = nullptr;
        listeners.history.push_back(s->base());
        if (s != &unmade) {
            ASSERT_TRUE(writeAsync(wr, *s, &unsent));
        }
    }
    /* The write sizes the unmade sample from a form it made then. */
    g_lazyForms[unmade.base()] = unmade.payload;
    ASSERT_TRUE(writeAsync(wr, unmade, &unsent));
    g_lazyForms.erase(unmade.base());
    const int atWrite = listeners.serialized;
    LogCapture log;
    refill();
    runManual();
    std::vector<std::string> shape;
    for (const Datagram &d : takeCaptured()) {
        for (const Submessage &sm : submessagesOf(d.octets)) {
            std::string one;
            if (sm.id == SM_DATA_FRAG) one = "FRAG " + std::to_string(le32(sm.body, 16));
            if (sm.id == SM_DATA) one = "DATA " + std::to_string(le32(sm.body, 16));
            if (!one.empty() && (shape.empty() || shape.back() != one)) shape.push_back(one);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"FRAG 1", "DATA 2"}), shape) << log.text();
    EXPECT_FALSE(log.contains("addDataFrag")) << log.text();
    std::lock_guard<std::mutex> lock(listeners.mutex);
    EXPECT_EQ(atWrite + 2, listeners.serialized);
    EXPECT_EQ(listeners.serialized, listeners.returnedBuffers) << "every form goes back";
    EXPECT_EQ(3, listeners.requests) << "the unmade sample is loaned, then dropped";
    EXPECT_EQ(listeners.requests, listeners.loansReturned);
    for (TestSample *s : {&fragmented, &whole, &unmade}) {
        EXPECT_EQ(nullptr, s->data.pointer);
    }
}

/* The notify that a write's own finalizeJob runs (no group took the job)
 * finds the writer's area held by its worker and reports nothing; write
 * reports the sample through unsentSnOut. */
TEST_F(BeWriterAsyncTest, NotifyInsideWriteReportsNothing)
{
    makeFlow(1 << 20, false);
    const REDAWeakReference wr = asyncWriter(kOid);
    JIXNetioLocator l = udp(127, 0, 0, 1, 8630);
    l.encapsulationCount = 1;
    l.encapsulations[0] = 9; /* not servable: the group is skipped */
    ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(&l, 1)));
    TestSample s(5);
    REDASequenceNumber unsent = {0, 0};
    ASSERT_TRUE(writeAsync(wr, s, &unsent));
    EXPECT_EQ(5u, unsent.low);
    EXPECT_TRUE(listeners.completed.empty());
    /* The writer's cursors still work afterwards. */
    TestSample again(6);
    ASSERT_TRUE(writeAsync(wr, again, &unsent));
    EXPECT_EQ(6u, unsent.low);
}

/* A reader whose leaving, or whose locator's change, takes the group of
 * queued samples along ends their jobs unsent: the writer still reports
 * them done, through the completion event, so the publication layer
 * waits for none of them. */
TEST_F(BeWriterAsyncTest, JobsEndedWithTheirGroupAreReported)
{
    struct Case {
        const char *name;
        bool removed; /* else asserted again at another locator */
    };
    const Case cases[] = {{"the reader is removed", true}, {"the reader moves", false}};
    makeFlow(1 << 20, false);
    uint32_t oid = kOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const REDAWeakReference wr = asyncWriter(++oid);
        ASSERT_TRUE(addUnicastReader(wr, 1, 8690));
        TestSample s3(3), s4(4);
        listeners.history = {s3.base(), s4.base()};
        REDASequenceNumber unsent = {0, 0};
        ASSERT_TRUE(writeAsync(wr, s3, &unsent)); /* pending: no refill */
        ASSERT_TRUE(writeAsync(wr, s4, &unsent));
        if (c.removed) {
            ASSERT_TRUE(
                service->table.removeRemoteReader(&service->table, oid, guidPtr(1), worker));
        } else {
            ASSERT_TRUE(addUnicastReader(wr, 1, 8691));
        }
        ASSERT_TRUE(COMMENDPassiveFacade_fireEvent(facade, worker));
        std::lock_guard<std::mutex> lock(listeners.mutex);
        ASSERT_FALSE(listeners.completed.empty());
        EXPECT_EQ(4u, listeners.completed.back().first.low);
        listeners.completed.clear();
    }
}

/* destroyWriter clears the listener before the job group goes: the
 * aborted jobs report nothing, now or through an event. */
TEST_F(BeWriterAsyncTest, DestroyedWriterReportsNothing)
{
    makeFlow(1 << 20, false);
    const REDAWeakReference wr = asyncWriter(kOid);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8640));
    TestSample s(3);
    REDASequenceNumber unsent = {0, 0};
    ASSERT_TRUE(writeAsync(wr, s, &unsent));
    ASSERT_TRUE(service->table.destroyWriter(&service->table, kOid, worker));
    writers.clear();
    COMMENDPassiveFacade_fireEvent(facade, worker);
    runManual();
    EXPECT_TRUE(listeners.completed.empty());
}

/* More than 63 loans in one call: the message goes and the loans are
 * returned, then a new message; a call that ends on a failure returns
 * what it holds too. */
TEST_F(BeWriterAsyncTest, LoansAreAlwaysReturned)
{
    makeFlow(1 << 20, false);
    const REDAWeakReference wr = asyncWriter(kOid);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8650));
    std::vector<std::unique_ptr<TestSample>> samples;
    ASSERT_NO_FATAL_FAILURE(writeRun(wr, 70, samples));
    refill();
    runManual();
    int data = 0;
    const std::vector<Datagram> sent = takeCaptured();
    for (const Datagram &d : sent) data += countOf(submessagesOf(d.octets), SM_DATA);
    EXPECT_EQ(70, data);
    EXPECT_GE(sent.size(), 2u);
    EXPECT_EQ(70, listeners.requests);
    EXPECT_EQ(70, listeners.loansReturned);

    /* A sample that fits no message: addData fails after the loan. */
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    p.flowController = bucket;
    p.dispatcherThread = thread;
    p.rtpsOverhead = 0;
    p.maxOutstandingJobs = -1;
    writers.push_back(kOid + 1);
    const REDAWeakReference big = createWriter(kOid + 1, &p);
    ASSERT_TRUE(addUnicastReader(big, 1, 8651));
    TestSample huge(1, 4990);
    listeners.history.push_back(huge.base());
    REDASequenceNumber unsent = {0, 0};
    ASSERT_TRUE(writeAsync(big, huge, &unsent));
    LogCapture log;
    refill();
    runManual();
    EXPECT_TRUE(log.contains("!add DATA to MIG")) << log.text();
    EXPECT_EQ(listeners.requests, listeners.loansReturned);
}

/* A history that cannot lend another sample beside the ones the call holds
 * refuses the request: the call sends what it has, gives its loans back and
 * asks once more, so the grant sends every job it covers and nothing is
 * logged as failed. A refusal with nothing held ends the call as any failed
 * request does, its jobs left for the next grant; when the history says it
 * keeps the sample and only cannot lend it now, that end logs no failure. */
TEST_F(BeWriterAsyncTest, ARequestRefusedWhileLoansAreHeldIsAskedAgainAfterSendingThem)
{
    struct Case {
        const char *name;
        int room;
        int32_t refusalFound;
        int sentInTheGrant;
        bool failureLogged;
    };
    const Case cases[] = {
        {"room for two loans", 2, 0, 5, false},
        {"room for one loan", 1, 0, 5, false},
        {"no room at all", 0, 0, 0, true},
        {"no room, the sample held", 0, COMMEND_WRITER_SAMPLE_HELD, 0, false},
    };
    makeFlow(1 << 20, false);
    uint32_t oid = kOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const REDAWeakReference wr = asyncWriter(oid++);
        ASSERT_TRUE(addUnicastReader(wr, 1, 8660 + static_cast<int>(oid - kOid)));
        listeners.history.clear();
        std::vector<std::unique_ptr<TestSample>> samples;
        ASSERT_NO_FATAL_FAILURE(writeRun(wr, 5, samples));
        takeCaptured();
        listeners.loanRoom = c.room;
        listeners.refusalFound = c.refusalFound;
        const int refusedBefore = listeners.refused;
        {
            LogCapture log;
            refill();
            runManual();
            EXPECT_EQ(c.failureLogged, log.contains("!request data")) << log.text();
        }
        int data = 0;
        for (const Datagram &d : takeCaptured()) data += countOf(submessagesOf(d.octets), SM_DATA);
        EXPECT_EQ(c.sentInTheGrant, data);
        EXPECT_GT(listeners.refused, refusedBefore);
        EXPECT_EQ(listeners.lent, listeners.loansReturned) << "every loan given back";
        /* what the grant left goes with the next, once the history has room */
        listeners.loanRoom = -1;
        listeners.refusalFound = 0;
        refill();
        runManual();
        data = 0;
        for (const Datagram &d : takeCaptured()) data += countOf(submessagesOf(d.octets), SM_DATA);
        EXPECT_EQ(5 - c.sentInTheGrant, data);
        ASSERT_TRUE(service->table.destroyWriter(&service->table, oid - 1, worker));
        writers.pop_back();
    }
}

/* A sample the history holds and cannot lend now ends the call with the
 * grant's budget given back; the dispatcher must not call the agent again
 * until the next grant, or it would ask for the same sample over and over
 * while the loans are out. Each grant asks once; once there is room the
 * next grant sends the whole run. */
TEST_F(BeWriterAsyncTest, AHeldSampleWaitsForTheNextGrantInsteadOfBeingAskedAgainAtOnce)
{
    makeFlow(1 << 20, false);
    const REDAWeakReference wr = asyncWriter(kOid);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8670));
    std::vector<std::unique_ptr<TestSample>> samples;
    ASSERT_NO_FATAL_FAILURE(writeRun(wr, 3, samples));
    takeCaptured();
    listeners.loanRoom = 0;
    listeners.refusalFound = COMMEND_WRITER_SAMPLE_HELD;
    for (int grant = 1; grant <= 3; ++grant) {
        SCOPED_TRACE(grant);
        const int before = listeners.refused;
        refill();
        for (int run = 0; run < 4; ++run) runManual();
        EXPECT_EQ(before + 1, listeners.refused) << "one request per grant";
        EXPECT_TRUE(takeCaptured().empty());
    }
    listeners.loanRoom = -1;
    listeners.refusalFound = 0;
    runManual();
    EXPECT_TRUE(takeCaptured().empty()) << "nothing goes before a grant";
    refill();
    runManual();
    int data = 0;
    for (const Datagram &d : takeCaptured()) data += countOf(submessagesOf(d.octets), SM_DATA);
    EXPECT_EQ(3, data);
    EXPECT_EQ(listeners.lent, listeners.loansReturned);
}

/* A whole sample that fits no message (the write did not fragment it: no
 * RTPS overhead reckoned) is dropped by the generator: its job ends with
 * the call that failed on it, so the writer's later samples still go and
 * both jobs are reported. */
TEST_F(BeWriterAsyncTest, ASampleThatFitsNoMessageEndsItsJob)
{
    makeFlow(1 << 20, false);
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    p.flowController = bucket;
    p.dispatcherThread = thread;
    p.rtpsOverhead = 0;
    p.maxOutstandingJobs = -1;
    writers.push_back(kOid);
    const REDAWeakReference wr = createWriter(kOid, &p);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8652));
    TestSample huge(1, 4990);
    TestSample small(2, 8);
    listeners.history = {huge.base(), small.base()};
    REDASequenceNumber unsent = {0, 0};
    ASSERT_TRUE(writeAsync(wr, huge, &unsent));
    ASSERT_TRUE(writeAsync(wr, small, &unsent));
    LogCapture log;
    std::vector<uint32_t> sent;
    for (int call = 0; call < 3; ++call) {
        refill();
        runManual();
        for (const Datagram &d : takeCaptured()) {
            for (const Submessage &sm : submessagesOf(d.octets)) {
                if (sm.id == SM_DATA) sent.push_back(le32(sm.body, 16));
            }
        }
    }
    EXPECT_TRUE(log.contains("!add DATA to MIG")) << log.text();
    EXPECT_EQ(std::vector<uint32_t>{2}, sent);
    std::lock_guard<std::mutex> lock(listeners.mutex);
    ASSERT_FALSE(listeners.completed.empty());
    EXPECT_EQ(2u, listeners.completed.back().first.low);
    EXPECT_EQ(1, listeners.completed.back().second);
    EXPECT_EQ(listeners.requests, listeners.loansReturned);
}

/* Jobs queued for a group that has lost its designated encapsulation
 * (its only reader the writer can serve went; the one left lists an
 * encapsulation the writer lacks) are dropped when the agent runs them,
 * each sample given back at once, however many there are. */
TEST_F(BeWriterAsyncTest, JobsOfAGroupWithoutEncapsulationGiveTheirLoansBack)
{
    makeFlow(1 << 20, false);
    const REDAWeakReference wr = asyncWriter(kOid);
    const JIXNetioLocator at = udp(127, 0, 0, 1, 8660);
    ASSERT_NO_FATAL_FAILURE(matchServableAndUnservable(wr, at));
    std::vector<std::unique_ptr<TestSample>> samples;
    ASSERT_NO_FATAL_FAILURE(writeRun(wr, 70, samples));
    ASSERT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(1), worker));
    COMMENDBeWriterServiceGroupRW group;
    ASSERT_TRUE(groupAt(kOid, at, &group));
    ASSERT_EQ(COMMEND_BEW_ENCAPSULATION_NONE, group.designatedEncapsulation);
    LogCapture log;
    refill();
    runManual();
    EXPECT_TRUE(log.contains("valid designated encapsulation not found")) << log.text();
    int data = 0;
    for (const Datagram &d : takeCaptured()) data += countOf(submessagesOf(d.octets), SM_DATA);
    EXPECT_EQ(0, data);
    EXPECT_EQ(70, listeners.requests);
    EXPECT_EQ(70, listeners.loansReturned);
}

/* The same for a sample the agent sends in fragments over several calls:
 * the job goes at its first call instead of failing every call, so it
 * ends and its completion is reported. */
TEST_F(BeWriterAsyncTest, FragmentedJobOfAGroupWithoutEncapsulationEnds)
{
    makeFlow(2500, false);
    const REDAWeakReference wr = asyncWriter(kOid);
    ASSERT_NO_FATAL_FAILURE(matchServableAndUnservable(wr, udp(127, 0, 0, 1, 8680)));
    TestSample s(1, 10000);
    listeners.history.push_back(s.base());
    REDASequenceNumber unsent = {0, 0};
    ASSERT_TRUE(writeAsync(wr, s, &unsent));
    ASSERT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(1), worker));
    LogCapture log;
    for (int call = 0; call < 6; ++call) {
        refill();
        runManual();
    }
    EXPECT_TRUE(log.contains("valid designated encapsulation not found")) << log.text();
    EXPECT_FALSE(log.contains("!addDataFrag")) << log.text();
    int fragments = 0;
    for (const Datagram &d : takeCaptured()) {
        fragments += countOf(submessagesOf(d.octets), SM_DATA_FRAG);
    }
    EXPECT_EQ(0, fragments);
    std::lock_guard<std::mutex> lock(listeners.mutex);
    EXPECT_EQ(1u, listeners.completed.size());
    EXPECT_EQ(listeners.requests, listeners.loansReturned);
}

}  // namespace

/* Every allocation of an asynchronous writer's creation can fail, its job
 * group's included: the creation fails, the copies of the property are
 * freed once (the record a failed job group leaves behind is finalized
 * later, AddressSanitizer) and the object id can be created again. */
TEST_F(BeWriterAsyncTest, FailedAsynchronousCreationFreesItsCopiesOnce)
{
    makeFlow(1 << 20, false);
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    p.flowController = bucket;
    p.dispatcherThread = thread;
    p.maxOutstandingJobs = 4; /* the group's job semaphore is allocated too */
    LogCapture quiet;
    sweepWriterCreation("asynchronous writer creation", kOid, p);
}
