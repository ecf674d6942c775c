/* PoolDrainSupport: takes every buffer some pools give without growing,
 * so that an allocation-failure sweep of an operation that takes buffers
 * from them reaches their growth (which allocates) instead of the buffers
 * they made before. Layer: tests (datastruct). Threads: the test's, which
 * must not be armed by a sweep meanwhile; the pools' buffers go back from
 * the thread that took them. A pool other threads use under a mutex (an
 * active event generator's) is drained and refilled under that mutex. */
#ifndef TESTS_DATASTRUCT_POOLDRAINSUPPORT_H
#define TESTS_DATASTRUCT_POOLDRAINSUPPORT_H

#include "datastruct/fastBuffer.h"
#include "platform/Semaphore.h"
#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace jixtest {

/* The buffers taken while it lives:
 *   jixtest::PoolsDrained drained({pool, other});
 *   ...sweep: the operation's first buffer of each pool grows it...  */
class PoolsDrained {
public:
    explicit PoolsDrained(std::initializer_list<REDAFastBufferPool *> pools,
                          JIXOsapiSemaphore *mutex = nullptr)
        : mutex_(mutex)
    {
        LogCapture log; /* the refused growth logs */
        Guard guard(mutex_);
        for (REDAFastBufferPool *pool : pools) {
            if (pool == nullptr) continue;
            /* the free list and this thread's cache give theirs; the
             * growth's allocation is refused */
            JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
            for (void *buffer; (buffer = REDAFastBufferPool_getBuffer(pool)) != nullptr;) {
                taken_.emplace_back(pool, buffer);
            }
            JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        }
    }
    ~PoolsDrained()
    {
        Guard guard(mutex_);
        for (const std::pair<REDAFastBufferPool *, void *> &t : taken_) {
            REDAFastBufferPool_returnBuffer(t.first, t.second);
        }
    }
    PoolsDrained(const PoolsDrained &) = delete;
    PoolsDrained &operator=(const PoolsDrained &) = delete;

    /* Returns: the buffers taken. */
    int taken() const { return static_cast<int>(taken_.size()); }

private:
    /* Holds the pools' mutex, when they have one, for a scope. */
    struct Guard {
        JIXOsapiSemaphore *mutex;
        explicit Guard(JIXOsapiSemaphore *m) : mutex(m)
        {
            if (mutex != nullptr) {
                EXPECT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_OK, JIXOsapiSemaphore_take(mutex, nullptr));
            }
        }
        ~Guard()
        {
            if (mutex != nullptr) {
                EXPECT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_OK, JIXOsapiSemaphore_give(mutex));
            }
        }
    };

    JIXOsapiSemaphore *mutex_;
    std::vector<std::pair<REDAFastBufferPool *, void *>> taken_;
};

}  // namespace jixtest

#endif
