/* PsServiceSecurityForward: the crypto work of matches and the encode and
 * decode hooks (PsServiceSecurityForward.h).
 *
 * Design notes.
 * 1. A match's security state, in its read-write area: none (no remote
 *    crypto handle) -> registered (PRESParticipant_processMatchedRemote-
 *    EndpointSecurity stored the handle) -> crypto-ready (at once for the
 *    secure volatile endpoints; when parked tokens were found; later when
 *    the remote side's tokens arrive through the pending table). The
 *    token message lives from the local tokens' sending until removal.
 * 2. Every failure of assert ends in remove: the token message goes back
 *    to the channel and the remote crypto handle is unregistered, so no
 *    crypto state outlives a failed match.
 * 3. The local endpoint's crypto handle and attributes come from the
 *    caller (PRESPsServiceLocalEndpointSecurity): the endpoint handles
 *    keep none.
 * 4. The forwarder has no crypto-token write of its own: tokens go out
 *    through the service's token channel, taken from it (getSample with no
 *    message), filled by the plug-in and written. A channel that cannot
 *    write makes the assert fail.
 * 5. The match's read-write area is open while its fields change, and other
 *    workers copy it without its area (checked by its modification
 *    epoch): every field is stored as atomic words
 *    (PRESPsService_storeRecordField). */
#include "presentation/PsServiceSecurityForward.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceReaderDelivery.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

