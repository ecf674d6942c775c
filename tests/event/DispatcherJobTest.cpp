/*
 * Checks how a job dispatcher admits, schedules, orders and ends jobs. A job is defined in a
 * group, scheduled on agents and finalized; once finalized it ends with its last scheduling, and
 * the group's notify function is told how: 0x1 for completed, 0x2 for aborted, 0x4 for pruned. An
 * agent draws its budget of octets from a token bucket and belongs to a thread that the tests
 * drive with run(). Because tokens are added and threads are run by hand, the state between two
 * steps can be checked without waiting.
 */
#include "event/JobDispatcher.h"

#include "JobDispatcherTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

// Zero means the same job. Only the first 4 bytes are compared, where the test jobs keep their id,
// and they are compared as bytes, so the sign of the result is no numeric order.
int32_t compareIds(const void *existing, const void *fresh)
{
    return std::memcmp(existing, fresh, 4);
}

class DispatcherJobTest : public JobDispatcherFixture {
protected:
    void SetUp() override
    {
        JobDispatcherFixture::SetUp();
        create();
        thread = manualThread(1);
        ASSERT_NE(thread, nullptr);
        unlimited = bucket(passiveBucket(-1, -1, -1, 0));
        // Agents are granted nothing until tokens are added to their bucket. After this one call
        // the unlimited bucket goes on granting, so tests that use it need no refill of their own.
        ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, unlimited, worker), 1);
    }
    double since(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    }

    JIXEventJobDispatcherThread *thread = nullptr;
    JIXEventJobDispatcherTokenBucket *unlimited = nullptr;
};

TEST_F(DispatcherJobTest, AdmissionWithTimeout)
{
    NotifyLog &notes = notifyLog();
    // The three numbers are the bound on live jobs (-1 for none), whether a full group may prune
    // an unstarted job to make room (0) or not (1), and the mask of the notification kinds wanted.
    JIXEventJobDispatcherGroup *g = group(notes, {2, 1, 0});
    JIXEventJobDispatcherAgent *a = agent(unlimited, thread, testAgent(AgentMode::FinishAll));
    int32_t result = -1;
    JIXEventJobDispatcherDefinedJob *j1 = define(g, 1, 10, &result);
    EXPECT_EQ(result, 0);
    ASSERT_NE(define(g, 2, 10, &result), nullptr);
    // 0x1999999A / 2^32 is 0.1 s. The check below asks for 0.09 s only, which leaves a margin for
    // clock differences.
    const JIXNtpTime hundredMs = {0, 0x1999999A};
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(define(g, 3, 10, &result, &hundredMs), nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_GE(since(start), 0.09);
    EXPECT_TRUE(log.contains("!create defined job pruning")) << log.text();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(define(g, 3, 10, &result, nullptr), nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_LT(since(start), 1.0) << "no time-out: only tried";
    /* A job that finishes gives its count back. */
    ASSERT_EQ(schedule(a, j1), 0);
    // j1 needs both steps to end: while its scheduling is pending, finalizing does not end it, and
    // without finalizing, it stays open for more schedulings. Job 2 stays live, so just one of the
    // two counts comes back.
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, j1, worker), 1);
    ASSERT_EQ(run(thread), 1);
    EXPECT_NE(define(g, 3, 10, &result, nullptr), nullptr);
    EXPECT_EQ(result, 0);
}

