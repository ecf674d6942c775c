/* Reliable writer send-data event.
 *
 * Design notes.
 * 1. A request is taken up once, before anything is sent: the reader's
 *    nackBitmap and responsePending, or its groups' sets, first readers,
 *    counts and flags, are reset as they are read. A failure later loses
 *    the request; the reader asks again.
 * 2. The repair set holds the request as set bits until the suppression
 *    check, then it is rebased at the first requested number, cut at
 *    lastAvailableSn and inverted, so that from there on a clear bit marks
 *    a number still to answer (the synchronous repair's convention).
 * 3. An asynchronous writer sends no sample here: each sample becomes one
 *    job of repairSampleJobGroup scheduled on the agents of the reader's
 *    destinations, the GAPs go out in one message at the end, and a
 *    HEARTBEAT joins them only when no job was defined (the agent
 *    piggybacks one on its last job).
 * 4. Every path out gives the pool copy back and finishes the cursors,
 *    last started first; a sample on loan is handed back before leaving,
 *    and a job defined is finalized even when a failure ends the event,
 *    so that the dispatcher can let it go once its schedulings end. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/FilterStatus.h"

#include "event/JobDispatcher.h"
#include "rtps/Generator.h"
#include "rtps/MigLog.h"

#include "datastruct/Table.h"
#include "datastruct/WeakReferenceManager.h"
#include "datastruct/Worker.h"
#include "datastruct/fastBuffer.h"
#include "platform/Log.h"

#include <cstring>

using namespace jix_srw_repair_detail;

namespace {

const char *const HEARTBEAT_LINE =
    "%s:[%d,%u] writer oid 0x%x sends HB for sn (%#010d,%08u)-(%#010d,%08u), epoch(%d)\n";

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
constexpr int PRIORITY_LOG_BIT = 0x40;
const char *const CONTEXT = "COMMENDSrWriterService_onSendDataEvent";
const char *const READER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER;
const char *const WRITER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER;
const char *const GROUP_TABLE = COMMEND_SR_WRITER_TABLE_NAME_GROUP;
const char *const LOCATOR_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR;

void fail(int level, const JIXLogMessageRecord *record, const char *text)
{
    COMMENDLog_logContext(level, SUBMODULE, CONTEXT, record, text);
}

void resetBitmap(MIGRtpsBitmap *b, const REDASequenceNumber &base)
{
    std::memset(b, 0, sizeof *b);
    b->base = base;
    b->numBits = MIG_RTPS_BITMAP_MAX_BITS;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void printJobLine(const JIXNtpTime *now, uint32_t oid, const REDASequenceNumber &sn)
{
    JIXLog_debug("%s:[%d,%u] writer oid 0x%x schedules repair job for sn (%#010d,%08u)\n", CONTEXT,
                 static_cast<int>(now->sec), static_cast<unsigned>(now->frac),
                 static_cast<unsigned>(oid), static_cast<int>(sn.high),
                 static_cast<unsigned>(sn.low));
}

#pragma GCC diagnostic pop

/* One firing. */
struct Firing {
    COMMENDSrWriterService *service;
    const COMMENDSrWriterServiceSendDataEventStorage *storage;
    const JIXNtpTime *now;
    REDAWorker *worker;
    REDAWeakReference *destinations; /* the worker's first array */
    REDACursorFrame *frame;          /* the event's frame, which finishes the four
                               cursors below, last started first (not owned) */
    REDACursor *readerCursor;
    REDACursor *writerCursor;
    REDACursor *groupCursor;
    REDACursor *locatorCursor;
    const COMMENDSrWriterServiceRemoteReaderKey *key;
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO;
    COMMENDSrWriterServiceRemoteReaderRW *readerRW;
    const COMMENDSrWriterServiceWriterRO *ro;
    COMMENDSrWriterServiceWriterRW *rw;
    REDAFastBufferPool *copyPool; /* where nackCopy goes back */
    MIGRtpsBitmap repairSet;
    REDASequenceNumber first;
    REDASequenceNumber lastCovered;
    int answerOwed;
    int byMulticast;
    MIGRtpsGuid readerGuid;
    REDAWeakReference multicastDestinationList[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    REDASequenceNumber highSn;
    REDASequenceNumber highVSn;
    int heartbeatKind;
    int destinationCount;
};

/* The end of every path: the copy back to its pool, cursors finished. */
void endFiring(Firing &f)
{
    if (f.storage->nackCopy != nullptr && f.copyPool != nullptr) {
        REDAFastBufferPool_returnBuffer(f.copyPool, f.storage->nackCopy);
    }
    f.frame->finish();
}

/* The pool of the copy when the reader cannot be reached: the writer's
 * named in the storage, if it still exists. */
void findCopyPoolOfGoneReader(Firing &f)
{
    if (f.storage->nackCopy == nullptr) return;
    REDACursor *c = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(f.service->writerCursors[1], &c, nullptr,
                                                     f.worker)) {
        return;
    }
    if (REDACursor_gotoWeakReference(c, nullptr, &f.storage->writer)) {
        const auto *ro =
            static_cast<const COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(c));
        if (ro != nullptr) {
            REDAFastBufferPool_returnBuffer(ro->nackBitmapPool, f.storage->nackCopy);
        }
    }
    REDACursor_finish(c);
}

