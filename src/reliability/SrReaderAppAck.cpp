/* COMMENDSrReaderService: application acknowledgments (sendAppAck, the
 * periodic flush, APP_ACK_CONF). */
#include "reliability/SrReaderImpl.h"

#include "datastruct/RedaLog.h"
#include "reliability/AckSender.h"
#include "rtps/SubmessageDecoder.h"

#include <cstring>

using namespace jix_srr;

namespace {

// Sends application acknowledgments from a reader to its remote writers, either at once on request
// or from a periodic flush, and passes a received confirmation to the sample listener. Both send
// paths open the reader's record first and a writer's record second, skip an acknowledgment that
// names no virtual writer, and go out through one common helper. The flush and the code that posts
// it share the reader's appAckEventScheduled: it stays set while the flush reschedules itself and
// is cleared when no writer needs it. The confirmation branch opens no records itself; it works on
// the submessage frame that its caller has filled.
constexpr int SUB = COMMEND_SUBMODULE_MASK_RELIABLE_READER;
/* The logger of the file's cursor frames. */
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUB};
const char *const READER_TABLE = COMMEND_SRR_READER_TABLE_NAME;
const char *const WRITER_TABLE = COMMEND_SRR_REMOTE_WRITER_TABLE_NAME;

const JIXLogMessageRecord LOG_SENT_APP_ACK = {
    0x020B8400, "%s: reader oid 0x%x sent APP_ACK to writer 0x%x.%x.%x.%x\n"};

// Expands to four arguments for the four %x of a writer in the log format, so it fits only inside
// an argument list, and G is evaluated four times.
#define GUID_ARGS(G)                                                     \
    static_cast<unsigned>((G).hostId), static_cast<unsigned>((G).appId), \
        static_cast<unsigned>((G).instanceId), static_cast<unsigned>((G).objectId)

// A list, when present, decides the count and the virtualWriterCount field is ignored. Callers use
// the result to skip an acknowledgment with nothing in it.
uint32_t virtualWriterCount(const MIGRtpsAppAck *ack)
{
    if (ack->list != nullptr) return static_cast<uint32_t>(REDAInlineList_getSize(ack->list));
    return ack->virtualWriterCount;
}

/* Sends ack to the writer's destinations. Returns: 1, 0 on failure. */
int sendTo(COMMENDSrReaderService *s, const COMMENDSrReaderServiceRemoteWriterKey *key,
           const COMMENDSrReaderServiceRemoteWriterRO *ro, COMMENDSrReaderServiceRemoteWriterRW *rw,
           COMMENDSrReaderServiceReaderRW *readerRW, MIGRtpsAppAck *ack, const char *context,
           REDAWorker *worker)
{
    // A failure is returned without a log line here, because each caller logs it at its own level:
    // an exception for a direct request, a warning in the flush, which will try again.
    if (!COMMENDFacade_sendAppAck(s->facade, nullptr, rw->destinations, rw->destinationCount,
                                  ro->transportPriority, 0, key->readerOid, &key->writerGuid, ack,
                                  &readerRW->securityInfo, worker)) {
        return 0;
    }
    COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, SUB, context, &LOG_SENT_APP_ACK, context,
                          static_cast<unsigned>(key->readerOid), GUID_ARGS(key->writerGuid));
    return 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Application acknowledgments */

