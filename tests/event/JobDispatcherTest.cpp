/*
 * Checks the dispatcher's contracts one at a time: sharing and naming of threads, the order of
 * shutdown steps, token return, job completion and the removal of threads. Tests that need exact
 * counts use a manual thread and step it with run(), so the state can be read between steps. Tests
 * about real threads wait for a notification or a flag, or use short sleeps to bring about a
 * certain overlap. Jobs follow one path: defined in a group, scheduled on an agent, finalized,
 * then notified.
 */
#include "event/JobDispatcher.h"

#include "JobDispatcherTestSupport.h"
#include "support/LogCapture.h"

#include "platform/ThreadFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace {

/* A default thread factory that also records the names it is given. */
struct NamingFactory {
    // The callbacks are static functions and get no state of the test's own, so the record is
    // static too. It outlives a test, which is why the user clears it before creating a
    // dispatcher.
    static std::mutex mutex;
    static std::vector<std::string> names;
    static JIXOsapiThread *create(JIXOsapiThreadFactory *, const char *name, int priority,
                                  int options, int stackSize, const JIXOsapiCpuBitmap *cpus,
                                  JIXOsapiThreadOnSpawnedFunction fn, void *param)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            names.push_back(name);
        }
        return JIXOsapiThread_new(name, priority, options, static_cast<size_t>(stackSize),
                                  cpus, fn, param);
    }
    static void destroy(JIXOsapiThreadFactory *, JIXOsapiThread *t)
    {
        JIXOsapiThread_delete(t);
    }
};
std::mutex NamingFactory::mutex;
std::vector<std::string> NamingFactory::names;

class JobDispatcherTest : public JobDispatcherFixture {};

TEST_F(JobDispatcherTest, ThreadsSharedByKeyAndNamed)
{
    JIXOsapiThreadFactory *naming = JIXOsapiThreadFactory_new(
        NamingFactory::create, NamingFactory::destroy, nullptr);
    NamingFactory::names.clear();
    create(naming);
    JIXEventJobDispatcherThreadProperty p = {0, JIXEventThreadSettings_default()};
    unsigned char keyA[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    unsigned char keyA2[64] = {1, 2, 3, 4, 5, 6, 7, 8, 42}; /* same first 8 */
    // The remaining octets are zero, so this key already differs from keyA in the first one.
    unsigned char keyB[64] = {9};
    JIXEventJobDispatcherThread *a =
        JIXEventJobDispatcher_assertThread(dispatcher, keyA, nullptr, &p, worker);
    JIXEventJobDispatcherThread *a2 =
        JIXEventJobDispatcher_assertThread(dispatcher, keyA2, nullptr, &p, worker);
    JIXEventJobDispatcherThread *b =
        JIXEventJobDispatcher_assertThread(dispatcher, keyB, nullptr, &p, worker);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a, a2);
    // The second assert with a matching key took another reference instead of making a thread, so
    // it must be balanced by its own removeThread.
    EXPECT_EQ(a->referenceCount, 2);
    EXPECT_NE(a, b);
    // Two names for three asserts confirm that the factory was not called for keyA2; the final
    // digit counts the threads made.
    EXPECT_EQ(NamingFactory::names,
              (std::vector<std::string>{"rDsp000p1t0", "rDsp000p1t1"}));
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher->threads), 2);
    ASSERT_EQ(JIXEventJobDispatcher_removeThread(dispatcher, a, worker), 1);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher->threads), 2) << "one reference left";
    ASSERT_EQ(JIXEventJobDispatcher_removeThread(dispatcher, a, worker), 1);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher->threads), 1);
    // The thread of keyB is still listed here, so the shutdown also covers a dispatcher with a
    // thread that was not removed.
    ASSERT_EQ(JIXEventJobDispatcher_preShutdownWakeup(dispatcher), 1);
    ASSERT_EQ(JIXEventJobDispatcher_shutdown(dispatcher, worker), 1);
    ASSERT_EQ(JIXEventJobDispatcher_delete(dispatcher, worker), 1);
    dispatcher = nullptr;
    // The naming factory must outlive the dispatcher, whose threads were created through it.
    JIXOsapiThreadFactory_delete(naming);
}

