/* Sample store of the in-memory writer history.
 *
 * Design notes
 * Invariants:
 *  1. A sample is in at most one session list, that of its sessionIndex,
 *     and notInSession is 0 exactly while it is there.
 *  2. Each session list is ordered by session SN; new samples go at its end
 *     (addSample appends without a search). On 64-bit builds each node's
 *     keyWord holds its sample's SN as one ordered word (snWord), written
 *     right after the append and never changed, so a search step reads the
 *     node alone and not the sample behind it; 32-bit builds compare the
 *     samples.
 *  3. nonReclaimableSampleCount counts the samples of the session, other
 *     than end-of-coherent-set markers, that are not both acknowledged and
 *     reclaimable (as far as the store's own operations go; the history's
 *     acknowledgment lowers it too).
 *  4. A shared serializedDataRefCount equals the number of session copies
 *     holding the serialized data; the payload buffers and the cookie go
 *     back when it reaches 0.
 * Sample states: free (pool) -> taken (getNewSample) -> in session
 * (addSample) -> removed (removeSample) -> free (returnSample); a taken
 * sample never added goes back directly.
 * Renewal (KEEP_LAST's replacement, inside one add): a removed sample
 * nothing holds is retired (retireSample) to its session's spare instead
 * of going free, keeping its serialized-data and count records when its
 * copy was the last (its payload, cookie and inline QoS go back at once,
 * as a return gives them back); when no iteration runs on its session
 * (removeSampleToRenew), its node stays linked where it is, out of the
 * session's counts, until the renewed sample's addSample keys it by the new
 * SN and, unless it is already the last, moves it to the list's end (the
 * new SN orders after every other). The session's next getNewSample renews
 * the spare as it would fill a pooled record; what the add does not renew
 * goes back with returnSpareSamples, a linked node unlinked as a removal
 * would have. Between removal and that return the only differences from a
 * removal are the linked node and the list's node count, which nothing but
 * the add's own getNewSample and addSample meets.
 * Keep-duration step: the duration in 16.16 fixed point (seconds cut to 16
 * bits, fraction to 1/65536 s) divided as unsigned 32-bit by maxSamples
 * (unbatched) or maxBatchCount (batched); batched without a batch limit the
 * step is keepDuration x maxSamplesPerBatch / maxSamples, in 64 bits. The
 * default (no limit to divide by) is 10 microseconds at creation and 100
 * microseconds after a dynamic change. */
#include "writer_history/WriterHistorySessionManager.h"

#include "writer_history/WriterHistoryLog.h"

#include "platform/Heap.h"
#include "platform/Invariant.h"

#include <cstring>

namespace {

// Hands out, stores, walks and frees the samples of a writer, spread over sessions that each have
// a skiplist and an SN source. The sessions share the pools, the payload allocator and the
// keep-duration step. Once added, a sample is released in two ways, by acknowledgment and by the
// end of its keep duration; assertAckDelayElapsed handles the second and getFirstNonReclaimableSn
// reports the first sample still waiting for either. Each session has room for one iteration, one
// spare and one batch being filled, and removals repair the iteration. Nothing here locks, so
// callers must serialize their calls.
constexpr int SESSION_BIT = WRITERHISTORY_SUBMODULE_MASK_SESSION;
constexpr uint32_t DEFAULT_STEP_FRACTION_INITIAL = 0xA7C5;   /* 10 us */
constexpr uint32_t DEFAULT_STEP_FRACTION_DYNAMIC = 0x68DB8;  /* 100 us */
constexpr JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE,
                                      JIX_NTP_TIME_FRAC_INFINITE};

#define STORE_ERROR(CONTEXT, ...)                                          \
    WriterHistoryLog_logContext(JIX_LOG_BIT_EXCEPTION, SESSION_BIT,        \
                                (CONTEXT), __VA_ARGS__)

/* A duration in 16.16 fixed point. */
uint32_t toFixed16(const JIXNtpTime &t)
{
    // 1.5 s (sec 1, frac 0x80000000) becomes 0x00018000, that is 98304 units of 1/65536 s.
    // Fraction bits below that unit are dropped.
    return ((static_cast<uint32_t>(t.sec) & 0xFFFFu) << 16) | (t.frac >> 16);
}

JIXNtpTime fromFixed16(uint32_t fixed)
{
    // The 16 fraction bits go back to the top of the 32-bit NTP fraction: 0x00018000 gives sec 1
    // and frac 0x80000000 again.
    return JIXNtpTime{static_cast<int32_t>(fixed >> 16),
                      (fixed & 0xFFFFu) << 16};
}

/* Sum with a carry of the fraction into the seconds; infinite when either
 * is infinite. */
JIXNtpTime addTimes(const JIXNtpTime &a, const JIXNtpTime &b)
{
    return JIXNtpTime_addSaturating(a, b);
}

// Accepts NULL so that the result of a list step can be passed in unchecked. The list head, on
// which an iteration may stand, carries no sample either.
WriterHistorySessionSample *sampleOf(const REDASkiplistNode *node)
{
    return node == nullptr
               ? nullptr
               : static_cast<WriterHistorySessionSample *>(node->userData);
}

/* Whether a node's keyWord can hold a whole session SN. */
constexpr bool SN_IN_NODE = sizeof(uintptr_t) >= sizeof(uint64_t);

/* The first node whose sample's SN is at or above sn, or NULL. An SN at
 * or below the first sample's (the acknowledgment walk's usual start) is
 * answered by the first node; else the search descends from the top level
 * with the list's order. */
REDASkiplistNode *firstNodeAtOrAbove(const REDASkiplist *list,
                                     const REDASequenceNumber *sn)
{
    // The head is a sentinel in front of the samples, so its successor is the first real node.
    REDASkiplistNode *current = list->head;
    REDASkiplistNode *first = REDASkiplistNode_getNext(current);
    if (first == nullptr) return nullptr;
    if (SN_IN_NODE) {
        const uintptr_t key = static_cast<uintptr_t>(WriterHistorySessionManager_snWord(sn));
        if (first->keyWord >= key) return first;
        // current stays on a node below the key while the levels go down, so after level 0 its
        // successor is the answer. With SNs 3, 5 and 9, a search for 6 stops at 5 and returns 9; a
        // search for 10 stops at 9 and returns NULL.
        for (int level = list->topLevel; level >= 0; --level) {
            REDASkiplistNode *next = REDASkiplistNode_getForward(current, level);
            while (next != nullptr && next->keyWord < key) {
                current = next;
                next = REDASkiplistNode_getForward(current, level);
            }
        }
        return REDASkiplistNode_getNext(current);
    }
    // The same search through the samples. The comparison receives whole samples as well as bare
    // SNs on its right side, so a sample has to begin with its SN.
    if (WriterHistorySample_compare(first->userData, sn) >= 0) return first;
    for (int level = list->topLevel; level >= 0; --level) {
        REDASkiplistNode *next = REDASkiplistNode_getForward(current, level);
        while (next != nullptr &&
               WriterHistorySample_compare(next->userData, sn) < 0) {
            current = next;
            next = REDASkiplistNode_getForward(current, level);
        }
    }
    return REDASkiplistNode_getNext(current);
}

/* The node holding the sample with SN sn exactly, or NULL. */
REDASkiplistNode *nodeWithSn(const REDASkiplist *list,
                             const REDASequenceNumber *sn)
{
    REDASkiplistNode *node = firstNodeAtOrAbove(list, sn);
    if (node != nullptr &&
        WriterHistorySample_compare(node->userData, sn) == 0) {
        return node;
    }
    return nullptr;
}

/* Starts a walk at a cached sample when it is still in the list, else at
 * the first node. */
REDASkiplistNode *resumeAt(const WriterHistorySession *session,
                           const WriterHistorySessionSample *cached)
{
    if (cached != nullptr) {
        // The cached sample is looked up by its SN and then compared by address, so another sample
        // that now has this SN is not mistaken for it. A miss costs only a longer walk from the
        // first node.
        REDASkiplistNode *node = nodeWithSn(&session->sampleList, &cached->sn);
        if (node != nullptr && node->userData == cached) return node;
    }
    return REDASkiplist_getFirstNode(&session->sampleList);
}

// Gives up the reference nextSample took on the sample where an iteration stands. The list head
// and NULL have no sample and are ignored, and the count does not go below 0.
void releaseIterationReference(REDASkiplistNode *node)
{
    WriterHistorySessionSample *sample = sampleOf(node);
    if (sample != nullptr && sample->referenceCount > 0) {
        --sample->referenceCount;
    }
}

/* Pool growth shared by the per-session pools. */
REDAFastBufferPoolProperty sessionPoolProperty(
    const WriterHistorySessionManagerProperty &p)
{
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    const int32_t sessions = static_cast<int32_t>(p.sessionCount);
    property.growth.initial = WriterHistory_heldCount(p.initialSampleCount, sessions, 0);
    // -1 means no limit and is carried over as it is, because scaling it by the sessions would
    // turn it into some other negative number.
    if (p.maxSampleCount == -1) {
        property.growth.maximal = -1;
    } else {
        // With batching the third argument allows one record more per session: the batch being
        // filled needs its buffers although it is not in the session list yet.
        property.growth.maximal =
            WriterHistory_heldCount(p.maxSampleCount, sessions, p.batchingEnabled ? sessions : 0);
    }
    property.growth.increment = -1;
    return property;
}

