/* PsServiceEndpointProtection: the protection enabled endpoints hand to
 * the reliability services. */
#include "presentation/PsServiceEndpointProtection.h"

#include "presentation/ParticipantSecurity.h"

#include <cstring>

namespace {

/* Endpoints a peer must read before any protection is set up between the
 * two participants: the participant announcement writer, the stateless
 * message writer (authentication) and the volatile secure writer and
 * reader (the crypto tokens themselves). */
bool sendsBeforeProtection(uint32_t objectId)
{
    // The whole 32-bit id is compared, kind octet included. Both the sending and the receiving
    // decision below use this list, so adding an id changes what is sent outside message
    // protection and also what is accepted from peers without submessage protection.
    return objectId == 0x000100c2u || objectId == 0x000201c3u || objectId == 0xff0202c3u ||
           objectId == 0xff0202c4u;
}

}  // namespace

MIGGeneratorProtection PRESPsService_endpointProtection(const PRESParticipant *participant,
                                                        uint32_t objectId, uint32_t attributes,
                                                        void *cryptoHandle)
{
    MIGGeneratorProtection p;
    // Clearing the record first makes the early return below mean no protection and a zero encode
    // parameter, even when the caller passed a crypto handle.
    std::memset(&p, 0, sizeof p);
    if (participant == nullptr || !PRESParticipant_isAuthenticationEnabled(participant)) return p;
    // The attribute bit alone decides here; the exempt ids are not consulted. Endpoint 0xff0202c3
    // with attributes 0x04 therefore gets submessageProtected 1 and messageProtected 0.
    p.submessageProtected = (attributes & PRES_PS_SERVICE_SECURITY_SUBMESSAGE_PROTECTED) != 0;
    p.messageProtected =
        !sendsBeforeProtection(objectId) && PRESParticipant_isRtpsProtected(participant) != 0;
    // The handle travels as an integer of pointer width, so the writer fill below can cast it back
    // without loss.
    p.encodeParam = reinterpret_cast<intptr_t>(cryptoHandle);
    return p;
}

bool PRESPsService_remoteSubmessagesProtected(const PRESParticipant *participant, uint32_t objectId,
                                              uint32_t attributes)
{
    if (participant == nullptr || !PRESParticipant_isAuthenticationEnabled(participant)) {
        return false;
    }
    // The top bit is tested before bit 0x04 because the other bits then carry no announced
    // setting: 0x80000004 yields false.
    if ((attributes & 0x80000000u) != 0 || sendsBeforeProtection(objectId)) return false;
    return (attributes & PRES_PS_SERVICE_SECURITY_SUBMESSAGE_PROTECTED) != 0;
}

void PRESPsService_setWriterServiceProtection(COMMENDSrWriterServiceWriterProperty *reliable,
                                              COMMENDBeWriterServiceWriterProperty *bestEffort,
                                              COMMENDAnonWriterServiceWriterProperty *anonymous,
                                              const MIGGeneratorProtection &protection)
{
    reliable->protectSubmessages = protection.submessageProtected;
    reliable->participantProtection = protection.messageProtected;
    reliable->writerSecurityHandle = reinterpret_cast<void *>(protection.encodeParam);
    // The assignment of the whole record overwrites this setting too, so it is saved before and
    // put back after.
    const int32_t corrupt = bestEffort->protection.corruptPayload;
    bestEffort->protection = protection;
    bestEffort->protection.corruptPayload = corrupt;
    /* the anonymous service reads its octets back as one record */
    static_assert(sizeof protection <= sizeof anonymous->securityInfo, "the record fits");
    MIGGeneratorProtection anon;
    // Copying the octets out and back avoids accessing the array through a pointer of another
    // type, and keeps the corruptPayload already stored there.
    std::memcpy(&anon, anonymous->securityInfo, sizeof anon);
    const int32_t anonCorrupt = anon.corruptPayload;
    anon = protection;
    anon.corruptPayload = anonCorrupt;
    std::memcpy(anonymous->securityInfo, &anon, sizeof anon);
}

void PRESPsService_setReaderServiceProtection(COMMENDReaderServiceReaderProperty *property,
                                              const MIGGeneratorProtection &protection)
{
    static_assert(
        3 * sizeof(int32_t) + sizeof protection.encodeParam <= sizeof property->securityInfo,
        "the handle fits from word 3");
    property->securityInfo[0] = protection.submessageProtected;
    property->securityInfo[1] = protection.messageProtected;
    // Unlike the writer records, the reader's corruptPayload is replaced by the one in protection.
    property->securityInfo[2] = protection.corruptPayload;
    // Word 3 starts 12 octets in, which is no multiple of 8, so a 64-bit handle is copied as
    // octets instead of being stored through a pointer.
    std::memcpy(&property->securityInfo[3], &protection.encodeParam, sizeof protection.encodeParam);
}
