/* The authentication handshake with a remote participant: sending or
 * scheduling security messages, the processing of received handshake
 * messages and authentication requests, and the acceptance of a known
 * peer once it is authorized.
 *
 * Design notes
 * 1. Processing holds the participant's record area from after the table
 *    lookup while the record is examined and changed. The steps that
 *    follow (ignoring, removing, the after-authorization) enter areas of
 *    the same level (the services' remote-endpoint areas): the outcome is
 *    noted, the cursor finished and the record area left first, then they
 *    run. A removal or ignore only ever follows from the primary record.
 * 2. The write event is identified by its service id and record reference
 *    (the leading octets of its parameter), so the primary and the
 *    secondary authentication of one peer share one pending event per
 *    service id, and a cancel replaces the pending one.
 * 3. A repeated message (its hash among the last ten processed) is never
 *    given to the plug-in again: when a final reply was sent for it, the
 *    same reply goes out again at once, with the identity it had. The
 *    hash's entry tells which record holds that reply (FINAL_IN_PRIMARY or
 *    FINAL_IN_SECONDARY); a secondary that is released forgets its own,
 *    and one that takes the primary's place makes its own the primary's
 *    and forgets the replaced session's, so a repeat is never answered
 *    with a reply of another session.
 * 4. A message whose reader computed no hash (kind and length 0) is never
 *    taken for a repeat, nor kept among the hashes: with one empty hash
 *    for all, every message after the first would look like a repeat and
 *    the handshake would stall.
 * 5. A reply that goes out at once (a final one, or a final one again for
 *    a repeat) is written only after the record area was left: the
 *    stateless writer's write enters its group's area, of a lower level
 *    than the record area, and would be refused under it. The reply is
 *    stamped in the record while the area is held and a copy of it (the
 *    channel's sample with its data, identity included) is written
 *    afterwards and given back, so that the record's message may be
 *    replaced meanwhile. A copy that cannot be had or written counts as a
 *    failed send: the peer is removed.
 * 6. An authorized secondary authentication whose peer's endpoints cannot
 *    be removed does not take the primary's place (the endpoints left
 *    would hold what the primary's handles made) and is released, as a
 *    refused one: left authorized in the secondary record, it would hold
 *    its handles and make every later request of the peer be ignored.
 * 7. One that does take the primary's place puts its handles in the record
 *    first and releases those of the replaced session only after the
 *    record area is left and every decode of protected data that began
 *    before has ended (PRESParticipant_awaitRemoteDecodes): a receive
 *    thread decodes with the crypto handle it copied out of the record,
 *    after its cursor is finished. */
#include "presentation/RemoteParticipantSecurity.h"

#include "presentation/PsReaderQueue.h"

#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/RemoteParticipantRemove.h"
#include "presentation/SampleSignature.h"

#include "reliability/Facade.h"

#include <cstddef>
#include <cstring>

namespace {

const char *const REMOTE_TABLE = "remoteParticipant";

const JIXLogMessageRecord LOG_SECURITY_FUNCTION_PARTICIPANTS_xxxxxxs = {
    0x2178102,
    "[Local Participant: %x %x %x] [Remote Participant: %x %x %x] !security function %s\n"};
const JIXLogMessageRecord LOG_SECURITY_FUNCTION_xxxs = {
    0x2178103, "[Local Participant: %x %x %x] !security function %s\n"};
const JIXLogMessageRecord LOG_SECURITY_WRITE_FAILURE_s = {0x2178104,
                                                          "!security channel write %s message\n"};

MIGRtpsGuid prefixOf(const PRESParticipantGenericMessage *header)
{
    const MIGRtpsGuid &s = header->messageIdentity.sourceGuid;
    return {s.hostId, s.appId, s.instanceId, 0};
}

/* True when the reader computed the sample's hash (kind and length 0:
 * not computed). */
bool hashComputed(const PRESLoanedSampleInfo *info)
{
    return info->sampleHash.kind != 0 || info->sampleHash.length != 0;
}

MIGRtpsGuid participantGuidOf(const MIGRtpsGuid &prefix)
{
    return {prefix.hostId, prefix.appId, prefix.instanceId, 0x000001c1u};
}

void logRemote(const PRESParticipant *p, const char *context, const MIGRtpsGuid &prefix,
               const char *text)
{
    PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_PARTICIPANT_SUBMODULE, context,
                       &PRES_LOG_SECURITY_PARTICIPANTS_xxxxxxs, p->guid.hostId, p->guid.appId,
                       p->guid.instanceId, prefix.hostId, prefix.appId, prefix.instanceId, text);
}

