/* The keyed test type of the keyed reader queue's benchmarks: a 64-octet
 * sample (a 4-octet key, its own key hash, and 60 octets) with the type
 * plug-in that deserializes it into pooled samples, and one DATA per
 * instance carrying the key hash inline.
 * Threads: the plug-in is pure; the sample pool is the benchmark's. */
#ifndef BENCH_PRESENTATION_CSTREADERCOLLATORBENCHTYPE_H
#define BENCH_PRESENTATION_CSTREADERCOLLATORBENCHTYPE_H

#include "presentation/CstReaderCollator.h"
#include "presentation/TypePlugin.h"

#include "cdr/CdrPrimitive.h"

#include "BenchPooledSamples.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace jix_bench {

constexpr int kRestOctets = 60;

struct Value {
    int32_t key;
    uint8_t rest[kRestOctets];
};

inline int deserialize(PRESTypePluginEndpointData, void **sample, int *drop, JIXCdrStream *stream,
                int withEncapsulation, int withSample, void *)
{
    if (drop != nullptr) *drop = 0;
    if (withEncapsulation && !JIXCdrStream_deserializeEncapsulationHeader(stream)) return 0;
    if (!withSample || sample == nullptr || *sample == nullptr) return 1;
    Value *v = static_cast<Value *>(*sample);
    return JIXCdrStream_deserializeLong(stream, &v->key) &&
           JIXCdrStream_deserializePrimitiveArray(stream, v->rest, kRestOctets,
                                                  JIX_CDR_PRIMITIVE_OCTET);
}
inline int32_t keyKind() { return PRES_TYPEPLUGIN_USER_KEY; }
inline uint32_t keyMaxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 4; }
inline uint32_t sampleMaxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t)
{
    return 4 + sizeof(Value);
}
inline int serializeKey(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream, int,
                 uint16_t, int withKey, void *)
{
    return !withKey || JIXCdrStream_serializeLong(stream, &static_cast<const Value *>(sample)->key);
}
/* A key of four octets is its own key hash (big-endian, zero-padded). */
inline void hashOfKey(int32_t key, uint8_t out[16])
{
    std::memset(out, 0, 16);
    const uint32_t k = static_cast<uint32_t>(key);
    out[0] = static_cast<uint8_t>(k >> 24);
    out[1] = static_cast<uint8_t>(k >> 16);
    out[2] = static_cast<uint8_t>(k >> 8);
    out[3] = static_cast<uint8_t>(k);
}
inline int instanceToKeyHash(PRESTypePluginEndpointData, MIGRtpsKeyHash *keyHash, const void *instance)
{
    hashOfKey(static_cast<const Value *>(instance)->key, keyHash->value);
    keyHash->length = 16;
    return 1;
}

inline PRESTypePlugin makePlugin()
{
    PRESTypePlugin type;
    PRESTypePlugin_initialize(&type, PRES_TYPEPLUGIN_KIND_C);
    jix_bench::installPooledSamples(&type);
    type.deserializeFnc = deserialize;
    type.getSerializedSampleMaxSizeFnc = sampleMaxSize;
    type.getKeyKindFnc = keyKind;
    type.getSerializedKeyMaxSizeFnc = keyMaxSize;
    type.serializeKeyFnc = serializeKey;
    type.instanceToKeyHashFnc = instanceToKeyHash;
    return type;
}

/* One DATA per instance: the inline QoS (the key hash, then the sentinel)
 * and the little-endian serialized sample. */
struct Wire {
    std::vector<char> qos;
    std::vector<char> payload;
};

