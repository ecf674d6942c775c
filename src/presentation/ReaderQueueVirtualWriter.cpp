/* One virtual writer of the virtual writer list: its physical writers, its
 * virtual samples and the committability of the lowest one.
 *
 * Design notes.
 * 1. Per physical writer: coveredSn <= announcedSn after every change that
 *    ends in step 5 of a writer-info update; coveredSn means "nothing is
 *    outstanding through this writer up to here", announcedSn "it said it
 *    has samples up to here", receivedSn "its highest sample received".
 * 2. A virtual sample that continues lastCommittedSn (or is at or below it)
 *    is committable in every availability state. One behind a gap is
 *    committable when no physical writer may still send what is missing
 *    (every one caught up and all best effort), or once its data wait and
 *    its virtual writer's initial data wait are over; a physical writer
 *    that has announced more than it covers, and is not caught up, blocks
 *    it even then.
 * 3. Availability states (requiredGroupsReady, initialDataWaitOver):
 *      Waiting for groups (0, 0) --last quorum met--> Waiting for initial
 *        data (1, 0) with a finite non-zero data wait and a listener, else
 *        Ready (1, 1)                              [assertPhysicalWriter]
 *      Ready or Waiting for initial data --a removal breaks a quorum-->
 *        Waiting for groups                        [removePhysicalWriter]
 *      any --stopWaiting--> Ready [stopWaitingForRequiredMatchedEndpointGroups]
 *    and the service's timeouts move a listed writer to Ready. */
#include "presentation/ReaderQueueVirtualWriterListImpl.h"

#include <cstring>

