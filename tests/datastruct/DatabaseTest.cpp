/*
 * Drives cursors, tables, weak references and whole databases through their public calls and
 * checks return values, failure reasons, log text and the state left behind. The usual path is to
 * start a cursor, lock its table where records are added or removed, assert or find a record, open
 * or copy its read-write area, and finish the cursor. Areas, the worker's level and the finalize
 * counters are shared between the steps, so many tests end by checking that no area has an owner
 * and that records were finalized exactly once. Tests outside the fixture build a worker factory,
 * an area and a database or reference manager themselves and tear them down in the opposite order.
 * Where timing matters, a second worker or thread is held at a known point by an area it needs.
 */
#include "datastruct/Database.h"

#include "datastruct/Cursor.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/Table.h"
#include "datastruct/WeakReferenceManager.h"

#include "platform/Heap.h"

#include "DatabaseTestSupport.h"
#include "support/FailureSweep.h"

#include "support/LogCapture.h"
#include "support/UpperReferenceBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Fixture = DatabaseFixture;

// A second assertion of a key has to land on the node the first one made, and an assertion naming
// a different area has to be refused instead of rebinding the record.
TEST_F(Fixture, AssertTwiceAndConflictingAreas)
{
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    // Starting at -1 shows that the call itself wrote the 0 expected below, as an untouched
    // variable would fail the comparison.
    int existed = -1, reason = 0;
    Value v{7, 8};
    ASSERT_EQ(REDACursor_assertAndReplaceRecord(c, &reason, &existed, nullptr,
                                                &KEY1, nullptr, &v, recordArea),
              1);
    EXPECT_EQ(existed, 0);
    REDASkiplistNode *first = c->current;
    ASSERT_EQ(REDACursor_assertAndReplaceRecord(c, &reason, &existed, nullptr,
                                                &KEY1, nullptr, &v, recordArea),
              1);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(c->current, first);
    // The count is 2 and not 3 after two assertions: finding an existing record takes no further
    // count on its area, otherwise the area could not be given up once the record is gone.
    EXPECT_EQ(REDAExclusiveArea_getReferenceCount(recordArea), 2)
        << "creator's count plus one record";
    /* Same key without area: another area. */
    reason = 0;
    // The record was made with recordArea and this call passes none, which counts as a different
    // area although the key matches.
    EXPECT_EQ(REDACursor_assertRecord(c, &reason, nullptr, nullptr, &KEY1, nullptr), 0);
    EXPECT_EQ(reason, REDA_FAIL_REASON_RECORD_EXISTS_DIFFERENT);
    REDACursor_finish(c);
}

TEST_F(Fixture, AssertRecordIsZeroFilledAndCopiedDirectly)
{
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    ASSERT_TRUE(REDACursor_assertRecord(c, nullptr, nullptr, nullptr, &KEY1, nullptr));
    // The nonzero start values make sure that the zeros read below came out of the record.
    Value out{1, 1};
    /* No area, never modified: the copy needs neither epoch nor lock. */
    ASSERT_EQ(REDACursor_copyReadWriteArea(c, nullptr, &out, sizeof out, 0, 1), 1);
    EXPECT_EQ(out.a, 0u);
    EXPECT_EQ(out.b, 0u);
    {
        LogCapture log;
        int reason = 0;
        // Without an area there is nothing to protect a modification with, so opening the record
        // is refused and the reason tells the caller that the record cannot be used this way.
        EXPECT_EQ(REDACursor_modifyReadWriteArea(c, &reason), nullptr);
        EXPECT_EQ(reason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
        EXPECT_TRUE(log.contains("!freeze read write area\n"));
    }
    REDACursor_finish(c);
}

// Follows one record's modification epoch: 0 while the first modification is open, 1 once it is
// finished, and 1 again after -1.
TEST_F(Fixture, ModificationEpochAndCopies)
{
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    int existed = 0;
    Value *area = static_cast<Value *>(REDACursor_assertAndModifyReadWriteArea(
        c, nullptr, &existed, nullptr, &KEY1, nullptr, recordArea));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(area->a, 0u) << "new record's area zero-filled";
    // The skiplist node's userData is the record, and the administration area lies inside it. The
    // pointer stays usable after the cursor finishes because this test does not remove the record.
    REDARecordAdminArea *admin = REDATable_getAdminArea(c->table, c->current->userData);
    EXPECT_EQ(admin->modificationEpoch, 0);
    // The complete flag word is compared, so a missing or additional flag fails here as well as a
    // wrong modifying flag.
    EXPECT_EQ(c->flags, 0x1F);
    Value copy{};
    /* While open: no optimistic copy. */
    EXPECT_EQ(REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy, 0, 1), 0);
    area->a = 5;
    /* finish with the table locked and the area open leaves both. */
    REDACursor_finish(c);
    // Ending the cursor also ends the open modification, which publishes epoch 1. The three checks
    // after it show that both areas were left and the worker is back at level 0.
    EXPECT_EQ(admin->modificationEpoch, 1);
    EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), nullptr);
    EXPECT_EQ(REDAExclusiveArea_getOwner(tableArea), nullptr);
    EXPECT_EQ(worker->level, 0);
    c = start(tableCursor);
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1));
    // Four bytes from offset 0 cover the first member alone, so a copy may be shorter than the
    // area.
    ASSERT_EQ(REDACursor_copyReadWriteArea(c, nullptr, &copy, 4, 0, 1), 1);
    EXPECT_EQ(copy.a, 5u);
    /* The epoch runs ..., -1, 1. */
    admin->modificationEpoch = -1;
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    ASSERT_NE(REDACursor_modifyReadWriteArea(c, nullptr), nullptr);
    ASSERT_TRUE(REDACursor_finishReadWriteArea(c));
    EXPECT_EQ(admin->modificationEpoch, 1);
    REDACursor_finish(c);
}

/* A modification whose claim was given up (the worker still in the
 * record's area, as a service does before a callback) stays open while
 * another cursor of the worker modifies the record: that one publishes no
 * epoch, no optimistic copy is accepted until the first one ends, and the
 * first one then publishes one step. */
TEST_F(Fixture, AModificationInsideAGivenUpOneWaitsForItsEnd)
{
    insertKeys({KEY1}); /* modified once: epoch 1 */
    REDACursor *outer = start(tableCursor);
    // A second cursor of the same worker: the worker may enter the record's area again, so the
    // area alone does not keep these two apart.
    REDACursor *inner = bindCursor();
    ASSERT_TRUE(REDACursor_startFnc(inner, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(outer, nullptr, &KEY1));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(inner, nullptr, &KEY1));
    REDARecordAdminArea *admin = REDATable_getAdminArea(outer->table, outer->current->userData);
    Value *area = static_cast<Value *>(REDACursor_modifyReadWriteArea(outer, nullptr));
    ASSERT_NE(area, nullptr);
    // This takes back the outer cursor's mark on the record but leaves its area entered. With the
    // mark in place the inner cursor's modification below would be refused.
    ASSERT_TRUE(REDACursor_unfreezeReadWriteAreaFnc(outer));
    Value *again = static_cast<Value *>(REDACursor_modifyReadWriteArea(inner, nullptr));
    // Both cursors work on the same bytes in place and not on private copies, so the values
    // written through either one end up in the single published state.
    ASSERT_EQ(again, area);
    again->a = 9;
    ASSERT_TRUE(REDACursor_finishReadWriteArea(inner));
    // The inner cursor found epoch 0 when it opened the record and has to leave 0 behind.
    // Publishing here would let a reader accept the area while the outer writer still changes it.
    EXPECT_EQ(admin->modificationEpoch, 0) << "the outer modification is still open";
    Value copy{};
    EXPECT_EQ(REDACursor_copyReadWriteArea(inner, nullptr, &copy, sizeof copy, 0, 1), 0);
    area->b = 10; /* the outer writer goes on */
    ASSERT_TRUE(REDACursor_finishReadWriteArea(outer));
    // The epoch was 1 before both modifications and is 2 now: two nested writers make one step,
    // published by the outermost.
    EXPECT_EQ(admin->modificationEpoch, 2);
    ASSERT_EQ(REDACursor_copyReadWriteArea(inner, nullptr, &copy, sizeof copy, 0, 1), 1);
    EXPECT_EQ(copy.a, 9u);
    // Both members arrive together, 9 from the inner writer and 10 from the outer one, which shows
    // that the accepted copy was taken after both had ended.
    EXPECT_EQ(copy.b, 10u);
    EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), nullptr);
    REDACursor_finish(inner);
    REDACursor_finish(outer);
    unbind(inner);
}

/* Opening the area a cursor already has open returns the same area with
 * neither a second entry of the record's area nor a new modification: one
 * finishReadWriteArea releases the area and publishes one epoch step. */
