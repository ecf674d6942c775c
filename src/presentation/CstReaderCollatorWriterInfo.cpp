/* The keyed queue's handling of a remote writer's virtual writer
 * information (a HEARTBEAT_VIRTUAL's report): the writer becomes a
 * physical writer of every virtual writer the report names, its
 * physical-writer records learn what it holds and announced, and each
 * virtual writer touched commits what became committable (kept on
 * virtualWriterQueues for the retry when a refusal stopped it). A physical
 * writer new to a virtual writer asks for an APP_ACK at once when the
 * queue acknowledges.
 * Layer: presentation. Threads: the queue's (the reader's area, or the
 * subscriber's for a shared list). */
#include "presentation/CstReaderCollatorImpl.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr const char *WRITER_INFO_CONTEXT = "PRESCstReaderCollator_newWriterInfo";
constexpr int32_t VIRTUAL_WRITER_MODE_AVAILABILITY = 2;
constexpr int32_t GROUP_SCOPE = 2;
constexpr uint32_t NEW_PHYSICAL_WRITER = 0xFFFFFFFFu;

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return PRESCstReaderCollatorGuid_compare(a, b) == 0;
}

void addTo(int32_t *count, int32_t n)
{
    if (count == nullptr || n <= 0) return;
    const int64_t sum = static_cast<int64_t>(*count) + n;
    *count = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

/* The APP_ACK record new physical writers of w link their entries into:
 * none without acknowledgment or for a writer committed on arrival. */
MIGRtpsAppAck *ackRecordOf(PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (q->property.acknowledgmentKind == 0 || w->directCommittal) return nullptr;
    return &w->appAck;
}

/* The call's running state. */
struct WriterInfoCall {
    PRESCstReaderCollator *q;
    PRESCstReaderCollatorRemoteWriterQueue *w;
    MIGRtpsWriterInfoList *list;
    int32_t bestEffort;  /* every writer of the report is known */
    int32_t *lostCount, *lostReason, *rejectedCount, *rejectedReason;
    PRESCstReaderCollatorKeyHash *rejectedKeyHash;
    const JIXNtpTime *receptionTimestamp, *now;
    PRESReaderQueueQueryConditionState *qcs;
    int32_t *newPhysicalWriterOut;
    int result;

    REDASequenceNumber lastAvailable(const MIGRtpsGuid &virtualGuid)
    {
        REDASequenceNumber last = PRES_SEQUENCE_NUMBER_UNKNOWN;
        MIGRtpsWriterInfoList_getLastAvailableVirtualSn(list, &last, &virtualGuid);
        return last;
    }

    /* The virtual writer of guid: w's own, or asserted (logged, NULL on
     * failure). */
    PRESReaderQueueVirtualWriter *virtualWriterOf(const MIGRtpsGuid &guid)
    {
        int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
        PRESReaderQueueVirtualWriter *vw = PRESCstReaderCollator_assertSampleVirtualWriter(q, w, guid, &reason);
        if (vw != nullptr) return vw;
        if (reason == PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, WRITER_INFO_CONTEXT, &JIX_LOG_ANY_s,
                                      "exceeded max remote virtual writers");
        } else {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, WRITER_INFO_CONTEXT,
                                      &JIX_LOG_ASSERT_FAILURE_s, "virtual writer");
        }
        return nullptr;
    }

    /* w as a physical writer of vw, with the report's best-effort note and
     * linked into w's records; a new one asks for an APP_ACK at once.
     * Returns: the record (NULL, logged, on failure). */
    PRESReaderQueuePhysicalWriter *assertPhysical(PRESReaderQueueVirtualWriter *vw, int *existedOut)
    {
        const int32_t reliability = w->reliability.kind;
        const int32_t service = w->serviceKind;
        int existed = 0;
        PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
            vw, nullptr, &existed, ackRecordOf(q, w), &w->writerGuid, w->roleName, w, &reliability,
            &service, &w->nextCommittalSn, PRES_READER_QUEUE_KIND_KEYED);
        if (pw == nullptr) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, WRITER_INFO_CONTEXT,
                                      &JIX_LOG_ASSERT_FAILURE_s, "physical writer into virtual writer");
            return nullptr;
        }
        pw->bestEffort = bestEffort;
        if (pw->remoteWriterQueueNode.inlineList == nullptr) {
            REDAInlineList_addNodeToBackEA(&w->physicalWriters, &pw->remoteWriterQueueNode);
        } else if (pw->remoteWriterQueueNode.inlineList != &w->physicalWriters) {
            w->exclusivePhysicalWriters = 0;
        }
        if (!existed) {
            if (newPhysicalWriterOut != nullptr) *newPhysicalWriterOut = 1;
            if (q->property.acknowledgmentKind != 0) {
                PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(q, vw, NEW_PHYSICAL_WRITER);
            }
        }
        *existedOut = existed;
        return pw;
    }

    /* Commits what vw releases; vw waits on virtualWriterQueues while a
     * refusal stops it. */
    void commit(PRESReaderQueueVirtualWriter *vw)
    {
        int stopped = 0;
        int32_t lost = 0, rejected = 0;
        result |= PRESCstReaderCollator_commitVirtualWriter(q, vw, &stopped, &lost, lostReason, &rejected,
                                                            rejectedReason, rejectedKeyHash,
                                                            receptionTimestamp, now, nullptr, qcs);
        addTo(lostCount, lost);
        addTo(rejectedCount, rejected);
        if (q->virtualWriterLinkPool != nullptr) PRESCstReaderCollator_listVirtualWriter(q, vw, stopped);
    }

    /* pw learns that vw goes up to the report's last available SN for it
     * (a virtual writer the report does not detail for this writer). */
    void updateFromLast(PRESReaderQueueVirtualWriter *vw, PRESReaderQueuePhysicalWriter *pw)
    {
        MIGRtpsVirtualWriterInfo info{};
        info.virtualGuid = vw->durable.virtualGuid;
        info.lastReceivedVirtualSn = lastAvailable(vw->durable.virtualGuid);
        info.lastAvailableVirtualSn = info.lastReceivedVirtualSn;
        info.lastReceivedRtpsSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
        info.lastAvailableRtpsSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
        PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(vw, pw, &info, &info.lastAvailableVirtualSn);
    }
};

}  // namespace

