/* Waking blocked writers: unblock requests, the acknowledgement and
 * completion events that make samples reclaimable, the count queries, the
 * remote-reader and application-acknowledgement forwarding, the plug-in's
 * callbacks to the service, and the mapping of plug-in results. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"
#include "platform/Heap.h"
#include "writer_history/WriterHistorySessionManager.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;

// Returns a reference to one of its arguments, not a copy, so the result must be used while both
// still exist. On a tie it is a.
const REDASequenceNumber &minSn(const REDASequenceNumber &a, const REDASequenceNumber &b)
{
    return REDASequenceNumber_compare(&a, &b) <= 0 ? a : b;
}

// Logs a plug-in result and turns it into this file's failure value. It returns 0 in each case, so
// callers can write "return mapped(...)"; the reason is handed out only where failReason is given.
int mapped(const char *context, int rc, const char *operation, int32_t *failReason = nullptr)
{
    const int32_t reason = PRESWriterHistoryDriver_getAndLogCollatorFailReason(context, rc, operation);
    if (failReason != nullptr) *failReason = reason;
    return 0;
}

/* Changes the first non-reclaimable SN of a session to sn. */
int changeFirstNonReclaimable(PRESWriterHistoryDriver *d, const char *context,
                              REDASequenceNumber *virtualSn, int32_t session,
                              const MIGRtpsGuid *reader, int readerOnly,
                              const REDASequenceNumber &sn, void *worker)
{
    // Stands in for the virtual SN output when the caller wants none, so the plug-in is given a
    // valid address either way.
    REDASequenceNumber ignored;
    int changed = 0;
    const JIXNtpTime now = PRESWriterHistoryDriver_now(d);
    // The number handed over is the first one that must be kept, not the last that may go. Callers
    // holding a "done up to" number therefore pass its successor: done up to 5 is handed on as 6.
    const int rc = d->plugin->changeFirstNonReclaimableSn(
        d->plugin, &changed, virtualSn != nullptr ? virtualSn : &ignored, d->history, session,
        reader, readerOnly, &sn, &now);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        return mapped(context, rc, "change_first_non_reclaimable_sn");
    }
    // Waiting writers are served only after the history took the change; on failure the requests
    // stay in the list for a later event.
    PRESWriterHistoryDriver_serveAfterReclaimEvent(d, changed, worker);
    return 1;
}

/* Acknowledged-up-to and completed-up-to only move forward: a report
 * older than the last one (a late acknowledgement, a sample completed out
 * of turn) cannot take back what the history was already handed. */
void raise(REDASequenceNumber *upTo, const REDASequenceNumber &sn)
{
    if (REDASequenceNumber_compare(&sn, upTo) > 0) *upTo = sn;
}

/* The reliable branch of a completion: completed-up-to moves to sn. */
int completeReliable(PRESWriterHistoryDriver *d, const char *context, const REDASequenceNumber &sn,
                     int32_t session, void *worker)
{
    // The raise has to come before the minimum is taken, or this completion would not count. With
    // acknowledged-up-to at 5 and completed-up-to raised from 4 to 7, the smaller is 5 and 6 is
    // handed on: samples 6 and 7 still wait for their acknowledgement.
    raise(&d->completedUpTo[session], sn);
    return changeFirstNonReclaimable(d, context, nullptr, session, nullptr, 0,
                                     REDASequenceNumber_successor(minSn(
                                         d->completedUpTo[session], d->acknowledgedUpTo[session])),
                                     worker);
}

// Releases a single sample, where changeFirstNonReclaimable moves a boundary. The sample pointer
// may be null, as completeBeAsynchPub passes it; the sequence number is given in both uses.
int makeReclaimable(PRESWriterHistoryDriver *d, const char *context, void *sample,
                    const REDASequenceNumber *sn, int32_t session, void *worker)
{
    int changed = 0;
    const JIXNtpTime now = PRESWriterHistoryDriver_now(d);
    const int rc =
        d->plugin->makeSampleReclaimable(d->plugin, &changed, d->history, sample, session, sn, &now);
    if (rc != WRITERHISTORY_RETCODE_OK) return mapped(context, rc, "make_sample_reclaimable");
    PRESWriterHistoryDriver_serveAfterReclaimEvent(d, changed, worker);
    return 1;
}

