/* Helpers of the reader services' submessage listeners (see the header). */
#include "reliability/ReaderSubmessage.h"

#include "datastruct/RedaLog.h"
#include "reliability/CommendLog.h"

#include "platform/Heap.h"
#include "rtps/RtpsWire.h"
#include "rtps/SubmessageDecoder.h"

#include <cstdio>
#include <cstring>

// Places a reader at the start of the submessage body. The reader only borrows the body, so it
// must not be used after the context's buffer is gone.
COMMENDSrReaderBodyReader COMMENDSrReaderBodyReader_of(const MIGInterpreterContext *c)
{
    COMMENDSrReaderBodyReader r;
    r.p = c->body;
    // A null body or a length of zero or less gives no remaining bytes, so a negative length never
    // gets through as a size.
    r.remaining = c->body != nullptr && c->submessageLength > 0 ? c->submessageLength : 0;
    r.failed = 0;
    return r;
}

// Decodes the fragment header at the reader's position and moves the reader on to the fragment
// data. Failure shows only in the reader's failed field: the returned header is then all zero, so
// callers must test that field before using it.
COMMENDReaderFragHeader COMMENDSrReaderBodyReader_readDataFrag(COMMENDSrReaderBodyReader *r,
                                                               const MIGInterpreterContext *c)
{
    COMMENDReaderFragHeader h;
    std::memset(&h, 0, sizeof h);
    // A failure sticks: once one read has failed, later calls return the zero header and leave the
    // position alone.
    if (r->failed) return h;
    /* The offset to the inline QoS counts from the body's start, the
     * reader may already stand further on. */
    const int32_t at = static_cast<int32_t>(r->p - c->body);
    MIGSubmessageDataFrag frag;
    // The decoder gets the offset relative to the current position. If the inline QoS starts 24
    // bytes into the body and the reader already stands at 8, it is told 16.
    if (MIGSubmessageDecoder_decodeDataFrag(&frag, c->flags, c->octetsToInlineQos - at, r->p,
                                            r->remaining) < 0) {
        r->failed = 1;
        return h;
    }
    h.sn = frag.writerSn;
    h.firstFragment = frag.fragmentStartingNum;
    h.fragments = frag.fragmentsInSubmessage;
    h.fragmentSize = frag.fragmentSize;
    h.sampleSize = frag.sampleSize;
    h.qos = frag.inlineQos;
    h.qosLength = frag.inlineQosLength;
    // From here on the reader covers just the fragment bytes. Position and length must change
    // together, or later reads would be measured against the wrong end.
    r->p = frag.fragments;
    r->remaining = frag.fragmentsLength;
    return h;
}

// Turns the flags of a DATA_FRAG into those a DATA with the same content would carry, so that a
// reassembled sample can be handled like an unfragmented one. The key flag is 0x04 in the first
// and 0x08 in the second, where 0x04 means data. So 0x07 becomes 0x0B, and 0x03 becomes 0x07.
uint8_t COMMENDReaderSample_dataFlagsOfFrag(uint8_t fragFlags)
{
    // Must be read before the next step, which clears this bit.
    const uint8_t keyFlag = fragFlags & 0x04;
    // Both bits are cleared, so a 0x08 set in the incoming flags is not mistaken for the key flag:
    // 0x0B gives 0x03 here and 0x07 in the end.
    uint8_t flags = static_cast<uint8_t>(fragFlags & ~0x0Cu);
    flags |= keyFlag ? 0x08 : 0x04;
    return flags;
}

// Builds the listener key with the GUID first and the reader's object id last. The remote-writer
// records in the statistics code have the opposite order, so the two keys cannot be exchanged.
// Adding and removing a listener must build the same five words.
void COMMENDReaderListener_key(uint32_t out[5], const MIGRtpsGuid &guid, uint32_t readerOid)
{
    out[0] = guid.hostId;
    out[1] = guid.appId;
    out[2] = guid.instanceId;
    out[3] = guid.objectId;
    out[4] = readerOid;
}

