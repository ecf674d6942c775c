/* PsServiceMatchModifyLocalWriter: the matches of a changed local writer
 * judged again (PsServiceMatchModify.h).
 *
 * Design notes.
 * 1. The writer's record stays open for the whole walk with its
 *    modification released, as linking an enabled writer keeps it:
 *    linking a pair again is linking's own pass over the existing record
 *    (PRESPsService_relinkLocalWriterPair), security step included, so a
 *    protected pair first matched here is handled as one matched at link
 *    time.
 * 2. The remote reader's mutable area is copied, not opened: its area
 *    (the remote endpoints') lies above the sender's records the writer
 *    services enter.
 * 3. The channel filter is asked whenever the rest of the pair is
 *    compatible, as linking asks it, and not only when the record held
 *    channel results: a pair unmatched by its partitions at link time
 *    holds none, and would otherwise be linked on every channel whatever
 *    the reader's filter.
 * 4. Unmatching: the writer services forget the reader with the match
 *    open and the writer's modification ended (its area still entered),
 *    as the match removal does; the writer is opened again for the
 *    history's counts, the lists and the statuses. The policy, the filter
 *    index and the filtered record stay with the match until it is linked
 *    again or removed; the filter types keep no writer compile yet, so
 *    only the filtered-type reference is cleared.
 * 5. A pair that stays matched keeps the channel results it was
 *    registered with (the new ones go back to the pool): its channels are
 *    not registered again, and an unmatch later withdraws the channels
 *    the results say were registered, so results stored without a
 *    registration would leave channels registered or remove unknown
 *    ones.
 * 6. A record marked compatible but not matched was left so by a link
 *    again that failed part-way (the failed modify event is not run
 *    again): a change that finds the pair compatible links it again, as a
 *    change of the remote reader would, rather than taking it for a pair
 *    that stays matched and leaving the reader without data for good. A
 *    change that finds it incompatible unmatches it, which withdraws what
 *    the failed link registered.
 * 7. The service's new- and deleted-pair listeners are told once the walk
 *    is over and its cursors are closed, in the order the pairs moved: a
 *    listener may call back into the service (walk the writer's matches
 *    on this worker's own cursors), which inside the walk would restart
 *    the walking cursor, leave the rest of the writer's pairs unjudged
 *    and leave the walk's areas entered. */
#include "presentation/PsServiceMatchModify.h"

#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/PsWriterAckWait.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/Cursor.h"
#include "reliability/WriterService.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsService_modifyLocalWriterInWrrTable";

#define MODIFY_ERROR(RECORD, ...) PRESPsService_logError(CONTEXT, &(RECORD), __VA_ARGS__)

/* The pair being judged: the remote reader's data and the answers. */
struct PairCheck {
    MIGRtpsGuid guid;
    const PRESPsServiceRemoteReaderRO *ro;
    PRESPsServiceRemoteReaderRW rw; /* a copy (design note 2) */
    bool compatible = false;
    bool qosRefused = false; /* partitions, direct communication and filters passed */
    int filterAnswer = PRES_PS_SERVICE_FILTER_NO_CHANNELS;
    PRESIncompatibleQosStatus working = {};
};

/* Enters the writer's area and ends its modification (design note 4);
 * reopen() opens it again. The destructor reopens it when needed and
 * leaves the area. */
class HeldWriter {
public:
    HeldWriter(REDACursor *wc, REDAWorker *worker)
            : wc_(wc), worker_(worker), area_(REDACursor_getRecordEAFnc(wc))
    {
        entered_ = REDAWorker_enterExclusiveArea(worker, nullptr, area_) != 0;
        if (entered_) REDACursor_finishReadWriteArea(wc_);
    }
    ~HeldWriter()
    {
        if (!entered_) return;
        if (!reopened_) REDACursor_modifyReadWriteArea(wc_, nullptr);
        REDAWorker_leaveExclusiveArea(worker_, nullptr, area_);
    }
    bool entered() const { return entered_; }
    bool reopen(const PRESPsServiceWriterRW *w)
    {
        reopened_ = true;
        return REDACursor_modifyReadWriteArea(wc_, nullptr) == w;
    }

private:
    REDACursor *wc_;
    REDAWorker *worker_;
    REDAExclusiveArea *area_;
    bool entered_ = false;
    bool reopened_ = false;
};

