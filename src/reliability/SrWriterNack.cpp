/* Reliable writer negative acknowledgments and repair scheduling.
 *
 * Design notes.
 * 1. A request lives in one place until answered: the reader's
 *    nackBitmap (reader in no group, not a pure NACK), the sets of the
 *    reader's groups, or the storage of a pending send-data event (a pure
 *    NACK answered later travels with its own pool copy of the set).
 * 2. The pool copy belongs to the event once posted; when posting fails
 *    it goes straight back to the pool.
 * 3. The multicast destination list handed to the repair is the
 *    processing's own array with one entry per group position; only the
 *    positions of groups that reached their threshold hold a destination,
 *    the others the invalid reference. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"

#include "datastruct/fastBuffer.h"
#include "event/EventGenerator.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
// Each log call here passes this one context, so a failure in any step is reported under the
// submessage handler's name; the message text is what tells the steps apart.
const char *const CONTEXT = "COMMENDSrWriterService_onSubmessage";
const char *const GROUP_TABLE = COMMEND_SR_WRITER_TABLE_NAME_GROUP;

void logError(const JIXLogMessageRecord *record, const char *what)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT, record, what);
}

// A reference counts as absent only when both its manager is null and its index is -1.
// recordInGroup relies on this to tell the first request of a round from later ones.
bool hasReader(const REDAWeakReference &r)
{
    return !(r.manager == nullptr && r.index == -1);
}

/* A 64 x 64-bit product shifted right by 16, its low 64 bits. */
uint64_t multiplyShift16(uint64_t a, uint64_t b)
{
    const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    const uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const uint64_t ll = aLow * bLow;
    const uint64_t lh = aLow * bHigh;
    const uint64_t hl = aHigh * bLow;
    const uint64_t hh = aHigh * bHigh;
    // Sums the parts of the product that land in bits 32 to 63. Three terms below 2^32 cannot
    // overflow 64 bits, and their carry reaches the high word through middle >> 32.
    const uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    const uint64_t low = (middle << 32) | (ll & 0xFFFFFFFFu);
    const uint64_t high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
    // The low 16 bits of the high word become the top 16 bits of the result. Product bits 80 and
    // above are dropped, so the caller sees a wrapped value if the shifted product exceeds 64
    // bits.
    return (low >> 16) | (high << 48);
}

// Puts the seconds in the high 32 bits and the fraction in the low 32, so times can be multiplied
// and compared as plain integers. 1.5 s, with sec 1 and frac 0x80000000, becomes 0x180000000.
uint64_t fixedPoint(const JIXNtpTime &t)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(t.sec)) << 32) | t.frac;
}

/* Step 25. Returns: 1, or 0 when the publication service refused the new
 * duration (logged). */
int adaptKeepDuration(COMMENDSrWriterServiceAckProcessing *p)
{
    // Only a real request for missing samples may lengthen the keep duration; a pure NACK or an
    // empty set leaves it alone and counts as success.
    if (p->pureNack || p->set.numBits <= 0) return 1;
    return COMMENDSrWriterService_adaptKeepDuration(p->writerRW, p->writerRO, p->readerRW, p->now,
                                                    p->worker);
}

/* Step 27. Returns: true when the NACK repeats a recent request. */
bool suppressed(COMMENDSrWriterServiceAckProcessing *p)
{
    COMMENDSrWriterServiceRemoteReaderRW *r = p->readerRW;
    REDASequenceNumber first;
    MIGRtpsBitmap_getFirstBit(&p->set, &first, 1);
    // Only a request starting at or before the last accepted first number can be a repeat. One
    // that starts further on shows progress and passes whatever the elapsed time.
    if (!REDASequenceNumber_isBefore(r->lastNackFirstSn, first)) {
        // An infinite lastNackTime has no usable difference, so the elapsed time is taken as zero
        // instead of being subtracted.
        const JIXNtpTime elapsed = JIXNtpTime_isInfinite(r->lastNackTime)
                                       ? JIXNtpTime{0, 0}
                                       : JIXNtpTime_subtract(p->now, r->lastNackTime);
        if (JIXNtpTime_compare(elapsed, p->writerRW->nackSuppressionDuration) < 0) {
            COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "nack suppressed");
            return true;
        }
    }
    // Stored only for an accepted request, so a suppressed NACK does not move the mark that later
    // ones are compared with.
    r->lastNackFirstSn = first;
    return false;
}