namespace {

constexpr const char *ASSERT_CONTEXT = "PRESPsService_assertMatchSecurity";
constexpr const char *REMOVE_CONTEXT = "PRESPsService_removeMatchSecurity";
constexpr const char *PENDING_CONTEXT = "PRESPsService_removePendingMatch";
constexpr const char *ENCODE_CONTEXT = "PRESPsService_forwardEncode";
constexpr const char *DECODE_CONTEXT = "PRESPsService_forwardDecode";
constexpr const char *PROCESS_CONTEXT = "PRESParticipant_processMatchedRemoteEndpointSecurity";
constexpr int SLOT = PRES_PS_SERVICE_MATCH_SECURITY_SLOT;

const PRESTrustPluginsForwarder *forwarderOf(const PRESParticipant *p)
{
    return p != nullptr ? p->security.forwarder : nullptr;
}

bool samePrefix(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

/* Builtin endpoints: the kind octet's top bit is set (its second bit only
 * tells the vendor-specific ones). */
bool isBuiltinEndpoint(uint32_t objectId) { return (objectId & PRES_ENTITY_KIND_BUILTIN_BIT) != 0; }

/* The endpoint-pair lines, GUID words in host order. */
void logPair(int level, const JIXLogMessageRecord *record, const char *context,
             const MIGRtpsGuid &local, const MIGRtpsGuid &remote, const char *text)
{
    PRESLog_logContext(level, PRES_SUBMODULE_MASK_PS_SERVICE, context, record, local.hostId,
                       local.appId, local.instanceId, local.objectId, remote.hostId, remote.appId,
                       remote.instanceId, remote.objectId, text);
}
void logFunctionError(const char *context, const MIGRtpsGuid &local, const MIGRtpsGuid &remote,
                      const char *text)
{
    logPair(JIX_LOG_BIT_EXCEPTION, &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxxxxxs, context,
            local, remote, text);
}

MIGRtpsGuid localGuidOf(const PRESParticipant *p, uint32_t objectId)
{
    MIGRtpsGuid g = p->guid;
    g.objectId = objectId;
    return g;
}

/* Unregisters the match's remote handle as the remote side of a local
 * endpoint of localObjectId and forgets it. Returns: false when the
 * plug-in refused (logged). */
bool unregisterRemote(PRESParticipant *p, PRESPsServiceMatchingRW *match, uint32_t localObjectId,
                      const MIGRtpsGuid &local, const MIGRtpsGuid &remote, const char *context)
{
    void *handle = match->remoteCryptoHandle;
    PRESPsService_storeRecordField(&match->remoteCryptoHandle, nullptr);
    PRESPsService_storeRecordField(&match->cryptoReady, 0);
    if (handle == nullptr) return true;
    /* a local writer's match holds a remote reader, a local reader's a
     * remote writer */
    const int slot = PRESPsService_isLocalWriterKind(localObjectId)
                         ? PRES_TRUST_SLOT_UNREGISTER_DATAREADER
                         : PRES_TRUST_SLOT_UNREGISTER_DATAWRITER;
    auto unregister = PRESTrustPluginsForwarder_getSlot<PRESTrustUnregisterEndpointFunction>(
        forwarderOf(p), slot);
    if (unregister == nullptr || !unregister(p, handle)) {
        logFunctionError(context, local, remote, "unregister endpoint");
        return false;
    }
    return true;
}

}  // namespace

/* ========================================================================
 * Registration and parked tokens */

int PRESParticipant_processMatchedRemoteEndpointSecurity(
    PRESParticipant *p, PRESPsServiceMatchingRW *match, uint32_t localObjectId,
    const MIGRtpsGuid *remoteGuid, const PRESPsServiceLocalEndpointSecurity *local, int force,
    REDAWorker *worker, int *failReason)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    const PRESTrustPluginsForwarder *f = forwarderOf(p);
    if (f == nullptr) return 1;
    const MIGRtpsGuid localGuid = localGuidOf(p, localObjectId);
    const bool ownPrefix = samePrefix(*remoteGuid, p->guid);
    /* the remote side's handles: the own participant's for its own
     * prefix, else the peer's primary record's, copied through the
     * record's area (the caller may hold a group's area) */
    PRESRemoteParticipantSecurityHandles remote = {p->security.cryptoHandle,
                                                   p->security.identityHandle,
                                                   p->security.permissionsHandle, nullptr};
    /* a cursor that could not be made refused nothing: the link is tried
     * again. The peer's handles are counted in use until the plug-ins are
     * done with them: a re-authentication of the peer on another thread
     * releases the replaced ones only after. */
    int use = 0;
    if (!ownPrefix && !PRESParticipant_useRemoteParticipantSecurityHandles(
                          p, &remote, remoteGuid, PROCESS_CONTEXT, worker, failReason, &use)) {
        return 0;
    }
    void *const remoteParticipantCrypto = remote.cryptoHandle;
    void *const remotePermissions = remote.permissionsHandle;
    const bool localWriter = PRESPsService_isLocalWriterKind(localObjectId);
    bool ok = true;
    if ((local->attributes.protectionFlags & 0x1u) != 0 &&
        !isBuiltinEndpoint(remoteGuid->objectId)) {
        auto check = PRESTrustPluginsForwarder_getSlot<PRESTrustCheckMatchPermissionsFunction>(
            f, PRES_TRUST_SLOT_CHECK_MATCH_PERMISSIONS);
        if (remotePermissions == nullptr) {
            logFunctionError(PROCESS_CONTEXT, localGuid, *remoteGuid,
                             "missing remote participant permissions handle for "
                             "check_local_endpoint_match");
            ok = false;
        } else if (check == nullptr || !check(p, p->security.permissionsHandle, remotePermissions,
                                              localWriter ? PRES_SECURITY_ENDPOINT_CLASS_WRITER
                                                          : PRES_SECURITY_ENDPOINT_CLASS_READER)) {
            logFunctionError(PROCESS_CONTEXT, localGuid, *remoteGuid,
                             "check local endpoint match failed");
            ok = false;
        }
    }
    if (ok && (local->cryptoHandle != nullptr || force) && match->remoteCryptoHandle == nullptr) {
        auto registerRemote =
            PRESTrustPluginsForwarder_getSlot<PRESTrustRegisterMatchedRemoteEndpointFunction>(
                f, PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT);
        if (remoteParticipantCrypto == nullptr) {
            logFunctionError(PROCESS_CONTEXT, localGuid, *remoteGuid,
                             "missing remote participant interceptor handle for "
                             "register_matched_remote_endpoint");
            ok = false;
        } else {
            /* the remote side's class: a reader for a local writer */
            void *const handle =
                registerRemote != nullptr
                    ? registerRemote(p, local->cryptoHandle, remoteParticipantCrypto,
                                     remote.sharedSecretHandle,
                                     localWriter ? PRES_SECURITY_ENDPOINT_CLASS_READER
                                                 : PRES_SECURITY_ENDPOINT_CLASS_WRITER)
                    : nullptr;
            PRESPsService_storeRecordField(&match->remoteCryptoHandle, handle);
            if (handle == nullptr) {
                logFunctionError(PROCESS_CONTEXT, localGuid, *remoteGuid,
                                 "register matched remote endpoint");
                /* nothing refused the pair: the plug-in could not make it */
                if (registerRemote != nullptr && failReason != nullptr) {
                    *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
                }
                ok = false;
            }
        }
    }
    if (!ownPrefix) PRESParticipant_endRemoteSecurityHandlesUse(p, use);
    if (!ok) unregisterRemote(p, match, localObjectId, localGuid, *remoteGuid, PROCESS_CONTEXT);
    return ok ? 1 : 0;
}

