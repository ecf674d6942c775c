/* The database: table of tables, shared skiplist description, weak
 * references, areas, and the cleanup that frees what removals left.
 *
 * Design notes.
 *  1. Every table is a record of the table of tables, keyed by its address;
 *     tables are named by that record's weak reference.
 *  2. A removed table disappears in at most three cleanups: one deletes it
 *     once no cursor on it is started, the same pass removes its record
 *     from the table of tables, and the table's memory goes when that record
 *     is freed (REDADatabase_tableOfTablesRecordFinalize).
 *  3. The table of tables uses the database's area as its table area, so
 *     locking it and entering the database area are the same entry. */
#include "datastruct/Database.h"
#include "datastruct/LinePlacement.h"

#include "datastruct/RedaLog.h"

#include "platform/Heap.h"
#include "platform/Invariant.h"

#include <cstddef>
#include <cstring>

// Keeps the tables as records of one table of tables, so creating, finding, listing and cleaning
// up tables are all sessions of the calling worker's cursor on it. Removal is deferred: cleanup
// walks the records, takes out those whose table it could delete, then cleans the table of tables
// itself, whose record finalizer frees the table's memory. Areas made through the database stand
// in a list guarded by the database's area, and the same cleanup frees them when their count is
// zero. Deleting the database goes on only when a cleanup reports nothing left, so it may have to
// be called again. The rest makes cursors per worker for other tables and takes printable
// snapshots.
const JIXLogMessageRecord REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s = {
    0x0204C000, "!create table %s\n"};
const JIXLogMessageRecord REDA_LOG_DATABASE_TABLE_CLEANUP_FAILURE_s = {
    0x0204C004, "!clean up %s table\n"};

namespace {

constexpr int SUBMODULE = REDA_SUBMODULE_MASK_DATABASE;
constexpr int CURSOR_SUBMODULE = REDA_SUBMODULE_MASK_TABLE;

// The key is the table's pointer itself, not its name, so nothing here keeps two tables from
// bearing the same name, and a search by name has to walk the records.
const REDAOrderedDataType TABLE_KEY_TYPE = {
    static_cast<int32_t>(sizeof(REDATable *)), 8,
    REDAOrderedDataType_comparePointer, nullptr};

// Within a worker, the functions below share this one cursor, so each finishes it on every path
// that started it. REDADatabase_delete runs cleanup, which uses it too, before its own start. The
// result can be null and is checked before use.
REDACursor *tablesCursor(REDADatabase *database, REDAWorker *worker)
{
    return static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, database->tableOfTablesCursorPerWorker));
}

// The key field holds a REDATable pointer, so its address is a pointer to a pointer and is read
// through once. The cursor must stand on a record.
REDATable *tableAt(REDACursor *cursor)
{
    return *static_cast<REDATable **>(REDACursor_getKeyFnc(cursor));
}

/* A worker's cursor is placed so that its fields from table to
 * adminExclusiveArea, all that a session reads or writes (start, moves,
 * modification, finish), share one cache line; only its link in the
 * table's cursors, used at binding and table removal, lies in the line
 * before. */
constexpr size_t CURSOR_LEAD = REDALinePlacement_leadFor(offsetof(REDACursor, table));
// Measured from table to the end of the structure, so a field added anywhere after table counts
// against the line, even one that no session touches.
static_assert(sizeof(REDACursor) - offsetof(REDACursor, table) <= REDA_LINE_PLACEMENT_LINE,
              "a cursor's session fields fit in one cache line");
static_assert(CURSOR_LEAD % alignof(REDACursor) == 0, "the cursor stays aligned");

/* Returns: a zero-filled cursor placed as above, or NULL. */
REDACursor *allocateCursor()
{
    return REDALinePlacement_allocate<REDACursor>(CURSOR_LEAD);
}

/* Frees a cursor of allocateCursor. */
void freeCursor(REDACursor *cursor)
{
    // The lead has to be the one used at allocation, so a cursor from allocateCursor is released
    // here and not with the plain heap call.
    REDALinePlacement_free(cursor, CURSOR_LEAD);
}

