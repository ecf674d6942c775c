/* COMMENDBeReaderService: the service record, its two tables, local
 * readers and matched remote writers.
 *
 * Invariants:
 *  1. A reader record lives from createReader to destroyReader; its
 *     remote-writer records only while it lives, all in the reader's area.
 *  2. A remote writer is live while its sampleListener is set; its
 *     interpreter listener is registered only once the record is complete
 *     and removed only after the record is gone, so a receive thread that
 *     finds the listener finds a live record or none.
 *  3. A fragment table exists only for a record actually inserted.
 *  4. The table operations use readerCursor / remoteWriterCursor; the
 *     submessage listener uses the second pair. */
#include "reliability/BeReaderService.h"

#include "reliability/CommendLog.h"
#include "reliability/ReaderSubmessage.h"

#include "datastruct/RedaLog.h"
#include "platform/Heap.h"
#include "rtps/MigLog.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr int SUB = COMMEND_SUBMODULE_MASK_BE_READER;
/* The logger of the file's cursor frames. */
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUB};
// These two names serve twice: COMMENDBeReaderService_new creates the tables under them, and the
// later operations pass them to the cursor frames, the shared helpers and the log calls, so a
// logged name matches the table it concerns.
const char *const READER_TABLE = COMMEND_BE_READER_SERVICE_TABLE_NAME_READER;
const char *const WRITER_TABLE = COMMEND_BE_READER_SERVICE_TABLE_NAME_REMOTE_WRITER;

/* The service's cursors per worker and their tables, in creation order. */
const COMMENDReaderServiceCursorField<COMMENDBeReaderService> CURSORS[] = {
    {&COMMENDBeReaderService::readerCursor, &COMMENDBeReaderService::readerTable},
    {&COMMENDBeReaderService::remoteWriterCursor, &COMMENDBeReaderService::remoteWriterTable},
    {&COMMENDBeReaderService::readerCursor2, &COMMENDBeReaderService::readerTable},
    {&COMMENDBeReaderService::remoteWriterCursor2, &COMMENDBeReaderService::remoteWriterTable}};

// __func__ expands where the macro is used, so the logged context is the enclosing function.
// Inside a lambda it would read operator(), and the lambda in destroyReader therefore logs through
// COMMENDLog_logContext with an explicit name.
#define BER_LOG(LEVEL, ...) COMMENDLog_logContext((LEVEL), SUB, __func__, __VA_ARGS__)

