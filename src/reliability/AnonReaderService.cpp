/* COMMENDAnonReaderService: the service record, its two tables, local
 * readers, matched remote writers and the submessage listener.
 *
 * Invariants:
 *  1. A reader record lives from createReader to destroyReader; its
 *     remote-writer records only while it lives, all in the reader's area.
 *  2. A remote writer is live while its sampleListener is set; its
 *     interpreter listener is registered only once the record is complete
 *     and removed only after the record is gone, so a receive thread that
 *     finds the listener finds a live record or none (or one whose
 *     listener is cleared, which it leaves alone).
 *  3. Matching holds the reader table's lock to its end, so a reader is
 *     not created or destroyed beside a match of one of its writers.
 *  4. Nothing about received sequence numbers is kept: every DATA is
 *     handed over, repeated or not; the listener needs no reader record.
 *  5. The table operations use readerCursor / remoteWriterCursor; the
 *     submessage listener uses remoteWriterCursor2 only. */
#include "reliability/AnonReaderService.h"

#include "reliability/CommendLog.h"
#include "reliability/ReaderSubmessage.h"
#include "reliability/WorkerStat.h"

#include "datastruct/RedaLog.h"
#include "platform/Heap.h"
#include "rtps/MigLog.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int SUB = COMMEND_SUBMODULE_MASK_ANON_READER;
/* The logger of the file's cursor frames. */
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUB};
const char *const READER_TABLE = COMMEND_ANON_READER_SERVICE_TABLE_NAME_READER;
const char *const WRITER_TABLE = COMMEND_ANON_READER_SERVICE_TABLE_NAME_REMOTE_WRITER;

/* The service's cursors per worker and their tables, in creation order. */
const COMMENDReaderServiceCursorField<COMMENDAnonReaderService> CURSORS[] = {
    {&COMMENDAnonReaderService::readerCursor, &COMMENDAnonReaderService::readerTable},
    {&COMMENDAnonReaderService::remoteWriterCursor, &COMMENDAnonReaderService::remoteWriterTable},
    {&COMMENDAnonReaderService::remoteWriterCursor2, &COMMENDAnonReaderService::remoteWriterTable}};
const char *const ON_SUBMESSAGE = "COMMENDAnonReaderService_onSubmessage";

#define ANON_LOG(LEVEL, ...) COMMENDLog_logContext((LEVEL), SUB, __func__, __VA_ARGS__)

JIXNtpTime clockNow(COMMENDAnonReaderService *s)
{
    return COMMENDReaderClock_now(s->facade->clock);
}

/* Clears the listener of the positioned remote-writer record, removes the
 * record and then its interpreter listener, logging under context.
 * *listenerRemoved tells whether the listener went too (it is missing when
 * its registration had failed).
 * Returns: 1 when the record is gone, else 0. */
