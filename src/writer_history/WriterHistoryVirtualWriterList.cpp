/* Virtual writer list, in memory.
 *
 * Design notes
 *  - Lookups use a key record on the stack that carries only the compared
 *    field (GUID or virtual SN).
 *  - An add that fails undoes only its own changes: its virtual sample
 *    leaves the lists it entered, and a virtual writer the add created is
 *    removed again; the count, ranges and information stay.
 *  - The in-memory history always passes a non-zero durable-subscription
 *    flag, so its virtual writers live until the list is deleted. */
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "writer_history/WriterHistoryOdbc.h"

#include "writer_history/WriterHistoryLog.h"

#include "platform/Heap.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int SHARED_BIT = WRITERHISTORY_SUBMODULE_MASK_SHARED;

// The class and level pass straight through, so a call chooses only its level, its context and a
// message template with that template's arguments.
#define VWL_LOG(LEVEL, CONTEXT, ...) \
    WriterHistoryLog_logContext((LEVEL), SHARED_BIT, (CONTEXT), __VA_ARGS__)
/* Failures only a broken invariant or exhausted memory can cause. */
#define VWL_FATAL(CONTEXT, ...)                               \
    do {                                                      \
        VWL_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__); \
        JIXLog_onAssert();                                    \
    } while (0)
// Logs at the same level as VWL_FATAL but skips the assert hook, for failures that a limit or a
// caller can cause, such as a virtual sample that is not found. After either macro the caller
// still has to clean up and return its failure value, because neither one leaves the function.
#define VWL_ERROR(CONTEXT, ...) VWL_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__)

int sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return MIGRtpsGuid_compare(&a, &b) == 0;
}

REDASequenceNumber fromValue(int64_t v) { return REDASequenceNumber_fromInt64(v); }

/* Twice a positive count, or the largest count when that does not fit. */
int32_t doubled(int32_t count) { return count > INT32_MAX / 2 ? INT32_MAX : 2 * count; }

// Accepting null lets a node from a lookup or an iteration step be passed in directly; the end of
// a list then comes out as a null sample.
WriterHistoryVirtualSample *sampleOf(const REDASkiplistNode *node)
{
    return node == nullptr ? nullptr : static_cast<WriterHistoryVirtualSample *>(node->userData);
}

REDASkiplistNode *findNode(const REDASkiplist *list, const REDASequenceNumber &virtualSn)
{
    // The comparison function takes whole sample records, so the key must be a full
    // WriterHistoryVirtualSample even though one field is read.
    WriterHistoryVirtualSample key = {};
    key.virtualSn = virtualSn;
    return REDASkiplist_findNodeEA(list, &key);
}

/* The first node at or above virtualSn. */
REDASkiplistNode *firstAtOrAbove(const REDASkiplist *list, const REDASequenceNumber &virtualSn)
{
    // Descends from the top level and moves right while the next sample is still below the target.
    // With samples 5, 6 and 9 and target 7, current stops on the node of 6. The head carries no
    // sample, so only the nodes after it are compared.
    REDASkiplistNode *current = list->head;
    for (int level = list->topLevel; level >= 0; --level) {
        REDASkiplistNode *next = REDASkiplistNode_getForward(current, level);
        while (next != nullptr &&
               REDASequenceNumber_compare(&sampleOf(next)->virtualSn, &virtualSn) < 0) {
            current = next;
            next = REDASkiplistNode_getForward(current, level);
        }
    }
    // current is now the last node below the target, or the head, so its successor is the answer.
    // For target 7 above that is 9; for target 10 there is no successor and the result is null.
    return REDASkiplistNode_getNext(current);
}

/* Removes the node of sample from list when it is there; the writer's
 * iteration standing on it moves to the next node first. */
void unlinkFrom(WriterHistoryVirtualWriter *w, REDASkiplist *list, WriterHistoryVirtualSample *s)
{
    // A list whose magic is 0 was never set up, and searching it would follow null pointers.
    if (list->magic == 0) return;
    REDASkiplistNode *node = REDASkiplist_findNodeEA(list, s);
    // The search matches by virtual SN alone, so the pointer check keeps a different record with
    // the same number from being removed in place of s.
    if (node == nullptr || node->userData != s) return;
    // The successor has to be read before the node is deleted, because the deleted node can no
    // longer be asked for it. An iteration on another list or another node is not touched.
    if (w->iterationList == list && w->iterationNode == node) {
        w->iterationNode = REDASkiplistNode_getNext(node);
    }
    REDASkiplist_removeNodeEA(list, s);
    REDASkiplist_deleteNode(list, node);
}

void deleteIntervalLists(WriterHistoryVirtualWriter *w)
{
    // The same eight fields are filled in assertVirtualWriter; an interval list added to the
    // writer must be entered in both arrays, or it is never created or never released.
    REDASequenceNumberIntervalList **lists[] = {
        &w->appAckWork[0], &w->appAckWork[1], &w->appAckSet, &w->newAppAckSet,
        &w->durAckWork[0], &w->durAckWork[1], &w->durAckSet, &w->newDurAckSet};
    for (REDASequenceNumberIntervalList **l : lists) {
        REDASequenceNumberIntervalList_delete(*l);
        *l = nullptr;
    }
}

// A non-null inlineList is the sign that a node is in a list. The add paths test the same field
// before they link a node, so one node is never linked twice.
void unlinkIfLinked(REDAInlineListNode *node)
{
    if (node->inlineList != nullptr) REDAInlineList_removeNodeEA(node->inlineList, node);
}

