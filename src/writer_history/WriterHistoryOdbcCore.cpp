/* The durable history's core: what the operation files of the history
 * (add, ack, app-ack, expiry, lookup, instance lookup, restore, room) call
 * and none of them owns: the frame of an operation (begin, write the
 * history row, commit when immediate), the state and empty-instance lists,
 * the instance row counts and cache entry, the stored current time, the
 * key hash of a row, milliseconds as a time, and the disposed-instance
 * cache read back. It calls only the files below the operations (cache,
 * statements, errors, connections), never an operation file. */
#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcAdd.h"
#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcExpiry.h"
#include "writer_history/WriterHistoryOdbcHistory.h"
#include "writer_history/WriterHistoryOdbcStatement.h"

#include "platform/Heap.h"
#include "platform/Utility.h"

#include <cstddef>
#include <cstring>

namespace {

WriterHistoryOdbcInstance *instanceOfStateNode(REDAInlineListNode *node)
{
    return reinterpret_cast<WriterHistoryOdbcInstance *>(
        reinterpret_cast<char *>(node) - offsetof(WriterHistoryOdbcInstance, stateNode));
}

/* The time a state list is ordered by: the alive time in the alive list, the dispose time in
 * the disposed list; NULL for the unregistered list (order of arrival). */
const JIXNtpTime *stateTimeOf(const WriterHistoryOdbc *h, const REDAInlineList *list,
                              const WriterHistoryOdbcInstance *i)
{
    if (list == &h->aliveInstances) return &i->aliveTime;
    if (list == &h->disposedInstances) return &i->disposeTime;
    return nullptr;
}

/* 1 when the node of i, linked in list, has no later time before it and no earlier after. */
int inTimeOrder(const WriterHistoryOdbc *h, const REDAInlineList *list,
                WriterHistoryOdbcInstance *i, const JIXNtpTime &time)
{
    REDAInlineListNode *prev = REDAInlineListNode_getPrev(&i->stateNode);
    REDAInlineListNode *next = REDAInlineListNode_getNext(&i->stateNode);
    if (prev != nullptr && prev != &list->sentinel &&
        JIXNtpTime_compare(*stateTimeOf(h, list, instanceOfStateNode(prev)), time) > 0)
        return 0;
    return next == nullptr ||
           JIXNtpTime_compare(*stateTimeOf(h, list, instanceOfStateNode(next)), time) >= 0;
}

}  // namespace

int WriterHistoryOdbc_beginOperation(WriterHistoryOdbc *h, const char *context)
{
    if (!WriterHistoryOdbc_checkAllowed(h)) return 0;
    if (h->inconsistentState && !WriterHistoryOdbc_restoreStateConsistency(h)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "repair inconsistent state");
        return 0;
    }
    return 1;
}

int WriterHistoryOdbc_writeWriterHistoryRow(WriterHistoryOdbc *h, const char *context)
{
    h->lastAvailableSnParam = WriterHistoryOdbc_snToBigint(h->lastAvailableSn);
    h->lastSourceTimestampParam = WriterHistoryOdbc_timeToBigint(h->lastSourceTimestamp);
    if (h->updateWriterHistoryRowStmt == nullptr) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "update writer history row");
        return 0;
    }
    return WriterHistoryOdbcStatement_execute(h, h->updateWriterHistoryRowStmt, 1, context,
                                              "update writer history row");
}

int WriterHistoryOdbc_commitIfImmediate(WriterHistoryOdbc *h, const char *context)
{
    WriterHistoryOdbcConnection *c = h->connection;
    if (!c->immediateCommit) return 1;
    if (WriterHistoryOdbcPlugin_handleODBCError(
            nullptr, c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT),
            WRITERHISTORY_ODBC_HANDLE_DBC, c->manualCommitConnection, c, 0, 1, context,
            "commit transaction"))
        return 1;
    WriterHistoryOdbcPlugin_rollbackTx(h->connection);
    return 0;
}

