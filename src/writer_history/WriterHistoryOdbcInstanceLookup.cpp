/* Instance lookup, iteration, loans and purge of the database history.
 *
 * Invariants:
 * 1. An instance handed out by nextInstance carries one loan until the next
 *    nextInstance, endInstanceIteration or a new beginInstanceIteration, so
 *    the instance cache cannot evict it while the caller holds it.
 * 2. A keyed iteration hands out the rows of WI<suffix> in the order of
 *    their stored 20-octet key hash (16 octets, then the length in network
 *    order), from the start key inclusive: the database's order, not the
 *    instance cache's (which compares lengths first).
 * 3. A purge either changes nothing (refused: an open iteration, a lent
 *    sample, a lent instance, or no such instance) or removes the instance,
 *    every sample of it from the sample cache, its sample rows and its row.
 *    Loans are checked before anything is removed.
 * 4. The counts follow every removal: the history's and the instance's
 *    sample counts drop by the unstored samples taken out and by the rows
 *    deleted; without in-memory state the non-reclaimable and
 *    protocol-unacknowledged counts are counted again in the tables, with
 *    it they drop for every sample that leaves (cached records by their
 *    record, the others by their sample-information entry).
 * 5. The walks that purge or delete as they go (disposed instances,
 *    instances without samples) never purge an instance on loan: it stays
 *    for a later walk.
 *
 * The iteration state: closed -> open (beginInstanceIteration) -> open with
 * a current instance on loan (nextInstance) -> closed (endInstanceIteration);
 * a begin over an open iteration returns its loan and closes its cursor
 * first. */
#include "writer_history/WriterHistoryOdbcInstanceLookup.h"

#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcExpiry.h"
#include "writer_history/WriterHistoryOdbcHistory.h"
#include "writer_history/WriterHistoryOdbcLookup.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTables.h"

#include "platform/Invariant.h"

#include <cstddef>
#include <cstring>