TEST_F(Fixture, ModifyingTheOpenAreaAgainKeepsOneEntry)
{
    insertKeys({KEY1}); /* modified once: epoch 1 */
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1));
    REDARecordAdminArea *admin = REDATable_getAdminArea(c->table, c->current->userData);
    void *first = REDACursor_modifyReadWriteArea(c, nullptr);
    ASSERT_NE(first, nullptr);
    // One entry so far. The same count after the second opening proves that a single finish is
    // enough to free the area.
    EXPECT_EQ(recordArea->enteredCount, 1);
    EXPECT_EQ(admin->modificationEpoch, 0);
    EXPECT_EQ(REDACursor_modifyReadWriteArea(c, nullptr), first);
    EXPECT_EQ(recordArea->enteredCount, 1);
    EXPECT_EQ(admin->modifyingCursor, c);
    // The cursor keeps the epoch its finish will publish, here 1 + 1 = 2. Working it out again at
    // the second opening would start from the 0 now in the record and give 1, a value readers have
    // already seen.
    EXPECT_EQ(c->savedModificationEpoch, 2);
    ASSERT_TRUE(REDACursor_finishReadWriteArea(c));
    EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), nullptr);
    EXPECT_EQ(admin->modificationEpoch, 2);
    // The mark has to be gone once the modification ends, or a later cursor of this worker would
    // be refused.
    EXPECT_EQ(admin->modifyingCursor, nullptr);
    /* The record's area entered before the modification (here directly)
     * is re-entered and left once by it, and stays held. */
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, recordArea));
    ASSERT_NE(REDACursor_modifyReadWriteArea(c, nullptr), nullptr);
    // The direct entry counts 1 and the modification adds 1. Finishing takes back just its own, so
    // the count returns to 1 and the worker still owns the area.
    EXPECT_EQ(recordArea->enteredCount, 2);
    ASSERT_TRUE(REDACursor_finishReadWriteArea(c));
    EXPECT_EQ(recordArea->enteredCount, 1);
    EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), worker);
    EXPECT_EQ(admin->modificationEpoch, 3);
    // The entry made by hand is left by hand, as the cursor does not know of it.
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, recordArea));
    REDACursor_finish(c);
    EXPECT_EQ(worker->level, 0);
}

/* The last leave of a modification's record area while the worker holds a
 * higher area entered after it (not left in reverse order): the record's
 * area is released and unlinked, the worker keeps the higher level. */
TEST_F(Fixture, EndingAModificationUnderAHigherAreaKeepsThatLevel)
{
    insertKeys({KEY1});
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1));
    ASSERT_NE(REDACursor_modifyReadWriteArea(c, nullptr), nullptr);
    // The worker's level is that of the highest area it holds: the record's area is at 50 and the
    // database area entered next is at 100.
    EXPECT_EQ(worker->level, 50);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, databaseArea));
    EXPECT_EQ(worker->level, 100);
    // The record's area is left first although it was entered first, so it has to be taken out
    // from the front of the worker's list and not popped from its end.
    ASSERT_EQ(REDACursor_finishReadWriteArea(c), 1);
    EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), nullptr);
    EXPECT_EQ(recordArea->enteredCount, 0);
    // A null list pointer in the node marks the area as linked nowhere, which it must be before it
    // can be linked again by a later entry.
    EXPECT_EQ(recordArea->node.inlineList, nullptr);
    EXPECT_EQ(worker->level, 100);
    EXPECT_EQ(REDAInlineList_getSize(&worker->enteredAreas), 1);
    // First and last both name the database area, so unlinking the record's area repaired both
    // ends of the list.
    EXPECT_EQ(REDAInlineList_getFirst(&worker->enteredAreas), &databaseArea->node);
    EXPECT_EQ(REDAInlineList_getLast(&worker->enteredAreas), &databaseArea->node);
    EXPECT_FALSE(c->flags & REDA_CURSOR_FLAG_MODIFYING);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, databaseArea));
    // With the last area left the level falls from 100 straight to 0, not back to 50, because the
    // area at 50 was already given up.
    EXPECT_EQ(worker->level, 0);
    EXPECT_EQ(REDAInlineList_getSize(&worker->enteredAreas), 0);
    REDACursor_finish(c);
}

/* Regressions: asserting a record the cursor already has open entered its
 * area a second time and began a new modification from epoch 0 (the area
 * stayed held after finish, and the epoch published went back to 1);
 * replacing it published an epoch in the middle of the open modification,
 * so an optimistic copy would accept what the outer writer was changing. */
TEST_F(Fixture, AssertingTheOpenRecordKeepsItsModification)
{
    insertKeys({KEY1}); /* modified once: epoch 1 */
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1));
    REDARecordAdminArea *admin = REDATable_getAdminArea(c->table, c->current->userData);
    ASSERT_EQ(admin->modificationEpoch, 1);
    // Three ways of asserting the open record again run one after the other on the same record, so
    // each pass also starts from what the one before left.
    for (const char *how : {"assertAndModify", "assertAndReplace", "both"}) {
        SCOPED_TRACE(how);
        // Read anew in each pass: 1, then 2, then 3. A pass must add exactly one however often the
        // record is asserted inside it.
        const int32_t before = admin->modificationEpoch;
        int existed = 0;
        // This call opens the modification of the pass. The assertions below find the record
        // already open by this same cursor.
        Value *area = static_cast<Value *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, nullptr, &KEY1, nullptr, recordArea));
        ASSERT_NE(area, nullptr);
        // The name "both" differs from either single name, so it turns on both conditions, while a
        // single name turns on one.
        const bool modifyAgain = std::strcmp(how, "assertAndReplace") != 0;
        const bool replace = std::strcmp(how, "assertAndModify") != 0;
        if (modifyAgain) {
            // The same pointer has to come back, since the caller may still be writing through the
            // first one.
            EXPECT_EQ(REDACursor_assertAndModifyReadWriteArea(
                          c, nullptr, &existed, nullptr, &KEY1, nullptr, recordArea),
                      area);
            EXPECT_EQ(existed, 1);
        }
        if (replace) {
            Value v{40, 41};
            // The replacement writes its value into the open area but leaves the epoch at 0:
            // publishing is left to the finish that ends the modification.
            ASSERT_EQ(REDACursor_assertAndReplaceRecord(c, nullptr, &existed, nullptr,
                                                        &KEY1, nullptr, &v, recordArea),
                      1);
            EXPECT_EQ(admin->modificationEpoch, 0) << "still open";
            Value copy{};
            EXPECT_EQ(REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy, 0, 1), 0);
        }
        EXPECT_EQ(c->flags & REDA_CURSOR_FLAG_MODIFYING, REDA_CURSOR_FLAG_MODIFYING);
        // A single finish must be enough for one, two or three openings. If an assertion had
        // entered the area again, the owner check below would still find the worker.
        ASSERT_TRUE(REDACursor_finishReadWriteArea(c));
        EXPECT_EQ(admin->modificationEpoch, before + 1);
        EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), nullptr);
        EXPECT_EQ(REDAExclusiveArea_getOwner(tableArea), worker) << "still locked";
        // Level 10 is that of the table's area, which the cursor keeps locked across the passes.
        EXPECT_EQ(worker->level, 10) << "the record area was left";
        Value copy{};
        // After the finish the optimistic copy is accepted again, and where the record was
        // replaced it has to return the replacement's first member.
        ASSERT_EQ(REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy, 0, 1), 1);
        if (replace) {
            EXPECT_EQ(copy.a, 40u);
        }
    }
    REDACursor_finish(c);
    EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), nullptr);
}

// A record that has an area but whose epoch is still 0 gives an optimistic reader nothing to
// compare, so its copy has to go through the record's area.
TEST_F(Fixture, NeverModifiedCopyNeedsLock)
{
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    int existed = 0;
    ASSERT_NE(REDACursor_assertAndModifyReadWriteArea(c, nullptr, &existed, nullptr,
                                                      &KEY1, nullptr, recordArea),
              nullptr);
    /* Unfreeze and give back without publishing: epoch stays 0. */
    c->savedModificationEpoch = 0;
    REDACursor_finish(c);
    c = start(tableCursor);
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1));
    Value copy{};
    // The same copy is asked for twice: with 1 as the last argument it may not fall back to the
    // area and returns 0, with 0 it may and succeeds.
    EXPECT_EQ(REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy, 0, 1), 0);
    EXPECT_EQ(REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy, 0, 0), 1);
    REDACursor_finish(c);
}

/* The copy of a read-write area of several words with a tail of bytes, at
 * aligned and unaligned offsets, optimistic (a published epoch) and under
 * the record's area (epoch 0): every byte asked for, and none after, on a
 * hashed table whose keys the search finds by their bucket. */
