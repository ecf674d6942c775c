/* The security record of a remote participant: its first state, its
 * authorization, the acceptance without authentication, the
 * authentication time-out's post and the release of its resources.
 *
 * Design notes
 * 1. Every function here works on a record inside an open read-write area
 *    of "remoteParticipant" (the record area held by the caller); none
 *    opens a cursor of that table.
 * 2. The release compares each resource with the source's: a resource the
 *    source holds too is passed on, never released, so a copy between two
 *    records that share handles releases nothing.
 * 3. The time-out event is identified by its record reference and
 *    secondary flag (the leading octets of its parameter), so posting
 *    again moves the pending event instead of adding one. */
#include "presentation/RemoteParticipantSecurity.h"

#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"

#include "reliability/Facade.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

const char *const CATEGORY = "Authentication";

const JIXLogMessageRecord LOG_SECURITY_FUNCTION_xxxs = {
    0x2178002, "[Local Participant: %x %x %x] !security function %s\n"};
const JIXLogMessageRecord LOG_UNEXPECTED_s = {0x2178003, "%s\n"};

PRESTrustPluginsForwarder const *forwarderOf(const PRESParticipant *p)
{
    return p->security.forwarder;
}

// F must be the function type the header pairs with this slot number. The result is null without a
// forwarder, so one null test at the call covers that case as well as an empty slot.
template <typename F>
F slotOf(const PRESParticipant *p, int slot)
{
    const PRESTrustPluginsForwarder *f = forwarderOf(p);
    return f == nullptr ? nullptr : PRESTrustPluginsForwarder_getSlot<F>(f, slot);
}

/* Writes text through the security log slot (none: nothing). */
void securityLog(PRESParticipant *p, int32_t level, const char *function, const char *text)
{
    auto log = slotOf<PRESTrustLogFunction>(p, PRES_TRUST_SLOT_LOG);
    if (log != nullptr) log(p, level, CATEGORY, function, text);
}

// Gives a view of the participant's serialized trusted state without copying it, so the buffer is
// good only as long as p keeps that storage unchanged. The length is narrowed to a signed 32-bit
// value.
REDABuffer localParticipantData(const PRESParticipant *p)
{
    REDABuffer b;
    b.length = static_cast<int32_t>(p->trustedStateBigEndian.length);
    b.pointer = reinterpret_cast<char *>(p->trustedStateBigEndian.pointer);
    return b;
}

PRESParticipantSecurityAttributes attributesOf(const PRESParticipant *p)
{
    const PRESParticipantSecurity &s = p->security;
    return {s.unauthenticatedParticipantsAllowed, s.flag2, s.flag3, s.discoveryProtected,
            s.livelinessProtected};
}

// Only a null pointer counts as empty. A non-null token is passed to the plug-in whatever it
// contains.
bool isEmptyIdentityToken(const void *token)
{
    return token == nullptr;
}

void logFunctionFailure(const PRESParticipant *p, const char *context, const char *what)
{
    PRESParticipant_logError(context, &LOG_SECURITY_FUNCTION_xxxs, p->guid.hostId,
                             p->guid.appId, p->guid.instanceId, what);
}

}  // namespace

const JIXLogMessageRecord PRES_LOG_SECURITY_PARTICIPANTS_xxxxxxs = {
    0x2178001, "[Local Participant: %x %x %x] [Remote Participant: %x %x %x] security: %s\n"};

// Doubles as the "holds nothing" source for finalizing: with every handle and message null, a copy
// from it releases all that the destination holds.
PRESRemoteParticipantSecurity PRESRemoteParticipantSecurity_default()
{
    PRESRemoteParticipantSecurity d;
    std::memset(&d, 0, sizeof d);
    d.state = PRES_SECURITY_STATE_IDLE;
    // Has to be set explicitly, because the zero left by memset is PRES_VALIDATION_RESULT_OK and a
    // record that never reached the plug-in would read as validated.
    d.validationResult = PRES_VALIDATION_RESULT_FAILED;
    /* Unset: no manager, no slot, epoch word -1. */
    d.recordReference = REDA_WEAK_REFERENCE_INVALID;
    d.recordReference.epoch = -1;
    return d;
}

// Any non-zero flag picks the secondary record. The pointer leads into rw itself, so it may be
// used only while the caller keeps that area open.
PRESRemoteParticipantSecurity *PRESRemoteParticipantRW_getSecurity(PRESRemoteParticipantRW *rw,
                                                                  int secondary)
{
    return secondary ? &rw->secondarySecurity : &rw->primarySecurity;
}

