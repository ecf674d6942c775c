/* PublicationStandIn: answers the writer services' callbacks from its
 * in-memory history, the way the publication service does: a data request
 * lends the stored sample and moves the next-number cell past it, the
 * first-number cells follow the history, the rest record the call and
 * succeed. */
#include "reliability/PublicationStandIn.h"

#include <cstring>

namespace jixtest {

// Connects the three listener records to the static callbacks. Each record is zeroed first, so a
// slot not assigned here stays null. listenerData carries this object's address, the only way a
// callback finds its history and call log, so the object must stay in place and outlive every
// service that uses the listeners. The callbacks log themselves through record and share one mutex
// with the accessors, so a test may read while a service is calling.
PublicationStandIn::PublicationStandIn()
{
    std::memset(&sampleListener, 0, sizeof sampleListener);
    std::memset(&activityListener, 0, sizeof activityListener);
    std::memset(&statusListener, 0, sizeof statusListener);
    sampleListener.onDataRequest = onDataRequest;
    sampleListener.onDataLoanFinish = onDataLoanFinish;
    sampleListener.onFirstUnackedSnChange = onFirstUnackedSnChange;
    sampleListener.onBeAsynchPubCompleted = onBeAsynchPubCompleted;
    sampleListener.onFirstNonElapsedSnUpdate = onFirstNonElapsedSnUpdate;
    sampleListener.onKeepDurationChange = onKeepDurationChange;
    sampleListener.onSerializeSample = onSerializeSample;
    sampleListener.onReturnSerializationBuffer = onReturnSerializationBuffer;
    sampleListener.onDestinationUnreachable = onDestinationUnreachable;
    sampleListener.onSendWindowChange = onSendWindowChange;
    sampleListener.onQueueUpdate = onQueueUpdate;
    sampleListener.onAppAck = onAppAck;
    sampleListener.onWriterInfoListRequest = onWriterInfoListRequest;
    sampleListener.listenerData = this;
    activityListener.onRemoteReaderInactive = onRemoteReaderInactive;
    activityListener.onRemoteReaderActive = onRemoteReaderActive;
    activityListener.onStateRequest = onStateRequest;
    activityListener.onRemoteReaderAckModeChanged = onRemoteReaderAckModeChanged;
    activityListener.listenerData = this;
    statusListener.onNewWriterLocatorPair = onNewWriterLocatorPair;
    statusListener.onDeletedWriterLocatorPair = onDeletedWriterLocatorPair;
    statusListener.listenerData = this;
}

// Puts the id in word 0, which record later logs, and the channel index in word 4; the other words
// are zero. Handles made with the same arguments are therefore equal octet for octet.
COMMENDWriterHandle PublicationStandIn::handle(int32_t id, int32_t channelIndex)
{
    COMMENDWriterHandle h;
    std::memset(&h, 0, sizeof h);
    h.word[0] = id;
    h.word[4] = channelIndex;
    return h;
}

// Joins both halves into one signed number, so the map's order is the order of the sequence
// numbers: {1, 5} becomes 0x100000005, above {0, 0xFFFFFFFF}. The high word is widened before the
// shift, since 32 places would be too many for its own type, and shifted as unsigned because it
// may be negative. {-1, 0xFFFFFFFF} becomes -1 and sorts below zero.
int64_t PublicationStandIn::key(const REDASequenceNumber &sn)
{
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(sn.high)) << 32 |
                                sn.low);
}

// The inverse of key: 0x100000005 gives high 1 and low 5 again. The signed shift brings back a
// negative high word.
REDASequenceNumber PublicationStandIn::fromKey(int64_t k)
{
    REDASequenceNumber sn;
    sn.high = static_cast<int32_t>(k >> 32);
    sn.low = static_cast<uint32_t>(static_cast<uint64_t>(k) & 0xFFFFFFFFu);
    return sn;
}

