/* PsReaderWriterAck: a reader's application acknowledgments and the
 * samples discovery injects into it (PsReaderWriter.h). */
#include "presentation/PsReaderWriter.h"
#include "presentation/PsReaderWriterImpl.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsQueryCondition.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceReaderQueue.h"

#include "datastruct/buffer.h"

#include <cstring>

namespace {

/* The read operations' cursor slot: acknowledgments open the reader as
 * they do. */
constexpr int ACK_SLOT = 3;
/* Injected samples use a slot of their own, so a listener they call may
 * read through the read operations' slot. */
constexpr int ADD_SAMPLE_SLOT = 6;
// The slot indexes the service's readerCursor array, so a slot past its end must not compile.
// Checking 6 covers ACK_SLOT as well, since 3 is smaller.
static_assert(ADD_SAMPLE_SLOT < PRES_PS_SERVICE_READER_CURSOR_COUNT, "a reader cursor slot");

/* The acknowledgment kinds that let the application acknowledge. */
constexpr int32_t FIRST_APPLICATION_ACKNOWLEDGMENT_KIND = 2;

/* Security attribute bit that marks the instance handles of the reader. */
constexpr uint64_t HANDLE_SECURITY_BIT = 0x10u;

// Logs at exception level for a queue call that failed. The refusal for a reader without
// application acknowledgment is logged apart, as a warning.
void logError(const char *context, const char *what)
{
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                       &JIX_LOG_ANY_FAILURE_s, what);
}

/* Opens the enabled reader's record through slot on frame. Returns: the
 * record with *cursor on the frame, or NULL with nothing of this call left
 * started (logged under the frame's context). */
PRESPsServiceReaderRW *openEnabled(REDACursorFrame &frame, PRESPsReader *reader, int slot,
                                   REDACursor **cursor)
{
    // The depth is taken before the record is opened, so that finishTo undoes just what this call
    // started and leaves intact whatever the caller already had on the frame.
    const int depth = frame.depth();
    auto *rw = static_cast<PRESPsServiceReaderRW *>(
        PRESPsService_openRecordOnFrame(frame, reader->service->readerCursor[slot], &reader->selfWR,
                                        PRES_PS_SERVICE_TABLE_NAME_READER, cursor));
    if (rw == nullptr) return nullptr;
    // The state can be read only once the record is open, so a reader that is not enabled is found
    // here and its cursor has to be finished again before NULL is returned.
    if (rw->reader.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, frame.context());
        frame.finishTo(depth);
        return nullptr;
    }
    return rw;
}

/* The shared part of the three acknowledgments: opens the reader, lets
 * only application acknowledgment through and hands the queue to
 * acknowledge(keyless queue or NULL, keyed queue or NULL, response). */
template <typename Acknowledge>
int acknowledge(PRESPsReader *reader, int32_t *failReason, const REDABuffer *responseData,
                const char *context, Acknowledge ack, REDAWorker *worker)
{
    // Set before anything can fail, so every early return leaves a reason behind. Nothing here
    // writes it again, so the return value, not this field, tells success.
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    PRESPsServiceReaderRW *rw = openEnabled(frame, reader, ACK_SLOT, &cursor);
    if (rw == nullptr) return 0;
    int ok = 1;
    // Kinds 0 and 1 are refused with a warning, and ok stays 1, so the caller gets success
    // although nothing was acknowledged. The comparison is unsigned: a negative kind such as -1
    // becomes 4294967295 and passes as an application kind.
    if (static_cast<uint32_t>(rw->qos.acknowledgmentKind) <
        static_cast<uint32_t>(FIRST_APPLICATION_ACKNOWLEDGMENT_KIND)) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                           &JIX_LOG_ANY_FAILURE_s, "explicit acknowlegment not enabled");
    } else {
        // The queue functions get a pointer to this local in either case, with length 0 and no
        // bytes when the caller gave no response. Only the descriptor is copied; the bytes it
        // points to remain the caller's.
        REDABuffer response = {0, nullptr};
        if (responseData != nullptr) response = *responseData;
        // The object id of the reader's guid decides what type the queue pointer really has, so
        // the casts must follow it. At most one of the two arguments is non-NULL, and ack tells
        // keyed from keyless by that.
        const bool keyless = PRESPsService_isKeylessQueueKind(rw->reader.guid.objectId) != 0;
        ok = ack(keyless ? static_cast<PRESPsReaderQueue *>(rw->queue) : nullptr,
                 keyless ? nullptr : static_cast<PRESCstReaderCollator *>(rw->queue), &response);
    }
    // The acknowledgment has run by now with the record open on the frame; only ok is carried past
    // this point.
    frame.finish();
    return ok;
}

