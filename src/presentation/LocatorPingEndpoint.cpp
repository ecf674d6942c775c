/* The locator ping writer and reader (LocatorPingChannel.h).
 *
 * Design note. The writer sends each ping to one locator. The publication
 * writer has no write directed at a locator list, so the writer keeps a
 * one-locator destination list of its own and hands it to the stateless
 * writer (PRESPsWriter_assertStatelessDestinations, the locators of the
 * unknown participant's ping reader) before each write whose locator
 * differs from the previous one's; the stateless writer sends a sample to
 * those destinations only. Its periodic resend is switched off (infinite
 * broadcast period): the channel's ping event is the period. */
#include "presentation/LocatorPingChannel.h"

#include "presentation/LocatorParticipantTable.h"
#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsReaderQueue.h"

#include "platform/Log.h"

#include <cstring>

namespace {

const JIXLogMessageRecord LOG_PLAIN_s = {0x21750A0, "%s\n"};
const JIXLogMessageRecord LOG_DESTROY_ENDPOINT_s = {0x21750A1, "Failed to destroy %s endpoint\n"};

constexpr int32_t LIVELINESS_MANUAL_BY_TOPIC = 2;
constexpr int32_t DURABILITY_VOLATILE = 0;
constexpr uint32_t DATA_AVAILABLE_MASK = 0x80;
constexpr JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

#define LOG_ERROR(CONTEXT, ...)                                                            \
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_LOCATOR_PING, (CONTEXT), \
                       __VA_ARGS__)

/* The unknown participant's ping reader: the destinations' owner. */
const MIGRtpsGuid DESTINATION_READER = {0, 0, 0, PRES_LOCATOR_PING_READER_OID};
/* A participant pings under its own GUID: its prefix and this. */
constexpr uint32_t PARTICIPANT_OID = 0x000001c1u;

}  // namespace

/* ========================================================================
 * Properties */

void PRESLocatorPingWriter_fillProperty(PRESPsServiceWriterProperty *w,
                                        const PRESLocatorPingChannelProperty *property)
{
    *w = *PRESPsServiceWriterProperty_getDefault();
    w->serviceId = static_cast<uint32_t>(property->serviceId);
    w->transportPriority = property->transportPriority;
    w->reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    w->durability.kind = DURABILITY_VOLATILE;
    w->liveliness.kind = LIVELINESS_MANUAL_BY_TOPIC;
    w->liveliness.leaseDuration = INFINITE_TIME;
    w->liveliness.assertionsPerLeaseDuration = 3;
    w->history.kind = 0;
    w->history.depth = 1;
    w->resourceLimits.initialSamples = 1;
    w->resourceLimits.maxSamples = 1;
    w->resourceLimits.initialInstances = 1;
    w->resourceLimits.maxInstances = 1;
    w->resourceLimits.maxSamplesPerInstance = 1;
    w->resourceLimits.instanceHashBuckets = 1;
    w->flags = (w->flags & ~PRES_PS_ENDPOINT_FLAG_STATEFUL) | PRES_PS_ENDPOINT_FLAG_STATELESS |
               PRES_PS_ENDPOINT_FLAG_STATELESS_BIT2 | PRES_PS_ENDPOINT_FLAG_STATELESS_BIT5;
    std::memset(&w->protocol, 0, sizeof w->protocol);
    w->protocol.stateless.pairedObjectId = PRES_LOCATOR_PING_READER_OID;
    w->protocol.stateless.broadcastPeriod = INFINITE_TIME;
}

void PRESLocatorPingReader_fillProperty(PRESPsServiceReaderProperty *r,
                                        const PRESLocatorPingChannelProperty *property)
{
    *r = *PRESPsServiceReaderProperty_getDefault();
    r->serviceId = static_cast<uint32_t>(property->serviceId);
    r->transportPriority = property->transportPriority;
    r->reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    r->durability.kind = DURABILITY_VOLATILE;
    r->liveliness.kind = LIVELINESS_MANUAL_BY_TOPIC;
    r->liveliness.leaseDuration = INFINITE_TIME;
    r->history.kind = 0;
    r->history.depth = 1;
    /* One instance per pinging participant (the key is its GUID), and an
     * instance stays once its ping was taken: a bound would leave every
     * participant past it unheard. One sample per instance bounds the
     * samples. */
    r->resourceLimits.maxSamples = -1;
    r->resourceLimits.maxInstances = -1;
    r->flags = PRES_PS_ENDPOINT_FLAG_STATELESS | PRES_PS_ENDPOINT_FLAG_STATELESS_BIT2;
    r->pairedObjectId = PRES_LOCATOR_PING_WRITER_OID;
    r->statelessSpecial = 1;
    /* Its group has no listener but asks for data on readers, which would
     * end the cascade there: the reader's data available is its own. */
    r->groupNotNotified = 1;
}

/* ========================================================================
 * The writer */

