/* PsServicePartition: "pres partition" and partition matching.
 *
 * Design notes.
 * 1. A key is always built in a zero-filled buffer of key size, from a list
 *    whose length + 1 fits it: a caller's buffer is never used as the key,
 *    so every stored key is terminated inside the key and strcmp and strlen
 *    stay within it.
 * 2. Records are guarded by the table area, which is also their record
 *    area (a re-entry by the table's holder), so counts change only with
 *    the table locked.
 * 3. The matching reads both keys with the table locked through the first
 *    cursor, so a record removed by another thread is not read meanwhile.
 * 4. The list helpers treat an empty text as holding no element; the
 *    default partition (an empty list, or a side without a record) is the
 *    one empty name, handed to them as a list of one empty element. They
 *    also read a list as expressions do, which partition names are not:
 *    - no element follows a trailing delimiter, while a list whose last
 *      name is the empty one (names {"x", ""} join as "x,") ends with one:
 *      such a list gets one delimiter more, so its empty name counts as
 *      it does first in the list (",x");
 *    - a single quote at the start of the list and at the end of each
 *      element is dropped, while in a name it is a character like any
 *      other ("x'" is not "x"): those quotes are doubled, so what the
 *      helpers drop is the added one. */
#include "presentation/PsServicePartition.h"

#include "presentation/CountedRecord.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/CursorOwn.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/RedaLog.h"
#include "datastruct/String.h"
#include "platform/Log.h"

#include <cstring>

const char *const PRES_PS_SERVICE_TABLE_NAME_PARTITION = "pres partition";

namespace {

const char *const TABLE = PRES_PS_SERVICE_TABLE_NAME_PARTITION;

struct PartitionRW {
    uint32_t referenceCount;
};

/* The policy's list text and length; a NULL buffer is the empty list. */
size_t listLength(const PRESPartitionQosPolicy *policy)
{
    if (policy->buffer == nullptr) return 0;
    /* Never past the given length, nor past a terminator within it. */
    const void *end = std::memchr(policy->buffer, '\0', policy->length);
    return end == nullptr ? policy->length
                          : static_cast<size_t>(static_cast<const char *>(end) - policy->buffer);
}

/* Builds the key of policy's list in key (key size octets, design note 1).
 * Returns: false when the list does not fit. */
bool makeKey(const PRESPsService *s, const PRESPartitionQosPolicy *policy, char *key)
{
    const size_t length = listLength(policy);
    if (length + 1 > static_cast<size_t>(s->maxPartitionCumulativeCharacters)) return false;
    std::memset(key, 0, static_cast<size_t>(s->maxPartitionCumulativeCharacters));
    if (length > 0) std::memcpy(key, policy->buffer, length);
    return true;
}

/* Goes to reference and opens the count. Returns: it, or NULL (logged). */
PartitionRW *modifyByReference(REDACursorFrame &frame, REDACursor *cursor,
                               const REDAWeakReference *reference)
{
    if (!frame.gotoReference(cursor, reference, TABLE)) return nullptr;
    return static_cast<PartitionRW *>(frame.modify(cursor, TABLE));
}

bool equalReferences(const REDAWeakReference &a, const REDAWeakReference &b)
{
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

/* The key text of reference's record, read by cursor (the table locked).
 * Returns: the text, or NULL (logged). */
const char *keyOf(REDACursorFrame &frame, REDACursor *cursor, const REDAWeakReference *reference)
{
    if (!frame.gotoReference(cursor, reference, TABLE)) return nullptr;
    const char *key = static_cast<const char *>(REDACursor_getKeyFnc(cursor));
    if (key == nullptr) {
        frame.fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, TABLE);
    }
    return key;
}

/* Room for what namesOf makes of a key (fewer than
 * PRES_PS_SERVICE_PARTITION_KEY_MAX characters): each character at most
 * doubled, one quote before, one delimiter after, the terminator. */
constexpr size_t kNamesMax = 2 * PRES_PS_SERVICE_PARTITION_KEY_MAX + 2;

/* list (a key text) as the list helpers read its names (design note 4),
 * in buffer (kNamesMax octets). Returns: buffer. */
const char *namesOf(const char *list, char delimiter, char *buffer)
{
    char *out = buffer;
    if (list[0] == '\'') *out++ = '\'';
    const char *p = list;
    for (;; ++p) {
        const bool elementEnds = *p == delimiter || *p == '\0';
        if (elementEnds && p > list && p[-1] == '\'') *out++ = '\'';
        if (*p == '\0') break;
        *out++ = *p;
    }
    if (p > list && p[-1] == delimiter) *out++ = delimiter;
    *out = '\0';
    return buffer;
}

}  // namespace