void warnRemote(const PRESParticipant *p, const char *context, const MIGRtpsGuid &prefix,
                const char *text)
{
    PRESParticipant_logWarning(context, &PRES_LOG_SECURITY_PARTICIPANTS_xxxxxxs, p->guid.hostId,
                               p->guid.appId, p->guid.instanceId, prefix.hostId, prefix.appId,
                               prefix.instanceId, text);
}

void logFunction(const PRESParticipant *p, const char *context, const MIGRtpsGuid &prefix,
                 const char *text)
{
    PRESParticipant_logError(context, &LOG_SECURITY_FUNCTION_PARTICIPANTS_xxxxxxs,
                             p->guid.hostId, p->guid.appId, p->guid.instanceId, prefix.hostId,
                             prefix.appId, prefix.instanceId, text);
}

template <typename F>
F slotOf(const PRESParticipant *p, int slot)
{
    const PRESTrustPluginsForwarder *f = p->security.forwarder;
    return f == nullptr ? nullptr : PRESTrustPluginsForwarder_getSlot<F>(f, slot);
}

PRESSampleHashList *hashListOf(PRESRemoteParticipantRW *rw)
{
    static_assert(offsetof(PRESSampleHashList, list) == 0, "the list is the record");
    return reinterpret_cast<PRESSampleHashList *>(&rw->receivedSampleHashList);
}

/* The value of a hash entry (design note 3): no final reply sent for
 * the message, or one kept in the primary or the secondary record. */
const uint32_t NO_FINAL_REPLY = 0u;
const uint32_t FINAL_IN_PRIMARY = 1u;
const uint32_t FINAL_IN_SECONDARY = 2u;

/* Gives every hash entry of rw valued from the value to. */
void retagFinalReplies(PRESRemoteParticipantRW *rw, uint32_t from, uint32_t to)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&hashListOf(rw)->list); n != nullptr;
         n = n->next) {
        auto *entry = reinterpret_cast<PRESSampleHashNode *>(n);
        if (entry->value == from) entry->value = to;
    }
}

/* Releases the secondary record of rw and forgets its final replies. */
void finalizeSecondary(PRESParticipant *p, PRESRemoteParticipantRW *rw)
{
    PRESParticipant_finalizeRemoteParticipantSecurity(p, &rw->secondarySecurity);
    retagFinalReplies(rw, FINAL_IN_SECONDARY, NO_FINAL_REPLY);
}

/* What processing decided for the peer, acted on after the record area
 * was left. */
struct Outcome {
    bool remove = false;
    bool ignore = false;
    bool authorized = false;
    bool secondary = false;
    bool cryptoTokens = false;
    REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
    PRESParticipantProperty property;
    void *sendNow = nullptr; /* design note 5: the copy to write */
};

/* Design note 5: a copy of message for sending once the record area is
 * left. Returns: the copy, or NULL (logged). */
void *copyForSending(PRESParticipant *p, const void *message, const char *context)
{
    void *copy = message == nullptr
                     ? nullptr
                     : PRESSecurityChannel_getSample(PRESParticipant_getSecurityChannel(p),
                                                     PRES_SECURITY_SERVICE_AUTH_HANDSHAKE, message);
    if (copy == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "handshake message copy");
    }
    return copy;
}

/* Design note 5: stamps reply with a new identity related to header and
 * makes its copy in *copyOut. Returns: false (logged). */
bool stampForSending(PRESParticipant *p, void *reply, const PRESParticipantGenericMessage *header,
                     void **copyOut, const char *context)
{
    if (!PRESSecurityChannel_generateSampleMetaData(PRESParticipant_getSecurityChannel(p),
                                                    PRES_SECURITY_SERVICE_AUTH_HANDSHAKE, reply,
                                                    header)) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "sample metadata");
        return false;
    }
    *copyOut = copyForSending(p, reply, context);
    return *copyOut != nullptr;
}

