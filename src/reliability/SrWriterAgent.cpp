/* Reliable writer asynchronous send agent.
 *
 * Design notes.
 * 1. One call, one destination: the writer and the locator are reached
 *    at the first usable job and their areas held to the end, so the
 *    writer cannot be written, repaired or destroyed in between, and the
 *    encapsulation index of the destination is fixed for the call.
 * 2. The budget is in octets. A job goes whole only when its remaining
 *    size fits what is left; a job that does not fit and is cut in
 *    fragments (nextFragment not 0) adds the whole budget to its credit
 *    and sends credit / fragmentSize whole fragments, so a large sample
 *    spreads over grants without ever exceeding them. Either way the
 *    budget is then spent and the call ends.
 * 3. The lazy GAP, the announced numbers, the pending-acknowledgment list
 *    and the heartbeats belong to the whole send (for a sample in
 *    fragments: the call that sends its last ones).
 * 4. Addressing: a repair to a reader not reached by multicast here is
 *    addressed to that reader; a new sample always goes to the zero GUID
 *    with the destination's inline-QoS flag, so a repair earlier in the
 *    same call does not make the other readers ignore it.
 * 5. Loans: at most 32 samples are held in a message; at 32 the message
 *    is sent and they are given back. A request the history refuses while
 *    the message holds loans (it may have no room to lend one more beside
 *    them) flushes the same way and is made once more; only a refusal
 *    with nothing held stops the call, logged unless the history says it
 *    keeps the sample and only cannot lend it now (a later call asks
 *    again). Every way out of a call gives back
 *    what is held. No heartbeat is counted at such a flush, since none is
 *    sent there.
 * 6. A stop (a failure) still sends the submessages gathered since the
 *    last flush, while their loans are held: their jobs are already
 *    lowered and their numbers announced, so a reader would otherwise
 *    wait for samples that never went out (and a best-effort one would
 *    lose them). The job that failed keeps what it had, jobs not taken
 *    stay untouched, and the budget left at that point is returned. Only
 *    a message the generator holds open is finished: after a failed
 *    begin or finish there is none. A call that begins no message
 *    finishes none. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Facade.h"

#include "rtps/Generator.h"
#include "rtps/MigLog.h"

#include "datastruct/Cursor.h"
#include "datastruct/Skiplist.h"
#include "platform/Log.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const AGENT = "COMMENDSrWriterService_agentFunction";
const char *const WRITER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER;
const char *const LOCATOR_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR;
const char *const READER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER;
const char *const VIRTUAL_TIME_CONTEXT =
    "COMMENDSrWriterServiceMatchedStats_updateRemoteReaderTimeOfLastVirtualHbFromLocator";
const MIGRtpsGuid UNKNOWN_READER = {0, 0, 0, 0};
constexpr uint8_t SAMPLE_FLAG_INLINE_QOS = 0x2;

void logAt(int level, const JIXLogMessageRecord *message, const char *argument)
{
    COMMENDLog_logContext(level, SUBMODULE, AGENT, message, argument);
}
void logError(const JIXLogMessageRecord *message, const char *argument)
{
    logAt(JIX_LOG_BIT_EXCEPTION, message, argument);
}

/* The traffic lines; "%#010d" (the '#' flag is a no-op for %d) is their
 * established look. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void traceSample(uint32_t oid, const REDASequenceNumber &sn, bool fragments, uint32_t first,
                 uint32_t last)
{
    if (!COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) return;
    char line[192];
    if (fragments) {
        std::snprintf(line, sizeof line,
                      "%s: writer oid 0x%x sends sn (%#010d,%08u), fragments %u-%u\n", AGENT,
                      static_cast<unsigned>(oid), static_cast<int>(sn.high),
                      static_cast<unsigned>(sn.low), static_cast<unsigned>(first),
                      static_cast<unsigned>(last));
    } else {
        std::snprintf(line, sizeof line, "%s: writer oid 0x%x sends sn (%#010d,%08u)\n", AGENT,
                      static_cast<unsigned>(oid), static_cast<int>(sn.high),
                      static_cast<unsigned>(sn.low));
    }
    logAt(JIX_LOG_BIT_PERIODIC, &JIX_LOG_ANY_s, line);
}
void traceHeartbeat(uint32_t oid, const REDASequenceNumber &first, const REDASequenceNumber &last)
{
    if (!COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) return;
    char line[192];
    std::snprintf(line, sizeof line,
                  "%s: writer oid 0x%x sends piggyback HB (%#010d,%08u)-(%#010d,%08u)\n", AGENT,
                  static_cast<unsigned>(oid), static_cast<int>(first.high),
                  static_cast<unsigned>(first.low), static_cast<int>(last.high),
                  static_cast<unsigned>(last.low));
    logAt(JIX_LOG_BIT_PERIODIC, &JIX_LOG_ANY_s, line);
}
#pragma GCC diagnostic pop

/* How one job ended in this call. */
enum class Outcome {
    sent,    /* went through the partial or the whole send */
    dropped, /* remaining size 0, skipped silently or with its message */
    stop     /* a failure: the call ends */
};