TEST_F(Fixture, CopiesOfAWideAreaAtEveryShape)
{
    // 45 bytes are five 8-byte words and a tail of 5, so a copy of the complete area has to deal
    // with both.
    constexpr int SIZE = 45;
    REDAOrderedDataType wideType{SIZE, 8, nullptr, nullptr};
    const REDAHashDefinition hashed{REDAHash_hashSimpleInt, 7};
    REDAWeakReference ref;
    ASSERT_TRUE(REDADatabase_createTable(database, &ref, "wide", &keyType, nullptr,
                                         &wideType, &hashed, tableArea, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, worker));
    // The fixture's cursor belongs to another table, so a local one is bound to this table. It
    // must be unbound before it goes out of scope and before its table is removed.
    REDACursor cursor{};
    ASSERT_TRUE(REDADatabase_bindCursor(database, &cursor, &ref, worker));
    ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    unsigned char source[SIZE];
    for (uint32_t key = 0; key < 20; ++key) {
        // Byte i of a key's area is key * 31 + i * 7 + 1 modulo 256, for instance 2 * 31 + 3 * 7 +
        // 1 = 84 for key 2 and byte 3. Both factors are odd, so within one area no two bytes are
        // equal and a copy from a wrong offset shows up, as does one from another of these 20
        // keys.
        for (int i = 0; i < SIZE; ++i) source[i] = static_cast<unsigned char>(key * 31 + i * 7 + 1);
        ASSERT_TRUE(REDACursor_assertAndReplaceRecord(&cursor, nullptr, nullptr, nullptr, &key,
                                                      nullptr, source, recordArea));
    }
    REDACursor_finish(&cursor);
    const struct {
        int offset;
        int length;
    } shapes[] = {{0, SIZE}, {0, 32}, {0, 40}, {0, 33}, {0, 13}, {0, 7}, {0, 1},
                  {8, 37},   {8, 24}, {16, 29}, {3, 42}, {5, 9},  {44, 1}, {0, 0}};
    ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
    for (uint32_t key = 0; key < 20; ++key) {
        ASSERT_TRUE(REDACursor_gotoKeyEqual(&cursor, nullptr, &key)) << key;
        // The key is read back because the search goes by bucket: a record found in the right
        // bucket but under another key would be caught here.
        ASSERT_EQ(*static_cast<uint32_t *>(REDACursor_getKeyFnc(&cursor)), key);
        REDARecordAdminArea *admin =
            REDATable_getAdminArea(cursor.table, cursor.current->userData);
        const int32_t epoch = admin->modificationEpoch;
        // Replacing the record must have published an epoch. Were it 0, the first of the two
        // passes would not reach the optimistic path.
        ASSERT_NE(epoch, 0);
        for (int locked = 0; locked <= 1; ++locked) {
            /* Epoch 0 refuses the optimistic copy: the copy takes the
             * record's area. */
            admin->modificationEpoch = locked ? 0 : epoch;
            for (const auto &shape : shapes) {
                SCOPED_TRACE(testing::Message() << "key " << key << " offset " << shape.offset
                                                << " length " << shape.length << " locked "
                                                << locked);
                // The destination is 8 bytes longer than the area, so that a word store running
                // over the end lands in bytes that can be checked.
                unsigned char copy[SIZE + 8];
                std::memset(copy, 0xEE, sizeof copy);
                // The last argument 0 allows either path. Which one is taken depends on the epoch
                // set above, and the result has to be the same.
                ASSERT_EQ(REDACursor_copyReadWriteArea(&cursor, nullptr, copy, shape.length,
                                                       shape.offset, 0),
                          1);
                for (int i = 0; i < shape.length; ++i) {
                    ASSERT_EQ(copy[i], static_cast<unsigned char>(
                                           key * 31 + (shape.offset + i) * 7 + 1))
                        << "byte " << i;
                }
                // What follows the requested length must still hold the fill value. With length 0
                // this covers the complete buffer.
                for (int i = shape.length; i < SIZE + 8; ++i) ASSERT_EQ(copy[i], 0xEE) << i;
                // The copy that takes the record's area has to give it back before it returns, as
                // the cursor holds no modification that would do so later.
                EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), nullptr);
            }
        }
        // The published epoch is put back so that the record ends in the state its last
        // replacement left.
        admin->modificationEpoch = epoch;
    }
    // Keys 0 to 19 were inserted, so 20 is the first one missing. The search must report it as
    // absent even if its bucket holds other keys.
    const uint32_t absent = 20;
    int reason = 0;
    EXPECT_EQ(REDACursor_gotoKeyEqual(&cursor, &reason, &absent), 0);
    EXPECT_EQ(reason, REDA_FAIL_REASON_NO_SUCH_RECORD);
    REDACursor_finish(&cursor);
    ASSERT_TRUE(REDACursor_unbind(&cursor, worker));
    removeTableByRef(ref);
}

/* The store side of the optimistic copy, at every destination alignment:
 * what it writes is the source's bytes, exactly its length, as the byte by
 * byte store writes them. Lengths known at the call (as the callers store
 * one field) and lengths known only at run time both. */
void storeByteByByte(unsigned char *to, const unsigned char *from, int length)
{
    // This is the plain reference the word-wise store is measured against: one relaxed atomic
    // store per byte, with no dependence on alignment.
    for (int i = 0; i < length; ++i) __atomic_store_n(to + i, from[i], __ATOMIC_RELAXED);
}

template <int LENGTH>
void storeOfLength(unsigned char *to, const unsigned char *from, int length)
{
    // The table of shapes names each length twice, in the row and in the template argument. This
    // check stops a row in which the two differ.
    ASSERT_EQ(length, LENGTH);
    // The template constant is passed although the parameter holds the same number, so that the
    // length is known when this call is compiled.
    REDACursor_storeReadWriteWords(to, from, LENGTH);
}

void storeOfAnyLength(unsigned char *to, const unsigned char *from, int length)
{
    REDACursor_storeReadWriteWords(to, from, length);
}

TEST(ReadWriteStore, EveryShapeWritesExactlyTheBytesOfTheByteStore)
{
    constexpr int AREA = 64;
    struct Shape {
        int length;
        void (*store)(unsigned char *, const unsigned char *, int);
    };
    // Lengths 1 to 20 in the first rows go through the constant-length function, the others,
    // including 0 and 40, through the one that learns its length at run time.
    const Shape shapes[] = {{1, storeOfLength<1>},   {2, storeOfLength<2>},
                            {3, storeOfLength<3>},   {4, storeOfLength<4>},
                            {6, storeOfLength<6>},   {8, storeOfLength<8>},
                            {12, storeOfLength<12>}, {16, storeOfLength<16>},
                            {20, storeOfLength<20>}, {0, storeOfAnyLength},
                            {5, storeOfAnyLength},   {7, storeOfAnyLength},
                            {9, storeOfAnyLength},   {15, storeOfAnyLength},
                            {31, storeOfAnyLength},  {40, storeOfAnyLength}};
    // The buffers are aligned to 16, which makes `at` the exact misalignment of the destination.
    // The furthest byte written is at 15 + 40 = 55 and the furthest read ends at 3 + 40 = 43, both
    // inside 64.
    alignas(16) unsigned char source[AREA];
    // The factor 13 is odd, so the 64 source bytes are all different and a swapped or shifted byte
    // cannot go unnoticed.
    for (int i = 0; i < AREA; ++i) source[i] = static_cast<unsigned char>(i * 13 + 5);
    for (const Shape &shape : shapes) {
        for (int at = 0; at < 16; ++at) {
            for (int from = 0; from < 4; ++from) {
                SCOPED_TRACE(testing::Message() << "length " << shape.length << " at " << at
                                                << " from " << from);
                alignas(16) unsigned char stored[AREA];
                alignas(16) unsigned char expected[AREA];
                std::memset(stored, 0xA5, sizeof stored);
                std::memset(expected, 0xA5, sizeof expected);
                shape.store(stored + at, source + from, shape.length);
                storeByteByByte(expected + at, source + from, shape.length);
                // The complete buffers are compared, so bytes written before the destination or
                // after its end fail as well as wrong contents.
                ASSERT_EQ(std::memcmp(stored, expected, AREA), 0);
            }
        }
    }
}

