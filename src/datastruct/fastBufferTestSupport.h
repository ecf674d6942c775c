/* Test-only access to the fast buffer pools: the growth-step rule on its
 * own, so the arithmetic can be checked at counts no test could allocate.
 * Layer: datastruct (tests only). Threads: any thread; a pure computation. */
#ifndef DATASTRUCT_FASTBUFFERTESTSUPPORT_H
#define DATASTRUCT_FASTBUFFERTESTSUPPORT_H

#include "datastruct/fastBuffer.h"

#include <cstdint>

/* Computes the growth step that follows a growth of step buffers which left
 * the pool owning allocatedCount buffers.
 * Returns: the next step, 0 when the pool may not grow any more; never more
 * than INT32_MAX - allocatedCount. */
int32_t REDAFastBufferPoolTestSupport_computeNextGrowthStep(
    const REDAFastBufferPoolProperty *property, int32_t allocatedCount,
    int32_t step);

#endif
