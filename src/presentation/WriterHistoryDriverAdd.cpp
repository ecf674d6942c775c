/* The write road's checks before a change goes to the history: the send
 * window, and the opening of coherent sets. */
#include "presentation/WriterHistoryDriver.h"

int PRESWriterHistoryDriver_checkSendWindow(PRESWriterHistoryDriver *d, int32_t *failReason)
{
    if (d->smallestSendWindow <= 0) return 1;
    for (int32_t i = 0; i < d->sessionCount; ++i) {
        int32_t count = 0;
        const int rc = d->plugin->getNonReclaimableSamplesCount(d->plugin, &count, d->history, 1,
                                                                &d->sessionIds[i]);
        if (rc != WRITERHISTORY_RETCODE_OK) {
            const int32_t reason = PRESWriterHistoryDriver_getAndLogCollatorFailReason(
                "PRESWriterHistoryDriver_checkSendWindow", rc, "get_non_reclaimable_samples_count");
            if (failReason != nullptr) *failReason = reason;
            return 0;
        }
        if (count >= d->smallestSendWindow) {
            if (failReason != nullptr) *failReason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL;
            return 0;
        }
    }
    return 1;
}

int32_t PRESWriterHistoryDriver_beginCoherentChanges(PRESWriterHistoryDriver *d)
{
    const int rc = d->plugin->beginCoherentChanges(d->plugin, d->history);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        return PRESWriterHistoryDriver_getAndLogCollatorFailReason(
            "PRESWriterHistoryDriver_beginCoherentChanges", rc, "begin_coherent_changes");
    }
    d->coherentSetOpen = 1;
    return 0;
}
