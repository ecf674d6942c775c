/* ParticipantLiveliness: the participant-level liveliness state that the
 * local writers and the inter-participant (liveliness) channel share (the
 * last assertion, the last refresh, the fastest automatic rate per kind,
 * plain and secure), the iteration over the discovered remote participants,
 * the per-remote-participant liveliness and shared-memory queries, and two
 * small operations on topic and type records.
 *
 * Layer: presentation. Threads: the update is made by writer threads on
 * every write (inline, PRESParticipantLiveliness_update) and takes only the
 * participant's liveliness mutex, never tableEA; checkLiveliness reads
 * the refresh time lock-free. Rates and channel notices run under tableEA.
 * The remote-participant iteration keeps the "remoteParticipant" table's
 * area entered from begin to end, so begin and end must be called on one
 * thread, and discovery cannot add or remove remote participants
 * meanwhile. */
#ifndef PRESENTATION_PARTICIPANTLIVELINESS_H
#define PRESENTATION_PARTICIPANTLIVELINESS_H

#include "presentation/Participant.h"

#include "platform/NtpTime.h"
#include "platform/Semaphore.h"

#include <cstddef>
#include <cstdint>

/* Index of the rates by kind. */
constexpr int PRES_LIVELINESS_KIND_PLAIN = 0;
constexpr int PRES_LIVELINESS_KIND_SECURE = 1;

/* Stores service's fastest automatic rate of the kind secure chooses and
 * makes the participant's rate of that kind the minimum over its services;
 * tells the inter-participant channel (when attached) only when that
 * minimum changes. A failure to enter tableEA is logged and changes
 * nothing. */
void PRESParticipant_setLivelinessUpdateRate(PRESParticipant *participant, PRESService *service,
                                             const JIXNtpTime *rate, int secure,
                                             REDAWorker *worker);

/* The cache line that what a write touches keeps to itself. */
constexpr int PRES_PARTICIPANT_CACHE_LINE = 64;

/* PRESParticipantLiveliness: what every write of every local writer
 * touches, the asserted flag and the last update time with the mutex that
 * guards the time. The participant record embeds one (its field 20); it is
 * laid out here so that the writers update it inline, without a call into
 * the participant's code on every write.
 * Threads: writers update it from any thread (the mutex, never tableEA);
 * the refresh clears the flag and the check reads it without a lock
 * (atomic word: set with release, read with acquire); the time is read
 * under the mutex only. Ownership: the participant makes the mutex in
 * place while creating its tables and finalizes it when it is deleted;
 * nothing else touches the fields but the functions below and those of
 * ParticipantLiveliness.cpp.
 * Layout: the three fields lie in one cache line (the mutex's condition,
 * unused by the mutex kind, lies past it), so a write under contention
 * moves that one line between the writers. */
struct alignas(PRES_PARTICIPANT_CACHE_LINE) PRESParticipantLiveliness {
    int32_t livelinessAsserted;      /* atomic word; set by updates and assertions */
    JIXNtpTime lastLivelinessUpdate; /* under lastLivelinessUpdateSemaphore; zero at creation */
    JIXOsapiSemaphore lastLivelinessUpdateSemaphore; /* mutex; kind 0 until made */
};
static_assert(offsetof(PRESParticipantLiveliness, lastLivelinessUpdateSemaphore) +
                      offsetof(JIXOsapiSemaphore, mutex) + sizeof(pthread_mutex_t) <=
                  static_cast<size_t>(PRES_PARTICIPANT_CACHE_LINE),
              "what a write touches shares one cache line");

/* Logs the failure of the liveliness mutex under context: its take (take
 * non-zero, "!take semaphore") or its give ("!give semaphore").
 * Returns: 0. */
int PRESParticipantLiveliness_logMutexFailure(const char *context, int take);

/* Records a write at time: takes the mutex, sets the asserted flag, stores
 * time as the last update and gives the mutex. The one update, inline in
 * the writers and behind PRESParticipant_updateLiveliness.
 * Requires: the mutex was made. Returns: 1, or 0 (logged "!take semaphore"
 * / "!give semaphore" under "PRESParticipant_updateLiveliness") only when
 * the mutex reports its error status. */
inline int PRESParticipantLiveliness_update(PRESParticipantLiveliness *liveliness,
                                            const JIXNtpTime *time)
{
    const char *const context = "PRESParticipant_updateLiveliness";
    JIXOsapiSemaphore *mutex = &liveliness->lastLivelinessUpdateSemaphore;
    if (__builtin_expect(JIXOsapiSemaphore_takeMutexI(mutex) == JIX_OSAPI_SEMAPHORE_STATUS_ERROR,
                         0)) {
        return PRESParticipantLiveliness_logMutexFailure(context, 1);
    }
    __atomic_store_n(&liveliness->livelinessAsserted, 1, __ATOMIC_RELEASE);
    liveliness->lastLivelinessUpdate = *time;
    if (__builtin_expect(JIXOsapiSemaphore_giveMutexI(mutex) == JIX_OSAPI_SEMAPHORE_STATUS_ERROR,
                         0)) {
        return PRESParticipantLiveliness_logMutexFailure(context, 0);
    }
    return 1;
}

