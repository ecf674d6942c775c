/*
 * Exercises the fast buffer pool and the pool set through their public calls, and judges them by
 * the addresses handed out, the allocated and in-use counts, the callbacks run and the exact log
 * lines. The single-threaded tests cover growth, block layout, preconditions, callbacks, zeroing
 * and display. The threaded ones send several threads through one pool and look for a buffer held
 * twice or lost when a thread ends. The last tests make allocations fail and check sizes near the
 * 32-bit limit. Small helpers supply the pool properties, counts and callback records that the
 * tests share.
 */
#include "datastruct/fastBuffer.h"
#include "datastruct/fastBufferTestSupport.h"

#include "datastruct/RedaLog.h"

#include "support/DataLimit.h"
#include "support/FailureSweep.h"

#include "platform/HeapTestSupport.h"
#include "platform/OsapiLog.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts from the defaults so that a test sets only the flags it is about. A maximal of -1 means
// no limit; an increment of -1 lets the step keep doubling, while a positive one caps the step.
REDAFastBufferPoolProperty property(int initial, int maximal, int increment)
{
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = initial;
    p.growth.maximal = maximal;
    p.growth.increment = increment;
    return p;
}

// Counts every buffer the pool owns, whether free or handed out.
int allocated(REDAFastBufferPool *pool)
{
    REDAFastBufferPoolInfo info;
    REDAFastBufferPool_getInfo(pool, &info);
    return info.allocatedCount;
}

// Counts buffers handed out; those resting in a thread's cache are free and not included.
int inUse(REDAFastBufferPool *pool)
{
    REDAFastBufferPoolInfo info;
    REDAFastBufferPool_getInfo(pool, &info);
    return info.inUseCount;
}

// Traced for the first case, {2, 10, -1}: creation makes 2 buffers, the third get adds 4, the
// seventh would add 8 but only 4 are left below 10, and the eleventh get returns NULL. In the
// unlimited cases gets equals the sum of the steps, as in 2+4+8+16+16+16 = 62, so the last step is
// used up exactly.
TEST(FastBufferPoolTest, GrowthSteps)
{
    /* Gets up to `gets` buffers and records each growth's step; `limit` is
     * the number of gets that succeed (-1: all). */
    const struct {
        int initial, maximal, increment, growBeyondMaximal;
        int gets;
        std::vector<int> steps;
        int limit;
    } cases[] = {
        {2, 10, -1, 0, 20, {2, 4, 4}, 10},
        {2, -1, 16, 0, 62, {2, 4, 8, 16, 16, 16}, -1},
        {2, 2, 0, 0, 5, {2}, 2},
        {3, 4, 10, 0, 6, {3, 1}, 4},
        {5, 7, -1, 0, 9, {5, 2}, 7},
        {2, 100, -1, 0, 120, {2, 4, 8, 16, 32, 38}, 100},
        {1, -1, -1, 0, 31, {1, 2, 4, 8, 16}, -1},
        {2, 2, 0, 1, 30, {2, 4, 8, 16}, -1},      /* beyond: keeps doubling */
        {2, 10, -1, 1, 30, {2, 4, 8, 16}, -1},
        {2, 10, 3, 1, 14, {2, 3, 3, 3, 3}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.initial << "," << c.maximal
                                          << "," << c.increment << ","
                                          << c.growBeyondMaximal);
        REDAFastBufferPoolProperty p =
            property(c.initial, c.maximal, c.increment);
        // With this flag set the maximal no longer stops growth: {2, 10, -1} goes on to 30 buffers
        // in steps of 2, 4, 8 and 16.
        p.growBeyondMaximal = c.growBeyondMaximal;
        REDAFastBufferPool *pool = REDAFastBufferPool_new(24, 8, &p);
        ASSERT_NE(pool, nullptr);
        // The first step is made by the creation itself, before any get could show it.
        std::vector<int> steps = {allocated(pool)};
        std::vector<void *> got;
        int succeeded = 0;
        for (int i = 0; i < c.gets; ++i) {
            const int before = allocated(pool);
            void *b = REDAFastBufferPool_getBuffer(pool);
            if (b == nullptr) break;
            ++succeeded;
            got.push_back(b);
            // A get that finds a free buffer leaves the count alone, so a change means that this
            // get grew the pool, and the difference is the step.
            if (allocated(pool) != before) steps.push_back(allocated(pool) - before);
        }
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(succeeded, c.limit < 0 ? c.gets : c.limit);
        if (c.limit >= 0) {
            /* At the maximal: NULL until one comes back. */
            EXPECT_EQ(REDAFastBufferPool_getBuffer(pool), nullptr);
            // With all other buffers out, the one just returned is the only one free, so the next
            // get must give the same address. It is then out again, and the loop below returns
            // each buffer exactly once.
            REDAFastBufferPool_returnBuffer(pool, got.back());
            EXPECT_EQ(REDAFastBufferPool_getBuffer(pool), got.back());
        }
        // A set drops duplicates, so equal sizes prove that no address was handed out twice.
        EXPECT_EQ(std::set<void *>(got.begin(), got.end()).size(), got.size());
        for (void *b : got) REDAFastBufferPool_returnBuffer(pool, b);
        EXPECT_EQ(inUse(pool), 0);
        REDAFastBufferPool_delete(pool);
    }
}

