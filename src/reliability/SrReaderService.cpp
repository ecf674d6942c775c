/* COMMENDSrReaderService: the service record, its tables and the lifecycle
 * of local readers.
 *
 * Invariants:
 *  1. A reader record lives from createReader to destroyReader; its
 *     remote-writer records only while it lives, and all of them share the
 *     reader's record area.
 *  2. A reader or remote writer is live while its listener pointers are
 *     set; destroyReader removes the remote writers first and then raises
 *     periodicEventEpoch, so pending events end by themselves.
 *  3. The table operations use readerCursor / remoteWriterCursor; the
 *     listener, the events and sendAppAck use the second pair, so work
 *     that a callback starts on the same worker never shares a cursor. */
#include "reliability/SrReaderImpl.h"

#include "datastruct/RedaLog.h"
#include "platform/Heap.h"

#include <cstdio>
#include <cstring>

namespace {

// Shared by the cursor frame logger and by SRR_LOG, so both report under the same submodule bit.
constexpr int SUB = COMMEND_SUBMODULE_MASK_RELIABLE_READER;
/* The logger of the file's cursor frames. */
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUB};
// One constant per table name serves table creation, the log texts and the statistics operations,
// so the name in a message matches the name the table was created with.
const char *const READER_TABLE = COMMEND_SRR_READER_TABLE_NAME;
const char *const WRITER_TABLE = COMMEND_SRR_REMOTE_WRITER_TABLE_NAME;

/* The service's cursors per worker and their tables, in creation order. */
const COMMENDReaderServiceCursorField<COMMENDSrReaderService> CURSORS[] = {
    {&COMMENDSrReaderService::readerCursor, &COMMENDSrReaderService::readerTable},
    {&COMMENDSrReaderService::remoteWriterCursor, &COMMENDSrReaderService::remoteWriterTable},
    {&COMMENDSrReaderService::readerCursor2, &COMMENDSrReaderService::readerTable},
    {&COMMENDSrReaderService::remoteWriterCursor2, &COMMENDSrReaderService::remoteWriterTable}};

// This is a macro because __func__ has to expand where the message is logged; inside a helper
// function it would name the helper instead of the operation that failed.
#define SRR_LOG(LEVEL, ...) COMMENDLog_logContext((LEVEL), SUB, __func__, __VA_ARGS__)

