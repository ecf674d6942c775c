/* WaitsetTestSupport: the worker factory, workers and areas the condition
 * and wait-set tests share (guard areas at 40, group areas at 20 and 30,
 * wait-set areas at 70), and small helpers that read a wait set's state
 * inside its area. Threads: workers are made up front, one per test thread. */
#ifndef TESTS_PRESENTATION_WAITSETTESTSUPPORT_H
#define TESTS_PRESENTATION_WAITSETTESTSUPPORT_H

#include "presentation/Condition.h"
#include "presentation/PresentationTypes.h"
#include "presentation/Waitset.h"

#include "datastruct/Worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace waitsettest {

constexpr int GUARD_LEVEL = 40;
constexpr int WAITSET_LEVEL = 70;
constexpr int WORKERS = 12;

inline JIXNtpTime millis(int ms)
{
    return JIXNtpTime{ms / 1000, JIXNtpTime_fracFromNanosec(static_cast<uint32_t>(ms % 1000) * 1000000u)};
}

const JIXNtpTime INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

/* Elapsed milliseconds on the steady clock since start. */
inline long elapsedMs(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

class WaitsetFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = REDAWorkerFactory_new(4);
        ASSERT_NE(nullptr, factory);
        for (int i = 0; i < WORKERS; ++i) {
            const std::string name = "w" + std::to_string(i);
            workers.push_back(REDAWorkerFactory_createWorker(factory, name.c_str()));
            ASSERT_NE(nullptr, workers.back());
        }
        worker = workers[0];
    }
    void TearDown() override
    {
        for (REDAExclusiveArea *a : areas) REDAWorkerFactory_destroyExclusiveArea(factory, a);
        for (REDAWorker *w : workers) REDAWorkerFactory_destroyWorker(factory, w);
        REDAWorkerFactory_delete(factory);
    }

    /* A new area of level, freed at tear-down. */
    REDAExclusiveArea *area(int level)
    {
        areas.push_back(REDAWorkerFactory_createExclusiveArea(factory, level));
        return areas.back();
    }
    /* A wait set in an area of its own. */
    PRESWaitSet *newWaitSet(int maxCount = 0, const JIXNtpTime *delay = nullptr)
    {
        return PRESWaitSet_new_ex(maxCount, delay, area(WAITSET_LEVEL), worker);
    }
    /* A guard condition in an area of its own whose user object is itself. */
    PRESGuardCondition *newGuard()
    {
        PRESGuardCondition *g = PRESGuardCondition_new(nullptr, area(GUARD_LEVEL), worker);
        if (g != nullptr) PRESCondition_setUserObject(g, g);
        return g;
    }

    /* Reads f(ws) inside the wait set's area with worker w. */
    template <typename F>
    auto underArea(PRESWaitSet *ws, REDAWorker *w, F f) -> decltype(f(ws))
    {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, ws->exclusiveArea));
        auto value = f(ws);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(w, nullptr, ws->exclusiveArea));
        return value;
    }
    int eventCount(PRESWaitSet *ws, REDAWorker *w = nullptr)
    {
        return underArea(ws, w != nullptr ? w : worker, [](PRESWaitSet *s) { return s->eventCount; });
    }
    int trueCount(PRESWaitSet *ws, REDAWorker *w = nullptr)
    {
        return underArea(ws, w != nullptr ? w : worker, [](PRESWaitSet *s) { return s->trueCount; });
    }

    /* After a successful wait: the fired count and the listed user
     * objects; ends the wait. */
    std::vector<void *> listFiredAndEnd(PRESWaitSet *ws, REDAWorker *w, int *count = nullptr)
    {
        std::vector<void *> listed;
        const int n = PRESWaitSet_start_conditions_iterator(ws, 1, w);
        if (count != nullptr) *count = n;
        while (void *o = PRESWaitSet_get_next_condition(ws, 1, w)) listed.push_back(o);
        PRESWaitSet_end_conditions_iterator(ws, w);
        PRESWaitSet_end_wait(ws, w);
        return listed;
    }

    REDAWorkerFactory *factory = nullptr;
    std::vector<REDAWorker *> workers;
    REDAWorker *worker = nullptr;
    std::vector<REDAExclusiveArea *> areas;
};

}  // namespace waitsettest

#endif