TEST(FastBufferPoolTest, BlocksHandOutConsecutiveAlignedBuffers)
{
    // The buffer size is the requested size rounded up to a multiple of the alignment: 10 at 8
    // becomes 16, 17 at 16 becomes 32, and 3 at 4096 becomes 4096.
    const struct { int size, alignment, rounded; } cases[] = {
        {10, 8, 16}, {1, 1, 1}, {17, 16, 32}, {64, 64, 64}, {3, 4096, 4096}};
    for (const auto &c : cases) {
        REDAFastBufferPoolProperty p = property(4, -1, -1);
        REDAFastBufferPool *pool = REDAFastBufferPool_new(c.size, c.alignment, &p);
        ASSERT_NE(pool, nullptr) << c.size;
        EXPECT_EQ(REDAFastBufferPool_getBufferSize(pool), c.rounded);
        char *first = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % c.alignment, 0u);
        // The four buffers made at creation lie in one block and come out in ascending order, one
        // rounded size apart.
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(REDAFastBufferPool_getBuffer(pool), first + i * c.rounded)
                << c.size << " buffer " << i;
        // The fifth get grows the pool by 8, giving 4 + 8 = 12. The new block may lie anywhere, so
        // only its alignment is checked.
        char *next = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % c.alignment, 0u);
        EXPECT_EQ(allocated(pool), 12);
        EXPECT_EQ(REDAFastBufferPool_getProperty(pool)->growth.initial, 4);
        REDAFastBufferPool_delete(pool);
    }
}

// Most cases break several preconditions at once and expect only the first one checked, which pins
// the order: property, initial, maximal, size, alignment, increment, and last the clash of an
// initialize callback with zeroing.
TEST(FastBufferPoolTest, CreationPreconditionsInOrder)
{
    // Only has to be non-NULL; every creation in the table fails before a buffer could be
    // initialized.
    auto init = [](void *, void *) { return 1; };
    const struct {
        int size, alignment;
        bool withProperty;
        // In the initializers below, the braces hold initial, maximal and increment; the second
        // number after them is zeroBufferContent, which the last case sets together with a
        // callback.
        REDAFastBufferPoolProperty p;
        bool withInit;
        // The text of the condition after macro expansion, which is why NULL appears as ((void
        // *)0). Rewording a condition or one of its macros in the pool changes the string expected
        // here.
        const char *expression;
    } cases[] = {
        {0, 3, false, {}, false, "propertyIn == ((void *)0)"},
        {0, 3, true, {{0, -1, -1}, 0, 0, 0}, false,
         "propertyIn->growth.initial < 1"},
        {0, 3, true, {{5, 4, -1}, 0, 0, 0}, false,
         "(((&propertyIn->growth)->maximal >= 0) && "
         "((propertyIn->growth.initial) > (&propertyIn->growth)->maximal))"},
        {0, 3, true, {{2, -1, 0}, 0, 0, 0}, false, "bufferSize < 1"},
        {8, 12, true, {{2, -1, 0}, 0, 0, 0}, false,
         "!( ((bufferAlignment) > 0) && (((bufferAlignment) & "
         "(-bufferAlignment)) == (bufferAlignment)) )"},
        {8, 0, true, {{2, -1, -1}, 0, 0, 0}, false,
         "!( ((bufferAlignment) > 0) && (((bufferAlignment) & "
         "(-bufferAlignment)) == (bufferAlignment)) )"},
        {8, 8, true, {{2, -1, 0}, 0, 1, 0}, true,
         "propertyIn->growth.increment == 0 && propertyIn->growth.maximal != "
         "propertyIn->growth.initial"},
        {8, 8, true, {{2, 2, 0}, 0, 1, 0}, true,
         "bufferInitializeFnc != ((void *)0) && "
         "propertyIn->zeroBufferContent != 0"},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        // The plus turns the lambda into a function pointer; without it the two branches of the
        // conditional have no common type.
        EXPECT_EQ(REDAFastBufferPool_newWithNotification(
                      c.size, c.alignment, c.withInit ? +init : nullptr,
                      nullptr, nullptr, nullptr,
                      c.withProperty ? &c.p : nullptr),
                  nullptr)
            << c.expression;
        // Comparing the whole list also proves that nothing else was logged after the first failed
        // check.
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{
                      std::string("REDAFastBufferPool_newWithNotification:"
                                  "!precondition: ") +
                      c.expression + "\n"});
    }
    /* A pool that may not grow, created at its full size. */
    REDAFastBufferPoolProperty full = property(3, 3, 0);
    // An increment of 0 is accepted here because maximal equals initial; the seventh case above
    // has the same increment with no maximal and is refused.
    REDAFastBufferPool *pool = REDAFastBufferPool_new(8, 8, &full);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(allocated(pool), 3);
    REDAFastBufferPool_delete(pool);
}