namespace {

#define FAIL_LOG(CONTEXT, TEXT) \
    WriterHistoryOdbcLog_error((CONTEXT), &JIX_LOG_ANY_FAILURE_s, (TEXT))

constexpr int32_t INFINITE_SEC = 0x7FFFFFFF;
constexpr int KEY_ROW = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;

const char *const FIND_CONTEXT = "WriterHistoryOdbcPlugin_findInstance";
const char *const RETURN_CONTEXT = "WriterHistoryOdbcPlugin_returnInstanceLoan";
const char *const BEGIN_CONTEXT = "WriterHistoryOdbcPlugin_beginInstanceIteration";
const char *const NEXT_CONTEXT = "WriterHistoryOdbcPlugin_nextInstance";
const char *const END_CONTEXT = "WriterHistoryOdbcPlugin_endInstanceIteration";
const char *const PURGE_CONTEXT = "WriterHistoryOdbcPlugin_purgeInstance";
const char *const DELETE_UNUSED_CONTEXT = "WriterHistoryOdbcPlugin_deleteUnusedInstances";

WriterHistoryOdbc *historyOf(void *handle) { return static_cast<WriterHistoryOdbc *>(handle); }

/* The key hash in the 20-octet row form of the key-hash parameter. */
void keyToRow(uint8_t *row, const MIGRtpsKeyHash &key)
{
    MIGRtpsKeyHash network;
    MIGRtpsKeyHash_htoncopy(&network, &key);
    std::memcpy(row, network.value, 16);
    std::memcpy(row + 16, &network.length, 4);
}

void setKeyParameter(WriterHistoryOdbc *h, const uint8_t *row)
{
    std::memcpy(h->instanceKeyHash, row, KEY_ROW);
    h->instanceKeyHashParamLength = KEY_ROW;
}

int execute(WriterHistoryOdbc *h, SQLHSTMT statement, const char *context, const char *operation)
{
    return WriterHistoryOdbcStatement_execute(h, statement, 1, context, operation);
}

/* The entry steps of the slot operations: refuse after an earlier failure,
 * repair the counts first when a recount is pending. Returns: 1, or 0. */
int enter(WriterHistoryOdbc *h, const char *context)
{
    if (!WriterHistoryOdbc_checkAllowed(h)) return 0;
    if (h->inconsistentState && !WriterHistoryOdbc_restoreStateConsistency(h)) {
        FAIL_LOG(context, "repair inconsistent state");
        return 0;
    }
    return 1;
}

/* The keyless writer's single instance, or NULL while it has none. */
WriterHistoryOdbcInstance *keylessInstance(WriterHistoryOdbc *h)
{
    return h->instanceCount > 0 ? h->scratchInstance : nullptr;
}

/* Looks key up: the keyless writer's instance when its key hash matches in
 * length and octets, else through the instance cache and WI<suffix> (which
 * loads it into the cache). Returns: OK with *out, NO_INSTANCE or ERROR. */
int lookUp(WriterHistoryOdbcInstance **out, WriterHistoryOdbc *h, const MIGRtpsKeyHash *key)
{
    *out = nullptr;
    if (h->keyless) {
        WriterHistoryOdbcInstance *single = keylessInstance(h);
        if (single == nullptr ||
            WriterHistoryOdbcPlugin_compareInstance(key, &single->keyHash) != 0)
            return WRITERHISTORY_RETCODE_NO_INSTANCE;
        *out = single;
        return WRITERHISTORY_RETCODE_OK;
    }
    return WriterHistoryOdbcPlugin_instancePresent(out, h, key);
}

/* One loan of instance goes back; a keyed instance's last loan offers it
 * for removal. Returns: 1 with *removed, or 0 (logged, the history failed). */
int returnLoan(WriterHistoryOdbc *h, int *removed, WriterHistoryOdbcInstance *instance,
               const char *context)
{
    *removed = 0;
    JIX_INVARIANT(instance->loanCount > 0);
    if (instance->loanCount > 0) --instance->loanCount;
    if (h->keyless || instance->loanCount > 0) return 1;
    if (!WriterHistoryOdbcPlugin_checkRemoveInstance(removed, h, instance, 0)) {
        FAIL_LOG(context, "check removal for instance");
        h->failed = 1;
        return 0;
    }
    return 1;
}

/* Returns the loan of the instance the iteration handed out last, if any.
 * Returns: 1, or 0 (logged, the history failed). */
int releaseIterationInstance(WriterHistoryOdbc *h, const char *context)
{
    WriterHistoryOdbcInstance *current = h->iterationInstance;
    if (current == nullptr) return 1;
    h->iterationInstance = nullptr;
    int removed = 0;
    if (!returnLoan(h, &removed, current, context)) {
        FAIL_LOG(context, "return instance loan");
        return 0;
    }
    return 1;
}

int closeIterationCursor(WriterHistoryOdbc *h, const char *context)
{
    if (h->keyless) return 1;
    if (WriterHistoryOdbcPlugin_closeCursor(h, h->selectInstanceIterationStmt, context,
                                            "close cursor"))
        return 1;
    h->failed = 1;
    return 0;
}

/* ------------------------------------------------------------------------
 * Purge */

/* Whether sample belongs to instance: every sample of a keyless writer; a
 * keyed one by its instance or, for a record read back from its row, by
 * its key hash. A keyed writer's end-of-coherent-set marker belongs to no
 * instance, though its key hash (all zero) may be an instance's. */
int belongsTo(const WriterHistoryOdbc *h, const WriterHistoryOdbcSample *sample,
              const WriterHistoryOdbcInstance *instance)
{
    if (h->keyless) return 1;
    if (sample->kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END) return 0;
    return sample->instance == instance || WriterHistoryOdbcPlugin_compareInstance(
                                               &sample->instanceKeyHash, &instance->keyHash) == 0;
}

/* Returns: 1 when the instance or one of its cached samples is on loan. */
int isLent(WriterHistoryOdbc *h, const WriterHistoryOdbcInstance *instance)
{
    if (instance->loanCount > 0 || instance->samplesOnLoan > 0) return 1;
    REDASkiplistNode *node = REDASkiplist_getFirstNode(h->sampleCache.list);
    for (; node != nullptr; node = REDASkiplistNode_getNext(node)) {
        const auto *s = static_cast<const WriterHistoryOdbcSample *>(node->userData);
        if (s->loanCount > 0 && belongsTo(h, s, instance)) return 1;
    }
    return 0;
}

void lowerKnown(int32_t *count)
{
    if (*count > 0) --*count;
}

/* Moves the in-memory first-non-reclaimable trackers past sn when they
 * point at it. */
void passTrackers(WriterHistoryOdbc *h, const REDASequenceNumber &sn)
{
    for (REDASequenceNumber &tracker : h->inMemoryThresholds)
        if (REDASequenceNumber_compare(&tracker, &sn) == 0) REDASequenceNumber_plusplus(&tracker);
}

/* Advances the first available SN when the sample of sn was it.
 * Returns: 1, or 0 (logged). */
int leaveFirstAvailable(WriterHistoryOdbc *h, const REDASequenceNumber &sn)
{
    if (REDASequenceNumber_compare(&sn, &h->firstAvailableSn) != 0) return 1;
    if (WriterHistoryOdbc_advanceFirstAvailableSn(h)) return 1;
    FAIL_LOG(PURGE_CONTEXT, "advance first available sn");
    return 0;
}

/* Takes every cached sample of instance out of the sample cache with its
 * counts. Requires: none of them is on loan. Returns: 1, or 0 (logged). */
int removeCachedSamples(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance)
{
    if (!WriterHistoryOdbcCache_resetIteration(&h->sampleCache)) {
        FAIL_LOG(PURGE_CONTEXT, "reset sample cache iteration");
        return 0;
    }
    void *record = nullptr;
    while (WriterHistoryOdbcCache_getNextNode(&record, &h->sampleCache)) {
        auto *s = static_cast<WriterHistoryOdbcSample *>(record);
        if (!belongsTo(h, s, instance)) continue;
        JIX_INVARIANT(s->loanCount == 0);
        const REDASequenceNumber sn = s->sn;
        const int nonReclaimable = WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0);
        const int protocolUnacked = WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 1);
        const int stored = s->stored;
        /* The end-of-coherent-set marker of a keyless writer goes with the rest. */
        if (h->lastCoherentSetEnd == s) h->lastCoherentSetEnd = nullptr;
        /* The cache's position steps back over the removed node, so the
         * walk goes on with the next record. */
        if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, s)) {
            FAIL_LOG(PURGE_CONTEXT, "remove sample from cache");
            return 0;
        }
        if (!stored) {
            lowerKnown(&h->unstoredSampleCount);
            lowerKnown(&instance->unstoredSamples);
            lowerKnown(&h->sampleCount);
            lowerKnown(&instance->sampleCount);
            h->statistics.sampleCount = h->sampleCount;
        }
        if (nonReclaimable) {
            lowerKnown(&h->nonReclaimableSamples);
            lowerKnown(&instance->nonReclaimableSampleCount);
        }
        if (protocolUnacked) lowerKnown(&h->protocolUnackedSamples);
        if (h->inMemoryState) passTrackers(h, sn);
        if (!leaveFirstAvailable(h, sn)) return 0;
    }
    return 1;
}