// Orders two areas by their raw bytes, not by the value of their fields. On a little-endian
// machine an int32 of 256 starts with byte 00 and an int32 of 1 with byte 01, so 256 sorts before
// 1. The result serves to tell equal from different and to give a stable order, nothing more.
int compareBytes(const void *left, const void *right, size_t size)
{
    const int c = std::memcmp(left, right, size);
    // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 here.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

/* The ordered data types of the two tables: areas compared bytewise (the
 * read-write ones up to their statistics block); nothing is printed. */
int COMMENDSrReaderServiceReaderRO_compare(const void *left, const void *right)
{
    // The whole structure takes part, padding included. Two areas with the same fields compare
    // equal only if their padding matches too, which is why createReader clears its local copy
    // before filling it.
    return compareBytes(left, right, sizeof(COMMENDSrReaderServiceReaderRO));
}
int COMMENDSrReaderServiceReaderRW_compare(const void *left, const void *right)
{
    // Only the bytes in front of localReaderStatistics count. A field placed behind that member
    // drops out of the comparison, so the position of a new field in the structure decides whether
    // it is compared.
    return compareBytes(left, right,
                        offsetof(COMMENDSrReaderServiceReaderRW, localReaderStatistics));
}
int COMMENDSrReaderServiceRemoteWriterRO_compare(const void *left, const void *right)
{
    return compareBytes(left, right, sizeof(COMMENDSrReaderServiceRemoteWriterRO));
}
int COMMENDSrReaderServiceRemoteWriterRW_compare(const void *left, const void *right)
{
    // The same cut as for the reader's read-write area: the comparison stops where
    // matchedPublicationStatistics begins, so a change in the counters alone does not make two
    // areas differ.
    return compareBytes(
        left, right, offsetof(COMMENDSrReaderServiceRemoteWriterRW, matchedPublicationStatistics));
}
// The empty bodies exist to fill the print slots of the table layout that the constructor passes
// on.
void COMMENDSrReaderServiceReaderRO_print(const void *, const char *, int) {}
void COMMENDSrReaderServiceReaderRW_print(const void *, const char *, int) {}
void COMMENDSrReaderServiceRemoteWriterRO_print(const void *, const char *, int) {}
void COMMENDSrReaderServiceRemoteWriterRW_print(const void *, const char *, int) {}

using namespace jix_srr;

/* ------------------------------------------------------------------------
 * new, delete, shutdown */

void COMMENDSrReaderService_setPropertyDefaults(COMMENDReaderServiceReaderProperty *p)
{
    // Fields not assigned in this function, such as transportPriority and aliasList, keep what the
    // caller put there. createReader copies both of them, so they need a value before the property
    // is used.
    p->nackPeriod = {5, 0};
    p->heartbeatSuppressionDuration = {0, 0x10000000u};
    p->requestDepth = 0;
    p->disablePositiveAcks = 0;
    p->disablePreemptiveNack = 0;
    // In createReader this gives (256 + 31) / 32 = 8 bitmap words, hence pool buffers of 32 bytes.
    // Zero or a negative size is refused there.
    p->receiveWindowSize = 256;
    // Zero in both parts means that createReader makes no nack list description; a value in either
    // part turns it on.
    p->roundTripTime = {0, 0};
    // With zero, createReader still starts the bitmap pool with one buffer.
    p->initialRemoteWriters = 0;
    p->acknowledgmentKind = 0;
    p->appAckPeriod = {5, 0};
    p->initialAckEpoch = 0;
    std::memset(p->securityInfo, 0, sizeof p->securityInfo);
}

COMMENDSrReaderService *COMMENDSrReaderService_new(
    REDADatabase *database, COMMENDFacade *facade,
    const COMMENDSrReaderServiceTableProperty *tableProperties, REDAExclusiveArea *tableArea,
    REDAWorker *worker)
{
    // Checked before the allocation, so a refused call has nothing to release.
    if (database == nullptr || facade == nullptr || tableArea == nullptr || worker == nullptr) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    COMMENDSrReaderService *s = nullptr;
    if (JIXOsapiHeap_allocateStructure(&s, COMMENDSrReaderService) == nullptr) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_MALLOC_FAILURE_d,
                static_cast<unsigned long>(sizeof(COMMENDSrReaderService)));
        return nullptr;
    }
    // The entry points receive a pointer to this head and cast it back to the whole service
    // record. That works only while head is the first member of COMMENDSrReaderService, at offset
    // 0.
    COMMENDReaderService &h = s->head;
    h.createReader = COMMENDSrReaderService_createReader;
    h.destroyReader = COMMENDSrReaderService_destroyReader;
    h.assertRemoteWriter = COMMENDSrReaderService_assertRemoteWriter;
    h.removeRemoteWriter = COMMENDSrReaderService_removeRemoteWriter;
    h.getRemoteWriterStatus = COMMENDSrReaderService_getRemoteWriterStatus;
    h.setReaderProperty = COMMENDSrReaderService_setReaderProperty;
    h.setReaderLastReceivedSn = COMMENDSrReaderService_setReaderLastReceivedSn;
    h.shutdown = COMMENDSrReaderService_shutdown;
    h.deleteService = COMMENDSrReaderService_delete;
    h.getLocalReaderStatistics = COMMENDSrReaderService_getLocalReaderStatistics;
    h.getMatchedPublicationStatistics = COMMENDSrReaderService_getMatchedPublicationStatistics;
    h.setLocalReaderStatistics = COMMENDSrReaderService_setLocalReaderStatistics;
    h.setMatchedPublicationStatistics = COMMENDSrReaderService_setMatchedPublicationStatistics;
    h.sendAppAck = COMMENDSrReaderService_sendAppAck;
    s->facade = facade;
    // Each of the four listeners carries s as its parameter, which is how a callback finds the
    // service again. The record therefore has to stay at this address for as long as events or
    // submessages can arrive.
    s->ackOnceListener = {{COMMENDSrReaderService_onAckOnceEvent}, s};
    s->ackPeriodicListener = {{COMMENDSrReaderService_onAckPeriodicEvent}, s};
    s->submessageListener = {COMMENDSrReaderService_onSubmessage, s};
    s->appAckFlushListener = {{COMMENDSrReaderService_onAppAckFlushPeriodicEvent}, s};

    // Describes both tables: size, alignment, compare and print function of the read-only and the
    // read-write area. Only the remote writer key needs a size here, as it is a structure of
    // reader object id and writer GUID; readers are looked up by a plain uint32_t.
    const COMMENDReaderServiceTableLayout layout = {
        {sizeof(COMMENDSrReaderServiceReaderRO), alignof(COMMENDSrReaderServiceReaderRO),
         COMMENDSrReaderServiceReaderRO_compare, COMMENDSrReaderServiceReaderRO_print},
        {sizeof(COMMENDSrReaderServiceReaderRW), alignof(COMMENDSrReaderServiceReaderRW),
         COMMENDSrReaderServiceReaderRW_compare, COMMENDSrReaderServiceReaderRW_print},
        sizeof(COMMENDSrReaderServiceRemoteWriterKey),
        {sizeof(COMMENDSrReaderServiceRemoteWriterRO),
         alignof(COMMENDSrReaderServiceRemoteWriterRO),
         COMMENDSrReaderServiceRemoteWriterRO_compare, COMMENDSrReaderServiceRemoteWriterRO_print},
        {sizeof(COMMENDSrReaderServiceRemoteWriterRW),
         alignof(COMMENDSrReaderServiceRemoteWriterRW),
         COMMENDSrReaderServiceRemoteWriterRW_compare, COMMENDSrReaderServiceRemoteWriterRW_print}};
    COMMENDReaderServiceTableSizes sizes[2];
    // The tables have to exist before the cursors, because the entries of CURSORS refer to the
    // readerTable and remoteWriterTable members that this call fills in.
    if (!COMMENDReaderService_createTables(&s->head, &s->database, database, tableArea, &layout,
                                           COMMENDReaderService_tableSizes(tableProperties, sizes),
                                           READER_TABLE, WRITER_TABLE, &s->readerTable,
                                           &s->remoteWriterTable, __func__, SUB, worker)) {
        return nullptr;
    }
    // By now the tables exist, so a failure here has to go through undoCreation before returning
    // null.
    if (!COMMENDReaderService_createServiceCursors(s, database, CURSORS)) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        COMMENDReaderService_undoCreation(&s->head, worker);
        return nullptr;
    }
    // This has to follow the creation of the cursors: it copies the values of readerCursor and
    // remoteWriterCursor, and an earlier copy would hold whatever the members contained before.
    // The statistics operations thus work on the first cursor pair, like the other table
    // operations.
    s->statisticsTables = {s->readerCursor,
                           s->remoteWriterCursor,
                           READER_TABLE,
                           WRITER_TABLE,
                           "COMMENDSrReaderService_",
                           "copyReadWriteArea of local SRR stats",
                           SUB};
    return s;
}