REDAWeakReference *requestReaders(COMMENDSrWriterServiceGroupRW *g)
{
    return static_cast<REDAWeakReference *>(g->requestReaders);
}

/* Step 29 for one group. Returns: 1, or 0 (logged) when the reader list
 * cannot be made. */
int recordInGroup(COMMENDSrWriterServiceAckProcessing *p, COMMENDSrWriterServiceGroupRW *g)
{
    // The threshold is the number of different readers that must ask before the group is repaired
    // by multicast. With 1 the first request is enough, with 2 the second reader decides, and
    // above 2 the readers have to be listed to count them.
    const int32_t threshold = p->writerRW->multicastRepairThreshold;
    g->flags |= COMMEND_SR_WRITER_GROUP_FLAG_RESPONSE_PENDING;
    // The first request of a round overwrites the set instead of merging, so nothing left in the
    // bitmap from before can leak into it.
    if (!hasReader(g->firstReader)) {
        MIGRtpsBitmap_copy(&g->nackBitmap, &p->set, MIG_RTPS_BITMAP_MAX_BITS);
        g->firstReader = p->readerWR;
        if (threshold == 1) g->flags |= COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST;
        if (threshold > 2) {
            // The list is borrowed from the pool only once per group: collectFromGroups resets the
            // count but leaves the buffer in place, so later rounds find it here and reuse it.
            if (g->requestReaders == nullptr && p->writerRO->requestReadersPool != nullptr) {
                g->requestReaders = REDAFastBufferPool_getBuffer(p->writerRO->requestReadersPool);
            }
            if (g->requestReaders == nullptr) {
                logError(&JIX_LOG_GET_FAILURE_s, "request readers");
                return 0;
            }
            requestReaders(g)[0] = p->readerWR;
            g->requestReaderCount = 1;
        }
        return 1;
    }
    // The same reader asking again must not count as a second one. Above a threshold of 2 this
    // shortcut is not taken, because the search in the list below recognises the repeat.
    if (COMMENDWriterService_sameReference(g->firstReader, p->readerWR) && threshold <= 2) {
        // When the reader's new request starts earlier, it replaces the stored set; otherwise its
        // bits are added to it.
        if (REDASequenceNumber_isBefore(p->set.base, g->nackBitmap.base)) {
            MIGRtpsBitmap_copy(&g->nackBitmap, &p->set, MIG_RTPS_BITMAP_MAX_BITS);
        } else {
            MIGRtpsBitmap_merge(&g->nackBitmap, &p->set);
        }
        return 1;
    }
    // Passing 0 stops a request that starts far ahead from replacing the set, which by now may
    // hold what other readers asked for.
    COMMENDSrWriterService_uniteRequest(&g->nackBitmap, &p->set, 0);
    if (g->flags & COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST) return 1;
    if (threshold <= 2) {
        g->flags |= COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST;
        return 1;
    }
    for (int32_t i = 0; i < g->requestReaderCount && g->requestReaders != nullptr; ++i) {
        if (COMMENDWriterService_sameReference(requestReaders(g)[i], p->readerWR)) return 1;
    }
    // The list holds at most threshold - 1 readers, and the next different one switches the group
    // to multicast. With threshold 3, readers A and B are listed; C finds the count at 2, not
    // below 2, and sets the flag. A missing list also ends in multicast.
    if (g->requestReaders != nullptr && g->requestReaderCount < threshold - 1) {
        requestReaders(g)[g->requestReaderCount++] = p->readerWR;
    } else {
        g->flags |= COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST;
    }
    return 1;
}

// Opens the read-write area of the reader's group at position i on the shared group cursor. The
// caller must finish that area before opening the next group, and must stop on null.
COMMENDSrWriterServiceGroupRW *openGroup(COMMENDSrWriterServiceAckProcessing *p, int i)
{
    return static_cast<COMMENDSrWriterServiceGroupRW *>(COMMENDSrWriterService_openRecordArea(
        p->groupCursor, &p->readerRW->groups[i], JIX_LOG_BIT_EXCEPTION, JIX_LOG_BIT_EXCEPTION,
        GROUP_TABLE, CONTEXT, nullptr));
}

