/* WeakReferencePadding: a table of the test's own whose records hold weak
 * references, to run a database's references out just before an operation
 * under test. Layer: tests (datastruct). Threads: the test's thread. */
#ifndef TESTS_RELIABILITY_WEAKREFERENCEPADDING_H
#define TESTS_RELIABILITY_WEAKREFERENCEPADDING_H

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/WeakReferenceManager.h"

#include <gtest/gtest.h>

#include <cstring>

/* A database whose weak references run out at 4096 (the first blocks
 * small, so no spare block hides the limit). */
const REDADatabaseProperty kJixTestLimitedReferences = {{2, -1, -1}, 7, 128, 1, 4096};

/* Records of a table of the test's own, each holding a weak reference,
 * so that only `left` references remain to be had. */
struct WeakReferencePadding {
    REDADatabase *database;
    REDAWorker *worker;
    REDAExclusiveArea *area;
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    REDACursor cursor;
    uint32_t next = 0;

    WeakReferencePadding(REDADatabase *db, REDAWorker *w) : database(db), worker(w)
    {
        static const REDAOrderedDataType key = {sizeof(uint32_t), alignof(uint32_t),
                                                REDAOrderedDataType_compareUInt,
                                                REDAOrderedDataType_printInt};
        static const REDAOrderedDataType word = {sizeof(uint32_t), alignof(uint32_t), nullptr,
                                                 nullptr};
        const REDAFastBufferPoolGrowthProperty growth = {16, -1, -1};
        area = REDADatabase_createExclusiveArea(database, 30, worker);
        EXPECT_TRUE(REDADatabase_createTable(database, &table, "padding", &key, &word, &word,
                                             nullptr, area, nullptr, nullptr, nullptr, nullptr,
                                             &growth, nullptr, worker));
        std::memset(&cursor, 0, sizeof cursor);
        EXPECT_TRUE(REDADatabase_bindCursor(database, &cursor, &table, worker));
    }
    ~WeakReferencePadding()
    {
        if (REDACursor_startFnc(&cursor, nullptr) && REDACursor_lockTable(&cursor, nullptr)) {
            REDACursor_removeTable(&cursor, nullptr, nullptr);
        }
        REDACursor_finish(&cursor);
        REDACursor_unbind(&cursor, worker);
        REDADatabase_destroyExclusiveArea(database, area, worker);
    }
    void leave(int32_t left)
    {
        REDAWeakReferenceManager *m = database->weakReferenceManager;
        ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
        ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
        while (__atomic_load_n(&m->inUseCount, __ATOMIC_ACQUIRE) < m->maxCount - left) {
            const uint32_t k = next++, zero = 0;
            REDAWeakReference wr;
            ASSERT_TRUE(REDACursor_assertAndReplaceRecord(&cursor, nullptr, nullptr, &wr, &k, &zero,
                                                          &zero, area));
        }
        REDACursor_finish(&cursor);
    }
    void release()
    {
        ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
        ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
        REDACursor_gotoTopFnc(&cursor);
        while (REDACursor_gotoNextFnc(&cursor)) {
            ASSERT_TRUE(REDACursor_removeRecord(&cursor, nullptr, nullptr));
        }
        REDACursor_finish(&cursor);
    }
};

#endif
