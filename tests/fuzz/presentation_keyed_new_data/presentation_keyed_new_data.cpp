/* Fuzz entry: a received DATA or DATA_BATCH handed to the receive path of a
 * live keyed queue (it keeps what earlier inputs stored), through the
 * whole-DATA writer limit, the counting pass, the reservation, eviction,
 * the store pass and the committal. Byte 0: bit 0 little endian, bit 1 a
 * DATA_BATCH, bit 2 a protected payload (the decoder inverts every octet),
 * bit 3 the keep-all queue (max_samples_per_instance 2, 6 instances) instead of the
 * keep-last one (depth 2, max_samples 8, 16 instances), bit 4 a reservation of byte 1's
 * low nibble, bit 5 the writer removed and matched again first, bit 6 the
 * DATA handed to the anonymous writers' entrance instead (committed at once
 * without a writer queue; a DATA_BATCH refused there), bit 7 the ordered
 * queue of a reliable writer (keep-all, coherent access, 2 per instance,
 * 16 samples): the DATA's sequence number is the input's base plus the
 * last byte's low nibble (out of order, with gaps and repeats), the first
 * relevant one the base; the last byte's bit 4 then reports everything
 * below base + its bits 5 to 7 committable, or lost with bit 5 of byte 0
 * (which does not remove this writer); byte 1 the
 * DATA flags; bytes 2 and 3 (little endian) the length of the first part
 * (the DATA's inline QoS, or a batch's announced sample count in one octet,
 * 255 for 2^32 - 1, then its records as framed on the wire); then that part
 * and the payload, each in a buffer of exactly its size. After every input
 * the queue's counts must equal a recount from its entries, no count may
 * pass its limit, and no DATA_BATCH may store more samples than it
 * carries (a record is 8 octets at least) or announces, nor store, lose or
 * reject more than it carries. */
#include "../../presentation/CstReaderCollatorFuzzSupport.h"
#include "../../presentation/KeyedTestTypePlugin.h"

#include "presentation/CstReaderCollatorImpl.h"

#include <cstdint>
#include <cstring>

namespace {

const MIGRtpsGuid WRITER = {1, 2, 3, 4};

PRESCstReaderCollatorRemoteWriterQueue *match(PRESCstReaderCollator *q)
{
    const PRESReaderQueueRemoteWriterReliability reliability = {q->property.reliabilityKind, {1, 0}};
    int32_t reason = 0;
    PRESCstReaderCollatorRemoteWriterQueue *w = PRESCstReaderCollator_getRemoteWriterQueue(
        q, &reason, nullptr, &WRITER, nullptr, nullptr, nullptr, 0, 0, nullptr, &reliability, 0, 0);
    if (w == nullptr) __builtin_trap();
    return w;
}

struct Rig {
    PRESTypePlugin plugin = jixtest::KeyedTestType::plugin();
    PRESReaderQueueSecurityOperations ops{};
    void *security[5] = {&ops, nullptr, nullptr, nullptr, nullptr};
    PRESCstReaderCollator *queue[3] = {nullptr, nullptr, nullptr};
    PRESCstReaderCollatorRemoteWriterQueue *writer[3] = {nullptr, nullptr, nullptr};
    uint32_t sn = 0;
    Rig()
    {
        ops.transformIncomingSerializedData = jixtest::invertingTransform;
        for (int kind = 0; kind < 3; ++kind) {
            PRESCstReaderCollatorProperty p;
            PRESCstReaderCollatorProperty_setDefault(&p);
            p.reliabilityKind = kind == 2 ? 2 : 1;
            p.coherentAccess = kind == 2 ? 1 : 0;
            p.poolBufferMaxSize = 64;
            p.maxSamplesPerRemoteWriter = 6;
            if (kind == 0) {
                p.historyKind = 0;
                p.historyDepth = 2;
                p.maxSamples = 8;
                p.maxInstances = 16;
            } else { /* keep-all, also the ordered queue */
                p.historyKind = 1;
                p.maxSamplesPerInstance = 2;
                p.maxSamples = 16;
                p.maxInstances = 6;
            }
            queue[kind] = PRESCstReaderCollator_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, security,
                                                    nullptr);
            if (queue[kind] == nullptr) __builtin_trap();
            writer[kind] = match(queue[kind]);
        }
    }
};

/* Traps unless every count equals a recount from the entries (parked ones
 * counted, and charged to the writer's reservation). */