/* Steps 1 and 2. Returns: false when the event ends here. */
bool findRecords(Firing &f)
{
    if ((f.readerCursor = f.frame->start(f.service->remoteReaderCursors[2], READER_TABLE)) ==
        nullptr) {
        return false;
    }
    int reason = 0;
    if (!REDACursor_gotoWeakReference(f.readerCursor, &reason, &f.storage->remoteReader)) {
        if (reason != REDA_FAIL_REASON_STALE_WEAK_REFERENCE) {
            fail(JIX_LOG_BIT_WARN, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, READER_TABLE);
        }
        f.frame->finish();
        f.readerCursor = nullptr;
        findCopyPoolOfGoneReader(f);
        return false;
    }
    f.key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
        REDACursor_getKeyFnc(f.readerCursor));
    f.readerRO = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
        REDACursor_getReadOnlyAreaFnc(f.readerCursor));
    f.readerRW = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
        REDACursor_modifyReadWriteArea(f.readerCursor, nullptr));
    if (f.readerRW == nullptr) {
        fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, READER_TABLE);
        findCopyPoolOfGoneReader(f);
        return false;
    }
    if ((f.writerCursor = f.frame->start(f.service->writerCursors[1], WRITER_TABLE)) == nullptr) {
        findCopyPoolOfGoneReader(f);
        return false;
    }
    const uint32_t oid = f.key->writerOid;
    if (!REDACursor_gotoKeyEqual(f.writerCursor, nullptr, &oid)) {
        fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, WRITER_TABLE);
        return false;
    }
    f.ro = static_cast<const COMMENDSrWriterServiceWriterRO *>(
        REDACursor_getReadOnlyAreaFnc(f.writerCursor));
    f.copyPool = f.ro->nackBitmapPool;
    f.rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(f.writerCursor, nullptr));
    if (f.rw == nullptr) {
        fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return false;
    }
    if ((f.readerRW->flags & COMMEND_SR_WRITER_READER_FLAG_IN_USE) == 0) return false;
    if (f.rw->sampleListener == nullptr || f.rw->activityListener == nullptr) return false;
    f.heartbeatKind = COMMENDSrWriterService_heartbeatKindOf(f.rw);
    return true;
}