/* A failed assert: an ordinary message for an exhausted pool, else fatal. */
void logWriterFailure(const char *context, int reason)
{
    // A pool that has reached its maximum is an expected result of the configured limit, so it
    // must not trigger the assert hook.
    if (reason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
        VWL_ERROR(context, &JIX_LOG_CREATION_FAILURE_s, "virtual writer");
    } else {
        VWL_FATAL(context, &JIX_LOG_CREATION_FAILURE_s, "virtual writer");
    }
}

/* Lists the information unless the class is 2 and it is the own writer. */
void listInfo(WriterHistoryVirtualWriterList *list, WriterHistoryVirtualWriter *w)
{
    // The owner is set even when the writer is not listed, because invalidateWriterInfo gets from
    // a list node back to its writer through this pointer.
    w->info.owner = w;
    if (list->durabilityClass == 2 && sameGuid(w->virtualGuid, list->virtualWriterGuid)) return;
    // A writer can come here again after its count returns to 0 and a new first sample arrives. If
    // its node is still linked, it keeps its place.
    if (w->info.rtps.node.inlineList == nullptr) {
        REDAInlineList_addNodeToBackEA(&list->virtualWriterInfoList, &w->info.rtps.node);
    }
}

}  // namespace

// Gives the order of the virtual writer list. The GUID of a writer must not change while the
// writer is in that list, or later searches would miss it.
int WriterHistoryVirtualWriter_compare(const void *left, const void *right)
{
    return MIGRtpsGuid_compare(
        &static_cast<const WriterHistoryVirtualWriter *>(left)->virtualGuid,
        &static_cast<const WriterHistoryVirtualWriter *>(right)->virtualGuid);
}

// Orders the sample list and both pending lists of a virtual writer by virtual SN, so the first
// and last nodes of a list are the ends of its range. The field sn plays no part in the order.
int WriterHistoryVirtualSample_compare(const void *left, const void *right)
{
    return REDASequenceNumber_compare(
        &static_cast<const WriterHistoryVirtualSample *>(left)->virtualSn,
        &static_cast<const WriterHistoryVirtualSample *>(right)->virtualSn);
}

/* ------------------------------------------------------------------------
 * Creation and deletion */