int PRESPsQosTable_comparePartitionKey(const void *left, const void *right)
{
    const char *l = static_cast<const char *>(left);
    const char *r = static_cast<const char *>(right);
    const size_t ll = std::strlen(l);
    const size_t rl = std::strlen(r);
    if (ll != rl) return ll < rl ? -1 : 1;
    return std::strcmp(l, r);
}

void PRESPsQosTable_printPartitionKey(const void *key, const char *, int)
{
    if (key == nullptr) {
        JIXLog_debug("NULL\n");
    } else {
        JIXLog_debug("%s\n", static_cast<const char *>(key));
    }
}

int PRESPsQosTable_createPartitionTableAndCursors(PRESPsService *s,
                                                  const PRESPsServiceProperty *property,
                                                  REDADatabase *database,
                                                  REDAExclusiveArea *tableEA, REDAWorker *worker)
{
    static const char *const context = "PRESPsQosTable_createPartitionTable";
    const int32_t keySize = property->maxPartitionCumulativeCharacters;
    if (keySize <= 0 || keySize > PRES_PS_SERVICE_PARTITION_KEY_MAX) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    s->maxPartitionCumulativeCharacters = keySize;
    const REDAOrderedDataType key = {keySize, 1, PRESPsQosTable_comparePartitionKey,
                                     PRESPsQosTable_printPartitionKey};
    const REDAOrderedDataType readWrite = {sizeof(PartitionRW), alignof(PartitionRW),
                                           REDAOrderedDataType_compareUInt,
                                           REDAOrderedDataType_printInt};
    const REDAHashDefinition hash = {nullptr, 1};
    const REDAFastBufferPoolGrowthProperty growth = {2, -1, -1};
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    if (!REDADatabase_createTable(database, &table, TABLE, &key, nullptr, &readWrite, &hash,
                                  tableEA, nullptr, nullptr, nullptr, nullptr, &growth, nullptr,
                                  worker)) {
        PRESPsService_logError(context, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, TABLE);
        return 0;
    }
    for (REDACursorPerWorker *&slot : s->partitionCursor) {
        slot = REDADatabase_createCursorPerWorker(database, &table);
        if (slot == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            REDACursorOwn_removeTable(database, &table, worker);
            PRESPsQosTable_destroyPartitionCursors(s, worker);
            return 0;
        }
    }
    return 1;
}

int PRESPsQosTable_removePartitionTable(PRESPsService *s, REDAWorker *worker)
{
    if (s->partitionCursor[0] == nullptr) return 0;
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(s->partitionCursor[0], &cursor, nullptr,
                                                     worker)) {
        return 0;
    }
    const int removed = REDACursor_lockTable(cursor, nullptr) &&
                        REDACursor_removeTable(cursor, nullptr, nullptr);
    REDACursor_finish(cursor);
    return removed;
}

void PRESPsQosTable_destroyPartitionCursors(PRESPsService *s, REDAWorker *worker)
{
    for (REDACursorPerWorker *&slot : s->partitionCursor) {
        if (slot != nullptr) REDADatabase_destroyCursorPerWorker(s->database, slot, worker);
        slot = nullptr;
    }
}

int PRESPsQosTable_addPartition(PRESPsService *s, int *failReason, REDAWeakReference *reference,
                                const PRESPartitionQosPolicy *policy, REDAWorker *worker)
{
    static const char *const context = "PRESPsQosPolicy_addPartition";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    char key[PRES_PS_SERVICE_PARTITION_KEY_MAX];
    if (s->partitionCursor[0] == nullptr || !makeKey(s, policy, key)) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(s->partitionCursor[0], TABLE, true);
    if (cursor == nullptr) return 0;
    const PRESCountedRecordFailure failed =
        PRESCountedRecord_addUser<PartitionRW>(cursor, key, s->tableEA, reference);
    if (failed == PRESCountedRecordFailure::MODIFY) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
    } else if (failed == PRESCountedRecordFailure::GET_WEAK_REFERENCE) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, TABLE);
    }
    const int ok = failed == PRESCountedRecordFailure::NONE;
    if (ok && failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return ok;
}

