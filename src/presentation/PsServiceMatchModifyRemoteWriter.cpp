/* PsServiceMatchModifyRemoteWriter: a changed remote writer judged again
 * against the local readers it has match records with
 * (PsServiceMatchModifyRemote.h).
 *
 * Design notes.
 * 1. The walk starts at the writer's GUID and stops at the first key of
 *    another GUID: these are the pairs' primary records (channel 0), one
 *    per local reader; the records of channels j > 0 are looked up by
 *    their exact key and the cursor goes back to the primary key before
 *    the walk goes on.
 * 2. The writer's mutable area is copied once; its live area is opened
 *    only to clear the lifespan-changed flag, by the first channel whose
 *    queue had to change: the copy keeps the flag for the other readers,
 *    and the operation carries it into the copies of its later walks.
 *    The flag is cleared only while the live lifespan is the one this
 *    walk gives and the one the operation's first walk gave: a change
 *    that landed after a walk copied the writer (between two walks, when
 *    no record is open) stays marked, so the modify event its assertion
 *    posted gives it to the readers the earlier walks left at the old
 *    lifespan.
 * 3. A pair is judged as linking judges it (partitions, direct
 *    communication, the channel filter, then QoS), the writer's
 *    incompatibility mark making it incompatible. Undoing and linking
 *    again run after the walk (the header): the pair lists of the walk
 *    are bounded by PAIR_BATCH, a longer walk goes on from the key after
 *    the last pair taken.
 * 4. Refreshing a reliable channel fills the reliable reader service's
 *    property from this writer and this channel alone: the send queue
 *    size of the writer, the channel's sequence number, and no queue
 *    lookup value (unknown); nothing is left from an earlier channel.
 * 5. A changed lifespan moves the queue at once; the reader's conditions
 *    are brought up to date at once (their wait sets woken by the update),
 *    for every reader whose queue changed.
 * 6. A pair that stays matched while its channel filters changed which
 *    of its channels carry the reader's data (a registered channel the
 *    reader's filter now leaves out, or a channel it now takes that is
 *    not registered) has its channels moved one by one after the walk,
 *    as a change of the reader's own filter moves them
 *    (PRESPsService_modifyLocalReaderInRrwTable): no liveliness change,
 *    the pair counted once.
 * 7. The records of a pair that holds no registration and no queue, made
 *    anew by linking, may still hold the security their channels kept
 *    when a change of the reader withdrew them (a remote crypto handle, a
 *    token message): it is given back before the records go, as the
 *    removal of a match gives it back, or the plug-in's handle and the
 *    channel's message would stay for the participant's life beside the
 *    ones the new records take. */
#include "presentation/PsServiceMatchModifyRemote.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpointProtection.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServiceSecurityForward.h"

#include "datastruct/OrderedDataType.h"
#include "datastruct/buffer.h"
#include "reliability/SrReaderService.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsService_modifyRemoteWriterInRrwTable";
constexpr int PAIR_BATCH = 32;

#define MODIFY_ERROR(RECORD, ...) PRESPsService_logError(CONTEXT, &(RECORD), __VA_ARGS__)

/* What the walk decided for one pair. */
enum class Action { UNDO_AND_LINK, LINK, MOVE_CHANNELS };
struct PairWork {
    REDAWeakReference reader;
    uint32_t readerOid;
    Action action;
};

/* Closes a cursor's read-write area when it leaves scope. */
struct OpenArea {
    REDACursor *cursor = nullptr;
    void close()
    {
        if (cursor != nullptr) REDACursor_finishReadWriteArea(cursor);
        cursor = nullptr;
    }
    ~OpenArea() { close(); }
};

/* The reader group of a reader: its handle is the group record's second
 * member. */
const PRESPsServiceReaderGroupRW *groupOf(const PRESPsServiceReaderRW *reader)
{
    if (reader->reader.group == nullptr) return nullptr;
    const char *handle = reinterpret_cast<const char *>(reader->reader.group);
    return reinterpret_cast<const PRESPsServiceReaderGroupRW *>(
        handle - offsetof(PRESPsServiceReaderGroupRW, group));
}

bool sameTime(const JIXNtpTime &a, const JIXNtpTime &b) { return a.sec == b.sec && a.frac == b.frac; }

