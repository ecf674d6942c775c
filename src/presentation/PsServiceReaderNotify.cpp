/* PsServiceReaderNotify: the notification that follows every change of a
 * reader queue, the notice of a subscriber's readers' pending data and a
 * topic's new topic data handed to its endpoints (PsServiceReaderDelivery.h).
 *
 * Design notes.
 * 1. A committal info is the first part of its queue (both kinds), so the
 *    info leads to its queue and the queue to its reader record; the info
 *    names its queue's kind, since a virtual writer list shared by keyless
 *    and keyed readers (group access scope) puts infos of both kinds into
 *    one list.
 * 2. Conditions are computed per info but woken once per reader, after
 *    the whole list: the readers met are kept in a small array of this
 *    call (no allocation); a reader that does not fit is woken at once.
 * 3. A listener may change queues and add infos to the list being walked:
 *    the walk takes the head until the list is empty. */
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/PsQueryCondition.h"
#include "presentation/PsReadCondition.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PresentationWorkerStat.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServiceMatching.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t MD5_KEY_HASH_BIT = 0x10;
constexpr int32_t REJECTED_INSTANCE_SIZE = 16;

/* Readers whose conditions wait to be woken (design note 2). */
constexpr int WAKE_MAX = 16;
struct WakeList {
    PRESPsServiceReaderRW *reader[WAKE_MAX];
    int count;
};

void wake(PRESPsServiceReaderRW *reader, REDAWorker *worker)
{
    PRESReadCondition_wakeupTagged(reader, worker);
    PRESIndexCondition_wakeupTagged(reader, worker);
}

void noteWake(WakeList *list, PRESPsServiceReaderRW *reader, REDAWorker *worker)
{
    for (int i = 0; i < list->count; ++i) {
        if (list->reader[i] == reader) return;
    }
    if (list->count == WAKE_MAX) {
        wake(reader, worker);
        return;
    }
    list->reader[list->count++] = reader;
}

/* Design note 1. */
PRESPsServiceReaderRW *readerOf(PRESReaderQueueComittalInfo *info)
{
    const bool keyed = info->queueKind == PRES_READER_QUEUE_KIND_KEYED;
    void *record = keyed ? reinterpret_cast<PRESCstReaderCollator *>(info)->readerArea
                         : reinterpret_cast<PRESPsReaderQueue *>(info)->readerRecord;
    return static_cast<PRESPsServiceReaderRW *>(record);
}

/* Read, query and index conditions of the reader from the info's results.
 * Returns: whether a trigger changed. */
bool updateConditions(PRESPsServiceReaderRW *r, PRESReaderQueueComittalInfo *info,
                      REDAWorker *worker)
{
    bool changed = false;
    const bool topicQueries = REDAInlineList_getSize(&r->topicQueryQueues) > 0;
    const PRESReadConditionStateMask state =
        topicQueries ? PRESReadCondition_getReadConditionState(r) : info->readConditionState;
    r->readTrigger.state = static_cast<uint16_t>(state & PRES_READ_CONDITION_TRIGGER_BITS);
    if (r->readTrigger.unionBits != 0) {
        changed |= PRESReadCondition_updateTriggersDelayed(r, worker) != 0;
    }
    PRESReaderQueueQueryConditionState all;
    PRESReaderQueueQueryConditionState *q = &info->queryConditionState;
    if (topicQueries) {
        PRESReadCondition_getQueryConditionState(r, &all);
        all.changedMask = info->queryConditionState.changedMask;
        q = &all;
    }
    while (q->changedMask != 0) {
        const int i = __builtin_ctz(q->changedMask);
        q->changedMask &= q->changedMask - 1;
        if (i >= PRES_QUERY_CONDITION_SLOTS_MAX) continue;
        r->queryTrigger[i].state =
            static_cast<uint16_t>(q->state[i] & PRES_READ_CONDITION_TRIGGER_BITS);
        changed |= PRESQueryCondition_updateTriggersDelayed(r, i, worker) != 0;
    }
    info->queryConditionState.changedMask = 0;
    if (r->indexConditionCount != 0) {
        changed |= PRESPsReader_updateIndexConditionChangesDelayedFnc(r, worker) != 0;
    }
    return changed;
}

/* Adds count to a status's total and change counts. */
template <typename Status>
void addCounts(Status *s, int32_t count)
{
    s->totalCount = PRESPsService_saturatingAdd(s->totalCount, count);
    s->totalCountChange = PRESPsService_saturatingAdd(s->totalCountChange, count);
}

