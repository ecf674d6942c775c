/* PsWriterTrailingReader: the report of the matched readers that hold a
 * writer back (PsWriterAckWait.h).
 *
 * Design notes.
 * 1. The writer's matches are the records of "pres writer matching
 *    remote reader" whose local object id is the writer's; the walk reads
 *    them in table order (a diagnostic after a time-out, so the whole
 *    table is read).
 * 2. The value a session is compared with is the number of its oldest
 *    sample the history cannot reclaim (0 when it keeps none): the
 *    sample a blocked write waits to see acknowledged. */
#include "presentation/PsWriterAckWait.h"

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceLink.h"
#include "presentation/WriterHistoryDriver.h"

#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsReaderWriter_logTrailingReader";
/* The match cursor apart from those the write road and linking hold. */
constexpr int TRAILING_MATCH_SLOT = PRES_PS_SERVICE_MATCH_CURSOR_COUNT - 1;

bool equalNonZero(const REDASequenceNumber &a, const REDASequenceNumber &b)
{
    return (a.high != 0 || a.low != 0) && a.high == b.high && a.low == b.low;
}

}  // namespace

int32_t PRESPsReaderWriter_logTrailingReader(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                             REDAWorker *worker)
{
    const int32_t sessions = rw->write.capacity;
    COMMENDWriterService *srw = service->srWriterService;
    if (sessions < 1 || rw->historyDriver == nullptr || rw->sessions.registration == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, "sessions");
        return 0;
    }
    REDASequenceNumber *oldest = nullptr;
    JIXOsapiHeap_allocateArray(&oldest, sessions, REDASequenceNumber);
    if (oldest == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, sessions, 8);
        return 0;
    }
    for (int32_t s = 0; s < sessions; ++s) {
        int32_t session = s;
        int32_t kept = 0;
        JIXNtpTime at = {0, 0};
        oldest[s] = {0, 0};
        if (PRESWriterHistoryDriver_getNonReclaimableCount(rw->historyDriver, &kept, 1, &session) &&
            kept > 0 &&
            !PRESWriterHistoryDriver_getFirstNonReclaimableSn(rw->historyDriver, &oldest[s], &at, 1,
                                                              &session, worker)) {
            oldest[s] = {0, 0};
        }
    }
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *c = frame.start(service->writerReaderMatchCursor[TRAILING_MATCH_SLOT],
                                PRES_PS_SERVICE_TABLE_NAME_WRR);
    int32_t matched = 0;
    int32_t trailing = 0;
    bool failed = c == nullptr;
    if (c != nullptr) {
        REDACursor_gotoTopFnc(c);
        while (!failed && REDACursor_gotoNextFnc(c)) {
            const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(c));
            if (key == nullptr || key->localOid != rw->writer.guid.objectId) continue;
            PRESPsServiceMatchingRW m;
            if (!REDACursor_copyReadWriteArea(c, nullptr, &m, sizeof m, 0, 0) ||
                !PRESPsService_isMatchedState(m.state)) {
                continue;
            }
            ++matched;
            for (int32_t s = 0; s < sessions && srw != nullptr; ++s) {
                COMMENDMatchedSubscriptionStatistics stats;
                std::memset(&stats, 0, sizeof stats);
                if (!srw->getMatchedSubscriptionStatistics(srw, &stats, &key->remoteGuid,
                                                           &rw->sessions.registration[s].reliable,
                                                           0, worker)) {
                    PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                           "srw getMatchedSubscriptionStatistics");
                    failed = true;
                    break;
                }
                if (equalNonZero(stats.last_available_sample_sequence_number, oldest[s])) {
                    ++trailing;
                    PRESPsService_logWriterStatusInfo(service, rw, m.state, &key->remoteGuid,
                                                      PRES_PS_SERVICE_WRITER_STATUS_TIMEOUT,
                                                      worker);
                    break;
                }
            }
        }
        frame.finish();
    }
    if (!failed) {
        if (matched == 0) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s, "no matched readers found");
        } else if (trailing == 0) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s,
                                   "unable to find trailing reader causing writer timeout");
        }
    }
    JIXOsapiHeap_freeArray(oldest);
    return trailing;
}

int32_t PRESPsReaderWriter_logTrailingReaderRemote(PRESPsService *service,
                                                   PRESPsServiceWriterRW *rw, REDAWorker *worker)
{
    if ((PRESLog_g_instrumentationMask & JIX_LOG_BIT_REMOTE) == 0) return 0;
    return PRESPsReaderWriter_logTrailingReader(service, rw, worker);
}
