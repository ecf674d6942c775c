/* Reliable writer reader-submessage entry: the reader and writer records
 * a NACK_FRAG or an APP_ACK is answered on.
 *
 * Design notes.
 * 1. A reader that is no longer in use and a writer whose listeners are
 *    gone make the submessage ignored, not failed: removal races with
 *    reception and is no fault of either side. */
#include "reliability/SrWriterImpl.h"

#include "datastruct/Worker.h"
#include "reliability/CommendLog.h"

#include <cstring>

namespace jix_srw_repair_detail {

namespace {

const char *const READER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER;
const char *const WRITER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER;

/* Finds the reader of peerReference and its writer. Returns: 1 with e
 * filled, 0 on a failure (logged), -1 when the submessage is ignored. */
int enter(SubmessageEntry &e, MIGInterpreterListener *listener,
          const MIGInterpreterContext *context, const JIXNtpTime *now, const uint8_t *peerReference,
          REDAWorker *worker)
{
    if (listener == nullptr || context == nullptr || peerReference == nullptr || now == nullptr) {
        return 0;
    }
    e.service = static_cast<COMMENDSrWriterService *>(listener->listenerData);
    e.context = context;
    e.now = now;
    e.worker = worker;
    std::memcpy(&e.readerWR, peerReference, sizeof e.readerWR);
    e.destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, e.service->destinationArrays[0]));
    if (e.destinations == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, COMMEND_SUBMODULE_MASK_RELIABLE_WRITER,
                              SUBMESSAGE_CONTEXT, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return 0;
    }
    e.readerCursor = e.frame->start(e.service->remoteReaderCursors[2], READER_TABLE);
    if (e.readerCursor == nullptr) return 0;
    if (!REDACursor_gotoWeakReference(e.readerCursor, nullptr, &e.readerWR)) {
        failOnSubmessage(JIX_LOG_BIT_WARN, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, READER_TABLE);
        return 0;
    }
    e.key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
        REDACursor_getKeyFnc(e.readerCursor));
    e.readerRO = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
        REDACursor_getReadOnlyAreaFnc(e.readerCursor));
    e.readerRW = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
        REDACursor_modifyReadWriteArea(e.readerCursor, nullptr));
    if (e.readerRW == nullptr) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, READER_TABLE);
        return 0;
    }
    if ((e.readerRW->flags & COMMEND_SR_WRITER_READER_FLAG_IN_USE) == 0) return -1;
    if (!COMMENDLog_acceptsProtection(e.readerRO->mustBeProtected, context->arrivedProtected,
                                      COMMEND_SUBMODULE_MASK_RELIABLE_WRITER, SUBMESSAGE_CONTEXT)) {
        return -1;
    }
    e.writerCursor = e.frame->start(e.service->writerCursors[1], WRITER_TABLE);
    if (e.writerCursor == nullptr) return 0;
    const uint32_t oid = e.key->writerOid;
    if (!REDACursor_gotoKeyEqual(e.writerCursor, nullptr, &oid)) {
        failOnSubmessage(JIX_LOG_BIT_WARN, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    e.ro = static_cast<const COMMENDSrWriterServiceWriterRO *>(
        REDACursor_getReadOnlyAreaFnc(e.writerCursor));
    e.rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(e.writerCursor, nullptr));
    if (e.ro == nullptr || e.rw == nullptr) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_COPY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    if (e.rw->sampleListener == nullptr || e.rw->activityListener == nullptr) return -1;
    return 1;
}

}  // namespace

int readerDestinations(SubmessageEntry &e)
{
    int count = 0;
    const REDAWeakReference *own = COMMENDSrWriterService_readerDestinations(
        e.readerRW, e.service->maxDestinations, &count, nullptr);
    for (int i = 0; i < count; ++i) e.destinations[i] = own[i];
    return count;
}

int handleSubmessage(MIGInterpreterListener *listener, const MIGInterpreterContext *context,
                     const JIXNtpTime *now, const uint8_t *peerReference, REDAWorker *worker,
                     int (*branch)(SubmessageEntry &))
{
    REDACursorFrameOf<3> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, SUBMESSAGE_CONTEXT, worker);
    SubmessageEntry e = {};
    e.frame = &frame;
    const int entered = enter(e, listener, context, now, peerReference, worker);
    if (entered <= 0) return entered < 0 ? 1 : 0;
    return branch(e);
}

}  // namespace jix_srw_repair_detail