/* With in-memory state: lowers the counts for the samples of instance that
 * are not cached (their entries tell their SNs; the cached ones are counted
 * as they leave the cache). */
void lowerUncachedCounts(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance)
{
    static const size_t offset = offsetof(WriterHistoryOdbcSampleInfo, instanceNode);
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->sampleInfoList);
         node != nullptr; node = REDAInlineListNode_getNext(node)) {
        auto *info = reinterpret_cast<WriterHistoryOdbcSampleInfo *>(
            reinterpret_cast<char *>(node) - offset);
        void *cached = nullptr;
        if (WriterHistoryOdbcCache_findNode(&cached, &h->sampleCache, &info->sn) ||
            !WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &info->sn))
            continue;
        lowerKnown(&h->nonReclaimableSamples);
        lowerKnown(&h->protocolUnackedSamples);
        lowerKnown(&instance->nonReclaimableSampleCount);
    }
}

/* With in-memory state: unlinks every sample-information entry of instance
 * from the instance and the history, drops its virtual samples and returns
 * it to its pool. Returns: 1, or 0 (logged). */
int removeSampleInfo(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance)
{
    static const size_t offset = offsetof(WriterHistoryOdbcSampleInfo, instanceNode);
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->sampleInfoList)) {
        auto *info = reinterpret_cast<WriterHistoryOdbcSampleInfo *>(
            reinterpret_cast<char *>(node) - offset);
        const REDASequenceNumber sn = info->sn;
        WriterHistoryOdbc_removeSampleInfo(h, info);
        passTrackers(h, sn);
        if (!leaveFirstAvailable(h, sn)) return 0;
    }
    return 1;
}

/* Deletes every row of the sample table on the general statement handle
 * (keyless writers have no per-instance delete). Returns: 1, or 0 (logged). */
int deleteAllSamples(WriterHistoryOdbc *h)
{
    char text[WRITERHISTORY_ODBC_SQL_SIZE];
    if (!WriterHistoryOdbcStatement_format(text, sizeof text,
                                           "DELETE FROM " WRITERHISTORY_ODBC_TABLE_SAMPLES "%s",
                                           h->tableSuffix)) {
        FAIL_LOG(PURGE_CONTEXT, "sql string too long");
        return 0;
    }
    const WriterHistoryOdbcDirectOptions options = {0, 0, nullptr, nullptr, nullptr};
    return WriterHistoryOdbcStatement_executeDirect(h, text, &options, "delete instance samples",
                                                    PURGE_CONTEXT,
                                                    nullptr) == WRITERHISTORY_ODBC_DIRECT_OK;
}

/* Deletes the rows of instance and commits when the connection commits
 * immediately. Returns: 1, or 0 (logged; rolled back). */
