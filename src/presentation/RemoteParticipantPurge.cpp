/* The liveliness stamps of remote participants and the purge listener. */
#include "presentation/RemoteParticipantPurge.h"

#include "presentation/ParticipantLifecycle.h"
#include "presentation/RemoteParticipantRemove.h"

#include "reliability/Facade.h"

#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstring>

namespace {

// Stamps the liveliness times of remote participant records and runs a repeating event that walks
// those records looking for leases that have run out. An expired record that is already
// unregistered goes to removal when the purge kind asks for it, while one still registered is
// unregistered, and only under stateless discovery. The walk also picks the delay to the next one:
// the shortest usable lease it met, capped by the configured period. That delay is shared as one
// atomic 64-bit word, so a newly learned lease can shorten it without a lock. Once the listener is
// started, such a shortening also moves the pending event.
const char *const TABLE = "remoteParticipant";

const JIXLogMessageRecord LOG_REMOVE_PARTICIPANT_xxx = {
    0x2175060, "!remove remote participant %x %x %x\n"};
const JIXLogMessageRecord LOG_UNREGISTER_PARTICIPANT_xxx = {
    0x2175061, "!unregister remote participant %x %x %x\n"};
const JIXLogMessageRecord LOG_PLAIN_s = {0x2175062, "%s\n"};

// Serves as the start value when searching for the shortest lease, and as the period left in a
// deleted listener.
constexpr JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

// Seconds go in the high half and the fraction in the low half: {1, 0x80000000} becomes
// 0x0000000180000000. The words are not ordered like times, since negative seconds give a large
// unsigned value, so compare unpacked times instead.
uint64_t pack(const JIXNtpTime &t)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(t.sec)) << 32 | t.frac;
}

JIXNtpTime unpack(uint64_t word)
{
    return JIXNtpTime{static_cast<int32_t>(static_cast<uint32_t>(word >> 32)),
                      static_cast<uint32_t>(word)};
}

/* The leading fields of the read-write area the walk reads in one copy. */
struct LivelinessHead {
    // Non-zero sends an expired record to removal; zero sends it to unregistration.
    int32_t unregistered;
    // The walk does not judge by this stamp; it is copied because it lies between the two fields
    // that are needed.
    JIXNtpTime manualLivelinessTs;
    // The stamp the lease is measured from.
    JIXNtpTime autoLivelinessTs;
};
static_assert(offsetof(PRESRemoteParticipantRW, unregistered) == 0 &&
                  offsetof(PRESRemoteParticipantRW, manualLivelinessTs) ==
                      offsetof(LivelinessHead, manualLivelinessTs) &&
                  offsetof(PRESRemoteParticipantRW, autoLivelinessTs) ==
                      offsetof(LivelinessHead, autoLivelinessTs),
              "the walk copies the read-write area's first fields as they lie");
// Padding at the end of the struct would make the copy run past the stamp into fields the walk did
// not ask for.
static_assert(sizeof(LivelinessHead) ==
                  offsetof(PRESRemoteParticipantRW, autoLivelinessTs) + sizeof(JIXNtpTime),
              "the head's copy ends with its last field");

/* Copies size octets at offset of the current record's read-write area
 * to out (the head, the lease the peer is judged by: its last announced
 * one): without waiting when no writer is at it, else through its area.
 * Returns: 1, or 0 when the area could not be opened (logged; the record
 * is skipped). */
int readWords(REDACursor *cursor, void *out, size_t size, size_t offset, const char *context)
{
    // Zero here is not logged as an error; it only leads to the slower path below.
    if (REDACursor_copyReadWriteArea(cursor, nullptr, out, static_cast<int>(size),
                                     static_cast<int>(offset), 1)) {
        return 1;
    }
    const auto *rw = static_cast<const char *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        return 0;
    }
    std::memcpy(out, rw + offset, size);
    // Closed before returning, so the walk has no area open from here when it goes on to remove or
    // unregister the participant.
    REDACursor_finishReadWriteArea(cursor);
    return 1;
}

/* 1 when a lease may set the period: a peer's announcement can carry a
 * lease of zero or less, and such a period would have the event thread run
 * the walk again at once, without end. */
bool setsPeriod(const JIXNtpTime &lease) { return !JIXNtpTime_isZeroOrNegative(lease); }

