/* PsServiceEvent: the service's deferred events and the listener cascade
 * of an endpoint's pending statuses.
 *
 * Design notes.
 * 1. Every handler reaches the service through its listener record's data
 *    word and drops its event while the service is disabled, except the
 *    service notify event, whose walk finds nothing in an empty service.
 * 2. Link events wait for the participant's post-enable step (the security
 *    channel): an id that is not builtin (bit 0x80 of the kind octet
 *    clear), or a builtin one with top octet 0xff other than the volatile
 *    secure message writer and reader, is run again at now + 43,000,000 x
 *    2^-32 s, the fraction carrying into the seconds.
 * 3. Every event forwards to its operation (linking, re-evaluation, match
 *    removal, reader notification, the liveliness recompute), logging the
 *    operation's failure. The remove events run the match removal
 *    (PsServiceMatchRemove.h); a removed writer of group access scope
 *    first leaves the subscribers' virtual writer lists.
 * 4. The cascade: each pending status in the mask, in the fixed order,
 *    through PRESPsService_deliver*Status (PsServiceMatchStatus.cpp); data
 *    available last, with data on readers offered first.
 * 5. A group's state is read with its record open, which is then closed:
 *    each endpoint's record, opened in turn, holds the same group area
 *    while its cascade runs.
 * 6. The status listeners of the cascade are called once the endpoint's
 *    record is closed, its group's area still held, so that they may call
 *    back into their endpoint; a reader's data available follows, its
 *    state read on the record opened again, and is delivered with the
 *    record closed once more, keeping its place after them. */
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/PsServiceActivity.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "datastruct/Cursor.h"

#include <cstring>

const JIXLogMessageRecord PRES_LOG_PS_SERVICE_EVENT_INFO_xxxxs = {
    0x2173A20, "[Local Participant: %x %x %x | Endpoint: %x] %s\n"};

static_assert(sizeof(PRESPsServiceEndpointEventStorage) <= JIX_EVENT_STORAGE_SIZE &&
                  sizeof(PRESPsServiceRemoveRemoteEventStorage) <= JIX_EVENT_STORAGE_SIZE &&
                  sizeof(PRESPsServiceRemoveMatchingEventStorage) <= JIX_EVENT_STORAGE_SIZE &&
                  sizeof(PRESPsServiceNotifyReadersEventStorage) <= JIX_EVENT_STORAGE_SIZE &&
                  sizeof(PRESPsServiceRecomputeEventStorage) <= JIX_EVENT_STORAGE_SIZE &&
                  sizeof(PRESPsServiceNotifyEventStorage) <= JIX_EVENT_STORAGE_SIZE &&
                  sizeof(PRESPsServiceNotifyServiceEventStorage) <= JIX_EVENT_STORAGE_SIZE,
              "event storage");

namespace {

/* Cursor slots of the event thread's walks. */
constexpr int ENDPOINT_SLOT = 5;
constexpr int GROUP_SLOT = 2;

constexpr uint32_t SECURE_MESSAGE_WRITER_OID = 0xff0202c3u;
constexpr uint32_t SECURE_MESSAGE_READER_OID = 0xff0202c4u;

PRESPsService *serviceOf(const JIXEventGeneratorListener *listener)
{
    return reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
}

/* The entity kind of an object id: the low 6 bits of its kind octet. */
uint32_t entityKind(uint32_t objectId) { return objectId & 0x3fu; }
bool isWriterKind(uint32_t kind) { return kind == 2 || kind == 3; }
bool isReaderKind(uint32_t kind) { return kind == 4 || kind == 7 || kind == 60 || kind == 61; }

#define LOG_FAILURE(CONTEXT, RECORD, TEXT) PRESPsService_logError((CONTEXT), &(RECORD), (TEXT))

/* Design note 2. Returns: true when the event must wait. */
bool mustWait(const PRESPsService *service, uint32_t objectId)
{
    const PRESParticipant *participant = service->participant;
    if (participant == nullptr || __atomic_load_n(&participant->postEnabled, __ATOMIC_ACQUIRE)) {
        return false;
    }
    if (!(objectId & 0x80u)) return true;
    return (objectId >> 24) == 0xffu && objectId != SECURE_MESSAGE_WRITER_OID &&
           objectId != SECURE_MESSAGE_READER_OID;
}

int waitForPostEnable(const PRESPsService *service, uint32_t objectId, JIXNtpTime *newTime,
                      JIXNtpTime *newSnooze, const JIXNtpTime *now, const char *context)
{
    const MIGRtpsGuid &g = service->participant->guid;
    PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                       &PRES_LOG_PS_SERVICE_EVENT_INFO_xxxxs, g.hostId, g.appId, g.instanceId,
                       objectId, "security channel not ready: delaying event");
    const uint64_t fraction = static_cast<uint64_t>(now->frac) + PRES_PS_SERVICE_LINK_RETRY_FRACTION;
    newTime->sec = now->sec + static_cast<int32_t>(fraction >> 32);
    newTime->frac = static_cast<uint32_t>(fraction);
    newSnooze->sec = 0;
    newSnooze->frac = 0;
    return 1;
}