// True as soon as one topic query queue in the reader's list is not retired. Retired ones may
// still be linked there and do not count.
bool hasTopicQueries(const PRESPsServiceReaderRW *rw)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->topicQueryQueues); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The cast from node to queue holds only while the list node is the first member of
        // PRESPsReaderTopicQueryQueue.
        const auto *t = reinterpret_cast<const PRESPsReaderTopicQueryQueue *>(n);
        if (!t->retired) return true;
    }
    return false;
}

}  // namespace

/* ========================================================================
 * Application acknowledgment */

int PRESPsReader_acknowledgeAll(PRESPsReader *reader, int32_t *failReason,
                                const REDABuffer *responseData, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_acknowledgeAll";
    return acknowledge(
        reader, failReason, responseData, context,
        [&](PRESPsReaderQueue *queue, PRESCstReaderCollator *keyed, const REDABuffer *response) {
            // A NULL keyless queue normally means a keyed reader. If the record has no queue at
            // all, both pointers are NULL, and that case also ends here as a logged failure.
            if (queue == nullptr) {
                if (keyed == nullptr ||
                    !PRESCstReaderCollator_acknowledgeAllReadSamples(keyed, response)) {
                    logError(context, "acknowledge all read samples (keyed)");
                    return 0;
                }
                return 1;
            }
            if (!PRESPsReaderQueue_acknowledgeAllReadSamples(queue, response)) {
                logError(context, "acknowledge all read samples (unkeyed)");
                return 0;
            }
            return 1;
        },
        worker);
}

namespace {

/* The samples of virtualWriterGuid from 1 through sequenceNumber, or
 * (single) that one sample. */
int acknowledgeVirtual(PRESPsReader *reader, int32_t *failReason,
                       const MIGRtpsGuid *virtualWriterGuid,
                       const REDASequenceNumber *sequenceNumber, const REDABuffer *responseData,
                       bool single, const char *context, REDAWorker *worker)
{
    // Both public entries below share this path. The lambda picks one of four queue calls from two
    // choices: keyless or keyed queue, and one sample or a range.
    return acknowledge(
        reader, failReason, responseData, context,
        [&](PRESPsReaderQueue *queue, PRESCstReaderCollator *keyed, const REDABuffer *response) {
            // Sequence number 1 as high and low words. With sequenceNumber {0, 5} the range form
            // covers samples 1 to 5; the single form ignores this start and passes only sample 5.
            const REDASequenceNumber first = {0, 1};
            int changed = 0;
            int ok = 0;
            if (queue != nullptr) {
                ok = single
                         ? PRESPsReaderQueue_acknowledgeVirtualSample(queue, &changed, nullptr,
                                                                      virtualWriterGuid,
                                                                      sequenceNumber, response, 1)
                         : PRESPsReaderQueue_acknowledgeVirtualSamples(
                               queue, nullptr, virtualWriterGuid, &first, sequenceNumber, response);
            } else if (keyed != nullptr) {
                ok = single
                         ? PRESCstReaderCollator_acknowledgeVirtualSample(
                               keyed, &changed, nullptr, virtualWriterGuid, sequenceNumber,
                               response, 1)
                         : PRESCstReaderCollator_acknowledgeVirtualSamples(
                               keyed, nullptr, virtualWriterGuid, &first, sequenceNumber, response);
            }
            // ok starts at 0, so a record with neither queue is reported as a failure too, under
            // the keyed text because queue is NULL.
            if (!ok) {
                logError(context, queue == nullptr ? "acknowledge keyed virtual sample"
                                                   : "acknowledge unkeyed virtual sample");
            }
            return ok;
        },
        worker);
}

}  // namespace