/* The time of the facade's clock, or false. */
bool facadeNow(PRESParticipant *p, JIXNtpTime *now)
{
    // Event times come from this clock, while stamps and lease checks use the participant's own
    // clock; values of the two must not be mixed.
    JIXClock *clock = p->facade != nullptr ? p->facade->clock : nullptr;
    return clock != nullptr && clock->getTime(clock, now);
}

}  // namespace

// Measures against the participant's clock, the one that also writes the stamps. A null lease
// counts as never expiring.
int PRESParticipant_isLivelinessExpired(PRESParticipant *p, const JIXNtpTime *last,
                                        const JIXNtpTime *lease)
{
    if (lease == nullptr) return 0;
    JIXNtpTime now = {0, 0};
    p->clock->getTime(p->clock, &now);
    return PRESRemoteParticipant_isLeaseExpired(*last, *lease, now);
}

// The caller must hold the record's read-write area open. The automatic stamp is renewed on each
// call and the manual one only if manual is set; secure chooses which pair. With manual 1 and
// secure 0, autoLivelinessTs and manualLivelinessTs both get the same time.
void PRESParticipant_updateRemoteParticipantLivelinessWithLock(PRESParticipant *p,
                                                               PRESRemoteParticipantRW *rw,
                                                               int manual, int secure)
{
    JIXNtpTime now = {0, 0};
    p->clock->getTime(p->clock, &now);
    /* The purge copies the clear stamps without the area: word stores. */
    REDACursor_storeReadWriteWords(secure ? &rw->secureAutoLivelinessTs : &rw->autoLivelinessTs,
                                   &now, sizeof now);
    if (manual) {
        REDACursor_storeReadWriteWords(
            secure ? &rw->secureManualLivelinessTs : &rw->manualLivelinessTs, &now, sizeof now);
    }
}

// Looks the record up by prefix and stamps it whether or not it is unregistered. A record that is
// not found counts as a failure and is logged, unlike in the refresh function below.
int PRESParticipant_updateRemoteParticipantLiveliness(PRESParticipant *p, int *failReason,
                                                      const MIGRtpsGuid *prefix, int manual,
                                                      int secure, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_updateRemoteParticipantLiveliness";
    // Set to the error code first, so that each early exit reports failure; it turns to OK only
    // after the stamp is written.
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    int ok = 0;
    const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
    PRESRemoteParticipantRW *rw = nullptr;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, TABLE);
    } else if ((rw = static_cast<PRESRemoteParticipantRW *>(
                    REDACursor_modifyReadWriteArea(cursor, nullptr))) == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
    } else {
        PRESParticipant_updateRemoteParticipantLivelinessWithLock(p, rw, manual, secure);
        REDACursor_finishReadWriteArea(cursor);
        if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
        ok = 1;
    }
    return ok;
}

// Returns 1 only if a stamp was written. An unregistered record is left alone, because a fresh
// stamp would put off its expiry and with it the purge.
int PRESParticipant_refreshRegisteredRemoteParticipantLiveliness(PRESParticipant *p,
                                                                 const MIGRtpsGuid *prefix,
                                                                 REDAWorker *worker)
{
    static const char *const context =
        "PRESParticipant_refreshRegisteredRemoteParticipantLiveliness";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) return 0; /* gone: nothing to refresh */
    auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        return 0;
    }
    /* the flag is set and cleared inside this area */
    const bool registered = rw->unregistered == 0;
    // Both flags are zero, so only autoLivelinessTs moves, which is the stamp the walk judges by.
    if (registered) PRESParticipant_updateRemoteParticipantLivelinessWithLock(p, rw, 0, 0);
    REDACursor_finishReadWriteArea(cursor);
    return registered ? 1 : 0;
}

// Starts from the configured period with started at zero, so leases reported before the start
// merely lower the stored period. Returns null, after logging, if the allocation fails; otherwise
// the result is released with the delete function.
PRESRemoteParticipantPurgeListener *PRESRemoteParticipantPurgeListener_new(PRESParticipant *p)
{
    PRESRemoteParticipantPurgeListener *listener = nullptr;
    if (JIXOsapiHeap_allocateStructure(&listener, PRESRemoteParticipantPurgeListener) == nullptr) {
        PRESParticipant_logError("PRESRemoteParticipantPurgeListener_initialize",
                                 &JIX_LOG_CREATION_FAILURE_s,
                                 "participant liveliness check listener");
        return nullptr;
    }
    listener->base.onEvent = PRESRemoteParticipantPurgeListener_onEvent;
    listener->participant = p;
    __atomic_store_n(&listener->detectionPeriod, pack(p->property.maxLivelinessLossDetectionPeriod),
                     __ATOMIC_RELAXED);
    __atomic_store_n(&listener->started, 0, __ATOMIC_RELAXED);
    return listener;
}