// The area cannot keep two cursors of one worker apart, because its owner may enter it again. What
// refuses the second one is the mark the first has set on the record.
TEST_F(Fixture, SecondModifyingCursorOfSameWorkerRefused)
{
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    Value v{1, 2};
    ASSERT_TRUE(REDACursor_assertAndReplaceRecord(c, nullptr, nullptr, nullptr,
                                                  &KEY1, nullptr, &v, recordArea));
    ASSERT_NE(REDACursor_modifyReadWriteArea(c, nullptr), nullptr);
    // Taken while the first modification is open. Each refused attempt below has to bring the
    // count back to this value, or the area would stay held after the first cursor finishes.
    const int count = recordArea->enteredCount;
    REDACursor *second = bindCursor();
    ASSERT_TRUE(REDACursor_startFnc(second, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(second, nullptr, &KEY1));
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(REDACursor_modifyReadWriteArea(second, &reason), nullptr);
        EXPECT_EQ(reason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
        EXPECT_TRUE(log.contains("!freeze read write area\n"));
        EXPECT_EQ(recordArea->enteredCount, count);
        /* Replace refused too, with the reason set. */
        reason = 0;
        // The first cursor still has the table locked, and the same worker may lock it again
        // through the second one. Replacing a record is done under that lock.
        ASSERT_TRUE(REDACursor_lockTable(second, nullptr));
        // A replacement has to be refused just like an opening, since it would overwrite bytes the
        // first cursor's caller is working on.
        EXPECT_EQ(REDACursor_assertAndReplaceRecord(second, &reason, nullptr,
                                                    nullptr, &KEY1, nullptr, &v,
                                                    recordArea),
                  0);
        EXPECT_EQ(reason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
        EXPECT_EQ(recordArea->enteredCount, count);
    }
    REDACursor_finish(second);
    REDACursor_finish(c);
    unbind(second);
}

/* Asserting and opening a record without the table lock, opened and
 * refused: the cursor is not marked as holding the table's lock, so its
 * finish leaves only what it entered. */
TEST_F(Fixture, AssertAndModifyWithoutTableLockLeavesOnlyTheRecordArea)
{
    REDACursor *c = start(tableCursor);
    // The table was not locked beforehand, yet the record is made and opened. The table's lock
    // must not be counted as the cursor's, or its finish would try to leave an area it does not
    // hold.
    Value *area = static_cast<Value *>(REDACursor_assertAndModifyReadWriteArea(
        c, nullptr, nullptr, nullptr, &KEY1, nullptr, recordArea));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(c->flags & REDA_CURSOR_FLAG_LOCKED, 0);
    area->a = 3;
    {
        // An empty log is the evidence that the finish did not try to leave something it had not
        // entered, which the owner checks alone would not tell.
        LogCapture log;
        REDACursor_finish(c);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), nullptr);
    EXPECT_EQ(worker->level, 0);

    /* Refused: another cursor has the record open. */
    REDACursor *holder = start(tableCursor);
    // The record made above is still in the table, so it can be found again and opened to stand in
    // the way of the next assertion.
    ASSERT_TRUE(REDACursor_gotoKeyEqual(holder, nullptr, &KEY1));
    ASSERT_NE(REDACursor_modifyReadWriteArea(holder, nullptr), nullptr);
    REDACursor *second = bindCursor();
    ASSERT_TRUE(REDACursor_startFnc(second, nullptr));
    {
        LogCapture log;
        int reason = 0;
        // The key exists and is marked by the holder, so the assertion has to undo its own steps
        // before it returns null with a reason.
        EXPECT_EQ(REDACursor_assertAndModifyReadWriteArea(second, &reason, nullptr, nullptr,
                                                          &KEY1, nullptr, recordArea),
                  nullptr);
        EXPECT_EQ(reason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
        EXPECT_EQ(second->flags & REDA_CURSOR_FLAG_LOCKED, 0);
        // Finished while the holder's modification is still open: it must leave the holder's area
        // and mark alone.
        REDACursor_finish(second);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    REDACursor_finish(holder);
    unbind(second);
    EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), nullptr);
    EXPECT_EQ(REDAExclusiveArea_getOwner(tableArea), nullptr);
    EXPECT_EQ(worker->level, 0);
}

/* Unfreezing clears the record's modifying mark only when it is this
 * cursor's (or none), and keeps the record's area entered; another
 * cursor's mark stays. */
TEST_F(Fixture, UnfreezeClearsOnlyItsOwnMarkAndKeepsTheArea)
{
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    Value v{1, 2};
    ASSERT_TRUE(REDACursor_assertAndReplaceRecord(c, nullptr, nullptr, nullptr,
                                                  &KEY1, nullptr, &v, recordArea));
    REDARecordAdminArea *admin = REDATable_getAdminArea(c->table, c->current->userData);
    ASSERT_NE(REDACursor_modifyReadWriteArea(c, nullptr), nullptr);
    // The count with the modification open, against which the effect of unfreezing and then of
    // finishing is measured.
    const int count = recordArea->enteredCount;
    ASSERT_EQ(admin->modifyingCursor, c);
    EXPECT_EQ(REDACursor_unfreezeReadWriteAreaFnc(c), 1);
    EXPECT_EQ(admin->modifyingCursor, nullptr);
    // Unfreezing gives up the claim on the record but not its protection, so other workers stay
    // locked out until the modification is finished.
    EXPECT_EQ(recordArea->enteredCount, count);
    EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), worker);
    /* Unfreezing with no mark leaves none. */
    EXPECT_EQ(REDACursor_unfreezeReadWriteAreaFnc(c), 1);
    EXPECT_EQ(admin->modifyingCursor, nullptr);
    // Finishing still works after the mark is gone and takes back the one entry the modification
    // had made.
    ASSERT_TRUE(REDACursor_finishReadWriteArea(c));
    EXPECT_EQ(recordArea->enteredCount, count - 1);
    /* Another cursor's mark is not c's to clear. */
    REDACursor *second = bindCursor();
    ASSERT_TRUE(REDACursor_startFnc(second, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(second, nullptr, &KEY1));
    // The second cursor can open the record now because the first has ended its own modification.
    ASSERT_NE(REDACursor_modifyReadWriteArea(second, nullptr), nullptr);
    EXPECT_EQ(admin->modifyingCursor, second);
    // The call reports success even though the mark is not the cursor's own. It simply leaves it,
    // so the second cursor keeps its claim until its own finish.
    EXPECT_EQ(REDACursor_unfreezeReadWriteAreaFnc(c), 1);
    EXPECT_EQ(admin->modifyingCursor, second);
    ASSERT_TRUE(REDACursor_finishReadWriteArea(second));
    EXPECT_EQ(admin->modifyingCursor, nullptr);
    REDACursor_finish(second);
    unbind(second);
    REDACursor_finish(c);
    EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), nullptr);
}

TEST_F(Fixture, RemovedRecordSurvivesWhileOtherCursorStarted)
{
    insertKeys({1, 2, 3});
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
    REDACursor *held = nullptr;
    /* Another worker's cursor, started before the removal. */
    held = static_cast<REDACursor *>(REDAWorker_assertObject(other, perWorker->registration));
    ASSERT_NE(held, nullptr);
    // Starting gives the cursor the table's epoch from before the removal, and that is what holds
    // the removed record back from cleanup.
    ASSERT_TRUE(REDACursor_startFnc(held, nullptr));
    const uint32_t two = 2;
    ASSERT_TRUE(REDACursor_gotoKeyEqual(held, nullptr, &two));
    removeKey(2);
    // Several passes are run to show that the record is kept for as long as the cursor is started,
    // not merely for one pass.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(finalized, 0);
    /* Still readable, and the walk continues to 3. */
    EXPECT_EQ(*static_cast<uint32_t *>(REDACursor_getKeyFnc(held)), 2u);
    // The removed node still leads on to its successor, so a walk standing on it does not have to
    // begin again.
    ASSERT_TRUE(REDACursor_gotoNextFnc(held));
    EXPECT_EQ(*static_cast<uint32_t *>(REDACursor_getKeyFnc(held)), 3u);
    REDACursor_finish(held);
    // No started cursor predates the removal any longer, so this pass frees the record. The one
    // after it must find nothing more to finalize.
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(finalized, 1);
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(finalized, 1) << "exactly one finalize";
    REDAWorkerFactory_destroyWorker(factory, other);
}

TEST_F(Fixture, RemoveRecordTwiceKeepsEpoch)
{
    insertKeys({1});
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1));
    // Set to a value the call does not return, so that the 0 below is known to have been written
    // by it.
    int already = -1;
    ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, &already));
    EXPECT_EQ(already, 0);
    const int32_t epoch = table()->epoch;
    // One removal moved the table's epoch from 3, where a table's epochs begin, to 4.
    EXPECT_EQ(epoch, 4);
    // The cursor still stands on the removed record. Removing it again succeeds and reports it,
    // but a second epoch step would give the record a later removal than it really had.
    ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, &already));
    EXPECT_EQ(already, 1);
    EXPECT_EQ(table()->epoch, epoch);
    int reason = 0;
    // The search does not return a removed record even though it has not been cleaned up yet.
    EXPECT_EQ(REDACursor_gotoKeyEqual(c, &reason, &KEY1), 0);
    EXPECT_EQ(reason, REDA_FAIL_REASON_NO_SUCH_RECORD);
    REDACursor_finish(c);
}

TEST(TableEpoch, WrapAndSignedDifference)
{
    // Epochs run as unsigned values and go from the highest one back to 3, because the values
    // below 3 have meanings of their own: 0 is a cursor not started and 2 a removed table, which
    // therefore stays 2.
    struct Case {
        uint32_t epoch, next;
    } cases[] = {{3, 4}, {0x7FFFFFFF, 0x80000000}, {0xFFFFFFFE, 0xFFFFFFFF},
                 {0xFFFFFFFF, 3}, {2, 2}};
    for (const Case &c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(REDATableEpoch_next(static_cast<int32_t>(c.epoch))),
                  c.next)
            << c.epoch;
    }
    // A record may be freed when the cursor started at or after its removal, judged by the signed
    // difference. Start 8 and removal 9 give -1, so it is kept, while 9 and 9 give 0. Across the
    // wrap, start 3 and removal 0xFFFFFFFF give 4, and 0xFFFFFFFF against 3 gives -4. Starts 0 and
    // 1 do not hold a record back.
    struct Visible {
        uint32_t start, removal;
        int deletable;
    } visible[] = {{0, 9, 1},          {1, 9, 1},
                   {8, 9, 0},          {9, 9, 1},
                   {10, 9, 1},         {3, 0xFFFFFFFF, 1},
                   {0xFFFFFFFF, 3, 0}, {0x7FFFFFF0, 0x80000005, 0}};
    for (const Visible &v : visible) {
        // The two epochs are set directly in otherwise zeroed structures, which lets the rule be
        // checked without a table and at values far from those a short test reaches.
        REDACursor cursor{};
        cursor.startEpoch = static_cast<int32_t>(v.start);
        REDARecordAdminArea admin{};
        admin.tableEpoch = static_cast<int32_t>(v.removal);
        EXPECT_EQ(REDATableEpoch_recordCanBeDeleted(&cursor, &admin), v.deletable)
            << v.start << " vs " << v.removal;
    }
}

TEST_F(Fixture, EpochWrapsOnRemoval)
{
    insertKeys({1, 2});
    // Puts the table on its last epoch, so the first removal has to wrap to 3 and the second
    // continues with 4.
    table()->epoch = -1;
    removeKey(1);
    EXPECT_EQ(table()->epoch, 3);
    removeKey(2);
    EXPECT_EQ(table()->epoch, 4);
    // Cleanup must free both records although the later removal has the larger epoch and the first
    // one was made at the wrap.
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(finalized, 2);
}

TEST_F(Fixture, WalkAndOrderedSearch)
{
    // The keys are inserted out of order, so the ascending walk below shows the order kept by the
    // list and not the order of insertion.
    insertKeys({10, 30, 20, 40});
    REDACursor *c = start(tableCursor);
    std::vector<uint32_t> seen;
    // The top is a position before the first record, which is why the loop moves first and reads
    // afterwards. Reading at the top would not give a record.
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) seen.push_back(*static_cast<uint32_t *>(REDACursor_getKeyFnc(c)));
    EXPECT_EQ(seen, (std::vector<uint32_t>{10, 20, 30, 40}));
    const uint32_t k25 = 25, k50 = 50;
    // There is no 25, so the search has to stop at the next larger key, 30. For 50 nothing follows
    // and it fails with a reason.
    ASSERT_TRUE(REDACursor_gotoKeyLargerOrEqual(c, nullptr, &k25));
    EXPECT_EQ(*static_cast<uint32_t *>(REDACursor_getKeyFnc(c)), 30u);
    int reason = 0;
    EXPECT_EQ(REDACursor_gotoKeyLargerOrEqual(c, &reason, &k50), 0);
    EXPECT_EQ(reason, REDA_FAIL_REASON_NO_SUCH_RECORD);
    EXPECT_EQ(REDACursor_getTableRecordCountFnc(c), 4);
    REDACursor_finish(c);
}