JIXNtpTime initialKeepDuration(const WriterHistorySessionManagerProperty &p)
{
    if (!p.adaptiveKeepDuration) return p.minKeepDuration;
    if (JIXNtpTime_isInfinite(p.minKeepDuration)) return INFINITE_TIME;
    const JIXNtpTime difference =
        JIXNtpTime_subtract(p.maxKeepDuration, p.minKeepDuration);
    const JIXNtpTime half = fromFixed16(toFixed16(difference) / 2u);
    return addTimes(p.minKeepDuration, half);
}

/* The keep deadline of a new sample of session (moves lastKeepDeadline). */
JIXNtpTime newKeepDeadline(WriterHistorySessionManager *store,
                           WriterHistorySession *session,
                           const JIXNtpTime &keepStartTime)
{
    // Without the keep-duration mode the deadline adds no wait of its own; addSample then marks
    // the sample reclaimable at once.
    if (!session->keepDurationMode) return keepStartTime;
    const JIXNtpTime anchor =
        addTimes(keepStartTime, store->property.minKeepDuration);
    JIXNtpTime deadline;
    // Infinite marks a session that has given out no deadline yet, as set at creation. The first
    // sample therefore gets its own start time plus the minimum.
    if (JIXNtpTime_isInfinite(session->lastKeepDeadline)) {
        deadline = anchor;
    } else {
        deadline = addTimes(session->lastKeepDeadline, store->keepDurationStep);
    }
    // The anchor is kept, not the deadline handed out, so steps do not add up over a burst. With a
    // minimum of 10 ms and a step of 1 ms, samples started at 0, 2 and 3 ms get the deadlines 10,
    // 11 and 13 ms.
    session->lastKeepDeadline = anchor;
    return deadline;
}

// Must mirror the way getNewSample took the cookie: from the pool when there is one, else from the
// aligned heap. Clearing the pointer turns a second call into a no-op.
void returnCookie(WriterHistorySessionManager *store,
                  WriterHistorySessionSample *sample)
{
    if (sample->cookie == nullptr) return;
    if (store->cookiePool != nullptr) {
        REDAFastBufferPool_returnBuffer(store->cookiePool, sample->cookie);
    } else {
        JIXOsapiHeap_freeBufferAligned(static_cast<char *>(sample->cookie));
    }
    sample->cookie = nullptr;
    sample->cookieLength = 0;
}

/* Gives back the payload buffers the store took for data. */
void returnPayloadBuffers(WriterHistorySessionManager *store,
                          WriterHistorySerializedData *data)
{
    for (uint32_t i = 0; i < store->encapsulationCount; ++i) {
        // Buffers marked as not owned are left alone. One filled in later for an on-demand
        // encapsulation does go back, because only its pointer is tested.
        if (data[i].buffer.pointer != nullptr &&
            store->encapsulations[i].bufferNotOwned == 0) {
            if (store->property.returnBuffer != nullptr) {
                store->property.returnBuffer(store->property.allocator,
                                             &data[i].buffer,
                                             data[i].encapsulationId);
            }
            // Cleared even without a returnBuffer callback, so that records kept for a renewal
            // hold no pointer to a payload that is gone.
            data[i].buffer.length = 0;
            data[i].buffer.pointer = nullptr;
        }
    }
}

/* Gives back serialized-data and count records a renewed spare kept that
 * the new sample did not take (either may be NULL). */
void returnKeptRecords(WriterHistorySessionManager *store,
                       WriterHistorySerializedData *data, uint32_t *count)
{
    if (data != nullptr) {
        REDAFastBufferPool_returnBuffer(store->sampleSerializedDataPool, data);
    }
    if (count != nullptr) {
        REDAFastBufferPool_returnBuffer(store->refCountPool, count);
    }
}

/* What taking a sample out of its session changes besides the list: the
 * session's counts and caches, and the sample's notInSession. */
void leaveSession(WriterHistorySession *session, WriterHistorySessionSample *sample)
{
    if (sample->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        // A sample that was both acknowledged and reclaimable was taken off the count when it
        // became so; lowering the count again here would count it twice.
        if (!(sample->acknowledged && sample->reclaimable)) {
            --session->nonReclaimableSampleCount;
        }
        // The application acknowledgment counts of a volatile session are no longer maintained, so
        // what the sample carries must not be subtracted.
        if (!session->isVolatile) {
            session->appAckNonReclaimableSampleCount -=
                sample->appAckNonReclaimableCount;
        }
    }
    // resumeAt reads the SN through these cached pointers. The sample may go back to its pool
    // right after this call, so a cache naming it has to be dropped now.
    if (session->firstUnelapsedSample == sample) {
        session->firstUnelapsedSample = nullptr;
    }
    if (session->firstNonReclaimableSample == sample) {
        session->firstNonReclaimableSample = nullptr;
    }
    sample->notInSession = 1;
}

/* Unlinks and frees the session's spareNode (NULL is ignored). The node
 * is in the list where its sample was, keyed by spareSn, whatever its
 * sample now holds. */
