/* ParticipantEvent: delivery of inconsistent-topic statuses, the
 * participant's listeners and its four timed events.
 *
 * Design notes
 * 1. Delivery runs with the topic's record area held (its read-write area
 *    open), so the counts and the status condition change under the area
 *    that guards them. A listener that consumed the status sets the change
 *    count to 0 and the condition is only pulsed; otherwise it is set.
 * 2. The participant's listener slot and mask are words read by the event
 *    thread without a lock: setListener clears the mask, stores the slot,
 *    then stores the new mask (release); readers load the mask first
 *    (acquire), so a mask with bit 0x1 is never seen before its slot.
 * 3. Every event checks its subject again when it runs (the participant
 *    enabled, the remote record present), so an event that outlives it
 *    ends quietly.
 * 4. The security write holds "remoteParticipant" locked from the read of
 *    the state record to the end of the write; the authentication check
 *    finishes its cursor before calling the remote participant code, which
 *    takes the table itself. */
#include "presentation/ParticipantEvent.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/RemoteParticipantSecurity.h"

#include "reliability/Facade.h"

#include <cstddef>
#include <cstring>

namespace {

// Each name goes with one cursor: TOPIC_TABLE with localTopicSecondCursorPerWorker, REMOTE_TABLE
// with remoteParticipantCursorPerWorker. The same strings label the error logs, so a handler that
// changes its cursor must change its table name too.
const char *const TOPIC_TABLE = "localTopic";
const char *const REMOTE_TABLE = "remoteParticipant";

// The _ds suffix follows the format: a call passes the service id first, then a string.
const JIXLogMessageRecord LOG_NOT_SUPPORTED_SERVICE_ds = {0x217E001,
                                                          "not supported serviceId %d (%s)\n"};
const JIXLogMessageRecord LOG_SECURITY_WRITE_FAILURE_s = {0x217E002,
                                                          "!security channel write %s message\n"};

// Pairs with the release stores of the setters below: a reader that sees a new value also sees
// what was written before it. T has to be an integer or pointer type, as the __atomic_load_n
// builtin requires.
template <typename T>
T loadAcquire(const T *word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

// The generator hands back the address of the base member, and the cast turns it into the
// enclosing listener. This holds while base is the first member of PRESParticipantEventListener
// and while the events posted to these handlers use such listeners.
PRESParticipant *participantOf(const JIXEventGeneratorListener *listener)
{
    return reinterpret_cast<const PRESParticipantEventListener *>(listener)->participant;
}

// A snapshot: the participant may leave the enabled state right after the load, so a true answer
// is no guarantee for the rest of the handler.
bool isEnabled(const PRESParticipant *p)
{
    return loadAcquire(&p->state) == PRES_PARTICIPANT_STATE_ENABLED;
}

/* The remote participant's GUID from its "remoteParticipant" key. */
MIGRtpsGuid remoteGuidOf(const void *key)
{
    // The key starts with the host, app and instance words. The object id is not read from the key
    // but set to the one RTPS reserves for a participant.
    const uint32_t *words = static_cast<const uint32_t *>(key);
    MIGRtpsGuid guid = {words[0], words[1], words[2], 0x000001c1u};
    return guid;
}

/* Delivers for the topic of the open area rw when it is enabled and has
 * changes to report. */
void deliverWhenChanged(PRESParticipant *p, PRESLocalTopicRW *rw, REDAWorker *worker)
{
    // Delivery reads the topic's object id and its status condition, so an area without a topic
    // has to stop here.
    if (rw->topic == nullptr) return;
    if (loadAcquire(&rw->topicRecord.state) != PRES_TOPIC_STATE_ENABLED) return;
    // Several events may be posted for the same change. Once a listener has consumed it the count
    // is 0, and the later events end here instead of reporting it twice.
    if (rw->totalCountChange == 0) return;
    PRESParticipant_onInvokeInconsistentTopicListener(p, rw, worker);
}

/* Starts the worker's cursor on "remoteParticipant" on frame (locking the
 * table when lock) and goes to the record remoteWR. Returns: the cursor,
 * or NULL (a gone record logged at the remote-status level; what was
 * started is finished with the frame). */
REDACursor *gotoRemote(REDACursorFrame &frame, PRESParticipant *p, bool lock,
                       const REDAWeakReference &remoteWR)
{
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE, lock);
    // The cursor is tested first, so gotoReference never runs on a cursor that did not start.
    // Callers get the same NULL for a failed start and for a gone record, and end their event in
    // both cases.
    if (cursor == nullptr ||
        !frame.gotoReference(cursor, &remoteWR, REMOTE_TABLE, JIX_LOG_BIT_REMOTE)) {
        return nullptr;
    }
    return cursor;
}

}  // namespace