/* Steps 3 and 4. Returns: false when the event ends here. */
bool takeRequest(Firing &f)
{
    COMMENDSrWriterServiceRemoteReaderRW *r = f.readerRW;
    for (REDAWeakReference &d : f.multicastDestinationList) d = REDA_WEAK_REFERENCE_INVALID;
    if (r->groupCount < 1) {
        const MIGRtpsBitmap *source =
            f.storage->nackCopy != nullptr ? f.storage->nackCopy : &r->nackBitmap;
        MIGRtpsBitmap_copy(&f.repairSet, source, source->numBits);
        resetBitmap(&r->nackBitmap, r->ackedSn);
        f.answerOwed = (r->flags & COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING) != 0;
        r->flags &= ~COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING;
        f.readerGuid = f.key->remoteReaderGuid;
        f.byMulticast = 0;
        return true;
    }
    if ((f.groupCursor = f.frame->start(f.service->groupCursor, GROUP_TABLE)) == nullptr)
        return false;
    const int groups = r->groupCount < COMMEND_SR_WRITER_DESTINATION_COUNT_MAX
                           ? r->groupCount
                           : COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
    for (int i = 0; i < groups; ++i) {
        if (!REDACursor_gotoWeakReference(f.groupCursor, nullptr, &r->groups[i])) {
            fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, GROUP_TABLE);
            return false;
        }
        const auto *groupKey =
            static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(f.groupCursor));
        auto *g = static_cast<COMMENDSrWriterServiceGroupRW *>(
            REDACursor_modifyReadWriteArea(f.groupCursor, nullptr));
        if (g == nullptr) {
            fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, GROUP_TABLE);
            return false;
        }
        if (i == 0) {
            MIGRtpsBitmap_copy(&f.repairSet, &g->nackBitmap, g->nackBitmap.numBits);
        } else {
            MIGRtpsBitmap_merge(&f.repairSet, &g->nackBitmap);
        }
        if ((g->flags & COMMEND_SR_WRITER_GROUP_FLAG_RESPONSE_PENDING) != 0) f.answerOwed = 1;
        if ((g->flags & COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST) == 0) {
            /* Another reader's event answers this group, while that reader
             * lives: a first reader removed meanwhile answers nothing any
             * more, and the group's other readers would wait for ever. */
            if (REDAWeakReference_compare(&g->firstReader, &f.storage->remoteReader) != 0 &&
                REDAWeakReferenceManager_follow(g->firstReader.manager, &g->firstReader, nullptr) !=
                    nullptr) {
                REDACursor_finishReadWriteArea(f.groupCursor);
                return false;
            }
            f.readerGuid = f.key->remoteReaderGuid;
        } else {
            f.multicastDestinationList[i] = groupKey->destinationWR;
            f.byMulticast = 1;
            if (f.answerOwed && f.ro->tokenBucket == nullptr) g->lastRepairTime = *f.now;
        }
        resetBitmap(&g->nackBitmap, f.rw->firstUnackedSn);
        g->firstReader = REDA_WEAK_REFERENCE_INVALID;
        g->requestReaderCount = 0;
        g->flags &= ~(COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST |
                      COMMEND_SR_WRITER_GROUP_FLAG_RESPONSE_PENDING);
        REDACursor_finishReadWriteArea(f.groupCursor);
    }
    return true;
}

/* Steps 5 to 10. Returns: false when the request is not answered. */
bool prepareSet(Firing &f)
{
    MIGRtpsBitmap_getFirstBit(&f.repairSet, &f.first, 1);
    if (REDASequenceNumber_isBefore(f.rw->lastAvailableSn, f.first) && !f.answerOwed) return false;
    if (!REDASequenceNumber_isBefore(f.readerRW->lastNackFirstSn, f.first)) {
        JIXNtpTime elapsed = {0, 0};
        if (f.readerRW->lastNackTime.sec != 0x7fffffff) {
            elapsed = JIXNtpTime_subtract(*f.now, f.readerRW->lastNackTime);
        }
        if (JIXNtpTime_compare(elapsed, f.rw->nackSuppressionDuration) < 0) return false;
    }
    f.readerRW->lastNackFirstSn = f.first;
    MIGRtpsBitmap_shift(&f.repairSet, &f.first);
    MIGRtpsBitmap_truncate(&f.repairSet, &f.rw->lastAvailableSn);
    MIGRtpsBitmap_invert(&f.repairSet);
    MIGRtpsBitmap_compressTrailingOnes(&f.repairSet);
    f.lastCovered = lastCoveredBy(f.repairSet);
    return true;
}