int PRESPsQosTable_removePartition(PRESPsService *s, const REDAWeakReference *reference,
                                   REDAWorker *worker)
{
    static const char *const context = "PRESPsQosTable_removePartition";
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(s->partitionCursor[0], TABLE, true);
    if (cursor == nullptr) return 0;
    int ok = 0;
    PartitionRW *rw = modifyByReference(frame, cursor, reference);
    if (rw != nullptr) {
        ok = 1;
        const uint32_t before = rw->referenceCount;
        if (before > 0) rw->referenceCount = before - 1;
        if (before <= 1) {
            REDACursor_finishReadWriteArea(cursor);
            if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
                ok = 0;
            }
        }
    }
    return ok;
}

int PRESPsQosTable_incrementPartitionReferenceCount(PRESPsService *s,
                                                    const REDAWeakReference *reference,
                                                    REDAWorker *worker)
{
    static const char *const context = "PRESPsQosTable_incrementPartitionReferenceCount";
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(s->partitionCursor[0], TABLE, true);
    if (cursor == nullptr) return 0;
    PartitionRW *rw = modifyByReference(frame, cursor, reference);
    if (rw != nullptr) ++rw->referenceCount;
    return rw != nullptr;
}

int PRESPsQosTable_lookupPartition(PRESPsService *s, REDAWeakReference *reference,
                                   const PRESPartitionQosPolicy *policy, REDAWorker *worker)
{
    static const char *const context = "PRESPsQosTable_lookupPartition";
    char key[PRES_PS_SERVICE_PARTITION_KEY_MAX];
    /* A list too long for the key is held by no record. */
    if (s->partitionCursor[0] == nullptr || !makeKey(s, policy, key)) return 0;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(s->partitionCursor[0], TABLE, true);
    if (cursor == nullptr) return 0;
    const int ok = REDACursor_gotoKeyEqual(cursor, nullptr, key) &&
                   REDACursor_lookupWeakReference(cursor, nullptr, reference);
    return ok;
}

int PRESPsQosTable_copyPartitionString(PRESPsService *s, PRESPartitionQosPolicy *policy,
                                       const REDAWeakReference *reference, REDAWorker *worker)
{
    static const char *const context = "PRESPsQosTable_copyPartitionString";
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(s->partitionCursor[0], TABLE, true);
    if (cursor == nullptr) return 0;
    int ok = 0;
    const char *key = keyOf(frame, cursor, reference);
    if (key != nullptr) {
        const size_t length = std::strlen(key);
        if (policy->buffer != nullptr && length + 1 < policy->maximum) {
            std::memcpy(policy->buffer, key, length + 1);
            policy->length = static_cast<uint32_t>(length);
            ok = 1;
        } else {
            PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                   "partition sequence not large enough to be copied");
        }
    }
    return ok;
}

