/* COMMENDFragmentedSampleTable: reassembly of fragmented samples for one
 * remote writer of a reader: per partial sample its data buffer, a bitmap of
 * the fragments received (one node per 256 fragments), its inline QoS and
 * the source timestamp of its first fragment. All tables of a reader draw
 * from one COMMENDFragmentedSampleTableResourcePool. Layer: reliability.
 * Threads: none of its own; a table is used inside its remote-writer
 * record's area and the pool inside the reader's area (shared by the
 * tables). The pools have no mutex. */
#ifndef RELIABILITY_FRAGMENTEDSAMPLETABLE_H
#define RELIABILITY_FRAGMENTEDSAMPLETABLE_H

#include "datastruct/SequenceNumber.h"
#include "datastruct/buffer.h"
#include "datastruct/fastBuffer.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsBitmap.h"

#include <cstdint>

/* Failure reasons. */
constexpr int COMMEND_FST_FAILURE_NO_HEAP = 0;     /* a heap allocation failed */
constexpr int COMMEND_FST_FAILURE_FULL = 1;        /* a pool or the table is full */
constexpr int COMMEND_FST_FAILURE_MISMATCH = 2;    /* fragments do not match data held */
constexpr int COMMEND_FST_FAILURE_TOO_MANY = 3;    /* too many fragments, or bad sizes */
constexpr int COMMEND_FST_FAILURE_NO_SAMPLE = 4;   /* no such sample */

/* The bounds of a sample whose reader leaves its size unlimited: with no
 * fixed data buffer and no maxFragmentsPerSample a sample may still be no
 * larger than this, and with no maxFragmentsPerSample it may have no more
 * fragments than this (256 bitmap nodes), so no announced size makes the
 * table allocate more. */
constexpr uint32_t COMMEND_FST_UNLIMITED_SAMPLE_SIZE_MAX = 64u * 1024u * 1024u;
constexpr int32_t COMMEND_FST_UNLIMITED_FRAGMENT_COUNT_MAX = 65536;

/* Sizing of a reader's pool; filled by the reader, copied by the pool. */
struct COMMENDFragmentedSampleTableResourcePoolProperty {
    int32_t initialSamples;               /* initial partial samples (>= 1) */
    int32_t maxSamples;                   /* most partial samples; -1 unlimited */
    int32_t maxFragmentedSamplesPerTable; /* most partial samples of one table */
    int32_t maxFragmentsPerSample;        /* most fragments of a sample; -1 unlimited */
    int32_t sampleBufferSize;  /* pooled data buffer octets; -1: sized per sample */
    int32_t paramsBufferSize;  /* pooled inline-QoS octets; -1: sized per sample */
};

/* The records and buffers of every table of one reader.
 * Ownership: owns its four pools; the reader head owns the record. */
struct COMMENDFragmentedSampleTableResourcePool {
    COMMENDFragmentedSampleTableResourcePoolProperty property; /* copy */
    REDAFastBufferPool *sampleInfoNodePool; /* owned: sample records */
    REDAFastBufferPool *bitmapNodePool;     /* owned: 256-fragment nodes */
    REDAFastBufferPool *sampleDataPool;     /* owned, or NULL: heap buffers */
    REDAFastBufferPool *sampleParamsPool;   /* owned, or NULL: heap buffers */
    int32_t tableCount;                     /* tables made and not deleted */
    int64_t refusedSampleCount;   /* samples refused for sizes outside the limits */
    int64_t refusedFragmentCount; /* fragment runs refused (numbers, data) */
};

struct COMMENDFragmentedSampleInfo; /* one partial sample; private */

/* The partial samples of one remote writer, a list by sequence number.
 * Ownership: owns its sample records (taken from pool, which it borrows). */
struct COMMENDFragmentedSampleTable {
    COMMENDFragmentedSampleInfo *head; /* highest sequence number, or NULL */
    COMMENDFragmentedSampleInfo *tail; /* lowest sequence number, or NULL */
    int32_t sampleCount;               /* partial samples held */
    COMMENDFragmentedSampleTableResourcePool *pool; /* not owned */
};

/* Creates the pool and its four pools (data and inline-QoS ones only for a
 * fixed buffer size).
 * Returns: the pool, or NULL (logged) when a pool cannot be made.
 * Ownership: the caller; free with _ResourcePool_delete. */
COMMENDFragmentedSampleTableResourcePool *
COMMENDFragmentedSampleTableResourcePool_new(
    const COMMENDFragmentedSampleTableResourcePoolProperty *property);
/* Deletes the pool (NULL is ignored).
 * Returns: 1; 0 (logged, nothing freed) while a table made from it exists. */
int COMMENDFragmentedSampleTableResourcePool_delete(
    COMMENDFragmentedSampleTableResourcePool *pool);

/* Creates an empty table over pool.
 * Returns: the table, or NULL (logged). Ownership: the caller; free with
 * _delete before the pool. */