/* Starts the record's cursor on frame at the record of prefix, enters
 * the record area and opens its read-write area. Returns: the area with
 * *cursorOut its cursor, or NULL (what failed logged; nothing of this
 * call left started and *entered false when the area was not entered). */
PRESRemoteParticipantRW *openRecord(PRESParticipant *p, REDACursorFrame &frame,
                                    REDACursor **cursorOut, bool *entered,
                                    const MIGRtpsGuid &prefix)
{
    *entered = false;
    const int depth = frame.depth();
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE);
    *cursorOut = cursor;
    if (cursor == nullptr) return nullptr;
    const uint32_t key[3] = {prefix.hostId, prefix.appId, prefix.instanceId};
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        logRemote(p, frame.context(), prefix,
                  "ignoring received handshake (no discovery information available yet)");
        frame.finishTo(depth);
        *cursorOut = nullptr;
        return nullptr;
    }
    if (!REDAWorker_enterExclusiveArea(frame.worker(), nullptr, p->topicSemaphoreEA)) {
        PRESParticipant_logError(frame.context(), &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        frame.finishTo(depth);
        *cursorOut = nullptr;
        return nullptr;
    }
    *entered = true;
    return static_cast<PRESRemoteParticipantRW *>(frame.modify(cursor, REMOTE_TABLE));
}

/* Fills the property and trusted state from the open record. Returns:
 * false when the read-only area is missing (logged). */
bool readRecord(REDACursor *cursor, const PRESRemoteParticipantRW *rw,
                PRESParticipantProperty *property, PRESRemoteParticipantTrustedState *trusted,
                const void **identityToken, const char *context)
{
    const auto *ro =
        static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (ro == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                 REMOTE_TABLE);
        return false;
    }
    *property = PRESParticipantProperty_default();
    PRESParticipant_copyRoToImmutableRemoteParticipantProperty(property, ro);
    PRESParticipant_copyRwToMutableRemoteParticipantProperty(property, rw);
    PRESParticipant_copyTrustedStateFromRORW(trusted, ro, rw);
    if (identityToken != nullptr) *identityToken = ro->identityTokenSample;
    return true;
}

/* Acts on the outcome once the record area was left (design note 1). */
void actOnOutcome(PRESParticipant *p, const Outcome &o, const MIGRtpsGuid &prefix,
                  const char *context, REDAWorker *worker)
{
    if (!o.secondary && o.ignore) {
        warnRemote(p, context, prefix, "ignoring not authorized remote participant");
        const MIGRtpsGuid guid = participantGuidOf(prefix);
        if (!PRESParticipant_ignoreRemoteParticipant(p, &guid, worker)) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "ignoreRemoteParticipant");
        }
        return;
    }
    if (!o.secondary && o.remove) {
        warnRemote(p, context, prefix, "removing remote participant");
        if (!PRESParticipant_removeRemoteParticipantWithEndpoints(p, nullptr, &prefix, worker)) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "removeRemoteParticipant");
        }
        return;
    }
    if (o.authorized &&
        !PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
            p, &p->guid, &prefix, &o.reference, &o.property, o.cryptoTokens ? 1 : 0,
            o.secondary ? 1 : 0, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "onAfterExistingRemoteParticipantAuthorized");
    }
}

/* Finishes the frame's cursors, then leaves the record area when it was
 * entered. */