/* Records the callbacks' calls. */
struct Calls {
    int failAt = -1;              /* initialize call (0-based) that fails */
    // Counts failed calls too, unlike the list of initialized buffers.
    int initCalls = 0;
    std::vector<void *> initialized;
    std::vector<void *> finalized;
};

// Fails exactly once, at call failAt, because the counter moves on even then; a retry therefore
// succeeds, and the default of -1 never matches. It writes 8 bytes, so a pool using it needs
// buffers at least that large.
int initialize(void *buffer, void *param)
{
    Calls *calls = static_cast<Calls *>(param);
    if (calls->initCalls++ == calls->failAt) return 0;
    calls->initialized.push_back(buffer);
    std::memset(buffer, 0x77, 8);
    return 1;
}

// Records the address alone and does not touch the buffer's content.
void finalize(void *buffer, void *param)
{
    static_cast<Calls *>(param)->finalized.push_back(buffer);
}

TEST(FastBufferPoolTest, FailedInitializationFinalizesBackwards)
{
    LogCapture capture;
    Calls calls;
    // Calls 0 and 1 succeed and call 2 fails, so two of the four buffers are initialized. Those
    // two are finalized, last one first; the buffer whose initialization failed is not.
    calls.failAt = 2;
    REDAFastBufferPoolProperty p = property(4, -1, -1);
    EXPECT_EQ(REDAFastBufferPool_newWithNotification(8, 8, initialize, &calls,
                                                     finalize, &calls, &p),
              nullptr);
    ASSERT_EQ(calls.initialized.size(), 2u);
    const std::vector<void *> backwards = {calls.initialized[1],
                                           calls.initialized[0]};
    EXPECT_EQ(calls.finalized, backwards);
    // The growth step logs first and the constructor that called it second.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "REDAFastBufferPool_growEmptyPoolEA:!init newly allocated "
                  "buffer\n",
                  "REDAFastBufferPool_newWithNotification:!create fast "
                  "buffer pool buffers\n"}));

    /* A later growth that fails leaves the pool usable. */
    Calls later;
    // Creation uses calls 0 and 1. The growth by 4 starts with call 2, which succeeds, and stops
    // at call 3, so one buffer is finalized and the count stays at 2.
    later.failAt = 3;
    REDAFastBufferPoolProperty q = property(2, -1, -1);
    REDAFastBufferPool *pool = REDAFastBufferPool_newWithNotification(
        8, 8, initialize, &later, finalize, &later, &q);
    ASSERT_NE(pool, nullptr);
    void *a = REDAFastBufferPool_getBuffer(pool);
    void *b = REDAFastBufferPool_getBuffer(pool);
    EXPECT_EQ(REDAFastBufferPool_getBuffer(pool), nullptr);
    EXPECT_EQ(allocated(pool), 2);
    EXPECT_EQ(later.finalized.size(), 1u);
    void *c = REDAFastBufferPool_getBuffer(pool); /* growth retried */
    ASSERT_NE(c, nullptr);
    // The retry adds 4, not 8: a failed growth does not advance the step, so 2 + 4 = 6.
    EXPECT_EQ(allocated(pool), 6);
    REDAFastBufferPool_returnBuffer(pool, a);
    REDAFastBufferPool_returnBuffer(pool, b);
    REDAFastBufferPool_returnBuffer(pool, c);
    // Drops the buffer finalized by the failed growth, so that the six counted next all come from
    // the deletion.
    later.finalized.clear();
    REDAFastBufferPool_delete(pool);
    EXPECT_EQ(later.finalized.size(), 6u);
}

// Two of four buffers are still out at the deletion. Only the two free ones reach the finalize
// callback, and the deletion warns rather than refuses.
TEST(FastBufferPoolTest, DeleteFinalizesFreeBuffersAndWarns)
{
    Calls calls;
    REDAFastBufferPoolProperty p = property(4, -1, -1);
    REDAFastBufferPool *pool = REDAFastBufferPool_newWithNotification(
        8, 8, initialize, &calls, finalize, &calls, &p);
    ASSERT_NE(pool, nullptr);
    void *a = REDAFastBufferPool_getBuffer(pool);
    void *b = REDAFastBufferPool_getBuffer(pool);
    LogCapture capture;
    // The expected line is a warning, so its bit is switched on for the deletion alone and the
    // mask is put back to exceptions for the tests that follow.
    REDALog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
    REDAFastBufferPool_delete(pool);
    REDALog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION);
    EXPECT_EQ(calls.finalized.size(), 2u);
    for (void *f : calls.finalized) {
        EXPECT_NE(f, a);
        EXPECT_NE(f, b);
    }
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{
                  "REDAFastBufferPool_delete:!all buffers returned\n"});
    // Deleting NULL is allowed and does nothing the test has to clean up.
    REDAFastBufferPool_delete(nullptr);
}