/* Records a write at time (PRESParticipantLiveliness_update on the
 * participant's record), for callers outside the writers' hot path.
 * Returns: as PRESParticipantLiveliness_update. */
int PRESParticipant_updateLiveliness(PRESParticipant *participant, const JIXNtpTime *time,
                                     REDAWorker *worker);
/* Asserts liveliness now (the participant's clock). Returns: as update. */
int PRESParticipant_assertLiveliness(PRESParticipant *participant, REDAWorker *worker);
/* Copies the last update time into *time. Returns: as update. */
int PRESParticipant_getLastLivelinessUpdate(PRESParticipant *participant, JIXNtpTime *time,
                                            REDAWorker *worker);

/* Clears the asserted flag, reads the clock into the refresh time (and
 * *time when given) and tells the channel that manual liveliness was
 * asserted. Returns: 1, or 0 (logged "worker %s !EA") when tableEA could
 * not be entered. */
int PRESParticipant_refreshInternal(PRESParticipant *participant, JIXNtpTime *time,
                                    REDAWorker *worker);
int PRESParticipant_refresh(PRESParticipant *participant, REDAWorker *worker);
/* The periodic consumer: refreshes when something asserted liveliness
 * since the last refresh, else copies the last refresh time into *time
 * without any lock. Returns: 1, or what the refresh returns. */
int PRESParticipant_checkLiveliness(PRESParticipant *participant, JIXNtpTime *time,
                                    REDAWorker *worker);

/* The manual and automatic liveliness times of the participant of prefix
 * (its first three words): for the own prefix the refresh time and now,
 * without touching any table; else the remote record's (secure: its secure
 * pair). Returns: 1, or 0 (logged with "remoteParticipant"). */
int PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(PRESParticipant *participant,
                                                            JIXNtpTime *manual,
                                                            JIXNtpTime *automatic,
                                                            const MIGRtpsGuid *prefix, int secure,
                                                            REDAWorker *worker);
/* The lease the remote participant of prefix (its first three words) is
 * judged by: the one it announced last, copied from its record without the
 * record's area, as the liveliness times are.
 * Returns: 1, or 0 (logged with "remoteParticipant"; *lease untouched). */
int PRESParticipant_getRemoteParticipantLeaseDuration(PRESParticipant *participant,
                                                      JIXNtpTime *lease, const MIGRtpsGuid *prefix,
                                                      REDAWorker *worker);
/* *compatibility: 0 for the own prefix, else the remote record's value.
 * Returns: 1, or 0 (logged). */
int PRESParticipant_getLocalOrRemoteParticipantShmemTransportCompatibility(
    PRESParticipant *participant, int32_t *compatibility, const MIGRtpsGuid *prefix,
    REDAWorker *worker);

/* Remote-participant iteration. begin locks the table and returns the
 * started cursor in *iterator with the record count in *count; getNext
 * copies the next prefix (objectId 0) into *prefix, or returns 0 at the end
 * with *failReason OK (ERROR, logged, for a record without key); end
 * finishes the cursor and unlocks. Returns: 1, or 0 (logged "!get %s");
 * a failed begin leaves nothing locked. */
int PRESParticipant_beginGetRemoteParticipants(PRESParticipant *participant,
                                               REDACursor **iterator, int32_t *count,
                                               REDAWorker *worker);
int PRESParticipant_getNextRemoteParticipant(PRESParticipant *participant, int *failReason,
                                             REDACursor *iterator, MIGRtpsGuid *prefix,
                                             REDAWorker *worker);
int PRESParticipant_endGetRemoteParticipants(PRESParticipant *participant, REDACursor *iterator,
                                             REDAWorker *worker);
/* The steps underneath. lockTable enters the "remoteParticipant" area
 * through worker and keeps it; unlockTable leaves it. */
int PRESParticipant_lockTable(PRESParticipant *participant, REDAWorker *worker);
int PRESParticipant_unlockTable(PRESParticipant *participant, REDAWorker *worker);
/* Returns: the worker's started cursor before the first record (count,
 * when given, the record count), or NULL (logged). */
REDACursor *PRESParticipant_getRemoteParticipantIterator(PRESParticipant *participant,
                                                         REDAWorker *worker, int32_t *count);
void PRESParticipant_returnRemoteParticipantIterator(REDACursor *iterator);

/* Adds delta to the local-topic count of the type localTypeWR.
 * Returns: 1, or 0 (logged with "localType"). */
int PRESParticipant_changeLocalTopicCountInLocalType(PRESParticipant *participant, int32_t delta,
                                                     const REDAWeakReference *localTypeWR,
                                                     REDAWorker *worker);
/* Copies the topic data of topicWR's topic into *topicData (its own
 * buffer); a destination without buffer succeeds with nothing copied.
 * Returns: 1, or 0 (warned "!goto WR", or logged). */
int PRESParticipant_copyTopicDataFromLocalTopic(PRESParticipant *participant,
                                                PRESSequenceOctet *topicData,
                                                const REDAWeakReference *topicWR,
                                                REDAWorker *worker);

#endif
