/*
 * Drives JIXOsapiBarrier with real threads: blocking until the last arrival, reuse over many
 * rounds, size changes while threads wait or leave, and creation that fails. Tests that need a
 * known state start their waiters, poll the barrier's wait count through waitFor until these are
 * counted in, and then arrive or change the size from the main thread. Passes and errors are
 * tallied in atomics, and the threads are joined before the final checks and before the barrier is
 * deleted.
 */
#include "platform/Barrier.h"

#include "platform/HeapTestSupport.h"
#include "platform/Semaphore.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int OK = JIX_OSAPI_SEMAPHORE_STATUS_OK;

// Polls cond about every 100 microseconds for up to five seconds. At the deadline cond is
// evaluated once more, so a condition met since the last poll still counts. It must bear being
// called repeatedly.
template <typename F>
bool waitFor(F cond)
{
    auto start = std::chrono::steady_clock::now();
    while (!cond()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5))
            return cond();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

TEST(BarrierTest, WaitersBlockUntilTheLastArrives)
{
    JIXOsapiBarrier *b = JIXOsapiBarrier_new(3);
    ASSERT_NE(b, nullptr);
    // The second round shows that the first left the barrier usable.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> passed{0};
        std::vector<std::thread> early;
        for (int i = 0; i < 2; ++i) {
            early.emplace_back([&] {
                EXPECT_EQ(JIXOsapiBarrier_wait(b), OK);
                ++passed;
            });
        }
        // Both threads must be counted in first; otherwise the zero checked below could just mean
        // that they had not started.
        ASSERT_TRUE(waitFor([&] { return JIXOsaopiBarrier_getCurrentWaitCount(b) == 2; }));
        // Gives a waiter let through too early the time to raise passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(passed.load(), 0);
        // The main thread is the third arrival and completes the round.
        EXPECT_EQ(JIXOsapiBarrier_wait(b), OK);
        for (std::thread &t : early) t.join();
        EXPECT_EQ(passed.load(), 2);
        EXPECT_EQ(JIXOsaopiBarrier_getCurrentWaitCount(b), 0);
    }
    JIXOsapiBarrier_delete(b);
}

/* Each thread counts its arrival for the round before waiting; after the
 * wait every arrival of that round must be in, and no thread of the next
 * round may have counted into this one. */
TEST(BarrierTest, SurvivesManyRounds)
{
    constexpr int kThreads = 5;
    constexpr int kRounds = 1000;
    JIXOsapiBarrier *b = JIXOsapiBarrier_new(kThreads);
    ASSERT_NE(b, nullptr);
    // Atomics can be neither copied nor moved, so the vector gets its full length here and is not
    // grown later.
    std::vector<std::atomic<int>> arrived(kRounds);
    for (auto &a : arrived) a = 0;
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                ++arrived[r];
                if (JIXOsapiBarrier_wait(b) != OK) ++errors;
                if (arrived[r] != kThreads) ++errors;
                // Other threads may already have arrived for round r + 1, so a count there is no
                // error in itself. The last round, r = 999, has no next element to read.
                if (r + 1 < kRounds && arrived[r + 1] > kThreads) ++errors;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(JIXOsaopiBarrier_getCurrentWaitCount(b), 0);
    JIXOsapiBarrier_delete(b);
}

TEST(BarrierTest, SetSizeToTheWaitingCountReleasesThem)
{
    JIXOsapiBarrier *b = JIXOsapiBarrier_new(4);
    ASSERT_NE(b, nullptr);
    std::vector<std::thread> waiters;
    std::atomic<int> passed{0};
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            EXPECT_EQ(JIXOsapiBarrier_wait(b), OK);
            ++passed;
        });
    }
    ASSERT_TRUE(waitFor([&] { return JIXOsaopiBarrier_getCurrentWaitCount(b) == 2; }));
    {
        LogCapture capture;
        // Two threads wait, so size 1 is refused with one log line, and both stay blocked.
        EXPECT_EQ(JIXOsapiBarrier_setSize(b, 1), JIX_OSAPI_SEMAPHORE_STATUS_ERROR);
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{
                      "JIXOsapiBarrier_modifySize:current number of threads "
                      "waiting is bigger than the new size\n"});
    }
    EXPECT_EQ(JIXOsapiBarrier_setSize(b, 5), OK); /* larger: still waiting */
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(passed.load(), 0);
    // Size 2 equals the number waiting, so the resize itself ends the round without a further
    // arrival.
    EXPECT_EQ(JIXOsapiBarrier_setSize(b, 2), OK);
    for (std::thread &t : waiters) t.join();
    EXPECT_EQ(passed.load(), 2);

    /* The barrier keeps working with its new size. */
    std::thread other([&] { EXPECT_EQ(JIXOsapiBarrier_wait(b), OK); });
    // Created for 4, the barrier now completes a round with two threads.
    EXPECT_EQ(JIXOsapiBarrier_wait(b), OK);
    other.join();
    JIXOsapiBarrier_delete(b);
}

/* A size equal to the waiting count releases the threads waiting; with none
 * waiting there is nobody to release, and the next round still waits for
 * all of its threads. */