void unlinkSpareNode(WriterHistorySessionManager *store, WriterHistorySession *session)
{
    REDASkiplistNode *node = session->spareNode;
    if (node == nullptr) return;
    session->spareNode = nullptr;
    --store->spareNodeCount;
    WriterHistorySessionSample *sample = sampleOf(node);
    const REDASequenceNumber renewedSn = sample->sn;
    // The search compares SNs read from samples, and a renewed sample already has its new one. If
    // SN 5 was renewed as 9 in the list 5, 6, 7, 8, a search for 9 would run past the node; with 5
    // put back it is found, and 9 is restored afterwards.
    sample->sn = session->spareSn;
    REDASkiplistNode *removed = REDASkiplist_removeNodeEA(&session->sampleList, &sample->sn);
    JIX_INVARIANT(removed == node);
    (void)removed;
    sample->sn = renewedSn;
    REDASkiplist_deleteNode(&session->sampleList, node);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Keep duration helpers */

JIXNtpTime WriterHistorySessionManager_computeKeepDurationStep(
    const WriterHistorySessionManagerProperty *property,
    const JIXNtpTime *keepDuration, uint32_t defaultFraction)
{
    const JIXNtpTime defaultStep = {0, defaultFraction};
    // An infinite duration gives an infinite step, so the deadlines built from it are infinite as
    // well.
    if (JIXNtpTime_isInfinite(*keepDuration)) return INFINITE_TIME;
    const uint32_t fixed = toFixed16(*keepDuration);
    if (!property->batchingEnabled) {
        // Without a sample limit there is nothing to divide by. With one, 1 s (65536 units) over
        // 100 samples gives 655 units, just under 10 ms.
        if (property->maxSamples < 1) return defaultStep;
        return fromFixed16(fixed / static_cast<uint32_t>(property->maxSamples));
    }
    // With a batch limit each batch gets an equal share: 2 s (131072 units) over 8 batches gives
    // 16384 units, 0.25 s.
    if (property->maxBatchCount >= 1) {
        return fromFixed16(fixed /
                           static_cast<uint32_t>(property->maxBatchCount));
    }
    /* Without a batch limit a batch of maxSamplesPerBatch samples gets the
     * share of the keep duration that its samples have of maxSamples. */
    if (property->maxSamples < 1 || property->maxSamplesPerBatch <= 0) {
        return defaultStep;
    }
    // Multiplying before dividing keeps the precision, and the product needs 64 bits. For 1 s, 10
    // samples per batch and 100 samples: 65536 x 10 / 100 = 6553 units, about 0.1 s. The clamp
    // below keeps a large result from wrapping to a tiny step.
    uint64_t step = static_cast<uint64_t>(fixed) *
                    static_cast<uint64_t>(property->maxSamplesPerBatch) /
                    static_cast<uint64_t>(property->maxSamples);
    if (step > 0xFFFFFFFFu) step = 0xFFFFFFFFu;
    return fromFixed16(static_cast<uint32_t>(step));
}

// Takes the later of the deadline fixed at creation and the start time plus the session's present
// keep duration. Since it is computed at each call, a changed duration also affects stored
// samples. With start 100, deadline 103 and duration 5 the result is 105; after the duration drops
// to 1 it is 103.
JIXNtpTime WriterHistorySessionManager_getEffectiveKeepDeadline(
    const WriterHistorySession *session,
    const WriterHistorySessionSample *sample)
{
    const JIXNtpTime byDuration =
        addTimes(sample->keepStartTime, session->keepDuration);
    return JIXNtpTime_compare(sample->keepDeadline, byDuration) > 0
               ? sample->keepDeadline
               : byDuration;
}

/* ------------------------------------------------------------------------
 * Pool notifications */

int WriterHistorySessionSample_initialize(void *buffer, void *param)
{
    WriterHistorySessionManager *store =
        static_cast<WriterHistorySessionManager *>(param);
    WriterHistorySessionSample *sample =
        static_cast<WriterHistorySessionSample *>(buffer);
    // Zeroed even when filter statuses are off, because the finalize notification below runs on
    // the status whatever the setting is.
    std::memset(&sample->filterStatus, 0, sizeof(sample->filterStatus));
    if (store->filterStatusOn) {
        /* A failure leaves the status empty; it is not reported. */
        (void)COMMENDFilterStatus_init(&sample->filterStatus,
                                       store->property.filterStatusSize);
    }
    return 1;
}

// Runs when the pool gives up a buffer, not when a sample is returned: the status array lives as
// long as the pooled record and is reused by each sample that occupies it.
void WriterHistorySessionSample_finalize(void *buffer, void *)
{
    WriterHistorySessionSample *sample =
        static_cast<WriterHistorySessionSample *>(buffer);
    COMMENDFilterStatus_finalize(&sample->filterStatus);
}

/* ------------------------------------------------------------------------
 * Lifecycle */

WriterHistorySessionManager *WriterHistorySessionManager_new(
    const WriterHistorySessionManagerProperty *property,
    REDASequenceNumber *sharedSn, int shareCounter)
{
    static const char *const CONTEXT = "WriterHistorySessionManager_new";
    WriterHistorySessionManager *store = nullptr;
    if (JIXOsapiHeap_allocateStructure(&store, WriterHistorySessionManager) ==
        nullptr) {
        STORE_ERROR(CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                    static_cast<int>(sizeof(WriterHistorySessionManager)));
        return nullptr;
    }
    // The copy is shallow. Pointers in it stay borrowed, and keySizes is read again by
    // getNewSample, so the caller's table must outlive the store.
    store->property = *property;
    // The copied value is not an allocator of this store. Should creation fail before newAllocator
    // has run, delete must not hand that value to deleteAllocator.
    store->property.allocator = nullptr;
    store->sessionCount = property->sessionCount;
    const WriterHistorySessionManagerProperty &p = store->property;
    const char *failure = nullptr;

    if (!REDASkiplist_newDefaultAllocator(&store->skiplistDescription, 31,
                                          p.initialSampleCount)) {
        failure = "skiplistDescription";
        goto fail;
    }
    store->skiplistDescriptionCreated = 1;

    {
        const REDAFastBufferPoolProperty growth = sessionPoolProperty(p);
        store->sampleSerializedDataPool = REDAFastBufferPool_new(
            p.serializedDataSize, p.serializedDataAlignment, &growth);
        if (store->sampleSerializedDataPool == nullptr) {
            failure = "sampleSerializedDataPool";
            goto fail;
        }
        // Each buffer holds a count together with the cookie of the payload. Samples keep only a
        // pointer to the count and cast it to the whole record, so refCount must remain its first
        // member.
        store->refCountPool = REDAFastBufferPool_new(
            static_cast<int32_t>(sizeof(WriterHistorySharedData)),
            static_cast<int32_t>(alignof(WriterHistorySharedData)), &growth);
        if (store->refCountPool == nullptr) {
            failure = "refCountPool";
            goto fail;
        }
        if (p.newAllocator != nullptr) {
            const int32_t alignment = p.serializedBufferAlignment > 4
                                          ? p.serializedBufferAlignment
                                          : 4;
            store->property.allocator =
                p.newAllocator(p.listener, p.serializedBufferSize, alignment,
                               growth.growth.initial);
            if (store->property.allocator == nullptr) {
                failure = "newAllocator";
                goto fail;
            }
        }
        store->sampleInlineQosPool = REDAFastBufferPool_new(
            p.inlineQosSize, p.inlineQosAlignment, &growth);
        if (store->sampleInlineQosPool == nullptr) {
            failure = "sampleInlineQosPool";
            goto fail;
        }
        if (p.batchingEnabled) {
            /* One pointer per sample of a batch, in one pool buffer, whose
             * size counts in int: a batch limit past that is refused. */
            if (p.maxSamplesPerBatch > INT32_MAX / 8) {
                failure = "virtualSamplePtrArrayPool";
                goto fail;
            }
            // Eight octets per pointer. Without a limit on the samples of a batch, the info
            // buffer's size decides, rounded down to whole pointers: 100 octets give 96, room for
            // 12.
            const int32_t pointerArraySize =
                p.maxSamplesPerBatch != 0 ? p.maxSamplesPerBatch * 8
                                          : (p.batchSampleInfoSize / 8) * 8;
            store->virtualSamplePtrArrayPool =
                REDAFastBufferPool_new(pointerArraySize, 8, &growth);
            if (store->virtualSamplePtrArrayPool == nullptr) {
                failure = "virtualSamplePtrArrayPool";
                goto fail;
            }
            store->batchEncapsulationKindPool = REDAFastBufferPool_new(
                2 * static_cast<int32_t>(p.encapsulationCount), 2, &growth);
            if (store->batchEncapsulationKindPool == nullptr) {
                failure = "batchEncapsulationKindPool";
                goto fail;
            }
            // A batch takes one info buffer per encapsulation, so this pool's maximum is raised by
            // their number; the pools for one buffer per batch keep the plain growth.
            REDAFastBufferPoolProperty infoGrowth = growth;
            if (infoGrowth.growth.maximal != -1) {
                infoGrowth.growth.maximal = WriterHistory_heldCount(
                    infoGrowth.growth.maximal, static_cast<int32_t>(p.encapsulationCount), 0);
            }
            store->sampleInfoPool = REDAFastBufferPool_new(
                p.batchSampleInfoSize, p.batchSampleInfoAlignment, &infoGrowth);
            if (store->sampleInfoPool == nullptr) {
                failure = "sampleInfoPool";
                goto fail;
            }
            if (p.encapsulationCount > 1) {
                // getNewSample may fail after filling only some of the slots, and returnSample
                // gives back every slot that is not NULL. Unused slots must therefore read as
                // NULL.
                REDAFastBufferPoolProperty zeroed = growth;
                zeroed.zeroBufferContent = 1;
                /* 16 octets per encapsulation hold a slot on every
                 * word size. */
                store->sampleInfoArrayPool = REDAFastBufferPool_new(
                    16 * static_cast<int32_t>(p.encapsulationCount), 8,
                    &zeroed);
                if (store->sampleInfoArrayPool == nullptr) {
                    failure = "sampleInfoArrayPool";
                    goto fail;
                }
            }
            store->batchStatusPool = REDAFastBufferPool_new(
                static_cast<int32_t>(sizeof(WriterHistoryBatchStatus)), 8,
                &growth);
            if (store->batchStatusPool == nullptr) {
                failure = "batchStatusPool";
                goto fail;
            }
        }
        // Has to be set before the sample pool is created, because the pool's initialize
        // notification reads it for the buffers it prepares.
        store->filterStatusOn =
            (p.filterStatusEnabled != 0 && p.filterStatusSize != -1) ? 1 : 0;
        store->samplePool = REDAFastBufferPool_newWithNotification(
            p.sampleSize, p.sampleAlignment,
            WriterHistorySessionSample_initialize, store,
            WriterHistorySessionSample_finalize, store, &growth);
        if (store->samplePool == nullptr) {
            failure = "samplePool";
            goto fail;
        }
        if (p.maxCookieLength > 0) {
            REDAFastBufferPoolProperty cookieGrowth =
                REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
            // Not scaled by the number of sessions, unlike the other pools: the copies of a sample
            // in several sessions share one cookie through the counted record.
            cookieGrowth.growth.initial = p.initialSampleCount;
            cookieGrowth.growth.maximal =
                p.maxSampleCount == -1
                    ? -1
                    : WriterHistory_heldCount(p.maxSampleCount, 1, p.batchingEnabled ? 1 : 0);
            cookieGrowth.growth.increment = -1;
            store->cookiePool =
                REDAFastBufferPool_new(p.maxCookieLength, 4, &cookieGrowth);
            if (store->cookiePool == nullptr) {
                failure = "cookiePool";
                goto fail;
            }
        }
    }

    // An allocation of no elements may return NULL, which counts as a failure only when sessions
    // were asked for.
    if (JIXOsapiHeap_allocateArray(&store->sessions, store->sessionCount,
                                   WriterHistorySession) == nullptr &&
        store->sessionCount != 0) {
        failure = "sessions";
        goto fail;
    }
    store->sharedSn = sharedSn;
    for (uint32_t i = 0; i < store->sessionCount; ++i) {
        WriterHistorySession *session = &store->sessions[i];
        // With a shared counter all sessions read the writer's SN. Otherwise each numbers its own
        // samples from 1, and addSample advances that number.
        if (shareCounter) {
            session->snSource = sharedSn;
        } else {
            session->ownSn = REDASequenceNumber{0, 1};
            session->snSource = &session->ownSn;
        }
        session->positiveAckExpected = 1;
        session->protocolAckedSn = REDASequenceNumber{0, 0};
        session->lastKeepDeadline = INFINITE_TIME;
        session->keepDuration = initialKeepDuration(p);
    }
    if (store->sessionCount > 0) {
        // The sessions have just been given the same duration, so the first one can stand for all
        // of them.
        store->keepDurationStep =
            WriterHistorySessionManager_computeKeepDurationStep(
                &p, &store->sessions[0].keepDuration,
                DEFAULT_STEP_FRACTION_INITIAL);
    } else {
        store->keepDurationStep = JIXNtpTime{0, DEFAULT_STEP_FRACTION_INITIAL};
    }
    for (uint32_t i = 0; i < store->sessionCount; ++i) {
        WriterHistorySession *session = &store->sessions[i];
        if (!REDASkiplist_init(&session->sampleList,
                               &store->skiplistDescription,
                               WriterHistorySample_compare, nullptr, 0, 0)) {
            STORE_ERROR(CONTEXT, &JIX_LOG_INIT_FAILURE_s, "sampleList");
            WriterHistorySessionManager_delete(store);
            return nullptr;
        }
        // Tells delete which lists exist. If a later session's list fails, only the lists marked
        // so far are walked and finalized.
        session->sampleListInitialized = 1;
        WriterHistorySessionVirtualWriterInfo &info = session->virtualWriterInfo;
        std::memset(&info.writerInfo, 0, sizeof(info.writerInfo));
        REDAInlineList_init(&info.virtualWriters);
        info.writerInfo.writerGuid = p.writerGuid;
        // Gives each session a writer GUID of its own: session 2 adds 512. The lowest octet, the
        // entity kind in RTPS, stays as it was.
        info.writerInfo.writerGuid.objectId += 256u * i;
        info.writerInfo.virtualWriterList = &info.virtualWriters;
    }

    store->encapsulationCount = p.encapsulationCount;
    if (p.encapsulationCount > 0) {
        if (JIXOsapiHeap_allocateArray(&store->encapsulations,
                                       p.encapsulationCount,
                                       WriterHistorySessionManagerEncapsulation) ==
            nullptr) {
            STORE_ERROR(CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                        static_cast<int>(p.encapsulationCount), 16);
            WriterHistorySessionManager_delete(store);
            return nullptr;
        }
        // The store works on its own copy of the descriptions, and the sample functions index it
        // in the same order as a sample's serialized data.
        std::memcpy(store->encapsulations, p.encapsulations,
                    p.encapsulationCount *
                        sizeof(WriterHistorySessionManagerEncapsulation));
    }
    return store;

fail:
    STORE_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, failure);
    // delete also takes down a partly built store, going by which pointers and flags are set, so
    // each failure above needs only to name what failed.
    WriterHistorySessionManager_delete(store);
    return nullptr;
}