int PRESLocatorPingWriter_new(PRESLocatorPingWriter *w, PRESParticipant *participant,
                              PRESGroup *group, REDAExclusiveArea *groupEA, PRESTopic *topic,
                              const PRESLocatorPingChannelProperty *property, REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingWriter_new";
    std::memset(w, 0, sizeof *w);
    if (!JIXNetioDestinationList_init(&w->destination, groupEA)) {
        LOG_ERROR(context, &JIX_LOG_INIT_FAILURE_s, "destination");
        return 0;
    }
    w->destinationReady = 1;
    PRESLocatorPingWriter_fillProperty(&w->property, property);
    w->participant = participant;
    w->group = group;
    w->serviceId = property->serviceId;
    PRESParticipant_getGuid(participant, &w->ownGuid);
    int reason = PRES_RETCODE_ERROR;
    w->endpoint = reinterpret_cast<PRESPsWriter *>(PRESParticipant_createLocalEndpoint(
        participant, &reason, nullptr, group, topic, PRES_LOCATOR_PING_WRITER_OID, &w->property,
        nullptr, 0, worker));
    if (w->endpoint == nullptr) {
        LOG_ERROR(context, &JIX_LOG_CREATION_FAILURE_s, "writer");
        return 0;
    }
    return 1;
}

int PRESLocatorPingWriter_enable(PRESLocatorPingWriter *w, REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingWriter_enable";
    if (w->endpoint == nullptr ||
        !PRESParticipant_enableBuiltinEndpoint(w->participant, w->serviceId, w->endpoint,
                                               worker)) {
        LOG_ERROR(context, &JIX_LOG_ENABLE_FAILURE_s, "writer");
        return 0;
    }
    PRESLocatorPingMessage key;
    PRESLocatorPingMessage_initialize(&key);
    key.guid = w->ownGuid;
    if (!PRESPsWriter_registerInstance(w->endpoint, &w->instanceHandle, &key, nullptr, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Failed to register writer instance");
        return 0;
    }
    static const uint8_t nil[16] = {};
    if (!w->instanceHandle.isValid && w->instanceHandle.length == 16 &&
        std::memcmp(w->instanceHandle.keyHash, nil, sizeof nil) == 0) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Obtained writer instance handle is invalid");
        return 0;
    }
    return 1;
}