// Accepts null. A posted event is not withdrawn here, so none may be pending or running when this
// is called.
void PRESRemoteParticipantPurgeListener_delete(PRESRemoteParticipantPurgeListener *listener)
{
    if (listener == nullptr) return;
    listener->base.onEvent = nullptr;
    listener->participant = nullptr;
    __atomic_store_n(&listener->detectionPeriod, pack(INFINITE_TIME), __ATOMIC_RELAXED);
    __atomic_store_n(&listener->started, 0, __ATOMIC_RELAXED);
    JIXOsapiHeap_freeStructure(listener);
}

JIXNtpTime PRESRemoteParticipantPurgeListener_getDetectionPeriod(
    const PRESRemoteParticipantPurgeListener *listener)
{
    // One load yields seconds and fraction from the same write. Relaxed order is enough because no
    // other data is published through this word.
    return unpack(__atomic_load_n(&listener->detectionPeriod, __ATOMIC_RELAXED));
}

// Posts the check at the current time plus the stored period. It is also the way a pending check
// is brought forward. Without a generator, a clock reading or a successful post it logs and
// returns 0, leaving started as it was.
int PRESRemoteParticipantPurgeListener_start(PRESRemoteParticipantPurgeListener *listener,
                                             REDAWorker *)
{
    static const char *const context = "PRESRemoteParticipantPurgeListener_start";
    PRESParticipant *p = listener->participant;
    JIXNtpTime now = {0, 0};
    JIXEventGenerator *generator = p->facade != nullptr ? p->facade->eventGenerator : nullptr;
    bool posted = false;
    if (generator != nullptr && facadeNow(p, &now)) {
        // Saturates so that a very long or infinite period cannot wrap round to a time in the
        // past.
        const JIXNtpTime time = JIXNtpTime_addSaturating(
            now, PRESRemoteParticipantPurgeListener_getDetectionPeriod(listener));
        const JIXNtpTime snooze = {0, 0};
        /* The storage is the listener's address in eight octets, all
         * compared: a second post moves the pending event. */
        unsigned char storage[JIX_EVENT_STORAGE_SIZE];
        std::memset(storage, 0, sizeof storage);
        // Widened to 64 bits so the identifying part has eight octets whatever the pointer size.
        const uint64_t address = reinterpret_cast<uintptr_t>(listener);
        std::memcpy(storage, &address, sizeof address);
        posted = generator->postEvent(generator, &time, &snooze, &listener->base, storage,
                                      static_cast<int>(sizeof address)) != 0;
    }
    if (!posted) {
        PRESParticipant_logError(context, &JIX_LOG_ADD_FAILURE_s,
                                 "remote participant liveliness check event");
        return 0;
    }
    // Set only after a successful post; the release pairs with the acquire load in the period
    // update.
    __atomic_store_n(&listener->started, 1, __ATOMIC_RELEASE);
    return 1;
}