// Returns every sample to its pools before any pool goes, since returning one still uses the
// allocator, the encapsulation table and the sessions. A sample pointer taken from the store is
// invalid afterwards.
void WriterHistorySessionManager_delete(WriterHistorySessionManager *store)
{
    if (store == nullptr) return;
    if (store->sessions != nullptr) {
        // Must come before the walk below. A spare's node may still be linked in the list, and the
        // walk would then return a sample that is also held as the spare.
        WriterHistorySessionManager_returnSpareSamples(store);
        for (uint32_t i = 0; i < store->sessionCount; ++i) {
            WriterHistorySession *session = &store->sessions[i];
            // The session's writer entry may still be linked in an inline list; freeing the
            // sessions array would leave that list pointing into freed memory.
            REDAInlineListNode *link = &session->virtualWriterInfo.writerInfo.node;
            if (link->inlineList != nullptr) {
                REDAInlineList_removeNodeEA(link->inlineList, link);
            }
            if (session->sampleListInitialized) {
                REDASkiplistNode *node =
                    REDASkiplist_getFirstNode(&session->sampleList);
                while (node != nullptr) {
                    REDASkiplistNode *next = REDASkiplistNode_getNext(node);
                    WriterHistorySessionSample *sample = sampleOf(node);
                    // Forgotten here so that the check after the walk does not return the same
                    // sample a second time.
                    if (sample == session->sampleInProgress) {
                        session->sampleInProgress = nullptr;
                    }
                    /* The whole list goes at once: no removal per node. */
                    sample->notInSession = 1;
                    WriterHistorySessionManager_returnSample(store, sample);
                    node = next;
                }
                REDASkiplist_finalize(&session->sampleList);
                session->sampleListInitialized = 0;
            }
            // A batch still being filled is not in the list, so the walk did not reach it.
            if (session->sampleInProgress != nullptr) {
                WriterHistorySessionManager_returnSample(
                    store, session->sampleInProgress);
            }
        }
        JIXOsapiHeap_freeArray(store->sessions);
        store->sessions = nullptr;
    }
    REDAFastBufferPool_delete(store->batchStatusPool);
    REDAFastBufferPool_delete(store->samplePool);
    REDAFastBufferPool_delete(store->cookiePool);
    REDAFastBufferPool_delete(store->sampleSerializedDataPool);
    REDAFastBufferPool_delete(store->refCountPool);
    if (store->encapsulations != nullptr) {
        JIXOsapiHeap_freeArray(store->encapsulations);
    }
    if (store->property.deleteAllocator != nullptr) {
        store->property.deleteAllocator(store->property.allocator);
    }
    store->property.allocator = nullptr;
    REDAFastBufferPool_delete(store->sampleInfoPool);
    REDAFastBufferPool_delete(store->sampleInfoArrayPool);
    REDAFastBufferPool_delete(store->sampleInlineQosPool);
    REDAFastBufferPool_delete(store->virtualSamplePtrArrayPool);
    REDAFastBufferPool_delete(store->batchEncapsulationKindPool);
    if (store->skiplistDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&store->skiplistDescription);
    }
    JIXOsapiHeap_freeStructure(store);
}

/* ------------------------------------------------------------------------
 * Samples */