namespace {

constexpr const char *PHYSICAL_CONTEXT = "PRESReaderQueueVirtualWriter_assertPhysicalWriter";
constexpr const char *SAMPLE_CONTEXT = "PRESReaderQueueVirtualWriter_assertVirtualSample";

// Null in, null out, so the result of a skiplist search or of stepping past the last node can be
// passed straight in without a test at the call.
PRESReaderQueuePhysicalWriter *physicalOf(const REDASkiplistNode *node)
{
    return node == nullptr ? nullptr : static_cast<PRESReaderQueuePhysicalWriter *>(node->userData);
}

PRESReaderQueueVirtualSample *sampleOf(const REDASkiplistNode *node)
{
    return node == nullptr ? nullptr : static_cast<PRESReaderQueueVirtualSample *>(node->userData);
}

// Strict order: equal numbers are not before each other. The code below writes "at least" as
// !before(a, b), which holds for equal numbers too.
bool before(const REDASequenceNumber &a, const REDASequenceNumber &b)
{
    return REDASequenceNumber_isBefore(a, b);
}

// Moves a number up or leaves it alone, never down, so a late or repeated sample cannot take back
// progress already recorded.
void raiseTo(REDASequenceNumber *sn, const REDASequenceNumber &to)
{
    if (before(*sn, to)) *sn = to;
}

/* Changes by delta the quorum count of every group of w's view named
 * roleName. Returns: 1 when the view has a group and the endpoint wait is
 * not zero (the role counts), else 0 with nothing changed. */
int countRole(PRESReaderQueueVirtualWriter *w, const char *roleName, int32_t delta)
{
    // A zero endpoint wait switches the quorums off altogether: nobody waits for groups, so the
    // counts are not kept. Callers skip the recount on 0.
    if (roleName == nullptr || w->requiredEndpointGroups.length == 0 ||
        PRESReaderQueueDuration_isZero(
            &w->list->property.availability.maxEndpointAvailabilityWaitingTime)) {
        return 0;
    }
    // The walk does not stop at the first match, so every group entry with this name changes. The
    // result is 1 even if no name matched; the caller then recounts unchanged quorums, which does
    // no harm.
    for (uint32_t i = 0; i < w->requiredEndpointGroups.length; ++i) {
        PRESEndpointGroup &g = w->requiredEndpointGroups.entries[i];
        // The count holds what is still missing: -1 when a writer joins, +1 when it leaves. With a
        // quorum of 2, three writers take it 2, 1, 0, -1, and one leaving brings it back to 0.
        if (g.roleName != nullptr && std::strcmp(g.roleName, roleName) == 0) g.quorumCount += delta;
    }
    return 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Physical writers */

PRESReaderQueuePhysicalWriter *PRESReaderQueueVirtualWriter_findPhysicalWriter(
    PRESReaderQueueVirtualWriter *w, const MIGRtpsGuid *guid)
{
    // A zeroed record on the stack with just the guid set serves as the search key, so a lookup
    // takes nothing from the pool.
    PRESReaderQueuePhysicalWriter key;
    std::memset(static_cast<void *>(&key), 0, sizeof key);
    key.guid = *guid;
    return physicalOf(REDASkiplist_findNodeEA(&w->physicalWriters, &key));
}

// Finds the writer by guid or creates it, linking it to the quorums and to the acknowledgment
// record. For a writer already listed the remaining arguments are ignored: its role, reliability
// and service kind stay as first given.
PRESReaderQueuePhysicalWriter *PRESReaderQueueVirtualWriter_assertPhysicalWriter(
    PRESReaderQueueVirtualWriter *w, int32_t *failReason, int *existed, MIGRtpsAppAck *ackRecord,
    const MIGRtpsGuid *guid, const char *roleName, void *remoteWriterQueue,
    const int32_t *remoteReliabilityKind, const int32_t *remoteServiceKind,
    const REDASequenceNumber *nextCommittalSnRef, int32_t keyedQueue)
{
    PRESReaderQueueVirtualWriterList *const list = w->list;
    PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_findPhysicalWriter(w, guid);
    // The reason is preset to the general error and stays so on success too, so it means something
    // only when null is returned.
    PRESReaderQueueVirtualWriterList_setFailReason(failReason, PRES_READER_QUEUE_FAIL_REASON_ERROR);
    if (pw != nullptr) {
        // Leaves before the quorum step, so a writer asserted again with each of its samples is
        // counted once for its role.
        if (existed != nullptr) *existed = 1;
        return pw;
    }
    pw = static_cast<PRESReaderQueuePhysicalWriter *>(
        REDAFastBufferPool_getBuffer(list->physicalWriterPool));
    if (pw == nullptr) {
        PRESReaderQueueVirtualWriterList_setFailReason(failReason,
                                                       PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES);
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_WARN, PHYSICAL_CONTEXT,
                                             &JIX_LOG_GET_FAILURE_s, "physical writer");
        return nullptr;
    }
    // A pooled buffer may hold an earlier writer's data. Clearing it starts the three sequence
    // numbers at zero and leaves the list nodes unlinked, which removal relies on when it tests
    // inlineList.
    std::memset(static_cast<void *>(pw), 0, sizeof *pw);
    pw->self = pw;
    pw->guid = *guid;
    REDAInlineList_init(&pw->remoteWriterQueues);
    pw->firstQueue = remoteWriterQueue;
    REDAInlineList_addNodeToBackEA(&pw->remoteWriterQueues, &pw->firstQueueNode);
    pw->virtualWriter = w;
    // Kept as a pointer, not a value: updateVirtualWriterInfo reads the number current at that
    // time. The number must outlive this record, and so must the roleName string, which removal
    // compares again.
    pw->nextCommittalSnRef = nextCommittalSnRef;
    pw->keyedQueue = keyedQueue;
    pw->roleName = roleName;
    // One best-effort side is enough. A null remote kind leaves the decision to the reader's own
    // kind.
    pw->bestEffort = (remoteReliabilityKind != nullptr && *remoteReliabilityKind <= 1) ||
                     list->property.readerReliabilityKind == 1;
    pw->serviceKind = remoteServiceKind != nullptr ? *remoteServiceKind : 0;

    /* Insert before touching the quorums, so a failure changes nothing. */
    if (REDASkiplist_assertNodeEA(&w->physicalWriters, nullptr, pw, 0, 0) == nullptr) {
        REDAFastBufferPool_returnBuffer(list->physicalWriterPool, pw);
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, PHYSICAL_CONTEXT,
                                             &JIX_LOG_ASSERT_FAILURE_s, "physical writer");
        return nullptr;
    }
    // From here on nothing fails: the writer is listed, and the quorums may count it.
    if (countRole(w, roleName, -1)) {
        const int allMet = PRESReaderQueueVirtualWriter_recountQuorums(w);
        // Acts only on the change from waiting to met. A further writer joining when the groups
        // are already met must not restart the initial data wait.
        if (!w->requiredGroupsReady && allMet) {
            w->requiredGroupsReady = 1;
            w->initialDataWaitOver = 0;
            // Must come before the insertion below: both timeout lists link the writer through the
            // same endpointAvailabilityNode, so it can be in one of them at a time.
            PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(list, w);
            const JIXNtpTime &dataWait = list->property.availability.maxDataAvailabilityWaitingTime;
            // No timed phase is possible without a listener or with a zero or infinite wait. An
            // infinite wait still holds back a sample behind a gap, because assertVirtualSample
            // then leaves its committableNow at 0.
            if (PRESReaderQueueDuration_isZero(&dataWait) ||
                PRESReaderQueueDuration_isInfinite(&dataWait) || !list->hasListener) {
                w->initialDataWaitOver = 1;
            } else {
                REDAInlineList_addNodeToBackEA(&list->initialDataAvailabilityList,
                                               &w->endpointAvailabilityNode);
                if (!list->listener.onDiscoveredRequiredMatchedEndpointGroups(
                        &list->listener, list->listenerContext, w)) {
                    PRESReaderQueueVirtualWriterList_log(
                        JIX_LOG_BIT_EXCEPTION, PHYSICAL_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                        "virtual writer data availability timeout event");
                    // Without a timeout event nothing would end the wait, so it is treated as over
                    // rather than left to hold samples back.
                    w->initialDataWaitOver = 1;
                }
            }
        }
        // Stored last, and also when nothing changed: removePhysicalWriter compares against it to
        // tell whether a quorum that was met has just broken.
        w->allRequiredGroupsMatched = allMet;
    }
    /* The acknowledgment entry: a view of the acknowledged intervals; a
     * writer with none yet is linked by the next epoch. */
    pw->appAckEntryUsed = 0;
    // Without interval lists or an acknowledgment record the writer gets no entry, and
    // appAckEntryUsed stays 0 to say so.
    if (w->intervalListsReady && ackRecord != nullptr) {
        pw->appAckEntryUsed = 1;
        MIGRtpsAppAckPerVirtualWriter_initialize(&pw->appAckEntry, &w->durable.virtualGuid,
                                                 &w->appAckIntervals, nullptr, w->ackEpoch);
        MIGRtpsAppAck_assertVirtualWriter(ackRecord, &pw->appAckEntry);
        // With no interval the entry leaves the record again but stays initialized and marked
        // used. Otherwise the writer joins appAckPhysicalWriters, and being in that list is what
        // removal takes as a confirmation still owed.
        if (REDASequenceNumberIntervalList_getIntervalCount(&w->appAckIntervals) == 0) {
            MIGRtpsAppAckPerVirtualWriter_removeFromParent(&pw->appAckEntry);
        } else {
            REDAInlineList_addNodeToBackEA(&w->appAckPhysicalWriters, &pw->appAckNode);
        }
    }
    if (existed != nullptr) *existed = 0;
    return pw;
}

