/* The durable history's core: what the operation files of the history
 * (add, ack, app-ack, expiry, lookup, instance lookup, restore, room) call
 * and none of them owns: the frame of an operation (begin, write the
 * history row, commit when immediate), the state and empty-instance lists,
 * the instance row counts and cache entry, the stored current time, the
 * key hash of a row, milliseconds as a time, the disposed-instance cache
 * read back, the cached sample of an SN and its reclaimability, and the
 * first available SN with the in-memory sample-information list behind
 * it, and that list's walk with the in-memory thresholds acknowledgment and
 * expiry both move (the in-memory form of the threshold update), and the
 * lifespan prune over that list. It calls only the files below the
 * operations (cache, statements, errors, connections), never an operation
 * file. */
#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcAdd.h"
#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcExpiry.h"
#include "writer_history/WriterHistoryOdbcHistory.h"
#include "writer_history/WriterHistoryOdbcLookup.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "platform/Heap.h"
#include "platform/Utility.h"

#include <cstddef>
#include <cstring>

namespace {

// Context string for the log entries of computeFirstAvailableSn and for the statement calls it
// makes.
const char *const COMPUTE_CONTEXT = "WriterHistoryOdbcPlugin_computeFirstAvailableSn";

// Steps back from the embedded stateNode to the instance that holds it. The node must be a
// stateNode of a real instance: passing a list sentinel would yield a pointer into unrelated
// memory, which is why inTimeOrder tests for the sentinel first.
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
    // The neighbours are enough to judge the place, because the rest of the list is already kept
    // in order by moveToStateList. Equal times count as in order on both sides, so an instance
    // whose time did not change keeps its place among its equals. The caller passes only the alive
    // or disposed list here; for the unregistered list stateTimeOf gives NULL, which the
    // comparisons would dereference.
    REDAInlineListNode *prev = REDAInlineListNode_getPrev(&i->stateNode);
    REDAInlineListNode *next = REDAInlineListNode_getNext(&i->stateNode);
    if (prev != nullptr && prev != &list->sentinel &&
        JIXNtpTime_compare(*stateTimeOf(h, list, instanceOfStateNode(prev)), time) > 0)
        return 0;
    return next == nullptr ||
           JIXNtpTime_compare(*stateTimeOf(h, list, instanceOfStateNode(next)), time) >= 0;
}

}  // namespace

// The gate in front of an operation. It refuses when the history or its connection is marked
// failed, and otherwise repairs counts left unknown by an earlier error before anything relies on
// them. Returns 1 when the operation may go on, 0 (logged) when it must not touch the history.
int WriterHistoryOdbc_beginOperation(WriterHistoryOdbc *h, const char *context)
{
    if (!WriterHistoryOdbc_checkAllowed(h)) return 0;
    if (h->inconsistentState && !WriterHistoryOdbc_restoreStateConsistency(h)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "repair inconsistent state");
        return 0;
    }
    return 1;
}

// Copies the last available SN and last source timestamp into the bound parameters and runs the
// prepared update. It does not commit: the caller does, so that this row and the sample change
// that made it necessary land in the same transaction. A statement that was not prepared is
// reported as a failure.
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

// With immediateCommit off this returns 1 at once and the change stays pending on the
// manual-commit connection until a later commit, such as commitCheckpoint. With it on, the commit
// runs here, and a failed commit is rolled back before 0 is returned, so a caller such as
// deleteSampleRow just returns.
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

// Null-tolerant entry to updateEmptyList, for samples that have no instance.
void WriterHistoryOdbc_listEmptyInstance(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i)
{
    if (i != nullptr) WriterHistoryOdbcAdd_updateEmptyList(h, i);
}

// Reads an instance's counts back from the table and overwrites the cached ones. The
// non-reclaimable count is always refreshed, the sample count only when samples is non-zero. On a
// failure it stops and returns 0; a count read before the failing one has already been stored in
// the instance.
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
    // Both fields are zeroed before a statement runs, so a fetch that finds no row leaves a count
    // of 0 and not the value of the previous query.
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
        // The table knows only stored samples, so those living in memory alone are added. With 5
        // rows and 2 unstored samples the instance gets sampleCount 7, which keeps sampleCount -
        // unstoredSamples equal to the 5 rows.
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

// Applies countInstanceRows to the instances now in the cache; an instance that is not cached gets
// its counts when instanceCacheAdd reads it back. It stops at the first failure, which leaves the
// instances after that one with their old counts.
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

// Stores one time in two forms that must agree: currentTime for comparisons in memory and now as
// the bigint used with the tables. A given time is taken as it is; with a null one the history's
// clock is read. If there is no clock or it fails, both fields keep their previous values.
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

// Inverse of setKeyHashParameter. A row key is 20 bytes, 16 of hash value followed by a 4-byte
// length, in network order. It is copied with memcpy because the row bytes carry no alignment
// guarantee, then converted to host order.
MIGRtpsKeyHash WriterHistoryOdbcExpiry_keyHashFromRow(const uint8_t *row)
{
    MIGRtpsKeyHash network;
    std::memcpy(network.value, row, 16);
    std::memcpy(&network.length, row + 16, 4);
    MIGRtpsKeyHash key;
    MIGRtpsKeyHash_ntohcopy(&key, &network);
    return key;
}

// Splits into whole seconds and a fraction: 2500 gives sec 2 and frac 500 * 4294912 = 2147456000.
// The largest remainder, 999, gives 4290617088, which still fits 32 bits. Milliseconds must not be
// negative, since the remainder is cast to unsigned. createDatabaseConnection converts
// checkpoint_period with the same factor.
JIXNtpTime WriterHistoryOdbcPlugin_millisecondsToTime(long milliseconds)
{
    JIXNtpTime t;
    t.sec = static_cast<int32_t>(milliseconds / 1000);
    t.frac = static_cast<uint32_t>(milliseconds % 1000) * 4294912u;
    return t;
}

// A count of -1 means "unknown", the mark getNonReclaimableSamplesCountI leaves when a read fails.
// If either count is unknown both are read again. When that fails too the history is marked
// failed, and checkAllowed then refuses its later operations.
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
    // Without in-memory state the lists are not kept, and a keyless history has a single instance
    // that needs no ordering.
    if (!h->inMemoryState || h->keyless) return;
    REDAInlineList *target = !i->registered ? &h->unregisteredInstances
                             : i->disposed  ? &h->disposedInstances
                                            : &h->aliveInstances;
    const JIXNtpTime *time = stateTimeOf(h, target, i);
    // Leaving a node that is already in the right list and place is more than a shortcut: removing
    // and adding it again would move it behind other instances with an equal time, or to the end
    // of the unregistered list, and change which instance is picked first.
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
    // Only instances with a strictly later time are set aside, so an equal one stays in front of
    // i. With times 10, 20, 20, 30 and a new time 20, the 30 is moved to the side list, i is added
    // at the back, and the 30 returns: 10, 20, 20, i, 30. Adding to the front of the side list
    // while taking from the back keeps the order.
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

