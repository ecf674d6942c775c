/* SubscriptionStandIn: recording listener records. */
#include "SubscriptionStandIn.h"

#include "reliability/AnonReaderService.h"

#include <algorithm>

namespace {

// Listener callbacks that note each call and then reply with what the test has set. A service
// hands back the listener record it was given; of() turns that record's param into the owning
// SubscriptionStandIn, so no global state is needed. Each callback bumps a counter or appends to a
// vector there, except onInactive, and those with a result take it from the answer fields or
// return a fixed 1. The constructor ties the two ends together by storing the functions and its
// own address in both records. That address means a copied object's records would still report to
// the original.
int onNewData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received,
              const REDASequenceNumber *next, MIGGeneratorSample *sample, int reserved,
              const JIXNtpTime *, const void *remoteWriter, REDAWorker *)
{
    SubscriptionStandIn *s = SubscriptionStandIn::of(l);
    SubscriptionStandIn::NewData d;
    // The cast is unchecked, so anonDelivery may be set only when the service under test really
    // passes a COMMENDAnonReaderServiceDelivery here.
    if (s->anonDelivery) {
        const auto *delivery = static_cast<const COMMENDAnonReaderServiceDelivery *>(remoteWriter);
        d.writerGuid = delivery->writerGuid;
        d.readerGuid = delivery->readerGuid;
        d.reference.assign(reinterpret_cast<const char *>(delivery->remoteWriter.remoteWriterReference),
                           sizeof delivery->remoteWriter.remoteWriterReference);
    }
    d.sn = REDASequenceNumber_toInt64(&sample->sn);
    /* The best-effort services pass neither a received set nor a next
     * relevant number. */
    d.nextRelevantSn = next != nullptr ? REDASequenceNumber_toInt64(next) : -1;
    d.reservedCount = reserved;
    d.lead = received != nullptr ? REDASequenceNumber_toInt64(COMMENDBitmap_getLead(received)) : -1;
    d.virtualSn = REDASequenceNumber_toInt64(&sample->virtualSn);
    d.keyHash.assign(reinterpret_cast<const char *>(sample->keyHash.value), 16);
    d.timestampPresent = sample->presence & 1;
    // The octets are copied into the record, so a test can compare them after the call has
    // returned. Null data leaves payload empty.
    if (sample->serializedData != nullptr && sample->serializedData->pointer != nullptr) {
        d.payload.assign(sample->serializedData->pointer,
                         static_cast<size_t>(sample->serializedData->length));
    }
    d.flags = sample->flags;
    s->newData.push_back(d);
    // The call is recorded before it is refused, so a refused number that is delivered again shows
    // up twice in newData. One entry is used up per refusal: with rejectOnce {3}, the first call
    // for 3 returns 0 and the second returns accept.
    auto it = std::find(s->rejectOnce.begin(), s->rejectOnce.end(), d.sn);
    if (it != s->rejectOnce.end()) {
        s->rejectOnce.erase(it);
        return 0;
    }
    return s->accept;
}

void onLostData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received, int reserved,
                const JIXNtpTime *, int lostCount, const void *, REDAWorker *)
{
    SubscriptionStandIn::of(l)->lost.push_back(
        {lostCount, reserved, REDASequenceNumber_toInt64(COMMENDBitmap_getLead(received))});
}

void onCommitData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received, int reserved,
                  const JIXNtpTime *, const void *, REDAWorker *)
{
    SubscriptionStandIn::of(l)->commits.push_back(
        {reserved, REDASequenceNumber_toInt64(COMMENDBitmap_getLead(received))});
}

uint32_t onGetFreeCount(const COMMENDReaderSampleListener *l, const void *, REDAWorker *)
{
    return SubscriptionStandIn::of(l)->freeCount;
}

int onGetAppAck(const COMMENDReaderSampleListener *l, const void *, MIGRtpsAppAck *out,
                REDAWorker *)
{
    SubscriptionStandIn *s = SubscriptionStandIn::of(l);
    ++s->appAckRequests;
    // Refused requests are already counted in appAckRequests. With appAckRefusals at 2, two calls
    // return 0 and the third is answered, leaving the count at 3.
    if (s->appAckRefusals > 0) {
        --s->appAckRefusals;
        return 0;
    }
    // A plain struct copy: the list pointer in out still refers to the test's own list, which must
    // outlive its use by the service.
    if (s->appAck != nullptr) {
        *out = *s->appAck;
        return 1;
    }
    // Only these two fields are written, and the result is 1 even when appAckWriters is 0.
    out->list = nullptr;
    out->virtualWriterCount = static_cast<uint32_t>(s->appAckWriters);
    return 1;
}

int onAppAckConf(const COMMENDReaderSampleListener *l, const void *, MIGRtpsAppAck *,
                 const JIXNtpTime *, REDAWorker *)
{
    ++SubscriptionStandIn::of(l)->appAckConfs;
    return 1;
}

void onHbVirtual(const COMMENDReaderSampleListener *l, MIGRtpsWriterInfoList *, const JIXNtpTime *,
                 const void *, REDAWorker *)
{
    ++SubscriptionStandIn::of(l)->hbVirtuals;
}

void onInactive(const COMMENDReaderActivityListener *, const void *, REDAWorker *) {}

void onActive(const COMMENDReaderActivityListener *l, const void *, REDAWorker *)
{
    ++SubscriptionStandIn::of(l)->activeCalls;
}

int onStateRequest(const COMMENDReaderActivityListener *l, JIXNtpTime *fire, JIXNtpTime *snooze,
                   const JIXNtpTime *now, const void *, REDAWorker *)
{
    SubscriptionStandIn *s = SubscriptionStandIn::of(l);
    ++s->stateRequests;
    // A result of 0 leaves fire and snooze unwritten.
    if (!s->delayAnswers) return 0;
    *fire = JIXNtpTime_addSaturating(*now, s->fireDelay);
    *snooze = s->snooze;
    // fire is an absolute time and snooze is handed over as set: at now {100, 0} with fireDelay
    // {2, 0}, fire becomes {102, 0}.
    return 1;
}

void onFirstHeartbeat(const COMMENDReaderActivityListener *l, const void *,
                      const REDASequenceNumber *, REDAWorker *)
{
    ++SubscriptionStandIn::of(l)->firstHeartbeats;
}

}  // namespace

SubscriptionStandIn::SubscriptionStandIn()
{
    // The entries are positional and must follow the field order of the listener record. The
    // eighth callback is left null, and the closing this is what of() reads back.
    samples = {onNewData,   onLostData, onCommitData, onGetFreeCount, onGetAppAck, onAppAckConf,
               onHbVirtual, nullptr,    this};
    activity = {onInactive, onActive, onStateRequest, onFirstHeartbeat, this};
}

SubscriptionStandIn *SubscriptionStandIn::of(const COMMENDReaderSampleListener *l)
{
    return static_cast<SubscriptionStandIn *>(l->param);
}

SubscriptionStandIn *SubscriptionStandIn::of(const COMMENDReaderActivityListener *l)
{
    return static_cast<SubscriptionStandIn *>(l->param);
}
