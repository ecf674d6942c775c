/* A write run on a thread of its own, with a worker of its own, for the
 * tests that let it wait for room in its writer's history: the test sees
 * when it waits on its worker's semaphore, and when it has ended. */
#pragma once

#include "presentation/PsServiceImpl.h"

#include "datastruct/Worker.h"
#include "platform/SemaphoreTestSupport.h"
#include "reliability/ActiveFacadeTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

class WaitingWrite {
public:
    /* Starts write(worker) on the thread, with a worker made for it. */
    template <typename Write>
    WaitingWrite(REDAWorkerFactory *factory, PRESPsService *service, Write write)
            : thread_([this, factory, service, write] {
                  REDAWorker *w = REDAWorkerFactory_createWorker(factory, "writing");
                  semaphore_ = static_cast<JIXOsapiSemaphore *>(
                      REDAWorker_assertObject(w, service->blocking.semaphorePerWorker));
                  write(w);
                  done_ = true;
                  REDAWorkerFactory_destroyWorker(factory, w);
              })
    {
    }
    WaitingWrite(const WaitingWrite &) = delete;
    WaitingWrite &operator=(const WaitingWrite &) = delete;
    ~WaitingWrite()
    {
        if (thread_.joinable()) thread_.join();
    }

    /* Returns: whether the write came to wait on its worker's semaphore, or
     * ended, within the default bound. */
    bool waitsOrEnds()
    {
        return eventually([&] {
            JIXOsapiSemaphore *s = semaphore_.load();
            return done_.load() ||
                   (s != nullptr && JIXOsapiSemaphoreTestSupport_getWaiterCount(s) > 0);
        });
    }
    bool done() const { return done_.load(); }
    void join() { thread_.join(); }

    /* Expects the write to come to wait, then destroys its writer through
     * destroy(&reason) (1: destroyed; log shown if not) and waits for the
     * write to end. */
    template <typename Destroy>
    void expectWaitsUntilItsWriterGoes(Destroy destroy, LogCapture &log)
    {
        const bool waiting = waitsOrEnds();
        EXPECT_TRUE(waiting);
        EXPECT_FALSE(done()) << "the write did not wait";
        int destroyReason = 0;
        EXPECT_EQ(1, destroy(&destroyReason)) << destroyReason << log.text();
        join();
    }

private:
    std::atomic<JIXOsapiSemaphore *> semaphore_{nullptr};
    std::atomic<bool> done_{false};
    std::thread thread_; /* last: it starts once the rest is made */
};
