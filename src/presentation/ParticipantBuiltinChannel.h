/* ParticipantBuiltinChannel: the remote side of the participant-level
 * builtin channels a peer is asserted to. This module holds the step every
 * such channel shares: a remote writer and reader pair asserted in each of
 * the participant's services, so that the local builtin endpoints of the
 * channel match them.
 *
 * Layer: presentation. Threads: called with the participant's area of the
 * remote-participant table held; the service list only changes before
 * enable and after disable, and each service enters its own areas. */
#ifndef PRESENTATION_PARTICIPANTBUILTINCHANNEL_H
#define PRESENTATION_PARTICIPANTBUILTINCHANNEL_H

#include "presentation/Participant.h"
#include "presentation/ParticipantProperty.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"

#include "presentation/PsReaderQueue.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "rtps/RtpsWire.h"

/* For every service, in the order of the participant's service list: the
 * writer (when writerGuid is given) and then the reader (when readerGuid is
 * given) through PRESParticipant_assertRemoteEndpoint with the service's
 * id, the GUID as the data and its property. A failure whose reason is
 * PRES_RETCODE_IGNORED is passed over; any other stops at once.
 * Returns: 1 when every service was done, else 0; *failReason (when given)
 * the reason of the last assertion made, PRES_RETCODE_ERROR when none
 * was. */
int PRESParticipant_assertRemoteEndpointPairForAllServices(
    PRESParticipant *participant, int *failReason, const MIGRtpsGuid *writerGuid,
    const MIGRtpsGuid *readerGuid, const void *writerProperty, const void *readerProperty,
    REDAWorker *worker);

/* ------------------------------------------------------------------------
 * A peer's remote side of the builtin channels */

/* Topic and type of the service request channel, and its endpoints'
 * entity ids (LocatorPingChannel.h names them too). */
extern const char *const PRES_SERVICE_REQUEST_TOPIC_NAME;        /* "PRESServiceRequest" */
extern const char *const PRES_SERVICE_REQUEST_SECURE_TOPIC_NAME; /* "PRESServiceRequestSecure" */
extern const char *const PRES_SERVICE_REQUEST_TYPE_NAME;         /* "DDS_ServiceRequest" */
/* The peer's vendor builtin endpoint bit that announces a ping reader. */
constexpr uint32_t PRES_PARTICIPANT_VENDOR_BUILTIN_PING_BIT = 0x8u;

/* The attribute word of a protected builtin endpoint (the remote
 * properties' securityAttributes, a local property's securityAttributeMask):
 * submessage protection. */
constexpr uint32_t PRES_BUILTIN_PROTECTED_SECURITY_ATTRIBUTES = 4u;

/* Returns: 1 when the peer announced a non-empty identity token (the
 * property's token is NULL for none, and for a peer let in without
 * authentication). */
int PRESParticipant_hasRemoteIdentityToken(const PRESParticipantProperty *remote);
/* Returns: 1 when the participant authenticates and the peer announced a
 * non-empty identity token. */
int PRESParticipant_isRemoteParticipantSecureCapable(const PRESParticipant *participant,
                                                     const PRESParticipantProperty *remote);
/* Returns: 1 when the participant has a locator ping channel and the peer's
 * vendor builtin endpoint mask has bit 0x8. */
int PRESParticipant_isRemoteParticipantPingCapable(const PRESParticipant *participant,
                                                   const PRESParticipantProperty *remote);

/* Asserts the peer prefix on the builtin channels. New peer (previous
 * NULL): the liveliness channel (when the participant has one), the
 * locator ping channel (a ping-capable peer) and the service request
 * endpoints, in that order. Known peer: the ping channel again (with
 * previous) when a ping-capable peer's default or metatraffic locators
 * changed; the liveliness channel and the service request endpoints again
 * only when its metatraffic locators changed. A secure-capable peer first
 * gets its authentication endpoints (a failure is logged, the call goes
 * on) and, unless pending (then the call ends with 1), its key-exchange
 * endpoints; both again with the liveliness and service request steps of
 * a known peer. A failure (an IGNORED reason is none) logs "Failed to
 * assert remote participant %x %x %x to %s channel" and ends the call; a
 * new peer's failure after the ping channel took it gives that channel's
 * locators back.
 * *failReason (when given): the reason of the last key-exchange,
 * liveliness or service request assertion made, PRES_RETCODE_ERROR when
 * none ran.
 * Threads: the remote-participant table's area held by the caller.
 * Returns: 1, or 0. */
