/* Internal to the generator (GeneratorData.cpp, GeneratorEntry.cpp): the
 * encoder of DATA, DATA_SESSION and DATA_BATCH, inline so that the entry
 * point of a write runs it in its own frame. The fixed part goes into the
 * encoding buffer; the inline QoS and serialized data enter the gather list
 * as the caller's own buffers (referenced, not owned or copied). Layer:
 * rtps. Threads: the context's worker only. */
#ifndef RTPS_GENERATORDATAFORM_H
#define RTPS_GENERATORDATAFORM_H

#include "rtps/GeneratorImpl.h"

namespace jix_generator_detail {

constexpr uint32_t kEntityIdVolatileSecureReader = 0xff0202c4u;

/* The inline QoS buffers of a sample in wire order (part A, part B, the
 * inline QoS buffer). Returns: their count. */
inline int inlineQos(const MIGGeneratorSample *s, VEXA_Transport_Buffer out[3],
                     int64_t *octets)
{
    int n = 0;
    *octets = 0;
    if (s->partAEnabled && s->inlineQosPartA != nullptr) out[n++] = *s->inlineQosPartA;
    if (s->inlineQosPartB != nullptr) out[n++] = *s->inlineQosPartB;
    if (s->inlineQos.pointer != nullptr && s->inlineQos.length > 0) out[n++] = s->inlineQos;
    for (int i = 0; i < n; ++i) *octets += out[i].length;
    return n;
}

inline void append(MIGGeneratorContext *c, const VEXA_Transport_Buffer &b)
{
    ++c->gatherIndex;
    c->gather[c->gatherIndex] = b;
    c->messageLength += b.length;
}

enum Form { DATA, SESSION, BATCH };

/* Inline in each form's encoder, so that each runs straight through its
 * own form (the DATA of every write foremost). */
inline __attribute__((always_inline)) int addDataForm(
    MIGGeneratorContext *c, int *sizeOut, int *reason, uint32_t readerId, uint32_t writerId,
    const MIGGeneratorSample *s, int index, Form form, REDAWorker *worker, const char *contextName)
{
    static const int fixedSize[3] = {24, 32, 40};
    static const uint32_t ids[3] = {0x15, 0x14, 0x18};
    const int fixed = fixedSize[form];
    VEXA_Transport_Buffer parts[5];
    int n = 0;
    int64_t total = fixed;
    if (JIX_UNLIKELY(s->flags & 0x02)) {
        int64_t qos = 0;
        n = inlineQos(s, parts, &qos);
        total += qos;
    }
    const MIGGeneratorSerializedData *data =
        s->serializedData != nullptr ? &s->serializedData[index] : nullptr;
    if (form == BATCH) {
        const VEXA_Transport_Buffer info =
            s->sampleInfos != nullptr ? s->sampleInfos[index] : s->sampleInfo;
        parts[n++] = info;
        parts[n++] = {data != nullptr ? data->length : 0,
                      data != nullptr ? data->pointer : nullptr};
        total += info.length + (data != nullptr ? data->length : 0);
    } else if (JIX_LIKELY((s->flags & 0x0C) && data != nullptr)) {
        parts[n++] = {data->length, data->pointer};
        total += data->length;
    }
    if (JIX_UNLIKELY(total > 0x7FFFFFFF)) total = 0x7FFFFFFF;
    const int size = static_cast<int>(total);
    if (sizeOut != nullptr) *sizeOut = size;
    if (JIX_UNLIKELY(!MIGGeneratorContext_fits(c, reason, size, fixed, n, contextName))) return 0;

    beginSubmessage(c, writerId);
    setOrder(c, s->flags & 0x01);
    Out o = {c->write, c->swap};
    putHeader(o, ids[form], s->flags, size);
    if (form == BATCH) {
        put16(o, s->extraFlags); /* submessage order in this form only */
    } else {
        putBE16(o, s->extraFlags);
    }
    put16(o, static_cast<uint32_t>(fixed - 8));
    putBE32(o, readerId);
    putBE32(o, writerId);
    putSn(o, &s->sn);
    if (form != DATA) putSn(o, &s->virtualSn);
    if (form == BATCH) {
        put32(o, s->batchSnOffset);
        put32(o, s->batchSampleCount);
    }
    c->write = o.p;
    if (form == DATA && JIX_UNLIKELY(c->protection.corruptPayload) && readerId == 0 &&
        data != nullptr && data->pointer != nullptr && data->length > 0 &&
        (s->flags & 0x0C)) {
        c->corruptionPoint =
            data->pointer + s->sn.low % static_cast<uint32_t>(data->length);
    }
    if (form == DATA &&
        JIX_UNLIKELY(s->directedReader.objectId == kEntityIdVolatileSecureReader)) {
        c->receiverGuid = s->directedReader;
    }
    int ok = 0;
    if (JIX_UNLIKELY(n == 0)) {
        MIGGeneratorContext_endSubmessage(c, &ok, reason, size, 0, worker,
                                          contextName);
        return ok;
    }
    c->gather[c->gatherIndex].length += fixed;
    c->messageLength += fixed;
    /* More than the serialized data only with inline QoS or a batch. */
    append(c, parts[0]);
    if (form == BATCH || JIX_UNLIKELY(n > 1)) {
        for (int i = 1; i < n; ++i) append(c, parts[i]);
    }
    MIGGeneratorContext_endSubmessage(c, &ok, reason, size, 1, worker,
                                      contextName);
    return ok;
}


/* The DATA encoder (MIGGeneratorContext_addData's signature), inline. */
inline __attribute__((always_inline)) int encodeData(MIGGeneratorContext *c, int *size,
                                                     int *reason, uint32_t readerId,
                                                     uint32_t writerId,
                                                     const MIGGeneratorSample *sample,
                                                     int index, REDAWorker *worker)
{
    return addDataForm(c, size, reason, readerId, writerId, sample, index, DATA, worker,
                       "MIGGeneratorContext_addData");
}

}  // namespace jix_generator_detail

#endif