// The buffer size is exact: a 32-bit word takes at most ten characters with its 0X prefix, so four
// words, three commas and the terminator need 44. A zero word prints as a plain 0. Another word or
// a longer separator needs a larger buffer.
void COMMENDReaderListener_formatWords(char out[44], uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    std::snprintf(out, 44, "%#X,%#X,%#X,%#X", static_cast<unsigned>(a), static_cast<unsigned>(b),
                  static_cast<unsigned>(c), static_cast<unsigned>(d));
}

// Removes the listener registered for one pair of remote writer and local reader. The log line
// names only the writer's GUID words, not the reader.
int COMMENDReaderListener_remove(MIGInterpreter *interpreter, const MIGRtpsGuid &guid,
                                 uint32_t readerOid, const char *context, int submodule,
                                 REDAWorker *worker)
{
    uint32_t key[5];
    COMMENDReaderListener_key(key, guid, readerOid);
    if (MIGInterpreter_removeListener(interpreter, key, worker)) return 1;
    // The text is made only on the failure path, so a successful removal costs no formatting.
    char text[44];
    COMMENDReaderListener_formatWords(text, guid.hostId, guid.appId, guid.instanceId,
                                      guid.objectId);
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context, &JIX_LOG_DESTRUCTION_FAILURE_s,
                          text);
    return 0;
}

// Takes a reader's record out of the table and then releases what its two areas hold. It returns 1
// only if both happened. An unknown object id is logged and gives 0.
int COMMENDReaderService_removeReaderRecord(REDACursorPerWorker *cpw, const char *tableName,
                                            uint32_t readerOid, COMMENDFacade *facade,
                                            const char *context, int submodule, REDAWorker *worker)
{
    const REDACursorFrameLogger logger = {COMMENDLog_logFrameLine, submodule};
    REDACursorFrameOf<1> frame(&logger, context, worker);
    // The last argument asks for the table lock, needed because a record is about to be removed.
    REDACursor *readers = frame.start(cpw, tableName, true);
    if (readers == nullptr) return 0;
    int ok = 0;
    if (!REDACursor_gotoKeyEqual(readers, nullptr, &readerOid)) {
        char id[16];
        std::snprintf(id, sizeof id, "%#X", static_cast<unsigned>(readerOid));
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context,
                              &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, id);
    } else {
        // Both area pointers are fetched before the removal because the finalizers use them after
        // it, when the record can no longer be looked up by its key.
        auto *ro = static_cast<COMMENDLocalReaderRO *>(REDACursor_getReadOnlyAreaFnc(readers));
        auto *rw =
            static_cast<COMMENDLocalReaderRW *>(REDACursor_modifyReadWriteArea(readers, nullptr));
        // With either area missing the record is left in place, since its contents could not be
        // released completely.
        if (ro == nullptr || rw == nullptr) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context, &JIX_LOG_GET_FAILURE_s,
                                  tableName);
        } else if (!REDACursor_removeRecord(readers, nullptr, nullptr)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context,
                                  &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, tableName);
        } else {
            // Reached only once the record is out of the table. Had the removal failed, the reader
            // would still be listed, and finalizing it first would leave a listed reader without
            // its resources.
            COMMENDLocalReaderRO_finalize(ro, facade, worker);
            COMMENDLocalReaderRW_finalize(rw, facade, worker);
            // The counts are reset after the finalizer has run, so the area no longer claims entry
            // ports that were given up.
            rw->unicastEntryPortCount = 0;
            rw->multicastEntryPortCount = 0;
            ok = 1;
        }
    }
    return ok;
}