// Reduces the memcmp result to -1, 0 or 1, so 57 becomes 1. The order is that of raw bytes, not of
// numbers: on a little-endian machine 256 (00 01 ...) sorts before 1 (01 00 ...). Padding bytes
// take part too, so two records compare equal only if their padding was set alike.
int compareBytes(const void *left, const void *right, size_t size)
{
    const int c = std::memcmp(left, right, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

/* Closes every entry port of the remote writer and frees its handles. */
void closeEntryPorts(COMMENDBeReaderService *s, COMMENDBeReaderServiceRemoteWriterRW *rw,
                     REDAWorker *worker)
{
    // The second bound keeps the loop inside entryPorts whatever the stored count says. Slots at
    // or above the count were never opened and are not handed to the facade.
    for (int32_t i = 0; i < rw->entryPortCount && i < COMMEND_ENTRYPORT_COUNT_MAX; ++i) {
        s->facade->removeEntryport(s->facade, &rw->entryPorts[i], worker);
        rw->entryPorts[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    // With the count at zero a second call finds nothing to close, so no entry port is removed
    // twice.
    rw->entryPortCount = 0;
}

/* Ends the remote writer's life: its fragment table while live, its
 * listener, its entry ports. */
void releaseRemoteWriter(COMMENDBeReaderService *s, COMMENDBeReaderServiceRemoteWriterRO *ro,
                         COMMENDBeReaderServiceRemoteWriterRW *rw, REDAWorker *worker)
{
    // A set sampleListener marks the record as live, and this test has to come before the listener
    // is cleared below. Clearing both the listener and the table pointer means a repeated release
    // cannot delete the fragment table again. The caller must have the read-write area open for
    // modification, and ro must point at the record's own read-only area, since it is written
    // here.
    if (rw->sampleListener != nullptr && ro->fragmentTable != nullptr) {
        COMMENDFragmentedSampleTable_delete(ro->fragmentTable);
        ro->fragmentTable = nullptr;
    }
    closeEntryPorts(s, rw, worker);
    rw->sampleListener = nullptr;
    rw->activityListener = nullptr;
}

// Supplies the interpreter and the submodule for the shared removal. A result of 0 means the
// listener was not removed; removeRemoteWriter reports that to its caller, destroyReader ignores
// it.
int removeListener(COMMENDBeReaderService *s, const MIGRtpsGuid &guid, uint32_t readerOid,
                   const char *context, REDAWorker *worker)
{
    return COMMENDReaderListener_remove(s->facade->interpreter, guid, readerOid, context, SUB,
                                        worker);
}

}  // namespace

// Compares the whole read-only area, pointers and padding included. createReader clears its local
// copy with memset before filling it, so the padding does not hold stray stack bytes.
int COMMENDBeReaderServiceReaderRO_compare(const void *left, const void *right)
{
    return compareBytes(left, right, sizeof(COMMENDBeReaderServiceReaderRO));
}
// Only the leading part, as long as COMMENDLocalReaderRW, is compared. What lies behind it in the
// record does not influence the result.
int COMMENDBeReaderServiceReaderRW_compare(const void *left, const void *right)
{
    return compareBytes(left, right, sizeof(COMMENDLocalReaderRW));
}
int COMMENDBeReaderServiceRemoteWriterRO_compare(const void *left, const void *right)
{
    return compareBytes(left, right, sizeof(COMMENDBeReaderServiceRemoteWriterRO));
}
// The comparison stops where matchedPublicationStatistics begins, so two records that differ only
// in those counters count as equal. A field added behind that member is left out of the comparison
// as well.
int COMMENDBeReaderServiceRemoteWriterRW_compare(const void *left, const void *right)
{
    return compareBytes(
        left, right, offsetof(COMMENDBeReaderServiceRemoteWriterRW, matchedPublicationStatistics));
}
// The table layout in COMMENDBeReaderService_new takes a print function for each area. These four
// fill those places and write nothing.
void COMMENDBeReaderServiceReaderRO_print(const void *, const char *, int) {}
void COMMENDBeReaderServiceReaderRW_print(const void *, const char *, int) {}
void COMMENDBeReaderServiceRemoteWriterRO_print(const void *, const char *, int) {}
void COMMENDBeReaderServiceRemoteWriterRW_print(const void *, const char *, int) {}

/* ------------------------------------------------------------------------
 * new, delete, shutdown */

COMMENDBeReaderService *COMMENDBeReaderService_new(
    REDADatabase *database, COMMENDFacade *facade,
    const COMMENDBeReaderServiceTableProperty *tableProperties, REDAExclusiveArea *tableArea,
    REDAWorker *worker)
{
    if (database == nullptr || facade == nullptr || tableArea == nullptr || worker == nullptr) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    COMMENDBeReaderService *s = nullptr;
    if (JIXOsapiHeap_allocateStructure(&s, COMMENDBeReaderService) == nullptr) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                static_cast<int>(sizeof(COMMENDBeReaderService)));
        return nullptr;
    }
    // Callers reach this service through the function slots of the head. Each operation casts the
    // head pointer back to COMMENDBeReaderService, which works only while head is the first member
    // of the structure.
    COMMENDReaderService &h = s->head;
    h.createReader = COMMENDBeReaderService_createReader;
    h.destroyReader = COMMENDBeReaderService_destroyReader;
    h.assertRemoteWriter = COMMENDBeReaderService_assertRemoteWriter;
    h.removeRemoteWriter = COMMENDBeReaderService_removeRemoteWriter;
    h.getRemoteWriterStatus = COMMENDBeReaderService_getRemoteWriterStatus;
    h.setReaderProperty = COMMENDBeReaderService_setReaderProperty;
    h.setReaderLastReceivedSn = COMMENDBeReaderService_setReaderLastReceivedSn;
    h.shutdown = COMMENDBeReaderService_shutdown;
    h.deleteService = COMMENDBeReaderService_delete;
    h.getLocalReaderStatistics = COMMENDBeReaderService_getLocalReaderStatistics;
    h.getMatchedPublicationStatistics = COMMENDBeReaderService_getMatchedPublicationStatistics;
    h.setLocalReaderStatistics = COMMENDBeReaderService_setLocalReaderStatistics;
    h.setMatchedPublicationStatistics = COMMENDBeReaderService_setMatchedPublicationStatistics;
    h.sendAppAck = nullptr; /* this service sends nothing */
    s->facade = facade;
    // Every remote writer is registered with the address of this one listener, and its parameter
    // is the service itself. What tells the writers apart is the weak reference that
    // assertRemoteWriter puts in the peer data.
    s->submessageListener = {COMMENDBeReaderService_onSubmessage, s};

    // Each area is described by its size, alignment, compare and print function: first the two
    // areas of the reader table, then the two of the remote-writer table. The lone size between
    // them is that of the remote-writer key. Readers are looked up by their 32-bit object id.
    const COMMENDReaderServiceTableLayout layout = {
        {sizeof(COMMENDBeReaderServiceReaderRO), alignof(COMMENDBeReaderServiceReaderRO),
         COMMENDBeReaderServiceReaderRO_compare, COMMENDBeReaderServiceReaderRO_print},
        {sizeof(COMMENDBeReaderServiceReaderRW), alignof(COMMENDBeReaderServiceReaderRW),
         COMMENDBeReaderServiceReaderRW_compare, COMMENDBeReaderServiceReaderRW_print},
        sizeof(COMMENDBeReaderServiceRemoteWriterKey),
        {sizeof(COMMENDBeReaderServiceRemoteWriterRO),
         alignof(COMMENDBeReaderServiceRemoteWriterRO),
         COMMENDBeReaderServiceRemoteWriterRO_compare, COMMENDBeReaderServiceRemoteWriterRO_print},
        {sizeof(COMMENDBeReaderServiceRemoteWriterRW),
         alignof(COMMENDBeReaderServiceRemoteWriterRW),
         COMMENDBeReaderServiceRemoteWriterRW_compare, COMMENDBeReaderServiceRemoteWriterRW_print}};
    COMMENDReaderServiceTableSizes sizes[2];
    if (!COMMENDReaderService_createTables(&s->head, &s->database, database, tableArea, &layout,
                                           COMMENDReaderService_tableSizes(tableProperties, sizes),
                                           READER_TABLE, WRITER_TABLE, &s->readerTable,
                                           &s->remoteWriterTable, __func__, SUB, worker)) {
        return nullptr;
    }
    // Both tables exist by now, so a failure here has to go through undoCreation and not just drop
    // the structure.
    if (!COMMENDReaderService_createServiceCursors(s, database, CURSORS)) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        COMMENDReaderService_undoCreation(&s->head, worker);
        return nullptr;
    }
    // This copies the cursor handles and not their addresses, so it has to follow
    // createServiceCursors; filled earlier, it would keep handles that had not been created yet.
    // The four statistics operations at the end reach the tables through this record.
    s->statisticsTables = {s->readerCursor,
                           s->remoteWriterCursor,
                           READER_TABLE,
                           WRITER_TABLE,
                           "COMMENDBeReaderService_",
                           "copyReadWriteArea of local BER stats",
                           SUB};
    return s;
}

