/* Batches: the sample-information bytes of a batch sample. Each batched
 * sample gets one entry in every encapsulation's list; the lists differ
 * only in the data-length fields. Closing a batch writes each list's
 * length into its first 4 octets; finalizing marks stored entries
 * invalidated.
 *
 * Design notes:
 * 1. An entry is written whole or not at all: a list without room gives
 *    12 (batch full) with the stream back at the entry's start, so the
 *    caller can flush and retry the write.
 * 2. The flags octet is the entry's second octet in either byte order;
 *    every other field follows the batch's byte order.
 * 3. A stored list may come back from outside the process: the finalize
 *    walk bounds each step by the list's length in 64-bit arithmetic and
 *    marks an entry only where every encapsulation's list reaches. */
#include "presentation/WriterHistoryDriver.h"
#include "presentation/WriterHistoryDriverBatchImpl.h"

#include "presentation/ParameterList.h"
#include "presentation/PresentationLog.h"
#include "rtps/RtpsParameterId.h"

#include <cstring>

namespace {

const char *const kCloseContext = "PRESWriterHistoryDriver_closeBatch";
const char *const kFinalizeContext = "PRESWriterHistoryDriver_finalizeBatchSample";

/* Octets of the entry before its inline QoS that octetsToInlineQos leaves
 * out (the flags and the count itself). */
constexpr int32_t kEntryHead = 4;

/* Puts value at p (4 octets) in the given byte order. */
void put32(char *p, uint32_t value, bool little)
{
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, p, 4);
    setByteOrder(&s, little);
    JIXCdrStream_serializeUnsignedLong(&s, &value);
}

/* The parameters of an entry in their order. */
int writeParameters(JIXCdrStream *s, const PRESWriterHistoryDriverBatchEntry *e)
{
    struct Parameter {
        const void *value;
        uint16_t id;
        JIXCdrStreamSerializeFunction write;
    };
    const void *status = e->statusInfo != 0 ? &e->statusInfo : nullptr;
    const Parameter parameters[] = {
        {e->keyHash, MIG_RTPS_PID_KEY_HASH, PRESWriterHistoryDriver_writeKeyHashValue},
        {e->originalWriterInfo, MIG_RTPS_PID_ORIGINAL_WRITER_INFO,
         PRESWriterHistoryDriver_writeIdentityValue},
        {e->relatedOriginalWriterInfo, MIG_RTPS_PID_RELATED_SAMPLE_IDENTITY,
         PRESWriterHistoryDriver_writeIdentityValue},
        {status, MIG_RTPS_PID_STATUS_INFO, PRESWriterHistoryDriver_writeStatusValue},
        {e->relatedReaderGuid, MIG_RTPS_PID_RELATED_READER_GUID,
         PRESWriterHistoryDriver_writeGuidValue},
        {e->sourceGuid, MIG_RTPS_PID_SOURCE_GUID, PRESWriterHistoryDriver_writeGuidValue},
        {e->relatedSourceGuid, MIG_RTPS_PID_RELATED_SOURCE_GUID,
         PRESWriterHistoryDriver_writeGuidValue},
    };
    for (const Parameter &p : parameters) {
        if (p.value == nullptr) continue;
        /* Every value is of fixed size: a failed write is a list out of
         * room. */
        if (!PRESTypePlugin_serializeNonPrimitiveParameter(s, p.value, p.write, p.id, 0, 0, 1,
                                                           nullptr, nullptr)) {
            return 0;
        }
    }
    if (!JIXCdrStream_checkSize(s, 4)) return 0;
    return PRESTypePlugin_serializeParameterSequenceEnd(s);
}

/* Reads an entry at s's position and leaves s after it.
 * Returns: 1, or 0 when the entry does not lie within the stream. */
