/* PsServiceMatchModifyLocalReader: the matches of a changed local reader
 * judged again, channel by channel (PsServiceMatchModify.h).
 *
 * Design notes.
 * 1. A remote writer's pair is handled from its first channel's record
 *    (the record whose remote writer GUID is its key's); its other
 *    channels are reached by their exact keys (object id + 256 j) and the
 *    cursor goes back to the first one, so the walk of the table goes on
 *    after it. The reader's record stays open for the whole walk, as
 *    linking an enabled reader keeps it; the remote writer's record is
 *    open while its pair is handled (its area lies below the network
 *    records the reader services enter).
 * 2. The pair's bookkeeping that delivery reads from the pair's first
 *    registered channel (its first-channel mark, its match reported flag
 *    and the count of its active channels) is set again once the
 *    channels moved: the lowest registered channel carries them. A pair
 *    counts once on the service's reader-writer match count while one of
 *    its channels is registered, as linking and removal count it.
 * 3. Reports follow registrations: a pair none of whose channels was
 *    registered and one now is, is new; one that had a registered channel
 *    and has none left is gone. A pass that fails at a channel reports
 *    what the channels before it moved to. A new pair whose first channel waits for
 *    the writer's crypto tokens is counted but reported by the tokens'
 *    arrival, as a pair linked so is.
 * 4. Instances of a keyed reader may lose their last writer only when no
 *    channel of this pair stays matched: the other local readers of the
 *    writer have queues of their own. An instance that a withdrawn
 *    channel leaves without an alive writer is marked in the reader's
 *    queue with the writer's GUID (each channel's queue carries it), and
 *    goes NOT_ALIVE_NO_WRITERS with the pair's last channel or its
 *    liveliness loss, though that channel's queue never wrote it.
 * 5. Conditions move at once after each withdrawn channel (their wait
 *    sets are woken by the update), so no wake-up is lost between
 *    channels or readers; the data-available notice of a pair is given
 *    once, after its records are closed, with the reader's record left
 *    (its area still entered) while the listeners run, as the match
 *    removal gives it.
 * 6. The security step: a channel registered again runs the same step as
 *    linking (PRESPsService_linkMatchSecurity): without the participant's
 *    security plug-ins there is no crypto handle; with them a handle the
 *    channel still holds from its first registration is kept, not
 *    forgotten, and a refused channel ("process match security") stays
 *    unmatched rather than matched unprotected; a step that wanted
 *    resources fails the change, so a retried link judging its pairs
 *    again is tried again.
 * 7. The service's new- and deleted-pair listeners are told once the
 *    walk is over and its cursors are closed: a listener may call back
 *    into the service (walk the reader's matches, on this worker's own
 *    cursors) without cutting the walk short or leaving an area entered.
 *    The reports wait in PRESPsServicePairReports, which needs no memory
 *    for a few pairs; a report it cannot grow for is dropped (logged),
 *    never told inside the walk.
 * 8. A channel registered again while the pair's registered channels are
 *    all inactive (its writer judged not alive, and reported so) starts
 *    inactive with its queues, uncounted on the writer's and the pair's
 *    active channels and on the pending historical data: the liveliness
 *    check or the writer's next activity activates it as any other, so the
 *    writer's loss is reported once and its return is reported. */
#include "presentation/PsServiceMatchModify.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceReaderDelivery.h"

#include "datastruct/Cursor.h"
#include "platform/Semaphore.h"
#include "reliability/ReaderService.h"

#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsService_modifyLocalReaderInRrwTable";

#define MODIFY_ERROR(RECORD, ...) PRESPsService_logError(CONTEXT, &(RECORD), __VA_ARGS__)

bool registeredState(int32_t state)
{
    return state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE ||
           state == PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
}

/* The cursors and times of one call. */
struct Call {
    PRESPsService *s;
    REDACursor *rc, *mc, *wc;
    PRESPsServiceReaderRW *r;
    JIXNtpTime now;       /* the external clock's */
    JIXNtpTime eventTime; /* the internal clock's */
    REDAWorker *worker;
    PRESPsServicePairReports *reports; /* told after the walk */
};

