/* Batches: the batch state's creation and deletion, the flush that hands
 * the completed groups to the plug-in, the plug-in's batch callbacks
 * (closing a batch, invalidating samples in it) and the writer information
 * of a session with a batch in progress. The batch records are
 * WriterHistoryDriverBatchImpl.h's; the design notes they follow open
 * WriterHistoryDriverBatchWrite.cpp, whose groups this file gives back. */
#include "presentation/WriterHistoryDriver.h"
#include "presentation/WriterHistoryDriverBatchImpl.h"

#include "presentation/PresentationLog.h"

#include "cdr/CdrPrimitive.h"
#include "platform/Heap.h"
#include "rtps/RtpsContent.h"
#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistorySessionManager.h"

#include <cstring>

namespace {

// Follows the batch state through its life: creation makes one record per session plus the pools
// that groups draw on, and a flush passes the completed groups to the plug-in before asking it to
// store the batches. A record belongs to a batch sample only while its sample pointer names it.
// The callbacks use that to tell an open batch, whose lengths are in the record, from a stored
// one, whose length is in the list itself. The flush therefore drops those pointers last, once the
// plug-in has succeeded. Deletion runs in the reverse direction, with groups returned before their
// pools go.
const char *const kFlushContext = "PRESWriterHistoryDriver_flush";

// Finds the record of a batch still in progress. A null result means the sample is no longer, or
// never was, its session's open batch, and the callers treat that case differently: closing
// refuses it, finalizing reads the stored length word.
Record *recordOfSample(State *b, int32_t sessionCount, const void *sample)
{
    const auto *s = static_cast<const Sample *>(sample);
    // The index is bounded before it is used. The pointer comparison is needed as well, since a
    // session's successive batches share one record and the index alone would match an older,
    // stored batch.
    if (s->sessionIndex >= 0 && s->sessionIndex < sessionCount &&
        b->records[s->sessionIndex].sample == s) {
        return &b->records[s->sessionIndex];
    }
    return nullptr;
}

}  // namespace

/* ------------------------------------------------------------------------
 * State */