bool reliable(const PRESWriterHistoryDriver *d)
{
    return d->property.reliabilityKind == PRES_WRITERHISTORYDRIVER_RELIABLE;
}

// Shape shared by the plug-in's two count functions, so that countQuery can serve both. The ids
// are const here: the plug-in reads them, while countQuery itself rewrites them for the time of
// the call.
typedef int (*CountSlot)(VEXA_WriterHistory_Plugin *, int32_t *, void *, int32_t, const int32_t *);

/* The count queries with the -2 (largest) and -3 (sum) requests. */
int countQuery(PRESWriterHistoryDriver *d, const char *context, const char *operation, CountSlot slot,
               int32_t *counts, int32_t count, int32_t *ids)
{
    // Both flags can end up true, since one request may mix real session ids with the largest and
    // sum markers. They decide below which of the two plug-in queries are needed.
    bool special = false;
    bool ordinary = false;
    for (int32_t i = 0; i < count; ++i) {
        if (ids[i] == PRES_WRITERHISTORYDRIVER_SESSION_LARGEST ||
            ids[i] == PRES_WRITERHISTORYDRIVER_SESSION_SUM) {
            special = true;
        } else {
            ordinary = true;
        }
    }
    /* Ask with the special positions as session 0; put them back after. */
    int32_t saved[64];
    // More than 64 ids do not fit the local save area. The loops test this flag so that neither
    // saved nor the caller's array is touched before the request is refused further down.
    const bool fits = count <= 64;
    for (int32_t i = 0; fits && i < count; ++i) {
        saved[i] = ids[i];
        if (ids[i] == PRES_WRITERHISTORYDRIVER_SESSION_LARGEST ||
            ids[i] == PRES_WRITERHISTORYDRIVER_SESSION_SUM) {
            ids[i] = 0;
        }
    }
    // Gives the caller's id array its markers back. Each path that has changed the array must run
    // this before it returns.
    auto restore = [&]() {
        for (int32_t i = 0; fits && i < count; ++i) ids[i] = saved[i];
    };
    if (!fits) {
        PRESLog_errorContext(SUBMODULE, context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    int rc = WRITERHISTORY_RETCODE_OK;
    // With a single session its count, the largest and the sum are the same number, so one query
    // with the markers replaced by 0 answers everything. With several sessions this query is made
    // only if a real id was asked for; marker positions then briefly hold session 0's count and
    // are overwritten below.
    if (d->sessionCount == 1 || ordinary) {
        rc = slot(d->plugin, counts, d->history, count, ids);
    }
    if (rc == WRITERHISTORY_RETCODE_OK && special && d->sessionCount > 1) {
        // Asks for the count of each session, using the driver's own sessionCounts array as the
        // working area. Concurrent calls on one driver would share that array.
        rc = slot(d->plugin, d->sessionCounts, d->history, d->sessionCount, d->sessionIds);
        if (rc == WRITERHISTORY_RETCODE_OK) {
            // Session counts of 3, 7 and 5 give a largest of 7 and a sum of 15. The sum is kept in
            // 64 bits so that it can pass the 32-bit range before it is limited.
            int32_t largest = -1;
            int64_t sum = 0;
            for (int32_t s = 0; s < d->sessionCount; ++s) {
                if (d->sessionCounts[s] > largest) largest = d->sessionCounts[s];
                sum += d->sessionCounts[s];
            }
            for (int32_t i = 0; i < count; ++i) {
                // The markers are looked up in saved, because ids holds 0 at these positions until
                // restore runs.
                if (saved[i] == PRES_WRITERHISTORYDRIVER_SESSION_LARGEST) counts[i] = largest;
                if (saved[i] == PRES_WRITERHISTORYDRIVER_SESSION_SUM) {
                    // A sum too large for the 32-bit result is reported as 0x7FFFFFFF instead of
                    // wrapping to a negative count.
                    counts[i] = sum > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(sum);
                }
            }
        }
    }
    // Restored before the result is tested, so the caller finds its ids unchanged after a failed
    // query as well. On failure the contents of counts should not be relied on.
    restore();
    if (rc != WRITERHISTORY_RETCODE_OK) return mapped(context, rc, operation);
    return 1;
}

// The plug-in's listener carries the driver in its context field; this cast is valid only if that
// field was set to a PRESWriterHistoryDriver.
PRESWriterHistoryDriver *driverOf(VEXA_WriterHistory_Listener *listener)
{
    return static_cast<PRESWriterHistoryDriver *>(listener->context);
}

}  // namespace

JIXNtpTime PRESWriterHistoryDriver_now(const PRESWriterHistoryDriver *d)
{
    // Without an internal clock the time stays zero, and the plug-in calls that take this value
    // are then given time zero.
    JIXNtpTime now = {0, 0};
    if (d->internalClock != nullptr) d->internalClock->getTime(d->internalClock, &now);
    return now;
}

void PRESWriterHistoryDriver_serveAfterReclaimEvent(PRESWriterHistoryDriver *d, int changed,
                                                    void *worker)
{
    // A report of "nothing changed" suppresses the service only when acknowledgementMode is 0 and
    // no durable subscriptions are set. In the other configurations the waiting requests are
    // served after each successful event, so a listener may be called although no sample became
    // reclaimable.
    if (changed || d->property.acknowledgementMode != 0 || d->durableSubscriptionsSet) {
        PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    }
}

int32_t PRESWriterHistoryDriver_getAndLogCollatorFailReason(const char *context, int result,
                                                            const char *operation)
{
    int32_t reason;
    const char *text;
    // Most known results are logged as warnings. A full batch and a full send window lower the
    // level to local, and a result not listed raises it to exception.
    int level = JIX_LOG_BIT_WARN;
    switch (result) {
    case WRITERHISTORY_RETCODE_FULL:
        reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_HISTORY_FULL;
        text = "history full";
        break;
    case WRITERHISTORY_RETCODE_RESOURCE_CONTENTION:
        reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_RESOURCE_CONTENTION;
        text = "resource contention";
        break;
    case WRITERHISTORY_RETCODE_OUT_OF_RESOURCES:
        reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_OUT_OF_RESOURCES;
        text = "out of resources";
        break;
    case WRITERHISTORY_RETCODE_NO_INSTANCE:
        reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_NOT_FOUND;
        text = "instance not found";
        break;
    case WRITERHISTORY_RETCODE_OUT_OF_ORDER:
        reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER;
        text = "timestamp order";
        break;
    case WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED:
        reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_LIFESPAN_EXPIRED;
        text = "lifespan expired";
        break;
    case WRITERHISTORY_RETCODE_BATCH_FULL:
        reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_BATCH_FULL;
        text = "batch full";
        level = JIX_LOG_BIT_LOCAL;
        break;
    case WRITERHISTORY_RETCODE_INSTANCE_FULL:
        reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_HISTORY_FULL;
        text = "instance history full";
        break;
    case WRITERHISTORY_RETCODE_SEND_WINDOW_FULL:
        reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL;
        text = "send window full";
        level = JIX_LOG_BIT_LOCAL;
        break;
    default:
        reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR;
        // Only an unlisted result is logged with the name of the plug-in operation; the listed
        // ones have a fixed text, so there the context alone tells which call failed.
        text = operation;
        level = JIX_LOG_BIT_EXCEPTION;
        break;
    }
    PRESLog_logContext(level, SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s, text);
    return reason;
}

/* ------------------------------------------------------------------------
 * Unblock requests */

int PRESWriterHistoryDriver_addUnblockRequest(PRESWriterHistoryDriver *d,
                                              PRESWriterHistoryDriverUnblockListener *listener,
                                              const void *parameter, void *)
{
    // Requests come from a pool, so adding one can fail when no buffer is available. The caller
    // then gets 0 and must not expect an onUnblock call.
    auto *r = static_cast<PRESWriterHistoryDriverUnblockRequest *>(
        REDAFastBufferPool_getBuffer(d->unblockRequestPool));
    if (r == nullptr) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, "PRESWriterHistoryDriver_addUnblockRequest",
                           &JIX_LOG_CREATION_FAILURE_s, "request");
        return 0;
    }
    // The pool's buffer may hold the links of an earlier request, so the node is cleared before it
    // enters the list.
    std::memset(&r->node, 0, sizeof r->node);
    r->listener = listener;
    // The parameter is copied by value and in full size: the caller must provide at least sizeof
    // r->parameter readable octets, and may reuse its own storage afterwards. removeUnblockRequest
    // later compares the same octets, padding included.
    std::memcpy(r->parameter, parameter, sizeof r->parameter);
    REDAInlineList_addNodeToFrontEA(&d->unblockRequests, &r->node);
    return 1;
}