int PRESPsQosTable_hasMatchingStringElement(PRESPsService *s, const REDAWeakReference *a,
                                            const REDAWeakReference *b, char delimiter,
                                            REDAWorker *worker)
{
    static const char *const context = "PRESPsQosTable_hasMatchingStringElement";
    const bool aRecord = !PRESPsService_isPartitionReferenceAbsent(a);
    const bool bRecord = !PRESPsService_isPartitionReferenceAbsent(b);
    const bool matchDefault = s->allPartitionsMatchDefault != 0;
    if ((!aRecord || !bRecord) && matchDefault) return 1;
    if (s->partitionCursor[0] == nullptr) return 0;

    REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursorA = frame.start(s->partitionCursor[0], TABLE, true);
    if (cursorA == nullptr) return 0;
    REDACursor *cursorB = frame.start(s->partitionCursor[1], TABLE);
    if (cursorB == nullptr) return 0;
    /* Design note 4: the default partition as a list of one empty name. */
    const char defaultList[2] = {delimiter, '\0'};
    const char *listA = aRecord ? keyOf(frame, cursorA, a) : defaultList;
    const char *listB = bRecord ? keyOf(frame, cursorB, b) : defaultList;
    int match = 0;
    char namesA[kNamesMax];
    char namesB[kNamesMax];
    if (listA != nullptr && listB != nullptr) {
        if (listA[0] == '\0') listA = defaultList;
        if (listB[0] == '\0') listB = defaultList;
        if (aRecord && listA != defaultList) listA = namesOf(listA, delimiter, namesA);
        if (bRecord && listB != defaultList) listB = namesOf(listB, delimiter, namesB);
        if (REDAString_hasMatchingElement(listA, listB, delimiter)) {
            match = 1;
        } else if (s->noPatternDefault == 0) {
            const bool aPatterns = aRecord && REDAString_hasPatternsOnly(listA, delimiter);
            const bool bPatterns = bRecord && REDAString_hasPatternsOnly(listB, delimiter);
            if (aPatterns && bPatterns) {
                match = 1;
            } else if (bPatterns) {
                match = matchDefault || REDAString_hasMatchingElement(listA, defaultList, delimiter);
            } else if (aPatterns) {
                match = matchDefault || REDAString_hasMatchingElement(listB, defaultList, delimiter);
            }
        }
        if (!match && matchDefault) {
            match = REDAString_hasCommonElement(listA, defaultList, delimiter) ||
                    REDAString_hasCommonElement(listB, defaultList, delimiter);
        }
    }
    return match;
}

int PRESPsService_copyPartitionToProperty(PRESPsService *s, PRESPartitionQosPolicy *policy,
                                          const REDAWeakReference *reference, REDAWorker *worker)
{
    if (PRESPsService_isPartitionReferenceAbsent(reference)) {
        /* The empty list, its text too: a buffer that held another list
         * (a property read back again) would go on naming it. */
        policy->length = 0;
        if (policy->buffer != nullptr && policy->maximum > 0) policy->buffer[0] = '\0';
        return 1;
    }
    return PRESPsQosTable_copyPartitionString(s, policy, reference, worker);
}

int PRESPsService_copyPartitionFromProperty(PRESPsService *s, REDAWeakReference *reference,
                                            const PRESPartitionQosPolicy *policy,
                                            REDAWorker *worker)
{
    const size_t length = listLength(policy);
    if (length > 0 && length + 1 > static_cast<size_t>(s->maxPartitionCumulativeCharacters)) {
        return 0;
    }
    const bool held = !PRESPsService_isPartitionReferenceAbsent(reference);
    if (!held) {
        if (length == 0) return 1;
        REDAWeakReference added = REDA_WEAK_REFERENCE_INVALID;
        if (!PRESPsQosTable_addPartition(s, nullptr, &added, policy, worker)) return 0;
        *reference = added;
        return 1;
    }
    if (length == 0) {
        if (!PRESPsQosTable_removePartition(s, reference, worker)) return 0;
        *reference = REDA_WEAK_REFERENCE_INVALID;
        return 1;
    }
    REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
    if (PRESPsQosTable_lookupPartition(s, &found, policy, worker) &&
        equalReferences(found, *reference)) {
        return 1;
    }
    /* The new list first: a holder never drops to no record in between,
     * and a record shared by both lists is never removed. */
    REDAWeakReference added = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESPsQosTable_addPartition(s, nullptr, &added, policy, worker)) return 0;
    const int removed = PRESPsQosTable_removePartition(s, reference, worker);
    *reference = added;
    return removed;
}

int PRESPsService_holdPartition(PRESPsService *s, const REDAWeakReference *reference,
                                uint32_t count, REDAWorker *worker)
{
    for (uint32_t taken = 0; taken < count; ++taken) {
        if (!PRESPsQosTable_incrementPartitionReferenceCount(s, reference, worker)) {
            PRESPsService_releasePartition(s, reference, taken, worker);
            return 0;
        }
    }
    return 1;
}

void PRESPsService_releasePartition(PRESPsService *s, const REDAWeakReference *reference,
                                    uint32_t count, REDAWorker *worker)
{
    for (uint32_t i = 0; i < count; ++i) PRESPsQosTable_removePartition(s, reference, worker);
}

int PRESPsService_enterPartitionTable(PRESPsService *s, const char *context, REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    return 1;
}

void PRESPsService_leavePartitionTable(PRESPsService *s, const char *context, REDAWorker *worker)
{
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}