void closeRecord(PRESParticipant *p, REDACursorFrame &frame, bool entered)
{
    frame.finish();
    if (entered && !REDAWorker_leaveExclusiveArea(frame.worker(), nullptr, p->topicSemaphoreEA)) {
        PRESParticipant_logError(frame.context(), &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

/* A secondary authentication whose final reply could not be sent ends
 * refused: its record is released (as when refused under the area). */
void releaseSecondary(PRESParticipant *p, const MIGRtpsGuid &prefix, const char *context,
                      REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    bool entered = false;
    PRESRemoteParticipantRW *rw = openRecord(p, frame, &cursor, &entered, prefix);
    if (rw != nullptr) {
        finalizeSecondary(p, rw);
        REDACursor_finishReadWriteArea(cursor);
    }
    closeRecord(p, frame, entered);
}

/* Stores value in the mark field of the peer's record after an assertion
 * once it was authorized. builtinChannelsIncomplete: its channels failed
 * (1) or joined (0); the ping channel holds nothing of a peer whose
 * channels failed, and its next assertion joins it to them as to a new
 * one. cryptoTokensUnsent: the send of this side's crypto tokens could
 * not be made (1); its next assertion sends them. */
void markRecord(PRESParticipant *p, const REDAWeakReference *recordReference,
                int32_t PRESRemoteParticipantRW::*field, int32_t value, const char *context,
                REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE);
    REDACursorFrameRecord record;
    if (cursor == nullptr || !frame.open(cursor, recordReference, REMOTE_TABLE, &record)) return;
    auto *rw = static_cast<PRESRemoteParticipantRW *>(record.readWrite);
    REDACursor_storeReadWriteWords(&(rw->*field), &value, sizeof value);
    REDACursor_finishReadWriteArea(cursor);
}

void returnMessage(PRESParticipant *p, void *message, const char *context)
{
    if (message != nullptr &&
        !PRESSecurityChannel_returnSample(PRESParticipant_getSecurityChannel(p), message,
                                          PRES_SECURITY_SERVICE_AUTH_HANDSHAKE)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "return generic message sample");
    }
}

}  // namespace

int PRESParticipant_writeOrChangeWriteEvent(PRESParticipant *p, int32_t serviceId,
                                            const MIGRtpsGuid *prefix,
                                            const REDAWeakReference *recordReference,
                                            const PRESParticipantGenericMessage *related,
                                            void *message, int secondary, int makeMetadata,
                                            int cancel, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_writeOrChangeWriteEvent";
    if (makeMetadata &&
        !PRESSecurityChannel_generateSampleMetaData(PRESParticipant_getSecurityChannel(p), serviceId, message,
                                                    related)) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "sample metadata");
        return 0;
    }
    if (recordReference == nullptr) {
        if (!PRESSecurityChannel_write(PRESParticipant_getSecurityChannel(p), serviceId, prefix, message, worker)) {
            PRESParticipant_logError(context, &LOG_SECURITY_WRITE_FAILURE_s,
                                     PRESSecurityChannel_serviceClassName(serviceId));
            return 0;
        }
        return 1;
    }
    unsigned char storage[JIX_EVENT_STORAGE_SIZE];
    std::memset(storage, 0, sizeof storage);
    PRESParticipantSecurityWriteParam param;
    std::memset(&param, 0, sizeof param);
    param.serviceId = serviceId;
    param.remoteParticipantWR = *recordReference;
    param.stateSelector = secondary ? 1 : 0;
    param.resendPeriod = PRES_SECURITY_WRITE_RESEND_PERIOD_SEC;
    param.cancelled = cancel ? 1 : 0;
    std::memcpy(storage, &param, sizeof param);
    /* Due now (the request after its delay): the resends follow one period
     * after each due time, so a due time in the past would repeat at once
     * until it caught up with the clock. */
    JIXNtpTime due = {0, 0};
    if (p->facade != nullptr && p->facade->clock != nullptr) {
        p->facade->clock->getTime(p->facade->clock, &due);
    }
    if (serviceId == PRES_SECURITY_SERVICE_AUTH_REQUEST) {
        due = JIXNtpTime_addSaturating(due, p->authenticationRequestDelay);
    }
    const JIXNtpTime snooze = {0, 0};
    JIXEventGenerator *generator = p->facade == nullptr ? nullptr : p->facade->eventGenerator;
    const int key = static_cast<int>(offsetof(PRESParticipantSecurityWriteParam, stateSelector));
    if (generator == nullptr ||
        !generator->postEvent(generator, &due, &snooze, &p->securityChannelWriteListener.base,
                              storage, key)) {
        PRESParticipant_logError(context, &JIX_LOG_ADD_FAILURE_s, "security channel write event");
        return 0;
    }
    return 1;
}