// Bounds the loops by the size of the destination arrays, so a larger stored count cannot index
// past groups or past the repair's multicast array.
int groupCount(const COMMENDSrWriterServiceRemoteReaderRW *r)
{
    return r->groupCount < COMMEND_SR_WRITER_DESTINATION_COUNT_MAX
               ? r->groupCount
               : COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
}

/* Steps 29 and 30. Returns: 1, or 0 (logged). */
int recordRequest(COMMENDSrWriterServiceAckProcessing *p)
{
    COMMENDSrWriterServiceRemoteReaderRW *r = p->readerRW;
    if (r->groupCount > 0) {
        for (int i = 0; i < groupCount(r); ++i) {
            COMMENDSrWriterServiceGroupRW *g = openGroup(p, i);
            if (g == nullptr) return 0;
            const int ok = recordInGroup(p, g);
            // The area is finished before the result is tested, so a failure does not leave the
            // group record open.
            REDACursor_finishReadWriteArea(p->groupCursor);
            if (!ok) return 0;
        }
        return 1;
    }
    r->flags |= COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING;
    // A pure NACK only marks the response as pending; its set is read from the processing or from
    // the event's copy. The 1 lets a request beyond the stored window start the set afresh, which
    // is possible because this bitmap serves a single reader.
    if (!p->pureNack) COMMENDSrWriterService_uniteRequest(&r->nackBitmap, &p->set, 1);
    return 1;
}