int PRESPsService_removePendingRecordAtCursor(PRESPsService *service, REDACursor *cursor,
                                              const char *table, const char *context,
                                              REDAWorker *worker)
{
    void *rw = REDACursor_modifyReadWriteArea(cursor, nullptr);
    if (rw == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
        return 0;
    }
    /* the parked message goes back at once; the finalizer of the removed
     * record then finds nothing to give back */
    PRESPsService_finalizePendingMatchRecord(service, nullptr, nullptr, rw, worker);
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
        return 0;
    }
    return 1;
}

int PRESPsService_removePendingMatch(PRESPsService *service, const PRESPsServiceMatchKey *key,
                                     const PRESPsServiceLocalEndpointSecurity *local,
                                     void *remoteCryptoHandle, int *failReason, REDAWorker *worker)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    const bool writer = PRESPsService_isLocalWriterKind(key->localOid);
    REDACursorPerWorker *perWorker =
        writer ? service->writerReaderPendingCursor : service->readerWriterPendingCursor;
    if (perWorker == nullptr) {
        /* no authentication: nothing is ever parked */
        if (failReason != nullptr) *failReason = PRES_PS_SERVICE_RETCODE_NO_PENDING_MATCH;
        return 0;
    }
    const char *table =
        writer ? PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING : PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, PENDING_CONTEXT, worker);
    bool removed = false;
    REDACursor *c = frame.startUnlessRemoved(perWorker, table, false, &removed);
    if (c == nullptr) {
        /* the worker's cursor could not be made: nothing refused the
         * tokens, and another try may find them (a removed table is the
         * service going) */
        if (!removed && failReason != nullptr) *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
        return 0;
    }
    if (!REDACursor_lockTable(c, nullptr)) {
        PRESPsService_logError(PENDING_CONTEXT, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, table);
        return 0;
    }
    int ok = 0;
    do {
        if (!REDACursor_gotoKeyEqual(c, nullptr, key)) {
            /* the tokens have not come yet: the normal answer, silent */
            if (failReason != nullptr) *failReason = PRES_PS_SERVICE_RETCODE_NO_PENDING_MATCH;
            break;
        }
        auto *rw =
            static_cast<PRESPsServicePendingMatchRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(PENDING_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            break;
        }
        PRESParticipant *p = service->participant;
        if (remoteCryptoHandle != nullptr) {
            /* a local writer's parked tokens are the remote reader's */
            auto set = PRESTrustPluginsForwarder_getSlot<PRESTrustSetRemoteEndpointTokensFunction>(
                forwarderOf(p), writer ? PRES_TRUST_SLOT_SET_REMOTE_DATAREADER_TOKENS
                                       : PRES_TRUST_SLOT_SET_REMOTE_DATAWRITER_TOKENS);
            if (rw->pendingMatch == nullptr || set == nullptr ||
                !set(p, local->cryptoHandle, remoteCryptoHandle, rw->pendingMatch)) {
                /* the record stays: a later assertion may apply it */
                PRESPsService_logError(PENDING_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "set remote endpoint crypto tokens");
                REDACursor_finishReadWriteArea(c);
                break;
            }
        }
        REDACursor_finishReadWriteArea(c);
        if (!PRESPsService_removePendingRecordAtCursor(service, c, table, PENDING_CONTEXT,
                                                       worker)) {
            break;
        }
        if (remoteCryptoHandle == nullptr) {
            /* dropped unapplied: the remote endpoint is not compatible */
            MIGRtpsGuid own = {0, 0, 0, 0};
            if (p != nullptr) own = p->guid;
            const MIGRtpsGuid &remote = key->remoteGuid;
            PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, PENDING_CONTEXT,
                               &PRES_LOG_PS_SERVICE_SECURITY_INFO_xxxxxxxxs, own.hostId,
                               own.appId, own.instanceId, key->localOid, remote.hostId,
                               remote.appId, remote.instanceId, remote.objectId,
                               "no remote crypto handle. Got crypto tokens from endpoint that is "
                               "not compatible with local endpoint.");
            break;
        }
        if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
        ok = 1;
    } while (false);
    return ok;
}

/* ========================================================================
 * Assert and remove */

