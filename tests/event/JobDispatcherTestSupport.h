/* A job dispatcher over a passive generator and a manual clock (token
 * events fire when the test fires the generator), with agents whose agent
 * function the test scripts through the agent key.
 * Threads: TestAgent records under a mutex; the fixture is used by the
 * test's thread, dispatcher threads run agent functions. */
#ifndef TESTS_EVENT_JOBDISPATCHERTESTSUPPORT_H
#define TESTS_EVENT_JOBDISPATCHERTESTSUPPORT_H

#include "event/JobDispatcher.h"
#include "event/PassiveGenerator.h"

#include "EventTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

/* What an agent function does with its jobs. */
enum class AgentMode {
    /* With a grant of 1000 and jobs needing 300 and 900, the first drops to 0, the second to 200,
       and the call returns 0. */
    Drain,     /* spends the budget on the jobs in order, returns the rest */
    FinishAll, /* completes every job, returns 0 */
    Leftover,  /* touches nothing, returns leftover */
};

/* The state of one scripted agent; its address is the agent key's first
 * 8 octets. */
struct TestAgent {
    /* Both settings are read under the mutex but written by testAgent without it, so set them
       before the agent can run on another thread. */
    AgentMode mode = AgentMode::Drain;
    int32_t leftover = 0;
    std::mutex mutex;
    std::vector<int32_t> granted;    /* grantedBytes of every call */
    std::vector<int32_t> jobOrder;   /* first int32 of each job's storage, as walked */
    std::vector<std::string> workers; /* thread worker of every call */
    /* Atomic so that a waiting test can poll it without the mutex. It rises before the jobs are
       walked, so a test that sees the new count must still take the mutex to read a finished
       jobOrder. */
    std::atomic<int> calls{0};

    /* The key carries this object's address, so the object must neither move nor die while an
       agent with this key exists. Clearing the rest makes two keys of one object equal in all 64
       octets. */
    void key(unsigned char out[64]) const
    {
        std::memset(out, 0, 64);
        const TestAgent *self = this;
        std::memcpy(out, &self, sizeof self);
    }
    /* Static so that it can be passed as a plain function pointer; the object comes back out of
       the agent key. The return value is the part of the grant handed back. */
    static int32_t run(const void *, const void *, const void *agentKey,
                       int32_t grantedBytes, REDASkiplist *jobs, REDAWorker *worker)
    {
        TestAgent *self = nullptr;
        std::memcpy(&self, agentKey, sizeof self);
        /* Held for the whole call, so whoever takes the mutex sees the record of complete calls
           only. */
        std::lock_guard<std::mutex> lock(self->mutex);
        self->granted.push_back(grantedBytes);
        self->workers.push_back(REDAWorker_getName(worker));
        ++self->calls;
        int64_t budget = grantedBytes;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(jobs); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            auto *job = static_cast<JIXEventJobDispatcherScheduledJob *>(n->userData);
            int32_t id;
            std::memcpy(&id, job->jobStorage, sizeof id);
            /* Recorded in every mode, also for jobs the budget no longer reaches: this is the
               order of the walk, not a list of the jobs served. */
            self->jobOrder.push_back(id);
            if (self->mode == AgentMode::FinishAll) {
                job->remainingSize = 0;
            } else if (self->mode == AgentMode::Drain && budget > 0) {
                /* The smaller of the two values, so with a non-negative remainingSize neither side
                   goes below 0 and the cast back to 32 bits loses nothing. */
                int64_t used = budget < job->remainingSize ? budget : job->remainingSize;
                job->remainingSize -= static_cast<int32_t>(used);
                budget -= used;
            }
        }
        /* The scripted value is returned whatever was granted. The jobs keep their remainingSize,
           so an agent with a 4096 octet job asks for 4096 again at the next refill. */
        if (self->mode == AgentMode::Leftover) return self->leftover;
        return self->mode == AgentMode::Drain ? static_cast<int32_t>(budget) : 0;
    }
};

/* Notifications seen by a group. */
struct NotifyLog {
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> events; /* {kind, job id or -1} */

    /* The group key holds the log's address, as an agent key holds its TestAgent's, so the log
       must outlive the group. */
    static void notify(JIXEventJobDispatcherGroup *, const void *groupKey,
                       const void *jobStorage, int32_t kind, REDAWorker *)
    {
        NotifyLog *self = nullptr;
        std::memcpy(&self, groupKey, sizeof self);
        /* Stays -1 for a notification without job storage, so count(kind, -1) finds those as long
           as no job uses -1 as its id. */
        int32_t id = -1;
        if (jobStorage != nullptr) std::memcpy(&id, jobStorage, sizeof id);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back({kind, id});
    }
    int count(int32_t kind, int32_t id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (auto &e : events) n += e.first == kind && e.second == id;
        return n;
    }
    void key(unsigned char out[64]) const
    {
        std::memset(out, 0, 64);
        const NotifyLog *self = this;
        std::memcpy(out, &self, sizeof self);
    }
};

