/* PsServiceMatchStatus: the matched and liveliness statuses of matches and
 * the delivery of one status through the listener cascade.
 *
 * Design notes.
 * 1. The caller holds the endpoint's record open for modification; the
 *    cascade reads the listeners from the record and decides there who
 *    takes the status. A listener that calls back into its endpoint needs
 *    the record closed: a caller that installed a holder
 *    (PRESPsServiceHeldStatusCalls) on the record gets the calls kept and
 *    makes them once it has closed the record, the group's area still
 *    held; without one the application is called at once.
 * 2. Each listener record is a row of operations; a level is passed over
 *    when its operation for the status is empty (the C interface leaves a
 *    subscriber's slot 7, and the participant's service-request slot,
 *    empty), never called.
 * 3. The writer-side liveliness changed status has the reader's layout
 *    under other names: one template applies a transition to either. */
#include "presentation/PsServiceMatching.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "platform/Heap.h"

#include <cstring>

namespace {

uint32_t kindOf(const MIGRtpsGuid &guid) { return guid.objectId & 0xFFu; }

/* Moves a count by one, held to the int32 range: a count the application
 * set to an end of the range stays there. */
void step(int32_t *count, int32_t by) { *count = PRESPsService_saturatingAdd(*count, by); }

/* Design note 3. */
template <typename Status>
void applyTransition(Status *s, int32_t Status::*alive, int32_t Status::*notAlive,
                     int32_t Status::*aliveChange, int32_t Status::*notAliveChange,
                     PRESInstanceHandle Status::*last, const MIGRtpsGuid *guid, int transition)
{
    switch (transition) {
    case PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE:
    case PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE:
        step(&(s->*alive), 1);
        step(&(s->*aliveChange), 1);
        if (transition == PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE) {
            step(&(s->*notAlive), -1);
            step(&(s->*notAliveChange), -1);
        }
        break;
    case PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED:
        step(&(s->*notAlive), -1);
        step(&(s->*notAliveChange), -1);
        break;
    default:
        step(&(s->*alive), -1);
        step(&(s->*aliveChange), -1);
        if (transition == PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE) {
            step(&(s->*notAlive), 1);
            step(&(s->*notAliveChange), 1);
        }
        break;
    }
    PRESInstanceHandle_fromGuid(&(s->*last), guid);
}

void matchedUp(PRESMatchStatus *m, const MIGRtpsGuid *guid)
{
    step(&m->totalCount, 1);
    step(&m->totalCountChange, 1);
    step(&m->currentCount, 1);
    step(&m->currentCountChange, 1);
    if (m->currentCount > m->currentCountPeak) m->currentCountPeak = m->currentCount;
    PRESInstanceHandle_fromGuid(&m->lastHandle, guid);
}

void matchedDown(PRESMatchStatus *m, const MIGRtpsGuid *guid)
{
    step(&m->currentCount, -1);
    step(&m->currentCountChange, -1);
    PRESInstanceHandle_fromGuid(&m->lastHandle, guid);
}

bool removes(int transition)
{
    return transition == PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED ||
           transition == PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED;
}

/* Calls the operation of listener for kind with the copy, or only looks
 * for it when call is false. Returns: false when the operation is empty
 * (design note 2). */
#define CALL_SLOT(L, SLOT, TYPE, ENTITY, COPY, WORKER, CALL)                           \
    do {                                                                               \
        if ((L)->SLOT == nullptr) return false;                                        \
        if (CALL) (L)->SLOT((L), (ENTITY), static_cast<const TYPE *>(COPY), (WORKER)); \
        return true;                                                                   \
    } while (0)

bool callReader(PRESPsReaderListener *l, PRESPsReaderStatusKind kind, PRESPsReader *r,
                const void *copy, REDAWorker *worker, bool call)
{
    switch (kind) {
    case PRES_PS_READER_SAMPLE_LOST:
        CALL_SLOT(l, onSampleLost, PRESSampleLostStatus, r, copy, worker, call);
    case PRES_PS_READER_SAMPLE_REJECTED:
        CALL_SLOT(l, onSampleRejected, PRESSampleRejectedStatus, r, copy, worker, call);
    case PRES_PS_READER_REQUESTED_INCOMPATIBLE_QOS:
        CALL_SLOT(l, onRequestedIncompatibleQos, PRESIncompatibleQosStatus, r, copy, worker, call);
    case PRES_PS_READER_REQUESTED_DEADLINE_MISSED:
        CALL_SLOT(l, onRequestedDeadlineMissed, PRESDeadlineMissedStatus, r, copy, worker, call);
    case PRES_PS_READER_LIVELINESS_CHANGED:
        CALL_SLOT(l, onLivelinessChanged, PRESLivelinessChangedStatus, r, copy, worker, call);
    case PRES_PS_READER_SUBSCRIPTION_MATCHED:
        CALL_SLOT(l, onSubscriptionMatched, PRESMatchStatus, r, copy, worker, call);
    default:
        return false;
    }
}

bool callWriter(PRESPsWriterListener *l, PRESPsWriterStatusKind kind, PRESPsWriter *w,
                const void *copy, REDAWorker *worker, bool call)
{
    switch (kind) {
    case PRES_PS_WRITER_OFFERED_DEADLINE_MISSED:
        CALL_SLOT(l, onOfferedDeadlineMissed, PRESDeadlineMissedStatus, w, copy, worker, call);
    case PRES_PS_WRITER_OFFERED_INCOMPATIBLE_QOS:
        CALL_SLOT(l, onOfferedIncompatibleQos, PRESIncompatibleQosStatus, w, copy, worker, call);
    case PRES_PS_WRITER_LIVELINESS_LOST:
        CALL_SLOT(l, onLivelinessLost, PRESLivelinessLostStatus, w, copy, worker, call);
    case PRES_PS_WRITER_RELIABLE_READER_ACTIVITY_CHANGED:
        CALL_SLOT(l, onReliableReaderActivityChanged, PRESReliableReaderActivityChangedStatus, w,
                  copy, worker, call);
    case PRES_PS_WRITER_PUBLICATION_MATCHED:
        CALL_SLOT(l, onPublicationMatched, PRESMatchStatus, w, copy, worker, call);
    case PRES_PS_WRITER_RELIABLE_WRITER_CACHE_CHANGED:
        CALL_SLOT(l, onReliableWriterCacheChanged, PRESReliableWriterCacheChangedStatus, w, copy,
                  worker, call);
    case PRES_PS_WRITER_SERVICE_REQUEST_ACCEPTED:
        CALL_SLOT(l, onServiceRequestAccepted, PRESServiceRequestAcceptedStatus, w, copy, worker,
                  call);
    default:
        return false;
    }
}

#undef CALL_SLOT

/* One level of the cascade. */
template <typename Listener>
struct Level {
    Listener *listener;
    PRESStatusMask mask;
};

/* Walks the levels (design note 2). Returns: the listener that takes the
 * status, or NULL when none does. */
template <typename Listener, typename HasSlot>
Listener *choose(const Level<Listener> *levels, int count, PRESStatusMask bit, HasSlot hasSlot)
{
    for (int i = 0; i < count; ++i) {
        if (!(levels[i].mask & bit)) continue;
        if (levels[i].listener == nullptr) return nullptr;
        if (hasSlot(levels[i].listener)) return levels[i].listener;
    }
    return nullptr;
}

PRESPsReaderListener *readerTaker(PRESPsService *service, PRESPsServiceReaderRW *rw,
                                  PRESPsReaderStatusKind kind)
{
    const uint32_t entityKind = kindOf(rw->reader.guid);
    const bool participantAsked = entityKind != PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYLESS_READER &&
                                  entityKind != PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYED_READER;
    const Level<PRESPsReaderListener> levels[] = {
        {rw->listener, rw->listenerMask},
        {rw->groupListener != nullptr ? &rw->groupListener->readerListener : nullptr,
         rw->groupListenerMask},
        {&service->serviceListener.readerSection.readerListener, service->serviceListenerMask}};
    return choose(levels, participantAsked ? 3 : 2, PRES_PS_READER_STATUSES[kind].bit,
                  [&](PRESPsReaderListener *l) {
                      return callReader(l, kind, nullptr, nullptr, nullptr, false);
                  });
}

/* The participant's writer part begins at its slot 9: its address is the
 * record the writer operations get. */
PRESPsWriterListener *writerTaker(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                  PRESPsWriterStatusKind kind)
{
    const Level<PRESPsWriterListener> levels[] = {
        {rw->listener, rw->listenerMask},
        {rw->groupListener, rw->groupListenerMask},
        {&service->serviceListener.writerSection, service->serviceListenerMask}};
    return choose(levels, 3, PRES_PS_WRITER_STATUSES[kind].bit, [&](PRESPsWriterListener *l) {
        return callWriter(l, kind, nullptr, nullptr, nullptr, false);
    });
}

constexpr size_t COPY_SIZE = PRES_PS_SERVICE_HELD_STATUS_COPY_SIZE;

const char *const HELD_CONTEXT = "PRESPsServiceHeldStatusCalls";

/* The endpoint cursor slot a holder of every record finds the records
 * again on (the on-demand listener dispatch's): free once its caller's
 * cursors are finished, and never the one a listener's own calls take. */
constexpr int REOPEN_SLOT = 2;

/* The innermost holder of this thread, or NULL. */
thread_local PRESPsServiceHeldStatusCalls *t_held = nullptr;

void makeCall(const PRESPsServiceHeldStatusCalls::Call &c, REDAWorker *worker)
{
    if (c.writer) {
        callWriter(static_cast<PRESPsWriterListener *>(c.listener),
                   static_cast<PRESPsWriterStatusKind>(c.kind),
                   static_cast<PRESPsWriter *>(c.entity), c.copy, worker, true);
    } else {
        callReader(static_cast<PRESPsReaderListener *>(c.listener),
                   static_cast<PRESPsReaderStatusKind>(c.kind),
                   static_cast<PRESPsReader *>(c.entity), c.copy, worker, true);
    }
}

/* Copy and zero; taken by listener: call now (or keep the call for the
 * record's holder), then reset and pulse; untaken, or taken but a call its
 * holder has no room for: set and restore. */
bool deliver(const PRESPsStatusDescription &d, void *area, PRESStatusCondition *condition,
             void *listener, bool writer, int kind, void *entity, REDAWorker *worker)
{
    static_assert(sizeof(PRESIncompatibleQosStatus) <= COPY_SIZE &&
                      sizeof(PRESReliableWriterCacheChangedStatus) <= COPY_SIZE &&
                      sizeof(PRESServiceRequestAcceptedStatus) <= COPY_SIZE &&
                      sizeof(PRESSampleRejectedStatus) <= COPY_SIZE,
                  "status copy");
    PRESPsServiceHeldStatusCalls::Call call;
    void *record = PRESPsStatus_record(d, area);
    std::memcpy(call.copy, record, d.size);
    PRESPsStatus_clearChanges(d, record);
    if (listener != nullptr) {
        call.writer = writer;
        call.kind = kind;
        call.listener = listener;
        call.entity = entity;
        call.service = writer ? static_cast<PRESPsWriter *>(entity)->service
                              : static_cast<PRESPsReader *>(entity)->service;
        call.endpoint = writer ? static_cast<PRESPsWriter *>(entity)->selfWR
                               : static_cast<PRESPsReader *>(entity)->selfWR;
        const PRESPsServiceHeldStatusCalls::Kept kept =
            PRESPsServiceHeldStatusCalls::hold(area, call);
        if (kept == PRESPsServiceHeldStatusCalls::NOT_COVERED) makeCall(call, worker);
        if (kept != PRESPsServiceHeldStatusCalls::NO_ROOM) {
            /* The listener read the change as a clearing get does: a bit left
         * up by an earlier untaken change goes with it. */
            PRESStatusCondition_reset_trigger(condition, d.resetBits, worker);
            PRESStatusCondition_trigger(condition, d.bit, 1, worker);
            return true;
        }
        /* not called: left for the next read as an untaken status is */
    }
    PRESStatusCondition_trigger(condition, d.bit, 0, worker);
    for (int i = 0; i < d.changeCountCount; ++i) {
        const uint32_t at = d.changeCounts[i];
        std::memcpy(static_cast<char *>(record) + at, call.copy + at, sizeof(int32_t));
    }
    return false;
}

}  // namespace