// Finds the reader by its object id under the table lock and lets
// COMMENDLocalReaderRW_updateEntryports apply the property to its read-write area. The read-only
// area is not involved. Each failure in here is logged and returns 0.
int COMMENDReaderService_updateReaderEntryports(REDACursorPerWorker *cpw, const char *tableName,
                                                uint32_t readerOid, COMMENDFacade *facade,
                                                const COMMENDReaderServiceReaderProperty *property,
                                                const char *context, int submodule,
                                                REDAWorker *worker)
{
    const REDACursorFrameLogger logger = {COMMENDLog_logFrameLine, submodule};
    REDACursorFrameOf<1> frame(&logger, context, worker);
    REDACursor *cursor = frame.start(cpw, tableName, true);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &readerOid)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context,
                              &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, tableName);
    } else {
        auto *rw =
            static_cast<COMMENDLocalReaderRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context, &JIX_LOG_GET_FAILURE_s,
                                  tableName);
        } else if (!COMMENDLocalReaderRW_updateEntryports(rw, facade, property, worker)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context, &JIX_LOG_GET_FAILURE_s,
                                  "entryports");
        } else {
            ok = 1;
        }
    }
    return ok;
}

// Reads the clock without reporting errors: a null clock or a failed read gives time zero. Callers
// cannot tell this from a real reading of zero.
JIXNtpTime COMMENDReaderClock_now(JIXClock *clock)
{
    JIXNtpTime t = {0, 0};
    // The time is reset after a failed read because getTime may already have written part of it.
    if (clock == nullptr || !clock->getTime(clock, &t)) t = {0, 0};
    return t;
}

// Has three outcomes: 1 with a stat when timing is on, 1 with a null stat when it is off, and 0
// when the worker's stat cannot be had. A result of 1 is therefore not enough to use the stat; the
// caller must test the pointer too.
int COMMENDReaderWorkerStat_enter(COMMENDWorkerStat **statOut, JIXClock *clock, const char *context,
                                  int submodule, REDAWorker *worker)
{
    *statOut = nullptr;
    // Leaves before the stat is fetched or the clock is read, so switched-off timing costs just
    // this test.
    if (!COMMENDLog_isOn(COMMEND_INSTRUMENTATION_MASK_WORKER_TIMING, submodule)) return 1;
    auto *stat =
        static_cast<COMMENDWorkerStat *>(REDAWorkerStat_get(&COMMEND_STAT_PER_WORKER, worker));
    if (stat == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context, &JIX_LOG_GET_FAILURE_s,
                              "workerStat");
        return 0;
    }
    stat->timeReceiveEntered = COMMENDReaderClock_now(clock);
    *statOut = stat;
    return 1;
}

