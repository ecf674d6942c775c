#include "event/JobDispatcher.h"

#include "JobDispatcherTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <thread>
#include <vector>

namespace {

constexpr int32_t NONE = INT32_MIN; /* agent without a priority */

class TokenBucketTest : public JobDispatcherFixture {
protected:
    void SetUp() override
    {
        JobDispatcherFixture::SetUp();
        create();
        thread = manualThread();
        ASSERT_NE(thread, nullptr);
        group = JobDispatcherFixture::group(notes, {-1, 1, 0});
        ASSERT_NE(group, nullptr);
    }
    /* Gives agent a one job of needed octets at priority (or NONE). */
    void need(JIXEventJobDispatcherAgent *a, int32_t needed, int32_t priority = NONE)
    {
        JIXEventJobDispatcherDefinedJob *j = define(group, ++lastId, needed);
        EXPECT_EQ(schedule(a, j, priority == NONE ? nullptr : &priority), 0);
        EXPECT_EQ(JIXEventJobDispatcher_finalizeJob(dispatcher, j, worker), 1);
    }
    void fireTokenEvents()
    {
        ASSERT_EQ(JIXEventPassiveGenerator_fire(generator, worker), 1);
    }
    int tokenEventsPending() { return REDAInlineList_getSize(&generator->pending); }
    /* The priorities of the bucket's agents in list order (-1: none). */
    std::vector<int> priorities(const JIXEventJobDispatcherTokenBucket *b)
    {
        std::vector<int> order;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(b->agents); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            const auto *a = static_cast<const JIXEventJobDispatcherAgent *>(n->userData);
            int32_t p = -1;
            if (a->currentPriority != nullptr) std::memcpy(&p, a->currentPriority, 4);
            order.push_back(p);
        }
        return order;
    }

    NotifyLog notes;
    JIXEventJobDispatcherThread *thread = nullptr;
    JIXEventJobDispatcherGroup *group = nullptr;
    int32_t lastId = 0;
};

/* Refill, distribution and leak, one case per row: the agents (in the
 * bucket's address order, which orders agents of equal priority), what each
 * is granted, the tokens left, and which are queued. */