TEST_F(DispatcherJobTest, AdmissionByPruningTheOldestUnstarted)
{
    NotifyLog &notes = notifyLog();
    JIXEventJobDispatcherGroup *g = group(notes, {2, 0, 0x4});
    // 100 octets per token and 2 tokens per refill. No refill comes before jC is defined, so jA
    // and jB stay unstarted until then and can be pruned.
    JIXEventJobDispatcherTokenBucket *slow = bucket(passiveBucket(100, -1, 2, 0));
    JIXEventJobDispatcherAgent *a1 = agent(slow, thread, testAgent(AgentMode::Drain));
    // One agent for each job, so that neither job has to wait behind the other when the tokens
    // arrive.
    JIXEventJobDispatcherAgent *a2 = agent(slow, thread, testAgent(AgentMode::Drain));
    JIXEventJobDispatcherDefinedJob *jA = define(g, 1, 1000);
    JIXEventJobDispatcherDefinedJob *jB = define(g, 2, 1000);
    ASSERT_EQ(schedule(a1, jA), 0);
    ASSERT_EQ(schedule(a2, jB), 0);
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, jA, worker), 1);
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, jB, worker), 1);
    int32_t result = -1;
    // The group is full and may prune, so this call ends jA, the older of the two unstarted jobs,
    // and takes over its count.
    JIXEventJobDispatcherDefinedJob *jC = define(g, 3, 1000, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(jC, jA) << "the pruned job's record is reused";
    // From here on jA points to the record of job 3, so the pruned job can only be looked up by
    // its id, 1.
    EXPECT_EQ(notes.count(0x4, 1), 1);
    EXPECT_EQ(a1->scheduledJobs->nodeCount, 0) << "the pruned job's scheduling went";
    EXPECT_EQ(a1->bytesNeeded, 0);
    ASSERT_EQ(schedule(a1, jC), 0);
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, jC, worker), 1);
    /* Both live jobs start: nothing may be pruned any more. */
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, slow, worker), 1);
    // The refill is worth 2 x 100 = 200 octets, while the two jobs want 2000. Both start but
    // neither can finish, so both still hold their counts when job 4 asks for room.
    ASSERT_EQ(run(thread), 1);
    EXPECT_EQ(jB->started, 1);
    EXPECT_EQ(jC->started, 1);
    LogCapture log;
    EXPECT_EQ(define(g, 4, 1000, &result), nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(log.contains("!create defined job pruning")) << log.text();
}

TEST_F(DispatcherJobTest, JobCompareHitReopensAndKeepsOneCount)
{
    NotifyLog &notes = notifyLog();
    JIXEventJobDispatcherGroup *g = group(notes, {2, 1, 0}, compareIds);
    JIXEventJobDispatcherAgent *a = agent(unlimited, thread, testAgent(AgentMode::Leftover));
    int32_t result = -1;
    JIXEventJobDispatcherDefinedJob *j = define(g, 1, 10, &result);
    ASSERT_EQ(schedule(a, j), 0);
    // The thread is never run in this test, so the pending scheduling keeps the finalized job
    // alive for the compare below to find.
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, j, worker), 1);
    // compareIds matches the live job 1, so its own record comes back with result 2 and no second
    // job is made. As finalized is cleared, the job needs another finalizeJob before it can end.
    EXPECT_EQ(define(g, 1, 10, &result), j);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(j->finalized, 0) << "reopened";
    // The bound is 2: had the hit kept a count besides the one of job 1, this definition would
    // already be refused.
    EXPECT_NE(define(g, 2, 10, &result), nullptr);
    EXPECT_EQ(result, 0) << "the hit gave its count back";
    LogCapture log;
    EXPECT_EQ(define(g, 3, 10, &result), nullptr);
    EXPECT_EQ(result, 1) << "two live jobs hold both counts";
}

TEST_F(DispatcherJobTest, DuplicateSchedulings)
{
    NotifyLog &notes = notifyLog();
    JIXEventJobDispatcherGroup *g = group(notes, {-1, 1, 0});
    JIXEventJobDispatcherAgent *a = agent(unlimited, thread, testAgent(AgentMode::Leftover));
    JIXEventJobDispatcherDefinedJob *j = define(g, 1, 10);
    EXPECT_EQ(schedule(a, j), 0);
    // Scheduling a job again on the same agent is refused with 2 and adds nothing. The last
    // argument of the next call, 1, permits the duplicate, which counts in full: 2 nodes and 2 x
    // 10 = 20 octets.
    EXPECT_EQ(schedule(a, j), 2);
    EXPECT_EQ(schedule(a, j, nullptr, 1), 0);
    EXPECT_EQ(a->scheduledJobs->nodeCount, 2);
    EXPECT_EQ(j->scheduledCount, 2);
    EXPECT_EQ(a->bytesNeeded, 20);
}