WriterHistoryVirtualWriterList *WriterHistoryVirtualWriterList_new(
    int inMemory, int durabilityClass, const MIGRtpsGuid *writerGuid,
    const MIGRtpsGuid *virtualWriterGuid, const char *tableSuffix, int32_t maxSamples,
    int32_t initialSamples, int32_t initialVirtualWriters, int32_t maxVirtualWriters,
    void *connection, int appAckEnabled, int durableSubscriptionsEnabled)
{
    static const char *const CONTEXT = "WriterHistoryVirtualWriterList_new";
    // The length check is what allows the plain strcpy further down: the suffix and its terminator
    // must fit the array in the list. In memory, connection and suffix are not looked at.
    if (!inMemory &&
        (connection == nullptr || tableSuffix == nullptr ||
         std::strlen(tableSuffix) >= sizeof(WriterHistoryVirtualWriterList::tableSuffix))) {
        VWL_FATAL(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s, "database mode without connection");
        return nullptr;
    }
    // In memory the sample limit is doubled: maxSamples 100 gives m = 200. Zero and negative
    // values pass unchanged, and a negative m means no limit in the clamp below.
    const int32_t m = !inMemory ? maxSamples : (maxSamples > 0 ? doubled(maxSamples) : maxSamples);
    WriterHistoryVirtualWriterList *list = nullptr;
    if (JIXOsapiHeap_allocateStructure(&list, WriterHistoryVirtualWriterList) == nullptr) {
        VWL_FATAL(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "virtual writer list");
        return nullptr;
    }
    // Until initialized is set, each failure releases by hand exactly what has been built so far;
    // later failures go through the shared exit at the end.
    if (!REDASkiplist_newDefaultAllocator(&list->virtualWriterListDescription, 31, 2)) {
        VWL_FATAL(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "virtual writer list description");
        JIXOsapiHeap_freeStructure(list);
        return nullptr;
    }
    if (!REDASkiplist_init(&list->virtualWriterList, &list->virtualWriterListDescription,
                           WriterHistoryVirtualWriter_compare, nullptr, 0, 0)) {
        VWL_FATAL(CONTEXT, &JIX_LOG_INIT_FAILURE_s, "virtual writer list");
        REDASkiplist_deleteDefaultAllocator(&list->virtualWriterListDescription);
        JIXOsapiHeap_freeStructure(list);
        return nullptr;
    }
    // From here WriterHistoryVirtualWriterList_delete can take the list apart, as this flag tells
    // it that the skiplist and its description exist.
    list->initialized = 1;
    list->inMemory = inMemory ? 1 : 0;
    list->guidParameterLength = 16;
    if (!inMemory) {
        list->connection = static_cast<WriterHistoryOdbcConnection *>(connection);
        std::strcpy(list->tableSuffix, tableSuffix);
    }
    list->durabilityClass = durabilityClass;
    list->virtualWriterGuid = *virtualWriterGuid;
    list->appAckEnabled = appAckEnabled;
    list->durableSubscriptionsEnabled = durableSubscriptionsEnabled;
    REDAInlineList_init(&list->virtualWriterInfoList);
    REDAInlineList_init(&list->staleList);
    REDAInlineList_init(&list->appAckChangedList);
    REDAInlineList_init(&list->durAckChangedList);
    list->writerInfo.writerGuid = *writerGuid;
    // The writer information points at the list inside this structure, so it is valid only as long
    // as the structure itself.
    list->writerInfo.virtualWriterList = &list->virtualWriterInfoList;
    const char *failure = nullptr;
    {
        // The block keeps p out of the scope that the jumps to fail cross; C++ does not allow a
        // goto to pass an initialised variable that is still in scope at the label.
        REDAFastBufferPoolProperty p = {};
        p.growth.initial = initialVirtualWriters > 0 ? initialVirtualWriters : 1;
        p.growth.maximal = maxVirtualWriters;
        // The starting size may not exceed the limit: 8 initial writers with a maximum of 4 become
        // 4. A negative maximum skips the clamp.
        if (p.growth.maximal >= 0 && p.growth.initial > p.growth.maximal) {
            p.growth.initial = p.growth.maximal > 0 ? p.growth.maximal : 1;
        }
        p.growth.increment = -1;
        p.zeroBufferContent = 1;
        list->virtualWriterPool = REDAFastBufferPool_new(sizeof(WriterHistoryVirtualWriter), 8, &p);
        if (list->virtualWriterPool == nullptr) {
            failure = "virtual writer pool";
            goto fail;
        }
    }
    {
        // In memory the start is twice initialSamples, to match the doubled limit; in database
        // mode no samples are held and the number of virtual writers is used.
        const int32_t initial = !inMemory ? (initialVirtualWriters > 0 ? initialVirtualWriters : 1)
                                          : (initialSamples > 0 ? doubled(initialSamples) : 1);
        REDAFastBufferPoolProperty p = {};
        // With initialSamples 32 and maxSamples 20, initial is 64 and m is 40, so the pool starts
        // with 40 records. A negative m leaves the 64 as it is.
        p.growth.initial = m >= 0 && initial > m ? (m > 0 ? m : 1) : initial;
        p.growth.maximal = m;
        p.growth.increment = -1;
        p.zeroBufferContent = 1;
        // The two modes differ here: in memory a pool and a skiplist description for samples are
        // made, while database mode prepares the statement that reads writer information and
        // leaves the sample pool unset.
        if (inMemory) {
            list->samplePool = REDAFastBufferPool_new(sizeof(WriterHistoryVirtualSample), 8, &p);
            if (list->samplePool == nullptr) {
                failure = "virtual sample";
                goto fail;
            }
            if (!REDASkiplist_newDefaultAllocator(
                    &list->sampleListDescription,
                    static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(m)), initial)) {
                failure = "virtual sample list description";
                goto fail;
            }
            // Tells the delete that this description exists; database mode and an earlier failure
            // leave the flag at 0.
            list->sampleListDescriptionCreated = 1;
        } else if (!WriterHistoryVirtualWriterList_createSelectVirtualWriterInfoStatement(list)) {
            failure = "select virtual writer info statement";
            goto fail;
        }
        REDAFastBufferPoolProperty ip = {};
        ip.growth.initial = initial;
        ip.growth.maximal = -1;
        ip.growth.increment = -1;
        // An interval buffer is at least 80 bytes and grows with the interval type if that becomes
        // larger.
        const int intervalSize = sizeof(REDASequenceNumberInterval) > 80
                                     ? static_cast<int>(sizeof(REDASequenceNumberInterval))
                                     : 80;
        list->intervalPool = REDAFastBufferPool_new(intervalSize, 8, &ip);
        if (list->intervalPool == nullptr) {
            failure = "sequence number interval pool";
            goto fail;
        }
        if (!REDASkiplist_newDefaultAllocator(
                &list->intervalListDescription,
                static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(m)), 2)) {
            failure = "sn interval list description";
            goto fail;
        }
        list->intervalListDescriptionCreated = 1;
    }
    return list;

fail:
    // One exit for failures after the base is built. The delete uses the flags to release only the
    // descriptions that were reached.
    VWL_FATAL(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, failure);
    WriterHistoryVirtualWriterList_delete(list);
    return nullptr;
}

void WriterHistoryVirtualWriterList_delete(WriterHistoryVirtualWriterList *list)
{
    if (list == nullptr) return;
    if (list->initialized) {
        // Takes the first writer again on each pass, because removeVirtualWriter deletes the node
        // and nothing could be read from it to find the next one.
        while (REDASkiplistNode *n = REDASkiplist_getFirstNode(&list->virtualWriterList)) {
            WriterHistoryVirtualWriterList_removeVirtualWriter(
                list, static_cast<WriterHistoryVirtualWriter *>(n->userData));
        }
        REDASkiplist_finalize(&list->virtualWriterList);
        REDASkiplist_deleteDefaultAllocator(&list->virtualWriterListDescription);
        list->initialized = 0;
    }
    // The descriptions and pools go after the writers, since removing a writer returns its
    // samples, its intervals and its own record to them.
    if (list->sampleListDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&list->sampleListDescription);
    }
    REDAFastBufferPool_delete(list->samplePool);
    REDAFastBufferPool_delete(list->virtualWriterPool);
    REDAFastBufferPool_delete(list->intervalPool);
    if (list->intervalListDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&list->intervalListDescription);
    }
    WriterHistoryVirtualWriterList_dropStatements(list);
    // The node lies inside the structure freed next; if it stayed linked, the list holding it
    // would point into released memory.
    unlinkIfLinked(&list->writerInfo.node);
    JIXOsapiHeap_freeStructure(list);
}

