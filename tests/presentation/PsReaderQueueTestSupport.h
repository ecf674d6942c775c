/* Test support of the keyless reader queue: a small keyless type plug-in
 * (an int32 then an int64, so alignment matters), a builder of DATA and
 * DATA_BATCH octets in either byte order, and the received-sample
 * descriptor the reader services would hand over, and a virtual writer
 * list for acknowledgment sweeps and the confirmations a walk stops at
 * (the keyed queue's tests use these too). Threads: the test's. */
#ifndef TESTS_PRESENTATION_PSREADERQUEUETESTSUPPORT_H
#define TESTS_PRESENTATION_PSREADERQUEUETESTSUPPORT_H

#include "presentation/PsReaderQueueImpl.h"
#include "rtps/RtpsContent.h"

#include "TypePluginTestSupport.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace psrq {

/* The type: {int32 a; int64 b;}. a == -1 asks the plug-in to drop it. */
struct Data {
    int32_t a;
    int64_t b;
};

/* Counts data samples out of the plug-in, to check nothing leaks. The
 * receive threads of several participants in one process take samples at
 * once: the count changes atomically (tests read it with those threads
 * quiet). */
inline int &outstandingSamples()
{
    static int n = 0;
    return n;
}

inline void *createSample(PRESTypePluginEndpointData)
{
    __atomic_add_fetch(&outstandingSamples(), 1, __ATOMIC_RELAXED);
    return new Data{0, 0};
}
inline void destroySample(PRESTypePluginEndpointData, void *s)
{
    __atomic_sub_fetch(&outstandingSamples(), 1, __ATOMIC_RELAXED);
    delete static_cast<Data *>(s);
}
inline void *getSample(PRESTypePluginEndpointData ed, void **handle)
{
    *handle = nullptr;
    return createSample(ed);
}
inline void returnSample(PRESTypePluginEndpointData ed, void *s, void *) { destroySample(ed, s); }
inline int deserialize(PRESTypePluginEndpointData, void **sample, int *drop, JIXCdrStream *s,
                       int withEncapsulation, int withSample, void *)
{
    if (withEncapsulation && !JIXCdrStream_deserializeEncapsulationHeader(s)) return 0;
    if (!withSample) return 1;
    Data *d = static_cast<Data *>(*sample);
    if (!JIXCdrStream_deserializeLong(s, &d->a)) return 0;
    if (!JIXCdrStream_align(s, 8) || !JIXCdrStream_deserializeLongLong(s, &d->b)) return 0;
    if (d->a == -1) *drop = 1;
    return 1;
}
inline uint32_t maxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 64; }
inline int serialize(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *s,
                     int withEncapsulation, uint16_t encapsulationId, int withSample, void *)
{
    if (withEncapsulation && !JIXCdrStream_serializeEncapsulationHeader(s, encapsulationId)) {
        return 0;
    }
    if (!withSample) return 1;
    const Data *d = static_cast<const Data *>(sample);
    return JIXCdrStream_serializeLong(s, &d->a) && JIXCdrStream_align(s, 8) &&
           JIXCdrStream_serializeLongLong(s, &d->b);
}

inline PRESTypePlugin makePlugin()
{
    PRESTypePlugin p;
    std::memset(&p, 0, sizeof p);
    p.kindAndVersion.kind = PRES_TYPEPLUGIN_KIND_CPP;
    p.createSampleFnc = createSample;
    p.destroySampleFnc = destroySample;
    p.getSampleFnc = getSample;
    p.returnSampleFnc = returnSample;
    p.copySampleFnc = jixtest::copyPlainSample<Data>;
    p.deserializeFnc = deserialize;
    p.serializeFnc = serialize;
    p.getSerializedSampleMaxSizeFnc = maxSize;
    return p;
}