void COMMENDSrReaderService_delete(COMMENDReaderService *service, REDAWorker *worker)
{
    // Passes the same CURSORS array that the constructor used, so a cursor added to that array is
    // known to both creation and deletion.
    COMMENDReaderService_deleteService(reinterpret_cast<COMMENDSrReaderService *>(service), CURSORS, worker);
}

void COMMENDSrReaderService_shutdown(COMMENDReaderService *service, REDAWorker *worker)
{
    COMMENDReaderService_shutdownService(reinterpret_cast<COMMENDSrReaderService *>(service), READER_TABLE,
                                         WRITER_TABLE, __func__, SUB, worker);
}

/* ------------------------------------------------------------------------
 * Readers */

int COMMENDSrReaderService_createReader(COMMENDReaderService *service, REDAWeakReference *readerOut,
                                        uint32_t readerOid,
                                        const COMMENDReaderSampleListener *sampleListener,
                                        const COMMENDReaderActivityListener *activityListener,
                                        const void *readerGroupReference,
                                        const COMMENDReaderServiceReaderProperty *property,
                                        REDAExclusiveArea *recordArea, REDAWorker *worker)
{
    COMMENDSrReaderService *s = reinterpret_cast<COMMENDSrReaderService *>(service);
    // The window size has to be positive because the bitmap length is derived from it: a size of 0
    // would give (0 + 31) / 32 = 0 words and a pool of empty buffers.
    if (s == nullptr || sampleListener == nullptr || activityListener == nullptr ||
        property == nullptr || recordArea == nullptr || worker == nullptr ||
        property->receiveWindowSize <= 0) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *cursor = frame.start(s->readerCursor, READER_TABLE, true);
    if (cursor == nullptr) return 0;
    int ok = 0;
    // An object id that is already in the table is an error, not an update; otherwise the
    // initialisation below would run over the state of a live reader. The test comes before ro is
    // built, so there is nothing to finalize on this path.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &readerOid)) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        frame.finish();
        return 0;
    }
    COMMENDSrReaderServiceReaderRO ro;
    // Clears the padding as well as the fields, since the read-only areas are compared bytewise.
    // It also leaves readerGroupReference zero when the caller passes none.
    std::memset(&ro, 0, sizeof ro);
    if (!COMMENDLocalReaderRO_init(&ro.common, s->facade, property, sampleListener, worker)) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_INIT_FAILURE_s, "ro");
        // Finalize runs although the initialisation failed, to give back what it had obtained up
        // to that point. The area was zeroed first, so fields not reached hold zero.
        COMMENDLocalReaderRO_finalize(&ro.common, s->facade, worker);
        frame.finish();
        return 0;
    }
    ro.activityListener = activityListener;
    ro.transportPriority = property->transportPriority;
    // Copies the full array whatever the length of the text, then forces a terminator into the
    // last byte. A list that fills the array without a terminator loses its last character instead
    // of running on into the next field.
    std::memcpy(ro.aliasList, property->aliasList, sizeof ro.aliasList);
    ro.aliasList[sizeof ro.aliasList - 1] = '\0';
    ro.heartbeatSuppressionDuration = property->heartbeatSuppressionDuration;
    if (readerGroupReference != nullptr) {
        std::memcpy(ro.common.readerGroupReference, readerGroupReference,
                    sizeof ro.common.readerGroupReference);
    }
    ro.requestDepth = property->requestDepth;
    ro.disablePositiveAcks = property->disablePositiveAcks;
    ro.disablePreemptiveNack = property->disablePreemptiveNack;
    ro.acknowledgmentKind = property->acknowledgmentKind;
    ro.appAckPeriod = property->appAckPeriod;

    auto *rw =
        static_cast<COMMENDSrReaderServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, nullptr, nullptr, &readerOid, &ro, recordArea));
    if (rw == nullptr) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ASSERT_FAILURE_s, READER_TABLE);
        // Nothing was inserted, so the local copy still owns what its initialisation obtained and
        // has to release it here. After a successful insertion this same call would pull those
        // resources away from the record.
        COMMENDLocalReaderRO_finalize(&ro.common, s->facade, worker);
        frame.finish();
        return 0;
    }
    /* From here a failure leaves the record, which owns the read-only
     * area's fragment pool now, for destroyReader. The weak reference is
     * taken apart from the insertion, so a failure to issue it is not
     * taken for a record not inserted. */
    if (readerOut != nullptr && !REDACursor_getWeakReference(cursor, nullptr, readerOut)) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, READER_TABLE);
        // ok is still 0, so the caller sees a failure although the record is in the table. Until
        // destroyReader removes it, another createReader with the same object id stops at the
        // duplicate test above.
        goto done;
    }
    if (!COMMENDLocalReaderRW_init(&rw->common, s->facade, property, worker)) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_INIT_FAILURE_s, "rw");
        goto done;
    }
    rw->nackPeriod = property->nackPeriod;
    rw->periodicEventEpoch = 0;
    // Both counters start from the caller's value, which is 0 in the property defaults.
    rw->ackCount = property->initialAckEpoch;
    rw->nackFragCount = property->initialAckEpoch;
    rw->receiveWindowSize = property->receiveWindowSize;
    /* Rounded up in 64 bits: the largest window would wrap the int32. */
    rw->receiveWindowWords =
        static_cast<int32_t>((static_cast<int64_t>(property->receiveWindowSize) + 31) / 32);
    rw->roundTripTime = property->roundTripTime;
    // The raw words are kept as a block, and the same words are then split into securityInfo:
    // words 0 to 2 are the flags and the handle starts at word 3.
    std::memcpy(rw->securitySettings, property->securityInfo, sizeof rw->securitySettings);
    rw->securityInfo.submessageProtected = property->securityInfo[0];
    rw->securityInfo.messageProtected = property->securityInfo[1];
    rw->securityInfo.corruptPayload = property->securityInfo[2];
    /* the crypto handle spans two words where a pointer has 64 bits */
    static_assert(
        3 * sizeof(int32_t) + sizeof rw->securityInfo.encodeParam <= sizeof property->securityInfo,
        "the handle fits behind the three flags");
    // Copied bytewise because the handle starts 12 bytes into an array of 32-bit words, which is
    // not a suitable alignment for a 64-bit pointer. With such a pointer it covers words 3 and 4,
    // so the array needs at least 20 bytes.
    std::memcpy(&rw->securityInfo.encodeParam, &property->securityInfo[3],
                sizeof rw->securityInfo.encodeParam);
    if (rw->roundTripTime.sec != 0 || rw->roundTripTime.frac != 0) {
        // The maximum level of the skip list is fitted to the receive window, so a larger window
        // gets a list suited to more entries.
        if (!REDASkiplist_newDefaultAllocator(
                &rw->nackListDescription,
                static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(rw->receiveWindowSize)),
                256)) {
            SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_CREATION_FAILURE_s, "nackListDescription");
            goto done;
        }
        // Set only after the description was made. destroyReader goes by this flag and so leaves
        // alone a description that was skipped or failed.
        rw->nackListDescriptionMade = 1;
    }
    {
        REDAFastBufferPoolProperty pp;
        std::memset(&pp, 0, sizeof pp);
        // The first growth value is raised to 1 when no initial remote writers are given.
        pp.growth = {property->initialRemoteWriters > 0 ? property->initialRemoteWriters : 1, -1,
                     -1};
        // Each buffer holds one bitmap with a bit per sequence number of the window, rounded up to
        // whole words. The buffer size is fixed here, which ties the pool to the window size
        // chosen at creation.
        rw->bitmapPool = REDAFastBufferPool_new(rw->receiveWindowWords * 4, 4, &pp);
        if (rw->bitmapPool == nullptr) {
            SRR_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            goto done;
        }
    }
    std::memset(&rw->localReaderStatistics, 0, sizeof rw->localReaderStatistics);
    // Points into the record itself, so the pointer is good only as long as the reader record is.
    rw->common.statistics = &rw->localReaderStatistics;
    // Reached only when every step succeeded; the jumps to done skip it and return 0.
    ok = 1;