// Opens the reader and the remote-writer table in the caller's frame and looks up both ends of a
// match. The return value says whether the lookup could be made, and matched says whether the
// writer was there. The frame must have room for two cursors and stays open, because writersOut
// and readerROOut point into what it holds. On 0, writersOut has not been set.
int COMMENDReaderService_startMatch(REDACursorFrame *frame, REDACursor **writersOut,
                                    const void **readerROOut, int *matched,
                                    REDACursorPerWorker *readerCpw, REDACursorPerWorker *writerCpw,
                                    const char *readerTable, const char *writerTable,
                                    int lockReaders, uint32_t readerOid, const void *writerKey,
                                    int submodule)
{
    *matched = 0;
    REDACursor *readers = frame->start(readerCpw, readerTable, lockReaders != 0);
    if (readers == nullptr) return 0;
    // A missing reader is an error, since the caller is expected to name an existing one. A
    // missing writer further down is an ordinary answer.
    if (!REDACursor_gotoKeyEqual(readers, nullptr, &readerOid)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, frame->context(),
                              &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *readerROOut = REDACursor_getReadOnlyAreaFnc(readers);
    if (*readerROOut == nullptr) {
        return frame->fail(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, readerTable);
    }
    // This table is locked whatever lockReaders says, so that the answer in matched can still hold
    // when the caller acts on it.
    REDACursor *writers = frame->start(writerCpw, writerTable, true);
    if (writers == nullptr) return 0;
    *matched = REDACursor_gotoKeyEqual(writers, nullptr, writerKey);
    *writersOut = writers;
    return 1;
}

// Decodes the plain, session and batch forms of DATA into one structure. SHORT means that the
// decoder failed, and only the form fields are then set. REFUSED means that the body was decoded
// but its numbers are out of range; the fields are already filled then, so callers must go by the
// result and not by the contents.
int COMMENDReaderDataBody_readAny(COMMENDReaderDataBody *out, const MIGInterpreterContext *c)
{
    // Clearing first means that a SHORT result leaves null pointers and zero lengths, not
    // leftovers of an earlier submessage.
    std::memset(out, 0, sizeof *out);
    out->batch = c->submessageId == MIG_RTPS_DATA_BATCH;
    out->session = c->submessageId == MIG_RTPS_DATA_SESSION;
    out->form = out->batch ? "DATA_BATCH" : (out->session ? "DATA_SESSION" : "DATA");
    MIGSubmessageData d;
    if (MIGSubmessageDecoder_decodeData(&d, c->submessageId, c->flags, c->octetsToInlineQos,
                                        c->body, c->submessageLength) < 0) {
        return COMMEND_READER_BODY_SHORT;
    }
    out->sn = d.writerSn;
    out->virtualSn = d.virtualSn;
    out->offsetToLastSample = d.offsetToLastSample;
    out->sampleCount = d.sampleCount;
    out->qos = d.inlineQos;
    out->qosLength = d.inlineQosLength;
    out->info = d.sampleInfo;
    out->infoLength = d.sampleInfoLength;
    out->payload = d.payload;
    out->payloadLength = d.payloadLength;
    /* Numbers from the peer: a sample numbered below 1, or a batch whose
     * last sample would pass the largest number (its count, offset + 1,
     * must also fit an int32), is refused before any arithmetic on them. */
    if (!MIGRtpsSequenceNumber_isValid(&out->sn) || !MIGRtpsSequenceNumber_isValid(&out->virtualSn)) {
        // Both numbers are tested for all three forms, so the virtual number of a plain DATA has
        // to be valid too.
        return COMMEND_READER_BODY_REFUSED;
    }
    // A batch numbered 10 with offset 4 ends at 14, and that last number must still be
    // representable in both numberings. The largest offset accepted is 0x7FFFFFFE, whose count
    // 0x7FFFFFFF just fits. For the other forms the offset is not looked at.
    if (out->batch && (out->offsetToLastSample >= 0x7FFFFFFFu ||
                       !MIGRtpsSequenceNumber_hasRoomFor(&out->sn, out->offsetToLastSample) ||
                       !MIGRtpsSequenceNumber_hasRoomFor(&out->virtualSn, out->offsetToLastSample))) {
        return COMMEND_READER_BODY_REFUSED;
    }
    return COMMEND_READER_BODY_READ;
}

// Creates the reader table and then the remote-writer table. On failure it deletes the service
// itself, so after a 0 the caller must not touch or delete the service again.
int COMMENDReaderService_createTables(COMMENDReaderService *service, REDADatabase **databaseField,
                                      REDADatabase *database, REDAExclusiveArea *tableArea,
                                      const COMMENDReaderServiceTableLayout *layout,
                                      const COMMENDReaderServiceTableSizes *sizes,
                                      const char *readerName, const char *writerName,
                                      REDAWeakReference *readerTable,
                                      REDAWeakReference *writerTable, const char *context,
                                      int submodule, REDAWorker *worker)
{
    static const COMMENDReaderServiceTableSizes defaults[2] = {{16, -1, -1, 1}, {16, -1, -1, 1}};
    // Entry 0 sizes the reader table and entry 1 the remote-writer table, so a caller that passes
    // sizes must supply both.
    const COMMENDReaderServiceTableSizes *tp = sizes != nullptr ? sizes : defaults;
    const REDAOrderedDataType readerKey = {sizeof(uint32_t), alignof(uint32_t),
                                           REDAOrderedDataType_compareUInt,
                                           REDAOrderedDataType_printInt};
    // Writer keys are compared as five 32-bit words, so the key size given by the layout has to
    // cover 20 bytes. This ordering is what keeps the writers of one reader adjacent for the
    // statistics walk.
    const REDAOrderedDataType writerKey = {layout->writerKeySize, alignof(uint32_t),
                                           REDAOrderedDataType_compareFiveUInt,
                                           REDAOrderedDataType_printFiveInt};
    const REDAHashDefinition readerHash = {REDAHash_hashSimpleInt, tp[0].hashBucketCount};
    const REDAHashDefinition writerHash = {REDAHash_hashSimpleInt, tp[1].hashBucketCount};
    const REDAFastBufferPoolGrowthProperty readerGrowth = {tp[0].initialCount, tp[0].maxCount,
                                                           tp[0].incrementalCount};
    const REDAFastBufferPoolGrowthProperty writerGrowth = {tp[1].initialCount, tp[1].maxCount,
                                                           tp[1].incrementalCount};
    if (!REDADatabase_createTable(database, readerTable, readerName, &readerKey, &layout->readerRO,
                                  &layout->readerRW, &readerHash, tableArea, nullptr, nullptr,
                                  nullptr, nullptr, &readerGrowth, nullptr, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context,
                              &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, readerName);
        // No table exists yet at this point, so the service is deleted without a shutdown. After
        // the next step a failure goes through undoCreation instead, because there is then a table
        // to take down.
        service->deleteService(service, worker);
        return 0;
    }
    *databaseField = database;
    if (!REDADatabase_createTable(database, writerTable, writerName, &writerKey, &layout->writerRO,
                                  &layout->writerRW, &writerHash, tableArea, nullptr, nullptr,
                                  nullptr, nullptr, &writerGrowth, nullptr, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context,
                              &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, writerName);
        COMMENDReaderService_undoCreation(service, worker);
        return 0;
    }
    return 1;
}

// Shutdown has to come first, as it is called through the service that deleteService then disposes
// of. The pointer is dead when this returns.
void COMMENDReaderService_undoCreation(COMMENDReaderService *service, REDAWorker *worker)
{
    service->shutdown(service, worker);
    service->deleteService(service, worker);
}

// Creates one cursor for each table, where out[i] points to the slot for tables[i]; both arrays
// need count entries. Returns 1 only if all of them were created.
int COMMENDReaderService_createCursors(REDADatabase *database, REDACursorPerWorker **const out[],
                                       const REDAWeakReference *const tables[], int count)
{
    int all = 1;
    for (int i = 0; i < count; ++i) {
        *out[i] = REDADatabase_createCursorPerWorker(database, tables[i]);
        // The loop goes on after a failure so that each slot ends up either null or valid. The
        // caller can then give all of them to destroyCursors without knowing which one failed.
        if (*out[i] == nullptr) all = 0;
    }
    return all;
}

// Takes the cursors themselves, not pointers to their slots as createCursors does. The array is
// not cleared, so it must not be passed here a second time.
void COMMENDReaderService_destroyCursors(REDADatabase *database, REDACursorPerWorker **cursors,
                                         int count, REDAWorker *worker)
{
    for (int i = 0; i < count; ++i) {
        if (cursors[i] != nullptr)
            REDADatabase_destroyCursorPerWorker(database, cursors[i], worker);
    }
}

namespace {

/* A cursor bound to a table for the removal of the tables. */
struct OwnCursor {
    // Null means that nothing was allocated, and the destructor then does nothing. The removal
    // code needs this when there is no remote-writer table and the writers' cursor is never
    // started.
    REDACursor *cursor = nullptr;
    REDAWorker *worker = nullptr;
    // Allocates, binds, starts and locks, in that order. A step that fails returns 0 without
    // undoing the earlier ones, which is left to the destructor.
    int start(REDADatabase *db, const REDAWeakReference *table, const char *name,
              const char *context, int submodule, REDAWorker *w)
    {
        // Stored before the first step that can fail, because the destructor needs the worker to
        // unbind.
        worker = w;
        if (JIXOsapiHeap_allocateStructure(&cursor, REDACursor) == nullptr) return 0;
        if (!REDADatabase_bindCursor(db, cursor, table, w) ||
            !REDACursor_startFnc(cursor, nullptr)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context,
                                  &REDA_LOG_CURSOR_START_FAILURE_s, name);
            return 0;
        }
        // The lock is taken here and not at the removal, so that both tables can be held before
        // either one is removed.
        if (!REDACursor_lockTable(cursor, nullptr)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context,
                                  &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, name);
            return 0;
        }
        return 1;
    }
    ~OwnCursor()
    {
        if (cursor == nullptr) return;
        // A start that failed before binding leaves only memory to free. A bound cursor must be
        // finished, then unbound, and only then freed.
        if (cursor->flags & REDA_CURSOR_FLAG_BOUND) {
            REDACursor_finish(cursor);
            REDACursor_unbind(cursor, worker);
        }
        JIXOsapiHeap_freeStructure(cursor);
    }
};

}  // namespace