// Zeroing happens when getBuffer hands a buffer out, not when it is returned, and
// getBufferNoMalloc skips it. The pool holds a single buffer, so each get after a return yields
// the same address and the old bytes can be looked for.
TEST(FastBufferPoolTest, ZeroingAndNoMalloc)
{
    REDAFastBufferPoolProperty p = property(1, -1, -1);
    p.zeroBufferContent = 1;
    REDAFastBufferPool *pool = REDAFastBufferPool_new(40, 8, &p);
    ASSERT_NE(pool, nullptr);
    char *b = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    std::memset(b, 0xEE, 40);
    // With the only buffer out, this call returns NULL where getBuffer would grow the pool; the
    // count stays at 1.
    EXPECT_EQ(REDAFastBufferPool_getBufferNoMalloc(pool), nullptr);
    EXPECT_EQ(allocated(pool), 1);
    REDAFastBufferPool_returnBuffer(pool, b);
    /* A free buffer must not be touched (it is poisoned under ASan): what
     * the return left is read once the buffer is out again. */
    char *again = static_cast<char *>(REDAFastBufferPool_getBufferNoMalloc(pool));
    ASSERT_EQ(again, b);
    EXPECT_EQ(static_cast<unsigned char>(again[0]), 0xEEu); /* not cleared */
    EXPECT_EQ(static_cast<unsigned char>(again[39]), 0xEEu); /* no zeroing */
    REDAFastBufferPool_returnBuffer(pool, again);
    // The bytes are still 0xEE at this point, so the zeros read below can only come from this get.
    again = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    ASSERT_EQ(again, b);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(again[i], 0) << i;
    REDAFastBufferPool_returnBuffer(pool, again);
    REDAFastBufferPool_delete(pool);
}

TEST(FastBufferPoolTest, InfoAndDisplay)
{
    REDAFastBufferPoolProperty p = property(2, 6, -1);
    REDAFastBufferPool *pool = REDAFastBufferPool_new(12, 4, &p);
    ASSERT_NE(pool, nullptr);
    void *b = REDAFastBufferPool_getBuffer(pool);
    REDAFastBufferPoolInfo info;
    REDAFastBufferPool_getInfo(pool, &info);
    EXPECT_EQ(info.pool, pool);
    EXPECT_EQ(info.bufferSize, 12);
    EXPECT_EQ(info.bufferAlignment, 4);
    EXPECT_EQ(info.allocatedCount, 2);
    EXPECT_EQ(info.inUseCount, 1);
    EXPECT_EQ(info.maximal, 6);
    ::testing::internal::CaptureStdout();
    REDAFastBufferPoolInfo_display(&info);
    // Changes the snapshot, not the pool: the display prints what the structure holds, and a
    // negative maximal reads as unlimited.
    info.maximal = -1;
    REDAFastBufferPoolInfo_display(&info);
    const std::string out = ::testing::internal::GetCapturedStdout();
    char address[64];
    // The text printed for a pointer depends on the platform, so the expected line is built with
    // the same conversion instead of being written out.
    std::snprintf(address, sizeof address, "FastBuffer at 0x%p\n",
                  static_cast<void *>(pool));
    const std::string body =
        "  Buffer Size: 12 bytes\n"
        "  Buffer Alignment: 4 bytes\n"
        "  Number of Buffers currently allocated by pool: 2 buffers\n"
        "  Number of buffers currently in use by application: 1 buffers\n"
        "  Number of Buffers the pool can grow to: ";
    EXPECT_EQ(out, std::string(address) + body + "6 buffers\n" + address +
                       body + "unlimited\n");
    REDAFastBufferPool_returnBuffer(pool, b);
    REDAFastBufferPool_delete(pool);

    REDAFastBufferStat stat;
    // Filled with a pattern first, so the zeros checked below must have been written by statGet.
    std::memset(&stat, 0x11, sizeof stat);
    REDAFastBuffer_statReset();
    REDAFastBuffer_statGet(&stat);
    EXPECT_EQ(stat.HEAP_MEM_CURRENT_USE, 0);
    EXPECT_EQ(stat.FB_MEM_RETURN_COUNT, 0);
}

/* What a run of hammer() saw. */
struct HammerResult {
    int duplicates; /* buffers found held by another thread */
    long gets;      /* buffers got */
    long refused;   /* gets that returned NULL */
};

/* Runs threadCount threads that each get and return buffers of pool for
 * iterations steps, holding up to target(i, t) buffers at step i. Each
 * buffer's first word names its holder, so a buffer handed to two threads
 * at once is counted; every buffer is returned at the end. */