int PRESParticipant_assertRemoteParticipantToBuiltinChannels(
    PRESParticipant *participant, int *failReason, const MIGRtpsGuid *prefix,
    const PRESParticipantProperty *remote, const PRESParticipantProperty *previous,
    int pending, REDAWorker *worker);
/* The same; metatrafficAgain 1 (a known peer only) takes its metatraffic
 * locators for changed: its liveliness and service request endpoints,
 * which failed to follow them at an earlier assertion, are asserted again
 * (the ping channel still moves only on a real change). *pingGivenBack
 * (when given) is set to 1 when the call failed at a known peer's ping
 * step: the ping channel then holds none of the peer's references, as
 * after a new peer's failure; it is left alone otherwise. */
int PRESParticipant_assertRemoteParticipantToBuiltinChannelsI(
    PRESParticipant *participant, int *failReason, const MIGRtpsGuid *prefix,
    const PRESParticipantProperty *remote, const PRESParticipantProperty *previous, int pending,
    int metatrafficAgain, int *pingGivenBack, REDAWorker *worker);
/* Asserts the peer's service request writer (prefix, 0x00020082) and
 * reader (prefix, 0x00020087) in every service: topic "PRESServiceRequest",
 * type "DDS_ServiceRequest", RELIABLE, TRANSIENT_LOCAL, TOPIC access scope
 * without coherent or ordered access, the peer's metatraffic unicast (and
 * for the reader multicast) locators. Only for a peer of the own vendor id:
 * another vendor's builtin endpoints have other ids, and a reliable
 * TRANSIENT_LOCAL writer would heartbeat forever at a reader that does not
 * exist; such a peer gets none (result 1, *failReason OK). A secure-capable
 * peer then gets the secure pair (0xFF020082, 0xFF020087) on
 * "PRESServiceRequestSecure" with security attributes 4, and the result is
 * that assertion's. *failReason: the last assertion's reason.
 * Returns: 1, or 0. */
int PRESParticipant_assertServiceRequestEndpoints(PRESParticipant *participant, int *failReason,
                                                  const MIGRtpsGuid *prefix,
                                                  const PRESParticipantProperty *remote,
                                                  REDAWorker *worker);
/* Removes the peer from the liveliness channel and then, with the four
 * lists, from the locator ping channel (each when the participant has
 * it); a failure logs "Failed to remove remote participant %x %x %x to %s
 * channel" and gives 0. The other channels' remote endpoints go with the
 * peer's endpoints in the services. Returns: 1, or 0. */
int PRESParticipant_removeRemoteParticipantFromBuiltinChannels(
    PRESParticipant *participant, const MIGRtpsGuid *prefix,
    const PRESLocatorQosPolicy *metatrafficMulticast,
    const PRESLocatorQosPolicy *metatrafficUnicast, const PRESLocatorQosPolicy *defaultMulticast,
    const PRESLocatorQosPolicy *defaultUnicast, REDAWorker *worker);

/* The remote properties a builtin channel starts from: those of a
 * discovered publication or subscription that announced nothing (all
 * zero but: deadline, lifespan and liveliness lease infinite with 3
 * assertions, best-effort reader and reliable writer, durability
 * volatile with direct communication, source timestamp tolerance, send and
 * receive queues of 1, one channel, protocol 2.1 of the own vendor,
 * security attributes 0x80000000). */
void PRESParticipant_setBuiltinRemoteWriterDefaults(PRESPsServiceRemoteWriterProperty *property);
void PRESParticipant_setBuiltinRemoteReaderDefaults(PRESPsServiceRemoteReaderProperty *property);

/* ------------------------------------------------------------------------
 * The local side: what every channel does with the groups and endpoints it
 * made in the service serviceId, through that service's slots (a service's
 * endpoint handles do not name their service). Each returns 1, or 0 (the
 * service's log; no such service: nothing logged). */

