/* PsServiceReaderSampleListener: the match frame every reader callback
 * opens, the reactivation of an inactive match, the historical-data
 * bookkeeping, and new data (PsServiceReaderDelivery.h).
 *
 * Design notes.
 * 1. A sample costs three look-ups by weak reference (match, remote
 *    writer, reader) through the worker's cursors and one queue call per
 *    remote writer queue; nothing is allocated.
 * 2. Liveliness reports hang on the pair (one local reader and one remote
 *    writer), not on the writer: the active channels of a pair are counted
 *    on its primary record (channel 0), which also carries the pair's
 *    reported flag. A reader learns BECAME_ACTIVE when its first channel
 *    of the writer turns active, whatever other readers of the writer do.
 *    The writer's own count of active channels follows as before.
 * 3. The marks on the match and reader records are given up before the
 *    queues run (their cursors stay, and with them the subscriber's area),
 *    so the notification's listeners may open the reader again.
 * 4. Linking makes a match record under its reader's record area, so the
 *    two open records usually share one area: the area kept for the match
 *    then keeps the reader's too, and the reader's modification ends
 *    without a second entry (which would only raise the area's count). */
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/PresentationWorkerStat.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/ZeroInPieces.h"
#include "datastruct/Cursor.h"
#include "platform/Semaphore.h"

#include <cstddef>
#include <cstring>

const JIXLogMessageRecord PRES_LOG_PS_SERVICE_SECURITY_INFO_xxxxxxxxs = {
    0x2173A40,
    "[Local Participant: %x %x %x | Local Endpoint %x] [Remote Participant: %x %x %x | "
    "Remote Endpoint: %x] security: %s\n"};

namespace {

const char *const NEW_DATA = "PRESPsService_readerSampleListenerOnNewData";
constexpr REDASequenceNumber ALL_ONES = {-1, 0xFFFFFFFFu};

void logAt(int level, const char *context, const JIXLogMessageRecord *message, const char *table)
{
    PRESLog_logContext(level, PRES_SUBMODULE_MASK_PS_SERVICE, context, message, table);
}

bool isAllOnes(const REDASequenceNumber &sn)
{
    return sn.high == ALL_ONES.high && sn.low == ALL_ONES.low;
}

/* Starts perWorker's cursor and goes to wr; failures logged (the goto at
 * gotoLevel). Inlined into its three callers, which every received sample
 * runs: the frame's fields then stay in registers. Returns: the cursor,
 * for the caller to finish, or NULL with nothing started. */
inline __attribute__((always_inline)) REDACursor *gotoRecord(
    REDACursorPerWorker *perWorker, const REDAWeakReference *wr, const char *table, int gotoLevel,
    const char *context, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *c = frame.start(perWorker, table);
    if (c == nullptr || !frame.gotoReference(c, wr, table, gotoLevel)) return nullptr;
    return frame.release();
}

/* Opens the remote writer of the match for modification (design note 1).
 * Returns: its area with *cursorOut, or NULL (logged). */
PRESPsServiceRemoteWriterRW *openRemoteWriter(PRESPsService *service,
                                              const PRESPsServiceMatchingRO *ro,
                                              REDACursor **cursorOut, const char *context,
                                              REDAWorker *worker)
{
    const char *table = PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER;
    REDACursor *c = gotoRecord(service->remoteWriterCursor[0], &ro->remoteEndpoint, table,
                               JIX_LOG_BIT_WARN, context, worker);
    if (c == nullptr) return nullptr;
    auto *w = static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    if (w == nullptr) {
        REDACursor_finish(c);
        logAt(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
        return nullptr;
    }
    *cursorOut = c;
    return w;
}

/* PRESPsService_releaseKeepingArea and PRESPsService_leaveHeldArea, inlined
 * into the frame's release and close, which every received sample runs. */
inline __attribute__((always_inline)) REDAExclusiveArea *releaseKeeping(REDACursor *cursor,
                                                                        const char *context,
                                                                        REDAWorker *worker)
{
    REDAExclusiveArea *area = REDACursor_getRecordEAFnc(cursor);
    if (area == nullptr || !REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        REDACursor_unfreezeReadWriteAreaFnc(cursor);
        return nullptr;
    }
    REDACursor_finishReadWriteArea(cursor);
    return area;
}

inline __attribute__((always_inline)) void leaveHeld(REDAExclusiveArea *area, const char *context,
                                                     REDAWorker *worker)
{
    if (area == nullptr) return;
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

/* The channel of the match: its key's object id against the writer's. */
int64_t channelOf(const PRESPsServiceMatchKey *key, const PRESPsServiceMatchingRW *match)
{
    return (static_cast<int64_t>(key->remoteGuid.objectId) -
            static_cast<int64_t>(match->remoteWriterGuid.objectId)) >> 8;
}

}  // namespace

/* ========================================================================
 * The match frame */

void *PRESPsService_remoteWriterQueueOfNode(REDAInlineListNode *node, bool keyless)
{
    char *at = reinterpret_cast<char *>(node);
    if (keyless) {
        return at - offsetof(PRESPsReaderQueueRemoteWriterQueue, matchingNode);
    }
    return at - offsetof(PRESCstReaderCollatorRemoteWriterQueue, serviceLink);
}

void *PRESPsService_mainRemoteWriterQueue(const PRESPsServiceMatchingRW *match, bool keyless)
{
    return keyless ? static_cast<void *>(match->keylessMainQueue)
                   : static_cast<void *>(match->keyedMainQueue);
}

namespace {

/* Runs the keyless or the keyed operation (by the reader's entity kind) on
 * every remote writer queue of match, in its reader queue. */
void eachMatchingRemoteWriterQueue(uint32_t readerObjectId, PRESPsServiceMatchingRW *match,
                                   void (*keylessOperation)(PRESPsReaderQueue *,
                                                            PRESPsReaderQueueRemoteWriterQueue *),
                                   void (*keyedOperation)(PRESCstReaderCollator *,
                                                          PRESCstReaderCollatorRemoteWriterQueue *))
{
    const bool keyless = PRESPsService_isKeylessQueueKind(readerObjectId);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&match->remoteWriterQueues); n != nullptr;
         n = n->next) {
        void *rwq = PRESPsService_remoteWriterQueueOfNode(n, keyless);
        if (keyless) {
            auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(rwq);
            keylessOperation(PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(w), w);
        } else {
            auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(rwq);
            keyedOperation(PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(w), w);
        }
    }
}

}  // namespace

