/* Cursors: binding, sessions, moves, reads and changes of table records.
 *
 * Design notes.
 * Invariants:
 *  1. flags: bound (0x01) while linked in its table's cursors; started
 *     (0x02) between start and finish, with startEpoch the table epoch read
 *     at start; positioned (0x04) while current is a record; locked (0x08)
 *     while the table's area is held through the cursor; modifying (0x10)
 *     while the current record's area is held and its modifyingCursor is
 *     this cursor (or was cleared by unfreeze).
 *  2. A record's modificationEpoch is 0 exactly while a modification is
 *     open, REDA_MODIFICATION_EPOCH_NEVER before its first one; it runs
 *     1, 2, ..., -1, 1, ... (skipping that value). A modification that
 *     begins while another one is open (its claim given up, the worker
 *     still in the record's area) publishes nothing: the open one does,
 *     when it ends.
 *
 * Memory model.
 *  - Start: see Table.cpp (load the epoch, store it, fence, check the
 *    table again).
 *    Finish stores startEpoch 0 with release.
 *  - The optimistic copy is a sequence lock. The writer, holding the
 *    record's area, stores modificationEpoch 0, fences (release), writes the
 *    area in relaxed atomic words, and publishes the new epoch with release
 *    before it leaves the area (publishing after leaving would let the next
 *    writer start from 0 and a reader accept a torn copy). The reader loads
 *    the epoch with acquire, copies in relaxed atomic words, fences
 *    (acquire) and re-checks: a copy that overlapped a write sees 0 or a
 *    new epoch and is refused. A plain memcpy there would be a data race.
 *  - Lock-free searches are the skiplist's (REDASkiplist_searchLockFree):
 *    they start at the list's top level, which the writer publishes with
 *    release, load every link with acquire, and compare the key word the
 *    writer stored in the node before publishing it (Skiplist.cpp, design
 *    notes 6 and 7). A table's keys never change while linked. */
#include "datastruct/Cursor.h"

#include "datastruct/Database.h"
#include "datastruct/RedaLog.h"
#include "datastruct/String.h"

#include "platform/BranchHint.h"
#include "platform/Heap.h"
#include "platform/Invariant.h"

#include <cstring>