TEST_F(TokenBucketTest, DistributionTable)
{
    struct Agent {
        int32_t needed;
        int32_t priority;
        int32_t expectedGranted;
        bool expectedQueued;
    };
    struct Case {
        const char *name;
        JIXEventJobDispatcherTokenBucketProperty property;
        bool priorities;
        std::vector<Agent> agents;
        int32_t expectedTokens;
    } cases[] = {
        {"3 of 4 tokens for 3000 octets, 1 leaks",
         {0, 1024, 10, 4, 1, {1, 0}}, false, {{3000, NONE, 3072, true}}, 0},
        {"5000/1000 split of 5 tokens",
         passiveBucket(1000, -1, 5, 0), false,
         {{5000, NONE, 4000, true}, {1000, NONE, 1000, true}}, 0},
        {"the first pass shares over every agent of the level",
         passiveBucket(1000, -1, 4, 0), false,
         {{0, NONE, 0, false}, {5000, NONE, 3000, true}, {5000, NONE, 1000, true}}, 0},
        {"unlimited grants whole tokens' worth",
         passiveBucket(1024, -1, -1, 0), false, {{3000, NONE, 3072, true}}, -1},
        {"unlimited, leaking all",
         passiveBucket(1024, -1, -1, -1), false, {{3000, NONE, 3072, true}}, 0},
        {"-1 octets per token, 2 tokens, 3 agents",
         passiveBucket(-1, -1, 2, 0), false,
         {{100, NONE, 100, true}, {200, NONE, 200, true}, {300, NONE, 0, false}}, 0},
        {"no priority first, 1 token",
         passiveBucket(-1, -1, 1, 0), true,
         {{10, 5, 0, false}, {10, 7, 0, false}, {10, NONE, 10, true}}, 0},
        {"then 7 before 5, 2 tokens",
         passiveBucket(-1, -1, 2, 0), true,
         {{10, 5, 0, false}, {10, 7, 10, true}, {10, NONE, 10, true}}, 0},
        {"maxTokens bounds the refill",
         passiveBucket(100, 2, 5, 0), false, {{1000, NONE, 200, true}}, 0},
        {"added tokens saturate instead of wrapping",
         passiveBucket(1, -1, 2000000000, 0), false, {{3, NONE, 3, true}},
         2000000000 - 3},
        {"share times octets per token computed in 64 bits",
         passiveBucket(2000000000, -1, 3, 0), false,
         {{2147483000, NONE, JIX_EVENT_JOB_DISPATCHER_COUNT_MAX, true}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JIXEventJobDispatcherTokenBucket *b =
            bucket(c.property, c.priorities ? higherFirst : nullptr);
        ASSERT_NE(b, nullptr);
        std::vector<JIXEventJobDispatcherAgent *> made;
        for (size_t i = 0; i < c.agents.size(); ++i) {
            made.push_back(agent(b, thread, testAgent()));
        }
        std::sort(made.begin(), made.end());
        for (size_t i = 0; i < made.size(); ++i) {
            if (c.agents[i].needed > 0) {
                need(made[i], c.agents[i].needed, c.agents[i].priority);
            }
        }
        /* The token event fires at once for an active bucket; a passive one
         * gets nothing from it and refills only through addTokens. */
        fireTokenEvents();
        if (c.property.isPassive) {
            for (JIXEventJobDispatcherAgent *a : made) EXPECT_EQ(a->bytesGranted, 0);
            ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
        }
        for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i]->bytesGranted, c.agents[i].expectedGranted) << "agent " << i;
            EXPECT_EQ(made[i]->node.inlineList != nullptr, c.agents[i].expectedQueued)
                << "agent " << i;
        }
        EXPECT_EQ(b->tokens, c.expectedTokens);
        for (JIXEventJobDispatcherAgent *a : made) dropAgent(a);
        ASSERT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, b, worker), 1);
        clock.set(clock.sec + 100);
        fireTokenEvents(); /* frees an active bucket */
        EXPECT_EQ(REDAInlineList_getSize(&dispatcher->tokenBuckets), 0);
    }
}

/* Agents of one level that keep needing share a bucket that refills fewer
 * tokens than they are: over as many refills as there are agents, each is
 * granted the same. The share left over by the integer split went to the
 * level's first agents at every refill, so the agent at the end of the
 * level was granted nothing for as long as the ones before it needed. */
TEST_F(TokenBucketTest, AgentsOfOneLevelTakeTurnsAtTheLeftOverShare)
{
    struct Case {
        const char *name;
        JIXEventJobDispatcherTokenBucketProperty property;
        bool priorities; /* the agents of one priority under a priority compare */
        int agents;
        int refills;
        int32_t expectedEach; /* octets granted to every agent in all */
    } cases[] = {
        {"1 token a refill, 2 agents", passiveBucket(1000, -1, 1, 0), false, 2, 4, 2000},
        {"2 tokens a refill, 3 agents", passiveBucket(1000, -1, 2, 0), false, 3, 3, 2000},
        {"1 token a refill, 3 agents of one priority", passiveBucket(1000, -1, 1, 0), true, 3, 6,
         2000},
        {"1 whole-need token a refill, 2 agents", passiveBucket(-1, -1, 1, 0), false, 2, 4, 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JIXEventJobDispatcherTokenBucket *b =
            bucket(c.property, c.priorities ? higherFirst : nullptr);
        ASSERT_NE(b, nullptr);
        std::vector<TestAgent *> scripts;
        std::vector<JIXEventJobDispatcherAgent *> made;
        for (int i = 0; i < c.agents; ++i) {
            scripts.push_back(&testAgent(AgentMode::Drain));
            made.push_back(agent(b, thread, *scripts.back()));
            ASSERT_NE(made.back(), nullptr);
        }
        for (int r = 0; r < c.refills; ++r) {
            /* every agent has a job of 1000 octets waiting before each refill */
            for (JIXEventJobDispatcherAgent *a : made) {
                if (a->bytesNeeded == 0) need(a, 1000, c.priorities ? 3 : NONE);
            }
            ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
            ASSERT_EQ(run(thread), 1);
        }
        for (size_t i = 0; i < scripts.size(); ++i) {
            int64_t granted = 0;
            for (int32_t g : scripts[i]->granted) granted += g;
            EXPECT_EQ(granted, c.expectedEach) << "agent " << i << " of " << scripts.size();
        }
        for (JIXEventJobDispatcherAgent *a : made) dropAgent(a);
        ASSERT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, b, worker), 1);
    }
}