int PRESReaderQueueVirtualWriter_removePhysicalWriter(PRESReaderQueueVirtualWriter *w,
                                                      const MIGRtpsGuid *guid)
{
    PRESReaderQueueVirtualWriterList *const list = w->list;
    PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_findPhysicalWriter(w, guid);
    if (pw == nullptr) return 0;
    // Done while pw is still valid, as the role name is read from it. A writer whose role does not
    // count skips the whole state change.
    if (countRole(w, pw->roleName, +1)) {
        const int allMet = PRESReaderQueueVirtualWriter_recountQuorums(w);
        // Only a set that was complete can break. If the groups were still incomplete, the writer
        // is already waiting and its state and timeout stay as they are.
        if (!allMet && w->allRequiredGroupsMatched) {
            PRESReaderQueueVirtualWriterList_removeVirtualWriterFromInitialDataAvailabilityTimeoutList(list, w);
            w->requiredGroupsReady = 0;
            w->initialDataWaitOver = 0;
            // An infinite wait or a missing listener means no timeout: the writer then waits until
            // the groups are met again or stopWaiting is called. The test of the list keeps a node
            // already linked there from being linked twice.
            if (!PRESReaderQueueDuration_isInfinite(
                    &list->property.availability.maxEndpointAvailabilityWaitingTime) &&
                list->hasListener &&
                w->endpointAvailabilityNode.inlineList != &list->endpointAvailabilityList) {
                PRESReaderQueueVirtualWriterList_waitForEndpointGroups(list, w);
            }
        }
        w->allRequiredGroupsMatched = allMet;
    }
    if (pw->remoteWriterQueueNode.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(pw->remoteWriterQueueNode.inlineList, &pw->remoteWriterQueueNode);
    }
    /* A writer that still owed the confirmation of the current epoch is
     * no longer waited for; when it was the last one, the wait ends. */
    const int owedConfirmation = pw->appAckNode.inlineList == &w->appAckPhysicalWriters;
    PRESReaderQueuePhysicalWriter_forgetAckEntry(pw);
    // The node goes before the buffer, since its userData points at pw. After the return below, pw
    // must not be touched, which is why owedConfirmation was read earlier.
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&w->physicalWriters, pw);
    if (node != nullptr) REDASkiplist_deleteNode(&w->physicalWriters, node);
    REDAFastBufferPool_returnBuffer(list->physicalWriterPool, pw);
    // Runs last, when the departed writer is no longer among those of w.
    if (owedConfirmation) PRESReaderQueueVirtualWriter_endWaitOfGoneWriter(w);
    return 1;
}

void PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(
    PRESReaderQueueVirtualWriter *w)
{
    // Unlinks from whichever timeout list holds the writer, so that no list of waiting writers
    // still names one that is marked ready.
    PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(w->list, w);
    PRESReaderQueueVirtualWriterList_removeVirtualWriterFromInitialDataAvailabilityTimeoutList(w->list, w);
    w->requiredGroupsReady = 1;
    w->initialDataWaitOver = 1;
    w->allRequiredGroupsMatched = 1;
    // An empty view makes countRole return 0, so while it stays empty, writers that join or leave
    // later cannot put this writer back to waiting.
    w->requiredEndpointGroups.length = 0;
}

void PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(
    PRESReaderQueueVirtualWriter *, PRESReaderQueuePhysicalWriter *pw,
    const MIGRtpsVirtualWriterInfo *info, const REDASequenceNumber *sn)
{
    /* The entry's SNs in wire order: first virtual, last virtual, first
     * physical, last physical. */
    const REDASequenceNumber &firstVirtual = info->lastReceivedVirtualSn;
    const REDASequenceNumber &lastVirtual = info->lastAvailableVirtualSn;
    const REDASequenceNumber &lastPhysical = info->lastAvailableRtpsSn;
    // With no last virtual number the writer has nothing more to offer, so what it announced
    // before counts as covered. sn is not used on this path and receivedSn stays.
    if (REDASequenceNumber_isEqual(lastVirtual, PRES_SEQUENCE_NUMBER_UNKNOWN)) {
        raiseTo(&pw->coveredSn, pw->announcedSn);
        return;
    }
    // What the writer has starts at firstVirtual, so nothing below it will come through this
    // writer. With coveredSn 3 and firstVirtual 7, coveredSn becomes 6.
    if (before(pw->coveredSn, firstVirtual)) {
        pw->coveredSn = REDASequenceNumber_predecessor(firstVirtual);
    }
    // Assigned, not raised: the newest announcement replaces the old one even if lower. The raise
    // further down then restores coveredSn <= announcedSn.
    pw->announcedSn = lastVirtual;
    // If the last physical sample lies before the next one to commit, the announced samples have
    // all gone by. With lastPhysical 20 and a next of 25, coveredSn 6 rises to an announced 9;
    // with a next of 20 the sample is still due and coveredSn stays 6.
    if (!REDASequenceNumber_isEqual(lastPhysical, PRES_SEQUENCE_NUMBER_UNKNOWN) &&
        pw->nextCommittalSnRef != nullptr && before(lastPhysical, *pw->nextCommittalSnRef)) {
        raiseTo(&pw->coveredSn, pw->announcedSn);
    }
    raiseTo(&pw->announcedSn, pw->coveredSn);
    // Only a writer with nothing outstanding moves on to sn. With both numbers at 9 and sn 12,
    // both become 12; with coveredSn 6 and announcedSn 9 they stay, and only receivedSn records
    // the 12.
    if (!before(pw->coveredSn, pw->announcedSn) && before(pw->coveredSn, *sn)) {
        pw->coveredSn = *sn;
        pw->announcedSn = *sn;
    }
    pw->receivedSn = *sn;
}