WriterHistorySessionSample *WriterHistorySessionManager_getNewSample(
    WriterHistorySessionManager *store, int *failReason, int32_t sessionIndex,
    const REDASequenceNumber *virtualSn, int32_t kind,
    const MIGRtpsKeyHash *keyHash, const WriterHistoryKeyData *keyData,
    const REDASequenceNumber *coherentSetStartSn,
    const JIXNtpTime *sourceTimestamp, const JIXNtpTime *keepStartTime,
    const MIGRtpsGuid *directedReaderGuid,
    const COMMENDFilterStatus *filterStatus, int useAllocator,
    WriterHistorySerializedData *existingData, uint32_t *existingRefCount,
    void *allocatorArgument, const WriterHistoryCookie *cookie)
{
    static const char *const CONTEXT = "WriterHistorySessionManager_getNewSample";
    int reasonStore = 0;
    int &reason = failReason != nullptr ? *failReason : reasonStore;
    // Set first, so that each early exit reports an error unless it has stored a more precise
    // reason. A caller that passes no failReason gets a local one written instead.
    reason = WRITERHISTORY_RETCODE_ERROR;
    const WriterHistorySessionManagerProperty &p = store->property;
    WriterHistorySession *session = &store->sessions[sessionIndex];
    const char *failure = nullptr;
    int silent = 0;

    /* A cookie longer than the cookie pool's buffers would overrun them
     * when the caller copies its octets: refuse it before taking anything. */
    if (cookie != nullptr && store->cookiePool != nullptr &&
        cookie->length > p.maxCookieLength) {
        WriterHistoryLog_logContext(JIX_LOG_BIT_EXCEPTION, SESSION_BIT, CONTEXT,
                                    &JIX_LOG_PRECONDITION_FAILURE_s,
                                    "cookie longer than maxCookieLength");
        reason = WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
        return nullptr;
    }
    /* A spare is renewed with the records it kept (see retireSample). */
    WriterHistorySessionSample *sample = session->spareSample;
    WriterHistorySerializedData *keptData = nullptr;
    uint32_t *keptCount = nullptr;
    if (sample != nullptr) {
        // Taken off the session before anything can fail: from here on the spare is an ordinary
        // taken sample. Its kept records move to locals because the zeroing below wipes the
        // sample's pointers to them.
        session->spareSample = nullptr;
        --store->spareSampleCount;
        keptData = sample->serializedData;
        keptCount = sample->serializedDataRefCount;
    } else {
        sample = static_cast<WriterHistorySessionSample *>(
            REDAFastBufferPool_getBuffer(store->samplePool));
        if (sample == nullptr) {
            STORE_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, "sample");
            return nullptr;
        }
    }
    {
        /* Zero everything but the filter status, which keeps its array. */
        const COMMENDFilterStatus keptStatus = sample->filterStatus;
        WriterHistoryRecord_zero(sample, sizeof(*sample));
        sample->filterStatus = keptStatus;
    }
    sample->notInSession = 1;
    sample->sessionIndex = sessionIndex;
    sample->sessionIndexCopy = sessionIndex;
    sample->virtualSn = *virtualSn;

    if (p.batchingEnabled) {
        // Set before the batch buffers are taken. If one of them is missing, returnSample clears
        // it again along with the partly filled sample. The kind argument is not used for a batch
        // sample's kind.
        session->sampleInProgress = sample;
        sample->kind = WRITERHISTORY_SAMPLE_KIND_BATCH;
        sample->keyHash.length = 16;
        // One encapsulation needs a single info slot, which the sample has inside itself;
        // returnSample recognizes it by its address and does not give it to a pool.
        if (store->encapsulationCount <= 1) {
            sample->batchSampleInfo = &sample->inlineBatchSampleInfo;
        } else {
            sample->batchSampleInfo = static_cast<WriterHistoryBatchSampleInfo *>(
                REDAFastBufferPool_getBuffer(store->sampleInfoArrayPool));
            if (sample->batchSampleInfo == nullptr) {
                failure = "batchSampleInfoData";
                goto fail;
            }
        }
        for (uint32_t i = 0; i < store->encapsulationCount; ++i) {
            void *info = REDAFastBufferPool_getBuffer(store->sampleInfoPool);
            if (info == nullptr) {
                failure = "batchSampleInfoData";
                goto fail;
            }
            sample->batchSampleInfo[i].pointer = info;
            sample->batchSampleInfo[i].size = static_cast<uint32_t>(
                REDAFastBufferPool_getBufferSize(store->sampleInfoPool));
        }
        // The SN is read here but not advanced, so a sample that is given back unused leaves no
        // gap. It also means that two samples taken from a session before the first is added get
        // the same SN.
        sample->sn = *session->snSource;
        sample->entries = static_cast<void **>(
            REDAFastBufferPool_getBuffer(store->virtualSamplePtrArrayPool));
        if (sample->entries == nullptr) {
            failure = "virtualSamples";
            goto fail;
        }
        sample->batchStatus = static_cast<WriterHistoryBatchStatus *>(
            REDAFastBufferPool_getBuffer(store->batchStatusPool));
        if (sample->batchStatus == nullptr) {
            failure = "batchStatus";
            goto fail;
        }
        std::memset(sample->batchStatus, 0, sizeof(*sample->batchStatus));
        sample->batchStatus->encapsulationKinds = static_cast<uint16_t *>(
            REDAFastBufferPool_getBuffer(store->batchEncapsulationKindPool));
        if (sample->batchStatus->encapsulationKinds == nullptr) {
            failure = "batchEncapsulationKind";
            goto fail;
        }
    } else {
        // With the shared counter the SN is the virtual SN the caller passed, so both numberings
        // agree; a session that counts for itself uses its next own SN.
        sample->sn = session->snSource == &session->ownSn ? session->ownSn
                                                          : *virtualSn;
        sample->kind = kind;
        if (keyHash != nullptr) sample->keyHash = *keyHash;
        sample->entries = &sample->inlineEntry;
    }
    if (coherentSetStartSn != nullptr) {
        sample->coherentSetStartSn = *coherentSetStartSn;
    }
    sample->inlineQosPool = store->sampleInlineQosPool;

    if (existingData != nullptr) {
        sample->serializedData = existingData;
        sample->serializedDataRefCount = existingRefCount;
        if (existingRefCount != nullptr) {
            // Nothing after this point can fail while data is shared, so the reference taken here
            // needs no undoing on the failure path.
            ++*existingRefCount;
            /* The copies share the cookie with the payload. */
            const WriterHistorySharedData *shared =
                reinterpret_cast<const WriterHistorySharedData *>(
                    existingRefCount);
            sample->cookie = shared->cookie;
            sample->cookieLength = shared->cookieLength;
        }
    } else {
        // A dispose, with or without unregister, is treated as key only: it gets buffers from the
        // store even without useAllocator, sized for the key below.
        const int keyOnly = kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE ||
                            kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER;
        if (keptData != nullptr) {
            sample->serializedData = keptData;
            // Whoever takes a kept record clears the local, so the cleanup at either exit returns
            // only what was left over and no record goes back twice.
            keptData = nullptr;
        } else {
            sample->serializedData = static_cast<WriterHistorySerializedData *>(
                REDAFastBufferPool_getBuffer(store->sampleSerializedDataPool));
        }
        if (sample->serializedData == nullptr) {
            failure = "sample.serializedData";
            goto fail;
        }
        // Pooled and kept records may carry values of an earlier sample. The pointers must be NULL
        // before the first buffer is taken, because the failure path returns each one that is not.
        for (uint32_t i = 0; i < store->encapsulationCount; ++i) {
            sample->serializedData[i].encapsulationId =
                static_cast<uint16_t>(store->encapsulations[i].encapsulationId);
            sample->serializedData[i].buffer.length = 0;
            sample->serializedData[i].buffer.pointer = nullptr;
        }
        // Otherwise the records stay without payload, cookie or count. A missing count matters
        // later: on release such records go straight back to their pool, and no payload is
        // returned.
        if (useAllocator || p.batchingEnabled || keyOnly) {
            if (cookie != nullptr && cookie->length > 0) {
                void *buffer = nullptr;
                if (store->cookiePool != nullptr) {
                    buffer = REDAFastBufferPool_getBuffer(store->cookiePool);
                } else {
                    char *heapBuffer = nullptr;
                    buffer = JIXOsapiHeap_allocateBufferAligned(
                        &heapBuffer, cookie->length, 4);
                }
                if (buffer == nullptr) {
                    failure = "sample.cookie";
                    goto fail;
                }
                sample->cookie = buffer;
                sample->cookieLength = static_cast<uint32_t>(cookie->length);
            }
            for (uint32_t i = 0; i < store->encapsulationCount; ++i) {
                const WriterHistorySessionManagerEncapsulation &e =
                    store->encapsulations[i];
                // On-demand and not-owned encapsulations keep a NULL pointer here, which marks
                // them as having nothing to return.
                if (e.bufferOnDemand != 0 || e.bufferNotOwned != 0) continue;
                REDABuffer *buffer = &sample->serializedData[i].buffer;
                buffer->length = 0;
                if (allocatorArgument == nullptr && !p.batchingEnabled &&
                    keyOnly) {
                    // The size requested for a key: its actual length when the key data is given,
                    // else the largest key of this encapsulation, else 0. Other samples pass a
                    // length of 0.
                    buffer->length = static_cast<int32_t>(
                        keyData != nullptr
                            ? keyData[i].length
                            : (p.keySizes != nullptr ? p.keySizes[i].maxSize
                                                     : 0u));
                }
                if (!p.getBuffer(p.allocator, buffer,
                                 sample->serializedData[i].encapsulationId,
                                 allocatorArgument)) {
                    // A failed call may have left something in the buffer; clearing it keeps the
                    // failure path from returning memory that was not handed out.
                    buffer->length = 0;
                    buffer->pointer = nullptr;
                    failure = "allocator.getBuffer";
                    goto fail;
                }
                // Success with a NULL pointer means the allocator has nothing left. That is
                // reported as out of resources without a log entry, unlike the failures above.
                if (buffer->pointer == nullptr) {
                    buffer->length = 0;
                    reason = WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
                    silent = 1;
                    goto fail;
                }
            }
            if (keptCount != nullptr) {
                sample->serializedDataRefCount = keptCount;
                keptCount = nullptr;
            } else {
                sample->serializedDataRefCount = static_cast<uint32_t *>(
                    REDAFastBufferPool_getBuffer(store->refCountPool));
            }
            if (sample->serializedDataRefCount == nullptr) {
                failure = "refCount";
                goto fail;
            }
            // The count pointer is the start of the shared record. The cookie is stored there too,
            // so that a copy made later from this count finds it.
            WriterHistorySharedData *shared =
                reinterpret_cast<WriterHistorySharedData *>(
                    sample->serializedDataRefCount);
            shared->refCount = 1;
            shared->cookie = sample->cookie;
            shared->cookieLength = sample->cookieLength;
        }
    }

    if (store->filterStatusOn && filterStatus != nullptr) {
        COMMENDFilterStatus_copy(&sample->filterStatus, filterStatus);
    }
    if (sourceTimestamp != nullptr) sample->sourceTimestamp = *sourceTimestamp;
    if (keepStartTime != nullptr) sample->keepStartTime = *keepStartTime;
    // Done after the last step that can fail, because it moves the session's lastKeepDeadline; a
    // failed take must not shift the deadlines of later samples.
    sample->keepDeadline =
        newKeepDeadline(store, session, sample->keepStartTime);
    if (directedReaderGuid != nullptr) {
        sample->directedReaderGuid = *directedReaderGuid;
    }
    // Records remain here when the new sample uses existing data, or when it takes no buffers and
    // so needs no count.
    returnKeptRecords(store, keptData, keptCount);
    reason = WRITERHISTORY_RETCODE_OK;
    return sample;

fail:
    returnKeptRecords(store, keptData, keptCount);
    if (!silent) STORE_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, failure);
    if (existingData == nullptr && sample->serializedData != nullptr &&
        sample->serializedDataRefCount == nullptr) {
        /* The reference count was not reached: give back by hand what
         * step c took, since returnSample treats the records as the
         * history's without a count. */
        returnPayloadBuffers(store, sample->serializedData);
        returnCookie(store, sample);
    }
    // Gives back the rest, batch buffers included, and skips whatever was not reached, as those
    // pointers are still NULL from the zeroing.
    WriterHistorySessionManager_returnSample(store, sample);
    return nullptr;
}

namespace {

/* Lets go of the sample's serialized data: records without a count go
 * back to their pool, counted ones (with the payload buffers and the
 * cookie) when the count drops to 0. With keep, counted records whose
 * count dropped to 0 stay on the sample (their payload and cookie gone);
 * every other record is no longer the sample's. Returns: 1 when records
 * stayed. */
int releaseSerializedData(WriterHistorySessionManager *store,
                          WriterHistorySessionSample *sample, int keep)
{
    if (sample->serializedData == nullptr) return 0;
    int kept = 0;
    if (sample->serializedDataRefCount == nullptr) {
        REDAFastBufferPool_returnBuffer(store->sampleSerializedDataPool,
                                        sample->serializedData);
    } else {
        JIX_INVARIANT(*sample->serializedDataRefCount > 0);
        // A sample stored in three sessions has a count of 3. Two releases only lower it; the
        // third returns payload buffers, cookie and records. The cookie goes with the last copy
        // because all copies point to the same one.
        if (--*sample->serializedDataRefCount == 0) {
            returnPayloadBuffers(store, sample->serializedData);
            returnCookie(store, sample);
            if (keep) {
                kept = 1;
            } else {
                REDAFastBufferPool_returnBuffer(store->refCountPool,
                                                sample->serializedDataRefCount);
                REDAFastBufferPool_returnBuffer(store->sampleSerializedDataPool,
                                                sample->serializedData);
            }
        }
    }
    if (!kept) {
        // Either the pool or another copy has the records now. Cleared pointers keep a later
        // release from lowering the count again.
        sample->serializedData = nullptr;
        sample->serializedDataRefCount = nullptr;
    }
    return kept;
}

void releaseInlineQos(WriterHistorySessionManager *store,
                      WriterHistorySessionSample *sample)
{
    if (sample->inlineQos.pointer != nullptr) {
        REDAFastBufferPool_returnBuffer(store->sampleInlineQosPool,
                                        sample->inlineQos.pointer);
        sample->inlineQos.pointer = nullptr;
        sample->inlineQos.length = 0;
    }
}

}  // namespace

