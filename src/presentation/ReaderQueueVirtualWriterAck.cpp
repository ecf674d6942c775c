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
 *    or database failure leaves what was merged merged.
 * 4. Under ordered acknowledgment appAckIntervals is one run from 1: a
 *    number put in acknowledges every number before it. That is what the
 *    application's acknowledgment of n means, but not an interval the
 *    middleware acknowledges for it (a gap of lost or filtered numbers
 *    after samples the application holds unacknowledged). Such an interval
 *    that does not touch the run waits in skippedAckIntervals, kept out of
 *    the persisted intervals (a restore reads them as cumulative), and
 *    moves into both when the run reaches it (absorbSkipped), so a writer
 *    waiting for those numbers still gets them acknowledged. */
#include "presentation/ReaderQueueVirtualWriterListImpl.h"

#include "cdr/CdrStream.h"
#include "rtps/RtpsWire.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *READ_CONTEXT = "PRESReaderQueueVirtualWriterList_assertReadSequenceNumber";
constexpr const char *ALL_CONTEXT = "PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples";
constexpr const char *SAMPLES_CONTEXT = "PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples";
constexpr const char *SAMPLE_CONTEXT = "PRESReaderQueueVirtualWriter_acknowledgeVirtualSample";
constexpr const char *WAITING_CONTEXT = "PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf";
constexpr const char *CONFIRM_CONTEXT = "PRESReaderQueueVirtualWriterList_confirmAcknowledgement";
constexpr const char *PROMOTE_CONTEXT =
    "PRESReaderQueueVirtualWriterList_movePendingAppAckToAppAckList";
constexpr const char *RESTORED_CONTEXT = "PRESReaderQueueVirtualWriter_absorbRestoredSkipped";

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

/* Returns: 1 when w's row is to be written: stored changed it, or an
 * earlier write of it failed, so the row may lack numbers that were already
 * in the persisted intervals (the retry of a failed acknowledgment). */