/* The order an agent function walks its jobs in. */
TEST_F(DispatcherJobTest, JobOrder)
{
    NotifyLog &n1 = notifyLog();
    NotifyLog &n2 = notifyLog();
    JIXEventJobDispatcherGroup *g = group(n1, {-1, 1, 0});
    JIXEventJobDispatcherGroup *other = group(n2, {-1, 1, 0});
    /* Without priorities: scheduling order. */
    TestAgent &plain = testAgent(AgentMode::FinishAll);
    JIXEventJobDispatcherAgent *a = agent(unlimited, thread, plain);
    // The ids are deliberately out of order, so an agent that sorted by id would fail the check
    // below.
    for (int id : {3, 1, 2}) ASSERT_EQ(schedule(a, define(g, id, 10)), 0);
    ASSERT_EQ(run(thread), 1);
    EXPECT_EQ(plain.jobOrder, (std::vector<int32_t>{3, 1, 2}));

    /* With a job priority compare: most urgent first, equal priorities in
     * scheduling order; an urgent job of g lifts the earlier jobs of g. */
    JIXEventJobDispatcherTokenBucket *ranked =
        bucket(passiveBucket(-1, -1, -1, 0), nullptr, higherFirst);
    // SetUp filled only the unlimited bucket; this one needs tokens of its own before agent b can
    // run.
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, ranked, worker), 1);
    TestAgent &sorted = testAgent(AgentMode::FinishAll);
    JIXEventJobDispatcherAgent *b = agent(ranked, thread, sorted);
    const int32_t low = 1, mid = 5, high = 9;
    ASSERT_EQ(schedule(b, define(g, 10, 10), &low), 0);
    ASSERT_EQ(schedule(b, define(g, 11, 10), &low), 0);
    ASSERT_EQ(schedule(b, define(other, 20, 10), &mid), 0);
    ASSERT_EQ(schedule(b, define(other, 21, 10), &mid), 0);
    // By priority alone the order would be 12, 20, 21, 10, 11, with job 12 overtaking earlier jobs
    // of its own group. Instead 10 and 11 move up with it, ahead of the jobs of other, which gives
    // 10, 11, 12, 20, 21.
    ASSERT_EQ(schedule(b, define(g, 12, 10), &high), 0);
    ASSERT_EQ(run(thread), 1);
    EXPECT_EQ(sorted.jobOrder, (std::vector<int32_t>{10, 11, 12, 20, 21}));
}

/* An urgent scheduling re-sorts an earlier job of its group behind it; when
 * the earlier job cannot be put back (no memory for its node) it ends as if
 * its agent had dropped it: its finalized defined job, left without
 * schedulings, is destroyed (told aborted) and gives its admission counts
 * back, rather than staying in the group for good, where nothing ever ends
 * it. The skip list's levels are the test's: each step puts the urgent
 * call's nodes on a level no node used before, so the re-insertion must
 * grow that level's pool. */
TEST_F(DispatcherJobTest, ReSortedJobThatCannotBePutBackEnds)
{
    static int8_t level = 0; /* outlives a failed assertion: teardown keeps the hook */
    REDASkiplistDescription &nodes = dispatcher->scheduledJobListDescription;
    nodes.levelParam = &level;
    nodes.chooseLevel = [](void *param, int8_t, int) { return *static_cast<int8_t *>(param); };
    JIXEventJobDispatcherTokenBucket *ranked =
        bucket(passiveBucket(-1, -1, -1, 0), nullptr, higherFirst);
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, ranked, worker), 1);
    const int32_t low = 1, high = 9;
    int lost = 0;
    for (jixtest::AllocationFailureSweep sweep("re-sorting schedule"); sweep.next();) {
        NotifyLog &notes = notifyLog();
        JIXEventJobDispatcherGroup *g = group(notes, {2, 1, 0x1 | 0x2});
        JIXEventJobDispatcherAgent *a = agent(ranked, thread, testAgent(AgentMode::FinishAll));
        level = 0;
        JIXEventJobDispatcherDefinedJob *earlier = define(g, 1, 10);
        // Scheduled while the level is 0 and no failure is armed, so job 1 is in the list before
        // the urgent call has to move it.
        ASSERT_EQ(schedule(a, earlier, &low), 0);
        ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, earlier, worker), 1);
        JIXEventJobDispatcherDefinedJob *urgent = define(g, 2, 10);
        ASSERT_NE(urgent, nullptr);
        level = static_cast<int8_t>(1 + sweep.step());
        LogCapture log;
        // Failures are armed around the urgent scheduling alone, because the calls before and
        // after it must get their memory.
        sweep.arm();
        // The result is left unchecked, since this call may itself run out of memory. The
        // expectations below hold in either case.
        schedule(a, urgent, &high);
        sweep.disarm();
        // The log shows which outcome this step had. If the re-insertion failed, job 1 must be
        // told aborted (0x2), otherwise completed (0x1).
        const bool putBackFailed = log.contains("re-sorted scheduled job failed assertion");
        lost += putBackFailed;
        ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, urgent, worker), 1);
        ASSERT_EQ(run(thread), 1);
        SCOPED_TRACE(sweep.step());
        EXPECT_EQ(REDAInlineList_getSize(&g->definedJobs), 0) << "every job ended";
        EXPECT_EQ(notes.count(putBackFailed ? 0x2 : 0x1, 1), 1) << "the earlier job";
        EXPECT_EQ(notes.count(0x1, 2), 1) << "the urgent job";
        EXPECT_EQ(notes.events.size(), 2u) << "each job told once";
        // The bound is 2, so both definitions can succeed only if neither earlier job kept its
        // count. They are finalized without any scheduling, which leaves nothing to hold them when
        // the group is removed.
        JIXEventJobDispatcherDefinedJob *again[2] = {define(g, 3, 10), define(g, 4, 10)};
        EXPECT_NE(again[1], nullptr) << "both admission counts came back";
        for (JIXEventJobDispatcherDefinedJob *j : again) {
            if (j != nullptr) JIXEventJobDispatcher_finalizeJob(dispatcher, j, worker);
        }
        dropAgent(a);
        ASSERT_EQ(JIXEventJobDispatcher_removeGroup(dispatcher, g, worker), 1);
    }
    // Without this check the loop could pass even if no step ever reached the failure that the
    // test is about.
    EXPECT_GT(lost, 0) << "some step failed the re-insertion";
    nodes.chooseLevel = nullptr;
    nodes.levelParam = nullptr;
}