void PRESPsService_activateMatchingRemoteWriterQueues(PRESPsService *, uint32_t readerObjectId,
                                                      PRESPsServiceMatchingRW *match)
{
    eachMatchingRemoteWriterQueue(readerObjectId, match,
                                  PRESPsReaderQueue_activateRemoteWriterQueue,
                                  PRESCstReaderCollator_activateRemoteWriterQueue);
}

void PRESPsService_startMatchingRemoteWriterQueuesInactive(uint32_t readerObjectId,
                                                           PRESPsServiceMatchingRW *match)
{
    eachMatchingRemoteWriterQueue(readerObjectId, match,
                                  PRESPsReaderQueue_startRemoteWriterQueueInactive,
                                  PRESCstReaderCollator_startRemoteWriterQueueInactive);
}

int PRESPsService_openReaderMatchFrame(PRESPsServiceReaderMatchFrame *f, PRESPsService *service,
                                       const void *remoteWriterRO, const char *context,
                                       REDAWorker *worker)
{
    /* The whole frame, cleared in pieces: as one clear it was a string
     * store, a good part of a delivery's time. */
    PRESZero_inPieces<sizeof *f>(f);
    f->service = service;
    f->context = context;
    f->worker = worker;
    const char *table = PRES_PS_SERVICE_TABLE_NAME_RRW;
    /* The reliability services' reference begins with the match's. */
    const auto *wr = static_cast<const REDAWeakReference *>(remoteWriterRO);
    f->matchCursor = gotoRecord(service->readerWriterMatchCursor[0], wr, table, JIX_LOG_BIT_WARN,
                                context, worker);
    if (f->matchCursor == nullptr) return 0;
    f->key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(f->matchCursor));
    f->ro =
        static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(f->matchCursor));
    f->match = static_cast<PRESPsServiceMatchingRW *>(
        REDACursor_modifyReadWriteArea(f->matchCursor, nullptr));
    if (f->match == nullptr) {
        logAt(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_GET_FAILURE_s, table);
        PRESPsService_closeReaderMatchFrame(f);
        return 0;
    }
    return 1;
}

