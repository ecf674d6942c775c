/* What the announcement reader fuzz targets share: attach a reader endpoint
 * of one sample with the given limits, read the input's list into a pooled
 * sample, write an accepted one back within the endpoint's size bound,
 * return the sample and trap unless every pool buffer is back. */
#ifndef TESTS_FUZZ_ANNOUNCEMENTFUZZHARNESS_H
#define TESTS_FUZZ_ANNOUNCEMENTFUZZHARNESS_H

#include "presentation/TypePlugin.h"

#include "DiscFuzzInput.h"

#include <cstdint>
#include <vector>

/* Returns: the buffers out of the pools given (NULL ones skipped). */
inline int fuzzBuffersOut(std::initializer_list<REDAFastBufferPool *> pools)
{
    int out = 0;
    for (REDAFastBufferPool *pool : pools) {
        if (pool == nullptr) continue;
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(pool, &info);
        out += info.inUseCount;
    }
    return out;
}

/* Runs one input through plugin; buffersOut counts what the pair's pools
 * have handed out. */
template <typename Pair>
void fuzzAnnouncementReader(DiscFuzzInput &in, PRESTypePlugin *plugin,
                            const PRESTypePluginAttribute *attributes, uint32_t attributeCount,
                            int (*buffersOut)(const Pair *))
{
    PRESTypePluginEndpointInfo info = {};
    info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_KIND_READER;
    info.initialSamples = 1;
    info.maxSamples = 1;
    info.properties = {attributeCount, attributes};
    PRESTypePluginParticipantInfo participantInfo = {};
    PRESTypePluginParticipantData participantData =
        plugin->onParticipantAttached(nullptr, &participantInfo, 1, nullptr, nullptr);
    auto *pair = static_cast<Pair *>(plugin->onEndpointAttached(participantData, &info, 1, nullptr));
    if (pair == nullptr) __builtin_trap();
    void *handle = nullptr;
    void *sample = plugin->getSampleFnc(pair, &handle);
    if (sample == nullptr) __builtin_trap();
    const int ok = plugin->deserializeFnc(pair, &sample, nullptr, &in.stream, 1, 1, nullptr);
    in.checkPosition();
    if (ok) {
        const uint32_t bound = plugin->getSerializedSampleMaxSizeFnc(pair, 1, 0, 0);
        std::vector<char> out(bound);
        JIXCdrStream w;
        JIXCdrStream_init(&w);
        JIXCdrStream_attachBuffer(&w, out.data(), static_cast<int>(out.size()));
        /* A value a peer may send beyond what this side writes (a name
         * with an inner NUL, a property without propagation) can fail the
         * write; a write never passes the bound. */
        plugin->serializeFnc(pair, sample, &w, 1, 0, 1, nullptr);
    }
    plugin->returnSampleFnc(pair, sample, handle);
    if (buffersOut(pair) != 0) __builtin_trap();
    plugin->onEndpointDetached(pair);
    plugin->onParticipantDetached(participantData);
}

#endif
