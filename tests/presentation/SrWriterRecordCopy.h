/* SrWriterRecordCopy: a test's copy of the reliable writer service's record
 * of one local writer. The service stores into that record in plain writes
 * from its event and receive threads, so the copy is taken inside the
 * record's area (as the service's own statistics getters take theirs), not
 * optimistically. Threads: any worker of the service's database; the copy
 * waits while another thread has the record open.
 * Ownership: out is the caller's. */
#ifndef TESTS_PRESENTATION_SRWRITERRECORDCOPY_H
#define TESTS_PRESENTATION_SRWRITERRECORDCOPY_H

#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterService.h"

#include "datastruct/Cursor.h"

#include <cstdint>
#include <cstring>

/* Copies the read-write area of the record c stands on into *out (when
 * positioned, that is when at is true) inside the record's area, then
 * finishes c. Returns: false when c was not positioned or the area could
 * not be entered. */
template <typename Record>
inline bool copyRecordAreaAndFinish(REDACursor *c, bool at, Record *out)
{
    bool ok = false;
    if (at) {
        const void *rw = REDACursor_modifyReadWriteArea(c, nullptr);
        if (rw != nullptr) {
            std::memcpy(static_cast<void *>(out), rw, sizeof *out);
            ok = REDACursor_finishReadWriteArea(c) != 0;
        }
    }
    REDACursor_finish(c);
    return ok;
}

/* Copies the record of writer oid into *out. Returns: false when the
 * record is absent or cannot be entered. */
inline bool copySrWriterRecord(COMMENDWriterService *srWriterService, uint32_t oid,
                               REDAWorker *worker, COMMENDSrWriterServiceWriterRW *out)
{
    auto *srw = reinterpret_cast<COMMENDSrWriterService *>(srWriterService);
    REDACursor *c = COMMENDSrWriterService_startWriterCursor(srw, 0, "test", worker);
    if (c == nullptr) return false;
    const COMMENDSrWriterServiceWriterKey key = oid;
    return copyRecordAreaAndFinish(c, REDACursor_gotoKeyEqual(c, nullptr, &key) != 0, out);
}

#endif