void PRESParticipant_processHandshake(PRESParticipant *p,
                                      const PRESLoanedSampleInfo *info,
                                      const PRESParticipantGenericMessage *header,
                                      const void *message, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_processHandshake";
    const MIGRtpsGuid prefix = prefixOf(header);
    const MIGRtpsGuid remoteGuid = participantGuidOf(prefix);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    bool entered = false;
    PRESRemoteParticipantRW *rw = openRecord(p, frame, &cursor, &entered, prefix);
    if (rw == nullptr) {
        closeRecord(p, frame, entered);
        return;
    }
    Outcome o;
    PRESRemoteParticipantSecurity *primary = &rw->primarySecurity;
    PRESRemoteParticipantSecurity *chosen = nullptr;
    PRESSampleHashList *hashes = hashListOf(rw);
    /* design note 4 */
    const bool hashed = hashComputed(info);
    PRESSampleHashNode *seen =
        hashed ? PRESSampleHashList_getSampleHashNode(hashes, &info->sampleHash) : nullptr;

    if (primary->state == PRES_SECURITY_STATE_NOT_AUTHENTICATED) {
        o.remove = true;
    } else if (primary->remoteIdentityHandle == nullptr) {
        if (!PRESParticipant_areUnauthenticatedParticipantsAllowed(p)) {
            logFunction(p, context, prefix,
                        "remote participant identity is null and local participant does not "
                        "accept unauthenticated participants");
            o.remove = true;
        }
    } else if (seen != nullptr) {
        /* design note 5: sent after the area; design note 3: the reply of
         * the message's own session */
        const void *final = seen->value == FINAL_IN_PRIMARY ? primary->handshakeMessage
                            : seen->value == FINAL_IN_SECONDARY
                                ? rw->secondarySecurity.handshakeMessage
                                : nullptr;
        if (final != nullptr && (o.sendNow = copyForSending(p, final, context)) == nullptr) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "send auth message");
            o.remove = true;
        }
    } else if (primary->state == PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED ||
               primary->state == PRES_SECURITY_STATE_AUTHORIZED) {
        if (rw->secondarySecurity.state == PRES_SECURITY_STATE_HANDSHAKE_PENDING) {
            chosen = &rw->secondarySecurity;
            o.secondary = true;
        } else {
            logRemote(p, context, prefix,
                      "ignoring received handshake (already authenticated, no secondary "
                      "authentication in progress)");
        }
    } else {
        chosen = primary;
    }

    if (chosen != nullptr) {
        PRESSampleHashNode *node =
            hashed ? PRESSampleHashList_addSampleHash(hashes, p->sampleHashFastBufferPool,
                                                      &info->sampleHash)
                   : nullptr;
        void *reply = nullptr;
        if (hashed && node == nullptr) {
            PRESParticipant_logError(context, &LOG_SECURITY_FUNCTION_xxxs, p->guid.hostId,
                                     p->guid.appId, p->guid.instanceId, "addSampleHash");
            chosen = nullptr;
        } else if ((reply = PRESSecurityChannel_getSample(
                        PRESParticipant_getSecurityChannel(p), PRES_SECURITY_SERVICE_AUTH_HANDSHAKE, nullptr)) ==
                   nullptr) {
            PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "generic message sample");
            if (node != nullptr) {
                REDAInlineList_removeNodeEA(&hashes->list, &node->node);
                REDAFastBufferPool_returnBuffer(p->sampleHashFastBufferPool, node);
            }
            chosen = nullptr;
        }
        if (chosen != nullptr) {
            const bool began = chosen->handshakeHandle == nullptr;
            const REDABuffer localData = {static_cast<int32_t>(p->trustedStateBigEndian.length),
                                          reinterpret_cast<char *>(p->trustedStateBigEndian.pointer)};
            if (began) {
                auto begin = slotOf<PRESTrustBeginHandshakeReplyFunction>(
                    p, PRES_TRUST_SLOT_BEGIN_HANDSHAKE_REPLY);
                chosen->validationResult =
                    begin == nullptr
                        ? PRES_VALIDATION_RESULT_FAILED
                        : begin(p, &chosen->handshakeHandle, reply, message,
                                chosen->remoteIdentityHandle, p->security.identityHandle,
                                &remoteGuid, &localData);
            } else {
                auto process = slotOf<PRESTrustProcessHandshakeFunction>(
                    p, PRES_TRUST_SLOT_PROCESS_HANDSHAKE);
                chosen->validationResult =
                    process == nullptr ? PRES_VALIDATION_RESULT_FAILED
                                       : process(p, reply, message, chosen->handshakeHandle,
                                                 &remoteGuid);
            }
            bool authorize = false;
            switch (chosen->validationResult) {
            case PRES_VALIDATION_RESULT_FAILED:
                logRemote(p, context, prefix,
                          began ? "begin_handshake_reply returned VALIDATION_FAILED, ignoring "
                                  "received handshake message"
                                : "process_handshake returned VALIDATION_FAILED, ignoring "
                                  "received handshake message");
                returnMessage(p, reply, context);
                break;
            case PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE:
            case PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE: {
                const bool final =
                    chosen->validationResult == PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE;
                chosen->state = final ? PRES_SECURITY_STATE_AUTHENTICATED
                                      : PRES_SECURITY_STATE_HANDSHAKE_PENDING;
                returnMessage(p, chosen->handshakeMessage, context);
                chosen->handshakeMessage = reply;
                if (node != nullptr) {
                    node->value = !final        ? NO_FINAL_REPLY
                                  : o.secondary ? FINAL_IN_SECONDARY
                                                : FINAL_IN_PRIMARY;
                }
                chosen->handshakeResendEnabled = final ? 0 : 1;
                /* a final reply is stamped here and written after the
                 * area (design note 5) */
                const bool scheduled =
                    final ? stampForSending(p, reply, header, &o.sendNow, context)
                          : PRESParticipant_writeOrChangeWriteEvent(
                                p, PRES_SECURITY_SERVICE_AUTH_HANDSHAKE, &prefix,
                                &chosen->recordReference, header, reply, o.secondary ? 1 : 0, 1,
                                0, worker) != 0;
                if (!scheduled) {
                    PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                             "send auth message");
                    o.remove = true;
                } else {
                    PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_PARTICIPANT_SUBMODULE, context,
                                       &JIX_LOG_ANY_s, "posted auth_handshake periodic event");
                    authorize = final;
                }
                break;
            }
            case PRES_VALIDATION_RESULT_OK:
                chosen->handshakeResendEnabled = 0;
                chosen->state = PRES_SECURITY_STATE_AUTHENTICATED;
                returnMessage(p, reply, context);
                authorize = true;
                break;
            default:
                logFunction(p, context, prefix,
                            began ? "begin_handshake_reply returned UNEXPECTED value"
                                  : "process_handshake returned UNEXPECTED value");
                returnMessage(p, reply, context);
                break;
            }
            if (authorize) {
                PRESRemoteParticipantTrustedState trusted;
                if (!readRecord(cursor, rw, &o.property, &trusted, nullptr, context)) {
                    o.remove = true;
                } else {
                    PRESParticipant_authorizeRemoteParticipant(p, chosen, &o.property, &trusted,
                                                               &prefix);
                    if (chosen->state == PRES_SECURITY_STATE_AUTHORIZED) {
                        o.authorized = true;
                    } else {
                        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                                 "authorize remote participant");
                        if (chosen->state == PRES_SECURITY_STATE_AUTHORIZING) o.remove = true;
                        if (chosen->state == PRES_SECURITY_STATE_NOT_AUTHORIZED) o.ignore = true;
                    }
                }
            }
        }
    }

    PRESRemoteParticipantSecurity *atHand = chosen != nullptr ? chosen : primary;
    if (atHand->state != PRES_SECURITY_STATE_HANDSHAKE_PENDING &&
        !PRESParticipant_writeOrChangeWriteEvent(p, PRES_SECURITY_SERVICE_AUTH_REQUEST, &prefix,
                                                 &atHand->recordReference, nullptr, nullptr,
                                                 o.secondary ? 1 : 0, 0, 1, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "cancel auth.request");
        o.remove = true;
    }
    o.cryptoTokens = atHand->participantCryptoTokensMessage != nullptr;
    o.reference = atHand->recordReference;
    /* A secondary authentication that ends refused never removes the peer;
     * its record is released so that the peer may ask again (left in 3 or
     * 6 it would refuse every later request). One refused after it was
     * authorized (its request not cancelled) is not accepted either: the
     * released record would take the primary's place. */
    if (o.secondary && (o.remove || o.ignore)) {
        finalizeSecondary(p, rw);
        o.authorized = false;
    }
    REDACursor_finishReadWriteArea(cursor);
    closeRecord(p, frame, entered);
    if (o.sendNow != nullptr) {
        if (!PRESParticipant_writeOrChangeWriteEvent(p, PRES_SECURITY_SERVICE_AUTH_HANDSHAKE,
                                                     &prefix, nullptr, nullptr, o.sendNow,
                                                     o.secondary ? 1 : 0, 0, 0, worker)) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "send auth message");
            o.remove = true;
            o.authorized = false;
            if (o.secondary) releaseSecondary(p, prefix, context, worker);
        }
        returnMessage(p, o.sendNow, context);
    }
    actOnOutcome(p, o, prefix, context, worker);
}

