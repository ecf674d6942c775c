/* PsServiceActivity: the reliability services' callbacks about the
 * protocol state of a reader-side match (when to answer a heartbeat, the
 * first heartbeat of a matched writer, the slot no service calls), the
 * writer's unreachable destinations, and the bookkeeping of the shortest
 * reader lease and writer assert periods that paces the liveliness checks.
 *
 * Files: PsServiceReaderActivityCallbacks.cpp (the callbacks and
 * destination unreachable), PsServiceLeaseBookkeeping.cpp (the minima).
 *
 * Layer: presentation. Threads: the callbacks run on the thread of the
 * reliability service that processes the submessage or event (a receive or
 * the event thread) with its worker, inside the group area the service's
 * cursors hold; they open the match and endpoint records through the
 * service's per-worker cursors. The bookkeeping runs on the caller's
 * thread with the service's area (its table area) held: the minima, the
 * check period and the epochs below are guarded by that area (enabling,
 * QoS changes and destruction call it there, after closing the endpoint's
 * record). It posts events and never waits. Ownership: nothing is
 * allocated. */
#ifndef PRESENTATION_PSSERVICEACTIVITY_H
#define PRESENTATION_PSSERVICEACTIVITY_H

#include "presentation/PsServiceImpl.h"

#include "datastruct/Worker.h"
#include "platform/NtpTime.h"

#include <cstdint>

/* Where the liveliness timing of the service (PRESPsService's
 * livelinessDuration) keeps each value; the reader liveliness event
 * reschedules at now + the smaller of the reader lease minimum and the
 * reader check period (PsServiceReaderDelivery.h), which is the check
 * period. */
constexpr int PRES_PS_SERVICE_MIN_WRITER_ASSERT_PERIOD = 0;        /* writers without bit 0x20 */
constexpr int PRES_PS_SERVICE_MIN_SECURE_WRITER_ASSERT_PERIOD = 1; /* writers with bit 0x20 */
constexpr int PRES_PS_SERVICE_MIN_PARTICIPANT_LEASE = 2; /* MANUAL_BY_PARTICIPANT writers */
constexpr int PRES_PS_SERVICE_MIN_READER_LEASE = 3;
constexpr int PRES_PS_SERVICE_READER_CHECK_PERIOD = 4;
/* The reader liveliness epoch among livelinessSequence: raised (atomically)
 * whenever the reader lease minimum falls; the event carries the epoch it
 * was posted with and stops once another is current. */
constexpr int PRES_PS_SERVICE_READER_LIVELINESS_EPOCH = 1;
/* The epochs of the writer liveliness events, one per manual kind. */
constexpr int PRES_PS_SERVICE_MANUAL_PARTICIPANT_EPOCH = 0;
constexpr int PRES_PS_SERVICE_MANUAL_TOPIC_EPOCH = 2;

/* Liveliness kinds, as the QoS gives them. */
constexpr int32_t PRES_LIVELINESS_KIND_AUTOMATIC = 0;
constexpr int32_t PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT = 1;
constexpr int32_t PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC = 2;

/* The endpoint security attribute bit that puts an endpoint in the secure
 * class of the minima. */
constexpr uint32_t PRES_PS_SERVICE_SECURE_LIVELINESS_BIT = 0x20;

/* The storage of the recompute event (the find-minimum event): one layout
 * on 32 and 64 bits. */
constexpr int32_t PRES_PS_SERVICE_RECOMPUTE_READERS = 1;
constexpr int32_t PRES_PS_SERVICE_RECOMPUTE_WRITERS = 2;
struct PRESPsServiceRecomputeEventStorage {
    int32_t entity;         /* PRES_PS_SERVICE_RECOMPUTE_READERS or _WRITERS */
    int32_t livelinessKind; /* 0 automatic, 1 manual by participant, 2 by topic */
    int32_t secure;         /* the secure class */
};

/* ========================================================================
 * Reader-side callbacks (the reader activity listener's slots 0, 2, 3) */

/* No reliability service reports a silent writer here (liveliness is the
 * reader liveliness check's): logs "shouldn't called" and does nothing. */
void PRESPsService_readerActivityListenerOnRemoteWriterInactive(
    const COMMENDReaderActivityListener *listener, const void *activityReference,
    REDAWorker *worker);
/* When to answer a HEARTBEAT of the match activityReference names (its
 * first member the match's weak reference): from the reader's minimum and
 * maximum heartbeat response delays (PRESPsService_getResponseDelay).
 * Returns: 1 with *firstTime and *window; 0 to answer at once (both delays
 * 0) or on a failure (the match or an enabled reader not found, logged). */
int PRESPsService_readerActivityListenerOnStateRequest(
    const COMMENDReaderActivityListener *listener, JIXNtpTime *firstTime, JIXNtpTime *window,
    const JIXNtpTime *now, const void *activityReference, REDAWorker *worker);
/* The first HEARTBEAT of the match's writer announced lastAvailableSn. A
 * match not matched (0x40000000) or whose last announced number is already
 * known is left as it is; else the number is stored, and a match counted
 * for the reader's historical data whose committed position passes it
 * stops being pending: the reader's pending count falls by 1 and, at 0,
 * its historical-data waiter is given. Failures are logged. */