int PRESPsService_assertMatchSecurity(PRESPsService *service,
                                      const PRESPsServiceLocalEndpointSecurity *local,
                                      int protectedFlag, const PRESPsServiceMatchKey *key,
                                      int32_t sessionCount, PRESPsServiceMatchingRW *match,
                                      REDAWorker *worker, int *failReason)
{
    int reasonSink = 0;
    if (failReason == nullptr) failReason = &reasonSink;
    *failReason = PRES_RETCODE_ERROR;
    PRESParticipant *p = service->participant;
    const PRESTrustPluginsForwarder *f = forwarderOf(p);
    if (f == nullptr) return 1;
    const uint32_t localOid = key->localOid;
    const MIGRtpsGuid localGuid = localGuidOf(p, localOid);
    const MIGRtpsGuid &remoteGuid = key->remoteGuid;
    const bool writer = PRESPsService_isLocalWriterKind(localOid);
    bool ok = false;
    do {
        if (!PRESParticipant_processMatchedRemoteEndpointSecurity(
                p, match, localOid, &remoteGuid, local, protectedFlag, worker, failReason)) {
            logFunctionError(ASSERT_CONTEXT, localGuid, remoteGuid,
                             "process matched remote endpoint security");
            break;
        }
        if (localOid == PRES_PS_SERVICE_VOLATILE_SECURE_WRITER_OID ||
            localOid == PRES_PS_SERVICE_VOLATILE_SECURE_READER_OID) {
            PRESPsService_storeRecordField(&match->cryptoReady, 1);
            return 1;
        }
        /* the token message is taken before the parked tokens: a step
         * that fails for want of it is tried again, and the parked tokens
         * must still be there for the try (the remote side sends them
         * once) */
        PRESPsServiceTokenChannel *channel = service->tokenChannel;
        const int32_t kind = writer ? PRES_PS_SERVICE_DATAWRITER_CRYPTO_TOKENS_SERVICE_ID
                                    : PRES_PS_SERVICE_DATAREADER_CRYPTO_TOKENS_SERVICE_ID;
        if (local->cryptoHandle != nullptr) {
            if (match->tokenMessage == nullptr && channel != nullptr) {
                PRESPsService_storeRecordField(&match->tokenMessage,
                                               channel->getSample(channel, kind, nullptr, worker));
            }
            if (match->tokenMessage == nullptr) {
                logFunctionError(ASSERT_CONTEXT, localGuid, remoteGuid,
                                 "get crypto tokens sample for security channel");
                if (channel != nullptr) *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
                break;
            }
        }
        /* the parked tokens are applied once the local tokens went: a
         * send that could not be made is tried again, with them */
        auto applyParked = [&] {
            int reason = 0;
            if (PRESPsService_removePendingMatch(service, key, local, match->remoteCryptoHandle,
                                                 &reason, worker)) {
                PRESPsService_storeRecordField(&match->cryptoReady, 1);
            } else if (reason != PRES_PS_SERVICE_RETCODE_NO_PENDING_MATCH) {
                PRESPsService_logError(ASSERT_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "removePendingMatch");
                /* tokens that could not be looked up stay parked for the
                 * next try, which a refusal would never make */
                if (reason == PRES_RETCODE_OUT_OF_RESOURCES) *failReason = reason;
                return false;
            }
            return true;
        };
        if (local->cryptoHandle == nullptr) {
            if (!applyParked()) break;
            return 1;
        }
        auto create = PRESTrustPluginsForwarder_getSlot<PRESTrustCreateLocalEndpointTokensFunction>(
            f, PRES_TRUST_SLOT_CREATE_LOCAL_ENDPOINT_TOKENS);
        auto send = [&](const MIGRtpsGuid &from, const MIGRtpsGuid &to) {
            if (create == nullptr || !create(p, match->tokenMessage, local->cryptoHandle,
                                             match->remoteCryptoHandle, &from, &to)) {
                logFunctionError(ASSERT_CONTEXT, from, to,
                                 writer ? "assert local datawriter crypto tokens"
                                        : "assert local datareader crypto tokens");
                return false;
            }
            logPair(
                JIX_LOG_BIT_REMOTE, &PRES_LOG_PARTICIPANT_SECURITY_INFO_xxxxxxxxs, ASSERT_CONTEXT,
                from, to,
                writer ? "sending datawriter crypto tokens" : "sending datareader crypto tokens");
            if (channel->write == nullptr ||
                !channel->write(channel, kind, &remoteGuid, match->tokenMessage, worker)) {
                logFunctionError(
                    ASSERT_CONTEXT, from, to,
                    writer ? "send datawriter crypto tokens" : "send datareader crypto tokens");
                /* a channel that sends but could not hand the message
                 * on: tried again */
                if (channel->write != nullptr) *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
                return false;
            }
            return true;
        };
        bool sent = true;
        if (writer) {
            for (int32_t i = 0; sent && i < sessionCount; ++i) {
                MIGRtpsGuid from = localGuid;
                from.objectId = localOid + static_cast<uint32_t>(i) * 256u;
                sent = send(from, remoteGuid);
            }
        } else {
            MIGRtpsGuid to = remoteGuid;
            to.objectId = remoteGuid.objectId - static_cast<uint32_t>(sessionCount) * 256u;
            sent = send(localGuid, to);
        }
        ok = sent && applyParked();
    } while (false);
    if (ok) return 1;
    PRESPsService_removeMatchSecurity(service, &localGuid, &remoteGuid, match, worker);
    return 0;
}