/* Withdraws the pair whose match m is open on mc (compatible 0, was 1).
 * Returns: false when the operation fails (logged). */
bool unmatch(PRESPsService *s, PRESPsServiceWriterRW *w, REDACursor *wc, REDACursor *mc,
             PRESPsServiceMatchingRW *m, const PairCheck &pair,
             const PRESPsServiceHeldFilterStatus &previous, PRESPsServicePairReports *reports,
             REDAWorker *worker)
{
    PRESPsServiceOpenArea closeMatch{mc, true};
    /* 2: the writer's compile of the reader's filter is undone (linking
     * again compiles it anew); policy, index and filtered record stay */
    if (m->contentFilterPolicy != nullptr &&
        !PRESPsService_finalizeFilterForWriterAtCursor(s, mc, m, CONTEXT, worker)) {
        return false;
    }
    PRESPsService_storeRecordField(&m->filteredTypeWriterRef, REDA_WEAK_REFERENCE_INVALID);
    /* 3 */
    const int32_t channels = w->sessions.count > 0 ? w->sessions.count : 1;
    const uint32_t writerOid = w->writer.guid.objectId;
    PRESWriterHistoryDriver *driver = w->historyDriver;
    static const MIGRtpsGuid kZero = {0, 0, 0, 0};
    const bool historyKnows = std::memcmp(&m->virtualGuid, &kZero, sizeof kZero) != 0;
    bool historyTouched = false;
    bool historyFailed = false;
    PRESPsWriterQueueCounts before, after;
    {
        HeldWriter held(wc, worker);
        if (!held.entered()) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
            return false;
        }
        /* a history refusing to forget the reader fails the call, but the
         * pair is still withdrawn from every channel and the statuses
         * below: left half withdrawn and counted, it would be counted
         * again by its next link */
        for (int32_t j = 0; j < channels; ++j) {
            if (previous.excludes(j)) continue;
            const uint32_t channelOid = PRESPsServiceMatchKey_channelOid(writerOid, j);
            COMMENDWriterService *bew = s->beWriterService;
            if ((m->serviceMask & PRES_PS_SERVICE_MATCH_BEST_EFFORT) && bew != nullptr) {
                bew->removeRemoteReader(bew, channelOid, &pair.guid, worker);
                PRESPsService_logRemoveRemote(pair.guid, channelOid, "best effort writer", CONTEXT);
            }
            COMMENDWriterService *srw = s->srWriterService;
            if (!(m->serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) || srw == nullptr) continue;
            srw->removeRemoteReader(srw, channelOid, &pair.guid, worker);
            PRESPsService_logRemoveRemote(pair.guid, channelOid, "reliable writer", CONTEXT);
            if (!historyKnows || driver == nullptr) continue;
            if (!historyTouched) before = PRESPsWriter_getQueueCounts(driver);
            historyTouched = true;
            if (!PRESWriterHistoryDriver_removeRemoteReader(
                    driver, &m->virtualGuid, m->acknowledgmentKind != PRES_ACKNOWLEDGMENT_PROTOCOL,
                    j, 1, worker)) {
                MODIFY_ERROR(JIX_LOG_ANY_FAILURE_s, "whDriver->removeRemoteReader");
                historyFailed = true;
            }
        }
        if (!held.reopen(w)) {
            MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
            return false;
        }
    }
    if (historyTouched) {
        after = PRESPsWriter_getQueueCounts(driver);
        PRESPsService_checkReliableQueueStatusAround(s, w, before, after, worker);
        /* what the reader held back is free now: a wait for
         * acknowledgments it was part of ends here, as no acknowledgment
         * of it will come to end it */
        PRESPsService_waitForAcknowledgementsTriggerAfter(w, s, after, worker);
    }
    /* 4 */
    const PRESPsServiceWriterProperties &p = w->enabled.properties;
    REDAInlineList &unfiltered = w->link.unfilteredMatches;
    if ((p.filterOptimization || p.keyOnlyFilterOptimization) &&
        m->unfilteredMatchNode.inlineList == &unfiltered) {
        PRESPsService_unlinkUnfilteredMatchEA(&unfiltered, &m->unfilteredMatchNode);
    }
    /* 5: the activity uncounts a pair the reliable service kept, as it
     * was counted */
    const int usedReliable = (m->serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) != 0 ? 1 : 0;
    PRESPsService_storeRecordField(&m->serviceMask, 0);
    const int32_t oldState = m->state;
    PRESPsService_storeRecordField(&m->state, PRES_PS_SERVICE_MATCH_STATE_UNMATCHED);
    const bool reported = m->matchReported != 0;
    closeMatch.close();
    /* 6 */
    if (pair.qosRefused) {
        w->statuses.offeredIncompatibleQos = pair.working;
        PRESPsService_deliverWriterStatus(s, w, PRES_PS_WRITER_OFFERED_INCOMPATIBLE_QOS, worker);
    }
    /* 7 */
    if (!reported) return !historyFailed;
    const int transition = oldState == PRES_PS_SERVICE_MATCH_STATE_ACTIVE
                               ? PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED
                               : PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED;
    PRESPsService_changeWriterLivelinessStatus(s, w, &pair.guid, usedReliable, transition, worker);
    PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                       &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "writer",
                       transition == PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED
                           ? "ACTIVE_DELETED"
                           : "INACTIVE_DROPPED");
    const PRESPsServiceStatusListener &l = s->statusListener;
    if ((writerOid & 0x80u) == 0 && l.onDeletedMatchingPair != nullptr) {
        reports->add(false, w->writer.guid, pair.guid);
    }
    return !historyFailed;
}