/* ------------------------------------------------------------------------
 * Virtual writers */

WriterHistoryVirtualWriter *WriterHistoryVirtualWriterList_findVirtualWriter(
    WriterHistoryVirtualWriterList *list, const MIGRtpsGuid *guid)
{
    // A lookup only: an unknown GUID gives null and creates nothing, unlike assertVirtualWriter.
    WriterHistoryVirtualWriter key;
    std::memset(static_cast<void *>(&key), 0, sizeof key);
    key.virtualGuid = *guid;
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&list->virtualWriterList, &key);
    return node == nullptr ? nullptr : static_cast<WriterHistoryVirtualWriter *>(node->userData);
}

// Finds the virtual writer or creates it. For one that exists, the count and the four sequence
// numbers are ignored and its state stays as it is. On failure the result is null and failReason
// separates an exhausted pool from other errors.
WriterHistoryVirtualWriter *WriterHistoryVirtualWriterList_assertVirtualWriter(
    WriterHistoryVirtualWriterList *list, int *failReason, int *existed, const MIGRtpsGuid *guid,
    int64_t sampleCount, int64_t firstVirtualSn, int64_t lastVirtualSn, int64_t firstSn,
    int64_t lastSn)
{
    static const char *const CONTEXT = "WriterHistoryVirtualWriterList_assertVirtualWriter";
    int reasonStore = 0;
    // Binding to a local when the caller passes null lets the rest of the function write the
    // reason without testing the pointer again.
    int &reason = failReason != nullptr ? *failReason : reasonStore;
    // Set in advance so that every failure below reports a plain error, except the exhausted pool,
    // which overwrites it.
    reason = WRITERHISTORY_RETCODE_ERROR;
    if (WriterHistoryVirtualWriter *found =
            WriterHistoryVirtualWriterList_findVirtualWriter(list, guid)) {
        if (existed != nullptr) *existed = 1;
        reason = 0;
        return found;
    }
    WriterHistoryVirtualWriter *w = static_cast<WriterHistoryVirtualWriter *>(
        REDAFastBufferPool_getBuffer(list->virtualWriterPool));
    if (w == nullptr) {
        VWL_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_ANY_s, "exceeded max virtual writers");
        reason = WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
        return nullptr;
    }
    // Other code relies on these zeros: a null inlineList means not linked, and a zero magic or
    // listsInitialized means that no skiplist is present.
    std::memset(static_cast<void *>(w), 0, sizeof *w);
    // The owner pointers let a reader of the changed lists get from a node to its virtual writer.
    w->appAckChangedNode.owner = w;
    w->durAckChangedNode.owner = w;
    w->virtualGuid = *guid;
    const char *failure = nullptr;
    if (!list->inMemory) {
        /* No virtual sample is held: the skiplists stay unused. */
    } else if (!REDASkiplist_init(&w->sampleList, &list->sampleListDescription,
                                  WriterHistoryVirtualSample_compare, nullptr, 0, 0)) {
        failure = "sample list";
    } else if (!REDASkiplist_init(&w->appAckPendingList, &list->sampleListDescription,
                                  WriterHistoryVirtualSample_compare, nullptr, 0, 0)) {
        failure = "app ack sample list";
    } else if (!REDASkiplist_init(&w->durAckPendingList, &list->sampleListDescription,
                                  WriterHistoryVirtualSample_compare, nullptr, 0, 0)) {
        failure = "dur ack sample list";
    }
    if (failure == nullptr) {
        // Stays 0 in database mode, which makes removeVirtualWriter skip the three skiplists.
        w->listsInitialized = list->inMemory;
        w->iterationList = &w->sampleList;
        w->info.rtps.virtualGuid = *guid;
        w->sampleCount = sampleCount;
        // Despite the names, lastReceived holds the low end of the range and lastAvailable the
        // high end. A writer with samples 5, 6 and 9 has lastReceivedVirtualSn 5 and
        // lastAvailableVirtualSn 9.
        w->info.rtps.lastReceivedVirtualSn = fromValue(firstVirtualSn);
        w->info.rtps.lastAvailableVirtualSn = fromValue(lastVirtualSn);
        // In database mode the low RTPS number is 1 whatever firstSn says.
        w->info.rtps.lastReceivedRtpsSn = fromValue(list->inMemory ? firstSn : 1);
        w->info.rtps.lastAvailableRtpsSn = fromValue(lastSn);
        REDASequenceNumberIntervalList **lists[] = {
            &w->appAckWork[0], &w->appAckWork[1], &w->appAckSet, &w->newAppAckSet,
            &w->durAckWork[0], &w->durAckWork[1], &w->durAckSet, &w->newDurAckSet};
        for (REDASequenceNumberIntervalList **l : lists) {
            *l = REDASequenceNumberIntervalList_new(&list->intervalListDescription,
                                                    list->intervalPool, nullptr, 0);
            if (*l == nullptr) {
                failure = "sequence number interval list";
                break;
            }
        }
    }
    if (failure == nullptr) {
        int was = 0;
        // The writer enters the shared list last, once its own parts are complete, so a failure
        // before this point has nothing to take out of that list. The search above found no such
        // GUID, so an existing node counts as an error.
        REDASkiplistNode *node = REDASkiplist_assertNodeEA(&list->virtualWriterList, &was, w, 0, 0);
        if (node == nullptr || was) failure = "virtual writer";
    }
    if (failure != nullptr) {
        VWL_FATAL(CONTEXT, &JIX_LOG_INIT_FAILURE_s, failure);
        deleteIntervalLists(w);
        if (list->inMemory) {
            REDASkiplist_finalize(&w->sampleList);
            REDASkiplist_finalize(&w->appAckPendingList);
            REDASkiplist_finalize(&w->durAckPendingList);
        }
        REDAFastBufferPool_returnBuffer(list->virtualWriterPool, w);
        return nullptr;
    }
    // A writer without samples is not listed yet; addVirtualSample lists it when its first sample
    // arrives.
    if (sampleCount > 0) listInfo(list, w);
    // Kept so that isSampleDurAck can read the durable SN of this writer without a search.
    if (sameGuid(*guid, list->virtualWriterGuid)) list->ownVirtualWriter = w;
    if (existed != nullptr) *existed = 0;
    reason = 0;
    return w;
}