// Binds each listener embedded in the participant to its handler. It has to run before the first
// post, since the generator is given the listener's address and calls through onEvent. The
// participant back pointer, which participantOf reads, is not filled here and must be set by the
// time an event fires.
void PRESParticipant_initializeEventListeners(PRESParticipant *p)
{
    p->inconsistentTopicInvokeListener.base.onEvent =
        PRESParticipant_onInvokeInconsistentTopicListenerEvent;
    p->inconsistentTopicNotifyListener.base.onEvent =
        PRESParticipant_notifyInconsistentTopicListenerEvent;
    p->securityChannelWriteListener.base.onEvent = PRESParticipant_onSecurityChannelWriteEvent;
    p->authenticationInProgressListener.base.onEvent =
        PRESParticipant_onCheckAuthenticationInProgressListenerEvent;
}

// Posts one event whose payload travels by value, so the caller's storage may go away once this
// returns. A payload is carried when its size lies between 1 and JIX_EVENT_STORAGE_SIZE; otherwise
// the handler receives zeros. Failures are logged under the caller's context, not under this
// function's name.
int PRESParticipant_postEvent(PRESParticipant *p, const JIXEventGeneratorListener *listener,
                              const JIXNtpTime &time, const void *storage, int storageSize,
                              const char *context)
{
    unsigned char copy[JIX_EVENT_STORAGE_SIZE];
    // Gives the bytes behind a short payload a defined value, and makes an event without payload,
    // such as the one setListener posts, carry zeros.
    std::memset(copy, 0, sizeof copy);
    if (storage != nullptr && storageSize > 0 && storageSize <= JIX_EVENT_STORAGE_SIZE) {
        std::memcpy(copy, storage, static_cast<size_t>(storageSize));
    }
    const JIXNtpTime snooze = {0, 0};
    // A participant without a facade has no generator; that counts as a failed post, with the same
    // log and the same result 0.
    JIXEventGenerator *generator = p->facade == nullptr ? nullptr : p->facade->eventGenerator;
    if (generator == nullptr ||
        !generator->postEvent(generator, &time, &snooze, listener, copy, 0)) {
        PRESParticipant_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return 1;
}

/* ========================================================================
 * Listeners */

int PRESParticipant_setListener(PRESParticipant *p, const PRESParticipantListener *listener,
                                uint32_t mask, REDAWorker *)
{
    static const char *const context = "PRESParticipant_setListener";
    // Just the callback pointer is taken from the caller's structure. Delivery later passes the
    // participant's own listener member to the callback, so the caller's structure is not used
    // after this call. A NULL listener clears the slot.
    auto slot = listener == nullptr ? nullptr : listener->onInconsistentTopic;
    __atomic_store_n(&p->listenerMask, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&p->listener.onInconsistentTopic, slot, __ATOMIC_RELEASE);
    __atomic_store_n(&p->listenerMask, mask, __ATOMIC_RELEASE);
    // Changes counted before this listener was installed would otherwise wait for the next
    // inconsistent topic. The posted event walks the topic table and delivers them from the event
    // thread, not from the caller's.
    if (isEnabled(p) && slot != nullptr && (mask & PRES_STATUS_INCONSISTENT_TOPIC) != 0) {
        const JIXNtpTime now = {0, 0};
        // The listener is already in place here, so a result of 0 means that the catch-up event
        // was not posted, not that the old listener is still active.
        return PRESParticipant_postEvent(p, &p->inconsistentTopicNotifyListener.base, now,
                                         nullptr, 0, context);
    }
    return 1;
}

// Hands out the participant's own copy, not the pointer once given to setListener, so comparing
// the two addresses tells nothing. NULL means that no callback is stored, whatever the mask says.
const PRESParticipantListener *PRESParticipant_getListener(PRESParticipant *p)
{
    return loadAcquire(&p->listener.onInconsistentTopic) == nullptr ? nullptr : &p->listener;
}

// While setListener is replacing the listener this can briefly read 0, even when the old and the
// new mask are both nonzero.
uint32_t PRESParticipant_getListenerMask(PRESParticipant *p)
{
    return loadAcquire(&p->listenerMask);
}

// Stores the pointer itself, not a copy, so the listener has to outlive its use by the
// participant. Writers take turns through tableEA, which the worker must be able to enter; if it
// cannot, the old listener stays.
int PRESParticipant_setLocalParticipantConfigListener(PRESParticipant *p,
                                                      PRESLocalParticipantConfigListener *listener,
                                                      REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_setLocalParticipantConfigListener";
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s,
                                 REDAWorker_getName(worker));
        return 0;
    }
    /* The authorization of a peer reads it without tableEA (an acquire
     * load): a release store. */
    __atomic_store_n(&p->localParticipantConfigListener, listener, __ATOMIC_RELEASE);
    // The new listener is already published, so a failure from here on returns 0 with the new
    // pointer in place.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s,
                                 REDAWorker_getName(worker));
        return 0;
    }
    return 1;
}