/* Step 4 for the match record mc stands on. Returns: false when the
 * operation fails (logged). */
bool judgeRecord(PRESPsService *s, PRESPsServiceWriterRW *w, REDACursor *wc, REDACursor *mc,
                 REDACursor *rc, REDACursor *fc, PRESPsServicePairReports *reports,
                 REDAWorker *worker)
{
    /* 4.2 */
    auto *m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(mc, nullptr));
    const auto *mro =
        static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(mc));
    if (m == nullptr || mro == nullptr) {
        if (m != nullptr) REDACursor_finishReadWriteArea(mc);
        MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRR);
        return false;
    }
    PRESPsServiceOpenArea match{mc, true};
    if (m->state == PRES_PS_SERVICE_MATCH_STATE_REMOVING) return true;
    /* 4.3 */
    if (!REDACursor_gotoWeakReference(rc, nullptr, &mro->remoteEndpoint)) {
        PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                           PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
        return true;
    }
    PairCheck pair;
    const auto *key = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(rc));
    pair.ro = static_cast<const PRESPsServiceRemoteReaderRO *>(REDACursor_getReadOnlyAreaFnc(rc));
    if (key == nullptr || pair.ro == nullptr ||
        !REDACursor_copyReadWriteArea(rc, nullptr, &pair.rw, static_cast<int>(sizeof pair.rw), 0,
                                      0)) {
        MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
        return false;
    }
    if (!pair.rw.asserted) return true;
    pair.guid = *key;
    /* 4.4 */
    pair.compatible =
        PRESPsService_hasMatchingPartition(
            s, PRESPsService_partitionOfGroup<PRESPsServiceWriterGroupRW>(w->writer.group),
            &pair.rw.partitionRef, worker) &&
        PRESPsService_allowDirectCommunicationWithWriter(w, pair.ro);
    /* 4.5 (design note 3) */
    PRESPsServiceHeldFilterStatus previous(s->locatorFilterMatchStatusPool);
    previous.status = m->locatorFilterMatchStatus;
    PRESPsServiceLocatorFilterMatchStatus fresh = {};
    if (pair.compatible) {
        pair.filterAnswer = PRESPsService_hasMatchingFilter(
            s, w->link.locatorFilter, &pair.rw.contentFilterProperty, &fresh);
        pair.compatible = pair.filterAnswer != PRES_PS_SERVICE_FILTER_NO_MATCH;
    }
    if (pair.compatible) {
        pair.working = w->statuses.offeredIncompatibleQos;
        pair.compatible = PRESPsService_isLocalWriterRemoteReaderCompatible(
            &pair.working, w, &pair.guid, pair.ro, &pair.rw);
        pair.qosRefused = !pair.compatible;
    }
    /* 4.6 (design note 6) */
    const bool old = m->compatible != 0;
    const bool linkAgain = pair.compatible && !(old && PRESPsService_isMatchedState(m->state));
    PRESPsService_storeRecordField(&m->compatible, pair.compatible ? 1 : 0);
    PRESPsService_storeRecordField(&m->acknowledgmentKind, pair.ro->acknowledgmentKind);
    PRESPsService_storeRecordField(&m->virtualGuid, pair.ro->virtualGuid);
    /* 4.7 (design note 5): a pair that stays matched keeps its results
     * and the new ones go back */
    if (pair.compatible && !linkAgain) {
        previous.status = fresh;
        return true;
    }
    PRESPsService_storeRecordField(&m->locatorFilterMatchStatus, fresh);
    if (!old && !pair.compatible) return true;
    /* 4.8 */
    if (linkAgain) {
        match.close();
        /* design note 7 */
        return PRESPsService_relinkLocalWriterPair(s, w, wc, mc, rc, fc, pair.filterAnswer, reports,
                                                   CONTEXT, worker) != 0;
    }
    match.open = false; /* unmatch closes it */
    return unmatch(s, w, wc, mc, m, pair, previous, reports, worker);
}

