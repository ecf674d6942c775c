/* BenchBatchQos: the batch policy the batched-write benchmarks share:
 * batches of at most 1024 octets of data, no sample or meta-data limit of
 * their own, no flush delay (a batch goes when full or flushed).
 * Threads: none. Ownership: the caller's policy. */
#ifndef BENCH_PRESENTATION_BENCHBATCHQOS_H
#define BENCH_PRESENTATION_BENCHBATCHQOS_H

#include "presentation/PsServiceProperty.h"

namespace benchwriter {

/* Sets *batch to 1024-octet batches with thread_safe_write threadSafe. */
inline void batchUpTo1024Octets(PRESPsBatchQos *batch, int32_t threadSafe)
{
    batch->enable = 1;
    batch->maxDataBytes = 1024;
    batch->maxMetaDataBytes = -1;
    batch->maxSamples = -1;
    batch->maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    batch->threadSafeWrite = threadSafe;
}

}  // namespace benchwriter

#endif
