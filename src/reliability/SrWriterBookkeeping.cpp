/* Reliable writer bookkeeping.
 *
 * Design notes.
 * 1. A remote reader is in at most one of its writer's pending lists; the
 *    list its pendingAckNode names is the one. Readers with multicast
 *    locators are put in the multicast list when asserted and stay; others
 *    enter the unicast list when data or a heartbeat obligation reaches
 *    them (COMMENDSrWriterService_addRRToUnicastPendingAckList) and leave it
 *    in COMMENDSrWriterService_updateLowestUnackSn once they acknowledged
 *    past everything sent to them.
 * 2. A reader's traffic is accounted on its multicast locator records when
 *    it has any, else on its unicast ones; one walker
 *    (COMMENDSrWriterService_visitReaderLocators) serves every such walk.
 * 3. Locator and reader areas are opened one at a time through the
 *    caller's cursor and closed before the next, so no two record areas of
 *    the writer are open through one cursor. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"

#include "datastruct/fastBuffer.h"
#include "platform/Log.h"

#include <cstddef>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const LOCATOR_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR;
const char *const READER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER;
const char *const WRITER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER;

// Nodes are taken from service->weakReferencePool as raw buffers and cast to this type, so a node
// that outgrows the limit must stop the build instead of writing past its buffer at run time.
static_assert(sizeof(COMMENDWriterServiceLocatorReaderNode) <= 48,
              "a locator's reader node fits the weak-reference pool's buffers");

// Raises into to value and never lowers it, so the order in which a walk reaches the locators does
// not change the result.
void takeMax(REDASequenceNumber *into, const REDASequenceNumber &value)
{
    if (REDASequenceNumber_isBefore(*into, value)) *into = value;
}

void takeLater(JIXNtpTime *into, const JIXNtpTime &value)
{
    if (JIXNtpTime_compare(*into, value) < 0) *into = value;
}

/* The single-reader part of addRRToUnicastPendingAckList. */
void addOneReader(COMMENDSrWriterServiceWriterRW *writer,
                  const COMMENDWriterServiceLocatorRW *locator, const REDASequenceNumber *sn,
                  COMMENDSrWriterServiceRemoteReaderRW *reader)
{
    // A reader already in the unicast list is left entirely as it is. This also keeps it from
    // being counted a second time against the writer's first unacknowledged number.
    if (COMMENDSrWriterService_isInUnicastPendingAckList(writer, reader)) return;
    COMMENDSrWriterService_appendToPendingAckList(&writer->unicastPendingAckList, reader);
    if (sn != nullptr && locator != nullptr && REDASequenceNumber_isBefore(*sn, reader->ackedSn)) {
        reader->ackedSn = locator->highestSnAnnounced;
    }
    // Counted last, because the tally compares ackedSn, which the step above may just have
    // replaced.
    COMMENDSrWriterService_countAgainstFirstUnacked(writer, reader);
}

/* The walk state of updateLowestUnackSn. */
struct AckWalk {
    // Written by the visitor itself: its two heartbeat times are raised to the latest found on its
    // locators.
    COMMENDSrWriterServiceRemoteReaderRW *reader;
    REDASequenceNumber acked; /* as given, not clamped */
    // Nonzero makes the visitor gather the three maxima below. Zero leaves them at the writer's
    // own values, set before the walk.
    int perLocator;
    // Starts as whether the reader has a locator at all, and is cleared by the first one that sent
    // something the reader has not acknowledged.
    int covered;
    REDASequenceNumber highest;
    REDASequenceNumber highestVirtual;
    REDASequenceNumber highestSent;
};

// Runs once per locator record for updateLowestUnackSn. The coverage test and the heartbeat times
// apply in both modes, the maxima only with perLocator.
int visitForAck(COMMENDWriterServiceLocatorRW *locator, void *param)
{
    AckWalk *w = static_cast<AckWalk *>(param);
    // acked is the first number not yet acknowledged, so it must lie strictly past the highest
    // sent. With 7 sent, acked 8 keeps covered set, while acked 7 clears it because sample 7
    // itself is still open.
    if (!REDASequenceNumber_isBefore(locator->highestSnSent, w->acked)) w->covered = 0;
    takeLater(&w->reader->lastHeartbeatTime, locator->lastHeartbeatTime);
    takeLater(&w->reader->lastVirtualHeartbeatTime, locator->lastVirtualHeartbeatTime);
    if (w->perLocator) {
        takeMax(&w->highest, locator->highestSnAnnounced);
        takeMax(&w->highestVirtual, locator->highestVirtualSnAnnounced);
        takeMax(&w->highestSent, locator->highestSnSent);
    }
    return 1;
}