/* The state of one call (design notes 1 to 6). */
struct Call {
    explicit Call(REDAWorker *w) : worker(w), cursors(&COMMEND_SR_WRITER_FRAME_LOGGER, AGENT, w) {}
    COMMENDSrWriterService *service = nullptr;
    REDAWeakReference locatorWR = REDA_WEAK_REFERENCE_INVALID;
    REDAWorker *worker = nullptr;
    MIGGenerator *generator = nullptr;
    int32_t budget = 0;

    /* The four cursors, finished in reverse order. */
    REDACursorFrameOf<4> cursors;
    REDACursor *writers = nullptr;
    REDACursor *locators = nullptr;
    REDACursor *repairReaders = nullptr;  /* the reader of a repair */
    REDACursor *locatorReaders = nullptr; /* the readers at this locator */

    /* Held from the first usable job. */
    bool begun = false;
    uint32_t oid = 0;
    const COMMENDSrWriterServiceWriterRO *ro = nullptr;
    COMMENDSrWriterServiceWriterRW *rw = nullptr;
    COMMENDWriterServiceLocatorKey locatorKey;
    COMMENDWriterServiceLocatorRW *locator = nullptr;
    int encapsulationIndex = 0;
    int heartbeatKind = COMMEND_SR_WRITER_HEARTBEAT_KIND_PLAIN;

    /* Loans. */
    MIGGeneratorSample *held[COMMEND_SR_WRITER_AGENT_LOANS_MAX];
    int heldCount = 0;

    /* The current job's flags and addressing. */
    uint32_t piggyback = 0;
    uint32_t virtualHeartbeat = 0;
    MIGRtpsGuid readerGuid = UNKNOWN_READER;
    int32_t expectsInlineQos = 0;
    bool hasReportedGuid = false;
    MIGRtpsGuid reportedGuid = UNKNOWN_READER;
    /* A message begun here and not yet finished (design note 6). */
    bool open = false;

    bool beginMessage()
    {
        if (!MIGGenerator_beginMessage(generator, -1, nullptr, &locatorKey.destinationWR, 1,
                                       rw->transportPriority, &rw->securityInfo, worker)) {
            logError(&JIX_LOG_ANY_FAILURE_s, "beginMessage");
            return false;
        }
        open = true;
        return true;
    }
    /* Sends the open message. Returns: false (logged). */
    bool finishMessage()
    {
        open = false;
        if (!MIGGenerator_finishMessage(generator, worker)) {
            logError(&JIX_LOG_ANY_FAILURE_s, "finishMessage");
            return false;
        }
        return true;
    }

    /* Step 13 for every held sample. */
    void giveBack()
    {
        for (int i = 0; i < heldCount; ++i) {
            COMMENDSrWriterService_returnLocatorsSerializedData(held[i], ro, rw, worker);
            const COMMENDWriterSampleListener *l = rw->sampleListener;
            if (l != nullptr && l->onDataLoanFinish != nullptr) {
                l->onDataLoanFinish(l, held[i], &ro->writerHandle, worker);
            }
        }
        heldCount = 0;
    }

    /* Sends the message gathered so far, gives its loans back and begins
     * the next (design note 5). Returns: false (logged). */
    bool flush()
    {
        if (!finishMessage()) return false;
        giveBack();
        return beginMessage();
    }
};

/* Step 3: the writer, the locator, the message. Returns: sent when the
 * call is ready, dropped for a job to drop, stop on a failure. */