/* Step 32. Returns: 1, or 0 (logged; the pool copy given back). */
int postSendData(COMMENDSrWriterServiceAckProcessing *p, const JIXNtpTime &time,
                 const JIXNtpTime &snooze)
{
    COMMENDSrWriterServiceSendDataEventStorage storage;
    // Zeroing leaves nackCopy null for an ordinary NACK. The failure path tests that pointer to
    // decide whether there is a buffer to give back.
    std::memset(&storage, 0, sizeof storage);
    storage.remoteReader = p->readerWR;
    storage.writer = p->readerRO->writerWR;
    REDAFastBufferPool *pool = p->writerRO->nackBitmapPool;
    if (p->pureNack) {
        storage.nackCopy =
            pool != nullptr ? static_cast<MIGRtpsBitmap *>(REDAFastBufferPool_getBuffer(pool))
                            : nullptr;
        if (storage.nackCopy == nullptr) {
            logError(&JIX_LOG_GET_FAILURE_s, "nack bitmap");
            return 0;
        }
        MIGRtpsBitmap_copy(storage.nackCopy, &p->set, p->set.numBits);
    }
    alignas(8) unsigned char buffer[JIX_EVENT_STORAGE_SIZE];
    static_assert(sizeof storage <= sizeof buffer, "the send-data storage fits an event");
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, &storage, sizeof storage);
    JIXEventGenerator *g = p->service->facade->eventGenerator;
    if (!g->postEvent(g, &time, &snooze, &p->service->sendDataListener.listener, buffer, 0)) {
        if (storage.nackCopy != nullptr) REDAFastBufferPool_returnBuffer(pool, storage.nackCopy);
        logError(&JIX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return 1;
}

/* The request collected for an immediate repair (step 33). */
struct Repair {
    MIGRtpsBitmap set;
    // Set when a reader or group still had a response pending. It keeps the repair going even if
    // no requested sample is available.
    int owed = 0;
    int byMulticast = 0;
    REDAWeakReference multicast[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
};

/* Step 33 for a reader in groups. Returns: 1, or 0 (logged). */
int collectFromGroups(COMMENDSrWriterServiceAckProcessing *p, Repair *repair)
{
    COMMENDSrWriterServiceRemoteReaderRW *r = p->readerRW;
    for (int i = 0; i < groupCount(r); ++i) {
        COMMENDSrWriterServiceGroupRW *g = openGroup(p, i);
        if (g == nullptr) return 0;
        if (i == 0) {
            // The first group's set starts the request and the sets of the other groups are merged
            // into it, so one repair answers them all.
            MIGRtpsBitmap_copy(&repair->set, &g->nackBitmap, g->nackBitmap.numBits);
        } else {
            MIGRtpsBitmap_merge(&repair->set, &g->nackBitmap);
        }
        // Both flags have to be read before they are cleared at the end of this pass.
        if (g->flags & COMMEND_SR_WRITER_GROUP_FLAG_RESPONSE_PENDING) repair->owed = 1;
        if (g->flags & COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST) {
            const COMMENDWriterGroupKey *key =
                static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(p->groupCursor));
            repair->multicast[i] = key->destinationWR;
            g->lastRepairTime = p->now;
            repair->byMulticast = 1;
        }
        // Leaves an empty full-width set starting at the first unacknowledged number. Together
        // with the invalid first reader and the zero count, this opens a new round, so the readers
        // needed for multicast are counted from one again.
        std::memset(&g->nackBitmap, 0, sizeof g->nackBitmap);
        g->nackBitmap.base = p->writerRW->firstUnackedSn;
        g->nackBitmap.numBits = MIG_RTPS_BITMAP_MAX_BITS;
        g->firstReader = REDA_WEAK_REFERENCE_INVALID;
        g->requestReaderCount = 0;
        g->flags &= ~(COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST |
                      COMMEND_SR_WRITER_GROUP_FLAG_RESPONSE_PENDING);
        REDACursor_finishReadWriteArea(p->groupCursor);
    }
    return 1;
}

/* Steps 33 to 35. Returns: 1 repaired, -1 nothing to send (the
 * processing ends), 0 a failure (logged). */
int repairNow(COMMENDSrWriterServiceAckProcessing *p)
{
    COMMENDSrWriterServiceWriterRW *w = p->writerRW;
    COMMENDSrWriterServiceRemoteReaderRW *r = p->readerRW;
    Repair repair;
    std::memset(&repair.set, 0, sizeof repair.set);
    // Positions that collectFromGroups does not fill must read as no destination, and a reader
    // without groups leaves the whole array this way.
    for (REDAWeakReference &m : repair.multicast) m = REDA_WEAK_REFERENCE_INVALID;
    /* 33. */
    if (r->groupCount > 0) {
        if (!collectFromGroups(p, &repair)) return 0;
    } else {
        if (p->pureNack) {
            // The pure NACK's set was never stored on the reader, so it is taken straight from the
            // processing, and owed stays 0.
            repair.set = p->set;
        } else {
            MIGRtpsBitmap_copy(&repair.set, &r->nackBitmap, r->nackBitmap.numBits);
            repair.owed = (r->flags & COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING) != 0;
            std::memset(&r->nackBitmap, 0, sizeof r->nackBitmap);
            // The emptied set restarts at the reader's acknowledged position with full width,
            // ready for uniteRequest to merge the next request into it.
            r->nackBitmap.base = r->ackedSn;
            r->nackBitmap.numBits = MIG_RTPS_BITMAP_MAX_BITS;
        }
        r->flags &= ~COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING;
    }
    /* 34. */
    REDASequenceNumber first;
    MIGRtpsBitmap_getFirstBit(&repair.set, &first, 1);
    // Nothing requested can be sent yet. recordRequest has just set the pending flag for the other
    // cases, so only a pure NACK from a reader without groups can end here.
    if (REDASequenceNumber_isBefore(w->lastAvailableSn, first) && !repair.owed) return -1;
    // The set is moved to start at the first requested number, cut at the last available one, then
    // inverted so that ones mark samples not requested. Requests for 10 and 12 with 14 the last
    // available give 1,0,1,0,0, then 0,1,0,1,1; the ones at the end carry no request and can be
    // dropped.
    MIGRtpsBitmap_shift(&repair.set, &first);
    MIGRtpsBitmap_truncate(&repair.set, &w->lastAvailableSn);
    MIGRtpsBitmap_invert(&repair.set);
    MIGRtpsBitmap_compressTrailingOnes(&repair.set);
    /* 35. */
    if (!COMMENDSrWriterService_sendSyncRepairData(
            p->service, repair.byMulticast, repair.owed, &p->highestSnAnnounced,
            &p->highestVirtualSnAnnounced, &first, &repair.set, p->writerRO, w, p->readerKey,
            p->readerRO, r, repair.multicast, &p->now, p->worker)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "send repair");
        return 0;
    }
    return 1;
}