void recount(const PRESCstReaderCollator *q, const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    int32_t parked = 0;
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->pendingEntries); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        parked += static_cast<const PRESCstReaderCollatorEntry *>(n->userData)->sampleCount;
    }
    if (parked != w->pendingSampleCount || w->reservedSampleCount < parked) __builtin_trap();
    int32_t polled = 0, counted = 0;
    for (const PRESCstReaderCollatorEntry *e = q->polledHead; e != nullptr; e = e->polledNext) {
        if (e->instance == nullptr || e->sampleCount < 1) __builtin_trap();
        polled += e->sampleCount;
        if (e->counted) counted += e->sampleCount;
    }
    if (polled != q->polledCount || counted + parked != q->countedSampleCount ||
        counted + w->reservedSampleCount != q->storedSampleCount) {
        __builtin_trap();
    }
    if (q->sampleLimit >= 0 && counted > q->sampleLimit) __builtin_trap();
    for (const auto *r = q->registeredInstancesHead; r != nullptr; r = r->next) {
        int32_t all = 0, withData = 0, notAlive = 0, lastData = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            const auto *e = reinterpret_cast<const PRESCstReaderCollatorEntry *>(n);
            all += e->sampleCount;
            if (e->counted) {
                withData += e->sampleCount;
                lastData = e->sampleCount;
            }
            if (!e->hasData) ++notAlive;
        }
        if (all != r->entryCount || withData != r->samplesPerInstanceCount ||
            withData != r->historyDepthCount || notAlive > 1) {
            __builtin_trap();
        }
        if (q->property.historyKind == 0 && withData > q->property.historyDepth) __builtin_trap();
        /* The per-instance limit admits an entry while the instance is
         * below it: a batch entry may carry it past. */
        if (q->property.maxSamplesPerInstance >= 0 &&
            withData - lastData >= q->property.maxSamplesPerInstance) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig rig;
    static jixtest::FuzzedData in;
    if (!in.parse(data, size)) return 0;
    const uint8_t mode = in.mode;
    MIGGeneratorSample &r = in.received;
    if (in.isBatch) {
        r.flags = static_cast<uint8_t>(r.flags & ~PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
        if (in.first.empty()) return 0;
        const uint8_t announced = static_cast<uint8_t>(in.first[0]);
        r.batchSampleCount = announced == 0xFF ? 0xFFFFFFFFu : announced;
        r.sampleInfo = {r.sampleInfo.length - 1, r.sampleInfo.pointer + 1};
        r.batchSnOffset = 0xFFFF; /* room for the members the records number */
    }
    ++rig.sn;
    r.sn = {0, rig.sn};
    r.virtualSn = {0, rig.sn};
    const int ordered = (mode & 128) != 0;
    const int kind = ordered ? 2 : (mode & 8) ? 1 : 0;
    PRESCstReaderCollator *q = rig.queue[kind];
    const REDASequenceNumber base = {0, rig.sn};
    const uint8_t order = data[size - 1];
    if (ordered) r.sn = r.virtualSn = {0, rig.sn + (order & 0x0Fu)};
    if ((mode & 32) && !ordered) {
        const JIXNtpTime t = {static_cast<int32_t>(rig.sn), 0};
        PRESCstReaderCollator_returnRemoteWriterQueue(q, rig.writer[kind], nullptr, nullptr, &t, &t,
                                                      1);
        rig.writer[kind] = match(q);
    }
    PRESCstReaderCollatorRemoteWriterQueue *w = rig.writer[kind];
    /* The most samples a batch may store (what it both carries, a record
     * being 8 octets at least, and announces), and may account for (a batch
     * refused whole for carrying more than it announces counts what it
     * carries). A single DATA may add a not-alive sample to its data. */
    const int32_t records = in.isBatch ? r.sampleInfo.length / 8 : 1;
    const int32_t carried = r.batchSampleCount >= static_cast<uint32_t>(records)
                                ? records
                                : static_cast<int32_t>(r.batchSampleCount);
    const int32_t heldBefore = q->polledCount + w->pendingSampleCount;
    int writerHandle = 0;
    void *crypto = (mode & 4) ? &writerHandle : nullptr;
    const int32_t held = (mode & 16) ? static_cast<int32_t>(data[1] & 0x0F) : -1;
    const JIXNtpTime now = {static_cast<int32_t>(rig.sn), 0};
    int available = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    PRESCstReaderCollatorKeyHash key{};
    const int anonymous = (mode & 64) != 0;
    const int ok = anonymous ? PRESCstReaderCollator_newAnonData(
                                   q, &available, &lost, &lostReason, &rejected, &rejectedReason,
                                   &key, nullptr, &r, &now, &now, nullptr, nullptr, nullptr)
                             : PRESCstReaderCollator_newData(
                                   q, &available, &lost, &lostReason, &rejected, &rejectedReason,
                                   &key, nullptr, w, &base, &base, 1, &r, nullptr, crypto, 0, held,
                                   &now, &now, nullptr, nullptr, nullptr);
    if (lost < 0 || rejected < 0 || q->sampleDecoded) __builtin_trap();
    /* One anonymous DATA is one sample: counted once at most, a batch
     * never taken. */
    if (anonymous && (lost > 1 || rejected > 1 || (in.isBatch && ok))) __builtin_trap();
    if (anonymous && available && !q->anonymousSamplesReceived) __builtin_trap();
    /* An ordered queue's passes may release parked entries even when the
     * DATA itself fails. */
    if (!ok && available && !ordered) __builtin_trap();
    recount(q, w);
    /* Stored samples may have replaced older ones: the rise is at most what
     * this DATA stored. A refused sample counts lost as well as rejected;
     * an ordered queue's may be parked ones of earlier DATA. */
    const int32_t rise = q->polledCount + w->pendingSampleCount - heldBefore;
    const int32_t stored = rise > 0 ? rise : 0;
    if (in.isBatch && (stored > carried ||
                       (!ordered && stored + (lost > rejected ? lost : rejected) > records))) {
        __builtin_trap();
    }
    if (ordered && (order & 0x10) != 0) {
        const REDASequenceNumber upTo = {0, rig.sn + (order >> 5)};
        int32_t pendingLost = 0, pendingRejected = 0;
        if (mode & 32) {
            PRESCstReaderCollator_lostData(q, &pendingLost, &lostReason, &pendingRejected,
                                           &rejectedReason, &key, w, &upTo, -1, &now, &now,
                                           nullptr, nullptr, nullptr);
        } else {
            PRESCstReaderCollator_commitData(q, &pendingLost, &lostReason, &pendingRejected,
                                             &rejectedReason, &key, w, &upTo, -1, &now, &now,
                                             nullptr, nullptr, nullptr);
        }
        if (pendingLost < 0 || pendingRejected < 0) __builtin_trap();
        recount(q, w);
    }
    /* The reservation is the reliability layer's: give it back so that the
     * next input starts from held (and parked) samples only. */
    const int32_t owed = w->pendingSampleCount + w->virtualQueuedCount;
    q->storedSampleCount -= w->reservedSampleCount - owed;
    w->reservedSampleCount = owed;
    return 0;
}