int skipEntry(JIXCdrStream *s, uint8_t *flags)
{
    uint8_t head[2];
    uint16_t toInlineQos = 0;
    if (!JIXCdrStream_deserializeOctet(s, &head[0]) ||
        !JIXCdrStream_deserializeOctet(s, &head[1]) ||
        !JIXCdrStream_deserializeUnsignedShort(s, &toInlineQos) ||
        !JIXCdrStream_incrementCurrentPosition(s, toInlineQos)) {
        return 0;
    }
    *flags = head[1];
    if ((head[1] & PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS) == 0) return 1;
    for (;;) {
        uint16_t id = 0, length = 0;
        if (!JIXCdrStream_align(s, 4) || !JIXCdrStream_deserializeUnsignedShort(s, &id) ||
            !JIXCdrStream_deserializeUnsignedShort(s, &length)) {
            return 0;
        }
        if (id == MIG_RTPS_PID_SENTINEL) return 1;
        if (!JIXCdrStream_incrementCurrentPosition(s, length)) return 0;
    }
}

}  // namespace

int PRESWriterHistoryDriver_writeBatchSampleInfo(JIXCdrStream *s,
                                                 const PRESWriterHistoryDriverBatchEntry *e,
                                                 uint32_t dataLength, int32_t *entryLength)
{
    const int32_t start = JIXCdrStream_getCurrentPositionOffset(s);
    const uint32_t gap = e->sampleSn.low - e->previousSn.low;
    const bool offset = gap > 1;
    const bool inlineQos = (e->groupFlags & PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS) != 0;
    uint8_t flags =
        static_cast<uint8_t>(e->groupFlags & (PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS |
                                              PRES_WRITERHISTORYDRIVER_BATCH_FLAG_DATA |
                                              PRES_WRITERHISTORYDRIVER_BATCH_FLAG_KEY_PAYLOAD));
    if (e->timestamp != nullptr) flags |= PRES_WRITERHISTORYDRIVER_BATCH_FLAG_TIMESTAMP;
    if (offset) flags |= PRES_WRITERHISTORYDRIVER_BATCH_FLAG_SN_OFFSET;
    const uint16_t toInlineQos =
        static_cast<uint16_t>(4 + (e->timestamp != nullptr ? 8 : 0) + (offset ? 4 : 0));
    const uint8_t zero = 0;

    bool written = JIXCdrStream_checkSize(s, 8) && JIXCdrStream_serializeOctet(s, &zero) &&
                   JIXCdrStream_serializeOctet(s, &flags) &&
                   JIXCdrStream_serializeUnsignedShort(s, &toInlineQos) &&
                   JIXCdrStream_serializeUnsignedLong(s, &dataLength);
    if (written && e->timestamp != nullptr) {
        const uint32_t sec = static_cast<uint32_t>(e->timestamp->sec);
        written = JIXCdrStream_checkSize(s, 8) && JIXCdrStream_serializeUnsignedLong(s, &sec) &&
                  JIXCdrStream_serializeUnsignedLong(s, &e->timestamp->frac);
    }
    if (written && offset) {
        written = JIXCdrStream_checkSize(s, 4) && JIXCdrStream_serializeUnsignedLong(s, &gap);
    }
    if (written && inlineQos) written = writeParameters(s, e) != 0;
    if (!written) {
        JIXCdrStream_setCurrentPositionOffset(s, start);
        return WRITERHISTORY_RETCODE_BATCH_FULL;
    }
    *entryLength = JIXCdrStream_getCurrentPositionOffset(s) - start;
    return WRITERHISTORY_RETCODE_OK;
}

void PRESWriterHistoryDriver_copyBatchSampleInfo(char *destination, const char *entry,
                                                 int32_t entryLength, uint32_t dataLength,
                                                 int littleEndian)
{
    std::memcpy(destination, entry, static_cast<size_t>(entryLength));
    put32(destination + 4, dataLength, littleEndian != 0);
}

