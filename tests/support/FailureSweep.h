/* FailureSweep: allocation-failure sweeps. Allocation N = 1, 2, ... of the
 * code under test is made to fail in turn, until a run completes without
 * reaching the armed failure; each failed run must fail cleanly (the test
 * says how), and leaks of a failed run are caught by LeakSanitizer at exit.
 * Threads: the test's thread; the heap's failure hook is process-wide. */
#ifndef TESTS_SUPPORT_FAILURESWEEP_H
#define TESTS_SUPPORT_FAILURESWEEP_H

#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace jixtest {

/* The loop of a sweep; set-up and checks between arm and disarm stay the
 * test's own:
 *   for (AllocationFailureSweep sweep("parser"); sweep.next();) {
 *       ...set-up, not swept...
 *       sweep.arm();
 *       Thing *thing = Thing_new();
 *       if (sweep.disarm()) { ...thing is complete... }
 *       else                { ...thing failed cleanly, at sweep.step()... }
 *       ...clean-up...
 *   }
 * A sweep that passes its limit of steps without a complete run fails the
 * test. */
/* Which allocations a sweep counts: every thread's, or only those of the
 * thread that arms it (for code that runs threads of its own, or beside
 * threads of the fixture, which would otherwise take the failure). */
enum class SweptThreads { Any, Calling };

class AllocationFailureSweep {
public:
    explicit AllocationFailureSweep(const char *what, int limit = 100000,
                                    SweptThreads threads = SweptThreads::Any)
        : what_(what), limit_(limit), threads_(threads)
    {
    }
    ~AllocationFailureSweep() { JIXOsapiHeapTestSupport_failNthAllocation(0); }
    AllocationFailureSweep(const AllocationFailureSweep &) = delete;
    AllocationFailureSweep &operator=(const AllocationFailureSweep &) = delete;

    /* Moves to the next step. Returns: false once a run was complete (or
     * the limit passed, which is a test failure). */
    bool next()
    {
        if (complete_) return false;
        if (++step_ > limit_) {
            ADD_FAILURE() << what_ << ": no complete run in " << limit_
                          << " steps";
            return false;
        }
        return true;
    }

    /* Makes allocation step() from now on fail. */
    void arm()
    {
        if (threads_ == SweptThreads::Calling) {
            JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(step_);
        } else {
            JIXOsapiHeapTestSupport_failNthAllocation(step_);
        }
    }

    /* Clears the armed failure. Returns: true when the run did not reach
     * it (the run was complete; the sweep ends after this step). */
    bool disarm()
    {
        complete_ = JIXOsapiHeapTestSupport_failurePending() != 0;
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        return complete_;
    }

    /* Returns: the allocation failing in this step (1 for the first). */
    int step() const { return step_; }

    /* Returns: the allocations of the complete run, or -1 before it. */
    int allocations() const { return complete_ ? step_ - 1 : -1; }

private:
    const char *what_;
    int limit_;
    SweptThreads threads_;
    int step_ = 0;
    bool complete_ = false;
};

/* Whether each failed run of a sweep must leave a log line. */
enum class FailureLog { Dropped, Required };

/* Sweeps make(): it returns an object pointer or NULL, and must return
 * NULL in every run whose failure it reached; destroy releases a non-NULL
 * one. Messages of the failures are captured; with FailureLog::Required
 * each failed run must have logged at least one line.
 * Returns: the number of allocations a successful construction makes, or
 * -1 when the sweep did not end. */
template <typename Make, typename Destroy>
int sweepAllocationFailures(const char *what, Make make, Destroy destroy,
                            FailureLog logging = FailureLog::Dropped)
{
    AllocationFailureSweep sweep(what);
    while (sweep.next()) {
        LogCapture log; /* failures log; keep the output clean */
        sweep.arm();
        auto *object = make();
        if (sweep.disarm()) {
            EXPECT_NE(object, nullptr)
                << what << ": no failure yet at " << sweep.step();
        } else {
            EXPECT_EQ(object, nullptr)
                << what << ": allocation " << sweep.step() << " failed";
            if (logging == FailureLog::Required) {
                EXPECT_FALSE(log.lines().empty())
                    << what << ": failure " << sweep.step() << " is logged";
            }
        }
        if (object != nullptr) destroy(object);
    }
    return sweep.allocations();
}

}  // namespace jixtest

/* The datastruct tests call it unqualified. */
using jixtest::sweepAllocationFailures;

#endif