int removePositionedWriter(COMMENDAnonReaderService *s, REDACursor *writers,
                           const COMMENDAnonReaderServiceRemoteWriterKey &key, const char *context,
                           int *listenerRemoved, REDAWorker *worker)
{
    *listenerRemoved = 0;
    auto *rw = static_cast<COMMENDAnonReaderServiceRemoteWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                              &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    rw->sampleListener = nullptr;
    REDACursor_finishReadWriteArea(writers);
    if (!REDACursor_removeRecord(writers, nullptr, nullptr)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                              &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    *listenerRemoved = COMMENDReaderListener_remove(s->facade->interpreter, key.writerGuid,
                                                    key.readerOid, context, SUB, worker);
    return 1;
}

/* DATA (0x15): reads the writer number and the inline QoS through the
 * body decoder and hands the sample over; a short body is dropped with a
 * warning. */
void onData(COMMENDAnonReaderService *s, const MIGInterpreterContext *c,
            const COMMENDAnonReaderServiceRemoteWriterRO *ro,
            const COMMENDAnonReaderServiceRemoteWriterRW *rw, REDACursor *writers,
            const JIXNtpTime &now, REDAWorker *worker)
{
    MIGSubmessageData body;
    if (MIGSubmessageDecoder_decodeData(&body, MIG_RTPS_DATA, c->flags, c->octetsToInlineQos,
                                        c->body, c->submessageLength) < 0) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, ON_SUBMESSAGE, &JIX_LOG_ANY_FAILURE_s,
                              "parse DATA: submessage body too short");
        return;
    }
    MIGGeneratorSample sample;
    MIGGeneratorSerializedData data;
    /* The writer-GUID field (the key hash) stays zero: the sample carries
     * no instance of its own. */
    REDASequenceNumber sn = body.writerSn;
    COMMENDReaderSample_describe(&sample, &data, c, sn, sn, body.payload, body.payloadLength,
                                 body.inlineQos, body.inlineQosLength);

    if (COMMENDLog_isOn(COMMEND_INSTRUMENTATION_MASK_WORKER_TIMING, SUB)) {
        auto *stat = static_cast<COMMENDWorkerStat *>(
            REDAWorkerStat_get(&COMMEND_STAT_PER_WORKER, worker));
        if (stat != nullptr) stat->timeHandedOff = clockNow(s);
    }
    /* The plain number stands where a reliable reader passes its received
     * set (whose first field is its lead); nothing is more relevant. */
    const REDASequenceNumber nextRelevant = REDA_SEQUENCE_NUMBER_UNKNOWN;
    /* The record may be the zero-prefix one that hears every participant:
     * the sender is named by the message, not by the record. */
    COMMENDAnonReaderServiceDelivery delivery;
    delivery.remoteWriter = *ro;
    delivery.writerGuid = {c->sourceGuidPrefix[0], c->sourceGuidPrefix[1], c->sourceGuidPrefix[2],
                           c->writerId};
    delivery.readerGuid = {c->destGuidPrefix[0], c->destGuidPrefix[1], c->destGuidPrefix[2],
                           c->readerId};
    const COMMENDReaderSampleListener *l = rw->sampleListener;
    COMMENDReaderCursor_giveUpClaims(writers, nullptr);
    (void)l->onNewData(l, reinterpret_cast<COMMENDBitmap *>(&sn), &nextRelevant, &sample, -1, &now,
                       &delivery, worker);
}

}  // namespace

int COMMENDAnonReaderServiceReaderRO_compare(const void *left, const void *right)
{
    const int c = std::memcmp(left, right, sizeof(COMMENDAnonReaderServiceReaderRO));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
int COMMENDAnonReaderServiceReaderRW_compare(const void *left, const void *right)
{
    return COMMENDLocalReaderRW_compare(left, right);
}
void COMMENDAnonReaderServiceReaderRO_print(const void *, const char *, int) {}
void COMMENDAnonReaderServiceReaderRW_print(const void *area, const char *description, int indent)
{
    COMMENDLocalReaderRW_print(area, description, indent);
}

/* ------------------------------------------------------------------------
 * new, delete, shutdown */

COMMENDAnonReaderService *COMMENDAnonReaderService_new(
    REDADatabase *database, COMMENDFacade *facade,
    const COMMENDAnonReaderServiceTableProperty *tableProperties, REDAExclusiveArea *tableArea,
    REDAWorker *worker)
{
    if (database == nullptr || facade == nullptr || tableArea == nullptr || worker == nullptr) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    COMMENDAnonReaderService *s = nullptr;
    if (JIXOsapiHeap_allocateStructure(&s, COMMENDAnonReaderService) == nullptr) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                 static_cast<int>(sizeof(COMMENDAnonReaderService)));
        return nullptr;
    }
    COMMENDReaderService &h = s->head;
    h.createReader = COMMENDAnonReaderService_createReader;
    h.destroyReader = COMMENDAnonReaderService_destroyReader;
    h.assertRemoteWriter = COMMENDAnonReaderService_assertRemoteWriter;
    h.removeRemoteWriter = COMMENDAnonReaderService_removeRemoteWriter;
    h.getRemoteWriterStatus = COMMENDAnonReaderService_getRemoteWriterStatus;
    h.setReaderProperty = COMMENDAnonReaderService_setReaderProperty;
    h.setReaderLastReceivedSn = COMMENDAnonReaderService_setReaderLastReceivedSn;
    h.shutdown = COMMENDAnonReaderService_shutdown;
    h.deleteService = COMMENDAnonReaderService_delete;
    /* Slots 9 to 13 stay NULL: no statistics, no acknowledgments. */
    s->facade = facade;
    s->submessageListener = {COMMENDAnonReaderService_onSubmessage, s};

    const COMMENDReaderServiceTableLayout layout = {
        {sizeof(COMMENDAnonReaderServiceReaderRO), alignof(COMMENDAnonReaderServiceReaderRO),
         COMMENDAnonReaderServiceReaderRO_compare, COMMENDAnonReaderServiceReaderRO_print},
        {sizeof(COMMENDAnonReaderServiceReaderRW), alignof(COMMENDAnonReaderServiceReaderRW),
         COMMENDAnonReaderServiceReaderRW_compare, COMMENDAnonReaderServiceReaderRW_print},
        sizeof(COMMENDAnonReaderServiceRemoteWriterKey),
        {sizeof(COMMENDAnonReaderServiceRemoteWriterRO), alignof(uint32_t),
         REDAOrderedDataType_compareQuadPointer, REDAOrderedDataType_printQuadInt},
        {sizeof(COMMENDAnonReaderServiceRemoteWriterRW),
         alignof(COMMENDAnonReaderServiceRemoteWriterRW), REDAOrderedDataType_comparePointer,
         REDAOrderedDataType_printInt}};
    COMMENDReaderServiceTableSizes sizes[2];
    if (!COMMENDReaderService_createTables(&s->head, &s->database, database, tableArea, &layout,
                                           COMMENDReaderService_tableSizes(tableProperties, sizes),
                                           READER_TABLE, WRITER_TABLE, &s->readerTable,
                                           &s->remoteWriterTable, __func__, SUB, worker)) {
        return nullptr;
    }
    if (!COMMENDReaderService_createServiceCursors(s, database, CURSORS)) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        COMMENDReaderService_undoCreation(&s->head, worker);
        return nullptr;
    }
    return s;
}