// ro and rw must belong to the same record, since the epoch and hash come from one area and the
// nonce from the other.
void PRESParticipant_copyTrustedStateFromRORW(PRESRemoteParticipantTrustedState *state,
                                              const PRESRemoteParticipantRO *ro,
                                              const PRESRemoteParticipantRW *rw)
{
    std::memset(state, 0, sizeof *state);
    state->epoch = rw->discoverySampleSignatureData;
    state->nonce = ro->discoverySampleSigned;
    state->hash = rw->lastDiscoverySampleHash;
}

// The warning is only a trace: the state changes even when there is no log slot. Handles and
// messages already in the record stay there until a later copy or finalize releases them.
void PRESParticipant_allowUnauthenticatedRemoteParticipant(PRESParticipant *p,
                                                           PRESRemoteParticipantSecurity *record,
                                                           const MIGRtpsGuid *prefix)
{
    char text[128];
    std::snprintf(text, sizeof text, "allowing unauthenticated participant %x.%x.%x",
                  prefix->hostId, prefix->appId, prefix->instanceId);
    securityLog(p, PRES_SECURITY_LOG_LEVEL_WARNING,
                "PRESParticipant_allowUnauthenticatedRemoteParticipant", text);
    record->state = PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED;
}

// Passes the peer through two gates, first the trusted state comparison and then the plug-in's
// access decision. The outcome is reported only through record->state, so callers must read it
// afterwards. The handshake and remote identity handles must already be in the record, as both
// gates take them as input.
void PRESParticipant_authorizeRemoteParticipant(PRESParticipant *p,
                                                PRESRemoteParticipantSecurity *record,
                                                const PRESParticipantProperty *remoteProperty,
                                                const PRESRemoteParticipantTrustedState *trusted,
                                                const MIGRtpsGuid *prefix)
{
    static const char *const context = "PRESParticipant_authorizeRemoteParticipant";
    // Set before the first gate so that a trusted state mismatch, which returns early, leaves 3 in
    // the record, distinct from the 6 of a peer refused by the second gate.
    record->state = PRES_SECURITY_STATE_AUTHORIZING;
    char text[256];
    if (!PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(p)) {
        auto verify = slotOf<PRESTrustVerifyRemoteTrustedStateFunction>(
            p, PRES_TRUST_SLOT_VERIFY_REMOTE_TRUSTED_STATE);
        if (verify == nullptr) {
            PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "trusted state slot");
        }
        // A missing slot is treated like a mismatch, so the peer is refused rather than let
        // through unchecked. The null test must come first, as it keeps the call from going
        // through a null pointer.
        if (verify == nullptr ||
            !verify(p, record->remoteIdentityHandle, record->handshakeHandle, trusted)) {
            std::snprintf(text, sizeof text,
                          "authenticated trusted state remote participant %x.%x.%x does not "
                          "match the one received through discovery by local participant "
                          "%x.%x.%x, removing participant...",
                          prefix->hostId, prefix->appId, prefix->instanceId, p->guid.hostId,
                          p->guid.appId, p->guid.instanceId);
            securityLog(p, PRES_SECURITY_LOG_LEVEL_ERROR, context, text);
            return;
        }
    }
    auto get = slotOf<PRESTrustGetAuthenticatedStateFunction>(
        p, PRES_TRUST_SLOT_GET_AUTHENTICATED_STATE);
    const PRESParticipantSecurityAttributes attributes = attributesOf(p);
    // The plug-in writes its results straight into the record and nothing is released beforehand,
    // so these four fields should be null on entry or their old values are lost. Whatever it
    // stored before refusing stays in the record for the later release.
    if (get != nullptr &&
        get(p, &record->remotePermissionsHandle, &record->sharedSecretHandle,
            &record->remoteParticipantCryptoHandle, &record->participantCryptoTokensMessage,
            record->handshakeHandle, record->remoteIdentityHandle, p->security.permissionsHandle,
            remoteProperty, p->security.identityHandle, p->security.cryptoHandle, &attributes,
            prefix)) {
        record->state = PRES_SECURITY_STATE_AUTHORIZED;
        return;
    }
    // A missing slot gets its own error and then falls through to the denial below, so it also
    // ends in state 6.
    if (get == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "authenticated state slot");
    }
    std::snprintf(text, sizeof text,
                  "unauthorized remote participant %x.%x.%x denied by local participant %x.%x.%x",
                  prefix->hostId, prefix->appId, prefix->instanceId, p->guid.hostId,
                  p->guid.appId, p->guid.instanceId);
    securityLog(p, PRES_SECURITY_LOG_LEVEL_ERROR, context, text);
    record->state = PRES_SECURITY_STATE_NOT_AUTHORIZED;
}