done:
    frame.finish();
    return ok;
}

int COMMENDSrReaderService_destroyReader(COMMENDReaderService *service, uint32_t readerOid,
                                         REDAWorker *worker)
{
    COMMENDSrReaderService *s = reinterpret_cast<COMMENDSrReaderService *>(service);
    if (s == nullptr || worker == nullptr) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<2> frame(&LOGGER, __func__, worker);
    if (frame.start(s->remoteWriterCursor, WRITER_TABLE, true) == nullptr) return 0;
    if (frame.start(s->readerCursor, READER_TABLE, true) == nullptr) return 0;
    // Frame positions follow the order of the start calls: the remote writer cursor is at 0 and
    // the reader cursor at 1. Swapping the two starts would swap the tables used below.
    REDACursor *readers = frame.at(1);
    if (!REDACursor_gotoKeyEqual(readers, nullptr, &readerOid)) {
        char id[16];
        // The text needs at most 11 bytes: two for the prefix, eight hex digits and the
        // terminator.
        std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(readerOid));
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, id);
        return 0;
    }
    auto *readerRO =
        static_cast<COMMENDSrReaderServiceReaderRO *>(REDACursor_getReadOnlyAreaFnc(readers));
    auto *readerRW = static_cast<COMMENDSrReaderServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(readers, nullptr));
    if (readerRW == nullptr) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, READER_TABLE);
        return 0;
    }
    REDACursor *writers = frame.at(0);
    // An all-zero GUID is the smallest key for this reader, so the search lands on its first
    // remote writer. For reader 7 with no writers it lands on the first record of a higher reader
    // id, or on none.
    const COMMENDSrReaderServiceRemoteWriterKey first = {readerOid, {0, 0, 0, 0}};
    int positioned = REDACursor_gotoKeyLargerOrEqual(writers, nullptr, &first);
    while (positioned) {
        const auto *key = static_cast<const COMMENDSrReaderServiceRemoteWriterKey *>(
            REDACursor_getKeyFnc(writers));
        // The key sorts by reader object id first, so the records of one reader are adjacent and
        // the first foreign id ends the walk.
        if (key->readerOid != readerOid) break;
        auto *ro = static_cast<COMMENDSrReaderServiceRemoteWriterRO *>(
            REDACursor_getReadOnlyAreaFnc(writers));
        auto *rw = static_cast<COMMENDSrReaderServiceRemoteWriterRW *>(
            REDACursor_modifyReadWriteArea(writers, nullptr));
        // key points into the record that is about to be removed, so the GUID needed for the
        // listener key and the log text is copied first.
        const COMMENDSrReaderServiceRemoteWriterKey k = *key;
        // If the read-write area cannot be had, the release is skipped, but the record and its
        // listener are still removed so that the walk can go on.
        if (rw != nullptr) {
            releaseRemoteWriter(s, ro, rw, readerRO, readerRW, 0, 0, worker);
            REDACursor_finishReadWriteArea(writers);
        }
        if (!REDACursor_removeRecord(writers, nullptr, nullptr)) {
            SRR_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, WRITER_TABLE);
        }
        // The listener key has the four GUID words first and the reader object id last, the
        // reverse of the table key. Removal finds the listener only under the key it was added
        // with.
        const uint32_t listenerKey[5] = {k.writerGuid.hostId, k.writerGuid.appId,
                                         k.writerGuid.instanceId, k.writerGuid.objectId, readerOid};
        // A failure here or in the record removal above is logged and the loop continues, so one
        // stubborn writer does not keep the others from being taken down.
        if (!MIGInterpreter_removeListener(s->facade->interpreter, listenerKey, worker)) {
            char text[48];
            SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_DESTRUCTION_FAILURE_s,
                    guidText(text, &k.writerGuid));
        }
        positioned = REDACursor_gotoNextFnc(writers);
    }
    // A failure is only logged; the teardown of the reader's resources continues and the function
    // still returns 1.
    if (!REDACursor_removeRecord(readers, nullptr, nullptr)) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, READER_TABLE);
    }
    if (readerRW->nackListDescriptionMade) {
        REDASkiplist_deleteDefaultAllocator(&readerRW->nackListDescription);
        readerRW->nackListDescriptionMade = 0;
    }
    // The pool is deleted after the loop over the remote writers, because releaseRemoteWriter is
    // handed readerRW and may still need it. The pointer is then cleared so that it does not refer
    // to a deleted pool.
    if (readerRW->bitmapPool != nullptr) {
        REDAFastBufferPool_delete(readerRW->bitmapPool);
        readerRW->bitmapPool = nullptr;
    }
    ++readerRW->periodicEventEpoch;
    COMMENDLocalReaderRO_finalize(&readerRO->common, s->facade, worker);
    COMMENDLocalReaderRW_finalize(&readerRW->common, s->facade, worker);
    // The entry ports were given up by the finalize calls, so the counts go to zero and a later
    // look at this area finds no ports to walk.
    readerRW->common.unicastEntryPortCount = 0;
    readerRW->common.multicastEntryPortCount = 0;
    return 1;
}

