/* ParticipantLiveliness: the participant-level liveliness state that the
 * local writers and the inter-participant (liveliness) channel share (the
 * last assertion, the last refresh, the fastest automatic rate per kind,
 * plain and secure), the iteration over the discovered remote participants,
 * the per-remote-participant liveliness and shared-memory queries, and two
 * small operations on topic and type records.
 *
 * Layer: presentation. Threads: updateLiveliness is called by writer
 * threads on every write and takes only the participant's liveliness mutex,
 * never tableEA; checkLiveliness reads the refresh time lock-free. Rates and
 * channel notices run under tableEA. The remote-participant iteration keeps
 * the "remoteParticipant" table's area entered from begin to end, so begin
 * and end must be called on one thread, and discovery cannot add or remove
 * remote participants meanwhile. */
#ifndef PRESENTATION_PARTICIPANTLIVELINESS_H
#define PRESENTATION_PARTICIPANTLIVELINESS_H

#include "presentation/Participant.h"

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

/* Records a write at time: sets the asserted flag and the last update.
 * Returns: 1, or 0 (logged "!take semaphore" / "!give semaphore") only when
 * the liveliness mutex reports its error status. */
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