int PRESPsService_removeMatchSecurity(PRESPsService *service, const MIGRtpsGuid *localGuid,
                                      const MIGRtpsGuid *remoteGuid, PRESPsServiceMatchingRW *match,
                                      REDAWorker *worker)
{
    PRESParticipant *p = service->participant;
    if (forwarderOf(p) == nullptr) return 1;
    int ok = 1;
    if (match->tokenMessage != nullptr) {
        void *message = match->tokenMessage;
        PRESPsService_storeRecordField(&match->tokenMessage, nullptr);
        PRESPsServiceTokenChannel *channel = service->tokenChannel;
        if (channel == nullptr || !channel->returnSample(channel, message, worker)) {
            logFunctionError(REMOVE_CONTEXT, *localGuid, *remoteGuid,
                             "return crypto token message");
            ok = 0;
        }
    }
    if (!unregisterRemote(p, match, localGuid->objectId, *localGuid, *remoteGuid, REMOVE_CONTEXT)) {
        ok = 0;
    }
    return ok;
}

/* ========================================================================
 * The hooks */

int PRESPsService_forwardEncode(PRESPsService *service, const void *input, void *output,
                                uint32_t length, uint32_t localObjectId, void *cryptoHandle,
                                const MIGRtpsGuid *remote, REDAWorker *worker)
{
    PRESParticipant *p = service->participant;
    PRESParticipantSecurity security = {};
    if (p != nullptr) PRESParticipant_getSecurity(p, &security);
    if (security.forwarder == nullptr) {
        PRESPsService_logError(ENCODE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s,
                               "security forwarder");
        return 0;
    }
    const bool writer = PRESPsService_isLocalWriterKind(localObjectId);
    const bool reader = PRESPsService_isLocalReaderKind(localObjectId);
    auto encode = PRESTrustPluginsForwarder_getSlot<PRESTrustEncodeFunction>(
        security.forwarder, writer   ? PRES_TRUST_SLOT_ENCODE_DATAWRITER_SUBMESSAGE
                            : reader ? PRES_TRUST_SLOT_ENCODE_DATAREADER_SUBMESSAGE
                                     : PRES_TRUST_SLOT_ENCODE_RTPS_MESSAGE);
    if (encode == nullptr) {
        PRESPsService_logError(ENCODE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "encode");
        return 0;
    }
    if (!writer && !reader) {
        return encode(p, input, output, length, security.cryptoHandle, nullptr, 0);
    }
    if (cryptoHandle != nullptr) return encode(p, input, output, length, cryptoHandle, nullptr, 0);
    const char *table = writer ? PRES_PS_SERVICE_TABLE_NAME_WRR : PRES_PS_SERVICE_TABLE_NAME_RRW;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, ENCODE_CONTEXT, worker);
    REDACursor *c = frame.start(
        writer ? service->writerReaderMatchCursor[SLOT] : service->readerWriterMatchCursor[SLOT],
        table);
    if (c == nullptr) return 0;
    int result = 0;
    const PRESPsServiceMatchKey key = {*remote, localObjectId};
    if (!REDACursor_gotoKeyEqual(c, nullptr, &key)) {
        PRESPsService_logError(ENCODE_CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, table);
    } else {
        auto *match =
            static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (match == nullptr) {
            PRESPsService_logError(ENCODE_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
        } else {
            result = encode(p, input, output, length, match->remoteCryptoHandle, match, 1);
        }
    }
    return result;
}

