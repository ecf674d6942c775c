/* PsServiceMatchStatus: the matched and liveliness statuses of matches and
 * the delivery of one status through the listener cascade.
 *
 * Design notes.
 * 1. The caller holds the endpoint's record open for modification; the
 *    cascade reads the listeners from the record and calls the
 *    application there, with the group's area held.
 * 2. Each listener record is a row of operations; a level is passed over
 *    when its operation for the status is empty (the C interface leaves a
 *    subscriber's slot 7, and the participant's service-request slot,
 *    empty), never called.
 * 3. The writer-side liveliness changed status has the reader's layout
 *    under other names: one template applies a transition to either. */
#include "presentation/PsServiceMatching.h"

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

/* Calls the operation of listener for kind with the copy. Returns: false
 * when the operation is empty (design note 2). */
#define CALL_SLOT(L, SLOT, TYPE, ENTITY, COPY, WORKER)                             \
    do {                                                                       \
        if ((L)->SLOT == nullptr) return false;                                \
        (L)->SLOT((L), (ENTITY), static_cast<const TYPE *>(COPY), (WORKER));   \
        return true;                                                           \
    } while (0)

bool callReader(PRESPsReaderListener *l, PRESPsReaderStatusKind kind, PRESPsReader *r,
                const void *copy, REDAWorker *worker)
{
    switch (kind) {
    case PRES_PS_READER_SAMPLE_LOST:
        CALL_SLOT(l, onSampleLost, PRESSampleLostStatus, r, copy, worker);
    case PRES_PS_READER_SAMPLE_REJECTED:
        CALL_SLOT(l, onSampleRejected, PRESSampleRejectedStatus, r, copy, worker);
    case PRES_PS_READER_REQUESTED_INCOMPATIBLE_QOS:
        CALL_SLOT(l, onRequestedIncompatibleQos, PRESIncompatibleQosStatus, r, copy, worker);
    case PRES_PS_READER_REQUESTED_DEADLINE_MISSED:
        CALL_SLOT(l, onRequestedDeadlineMissed, PRESDeadlineMissedStatus, r, copy, worker);
    case PRES_PS_READER_LIVELINESS_CHANGED:
        CALL_SLOT(l, onLivelinessChanged, PRESLivelinessChangedStatus, r, copy, worker);
    case PRES_PS_READER_SUBSCRIPTION_MATCHED:
        CALL_SLOT(l, onSubscriptionMatched, PRESMatchStatus, r, copy, worker);
    default:
        return false;
    }
}

