/* The default record allocator: the record layout and one fast buffer pool
 * per table. */
#include "datastruct/RecordAllocatorDefault.h"

#include "datastruct/RedaLog.h"
#include "datastruct/Table.h"

#include <algorithm>

namespace {

int roundUp(int value, int alignment)
{
    if (alignment < 1) alignment = 1;
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

void REDARecordAllocatorDefault_init(REDARecordAllocatorDefault *allocator)
{
    allocator->initPool = REDARecordAllocatorDefault_initPool;
    allocator->releasePool = REDARecordAllocatorDefault_releasePool;
    allocator->allocateRecord = REDARecordAllocatorDefault_allocateRecord;
    allocator->freeRecord = REDARecordAllocatorDefault_freeRecord;
}

int REDARecordAllocatorDefault_initPool(
    REDATable *table, const REDAFastBufferPoolGrowthProperty *growth,
    int keySize, int keyAlignment, int adminSize, int adminAlignment,
    int readOnlySize, int readOnlyAlignment, int readWriteSize,
    int readWriteAlignment)
{
    (void)adminAlignment; /* the admin area always starts on 8 */
    table->keyOffset = 0;
    table->adminOffset = roundUp(keySize, 8);
    table->readOnlyOffset =
        roundUp(table->adminOffset + adminSize, readOnlyAlignment);
    table->readWriteOffset =
        roundUp(table->readOnlyOffset + readOnlySize, readWriteAlignment);
    const int recordSize = table->readWriteOffset + readWriteSize;
    const int alignment = std::max(
        {keyAlignment, 8, std::max(readOnlyAlignment, 1),
         std::max(readWriteAlignment, 1)});
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = *growth;
    property.growBeyondMaximal = 1;
    table->recordPool = REDAFastBufferPool_new(recordSize, alignment, &property);
    if (table->recordPool == nullptr) {
        REDALog_exception(REDA_SUBMODULE_MASK_TABLE, &JIX_LOG_CREATION_FAILURE_s,
                          "fast buffer pool");
        return 0;
    }
    return 1;
}

int REDARecordAllocatorDefault_releasePool(REDAFastBufferPool *pool)
{
    REDAFastBufferPool_delete(pool);
    return 1;
}

void *REDARecordAllocatorDefault_allocateRecord(REDAFastBufferPool *pool,
                                                int *failed)
{
    void *record = REDAFastBufferPool_getBuffer(pool);
    if (record == nullptr && failed != nullptr) *failed = 1;
    return record;
}

void REDARecordAllocatorDefault_freeRecord(REDAFastBufferPool *pool,
                                           void *record)
{
    REDAFastBufferPool_returnBuffer(pool, record);
}

const REDAFastBufferPoolGrowthProperty *
REDARecordAllocatorDefault_getGrowthProperty(const REDATable *table)
{
    return &REDAFastBufferPool_getProperty(table->recordPool)->growth;
}