COMMENDFragmentedSampleTable *COMMENDFragmentedSampleTable_new(
    COMMENDFragmentedSampleTableResourcePool *pool);
/* Removes every sample and frees the table (NULL is ignored). */
void COMMENDFragmentedSampleTable_delete(COMMENDFragmentedSampleTable *table);

/* Makes sure the sample sn of sampleSize octets in fragments of
 * fragmentSize exists, giving it a copy of params (or none) when it has no
 * inline QoS yet.
 * Returns: 1; 0 (logged) with *reason set (reason may be NULL). Sizes of 0,
 * a sample of 2^31 octets or more, one larger than a fixed buffer (or,
 * without one and without maxFragmentsPerSample, than
 * COMMEND_FST_UNLIMITED_SAMPLE_SIZE_MAX), or more fragments than
 * maxFragmentsPerSample (or COMMEND_FST_UNLIMITED_FRAGMENT_COUNT_MAX when
 * it is -1) give reason 3 and count in the pool's refusedSampleCount;
 * nothing is allocated for them. */
int COMMENDFragmentedSampleTable_assertSample(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    uint32_t sampleSize, int32_t fragmentSize, const REDABuffer *params,
    int *reason);
/* Replaces the inline QoS of an existing sample by a copy of params.
 * Returns: 1; 0 (logged) with *reason (4: no such sample). */
int COMMENDFragmentedSampleTable_assertSampleParams(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    const REDABuffer *params, int *reason);
/* Checks a run of count fragments from firstFragment (1-based) with
 * dataLength octets of data against a sample of sampleSize octets in
 * fragments of fragmentSize, as addFragments would, so that a caller can
 * refuse the run before assertSample allocates the sample for it.
 * Returns: 1 when addFragments would take the run (also for sizes that
 * assertSample refuses, left to it); 0 (logged, counted in the pool's
 * refusedFragmentCount) when it would refuse it. */
int COMMENDFragmentedSampleTable_checkFragments(COMMENDFragmentedSampleTable *table,
                                                uint32_t sampleSize, int32_t fragmentSize,
                                                uint32_t firstFragment, int32_t count,
                                                int32_t dataLength);
/* Marks fragments firstFragment (1-based) to firstFragment + count - 1 of sn
 * as received and copies data there (cut at the sample's end); the
 * timestamp (or NULL) is kept only from fragment 1.
 * Returns: 1; 0 (logged, nothing marked; counted in the pool's
 * refusedFragmentCount) for an unknown sample, a first fragment of 0, a
 * count of 0, a run past the sample's fragments, data that does not cover
 * every octet of the fragments marked (so a sample is complete only once
 * each of its octets was written), or a run past maxFragmentsPerSample. */
int COMMENDFragmentedSampleTable_addFragments(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    uint32_t firstFragment, int32_t count, const REDABuffer *data,
    const JIXNtpTime *timestamp);
/* Returns: 1 when sn is held and complete, with *data = {sampleSize, buffer}
 * (borrowed; the sample stays), *hasParams and *params, *hasTimestamp and
 * *timestamp; else 0. */
int COMMENDFragmentedSampleTable_getData(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    REDABuffer *data, int *hasParams, REDABuffer *params, int *hasTimestamp,
    JIXNtpTime *timestamp);
/* Returns: 1 with *params = the sample's inline QoS (borrowed) when the
 * sample is held and has one; else 0. */
int COMMENDFragmentedSampleTable_getParams(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    REDABuffer *params);
/* Writes the missing fragments of sn's first incomplete node (set bits,
 * base a 0-based fragment index, at most 256 bits).
 * Returns: 1; 0 when sn is not held or complete. */
int COMMENDFragmentedSampleTable_getBitmap(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    MIGRtpsBitmap *missing);
/* Finds the lowest incomplete sample: *found 1 with *sn and its missing
 * fragments as for _getBitmap, or *found 0. Returns: 1. */
int COMMENDFragmentedSampleTable_getFirstIncompleteSample(
    COMMENDFragmentedSampleTable *table, int *found, REDASequenceNumber *sn,
    MIGRtpsBitmap *missing);
/* Returns: 1 with *sn the lowest number held; 0 for an empty table. */
int COMMENDFragmentedSampleTable_lookupLowestSn(
    COMMENDFragmentedSampleTable *table, REDASequenceNumber *sn);
/* Removes sn when held. Returns: 1. */
int COMMENDFragmentedSampleTable_removeSample(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn);
/* Removes every sample below sn. Returns: 1. */
int COMMENDFragmentedSampleTable_removeSamplesBelow(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn);
/* Removes every sample for whose number isGone(param, sn) returns
 * nonzero, lowest first; isGone must not use the table.
 * Returns: the number of samples removed. */
int COMMENDFragmentedSampleTable_removeSamplesWhere(COMMENDFragmentedSampleTable *table,
                                                    int (*isGone)(void *param,
                                                                  const REDASequenceNumber *sn),
                                                    void *param);

#endif
