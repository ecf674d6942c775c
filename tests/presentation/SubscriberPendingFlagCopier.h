/* A copier of a subscriber's data-on-readers pending flag, as the readers'
 * notice copies the subscriber's record: without its area, checked only by
 * the modification epoch, and only that flag's word. The threads suites
 * that store the flag with the subscriber's area held run it beside their
 * stores; a whole copy holds 0 or 1.
 * Threads: as RecordCopier. */
#ifndef TESTS_PRESENTATION_SUBSCRIBERPENDINGFLAGCOPIER_H
#define TESTS_PRESENTATION_SUBSCRIBERPENDINGFLAGCOPIER_H

#include "presentation/PsServiceImpl.h"

#include "RecordCopierSupport.h"

#include <cstddef>
#include <cstdint>

namespace jixtest {

/* The copier of subscriber's pending flag through the reader-group cursor
 * slot; started by the caller. */
inline RecordCopier<PRESPsServiceReaderGroupRW>
subscriberPendingFlagCopier(REDAWorkerFactory *factory, REDACursorPerWorker *slot,
                            REDAWeakReference subscriber)
{
    return RecordCopier<PRESPsServiceReaderGroupRW>(
        factory, slot, {subscriber},
        [](const PRESPsServiceReaderGroupRW &rw) {
            return rw.group.dataOnReadersPending == 0 || rw.group.dataOnReadersPending == 1;
        },
        static_cast<int>(offsetof(PRESPsServiceReaderGroupRW, group) +
                         offsetof(PRESPsReaderGroup, dataOnReadersPending)),
        static_cast<int>(sizeof(int32_t)));
}

} // namespace jixtest

#endif