int PRESWriterHistoryDriver_createBatchState(PRESWriterHistoryDriver *d)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_new";
    State *b = nullptr;
    if (JIXOsapiHeap_allocateStructure(&b, State) == nullptr) {
        PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(State)));
        return 0;
    }
    // Every pointer and pool starts null, which is how deletion recognizes what a creation that
    // stopped early did not make.
    std::memset(static_cast<void *>(b), 0, sizeof *b);
    // Attached before anything else is allocated, so that a failure further down leaves the
    // partial state where deletion finds it.
    d->batch = b;
    REDAInlineList_init(&b->completed);
    b->little = d->property.historyEndianness != 0;
    // A setting of 0 or less gives batches of one sample, which also keeps the identity and
    // lifespan arrays below at one element or more.
    b->largestSampleCount = d->historyProperty.maxSamplesPerBatch > 0
                                ? d->historyProperty.maxSamplesPerBatch
                                : 1;
    const int32_t sessions = d->sessionCount;
    const int32_t n = d->encapsulationCount;
    const int32_t capacity = b->largestSampleCount;
    const bool lifespan = !JIXNtpTime_isInfinite(d->property.lifespan);
    // Only logs and yields 0; nothing is freed here, because the state already hangs on the driver
    // and the caller deletes it.
    auto fail = [&](const char *what) {
        PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_LOG_CREATION_FAILURE_s, what);
        return 0;
    };
    if (JIXOsapiHeap_allocateArray(&b->records, sessions, Record) == nullptr) return fail("batch records");
    // The deletion loop looks at each record's list link, so the links must read as null before a
    // batch has used them.
    std::memset(b->records, 0, sizeof(Record) * static_cast<size_t>(sessions));
    if (JIXOsapiHeap_allocateArray(&b->lengths, 3 * sessions * n, int32_t) == nullptr ||
        JIXOsapiHeap_allocateArray(&b->infoLengths, n, int32_t) == nullptr ||
        JIXOsapiHeap_allocateArray(&b->writeSessions, sessions, int32_t) == nullptr ||
        JIXOsapiHeap_allocateArray(&b->identities, capacity, VEXA_WriterHistory_SampleIdentity) ==
            nullptr ||
        (lifespan &&
         JIXOsapiHeap_allocateArray(&b->lifespanTimes, capacity, JIXNtpTime) == nullptr)) {
        return fail("batch arrays");
    }
    for (int32_t s = 0; s < sessions; ++s) {
        // One block serves all sessions, three runs of n lengths each. With 2 sessions and 2
        // encapsulations it has 12 elements, and session 1 gets its data lengths at 6, its saved
        // lengths at 8 and its capacities at 10. Only the block is freed, not these pointers.
        b->records[s].dataLengths = b->lengths + 3 * s * n;
        b->records[s].savedDataLengths = b->lengths + 3 * s * n + n;
        b->records[s].dataCapacities = b->lengths + 3 * s * n + 2 * n;
    }
    REDAFastBufferPoolProperty growth = {{1, -1, -1}, 0, 1, 0};
    b->groupPool = REDAFastBufferPool_new(sizeof(Group), 8, &growth);
    if (b->groupPool == nullptr) return fail("batchSampleGroupPool");
    // With a single session a group uses its own inline session id and location, so these two
    // pools stay null.
    if (sessions > 1) {
        b->sessionIdPool =
            REDAFastBufferPool_new(static_cast<int>(sizeof(int32_t)) * sessions, 4, &growth);
        b->groupInfoPool =
            REDAFastBufferPool_new(static_cast<int>(sizeof(uint32_t) * 2) * sessions, 4, &growth);
        if (b->sessionIdPool == nullptr) return fail("_batchSessionIdPool");
        if (b->groupInfoPool == nullptr) return fail("_batchGroupSampleInfoPool");
    }
    /* Key buffers for every type whose disposals carry a key: user keys,
     * and GUID keys unless their serialization is off (the key sizes say
     * the same). */
    const bool keyed = d->keyKind == PRES_TYPEPLUGIN_USER_KEY ||
                       (d->keyKind == PRES_TYPEPLUGIN_GUID_KEY &&
                        !d->property.keySerializationInDisposalsDisabled);
    if (keyed) {
        if (JIXOsapiHeap_allocateArray(&b->keyPools, n, REDAFastBufferPool *) == nullptr ||
            JIXOsapiHeap_allocateArray(&b->keyPoolSizes, n, int32_t) == nullptr) {
            return fail("batchSerializedKeyPool");
        }
        std::memset(b->keyPools, 0, sizeof(REDAFastBufferPool *) * static_cast<size_t>(n));
        const int32_t threshold = d->property.bufferSizeThreshold;
        for (int32_t i = 0; i < n; ++i) {
            int32_t size = static_cast<int32_t>(d->keySizes[i].maxSize);
            // A negative threshold means no cap. With a threshold of 1024, a key type of at most
            // 5000 octets gets pool buffers for 1024 and the capped mark is set; one of at most 16
            // keeps 16.
            if (threshold >= 0 && size > threshold) {
                size = threshold;
                b->keyPoolCapped = 1;
            }
            b->keyPoolSizes[i] = size;
            const int32_t alignment =
                d->keySizes[i].alignment > 4 ? static_cast<int32_t>(d->keySizes[i].alignment) : 4;
            // The 4 extra octets hold the origin word in front of the key, by which a returned
            // buffer goes to this pool or to the heap. A largest key of 16 octets thus takes a
            // buffer of 20.
            b->keyPools[i] = REDAFastBufferPool_new(size + 4, alignment, &growth);
            if (b->keyPools[i] == nullptr) return fail("batchSerializedKeyPool");
        }
        // With one encapsulation the group's inline key buffer is enough and no array is needed.
        if (n > 1) {
            b->keyArrayPool = REDAFastBufferPool_new(static_cast<int>(sizeof(REDABuffer)) * n, 8, &growth);
            if (b->keyArrayPool == nullptr) return fail("batchSerializedKeyArrayPool");
        }
    }
    JIXCdrStream_init(&b->infoStream);
    JIXCdrStream_init(&b->dataStream);
    // Padding in the sample information is zeroed regardless of settings, while for the data it
    // follows the property, where mode 0 is the one that turns zeroing on.
    b->infoStream.zeroPadding = 1;
    b->dataStream.zeroPadding = d->property.zeroOnAlignMode == 0;
    return 1;
}