/* Octets in a chosen byte order. */
struct Bytes {
    explicit Bytes(bool little) : little(little) {}
    bool little;
    std::vector<char> v;
    Bytes &u8(uint8_t x) { v.push_back(static_cast<char>(x)); return *this; }
    Bytes &u16(uint16_t x)
    {
        return little ? u8(x & 0xFF).u8(x >> 8) : u8(x >> 8).u8(x & 0xFF);
    }
    Bytes &u32(uint32_t x)
    {
        return little ? u16(x & 0xFFFF).u16(x >> 16) : u16(x >> 16).u16(x & 0xFFFF);
    }
    Bytes &be32(uint32_t x) { return u8(x >> 24).u8(x >> 16).u8(x >> 8).u8(x); }
    Bytes &u64(uint64_t x)
    {
        return little ? u32(static_cast<uint32_t>(x)).u32(static_cast<uint32_t>(x >> 32))
                      : u32(static_cast<uint32_t>(x >> 32)).u32(static_cast<uint32_t>(x));
    }
    Bytes &pad(size_t to) { while (v.size() % to) u8(0); return *this; }
    Bytes &raw(const std::vector<char> &o) { v.insert(v.end(), o.begin(), o.end()); return *this; }
    /* A GUID: four words, most significant octet first. */
    Bytes &guid(const MIGRtpsGuid &g) { return be32(g.hostId).be32(g.appId).be32(g.instanceId).be32(g.objectId); }
    Bytes &sn(int32_t high, uint32_t low) { return u32(static_cast<uint32_t>(high)).u32(low); }
    /* A parameter header then value (already in this order). */
    Bytes &param(uint16_t id, const std::vector<char> &value)
    {
        u16(id).u16(static_cast<uint16_t>(value.size()));
        return raw(value);
    }
    Bytes &sentinel() { return u16(1).u16(0); }
};

/* The serialized form of one Data with its encapsulation header. */
inline std::vector<char> payload(bool little, int32_t a, int64_t b)
{
    Bytes p(little);
    p.u8(0).u8(little ? 1 : 0).u8(0).u8(0); /* header: id big-endian, options */
    p.u32(static_cast<uint32_t>(a)).u32(0).u64(static_cast<uint64_t>(b));
    return p.v;
}

/* A received sample over the given buffers (kept alive by the caller). */
inline MIGGeneratorSample received(bool little, int64_t sn, const std::vector<char> &data,
                                   const std::vector<char> *qos = nullptr, bool hasData = true)
{
    MIGGeneratorSample s;
    std::memset(&s, 0, sizeof s);
    s.sn = REDASequenceNumber_fromInt64(sn);
    s.virtualSn = s.sn;
    s.flags = static_cast<uint8_t>((little ? 1 : 0) | (qos ? 2 : 0) | (hasData ? 4 : 0));
    s.receivedPayload = {static_cast<int32_t>(data.size()), const_cast<char *>(data.data())};
    if (qos != nullptr) s.inlineQos = {static_cast<int32_t>(qos->size()), const_cast<char *>(qos->data())};
    s.batchSampleCount = 1;
    return s;
}

/* A DATA_BATCH sample: its record flags, the a of its data (flag 0x08),
 * an original writer (flag 0x02) and an SN offset (flag 0x04). */
struct BatchSample {
    uint8_t flags;
    int32_t a;
    const MIGRtpsGuid *original; /* or NULL */
    int32_t snOffset;            /* with flag 0x04 */
};