/* ------------------------------------------------------------------------
 * Virtual samples */

PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_assertVirtualSample(
    PRESReaderQueueVirtualWriter *w, int32_t *failReason, int *existed,
    PRESReaderQueuePhysicalWriter **physicalWriterOut, MIGRtpsAppAck *ackRecord,
    const REDASequenceNumber *virtualSn, void *sample, const MIGRtpsGuid *guid,
    const char *roleName, void *remoteWriterQueue, const int32_t *remoteReliabilityKind,
    const int32_t *remoteServiceKind, const REDASequenceNumber *nextCommittalSnRef,
    int32_t keyedQueue)
{
    PRESReaderQueueVirtualWriterList *const list = w->list;
    PRESReaderQueueVirtualWriterList_setFailReason(failReason, PRES_READER_QUEUE_FAIL_REASON_ERROR);
    // Kept apart from the caller's reason, which takes it over only when the physical writer could
    // not be had.
    int32_t physicalFailReason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
    PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
        w, &physicalFailReason, nullptr, ackRecord, guid, roleName, remoteWriterQueue,
        remoteReliabilityKind, remoteServiceKind, nextCommittalSnRef, keyedQueue);
    if (pw == nullptr) {
        PRESReaderQueueVirtualWriterList_setFailReason(failReason, physicalFailReason);
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT,
                                             &JIX_LOG_ASSERT_FAILURE_s, "physical writer");
        return nullptr;
    }
    if (physicalWriterOut != nullptr) *physicalWriterOut = pw;

    // The arrival itself is progress for its writer, even if the sample is refused further down.
    // With coveredSn 4 and announcedSn 9, sample 6 gives 6 and 9: 7 to 9 are still outstanding.
    raiseTo(&pw->coveredSn, *virtualSn);
    raiseTo(&pw->announcedSn, *virtualSn);
    raiseTo(&pw->receivedSn, *virtualSn);
    // Catches up with a receivedSn that updateVirtualWriterInfo left ahead. At coveredSn 6,
    // announcedSn 9 and receivedSn 12, sample 9 closes the gap to the announcement, and both then
    // jump to 12.
    if (!before(pw->coveredSn, pw->announcedSn) && before(pw->coveredSn, pw->receivedSn)) {
        pw->coveredSn = pw->receivedSn;
        pw->announcedSn = pw->receivedSn;
    }

    PRESReaderQueueVirtualSample key;
    std::memset(static_cast<void *>(&key), 0, sizeof key);
    key.virtualSn = *virtualSn;
    PRESReaderQueueVirtualSample *vs = sampleOf(REDASkiplist_findNodeEA(&w->virtualSamples, &key));
    const int32_t capacity = list->property.maxPhysicalSamplesPerVirtualSample;
    if (vs != nullptr) {
        if (existed != nullptr) *existed = 1;
        // Another copy of a known virtual sample only joins its array, which has a fixed capacity.
        // When full, the copy is refused and the virtual sample stays as it was.
        if (vs->physicalSampleCount >= capacity) {
            PRESReaderQueueVirtualWriterList_setFailReason(
                failReason, PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES);
            PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT,
                                                 &JIX_LOG_ADD_FAILURE_s, "physical sample");
            return nullptr;
        }
        vs->physicalSamples[vs->physicalSampleCount++] = sample;
        return vs;
    }

    vs = static_cast<PRESReaderQueueVirtualSample *>(REDAFastBufferPool_getBuffer(list->virtualSamplePool));
    void **copies = vs == nullptr ? nullptr
                                  : static_cast<void **>(
                                        REDAFastBufferPool_getBuffer(list->physicalSampleArrayPool));
    // Covers both failures, since copies is also null when vs could not be had. The sample buffer
    // is given back if only the array was missing.
    if (copies == nullptr) {
        if (vs != nullptr) REDAFastBufferPool_returnBuffer(list->virtualSamplePool, vs);
        PRESReaderQueueVirtualWriterList_setFailReason(failReason,
                                                       PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES);
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT,
                                             &JIX_LOG_GET_FAILURE_s, "virtual sample");
        return nullptr;
    }
    std::memset(static_cast<void *>(vs), 0, sizeof *vs);
    if (existed != nullptr) *existed = 0;
    vs->virtualSn = *virtualSn;
    vs->physicalSamples = copies;
    vs->physicalSamples[0] = sample;
    vs->physicalSampleCount = 1;
    vs->virtualWriter = w;
    vs->keyedQueue = keyedQueue;
    if (REDASkiplist_assertNodeEA(&w->virtualSamples, nullptr, vs, 0, 0) == nullptr) {
        PRESReaderQueueVirtualWriterList_freeVirtualSample(list, vs);
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT,
                                             &JIX_LOG_ADD_FAILURE_s, "virtual sample");
        return nullptr;
    }

    const JIXNtpTime &dataWait = list->property.availability.maxDataAvailabilityWaitingTime;
    // With lastCommittedSn 10, next is 11: samples 8 and 11 are committable at once, while 13 has
    // a gap before it.
    const REDASequenceNumber next = REDASequenceNumber_successor(w->durable.lastCommittedSn);
    const REDASequenceNumber previous = REDASequenceNumber_predecessor(*virtualSn);
    vs->committableNow = PRESReaderQueueDuration_isZero(&dataWait) ||
                         !before(next, *virtualSn); /* at most lastCommittedSn + 1 */
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->physicalWriters);
         n != nullptr && !vs->committableNow; n = REDASkiplistNode_getNext(n)) {
        // Another physical writer must have covered exactly up to the number before this one; the
        // sender itself cannot match, as its coveredSn was raised to at least virtualSn above. For
        // sample 13, a writer at 12 makes it committable.
        if (REDASequenceNumber_isEqual(physicalOf(n)->coveredSn, previous)) vs->committableNow = 1;
    }
    // A sample behind a gap is listed for its timeout. With an infinite wait it is not listed and
    // committableNow stays 0, so it leaves only once the gap closes or
    // getNextComittableVirtualSample finds nobody left to fill it.
    if (!vs->committableNow && !PRESReaderQueueDuration_isInfinite(&dataWait)) {
        REDAInlineList_addNodeToBackEA(&list->dataAvailabilityList, &vs->dataAvailabilityNode);
        if (list->hasListener &&
            !list->listener.onNewVirtualSample(&list->listener, list->listenerContext, w, vs)) {
            // No timeout event will come to set this, so it is set now; otherwise the sample could
            // be held for good.
            vs->committableNow = 1;
            PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT,
                                                 &JIX_LOG_ADD_FAILURE_s,
                                                 "virtual sample data availability timeout event");
        }
    }
    return vs;
}