/* A link operation of a remote endpoint. */
typedef int (*LinkFunction)(PRESPsService *service, const REDAWeakReference *record,
                            REDAWorker *worker);

/* What a retried link of an endpoint runs after linking: the pairs the
 * failed link left half made judged again (a remote endpoint's as its
 * later announcement would, a local reader's as a change of its QoS
 * would, a local writer's taken apart and linked again; NULL: nothing). */
typedef int (*RejudgeFunction)(PRESPsService *service,
                               const PRESPsServiceEndpointEventStorage *storage,
                               const JIXNtpTime *now, REDAWorker *worker);

int rejudgeRemoteWriter(PRESPsService *service, const PRESPsServiceEndpointEventStorage *storage,
                        const JIXNtpTime *now, REDAWorker *worker)
{
    return PRESPsService_modifyRemoteWriterInRrwTable(service, storage, now, worker);
}

int rejudgeRemoteReader(PRESPsService *service, const PRESPsServiceEndpointEventStorage *storage,
                        const JIXNtpTime *, REDAWorker *worker)
{
    return PRESPsService_modifyRemoteReaderInWrrTable(service, storage, worker);
}

/* A local reader's retried link: its pairs judged again, as a change
 * of its QoS would, so a pair the failed link left half made is
 * registered. */
int rejudgeLocalReader(PRESPsService *service, const PRESPsServiceEndpointEventStorage *storage,
                       const JIXNtpTime *now, REDAWorker *worker)
{
    return PRESPsService_modifyLocalReaderInRrwTable(service, storage, now, worker);
}

/* A local writer's retried link: a pair the failed link left half made
 * (its record compatible, never matched) is taken apart and linked
 * again, as a retried link of a remote reader does, since linking skips
 * a pair with a record. A failed link stops at the pair that failed, so
 * each failed try leaves at most one; the walk takes them in batches,
 * the records it found read before the pairs are linked again. */
int rejudgeLocalWriter(PRESPsService *service, const PRESPsServiceEndpointEventStorage *storage,
                       const JIXNtpTime *, REDAWorker *worker)
{
    static const char *const context = "PRESPsService_onLinkToRemoteEndpointEvent";
    constexpr int BATCH = 16;
    constexpr int MOST_BATCHES = 64;
    for (int batch = 0; batch < MOST_BATCHES; ++batch) {
        MIGRtpsGuid readers[BATCH];
        REDAWeakReference records[BATCH];
        int found = 0;
        {
            REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
            REDACursor *mc =
                frame.start(service->writerReaderMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRR);
            if (mc == nullptr) return 0;
            REDACursor_gotoTopFnc(mc);
            while (found < BATCH && REDACursor_gotoNextFnc(mc)) {
                const auto *key =
                    static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(mc));
                const auto *ro =
                    static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(mc));
                if (key == nullptr || ro == nullptr) {
                    PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                           PRES_PS_SERVICE_TABLE_NAME_WRR);
                    return 0;
                }
                if (key->localOid != storage->objectId) continue;
                PRESPsServiceMatchingRW match;
                if (!REDACursor_copyReadWriteArea(mc, nullptr, &match, sizeof match, 0, 0)) {
                    PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                           PRES_PS_SERVICE_TABLE_NAME_WRR);
                    return 0;
                }
                if (match.compatible == 0 || PRESPsService_isMatchedState(match.state) ||
                    match.state == PRES_PS_SERVICE_MATCH_STATE_REMOVING) {
                    continue;
                }
                readers[found] = key->remoteGuid;
                records[found] = ro->remoteEndpoint;
                ++found;
            }
        }
        for (int i = 0; i < found; ++i) {
            if (!PRESPsService_removeRemoteReaderPairInWrrTable(
                    service, &readers[i], storage->objectId, context, worker) ||
                !PRESPsService_linkRemoteReaderWithLocalWriter(service, &records[i],
                                                               &storage->record, context, worker)) {
                return 0;
            }
        }
        if (found < BATCH) return 1;
    }
    return 1;
}

/* Both link events: the gate, then the link by kind. A failed link is
 * logged and tried again, first about 10 ms later, each wait twice the
 * last up to a second; the wait is the event's snooze, so a run with one
 * is a retry. Dropped, the pairs it did not make would stay unmade: a
 * later announcement of a known endpoint only judges the matches it has,
 * and nothing else links the endpoint again. A retry that links judges
 * again the pairs of a remote endpoint or of a local endpoint (rejudge);
 * a rejudge that fails is tried again the same way. */
int linkEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
              const JIXNtpTime *now, const JIXNtpTime *snooze, const void *storage,
              const char *context, const char *writerTarget, const char *readerTarget,
              LinkFunction writerLink, LinkFunction readerLink, RejudgeFunction writerRejudge,
              RejudgeFunction readerRejudge, REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    const auto *s = static_cast<const PRESPsServiceEndpointEventStorage *>(storage);
    if (mustWait(service, s->objectId)) {
        return waitForPostEnable(service, s->objectId, newTime, newSnooze, now, context);
    }
    const uint32_t kind = entityKind(s->objectId);
    const char *target = isWriterKind(kind) ? writerTarget : isReaderKind(kind) ? readerTarget : nullptr;
    if (target == nullptr) return 0;
    const LinkFunction link = isWriterKind(kind) ? writerLink : readerLink;
    const uint64_t waited =
        (static_cast<uint64_t>(static_cast<uint32_t>(snooze->sec)) << 32) | snooze->frac;
    if (link(service, &s->record, worker)) {
        const RejudgeFunction rejudge = isWriterKind(kind) ? writerRejudge : readerRejudge;
        if (waited == 0 || rejudge == nullptr || rejudge(service, s, now, worker)) return 0;
        /* the pairs it did not judge again may be half made or taken
         * apart: tried again as a failed link is */
        LOG_FAILURE(context, JIX_LOG_ANY_FAILURE_s, "judge the pairs again");
    } else {
        LOG_FAILURE(context, JIX_LOG_CREATION_FAILURE_s, target);
    }
    PRESPsService_scheduleLinkRetry(now, snooze, newTime, newSnooze);
    return 1;
}

/* ------------------------------------------------------------------------
 * The cascade (design note 4) */

const PRESPsReaderStatusKind READER_ORDER[] = {
    PRES_PS_READER_REQUESTED_DEADLINE_MISSED, PRES_PS_READER_REQUESTED_INCOMPATIBLE_QOS,
    PRES_PS_READER_SAMPLE_REJECTED,           PRES_PS_READER_LIVELINESS_CHANGED,
    PRES_PS_READER_SAMPLE_LOST,               PRES_PS_READER_SUBSCRIPTION_MATCHED};
const PRESPsWriterStatusKind WRITER_ORDER[] = {
    PRES_PS_WRITER_OFFERED_DEADLINE_MISSED,          PRES_PS_WRITER_OFFERED_INCOMPATIBLE_QOS,
    PRES_PS_WRITER_LIVELINESS_LOST,                  PRES_PS_WRITER_RELIABLE_READER_ACTIVITY_CHANGED,
    PRES_PS_WRITER_PUBLICATION_MATCHED,              PRES_PS_WRITER_RELIABLE_WRITER_CACHE_CHANGED,
    PRES_PS_WRITER_SERVICE_REQUEST_ACCEPTED};

/* What one level does with a status. */
enum class Offer { TAKEN, STOP, PASS };

/* A level with mask for bit: an absent listener stops, an empty slot
 * passes, else call() takes it. */
template <typename Listener, typename Slot, typename Call>
Offer level(Listener *listener, PRESStatusMask mask, PRESStatusMask bit, Slot slot, Call call)
{
    if (!(mask & bit)) return Offer::PASS;
    if (listener == nullptr) return Offer::STOP;
    if (slot == nullptr) return Offer::PASS;
    call();
    return Offer::TAKEN;
}

/* The data-available cascade: data on readers (subscriber, participant)
 * unless the group is not notified, then data available (reader,
 * subscriber, participant but for builtin topic readers) while every level
 * passed. Returns: the outcome, with *onReaders whether a data-on-readers
 * level decided. */
Offer offerDataAvailable(PRESPsService *service, PRESPsServiceReaderRW *rw, bool *onReaders,
                         REDAWorker *worker)
{
    PRESPsReader *reader = &rw->reader;
    PRESPsReaderGroup *group = reader->group;
    const uint32_t kind = reader->guid.objectId & 0xffu;
    const bool participantAsked = kind != PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYLESS_READER &&
                                  kind != PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYED_READER;
    Offer outcome = Offer::PASS;
    if (!rw->groupNotNotified) {
        PRESPsReaderGroupListener *g = rw->groupListener;
        outcome = level(g, rw->groupListenerMask, PRES_STATUS_DATA_ON_READERS,
                        g != nullptr ? g->onDataOnReaders : nullptr,
                        [&] { g->onDataOnReaders(g, group, worker); });
        PRESPsReaderGroupListener *p = &service->serviceListener.readerSection;
        if (outcome == Offer::PASS &&
            (group->guid.objectId & 0xffu) != PRES_ENTITY_KIND_BUILTIN_TOPIC_SUBSCRIBER) {
            outcome = level(p, service->serviceListenerMask, PRES_STATUS_DATA_ON_READERS,
                            p->onDataOnReaders, [&] { p->onDataOnReaders(p, group, worker); });
        }
        *onReaders = outcome != Offer::PASS;
    }
    if (!*onReaders) {
        PRESPsReaderListener *levels[3] = {
            rw->listener,
            rw->groupListener != nullptr ? &rw->groupListener->readerListener : nullptr,
            &service->serviceListener.readerSection.readerListener};
        const PRESStatusMask masks[3] = {rw->listenerMask, rw->groupListenerMask,
                                         service->serviceListenerMask};
        for (int i = 0; i < (participantAsked ? 3 : 2) && outcome == Offer::PASS; ++i) {
            PRESPsReaderListener *l = levels[i];
            outcome = level(l, masks[i], PRES_STATUS_DATA_AVAILABLE,
                            l != nullptr ? l->onDataAvailable : nullptr,
                            [&] { l->onDataAvailable(l, reader, worker); });
        }
    }
    return outcome;
}

}  // namespace