int PRESPsService_forwardDecode(PRESPsService *service, REDABuffer *output, const REDABuffer *input,
                                int kind, const MIGRtpsGuid *source, REDAWorker *worker)
{
    /* a submessage's decode holds both match tables locked */
    REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, DECODE_CONTEXT, worker);
    bool ok = true;
    if (kind == 0) {
        REDACursorPerWorker *slots[2] = {service->writerReaderMatchCursor[SLOT],
                                         service->readerWriterMatchCursor[SLOT]};
        const char *tables[2] = {PRES_PS_SERVICE_TABLE_NAME_WRR, PRES_PS_SERVICE_TABLE_NAME_RRW};
        for (int i = 0; ok && i < 2; ++i) ok = frame.start(slots[i], tables[i], true) != nullptr;
    }
    if (ok && !PRESParticipant_decode(service->participant, output, input, kind, source, worker)) {
        const MIGRtpsGuid &own = service->participant->guid;
        PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, DECODE_CONTEXT,
                           &PRES_LOG_PARTICIPANT_SECURITY_INFO_xxxxxxs, own.hostId, own.appId,
                           own.instanceId, source->hostId, source->appId, source->instanceId,
                           kind != 0 ? "failed to decode message. Dropping message..."
                                     : "failed to decode submessage. Dropping message...");
        ok = false;
    }
    return ok ? 1 : 0;
}

/* ========================================================================
 * The hooks' installation */

namespace {

/* The generator passes the gather list and its count where the plug-in
 * takes its input and length, and the endpoint's crypto handle (0: look
 * it up by the match) as the encode parameter. */
int encodeForwarder(MIGGeneratorEncodeHook *hook, REDABuffer *out,
                    const VEXA_Transport_Buffer *list, int count, uint32_t entityId,
                    intptr_t encodeParam, const MIGRtpsGuid *receiverGuid, REDAWorker *worker)
{
    return PRESPsService_forwardEncode(static_cast<PRESPsService *>(hook->param), list, out,
                                       static_cast<uint32_t>(count), entityId,
                                       reinterpret_cast<void *>(encodeParam), receiverGuid, worker);
}

/* The interpreter knows only the sender's GUID prefix. */
int decodeForwarder(MIGInterpreterDecodeHook *hook, REDABuffer *out, const REDABuffer *in,
                    int wholeMessage, const uint32_t sourcePrefix[3], REDAWorker *worker)
{
    const MIGRtpsGuid source = {sourcePrefix[0], sourcePrefix[1], sourcePrefix[2], 0};
    return PRESPsService_forwardDecode(static_cast<PRESPsService *>(hook->param), out, in,
                                       wholeMessage, &source, worker);
}

/* Replaces the hook member of object's property by to, when it holds from
 * (any value when installing, that is when from equals to). */
template <typename Object, typename Property, typename Hook>
void replaceHook(Object *object, void (*get)(const Object *, Property *),
                 void (*set)(Object *, const Property *), Hook *Property::*member, Hook *from,
                 Hook *to)
{
    if (object == nullptr) return;
    Property property;
    get(object, &property);
    if (from != to && property.*member != from) return;
    property.*member = to;
    set(object, &property);
}

}  // namespace

void PRESPsService_installForwarders(PRESPsService *service)
{
    service->encodeForwardListener = {encodeForwarder, service};
    service->decodeForwardListener = {decodeForwarder, service};
    COMMENDFacade *facade = service->facade;
    if (facade == nullptr) return;
    replaceHook(facade->generator, MIGGenerator_getProperty, MIGGenerator_setProperty,
                &MIGGeneratorProperty::encodeHook, &service->encodeForwardListener,
                &service->encodeForwardListener);
    replaceHook(facade->interpreter, MIGInterpreter_getProperty, MIGInterpreter_setProperty,
                &MIGInterpreterProperty::decodeHook, &service->decodeForwardListener,
                &service->decodeForwardListener);
}

void PRESPsService_removeForwarders(PRESPsService *service)
{
    COMMENDFacade *facade = service->facade;
    if (facade == nullptr) return;
    replaceHook(facade->generator, MIGGenerator_getProperty, MIGGenerator_setProperty,
                &MIGGeneratorProperty::encodeHook, &service->encodeForwardListener,
                static_cast<MIGGeneratorEncodeHook *>(nullptr));
    replaceHook(facade->interpreter, MIGInterpreter_getProperty, MIGInterpreter_setProperty,
                &MIGInterpreterProperty::decodeHook, &service->decodeForwardListener,
                static_cast<MIGInterpreterDecodeHook *>(nullptr));
}