// Hands over the same CURSORS list that creation used, so a cursor added to the list is covered
// both when the service is built and when it is deleted.
void COMMENDBeReaderService_delete(COMMENDReaderService *service, REDAWorker *worker)
{
    COMMENDReaderService_deleteService(reinterpret_cast<COMMENDBeReaderService *>(service), CURSORS, worker);
}

void COMMENDBeReaderService_shutdown(COMMENDReaderService *service, REDAWorker *worker)
{
    COMMENDReaderService_shutdownService(reinterpret_cast<COMMENDBeReaderService *>(service), READER_TABLE,
                                         WRITER_TABLE, __func__, SUB, worker);
}

/* ------------------------------------------------------------------------
 * Readers */

int COMMENDBeReaderService_createReader(COMMENDReaderService *service, REDAWeakReference *readerOut,
                                        uint32_t readerOid,
                                        const COMMENDReaderSampleListener *sampleListener,
                                        const COMMENDReaderActivityListener *activityListener,
                                        const void *readerGroupReference,
                                        const COMMENDReaderServiceReaderProperty *property,
                                        REDAExclusiveArea *recordArea, REDAWorker *worker)
{
    COMMENDBeReaderService *s = reinterpret_cast<COMMENDBeReaderService *>(service);
    // readerOut, activityListener and readerGroupReference are not checked because null is
    // accepted for them: no reference is returned, no activity is reported, and the group
    // reference stays zero.
    if (s == nullptr || property == nullptr || sampleListener == nullptr || recordArea == nullptr ||
        worker == nullptr) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *cursor = frame.start(s->readerCursor, READER_TABLE, true);
    if (cursor == nullptr) return 0;
    // An object id already in use is refused before COMMENDLocalReaderRO_init runs, so a duplicate
    // call acquires nothing that would need undoing, and the existing reader stays as it is.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &readerOid)) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        frame.finish();
        return 0;
    }
    COMMENDBeReaderServiceReaderRO ro;
    // Besides giving the padding a fixed value, clearing the area matters for the failure path
    // below: finalize runs even after an init that stopped halfway, and members that init did not
    // reach are then zero and not random.
    std::memset(&ro, 0, sizeof ro);
    if (!COMMENDLocalReaderRO_init(&ro.common, s->facade, property, sampleListener, worker)) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_INIT_FAILURE_s, "ro");
        COMMENDLocalReaderRO_finalize(&ro.common, s->facade, worker);
        frame.finish();
        return 0;
    }
    if (readerGroupReference != nullptr) {
        std::memcpy(ro.common.readerGroupReference, readerGroupReference,
                    sizeof ro.common.readerGroupReference);
    }
    ro.activityListener = activityListener;
    // The area is kept in the record because assertRemoteWriter inserts the writers of this reader
    // with it, which places them in the same exclusive area as the reader.
    ro.exclusiveArea = recordArea;
    // The full array size is copied whatever the length of the text, so the property's list must
    // be at least that large. Forcing the last byte to zero ends the string even if the source
    // fills the array; its last character is lost in that case.
    std::memcpy(ro.aliasList, property->aliasList, sizeof ro.aliasList);
    ro.aliasList[sizeof ro.aliasList - 1] = '\0';

    int existed = 0;
    auto *rw =
        static_cast<COMMENDBeReaderServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, nullptr, &readerOid, &ro, recordArea));
    if (rw == nullptr || existed) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, READER_TABLE);
        // If nothing was inserted, the local ro still holds what init acquired and no record will
        // release it later, so that is done here.
        if (!existed) COMMENDLocalReaderRO_finalize(&ro.common, s->facade, worker);
        frame.finish();
        return 0;
    }
    /* From here a failure leaves the record, which owns the read-only
     * area's fragment pool now, for destroyReader. The weak reference is
     * taken apart from the insertion, so a failure to issue it is not
     * taken for a record not inserted. */
    int ok = 0;
    // The two steps run in this order and stop at the first failure. In both failure cases the
    // function returns 0 although the record is in the table, so the caller has to call
    // destroyReader before it can create a reader with the same id.
    if (readerOut != nullptr && !REDACursor_getWeakReference(cursor, nullptr, readerOut)) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, READER_TABLE);
    } else if (!COMMENDLocalReaderRW_init(&rw->common, s->facade, property, worker)) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_INIT_FAILURE_s, "rw");
    } else {
        std::memset(&rw->localReaderStatistics, 0, sizeof rw->localReaderStatistics);
        // The pointer leads into the record itself, so it holds only as long as the record lives
        // and stays where it is.
        rw->common.statistics = &rw->localReaderStatistics;
        ok = 1;
    }
    frame.finish();
    return ok;
}