// Starts a walk whose position is kept in w itself, so one virtual writer supports one walk at a
// time.
PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_getFirstVirtualSample(
    PRESReaderQueueVirtualWriter *w)
{
    w->virtualSampleCursor = REDASkiplist_getFirstNode(&w->virtualSamples);
    return sampleOf(w->virtualSampleCursor);
}

PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_getNextVirtualSample(
    PRESReaderQueueVirtualWriter *w)
{
    // Past the end the cursor stays null and further calls keep returning null. The same happens
    // after removeVirtualSample took away the sample the cursor stood on.
    if (w->virtualSampleCursor != nullptr) {
        w->virtualSampleCursor = REDASkiplistNode_getNext(w->virtualSampleCursor);
    }
    return sampleOf(w->virtualSampleCursor);
}

PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(
    PRESReaderQueueVirtualWriter *w)
{
    // Only the lowest sample is judged: a higher one is never offered ahead of it, which keeps
    // commits in order.
    PRESReaderQueueVirtualSample *vs = sampleOf(REDASkiplist_getFirstNode(&w->virtualSamples));
    if (vs == nullptr) return nullptr;
    const REDASequenceNumber next = REDASequenceNumber_successor(w->durable.lastCommittedSn);
    // Continues the committed numbers or lies at or below them, so neither the physical writers
    // nor the availability state matter.
    if (!before(next, vs->virtualSn)) return vs;
    const REDASequenceNumber previous = REDASequenceNumber_predecessor(vs->virtualSn);
    int allBestEffort = 1;
    int32_t caughtUp = 0;
    int32_t count = 0;
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->physicalWriters); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        const PRESReaderQueuePhysicalWriter *pw = physicalOf(n);
        ++count;
        if (!pw->bestEffort) allBestEffort = 0;
        // For sample 15, previous is 14. A writer covered to 14 is caught up; one at 12 that
        // announced 13 blocks; one at 12 that announced 12 does not block, but it rules out the
        // quick path below.
        if (!before(pw->coveredSn, previous)) {
            ++caughtUp;
        } else if (before(pw->coveredSn, pw->announcedSn)) {
            return nullptr; /* it may still send what is missing */
        }
    }
    if (!w->requiredGroupsReady) return nullptr;
    // With no physical writer listed, both counts are 0 and allBestEffort is still 1, so the
    // sample is returned: nobody is left to fill the gap.
    if (caughtUp == count && allBestEffort) return vs;
    // The sample's own wait and the writer's initial wait must both be over; either alone is not
    // enough.
    return vs->committableNow && w->initialDataWaitOver ? vs : nullptr;
}