/* One remote writer's pair. */
struct Pair {
    MIGRtpsGuid writerGuid;
    const PRESPsServiceRemoteWriterRO *ro;
    PRESPsServiceRemoteWriterRW *rw;
    PRESPsServiceMatchKey baseKey;
    int32_t channels = 1;
    bool compatible = false;
    bool qosRefused = false;
    int filterAnswer = PRES_PS_SERVICE_FILTER_NO_CHANNELS;
    PRESIncompatibleQosStatus working = {};
    /* the flags of the pass */
    bool wasRegistered = false;
    bool changed = false;     /* a channel moved */
    bool dataChanged = false; /* a queue given back reported a change */
    bool reported = false;    /* a withdrawn channel carried the report */
    int32_t lastState = PRES_PS_SERVICE_MATCH_STATE_UNMATCHED;
    int32_t remaining = 0; /* channels matched after the pass */
    bool startInactive = false; /* design note 8 */
};

PRESPsServiceMatchKey channelKey(const PRESPsServiceMatchKey &base, int32_t j)
{
    PRESPsServiceMatchKey k = base;
    k.remoteGuid.objectId = PRESPsServiceMatchKey_channelOid(base.remoteGuid.objectId, j);
    return k;
}

/* Whether channel j of the pair is to match. */
bool channelWanted(const Pair &p, const PRESPsServiceHeldFilterStatus &results, int32_t j)
{
    return p.compatible &&
           !(p.filterAnswer == PRES_PS_SERVICE_FILTER_CHANNELS_MATCH && results.excludes(j));
}

/* Withdraws channel j (match m open on the match cursor). Returns: false
 * when the operation fails (logged). */
bool unmatchChannel(Call &c, Pair &p, PRESPsServiceMatchingRW *m, int32_t j)
{
    PRESPsService *s = c.s;
    PRESPsServiceReaderRW *r = c.r;
    const uint32_t readerOid = r->reader.guid.objectId;
    MIGRtpsGuid channelGuid = p.writerGuid;
    channelGuid.objectId = PRESPsServiceMatchKey_channelOid(p.writerGuid.objectId, j);
    /* 1: the services' answers are not needed */
    COMMENDReaderService *ber = s->beReaderService;
    if ((m->serviceMask & PRES_PS_SERVICE_MATCH_BEST_EFFORT) && ber != nullptr) {
        ber->removeRemoteWriter(ber, readerOid, &channelGuid, c.worker);
        PRESPsService_logRemoveRemote(channelGuid, readerOid, "best effort reader", CONTEXT);
    }
    COMMENDReaderService *srr = s->srReaderService;
    if ((m->serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) && srr != nullptr) {
        srr->removeRemoteWriter(srr, readerOid, &channelGuid, c.worker);
        PRESPsService_logRemoveRemote(channelGuid, readerOid, "reliable reader", CONTEXT);
    }
    /* 2 */
    if (m->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE) {
        /* the remote writer's record is copied by others as a match is */
        if (p.rw->activeChannelCount > 0) {
            PRESPsService_storeRecordField(&p.rw->activeChannelCount, p.rw->activeChannelCount - 1);
        }
        p.lastState = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        if (m->countedForReader && PRESPsService_waitsForHistoricalData(m) &&
            r->pendingHistoricalDataCount > 0 && --r->pendingHistoricalDataCount == 0 &&
            r->historicalDataSemaphore != nullptr &&
            JIXOsapiSemaphore_give(r->historicalDataSemaphore) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
            return false;
        }
    }
    /* 3 (design note 4) */
    PRESReadConditionStateMask readState = 0;
    PRESReaderQueueQueryConditionState queryState;
    std::memset(&queryState, 0, sizeof queryState);
    int changed = 0;
    const bool keyed = !PRESPsService_isKeylessQueueKind(readerOid);
    const bool heldQueue = REDAInlineList_getFirst(&m->remoteWriterQueues) != nullptr;
    PRESPsService_returnMatchingRemoteWriterQueues(&readState, &queryState, &changed, m, &c.now,
                                                   &c.eventTime, keyed ? 1 : 0,
                                                   p.remaining == 0 ? 1 : 0);
    if (heldQueue) PRESPsService_offerRemoteWriterRoom(s, r, CONTEXT);
    if (changed) p.dataChanged = true;
    /* 5 (design note 5): the states given back are one queue's; with
     * topic queries the conditions follow every queue of the reader. A
     * channel without queues (a topic-query channel of a reader without
     * queries) gave no state back and changed no queue: the conditions
     * stay as the reader's samples make them. */
    if (heldQueue) {
        if (REDAInlineList_getFirst(&r->topicQueryQueues) != nullptr) {
            readState = PRESReadCondition_getReadConditionState(r);
            PRESReadCondition_getQueryConditionState(r, &queryState);
        }
        PRESPsReader_updateConditionStatesEA(r, readState, &queryState, c.worker);
    }
    /* 6 */
    PRESPsService_storeRecordField(&m->state, PRES_PS_SERVICE_MATCH_STATE_UNMATCHED);
    PRESPsService_storeRecordField(&m->serviceMask, 0u);
    if (m->matchReported) p.reported = true;
    PRESPsService_storeRecordField(&m->firstChannel, 0);
    PRESPsService_storeRecordField(&m->matchReported, 0);
    PRESPsService_setActivePairChannelCount(m, 0);
    return true;
}

