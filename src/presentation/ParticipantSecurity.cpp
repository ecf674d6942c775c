/* ParticipantSecurity: security questions, protected-message decoding, the
 * trusted state, channel references and the builtin-channel dispatch.
 *
 * Design notes
 * 1. The security record is copied at creation and never written again;
 *    every question reads it without a lock.
 * 2. decode sets the result length to 0 first and again after any failure,
 *    so a caller never reads half-decoded data; the cursor it starts is
 *    finished on every path (one exit after the lookup).
 * 3. The trusted state is made in one order: big-endian announcement,
 *    then (endianness property 1, the default) the little-endian one, which
 *    is then the digested form; the record {epoch, nonce, digest} goes to
 *    authentication unless signature validation is disabled.
 * 4. The serialization buffers only grow: a length above the capacity frees
 *    the buffer and takes an aligned one of exactly that length; on failure
 *    the buffer is empty with capacity 0, never dangling.
 * 5. decode uses the peer's crypto handle after the cursor that copied it
 *    out of the record is finished, while a re-authentication of the peer
 *    on another thread may put a new session's handles in the record and
 *    release the old ones. So a decode counts itself, from before it reads
 *    the record until the plug-in is done, in the phase it began in; the
 *    release waits for both phases to empty (the phase moves on first, so
 *    decodes that begin meanwhile count in the other one and read the new
 *    handle). No lock is taken on the decode's path. A match registration
 *    that hands the peer's handles to the plug-in counts itself the same
 *    way (PRESParticipant_useRemoteParticipantSecurityHandles).
 * 6. A handshake or an authentication request on a receive thread hands
 *    the big-endian announcement to the security suite (begin reply,
 *    pre-authenticated state) while it holds the peer's record area
 *    (topicSemaphoreEA), not tableEA, under which a property change makes
 *    the trusted state again and may free the buffer to grow it. So the
 *    buffers are rewritten only with topicSemaphoreEA held too: a change
 *    waits for a handshake that reads them, and a handshake never reads a
 *    buffer being freed or half written. */
#include "presentation/ParticipantSecurity.h"

#include "presentation/ParticipantImpl.h"

#include "cdr/CdrLog.h"
#include "platform/Heap.h"
#include "platform/Thread.h"
#include "platform/md5.h"

#include <cstring>

const char *const PRES_PARTICIPANT_ANNOUNCEMENT_TYPE_NAME = "DISCParticipant";
const char *const PRES_PARTICIPANT_PROPERTY_HISTORY_ENDIANNESS =
    "dds.data_writer.history.endianness";
const char *const PRES_PARTICIPANT_PROPERTY_DISABLE_SIGNATURE_VALIDATION =
    "dds.participant.discovery_config.disable_signature_validation";