TEST_F(JobDispatcherTest, LifecycleStatesAreChecked)
{
    create();
    LogCapture log;
    // Neither step is allowed before preShutdownWakeup, and a refused call must leave the
    // dispatcher usable, as the successful sequence below shows.
    EXPECT_EQ(JIXEventJobDispatcher_shutdown(dispatcher, worker), 0);
    EXPECT_EQ(JIXEventJobDispatcher_delete(dispatcher, worker), 0);
    EXPECT_TRUE(log.contains("!wrong state")) << log.text();
    ASSERT_EQ(JIXEventJobDispatcher_preShutdownWakeup(dispatcher), 1);
    EXPECT_EQ(JIXEventJobDispatcher_preShutdownWakeup(dispatcher), 0);
    // The wake-up alone is not enough for delete; shutdown has to come between them.
    EXPECT_EQ(JIXEventJobDispatcher_delete(dispatcher, worker), 0);
    ASSERT_EQ(JIXEventJobDispatcher_shutdown(dispatcher, worker), 1);
    JIXEventJobDispatcherThread *t = nullptr;
    // The null thread is accepted only because the dispatcher is already shut down, where the call
    // returns 1 without acting.
    EXPECT_EQ(JIXEventJobDispatcher_removeThread(dispatcher, t, worker), 1)
        << "removeThread after shutdown does nothing";
    ASSERT_EQ(JIXEventJobDispatcher_delete(dispatcher, worker), 1);
    dispatcher = nullptr;
}

/* A thread with agents cannot be destroyed; it keeps running and still runs
 * its agents on its own thread with its own worker. */
TEST_F(JobDispatcherTest, ThreadWithAgentsIsKeptAndRunsAgents)
{
    create();
    JIXEventJobDispatcherThread *t = ownThread(1);
    ASSERT_NE(t, nullptr);
    JIXEventJobDispatcherTokenBucket *b = bucket(passiveBucket(-1, -1, -1, 0));
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
    EXPECT_EQ(b->tokens, -1) << "the first refill makes the bucket unlimited";
    TestAgent &ta = testAgent(AgentMode::FinishAll);
    JIXEventJobDispatcherAgent *a = agent(b, t, ta);
    ASSERT_NE(a, nullptr);
    {
        // The masks and the capture last only for this block, around the one call that is meant to
        // be refused.
        ScopedEventMasks warnings(0xFFFF, 3);
        LogCapture log;
        EXPECT_EQ(JIXEventJobDispatcher_removeThread(dispatcher, t, worker), 0);
        EXPECT_TRUE(log.contains("thread must have no associated agents when deleting"))
            << log.text();
    }
    // The refused removal must not use up the reference, or the thread's count would no longer
    // match its owner.
    EXPECT_EQ(t->referenceCount, 1);
    NotifyLog &notes = notifyLog();
    JIXEventJobDispatcherGroup *g = group(notes, {-1, 1, 0x1});
    JIXEventJobDispatcherDefinedJob *j = define(g, 7, 100);
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(schedule(a, j), 0); /* unlimited bucket: queued at once */
    // The job can be notified as completed only once it is finalized, so the wait below depends on
    // this call.
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, j, worker), 1);
    ASSERT_TRUE(waitUntil([&] { return notes.count(0x1, 7) == 1; }));
    // The agent ran on the dispatcher's thread, so its records are read under its mutex.
    std::lock_guard<std::mutex> lock(ta.mutex);
    ASSERT_EQ(ta.workers.size(), 1u);
    EXPECT_EQ(ta.workers[0], "rDsp");
    EXPECT_EQ(ta.granted[0], 100);
}

/* Removing a thread returns only after the thread's last step (its
 * onStopped call included), so nothing is freed under it. */
std::atomic<bool> g_onStoppedDone{false};

TEST_F(JobDispatcherTest, RemoveThreadWaitsForTheThreadsLastStep)
{
    JIXEventJobDispatcherThreadListener listener = {};
    listener.onStopped = [](JIXEventJobDispatcher *, void *, REDAWorker *) {
        // The delay makes a missing wait visible: if removeThread returned early, the flag would
        // still be false when it is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_onStoppedDone = true;
    };
    // The flag is global and stays true after a run, so it is reset for the case that the test is
    // repeated in one process.
    g_onStoppedDone = false;
    create(nullptr, &listener);
    JIXEventJobDispatcherThread *t = ownThread(3);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(JIXEventJobDispatcher_removeThread(dispatcher, t, worker), 1);
    EXPECT_TRUE(g_onStoppedDone.load());
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher->threads), 0);
}