/* Every agent whose first job changed takes its new priority before a
 * distribution, also when placing one of them anew moves it ahead of the
 * walk over the agents. */
TEST_F(TokenBucketTest, EveryResortedAgentTakesItsNewPriority)
{
    JIXEventJobDispatcherTokenBucket *b = bucket(passiveBucket(-1, -1, 0, -1), higherFirst);
    ASSERT_NE(b, nullptr);
    JIXEventJobDispatcherGroup *going = JobDispatcherFixture::group(notifyLog(), {-1, 1, 0});
    JIXEventJobDispatcherGroup *staying = JobDispatcherFixture::group(notifyLog(), {-1, 1, 0});
    auto give = [&](JIXEventJobDispatcherAgent *a, JIXEventJobDispatcherGroup *g,
                    int32_t priority) {
        EXPECT_EQ(schedule(a, define(g, ++lastId, 10), &priority), 0);
    };
    /* Jobs run in scheduling order here: an agent's first job gives its
     * priority, and one no-token refill after each re-sorts the agents. */
    JIXEventJobDispatcherAgent *a = agent(b, thread, testAgent());
    JIXEventJobDispatcherAgent *c = agent(b, thread, testAgent());
    JIXEventJobDispatcherAgent *e = agent(b, thread, testAgent());
    const struct {
        JIXEventJobDispatcherAgent *agent;
        JIXEventJobDispatcherGroup *firstGroup;
        int32_t first;
        int32_t second; /* in staying; 0: none */
    } jobs[] = {{a, going, 9, 3}, {c, staying, 5, 0}, {e, going, 1, 7}};
    for (const auto &j : jobs) {
        give(j.agent, j.firstGroup, j.first);
        ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
        if (j.second != 0) give(j.agent, staying, j.second);
    }
    ASSERT_EQ(priorities(b), (std::vector<int>{9, 5, 1}));
    /* The first jobs of a and e go: a moves behind c, e before both. */
    ASSERT_EQ(JIXEventJobDispatcher_removeGroup(dispatcher, going, worker), 1);
    JIXEventJobDispatcherTokenBucketProperty oneToken = passiveBucket(-1, -1, 1, -1);
    ASSERT_EQ(JIXEventJobDispatcher_setTokenBucketProperty(dispatcher, b, &oneToken, worker), 1);
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
    EXPECT_EQ(priorities(b), (std::vector<int>{7, 5, 3}));
    EXPECT_EQ(e->bytesGranted, 10) << "the one token goes to the most urgent agent";
    EXPECT_EQ(c->bytesGranted, 0);
    EXPECT_EQ(a->bytesGranted, 0);
}

/* An agent re-sorted to the priority of its new first job stays in its
 * bucket when its re-insertion finds no memory for a node: it keeps its old
 * place, is granted tokens, takes its new place at a later distribution and
 * can be removed. The skip list's levels are the test's: each step puts the
 * re-sorted nodes on a level no node used before, so the re-insertion must
 * grow that level's pool. */