void PRESWriterHistoryDriver_removeUnblockRequest(PRESWriterHistoryDriver *d,
                                                  PRESWriterHistoryDriverUnblockListener *listener,
                                                  const void *parameter, void *)
{
    REDAInlineListNode *n = REDAInlineList_getFirst(&d->unblockRequests);
    while (n != nullptr) {
        // The successor is read first, because the node lies inside the request and may be gone
        // once its buffer is back in the pool. The walk goes on after a match, so duplicates of
        // one listener and parameter are all removed.
        REDAInlineListNode *following = REDAInlineListNode_getNext(n);
        // The cast from node to request holds only while node is the first member of
        // PRESWriterHistoryDriverUnblockRequest.
        auto *r = reinterpret_cast<PRESWriterHistoryDriverUnblockRequest *>(n);
        if (r->listener == listener && std::memcmp(r->parameter, parameter, sizeof r->parameter) == 0) {
            REDAInlineList_removeNodeEA(&d->unblockRequests, n);
            REDAFastBufferPool_returnBuffer(d->unblockRequestPool, r);
        }
        n = following;
    }
}

void PRESWriterHistoryDriver_serviceUnblockRequests(PRESWriterHistoryDriver *d, void *worker)
{
    // Runs until the list is empty instead of walking it once, so a request added by a listener
    // during its callback is served in this same call. A listener that adds a new one each time
    // would keep the loop going.
    while (REDAInlineList_getSize(&d->unblockRequests) > 0) {
        REDAInlineListNode *n = REDAInlineList_getFirst(&d->unblockRequests);
        // Guards against a list whose size and links disagree: it logs and gives up, since there
        // is no node to serve and the size alone would never end the loop.
        if (n == nullptr) {
            PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_serviceUnblockRequests",
                                 &JIX_LOG_GET_FAILURE_s, "unblockRequestList");
            return;
        }
        auto *r = reinterpret_cast<PRESWriterHistoryDriverUnblockRequest *>(n);
        // The request stays linked and its buffer stays out of the pool during the callback,
        // because the parameter handed to the listener lies inside that buffer. The listener must
        // not keep the pointer after it returns, nor remove this request itself, as the next two
        // lines do that.
        r->listener->onUnblock(r->listener, r->parameter, worker);
        REDAInlineList_removeNodeEA(&d->unblockRequests, n);
        REDAFastBufferPool_returnBuffer(d->unblockRequestPool, r);
    }
}

