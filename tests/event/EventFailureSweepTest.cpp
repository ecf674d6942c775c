/* Allocation failure sweeps of the constructors that start no thread: each
 * failed construction returns NULL and leaves nothing allocated (checked by
 * LeakSanitizer at exit). */
#include "event/EventTimer.h"
#include "event/JobDispatcher.h"
#include "event/PassiveGenerator.h"

#include "EventTestSupport.h"
#include "support/FailureSweep.h"

#include <gtest/gtest.h>

namespace {

using jixtest::sweepAllocationFailures;

// Both timer kinds share the type JIXEventTimer, so the compiler would accept a mismatched pair;
// each sweep must pass the delete function that belongs to its constructor.
TEST(EventFailureSweepTest, TimersAndPassiveGenerator)
{
    EXPECT_GT(sweepAllocationFailures(
                  "smart timer", [] { return JIXEventSmartTimer_new(); },
                  [](JIXEventTimer *t) { JIXEventSmartTimer_delete(t); }),
              0);
    EXPECT_GT(sweepAllocationFailures(
                  "polled timer", [] { return JIXEventPolledTimer_new(nullptr); },
                  [](JIXEventTimer *t) { JIXEventPolledTimer_delete(t); }),
              0);
    // Declared outside the sweep because each generator built in it is given a pointer to this
    // clock.
    ManualClock clock;
    EXPECT_GT(sweepAllocationFailures(
                  "passive generator",
                  [&] { return JIXEventPassiveGenerator_new(&clock.clock, nullptr); },
                  [](JIXEventPassiveGenerator *g) { JIXEventPassiveGenerator_delete(g); }),
              0);
}

TEST(EventFailureSweepTest, JobDispatcher)
{
    // The factory, worker and generator are built before the sweep, so the swept callable
    // constructs nothing but the dispatcher, and one set serves all its attempts.
    ManualClock clock;
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "main");
    JIXEventPassiveGenerator *generator = JIXEventPassiveGenerator_new(&clock.clock, nullptr);
    // Value initialization zeroes the settings that are not assigned below; the six growth
    // settings all get the same values.
    JIXEventJobDispatcherProperty property{};
    JIXEventJobDispatcherGrowth g = {2, 8, -1};
    property.definedJobs = property.scheduledJobs = property.agents = g;
    property.groups = property.threads = property.tokenBuckets = g;
    EXPECT_GT(sweepAllocationFailures(
                  "job dispatcher",
                  [&] {
                      return JIXEventJobDispatcher_new(&clock.clock, &generator->base,
                                                       factory, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, &property, worker);
                  },
                  [&](JIXEventJobDispatcher *d) {
                      // The three calls must come in this order, since shutdown and delete return
                      // 0 when the step before them has not been taken.
                      EXPECT_EQ(JIXEventJobDispatcher_preShutdownWakeup(d), 1);
                      EXPECT_EQ(JIXEventJobDispatcher_shutdown(d, worker), 1);
                      EXPECT_EQ(JIXEventJobDispatcher_delete(d, worker), 1);
                  }),
              0);
    // The generator goes only after the sweep, because each dispatcher was built with a pointer to
    // its base.
    JIXEventPassiveGenerator_delete(generator);
    REDAWorkerFactory_delete(factory);
}

}  // namespace
