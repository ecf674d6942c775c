/* FreshWorkerSweep: allocation-failure sweep steps run on a worker whose
 * cursors are still to be made (each cursor start then allocates). One
 * step of an operation: a fresh worker is made, the operation runs on it
 * between arm and disarm with the log captured, the worker's areas are
 * checked to be as it found them, and the worker is destroyed; the checks
 * of the operation's effects stay the test's own. And the whole sweep of a
 * link, whose failed runs are linked again on the same fresh worker.
 * Layer: tests (presentation). Threads: the test's thread. */
#ifndef TESTS_PRESENTATION_FRESHWORKERSWEEP_H
#define TESTS_PRESENTATION_FRESHWORKERSWEEP_H

#include "datastruct/Worker.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace jixtest {

/* What an operation without an answer hands back. */
struct NoAnswer {};

/* What operation(worker) answers: its result, or NoAnswer for a void one. */
template <typename Operation, typename Result = std::invoke_result_t<Operation &, REDAWorker *>>
using FreshWorkerAnswer = std::conditional_t<std::is_void_v<Result>, NoAnswer, Result>;

/* What one step on a fresh worker found. */
template <typename Answer>
struct FreshWorkerRun {
    bool made;     /* the fresh worker was made (the test cannot go on if not) */
    bool complete; /* the run did not reach the armed failure */
    Answer answer; /* the operation's answer (NoAnswer for a void one) */
};

/* Runs operation(fresh) as step sweep.step() of the sweep on a fresh worker
 * of factory, and checks (EXPECT, naming the step) that it leaves the
 * worker's areas as it found them:
 *   const auto run = jixtest::sweepOnFreshWorker(sweep, factory,
 *       [&](REDAWorker *fresh) { return operation(..., fresh); });
 *   ASSERT_TRUE(run.made);
 *   if (run.complete) { ...run.answer... }
 * Returns: whether the worker was made and the run complete, and the
 * operation's answer (value-initialized when the worker was not made).
 * Ownership: the fresh worker is the factory's, destroyed before return. */
template <typename Operation>
FreshWorkerRun<FreshWorkerAnswer<Operation>> sweepOnFreshWorker(AllocationFailureSweep &sweep,
                                                                REDAWorkerFactory *factory,
                                                                Operation operation)
{
    FreshWorkerRun<FreshWorkerAnswer<Operation>> run{};
    REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
    EXPECT_NE(nullptr, fresh) << "step " << sweep.step() << ": no fresh worker";
    if (fresh == nullptr) return run;
    run.made = true;
    {
        LogCapture quiet;
        AreaEntries held(fresh);
        sweep.arm();
        if constexpr (std::is_void_v<std::invoke_result_t<Operation &, REDAWorker *>>) {
            operation(fresh);
        } else {
            run.answer = operation(fresh);
        }
        run.complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": the fresh worker holds "
                                      << held.now() << " area entries";
    }
    REDAWorkerFactory_destroyWorker(factory, fresh);
    return run;
}

/* Sweeps link(fresh) on a worker new to the tables, one fresh worker a
 * step, counting the allocations of the calling thread only: every run
 * leaves the worker's areas as it found them; a complete run answers 1 and
 * leaves what expectLinked(when, step) checks, a failed one what
 * expectRemoved(when, step) checks, and linked again on the same worker it
 * answers 1 and links. expectRemoved also takes the link down, so each
 * step starts unlinked. Stops at the first step with a failure; the caller
 * then checks HasFailure(). */
template <typename Link, typename ExpectLinked, typename ExpectRemoved>
void sweepLinkOnFreshWorker(const char *what, REDAWorkerFactory *factory, Link link,
                            ExpectLinked expectLinked, ExpectRemoved expectRemoved)
{
    for (AllocationFailureSweep sweep(what, 2000, SweptThreads::Calling); sweep.next();) {
        LogCapture log;
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "swept");
        ASSERT_NE(nullptr, fresh) << what << " step " << sweep.step();
        AreaEntries held(fresh);
        sweep.arm();
        const int linked = link(fresh);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << what << " step " << sweep.step() << ": " << held.now();
        if (complete) {
            EXPECT_EQ(1, linked) << what << log.text();
            expectLinked(" complete run", sweep.step());
            expectRemoved(" complete run", sweep.step());
        } else {
            expectRemoved(" failed at ", sweep.step());
            EXPECT_EQ(1, link(fresh)) << what << " again after " << sweep.step() << log.text();
            expectLinked(" again after ", sweep.step());
            expectRemoved(" again after ", sweep.step());
        }
        REDAWorkerFactory_destroyWorker(factory, fresh);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace jixtest

#endif
