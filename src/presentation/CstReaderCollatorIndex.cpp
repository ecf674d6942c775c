/* The keyed reader queue's indexes: the manager's life with the queue, the
 * samples it holds (added at committal, taken out wherever a sample leaves
 * the queue, updated when a read or an instance changes their states) and
 * the conditions defined on it.
 *
 * Invariant: a sample's indexed flag is 1 exactly while every index holds
 * it; the information an index holds of it is the one indexInfoOf gives
 * now (every state change is passed on), so the same information finds it
 * again. */
#include "presentation/CstReaderCollatorIndex.h"

#include "presentation/CstReaderCollatorImpl.h"

#include <cstring>

namespace {

constexpr const char *ADD_CONTEXT = "PRESCstReaderCollator_addEntryToIndexManager";

/* The information an index compares: the state and identity fields, the
 * instance handle, the source timestamp and the flags. */
void indexInfoOf(const PRESCstReaderCollator *q, PRESLoanedSampleInfo *info,
                 const PRESCstReaderCollatorSample *s)
{
    const PRESCstReaderCollatorEntry *e = s->entry;
    std::memset(info, 0, sizeof *info);
    PRESCstReaderCollator_loanedSampleInfoFromSample(info, s);
    if (s->sourceTimestampPresent) {
        info->sourceTimestampSec = s->sourceTimestamp.sec;
        info->sourceTimestampNanosec =
            PRESPsReaderQueueTime_nanosecFromFrac(s->sourceTimestamp.frac, &info->sourceTimestampSec);
    } else {
        info->sourceTimestampSec = -1;
    }
    std::memcpy(info->instanceHandle.value, e->keyHash.value, sizeof info->instanceHandle.value);
    info->instanceHandle.length = 16;
    info->instanceHandle.isValid =
        q->property.forceMd5KeyHash == 1 ? PRES_INSTANCE_HANDLE_VALID_MD5 : PRES_INSTANCE_HANDLE_VALID;
    info->validData = e->hasData;
    info->flags = s->flags;
}

int inUse(const PRESCstReaderCollator *q) { return q->indexManagerInUse && q->indexManager != nullptr; }

/* Takes the first count samples of e out again. */
void unindexFirst(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e, REDAInlineListNode *end)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != end;
         n = REDAInlineListNode_getNext(n)) {
        PRESCstReaderCollator_removeSampleFromIndexManager(
            q, reinterpret_cast<PRESCstReaderCollatorSample *>(n));
    }
}

}  // namespace

int PRESCstReaderCollator_addEntryToIndexManager(PRESCstReaderCollator *q,
                                                 PRESCstReaderCollatorEntry *e)
{
    if (!inUse(q)) return 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
        if (s->indexed) continue;
        if (!PRESCstReaderCollator_addSampleToIndexManager(q, s)) {
            unindexFirst(q, e, n);
            return 0;
        }
    }
    return 1;
}

int PRESCstReaderCollator_addSampleToIndexManager(PRESCstReaderCollator *q,
                                                  PRESCstReaderCollatorSample *s)
{
    if (!inUse(q)) return 1;
    PRESLoanedSampleInfo info;
    indexInfoOf(q, &info, s);
    if (!PRESReaderQueueIndexManager_addSample(q->indexManager, s, &info)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                  "index sample");
        return 0;
    }
    s->indexed = 1;
    return 1;
}

void PRESCstReaderCollator_removeIndexedSampleFromIndexManager(PRESCstReaderCollator *q,
                                                               PRESCstReaderCollatorSample *s)
{
    s->indexed = 0;
    if (q->indexManager == nullptr) return;
    PRESLoanedSampleInfo info;
    indexInfoOf(q, &info, s);
    PRESReaderQueueIndexManager_removeSample(q->indexManager, &info);
}

void PRESCstReaderCollator_updateSampleInIndexManager(PRESCstReaderCollator *q,
                                                      PRESCstReaderCollatorSample *s)
{
    if (!s->indexed || q->indexManager == nullptr) return;
    PRESLoanedSampleInfo info;
    indexInfoOf(q, &info, s);
    PRESReaderQueueIndexManager_updateSample(q->indexManager, &info);
}