/* The walk of a changed writer's matches, the deleted pairs kept in
 * reports. */
int judgeMatchesOfWriter(PRESPsService *s, const PRESPsServiceEndpointEventStorage *event,
                         PRESPsServicePairReports *reports, REDAWorker *worker)
{
    /* 1 */
    REDACursorFrameOf<4> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *wc = frame.start(s->writerCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER);
    if (wc == nullptr) return 0;
    REDACursor *mc =
        frame.start(s->writerReaderMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRR, true);
    if (mc == nullptr) return 0;
    REDACursor *rc =
        frame.start(s->remoteReaderCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
    if (rc == nullptr) return 0;
    REDACursor *fc = frame.start(s->filteredWriterRemoteReaderCursor[0],
                                 PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR);
    if (fc == nullptr) return 0;
    /* 2 */
    void *area = nullptr;
    if (!PRESPsService_openEnabledLocalEndpoint(&area, wc, &event->record, true, CONTEXT)) return 0;
    if (area == nullptr) return 1;
    auto *w = static_cast<PRESPsServiceWriterRW *>(area);
    const uint32_t writerOid = w->writer.guid.objectId;
    /* 3: the deadline wants the record modified, so it comes before the
     * modification mark is released */
    if (w->created.deadlineChanged) {
        if (!PRESPsService_updateDeadline(s, w, PRES_PS_SERVICE_ENDPOINT_EVENT_WRITER, worker)) {
            MODIFY_ERROR(JIX_LOG_ANY_FAILURE_s, "updateDeadline");
            return 0;
        }
        w->created.deadlineChanged = 0;
    }
    REDACursor_unfreezeReadWriteAreaFnc(wc);
    /* 4 */
    REDACursor_gotoTopFnc(mc);
    while (REDACursor_gotoNextFnc(mc)) {
        const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(mc));
        if (key == nullptr || key->localOid != writerOid) continue;
        if (!judgeRecord(s, w, wc, mc, rc, fc, reports, worker)) return 0;
    }
    /* 5: the cursors close the writer */
    return 1;
}

}  // namespace

int PRESPsService_modifyLocalWriterInWrrTable(PRESPsService *s,
                                              const PRESPsServiceEndpointEventStorage *event,
                                              REDAWorker *worker)
{
    /* the listeners may re-enter once the walk's cursors are closed, the
     * status listeners first, as during the walk */
    return PRESPsService_tellPairsAfterCursors(
        s, CONTEXT, worker, [&](PRESPsServicePairReports *reports) {
            return judgeMatchesOfWriter(s, event, reports, worker);
        });
}