template <typename Target>
HammerResult hammer(REDAFastBufferPool *pool, int threadCount, int iterations,
                    Target target)
{
    std::atomic<int> duplicates{0};
    std::atomic<long> gets{0};
    std::atomic<long> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The thread number is captured by value because the loop variable changes while threads
        // start. Everything else is captured by reference, which holds because all threads are
        // joined before this function returns.
        threads.emplace_back([&, t] {
            std::vector<std::atomic<int> *> held;
            for (int i = 0; i < iterations; ++i) {
                // Below its target a thread takes one buffer per step, otherwise it gives one
                // back. At a steady target it therefore alternates between the two, and a refused
                // get also uses up its step.
                if (held.size() < static_cast<size_t>(target(i, t))) {
                    void *b = REDAFastBufferPool_getBuffer(pool);
                    if (b == nullptr) {
                        ++refused;
                        continue;
                    }
                    auto *owner = static_cast<std::atomic<int> *>(b);
                    // The mark is t + 1, so that thread 0 does not write the 0 that stands for no
                    // holder. Any other old value counts as a duplicate.
                    if (owner->exchange(t + 1) != 0) ++duplicates;
                    held.push_back(owner);
                    ++gets;
                } else if (!held.empty()) {
                    std::atomic<int> *owner = held.back();
                    held.pop_back();
                    // The mark must be cleared before the return, because afterwards another
                    // thread may own the buffer and have written its own. Finding a foreign mark
                    // here means that two threads held the buffer at once.
                    if (owner->exchange(0) != t + 1) ++duplicates;
                    REDAFastBufferPool_returnBuffer(pool, owner);
                }
            }
            for (std::atomic<int> *owner : held) {
                owner->store(0);
                REDAFastBufferPool_returnBuffer(pool, owner);
            }
        });
    }
    // Joining comes before the totals are read and also lets every thread finish its exit work, on
    // which the callers' in-use checks rely.
    for (std::thread &t : threads) t.join();
    return {duplicates.load(), gets.load(), refused.load()};
}

// Targets run from 1 to 6, so eight threads may want up to 48 buffers while the pool stops at 40.
// This makes threads meet at an empty pool.
TEST(FastBufferPoolTest, EightThreadsNeverShareABuffer)
{
    REDAFastBufferPoolProperty p = property(2, 40, -1);
    p.multiThreadedAccess = 1;
    REDAFastBufferPool *pool =
        REDAFastBufferPool_new(sizeof(std::atomic<int>) * 4, 8, &p);
    ASSERT_NE(pool, nullptr);
    /* Refused gets are expected: all 40 may be out. */
    const HammerResult run =
        hammer(pool, 8, 20000, [](int i, int t) { return 1 + (i + t) % 6; });
    EXPECT_EQ(run.duplicates, 0);
    // Guards against a run that passes because nearly every get was refused.
    EXPECT_GT(run.gets, 10000);
    EXPECT_EQ(inUse(pool), 0);
    EXPECT_LE(allocated(pool), 40);
    REDAFastBufferPool_delete(pool);
}

/* A multithreaded pool without a maximal keeps free buffers per thread
 * (for its first 16 threads; more threads use the shared stack): threads
 * hammering it never share a buffer, the buffers a live thread
 * keeps in its cache still count as free and reach the finalize callback
 * at delete, and an ended thread's cache is back on the shared stack. */
TEST(FastBufferPoolTest, ThreadCachesNeverShareAndStayCounted)
{
    REDAFastBufferPoolProperty p = property(4, -1, -1);
    p.multiThreadedAccess = 1;
    REDAFastBufferPool *pool =
        REDAFastBufferPool_new(sizeof(std::atomic<int>) * 4, 8, &p);
    ASSERT_NE(pool, nullptr);
    /* Bursts of up to 150 cross the caches' refills and spills. */
    const HammerResult run = hammer(
        pool, 20, 10000, [](int i, int t) { return (i / 150 + t) % 3 * 75; });
    EXPECT_EQ(run.duplicates, 0);
    // Without a maximal, a get has no reason to return NULL.
    EXPECT_EQ(run.refused, 0);
    EXPECT_EQ(inUse(pool), 0) << "ended threads gave their caches back";
    /* Every buffer is on the shared stack again: this thread gets them all
     * without the pool growing. */
    const int owned = allocated(pool);
    std::vector<void *> all;
    for (int i = 0; i < owned; ++i)
        all.push_back(REDAFastBufferPool_getBufferNoMalloc(pool));
    // A buffer stranded in an ended thread's cache would show up as NULL below, and one put back
    // twice as a repeated address here.
    EXPECT_EQ(std::set<void *>(all.begin(), all.end()).size(),
              static_cast<size_t>(owned));
    EXPECT_EQ(std::count(all.begin(), all.end(), nullptr), 0);
    EXPECT_EQ(allocated(pool), owned);
    for (void *b : all) REDAFastBufferPool_returnBuffer(pool, b);
    REDAFastBufferPool_delete(pool);

    /* A live thread's cache: counted free, finalized at delete. */
    Calls calls;
    REDAFastBufferPool *cached = REDAFastBufferPool_newWithNotification(
        8, 8, initialize, &calls, finalize, &calls, &p);
    ASSERT_NE(cached, nullptr);
    std::mutex step;
    std::condition_variable changed;
    // Guarded by step, like every read and write of it; the two threads take turns by waiting for
    // its value.
    int phase = 0; /* 1: the helper's buffers are back; 2: pool deleted */
    std::thread helper([&] {
        void *b[3];
        for (void *&x : b) x = REDAFastBufferPool_getBuffer(cached);
        // These returns fill the helper's own cache. The thread then stays alive, so the cache is
        // still in place when the main thread deletes the pool.
        for (void *x : b) REDAFastBufferPool_returnBuffer(cached, x);
        std::unique_lock<std::mutex> lock(step);
        phase = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return phase == 2; });
    }); /* ends after the pool is gone: its cache was already unlinked */
    {
        std::unique_lock<std::mutex> lock(step);
        changed.wait(lock, [&] { return phase == 1; });
    }
    // The three buffers in the helper's cache count as returned, although this thread has not seen
    // them.
    EXPECT_EQ(inUse(cached), 0);
    void *mine = REDAFastBufferPool_getBuffer(cached);
    EXPECT_EQ(inUse(cached), 1);
    REDAFastBufferPool_returnBuffer(cached, mine);
    // Read after the last get, since that get may have grown the pool.
    const int owns = allocated(cached);
    LogCapture capture;
    REDALog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
    REDAFastBufferPool_delete(cached);
    REDALog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION);
    // The deletion has to collect from the shared stack, from this thread's cache and from the
    // helper's to reach the full count.
    EXPECT_EQ(calls.finalized.size(), static_cast<size_t>(owns));
    // Cached buffers must not be mistaken for missing ones, which would log the warning that not
    // all buffers were returned.
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
    {
        // The phase changes under the lock so that the helper cannot miss it between testing the
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(step);
        phase = 2;
    }
    changed.notify_all();
    helper.join();
}