void reportRejected(PRESPsService *service, PRESPsServiceReaderRW *r,
                    const PRESReaderQueueComittalInfo *info, REDAWorker *worker)
{
    PRESSampleRejectedStatus &s = r->statuses.sampleRejected;
    addCounts(&s, info->rejectedCount);
    s.lastReason = info->lastRejectedReason;
    /* The queue's length is copied as given, its octets at most 16. */
    const int32_t length = info->rejectedKeyHashLength;
    const int32_t copied =
        length < 0 ? 0 : (length > REJECTED_INSTANCE_SIZE ? REJECTED_INSTANCE_SIZE : length);
    std::memset(s.lastInstanceHandle.keyHash, 0, sizeof s.lastInstanceHandle.keyHash);
    std::memcpy(s.lastInstanceHandle.keyHash, info->rejectedKeyHash, static_cast<size_t>(copied));
    s.lastInstanceHandle.length = length;
    const bool md5 = (r->qos.securityAttributeMask & 0x80000000u) == 0 &&
                     (r->qos.securityAttributeMask & MD5_KEY_HASH_BIT) != 0;
    s.lastInstanceHandle.isValid = md5 ? 2 : 1;
    PRESPsService_deliverReaderStatus(service, r, PRES_PS_READER_SAMPLE_REJECTED, worker);
}

void reportLost(PRESPsService *service, PRESPsServiceReaderRW *r,
                const PRESReaderQueueComittalInfo *info, REDAWorker *worker)
{
    PRESSampleLostStatus &s = r->statuses.sampleLost;
    addCounts(&s, info->lostCount);
    s.lastReason = info->lastLostReason;
    PRESPsService_deliverReaderStatus(service, r, PRES_PS_READER_SAMPLE_LOST, worker);
}

/* The keyed retry of an info that made samples available: the reader's
 * own keyed queue with fresh results under group scope (unless the info
 * is to be retried on its own queue), else the info's queue into the
 * info. */
void retry(PRESPsServiceReaderRW *r, PRESReaderQueueComittalInfo *info, int ownQueue,
           const JIXNtpTime *now, const JIXNtpTime *receptionTime, REDAWorker *worker)
{
    const bool ownKeyedQueue =
        r->reader.group->accessScope >= PRES_ACCESS_SCOPE_GROUP && !ownQueue;
    auto *queue = ownKeyedQueue ? static_cast<PRESCstReaderCollator *>(r->queue)
                                : reinterpret_cast<PRESCstReaderCollator *>(info);
    PRESPsServiceQueueResults fresh;
    PRESPsServiceQueueResults_clear(&fresh);
    /* nothing changed since the committal reported: the retry shares its
     * round, so what it refused again is not counted again */
    const int32_t held = queue->committalRoundHeld;
    queue->committalRoundHeld = 1;
    fresh.available = PRESCstReaderCollator_retryCommittal(
        queue, &fresh.lost, &fresh.lostReason, &fresh.rejected, &fresh.rejectedReason,
        &fresh.rejectedKey, receptionTime, now, &fresh.readConditionState, &fresh.queryState,
        worker);
    queue->committalRoundHeld = held;
    PRESPsServiceQueueResults_toCommittalInfo(&fresh, info);
}

/* The record leaves the list: the committal round its retries shared
 * with the committal before them ends on the queues they ran on. */
void endRound(PRESPsServiceReaderRW *r, PRESReaderQueueComittalInfo *info, int ownQueue)
{
    if (info->queueKind != PRES_READER_QUEUE_KIND_KEYED) return;
    PRESCstReaderCollator_nextCommittalRound(reinterpret_cast<PRESCstReaderCollator *>(info));
    if (r->reader.group->accessScope >= PRES_ACCESS_SCOPE_GROUP && !ownQueue &&
        r->queue != nullptr) {
        PRESCstReaderCollator_nextCommittalRound(static_cast<PRESCstReaderCollator *>(r->queue));
    }
}

/* Delivers DATA_ON_READERS and DATA_AVAILABLE to r; with stat (the
 * calling worker's, while statistics are on) the internal clock's time
 * before and after the listeners. */
