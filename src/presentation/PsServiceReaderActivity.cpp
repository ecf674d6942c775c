/* PsServiceReaderActivity: the reader liveliness check (an event of the
 * participant's event thread) and the remote-writer-active callback of the
 * reliable reader service (PsServiceReaderDelivery.h).
 *
 * Design notes.
 * 1. Liveliness is judged per match, reported per pair (local reader,
 *    remote writer): the pair's active channels are counted on its primary
 *    record (channel 0), whose reported flag decides the report, so of
 *    two readers of one writer each hears its own BECAME_INACTIVE, and a
 *    writer of three channels gives one report, when its last channel
 *    turns inactive. The writer's own count of active channels follows.
 *    The reader's historical pending count goes by channel, as linking
 *    and removal keep it: each counted channel still waiting for its
 *    historical data leaves it when it turns inactive and is counted again
 *    when it turns active, whatever the pair's other channels do.
 * 2. The participant's liveliness times are asked once per run of matches
 *    of one participant (GUID prefix and secure flag).
 * 3. An inactivated queue's results go through its committal info and the
 *    notification once the records' marks are given up, so data that the
 *    writer's silence made available is delivered at once.
 * 4. A participant resends its announcement under the sequence number it
 *    first had; the announcer's reader drops the copy as a repetition and
 *    reports only the announcer's activity, so no assertion refreshes the
 *    participant's liveliness. Peers that assert their AUTOMATIC writers by
 *    announcing alone (no liveliness message) would see those writers lost
 *    while still announced: the announcer's activity refreshes the
 *    participant's automatic liveliness time too, once every record's mark
 *    is given up (the participant's table is entered after them). Only a
 *    registered participant's: an unregistered one's lease runs from its
 *    last assertion, or activity of an announcer still matched (repeats,
 *    heartbeats) would put off its purge for as long as it lasts.
 * 5. A writer whose participant's times cannot be read (its participant's
 *    record gone while the writer's stays, its endpoints not all removed)
 *    is skipped like one whose own record vanished: ending the walk there
 *    would leave every match behind it in table order unchecked on every
 *    run for as long as that record stays.
 * 6. A participant's announcer is asserted once, with the lease its
 *    participant announced first, and a later announcement does not
 *    assert it again; a participant may announce another lease, which its
 *    record takes. The announcer is judged by its participant's lease as
 *    last announced, so that a peer that lengthened its lease is not lost
 *    while it announces within it, and one that shortened it goes once
 *    the shorter lease has run out. Without the participant's lease (its
 *    record being removed) the announcer's own counts. */
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/RemoteParticipantPurge.h"

#include <cstring>

const JIXLogMessageRecord PRES_LOG_PS_SERVICE_LIVELINESS_EVENT_s = {
    0x2173A42, "check %s liveliness event\n"};