int COMMENDBeReaderService_destroyReader(COMMENDReaderService *service, uint32_t readerOid,
                                         REDAWorker *worker)
{
    // Log lines of this operation carry this name and not that of the function, including those
    // written by the shared helpers that receive it. Look for removeReader when searching a log.
    static const char *const context = "COMMENDBeReaderService_removeReader";
    COMMENDBeReaderService *s = reinterpret_cast<COMMENDBeReaderService *>(service);
    if (s == nullptr || worker == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&LOGGER, context, worker);
    // Handles one remote writer on which the cursor stands. The steps follow a fixed order:
    // release what the record owns while its areas can still be reached, finish the modification,
    // remove the record, and only then remove the listener.
    const auto removeWriter = [&](REDACursor *writers,
                                  const COMMENDBeReaderServiceRemoteWriterKey &k) {
        auto *ro = static_cast<COMMENDBeReaderServiceRemoteWriterRO *>(
            REDACursor_getReadOnlyAreaFnc(writers));
        auto *rw = static_cast<COMMENDBeReaderServiceRemoteWriterRW *>(
            REDACursor_modifyReadWriteArea(writers, nullptr));
        if (ro == nullptr || rw == nullptr) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_GET_FAILURE_s,
                                  WRITER_TABLE);
            return 0;
        }
        releaseRemoteWriter(s, ro, rw, worker);
        REDACursor_finishReadWriteArea(writers);
        // If the removal fails, the record stays in the table but is no longer live, because
        // releaseRemoteWriter has already cleared its sampleListener. The listener is then left
        // registered.
        if (!REDACursor_removeRecord(writers, nullptr, nullptr)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                                  &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, WRITER_TABLE);
            return 0;
        }
        /* A listener that is missing (its registration failed) is logged
         * and does not keep the reader alive. */
        removeListener(s, k.writerGuid, readerOid, context, worker);
        return 1;
    };
    // The reader record may go only after all its writers are gone: their fragment tables are
    // built on the reader's fragment pool. A failure here therefore returns with the reader still
    // present.
    if (!COMMENDReaderService_removeWritersOfReader<COMMENDBeReaderServiceRemoteWriterKey>(
            frame, s->remoteWriterCursor, WRITER_TABLE, readerOid, removeWriter)) {
        return 0;
    }
    return COMMENDReaderService_removeReaderRecord(s->readerCursor, READER_TABLE, readerOid,
                                                   s->facade, context, SUB, worker);
}