// Takes no exclusive area, so it can be called where tableEA may not be entered; the acquire load
// pairs with the setter's release store.
PRESLocalParticipantConfigListener *PRESParticipant_getLocalParticipantConfigListener(
    PRESParticipant *p)
{
    return __atomic_load_n(&p->localParticipantConfigListener, __ATOMIC_ACQUIRE);
}

namespace {

// PRESService keeps these slots untyped. A slot must be cast back to exactly the type of the
// function it was filled with, since a call through another type is undefined; a change of
// signature has to be made here and in the services together.
typedef int (*SetConfigListenerFunction)(PRESService *service, void *listener,
                                         REDAWorker *worker);
typedef void *(*GetConfigListenerFunction)(PRESService *service, REDAWorker *worker);

// An unknown id is a warning under the public function's name. Callers still have to test the
// result.
PRESService *configService(PRESParticipant *p, int32_t serviceId, const char *context)
{
    PRESService *service = PRESParticipant_getService(p, serviceId);
    if (service == nullptr) {
        PRESParticipant_logWarning(context, &PRES_LOG_PARTICIPANT_NO_SERVICE_d, serviceId);
    }
    return service;
}

// The shared body of the local and remote setters: the member pointer selects the slot of the
// service found by id. An unknown service and an empty slot both give 0, but only the unknown
// service is logged.
int setConfigListener(PRESParticipant *p, int32_t serviceId, void *listener,
                      PRESServiceUntypedSlot PRESService::*slot, const char *context,
                      REDAWorker *worker)
{
    PRESService *service = configService(p, serviceId, context);
    if (service == nullptr || service->*slot == nullptr) return 0;
    return reinterpret_cast<SetConfigListenerFunction>(service->*slot)(service, listener, worker);
}

// NULL has several meanings here: no such service (logged), a slot the service leaves empty, or
// whatever the service itself answers with NULL. Callers cannot tell them apart from the result.
void *getConfigListener(PRESParticipant *p, int32_t serviceId,
                        PRESServiceUntypedSlot PRESService::*slot, const char *context,
                        REDAWorker *worker)
{
    PRESService *service = configService(p, serviceId, context);
    if (service == nullptr || service->*slot == nullptr) return nullptr;
    return reinterpret_cast<GetConfigListenerFunction>(service->*slot)(service, worker);
}

}  // namespace

