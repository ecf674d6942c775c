/* PsReaderWriterStatus: the communication statuses of local writers and
 * readers: get with or without clearing, set, and the status changes.
 *
 * Design notes.
 * 1. One description per status (PsReaderWriterImpl.h) gives the record's
 *    place in the endpoint's area and its change counts; every getter,
 *    setter and the dispatch go through it, so the thirteen records share
 *    one body each for get, set and changes.
 * 2. The record's area is held from the copy to the clearing, so a receive
 *    or event thread cannot add an increment in between that the clearing
 *    would lose.
 * 3. Peaks (current count peak, unacknowledged sample count peak) are not
 *    change counts: no get clears them. */
#include "presentation/PsReaderWriterImpl.h"

#include "presentation/PresentationTypes.h"

#include <cstring>

/* One entry: the record FIELD of the area AREA, its bit, the bits a
 * clearing get resets, the record's type and its change counts. */
#define ENTRY(AREA, FIELD, BIT, RESET, TYPE, READABLE, ...)                 \
    {                                                                       \
        BIT, RESET, static_cast<uint32_t>(offsetof(AREA, statuses.FIELD)),  \
            static_cast<uint32_t>(sizeof(TYPE)), CHANGE_COUNT(__VA_ARGS__), \
            {CHANGES(TYPE, __VA_ARGS__)}, READABLE                          \
    }
#define CHANGE_COUNT(...) CHANGES_N(__VA_ARGS__, 4, 3, 2, 1)
#define AT(TYPE, FIELD) static_cast<uint32_t>(offsetof(TYPE, FIELD))
#define CHANGES(TYPE, ...) \
    CHANGES_N(__VA_ARGS__, CHANGES4, CHANGES3, CHANGES2, CHANGES1)(TYPE, __VA_ARGS__)
#define CHANGES_N(A, B, C, D, NAME, ...) NAME
#define CHANGES1(T, A) AT(T, A)
#define CHANGES2(T, A, B) AT(T, A), AT(T, B)
#define CHANGES3(T, A, B, C) AT(T, A), AT(T, B), AT(T, C)
#define CHANGES4(T, A, B, C, D) AT(T, A), AT(T, B), AT(T, C), AT(T, D)

#define READER(FIELD, BIT, TYPE, READABLE, ...) \
    ENTRY(PRESPsServiceReaderRW, FIELD, BIT, BIT, TYPE, READABLE, __VA_ARGS__)
#define WRITER(FIELD, BIT, RESET, TYPE, ...) \
    ENTRY(PRESPsServiceWriterRW, FIELD, BIT, RESET, TYPE, 0, __VA_ARGS__)

const PRESPsStatusDescription PRES_PS_READER_STATUSES[PRES_PS_READER_STATUS_COUNT] = {
    READER(sampleLost, PRES_STATUS_SAMPLE_LOST, PRESSampleLostStatus, 0, totalCountChange),
    /* Readable while the reader is being destroyed. */
    READER(sampleRejected, PRES_STATUS_SAMPLE_REJECTED, PRESSampleRejectedStatus, 1,
           totalCountChange),
    READER(requestedIncompatibleQos, PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS,
           PRESIncompatibleQosStatus, 0, totalCountChange),
    READER(requestedDeadlineMissed, PRES_STATUS_REQUESTED_DEADLINE_MISSED, PRESDeadlineMissedStatus,
           0, totalCountChange),
    READER(livelinessChanged, PRES_STATUS_LIVELINESS_CHANGED, PRESLivelinessChangedStatus, 0,
           aliveCountChange, notAliveCountChange),
    READER(subscriptionMatched, PRES_STATUS_SUBSCRIPTION_MATCHED, PRESMatchStatus, 0,
           totalCountChange, currentCountChange),
};

