/* DiscoverySampleSecurityCheck: the checks of received participant
 * announcements against the peer's record.
 *
 * Design notes
 * 1. One cursor, one exit: every answer is decided inside the walk and
 *    the cursor is finished after it, the read-write area first when it
 *    was opened.
 * 2. The signed data is marshalled before the record is opened, so a
 *    marshal failure leaves the record untouched. */
#include "presentation/DiscoverySampleSecurityCheck.h"

#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/RemoteParticipantPurge.h"
#include "presentation/RemoteParticipantSecurity.h"
#include "presentation/SampleSignature.h"

#include "platform/Log.h"

#include <cstring>

namespace {

const char *const REMOTE_TABLE = "remoteParticipant";
const char *const CHECK_CONTEXT = "PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI";

void logSecurity(int level, const PRESParticipant *p, const MIGRtpsGuid *remote,
                 const char *context, const char *text)
{
    PRESLog_logContext(level, PRES_PARTICIPANT_SUBMODULE, context,
                       &PRES_LOG_PARTICIPANT_SECURITY_INFO_xxxxxxs, p->guid.hostId, p->guid.appId,
                       p->guid.instanceId, remote->hostId, remote->appId, remote->instanceId, text);
}

bool validHash(const JIXOsapiHash *h)
{
    return h != nullptr && (h->kind & JIX_OSAPI_HASH_KIND_MD5) != 0;
}

bool sameHash(const JIXOsapiHash &a, const JIXOsapiHash &b)
{
    return a.length == b.length && a.length <= sizeof a.value &&
           std::memcmp(a.value, b.value, a.length) == 0;
}

/* The checks after the record was found (steps 3 to 11). */
int judge(PRESParticipant *p, REDACursor *cursor, const MIGRtpsGuid *prefix,
          const PRESParticipantDiscoverySignatureInfo *signature, uint32_t statusInfo,
          const JIXOsapiHash *hash, const REDABuffer *data, REDAWorker *worker)
{
    auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESParticipant_logError(CHECK_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, REMOTE_TABLE);
        return 0;
    }
    const bool stateless = PRESParticipant_isParticipantDiscoveryStateless(p) != 0;
    int answer = -1;
    if (validHash(hash) && validHash(&rw->lastDiscoverySampleHash) &&
        sameHash(*hash, rw->lastDiscoverySampleHash) && statusInfo == 0) {
        /* a repeat of the last announcement */
        if (stateless) {
            PRESParticipant_updateRemoteParticipantLivelinessWithLock(p, rw, 0, 0);
            answer = 0;
        } else {
            answer = 1;
        }
    } else if (stateless && rw->primarySecurity.state == PRES_SECURITY_STATE_HANDSHAKE_PENDING) {
        logSecurity(JIX_LOG_BIT_WARN, p, prefix, CHECK_CONTEXT,
                    "authentication is in progress, ignoring discovery update");
        answer = 0;
    } else if (rw->primarySecurity.state != PRES_SECURITY_STATE_AUTHENTICATED &&
               rw->primarySecurity.state != PRES_SECURITY_STATE_AUTHORIZED) {
        answer = 1;
    }
    if (answer < 0) {
        const auto *ro =
            static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
        if (ro == nullptr) {
            PRESParticipant_logError(CHECK_CONTEXT, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                     REMOTE_TABLE);
            answer = 0;
        } else if (signature == nullptr) {
            answer = ro->discoverySampleSigned == 0 ? 1 : 0;
            if (answer == 0) {
                logSecurity(JIX_LOG_BIT_EXCEPTION, p, prefix, CHECK_CONTEXT,
                            "received empty participant discovery sample signature");
            }
        } else if (signature->nonce != ro->discoverySampleSigned) {
            logSecurity(JIX_LOG_BIT_EXCEPTION, p, prefix, CHECK_CONTEXT,
                        "received participant discovery sample has an invalid nonce");
            answer = 0;
        } else if (signature->epoch < rw->discoverySampleSignatureData) {
            logSecurity(JIX_LOG_BIT_EXCEPTION, p, prefix, CHECK_CONTEXT,
                        "received participant discovery sample has an invalid epoch");
            answer = 0;
        } else if (PRESParticipant_verifySignedDataWithRemoteSecurity(
                       p, &rw->primarySecurity, prefix, data, &signature->signature, worker)) {
            answer = 1;
        } else {
            logSecurity(JIX_LOG_BIT_EXCEPTION, p, prefix, CHECK_CONTEXT,
                        "verify signed discovery sample failed");
            answer = 0;
        }
    }
    REDACursor_finishReadWriteArea(cursor);
    return answer;
}

}  // namespace

int PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
    PRESParticipant *p, const MIGRtpsGuid *prefix,
    const PRESParticipantDiscoverySignatureInfo *signature, uint32_t statusInfo,
    const JIXOsapiHash *hash, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, CHECK_CONTEXT, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE);
    if (cursor == nullptr) return 0;
    int answer = 1;
    const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
    if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        /* design note 2 */
        char octets[PRES_SAMPLE_SIGNATURE_DATA_MAX];
        REDABuffer data = {PRES_SAMPLE_SIGNATURE_DATA_MAX, octets};
        const MIGRtpsStatusInfo status = statusInfo;
        JIXOsapiHash none;
        std::memset(&none, 0, sizeof none);
        if (signature != nullptr &&
            !PRESSampleSignatureUtil_marshallSampleSignatureDataI(
                &data, signature->epoch, signature->nonce, &status,
                validHash(hash) ? hash : &none)) {
            PRESParticipant_logError(CHECK_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                     "marshall data to verify");
            answer = 0;
        } else {
            answer = judge(p, cursor, prefix, signature, statusInfo, hash, &data, worker);
        }
    }
    /* an unknown peer: its assertion decides */
    return answer;
}

int PRESParticipant_verifyRemoteParticipantSignedDataI(PRESParticipant *p,
                                                       const MIGRtpsGuid *prefix,
                                                       const REDABuffer *data,
                                                       const REDABuffer *signature,
                                                       REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_verifyRemoteParticipantSignedDataI";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE);
    if (cursor == nullptr) return 0;
    int ok = 0;
    const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, REMOTE_TABLE);
    } else {
        auto *rw =
            static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, REMOTE_TABLE);
        } else {
            const int32_t state = rw->primarySecurity.state;
            if (state != PRES_SECURITY_STATE_AUTHENTICATED && state != PRES_SECURITY_STATE_AUTHORIZED) {
                ok = 1;
            } else if (PRESParticipant_verifySignedDataWithRemoteSecurity(
                           p, &rw->primarySecurity, prefix, data, signature, worker)) {
                ok = 1;
            } else {
                PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "verify signed data");
            }
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    return ok;
}
