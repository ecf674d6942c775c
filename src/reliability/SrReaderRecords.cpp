/* COMMENDSrReaderService: the helpers every file of the reliable reader
 * shares (record lookups, the sent-acknowledgment counts, the GUID text)
 * and the failure lines of the submessage handlers. The lowest file of the
 * reader: it calls no other. */
#include "reliability/SrReaderImpl.h"

#include "datastruct/RedaLog.h"

#include <cstdio>

namespace {

constexpr int SUB = COMMEND_SUBMODULE_MASK_RELIABLE_READER;
const char *const READER_TABLE = COMMEND_SRR_READER_TABLE_NAME;
const char *const WRITER_TABLE = COMMEND_SRR_REMOTE_WRITER_TABLE_NAME;
const char *const CONTEXT = "COMMENDSrReaderService_onSubmessage";

const JIXLogMessageRecord LOG_SHORT_BODY_ss = {0x020B810B, "!%s: submessage body too short (%s)\n"};

}  // namespace

namespace jix_srr {

// An infinite then gives zero instead of a subtraction, so the caller sees no time passed for it.
JIXNtpTime elapsed(const JIXNtpTime &now, const JIXNtpTime &then)
{
    if (JIXNtpTime_isInfinite(then)) return TIME_ZERO;
    return JIXNtpTime_subtract(now, then);
}

// A stale reference means the record was removed meanwhile, an ordinary outcome, so 0 comes back
// without a log line. Other failures are logged first, but the caller gets the same 0 and cannot
// tell them apart.
int gotoLive(REDACursor *cursor, const REDAWeakReference *wr, const char *tableName,
             const char *context)
{
    int failReason = 0;
    if (REDACursor_gotoWeakReference(cursor, &failReason, wr)) return 1;
    if (failReason != REDA_FAIL_REASON_STALE_WEAK_REFERENCE) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                              tableName);
    }
    return 0;
}

// The fields of out are usable only after EVENT_READER_OK. A removed table or a record that cannot
// be reached gives EVENT_READER_GONE; a cursor that fails to start for another reason, or a
// missing key or area, gives EVENT_READER_RETRY.
int enterReaderForEvent(COMMENDSrReaderService *service, const REDAWeakReference *reader,
                        REDACursorFrame &frame, const char *context, EventReader *out)
{
    bool removed = false;
    out->cursor = frame.startUnlessRemoved(service->readerCursor2, READER_TABLE, false, &removed);
    if (out->cursor == nullptr) return removed ? EVENT_READER_GONE : EVENT_READER_RETRY;
    if (!gotoLive(out->cursor, reader, READER_TABLE, context)) return EVENT_READER_GONE;
    out->oid = static_cast<const uint32_t *>(REDACursor_getKeyFnc(out->cursor));
    out->ro =
        static_cast<COMMENDSrReaderServiceReaderRO *>(REDACursor_getReadOnlyAreaFnc(out->cursor));
    out->rw = static_cast<COMMENDSrReaderServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(out->cursor, nullptr));
    if (out->oid == nullptr || out->ro == nullptr || out->rw == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_GET_FAILURE_s,
                              READER_TABLE);
        return EVENT_READER_RETRY;
    }
    return EVENT_READER_OK;
}

// Walks the writers of one reader: call with first set, then with it clear until 0 comes back.
// That 0 means the end of the walk unless out->refused is set, which marks a record whose
// read-write area could not be opened.
int gotoWriterOfReader(REDACursor *writers, uint32_t readerOid, bool first, const char *context,
                       WriterOfReader *out)
{
    out->refused = false;
    if (first) {
        // The all-zero GUID places the cursor at the start of the reader's run of records; this
        // relies on keys being ordered by readerOid first.
        const COMMENDSrReaderServiceRemoteWriterKey start = {readerOid, {0, 0, 0, 0}};
        if (!REDACursor_gotoKeyLargerOrEqual(writers, nullptr, &start)) return 0;
    } else if (!REDACursor_gotoNextFnc(writers)) {
        return 0;
    }
    out->key =
        static_cast<const COMMENDSrReaderServiceRemoteWriterKey *>(REDACursor_getKeyFnc(writers));
    // The cursor has run into the next reader's records. out->key already points at the foreign
    // key here, so it must not be used after a 0.
    if (out->key->readerOid != readerOid) return 0;
    out->ro =
        static_cast<COMMENDSrReaderServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    out->rw = static_cast<COMMENDSrReaderServiceRemoteWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (out->rw == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                              &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        out->refused = true;
        return 0;
    }
    return 1;
}

const char *guidText(char text[48], const MIGRtpsGuid *guid)
{
    // The longest text is four times ten characters, three commas and two parentheses, 45 in all,
    // so with its terminator it fits the 48 bytes.
    std::snprintf(text, 48, "(0x%x,0x%x,0x%x,0x%x)", static_cast<unsigned>(guid->hostId),
                  static_cast<unsigned>(guid->appId), static_cast<unsigned>(guid->instanceId),
                  static_cast<unsigned>(guid->objectId));
    return text;
}

int32_t ackKindOf(const COMMENDSrReaderServiceRemoteWriterRW *rw)
{
    // Batch mode wins over session entry ports: a writer with both gives 2, not 3.
    if (rw->batchMode) return 2;
    return rw->sessionEntryPortCount > 0 ? 3 : 1;
}

// Each acknowledgment is added twice, to the reader's totals and to those of its one writer, so
// the two sets stay in step.
void countAck(COMMENDSrReaderServiceReaderRW *readerRW, COMMENDSrReaderServiceRemoteWriterRW *rw,
              int nack, int size)
{
    COMMENDLocalReaderStatistics &l = readerRW->localReaderStatistics;
    COMMENDMatchedPublicationStatistics &m = rw->matchedPublicationStatistics;
    if (nack) {
        COMMENDStatisticsPair_add(&l.sentNack, 1);
        COMMENDStatisticsPair_add(&l.sentNackBytes, size);
        COMMENDStatisticsPair_add(&m.sentNack, 1);
        COMMENDStatisticsPair_add(&m.sentNackBytes, size);
    } else {
        COMMENDStatisticsPair_add(&l.sentAck, 1);
        COMMENDStatisticsPair_add(&l.sentAckBytes, size);
        COMMENDStatisticsPair_add(&m.sentAck, 1);
        COMMENDStatisticsPair_add(&m.sentAckBytes, size);
    }
}

}  // namespace jix_srr

void COMMENDSrReaderService_logShortBody(const char *what, const MIGInterpreterContext *)
{
    // CONTEXT is passed twice because the message text has a %s of its own for it.
    COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, CONTEXT, &LOG_SHORT_BODY_ss, CONTEXT, what);
}

void COMMENDSrReaderService_refuse(COMMENDSrReaderSubmessageFrame *f, const char *what)
{
    COMMENDLog_refuseSubmessage(&f->service->refusedSubmessageCount, SUB, CONTEXT, what);
}
