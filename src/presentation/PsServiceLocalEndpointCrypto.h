/* PsServiceLocalEndpointCrypto: a local writer's or reader's own crypto
 * handle. A protected endpoint (attribute bits 0x1C) is registered with
 * the participant's crypto plug-in when it is created, and its handle is
 * given back when it is destroyed; its matches use the handle for their
 * tokens (PsServiceSecurityForward.h). The secure volatile message
 * endpoints need none.
 *
 * Layer: presentation. Threads: the creating or destroying thread, in the
 * endpoint's group area. Ownership: the handle is the plug-in's, held by
 * the endpoint's record from registration to release. */
#ifndef PRESENTATION_PSSERVICELOCALENDPOINTCRYPTO_H
#define PRESENTATION_PSSERVICELOCALENDPOINTCRYPTO_H

#include "presentation/Participant.h"
#include "presentation/PsServiceImpl.h"

#include <cstdint>

/* Forwarder slots: register a local reader (21) or writer (22). */
constexpr int PRES_TRUST_SLOT_REGISTER_LOCAL_DATAREADER = 21;
constexpr int PRES_TRUST_SLOT_REGISTER_LOCAL_DATAWRITER = 22;
/* (participant, the participant's crypto handle, the endpoint's property
 * list) -> the endpoint's crypto handle, or NULL. */
typedef void *(*PRESTrustRegisterLocalEndpointFunction)(PRESParticipant *participant,
                                                        void *participantCryptoHandle,
                                                        const PRESPropertyQosPolicy *properties);

/* Whether the local endpoint oid with attribute mask (top bit set: none
 * available) needs a crypto handle of its own. */
bool PRESPsService_localEndpointNeedsCrypto(uint32_t oid, uint32_t mask);

/* Registers endpoint oid (a writer kind: slot 22, else 21) when it needs a
 * handle, the participant has security plug-ins and *handle is still
 * NULL; *handle receives the result. Returns: 1 (also when nothing is to
 * be done), or 0 (logged as a security function error of the endpoint,
 * "register local datawriter" / "... datareader"), *handle left NULL. */
int PRESPsService_registerLocalEndpointCrypto(PRESPsService *service, uint32_t oid, uint32_t mask,
                                              const PRESPropertyQosPolicy *properties,
                                              void **handle, const char *context);

/* Gives *handle back (slot 16 for a writer, 15 for a reader) and clears
 * it. Returns: 1 (also with no handle), or 0 (logged as a security function
 * error of the endpoint, "unregister_datawriter" / "unregister_datareader";
 * the handle is cleared all the same). */
int PRESPsService_releaseLocalEndpointCrypto(PRESPsService *service, uint32_t oid, void **handle,
                                             const char *context);

#endif