/* Frees the parts of a database (a half-built one too). */
void freeDatabase(REDADatabase *database, REDAWorker *worker)
{
    // The cursors go first because they are bound to the table of tables. That table goes before
    // the reference manager and the skiplist description, which it was built with. In a half-built
    // database a part that was never reached still reads as null.
    if (database->tableOfTablesCursorPerWorker != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(
            database->workerFactory, database->tableOfTablesCursorPerWorker,
            worker);
    }
    REDATable_delete(database->tableOfTables);
    REDAWeakReferenceManager_delete(database->weakReferenceManager);
    REDASkiplist_deleteDefaultAllocatorSafe(&database->skiplistDescription);
    // The worker factory and the database's area were handed in by the creator and outlive the
    // database.
    JIXOsapiHeap_freeStructure(database);
}

}  // namespace

// Builds the parts in the order they need each other: the skiplist description and the reference
// manager are arguments of the table of tables, and the cursors bind to that table. The chain
// stops at the first part that fails, and failure both names it in the log and selects the single
// undo path.
REDADatabase *REDADatabase_new(REDAWorkerFactory *factory,
                               REDAExclusiveArea *area,
                               const REDADatabaseProperty *property,
                               REDAWorker *worker)
{
    static const REDADatabaseProperty DEFAULT = REDA_DATABASE_PROPERTY_DEFAULT;
    if (property == nullptr) property = &DEFAULT;
    REDADatabase *database = nullptr;
    if (JIXOsapiHeap_allocateStructure(&database, REDADatabase) == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "database");
        return nullptr;
    }
    database->workerFactory = factory;
    database->exclusiveArea = area;
    database->skiplistNodeCount = property->skiplistNodeCount;
    REDAInlineList_init(&database->exclusiveAreas);
    const char *failure = nullptr;
    if (!REDASkiplist_newDefaultAllocatorSafe(&database->skiplistDescription,
                                              property->maxSkiplistLevel,
                                              property->skiplistNodeCount)) {
        failure = "allocator";
    } else if ((database->weakReferenceManager = REDAWeakReferenceManager_new(
                    property->initialWeakReferences,
                    property->maxWeakReferences, area)) == nullptr) {
        failure = "weakReferenceManager";
    } else if ((database->tableOfTables = REDATable_new(
                    "tableOfTables", &TABLE_KEY_TYPE, nullptr, nullptr, nullptr,
                    &database->skiplistDescription, &property->tableGrowth,
                    database->weakReferenceManager, area, area, nullptr,
                    nullptr, REDADatabase_tableOfTablesRecordFinalize, database,
                    nullptr, worker)) == nullptr) {
        failure = "tableOfTables";
    } else if ((database->tableOfTablesCursorPerWorker =
                    REDAWorkerFactory_createObjectPerWorker(
                        factory, "tableOfTablesCursor",
                        REDADatabase_newTableOfTablesCursor, database,
                        REDADatabase_deleteTableOfTablesCursor, database)) ==
               nullptr) {
        failure = "tableOfTablesCursorPerWorker";
    }
    if (failure != nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, failure);
        /* A table of tables made already counted the area twice, as its
         * table area and as its database area; only its deletion by
         * cleanup gives those counts back, so they are given back here. */
        if (database->tableOfTables != nullptr &&
            REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
            REDAExclusiveArea_decreaseReferenceCount(area);
            REDAExclusiveArea_decreaseReferenceCount(area);
            REDAWorker_leaveExclusiveArea(worker, nullptr, area);
        }
        freeDatabase(database, worker);
        return nullptr;
    }
    database->listCreated = 1;
    return database;
}

