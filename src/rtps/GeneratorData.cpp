/* MIGGenerator data encoders: DATA, DATA_SESSION, DATA_BATCH, DATA_FRAG and
 * the sample descriptor. The fixed part goes into the encoding buffer; the
 * inline QoS and serialized data enter the gather list as the caller's own
 * buffers. The sample's E flag sets the byte order of the submessage; the
 * message's order is restored when the submessage ends. */
#include "rtps/GeneratorDataForm.h"

using namespace jix_generator_detail;

JIX_HOT int MIGGeneratorContext_addData(MIGGeneratorContext *c, int *size, int *reason,
                                uint32_t readerId, uint32_t writerId,
                                const MIGGeneratorSample *sample, int index,
                                REDAWorker *worker)
{
    return encodeData(c, size, reason, readerId, writerId, sample, index, worker);
}

int MIGGeneratorContext_addDataSession(MIGGeneratorContext *c, int *size,
                                       int *reason, uint32_t readerId,
                                       uint32_t writerId,
                                       const MIGGeneratorSample *sample,
                                       int index, REDAWorker *worker)
{
    return addDataForm(c, size, reason, readerId, writerId, sample, index,
                       SESSION, worker, "MIGGeneratorContext_addData");
}

int MIGGeneratorContext_addDataBatch(MIGGeneratorContext *c, int *size,
                                     int *reason, uint32_t readerId,
                                     uint32_t writerId,
                                     const MIGGeneratorSample *sample,
                                     int index, REDAWorker *worker)
{
    return addDataForm(c, size, reason, readerId, writerId, sample, index,
                       BATCH, worker, "MIGGeneratorContext_addData");
}

int MIGGeneratorContext_addDataFrag(MIGGeneratorContext *c, int *sizeOut,
                                    uint32_t readerId, uint32_t writerId,
                                    const MIGGeneratorSample *s,
                                    int maxFragments, int firstFragment,
                                    int fragmentSize, int *reason,
                                    int *fragmentsOut, int fragmentFormFlags,
                                    int index, REDAWorker *worker)
{
    static const char *const context = "MIGGeneratorContext_addDataFrag";
    /* Padding comes from here, never from past the end of short data. */
    static char zeros[4] = {0, 0, 0, 0};
    if (fragmentsOut != nullptr) *fragmentsOut = 0;
    const MIGGeneratorSerializedData *data =
        s->serializedData != nullptr ? &s->serializedData[index] : nullptr;
    if (data == nullptr || fragmentSize <= 0 || fragmentSize > 0xFFFF ||
        firstFragment < 1 || maxFragments < 1) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                          context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    uint8_t flags = s->flags;
    if (fragmentFormFlags == 0) {
        const int key = (flags & 0x08) != 0;
        flags = static_cast<uint8_t>(flags & ~0x0Cu);
        if (key) flags |= 0x04;
    } else {
        flags = static_cast<uint8_t>(flags & ~0x08u);
    }
    if (firstFragment >= 2) flags = static_cast<uint8_t>(flags & ~0x02u);
    if (c->bufferSize - (c->write - c->buffer) < 36) {
        if (reason != nullptr) *reason = MIG_GENERATOR_REASON_NO_SPACE;
        return 0;
    }
    int64_t o = 36;
    int t = 1;
    VEXA_Transport_Buffer qos[3];
    int nq = 0;
    if (flags & 0x02) {
        int64_t octets = 0;
        nq = inlineQos(s, qos, &octets);
        o += octets;
        t += nq;
    }
    const int64_t room = static_cast<int64_t>(c->messageSizeLimit) - c->messageLength;
    if (c->gatherIndex + t >= c->gatherLimit || c->protectedCount + t >= c->gatherLimit ||
        ((flags & 0x02) && room < o)) {
        if (reason != nullptr) *reason = MIG_GENERATOR_REASON_NO_SPACE;
        MIGLog_logContext(JIX_LOG_BIT_PERIODIC, MIG_SUBMODULE_MASK_GENERATOR,
                          context, &MIG_LOG_GENERATOR_SERIALIZE_ASSERT_SPACE_FAILURE);
        return 0;
    }
    const int64_t u = room - o;
    const int64_t offset = static_cast<int64_t>(fragmentSize) * (firstFragment - 1);
    const int64_t left = static_cast<int64_t>(data->length) - offset;
    if (left <= 0) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                          context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    int64_t w = left;
    int64_t fragments;
    int full = 0;
    if (u < ((w + 3) & ~int64_t{3})) {
        const int64_t k = u > 0 ? u / fragmentSize : 0;
        if (k < maxFragments) {
            if (k == 0) {
                if (reason != nullptr) *reason = MIG_GENERATOR_REASON_NO_SPACE;
                MIGLog_logContext(JIX_LOG_BIT_PERIODIC, MIG_SUBMODULE_MASK_GENERATOR,
                                  context,
                                  &MIG_LOG_GENERATOR_SERIALIZE_ASSERT_SPACE_FAILURE);
                return 0;
            }
            fragments = k;
            full = 1;
        } else {
            fragments = maxFragments;
        }
        w = fragmentSize * fragments;
    } else {
        fragments = (w + fragmentSize - 1) / fragmentSize;
        if (fragments > maxFragments) {
            fragments = maxFragments;
            w = fragmentSize * fragments;
        }
    }
    /* The count travels in 16 bits: more fragments go in the next one. */
    if (fragments > 0xFFFF) {
        fragments = 0xFFFF;
        w = fragmentSize * fragments;
    }
    /* The last fragments may be shorter than fragmentSize x count: never
     * hand out octets past the end of the data. */
    if (w > left) w = left;
    /* The padding of a fragment size that is not a multiple of 4 takes
     * room too: one fragment less when the padded data would not fit. */
    while (fragments > 0 && ((w + 3) & ~int64_t{3}) > u) {
        --fragments;
        w = fragmentSize * fragments < left ? fragmentSize * fragments : left;
        full = 1;
    }
    if (fragments == 0) {
        if (reason != nullptr) *reason = MIG_GENERATOR_REASON_NO_SPACE;
        MIGLog_logContext(JIX_LOG_BIT_PERIODIC, MIG_SUBMODULE_MASK_GENERATOR, context,
                          &MIG_LOG_GENERATOR_SERIALIZE_ASSERT_SPACE_FAILURE);
        return 0;
    }
    const int p = static_cast<int>(((w + 3) & ~int64_t{3}) - w);
    if (p > 0 && (c->gatherIndex + t + 1 >= c->gatherLimit ||
                  c->protectedCount + t + 2 >= c->gatherLimit)) {
        if (reason != nullptr) *reason = MIG_GENERATOR_REASON_NO_SPACE;
        MIGLog_logContext(JIX_LOG_BIT_PERIODIC, MIG_SUBMODULE_MASK_GENERATOR,
                          context, &MIG_LOG_GENERATOR_SERIALIZE_ASSERT_SPACE_FAILURE);
        return 0;
    }
    const int size = static_cast<int>(o + w + p);
    if (fragmentsOut != nullptr) *fragmentsOut = static_cast<int>(fragments);
    if (sizeOut != nullptr) *sizeOut = size;

    beginSubmessage(c, writerId);
    setOrder(c, flags & 0x01);
    Out out = {c->write, c->swap};
    putHeader(out, 0x16, flags, size);
    putBE16(out, s->extraFlags);
    put16(out, 28);
    putBE32(out, readerId);
    putBE32(out, writerId);
    putSn(out, &s->sn);
    put32(out, static_cast<uint32_t>(firstFragment));
    put16(out, static_cast<uint32_t>(fragments));
    put16(out, static_cast<uint32_t>(fragmentSize));
    put32(out, static_cast<uint32_t>(data->length));
    c->write = out.p;
    c->gather[c->gatherIndex].length += 36;
    c->messageLength += 36;
    for (int i = 0; i < nq; ++i) append(c, qos[i]);
    append(c, {static_cast<int32_t>(w), data->pointer + offset});
    if (p > 0) append(c, {p, zeros});
    int ok = 0;
    MIGGeneratorContext_endSubmessage(c, &ok, reason, size, 1, worker, context);
    if (ok && full && !MIGGeneratorContext_flush(c, worker)) {
        if (reason != nullptr) *reason = MIG_GENERATOR_REASON_FLUSH_FAILED;
        return 0;
    }
    return ok;
}

