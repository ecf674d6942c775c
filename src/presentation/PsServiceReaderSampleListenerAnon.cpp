/* PsServiceReaderSampleListenerAnon: new data of a writer the reader was
 * never matched with (PsServiceReaderDelivery.h): what the anonymous
 * reader service hands the participant's stateless readers.
 *
 * Design notes.
 * 1. There is no match and no remote writer queue: the reliability
 *    service's reference names the local reader itself, and the sample
 *    goes straight into the reader's own queue, committed at once.
 * 2. The queue's results go through the reader's own committal info and
 *    the one notification every reader change takes (conditions, data
 *    available, rejected, lost, the keyed queue's retry, conditions woken
 *    last), so the anonymous path reports exactly as the matched one.
 * 3. The record the reliability service matched stands for every
 *    participant's writer of one entity id, so the sender comes with each
 *    call (COMMENDAnonReaderServiceDelivery: the message's source prefix
 *    and the DATA's writer id). Both queues file it as the entry's writer,
 *    which read and take report as the publication handle: the
 *    participant's message dispatch and the locator ping reader compare
 *    it with the identity the message claims. */
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/PresentationWorkerStat.h"
#include "presentation/PsReadCondition.h"

#include "reliability/AnonReaderService.h"

#include <cstring>

namespace {

const char *const NEW_ANON_DATA = "PRESPsService_readerSampleListenerOnNewDataAnon";

/* The reader's own queue's committal info and its list (design note 2). */
PRESReaderQueueComittalInfo *ownCommittalInfo(PRESPsServiceReaderRW *r, bool keyless,
                                              REDAInlineList **listOut)
{
    if (keyless) {
        auto *q = static_cast<PRESPsReaderQueue *>(r->queue);
        *listOut = PRESPsReaderQueue_getCommittalInfoList(q);
        return PRESPsReaderQueue_getCommittalInfo(q);
    }
    auto *q = static_cast<PRESCstReaderCollator *>(r->queue);
    *listOut = &q->committalInfoList;
    return PRESCstReaderCollator_getCommittalInfo(q);
}

}  // namespace

int PRESPsService_readerSampleListenerOnNewDataAnon(const COMMENDReaderSampleListener *listener,
                                                    COMMENDBitmap *, const REDASequenceNumber *,
                                                    MIGGeneratorSample *sample, int,
                                                    const JIXNtpTime *now,
                                                    const void *readerReference,
                                                    REDAWorker *worker)
{
    auto *service = static_cast<PRESPsService *>(listener->param);
    const char *table = PRES_PS_SERVICE_TABLE_NAME_READER;
    /* The reference the reader was registered with begins with its own. */
    const auto *delivery = static_cast<const COMMENDAnonReaderServiceDelivery *>(readerReference);
    const auto *wr = reinterpret_cast<const REDAWeakReference *>(
        delivery != nullptr ? delivery->remoteWriter.remoteWriterReference : nullptr);
    if (wr == nullptr || sample == nullptr || now == nullptr) {
        PRESPsService_logError(NEW_ANON_DATA, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, NEW_ANON_DATA, worker);
    REDACursor *cursor = nullptr;
    auto *r = static_cast<PRESPsServiceReaderRW *>(PRESPsService_openRecordOnFrame(
        frame, service->readerCursor[PRES_PS_SERVICE_READER_DELIVERY_SLOT], wr, table, &cursor));
    if (r == nullptr) return 0;
    if (r->reader.state != PRES_PS_ENTITY_STATE_ENABLED || r->queue == nullptr) {
        PRESPsService_logDestroyed(table, NEW_ANON_DATA);
        frame.finish();
        return 0;
    }
    const JIXNtpTime receptionTimestamp = PRESPsService_receptionTimestamp(service, now);
    const bool keyless = PRESPsService_isKeylessQueueKind(r->reader.guid.objectId);
    PRESPsServiceQueueResults out;
    PRESPsServiceQueueResults_clear(&out);
    int accepted;
    if (keyless) {
        accepted = PRESPsReaderQueue_newAnonData(
            static_cast<PRESPsReaderQueue *>(r->queue), &out.available, &out.lost,
            &out.lostReason, &out.rejected, &out.rejectedReason, &delivery->writerGuid, sample,
            &receptionTimestamp, now, &out.queryState, worker);
        /* The keyless queue reports no read-condition state: the reader's
         * queues give it. */
        out.readConditionState = PRESReadCondition_getReadConditionState(r);
    } else {
        accepted = PRESCstReaderCollator_newAnonData(
            static_cast<PRESCstReaderCollator *>(r->queue), &out.available, &out.lost,
            &out.lostReason, &out.rejected, &out.rejectedReason, &out.rejectedKey,
            &delivery->writerGuid, sample, &receptionTimestamp, now, &out.readConditionState,
            &out.queryState, worker);
    }
    if (!accepted) out.lost = PRESPsService_saturatingAdd(out.lost, 1);
    REDAInlineList *list = nullptr;
    PRESReaderQueueComittalInfo *info = ownCommittalInfo(r, keyless, &list);
    PRESPsServiceQueueResults_toCommittalInfo(&out, info);
    if (info->node.inlineList == nullptr) REDAInlineList_addNodeToBackEA(list, &info->node);
    /* The mark is given up before the listeners run; the subscriber's area
     * stays held until the end. */
    REDAExclusiveArea *held = PRESPsService_releaseKeepingArea(cursor, NEW_ANON_DATA, worker);
    PRESPsService_readerNotifyOfReaderQueueChanges(service, list, keyless ? 0 : 1,
                                                   PRESWorkerStat_get(worker), now,
                                                   &receptionTimestamp, 1, 1, worker);
    frame.finish();
    PRESPsService_leaveHeldArea(held, NEW_ANON_DATA, worker);
    return accepted ? 1 : 0;
}