/* Creates a group of kind (0xC8 writers, 0xC9 readers) in the service
 * serviceId with the default group settings but autoenable off and
 * vendor-specific on, no listener, listener mask 0x1EEFFF and groupEA.
 * Returns: the group, or NULL (the service's log). */
PRESGroup *PRESParticipant_createBuiltinGroup(PRESParticipant *participant, int32_t serviceId,
                                              int32_t kind, REDAExclusiveArea *groupEA,
                                              REDAWorker *worker);
/* Enables group (the enableGroup slot). */
int PRESParticipant_enableBuiltinGroup(PRESParticipant *participant, int32_t serviceId,
                                       PRESGroup *group, REDAWorker *worker);
/* Enables endpoint (the enableLocalEndpoint slot). */
int PRESParticipant_enableBuiltinEndpoint(PRESParticipant *participant, int32_t serviceId,
                                          void *endpoint, REDAWorker *worker);
/* Sets endpoint's listener and mask (the setLocalEndpointListener slot). */
int PRESParticipant_setBuiltinEndpointListener(PRESParticipant *participant, int32_t serviceId,
                                               void *endpoint, const void *listener,
                                               uint32_t mask, REDAWorker *worker);
/* Destroys endpoint of group (the destroyLocalEndpoint slot). */
int PRESParticipant_destroyBuiltinEndpoint(PRESParticipant *participant, int32_t serviceId,
                                           PRESGroup *group, void *endpoint, REDAWorker *worker);


/* 1 when an event's stored epoch is older than current: the difference
 * keeps its sign across the counter's wrap. */
inline bool PRESParticipant_isStaleEpoch(int32_t stored, int32_t current)
{
    return static_cast<int32_t>(static_cast<uint32_t>(stored) - static_cast<uint32_t>(current)) <
           0;
}

/* Takes up to maxSamples samples of a builtin reader (-1: every one) and
 * hands each with valid data and its information to onSample (sample,
 * info), returns the loan, then calls afterFinish (). *taken: how many
 * samples the take lent (0 when it failed).
 * Returns: 0 when the take failed (nothing handed), else 1. */
template <typename OnSample, typename AfterFinish>
int PRESParticipant_takeBuiltinBatchWithInfo(PRESPsReader *endpoint, REDAWorker *worker,
                                             int32_t maxSamples, int32_t *taken, OnSample onSample,
                                             AfterFinish afterFinish)
{
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t sampleCount = 0;
    int32_t infoCount = 0;
    int32_t failReason = 0;
    *taken = 0;
    if (!PRESPsReader_take(endpoint, &failReason, &samples, &sampleCount, &infos, &infoCount,
                           maxSamples, 0xFFFF, 0xFFFF, 0xFFFF, worker)) {
        return 0;
    }
    *taken = sampleCount;
    for (int32_t n = 0; n < sampleCount; ++n) {
        if (infos == nullptr || n >= infoCount || infos[n] == nullptr || !infos[n]->validData) {
            continue;
        }
        onSample(samples[n], infos[n]);
    }
    PRESPsReader_finish(endpoint, samples, sampleCount, infos, infoCount, 1, worker);
    afterFinish();
    return 1;
}

/* Takes every sample of a builtin reader and hands each with valid data
 * and its information to onSample (sample, info), then returns the loan.
 * Returns: 0 when the take failed (nothing handed), else 1. */
template <typename OnSample>
int PRESParticipant_takeBuiltinSamplesWithInfo(PRESPsReader *endpoint, REDAWorker *worker,
                                               OnSample onSample)
{
    int32_t taken = 0;
    return PRESParticipant_takeBuiltinBatchWithInfo(endpoint, worker, -1, &taken, onSample, [] {});
}

/* The same, handing onSample the sample alone. */
template <typename OnSample>
int PRESParticipant_takeBuiltinSamples(PRESPsReader *endpoint, REDAWorker *worker,
                                       OnSample onSample)
{
    return PRESParticipant_takeBuiltinSamplesWithInfo(
        endpoint, worker,
        [&](const void *sample, const PRESLoanedSampleInfo *) { onSample(sample); });
}

#endif
