/* Fuzz entry: a received DATA or DATA_BATCH built into entries of a live
 * keyed queue with its writer queue, through the inline-QoS walk, the batch
 * records, key hashes, data storage and grouping. Byte 0: bit 0 little
 * endian, bit 1 a DATA_BATCH, bit 2 a protected payload (the decoder
 * inverts every octet), bit 3 store the data, bit 4 one entry per sample;
 * byte 1 the DATA flags; bytes 2 and 3 (little endian) the length of the
 * first part (the DATA's inline QoS, or a batch's sample information);
 * then that part and the payload, each in a buffer of exactly its size. The built entries must
 * carry consecutive indexes from 0 and every count must come back to 0
 * once they are given back. */
#include "../../presentation/CstReaderCollatorFuzzSupport.h"
#include "../../presentation/KeyedTestTypePlugin.h"

#include "presentation/CstReaderCollatorImpl.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Rig {
    PRESTypePlugin plugin = jixtest::KeyedTestType::plugin();
    PRESReaderQueueSecurityOperations ops{};
    void *security[5] = {&ops, nullptr, nullptr, nullptr, nullptr};
    PRESCstReaderCollator *queue[2] = {nullptr, nullptr};
    PRESCstReaderCollatorRemoteWriterQueue *writer[2] = {nullptr, nullptr};
    Rig()
    {
        ops.transformIncomingSerializedData = jixtest::invertingTransform;
        for (int mode = 0; mode < 2; ++mode) {
            PRESCstReaderCollatorProperty property;
            PRESCstReaderCollatorProperty_setDefault(&property);
            property.poolBufferMaxSize = 64;
            property.virtualWriterMode = mode == 1 ? 2 : 0;
            queue[mode] = PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    security, nullptr);
            if (queue[mode] == nullptr) __builtin_trap();
            const MIGRtpsGuid guid = {1, 2, 3, 4};
            const PRESReaderQueueRemoteWriterReliability reliability = {2, {1, 0}};
            int32_t reason = 0;
            writer[mode] = PRESCstReaderCollator_getRemoteWriterQueue(
                queue[mode], &reason, nullptr, &guid, nullptr, nullptr, nullptr, 0, 0, nullptr,
                &reliability, 0, 0);
            if (writer[mode] == nullptr) __builtin_trap();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig rig;
    static jixtest::FuzzedData in;
    if (!in.parse(data, size)) return 0;
    const uint8_t mode = in.mode;
    const int isBatch = in.isBatch;
    MIGGeneratorSample &r = in.received;
    if (isBatch) {
        r.flags = static_cast<uint8_t>(r.flags & ~PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
    }
    r.sn = {0, 1};
    r.virtualSn = {0, 1};
    int writerHandle = 0;
    void *crypto = (mode & 4) ? &writerHandle : nullptr;
    const int which = (mode & 16) ? 1 : 0;
    PRESCstReaderCollator *q = rig.queue[which];

    REDAInlineList list;
    REDAInlineList_init(&list);
    int32_t failReason = 0, lost = 0, rejected = 0, count = 0;
    const int ok = PRESCstReaderCollator_storeSampleToEntry(
        q, &failReason, &count, &list, &lost, nullptr, &rejected, nullptr, nullptr,
        rig.writer[which], &r, nullptr, crypto, 0, isBatch, 0, 1, (mode & 8) ? 1 : 0);
    if (!ok && REDAInlineList_getSize(&list) != 0) __builtin_trap();
    int32_t index = 0, samples = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const PRESCstReaderCollatorEntry *e = PRESCstReaderCollatorEntry_ofBuildNode(n);
        if (e->index != index++ || e->sampleCount < 1 ||
            e->sampleCount != REDAInlineList_getSize(&e->samples)) {
            __builtin_trap();
        }
        if (which == 1 && e->sampleCount != 1) __builtin_trap();
        samples += e->sampleCount;
    }
    if (samples != count || samples != q->countedSampleCount) __builtin_trap();
    PRESCstReaderCollator_returnCurrentEntries(q, &list, nullptr, nullptr);
    if (q->countedSampleCount != 0 || q->sampleDecoded) __builtin_trap();
    return 0;
}