/* A DATA_BATCH of the given samples: info list and data area. */
struct Batch {
    Batch(bool little, const std::vector<BatchSample> &samples, bool compact = false)
        : info(little), data(little), count(static_cast<uint32_t>(samples.size()))
    {
        data.u8(0).u8(little ? 1 : 0).u8(0).u8(0);
        for (size_t k = 1; k < samples.size(); ++k) {
            span += (samples[k].flags & 0x04) ? static_cast<uint32_t>(samples[k].snOffset) : 1u;
        }
        for (const BatchSample &b : samples) {
            Bytes item(little);
            if (b.flags & 0x08) {
                item.u32(static_cast<uint32_t>(b.a));
                if (!compact) item.u32(0);
                item.u64(static_cast<uint64_t>(b.a) * 10);
            }
            info.u8(0).u8(b.flags);
            const uint16_t toQos = static_cast<uint16_t>(4 + ((b.flags & 1) ? 8 : 0) + ((b.flags & 4) ? 4 : 0));
            info.u16(toQos).u32(static_cast<uint32_t>(item.v.size()));
            if (b.flags & 0x01) info.u32(200).u32(0);
            if (b.flags & 0x04) info.u32(static_cast<uint32_t>(b.snOffset));
            if (b.flags & 0x02) {
                Bytes value(little);
                value.guid(*b.original).sn(0, 77);
                info.param(0x61, value.v).sentinel();
            }
            data.raw(item.v);
        }
    }
    MIGGeneratorSample sample(int64_t sn)
    {
        MIGGeneratorSample s = received(info.little, sn, data.v);
        s.sampleInfo = {static_cast<int32_t>(info.v.size()), info.v.data()};
        s.sampleInfos = &s.sampleInfo;
        s.batchSampleCount = count;
        s.batchSnOffset = span;
        return s;
    }
    Bytes info, data;
    uint32_t count;
    uint32_t span = 0; /* the last sample's number past the first's, as the offsets give it */
};

/* Commits every entry of list (built by storeSampleToEntry) at once,
 * whatever the writer's order, counting it held first as the receive entry
 * point does for an unordered writer. For tests of the acceptance step. */
inline void commitAll(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *w,
                      REDAInlineList *list, const JIXNtpTime &now)
{
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(list)) != nullptr) {
        PRESPsReaderQueueEntry *e = reinterpret_cast<PRESPsReaderQueueEntry *>(n);
        REDAInlineList_removeNodeEA(list, n);
        q->samplesHeld += e->sampleCount;
        if (w != nullptr) {
            w->heldCount += e->sampleCount;
            w->pendingCount += e->sampleCount;
        }
        PRESPsReaderQueue_commitEntry(q, w, e, nullptr, nullptr, nullptr, nullptr, &now, &now,
                                      nullptr, nullptr);
    }
}

/* Inline QoS naming the sample's first writer and its SN there. */
inline std::vector<char> originalWriter(const MIGRtpsGuid &writer, int64_t virtualSn)
{
    psrq::Bytes value(true);
    value.guid(writer).sn(static_cast<int32_t>(virtualSn >> 32), static_cast<uint32_t>(virtualSn));
    psrq::Bytes qos(true);
    qos.param(0x61, value.v).sentinel();
    return qos.v;
}

/* A HEARTBEAT_VIRTUAL's content in memory: per writer, its virtual
 * writers with {first, last} available virtual SNs. */
struct WriterInfos {
    struct Writer {
        MIGRtpsWriterInfo info{};
        REDAInlineList virtualWriters{};
        std::vector<MIGRtpsVirtualWriterInfo> entries;
    };
    std::vector<Writer> writers;
    REDAInlineList infos{};
    MIGRtpsWriterInfoList list{};
    WriterInfos(std::initializer_list<std::pair<MIGRtpsGuid, std::vector<std::pair<MIGRtpsGuid, std::pair<int64_t, int64_t>>>>> content)
        : writers(content.size())
    {
        MIGRtpsWriterInfoList_initFromInlineList(&list, &infos);
        size_t k = 0;
        for (const auto &c : content) {
            Writer &w = writers[k++];
            w.entries.resize(c.second.size());
            w.info.writerGuid = c.first;
            w.info.virtualWriterList = &w.virtualWriters;
            for (size_t i = 0; i < c.second.size(); ++i) {
                MIGRtpsVirtualWriterInfo &e = w.entries[i];
                e.virtualGuid = c.second[i].first;
                e.lastReceivedVirtualSn = REDASequenceNumber_fromInt64(c.second[i].second.first);
                e.lastAvailableVirtualSn = REDASequenceNumber_fromInt64(c.second[i].second.second);
                e.lastReceivedRtpsSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
                e.lastAvailableRtpsSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
                REDAInlineList_addNodeToBackEA(&w.virtualWriters, &e.node);
            }
            MIGRtpsWriterInfoList_addWriterInfo(&list, &w.info);
        }
    }
};

