/* PsServiceLeaseBookkeeping: the shortest reader lease and writer assert
 * periods of the service (PsServiceActivity.h).
 *
 * Design notes.
 * 1. A minimum only falls here: a lease or period that may have been the
 *    minimum and grew asks the recompute event to walk the endpoints (the
 *    event finds the new minimum); nothing here walks a table.
 * 2. The reader liveliness event runs until another epoch is current, so
 *    a restart posts a new event and raises nothing else: an older event
 *    stops by itself when the epoch moved, and is harmless otherwise (it
 *    reschedules at the same period). Events are posted without a compare
 *    length for that reason (PRESPsService_postTimedEvent).
 * 3. now + period saturates at INFINITE instead of wrapping the 32-bit
 *    seconds of a long period. */
#include "presentation/PsServiceActivity.h"

#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsServiceReaderDelivery.h"

#include <cstring>

namespace {

const char *const READER_LEASE = "PRESPsService_updateReaderMinLeaseDuration";
const char *const WRITER_PERIOD = "PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration";

bool below(const JIXNtpTime &a, const JIXNtpTime &b) { return JIXNtpTime_compare(a, b) < 0; }
bool same(const JIXNtpTime &a, const JIXNtpTime &b) { return JIXNtpTime_compare(a, b) == 0; }

bool postRecompute(PRESPsService *service, int32_t entity, int32_t livelinessKind,
                   int32_t secure, const char *context)
{
    const PRESPsServiceRecomputeEventStorage storage = {entity, livelinessKind, secure};
    const JIXNtpTime zero = {0, 0};
    return PRESPsService_postTimedEvent(service, zero, &service->eventListeners.findMinAssertPeriodOrLeaseDuration.listener,
                &storage, sizeof storage, context);
}

/* Design notes 2 and 3. */
bool restartReaderCheck(PRESPsService *service, const char *context)
{
    const JIXNtpTime period = service->livelinessDuration[PRES_PS_SERVICE_READER_CHECK_PERIOD];
    if (JIXNtpTime_isInfinite(period)) return true;
    JIXNtpTime now = {0, 0};
    JIXClock *clock = service->clock;
    if (clock == nullptr || !clock->getTime(clock, &now)) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "time");
        return false;
    }
    const int32_t epoch = static_cast<int32_t>(__atomic_load_n(
        &service->livelinessSequence[PRES_PS_SERVICE_READER_LIVELINESS_EPOCH], __ATOMIC_ACQUIRE));
    return PRESPsService_postTimedEvent(service, JIXNtpTime_addSaturating(now, period),
                &service->eventListeners.readerLiveliness.listener, &epoch, sizeof epoch, context);
}

}  // namespace

int PRESPsService_updateReaderMinLeaseDuration(PRESPsService *service,
                                               const JIXNtpTime *previousLease,
                                               const JIXNtpTime *newLease, int32_t livelinessKind,
                                               int32_t secure, REDAWorker *)
{
    JIXNtpTime &minimum = service->livelinessDuration[PRES_PS_SERVICE_MIN_READER_LEASE];
    JIXNtpTime &check = service->livelinessDuration[PRES_PS_SERVICE_READER_CHECK_PERIOD];
    const JIXNtpTime &maximum = service->maxLivelinessLossDetectionPeriod;
    bool restart = false;
    if (below(*newLease, minimum)) {
        minimum = *newLease;
        __atomic_add_fetch(&service->livelinessSequence[PRES_PS_SERVICE_READER_LIVELINESS_EPOCH],
                           1u, __ATOMIC_RELEASE);
        check = below(*newLease, maximum) ? *newLease : maximum; /* the maximum on a tie */
        restart = true;
    } else if (same(*previousLease, minimum) && !JIXNtpTime_isInfinite(*previousLease) &&
               !same(*previousLease, *newLease)) {
        /* design note 1 */
        if (!postRecompute(service, PRES_PS_SERVICE_RECOMPUTE_READERS, livelinessKind,
                           secure != 0 ? 1 : 0, READER_LEASE)) {
            return 0;
        }
    }
    if (below(maximum, check)) {
        check = maximum;
        restart = true;
    }
    if (restart && !restartReaderCheck(service, READER_LEASE)) return 0;
    return 1;
}

int PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration(
    PRESPsService *service, const JIXNtpTime *previousAssertPeriod,
    const JIXNtpTime *newAssertPeriod, const JIXNtpTime *previousLease, const JIXNtpTime *newLease,
    int32_t livelinessKind, int32_t secure, REDAWorker *)
{
    bool recompute = false;
    if (livelinessKind == PRES_LIVELINESS_KIND_AUTOMATIC) {
        const JIXNtpTime &minimum =
            service->livelinessDuration[secure != 0 ? PRES_PS_SERVICE_MIN_SECURE_WRITER_ASSERT_PERIOD
                                                    : PRES_PS_SERVICE_MIN_WRITER_ASSERT_PERIOD];
        if (same(*previousAssertPeriod, *newAssertPeriod)) return 1;
        recompute = below(*newAssertPeriod, minimum) ||
                    (same(*previousAssertPeriod, minimum) &&
                     !JIXNtpTime_isInfinite(*previousAssertPeriod));
    } else if (livelinessKind == PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT ||
               livelinessKind == PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC) {
        recompute = !same(*previousLease, *newLease);
    }
    if (recompute && !postRecompute(service, PRES_PS_SERVICE_RECOMPUTE_WRITERS, livelinessKind,
                                    secure != 0 ? 1 : 0, WRITER_PERIOD)) {
        return 0;
    }
    return 1;
}

PRESPsServiceLivelinessValues PRESPsService_writerLivelinessValues(const PRESPsServiceWriterQos *qos)
{
    PRESPsServiceLivelinessValues v;
    v.assertPeriod = qos->livelinessAssertionPeriod;
    v.lease = qos->liveliness.leaseDuration;
    v.kind = qos->liveliness.kind;
    v.secure = (qos->securityAttributes.words[0] & PRES_PS_SERVICE_SECURE_LIVELINESS_BIT) != 0;
    return v;
}

PRESPsServiceLivelinessValues PRESPsService_readerLivelinessValues(const PRESPsServiceReaderQos *qos)
{
    PRESPsServiceLivelinessValues v;
    v.assertPeriod = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    v.lease = qos->liveliness.leaseDuration;
    v.kind = qos->liveliness.kind;
    v.secure = (qos->securityAttributes.words[0] & PRES_PS_SERVICE_SECURE_LIVELINESS_BIT) != 0;
    return v;
}

PRESPsServiceLivelinessValues PRESPsService_absentLivelinessValues(
    const PRESPsServiceLivelinessValues &values)
{
    PRESPsServiceLivelinessValues v = values;
    v.assertPeriod = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    v.lease = v.assertPeriod;
    return v;
}

int PRESPsService_updateWriterLiveliness(PRESPsService *service,
                                         const PRESPsServiceLivelinessValues &previous,
                                         const PRESPsServiceLivelinessValues &next,
                                         const char *context, REDAWorker *worker)
{
    if (PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration(
            service, &previous.assertPeriod, &next.assertPeriod, &previous.lease, &next.lease,
            next.kind, next.secure, worker)) {
        return 1;
    }
    PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s,
                           "updateWriterMinAssertPeriodOrLeaseDuration");
    return 0;
}

int PRESPsService_updateReaderLiveliness(PRESPsService *service,
                                         const PRESPsServiceLivelinessValues &previous,
                                         const PRESPsServiceLivelinessValues &next,
                                         const char *context, REDAWorker *worker)
{
    if (PRESPsService_updateReaderMinLeaseDuration(service, &previous.lease, &next.lease, next.kind,
                                                   next.secure, worker)) {
        return 1;
    }
    PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "updateReaderMinLeaseDuration");
    return 0;
}