// Puts a removed sample aside for the session's next getNewSample. It is the step between
// removeSampleToRenew and that call, and it takes over the sample: the caller must not use it
// afterwards. A sample that cannot be a spare is returned to the pools instead, and the result is
// 1 in both cases.
int WriterHistorySessionManager_retireSample(WriterHistorySessionManager *store,
                                             WriterHistorySessionSample *sample)
{
    JIX_INVARIANT(sample->notInSession && sample->referenceCount == 0);
    WriterHistorySession *session = &store->sessions[sample->sessionIndex];
    if (session->spareNode != nullptr && session->spareNode->userData != sample) {
        unlinkSpareNode(store, session); /* not this sample's: nothing renews it */
    }
    // A session has one spare, and a spare holds only serialized-data and count records. A sample
    // with batch buffers takes the full return, since the zeroing in getNewSample would lose them.
    if (session->spareSample != nullptr || sample->batchSampleInfo != nullptr ||
        sample->batchStatus != nullptr || sample->entries != &sample->inlineEntry ||
        session->sampleInProgress == sample) {
        return WriterHistorySessionManager_returnSample(store, sample);
    }
    (void)releaseSerializedData(store, sample, 1);
    releaseInlineQos(store, sample);
    // Any spareNode left at this point is this sample's own, so the spare and its linked node are
    // reused together by the next add.
    session->spareSample = sample;
    ++store->spareSampleCount;
    return 1;
}

// Makes copy describe the same batch as stored, without sharing a buffer: each sample returns its
// own buffers to the pools, and a shared one would go back twice. Both must be batch samples with
// their status and info in place.
void WriterHistorySessionManager_copyBatchFraming(WriterHistorySessionManager *store,
                                                  WriterHistorySessionSample *copy,
                                                  const WriterHistorySessionSample *stored)
{
    JIX_INVARIANT(copy->batchStatus != nullptr && copy->batchSampleInfo != nullptr &&
                  stored->batchStatus != nullptr && stored->batchSampleInfo != nullptr);
    copy->virtualSn = stored->virtualSn;
    copy->batchVirtualSnCount = stored->batchVirtualSnCount;
    /* The copy keeps its own kinds array: the values are copied into it. */
    uint16_t *kinds = copy->batchStatus->encapsulationKinds;
    *copy->batchStatus = *stored->batchStatus;
    // The structure assignment has just overwritten this pointer with the stored sample's array.
    // Without putting it back, copy's own array would be lost and the other returned twice.
    copy->batchStatus->encapsulationKinds = kinds;
    for (uint32_t i = 0; i < store->encapsulationCount; ++i) {
        if (kinds != nullptr && stored->batchStatus->encapsulationKinds != nullptr) {
            kinds[i] = stored->batchStatus->encapsulationKinds[i];
        }
        const WriterHistoryBatchSampleInfo &from = stored->batchSampleInfo[i];
        const WriterHistoryBatchSampleInfo &to = copy->batchSampleInfo[i];
        if (from.pointer == nullptr || to.pointer == nullptr) continue;
        /* both from sampleInfoPool: the same size */
        std::memcpy(to.pointer, from.pointer, from.size < to.size ? from.size : to.size);
    }
}

// Ends an add by giving back what it did not renew. The usual call finds both counts at 0 and does
// not look at any session; otherwise the loop stops as soon as both have dropped to 0.
void WriterHistorySessionManager_returnSpareSamples(WriterHistorySessionManager *store)
{
    for (uint32_t i = 0;
         (store->spareSampleCount > 0 || store->spareNodeCount > 0) && i < store->sessionCount;
         ++i) {
        WriterHistorySession *session = &store->sessions[i];
        // Before the sample goes back, because unlinking writes to the sample behind the node.
        unlinkSpareNode(store, session);
        WriterHistorySessionSample *sample = session->spareSample;
        if (sample == nullptr) continue;
        session->spareSample = nullptr;
        --store->spareSampleCount;
        returnKeptRecords(store, sample->serializedData, sample->serializedDataRefCount);
        sample->serializedData = nullptr;
        sample->serializedDataRefCount = nullptr;
        // No full return is needed: retireSample has already given back payload, cookie and inline
        // QoS, and a spare has no batch buffers.
        REDAFastBufferPool_returnBuffer(store->samplePool, sample);
    }
}

// Takes everything a sample holds back to the pools it came from. The sample must be out of its
// session, either removed or never added. Parts that are NULL are skipped, which lets getNewSample
// use this for a sample it could only partly build.
int WriterHistorySessionManager_returnSample(WriterHistorySessionManager *store,
                                             WriterHistorySessionSample *sample)
{
    JIX_INVARIANT(sample->notInSession);
    (void)releaseSerializedData(store, sample, 0);
    releaseInlineQos(store, sample);
    if (sample->batchSampleInfo != nullptr) {
        for (uint32_t i = 0; i < store->encapsulationCount; ++i) {
            if (sample->batchSampleInfo[i].pointer != nullptr) {
                REDAFastBufferPool_returnBuffer(
                    store->sampleInfoPool, sample->batchSampleInfo[i].pointer);
                // Cleared before the array returns to its pool, so that its next user does not
                // find pointers to buffers given back here.
                sample->batchSampleInfo[i].pointer = nullptr;
            }
        }
        if (sample->batchSampleInfo != &sample->inlineBatchSampleInfo) {
            REDAFastBufferPool_returnBuffer(store->sampleInfoArrayPool,
                                            sample->batchSampleInfo);
        }
        sample->batchSampleInfo = nullptr;
    }
    // The inline entry is part of the sample itself and was not taken from the pointer pool.
    if (sample->entries != nullptr && sample->entries != &sample->inlineEntry) {
        REDAFastBufferPool_returnBuffer(store->virtualSamplePtrArrayPool,
                                        sample->entries);
    }
    sample->entries = nullptr;
    if (sample->batchStatus != nullptr) {
        if (sample->batchStatus->encapsulationKinds != nullptr) {
            REDAFastBufferPool_returnBuffer(
                store->batchEncapsulationKindPool,
                sample->batchStatus->encapsulationKinds);
        }
        REDAFastBufferPool_returnBuffer(store->batchStatusPool,
                                        sample->batchStatus);
        sample->batchStatus = nullptr;
    }
    // These session links must be cut while the sample is still ours: unlinking the node reads and
    // writes the sample's SN, and a stale sampleInProgress would point into the pool.
    WriterHistorySession *session = &store->sessions[sample->sessionIndex];
    if (session->sampleInProgress == sample) session->sampleInProgress = nullptr;
    if (session->spareNode != nullptr && session->spareNode->userData == sample) {
        unlinkSpareNode(store, session); /* a renewal given up */
    }
    REDAFastBufferPool_returnBuffer(store->samplePool, sample);
    return 1;
}

// Puts a taken sample at the end of its session's list and sets its starting state. The sample's
// SN must be above all SNs in the list, which holds when samples are added in the order they were
// taken. Returns 0 when no node could be had; the sample then remains the caller's to return.
int WriterHistorySessionManager_addSample(WriterHistorySessionManager *store,
                                          WriterHistorySessionSample *sample)
{
    WriterHistorySession *session = &store->sessions[sample->sessionIndex];
    JIX_INVARIANT(sample->notInSession);
    REDASkiplistNode *node = session->spareNode;
    if (node != nullptr && node->userData == sample) {
        /* A renewed sample whose node stayed linked: it keeps the node
         * under its new SN, which orders after every other node, so the
         * node goes to the end as an appended one would (the list has no
         * iteration: removeSampleToRenew kept the node only then). */
        session->spareNode = nullptr;
        --store->spareNodeCount;
        REDASkiplistNode *last = session->sampleList.last;
        // With a depth of one the old node is already the last: it stays in place and only its key
        // word changes.
        if (node != last) {
            JIX_INVARIANT(WriterHistorySample_compare(last->userData, sample) < 0);
            REDASkiplist_moveNodeToEndEA(&session->sampleList, node, sample);
        }
    } else {
        // A node left over from a renewal that did not come to this sample has to go first, so
        // that the list's last node is a real predecessor.
        unlinkSpareNode(store, session);
        JIX_INVARIANT(session->sampleList.last == nullptr ||
                      WriterHistorySample_compare(session->sampleList.last->userData,
                                                  sample) < 0);
        node = REDASkiplist_addNonExistingNodeAtEndEA(&session->sampleList, sample, 0, 0);
        if (node == nullptr) {
            STORE_ERROR("WriterHistorySessionManager_addSessionSample",
                        &JIX_LOG_ANY_FAILURE_s, "assert node");
            return 0;
        }
    }
    if (SN_IN_NODE) {
        // Follows directly on the append or move. Until it is written the node carries an old or
        // empty key, and a search on 64-bit builds would go wrong.
        node->keyWord = static_cast<uintptr_t>(WriterHistorySessionManager_snWord(&sample->sn));
    }
    // Only the session's own counter moves here. Where the sessions share a counter, whoever owns
    // that one has to advance it.
    REDASequenceNumber_plusplus(&session->ownSn);
    session->sampleInProgress = nullptr;
    sample->notInSession = 0;
    // Without the keep-duration mode there is no wait, so only the acknowledgment is open. Without
    // positive acknowledgments it is the reverse, and the end of the keep duration releases the
    // sample.
    sample->reclaimable = session->keepDurationMode == 0 ? 1 : 0;
    sample->acknowledged = session->positiveAckExpected == 0 ? 1 : 0;
    if (session->positiveAckExpected == 0 &&
        REDASequenceNumber_compare(&sample->sn,
                                   &session->highestAcknowledgedSn) > 0) {
        session->highestAcknowledgedSn = sample->sn;
    }
    if (sample->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        // Counted without testing the flags: they cannot both be 1 here, because
        // setSampleKeepDurationMode expects positive acknowledgments whenever the keep-duration
        // mode is off.
        ++session->nonReclaimableSampleCount;
    }
    return 1;
}