// Runs in a fixed order: token check, handshake sample, time-out, pre-authentication, then either
// authorization at once or a wait for the peer's messages. There is no return value; the record's
// state tells the caller how far it got, and resources obtained before an early return remain in
// the record.
void PRESParticipant_getRemoteParticipantInitialSecurityState(
    PRESParticipant *p, PRESRemoteParticipantSecurity *record,
    const PRESRemoteParticipantSecurity *primary, const REDAWeakReference *recordReference,
    const PRESParticipantProperty *remoteProperty, const void *identityToken,
    const PRESRemoteParticipantTrustedState *trustedState, const MIGRtpsGuid *prefix,
    const void *receivedAuthRequest, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getRemoteParticipantInitialSecurityState";
    // The starting value for the early returns below: a denied token, a missing sample or a failed
    // time-out post all leave the record in state 1.
    record->state = PRES_SECURITY_STATE_NOT_AUTHENTICATED;
    if (!PRESParticipant_isAuthenticationEnabled(p)) {
        record->state = PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED;
        return;
    }
    PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_PARTICIPANT_SUBMODULE, context,
                       &PRES_LOG_SECURITY_PARTICIPANTS_xxxxxxs, p->guid.hostId, p->guid.appId,
                       p->guid.instanceId, prefix->hostId, prefix->appId, prefix->instanceId,
                       "getting remote participant initial state");
    // Stored only when authentication is enabled; with it disabled the function has already
    // returned and the record's reference is untouched.
    record->recordReference = *recordReference;
    const int secondary = primary != nullptr;
    // Falling back to no authentication is possible only for a primary record. For a secondary one
    // the flag is 0 even if the participant allows unauthenticated peers, so a known peer whose
    // new attempt fails is not accepted that way.
    const int allowUnauthenticated =
        !secondary && p->security.unauthenticatedParticipantsAllowed != 0;

    if (isEmptyIdentityToken(identityToken)) {
        if (allowUnauthenticated) {
            PRESParticipant_allowUnauthenticatedRemoteParticipant(p, record, prefix);
            return;
        }
        char text[128];
        std::snprintf(text, sizeof text, "unauthenticated remote participant %x.%x.%x denied",
                      prefix->hostId, prefix->appId, prefix->instanceId);
        securityLog(p, PRES_SECURITY_LOG_LEVEL_ERROR, context, text);
        return;
    }
    // A sample already in the record is reused, since fetching another would overwrite the only
    // pointer by which the first can be returned to the channel.
    if (record->handshakeMessage == nullptr) {
        record->handshakeMessage = PRESSecurityChannel_getSample(
            PRESParticipant_getSecurityChannel(p), PRES_SECURITY_SERVICE_AUTH_HANDSHAKE, nullptr);
    }
    if (record->handshakeMessage == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "handshake message sample");
        return;
    }
    // The time-out is posted before the plug-in runs and before any message is scheduled, so no
    // handshake gets under way without a limit on its duration. If posting fails, the attempt
    // stops here.
    if (!PRESParticipant_postCheckAuthenticationTimeoutEvent(p, recordReference,
                                                             allowUnauthenticated, secondary,
                                                             worker)) {
        PRESParticipant_logError(context, &JIX_LOG_CREATION_FAILURE_s,
                                 "authentication timeout event");
        record->state = PRES_SECURITY_STATE_NOT_AUTHENTICATED;
        return;
    }
    auto getPre = slotOf<PRESTrustGetPreAuthenticatedStateFunction>(
        p, PRES_TRUST_SLOT_GET_PRE_AUTHENTICATED_STATE);
    const REDABuffer localData = localParticipantData(p);
    // Without the slot the result is FAILED, so a missing plug-in function takes the same path as
    // a rejected identity. The result is kept in the record as well as driving the switch.
    record->validationResult =
        getPre == nullptr
            ? PRES_VALIDATION_RESULT_FAILED
            : getPre(p, &record->remoteIdentityHandle, &record->handshakeHandle,
                     &record->authRequestMessage, record->handshakeMessage, receivedAuthRequest,
                     p->security.identityHandle, identityToken, prefix, &localData);

    switch (record->validationResult) {
    case PRES_VALIDATION_RESULT_FAILED:
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "get pre-authenticated remote participant security state");
        // With the fallback allowed the record goes from state 1 to 5; otherwise it stays at 1.
        // The time-out posted above is not cancelled here.
        if (allowUnauthenticated) {
            PRESParticipant_allowUnauthenticatedRemoteParticipant(p, record, prefix);
        }
        return;
    case PRES_VALIDATION_RESULT_OK:
        record->state = PRES_SECURITY_STATE_AUTHENTICATED;
        break;
    case PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE:
    case PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE:
        // The plug-in hands out a handshake handle when this side begins the handshake. A null
        // handle therefore means there is no handshake message to send yet, and the record just
        // waits for the peer.
        if (record->handshakeHandle != nullptr) {
            // Since a record reference is passed, the write below posts a repeating event instead
            // of sending at once. The arguments 1 and 0 ask for a fresh message identity and no
            // cancelling. If posting fails, the state stays at 1.
            record->handshakeResendEnabled = 1;
            if (!PRESParticipant_writeOrChangeWriteEvent(
                    p, PRES_SECURITY_SERVICE_AUTH_HANDSHAKE, prefix, recordReference, nullptr,
                    record->handshakeMessage, secondary, 1, 0, worker)) {
                PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "send auth message");
                return;
            }
            PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_PARTICIPANT_SUBMODULE, context,
                               &JIX_LOG_ANY_s, "posted auth_handshake periodic event");
        }
        // Both results share the sending above but part here: after a final message nothing more
        // is expected from the peer, so control goes on to authorization, while a pending
        // handshake returns in state 2.
        if (record->validationResult == PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE) {
            record->state = PRES_SECURITY_STATE_AUTHENTICATED;
            break;
        }
        record->state = PRES_SECURITY_STATE_HANDSHAKE_PENDING;
        // Only a primary record sends a request; a secondary one exists because the peer has
        // itself asked. Failure is logged but the state stays at 2, so the handshake can still
        // proceed or run into its time-out.
        if (!secondary && record->authRequestMessage != nullptr) {
            if (!PRESParticipant_writeOrChangeWriteEvent(
                    p, PRES_SECURITY_SERVICE_AUTH_REQUEST, prefix, recordReference, nullptr,
                    record->authRequestMessage, secondary, 1, 0, worker)) {
                PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "start auth.request");
            } else {
                PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_PARTICIPANT_SUBMODULE, context,
                                   &JIX_LOG_ANY_s, "posted auth_request periodic event");
            }
        }
        return;
    // PRES_VALIDATION_RESULT_PENDING_RETRY, for one, lands here: it is logged, nothing is
    // scheduled and the state remains 1.
    default:
        PRESParticipant_logError(context, &LOG_UNEXPECTED_s, "unexpected validation result");
        return;
    }
    // Reached only from the two results that set state 4. The call replaces that state with 7, 6
    // or 3, so 4 does not outlast this function.
    PRESParticipant_authorizeRemoteParticipant(p, record, remoteProperty, trustedState, prefix);
    if (record->state != PRES_SECURITY_STATE_AUTHORIZED) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "authorize remote participant");
    }
}

