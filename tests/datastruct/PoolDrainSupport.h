/* PoolDrainSupport: takes every free buffer out of some pools, so that an
 * allocation-failure sweep of an operation that takes buffers from them
 * reaches their growth (which allocates) instead of the buffers they made
 * before. Layer: tests (datastruct). Threads: the test's; the pools'
 * buffers go back from the thread that took them. */
#ifndef TESTS_DATASTRUCT_POOLDRAINSUPPORT_H
#define TESTS_DATASTRUCT_POOLDRAINSUPPORT_H

#include "datastruct/fastBuffer.h"

#include <initializer_list>
#include <utility>
#include <vector>

namespace jixtest {

/* The buffers taken while it lives:
 *   jixtest::PoolsDrained drained({pool, other});
 *   ...sweep: the operation's first buffer of each pool grows it...  */
class PoolsDrained {
public:
    explicit PoolsDrained(std::initializer_list<REDAFastBufferPool *> pools)
    {
        for (REDAFastBufferPool *pool : pools) {
            if (pool == nullptr) continue;
            REDAFastBufferPoolInfo info = {};
            REDAFastBufferPool_getInfo(pool, &info);
            for (int32_t i = info.inUseCount; i < info.allocatedCount; ++i) {
                void *buffer = REDAFastBufferPool_getBuffer(pool);
                if (buffer == nullptr) break;
                taken_.emplace_back(pool, buffer);
            }
        }
    }
    ~PoolsDrained()
    {
        for (const std::pair<REDAFastBufferPool *, void *> &t : taken_) {
            REDAFastBufferPool_returnBuffer(t.first, t.second);
        }
    }
    PoolsDrained(const PoolsDrained &) = delete;
    PoolsDrained &operator=(const PoolsDrained &) = delete;

    /* Returns: the buffers taken. */
    int taken() const { return static_cast<int>(taken_.size()); }

private:
    std::vector<std::pair<REDAFastBufferPool *, void *>> taken_;
};

}  // namespace jixtest

#endif
