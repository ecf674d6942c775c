/* Application acknowledgment in the virtual writer list: read SNs,
 * acknowledged intervals, epochs and their confirmation.
 *
 * Design notes.
 * 1. States of a virtual writer:
 *      Idle (nothing read, not waiting) --read or take--> Read (in
 *        pendingAppAckList, readIntervals not empty)
 *      Read --acknowledge--> Acknowledged (appAckIntervals grew: a new
 *        epoch, every used entry linked and listed as unconfirmed); or,
 *        while an earlier APP_ACK is unconfirmed, the SNs go to
 *        pendingAppAckIntervals and nothing else changes
 *      Acknowledged --enough samples for the period, or the service hands
 *        the APP_ACK record out--> Waiting (waitingForAppAckConf 1)
 *      Waiting --the last listed physical writer confirms the current
 *        epoch--> pending promoted: Acknowledged again when that grew the
 *        intervals, else Idle.
 * 2. An acknowledgment entry never copies intervals: it views its virtual
 *    writer's appAckIntervals and carries the epoch it was linked with; a
 *    confirmation of an older epoch therefore leaves it linked.
 * 3. The checks that can refuse an acknowledgment (first after last, too
 *    long response data) run before anything changes; a later interval-list
 *    or database failure leaves what was merged merged. */
#include "presentation/ReaderQueueVirtualWriterListImpl.h"

#include <cstddef>

namespace {

constexpr const char *READ_CONTEXT = "PRESReaderQueueVirtualWriterList_assertReadSequenceNumber";
constexpr const char *ALL_CONTEXT = "PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples";
constexpr const char *SAMPLES_CONTEXT = "PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples";
constexpr const char *SAMPLE_CONTEXT = "PRESReaderQueueVirtualWriter_acknowledgeVirtualSample";
constexpr const char *WAITING_CONTEXT = "PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf";
constexpr const char *CONFIRM_CONTEXT = "PRESReaderQueueVirtualWriterList_confirmAcknowledgement";
constexpr const char *PROMOTE_CONTEXT =
    "PRESReaderQueueVirtualWriterList_movePendingAppAckToAppAckList";

void logFailure(int level, const char *context, const JIXLogMessageRecord *message, const char *what)
{
    PRESReaderQueueVirtualWriterList_log(level, context, message, what);
}

int waiting(const PRESReaderQueueVirtualWriter *w)
{
    return w->waitingForAppAckConf && REDAInlineList_getSize(&w->appAckPhysicalWriters) > 0;
}

int persists(const PRESReaderQueueVirtualReader *r)
{
    return r != nullptr && PRESReaderQueueVirtualReader_supportStatePersistence(r);
}

/* Returns: 1 when responseData fits the list's response length. */
int responseFits(const PRESReaderQueueVirtualWriterList *list, const REDABuffer *responseData,
                 const char *context)
{
    if (responseData == nullptr || responseData->length <= 0) return 1;
    if (responseData->length <= list->property.maxAppAckResponseLength) return 1;
    logFailure(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s,
               "response data longer than max_app_ack_response_length");
    return 0;
}

/* Writes w's row as a counted checkpoint. Returns: 1, or 0 (logged). */
int checkpoint(PRESReaderQueueVirtualReader *r, PRESReaderQueueVirtualWriter *w, const char *context)
{
    if (PRESReaderQueueVirtualReader_persistVirtualWriter(r, &w->durable, 1)) return 1;
    logFailure(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s, "persist virtual writer");
    return 0;
}

uint32_t capped(uint64_t n)
{
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

void emptyWriterList(REDAInlineList *list)
{
    if (list == nullptr) return;
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(list)) != nullptr) REDAInlineList_removeNodeEA(list, n);
}

void appendAcknowledged(REDAInlineList *out, PRESReaderQueueVirtualWriter *w)
{
    if (out != nullptr && w->acknowledgedNode.node.inlineList == nullptr) {
        REDAInlineList_addNodeToBackEA(out, &w->acknowledgedNode.node);
    }
}

}  // namespace

static_assert(offsetof(PRESReaderQueueVirtualWriterLink, node) == 0, "link node first");

PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterLink_getVirtualWriter(REDAInlineListNode *node)
{
    return node == nullptr ? nullptr : reinterpret_cast<PRESReaderQueueVirtualWriterLink *>(node)->virtualWriter;
}