int PRESParticipant_postCheckAuthenticationTimeoutEvent(PRESParticipant *p,
                                                        const REDAWeakReference *recordReference,
                                                        int allowUnauthenticated, int secondary,
                                                        REDAWorker *)
{
    static const char *const context = "PRESParticipant_postCheckAuthenticationTimeoutEvent";
    unsigned char storage[JIX_EVENT_STORAGE_SIZE];
    std::memset(storage, 0, sizeof storage);
    PRESParticipantAuthenticationCheckParam param;
    // Cleared first so that octets no field covers hold no stack leftovers, as the event's leading
    // octets serve as its identity.
    std::memset(&param, 0, sizeof param);
    param.remoteParticipantWR = *recordReference;
    param.stateSelector = secondary ? 1 : 0;
    param.allowUnauthenticated = allowUnauthenticated ? 1 : 0;
    // Needs the parameter to fit into JIX_EVENT_STORAGE_SIZE octets. The zeroed storage gives the
    // unused tail a fixed content.
    std::memcpy(storage, &param, sizeof param);
    JIXEventGenerator *generator = p->facade == nullptr ? nullptr : p->facade->eventGenerator;
    JIXNtpTime now = {0, 0};
    // Without a clock, now stays zero and the due time equals the bare time-out. With a clock at
    // 100 s and a time-out of 60 s, the event is due at 160 s.
    if (p->facade != nullptr && p->facade->clock != nullptr) {
        p->facade->clock->getTime(p->facade->clock, &now);
    }
    // The addition saturates, so a very long time-out ends at the largest time instead of wrapping
    // round to one already past.
    const JIXNtpTime due = JIXNtpTime_addSaturating(now, p->authenticationTimeout);
    const JIXNtpTime snooze = {0, 0};
    // The key length stops just before allowUnauthenticated, leaving that flag out of the
    // identity: posting again with another flag value still hits the same event. Fields placed
    // ahead of it in the struct would become part of the identity.
    const int key = static_cast<int>(offsetof(PRESParticipantAuthenticationCheckParam,
                                              allowUnauthenticated));
    if (generator == nullptr ||
        !generator->postEvent(generator, &due, &snooze,
                              &p->authenticationInProgressListener.base, storage, key)) {
        PRESParticipant_logError(context, &JIX_LOG_ADD_FAILURE_s,
                                 "check authentication in progress event");
        return 0;
    }
    return 1;
}