void WriterHistoryOdbc_listEmptyInstance(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i)
{
    if (i != nullptr) WriterHistoryOdbcAdd_updateEmptyList(h, i);
}

int WriterHistoryOdbcExpiry_countInstanceRows(WriterHistoryOdbc *h,
                                              WriterHistoryOdbcInstance *instance, int samples,
                                              const char *context)
{
    struct Count {
        SQLHSTMT statement;
        const char *operation;
    };
    const Count counts[2] = {
        {h->countInstanceNonReclaimableSamplesStmt, "count instance nonreclaimable samples"},
        {samples ? h->countInstanceSamplesStmt : nullptr, "count instance samples"}};
    /* The counts arrive in the instance row buffer, which a caller reading an instance row
     * (a lookup, the restore) may still use: its two count fields are kept. */
    const auto keptSamples = h->currentInstance.sampleCount;
    const auto keptNonReclaimable = h->currentInstance.nonReclaimableSampleCount;
    int ok = 1;
    for (const Count &c : counts) {
        if (c.statement == nullptr) continue;
        WriterHistoryOdbcExpiry_setKeyHashParameter(h, instance->keyHash);
        int found = 0;
        h->currentInstance.nonReclaimableSampleCount = 0;
        h->currentInstance.sampleCount = 0;
        if (!WriterHistoryOdbcStatement_execute(h, c.statement, 1, context, c.operation) ||
            !WriterHistoryOdbcPlugin_fetch(h, c.statement, &found, context, c.operation) ||
            !WriterHistoryOdbcPlugin_closeCursor(h, c.statement, context, "close cursor")) {
            ok = 0;
            break;
        }
        if (c.statement == h->countInstanceSamplesStmt)
            instance->sampleCount =
                static_cast<int32_t>(h->currentInstance.sampleCount) + instance->unstoredSamples;
        else
            instance->nonReclaimableSampleCount = h->currentInstance.nonReclaimableSampleCount;
    }
    h->currentInstance.sampleCount = keptSamples;
    h->currentInstance.nonReclaimableSampleCount = keptNonReclaimable;
    return ok;
}

int WriterHistoryOdbcExpiry_recountCachedInstances(WriterHistoryOdbc *h, int samples,
                                                   const char *context)
{
    /* The count statements run on the autocommit connection: with immediate commits it sees
     * the changed rows only once they are committed. */
    if (!WriterHistoryOdbc_commitIfImmediate(h, context)) return 0;
    if (!WriterHistoryOdbcCache_resetIteration(&h->instanceCache)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                   "reset instance cache iteration");
        return 0;
    }
    void *record = nullptr;
    while (WriterHistoryOdbcCache_getNextNode(&record, &h->instanceCache)) {
        if (!WriterHistoryOdbcExpiry_countInstanceRows(
                h, static_cast<WriterHistoryOdbcInstance *>(record), samples, context))
            return 0;
    }
    return 1;
}

int WriterHistoryOdbcExpiry_storeCurrentTime(WriterHistoryOdbc *h, const JIXNtpTime *now,
                                             const char *context)
{
    JIXNtpTime t = {0, 0};
    if (now != nullptr) {
        t = *now;
    } else if (h->clock == nullptr || !h->clock->getTime(h->clock, &t)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "get current time");
        return 0;
    }
    h->currentTime = t;
    h->now = WriterHistoryOdbc_timeToBigint(t);
    return 1;
}

MIGRtpsKeyHash WriterHistoryOdbcExpiry_keyHashFromRow(const uint8_t *row)
{
    MIGRtpsKeyHash network;
    std::memcpy(network.value, row, 16);
    std::memcpy(&network.length, row + 16, 4);
    MIGRtpsKeyHash key;
    MIGRtpsKeyHash_ntohcopy(&key, &network);
    return key;
}

JIXNtpTime WriterHistoryOdbcPlugin_millisecondsToTime(long milliseconds)
{
    JIXNtpTime t;
    t.sec = static_cast<int32_t>(milliseconds / 1000);
    t.frac = static_cast<uint32_t>(milliseconds % 1000) * 4294912u;
    return t;
}

