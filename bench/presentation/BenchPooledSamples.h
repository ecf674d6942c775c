/* The data samples of a benchmark's type plug-in taken from a fast buffer
 * pool, as a generated plug-in's are: installPooledSamples fills the four
 * sample slots of a plug-in record. One pool per program (the benchmarks
 * run one at a time). Threads: single-threaded benchmarks. */
#ifndef BENCH_PRESENTATION_BENCHPOOLEDSAMPLES_H
#define BENCH_PRESENTATION_BENCHPOOLEDSAMPLES_H

#include "presentation/TypePlugin.h"
#include "datastruct/fastBuffer.h"

namespace jix_bench {

inline REDAFastBufferPool *g_samplePool = nullptr;

inline void *getPooledSample(PRESTypePluginEndpointData, void **handle)
{
    *handle = nullptr;
    return REDAFastBufferPool_getBuffer(g_samplePool);
}
inline void returnPooledSample(PRESTypePluginEndpointData, void *sample, void *)
{
    REDAFastBufferPool_returnBuffer(g_samplePool, sample);
}
inline void *createPooledSample(PRESTypePluginEndpointData ed)
{
    void *handle = nullptr;
    return getPooledSample(ed, &handle);
}
inline void destroyPooledSample(PRESTypePluginEndpointData ed, void *sample)
{
    returnPooledSample(ed, sample, nullptr);
}

/* Makes the pool of sampleSize-octet samples. Returns: it, or NULL. */
inline REDAFastBufferPool *newSamplePool(int sampleSize)
{
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    g_samplePool = REDAFastBufferPool_new(sampleSize, 8, &property);
    return g_samplePool;
}
inline void deleteSamplePool()
{
    REDAFastBufferPool_delete(g_samplePool);
    g_samplePool = nullptr;
}

inline void installPooledSamples(PRESTypePlugin *type)
{
    type->createSampleFnc = createPooledSample;
    type->destroySampleFnc = destroyPooledSample;
    type->getSampleFnc = getPooledSample;
    type->returnSampleFnc = returnPooledSample;
}

}  // namespace jix_bench

#endif