// Takes a sample out of its session, finding its node by SN. Returns 0 and changes nothing when
// the list has no such SN. The sample keeps its buffers until it is returned or retired.
int WriterHistorySessionManager_removeSample(WriterHistorySessionManager *store,
                                             WriterHistorySessionSample *sample)
{
    WriterHistorySession *session = &store->sessions[sample->sessionIndex];
    REDASkiplistNode *node =
        REDASkiplist_removeNodeEA(&session->sampleList, &sample->sn);
    if (node == nullptr) return 0;
    /* The oldest sample left: its successor, now first, is the next an
     * acknowledgment takes; its lines, and the node that follows it (whose
     * backward link that removal rewrites), load meanwhile. */
    if (REDASkiplistNode_getBackward(node) == session->sampleList.head) {
        const REDASkiplistNode *first = REDASkiplist_getFirstNode(&session->sampleList);
        if (first != nullptr) {
            __builtin_prefetch(REDASkiplistNode_getNext(first));
            const char *bytes = static_cast<const char *>(first->userData);
            for (size_t at = 0; at < sizeof(WriterHistorySessionSample);
                 at += 64 /* a cache line */) {
                __builtin_prefetch(bytes + at);
            }
        }
    }
    /* An iteration standing on the node moves back to its predecessor
     * (taking over the iteration's reference), and a pending node moves on
     * to the successor, so the next step still yields the following
     * sample; the node is freed at once. */
    if (session->iterationNode == node) {
        // With samples 5, 6 and 7 and the iteration on 6, removing 6 moves it to 5, and the next
        // step yields 7. If 5 itself is removed, the iteration moves to the list head, which has
        // no sample to reference.
        REDASkiplistNode *previous = REDASkiplistNode_getBackward(node);
        releaseIterationReference(node);
        session->iterationNode = previous;
        WriterHistorySessionSample *previousSample = sampleOf(previous);
        if (previousSample != nullptr) ++previousSample->referenceCount;
    }
    // After beginSampleIteration from SN 6, removing 6 before the first step makes 7 the pending
    // node. With no successor the pending node becomes NULL and the next step yields no sample.
    if (session->iterationNextNode == node) {
        session->iterationNextNode = REDASkiplistNode_getNext(node);
    }
    // Freed only now, because the steps above still read the links of the unlinked node.
    REDASkiplist_deleteNode(&session->sampleList, node);
    leaveSession(session, sample);
    return 1;
}

// Removes a sample for the session's books but leaves its node linked as spareNode. Expected next
// are retireSample, getNewSample and addSample for the same session, then returnSpareSamples for
// whatever was not renewed. If the conditions are not met it removes the sample in the ordinary
// way, and the caller sees no difference in the result.
int WriterHistorySessionManager_removeSampleToRenew(WriterHistorySessionManager *store,
                                                    WriterHistorySessionSample *sample)
{
    WriterHistorySession *session = &store->sessions[sample->sessionIndex];
    // An iteration would step onto the linked node and hand out a removed sample, and a referenced
    // sample is still in use by someone. There is also room for only one spare node and one spare
    // sample.
    if (session->spareNode != nullptr || session->spareSample != nullptr ||
        session->iterationNode != nullptr || session->iterationNextNode != nullptr ||
        sample->referenceCount != 0 || sample->entries != &sample->inlineEntry ||
        store->property.batchingEnabled) {
        return WriterHistorySessionManager_removeSample(store, sample);
    }
    /* The last (a depth of one) or the first (a window's oldest) without a
     * search. */
    const REDASkiplist *list = &session->sampleList;
    REDASkiplistNode *node = REDASkiplist_getLastNode(list);
    if (node == nullptr || node->userData != sample) {
        node = REDASkiplist_getFirstNode(list);
        if (node == nullptr || node->userData != sample) {
            node = nodeWithSn(list, &sample->sn);
            if (node == nullptr || node->userData != sample) {
                return WriterHistorySessionManager_removeSample(store, sample);
            }
        }
    }
    session->spareNode = node;
    // The renewal overwrites the sample's SN, but the node stays at the old position.
    // unlinkSpareNode needs this value to find it there.
    session->spareSn = sample->sn;
    ++store->spareNodeCount;
    leaveSession(session, sample);
    return 1;
}

// Adds n acknowledgments to wait for to both the sample and its session; the two sums are kept in
// step so that leaveSession can subtract the sample's part at once.
void WriterHistorySessionManager_increaseAppAckNonReclaimableSampleCount(
    WriterHistorySessionManager *store, WriterHistorySessionSample *sample,
    int n)
{
    WriterHistorySession *session = &store->sessions[sample->sessionIndex];
    if (session->isVolatile) return;
    sample->appAckNonReclaimableCount += n;
    session->appAckNonReclaimableSampleCount += n;
}

void WriterHistorySessionManager_decreaseAppAckNonReclaimableSampleCount(
    WriterHistorySessionManager *store, WriterHistorySessionSample *sample)
{
    WriterHistorySession *session = &store->sessions[sample->sessionIndex];
    if (session->isVolatile) return;
    --sample->appAckNonReclaimableCount;
    /* A sample that left its session (removed while lent) took its count
     * out of the session's then; a batch being filled counts already. */
    if (!sample->notInSession || session->sampleInProgress == sample) {
        --session->appAckNonReclaimableSampleCount;
    }
}

/* ------------------------------------------------------------------------
 * Lookup and iteration */

int WriterHistorySessionManager_nodeKeyMatches(const REDASkiplistNode *node)
{
    // Without an SN in the node there is nothing to compare, and 32-bit builds report a match.
    if (!SN_IN_NODE) return 1;
    const WriterHistorySessionSample *sample = sampleOf(node);
    return node->keyWord ==
           static_cast<uintptr_t>(WriterHistorySessionManager_snWord(&sample->sn));
}

// Finds the first sample at or above sn, not just an equal one: with 3, 5 and 9 stored, 6 gives 9
// and exact 0. Above the last sample the result is NULL. No reference is taken, so the pointer is
// good only while the sample is kept.
void WriterHistorySessionManager_findSampleBySn(
    WriterHistorySessionManager *store, WriterHistorySessionSample **sample,
    const REDASequenceNumber *sn, int32_t sessionIndex, int *exact)
{
    const WriterHistorySession *session = &store->sessions[sessionIndex];
    WriterHistorySessionSample *found =
        sampleOf(firstNodeAtOrAbove(&session->sampleList, sn));
    *sample = found;
    if (exact != nullptr) {
        *exact = found != nullptr && WriterHistorySample_compare(found, sn) == 0;
    }
}