// A return of 0 leaves a database on which deletion can be tried again. It works in stages: empty
// it, remove the table of tables, delete that table, free the parts. The removal epoch tells a
// later call that the first two are done.
int REDADatabase_delete(REDADatabase *database, REDAWorker *worker)
{
    /* The table of tables is removed already when an earlier deletion found
     * a cursor still started on it: no cursor can start on it any more, so
     * nothing is left but to delete it. */
    if (REDATable_loadEpoch(database->tableOfTables) != REDA_TABLE_EPOCH_REMOVED) {
        int empty = 0;
        // A successful cleanup is not enough: with one table still in use, or one area not yet
        // released, it returns 1 with empty at 0, and the database stays.
        if (!REDADatabase_cleanup(database, &empty, worker) || !empty) return 0;
        REDACursor *cursor = tablesCursor(database, worker);
        if (cursor == nullptr || !REDACursor_startFnc(cursor, nullptr)) return 0;
        const int ok = REDACursor_lockTable(cursor, nullptr) &&
                       REDACursor_removeTable(cursor, nullptr, nullptr);
        // Finished whatever the result, because a removed table is deleted only when no cursor on
        // it is started, and this worker's own cursor would count too.
        REDACursor_finish(cursor);
        if (!ok) return 0;
    }
    int deleted = 0;
    // Cleanup can succeed with deleted still 0 while another worker's cursor is started on the
    // table, so both are tested.
    if (!REDATable_cleanup(database->tableOfTables, &deleted, worker) || !deleted) {
        return 0;
    }
    // Other tables are freed by the finalizer of their record. The table of tables has no record
    // of its own, so its memory goes here with the rest.
    freeDatabase(database, worker);
    return 1;
}

REDAWorkerFactory *REDADatabase_getWorkerFactory(const REDADatabase *database)
{
    return database->workerFactory;
}

// Reads the values back from the parts that hold them. Only skiplistNodeCount comes from the
// database, which kept it as given at creation.
void REDADatabase_getProperty(const REDADatabase *database,
                              REDADatabaseProperty *out)
{
    out->tableGrowth = *REDATable_getGrowthProperty(database->tableOfTables);
    out->maxSkiplistLevel = REDASkiplistDescription_getMaximumLevel(
        &database->skiplistDescription);
    out->skiplistNodeCount = database->skiplistNodeCount;
    out->initialWeakReferences =
        REDAWeakReferenceManager_getWeakRefCountInit(database->weakReferenceManager);
    out->maxWeakReferences =
        REDAWeakReferenceManager_getWeakRefCountMax(database->weakReferenceManager);
}

/* ------------------------------------------------------------------------
 * Areas */

REDAExclusiveArea *REDADatabase_createExclusiveArea(REDADatabase *database,
                                                    int level,
                                                    REDAWorker *worker)
{
    REDAExclusiveArea *area =
        REDAWorkerFactory_createExclusiveArea(database->workerFactory, level);
    if (area == nullptr) return nullptr;
    // This count stands for the creator. It is taken before the area is listed, since cleanup
    // frees any listed area whose count is zero.
    REDAExclusiveArea_increaseReferenceCount(area);
    REDADatabaseExclusiveAreaElement *element = nullptr;
    if (JIXOsapiHeap_allocateStructure(&element,
                                       REDADatabaseExclusiveAreaElement) ==
        nullptr) {
        REDAWorkerFactory_destroyExclusiveArea(database->workerFactory, area);
        return nullptr;
    }
    element->area = area;
    // The list is shared by all workers, so the link is made under the database's area. The
    // element is allocated beforehand, which leaves only the linking to be done inside.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, database->exclusiveArea)) {
        JIXOsapiHeap_freeStructure(element);
        REDAWorkerFactory_destroyExclusiveArea(database->workerFactory, area);
        return nullptr;
    }
    REDAInlineList_addNodeToFrontEA(&database->exclusiveAreas, &element->node);
    REDAWorker_leaveExclusiveArea(worker, nullptr, database->exclusiveArea);
    return area;
}

// Gives back only the creator's count. For example, an area with one table on it counts 2: this
// call makes it 1, the table's deletion by cleanup makes it 0, and cleanup then frees it. A second
// release by the creator would take away a count that belongs to a table.
int REDADatabase_destroyExclusiveArea(REDADatabase *database,
                                      REDAExclusiveArea *area,
                                      REDAWorker *worker)
{
    /* Under the database's area, where cleanup frees the areas no one
     * counts any more: once released here, this call touches it no more. */
    if (area == nullptr) return 0;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, database->exclusiveArea)) return 0;
    REDAExclusiveArea_decreaseReferenceCount(area);
    return REDAWorker_leaveExclusiveArea(worker, nullptr, database->exclusiveArea);
}