/* Registers channel j again (match m open on the match cursor, compatible,
 * not registered). Returns: false when the operation fails (logged). */
bool registerChannel(Call &c, Pair &p, PRESPsServiceMatchingRW *m, int32_t j, bool extra)
{
    PRESPsService *s = c.s;
    PRESPsServiceReaderRW *r = c.r;
    /* 1 */
    REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
    if (!REDACursor_getWeakReference(c.mc, nullptr, &matchWR)) {
        MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_RRW);
        return false;
    }
    /* design note 6 */
    const uint32_t writerMask = p.ro->securityAttributeMask;
    const bool writerProtected = (writerMask & PRES_PS_SECURITY_SUBMESSAGE_OR_PAYLOAD_BITS) != 0 &&
                                 (writerMask & 0x80000000u) == 0;
    bool outOfResources = false;
    if (!PRESPsService_linkMatchSecurity(s, r->qos.securityAttributeMask, r->cryptoHandle,
                                         writerProtected, channelKey(p.baseKey, j), j, m, CONTEXT,
                                         c.worker, &outOfResources)) {
        MODIFY_ERROR(JIX_LOG_ANY_FAILURE_s, "process match security");
        return !outOfResources;
    }
    /* A registration that failed part-way left the queues it got; no
     * reader service knew the channel, so they hold nothing of it. They go
     * back before the channel gets its own, or it would hold two queues
     * for one channel. */
    if (REDAInlineList_getFirst(&m->remoteWriterQueues) != nullptr) {
        PRESPsService_returnMatchingRemoteWriterQueues(
            nullptr, nullptr, nullptr, m, &c.now, &c.eventTime,
            PRESPsService_isKeylessQueueKind(r->reader.guid.objectId) ? 0 : 1, 0);
    }
    /* 2 to 5 */
    const PRESPsServiceReaderQos &q = r->qos;
    const bool delegated = r->delegateReliability &&
                           (q.durability.kind == 2 || q.durability.kind == 3) &&
                           q.serviceKind != 1 && p.ro->serviceKind != 1;
    bool registered = false;
    if (!PRESPsService_registerRemoteWriterChannel(s, r, m, matchWR, c.mc, p.writerGuid, p.ro, p.rw,
                                                   p.rw, j, extra, delegated, &registered, CONTEXT,
                                                   c.worker)) {
        return false;
    }
    if (!registered) return true;
    p.changed = true;
    /* design note 8 */
    if (p.startInactive) {
        PRESPsService_startMatchingRemoteWriterQueuesInactive(r->reader.guid.objectId, m);
        PRESPsService_storeRecordField(&m->state, PRES_PS_SERVICE_MATCH_STATE_INACTIVE);
        return true;
    }
    /* 6, 7 */
    if (m->countedForReader && PRESPsService_waitsForHistoricalData(m)) {
        r->pendingHistoricalDataCount =
            PRESPsService_saturatingAdd(r->pendingHistoricalDataCount, 1);
    }
    PRESPsService_storeRecordField(&m->state, PRES_PS_SERVICE_MATCH_STATE_ACTIVE);
    PRESPsService_storeRecordField(&p.rw->activeChannelCount,
                                   PRESPsService_saturatingAdd(p.rw->activeChannelCount, 1));
    return true;
}

