/* PsReaderWriterImpl: what the endpoint operations' files share: the
 * description of each communication status (where its record lies in the
 * endpoint's area, its bit, its change counts), kept once in
 * PsReaderWriterStatus.cpp and read by the getters, the setters, the status
 * changes and the listener dispatch (PsReaderWriterListener.cpp); the
 * dispatch on a reader's record its caller has open; and the opener of a
 * writer's record the writer's operations use.
 * Layer: presentation. Threads: the tables are constant. */
#ifndef PRESENTATION_PSREADERWRITERIMPL_H
#define PRESENTATION_PSREADERWRITERIMPL_H

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceImpl.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstdint>

/* The most change counts one status has (the cache status' four). */
constexpr int PRES_PS_STATUS_CHANGE_COUNT_MAX = 4;

/* One status of an endpoint. */
struct PRESPsStatusDescription {
    PRESStatusMask bit;       /* the status' bit */
    PRESStatusMask resetBits; /* what a clearing get resets on the status condition */
    uint32_t offset;          /* of the record in the endpoint's read-write area */
    uint32_t size;            /* of the record */
    int32_t changeCountCount;
    uint32_t changeCounts[PRES_PS_STATUS_CHANGE_COUNT_MAX]; /* offsets in the record */
    int32_t destroyedReadable;                              /* 1: a get does not test the state */
};

/* The reader's six statuses and the writer's seven, in record order. */
enum PRESPsReaderStatusKind {
    PRES_PS_READER_SAMPLE_LOST,
    PRES_PS_READER_SAMPLE_REJECTED,
    PRES_PS_READER_REQUESTED_INCOMPATIBLE_QOS,
    PRES_PS_READER_REQUESTED_DEADLINE_MISSED,
    PRES_PS_READER_LIVELINESS_CHANGED,
    PRES_PS_READER_SUBSCRIPTION_MATCHED,
    PRES_PS_READER_STATUS_COUNT
};
enum PRESPsWriterStatusKind {
    PRES_PS_WRITER_OFFERED_DEADLINE_MISSED,
    PRES_PS_WRITER_OFFERED_INCOMPATIBLE_QOS,
    PRES_PS_WRITER_LIVELINESS_LOST,
    PRES_PS_WRITER_RELIABLE_READER_ACTIVITY_CHANGED,
    PRES_PS_WRITER_PUBLICATION_MATCHED,
    PRES_PS_WRITER_RELIABLE_WRITER_CACHE_CHANGED,
    PRES_PS_WRITER_SERVICE_REQUEST_ACCEPTED,
    PRES_PS_WRITER_STATUS_COUNT
};

extern const PRESPsStatusDescription PRES_PS_READER_STATUSES[PRES_PS_READER_STATUS_COUNT];
extern const PRESPsStatusDescription PRES_PS_WRITER_STATUSES[PRES_PS_WRITER_STATUS_COUNT];

/* The record of status in an endpoint's read-write area. */
inline void *PRESPsStatus_record(const PRESPsStatusDescription &status, void *area)
{
    return static_cast<char *>(area) + status.offset;
}
/* Sets the change counts of the record to 0. */
void PRESPsStatus_clearChanges(const PRESPsStatusDescription &status, void *record);
/* True when a change count of the record is not 0. */
bool PRESPsStatus_hasChanges(const PRESPsStatusDescription &status, const void *record);

/* PRESPsReader_callListener for a caller that has the reader's record on
 * cursor already, the group's area held beyond the cursor: *area is the
 * record's read-write area open on cursor, or NULL for the dispatch to open
 * it. The record is not looked up a second time; listeners run with the
 * area closed, as with callListener. The cursor stays the caller's, on the
 * record, with *area open again on return, or NULL when it could not be
 * opened again. Returns: as callListener; a failure to open the area is
 * logged ("!modify") under its context. */
int PRESPsReader_callListenerOnCursor(PRESPsReader *reader, REDACursor *cursor, void **area,
                                      PRESStatusMask statusMask, REDAWorker *worker);

/* A local writer's record reached through its handle: the service's
 * per-worker writer cursor of slot, the handle's weak reference, the
 * record modified (the publisher's area entered) while the object lives.
 * rw stays NULL, logged under context ("!start", "!goto WR", "!modify",
 * "already destroyed", a missing handle as a precondition), unless the
 * writer is enabled, or, with acceptCreated, created but not destroyed.
 * Used on the caller's stack by the writer's operations. */
struct PRESPsWriterRecord {
    REDACursorFrameOf<1> frame; /* holds cursor; finishes it with the record */
    REDACursor *cursor = nullptr;
    PRESPsServiceWriterRW *rw = nullptr;

    PRESPsWriterRecord(PRESPsWriter *writer, int slot, const char *context, REDAWorker *worker,
                       bool acceptCreated = false)
            : frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker)
    {
        if (writer == nullptr || writer->service == nullptr) {
            PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
            return;
        }
        auto *record = static_cast<PRESPsServiceWriterRW *>(PRESPsService_openRecordOnFrame(
            frame, writer->service->writerCursor[slot], &writer->selfWR,
            PRES_PS_SERVICE_TABLE_NAME_WRITER, &cursor));
        if (record == nullptr) return;
        const int32_t state = record->writer.state;
        const bool accepted = acceptCreated ? !PRESPsService_isDestroyedState(state)
                                            : state == PRES_PS_ENTITY_STATE_ENABLED;
        if (!accepted) {
            PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, context);
            return;
        }
        rw = record;
    }
    PRESPsWriterRecord(const PRESPsWriterRecord &) = delete;
    PRESPsWriterRecord &operator=(const PRESPsWriterRecord &) = delete;
};

#endif