int PRESCstReaderCollator_newWriterInfo(PRESCstReaderCollator *q, int32_t *lostCountOut,
                                        int32_t *lostReasonOut, int32_t *rejectedCountOut,
                                        int32_t *rejectedReasonOut,
                                        PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
                                        int32_t *newPhysicalWriterOut,
                                        PRESCstReaderCollatorRemoteWriterQueue *w,
                                        const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
                                        PRESReadConditionStateMask *readConditionStateOut,
                                        PRESReaderQueueQueryConditionState *queryConditionStateOut,
                                        MIGRtpsWriterInfoList *writerInfoList, void *worker)
{
    (void)worker;
    if (newPhysicalWriterOut != nullptr) *newPhysicalWriterOut = 0;
    if (lostCountOut != nullptr) *lostCountOut = 0;
    if (rejectedCountOut != nullptr) *rejectedCountOut = 0;
    if (q->virtualWriterList == nullptr || w == nullptr || writerInfoList == nullptr ||
        (q->property.virtualWriterMode != VIRTUAL_WRITER_MODE_AVAILABILITY &&
         q->property.acknowledgmentKind == 0)) {
        return 0;
    }
    WriterInfoCall call = {q, w, writerInfoList, 1, lostCountOut, lostReasonOut, rejectedCountOut,
                           rejectedReasonOut, rejectedKeyHashOut, receptionTimestamp, now,
                           queryConditionStateOut, newPhysicalWriterOut, 0};
    /* This writer's report, and (group scope and above) whether every
     * writer it names is known to the list: below group scope it is. */
    int found = 0;
    for (MIGRtpsWriterInfo *i = MIGRtpsWriterInfoList_getFirstWriterInfo(writerInfoList); i != nullptr;
         i = MIGRtpsWriterInfoList_getNextWriterInfo(writerInfoList)) {
        if (sameGuid(i->writerGuid, w->writerGuid)) found = 1;
        if (q->property.accessScope >= GROUP_SCOPE &&
            !PRESReaderQueueVirtualWriterList_existsRemoteWriter(q->virtualWriterList, &i->writerGuid)) {
            call.bestEffort = 0;
        }
    }
    if (!found) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, WRITER_INFO_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                  "writer info");
        return 0;
    }
    for (MIGRtpsWriterInfo *i = MIGRtpsWriterInfoList_getFirstWriterInfo(writerInfoList); i != nullptr;
         i = MIGRtpsWriterInfoList_getNextWriterInfo(writerInfoList)) {
        const bool mine = sameGuid(i->writerGuid, w->writerGuid);
        for (MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(i); v != nullptr;
             v = MIGRtpsWriterInfo_getNextVirtualWriterInfo(i)) {
            PRESReaderQueueVirtualWriter *vw = call.virtualWriterOf(v->virtualGuid);
            if (vw == nullptr) continue;
            int existed = 0;
            PRESReaderQueuePhysicalWriter *pw = call.assertPhysical(vw, &existed);
            if (pw == nullptr) continue;
            if (mine) {
                /* What this writer says of its own copies of vw. */
                const REDASequenceNumber last = call.lastAvailable(v->virtualGuid);
                PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(vw, pw, v, &last);
                pw->updated = 1;
                call.commit(vw);
            } else if (!existed) {
                /* Another writer's virtual writer this writer now relays
                 * too: only how far it goes. */
                call.updateFromLast(vw, pw);
                pw->updated = 1;
                call.commit(vw);
            }
        }
    }
    /* The virtual writers this writer no longer details go up to the last
     * SN the report knows for them. */
    for (PRESReaderQueuePhysicalWriter *pw = PRESCstReaderCollator_getFirstVirtualPhysicalWriter(q, w);
         pw != nullptr; pw = PRESCstReaderCollator_getNextVirtualPhysicalWriter(q, w)) {
        if (pw->updated) {
            pw->updated = 0;
            continue;
        }
        pw->bestEffort = call.bestEffort;
        call.updateFromLast(pw->virtualWriter, pw);
        call.commit(pw->virtualWriter);
    }
    if (readConditionStateOut != nullptr) {
        *readConditionStateOut = PRESCstReaderCollator_getReadConditionState(q);
    }
    return call.result;
}
