/* A database with one table "records" (uint32 key, 8-byte read-write
 * area, record area level 50 between the table's 10 and the database's 100)
 * and a cursor per worker on it, for the database, stress and shell tests.
 * TearDown removes what is left and checks that the database deletes. */
#ifndef TESTS_DATASTRUCT_DATABASETESTSUPPORT_H
#define TESTS_DATASTRUCT_DATABASETESTSUPPORT_H

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"
#include "datastruct/RedaLog.h"

#include "platform/Heap.h"

#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>

using ScopedRedaMasks = ScopedLogMasks<REDALog_getBitmaps, REDALog_setBitmaps>;

/* The read-write area of one record; its two uint32 fields give the size 8 and alignment 4 that
   valueType declares, so a change here must change valueType too. */
struct Value {
    uint32_t a;
    uint32_t b;
};

constexpr uint32_t KEY1 = 1;

class DatabaseFixture : public ::testing::Test {
protected:
    /* The database gets this as a plain function pointer, so the fixture travels through param.
       The count is raised before the virtual hook runs, so an override already sees its own record
       counted. */
    static void countRecord(void *param, void *key, void *readOnly,
                            void *readWrite, REDAWorker *)
    {
        DatabaseFixture *self = static_cast<DatabaseFixture *>(param);
        ++self->finalized;
        self->recordFinalized(key, readOnly, readWrite);
    }
    /* Called for every freed record, after the count. */
    virtual void recordFinalized(void *key, void *readOnly, void *readWrite)
    {
        (void)key;
        (void)readOnly;
        (void)readWrite;
    }
    static void countTable(void *param, void *, void *, REDAWorker *)
    {
        ++static_cast<DatabaseFixture *>(param)->tableFinalized;
    }