void PRESPsService_scheduleLinkRetry(const JIXNtpTime *now, const JIXNtpTime *snooze,
                                     JIXNtpTime *newTime, JIXNtpTime *newSnooze)
{
    /* the longest wait between two tries: one second */
    constexpr uint64_t longest = uint64_t{1} << 32;
    const uint64_t waited =
        (static_cast<uint64_t>(static_cast<uint32_t>(snooze->sec)) << 32) | snooze->frac;
    uint64_t wait = waited == 0 ? PRES_PS_SERVICE_LINK_RETRY_FRACTION : waited * 2;
    if (wait > longest) wait = longest;
    const JIXNtpTime delay = {static_cast<int32_t>(wait >> 32), static_cast<uint32_t>(wait)};
    *newTime = JIXNtpTime_addSaturating(*now, delay);
    *newSnooze = delay;
}

void PRESPsService_deliverDataAvailable(PRESPsService *service, PRESPsServiceReaderRW *rw,
                                        REDAWorker *worker)
{
    PRESPsReader *reader = &rw->reader;
    PRESPsReaderGroup *group = reader->group;
    /* Every level passes when none of the three masks has either bit (the
     * common case of a reader that is waited on or polled): the cascade
     * then runs only when one may decide. */
    constexpr PRESStatusMask ASKED = PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_DATA_ON_READERS;
    const PRESStatusMask masks = rw->listenerMask | rw->groupListenerMask |
                                 service->serviceListenerMask;
    bool onReaders = false;
    const Offer outcome =
        (masks & ASKED) != 0 ? offerDataAvailable(service, rw, &onReaders, worker) : Offer::PASS;
    const bool taken = outcome == Offer::TAKEN;
    reader->dataAvailablePending = taken && !onReaders ? 0 : 1;
    /* the subscriber's record is copied without its area meanwhile (the
     * readers' notice) */
    const int32_t pending = taken ? 0 : 1;
    REDACursor_storeReadWriteWords(&group->dataOnReadersPending, &pending,
                                   static_cast<int>(sizeof pending));
    PRESStatusCondition_trigger(&reader->statusCondition, PRES_STATUS_DATA_AVAILABLE, taken ? 1 : 0,
                                worker);
    PRESStatusCondition_trigger(&group->statusCondition, PRES_STATUS_DATA_ON_READERS,
                                taken ? 1 : 0, worker);
}

namespace {

int32_t stateOf(const PRESPsServiceReaderRW *rw) { return rw->reader.state; }
int32_t stateOf(const PRESPsServiceWriterRW *rw) { return rw->writer.state; }
int32_t stateOf(const PRESPsServiceReaderGroupRW *rw) { return rw->group.state; }
int32_t stateOf(const PRESPsServiceWriterGroupRW *rw) { return rw->group.state; }
uint32_t oidOf(const PRESPsServiceReaderGroupRW *rw) { return rw->group.guid.objectId; }
uint32_t oidOf(const PRESPsServiceWriterGroupRW *rw) { return rw->group.guid.objectId; }

/* Runs cascade(rw, cursor) on every enabled endpoint of the group, its
 * record open on cursor (design note 5). */
template <typename EndpointRW, typename Cascade>
void walkGroup(REDACursorPerWorker *perWorker, const char *table, uint32_t groupOid,
               const char *context, Cascade cascade, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(perWorker, table);
    if (cursor == nullptr) return;
    const PRESPsServiceEndpointKey first = {groupOid, 0};
    for (int positioned = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first); positioned;
         positioned = REDACursor_gotoNextFnc(cursor)) {
        const auto *key =
            static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(cursor));
        if (key->groupOid != groupOid) break;
        auto *rw = static_cast<EndpointRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            break;
        }
        if (stateOf(rw) == PRES_PS_ENTITY_STATE_ENABLED) cascade(rw, cursor);
        REDACursor_finishReadWriteArea(cursor);
    }
    frame.finish();
}

/* Opens the record of wr and runs work(rw, cursor) on it when it is
 * enabled. */
