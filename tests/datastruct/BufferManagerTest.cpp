#include "datastruct/buffer.h"

#include "support/FailureSweep.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

alignas(16) char g_memory[64];

REDABufferManager managerOver(char *memory, int capacity)
{
    REDABufferManager m = {capacity, memory, memory, 0};
    return m;
}

TEST(BufferManagerTest, BumpAllocation)
{
    /* Requests in order on one 64-byte manager: size, alignment, expected
     * offset of the piece (-1: refused), expected offset of current after. */
    const struct { unsigned size; int alignment; int offset; int current; }
        steps[] = {
            {3, 1, 0, 3},     {0, 8, 3, 3},   /* size 0: current, unmoved */
            {4, 4, 4, 8},     {1, 16, 16, 17},
            {48, 1, -1, 17},  /* does not fit: nothing moves */
            {47, 1, 17, 64},  {0, 1, 64, 64}, {1, 1, -1, 64},
        };
    REDABufferManager m = managerOver(g_memory, 64);
    int errors = 0;
    for (const auto &s : steps) {
        char *piece =
            static_cast<char *>(REDABufferManager_getBuffer(&m, s.size, s.alignment));
        if (s.offset < 0) {
            EXPECT_EQ(piece, nullptr) << s.size;
            ++errors;
        } else {
            EXPECT_EQ(piece, g_memory + s.offset) << s.size;
        }
        EXPECT_EQ(m.current, g_memory + s.current) << s.size;
        EXPECT_EQ(REDABufferManager_getErrorCount(&m), errors);
    }
    g_memory[10] = 'x';
    REDABufferManager_reset(&m);
    EXPECT_EQ(m.current, g_memory);
    EXPECT_EQ(m.errorCount, 0);
    EXPECT_EQ(g_memory[10], 0);
}

TEST(BufferManagerTest, HugeSizeFromTheWireNeverWrapsAPointer)
{
    /* A size near 2^32 would wrap start + size around a 32-bit address
     * space; offsets are compared instead. */
    REDABufferManager m = managerOver(g_memory + 8, 32);
    ASSERT_NE(REDABufferManager_getBuffer(&m, 5, 1), nullptr);
    const unsigned sizes[] = {0xFFFFFFFFu, 0xFFFFFFF8u, 0x80000000u, 28u};
    for (unsigned size : sizes) {
        EXPECT_EQ(REDABufferManager_getBuffer(&m, size, 1), nullptr) << size;
        EXPECT_EQ(REDABufferManager_getBuffer(&m, size, 8), nullptr) << size;
    }
    EXPECT_EQ(m.current, g_memory + 13);
    EXPECT_EQ(m.errorCount, 8);
    EXPECT_NE(REDABufferManager_getBuffer(&m, 27, 1), nullptr);

    /* A manager without memory refuses every non-empty piece. */
    REDABufferManager none = managerOver(nullptr, 0);
    EXPECT_EQ(REDABufferManager_getBuffer(&none, 0, 4), nullptr);
    EXPECT_EQ(REDABufferManager_getBuffer(&none, 1, 4), nullptr);
    EXPECT_EQ(none.errorCount, 1);
    REDABufferManager_reset(&none);
}

TEST(DynamicBufferManagerTest, InitialSizeAtMostZeroGivesCapacityZero)
{
    for (int size : {0, -5, INT32_MIN}) {
        REDADynamicBufferManagerProperty p = {size, 0};
        REDADynamicBufferManager d;
        ASSERT_EQ(REDADynamicBufferManager_initialize(&d, &p), 1);
        EXPECT_EQ(REDADynamicBufferManager_getCapacity(&d), 0) << size;
        EXPECT_EQ(d.initialCapacity, 0) << size;
        EXPECT_EQ(d.manager.buffer, nullptr);
        EXPECT_EQ(REDADynamicBufferManager_getBuffer(&d, 1, 1), nullptr);
        ASSERT_EQ(REDADynamicBufferManager_ensureCapacity(&d, 32), 1);
        EXPECT_EQ(REDADynamicBufferManager_getCapacity(&d), 32);
        EXPECT_NE(REDADynamicBufferManager_getBuffer(&d, 32, 8), nullptr);
        REDADynamicBufferManager_finalize(&d);
    }
}