TEST_F(TokenBucketTest, ResortedAgentThatCannotBePutBackKeepsItsPlace)
{
    static int8_t level = 0; /* outlives a failed assertion: teardown keeps the hook */
    REDASkiplistDescription &nodes = dispatcher->agentListDescription;
    nodes.levelParam = &level;
    nodes.chooseLevel = [](void *param, int8_t, int) { return *static_cast<int8_t *>(param); };
    JIXEventJobDispatcherTokenBucket *b = bucket(passiveBucket(-1, -1, 2, 0), higherFirst);
    ASSERT_NE(b, nullptr);
    int failed = 0;
    for (jixtest::AllocationFailureSweep sweep("re-sorting agent"); sweep.next();) {
        SCOPED_TRACE(sweep.step());
        level = 0;
        TestAgent &ta1 = testAgent(AgentMode::FinishAll);
        TestAgent &ta2 = testAgent(AgentMode::FinishAll);
        JIXEventJobDispatcherAgent *a1 = agent(b, thread, ta1);
        JIXEventJobDispatcherAgent *a2 = agent(b, thread, ta2);
        ASSERT_NE(a2, nullptr);
        need(a1, 10, 3);
        need(a2, 10, 1);
        level = static_cast<int8_t>(1 + sweep.step());
        {
            LogCapture log;
            sweep.arm();
            ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
            sweep.disarm();
            failed += log.contains("REDASkiplist_assertNodeEA");
        }
        ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
        EXPECT_EQ(priorities(b), (std::vector<int>{3, 1})) << "both agents, re-sorted";
        EXPECT_EQ(a1->bytesGranted, 10);
        EXPECT_EQ(a2->bytesGranted, 10);
        ASSERT_EQ(run(thread), 1);
        EXPECT_EQ(ta1.calls, 1);
        EXPECT_EQ(ta2.calls, 1);
        dropAgent(a1);
        dropAgent(a2);
        ASSERT_FALSE(HasFatalFailure()) << "both agents removed";
    }
    EXPECT_GT(failed, 0) << "some step failed a re-insertion";
    nodes.chooseLevel = nullptr;
    nodes.levelParam = nullptr;
    ASSERT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, b, worker), 1);
}

/* Unlimited -> finite through a property change starts the finite refill
 * from 0; two refills of a huge count stay below INT32_MAX. */
TEST_F(TokenBucketTest, RefillArithmeticNeverLandsOnUnlimited)
{
    JIXEventJobDispatcherTokenBucket *b = bucket(passiveBucket(1, -1, -1, 0));
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
    ASSERT_EQ(b->tokens, -1);
    JIXEventJobDispatcherTokenBucketProperty finite = passiveBucket(1, -1, 3, 0);
    ASSERT_EQ(JIXEventJobDispatcher_setTokenBucketProperty(dispatcher, b, &finite, worker),
              1);
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
    EXPECT_EQ(b->tokens, 3);
    JIXEventJobDispatcherTokenBucketProperty huge = passiveBucket(1, -1, INT32_MAX, 0);
    ASSERT_EQ(JIXEventJobDispatcher_setTokenBucketProperty(dispatcher, b, &huge, worker), 1);
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
    EXPECT_EQ(b->tokens, JIX_EVENT_JOB_DISPATCHER_COUNT_MAX);
    ASSERT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, b, worker), 1);
}

/* Returned tokens come back at the next refill. */
TEST_F(TokenBucketTest, ReturnedTokensJoinTheNextRefill)
{
    JIXEventJobDispatcherTokenBucket *b = bucket(passiveBucket(1024, -1, 4, 0));
    TestAgent &ta = testAgent(AgentMode::Leftover, 3000);
    JIXEventJobDispatcherAgent *a = agent(b, thread, ta);
    JIXEventJobDispatcherDefinedJob *j = define(group, ++lastId, 4096);
    ASSERT_EQ(schedule(a, j), 0);
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
    EXPECT_EQ(b->tokens, 0);
    ASSERT_EQ(run(thread), 1);
    EXPECT_EQ(b->returnedTokens, 2);
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
    EXPECT_EQ(b->returnedTokens, 0);
    EXPECT_EQ(b->tokens, 2) << "4 added + 2 returned, 4 granted again";
    EXPECT_EQ(a->bytesGranted, 4096);
}

