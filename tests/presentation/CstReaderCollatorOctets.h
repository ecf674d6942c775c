/* Octets of received DATA for the keyed reader queue tests: parameters,
 * payloads and sample-information records in either byte order, and the
 * received-sample descriptor over them.
 * Threads: test thread only. */
#ifndef TESTS_PRESENTATION_CSTREADERCOLLATOROCTETS_H
#define TESTS_PRESENTATION_CSTREADERCOLLATOROCTETS_H

#include "presentation/CstReaderCollatorImpl.h"

#include "KeyedTestTypePlugin.h"
#include "rtps/RtpsParameterId.h"

#include <cstring>
#include <vector>

namespace jixtest {

/* Octets written in one byte order. */
struct Octets {
    bool little;
    std::vector<char> v;
    explicit Octets(bool littleEndian) : little(littleEndian) {}
    Octets &u8(uint8_t x)
    {
        v.push_back(static_cast<char>(x));
        return *this;
    }
    Octets &u16(uint16_t x)
    {
        return little ? u8(x & 0xFF).u8(x >> 8) : u8(x >> 8).u8(x & 0xFF);
    }
    Octets &u32(uint32_t x)
    {
        return little ? u16(x & 0xFFFF).u16(x >> 16) : u16(x >> 16).u16(x & 0xFFFF);
    }
    Octets &raw(const uint8_t *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) u8(p[i]);
        return *this;
    }
    /* The encapsulation header: its identifier is big-endian on the wire. */
    Octets &encapsulation()
    {
        v.push_back(0);
        v.push_back(little ? 1 : 0);
        v.push_back(0);
        v.push_back(0);
        return *this;
    }
    /* A key hash parameter of length octets (16 normally). */
    Octets &keyHashParameter(const uint8_t hash[16], uint16_t length = 16)
    {
        u16(MIG_RTPS_PID_KEY_HASH).u16(length);
        for (uint16_t i = 0; i < length; ++i) u8(i < 16 ? hash[i] : 0);
        return *this;
    }
    Octets &otherParameter() { return u16(0x0005).u16(4).u32(0x01020304); }
    Octets &sentinel() { return u16(MIG_RTPS_PID_SENTINEL).u16(0); }
    /* The test type's sample payload: key, count of further key octets,
     * those octets. */
    Octets &sampleBody(int32_t key, uint32_t padding = 0)
    {
        u32(static_cast<uint32_t>(key)).u32(padding);
        for (uint32_t i = 0; i < padding; ++i) u8(static_cast<uint8_t>((key + i) & 0xFF));
        return *this;
    }
    /* The test type's serialized key: the key and its further octets. */
    Octets &keyBody(int32_t key, uint32_t padding = 0)
    {
        u32(static_cast<uint32_t>(key));
        for (uint32_t i = 0; i < padding; ++i) u8(static_cast<uint8_t>((key + i) & 0xFF));
        return *this;
    }
};

inline PRESCstReaderCollatorKeyHash expectedHash(int32_t key, uint32_t padding = 0)
{
    KeyedTestSample s = jixtest::keyedTestSample(key, padding);
    MIGRtpsKeyHash h;
    KeyedTestType::instanceToKeyHash(nullptr, &h, &s);
    PRESCstReaderCollatorKeyHash k;
    std::memcpy(k.value, h.value, 16);
    k.length = 16;
    return k;
}

inline PRESCstReaderCollatorKeyHash hashOf(uint8_t fill)
{
    PRESCstReaderCollatorKeyHash k;
    for (int i = 0; i < 16; ++i) k.value[i] = static_cast<uint8_t>(fill + i);
    k.length = 16;
    return k;
}

inline bool same(const PRESCstReaderCollatorKeyHash &a, const PRESCstReaderCollatorKeyHash &b)
{
    return a.length == b.length && std::memcmp(a.value, b.value, 16) == 0;
}

/* A received sample over the given octets. */
inline MIGGeneratorSample receivedOf(bool little, uint8_t flags, std::vector<char> *qos,
                              std::vector<char> *payload, std::vector<char> *sampleInfo = nullptr)
{
    MIGGeneratorSample r;
    std::memset(&r, 0, sizeof r);
    r.flags = static_cast<uint8_t>(flags | (little ? 0x01 : 0));
    if (qos != nullptr) r.inlineQos = {static_cast<int32_t>(qos->size()), qos->data()};
    if (payload != nullptr) {
        r.receivedPayload = {static_cast<int32_t>(payload->size()), payload->data()};
    }
    if (sampleInfo != nullptr) {
        r.sampleInfo = {static_cast<int32_t>(sampleInfo->size()), sampleInfo->data()};
    }
    return r;
}

/* One batch member: its key, whether it is a dispose (key only, status
 * bit 0), whether the writer marked it discarded, and the original writer
 * of a relayed member with its number there (NULL: none). */
struct BatchMember {
    int32_t key;
    bool dispose;
    bool discard;
    const MIGRtpsGuid *origin = nullptr;
    uint32_t originSn = 0;
};

/* The DATA_BATCH octets of members: the information records (a dispose
 * carries STATUS_INFO inline) and the data (one encapsulation header, then
 * each member's octets). */