/* One operation: the writer's snapshot and the walk. */
class Walk {
public:
    Walk(PRESPsService *service, const JIXNtpTime &now, REDAWorker *worker)
        : s_(service), now_(now), worker_(worker)
    {
    }
    ~Walk()
    {
        if (status_.entries != nullptr && s_->locatorFilterMatchStatusPool != nullptr) {
            REDAFastBufferPool_returnBuffer(s_->locatorFilterMatchStatusPool, status_.entries);
        }
    }
    /* Steps 1 to 5 for the pairs from *from on: refreshes what stays
     * matched and lists the rest in work. *more: the batch was full.
     * Returns: false on failure (logged); *done true when the writer is
     * gone or not ready. */
    bool run(const REDAWeakReference &writerWR, PRESPsServiceMatchKey *from, bool *more,
             bool *done);

    MIGRtpsGuid guid = {};
    int32_t channels = 1;
    /* the lifespan-changed flag of an earlier walk's copy (design note 2),
     * and of this walk's once it started */
    int32_t lifespanChanged = 0;
    /* the lifespan the operation's first walk copied (design note 2);
     * set by the first walk once it started */
    JIXNtpTime firstLifespan = {0, 0};
    bool firstLifespanKnown = false;
    PairWork work[PAIR_BATCH];
    int workCount = 0;

private:
    bool pair(REDACursor *rc, REDACursor *mc, REDACursor *wc, const PRESPsServiceMatchKey &key,
              const PRESPsServiceMatchingRO &ro);
    bool refresh(PRESPsServiceReaderRW *r, REDACursor *mc, REDACursor *wc, int32_t j,
                 PRESPsServiceMatchingRW *m);
    void logAssert(const MIGRtpsGuid &channel, uint32_t readerOid) const;

    PRESPsService *s_;
    JIXNtpTime now_;
    REDAWorker *worker_;
    const PRESPsServiceRemoteWriterRO *ro_ = nullptr;
    PRESPsServiceRemoteWriterRW snapshot_;
    PRESPsServiceLocatorFilterMatchStatus status_ = {};
    bool legacy_ = false;
};

void Walk::logAssert(const MIGRtpsGuid &channel, uint32_t readerOid) const
{
    char text[48];
    REDABuffer buffer = {static_cast<int32_t>(sizeof text), text};
    if (REDAOrderedDataType_toStringQuadInt(&channel, &buffer) == nullptr) text[0] = '\0';
    PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                       &COMMEND_LOG_ASSERT_REMOTE_sXs, text, static_cast<unsigned>(readerOid),
                       "reliable reader");
}