int MIGGeneratorSample_set(MIGGeneratorSample *sample,
                           const REDASequenceNumber *sn,
                           const REDASequenceNumber *furtherSn,
                           const REDASequenceNumber *virtualSn,
                           uint32_t batchSnOffset, const MIGRtpsKeyHash *key,
                           const JIXNtpTime *timestamp,
                           const MIGRtpsGuid *directedReader, uint8_t flags,
                           uint16_t extraFlags, int,
                           const REDABuffer *receivedPayload,
                           const VEXA_Transport_Buffer *inlineQos,
                           const VEXA_Transport_Buffer *partB,
                           const VEXA_Transport_Buffer *partA,
                           const VEXA_Transport_Buffer *sampleInfo,
                           MIGGeneratorSerializedData *serializedData)
{
    if (receivedPayload != nullptr && receivedPayload->pointer == nullptr) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                   &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    static const REDASequenceNumber unknown = {-1, 0xFFFFFFFFu};
    std::memset(sample, 0, sizeof *sample);
    sample->sn = *sn;
    sample->furtherSn = furtherSn != nullptr ? *furtherSn : unknown;
    sample->virtualSn = virtualSn != nullptr ? *virtualSn : unknown;
    sample->batchSnOffset = batchSnOffset;
    if (key != nullptr) {
        sample->keyHash = *key;
    } else {
        sample->keyHash.length = 16;
    }
    if (timestamp != nullptr) {
        sample->timestamp = *timestamp;
        sample->timestampCopy = *timestamp;
        sample->presence |= 1;
    }
    if (directedReader != nullptr) sample->directedReader = *directedReader;
    sample->flags = flags;
    sample->extraFlags = extraFlags;
    if (receivedPayload != nullptr) sample->receivedPayload = *receivedPayload;
    if (inlineQos != nullptr) {
        sample->inlineQos = *inlineQos;
        sample->inlineQosLengthCopy = inlineQos->length;
    }
    sample->inlineQosPartB = partB;
    sample->inlineQosPartA = partA;
    sample->partAEnabled = 0;
    sample->reserved6 = -1;
    if (sampleInfo != nullptr) sample->sampleInfo = *sampleInfo;
    sample->sampleInfos = &sample->sampleInfo;
    sample->serializedData = serializedData;
    return 1;
}
