/* Reliable writer answer to APP_ACK: an application acknowledgment goes
 * to the publication service and is confirmed to the reader with an
 * APP_ACK_CONF of the same content.
 *
 * Design notes.
 * 1. An APP_ACK is handed over only once its whole body reads to its end,
 *    so the confirmation never carries less than was acknowledged.
 * 2. The publication service may call the writer's listener while it
 *    applies the acknowledgment, and the listener may write on the
 *    writer, which modifies the writer's and its readers' records: the
 *    two records are released for the call (their areas stay held) and
 *    opened again after it. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"

#include "cdr/CdrLog.h"
#include "rtps/Generator.h"
#include "rtps/MigLog.h"
#include "rtps/RtpsContent.h"
#include "rtps/SubmessageDecoder.h"

#include "platform/Log.h"

#include <cstring>

using namespace jix_srw_repair_detail;

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const CONTEXT = SUBMESSAGE_CONTEXT;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void printAppAckLine(const JIXNtpTime *now, uint32_t oid, const MIGRtpsGuid &guid)
{
    JIXLog_debug("%s:[%d,%u] writer oid 0x%x receives APP_ACK from reader 0x%x.%x.%x.%x\n", CONTEXT,
                 static_cast<int>(now->sec), static_cast<unsigned>(now->frac),
                 static_cast<unsigned>(oid), static_cast<unsigned>(guid.hostId),
                 static_cast<unsigned>(guid.appId), static_cast<unsigned>(guid.instanceId),
                 static_cast<unsigned>(guid.objectId));
}
#pragma GCC diagnostic pop

/* The branch of one APP_ACK. */
int appAck(SubmessageEntry &e)
{
    /* 13. */
    if (e.rw->suppressAppAck) return 1;
    /* 14. */
    /* The body must hold every entry, interval and response it announces. */
    MIGSubmessageAppAck decoded;
    const int32_t used =
        MIGSubmessageDecoder_decodeAppAck(&decoded, e.context->body, e.context->submessageLength,
                                          MIGRtpsByteOrder_isLittleEndian(e.context->flags));
    MIGRtpsAppAck ack;
    std::memset(&ack, 0, sizeof ack);
    char *at = e.context->body;
    if (used < 0 || !MIGRtpsAppAck_setFromBuffer(&ack, &at, used, e.context->flags)) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_CDR_LOG_DESERIALIZE_FAILURE_s, "APP_ACK");
        return 0;
    }
    if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
        printAppAckLine(e.now, e.key->writerOid, e.key->remoteReaderGuid);
    }
    /* 15. (design note 2) */
    const COMMENDWriterSampleListener *l = e.rw->sampleListener;
    if (l->onAppAck == nullptr) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s,
                         "on application acknowledgment received");
        return 0;
    }
    REDAExclusiveArea *writerArea = REDACursor_getRecordEAFnc(e.writerCursor);
    REDAExclusiveArea *readerArea = REDACursor_getRecordEAFnc(e.readerCursor);
    REDAWorker_enterExclusiveArea(e.worker, nullptr, readerArea);
    REDAWorker_enterExclusiveArea(e.worker, nullptr, writerArea);
    REDACursor_finishReadWriteArea(e.writerCursor);
    REDACursor_finishReadWriteArea(e.readerCursor);
    const int accepted = l->onAppAck(l, &e.ro->writerHandle, &ack, &e.key->remoteReaderGuid,
                                     &e.readerRO->reportedReaderGuid, e.now, e.worker);
    e.readerRW = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
        REDACursor_modifyReadWriteArea(e.readerCursor, nullptr));
    e.rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(e.writerCursor, nullptr));
    REDAWorker_leaveExclusiveArea(e.worker, nullptr, writerArea);
    REDAWorker_leaveExclusiveArea(e.worker, nullptr, readerArea);
    if (e.readerRW == nullptr || e.rw == nullptr) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                         COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        return 0;
    }
    if (!accepted) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s,
                         "on application acknowledgment received");
        return 0;
    }
    /* 16. */
    const int count = readerDestinations(e);
    MIGGenerator *generator = e.service->facade->generator;
    if (!MIGGenerator_beginMessage(generator, -1, nullptr, e.destinations, count,
                                   e.rw->transportPriority, &e.rw->securityInfo, e.worker)) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return 0;
    }
    if (!MIGGenerator_addAppAckConf(generator, 0, &e.key->remoteReaderGuid, e.key->writerOid, &ack,
                                    e.worker)) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &MIG_LOG_ADD_FAILURE_s, "APP_ACK_CONF");
        return 0;
    }
    if (!MIGGenerator_finishMessage(generator, e.worker)) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return 0;
    }
    return 1;
}

}  // namespace

int COMMENDSrWriterService_onAppAckSubmessage(MIGInterpreterListener *listener,
                                              const MIGInterpreterContext *context,
                                              const JIXNtpTime *now, const uint8_t *peerReference,
                                              REDAWorker *worker)
{
    return handleSubmessage(listener, context, now, peerReference, worker, appAck);
}