/* ========================================================================
 * Held listener calls */

PRESPsServiceHeldStatusCalls::PRESPsServiceHeldStatusCalls(REDAWorker *worker)
        : worker_(worker), outer_(t_held)
{
    t_held = this;
}

PRESPsServiceHeldStatusCalls::PRESPsServiceHeldStatusCalls(Every, REDAWorker *worker)
        : worker_(worker), outer_(t_held), every_(true)
{
    if (outer_ != nullptr && outer_->every_) {
        installed_ = false;
        return;
    }
    t_held = this;
}

PRESPsServiceHeldStatusCalls::~PRESPsServiceHeldStatusCalls()
{
    if (!installed_) return;
    if (every_) {
        runReopened();
    } else {
        run();
    }
    t_held = outer_;
}

PRESPsServiceHeldStatusCalls::Kept PRESPsServiceHeldStatusCalls::hold(const void *record,
                                                                      const Call &call)
{
    PRESPsServiceHeldStatusCalls *h = t_held;
    if (h == nullptr || h->calling_) return NOT_COVERED;
    if (!h->every_ && (h->record_ == nullptr || h->record_ != record)) return NOT_COVERED;
    if (!h->calls_.add(call)) {
        PRESPsService_logError(HELD_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "held status call");
        return NO_ROOM;
    }
    return KEPT;
}