// Puts the instance in the empty list that matches its state, or in none while it still has
// samples. It must run after a change of sampleCount, registered or disposed, because the target
// is worked out from these fields as they are now.
void WriterHistoryOdbcAdd_updateEmptyList(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i)
{
    if (!h->inMemoryState || !h->property.trackEmptyInstances) return;
    REDAInlineList *target = nullptr;
    if (i->sampleCount <= 0) {
        target = !i->registered ? &h->emptyUnregisteredInstances
                 : i->disposed  ? &h->emptyDisposedInstances
                                : &h->emptyAliveInstances;
    }
    // Covers both "already in the right list" and "in no list and belongs in none". An instance
    // that stays in its list keeps its position.
    if (i->emptyNode.inlineList == target) return;
    if (i->emptyNode.inlineList != nullptr)
        REDAInlineList_removeNodeEA(i->emptyNode.inlineList, &i->emptyNode);
    if (target != nullptr) REDAInlineList_addNodeToBackEA(target, &i->emptyNode);
}

// A sample-information entry sits in two lists at once, the history's and its instance's, through
// two embedded nodes. The instance flag must name the list the node came from, or the wrong offset
// is subtracted. A null node gives a null entry, so the result of REDAInlineList_getFirst can be
// passed directly.
WriterHistoryOdbcSampleInfo *WriterHistoryOdbcAdd_sampleInfoOf(REDAInlineListNode *node,
                                                               int instance)
{
    if (node == nullptr) return nullptr;
    const size_t offset = instance ? offsetof(WriterHistoryOdbcSampleInfo, instanceNode)
                                   : offsetof(WriterHistoryOdbcSampleInfo, historyNode);
    return reinterpret_cast<WriterHistoryOdbcSampleInfo *>(reinterpret_cast<char *>(node) - offset);
}

// Fills the shared key parameter that the instance statements read. There is one such buffer for
// the history, so it has to be set again before a statement is run for another instance.
void WriterHistoryOdbcExpiry_setKeyHashParameter(WriterHistoryOdbc *h, const MIGRtpsKeyHash &key)
{
    MIGRtpsKeyHash network;
    MIGRtpsKeyHash_htoncopy(&network, &key);
    std::memcpy(h->instanceKeyHash, network.value, 16);
    std::memcpy(h->instanceKeyHash + 16, &network.length, 4);
    h->instanceKeyHashParamLength = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;
}

// Reads both counts from the tables into the history and, where the pointers are given, to the
// caller. A failure at either statement sets both to -1, even when the first was read
// successfully, so that no mix of fresh and old counts is used. Returns a retcode, unlike the
// overload below.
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

// The same read without outputs, with the retcode turned into 1 or 0 for callers that test for
// truth.
int WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(WriterHistoryOdbc *h)
{
    return WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, nullptr, nullptr) ==
           WRITERHISTORY_RETCODE_OK;
}

// Builds an instance record and puts it in the cache. A new instance takes its key from keyHash;
// otherwise the row must already be in currentInstance, as instancePresent leaves it after its
// fetch. On failure *out stays null and the record is freed. The result is OK, ERROR, or the
// listener's own non-zero code.
int WriterHistoryOdbcPlugin_instanceCacheAdd(WriterHistoryOdbcInstance **out, WriterHistoryOdbc *h,
                                             int isNew, const void *initParameter,
                                             const MIGRtpsKeyHash *keyHash, int countSamples)
{
    static const char *const context = "WriterHistoryOdbcPlugin_instanceCacheAdd";
    *out = nullptr;
    // The count arrives in currentInstance.sampleCount, next to the row fetched before, so it has
    // to be read before copyFromODBCInstance turns the buffer into the instance.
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
    // The links are process-local, so whatever the record held before is cleared. A null
    // inlineList is what moveToStateList, updateEmptyList and unlink take as "in no list"; a
    // leftover value would make them remove the node from a list it is not in.
    REDAInlineList_init(&instance->sampleInfoList);
    std::memset(&instance->stateNode, 0, sizeof instance->stateNode);
    std::memset(&instance->emptyNode, 0, sizeof instance->emptyNode);
    if (isNew) {
        instance->disposeTime = {0, 0};
        instance->aliveTime = {0, 0};
    }
    // The listener sees the instance fully filled in but before it can be found in the cache, so
    // its refusal needs no removal from there. Its return code is handed on unchanged.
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

// Looks in the cache first and then in the table. With a null out it answers only whether the
// instance exists and caches nothing; otherwise a row that is found is added to the cache with its
// samples counted. NO_INSTANCE means the search succeeded and found nothing, which callers must
// keep apart from ERROR.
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
    // The cursor is closed before the found flag is judged, so the statement can be run again
    // whether or not a row was there.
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

// Rebuilds the cache of disposed instances from the tables. It is invalidated before the read
// starts and again on a failure in the loop or at the end of the iteration, so a partly filled
// cache is not left to pass as the full set.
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
        // A key that cannot be added ends the loop but not the method: the iteration still has to
        // be ended below before the cache is invalidated.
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

/* ------------------------------------------------------------------------
 * The sample-information list and the first available SN */

void WriterHistoryOdbc_removeSampleInfo(WriterHistoryOdbc *h, WriterHistoryOdbcSampleInfo *entry)
{
    if (entry->instanceNode.inlineList != nullptr)
        REDAInlineList_removeNodeEA(entry->instanceNode.inlineList, &entry->instanceNode);
    // The walk position may not point at an entry that is about to go, and its successor has to be
    // read while historyNode is still linked. If the walk stood on the last entry, SN 9, it
    // becomes null and sampleInfoWalkedSn becomes 9, so that sampleInfoWalkStart later resumes
    // with an entry such as 10.
    if (h->sampleInfoWalk == entry) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(&entry->historyNode);
        h->sampleInfoWalk = next != nullptr ? WriterHistoryOdbcAdd_sampleInfoOf(next, 0) : nullptr;
        /* Off the end: the walk resumes after the entry that went. */
        if (next == nullptr) h->sampleInfoWalkedSn = entry->sn;
    }
    auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
    if (list != nullptr) {
        void *samples[2] = {entry->virtualSample, entry->originalVirtualSample};
        // Both pointers may name one virtual sample; it must be removed once only.
        if (samples[1] == samples[0]) samples[1] = nullptr;
        for (void *sample : samples) {
            if (sample == nullptr) continue;
            if (!WriterHistoryVirtualWriterList_removeVirtualSample(
                    list, nullptr, nullptr, static_cast<WriterHistoryVirtualSample *>(sample)))
                WriterHistoryOdbcLog_error("WriterHistoryOdbc_removeSampleInfo", &JIX_LOG_DELETE_s,
                                           "virtual sample");
        }
    }
    entry->virtualSample = entry->originalVirtualSample = nullptr;
    if (entry->historyNode.inlineList != nullptr)
        REDAInlineList_removeNodeEA(entry->historyNode.inlineList, &entry->historyNode);
    entry->instance = nullptr;
    // The embedded entry is a member of the history itself and did not come from the pool, so it
    // must not be returned there.
    if (entry != &h->embeddedSampleInfo && h->sampleInfoPool != nullptr)
        REDAFastBufferPool_returnBuffer(h->sampleInfoPool, entry);
}