/* A key compare that, once armed, inserts a record the moment the search
 * compares a chosen record with a chosen key: a writer that links a node
 * right behind the place a lock-free reader has just passed. */
class InsertDuringSearch : public DatabaseFixture {
protected:
    InsertDuringSearch()
    {
        // Set in the constructor because googletest runs it before SetUp. The comparison has to be
        // in the key type by the time the table is created from it.
        keyType.compare = compareAndInsert;
        // The comparison is a plain function without a context argument, so it reaches the running
        // test through this static pointer. The destructor clears it.
        active = this;
    }
    ~InsertDuringSearch() override { active = nullptr; }

    static int compareAndInsert(const void *record, const void *key)
    {
        const uint32_t left = *static_cast<const uint32_t *>(record);
        const uint32_t right = *static_cast<const uint32_t *>(key);
        InsertDuringSearch *self = active;
        if (self != nullptr && self->armed && left == self->whenRecord &&
            right == self->whenKey) {
            // Disarmed before the insertion, which compares keys through this same function. The
            // insertion thus happens once and does not start another.
            self->armed = false;
            int existed = 0;
            // This goes straight to the table and bypasses the cursor, so the table's lock must
            // already be held by the test when the comparison is armed.
            self->inserted = REDATable_assertRecordTableEA(
                self->table(), nullptr, &existed, &self->insertKey, nullptr,
                nullptr);
        }
        // The two values are compared and not subtracted, since an unsigned difference would wrap
        // and could give the wrong sign.
        return left < right ? -1 : left > right ? 1 : 0;
    }

    static InsertDuringSearch *active;
    bool armed = false;
    uint32_t whenRecord = 0, whenKey = 0, insertKey = 0;
    REDASkiplistNode *inserted = nullptr;
};
InsertDuringSearch *InsertDuringSearch::active = nullptr;

/* Regression: the search reloaded the successor of the last node before the
 * key after comparing it, so a record inserted there meanwhile (6, between
 * 5 and 9) came back for key 7. */
TEST_F(InsertDuringSearch, LargerOrEqualReturnsTheNodeItCompared)
{
    insertKeys({5, 9});
    REDACursor *writer = start(tableCursor);
    // The insertion made from inside the comparison relies on this lock. It is taken by a separate
    // cursor, so that the reader itself searches without one.
    ASSERT_TRUE(REDACursor_lockTable(writer, nullptr));
    REDACursor *reader = start(bindCursor());
    // Searching for 7 passes 5 and must then compare 9, the first key not below it. At that moment
    // 6 goes in between the two, where it is the new successor of 5 but still smaller than 7.
    whenRecord = 9;
    whenKey = 7;
    insertKey = 6;
    armed = true;
    const uint32_t k7 = 7;
    ASSERT_TRUE(REDACursor_gotoKeyLargerOrEqual(reader, nullptr, &k7));
    // If the search had not made that comparison, nothing would have been inserted and the result
    // below would prove nothing.
    ASSERT_FALSE(armed) << "the search compared 9 with 7";
    ASSERT_NE(inserted, nullptr);
    // The cursor must stand on the record that was compared, 9. Taking whatever follows 5 at this
    // point would give 6, which is less than the key asked for.
    EXPECT_EQ(*static_cast<uint32_t *>(REDACursor_getKeyFnc(reader)), 9u);
    REDACursor_finish(reader);
    unbind(reader);
    REDACursor_finish(writer);
}

TEST_F(Fixture, WalkContinuesPastRecordRemovedByOtherWorker)
{
    insertKeys({1, 2, 3});
    REDACursor *c = start(tableCursor);
    REDACursor_gotoTopFnc(c);
    ASSERT_TRUE(REDACursor_gotoNextFnc(c));
    ASSERT_TRUE(REDACursor_gotoNextFnc(c));
    ASSERT_EQ(*static_cast<uint32_t *>(REDACursor_getKeyFnc(c)), 2u);
    // The removal runs on a thread and worker of its own and is joined at once, so it is complete
    // before the walk goes on and the test does not depend on timing.
    std::thread([&] {
        REDAWorker *other = REDAWorkerFactory_createWorker(factory, "remover");
        REDACursor *rc = static_cast<REDACursor *>(
            REDAWorker_assertObject(other, perWorker->registration));
        REDACursor_startFnc(rc, nullptr);
        REDACursor_lockTable(rc, nullptr);
        const uint32_t two = 2;
        REDACursor_gotoKeyEqual(rc, nullptr, &two);
        EXPECT_TRUE(REDACursor_removeRecord(rc, nullptr, nullptr));
        REDACursor_finish(rc);
        // Cleanup runs right after the removal. It must keep the record, because the walking
        // cursor started earlier and still stands on it.
        EXPECT_TRUE(REDADatabase_cleanup(database, nullptr, other));
        REDAWorkerFactory_destroyWorker(factory, other);
    }).join();
    EXPECT_EQ(finalized, 0);
    // From the removed 2 the walk reaches 3 and then reports the end, without skipping or
    // repeating a record.
    ASSERT_TRUE(REDACursor_gotoNextFnc(c));
    EXPECT_EQ(*static_cast<uint32_t *>(REDACursor_getKeyFnc(c)), 3u);
    EXPECT_FALSE(REDACursor_gotoNextFnc(c));
    REDACursor_finish(c);
}

TEST_F(Fixture, WeakReferencesStaleAndCrossTable)
{
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    REDAWeakReference r1, again;
    ASSERT_TRUE(REDACursor_assertRecord(c, nullptr, nullptr, &r1, &KEY1, nullptr));
    // Asking again for a record that already has a reference gives the same one back. A record
    // keeps a single slot, so one removal is enough to invalidate it.
    ASSERT_TRUE(REDACursor_getWeakReference(c, nullptr, &again));
    EXPECT_EQ(REDAWeakReference_compare(&r1, &again), 0);
    // Counted after the reference was issued, so that the removal below has to lower it by exactly
    // one.
    const int inUse = database->weakReferenceManager->inUseCount;
    REDAWeakReference looked;
    // Unlike the call above, a lookup reports an existing reference and does not issue one, which
    // is why it fails once the record is removed.
    ASSERT_TRUE(REDACursor_lookupWeakReference(c, nullptr, &looked));
    EXPECT_EQ(REDAWeakReference_compare(&r1, &looked), 0);
    ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &r1));
    EXPECT_EQ(*static_cast<uint32_t *>(REDACursor_getKeyFnc(c)), KEY1);
    ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
    EXPECT_EQ(database->weakReferenceManager->inUseCount, inUse - 1);
    EXPECT_EQ(REDACursor_lookupWeakReference(c, nullptr, &looked), 0)
        << "a removed record has no reference";
    EXPECT_EQ(looked.manager, nullptr) << "the refused lookup empties the reference";
    EXPECT_EQ(looked.index, -1);
    EXPECT_EQ(looked.epoch, 0);
    int reason = 0;
    EXPECT_EQ(REDACursor_gotoWeakReference(c, &reason, &r1), 0);
    EXPECT_EQ(reason, REDA_FAIL_REASON_STALE_WEAK_REFERENCE);
    /* Reuse slots until r1's slot comes back: still stale, new ref valid. */
    std::vector<REDAWeakReference> refs;
    // New records take references until one gets the slot the removed record had. The slot index
    // is then the same, and the epoch stored with it is what tells the old reference from the new.
    for (uint32_t k = 100; k < 3000; ++k) {
        REDAWeakReference r;
        ASSERT_TRUE(REDACursor_assertRecord(c, nullptr, nullptr, &r, &k, nullptr));
        refs.push_back(r);
        if (r.index == r1.index) break;
    }
    ASSERT_EQ(refs.back().index, r1.index) << "slot never reused";
    EXPECT_EQ(REDACursor_gotoWeakReference(c, &reason, &r1), 0);
    EXPECT_EQ(reason, REDA_FAIL_REASON_STALE_WEAK_REFERENCE);
    // The new holder of the slot is reached, so the slot itself works and the refusal above came
    // from the old epoch.
    ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &refs.back()));
    /* A reference of the table of tables followed in this table. */
    reason = 0;
    // The reference is valid in the manager both tables share, but it leads to a record of another
    // table. The cursor has to notice that, or it would read that record with the wrong layout.
    EXPECT_EQ(REDACursor_gotoWeakReference(c, &reason, &tableRef), 0);
    EXPECT_EQ(reason, REDA_FAIL_REASON_STALE_WEAK_REFERENCE);
    /* Garbage and empty references. */
    /* Indices past the first block's slots, and in blocks not allocated
     * yet (the next one, block 7's last slot and block 8's first). */
    REDAWeakReferenceManager *const m = database->weakReferenceManager;
    // With fewer than 8 blocks, blocks 7 and 8 are not allocated, and the block count shifted by
    // 28 still fits a signed 32-bit value.
    ASSERT_LT(m->blockCount, 8);
    // An index holds the block in its top 4 bits and the slot in the lower 28. The first value is
    // one past the last slot of block 0, the second is slot 0 of the next block, and the last is
    // negative because block 8 sets the sign bit.
    const int32_t junkIndices[] = {m->blockSizes[0], m->blockCount << 28, 0x7FFFFFFF,
                                   INT32_MIN};
    for (const int32_t index : junkIndices) {
        REDAWeakReference junk = {m, index, r1.epoch};
        reason = 0;
        EXPECT_EQ(REDACursor_gotoWeakReference(c, &reason, &junk), 0) << index;
        EXPECT_EQ(reason, REDA_FAIL_REASON_STALE_WEAK_REFERENCE) << index;
        // The manager is asked directly as well, to show that the index is refused there before a
        // block that does not exist is read.
        EXPECT_EQ(REDAWeakReferenceManager_follow(m, &junk, nullptr), nullptr) << index;
    }
    // An empty reference has to fail as an ordinary refusal, so callers may follow one that was
    // not filled in.
    REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(REDACursor_gotoWeakReference(c, &reason, &none), 0);
    REDACursor_finish(c);
}