/* Leftover bytes return as whole tokens (truncated) unless a token allows
 * everything; a job left unchanged stays scheduled and unstarted. */
TEST_F(JobDispatcherTest, LeftoverReturnsAsTokens)
{
    create();
    // A manual thread runs its agents only when run() is called, which is what makes the call
    // count of exactly 1 below reliable.
    JIXEventJobDispatcherThread *t = manualThread();
    struct Case {
        // 3000 / 1024 is 2.9 and returns 2 tokens; 1023 octets do not fill one token and return 0.
        // With -1 a token has no size to divide by, so nothing returns.
        int32_t bytesPerToken, leftover, expectedReturned;
    } cases[] = {{1024, 3000, 2}, {1024, 1023, 0}, {-1, 3000, 0}};
    NotifyLog &notes = notifyLog();
    JIXEventJobDispatcherGroup *g = group(notes, {-1, 1, 0x1});
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytesPerToken);
        JIXEventJobDispatcherTokenBucket *b = bucket(passiveBucket(c.bytesPerToken, 4, 4, 0));
        TestAgent &ta = testAgent(AgentMode::Leftover, c.leftover);
        JIXEventJobDispatcherAgent *a = agent(b, t, ta);
        JIXEventJobDispatcherDefinedJob *j = define(g, ++id, 500);
        // The job is scheduled first and the tokens added afterwards, so the agent has work
        // waiting when the refill comes.
        ASSERT_EQ(schedule(a, j), 0);
        ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
        ASSERT_EQ(run(t), 1);
        EXPECT_EQ(ta.calls.load(), 1);
        EXPECT_EQ(b->returnedTokens, c.expectedReturned);
        EXPECT_EQ(a->scheduledJobs->nodeCount, 1) << "unchanged job stays";
        EXPECT_EQ(j->started, 0);
        // The agent left the job as it was, so its full 500 bytes still count as needed.
        EXPECT_EQ(a->bytesNeeded, 500);
        // The agent draws on this bucket, so it goes first; the thread and the group stay for the
        // next case.
        dropAgent(a);
        ASSERT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, b, worker), 1);
    }
}

/* A job brought to 0 is removed; its defined job is destroyed (notified
 * completed) once finalized and without other schedulings. */
TEST_F(JobDispatcherTest, FinishedJobsAreRemoved)
{
    create();
    JIXEventJobDispatcherThread *t = manualThread();
    JIXEventJobDispatcherTokenBucket *b = bucket(passiveBucket(-1, -1, -1, 0));
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
    TestAgent &ta = testAgent(AgentMode::Drain);
    JIXEventJobDispatcherAgent *a = agent(b, t, ta);
    NotifyLog &notes = notifyLog();
    // Bit 0x1 asks for job completion and 0x8 for the group becoming empty; the latter is logged
    // with id -1, as it belongs to no single job.
    JIXEventJobDispatcherGroup *g = group(notes, {-1, 1, 0x1 | 0x8});
    JIXEventJobDispatcherDefinedJob *j = define(g, 1, 300);
    ASSERT_EQ(schedule(a, j), 0);
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, j, worker), 1);
    // Finalizing does not complete the job while the agent still holds a scheduling of it; the run
    // below removes that last one.
    EXPECT_EQ(notes.count(0x1, 1), 0) << "still scheduled";
    EXPECT_EQ(a->bytesNeeded, 300);
    EXPECT_EQ(a->bytesGranted, 300) << "unlimited tokens distributed at scheduling";
    ASSERT_EQ(run(t), 1);
    EXPECT_EQ(a->scheduledJobs->nodeCount, 0);
    EXPECT_EQ(a->bytesNeeded, 0);
    EXPECT_EQ(notes.count(0x1, 1), 1);
    EXPECT_EQ(notes.count(0x8, -1), 1) << "group emptied";
}