// Example: if d holds message A and identity I1 while s holds A and I2, only I1 is released and d
// ends with A and I2. Afterwards both records name the same resources, so only one of them may
// later be finalized, or they would be released twice. Copying a record onto itself releases
// nothing.
int PRESParticipant_copyRemoteParticipantSecurity(PRESParticipant *p,
                                                  PRESRemoteParticipantSecurity *d,
                                                  const PRESRemoteParticipantSecurity *s)
{
    static const char *const context = "PRESParticipant_copyRemoteParticipantSecurity";
    int ok = 1;
    const PRESTrustPluginsForwarder *f = forwarderOf(p);
    auto released = [](void *mine, void *theirs) { return mine != nullptr && mine != theirs; };
    auto returnMessage = [&](void *message, void *kept, int32_t serviceId, const char *what) {
        if (!released(message, kept)) return;
        if (!PRESSecurityChannel_returnSample(PRESParticipant_getSecurityChannel(p), message, serviceId)) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, what);
            ok = 0;
        }
    };
    auto returnHandle = [&](void *handle, void *kept, int (*fn)(PRESParticipant *, void *),
                            const char *what) {
        if (!released(handle, kept)) return;
        // A handle that needs releasing but has no function to do it counts as a failure. The
        // remaining releases still run, and the final assignment overwrites the handle, so a
        // failed release cannot be retried from this record.
        if (fn == nullptr || !fn(p, handle)) {
            logFunctionFailure(p, context, what);
            ok = 0;
        }
    };
    // What authorization produced goes first (tokens, crypto registration, permissions, shared
    // secret), then what pre-authentication and the handshake produced, with the remote identity
    // last. Keep this order, so that the handles passed in to obtain the others outlive them.
    returnMessage(d->participantCryptoTokensMessage, s->participantCryptoTokensMessage,
                  PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO, "return crypto token message");
    returnHandle(d->remoteParticipantCryptoHandle, s->remoteParticipantCryptoHandle,
                 f == nullptr ? nullptr : f->unregisterParticipant, "unregister participant");
    returnHandle(d->remotePermissionsHandle, s->remotePermissionsHandle,
                 f == nullptr ? nullptr : f->returnPermissionsHandle, "return permissions handle");
    returnHandle(d->sharedSecretHandle, s->sharedSecretHandle,
                 slotOf<PRESTrustReturnHandleFunction>(
                     p, PRES_TRUST_SLOT_RETURN_SHARED_SECRET_HANDLE),
                 "return shared secret handle");
    returnMessage(d->authRequestMessage, s->authRequestMessage,
                  PRES_SECURITY_SERVICE_AUTH_REQUEST, "return auth request message");
    returnMessage(d->handshakeMessage, s->handshakeMessage, PRES_SECURITY_SERVICE_AUTH_HANDSHAKE,
                  "return handshake message");
    returnHandle(d->handshakeHandle, s->handshakeHandle,
                 slotOf<PRESTrustReturnHandleFunction>(p, PRES_TRUST_SLOT_RETURN_HANDSHAKE_HANDLE),
                 "return handshake handle");
    returnHandle(d->remoteIdentityHandle, s->remoteIdentityHandle,
                 f == nullptr ? nullptr : f->returnIdentityHandle, "return identity handle");
    *d = *s;
    return ok;
}

// Leaves the record in its default state even when a release fails and 0 is returned. A second
// call finds only null pointers, releases nothing and returns 1.
int PRESParticipant_finalizeRemoteParticipantSecurity(PRESParticipant *p,
                                                      PRESRemoteParticipantSecurity *record)
{
    const PRESRemoteParticipantSecurity defaults = PRESRemoteParticipantSecurity_default();
    return PRESParticipant_copyRemoteParticipantSecurity(p, record, &defaults);
}