int PRESWriterHistoryDriver_closeBatchSampleInfo(char *const *lists, int32_t listCount,
                                                 int32_t listLength, int littleEndian,
                                                 const REDASequenceNumber *firstSn,
                                                 const REDASequenceNumber *lastSn, uint32_t *span)
{
    /* The span fits 32 bits exactly when the high words differ by the
     * borrow of the low words. */
    const int64_t highDifference =
        static_cast<int64_t>(lastSn->high) - static_cast<int64_t>(firstSn->high);
    const int64_t borrow = lastSn->low < firstSn->low ? 1 : 0;
    if (highDifference != borrow) {
        PRESLog_errorContext(SUBMODULE, kCloseContext, &JIX_LOG_ANY_s, "batch sn offset too big");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *span = lastSn->low - firstSn->low;
    for (int32_t i = 0; i < listCount; ++i) {
        put32(lists[i], static_cast<uint32_t>(listLength - 4), littleEndian != 0);
    }
    return WRITERHISTORY_RETCODE_OK;
}

int PRESWriterHistoryDriver_finalizeBatchSampleInfo(REDABuffer *sampleInfo, char *const *lists,
                                                    const int32_t *listLengths, int32_t listCount,
                                                    int littleEndian, int32_t first, int32_t count,
                                                    int32_t *validCount)
{
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, sampleInfo->pointer, sampleInfo->length);
    setByteOrder(&s, littleEndian != 0);
    const int64_t base = sampleInfo->pointer - lists[0];
    const int64_t end = static_cast<int64_t>(first) + count;
    for (int64_t i = 0; i < end; ++i) {
        const int64_t at = base + JIXCdrStream_getCurrentPositionOffset(&s);
        uint8_t flags = 0;
        if (!skipEntry(&s, &flags)) {
            PRESLog_errorContext(SUBMODULE, kFinalizeContext, &JIX_LOG_ANY_s,
                                 "error deserializing batch sample info");
            return 1;
        }
        if (i < first) continue;
        bool reached = true;
        for (int32_t k = 0; k < listCount; ++k) reached = reached && at + 2 <= listLengths[k];
        if (!reached) continue;
        bool newly = false;
        for (int32_t k = 0; k < listCount; ++k) {
            char *flagsOctet = lists[k] + at + 1;
            newly = newly || (*flagsOctet & PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INVALIDATED) == 0;
            *flagsOctet =
                static_cast<char>(*flagsOctet | PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INVALIDATED);
        }
        if (newly) --*validCount;
    }
    if (first == 0) {
        const int32_t walked = JIXCdrStream_getCurrentPositionOffset(&s);
        sampleInfo->pointer += walked;
        sampleInfo->length -= walked;
    }
    return 0;
}

void PRESWriterHistoryDriver_getBatchLimits(const PRESWriterHistoryDriver *d,
                                            const VEXA_WriterHistory_Property *historyProperty,
                                            int32_t largestSampleCount,
                                            PRESWriterHistoryDriverBatchLimits *limits)
{
    limits->maxSamples = largestSampleCount;
    limits->maxDataBytes =
        d->turboEnabled ? d->turboBatchSizeLimit : d->property.batch.maxDataBytes;
    limits->maxMetaDataBytes = d->property.batch.maxMetaDataBytes;
    limits->historySamples = historyProperty->isKeyless ? historyProperty->maxSamples
                                                        : historyProperty->maxSamplesPerInstance;
}

int PRESWriterHistoryDriver_isBatchLimitReached(const PRESWriterHistoryDriverBatchLimits *limits,
                                                int32_t sampleCount, const int32_t *dataLengths,
                                                const int32_t *infoLengths,
                                                int32_t encapsulationCount)
{
    int32_t data = 0, info = 0;
    for (int32_t i = 0; i < encapsulationCount; ++i) {
        if (dataLengths[i] - 4 > data) data = dataLengths[i] - 4;
        if (infoLengths[i] > info) info = infoLengths[i];
    }
    return (limits->maxSamples != -1 && sampleCount >= limits->maxSamples) ||
           (limits->maxDataBytes != -1 && data >= limits->maxDataBytes) ||
           (limits->maxMetaDataBytes != -1 && info >= limits->maxMetaDataBytes) ||
           (limits->historySamples != -1 && sampleCount >= limits->historySamples);
}

int PRESWriterHistoryDriver_isSameBatchGroup(const PRESWriterHistoryDriverBatchGroupKey *current,
                                             const PRESWriterHistoryDriverBatchGroupKey *key)
{
    if (current->instance.length != key->instance.length ||
        std::memcmp(current->instance.value, key->instance.value, sizeof key->instance.value) !=
            0 ||
        current->kind != key->kind || current->sessionCount != key->sessionCount ||
        current->presence != key->presence || current->extraStatusBits != key->extraStatusBits) {
        return 0;
    }
    for (int32_t i = 0; i < key->sessionCount; ++i) {
        if (current->sessionIds[i] != key->sessionIds[i]) return 0;
    }
    return 1;
}
