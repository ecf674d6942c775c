/* PsServiceEndpointEventsLiveliness: the liveliness of local writers of
 * the manual kinds and the recompute of the liveliness minima
 * (PsServiceEndpointEvents.h).
 *
 * Design notes.
 * 1. One event per manual kind examines every writer of that kind; the
 *    walk copies each record's liveliness QoS without its area and locks
 *    only the records of the kind with a finite lease.
 * 2. A writer's reference time W moves to now when its liveliness is found
 *    lost and when its last assertion is older than W: a lapse is reported
 *    once, and again only after a newer assertion lapsed.
 * 3. The recompute raises the kind's epoch and posts a fresh event; an
 *    older event of the kind finds another epoch and drops itself. */
#include "presentation/PsServiceEndpointEvents.h"

#include "presentation/ParticipantLiveliness.h"
#include "presentation/PsReaderWriterImpl.h"
#include "presentation/PsServiceActivity.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceReaderDelivery.h"

#include <cstddef>
#include <cstring>

namespace {

const char *const LIVELINESS = "PRESPsService_onWriterLivelinessEvent";
const char *const FIND_MIN = "PRESPsService_findMinLeaseDuration";

const JIXNtpTime INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
constexpr int WALK_SLOT = 5; /* the event thread's endpoint slot */

bool before(const JIXNtpTime &a, const JIXNtpTime &b) { return JIXNtpTime_compare(a, b) < 0; }
JIXNtpTime plus(const JIXNtpTime &a, const JIXNtpTime &b) { return JIXNtpTime_addSaturating(a, b); }

/* Half a time: the 64-bit {seconds, fraction} shifted right by one, the
 * seconds arithmetically. */
JIXNtpTime half(const JIXNtpTime &t)
{
    if (JIXNtpTime_isInfinite(t)) return t;
    const int64_t v = (static_cast<int64_t>(t.sec) * 4294967296LL + t.frac) >> 1;
    return JIXNtpTime{static_cast<int32_t>(v >> 32), static_cast<uint32_t>(v & 0xFFFFFFFFu)};
}

/* The epoch of the writer event of kind among livelinessSequence. */
uint32_t *epochOf(PRESPsService *service, int32_t kind)
{
    return &service->livelinessSequence[kind == PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT
                                            ? PRES_PS_SERVICE_MANUAL_PARTICIPANT_EPOCH
                                            : PRES_PS_SERVICE_MANUAL_TOPIC_EPOCH];
}

/* Walks the writers of liveliness kind with a finite lease (design note
 * 1): visit(rw, lease) on each enabled one, its record modified; visit
 * returns false to stop. Returns: false on a cursor failure (logged). */
template <typename Visit>
bool walkWriters(PRESPsService *service, int32_t kind, const char *context, REDAWorker *worker,
                 Visit visit)
{
    const char *table = PRES_PS_SERVICE_TABLE_NAME_WRITER;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *c = frame.start(service->writerCursor[WALK_SLOT], table);
    if (c == nullptr) return false;
    bool ok = true;
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        PRESPsLivelinessQos q;
        const int offset = static_cast<int>(offsetof(PRESPsServiceWriterRW, qos) +
                                            offsetof(PRESPsServiceWriterQos, liveliness));
        if (!REDACursor_copyReadWriteArea(c, nullptr, &q, sizeof q, offset, 0)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, table);
            ok = false;
            break;
        }
        if (q.kind != kind || JIXNtpTime_isInfinite(q.leaseDuration)) continue;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            ok = false;
            break;
        }
        /* a lost liveliness's listener is called with the record closed */
        PRESPsServiceHeldStatusCalls held(worker);
        held.cover(rw);
        const bool more =
            rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED || visit(rw, q.leaseDuration);
        held.runClosing(c);
        if (!more) break;
    }
    frame.finish();
    return ok;
}

/* A MANUAL_BY_TOPIC writer's last assertion: its last assert_liveliness
 * or enabling, or its last write, whichever is later (every write asserts
 * the writer's liveliness). */
JIXNtpTime lastAssertion(const PRESPsServiceWriterRW *w)
{
    const JIXNtpTime &asserted = w->enabled.lastLivelinessAssertion;
    const JIXNtpTime &written = w->write.lastWriteTime;
    return before(asserted, written) ? written : asserted;
}

void raiseLost(PRESPsService *service, PRESPsServiceWriterRW *w, REDAWorker *worker)
{
    PRESLivelinessLostStatus &s = w->statuses.livelinessLost;
    s.totalCount = PRESPsService_saturatingAdd(s.totalCount, 1);
    s.totalCountChange = PRESPsService_saturatingAdd(s.totalCountChange, 1);
    PRESPsService_deliverWriterStatus(service, w, PRES_PS_WRITER_LIVELINESS_LOST, worker);
}

bool clockNow(PRESPsService *service, JIXNtpTime *now, const char *context)
{
    JIXClock *clock = service->facade != nullptr ? service->facade->clock : service->clock;
    if (clock != nullptr && clock->getTime(clock, now)) return true;
    PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "time");
    return false;
}

