/* WriterLastSn: the last sequence number a local writer's history holds,
 * read from the service's writer table, for tests that count what a
 * builtin writer wrote.
 *
 * Threads: the caller's worker, outside every area. Ownership: nothing
 * is kept. */
#ifndef TESTS_PRESENTATION_WRITERLASTSN_H
#define TESTS_PRESENTATION_WRITERLASTSN_H

#include "presentation/CursorTestSupport.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/WriterHistoryDriver.h"

#include <cstdint>

/* Returns: writer's last available sequence number, -1 when it has
 * none or its record cannot be read. */
inline int64_t PRESPsServiceTest_lastSn(PRESPsService *service, PRESPsWriter *writer,
                                       REDAWorker *worker)
{
    int64_t out = -1;
    REDACursor *c = PRESTest_startCursor(service->writerCursor[0], "w", worker);
    if (c == nullptr) return out;
    if (REDACursor_gotoWeakReference(c, nullptr, &writer->selfWR)) {
        auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw != nullptr && rw->historyDriver != nullptr) {
            REDASequenceNumber sn = {0, 0};
            const int32_t *sessions = PRESWriterHistoryDriver_getSessions(rw->historyDriver);
            if (PRESWriterHistoryDriver_getLastAvailableSn(rw->historyDriver, &sn, 1, sessions)) {
                out = static_cast<int64_t>(sn.high) * 4294967296LL + sn.low;
            }
        }
        if (rw != nullptr) REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);
    return out;
}

#endif