void PRESPsServiceHeldStatusCalls::run()
{
    /* A listener's own deliveries on the record (its record closed now)
     * are not held by this holder: it keeps nothing while it calls. */
    calling_ = true;
    for (int32_t i = 0; i < calls_.count(); ++i) makeCall(calls_.at(i), worker_);
    calls_.clear();
    calling_ = false;
}

void PRESPsServiceHeldStatusCalls::runReopened()
{
    /* Deliveries of a listener are not held meanwhile (see run). */
    calling_ = true;
    for (int32_t i = 0; i < calls_.count(); ++i) {
        /* the endpoint may have gone meanwhile: only its reference and its
         * service are used until its record is found again */
        const Call &c = calls_.at(i);
        PRESPsService *service = c.service;
        const char *table =
            c.writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
        REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, HELD_CONTEXT, worker_);
        REDACursor *cursor = nullptr;
        const void *rw = PRESPsService_openRecordOnFrame(
            frame,
            c.writer ? service->writerCursor[REOPEN_SLOT] : service->readerCursor[REOPEN_SLOT],
            &c.endpoint, table, &cursor);
        if (rw == nullptr) continue;
        /* the handle heads the area */
        if (PRESPsService_isDestroyedState(*static_cast<const int32_t *>(rw))) continue;
        REDAExclusiveArea *area = REDACursor_getRecordEAFnc(cursor);
        if (!REDAWorker_enterExclusiveArea(worker_, nullptr, area)) continue;
        frame.finish();
        makeCall(c, worker_);
        REDAWorker_leaveExclusiveArea(worker_, nullptr, area);
    }
    calls_.clear();
    calling_ = false;
}

