/* CountedRecord: the find-or-insert of a table record shared by reference
 * count, as the participant's interned names and the service's partition
 * lists keep them: one more user of the record of a key, inserted with
 * count 1 when absent.
 *
 * Layer: presentation. Threads: the caller's started cursor (and the
 * table's area it implies). Ownership: the record stays the table's. */
#ifndef PRESENTATION_COUNTEDRECORD_H
#define PRESENTATION_COUNTEDRECORD_H

#include "datastruct/Cursor.h"

/* What a failed addition could not do; the caller logs it with its table. */
enum class PRESCountedRecordFailure { NONE, MODIFY, GET_WEAK_REFERENCE };

/* Counts one more user of key's record under cursor, inserting the record
 * (count 1, its read-write area in area) when there is none; an insertion
 * that finds the record after all counts one more. RW is the read-write
 * area, whose referenceCount member is the count. reference (may be NULL)
 * receives the record's weak reference; an inserted record's reference is
 * issued even when none is asked for, so that lookups (which issue none)
 * find it.
 * Returns: NONE, or the step that failed (nothing counted). */
template <typename RW>
PRESCountedRecordFailure PRESCountedRecord_addUser(REDACursor *cursor, const void *key,
                                                   REDAExclusiveArea *area,
                                                   REDAWeakReference *reference)
{
    if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        RW *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) return PRESCountedRecordFailure::MODIFY;
        if (reference != nullptr && !REDACursor_getWeakReference(cursor, nullptr, reference)) {
            return PRESCountedRecordFailure::GET_WEAK_REFERENCE;
        }
        ++rw->referenceCount;
        return PRESCountedRecordFailure::NONE;
    }
    int existed = 0;
    REDAWeakReference issued = REDA_WEAK_REFERENCE_INVALID;
    RW *rw = static_cast<RW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, &issued, key, nullptr, area));
    if (rw == nullptr) return PRESCountedRecordFailure::MODIFY;
    rw->referenceCount = existed ? rw->referenceCount + 1 : 1;
    if (reference != nullptr) *reference = issued;
    return PRESCountedRecordFailure::NONE;
}

#endif