int COMMENDBeReaderService_setReaderProperty(COMMENDReaderService *service, uint32_t readerOid,
                                             const COMMENDReaderServiceReaderProperty *property,
                                             REDAWorker *worker)
{
    COMMENDBeReaderService *s = reinterpret_cast<COMMENDBeReaderService *>(service);
    if (s == nullptr || property == nullptr || worker == nullptr) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return COMMENDReaderService_updateReaderEntryports(s->readerCursor, READER_TABLE, readerOid,
                                                       s->facade, property, __func__, SUB, worker);
}

/* ------------------------------------------------------------------------
 * Remote writers */

int COMMENDBeReaderService_assertRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                              const MIGRtpsGuid *writerGuid,
                                              const void *remoteWriterReference,
                                              const void *activityReference, const void *propertyIn,
                                              REDAWorker *worker)
{
    COMMENDBeReaderService *s = reinterpret_cast<COMMENDBeReaderService *>(service);
    // The property is optional. Without it mustBeProtected is 0 and no entry ports are opened for
    // the writer.
    const auto *p = static_cast<const COMMENDBeReaderServiceRemoteWriterProperty *>(propertyIn);
    if (s == nullptr || writerGuid == nullptr || remoteWriterReference == nullptr ||
        worker == nullptr) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<2> frame(&LOGGER, __func__, worker);
    REDACursor *writers = nullptr;
    const void *readerArea = nullptr;
    int matched = 0;
    const COMMENDBeReaderServiceRemoteWriterKey key = {readerOid, *writerGuid};
    // Starts both cursors in the frame and looks up the reader and the pair of reader and writer.
    // The reader's read-only area is used until the end of this function, for its pool, listeners,
    // exclusive area and alias list, so its cursor must stay in the frame until then.
    if (!COMMENDReaderService_startMatch(&frame, &writers, &readerArea, &matched, s->readerCursor,
                                         s->remoteWriterCursor, READER_TABLE, WRITER_TABLE, 0,
                                         readerOid, &key, SUB)) {
        return 0;
    }
    const auto *readerRO = static_cast<const COMMENDBeReaderServiceReaderRO *>(readerArea);
    if (matched) {
        /* already matched: nothing changes */
        return 1;
    }
    COMMENDBeReaderServiceRemoteWriterRO ro;
    std::memset(&ro, 0, sizeof ro);
    // A fixed number of bytes is copied, so the caller's buffer must hold at least
    // COMMEND_READER_REFERENCE_SIZE bytes. The same goes for the activity reference, which stays
    // zero when none is given.
    std::memcpy(ro.remoteWriterReference, remoteWriterReference, COMMEND_READER_REFERENCE_SIZE);
    ro.mustBeProtected = p != nullptr ? p->mustBeProtected : 0;
    if (activityReference != nullptr) {
        std::memcpy(ro.activityReference, activityReference, COMMEND_READER_REFERENCE_SIZE);
    }
    /* The key is new (the table is locked), so the record is inserted
     * unless the insertion fails, which takes the table back. */
    if (readerRO->common.fragmentationSupported && readerRO->common.fragmentPool != nullptr) {
        ro.fragmentTable = COMMENDFragmentedSampleTable_new(readerRO->common.fragmentPool);
    }
    REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
    int existed = 0;
    auto *rw =
        static_cast<COMMENDBeReaderServiceRemoteWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            writers, nullptr, &existed, nullptr, &key, &ro, readerRO->exclusiveArea));
    if (rw == nullptr || existed) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, WRITER_TABLE);
        // No record took over the new fragment table, so the local pointer is the only one left
        // and the table is deleted through it.
        if (ro.fragmentTable != nullptr) COMMENDFragmentedSampleTable_delete(ro.fragmentTable);
        return 0;
    }
    /* The reference the listener is registered with is taken apart from
     * the insertion: a new record that gets none (the database ran out of
     * them) is removed again with its fragment table, so the writer is not
     * left matched without a listener. */
    if (!REDACursor_getWeakReference(writers, nullptr, &recordWR)) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, WRITER_TABLE);
        REDACursor_finishReadWriteArea(writers);
        // The fragment table is deleted only once the record is really gone, and through the local
        // copy of the pointer because the record can no longer be read. If the removal fails, the
        // record still refers to the table, which must then stay.
        if (!REDACursor_removeRecord(writers, nullptr, nullptr)) {
            BER_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, WRITER_TABLE);
        } else if (ro.fragmentTable != nullptr) {
            COMMENDFragmentedSampleTable_delete(ro.fragmentTable);
        }
        return 0;
    }
    // The inserted area is cleared first and then filled. Setting sampleListener is what makes the
    // record live, and finishing the area before the listener is registered lets a receive thread
    // see complete contents.
    std::memset(rw, 0, sizeof *rw);
    rw->statistics = &rw->matchedPublicationStatistics;
    rw->sampleListener = readerRO->common.sampleListener;
    // Without an activity reference there is nothing to report activity with, so the reader's
    // activity listener is not taken over for this writer.
    rw->activityListener = activityReference != nullptr ? readerRO->activityListener : nullptr;
    // The memset above leaves zeros, which need not be the invalid reference, so each slot is set
    // explicitly.
    for (REDAWeakReference &e : rw->entryPorts) e = REDA_WEAK_REFERENCE_INVALID;
    REDACursor_finishReadWriteArea(writers);

    uint32_t lk[5];
    COMMENDReaderListener_key(lk, *writerGuid, readerOid);
    // The peer data carries the weak reference of the new record in its first bytes, with zeros
    // behind it. Copying it with memcpy avoids any demand on the alignment of the byte buffer; the
    // reference must fit into 64 bytes.
    uint8_t peer[64];
    std::memset(peer, 0, sizeof peer);
    std::memcpy(peer, &recordWR, sizeof recordWR);
    if (!MIGInterpreter_assertListener(s->facade->interpreter, lk, &s->submessageListener, peer,
                                       worker)) {
        // The size is exact for the longest text: five words of at most ten characters, such as
        // 0XFFFFFFFF, make 50, four commas make 54, and the terminating zero makes 55. Another
        // word in the key needs a larger buffer.
        char text[55];
        std::snprintf(text, sizeof text, "%#X,%#X,%#X,%#X,%#X", static_cast<unsigned>(lk[0]),
                      static_cast<unsigned>(lk[1]), static_cast<unsigned>(lk[2]),
                      static_cast<unsigned>(lk[3]), static_cast<unsigned>(lk[4]));
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &MIG_LOG_ADD_FAILURE_s, text);
        return 0;
    }
    int ok = 1;
    if (p != nullptr && p->locatorCount > 0) {
        // The area was finished before the listener was registered, so it has to be opened again
        // to store the entry ports.
        rw = static_cast<COMMENDBeReaderServiceRemoteWriterRW *>(
            REDACursor_modifyReadWriteArea(writers, nullptr));
        if (rw == nullptr) {
            BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, WRITER_TABLE);
            ok = 0;
        }
        // Locators beyond COMMEND_ENTRYPORT_COUNT_MAX are left out without a log line or an error,
        // which keeps the loop within entryPorts.
        const int32_t n = p->locatorCount < COMMEND_ENTRYPORT_COUNT_MAX
                              ? p->locatorCount
                              : COMMEND_ENTRYPORT_COUNT_MAX;
        for (int32_t i = 0; ok && i < n; ++i) {
            JIXNetioLocatorInfo info;
            std::memset(&info, 0, sizeof info);
            info.locator.kind = p->locators[i].kind;
            std::memcpy(info.locator.address, p->locators[i].address, sizeof info.locator.address);
            info.locator.port = p->locators[i].port;
            std::memcpy(info.aliasList, readerRO->aliasList, sizeof info.aliasList);
            // The handle goes straight into the next free slot, and the count grows only after
            // success, so closeEntryPorts later sees just the ports that were opened. If the third
            // of three locators fails, the count stays 2, slot 2 is set to invalid, and the call
            // returns 0. The record, its listener and the first two ports remain until the writer
            // is removed.
            if (!s->facade->addEntryport(s->facade, &rw->entryPorts[rw->entryPortCount], &info,
                                         worker)) {
                BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_CREATION_FAILURE_s, "entryPort");
                rw->entryPorts[rw->entryPortCount] = REDA_WEAK_REFERENCE_INVALID;
                ok = 0;
                break;
            }
            ++rw->entryPortCount;
        }
    }
    return ok;
}