// Looks up one SN and, if it is missing, tells the caller how far the gap reaches. Only an exact
// hit sets the sample and returns OK. For SN 6 with 5 and 9 stored, the first SN is 5 and the
// following SN is 9, so 6 to 8 are absent.
int WriterHistorySessionManager_findSample(
    WriterHistorySessionManager *store, WriterHistorySessionSample **sample,
    REDASequenceNumber *firstSn, REDASequenceNumber *followingSn,
    REDASequenceNumber *firstVirtualSn, REDASequenceNumber *followingVirtualSn,
    int32_t sessionIndex, const REDASequenceNumber *sn, const void *)
{
    const WriterHistorySession *session = &store->sessions[sessionIndex];
    *sample = nullptr;
    REDASkiplistNode *node = firstNodeAtOrAbove(&session->sampleList, sn);
    const int exact =
        node != nullptr && WriterHistorySample_compare(node->userData, sn) == 0;
    // If one of the four range outputs is NULL, none is written and this is a plain exact lookup.
    if (firstSn == nullptr || followingSn == nullptr ||
        firstVirtualSn == nullptr || followingVirtualSn == nullptr) {
        if (!exact) return WRITERHISTORY_RETCODE_NO_SAMPLE;
        *sample = sampleOf(node);
        return WRITERHISTORY_RETCODE_OK;
    }
    const WriterHistorySessionSample *first =
        sampleOf(REDASkiplist_getFirstNode(&session->sampleList));
    // An empty list is reported as a range whose end lies before its start: with the counter at 8,
    // the first SN is 8 and the following SN 7. The virtual SNs are treated alike, using the
    // shared counter.
    if (first == nullptr) {
        *firstSn = *session->snSource;
        *followingSn = REDASequenceNumber_predecessor(*session->snSource);
        *firstVirtualSn = *store->sharedSn;
        *followingVirtualSn = REDASequenceNumber_predecessor(*store->sharedSn);
        return WRITERHISTORY_RETCODE_NO_SAMPLE;
    }
    *firstSn = first->sn;
    *firstVirtualSn = first->virtualSn;
    // sn is above every stored sample, so the range ends just below the counter.
    if (node == nullptr) {
        *followingSn = REDASequenceNumber_predecessor(*session->snSource);
        *followingVirtualSn = REDASequenceNumber_predecessor(*store->sharedSn);
        return WRITERHISTORY_RETCODE_NO_SAMPLE;
    }
    const WriterHistorySessionSample *at = sampleOf(node);
    if (!exact) {
        *followingSn = at->sn;
        *followingVirtualSn = at->virtualSn;
        return WRITERHISTORY_RETCODE_NO_SAMPLE;
    }
    *sample = sampleOf(node);
    const WriterHistorySessionSample *next =
        sampleOf(REDASkiplistNode_getNext(node));
    if (next != nullptr) {
        *followingSn = next->sn;
        *followingVirtualSn = next->virtualSn;
    } else {
        *followingSn = at->sn;
        // No successor tells where the next virtual SN starts, so it is derived from what this
        // sample covers: virtual SN 20 with a count of 5 gives 25.
        const REDASequenceNumber covered = {0, at->batchVirtualSnCount};
        REDASequenceNumber_add(followingVirtualSn, &at->virtualSn, &covered);
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Looks one sample back without moving the iteration or taking a reference. With no sample under
// the iteration yet, it answers with the last sample of the session; from the head or the first
// sample there is nothing before, and the result is NULL.
WriterHistorySessionSample *WriterHistorySessionManager_getPreviousNode(
    WriterHistorySession *session)
{
    if (session->iterationNode != nullptr) {
        if (session->iterationNode == session->sampleList.head) return nullptr;
        REDASkiplistNode *previous =
            REDASkiplistNode_getBackward(session->iterationNode);
        return previous == session->sampleList.head ? nullptr
                                                    : sampleOf(previous);
    }
    return sampleOf(REDASkiplist_getLastNode(&session->sampleList));
}

// Positions the session's one iteration in front of a sample; nextSample then yields it. Without a
// start it stands on the list head, else the first sample at or above start is pending. An
// iteration still under way is dropped, its reference released, so two walks of a session cannot
// be nested.
int WriterHistorySessionManager_beginSampleIteration(
    WriterHistorySessionManager *store, int32_t sessionIndex,
    const REDASequenceNumber *start)
{
    WriterHistorySession *session = &store->sessions[sessionIndex];
    if (session->iterationNode != nullptr) {
        releaseIterationReference(session->iterationNode);
        session->iterationNode = nullptr;
    }
    session->iterationNextNode = nullptr;
    if (start == nullptr) {
        session->iterationNode = session->sampleList.head;
        return WRITERHISTORY_RETCODE_OK;
    }
    session->iterationNextNode = firstNodeAtOrAbove(&session->sampleList, start);
    return session->iterationNextNode != nullptr
               ? WRITERHISTORY_RETCODE_OK
               : WRITERHISTORY_RETCODE_NO_SAMPLE;
}

int WriterHistorySessionManager_nextSample(WriterHistorySessionManager *store,
                                           WriterHistorySessionSample **sample,
                                           int32_t sessionIndex)
{
    WriterHistorySession *session = &store->sessions[sessionIndex];
    *sample = nullptr;
    // The previous sample is let go before the step. The node itself is still linked, because
    // removeSample would have moved the iteration off it.
    releaseIterationReference(session->iterationNode);
    if (session->iterationNextNode != nullptr) {
        session->iterationNode = session->iterationNextNode;
        session->iterationNextNode = nullptr;
    } else if (session->iterationNode != nullptr) {
        session->iterationNode = REDASkiplistNode_getNext(session->iterationNode);
    }
    WriterHistorySessionSample *current = sampleOf(session->iterationNode);
    if (current != nullptr) {
        // The reference marks the sample as in use until the next step or the end of the
        // iteration. At the end of the list *sample stays NULL, the return code is still OK, and
        // further calls again yield nothing.
        ++current->referenceCount;
        *sample = current;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Needed after a walk that stops early: without it the current sample would keep its reference,
// and removeSampleToRenew could not keep a node of this session. Calling it with no iteration
// under way does nothing.
int WriterHistorySessionManager_endSampleIteration(
    WriterHistorySessionManager *store, int32_t sessionIndex)
{
    WriterHistorySession *session = &store->sessions[sessionIndex];
    releaseIterationReference(session->iterationNode);
    session->iterationNode = nullptr;
    session->iterationNextNode = nullptr;
    return WRITERHISTORY_RETCODE_OK;
}

// Either output may be NULL. An empty session answers with the counters, the SNs of the samples to
// come.
int WriterHistorySessionManager_getFirstAvailableSn(
    WriterHistorySessionManager *store, REDASequenceNumber *firstSn,
    REDASequenceNumber *firstVirtualSn, int32_t sessionIndex)
{
    const WriterHistorySession *session = &store->sessions[sessionIndex];
    const WriterHistorySessionSample *first =
        sampleOf(REDASkiplist_getFirstNode(&session->sampleList));
    if (firstSn != nullptr) {
        *firstSn = first != nullptr ? first->sn : *session->snSource;
    }
    if (firstVirtualSn != nullptr) {
        *firstVirtualSn = first != nullptr ? first->virtualSn : *store->sharedSn;
    }
    return 1;
}

// Finds the first sample still waiting for an acknowledgment or for its keep duration, and when
// that duration ends. The walk resumes at the sample found last time, since those before it were
// both acknowledged and reclaimable.
int WriterHistorySessionManager_getFirstNonReclaimableSn(
    WriterHistorySessionManager *store, REDASequenceNumber *sn,
    JIXNtpTime *deadline, int32_t sessionIndex)
{
    WriterHistorySession *session = &store->sessions[sessionIndex];
    REDASkiplistNode *node = resumeAt(session, session->firstNonReclaimableSample);
    while (node != nullptr) {
        const WriterHistorySessionSample *sample = sampleOf(node);
        if (!(sample->acknowledged && sample->reclaimable)) break;
        node = REDASkiplistNode_getNext(node);
    }
    // Nothing is waiting: the counter's value stands for a position after all samples, and the
    // infinite deadline tells that no time has to be watched.
    if (node == nullptr) {
        *sn = *session->snSource;
        *deadline = INFINITE_TIME;
        return 1;
    }
    WriterHistorySessionSample *sample = sampleOf(node);
    *sn = sample->sn;
    *deadline = WriterHistorySessionManager_getEffectiveKeepDeadline(session,
                                                                     sample);
    session->firstNonReclaimableSample = sample;
    return 1;
}

/* ------------------------------------------------------------------------
 * Keep duration */

int WriterHistorySessionManager_assertAckDelayElapsed(
    WriterHistorySessionManager *store, REDASequenceNumber *sn,
    int32_t sessionIndex, const JIXNtpTime *now)
{
    WriterHistorySession *session = &store->sessions[sessionIndex];
    // Walks in SN order and stops at the first deadline still ahead, without looking at the
    // samples behind it. The result in sn is that sample's SN, or the counter's value when all
    // have elapsed.
    for (REDASkiplistNode *node = resumeAt(session, session->firstUnelapsedSample);
         node != nullptr; node = REDASkiplistNode_getNext(node)) {
        WriterHistorySessionSample *sample = sampleOf(node);
        const JIXNtpTime deadline =
            WriterHistorySessionManager_getEffectiveKeepDeadline(session, sample);
        // A deadline equal to now counts as elapsed. The sample is remembered, so the next call
        // starts here instead of going over the elapsed ones again.
        if (JIXNtpTime_compare(*now, deadline) < 0) {
            *sn = sample->sn;
            session->firstUnelapsedSample = sample;
            return 1;
        }
        // Read before the flags change, since the test after them needs to know whether this call
        // released the sample.
        const int wasNonReclaimable = !(sample->acknowledged && sample->reclaimable);
        sample->reclaimable = 1;
        // When no positive acknowledgment is expected, a keep duration that passed stands in for
        // it. highestAcknowledgedSn only rises.
        if (session->positiveAckExpected == 0) {
            sample->acknowledged = 1;
            if (REDASequenceNumber_compare(&sample->sn,
                                           &session->highestAcknowledgedSn) > 0) {
                session->highestAcknowledgedSn = sample->sn;
            }
        }
        /* Counted once: only a sample that leaves the non-reclaimable set
         * here lowers the count. */
        if (wasNonReclaimable && sample->acknowledged &&
            sample->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
            --session->nonReclaimableSampleCount;
        }
    }
    // No unelapsed sample is left to resume at, so the next call starts from the first node.
    session->firstUnelapsedSample = nullptr;
    *sn = *session->snSource;
    return 1;
}

// Chooses how the samples of a session are released. Switching the keep-duration mode off forces
// positive acknowledgments on: otherwise a sample would be acknowledged and reclaimable as soon as
// it is added, yet counted as non-reclaimable. Flags of samples already stored are not changed.
int WriterHistorySessionManager_setSampleKeepDurationMode(
    WriterHistorySessionManager *store, int32_t sessionIndex,
    int positiveAckExpected, int keepDurationMode)
{
    WriterHistorySession *session = &store->sessions[sessionIndex];
    session->keepDurationMode = keepDurationMode;
    session->positiveAckExpected = keepDurationMode == 0 ? 1 : positiveAckExpected;
    return WRITERHISTORY_RETCODE_OK;
}

// The duration belongs to the session, but the step is the store's: the last call decides it for
// the new samples of all sessions. Stored samples follow the new duration too, because their
// effective deadline is computed at each use.
int WriterHistorySessionManager_setDynamicSampleKeepDuration(
    WriterHistorySessionManager *store, int32_t sessionIndex,
    const JIXNtpTime *duration)
{
    WriterHistorySession *session = &store->sessions[sessionIndex];
    session->keepDuration = *duration;
    store->keepDurationStep = WriterHistorySessionManager_computeKeepDurationStep(
        &store->property, duration, DEFAULT_STEP_FRACTION_DYNAMIC);
    return WRITERHISTORY_RETCODE_OK;
}

// From here on the application acknowledgment counts of the session stand still: increase and
// decrease return at once, and a leaving sample subtracts nothing. There is no way back, as
// nothing here clears the mark.
int WriterHistorySessionManager_makeSessionVolatile(
    WriterHistorySessionManager *store, int32_t sessionIndex)
{
    store->sessions[sessionIndex].isVolatile = 1;
    return 1;
}