/* ------------------------------------------------------------------------
 * Tables */

int REDADatabase_createTable(
    REDADatabase *database, REDAWeakReference *tableOut, const char *name,
    const REDAOrderedDataType *keyType, const REDAOrderedDataType *readOnlyType,
    const REDAOrderedDataType *readWriteType,
    const REDAHashDefinition *hashDefinition, REDAExclusiveArea *tableArea,
    REDATable_tableFinalizeFunction tableFinalize, void *tableFinalizeParam,
    REDATable_recordFinalizeFunction recordFinalize, void *recordFinalizeParam,
    const REDAFastBufferPoolGrowthProperty *growth, void *tableUserData,
    REDAWorker *worker)
{
    static const REDAFastBufferPoolGrowthProperty DEFAULT_GROWTH = {2, -1, -1};
    REDACursor *cursor = tablesCursor(database, worker);
    // Started before the table is made, so that a failure here has nothing to undo.
    if (cursor == nullptr || !REDACursor_startFnc(cursor, nullptr)) return 0;
    REDATable *table = REDATable_new(
        name, keyType, readOnlyType, readWriteType, hashDefinition,
        &database->skiplistDescription,
        growth != nullptr ? growth : &DEFAULT_GROWTH,
        database->weakReferenceManager, tableArea, database->exclusiveArea,
        tableFinalize, tableFinalizeParam, recordFinalize, recordFinalizeParam,
        tableUserData, worker);
    // The address of the local pointer is passed because the key is the pointer's value. The lock
    // comes before the insertion, and afterwards the cursor stands on the new record, which is
    // what the reference and the removal below act on.
    int ok = table != nullptr && REDACursor_lockTable(cursor, nullptr) &&
             REDACursor_assertRecord(cursor, nullptr, nullptr, nullptr, &table, nullptr);
    /* Once asserted, the table's record is in the table of tables, where
     * other workers' walks may already stand on it. When its reference
     * cannot be had (the references are exhausted), the record is removed
     * again: it deletes the table when cleanup frees it. */
    const int listed = ok;
    // Set only when the record was taken out again, which is a different case from never having
    // been listed: the table's memory then belongs to the record.
    int unlisted = 0;
    if (ok && tableOut != nullptr && !REDACursor_getWeakReference(cursor, nullptr, tableOut)) {
        ok = 0;
        unlisted = REDACursor_removeRecord(cursor, nullptr, nullptr);
    }
    // Finishing also leaves the database's area entered by lockTable. The undo below needs this,
    // because it enters the table's area before the database's.
    REDACursor_finish(cursor);
    // Three failures differ here. Never listed: the counts are undone and the table is deleted at
    // once. Listed and taken out again: the counts are undone and the record's finalizer deletes
    // the table. Listed but not taken out: the table is left alone, as its record still names it.
    if (!ok && table != nullptr && (!listed || unlisted)) {
        /* Not published: undo its counts; free it unless its record will. */
        if (REDAWorker_enterExclusiveArea(worker, nullptr, tableArea)) {
            if (REDAWorker_enterExclusiveArea(worker, nullptr,
                                              database->exclusiveArea)) {
                REDAExclusiveArea_decreaseReferenceCount(tableArea);
                REDAExclusiveArea_decreaseReferenceCount(database->exclusiveArea);
                REDAWorker_leaveExclusiveArea(worker, nullptr,
                                              database->exclusiveArea);
            }
            REDAWorker_leaveExclusiveArea(worker, nullptr, tableArea);
        }
        if (!listed) REDATable_delete(table);
    }
    return ok;
}