/* No reference is issued for a record already removed (another worker's
 * removal between a walk that found it and the lock, or this cursor's own):
 * such a reference would outlive the record, which cleanup frees. */
TEST_F(Fixture, RemovedRecordGetsNoReference)
{
    insertKeys({KEY1});
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1));
    ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
    const int inUse = database->weakReferenceManager->inUseCount;
    // Filled with a plausible slot and epoch beforehand, so the check for -1 shows that the
    // refused call emptied it and the caller is not left with something that can be followed.
    REDAWeakReference ref = {database->weakReferenceManager, 0, 1};
    int reason = 0;
    EXPECT_EQ(REDACursor_getWeakReference(c, &reason, &ref), 0);
    EXPECT_EQ(reason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
    EXPECT_EQ(ref.index, -1) << "the refused reference is emptied";
    // The refusal must not use up a slot: nothing would release it, because the record's removal
    // has already taken place.
    EXPECT_EQ(database->weakReferenceManager->inUseCount, inUse);
    REDACursor_finish(c);
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    // The record is really freed now, so following the reference below would touch freed memory if
    // one had been handed out.
    ASSERT_EQ(finalized, 1);
    c = start(tableCursor);
    EXPECT_EQ(REDACursor_gotoWeakReference(c, nullptr, &ref), 0) << "led to the freed record";
    REDACursor_finish(c);
}

TEST(WeakReferenceManager, GrowthAndLimits)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(2);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "w");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 100);
    REDAWeakReferenceManager *m = REDAWeakReferenceManager_new(1, -1, area);
    ASSERT_NE(m, nullptr);
    // A maximum of -1 means no limit of the caller's own. It becomes 0x0FFFFFFF, the largest
    // number that fits the 28 bits of a slot.
    EXPECT_EQ(m->maxCount, 0x0FFFFFFF);
    EXPECT_EQ(m->firstBlockCount, 2049);
    REDAWeakReferenceManager_delete(m);
    m = REDAWeakReferenceManager_new(1, 3, area);
    EXPECT_EQ(m->firstBlockCount, 1);
    // The first block has 2 slots for an initial count of 1: one can be issued and the other is
    // kept as the tail, which is why the allocated count is 1.
    EXPECT_EQ(m->blockSizes[0], 2);
    EXPECT_EQ(m->allocatedCount, 1);
    /* Fake records of a table layout: key 8 bytes, admin after. */
    REDATable table{};
    // The manager finds a record's administration area through this offset alone, so a table with
    // nothing else set is enough. It has to match the place of admin in the structure below,
    // behind the 8-byte key.
    table.adminOffset = 8;
    struct FakeRecord {
        uint64_t key;
        REDARecordAdminArea admin;
    } records[4];
    REDASkiplistNode nodes[4];
    REDAWeakReference refs[4];
    for (int i = 0; i < 4; ++i) {
        std::memset(&records[i], 0, sizeof records[i]);
        // -1 marks a record without a reference. A zeroed field would claim slot 0 of block 0.
        records[i].admin.weakReferenceIndex = -1;
        std::memset(&nodes[i], 0, sizeof nodes[i]);
        nodes[i].userData = &records[i];
    }
    ASSERT_TRUE(REDAWeakReferenceManager_createWeakReferenceTableEA(
        m, nullptr, &refs[0], &nodes[0], &table, worker));
    // The single available slot is in use, so this call adds a second block of 2. The old tail
    // becomes usable and the new block contributes one slot beside its own tail: 1 + 2 = 3
    // allocated.
    ASSERT_TRUE(REDAWeakReferenceManager_createWeakReferenceTableEA(
        m, nullptr, &refs[1], &nodes[1], &table, worker));
    EXPECT_EQ(m->blockCount, 2);
    EXPECT_EQ(m->allocatedCount, 3);
    EXPECT_EQ(refs[1].index, 1) << "the first block's old tail";
    ASSERT_TRUE(REDAWeakReferenceManager_createWeakReferenceTableEA(
        m, nullptr, &refs[2], &nodes[2], &table, worker));
    // Block 1 and slot 0 give 1 shifted by 28. Slots are used up in the order they became
    // available, the old tail before the new block.
    EXPECT_EQ(refs[2].index, 1 << 28) << "second block's first slot";
    {
        ScopedRedaMasks all;
        LogCapture log;
        // Three references are in use and three is the limit, so the call fails, logs it and
        // empties the reference it was given.
        EXPECT_FALSE(REDAWeakReferenceManager_createWeakReferenceTableEA(
            m, nullptr, &refs[3], &nodes[3], &table, worker));
        EXPECT_TRUE(log.contains("out of references\n"));
        EXPECT_EQ(refs[3].manager, nullptr);
        EXPECT_EQ(refs[3].index, -1);
        EXPECT_EQ(refs[3].epoch, 0);
    }
    EXPECT_EQ(m->highestInUseCount, 3);
    // Releasing works by slot index. It has to reset the index in the record as well as the slot,
    // and the other references must still lead to their nodes.
    ASSERT_TRUE(REDAWeakReferenceManager_removeWeakReferent(m, refs[0].index, worker));
    EXPECT_EQ(records[0].admin.weakReferenceIndex, -1);
    EXPECT_EQ(REDAWeakReferenceManager_follow(m, &refs[0], nullptr), nullptr);
    EXPECT_EQ(REDAWeakReferenceManager_follow(m, &refs[1], nullptr), &nodes[1]);
    REDAWeakReferenceManager_delete(m);
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}

/* At most 100000 references and 1 at first: the blocks step by 1 slot
 * (2, 2, 4, 8, ... slots), so about 255 references at once fill blocks 0 to
 * 7 and the later blocks' indices have the top bit set. */
class SmallReferenceStep : public DatabaseFixture {
protected:
    // The property is put in place by the constructor, ahead of SetUp, so that the database is
    // created with it.
    SmallReferenceStep() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }
};

TEST_F(SmallReferenceStep, ReferencesOfEveryBlockAreFollowedLookedUpAndReleased)
{
    REDAWeakReferenceManager *const m = database->weakReferenceManager;
    ASSERT_EQ(m->firstBlockCount, 1);
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    struct Issued {
        uint32_t key;
        REDAWeakReference ref;
    };
    std::vector<Issued> issued;
    // Blocks 0 to 14 have 2 + 2 + 4 + ... + 16384 = 32768 slots, so block 15 is reached at about
    // that many records, well below the bound of the loop.
    for (uint32_t k = 1; k < 70000; ++k) {
        REDAWeakReference r;
        ASSERT_TRUE(REDACursor_assertRecord(c, nullptr, nullptr, &r, &k, nullptr)) << k;
        issued.push_back({k, r});
        // The index is made unsigned before the shift. From block 8 on it is negative, and a
        // signed shift would carry the sign along and not give 15.
        if (static_cast<uint32_t>(r.index) >> 28 == 15) break;
    }
    ASSERT_EQ(static_cast<uint32_t>(issued.back().ref.index) >> 28, 15u);
    // 16 blocks are as many as the 4 block bits of an index can tell apart.
    ASSERT_EQ(m->blockCount, 16);
    int unfollowed = 0;
    int firstUnfollowed = 0;
    for (const Issued &i : issued) {
        const bool ok = REDACursor_gotoWeakReference(c, nullptr, &i.ref) &&
                        *static_cast<uint32_t *>(REDACursor_getKeyFnc(c)) == i.key;
        // Failures are counted, and the index of the first is kept, so that a fault in one block
        // does not produce thousands of messages.
        if (!ok && unfollowed++ == 0) firstUnfollowed = i.ref.index;
    }
    EXPECT_EQ(unfollowed, 0) << "first refused index " << std::hex << firstUnfollowed;
    /* The first reference of block 8, looked up from its record, then
     * released with it. */
    const Issued *upper = nullptr;
    // References were collected in the order they were issued, so the first negative index belongs
    // to block 8, slot 0.
    for (const Issued &i : issued) {
        if (i.ref.index < 0) {
            upper = &i;
            break;
        }
    }
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->ref.index, static_cast<int32_t>(0x80000000u));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &upper->key));
    REDAWeakReference looked;
    // The lookup starts from the index stored in the record, so it has to treat a negative one as
    // a slot and not as the -1 of a record without a reference.
    EXPECT_TRUE(REDACursor_lookupWeakReference(c, nullptr, &looked));
    EXPECT_EQ(REDAWeakReference_compare(&looked, &upper->ref), 0);
    const int inUse = m->inUseCount;
    ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
    // The release has to accept the negative index too. If it took it for no reference, the count
    // would not change and the old reference would still be followed.
    EXPECT_EQ(m->inUseCount, inUse - 1) << "the slot is given back";
    int reason = 0;
    EXPECT_EQ(REDACursor_gotoWeakReference(c, &reason, &upper->ref), 0);
    EXPECT_EQ(reason, REDA_FAIL_REASON_STALE_WEAK_REFERENCE);
    REDACursor_finish(c);
}