const PRESPsStatusDescription PRES_PS_WRITER_STATUSES[PRES_PS_WRITER_STATUS_COUNT] = {
    WRITER(offeredDeadlineMissed, PRES_STATUS_OFFERED_DEADLINE_MISSED,
           PRES_STATUS_OFFERED_DEADLINE_MISSED, PRESDeadlineMissedStatus, totalCountChange),
    WRITER(offeredIncompatibleQos, PRES_STATUS_OFFERED_INCOMPATIBLE_QOS,
           PRES_STATUS_OFFERED_INCOMPATIBLE_QOS, PRESIncompatibleQosStatus, totalCountChange),
    WRITER(livelinessLost, PRES_STATUS_LIVELINESS_LOST, PRES_STATUS_LIVELINESS_LOST,
           PRESLivelinessLostStatus, totalCountChange),
    /* A clearing get resets liveliness changed (0x10) with it. */
    WRITER(reliableReaderActivityChanged, PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED,
           PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED | PRES_STATUS_LIVELINESS_CHANGED,
           PRESReliableReaderActivityChangedStatus, activeCountChange, inactiveCountChange),
    WRITER(publicationMatched, PRES_STATUS_PUBLICATION_MATCHED, PRES_STATUS_PUBLICATION_MATCHED,
           PRESMatchStatus, totalCountChange, currentCountChange),
    WRITER(reliableWriterCacheChanged, PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED,
           PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED, PRESReliableWriterCacheChangedStatus,
           events[0].totalCountChange, events[1].totalCountChange, events[2].totalCountChange,
           events[3].totalCountChange),
    WRITER(serviceRequestAccepted, PRES_STATUS_SERVICE_REQUEST_ACCEPTED,
           PRES_STATUS_SERVICE_REQUEST_ACCEPTED, PRESServiceRequestAcceptedStatus, totalCountChange,
           currentCountChange),
};

#undef READER
#undef WRITER
#undef ENTRY
#undef CHANGE_COUNT
#undef AT
#undef CHANGES
#undef CHANGES_N
#undef CHANGES1
#undef CHANGES2
#undef CHANGES3
#undef CHANGES4

void PRESPsStatus_clearChanges(const PRESPsStatusDescription &status, void *record)
{
    for (int i = 0; i < status.changeCountCount; ++i) {
        const int32_t zero = 0;
        std::memcpy(static_cast<char *>(record) + status.changeCounts[i], &zero, sizeof zero);
    }
}

bool PRESPsStatus_hasChanges(const PRESPsStatusDescription &status, const void *record)
{
    for (int i = 0; i < status.changeCountCount; ++i) {
        int32_t count;
        std::memcpy(&count, static_cast<const char *>(record) + status.changeCounts[i],
                    sizeof count);
        if (count != 0) return true;
    }
    return false;
}

namespace {

/* The road of one endpoint kind: its cursor, table and handle. */
struct Endpoint {
    REDACursorPerWorker *perWorker;
    const char *table;
    const REDAWeakReference *selfWR;
};

Endpoint endpointOf(PRESPsReader *r)
{
    return {r->service->readerCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER, &r->selfWR};
}
Endpoint endpointOf(PRESPsWriter *w)
{
    return {w->service->writerCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER, &w->selfWR};
}

template <typename Handle>
int getStatus(Handle *h, const PRESPsStatusDescription &status, void *statusOut, int clearFlag,
              const char *context, REDAWorker *worker)
{
    const Endpoint e = endpointOf(h);
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    void *area = PRESPsService_openRecordOnFrame(frame, e.perWorker, e.selfWR, e.table, &cursor);
    if (area == nullptr) return 0;
    Handle *handle = static_cast<Handle *>(area); /* h itself, read under the area */
    if (!status.destroyedReadable && PRESPsService_isDestroyedState(handle->state)) {
        PRESPsService_logDestroyed(e.table, context);
        frame.finish();
        return 0;
    }
    void *record = PRESPsStatus_record(status, area);
    std::memcpy(statusOut, record, status.size);
    if (clearFlag) {
        PRESPsStatus_clearChanges(status, record);
        PRESStatusCondition_reset_trigger(&handle->statusCondition, status.resetBits, worker);
    }
    frame.finish();
    return 1;
}

/* testState: writers refuse states 2 and 3; readers are not tested. */
template <typename Handle>
int setStatus(Handle *h, int *failReason, const PRESPsStatusDescription &status, const void *source,
              bool testState, const char *context, REDAWorker *worker)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    const Endpoint e = endpointOf(h);
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    void *area = PRESPsService_openRecordOnFrame(frame, e.perWorker, e.selfWR, e.table, &cursor);
    if (area == nullptr) return 0;
    if (testState && PRESPsService_isDestroyedState(static_cast<Handle *>(area)->state)) {
        PRESPsService_logDestroyed(e.table, context);
        frame.finish();
        return 0;
    }
    std::memcpy(PRESPsStatus_record(status, area), source, status.size);
    frame.finish();
    return 1;
}