int deleteRows(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance)
{
    WriterHistoryOdbcConnection *c = h->connection;
    uint8_t row[KEY_ROW];
    int rowsDeleted = 0;
    keyToRow(row, instance->keyHash);
    setKeyParameter(h, row);
    if (instance->disposed && !h->inMemoryState &&
        !WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&h->disposedInstanceCache, row)) {
        WriterHistoryOdbcLog_error(PURGE_CONTEXT, &JIX_LOG_REMOVE_FAILURE_s, "instance from cache");
        return 0;
    }
    if (instance->sampleCount > 0) {
        SQLHSTMT deleted = h->deleteInstanceSamplesStmt;
        if (h->keyless) {
            /* A keyless writer's instance holds every row of the table. */
            deleted = h->hStmt;
            if (!deleteAllSamples(h)) goto fail;
        } else if (!execute(h, deleted, PURGE_CONTEXT, "delete instance samples")) {
            goto fail;
        }
        SQLLEN rows = 0;
        if (!WriterHistoryOdbcPlugin_handleODBCError(nullptr, c->driver.SQLRowCount(deleted, &rows),
                                                     WRITERHISTORY_ODBC_HANDLE_STMT, deleted, c, 0,
                                                     1, PURGE_CONTEXT, "rowcount"))
            goto fail;
        if (rows > 0) {
            const int32_t n = static_cast<int32_t>(rows);
            h->sampleCount = h->sampleCount > n ? h->sampleCount - n : 0;
            instance->sampleCount = instance->sampleCount > n ? instance->sampleCount - n : 0;
            h->statistics.sampleCount = h->sampleCount;
            h->firstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
            rowsDeleted = 1;
        }
    }
    if (!h->keyless && instance->stored) {
        if (!execute(h, h->deleteInstanceStmt, PURGE_CONTEXT, "delete instance")) goto fail;
        instance->stored = 0;
    }
    /* The table lost rows, its last or its newest perhaps (the instance may hold the newest
     * row while older rows stay): the WH row keeps the last SN, so a restart does not hand
     * out SNs already given. Last, as it writes on the regular connection, which then holds
     * the database until the commit. */
    if (rowsDeleted) {
        h->lastAvailableSnParam = WriterHistoryOdbc_snToBigint(h->lastAvailableSn);
        h->lastSourceTimestampParam = WriterHistoryOdbc_timeToBigint(h->lastSourceTimestamp);
        if (!execute(h, h->updateWriterHistoryRowStmt, PURGE_CONTEXT, "update writer history row"))
            goto fail;
    }
    if (c->immediateCommit &&
        !WriterHistoryOdbcPlugin_handleODBCError(
            nullptr, c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT),
            WRITERHISTORY_ODBC_HANDLE_DBC, c->manualCommitConnection, c, 0, 1, PURGE_CONTEXT,
            "commit transaction"))
        goto fail;
    return 1;
fail:
    WriterHistoryOdbcPlugin_rollbackTx(c);
    return 0;
}

/* The purge of the instance of key. Returns: a plug-in result code; ERROR
 * also sets the failed flag. */
int purge(WriterHistoryOdbc *h, const MIGRtpsKeyHash *key)
{
    if (!enter(h, PURGE_CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    if (h->instanceIterationOpen || h->sampleIterationStmt != nullptr)
        return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
    WriterHistoryOdbcInstance *instance = nullptr;
    if (lookUp(&instance, h, key) != WRITERHISTORY_RETCODE_OK)
        return WRITERHISTORY_RETCODE_NO_INSTANCE;
    /* Refused before anything is touched: a refused purge changes nothing. */
    if (isLent(h, instance)) return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
    const int registered = instance->registered;
    if (h->inMemoryState) lowerUncachedCounts(h, instance);
    if (!removeCachedSamples(h, instance) || (h->inMemoryState && !removeSampleInfo(h, instance)))
        goto fail;
    if ((instance->stored || instance->sampleCount > 0) && !deleteRows(h, instance)) goto fail;
    if (!h->keyless) {
        /* The cache's on-remove finalizes and frees the record; the
         * instance is gone from the tables whatever it reports. */
        if (!WriterHistoryOdbcCache_removeNode(&h->instanceCache, instance))
            FAIL_LOG(PURGE_CONTEXT, "remove instance from cache");
        lowerKnown(&h->instanceCount);
        if (registered) lowerKnown(&h->aliveInstanceCount);
    }
    {
        REDASequenceNumber first;
        if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
            FAIL_LOG(PURGE_CONTEXT, "compute first available sn");
            goto fail;
        }
        h->firstAvailableSn = first;
        h->lastFirstAvailableSn = first;
    }
    if (!h->inMemoryState && WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(
                                 h, nullptr, nullptr) != WRITERHISTORY_RETCODE_OK) {
        FAIL_LOG(PURGE_CONTEXT, "get non reclaimable sample count");
        goto fail;
    }
    return WRITERHISTORY_RETCODE_OK;
fail:
    h->failed = 1;
    return WRITERHISTORY_RETCODE_ERROR;
}

/* Fetches the sample count of the instance whose row key is in the
 * key-hash parameter. Returns: 1 with *count, or 0 (logged). */
int countInstanceSamples(WriterHistoryOdbc *h, uint32_t *count, const char *context)
{
    *count = 0;
    if (!execute(h, h->countInstanceSamplesStmt, context, "count instance samples")) return 0;
    int found = 0;
    if (!WriterHistoryOdbcPlugin_fetch(h, h->countInstanceSamplesStmt, &found, context,
                                       "fetch instance sample count"))
        return 0;
    if (!WriterHistoryOdbcPlugin_closeCursor(h, h->countInstanceSamplesStmt, context,
                                             "close cursor"))
        return 0;
    *count = found ? h->currentInstance.sampleCount : 0;
    return 1;
}

int replaceNotice(WriterHistoryOdbc *h, const MIGRtpsKeyHash &key, const char *context)
{
    if (h->listener.onReplaceInstance == nullptr ||
        h->listener.onReplaceInstance(&h->listener, &key) == 0)
        return 1;
    FAIL_LOG(context, "on replace instance");
    return 0;
}

/* The cached instance of key, or NULL. */
WriterHistoryOdbcInstance *cachedInstance(WriterHistoryOdbc *h, const MIGRtpsKeyHash &key)
{
    void *record = nullptr;
    WriterHistoryOdbcCache_findNode(&record, &h->instanceCache, &key);
    return static_cast<WriterHistoryOdbcInstance *>(record);
}

/* Whether the row whose key is in the key-hash parameter is disposed, read
 * when the disposed-instance cache is in use. Returns: 1 with *disposed, or 0
 * (logged). */
int rowDisposed(WriterHistoryOdbc *h, int *disposed, const char *context)
{
    *disposed = 0;
    if (h->inMemoryState ||
        !WriterHistoryOdbcDisposedInstanceCache_isInitialized(&h->disposedInstanceCache))
        return 1;
    SQLHSTMT find = h->findInstanceStmt;
    int found = 0;
    if (!execute(h, find, context, "execute select instance statement") ||
        !WriterHistoryOdbcPlugin_fetch(h, find, &found, context, "fetch instance") ||
        !WriterHistoryOdbcPlugin_closeCursor(h, find, context, "close cursor"))
        return 0;
    *disposed = found && h->currentInstance.disposed != 0;
    return 1;
}

/* Deletes the row of an instance that is not cached, whose key is in the
 * key-hash parameter; a disposed one leaves the disposed-instance cache with
 * it, as a cached one does. Returns: 1, or 0 (logged). */
int deleteUncachedRow(WriterHistoryOdbc *h, const MIGRtpsKeyHash &key, const char *context)
{
    if (!replaceNotice(h, key, context)) return 0;
    int disposed = 0;
    if (!rowDisposed(h, &disposed, context)) return 0;
    if (!execute(h, h->deleteInstanceStmt, context, "delete instance")) return 0;
    lowerKnown(&h->instanceCount);
    if (disposed)
        WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&h->disposedInstanceCache,
                                                             h->instanceKeyHash);
    return 1;
}