    /* Each step uses what the one before it made: the factory gives the worker and the database's
       area, the database gives the other two areas, and the table needs both. A derived fixture
       that wants another readOnlyType, hashDefinition or databaseProperty must set it before this
       runs. */
    void SetUp() override
    {
        factory = REDAWorkerFactory_new(16);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, databaseArea, databaseProperty, worker);
        ASSERT_NE(database, nullptr);
        tableArea = REDADatabase_createExclusiveArea(database, 10, worker);
        recordArea = REDADatabase_createExclusiveArea(database, 50, worker);
        ASSERT_TRUE(REDADatabase_createTable(
            database, &tableRef, "records", &keyType, readOnlyType, &valueType,
            hashDefinition, tableArea, countTable, this, countRecord, this, nullptr,
            this, worker));
        perWorker = REDADatabase_createCursorPerWorker(database, &tableRef);
        ASSERT_NE(perWorker, nullptr);
        /* The per-worker registration is resolved once for the main worker; the helpers below then
           share this one cursor, so each finishes it before the next starts it. */
        tableCursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(worker, perWorker->registration));
        ASSERT_NE(tableCursor, nullptr);
    }

    void TearDown() override
    {
        /* A test may have called dropTable() itself; a second call would destroy the cursors and
           areas twice. */
        if (!dropped) dropTable();
        EXPECT_EQ(REDADatabase_delete(database, worker), 1);
        REDAWorkerFactory_destroyExclusiveArea(factory, databaseArea);
        REDAWorkerFactory_delete(factory);
    }

    /* Reads through the main worker's cursor, so it is for use between SetUp and dropTable() only. */
    REDATable *table() const { return tableCursor->table; }

    /* Uses EXPECT because a gtest ASSERT cannot return from a function with a result. The cursor
       comes back even when the start failed. */
    REDACursor *start(REDACursor *cursor)
    {
        EXPECT_TRUE(REDACursor_startFnc(cursor, nullptr));
        return cursor;
    }

    /* A cursor of the caller's own on the table. */
    REDACursor *bindCursor()
    {
        REDACursor *cursor = nullptr;
        JIXOsapiHeap_allocateStructure(&cursor, REDACursor);
        EXPECT_TRUE(REDADatabase_bindCursor(database, cursor, &tableRef, worker));
        return cursor;
    }

    /* Counterpart of bindCursor(): it also frees the structure, so it must not be given
       tableCursor or a cursor on the stack. */
    void unbind(REDACursor *cursor)
    {
        EXPECT_TRUE(REDACursor_unbind(cursor, worker));
        JIXOsapiHeap_freeStructure(cursor);
    }

    /* Inserts all keys under one table lock. Key 1 is stored as {1, 0xFFFFFFFE}, so a reader can
       tell a torn or foreign value by checking that b is ~a. */
    void insertKeys(std::initializer_list<uint32_t> keys)
    {
        REDACursor *c = start(tableCursor);
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        for (uint32_t k : keys) {
            Value v{k, ~k};
            ASSERT_TRUE(REDACursor_assertAndReplaceRecord(
                c, nullptr, nullptr, nullptr, &k, nullptr, &v, recordArea));
        }
        REDACursor_finish(c);
    }

    /* The key must exist, since a failed lookup is a fatal test failure. */
    void removeKey(uint32_t key)
    {
        REDACursor *c = start(tableCursor);
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        REDACursor_finish(c);
    }

    /* Leaves dropped unset, so TearDown still calls dropTable() for the cursors and areas. */
    void removeTableByRef(const REDAWeakReference &ref)
    {
        REDACursor cursor{};
        ASSERT_TRUE(REDADatabase_bindCursor(database, &cursor, &ref, worker));
        ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
        ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
        ASSERT_TRUE(REDACursor_removeTable(&cursor, nullptr, nullptr));
        REDACursor_finish(&cursor);
        ASSERT_TRUE(REDACursor_unbind(&cursor, worker));
    }

    /* Removes the table (unless removed), the cursors and the areas, and
     * cleans up until the database is empty. */
    void dropTable()
    {
        dropped = true;
        /* The start fails when the table is already gone, for example through removeTableByRef();
           only the removal is skipped then. */
        if (REDACursor_startFnc(tableCursor, nullptr)) {
            EXPECT_TRUE(REDACursor_lockTable(tableCursor, nullptr));
            EXPECT_TRUE(REDACursor_removeTable(tableCursor, nullptr, nullptr));
            REDACursor_finish(tableCursor);
        }
        REDADatabase_destroyCursorPerWorker(database, perWorker, worker);
        REDADatabase_destroyExclusiveArea(database, tableArea, worker);
        REDADatabase_destroyExclusiveArea(database, recordArea, worker);
        int empty = 0;
        /* One pass need not empty the database, so up to four are made, ending with the first that
           reports it empty. */
        for (int i = 0; i < 4 && !empty; ++i) {
            EXPECT_TRUE(REDADatabase_cleanup(database, &empty, worker));
        }
        EXPECT_EQ(empty, 1);
    }

    /* Four bytes, aligned to 4 and ordered as unsigned integers, which fits the uint32 keys of the
       helpers. */
    REDAOrderedDataType keyType{4, 4, REDAOrderedDataType_compareUInt, nullptr};
    REDAOrderedDataType valueType{8, 4, nullptr, nullptr};
    const REDAOrderedDataType *readOnlyType = nullptr; /* none by default */
    const REDAHashDefinition *hashDefinition = nullptr; /* one bucket by default */
    const REDADatabaseProperty *databaseProperty = nullptr; /* the defaults by default */
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    REDAExclusiveArea *tableArea = nullptr;
    REDAExclusiveArea *recordArea = nullptr;
    REDADatabase *database = nullptr;
    REDAWeakReference tableRef{};
    REDACursorPerWorker *perWorker = nullptr;
    REDACursor *tableCursor = nullptr;
    /* Atomic, so counts stay exact when workers on several threads free records. */
    std::atomic<int> finalized{0};
    std::atomic<int> tableFinalized{0};
    bool dropped = false;
};

#endif
