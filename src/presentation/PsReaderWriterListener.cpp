/* PsReaderWriterListener: the on-demand listener dispatch of readers,
 * writers and subscribers.
 *
 * Design notes.
 * 1. The dispatch opens the entity's record through cursor slot 2 of its
 *    table and enters the record's area (the group's) once more on its own
 *    account. Before each listener call the cursor is finished, and after
 *    it the record is found again through its reference and opened: the
 *    group's area stays held throughout, a listener that calls back into
 *    the endpoint (a clearing get, through slot 0) finds the record free,
 *    and one whose calls start slot 2 again (another endpoint's dispatch
 *    or destruction) cannot leave the dispatch on another record. An
 *    injected sample lends the dispatch
 *    its own cursor on the reader's record (slot 6), read-write area open
 *    and the group's area entered once more already: the dispatch closes
 *    the area only around each listener call, as it does on its own
 *    cursor, and gives it back open. A listener whose calls take slot 6
 *    (feeding another reader's remote writer queue) leaves that cursor
 *    finished or on another record: the dispatch then starts it again on
 *    the reader's record before opening the area.
 * 2. For one status: copy it, clear its change counts in the record, offer
 *    it level by level. The first level whose mask has the bit decides:
 *    with a listener (and its slot) it takes the status, without one nobody
 *    does. Taken: reset the status's bits on the status condition, as a
 *    clearing get does, and pulse it. Not taken: raise it and put
 *    the change counts back from the copy (the cache status: all of it).
 * 3. Data available first offers data on readers to the subscriber's level
 *    (kept in the reader's record) and the participant's, unless the
 *    reader's record says its group is not notified; then data available
 *    proper. The outcome sets both pending flags and triggers both status
 *    conditions (the reader's 0x80, the group's 0x4). The group's flag is
 *    written through the reader's pointer to it, which points into the
 *    subscriber's record, under the group's area the dispatch holds.
 *    When no level of either chain has its bit, nothing is offered: a lent
 *    dispatch of data available alone then does only the outcome, on the
 *    caller's open area, without the dispatch's own record. */
#include "presentation/PsReaderWriterImpl.h"

#include "presentation/PresentationTypes.h"

#include "datastruct/Cursor.h"
#include "datastruct/RedaLog.h"

#include <cstring>

namespace {

constexpr int LISTENER_SLOT = 2;
/* The subscriber's record: the group table's last slot, apart from the
 * listener slot, on which the service-listener walk holds both group
 * tables locked while it calls listeners, so a listener may make its
 * subscriber call its own. The group walks and removals that share the
 * last slot need the table area, which no listener may take. */
constexpr int GROUP_LISTENER_SLOT = PRES_PS_SERVICE_GROUP_CURSOR_COUNT - 1;

/* Room for a copy of any status record. */
constexpr size_t STATUS_COPY_SIZE = 128;
static_assert(sizeof(PRESIncompatibleQosStatus) <= STATUS_COPY_SIZE &&
                  sizeof(PRESReliableWriterCacheChangedStatus) <= STATUS_COPY_SIZE &&
                  sizeof(PRESMatchStatus) <= STATUS_COPY_SIZE &&
                  sizeof(PRESServiceRequestAcceptedStatus) <= STATUS_COPY_SIZE &&
                  sizeof(PRESLivelinessChangedStatus) <= STATUS_COPY_SIZE &&
                  sizeof(PRESReliableReaderActivityChangedStatus) <= STATUS_COPY_SIZE &&
                  sizeof(PRESSampleRejectedStatus) <= STATUS_COPY_SIZE,
              "status copy");

uint32_t kindOf(const MIGRtpsGuid &guid) { return guid.objectId & 0xFFu; }

bool participantServesReader(const PRESPsReader *r)
{
    const uint32_t kind = kindOf(r->guid);
    return kind != PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYLESS_READER &&
           kind != PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYED_READER;
}
bool participantServesGroup(const PRESPsReaderGroup *g)
{
    return kindOf(g->guid) != PRES_ENTITY_KIND_BUILTIN_TOPIC_SUBSCRIBER;
}

/* The record open for the dispatch (design note 1): its cursor on a
 * frame whose lines go under context, or a cursor lent by the caller. */
struct Dispatch {
    /* Ownership: borrows context and worker while open. */
    Dispatch(const char *context, REDAWorker *worker)
            : frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker), context(context)
    {
    }
    REDACursorFrameOf<1> frame; /* holds cursor unless it is lent */
    REDACursorPerWorker *perWorker = nullptr; /* the own cursor's slot; NULL when lent */
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID; /* the record, own cursor or lent */
    REDACursor *cursor = nullptr;
    void *area = nullptr; /* the read-write area; valid while the cursor runs */
    REDAExclusiveArea *groupEA = nullptr; /* entered by the dispatch; NULL on a lent cursor */
    const char *table = nullptr;
    const char *context;
    bool broken = false; /* the area could not be opened again */
    void **lentArea = nullptr; /* the caller's cursor and open area, given back here; else NULL */
};

