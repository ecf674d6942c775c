/* ParticipantEvent: the participant's four timed events and its listeners.
 *
 * The events run on the event generator of the participant's facade: the
 * invoke and notify events deliver inconsistent-topic statuses to the
 * topic's or the participant's listener, the security-channel write event
 * (re)sends a participant's authentication messages to one remote
 * participant, and the authentication check decides, once, what becomes
 * of a remote participant whose authentication did not finish in time.
 * Each event listener is a PRESParticipantEventListener of the participant
 * record; its parameter is the participant.
 *
 * Layer: presentation. Threads: the event functions run on the facade's
 * event thread (or the thread that fires a passive facade's events) and
 * reach the tables through that worker's cursors only. The participant's
 * listener and mask are published with atomic stores, since the event
 * thread reads them without a lock; the config listener is stored inside
 * tableEA. Ownership: listeners are the caller's; the events copy their
 * parameters. */
#ifndef PRESENTATION_PARTICIPANTEVENT_H
#define PRESENTATION_PARTICIPANTEVENT_H

#include "presentation/Participant.h"

#include "event/EventGenerator.h"

#include <cstdint>

struct PRESLocalTopicRW;

/* The ids of the security-channel messages. */
constexpr int32_t PRES_SECURITY_SERVICE_AUTH_HANDSHAKE = 1;     /* "dds.sec.auth" */
constexpr int32_t PRES_SECURITY_SERVICE_AUTH_REQUEST = 2;       /* "com.jix.sec.auth.request" */
constexpr int32_t PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO = 3; /* "dds.sec.participant_crypto_tokens" */
constexpr int32_t PRES_SECURITY_SERVICE_WRITER_CRYPTO = 4;      /* "dds.sec.datawriter_crypto_tokens" */
constexpr int32_t PRES_SECURITY_SERVICE_READER_CRYPTO = 5;      /* "dds.sec.datareader_crypto_tokens" */

/* Parameter of the authentication check event (copied by the post). */
struct PRESParticipantAuthenticationCheckParam {
    REDAWeakReference remoteParticipantWR; /* in "remoteParticipant" */
    int32_t stateSelector;                 /* 0: first security state record; else second */
    int32_t allowUnauthenticated;          /* on time-out accept instead of remove */
};

/* Parameter of the security-channel write event (copied by the post). */
struct PRESParticipantSecurityWriteParam {
    int32_t serviceId;                     /* PRES_SECURITY_SERVICE_* */
    REDAWeakReference remoteParticipantWR; /* the destination in "remoteParticipant" */
    int32_t stateSelector;                 /* which security state record holds the message */
    int32_t resendPeriod;                  /* seconds added to the event time per resend */
    int32_t cancelled;                     /* set: the event ends doing nothing */
};

/* Fills the onEvent slots of the participant's four event listeners.
 * Called once by PRESParticipant_new. */
void PRESParticipant_initializeEventListeners(PRESParticipant *participant);

/* ------------------------------------------------------------------------
 * Listeners */

/* Stores listener (NULL: none) and mask; when the participant is enabled,
 * a listener is given and mask has bit 0x1, posts the notify event at once
 * so that changes counted before are delivered.
 * Returns: 1, or 0 when the post failed (logged "!add event"). */
int PRESParticipant_setListener(PRESParticipant *participant,
                                const PRESParticipantListener *listener, uint32_t mask,
                                REDAWorker *worker);
/* Returns: the participant's listener, or NULL when none is set. */
const PRESParticipantListener *PRESParticipant_getListener(PRESParticipant *participant);
/* Returns: the participant's listener mask. */
uint32_t PRESParticipant_getListenerMask(PRESParticipant *participant);

/* Stores discovery's listener inside tableEA. Returns: 1, or 0 (logged
 * "worker %s !EA"). */
int PRESParticipant_setLocalParticipantConfigListener(PRESParticipant *participant,
                                                      PRESLocalParticipantConfigListener *listener,
                                                      REDAWorker *worker);
PRESLocalParticipantConfigListener *PRESParticipant_getLocalParticipantConfigListener(
    PRESParticipant *participant);

/* Forward to slots 13 to 16 of the service serviceId and return what it
 * returns; an unknown service id is warned "no service with ID %d" and
 * gives 0 or NULL. */
int PRESParticipant_setLocalEndpointConfigListener(PRESParticipant *participant,
                                                   int32_t serviceId, void *listener,
                                                   REDAWorker *worker);
void *PRESParticipant_getLocalEndpointConfigListener(PRESParticipant *participant,
                                                     int32_t serviceId, REDAWorker *worker);
int PRESParticipant_setRemoteEndpointConfigListener(PRESParticipant *participant,
                                                    int32_t serviceId, void *listener,
                                                    REDAWorker *worker);
void *PRESParticipant_getRemoteEndpointConfigListener(PRESParticipant *participant,
                                                      int32_t serviceId, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Delivery and the event functions */

/* Delivers the inconsistent-topic status of the topic whose read-write
 * area rw is open (the topic's record area held): to the topic's
 * listener, else (not for kind 0x3f, and not when the topic masks the
 * status in without a listener) to the participant's; then raises bit
 * 0x1 of the topic's status condition, as a pulse when a listener
 * consumed the status (its change count is then 0). */
void PRESParticipant_onInvokeInconsistentTopicListener(PRESParticipant *participant,
                                                       PRESLocalTopicRW *rw, REDAWorker *worker);

/* The event functions (JIXEventGeneratorListener_onEventFunction). The
 * invoke event's storage is the topic's REDAWeakReference; the notify
 * event has none; the other two take the parameters above. */
int PRESParticipant_onInvokeInconsistentTopicListenerEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);
int PRESParticipant_notifyInconsistentTopicListenerEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);
int PRESParticipant_onSecurityChannelWriteEvent(const JIXEventGeneratorListener *listener,
                                                JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                const JIXNtpTime *now, const JIXNtpTime *time,
                                                const JIXNtpTime *snooze, const void *storage,
                                                REDAWorker *worker);
int PRESParticipant_onCheckAuthenticationInProgressListenerEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);

/* Posts event listener of participant at time (snooze 0) with storage
 * (NULL: none; copied). Returns: 1, or 0 (logged "!add event" under
 * context). */
int PRESParticipant_postEvent(PRESParticipant *participant,
                              const JIXEventGeneratorListener *listener, const JIXNtpTime &time,
                              const void *storage, int storageSize, const char *context);

#endif
