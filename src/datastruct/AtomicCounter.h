/* REDAAtomicLongLong: a 64-bit counter guarded by an exclusive area, read
 * and changed through the calling thread's worker (each data reader numbers
 * the topic queries it creates with one).
 * Layer: datastruct. Threads: safe between threads that use it through their
 * own workers; the area's level must fit the caller's locking order. */
#ifndef DATASTRUCT_ATOMICCOUNTER_H
#define DATASTRUCT_ATOMICCOUNTER_H

#include "datastruct/Worker.h"

#include <cstdint>

/* The counter. Laid out by its owner; the area is not owned. */
struct REDAAtomicLongLong {
    int64_t value;                    /* guarded by exclusiveArea */
    REDAExclusiveArea *exclusiveArea; /* not owned */
};

/* Sets the value to 0 and keeps area. Returns: 1. */
int REDAAtomicLongLong_initialize(REDAAtomicLongLong *counter,
                                  REDAExclusiveArea *area);

/* Does nothing. */
void REDAAtomicLongLong_finalize(REDAAtomicLongLong *counter);

/* Reads the value inside the area. Returns: 1, or 0 (logged). */
int REDAAtomicLongLong_read(REDAAtomicLongLong *counter, int64_t *value,
                            REDAWorker *worker);

/* Adds 1 (subtracts 1) inside the area; *newValue the result.
 * Returns: 1, or 0 (logged). */
int REDAAtomicLongLong_increment(REDAAtomicLongLong *counter,
                                 int64_t *newValue, REDAWorker *worker);
int REDAAtomicLongLong_decrement(REDAAtomicLongLong *counter,
                                 int64_t *newValue, REDAWorker *worker);

#endif