// Also takes a state whose creation failed part-way, hence the null checks. The order matters:
// links into other lists are cut first, then groups are returned, then the pools are deleted, and
// the records and arrays are freed after that.
void PRESWriterHistoryDriver_deleteBatchState(PRESWriterHistoryDriver *d)
{
    State *b = d->batch;
    if (b == nullptr) return;
    /* a batch's writer information may still be in a publisher's list */
    for (int32_t s = 0; b->records != nullptr && s < d->sessionCount; ++s) {
        // The node is embedded in the record, so a list still holding it would point into freed
        // memory once the records are released.
        REDAInlineListNode *node = &b->records[s].writerInfo.node;
        if (node->inlineList != nullptr) REDAInlineList_removeNodeEA(node->inlineList, node);
    }
    // Without a group pool no group can exist. Returning a group gives its key buffers and arrays
    // back to their pools, so this has to come before those pools are deleted.
    if (b->groupPool != nullptr) {
        if (b->current != nullptr) PRESWriterHistoryDriver_returnBatchSampleGroup(d, b->current);
        while (REDAInlineListNode *n = REDAInlineList_getFirst(&b->completed)) {
            // Unlinked before it is returned, since the link lies inside the group's own memory.
            // The cast back to the group relies on the node being its first member.
            REDAInlineList_removeNodeEA(&b->completed, n);
            PRESWriterHistoryDriver_returnBatchSampleGroup(d, reinterpret_cast<Group *>(n));
        }
    }
    if (b->keyPools != nullptr) {
        for (int32_t i = 0; i < d->encapsulationCount; ++i) REDAFastBufferPool_delete(b->keyPools[i]);
        JIXOsapiHeap_freeArray(b->keyPools);
    }
    if (b->keyPoolSizes != nullptr) JIXOsapiHeap_freeArray(b->keyPoolSizes);
    REDAFastBufferPool_delete(b->keyArrayPool);
    REDAFastBufferPool_delete(b->sessionIdPool);
    REDAFastBufferPool_delete(b->groupInfoPool);
    REDAFastBufferPool_delete(b->groupPool);
    if (b->records != nullptr) JIXOsapiHeap_freeArray(b->records);
    if (b->lengths != nullptr) JIXOsapiHeap_freeArray(b->lengths);
    if (b->infoLengths != nullptr) JIXOsapiHeap_freeArray(b->infoLengths);
    if (b->writeSessions != nullptr) JIXOsapiHeap_freeArray(b->writeSessions);
    if (b->identities != nullptr) JIXOsapiHeap_freeArray(b->identities);
    if (b->lifespanTimes != nullptr) JIXOsapiHeap_freeArray(b->lifespanTimes);
    std::memset(static_cast<void *>(b), 0, sizeof *b);
    JIXOsapiHeap_freeStructure(b);
    // Makes a second deletion return at the null check above.
    d->batch = nullptr;
}