/* Opens channel j's record (moved to by its key when the pair has more
 * than one; the cursor stands on the only one otherwise). Returns: the
 * area, NULL with *fail false when the key is not there (logged), NULL
 * with *fail true when the area cannot be opened (logged). */
PRESPsServiceMatchingRW *openChannel(Call &c, const Pair &p, int32_t j, bool *fail)
{
    *fail = false;
    const PRESPsServiceMatchKey key = channelKey(p.baseKey, j);
    if (p.channels > 1 && !REDACursor_gotoKeyEqual(c.mc, nullptr, &key)) {
        MODIFY_ERROR(REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "look up matched session writer");
        return nullptr;
    }
    auto *m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c.mc, nullptr));
    if (m == nullptr) {
        MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_RRW);
        *fail = true;
    }
    return m;
}

/* The states of the pair's registered channels: *active when one is
 * active, *inactive when one is inactive. Returns: false when a record
 * cannot be opened (logged; *fail), else true. */
bool registeredStates(Call &c, const Pair &p, bool *fail, bool *active, bool *inactive)
{
    *active = *inactive = false;
    for (int32_t j = 0; j < p.channels; ++j) {
        PRESPsServiceMatchingRW *m = openChannel(c, p, j, fail);
        if (m == nullptr) {
            if (*fail) return false;
            continue;
        }
        if (m->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE) *active = true;
        if (m->state == PRES_PS_SERVICE_MATCH_STATE_INACTIVE) *inactive = true;
        REDACursor_finishReadWriteArea(c.mc);
    }
    return true;
}

/* The match table's maximum for a pair none of whose channels is
 * registered and one is to be: at the maximum the pair is left as it is,
 * refused as linking refuses a new pair, and the reader marked so that
 * its matches are judged again once a match goes
 * (PRESPsService_linkRefusedPairsOfLocalReader). Returns: false when a
 * record cannot be opened (logged), else true with *refused. */
bool refusedForRoom(Call &c, const Pair &p, bool *fail, bool *refused)
{
    PRESPsService *s = c.s;
    *refused = false;
    const int32_t maximum =
        s->allocation[PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH].growth.maximal;
    if (!PRESPsService_isUserReaderKind(c.r->reader.guid.objectId) || maximum < 0 ||
        s->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH] < maximum) {
        return true;
    }
    bool active = false, inactive = false;
    if (!registeredStates(c, p, fail, &active, &inactive)) return false;
    if (active || inactive) return true;
    PRESPsService_logError(CONTEXT, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                           PRES_PS_SERVICE_TABLE_NAME_RRW, static_cast<int>(maximum));
    s->pairRefusedForRoom[PRES_PS_SERVICE_REFUSED_READER_PAIRS] = 1;
    c.r->link.pairRefusedForMatchRoom = 1;
    *refused = true;
    return true;
}

/* Step 8: every channel of the pair. The channels after one that failed
 * are only looked at, for whether the pair had one registered (design
 * note 3). Returns: false when the operation fails (logged). */