void COMMENDAnonReaderService_delete(COMMENDReaderService *service, REDAWorker *worker)
{
    COMMENDReaderService_deleteService(reinterpret_cast<COMMENDAnonReaderService *>(service), CURSORS, worker);
}

void COMMENDAnonReaderService_shutdown(COMMENDReaderService *service, REDAWorker *worker)
{
    COMMENDReaderService_shutdownService(reinterpret_cast<COMMENDAnonReaderService *>(service), READER_TABLE,
                                         WRITER_TABLE, __func__, SUB, worker);
}

/* ------------------------------------------------------------------------
 * Readers */

int COMMENDAnonReaderService_createReader(COMMENDReaderService *service,
                                          REDAWeakReference *readerOut, uint32_t readerOid,
                                          const COMMENDReaderSampleListener *sampleListener,
                                          const COMMENDReaderActivityListener *,
                                          const void *readerGroupReference,
                                          const COMMENDReaderServiceReaderProperty *property,
                                          REDAExclusiveArea *recordArea, REDAWorker *worker)
{
    COMMENDAnonReaderService *s = reinterpret_cast<COMMENDAnonReaderService *>(service);
    if (s == nullptr || sampleListener == nullptr || property == nullptr || recordArea == nullptr ||
        worker == nullptr) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    COMMENDAnonReaderServiceReaderRO ro;
    std::memset(&ro, 0, sizeof ro);
    if (!COMMENDLocalReaderRO_init(&ro.common, s->facade, property, sampleListener, worker)) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_INIT_FAILURE_s, "ro");
        COMMENDLocalReaderRO_finalize(&ro.common, s->facade, worker);
        return 0;
    }
    if (readerGroupReference != nullptr) {
        std::memcpy(ro.common.readerGroupReference, readerGroupReference,
                    sizeof ro.common.readerGroupReference);
    }
    ro.exclusiveArea = recordArea;

    /* Until the record holds ro, a failure deletes ro's fragment pool. */
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *cursor = frame.start(s->readerCursor, READER_TABLE, true);
    if (cursor == nullptr) {
        COMMENDLocalReaderRO_finalize(&ro.common, s->facade, worker);
        return 0;
    }
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &readerOid)) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        COMMENDLocalReaderRO_finalize(&ro.common, s->facade, worker);
        frame.finish();
        return 0;
    }
    int existed = 0;
    auto *rw =
        static_cast<COMMENDAnonReaderServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, nullptr, &readerOid, &ro, recordArea));
    if (rw == nullptr || existed) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ASSERT_FAILURE_s, READER_TABLE);
        if (!existed) COMMENDLocalReaderRO_finalize(&ro.common, s->facade, worker);
        frame.finish();
        return 0;
    }
    /* From here a failure leaves the record, which owns the read-only
     * area's fragment pool now, for destroyReader. The weak reference is
     * taken apart from the insertion, so a failure to issue it is not
     * taken for a record not inserted. */
    int ok = 1;
    if (readerOut != nullptr && !REDACursor_getWeakReference(cursor, nullptr, readerOut)) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, READER_TABLE);
        ok = 0;
    } else if (!COMMENDLocalReaderRW_init(&rw->common, s->facade, property, worker)) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_INIT_FAILURE_s, "rw");
        ok = 0;
    }
    rw->common.statistics = nullptr;
    frame.finish();
    return ok;
}