struct WriterEventStorage {
    int32_t epoch;
    int32_t kind;
};

}  // namespace

int PRESPsService_onWriterLivelinessEvent(const JIXEventGeneratorListener *listener,
                                          JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                          const JIXNtpTime *now, const JIXNtpTime *,
                                          const JIXNtpTime *snooze, const void *storage,
                                          REDAWorker *worker)
{
    PRESPsService *service = reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
    if (!PRESPsService_isEnabled(service)) return 0;
    WriterEventStorage s;
    std::memcpy(&s, storage, sizeof s);
    const bool byParticipant = s.kind == PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT;
    PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, LIVELINESS,
                       &PRES_LOG_PS_SERVICE_LIVELINESS_EVENT_s,
                       byParticipant ? "MANUAL_BY_PARTICIPANT writers" : "MANUAL_BY_TOPIC writers");
    JIXNtpTime next = INFINITE;
    JIXNtpTime last = {0, 0};
    bool examine = true;
    if (byParticipant) {
        JIXNtpTime checked = {0, 0};
        if (service->participant == nullptr ||
            !PRESParticipant_checkLiveliness(service->participant, &checked, worker)) {
            return 0;
        }
        if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA)) {
            PRESPsService_logError(LIVELINESS, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
            return 0;
        }
        const JIXNtpTime p = service->livelinessDuration[PRES_PS_SERVICE_MIN_PARTICIPANT_LEASE];
        if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA)) {
            PRESPsService_logError(LIVELINESS, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
            return 0;
        }
        if (!PRESParticipant_getLastLivelinessUpdate(service->participant, &last, worker)) return 0;
        const JIXNtpTime e = plus(last, p);
        const JIXNtpTime h = plus(last, half(p));
        if (before(*now, e)) {
            next = before(*now, h) ? h : e;
            examine = false;
        }
    }
    if (examine) {
        const bool ok = walkWriters(service, s.kind, LIVELINESS, worker,
                                    [&](PRESPsServiceWriterRW *w, const JIXNtpTime &d) {
            JIXNtpTime &reference = w->enabled.livelinessReference;
            const JIXNtpTime asserted = byParticipant ? last : lastAssertion(w);
            const JIXNtpTime step = byParticipant ? half(d) : d;
            JIXNtpTime check;
            if (before(asserted, reference)) {
                reference = *now;
                check = plus(*now, step);
            } else if (!before(*now, plus(asserted, d))) {
                /* design note 2 */
                reference = *now;
                check = plus(*now, step);
                raiseLost(service, w, worker);
            } else if (byParticipant) {
                const JIXNtpTime halfway = plus(asserted, half(d));
                check = before(*now, halfway) ? halfway : plus(asserted, d);
            } else {
                check = plus(asserted, d);
            }
            if (before(check, next)) next = check;
            return true;
        });
        if (!ok) return 0;
    }
    /* design note 3 */
    if (static_cast<uint32_t>(s.epoch) != __atomic_load_n(epochOf(service, s.kind), __ATOMIC_ACQUIRE)) {
        return 0;
    }
    *newTime = next;
    *newSnooze = *snooze;
    return 1;
}