int PRESParticipant_setLocalEndpointConfigListener(PRESParticipant *p, int32_t serviceId,
                                                   void *listener, REDAWorker *worker)
{
    return setConfigListener(p, serviceId, listener, &PRESService::setLocalEndpointConfigListener,
                             "PRESParticipant_setLocalEndpointConfigListener", worker);
}

void *PRESParticipant_getLocalEndpointConfigListener(PRESParticipant *p, int32_t serviceId,
                                                     REDAWorker *worker)
{
    return getConfigListener(p, serviceId, &PRESService::getLocalEndpointConfigListener,
                             "PRESParticipant_getLocalEndpointConfigListener", worker);
}

int PRESParticipant_setRemoteEndpointConfigListener(PRESParticipant *p, int32_t serviceId,
                                                    void *listener, REDAWorker *worker)
{
    return setConfigListener(p, serviceId, listener,
                             &PRESService::setRemoteEndpointConfigListener,
                             "PRESParticipant_setRemoteEndpointConfigListener", worker);
}

void *PRESParticipant_getRemoteEndpointConfigListener(PRESParticipant *p, int32_t serviceId,
                                                      REDAWorker *worker)
{
    return getConfigListener(p, serviceId, &PRESService::getRemoteEndpointConfigListener,
                             "PRESParticipant_getRemoteEndpointConfigListener", worker);
}

/* ========================================================================
 * Delivery */

void PRESParticipant_onInvokeInconsistentTopicListener(PRESParticipant *p, PRESLocalTopicRW *rw,
                                                       REDAWorker *worker)
{
    PRESTopic *topic = rw->topic;
    // Taken before the change count is cleared, so the listener sees what is new. With totalCount
    // 5 and totalCountChange 2 it receives {5, 2}; afterwards the record holds 5 and 0.
    const PRESInconsistentTopicStatus status = {rw->totalCount, rw->totalCountChange};
    // The topic's mask decides who is asked. A topic that sets the bit but has no listener also
    // keeps the participant's listener out: neither branch runs, the count stays, and the status
    // condition alone reports the change.
    const bool topicWants = (static_cast<uint32_t>(rw->listenerMask) &
                             PRES_STATUS_INCONSISTENT_TOPIC) != 0;
    bool consumed = false;
    if (rw->listener != nullptr && topicWants) {
        // Cleared before the callback, so that a change counted while the listener runs is not
        // wiped out afterwards.
        rw->totalCountChange = 0;
        rw->listener->onInconsistentTopic(rw->listener, topic, &status, worker);
        consumed = true;
    } else if (!topicWants &&
               (topic->guid.objectId & 0xFFu) != PRES_TOPIC_KIND_BUILTIN_STANDARD) {
        // Reached when the topic did not claim the status and the low octet of its object id is
        // not the builtin-standard kind, so the participant's listener hears nothing about those
        // builtin topics.
        const uint32_t mask = loadAcquire(&p->listenerMask);
        auto slot = loadAcquire(&p->listener.onInconsistentTopic);
        // The slot needs its own test: a reader that loaded the old mask just before setListener
        // cleared it can then find a slot already set to NULL.
        if ((mask & PRES_STATUS_INCONSISTENT_TOPIC) != 0 && slot != nullptr) {
            rw->totalCountChange = 0;
            slot(&p->listener, topic, &status, worker);
            consumed = true;
        }
    }
    // Runs on both paths. When nobody consumed the status, totalCountChange keeps its value, so a
    // later event can still deliver it.
    PRESStatusCondition_trigger(&topic->statusCondition, PRES_STATUS_INCONSISTENT_TOPIC,
                                consumed ? 1 : 0, worker);
}