/* A thread that ends while its pool is deleted: its cache goes back under
 * the registry, so the deletion waits for it instead of freeing the pool
 * under the ending thread. The thread sanitizer reports the race on every
 * run when it does not; under AddressSanitizer a lost race shows as a use
 * after free. Every buffer is finalized once whichever side comes first. */
TEST(FastBufferPoolTest, ThreadEndingBesideDeletionGivesItsCacheBackFirst)
{
    REDAFastBufferPoolProperty p = property(4, -1, -1);
    p.multiThreadedAccess = 1;
    // Many rounds, because which side comes first differs from run to run.
    for (int round = 0; round < 200; ++round) {
        Calls calls;
        REDAFastBufferPool *pool = REDAFastBufferPool_newWithNotification(
            8, 8, initialize, &calls, finalize, &calls, &p);
        ASSERT_NE(pool, nullptr);
        std::atomic<bool> returned{false};
        std::thread helper([&] {
            void *b = REDAFastBufferPool_getBuffer(pool);
            REDAFastBufferPool_returnBuffer(pool, b);
            // Signals that the helper is done with its buffer, not that it has ended; its exit
            // work is still to come and overlaps the deletion.
            returned.store(true, std::memory_order_release);
        }); /* ends now, racing the deletion below */
        while (!returned.load(std::memory_order_acquire)) std::this_thread::yield();
        // Stable from here on, as the helper makes no further get.
        const int owns = allocated(pool);
        REDAFastBufferPool_delete(pool);
        helper.join();
        ASSERT_EQ(calls.finalized.size(), static_cast<size_t>(owns)) << "round " << round;
        // The count alone could hide one buffer finalized twice and another one missed; distinct
        // addresses rule that out.
        ASSERT_EQ(std::set<void *>(calls.finalized.begin(), calls.finalized.end()).size(),
                  calls.finalized.size())
            << "round " << round;
    }
}

/* Under AddressSanitizer a buffer given back is poisoned until it is taken
 * again, on every kind of pool. */
TEST(FastBufferPoolTest, UseAfterReturnIsCaughtUnderAddressSanitizer)
{
#if !defined(REDA_FAST_BUFFER_POOL_ASAN)
    GTEST_SKIP() << "built without AddressSanitizer";
#else
    // Access and maximal together select the kind of pool: a multithreaded pool uses thread caches
    // only without a maximal, and the one limited to 64 works on the shared stack.
    const struct {
        const char *name;
        int multiThreaded;
        int maximal;
    } cases[] = {{"single-threaded", 0, -1},
                 {"thread caches", 1, -1},
                 {"shared stack", 1, 64}};
    for (const auto &c : cases) {
        REDAFastBufferPoolProperty p = property(4, c.maximal, -1);
        p.multiThreadedAccess = c.multiThreaded;
        REDAFastBufferPool *pool = REDAFastBufferPool_new(24, 8, &p);
        ASSERT_NE(pool, nullptr) << c.name;
        char *b = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        b[23] = 1; /* in use: fine */
        REDAFastBufferPool_returnBuffer(pool, b);
        // The write runs in a child process, which dies. This process goes on with b[0] unwritten
        // and the pool intact.
        EXPECT_DEATH(b[0] = 2, "use-after-poison") << c.name;
        char *again = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        // The buffer returned last is handed out first, on all three kinds of pool.
        ASSERT_EQ(again, b) << c.name;
        again[0] = 3; /* taken again: usable */
        // Poisoning marks the memory as off limits without overwriting it, so the byte set before
        // the return is still there.
        EXPECT_EQ(again[23], 1) << c.name;
        REDAFastBufferPool_returnBuffer(pool, again);
        REDAFastBufferPool_delete(pool);
    }
#endif
}