TEST(WeakReference, CompareOrder)
{
    int dummy;
    // The pointer serves as a distinct value to compare and is not followed, so the address of an
    // int will do.
    REDAWeakReferenceManager *m = reinterpret_cast<REDAWeakReferenceManager *>(&dummy);
    struct Case {
        REDAWeakReference left, right;
        int expected;
    } cases[] = {
        {{m, -1, 0}, {m, 0, 0}, -1},
        {{m, 5, 1}, {m, 5, 3}, -1},
        {{m, 5, -1}, {m, 5, 3}, 1},
        {{m, 5, 3}, {m, 5, 3}, 0},
        {{nullptr, 5, 3}, {m, 5, 3}, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAWeakReference_compare(&c.left, &c.right), c.expected)
            << c.left.index << "/" << c.left.epoch;
        // Swapping the sides has to reverse the sign, which an ordering needs for sorting and
        // searching. For equal references it stays 0.
        EXPECT_EQ(REDAWeakReference_compare(&c.right, &c.left), -c.expected);
    }
}

TEST_F(Fixture, RemovedTableRefusesAndDisappears)
{
    insertKeys({1, 2});
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    int already = -1;
    ASSERT_TRUE(REDACursor_removeTable(c, nullptr, &already));
    EXPECT_EQ(already, 0);
    // 2 is the fixed epoch of a removed table. It does not advance any more, so the table cannot
    // come to look alive again.
    EXPECT_EQ(table()->epoch, 2);
    int reason = 0;
    // The cursor was started before the removal and still has the table locked, yet it can no
    // longer add a record.
    EXPECT_EQ(REDACursor_assertRecord(c, &reason, nullptr, nullptr, &KEY1, nullptr), 0);
    EXPECT_EQ(reason, REDA_FAIL_REASON_TABLE_REMOVED);
    ASSERT_TRUE(REDACursor_removeTable(c, nullptr, &already));
    EXPECT_EQ(already, 1);
    REDACursor_finish(c);
    reason = 0;
    EXPECT_EQ(REDACursor_startFnc(tableCursor, &reason), 0);
    EXPECT_EQ(reason, REDA_FAIL_REASON_TABLE_REMOVED);
    // A refused start leaves the epoch of a cursor that is not started, so it does not hold back
    // the cleanup of the table.
    EXPECT_EQ(tableCursor->startEpoch, 0);
    EXPECT_EQ(REDADatabase_delete(database, worker), 0) << "area still counted";
    // Three passes together must finalize the two records and the table once each, whatever part
    // of the work a single pass does.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(finalized, 2);
    EXPECT_EQ(tableFinalized, 1);
    // The name is free again once the table has been cleaned up.
    EXPECT_EQ(REDADatabase_findTable(database, nullptr, "records", worker), 0);
    dropTable(); /* areas released; database deletable */
}

TEST_F(Fixture, LongNameCutAndFind)
{
    // 100 characters are more than a table keeps: the stored name is the first 80.
    std::string longName(100, 'x');
    REDAWeakReference ref;
    ASSERT_TRUE(REDADatabase_createTable(database, &ref, longName.c_str(), &keyType,
                                         nullptr, nullptr, nullptr, tableArea,
                                         nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, worker));
    REDAWeakReference found;
    // The name searched for is not cut, so all 100 characters do not match the stored 80, while
    // the first 80 do.
    EXPECT_EQ(REDADatabase_findTable(database, &found, longName.c_str(), worker), 0);
    ASSERT_EQ(REDADatabase_findTable(database, &found, longName.substr(0, 80).c_str(),
                                     worker),
              1);
    EXPECT_EQ(REDAWeakReference_compare(&found, &ref), 0);
    LogCapture log;
    ASSERT_TRUE(REDADatabase_listTables(database, worker));
    std::string all;
    // The log's pieces are joined first, because a line of the listing may have been written in
    // several calls.
    for (const auto &s : log.debugLines()) all += s;
    EXPECT_NE(all.find("List of Tables in Database\n--------------------------\n"),
              std::string::npos);
    EXPECT_NE(all.find("1: records\n"), std::string::npos) << all;
    EXPECT_NE(all.find(": " + longName.substr(0, 80) + "\n"), std::string::npos);
    // The table was made by this test and is not the fixture's, so it is removed here.
    removeTableByRef(ref);
}

TEST(DatabaseFailures, ConstructorsSwept)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "w");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 100);
    // The sweep gets a function that makes the object and returns null when refused, and one that
    // destroys it. A successful object must be fully deletable, which the check on the deletion
    // confirms.
    sweepAllocationFailures(
        "REDADatabase_new",
        [&] { return REDADatabase_new(factory, area, nullptr, worker); },
        [&](REDADatabase *db) { EXPECT_EQ(REDADatabase_delete(db, worker), 1); });
    sweepAllocationFailures(
        "REDAWeakReferenceManager_new",
        [&] { return REDAWeakReferenceManager_new(4, 100, area); },
        REDAWeakReferenceManager_delete);
    REDADatabase *db = REDADatabase_new(factory, area, nullptr, worker);
    ASSERT_NE(db, nullptr);
    REDAExclusiveArea *tableArea = REDADatabase_createExclusiveArea(db, 10, worker);
    REDAOrderedDataType key{4, 4, REDAOrderedDataType_compareUInt, nullptr};
    REDAOrderedDataType rw{8, 4, nullptr, nullptr};
    // The sweep recognises a refusal by a null pointer, while creating a table gives a flag.
    // Wrapping the reference in an allocated structure turns one into the other.
    struct Made {
        REDAWeakReference ref;
    };
    sweepAllocationFailures(
        "REDADatabase_createTable",
        [&]() -> Made * {
            Made *made = new Made;
            if (!REDADatabase_createTable(db, &made->ref, "swept", &key, nullptr, &rw,
                                          nullptr, tableArea, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr,
                                          worker)) {
                // Freed here because the destroying function is called with made objects, not with
                // null.
                delete made;
                return nullptr;
            }
            return made;
        },
        [&](Made *made) {
            // A table is removed through a cursor bound to it. The cursor is local, so it has to
            // be finished and unbound before this function returns.
            REDACursor cursor{};
            ASSERT_TRUE(REDADatabase_bindCursor(db, &cursor, &made->ref, worker));
            ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
            ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
            ASSERT_TRUE(REDACursor_removeTable(&cursor, nullptr, nullptr));
            REDACursor_finish(&cursor);
            ASSERT_TRUE(REDACursor_unbind(&cursor, worker));
            delete made;
        });
    REDADatabase_destroyExclusiveArea(db, tableArea, worker);
    // Removed tables keep the database from being deleted until cleanup has freed them, so the
    // passes come before the deletion.
    for (int i = 0; i < 3; ++i) REDADatabase_cleanup(db, nullptr, worker);
    EXPECT_EQ(REDADatabase_delete(db, worker), 1);
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}

/* A database refused at any of its allocations leaves the area it was
 * given uncounted, as a deleted one does: its table of tables, counted in
 * that area as table area and as database area, gives both counts back. */
TEST(DatabaseFailures, RefusedDatabaseLeavesItsAreaUncounted)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "w");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 100);
    int refusals = 0;
    sweepAllocationFailures(
        "REDADatabase_new",
        [&] {
            REDADatabase *db = REDADatabase_new(factory, area, nullptr, worker);
            if (db == nullptr) {
                ++refusals;
                // Checked inside the making function, directly after the refusal and before the
                // next attempt can change the count.
                EXPECT_EQ(REDAExclusiveArea_getReferenceCount(area), 0)
                    << "after refusal " << refusals;
            }
            return db;
        },
        [&](REDADatabase *db) {
            EXPECT_EQ(REDADatabase_delete(db, worker), 1);
            EXPECT_EQ(REDAExclusiveArea_getReferenceCount(area), 0) << "after deletion";
        });
    // Guards against a sweep in which no attempt was refused, since the check above would then not
    // have run.
    EXPECT_GT(refusals, 0);
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}

/* A deletion that finds a cursor of another worker started on the table of
 * tables (that worker finding or creating a table meanwhile) fails and
 * leaves the database to a later deletion, which succeeds once the cursor
 * has finished. */
TEST(DatabaseFailures, DeletionRefusedForAStartedCursorIsRepeated)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "w");
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 100);
    REDADatabase *db = REDADatabase_new(factory, area, nullptr, worker);
    ASSERT_NE(db, nullptr);
    // This is the cursor the database itself uses for the other worker when it looks up or creates
    // a table, so starting it puts that worker in the middle of such a call.
    REDACursor *busy = static_cast<REDACursor *>(
        REDAWorker_assertObject(other, db->tableOfTablesCursorPerWorker));
    ASSERT_NE(busy, nullptr);
    ASSERT_TRUE(REDACursor_startFnc(busy, nullptr));
    EXPECT_EQ(REDADatabase_delete(db, worker), 0) << "the other worker's cursor is started";
    REDACursor_finish(busy);
    // The refused deletion has to leave the database whole, as the same pointer is used again
    // here.
    EXPECT_EQ(REDADatabase_delete(db, worker), 1);
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}

/* A table refused because the database's references are used up (its
 * property limits them) leaves nothing behind in the table of tables: its
 * record was freed table and all, and walks, cleanup and the deletion of
 * the database never meet it. */
