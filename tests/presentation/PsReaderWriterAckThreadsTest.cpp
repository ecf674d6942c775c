/* Injected samples under real threads: one thread injects through
 * PRESPsReader_addSample, one waits on a read condition in a wait set and,
 * at each wake-up, hands over to a third that reads, takes and returns the
 * loans. Every sample is taken exactly once and in order, and the waiter
 * never sleeps through a condition that is true (a lost wake-up). */
#include "presentation/PsReaderWriter.h"

#include "presentation/PsReadCondition.h"
#include "presentation/Waitset.h"

#include "PsReaderReadFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int32_t kSamples = 3000;

using ThreadsTest = psread::ReaderReadFixture;

// Passed to enabledReader as the hook that sets the reader's limits. The taker may lag behind, so
// up to all 3000 samples can be queued at once; 3016 holds them with 16 to spare. They share one
// key, so the per-instance limit must be as large as the total.
void roomForAll(PRESPsServiceReaderRW *rw)
{
    rw->qos.resourceLimits.maxSamples = kSamples + 16;
    rw->qos.resourceLimits.maxSamplesPerInstance = kSamples + 16;
}

TEST_F(ThreadsTest, InjectWaitAndTakeLoseNothing)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104, 64, roomForAll);
    ASSERT_NE(nullptr, rw);
    PRESReadCondition *any = PRESPsReader_createReadCondition(&rw->reader, -1, -1, -1, -1, worker);
    ASSERT_NE(nullptr, any);
    REDAExclusiveArea *waitSetArea = REDADatabase_createExclusiveArea(database, 70, worker);
    ASSERT_NE(nullptr, waitSetArea);
    PRESWaitSet *ws = PRESWaitSet_new(waitSetArea, worker);
    ASSERT_NE(nullptr, ws);
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, &any->base, worker));
    PRESPsReader *reader = &rw->reader;

    // Each thread passes its own worker to the calls it makes; the fixture's worker stays with the
    // main thread.
    REDAWorker *injectWorker = REDAWorkerFactory_createWorker(factory, "inject");
    REDAWorker *waitWorker = REDAWorkerFactory_createWorker(factory, "wait");
    REDAWorker *takeWorker = REDAWorkerFactory_createWorker(factory, "take");
    // The fatal assertions end here, before any thread exists: an early return past a joinable
    // std::thread would terminate the process.
    ASSERT_TRUE(injectWorker && waitWorker && takeWorker);

    std::atomic<int32_t> taken{0};
    // The threads count their errors here, and the main thread checks the totals after the joins.
    // A non-zero count also ends the waiter's loop.
    std::atomic<int> failures{0};
    std::atomic<int> lostWakeUps{0};
    std::atomic<int> wakeUps{0};
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    int tokens = 0; /* hand-overs from the waiter not yet served */

    std::thread inject([&] {
        for (int32_t a = 1; a <= kSamples; ++a) {
            // The value runs from 1 to 3000 in injection order, which lets the taker check both
            // order and completeness.
            const psrq::Data d = {a, a};
            const JIXNtpTime now = {100 + a, 0};
            const uint8_t key[16] = {7};
            if (!PRESPsReader_addSample(reader, jixtest::copyPlainSampleIn<psrq::Data>, &d, psread::kWriters, key,
                                        &now, 0, &now, &now, injectWorker)) {
                ++failures;
            }
            if (a % 64 == 0) std::this_thread::yield();
        }
    });
    std::thread take([&] {
        int32_t expected = 1;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return tokens > 0 || stop.load(); });
                // A stop does not cancel a pending hand-over: the thread returns only once no
                // token is left.
                if (tokens == 0) return;
            }
            /* a read first (the samples become READ, the condition stays
             * true), then takes until nothing is left */
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t n = 0, k = 0, reason = 0;
            if (!PRESPsReader_readOrTakeI(reader, &reason, &samples, &n, &infos, &k, 0, 8, -1, -1,
                                          -1, -1, -1, nullptr, takeWorker)) {
                ++failures;
            } else if (n > 0) {
                PRESPsReader_finish(reader, samples, n, infos, k, 1, takeWorker);
            }
            do {
                // Cleared on each round so that the loop test cannot see the count of the batch
                // before.
                n = 0;
                if (!PRESPsReader_readOrTakeI(reader, &reason, &samples, &n, &infos, &k, 1, 64, -1,
                                              -1, -1, -1, -1, nullptr, takeWorker)) {
                    ++failures;
                    break;
                }
                for (int32_t i = 0; i < n; ++i) {
                    // Compared while the loan is still held. expected advances even on a mismatch,
                    // so one gap keeps counting: if 5 is missing, 6 is compared with 5, then 7
                    // with 6.
                    if (static_cast<psrq::Data *>(samples[i])->a != expected++) ++failures;
                }
                if (n > 0) PRESPsReader_finish(reader, samples, n, infos, k, 1, takeWorker);
                // Added before the token is given back, so the waiter's loop test already sees
                // this batch when it resumes.
                taken += n > 0 ? n : 0;
            } while (n > 0);
            {
                std::lock_guard<std::mutex> lock(m);
                --tokens;
            }
            cv.notify_all();
        }
    });
    std::thread wait([&] {
        const JIXNtpTime timeout = {2, 0};
        const JIXNtpTime recheck = {1, 0};
        while (taken.load() < kSamples && failures.load() == 0) {
            int rc = PRESWaitSet_wait(ws, &timeout, waitWorker);
            // A timeout alone proves nothing, as the injector may just be slow, and a sample may
            // arrive between the timeout and this check. Only a second wait that also times out,
            // with the condition seen true before it, counts as a lost wake-up.
            if (rc == PRES_RETCODE_TIMEOUT &&
                PRESCondition_get_trigger_value(&any->base, waitWorker) == 1) {
                /* true now: a working wait returns at once */
                rc = PRESWaitSet_wait(ws, &recheck, waitWorker);
                if (rc == PRES_RETCODE_TIMEOUT) {
                    ++lostWakeUps;
                    break;
                }
            }
            // The condition was false at the check, so there is nothing to hand over and the wait
            // starts again.
            if (rc == PRES_RETCODE_TIMEOUT) continue;
            if (rc != PRES_RETCODE_OK) {
                ++failures;
                break;
            }
            PRESWaitSet_end_wait(ws, waitWorker);
            ++wakeUps;
            std::unique_lock<std::mutex> lock(m);
            ++tokens;
            cv.notify_all();
            // Holds the waiter until the taker has drained the reader, so tokens is never above 1.
            // A sample injected after the last empty take leaves work behind, and the next wait
            // has to notice it.
            cv.wait(lock, [&] { return tokens == 0; });
        }
        stop = true;
        cv.notify_all();
    });
    // The lambdas capture locals by reference, so all three threads must end before the results
    // are read and the objects destroyed.
    inject.join();
    wait.join();
    take.join();

    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, lostWakeUps.load());
    EXPECT_EQ(kSamples, taken.load());
    EXPECT_GT(wakeUps.load(), 0);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&any->base, worker)) << "nothing left";
    EXPECT_FALSE(anyLoans(rw));
    EXPECT_EQ(0, rw->statuses.sampleRejected.totalCount);
    // Teardown runs from user to used: the wait set goes before its attached condition and its
    // exclusive area, and the workers go last.
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(&rw->reader, any, worker));
    REDADatabase_destroyExclusiveArea(database, waitSetArea, worker);
    for (REDAWorker *w : {injectWorker, waitWorker, takeWorker}) {
        REDAWorkerFactory_destroyWorker(factory, w);
    }
}

}  // namespace