int WriterHistoryOdbc_restoreStateConsistency(WriterHistoryOdbc *h)
{
    if (h->nonReclaimableSamples == -1 || h->protocolUnackedSamples == -1) {
        if (!WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h)) {
            h->failed = 1;
            WriterHistoryOdbcLog_fatal("WriterHistoryOdbc_restoreStateConsistency",
                                       &JIX_LOG_ANY_FAILURE_s, "get non reclaimable sample count");
            return 0;
        }
    }
    h->inconsistentState = 0;
    return 1;
}

/* The alive and disposed lists keep the order of the table's searches for a replacement
 * (oldest alive time, oldest dispose time first; equal times in the order they were set), so
 * that both modes pick the same instance; the unregistered list keeps the order of arrival.
 * A time is mostly the newest, so the place is found from the back. */
void WriterHistoryOdbcAdd_moveToStateList(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i)
{
    if (!h->inMemoryState || h->keyless) return;
    REDAInlineList *target = !i->registered ? &h->unregisteredInstances
                             : i->disposed  ? &h->disposedInstances
                                            : &h->aliveInstances;
    const JIXNtpTime *time = stateTimeOf(h, target, i);
    if (i->stateNode.inlineList == target && (time == nullptr || inTimeOrder(h, target, i, *time)))
        return;
    if (i->stateNode.inlineList != nullptr)
        REDAInlineList_removeNodeEA(i->stateNode.inlineList, &i->stateNode);
    if (time == nullptr) {
        REDAInlineList_addNodeToBackEA(target, &i->stateNode);
        return;
    }
    /* the instances with a later time step aside, keeping their order, and come back after */
    REDAInlineList later;
    REDAInlineList_init(&later);
    for (REDAInlineListNode *last = REDAInlineList_getLast(target);
         last != nullptr &&
         JIXNtpTime_compare(*stateTimeOf(h, target, instanceOfStateNode(last)), *time) > 0;
         last = REDAInlineList_getLast(target)) {
        REDAInlineList_removeNodeEA(target, last);
        REDAInlineList_addNodeToFrontEA(&later, last);
    }
    REDAInlineList_addNodeToBackEA(target, &i->stateNode);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&later); n != nullptr;
         n = REDAInlineList_getFirst(&later)) {
        REDAInlineList_removeNodeEA(&later, n);
        REDAInlineList_addNodeToBackEA(target, n);
    }
}

void WriterHistoryOdbcAdd_updateEmptyList(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i)
{
    if (!h->inMemoryState || !h->property.trackEmptyInstances) return;
    REDAInlineList *target = nullptr;
    if (i->sampleCount <= 0) {
        target = !i->registered ? &h->emptyUnregisteredInstances
                 : i->disposed  ? &h->emptyDisposedInstances
                                : &h->emptyAliveInstances;
    }
    if (i->emptyNode.inlineList == target) return;
    if (i->emptyNode.inlineList != nullptr)
        REDAInlineList_removeNodeEA(i->emptyNode.inlineList, &i->emptyNode);
    if (target != nullptr) REDAInlineList_addNodeToBackEA(target, &i->emptyNode);
}

WriterHistoryOdbcSampleInfo *WriterHistoryOdbcAdd_sampleInfoOf(REDAInlineListNode *node,
                                                               int instance)
{
    if (node == nullptr) return nullptr;
    const size_t offset = instance ? offsetof(WriterHistoryOdbcSampleInfo, instanceNode)
                                   : offsetof(WriterHistoryOdbcSampleInfo, historyNode);
    return reinterpret_cast<WriterHistoryOdbcSampleInfo *>(reinterpret_cast<char *>(node) - offset);
}