// Releases the writer with everything it holds and takes it out of each list it may be in. The
// pointer w is invalid afterwards, so callers must not read it again.
void WriterHistoryVirtualWriterList_removeVirtualWriter(WriterHistoryVirtualWriterList *list,
                                                        WriterHistoryVirtualWriter *w)
{
    if (w->listsInitialized) {
        // The pending lists only refer to samples that the sample list also holds. Their nodes are
        // dropped, and the records go back to the pool once, through the walk over sampleList.
        REDASkiplist_finalize(&w->appAckPendingList);
        REDASkiplist_finalize(&w->durAckPendingList);
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->sampleList); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            REDAFastBufferPool_returnBuffer(list->samplePool, n->userData);
        }
        REDASkiplist_finalize(&w->sampleList);
        w->listsInitialized = 0;
    }
    deleteIntervalLists(w);
    // These four nodes are part of the writer's own buffer, so they must leave their lists before
    // the buffer is returned.
    unlinkIfLinked(&w->info.rtps.node);
    unlinkIfLinked(&w->staleNode);
    unlinkIfLinked(&w->appAckChangedNode.node);
    unlinkIfLinked(&w->durAckChangedNode.node);
    if (list->ownVirtualWriter == w) list->ownVirtualWriter = nullptr;
    // Stepping back keeps a walk over the writers intact when the current one is removed: with A,
    // B, C and the walk on B, the position moves to A and the next call returns C.
    if (list->virtualWriterIterationNode != nullptr &&
        list->virtualWriterIterationNode->userData == w) {
        list->virtualWriterIterationNode =
            REDASkiplistNode_getBackward(list->virtualWriterIterationNode);
    }
    // The search compares the GUID stored in w, so this has to come before the buffer goes back to
    // the pool.
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list->virtualWriterList, w);
    if (node != nullptr) REDASkiplist_deleteNode(&list->virtualWriterList, node);
    REDAFastBufferPool_returnBuffer(list->virtualWriterPool, w);
}

WriterHistoryVirtualWriter *WriterHistoryVirtualWriterList_getFirstVirtualWriter(
    WriterHistoryVirtualWriterList *list)
{
    // The position is stored in the list itself, so there is one walk over the virtual writers at
    // a time; a second call starts it again for everyone.
    list->virtualWriterIterationNode = REDASkiplist_getFirstNode(&list->virtualWriterList);
    return list->virtualWriterIterationNode == nullptr
               ? nullptr
               : static_cast<WriterHistoryVirtualWriter *>(
                     list->virtualWriterIterationNode->userData);
}

WriterHistoryVirtualWriter *WriterHistoryVirtualWriterList_getNextVirtualWriter(
    WriterHistoryVirtualWriterList *list)
{
    // A walk that has reached its end keeps returning null until getFirstVirtualWriter is called.
    if (list->virtualWriterIterationNode == nullptr) return nullptr;
    list->virtualWriterIterationNode = REDASkiplistNode_getNext(list->virtualWriterIterationNode);
    return list->virtualWriterIterationNode == nullptr
               ? nullptr
               : static_cast<WriterHistoryVirtualWriter *>(
                     list->virtualWriterIterationNode->userData);
}

/* ------------------------------------------------------------------------
 * Virtual samples */