// The sample record holds pointers into the strings of the same Sample, so both are built in one
// heap object. The map then owns it through a unique_ptr, and adding or removing other samples
// does not move it.
void PublicationStandIn::addSample(const REDASequenceNumber &sn, const std::string &payload,
                                   const std::string &inlineQos)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<Sample> s(new Sample);
    // Copied before its address is taken below; changing the string after that could leave
    // data.pointer dangling. An empty payload still gives a valid address, with length 0.
    s->payload = payload;
    std::memset(&s->sample, 0, sizeof s->sample);
    s->data.encapsulationId = 1;
    s->data.length = static_cast<int32_t>(s->payload.size());
    s->data.pointer = &s->payload[0];
    s->sample.sn = sn;
    // Virtual and real numbers are the same here, which lets the callbacks answer both kinds of
    // cell with one value.
    s->sample.virtualSn = sn;
    s->sample.serializedData = &s->data;
    s->sample.flags = sampleFlags_;
    s->sample.reserved6 = -1;
    // The flag bit and the inline QoS pointer are set together: flags of 0x1 become 0x3. Without
    // inline QoS the field stays zeroed and the flags are used as they are.
    if (!inlineQos.empty()) {
        s->inlineQos = inlineQos;
        s->sample.inlineQos = {static_cast<int32_t>(s->inlineQos.size()), &s->inlineQos[0]};
        s->sample.flags = static_cast<uint8_t>(s->sample.flags | 0x2);
    }
    // Adding a number again replaces the stored sample and destroys the old one, so a pointer lent
    // out for it earlier must no longer be in use.
    history_[key(sn)] = std::move(s);
}

// Keeps sn itself: from 1, 2, 3, 5 a call with 3 leaves 3 and 5, and a call with 4 leaves 5. The
// erased samples are destroyed along with any pointers lent to them. It takes the mutex itself, so
// a caller must not hold it.
void PublicationStandIn::removeBelow(const REDASequenceNumber &sn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    history_.erase(history_.begin(), history_.lower_bound(key(sn)));
}

// The lowest stored number, or the configured one while nothing is stored.
REDASequenceNumber PublicationStandIn::firstSn() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return history_.empty() ? emptyFirstSn_ : fromKey(history_.begin()->first);
}

// Matters only while the history is empty; once a sample is stored, firstSn and lastSn go by the
// history.
void PublicationStandIn::setEmptyFirstSn(const REDASequenceNumber &sn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    emptyFirstSn_ = sn;
}

// For an empty history this is one below firstSn, so first and last describe an empty range: with
// an empty first number of 1 the last is 0.
REDASequenceNumber PublicationStandIn::lastSn() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return history_.empty() ? REDASequenceNumber_predecessor(emptyFirstSn_)
                            : fromKey(history_.rbegin()->first);
}

// The value most recently reported through onFirstNonElapsedSnUpdate or onKeepDurationChange.
JIXNtpTime PublicationStandIn::keepDuration() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keepDuration_;
}

// The size most recently reported through onSendWindowChange.
int32_t PublicationStandIn::sendWindow() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sendWindow_;
}

// Returns a copy made under the lock, so the caller can walk it while callbacks add further calls.
std::vector<StandInCall> PublicationStandIn::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// Counts over all handles since the last clearCalls; to tell writers apart, use the ids in calls.
int PublicationStandIn::count(StandInSlot slot) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const StandInCall &c : calls_) n += c.slot == slot ? 1 : 0;
    return n;
}

// Forgets the log only. The history, keep duration and send window stay, so a test can count
// afresh in the middle of a run.
void PublicationStandIn::clearCalls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// Locks the mutex itself, and the mutex is not recursive, so callbacks call this before they take
// the lock for their own work. A null handle is logged as id 0, the same as a handle whose word 0
// is 0.
void PublicationStandIn::record(StandInSlot slot, const COMMENDWriterHandle *h)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({slot, h != nullptr ? h->word[0] : 0});
}

/* ------------------------------------------------------------------------
 * Sample listener */