// Besides writing the headers, this records how much each buffer can hold for the session's next
// batch. Without a batch state the header is little-endian and no capacity is recorded.
int PRESWriterHistoryDriver_initializeBatchSample(PRESWriterHistoryDriver *d, void *sample)
{
    auto *s = static_cast<Sample *>(sample);
    const bool little = d->batch == nullptr || d->batch->little != 0;
    if (s->serializedData == nullptr || s->batchSampleInfo == nullptr) {
        PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_initializeSample",
                             &JIX_LOG_PRECONDITION_FAILURE);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    for (int32_t i = 0; i < d->encapsulationCount; ++i) {
        char *p = s->serializedData[i].buffer.pointer;
        // The header written below takes 4 octets, so a shorter buffer is refused.
        if (p == nullptr || s->serializedData[i].buffer.length < 4) {
            PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_initializeSample",
                                 &JIX_LOG_ANY_FAILURE_s, "batch buffer");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        /* The room of each encapsulation's buffer, as lent: the buffers
         * of a type's encapsulations differ with their largest samples,
         * and a batch sample the plug-in keeps empty after a failed write
         * comes back with its length at the header alone. */
        if (d->batch != nullptr && s->sessionIndex >= 0 && s->sessionIndex < d->sessionCount) {
            const int32_t limit = d->historyProperty.maxBatchSerializedSize;
            const int32_t length = s->serializedData[i].buffer.length;
            // The smaller of the buffer's length and the configured batch size, where a negative
            // limit means none: a buffer of 8192 with a limit of 4096 gives 4096, and with a limit
            // of -1 it gives 8192.
            d->batch->records[s->sessionIndex].dataCapacities[i] =
                limit >= 0 && limit < length ? limit : length;
        }
        const uint16_t id = batchEncapsulationId(d->encapsulations[i].id, little);
        // The identifier goes out high octet first whatever the batch's byte order, because a
        // reader needs it to learn that order: 0x0001 becomes 00 01. The two option octets are
        // zero.
        p[0] = static_cast<char>(id >> 8);
        p[1] = static_cast<char>(id & 0xFF);
        p[2] = 0;
        p[3] = 0;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Flush */

int PRESWriterHistoryDriver_flush(PRESWriterHistoryDriver *d, int32_t *failReason,
                                  REDASequenceNumber *firstSns, REDASequenceNumber *secondSns,
                                  void **batches, uint32_t *flushedCount, int32_t *batchSessions,
                                  void *addValue, int skipSendWindowCheck, void *)
{
    State *b = d->batch;
    *flushedCount = 0;
    // Nothing in progress counts as success with no batches flushed, and the send window is not
    // consulted.
    if (b == nullptr || !b->anyInProgress) return 1;
    // Checked before any group is touched, so a flush refused for a full window can be repeated
    // with groups and records intact.
    if (!skipSendWindowCheck && !PRESWriterHistoryDriver_checkSendWindow(d, failReason)) return 0;
    if (b->current != nullptr) {
        // The group still being filled is the newest, so adding it at the back keeps the groups in
        // the order they were written.
        REDAInlineList_addNodeToBackEA(&b->completed, &b->current->node);
        b->current = nullptr;
    }
    // Read once, so that all groups of this flush carry the same time.
    const JIXNtpTime now = readClock(d->internalClock);
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&b->completed)) {
        Group *g = reinterpret_cast<Group *>(n);
        // A group that took no sample is not shown to the plug-in, but it is still unlinked and
        // returned below.
        if (g->pluginGroup.sampleCount > 0) {
            const JIXNtpTime *time = &b->records[g->sessionIds[0]].timestamp;
            const int rc = d->plugin->addBatchSampleGroup(d->plugin, &g->pluginGroup, d->history,
                                                          time, &now, addValue);
            if (rc != WRITERHISTORY_RETCODE_OK && rc != WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET) {
                setReason(failReason, PRESWriterHistoryDriver_getAndLogCollatorFailReason(
                                          kFlushContext, rc, "add_batch_sample_group"));
                // The refused group stays at the head of the completed list with the later ones
                // behind it. Those before it are already handed over and gone, so a repeated flush
                // resumes with this group and adds none twice.
                return 0;
            }
            /* the marker of an empty set is not stored and takes no
             * number of the history's: the one it took goes back (it is
             * the last taken, as no sample joins the set's batch after
             * its marker) */
            if (rc == WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET) {
                REDASequenceNumber_minusminus(&d->ownVirtualWriter->nextSn);
            }
        }
        REDAInlineList_removeNodeEA(&b->completed, n);
        PRESWriterHistoryDriver_returnBatchSampleGroup(d, g);
    }
    // Comes after the loop because the plug-in must know all groups of a batch before it closes
    // and stores it.
    const int rc = d->plugin->flushBatch(d->plugin, flushedCount, batches, batchSessions, firstSns,
                                         secondSns, d->history, d->sessionCount, d->sessionIds);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        *flushedCount = 0;
        setReason(failReason,
                  PRESWriterHistoryDriver_getAndLogCollatorFailReason(kFlushContext, rc, "flush_batch"));
        // The records keep their samples and the batches still count as in progress. The completed
        // list is empty by now, so a flush repeated at once goes straight to this step.
        return 0;
    }
    // From here on the samples are stored batches: their records no longer match, and finalizing
    // takes the length from the list instead.
    for (int32_t s = 0; s < d->sessionCount; ++s) b->records[s].sample = nullptr;
    b->anyInProgress = 0;
    b->flush = 0;
    return 1;
}