bool moveChannels(Call &c, Pair &p, const PRESPsServiceHeldFilterStatus &results)
{
    for (int32_t j = 0; j < p.channels; ++j) {
        if (channelWanted(p, results, j)) ++p.remaining;
    }
    if (p.remaining > 0) {
        bool fail = false;
        bool refused = false;
        if (!refusedForRoom(c, p, &fail, &refused)) return false;
        if (refused) return true;
        /* design note 8 */
        bool active = false, inactive = false;
        if (!registeredStates(c, p, &fail, &active, &inactive)) return false;
        p.startInactive = inactive && !active;
    }
    bool moved = true;
    for (int32_t j = 0; j < p.channels; ++j) {
        bool fail = false;
        PRESPsServiceMatchingRW *m = openChannel(c, p, j, &fail);
        if (m == nullptr) {
            if (fail) return false;
            continue;
        }
        PRESPsServiceOpenArea match{c.mc, true};
        const auto *ro =
            static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(c.mc));
        const bool wanted = channelWanted(p, results, j);
        if (registeredState(m->state)) p.wasRegistered = true;
        if (!moved) continue;
        /* the match is published and copied by others without its
         * area: what changes is stored atomically */
        PRESPsService_storeRecordField(&m->compatible, wanted ? 1u : 0u);
        if (!wanted) {
            /* a channel whose registration failed part-way holds the
             * queues it got: they go back with it */
            if (!registeredState(m->state) && m->serviceMask == 0 &&
                REDAInlineList_getFirst(&m->remoteWriterQueues) == nullptr) {
                continue;
            }
            p.changed = true;
            moved = unmatchChannel(c, p, m, j);
        } else if (m->serviceMask == 0 && m->state == PRES_PS_SERVICE_MATCH_STATE_UNMATCHED) {
            moved = registerChannel(c, p, m, j, ro != nullptr && ro->extraChannel != 0);
        }
    }
    return moved;
}

/* Design note 2: the pair's first registered channel carries its marks.
 * *reported: that channel's match reported mark (a protected pair waiting
 * for the writer's tokens is reported when they come). Returns: whether a
 * channel is registered; false with *fail when a record cannot be opened
 * (logged). */
bool markFirstChannel(Call &c, const Pair &p, bool *fail, bool *reported)
{
    *reported = false;
    int32_t active = 0;
    int32_t first = -1;
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t j = 0; j < p.channels; ++j) {
            PRESPsServiceMatchingRW *m = openChannel(c, p, j, fail);
            if (m == nullptr) {
                if (*fail) return false;
                continue;
            }
            PRESPsServiceOpenArea match{c.mc, true};
            if (pass == 0) {
                if (m->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE) ++active;
                if (first < 0 && registeredState(m->state)) first = j;
                continue;
            }
            const bool isFirst = j == first;
            PRESPsService_storeRecordField(&m->firstChannel, isFirst ? 1 : 0);
            PRESPsService_setActivePairChannelCount(m, isFirst ? active : 0);
            PRESPsService_storeRecordField(
                &m->matchReported,
                isFirst && (m->remoteCryptoHandle == nullptr || m->cryptoReady) ? 1 : 0);
            if (isFirst) *reported = m->matchReported != 0;
        }
    }
    return first >= 0;
}

/* Steps 9 and 10 (design note 3), the pair's records closed; reportedNow:
 * the match reported mark of the pair's first registered channel. */
void reportPair(Call &c, Pair &p, bool registeredNow, bool reportedNow)
{
    PRESPsService *s = c.s;
    PRESPsServiceReaderRW *r = c.r;
    const uint32_t readerOid = r->reader.guid.objectId;
    const PRESPsServiceStatusListener &l = s->statusListener;
    const bool monitored = (readerOid & 0x80u) == 0;
    if (p.wasRegistered && !registeredNow) {
        if (PRESPsService_isUserReaderKind(readerOid) &&
            s->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH] > 0) {
            --s->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH];
            PRESPsService_offerMatchRoom(s, PRES_PS_SERVICE_REFUSED_READER_PAIRS, CONTEXT);
        }
        if (p.qosRefused) {
            r->statuses.requestedIncompatibleQos = p.working;
            PRESPsService_deliverReaderStatus(s, r, PRES_PS_READER_REQUESTED_INCOMPATIBLE_QOS,
                                              c.worker);
        }
        if (!p.reported) return;
        const int transition = p.lastState == PRES_PS_SERVICE_MATCH_STATE_ACTIVE
                                   ? PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED
                                   : PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED;
        PRESPsService_changeReaderLivelinessStatus(s, r, &p.writerGuid, transition, c.worker);
        PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "reader",
                           transition == PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED
                               ? "ACTIVE_DELETED"
                               : "INACTIVE_DROPPED");
        if (monitored && l.onDeletedMatchingPair != nullptr) {
            c.reports->add(false, r->reader.guid, p.writerGuid);
        }
        return;
    }
    if (p.wasRegistered || !registeredNow) return;
    if (PRESPsService_isUserReaderKind(readerOid)) {
        ++s->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH];
    }
    /* a pair waiting for the writer's tokens is reported by their arrival,
     * as linking leaves it */
    if (!reportedNow) return;
    PRESPsService_changeReaderLivelinessStatus(s, r, &p.writerGuid,
                                               PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, c.worker);
    PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                       &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "reader", "NEW ACTIVE");
    if (monitored && l.onNewMatchingPair != nullptr) {
        c.reports->add(true, r->reader.guid, p.writerGuid);
    }
}