namespace {

/* The waiting requests served, with no call when there are none (the
 * usual case after a loan's return). */
inline void serveUnblockRequestsIfAny(PRESWriterHistoryDriver *d, void *worker)
{
    if (REDAInlineList_getSize(&d->unblockRequests) > 0) {
        PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    }
}

}  // namespace

int PRESWriterHistoryDriver_finish(PRESWriterHistoryDriver *d, void *sample, void *worker)
{
    int changed = 0;
    /* the write's data goes back to its caller with the write's loans (none
     * held: nothing to ask) */
    if (d->heldData != nullptr && PRESWriterHistoryDriver_getHeldData(d, sample) != nullptr) {
        d->heldData = nullptr;
    }
    /* The in-memory history reads the driver's clock itself, and only under
     * a finite lifespan; any other history is handed the driver's now. */
    const bool historyReadsClock = d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_MEMORY;
    // The zero time is only a filler for the in-memory history, which is passed a null pointer
    // below; this spares a clock read for each returned loan.
    const JIXNtpTime now = historyReadsClock ? JIXNtpTime{0, 0} : PRESWriterHistoryDriver_now(d);
    const int rc = d->plugin->returnSampleLoan(d->plugin, &changed, d->history, sample,
                                               historyReadsClock ? nullptr : &now);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        return mapped("PRESWriterHistoryDriver_finish", rc, "return_sample_loan");
    }
    // Here only a reported change wakes writers. Unlike serveAfterReclaimEvent, the
    // acknowledgement mode and the durable subscriptions play no part.
    if (changed) serveUnblockRequestsIfAny(d, worker);
    return 1;
}