// The walk takes no lock; the table of tables is locked only to get the reference of the record
// found. The name must not be null, as strcmp reads it, and the match is case-sensitive.
int REDADatabase_findTable(REDADatabase *database, REDAWeakReference *tableOut,
                           const char *name, REDAWorker *worker)
{
    REDACursor *cursor = tablesCursor(database, worker);
    if (cursor == nullptr || !REDACursor_startFnc(cursor, nullptr)) return 0;
    int found = 0;
    // The top is the place before the first record, so the first gotoNextFnc reaches that record.
    // The other walks below rely on this too.
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        if (std::strcmp(tableAt(cursor)->name, name) == 0) {
            found = 1;
            break;
        }
    }
    // Without tableOut the call only tells whether the name exists. With it, 0 can also mean that
    // the lock or the reference was refused, not just that no table matched.
    if (found && tableOut != nullptr) {
        found = REDACursor_lockTable(cursor, nullptr) &&
                REDACursor_getWeakReference(cursor, nullptr, tableOut);
    }
    REDACursor_finish(cursor);
    return found;
}

// The number printed is the position in this walk, starting at 1, and does not identify the table
// in later calls. No lock is taken, so tables created or removed meanwhile may or may not show.
int REDADatabase_listTables(REDADatabase *database, REDAWorker *worker)
{
    REDACursor *cursor = tablesCursor(database, worker);
    if (cursor == nullptr || !REDACursor_startFnc(cursor, nullptr)) return 0;
    JIXLog_debug("List of Tables in Database\n");
    JIXLog_debug("--------------------------\n");
    int count = 0;
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        JIXLog_debug("%d: %s\n", ++count, tableAt(cursor)->name);
    }
    REDACursor_finish(cursor);
    return 1;
}

// The order matters: tables first, then the records of the deleted ones, then the areas those
// tables counted. A failure ends the pass at once, and what was not reached waits for the next
// call. A table still in use is no failure; it is simply passed over.
int REDADatabase_cleanup(REDADatabase *database, int *empty,
                         REDAWorker *worker)
{
    REDACursor *cursor = tablesCursor(database, worker);
    if (cursor == nullptr || !REDACursor_startFnc(cursor, nullptr)) return 0;
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        REDATable *table = tableAt(cursor);
        // Set anew for each table, so that one table's deletion never takes out the record of the
        // next.
        int deleted = 0;
        if (!REDATable_cleanup(table, &deleted, worker)) {
            // Logged before the cursor is finished, while its session still keeps the record, and
            // so the table and its name, from being freed.
            REDALog_exception(SUBMODULE,
                              &REDA_LOG_DATABASE_TABLE_CLEANUP_FAILURE_s,
                              table->name);
            REDACursor_finish(cursor);
            return 0;
        }
        if (deleted) {
            if (!REDACursor_lockTable(cursor, nullptr)) {
                REDACursor_finish(cursor);
                return 0;
            }
            // The cursor stays on the removed record and the walk goes on from there. The record
            // and its table keep their memory until the table of tables is cleaned below.
            REDACursor_removeRecord(cursor, nullptr, nullptr);
            // Left at once, so the database's area is not held while the next table is cleaned.
            REDACursor_unlockTable(cursor);
        }
    }
    // Finished before the table of tables is cleaned, because a started cursor would hold back the
    // very records that this pass removed.
    REDACursor_finish(cursor);
    if (!REDATable_cleanup(database->tableOfTables, nullptr, worker)) return 0;
    // Done after the tables, so the counts given back by those deleted in this pass are already
    // seen. The area guards both the list and the counts, as REDADatabase_destroyExclusiveArea
    // lowers them under it.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, database->exclusiveArea)) {
        return 0;
    }
    REDAInlineListNode *node = REDAInlineList_getFirst(&database->exclusiveAreas);
    while (node != nullptr) {
        // Read ahead, since the element holding this link may be freed below.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        // The cast holds because node is the first member of the element, so both have the same
        // address. It has to stay first.
        REDADatabaseExclusiveAreaElement *element =
            reinterpret_cast<REDADatabaseExclusiveAreaElement *>(node);
        // Zero means that the creator has released the area and that no table counts it any more.
        if (REDAExclusiveArea_getReferenceCount(element->area) == 0) {
            REDAInlineList_removeNodeEA(&database->exclusiveAreas, node);
            REDAWorkerFactory_destroyExclusiveArea(database->workerFactory,
                                                   element->area);
            JIXOsapiHeap_freeStructure(element);
        }
        node = next;
    }
    // Both numbers are read inside the area, so they belong to the same moment. With no tables but
    // one area its creator still holds, the result is 0.
    const int isEmpty =
        REDAHashedSkiplist_getNodeCount(database->tableOfTables->records) == 0 &&
        REDAInlineList_getSize(&database->exclusiveAreas) == 0;
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, database->exclusiveArea)) {
        return 0;
    }
    // Written only when the whole pass succeeded; on a return of 0 the caller's variable is
    // unchanged.
    if (empty != nullptr) *empty = isEmpty;
    return 1;
}