// Returns the remembered first available SN or, while that is unknown, reads it from the table.
// The query starts from SN 1; with no row left the answer is nextSn, meaning that the first
// available sample is the one still to be written. Returns 0 on a failed statement, and *sn is
// then not set.
int WriterHistoryOdbcPlugin_computeFirstAvailableSn(REDASequenceNumber *sn, WriterHistoryOdbc *h)
{
    if (!REDASequenceNumber_isUnknown(h->firstAvailableSn)) {
        *sn = h->firstAvailableSn;
        return 1;
    }
    auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
    if (!h->inMemoryState && list != nullptr)
        WriterHistoryVirtualWriterList_invalidateWriterInfo(list);
    h->targetSn = WriterHistoryOdbc_snToBigint(REDASequenceNumber{0, 1});
    int found = 0;
    if (!WriterHistoryOdbcStatement_executeQuery(h, h->selectNextRelevantStmt, 0, COMPUTE_CONTEXT,
                                                 "select sample") ||
        !WriterHistoryOdbcPlugin_fetch(h, h->selectNextRelevantStmt, &found, COMPUTE_CONTEXT,
                                       "fetch sample"))
        return 0;
    const REDASequenceNumber first = found ? WriterHistoryOdbc_bigintToSn(h->snColumn) : h->nextSn;
    // The value is remembered only after the cursor closed, so a failure here leaves
    // firstAvailableSn unknown and the next call reads the table again.
    if (!WriterHistoryOdbcPlugin_closeCursor(h, h->selectNextRelevantStmt, COMPUTE_CONTEXT,
                                             "close cursor"))
        return 0;
    h->firstAvailableSn = first;
    *sn = first;
    return 1;
}

// Called once the sample at firstAvailableSn is gone. Without in-memory state it merely steps one
// SN on; with it, the sample-information list gives the next SN that is really there, so gaps are
// skipped in one step.
int WriterHistoryOdbc_advanceFirstAvailableSn(WriterHistoryOdbc *h)
{
    if (!h->inMemoryState) {
        /* An unknown value stays unknown (the next computation reads the table): one more
         * than it would be SN 0. Nor does it pass the next SN: that sample is still to come. */
        if (!REDASequenceNumber_isUnknown(h->firstAvailableSn) &&
            REDASequenceNumber_isBefore(h->firstAvailableSn, h->nextSn))
            REDASequenceNumber_plusplus(&h->firstAvailableSn);
        return 1;
    }
    if (!WriterHistoryOdbc_removeInvalidSampleInfo(h)) {
        WriterHistoryOdbcLog_fatal("WriterHistoryOdbc_advanceFirstAvailableSn",
                                   &JIX_LOG_ANY_FAILURE_s, "advance first available sn");
        return 0;
    }
    REDAInlineListNode *head = REDAInlineList_getFirst(&h->sampleInfoList);
    if (head == nullptr) {
        h->firstAvailableSn = h->nextSn;
        return 1;
    }
    WriterHistoryOdbcSampleInfo *first = WriterHistoryOdbcAdd_sampleInfoOf(head, 0);
    // Stale entries were dropped above, so the head is at or after firstAvailableSn. With
    // firstAvailableSn 5 and entries 7, 8 the answer is 7 and the list stays. With entries 5, 8
    // the head is the departed sample itself: it is removed below and the answer is 8.
    if (REDASequenceNumber_isAfter(first->sn, h->firstAvailableSn)) {
        h->firstAvailableSn = first->sn;
        return 1;
    }
    // Read before the removal, which unlinks the head and may return it to the pool.
    REDAInlineListNode *next = REDAInlineListNode_getNext(head);
    WriterHistoryOdbc_removeSampleInfo(h, first);
    h->firstAvailableSn =
        next != nullptr ? WriterHistoryOdbcAdd_sampleInfoOf(next, 0)->sn : h->nextSn;
    return 1;
}

// Drops the entries before the first available SN. The list is in ascending SN order, so the loop
// ends at the first entry that is not before it: with first 6 and entries 3, 5, 6, 9 the entries 3
// and 5 go.
int WriterHistoryOdbc_removeInvalidSampleInfo(WriterHistoryOdbc *h)
{
    REDASequenceNumber first;
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        WriterHistoryOdbcLog_fatal("WriterHistoryOdbc_removeInvalidSampleInfo",
                                   &JIX_LOG_ANY_FAILURE_s, "get first available sn");
        return 0;
    }
    while (REDAInlineListNode *head = REDAInlineList_getFirst(&h->sampleInfoList)) {
        WriterHistoryOdbcSampleInfo *entry = WriterHistoryOdbcAdd_sampleInfoOf(head, 0);
        if (!REDASequenceNumber_isBefore(entry->sn, first)) break;
        WriterHistoryOdbc_removeSampleInfo(h, entry);
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Cached samples and their reclaimability */

int WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(WriterHistoryOdbc *h,
                                                     const REDASequenceNumber *sn)
{
    if (!h->inMemoryState) {
        /* Judged by the cached record; a sample not at hand is kept. */
        const WriterHistoryOdbcSample *s = WriterHistoryOdbc_cachedSample(h, *sn);
        return s == nullptr ? 1 : WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0);
    }
    // A sample at or after a threshold is still held by it. With thresholds 8 and 5, SN 6 is past
    // the protocol threshold but still within the keep duration. It is reclaimable when
    // keepDurationMode is off, and kept when it is on. SN 9 with thresholds 8 and 10 is kept in
    // that mode only if a positive acknowledgment is expected.
    const bool protocol = !REDASequenceNumber_isBefore(*sn, h->inMemoryThresholds[0]);
    const bool keep = !REDASequenceNumber_isBefore(*sn, h->inMemoryThresholds[1]);
    if (!h->keepDurationMode) return protocol;
    return h->positiveAckExpected ? (protocol || keep) : keep;
}