/* ------------------------------------------------------------------------
 * Acknowledgement and completion */

int PRESWriterHistoryDriver_changeFirstUnackedSn(PRESWriterHistoryDriver *d,
                                                 REDASequenceNumber *firstUnackedVirtualSn,
                                                 const REDASequenceNumber *firstUnackedSn,
                                                 int32_t session, const MIGRtpsGuid *remoteReader,
                                                 int noCombine, int readerOnly, void *worker)
{
    // Without asynchronous publishing, or when the caller asks for no combining, the reported
    // number goes to the history as it is and the driver's own bounds are left alone.
    REDASequenceNumber handed = *firstUnackedSn;
    if (d->property.asynchronousPublishing && !noCombine) {
        REDASequenceNumber acked = *firstUnackedSn;
        // The report names the first number not acknowledged, while the bounds store the last one
        // that is, hence the step back by one here and the successor at the end.
        REDASequenceNumber_minusminus(&acked);
        /* A reader-only report is one reader's own progress, not what all
         * readers acknowledged: it is combined for that reader but kept out
         * of the value later completions hand on for everyone. */
        if (!readerOnly) {
            raise(&d->acknowledgedUpTo[session], acked);
            // The stored bound is read back because it may be ahead of this report. First
            // unacknowledged 8 means acknowledged up to 7; if 9 was stored before, 9 is used, and
            // with completed-up-to at 6 the number handed on is 7.
            acked = d->acknowledgedUpTo[session];
        }
        handed = REDASequenceNumber_successor(minSn(acked, d->completedUpTo[session]));
    }
    return changeFirstNonReclaimable(d, "PRESWriterHistoryDriver_changeFirstUnackedSn",
                                     firstUnackedVirtualSn, session, remoteReader, readerOnly,
                                     handed, worker);
}

// For a best-effort writer the boundary moves right behind sn, which releases everything before it
// too. A reliable writer also has to wait for acknowledgements, so there the smaller of the two
// bounds decides.
int PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(PRESWriterHistoryDriver *d,
                                                        const REDASequenceNumber *sn,
                                                        int32_t session, void *worker)
{
    const char *context = "PRESWriterHistoryDriver_completeBeAsynchPubAndPrior";
    if (reliable(d)) return completeReliable(d, context, *sn, session, worker);
    return changeFirstNonReclaimable(d, context, nullptr, session, nullptr, 0, REDASequenceNumber_successor(*sn), worker);
}