/* Step 5.6 for channel j, registered: the match record open on mc. */
bool Walk::refresh(PRESPsServiceReaderRW *r, REDACursor *mc, REDACursor *wc, int32_t j,
                   PRESPsServiceMatchingRW *m)
{
    const uint32_t readerOid = r->reader.guid.objectId;
    MIGRtpsGuid channel = guid;
    channel.objectId = PRESPsServiceMatchKey_channelOid(guid.objectId, j);
    if (m->serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) {
        int32_t shm = 0;
        if (!PRESParticipant_getLocalOrRemoteParticipantShmemTransportCompatibility(
                s_->participant, &shm, &guid, worker_)) {
            MODIFY_ERROR(JIX_LOG_ANY_FAILURE_s,
                         "getLocalOrRemoteParticipantShmemTransportCompatibility");
            return false;
        }
        /* design note 4 */
        COMMENDSrReaderServiceRemoteWriterProperty p;
        std::memset(&p, 0, sizeof p);
        p.bitCountLimit = ro_->sendQueueSize;
        p.ackBitCountLimit = ro_->sendQueueSize;
        p.locatorCount = PRESPsService_copyReaderServiceLocators(
            p.locators, &snapshot_.unicastLocator.locators, snapshot_.unicastLossProbability);
        const PRESLocatorFilterQosProperty &f = snapshot_.locatorFilterQosProperty;
        p.sessionLocatorCount =
            PRESPsService_copyReaderServiceLocators(p.sessionLocators, j < static_cast<int32_t>(f.length) && f.channels != nullptr
                                                ? &f.channels[j].locators
                                                : nullptr,
                                            nullptr);
        p.lastAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        p.lastReceivedSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        if (j < snapshot_.snArrayCount && snapshot_.snArray != nullptr &&
            (snapshot_.snArray[j].high != 0 || snapshot_.snArray[j].low != 0)) {
            p.lastAvailableSn.high = snapshot_.snArray[j].high;
            p.lastAvailableSn.low = snapshot_.snArray[j].low;
        }
        p.requestDepthApplies = ro_->serviceKind == 1 ? 1 : 0;
        p.disablePositiveAcks = snapshot_.disableAcks;
        p.fragmentNumbersFromZero = legacy_ ? 1 : 0;
        p.sharedMemoryIncompatible = shm;
        p.mustBeProtected = PRESPsService_remoteSubmessagesProtected(s_->participant, guid.objectId,
                                                                     ro_->securityAttributeMask)
                                ? 1
                                : 0;
        /* the service keeps the references it was given at registration;
         * the same ones are given again */
        REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
        if (!REDACursor_getWeakReference(mc, nullptr, &matchWR)) {
            MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_RRW);
            return false;
        }
        unsigned char reference[32] = {};
        static_assert(sizeof(REDAWeakReference) <= sizeof reference, "reference too small");
        std::memcpy(reference, &matchWR, sizeof matchWR);
        if (readerOid == PRES_PS_SERVICE_VOLATILE_SECURE_READER_OID) {
            REDACursor_unfreezeReadWriteAreaFnc(mc);
        }
        COMMENDReaderService *srr = s_->srReaderService;
        if (srr == nullptr ||
            !srr->assertRemoteWriter(srr, readerOid, &channel, reference, reference, &p, worker_)) {
            MODIFY_ERROR(JIX_LOG_ANY_FAILURE_s, "assertRemoteWriter");
            return false;
        }
        logAssert(channel, readerOid);
    }
    /* the lifespan (design notes 2 and 5) */
    if (!snapshot_.lifespanChanged) return true;
    const JIXNtpTime &lifespan = snapshot_.lifespanQosPolicy;
    PRESReadConditionStateMask readState = 0;
    PRESReaderQueueQueryConditionState queryState;
    std::memset(&queryState, 0, sizeof queryState);
    bool changed = false;
    if (m->keyedMainQueue != nullptr && r->queue != nullptr &&
        !PRESPsService_isKeylessQueueKind(readerOid)) {
        if (!sameTime(m->keyedMainQueue->lifespan, lifespan)) {
            auto *queue = static_cast<PRESCstReaderCollator *>(r->queue);
            const int32_t samplesBefore = queue->storedSampleCount;
            PRESCstReaderCollator_setRemoteWriterLifespan(queue, m->keyedMainQueue, &lifespan,
                                                          &now_, &readState, &queryState);
            /* the room the shorter lifespan made may take a sample refused
             * for want of it */
            if (queue->storedSampleCount < samplesBefore) {
                PRESPsReader_postRetryCommitForRejectedSamplesEA(r, CONTEXT);
            }
            changed = true;
        }
    } else if (m->keylessMainQueue != nullptr && r->queue != nullptr &&
               PRESPsService_isKeylessQueueKind(readerOid)) {
        if (!sameTime(m->keylessMainQueue->lifespan, lifespan)) {
            PRESPsReaderQueue_setRemoteWriterLifespan(static_cast<PRESPsReaderQueue *>(r->queue),
                                                      m->keylessMainQueue, &lifespan, &now_,
                                                      &readState);
            /* the keyless queue reports no query-condition states: every
             * slot in use is taken again, those the prune emptied too */
            if (REDAInlineList_getFirst(&r->queryFilters) != nullptr) {
                PRESReadCondition_getQueryConditionState(r, &queryState);
            }
            changed = true;
        }
    }
    /* the topic queries' queues this channel answers keep answers by the
     * writer's lifespan too */
    bool topicQueryChanged = false;
    const bool keyless = PRESPsService_isKeylessQueueKind(readerOid) != 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&m->remoteWriterQueues); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        void *rwq = PRESPsService_remoteWriterQueueOfNode(n, keyless);
        if (keyless) {
            auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(rwq);
            PRESPsReaderQueue *queue = PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(w);
            if (queue == r->queue || sameTime(w->lifespan, lifespan)) continue;
            PRESPsReaderQueue_setRemoteWriterLifespan(queue, w, &lifespan, &now_, nullptr);
        } else {
            auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(rwq);
            PRESCstReaderCollator *queue = PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(w);
            if (queue == r->queue || sameTime(w->lifespan, lifespan)) continue;
            const int32_t samplesBefore = queue->storedSampleCount;
            PRESCstReaderCollator_setRemoteWriterLifespan(queue, w, &lifespan, &now_, nullptr,
                                                          nullptr);
            if (queue->storedSampleCount < samplesBefore) {
                PRESPsReader_postTopicQueryRetryCommitForRejectedSamplesEA(r, queue, CONTEXT);
            }
        }
        topicQueryChanged = true;
    }
    if (topicQueryChanged) {
        /* the conditions follow every queue of the reader */
        readState = PRESReadCondition_getReadConditionState(r);
        PRESReadCondition_getQueryConditionState(r, &queryState);
        changed = true;
    }
    if (!changed) return true;
    auto *live = static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(wc, nullptr));
    if (live == nullptr) {
        MODIFY_ERROR(JIX_LOG_GET_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
        return false;
    }
    /* stored as the walks and the linking copy the record; a lifespan
     * changed since a walk of this operation copied it stays marked
     * (design note 2) */
    if (sameTime(live->lifespanQosPolicy, lifespan) && sameTime(lifespan, firstLifespan)) {
        PRESPsService_storeRecordField(&live->lifespanChanged, 0);
    }
    REDACursor_finishReadWriteArea(wc);
    PRESPsReader_updateConditionStatesEA(r, readState, &queryState, worker_);
    return true;
}