// With in-memory state the record's columns and stateOnly are ignored, as the thresholds are the
// authority there.
int WriterHistoryOdbcPlugin_isNonReclaimableSample(WriterHistoryOdbc *h,
                                                   const WriterHistoryOdbcSample *s, int stateOnly)
{
    if (h->inMemoryState) return WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &s->sn);
    return WriterHistoryOdbc_nonReclaimableColumns(h, s->sampleState, s->isAppack, s->isDurack,
                                                   stateOnly);
}

// The state is tested first: up to NOT_ELAPSED the sample is held whatever its flags say. After
// that stateOnly ends the test, and otherwise a missing durable acknowledgment holds the sample,
// while a missing application acknowledgment holds it only when that feature is enabled.
bool WriterHistoryOdbc_nonReclaimableColumns(const WriterHistoryOdbc *h, uint8_t state,
                                             uint8_t appack, uint8_t durack, int stateOnly)
{
    if (state <= WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED) return true;
    if (stateOnly) return false;
    return durack == 0 || (h->appAckEnabled && appack == 0);
}

// Looks in the cache only. Null means "not cached", not "no such sample": its row may still exist,
// and callers that need it read the row themselves.
WriterHistoryOdbcSample *WriterHistoryOdbc_cachedSample(WriterHistoryOdbc *h,
                                                        const REDASequenceNumber &sn)
{
    void *record = nullptr;
    if (!WriterHistoryOdbcCache_findNode(&record, &h->sampleCache, &sn)) return nullptr;
    return static_cast<WriterHistoryOdbcSample *>(record);
}

/* ------------------------------------------------------------------------
 * Removing samples and instances */

namespace {

void removeVirtualSamplesOf(WriterHistoryOdbc *h, const WriterHistoryOdbcSample *s,
                            const char *context)
{
    auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
    if (list == nullptr) return;
    /* Under the GUIDs the add counted the sample in: the writer's own and
     * its original writer's. */
    if (!WriterHistoryVirtualWriterList_removeVirtualSample(list, &h->writerGuid, &s->sn, nullptr))
        WriterHistoryOdbcLog_warn(context, &JIX_LOG_DELETE_s, "virtual sample");
    // When the two GUIDs are equal the call above has already removed the sample, and a second
    // removal would look for an entry that is gone. A failed removal is only a warning; the
    // sample's own removal goes on.
    if (std::memcmp(&s->virtualGuid, &h->writerGuid, sizeof s->virtualGuid) != 0 &&
        !WriterHistoryVirtualWriterList_removeVirtualSample(list, &s->virtualGuid, &s->virtualSn,
                                                            nullptr))
        WriterHistoryOdbcLog_warn(context, &JIX_LOG_DELETE_s, "virtual sample");
}

void unlink(REDAInlineListNode *node)
{
    if (node->inlineList != nullptr) REDAInlineList_removeNodeEA(node->inlineList, node);
}

}  // namespace

// Keeps the published statistic equal to the working count; setting sampleCount directly would let
// the two drift apart.
void WriterHistoryOdbc_setSampleCount(WriterHistoryOdbc *h, int32_t count)
{
    h->sampleCount = count;
    h->statistics.sampleCount = count;
}

// Listing happens exactly at 0, when the last sample of the instance, stored or not, has gone. The
// sample must therefore still be counted when this is called.
void WriterHistoryOdbc_lowerInstanceSamples(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i)
{
    if (i == nullptr) return;
    --i->sampleCount;
    if (i->sampleCount == 0) WriterHistoryOdbc_listEmptyInstance(h, i);
}

// Deletes one sample row together with the rows that must outlive it, as one transaction. The
// counters must still include this sample, because the tests below look for "one stored sample
// left". They are not changed here: the caller lowers them after success. On failure the work is
// rolled back and 0 returned, so the counters still match the table.
int WriterHistoryOdbc_deleteSampleRow(WriterHistoryOdbc *h, const REDASequenceNumber &sn,
                                      WriterHistoryOdbcInstance *i, const char *context,
                                      const char *action)
{
    h->targetSn = WriterHistoryOdbc_snToBigint(sn);
    if (!WriterHistoryOdbcStatement_execute(h, h->deleteSampleStmt, 1, context, action)) {
        WriterHistoryOdbcPlugin_rollbackTx(h->connection);
        return 0;
    }
    // True when this is the instance's last stored row: 3 samples of which 2 are unstored leave 1.
    // The instance's state is then written to its own row, since no sample row remains after this
    // delete.
    if (i != nullptr && !h->keyless && i->sampleCount - i->unstoredSamples == 1 &&
        h->property.deadlinePeriod.sec == JIX_NTP_TIME_SEC_INFINITE &&
        h->localDurabilityKind != 0) {
        if (!WriterHistoryOdbcPlugin_copyToODBCInstance(h, i)) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "copy instance");
            WriterHistoryOdbcPlugin_rollbackTx(h->connection);
            return 0;
        }
        if (!WriterHistoryOdbcStatement_execute(h, h->updateInstanceManualStmt, 1, context,
                                                "update instance")) {
            WriterHistoryOdbcPlugin_rollbackTx(h->connection);
            return 0;
        }
    }
    // The same idea for the whole history: with the last stored sample leaving, the last SN and
    // source timestamp are saved in the writer history row.
    if (h->sampleCount - h->unstoredSampleCount == 1 &&
        !WriterHistoryOdbc_writeWriterHistoryRow(h, context)) {
        WriterHistoryOdbcPlugin_rollbackTx(h->connection);
        return 0;
    }
    if (!WriterHistoryOdbc_commitIfImmediate(h, context)) return 0;
    return 1;
}