/* ------------------------------------------------------------------------
 * The table of tables */

void REDADatabase_tableOfTablesRecordFinalize(void *param, void *key,
                                              void *readOnly, void *readWrite,
                                              REDAWorker *worker)
{
    (void)param;
    (void)readOnly;
    (void)readWrite;
    (void)worker;
    // The key field holds the pointer, hence the dereference. Since this frees the table of a
    // listed record, no other code may delete such a table; REDADatabase_createTable does so only
    // for one that never got a record.
    REDATable_delete(*static_cast<REDATable **>(key));
}

void *REDADatabase_newTableOfTablesCursor(void *param, REDAWorker *worker)
{
    REDADatabase *database = static_cast<REDADatabase *>(param);
    REDACursor *cursor = allocateCursor();
    if (cursor == nullptr) return nullptr;
    // Bound directly to the table, since no record, and so no weak reference, names the table of
    // tables. It must exist before a worker first asks for its cursor, which is why
    // REDADatabase_new registers the cursors last.
    if (!REDATable_bindCursor(database->tableOfTables, cursor, worker)) {
        freeCursor(cursor);
        return nullptr;
    }
    return cursor;
}

// The general deletion serves here as well, because both kinds of cursor come from allocateCursor
// and it ignores param.
void REDADatabase_deleteTableOfTablesCursor(void *object, void *param,
                                            REDAWorker *worker)
{
    REDADatabase_deleteCursorFromCursorPerWorker(object, param, worker);
}

/* ------------------------------------------------------------------------
 * Cursors per worker: each worker gets its own cursor on a table, made on
 * its first request. Their messages stay under the table submodule, with the
 * cursors'. */

