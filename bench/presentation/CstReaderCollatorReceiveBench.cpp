/* The keyed reader queue's receive path against the standard alternative:
 *   - a DATA of a best-effort writer carrying its key hash inline and a
 *     64-octet sample (a 4-octet key and 60 octets) through
 *     PRESCstReaderCollator_newData over 1000 instances in turn, keep-last
 *     depth 1 (each sample replaces its instance's previous one): the
 *     inline-QoS walk, deserializing through the type plug-in, committing;
 *   - beside it, the same parameter walk for the key hash and the same
 *     deserialization into a malloc'd sample kept in a std::unordered_map
 *     of std::deque keyed by the 16 octets, the previous sample popped and
 *     freed.
 * Goal: at most 2x. The allocations counter counts heap allocations per
 * sample after warm-up (goal: 0 for the queue). */
#include "presentation/CstReaderCollatorImpl.h"

#include "cdr/CdrPrimitive.h"
#include "datastruct/fastBuffer.h"

#include "BenchAllocations.h"
#include "BenchPooledSamples.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kInstances = 1000;
constexpr int kRestOctets = 60;

struct Value {
    int32_t key;
    uint8_t rest[kRestOctets];
};

int deserialize(PRESTypePluginEndpointData, void **sample, int *drop, JIXCdrStream *stream,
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
int32_t keyKind() { return PRES_TYPEPLUGIN_USER_KEY; }
uint32_t keyMaxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 4; }
uint32_t sampleMaxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t)
{
    return 4 + sizeof(Value);
}
int serializeKey(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream, int,
                 uint16_t, int withKey, void *)
{
    return !withKey || JIXCdrStream_serializeLong(stream, &static_cast<const Value *>(sample)->key);
}
/* A key of four octets is its own key hash (big-endian, zero-padded). */
void hashOfKey(int32_t key, uint8_t out[16])
{
    std::memset(out, 0, 16);
    const uint32_t k = static_cast<uint32_t>(key);
    out[0] = static_cast<uint8_t>(k >> 24);
    out[1] = static_cast<uint8_t>(k >> 16);
    out[2] = static_cast<uint8_t>(k >> 8);
    out[3] = static_cast<uint8_t>(k);
}
int instanceToKeyHash(PRESTypePluginEndpointData, MIGRtpsKeyHash *keyHash, const void *instance)
{
    hashOfKey(static_cast<const Value *>(instance)->key, keyHash->value);
    keyHash->length = 16;
    return 1;
}

PRESTypePlugin makePlugin()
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