/* The bits of the pending flags that stand in for records: a reader's data
 * available; a writer has none. */
PRESStatusMask pendingBits(const PRESPsReader *r)
{
    return r->dataAvailablePending ? PRES_STATUS_DATA_AVAILABLE : 0;
}
PRESStatusMask pendingBits(const PRESPsWriter *) { return 0; }

template <typename Handle, int Count>
PRESStatusMask statusChanges(Handle *h, const PRESPsStatusDescription (&statuses)[Count],
                             const char *context, REDAWorker *worker)
{
    const Endpoint e = endpointOf(h);
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    void *area = PRESPsService_openRecordOnFrame(frame, e.perWorker, e.selfWR, e.table, &cursor);
    if (area == nullptr) return 0;
    PRESStatusMask changes = 0;
    const Handle *handle = static_cast<const Handle *>(area);
    if (handle->state == PRES_PS_ENTITY_STATE_ENABLED) {
        changes = pendingBits(handle);
        for (const PRESPsStatusDescription &status : statuses) {
            if (PRESPsStatus_hasChanges(status, PRESPsStatus_record(status, area))) {
                changes |= status.bit;
            }
        }
    }
    frame.finish();
    return changes;
}

const PRESPsStatusDescription &readerStatus(PRESPsReaderStatusKind kind)
{
    return PRES_PS_READER_STATUSES[kind];
}
const PRESPsStatusDescription &writerStatus(PRESPsWriterStatusKind kind)
{
    return PRES_PS_WRITER_STATUSES[kind];
}

}  // namespace

/* ========================================================================
 * Gets */

#define READER_GET(NAME, TYPE, KIND)                                                             \
    int PRESPsReader_##NAME(PRESPsReader *r, TYPE *statusOut, int clearFlag, REDAWorker *worker) \
    {                                                                                            \
        return getStatus(r, readerStatus(KIND), statusOut, clearFlag, "PRESPsReader_" #NAME,     \
                         worker);                                                                \
    }
#define WRITER_GET(NAME, TYPE, KIND)                                                             \
    int PRESPsWriter_##NAME(PRESPsWriter *w, TYPE *statusOut, int clearFlag, REDAWorker *worker) \
    {                                                                                            \
        return getStatus(w, writerStatus(KIND), statusOut, clearFlag, "PRESPsWriter_" #NAME,     \
                         worker);                                                                \
    }

READER_GET(getSampleLostStatus, PRESSampleLostStatus, PRES_PS_READER_SAMPLE_LOST)
READER_GET(getSampleRejectedStatus, PRESSampleRejectedStatus, PRES_PS_READER_SAMPLE_REJECTED)
READER_GET(getRequestedIncompatibleQosStatus, PRESIncompatibleQosStatus,
           PRES_PS_READER_REQUESTED_INCOMPATIBLE_QOS)
READER_GET(getRequestedDeadlineMissedStatus, PRESDeadlineMissedStatus,
           PRES_PS_READER_REQUESTED_DEADLINE_MISSED)
READER_GET(getLivelinessChangedStatus, PRESLivelinessChangedStatus,
           PRES_PS_READER_LIVELINESS_CHANGED)
READER_GET(getSubscriptionMatchStatus, PRESMatchStatus, PRES_PS_READER_SUBSCRIPTION_MATCHED)
WRITER_GET(getOfferedDeadlineMissedStatus, PRESDeadlineMissedStatus,
           PRES_PS_WRITER_OFFERED_DEADLINE_MISSED)
WRITER_GET(getOfferedIncompatibleQosStatus, PRESIncompatibleQosStatus,
           PRES_PS_WRITER_OFFERED_INCOMPATIBLE_QOS)
WRITER_GET(getLivelinessLostStatus, PRESLivelinessLostStatus, PRES_PS_WRITER_LIVELINESS_LOST)
WRITER_GET(getLivelinessChangedStatus, PRESReliableReaderActivityChangedStatus,
           PRES_PS_WRITER_RELIABLE_READER_ACTIVITY_CHANGED)