// Removes a sample in two stages, its row and then its cached record. A lent record loses its row
// but stays, counted as unstored, so *removed is 0 although the call succeeds. *removed is set as
// soon as the record is released, so it can be 1 even when a later step makes the call return 0.
int WriterHistoryOdbcPlugin_checkRemoveSample(int *removed, int *instanceRemoved,
                                              WriterHistoryOdbc *h, WriterHistoryOdbcSample *s,
                                              int advance, int instanceFlag)
{
    static const char *const context = "WriterHistoryOdbcPlugin_checkRemoveSample";
    *removed = 0;
    *instanceRemoved = 0;
    // Both are copied out because the cache releases s in step 4, while steps 5 and 6 still need
    // them.
    WriterHistoryOdbcInstance *instance = s->instance;
    const REDASequenceNumber sn = s->sn;
    /* 1. The row. */
    if (s->stored) {
        if (!WriterHistoryOdbc_deleteSampleRow(h, sn, instance, context, "delete sample")) return 0;
        s->stored = 0;
        if (h->lastCoherentSetEnd == s) h->lastCoherentSetEnd = nullptr;
        // The sample is now in memory without a row, so it moves from the stored to the unstored
        // side while the total stays. With 4 samples and none unstored, a lent one leaves 4 and 1,
        // that is 3 rows. One that is not lent goes on to step 4, which brings the counts to 3 and
        // 0.
        ++h->unstoredSampleCount;
        if (instance != nullptr) ++instance->unstoredSamples;
    }
    /* 2. */
    s->sampleState = WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED;
    // With both flags set, nonReclaimableColumns judges a record that stays behind by its state
    // alone.
    s->isAppack = 1;
    s->isDurack = 1;
    /* 3. */
    if (!h->inMemoryState) removeVirtualSamplesOf(h, s, context);
    /* 4. A record nobody holds leaves with its row. */
    if (s->loanCount == 0 && !s->notCached) {
        // Needed here as well as in step 1: a record that had already lost its row skips step 1,
        // yet its memory is released now and the history must not keep pointing to it.
        if (h->lastCoherentSetEnd == s) h->lastCoherentSetEnd = nullptr;
        if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, s)) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "remove sample from cache");
            return 0;
        }
        s = nullptr; /* released by the cache */
        *removed = 1;
        if (instance != nullptr) {
            --instance->unstoredSamples;
            WriterHistoryOdbc_lowerInstanceSamples(h, instance);
        }
        --h->unstoredSampleCount;
        WriterHistoryOdbc_setSampleCount(h, h->sampleCount - 1);
    }
    /* 5. */
    if (advance && REDASequenceNumber_isEqual(sn, h->firstAvailableSn) &&
        !WriterHistoryOdbc_advanceFirstAvailableSn(h))
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "advance first available sn");
    /* 6. */
    if (instanceFlag && !h->keyless && instance != nullptr &&
        instance->sampleCount - instance->unstoredSamples == 0) {
        // Reached only when no stored sample of the instance is left; whether the instance really
        // goes is decided there.
        if (!WriterHistoryOdbcPlugin_checkRemoveInstance(instanceRemoved, h, instance, 0)) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "check instance removal");
            return 0;
        }
    }
    return 1;
}

// Drops an instance that is unregistered and has no stored samples. A return of 1 does not mean it
// went: 1 with *removed 0 means that it has to stay, and 0 is an error. As in checkRemoveSample
// the row goes first and the record later, so a further call may finish what a loan held up.
int WriterHistoryOdbcPlugin_checkRemoveInstance(int *removed, WriterHistoryOdbc *h,
                                                WriterHistoryOdbcInstance *i, int replace)
{
    static const char *const context = "WriterHistoryOdbcPlugin_checkRemoveInstance";
    if (removed != nullptr) *removed = 0;
    /* A keyless writer's single instance is not cached and has no row of its own to drop. */
    if (h->keyless || i == nullptr) return 1;
    if (i->registered || i->sampleCount - i->unstoredSamples > 0) return 1;
    if (i->stored) {
        // This fills currentInstance, the shared row buffer, and the key parameter is taken from
        // there. A caller that still needs a row it read into that buffer must have copied it
        // before.
        WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdate(h, i);
        std::memcpy(h->instanceKeyHash, h->currentInstance.keyHash, sizeof h->instanceKeyHash);
        h->instanceKeyHashParamLength = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;
        if (!WriterHistoryOdbcStatement_execute(h, h->deleteInstanceStmt, 1, context,
                                                "delete instance"))
            return 0;
        // A later call for the same instance, once its loans are back, then skips the delete and
        // goes straight to the record.
        i->stored = 0;
        if (i->disposed && !h->inMemoryState)
            WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&h->disposedInstanceCache,
                                                                 h->instanceKeyHash);
    }
    /* The record stays while anything still refers to it: a loan, or an unstored sample. */
    if (i->loanCount != 0 || i->samplesOnLoan != 0 || i->sampleCount != 0) return 1;
    // The listener is told only when the instance makes way for another one, and while the record
    // still exists, because it is given the record's own key.
    if (replace && h->listener.onReplaceInstance != nullptr &&
        h->listener.onReplaceInstance(&h->listener, &i->keyHash) != 0) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "on replace instance");
        return 0;
    }
    // The list nodes are part of the record, so they must be unlinked before the cache releases
    // it; otherwise the state and empty lists would point into released memory.
    unlink(&i->emptyNode);
    unlink(&i->stateNode);
    if (!WriterHistoryOdbcCache_removeNode(&h->instanceCache, i)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "remove instance from cache");
        return 1;
    }
    if (removed != nullptr) *removed = 1;
    --h->instanceCount;
    return 1;
}

/* ------------------------------------------------------------------------
 * The in-memory sample-information walk and thresholds (acknowledgment and
 * expiry both move them) */

namespace {

// The largest time, used as "no deadline" and for samples whose timestamp cannot be found; it
// compares later than a finite threshold.
const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, 0xFFFFFFFFu};

}  // namespace

/* The sample-information entry the in-memory walk starts at: the walk
 * position, else the first entry after the last SN the walk passed. */
WriterHistoryOdbcSampleInfo *WriterHistoryOdbc_sampleInfoWalkStart(WriterHistoryOdbc *h)
{
    if (h->sampleInfoWalk != nullptr) return h->sampleInfoWalk;
    // Searches backwards and stops at the first entry at or before the last walked SN. With
    // entries 4, 7, 9 and walked SN 7 the start is 9; with walked SN 9 it is null, as nothing new
    // has come. A walked SN of 0 means that no entry was passed yet, so the search runs through to
    // the first entry.
    REDAInlineListNode *n = REDAInlineList_getLast(&h->sampleInfoList);
    REDAInlineListNode *start = nullptr;
    const REDASequenceNumber zero = {0, 0};
    while (n != nullptr && n != &h->sampleInfoList.sentinel) {
        // The cast takes historyNode to be the first member of the entry, and nextSampleInfo does
        // the same. Moving that field would break both, unlike sampleInfoOf, which uses its
        // offset.
        auto *e = reinterpret_cast<WriterHistoryOdbcSampleInfo *>(n);
        if (!REDASequenceNumber_isEqual(h->sampleInfoWalkedSn, zero) &&
            !REDASequenceNumber_isBefore(h->sampleInfoWalkedSn, e->sn))
            break;
        start = n;
        n = REDAInlineListNode_getPrev(n);
    }
    return reinterpret_cast<WriterHistoryOdbcSampleInfo *>(start);
}

