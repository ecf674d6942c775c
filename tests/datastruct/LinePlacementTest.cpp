#include "datastruct/LinePlacement.h"

#include "datastruct/Worker.h"

#include "platform/Heap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

uintptr_t lineOffset(const void *p)
{
    return reinterpret_cast<uintptr_t>(p) % REDA_LINE_PLACEMENT_LINE;
}

/* The lead puts the chosen field at a line's start, the record comes
 * zero-filled, and the same lead frees it (ASan reports a wrong free). */
TEST(LinePlacement, ChosenFieldStartsALine)
{
    struct Record {
        char before[24];
        uint64_t hot[7];
    };
    EXPECT_EQ(REDALinePlacement_leadFor(0), 0u);
    EXPECT_EQ(REDALinePlacement_leadFor(24), 40u);
    EXPECT_EQ(REDALinePlacement_leadFor(64), 0u);
    EXPECT_EQ(REDALinePlacement_leadFor(72), 56u);
    constexpr size_t lead = REDALinePlacement_leadFor(offsetof(Record, hot));
    for (int i = 0; i < 8; ++i) {
        Record *r = REDALinePlacement_allocate<Record>(lead);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(lineOffset(r->hot), 0u);
        EXPECT_TRUE(JIXOsapiMemory_isZero(r, sizeof *r));
        REDALinePlacement_free(r, lead);
    }
    REDALinePlacement_free(static_cast<Record *>(nullptr), lead);
}

/* The records of the hot path that are placed: an exclusive area is one
 * line. */
TEST(LinePlacement, AreasAreOneLine)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(2);
    ASSERT_NE(factory, nullptr);
    for (int i = 0; i < 4; ++i) {
        REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 10 + i);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(lineOffset(area), 0u);
        EXPECT_EQ(REDAExclusiveArea_getLevel(area), 10 + i);
        REDAWorkerFactory_destroyExclusiveArea(factory, area);
    }
    REDAWorkerFactory_delete(factory);
}

}  // namespace