int COMMENDAnonReaderService_destroyReader(COMMENDReaderService *service, uint32_t readerOid,
                                           REDAWorker *worker)
{
    static const char *const context = "COMMENDAnonReaderService_destroyReader";
    COMMENDAnonReaderService *s = reinterpret_cast<COMMENDAnonReaderService *>(service);
    if (s == nullptr || worker == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&LOGGER, context, worker);
    const auto removeWriter = [&](REDACursor *writers,
                                  const COMMENDAnonReaderServiceRemoteWriterKey &k) {
        /* A listener that is missing (its registration failed) is logged
         * and does not keep the reader alive. */
        int listenerRemoved = 0;
        return removePositionedWriter(s, writers, k, context, &listenerRemoved, worker);
    };
    if (!COMMENDReaderService_removeWritersOfReader<COMMENDAnonReaderServiceRemoteWriterKey>(
            frame, s->remoteWriterCursor, WRITER_TABLE, readerOid, removeWriter)) {
        return 0;
    }
    return COMMENDReaderService_removeReaderRecord(s->readerCursor, READER_TABLE, readerOid,
                                                   s->facade, context, SUB, worker);
}

int COMMENDAnonReaderService_setReaderProperty(COMMENDReaderService *service, uint32_t readerOid,
                                               const COMMENDReaderServiceReaderProperty *property,
                                               REDAWorker *worker)
{
    COMMENDAnonReaderService *s = reinterpret_cast<COMMENDAnonReaderService *>(service);
    if (s == nullptr || property == nullptr || worker == nullptr) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return COMMENDReaderService_updateReaderEntryports(s->readerCursor, READER_TABLE, readerOid,
                                                       s->facade, property, __func__, SUB, worker);
}

/* ------------------------------------------------------------------------
 * Remote writers */

int COMMENDAnonReaderService_assertRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                                const MIGRtpsGuid *writerGuid,
                                                const void *remoteWriterReference, const void *,
                                                const void *property, REDAWorker *worker)
{
    COMMENDAnonReaderService *s = reinterpret_cast<COMMENDAnonReaderService *>(service);
    if (s == nullptr || writerGuid == nullptr || remoteWriterReference == nullptr ||
        property == nullptr || worker == nullptr) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* The reader table stays locked to the end (invariant 3). */
    REDACursorFrameOf<2> frame(&LOGGER, __func__, worker);
    REDACursor *writers = nullptr;
    const void *readerArea = nullptr;
    int matched = 0;
    const COMMENDAnonReaderServiceRemoteWriterKey key = {readerOid, *writerGuid};
    if (!COMMENDReaderService_startMatch(&frame, &writers, &readerArea, &matched, s->readerCursor,
                                         s->remoteWriterCursor, READER_TABLE, WRITER_TABLE, 1,
                                         readerOid, &key, SUB)) {
        return 0;
    }
    const auto *readerRO = static_cast<const COMMENDAnonReaderServiceReaderRO *>(readerArea);
    if (matched) {
        /* already matched: nothing changes */
        return 1;
    }
    COMMENDAnonReaderServiceRemoteWriterRO ro;
    std::memcpy(ro.remoteWriterReference, remoteWriterReference, COMMEND_READER_REFERENCE_SIZE);
    const COMMENDAnonReaderServiceRemoteWriterRW rw = {readerRO->common.sampleListener};
    REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
    int existed = 0;
    if (!REDACursor_assertAndReplaceRecord(writers, nullptr, &existed, &recordWR, &key, &ro, &rw,
                                           readerRO->exclusiveArea)) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ASSERT_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    uint32_t lk[5];
    COMMENDReaderListener_key(lk, *writerGuid, readerOid);
    uint8_t peer[64];
    std::memset(peer, 0, sizeof peer);
    std::memcpy(peer, &recordWR, sizeof recordWR);
    int ok = 1;
    if (!MIGInterpreter_assertListener(s->facade->interpreter, lk, &s->submessageListener, peer,
                                       worker)) {
        /* The record stays; removeRemoteWriter or destroyReader ends it. */
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &MIG_LOG_ADD_FAILURE_s, "assertInterpreterListener");
        ok = 0;
    }
    return ok;
}