uint32_t PRESReaderQueueSequenceNumber_countInterval(const REDASequenceNumber *first,
                                                     const REDASequenceNumber *last)
{
    if (REDASequenceNumber_isAfter(*first, *last)) return 0;
    const uint64_t span = static_cast<uint64_t>(REDASequenceNumber_toInt64(last)) -
                          static_cast<uint64_t>(REDASequenceNumber_toInt64(first));
    return span >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(span + 1);
}

void PRESReaderQueuePhysicalWriter_forgetAckEntry(PRESReaderQueuePhysicalWriter *pw)
{
    if (!pw->appAckEntryUsed) return;
    MIGRtpsAppAckPerVirtualWriter_removeFromParent(&pw->appAckEntry);
    if (pw->appAckNode.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(pw->appAckNode.inlineList, &pw->appAckNode);
    }
}

/* ------------------------------------------------------------------------
 * Reading */

int PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(PRESReaderQueueVirtualWriterList *list,
                                                              PRESReaderQueueVirtualWriter *w,
                                                              const REDASequenceNumber *sn)
{
    if (!w->intervalListsReady ||
        REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
            &w->readIntervals, nullptr, sn, nullptr, nullptr) == nullptr) {
        logFailure(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                   "read sequence number to interval list");
        return 0;
    }
    if (w->pendingAppAckNode.node.inlineList == nullptr) {
        REDAInlineList_addNodeToBackEA(&list->pendingAppAckList, &w->pendingAppAckNode.node);
    }
    return 1;
}

int PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(PRESReaderQueueVirtualWriter *w,
                                                              const REDASequenceNumber *sn)
{
    if (!w->intervalListsReady) return 1;
    if (!REDASequenceNumberIntervalList_deleteSequenceNumber(&w->readIntervals, sn)) return 0;
    /* Nothing read left: the virtual writer is Idle again. */
    if (REDASequenceNumberIntervalList_getIntervalCount(&w->readIntervals) == 0) {
        PRESReaderQueueVirtualWriterList_removeVirtualWriterFromPendingAppAckList(w->list, w);
    }
    return 1;
}

REDAInlineList *PRESReaderQueueVirtualWriterList_getPendingAppAckList(
    PRESReaderQueueVirtualWriterList *list)
{
    return &list->pendingAppAckList;
}

void PRESReaderQueueVirtualWriterList_removeVirtualWriterFromPendingAppAckList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *w)
{
    if (w->pendingAppAckNode.node.inlineList == &list->pendingAppAckList) {
        REDAInlineList_removeNodeEA(&list->pendingAppAckList, &w->pendingAppAckNode.node);
    }
}

/* ------------------------------------------------------------------------
 * Acknowledging */

void PRESReaderQueueVirtualWriter_cycleAcknowledgment(PRESReaderQueueVirtualWriter *w)
{
    ++w->ackEpoch;
    emptyWriterList(&w->appAckPhysicalWriters);
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->physicalWriters); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        PRESReaderQueuePhysicalWriter *pw = static_cast<PRESReaderQueuePhysicalWriter *>(n->userData);
        if (!pw->appAckEntryUsed) continue;
        MIGRtpsAppAckPerVirtualWriter_assertToParent(&pw->appAckEntry);
        pw->appAckEntry.ackCycle = w->ackEpoch;
        REDAInlineList_addNodeToBackEA(&w->appAckPhysicalWriters, &pw->appAckNode);
    }
}

int PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
    PRESReaderQueueVirtualWriterList *list, REDAInlineList *out, PRESReaderQueueVirtualReader *r,
    const REDABuffer *responseData, const JIXNtpTime *expiration)
{
    emptyWriterList(out);
    if (!responseFits(list, responseData, ALL_CONTEXT)) return 0;
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(&list->pendingAppAckList)) != nullptr) {
        PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterLink_getVirtualWriter(n);
        int changed = 0;
        if (persists(r)) {
            if (!REDASequenceNumberIntervalList_merge(&w->persistedAckIntervals, &changed,
                                                      &w->readIntervals)) {
                logFailure(JIX_LOG_BIT_EXCEPTION, ALL_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                           "merge sequence number interval lists");
                return 0;
            }
            if (changed && !checkpoint(r, w, ALL_CONTEXT)) return 0;
        }
        REDASequenceNumberIntervalList *target =
            waiting(w) ? &w->pendingAppAckIntervals : &w->appAckIntervals;
        changed = 0;
        if (!REDASequenceNumberIntervalList_mergeWithUserData(target, &changed, &w->readIntervals,
                                                              responseData, expiration)) {
            logFailure(JIX_LOG_BIT_EXCEPTION, ALL_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                       "merge sequence number interval lists");
            return 0;
        }
        if (target == &w->appAckIntervals && changed) {
            w->lastAckedSampleCount =
                capped(REDASequenceNumberIntervalList_getSampleCount(&w->readIntervals));
            PRESReaderQueueVirtualWriter_cycleAcknowledgment(w);
            appendAcknowledged(out, w);
        }
        REDASequenceNumberIntervalList_clear(&w->readIntervals);
        REDAInlineList_removeNodeEA(&list->pendingAppAckList, n);
    }
    return 1;
}

int PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(
    PRESReaderQueueVirtualWriter *w, int *changed, PRESReaderQueueVirtualReader *r,
    const REDASequenceNumber *first, const REDASequenceNumber *last, const REDABuffer *responseData,
    const JIXNtpTime *expiration)
{
    if (changed != nullptr) *changed = 0;
    /* Refused before anything is stored (design note 3). */
    if (REDASequenceNumber_isAfter(*first, *last)) {
        logFailure(JIX_LOG_BIT_EXCEPTION, SAMPLES_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "startSn > endSn");
        return 0;
    }
    if (!responseFits(w->list, responseData, SAMPLES_CONTEXT)) return 0;
    if (persists(r)) {
        int added = 0;
        if (!REDASequenceNumberIntervalList_assertInterval(&w->persistedAckIntervals, &added, first,
                                                           last, nullptr, nullptr)) {
            logFailure(JIX_LOG_BIT_EXCEPTION, SAMPLES_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                       "virtual sequence number interval to persist ack interval list");
            return 0;
        }
        if (added && !checkpoint(r, w, SAMPLES_CONTEXT)) return 0;
    }
    if (waiting(w)) {
        if (!REDASequenceNumberIntervalList_assertInterval(&w->pendingAppAckIntervals, nullptr, first,
                                                           last, responseData, expiration)) {
            logFailure(JIX_LOG_BIT_EXCEPTION, SAMPLES_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                       "virtual sequence number interval to pending ack interval list");
            return 0;
        }
        return 1;
    }
    int added = 0;
    if (!REDASequenceNumberIntervalList_assertInterval(&w->appAckIntervals, &added, first, last,
                                                       responseData, expiration)) {
        logFailure(JIX_LOG_BIT_EXCEPTION, SAMPLES_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                   "sequence number interval to ack interval list");
        return 0;
    }
    if (added) {
        if (changed != nullptr) *changed = 1;
        PRESReaderQueueVirtualWriter_cycleAcknowledgment(w);
    }
    return 1;
}

int PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(
    PRESReaderQueueVirtualWriter *w, PRESReaderQueueVirtualReader *r, int *changed,
    const REDASequenceNumber *sn, const REDABuffer *responseData, const JIXNtpTime *expiration,
    int persistNow)
{
    if (changed != nullptr) *changed = 0;
    if (REDASequenceNumber_isEqual(*sn, PRES_SEQUENCE_NUMBER_UNKNOWN)) return 1;
    if (!responseFits(w->list, responseData, SAMPLE_CONTEXT)) return 0;
    if (persists(r)) {
        int present = 0;
        if (REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                &w->persistedAckIntervals, &present, sn, nullptr, nullptr) == nullptr) {
            logFailure(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                       "virtual sequence number to persist app ack interval list");
            return 0;
        }
        if (!present && persistNow && !checkpoint(r, w, SAMPLE_CONTEXT)) return 0;
    }
    if (waiting(w)) {
        if (REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                &w->pendingAppAckIntervals, nullptr, sn, responseData, expiration) == nullptr) {
            logFailure(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                       "virtual sequence number to pending ack interval list");
            return 0;
        }
        return 1;
    }
    int present = 0;
    const REDASequenceNumberInterval *held =
        w->list->property.acknowledgmentKind == PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED
            ? REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
                  &w->appAckIntervals, &present, sn, responseData, expiration)
            : REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                  &w->appAckIntervals, &present, sn, responseData, expiration);
    if (held == nullptr) {
        logFailure(JIX_LOG_BIT_EXCEPTION, SAMPLE_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                   "virtual sequence number to ack interval list");
        return 0;
    }
    if (!present) {
        if (changed != nullptr) *changed = 1;
        PRESReaderQueueVirtualWriter_cycleAcknowledgment(w);
    }
    return 1;
}