bool openDispatch(Dispatch *d, REDACursorPerWorker *perWorker, const REDAWeakReference *wr,
                  const char *table, REDAWorker *worker)
{
    d->table = table;
    d->perWorker = perWorker;
    d->record = *wr;
    d->area = PRESPsService_openRecordOnFrame(d->frame, perWorker, wr, table, &d->cursor);
    if (d->area == nullptr) return false;
    d->groupEA = REDACursor_getRecordEAFnc(d->cursor);
    /* Held by the worker already: this entry only counts. */
    REDAWorker_enterExclusiveArea(worker, nullptr, d->groupEA);
    return true;
}

/* The same on a cursor the caller keeps on the record of wr with the
 * group's area held: its read-write area *area when open, else opened
 * here. */
bool openLentDispatch(Dispatch *d, REDACursor *cursor, void **area, const REDAWeakReference *wr,
                      const char *table)
{
    d->cursor = cursor;
    d->record = *wr;
    d->area = *area;
    d->table = table;
    d->lentArea = area;
    if (d->area == nullptr) d->area = REDACursor_modifyReadWriteArea(cursor, nullptr);
    if (d->area == nullptr) {
        PRESPsService_logError(d->context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
        return false;
    }
    return true;
}

/* A lent cursor goes back on the record with its area open, or NULL in
 * *lentArea when the area could not be opened again. */
void closeDispatch(Dispatch *d, REDAWorker *worker)
{
    if (d->lentArea != nullptr) {
        *d->lentArea = d->broken ? nullptr : d->area;
        return;
    }
    d->frame.finish();
    REDAWorker_leaveExclusiveArea(worker, nullptr, d->groupEA);
}

/* Runs call with the read-write area closed and opens it again; the own
 * cursor is finished meanwhile and the record found again (design note 1). */
template <typename Call>
void callClosed(Dispatch *d, Call call)
{
    if (d->lentArea == nullptr) {
        d->frame.finish();
        call();
        d->area = PRESPsService_openRecordOnFrame(d->frame, d->perWorker, &d->record, d->table,
                                                  &d->cursor);
        if (d->area == nullptr) d->broken = true;
        return;
    }
    const auto *at = d->cursor->current;
    REDACursor_finishReadWriteArea(d->cursor);
    call();
    if ((d->cursor->flags & REDA_CURSOR_FLAG_STARTED) == 0 || d->cursor->current != at) {
        /* the call took the lent cursor's slot and left it elsewhere */
        if ((d->cursor->flags & REDA_CURSOR_FLAG_STARTED) == 0 &&
            !REDACursor_startFnc(d->cursor, nullptr)) {
            PRESPsService_logError(d->context, &REDA_LOG_CURSOR_START_FAILURE_s, d->table);
            d->broken = true;
            return;
        }
        if (!REDACursor_gotoWeakReference(d->cursor, nullptr, &d->record)) {
            PRESPsService_logError(d->context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, d->table);
            d->broken = true;
            return;
        }
    }
    if (REDACursor_modifyReadWriteArea(d->cursor, nullptr) == nullptr) {
        PRESPsService_logError(d->context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, d->table);
        d->broken = true;
    }
}

/* One level of a chain: a listener record and its mask. */
template <typename Listener>
struct Level {
    Listener *listener;
    PRESStatusMask mask;
};

/* Calls slot of listener with entity and status. Returns: false when the
 * listener or its slot is missing (nothing called). */
template <typename Listener, typename Entity, typename Status,
          void (*Listener::*Slot)(Listener *, Entity *, const Status *, REDAWorker *)>
bool callSlot(Listener *listener, Entity *entity, const void *status, REDAWorker *worker)
{
    if (listener == nullptr || listener->*Slot == nullptr) return false;
    (listener->*Slot)(listener, entity, static_cast<const Status *>(status), worker);
    return true;
}

template <typename Listener, typename Entity>
using SlotCall = bool (*)(Listener *, Entity *, const void *, REDAWorker *);

/* Offers status to the levels in order (design note 2). Returns: taken. */
template <typename Listener, typename Entity, int Count>
bool offer(Dispatch *d, const Level<Listener> (&levels)[Count], PRESStatusMask bit,
           SlotCall<Listener, Entity> call, Entity *entity, const void *status, REDAWorker *worker)
{
    for (const Level<Listener> &level : levels) {
        if (!(level.mask & bit)) continue;
        bool taken = false;
        if (level.listener != nullptr) {
            callClosed(d, [&] { taken = call(level.listener, entity, status, worker); });
        }
        return taken;
    }
    return false;
}

/* The chain of one status with a record (design note 2). */
template <typename Listener, typename Entity, int Count>
void dispatchStatus(Dispatch *d, const PRESPsStatusDescription &description,
                    const Level<Listener> (&levels)[Count], SlotCall<Listener, Entity> call,
                    Entity *entity, PRESStatusCondition *condition, bool restoreWhole,
                    REDAWorker *worker)
{
    alignas(8) unsigned char copy[STATUS_COPY_SIZE];
    void *record = PRESPsStatus_record(description, d->area);
    std::memcpy(copy, record, description.size);
    PRESPsStatus_clearChanges(description, record);
    const bool taken = offer(d, levels, description.bit, call, entity, copy, worker);
    if (d->broken) return;
    if (taken) {
        /* Read by the listener as by a clearing get (design note 2). */
        PRESStatusCondition_reset_trigger(condition, description.resetBits, worker);
        PRESStatusCondition_trigger(condition, description.bit, 1, worker);
        return;
    }
    PRESStatusCondition_trigger(condition, description.bit, 0, worker);
    if (restoreWhole) {
        std::memcpy(record, copy, description.size);
        return;
    }
    for (int i = 0; i < description.changeCountCount; ++i) {
        const uint32_t at = description.changeCounts[i];
        std::memcpy(static_cast<char *>(record) + at, copy + at, sizeof(int32_t));
    }
}

/* ------------------------------------------------------------------------
 * Readers */

struct ReaderStatus {
    PRESPsReaderStatusKind kind;
    SlotCall<PRESPsReaderListener, PRESPsReader> call;
};

/* In dispatch order, each with its slot. */
const ReaderStatus READER_DISPATCH[] = {
    {PRES_PS_READER_REQUESTED_DEADLINE_MISSED,
     callSlot<PRESPsReaderListener, PRESPsReader, PRESDeadlineMissedStatus,
              &PRESPsReaderListener::onRequestedDeadlineMissed>},
    {PRES_PS_READER_REQUESTED_INCOMPATIBLE_QOS,
     callSlot<PRESPsReaderListener, PRESPsReader, PRESIncompatibleQosStatus,
              &PRESPsReaderListener::onRequestedIncompatibleQos>},
    {PRES_PS_READER_SAMPLE_REJECTED,
     callSlot<PRESPsReaderListener, PRESPsReader, PRESSampleRejectedStatus,
              &PRESPsReaderListener::onSampleRejected>},
    {PRES_PS_READER_LIVELINESS_CHANGED,
     callSlot<PRESPsReaderListener, PRESPsReader, PRESLivelinessChangedStatus,
              &PRESPsReaderListener::onLivelinessChanged>},
    {PRES_PS_READER_SAMPLE_LOST, callSlot<PRESPsReaderListener, PRESPsReader, PRESSampleLostStatus,
                                          &PRESPsReaderListener::onSampleLost>},
    {PRES_PS_READER_SUBSCRIPTION_MATCHED,
     callSlot<PRESPsReaderListener, PRESPsReader, PRESMatchStatus,
              &PRESPsReaderListener::onSubscriptionMatched>},
};

bool callDataAvailable(PRESPsReaderListener *l, PRESPsReader *r, const void *, REDAWorker *worker)
{
    if (l == nullptr || l->onDataAvailable == nullptr) return false;
    l->onDataAvailable(l, r, worker);
    return true;
}

bool callDataOnReaders(PRESPsReaderGroupListener *l, PRESPsReaderGroup *g, const void *,
                       REDAWorker *worker)
{
    if (l == nullptr || l->onDataOnReaders == nullptr) return false;
    l->onDataOnReaders(l, g, worker);
    return true;
}

/* Who took a reader's data available (design note 3). */
enum DataAvailableOutcome { NOT_TAKEN, DATA_ON_READERS, DATA_AVAILABLE };

/* The end of a data-available dispatch on the open record rw: both pending
 * flags and both status conditions (design note 3). */
void settleDataAvailable(PRESPsServiceReaderRW *rw, PRESPsReaderGroup *group,
                         DataAvailableOutcome outcome, REDAWorker *worker)
{
    rw->reader.dataAvailablePending = outcome != DATA_AVAILABLE;
    /* The reader's group is the subscriber record's own (its area is the one
     * held), as the reads reset it; that record is copied without its area
     * meanwhile (the readers' notice). */
    const int32_t pending = outcome == NOT_TAKEN;
    REDACursor_storeReadWriteWords(&group->dataOnReadersPending, &pending,
                                   static_cast<int>(sizeof pending));
    const int pulse = outcome != NOT_TAKEN;
    PRESStatusCondition_trigger(&rw->reader.statusCondition, PRES_STATUS_DATA_AVAILABLE, pulse,
                                worker);
    PRESStatusCondition_trigger(&group->statusCondition, PRES_STATUS_DATA_ON_READERS, pulse,
                                worker);
}

/* True when no level of either chain has the bit that would stop the
 * offer there: the data-on-readers chain (unless the group is not
 * notified) and the data-available chain, with the levels and masks
 * dispatchDataAvailable builds. The dispatch then calls no listener and
 * its outcome is NOT_TAKEN. */
bool nobodyWantsDataAvailable(const PRESPsServiceReaderRW *rw, const PRESPsService *service)
{
    const PRESPsReader *reader = &rw->reader;
    if (!rw->groupNotNotified) {
        const PRESStatusMask participantMask =
            participantServesGroup(reader->group) ? service->serviceListenerMask : 0;
        if (((rw->groupListenerMask | participantMask) & PRES_STATUS_DATA_ON_READERS) != 0) {
            return false;
        }
    }
    const PRESStatusMask participantMask =
        participantServesReader(reader) ? service->serviceListenerMask : 0;
    return ((rw->listenerMask | rw->groupListenerMask | participantMask) &
            PRES_STATUS_DATA_AVAILABLE) == 0;
}

/* Data available of a reader (design note 3). */
void dispatchDataAvailable(Dispatch *d, PRESPsServiceReaderRW *rw, PRESPsService *service,
                           REDAWorker *worker)
{
    DataAvailableOutcome outcome = NOT_TAKEN;
    bool decided = false;
    PRESPsReader *reader = &rw->reader;
    PRESPsReaderGroup *group = reader->group;
    if (!rw->groupNotNotified) {
        const PRESStatusMask participantMask =
            participantServesGroup(group) ? service->serviceListenerMask : 0;
        const Level<PRESPsReaderGroupListener> levels[] = {
            {rw->groupListener, rw->groupListenerMask},
            {&service->serviceListener.readerSection, participantMask}};
        for (const auto &level : levels) {
            if (level.mask & PRES_STATUS_DATA_ON_READERS) {
                decided = true;
                break;
            }
        }
        if (decided && offer<PRESPsReaderGroupListener, PRESPsReaderGroup>(
                           d, levels, PRES_STATUS_DATA_ON_READERS, callDataOnReaders, group,
                           nullptr, worker)) {
            outcome = DATA_ON_READERS;
        }
    }
    if (d->broken) return;
    rw = static_cast<PRESPsServiceReaderRW *>(d->area);
    if (!decided) {
        const PRESStatusMask participantMask =
            participantServesReader(reader) ? service->serviceListenerMask : 0;
        const Level<PRESPsReaderListener> levels[] = {
            {rw->listener, rw->listenerMask},
            {rw->groupListener != nullptr ? &rw->groupListener->readerListener : nullptr,
             rw->groupListenerMask},
            {&service->serviceListener.readerSection.readerListener, participantMask}};
        if (offer<PRESPsReaderListener, PRESPsReader>(d, levels, PRES_STATUS_DATA_AVAILABLE,
                                                      callDataAvailable, reader, nullptr, worker)) {
            outcome = DATA_AVAILABLE;
        }
        if (d->broken) return;
    }
    settleDataAvailable(rw, group, outcome, worker);
}

/* ------------------------------------------------------------------------
 * Writers */

struct WriterStatus {
    PRESPsWriterStatusKind kind;
    SlotCall<PRESPsWriterListener, PRESPsWriter> call;
};

/* In dispatch order; the participant's slot is the writer slot plus 9,
 * which is the same slot of the service listener's writer section. */
const WriterStatus WRITER_DISPATCH[] = {
    {PRES_PS_WRITER_OFFERED_DEADLINE_MISSED,
     callSlot<PRESPsWriterListener, PRESPsWriter, PRESDeadlineMissedStatus,
              &PRESPsWriterListener::onOfferedDeadlineMissed>},
    {PRES_PS_WRITER_OFFERED_INCOMPATIBLE_QOS,
     callSlot<PRESPsWriterListener, PRESPsWriter, PRESIncompatibleQosStatus,
              &PRESPsWriterListener::onOfferedIncompatibleQos>},
    {PRES_PS_WRITER_LIVELINESS_LOST,
     callSlot<PRESPsWriterListener, PRESPsWriter, PRESLivelinessLostStatus,
              &PRESPsWriterListener::onLivelinessLost>},
    {PRES_PS_WRITER_RELIABLE_READER_ACTIVITY_CHANGED,
     callSlot<PRESPsWriterListener, PRESPsWriter, PRESReliableReaderActivityChangedStatus,
              &PRESPsWriterListener::onReliableReaderActivityChanged>},
    {PRES_PS_WRITER_PUBLICATION_MATCHED,
     callSlot<PRESPsWriterListener, PRESPsWriter, PRESMatchStatus,
              &PRESPsWriterListener::onPublicationMatched>},
    {PRES_PS_WRITER_RELIABLE_WRITER_CACHE_CHANGED,
     callSlot<PRESPsWriterListener, PRESPsWriter, PRESReliableWriterCacheChangedStatus,
              &PRESPsWriterListener::onReliableWriterCacheChanged>},
    {PRES_PS_WRITER_SERVICE_REQUEST_ACCEPTED,
     callSlot<PRESPsWriterListener, PRESPsWriter, PRESServiceRequestAcceptedStatus,
              &PRESPsWriterListener::onServiceRequestAccepted>},
};

}  // namespace