// Differs from the "AndPrior" variant only for best-effort writers: a single sample is released
// and the boundary is not set. For reliable writers both take the same path.
int PRESWriterHistoryDriver_completeBeAsynchPub(PRESWriterHistoryDriver *d,
                                                const REDASequenceNumber *sn, int32_t session,
                                                void *worker)
{
    const char *context = "PRESWriterHistoryDriver_completeBeAsynchPub";
    if (reliable(d)) return completeReliable(d, context, *sn, session, worker);
    return makeReclaimable(d, context, nullptr, sn, session, worker);
}

int PRESWriterHistoryDriver_completeBeAsynchPubBySample(PRESWriterHistoryDriver *d, void *sample,
                                                        int32_t session, void *worker)
{
    const char *context = "PRESWriterHistoryDriver_completeBeAsynchPubBySample";
    // The opaque sample is read as a sequence number, so it must not be null and its record must
    // begin with that number.
    const REDASequenceNumber *sn = static_cast<const REDASequenceNumber *>(sample);
    if (reliable(d)) return completeReliable(d, context, *sn, session, worker);
    return makeReclaimable(d, context, sample, sn, session, worker);
}

// Answers from the driver's two bounds without asking the plug-in. With acknowledged-up-to 9 and
// completed-up-to 6 the result is 6. The indices are used unchecked, so each must be a valid
// session of this driver; a count of zero writes nothing.
void PRESWriterHistoryDriver_getHighestReclaimableSn(const PRESWriterHistoryDriver *d,
                                                     REDASequenceNumber *out, int32_t count,
                                                     const int32_t *sessionIndices)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = sessionIndices[i];
        out[i] = minSn(d->acknowledgedUpTo[s], d->completedUpTo[s]);
    }
}

int PRESWriterHistoryDriver_getFirstNonReclaimableSn(PRESWriterHistoryDriver *d,
                                                     REDASequenceNumber *sns,
                                                     JIXNtpTime *deadlines, int32_t count,
                                                     const int32_t *sessionIds, void *)
{
    const int rc = d->plugin->getFirstNonReclaimableSn(d->plugin, sns, deadlines, d->history, count,
                                                       sessionIds);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        return mapped("PRESWriterHistoryDriver_getFirstNonReclaimableSn", rc,
                      "get_first_non_reclaimable_sn");
    }
    return 1;
}

int PRESWriterHistoryDriver_getLastAvailableSn(PRESWriterHistoryDriver *d, REDASequenceNumber *sns,
                                               int32_t count, const int32_t *sessionIds)
{
    const int rc = d->plugin->getLastAvailableSn(d->plugin, sns, d->history, count, sessionIds);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        return mapped("PRESWriterHistoryDriver_getLastAvailableSn", rc, "get_last_available_sn");
    }
    return 1;
}

int PRESWriterHistoryDriver_getNonReclaimableCount(PRESWriterHistoryDriver *d, int32_t *counts,
                                                   int32_t count, int32_t *sessionIds)
{
    // The id array is not const because countQuery replaces the largest and sum markers in it
    // during the call and puts them back before returning. It must be writable and not be read by
    // others meanwhile.
    return countQuery(d, "PRESWriterHistoryDriver_getNonReclaimableCount",
                      "get_non_reclaimable_samples_count", d->plugin->getNonReclaimableSamplesCount,
                      counts, count, sessionIds);
}

int PRESWriterHistoryDriver_getAppAckNonReclaimableCount(PRESWriterHistoryDriver *d,
                                                         int32_t *counts, int32_t count,
                                                         int32_t *sessionIds)
{
    return countQuery(d, "PRESWriterHistoryDriver_getAppAckNonReclaimableCount",
                      "get_app_ack_non_reclaimable_samples_count",
                      d->plugin->getAppAckNonReclaimableSamplesCount, counts, count, sessionIds);
}

/* ------------------------------------------------------------------------
 * Remote readers and application acknowledgement */