/* Design note 5: the data-available notice with the reader's record
 * left. Returns: false when the record cannot be kept or opened again. */
bool announceData(Call &c)
{
    c.r->reader.dataAvailablePending = 1;
    REDAExclusiveArea *held = PRESPsService_releaseKeepingArea(c.rc, CONTEXT, c.worker);
    if (held == nullptr) return false;
    PRESPsService_deliverDataAvailable(c.s, c.r, c.worker);
    void *again = REDACursor_modifyReadWriteArea(c.rc, nullptr);
    PRESPsService_leaveHeldArea(held, CONTEXT, c.worker);
    if (again != c.r) {
        MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_READER);
        return false;
    }
    return true;
}

/* Step 7 for the record the match cursor stands on. Returns: false when
 * the operation fails (logged). */
bool judgeRecord(Call &c)
{
    PRESPsService *s = c.s;
    PRESPsServiceReaderRW *r = c.r;
    /* 7.2, 7.3 */
    auto *m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c.mc, nullptr));
    const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(c.mc));
    const auto *mro =
        static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(c.mc));
    if (m == nullptr || key == nullptr || mro == nullptr) {
        if (m != nullptr) REDACursor_finishReadWriteArea(c.mc);
        MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_RRW);
        return false;
    }
    Pair p;
    p.baseKey = *key;
    const bool primary =
        std::memcmp(&m->remoteWriterGuid, &key->remoteGuid, sizeof key->remoteGuid) == 0;
    const bool removing = m->state == PRES_PS_SERVICE_MATCH_STATE_REMOVING;
    const REDAWeakReference writerWR = mro->remoteEndpoint;
    REDACursor_finishReadWriteArea(c.mc);
    if (!primary || removing) return true;
    /* 7.4, 7.5 */
    if (!REDACursor_gotoWeakReference(c.wc, nullptr, &writerWR)) {
        PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                           PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
        return true;
    }
    p.ro = static_cast<const PRESPsServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(c.wc));
    p.rw =
        static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(c.wc, nullptr));
    if (p.rw == nullptr || p.ro == nullptr || REDACursor_getKeyFnc(c.wc) == nullptr) {
        if (p.rw != nullptr) REDACursor_finishReadWriteArea(c.wc);
        MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
        return false;
    }
    PRESPsServiceOpenArea writer{c.wc, true};
    if (!p.rw->asserted) return true;
    p.writerGuid = *static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(c.wc));
    /* 7.6 */
    p.compatible = PRESPsService_hasMatchingPartition(
                       s, &p.rw->partitionRef,
                       PRESPsService_partitionOfGroup<PRESPsServiceReaderGroupRW>(r->reader.group),
                       c.worker) &&
                   PRESPsService_allowDirectCommunicationWithReader(r, p.ro);
    if (p.compatible && p.rw->isIncompatible) {
        p.compatible = false; /* no QoS was refused: no status */
    } else if (p.compatible) {
        p.working = r->statuses.requestedIncompatibleQos;
        p.compatible = PRESPsService_isRemoteWriterLocalReaderCompatible(&p.working, &p.writerGuid,
                                                                         p.ro, p.rw, r);
        p.qosRefused = !p.compatible;
    }
    PRESPsServiceHeldFilterStatus results(s->locatorFilterMatchStatusPool);
    if (p.compatible && p.rw->locatorFilterQosProperty.length != 0) {
        p.filterAnswer = PRESPsService_hasMatchingFilter(
            s, &p.rw->locatorFilterQosProperty, &r->contentFilterProperty, &results.status);
        p.compatible = p.filterAnswer != PRES_PS_SERVICE_FILTER_NO_MATCH;
    }
    /* 7.7, 7.8 */
    p.channels = p.rw->channelCount > 0 ? p.rw->channelCount : 1;
    if (p.channels > PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX) {
        p.channels = PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX;
    }
    /* a pass that failed part-way still marks, counts and reports the
     * channels it moved, as a failed link does: its retry finds them moved
     * and would not */
    const bool moved = moveChannels(c, p, results);
    bool registeredNow = p.wasRegistered;
    bool reportedNow = false;
    bool marked = true;
    if (p.changed) {
        bool fail = false;
        registeredNow = markFirstChannel(c, p, &fail, &reportedNow);
        marked = !fail;
    }
    /* back to the first channel, for the walk */
    if (p.channels > 1 && !REDACursor_gotoKeyEqual(c.mc, nullptr, &p.baseKey)) {
        MODIFY_ERROR(REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "look up matched session writer");
    }
    writer.close();
    if (!marked) return false;
    /* 7.9, 7.10 */
    if (p.dataChanged && !announceData(c)) return false;
    reportPair(c, p, registeredNow, reportedNow);
    return moved;
}