WriterHistoryOdbcSampleInfo *WriterHistoryOdbc_nextSampleInfo(WriterHistoryOdbcSampleInfo *e)
{
    // Gives null after the last entry, which ends the loops over the list.
    return reinterpret_cast<WriterHistoryOdbcSampleInfo *>(
        REDAInlineListNode_getNext(&e->historyNode));
}

/* Reads the row of sn into the staging sample (findSampleStmt).
 * Returns: 1 with *found, or 0 (logged in context). */
int WriterHistoryOdbc_readSampleRow(WriterHistoryOdbc *h, const REDASequenceNumber &sn, int *found,
                                    const char *context)
{
    *found = 0;
    SQLHSTMT st = h->findSampleStmt;
    // targetSn is one parameter shared by several statements, so it is set right before each use.
    // The row is read from the staging columns after this returns; with *found 0 those columns
    // hold nothing of this sample, and the next read overwrites them.
    h->targetSn = WriterHistoryOdbc_snToBigint(sn);
    if (st == nullptr || !WriterHistoryOdbcStatement_execute(h, st, 1, context, "select sample") ||
        !WriterHistoryOdbcPlugin_fetch(h, st, found, context, "fetch sample"))
        return 0;
    return WriterHistoryOdbcPlugin_closeCursor(h, st, context, "close cursor");
}

/* The writer timestamp of the sample of sn: its record's, else its row's;
 * infinite when neither is there. Returns: 1, or 0 on a failed read. */
int WriterHistoryOdbc_writerTimestampOf(WriterHistoryOdbc *h, const REDASequenceNumber &sn,
                                        JIXNtpTime *out, const char *context)
{
    *out = INFINITE_TIME;
    // The cached record is preferred because it saves a query. The infinite default makes an entry
    // with neither record nor row look as if its keep duration had not elapsed, so the
    // keep-duration walk stops at it.
    const WriterHistoryOdbcSample *s = WriterHistoryOdbc_cachedSample(h, sn);
    if (s != nullptr) {
        *out = s->writerTimestamp;
        return 1;
    }
    int found = 0;
    if (!WriterHistoryOdbc_readSampleRow(h, sn, &found, context)) return 0;
    if (found) *out = WriterHistoryOdbc_bigintToTime(h->writerTimestampColumn);
    return 1;
}

// Keeps a threshold from resting on a sample that has been removed. With thresholds 5 and 9,
// removing SN 5 moves the first to 6 and leaves the second; a threshold that is not equal to sn
// does not change.
void WriterHistoryOdbc_raiseThresholdsAt(WriterHistoryOdbc *h, const REDASequenceNumber &sn)
{
    for (REDASequenceNumber &t : h->inMemoryThresholds)
        if (REDASequenceNumber_isEqual(t, sn)) t = REDASequenceNumber_successor(t);
}

namespace {

// Lowers the two history counts and the instance's count together. An unknown count (-1) is left
// alone, since subtracting from it would turn the mark into a number. A negative value gives back
// what was taken, and 0 changes nothing.
void lowerThreeCounts(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance, int32_t by)
{
    if (h->nonReclaimableSamples != -1) h->nonReclaimableSamples -= by;
    if (h->protocolUnackedSamples != -1) h->protocolUnackedSamples -= by;
    if (instance != nullptr) instance->nonReclaimableSampleCount -= by;
}

}  // namespace