// The walk state of getHighestSnAnnounced. Both fields must hold a starting value before the walk,
// since the visitor only raises them.
struct AnnouncedWalk {
    REDASequenceNumber highest;
    REDASequenceNumber highestVirtual;
};

int visitForAnnounced(COMMENDWriterServiceLocatorRW *locator, void *param)
{
    AnnouncedWalk *w = static_cast<AnnouncedWalk *>(param);
    takeMax(&w->highest, locator->highestSnAnnounced);
    takeMax(&w->highestVirtual, locator->highestVirtualSnAnnounced);
    return 1;
}

// Assigns instead of taking a maximum, so a locator's numbers may go down as well as up.
// Afterwards the locator counts everything the writer has available as both announced and sent.
int visitForReset(COMMENDWriterServiceLocatorRW *locator, void *param)
{
    // The caller casts const away to fit the visitor's void pointer. It is put back here, and the
    // writer is only read.
    const COMMENDSrWriterServiceWriterRW *writer =
        static_cast<const COMMENDSrWriterServiceWriterRW *>(param);
    locator->highestSnAnnounced = writer->lastAvailableSn;
    locator->highestSnSent = writer->lastAvailableSn;
    locator->highestVirtualSnAnnounced = writer->lastAvailableVirtualSn;
    return 1;
}

// Tells a walk that found nothing to object to from a walk that had no locator to look at;
// updateLowestUnackSn needs the difference for its starting values.
int hasAnyLocator(const COMMENDSrWriterServiceRemoteReaderRW *reader)
{
    return reader->multicastCount > 0 || reader->unicastLocatorCount > 0;
}

/* Index of the writer's encapsulation carrying id, or -1. */
int findEncapsulation(const COMMENDSrWriterServiceWriterRO *writer, uint16_t id)
{
    for (int i = 0; i < writer->encapsulationCount; ++i) {
        if (writer->encapsulations[i].encapsulationId == id) return i;
    }
    return -1;
}

}  // namespace

// Adds one reader to the writer's two tallies around firstUnackedSn. It only increments, so a
// caller must run it once per reader and after the reader's ackedSn is settled.
void COMMENDSrWriterService_countAgainstFirstUnacked(
    COMMENDSrWriterServiceWriterRW *writer, const COMMENDSrWriterServiceRemoteReaderRW *reader)
{
    // Inactive readers, and below those with positive acknowledgments disabled, enter neither
    // tally.
    if ((reader->flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE) == 0) return;
    if (reader->pendingAckReadOnlyArea != nullptr &&
        reader->pendingAckReadOnlyArea->positiveAcksDisabled) {
        return;
    }
    // With firstUnackedSn 10, a reader whose ackedSn is 7 counts as behind, one at 10 counts as
    // at, and one at 12 changes nothing.
    const int c = REDASequenceNumber_compare(&reader->ackedSn, &writer->firstUnackedSn);
    if (c < 0) {
        ++writer->readersBehindFirstUnacked;
    } else if (c == 0) {
        ++writer->readersAtFirstUnacked;
    }
}

/* ------------------------------------------------------------------------
 * Reaching a writer from its events */

COMMENDSrWriterService *COMMENDSrWriterService_ofEventListener(
    const JIXEventGeneratorListener *listener)
{
    // The cast keeps the address, so the listener passed in must be the one at the very start of a
    // COMMENDSrWriterServiceEventListener; any other listener would yield a meaningless service
    // pointer.
    return reinterpret_cast<const COMMENDSrWriterServiceEventListener *>(listener)->service;
}