int PublicationStandIn::onDataRequest(
    const COMMENDWriterSampleListener *l, MIGGeneratorSample **sampleOut, int32_t *foundOut,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *nextSn,
    REDASequenceNumber *firstAvailableVirtualSn, void *, int32_t, const COMMENDWriterHandle *h,
    const REDASequenceNumber *wanted, int32_t, int32_t *filterResultOut, const JIXNtpTime *,
    const MIGRtpsGuid *, REDAWorker *)
{
    PublicationStandIn *self = static_cast<PublicationStandIn *>(l->listenerData);
    // Logged before the lock is taken, as record takes the same mutex.
    self->record(StandInSlot::onDataRequest, h);
    std::lock_guard<std::mutex> lock(self->mutex_);
    *foundOut = 0;
    /* No filters here: no result is known for any reader (state bit 0). */
    if (filterResultOut != nullptr) *filterResultOut = 1;
    // With an empty history the first-number cells are not written and keep what the caller put
    // there.
    if (!self->history_.empty()) {
        const REDASequenceNumber first = fromKey(self->history_.begin()->first);
        if (firstAvailableSn != nullptr) *firstAvailableSn = first;
        if (firstAvailableVirtualSn != nullptr) *firstAvailableVirtualSn = first;
    }
    // With 1, 2 and 5 stored, a request for 2 lends sample 2 and sets the next number to 5. A
    // request for 3 finds nothing and also sets the next number to 5, so the caller can skip the
    // gap.
    auto it = self->history_.find(key(*wanted));
    if (it == self->history_.end()) {
        /* Not stored: the next number is the next one that is. */
        auto later = self->history_.upper_bound(key(*wanted));
        // Past the last stored sample there is no later number, and the cell is left as it was.
        if (later != self->history_.end() && nextSn != nullptr) *nextSn = fromKey(later->first);
        // A missing sample is still a successful call; foundOut, set to 0 above, is what tells the
        // caller.
        return 1;
    }
    *foundOut = 1;
    *sampleOut = &it->second->sample;
    // The sample is lent in place, not copied. The pointer holds as long as the entry stays in the
    // history, that is until removeBelow passes it or addSample replaces it.
    auto after = std::next(it);
    if (nextSn != nullptr)
        *nextSn = after != self->history_.end() ? fromKey(after->first) : *wanted;
    return 1;
}

// Nothing to give back, as onDataRequest lends the stored sample itself and keeps no count of
// loans. The logged calls let a test match loans against returns.
int PublicationStandIn::onDataLoanFinish(const COMMENDWriterSampleListener *l, MIGGeneratorSample *,
                                         const COMMENDWriterHandle *h, REDAWorker *)
{
    static_cast<PublicationStandIn *>(l->listenerData)->record(StandInSlot::onDataLoanFinish, h);
    return 1;
}

int PublicationStandIn::onFirstUnackedSnChange(const COMMENDWriterSampleListener *l,
                                               REDASequenceNumber *firstUnackedVirtualSn,
                                               const COMMENDWriterHandle *h, const MIGRtpsGuid *,
                                               int32_t flag, const REDASequenceNumber *sn,
                                               REDAWorker *)
{
    PublicationStandIn *self = static_cast<PublicationStandIn *>(l->listenerData);
    // The mutex is not held at this point or later in this callback: record and removeBelow each
    // lock it for themselves.
    self->record(StandInSlot::onFirstUnackedSnChange, h);
    /* The writer's own progress lets the history reclaim what all
     * readers acknowledged. */
    if (flag == 0) self->removeBelow(*sn);
    // The number goes back unchanged as the virtual one, since addSample gives each sample the
    // same number for both.
    if (firstUnackedVirtualSn != nullptr) *firstUnackedVirtualSn = *sn;
    return 1;
}