// Acknowledges cumulatively: every sample of the virtual writer up to the given number is
// included, not just the one named.
int PRESPsReader_acknowledgeUpThroughSample(PRESPsReader *reader, int32_t *failReason,
                                            const MIGRtpsGuid *virtualWriterGuid,
                                            const REDASequenceNumber *sequenceNumber,
                                            const REDABuffer *responseData, REDAWorker *worker)
{
    return acknowledgeVirtual(reader, failReason, virtualWriterGuid, sequenceNumber, responseData,
                              false, "PRESPsReader_acknowledgeUpThroughSample", worker);
}

// Acknowledges just the sample named; the range call is not made, so this call does not cover
// lower numbers from the same virtual writer.
int PRESPsReader_acknowledgeSample(PRESPsReader *reader, int32_t *failReason,
                                   const MIGRtpsGuid *virtualWriterGuid,
                                   const REDASequenceNumber *sequenceNumber,
                                   const REDABuffer *responseData, REDAWorker *worker)
{
    return acknowledgeVirtual(reader, failReason, virtualWriterGuid, sequenceNumber, responseData,
                              true, "PRESPsReader_acknowledgeSample", worker);
}

/* ========================================================================
 * Injected samples */

int PRESPsReader_addSample(PRESPsReader *reader, PRESPsReaderAddSampleTransform transform,
                           const void *data, const MIGRtpsGuid *writerInfo,
                           const uint8_t keyHash[16], const JIXNtpTime *sourceTimestamp,
                           int32_t kind, const JIXNtpTime *receptionTime,
                           const JIXNtpTime *sourceTime, REDAWorker *worker)
{
    // The sample goes into the queue first, then conditions are tagged and statuses counted while
    // the record is open. Listeners run after that, and tagged conditions are woken last. Keep
    // this order: a listener should find the counts already updated, and waiters should wake after
    // the listeners have run.
    static const char *const context = "PRESPsReader_addSample";
    /* 1: the key names the entity */
    uint32_t word[4];
    // Reads the 16 key bytes as four big-endian words, whatever the host's byte order: bytes 01 02
    // 03 04 give 0x01020304. Each byte is widened to unsigned before the shift, so a first byte of
    // 0x80 or more does not shift into a sign bit.
    for (int i = 0; i < 4; ++i) {
        const uint8_t *o = keyHash + 4 * i;
        word[i] = (static_cast<uint32_t>(o[0]) << 24) | (static_cast<uint32_t>(o[1]) << 16) |
                  (static_cast<uint32_t>(o[2]) << 8) | static_cast<uint32_t>(o[3]);
    }
    const MIGRtpsGuid entity = {word[0], word[1], word[2], word[3]};
    PRESPsService *service = reader->service;
    /* A keyed reader still takes the disposal or unregistration of an
     * ignored entity: it carries nothing of the entity and can only end an
     * instance the reader shows already (one it does not hold stays
     * unknown), as for an entity refused, and so ignored, after its data
     * came in, which would otherwise stay alive for good. */
    const bool retraction = (kind == PRES_PS_READER_ADD_SAMPLE_DISPOSE ||
                             kind == PRES_PS_READER_ADD_SAMPLE_UNREGISTER) &&
                            !PRESPsService_isKeylessQueueKind(reader->guid.objectId);
    // Dropping a sample of an ignored entity counts as success. The test comes before the cursor
    // is opened, so there is nothing to finish on this return. A keyless reader gets no exemption:
    // its disposals and unregistrations are dropped here as well.
    if (!retraction && service->participant != nullptr &&
        PRESParticipant_isEndpointIgnored(service->participant, &entity, worker)) {
        return 1;
    }

    /* 2 */
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    PRESPsServiceReaderRW *rw = openEnabled(frame, reader, ADD_SAMPLE_SLOT, &cursor);
    if (rw == nullptr) return 0;
    const bool keyless = PRESPsService_isKeylessQueueKind(rw->reader.guid.objectId) != 0;

    /* 3 */
    int dataAvailable = 0;
    int32_t rejected = 0, rejectReason = 0, lost = 0, lostReason = 0;
    // Only the keyed queue's call receives this key. After a rejection by a keyless queue, the
    // status therefore takes the key just as it is prepared here, with length 16.
    PRESCstReaderCollatorKeyHash rejectedKey;
    std::memset(&rejectedKey, 0, sizeof rejectedKey);
    rejectedKey.length = 16;
    PRESReadConditionStateMask readState = 0;
    PRESReaderQueueQueryConditionState queryState;
    // Must come before the queue calls: the loop over changedMask further down runs whatever the
    // queue reported.
    PRESReadCondition_clearQueryChanges(&queryState);
    if (keyless) {
        // A keyless queue takes an unregistration, passed below as a flag, but a disposal is
        // treated as a caller's error: it is logged, asserted and answered with 0 before the queue
        // is touched.
        if (kind == PRES_PS_READER_ADD_SAMPLE_DISPOSE) {
            PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                               &JIX_LOG_PRECONDITION_FAILURE);
            JIXLog_onAssert();
            frame.finish();
            return 0;
        }
        // The outcome comes back through the output arguments. This call has none for lost
        // samples, so lost stays 0 for a keyless reader.
        PRESPsReaderQueue_addSample(static_cast<PRESPsReaderQueue *>(rw->queue), &dataAvailable,
                                    &rejected, &rejectReason, transform, data, rw->endpointData,
                                    writerInfo, sourceTimestamp,
                                    kind == PRES_PS_READER_ADD_SAMPLE_UNREGISTER ? 1 : 0,
                                    receptionTime, sourceTime, &readState, &queryState, worker);
    } else {
        PRESCstReaderCollatorKeyHash key;
        // The same 16 bytes that were decoded above as the entity's guid serve here, unconverted,
        // as the instance key.
        std::memcpy(key.value, keyHash, sizeof key.value);
        key.length = 16;
        int32_t available = 0;
        // A kind above PRES_PS_READER_ADD_SAMPLE_UNREGISTER is handed on as 0, and any other kind
        // goes through unchanged.
        PRESCstReaderCollator_addSample(
            static_cast<PRESCstReaderCollator *>(rw->queue), &available, &lost, &lostReason,
            &rejected, &rejectReason, &rejectedKey, transform, data, rw->endpointData, writerInfo,
            &key, sourceTimestamp, kind > PRES_PS_READER_ADD_SAMPLE_UNREGISTER ? 0 : kind,
            receptionTime, sourceTime, &readState, &queryState, worker);
        dataAvailable = available;
    }

    /* 4: the conditions, in two phases */
    int tagged = 0;
    int indexTagged = 0;
    const bool topicQueries = hasTopicQueries(rw);
    // With a live topic query the mask returned by the queue call is replaced by one computed from
    // the whole reader record. The query state gets the same treatment below.
    if (topicQueries) readState = PRESReadCondition_getReadConditionState(rw);
    // The state is stored even when unionBits is 0; only the trigger update is skipped then. The
    // delayed updates return whether they tagged anything, and the wakeup itself waits until the
    // end of the function.
    rw->readTrigger.state = static_cast<uint16_t>(readState & PRES_READ_CONDITION_TRIGGER_BITS);
    if (rw->readTrigger.unionBits != 0)
        tagged |= PRESReadCondition_updateTriggersDelayed(rw, worker);
    if (topicQueries) PRESReadCondition_getQueryConditionState(rw, &queryState);
    // Visits each set bit once, since slots & (slots - 1) clears the lowest one. A mask of 1010 in
    // binary gives n = 1, leaves 1000, gives n = 3, and then ends. The inner search stops because
    // slots is not 0 inside the loop.
    for (uint32_t slots = queryState.changedMask; slots != 0; slots &= slots - 1u) {
        int n = 0;
        while (((slots >> n) & 1u) == 0) ++n; /* lowest first */
        rw->queryTrigger[n].state =
            static_cast<uint16_t>(queryState.state[n] & PRES_READ_CONDITION_TRIGGER_BITS);
        tagged |= PRESQueryCondition_updateTriggersDelayed(rw, n, worker);
    }
    // Kept apart from tagged because index conditions are woken by a different function at the
    // end.
    if (rw->indexConditionCount > 0) {
        indexTagged = PRESPsReader_updateIndexConditionChangesDelayedFnc(rw, worker);
    }

    /* the statuses the queue reported */
    if (rejected) {
        // s refers into the open record, so the update has to be complete before the first
        // listener dispatch, which may close the area.
        PRESSampleRejectedStatus &s = rw->statuses.sampleRejected;
        s.totalCount = PRESPsService_saturatingAdd(s.totalCount, 1);
        s.totalCountChange = PRESPsService_saturatingAdd(s.totalCountChange, 1);
        s.lastReason = rejectReason;
        std::memcpy(s.lastInstanceHandle.keyHash, rejectedKey.value,
                    sizeof s.lastInstanceHandle.keyHash);
        s.lastInstanceHandle.length = static_cast<uint32_t>(rejectedKey.length);
        // Both values are non-zero; 2 marks a reader with the security bit set. An attribute word
        // of 0x11 gives 2, and 0x01 gives 1.
        s.lastInstanceHandle.isValid =
            (rw->qos.securityAttributes.words[0] & HANDLE_SECURITY_BIT) != 0 ? 2 : 1;
    }
    if (lost) {
        PRESSampleLostStatus &s = rw->statuses.sampleLost;
        s.totalCount = PRESPsService_saturatingAdd(s.totalCount, 1);
        s.totalCountChange = PRESPsService_saturatingAdd(s.totalCountChange, 1);
        s.lastReason = lostReason;
    }

    /* 5 to 8: listeners with the claim dropped and the subscriber's area
     * held (this entry only counts: the cursor holds it already); each
     * dispatch runs on this cursor and drops the claim around each
     * listener call only */
    REDAExclusiveArea *groupArea = REDACursor_getRecordEAFnc(cursor);
    // From here to the matching leave there must be no early return, or the worker would keep the
    // area entered.
    REDAWorker_enterExclusiveArea(worker, nullptr, groupArea);
    void *area = rw;
    if (dataAvailable) {
        // Each dispatch takes area by address, because it may close the record and open it
        // elsewhere or leave NULL. The next dispatch then opens it itself, so rw must not be used
        // after this point without being reloaded.
        PRESPsReader_callListenerOnCursor(reader, cursor, &area, PRES_STATUS_DATA_AVAILABLE,
                                          worker);
    }
    if (rejected) {
        PRESPsReader_callListenerOnCursor(reader, cursor, &area, PRES_STATUS_SAMPLE_REJECTED,
                                          worker);
    }
    if (lost) {
        PRESPsReader_callListenerOnCursor(reader, cursor, &area, PRES_STATUS_SAMPLE_LOST, worker);
    }
    /* 9 */
    if ((tagged || indexTagged) && area == nullptr) {
        // The last dispatch may have failed to reopen the record. Conditions tagged earlier still
        // need waking, so one more attempt is made; if it fails too, they are not woken here and
        // the failure is only logged.
        area = REDACursor_modifyReadWriteArea(cursor, nullptr);
        if (area == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_READER);
        }
    }
    if (area != nullptr) {
        // Reloaded from area, since the pointer obtained before the listeners ran may no longer be
        // valid.
        rw = static_cast<PRESPsServiceReaderRW *>(area);
        if (tagged) PRESReadCondition_wakeupTagged(rw, worker);
        if (indexTagged) PRESIndexCondition_wakeupTagged(rw, worker);
    }
    frame.finish();
    // Comes after the frame is finished, so the cursor gives up its own hold first and this outer
    // one ends last, in the reverse of the order they were taken.
    REDAWorker_leaveExclusiveArea(worker, nullptr, groupArea);
    // Success means the sample was offered to the queue. A rejected or lost sample also returns 1
    // and shows only in the statuses and their listeners.
    return 1;
}