// Applies only the nack period and the entry ports to a live reader. Other fields of the property
// are ignored, among them receiveWindowSize, whose value already fixed the buffer size of the
// bitmap pool.
int COMMENDSrReaderService_setReaderProperty(COMMENDReaderService *service, uint32_t readerOid,
                                             const COMMENDReaderServiceReaderProperty *property,
                                             REDAWorker *worker)
{
    COMMENDSrReaderService *s = reinterpret_cast<COMMENDSrReaderService *>(service);
    if (s == nullptr || property == nullptr || worker == nullptr) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *cursor = frame.start(s->readerCursor, READER_TABLE);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &readerOid)) {
        // An unknown object id is logged and falls through to the common exit with ok still 0; no
        // reader is created.
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, READER_TABLE);
    } else {
        auto *rw = static_cast<COMMENDSrReaderServiceReaderRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, READER_TABLE);
        } else {
            // Stored before the entry ports are updated, so a call that returns 0 because of the
            // ports has already changed the period.
            rw->nackPeriod = property->nackPeriod;
            if (!COMMENDLocalReaderRW_updateEntryports(&rw->common, s->facade, property, worker)) {
                SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, "entryports");
            } else {
                ok = 1;
            }
        }
    }
    frame.finish();
    return ok;
}

/* ------------------------------------------------------------------------
 * Statistics slots: the shared operations over this service's tables */