// Finds the writer record for an event and opens its read-write area. The result separates a
// writer that no longer exists (GONE) from real access failures, so the caller can end the event
// quietly in the first case. On OK the cursor stays open in the caller's frame.
int COMMENDSrWriterService_enterWriterForEvent(COMMENDSrWriterService *service,
                                               const REDAWeakReference *writer,
                                               REDACursorFrame &frame,
                                               COMMENDSrWriterServiceEventWriter *out)
{
    // Remembers how much the frame already held, so that a failure below gives back only the
    // cursor started here and not those of the caller.
    const int depth = frame.depth();
    bool removed = false;
    out->cursor =
        frame.startUnlessRemoved(service->writerCursors[1], WRITER_TABLE, false, &removed);
    if (out->cursor == nullptr) {
        /* A removed table: the service was shut down while the event was
         * pending (its participant going away), and the writer went with
         * it. */
        return removed ? COMMEND_SR_WRITER_EVENT_ACCESS_GONE
                       : COMMEND_SR_WRITER_EVENT_ACCESS_NO_CURSOR;
    }
    int reason = 0;
    if (!REDACursor_gotoWeakReference(out->cursor, &reason, writer)) {
        frame.finishTo(depth);
        // A stale reference means the record was removed after the event was set up. That is an
        // expected end and is not logged, unlike the other goto failures.
        if (reason == REDA_FAIL_REASON_STALE_WEAK_REFERENCE) {
            return COMMEND_SR_WRITER_EVENT_ACCESS_GONE;
        }
        frame.fail(JIX_LOG_BIT_WARN, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, WRITER_TABLE);
        return COMMEND_SR_WRITER_EVENT_ACCESS_GOTO_FAILED;
    }
    // The key and the read-only area are taken while the cursor stands on the record;
    // out->writerOid is a copy, whereas out->ro and out->rw point into the record.
    out->writerOid = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(out->cursor));
    out->ro =
        static_cast<COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(out->cursor));
    out->rw =
        static_cast<COMMENDSrWriterServiceWriterRW *>(frame.modify(out->cursor, WRITER_TABLE));
    if (out->rw == nullptr) {
        frame.finishTo(depth);
        return COMMEND_SR_WRITER_EVENT_ACCESS_MODIFY_FAILED;
    }
    return COMMEND_SR_WRITER_EVENT_ACCESS_OK;
}

// The out-of-line form of the inline opener, used for the locator records here. The loop over a
// locator's readers calls the inline form directly.
JIX_HOT void *COMMENDSrWriterService_openRecordArea(REDACursor *cursor,
                                                    const REDAWeakReference *reference,
                                                    int gotoLevel, int modifyLevel,
                                                    const char *table, const char *context,
                                                    int *unreachable)
{
    return COMMENDSrWriterService_openRecordAreaInline(cursor, reference, gotoLevel, modifyLevel,
                                                       table, context, unreachable);
}

// The failure half of opening a record area. It logs, tells the caller through unreachable which
// step failed, and returns null so that the opener can pass its result straight on.
void *COMMENDSrWriterService_openRecordAreaFailed(int modified, int gotoLevel, int modifyLevel,
                                                  const char *table, const char *context,
                                                  int *unreachable)
{
    if (!modified) {
        // Level 0 keeps a failed goto silent, for callers that take a vanished record as normal or
        // that log it in their own words.
        if (gotoLevel != 0) {
            COMMENDSrWriterService_logFailure(gotoLevel, context,
                                              &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
        }
        if (unreachable != nullptr) *unreachable = 1;
        return nullptr;
    }
    // The record was reached but could not be modified. Clearing the flag lets callers skip a
    // record that is gone and still stop on this error.
    if (unreachable != nullptr) *unreachable = 0;
    COMMENDSrWriterService_logFailure(modifyLevel, context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                      table);
    return nullptr;
}

/* ------------------------------------------------------------------------
 * Pending-acknowledgment lists */

COMMENDSrWriterServiceRemoteReaderRW *COMMENDSrWriterService_readerOfPendingAckNode(
    REDAInlineListNode *node)
{
    // Steps back from the embedded node to the reader that contains it. Only a pendingAckNode may
    // be passed: the nodes in a locator's remoteReaderList belong to another type and would give a
    // wrong address.
    return reinterpret_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
        reinterpret_cast<char *>(node) -
        offsetof(COMMENDSrWriterServiceRemoteReaderRW, pendingAckNode));
}