struct Batch {
    Octets info;
    Octets data;
    Batch(bool little, const std::vector<BatchMember> &members) : info(little), data(little)
    {
        data.encapsulation();
        for (const BatchMember &m : members) {
            Octets body(little);
            if (m.dispose) body.keyBody(m.key);
            else body.sampleBody(m.key);
            uint8_t flags = m.dispose ? PRES_CST_READER_COLLATOR_BATCH_FLAG_KEY
                                      : PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA;
            if (m.discard) flags |= PRES_CST_READER_COLLATOR_BATCH_FLAG_DISCARD;
            if (m.dispose || m.origin != nullptr) {
                flags |= PRES_CST_READER_COLLATOR_BATCH_FLAG_INLINE_QOS;
            }
            info.u8(0).u8(flags).u16(4).u32(static_cast<uint32_t>(body.v.size()));
            if (m.origin != nullptr) {
                info.u16(MIG_RTPS_PID_ORIGINAL_WRITER_INFO).u16(24);
                /* GUID octets are in network order whatever the byte order. */
                for (uint32_t word : {m.origin->hostId, m.origin->appId, m.origin->instanceId,
                                      m.origin->objectId}) {
                    info.u8(static_cast<uint8_t>(word >> 24)).u8(static_cast<uint8_t>(word >> 16));
                    info.u8(static_cast<uint8_t>(word >> 8)).u8(static_cast<uint8_t>(word));
                }
                info.u32(0).u32(m.originSn);
            }
            if (m.dispose) info.u16(0x0071).u16(4).u8(0).u8(0).u8(0).u8(1);
            if (m.dispose || m.origin != nullptr) info.sentinel();
            data.v.insert(data.v.end(), body.v.begin(), body.v.end());
        }
    }
};


/* A received DATA or DATA_BATCH with its octets; get() points the
 * descriptor at them (so copies stay valid). */
struct Datagram {
    std::vector<char> qos, payload, info;
    MIGGeneratorSample r;
    const MIGGeneratorSample *get()
    {
        if (!qos.empty()) r.inlineQos = {static_cast<int32_t>(qos.size()), qos.data()};
        r.receivedPayload = {static_cast<int32_t>(payload.size()), payload.data()};
        if (!info.empty()) r.sampleInfo = {static_cast<int32_t>(info.size()), info.data()};
        return &r;
    }
};

/* A plain DATA of key at sequence number sn: data (kind 0), or the key with
 * STATUS_INFO for kind 1 (unregister), 2 (dispose) or 3 (both); a source
 * timestamp when ts is not NULL. */
inline Datagram dataOf(bool little, int32_t key, uint32_t sn, int32_t kind = 0,
                       const JIXNtpTime *ts = nullptr, uint32_t padding = 0)
{
    Datagram d;
    Octets payload(little);
    payload.encapsulation();
    uint8_t flags = PRES_CST_READER_COLLATOR_DATA_FLAG_DATA;
    if (kind == 0) {
        payload.sampleBody(key, padding);
    } else {
        payload.keyBody(key, padding);
        flags = PRES_CST_READER_COLLATOR_DATA_FLAG_KEY | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
        /* Status bit 0 disposed, bit 1 unregistered. */
        const uint8_t status = static_cast<uint8_t>(((kind & 2) ? 1 : 0) | ((kind & 1) ? 2 : 0));
        Octets qos(little);
        qos.u16(0x0071).u16(4).u8(0).u8(0).u8(0).u8(status).sentinel();
        d.qos = qos.v;
    }
    d.payload = payload.v;
    d.r = receivedOf(little, flags, nullptr, nullptr);
    d.r.sn = {0, sn};
    d.r.virtualSn = {0, sn};
    if (ts != nullptr) {
        d.r.timestamp = *ts;
        d.r.presence = 1;
    }
    return d;
}

/* The inline QoS of a copy that writer origin wrote first as its
 * originSn: the original writer information, then the sentinel. */
inline Octets originalWriterQos(bool little, const MIGRtpsGuid &origin, uint32_t originSn)
{
    Octets qos(little);
    qos.u16(MIG_RTPS_PID_ORIGINAL_WRITER_INFO).u16(24);
    /* GUID octets are in network order whatever the byte order. */
    for (uint32_t word : {origin.hostId, origin.appId, origin.instanceId, origin.objectId}) {
        qos.u8(static_cast<uint8_t>(word >> 24)).u8(static_cast<uint8_t>(word >> 16));
        qos.u8(static_cast<uint8_t>(word >> 8)).u8(static_cast<uint8_t>(word));
    }
    qos.u32(0).u32(originSn).sentinel();
    return qos;
}

/* A DATA of key at sn that writer origin wrote first as its originSn. */
inline Datagram relayedOf(bool little, int32_t key, uint32_t sn, const MIGRtpsGuid &origin,
                          uint32_t originSn)
{
    Datagram d = dataOf(little, key, sn);
    d.qos = originalWriterQos(little, origin, originSn).v;
    d.r.flags = static_cast<uint8_t>(d.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
    return d;
}

/* A DATA_BATCH of members whose first sample is sn. */
inline Datagram batchOf(bool little, const std::vector<BatchMember> &members, uint32_t sn)
{
    Batch b(little, members);
    Datagram d;
    d.payload = b.data.v;
    d.info = b.info.v;
    d.r = receivedOf(little, 0, nullptr, nullptr);
    d.r.sn = {0, sn};
    d.r.virtualSn = {0, sn};
    d.r.batchSampleCount = static_cast<uint32_t>(members.size());
    d.r.batchSnOffset = members.empty() ? 0 : static_cast<uint32_t>(members.size() - 1);
    return d;
}

/* A local sample of data injected as if received, its sequence number and
 * identities unknown (the queue gives it the writer's next). */
struct InjectedSample {
    PRESLocalSampleInfo info;
    PRESCstReaderCollatorLocalSample local;
    explicit InjectedSample(const void *data)
    {
        std::memset(&info, 0, sizeof info);
        info.data = data;
        info.sn = PRES_SEQUENCE_NUMBER_UNKNOWN;
        info.originalVirtualSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
        info.relatedSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
        local.info = &info;
        local.keyHash.length = 0;
    }
    InjectedSample(const InjectedSample &) = delete;
};

}  // namespace jixtest

#endif