int COMMENDBeReaderService_removeRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                              const MIGRtpsGuid *writerGuid, REDAWorker *worker)
{
    COMMENDBeReaderService *s = reinterpret_cast<COMMENDBeReaderService *>(service);
    if (s == nullptr || writerGuid == nullptr || worker == nullptr) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *writers = frame.start(s->remoteWriterCursor, WRITER_TABLE, true);
    if (writers == nullptr) return 0;
    const COMMENDBeReaderServiceRemoteWriterKey key = {readerOid, *writerGuid};
    // Removing a writer that is not matched is an error, so a second call for the same pair logs
    // and returns 0.
    if (!REDACursor_gotoKeyEqual(writers, nullptr, &key)) {
        char text[44];
        COMMENDReaderListener_formatWords(text, readerOid, writerGuid->hostId, writerGuid->appId,
                                          writerGuid->instanceId);
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        frame.finish();
        return 0;
    }
    auto *ro =
        static_cast<COMMENDBeReaderServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    auto *rw = static_cast<COMMENDBeReaderServiceRemoteWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (ro == nullptr || rw == nullptr) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, WRITER_TABLE);
        frame.finish();
        return 0;
    }
    releaseRemoteWriter(s, ro, rw, worker);
    REDACursor_finishReadWriteArea(writers);
    int ok = 1;
    // The listener is removed only when the record is gone; if the record stays, so does its
    // listener. Unlike in destroyReader, a listener that cannot be removed makes the call return
    // 0, although the record has been removed by then.
    if (!REDACursor_removeRecord(writers, nullptr, nullptr)) {
        BER_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, WRITER_TABLE);
        ok = 0;
    } else if (!removeListener(s, *writerGuid, readerOid, __func__, worker)) {
        ok = 0;
    }
    frame.finish();
    return ok;
}