template <typename RW, typename Work>
void onEnabledRecord(REDACursorPerWorker *perWorker, const REDAWeakReference *wr,
                     const char *table, const char *context, Work work, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    auto *rw =
        static_cast<RW *>(PRESPsService_openRecordOnFrame(frame, perWorker, wr, table, &cursor));
    if (rw == nullptr) return;
    if (stateOf(rw) == PRES_PS_ENTITY_STATE_ENABLED) work(rw, cursor);
    frame.finish();
}

/* A group notify event: the group's state and id, then its endpoints. */
template <typename GroupRW, typename Run>
void onEnabledGroup(REDACursorPerWorker *perWorker, const REDAWeakReference *wr,
                    const char *table, const char *context, Run run, REDAWorker *worker)
{
    uint32_t oid = 0;
    bool enabled = false;
    onEnabledRecord<GroupRW>(
        perWorker, wr, table, context,
        [&](GroupRW *rw, REDACursor *) {
            enabled = true;
            oid = oidOf(rw);
        },
        worker);
    if (enabled) run(oid);
}

/* Every record of a locked group table: run(object id). Returns: false when
 * the lock failed (logged). */
template <typename Run>
bool walkGroups(REDACursor *cursor, const char *table, const char *context, Run run)
{
    if (!REDACursor_lockTable(cursor, nullptr)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, table);
        return false;
    }
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        run(*static_cast<const uint32_t *>(REDACursor_getKeyFnc(cursor)));
    }
    return true;
}

/* Runs remove(list) on the virtual writer list of every enabled
 * subscriber above topic scope that keeps one. */
template <typename Remove>
void removeFromGroupLists(PRESPsService *service, const char *context, Remove remove,
                          REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *c = frame.start(service->readerGroupCursor[GROUP_SLOT],
                                PRES_PS_SERVICE_TABLE_NAME_READER_GROUP);
    if (c == nullptr) return;
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        auto *rw = static_cast<PRESPsServiceReaderGroupRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_READER_GROUP);
            break;
        }
        if (rw->group.state != PRES_PS_ENTITY_STATE_ENABLED) {
            PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                               &JIX_LOG_ALREADY_DESTROYED_s, PRES_PS_SERVICE_TABLE_NAME_READER_GROUP);
        } else if (rw->presentation.accessScope > PRES_ACCESS_SCOPE_TOPIC &&
                   rw->virtualWriterList != nullptr) {
            remove(rw->virtualWriterList);
        }
        REDACursor_finishReadWriteArea(c);
    }
    frame.finish();
}

/* A removed writer of group access scope: its derived virtual writers
 * leave the list of every enabled subscriber above topic scope that keeps
 * one. */
void removeGroupVirtualWriters(PRESPsService *service,
                               const PRESPsServiceRemoveRemoteEventStorage &event,
                               REDAWorker *worker)
{
    removeFromGroupLists(
        service, "PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent",
        [&](PRESReaderQueueVirtualWriterList *list) {
            for (int32_t i = 0; i < event.count; ++i) {
                const MIGRtpsGuid guid = PRESPsService_removedVirtualWriterGuid(&event, i);
                PRESReaderQueueVirtualWriterList_removeRemoteWriter(list, &guid);
            }
        },
        worker);
}

/* The matches owed by a remove event that could not be posted, pass by
 * pass: the writer channels each pass removed leave every list as the
 * lost event would have taken its writer's derived virtual writers out
 * (it alone knew the writer's scope and channel count; a channel no list
 * holds is passed over). */
void removeOwedMatches(PRESPsService *service, const char *context, const JIXNtpTime *now,
                       REDAWorker *worker)
{
    PRESPsServiceGoneWriterChannels gone;
    int done;
    do {
        done = PRESPsService_removeOwedMatches(service, now, &gone, worker);
        if (gone.count > 0) {
            removeFromGroupLists(
                service, context,
                [&](PRESReaderQueueVirtualWriterList *list) {
                    for (int32_t i = 0; i < gone.count; ++i) {
                        PRESReaderQueueVirtualWriterList_removeRemoteWriter(list,
                                                                            &gone.channel[i]);
                    }
                },
                worker);
        }
    } while (done && gone.more != 0);
    if (!done) LOG_FAILURE(context, JIX_LOG_ANY_FAILURE_s, "PRESPsService_removeOwedMatches");
}

/* An endpoint's cascade on the record cursor holds open (design note 6). */
void notifyWriterOnCursor(PRESPsService *service, REDACursor *cursor, PRESPsServiceWriterRW *rw,
                          PRESStatusMask mask, REDAWorker *worker)
{
    PRESPsServiceHeldStatusCalls held(worker);
    held.cover(rw);
    PRESPsService_onNotifyPsWriterEndPoint(service, rw, mask, worker);
    held.runClosing(cursor);
}