namespace {

const char *const CHECK = "PRESPsService_onReaderLivelinessEvent";
const char *const ACTIVE = "PRESPsService_readerActivityListenerOnRemoteWriterActive";
constexpr int32_t LIVELINESS_AUTOMATIC = 0;
constexpr int32_t LIVELINESS_MANUAL_BY_PARTICIPANT = 1;
constexpr int32_t LIVELINESS_MANUAL_BY_TOPIC = 2;

const JIXNtpTime INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
/* A remote participant's announcer (design note 4). */
constexpr uint32_t PARTICIPANT_ANNOUNCER_OID = 0x000100c2u;

/* now - since, 0 for an infinite time. */
JIXNtpTime elapsedSince(const JIXNtpTime &now, const JIXNtpTime &since)
{
    if (JIXNtpTime_isInfinite(since)) return JIXNtpTime{0, 0};
    return JIXNtpTime_subtract(now, since);
}

/* The participant times of design note 2 (or that they could not be
 * read, design note 5), and its lease once an announcer asked for it
 * (design note 6). */
struct ParticipantTimes {
    bool known;
    bool unreadable;
    MIGRtpsGuid prefix;
    int32_t secure;
    JIXNtpTime manual;
    JIXNtpTime automatic;
    bool leaseAsked;
    bool leaseKnown;
    JIXNtpTime lease;
};

bool samePrefix(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

/* Returns: 1 with the times, 0 when they cannot be read (logged once per
 * run of matches of one participant). */
int participantTimes(PRESPsService *service, ParticipantTimes *t, const MIGRtpsGuid &prefix,
                     int32_t secure, REDAWorker *worker)
{
    if (t->known && samePrefix(t->prefix, prefix) && t->secure == secure) {
        return t->unreadable ? 0 : 1;
    }
    t->known = true;
    t->prefix = prefix;
    t->secure = secure;
    t->leaseAsked = false;
    t->leaseKnown = false;
    t->unreadable = service->participant == nullptr ||
                    !PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                        service->participant, &t->manual, &t->automatic, &prefix, secure, worker);
    if (t->unreadable) {
        PRESPsService_logError(CHECK, &JIX_LOG_ANY_FAILURE_s,
                               "getLocalOrRemoteParticipantLivelinessTs");
        return 0;
    }
    return 1;
}

/* The lease the writer is judged by: a participant's announcer's is its
 * participant's as last announced (design note 6), asked once per run of
 * matches of one participant; any other writer's is its own. */
JIXNtpTime judgedLease(PRESPsService *service, ParticipantTimes *t, uint32_t writerOid,
                       const PRESPsServiceRemoteWriterRO &ro, REDAWorker *worker)
{
    if (writerOid != PARTICIPANT_ANNOUNCER_OID || service->participant == nullptr) {
        return ro.liveliness.leaseDuration;
    }
    if (!t->leaseAsked) {
        t->leaseAsked = true;
        t->leaseKnown = PRESParticipant_getRemoteParticipantLeaseDuration(
                            service->participant, &t->lease, &t->prefix, worker) != 0;
    }
    return t->leaseKnown ? t->lease : ro.liveliness.leaseDuration;
}

/* The elapsed time since the writer's last sign of life, by its kind. */
JIXNtpTime elapsedOf(const PRESPsServiceRemoteWriterRO &ro, const PRESPsServiceRemoteWriterRW &rw,
                     const ParticipantTimes &t, const JIXNtpTime &now)
{
    switch (ro.liveliness.kind) {
    case LIVELINESS_AUTOMATIC:
        return elapsedSince(now, t.automatic);
    case LIVELINESS_MANUAL_BY_PARTICIPANT: {
        const JIXNtpTime &later =
            JIXNtpTime_compare(t.manual, rw.lastReceptionTime) > 0 ? t.manual : rw.lastReceptionTime;
        return elapsedSince(now, later);
    }
    case LIVELINESS_MANUAL_BY_TOPIC:
        return elapsedSince(now, rw.lastReceptionTime);
    default:
        return JIXNtpTime{0, 0};
    }
}

/* Inactivates the match's queues into their committal infos (linked into
 * their lists, notified after the release: design note 3). */
void inactivateQueues(PRESPsServiceReaderMatchFrame *f, const JIXNtpTime *receptionTimestamp,
                      const JIXNtpTime *now)
{
    const bool keyless = PRESPsService_isKeylessQueueKind(f->reader->reader.guid.objectId);
    PRESPsServiceMatchingRW &d = *f->match;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&d.remoteWriterQueues); n != nullptr;
         n = n->next) {
        PRESPsServiceQueueResults r;
        PRESPsServiceQueueResults_clear(&r);
        if (keyless) {
            auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(
                PRESPsService_remoteWriterQueueOfNode(n, keyless));
            r.available = PRESPsReaderQueue_inactivateRemoteWriterQueue(
                PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(w), w, &r.readConditionState,
                &r.queryState, receptionTimestamp, now);
        } else {
            auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
                PRESPsService_remoteWriterQueueOfNode(n, keyless));
            r.available = PRESCstReaderCollator_inactivateRemoteWriterQueue(
                PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(w), w, &r.readConditionState,
                &r.queryState, receptionTimestamp, now);
        }
        REDAInlineList *list = nullptr;
        PRESReaderQueueComittalInfo *info = PRESPsService_committalInfoOf(
            PRESPsService_remoteWriterQueueOfNode(n, keyless), keyless, &list);
        PRESPsServiceQueueResults_toCommittalInfo(&r, info);
        if (info->node.inlineList == nullptr) REDAInlineList_addNodeToBackEA(list, &info->node);
    }
    /* Once the end is known, the commit position follows the own queue. */
    if (!f->ro->extraChannel && f->reader->historicalDataSemaphore != nullptr &&
        !(d.historicalDataEnd.high == -1 && d.historicalDataEnd.low == 0xFFFFFFFFu)) {
        PRESPsService_refreshCommitPosition(&d, keyless);
    }
}