// Reports no available samples for any writer: the sequence number is set to zero and the call
// succeeds without looking at the tables. The unnamed int pointer is not written, so a caller must
// not read a result from it.
int COMMENDBeReaderService_getRemoteWriterStatus(COMMENDReaderService *, int *,
                                                 REDASequenceNumber *lastAvailableOut, uint32_t,
                                                 const MIGRtpsGuid *, REDAWorker *)
{
    if (lastAvailableOut == nullptr) return 0;
    lastAvailableOut->high = 0;
    lastAvailableOut->low = 0;
    return 1;
}

int COMMENDBeReaderService_setReaderLastReceivedSn(COMMENDReaderService *, int *failReason,
                                                   uint32_t, const MIGRtpsGuid *, int,
                                                   const REDASequenceNumber *, REDAWorker *)
{
    // The operation is refused for every reader and writer. The context string differs from the
    // function's name, and the reason code, if the caller asked for it, lets it tell an
    // unsupported operation from a failed one.
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, "COMMENDBeReaderService_setLastReceivedSn",
                          &JIX_LOG_INVALID_s, "operation");
    if (failReason != nullptr) *failReason = COMMEND_READER_FAIL_REASON_UNSUPPORTED;
    return 0;
}

/* ------------------------------------------------------------------------
 * Statistics slots: the shared operations over this service's tables */