/* Enters a locator's read-write area. Returns: it, or NULL (logged). */
COMMENDWriterServiceLocatorRW *enterLocator(Firing &f, const REDAWeakReference &locator)
{
    if (!REDACursor_gotoWeakReference(f.locatorCursor, nullptr, &locator)) {
        fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, LOCATOR_TABLE);
        return nullptr;
    }
    auto *l = static_cast<COMMENDWriterServiceLocatorRW *>(
        REDACursor_modifyReadWriteArea(f.locatorCursor, nullptr));
    if (l == nullptr) fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, LOCATOR_TABLE);
    return l;
}

/* Steps 11 and 12. Returns: false when the event ends here. */
bool findHighestAnnounced(Firing &f)
{
    if ((f.locatorCursor = f.frame->start(f.service->writerLocatorCursors[0], LOCATOR_TABLE)) ==
        nullptr) {
        return false;
    }
    f.highSn = REDASequenceNumber{0, 0};
    f.highVSn = REDASequenceNumber{0, 0};
    f.destinationCount = 0;
    const bool async = f.ro->tokenBucket != nullptr;
    if (!async && f.ro->pushOnWrite == 0) {
        f.highSn = f.rw->lastAvailableSn;
        f.highVSn = f.rw->lastAvailableVirtualSn;
        return true;
    }
    const COMMENDSrWriterServiceRemoteReaderRW *r = f.readerRW;
    const bool multicast = r->multicastCount >= 1;
    const int count = multicast ? r->multicastCount : r->unicastLocatorCount;
    const REDAWeakReference *locators = multicast ? r->multicastLocators : r->unicastLocators;
    const REDAWeakReference *destinations =
        multicast ? r->multicastDestinations : r->unicastDestinations;
    for (int i = 0; i < count && i < COMMEND_SR_WRITER_DESTINATION_COUNT_MAX; ++i) {
        COMMENDWriterServiceLocatorRW *l = enterLocator(f, locators[i]);
        if (l == nullptr) return false;
        if (REDASequenceNumber_isBefore(f.highSn, l->highestSnAnnounced))
            f.highSn = l->highestSnAnnounced;
        if (REDASequenceNumber_isBefore(f.highVSn, l->highestVirtualSnAnnounced)) {
            f.highVSn = l->highestVirtualSnAnnounced;
        }
        if (async && f.destinationCount < f.service->maxDestinations) {
            f.destinations[f.destinationCount++] = destinations[i];
        }
        REDACursor_finishReadWriteArea(f.locatorCursor);
    }
    if (f.ro->pushOnWrite == 0) {
        f.highSn = f.rw->lastAvailableSn;
        f.highVSn = f.rw->lastAvailableVirtualSn;
    }
    return true;
}

/* The asynchronous answer, steps 14 to 17. */
struct AsyncAnswer {
    Firing *f;
    const REDAWeakReference *jobLocators;
    int jobLocatorCount;
    bool gapOpen;
    REDASequenceNumber gapStart;
    int messageBegun;
    JIXEventJobDispatcherDefinedJob *job; /* defined and not yet finalized */
    bool jobDefined;                      /* some job was defined */
    REDASequenceNumber next;
};

bool sendGap(AsyncAnswer &a, const REDASequenceNumber &start, const REDASequenceNumber &end)
{
    Firing &f = *a.f;
    if (!COMMENDSrWriterService_sendGapToRR(f.service, nullptr, &a.messageBegun, &start, &end,
                                            f.destinationCount, f.destinations, &f.key->writerOid,
                                            f.rw, &f.readerGuid, f.readerRO, f.readerRW,
                                            f.locatorCursor, f.now, f.worker)) {
        fail(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "send GAP");
        return false;
    }
    return true;
}