int PRESWriterHistoryDriver_getFlushBatch(const PRESWriterHistoryDriver *d)
{
    return d->batch != nullptr ? d->batch->flush : 0;
}

// The value is put there by closeBatch, so it holds the priority only for a batch that has been
// closed.
int32_t PRESWriterHistoryDriver_getBatchPriority(const void *batchSample)
{
    return static_cast<const Sample *>(batchSample)->sampleValue;
}

void *PRESWriterHistoryDriver_getBatchInProgress(const PRESWriterHistoryDriver *d, int *flushFlag)
{
    // The flag is filled in even when no batch is in progress and null is returned.
    if (flushFlag != nullptr) *flushFlag = PRESWriterHistoryDriver_getFlushBatch(d);
    if (d->batch == nullptr || !d->batch->anyInProgress) return nullptr;
    return d->batch->records[0].sample;
}

/* ------------------------------------------------------------------------
 * The plug-in's batch callbacks */

int PRESWriterHistoryDriver_closeBatch(VEXA_WriterHistory_Listener *listener, void *batchSample)
{
    auto *d = static_cast<PRESWriterHistoryDriver *>(listener->context);
    auto *s = static_cast<Sample *>(batchSample);
    // The last number, the list length and the priority are kept in the record until the batch
    // closes, so a sample without its record cannot be closed.
    Record *r = d->batch != nullptr ? recordOfSample(d->batch, d->sessionCount, s) : nullptr;
    if (r == nullptr || s->batchSampleInfo == nullptr) {
        PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_closeBatch",
                             &JIX_LOG_PRECONDITION_FAILURE);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    char *lists[8];
    const int32_t n = d->encapsulationCount < 8 ? d->encapsulationCount : 8;
    for (int32_t i = 0; i < n; ++i) lists[i] = static_cast<char *>(s->batchSampleInfo[i].pointer);
    uint32_t span = 0;
    // The record's length leaves out the leading length word, whereas the callee expects it
    // included and subtracts it again: 60 octets of entries are passed as 64, and the word written
    // is 60.
    const int rc = PRESWriterHistoryDriver_closeBatchSampleInfo(
        lists, n, r->infoLength + 4, d->batch->little, &s->virtualSn, &r->lastSn, &span);
    if (rc != WRITERHISTORY_RETCODE_OK) return rc;
    // A difference, not a number of samples: a batch running from 10 to 14 gets 4.
    s->batchVirtualSnCount = span;
    /* the batch's priority, which its hand-off to the services carries */
    s->sampleValue = r->priority;
    // The size reported is that of encapsulation 0, although the other encapsulations may differ
    // in length.
    if (s->batchStatus != nullptr) {
        s->batchStatus->serializedSize = r->dataLengths[0];
        /* every entry stays in the list, a replaced sample's invalidated */
        s->batchStatus->entryCount = r->sampleCount;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int PRESWriterHistoryDriver_finalizeSampleInBatch(VEXA_WriterHistory_Listener *listener,
                                                  void *batchSample, const uint32_t *locationWords,
                                                  int32_t count, int32_t position)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_finalizeBatchSample";
    auto *d = static_cast<PRESWriterHistoryDriver *>(listener->context);
    auto *s = static_cast<Sample *>(batchSample);
    State *b = d->batch;
    if (b == nullptr || locationWords == nullptr || s->batchSampleInfo == nullptr || count <= 0) {
        // A count of 0 or less is a success with nothing to mark, provided there is a batch state;
        // a missing state, location or list is an error.
        return count <= 0 && b != nullptr ? 0 : 1;
    }
    const int32_t n = d->encapsulationCount < 8 ? d->encapsulationCount : 8;
    char *lists[8];
    int32_t lengths[8];
    const Record *r = recordOfSample(b, d->sessionCount, s);
    for (int32_t i = 0; i < n; ++i) {
        lists[i] = static_cast<char *>(s->batchSampleInfo[i].pointer);
        const int64_t size = s->batchSampleInfo[i].size;
        int64_t length = size;
        if (r != nullptr) {
            // The length word of an open batch is written only at closing, so its length has to
            // come from the record.
            length = 4 + static_cast<int64_t>(r->infoLength);
        } else if (size >= 4) {
            /* A stored batch: its closed length word. */
            uint32_t word = 0;
            JIXCdrStream w;
            JIXCdrStream_init(&w);
            JIXCdrStream_attachBuffer(&w, lists[i], 4);
            setByteOrder(&w, b->little != 0);
            JIXCdrStream_deserializeUnsignedLong(&w, &word);
            length = 4 + static_cast<int64_t>(word);
        }
        // The stored word is not relied on beyond the buffer. With a buffer of 512 octets, a word
        // of 60 gives 64, and a word of 1000 gives 512. The sum above is made in 64 bits, so a
        // word near the 32-bit maximum is cut here too and cannot wrap to a small length.
        lengths[i] = static_cast<int32_t>(length < size ? length : size);
    }
    const uint32_t start = locationWords[0];
    const uint32_t octets = locationWords[1];
    /* A group already walked to its end (its entry went before, as a loan
     * returned later finalizes it again): nothing is left to mark. */
    if (octets == 0 && position == 0) return 0;
    // Added in 64 bits, since in 32 bits a start of 0xFFFFFFF0 with 0x20 octets would wrap to 0x10
    // and pass. The check also ensures that the octet count fits the signed length of the buffer
    // made next.
    if (static_cast<int64_t>(start) + octets > lengths[0]) {
        PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_LOG_ANY_s,
                             "error deserializing batch sample info");
        return 1;
    }
    // A local view of the group's entries. The walk moves this copy, and the caller's words change
    // only after it has succeeded.
    REDABuffer info = {static_cast<int32_t>(octets), lists[0] + start};
    // Without a status block the walk still needs a counter; it starts at 0 and its result is
    // dropped.
    int32_t valid = s->batchStatus != nullptr ? s->batchStatus->sampleCount : 0;
    const int rc = PRESWriterHistoryDriver_finalizeBatchSampleInfo(&info, lists, lengths, n,
                                                                   b->little, position, count, &valid);
    // Flags set before the failing entry remain, but the valid count and the location words keep
    // their old values.
    if (rc != 0) return 1;
    if (s->batchStatus != nullptr) s->batchStatus->sampleCount = valid;
    if (position == 0) {
        /* The words are the history's (or the group's) own: they move past
         * the walked entries so the next position 0 is the next sample. */
        auto *words = const_cast<uint32_t *>(locationWords);
        // For example, words {4, 96} and one walked entry of 32 octets become {36, 64}. A position
        // above 0 leaves the words alone, as the samples before it have not been finalized by this
        // call.
        words[0] = static_cast<uint32_t>(info.pointer - lists[0]);
        words[1] = static_cast<uint32_t>(info.length);
    }
    return 0;
}