TEST(FastBufferPoolTest, PoolSets)
{
    const int sizes[] = {8, 20, 64};
    REDAFastBufferPoolProperty p = property(2, -1, -1);
    REDAFastBufferPoolSet *set = REDAFastBufferPoolSet_new(3, sizes, 8, &p);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->poolCount, 3);
    EXPECT_EQ(set->largestBufferSize, 64);
    // A request goes to the first pool whose rounded buffers hold it. At alignment 8 the size 20
    // becomes 24, so 24 still fits pool 1, 25 moves on to pool 2, and 65 exceeds the largest and
    // gets none.
    const struct { int size; int pool; } picks[] = {
        {1, 0}, {8, 0}, {9, 1}, {24, 1}, {25, 2}, {64, 2}, {65, -1}};
    for (const auto &c : picks) {
        REDAFastBufferPool *expected = c.pool < 0 ? nullptr : set->pools[c.pool];
        EXPECT_EQ(REDAFastBufferPoolSet_getPool(set, c.size), expected)
            << c.size;
    }
    EXPECT_EQ(REDAFastBufferPoolSet_getBuffer(set, 65), nullptr);
    void *b = REDAFastBufferPoolSet_getBuffer(set, 21);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(inUse(set->pools[1]), 1);
    // The size must select the same pool as at the get, since the set finds the owner by size
    // alone; 21 leads to pool 1 both times.
    REDAFastBufferPoolSet_returnBuffer(set, b, 21);
    EXPECT_EQ(inUse(set->pools[1]), 0);
    // The buffer is already back, so this checks that a size without a pool leaves everything
    // untouched.
    REDAFastBufferPoolSet_returnBuffer(set, b, 100); /* no pool: nothing */
    REDAFastBufferPoolSet_delete(set);

    LogCapture capture;
    // The second entry is the invalid one, which shows that every size is checked and not just the
    // first.
    const int bad[] = {8, 0};
    EXPECT_EQ(REDAFastBufferPoolSet_new(0, sizes, 8, &p), nullptr);
    EXPECT_EQ(REDAFastBufferPoolSet_new(2, sizes, 8, nullptr), nullptr);
    EXPECT_EQ(REDAFastBufferPoolSet_new(2, bad, 8, &p), nullptr);
    EXPECT_EQ(REDAFastBufferPoolSet_new(2, sizes, 6, &p), nullptr);
    const std::string prefix = "REDAFastBufferPoolSet_new:!precondition: ";
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  prefix + "poolCount < 1\n",
                  prefix + "propertyIn == ((void *)0)\n",
                  prefix + "bufferSizes[i] < 1\n",
                  prefix + "!( ((bufferAlignment) > 0) && (((bufferAlignment) "
                           "& (-bufferAlignment)) == (bufferAlignment)) )\n"}));
}

TEST(FastBufferPoolTest, ConstructorsFailCleanlyAtEveryAllocation)
{
    REDAFastBufferPoolProperty p = property(3, -1, -1);
    p.multiThreadedAccess = 1;
    // The sweep returns how many allocations a successful creation makes. The lower bound shows
    // that there were several failure points to go through, and a sweep that did not end would
    // return -1 and fail here as well.
    EXPECT_GT(sweepAllocationFailures(
                  "pool",
                  [&] { return REDAFastBufferPool_new(16, 8, &p); },
                  REDAFastBufferPool_delete),
              3);
    const int sizes[] = {8, 16, 32};
    EXPECT_GT(sweepAllocationFailures(
                  "pool set",
                  [&] { return REDAFastBufferPoolSet_new(3, sizes, 8, &p); },
                  REDAFastBufferPoolSet_delete),
              10);

    /* A growth that fails at any of its allocations leaves the pool as it
     * was; the next get grows it. */
    REDAFastBufferPool *pool = REDAFastBufferPool_new(16, 8, &p);
    ASSERT_NE(pool, nullptr);
    void *held[3];
    // Takes all three initial buffers, so that every get below has to grow the pool.
    for (void *&h : held) h = REDAFastBufferPool_getBuffer(pool);
    for (int n = 1; n <= 3; ++n) {
        LogCapture quiet;
        // The growth needs at least three allocations, and each round fails a different one. Both
        // counts must stay at 3, so nothing half-made is left in the pool.
        JIXOsapiHeapTestSupport_failNthAllocation(n);
        EXPECT_EQ(REDAFastBufferPool_getBuffer(pool), nullptr) << n;
        // Disarms the failure, so that it cannot strike a later, unrelated allocation.
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        EXPECT_EQ(allocated(pool), 3);
        EXPECT_EQ(inUse(pool), 3);
    }
    void *grown = REDAFastBufferPool_getBuffer(pool);
    EXPECT_NE(grown, nullptr);
    // The failed attempts did not advance the step: the first growth still doubles 3 to 6, and 3 +
    // 6 = 9.
    EXPECT_EQ(allocated(pool), 9);
    REDAFastBufferPool_returnBuffer(pool, grown);
    for (void *h : held) REDAFastBufferPool_returnBuffer(pool, h);
    REDAFastBufferPool_delete(pool);
}