/* What one match of the walk moved to. Returns: 0 when the walk must end. */
int checkMatch(PRESPsService *service, REDACursor *matchCursor, ParticipantTimes *times,
               const JIXNtpTime &now, const JIXNtpTime &receptionTimestamp, REDAWorker *worker)
{
    const char *matchTable = PRES_PS_SERVICE_TABLE_NAME_RRW;
    PRESPsServiceMatchingRW copy;
    if (!REDACursor_copyReadWriteArea(matchCursor, nullptr, &copy, sizeof copy, 0, 0)) {
        PRESPsService_logError(CHECK, &REDA_LOG_CURSOR_COPY_FAILURE_s, matchTable);
        return 0;
    }
    if (!copy.compatible || (copy.state & PRES_PS_SERVICE_MATCH_STATE_UNMATCHED) ||
        copy.serviceMask == 0) {
        return 1;
    }
    const auto *ro =
        static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(matchCursor));
    const char *writerTable = PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CHECK, worker);
    REDACursor *wc = frame.start(service->remoteWriterCursor[0], writerTable);
    if (wc == nullptr) return 0;
    if (!REDACursor_gotoWeakReference(wc, nullptr, &ro->remoteEndpoint)) {
        frame.finish();
        PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, CHECK,
                           &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable);
        return 1;
    }
    const auto *wro = static_cast<const PRESPsServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(wc));
    PRESPsServiceRemoteWriterRW wcopy;
    if (!REDACursor_copyReadWriteArea(wc, nullptr, &wcopy, sizeof wcopy, 0, 0)) {
        frame.finish();
        PRESPsService_logError(CHECK, &REDA_LOG_CURSOR_COPY_FAILURE_s, writerTable);
        return 0;
    }
    const auto *matchKey =
        static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(matchCursor));
    const uint32_t writerOid = matchKey->remoteGuid.objectId;
    /* an announcer's lease is its participant's (design note 6) */
    if (!wcopy.asserted || (writerOid != PARTICIPANT_ANNOUNCER_OID &&
                            JIXNtpTime_isInfinite(wro->liveliness.leaseDuration) &&
                            copy.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE)) {
        frame.finish();
        return 1;
    }
    /* The writer's participant: its GUID prefix with the participant's
     * object id. */
    const MIGRtpsGuid participant = {matchKey->remoteGuid.hostId, matchKey->remoteGuid.appId,
                                     matchKey->remoteGuid.instanceId, 0x1c1};
    if (!participantTimes(service, times, participant, wcopy.secureLiveliness, worker)) {
        frame.finish();
        return 1; /* design note 5 */
    }
    const JIXNtpTime lease = judgedLease(service, times, writerOid, *wro, worker);
    if (JIXNtpTime_isInfinite(lease) && copy.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE) {
        frame.finish();
        return 1;
    }
    const JIXNtpTime elapsed = elapsedOf(*wro, wcopy, *times, now);
    const int32_t state = JIXNtpTime_compare(elapsed, lease) <= 0
                              ? PRES_PS_SERVICE_MATCH_STATE_ACTIVE
                              : PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    if (state == copy.state) {
        frame.finish();
        return 1;
    }
    PRESPsServiceReaderMatchFrame f;
    std::memset(&f, 0, sizeof f);
    f.service = service;
    f.context = CHECK;
    f.worker = worker;
    f.key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(matchCursor));
    f.ro = ro;
    f.match = static_cast<PRESPsServiceMatchingRW *>(
        REDACursor_modifyReadWriteArea(matchCursor, nullptr));
    if (f.match == nullptr) {
        frame.finish();
        PRESPsService_logError(CHECK, &JIX_LOG_GET_FAILURE_s, matchTable);
        return 0;
    }
    f.matchCursor = matchCursor;
    int ok = 1;
    PRESPsServiceRemoteWriterRW *w = nullptr;
    if (!f.match->compatible || (f.match->state & PRES_PS_SERVICE_MATCH_STATE_UNMATCHED) ||
        f.match->state == state) {
        /* changed since the copy */
    } else if (!PRESPsService_openReaderOfMatchFrame(&f, worker)) {
        /* a reader being destroyed: skipped */
    } else if ((w = static_cast<PRESPsServiceRemoteWriterRW *>(
                    REDACursor_modifyReadWriteArea(wc, nullptr))) == nullptr) {
        PRESPsService_logError(CHECK, &JIX_LOG_GET_FAILURE_s, writerTable);
        ok = 0;
    } else {
        /* Design note 1. */
        PRESPsServiceMatchingRW *pair = PRESPsService_pairRecordOfMatchFrame(&f, worker);
        if (pair == nullptr) {
            ok = 0;
        } else {
            /* the match and the writer's record are copied by others */
            PRESPsService_storeRecordField(&f.match->state, state);
            f.reported = pair->matchReported;
            PRESPsServiceMatchingRW &d = *f.match;
            const bool counts = !ro->extraChannel && d.countedForReader &&
                                PRESPsService_waitsForHistoricalData(&d);
            if (state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE) {
                f.becameActive = pair->activePairChannelCount == 0;
                PRESPsService_setActivePairChannelCount(
                    pair, PRESPsService_saturatingAdd(pair->activePairChannelCount, 1));
                PRESPsService_storeRecordField(
                    &w->activeChannelCount, PRESPsService_saturatingAdd(w->activeChannelCount, 1));
                PRESPsService_activateMatchingRemoteWriterQueues(service, f.key->localOid, f.match);
                /* a sample kept for room while the writer was inactive */
                PRESPsReader_postEveryRetryCommitForRejectedSamplesEA(f.reader, CHECK);
                if (counts) ++f.reader->pendingHistoricalDataCount;
            } else {
                /* becameActive here: the pair's last active channel went */
                if (pair->activePairChannelCount > 0) {
                    const int32_t left = pair->activePairChannelCount - 1;
                    PRESPsService_setActivePairChannelCount(pair, left);
                    f.becameActive = left == 0;
                }
                if (w->activeChannelCount > 0) {
                    PRESPsService_storeRecordField(&w->activeChannelCount,
                                                   w->activeChannelCount - 1);
                }
                if (counts && --f.reader->pendingHistoricalDataCount == 0 &&
                    f.reader->historicalDataSemaphore != nullptr &&
                    JIXOsapiSemaphore_give(f.reader->historicalDataSemaphore) !=
                        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
                    PRESPsService_logError(CHECK, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
                    ok = 0;
                }
                inactivateQueues(&f, &receptionTimestamp, &now);
            }
        }
    }
    frame.finish();
    if (f.pairCursor != nullptr) REDACursor_finish(f.pairCursor);
    /* the marks given up, the areas kept (a listener may open the records) */
    f.held[0] = PRESPsService_releaseKeepingArea(matchCursor, CHECK, worker);
    if (w != nullptr && ok) {
        if (f.readerCursor != nullptr) {
            f.held[1] = PRESPsService_releaseKeepingArea(f.readerCursor, CHECK, worker);
        }
        const bool keyless = PRESPsService_isKeylessQueueKind(f.key->localOid);
        for (REDAInlineListNode *n = state == PRES_PS_SERVICE_MATCH_STATE_INACTIVE
                                         ? REDAInlineList_getFirst(&f.match->remoteWriterQueues)
                                         : nullptr;
             n != nullptr; n = n->next) {
            REDAInlineList *list = nullptr;
            PRESPsService_committalInfoOf(PRESPsService_remoteWriterQueueOfNode(n, keyless),
                                          keyless, &list);
            PRESPsService_readerNotifyOfReaderQueueChanges(service, list, keyless ? 0 : 1, nullptr,
                                                           &now, &receptionTimestamp, 1,
                                                           ro->extraChannel, worker);
        }
        if (f.becameActive && f.reported) {
            const bool active = state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
            PRESPsService_changeReaderLivelinessStatus(
                service, f.reader, &f.key->remoteGuid,
                active ? PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE
                       : PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE,
                worker);
            PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, CHECK,
                               &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "reader",
                               active ? "BECAME_ACTIVE" : "BECAME_INACTIVE");
        }
    }
    if (f.readerCursor != nullptr) REDACursor_finish(f.readerCursor);
    PRESPsService_leaveHeldArea(f.held[1], CHECK, worker);
    PRESPsService_leaveHeldArea(f.held[0], CHECK, worker);
    return ok;
}

}  // namespace