/* Step 36. Returns: 1, or 0 (logged). */
int rearmHeartbeat(COMMENDSrWriterServiceAckProcessing *p)
{
    COMMENDSrWriterServiceWriterRW *w = p->writerRW;
    const JIXNtpTime period = w->useFastHeartbeat ? w->fastHeartbeatPeriod : w->heartbeatPeriod;
    // A heartbeat event is posted only when the wanted period differs from the one in force, so
    // repeated NACKs at an unchanged period add no events.
    if (JIXNtpTime_compare(period, w->currentHeartbeatPeriod) == 0) return 1;
    COMMENDSrWriterServiceHeartbeatEventStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storage.writerWR = p->readerRO->writerWR;
    storage.epoch = w->heartbeatEventEpoch;
    alignas(8) unsigned char buffer[JIX_EVENT_STORAGE_SIZE];
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, &storage, sizeof storage);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *g = p->service->facade->eventGenerator;
    if (!g->postEvent(g, &p->now, &zero, &p->service->sendHeartbeatListener.listener, buffer,
                      COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH)) {
        logError(&JIX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    // Updated only after the event was accepted; if posting fails, the periods still differ and
    // the next NACK tries again.
    w->currentHeartbeatPeriod = period;
    // The late-joiner period is only ever lowered here: 3 s drops to a new period of 1 s, while
    // 0.5 s stays as it is.
    if (JIXNtpTime_compare(w->lateJoinerHeartbeatPeriod, period) > 0) {
        w->lateJoinerHeartbeatPeriod = period;
    }
    return 1;
}

}  // namespace

// Scales current by factor, read as a percentage, and caps the result at max. The percentage
// becomes a 16-bit fixed-point multiplier through 655/65536, slightly under 1/100: 1 s with factor
// 150 is multiplied by 98250/65536 and gives about 1.499 s.
JIXNtpTime COMMENDSrWriterService_growKeepDuration(const JIXNtpTime &current, int32_t factor,
                                                   const JIXNtpTime &max)
{
    const uint64_t scale = static_cast<uint64_t>(static_cast<uint32_t>(factor)) * 655u;
    const uint64_t grown = multiplyShift16(fixedPoint(current), scale);
    /* Compared as the 64-bit values they are, so a product past the
     * seconds' sign bit still meets the cap. */
    if (grown > fixedPoint(max)) return max;
    JIXNtpTime out;
    out.sec = static_cast<int32_t>(static_cast<uint32_t>(grown >> 32));
    out.frac = static_cast<uint32_t>(grown);
    return out;
}

// Lengthens the writer's keep duration in answer to a NACK. It does nothing and returns 1 when no
// reader is slow to acknowledge, adaptation is off, the reader is still catching up, or the
// hold-off since the last increase has not passed.
int COMMENDSrWriterService_adaptKeepDuration(COMMENDSrWriterServiceWriterRW *w,
                                             const COMMENDSrWriterServiceWriterRO *ro,
                                             const COMMENDSrWriterServiceRemoteReaderRW *reader,
                                             const JIXNtpTime &now, REDAWorker *worker)
{
    if (w->nonAckingReaderCount <= 0 || !w->adaptiveKeepDuration || reader->catchingUp ||
        JIXNtpTime_compare(now, w->nextKeepDurationIncreaseTime) <= 0) {
        return 1;
    }
    w->keepDurationAckTime = JIXNtpTime_addSaturating(now, w->minKeepDuration);
    // The hold-off makes a burst of NACKs count as one increase. Both times are moved on before
    // the maximum is checked, so they advance even when the duration can no longer grow.
    w->nextKeepDurationIncreaseTime = JIXNtpTime_addSaturating(now, w->keepDurationHoldOff);
    if (JIXNtpTime_compare(w->currentKeepDuration, w->maxKeepDuration) >= 0) return 1;
    w->currentKeepDuration = COMMENDSrWriterService_growKeepDuration(
        w->currentKeepDuration, w->keepDurationIncreaseFactor, w->maxKeepDuration);
    // The listener is told after the new duration is stored, and its refusal makes the call return
    // 0 without restoring the old value.
    const COMMENDWriterSampleListener *l = w->sampleListener;
    if (l->onKeepDurationChange != nullptr &&
        !l->onKeepDurationChange(l, &ro->writerHandle, &w->currentKeepDuration, &now, worker)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "onKeepDurationChange");
        return 0;
    }
    return 1;
}