int COMMENDBeReaderService_getLocalReaderStatistics(COMMENDReaderService *service,
                                                    COMMENDLocalReaderStatistics *out,
                                                    const REDAWeakReference *reader,
                                                    int clearChanges, REDAWorker *worker)
{
    // The service pointer is used unchecked here and in the three functions below, so these slots
    // must be called with an existing service.
    auto *s = reinterpret_cast<COMMENDBeReaderService *>(service);
    return COMMENDReaderStatistics_getLocal(&s->statisticsTables, out, reader, clearChanges,
                                            worker);
}

int COMMENDBeReaderService_setLocalReaderStatistics(COMMENDReaderService *service,
                                                    const COMMENDLocalReaderStatistics *in,
                                                    const REDAWeakReference *reader,
                                                    REDAWorker *worker)
{
    auto *s = reinterpret_cast<COMMENDBeReaderService *>(service);
    return COMMENDReaderStatistics_setLocal(&s->statisticsTables, in, reader, worker);
}

int COMMENDBeReaderService_getMatchedPublicationStatistics(COMMENDReaderService *service,
                                                           COMMENDMatchedPublicationStatistics *out,
                                                           const MIGRtpsGuid *writerGuid,
                                                           const REDAWeakReference *reader,
                                                           int clearChanges, REDAWorker *worker)
{
    // The reader arrives as a weak reference and not as an object id. It is passed on together
    // with the writer's GUID because one writer may be matched with several readers, each pair
    // having its own record and counters.
    auto *s = reinterpret_cast<COMMENDBeReaderService *>(service);
    return COMMENDReaderStatistics_getMatched(&s->statisticsTables, out, writerGuid, reader,
                                              clearChanges, worker);
}

int COMMENDBeReaderService_setMatchedPublicationStatistics(
    COMMENDReaderService *service, const COMMENDMatchedPublicationStatistics *in,
    const MIGRtpsGuid *writerGuid, const REDAWeakReference *reader, REDAWorker *worker)
{
    auto *s = reinterpret_cast<COMMENDBeReaderService *>(service);
    return COMMENDReaderStatistics_setMatched(&s->statisticsTables, in, writerGuid, reader, worker);
}
