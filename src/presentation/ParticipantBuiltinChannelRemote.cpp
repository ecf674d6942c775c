/* A peer asserted to and removed from the builtin channels, and the
 * service request endpoints (ParticipantBuiltinChannel.h). */
#include "presentation/ParticipantBuiltinChannel.h"

#include "presentation/InterParticipantChannel.h"
#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PresentationLog.h"
#include "presentation/SecurityChannelEndpoints.h"

#include "platform/Log.h"

const char *const PRES_SERVICE_REQUEST_TOPIC_NAME = "PRESServiceRequest";
const char *const PRES_SERVICE_REQUEST_SECURE_TOPIC_NAME = "PRESServiceRequestSecure";
const char *const PRES_SERVICE_REQUEST_TYPE_NAME = "DDS_ServiceRequest";

namespace {

const JIXLogMessageRecord LOG_ASSERT_xxxs = {
    0x21750B0, "Failed to assert remote participant %x %x %x to %s channel\n"};
const JIXLogMessageRecord LOG_REMOVE_xxxs = {
    0x21750B1, "Failed to remove remote participant %x %x %x to %s channel\n"};

constexpr int32_t DURABILITY_TRANSIENT_LOCAL = 1;

void logChannel(const JIXLogMessageRecord *record, const char *context, const MIGRtpsGuid *prefix,
                const char *channel)
{
    PRESParticipant_logError(context, record, prefix->hostId, prefix->appId, prefix->instanceId,
                             channel);
}

bool changed(const PRESLocatorQosPolicy &a, const PRESLocatorQosPolicy &b)
{
    return PRESLocatorQosPolicy_compare(&a, &b) != 0;
}

}  // namespace

int PRESParticipant_isRemoteParticipantSecureCapable(const PRESParticipant *participant,
                                                     const PRESParticipantProperty *remote)
{
    return PRESParticipant_isAuthenticationEnabled(participant) &&
           PRESParticipant_hasRemoteIdentityToken(remote);
}

int PRESParticipant_hasRemoteIdentityToken(const PRESParticipantProperty *remote)
{
    return remote->identityToken != nullptr ? 1 : 0;
}

int PRESParticipant_isRemoteParticipantPingCapable(const PRESParticipant *participant,
                                                   const PRESParticipantProperty *remote)
{
    return participant->locatorPingChannel != nullptr &&
           (remote->discoverySettings.vendorBuiltinEndpointMask &
            PRES_PARTICIPANT_VENDOR_BUILTIN_PING_BIT) != 0;
}

int PRESParticipant_assertServiceRequestEndpoints(PRESParticipant *participant, int *failReason,
                                                  const MIGRtpsGuid *prefix,
                                                  const PRESParticipantProperty *remote,
                                                  REDAWorker *worker)
{
    if (remote->vendorId != MIG_RTPS_VENDOR_ID) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
        return 1;
    }
    PRESPsServiceRemoteWriterProperty writer;
    PRESParticipant_setBuiltinRemoteWriterDefaults(&writer);
    PRESPsServiceRemoteReaderProperty reader;
    PRESParticipant_setBuiltinRemoteReaderDefaults(&reader);
    const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
    writer.topic = PRES_SERVICE_REQUEST_TOPIC_NAME;
    writer.typeName = PRES_SERVICE_REQUEST_TYPE_NAME;
    writer.reliabilityQosPolicy.kind = PRES_RELIABILITY_RELIABLE;
    writer.durabilityQosPolicy.kind = DURABILITY_TRANSIENT_LOCAL;
    writer.presentationQosPolicy = presentation;
    writer.unicastLocator.derived = 0;
    writer.unicastLocator.locators = remote->metatrafficUnicastLocators;
    reader.topic = PRES_SERVICE_REQUEST_TOPIC_NAME;
    reader.typeName = PRES_SERVICE_REQUEST_TYPE_NAME;
    reader.reliabilityQosPolicy.kind = PRES_RELIABILITY_RELIABLE;
    reader.durabilityQosPolicy.kind = DURABILITY_TRANSIENT_LOCAL;
    reader.presentationQosPolicy = presentation;
    reader.unicastLocator.derived = 0;
    reader.unicastLocator.locators = remote->metatrafficUnicastLocators;
    reader.multicastLocator = remote->metatrafficMulticastLocators;
    const MIGRtpsGuid writerGuid = {prefix->hostId, prefix->appId, prefix->instanceId,
                                    PRES_SERVICE_REQUEST_WRITER_OID};
    const MIGRtpsGuid readerGuid = {prefix->hostId, prefix->appId, prefix->instanceId,
                                    PRES_SERVICE_REQUEST_READER_OID};
    if (!PRESParticipant_assertRemoteEndpointPairForAllServices(
            participant, failReason, &writerGuid, &readerGuid, &writer, &reader, worker)) {
        return 0;
    }
    if (!PRESParticipant_isRemoteParticipantSecureCapable(participant, remote)) return 1;
    writer.topic = PRES_SERVICE_REQUEST_SECURE_TOPIC_NAME;
    reader.topic = PRES_SERVICE_REQUEST_SECURE_TOPIC_NAME;
    writer.securityAttributes = PRES_BUILTIN_PROTECTED_SECURITY_ATTRIBUTES;
    reader.securityAttributes = PRES_BUILTIN_PROTECTED_SECURITY_ATTRIBUTES;
    const MIGRtpsGuid secureWriterGuid = {prefix->hostId, prefix->appId, prefix->instanceId,
                                          PRES_SERVICE_REQUEST_SECURE_WRITER_OID};
    const MIGRtpsGuid secureReaderGuid = {prefix->hostId, prefix->appId, prefix->instanceId,
                                          PRES_SERVICE_REQUEST_SECURE_READER_OID};
    return PRESParticipant_assertRemoteEndpointPairForAllServices(
        participant, failReason, &secureWriterGuid, &secureReaderGuid, &writer, &reader, worker);
}