// Moves the protocol and keep-duration thresholds forward, then handles the entries both now let
// go. *changed tells the caller that room may have become free. The walk position is kept between
// calls, so entries already handled are not counted down twice.
int WriterHistoryOdbcPlugin_adjustFirstNonReclaimableSnWithInMemoryState(
    WriterHistoryOdbc *h, int *changed, REDASequenceNumber *keepDurationSn,
    JIXNtpTime *keepDurationDeadline, const REDASequenceNumber *newProtocolThreshold, int32_t,
    const JIXNtpTime *now)
{
    static const char *const context =
        "WriterHistoryOdbcPlugin_adjustFirstNonReclaimableSnWithInMemoryState";
    *changed = 0;
    /* 1. */
    if (!WriterHistoryOdbc_removeInvalidSampleInfo(h)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "remove invalid sample info");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    /* Never back (a lower acknowledgment changes nothing): the samples the threshold passed
     * were counted down, and the restored entries below it came reclaimable, never counted. */
    if (newProtocolThreshold != nullptr &&
        REDASequenceNumber_isBefore(h->inMemoryThresholds[0], *newProtocolThreshold))
        h->inMemoryThresholds[0] = *newProtocolThreshold;
    if (keepDurationSn != nullptr) *keepDurationSn = REDA_SEQUENCE_NUMBER_MAX;
    if (keepDurationDeadline != nullptr) *keepDurationDeadline = INFINITE_TIME;
    /* 2. */
    const JIXNtpTime time = now != nullptr ? *now : h->currentTime;
    // A sample is past its keep duration when it was written at or before this time. At time 100
    // with a keep duration of 30 the threshold is 70. With an infinite duration it is 0, so that
    // samples with a later timestamp do not elapse.
    const JIXNtpTime threshold = h->keepDuration.sec == JIX_NTP_TIME_SEC_INFINITE
                                     ? JIXNtpTime{0, 0}
                                     : JIXNtpTime_subtract(time, h->keepDuration);
    /* 3. The first entry whose keep duration has not elapsed. */
    REDASequenceNumber keepSn = h->nextSn;
    JIXNtpTime deadline = INFINITE_TIME;
    if (h->keepDurationMode) {
        for (WriterHistoryOdbcSampleInfo *e = WriterHistoryOdbc_sampleInfoWalkStart(h);
             e != nullptr; e = WriterHistoryOdbc_nextSampleInfo(e)) {
            // Entries before the present threshold elapsed in an earlier call; skipping them saves
            // reading their timestamps and keeps the threshold from going back.
            if (REDASequenceNumber_isBefore(e->sn, h->inMemoryThresholds[1])) continue;
            JIXNtpTime written;
            if (!WriterHistoryOdbc_writerTimestampOf(h, e->sn, &written, context))
                return WRITERHISTORY_RETCODE_ERROR;
            // With threshold 70, a sample written at 70 has elapsed and one written at 71 has not.
            // The latter becomes the new threshold, with deadline 71 + 30 = 101. If none
            // qualifies, keepSn stays nextSn and the deadline infinite: there is nothing to wait
            // for.
            if (JIXNtpTime_compare(written, threshold) <= 0) continue;
            keepSn = e->sn;
            deadline = JIXNtpTime_addSaturating(written, h->keepDuration);
            break;
        }
    }
    h->inMemoryThresholds[1] = keepSn;
    if (keepDurationSn != nullptr) *keepDurationSn = keepSn;
    if (keepDurationDeadline != nullptr) *keepDurationDeadline = deadline;
    /* 4. Every entry that became reclaimable. */
    WriterHistoryOdbcSampleInfo *e = WriterHistoryOdbc_sampleInfoWalkStart(h);
    while (e != nullptr && !WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &e->sn)) {
        // Successor, SN and instance are read now because the entry may be back in its pool before
        // the end of this round.
        WriterHistoryOdbcSampleInfo *following = WriterHistoryOdbc_nextSampleInfo(e);
        const REDASequenceNumber sn = e->sn;
        WriterHistoryOdbcInstance *instance = e->instance;
        // If this was the last entry, following is null and the walk ends without a position; this
        // SN is what lets the next call resume behind it.
        h->sampleInfoWalkedSn = sn;
        WriterHistoryOdbcSample *s = WriterHistoryOdbc_cachedSample(h, sn);
        /* a restored entry came reclaimable and was never counted */
        const int32_t counted = REDASequenceNumber_isBefore(sn, h->restoredBelowSn) ? 0 : 1;
        // With a local durability kind other than 0 a reclaimable sample is only counted down, and
        // its row and entry stay until something needs the room. With kind 0 the sample is removed
        // right here.
        if (!(h->localDurabilityKind == 0)) {
            lowerThreeCounts(h, instance, counted);
            /* A row without a cached record is room the add path can take at once; a lent
             * record's room comes with its last loan. */
            if (s == nullptr || s->loanCount == 0) *changed = 1;
            h->sampleInfoWalk = following;
            e = following;
            continue;
        }
        if (s != nullptr) {
            lowerThreeCounts(h, instance, counted);
            int removed = 0, instanceRemoved = 0;
            // Both flags must be 0. With in-memory state, advancing in there would remove entry e
            // itself when it is the first available one, while e is still used below. Checking the
            // instance in there could release it before this loop is done with it.
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h, s, 0,
                                                           0)) {
                WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "remove sample");
                if (!removed && WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &sn))
                    lowerThreeCounts(h, instance, -counted);
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (removed) *changed = 1;
            WriterHistoryOdbc_raiseThresholdsAt(h, sn);
        } else {
            // Nothing is cached, so only the row is deleted, and the counters are lowered after
            // it: deleteSampleRow finds the last row by counting this sample as still there.
            if (!WriterHistoryOdbc_deleteSampleRow(h, sn, instance, context, "delete sample"))
                return WRITERHISTORY_RETCODE_ERROR;
            WriterHistoryOdbc_lowerInstanceSamples(h, instance);
            WriterHistoryOdbc_setSampleCount(h, h->sampleCount - 1);
            lowerThreeCounts(h, instance, counted);
            *changed = 1;
        }
        WriterHistoryOdbc_removeSampleInfo(h, e);
        // Runs after the entry has left the list, so the head that advanceFirstAvailableSn finds
        // is already a later sample, and its SN becomes the new first available one.
        if (REDASequenceNumber_isEqual(sn, h->firstAvailableSn) &&
            !WriterHistoryOdbc_advanceFirstAvailableSn(h)) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s,
                                       "advance first available sn");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // Done last, because it may release the instance, whose counts the steps above still
        // change.
        if (!h->keyless && instance != nullptr &&
            instance->sampleCount - instance->unstoredSamples == 0 &&
            !WriterHistoryOdbcPlugin_checkRemoveInstance(nullptr, h, instance, 0)) {
            WriterHistoryOdbcLog_error(
                context, &JIX_LOG_ANY_FAILURE_s,
                s != nullptr ? "remove instance" : "check for instance removal");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        e = following;
    }
    /* 5. */
    h->sampleInfoWalk = e;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * The lifespan prune over the in-memory sample-information list (every
 * operation that finds an expired sample with in-memory state calls it) */

namespace {

/* What the in-memory walk needs of an entry's sample: its kind and writer timestamp, from the
 * cached record or, when it is not cached, from its row (the entry does not carry them).
 * Returns: 1 with *present (0: neither record nor row), or 0 (logged). */
int sampleOfEntry(WriterHistoryOdbc *h, const WriterHistoryOdbcSampleInfo *e,
                  WriterHistoryOdbcSample **cached, int32_t *kind, JIXNtpTime *writerTime,
                  int *present, const char *context)
{
    void *record = nullptr;
    *cached = nullptr;
    *present = 1;
    if (WriterHistoryOdbcCache_findNode(&record, &h->sampleCache, &e->sn)) {
        *cached = static_cast<WriterHistoryOdbcSample *>(record);
        *kind = (*cached)->kind;
        *writerTime = (*cached)->writerTimestamp;
        return 1;
    }
    // When no row is found, kind and time are whatever the staging columns held before, so the
    // caller has to test *present before using them.
    SQLHSTMT find = h->findSampleStmt;
    h->targetSn = WriterHistoryOdbc_snToBigint(e->sn);
    int found = 0;
    if (!WriterHistoryOdbcStatement_execute(h, find, 1, context, "find sample") ||
        !WriterHistoryOdbcPlugin_fetch(h, find, &found, context, "fetch find sample") ||
        !WriterHistoryOdbcPlugin_closeCursor(h, find, context, "close cursor"))
        return 0;
    *present = found;
    *kind = h->currentSample.kind;
    *writerTime = WriterHistoryOdbc_bigintToTime(h->writerTimestampColumn);
    return 1;
}

/* Deletes the row of an expired write that is not cached, with the rows that persist the
 * state once the last row goes. Returns: 1, or 0 (logged; rolled back). */
int deleteExpiredRow(WriterHistoryOdbc *h, const REDASequenceNumber &sn,
                     WriterHistoryOdbcInstance *instance, const char *context)
{
    h->targetSn = WriterHistoryOdbc_snToBigint(sn);
    int ok =
        WriterHistoryOdbcStatement_execute(h, h->deleteSampleStmt, 1, context, "delete sample");
    // The counts still include the sample being deleted, hence the -1: 3 samples with 2 unstored
    // means that this was the instance's last row. Its state is then saved in its own row, within
    // the same transaction.
    if (ok && !h->keyless && instance != nullptr &&
        instance->sampleCount - 1 == instance->unstoredSamples &&
        JIXNtpTime_isInfinite(h->property.deadlinePeriod) &&
        !WriterHistoryOdbcExpiry_isVolatile(h)) {
        if (!WriterHistoryOdbcPlugin_copyToODBCInstance(h, instance)) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "copy instance");
            ok = 0;
        } else {
            ok = WriterHistoryOdbcStatement_execute(h, h->updateInstanceManualStmt, 1, context,
                                                    "update instance");
        }
    }
    if (ok && h->sampleCount - 1 == h->unstoredSampleCount)
        ok = WriterHistoryOdbc_writeWriterHistoryRow(h, context);
    if (ok) ok = WriterHistoryOdbc_commitIfImmediate(h, context);
    // The one rollback for all the steps, so that a failed state update does not leave the sample
    // deleted in the pending transaction. Lowering the counts is left to the caller, after
    // success.
    if (!ok) WriterHistoryOdbcPlugin_rollbackTx(h->connection);
    return ok;
}

}  // namespace