/* What a walk over instance rows does with one without samples. */
enum WalkStep { WALK_ON, WALK_STOP, WALK_FAIL };
typedef WalkStep (*EmptyInstanceVisit)(int *deleted, WriterHistoryOdbc *h,
                                       const MIGRtpsKeyHash &key);

/* Walks the rows of walk (selected by its key hash), counts each one's
 * samples and hands those without any to visit, whose key is then in the
 * key-hash parameter. Returns: 1 with *deleted, or 0 (logged; cursor
 * closed). */
int walkEmptyInstances(int *deleted, WriterHistoryOdbc *h, SQLHSTMT walk, const char *select,
                       const char *fetch, EmptyInstanceVisit visit)
{
    const char *const context = DELETE_UNUSED_CONTEXT;
    if (!execute(h, walk, context, select)) return 0;
    for (;;) {
        int found = 0;
        if (!WriterHistoryOdbcPlugin_fetch(h, walk, &found, context, fetch)) return 0;
        if (!found) break;
        uint8_t row[KEY_ROW];
        std::memcpy(row, h->currentInstance.keyHash, KEY_ROW);
        setKeyParameter(h, row);
        uint32_t samples = 0;
        if (!countInstanceSamples(h, &samples, context)) goto fail;
        if (samples > 0) continue;
        const WalkStep step = visit(deleted, h, WriterHistoryOdbcExpiry_keyHashFromRow(row));
        if (step == WALK_FAIL) goto fail;
        if (step == WALK_STOP) break;
    }
    return WriterHistoryOdbcPlugin_closeCursor(h, walk, context, "close cursor");
fail:
    h->connection->driver.SQLFreeStmt(walk, SQL_CLOSE);
    return 0;
}

/* Step 1 of the database form: the first unregistered instance without
 * samples goes (a cached one through the removal check, which deletes its
 * row only when its record has no stored sample left: a record that still
 * counts one, as an add's own sample before its row is in, keeps the row). */
WalkStep deleteUnregistered(int *deleted, WriterHistoryOdbc *h, const MIGRtpsKeyHash &key)
{
    const char *const context = DELETE_UNUSED_CONTEXT;
    WriterHistoryOdbcInstance *cached = cachedInstance(h, key);
    if (cached == nullptr) {
        if (!deleteUncachedRow(h, key, context)) return WALK_FAIL;
        *deleted = 1;
        return WALK_STOP;
    }
    if (cached->loanCount > 0) return WALK_ON;
    int removed = 0;
    if (!WriterHistoryOdbcPlugin_checkRemoveInstance(&removed, h, cached, 1)) {
        FAIL_LOG(context, "check remove instance");
        return WALK_FAIL;
    }
    *deleted = removed;
    return removed ? WALK_STOP : WALK_ON;
}

/* Step 2 of the database form: every alive or disposed instance without
 * samples is replaced (a cached one by a purge). */