void COMMENDSrWriterService_appendToPendingAckList(REDAInlineList *list,
                                                   COMMENDSrWriterServiceRemoteReaderRW *reader)
{
    // A set inlineList means the node is already linked in one of the lists. Linking it again
    // would corrupt both, so a reader in the multicast list stays there when the unicast list is
    // asked for.
    if (reader->pendingAckNode.inlineList != nullptr) return;
    REDAInlineList_addNodeToBackEA(list, &reader->pendingAckNode);
}

void COMMENDSrWriterServiceRRPendingAckIterator_initialize(
    COMMENDSrWriterServiceRRPendingAckIterator *iterator, COMMENDSrWriterServiceWriterRW *writerRW)
{
    iterator->writerRW = writerRW;
    // Multicast readers come first. If there are none, the walk starts directly in the unicast
    // list, and inSecondList records that no further list follows.
    if (REDAInlineList_getSize(&writerRW->multicastPendingAckList) > 0) {
        iterator->inSecondList = 0;
        iterator->current = REDAInlineList_getFirst(&writerRW->multicastPendingAckList);
    } else {
        iterator->inSecondList = 1;
        iterator->current = REDAInlineList_getFirst(&writerRW->unicastPendingAckList);
    }
}

COMMENDSrWriterServiceRemoteReaderRW *COMMENDSrWriterServiceRRPendingAckIterator_next(
    COMMENDSrWriterServiceRRPendingAckIterator *iterator)
{
    // The multicast list has run out, so the walk moves on to the unicast list once. With
    // inSecondList set, further calls after the end keep returning null.
    if (iterator->current == nullptr && !iterator->inSecondList) {
        iterator->inSecondList = 1;
        iterator->current = REDAInlineList_getFirst(&iterator->writerRW->unicastPendingAckList);
    }
    REDAInlineListNode *node = iterator->current;
    if (node == nullptr) return nullptr;
    /* Step past it now: the caller may take the reader off its list. */
    iterator->current = REDAInlineListNode_getNext(node);
    return COMMENDSrWriterService_readerOfPendingAckNode(node);
}

// Works in one of two modes. Given a reader, it enters just that one and leaves needsHeartbeat and
// secondFlag unused; otherwise it walks the readers of the locator, opening each record in turn
// and storing the flags in it.
JIX_HOT int COMMENDSrWriterService_addRRToUnicastPendingAckList(
    COMMENDSrWriterServiceWriterRW *writerRW, const COMMENDWriterServiceLocatorRW *locatorRW,
    const REDASequenceNumber *sn, REDACursor *remoteReaderCursor,
    COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, int32_t needsHeartbeat,
    int32_t secondFlag)
{
    /* The log lines keep the context they have always named. */
    static const char *const context = "COMMENDSrWriterService_addRRToUnicastPendingAckList";
    if (remoteReaderRW != nullptr) {
        addOneReader(writerRW, locatorRW, sn, remoteReaderRW);
        return 1;
    }
    // With neither a reader nor a locator and cursor to find readers through, there is nothing to
    // enter, which counts as success.
    if (locatorRW == nullptr || remoteReaderCursor == nullptr) return 1;
    // The walk follows the locator's own nodes. Entering a reader changes only its pendingAckNode,
    // so the link to the next node stays valid.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&locatorRW->remoteReaderList);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        const COMMENDWriterServiceLocatorReaderNode *link =
            reinterpret_cast<const COMMENDWriterServiceLocatorReaderNode *>(n);
        int unreachable = 0;
        COMMENDSrWriterServiceRemoteReaderRW *reader =
            static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                COMMENDSrWriterService_openRecordAreaInline(remoteReaderCursor, &link->reader, 0,
                                                            JIX_LOG_BIT_EXCEPTION, READER_TABLE,
                                                            context, &unreachable));
        if (JIX_UNLIKELY(reader == nullptr)) {
            if (unreachable) continue; /* a reader gone meanwhile */
            // The record exists but could not be opened. Readers entered before this point remain
            // in the list.
            return 0;
        }
        // These three are set before addOneReader and outside it, because it returns early for a
        // reader already in the list, whose heartbeat obligation must still be refreshed.
        reader->needsHeartbeat = needsHeartbeat;
        reader->pendingAckSecondFlag = secondFlag;
        reader->pendingAckSn = locatorRW->highestSnSent;
        addOneReader(writerRW, locatorRW, sn, reader);
        REDACursor_finishReadWriteArea(remoteReaderCursor);
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Acknowledged and announced sequence numbers */