int PRESPsService_openReaderOfMatchFrame(PRESPsServiceReaderMatchFrame *f, REDAWorker *worker)
{
    const char *table = PRES_PS_SERVICE_TABLE_NAME_READER;
    f->readerCursor =
        gotoRecord(f->service->readerCursor[PRES_PS_SERVICE_READER_DELIVERY_SLOT],
                   &f->ro->localEndpoint, table, JIX_LOG_BIT_EXCEPTION, f->context, worker);
    if (f->readerCursor == nullptr) return 0;
    f->reader = static_cast<PRESPsServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(f->readerCursor, nullptr));
    if (f->reader == nullptr) {
        logAt(JIX_LOG_BIT_EXCEPTION, f->context, &JIX_LOG_GET_FAILURE_s, table);
        return 0;
    }
    if (f->reader->reader.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(table, f->context);
        return 0;
    }
    return 1;
}

PRESPsServiceMatchingRW *PRESPsService_pairRecordOfMatchFrame(PRESPsServiceReaderMatchFrame *f,
                                                              REDAWorker *worker)
{
    if (f->match->firstChannel || channelOf(f->key, f->match) == 0) return f->match;
    if (f->pairCursor == nullptr) {
        const char *table = PRES_PS_SERVICE_TABLE_NAME_RRW;
        REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, f->context, worker);
        REDACursor *c = frame.start(f->service->readerWriterMatchCursor[1], table);
        if (c == nullptr) return nullptr;
        PRESPsServiceMatchKey primary = *f->key;
        primary.remoteGuid.objectId = f->match->remoteWriterGuid.objectId;
        PRESPsServiceMatchingRW *rw = nullptr;
        if (REDACursor_gotoKeyEqual(c, nullptr, &primary)) {
            rw = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        }
        if (rw == nullptr) {
            frame.fail(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, table);
            return nullptr;
        }
        f->pairCursor = frame.release();
        f->pair = rw;
    }
    return f->pair;
}

int PRESPsService_reactivateMatchFrame(PRESPsServiceReaderMatchFrame *f,
                                       PRESPsServiceRemoteWriterRW *writer, REDAWorker *worker)
{
    if (f->match->state != PRES_PS_SERVICE_MATCH_STATE_INACTIVE) return 1;
    /* Design note 2; the pair first, so that nothing moves without it. */
    PRESPsServiceMatchingRW *pair = PRESPsService_pairRecordOfMatchFrame(f, worker);
    if (pair == nullptr) return 0;
    PRESPsService_activateMatchingRemoteWriterQueues(f->service, f->reader->reader.guid.objectId,
                                                     f->match);
    /* the match and the writer's record are copied by others (the
     * activity check) without their areas */
    PRESPsService_storeRecordField(&f->match->state, PRES_PS_SERVICE_MATCH_STATE_ACTIVE);
    f->reactivated = 1;
    PRESPsService_storeRecordField(&writer->activeChannelCount,
                                   PRESPsService_saturatingAdd(writer->activeChannelCount, 1));
    f->becameActive = pair->activePairChannelCount == 0;
    f->reported = pair->matchReported;
    PRESPsService_setActivePairChannelCount(
        pair, PRESPsService_saturatingAdd(pair->activePairChannelCount, 1));
    /* a sample the writer's queue kept for room while it was inactive
     * waits for this retry (PsServiceReaderTimers.cpp, design note 7) */
    PRESPsReader_postEveryRetryCommitForRejectedSamplesEA(f->reader, f->context);
    return 1;
}