/* ========================================================================
 * Entry points */

namespace {

/* The reader's dispatch on the open record d. Returns: 1, or 0 (logged). */
int dispatchReader(Dispatch &d, PRESPsReader *r, PRESStatusMask statusMask, const char *context,
                   REDAWorker *worker)
{
    PRESPsService *service = r->service;
    if (static_cast<PRESPsServiceReaderRW *>(d.area)->reader.state !=
        PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, context);
        closeDispatch(&d, worker);
        return 0;
    }
    const PRESStatusMask participantMask =
        participantServesReader(r) ? service->serviceListenerMask : 0;
    /* Data available alone, the commonest, has none of the chained statuses. */
    const bool chained = (statusMask & ~PRES_STATUS_DATA_AVAILABLE) != 0;
    for (const ReaderStatus &status : READER_DISPATCH) {
        if (!chained) break; /* the same for every status */
        const PRESPsStatusDescription &description = PRES_PS_READER_STATUSES[status.kind];
        if (!(statusMask & description.bit) || d.broken) continue;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(d.area);
        const Level<PRESPsReaderListener> levels[] = {
            {rw->listener, rw->listenerMask},
            {rw->groupListener != nullptr ? &rw->groupListener->readerListener : nullptr,
             rw->groupListenerMask},
            {&service->serviceListener.readerSection.readerListener, participantMask}};
        dispatchStatus(&d, description, levels, status.call, &rw->reader,
                       &rw->reader.statusCondition, false, worker);
    }
    if ((statusMask & PRES_STATUS_DATA_AVAILABLE) && !d.broken) {
        dispatchDataAvailable(&d, static_cast<PRESPsServiceReaderRW *>(d.area), service, worker);
    }
    const bool ok = !d.broken;
    closeDispatch(&d, worker);
    return ok ? 1 : 0;
}

}  // namespace