TEST(FastBufferPoolTest, GrowthStepsAreComputedIn64Bits)
{
    /* Counts no test can allocate: doubling must not wrap to a negative
     * step, and the step never takes the count past INT32_MAX. */
    const struct {
        REDAFastBufferPoolProperty p;
        // Given the buffers owned and the last step, next is the step to take. With 6 owned, a
        // last step of 4 and a maximal of 10, the doubled 8 is cut to the 4 that are left. With
        // 2^30 owned and a last step of 2^30, doubling gives 2^31, which no int32 holds, and the
        // result is the 2^30 - 1 left up to INT32_MAX. At the maximal it is 0.
        int32_t allocated, step, next;
    } cases[] = {
        {{{2, -1, -1}, 0, 0, 0}, 1 << 29, 1 << 29, 1 << 30},
        {{{2, -1, -1}, 0, 0, 0}, 1 << 30, 1 << 30, (1 << 30) - 1},
        {{{2, -1, -1}, 0, 0, 0}, INT32_MAX, 1 << 30, 0},
        {{{2, -1, 0}, 0, 0, 1}, 1 << 30, 1 << 30, (1 << 30) - 1},
        {{{2, INT32_MAX, -1}, 0, 0, 0}, 1 << 30, 1 << 30, INT32_MAX - (1 << 30)},
        {{{2, INT32_MAX, INT32_MAX}, 0, 0, 0}, 3, 1 << 30, INT32_MAX - 3},
        {{{2, -1, INT32_MAX}, 0, 0, 0}, 3, 1 << 30, INT32_MAX - 3},
        {{{2, 10, -1}, 0, 0, 0}, 6, 4, 4},   /* the worked examples */
        {{{2, 10, -1}, 0, 0, 0}, 2, 2, 4},
        {{{2, 10, -1}, 0, 0, 0}, 10, 4, 0},
        {{{3, 4, 10}, 0, 0, 0}, 3, 3, 1},
        {{{2, -1, 16}, 0, 0, 0}, 30, 16, 16},
        {{{2, 2, 0}, 0, 0, 0}, 2, 2, 0},
    };
    // Calls the step calculation directly through the test hook, so no memory is needed for these
    // counts.
    for (const auto &c : cases)
        EXPECT_EQ(REDAFastBufferPoolTestSupport_computeNextGrowthStep(
                      &c.p, c.allocated, c.step),
                  c.next)
            << c.allocated << " + " << c.step;
}

TEST(FastBufferPoolTest, BlockSizesAreComputedIn64Bits)
{
    /* 4 buffers of 2^30 bytes are 4 GiB, which wraps to 0 in 32 bits. In a
     * child with a 1 GiB heap limit the creation must fail instead of
     * handing out buffers of an empty block. A pool made and deleted first
     * has the sanitizer's allocator map its size classes here, so the child
     * under the limit does not have to. */
    {
        REDAFastBufferPoolProperty warm = property(4, -1, -1);
        REDAFastBufferPool_delete(REDAFastBufferPool_new(64, 1, &warm));
    }
    // The limit applies to a whole process, so it is lowered in a child and the remaining tests
    // keep their heap.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        jixtest::lowerDataLimit(1ul << 30);
        // The creation is meant to fail in the child, so both logs are silenced to keep that out
        // of the test output.
        REDALog_setBitmaps(0, 0);
        JIXOsapiLog_setBitmaps(0, 0);
        REDAFastBufferPoolProperty p = property(4, -1, -1);
        REDAFastBufferPool *pool = REDAFastBufferPool_new(1 << 30, 1, &p);
        // Leaves without exit handlers or flushing buffers inherited from the parent, which would
        // print the parent's pending output twice. The result travels in the exit status.
        _exit(pool == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child ended by a signal from one that reported a wrong result.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    /* A size whose rounding passes INT32_MAX is refused. */
    LogCapture capture;
    REDAFastBufferPoolProperty p = property(1, -1, -1);
    // INT32_MAX - 2 is 2147483645; the next multiple of 8 is 2147483648, one more than an int32
    // can hold.
    EXPECT_EQ(REDAFastBufferPool_new(INT32_MAX - 2, 8, &p), nullptr);
    EXPECT_TRUE(capture.contains("!create fast buffer pool\n"));
}

}  // namespace