// Marks the waiting samples up to sn as passed and reports the numbers missing between them. With
// lastCommittedSn 10, samples 12, 13 and 16 and sn 18, it reports 11 to 11, 14 to 15 and 17 to 18.
// It removes no sample and leaves lastCommittedSn alone.
void PRESReaderQueueVirtualWriter_passWaitingSamples(
    PRESReaderQueueVirtualWriter *w, const REDASequenceNumber *sn,
    void (*skipped)(const REDASequenceNumber *first, const REDASequenceNumber *last, void *param),
    void *param)
{
    const auto skip = [&](const REDASequenceNumber &first, const REDASequenceNumber &last) {
        // Adjacent samples give an empty range, such as 13 to 12, which is dropped. A null
        // callback still leaves the marking in effect. The two numbers passed are valid during the
        // call only.
        if (skipped != nullptr && !REDASequenceNumber_isAfter(first, last)) {
            skipped(&first, &last, param);
        }
    };
    REDASequenceNumber next = REDASequenceNumber_successor(w->durable.lastCommittedSn);
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->virtualSamples); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        auto *vs = static_cast<PRESReaderQueueVirtualSample *>(n->userData);
        // The list ascends by virtual number, so no later sample can be within sn.
        if (REDASequenceNumber_isAfter(vs->virtualSn, *sn)) break;
        // Samples at or below lastCommittedSn are left unmarked and do not move next back.
        if (REDASequenceNumber_isBefore(vs->virtualSn, next)) continue;
        vs->passedWaiting = 1;
        skip(next, REDASequenceNumber_predecessor(vs->virtualSn));
        next = REDASequenceNumber_successor(vs->virtualSn);
    }
    // The stretch after the last waiting sample, or the whole range if none waited. Nothing is
    // reported when sn is below next.
    skip(next, *sn);
}

