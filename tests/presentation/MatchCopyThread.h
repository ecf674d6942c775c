/* MatchCopyThread: a thread of a test that copies match records over and
 * over while the test changes them, as the remote-endpoint change paths
 * and the activity check copy them (without the record's area, checked by
 * its epoch), so that ThreadSanitizer sees every store the change makes
 * into an open match beside a copy. Each pass runs on a worker of the
 * thread's own; the thread stops when stopped (or destroyed), or when a
 * pass returns false.
 * Threads: made, waited for and stopped by the test's thread; the passes
 * run on the copying thread. */
#ifndef TESTS_PRESENTATION_MATCHCOPYTHREAD_H
#define TESTS_PRESENTATION_MATCHCOPYTHREAD_H

#include "presentation/CursorTestSupport.h"

#include "presentation/PsServiceImpl.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace jixtest {

class MatchCopyThread {
public:
    /* One pass of the copying thread on its worker; false stops it. */
    using Pass = std::function<bool(REDAWorker *worker)>;

    MatchCopyThread(REDAWorkerFactory *factory, Pass pass)
            : thread_([this, factory, pass] { run(factory, pass); })
    {
    }
    ~MatchCopyThread() { stop(); }
    MatchCopyThread(const MatchCopyThread &) = delete;
    MatchCopyThread &operator=(const MatchCopyThread &) = delete;

    /* Waits (up to 10 s) until the thread has made a pass, and expects
     * one made. */
    void expectCopying()
    {
        for (int i = 0; i < 2000 && passes_ == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(passes_.load(), 0);
    }
    /* Stops the thread after its pass under way and waits for it. */
    void stop()
    {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int passes() const { return passes_.load(); }

private:
    void run(REDAWorkerFactory *factory, const Pass &pass)
    {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "copier");
        ASSERT_NE(nullptr, w);
        while (!done_) {
            if (!pass(w)) break;
            ++passes_;
        }
        REDAWorkerFactory_destroyWorker(factory, w);
    }

    /* before the thread, which reads them from its start */
    std::atomic<bool> done_{false};
    std::atomic<int> passes_{0};
    std::thread thread_;
};

/* A pass copying every match record of the table of perWorker (named
 * table in what a refused start logs), each checked by its epoch, and
 * when noLock is 0 under the record's area should the check fail.
 * Returns: false when the cursor does not start. */
inline MatchCopyThread::Pass copyEachMatch(REDACursorPerWorker *perWorker, const char *table,
                                           int noLock)
{
    return [perWorker, table, noLock](REDAWorker *w) {
        REDACursor *c = PRESTest_startCursor(perWorker, table, w);
        if (c == nullptr) return false;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            PRESPsServiceMatchingRW copy;
            (void)REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy, 0, noLock);
        }
        REDACursor_finish(c);
        return true;
    };
}

}  // namespace jixtest

#endif  // TESTS_PRESENTATION_MATCHCOPYTHREAD_H