void deliverDataAvailable(PRESPsService *service, PRESPsServiceReaderRW *r, PRESWorkerStat *stat,
                          REDAWorker *worker)
{
    const bool timed = stat != nullptr && PRESWorkerStat_isOn();
    if (timed) stat->timeListenerStarted = PRESPsWriter_readClock(service->clock);
    PRESPsService_deliverDataAvailable(service, r, worker);
    if (timed) stat->timeListenerEnded = PRESPsWriter_readClock(service->clock);
}

}  // namespace

int PRESPsService_readerNotifyOfReaderQueueChanges(PRESPsService *service, REDAInlineList *list,
                                                   int /* the list owner's kind */,
                                                   PRESWorkerStat *stat, const JIXNtpTime *now,
                                                   const JIXNtpTime *receptionTime,
                                                   int reportRejections, int ownQueue,
                                                   REDAWorker *worker)
{
    WakeList wakeList;
    wakeList.count = 0;
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(list)) != nullptr) {
        auto *info = reinterpret_cast<PRESReaderQueueComittalInfo *>(node);
        PRESPsServiceReaderRW *r = readerOf(info);
        if (r == nullptr) {
            REDAInlineList_removeNodeEA(list, node);
            continue;
        }
        if (updateConditions(r, info, worker)) noteWake(&wakeList, r, worker);
        if (info->dataAvailable != 0) deliverDataAvailable(service, r, stat, worker);
        if (reportRejections && info->rejectedCount != 0) {
            reportRejected(service, r, info, worker);
            info->rejectedCount = 0;
        }
        if (info->lostCount != 0) {
            reportLost(service, r, info, worker);
            info->lostCount = 0;
        }
        /* The listeners may have unlinked the info (design note 3). */
        if (node->inlineList != list) continue;
        if (info->dataAvailable != 0 && info->queueKind == PRES_READER_QUEUE_KIND_KEYED) {
            /* The record is handled again with the retry's results: what
             * it lost or refused is reported, and a retry that committed
             * nothing unlinks it on that pass. */
            retry(r, info, ownQueue, now, receptionTime, worker);
            continue;
        }
        info->dataAvailable = 0;
        REDAInlineList_removeNodeEA(list, node);
        endRound(r, info, ownQueue);
    }
    for (int i = 0; i < wakeList.count; ++i) wake(wakeList.reader[i], worker);
    return 1;
}

/* ========================================================================
 * Notifying a subscriber's readers */

namespace {

const char *const NOTIFY_READERS = "PRESPsService_notifyPsReaders";
/* The walk's reader slot: the event thread's walks' (they run one at a
 * time), which no operation a listener may call takes, so a listener that
 * adds a sample to or deletes the remote writer queue of another reader
 * (delivery's slot) leaves the walk where it stood. */
constexpr int NOTIFY_READERS_SLOT = 5;

/* The pending notice goes to the first level asking. Returns: whether a
 * listener took it. */
bool offerPendingDataAvailable(PRESPsService *service, PRESPsServiceReaderRW *r,
                               REDAWorker *worker)
{
    PRESPsReaderListener *l = nullptr;
    if (!PRESPsService_readerLevelAsking(service, r, PRES_STATUS_DATA_AVAILABLE, &l) ||
        l == nullptr || l->onDataAvailable == nullptr) {
        return false;
    }
    l->onDataAvailable(l, &r->reader, worker);
    return true;
}

}  // namespace

bool PRESPsService_readerLevelAsking(PRESPsService *service, PRESPsServiceReaderRW *r,
                                     PRESStatusMask bit, PRESPsReaderListener **listenerOut)
{
    const uint32_t kind = r->reader.guid.objectId & 0xffu;
    const bool participantAsked = kind != PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYLESS_READER &&
                                  kind != PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYED_READER;
    PRESPsReaderListener *levels[3] = {
        r->listener, r->groupListener != nullptr ? &r->groupListener->readerListener : nullptr,
        &service->serviceListener.readerSection.readerListener};
    const PRESStatusMask masks[3] = {r->listenerMask, r->groupListenerMask,
                                     service->serviceListenerMask};
    for (int i = 0; i < (participantAsked ? 3 : 2); ++i) {
        if (masks[i] & bit) {
            *listenerOut = levels[i];
            return true;
        }
    }
    *listenerOut = nullptr;
    return false;
}

