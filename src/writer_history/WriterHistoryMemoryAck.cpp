/* In-memory writer history: protocol acknowledgment and reclamation. A
 * session sample becomes acknowledged when the reliability protocol (or a
 * best-effort path) says so, and reclaimable when its keep duration is over;
 * once both hold in every session of an entry and the entry has no
 * application or durable acknowledgment pending, the entry is acknowledged
 * out of the history: removed (keepAcknowledgedSamples 0) or kept as
 * reclaimable for replacement (keepAcknowledgedSamples 1).
 *
 * Design notes
 *  - The walks look the next session sample up by SN after every step, so
 *    a sample given back while its entries leave is never touched again;
 *    they do not use the session's iteration cursor, which stays the
 *    driver's.
 *  - Application and durable acknowledgment, and the slots of their
 *    managers, live in WriterHistoryMemoryAppAck.cpp; the protocol walk
 *    hands a reader's acknowledgment to the durable part there first.
 *  - Taking an acknowledged entry out (ackSample and the walk over a
 *    session sample's entries) is WriterHistoryMemoryAckSample.cpp's: both
 *    kinds of acknowledgment end there. */
#include "writer_history/WriterHistoryMemory.h"

#include "writer_history/WriterHistoryLog.h"

#include "platform/Invariant.h"

namespace {

constexpr int MEMORY_BIT = WRITERHISTORY_SUBMODULE_MASK_MEMORY;

#define ACK_ERROR(CONTEXT, ...) \
    WriterHistoryLog_logContext(JIX_LOG_BIT_EXCEPTION, MEMORY_BIT, (CONTEXT), __VA_ARGS__)
#define ACK_WARN(CONTEXT, ...) \
    WriterHistoryLog_logContext(JIX_LOG_BIT_WARN, MEMORY_BIT, (CONTEXT), __VA_ARGS__)

const char *const CHANGE_CONTEXT = "WriterHistoryMemoryPlugin_changeFirstReclaimableSn";

}  // namespace

/* ------------------------------------------------------------------------
 * Protocol acknowledgment */

int WriterHistoryMemoryPlugin_changeFirstNonReclaimableSn(
    VEXA_WriterHistory_Plugin *plugin, int *changed, REDASequenceNumber *firstUnackedVirtualSn,
    void *handle, int32_t sessionIndex, const MIGRtpsGuid *reader, int readerOnly,
    const REDASequenceNumber *firstUnackedSn, const JIXNtpTime *now)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *changed = 0;
    const JIXNtpTime time = WriterHistoryMemory_currentTime(h, now);
    if (REDASequenceNumber_isZero(*firstUnackedSn)) return WRITERHISTORY_RETCODE_OK;
    /* 3. What a durable subscription's reader received. */
    int reevaluateDurable = 0;
    if (WriterHistoryMemory_protocolAckDurableState(h, &reevaluateDurable, reader, sessionIndex,
                                                    firstUnackedSn) != 0) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!readerOnly) {
        WriterHistorySessionManager *store = h->sessionManager;
        WriterHistorySession *session = &store->sessions[sessionIndex];
        /* The walk resumes where the last one ended, not past the highest
         * SN acknowledged: a sample acknowledged out of turn (its instance
         * purged, or made reclaimable on its own) says nothing of those
         * before it. */
        REDASequenceNumber at = REDASequenceNumber_successor(session->protocolAckedSn);
        if (firstUnackedVirtualSn != nullptr) *firstUnackedVirtualSn = h->nextSn;
        for (;;) {
            WriterHistorySessionSample *s = nullptr;
            WriterHistorySessionManager_findSampleBySn(store, &s, &at, sessionIndex, nullptr);
            if (s == nullptr) break;
            if (REDASequenceNumber_compare(&s->sn, firstUnackedSn) >= 0) {
                if (firstUnackedVirtualSn != nullptr) *firstUnackedVirtualSn = s->virtualSn;
                break;
            }
            at = REDASequenceNumber_successor(s->sn);
            session->protocolAckedSn = s->sn;
            /* A sample reclaimable from before is visited too: an entry of
             * it that waited for older samples of its instance may go now. */
            WriterHistoryMemory_forceAckSessionSample(h, s);
            if (!s->reclaimable) continue;
            int sampleChanged = 0;
            if (WriterHistoryMemory_ackSampleEntries(plugin, &sampleChanged, h, s, 1, 1, &time,
                                                     CHANGE_CONTEXT) != 0) {
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (sampleChanged) *changed = 1;
        }
    }
    if (reevaluateDurable) {
        int durableChanged = 0;
        if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(plugin, h, 0, 0, &durableChanged,
                                                                &time) != 0) {
            ACK_ERROR(CHANGE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "change dur ack state");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (durableChanged) *changed = 1;
    }
    /* The purges' own changes are not the caller's. */
    return WriterHistoryMemory_autopurgeAfterAck(plugin, h, time, 1, CHANGE_CONTEXT);
}

int WriterHistoryMemoryPlugin_makeSampleReclaimable(VEXA_WriterHistory_Plugin *plugin,
                                                    int *changed, void *handle, void *record,
                                                    int32_t sessionIndex,
                                                    const REDASequenceNumber *sn,
                                                    const JIXNtpTime *now)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_makeReclaimable";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *changed = 0;
    const JIXNtpTime time = WriterHistoryMemory_currentTime(h, now);
    WriterHistorySessionSample *s = static_cast<WriterHistorySessionSample *>(record);
    if (s == nullptr) {
        const int r = WriterHistorySessionManager_findSample(h->sessionManager, &s, nullptr,
                                                             nullptr, nullptr, nullptr,
                                                             sessionIndex, sn, nullptr);
        if (r != 0 || s == nullptr) {
            ACK_WARN(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "find session sample");
            return r == WRITERHISTORY_RETCODE_NO_SAMPLE ? r : WRITERHISTORY_RETCODE_ERROR;
        }
    }
    WriterHistoryMemory_makeSessionSampleReclaimable(h, s);
    if (WriterHistoryMemory_ackSampleEntries(plugin, changed, h, s, 0, 0, &time, CONTEXT) != 0) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getNonReclaimableSamplesCount(VEXA_WriterHistory_Plugin *,
                                                            int32_t *counts, void *handle,
                                                            int32_t count,
                                                            const int32_t *sessionIds)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    for (int32_t i = 0; i < count; ++i) {
        counts[i] = sessionIds[i] == -1
                        ? h->unackedSampleCount
                        : h->sessionManager->sessions[sessionIds[i]].nonReclaimableSampleCount;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getAppAckNonReclaimableSamplesCount(VEXA_WriterHistory_Plugin *,
                                                                  int32_t *counts, void *handle,
                                                                  int32_t count,
                                                                  const int32_t *sessionIds)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    for (int32_t i = 0; i < count; ++i) {
        if (sessionIds[i] == -1) return WRITERHISTORY_RETCODE_UNSUPPORTED;
        counts[i] = h->sessionManager->sessions[sessionIds[i]].appAckNonReclaimableSampleCount;
    }
    return WRITERHISTORY_RETCODE_OK;
}