JIXEventJobDispatcher *dispatcherOf(const Firing &f) { return f.service->facade->jobDispatcher; }

/* Lets the defined job go. Returns: false (logged) when that fails. */
bool finalizeJob(AsyncAnswer &a)
{
    if (a.job == nullptr) return true;
    JIXEventJobDispatcherDefinedJob *job = a.job;
    a.job = nullptr;
    if (!JIXEventJobDispatcher_finalizeJob(dispatcherOf(*a.f), job, a.f->worker)) {
        fail(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "finalize job");
        return false;
    }
    return true;
}

void giveBack(Firing &f, MIGGeneratorSample *sample)
{
    COMMENDSrWriterService_returnLocatorsSerializedData(sample, f.ro, f.rw, f.worker);
    const COMMENDWriterSampleListener *l = f.rw->sampleListener;
    l->onDataLoanFinish(l, sample, &f.ro->writerHandle, f.worker);
}

/* Step 15.3: counts a filtered sample on every job locator. */
bool countFiltered(AsyncAnswer &a, MIGGeneratorSample *sample)
{
    Firing &f = *a.f;
    for (int i = 0; i < a.jobLocatorCount; ++i) {
        COMMENDWriterServiceLocatorRW *l = enterLocator(f, a.jobLocators[i]);
        if (l == nullptr) return false;
        if (!COMMENDSrWriterService_getLocatorSerializedData(sample, l, f.ro, f.rw, f.worker)) {
            REDACursor_finishReadWriteArea(f.locatorCursor);
            break;
        }
        const int index = l->designatedEncapsulationIndex;
        int length = 0;
        if (sample->serializedData != nullptr && index >= 0 && index < f.ro->encapsulationCount) {
            length = sample->serializedData[index].length;
        } else if (sample->serializedData != nullptr && f.ro->encapsulationCount == 0) {
            length = sample->serializedData[0].length;
        }
        COMMENDSrWriterService_countOnWriter(
            f.rw->statisticsRef != nullptr ? f.rw->statisticsRef : &f.rw->statistics,
            COMMEND_SR_WRITER_SEND_KIND_FILTERED, length);
        COMMENDSrWriterService_countOnReader(f.readerRW->statisticsRef != nullptr
                                                 ? f.readerRW->statisticsRef
                                                 : &f.readerRW->statistics,
                                             COMMEND_SR_WRITER_SEND_KIND_FILTERED, length);
        COMMENDSrWriterService_countOnLocator(
            l->statistics != nullptr ? l->statistics : &l->statisticsBlock,
            COMMEND_SR_WRITER_SEND_KIND_FILTERED, length);
        COMMENDSrWriterService_returnLocatorsSerializedData(sample, f.ro, f.rw, f.worker);
        REDACursor_finishReadWriteArea(f.locatorCursor);
    }
    return true;
}

/* Step 15.5.5: schedules the job on every job locator.
 * Returns: false when the event ends; *serializeFailed tells step 15.5.7
 * to cover the sample with a GAP. */