TEST_F(TokenBucketTest, PropertyChanges)
{
    JIXEventJobDispatcherTokenBucketProperty p = {0, 1000, -1, 1, 0, {1, 0}};
    JIXEventJobDispatcherTokenBucket *b = bucket(p);
    ASSERT_NE(b, nullptr);
    const JIXEventGeneratorEvent *event = reinterpret_cast<const JIXEventGeneratorEvent *>(
        REDAInlineList_getFirst(&generator->pending));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->time.sec, 0) << "token event due at once";
    EXPECT_EQ(event->snooze.frac, 0x20000000u) << "snooze 1/8 of the period";
    {
        LogCapture log;
        JIXEventJobDispatcherTokenBucketProperty passive = p;
        passive.isPassive = 1;
        EXPECT_EQ(JIXEventJobDispatcher_setTokenBucketProperty(dispatcher, b, &passive,
                                                               worker),
                  0);
        EXPECT_TRUE(log.contains("isPassive is immutable")) << log.text();
    }
    JIXEventJobDispatcherTokenBucketProperty slower = p;
    slower.period = JIXNtpTime{5, 0};
    ASSERT_EQ(JIXEventJobDispatcher_setTokenBucketProperty(dispatcher, b, &slower, worker),
              1);
    JIXEventJobDispatcherTokenBucketProperty out{};
    ASSERT_EQ(JIXEventJobDispatcher_getTokenBucketProperty(dispatcher, b, &out), 1);
    EXPECT_EQ(out.period.sec, 5);
    clock.set(100);
    fireTokenEvents();
    event = reinterpret_cast<const JIXEventGeneratorEvent *>(
        REDAInlineList_getFirst(&generator->pending));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->time.sec, 105) << "the new period from this token event on";
    EXPECT_EQ(event->snooze.frac, 0x20000000u) << "the snooze is kept";
    ASSERT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, b, worker), 1);
}

TEST_F(TokenBucketTest, RemovalWaitsForAgentsAndTheTokenEvent)
{
    JIXEventJobDispatcherTokenBucket *b = bucket({0, 1000, -1, 1, 0, {1, 0}});
    JIXEventJobDispatcherAgent *a = agent(b, thread, testAgent());
    {
        ScopedEventMasks warnings(0xFFFF, 3);
        LogCapture log;
        EXPECT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, b, worker), 0);
        EXPECT_TRUE(log.contains("token bucket must contain no agents when deleting"))
            << log.text();
    }
    dropAgent(a);
    ASSERT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, b, worker), 1);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher->tokenBuckets), 1)
        << "an active bucket waits for its token event";
    clock.set(10);
    fireTokenEvents();
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher->tokenBuckets), 0);
    EXPECT_EQ(tokenEventsPending(), 0) << "the event dropped itself";
}

/* A distribution hands out no more tokens than the bucket has, also when
 * an agent runs on its own thread between two passes and so needs again:
 * the second pass shared the tokens left over the agents the first pass
 * left needing, the agent that had run took its share too, and the bucket
 * went below 0, onto -1 ("unlimited"), which granted everything asked. */
