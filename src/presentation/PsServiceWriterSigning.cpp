/* PsServiceWriterSigning: the private signature and session epoch a
 * signing writer's history driver uses, over the participant's security
 * forwarder. */
#include "presentation/PsServiceWriterSigning.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"

#include <cstring>

namespace {

/* The forwarder's private signature of data into signature (its length
 * the capacity on entry, the octets written on return). */
int sign(void *param, REDABuffer *signature, const REDABuffer *data)
{
    auto *p = static_cast<PRESParticipant *>(param);
    if (p->security.forwarder == nullptr) return 0;
    const auto privateSign = PRESTrustPluginsForwarder_getSlot<PRESTrustPrivateSignFunction>(
        p->security.forwarder, PRES_TRUST_SLOT_PRIVATE_SIGN);
    return privateSign != nullptr && privateSign(p, signature, data) ? 1 : 0;
}

/* The signed epoch is the participant's session epoch after one more
 * signature, taken in 32 bits. */
int32_t increaseSessionEpoch(void *param)
{
    return static_cast<int32_t>(
        PRESParticipant_increaseSessionEpoch(static_cast<PRESParticipant *>(param)));
}

const PRESWriterHistoryDriverSecurityOperations SIGNING_OPERATIONS = {
    nullptr, /* getEncodedSize: a signing writer alone encodes nothing */
    nullptr, /* encodeSerializedData */
    nullptr, /* decodeSerializedData */
    sign,    /* sign */
    nullptr, /* createLocalDataWriterCryptoTokens */
    nullptr, /* encodeLocalDataWriterCryptoTokens */
    nullptr, /* decodeLocalDataWriterCryptoTokens */
    nullptr, /* setLocalDataWriterCryptoTokens */
};

}  // namespace

void PRESPsService_initializeWriterSigning(PRESWriterHistoryDriverSecurityParticipant *signing,
                                           PRESParticipant *participant)
{
    std::memset(signing, 0, sizeof *signing);
    if (participant == nullptr) return;
    signing->guidPrefix[0] = participant->guid.hostId;
    signing->guidPrefix[1] = participant->guid.appId;
    signing->guidPrefix[2] = participant->guid.instanceId;
    signing->increaseSessionEpoch = increaseSessionEpoch;
    signing->epochParam = participant;
    if (PRESParticipant_isAuthenticationEnabled(participant)) {
        signing->operations = &SIGNING_OPERATIONS;
        signing->operationsParam = participant;
    }
}