void WriterHistoryOdbcExpiry_setKeyHashParameter(WriterHistoryOdbc *h, const MIGRtpsKeyHash &key)
{
    MIGRtpsKeyHash network;
    MIGRtpsKeyHash_htoncopy(&network, &key);
    std::memcpy(h->instanceKeyHash, network.value, 16);
    std::memcpy(h->instanceKeyHash + 16, &network.length, 4);
    h->instanceKeyHashParamLength = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;
}

int WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(WriterHistoryOdbc *h, int32_t *count,
                                                           int32_t *protocolCount)
{
    static const char *const context = "WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI";
    /* Both counts are always read: without application acknowledgment a row may still
     * wait for a durable subscription in state 4, so the second is not the first. */
    struct Count {
        SQLHSTMT statement;
        int32_t *column;
        int32_t *target;
        const char *select;
        const char *fetch;
    };
    const Count counts[] = {
        {h->countNonReclaimableSamplesStmt, &h->nonReclaimableCount, &h->nonReclaimableSamples,
         "select nonreclaimable samples count", "fetch nonreclaimable samples count"},
        {h->countProtocolUnackedSamplesStmt, &h->protocolUnackedCount, &h->protocolUnackedSamples,
         "select protocol unacked samples count", "fetch protocol unacked samples count"},
    };
    for (const Count &c : counts) {
        int found = 0;
        if (c.statement == nullptr ||
            !WriterHistoryOdbcStatement_execute(h, c.statement, 1, context, c.select) ||
            !WriterHistoryOdbcPlugin_fetch(h, c.statement, &found, context, c.fetch) ||
            !WriterHistoryOdbcPlugin_closeCursor(h, c.statement, context, "close cursor")) {
            h->nonReclaimableSamples = h->protocolUnackedSamples = -1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
        *c.target = found ? *c.column : 0;
    }
    if (count != nullptr) *count = h->nonReclaimableSamples;
    if (protocolCount != nullptr) *protocolCount = h->protocolUnackedSamples;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(WriterHistoryOdbc *h)
{
    return WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, nullptr, nullptr) ==
           WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_instanceCacheAdd(WriterHistoryOdbcInstance **out, WriterHistoryOdbc *h,
                                             int isNew, const void *initParameter,
                                             const MIGRtpsKeyHash *keyHash, int countSamples)
{
    static const char *const context = "WriterHistoryOdbcPlugin_instanceCacheAdd";
    *out = nullptr;
    if (!isNew && countSamples) {
        std::memcpy(h->instanceKeyHash, h->currentInstance.keyHash, sizeof h->instanceKeyHash);
        h->instanceKeyHashParamLength = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;
        if (!WriterHistoryOdbcStatement_execute(h, h->countInstanceSamplesStmt, 1, context,
                                                "execute count instance samples statement"))
            return WRITERHISTORY_RETCODE_ERROR;
        int found = 0;
        if (!WriterHistoryOdbcPlugin_fetch(h, h->countInstanceSamplesStmt, &found, context,
                                           "fetch instance samples count"))
            return WRITERHISTORY_RETCODE_ERROR;
        if (!found) h->currentInstance.sampleCount = 0;
        if (!WriterHistoryOdbcPlugin_closeCursor(h, h->countInstanceSamplesStmt, context,
                                                 "close cursor"))
            return WRITERHISTORY_RETCODE_ERROR;
    }

    WriterHistoryOdbcInstance *instance = nullptr;
    if (!WriterHistoryOdbcPlugin_allocateInstance(&instance, h)) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "allocate instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int result = WRITERHISTORY_RETCODE_ERROR;
    if (isNew) {
        instance->keyHash = *keyHash;
    } else {
        if (!WriterHistoryOdbcPlugin_copyFromODBCInstance(h, instance)) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "copy instance");
            goto fail;
        }
        instance->stored = 1;
        if (!countSamples) instance->sampleCount = 0;
        /* Read back without in-memory state, a keyed instance also counts its non-reclaimable
         * rows: the acknowledgment lowers that count as its samples become reclaimable. */
        if (countSamples && !h->keyless && !h->inMemoryState &&
            !WriterHistoryOdbcExpiry_countInstanceRows(h, instance, 0, context))
            goto fail;
    }
    REDAInlineList_init(&instance->sampleInfoList);
    std::memset(&instance->stateNode, 0, sizeof instance->stateNode);
    std::memset(&instance->emptyNode, 0, sizeof instance->emptyNode);
    if (isNew) {
        instance->disposeTime = {0, 0};
        instance->aliveTime = {0, 0};
    }
    if (h->listener.initializeInstance != nullptr) {
        const int rc = h->listener.initializeInstance(&h->listener, instance, isNew, initParameter);
        if (rc != 0) {
            result = rc;
            goto fail;
        }
    }
    if (!WriterHistoryOdbcCache_addNode(&h->instanceCache, instance)) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "add node to cache");
        goto fail;
    }
    *out = instance;
    return WRITERHISTORY_RETCODE_OK;