int PRESPsService_onReaderLivelinessEvent(const JIXEventGeneratorListener *listener,
                                          JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                          const JIXNtpTime *now, const JIXNtpTime *,
                                          const JIXNtpTime *snooze, const void *storage,
                                          REDAWorker *worker)
{
    PRESPsService *service = reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
    if (!PRESPsService_isEnabled(service)) return 0;
    PRESLog_logContext(JIX_LOG_BIT_PERIODIC, PRES_SUBMODULE_MASK_PS_SERVICE, CHECK,
                       &PRES_LOG_PS_SERVICE_LIVELINESS_EVENT_s, "readers");
    const JIXNtpTime receptionTimestamp = PRESPsService_receptionTimestamp(service, now);
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CHECK, worker);
    REDACursor *mc =
        frame.start(service->readerWriterMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_RRW);
    if (mc != nullptr) {
        ParticipantTimes times;
        std::memset(&times, 0, sizeof times);
        int ok = 1;
        REDACursor_gotoTopFnc(mc);
        while (ok && REDACursor_gotoNextFnc(mc)) {
            ok = checkMatch(service, mc, &times, *now, receptionTimestamp, worker);
        }
        frame.finish();
    }
    /* A walk that failed (logged) keeps the event all the same: nothing
     * posts it again until a local reader changes, and a writer lapsing
     * meanwhile would stay alive for good. The next run walks afresh. */
    /* a newer event replaced this one */
    int32_t generation = 0;
    std::memcpy(&generation, storage, sizeof generation);
    const uint32_t current = __atomic_load_n(
        &service->livelinessSequence[PRES_PS_SERVICE_READER_LIVELINESS_GENERATION], __ATOMIC_ACQUIRE);
    if (static_cast<uint32_t>(generation) != current) return 0;
    const JIXNtpTime &a = service->livelinessDuration[PRES_PS_SERVICE_READER_LIVELINESS_PERIOD_FIRST];
    const JIXNtpTime &b = service->livelinessDuration[PRES_PS_SERVICE_READER_LIVELINESS_PERIOD_SECOND];
    const JIXNtpTime &period = JIXNtpTime_compare(a, b) < 0 ? a : b; /* the second on a tie */
    *newTime = JIXNtpTime_addSaturating(*now, period);
    *newSnooze = *snooze;
    return 1;
}