int COMMENDSrReaderService_sendAppAck(COMMENDReaderService *service, int *failReason,
                                      const REDAWeakReference *reader,
                                      const MIGRtpsGuid *writerGuid, MIGRtpsAppAck *appAck,
                                      REDAWorker *worker)
{
    static const char *const context = "COMMENDSrReaderService_sendAppAck";
    auto *s = reinterpret_cast<COMMENDSrReaderService *>(service);
    int dummy = 0;
    // failReason is optional. Pointing it at a local lets the rest write it without a test, and
    // setting ERROR first means that every early return below already reports a failure.
    if (failReason == nullptr) failReason = &dummy;
    *failReason = COMMEND_READER_FAIL_REASON_ERROR;
    if (s == nullptr || reader == nullptr || writerGuid == nullptr || appAck == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Room for two cursors: the reader's at index 0 and the remote writer's at index 1. The early
    // returns below rely on the frame to finish whichever were started.
    REDACursorFrameOf<2> frame(&LOGGER, context, worker);
    if (frame.start(s->readerCursor2, READER_TABLE) == nullptr) return 0;
    if (!gotoLive(frame.at(0), reader, READER_TABLE, context)) return 0;
    const uint32_t *oid = static_cast<const uint32_t *>(REDACursor_getKeyFnc(frame.at(0)));
    // The read-write area is needed even though no field is assigned here: sendTo passes the
    // address of its securityInfo on to the facade.
    auto *readerRW = static_cast<COMMENDSrReaderServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(frame.at(0), nullptr));
    if (oid == nullptr || readerRW == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_GET_FAILURE_s,
                              READER_TABLE);
        return 0;
    }
    // Remote writer records are keyed by reader and writer together, so one writer matched by two
    // readers has two records, and the oid of the reader found above is needed to pick the right
    // one.
    const COMMENDSrReaderServiceRemoteWriterKey key = {*oid, *writerGuid};
    if (frame.start(s->remoteWriterCursor2, WRITER_TABLE) == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(frame.at(1), nullptr, &key)) {
        char text[48];
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                              &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, guidText(text, writerGuid));
        return 0;
    }
    auto *ro = static_cast<COMMENDSrReaderServiceRemoteWriterRO *>(
        REDACursor_getReadOnlyAreaFnc(frame.at(1)));
    auto *rw = static_cast<COMMENDSrReaderServiceRemoteWriterRW *>(
        REDACursor_modifyReadWriteArea(frame.at(1), nullptr));
    if (rw == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_GET_FAILURE_s,
                              WRITER_TABLE);
        return 0;
    }
    // An acknowledgment without virtual writers sends nothing and still counts as success, with
    // the reason set to OK.
    if (virtualWriterCount(appAck) > 0 &&
        !sendTo(s, &key, ro, rw, readerRW, appAck, context, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_ANY_FAILURE_s,
                              "send APP_ACK");
        return 0;
    }
    *failReason = COMMEND_READER_FAIL_REASON_OK;
    return 1;
}