int COMMENDSrWriterService_visitReaderLocators(
    REDACursor *locatorCursor, const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW,
    int gotoFailureEnds, const char *context, COMMENDSrWriterService_locatorVisitFunction visit,
    void *param)
{
    // The two sets are never mixed: a reader with one multicast and two unicast locators has only
    // the multicast one visited.
    const REDAWeakReference *locators = remoteReaderRW->multicastLocators;
    int count = remoteReaderRW->multicastCount;
    if (count <= 0) {
        locators = remoteReaderRW->unicastLocators;
        count = remoteReaderRW->unicastLocatorCount;
    }
    // Bounds the walk, so locators beyond the maximum are not visited even if the record counts
    // more.
    if (count > COMMEND_SR_WRITER_DESTINATION_COUNT_MAX)
        count = COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
    for (int i = 0; i < count; ++i) {
        int unreachable = 0;
        COMMENDWriterServiceLocatorRW *locator =
            static_cast<COMMENDWriterServiceLocatorRW *>(COMMENDSrWriterService_openRecordArea(
                locatorCursor, &locators[i], JIX_LOG_BIT_EXCEPTION, JIX_LOG_BIT_EXCEPTION,
                LOCATOR_TABLE, context, &unreachable));
        if (locator == nullptr) {
            // A locator record that is gone is skipped unless the caller asked for that to end the
            // walk. A record that is there but cannot be modified ends it in either case.
            if (unreachable && !gotoFailureEnds) continue;
            return 0;
        }
        const int ok = visit(locator, param);
        // Closed before the visitor's result is looked at, so the area is released on the failing
        // path too.
        REDACursor_finishReadWriteArea(locatorCursor);
        if (!ok) return 0;
    }
    return 1;
}