namespace {

const char *const REMOTE_TABLE = "remoteParticipant";
constexpr uint8_t BIG_ENDIAN_CDR = 0;
constexpr uint8_t LITTLE_ENDIAN_CDR = 1;
constexpr int SERIALIZATION_ALIGNMENT = 8;

/* Logs one line naming the local and the remote participant. */
void logPair(int level, const JIXLogMessageRecord *record, const PRESParticipant *p,
             const MIGRtpsGuid *remote, const char *text)
{
    PRESLog_logContext(level, PRES_PARTICIPANT_SUBMODULE, "PRESParticipant_decode", record,
                       p->guid.hostId, p->guid.appId, p->guid.instanceId, remote->hostId,
                       remote->appId, remote->instanceId, text);
}

void logForwarderFailure(const PRESParticipant *p, const MIGRtpsGuid *remote, const char *text)
{
    logPair(JIX_LOG_BIT_REMOTE, &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxxxs, p, remote,
            text);
}

/* Design note 5: counts a decode in the current phase. Returns: that phase. */
int enterRemoteDecode(PRESParticipant *p)
{
    const uint32_t now = __atomic_load_n(&p->remoteDecodePhase, __ATOMIC_SEQ_CST);
    const int phase = static_cast<int>(now & 1u);
    __atomic_add_fetch(&p->remoteDecodes[phase], 1, __ATOMIC_SEQ_CST);
    return phase;
}

void leaveRemoteDecode(PRESParticipant *p, int phase)
{
    __atomic_sub_fetch(&p->remoteDecodes[phase], 1, __ATOMIC_RELEASE);
}

/* Moves the phase on and waits for the decodes of the one it left. */
void awaitRemoteDecodePhase(PRESParticipant *p)
{
    const uint32_t left = __atomic_fetch_add(&p->remoteDecodePhase, 1u, __ATOMIC_SEQ_CST) & 1u;
    const JIXNtpTime pause = {0, 0};
    while (__atomic_load_n(&p->remoteDecodes[left], __ATOMIC_SEQ_CST) != 0) {
        JIXOsapiThread_sleep(&pause);
    }
}

int getRemoteSecurityHandles(PRESParticipant *p, PRESRemoteParticipantSecurityHandles *handles,
                             const MIGRtpsGuid *source, const char *context, REDAWorker *worker,
                             int *failReason, int *decodePhase);

/* The crypto handle of the peer of source's prefix (PRESParticipant_decode),
 * the decode counted (design note 5) in *phase from before the record is
 * read; on failure it is not counted. */
bool remoteCryptoHandle(PRESParticipant *p, void **handle, const MIGRtpsGuid *source,
                        REDAWorker *worker, int *phase)
{
    PRESRemoteParticipantSecurityHandles handles;
    if (!getRemoteSecurityHandles(p, &handles, source, "PRESParticipant_decode", worker, nullptr,
                                  phase)) {
        return false;
    }
    *handle = handles.cryptoHandle;
    return true;
}

/* The submessage part of decode. Returns: the forwarder's result. */
int decodeSubmessage(PRESParticipant *p, REDABuffer *result, const REDABuffer *encoded,
                     void *local, void *remote, const MIGRtpsGuid *source)
{
    const PRESTrustPluginsForwarder *f = p->security.forwarder;
    int32_t category = 0;
    void *first = nullptr;
    void *second = nullptr;
    PRESTrustPreprocessSubmessageFunction preprocess =
        PRESTrustPluginsForwarder_getSlot<PRESTrustPreprocessSubmessageFunction>(
            f, PRES_TRUST_SLOT_PREPROCESS_INTERCEPTOR_SUBMSG);
    if (preprocess == nullptr ||
        !preprocess(p, &category, &first, &second, encoded, local, remote)) {
        logForwarderFailure(p, source, "preprocess_secure_submsg. Dropping submessage...");
        return 0;
    }
    if (category == PRES_SECURE_SUBMESSAGE_CATEGORY_DATAREADER) {
        auto decode = PRESTrustPluginsForwarder_getSlot<PRESTrustTransformIncomingFunction>(
            f, PRES_TRUST_SLOT_TRANSFORM_INCOMING_DATAREADER_SUBMESSAGE);
        if (decode != nullptr && decode(p, result, encoded, first, second)) return 1;
        logForwarderFailure(p, source, "decode_datareader_submessage. Dropping submessage...");
        return 0;
    }
    if (category == PRES_SECURE_SUBMESSAGE_CATEGORY_DATAWRITER) {
        auto decode = PRESTrustPluginsForwarder_getSlot<PRESTrustTransformIncomingFunction>(
            f, PRES_TRUST_SLOT_TRANSFORM_INCOMING_DATAWRITER_SUBMESSAGE);
        if (decode != nullptr && decode(p, result, encoded, second, first)) return 1;
        logForwarderFailure(p, source, "decode_datawriter_submessage. Dropping submessage...");
        return 0;
    }
    logPair(JIX_LOG_BIT_EXCEPTION, &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxxxs, p,
            source,
            "preprocessInterceptorSubmsg forwarder returned unknown secureSubmessageCategory. "
            "Dropping submessage...");
    return 0;
}

/* Computes the digest of length octets at data. */
void digestOf(uint8_t digest[16], const PRESParticipantOctetBuffer &buffer)
{
    JIXOsapiHash hash;
    JIXOsapiHash_computeMd5(&hash, buffer.pointer, static_cast<int>(buffer.length));
    std::memcpy(digest, hash.value, 16);
}

void freeBuffer(PRESParticipantOctetBuffer *buffer)
{
    if (buffer->pointer != nullptr) JIXOsapiHeap_freeBufferAligned(buffer->pointer);
    buffer->pointer = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
}

}  // namespace