int PRESParticipant_assertRemoteParticipantToBuiltinChannels(
    PRESParticipant *participant, int *failReason, const MIGRtpsGuid *prefix,
    const PRESParticipantProperty *remote, const PRESParticipantProperty *previous, int pending,
    REDAWorker *worker)
{
    return PRESParticipant_assertRemoteParticipantToBuiltinChannelsI(
        participant, failReason, prefix, remote, previous, pending, 0, nullptr, worker);
}

int PRESParticipant_assertRemoteParticipantToBuiltinChannelsI(
    PRESParticipant *participant, int *failReason, const MIGRtpsGuid *prefix,
    const PRESParticipantProperty *remote, const PRESParticipantProperty *previous, int pending,
    int metatrafficAgain, int *pingGivenBack, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_assertRemoteParticipantToBuiltinChannels";
    int reason = PRES_RETCODE_ERROR;
    auto finish = [&](int result) {
        if (failReason != nullptr) *failReason = reason;
        return result;
    };
    /* A step fails with 0 and a reason other than IGNORED. */
    auto failed = [&](int ok, const char *channel) {
        if (ok || reason == PRES_RETCODE_IGNORED) return false;
        logChannel(&LOG_ASSERT_xxxs, context, prefix, channel);
        return true;
    };
    const bool ping = PRESParticipant_isRemoteParticipantPingCapable(participant, remote) != 0;
    auto assertPing = [&](const PRESParticipantProperty *before) {
        auto *channel = static_cast<PRESLocatorPingChannel *>(participant->locatorPingChannel);
        if (PRESLocatorPingChannel_assertRemoteParticipant(channel, prefix, remote, before,
                                                           worker)) {
            return true;
        }
        logChannel(&LOG_ASSERT_xxxs, context, prefix, "locator ping");
        return false;
    };
    const bool secure = PRESParticipant_isRemoteParticipantSecureCapable(participant, remote) != 0;
    /* A secure-capable peer's authentication endpoints (a failure is only
     * logged, and their reason is not the call's), then, once it is no
     * longer pending, its key exchange.
     * Returns: false when the assertion ends here (*result its answer). */
    auto securityGoesOn = [&](int *result) {
        if (!secure) return true;
        int authenticationReason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_assertAuthenticationEndpoints(participant, &authenticationReason,
                                                           prefix, remote, worker) &&
            authenticationReason != PRES_RETCODE_IGNORED) {
            logChannel(&LOG_ASSERT_xxxs, context, prefix, "authentication");
        }
        if (pending) {
            *result = 1;
            return false;
        }
        if (failed(PRESParticipant_assertKeyExchangeEndpoints(participant, &reason, prefix, remote,
                                                              worker),
                   "key exchange")) {
            *result = 0;
            return false;
        }
        return true;
    };
    auto assertLivelinessAndRequests = [&]() {
        auto *channel = static_cast<PRESInterParticipant *>(participant->interParticipantChannel);
        if (channel != nullptr &&
            failed(PRESInterParticipant_assertRemoteParticipant(channel, &reason, prefix, remote,
                                                                worker),
                   "inter participant")) {
            return false;
        }
        return !failed(PRESParticipant_assertServiceRequestEndpoints(participant, &reason, prefix,
                                                                     remote, worker),
                       "service request");
    };
    int early = 1;
    if (previous == nullptr) {
        if (!securityGoesOn(&early)) return finish(early);
        auto *channel = static_cast<PRESInterParticipant *>(participant->interParticipantChannel);
        if (channel != nullptr &&
            failed(PRESInterParticipant_assertRemoteParticipant(channel, &reason, prefix, remote,
                                                                worker),
                   "inter participant")) {
            return finish(0);
        }
        if (ping && !assertPing(nullptr)) return finish(0);
        if (failed(PRESParticipant_assertServiceRequestEndpoints(participant, &reason, prefix,
                                                                 remote, worker),
                   "service request")) {
            /* The ping channel gives back the locators it counted for the
             * peer: a peer whose channels failed is asserted on them as a
             * new one again, and would otherwise be counted twice. */
            if (ping) {
                auto *channel =
                    static_cast<PRESLocatorPingChannel *>(participant->locatorPingChannel);
                if (!PRESLocatorPingChannel_removeRemoteParticipant(
                        channel, prefix, &remote->metatrafficMulticastLocators,
                        &remote->metatrafficUnicastLocators, &remote->defaultMulticastLocators,
                        &remote->defaultUnicastLocators, worker)) {
                    logChannel(&LOG_REMOVE_xxxs, context, prefix, "locator ping");
                }
            }
            return finish(0);
        }
        return finish(1);
    }
    const bool defaults =
        changed(remote->defaultUnicastLocators, previous->defaultUnicastLocators) ||
        changed(remote->defaultMulticastLocators, previous->defaultMulticastLocators);
    const bool metatraffic =
        changed(remote->metatrafficUnicastLocators, previous->metatrafficUnicastLocators) ||
        changed(remote->metatrafficMulticastLocators, previous->metatrafficMulticastLocators);
    /* A secure-capable peer still pending was never asserted on the ping
     * channel: it is, with its locators of then, once authorized. */
    if (ping && !(secure && pending) && (defaults || metatraffic) && !assertPing(previous)) {
        /* the channel gave back all the peer's references */
        if (pingGivenBack != nullptr) *pingGivenBack = 1;
        return finish(0);
    }
    /* endpoints that missed the locators the record already holds follow
     * them now */
    if (!metatraffic && !metatrafficAgain) return finish(1);
    if (!securityGoesOn(&early)) return finish(early);
    return finish(assertLivelinessAndRequests() ? 1 : 0);
}