// Returns 1 with newTime and newSnooze filled to run again, or 0 to end the flush. The storage
// holds the weak reference of the reader whose writers are walked.
int COMMENDSrReaderService_onAppAckFlushPeriodicEvent(const JIXEventGeneratorListener *listener,
                                                      JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                      const JIXNtpTime *now, const JIXNtpTime *,
                                                      const JIXNtpTime *snooze, const void *storage,
                                                      REDAWorker *worker)
{
    static const char *const context = "COMMENDSrReaderService_onAckPeriodicEvent";
    auto *s = serviceOf(listener);
    REDAWeakReference readerWR;
    // The storage is untyped bytes, so the reference is copied out instead of being read through a
    // cast pointer that might be misaligned.
    std::memcpy(&readerWR, storage, sizeof readerWR);
    REDACursorFrameOf<2> frame(&LOGGER, context, worker);
    /* Until the reader's area is entered its appAckEventScheduled cannot
     * be cleared, and while it is set no assertion of a writer posts the
     * flush again: such a failure tries again one second on. A removed
     * table (a shutdown) or record ends the flush. */
    const auto retry = [&] { return JIXEventGenerator_againInOneSecond(newTime, newSnooze, *now); };
    EventReader r;
    switch (enterReaderForEvent(s, &readerWR, frame, context, &r)) {
    case EVENT_READER_OK: break;
    case EVENT_READER_RETRY: return retry();
    default: return 0;
    }
    const uint32_t *oid = r.oid;
    COMMENDSrReaderServiceReaderRO *readerRO = r.ro;
    COMMENDSrReaderServiceReaderRW *readerRW = r.rw;
    int keepGoing = 0;
    bool removed = false;
    REDACursor *writers =
        frame.startUnlessRemoved(s->remoteWriterCursor2, WRITER_TABLE, false, &removed);
    // A null cursor has two meanings: a removed table skips the walk and lets the flush end below,
    // while any other failure keeps the flush scheduled and tries again.
    if (writers == nullptr && !removed) return retry();
    if (writers != nullptr) {
        WriterOfReader w;
        // The first call, with true, looks for the reader's first writer, and the later ones, with
        // false, step to the next. A 0 means either that no writer is left or that an area was
        // refused; w.refused tells them apart after the loop.
        for (int at = gotoWriterOfReader(writers, *oid, true, context, &w); at;
             at = gotoWriterOfReader(writers, *oid, false, context, &w)) {
            const COMMENDReaderSampleListener *samples = w.rw->sampleListener;
            if (samples != nullptr) {
                /* A writer to acknowledge to keeps the flush going even when
                 * it could not be served this time: the flush is what
                 * repeats an APP_ACK lost on the way, and it is posted again
                 * only when a writer is asserted. */
                keepGoing = 1;
                MIGRtpsAppAck ack;
                std::memset(&ack, 0, sizeof ack);
                // The acknowledgment is zeroed for each writer, so nothing carries over from the
                // previous one. A failure to fill or send it is logged and the walk goes on, so
                // that one writer does not hold up the others.
                if (!samples->onGetAppAck(samples, w.ro, &ack, worker)) {
                    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                                          &JIX_LOG_ANY_FAILURE_s, "request app ack");
                } else if (virtualWriterCount(&ack) != 0 &&
                           !sendTo(s, w.key, w.ro, w.rw, readerRW, &ack, context, worker)) {
                    COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, context, &JIX_LOG_ANY_FAILURE_s,
                                          "send APP_ACK");
                }
            }
            // Ends the access to this writer's area before the cursor moves on. It stands outside
            // the listener test because a writer without a listener had its area entered too.
            REDACursor_finishReadWriteArea(writers);
        }
        /* A writer whose area was refused ends the walk, but is still one
         * to acknowledge to: the flush goes on for it and those after it. */
        if (w.refused) keepGoing = 1;
    }
    // The next run is counted from now, not from the planned time: at 10 s with a period of 5 s it
    // is due at 15 s. The saturating sum keeps a very long period from wrapping into the past.
    if (keepGoing) {
        *newTime = JIXNtpTime_addSaturating(*now, readerRO->appAckPeriod);
        *newSnooze = *snooze;
        return 1;
    }
    // Reached when no writer has a listener or the writer table was removed. Clearing the flag
    // lets a later writer assertion post the flush again; leaving it set would block that for
    // good.
    readerRW->appAckEventScheduled = 0;
    return 0;
}

// The body is read twice: the decoder first checks the layout and tells how many octets it used,
// then the same octets are parsed from the start into the form the listener takes.
void COMMENDSrReaderService_onAppAckConf(COMMENDSrReaderSubmessageFrame *f, REDAWorker *worker)
{
    const MIGInterpreterContext *c = f->context;
    if (c->body == nullptr || c->submessageLength < 4) {
        COMMENDSrReaderService_logShortBody("APP_ACK_CONF", c);
        return;
    }
    /* Every announced writer's entry must lie inside the body. */
    MIGSubmessageAppAck decoded;
    const int32_t used = MIGSubmessageDecoder_decodeAppAckConf(
        &decoded, c->body, c->submessageLength, MIGRtpsByteOrder_isLittleEndian(c->flags));
    MIGRtpsAppAck conf;
    std::memset(&conf, 0, sizeof conf);
    char *cursor = c->body;
    // A negative count stops before the second parse. Otherwise that parse is bounded by the
    // octets the decoder accepted, not by the submessage length, so trailing octets stay unread.
    if (used < 0 || !MIGRtpsAppAck_setConfFromBuffer(&conf, &cursor, used, c->flags)) {
        COMMENDSrReaderService_logShortBody("APP_ACK_CONF", c);
        return;
    }
    // No null test is needed, as onSubmessage leaves early for a writer without a sample listener.
    // A failure of the listener is only logged, since this branch returns nothing.
    const COMMENDReaderSampleListener *l = f->rw->sampleListener;
    if (!l->onAppAckConf(l, f->ro, &conf, &f->now, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, "COMMENDSrReaderService_onSubmessage",
                              &JIX_LOG_ANY_FAILURE_s,
                              "on application acknowledgment conf received");
    }
}