int COMMENDAnonReaderService_removeRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                                const MIGRtpsGuid *writerGuid, REDAWorker *worker)
{
    COMMENDAnonReaderService *s = reinterpret_cast<COMMENDAnonReaderService *>(service);
    if (s == nullptr || writerGuid == nullptr || worker == nullptr) {
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *writers = frame.start(s->remoteWriterCursor, WRITER_TABLE, true);
    if (writers == nullptr) return 0;
    const COMMENDAnonReaderServiceRemoteWriterKey key = {readerOid, *writerGuid};
    int ok = 0;
    if (!REDACursor_gotoKeyEqual(writers, nullptr, &key)) {
        char text[44];
        COMMENDReaderListener_formatWords(text, readerOid, writerGuid->hostId, writerGuid->appId,
                                          writerGuid->instanceId);
        ANON_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
    } else {
        int listenerRemoved = 0;
        ok = removePositionedWriter(s, writers, key, __func__, &listenerRemoved, worker) &&
             listenerRemoved;
    }
    frame.finish();
    return ok;
}

int COMMENDAnonReaderService_getRemoteWriterStatus(COMMENDReaderService *service, int *failReason,
                                                   REDASequenceNumber *lastAvailableOut,
                                                   uint32_t readerOid,
                                                   const MIGRtpsGuid *writerGuid,
                                                   REDAWorker *worker)
{
    return COMMENDBeReaderService_getRemoteWriterStatus(service, failReason, lastAvailableOut,
                                                        readerOid, writerGuid, worker);
}

int COMMENDAnonReaderService_setReaderLastReceivedSn(COMMENDReaderService *, int *failReason,
                                                     uint32_t, const MIGRtpsGuid *, int,
                                                     const REDASequenceNumber *, REDAWorker *)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, "COMMENDAnonReaderService_setLastReceivedSn",
                          &JIX_LOG_INVALID_s, "operation");
    if (failReason != nullptr) *failReason = COMMEND_READER_FAIL_REASON_UNSUPPORTED;
    return 0;
}

/* ------------------------------------------------------------------------
 * The submessage listener */

int COMMENDAnonReaderService_onSubmessage(MIGInterpreterListener *listener,
                                          const MIGInterpreterContext *context, const JIXNtpTime *,
                                          const uint8_t *peerReference, REDAWorker *worker)
{
    COMMENDAnonReaderService *s = static_cast<COMMENDAnonReaderService *>(listener->listenerData);
    COMMENDWorkerStat *stat = nullptr;
    if (!COMMENDReaderWorkerStat_enter(&stat, s->facade->clock, ON_SUBMESSAGE, SUB, worker)) {
        return 0;
    }
    REDAWeakReference wr;
    std::memcpy(&wr, peerReference, sizeof wr);
    REDACursorFrameOf<1> frame(&LOGGER, ON_SUBMESSAGE, worker);
    REDACursor *writers = frame.start(s->remoteWriterCursor2, WRITER_TABLE);
    if (writers == nullptr) return 0;
    int ok = 0;
    const COMMENDAnonReaderServiceRemoteWriterKey *key = nullptr;
    const COMMENDAnonReaderServiceRemoteWriterRO *ro = nullptr;
    const COMMENDAnonReaderServiceRemoteWriterRW *rw = nullptr;
    if (!REDACursor_gotoWeakReference(writers, nullptr, &wr)) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, ON_SUBMESSAGE,
                              &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, WRITER_TABLE);
    } else if ((key = static_cast<const COMMENDAnonReaderServiceRemoteWriterKey *>(
                    REDACursor_getKeyFnc(writers))) == nullptr ||
               (ro = static_cast<const COMMENDAnonReaderServiceRemoteWriterRO *>(
                    REDACursor_getReadOnlyAreaFnc(writers))) == nullptr ||
               (rw = static_cast<const COMMENDAnonReaderServiceRemoteWriterRW *>(
                    REDACursor_modifyReadWriteArea(writers, nullptr))) == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, ON_SUBMESSAGE, &JIX_LOG_GET_FAILURE_s,
                              WRITER_TABLE);
    } else {
        ok = 1;
        if (rw->sampleListener != nullptr) {
            const JIXNtpTime now = clockNow(s);
            switch (context->submessageId) {
            case MIG_RTPS_HEARTBEAT:
                COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, ON_SUBMESSAGE, &JIX_LOG_ANY_FAILURE_s,
                                      "expected HB");
                break;
            case MIG_RTPS_DATA: onData(s, context, ro, rw, writers, now, worker); break;
            default: break; /* GAP, DATA_FRAG, batches and the rest */
            }
        }
    }
    frame.finish();
    if (stat != nullptr) stat->timeReceivedExited = clockNow(s);
    return ok;
}