namespace {

// Below this scope the queues share the virtual writer's lastCommittedSn; from it on, each queue's
// own reference is read.
constexpr int32_t GROUP_ACCESS_SCOPE = 2;

/* The queue's own reference to w, when its duplicate test reads one. */
PRESReaderQueueVirtualWriterRef *queueRef(const PRESReaderQueueVirtualWriter *w,
                                          const PRESReaderQueueVirtualReader *vr)
{
    // Null tells the callers that the queue keeps no number of its own here. At this scope or
    // above, a reference that is not found gives the same result.
    if (vr == nullptr || w->accessScope < GROUP_ACCESS_SCOPE) return nullptr;
    return PRESReaderQueueVirtualReader_findVirtualWriterRef(
        const_cast<PRESReaderQueueVirtualReader *>(vr), &w->durable.virtualGuid);
}

}  // namespace

REDASequenceNumber PRESReaderQueueVirtualWriter_getQueueCommittedSn(
    const PRESReaderQueueVirtualWriter *w, const PRESReaderQueueVirtualReader *vr)
{
    const PRESReaderQueueVirtualWriterRef *ref = queueRef(w, vr);
    // A queue without its own reference falls back to the number shared through the virtual
    // writer.
    return ref != nullptr ? ref->committedSn : w->durable.lastCommittedSn;
}

// Gives the queue's number in place, so a write through it changes the reference. Callers must
// handle null, which means the shared number applies.
REDASequenceNumber *PRESReaderQueueVirtualWriter_getQueueOwnCommittedSn(
    const PRESReaderQueueVirtualWriter *w, const PRESReaderQueueVirtualReader *vr)
{
    PRESReaderQueueVirtualWriterRef *ref = queueRef(w, vr);
    return ref != nullptr ? &ref->committedSn : nullptr;
}

void PRESReaderQueueVirtualWriter_raiseQueueCommittedSn(const PRESReaderQueueVirtualWriter *w,
                                                        PRESReaderQueueVirtualReader *vr,
                                                        const REDASequenceNumber *sn)
{
    PRESReaderQueueVirtualWriterRef *ref = queueRef(w, vr);
    // Only moves forward. Without a reference nothing happens, and in particular the shared
    // lastCommittedSn is not raised in its stead.
    if (ref != nullptr && REDASequenceNumber_isBefore(ref->committedSn, *sn))
        ref->committedSn = *sn;
}

void PRESReaderQueueVirtualWriter_removeVirtualSample(PRESReaderQueueVirtualWriter *w,
                                                      PRESReaderQueueVirtualSample *vs)
{
    // The cursor's node is about to be deleted, so it must not be stepped from again. A walk that
    // removes its current sample therefore ends there and has to start over from the first.
    if (w->virtualSampleCursor != nullptr && w->virtualSampleCursor->userData == vs) {
        w->virtualSampleCursor = nullptr;
    }
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&w->virtualSamples, vs);
    if (node != nullptr) REDASkiplist_deleteNode(&w->virtualSamples, node);
    // Runs even if the sample was not in the list, so vs must not be used after this call in
    // either case.
    PRESReaderQueueVirtualWriterList_freeVirtualSample(w->list, vs);
}