void notifyReaderOnCursor(PRESPsService *service, REDACursor *cursor, PRESPsServiceReaderRW *rw,
                          PRESStatusMask mask, REDAWorker *worker)
{
    PRESPsServiceHeldStatusCalls held(worker);
    held.cover(rw);
    PRESPsService_onNotifyPsReaderEndPoint(service, rw, mask & ~PRES_STATUS_DATA_AVAILABLE, worker);
    if (!(mask & PRES_STATUS_DATA_AVAILABLE)) {
        held.runClosing(cursor);
        return;
    }
    static const char *const context = "PRESPsService_onNotifyPsReaderEndPoint";
    rw = static_cast<PRESPsServiceReaderRW *>(held.runReopening(cursor));
    if (rw == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_READER);
        return;
    }
    if (stateOf(rw) != PRES_PS_ENTITY_STATE_ENABLED) return;
    /* the data-available listener too runs with the record closed */
    REDAExclusiveArea *area = PRESPsService_releaseKeepingArea(cursor, context, worker);
    if (area == nullptr) return;
    PRESPsService_onNotifyPsReaderEndPoint(service, rw, PRES_STATUS_DATA_AVAILABLE, worker);
    PRESPsService_leaveHeldArea(area, context, worker);
}

#define EVENT_ARGS                                                                          \
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze, \
        const JIXNtpTime *now, const JIXNtpTime *, const JIXNtpTime *, const void *storage, \
        REDAWorker *worker

}  // namespace

/* ========================================================================
 * Cascade operations */

bool PRESPsService_onNotifyPsReaderEndPoint(PRESPsService *service, PRESPsServiceReaderRW *rw,
                                            PRESStatusMask mask, REDAWorker *worker)
{
    for (PRESPsReaderStatusKind kind : READER_ORDER) {
        const PRESPsStatusDescription &d = PRES_PS_READER_STATUSES[kind];
        if (!(mask & d.bit) || !PRESPsStatus_hasChanges(d, PRESPsStatus_record(d, rw))) continue;
        PRESPsService_deliverReaderStatus(service, rw, kind, worker);
    }
    if ((mask & PRES_STATUS_DATA_AVAILABLE) && rw->reader.dataAvailablePending) {
        PRESPsService_deliverDataAvailable(service, rw, worker);
    }
    return true;
}

bool PRESPsService_onNotifyPsWriterEndPoint(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                            PRESStatusMask mask, REDAWorker *worker)
{
    for (PRESPsWriterStatusKind kind : WRITER_ORDER) {
        const PRESPsStatusDescription &d = PRES_PS_WRITER_STATUSES[kind];
        if (!(mask & d.bit) || !PRESPsStatus_hasChanges(d, PRESPsStatus_record(d, rw))) continue;
        PRESPsService_deliverWriterStatus(service, rw, kind, worker);
    }
    return true;
}

bool PRESPsService_onNotifyPsReaderGroup(PRESPsService *service, uint32_t groupOid,
                                         PRESStatusMask mask, REDAWorker *worker)
{
    walkGroup<PRESPsServiceReaderRW>(
        service->readerCursor[ENDPOINT_SLOT], PRES_PS_SERVICE_TABLE_NAME_READER, groupOid,
        "PRESPsService_onNotifyPsReaderGroup",
        [&](PRESPsServiceReaderRW *rw, REDACursor *cursor) {
            notifyReaderOnCursor(service, cursor, rw, mask, worker);
        },
        worker);
    return true;
}

bool PRESPsService_onNotifyPsWriterGroup(PRESPsService *service, uint32_t groupOid,
                                         PRESStatusMask mask, REDAWorker *worker)
{
    walkGroup<PRESPsServiceWriterRW>(
        service->writerCursor[ENDPOINT_SLOT], PRES_PS_SERVICE_TABLE_NAME_WRITER, groupOid,
        "PRESPsService_onNotifyPsWriterGroup",
        [&](PRESPsServiceWriterRW *rw, REDACursor *cursor) {
            notifyWriterOnCursor(service, cursor, rw, mask, worker);
        },
        worker);
    return true;
}

/* ========================================================================
 * Handlers */

int PRESPsService_onLinkToRemoteEndpointEvent(const JIXEventGeneratorListener *listener,
                                              JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                              const JIXNtpTime *now, const JIXNtpTime *,
                                              const JIXNtpTime *snooze, const void *storage,
                                              REDAWorker *worker)
{
    return linkEvent(listener, newTime, newSnooze, now, snooze, storage,
                     "PRESPsService_onLinkToRemoteEndpointEvent", "linkToRemoteReader",
                     "linkToRemoteWriter", PRESPsService_linkToRemoteReader,
                     PRESPsService_linkToRemoteWriter, rejudgeLocalWriter, rejudgeLocalReader,
                     worker);
}