WRITER_GET(getPublicationMatchStatus, PRESMatchStatus, PRES_PS_WRITER_PUBLICATION_MATCHED)
WRITER_GET(getPublicationReliableQueueStatus, PRESReliableWriterCacheChangedStatus,
           PRES_PS_WRITER_RELIABLE_WRITER_CACHE_CHANGED)
WRITER_GET(getServiceRequestAcceptedStatus, PRESServiceRequestAcceptedStatus,
           PRES_PS_WRITER_SERVICE_REQUEST_ACCEPTED)

/* ========================================================================
 * Sets */

#define READER_SET(NAME, TYPE, KIND)                                                              \
    int PRESPsReader_##NAME(PRESPsReader *r, int *failReason, const TYPE *status,                 \
                            REDAWorker *worker)                                                   \
    {                                                                                             \
        return setStatus(r, failReason, readerStatus(KIND), status, false, "PRESPsReader_" #NAME, \
                         worker);                                                                 \
    }
#define WRITER_SET(NAME, TYPE, KIND)                                                             \
    int PRESPsWriter_##NAME(PRESPsWriter *w, int *failReason, const TYPE *status,                \
                            REDAWorker *worker)                                                  \
    {                                                                                            \
        return setStatus(w, failReason, writerStatus(KIND), status, true, "PRESPsWriter_" #NAME, \
                         worker);                                                                \
    }

READER_SET(setSampleLostStatus, PRESSampleLostStatus, PRES_PS_READER_SAMPLE_LOST)
READER_SET(setSampleRejectedStatus, PRESSampleRejectedStatus, PRES_PS_READER_SAMPLE_REJECTED)
READER_SET(setRequestedIncompatibleQosStatus, PRESIncompatibleQosStatus,
           PRES_PS_READER_REQUESTED_INCOMPATIBLE_QOS)
READER_SET(setRequestedDeadlineMissedStatus, PRESDeadlineMissedStatus,
           PRES_PS_READER_REQUESTED_DEADLINE_MISSED)
READER_SET(setLivelinessChangedStatus, PRESLivelinessChangedStatus,
           PRES_PS_READER_LIVELINESS_CHANGED)
READER_SET(setSubscriptionMatchStatus, PRESMatchStatus, PRES_PS_READER_SUBSCRIPTION_MATCHED)
WRITER_SET(setOfferedDeadlineMissedStatus, PRESDeadlineMissedStatus,
           PRES_PS_WRITER_OFFERED_DEADLINE_MISSED)
WRITER_SET(setOfferedIncompatibleQosStatus, PRESIncompatibleQosStatus,
           PRES_PS_WRITER_OFFERED_INCOMPATIBLE_QOS)
WRITER_SET(setLivelinessLostStatus, PRESLivelinessLostStatus, PRES_PS_WRITER_LIVELINESS_LOST)
WRITER_SET(setLivelinessChangedStatus, PRESReliableReaderActivityChangedStatus,
           PRES_PS_WRITER_RELIABLE_READER_ACTIVITY_CHANGED)
WRITER_SET(setPublicationMatchStatus, PRESMatchStatus, PRES_PS_WRITER_PUBLICATION_MATCHED)
WRITER_SET(setPublicationReliableQueueStatus, PRESReliableWriterCacheChangedStatus,
           PRES_PS_WRITER_RELIABLE_WRITER_CACHE_CHANGED)

#undef READER_GET
#undef WRITER_GET
#undef READER_SET
#undef WRITER_SET

int PRESPsWriter_setServiceRequestAcceptedStatus(PRESPsWriter *w,
                                                 const PRESServiceRequestAcceptedStatus *status,
                                                 REDAWorker *worker)
{
    return setStatus(w, nullptr, writerStatus(PRES_PS_WRITER_SERVICE_REQUEST_ACCEPTED), status,
                     true, "PRESPsWriter_setServiceRequestAcceptedStatus", worker);
}

/* ========================================================================
 * Status changes */

PRESStatusMask PRESPsReader_getStatusChange(PRESPsReader *r, REDAWorker *worker)
{
    return statusChanges(r, PRES_PS_READER_STATUSES, "PRESPsReader_getStatusChange", worker);
}

PRESStatusMask PRESPsWriter_getStatusChange(PRESPsWriter *w, REDAWorker *worker)
{
    return statusChanges(w, PRES_PS_WRITER_STATUSES, "PRESPsWriter_getStatusChange", worker);
}