/* A dispatcher thread woken for its agents may wait for its area, held by
 * a thread that removes the last of them (a publisher destroying its last
 * asynchronous writer). Removing the thread then waits for its end, and
 * while it waits the dispatcher must stay free: the area's holder, or any
 * thread, may need the dispatcher for another thread or agent before it
 * lets the area go, and the waiting thread can only end after that. */
TEST_F(JobDispatcherTest, RemovingAThreadThatWaitsForItsAreaLeavesTheDispatcherFree)
{
    create();
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 10);
    ASSERT_NE(area, nullptr);
    JIXEventJobDispatcherThreadProperty own = {0, JIXEventThreadSettings_default()};
    unsigned char key[64] = {5};
    JIXEventJobDispatcherThread *t =
        JIXEventJobDispatcher_assertThread(dispatcher, key, area, &own, worker);
    ASSERT_NE(t, nullptr);
    JIXEventJobDispatcherTokenBucket *b = bucket(passiveBucket(-1, -1, -1, 0));
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
    TestAgent &ta = testAgent(AgentMode::FinishAll);
    JIXEventJobDispatcherAgent *a = agent(b, t, ta);
    ASSERT_NE(a, nullptr);
    NotifyLog &notes = notifyLog();
    // The mask is 0, so the group asks for no notifications; the outcome is judged by the thread
    // list and the agent's call count.
    JIXEventJobDispatcherGroup *g = group(notes, {-1, 1, 0});
    JIXEventJobDispatcherDefinedJob *j = define(g, 1, 100);
    ASSERT_NE(j, nullptr);

    // The test's own worker holds the area from here until both helper threads have had their
    // turn, so the dispatcher thread cannot get through it.
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, area), 1);
    /* Unlimited tokens: the agent is queued and its thread woken at once;
     * it goes to wait for the area. */
    ASSERT_EQ(schedule(a, j), 0);
    // Nothing reports that the thread has reached the area, so the pause gives it time to get
    // there before its agent is removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The agent has to go before the removal, because removeThread refuses a thread that still has
    // agents.
    dropAgent(a);
    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, j, worker), 1);

    std::atomic<bool> removed{false};
    // The removal needs a thread of its own: it waits for the dispatcher thread, which waits for
    // the area held here. Called directly, it would never return, since this thread could not go
    // on to leave the area.
    std::thread remover([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "remover");
        EXPECT_EQ(JIXEventJobDispatcher_removeThread(dispatcher, t, w), 1);
        removed = true;
        REDAWorkerFactory_destroyWorker(factory, w);
    });
    // The pause lets the remover get into its wait, so that the assert below meets a removal in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::atomic<JIXEventJobDispatcherThread *> other{nullptr};
    // If the dispatcher were held, this assert would block; on a separate thread it leaves the
    // test free to notice that after 3 s and still release the area.
    std::thread asserter([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "asserter");
        JIXEventJobDispatcherThreadProperty manual = {1, JIXEventThreadSettings_default()};
        unsigned char otherKey[64] = {6};
        other = JIXEventJobDispatcher_assertThread(dispatcher, otherKey, nullptr, &manual, w);
        REDAWorkerFactory_destroyWorker(factory, w);
    });
    // An EXPECT is used so that a failure goes on to release the area and join. Returning here
    // would destroy two joinable std::thread objects, which ends the process.
    EXPECT_TRUE(waitUntil([&] { return other.load() != nullptr; }, 3.0))
        << "the dispatcher stayed taken while the removed thread waited for its area";

    // Leaving the area lets the removed thread end, and with it the remover; joining the remover
    // before this point would hang.
    ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker, nullptr, area), 1);
    asserter.join();
    remover.join();
    EXPECT_TRUE(removed.load());
    ASSERT_NE(other.load(), nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher->threads), 1) << "only the new thread is left";
    // The thread got the area only after its agent was dropped, so it must find nothing left to
    // run.
    EXPECT_EQ(ta.calls.load(), 0) << "the agent went before its thread could run it";
    EXPECT_EQ(JIXEventJobDispatcher_removeThread(dispatcher, other.load(), worker), 1);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher->threads), 0);
    // The area goes last, after the thread that was created with it has ended.
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
}

}  // namespace