/* Step 5 for the pair whose primary record the match cursor stands on. */
bool Walk::pair(REDACursor *rc, REDACursor *mc, REDACursor *wc, const PRESPsServiceMatchKey &key,
                const PRESPsServiceMatchingRO &ro)
{
    /* 5.1 */
    PRESPsServiceMatchingRW primary;
    if (!REDACursor_copyReadWriteArea(mc, nullptr, &primary, sizeof primary, 0, 0)) {
        MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_RRW);
        return false;
    }
    if (primary.state == PRES_PS_SERVICE_MATCH_STATE_REMOVING) return true;
    /* 5.2 */
    if (!REDACursor_gotoWeakReference(rc, nullptr, &ro.localEndpoint)) {
        PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_READER);
        return true;
    }
    auto *r = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(rc, nullptr));
    if (r == nullptr) {
        MODIFY_ERROR(JIX_LOG_GET_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_READER);
        return false;
    }
    OpenArea reader{rc};
    if (r->reader.state != PRES_PS_ENTITY_STATE_ENABLED) return true;
    /* 5.3 (design note 3) */
    const PRESPsServiceReaderGroupRW *group = groupOf(r);
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    const REDAWeakReference *readerPartition = group != nullptr ? &group->common.partition : &none;
    bool compatible = PRESPsService_hasMatchingPartition(s_, &snapshot_.partitionRef,
                                                         readerPartition, worker_) &&
                      PRESPsService_allowDirectCommunicationWithReader(r, ro_);
    int filterAnswer = PRES_PS_SERVICE_FILTER_NO_CHANNELS;
    if (compatible) {
        /* the reader's own filter picks the writer's channels, as
         * linking picks them */
        filterAnswer = PRESPsService_hasMatchingFilter(s_, &snapshot_.locatorFilterQosProperty,
                                                       &r->contentFilterProperty, &status_);
        compatible = filterAnswer != PRES_PS_SERVICE_FILTER_NO_MATCH;
    }
    if (compatible && snapshot_.isIncompatible) compatible = false;
    if (compatible) {
        PRESIncompatibleQosStatus working = r->statuses.requestedIncompatibleQos;
        compatible = PRESPsService_isRemoteWriterLocalReaderCompatible(&working, &guid, ro_,
                                                                       &snapshot_, r);
    }
    /* 5.4, 5.5: the channels as they are */
    bool anyMatched = false;
    bool anyHolding = false;
    bool anyUnmatchedCompatible = false;
    bool anyRegisteredExcluded = false; /* a registered channel the filter now leaves out */
    for (int32_t j = 0; j < channels; ++j) {
        PRESPsServiceMatchKey channelKey = key;
        channelKey.remoteGuid.objectId = PRESPsServiceMatchKey_channelOid(guid.objectId, j);
        if (j > 0 && !REDACursor_gotoKeyEqual(mc, nullptr, &channelKey)) continue;
        auto *m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(mc, nullptr));
        if (m == nullptr) {
            MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_RRW);
            return false;
        }
        OpenArea match{mc};
        bool channelCompatible = compatible;
        if (compatible && filterAnswer == PRES_PS_SERVICE_FILTER_CHANNELS_MATCH &&
            status_.entries != nullptr && j < status_.length) {
            channelCompatible = status_.entries[j].matches != 0;
        }
        const bool registered = m->serviceMask != 0 && PRESPsService_isMatchedState(m->state);
        if (m->serviceMask != 0 || m->firstRemoteWriterQueue != nullptr) anyHolding = true;
        if (registered) anyMatched = true;
        if (registered && channelCompatible) {
            if (!refresh(r, mc, wc, j, m)) return false;
        } else if (!registered && channelCompatible) {
            anyUnmatchedCompatible = true;
        } else if (registered) {
            anyRegisteredExcluded = true;
        }
    }
    if (channels > 1 && !REDACursor_gotoKeyEqual(mc, nullptr, &key)) {
        PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                               "look up matched session writer");
        return false;
    }
    /* the pairs left for after the walk */
    Action action;
    if (anyMatched && !compatible) {
        action = Action::UNDO_AND_LINK;
    } else if (!anyMatched && anyUnmatchedCompatible) {
        action = anyHolding ? Action::UNDO_AND_LINK : Action::LINK;
    } else if (anyMatched && (anyUnmatchedCompatible || anyRegisteredExcluded)) {
        action = Action::MOVE_CHANNELS;
    } else {
        return true;
    }
    work[workCount++] = {ro.localEndpoint, r->reader.guid.objectId, action};
    return true;
}