// Removes expired writes from the front of the sample-information list, with their rows and with
// the instances left empty. *changed is set when a row without a cached record was deleted or a
// cached record was released; a lent record that only lost its row does not set it. Returns 0 on
// failure; samples removed before it stay removed.
int WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(int *changed, int *instanceRemoved,
                                                           WriterHistoryOdbc *h)
{
    static const char *const context = "WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState";
    *changed = 0;
    *instanceRemoved = 0;
    // Comes before the test of the lifespan, so entries before the first available SN are dropped
    // even when samples do not expire.
    if (!WriterHistoryOdbc_removeInvalidSampleInfo(h)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "remove invalid sample info");
        return 0;
    }
    if (WriterHistoryOdbcExpiry_lifespanIsInfinite(h)) return 1;
    const JIXNtpTime threshold = WriterHistoryOdbcExpiry_setLifespanThreshold(h);
    // Samples of other kinds are not removed here, so the first one met becomes the first
    // available SN and stays it. With 3 an expired write, 4 of another kind and 5 an expired
    // write, removing 3 and then 5 leaves firstAvailableSn at 4.
    int otherKindMet = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&h->sampleInfoList);
    while (node != nullptr) {
        WriterHistoryOdbcSampleInfo *e = WriterHistoryOdbcAdd_sampleInfoOf(node, 0);
        // Read first, since the entry may be returned to its pool before the loop moves on.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        WriterHistoryOdbcSample *s = nullptr;
        int32_t kind = 0;
        JIXNtpTime written = {0, 0};
        int present = 0;
        if (!sampleOfEntry(h, e, &s, &kind, &written, &present, context)) return 0;
        if (!present) {
            /* Nothing left of it: the stale entry goes with the next drop. */
            node = next;
            continue;
        }
        if (kind != WRITERHISTORY_ODBC_KIND_WRITE) {
            if (!otherKindMet) h->firstAvailableSn = e->sn;
            otherKindMet = 1;
            node = next;
            continue;
        }
        // The first write that is still alive ends the prune, which relies on writer timestamps
        // not going down as the SN rises. A sample written exactly at the threshold has expired.
        if (JIXNtpTime_compare(written, threshold) > 0) break;
        const REDASequenceNumber sn = e->sn;
        WriterHistoryOdbcInstance *instance = e->instance;
        // Asked before the thresholds move below: once a threshold equal to sn has been raised,
        // the same question could get another answer.
        const int nonReclaimable = WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &sn);
        if (s != nullptr) {
            /* With in-memory state both reclaimability tests are the thresholds' answer. */
            int moved[2] = {0, 0};
            if (nonReclaimable) {
                --h->protocolUnackedSamples;
                --h->nonReclaimableSamples;
                if (instance != nullptr) --instance->nonReclaimableSampleCount;
            }
            for (int k = 0; k < 2; ++k) {
                // A threshold resting on this sample moves past it, and moved remembers which one
                // did, so that a failed removal can step exactly that one back.
                if (REDASequenceNumber_compare(&h->inMemoryThresholds[k], &sn) == 0) {
                    REDASequenceNumber_plusplus(&h->inMemoryThresholds[k]);
                    moved[k] = 1;
                }
            }
            int removed = 0;
            int removedInstance = 0;
            // As in the threshold update, both flags are 0: the entry, the first available SN and
            // the instance are dealt with below, after the entry has left the list.
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &removedInstance, h, s, 0,
                                                           0)) {
                WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "remove sample");
                // Counts and thresholds are put back only while the record still exists. If it was
                // released before the failure, the sample is really gone and the lowered values
                // are right.
                if (!removed) {
                    if (nonReclaimable) {
                        ++h->protocolUnackedSamples;
                        ++h->nonReclaimableSamples;
                        if (instance != nullptr) ++instance->nonReclaimableSampleCount;
                    }
                    for (int k = 0; k < 2; ++k)
                        if (moved[k]) REDASequenceNumber_minusminus(&h->inMemoryThresholds[k]);
                }
                return 0;
            }
            *changed |= removed;
            *instanceRemoved |= removedInstance;
        } else {
            if (!deleteExpiredRow(h, sn, instance, context)) return 0;
            *changed = 1;
            WriterHistoryOdbc_lowerInstanceSamples(h, instance);
            WriterHistoryOdbc_setSampleCount(h, h->sampleCount - 1);
            if (WriterHistoryOdbcExpiry_isVolatile(h) || nonReclaimable) {
                --h->nonReclaimableSamples;
                if (instance != nullptr) --instance->nonReclaimableSampleCount;
                --h->protocolUnackedSamples;
            }
        }
        // The entry goes even when a lent record stayed behind: its sample has expired and must no
        // longer take part in the walks.
        WriterHistoryOdbc_removeSampleInfo(h, e);
        if (!otherKindMet) {
            WriterHistoryOdbcSampleInfo *head =
                WriterHistoryOdbcAdd_sampleInfoOf(REDAInlineList_getFirst(&h->sampleInfoList), 0);
            h->firstAvailableSn = head != nullptr ? head->sn : h->nextSn;
        }
        if (!h->keyless) {
            int removed = 0;
            // Accepts a null instance and does nothing for it. It may release the instance, so it
            // comes after the last use of the instance in this round.
            if (!WriterHistoryOdbcPlugin_checkRemoveInstance(&removed, h, instance, 0)) {
                WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                           "check for instance removal");
                return 0;
            }
            *instanceRemoved |= removed;
        }
        node = next;
    }
    return 1;
}