TEST_F(TokenBucketTest, AgentRunBetweenPassesDoesNotOverdrawTheBucket)
{
    JIXEventJobDispatcherThread *t1 = ownThread(1);
    JIXEventJobDispatcherThread *t2 = ownThread(2);
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t2, nullptr);
    JIXEventJobDispatcherTokenBucket *b = bucket(passiveBucket(1000, -1, 5, 0));
    TestAgent &ta1 = testAgent(AgentMode::Leftover, 0);
    TestAgent &ta2 = testAgent(AgentMode::Leftover, 0);
    JIXEventJobDispatcherAgent *a1 = agent(b, t1, ta1);
    JIXEventJobDispatcherAgent *a2 = agent(b, t2, ta2);
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(a2, nullptr);
    /* Agents of one level are walked in address order: the first one's
     * thread runs it while the distribution waits for the second's. */
    const bool inOrder = a1 < a2;
    JIXEventJobDispatcherAgent *first = inOrder ? a1 : a2;
    JIXEventJobDispatcherAgent *second = inOrder ? a2 : a1;
    TestAgent &firstAgent = inOrder ? ta1 : ta2;
    need(first, 1000);
    need(second, 100000);
    JIXOsapiSemaphore *secondMutex = second->thread->mutex;
    ASSERT_EQ(JIXOsapiSemaphore_take(secondMutex, nullptr), JIX_OSAPI_SEMAPHORE_STATUS_OK);
    std::thread refill([&] { JIXEventJobDispatcher_addTokens(dispatcher, b, worker); });
    const bool ran = waitUntil([&] { return firstAgent.calls >= 1; }, 30.0);
    /* Its run is over once its thread mutex is free. */
    JIXOsapiSemaphore *firstMutex = first->thread->mutex;
    EXPECT_EQ(JIXOsapiSemaphore_take(firstMutex, nullptr), JIX_OSAPI_SEMAPHORE_STATUS_OK);
    JIXOsapiSemaphore_give(firstMutex);
    JIXOsapiSemaphore_give(secondMutex);
    refill.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(b->tokens, 0);
    /* Every byte granted: in the calls made, and queued but not run yet.
     * The mutexes are taken in the order used above. */
    ASSERT_EQ(JIXOsapiSemaphore_take(secondMutex, nullptr), JIX_OSAPI_SEMAPHORE_STATUS_OK);
    ASSERT_EQ(JIXOsapiSemaphore_take(firstMutex, nullptr), JIX_OSAPI_SEMAPHORE_STATUS_OK);
    int64_t granted = static_cast<int64_t>(a1->bytesGranted) + a2->bytesGranted;
    for (TestAgent *ta : {&ta1, &ta2}) {
        std::lock_guard<std::mutex> lock(ta->mutex);
        for (int32_t g : ta->granted) granted += g;
    }
    JIXOsapiSemaphore_give(firstMutex);
    JIXOsapiSemaphore_give(secondMutex);
    EXPECT_EQ(granted, 5000) << "5 tokens of 1000 octets";
}

/* A token event that fires after the wake-up for shutdown drops itself but
 * leaves a bucket its owner still holds to the shutdown: freed there, the
 * record went back to the pool with its agent and under its owner's
 * reference, and the next bucket asserted was that same record. */
TEST_F(TokenBucketTest, TokenEventAfterWakeupKeepsAHeldBucket)
{
    JIXEventJobDispatcherTokenBucket *b = bucket({0, 1000, -1, 1, 0, {1, 0}});
    ASSERT_NE(b, nullptr);
    JIXEventJobDispatcherAgent *a = agent(b, thread, testAgent());
    ASSERT_NE(a, nullptr);
    wakeForShutdown();
    clock.set(10);
    fireTokenEvents();
    EXPECT_EQ(tokenEventsPending(), 0) << "the event dropped itself";
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher->tokenBuckets), 1);
    JIXEventJobDispatcherTokenBucket *fresh = bucket(passiveBucket(1000, -1, 1, 0));
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, b);
    EXPECT_EQ(fresh->agents->nodeCount, 0);
    /* The owner's removals use the record it still holds. */
    dropAgent(a);
    ASSERT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, b, worker), 1);
    ASSERT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, fresh, worker), 1);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher->tokenBuckets), 1)
        << "the shutdown frees the bucket whose token event is gone";
}

}  // namespace