int PRESPsReader_callListener(PRESPsReader *r, int *failReason, PRESStatusMask statusMask,
                              REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_callListener";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (statusMask == 0) return 1;
    Dispatch d(context, worker);
    if (!openDispatch(&d, r->service->readerCursor[LISTENER_SLOT], &r->selfWR,
                      PRES_PS_SERVICE_TABLE_NAME_READER, worker)) {
        return 0;
    }
    return dispatchReader(d, r, statusMask, context, worker);
}

namespace {

/* The dispatch of PRESPsReader_callListenerOnCursor on the caller's cursor,
 * apart so that the quick path does not set up its record. */
__attribute__((noinline)) int dispatchOnLentCursor(PRESPsReader *r, REDACursor *cursor, void **area,
                                                   PRESStatusMask statusMask, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_callListener";
    Dispatch d(context, worker);
    if (!openLentDispatch(&d, cursor, area, &r->selfWR, PRES_PS_SERVICE_TABLE_NAME_READER)) {
        return 0;
    }
    return dispatchReader(d, r, statusMask, context, worker);
}

}  // namespace

int PRESPsReader_callListenerOnCursor(PRESPsReader *r, REDACursor *cursor, void **area,
                                      PRESStatusMask statusMask, REDAWorker *worker)
{
    if (statusMask == 0) return 1;
    /* Data available that no level wants, on the open record of an enabled
     * reader: the dispatch would call no listener and leave the area as it
     * found it, so only its end is done. */
    if (statusMask == PRES_STATUS_DATA_AVAILABLE && *area != nullptr) {
        auto *rw = static_cast<PRESPsServiceReaderRW *>(*area);
        if (rw->reader.state == PRES_PS_ENTITY_STATE_ENABLED &&
            nobodyWantsDataAvailable(rw, r->service)) {
            settleDataAvailable(rw, rw->reader.group, NOT_TAKEN, worker);
            return 1;
        }
    }
    return dispatchOnLentCursor(r, cursor, area, statusMask, worker);
}