/* ========================================================================
 * Flags and values */

int PRESParticipant_isAuthenticationEnabled(const PRESParticipant *p)
{
    return p->property.securityEnabled;
}

int PRESParticipant_areUnauthenticatedParticipantsAllowed(const PRESParticipant *p)
{
    return !p->property.securityEnabled || p->security.unauthenticatedParticipantsAllowed;
}

int PRESParticipant_isParticipantDiscoveryStateless(const PRESParticipant *p)
{
    return p->participantDiscoveryStateless;
}

int PRESParticipant_isDiscoveryProtected(const PRESParticipant *p)
{
    return p->security.discoveryProtected;
}

int PRESParticipant_isLivelinessProtected(const PRESParticipant *p)
{
    return p->security.livelinessProtected;
}

int PRESParticipant_isRtpsProtected(const PRESParticipant *p)
{
    return p->property.securityEnabled ? p->security.flag3 : 0;
}

int PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(const PRESParticipant *p)
{
    int disabled = 0;
    if (!PRESSequenceProperty_getBoolean(&p->property.propertyList, &disabled,
                                         PRES_PARTICIPANT_PROPERTY_DISABLE_SIGNATURE_VALIDATION)) {
        return 0;
    }
    return disabled ? 1 : 0;
}

uint32_t PRESParticipant_getSessionNonce(const PRESParticipant *p) { return p->sessionNonce; }

uint64_t PRESParticipant_increaseSessionEpoch(PRESParticipant *p)
{
    return __atomic_add_fetch(&p->sessionEpoch, 1, __ATOMIC_ACQ_REL);
}

namespace {

/* The body of PRESParticipant_getRemoteParticipantSecurityHandles; with
 * decodePhase, the decode is counted there once the cursor is started
 * (starting it may wait for areas a waiting release holds), and is not on
 * failure. */
int getRemoteSecurityHandles(PRESParticipant *p, PRESRemoteParticipantSecurityHandles *handles,
                             const MIGRtpsGuid *source, const char *context, REDAWorker *worker,
                             int *failReason, int *decodePhase)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    bool removed = false;
    REDACursor *cursor =
        frame.startUnlessRemoved(p->remoteParticipantCursorPerWorker, REMOTE_TABLE, false, &removed);
    if (cursor == nullptr) {
        if (removed) {
            /* the table went with the participant: told as any start */
            PRES_PARTICIPANT_FRAME_LOGGER.log(JIX_LOG_BIT_EXCEPTION,
                                              PRES_PARTICIPANT_FRAME_LOGGER.submodule, context,
                                              &REDA_LOG_CURSOR_START_FAILURE_s, REMOTE_TABLE);
        } else if (failReason != nullptr) {
            /* the worker's cursor could not be made: the record may still
             * be read on another try */
            *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
        }
        return 0;
    }
    if (decodePhase != nullptr) *decodePhase = enterRemoteDecode(p);
    int ok = 0;
    const uint32_t key[3] = {source->hostId, source->appId, source->instanceId};
    PRESRemoteParticipantSecurity primary;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_PARTICIPANT_SUBMODULE, context,
                           &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, REMOTE_TABLE);
    } else if (!REDACursor_copyReadWriteArea(
                   cursor, nullptr, &primary, sizeof primary,
                   static_cast<int>(offsetof(PRESRemoteParticipantRW, primarySecurity)), 0)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, REMOTE_TABLE);
    } else {
        handles->cryptoHandle = primary.remoteParticipantCryptoHandle;
        handles->identityHandle = primary.remoteIdentityHandle;
        handles->permissionsHandle = primary.remotePermissionsHandle;
        handles->sharedSecretHandle = primary.sharedSecretHandle;
        ok = 1;
    }
    if (!ok && decodePhase != nullptr) leaveRemoteDecode(p, *decodePhase);
    return ok;
}

}  // namespace

int PRESParticipant_getRemoteParticipantSecurityHandles(
    PRESParticipant *p, PRESRemoteParticipantSecurityHandles *handles, const MIGRtpsGuid *source,
    const char *context, REDAWorker *worker, int *failReason)
{
    return getRemoteSecurityHandles(p, handles, source, context, worker, failReason, nullptr);
}