TEST_F(DispatcherJobTest, FinalizedJobEndsWithItsLastScheduling)
{
    NotifyLog &notes = notifyLog();
    JIXEventJobDispatcherGroup *g = group(notes, {-1, 1, 0x1 | 0x2});
    JIXEventJobDispatcherThread *second = manualThread(2);
    JIXEventJobDispatcherAgent *a1 = agent(unlimited, thread, testAgent(AgentMode::FinishAll));
    // On a thread of its own, so the test can end the two schedulings one at a time: run() serves
    // the agents of the thread it is given.
    JIXEventJobDispatcherAgent *a2 = agent(unlimited, second, testAgent(AgentMode::FinishAll));
    JIXEventJobDispatcherDefinedJob *j = define(g, 5, 10);
    ASSERT_EQ(schedule(a1, j), 0);
    ASSERT_EQ(schedule(a2, j), 0);
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, j, worker), 1);
    ASSERT_EQ(run(thread), 1);
    EXPECT_EQ(notes.count(0x1, 5), 0) << "one scheduling left";
    ASSERT_EQ(run(second), 1);
    EXPECT_EQ(notes.count(0x1, 5), 1);
    EXPECT_EQ(notes.count(0x2, 5), 0);
    (void)a2;
}

TEST_F(DispatcherJobTest, DestroyedAgentOrGroupAbortsItsJobs)
{
    NotifyLog &notes = notifyLog();
    JIXEventJobDispatcherGroup *g = group(notes, {-1, 1, 0x1 | 0x2});
    JIXEventJobDispatcherAgent *a = agent(unlimited, thread, testAgent(AgentMode::Leftover));
    JIXEventJobDispatcherDefinedJob *j = define(g, 8, 10);
    ASSERT_EQ(schedule(a, j), 0);
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, j, worker), 1);
    // Takes away the last scheduling of a finalized job that never ran, so the job ends here, as
    // aborted and not as completed.
    dropAgent(a);
    EXPECT_EQ(notes.count(0x2, 8), 1);
    EXPECT_EQ(notes.count(0x1, 8), 0);

    NotifyLog &other = notifyLog();
    JIXEventJobDispatcherGroup *h = group(other, {-1, 1, 0x2});
    JIXEventJobDispatcherAgent *b = agent(unlimited, thread, testAgent(AgentMode::Leftover));
    // Not finalized, so it would wait for more schedulings if its group were not removed.
    ASSERT_EQ(schedule(b, define(h, 9, 10)), 0);
    ASSERT_EQ(JIXEventJobDispatcher_removeGroup(dispatcher, h, worker), 1);
    EXPECT_EQ(other.count(0x2, 9), 1) << "unfinalized jobs of a removed group abort";
    EXPECT_EQ(b->scheduledJobs->nodeCount, 0);
    EXPECT_EQ(b->bytesNeeded, 0);
    // A null inlineList means that the agent is in no list. It was queued because the unlimited
    // bucket had granted it a budget; it stays usable after the group has gone.
    EXPECT_EQ(b->node.inlineList, nullptr) << "left the ready list";
}