int PublicationStandIn::onBeAsynchPubCompleted(const COMMENDWriterSampleListener *l,
                                               const COMMENDWriterHandle *h, REDASequenceNumber *,
                                               int32_t, REDAWorker *)
{
    static_cast<PublicationStandIn *>(l->listenerData)
        ->record(StandInSlot::onBeAsynchPubCompleted, h);
    return 1;
}

int PublicationStandIn::onFirstNonElapsedSnUpdate(const COMMENDWriterSampleListener *l,
                                                  const COMMENDWriterHandle *h,
                                                  REDASequenceNumber *, JIXNtpTime *,
                                                  JIXNtpTime *keepDuration, const JIXNtpTime *,
                                                  REDAWorker *)
{
    PublicationStandIn *self = static_cast<PublicationStandIn *>(l->listenerData);
    self->record(StandInSlot::onFirstNonElapsedSnUpdate, h);
    // The caller may pass no cell, and then the stored duration stays as it is. The lock is taken
    // only now because record above has used it already.
    if (keepDuration != nullptr) {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->keepDuration_ = *keepDuration;
    }
    return 1;
}

// Here keepDuration is read without a check, so it must not be null, unlike in
// onFirstNonElapsedSnUpdate.
int PublicationStandIn::onKeepDurationChange(const COMMENDWriterSampleListener *l,
                                             const COMMENDWriterHandle *h,
                                             const JIXNtpTime *keepDuration, const JIXNtpTime *,
                                             REDAWorker *)
{
    PublicationStandIn *self = static_cast<PublicationStandIn *>(l->listenerData);
    self->record(StandInSlot::onKeepDurationChange, h);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->keepDuration_ = *keepDuration;
    return 1;
}

int PublicationStandIn::onSerializeSample(const COMMENDWriterSampleListener *l,
                                          const COMMENDWriterHandle *h, MIGGeneratorSample *,
                                          uint16_t, REDAWorker *)
{
    /* The stored samples are serialized already. */
    static_cast<PublicationStandIn *>(l->listenerData)->record(StandInSlot::onSerializeSample, h);
    return 1;
}

// No buffer is released, because onSerializeSample never hands one out.
int PublicationStandIn::onReturnSerializationBuffer(const COMMENDWriterSampleListener *l,
                                                    const COMMENDWriterHandle *h,
                                                    MIGGeneratorSample *, uint16_t, REDAWorker *)
{
    static_cast<PublicationStandIn *>(l->listenerData)
        ->record(StandInSlot::onReturnSerializationBuffer, h);
    return 1;
}

// Only logged: the history and the other state stay as they are, so later requests are answered as
// before.
int PublicationStandIn::onDestinationUnreachable(const COMMENDWriterSampleListener *l,
                                                 const COMMENDWriterHandle *h, const MIGRtpsGuid *,
                                                 const JIXNetioLocator *, REDAWorker *)
{
    static_cast<PublicationStandIn *>(l->listenerData)
        ->record(StandInSlot::onDestinationUnreachable, h);
    return 1;
}

// Keeps the new size for sendWindow; the pointer argument before it is neither read nor written.
int PublicationStandIn::onSendWindowChange(const COMMENDWriterSampleListener *l,
                                           const COMMENDWriterHandle *h, int32_t *,
                                           int32_t sendWindowSize, REDAWorker *)
{
    PublicationStandIn *self = static_cast<PublicationStandIn *>(l->listenerData);
    self->record(StandInSlot::onSendWindowChange, h);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->sendWindow_ = sendWindowSize;
    return 1;
}

int PublicationStandIn::onQueueUpdate(const COMMENDWriterSampleListener *l,
                                      REDASequenceNumber *firstAvailableSn,
                                      REDASequenceNumber *firstAvailableVirtualSn,
                                      const COMMENDWriterHandle *h, REDAWorker *)
{
    PublicationStandIn *self = static_cast<PublicationStandIn *>(l->listenerData);
    self->record(StandInSlot::onQueueUpdate, h);
    // Fetched through firstSn, which locks for itself, so no lock may be held here. With an empty
    // history the cells get the configured first number, whereas onDataRequest would leave them
    // alone.
    const REDASequenceNumber first = self->firstSn();
    if (firstAvailableSn != nullptr) *firstAvailableSn = first;
    if (firstAvailableVirtualSn != nullptr) *firstAvailableVirtualSn = first;
    return 1;
}