// Destroys the readers still in the table one by one through the service's own destroyReader and
// returns how many went. With readers 5, 7 and 9 it makes three full passes, finds the table empty
// on the fourth and returns 3.
int COMMENDReaderService_destroyRemainingReaders(COMMENDReaderService *service,
                                                 REDACursorPerWorker *readerCursor,
                                                 const char *readerName, const char *context,
                                                 int submodule, REDAWorker *worker)
{
    // Without a cursor the table cannot be walked, so the count is zero.
    if (readerCursor == nullptr) return 0;
    int destroyed = 0;
    // This start value could equal a real object id, so the repeat test below also asks for
    // destroyed to be above zero. Otherwise a first reader with id 0 would be taken for one seen
    // before.
    uint32_t previousOid = 0;
    for (;;) {
        const REDACursorFrameLogger logger = {COMMENDLog_logFrameLine, submodule};
        REDACursorFrameOf<1> frame(&logger, context, worker);
        REDACursor *cursor = frame.start(readerCursor, readerName);
        if (cursor == nullptr) break;
        // Each pass starts again from the top, because the record the last pass stood on has been
        // removed. Going to the top and then to the next record yields the first one.
        REDACursor_gotoTopFnc(cursor);
        uint32_t readerOid = 0;
        const int found = REDACursor_gotoNextFnc(cursor);
        // The key is copied out because the pointer into the record must not be used once the
        // frame is finished.
        if (found) std::memcpy(&readerOid, REDACursor_getKeyFnc(cursor), sizeof readerOid);
        // Finished by hand before destroyReader is called, so that this loop has no cursor open on
        // the table while that call works on it.
        frame.finish();
        if (!found) break;
        /* A reader still there after a destruction that reported success
         * would bring this loop back to it for ever. */
        if (destroyed > 0 && readerOid == previousOid) break;
        // The first refusal ends the loop. The same reader would come up again on the next pass,
        // and those behind it stay in the table.
        if (!service->destroyReader(service, readerOid, worker)) break;
        previousOid = readerOid;
        ++destroyed;
    }
    return destroyed;
}