int PRESPsService_reactivateMatchFrameOpeningWriter(PRESPsServiceReaderMatchFrame *f,
                                                    REDAWorker *worker)
{
    if (f->match->state != PRES_PS_SERVICE_MATCH_STATE_INACTIVE) return 1;
    REDACursor *c = nullptr;
    PRESPsServiceRemoteWriterRW *w = openRemoteWriter(f->service, f->ro, &c, f->context, worker);
    if (w == nullptr) return 0;
    const int ok = PRESPsService_reactivateMatchFrame(f, w, worker);
    REDACursor_finish(c);
    return ok;
}

void PRESPsService_releaseMatchFrame(PRESPsServiceReaderMatchFrame *f, REDAWorker *worker)
{
    if (f->pairCursor != nullptr) {
        REDACursor_finish(f->pairCursor);
        f->pairCursor = nullptr;
        f->pair = nullptr;
    }
    f->held[0] = releaseKeeping(f->matchCursor, f->context, worker);
    if (f->readerCursor != nullptr) {
        /* Design note 4. */
        if (f->held[0] != nullptr && REDACursor_getRecordEAFnc(f->readerCursor) == f->held[0]) {
            REDACursor_finishReadWriteArea(f->readerCursor);
        } else {
            f->held[1] = releaseKeeping(f->readerCursor, f->context, worker);
        }
    }
    if (f->becameActive && f->reported) {
        PRESPsService_changeReaderLivelinessStatus(f->service, f->reader, &f->key->remoteGuid,
                                                   PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE,
                                                   worker);
        PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, f->context,
                           &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "reader", "BECAME_ACTIVE");
    }
}

void PRESPsService_closeReaderMatchFrame(PRESPsServiceReaderMatchFrame *f)
{
    if (f->pairCursor != nullptr) REDACursor_finish(f->pairCursor);
    if (f->readerCursor != nullptr) REDACursor_finish(f->readerCursor);
    if (f->matchCursor != nullptr) REDACursor_finish(f->matchCursor);
    f->pairCursor = f->readerCursor = f->matchCursor = nullptr;
    leaveHeld(f->held[1], f->context, f->worker);
    leaveHeld(f->held[0], f->context, f->worker);
    f->held[0] = f->held[1] = nullptr;
}

REDAExclusiveArea *PRESPsService_releaseKeepingArea(REDACursor *cursor, const char *context,
                                                    REDAWorker *worker)
{
    return releaseKeeping(cursor, context, worker);
}

void PRESPsService_leaveHeldArea(REDAExclusiveArea *area, const char *context, REDAWorker *worker)
{
    leaveHeld(area, context, worker);
}

JIXNtpTime PRESPsService_receptionTimestamp(const PRESPsService *service, const JIXNtpTime *now)
{
    const COMMENDFacade *facade = service->facade;
    JIXNtpTime t = *now;
    if (facade != nullptr && facade->externalClock != nullptr &&
        facade->externalClock != facade->clock) {
        if (!facade->externalClock->getTime(facade->externalClock, &t)) t = *now;
    }
    return t;
}

/* ========================================================================
 * Historical data */

bool PRESPsService_waitsForHistoricalData(const PRESPsServiceMatchingRW *match)
{
    const PRESPsServiceMatchingRW &d = *match;
    return isAllOnes(d.historicalDataEnd) ||
           !REDASequenceNumber_isAfter(d.commitPosition, d.historicalDataEnd);
}

void PRESPsService_refreshCommitPosition(PRESPsServiceMatchingRW *d, bool keyless)
{
    void *main = PRESPsService_mainRemoteWriterQueue(d, keyless);
    if (main == nullptr) return;
    REDASequenceNumber position = d->commitPosition;
    if (keyless) {
        auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(main);
        PRESPsReaderQueue_getRemoteWriterNextCommittalSn(
            PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(w), &position, w);
    } else {
        auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(main);
        PRESCstReaderCollator_getRemoteWriterNextCommittalSn(
            PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(w), &position, w);
    }
    /* the match is open; other threads copy it without its area */
    REDACursor_storeReadWriteWords(&d->commitPosition, &position, sizeof position);
}