int PRESParticipant_useRemoteParticipantSecurityHandles(
    PRESParticipant *p, PRESRemoteParticipantSecurityHandles *handles, const MIGRtpsGuid *source,
    const char *context, REDAWorker *worker, int *failReason, int *use)
{
    return getRemoteSecurityHandles(p, handles, source, context, worker, failReason, use);
}

void PRESParticipant_endRemoteSecurityHandlesUse(PRESParticipant *p, int use)
{
    leaveRemoteDecode(p, use);
}

void PRESParticipant_awaitRemoteDecodes(PRESParticipant *p)
{
    /* twice: a decode that read the phase before an earlier release moved
     * it counts in the other one (design note 5) */
    awaitRemoteDecodePhase(p);
    awaitRemoteDecodePhase(p);
}

int PRESParticipant_getRemoteParticipantCryptoHandle(PRESParticipant *p, void **handle,
                                                     const MIGRtpsGuid *source,
                                                     const char *context, REDAWorker *worker)
{
    PRESRemoteParticipantSecurityHandles handles;
    if (!PRESParticipant_getRemoteParticipantSecurityHandles(p, &handles, source, context, worker)) {
        return 0;
    }
    *handle = handles.cryptoHandle;
    return 1;
}

void PRESParticipant_getSecurity(const PRESParticipant *p, PRESParticipantSecurity *security)
{
    const PRESParticipantSecurity &s = p->security;
    security->forwarder = s.forwarder;
    security->cryptoHandle = s.cryptoHandle;
    security->identityHandle = s.identityHandle;
    security->permissionsHandle = s.permissionsHandle;
    security->unauthenticatedParticipantsAllowed = s.unauthenticatedParticipantsAllowed;
    security->flag2 = s.flag2;
    security->flag3 = s.flag3;
    security->discoveryProtected = s.discoveryProtected;
    security->livelinessProtected = s.livelinessProtected;
    security->flag6 = s.flag6;
}

void *PRESParticipant_getIdentityToken(const PRESParticipant *p)
{
    return p->security.identityToken;
}

void *PRESParticipant_getPermissionsToken(const PRESParticipant *p)
{
    return p->security.permissionsToken;
}

/* ========================================================================
 * Channels */

namespace {

/* Stores channel into *slot inside the participant's table area: the
 * assertion and removal of remote participants read it there; the
 * services' remote endpoint steps outside it load it atomically. */
int storeChannel(PRESParticipant *p, void **slot, void *channel, const char *context,
                 REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    __atomic_store_n(slot, channel, __ATOMIC_RELEASE);
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return 1;
}

}  // namespace

int PRESParticipant_setInterParticipantChannel(PRESParticipant *p, void *channel,
                                               REDAWorker *worker)
{
    return storeChannel(p, &p->interParticipantChannel, channel,
                        "PRESParticipant_setInterParticipantChannel", worker);
}

int PRESParticipant_setLocatorPingChannel(PRESParticipant *p, void *channel, REDAWorker *worker)
{
    return storeChannel(p, &p->locatorPingChannel, channel,
                        "PRESParticipant_setLocatorPingChannel", worker);
}

int PRESParticipant_setSecurityChannel(PRESParticipant *p, void *channel)
{
    /* Read by the event and receive threads without a lock. */
    __atomic_store_n(&p->securityChannel, channel, __ATOMIC_RELEASE);
    return 1;
}

PRESSecurityChannel *PRESParticipant_getSecurityChannel(const PRESParticipant *p)
{
    void *channel = __atomic_load_n(&p->securityChannel, __ATOMIC_ACQUIRE);
    return static_cast<PRESSecurityChannel *>(channel);
}

/* ========================================================================
 * Decoding */