void PRESParticipant_processAuthRequest(PRESParticipant *p,
                                        const PRESLoanedSampleInfo *info,
                                        const PRESParticipantGenericMessage *header,
                                        const void *message, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_processAuthRequest";
    const MIGRtpsGuid prefix = prefixOf(header);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    bool entered = false;
    PRESRemoteParticipantRW *rw = openRecord(p, frame, &cursor, &entered, prefix);
    if (rw == nullptr) {
        closeRecord(p, frame, entered);
        return;
    }
    Outcome o;
    o.secondary = true;
    const int32_t primaryState = rw->primarySecurity.state;
    if ((primaryState == PRES_SECURITY_STATE_AUTHENTICATED ||
         primaryState == PRES_SECURITY_STATE_AUTHORIZED) &&
        rw->secondarySecurity.state == PRES_SECURITY_STATE_IDLE) {
        int present = 0;
        const void *identityToken = nullptr;
        PRESRemoteParticipantTrustedState trusted;
        if (hashComputed(info) &&
            !PRESSampleHashList_assertSampleHash(hashListOf(rw), &present,
                                                 p->sampleHashFastBufferPool,
                                                 &info->sampleHash)) {
            PRESParticipant_logError(context, &LOG_SECURITY_FUNCTION_xxxs, p->guid.hostId,
                                     p->guid.appId, p->guid.instanceId, "assertSampleHash");
        } else if (!present) {
            logRemote(p, context, prefix, "processing auth request...");
            if (readRecord(cursor, rw, &o.property, &trusted, &identityToken, context)) {
                PRESRemoteParticipantSecurity *second = &rw->secondarySecurity;
                const REDAWeakReference reference = rw->primarySecurity.recordReference;
                PRESParticipant_getRemoteParticipantInitialSecurityState(
                    p, second, &rw->primarySecurity, &reference, &o.property, identityToken,
                    &trusted, &prefix, message, worker);
                if (second->state == PRES_SECURITY_STATE_AUTHORIZED) {
                    o.authorized = true;
                    o.cryptoTokens = second->participantCryptoTokensMessage != nullptr;
                    o.reference = reference;
                } else if (second->state != PRES_SECURITY_STATE_HANDSHAKE_PENDING) {
                    PRESParticipant_finalizeRemoteParticipantSecurity(p, second);
                }
            }
        }
    }
    REDACursor_finishReadWriteArea(cursor);
    closeRecord(p, frame, entered);
    actOnOutcome(p, o, prefix, context, worker);
}

int PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
    PRESParticipant *p, const MIGRtpsGuid *localGuid, const MIGRtpsGuid *prefix,
    const REDAWeakReference *recordReference, const PRESParticipantProperty *property,
    int cryptoTokensPending, int secondary, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_onAfterExistingRemoteParticipantAuthorized";
    /* The peer's channels failed at their last assertion: the ping
     * channel holds none of its references. */
    bool channelsIncomplete = false;
    /* design note 7 */
    PRESRemoteParticipantSecurity replaced = PRESRemoteParticipantSecurity_default();
    PRESRemoteParticipantSecurity incoming = PRESRemoteParticipantSecurity_default();
    if (secondary) {
        logRemote(p, context, *prefix, "removing remote participant's endpoints");
        if (!PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(p, prefix, worker)) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "remove remote endpoints");
            /* design note 6 */
            releaseSecondary(p, *prefix, context, worker);
            return 0;
        }
        REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
        REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE);
        REDACursorFrameRecord record;
        if (cursor == nullptr || !frame.open(cursor, recordReference, REMOTE_TABLE, &record)) {
            return 0;
        }
        auto *rw = static_cast<PRESRemoteParticipantRW *>(record.readWrite);
        channelsIncomplete = rw->builtinChannelsIncomplete != 0;
        replaced = rw->primarySecurity;
        incoming = rw->secondarySecurity;
        rw->primarySecurity = incoming;
        std::memset(&rw->secondarySecurity, 0, sizeof rw->secondarySecurity);
        retagFinalReplies(rw, FINAL_IN_PRIMARY, NO_FINAL_REPLY);
        retagFinalReplies(rw, FINAL_IN_SECONDARY, FINAL_IN_PRIMARY);
        REDACursor_finishReadWriteArea(cursor);
        frame.finish();
        /* what the new session does not share goes once no decode can
         * still hold the old crypto handle */
        PRESParticipant_awaitRemoteDecodes(p);
        PRESParticipant_copyRemoteParticipantSecurity(p, &replaced, &incoming);
    }
    /* The peer joins the builtin channels below as a new one, and the ping
     * channel counts its locators again: a peer authenticated again first
     * gives back the references it holds there since it was authorized,
     * unless its channels failed, which gave them back already. */
    auto *ping = static_cast<PRESLocatorPingChannel *>(p->locatorPingChannel);
    if (secondary && !channelsIncomplete && ping != nullptr &&
        PRESParticipant_isRemoteParticipantPingCapable(p, property) &&
        !PRESLocatorPingChannel_removeRemoteParticipant(
            ping, prefix, &property->metatrafficMulticastLocators,
            &property->metatrafficUnicastLocators, &property->defaultMulticastLocators,
            &property->defaultUnicastLocators, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "remove remote participant from locator ping channel");
        return 0;
    }
    const int joined = PRESParticipant_assertRemoteParticipantToBuiltinChannels(
        p, nullptr, prefix, property, nullptr, 0, worker);
    markRecord(p, recordReference, &PRESRemoteParticipantRW::builtinChannelsIncomplete,
               joined ? 0 : 1, context, worker);
    if (!joined) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "assert remote participant to builtin channels");
        return 0;
    }
    /* After a secondary authentication the tokens are the primary's. A
     * send that could not be made is marked: nothing else would send them,
     * the peer's next assertion does (and the mark of an earlier one goes
     * once they went). The step fails, but discovery is still told of the
     * authorized peer below: that next assertion never tells it, and a
     * peer it was not told of keeps its endpoint discovery waiting. */
    int tokensSent = 1;
    if (cryptoTokensPending) {
        tokensSent = PRESParticipant_writeOrChangeWriteEvent(
            p, PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO, prefix, recordReference, nullptr,
            nullptr, 0, 0, 0, worker);
        markRecord(p, recordReference, &PRESRemoteParticipantRW::cryptoTokensUnsent,
                   tokensSent ? 0 : 1, context, worker);
        if (!tokensSent) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                     "send participant crypto tokens");
        }
    }
    /* Read once, without tableEA: discovery may clear it meanwhile. */
    PRESLocalParticipantConfigListener *listener =
        __atomic_load_n(&p->localParticipantConfigListener, __ATOMIC_ACQUIRE);
    if (listener != nullptr && listener->onAfterRemoteParticipantAuthenticated != nullptr) {
        typedef int (*Slot)(PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
                            const PRESParticipantProperty *, REDAWorker *);
        const MIGRtpsGuid guid = participantGuidOf(*prefix);
        if (!reinterpret_cast<Slot>(listener->onAfterRemoteParticipantAuthenticated)(
                listener, &guid, property, worker)) {
            logFunction(p, context, *prefix, "onAfterRemoteParticipantAuthenticated");
            return 0;
        }
    }
    (void)localGuid;
    return tokensSent ? 1 : 0;
}