/* ========================================================================
 * Inconsistent-topic events */

int PRESParticipant_onInvokeInconsistentTopicListenerEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
    const JIXNtpTime *, const JIXNtpTime *, const void *storage, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_onInvokeInconsistentTopicListenerEvent";
    PRESParticipant *p = participantOf(listener);
    // The result 0 ends the event; the security write below shows the other case, where 1 and a
    // new time make it run again.
    if (!isEnabled(p)) return 0;
    REDAWeakReference topicWR;
    // The payload has to start with the topic's weak reference. It is copied out because the
    // storage is plain bytes with no promise of alignment.
    std::memcpy(&topicWR, storage, sizeof topicWR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicSecondCursorPerWorker, TOPIC_TABLE);
    if (cursor == nullptr) return 0;
    // A topic deleted since the event was posted is an expected case, so it ends without a log.
    if (REDACursor_gotoWeakReference(cursor, nullptr, &topicWR)) {
        PRESLocalTopicRW *rw =
            static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TOPIC_TABLE);
        } else {
            deliverWhenChanged(p, rw, worker);
            // Closes the area after delivery, hence after the listener has returned; it is skipped
            // when modifyReadWriteArea failed, as no area was opened then.
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    return 0;
}

int PRESParticipant_notifyInconsistentTopicListenerEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
    const JIXNtpTime *, const JIXNtpTime *, const void *, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_notifyInconsistentTopicListenerEvent";
    PRESParticipant *p = participantOf(listener);
    if (!isEnabled(p)) return 0;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicSecondCursorPerWorker, TOPIC_TABLE);
    if (cursor == nullptr) return 0;
    // Puts the cursor ahead of the first record, so the first gotoNext lands on it and no topic is
    // skipped.
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        PRESLocalTopicRW *rw =
            static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TOPIC_TABLE);
            // One failure ends the whole walk. Topics not yet reached keep their counts, which a
            // later event can deliver.
            break;
        }
        deliverWhenChanged(p, rw, worker);
        // Each area is closed before the cursor moves on, so no two topics are held open at once.
        REDACursor_finishReadWriteArea(cursor);
    }
    return 0;
}

/* ========================================================================
 * Security events */