int WriterHistoryVirtualWriterList_addVirtualSample(WriterHistoryVirtualWriterList *list,
                                                    WriterHistoryVirtualSample **out,
                                                    const REDASequenceNumber *sn,
                                                    const REDASequenceNumber *virtualSn,
                                                    const MIGRtpsGuid *guid, int appAcked,
                                                    int durAcked, void *historyRecord)
{
    static const char *const CONTEXT = "WriterHistoryVirtualWriterList_addVirtualSample";
    if (out != nullptr) *out = nullptr;
    int reason = 0;
    int existed = 0;
    // The zeros matter only if the writer is created here; the first sample then sets both ends of
    // the range.
    WriterHistoryVirtualWriter *w = WriterHistoryVirtualWriterList_assertVirtualWriter(
        list, &reason, &existed, guid, 0, 0, 0, 0, 0);
    if (w == nullptr) {
        logWriterFailure(CONTEXT, reason);
        return 0;
    }
    if (!list->inMemory) {
        // Ranges marked as stale are refreshed before the new sample changes the count and the
        // range.
        WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(list);
        if (w->sampleCount == 0) {
            w->info.rtps.lastReceivedVirtualSn = *virtualSn;
            listInfo(list, w);
        }
        // The high end is set without a comparison, here and in the in-memory path, so samples
        // must come in rising virtual SN order: 7 added after 9 would set it to 7. In this mode no
        // sample record exists and out stays null.
        w->info.rtps.lastAvailableVirtualSn = *virtualSn;
        w->info.rtps.lastAvailableRtpsSn = *sn;
        ++w->sampleCount;
        return 1;
    }
    WriterHistoryVirtualSample *s =
        static_cast<WriterHistoryVirtualSample *>(REDAFastBufferPool_getBuffer(list->samplePool));
    const char *failure = nullptr;
    int inSample = 0, inApp = 0;
    // No list holds anything yet, so only a writer created by this call has to be undone.
    if (s == nullptr) {
        VWL_FATAL(CONTEXT, &JIX_LOG_GET_FAILURE_s, "new virtual sample");
        goto undo;
    }
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->sn = *sn;
    s->virtualSn = *virtualSn;
    s->virtualWriter = w;
    s->historyRecord = historyRecord;
    {
        // The block ends the scope of was and node before the undo label, which the jump above
        // needs to compile.
        int was = 0;
        REDASkiplistNode *node = REDASkiplist_assertNodeEA(&w->sampleList, &was, s, 0, 0);
        // If was is set, the virtual SN is already present under another record and the add fails.
        // inSample stays 0, so the undo leaves that older record in place.
        if (node == nullptr || was) {
            failure = "virtual sample";
        } else {
            inSample = 1;
        }
        // A sample that is already acknowledged never enters the matching pending list, so walks
        // over pending samples do not meet it.
        if (failure == nullptr && !appAcked) {
            node = REDASkiplist_assertNodeEA(&w->appAckPendingList, &was, s, 0, 0);
            if (node == nullptr || was)
                failure = "virtual sample";
            else
                inApp = 1;
        }
        // No flag is needed for this list: it is the last one, so when its insertion fails the
        // sample is not in it, and nothing later can fail.
        if (failure == nullptr && !durAcked) {
            node = REDASkiplist_assertNodeEA(&w->durAckPendingList, &was, s, 0, 0);
            if (node == nullptr || was) failure = "virtual sample";
        }
    }
    if (failure != nullptr) {
        VWL_FATAL(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, failure);
        if (inApp) unlinkFrom(w, &w->appAckPendingList, s);
        if (inSample) unlinkFrom(w, &w->sampleList, s);
        // Returned only after the lists have let go of the record; their nodes would otherwise
        // point to a buffer that may be given out again.
        REDAFastBufferPool_returnBuffer(list->samplePool, s);
        goto undo;
    }
    // The first sample fixes the low end of both ranges and makes the writer visible in the
    // information list. Later samples move only the high end.
    if (w->sampleCount == 0) {
        w->info.rtps.lastReceivedVirtualSn = *virtualSn;
        w->info.rtps.lastReceivedRtpsSn = *sn;
        listInfo(list, w);
    }
    w->info.rtps.lastAvailableVirtualSn = *virtualSn;
    w->info.rtps.lastAvailableRtpsSn = *sn;
    ++w->sampleCount;
    if (out != nullptr) *out = s;
    return 1;

undo:
    // Only a writer made by this very call is removed; one that was there before may hold other
    // samples and acknowledgments.
    if (!existed) WriterHistoryVirtualWriterList_removeVirtualWriter(list, w);
    return 0;
}

namespace {
int removeLastSample(WriterHistoryVirtualWriterList *list, WriterHistoryVirtualWriter *w);
int removeFromDatabaseMode(WriterHistoryVirtualWriterList *list, WriterHistoryVirtualWriter *w,
                           const REDASequenceNumber &virtualSn);
}  // namespace