REDACursorPerWorker *REDADatabase_createCursorPerWorker(
    REDADatabase *database, const REDAWeakReference *table)
{
    REDACursorPerWorker *record = nullptr;
    if (JIXOsapiHeap_allocateStructure(&record, REDACursorPerWorker) ==
        nullptr) {
        REDALog_warn(CURSOR_SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "cursor per worker");
        return nullptr;
    }
    record->database = database;
    // The reference is copied, so the caller's own need not outlive this call.
    record->table = *table;
    // The record is the parameter of both functions, so it has to live as long as the registration
    // does.
    record->registration = REDAWorkerFactory_createObjectPerWorker(
        database->workerFactory, "cursor per worker",
        REDADatabase_newCursorFromCursorPerWorker, record,
        REDADatabase_deleteCursorFromCursorPerWorker, record);
    if (record->registration == nullptr) {
        REDALog_warn(CURSOR_SUBMODULE, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        JIXOsapiHeap_freeStructure(record);
        return nullptr;
    }
    return record;
}

// The table is resolved when a worker first asks, not when the record was made. Binding can
// therefore fail here although REDADatabase_createCursorPerWorker succeeded, and that worker then
// gets no cursor.
void *REDADatabase_newCursorFromCursorPerWorker(void *param,
                                                REDAWorker *worker)
{
    REDACursorPerWorker *record = static_cast<REDACursorPerWorker *>(param);
    REDACursor *cursor = allocateCursor();
    if (cursor == nullptr) return nullptr;
    if (!REDADatabase_bindCursor(record->database, cursor, &record->table,
                                 worker)) {
        freeCursor(cursor);
        return nullptr;
    }
    return cursor;
}

void REDADatabase_deleteCursorFromCursorPerWorker(void *object, void *param,
                                                  REDAWorker *worker)
{
    (void)param;
    REDACursor *cursor = static_cast<REDACursor *>(object);
    // Without a worker given, the one the cursor was bound for stands in. Unbinding comes before
    // the free because the table keeps the cursor linked in its list.
    REDACursor_unbind(cursor, worker != nullptr ? worker : cursor->worker);
    freeCursor(cursor);
}

void REDADatabase_destroyCursorPerWorker(REDADatabase *database,
                                         REDACursorPerWorker *record,
                                         REDAWorker *worker)
{
    if (record == nullptr) return;
    // The registration goes first: its functions are given the record, which may be freed only
    // when none of them can run any more.
    REDAWorkerFactory_destroyObjectPerWorker(database->workerFactory,
                                             record->registration, worker);
    JIXOsapiHeap_freeStructure(record);
}

/* ------------------------------------------------------------------------
 * Info */

REDADatabaseInfo *REDADatabaseInfo_new(const REDADatabase *database)
{
    // This checks that some worker owns the area; that it is the calling one remains the caller's
    // duty. The counts below are read without entering it here.
    JIX_INVARIANT(REDAExclusiveArea_getOwner(database->exclusiveArea) != nullptr);
    REDADatabaseInfo *info = nullptr;
    if (JIXOsapiHeap_allocateStructure(&info, REDADatabaseInfo) == nullptr) {
        return nullptr;
    }
    info->database = database;
    info->tableCount = REDAHashedSkiplist_getNodeCount(database->tableOfTables->records);
    info->maximumLevel = database->skiplistDescription.maximumLevel;
    info->workerFactoryInfo = REDAWorkerFactoryInfo_new(database->workerFactory);
    info->managerInfo =
        REDAWeakReferenceManagerInfo_new(database->weakReferenceManager);
    info->tableOfTablesInfo = REDATableInfo_new(database->tableOfTables);
    info->areaInfo = REDAExclusiveAreaInfo_new(database->exclusiveArea);
    // All four parts are attempted before the test, so one failure undoes everything in a single
    // place, and REDADatabaseInfo_delete then passes on null for each part that failed.
    if (info->workerFactoryInfo == nullptr || info->managerInfo == nullptr ||
        info->tableOfTablesInfo == nullptr || info->areaInfo == nullptr) {
        REDADatabaseInfo_delete(info);
        return nullptr;
    }
    return info;
}

void REDADatabaseInfo_print(const REDADatabaseInfo *info, int indent)
{
    // Only the address is printed; nothing is read through the pointer, and the two counts below
    // are copies taken with the snapshot.
    REDASkiplistInfo_printLine(indent, "DATABASEINFO FOR DATABASE 0x%p\n",
                               static_cast<const void *>(info->database));
    REDASkiplistInfo_printLine(indent, "  there are %d tables in the database\n",
                               info->tableCount);
    REDASkiplistInfo_printLine(indent,
                               "  maximum list level for all tables is %d\n",
                               info->maximumLevel);
    // Each part is set two columns deeper than this heading: with indent 4, they start at 6.
    REDAWorkerFactoryInfo_print(info->workerFactoryInfo, indent + 2);
    REDAWeakReferenceManagerInfo_print(info->managerInfo, indent + 2);
    REDATableInfo_print(info->tableOfTablesInfo, indent + 2);
    REDAExclusiveAreaInfo_print(info->areaInfo, indent + 2);
}

// Accepts null. The parts go before the structure that points to them, and the database described
// is not touched.
void REDADatabaseInfo_delete(REDADatabaseInfo *info)
{
    if (info == nullptr) return;
    REDAWorkerFactoryInfo_delete(info->workerFactoryInfo);
    REDAWeakReferenceManagerInfo_delete(info->managerInfo);
    REDATableInfo_delete(info->tableOfTablesInfo);
    REDAExclusiveAreaInfo_delete(info->areaInfo);
    JIXOsapiHeap_freeStructure(info);
}