/* ------------------------------------------------------------------------
 * The writer information of a session with a batch in progress (design
 * note 6) */

MIGRtpsWriterInfo *PRESWriterHistoryDriver_getBatchWriterInfo(PRESWriterHistoryDriver *d,
                                                              int32_t sessionId,
                                                              const MIGRtpsWriterInfo *pluginInfo)
{
    State *b = d->batch;
    // Null tells the caller that this session has no batch to describe.
    if (b == nullptr || !b->anyInProgress || pluginInfo == nullptr) return nullptr;
    Record *r = nullptr;
    for (int32_t s = 0; s < d->sessionCount && r == nullptr; ++s) {
        if (d->sessionIds[s] == sessionId) r = &b->records[s];
    }
    // A batch without samples is left out, since its first and last numbers would mean nothing.
    if (r == nullptr || r->sample == nullptr || r->sampleCount == 0) return nullptr;
    /* the plug-in's first virtual writer, or the writer's own */
    const REDAInlineListNode *first = pluginInfo->virtualWriterList != nullptr
                                          ? REDAInlineList_getFirst(pluginInfo->virtualWriterList)
                                          : nullptr;
    MIGRtpsVirtualWriterInfo &v = r->virtualWriter;
    const bool known = first != nullptr;
    if (known) {
        // The fields are copied rather than the node linked, so the plug-in's own list is not
        // disturbed. As with groups, the cast needs the node to come first in the structure.
        const auto *given = reinterpret_cast<const MIGRtpsVirtualWriterInfo *>(first);
        v.virtualGuid = given->virtualGuid;
        v.lastReceivedVirtualSn = given->lastReceivedVirtualSn;
        v.lastAvailableVirtualSn = given->lastAvailableVirtualSn;
        v.lastReceivedRtpsSn = given->lastReceivedRtpsSn;
    } else {
        v.virtualGuid = d->virtualGuid;
        v.lastReceivedRtpsSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    }
    /* the batch's numbers of that virtual writer: the identities it took
     * (the writer's own numbers when it took none of that writer) */
    bool any = false;
    REDASequenceNumber low = {0, 0}, high = {0, 0};
    // The identities are kept for the driver's batch as a whole, so they are filtered by virtual
    // writer. Lowest and highest are found in one pass without assuming an order: 7, 5, 9 gives 5
    // and 9. The first match sets both, so the initial zeros never take part in a comparison.
    for (int32_t i = 0; i < b->identityCount; ++i) {
        const VEXA_WriterHistory_SampleIdentity &id = b->identities[i];
        if (!sameGuid(id.guid, v.virtualGuid)) continue;
        if (!any || REDASequenceNumber_isBefore(id.sn, low)) low = id.sn;
        if (!any || REDASequenceNumber_isBefore(high, id.sn)) high = id.sn;
        any = true;
    }
    if (!any && sameGuid(v.virtualGuid, d->virtualGuid)) {
        low = r->firstSn;
        high = r->lastSn;
        any = true;
    }
    if (!known) {
        v.lastReceivedVirtualSn = any ? low : REDA_SEQUENCE_NUMBER_UNKNOWN;
        v.lastAvailableVirtualSn = any ? high : REDA_SEQUENCE_NUMBER_UNKNOWN;
    } else if (any && REDASequenceNumber_isBefore(v.lastAvailableVirtualSn, high)) {
        v.lastAvailableVirtualSn = high;
    }
    v.lastAvailableRtpsSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    /* the entry: the plug-in's writer with this one virtual writer; its
     * own link is left as the caller's list has it */
    REDAInlineList_init(&r->virtualWriters);
    // An earlier call may have left this node linked. Initializing the list does not reach into
    // the node, so its stale link is cleared before it is added again.
    v.node.inlineList = nullptr;
    REDAInlineList_addNodeToBackEA(&r->virtualWriters, &v.node);
    MIGRtpsWriterInfo &w = r->writerInfo;
    w.writerGuid = pluginInfo->writerGuid;
    w.virtualWriterList = &r->virtualWriters;
    w.virtualWriterIterator = nullptr;
    w.virtualWriterCount = 1;
    // Points into the record, which keeps ownership: the next call for the same session overwrites
    // the contents, and the memory lasts until the batch state is deleted.
    return &w;
}