TEST(DynamicBufferManagerTest, BuffersSwitchAndTrim)
{
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        REDADynamicBufferManagerProperty p = {16, keep};
        REDADynamicBufferManager d;
        ASSERT_EQ(REDADynamicBufferManager_initialize(&d, &p), 1);
        char *initial = d.manager.buffer;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(initial) % 8, 0u);
        EXPECT_EQ(REDADynamicBufferManager_getCapacity(&d), 16);
        EXPECT_NE(REDADynamicBufferManager_getBuffer(&d, 10, 1), nullptr);
        EXPECT_EQ(REDADynamicBufferManager_getBuffer(&d, 10, 1), nullptr);

        ASSERT_EQ(REDADynamicBufferManager_ensureCapacity(&d, 100), 1);
        EXPECT_EQ(REDADynamicBufferManager_getCapacity(&d), 100);
        EXPECT_EQ(d.manager.current, d.manager.buffer);
        EXPECT_EQ(d.manager.errorCount, 0);
        EXPECT_EQ(d.initialBuffer != nullptr, keep != 0);
        char *large = d.largeBuffer;
        EXPECT_NE(REDADynamicBufferManager_getBuffer(&d, 100, 8), nullptr);

        /* The large buffer serves smaller requests again. */
        ASSERT_EQ(REDADynamicBufferManager_ensureCapacity(&d, 50), 1);
        EXPECT_EQ(d.manager.buffer, large);
        EXPECT_EQ(d.manager.current, large);

        REDADynamicBufferManager_trim(&d);
        if (keep) {
            EXPECT_EQ(d.manager.buffer, initial);
            EXPECT_EQ(d.largeBuffer, nullptr);
            EXPECT_EQ(REDADynamicBufferManager_getCapacity(&d), 16);
        } else {
            EXPECT_EQ(d.manager.buffer, large);
            EXPECT_EQ(REDADynamicBufferManager_getCapacity(&d), 100);
        }
        ASSERT_EQ(REDADynamicBufferManager_ensureCapacity(&d, 8), 1);
        EXPECT_EQ(REDADynamicBufferManager_getCapacity(&d), keep ? 16 : 100);
        REDADynamicBufferManager_reset(&d);
        EXPECT_EQ(d.manager.current, d.manager.buffer);
        REDADynamicBufferManager_finalize(&d);
    }
}

TEST(DynamicBufferManagerTest, FailedGrowthLeavesNoFreedBufferCurrent)
{
    for (int keep : {0, 1}) {
        REDADynamicBufferManagerProperty p = {16, keep};
        REDADynamicBufferManager d;
        ASSERT_EQ(REDADynamicBufferManager_initialize(&d, &p), 1);
        ASSERT_EQ(REDADynamicBufferManager_ensureCapacity(&d, 64), 1);
        LogCapture capture;
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        EXPECT_EQ(REDADynamicBufferManager_ensureCapacity(&d, 128), 0);
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        const std::vector<std::string> lines = capture.lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 3],
                  "REDABufferManager_createBuffer:!allocate buffer\n");
        EXPECT_EQ(lines[lines.size() - 2],
                  "REDADynamicBufferManager_reallocate:!create buffer\n");
        EXPECT_EQ(lines[lines.size() - 1],
                  "REDADynamicBufferManager_ensureCapacity:!reallocate\n");
        EXPECT_EQ(d.largeBuffer, nullptr);
        EXPECT_EQ(d.manager.buffer, keep ? d.initialBuffer : nullptr);
        EXPECT_EQ(REDADynamicBufferManager_getCapacity(&d), keep ? 16 : 0);
        /* Usable again: ASan would flag a piece of a freed buffer. */
        char *piece = static_cast<char *>(
            REDADynamicBufferManager_getBuffer(&d, keep ? 16 : 1, 1));
        if (keep) {
            ASSERT_NE(piece, nullptr);
            piece[15] = 1;
        } else {
            EXPECT_EQ(piece, nullptr);
        }
        REDADynamicBufferManager_reset(&d);
        REDADynamicBufferManager_finalize(&d);
    }

    /* The initial buffer failing fails the initialization, leaking nothing. */
    REDADynamicBufferManagerProperty p = {32, 1};
    sweepAllocationFailures(
        "dynamic buffer manager",
        [&]() -> REDADynamicBufferManager * {
            static REDADynamicBufferManager d;
            return REDADynamicBufferManager_initialize(&d, &p) ? &d : nullptr;
        },
        REDADynamicBufferManager_finalize);
}

}  // namespace