// An application-level acknowledgment is logged but frees nothing; the history shrinks on
// onFirstUnackedSnChange with flag 0.
int PublicationStandIn::onAppAck(const COMMENDWriterSampleListener *l, const COMMENDWriterHandle *h,
                                 const void *, const MIGRtpsGuid *, const MIGRtpsGuid *,
                                 const JIXNtpTime *, REDAWorker *)
{
    static_cast<PublicationStandIn *>(l->listenerData)->record(StandInSlot::onAppAck, h);
    return 1;
}

int PublicationStandIn::onWriterInfoListRequest(const COMMENDWriterSampleListener *l,
                                                const COMMENDWriterHandle *h, void **listOut,
                                                int32_t, REDAWorker *)
{
    /* One channel, no virtual writers: an empty list. */
    static_cast<PublicationStandIn *>(l->listenerData)
        ->record(StandInSlot::onWriterInfoListRequest, h);
    // Written explicitly, so the caller does not go on to read a list pointer it never set.
    if (listOut != nullptr) *listOut = nullptr;
    return 1;
}

/* ------------------------------------------------------------------------
 * Activity and status listeners */

int PublicationStandIn::onRemoteReaderInactive(const COMMENDWriterActivityListener *l, const void *,
                                               REDAWorker *)
{
    // This callback gets no writer handle, so its log entry has id 0 and only the slot tells it
    // apart.
    static_cast<PublicationStandIn *>(l->listenerData)
        ->record(StandInSlot::onRemoteReaderInactive, nullptr);
    return 1;
}

int PublicationStandIn::onRemoteReaderActive(const COMMENDWriterActivityListener *l, const void *,
                                             REDAWorker *)
{
    static_cast<PublicationStandIn *>(l->listenerData)
        ->record(StandInSlot::onRemoteReaderActive, nullptr);
    return 1;
}

int PublicationStandIn::onStateRequest(const COMMENDWriterActivityListener *l, JIXNtpTime *,
                                       JIXNtpTime *, const JIXNtpTime *, const void *, REDAWorker *)
{
    /* Both response delays zero: answer at once. */
    static_cast<PublicationStandIn *>(l->listenerData)
        ->record(StandInSlot::onStateRequest, nullptr);
    return 0;
}

// The two mode values are not kept; a test can see that the change was reported and for which
// writer.
int PublicationStandIn::onRemoteReaderAckModeChanged(const COMMENDWriterActivityListener *l,
                                                     const COMMENDWriterHandle *h, int32_t, int32_t,
                                                     REDAWorker *)
{
    static_cast<PublicationStandIn *>(l->listenerData)
        ->record(StandInSlot::onRemoteReaderAckModeChanged, h);
    return 1;
}

// Keeps no table of pairs. Comparing the count of this slot with that of
// onDeletedWriterLocatorPair shows whether each pair reported as new was also reported as deleted.
int PublicationStandIn::onNewWriterLocatorPair(const COMMENDWriterStatusListener *l,
                                               const COMMENDWriterHandle *h, uint32_t,
                                               const JIXNetioLocator *, REDAWorker *)
{
    static_cast<PublicationStandIn *>(l->listenerData)
        ->record(StandInSlot::onNewWriterLocatorPair, h);
    return 1;
}

int PublicationStandIn::onDeletedWriterLocatorPair(const COMMENDWriterStatusListener *l,
                                                   const COMMENDWriterHandle *h, uint32_t,
                                                   const JIXNetioLocator *, REDAWorker *)
{
    static_cast<PublicationStandIn *>(l->listenerData)
        ->record(StandInSlot::onDeletedWriterLocatorPair, h);
    return 1;
}

}  // namespace jixtest