// Adds the request src to the collected set dst, keeping the earlier of the two bases.
// resetWhenApart chooses what happens when src starts beyond dst's window: nonzero replaces dst,
// zero still merges.
void COMMENDSrWriterService_uniteRequest(MIGRtpsBitmap *dst, const MIGRtpsBitmap *src,
                                         int resetWhenApart)
{
    if (REDASequenceNumber_isBefore(src->base, dst->base)) {
        // The union is built in a temporary because dst is still being read while the window that
        // starts at the earlier base is filled.
        MIGRtpsBitmap widened;
        MIGRtpsBitmap_copy(&widened, src, MIG_RTPS_BITMAP_MAX_BITS);
        MIGRtpsBitmap_merge(&widened, dst);
        *dst = widened;
        return;
    }
    // Here src does not start before dst. With dst at base 100 and 256 bits, a src at base 356 is
    // 256 away, just past the last bit, so it replaces the set; base 355 still merges.
    if (resetWhenApart && MIGRtpsSequenceNumber_getDistance(&dst->base, &src->base) >=
                              dst->numBits) {
        MIGRtpsBitmap_copy(dst, src, MIG_RTPS_BITMAP_MAX_BITS);
        return;
    }
    MIGRtpsBitmap_merge(dst, src);
}

// Handles one NACK: the request is recorded first, then answered by a delayed event, an immediate
// event or a repair on this thread. The order matters because repairNow and the later events read
// what recordRequest stored. Returns 1 also for a suppressed NACK or one with nothing to send, and
// 0 on failure.
int COMMENDSrWriterService_processNack(COMMENDSrWriterServiceAckProcessing *p)
{
    /* 25. */
    if (!adaptKeepDuration(p)) return 0;
    /* 26. */
    COMMENDSrWriterService_countReceivedAck(p, 1);
    /* 27, 28. */
    if (suppressed(p)) return 1;
    // Cut before recording, so the stored sets do not ask for samples the writer does not have
    // yet.
    MIGRtpsBitmap_truncate(&p->set, &p->writerRW->lastAvailableSn);
    /* 29, 30. */
    if (!recordRequest(p)) return 0;
    /* 31. */
    const COMMENDWriterActivityListener *l = p->writerRW->activityListener;
    JIXNtpTime responseTime = {0, 0};
    JIXNtpTime snooze = {0, 0};
    // The listener is optional; without one, or when it returns 0, the answer is not delayed.
    const int delayed = l->onStateRequest != nullptr &&
                        l->onStateRequest(l, &responseTime, &snooze, &p->now, p->readerRO,
                                          p->worker);
    if (delayed) {
        /* A window without end (an infinite maximum delay) still repairs
         * from the response time on, without waiting for another event. */
        snooze = JIXEventGenerator_snoozeFiringOnItsOwn(responseTime, snooze);
        if (!postSendData(p, responseTime, snooze)) return 0;
    } else if (p->writerRO->tokenBucket != nullptr) {
        // A writer with a token bucket does not repair on this thread. It posts an event due at
        // once, using a fresh clock reading rather than the time the processing started with.
        JIXNtpTime current = {0, 0};
        JIXClock *clock = p->service->facade->clock;
        clock->getTime(clock, &current);
        if (!postSendData(p, current, JIXNtpTime{0, 0})) return 0;
    } else {
        const int repaired = repairNow(p);
        // Nothing to send is a success that skips the heartbeat change, while a failed repair is
        // passed on as 0.
        if (repaired <= 0) return repaired < 0 ? 1 : 0;
    }
    /* 36. */
    return rearmHeartbeat(p);
}