int COMMENDSrReaderService_getLocalReaderStatistics(COMMENDReaderService *service,
                                                    COMMENDLocalReaderStatistics *out,
                                                    const REDAWeakReference *reader,
                                                    int clearChanges, REDAWorker *worker)
{
    // There is no null test in the four statistics functions, so the caller has to pass a valid
    // service. They differ from the other reader operations in naming the reader by weak reference
    // instead of object id.
    auto *s = reinterpret_cast<COMMENDSrReaderService *>(service);
    return COMMENDReaderStatistics_getLocal(&s->statisticsTables, out, reader, clearChanges,
                                            worker);
}

int COMMENDSrReaderService_setLocalReaderStatistics(COMMENDReaderService *service,
                                                    const COMMENDLocalReaderStatistics *in,
                                                    const REDAWeakReference *reader,
                                                    REDAWorker *worker)
{
    auto *s = reinterpret_cast<COMMENDSrReaderService *>(service);
    // Goes through the same statisticsTables description as the getter, so reading and writing
    // reach the same table through the same cursor.
    return COMMENDReaderStatistics_setLocal(&s->statisticsTables, in, reader, worker);
}

int COMMENDSrReaderService_getMatchedPublicationStatistics(COMMENDReaderService *service,
                                                           COMMENDMatchedPublicationStatistics *out,
                                                           const MIGRtpsGuid *writerGuid,
                                                           const REDAWeakReference *reader,
                                                           int clearChanges, REDAWorker *worker)
{
    auto *s = reinterpret_cast<COMMENDSrReaderService *>(service);
    // Both the GUID and the reader are needed, since remote writer records are keyed by the pair:
    // one writer matched with two readers has two records and two sets of statistics.
    return COMMENDReaderStatistics_getMatched(&s->statisticsTables, out, writerGuid, reader,
                                              clearChanges, worker);
}

int COMMENDSrReaderService_setMatchedPublicationStatistics(
    COMMENDReaderService *service, const COMMENDMatchedPublicationStatistics *in,
    const MIGRtpsGuid *writerGuid, const REDAWeakReference *reader, REDAWorker *worker)
{
    auto *s = reinterpret_cast<COMMENDSrReaderService *>(service);
    // Addresses the record by the same pair of GUID and reader as the getter, so it sets the
    // statistics of one match and not those the writer has with another reader.
    return COMMENDReaderStatistics_setMatched(&s->statisticsTables, in, writerGuid, reader, worker);
}