int PRESParticipant_onSecurityChannelWriteEvent(const JIXEventGeneratorListener *listener,
                                                JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                const JIXNtpTime *, const JIXNtpTime *time,
                                                const JIXNtpTime *, const void *storage,
                                                REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_onSecurityChannelWriteEvent";
    PRESParticipant *p = participantOf(listener);
    PRESParticipantSecurityWriteParam param;
    std::memcpy(&param, storage, sizeof param);
    // Tested before the table is locked; a cancelled write sends nothing and is not repeated.
    if (param.cancelled) return 0;

    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = gotoRemote(frame, p, true, param.remoteParticipantWR);
    if (cursor == nullptr) return 0;
    // A shallow copy: its message pointers still lead to what the record refers to. That is why
    // the lock has to last until the write is done and not just until the copy.
    PRESRemoteParticipantSecurity state;
    // The record holds two security states. A nonzero selector picks the secondary one, and the
    // offset limits the copy to that block.
    const int offset = static_cast<int>(param.stateSelector != 0
                                            ? offsetof(PRESRemoteParticipantRW, secondarySecurity)
                                            : offsetof(PRESRemoteParticipantRW, primarySecurity));
    if (!REDACursor_copyReadWriteArea(cursor, nullptr, &state, sizeof state, offset, 0)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, REMOTE_TABLE);
        frame.finish();
        return 0;
    }
    const void *key = REDACursor_getKeyFnc(cursor);
    if (key == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, REMOTE_TABLE);
        frame.finish();
        return 0;
    }
    const MIGRtpsGuid remoteGuid = remoteGuidOf(key);

    // What to send and whether to come back are decided separately: an enabled handshake without a
    // message writes nothing now but still repeats, while crypto tokens are written once.
    void *message = nullptr;
    int repeat = 0;
    switch (param.serviceId) {
    case PRES_SECURITY_SERVICE_AUTH_HANDSHAKE:
        // The authentication check clears this flag when the handshake is settled or given up. The
        // resend is not cancelled then; it ends by itself the next time it fires.
        if (!state.handshakeResendEnabled) break;
        message = state.handshakeMessage;
        repeat = 1;
        break;
    case PRES_SECURITY_SERVICE_AUTH_REQUEST:
        // The request is repeated just while the handshake is pending; any other state ends the
        // event at its next run.
        if (state.state != PRES_SECURITY_STATE_HANDSHAKE_PENDING) break;
        message = state.authRequestMessage;
        repeat = 1;
        break;
    case PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO:
        message = state.participantCryptoTokensMessage;
        break;
    case PRES_SECURITY_SERVICE_WRITER_CRYPTO:
    case PRES_SECURITY_SERVICE_READER_CRYPTO:
        // These services are known but have no message in this state, so they end without the
        // error that the default case logs.
        break;
    default:
        PRESParticipant_logError(context, &LOG_NOT_SUPPORTED_SERVICE_ds, param.serviceId,
                                 "UNKNOWN");
        break;
    }
    // A failed write is logged and leaves repeat as it is, so a handshake or request message gets
    // another try after the resend period.
    if (message != nullptr &&
        !PRESSecurityChannel_write(PRESParticipant_getSecurityChannel(p), param.serviceId, &remoteGuid, message,
                                   worker)) {
        PRESParticipant_logError(context, &LOG_SECURITY_WRITE_FAILURE_s,
                                 PRESSecurityChannel_serviceClassName(param.serviceId));
    }
    frame.finish();
    if (!repeat) return 0;
    *newTime = *time;
    // The next run is counted from the time handed to the event, and its fraction is kept: at
    // second 100 with a resendPeriod of 3 it is due at second 103.
    newTime->sec += param.resendPeriod;
    *newSnooze = {0, 0};
    // Asks the generator to run the event again at newTime.
    return 1;
}