int PRESLocatorPingWriter_write(PRESLocatorPingWriter *w, const PRESLocatorPingMessage *message,
                                REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingWriter_write";
    if (__atomic_load_n(&w->suspended, __ATOMIC_ACQUIRE)) return 1;
    if (!w->hasLastDestination ||
        JIXNetioLocator_compare(&w->lastDestination, &message->locator) != 0) {
        int changed = 0;
        if (w->hasLastDestination &&
            !JIXNetioDestinationList_remove(&w->destination, &w->lastDestination, 1, 1, &changed,
                                            worker)) {
            LOG_ERROR(context, &LOG_PLAIN_s,
                      "Failed to get the locator directed write destination list");
            return 0;
        }
        w->hasLastDestination = 0;
        if (!JIXNetioDestinationList_assert(&w->destination, &message->locator, 1, &changed,
                                            worker) ||
            !PRESPsWriter_assertStatelessDestinations(w->endpoint, &w->destination,
                                                      &DESTINATION_READER, worker)) {
            /* What went in goes out again: no last destination names
             * it, so no later write would take it out of the list. */
            JIXNetioDestinationList_remove(&w->destination, &message->locator, 1, 1, &changed,
                                           worker);
            LOG_ERROR(context, &LOG_PLAIN_s,
                      "Failed to get the locator directed write destination list");
            return 0;
        }
        w->lastDestination = message->locator;
        w->hasLastDestination = 1;
    }
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    params.instanceHandle = &w->instanceHandle;
    if (!PRESPsWriter_writeInternal(w->endpoint, nullptr, -1, nullptr, nullptr, message, &params,
                                    worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Failed to complete directed write");
        return 0;
    }
    return 1;
}

int PRESLocatorPingWriter_suspendPingI(PRESLocatorPingWriter *w)
{
    __atomic_store_n(&w->suspended, 1, __ATOMIC_RELEASE);
    return 1;
}

int PRESLocatorPingWriter_resumePingI(PRESLocatorPingWriter *w)
{
    __atomic_store_n(&w->suspended, 0, __ATOMIC_RELEASE);
    return 1;
}

int PRESLocatorPingWriter_shutdown(PRESLocatorPingWriter *w, REDAWorker *worker)
{
    if (w->endpoint == nullptr) return 1;
    if (!PRESParticipant_destroyBuiltinEndpoint(w->participant, w->serviceId, w->group,
                                                w->endpoint, worker)) {
        LOG_ERROR("PRESLocatorPingWriter_shutdown", &LOG_DESTROY_ENDPOINT_s, "writer");
        return 0;
    }
    w->endpoint = nullptr;
    return 1;
}

void PRESLocatorPingWriter_delete(PRESLocatorPingWriter *w)
{
    if (w == nullptr) return;
    if (w->destinationReady) JIXNetioDestinationList_finalize(&w->destination);
    std::memset(w, 0, sizeof *w);
}

/* ========================================================================
 * The reader */

int PRESLocatorPingReader_new(PRESLocatorPingReader *r, PRESParticipant *participant,
                              PRESGroup *group, PRESTopic *topic,
                              const PRESLocatorPingChannelProperty *property, REDAWorker *worker)
{
    std::memset(r, 0, sizeof *r);
    r->listener.onDataAvailable = PRESLocatorPingReaderListener_onDataAvailable;
    r->participant = participant;
    r->group = group;
    r->serviceId = property->serviceId;
    PRESParticipant_getGuid(participant, &r->ownGuid);
    PRESPsServiceReaderProperty p;
    PRESLocatorPingReader_fillProperty(&p, property);
    int reason = PRES_RETCODE_ERROR;
    r->endpoint = reinterpret_cast<PRESPsReader *>(PRESParticipant_createLocalEndpoint(
        participant, &reason, nullptr, group, topic, PRES_LOCATOR_PING_READER_OID, &p,
        &r->listener, DATA_AVAILABLE_MASK, worker));
    if (r->endpoint == nullptr) {
        LOG_ERROR("PRESLocatorPingReader_new", &JIX_LOG_CREATION_FAILURE_s, "reader");
        return 0;
    }
    return 1;
}

int PRESLocatorPingReader_enable(PRESLocatorPingReader *r, REDAWorker *worker)
{
    if (r->endpoint == nullptr ||
        !PRESParticipant_enableBuiltinEndpoint(r->participant, r->serviceId, r->endpoint,
                                               worker)) {
        LOG_ERROR("PRESLocatorPingReader_enable", &JIX_LOG_ENABLE_FAILURE_s, "reader");
        return 0;
    }
    return 1;
}

int PRESLocatorPingReader_shutdown(PRESLocatorPingReader *r, REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingReader_shutdown";
    if (r->endpoint == nullptr) return 1;
    if (!PRESParticipant_setBuiltinEndpointListener(r->participant, r->serviceId, r->endpoint,
                                                    nullptr, 0, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Failed to set reader listener");
        return 0;
    }
    if (!PRESParticipant_destroyBuiltinEndpoint(r->participant, r->serviceId, r->group,
                                                r->endpoint, worker)) {
        LOG_ERROR(context, &LOG_DESTROY_ENDPOINT_s, "reader");
        return 0;
    }
    r->endpoint = nullptr;
    return 1;
}

void PRESLocatorPingReader_delete(PRESLocatorPingReader *r)
{
    if (r != nullptr) std::memset(r, 0, sizeof *r);
}

int PRESLocatorPingReader_removeRemoteParticipant(PRESLocatorPingReader *r,
                                                  const MIGRtpsGuid *prefix, REDAWorker *worker)
{
    if (r->endpoint == nullptr) return 0;
    PRESLocatorPingMessage key;
    PRESLocatorPingMessage_initialize(&key);
    key.guid = {prefix->hostId, prefix->appId, prefix->instanceId, PARTICIPANT_OID};
    return PRESPsReader_removeUnusedInstance(r->endpoint, &key, worker);
}

void PRESLocatorPingReaderListener_onDataAvailable(PRESPsReaderListener *listener,
                                                   PRESPsReader *endpoint, REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingReaderListener_onDataAvailable";
    auto *r = reinterpret_cast<PRESLocatorPingReader *>(listener);
    const int taken = PRESParticipant_takeBuiltinSamplesWithInfo(
        endpoint, worker, [&](const void *sample, const PRESLoanedSampleInfo *info) {
            const auto *ping = static_cast<const PRESLocatorPingMessage *>(sample);
            if (ping->guid.hostId == r->ownGuid.hostId && ping->guid.appId == r->ownGuid.appId &&
                ping->guid.instanceId == r->ownGuid.instanceId) {
                return; /* our own, looped back */
            }
            /* A participant pings for itself only: a ping naming another
             * would keep that one reaching our locator in its stead. */
            if (!PRESPsReaderQueueHandle_isOfParticipant(&info->publicationHandle, &ping->guid)) {
                return;
            }
            /* A ping names the locator it was sent to; one naming none (a
             * ping cut before its locator keeps the invalid kind, and no
             * transport sends to a kind of zero or below) says nothing of
             * what the peer reached, and would be reported back to it as
             * a locator of ours it reaches. */
            if (ping->locator.kind <= 0) return;
            /* Nor does one naming a locator we do not have: a record of it
             * would be reported back as reached, and a peer naming
             * locators at will would grow the table without end. */
            if (r->channel == nullptr ||
                !PRESLocatorPingChannel_isOwnLocator(r->channel, &ping->locator)) {
                return;
            }
            if (!PRESLocatorParticipantTable_assertLocator(r->participant, &ping->guid,
                                                           &ping->locator, nullptr, 0, 0, worker)) {
                LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "assert ping");
            }
        });
    if (!taken) LOG_ERROR(context, &LOG_PLAIN_s, "Failed to take sample from reader");
}