int PRESReaderQueueVirtualWriterList_movePendingAppAckToAppAckList(
    PRESReaderQueueVirtualWriterList *list, int *changed, PRESReaderQueueVirtualReader *r,
    PRESReaderQueueVirtualWriter *w)
{
    (void)list;
    int grew = 0;
    if (changed != nullptr) *changed = 0;
    if (!REDASequenceNumberIntervalList_merge(&w->appAckIntervals, &grew, &w->pendingAppAckIntervals)) {
        logFailure(JIX_LOG_BIT_EXCEPTION, PROMOTE_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                   "merge sequence number interval lists");
        return 0;
    }
    if (grew) {
        if (changed != nullptr) *changed = 1;
        w->lastAckedSampleCount =
            capped(REDASequenceNumberIntervalList_getSampleCount(&w->pendingAppAckIntervals));
        PRESReaderQueueVirtualWriter_cycleAcknowledgment(w);
        /* Only logged: the promotion itself stands. */
        if (persists(r)) checkpoint(r, w, PROMOTE_CONTEXT);
    }
    REDASequenceNumberIntervalList_clear(&w->pendingAppAckIntervals);
    return 1;
}

/* ------------------------------------------------------------------------
 * Sending and confirmation */

int PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(PRESReaderQueueVirtualWriterList *list,
                                                              MIGRtpsAppAck *ackRecord)
{
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(ackRecord);
         e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(ackRecord)) {
        PRESReaderQueueVirtualWriter *w =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &e->virtualGuid);
        if (w == nullptr) {
            logFailure(JIX_LOG_BIT_WARN, WAITING_CONTEXT, &JIX_LOG_ANY_s, "unknown virtual writer");
            continue;
        }
        w->waitingForAppAckConf = 1;
    }
    return 1;
}

int PRESReaderQueueVirtualWriterList_confirmAcknowledgement(
    PRESReaderQueueVirtualWriterList *list, REDAInlineList *out, PRESReaderQueueVirtualReader *r,
    const MIGRtpsGuid *writerGuid, MIGRtpsAppAck *conf, const JIXNtpTime *now)
{
    emptyWriterList(out);
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(conf); e != nullptr;
         e = MIGRtpsAppAck_getNextVirtualWriter(conf)) {
        PRESReaderQueueVirtualWriter *w =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &e->virtualGuid);
        if (w == nullptr) {
            logFailure(JIX_LOG_BIT_WARN, CONFIRM_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                       "unknown virtual writer");
            return 0;
        }
        PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_findPhysicalWriter(w, writerGuid);
        if (pw == nullptr) {
            logFailure(JIX_LOG_BIT_WARN, CONFIRM_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                       "unknown physical remote writer");
            return 0;
        }
        if (!pw->appAckEntryUsed) {
            logFailure(JIX_LOG_BIT_WARN, CONFIRM_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                       "unexpected acknowledgment from non reliable writer");
            return 1;
        }
        if (e->ackCycle > w->ackEpoch) {
            logFailure(JIX_LOG_BIT_WARN, CONFIRM_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                       "incorrect epoch received");
            return 1;
        }
        if (e->ackCycle != pw->appAckEntry.ackCycle || pw->appAckEntry.node.inlineList == nullptr) {
            continue; /* an older epoch (design note 2) */
        }
        MIGRtpsAppAckPerVirtualWriter_removeFromParent(&pw->appAckEntry);
        if (pw->appAckNode.inlineList == &w->appAckPhysicalWriters) {
            REDAInlineList_removeNodeEA(&w->appAckPhysicalWriters, &pw->appAckNode);
        }
        if (REDAInlineList_getSize(&w->appAckPhysicalWriters) > 0) continue;
        w->waitingForAppAckConf = 0;
        REDASequenceNumberIntervalList_invalidateExpiredUserData(&w->appAckIntervals, now);
        int changed = 0;
        if (!PRESReaderQueueVirtualWriterList_movePendingAppAckToAppAckList(list, &changed, r, w)) {
            logFailure(JIX_LOG_BIT_EXCEPTION, CONFIRM_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                       "move pending app ack samples to app ack list");
        } else if (changed) {
            appendAcknowledged(out, w);
        }
    }
    return 1;
}