WalkStep replaceAliveOrDisposed(int *deleted, WriterHistoryOdbc *h, const MIGRtpsKeyHash &key)
{
    const char *const context = DELETE_UNUSED_CONTEXT;
    WriterHistoryOdbcInstance *cached = cachedInstance(h, key);
    if (cached == nullptr) {
        if (!deleteUncachedRow(h, key, context)) return WALK_FAIL;
        /* Registered: step 1 found no unregistered row without samples that is not cached. */
        lowerKnown(&h->aliveInstanceCount);
    } else {
        if (isLent(h, cached)) return WALK_ON;
        if (!replaceNotice(h, key, context)) return WALK_FAIL;
        if (purge(h, &key) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbcLog_warn(context, &WRITERHISTORY_LOG_FULL);
            return WALK_FAIL;
        }
    }
    *deleted = 1;
    return WALK_ON;
}

/* The first instance of list (linked by emptyNode) that is not lent. */
WriterHistoryOdbcInstance *firstUnlent(WriterHistoryOdbc *h, REDAInlineList *list)
{
    static const size_t offset = offsetof(WriterHistoryOdbcInstance, emptyNode);
    for (REDAInlineListNode *node = REDAInlineList_getFirst(list); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        auto *instance =
            reinterpret_cast<WriterHistoryOdbcInstance *>(reinterpret_cast<char *>(node) - offset);
        if (!isLent(h, instance)) return instance;
    }
    return nullptr;
}

bool isZeroTime(const JIXNtpTime &t) { return t.sec == 0 && t.frac == 0; }

}  // namespace

/* ------------------------------------------------------------------------
 * Lookup and loans */