// Applies an acknowledgment to a reader: it clamps the number, walks the reader's locators, may
// raise the number over samples never sent to the reader, publishes it in the statistics and takes
// a caught-up reader off the unicast list. The later steps rely on this order, since both the
// statistics and the list test use the final ackedSn.
int COMMENDSrWriterService_updateLowestUnackSn(
    REDASequenceNumber *highestSnOut, REDASequenceNumber *highestVirtualSnOut, int perLocator,
    COMMENDSrWriterServiceWriterRW *writerRW, REDACursor *locatorCursor,
    const COMMENDSrWriterServiceRemoteReaderRO *,
    COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, const REDASequenceNumber *ackedSn)
{
    COMMENDSrWriterServiceRemoteReaderRW *reader = remoteReaderRW;
    AckWalk walk;
    walk.reader = reader;
    walk.acked = *ackedSn; /* ackedSn may be the reader's own */
    walk.perLocator = perLocator;

    /* 1. Nothing beyond the writer's history can be acknowledged. */
    REDASequenceNumber next = writerRW->lastAvailableSn;
    // ackedSn names the first sample not acknowledged, so its highest valid value is one past the
    // last available sample. With 10 as the last, next is 11: an acknowledgment of 15 becomes 11,
    // while 8 stays 8.
    REDASequenceNumber_plusplus(&next);
    reader->ackedSn = REDASequenceNumber_isBefore(next, walk.acked) ? next : walk.acked;

    /* 2. Accumulators. */
    const int anyLocator = hasAnyLocator(reader);
    // Maxima over locators have to start from zero. Without a locator to visit, zero would make
    // any reader look caught up, so the writer's own numbers stand in.
    if (perLocator && anyLocator) {
        walk.highest = walk.highestVirtual = walk.highestSent = REDA_SEQUENCE_NUMBER_ZERO;
    } else {
        walk.highest = writerRW->lastAvailableSn;
        walk.highestVirtual = writerRW->lastAvailableVirtualSn;
        walk.highestSent = writerRW->lastAvailableSn;
    }
    // A reader without locators starts uncovered, so step 4 cannot raise its number on the
    // strength of an empty walk.
    walk.covered = anyLocator;

    /* 3. The locator records. */
    if (!COMMENDSrWriterService_visitReaderLocators(locatorCursor, reader, 0,
                                                    "COMMENDSrWriterService_updateLowestUnackSn",
                                                    visitForAck, &walk)) {
        return 0;
    }

    /* 4. Everything sent everywhere is acknowledged. */
    if (perLocator && walk.covered &&
        !REDASequenceNumber_isBefore(writerRW->lastAvailableSn, walk.acked)) {
        // Example: the last available sample is 10, the locators sent up to 7 and the reader
        // acknowledged up to 8, exclusive. Nothing it was sent is open, so ackedSn becomes 11 and
        // samples 8 to 10 do not hold the writer back.
        reader->ackedSn = next;
    }

    /* 5. */
    COMMENDMatchedSubscriptionStatistics *stats =
        reader->statisticsRef != nullptr ? reader->statisticsRef : &reader->statistics;
    // Written to the shared statistics when the reader refers to some, else to its own, and after
    // step 4 so that a raised number is the one reported.
    stats->first_unacknowledged_sample_sequence_number = reader->ackedSn;

    /* 6. Leaving the unicast list. */
    if (REDASequenceNumber_isBefore(walk.highestSent, reader->ackedSn) &&
        COMMENDSrWriterService_isInUnicastPendingAckList(writerRW, reader) &&
        reader->regressed == 0 && reader->pendingAckMode != 0) {
        // The membership test above is needed because the node must be removed from the list that
        // holds it; multicast readers fail that test and stay. A reader that has regressed, or
        // whose pendingAckMode is zero, also remains listed.
        REDAInlineList_removeNodeEA(&writerRW->unicastPendingAckList, &reader->pendingAckNode);
        // The count starts afresh for the next time the reader enters the list.
        reader->heartbeatsWithoutProgress = 0;
    }

    /* 7. */
    if (highestSnOut != nullptr) *highestSnOut = walk.highest;
    // Both outputs are optional. They carry the locators' maxima in the perLocator mode, if there
    // was a locator, and the writer's last available numbers otherwise.
    if (highestVirtualSnOut != nullptr) *highestVirtualSnOut = walk.highestVirtual;
    return 1;
}

// Reports what has been announced to one reader without changing any record's numbers. Without
// perLocator it answers from the writer alone and opens no locator record.
int COMMENDSrWriterService_getHighestSnAnnounced(
    REDASequenceNumber *highestSnOut, REDASequenceNumber *highestVirtualSnOut, int perLocator,
    const COMMENDSrWriterServiceWriterRW *writerRW, REDACursor *locatorCursor,
    const COMMENDSrWriterServiceRemoteReaderRO *,
    const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW)
{
    AnnouncedWalk walk;
    if (!perLocator) {
        walk.highest = writerRW->lastAvailableSn;
        walk.highestVirtual = writerRW->lastAvailableVirtualSn;
    } else {
        // A reader without locators, or whose locator records are all gone, yields zero here; the
        // writer's numbers are not used as a fallback.
        walk.highest = walk.highestVirtual = REDA_SEQUENCE_NUMBER_ZERO;
        if (!COMMENDSrWriterService_visitReaderLocators(
                locatorCursor, remoteReaderRW, 0, "COMMENDSrWriterService_getHighestSnAnnounced",
                visitForAnnounced, &walk)) {
            // The outputs are left untouched on failure, so the caller must not read them then.
            return 0;
        }
    }
    if (highestSnOut != nullptr) *highestSnOut = walk.highest;
    if (highestVirtualSnOut != nullptr) *highestVirtualSnOut = walk.highestVirtual;
    return 1;
}

int COMMENDSrWriterService_resetHighestSnAnnounced(
    const COMMENDSrWriterServiceWriterRW *writerRW, REDACursor *locatorCursor,
    const COMMENDSrWriterServiceRemoteReaderRO *,
    const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW)
{
    // Locator records are shared by the readers reached through them, so the reset also shows in
    // what is later computed for those other readers.
    return COMMENDSrWriterService_visitReaderLocators(
        locatorCursor, remoteReaderRW, 0, "COMMENDSrWriterService_resetHighestSnAnnounced",
        visitForReset, const_cast<COMMENDSrWriterServiceWriterRW *>(writerRW));
}