Outcome beginCall(Call &c, JIXEventJobDispatcherScheduledJob *job)
{
    COMMENDSrWriterServiceJobGroupKey groupKey;
    std::memcpy(&groupKey, job->groupKey, sizeof groupKey);
    if (!REDACursor_gotoWeakReference(c.writers, nullptr, &groupKey.writer)) {
        return Outcome::dropped;
    }
    const auto *key = static_cast<const uint32_t *>(REDACursor_getKeyFnc(c.writers));
    c.ro = static_cast<const COMMENDSrWriterServiceWriterRO *>(
        REDACursor_getReadOnlyAreaFnc(c.writers));
    c.rw = key == nullptr || c.ro == nullptr
               ? nullptr
               : static_cast<COMMENDSrWriterServiceWriterRW *>(
                     REDACursor_modifyReadWriteArea(c.writers, nullptr));
    if (c.rw == nullptr) {
        logError(&REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return Outcome::stop;
    }
    c.oid = *key;
    if (c.rw->sampleListener == nullptr || c.rw->activityListener == nullptr) {
        REDACursor_finishReadWriteArea(c.writers);
        c.rw = nullptr;
        return Outcome::dropped;
    }
    if (!REDACursor_gotoWeakReference(c.locators, nullptr, &c.locatorWR)) {
        logAt(JIX_LOG_BIT_WARN, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, LOCATOR_TABLE);
        return Outcome::stop;
    }
    const auto *locatorKey =
        static_cast<const COMMENDWriterServiceLocatorKey *>(REDACursor_getKeyFnc(c.locators));
    c.locator = locatorKey == nullptr ? nullptr
                                      : static_cast<COMMENDWriterServiceLocatorRW *>(
                                            REDACursor_modifyReadWriteArea(c.locators, nullptr));
    if (c.locator == nullptr) {
        logError(&REDA_LOG_CURSOR_MODIFY_FAILURE_s, LOCATOR_TABLE);
        return Outcome::stop;
    }
    c.locatorKey = *locatorKey;
    /* The destination's encapsulation index, for the whole call. */
    int index = c.locator->designatedEncapsulationIndex;
    const bool valid =
        index >= 0 && index < c.ro->encapsulationCount &&
        c.ro->encapsulations[index].encapsulationId == c.locator->designatedEncapsulation;
    if (!valid) {
        for (int i = 0; i < c.ro->encapsulationCount; ++i) {
            if (c.ro->encapsulations[i].encapsulationId == c.locator->designatedEncapsulation) {
                c.locator->designatedEncapsulationIndex = i;
                break;
            }
        }
    }
    c.encapsulationIndex = c.locator->designatedEncapsulationIndex;
    if (!c.beginMessage()) return Outcome::stop;
    c.heartbeatKind = COMMENDSrWriterService_heartbeatKind(c.rw);
    c.begun = true;
    return Outcome::sent;
}

/* Step 10. Returns: sent with *sampleOut held, dropped (not found, or
 * not serializable: given back), stop. */
Outcome requestSample(Call &c, JIXEventJobDispatcherScheduledJob *job, const REDASequenceNumber &sn,
                      MIGGeneratorSample **sampleOut)
{
    const COMMENDWriterSampleListener *l = c.rw->sampleListener;
    if (l->onDataRequest == nullptr) {
        logError(&JIX_LOG_ANY_FAILURE_s, "request data");
        return Outcome::stop;
    }
    MIGGeneratorSample *sample = nullptr;
    int32_t found = 0;
    auto request = [&]() {
        sample = nullptr;
        found = 0;
        REDASequenceNumber nextSn = {0, 0};
        /* the listener writes a sequence number and a filter pair */
        REDASequenceNumber further = sn;
        COMMENDFilterStatusWord filterResult = {0, 1};
        return l->onDataRequest(l, &sample, &found, &c.rw->firstAvailableSn, &nextSn,
                                &c.rw->firstAvailableVirtualSn, &further, 0, &c.ro->writerHandle,
                                &sn, COMMEND_SR_WRITER_NO_FILTER_INDEX,
                                reinterpret_cast<int32_t *>(&filterResult), nullptr,
                                c.hasReportedGuid ? &c.reportedGuid : nullptr, c.worker) != 0;
    };
    /* The history may have no room to lend one more beside the samples
     * this message holds: the message goes first and the request is made
     * again, so the jobs already gathered are not lost with a stop. */
    switch (COMMENDWriterService_requestBesideLoans(c.heldCount, request,
                                                    [&]() { return c.flush(); })) {
    case COMMENDWriterServiceRequestResult::granted: break;
    case COMMENDWriterServiceRequestResult::refused:
        /* Kept, but not to be lent now: the call ends there as on a
         * failure, the job left for a later call, but nothing failed. */
        if (found != COMMEND_WRITER_SAMPLE_HELD) logError(&JIX_LOG_ANY_FAILURE_s, "request data");
        return Outcome::stop;
    case COMMENDWriterServiceRequestResult::flushFailed: return Outcome::stop;
    }
    if (!found || sample == nullptr) {
        job->remainingSize = 0;
        return Outcome::dropped;
    }
    if (!COMMENDSrWriterService_getLocatorSerializedData(sample, c.locator, c.ro, c.rw, c.worker)) {
        /* Logged "serialize sample" (warning). */
        if (l->onDataLoanFinish != nullptr) {
            l->onDataLoanFinish(l, sample, &c.ro->writerHandle, c.worker);
        }
        job->remainingSize = 0;
        return Outcome::dropped;
    }
    c.held[c.heldCount++] = sample;
    *sampleOut = sample;
    return Outcome::sent;
}

void setInlineQos(MIGGeneratorSample *sample, int32_t expectsInlineQos)
{
    if (expectsInlineQos) {
        sample->flags = static_cast<uint8_t>(sample->flags | SAMPLE_FLAG_INLINE_QOS);
    } else {
        sample->flags = static_cast<uint8_t>(sample->flags & ~SAMPLE_FLAG_INLINE_QOS);
    }
}

/* The fragments of the sample's form sent at this destination. */
uint32_t formFragments(const Call &c, const MIGGeneratorSample *sample)
{
    int32_t length = 0;
    if (c.encapsulationIndex >= 0 && sample->serializedData != nullptr) {
        length = sample->serializedData[c.encapsulationIndex].length;
    }
    const uint32_t size = static_cast<uint32_t>(c.ro->fragmentSize);
    return (static_cast<uint32_t>(length < 0 ? 0 : length) + size - 1) / size;
}

/* Adds count fragments from *next, advancing it. Returns: false (logged
 * with what). */
bool addFragments(Call &c, MIGGeneratorSample *sample, uint32_t count, uint32_t *next,
                  const char *what)
{
    uint32_t added = 0;
    while (added < count) {
        int size = 0;
        int got = 0;
        if (!MIGGenerator_addDataFrag(c.generator, &size, &c.readerGuid, c.oid, sample,
                                      static_cast<int>(count - added), static_cast<int>(*next),
                                      c.ro->fragmentSize, &got, c.ro->useLargeDataFormat43,
                                      c.encapsulationIndex, c.worker) ||
            got <= 0) {
            logError(&JIX_LOG_ANY_FAILURE_s, what);
            return false;
        }
        added += static_cast<uint32_t>(got);
        *next += static_cast<uint32_t>(got);
    }
    return true;
}

/* The lazy GAP and the announced and sent numbers of a new sample's
 * whole send (step 9). Returns: false on a failure (logged). */
bool announceNewSample(Call &c, const MIGGeneratorSample *sample)
{
    if (!COMMENDSrWriterService_sendLazyGapIfNeeded(c.service, &c.oid, c.rw, &c.locatorKey,
                                                    c.locator, c.locatorReaders, sample, 1,
                                                    c.worker)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "send GAP");
        return false;
    }
    const REDASequenceNumber remembered = c.locator->highestSnAnnounced;
    if (REDASequenceNumber_compare(&sample->sn, &c.locator->highestSnAnnounced) > 0) {
        c.locator->highestSnAnnounced = sample->sn;
        REDASequenceNumber lastVirtual = sample->virtualSn;
        if (c.rw->batchingEnabled) {
            const uint32_t low = lastVirtual.low + sample->batchSnOffset;
            if (low < lastVirtual.low) ++lastVirtual.high;
            lastVirtual.low = low;
        }
        c.locator->highestVirtualSnAnnounced = lastVirtual;
    }
    if (REDASequenceNumber_compare(&sample->sn, &c.locator->highestSnSent) > 0) {
        c.locator->highestSnSent = sample->sn;
    }
    if (c.locator->refcount >= 0 &&
        !COMMENDSrWriterService_addRRToUnicastPendingAckList(
            c.rw, c.locator, &remembered, c.locatorReaders, nullptr, c.piggyback == 0 ? 1 : 0,
            c.virtualHeartbeat == 0 ? 1 : 0)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "add RR to pending ack list");
        return false;
    }
    return true;
}

