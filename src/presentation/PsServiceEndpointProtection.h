/* PsServiceEndpointProtection: what an enabled local endpoint hands to the
 * reliability services so that the message generator protects what it
 * sends: its own submessages when its security attributes ask for it,
 * the whole RTPS message when the participant protects its traffic, and
 * the endpoint's crypto handle as the encode parameter. Each service
 * keeps this in its own form; the fill operations below write each form
 * from one MIGGeneratorProtection, so that every service reads the same
 * values on every word size.
 *
 * Layer: presentation. Threads: the enabling thread, the endpoint's
 * record open. Ownership: the records are the caller's; the crypto handle
 * stays the endpoint's. */
#ifndef PRESENTATION_PSSERVICEENDPOINTPROTECTION_H
#define PRESENTATION_PSSERVICEENDPOINTPROTECTION_H

#include "presentation/Participant.h"

#include "reliability/AnonWriterService.h"
#include "reliability/BeWriterService.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/SrLocalWriter.h"
#include "rtps/Generator.h"

#include <cstdint>

/* Endpoint security attribute bit: the endpoint's submessages are
 * protected. */
constexpr uint32_t PRES_PS_SERVICE_SECURITY_SUBMESSAGE_PROTECTED = 0x04u;

/* Returns: the protection of a local endpoint (its object id, the first
 * word of its security attributes, its crypto handle) on participant:
 * all zero without authentication; otherwise submessages protected by
 * attribute bit 0x04, the message protected when the participant protects
 * its RTPS traffic, except for the endpoints whose traffic peers must
 * read before protection is set up (the participant announcement writer
 * 0x000100c2, the stateless message writer 0x000201c3 and the volatile
 * secure writer 0xff0202c3 and reader 0xff0202c4), and the crypto handle
 * as the encode parameter. corruptPayload is 0. */
MIGGeneratorProtection PRESPsService_endpointProtection(const PRESParticipant *participant,
                                                        uint32_t objectId, uint32_t attributes,
                                                        void *cryptoHandle);

/* Returns: whether the submessages of a remote endpoint (its object id,
 * the first word of the security attributes it announced) are taken only
 * when they arrive protected at participant: with authentication on, when
 * its attributes are given (top bit clear) and protect its submessages
 * (bit 0x04); never for the endpoints peers must read before protection
 * is set up (as above). Without authentication nothing arrives decoded,
 * so nothing is asked. */
bool PRESPsService_remoteSubmessagesProtected(const PRESParticipant *participant, uint32_t objectId,
                                              uint32_t attributes);

/* Writes protection into the reliable, best-effort and anonymous writer
 * properties (each in its service's layout); their corruptPayload
 * settings (the reliable writer's taintData) are left as they are. */
void PRESPsService_setWriterServiceProtection(COMMENDSrWriterServiceWriterProperty *reliable,
                                              COMMENDBeWriterServiceWriterProperty *bestEffort,
                                              COMMENDAnonWriterServiceWriterProperty *anonymous,
                                              const MIGGeneratorProtection &protection);

/* Writes protection into a reader-service property's securityInfo in the
 * reliable reader's layout: three words, then the handle from word 3. */
void PRESPsService_setReaderServiceProtection(COMMENDReaderServiceReaderProperty *property,
                                              const MIGGeneratorProtection &protection);

#endif
