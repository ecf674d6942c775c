/*
 * Loads a dispatcher with two running threads and eight agents from several posting threads at
 * once, then checks from the notification log that no job was lost or reported twice. The
 * fixture's setup builds the shared bucket, agents and group; post() feeds them, and
 * expectEachNotifiedOnce() reads the log that the group's notifications fill. One test waits for
 * the work to finish, the other removes the agents while work may still be queued. Log entries
 * arrive from dispatcher threads, so reads of the log take its mutex.
 */
#include "event/JobDispatcher.h"

#include "JobDispatcherTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace {

class DispatcherStressTest : public JobDispatcherFixture {
protected:
    void SetUp() override
    {
        JobDispatcherFixture::SetUp();
        create();
        threads[0] = ownThread(1);
        threads[1] = ownThread(2);
        ASSERT_NE(threads[0], nullptr);
        ASSERT_NE(threads[1], nullptr);
        // The one addTokens call is the only refill: it makes a bucket with these settings
        // unlimited, so no job here waits for tokens.
        unlimited = bucket(passiveBucket(-1, -1, -1, 0));
        ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, unlimited, worker), 1);
        for (int i = 0; i < AGENTS; ++i) {
            // Even agents go to the first thread and odd ones to the second, so the two
            // schedulings of a job may share a thread or run on both at once.
            agentsMade[i] = agent(unlimited, threads[i % 2], testAgent(AgentMode::FinishAll));
            ASSERT_NE(agentsMade[i], nullptr);
        }
        g = group(notes, {-1, 1, 0x1 | 0x2});
        ASSERT_NE(g, nullptr);
    }
    /* Each poster defines its jobs, schedules each on two agents and
     * finalizes it, with a worker of its own. */
    void post(int posters, int jobsEach)
    {
        std::vector<std::thread> running;
        for (int p = 0; p < posters; ++p) {
            running.emplace_back([this, p, jobsEach] {
                char name[16];
                std::snprintf(name, sizeof name, "poster%d", p);
                REDAWorker *w = REDAWorkerFactory_createWorker(factory, name);
                // The seed depends only on the poster's number, so the choice of agents repeats
                // from run to run; only the thread timing varies.
                std::mt19937 random(static_cast<unsigned>(p + 1));
                for (int i = 0; i < jobsEach; ++i) {
                    unsigned char storage[64];
                    // Ids of different posters never overlap: with 2500 jobs each, poster 2 uses
                    // 5000 to 7499. The log is checked by these ids.
                    storageOf(storage, p * jobsEach + i);
                    int32_t result = -1;
                    JIXEventJobDispatcherDefinedJob *j = JIXEventJobDispatcher_defineJob(
                        dispatcher, &result, g, 64, nullptr, storage, w);
                    ASSERT_NE(j, nullptr);
                    int first = static_cast<int>(random() % AGENTS);
                    // The offset from first lies between 1 and AGENTS - 1, so the two agents
                    // always differ. With first = 6 and a remainder of 3, second is (6 + 1 + 3) %
                    // 8 = 2.
                    int second = (first + 1 + static_cast<int>(random() % (AGENTS - 1))) % AGENTS;
                    for (int target : {first, second}) {
                        JIXEventJobDispatcher_scheduleJob(dispatcher, &result,
                                                          agentsMade[target], j, nullptr, 0,
                                                          nullptr, nullptr, w);
                        ASSERT_EQ(result, 0);
                    }
                    // Finalizing comes after both schedulings, since a finalized job with no
                    // scheduling left is destroyed.
                    ASSERT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, j, w), 1);
                }
                REDAWorkerFactory_destroyWorker(factory, w);
            });
        }
        for (std::thread &t : running) t.join();
    }
    /* Every job id in [0, total) was notified exactly once. */
    void expectEachNotifiedOnce(int total, int *completed, int *aborted)
    {
        std::map<int32_t, int> seen;
        *completed = *aborted = 0;
        std::lock_guard<std::mutex> lock(notes.mutex);
        for (auto &e : notes.events) {
            ++seen[e.second];
            *completed += e.first == 0x1;
            *aborted += e.first == 0x2;
        }
        // The size check finds missing ids and the loop finds repeated ones; a lost job and a
        // duplicate would cancel out in a plain event count.
        EXPECT_EQ(static_cast<int>(seen.size()), total);
        for (auto &s : seen) EXPECT_EQ(s.second, 1) << "job " << s.first;
    }
    size_t notified()
    {
        std::lock_guard<std::mutex> lock(notes.mutex);
        return notes.events.size();
    }

    static constexpr int AGENTS = 8;
    JIXEventJobDispatcherThread *threads[2] = {};
    JIXEventJobDispatcherTokenBucket *unlimited = nullptr;
    JIXEventJobDispatcherAgent *agentsMade[AGENTS] = {};
    NotifyLog notes;
    JIXEventJobDispatcherGroup *g = nullptr;
};

TEST_F(DispatcherStressTest, EveryJobFinishesOnce)
{
    constexpr int POSTERS = 4, JOBS = 2500;
    post(POSTERS, JOBS);
    // With >= a surplus notification still ends the wait, and the check below then names the job
    // instead of the wait running into its limit.
    ASSERT_TRUE(waitUntil([&] { return notified() >= POSTERS * JOBS; }, 60.0));
    int completed = 0, aborted = 0;
    expectEachNotifiedOnce(POSTERS * JOBS, &completed, &aborted);
    EXPECT_EQ(completed, POSTERS * JOBS);
    EXPECT_EQ(aborted, 0);
    for (JIXEventJobDispatcherAgent *a : agentsMade) {
        EXPECT_EQ(a->scheduledJobs->nodeCount, 0);
    }
}

/* Agents removed while the dispatcher threads still work through their
 * jobs: every job ends exactly once, completed or aborted. */
TEST_F(DispatcherStressTest, TeardownUnderLoad)
{
    constexpr int POSTERS = 4, JOBS = 1000;
    // The mode is changed before post() schedules anything, so no agent runs a job in the earlier
    // mode.
    for (TestAgent &ta : testAgents) ta.mode = AgentMode::Drain; /* grants cover all */
    post(POSTERS, JOBS);
    // There is no wait after this loop: the counts below hold only if each job's notification has
    // been logged by the time the last agent is dropped.
    for (JIXEventJobDispatcherAgent *a : agentsMade) dropAgent(a);
    int completed = 0, aborted = 0;
    expectEachNotifiedOnce(POSTERS * JOBS, &completed, &aborted);
    EXPECT_EQ(completed + aborted, POSTERS * JOBS);
}

}  // namespace
