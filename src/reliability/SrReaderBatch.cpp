/* COMMENDSrReaderService: the batch records of writers that send
 * DATA_BATCH.
 *
 * The writer numbers batches with sequence numbers and their samples with
 * virtual sequence numbers. batchInfoList holds the batches received
 * beyond the lead (by sn); batchLeadVirtualSn is the virtual number of the
 * first sample not covered by batches the lead passed. removeBatchInfo
 * runs after every lead move of a batch writer. */
#include "reliability/SrReaderImpl.h"

using namespace jix_srr;

namespace {

// Keeps a list of received batches for each writer, ordered by batch number, and derives from it
// how many virtual samples to reserve and where the lead stands in virtual numbers. For a batch
// DATA the reserved count is taken first, with the batch as candidate; once the sample is accepted
// the batch is recorded, and the lead's move then drops the records it passed. Counting after
// recording would count the batch twice. Records live in buffers of batchInfoPool, which the list
// holds until they are returned.
constexpr int SUB = COMMEND_SUBMODULE_MASK_RELIABLE_READER;

const COMMENDSrReaderServiceBatchInfo *batchOf(const REDASkiplistNode *node)
{
    return static_cast<const COMMENDSrReaderServiceBatchInfo *>(node->userData);
}

// Counts from a up to b, positive when b is later. This is the opposite order of stepBetween,
// which gives a minus b, so the two cannot be swapped without changing signs.
int32_t distance(const REDASequenceNumber &a, const REDASequenceNumber &b)
{
    return MIGRtpsSequenceNumber_getDistance(&a, &b);
}

/* a + n and a - b as sequence numbers add and subtract (modulo 2^64): the
 * numbers a batch writer sends may lie anywhere, and no sum of them may be
 * undefined. Within range the plain sum and difference. */
REDASequenceNumber advanced(const REDASequenceNumber &a, int64_t n)
{
    const REDASequenceNumber step = sn(n);
    REDASequenceNumber out;
    REDASequenceNumber_add(&out, &a, &step);
    return out;
}
int64_t stepBetween(const REDASequenceNumber &a, const REDASequenceNumber &b)
{
    REDASequenceNumber out;
    REDASequenceNumber_subtract(&out, &a, &b);
    return value(out);
}

}  // namespace

// Only the batch number decides, so two records with the same sn are equal even when their virtual
// numbers differ.
int COMMENDSrReaderServiceBatchInfo_compare(const void *left, const void *right)
{
    const auto *l = static_cast<const COMMENDSrReaderServiceBatchInfo *>(left);
    const auto *r = static_cast<const COMMENDSrReaderServiceBatchInfo *>(right);
    const int c = REDASequenceNumber_compare(&l->sn, &r->sn);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Stores a copy of the batch in a pool buffer, so the caller's record may be a local. Returns 1
// when the batch is in the list, also if it was there before, and 0 when no buffer or node could
// be had.
int COMMENDSrReaderService_assertBatchInfo(COMMENDSrReaderServiceRemoteWriterRW *rw,
                                           const COMMENDSrReaderServiceBatchInfo *batch)
{
    static const char *const context = "COMMENDSrReaderService_assertBatchInfo";
    // A writer without a pool is handled like an exhausted pool: info stays null and control falls
    // to the failure lines.
    auto *info = static_cast<COMMENDSrReaderServiceBatchInfo *>(
        rw->batchInfoPool != nullptr ? REDAFastBufferPool_getBuffer(rw->batchInfoPool) : nullptr);
    int existed = 0;
    if (info != nullptr) {
        info->sn = batch->sn;
        info->virtualSn = batch->virtualSn;
        info->offsetToLastSample = batch->offsetToLastSample;
        info->sampleCount = batchSampleCount(batch->offsetToLastSample);
        if (REDASkiplist_assertNodeEA(&rw->batchInfoList, &existed, info, 0, 0) != nullptr) {
            // For a duplicate number the list keeps its earlier record, so the new buffer is
            // unused and must go back or the pool would shrink.
            if (existed) REDAFastBufferPool_returnBuffer(rw->batchInfoPool, info);
            return 1;
        }
        REDAFastBufferPool_returnBuffer(rw->batchInfoPool, info);
    }
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_GET_FAILURE_s,
                          "batch info buffer");
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_ASSERT_FAILURE_s,
                          "batch info");
    return 0;
}