void PRESPsService_readerActivityListenerOnFirstHeartbeat(
    const COMMENDReaderActivityListener *listener, const void *activityReference,
    const REDASequenceNumber *lastAvailableSn, REDAWorker *worker);

/* The writer service could not reach locator of the remote reader
 * readerGuid (its words in network order): the enabled writer's listener
 * chain for 0x10000 (writer slot 9: the writer's, the publisher's, the
 * participant's) gets (listener, writer, the reader's handle {GUID words
 * in host order, length 16, valid 1}, locator, worker); the status
 * condition is not touched. Returns: 1; 0 when the writer cannot be opened
 * or is not enabled (logged). */
int PRESPsService_writerSampleListenerOnDestinationUnreachable(
    const COMMENDWriterSampleListener *listener, const COMMENDWriterHandle *writerHandle,
    const MIGRtpsGuid *readerGuid, const JIXNetioLocator *locator, REDAWorker *worker);
/* Signature of the writer listener's slot 9 for that call. */
typedef void (*PRESPsWriterListener_onDestinationUnreachableFunction)(
    PRESPsWriterListener *listener, PRESPsWriter *writer, const PRESInstanceHandle *reader,
    const JIXNetioLocator *locator, REDAWorker *worker);

/* Installs the callbacks above in the service's listener records. */
void PRESPsService_installActivityCallbacks(PRESPsService *service);

/* ========================================================================
 * Lease and assert-period bookkeeping (PsServiceLeaseBookkeeping.cpp).
 * Requires: the service's area held (see the header's note). Times compare
 * by seconds (signed), then fraction (unsigned); INFINITE is the largest. */

/* A reader's lease changed from previousLease to newLease (enabling:
 * previous INFINITE; destruction: new INFINITE). A lease below the minimum
 * becomes the minimum, raises the epoch and sets the check period to the
 * smaller of it and the service's maximum check period (the maximum on a
 * tie); a finite previous minimum that changed may have grown: the
 * recompute event is posted {1, livelinessKind, secure}. A check period
 * above the maximum becomes the maximum. When the period changed and is
 * finite, the reader liveliness event is posted at now + period
 * (saturating), carrying the epoch. Returns: 1; 0 when an event could not
 * be posted ("!add event"). */
int PRESPsService_updateReaderMinLeaseDuration(PRESPsService *service,
                                               const JIXNtpTime *previousLease,
                                               const JIXNtpTime *newLease, int32_t livelinessKind,
                                               int32_t secure, REDAWorker *worker);
/* A writer's assert period or lease changed. Automatic writers (kind 0):
 * the recompute event {2, 0, secure} is posted when the period changed
 * and the new one is below its class's minimum, or the previous one was
 * that finite minimum and the new one is not below it. Manual writers
 * (kinds 1 and 2): posted when the lease changed. Other kinds: nothing.
 * Returns: 1; 0 when the event could not be posted ("!add event"). */
int PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration(
    PRESPsService *service, const JIXNtpTime *previousAssertPeriod,
    const JIXNtpTime *newAssertPeriod, const JIXNtpTime *previousLease, const JIXNtpTime *newLease,
    int32_t livelinessKind, int32_t secure, REDAWorker *worker);

/* The liveliness values of one local endpoint the minima are kept from:
 * its assert period (writers; INFINITE for readers), lease, kind and
 * secure class (security attribute bit 0x20). */
struct PRESPsServiceLivelinessValues {
    JIXNtpTime assertPeriod;
    JIXNtpTime lease;
    int32_t kind;
    int32_t secure;
};

/* The values of a writer's or reader's kept QoS. */
PRESPsServiceLivelinessValues PRESPsService_writerLivelinessValues(const PRESPsServiceWriterQos *qos);
PRESPsServiceLivelinessValues PRESPsService_readerLivelinessValues(const PRESPsServiceReaderQos *qos);
/* values with the assert period and lease INFINITE, kind and class kept:
 * the side of an endpoint that is not there (before enabling, after
 * destruction). */
PRESPsServiceLivelinessValues PRESPsService_absentLivelinessValues(
    const PRESPsServiceLivelinessValues &values);

/* One endpoint's change from previous to next, as enabling (previous
 * absent), a QoS change and destruction (next absent) report it: the
 * update above of its kind with next's kind and class. A failure is
 * logged "!%s" with the update's name under context. Requires: the
 * service's area held, the endpoint's record closed. Returns: 1/0. */
int PRESPsService_updateWriterLiveliness(PRESPsService *service,
                                         const PRESPsServiceLivelinessValues &previous,
                                         const PRESPsServiceLivelinessValues &next,
                                         const char *context, REDAWorker *worker);
int PRESPsService_updateReaderLiveliness(PRESPsService *service,
                                         const PRESPsServiceLivelinessValues &previous,
                                         const PRESPsServiceLivelinessValues &next,
                                         const char *context, REDAWorker *worker);

#endif /* PRESENTATION_PSSERVICEACTIVITY_H */