void PRESCstReaderCollator_updateInstanceInIndexManager(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r)
{
    /* Even with no condition masking these states: one made later counts
     * and selects the samples by the states their index holds. */
    if (!inUse(q)) return;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *e = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
        for (REDAInlineListNode *k = REDAInlineList_getFirst(&e->samples); k != nullptr;
             k = REDAInlineListNode_getNext(k)) {
            PRESCstReaderCollator_updateSampleInIndexManager(
                q, reinterpret_cast<PRESCstReaderCollatorSample *>(k));
        }
    }
}

int PRESCstReaderCollator_createIndex(PRESCstReaderCollator *q, const char *name,
                                      PRESReaderQueueIndexCompareFunction compare,
                                      REDAExclusiveArea *exclusiveArea, int32_t userSize,
                                      int32_t userAlignment)
{
    const PRESReaderQueueIndexManagerProperty p = {
        q->property.initialSamples, -1, q->property.sampleGrowthIncrement, -1, 10, 32};
    if (!PRESReaderQueueIndexManager_assertIndex(&q->indexManager, &p, name, compare, exclusiveArea,
                                                 userSize, userAlignment)) {
        return 0;
    }
    /* Every index holds every committed sample: those the older indexes
     * hold join this one, the others (none before the first index) all. */
    ++q->indexCount;
    q->indexManagerInUse = 1;
    for (PRESCstReaderCollatorEntry *e = q->polledHead; e != nullptr; e = e->polledNext) {
        if (e->notPolled || e->instance == nullptr) continue;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
            PRESLoanedSampleInfo info;
            indexInfoOf(q, &info, s);
            const int ok = s->indexed ? PRESReaderQueueIndexManager_addSampleToIndex(
                                            q->indexManager, name, s, &info)
                                      : PRESReaderQueueIndexManager_addSample(q->indexManager, s,
                                                                              &info);
            if (!ok) {
                /* The new index goes with what it took; the samples only
                 * it held are out of all indexes again. */
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, "PRESCstReaderCollator_createIndex",
                                          &JIX_LOG_ADD_FAILURE_s, "index sample");
                PRESCstReaderCollator_deleteIndex(q, name);
                return 0;
            }
            s->indexed = 1;
        }
    }
    return 1;
}

int PRESCstReaderCollator_deleteIndex(PRESCstReaderCollator *q, const char *name)
{
    if (q->indexManager == nullptr || !PRESReaderQueueIndexManager_deleteIndex(q->indexManager, name)) {
        return 0;
    }
    if (--q->indexCount == 0) {
        /* No index holds a sample any more. */
        q->indexManagerInUse = 0;
        for (PRESCstReaderCollatorEntry *e = q->polledHead; e != nullptr; e = e->polledNext) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                reinterpret_cast<PRESCstReaderCollatorSample *>(n)->indexed = 0;
            }
        }
    }
    return 1;
}

PRESReaderQueueIndexCondition *PRESCstReaderCollator_createIndexCondition(
    PRESCstReaderCollator *q, void *reader, const char *indexName,
    const PRESLoanedSampleInfo *keyInfo, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask)
{
    PRESReaderQueueIndexCondition *c = PRESReaderQueueIndexManager_createCountedIndexCondition(
        q->indexManager, &q->stateIndexConditionCount, reader, indexName, keyInfo, sampleStateMask,
        viewStateMask, instanceStateMask);
    if (c == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, "PRESCstReaderCollator_createIndexCondition",
                                  &JIX_LOG_CREATION_FAILURE_s, "index condition from index manager");
    }
    return c;
}

int PRESCstReaderCollator_deleteIndexCondition(PRESCstReaderCollator *q, void *reader,
                                               PRESReaderQueueIndexCondition *c)
{
    return PRESReaderQueueIndexManager_deleteCountedIndexCondition(
        q->indexManager, &q->stateIndexConditionCount, reader, c);
}

int PRESCstReaderCollator_containsIndexCondition(PRESCstReaderCollator *q, void *reader,
                                                 PRESReaderQueueIndexCondition *c)
{
    return q->indexManager != nullptr &&
           PRESReaderQueueIndexManager_containsIndexCondition(q->indexManager, reader, c);
}

void PRESCstReaderCollator_getIndexConditionLists(PRESCstReaderCollator *q,
                                                  REDAInlineList **activeListOut,
                                                  REDAInlineList **inactiveListOut)
{
    PRESReaderQueueIndexManager_getListsOf(q->indexManager, activeListOut, inactiveListOut);
}

PRESReaderQueueIndexManager *PRESCstReaderCollator_getIndexManager(PRESCstReaderCollator *q)
{
    return q->indexManager;
}