int PRESPsService_onLinkToLocalEndpointEvent(const JIXEventGeneratorListener *listener,
                                             JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                             const JIXNtpTime *now, const JIXNtpTime *,
                                             const JIXNtpTime *snooze, const void *storage,
                                             REDAWorker *worker)
{
    /* a remote writer links with the local readers, a remote reader with
     * the local writers */
    return linkEvent(listener, newTime, newSnooze, now, snooze, storage,
                     "PRESPsService_onLinkToLocalEndpointEvent", "linkToLocalReader",
                     "linkToLocalWriter", PRESPsService_linkToLocalReader,
                     PRESPsService_linkToLocalWriter, rejudgeRemoteWriter, rejudgeRemoteReader,
                     worker);
}

int PRESPsService_onModifyRemoteEndpointInMatchingTableEvent(EVENT_ARGS)
{
    (void)newTime, (void)newSnooze;
    static const char *const context = "PRESPsService_onModifyRemoteEndpointInMatchingTableEvent";
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    const auto *s = static_cast<const PRESPsServiceEndpointEventStorage *>(storage);
    const uint32_t kind = entityKind(s->objectId);
    if (isWriterKind(kind)) {
        if (!PRESPsService_modifyRemoteWriterInRrwTable(service, s, now, worker)) {
            LOG_FAILURE(context, JIX_LOG_ANY_FAILURE_s, "modifyRemoteWriterInRrwTable");
        }
    } else if (isReaderKind(kind)) {
        if (!PRESPsService_modifyRemoteReaderInWrrTable(service, s, worker)) {
            LOG_FAILURE(context, JIX_LOG_ANY_FAILURE_s, "modifyRemoteReaderInWrrTable");
        }
    }
    return 0;
}

int PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent(EVENT_ARGS)
{
    (void)newTime, (void)newSnooze;
    static const char *const context = "PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent";
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    const auto *s = static_cast<const PRESPsServiceRemoveRemoteEventStorage *>(storage);
    /* a kind that is neither (the removal's owed event) takes only the
     * owed matches below */
    const uint32_t kind = entityKind(s->objectId);
    if (isReaderKind(kind)) {
        if (!PRESPsService_removeRemoteReaderInWrrTable(service, &s->guid, worker)) {
            LOG_FAILURE(context, JIX_LOG_ANY_FAILURE_s, "removeRemoteReaderInWrrTable");
        }
    } else if (isWriterKind(kind)) {
        if (s->scope == PRES_ACCESS_SCOPE_GROUP) removeGroupVirtualWriters(service, *s, worker);
        if (!PRESPsService_removeRemoteWriterInRrwTable(service, &s->guid, now, s->count,
                                                        worker)) {
            LOG_FAILURE(context, JIX_LOG_ANY_FAILURE_s, "removeRemoteWriterInRrwTable");
        }
    }
    removeOwedMatches(service, context, now, worker);
    return 0;
}

int PRESPsService_onModifyLocalEndpointInMatchingTableEvent(EVENT_ARGS)
{
    (void)newTime, (void)newSnooze;
    static const char *const context = "PRESPsService_onModifyLocalEndpointInMatchingTableEvent";
    const auto *s = static_cast<const PRESPsServiceEndpointEventStorage *>(storage);
    const uint32_t kind = entityKind(s->objectId);
    if (isWriterKind(kind)) {
        PRESPsService *service = serviceOf(listener);
        if (!PRESPsService_isEnabled(service)) return 0;
        if (!PRESPsService_modifyLocalWriterInWrrTable(service, s, worker)) {
            LOG_FAILURE(context, JIX_LOG_ANY_FAILURE_s, "modifyLocalWriterInWrrTable");
        }
        return 0;
    }
    if (isReaderKind(kind)) {
        PRESPsService *service = serviceOf(listener);
        if (!PRESPsService_isEnabled(service)) return 0;
        if (!PRESPsService_modifyLocalReaderInRrwTable(service, s, now, worker)) {
            LOG_FAILURE(context, JIX_LOG_ANY_FAILURE_s, "modifyLocalReaderInRrwTable");
        }
    }
    return 0;
}

int PRESPsService_onRemoveMatchingRemoteEndpointsListener(EVENT_ARGS)
{
    (void)newTime, (void)newSnooze;
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    const auto *s = static_cast<const PRESPsServiceRemoveMatchingEventStorage *>(storage);
    MIGRtpsGuid pattern;
    std::memcpy(&pattern, s->remote, sizeof pattern);
    if (!PRESPsService_internalRemoveMatchingRemoteEndpoints(
            service, &pattern, static_cast<int32_t>(s->selector), now, worker)) {
        LOG_FAILURE("PRESPsService_onRemoveMatchingRemoteEndpointsListener", JIX_LOG_ANY_FAILURE_s,
                    "PRESPsService_internalRemoveMatchingRemoteEndpoints");
    }
    /* a whole peer's writers leave the subscribers' lists as one writer's
     * remove event takes it out of them */
    if (PRESPsService_isParticipantPattern(&pattern)) {
        removeFromGroupLists(
            service, "PRESPsService_onRemoveMatchingRemoteEndpointsListener",
            [&](PRESReaderQueueVirtualWriterList *list) {
                PRESReaderQueueVirtualWriterList_removeRemoteWritersOfParticipant(list, &pattern);
            },
            worker);
    }
    removeOwedMatches(service, "PRESPsService_onRemoveMatchingRemoteEndpointsListener", now,
                      worker);
    return 0;
}