int PRESParticipant_onCheckAuthenticationInProgressListenerEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
    const JIXNtpTime *, const JIXNtpTime *, const void *storage, REDAWorker *worker)
{
    static const char *const context =
        "PRESParticipant_onCheckAuthenticationInProgressListenerEvent";
    PRESParticipant *p = participantOf(listener);
    PRESParticipantAuthenticationCheckParam param;
    std::memcpy(&param, storage, sizeof param);

    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = gotoRemote(frame, p, false, param.remoteParticipantWR);
    if (cursor == nullptr) return 0;
    // Opened for writing because the check may change the security state. Each exit below has to
    // close the area before it finishes the frame.
    PRESRemoteParticipantRW *rw =
        static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, REMOTE_TABLE);
        frame.finish();
        return 0;
    }
    const void *key = REDACursor_getKeyFnc(cursor);
    if (key == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, REMOTE_TABLE);
        REDACursor_finishReadWriteArea(cursor);
        frame.finish();
        return 0;
    }
    // Copied out while the cursor is still on the record; the key belongs to the record and must
    // not be read after the frame is finished, when the GUID is still needed.
    const MIGRtpsGuid remoteGuid = remoteGuidOf(key);
    const int second = param.stateSelector != 0;
    // Points into the open area, so it is valid only until finishReadWriteArea.
    PRESRemoteParticipantSecurity *state = PRESRemoteParticipantRW_getSecurity(rw, second);

    // Decides by how far the handshake has come when the check fires: settled states just stop the
    // resend, an idle one is left alone, and unfinished ones are dropped, let in unauthenticated
    // or removed.
    switch (state->state) {
    case PRES_SECURITY_STATE_AUTHENTICATED:
    case PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED:
    case PRES_SECURITY_STATE_AUTHORIZED:
        // Makes the repeating handshake event end at its next run.
        state->handshakeResendEnabled = 0;
        break;
    case PRES_SECURITY_STATE_IDLE:
        break;
    case PRES_SECURITY_STATE_NOT_AUTHENTICATED:
    case PRES_SECURITY_STATE_HANDSHAKE_PENDING:
    /* A trusted-state mismatch left pending by the first computation is a
     * refusal: the peer goes (never let in unauthenticated), so that its
     * next announcement starts over instead of staying pending for good
     * with what its record holds. */
    case PRES_SECURITY_STATE_AUTHORIZING:
        state->handshakeResendEnabled = 0;
        // For the secondary state just that state is finalized. The peer's record and its primary
        // state are not touched, so a failed second handshake does not remove the peer here.
        if (second) {
            PRESParticipant_finalizeRemoteParticipantSecurity(p, state);
            break;
        }
        // With allowUnauthenticated set, a peer in HANDSHAKE_PENDING is let in, while one in
        // AUTHORIZING falls through to the removal below.
        if (param.allowUnauthenticated && state->state != PRES_SECURITY_STATE_AUTHORIZING) {
            // Set while the area is still open, so a later check finds a settled state and does
            // not admit or remove the peer again.
            state->state = PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED;
            // Starts from defaults, so members that neither copy fills still have defined values.
            PRESParticipantProperty property = PRESParticipantProperty_default();
            const PRESRemoteParticipantRO *ro =
                static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
            if (ro == nullptr) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                         REMOTE_TABLE);
            } else {
                PRESParticipant_copyRoToImmutableRemoteParticipantProperty(&property, ro);
            }
            PRESParticipant_copyRwToMutableRemoteParticipantProperty(&property, rw);
            /* Let in unauthenticated, the peer carries no token on, as at
             * its assertion: with one, the builtin channels would take it
             * for a secure peer. */
            property.identityToken = nullptr;
            // From here on rw, ro and state are no longer valid; the call below works from the
            // locals.
            REDACursor_finishReadWriteArea(cursor);
            frame.finish();
            // The authorization code is given the peer's prefix with object id 0, unlike the
            // removal below, which is given the participant's full GUID.
            const MIGRtpsGuid prefix = {remoteGuid.hostId, remoteGuid.appId,
                                        remoteGuid.instanceId, 0};
            // A failure is logged and nothing is rolled back: the record already says
            // UNAUTHENTICATED_ALLOWED.
            if (!PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
                    p, &p->guid, &prefix, &param.remoteParticipantWR, &property, 0, 0, worker)) {
                PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                         "onAfterExistingRemoteParticipantAuthorized");
            }
            return 0;
        }
        // The removal needs the table itself, so the area and the cursor are released first, in
        // that order.
        REDACursor_finishReadWriteArea(cursor);
        frame.finish();
        // The six words are the local prefix followed by the remote one, then the action taken.
        PRESParticipant_logWarning(context, &PRES_LOG_SECURITY_PARTICIPANTS_xxxxxxs, p->guid.hostId,
                                   p->guid.appId, p->guid.instanceId, remoteGuid.hostId,
                                   remoteGuid.appId, remoteGuid.instanceId,
                                   "removing remote participant");
        if (!PRESParticipant_removeRemoteParticipantWithEndpoints(p, nullptr, &remoteGuid,
                                                                  worker)) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "removeRemoteParticipant");
        }
        return 0;
    // An unknown state is reported and left unchanged; the break leads to the common release
    // below.
    default:
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "unexpected remote participant security status");
        break;
    }
    // The exit shared by the cases that break. The admitting and removing paths return earlier
    // because they release the record before their calls.
    REDACursor_finishReadWriteArea(cursor);
    frame.finish();
    return 0;
}