TEST(BarrierTest, SetSizeWithNobodyWaitingReleasesNobodyLater)
{
    JIXOsapiBarrier *b = JIXOsapiBarrier_new(2);
    ASSERT_NE(b, nullptr);
    // Zero equals the waiting count here and is accepted, although creation refuses a size below
    // 2. Were this kept as a pending release, the first thread below would pass alone.
    EXPECT_EQ(JIXOsapiBarrier_setSize(b, 0), OK);
    EXPECT_EQ(JIXOsapiBarrier_setSize(b, 2), OK);
    std::atomic<int> passed{0};
    std::thread first([&] {
        EXPECT_EQ(JIXOsapiBarrier_wait(b), OK);
        ++passed;
    });
    // Ends on either outcome, so a thread that passed early does not cost the full timeout.
    EXPECT_TRUE(waitFor(
        [&] { return passed.load() != 0 || JIXOsaopiBarrier_getCurrentWaitCount(b) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const bool alone = passed.load() != 0;
    EXPECT_FALSE(alone) << "one thread passed a barrier of two";
    // Had the first thread already passed, a wait here would lack its partner and block for good.
    if (!alone) {
        EXPECT_EQ(JIXOsapiBarrier_wait(b), OK);
    }
    first.join();
    EXPECT_EQ(passed.load(), 1);
    EXPECT_EQ(JIXOsaopiBarrier_getCurrentWaitCount(b), 0);
    JIXOsapiBarrier_delete(b);
}

/* Setting the size a round already has while that round's threads are
 * leaving must not close the turnstile they are leaving through. Run in a
 * child process so a hang is reported instead of stalling the suite. */
TEST(BarrierTest, SetSizeWhileARoundLeavesDoesNotHang)
{
    // The child reports by exit code: 2 when creation fails, 3 when a call returned an error, 0
    // otherwise. It leaves through _exit, which skips the exit handlers and stdio buffers
    // inherited from the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        JIXOsapiBarrier *b = JIXOsapiBarrier_new(2);
        if (b == nullptr) _exit(2);
        std::atomic<bool> done{false};
        std::atomic<int> errors{0};
        // Runs across all 20000 rounds, since done is set only after both waiting threads are
        // joined. The barrier is deleted once this thread has ended too.
        std::thread setter([&] {
            while (!done) {
                if (JIXOsapiBarrier_setSize(b, 2) != OK) ++errors;
            }
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                for (int r = 0; r < 20000; ++r) {
                    if (JIXOsapiBarrier_wait(b) != OK) ++errors;
                }
            });
        }
        for (std::thread &t : threads) t.join();
        done = true;
        setter.join();
        JIXOsapiBarrier_delete(b);
        _exit(errors == 0 ? 0 : 3);
    }
    int status = 0;
    pid_t ended = 0;
    // Allows about ten seconds, 1000 polls of 10 ms; waitpid with WNOHANG returns 0 while the
    // child still runs.
    for (int i = 0; i < 1000 && ended == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = waitpid(child, &status, WNOHANG);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        // Reaps the killed child so that no zombie remains.
        waitpid(child, &status, 0);
        FAIL() << "the barrier hung";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(BarrierTest, CreationFailures)
{
    {
        LogCapture capture;
        EXPECT_EQ(JIXOsapiBarrier_new(1), nullptr);
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{
                      "JIXOsapiBarrier_initialize:invalid barrier size. It "
                      "must be a number >= 2\n",
                      "JIXOsapiBarrier_new:!init JIXOsapiBarrier\n"}));
    }
    // Entry n - 1 is the message expected when allocation n fails, so the order follows that of
    // creation: structure, mutex, first semaphore, second semaphore.
    const char *failures[] = {
        "JIXOsapiBarrier_new:no space on heap for structure of size",
        "JIXOsapiBarrier_initialize:!create mutex\n",
        "JIXOsapiBarrier_initialize:!create first JIXOsapiSemaphore\n",
        "JIXOsapiBarrier_initialize:!create second JIXOsapiSemaphore\n"};
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        LogCapture capture;
        JIXOsapiHeapTestSupport_failNthAllocation(n);
        EXPECT_EQ(JIXOsapiBarrier_new(2), nullptr);
        // Clears the injection so that it cannot hit a later allocation.
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        EXPECT_TRUE(capture.contains(failures[n - 1])) << capture.text();
        // When the structure itself is not allocated, n = 1, there is nothing to initialise, so
        // only the heap message is expected.
        if (n > 1) {
            EXPECT_TRUE(capture.contains(
                "JIXOsapiBarrier_new:!init JIXOsapiBarrier\n"));
        }
    }
    // Creation succeeds and the fifth failure is still pending, which shows that the loop above
    // covered every allocation creation makes.
    JIXOsapiHeapTestSupport_failNthAllocation(5);
    JIXOsapiBarrier *b = JIXOsapiBarrier_new(2);
    EXPECT_NE(b, nullptr);
    EXPECT_TRUE(JIXOsapiHeapTestSupport_failurePending());
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    JIXOsapiBarrier_delete(b);
}

}  // namespace