int WriterHistoryOdbcPlugin_findInstance(VEXA_WriterHistory_Plugin *, void **instanceOut,
                                         void *history, const MIGRtpsKeyHash *key, int noLoan)
{
    WriterHistoryOdbc *h = historyOf(history);
    *instanceOut = nullptr;
    if (!enter(h, FIND_CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    WriterHistoryOdbcInstance *instance = nullptr;
    const int rc = lookUp(&instance, h, key);
    if (rc == WRITERHISTORY_RETCODE_NO_INSTANCE) return rc;
    if (rc != WRITERHISTORY_RETCODE_OK) {
        FAIL_LOG(FIND_CONTEXT, "instance present");
        h->failed = 1;
        return rc;
    }
    if (!noLoan) ++instance->loanCount;
    *instanceOut = instance;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_returnInstanceLoan(VEXA_WriterHistory_Plugin *, int *purged,
                                               void *history, void *instance)
{
    WriterHistoryOdbc *h = historyOf(history);
    int removed = 0;
    if (purged != nullptr) *purged = 0;
    if (!enter(h, RETURN_CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    if (!returnLoan(h, &removed, static_cast<WriterHistoryOdbcInstance *>(instance),
                    RETURN_CONTEXT))
        return WRITERHISTORY_RETCODE_ERROR;
    if (purged != nullptr) *purged = removed;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Iteration */

int WriterHistoryOdbcPlugin_beginInstanceIteration(VEXA_WriterHistory_Plugin *, void *history,
                                                   const MIGRtpsKeyHash *startKey)
{
    WriterHistoryOdbc *h = historyOf(history);
    if (!enter(h, BEGIN_CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    if (h->instanceIterationOpen) {
        /* An iteration that was never ended: its loan goes back and its
         * cursor is closed, else the execute below meets an open cursor. */
        if (!releaseIterationInstance(h, BEGIN_CONTEXT) || !closeIterationCursor(h, BEGIN_CONTEXT))
            return WRITERHISTORY_RETCODE_ERROR;
        h->instanceIterationOpen = 0;
    }
    h->iterationInstance = nullptr;
    if (h->keyless) {
        WriterHistoryOdbcInstance *single = keylessInstance(h);
        h->keylessIterationDone =
            single == nullptr || (startKey != nullptr && WriterHistoryOdbcPlugin_compareInstance(
                                                             startKey, &single->keyHash) != 0);
        h->instanceIterationOpen = 1;
        return WRITERHISTORY_RETCODE_OK;
    }
    uint8_t row[KEY_ROW] = {};
    if (startKey != nullptr) keyToRow(row, *startKey);
    setKeyParameter(h, row);
    if (!execute(h, h->selectInstanceIterationStmt, BEGIN_CONTEXT, "select instances")) {
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    h->instanceIterationOpen = 1;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_nextInstance(VEXA_WriterHistory_Plugin *, void **instanceOut,
                                         void *history)
{
    WriterHistoryOdbc *h = historyOf(history);
    *instanceOut = nullptr;
    if (!enter(h, NEXT_CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    if (!releaseIterationInstance(h, NEXT_CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    WriterHistoryOdbcInstance *instance = nullptr;
    if (h->keyless) {
        if (h->keylessIterationDone) return WRITERHISTORY_RETCODE_OK;
        h->keylessIterationDone = 1;
        instance = keylessInstance(h);
        if (instance == nullptr) return WRITERHISTORY_RETCODE_OK;
    } else {
        while (instance == nullptr) {
            int found = 0;
            if (!WriterHistoryOdbcPlugin_fetch(h, h->selectInstanceIterationStmt, &found,
                                               NEXT_CONTEXT, "fetch instance"))
                goto fail;
            if (!found) return WRITERHISTORY_RETCODE_OK;
            if (h->instanceKeyHashColumnLength != KEY_ROW) {
                FAIL_LOG(NEXT_CONTEXT, "copy instance bigints");
                h->connection->driver.SQLFreeStmt(h->selectInstanceIterationStmt, SQL_CLOSE);
                goto fail;
            }
            const MIGRtpsKeyHash key =
                WriterHistoryOdbcExpiry_keyHashFromRow(h->currentInstance.keyHash);
            instance = cachedInstance(h, key);
            if (instance != nullptr) break;
            /* The cursor reads the rows as they were at its begin: an uncached row is read
             * again (and loaded as the lookup loads it), and one that went since is passed
             * over, its instance having left the history. */
            const int rc = WriterHistoryOdbcPlugin_instancePresent(&instance, h, &key);
            if (rc == WRITERHISTORY_RETCODE_NO_INSTANCE) continue;
            if (rc != WRITERHISTORY_RETCODE_OK) {
                FAIL_LOG(NEXT_CONTEXT, "add instance to cache");
                goto fail;
            }
        }
    }
    ++instance->loanCount;
    h->iterationInstance = instance;
    *instanceOut = instance;
    return WRITERHISTORY_RETCODE_OK;
fail:
    h->failed = 1;
    return WRITERHISTORY_RETCODE_ERROR;
}

int WriterHistoryOdbcPlugin_endInstanceIteration(VEXA_WriterHistory_Plugin *, void *history)
{
    WriterHistoryOdbc *h = historyOf(history);
    if (!enter(h, END_CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    if (!releaseIterationInstance(h, END_CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    if (h->instanceIterationOpen && !closeIterationCursor(h, END_CONTEXT))
        return WRITERHISTORY_RETCODE_ERROR;
    h->instanceIterationOpen = 0;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Purge */

int WriterHistoryOdbcPlugin_purgeInstance(VEXA_WriterHistory_Plugin *, void *history,
                                          const MIGRtpsKeyHash *key)
{
    return purge(historyOf(history), key);
}

int WriterHistoryOdbcPlugin_purgeInstanceByKey(WriterHistoryOdbc *h, const MIGRtpsKeyHash *key)
{
    const int rc = purge(h, key);
    if (rc == WRITERHISTORY_RETCODE_OK) return 1;
    if (rc == WRITERHISTORY_RETCODE_NO_INSTANCE) {
        /* Its row went another way (deleted as an instance without
         * samples): only the disposed-instance entry is left to go. */
        uint8_t row[KEY_ROW];
        keyToRow(row, *key);
        WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&h->disposedInstanceCache, row);
        return 1;
    }
    FAIL_LOG(PURGE_CONTEXT, "purge instance");
    return 0;
}

int WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(WriterHistoryOdbc *h,
                                                              int32_t *keptCount)
{
    /* A keyless writer's instance is never purged for being disposed (its
     * autopurge delay is infinite; it has no instance table). */
    if (h->keyless) {
        if (keptCount != nullptr) *keptCount = 0;
        return 1;
    }
    return h->inMemoryState
               ? WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstancesInMemory(h, keptCount)
               : WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstancesInDB(h, keptCount);
}

int WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstancesInMemory(WriterHistoryOdbc *h,
                                                                      int32_t *keptCount)
{
    static const char *const context =
        "WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstancesInMemory";
    static const size_t offset = offsetof(WriterHistoryOdbcInstance, stateNode);
    int32_t kept = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&h->disposedInstances);
    while (node != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        auto *instance =
            reinterpret_cast<WriterHistoryOdbcInstance *>(reinterpret_cast<char *>(node) - offset);
        if (instance->nonReclaimableSampleCount > 0) {
            ++kept;
        } else if (!isLent(h, instance)) {
            const MIGRtpsKeyHash key = instance->keyHash;
            if (purge(h, &key) != WRITERHISTORY_RETCODE_OK) {
                FAIL_LOG(context, "purge instance");
                return 0;
            }
        }
        node = next;
    }
    if (keptCount != nullptr) *keptCount = kept;
    return 1;
}

int WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstancesInDB(WriterHistoryOdbc *h,
                                                                  int32_t *keptCount)
{
    static const char *const context =
        "WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstancesInDB";
    SQLHSTMT count = h->countInstanceNonReclaimableSamplesStmt;
    /* The iterator purges through the history's purge function. */
    h->purgeInstance = WriterHistoryOdbcPlugin_purgeInstanceByKey;
    WriterHistoryOdbcDisposeInstanceIterator iterator;
    if (!WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(h, &iterator)) {
        FAIL_LOG(context, "beginDisposedInstanceIteration");
        return 0;
    }
    int32_t kept = 0;
    int ok = 1;
    for (;;) {
        uint8_t row[KEY_ROW];
        int hasNext = 0;
        if (!WriterHistoryOdbcDisposeInstanceIterator_advance(&iterator, row, &hasNext)) {
            FAIL_LOG(context, "advance iterator");
            ok = 0;
            break;
        }
        if (!hasNext) break;
        setKeyParameter(h, row);
        int found = 0;
        if (!execute(h, count, context, "count instance nonreclaimable samples") ||
            !WriterHistoryOdbcPlugin_fetch(h, count, &found, context,
                                           "fetch count instance nonreclaimable samples") ||
            !WriterHistoryOdbcPlugin_closeCursor(h, count, context, "close cursor")) {
            ok = 0;
            break;
        }
        if (found && h->currentInstance.nonReclaimableSampleCount > 0) {
            ++kept;
            continue;
        }
        /* An instance on loan stays for a later walk. */
        WriterHistoryOdbcInstance *cached =
            cachedInstance(h, WriterHistoryOdbcExpiry_keyHashFromRow(row));
        if (cached != nullptr && isLent(h, cached)) continue;
        if (!WriterHistoryOdbcDisposeInstanceIterator_purgeInstance(&iterator)) {
            FAIL_LOG(context, "purge instance");
            ok = 0;
            break;
        }
    }
    if (!WriterHistoryOdbcDisposeInstanceIterator_endIteration(&iterator)) {
        FAIL_LOG(context, "end iteration");
        ok = 0;
    }
    if (ok && keptCount != nullptr) *keptCount = kept;
    return ok;
}

int WriterHistoryOdbcPlugin_deleteUnusedInstances(int *deleted, WriterHistoryOdbc *h, int replace)
{
    *deleted = 0;
    const int replacing = replace && h->property.trackEmptyInstances;
    if (h->inMemoryState) {
        if (!replacing) return 1;
        WriterHistoryOdbcInstance *instance = firstUnlent(h, &h->emptyUnregisteredInstances);
        if (instance == nullptr) instance = firstUnlent(h, &h->emptyDisposedInstances);
        if (instance == nullptr) instance = firstUnlent(h, &h->emptyAliveInstances);
        if (instance == nullptr) return 1;
        const MIGRtpsKeyHash key = instance->keyHash;
        if (!replaceNotice(h, key, DELETE_UNUSED_CONTEXT)) return 0;
        if (purge(h, &key) != WRITERHISTORY_RETCODE_OK) {
            FAIL_LOG(DELETE_UNUSED_CONTEXT, "purge instance");
            return 0;
        }
        *deleted = 1;
        return 1;
    }
    if (h->keyless) return 1;
    if (!walkEmptyInstances(deleted, h, h->selectUnregisteredInstanceStmt,
                            "select unregistered instances", "fetch unregistered instance",
                            deleteUnregistered))
        return 0;
    if (*deleted || !replacing) return 1;
    return walkEmptyInstances(deleted, h, h->selectAliveOrDisposedInstanceStmt,
                              "select alive or disposed instances",
                              "fetch alive or disposed instance", replaceAliveOrDisposed);
}

/* ------------------------------------------------------------------------
 * Autopurge delays */

int WriterHistoryOdbcPlugin_setAutopurgeInstanceOnDisposeDelay(VEXA_WriterHistory_Plugin *,
                                                               void *history,
                                                               const JIXNtpTime *delay)
{
    static const char *const context = "WriterHistoryOdbcPlugin_setAutopurgeInstanceOnDisposeDelay";
    WriterHistoryOdbc *h = historyOf(history);
    const int zero = isZeroTime(*delay);
    if (!zero && delay->sec != INFINITE_SEC) {
        FAIL_LOG(context,
                 "The ODBC writer-history plugin only supports an "
                 "autopurge_disposed_instances_delay value of zero or infinite");
        return WRITERHISTORY_RETCODE_UNSUPPORTED;
    }
    h->property.autopurgeDisposedInstancesDelay = *delay;
    WriterHistoryOdbcDisposedInstanceCache *cache = &h->disposedInstanceCache;
    if (!zero) {
        WriterHistoryOdbcDisposedInstanceCache_finalize(cache);
        return WRITERHISTORY_RETCODE_OK;
    }
    /* A keyless writer has no instance table and nothing to purge. */
    if (h->inMemoryState || h->keyless ||
        WriterHistoryOdbcDisposedInstanceCache_isInitialized(cache))
        return WRITERHISTORY_RETCODE_OK;
    if (!WriterHistoryOdbcDisposedInstanceCache_initialize(cache, h->disposedCacheMax)) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_CREATION_FAILURE_s, "disposed instance cache");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(h)) {
        FAIL_LOG(context, "restore disposed instance cache");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_setAutopurgeInstanceOnUnregisterDelay(VEXA_WriterHistory_Plugin *,
                                                                  void *, const JIXNtpTime *delay)
{
    if (delay == nullptr || delay->sec == INFINITE_SEC) return WRITERHISTORY_RETCODE_OK;
    FAIL_LOG("WriterHistoryOdbcPlugin_setAutopurgeInstanceOnUnregisterDelay",
             "autopurge_instance_on_unregister_delay not supported with ODBC writer history");
    return WRITERHISTORY_RETCODE_UNSUPPORTED;
}
