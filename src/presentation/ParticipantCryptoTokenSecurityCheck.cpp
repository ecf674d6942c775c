/* The participant crypto tokens a remote participant sends for itself
 * (service id 3): handed to the crypto plug-in for the peer's crypto
 * handle. Nothing is answered to the peer.
 * Layer: presentation. Threads: the receive thread of the volatile-secure
 * message reader, inside the participant's table area; the worker's
 * cursor on "remoteParticipant" holds the record's area while the
 * plug-in is called. */
#include "presentation/RemoteParticipantSecurity.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/SecurityChannel.h"

#include "platform/Log.h"

namespace {

const char *const REMOTE_TABLE = "remoteParticipant";
const char *const CONTEXT = "PRESParticipant_processParticipantCryptoTokens";
/* Slot 25: hands the remote participant's tokens (the received message)
 * to the crypto plug-in. */
constexpr int SLOT_SET_REMOTE_PARTICIPANT_TOKENS = 25;
typedef int (*SetRemoteParticipantTokensFunction)(PRESParticipant *participant,
                                                  void *localCryptoHandle,
                                                  void *remoteCryptoHandle, const void *message);

void logFunctionError(const PRESParticipant *p, const MIGRtpsGuid &remote, const char *text)
{
    PRESParticipant_logError(CONTEXT, &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxxxs,
                             p->guid.hostId, p->guid.appId, p->guid.instanceId, remote.hostId,
                             remote.appId, remote.instanceId, text);
}

}  // namespace

int PRESParticipant_processParticipantCryptoTokens(PRESParticipant *p,
                                                   const PRESParticipantGenericMessage *header,
                                                   const void *message, REDAWorker *worker)
{
    const MIGRtpsGuid remote = header->messageIdentity.sourceGuid;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE);
    if (cursor == nullptr) return 0;
    int ok = 0;
    const uint32_t key[3] = {remote.hostId, remote.appId, remote.instanceId};
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        PRESParticipant_logError(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, REMOTE_TABLE);
    } else {
        auto *rw =
            static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESParticipant_logError(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, REMOTE_TABLE);
        } else {
            const PRESTrustPluginsForwarder *f = p->security.forwarder;
            auto set = f == nullptr ? nullptr
                                    : PRESTrustPluginsForwarder_getSlot<
                                          SetRemoteParticipantTokensFunction>(
                                          f, SLOT_SET_REMOTE_PARTICIPANT_TOKENS);
            void *const remoteCrypto = rw->primarySecurity.remoteParticipantCryptoHandle;
            if (remoteCrypto == nullptr) {
                logFunctionError(p, remote, "received crypto tokens from unregistered participant");
            } else if (set == nullptr ||
                       !set(p, p->security.cryptoHandle, remoteCrypto, message)) {
                logFunctionError(p, remote, "set remote participant crypto tokens");
            } else {
                ok = 1;
            }
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    return ok;
}