/* The whole DATA (DATA_BATCH, DATA_SESSION) and its counts. */
bool addWholeSample(Call &c, MIGGeneratorSample *sample, int32_t kind)
{
    int bytes = 0;
    int ok = 0;
    const char *what = "DATA";
    if (c.rw->batchingEnabled) {
        what = "DATA_BATCH";
        ok = MIGGenerator_addDataBatch(c.generator, &bytes, &c.readerGuid, c.oid, sample,
                                       c.encapsulationIndex, c.worker);
    } else if (c.rw->sessionsEnabled) {
        what = "DATA_SESSION";
        ok = MIGGenerator_addDataSession(c.generator, &bytes, &c.readerGuid, c.oid, sample,
                                         c.encapsulationIndex, c.worker);
    } else {
        ok = MIGGenerator_addData(c.generator, &bytes, &c.readerGuid, c.oid, sample,
                                  c.encapsulationIndex, c.worker);
    }
    if (!ok) {
        logError(&MIG_LOG_ADD_FAILURE_s, what);
        return false;
    }
    const int countedKind = kind == COMMEND_SR_WRITER_JOB_KIND_SAMPLE
                                ? COMMEND_SR_WRITER_SEND_KIND_PUSHED
                                : COMMEND_SR_WRITER_SEND_KIND_PULLED;
    COMMENDWriterProtocolStatistics *ws = COMMENDSrWriterService_writerStatisticsOf(c.rw);
    COMMENDSrWriterService_countOnWriter(ws, countedKind, bytes);
    COMMENDSrWriterService_countOnLocator(COMMENDSrWriterService_locatorStatisticsOf(c.locator),
                                          countedKind, bytes);
    if (!COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
            c.service, c.locator, countedKind, bytes, c.locatorReaders, c.worker)) {
        logError(&JIX_LOG_ANY_FAILURE_s,
                 "COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator");
        return false;
    }
    const uint32_t *firstReader = ws->first_unacknowledged_sample_subscription_handle;
    const bool noFirstReader =
        firstReader[0] == 0 && firstReader[1] == 0 && firstReader[2] == 0 && firstReader[3] == 0;
    if (kind == COMMEND_SR_WRITER_JOB_KIND_SAMPLE && noFirstReader &&
        c.locator->remoteReaderCount > 0) {
        if (!REDACursor_gotoWeakReference(c.locatorReaders, nullptr,
                                          &c.locator->remoteReaderWR[0])) {
            logAt(JIX_LOG_BIT_WARN, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, READER_TABLE);
        } else {
            const auto *key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
                REDACursor_getKeyFnc(c.locatorReaders));
            if (key == nullptr) {
                logAt(JIX_LOG_BIT_WARN, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, READER_TABLE);
            } else {
                std::memcpy(ws->first_unacknowledged_sample_subscription_handle,
                            &key->remoteReaderGuid, sizeof key->remoteReaderGuid);
            }
        }
    }
    return true;
}