int PRESParticipant_removeRemoteParticipantFromBuiltinChannels(
    PRESParticipant *participant, const MIGRtpsGuid *prefix,
    const PRESLocatorQosPolicy *metatrafficMulticast,
    const PRESLocatorQosPolicy *metatrafficUnicast, const PRESLocatorQosPolicy *defaultMulticast,
    const PRESLocatorQosPolicy *defaultUnicast, REDAWorker *worker)
{
    static const char *const context =
        "PRESParticipant_removeRemoteParticipantFromBuiltinChannels";
    auto *liveliness = static_cast<PRESInterParticipant *>(participant->interParticipantChannel);
    if (liveliness != nullptr &&
        !PRESInterParticipant_removeRemoteParticipant(liveliness, prefix, worker)) {
        logChannel(&LOG_REMOVE_xxxs, context, prefix, "inter participant");
        return 0;
    }
    auto *ping = static_cast<PRESLocatorPingChannel *>(participant->locatorPingChannel);
    if (ping != nullptr &&
        !PRESLocatorPingChannel_removeRemoteParticipant(ping, prefix, metatrafficMulticast,
                                                        metatrafficUnicast, defaultMulticast,
                                                        defaultUnicast, worker)) {
        logChannel(&LOG_REMOVE_xxxs, context, prefix, "locator ping");
        return 0;
    }
    return 1;
}
