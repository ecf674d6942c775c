/* REDARecordAllocatorDefault: lays out a table's records (key | admin |
 * read-only | read-write) and gives them out from one fast buffer pool per
 * table. Layer: datastruct. Threads: the pool has no lock; it is used under
 * the table's area (assertion, cleanup). */
#ifndef DATASTRUCT_RECORDALLOCATORDEFAULT_H
#define DATASTRUCT_RECORDALLOCATORDEFAULT_H

#include "datastruct/fastBuffer.h"

struct REDATable;

/* The allocator: four functions in order, filled by
 * REDARecordAllocatorDefault_init. Owned by the table. */
struct REDARecordAllocatorDefault {
    /* Computes the table's four offsets and creates its recordPool.
     * Returns: 1, or 0 (logged). */
    int (*initPool)(REDATable *table,
                    const REDAFastBufferPoolGrowthProperty *growth,
                    int keySize, int keyAlignment, int adminSize,
                    int adminAlignment, int readOnlySize,
                    int readOnlyAlignment, int readWriteSize,
                    int readWriteAlignment);
    /* Deletes the pool with its records. Returns: 1. */
    int (*releasePool)(REDAFastBufferPool *pool);
    /* Returns: a record buffer, or NULL with *failed (when given) 1. */
    void *(*allocateRecord)(REDAFastBufferPool *pool, int *failed);
    /* Gives a record back to the pool. */
    void (*freeRecord)(REDAFastBufferPool *pool, void *record);
};

/* Fills allocator with the fast-buffer-pool versions. */
void REDARecordAllocatorDefault_init(REDARecordAllocatorDefault *allocator);

/* The four fast-buffer-pool versions. */
int REDARecordAllocatorDefault_initPool(
    REDATable *table, const REDAFastBufferPoolGrowthProperty *growth,
    int keySize, int keyAlignment, int adminSize, int adminAlignment,
    int readOnlySize, int readOnlyAlignment, int readWriteSize,
    int readWriteAlignment);
int REDARecordAllocatorDefault_releasePool(REDAFastBufferPool *pool);
void *REDARecordAllocatorDefault_allocateRecord(REDAFastBufferPool *pool,
                                                int *failed);
void REDARecordAllocatorDefault_freeRecord(REDAFastBufferPool *pool,
                                           void *record);

/* Returns: the growth property of table's record pool. */
const REDAFastBufferPoolGrowthProperty *
REDARecordAllocatorDefault_getGrowthProperty(const REDATable *table);

#endif