inline std::vector<Wire> wiresOf(int instances)
{
    std::vector<Wire> all(static_cast<size_t>(instances));
    for (int i = 0; i < instances; ++i) {
        Wire &w = all[i];
        const char header[4] = {0x70, 0x00, 16, 0};
        w.qos.assign(header, header + 4);
        uint8_t hash[16];
        hashOfKey(i, hash);
        w.qos.insert(w.qos.end(), hash, hash + 16);
        const char sentinel[4] = {1, 0, 0, 0};
        w.qos.insert(w.qos.end(), sentinel, sentinel + 4);
        w.payload.assign(4 + sizeof(Value), 0x5A);
        w.payload[0] = 0;
        w.payload[1] = 1;
        w.payload[2] = w.payload[3] = 0;
        const int32_t key = i;
        std::memcpy(w.payload.data() + 4, &key, 4);
    }
    return all;
}

/* The key hash parameter of a little-endian parameter list. Returns: 1
 * when found. */
inline int inlineKeyHashOf(const std::vector<char> &qos, std::array<uint8_t, 16> *out)
{
    size_t at = 0;
    while (at + 4 <= qos.size()) {
        const uint16_t id = static_cast<uint16_t>(static_cast<uint8_t>(qos[at]) |
                                                  (static_cast<uint8_t>(qos[at + 1]) << 8));
        const uint16_t length = static_cast<uint16_t>(static_cast<uint8_t>(qos[at + 2]) |
                                                      (static_cast<uint8_t>(qos[at + 3]) << 8));
        if (id == 1 || at + 4 + length > qos.size()) return 0;
        if (id == 0x70 && length >= 16) {
            std::memcpy(out->data(), qos.data() + at + 4, 16);
            return 1;
        }
        at += 4 + length;
    }
    return 0;
}

/* A keep-last (depth 1) queue of type for instances instances with 1024
 * buckets, and its writer {1, 2, 3, 0x102} of reliabilityKind (1 best
 * effort, 2 reliable). Returns: the queue with *writerOut, or NULL (nothing
 * left allocated). */
inline PRESCstReaderCollator *newBenchQueue(PRESTypePlugin *type, int instances,
                                            int32_t reliabilityKind,
                                            PRESCstReaderCollatorRemoteWriterQueue **writerOut)
{
    PRESCstReaderCollatorProperty p;
    PRESCstReaderCollatorProperty_setDefault(&p);
    p.reliabilityKind = reliabilityKind;
    p.historyKind = 0;
    p.historyDepth = 1;
    p.instanceHashBuckets = 1024;
    p.initialInstances = instances;
    p.initialTotalInstances = instances;
    p.initialSamples = 2 * instances;
    PRESCstReaderCollator *q = PRESCstReaderCollator_new(&p, nullptr, nullptr, type, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
    if (q == nullptr) return nullptr;
    const MIGRtpsGuid writer = {1, 2, 3, 0x102};
    const PRESReaderQueueRemoteWriterReliability reliability = {reliabilityKind,
                                                                {reliabilityKind == 2 ? 1 : 0, 0}};
    int32_t reason = 0;
    *writerOut = PRESCstReaderCollator_getRemoteWriterQueue(q, &reason, nullptr, &writer, nullptr,
                                                            nullptr, nullptr, 0, 0, nullptr,
                                                            &reliability, 0, 0);
    if (*writerOut == nullptr) {
        PRESCstReaderCollator_delete(q);
        return nullptr;
    }
    return q;
}

/* The standard side: wire's payload deserialized by type into a malloc'd
 * sample. Returns: it (the caller frees it), or NULL. */
inline Value *deserializeMalloced(PRESTypePlugin *type, JIXCdrStream *stream, Wire &wire)
{
    Value *value = static_cast<Value *>(std::malloc(sizeof(Value)));
    JIXCdrStream_attachBuffer(stream, wire.payload.data(), static_cast<int32_t>(wire.payload.size()));
    stream->endian = JIX_CDR_LITTLE_ENDIAN;
    stream->swapBytes = stream->endian != stream->hostEndian;
    void *sample = value;
    int drop = 0;
    if (value == nullptr || !type->deserializeFnc(nullptr, &sample, &drop, stream, 1, 1, nullptr)) {
        std::free(value);
        return nullptr;
    }
    return value;
}

}  // namespace jix_bench

#endif