bool Walk::run(const REDAWeakReference &writerWR, PRESPsServiceMatchKey *from, bool *more,
               bool *done)
{
    *more = false;
    workCount = 0;
    const PRESPsServiceModifyWalkTables tables = {
        s_->readerCursor[0],          PRES_PS_SERVICE_TABLE_NAME_READER,
        s_->readerWriterMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_RRW,
        s_->remoteWriterCursor[0],    PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER};
    bool started = false;
    const int walked = PRESPsService_walkChangedRemoteEndpoint(
        s_, tables, writerWR, CONTEXT, &guid, &ro_, &snapshot_, from,
        [&](REDACursor *rc, REDACursor *mc, REDACursor *wc, const PRESPsServiceMatchKey &key,
            const PRESPsServiceMatchingRO &ro) {
            if (!started) {
                /* the writer's values every pair reads */
                started = true;
                channels = snapshot_.channelCount > 0 ? snapshot_.channelCount : 1;
                if (channels > PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX) {
                    channels = PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX;
                }
                legacy_ = PRESPsService_isLegacyPeer(ro_->vendorId, &ro_->productVersion);
                if (lifespanChanged != 0) snapshot_.lifespanChanged = 1;
                lifespanChanged = snapshot_.lifespanChanged;
                if (!firstLifespanKnown) {
                    firstLifespan = snapshot_.lifespanQosPolicy;
                    firstLifespanKnown = true;
                }
            }
            if (workCount == PAIR_BATCH) {
                *more = true;
                return PRESPsServiceModifyVisit::STOP;
            }
            return pair(rc, mc, wc, key, ro) ? PRESPsServiceModifyVisit::NEXT
                                             : PRESPsServiceModifyVisit::FAIL;
        },
        worker_);
    *done = walked == 0;
    return walked >= 0;
}

/* Removes the records of a pair that holds nothing (unmatched, no
 * service, no queue), so that linking makes them again. Returns: false
 * (logged). */