/* A periodic bucket's token event comes back a period after each pass, so
 * a period of zero or less would have it due again at once, forever, and
 * the event thread would do nothing else. Such a period is refused at
 * creation and as a change (the bucket keeps its property); a passive
 * bucket has no token event, so its period is not looked at. */
TEST_F(TokenBucketTest, APeriodicBucketNeedsAPositivePeriod)
{
    struct Case {
        const char *name;
        JIXNtpTime period;
    } cases[] = {{"zero", {0, 0}}, {"negative", {-1, 0}}, {"negative fraction", {-1, 0x80000000u}}};
    const JIXEventJobDispatcherTokenBucketProperty good = {0, 1000, -1, 1, 0, {1, 0}};
    JIXEventJobDispatcherTokenBucket *b = bucket(good);
    ASSERT_NE(b, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JIXEventJobDispatcherTokenBucketProperty p = good;
        p.period = c.period;
        {
            LogCapture log;
            const int pendingBefore = tokenEventsPending();
            EXPECT_EQ(bucket(p), nullptr);
            EXPECT_EQ(tokenEventsPending(), pendingBefore) << "no token event posted";
            EXPECT_TRUE(log.contains("precondition")) << log.text();
        }
        {
            LogCapture log;
            EXPECT_EQ(JIXEventJobDispatcher_setTokenBucketProperty(dispatcher, b, &p, worker), 0);
            EXPECT_TRUE(log.contains("precondition")) << log.text();
        }
        JIXEventJobDispatcherTokenBucketProperty out{};
        ASSERT_EQ(JIXEventJobDispatcher_getTokenBucketProperty(dispatcher, b, &out), 1);
        EXPECT_EQ(out.period.sec, 1);
        EXPECT_EQ(out.period.frac, 0u);
        JIXEventJobDispatcherTokenBucketProperty passive = passiveBucket(1000, -1, 1, 0);
        passive.period = c.period;
        JIXEventJobDispatcherTokenBucket *pb = bucket(passive);
        EXPECT_NE(pb, nullptr) << "a passive bucket's period is not used";
        if (pb != nullptr) {
            EXPECT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, pb, worker), 1);
        }
    }
    ASSERT_EQ(JIXEventJobDispatcher_removeTokenBucket(dispatcher, b, worker), 1);
}

/* A refill of an unlimited tokensAddedPerPeriod sets the tokens to
 * maxTokens and so spends what agents gave back since the last one; kept,
 * the tokens returned over many such periods would all come at once with
 * the first refill after the property turns finite. */
TEST_F(TokenBucketTest, ASetToMaximumRefillSpendsTheReturnedTokens)
{
    JIXEventJobDispatcherTokenBucket *b = bucket(passiveBucket(1024, 4, -1, 0));
    ASSERT_NE(b, nullptr);
    TestAgent &ta = testAgent(AgentMode::Leftover, 3000);
    JIXEventJobDispatcherAgent *a = agent(b, thread, ta);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(schedule(a, define(group, ++lastId, 4096)), 0);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
        EXPECT_EQ(a->bytesGranted, 4096);
        ASSERT_EQ(run(thread), 1);
        EXPECT_EQ(b->returnedTokens, 2) << "only the last period's 3000 octets back";
    }
    JIXEventJobDispatcherTokenBucketProperty finite = passiveBucket(1024, -1, 1, 0);
    ASSERT_EQ(JIXEventJobDispatcher_setTokenBucketProperty(dispatcher, b, &finite, worker), 1);
    ASSERT_EQ(JIXEventJobDispatcher_addTokens(dispatcher, b, worker), 1);
    EXPECT_EQ(a->bytesGranted + 1024 * b->tokens, 3 * 1024) << "1 added + 2 returned";
}