int PRESParticipant_decode(PRESParticipant *p, REDABuffer *result, const REDABuffer *encoded,
                           int isWholeMessage, const MIGRtpsGuid *source, REDAWorker *worker)
{
    result->length = 0;
    const PRESTrustPluginsForwarder *forwarder = p->security.forwarder;
    if (forwarder == nullptr) {
        /* No security plug-ins: nothing can be decoded. */
        PRESParticipant_logError("PRESParticipant_decode", &JIX_LOG_PRECONDITION_FAILURE_s,
                                 "security forwarder");
        return 0;
    }
    void *local = p->security.cryptoHandle;
    void *remote = local;
    const bool own = source->hostId == p->guid.hostId && source->appId == p->guid.appId &&
                     source->instanceId == p->guid.instanceId;
    int phase = 0;
    if (!own) {
        if (!remoteCryptoHandle(p, &remote, source, worker, &phase)) return 0;
        if (remote == nullptr) {
            leaveRemoteDecode(p, phase);
            logPair(JIX_LOG_BIT_REMOTE, &PRES_LOG_PARTICIPANT_SECURITY_INFO_xxxxxxs, p, source,
                    "received encoded message from participant that's not yet authorized. "
                    "Dropping message...");
            return 0;
        }
    }
    int ok = 0;
    if (isWholeMessage) {
        auto decode = PRESTrustPluginsForwarder_getSlot<PRESTrustTransformIncomingFunction>(
            forwarder, PRES_TRUST_SLOT_TRANSFORM_INCOMING_RTPS_MESSAGE);
        ok = decode != nullptr && decode(p, result, encoded, local, remote);
        if (!ok) logForwarderFailure(p, source, "decode_rtps_message. Dropping message...");
    } else {
        ok = decodeSubmessage(p, result, encoded, local, remote, source);
    }
    if (!own) leaveRemoteDecode(p, phase);
    if (!ok) result->length = 0;
    return ok;
}

/* ========================================================================
 * The trusted state */

int PRESParticipant_serializeParticipantBuiltinTopicData(PRESParticipant *p,
                                                         PRESParticipantOctetBuffer *buffer,
                                                         const void *sample,
                                                         const void *announcementData,
                                                         uint8_t endianness)
{
    static const char *const context = "PRESParticipant_serializeParticipantBuiltinTopicData";
    const PRESParticipantBuiltinChannelDiscoveryForwarder *forwarder =
        static_cast<const PRESParticipantBuiltinChannelDiscoveryForwarder *>(
            p->builtinChannelDiscoveryForwarder);
    if (forwarder == nullptr) return 1;
    uint32_t length = 0;
    if (!forwarder->transformSampleToCdr(PRES_PARTICIPANT_ANNOUNCEMENT_TYPE_NAME, 1, sample,
                                         &length, nullptr, announcementData, endianness)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "transformSampleToCdr to get size of serialized "
                                 "ParticipantBuiltinTopicData returned false");
        return 0;
    }
    if (length == 0) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "transformSampleToCdr to get size of serialized "
                                 "ParticipantBuiltinTopicData returned 0 size");
        return 0;
    }
    if (length > buffer->capacity) {
        freeBuffer(buffer);
        void *grown = nullptr;
        if (length > INT32_MAX ||
            JIXOsapiHeap_allocateBufferAligned(&grown, length, SERIALIZATION_ALIGNMENT) ==
                nullptr) {
            PRESParticipant_logError(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd,
                                     static_cast<int>(length), SERIALIZATION_ALIGNMENT);
            return 0;
        }
        buffer->pointer = static_cast<uint8_t *>(grown);
        buffer->capacity = length;
    }
    uint32_t written = length;
    if (!forwarder->transformSampleToCdr(PRES_PARTICIPANT_ANNOUNCEMENT_TYPE_NAME, 1, sample,
                                         &written, buffer->pointer, announcementData,
                                         endianness)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "transformSampleToCdr to actually serialize "
                                 "ParticipantBuiltinTopicData returned false");
        return 0;
    }
    if (written != length) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "transformSampleToCdr to actually serialize "
                                 "ParticipantBuiltinTopicData resulted in unexpected length");
        return 0;
    }
    buffer->length = length;
    return 1;
}