bool removeEmptyRecords(PRESPsService *s, const MIGRtpsGuid &writer, const PairWork &p,
                        int32_t channels, REDAWorker *worker)
{
    REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *rc = frame.start(s->readerCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER);
    if (rc == nullptr) return false;
    REDACursor *mc =
        frame.start(s->readerWriterMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_RRW, true);
    if (mc == nullptr) return false;
    if (!REDACursor_gotoWeakReference(rc, nullptr, &p.reader)) return true;
    auto *r = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(rc, nullptr));
    if (r == nullptr) {
        MODIFY_ERROR(JIX_LOG_GET_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_READER);
        return false;
    }
    OpenArea reader{rc};
    for (int32_t j = 0; j < channels; ++j) {
        PRESPsServiceMatchKey key = {writer, p.readerOid};
        key.remoteGuid.objectId = PRESPsServiceMatchKey_channelOid(writer.objectId, j);
        if (!REDACursor_gotoKeyEqual(mc, nullptr, &key)) continue;
        auto *m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(mc, nullptr));
        if (m == nullptr) {
            MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_RRW);
            return false;
        }
        if (m->serviceMask != 0 || m->firstRemoteWriterQueue != nullptr) {
            REDACursor_finishReadWriteArea(mc);
            continue;
        }
        /* design note 7 */
        if (s->participant != nullptr &&
            (m->remoteCryptoHandle != nullptr || m->tokenMessage != nullptr)) {
            MIGRtpsGuid local = s->participant->guid;
            local.objectId = p.readerOid;
            (void)PRESPsService_removeMatchSecurity(s, &local, &key.remoteGuid, m, worker);
        }
        REDACursor_finishReadWriteArea(mc);
        if (!REDACursor_removeRecord(mc, nullptr, nullptr)) {
            MODIFY_ERROR(REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_RRW);
            return false;
        }
        if (r->link.matchRecordCount > 0) --r->link.matchRecordCount;
    }
    return true;
}

} // namespace

int PRESPsService_modifyRemoteWriterInRrwTable(PRESPsService *service,
                                               const PRESPsServiceEndpointEventStorage *storage,
                                               const JIXNtpTime *now, REDAWorker *worker)
{
    const JIXNtpTime eventTime = *now;
    const JIXNtpTime time = service->facade != nullptr ? PRESPsService_externalNow(service) : *now;
    PRESPsServiceMatchKey from = {};
    int32_t lifespanChanged = 0;
    JIXNtpTime firstLifespan = {0, 0};
    bool firstLifespanKnown = false;
    for (bool more = true; more;) {
        Walk walk(service, time, worker);
        walk.lifespanChanged = lifespanChanged;
        walk.firstLifespan = firstLifespan;
        walk.firstLifespanKnown = firstLifespanKnown;
        bool done = false;
        if (!walk.run(storage->record, &from, &more, &done)) return 0;
        if (done) return 1;
        lifespanChanged = walk.lifespanChanged;
        firstLifespan = walk.firstLifespan;
        firstLifespanKnown = walk.firstLifespanKnown;
        /* the pairs that change sides (the header) */
        for (int i = 0; i < walk.workCount; ++i) {
            const PairWork &p = walk.work[i];
            if (p.action == Action::MOVE_CHANNELS) {
                /* design note 6 */
                PRESPsServiceEndpointEventStorage reader = {};
                reader.record = p.reader;
                reader.objectId = p.readerOid;
                if (!PRESPsService_modifyLocalReaderInRrwTable(service, &reader, &eventTime,
                                                               worker)) {
                    return 0;
                }
                continue;
            }
            const bool removed =
                p.action == Action::UNDO_AND_LINK
                    ? PRESPsService_removeRemoteWriterPairInRrwTable(service, &walk.guid,
                                                                     p.readerOid, &eventTime,
                                                                     walk.channels, CONTEXT, worker)
                    : removeEmptyRecords(service, walk.guid, p, walk.channels, worker);
            /* the removal lowers the writer's count of active channels */
            if (!removed) return 0;
            if (!PRESPsService_linkRemoteWriterWithLocalReader(service, &storage->record,
                                                               &p.reader, CONTEXT, worker)) {
                return 0;
            }
        }
    }
    return 1;
}