namespace {

/* PRESPsService_keepHistoricalData with the reader's queue kind in hand
 * (new data has it for its whole walk). */
inline __attribute__((always_inline)) int keepHistorical(PRESPsServiceReaderMatchFrame *f,
                                                         int reactivated, bool keyless)
{
    PRESPsServiceMatchingRW &d = *f->match;
    PRESPsServiceReaderRW *r = f->reader;
    if (PRESPsService_mainRemoteWriterQueue(&d, keyless) == nullptr ||
        !PRESPsService_waitsForHistoricalData(&d)) {
        return 1;
    }
    PRESPsService_refreshCommitPosition(&d, keyless);
    if (!d.countedForReader) return 1;
    if (reactivated) {
        if (PRESPsService_waitsForHistoricalData(&d)) ++r->pendingHistoricalDataCount;
        return 1;
    }
    if (isAllOnes(d.historicalDataEnd) || PRESPsService_waitsForHistoricalData(&d)) return 1;
    if (--r->pendingHistoricalDataCount == 0 && r->historicalDataSemaphore != nullptr &&
        JIXOsapiSemaphore_give(r->historicalDataSemaphore) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE, f->context,
                           &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

}  // namespace

int PRESPsService_keepHistoricalData(PRESPsServiceReaderMatchFrame *f, int reactivated)
{
    return keepHistorical(f, reactivated,
                          PRESPsService_isKeylessQueueKind(f->reader->reader.guid.objectId));
}

/* ========================================================================
 * New data */

namespace {

/* Steps before the queues: the refusals in their order. Returns: 1 to
 * deliver with *cryptoOut and *strengthOut; 0 refused (logged but the
 * writer that is not ready). */
int admit(PRESPsServiceReaderMatchFrame *f, const MIGGeneratorSample *sample,
          const JIXNtpTime *now, void **cryptoOut, int32_t *strengthOut, REDAWorker *worker)
{
    const PRESPsServiceMatchingRW &d = *f->match;
    *cryptoOut = nullptr;
    if (d.remoteCryptoHandle != nullptr) {
        if (!d.cryptoReady) {
            MIGRtpsGuid local = {0, 0, 0, 0};
            if (f->service->participant != nullptr) {
                PRESParticipant_getGuid(f->service->participant, &local);
            }
            const MIGRtpsGuid &remote = f->key->remoteGuid;
            PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, NEW_DATA,
                               &PRES_LOG_PS_SERVICE_SECURITY_INFO_xxxxxxxxs, local.hostId,
                               local.appId, local.instanceId, f->key->localOid, remote.hostId,
                               remote.appId, remote.instanceId, remote.objectId,
                               "key material not yet received. Dropping data...");
            return 0;
        }
        if (f->key->localOid != PRES_PS_SERVICE_SECURE_VOLATILE_READER_OID) {
            *cryptoOut = d.remoteCryptoHandle;
        }
    }
    REDACursor *writerCursor = nullptr;
    PRESPsServiceRemoteWriterRW *w =
        openRemoteWriter(f->service, f->ro, &writerCursor, NEW_DATA, worker);
    if (w == nullptr) return 0;
    int ok = 0;
    const int64_t j = channelOf(f->key, f->match);
    if (!w->asserted) {
        /* a writer discovery has not filled yet: silently */
    } else if (j < 0 || j >= w->channelCount || j >= PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX) {
        PRESPsService_logError(NEW_DATA, &JIX_LOG_ANY_FAILURE_s,
                               "Internal failure: invalid remote writer's session id");
    } else {
        /* the link event copies this record without its area */
        if (REDASequenceNumber_isAfter(sample->sn, w->highestSn[j])) {
            PRESPsService_storeRecordField(&w->highestSn[j], sample->sn);
        }
        PRESPsService_storeRecordField(&w->lastReceptionTime, *now);
        if (f->match->state & PRES_PS_SERVICE_MATCH_STATE_UNMATCHED) {
            logAt(JIX_LOG_BIT_WARN, NEW_DATA, &JIX_LOG_INVALID_s,
                  PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
        } else if (PRESPsService_openReaderOfMatchFrame(f, worker)) {
            *strengthOut = REDASequenceNumber_isAfter(sample->sn, w->strengthChangeSn[j])
                               ? w->strength
                               : w->previousStrength;
            ok = PRESPsService_reactivateMatchFrame(f, w, worker);
        }
    }
    REDACursor_finish(writerCursor);
    return ok;
}

}  // namespace

void PRESPsServiceQueueResults_clear(PRESPsServiceQueueResults *r)
{
    /* Everything but the query slots' states, which count only where
     * their mask bit is set (this runs per sample and queue). */
    std::memset(r, 0, offsetof(PRESPsServiceQueueResults, queryState));
    r->queryState.changedMask = 0;
    r->rejectedKey.length = 16;
}

void PRESPsServiceQueueResults_toCommittalInfo(const PRESPsServiceQueueResults *r,
                                               PRESReaderQueueComittalInfo *info)
{
    info->dataAvailable = r->available;
    info->lostCount = r->lost;
    info->lastLostReason = r->lostReason;
    info->rejectedCount = r->rejected;
    info->lastRejectedReason = r->rejectedReason;
    std::memcpy(info->rejectedKeyHash, r->rejectedKey.value, sizeof info->rejectedKeyHash);
    info->rejectedKeyHashLength = r->rejectedKey.length;
    info->readConditionState = r->readConditionState;
    info->queryConditionState.changedMask = r->queryState.changedMask;
    for (uint32_t slots = r->queryState.changedMask; slots != 0; slots &= slots - 1u) {
        const int slot = __builtin_ctz(slots);
        info->queryConditionState.state[slot] = r->queryState.state[slot];
    }
}

PRESReaderQueueComittalInfo *PRESPsService_committalInfoOf(void *remoteWriterQueue, bool keyless,
                                                           REDAInlineList **listOut)
{
    if (keyless) {
        PRESPsReaderQueue *q = PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(
            static_cast<PRESPsReaderQueueRemoteWriterQueue *>(remoteWriterQueue));
        *listOut = PRESPsReaderQueue_getCommittalInfoList(q);
        return PRESPsReaderQueue_getCommittalInfo(q);
    }
    PRESCstReaderCollator *q = PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(
        static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(remoteWriterQueue));
    *listOut = &q->committalInfoList; /* the queue's, as the keyless getter's */
    return PRESCstReaderCollator_getCommittalInfo(q);
}

namespace {

/* PRESPsService_notifyQueueOfMatchFrame with the queue's committal info
 * and list and the queue kind already in hand. */
void notifyCommittalInfo(PRESPsServiceReaderMatchFrame *f, PRESReaderQueueComittalInfo *info,
                         REDAInlineList *list, bool keyless, PRESWorkerStat *stat,
                         const JIXNtpTime *now, const JIXNtpTime *receptionTimestamp,
                         REDAWorker *worker)
{
    if (info->node.inlineList == nullptr) REDAInlineList_addNodeToBackEA(list, &info->node);
    PRESPsService_readerNotifyOfReaderQueueChanges(f->service, list, keyless ? 0 : 1, stat, now,
                                                   receptionTimestamp, 1, f->ro->extraChannel,
                                                   worker);
}

}  // namespace

void PRESPsService_notifyQueueOfMatchFrame(PRESPsServiceReaderMatchFrame *f,
                                           void *remoteWriterQueue, PRESWorkerStat *stat,
                                           const JIXNtpTime *now,
                                           const JIXNtpTime *receptionTimestamp, REDAWorker *worker)
{
    const bool keyless = PRESPsService_isKeylessQueueKind(f->reader->reader.guid.objectId);
    REDAInlineList *list = nullptr;
    PRESReaderQueueComittalInfo *info =
        PRESPsService_committalInfoOf(remoteWriterQueue, keyless, &list);
    notifyCommittalInfo(f, info, list, keyless, stat, now, receptionTimestamp, worker);
}

int PRESPsService_readerSampleListenerOnNewData(const COMMENDReaderSampleListener *listener,
                                                COMMENDBitmap *dataReceived,
                                                const REDASequenceNumber *nextRelevantSn,
                                                MIGGeneratorSample *sample, int reservedCount,
                                                const JIXNtpTime *now,
                                                const void *remoteWriterRO, REDAWorker *worker)
{
    auto *service = static_cast<PRESPsService *>(listener->param);
    /* With statistics on, a sample the worker cannot time is refused (the
     * reliable service repairs it). */
    PRESWorkerStat *stat = nullptr;
    if (PRESWorkerStat_isOn()) {
        stat = PRESWorkerStat_get(worker);
        if (stat == nullptr) {
            logAt(JIX_LOG_BIT_EXCEPTION, NEW_DATA, &JIX_LOG_GET_FAILURE_s, "workerStat");
            return 0;
        }
    }
    PRESPsServiceReaderMatchFrame f;
    if (!PRESPsService_openReaderMatchFrame(&f, service, remoteWriterRO, NEW_DATA, worker)) {
        return 0;
    }
    void *crypto = nullptr;
    int32_t strength = 0;
    if (!admit(&f, sample, now, &crypto, &strength, worker)) {
        PRESPsService_closeReaderMatchFrame(&f);
        return 0;
    }
    int reactivated = f.reactivated;
    PRESPsService_releaseMatchFrame(&f, worker);
    const JIXNtpTime receptionTimestamp = PRESPsService_receptionTimestamp(service, now);
    /* The reliable service's window begins with the first relevant number;
     * the number after the window's run is the first missing. */
    const REDASequenceNumber *firstRelevant = dataReceived != nullptr ? &dataReceived->lead : nullptr;
    PRESPsServiceReaderRW *r = f.reader;
    const bool keyless = PRESPsService_isKeylessQueueKind(r->reader.guid.objectId);
    const bool intoLocals =
        r->reader.group->accessScope >= PRES_ACCESS_SCOPE_GROUP && !f.ro->extraChannel;
    int result = 1;
    /* The list may grow while walked (a listener making a topic query). */
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&f.match->remoteWriterQueues);
         n != nullptr; n = n->next) {
        void *rwq = PRESPsService_remoteWriterQueueOfNode(n, keyless);
        REDAInlineList *list = nullptr;
        PRESReaderQueueComittalInfo *info = PRESPsService_committalInfoOf(rwq, keyless, &list);
        info->readConditionState = 0;
        info->queryConditionState.changedMask = 0;
        /* the queue's results, into locals or straight for the record
         * (only the one used is cleared: this runs per sample and queue) */
        PRESPsServiceQueueResults local;
        PRESPsServiceQueueResults direct;
        PRESPsServiceQueueResults &out = intoLocals ? local : direct;
        PRESPsServiceQueueResults_clear(&out);
        int accepted;
        if (keyless) {
            auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(rwq);
            accepted = PRESPsReaderQueue_newData(
                PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(w), &out.available, &out.lost,
                &out.lostReason, &out.rejected, &out.rejectedReason, nullptr, w, firstRelevant,
                nextRelevantSn, 1, sample, nullptr, crypto, strength, reservedCount,
                &receptionTimestamp, now, &out.readConditionState, &out.queryState, worker);
        } else {
            auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(rwq);
            accepted = PRESCstReaderCollator_newData(
                PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(w), &out.available, &out.lost,
                &out.lostReason, &out.rejected, &out.rejectedReason, &out.rejectedKey, nullptr, w,
                firstRelevant, nextRelevantSn, 1, sample, nullptr, crypto, strength, reservedCount,
                &receptionTimestamp, now, &out.readConditionState, &out.queryState, worker);
        }
        PRESPsServiceQueueResults_toCommittalInfo(&out, info);
        result &= accepted ? 1 : 0;
        if (!accepted && !r->qos.reliable) {
            info->lostCount = PRESPsService_saturatingAdd(info->lostCount, 1);
        }
        /* the queue's info and list stay where they were taken above */
        notifyCommittalInfo(&f, info, list, keyless, stat, now, &receptionTimestamp, worker);
        if (!keepHistorical(&f, reactivated, keyless)) break;
        /* The channel is awaited again once; for the match's other queues
         * it is one counted channel like any other. */
        reactivated = 0;
    }
    PRESPsService_closeReaderMatchFrame(&f);
    if (stat != nullptr) stat->timeSampleDone = PRESPsWriter_readClock(service->clock);
    return result;
}
