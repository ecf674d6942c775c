/* COMMENDFilterStatus: per content-filter index, whether a sample was
 * dropped by that filter and whether the result is valid; the same record
 * keeps a writer's taken filter indices. Indices 0 to 31 live inline, the
 * others in a heap array that grows. Layer: reliability.
 * Threads: none of its own; the owner's exclusive area guards a record.
 *
 * Bit order is least significant first: index i is bit i mod 32 of its word
 * (the opposite of the sequence-number bitmap). A set `status` bit means
 * dropped; a set `state` bit means not evaluated (or, in an allocation
 * record, free). */
#ifndef RELIABILITY_FILTERSTATUS_H
#define RELIABILITY_FILTERSTATUS_H

#include <cstdint>

/* Returned by COMMENDFilterStatus_allocateIndex when no index is free. */
constexpr int COMMEND_FILTER_STATUS_INDEX_INVALID = 0x7FFFFFFF;

/* One array element: a pair of masks for 32 indices, or (element 0) the
 * header {elementCount, highestElementInUse}. */
struct COMMENDFilterStatusWord {
    uint32_t status; /* header: element count, header included */
    uint32_t state;  /* header: highest element index in use (int32) */
};

/* A filter status. Laid out by its users (embedded in samples).
 * Ownership: the record's owner owns indexWords (tag VXQC) and frees it
 * with COMMENDFilterStatus_finalize. */
struct COMMENDFilterStatus {
    uint32_t status;                   /* indices 0-31: set = dropped */
    uint32_t state;                    /* indices 0-31: set = not valid/free */
    COMMENDFilterStatusWord *indexWords; /* owned; NULL for <= 32 indices */
    void *directedReaders;  /* not owned; kept by the write path */
    void *directedReaders2; /* not owned; kept by the write path */
};

/* Sets the record up for indexCount indices: status 0, state all ones,
 * every array pair {0, all ones}, header {indexCount / 32 + 1, 0}; clears
 * the two pointer fields.
 * Returns: 1; 0 when the array cannot be allocated (the inline pair is set
 * up, indexWords NULL). */
int COMMENDFilterStatus_init(COMMENDFilterStatus *me, int indexCount);
/* Frees the array (if any) and leaves the record without one. */
void COMMENDFilterStatus_finalize(COMMENDFilterStatus *me);
/* Grows the record to newIndexCount (never below the current count): the
 * added pairs are {0, all ones}, the highest element in use is kept.
 * Returns: 1; 0 when the array cannot grow (then unchanged). */
int COMMENDFilterStatus_extend(COMMENDFilterStatus *me, int newIndexCount);
/* Takes the lowest free index below indexCount and marks it taken.
 * Returns: the index, or COMMEND_FILTER_STATUS_INDEX_INVALID. */
int COMMENDFilterStatus_allocateIndex(COMMENDFilterStatus *me, int indexCount);
/* Copies the inline pair (and clears dst's pointer fields); copies the whole
 * array only between two distinct arrays of one element count. Never
 * allocates.
 * Returns: 1 when copied (or the array pointers are the same); 0 when the
 * counts differ (dst's array untouched) or only one record has an array. */
int COMMENDFilterStatus_copy(COMMENDFilterStatus *dst,
                             const COMMENDFilterStatus *src);
/* Returns: 0 when the inline pairs differ; 1 when the array pointers are the
 * same or either is NULL; else 1 when the first left-element-count elements
 * of the two arrays are equal. */
int COMMENDFilterStatus_equal(const COMMENDFilterStatus *left,
                              const COMMENDFilterStatus *right);
/* Reads the result of filter index for one sample (me may be NULL; a
 * negative index or COMMEND_FILTER_STATUS_INDEX_INVALID names no filter).
 * Returns: 1 with *dropped set when the result is valid (its state bit
 * clear), 0 when there is none. */
int COMMENDFilterStatus_getResult(const COMMENDFilterStatus *me, int32_t index, int32_t *dropped);
/* The pair of words that holds filter index: the inline pair for 0 to 31,
 * else element index / 32 of the array.
 * Returns: the pair, or NULL for a negative index or one beyond the
 * record's elements. */
COMMENDFilterStatusWord *COMMENDFilterStatus_getPair(COMMENDFilterStatus *me, int32_t index);
/* Returns: 1 when some filter in use dropped the sample. */
int COMMENDFilterStatus_samplesAreDropped(const COMMENDFilterStatus *me);
/* Returns: 1 when every index in use has a valid result. */
int COMMENDFilterStatus_allIndicesAreValid(const COMMENDFilterStatus *me);
/* Returns: 1 when no index in use has a valid result. */
int COMMENDFilterStatus_allIndicesAreInvalid(const COMMENDFilterStatus *me);

#endif