namespace {

/* Serializes the announcement into the trusted-state buffers and digests
 * the form design note 3 names into *state. Requires: topicSemaphoreEA
 * held (design note 6). Returns: false (logged) on a failed serialization. */
bool remakeAnnouncement(PRESParticipant *p, PRESParticipantTrustedState *state, const char *context)
{
    int endianness = 1;
    if (!PRESSequenceProperty_getInt(&p->property.propertyList, &endianness,
                                     PRES_PARTICIPANT_PROPERTY_HISTORY_ENDIANNESS)) {
        endianness = 1;
    }
    if (!PRESParticipant_serializeParticipantBuiltinTopicData(
            p, &p->trustedStateBigEndian, &p->guid, &p->property, BIG_ENDIAN_CDR)) {
        PRESParticipant_logError(context, &JIX_CDR_LOG_SERIALIZE_FAILURE_s,
                                 "ParticipantBuiltinTopicData (BE)");
        return false;
    }
    if (endianness == 1) {
        if (!PRESParticipant_serializeParticipantBuiltinTopicData(
                p, &p->trustedStateLittleEndian, &p->guid, &p->property, LITTLE_ENDIAN_CDR)) {
            PRESParticipant_logError(context, &JIX_CDR_LOG_SERIALIZE_FAILURE_s,
                                     "ParticipantBuiltinTopicData (LE)");
            return false;
        }
        digestOf(state->digest, p->trustedStateLittleEndian);
    } else {
        digestOf(state->digest, p->trustedStateBigEndian);
    }
    return true;
}

}  // namespace

int PRESParticipant_updateTrustedState(PRESParticipant *p, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_updateTrustedState";
    if (!p->property.securityEnabled) return 1;
    PRESParticipantTrustedState state;
    std::memset(&state, 0, sizeof state);
    /* Design note 6: the buffers change only with the record area held. */
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->topicSemaphoreEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    const bool made = remakeAnnouncement(p, &state, context);
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->topicSemaphoreEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    if (!made) return 0;
    state.sessionEpoch = __atomic_load_n(&p->sessionEpoch, __ATOMIC_ACQUIRE);
    state.sessionNonce = p->sessionNonce;
    if (PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(p)) return 1;
    const PRESTrustPluginsForwarder *forwarder = p->security.forwarder;
    PRESTrustSetLocalParticipantTrustedStateFunction set =
        forwarder == nullptr
            ? nullptr
            : PRESTrustPluginsForwarder_getSlot<PRESTrustSetLocalParticipantTrustedStateFunction>(
                  forwarder, PRES_TRUST_SLOT_SET_LOCAL_PARTICIPANT_TRUSTED_STATE);
    if (set == nullptr || !set(p, p->security.identityHandle, &state)) {
        PRESParticipant_logError(context, &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxs,
                                 p->guid.hostId, p->guid.appId, p->guid.instanceId,
                                 "set local participant trusted state");
        return 0;
    }
    return 1;
}

/* ========================================================================
 * Builtin channels */

int PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(
    PRESParticipant *p, const PRESParticipantBuiltinChannelDiscoveryForwarder *forwarder,
    REDAWorker *worker)
{
    static const char *const context =
        "PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder";
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s,
                                 REDAWorker_getName(worker));
        return 0;
    }
    p->builtinChannelDiscoveryForwarder =
        const_cast<PRESParticipantBuiltinChannelDiscoveryForwarder *>(forwarder);
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s,
                                 REDAWorker_getName(worker));
    }
    return 1;
}

int PRESParticipant_dispatchBuiltinChannelSample(PRESParticipant *p, int *failReason,
                                                 const char *channelTopicName,
                                                 int32_t messageKind, uint64_t value,
                                                 const void *sample, const void *sampleInfo,
                                                 REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_dispatchBuiltinChannelSample";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s,
                                 REDAWorker_getName(worker));
        return 0;
    }
    int ok = 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->serviceList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESService *service = reinterpret_cast<PRESParticipantServiceNode *>(n)->service;
        PRESServiceDispatchBuiltinChannelSampleFunction dispatch =
            reinterpret_cast<PRESServiceDispatchBuiltinChannelSampleFunction>(
                service->dispatchBuiltinChannelSample);
        if (dispatch == nullptr) continue;
        if (!dispatch(service, failReason, channelTopicName, messageKind, value, sample,
                      sampleInfo, worker)) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "dispatch");
            ok = 0;
            break;
        }
    }
    if (ok && failReason != nullptr) *failReason = PRES_RETCODE_OK;
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s,
                                 REDAWorker_getName(worker));
    }
    return ok;
}