int WriterHistoryVirtualWriterList_removeVirtualSample(WriterHistoryVirtualWriterList *list,
                                                       const MIGRtpsGuid *guid,
                                                       const REDASequenceNumber *virtualSn,
                                                       WriterHistoryVirtualSample *s)
{
    static const char *const CONTEXT = "WriterHistoryVirtualWriterList_removeVirtualSample";
    WriterHistoryVirtualWriter *w = nullptr;
    // With a record in hand, neither guid nor virtualSn is read. Without one, the sample is
    // searched by both, and an unknown GUID first gets an empty virtual writer.
    if (s != nullptr) {
        w = s->virtualWriter;
    } else {
        int reason = 0;
        w = WriterHistoryVirtualWriterList_assertVirtualWriter(list, &reason, nullptr, guid, 0, 0,
                                                               0, 0, 0);
        if (w == nullptr) {
            if (reason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
                VWL_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "virtual writer");
            } else {
                VWL_FATAL(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "virtual writer");
            }
            return 0;
        }
        // Database mode leaves here, before the code that needs skiplists and sample records.
        if (!list->inMemory) return removeFromDatabaseMode(list, w, *virtualSn);
        REDASkiplistNode *node = findNode(&w->sampleList, *virtualSn);
        if (node == nullptr) {
            VWL_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "virtual sample not found");
            return 0;
        }
        s = sampleOf(node);
    }
    // Each search compares the virtual SN stored in s, so all three unlinks must come before the
    // record is returned. A list that does not hold s is left unchanged.
    unlinkFrom(w, &w->appAckPendingList, s);
    unlinkFrom(w, &w->durAckPendingList, s);
    unlinkFrom(w, &w->sampleList, s);
    REDAFastBufferPool_returnBuffer(list->samplePool, s);
    --w->sampleCount;
    // removeLastSample may release w, so nothing after this call may touch the writer.
    if (w->sampleCount == 0) return removeLastSample(list, w);
    // Both ends are read again from the sorted list, whichever sample went. From 5, 6 and 9,
    // removing 9 gives 5 to 6, and removing 5 gives 6 to 9.
    WriterHistoryVirtualSample *last = sampleOf(REDASkiplist_getLastNode(&w->sampleList));
    // A null here means that the count and the list disagree. The result is 0 although the sample
    // has already been removed.
    if (last == nullptr) {
        VWL_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, "last sample");
        return 0;
    }
    w->info.rtps.lastAvailableVirtualSn = last->virtualSn;
    w->info.rtps.lastAvailableRtpsSn = last->sn;
    WriterHistoryVirtualSample *first = sampleOf(REDASkiplist_getFirstNode(&w->sampleList));
    if (first == nullptr) {
        VWL_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, "first sample");
        return 0;
    }
    w->info.rtps.lastReceivedVirtualSn = first->virtualSn;
    w->info.rtps.lastReceivedRtpsSn = first->sn;
    return 1;
}

namespace {

/* The sample count has fallen to 0. Returns: 1. */
int removeLastSample(WriterHistoryVirtualWriterList *list, WriterHistoryVirtualWriter *w)
{
    int dropped = 0;
    // listInfo never lists this writer, so there is no information to take out and it counts as
    // dropped at once.
    if (list->durabilityClass == 2 && sameGuid(w->virtualGuid, list->virtualWriterGuid)) {
        dropped = 1;
    } else {
        WriterHistoryVirtualWriterList_removeMigVirtualWriterInfo(list, &dropped, w);
    }
    // An empty writer has no range to read again, so a pending refresh is cancelled.
    unlinkIfLinked(&w->staleNode);
    // While the information has not been dropped, the writer and its ranges stay as they are.
    if (!dropped) return 1;
    w->info.rtps.lastReceivedVirtualSn = fromValue(0);
    w->info.rtps.lastAvailableVirtualSn = fromValue(0);
    w->info.rtps.lastReceivedRtpsSn = fromValue(0);
    w->info.rtps.lastAvailableRtpsSn = fromValue(0);
    // Removing the writer also deletes its acknowledgment sets, so it is kept while either kind of
    // acknowledgment is in use.
    if (!list->appAckEnabled && !list->durableSubscriptionsEnabled) {
        WriterHistoryVirtualWriterList_removeVirtualWriter(list, w);
    }
    return 1;
}

/* Database mode: no virtual sample record; the first virtual SN is read
 * again when the removed one was it. Returns: 1. */
int removeFromDatabaseMode(WriterHistoryVirtualWriterList *list, WriterHistoryVirtualWriter *w,
                           const REDASequenceNumber &virtualSn)
{
    WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(list);
    --w->sampleCount;
    // A writer that was only just created for this removal has count 0 and would reach -1; the
    // count is set back to 0 and treated as the last sample gone.
    if (w->sampleCount <= 0) {
        w->sampleCount = 0;
        return removeLastSample(list, w);
    }
    // Only the loss of the low end makes the range unknown. With 5 as the low end, removing 7
    // changes just the count, while removing 5 stores a placeholder and queues the writer for the
    // next refresh.
    if (REDASequenceNumber_compare(&virtualSn, &w->info.rtps.lastReceivedVirtualSn) == 0) {
        w->info.rtps.lastReceivedVirtualSn = REDASequenceNumber{-1, 0xffffffffu};
        if (w->staleNode.inlineList == nullptr) {
            REDAInlineList_addNodeToBackEA(&list->staleList, &w->staleNode);
        }
    }
    return 1;
}

// When both flags are set, the application acknowledgment list wins; with neither, all samples are
// walked.
REDASkiplist *chosenList(WriterHistoryVirtualWriter *w, int appAckPending, int durAckPending)
{
    return appAckPending ? &w->appAckPendingList
                         : (durAckPending ? &w->durAckPendingList : &w->sampleList);
}

}  // namespace

WriterHistoryVirtualSample *WriterHistoryVirtualWriterList_findVirtualSample(
    WriterHistoryVirtualWriterList *, WriterHistoryVirtualWriter *w, int appAckPending,
    int durAckPending, const REDASequenceNumber *virtualSn, int *exact)
{
    // The chosen list and position are stored in the writer for getNextVirtualSample. Each writer
    // has one position, so a second search or walk on it replaces the first.
    w->iterationList = chosenList(w, appAckPending, durAckPending);
    w->iterationNode = firstAtOrAbove(w->iterationList, *virtualSn);
    WriterHistoryVirtualSample *s = sampleOf(w->iterationNode);
    // Tells a hit from the next higher sample: with 5 and 9 stored, a search for 6 returns 9 and
    // sets exact to 0. Past the last sample the result is null, also with 0.
    if (exact != nullptr) {
        *exact = s != nullptr && REDASequenceNumber_compare(&s->virtualSn, virtualSn) == 0;
    }
    return s;
}

