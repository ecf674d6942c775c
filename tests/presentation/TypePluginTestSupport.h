/* What the type plug-in tests share: a property list over entries kept in
 * the test, endpoint information with the service's usual values, and the
 * copy slot of the test types whose samples are plain values.
 * Threads: test thread only. */
#ifndef TESTS_PRESENTATION_TYPEPLUGINTESTSUPPORT_H
#define TESTS_PRESENTATION_TYPEPLUGINTESTSUPPORT_H

#include "presentation/TypePlugin.h"

#include <cstring>
#include <utility>
#include <vector>

namespace jixtest {

/* A property list over (name, value) pairs that live as long as it. */
struct Properties {
    Properties() { refresh(); }
    explicit Properties(std::vector<PRESTypePluginAttribute> entries) : items(std::move(entries))
    {
        refresh();
    }
    Properties(const Properties &other) : items(other.items) { refresh(); }
    Properties &operator=(const Properties &) = delete;
    void add(const char *name, const char *value)
    {
        items.push_back({name, value, 0});
        refresh();
    }
    void refresh()
    {
        list.length = static_cast<uint32_t>(items.size());
        list.properties = items.empty() ? nullptr : items.data();
    }
    std::vector<PRESTypePluginAttribute> items;
    PRESTypePluginAttributeList list;
};

/* Endpoint information of kind with pools of 2 to 4 samples and keys, no
 * batching, the properties of props (which must outlive it). */
inline PRESTypePluginEndpointInfo endpointInfo(int32_t kind, const Properties &props)
{
    PRESTypePluginEndpointInfo info;
    std::memset(&info, 0, sizeof info);
    info.endpointKind = kind;
    info.initialSamples = 2;
    info.maxSamples = 4;
    info.keyPoolEnabled = 1;
    info.initialKeys = 2;
    info.maxKeys = 4;
    info.maxDataBytesPerBatch = -1;
    info.properties = props.list;
    return info;
}

/* The copy-in function of an add-sample call (the presentation reader's
 * and the reader queues') for samples that are plain values of T, copied
 * whole by assignment.
 * Returns: 1. */
template <class T>
int copyPlainSampleIn(void *to, const void *from, void *)
{
    *static_cast<T *>(to) = *static_cast<const T *>(from);
    return 1;
}

/* The copy slot (copySampleFnc) of a test type whose samples are plain
 * values of T: the same copy.
 * Returns: 1. */
template <class T>
int copyPlainSample(PRESTypePluginEndpointData, void *to, const void *from)
{
    return copyPlainSampleIn<T>(to, from, nullptr);
}

}  // namespace jixtest

#endif