/* Octets after the eighth are ignored, so what tells two keys apart has to lie in the first eight.
   The order is bytewise, which on a little-endian machine is not the numeric order of the
   addresses in the keys. */
inline int compareFirst8(const void *a, const void *b)
{
    return std::memcmp(a, b, 8);
}

/* Higher first int32 ranks first. */
inline int32_t higherFirst(const void *a, const void *b)
{
    /* Two nulls are equal; a null against a value gives -1, and a value against a null gives 1.
       Returning here also keeps the copies below from reading through a null pointer. */
    if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    /* 7 against 5 gives 1. Comparing instead of subtracting avoids overflow at the ends of the
       int32 range. */
    return x > y ? 1 : (x < y ? -1 : 0);
}

inline void storageOf(unsigned char out[64], int32_t id)
{
    std::memset(out, 0, 64);
    std::memcpy(out, &id, sizeof id);
}

inline void priorityOf(unsigned char out[16], int32_t p)
{
    std::memset(out, 0, 16);
    std::memcpy(out, &p, sizeof p);
}

/* SetUp makes the surroundings but no dispatcher; a test calls create before using the helpers.
   Agents made through agent() are tracked and removed by TearDown. */
class JobDispatcherFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = REDAWorkerFactory_new(16);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        generator = JIXEventPassiveGenerator_new(&clock.clock, nullptr);
        ASSERT_NE(generator, nullptr);
        std::memset(&property, 0, sizeof property);
        JIXEventJobDispatcherGrowth g = {4, -1, -1};
        /* Only create hands the property over, so a test can still change these values between
           SetUp and create. */
        property.definedJobs = property.scheduledJobs = property.agents = g;
        property.groups = property.threads = property.tokenBuckets = g;
        property.domainId = 0;
        property.threadNameId = 1;
        property.nameKind = 1;
    }
    /* Call it once per test: a second call would overwrite the pointer, and TearDown would delete
       only the later dispatcher. */
    void create(JIXOsapiThreadFactory *threadFactory = nullptr,
                const JIXEventJobDispatcherThreadListener *listener = nullptr)
    {
        dispatcher = JIXEventJobDispatcher_new(&clock.clock, &generator->base, factory,
                                               threadFactory, nullptr, compareFirst8,
                                               nullptr, listener, &property, worker);
        /* A fatal assertion leaves only create, not the test that called it. */
        ASSERT_NE(dispatcher, nullptr);
    }
    void TearDown() override
    {
        /* Null when create was not called or failed; then only the generator and the factory are
           left to free. */
        if (dispatcher != nullptr) {
            for (JIXEventJobDispatcherAgent *a : agents) {
                EXPECT_EQ(JIXEventJobDispatcher_removeAgent(dispatcher, a, worker), 1);
            }
            /* Skipped when the test already did the wake-up, so that it happens once. */
            if (!woken) wakeForShutdown();
            EXPECT_EQ(JIXEventJobDispatcher_shutdown(dispatcher, worker), 1);
            EXPECT_EQ(JIXEventJobDispatcher_delete(dispatcher, worker), 1);
        }
        /* Freed after the dispatcher, which was built on this generator and on the factory whose
           worker the calls above use. */
        JIXEventPassiveGenerator_delete(generator);
        REDAWorkerFactory_delete(factory);
    }
    /* Takes the dispatcher to state 2; the teardown then only shuts it down. */
    void wakeForShutdown()
    {
        EXPECT_EQ(JIXEventJobDispatcher_preShutdownWakeup(dispatcher), 1);
        woken = true;
    }
    /* A thread without an OS thread, run by executeThreadAgents. */
    JIXEventJobDispatcherThread *manualThread(int keyByte = 0)
    {
        JIXEventJobDispatcherThreadProperty p = {1, JIXEventThreadSettings_default()};
        unsigned char key[64] = {};
        /* Only the low 8 bits count, and ownThread builds its keys the same way, so threads meant
           to be distinct need different bytes across both helpers. */
        key[0] = static_cast<unsigned char>(keyByte);
        return JIXEventJobDispatcher_assertThread(dispatcher, key, nullptr, &p, worker);
    }
    /* Here agents run without a call to run(), concurrently with the test, so their results must
       be read under a lock. */
    JIXEventJobDispatcherThread *ownThread(int keyByte)
    {
        JIXEventJobDispatcherThreadProperty p = {0, JIXEventThreadSettings_default()};
        unsigned char key[64] = {};
        key[0] = static_cast<unsigned char>(keyByte);
        return JIXEventJobDispatcher_assertThread(dispatcher, key, nullptr, &p, worker);
    }
    /* Null is passed on when the dispatcher refuses the property, as it does for a periodic bucket
       with a zero period. Buckets are not tracked by the fixture. */
    JIXEventJobDispatcherTokenBucket *bucket(
        JIXEventJobDispatcherTokenBucketProperty p,
        JIXEventJobDispatcher_priorityCompareFunction agentPriority = nullptr,
        JIXEventJobDispatcher_priorityCompareFunction jobPriority = nullptr)
    {
        return JIXEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, agentPriority,
                                                       jobPriority, nullptr, nullptr,
                                                       &p, worker);
    }
    JIXEventJobDispatcherAgent *agent(JIXEventJobDispatcherTokenBucket *b,
                                      JIXEventJobDispatcherThread *t, TestAgent &ta)
    {
        unsigned char key[64];
        ta.key(key);
        JIXEventJobDispatcherAgent *a = JIXEventJobDispatcher_assertAgent(
            dispatcher, b, t, TestAgent::run, key, nullptr, worker);
        /* Null is returned to the test but not tracked, so TearDown does not try to remove it. */
        if (a != nullptr) agents.push_back(a);
        return a;
    }
    void dropAgent(JIXEventJobDispatcherAgent *a)
    {
        ASSERT_EQ(JIXEventJobDispatcher_removeAgent(dispatcher, a, worker), 1);
        for (size_t i = 0; i < agents.size(); ++i) {
            /* Forgetting the agent keeps TearDown from removing it a second time. The loop relies
               on an agent being listed once, since after an erase the next element slides into
               index i unexamined. */
            if (agents[i] == a) agents.erase(agents.begin() + static_cast<long>(i));
        }
    }
    JIXEventJobDispatcherGroup *group(NotifyLog &log,
                                      JIXEventJobDispatcherGroupProperty p,
                                      JIXEventJobDispatcher_jobCompareFunction cmp = nullptr)
    {
        unsigned char key[64];
        log.key(key);
        return JIXEventJobDispatcher_assertGroup(dispatcher, cmp, NotifyLog::notify, key,
                                                 &p, worker);
    }
    JIXEventJobDispatcherDefinedJob *define(JIXEventJobDispatcherGroup *g, int32_t id,
                                            int32_t size, int32_t *result = nullptr,
                                            const JIXNtpTime *timeout = nullptr)
    {
        unsigned char storage[64];
        storageOf(storage, id);
        /* Starts at -1 so that a result the dispatcher did not write is not mistaken for the 0 of
           success. */
        int32_t r = -1;
        JIXEventJobDispatcherDefinedJob *j = JIXEventJobDispatcher_defineJob(
            dispatcher, &r, g, size, timeout, storage, worker);
        if (result != nullptr) *result = r;
        return j;
    }
    int32_t schedule(JIXEventJobDispatcherAgent *a, JIXEventJobDispatcherDefinedJob *j,
                     const int32_t *priority = nullptr, int32_t allowDuplicates = 0)
    {
        /* Left unset without a priority; null is passed in its place then. */
        unsigned char attr[16];
        if (priority != nullptr) priorityOf(attr, *priority);
        int32_t r = -1;
        JIXEventJobDispatcher_scheduleJob(dispatcher, &r, a, j,
                                          priority != nullptr ? attr : nullptr,
                                          allowDuplicates, nullptr, nullptr, worker);
        return r;
    }
    int run(JIXEventJobDispatcherThread *t)
    {
        return JIXEventJobDispatcher_executeThreadAgents(dispatcher, t, worker);
    }

    /* Agent scripts and notification logs that outlive the teardown. */
    TestAgent &testAgent(AgentMode mode = AgentMode::Drain, int32_t leftover = 0)
    {
        /* Built in place because a mutex and an atomic can be neither copied nor moved. */
        testAgents.emplace_back();
        testAgents.back().mode = mode;
        testAgents.back().leftover = leftover;
        return testAgents.back();
    }
    NotifyLog &notifyLog()
    {
        notifyLogs.emplace_back();
        return notifyLogs.back();
    }

    /* Lists, because adding an element leaves the others at their addresses, which the keys hold;
       a growing vector would move them. As members they are destroyed only after TearDown has run. */
    std::list<TestAgent> testAgents;
    std::list<NotifyLog> notifyLogs;
    ManualClock clock;
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    JIXEventPassiveGenerator *generator = nullptr;
    JIXEventJobDispatcherProperty property{};
    JIXEventJobDispatcher *dispatcher = nullptr;
    std::vector<JIXEventJobDispatcherAgent *> agents;
    bool woken = false; /* wakeForShutdown was called */
};

/* Passive bucket properties for the tables. */
inline JIXEventJobDispatcherTokenBucketProperty passiveBucket(int32_t bytesPerToken,
                                                              int32_t maxTokens,
                                                              int32_t added,
                                                              int32_t leaked)
{
    /* The leading 1 is isPassive, so the bucket refills only through addTokens and the huge period
       goes unused. With passiveBucket(1024, -1, 4, 0), one addTokens grants a waiting 4096 octet
       job in full and leaves 0 tokens. */
    return {1, bytesPerToken, maxTokens, added, leaked, {0x7FFFFFFF, 0xFFFFFFFFu}};
}

#endif