int PRESPsWriter_callListener(PRESPsWriter *w, int *failReason, PRESStatusMask statusMask,
                              REDAWorker *worker)
{
    static const char *const context = "PRESPsWriter_callListener";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (statusMask == 0) return 1;
    PRESPsService *service = w->service;
    Dispatch d(context, worker);
    if (!openDispatch(&d, service->writerCursor[LISTENER_SLOT], &w->selfWR,
                      PRES_PS_SERVICE_TABLE_NAME_WRITER, worker)) {
        return 0;
    }
    if (static_cast<PRESPsServiceWriterRW *>(d.area)->writer.state !=
        PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, context);
        closeDispatch(&d, worker);
        return 0;
    }
    for (const WriterStatus &status : WRITER_DISPATCH) {
        const PRESPsStatusDescription &description = PRES_PS_WRITER_STATUSES[status.kind];
        if (!(statusMask & description.bit) || d.broken) continue;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(d.area);
        const Level<PRESPsWriterListener> levels[] = {
            {rw->listener, rw->listenerMask},
            {rw->groupListener, rw->groupListenerMask},
            {&service->serviceListener.writerSection, service->serviceListenerMask}};
        dispatchStatus(&d, description, levels, status.call, &rw->writer,
                       &rw->writer.statusCondition,
                       status.kind == PRES_PS_WRITER_RELIABLE_WRITER_CACHE_CHANGED, worker);
    }
    const bool ok = !d.broken;
    closeDispatch(&d, worker);
    return ok ? 1 : 0;
}