fail:
    WriterHistoryOdbcPlugin_freeInstance(h, instance);
    return result;
}

int WriterHistoryOdbcPlugin_instancePresent(WriterHistoryOdbcInstance **out, WriterHistoryOdbc *h,
                                            const MIGRtpsKeyHash *keyHash)
{
    static const char *const context = "WriterHistoryOdbcPlugin_instancePresent";
    if (out != nullptr) *out = nullptr;
    void *cached = nullptr;
    if (WriterHistoryOdbcCache_findNode(&cached, &h->instanceCache, keyHash)) {
        if (out != nullptr) *out = static_cast<WriterHistoryOdbcInstance *>(cached);
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryOdbcExpiry_setKeyHashParameter(h, *keyHash);
    if (!WriterHistoryOdbcStatement_execute(h, h->findInstanceStmt, 1, context,
                                            "execute select instance statement"))
        return WRITERHISTORY_RETCODE_ERROR;
    int found = 0;
    if (!WriterHistoryOdbcPlugin_fetch(h, h->findInstanceStmt, &found, context, "fetch instance"))
        return WRITERHISTORY_RETCODE_ERROR;
    if (!WriterHistoryOdbcPlugin_closeCursor(h, h->findInstanceStmt, context, "close cursor"))
        return WRITERHISTORY_RETCODE_ERROR;
    if (!found) return WRITERHISTORY_RETCODE_NO_INSTANCE;
    if (out == nullptr) return WRITERHISTORY_RETCODE_OK;
    WriterHistoryOdbcInstance *instance = nullptr;
    if (WriterHistoryOdbcPlugin_instanceCacheAdd(&instance, h, 0, nullptr, nullptr, 1) !=
        WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "add instance to cache");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *out = instance;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(WriterHistoryOdbc *h)
{
    static const char *const context = "WriterHistoryOdbcPlugin_restoreDisposedInstanceCache";
    WriterHistoryOdbcDisposedInstanceCache *cache = &h->disposedInstanceCache;
    WriterHistoryOdbcDisposedInstanceCache_invalidate(cache);
    WriterHistoryOdbcDisposeInstanceIterator iterator;
    if (!WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(h, &iterator)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                   "beginDisposedInstanceIteration");
        return 0;
    }
    WriterHistoryOdbcDisposedInstanceCache_clear(cache, 0);
    int ok = 1;
    for (;;) {
        uint8_t key[WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE];
        int hasNext = 0;
        if (!WriterHistoryOdbcDisposeInstanceIterator_advance(&iterator, key, &hasNext)) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "advance iterator");
            WriterHistoryOdbcDisposedInstanceCache_invalidate(cache);
            return 0;
        }
        if (!hasNext) break;
        if (!WriterHistoryOdbcDisposedInstanceCache_addKeyHash(cache, key)) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ADD_FAILURE_s, "instance to cache");
            ok = 0;
            break;
        }
    }
    if (!WriterHistoryOdbcDisposeInstanceIterator_endIteration(&iterator)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "end iteration");
        ok = 0;
    }
    if (!ok) WriterHistoryOdbcDisposedInstanceCache_invalidate(cache);
    return ok;
}