void PRESPsService_readerActivityListenerOnRemoteWriterActive(
    const COMMENDReaderActivityListener *listener, const void *activityReference,
    REDAWorker *worker)
{
    auto *service = static_cast<PRESPsService *>(listener->param);
    PRESPsServiceReaderMatchFrame f;
    if (!PRESPsService_openReaderMatchFrame(&f, service, activityReference, ACTIVE, worker)) return;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, ACTIVE, worker);
    PRESPsServiceRemoteWriterRW *w = nullptr;
    if (PRESPsService_openReaderOfMatchFrame(&f, worker)) {
        const char *table = PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER;
        REDACursor *wc = frame.start(service->remoteWriterCursor[0], table);
        REDACursorFrameRecord opened;
        if (wc != nullptr && frame.open(wc, &f.ro->remoteEndpoint, table, &opened)) {
            w = static_cast<PRESPsServiceRemoteWriterRW *>(opened.readWrite);
        }
    }
    if (w == nullptr || !PRESPsService_reactivateMatchFrame(&f, w, worker)) {
        frame.finish();
        PRESPsService_closeReaderMatchFrame(&f);
        return;
    }
    JIXNtpTime t = {0, 0};
    if (service->clock != nullptr && service->clock->getTime(service->clock, &t)) {
        /* the activity check copies the record without its area */
        REDACursor_storeReadWriteWords(&w->lastReceptionTime, &t, sizeof t);
    }
    frame.finish();
    const int reactivated = f.reactivated;
    PRESPsService_releaseMatchFrame(&f, worker);
    /* the remote-writer-active notice through slot 7 of the cascade */
    PRESPsService_deliverRemoteWriterActive(service, f.reader, &f.key->remoteGuid, worker);
    PRESPsServiceMatchingRW &d = *f.match;
    if (!f.ro->extraChannel && d.countedForReader && reactivated &&
        PRESPsService_waitsForHistoricalData(&d)) {
        ++f.reader->pendingHistoricalDataCount;
    }
    const MIGRtpsGuid writer = f.key->remoteGuid;
    PRESPsService_closeReaderMatchFrame(&f);
    /* a resent announcement still shows its participant alive (design
     * note 4); an unregistered participant is left to its purge and one
     * already gone is no failure here */
    if (writer.objectId == PARTICIPANT_ANNOUNCER_OID && service->participant != nullptr) {
        PRESParticipant_refreshRegisteredRemoteParticipantLiveliness(service->participant, &writer,
                                                                     worker);
    }
}

void PRESPsService_deliverRemoteWriterActive(PRESPsService *service, PRESPsServiceReaderRW *r,
                                             const MIGRtpsGuid *writer, REDAWorker *worker)
{
    PRESPsReaderListener *l = nullptr;
    const bool taken = PRESPsService_readerLevelAsking(service, r, PRES_STATUS_REMOTE_WRITER_ACTIVE, &l) &&
                       l != nullptr && l->empty != nullptr;
    if (taken) {
        reinterpret_cast<PRESPsReaderListener_onRemoteWriterActiveFunction>(l->empty)(
            l, &r->reader, writer, worker);
    }
    PRESStatusCondition_trigger(&r->reader.statusCondition, PRES_STATUS_REMOTE_WRITER_ACTIVE,
                                taken ? 1 : 0, worker);
}