/* An agent queued with a budget whose every job goes before it runs (its
 * job pruned, or its group removed) is granted and run again for its next
 * job, rather than waiting forever on the budget of the jobs that went; the
 * whole tokens of that budget go back to the bucket. */
TEST_F(DispatcherJobTest, AgentLeftWithoutJobsIsGrantedItsNextJob)
{
    struct Case {
        const char *name;
        bool pruned;
        bool finite; /* 10 octets per token, 1 added per refill */
        int32_t tokensAfterRefill;
    } cases[] = {
        {"pruned, unlimited tokens", true, false, -1},
        {"group removed, unlimited tokens", false, false, -1},
        {"pruned, the returned token joins the refill", true, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JIXEventJobDispatcherTokenBucket *b =
            c.finite ? bucket(passiveBucket(10, -1, 1, 0)) : unlimited;
        ASSERT_NE(b, nullptr);
        // A pointer, because the case that removes the group goes on with a new log for the new
        // group.
        NotifyLog *notes = &notifyLog();
        JIXEventJobDispatcherGroup *g = group(*notes, {1, 0, 0x1 | 0x4});
        TestAgent &ta = testAgent(AgentMode::Drain);
        JIXEventJobDispatcherAgent *a = agent(b, thread, ta);
        JIXEventJobDispatcherDefinedJob *gone = define(g, 1, 10);
        ASSERT_EQ(schedule(a, gone), 0);
        ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, gone, worker), 1);
        if (c.finite) {
            ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
        }
        // The job needs 10 octets. In the finite case one token covers them exactly, so the whole
        // budget is granted before the thread has run.
        ASSERT_EQ(a->bytesGranted, 10);
        ASSERT_NE(a->node.inlineList, nullptr) << "queued with its budget";
        if (!c.pruned) {
            ASSERT_EQ(JIXEventJobDispatcher_removeGroup(dispatcher, g, worker), 1);
            notes = &notifyLog();
            g = group(*notes, {1, 0, 0x1 | 0x4});
        }
        int32_t result = -1;
        // The bound is 1, so in the pruned cases this call itself pushes job 1 out. In the other
        // case the group is new and has room.
        JIXEventJobDispatcherDefinedJob *next = define(g, 2, 10, &result);
        ASSERT_EQ(result, 0);
        if (c.pruned) {
            EXPECT_EQ(notes->count(0x4, 1), 1);
        }
        EXPECT_EQ(a->scheduledJobs->nodeCount, 0);
        // Both ways of losing the job must take the agent off the ready list, so that the check
        // after the next scheduling shows a fresh queueing and not the old one.
        EXPECT_EQ(a->node.inlineList, nullptr) << "left the ready list";
        ASSERT_EQ(schedule(a, next), 0);
        ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, next, worker), 1);
        if (c.finite) {
            ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
        }
        // In the finite case the first refill's token went to job 1 and came back when that job
        // was pruned. With the second refill that makes 2; job 2 takes 1 and 1 is left. A lost
        // token would leave 0. An unlimited bucket stays at -1.
        EXPECT_EQ(b->tokens, c.tokensAfterRefill);
        EXPECT_NE(a->node.inlineList, nullptr) << "queued for the new job";
        ASSERT_EQ(run(thread), 1);
        // One call in all: the agent function was never called for the job that went.
        EXPECT_EQ(ta.calls, 1);
        EXPECT_EQ(notes->count(0x1, 2), 1) << "the new job completed";
        EXPECT_EQ(a->scheduledJobs->nodeCount, 0);
        dropAgent(a);
        // The agent goes before the bucket it draws from. The unlimited bucket belongs to the
        // fixture and serves the other cases as well, so it is not removed here.
        if (b != unlimited) {
            ASSERT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, b, worker), 1);
        }
    }
}

/* The job information, also asked from inside the notify function (group
 * mutex held), as the best-effort writer does. */
JIXEventJobDispatcher *g_dispatcher = nullptr;
// notifyAsking leaves its results here and reaches the dispatcher through g_dispatcher; the test
// sets both before it makes the group.
std::vector<int32_t> g_lastSeenInNotify;

// The last 1 before the worker says that the group mutex is already held, which is so inside a
// notify function; calls made from outside pass 0. The function returns void, as ASSERT_EQ
// requires.
void notifyAsking(JIXEventJobDispatcherGroup *group, const void *, const void *,
                  int32_t kind, REDAWorker *worker)
{
    if (kind != 0x1) return;
    int32_t found = -1, size = -1;
    unsigned char storage[64];
    ASSERT_EQ(JIXEventJobDispatcher_retrieveJobInfo(g_dispatcher, &found, &size, storage,
                                                    group, 1, 1, worker),
              1);
    // Stays -1 if no job is found, so the expected list {2} also shows that one was.
    int32_t id = -1;
    if (found) std::memcpy(&id, storage, 4);
    g_lastSeenInNotify.push_back(id);
}