// Removes the remote-writer table, if there is one, and the reader table. Failures are logged but
// not returned, so the caller cannot learn from this call whether the tables are gone.
void COMMENDReaderService_removeTables(REDADatabase *database, const REDAWeakReference *readerTable,
                                       const REDAWeakReference *remoteWriterTable,
                                       const char *readerName, const char *writerName,
                                       const char *context, int submodule, REDAWorker *worker)
{
    // A null manager marks a reference to no table. This lets a service that has only its reader
    // table be taken down too.
    const int haveWriters = remoteWriterTable->manager != nullptr;
    OwnCursor writers, readers; /* the readers' cursor finishes first */
    // Both cursors are started and locked before anything is removed, so a failure up to there
    // leaves both tables as they were.
    if (haveWriters &&
        !writers.start(database, remoteWriterTable, writerName, context, submodule, worker)) {
        return;
    }
    if (!readers.start(database, readerTable, readerName, context, submodule, worker)) return;
    // The writers' table goes first, since its keys refer to readers by object id. If its removal
    // fails, the reader table is still tried.
    if (haveWriters && !REDACursor_removeTable(writers.cursor, nullptr, nullptr)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context,
                              &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, writerName);
    }
    if (!REDACursor_removeTable(readers.cursor, nullptr, nullptr)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context,
                              &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, readerName);
    }
}