/* Sets the time of the last virtual heartbeat of every reader cached at
 * the locator; a reader gone is passed over. Returns: false (logged). */
bool noteVirtualHeartbeatOnReaders(Call &c, const JIXNtpTime &time)
{
    int cached = c.locator->remoteReaderCount;
    if (cached > COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX) {
        cached = COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX;
    }
    for (int i = 0; i < cached; ++i) {
        int gone = 0;
        auto *reader = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            COMMENDSrWriterService_openRecordArea(c.locatorReaders, &c.locator->remoteReaderWR[i],
                                                  JIX_LOG_BIT_WARN, JIX_LOG_BIT_EXCEPTION,
                                                  READER_TABLE, VIRTUAL_TIME_CONTEXT, &gone));
        if (reader == nullptr) {
            if (gone) continue;
            logError(&JIX_LOG_ANY_FAILURE_s, VIRTUAL_TIME_CONTEXT);
            return false;
        }
        reader->lastVirtualHeartbeatTime = time;
        REDACursor_finishReadWriteArea(c.locatorReaders);
    }
    return true;
}

/* Step 11: the heartbeats after a job that was sent, and the flush at 32
 * loans. Returns: false on a failure (logged). */
bool afterSentJob(Call &c)
{
    JIXClock *clock = c.service->facade->clock;
    JIXNtpTime heartbeatTime = {0, 0};
    bool heartbeatTaken = false;
    if (c.piggyback) {
        /* What the destination was announced may lie below what the
         * history still holds: the range never ends below its start. */
        const REDASequenceNumber last = COMMENDSrWriterService_heartbeatLastSn(
            c.rw->firstAvailableSn, c.locator->highestSnAnnounced);
        const REDASequenceNumber lastVirtual = COMMENDSrWriterService_heartbeatLastSn(
            c.rw->firstAvailableVirtualSn, c.locator->highestVirtualSnAnnounced);
        traceHeartbeat(c.oid, c.rw->firstAvailableSn, last);
        if (clock->getTime(clock, &heartbeatTime)) heartbeatTaken = true;
        c.locator->lastHeartbeatTime = heartbeatTime;
        COMMENDWriterService_raiseCount(&c.rw->heartbeatCount);
        if (!MIGGenerator_addHeartbeat(c.generator, 0, &c.readerGuid, c.oid,
                                       &c.rw->firstAvailableSn, &last,
                                       &c.rw->firstAvailableVirtualSn, &lastVirtual,
                                       c.rw->heartbeatCount, c.heartbeatKind, c.worker)) {
            logError(&MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
            return false;
        }
        COMMENDSrWriterService_countOnWriter(COMMENDSrWriterService_writerStatisticsOf(c.rw),
                                             COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                             COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
        COMMENDSrWriterService_countOnLocator(COMMENDSrWriterService_locatorStatisticsOf(c.locator),
                                              COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                              COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
        if (!COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
                c.service, c.locator, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                COMMEND_SR_WRITER_HEARTBEAT_OCTETS, c.locatorReaders, c.worker)) {
            logError(&JIX_LOG_ANY_FAILURE_s,
                     "COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator");
            return false;
        }
    }
    if (c.virtualHeartbeat) {
        JIXNtpTime time = heartbeatTime;
        if (!heartbeatTaken) clock->getTime(clock, &time);
        c.locator->lastVirtualHeartbeatTime = time;
        MIGRtpsWriterInfoList *list = nullptr;
        if (!COMMENDSrWriterService_requestWriterInfoList(c.ro, c.rw, &list, AGENT, c.worker)) {
            return false;
        }
        COMMENDWriterService_raiseCount(&c.rw->virtualHeartbeatCount);
        if (!noteVirtualHeartbeatOnReaders(c, time)) return false;
        if (!MIGGenerator_addHeartbeatVirtual(c.generator, 0, &UNKNOWN_READER, c.oid, list,
                                              static_cast<uint32_t>(c.rw->virtualHeartbeatCount),
                                              c.worker)) {
            logError(&MIG_LOG_ADD_FAILURE_s, "HEARTBEAT_VIRTUAL");
            return false;
        }
        c.virtualHeartbeat = 0;
    }
    c.piggyback = 0;
    if (c.heldCount == COMMEND_SR_WRITER_AGENT_LOANS_MAX && !c.flush()) return false;
    return true;
}

/* Steps 4 to 10 for one job, the call begun. */
Outcome serveJob(Call &c, JIXEventJobDispatcherScheduledJob *job, bool lastJob)
{
    COMMENDSrWriterServiceJobGroupKey groupKey;
    std::memcpy(&groupKey, job->groupKey, sizeof groupKey);
    const int32_t kind = groupKey.kind;
    COMMENDSrWriterServiceScheduledJobStorage scheduled;
    std::memcpy(&scheduled, job->storage, sizeof scheduled);
    REDASequenceNumber sn;
    std::memcpy(&sn, job->jobStorage, sizeof sn);
    uint32_t firstFragment = 0, lastFragment = 0;
    COMMENDSrWriterServiceSampleJobStorage sampleJob;
    std::memset(&sampleJob, 0, sizeof sampleJob);
    if (kind == COMMEND_SR_WRITER_JOB_KIND_REPAIR_FRAGMENT) {
        COMMENDSrWriterServiceFragmentJobStorage f;
        std::memcpy(&f, job->jobStorage, sizeof f);
        firstFragment = f.firstFragment;
        lastFragment = f.lastFragment;
    } else {
        std::memcpy(&sampleJob, job->jobStorage, sizeof sampleJob);
    }
    auto store = [&]() { std::memcpy(job->storage, &scheduled, sizeof scheduled); };

    /* 4. */
    const bool fragmenting = scheduled.nextFragment != 0;
    if (fragmenting && c.ro->fragmentSize < 1) {
        logError(&JIX_LOG_ANY_s, " non-positive fragment size. Removing this job.");
        job->remainingSize = 0;
        return Outcome::dropped;
    }
    /* 5. */
    if (kind == COMMEND_SR_WRITER_JOB_KIND_REPAIR_FRAGMENT && fragmenting &&
        scheduled.nextFragment <= firstFragment) {
        scheduled.nextFragment = firstFragment + 1;
        store();
    }
    bool whole = false;
    if (kind == COMMEND_SR_WRITER_JOB_KIND_SAMPLE) {
        /* 6. A new sample goes to every reader here (design note 4). */
        c.readerGuid = UNKNOWN_READER;
        c.expectsInlineQos = c.locator->inlineQosReaderCount > 0 ? 1 : 0;
        c.hasReportedGuid = false;
        whole = job->remainingSize <= c.budget;
        if (whole) {
            c.piggyback = sampleJob.piggybackHeartbeat;
            if (c.locator->virtualHeartbeatReaderCount > 0) {
                c.virtualHeartbeat = sampleJob.virtualHeartbeat;
            }
        }
    } else {
        /* 7. */
        if (lastJob && c.budget >= job->remainingSize) c.piggyback = 1;
        if (!REDACursor_gotoWeakReference(c.repairReaders, nullptr, &scheduled.remoteReader)) {
            job->remainingSize = 0;
            return Outcome::dropped;
        }
        const auto *key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
            REDACursor_getKeyFnc(c.repairReaders));
        const auto *readerRO = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
            REDACursor_getReadOnlyAreaFnc(c.repairReaders));
        auto *reader = key == nullptr || readerRO == nullptr
                           ? nullptr
                           : static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                                 REDACursor_modifyReadWriteArea(c.repairReaders, nullptr));
        if (reader == nullptr) {
            logError(&REDA_LOG_CURSOR_MODIFY_FAILURE_s, READER_TABLE);
            return Outcome::stop;
        }
        c.expectsInlineQos = readerRO->expectsInlineQos;
        c.hasReportedGuid = readerRO->callerFlag != 0;
        if (c.hasReportedGuid) c.reportedGuid = readerRO->reportedReaderGuid;
        if ((reader->flags & COMMEND_SR_WRITER_READER_FLAG_IN_USE) == 0) {
            REDACursor_finishReadWriteArea(c.repairReaders);
            job->remainingSize = 0;
            return Outcome::dropped;
        }
        bool viaMulticast = false;
        for (int i = 0; i < reader->multicastCount && i < COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
             ++i) {
            if (COMMENDWriterService_sameReference(reader->multicastLocators[i], c.locatorWR))
                viaMulticast = true;
        }
        if (!viaMulticast) c.readerGuid = key->remoteReaderGuid;
        REDACursor_finishReadWriteArea(c.repairReaders);
        whole = c.budget >= job->remainingSize;
    }

    MIGGeneratorSample *sample = nullptr;
    if (!whole) {
        /* 8. */
        if (fragmenting) {
            scheduled.fragmentCredit += static_cast<uint32_t>(c.budget);
            uint32_t n = scheduled.fragmentCredit / static_cast<uint32_t>(c.ro->fragmentSize);
            if (n > 0) {
                const Outcome got = requestSample(c, job, sn, &sample);
                if (got != Outcome::sent) return got;
                /* never past the last fragment of the form sent here */
                const uint32_t sent = scheduled.nextFragment - 1;
                const uint32_t form = formFragments(c, sample);
                const uint32_t inForm = form > sent ? form - sent : 0;
                if (n > inForm) n = inForm;
                if (kind == COMMEND_SR_WRITER_JOB_KIND_SAMPLE &&
                    !COMMENDSrWriterService_sendLazyGapIfNeeded(
                        c.service, &c.oid, c.rw, &c.locatorKey, c.locator, c.locatorReaders, sample,
                        1, c.worker)) {
                    logError(&JIX_LOG_ANY_FAILURE_s, "send GAP");
                    return Outcome::stop;
                }
                traceSample(c.oid, sn, true, scheduled.nextFragment,
                            scheduled.nextFragment + n - 1);
                setInlineQos(sample, c.expectsInlineQos);
                if (!addFragments(c, sample, n, &scheduled.nextFragment, "addDataFrag_new")) {
                    store();
                    return Outcome::stop;
                }
                scheduled.fragmentCredit -= n * static_cast<uint32_t>(c.ro->fragmentSize);
            }
            store();
        }
        job->remainingSize -= c.budget;
        c.budget = 0;
        return Outcome::sent;
    }

    /* 9. */
    const Outcome got = requestSample(c, job, sn, &sample);
    if (got != Outcome::sent) return got;
    if (kind == COMMEND_SR_WRITER_JOB_KIND_SAMPLE && !announceNewSample(c, sample)) {
        return Outcome::stop;
    }
    if (fragmenting) {
        uint32_t total = 0, alreadySent = 0;
        const uint32_t form = formFragments(c, sample);
        if (kind == COMMEND_SR_WRITER_JOB_KIND_REPAIR_FRAGMENT) {
            /* a repair asked past the end of the form sent here ends with
             * that form's last fragment */
            const uint32_t end = lastFragment + 1 < form ? lastFragment + 1 : form;
            total = end > firstFragment ? end - firstFragment : 0;
            alreadySent = scheduled.nextFragment - firstFragment - 1;
        } else {
            total = form;
            alreadySent = scheduled.nextFragment - 1;
        }
        const uint32_t left = total > alreadySent ? total - alreadySent : 0;
        traceSample(c.oid, sn, true, scheduled.nextFragment, scheduled.nextFragment - 1 + left);
        setInlineQos(sample, c.expectsInlineQos);
        if (!addFragments(c, sample, left, &scheduled.nextFragment, "addDataFrag")) {
            store();
            return Outcome::stop;
        }
        store();
    } else {
        traceSample(c.oid, sn, false, 0, 0);
        if (!addWholeSample(c, sample, kind)) return Outcome::stop;
    }
    c.budget -= job->remainingSize;
    job->remainingSize = 0;
    return Outcome::sent;
}

}  // namespace