bool callWriter(PRESPsWriterListener *l, PRESPsWriterStatusKind kind, PRESPsWriter *w,
                const void *copy, REDAWorker *worker)
{
    switch (kind) {
    case PRES_PS_WRITER_OFFERED_DEADLINE_MISSED:
        CALL_SLOT(l, onOfferedDeadlineMissed, PRESDeadlineMissedStatus, w, copy, worker);
    case PRES_PS_WRITER_OFFERED_INCOMPATIBLE_QOS:
        CALL_SLOT(l, onOfferedIncompatibleQos, PRESIncompatibleQosStatus, w, copy, worker);
    case PRES_PS_WRITER_LIVELINESS_LOST:
        CALL_SLOT(l, onLivelinessLost, PRESLivelinessLostStatus, w, copy, worker);
    case PRES_PS_WRITER_RELIABLE_READER_ACTIVITY_CHANGED:
        CALL_SLOT(l, onReliableReaderActivityChanged, PRESReliableReaderActivityChangedStatus, w,
                  copy, worker);
    case PRES_PS_WRITER_PUBLICATION_MATCHED:
        CALL_SLOT(l, onPublicationMatched, PRESMatchStatus, w, copy, worker);
    case PRES_PS_WRITER_RELIABLE_WRITER_CACHE_CHANGED:
        CALL_SLOT(l, onReliableWriterCacheChanged, PRESReliableWriterCacheChangedStatus, w, copy,
                  worker);
    case PRES_PS_WRITER_SERVICE_REQUEST_ACCEPTED:
        CALL_SLOT(l, onServiceRequestAccepted, PRESServiceRequestAcceptedStatus, w, copy, worker);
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

/* Walks the levels (design note 2). Returns: taken. */
template <typename Listener, typename Call>
bool offer(const Level<Listener> *levels, int count, PRESStatusMask bit, Call call)
{
    for (int i = 0; i < count; ++i) {
        if (!(levels[i].mask & bit)) continue;
        if (levels[i].listener == nullptr) return false;
        if (call(levels[i].listener)) return true;
    }
    return false;
}

/* Room for a copy of any status record. */
constexpr size_t COPY_SIZE = 128;

/* Copy, zero, offer, then reset and pulse, or set and restore. */
template <typename Offer>
bool deliver(const PRESPsStatusDescription &d, void *area, PRESStatusCondition *condition,
             Offer offerCopy, REDAWorker *worker)
{
    static_assert(sizeof(PRESIncompatibleQosStatus) <= COPY_SIZE &&
                      sizeof(PRESReliableWriterCacheChangedStatus) <= COPY_SIZE &&
                      sizeof(PRESServiceRequestAcceptedStatus) <= COPY_SIZE &&
                      sizeof(PRESSampleRejectedStatus) <= COPY_SIZE,
                  "status copy");
    alignas(8) unsigned char copy[COPY_SIZE];
    void *record = PRESPsStatus_record(d, area);
    std::memcpy(copy, record, d.size);
    PRESPsStatus_clearChanges(d, record);
    if (offerCopy(static_cast<const void *>(copy))) {
        /* The listener read the change as a clearing get does: a bit left
         * up by an earlier untaken change goes with it. */
        PRESStatusCondition_reset_trigger(condition, d.resetBits, worker);
        PRESStatusCondition_trigger(condition, d.bit, 1, worker);
        return true;
    }
    PRESStatusCondition_trigger(condition, d.bit, 0, worker);
    for (int i = 0; i < d.changeCountCount; ++i) {
        const uint32_t at = d.changeCounts[i];
        std::memcpy(static_cast<char *>(record) + at, copy + at, sizeof(int32_t));
    }
    return false;
}

}  // namespace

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
    const PRESPsStatusDescription &d = PRES_PS_READER_STATUSES[kind];
    const uint32_t entityKind = kindOf(rw->reader.guid);
    const bool participantAsked = entityKind != PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYLESS_READER &&
                                  entityKind != PRES_ENTITY_KIND_BUILTIN_TOPIC_KEYED_READER;
    const Level<PRESPsReaderListener> levels[] = {
        {rw->listener, rw->listenerMask},
        {rw->groupListener != nullptr ? &rw->groupListener->readerListener : nullptr,
         rw->groupListenerMask},
        {&service->serviceListener.readerSection.readerListener, service->serviceListenerMask}};
    PRESPsReader *reader = &rw->reader;
    return deliver(
        d, rw, &rw->reader.statusCondition,
        [&](const void *copy) {
            return offer(levels, participantAsked ? 3 : 2, d.bit, [&](PRESPsReaderListener *l) {
                return callReader(l, kind, reader, copy, worker);
            });
        },
        worker);
}

bool PRESPsService_offerWriterStatus(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                     PRESPsWriterStatusKind kind, const void *record,
                                     REDAWorker *worker)
{
    /* The participant's writer part begins at its slot 9: its address is
     * the record the writer operations get. */
    const Level<PRESPsWriterListener> levels[] = {
        {rw->listener, rw->listenerMask},
        {rw->groupListener, rw->groupListenerMask},
        {&service->serviceListener.writerSection, service->serviceListenerMask}};
    PRESPsWriter *writer = &rw->writer;
    return offer(levels, 3, PRES_PS_WRITER_STATUSES[kind].bit, [&](PRESPsWriterListener *l) {
        return callWriter(l, kind, writer, record, worker);
    });
}

bool PRESPsService_deliverWriterStatus(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                       PRESPsWriterStatusKind kind, REDAWorker *worker)
{
    return deliver(
        PRES_PS_WRITER_STATUSES[kind], rw, &rw->writer.statusCondition,
        [&](const void *copy) {
            return PRESPsService_offerWriterStatus(service, rw, kind, copy, worker);
        },
        worker);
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