// Can only shorten the period. With 30 s stored, a lease of 10 s is stored and the check moves to
// 10 s from now, while a lease of 40 s changes nothing. Growing again is left to the walk.
void PRESRemoteParticipantPurgeListener_updateDetectionPeriod(
    PRESRemoteParticipantPurgeListener *listener, const JIXNtpTime *lease)
{
    static const char *const context =
        "PRESRemoteParticipantPurgeListener_updateDetectionPeriod";
    if (!setsPeriod(*lease)) return;
    uint64_t seen = __atomic_load_n(&listener->detectionPeriod, __ATOMIC_RELAXED);
    const uint64_t wanted = pack(*lease);
    // A failed exchange reloads seen, so the comparison is repeated against the newest value and a
    // shorter period set meanwhile is kept. The weak form may also fail without cause, which the
    // loop absorbs.
    do {
        if (JIXNtpTime_compare(*lease, unpack(seen)) >= 0) return;
    } while (!__atomic_compare_exchange_n(&listener->detectionPeriod, &seen, wanted, true,
                                          __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    // Before the start there is no event to move; the start itself will read the shortened period.
    if (__atomic_load_n(&listener->started, __ATOMIC_ACQUIRE) &&
        !PRESRemoteParticipantPurgeListener_start(listener, nullptr)) {
        PRESParticipant_logError(context, &LOG_PLAIN_s,
                                 "participant loss detection period update will be delayed");
    }
}

int PRESRemoteParticipantPurgeListener_onEvent(const JIXEventGeneratorListener *eventListener,
                                               JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                               const JIXNtpTime *now, const JIXNtpTime *,
                                               const JIXNtpTime *snooze, const void *,
                                               REDAWorker *worker)
{
    static const char *const context = "PRESRemoteParticipantPurgeListener_onEvent";
    // The event carries the address of the base member, so this cast relies on base lying at the
    // very start of the listener.
    auto *listener = reinterpret_cast<PRESRemoteParticipantPurgeListener *>(
        const_cast<JIXEventGeneratorListener *>(eventListener));
    PRESParticipant *p = listener->participant;
    const JIXNtpTime setting = p->property.maxLivelinessLossDetectionPeriod;
    // Kept as the delay if no cursor can be had, so a failed walk is tried again later instead of
    // ending the checks.
    JIXNtpTime period = PRESRemoteParticipantPurgeListener_getDetectionPeriod(listener);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    // A different cursor from the one the stamping functions use, so the walk's position is not
    // shared with theirs.
    REDACursor *cursor = frame.start(p->remoteParticipantSecondCursorPerWorker, TABLE);
    if (cursor != nullptr) {
        const bool purge =
            p->property.remoteParticipantPurgeKind == PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS;
        const bool stateless = p->participantDiscoveryStateless != 0;
        // With no usable lease this stays infinite and the configured period wins below.
        JIXNtpTime shortest = INFINITE_TIME;
        REDACursor_gotoTopFnc(cursor);
        while (REDACursor_gotoNextFnc(cursor)) {
            LivelinessHead head = {};
            if (!readWords(cursor, &head, sizeof head, 0, context)) continue;
            const auto *ro =
                static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
            if (ro == nullptr) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                         TABLE);
                continue;
            }
            JIXNtpTime lease = {0, 0};
            if (!readWords(cursor, &lease, sizeof lease,
                           offsetof(PRESRemoteParticipantRW, leaseDuration), context)) {
                continue;
            }
            // A registered peer under other discovery kinds is not judged here; its lease only
            // helps to set the period.
            if ((head.unregistered || stateless) &&
                PRESParticipant_isLivelinessExpired(p, &head.autoLivelinessTs, &lease)) {
                const auto *key = static_cast<const uint32_t *>(REDACursor_getKeyFnc(cursor));
                if (key == nullptr) {
                    PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s,
                                             "remote participant key");
                    continue;
                }
                const MIGRtpsGuid prefix = {key[0], key[1], key[2], 0};
                // A stateless peer can pass through both branches: its expiry first unregisters
                // it, and a later walk that finds the flag set and the lease still expired takes
                // the removal branch.
                if (head.unregistered) {
                    if (purge && !PRESParticipant_removeRemoteParticipantIfStillExpired(
                                     p, &prefix, context, worker)) {
                        PRESParticipant_logError(context, &LOG_REMOVE_PARTICIPANT_xxx, key[0],
                                                 key[1], key[2]);
                    }
                } else if (!PRESParticipant_unregisterRemoteParticipant(p, nullptr, &prefix,
                                                                        worker)) {
                    PRESParticipant_logError(context, &LOG_UNREGISTER_PARTICIPANT_xxx, key[0],
                                             key[1], key[2]);
                }
                // Expired records do not count towards the period, even when removal failed or is
                // switched off; otherwise the short lease of a departed peer would keep the walk
                // running often.
                continue;
            }
            if (setsPeriod(lease) && JIXNtpTime_compare(lease, shortest) < 0) shortest = lease;
        }
        // With leases of 20 s and 8 s and a setting of 15 s the next walk comes after 8 s; with 20
        // s and 30 s it comes after 15 s.
        period = JIXNtpTime_compare(shortest, setting) < 0 ? shortest : setting;
        // Replaces the stored value outright, which lets the period grow back once the peer with
        // the shortest lease has gone.
        __atomic_store_n(&listener->detectionPeriod, pack(period), __ATOMIC_RELAXED);
    }
    *newTime = JIXNtpTime_addSaturating(*now, period);
    *newSnooze = *snooze;
    return 1;
}
