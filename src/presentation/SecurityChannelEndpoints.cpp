/* SecurityChannelEndpoints: the descriptions of a peer's builtin security
 * endpoints, on top of the discovered-endpoint defaults. */
#include "presentation/SecurityChannelEndpoints.h"

#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/SecurityChannel.h"

// Builds, on the stack, descriptions of a peer's security endpoints and hands them to
// PRESParticipant_assertRemoteEndpointPairForAllServices, whose answer goes back to the caller
// unchanged. Both entry points follow one path: discovered-endpoint defaults, then the fields from
// setChannelFields, then for readers the peer's metatraffic locators, and last the GUIDs. The
// reader object ids are the ones PRESSecurityChannel_routeOf picks as destinations, so the
// channel's writes address the readers asserted here. No state is kept between calls.
const char *const PRES_VOLATILE_SECURE_MESSAGE_TOPIC_NAME = "DCPSParticipantVolatileMessageSecure";
const char *const PRES_STATELESS_MESSAGE_TOPIC_NAME = "DCPSParticipantStatelessMessage";
const char *const PRES_PARTICIPANT_GENERIC_MESSAGE_TYPE_NAME = "ParticipantGenericMessage";

namespace {

constexpr uint32_t VOLATILE_SECURE_ATTRIBUTES = 4;
constexpr uint32_t STATELESS_ATTRIBUTES = 0x80000000u;
constexpr int32_t DURABILITY_VOLATILE = 0;
const PRESPsPresentationQos TOPIC_SCOPE = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};

// The object id already in prefix is ignored: a prefix of {1, 2, 3, x} with 0xff0202c4 gives {1,
// 2, 3, 0xff0202c4}.
MIGRtpsGuid guidOf(const MIGRtpsGuid *prefix, uint32_t objectId)
{
    return {prefix->hostId, prefix->appId, prefix->instanceId, objectId};
}

/* The fields every security channel endpoint fixes, on a discovered
 * endpoint's defaults. */
template <typename Property>
void setChannelFields(Property *e, const char *topic, int32_t reliability, uint32_t attributes)
{
    // A template because the remote writer and reader properties are separate types that share
    // these field names. The topic and type name are stored as pointers to the constants above,
    // which live as long as the program.
    e->topic = topic;
    e->typeName = PRES_PARTICIPANT_GENERIC_MESSAGE_TYPE_NAME;
    e->reliabilityQosPolicy.kind = reliability;
    e->durabilityQosPolicy.kind = DURABILITY_VOLATILE;
    e->presentationQosPolicy = TOPIC_SCOPE;
    e->securityAttributes = attributes;
}

/* A security channel's reader: reached at the peer's metatraffic
 * locators. */
PRESPsServiceRemoteReaderProperty readerOf(const char *topic, int32_t reliability,
                                           uint32_t attributes,
                                           const PRESParticipantProperty *remote)
{
    PRESPsServiceRemoteReaderProperty r;
    // The defaults must come first: run later, they could overwrite the channel's fields and
    // locators.
    PRESParticipant_setBuiltinRemoteReaderDefaults(&r);
    setChannelFields(&r, topic, reliability, attributes);
    r.unicastLocator.derived = 0;
    r.unicastLocator.locators = remote->metatrafficUnicastLocators;
    r.multicastLocator = remote->metatrafficMulticastLocators;
    return r;
}

}  // namespace

int PRESParticipant_assertKeyExchangeEndpoints(PRESParticipant *p, int *failReason,
                                               const MIGRtpsGuid *prefix,
                                               const PRESParticipantProperty *remote,
                                               REDAWorker *worker)
{
    // Set before any other work, so a caller that passes failReason has a defined value even if
    // the assertion does not write one. NULL is accepted here and passed on as it is.
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    PRESPsServiceRemoteWriterProperty w;
    PRESParticipant_setBuiltinRemoteWriterDefaults(&w);
    // Topic, reliability and attributes must stay the same as in the reader's description below,
    // since both describe one channel.
    setChannelFields(&w, PRES_VOLATILE_SECURE_MESSAGE_TOPIC_NAME, PRES_RELIABILITY_RELIABLE,
                     VOLATILE_SECURE_ATTRIBUTES);
    const PRESPsServiceRemoteReaderProperty r = readerOf(
        PRES_VOLATILE_SECURE_MESSAGE_TOPIC_NAME, PRES_RELIABILITY_RELIABLE,
        VOLATILE_SECURE_ATTRIBUTES, remote);
    const MIGRtpsGuid writerGuid = guidOf(prefix, PRES_VOLATILE_SECURE_MESSAGE_WRITER_OID);
    const MIGRtpsGuid readerGuid = guidOf(prefix, PRES_VOLATILE_SECURE_MESSAGE_READER_OID);
    return PRESParticipant_assertRemoteEndpointPairForAllServices(p, failReason, &writerGuid,
                                                                  &readerGuid, &w, &r, worker);
}

int PRESParticipant_assertAuthenticationEndpoints(PRESParticipant *p, int *failReason,
                                                  const MIGRtpsGuid *prefix,
                                                  const PRESParticipantProperty *remote,
                                                  REDAWorker *worker)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    const PRESPsServiceRemoteReaderProperty r =
        readerOf(PRES_STATELESS_MESSAGE_TOPIC_NAME, PRES_RELIABILITY_BEST_EFFORT,
                 STATELESS_ATTRIBUTES, remote);
    const MIGRtpsGuid readerGuid = guidOf(prefix, PRES_STATELESS_MESSAGE_READER_OID);
    // The writer GUID and writer description are both NULL, so the pair call gets a reader alone.
    return PRESParticipant_assertRemoteEndpointPairForAllServices(p, failReason, nullptr,
                                                                  &readerGuid, nullptr, &r, worker);
}