int PRESPsService_findMinAssertPeriodOrLeaseDuration(PRESPsService *service, int32_t type,
                                                     int32_t kind, int32_t rateSelector,
                                                     REDAWorker *worker)
{
    if (type != PRES_PS_SERVICE_RECOMPUTE_READERS && type != PRES_PS_SERVICE_RECOMPUTE_WRITERS) {
        return 1;
    }
    if (kind != PRES_LIVELINESS_KIND_AUTOMATIC && kind != PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT &&
        kind != PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC) {
        return 1;
    }
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(FIND_MIN, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    JIXNtpTime now = {0, 0};
    int ok = clockNow(service, &now, FIND_MIN) ? 1 : 0;
    if (ok && type == PRES_PS_SERVICE_RECOMPUTE_READERS) {
        JIXNtpTime minimum = INFINITE;
        const char *table = PRES_PS_SERVICE_TABLE_NAME_READER;
        REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, FIND_MIN, worker);
        REDACursor *c = frame.start(service->readerCursor[WALK_SLOT], table);
        ok = c != nullptr ? 1 : 0;
        if (c != nullptr) {
            REDACursor_gotoTopFnc(c);
            const int offset = static_cast<int>(offsetof(PRESPsServiceReaderRW, qos) +
                                                offsetof(PRESPsServiceReaderQos, liveliness));
            while (REDACursor_gotoNextFnc(c)) {
                PRESPsLivelinessQos q;
                if (!REDACursor_copyReadWriteArea(c, nullptr, &q, sizeof q, offset, 0)) {
                    PRESPsService_logError(FIND_MIN, &REDA_LOG_CURSOR_COPY_FAILURE_s, table);
                    ok = 0;
                    break;
                }
                if (before(q.leaseDuration, minimum)) minimum = q.leaseDuration;
            }
            frame.finish();
        }
        if (ok) {
            JIXNtpTime &check = service->livelinessDuration[PRES_PS_SERVICE_READER_CHECK_PERIOD];
            service->livelinessDuration[PRES_PS_SERVICE_MIN_READER_LEASE] = minimum;
            const uint32_t epoch = __atomic_add_fetch(
                &service->livelinessSequence[PRES_PS_SERVICE_READER_LIVELINESS_EPOCH], 1u,
                __ATOMIC_RELEASE);
            const JIXNtpTime &bound = service->maxLivelinessLossDetectionPeriod;
            check = before(minimum, bound) ? minimum : bound;
            const int32_t storage = static_cast<int32_t>(epoch);
            if (!JIXNtpTime_isInfinite(check) &&
                !PRESPsService_postTimedEvent(service, plus(now, check), &service->eventListeners.readerLiveliness.listener,
                      &storage, sizeof storage, FIND_MIN)) {
                ok = 0;
            }
        }
    } else if (ok) {
        JIXNtpTime last = {0, 0};
        if (kind == PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT &&
            (service->participant == nullptr ||
             !PRESParticipant_getLastLivelinessUpdate(service->participant, &last, worker))) {
            ok = 0;
        }
        JIXNtpTime first = INFINITE, minimumLease = INFINITE, minimumPeriod = INFINITE;
        bool lapsed = false; /* a MANUAL_BY_PARTICIPANT writer's lease ran out */
        if (ok) {
            ok = walkWriters(service, kind, FIND_MIN, worker,
                             [&](PRESPsServiceWriterRW *w, const JIXNtpTime &d) {
                JIXNtpTime &reference = w->enabled.livelinessReference;
                JIXNtpTime check = INFINITE;
                if (kind == PRES_LIVELINESS_KIND_AUTOMATIC) {
                    /* the class enabling put the writer in */
                    const bool secure = PRESPsService_writerLivelinessValues(&w->qos).secure != 0;
                    if (secure == (rateSelector != 0) &&
                        before(w->qos.livelinessAssertionPeriod, minimumPeriod)) {
                        minimumPeriod = w->qos.livelinessAssertionPeriod;
                    }
                    return true;
                }
                if (kind == PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT) {
                    if (before(d, minimumLease)) minimumLease = d;
                    /* once one lapsed the check is now: the rest of the
                     * walk only takes the minimum lease, which paces the
                     * event */
                    if (lapsed) return true;
                    if (before(last, reference)) {
                        reference = now;
                        check = plus(now, half(d));
                    } else {
                        const JIXNtpTime halfway = plus(last, half(d));
                        check = before(now, halfway) ? halfway : plus(last, d);
                        if (before(plus(last, d), now)) {
                            first = now;
                            lapsed = true;
                            return true;
                        }
                    }
                } else {
                    const JIXNtpTime asserted = lastAssertion(w);
                    if (before(asserted, reference)) {
                        reference = now;
                        check = plus(now, d);
                    } else {
                        check = plus(asserted, d);
                        if (before(check, now)) {
                            first = now;
                            return false;
                        }
                    }
                }
                if (before(check, first)) first = check;
                return true;
            }) ? 1 : 0;
        }
        if (ok && kind == PRES_LIVELINESS_KIND_AUTOMATIC) {
            service->livelinessDuration[rateSelector != 0
                                            ? PRES_PS_SERVICE_MIN_SECURE_WRITER_ASSERT_PERIOD
                                            : PRES_PS_SERVICE_MIN_WRITER_ASSERT_PERIOD] =
                minimumPeriod;
            if (service->participant != nullptr) {
                PRESParticipant_setLivelinessUpdateRate(service->participant, &service->base,
                                                        &minimumPeriod, rateSelector, worker);
            }
        } else if (ok) {
            if (kind == PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT) {
                service->livelinessDuration[PRES_PS_SERVICE_MIN_PARTICIPANT_LEASE] = minimumLease;
            }
            const uint32_t epoch = __atomic_add_fetch(epochOf(service, kind), 1u, __ATOMIC_RELEASE);
            const WriterEventStorage storage = {static_cast<int32_t>(epoch), kind};
            if (!JIXNtpTime_isInfinite(first) &&
                !PRESPsService_postTimedEvent(service, first, &service->eventListeners.writerLiveliness.listener, &storage,
                      sizeof storage, FIND_MIN)) {
                ok = 0;
            }
        }
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(FIND_MIN, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return ok;
}

int PRESPsService_onFindMinimumEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *,
                                     JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                                     const JIXNtpTime *, const void *storage, REDAWorker *worker)
{
    PRESPsService *service = reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
    if (!PRESPsService_isEnabled(service)) return 0;
    PRESPsServiceRecomputeEventStorage s;
    std::memcpy(&s, storage, sizeof s);
    if (!PRESPsService_findMinAssertPeriodOrLeaseDuration(service, s.entity, s.livelinessKind,
                                                          s.secure, worker)) {
        PRESPsService_logError("PRESPsService_onFindMinAssertPeriodOrLeaseDurationListener",
                               &JIX_LOG_ANY_FAILURE_s,
                               "PRESPsService_findMinAssertPeriodOrLeaseDurationEvent");
    }
    return 0;
}