/* ------------------------------------------------------------------------
 * Locator records and their readers */

int COMMENDSrWriterService_addRemoteReaderToLocator(
    COMMENDSrWriterService *service, const REDAWeakReference *remoteReader,
    const COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, const REDAWeakReference *locator,
    REDACursor *locatorCursor)
{
    static const char *const context = "COMMENDSrWriterService_addRemoteReaderToLocator";
    /* The goto failure names "locator", the modify failure the table. */
    int unreachable = 0;
    // Level 0 silences the opener's own goto message, so that the branch below can log it once
    // under the other name.
    COMMENDWriterServiceLocatorRW *rw = static_cast<COMMENDWriterServiceLocatorRW *>(
        COMMENDSrWriterService_openRecordArea(locatorCursor, locator, 0, JIX_LOG_BIT_EXCEPTION,
                                              LOCATOR_TABLE, context, &unreachable));
    if (rw == nullptr) {
        if (unreachable) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                  &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, "locator");
        }
        return 0;
    }
    /* The node first: a reader that gets none is left out of the cache and
     * the counts as well, which its removal would not lower again. */
    COMMENDWriterServiceLocatorReaderNode *node =
        static_cast<COMMENDWriterServiceLocatorReaderNode *>(
            REDAFastBufferPool_getBuffer(service->weakReferencePool));
    if (node == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, &JIX_LOG_GET_FAILURE_s,
                              "weak reference node");
        // The locator area is already open at this point and has to be released before giving up.
        REDACursor_finishReadWriteArea(locatorCursor);
        return 0;
    }
    // The array caches only the first readers up to its maximum. Later ones are still linked into
    // remoteReaderList below, so the list is complete while the array may not be.
    if (rw->remoteReaderCount < COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX) {
        // Readers expecting inline QoS are kept at the front, so the first inlineQosReaderCount
        // entries are exactly those. Adding such a reader C to a cache of A and B gives C, A, B.
        if (remoteReaderRO->expectsInlineQos) {
            // Moves from the top down so that no entry is overwritten before it is copied. The
            // highest slot written is remoteReaderCount, which the check above keeps inside the
            // array.
            for (int i = rw->remoteReaderCount; i > 0; --i) {
                rw->remoteReaderWR[i] = rw->remoteReaderWR[i - 1];
            }
            rw->remoteReaderWR[0] = *remoteReader;
            ++rw->inlineQosReaderCount;
        } else {
            rw->remoteReaderWR[rw->remoteReaderCount] = *remoteReader;
        }
        ++rw->remoteReaderCount;
    }
    // Counted outside the cache check, so filtered readers that found no room in the array are
    // included.
    if (remoteReaderRW->filterIndex != COMMEND_SR_WRITER_NO_FILTER_INDEX) {
        ++rw->filteredReaderCount;
    }
    // The links are cleared first so that the node enters the list as one belonging to no other; a
    // set inlineList is what marks a node as linked.
    node->node.inlineList = nullptr;
    node->node.next = nullptr;
    node->node.prev = nullptr;
    node->reader = *remoteReader;
    REDAInlineList_addNodeToBackEA(&rw->remoteReaderList, &node->node);
    REDACursor_finishReadWriteArea(locatorCursor);
    return 1;
}

/* ------------------------------------------------------------------------
 * Per-locator serialization */

