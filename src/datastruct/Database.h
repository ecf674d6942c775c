/* REDADatabase: the in-memory database in which the layers above keep their
 * state. It owns a table of tables (records keyed by table address), a
 * weak-reference manager, one skiplist description shared by every table
 * (Safe allocator) and the list of areas made through it. Removing records
 * or tables never frees memory on the caller's path: REDADatabase_cleanup,
 * run periodically and at shutdown, frees them once no cursor can see them.
 * Layer: datastruct. Threads: any worker may use it; the database's area
 * (the highest level of every area used with it) guards the table of
 * tables, cursor lists, removal epochs, references and areas. */
#ifndef DATASTRUCT_DATABASE_H
#define DATASTRUCT_DATABASE_H

#include "datastruct/Cursor.h"
#include "datastruct/Table.h"

#include <cstdint>

/* Properties; the default (NULL) in brackets. Filled by the caller. */
struct REDADatabaseProperty {
    REDAFastBufferPoolGrowthProperty tableGrowth; /* [2, -1, -1] table of
                                                     tables' record pool */
    int8_t maxSkiplistLevel;       /* [7] */
    int32_t skiplistNodeCount;     /* [128] */
    int32_t initialWeakReferences; /* [1] */
    int32_t maxWeakReferences;     /* [-1] */
};

#define REDA_DATABASE_PROPERTY_DEFAULT {{2, -1, -1}, 7, 128, 1, -1}

/* An element of the list of areas made by REDADatabase_createExclusiveArea. */
struct REDADatabaseExclusiveAreaElement {
    REDAInlineListNode node;  /* link in exclusiveAreas */
    REDAExclusiveArea *area;  /* owned through the database */
};

/* The database. Owned by its creator; free with REDADatabase_delete. */
struct REDADatabase {
    REDAWorkerFactory *workerFactory;   /* not owned */
    REDAExclusiveArea *exclusiveArea;   /* not owned; the highest level */
    REDASkiplistDescription skiplistDescription; /* Safe allocator, owned */
    REDAWeakReferenceManager *weakReferenceManager; /* owned */
    REDATable *tableOfTables;           /* owned; key = REDATable address */
    REDAObjectPerWorker *tableOfTablesCursorPerWorker; /* owned */
    REDAInlineList exclusiveAreas;      /* of REDADatabaseExclusiveAreaElement */
    int32_t skiplistNodeCount;          /* as given */
    int32_t listCreated;                /* 1 once exclusiveAreas is built */
};

/* A snapshot. Owned by the caller; owns the infos it holds. */
struct REDADatabaseInfo {
    const REDADatabase *database;           /* not owned */
    int32_t tableCount;
    int32_t maximumLevel;
    REDAWorkerFactoryInfo *workerFactoryInfo;     /* owned */
    REDAWeakReferenceManagerInfo *managerInfo;    /* owned */
    REDATableInfo *tableOfTablesInfo;             /* owned */
    REDAExclusiveAreaInfo *areaInfo;              /* owned */
};

extern const JIXLogMessageRecord REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_DATABASE_TABLE_CLEANUP_FAILURE_s;

/* Creates a database over factory and area. Returns: it, or NULL (logged,
 * nothing left). Ownership: free with REDADatabase_delete. */
REDADatabase *REDADatabase_new(REDAWorkerFactory *factory,
                               REDAExclusiveArea *area,
                               const REDADatabaseProperty *property,
                               REDAWorker *worker);

/* Deletes database once cleanup reports it empty (no table, no area).
 * Returns: 1 deleted, or 0 (it stays). */
int REDADatabase_delete(REDADatabase *database, REDAWorker *worker);

REDAWorkerFactory *REDADatabase_getWorkerFactory(const REDADatabase *database);

/* Fills *out with the properties in force. */
void REDADatabase_getProperty(const REDADatabase *database,
                              REDADatabaseProperty *out);

/* Creates an area of level counted by the database (reference count 1).
 * Returns: it, or NULL (logged). Released with destroyExclusiveArea and
 * freed by cleanup once no table or record uses it. */
REDAExclusiveArea *REDADatabase_createExclusiveArea(REDADatabase *database,
                                                    int level,
                                                    REDAWorker *worker);
int REDADatabase_destroyExclusiveArea(REDADatabase *database,
                                      REDAExclusiveArea *area,
                                      REDAWorker *worker);

/* Creates a table; *tableOut receives its name (the reference of its record
 * in the table of tables). Returns: 1, or 0 (logged). */
int REDADatabase_createTable(
    REDADatabase *database, REDAWeakReference *tableOut, const char *name,
    const REDAOrderedDataType *keyType, const REDAOrderedDataType *readOnlyType,
    const REDAOrderedDataType *readWriteType,
    const REDAHashDefinition *hashDefinition, REDAExclusiveArea *tableArea,
    REDATable_tableFinalizeFunction tableFinalize, void *tableFinalizeParam,
    REDATable_recordFinalizeFunction recordFinalize, void *recordFinalizeParam,
    const REDAFastBufferPoolGrowthProperty *growth, void *tableUserData,
    REDAWorker *worker);

/* Finds the first table named name (exact). Returns: 1 (*tableOut, when
 * given, its reference), or 0. */
int REDADatabase_findTable(REDADatabase *database, REDAWeakReference *tableOut,
                           const char *name, REDAWorker *worker);

/* Prints the tables. Returns: 1, or 0. */
int REDADatabase_listTables(REDADatabase *database, REDAWorker *worker);

/* Frees what no cursor can see: removed records, deleted tables, released
 * areas; *empty 1 when no table and no area remain. Returns: 1, or 0. */
int REDADatabase_cleanup(REDADatabase *database, int *empty,
                         REDAWorker *worker);

/* The table of tables' record finalizer: deletes the table of the key. */
void REDADatabase_tableOfTablesRecordFinalize(void *param, void *key,
                                              void *readOnly, void *readWrite,
                                              REDAWorker *worker);

/* The table of tables' cursor per worker. */
void *REDADatabase_newTableOfTablesCursor(void *database, REDAWorker *worker);
void REDADatabase_deleteTableOfTablesCursor(void *cursor, void *database,
                                            REDAWorker *worker);

/* Snapshot of database (and of its table of tables, whose areas are the
 * database's). Requires: the database's area held by the caller (checked as
 * an invariant). Returns: it, or NULL (logged). */
REDADatabaseInfo *REDADatabaseInfo_new(const REDADatabase *database);
void REDADatabaseInfo_print(const REDADatabaseInfo *info, int indent);
void REDADatabaseInfo_delete(REDADatabaseInfo *info);

#endif