const JIXLogMessageRecord REDA_LOG_CURSOR_COPY_FAILURE_s = {0x0204B000, "!copy in table %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_CREATE_WR_FAILURE_s = {0x0204B001, "!create WR %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s = {0x0204B002, "!goto key %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_GOTO_WR_FAILURE_s = {0x0204B003, "!goto WR %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s = {0x0204B004, "!lock %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_MODIFY_FAILURE_s = {0x0204B005, "!modify %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s = {0x0204B006, "!remove record %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s = {0x0204B007, "!remove table %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_START_FAILURE_s = {0x0204B008, "!start %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_GET_KEY_FAILURE_s = {0x0204B009, "!getKey %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s = {0x0204B00A, "!getReadOnlyArea %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_GET_WR_FAILURE_s = {0x0204B00B, "!getWeakReference %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_FREEZE_FAILURE_s = {0x0204B00C, "!freeze %s\n"};
const JIXLogMessageRecord REDA_LOG_CURSOR_UNFREEZE_FAILURE_s = {0x0204B00D, "!unfreeze %s\n"};

namespace {

constexpr int SUBMODULE = REDA_SUBMODULE_MASK_TABLE;
constexpr int32_t ALL_FLAGS = REDA_CURSOR_FLAG_BOUND | REDA_CURSOR_FLAG_STARTED |
                              REDA_CURSOR_FLAG_POSITIONED |
                              REDA_CURSOR_FLAG_LOCKED |
                              REDA_CURSOR_FLAG_MODIFYING;

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

REDARecordAdminArea *adminOf(const REDACursor *cursor)
{
    return REDATable_getAdminArea(cursor->table, cursor->current->userData);
}

void *readWriteOf(const REDACursor *cursor, REDASkiplistNode *node)
{
    return REDATable_getReadWriteArea(cursor->table, node->userData);
}

int readWriteSize(const REDATable *table)
{
    return table->readWriteType != nullptr ? table->readWriteType->size : 0;
}

int32_t nextModificationEpoch(int32_t epoch)
{
    if (epoch == -1 || epoch == REDA_MODIFICATION_EPOCH_NEVER) return 1;
    const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(epoch) + 1u);
    return next == REDA_MODIFICATION_EPOCH_NEVER ? next + 1 : next;
}

/* Opens a modification: the epoch to publish goes to the cursor, the record
 * shows 0, and the release fence orders that 0 before the area's writes. */
void beginModification(REDACursor *cursor, REDARecordAdminArea *admin)
{
    /* Design note 1: a modification runs with the record's area held. */
    JIX_INVARIANT(REDAExclusiveArea_getOwner(admin->exclusiveArea) ==
                  cursor->worker);
    /* Invariant 2: 0 is a modification open already. */
    const int32_t epoch = __atomic_load_n(&admin->modificationEpoch, __ATOMIC_RELAXED);
    cursor->savedModificationEpoch = epoch == 0 ? 0 : nextModificationEpoch(epoch);
    __atomic_store_n(&admin->modificationEpoch, 0, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
}

/* Publishes the saved epoch (release). Requires: the record's area held. */
void publishModification(REDACursor *cursor, REDARecordAdminArea *admin)
{
    if (__builtin_expect(cursor->savedModificationEpoch != 0, 1)) {
        /* Design note 2: the epoch stayed 0 while the modification was open. */
        JIX_INVARIANT(REDAExclusiveArea_getOwner(admin->exclusiveArea) ==
                      cursor->worker);
        JIX_INVARIANT(__atomic_load_n(&admin->modificationEpoch,
                                      __ATOMIC_RELAXED) == 0);
        __atomic_store_n(&admin->modificationEpoch,
                         cursor->savedModificationEpoch, __ATOMIC_RELEASE);
        cursor->savedModificationEpoch = 0;
    }
}

/* Copies length bytes from source in relaxed atomic loads: pointer-sized
 * words from an aligned source, four at a time (the usual areas are a few
 * dozen bytes), then single bytes. */
inline __attribute__((always_inline)) void loadWords(void *destination, const void *source,
                                                int length)
{
    const unsigned char *from = static_cast<const unsigned char *>(source);
    unsigned char *to = static_cast<unsigned char *>(destination);
    size_t i = 0;
    const size_t n = static_cast<size_t>(length);
    constexpr size_t W = sizeof(uintptr_t);
    const auto copyWord = [from, to](size_t at) {
        const uintptr_t w =
            __atomic_load_n(reinterpret_cast<const uintptr_t *>(from + at), __ATOMIC_RELAXED);
        std::memcpy(to + at, &w, sizeof w);
    };
    if (JIX_LIKELY((reinterpret_cast<uintptr_t>(from) & (W - 1)) == 0)) {
        for (; i + 4 * W <= n; i += 4 * W) {
            copyWord(i);
            copyWord(i + W);
            copyWord(i + 2 * W);
            copyWord(i + 3 * W);
        }
        for (; i + W <= n; i += W) copyWord(i);
    }
    for (; i < n; ++i) to[i] = __atomic_load_n(from + i, __ATOMIC_RELAXED);
}

/* Searches the key's bucket without a lock (REDASkiplist_searchLockFree).
 * Returns: as that search; NULL with *before NULL when the hash is out of
 * range. */
REDASkiplistNode *searchTable(const REDATable *table, const void *key,
                              REDASkiplistNode **before, int *equal)
{
    const REDAHashedSkiplist *const records = table->records;
    if (JIX_LIKELY(records->bucketCount < 2)) {
        /* One bucket, the usual table: no hash to compute or check (the
         * search stores *before and *equal itself). */
        return REDASkiplist_searchLockFree(records->buckets[0], key, before, equal);
    }
    if (JIX_LIKELY(records->simpleHashWords > 0)) {
        /* A simple hash, computed in place: always in range. */
        const int bucket = REDAHash_bucketOfWordsReduced(key, records->simpleHashWords,
                                                         records->reduction);
        return REDASkiplist_searchLockFree(records->buckets[bucket], key, before, equal);
    }
    const int bucket = REDAHashedSkiplist_getBucketIndex(records, key);
    *before = nullptr;
    *equal = 0;
    if (bucket < 0) return nullptr;
    return REDASkiplist_searchLockFree(records->buckets[bucket], key,
                                       before, equal);
}

void position(REDACursor *cursor, REDASkiplistNode *node)
{
    cursor->current = node;
    if (node != nullptr) {
        cursor->flags |= REDA_CURSOR_FLAG_POSITIONED;
    } else {
        cursor->flags &= ~REDA_CURSOR_FLAG_POSITIONED;
    }
}

/* Positions on the record equal to key (exact) or the first at or after
 * it in its bucket; else leaves current where the search ended. */
int gotoKey(REDACursor *cursor, int *failReason, const void *key, int exact)
{
    REDASkiplistNode *before;
    int equal;
    REDASkiplistNode *node = searchTable(cursor->table, key, &before, &equal);
    if (exact ? equal != 0 : node != nullptr) {
        position(cursor, node);
        return 1;
    }
    cursor->current = before;
    cursor->flags &= ~REDA_CURSOR_FLAG_POSITIONED;
    setReason(failReason, REDA_FAIL_REASON_NO_SUCH_RECORD);
    return 0;
}

void printArea(const REDAOrderedDataType *type, const void *area, int indent)
{
    if (type != nullptr && type->print != nullptr) {
        type->print(area, nullptr, indent);
    } else {
        REDAString_printIndent(indent);
        REDAString_printBytes(area, type != nullptr ? type->size : 0);
    }
}

/* The last leave of endModification (the worker owns the record's area
 * with one entry): counted out and released without checking again. Out of
 * line, so the re-entry path of endModification needs no frame.
 * Returns: as endModification. */
JIX_HOT __attribute__((noinline)) int endModificationReleasing(REDACursor *cursor,
                                                          REDAExclusiveArea *area)
{
    area->enteredCount = 0;
    if (!REDAWorker_releaseExclusiveArea(cursor->worker, nullptr, area)) return 0;
    cursor->flags &= ~REDA_CURSOR_FLAG_MODIFYING;
    return 1;
}

/* The leave of endModification when the worker does not own the record's
 * area as it should: the general leave, which refuses and logs it. */
__attribute__((noinline, cold)) int endModificationRefused(REDACursor *cursor,
                                                           REDAExclusiveArea *area)
{
    if (!REDAWorker_leaveExclusiveArea(cursor->worker, nullptr, area)) return 0;
    cursor->flags &= ~REDA_CURSOR_FLAG_MODIFYING;
    return 1;
}

/* Ends an open modification: publish, unmark, leave the record's area.
 * Returns: 1, or 0 when the area cannot be left.
 * The common cases in the fewest branches: the record marked by this
 * cursor, an epoch to publish, and an area the worker entered more than
 * once, which the leave only counts down; the checks are those of
 * REDAWorker_leaveExclusiveArea (owner, then the count). */
inline int endModification(REDACursor *cursor)
{
    JIX_INVARIANT(cursor->flags & REDA_CURSOR_FLAG_MODIFYING);
    REDARecordAdminArea *const admin = adminOf(cursor);
    if (__builtin_expect(admin->modifyingCursor == cursor, 1)) admin->modifyingCursor = nullptr;
    publishModification(cursor, admin);
    REDAExclusiveArea *const area = admin->exclusiveArea;
    if (__builtin_expect(__atomic_load_n(&area->owner, __ATOMIC_RELAXED) == cursor->worker, 1)) {
        const int32_t entered = area->enteredCount;
        if (__builtin_expect(entered > 1, 1)) {
            area->enteredCount = entered - 1;
            cursor->flags &= ~REDA_CURSOR_FLAG_MODIFYING;
            return 1;
        }
        if (__builtin_expect(entered == 1, 1)) return endModificationReleasing(cursor, area);
    }
    return endModificationRefused(cursor, area);
}

}  // namespace

/* The functions marked JIX_HOT run on every write or received message (the
 * modification of a record's area and its end, key searches, walks); the
 * refusals and failures beside them are cold and out of line. */

/* ------------------------------------------------------------------------
 * Binding */

int REDADatabase_bindCursor(REDADatabase *database, REDACursor *cursor,
                            const REDAWeakReference *table, REDAWorker *worker)
{
    REDACursor *tables = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, database->tableOfTablesCursorPerWorker));
    if (tables == nullptr) {
        REDALog_exception(SUBMODULE, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return 0;
    }
    if (!REDACursor_startFnc(tables, nullptr)) {
        REDALog_exception(SUBMODULE, &REDA_LOG_CURSOR_START_FAILURE_s, "table");
        return 0;
    }
    if (!REDACursor_gotoWeakReference(tables, nullptr, table)) {
        REDALog_warn(SUBMODULE, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, "table");
        REDACursor_finish(tables);
        return 0;
    }
    REDATable *bound = *static_cast<REDATable **>(REDACursor_getKeyFnc(tables));
    const int ok = REDATable_bindCursor(bound, cursor, worker);
    REDACursor_finish(tables);
    return ok;
}

int REDACursor_unbind(REDACursor *cursor, REDAWorker *worker)
{
    __atomic_store_n(&cursor->startEpoch, 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (!REDAWorker_enterExclusiveArea(worker, nullptr,
                                       cursor->adminExclusiveArea)) {
        REDALog_exception(SUBMODULE,
                          &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                          REDAWorker_getName(worker));
        return 0;
    }
    if (!__atomic_load_n(&cursor->tableDeleted, __ATOMIC_RELAXED)) {
        REDATable_unbindCursorAdminEA(cursor->table, cursor);
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr,
                                       cursor->adminExclusiveArea)) {
        REDALog_exception(SUBMODULE,
                          &REDA_LOG_WORKER_LEAVE_EXCLUSIVE_AREA_FAILURE_s,
                          REDAWorker_getName(worker));
        return 0;
    }
    __atomic_store_n(&cursor->startEpoch, 0, __ATOMIC_RELEASE);
    cursor->table = nullptr;
    cursor->flags = 0;
    cursor->worker = nullptr;
    cursor->current = nullptr;
    cursor->adminExclusiveArea = nullptr;
    return 1;
}

/* ------------------------------------------------------------------------
 * Sessions */

int REDACursor_lockTable(REDACursor *cursor, int *failReason)
{
    (void)failReason;
    if (!REDAWorker_enterExclusiveArea(cursor->worker, nullptr,
                                       cursor->table->exclusiveArea)) {
        return 0;
    }
    cursor->flags |= REDA_CURSOR_FLAG_LOCKED;
    return 1;
}

int REDACursor_unlockTable(REDACursor *cursor)
{
    if (!REDAWorker_leaveExclusiveArea(cursor->worker, nullptr,
                                       cursor->table->exclusiveArea)) {
        return 0;
    }
    cursor->flags &= ~REDA_CURSOR_FLAG_LOCKED;
    return 1;
}

/* REDACursor_finish (inline in Cursor.h) stops the cursor; this ends what
 * it holds first, in reverse order of taking: the modification, then the
 * table lock. */
namespace {

/* REDACursor_finishAreas with a table lock held: the modification (if
 * any), then the lock. Out of line, so the usual case needs no frame. */
__attribute__((noinline)) void finishAreasLocked(REDACursor *cursor, int32_t held)
{
    if (held & REDA_CURSOR_FLAG_MODIFYING) endModification(cursor);
    if (held & REDA_CURSOR_FLAG_LOCKED) REDACursor_unlockTable(cursor);
}

}  // namespace

JIX_HOT void REDACursor_finishAreas(REDACursor *cursor)
{
    const int32_t held = cursor->flags & (REDA_CURSOR_FLAG_MODIFYING | REDA_CURSOR_FLAG_LOCKED);
    if (__builtin_expect(held == REDA_CURSOR_FLAG_MODIFYING, 1)) {
        /* A modification without table lock, the usual case: nothing
         * follows its end. */
        endModification(cursor);
        return;
    }
    finishAreasLocked(cursor, held);
}

/* ------------------------------------------------------------------------
 * Moving */

JIX_HOT void REDACursor_gotoTopFnc(REDACursor *cursor)
{
    cursor->current = cursor->table->records->buckets[0]->head;
    cursor->flags &= ~REDA_CURSOR_FLAG_POSITIONED;
}

int REDACursor_gotoWeakReferenceFailed(REDACursor *cursor, int *failReason)
{
    cursor->current = nullptr;
    cursor->flags &= ~REDA_CURSOR_FLAG_POSITIONED;
    setReason(failReason, REDA_FAIL_REASON_STALE_WEAK_REFERENCE);
    return 0;
}

int REDACursor_gotoKeyEqual(REDACursor *cursor, int *failReason,
                            const void *key)
{
    return gotoKey(cursor, failReason, key, 1);
}

JIX_HOT int REDACursor_gotoKeyLargerOrEqual(REDACursor *cursor, int *failReason,
                                    const void *key)
{
    return gotoKey(cursor, failReason, key, 0);
}


/* ------------------------------------------------------------------------
 * Reading */

namespace {

/* The copy under the record's area, once the optimistic one was refused.
 * Out of line, so the optimistic copy needs no frame. */
__attribute__((noinline)) int copyUnderArea(REDACursor *cursor, void *destination,
                                            const char *source, int length,
                                            REDAExclusiveArea *area)
{
    if (!REDAWorker_enterExclusiveArea(cursor->worker, nullptr, area)) return 0;
    loadWords(destination, source, length);
    return REDAWorker_leaveExclusiveArea(cursor->worker, nullptr, area);
}

}  // namespace

JIX_HOT int REDACursor_copyReadWriteArea(REDACursor *cursor, int *failReason,
                                         void *destination, int length, int offset,
                                         int noLock)
{
    (void)failReason;
    REDARecordAdminArea *const admin = adminOf(cursor);
    const char *const source =
        static_cast<const char *>(readWriteOf(cursor, cursor->current)) + offset;
    REDAExclusiveArea *const area = admin->exclusiveArea;
    if (JIX_UNLIKELY(area == nullptr)) {
        /* No area: never modified after it was published. */
        std::memcpy(destination, source, static_cast<size_t>(length));
        return 1;
    }
    const int32_t epoch =
        __atomic_load_n(&admin->modificationEpoch, __ATOMIC_ACQUIRE);
    if (JIX_LIKELY(epoch != 0 && epoch != REDA_MODIFICATION_EPOCH_NEVER)) {
        loadWords(destination, source, length);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (JIX_LIKELY(__atomic_load_n(&admin->modificationEpoch, __ATOMIC_RELAXED) ==
                       epoch)) {
            return 1;
        }
    }
    if (noLock) return 0;
    return copyUnderArea(cursor, destination, source, length, area);
}

int REDACursor_getWeakReference(REDACursor *cursor, int *failReason,
                                REDAWeakReference *out)
{
    /* A removed record (its removal took the table lock held here) gets no
     * reference: one issued now would outlive it, as cleanup frees it. */
    if (JIX_UNLIKELY(adminOf(cursor)->tableEpoch != 0)) {
        setReason(failReason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
        *out = REDA_WEAK_REFERENCE_INVALID;
        return 0;
    }
    return REDAWeakReferenceManager_createWeakReferenceTableEA(
        cursor->table->weakReferenceManager, failReason, out, cursor->current,
        cursor->table, cursor->worker);
}

/* ------------------------------------------------------------------------
 * Changing */

namespace {

/* The refusal of a record without area, which is never opened for
 * modification. Out of line with the other refusals below, so the common
 * paths of REDACursor_modifyReadWriteArea need no frame of their own. */
__attribute__((noinline, cold)) void *modifyWithoutArea(int *failReason)
{
    setReason(failReason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
    REDALog_exception(SUBMODULE, &REDA_LOG_CURSOR_FREEZE_FAILURE_s, "read write area");
    return nullptr;
}

/* After the record's area was entered, the record is marked open through
 * another cursor (holder), or through this one without its modifying flag.
 * Leaves the area again: returns readWrite when the modification is this
 * cursor's own, else NULL (0x0204B00A, logged). */
__attribute__((noinline, cold)) void *modifyHeld(REDACursor *cursor, int *failReason,
                                                 REDAExclusiveArea *area, void *readWrite,
                                                 REDACursor *holder)
{
    if (holder == cursor && (cursor->flags & REDA_CURSOR_FLAG_MODIFYING)) {
        /* Open through this cursor: keep one entry. */
        REDAWorker_leaveExclusiveArea(cursor->worker, nullptr, area);
        return readWrite;
    }
    if (holder != cursor) {
        /* Open through another cursor of this worker. */
        setReason(failReason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
        REDALog_exception(SUBMODULE, &REDA_LOG_CURSOR_FREEZE_FAILURE_s,
                          "read write area");
        REDAWorker_leaveExclusiveArea(cursor->worker, nullptr, area);
        return nullptr;
    }
    /* Marked by this cursor but not flagged: open it as a new one. */
    cursor->flags |= REDA_CURSOR_FLAG_MODIFYING;
    beginModification(cursor, REDATable_getAdminArea(cursor->table, cursor->current->userData));
    return readWrite;
}

/* Opens the modification once the record's area is entered. */
inline void *openModification(REDACursor *cursor, int *failReason, REDARecordAdminArea *admin,
                              REDAExclusiveArea *area, void *readWrite)
{
    REDACursor *const holder = admin->modifyingCursor;
    if (__builtin_expect(holder != nullptr, 0)) {
        return modifyHeld(cursor, failReason, area, readWrite, holder);
    }
    admin->modifyingCursor = cursor;
    cursor->flags |= REDA_CURSOR_FLAG_MODIFYING;
    beginModification(cursor, admin);
    return readWrite;
}

/* The path of REDACursor_modifyReadWriteArea that takes the record's area
 * (the worker does not own it); out of line so that the re-entry path
 * needs no frame. The record's areas are derived again from the cursor
 * once the area is entered, so that fewer values live across the lock. */
JIX_HOT __attribute__((noinline)) void *modifyEnteringArea(REDACursor *cursor, int *failReason,
                                                   REDAExclusiveArea *area)
{
    if (!REDAWorker_enterUnownedExclusiveArea(cursor->worker, failReason, area)) {
        REDALog_exception(SUBMODULE,
                          &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                          REDAWorker_getName(cursor->worker));
        return nullptr;
    }
    REDATable *const table = cursor->table;
    void *const record = cursor->current->userData;
    return openModification(cursor, failReason, REDATable_getAdminArea(table, record), area,
                            REDATable_getReadWriteArea(table, record));
}

/* The re-entry of REDACursor_modifyReadWriteArea when the record is marked
 * open (holder): through this cursor with its modifying flag, it is kept
 * open with one entry; else the area is re-entered and modifyHeld decides. */
__attribute__((noinline, cold)) void *modifyReenteringHeld(REDACursor *cursor, int *failReason,
                                                           REDAExclusiveArea *area,
                                                           void *readWrite, REDACursor *holder)
{
    if (holder == cursor && (cursor->flags & REDA_CURSOR_FLAG_MODIFYING)) {
        /* Already open through this cursor: keep one entry. The worker
         * holds the area, so modifyingCursor is read under it; entering and
         * leaving again would change nothing. */
        return readWrite;
    }
    ++area->enteredCount; /* a re-entry of the worker's area */
    return modifyHeld(cursor, failReason, area, readWrite, holder);
}

}  // namespace

JIX_HOT void *REDACursor_modifyReadWriteArea(REDACursor *cursor, int *failReason)
{
    /* The record's areas are computed once: the stores below may alias the
     * cursor as far as the compiler knows. */
    REDATable *const table = cursor->table;
    void *const record = cursor->current->userData;
    REDARecordAdminArea *const admin = REDATable_getAdminArea(table, record);
    REDAExclusiveArea *const area = admin->exclusiveArea;
    if (__builtin_expect(area == nullptr, 0)) return modifyWithoutArea(failReason);
    /* The enter of REDAWorker_enterExclusiveArea, its owner check shared
     * with the check of an open modification. */
    if (__atomic_load_n(&area->owner, __ATOMIC_RELAXED) != cursor->worker) {
        return modifyEnteringArea(cursor, failReason, area);
    }
    void *const readWrite = REDATable_getReadWriteArea(table, record);
    REDACursor *const holder = admin->modifyingCursor;
    if (__builtin_expect(holder != nullptr, 0)) {
        return modifyReenteringHeld(cursor, failReason, area, readWrite, holder);
    }
    /* Nobody has the record open: a re-entry of the worker's area and a
     * new modification. */
    ++area->enteredCount;
    admin->modifyingCursor = cursor;
    cursor->flags |= REDA_CURSOR_FLAG_MODIFYING;
    beginModification(cursor, admin);
    return readWrite;
}

JIX_HOT int REDACursor_finishReadWriteArea(REDACursor *cursor)
{
    if (!(cursor->flags & REDA_CURSOR_FLAG_MODIFYING)) return 1;
    return endModification(cursor);
}

int REDACursor_assertRecord(REDACursor *cursor, int *failReason, int *existed,
                            REDAWeakReference *out, const void *key,
                            const void *readOnly)
{
    REDASkiplistNode *node = REDATable_assertRecordTableEA(
        cursor->table, failReason, existed, key, readOnly, nullptr);
    position(cursor, node);
    if (node == nullptr) return 0;
    if (out != nullptr && !REDACursor_getWeakReference(cursor, failReason, out)) {
        position(cursor, nullptr);
        return 0;
    }
    return 1;
}

int REDACursor_assertAndReplaceRecord(REDACursor *cursor, int *failReason,
                                      int *existed, REDAWeakReference *out,
                                      const void *key, const void *readOnly,
                                      const void *readWriteSource,
                                      REDAExclusiveArea *recordArea)
{
    REDAWorker *worker = cursor->worker;
    if (!REDAWorker_enterExclusiveArea(worker, failReason, recordArea)) return 0;
    REDASkiplistNode *node = REDATable_assertRecordTableEA(
        cursor->table, failReason, existed, key, readOnly, recordArea);
    REDARecordAdminArea *admin =
        node != nullptr ? REDATable_getAdminArea(cursor->table, node->userData)
                        : nullptr;
    if (admin != nullptr && admin->modifyingCursor != nullptr &&
        admin->modifyingCursor != cursor) {
        setReason(failReason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
        admin = nullptr;
    }
    if (admin == nullptr) {
        position(cursor, nullptr);
        REDAWorker_leaveExclusiveArea(worker, nullptr, recordArea);
        return 0;
    }
    REDACursor *previousModifier = admin->modifyingCursor;
    void *area = REDATable_getReadWriteArea(cursor->table, node->userData);
    if (previousModifier == cursor) {
        /* This cursor has the record open: the epoch stays 0 until that
         * modification finishes, so no optimistic copy accepts the area
         * while the outer writer may still be changing it. */
        if (readWriteSource != area) {
            REDACursor_storeReadWriteWords(area, readWriteSource,
                                           readWriteSize(cursor->table));
        }
    } else {
        admin->modifyingCursor = cursor;
        const int32_t saved = cursor->savedModificationEpoch;
        beginModification(cursor, admin);
        if (readWriteSource != area) {
            REDACursor_storeReadWriteWords(area, readWriteSource,
                                           readWriteSize(cursor->table));
        }
        publishModification(cursor, admin);
        cursor->savedModificationEpoch = saved;
    }
    position(cursor, node);
    int ok = 1;
    if (out != nullptr && !REDACursor_getWeakReference(cursor, failReason, out)) {
        position(cursor, nullptr);
        ok = 0;
    }
    admin->modifyingCursor = previousModifier;
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, recordArea)) ok = 0;
    return ok;
}

void *REDACursor_assertAndModifyReadWriteArea(
    REDACursor *cursor, int *failReason, int *existed, REDAWeakReference *out,
    const void *key, const void *readOnly, REDAExclusiveArea *recordArea)
{
    REDAWorker *worker = cursor->worker;
    if (!REDAWorker_enterExclusiveArea(worker, failReason, recordArea)) {
        REDALog_exception(SUBMODULE, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                          REDAWorker_getName(worker));
        return nullptr;
    }
    const int32_t flagsBefore = cursor->flags;
    REDASkiplistNode *const currentBefore = cursor->current;
    /* The table's lock stays as the caller had it: finish leaves only what
     * this cursor entered. */
    const int32_t locked = flagsBefore & REDA_CURSOR_FLAG_LOCKED;
    cursor->flags = (ALL_FLAGS & ~REDA_CURSOR_FLAG_LOCKED) | locked;
    int found = 0;
    REDASkiplistNode *node = REDATable_assertRecordTableEA(
        cursor->table, failReason, &found, key, readOnly, recordArea);
    REDARecordAdminArea *admin =
        node != nullptr ? REDATable_getAdminArea(cursor->table, node->userData)
                        : nullptr;
    if (admin != nullptr && admin->modifyingCursor == cursor &&
        (flagsBefore & REDA_CURSOR_FLAG_MODIFYING) && currentBefore == node) {
        /* Already open through this cursor: keep one entry of the record's
         * area and the epoch saved when the modification began, as
         * REDACursor_modifyReadWriteArea does. */
        REDAWorker_leaveExclusiveArea(worker, nullptr, recordArea);
        if (out != nullptr && !REDACursor_getWeakReference(cursor, failReason, out)) {
            cursor->flags = flagsBefore;
            return nullptr;
        }
        if (existed != nullptr) *existed = found;
        return REDATable_getReadWriteArea(cursor->table, node->userData);
    }
    int markedHere = 0;
    if (admin != nullptr &&
        (admin->modifyingCursor == nullptr || admin->modifyingCursor == cursor)) {
        markedHere = admin->modifyingCursor == nullptr;
        admin->modifyingCursor = cursor;
        cursor->current = node;
        if (out == nullptr || REDACursor_getWeakReference(cursor, failReason, out)) {
            beginModification(cursor, admin);
            if (existed != nullptr) *existed = found;
            return REDATable_getReadWriteArea(cursor->table, node->userData);
        }
    } else if (admin != nullptr) {
        setReason(failReason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
    }
    if (markedHere) admin->modifyingCursor = nullptr;
    REDAWorker_leaveExclusiveArea(worker, nullptr, recordArea);
    cursor->flags = REDA_CURSOR_FLAG_BOUND | REDA_CURSOR_FLAG_STARTED | locked;
    return nullptr;
}

int REDACursor_removeRecord(REDACursor *cursor, int *failReason,
                            int *alreadyRemoved)
{
    if (adminOf(cursor)->tableEpoch != 0) {
        if (alreadyRemoved != nullptr) *alreadyRemoved = 1;
        return 1;
    }
    if (alreadyRemoved != nullptr) *alreadyRemoved = 0;
    return REDATable_removeRecordTableEA(cursor->table, failReason,
                                         cursor->current->userData,
                                         cursor->worker);
}

int REDACursor_removeTable(REDACursor *cursor, int *failReason,
                           int *alreadyRemoved)
{
    if (REDATable_loadEpoch(cursor->table) == REDA_TABLE_EPOCH_REMOVED) {
        if (alreadyRemoved != nullptr) *alreadyRemoved = 1;
        return 1;
    }
    cursor->flags &= ~REDA_CURSOR_FLAG_POSITIONED;
    if (alreadyRemoved != nullptr) *alreadyRemoved = 0;
    return REDATable_removeTableTableEA(cursor->table, failReason,
                                        cursor->worker);
}

/* ------------------------------------------------------------------------
 * Printing */

void REDACursor_printKey(REDACursor *cursor, int indent)
{
    printArea(cursor->table->keyType, REDACursor_getKeyFnc(cursor), indent);
}

void REDACursor_printReadOnlyArea(REDACursor *cursor, int indent)
{
    printArea(cursor->table->readOnlyType, REDACursor_getReadOnlyAreaFnc(cursor),
              indent);
}

void REDACursor_printReadWriteArea(REDACursor *cursor, int indent)
{
    const int size = readWriteSize(cursor->table);
    void *copy = nullptr;
    if (JIXOsapiHeap_allocateBufferNotAligned(&copy, size > 0 ? size : 1) ==
        nullptr) {
        return;
    }
    if (REDACursor_copyReadWriteArea(cursor, nullptr, copy, size, 0, 1)) {
        printArea(cursor->table->readWriteType, copy, indent);
    }
    JIXOsapiHeap_freeBufferNotAligned(copy);
}

void REDACursor_printAdminArea(REDACursor *cursor, int indent)
{
    const REDARecordAdminArea *admin = adminOf(cursor);
    REDAString_printIndent(indent);
    JIXLog_debug("tableEpoch = %d modificationEpoch = %d", admin->tableEpoch,
                 __atomic_load_n(&admin->modificationEpoch, __ATOMIC_RELAXED));
}

void REDACursor_printTableStatus(REDACursor *cursor, int indent)
{
    /* The snapshot walks what cleanup frees: take the table's area, then
     * the database's (increasing levels), for the time of the snapshot. */
    REDAWorker *worker = cursor->worker;
    REDATable *table = cursor->table;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, table->exclusiveArea)) {
        REDALog_exception(SUBMODULE,
                          &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                          REDAWorker_getName(worker));
        return;
    }
    REDATableInfo *info = nullptr;
    if (REDAWorker_enterExclusiveArea(worker, nullptr, table->adminExclusiveArea)) {
        info = REDATableInfo_new(table);
        REDAWorker_leaveExclusiveArea(worker, nullptr, table->adminExclusiveArea);
    } else {
        REDALog_exception(SUBMODULE,
                          &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                          REDAWorker_getName(worker));
    }
    REDAWorker_leaveExclusiveArea(worker, nullptr, table->exclusiveArea);
    if (info == nullptr) return;
    REDATableInfo_print(info, indent);
    REDATableInfo_delete(info);
}