int rowToWrite(PRESReaderQueueVirtualReader *r, PRESReaderQueueVirtualWriter *w, int stored)
{
    return stored || PRESReaderQueueVirtualReader_isVirtualWriterWriteOwed(r, &w->durable);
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

int ordered(const PRESReaderQueueVirtualWriter *w)
{
    return w->list->property.acknowledgmentKind == PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED;
}

/* Returns: 1 when first lies past the number after w's acknowledged run
 * from 1 (design note 4). */
int pastRun(const PRESReaderQueueVirtualWriter *w, const REDASequenceNumber &first)
{
    REDASequenceNumber run = {0, 0};
    REDASequenceNumberIntervalList_findHighestContiguousNumber(&w->appAckIntervals, &run);
    return REDASequenceNumber_isAfter(first, REDASequenceNumber_successor(run));
}

/* Moves the skipped intervals that w's acknowledged run now reaches into
 * appAckIntervals and, for a persisting reader, the persisted intervals
 * (design note 4). OUT: *stored 1 when the persisted intervals grew, *moved
 * the count of numbers newly acknowledged. Returns: 1, or 0 (logged) with
 * the interval that failed still skipped. */
int absorbSkipped(PRESReaderQueueVirtualWriter *w, PRESReaderQueueVirtualReader *r, int *stored,
                  uint64_t *moved, const char *context)
{
    *stored = 0;
    *moved = 0;
    REDASequenceNumberInterval *iv;
    while ((iv = REDASequenceNumberIntervalList_getFirstInterval(&w->skippedAckIntervals)) !=
               nullptr &&
           !pastRun(w, iv->first)) {
        const REDASequenceNumber first = iv->first, last = iv->last;
        if (persists(r)) {
            int added = 0;
            if (!REDASequenceNumberIntervalList_assertInterval(&w->persistedAckIntervals, &added,
                                                               &first, &last, nullptr, nullptr)) {
                logFailure(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ADD_FAILURE_s,
                           "skipped interval to persist ack interval list");
                return 0;
            }
            if (added) *stored = 1;
        }
        const uint64_t before = REDASequenceNumberIntervalList_getSampleCount(&w->appAckIntervals);
        if (!REDASequenceNumberIntervalList_assertInterval(&w->appAckIntervals, nullptr, &first,
                                                           &last, nullptr, nullptr)) {
            logFailure(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ADD_FAILURE_s,
                       "skipped interval to ack interval list");
            return 0;
        }
        *moved += REDASequenceNumberIntervalList_getSampleCount(&w->appAckIntervals) - before;
        REDASequenceNumberIntervalList_deleteInterval(&w->skippedAckIntervals, iv);
    }
    return 1;
}

/* After appAckIntervals grew under ordered acknowledgment: absorbSkipped,
 * writing w's row as a counted checkpoint when that grew the persisted
 * intervals and write is not 0. Returns: 1, or 0 (logged). */
int absorbAfterGrowth(PRESReaderQueueVirtualWriter *w, PRESReaderQueueVirtualReader *r, int write,
                      uint64_t *moved, const char *context)
{
    uint64_t none = 0;
    if (moved == nullptr) moved = &none;
    *moved = 0;
    if (!ordered(w)) return 1;
    int stored = 0;
    if (!absorbSkipped(w, r, &stored, moved, context)) return 0;
    if (write && persists(r) && stored && !checkpoint(r, w, context)) return 0;
    return 1;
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

/* The snapshot is written in the stream order JIXCdrStream_init sets
 * (little endian) and read back through a view of that order. */
constexpr uint8_t SNAPSHOT_FLAGS = 0x01;

/* Writes one virtual writer's part: GUID, interval count, length, the
 * intervals with their responses, the epoch. Returns: 1, or 0 when it does
 * not fit (or has no interval: the wire needs one), the stream then where
 * it was. */
int writeSnapshotEntry(JIXCdrStream *s, MIGRtpsAppAckPerVirtualWriter *e)
{
    char *const start = s->position;
    if (!MIGRtpsGuid_serialize(nullptr, &e->virtualGuid, s) || !JIXCdrStream_checkSize(s, 4)) {
        s->position = start;
        return 0;
    }
    char *const countAt = s->position;
    s->position += 4; /* count and length, written below */
    uint32_t count = 0;
    for (REDASequenceNumberInterval *iv = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
         iv != nullptr; iv = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
        const uint8_t unused = 0;
        const uint8_t noResponse = iv->userDataValid ? 0 : 1;
        const int32_t response =
            iv->userDataValid && iv->userData.length > 0 ? iv->userData.length : 0;
        const uint16_t responseLength = static_cast<uint16_t>(response);
        const int32_t padded = (response + 3) & ~3;
        if (response > 0xFFFF || ++count > 0xFFFF ||
            !MIGRtps_serializeSequenceNumber(nullptr, &iv->first, s) ||
            !MIGRtps_serializeSequenceNumber(nullptr, &iv->last, s) ||
            !JIXCdrStream_serializeOctet(s, &unused) ||
            !JIXCdrStream_serializeOctet(s, &noResponse) ||
            !JIXCdrStream_serializeUnsignedShort(s, &responseLength) ||
            !JIXCdrStream_checkSize(s, padded)) {
            s->position = start;
            return 0;
        }
        if (response > 0) {
            std::memcpy(s->position, iv->userData.pointer, static_cast<size_t>(response));
            std::memset(s->position + response, 0, static_cast<size_t>(padded - response));
            s->position += padded;
        }
    }
    const int64_t length = (s->position - countAt - 4) + 4; /* the intervals and the epoch */
    if (count == 0 || length > 0xFFFF || !JIXCdrStream_serializeUnsignedLong(s, &e->ackCycle)) {
        s->position = start;
        return 0;
    }
    char *const end = s->position;
    const uint16_t words[2] = {static_cast<uint16_t>(count), static_cast<uint16_t>(length)};
    s->position = countAt;
    JIXCdrStream_serializeUnsignedShort(s, &words[0]);
    JIXCdrStream_serializeUnsignedShort(s, &words[1]);
    s->position = end;
    return 1;
}

/* Writes record into s as an APP_ACK body: every virtual writer that has
 * an interval and fits whole. *leftOut 1 when one with intervals did not
 * fit. Returns: the body's octets (4 with no virtual writer). */
int32_t writeSnapshot(JIXCdrStream *s, MIGRtpsAppAck *record, int *leftOut)
{
    s->position += 4; /* the count, written last */
    uint32_t count = 0;
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(record);
         e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(record)) {
        if (writeSnapshotEntry(s, e)) {
            ++count;
        } else if (MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e) != nullptr) {
            *leftOut = 1;
        }
    }
    const int32_t length = JIXCdrStream_getCurrentPositionOffset(s);
    s->position = s->buffer;
    JIXCdrStream_serializeUnsignedLong(s, &count);
    return length;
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

void PRESReaderQueueVirtualWriter_endWaitOfGoneWriter(PRESReaderQueueVirtualWriter *w)
{
    if (!w->waitingForAppAckConf || REDAInlineList_getSize(&w->appAckPhysicalWriters) > 0) return;
    w->waitingForAppAckConf = 0;
    /* The pending SNs went into the persisted intervals when they were
     * acknowledged: the promotion has no row to write. */
    if (!PRESReaderQueueVirtualWriterList_movePendingAppAckToAppAckList(w->list, nullptr, nullptr, w)) {
        logFailure(JIX_LOG_BIT_EXCEPTION, PROMOTE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                   "move pending app ack samples to app ack list");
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
            if (rowToWrite(r, w, changed) && !checkpoint(r, w, ALL_CONTEXT)) return 0;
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
            uint64_t moved = 0;
            const int absorbed = absorbAfterGrowth(w, r, 1, &moved, ALL_CONTEXT);
            w->lastAckedSampleCount =
                capped(REDASequenceNumberIntervalList_getSampleCount(&w->readIntervals) + moved);
            PRESReaderQueueVirtualWriter_cycleAcknowledgment(w);
            appendAcknowledged(out, w);
            if (!absorbed) return 0;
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
    if (ordered(w) && pastRun(w, *first)) {
        /* design note 4: not through the run, not yet persisted */
        if (!REDASequenceNumberIntervalList_assertInterval(&w->skippedAckIntervals, nullptr, first,
                                                           last, nullptr, nullptr)) {
            logFailure(JIX_LOG_BIT_EXCEPTION, SAMPLES_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                       "virtual sequence number interval to skipped ack interval list");
            return 0;
        }
        return 1;
    }
    if (persists(r)) {
        int added = 0;
        if (!REDASequenceNumberIntervalList_assertInterval(&w->persistedAckIntervals, &added, first,
                                                           last, nullptr, nullptr)) {
            logFailure(JIX_LOG_BIT_EXCEPTION, SAMPLES_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                       "virtual sequence number interval to persist ack interval list");
            return 0;
        }
        if (rowToWrite(r, w, added) && !checkpoint(r, w, SAMPLES_CONTEXT)) return 0;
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
        const int absorbed = absorbAfterGrowth(w, r, 1, nullptr, SAMPLES_CONTEXT);
        PRESReaderQueueVirtualWriter_cycleAcknowledgment(w);
        if (!absorbed) return 0;
    }
    return 1;
}

int PRESReaderQueueVirtualWriter_owesPersistedAck(const PRESReaderQueueVirtualWriter *w,
                                                  const REDASequenceNumber *sn)
{
    if (!w->intervalListsReady) return 0;
    return REDASequenceNumberIntervalList_containsSequenceNumber(&w->persistedAckIntervals, sn) ? 0
                                                                                                : 1;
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
        if (persistNow && rowToWrite(r, w, !present) && !checkpoint(r, w, SAMPLE_CONTEXT)) {
            return 0;
        }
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
        const int absorbed = absorbAfterGrowth(w, r, persistNow, nullptr, SAMPLE_CONTEXT);
        PRESReaderQueueVirtualWriter_cycleAcknowledgment(w);
        if (!absorbed) return 0;
    }
    return 1;
}

int PRESReaderQueueVirtualWriter_absorbRestoredSkipped(PRESReaderQueueVirtualWriter *w,
                                                      PRESReaderQueueVirtualReader *r)
{
    if (!w->intervalListsReady || !ordered(w) ||
        REDASequenceNumberIntervalList_getFirstInterval(&w->skippedAckIntervals) == nullptr) {
        return 1;
    }
    /* a writer r has no row of was not restored: its run did not move */
    if (r == nullptr || PRESReaderQueueVirtualReader_findVirtualWriterRef(r, &w->durable.virtualGuid) ==
                            nullptr) {
        return 1;
    }
    uint64_t moved = 0;
    const int absorbed = absorbAfterGrowth(w, r, 1, &moved, RESTORED_CONTEXT);
    if (moved != 0) PRESReaderQueueVirtualWriter_cycleAcknowledgment(w);
    return absorbed;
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
        /* Written by the checkpoint below; a failure only leaves the rest
         * skipped for the next growth. */
        uint64_t moved = 0;
        absorbAfterGrowth(w, r, 0, &moved, PROMOTE_CONTEXT);
        w->lastAckedSampleCount = capped(
            REDASequenceNumberIntervalList_getSampleCount(&w->pendingAppAckIntervals) + moved);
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

int PRESReaderQueueAppAck_snapshot(PRESReaderQueueVirtualWriterList *list, MIGRtpsAppAck *record,
                                   char *buffer, int32_t size, MIGRtpsAppAck *out, int *leftOut)
{
    *leftOut = 0;
    int32_t length = 0;
    if (buffer != nullptr && size >= 4) {
        JIXCdrStream s;
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, buffer, size);
        length = writeSnapshot(&s, record, leftOut);
    }
    if (length < 4) {
        std::memset(out, 0, sizeof *out);
        out->isAppAck = 1;
        return 0;
    }
    char *cursor = buffer;
    MIGRtpsAppAck_setFromBuffer(out, &cursor, length, SNAPSHOT_FLAGS);
    if (list != nullptr) PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(list, out);
    return 1;
}

uint64_t PRESReaderQueueVirtualWriter_getSkippedSampleCount(const PRESReaderQueueVirtualWriter *w)
{
    return REDASequenceNumberIntervalList_getSampleCount(&w->skippedAckIntervals);
}

uint32_t PRESReaderQueueVirtualWriter_countWithSkippedMoved(uint64_t own, uint64_t skippedBefore,
                                                            const PRESReaderQueueVirtualWriter *w)
{
    const uint64_t after = PRESReaderQueueVirtualWriter_getSkippedSampleCount(w);
    return capped(own + (skippedBefore > after ? skippedBefore - after : 0));
}