int PRESPsService_notifyPsReaders(PRESPsService *service, const REDAWeakReference *group,
                                  REDAWorker *worker)
{
    const char *groupTable = PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
    /* One cursor at a time: the group's is finished (its area entered)
     * before the readers' starts. */
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, NOTIFY_READERS, worker);
    REDACursor *gc = frame.start(service->readerGroupCursor[0], groupTable);
    if (gc == nullptr) return 0;
    if (!frame.gotoReference(gc, group, groupTable, JIX_LOG_BIT_LOCAL)) return 1;
    /* Only the state and the object id are copied: the rest of the record
     * (its status condition among them) is written with its area held. */
    const int stateAt = static_cast<int>(offsetof(PRESPsServiceReaderGroupRW, group) +
                                         offsetof(PRESPsReaderGroup, state));
    const int oidAt =
        static_cast<int>(offsetof(PRESPsServiceReaderGroupRW, group) +
                         offsetof(PRESPsReaderGroup, guid) + offsetof(MIGRtpsGuid, objectId));
    int32_t state = 0;
    uint32_t groupOid = 0;
    REDAExclusiveArea *area = REDACursor_getRecordEAFnc(gc);
    if (!REDACursor_copyReadWriteArea(gc, nullptr, &state, sizeof state, stateAt, 0) ||
        state != PRES_PS_ENTITY_STATE_ENABLED ||
        !REDACursor_copyReadWriteArea(gc, nullptr, &groupOid, sizeof groupOid, oidAt, 0)) {
        frame.fail(JIX_LOG_BIT_LOCAL, &JIX_LOG_ALREADY_DESTROYED_s, groupTable);
        return 1;
    }
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        frame.finish();
        PRESPsService_logError(NOTIFY_READERS, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    frame.finish();
    int ok = 1;
    REDACursor *rc =
        frame.start(service->readerCursor[NOTIFY_READERS_SLOT], PRES_PS_SERVICE_TABLE_NAME_READER);
    if (rc == nullptr) ok = 0;
    const PRESPsServiceEndpointKey first = {groupOid, 0};
    if (rc != nullptr && REDACursor_gotoKeyLargerOrEqual(rc, nullptr, &first)) {
        do {
            const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(rc));
            if (key->groupOid != groupOid) break;
            auto *r = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(rc, nullptr));
            if (r == nullptr) {
                PRESPsService_logError(NOTIFY_READERS, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                       PRES_PS_SERVICE_TABLE_NAME_READER);
                ok = 0;
                break;
            }
            /* the modification ends before the application is called (the
             * subscriber's area stays entered) */
            REDACursor_finishReadWriteArea(rc);
            if (r->reader.state == PRES_PS_ENTITY_STATE_ENABLED && r->reader.dataAvailablePending) {
                if (offerPendingDataAvailable(service, r, worker)) {
                    r->reader.dataAvailablePending = 0;
                    /* the subscriber's record is copied without its area
                     * meanwhile (the readers' notice) */
                    const int32_t none = 0;
                    REDACursor_storeReadWriteWords(&r->reader.group->dataOnReadersPending, &none,
                                                   static_cast<int>(sizeof none));
                }
                PRESStatusCondition_reset_trigger(&r->reader.statusCondition,
                                                  PRES_STATUS_DATA_AVAILABLE, worker);
                PRESStatusCondition_reset_trigger(&r->reader.group->statusCondition,
                                                  PRES_STATUS_DATA_ON_READERS, worker);
            }
        } while (REDACursor_gotoNextFnc(rc));
    }
    frame.finish();
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        PRESPsService_logError(NOTIFY_READERS, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return ok;
}

/* ========================================================================
 * A topic's new topic data */

int PRESPsService_notifyOfTopicDataChange(PRESPsService *service, const REDAWeakReference *topic,
                                          const PRESSequenceOctet *topicData, REDAWorker *worker)
{
    static const char *const context = "PRESPsService_notifyOfTopicDataChange";
    constexpr int32_t NAME_SIZE = 256; /* 255 characters and the terminator */
    if (service == nullptr || topic == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    char topicName[NAME_SIZE];
    char typeName[NAME_SIZE];
    if (!PRESParticipant_copyStringsFromTopicType(service->participant, topicName, NAME_SIZE,
                                                  typeName, NAME_SIZE, nullptr, topic, nullptr,
                                                  worker)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "getType/TopicName");
        return 0;
    }
    if (!PRESPsService_notifyOfTopicDataChangeWithStrings(service, topic, topicData, typeName,
                                                          topicName, worker)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s,
                               "PRESPsService_notifyOfTopicDataChangeWithStrings");
        return 0;
    }
    return 1;
}
