/* The identity of a sample: its original (virtual) writer and that
 * writer's sequence number, resolved against the driver's virtual-writer
 * entries and checked for order. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;
const char *const kContext = "PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo";

const JIXLogMessageRecord kOutOfOrder = {
    0x2171F00, "sequence number out of order. Expected greater or equal to (%d,%u)\n"};

bool isZero(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

/* A new entry for guid: next SN after the history's last available one
 * (the largest itself when that is the largest). */
PRESWriterHistoryDriverVirtualWriterInfo *addEntry(PRESWriterHistoryDriver *d,
                                                   const MIGRtpsGuid &guid, int32_t *failReason)
{
    auto *e = static_cast<PRESWriterHistoryDriverVirtualWriterInfo *>(
        REDAFastBufferPool_getBuffer(d->virtualWriterPool));
    if (e == nullptr) {
        PRESLog_errorContext(SUBMODULE, kContext, &JIX_LOG_GET_FAILURE_s, "virtualWriterInfo");
        return nullptr;
    }
    e->virtualGuid = guid;
    e->nextSn = {0, 1};
    if (d->plugin->getLastAvailableVirtualSn != nullptr) {
        const int rc = d->plugin->getLastAvailableVirtualSn(d->plugin, &e->nextSn, d->history, &guid);
        if (rc != WRITERHISTORY_RETCODE_OK) {
            PRESWriterHistoryDriver_getAndLogCollatorFailReason(kContext, rc,
                                                                "get_last_available_virtual_sn");
            REDAFastBufferPool_returnBuffer(d->virtualWriterPool, e);
            return nullptr;
        }
        /* The largest number has no successor: the entry keeps it, and
         * the check below numbers nothing from it. */
        if (!REDASequenceNumber_isLargest(e->nextSn)) {
            REDASequenceNumber_plusplus(&e->nextSn);
        }
    }
    if (REDASkiplist_assertNodeEA(&d->virtualWriterList, nullptr, e, 0, 0) == nullptr) {
        if (failReason != nullptr) {
            PRESLog_errorContext(SUBMODULE, kContext, &JIX_LOG_ADD_FAILURE_s, "virtualWriterInfo");
        }
        REDAFastBufferPool_returnBuffer(d->virtualWriterPool, e);
        return nullptr;
    }
    return e;
}

}  // namespace

int PRESWriterHistoryDriver_checkOwnSnLeft(const PRESWriterHistoryDriver *d, int32_t *failReason,
                                           const char *context)
{
    if (!REDASequenceNumber_isLargest(d->ownVirtualWriter->nextSn)) {
        return 1;
    }
    PRESLog_errorContext(SUBMODULE, context, &JIX_LOG_ANY_s,
                         "no virtual sequence number after the largest");
    if (failReason != nullptr) *failReason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR;
    return 0;
}

PRESWriterHistoryDriverVirtualWriterInfo *PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(
    PRESWriterHistoryDriver *d, int32_t *failReason, PRESOriginalWriterInfo *info,
    int skipOrderCheck)
{
    if (failReason != nullptr) *failReason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR;
    PRESWriterHistoryDriverVirtualWriterInfo *entry;
    if (!isZero(info->writerGuid) && MIGRtpsGuid_compare(&info->writerGuid, &d->virtualGuid) != 0) {
        PRESWriterHistoryDriverVirtualWriterInfo key;
        key.virtualGuid = info->writerGuid;
        REDASkiplistNode *node = REDASkiplist_findNodeEA(&d->virtualWriterList, &key);
        entry = node != nullptr ? static_cast<PRESWriterHistoryDriverVirtualWriterInfo *>(node->userData)
                                : addEntry(d, info->writerGuid, failReason);
        if (entry == nullptr) return nullptr;
    } else {
        info->writerGuid = d->virtualGuid;
        entry = d->ownVirtualWriter;
    }
    if (skipOrderCheck) return entry;
    /* A write moves the entry's next number one past its own: the largest
     * number has no successor, so no write takes it, and an entry whose
     * next number is the largest has none left to give. */
    if (REDASequenceNumber_isLargest(entry->nextSn) ||
        REDASequenceNumber_isLargest(info->sequenceNumber)) {
        PRESLog_errorContext(SUBMODULE, kContext, &JIX_LOG_ANY_s,
                             "no virtual sequence number after the largest");
        return nullptr;
    }
    if (REDASequenceNumber_isUnknown(info->sequenceNumber)) {
        info->sequenceNumber = entry->nextSn;
        return entry;
    }
    if (REDASequenceNumber_compare(&info->sequenceNumber, &entry->nextSn) >= 0) {
        return entry;
    }
    PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, kContext, &kOutOfOrder,
                       static_cast<int>(entry->nextSn.high), static_cast<unsigned>(entry->nextSn.low));
    if (d->property.allowOutOfOrderWrite) return entry;
    if (failReason != nullptr) *failReason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_SN_ORDER;
    return nullptr;
}

void PRESWriterHistoryDriver_advanceVirtualSns(PRESWriterHistoryDriver *d,
                                               PRESWriterHistoryDriverVirtualWriterInfo *entry,
                                               const REDASequenceNumber *usedSn)
{
    if (usedSn != nullptr && REDASequenceNumber_compare(usedSn, &entry->nextSn) > 0) {
        entry->nextSn = *usedSn;
    }
    REDASequenceNumber_plusplus(&entry->nextSn);
    if (entry != d->ownVirtualWriter) REDASequenceNumber_plusplus(&d->ownVirtualWriter->nextSn);
}