std::vector<Wire> wires()
{
    std::vector<Wire> all(kInstances);
    for (int i = 0; i < kInstances; ++i) {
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

void BM_CstReaderCollatorNewData(benchmark::State &state)
{
    jix_bench::newSamplePool(sizeof(Value));
    PRESTypePlugin type = makePlugin();
    PRESCstReaderCollatorProperty p;
    PRESCstReaderCollatorProperty_setDefault(&p);
    p.reliabilityKind = 1;
    p.historyKind = 0;
    p.historyDepth = 1;
    p.instanceHashBuckets = 1024;
    p.initialInstances = kInstances;
    p.initialTotalInstances = kInstances;
    p.initialSamples = 2 * kInstances;
    PRESCstReaderCollator *q = PRESCstReaderCollator_new(&p, nullptr, nullptr, &type, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
    const MIGRtpsGuid writer = {1, 2, 3, 0x102};
    const PRESReaderQueueRemoteWriterReliability bestEffort = {1, {0, 0}};
    int32_t reason = 0;
    PRESCstReaderCollatorRemoteWriterQueue *w =
        q == nullptr ? nullptr
                     : PRESCstReaderCollator_getRemoteWriterQueue(q, &reason, nullptr, &writer,
                                                                  nullptr, nullptr, nullptr, 0, 0,
                                                                  nullptr, &bestEffort, 0, 0);
    if (w == nullptr) {
        state.SkipWithError("no queue");
        PRESCstReaderCollator_delete(q);
        jix_bench::deleteSamplePool();
        return;
    }
    std::vector<Wire> all = wires();
    MIGGeneratorSample s;
    std::memset(&s, 0, sizeof s);
    s.flags = PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN |
              PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS | PRES_CST_READER_COLLATOR_DATA_FLAG_DATA;
    const JIXNtpTime now = {1, 0};
    int64_t sn = 0;
    size_t next = 0;
    const auto once = [&]() {
        Wire &wire = all[next];
        if (++next == all.size()) next = 0;
        s.sn = s.virtualSn = REDASequenceNumber_fromInt64(++sn);
        s.inlineQos = {static_cast<int32_t>(wire.qos.size()), wire.qos.data()};
        s.receivedPayload = {static_cast<int32_t>(wire.payload.size()), wire.payload.data()};
        wire.payload[8] = static_cast<char>(sn);
        int available = 0;
        int32_t lost = 0, rejected = 0;
        return PRESCstReaderCollator_newData(q, &available, &lost, nullptr, &rejected, nullptr,
                                             nullptr, nullptr, w, nullptr, nullptr, 1, &s, nullptr,
                                             nullptr, 0, -1, &now, &now, nullptr, nullptr,
                                             nullptr) &&
               available;
    };
    for (int i = 0; i < 2 * kInstances; ++i) once(); /* warm-up: instances and pools */
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError("receive failed");
            break;
        }
    }
    jix_bench::reportAllocations(state, before);
    if (PRESCstReaderCollator_getPolledCount(q) != kInstances) state.SkipWithError("not one per instance");
    PRESCstReaderCollator_delete(q);
    jix_bench::deleteSamplePool();
}
BENCHMARK(BM_CstReaderCollatorNewData);

struct OctetsHash {
    size_t operator()(const std::array<uint8_t, 16> &a) const
    {
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char *>(a.data()), a.size()));
    }
};

/* The key hash parameter of a little-endian parameter list. Returns: 1
 * when found. */
int keyHashOf(const std::vector<char> &qos, std::array<uint8_t, 16> *out)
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

void BM_CstReaderCollatorNewData_Baseline(benchmark::State &state)
{
    PRESTypePlugin type = makePlugin();
    std::vector<Wire> all = wires();
    std::unordered_map<std::array<uint8_t, 16>, std::deque<Value *>, OctetsHash> instances;
    instances.reserve(kInstances);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    size_t next = 0;
    uint8_t n = 0;
    const auto once = [&]() {
        Wire &wire = all[next];
        if (++next == all.size()) next = 0;
        wire.payload[8] = static_cast<char>(++n);
        std::array<uint8_t, 16> key;
        if (!keyHashOf(wire.qos, &key)) return false;
        Value *value = static_cast<Value *>(std::malloc(sizeof(Value)));
        JIXCdrStream_attachBuffer(&stream, wire.payload.data(),
                                  static_cast<int32_t>(wire.payload.size()));
        stream.endian = JIX_CDR_LITTLE_ENDIAN;
        stream.swapBytes = stream.endian != stream.hostEndian;
        void *sample = value;
        int drop = 0;
        if (value == nullptr ||
            !type.deserializeFnc(nullptr, &sample, &drop, &stream, 1, 1, nullptr)) {
            std::free(value);
            return false;
        }
        std::deque<Value *> &kept = instances[key];
        kept.push_back(value);
        if (kept.size() > 1) {
            std::free(kept.front());
            kept.pop_front();
        }
        return true;
    };
    for (int i = 0; i < 2 * kInstances; ++i) once();
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError("deserialize failed");
            break;
        }
    }
    jix_bench::reportAllocations(state, before); /* one per sample: the counter counts */
    for (auto &entry : instances) {
        for (Value *v : entry.second) std::free(v);
    }
}
BENCHMARK(BM_CstReaderCollatorNewData_Baseline);

}  // namespace