int COMMENDSrWriterService_getLocatorSerializedData(MIGGeneratorSample *sample,
                                                    COMMENDWriterServiceLocatorRW *locatorRW,
                                                    const COMMENDSrWriterServiceWriterRO *writerRO,
                                                    const COMMENDSrWriterServiceWriterRW *writerRW,
                                                    REDAWorker *worker)
{
    // The usual case: the sample already has what this locator needs, and no search or listener
    // call is made.
    if (COMMENDSrWriterService_locatorSerializedDataReady(sample, locatorRW, writerRO)) return 1;
    // The stored index is only a shortcut. The encapsulation id decides, so the index is checked
    // against the writer's list before it is used.
    int index = locatorRW->designatedEncapsulationIndex;
    const int valid =
        index >= 0 && index < writerRO->encapsulationCount &&
        writerRO->encapsulations[index].encapsulationId == locatorRW->designatedEncapsulation;
    if (!valid) {
        const int found = findEncapsulation(writerRO, locatorRW->designatedEncapsulation);
        if (found >= 0) {
            // The corrected index is stored back in the locator record, so the next sample passes
            // the check without a search. This is why the locator's read-write area must be open.
            index = found;
            locatorRW->designatedEncapsulationIndex = index;
        }
    }
    /* An index outside the writer's list names no buffer to make. */
    if (index < 0 || index >= writerRO->encapsulationCount) return 1;
    if ((sample->flags & 0x0C) == 0 || sample->serializedData == nullptr) return 1;
    // Another locator with the same encapsulation may have had the buffer made already; it is
    // shared through the sample instead of being serialized again.
    if (sample->serializedData[index].pointer != nullptr) return 1;
    // The listener is asked for the encapsulation of the chosen index and is expected to fill that
    // entry of the sample. A missing listener or callback is treated like a failed serialization.
    const COMMENDWriterSampleListener *listener = writerRW->sampleListener;
    if (listener == nullptr || listener->onSerializeSample == nullptr ||
        !listener->onSerializeSample(listener, &writerRO->writerHandle, sample,
                                     writerRO->encapsulations[index].encapsulationId, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE,
                              "COMMENDSrWriterService_getLocatorSerializedData",
                              &JIX_LOG_ANY_FAILURE_s, "serialize sample");
        return 0;
    }
    return 1;
}

namespace {

/* Returns the buffer of encapsulation i made on demand (out of line: most
 * encapsulations serialize into the history's buffers). */
__attribute__((noinline)) void returnSerializationBuffer(
    MIGGeneratorSample *sample, const COMMENDSrWriterServiceWriterRO *writerRO,
    const COMMENDWriterSampleListener *listener, int i, REDAWorker *worker)
{
    MIGGeneratorSerializedData *entry = &sample->serializedData[i];
    if (listener == nullptr || listener->onReturnSerializationBuffer == nullptr ||
        !listener->onReturnSerializationBuffer(listener, &writerRO->writerHandle, sample,
                                               writerRO->encapsulations[i].encapsulationId,
                                               worker)) {
        // A failed return is only logged. The entry is cleared all the same, so the sample no
        // longer refers to the buffer.
        COMMENDSrWriterService_logFailure(JIX_LOG_BIT_EXCEPTION,
                                          "COMMENDSrWriterService_returnLocatorsSerializedData",
                                          &JIX_LOG_ANY_FAILURE_s, "return serialization buffer");
    }
    entry->length = 0;
    // A null pointer is what getLocatorSerializedData takes as not yet made, so a later send of
    // the same sample serializes it anew.
    entry->pointer = nullptr;
}

}  // namespace

// The counterpart of getLocatorSerializedData: it gives back the buffers that were made for the
// sample. Nothing may use them after this call, and a second call finds null pointers and does
// nothing.
JIX_HOT void COMMENDSrWriterService_returnLocatorsSerializedData(
    MIGGeneratorSample *sample, const COMMENDSrWriterServiceWriterRO *writerRO,
    const COMMENDSrWriterServiceWriterRW *writerRW, REDAWorker *worker)
{
    if ((sample->flags & 0x0C) == 0 || sample->serializedData == nullptr) return;
    const COMMENDWriterSampleListener *listener = writerRW->sampleListener;
    // Goes over all encapsulations and not just one locator's, since locators with different
    // designated encapsulations may each have had a buffer made for this sample.
    for (int i = 0; i < writerRO->encapsulationCount; ++i) {
        /* Buffers not made on demand belong to the history. */
        if (JIX_UNLIKELY(writerRO->encapsulations[i].serializeOnDemand &&
                         sample->serializedData[i].pointer != nullptr)) {
            returnSerializationBuffer(sample, writerRO, listener, i, worker);
        }
    }
}