int PRESPsReaderGroup_callListener(PRESPsReaderGroup *g, int *failReason, PRESStatusMask statusMask,
                                   REDAWorker *worker)
{
    static const char *const context = "PRESPsReaderGroup_callListener";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (!(statusMask & PRES_STATUS_DATA_ON_READERS)) return 1;
    PRESPsService *service = g->service;
    Dispatch d(context, worker);
    if (!openDispatch(&d, service->readerGroupCursor[GROUP_LISTENER_SLOT], &g->selfWR,
                      PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, worker)) {
        return 0;
    }
    auto *rw = static_cast<PRESPsServiceReaderGroupRW *>(d.area);
    if (rw->group.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, context);
        closeDispatch(&d, worker);
        return 0;
    }
    const Level<PRESPsReaderGroupListener> levels[] = {
        {rw->listener, rw->listenerMask},
        {&service->serviceListener.readerSection,
         participantServesGroup(g) ? service->serviceListenerMask : 0}};
    const bool taken = offer<PRESPsReaderGroupListener, PRESPsReaderGroup>(
        &d, levels, PRES_STATUS_DATA_ON_READERS, callDataOnReaders, &rw->group, nullptr, worker);
    const bool ok = !d.broken;
    if (ok) {
        rw = static_cast<PRESPsServiceReaderGroupRW *>(d.area);
        /* the record is copied without its area meanwhile (the readers'
         * notice) */
        const int32_t pending = taken ? 0 : 1;
        REDACursor_storeReadWriteWords(&rw->group.dataOnReadersPending, &pending,
                                       static_cast<int>(sizeof pending));
        PRESStatusCondition_reset_trigger(&rw->group.statusCondition, PRES_STATUS_DATA_ON_READERS,
                                          worker);
    }
    closeDispatch(&d, worker);
    return ok ? 1 : 0;
}