int PRESPsService_onNotifyPsReadersListener(EVENT_ARGS)
{
    (void)newTime, (void)newSnooze, (void)now;
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    const auto *s = static_cast<const PRESPsServiceNotifyReadersEventStorage *>(storage);
    PRESPsService_notifyPsReaders(service, &s->group, worker);
    return 0;
}

int PRESPsService_onFindMinAssertPeriodOrLeaseDurationListener(EVENT_ARGS)
{
    /* the liveliness recompute (PsServiceEndpointEvents.h) */
    return PRESPsService_onFindMinimumEvent(listener, newTime, newSnooze, now, nullptr, nullptr,
                                            storage, worker);
}

int PRESPsService_onNotifyPsServiceListener(EVENT_ARGS)
{
    (void)newTime, (void)newSnooze, (void)now;
    static const char *const context = "PRESPsService_onNotifyPsServiceListener";
    PRESPsService *service = serviceOf(listener);
    const PRESStatusMask mask =
        static_cast<const PRESPsServiceNotifyServiceEventStorage *>(storage)->mask;
    REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *writers = frame.start(service->writerGroupCursor[GROUP_SLOT],
                                      PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP);
    if (writers == nullptr) return 0;
    if (walkGroups(writers, PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, context, [&](uint32_t oid) {
            PRESPsService_onNotifyPsWriterGroup(service, oid, mask, worker);
        })) {
        REDACursor *readers = frame.start(service->readerGroupCursor[GROUP_SLOT],
                                          PRES_PS_SERVICE_TABLE_NAME_READER_GROUP);
        if (readers != nullptr) {
            walkGroups(readers, PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, context,
                       [&](uint32_t oid) {
                           PRESPsService_onNotifyPsReaderGroup(service, oid, mask, worker);
                       });
            frame.finishTo(1);
        }
    }
    frame.finish();
    return 0;
}

int PRESPsService_onNotifyPsReaderGroupListener(EVENT_ARGS)
{
    (void)newTime, (void)newSnooze, (void)now;
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    const auto *s = static_cast<const PRESPsServiceNotifyEventStorage *>(storage);
    onEnabledGroup<PRESPsServiceReaderGroupRW>(
        service->readerGroupCursor[GROUP_SLOT], &s->record, PRES_PS_SERVICE_TABLE_NAME_READER_GROUP,
        "PRESPsService_onNotifyPsReaderGroupListener",
        [&](uint32_t oid) { PRESPsService_onNotifyPsReaderGroup(service, oid, s->mask, worker); },
        worker);
    return 0;
}

int PRESPsService_onNotifyPsWriterGroupListener(EVENT_ARGS)
{
    (void)newTime, (void)newSnooze, (void)now;
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    const auto *s = static_cast<const PRESPsServiceNotifyEventStorage *>(storage);
    onEnabledGroup<PRESPsServiceWriterGroupRW>(
        service->writerGroupCursor[GROUP_SLOT], &s->record, PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP,
        "PRESPsService_onNotifyPsWriterGroupListener",
        [&](uint32_t oid) { PRESPsService_onNotifyPsWriterGroup(service, oid, s->mask, worker); },
        worker);
    return 0;
}

int PRESPsService_onNotifyPsReaderEndPointListener(EVENT_ARGS)
{
    (void)newTime, (void)newSnooze, (void)now;
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    const auto *s = static_cast<const PRESPsServiceNotifyEventStorage *>(storage);
    onEnabledRecord<PRESPsServiceReaderRW>(
        service->readerCursor[ENDPOINT_SLOT], &s->record, PRES_PS_SERVICE_TABLE_NAME_READER,
        "PRESPsService_onNotifyPsReaderEndPointListener",
        [&](PRESPsServiceReaderRW *rw, REDACursor *cursor) {
            notifyReaderOnCursor(service, cursor, rw, s->mask, worker);
        },
        worker);
    return 0;
}

int PRESPsService_onNotifyPsWriterEndPointListener(EVENT_ARGS)
{
    (void)newTime, (void)newSnooze, (void)now;
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    const auto *s = static_cast<const PRESPsServiceNotifyEventStorage *>(storage);
    onEnabledRecord<PRESPsServiceWriterRW>(
        service->writerCursor[ENDPOINT_SLOT], &s->record, PRES_PS_SERVICE_TABLE_NAME_WRITER,
        "PRESPsService_onNotifyPsWriterEndPointListener",
        [&](PRESPsServiceWriterRW *rw, REDACursor *cursor) {
            notifyWriterOnCursor(service, cursor, rw, s->mask, worker);
        },
        worker);
    return 0;
}