void *PRESPsServiceHeldStatusCalls::runReopening(REDACursor *cursor)
{
    if (calls_.count() == 0) return REDACursor_modifyReadWriteArea(cursor, nullptr);
    REDAExclusiveArea *area = REDACursor_getRecordEAFnc(cursor);
    REDAWorker_enterExclusiveArea(worker_, nullptr, area);
    REDACursor_finishReadWriteArea(cursor);
    run();
    void *readWrite = REDACursor_modifyReadWriteArea(cursor, nullptr);
    REDAWorker_leaveExclusiveArea(worker_, nullptr, area);
    return readWrite;
}

void PRESPsServiceHeldStatusCalls::runClosing(REDACursor *cursor)
{
    if (calls_.count() == 0) {
        REDACursor_finishReadWriteArea(cursor);
        return;
    }
    REDAExclusiveArea *area = REDACursor_getRecordEAFnc(cursor);
    /* Held by the worker already: this entry only counts. */
    REDAWorker_enterExclusiveArea(worker_, nullptr, area);
    REDACursor_finishReadWriteArea(cursor);
    run();
    REDAWorker_leaveExclusiveArea(worker_, nullptr, area);
}

/* ========================================================================
 * Statuses */

void PRESPsService_updateLivelinessChangedStatus(PRESLivelinessChangedStatus *status,
                                                 const MIGRtpsGuid *remoteGuid, int transition)
{
    using S = PRESLivelinessChangedStatus;
    applyTransition<S>(status, &S::aliveCount, &S::notAliveCount, &S::aliveCountChange,
                       &S::notAliveCountChange, &S::lastPublicationHandle, remoteGuid, transition);
}