/* Steps 1 to 8, the pair reports kept in reports. */
int judgeMatchesOfReader(PRESPsService *s, const PRESPsServiceEndpointEventStorage *event,
                         const JIXNtpTime *now, PRESPsServicePairReports *reports,
                         REDAWorker *worker)
{
    /* 1 */
    Call c = {s, nullptr, nullptr, nullptr, nullptr, *now, *now, worker, reports};
    if (s->facade != nullptr) c.now = PRESPsService_externalNow(s);
    /* 2 */
    REDACursorFrameOf<3> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    c.rc = frame.start(s->readerCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER);
    if (c.rc == nullptr) return 0;
    c.mc = frame.start(s->readerWriterMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_RRW, true);
    if (c.mc == nullptr) return 0;
    c.wc = frame.start(s->remoteWriterCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
    if (c.wc == nullptr) return 0;
    /* 3, 4 */
    void *area = nullptr;
    if (!PRESPsService_openEnabledLocalEndpoint(&area, c.rc, &event->record, false, CONTEXT)) {
        return 0;
    }
    if (area == nullptr) return 1;
    c.r = static_cast<PRESPsServiceReaderRW *>(area);
    const uint32_t readerOid = c.r->reader.guid.objectId;
    /* 6 */
    if (c.r->created.deadlineChanged) {
        if (!PRESPsService_updateDeadline(s, c.r, PRES_PS_SERVICE_ENDPOINT_EVENT_READER, worker)) {
            MODIFY_ERROR(JIX_LOG_ANY_FAILURE_s, "updateDeadline");
            return 0;
        }
        c.r->created.deadlineChanged = 0;
    }
    /* 7 */
    REDACursor_gotoTopFnc(c.mc);
    while (REDACursor_gotoNextFnc(c.mc)) {
        const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(c.mc));
        if (key == nullptr || key->localOid != readerOid) continue;
        if (!judgeRecord(c)) return 0;
    }
    /* 8: the conditions moved at each channel (design note 5); the
     * cursors close the reader */
    return 1;
}

}  // namespace

int PRESPsService_modifyLocalReaderInRrwTable(PRESPsService *s,
                                              const PRESPsServiceEndpointEventStorage *event,
                                              const JIXNtpTime *now, REDAWorker *worker)
{
    /* the listeners may re-enter once the walk's cursors are closed, the
     * status listeners first, as during the walk */
    return PRESPsService_tellPairsAfterCursors(
        s, CONTEXT, worker, [&](PRESPsServicePairReports *reports) {
            return judgeMatchesOfReader(s, event, now, reports, worker);
        });
}