TEST_F(DispatcherJobTest, RetrieveJobInfo)
{
    g_dispatcher = dispatcher;
    g_lastSeenInNotify.clear();
    JIXEventJobDispatcherGroupProperty p = {-1, 1, 0x1};
    JIXEventJobDispatcherGroup *g = JIXEventJobDispatcher_assertGroup(
        dispatcher, nullptr, notifyAsking, nullptr, &p, worker);
    ASSERT_NE(g, nullptr);
    int32_t found = -1, size = -1;
    // An empty group is not an error: the call returns 1 and reports found as 0. There is nothing
    // to copy, and the storage is null here.
    ASSERT_EQ(JIXEventJobDispatcher_retrieveJobInfo(dispatcher, &found, &size, nullptr, g,
                                                    1, 0, worker),
              1);
    EXPECT_EQ(found, 0);
    JIXEventJobDispatcherAgent *a = agent(unlimited, thread, testAgent(AgentMode::FinishAll));
    JIXEventJobDispatcherDefinedJob *j1 = define(g, 1, 11);
    // Never finalized, so job 2 is still in the group when job 1 completes and the notify function
    // asks.
    define(g, 2, 22);
    unsigned char storage[64];
    // The 1 after the group asks for the newest job, which is id 2 with 22 octets. The next call
    // passes 0 and gets the oldest, with 11 octets.
    ASSERT_EQ(JIXEventJobDispatcher_retrieveJobInfo(dispatcher, &found, &size, storage, g,
                                                    1, 0, worker),
              1);
    int32_t id;
    std::memcpy(&id, storage, 4);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(size, 22);
    EXPECT_EQ(id, 2);
    ASSERT_EQ(JIXEventJobDispatcher_retrieveJobInfo(dispatcher, &found, &size, storage, g,
                                                    0, 0, worker),
              1);
    EXPECT_EQ(size, 11);
    ASSERT_EQ(schedule(a, j1), 0);
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, j1, worker), 1);
    ASSERT_EQ(run(thread), 1);
    // Job 1 is the only one to complete, so there is one entry, and the newest job at that moment
    // is job 2.
    EXPECT_EQ(g_lastSeenInNotify, (std::vector<int32_t>{2}));
}

}  // namespace

/* The room a group has is reported without being kept: two looks at the
 * last free count leave it to the job defined next; a full group has none
 * until a job ends, and a group without a bound always has room. */
TEST_F(DispatcherJobTest, JobRoomIsReportedWithoutBeingTaken)
{
    NotifyLog &notes = notifyLog();
    JIXEventJobDispatcherGroup *g = group(notes, {2, 1, 0});
    JIXEventJobDispatcherGroup *unbounded = group(notes, {-1, 1, 0});
    JIXEventJobDispatcherAgent *a = agent(unlimited, thread, testAgent(AgentMode::FinishAll));
    EXPECT_EQ(JIXEventJobDispatcher_hasJobRoom(dispatcher, unbounded), 1);
    int32_t result = -1;
    JIXEventJobDispatcherDefinedJob *j1 = define(g, 1, 10, &result);
    ASSERT_NE(j1, nullptr);
    // Job 1 holds one of the two counts. If a look took the free one, the second look would give 0
    // and job 2 would be refused.
    EXPECT_EQ(JIXEventJobDispatcher_hasJobRoom(dispatcher, g), 1);
    EXPECT_EQ(JIXEventJobDispatcher_hasJobRoom(dispatcher, g), 1);
    ASSERT_NE(define(g, 2, 10, &result), nullptr) << "the looks kept nothing";
    EXPECT_EQ(JIXEventJobDispatcher_hasJobRoom(dispatcher, g), 0);
    ASSERT_EQ(schedule(a, j1), 0);
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, j1, worker), 1);
    // Running the finalized job ends it and frees its count, while job 2 keeps the other, so the
    // group has room for one more job.
    ASSERT_EQ(run(thread), 1);
    EXPECT_EQ(JIXEventJobDispatcher_hasJobRoom(dispatcher, g), 1) << "the ended job's room";
}