bool PRESPsService_deliverReaderStatus(PRESPsService *service, PRESPsServiceReaderRW *rw,
                                       PRESPsReaderStatusKind kind, REDAWorker *worker)
{
    return deliver(PRES_PS_READER_STATUSES[kind], rw, &rw->reader.statusCondition,
                   readerTaker(service, rw, kind), false, kind, &rw->reader, worker);
}

bool PRESPsService_offerWriterStatus(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                     PRESPsWriterStatusKind kind, const void *record,
                                     REDAWorker *worker)
{
    PRESPsWriterListener *l = writerTaker(service, rw, kind);
    if (l == nullptr) return false;
    PRESPsServiceHeldStatusCalls::Call call;
    call.writer = true;
    call.kind = kind;
    call.listener = l;
    call.entity = &rw->writer;
    call.service = service;
    call.endpoint = rw->writer.selfWR;
    std::memcpy(call.copy, record, PRES_PS_WRITER_STATUSES[kind].size);
    switch (PRESPsServiceHeldStatusCalls::hold(rw, call)) {
    case PRESPsServiceHeldStatusCalls::NOT_COVERED: makeCall(call, worker); return true;
    case PRESPsServiceHeldStatusCalls::KEPT: return true;
    default: return false; /* not called: the caller leaves it untaken */
    }
}

bool PRESPsService_deliverWriterStatus(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                       PRESPsWriterStatusKind kind, REDAWorker *worker)
{
    return deliver(PRES_PS_WRITER_STATUSES[kind], rw, &rw->writer.statusCondition,
                   writerTaker(service, rw, kind), true, kind, &rw->writer, worker);
}

void PRESPsService_changeWriterLivelinessStatus(PRESPsService *service,
                                                PRESPsServiceWriterRW *writer,
                                                const MIGRtpsGuid *remoteReaderGuid, int reliable,
                                                int transition, REDAWorker *worker)
{
    PRESPsWriterStatuses &s = writer->statuses;
    if (transition == PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE) {
        matchedUp(&s.publicationMatched, remoteReaderGuid);
        PRESPsService_deliverWriterStatus(service, writer, PRES_PS_WRITER_PUBLICATION_MATCHED,
                                          worker);
    }
    if (reliable) {
        using S = PRESReliableReaderActivityChangedStatus;
        applyTransition<S>(&s.reliableReaderActivityChanged, &S::activeCount, &S::inactiveCount,
                           &S::activeCountChange, &S::inactiveCountChange, &S::lastInstanceHandle,
                           remoteReaderGuid, transition);
        PRESPsService_deliverWriterStatus(service, writer,
                                          PRES_PS_WRITER_RELIABLE_READER_ACTIVITY_CHANGED, worker);
    }
    if (removes(transition)) {
        matchedDown(&s.publicationMatched, remoteReaderGuid);
        PRESPsService_deliverWriterStatus(service, writer, PRES_PS_WRITER_PUBLICATION_MATCHED,
                                          worker);
    }
}

void PRESPsService_changeReaderLivelinessStatus(PRESPsService *service,
                                                PRESPsServiceReaderRW *reader,
                                                const MIGRtpsGuid *remoteWriterGuid,
                                                int transition, REDAWorker *worker)
{
    PRESPsReaderStatuses &s = reader->statuses;
    if (transition == PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE) {
        matchedUp(&s.subscriptionMatched, remoteWriterGuid);
        PRESPsService_deliverReaderStatus(service, reader, PRES_PS_READER_SUBSCRIPTION_MATCHED,
                                          worker);
    }
    PRESPsService_updateLivelinessChangedStatus(&s.livelinessChanged, remoteWriterGuid,
                                                transition);
    PRESPsService_deliverReaderStatus(service, reader, PRES_PS_READER_LIVELINESS_CHANGED, worker);
    if (removes(transition)) {
        matchedDown(&s.subscriptionMatched, remoteWriterGuid);
        PRESPsService_deliverReaderStatus(service, reader, PRES_PS_READER_SUBSCRIPTION_MATCHED,
                                          worker);
    }
}