bool scheduleOnLocators(AsyncAnswer &a, MIGGeneratorSample *sample, bool *serializeFailed)
{
    Firing &f = *a.f;
    *serializeFailed = false;
    for (int i = 0; i < a.jobLocatorCount; ++i) {
        COMMENDWriterServiceLocatorRW *l = enterLocator(f, a.jobLocators[i]);
        if (l == nullptr) return false;
        unsigned char priority[JIX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE];
        COMMENDSrWriterService_samplePriority(dispatcherOf(f), l->agent, f.rw->publicationPriority,
                                              CONTEXT, priority);
        if (!COMMENDSrWriterService_getLocatorSerializedData(sample, l, f.ro, f.rw, f.worker)) {
            REDACursor_finishReadWriteArea(f.locatorCursor);
            *serializeFailed = true;
            break;
        }
        const int index = l->designatedEncapsulationIndex;
        int32_t length = 0;
        if (sample->serializedData != nullptr && index >= 0 && index < f.ro->encapsulationCount) {
            length = sample->serializedData[index].length;
        }
        COMMENDSrWriterServiceScheduledJobStorage scheduled;
        std::memset(&scheduled, 0, sizeof scheduled);
        scheduled.remoteReader = f.storage->remoteReader;
        if (f.ro->rtpsOverhead + length > l->destinationMessageSizeMax) {
            if (!f.ro->fragmentationEnabled) {
                REDACursor_finishReadWriteArea(f.locatorCursor);
                fail(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s,
                     "fragment data. Not supported by this writer.");
                return false;
            }
            scheduled.nextFragment = 1;
        }
        scheduled.fragmentCredit = 0;
        scheduled.encapsulationIndex = l->designatedEncapsulationIndex;
        const int32_t size = length > 0 ? length : 1;
        alignas(8) unsigned char storage[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
        std::memset(storage, 0, sizeof storage);
        std::memcpy(storage, &scheduled, sizeof scheduled);
        int32_t result = 0;
        JIXEventJobDispatcher_scheduleJob(dispatcherOf(f), &result, l->agent, a.job, priority, 0,
                                          &size, storage, f.worker);
        REDACursor_finishReadWriteArea(f.locatorCursor);
        if (result == 1) {
            fail(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s,
                 "schedule job. Increase outstanding_asynchronous_sample_allocation.");
            return false;
        }
    }
    return true;
}

/* Step 15 for one sample found and not filtered. Returns: false when the
 * event ends (the sample is given back). */
bool answerWithJob(AsyncAnswer &a, const REDASequenceNumber &sn, MIGGeneratorSample *sample)
{
    Firing &f = *a.f;
    if (a.gapOpen) {
        a.gapOpen = false;
        if (!sendGap(a, a.gapStart, sn)) {
            giveBack(f, sample);
            return false;
        }
    }
    REDASequenceNumber beforeNext = a.next;
    REDASequenceNumber_minusminus(&beforeNext);
    if (!REDASequenceNumber_isEqual(beforeNext, sn)) {
        a.gapOpen = true;
        a.gapStart = REDASequenceNumber_successor(sn);
    }
    /* The dispatcher copies whole 64-octet storages. */
    alignas(8) unsigned char definition[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
    std::memset(definition, 0, sizeof definition);
    COMMENDSrWriterServiceSampleJobStorage job;
    std::memset(&job, 0, sizeof job); /* no heartbeat flags: repairs carry none */
    job.sn = sn;
    std::memcpy(definition, &job, sizeof job);
    int32_t result = 0;
    a.job = JIXEventJobDispatcher_defineJob(dispatcherOf(f), &result, f.rw->repairSampleJobGroup, 1,
                                            nullptr, definition, f.worker);
    if (a.job == nullptr || result == 1) {
        a.job = nullptr;
        fail(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s,
             "define repair job. Increase outstanding_asynchronous_sample_allocation.");
        giveBack(f, sample);
        return false;
    }
    a.jobDefined = true;
    if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) printJobLine(f.now, f.key->writerOid, sn);
    bool serializeFailed = false;
    const bool scheduled = scheduleOnLocators(a, sample, &serializeFailed);
    giveBack(f, sample);
    if (!scheduled) return false;
    if (!finalizeJob(a)) return false;
    MIGRtpsBitmap_setBit(&f.repairSet, &sn, 1);
    if (serializeFailed && !sendGap(a, sn, REDASequenceNumber_successor(sn))) return false;
    return true;
}

bool answerAsync(AsyncAnswer &a)
{
    Firing &f = *a.f;
    const COMMENDWriterSampleListener *listener = f.rw->sampleListener;
    REDASequenceNumber sn;
    a.next = f.first;
    while (MIGRtpsBitmap_getFirstBit(&f.repairSet, &sn, 0) &&
           !REDASequenceNumber_isBefore(f.highSn, sn)) {
        /* The open GAP ends before the next held number when the request
         * skips it (as in the synchronous repair). */
        if (a.gapOpen && REDASequenceNumber_isBefore(a.next, sn)) {
            a.gapOpen = false;
            if (!sendGap(a, a.gapStart, a.next)) return false;
        }
        /* 15.1 */
        a.next = sn;
        MIGGeneratorSample *sample = nullptr;
        int32_t found = 0;
        REDASequenceNumber further = sn;
        COMMENDFilterStatusWord filter = {0, 1};
        if (!listener->onDataRequest(listener, &sample, &found, &f.rw->firstAvailableSn, &a.next,
                                     &f.rw->firstAvailableVirtualSn, &further, 0,
                                     &f.ro->writerHandle, &sn, f.readerRW->filterIndex,
                                     reinterpret_cast<int32_t *>(&filter), f.now,
                                     &f.readerRO->reportedReaderGuid, f.worker)) {
            if (found == COMMEND_WRITER_SAMPLE_HELD) {
                /* Kept, but not to be lent now: the answer ends before it
                 * with the jobs defined so far (an open GAP ends there
                 * too); the reader asks for it again (no GAP: it is not
                 * gone). */
                a.next = sn;
                break;
            }
            fail(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "request data");
            return false;
        }
        bool lastOne = false;
        bool held = found != 0 && sample != nullptr;
        if (REDASequenceNumber_isEqual(a.next, sn)) {
            a.next = REDASequenceNumber_successor(sn);
            lastOne = held;
        }
        /* By multicast the jobs answer every reader of the group, each
         * filtering for itself: what this reader's filter drops goes as
         * when no result is known (a GAP would make the others skip it). */
        if (held && !f.byMulticast && (filter.state & 1u) == 0 && (filter.status & 1u) != 0) {
            /* 15.3: dropped by the reader's filter. */
            const bool counted = countFiltered(a, sample);
            const COMMENDWriterSampleListener *l = f.rw->sampleListener;
            l->onDataLoanFinish(l, sample, &f.ro->writerHandle, f.worker);
            if (!counted) return false;
            MIGRtpsBitmap_setBit(&f.repairSet, &sn, 1);
            if (!a.gapOpen) {
                a.gapOpen = true;
                a.gapStart = sn;
            }
            held = false;
        } else if (!held && !a.gapOpen &&
                   !REDASequenceNumber_isBefore(sn, f.rw->firstAvailableSn)) {
            /* 15.2 */
            a.gapOpen = true;
            a.gapStart = sn;
        }
        if (!held) {
            /* 15.4 */
            if (REDASequenceNumber_isBefore(sn, f.rw->firstAvailableSn)) {
                MIGRtpsBitmap_shift(&f.repairSet, &f.rw->firstAvailableSn);
                MIGRtpsBitmap_truncate(&f.repairSet, &f.lastCovered);
                continue;
            }
        } else if (!answerWithJob(a, sn, sample)) {
            return false;
        }
        /* 15.6 */
        if (lastOne) break;
        MIGRtpsBitmap_shift(&f.repairSet, &a.next);
        MIGRtpsBitmap_truncate(&f.repairSet, &f.lastCovered);
    }
    /* 16. */
    if (a.gapOpen) {
        a.gapOpen = false;
        if (!sendGap(a, a.gapStart, a.next)) return false;
    }
    /* 17. */
    if (a.messageBegun) {
        if (f.answerOwed && !a.jobDefined) {
            COMMENDWriterService_raiseCount(&f.rw->heartbeatCount);
            /* The history may have moved past what was announced. */
            const REDASequenceNumber last =
                COMMENDSrWriterService_heartbeatLastSn(f.rw->firstAvailableSn, f.highSn);
            const REDASequenceNumber lastVirtual =
                COMMENDSrWriterService_heartbeatLastSn(f.rw->firstAvailableVirtualSn, f.highVSn);
            if (!MIGGenerator_addHeartbeat(f.service->facade->generator, 0, &f.readerGuid,
                                           f.key->writerOid, &f.rw->firstAvailableSn, &last,
                                           &f.rw->firstAvailableVirtualSn, &lastVirtual,
                                           f.rw->heartbeatCount, f.heartbeatKind, f.worker)) {
                fail(JIX_LOG_BIT_EXCEPTION, &MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
                return false;
            }
            f.readerRW->lastHeartbeatTime = *f.now;
            if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
                printHeartbeatLine(HEARTBEAT_LINE, CONTEXT, f.now, f.key->writerOid,
                                   f.rw->firstAvailableSn, last, f.rw->heartbeatCount);
            }
            countHeartbeat(f.service, f.rw, f.readerRO, f.readerRW, f.locatorCursor, f.worker);
        }
        f.readerRW->lastNackTime = *f.now;
        if (!MIGGenerator_finishMessage(f.service->facade->generator, f.worker)) {
            fail(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
            return false;
        }
    }
    return true;
}

}  // namespace

void COMMENDSrWriterService_samplePriority(JIXEventJobDispatcher *dispatcher,
                                           JIXEventJobDispatcherAgent *agent,
                                           int32_t publicationPriority, const char *context,
                                           void *attributeOut)
{
    static const COMMENDWriterServiceJobSchedulingRecord RESEND = {0, {0, 0}};
    std::memset(attributeOut, 0, JIX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE);
    std::memcpy(attributeOut, &publicationPriority, sizeof publicationPriority);
    if (agent != nullptr) {
        JIXEventJobDispatcher_getJobPriorityAttribute(dispatcher, agent, attributeOut, &RESEND);
    }
    int32_t priority = 0;
    std::memcpy(&priority, attributeOut, sizeof priority);
    COMMENDLog_logContext(PRIORITY_LOG_BIT, SUBMODULE, context,
                          &COMMEND_LOG_PUBLISHER_SAMPLE_PRIORITY_d, static_cast<int>(priority));
}

int COMMENDSrWriterService_onSendDataEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *,
                                           JIXNtpTime *, const JIXNtpTime *now, const JIXNtpTime *,
                                           const JIXNtpTime *, const void *storage,
                                           REDAWorker *worker)
{
    REDACursorFrameOf<4> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, CONTEXT, worker);
    Firing f;
    std::memset(&f, 0, sizeof f);
    f.frame = &frame;
    f.service = COMMENDSrWriterService_ofEventListener(listener);
    f.storage = static_cast<const COMMENDSrWriterServiceSendDataEventStorage *>(storage);
    f.now = now;
    f.worker = worker;
    /* 1. */
    f.destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, f.service->destinationArrays[0]));
    if (f.destinations == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                              &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        findCopyPoolOfGoneReader(f);
        return 0;
    }
    if (!findRecords(f) || !takeRequest(f) || !prepareSet(f) || !findHighestAnnounced(f)) {
        endFiring(f);
        return 0;
    }
    if (f.ro->tokenBucket == nullptr) {
        /* 13. */
        if (!COMMENDSrWriterService_sendSyncRepairData(
                f.service, f.byMulticast, f.answerOwed, &f.highSn, &f.highVSn, &f.first,
                &f.repairSet, f.ro, f.rw, f.key, f.readerRO, f.readerRW, f.multicastDestinationList,
                now, worker)) {
            fail(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "send repair");
        }
        endFiring(f);
        return 0;
    }
    /* 14. */
    AsyncAnswer a;
    std::memset(&a, 0, sizeof a);
    a.f = &f;
    if (f.byMulticast) {
        a.jobLocators = f.readerRW->multicastLocators;
        a.jobLocatorCount = f.readerRW->multicastCount;
    } else {
        /* The reader's own repair: at its multicast locators when it has
         * no unicast one, or its samples would go nowhere. */
        a.jobLocators = COMMENDSrWriterService_readerLocators(f.readerRW, &a.jobLocatorCount);
    }
    answerAsync(a);
    /* A job defined before a failure is let go too, or the dispatcher
     * would keep it (and its storage) for ever. */
    finalizeJob(a);
    endFiring(f);
    return 0;
}