int PRESWriterHistoryDriver_assertRemoteReader(PRESWriterHistoryDriver *d,
                                               const MIGRtpsGuid *reader,
                                               const char *durableSubscriptionName, int appAck,
                                               int32_t sessionId, int active, int unblock,
                                               void *worker)
{
    int changed = 0;
    // Any failure is logged as an error and reported as 0, without the mapping to a fail reason
    // that other calls here use.
    if (d->plugin->assertRemoteReader(d->plugin, &changed, d->history, nullptr, reader,
                                      durableSubscriptionName, appAck, sessionId,
                                      active ? 1 : 0) !=
        WRITERHISTORY_RETCODE_OK) {
        PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_assertRemoteReader",
                             &JIX_LOG_ANY_FAILURE_s, "assert_remote_reader");
        return 0;
    }
    // With unblock 0 a change is not acted on and not reported back either; waiting requests then
    // stay until some later event serves them.
    if (changed && unblock) PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    return 1;
}

int PRESWriterHistoryDriver_removeRemoteReader(PRESWriterHistoryDriver *d,
                                               const MIGRtpsGuid *reader, int appAck,
                                               int32_t sessionId, int unblock, void *worker)
{
    int changed = 0;
    if (d->plugin->removeRemoteReader(d->plugin, &changed, d->history, nullptr, reader, appAck,
                                      sessionId) != WRITERHISTORY_RETCODE_OK) {
        PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_removeRemoteReader",
                             &JIX_LOG_ANY_FAILURE_s, "remove_app_ack_reader");
        return 0;
    }
    // Taking a reader away can also change what the history must keep, so a reported change wakes
    // waiting writers, again only if the caller allows it.
    if (changed && unblock) PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    return 1;
}

int PRESWriterHistoryDriver_assertAppAck(PRESWriterHistoryDriver *d, int32_t *failReason,
                                         const void *appAckPerVirtualWriter,
                                         const MIGRtpsGuid *reader, int32_t sessionId,
                                         void *responseContext, void *worker)
{
    int changed = 0;
    const JIXNtpTime now = PRESWriterHistoryDriver_now(d);
    const int rc = d->plugin->assertAppAck(d->plugin, &changed, d->history, appAckPerVirtualWriter,
                                           nullptr, reader, sessionId, &now, responseContext);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        // The fail reason is written on this path only; after a success the caller's variable
        // still has its earlier value.
        return mapped("PRESWriterHistoryDriver_assertAppAck", rc, "assert_app_ack", failReason);
    }
    if (changed) serveUnblockRequestsIfAny(d, worker);
    return 1;
}

int PRESWriterHistoryDriver_isSampleAppAck(PRESWriterHistoryDriver *d, int32_t *failReason,
                                           int *acknowledged,
                                           const VEXA_WriterHistory_SampleIdentity *original)
{
    // Set to the general error before the plug-in is asked and not reset on success, so the reason
    // means something only when 0 is returned. A mapped failure replaces it with a more exact one.
    if (failReason != nullptr) *failReason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR;
    // The plug-in works on a local copy, so the caller's identity is not exposed to it; the copy
    // ends with this call.
    const VEXA_WriterHistory_SampleIdentity copy = *original;
    const int rc = d->plugin->isSampleAppAck(d->plugin, acknowledged, d->history, &copy);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        return mapped("PRESWriterHistoryDriver_isSampleAppAck", rc, "is_sample_app_ack", failReason);
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * The plug-in's callbacks to the service */

int PRESWriterHistoryDriver_onRemoveSample(VEXA_WriterHistory_Listener *listener,
                                           const REDABuffer *cookie)
{
    PRESWriterHistoryDriver *d = driverOf(listener);
    // A service without this callback counts as success. Otherwise a nonzero answer from the
    // service is logged and passed to the plug-in as 2.
    if (d->serviceListener.onSampleRemoved == nullptr) return 0;
    if (d->serviceListener.onSampleRemoved(&d->serviceListener, cookie, d->listenerContext) != 0) {
        PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_onRemoveSample",
                             &JIX_LOG_ANY_FAILURE_s, "onSampleRemoved");
        return 2;
    }
    return 0;
}