// Drops the records up to and including the lead and moves batchLeadVirtualSn just past the last
// one dropped. A record starting at virtual number 11 with offsetToLastSample 4 covers 11 to 15,
// so the result is 16. With nothing to drop the value is left alone.
void COMMENDSrReaderService_removeBatchInfo(COMMENDSrReaderServiceRemoteWriterRW *rw,
                                            REDASequenceNumber *batchLeadVirtualSn,
                                            const REDASequenceNumber *lead)
{
    if (rw->batchInfoList.magic != REDA_SKIPLIST_MAGIC) return;
    // The first node is fetched anew each round because the body deletes it; stepping on from it
    // would read a freed node.
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&rw->batchInfoList); node != nullptr;
         node = REDASkiplist_getFirstNode(&rw->batchInfoList)) {
        auto *info = static_cast<COMMENDSrReaderServiceBatchInfo *>(node->userData);
        if (REDASequenceNumber_isBefore(*lead, info->sn)) break;
        *batchLeadVirtualSn =
            advanced(info->virtualSn, static_cast<int64_t>(info->offsetToLastSample) + 1);
        // The buffer goes back last, because info serves as the search key for the removal and its
        // numbers are read above.
        REDASkiplistNode *removed = REDASkiplist_removeNodeEA(&rw->batchInfoList, info);
        REDASkiplist_deleteNode(&rw->batchInfoList, removed);
        REDAFastBufferPool_returnBuffer(rw->batchInfoPool, info);
    }
}

// Adds up the samples of recorded batches numbered strictly below sn; offsets 4 and 0 give 5 + 1 =
// 6. Batches that never arrived have no record and add nothing.
int64_t COMMENDSrReaderService_getRecordedSampleCountBelow(
    const COMMENDSrReaderServiceRemoteWriterRW *rw, const REDASequenceNumber *sn)
{
    int64_t samples = 0;
    if (rw->batchInfoList.magic != REDA_SKIPLIST_MAGIC) return 0;
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&rw->batchInfoList); node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        const COMMENDSrReaderServiceBatchInfo *b = batchOf(node);
        if (!REDASequenceNumber_isBefore(b->sn, *sn)) break;
        samples += static_cast<int64_t>(b->offsetToLastSample) + 1;
    }
    return samples;
}

// Takes the virtual numbers from the lead to the end of the last record or candidate and subtracts
// those accounted for. With the lead at 1, one record covering 11 to 15 and no candidate, the span
// is 10 + 1 + 4 = 15, accounted is 5, and the result 10 stands for the missing 1 to 10.
int32_t COMMENDSrReaderService_getVirtualReservedCount(
    COMMENDSrReaderServiceRemoteWriterRW *rw, const REDASequenceNumber *batchLeadVirtualSn,
    const COMMENDSrReaderServiceBatchInfo *candidate)
{
    int64_t accounted = 0;
    const COMMENDSrReaderServiceBatchInfo *previous = nullptr;
    const COMMENDSrReaderServiceBatchInfo *last = nullptr;
    if (rw->batchInfoList.magic == REDA_SKIPLIST_MAGIC) {
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&rw->batchInfoList);
             node != nullptr; node = REDASkiplistNode_getNext(node)) {
            const COMMENDSrReaderServiceBatchInfo *b = batchOf(node);
            accounted += static_cast<int64_t>(b->offsetToLastSample) + 1;
            // Between consecutive batches no batch can be missing, so skipped virtual numbers are
            // not reserved: if one ends at 15 and the next starts at 18, 16 and 17 count as
            // accounted. After batches 3 and 5 the hole stays reserved, as batch 4 may fill it.
            if (previous != nullptr && stepBetween(b->sn, previous->sn) == 1) {
                const REDASequenceNumber end =
                    advanced(previous->virtualSn, previous->offsetToLastSample);
                accounted += distance(end, b->virtualSn) - 1;
            }
            previous = b;
            last = b;
        }
    }
    int64_t span = 0;
    if (candidate == nullptr) {
        if (last != nullptr) {
            span = static_cast<int64_t>(distance(*batchLeadVirtualSn, last->virtualSn)) + 1 +
                   last->offsetToLastSample;
        }
    } else {
        span = distance(*batchLeadVirtualSn, candidate->virtualSn);
        const int64_t step = last != nullptr ? stepBetween(candidate->sn, last->sn) : 0;
        const int follows = last != nullptr && (step == 1 || step == -1);
        if (!follows) {
            // With no neighbouring record, a candidate next to the last reserved batch, such as 7
            // after 6, starts from a span of 0, so the distance from the lead is not reserved
            // again.
            const int64_t d = stepBetween(rw->lastReservedSn, candidate->sn);
            if (d == 1 || d == -1) span = 0;
        } else {
            const REDASequenceNumber end = advanced(last->virtualSn, last->offsetToLastSample);
            /* A candidate right after the last record skips only the
             * virtual numbers between the two batches, as the records'
             * own neighbours do: none when its first follows that last. */
            const int64_t between = distance(end, candidate->virtualSn);
            span -= step == 1 && between > 0 ? between - 1 : between;
        }
        span += candidate->sampleCount;
    }
    // The sums are held in 64 bits and clamped only here, so a large span becomes the int32_t
    // limit instead of wrapping. A negative result is passed on, not raised to 0.
    const int64_t result = span - accounted;
    if (result > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (result < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(result);
}

// Returns only the buffers. The nodes stay in the list and still point to them, so the records
// must not be read afterwards. There is no magic test here, so the list must already be
// initialised.
void COMMENDSrReaderService_returnBatchInfoBuffers(REDAFastBufferPool *pool,
                                                   REDASkiplist *batchInfoList)
{
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(batchInfoList); node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        REDAFastBufferPool_returnBuffer(pool, node->userData);
    }
}