int32_t COMMENDSrWriterService_agentFunction(const void *, const void *, const void *agentKey,
                                             int32_t budget, REDASkiplist *scheduledJobs,
                                             REDAWorker *worker)
{
    COMMENDSrWriterServiceAgentParameter parameter;
    std::memcpy(&parameter, agentKey, sizeof parameter);
    Call c(worker);
    c.service = parameter.service;
    c.locatorWR = parameter.writerLocator;
    c.generator = c.service->facade->generator;
    c.budget = budget;
    std::memset(&c.locatorKey, 0, sizeof c.locatorKey);

    /* 1. */
    COMMENDSrWriterService *s = c.service;
    if ((c.writers = c.cursors.start(s->writerCursors[0], WRITER_TABLE)) == nullptr ||
        (c.locators = c.cursors.start(s->writerLocatorCursors[0], LOCATOR_TABLE)) == nullptr ||
        (c.repairReaders = c.cursors.start(s->remoteReaderCursors[2], READER_TABLE)) == nullptr ||
        (c.locatorReaders = c.cursors.start(s->remoteReaderCursors[1], READER_TABLE)) == nullptr) {
        c.cursors.finish();
        return budget;
    }

    /* 2, main loop; a stop ends it. */
    REDASkiplistNode *next = REDASkiplist_getFirstNode(scheduledJobs);
    while (next != nullptr && c.budget != 0) {
        REDASkiplistNode *node = next;
        next = REDASkiplistNode_getNext(node);
        auto *job = static_cast<JIXEventJobDispatcherScheduledJob *>(node->userData);
        if (job->remainingSize <= 0) continue;
        /* 3. */
        if (!c.begun) {
            const Outcome o = beginCall(c, job);
            if (o == Outcome::stop) break;
            if (o == Outcome::dropped) {
                job->remainingSize = 0;
                continue;
            }
        }
        const Outcome o = serveJob(c, job, next == nullptr);
        if (o == Outcome::stop) break;
        /* 11. */
        if (o == Outcome::sent && !afterSentJob(c)) break;
    }
    /* 12. Only a message begun here and still open, after a stop too
     * (design note 6): its loans are still held. */
    if (c.open) c.finishMessage();
    /* 13, 14. */
    if (c.rw != nullptr) c.giveBack();
    c.cursors.finish();
    return c.budget;
}