WriterHistoryVirtualSample *WriterHistoryVirtualWriterList_getFirstVirtualSample(
    WriterHistoryVirtualWriterList *, WriterHistoryVirtualWriter *w, int appAckPending,
    int durAckPending)
{
    w->iterationList = chosenList(w, appAckPending, durAckPending);
    w->iterationNode = REDASkiplist_getFirstNode(w->iterationList);
    return sampleOf(w->iterationNode);
}

WriterHistoryVirtualSample *WriterHistoryVirtualWriterList_getNextVirtualSample(
    WriterHistoryVirtualWriterList *, WriterHistoryVirtualWriter *w)
{
    // Continues in whatever list the last find or getFirst chose, and stays at null once the end
    // is reached.
    if (w->iterationNode == nullptr) return nullptr;
    w->iterationNode = REDASkiplistNode_getNext(w->iterationNode);
    return sampleOf(w->iterationNode);
}

void WriterHistoryVirtualWriterList_appAckVirtualSample(WriterHistoryVirtualWriterList *,
                                                        WriterHistoryVirtualWriter *w,
                                                        WriterHistoryVirtualSample *s)
{
    // The sample stays in the sample list and in the durable pending list; only its pending state
    // changes. A second acknowledgment finds no node and does nothing.
    unlinkFrom(w, &w->appAckPendingList, s);
}

void WriterHistoryVirtualWriterList_durAckVirtualSample(WriterHistoryVirtualWriterList *,
                                                        WriterHistoryVirtualWriter *w,
                                                        WriterHistoryVirtualSample *s)
{
    unlinkFrom(w, &w->durAckPendingList, s);
}

/* ------------------------------------------------------------------------
 * Acknowledgment queries and writer information */

namespace {

// Returns the given writer, or finds it by GUID. A query for an unknown GUID creates an empty
// virtual writer, which stays in the list.
WriterHistoryVirtualWriter *writerForQuery(WriterHistoryVirtualWriterList *list,
                                           WriterHistoryVirtualWriter *w, const MIGRtpsGuid *guid,
                                           const char *context)
{
    if (w != nullptr) return w;
    int reason = 0;
    w = WriterHistoryVirtualWriterList_assertVirtualWriter(list, &reason, nullptr, guid, 0, 0, 0, 0,
                                                           0);
    if (w == nullptr) {
        logWriterFailure(context, reason);
    }
    return w;
}

}  // namespace

int WriterHistoryVirtualWriterList_isSampleAppAck(WriterHistoryVirtualWriterList *list,
                                                  WriterHistoryVirtualWriter *w,
                                                  const MIGRtpsGuid *guid,
                                                  const REDASequenceNumber *virtualSn)
{
    w = writerForQuery(list, w, guid, "WriterHistoryVirtualWriterList_isSampleAppAck");
    // When no writer can be found or created, the query answers 1, the same as for an acknowledged
    // sample.
    if (w == nullptr) return 1;
    return REDASequenceNumberIntervalList_containsSequenceNumber(w->appAckSet, virtualSn) ? 1 : 0;
}

int WriterHistoryVirtualWriterList_isSampleDurAck(WriterHistoryVirtualWriterList *list,
                                                  WriterHistoryVirtualWriter *w,
                                                  const MIGRtpsGuid *guid,
                                                  const REDASequenceNumber *virtualSn,
                                                  const REDASequenceNumber *sn)
{
    w = writerForQuery(list, w, guid, "WriterHistoryVirtualWriterList_isSampleDurAck");
    if (w == nullptr) return 1;
    // There are two ways to count as durably acknowledged: the virtual SN is in the writer's own
    // set, or sn is covered by the durable SN of the list's own virtual writer. With a durable SN
    // of 20, sn 18 gives 1 and sn 21 gives 0. A null sn leaves only the first way.
    if (REDASequenceNumberIntervalList_containsSequenceNumber(w->durAckSet, virtualSn)) return 1;
    if (sn != nullptr && list->ownVirtualWriter != nullptr) {
        return REDASequenceNumber_compare(sn, &list->ownVirtualWriter->durableSn) <= 0 ? 1 : 0;
    }
    return 0;
}

void WriterHistoryVirtualWriterList_invalidateWriterInfo(WriterHistoryVirtualWriterList *list)
{
    // This only queues the listed writers; the reading happens at the next refresh. The cast from
    // node to information needs the node to be the very first member of
    // WriterHistoryVirtualWriterInfo, so that order must be kept.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->virtualWriterInfoList);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        WriterHistoryVirtualWriter *w =
            reinterpret_cast<WriterHistoryVirtualWriterInfo *>(n)->owner;
        if (w != nullptr && w->staleNode.inlineList == nullptr) {
            REDAInlineList_addNodeToBackEA(&list->staleList, &w->staleNode);
        }
    }
}

int WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(WriterHistoryVirtualWriterList *list)
{
    // Database mode hands the queued writers over to be read. In memory the queue is just emptied,
    // which clears each inlineList so that a writer can be queued again.
    if (!list->inMemory) return WriterHistoryVirtualWriterList_refreshFromDatabase(list);
    /* In memory the ranges are always current: nothing is re-read. */
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&list->staleList)) {
        REDAInlineList_removeNodeEA(&list->staleList, n);
    }
    return 1;
}