int PRESWriterHistoryDriver_onReplaceInstance(VEXA_WriterHistory_Listener *listener,
                                              const MIGRtpsKeyHash *key)
{
    PRESWriterHistoryDriver *d = driverOf(listener);
    if (d->serviceListener.onInstanceReplaced == nullptr) return 0;
    if (d->serviceListener.onInstanceReplaced(&d->serviceListener, key, d->listenerContext) != 0) {
        PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_onReplaceInstance",
                             &JIX_LOG_ANY_FAILURE_s, "onInstanceReplaced");
        return 2;
    }
    return 0;
}

int PRESWriterHistoryDriver_onApplicationAcknowledgement(
    void *context, const MIGRtpsGuid *virtualWriterGuid, const REDASequenceNumber *virtualSn,
    const void *sampleIdentityFields, const void *responseData, int32_t responseDataLength, void *,
    int32_t, void *sessionSample, void *responseContext)
{
    // Here the context is the driver itself, not a listener that carries it, so driverOf must not
    // be used.
    auto *d = static_cast<PRESWriterHistoryDriver *>(context);
    // An acknowledgement without response data is passed on only if alwaysNotify is set; otherwise
    // it is dropped as a success.
    if ((responseData == nullptr || responseDataLength == 0) && !d->property.alwaysNotify) return 0;
    if (d->serviceListener.onApplicationAcknowledgement == nullptr) return 0;
    const REDASequenceNumber zero = {0, 0};
    // The identity fields are read through their leading sequence number. If they are null, a zero
    // number takes their place, so the service gets a valid pointer in any case.
    const REDASequenceNumber *sessionSn = sampleIdentityFields != nullptr
                                              ? static_cast<const REDASequenceNumber *>(sampleIdentityFields)
                                              : &zero;
    /* The service's listener may write on this writer and so replace the
     * sample, whose cookie goes with it: the listener gets a copy. */
    REDABuffer cookie = {0, nullptr};
    char octets[64];
    char *heapCopy = nullptr;
    // The session sample is read as WriterHistorySessionSample, a layout that is not assumed for
    // the database history; there the listener gets no cookie.
    if (sessionSample != nullptr && d->plugin->classId != VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        const auto *s = static_cast<const WriterHistorySessionSample *>(sessionSample);
        if (s->cookie != nullptr && s->cookieLength > 0) {
            char *copy = octets;
            // Up to 64 octets are copied to the stack and the heap is used only beyond that: a
            // cookie of 64 needs no allocation, one of 65 does. If the allocation fails the
            // service is not notified.
            if (s->cookieLength > sizeof octets) {
                if (JIXOsapiHeap_allocateBufferAligned(&heapCopy, s->cookieLength, 4) == nullptr) {
                    PRESLog_errorContext(SUBMODULE,
                                         "PRESWriterHistoryDriver_onApplicationAcknowledgement",
                                         &JIX_LOG_GET_FAILURE_s, "cookie");
                    return 2;
                }
                copy = heapCopy;
            }
            std::memcpy(copy, s->cookie, s->cookieLength);
            cookie = {static_cast<int32_t>(s->cookieLength), copy};
        }
    }
    const int failed = d->serviceListener.onApplicationAcknowledgement(
        &d->serviceListener, virtualWriterGuid, virtualSn != nullptr ? virtualSn : &zero, sessionSn,
        cookie.pointer != nullptr ? &cookie : nullptr, responseData, responseDataLength,
        static_cast<const MIGRtpsGuid *>(responseContext), d->listenerContext);
    // Freed before the listener's answer is examined, so both outcomes release it. The cookie
    // copy, on the heap or the stack, is valid only during the callback.
    if (heapCopy != nullptr) JIXOsapiHeap_freeBufferAligned(heapCopy);
    if (failed != 0) {
        PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_onApplicationAcknowledgement",
                             &JIX_LOG_ANY_FAILURE_s, "onApplicationAcknowledgement");
        return 2;
    }
    return 0;
}