TEST(DatabaseFailures, TableRefusedForWantOfAReferenceIsNotListed)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "w");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 100);
    REDADatabaseProperty property = REDA_DATABASE_PROPERTY_DEFAULT;
    property.initialWeakReferences = 1;
    // With a limit of one, the first table takes the only reference and creating the second must
    // fail after part of its work is done.
    property.maxWeakReferences = 1;
    REDADatabase *db = REDADatabase_new(factory, area, &property, worker);
    ASSERT_NE(db, nullptr);
    REDAExclusiveArea *tableArea = REDADatabase_createExclusiveArea(db, 10, worker);
    int tablesFinalized = 0;
    // A lambda without captures converts to the plain function pointer the table expects, so the
    // counter comes in through the parameter.
    const REDATable_tableFinalizeFunction countTable = [](void *param, void *, void *,
                                                          REDAWorker *) {
        ++*static_cast<int *>(param);
    };
    REDAOrderedDataType key{4, 4, REDAOrderedDataType_compareUInt, nullptr};
    REDAWeakReference first{}, second{};
    ASSERT_TRUE(REDADatabase_createTable(db, &first, "first", &key, nullptr, nullptr,
                                         nullptr, tableArea, countTable, &tablesFinalized,
                                         nullptr, nullptr, nullptr, nullptr, worker));
    {
        // The refusal is expected, so its messages are switched off for this block and come back
        // at its end.
        ScopedRedaMasks quiet{0, 0};
        EXPECT_FALSE(REDADatabase_createTable(db, &second, "second", &key, nullptr,
                                              nullptr, nullptr, tableArea, countTable,
                                              &tablesFinalized, nullptr, nullptr, nullptr,
                                              nullptr, worker));
    }
    EXPECT_FALSE(REDADatabase_findTable(db, nullptr, "second", worker));
    // The first table must still be found, which shows that undoing the second did not disturb the
    // list it shares.
    EXPECT_TRUE(REDADatabase_findTable(db, nullptr, "first", worker));
    REDACursor cursor{};
    ASSERT_TRUE(REDADatabase_bindCursor(db, &cursor, &first, worker));
    ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    ASSERT_TRUE(REDACursor_removeTable(&cursor, nullptr, nullptr));
    REDACursor_finish(&cursor);
    ASSERT_TRUE(REDACursor_unbind(&cursor, worker));
    REDADatabase_destroyExclusiveArea(db, tableArea, worker);
    int empty = 0;
    // Cleanup reports through its argument whether anything is left, and the loop ends as soon as
    // nothing is. Four passes are the most it may take.
    for (int i = 0; i < 4 && !empty; ++i) EXPECT_TRUE(REDADatabase_cleanup(db, &empty, worker));
    EXPECT_EQ(empty, 1);
    // Both tables were given the same finalize function and counter, so a 2 here would mean that
    // the refused one had been finalized too.
    EXPECT_EQ(tablesFinalized, 1) << "only the listed table is finalized";
    EXPECT_EQ(REDADatabase_delete(db, worker), 1);
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}

}  // namespace

namespace {

/* Removal releases the record's reference slot before it publishes the new
 * table epoch. The slot release needs the database area; holding it pauses
 * a removal there. A cursor started meanwhile must get the old epoch if the
 * reference still leads to the record, so cleanup keeps the record until
 * that cursor finishes. */
TEST_F(Fixture, RemovalReleasesReferenceBeforePublishingEpoch)
{
    REDACursor *c = start(tableCursor);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    REDAWeakReference ref;
    Value v{1, 1};
    ASSERT_TRUE(REDACursor_assertAndReplaceRecord(c, nullptr, nullptr, &ref, &KEY1,
                                                  nullptr, &v, recordArea));
    // Gives up the table's lock, which the remover needs before it can get as far as the reference
    // slot.
    REDACursor_finish(c);
    /* The remover's cursor is bound now: binding takes the area too. */
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "remover");
    REDACursor *rc = static_cast<REDACursor *>(
        REDAWorker_assertObject(other, perWorker->registration));
    ASSERT_NE(rc, nullptr);
    REDACursor *reader = bindCursor();
    // Held by the main thread from here on. The remover can lock the table and find the record,
    // but has to wait when it comes to release the slot.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, databaseArea));
    std::atomic<int> removed{0};
    std::thread remover([&] {
        REDACursor_startFnc(rc, nullptr);
        REDACursor_lockTable(rc, nullptr);
        REDACursor_gotoKeyEqual(rc, nullptr, &KEY1);
        EXPECT_TRUE(REDACursor_removeRecord(rc, nullptr, nullptr));
        REDACursor_finish(rc);
        removed = 1;
        REDAWorkerFactory_destroyWorker(factory, other);
    });
    // Gives the remover time to reach the area and wait there before its flag is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(removed.load(), 0) << "removal did not wait for the area";
    /* The removal is paused inside; start and follow the reference. */
    ASSERT_TRUE(REDACursor_startFnc(reader, nullptr));
    // The result is kept and checked later: leaving here would keep the area held and the thread
    // unjoined, and destroying a joinable thread ends the program.
    const bool reached = REDACursor_gotoWeakReference(reader, nullptr, &ref) != 0;
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, databaseArea));
    remover.join();
    // The removal is complete, but the reader started while the old epoch was still in force, so
    // this pass may not free the record it stands on.
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    ASSERT_TRUE(reached) << "the slot is released only after the area";
    EXPECT_EQ(finalized, 0) << "record freed under a cursor the reference led to";
    // Reading the key through the cursor shows that the record's memory is still intact after the
    // cleanup.
    EXPECT_EQ(*static_cast<uint32_t *>(REDACursor_getKeyFnc(reader)), KEY1);
    REDACursor_finish(reader);
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(finalized, 1);
    unbind(reader);
}

}  // namespace

namespace {

TEST_F(Fixture, PropertiesInForceAndStatus)
{
    REDADatabaseProperty property{};
    // What comes back are the values in force after defaults and limits were applied: the
    // reference limit reads 0x0FFFFFFF, the same as the manager makes of -1.
    REDADatabase_getProperty(database, &property);
    EXPECT_EQ(property.tableGrowth.initial, 2);
    EXPECT_EQ(property.tableGrowth.maximal, -1);
    EXPECT_EQ(property.maxSkiplistLevel, 7);
    EXPECT_EQ(property.skiplistNodeCount, 128);
    EXPECT_EQ(property.initialWeakReferences, 2049);
    EXPECT_EQ(property.maxWeakReferences, 0x0FFFFFFF);
    EXPECT_EQ(REDADatabase_getWorkerFactory(database), factory);
    insertKeys({1, 2, 3});
    removeKey(2);
    LogCapture log;
    REDACursor *c = start(tableCursor);
    REDACursor_printTableStatus(c, 0);
    REDACursor_finish(c);
    std::string all;
    for (const auto &s : log.debugLines()) all += s;
    // Three records less one removed leave 2. The removed one counts as pending because no cleanup
    // has run, and its removal took the epoch from 3 to 4. Each line is looked for by itself, so
    // their order and other lines do not matter.
    for (const char *line :
         {"  state: alive\n", "  there are 2 records in the table\n",
          "  there are 1 removed records pending deletion\n",
          "    key is 4 bytes per record\n", "    readWriteArea is 8 bytes per record\n",
          "  there are 1 cursors bound to the table\n", "  table epoch is 4\n"}) {
        EXPECT_NE(all.find(line), std::string::npos) << line;
    }
}

/* Regression: the table-status print walked the removed records, the lists
 * and the areas' state with no lock while cleanup frees them. It now holds
 * the table's area for the snapshot: it waits while another worker has the
 * table locked. */
TEST_F(Fixture, TableStatusWaitsForTheTableArea)
{
    insertKeys({1, 2});
    removeKey(2);
    // Atomic flags pass the order of events between the threads: locked by the holder, released by
    // the main thread, printed by the printer.
    std::atomic<bool> locked{false}, release{false}, printed{false};
    std::thread holder([&] {
        REDAWorker *other = REDAWorkerFactory_createWorker(factory, "holder");
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &c,
                                                                nullptr, other));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        // Set after the lock has succeeded, so the printer below starts when the table is
        // certainly held.
        locked = true;
        while (!release.load()) std::this_thread::yield();
        REDACursor_finish(c);
    });
    while (!locked.load()) std::this_thread::yield();
    // This thread uses the fixture's own worker and cursor. That works because the main thread
    // leaves both alone until it has joined it.
    std::thread printer([&] {
        REDACursor *c = start(tableCursor);
        REDACursor_printTableStatus(c, 0);
        REDACursor_finish(c);
        printed = true;
    });
    // Long enough for the printer to have finished if it did not wait for the table's area.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(printed.load()) << "printed while another worker held the table";
    // Released before the joins: the holder waits for this flag, and the printer waits for the
    // holder to finish its cursor.
    release = true;
    holder.join();
    printer.join();
    EXPECT_TRUE(printed.load());
    // The snapshot is taken under the table's and the database's areas, and neither may stay owned
    // after the print.
    EXPECT_EQ(REDAExclusiveArea_getOwner(tableArea), nullptr);
    EXPECT_EQ(REDAExclusiveArea_getOwner(databaseArea), nullptr);
}

#ifdef JIX_INVARIANTS
/* A snapshot taken without the areas breaks the rule its callers keep. */
int toStandardError(const char *text)
{
    // A death test matches its pattern against the standard error of the child process, so the log
    // has to be sent there.
    return std::fputs(text, stderr);
}

TEST_F(Fixture, TableInfoWithoutTheAreasIsABrokenInvariant)
{
    // The statement runs in a child process. Registering the log method inside it therefore leaves
    // the log of the parent as it was.
    EXPECT_DEATH(
        {
            JIXLog_registerOnMessageMethod(toStandardError);
            REDATableInfo_new(table());
        },
        "!assert REDAExclusiveArea_getOwner\\(table->exclusiveArea\\)");
    EXPECT_DEATH(
        {
            JIXLog_registerOnMessageMethod(toStandardError);
            REDADatabaseInfo_new(database);
        },
        "!assert REDAExclusiveArea_getOwner\\(database->exclusiveArea\\)");
}
#endif

}  // namespace