/* A virtual writer list of explicit application acknowledgment whose
 * interval pool starts with one interval and grows one at a time, so that
 * an allocation failure sweep fails each interval an acknowledgment
 * takes; deleted with the record. Shared by the keyless and keyed
 * queues' acknowledgment sweeps. */
struct GrowingIntervalList {
    PRESReaderQueueVirtualWriterList *list = nullptr; /* owned */
    GrowingIntervalList()
    {
        PRESReaderQueueVirtualWriterListProperty p;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&p);
        p.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        p.sequenceNumberIntervalAllocation = {1, -1, 1};
        list = PRESReaderQueueVirtualWriterList_new(&p, nullptr, nullptr);
    }
    ~GrowingIntervalList() { PRESReaderQueueVirtualWriterList_delete(list); }
    GrowingIntervalList(const GrowingIntervalList &) = delete;
    GrowingIntervalList &operator=(const GrowingIntervalList &) = delete;
};

/* An APP_ACK_CONF in memory from two entries, in order: (first, epoch)
 * and (second, epoch). */
struct TwoEntryConfirmation {
    REDAInlineList entries;
    MIGRtpsAppAck ack;
    MIGRtpsAppAckPerVirtualWriter entry[2];
    TwoEntryConfirmation(const MIGRtpsGuid &first, const MIGRtpsGuid &second, uint32_t epoch)
    {
        REDAInlineList_init(&entries);
        MIGRtpsAppAck_setFromList(&ack, &entries);
        const MIGRtpsGuid *guids[2] = {&first, &second};
        for (int i = 0; i < 2; ++i) {
            MIGRtpsAppAckPerVirtualWriter_initialize(&entry[i], guids[i], nullptr, nullptr, epoch);
            MIGRtpsAppAck_assertVirtualWriter(&ack, &entry[i]);
        }
    }
    TwoEntryConfirmation(const TwoEntryConfirmation &) = delete;
    TwoEntryConfirmation &operator=(const TwoEntryConfirmation &) = delete;
};

/* A virtual writer no queue of these tests knows. */
inline const MIGRtpsGuid UNKNOWN_VIRTUAL_WRITER = {0x7E7E7E7E, 0x7E, 0x7E, 0x7E02};

/* Second entries of a confirmation from writer A at which the walk stops
 * with 0: a virtual writer the queue does not know, and otherWriter, a
 * virtual writer it knows whose physical writers do not include A. */
struct StoppingEntry {
    const char *name;
    const MIGRtpsGuid *guid;
    const char *line; /* logged */
};
inline std::vector<StoppingEntry> stoppingEntries(const MIGRtpsGuid &otherWriter)
{
    return {{"unknown virtual writer", &UNKNOWN_VIRTUAL_WRITER, "!get unknown virtual writer"},
            {"unknown physical writer", &otherWriter, "!get unknown physical remote writer"}};
}

/* A virtual writer's acknowledgment state: "acked I... pending I... epoch
 * E counted N waiting W", intervals as first-last. */
inline std::string acknowledgmentState(PRESReaderQueueVirtualWriter *w)
{
    const auto list = [](REDASequenceNumberIntervalList *l) {
        std::string s;
        for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(l);
             i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(l)) {
            s += " " + std::to_string(REDASequenceNumber_toInt64(&i->first)) + "-" +
                 std::to_string(REDASequenceNumber_toInt64(&i->last));
        }
        return s;
    };
    return "acked" + list(&w->appAckIntervals) + " pending" + list(&w->pendingAppAckIntervals) +
           " epoch " + std::to_string(w->ackEpoch) + " counted " +
           std::to_string(w->lastAckedSampleCount) + " waiting " +
           std::to_string(w->waitingForAppAckConf);
}

/* The states of q's readable samples, in order: 'R' READ, 'N' NOT_READ. */
inline std::string sampleStates(PRESPsReaderQueue *q)
{
    std::string out;
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out += reinterpret_cast<const PRESPsReaderQueueSample *>(n)->sampleState ==
                           PRES_SAMPLE_STATE_READ
                       ? 'R'
                       : 'N';
        }
    }
    return out;
}

}  // namespace psrq

#endif
